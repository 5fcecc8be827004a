#include "kernel/dime/dime_flags_optimizer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

namespace {

const char kUnknownLevel[] = "Cannot read flags optimization type";

struct LevelName {
  const char* name;
  FlagOptiConfig::Type type;
};

const LevelName kLevels[] = {
    {"NOT_AT_ALL", FlagOptiConfig::NOT_AT_ALL},
    {"FAVOR_QUALITY", FlagOptiConfig::FAVOR_QUALITY},
    {"BALANCED", FlagOptiConfig::BALANCED},
    {"FAVOR_SPEED", FlagOptiConfig::FAVOR_SPEED},
    {"STRONGLY_FAVOR_SPEED", FlagOptiConfig::STRONGLY_FAVOR_SPEED},
};

bool known_bucket_type(int type) {
  return type == FlagBucket::BUCKET_FREQ || type == FlagBucket::BUCKET_COOC || type == FlagBucket::BUCKET_RANDOM;
}

const char* name_of(FlagDomain* dom) {
  const char* name = dom->get_name();
  return name ? name : "";
}

ZodReporter* or_default(ZodReporter* rep) { return rep ? rep : ZodReporter::use_default(); }

}  // namespace

// ---------------------------------------------------------------- FlagOptiConfig

FlagOptiConfig::FlagOptiConfig() { init(nullptr); }

FlagOptiConfig::Type FlagOptiConfig::parse_enum(const char* text) {
  if (text == nullptr || *text == '\0') return BALANCED;
  for (const LevelName& level : kLevels)
    if (strcmp(text, level.name) == 0) return level.type;
  throw ZodException(kUnknownLevel, "Type '%s' is unknown", text);
}

int FlagOptiConfig::init(const char* level) {
  switch (parse_enum(level)) {
    case NOT_AT_ALL:
      doOptimization = 0;
      break;
    case FAVOR_QUALITY:
      estimatePessimism = 25;
      break;
    case BALANCED:
      estimatePessimism = 50;
      break;
    case FAVOR_SPEED:
      bucketThresh = 1500;
      estimatePessimism = 80;
      maxLookAhead = 300;
      break;
    case STRONGLY_FAVOR_SPEED:
      bucketThresh = 800;
      estimatePessimism = 100;
      maxLookAhead = 100;
      break;
  }
  ZodReporter* rep = ZodReporter::use_default();
  static int pessimism = ZodTracer::announce("FLAGS_PESSIMISM", &pessimism, __FILE__, __LINE__);
  if (pessimism > 0) {
    // The switch is one above the percentage so that 0 % can be chosen.
    estimatePessimism = pessimism - 1;
    ZodReporter::printf(rep, "Flags pessimism is %i%%\n", estimatePessimism);
  }
  static int lookahead = ZodTracer::announce("FLAGS_MAX_LOOKAHEAD", &lookahead, __FILE__, __LINE__);
  if (lookahead > 0) {
    maxLookAhead = lookahead;
    ZodReporter::printf(rep,
                        "Limiting flags optimization lookahead to at most %i merges until acceptance "
                        "(soft boundary)\n",
                        maxLookAhead);
  }
  static int pre_split = ZodTracer::announce("FLAGS_PRE_SPLIT", &pre_split, __FILE__, __LINE__);
  if (pre_split > 0) {
    bucketThresh = pre_split;
    ZodReporter::printf(rep, "Pre split threshold for flags optimization is %i\n", bucketThresh);
  }
  static int cooc = ZodTracer::announce("FLAGS_COOC_BUCKET", &cooc, __FILE__, __LINE__);
  if (cooc != 0) bucketType = FlagBucket::BUCKET_COOC;
  static int random = ZodTracer::announce("FLAGS_RANDOM_BUCKET", &random, __FILE__, __LINE__);
  if (random != 0) bucketType = FlagBucket::BUCKET_RANDOM;
  return 0;
}

int FlagOptiConfig::save(ZodFile* file) const {
  file->put_magic("FLOPC");
  file->put_int(doOptimization);
  file->put_double(wNumCombinations);
  file->put_double(wNumValues);
  file->put_double(wMaxGlobalListLength);
  file->put_double(wMaxLocalListLength);
  file->put_double(corrBonus);
  file->put_int(lookAheadSize);
  file->put_int(maxLookAhead);
  file->put_int(bucketThresh);
  file->put_int((int)bucketType);
  return 0;
}

int FlagOptiConfig::read(ZodFile* file) {
  const int version = file->get_magic("FLOPC");
  if (version != 0) return zod_error(__FILE__, __LINE__, "file->get_magic(\"FLOPC\")", version, 0, -1);
  FlagOptiConfig in = *this;
  in.doOptimization = file->get_int();
  in.wNumCombinations = file->get_double();
  in.wNumValues = file->get_double();
  in.wMaxGlobalListLength = file->get_double();
  in.wMaxLocalListLength = file->get_double();
  in.corrBonus = file->get_double();
  in.lookAheadSize = file->get_int();
  in.maxLookAhead = file->get_int();
  in.bucketThresh = file->get_int();
  const int bucket = file->get_int();
  if (file->has_failed()) return zod_error(__FILE__, __LINE__, "file->get_int()", -1, 0, -1);
  // The weights feed heap keys: a NaN or infinite weight would leave the
  // pairs without an order. The lookahead list is allocated from its size.
  const bool finite = std::isfinite(in.wNumCombinations) && std::isfinite(in.wNumValues) &&
                      std::isfinite(in.wMaxGlobalListLength) && std::isfinite(in.wMaxLocalListLength) &&
                      std::isfinite(in.corrBonus);
  if (!finite) return zod_error(__FILE__, __LINE__, "finite weights", -1, 0, -1);
  if (in.lookAheadSize < 1 || in.lookAheadSize > MAX_LOOKAHEAD_SIZE)
    return zod_error(__FILE__, __LINE__, "lookAheadSize in range", in.lookAheadSize, 0, -1);
  if (!known_bucket_type(bucket)) return zod_error(__FILE__, __LINE__, "known bucketType", bucket, 0, -1);
  in.bucketType = (FlagBucket::Type)bucket;
  *this = in;
  return 0;
}

// ---------------------------------------------------------------- DomainPair

DomainPair::DomainPair(FlagDomain* first, FlagDomain* second, const FlagOptiConfig* conf,
                       const CorrMatrix* corr)
    : firstDom(first),
      firstFit(fitness_single(first, conf)),
      secondDom(second),
      secFit(fitness_single(second, conf)),
      mergedDom(nullptr),
      mergedEstimate(0),
      mergedExact(0),
      changeEstimate(0),
      changeExact(0),
      hasExact(0) {
  first->ref();
  second->ref();
  estimate_fitness(conf, corr);
}

DomainPair::~DomainPair() {
  firstDom->destroy();
  secondDom->destroy();
  if (mergedDom) mergedDom->destroy();
}

int DomainPair::less(HeapEntry* other) const { return key() <= static_cast<DomainPair*>(other)->key(); }

double DomainPair::fitness_single(FlagDomain* dom, const FlagOptiConfig* conf) {
  double fit = conf->wNumCombinations * dom->get_num_combinations();
  fit += conf->wNumValues * dom->get_num_values();
  fit += conf->wMaxGlobalListLength * dom->get_longest_global_hitlist();
  fit += conf->wMaxLocalListLength * dom->get_longest_local_hitlist();
  return fit;
}

int DomainPair::explain_fitness(FlagDomain* dom, const FlagOptiConfig* conf, ZodReporter* rep) {
  const int c = dom->get_num_combinations();
  const int v = dom->get_num_values();
  const int g = dom->get_longest_global_hitlist();
  const int l = dom->get_longest_local_hitlist();
  ZodReporter::printf(or_default(rep),
                      "Num_combis=%i, Num_values=%i, longest_global_hit=%i, longest_local_hit=%i, "
                      "weighted: %.1f, %.1f, %.1f, %.1f\n",
                      c, v, g, l, conf->wNumCombinations * c, conf->wNumValues * v,
                      conf->wMaxGlobalListLength * g, conf->wMaxLocalListLength * l);
  return 0;
}

int DomainPair::estimate_fitness(const FlagOptiConfig* conf, const CorrMatrix* corr) {
  const int id1 = firstDom->get_ID();
  const int id2 = secondDom->get_ID();
  double bonus = 0;
  if (id1 != id2) {
    const int k = corr->get(id1, id2);
    if (k > 0) bonus = conf->corrBonus * k;
  }
  // Counts become doubles first: their products overflow 32 bits.
  const double c1 = firstDom->get_num_combinations(), c2 = secondDom->get_num_combinations();
  const double v1 = firstDom->get_num_values(), v2 = secondDom->get_num_values();
  const double g1 = firstDom->get_longest_global_hitlist(), g2 = secondDom->get_longest_global_hitlist();
  const double l1 = firstDom->get_longest_local_hitlist(), l2 = secondDom->get_longest_local_hitlist();
  // A domain without combinations would divide by zero: its term is left out.
  double spread = 1;
  if (c2 > 0 && c2 < g1 && g1 / c2 > spread) spread = g1 / c2;
  if (c1 > 0 && c1 < g2 && g2 / c1 > spread) spread = g2 / c1;
  const double optimistic = conf->wNumCombinations * std::max(c1, c2) + conf->wNumValues * (v1 + v2) +
                            conf->wMaxGlobalListLength * spread + conf->wMaxLocalListLength * std::max(l1, l2);
  const double pessimistic = conf->wNumCombinations * (c1 * c2) + conf->wNumValues * (v1 + v2) +
                             conf->wMaxGlobalListLength * std::max(g1, g2) + conf->wMaxLocalListLength * (l1 * g2);
  const int p = conf->estimatePessimism;
  mergedEstimate = (optimistic * (100 - p) + pessimistic * p) / 100 + bonus;
  changeEstimate = mergedEstimate - (firstFit + secFit);
  return 0;
}

int DomainPair::calculate_fitness(const FlagOptiConfig* conf, ZodBulk* pool) {
  FlagDomain* merged = firstDom->merge(secondDom, pool);
  if (mergedDom) mergedDom->destroy();
  mergedDom = merged;
  mergedExact = fitness_single(mergedDom, conf);
  hasExact = 1;
  changeExact = mergedExact - (firstFit + secFit);
  return 0;
}

// ---------------------------------------------------------------- FlagOptimizer

FlagOptimizer::FlagOptimizer(FlagOptiConfig* conf) : domainHeap(256), fitnessConf(conf) {
  lookAhead = static_cast<DomainPair**>(memAt.calloc(sizeof(DomainPair*) * (size_t)lookahead_slots()));
}

FlagOptimizer::~FlagOptimizer() {
  clean();
  if (labelDomains) {
    for (int i = 0; i < numLabels; ++i)
      if (labelDomains[i]) labelDomains[i]->destroy();
    labelDomains = nullptr;
  }
}

int FlagOptimizer::lookahead_slots() const {
  // A configuration set by hand may hold any size; the list needs a slot.
  const int size = fitnessConf->lookAheadSize;
  return size < 1 ? 1 : size > FlagOptiConfig::MAX_LOOKAHEAD_SIZE ? (int)FlagOptiConfig::MAX_LOOKAHEAD_SIZE : size;
}

int FlagOptimizer::collect_statistics(FlagDomain* dom, ZodReporter* rep) {
  ZodTimeSection section("COLLECTING_STATISTICS");
  int num_values = 0;
  dom->assign_ids(&numLabels, &num_values, &numCombinations);
  ZodReporter::printf(or_default(rep),
                      "Statistics for domain '%s': num labels = %i, num values = %i, num combinations = %i\n",
                      name_of(dom), numLabels, num_values, numCombinations);
  labelCorr.size(numLabels);
  dom->fill_correlation(&labelCorr);
  return 0;
}

int FlagOptimizer::print_corr() {
  // The dump goes into whatever directory the build runs in: a link planted
  // under the name must not redirect it, and a pipe must not stall the build.
  const int fd = ::open("labels.csv", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    zod_error_msg(__FILE__, __LINE__, "open(\"labels.csv\", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW)", errno);
    return 0;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    zod_error_msg(__FILE__, __LINE__, "S_ISREG(labels.csv)", -1);
    return 0;
  }
  FILE* out = fdopen(fd, "w");
  if (out == nullptr) {
    ::close(fd);
    zod_error_msg(__FILE__, __LINE__, "fdopen(fd, \"w\")", errno);
    return 0;
  }
  const int used = labelCorr.usedSpace;
  if (used > 0) fputs("X\n", out);
  for (int r = 1; r < used; ++r) {
    for (int c = 0; c < r; ++c) fprintf(out, "%i\t", labelCorr.get(r, c));
    fputs("X\n", out);
  }
  const bool write_failed = ferror(out) != 0;
  if (fclose(out) != 0 || write_failed) zod_error_msg(__FILE__, __LINE__, "fclose(labels.csv)", errno);
  return 0;
}

void FlagOptimizer::make_pair(FlagDomain* hi, FlagDomain* lo) {
  DomainPair* pair = new DomainPair(hi, lo, fitnessConf, &labelCorr);
  domainPairs[hi->get_ID()][lo->get_ID()] = pair;
  domainHeap.push(pair);
}

int FlagOptimizer::init_clustering(FlagDomain* dom, ZodBulk* pool, ZodReporter* rep) {
  rep = or_default(rep);
  ZodReporter::psect(rep, 50, "Splitting domain");
  labelDomains = dom->create_sub_domains(&memAt, pool, rep);
  if (labelDomains == nullptr) numLabels = 0;
  ZodReporter::pstop(rep, "Splitting domain");

  ZodReporter::psect(rep, 100, "Pairing");
  ZodReporter::pscale(rep, numLabels - 1, "Pairing");
  domainPairs = static_cast<DomainPair***>(memAt.calloc(sizeof(DomainPair**) * (size_t)(numLabels > 0 ? numLabels : 1)));
  for (int i = 1; i < numLabels; ++i) {
    domainPairs[i] = static_cast<DomainPair**>(memAt.calloc(sizeof(DomainPair*) * (size_t)i));
    for (int j = 0; j < i; ++j) make_pair(labelDomains[i], labelDomains[j]);
    ZodReporter::pstep(rep, 1, "Pairing");
  }
  ZodReporter::pstop(rep, "Pairing");
  return 0;
}

int FlagOptimizer::add_to_lookahead(DomainPair* pair) {
  const double key = pair->key();
  if (key > 0) return numLookAhead;
  int at = numLookAhead++;
  // Equal keys keep their arrival order.
  while (at > 0 && lookAhead[at - 1]->key() > key) {
    lookAhead[at] = lookAhead[at - 1];
    --at;
  }
  lookAhead[at] = pair;
  return numLookAhead;
}

int FlagOptimizer::accept_cluster(ZodReporter* rep) {
  if (numLookAhead == 0) return 0;
  rep = or_default(rep);
  DomainPair* best = lookAhead[0];
  for (int i = 1; i < numLookAhead; ++i) domainHeap.push(lookAhead[i]);
  --numRemaining;
  numLookAhead = 0;
  FlagDomain* merged = best->mergedDom;
  merged->ref();

  static int print_opt = ZodTracer::announce("PRINT_FLAGS_OPTIMIZATION", &print_opt, __FILE__, __LINE__);
  if (print_opt)
    ZodReporter::printf(rep,
                        "Accepting cluster combination '%s' (combination of '%s' and '%s') with fitness "
                        "change of %5.0f\n",
                        name_of(merged), name_of(best->firstDom), name_of(best->secondDom), best->key());
  static int print_change = ZodTracer::announce("PRINT_FLAGS_FITNESS_CHANGE", &print_change, __FILE__, __LINE__);
  if (print_change)
    ZodReporter::printf(rep, "After %3i lookahead merges accepting fitness change %5.0f\n", lookAheadMerges,
                        best->key());

  lookAheadMerges = 0;
  remove_pairs(best);
  create_new_pairs(merged);
  return 1;
}

int FlagOptimizer::remove_pairs(DomainPair* pair) {
  // The pair itself is destroyed on the way: take what is needed first.
  const int a = pair->firstDom->get_ID();
  const int b = pair->secondDom->get_ID();
  remove_pairs(a);
  remove_pairs(b);
  for (int id : {a, b}) {
    if (labelDomains[id]) labelDomains[id]->destroy();
    labelDomains[id] = nullptr;
  }
  labelCorr.fold(a > b ? a : b, a > b ? b : a);
  return 0;
}

int FlagOptimizer::remove_pairs(int id) {
  auto drop = [this](DomainPair*& slot) {
    DomainPair* pair = slot;
    if (pair == nullptr) return;
    slot = nullptr;
    domainHeap.erase(pair);
    delete pair;
  };
  for (int j = 0; j < id; ++j) drop(domainPairs[id][j]);
  for (int i = id + 1; i < numLabels; ++i) drop(domainPairs[i][id]);
  return 0;
}

int FlagOptimizer::create_new_pairs(FlagDomain* merged) {
  const int id = merged->get_ID();
  labelDomains[id] = merged;
  for (int k = 0; k < id; ++k)
    if (labelDomains[k]) make_pair(merged, labelDomains[k]);
  for (int l = id + 1; l < numLabels; ++l)
    if (labelDomains[l]) make_pair(labelDomains[l], merged);
  return 0;
}

void FlagOptimizer::accept(ZodReporter* rep) {
  accept_cluster(rep);
  ZodReporter::pset(rep, numLabels - numRemaining, "Optimizing");
}

void FlagOptimizer::print_exact_merge(DomainPair* pair, ZodReporter* rep) {
  static int verbose = ZodTracer::announce("VERBOSE_FLAG_OPTIMIZATION", &verbose, __FILE__, __LINE__);
  if (verbose) {
    ZodReporter::printf(rep, "Combined domain %s (%s concatenated %s)\n", name_of(pair->mergedDom),
                        name_of(pair->firstDom), name_of(pair->secondDom));
    ZodReporter::printf(rep, "Fitness of first domain: %.1f\n", pair->firstFit);
    DomainPair::explain_fitness(pair->firstDom, fitnessConf, rep);
    ZodReporter::printf(rep, "Fitness of second domain: %.1f\n", pair->secFit);
    DomainPair::explain_fitness(pair->secondDom, fitnessConf, rep);
    ZodReporter::printf(rep, "Fitness of merged domain: %.1f (improves by %.1f)\n", pair->mergedExact,
                        pair->changeExact);
    DomainPair::explain_fitness(pair->mergedDom, fitnessConf, rep);
  }
  static int change = ZodTracer::announce("FLAGS_MERGE_FITNESS_CHANGE", &change, __FILE__, __LINE__);
  if (change)
    ZodReporter::printf(rep, "Estimated change %.0f, exact change: %.0f\n", pair->changeEstimate, pair->changeExact);
}

int FlagOptimizer::optimize_clustering(FlagDomain* dom, ZodBulk* pool, ZodReporter* rep) {
  rep = or_default(rep);
  const double fitness0 = DomainPair::fitness_single(dom, fitnessConf);
  ZodReporter::psect(rep, 20, "Preparing Optimization");
  init_clustering(dom, pool, rep);
  ZodReporter::pstop(rep, "Preparing Optimization");

  ZodReporter::psect(rep, 100, "Optimizing");
  ZodReporter::pscale(rep, numLabels, "Optimizing");
  numRemaining = numLabels;
  int merges = 0;
  const int slots = lookahead_slots();
  do {
    lookAheadMerges = 0;
    while (domainHeap.get_size() > 0) {
      DomainPair* top = domainHeap.get_min();
      const int g = lookAheadMerges;
      const int h = fitnessConf->maxLookAhead;
      if (top->hasExact) {
        domainHeap.pop();
        const int n = add_to_lookahead(top);
        if (n == slots || g >= h) accept(rep);
      } else {
        top->calculate_fitness(fitnessConf, pool);
        ++lookAheadMerges;
        ++merges;
        print_exact_merge(top, rep);
        domainHeap.relax(top);
        if (g >= h) accept(rep);
      }
    }
    accept(rep);
  } while (domainHeap.get_size() > 0);

  ZodReporter::printf(rep, "Merged domains %i times during optimization of %i domains\n", merges, numLabels);
  static int verbose = ZodTracer::announce("VERBOSE_FLAG_OPTIMIZATION", &verbose, __FILE__, __LINE__);
  double fitness_new = 0;
  for (int i = 0; i < numLabels; ++i) {
    if (labelDomains[i] == nullptr) continue;
    const double fit = DomainPair::fitness_single(labelDomains[i], fitnessConf);
    fitness_new += fit;
    if (verbose) ZodReporter::printf(rep, "SubDomain fitness: %.0f\n", fit);
  }
  ZodReporter::pstop(rep, "Optimizing");
  ZodReporter::printf(rep, "Improved total fitness by %.0f (Original fitness: %.0f, optimized fitness: %.0f)\n",
                      fitness0 - fitness_new, fitness0, fitness_new);
  return 0;
}

int FlagOptimizer::save_domains(FlagStats* stats) {
  if (labelDomains == nullptr) return 0;
  int counter = 0;
  char name[64];
  for (int i = 0; i < numLabels; ++i) {
    FlagDomain* dom = labelDomains[i];
    if (dom == nullptr) continue;
    dom->isArtificial = 1;
    do {
      snprintf(name, sizeof name, "Autogenerated Domain #%i", counter++);
    } while (stats->has_domain(name));
    // The registry takes over this optimiser's reference.
    stats->add_domain(dom, name);
    labelDomains[i] = nullptr;
  }
  return 0;
}

int FlagOptimizer::clean() {
  if (domainPairs) {
    for (int i = 1; i < numLabels; ++i) {
      if (domainPairs[i] == nullptr) continue;
      for (int j = 0; j < i; ++j) {
        delete domainPairs[i][j];
        domainPairs[i][j] = nullptr;
      }
    }
  }
  domainHeap.clear();
  numLookAhead = 0;
  return 0;
}
