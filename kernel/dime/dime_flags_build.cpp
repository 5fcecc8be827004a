// The build of a FLAGS method: the field's flag strings are decomposed into
// the build model (dime_flags.h), the default domain is regrouped by the
// optimiser, every flag is numbered, and each domain becomes a
// `FlagsDomain` with its bit matrix and entry map.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/dime/dime_flags.h"
#include "kernel/dime/dime_flags_method.h"
#include "kernel/dime/dime_method_common.h"
#include "kernel/tera/tera_progress.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/tera/tera_words_reader.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

namespace {

const char kFile[] = "dime_flags_build";
// Read buffer of the domain and numeric-labels files.
constexpr int kInputBuffer = 100000;
// Block size of the build's id-list pool.
constexpr VInt kPoolBlock = 100000;
// Labels in the default domain above which a warning suggests another configuration.
constexpr int kManyLabels = 1000;
// Entries are saved as ints.
constexpr Large kMaxEntry = 0x7FFFFFFEU;

int fail(int line, const char* statement, int code = -1) { return dime_fail(kFile, line, statement, code); }

bool print_domains() {
  static int on = ZodTracer::announce("PRINT_FLAG_DOMAINS", &on, __FILE__, __LINE__);
  return on != 0;
}

bool print_correlation() {
  static int on = ZodTracer::announce("PRINT_FLAGS_CORRELATION", &on, __FILE__, __LINE__);
  return on != 0;
}

// The text after the first ':' (the whole text without one).
std::string without_domain(const char* name) {
  const char* colon = strchr(name, ':');
  return colon ? std::string(colon + 1) : std::string(name);
}

}  // namespace

// One build of a method; everything it holds is scratch of that build.
class FlagsMethodBuild {
public:
  FlagsMethodBuild(DimeFlagsMethod* method, ZodReporter* rep)
      : m(method), rep(rep), stats(method->flagNames.get_tera_map()) {}

  int run(TeraReader* reader);
  // Empties what a failed build left in the method; the configuration stays.
  void drop_model();

private:
  DimeFlagsMethod* m;
  ZodReporter* rep;
  ZodAttach at;                    // domain names, compiled label names, flag names
  ZodBulk pool{kPoolBlock};        // entries of the combinations; outlives the model
  FlagStats stats;
  StrAvlTree<char*> domainTree{nullptr};
  bool hasDomainTree = false;
  std::vector<Small> lengths;      // entry lengths without fixed positions
  std::vector<FlagDomain*> buildDomains;
  std::vector<char*> compiledNames;
  ZodBigTree<long> flagTree;       // flag name -> flag id

  int collect(TeraReader* reader);
  int add_record(const char* text, Large entry, VInt line);
  int invalid(const char* text);
  int optimize_default();
  int optimize_bucket(FlagDomain* bucket);
  int number_flags();
  int assign_positions();
  int make_domains();
};

int FlagsMethodBuild::invalid(const char* text) {
  if (m->buildOptions & DimeFlagsMethod::IGNORE_INVALID) return 0;
  ZodReporter::ev_wprintf(rep, "Flag string '%s' is not valid. Breaking build for flags method.", text ? text : "");
  return -1;
}

int FlagsMethodBuild::add_record(const char* text, Large entry, VInt line) {
  const bool fixed = m->useFixedPos != 0;
  FlagsDecomposeBuild parser(&stats, m->useFixedPos, m->numLabels, m->labelName,
                             hasDomainTree ? &domainTree : nullptr,
                             m->numericLabels.numEntry > 0 ? &m->numericLabels : nullptr, m->maxBit);
  const int num_flags = parser.decompose_string(text, rep);
  std::unique_ptr<FlagRef> list(parser.get_flags_list());
  if (num_flags < 0 || (num_flags == 0 && !fixed)) return invalid(text);
  if (fixed && parser.get_num_labels() != m->numLabels) {
    ZodReporter::printf(rep, "Invalid number of flags in line %ld", (long)line);
    ZodReporter::printf(rep, "String \"%s\" does not contain the configured %d flags", text, (int)m->numLabels);
    if (m->buildOptions & DimeFlagsMethod::IGNORE_INVALID) return 0;
    throw ZodException("\nInvalid number of flags");
  }
  if (list == nullptr) return 0;
  if (!fixed) {
    const int labels = list->count_labels_checked();
    if (labels > FLAG_MAX_LABELS) {
      ZodReporter::printf(rep, "Flag string of entry %u has %d labels; at most %d are possible", (unsigned)entry,
                          labels, FLAG_MAX_LABELS);
      return invalid(text);
    }
    if (entry >= lengths.size()) {
      size_t room = std::max<size_t>(128, lengths.size());
      while (room <= entry) room *= 2;
      lengths.resize(room, 0);
    }
    lengths[entry] = (Small)labels;
  }
  // The list is ordered by domain: each domain's run is that domain's combination.
  FlagRef* rest = list.release();
  while (rest != nullptr) {
    FlagRef* run = rest;
    FlagDomain* domain = run->get_domain();
    FlagRef* last = run;
    while (last->get_next() != nullptr && last->get_next()->get_domain() == domain) last = last->get_next();
    rest = last->get_next();
    last->clear_next();
    domain->add_combination(run, entry, &pool);
  }
  return 0;
}

int FlagsMethodBuild::collect(TeraReader* reader) {
  const char kSection[] = "Collecting Combinations of Flags";
  ZodReporter::psect(rep, 30, kSection);
  ZodReporter::pscale(rep, (Huge)reader->get_estimate(), kSection);
  TeraLineProgress progress;
  ZodAttach line_at;
  const char* text = nullptr;
  Large entry = 0;
  VInt line = 0;
  int rc;
  while ((rc = reader->get_line(&text, &entry, &line)) != 0) {
    // A failed entry is skipped; the reader goes on with the next one.
    if (rc < 0) continue;
    if (progress.due(line)) ZodReporter::pset(rep, (Huge)line, kSection);
    if (entry > kMaxEntry) {
      ZodReporter::printf(rep, "Entry %u of line %ld is out of range", (unsigned)entry, (long)line);
      if (invalid(text) < 0) return fail(__LINE__, "entry <= 0x7FFFFFFE");
      continue;
    }
    m->numCombinations = std::max<Large>(m->numCombinations, entry + 1);
    if (m->featureExtract != nullptr) {
      line_at.release();
      text = m->featureExtract->code(text, &line_at);
      if (!hasstr(text)) continue;
    }
    if (add_record(text, entry, line) < 0) return fail(__LINE__, "decompose->decompose_string(string, rep)");
  }
  ZodReporter::pstop(rep, kSection);
  if (!m->useFixedPos) {
    m->flagsFeatures |= DimeFlagsMethod::ENTRY_LENGTH;
    lengths.resize(m->numCombinations, 0);
    if (m->numCombinations > 0) {
      m->entryLength = static_cast<Small*>(zod_alloc((size_t)m->numCombinations * sizeof(Small)));
      memcpy(m->entryLength, lengths.data(), (size_t)m->numCombinations * sizeof(Small));
    }
  }
  return 0;
}

int FlagsMethodBuild::optimize_bucket(FlagDomain* bucket) {
  FlagOptimizer optimizer(&m->optiConfig);
  if (optimizer.collect_statistics(bucket, rep) < 0) return fail(__LINE__, "optimizer.collect_statistics(domain, rep)");
  if (print_correlation()) optimizer.print_corr();
  if (optimizer.optimize_clustering(bucket, &pool, rep) < 0)
    return fail(__LINE__, "optimizer.optimize_clustering(domain, bulk, rep)");
  if (optimizer.save_domains(&stats) < 0) return fail(__LINE__, "optimizer.save_domains(flagStats)");
  return 0;
}

int FlagsMethodBuild::optimize_default() {
  if (!stats.has_domain("")) return 0;
  FlagDomain* domain = stats.get_domain("");
  const int labels = domain->get_num_labels_checked();
  const bool optimize = m->optiConfig.doOptimization != 0;
  if (labels > kManyLabels) {
    ZodReporter::ev_wprintf(rep,
                            "A flags method will be built with %d labels. These are most likely too many labels "
                            "for a flags method. Please check your configuration.",
                            labels);
    if (optimize)
      ZodReporter::ev_wprintf(rep,
                              "Domain Optimization is enabled but should most likely be disabled for %d labels. "
                              "Please check your configuration.",
                              labels);
  }
  if (!optimize) {
    ZodReporter::printf(rep, "Skipping optimization (deactivated by config)");
    return 0;
  }
  if (print_domains()) {
    ZodReporter::printf(rep, "Default domain before optimization");
    domain->print(rep);
  }
  const int threshold = m->optiConfig.bucketThresh;
  std::unique_ptr<FlagBucket> bucketer;
  FlagDomain** buckets = &domain;
  int num_buckets = 1;
  if (threshold > 0 && threshold < labels) {
    ZodReporter::printf(rep, "Performing bucketing of default domain before optimization. (%i labels, threshold is %i)",
                        labels, threshold);
    const int count = labels / threshold + 1;
    ZodReporter::printf(rep, "Using %i buckets", count);
    bucketer = std::make_unique<FlagBucket>(count, labels, threshold, m->optiConfig.bucketType);
    {
      ZodTimeSection section("BUCKET_LABELS");
      num_buckets = bucketer->bucket(domain, &buckets, &pool);
    }
    if (num_buckets < 0) return fail(__LINE__, "bucketer.bucket(domain, &buckets, bulk)");
  }
  const char kSection[] = "Optimizing Default Domains";
  ZodReporter::psect(rep, 50, kSection);
  ZodReporter::pscale(rep, (Huge)num_buckets, kSection);
  int rc = 0;
  for (int i = 0; i < num_buckets && rc == 0; ++i) {
    char text[64];
    snprintf(text, sizeof text, "Optimizing Default Domain %i", i);
    ZodReporter::pset(rep, (Huge)i, text);
    if (buckets[i] != nullptr && buckets[i]->get_num_combinations() > 0) rc = optimize_bucket(buckets[i]);
  }
  // The buckets are the build's; their labels live on in the saved domains.
  for (int i = 0; bucketer != nullptr && i < num_buckets; ++i)
    if (buckets[i] != nullptr) buckets[i]->destroy();
  ZodReporter::pstop(rep, kSection);
  if (rc < 0) return -1;
  stats.remove_domain("");
  return 0;
}

int FlagsMethodBuild::number_flags() {
  VInt labels = 0;
  for (FlagDomain* d : buildDomains) labels += d->get_num_labels_checked();
  if (labels > FLAG_MAX_LABELS) {
    ZodReporter::ev_wprintf(rep, "A flags method cannot be built with %ld labels; at most %d are possible.",
                            (long)labels, FLAG_MAX_LABELS);
    return fail(__LINE__, "numLabels <= 65535", (int)labels);
  }
  // Positions are saved per configured label: more labels than positions cannot be kept.
  if (m->useFixedPos && labels > m->numLabels) {
    ZodReporter::ev_wprintf(rep, "The flag strings hold %ld labels but only %d label positions are configured.",
                            (long)labels, (int)m->numLabels);
    return fail(__LINE__, "numLabels >= compiled labels", (int)labels);
  }
  const int compiled = (int)labels;
  if (!m->useFixedPos) {
    m->numLabels = (Small)compiled;
    m->labelName = static_cast<char**>(m->labelAt.calloc((size_t)(compiled + 1) * sizeof(char*)));
  }
  m->flagsFeatures |= DimeFlagsMethod::LABEL_OFFSET;
  m->labelOffset = static_cast<int*>(zod_alloc((size_t)(m->numLabels + 1) * sizeof(int)));
  memset(m->labelOffset, 0, (size_t)(m->numLabels + 1) * sizeof(int));
  compiledNames.assign((size_t)compiled + 1, nullptr);
  m->flagHeap.clean();
  OffsetHelper helper;
  helper.currID = 1;
  helper.currLabel = 0;
  helper.labelNames = compiledNames.data();
  helper.labelOffsets = m->labelOffset;
  helper.labelCapacity = compiled + 1;
  helper.valueHeap = &m->flagHeap;
  helper.flagsTree = &flagTree;
  helper.extAt = &at;
  for (size_t i = 0; i < buildDomains.size(); ++i)
    if (buildDomains[i]->compile(&helper) < 0) return fail(__LINE__, "build_domain[i]->compile(&helper)");
  if (helper.currLabel != compiled) return fail(__LINE__, "helper.currLabel == numLabels");
  // Every domain's ids follow the previous domain's.
  VInt next = 1;
  for (FlagDomain* d : buildDomains) {
    if (d->get_offset() != next) return fail(__LINE__, "build_domain[i]->get_offset()");
    next += d->get_num_values();
  }
  if (next != helper.currID) return fail(__LINE__, "helper.currID");
  // Positions never met end where the ids end, so the offsets stay ascending.
  for (int l = compiled + 1; l <= m->numLabels; ++l) m->labelOffset[l] = helper.currID;
  if (!m->useFixedPos)
    for (int l = 0; l < compiled; ++l)
      m->labelName[l] = compiledNames[l] ? m->labelAt.attach(compiledNames[l]) : nullptr;
  const VInt names = (VInt)flagTree.size() - 1;
  if (names < (VInt)helper.currID - 1)
    ZodReporter::ev_wprintf(rep, "%ld flag names are given to more than one flag; each name keeps the id given last.",
                            (long)(helper.currID - 1 - names));
  return 0;
}

int FlagsMethodBuild::assign_positions() {
  if (!m->useFixedPos || m->numLabels == 0 || m->flagHeap.numEntry == 0) return 0;
  StrAvlTree<int> positions(-1);
  for (int p = 0; p < m->numLabels; ++p)
    if (m->labelName[p] != nullptr) positions.insert(without_domain(m->labelName[p]).c_str()) = p;
  m->labelPos = static_cast<int*>(zod_alloc((size_t)m->numLabels * sizeof(int)));
  for (int l = 0; l < m->numLabels; ++l) m->labelPos[l] = -1;
  for (size_t l = 0; l + 1 < compiledNames.size(); ++l)
    if (hasstr(compiledNames[l])) m->labelPos[l] = positions.search(compiledNames[l]);
  m->flagsFeatures |= DimeFlagsMethod::LABEL_POSITION;
  return 0;
}

int FlagsMethodBuild::make_domains() {
  const int n = (int)buildDomains.size();
  if (n == 0) return 0;
  m->flagDomains = static_cast<FlagsDomain**>(zod_alloc((size_t)n * sizeof(FlagsDomain*)));
  for (int i = 0; i < n; ++i) m->flagDomains[i] = new FlagsDomain();
  m->numDomains = n;
  VInt total = 0;
  for (int i = 0; i < n; ++i) {
    if (m->flagDomains[i]->make(m, buildDomains[i], m->aliasFile, rep) < 0)
      return fail(__LINE__, "flagDomains[i]->make(this, build_domain[i], aliasFile, rep)");
    total += m->flagDomains[i]->numFlags;
  }
  m->numFlags = (int)total;
  return 0;
}

void FlagsMethodBuild::drop_model() {
  for (int i = 0; m->flagDomains != nullptr && i < m->numDomains; ++i) delete m->flagDomains[i];
  zod_delete(m->flagDomains);
  m->flagDomains = nullptr;
  m->numDomains = 0;
  m->numFlags = -1;
  m->flagNames.clean();
  m->flagHeap.clean();
  // Arrays of a mapped file stay where they are.
  if (!(m->mappedArrays & DimeFlagsMethod::LABEL_OFFSET)) zod_delete(m->labelOffset);
  m->labelOffset = nullptr;
  if (!(m->mappedArrays & DimeFlagsMethod::LABEL_POSITION)) zod_delete(m->labelPos);
  m->labelPos = nullptr;
  if (!(m->mappedArrays & DimeFlagsMethod::ENTRY_LENGTH)) zod_delete(m->entryLength);
  m->entryLength = nullptr;
  m->mappedArrays &= DimeFlagsMethod::MAX_BIT_MAPPED;
  m->numCombinations = 0;
  m->flagsFeatures &= DimeFlagsMethod::FEATURE_EXTRACT;
  if (!m->useFixedPos) {
    m->labelName = nullptr;
    m->numLabels = 0;
  }
}

int FlagsMethodBuild::run(TeraReader* reader) {
  const char kTitle[] = "Building Flags Method";
  ZodReporter::pscale(rep, 100, kTitle);
  if (hasstr(m->configuredDomains)) {
    m->read_preconfigured_domains(&domainTree, rep, &at);
    hasDomainTree = true;
  }
  if (hasstr(m->numericLabelsFile) && m->read_numeric_labels(rep) < 0)
    return fail(__LINE__, "read_numeric_labels(rep)");
  if (collect(reader) < 0) return -1;
  if (optimize_default() < 0) return -1;
  FlagDomain** registered = nullptr;
  const int count = stats.get_build_domains(&registered, &at);
  for (int i = 0; i < count; ++i)
    if (registered[i] != nullptr) buildDomains.push_back(registered[i]);
  const TeraMap* map = m->flagNames.get_tera_map();
  for (FlagDomain* d : buildDomains) {
    if (hasstr(m->aliasFile) && d->add_aliases(m->aliasFile, map, rep, &at) < 0)
      return fail(__LINE__, "build_domain[i]->add_aliases(aliasFile, map, rep, &lat)");
    d->choose_rep_strings(&at);
  }
  if (!buildDomains.empty() && number_flags() < 0) return -1;
  ZodReporter::psect(rep, 60, "Optimizing Heap");
  m->flagHeap.optimize(rep);
  ZodReporter::pstop(rep, "Optimizing Heap");
  assign_positions();
  ZodReporter::psect(rep, 75, "Building Automaton");
  if (!buildDomains.empty()) {
    BigTreeReader tree_reader(&flagTree);
    if (m->flagNames.make(&tree_reader, nullptr, 100, TeraAuto::REVERSE, rep, nullptr, nullptr) < 0)
      return fail(__LINE__, "flagNames.make(&tree_reader, nullptr, 100, TeraAuto::REVERSE, rep, nullptr, nullptr)");
  }
  ZodReporter::pstop(rep, "Building Automaton");
  ZodReporter::psect(rep, 100, "Building Domains");
  const int rc = make_domains();
  ZodReporter::pstop(rep, "Building Domains");
  if (rc < 0) return -1;
  if (buildDomains.empty()) m->numFlags = 0;
  return 0;
}

// ---------------------------------------------------------------- method

int DimeFlagsMethod::make(TeraReader* reader, int, ZodReporter* rep, const char*) {
  if (reader == nullptr) return fail(__LINE__, "reader");
  if (rep == nullptr) rep = ZodReporter::use_default();
  int rc;
  {
    FlagsMethodBuild build(this, rep);
    // A model made or read before is replaced, not mixed with the new one.
    build.drop_model();
    try {
      rc = build.run(reader);
    } catch (...) {
      build.drop_model();
      throw;
    }
    if (rc < 0) build.drop_model();
  }
  if (rc < 0) return fail(__LINE__, "build.run(reader)");
  return 0;
}

int DimeFlagsMethod::read_preconfigured_domains(StrAvlTree<char*>* tree, ZodReporter* rep, ZodAttach* at) {
  if (tree == nullptr || at == nullptr || !hasstr(configuredDomains)) return 0;
  ZodFileInput input(configuredDomains, kInputBuffer, true);
  char* line = nullptr;
  VInt line_num = 0;
  int good = 0;
  while (input.read_line(&line, &line_num) >= 0) {
    if (line[0] == '#') continue;
    char* tab = strchr(line, '\t');
    if (tab == nullptr || strchr(tab + 1, '\t') != nullptr) {
      ZodReporter::ev_wprintf(rep,
                              "Domain configuration file does not match expected format. File must be of format "
                              "'<label><tab><domain>' but string '%s' does not match this format. Skipping line.",
                              line);
      continue;
    }
    *tab = 0;
    const char* label = line;
    const char* domain = tab + 1;
    ++good;
    char* known = tree->search(label);
    if (known != nullptr) {
      if (strcmp(known, domain) != 0)
        ZodReporter::ev_wprintf(rep,
                                "Label '%s' was already configured for domain '%s' and will be not be overwritten "
                                "by domain'%s'.",
                                label, known, domain);
      continue;
    }
    tree->insert(label) = at->attach(domain);
  }
  return good;
}

int DimeFlagsMethod::read_numeric_labels(ZodReporter* rep) {
  if (!hasstr(numericLabelsFile)) return 0;
  ZodFileInput input(numericLabelsFile, kInputBuffer, true);
  ZodAttach lines_at;
  std::vector<const char*> names;
  char* line = nullptr;
  VInt line_num = 0;
  while (input.read_line(&line, &line_num) >= 0) {
    if (line[0] == '#' || line[0] == 0) continue;
    names.push_back(lines_at.attach(line));
  }
  if (numericLabels.make((Large)names.size(), names.data(), false, 0, rep) < 0)
    return fail(__LINE__, "numericLabels.make(n, names)");
  if (!names.empty() && numericLabels.resort("ascii") < 0) return fail(__LINE__, "numericLabels.resort(\"ascii\")");
  if (!(mappedArrays & MAX_BIT_MAPPED)) zod_delete(maxBit);
  mappedArrays &= ~MAX_BIT_MAPPED;
  maxBit = nullptr;
  if (!names.empty()) {
    maxBit = static_cast<int*>(zod_alloc(names.size() * sizeof(int)));
    memset(maxBit, 0, names.size() * sizeof(int));
  }
  ZodReporter::printf(rep, "%i labels have been configured for numeric handling", (int)names.size());
  return (int)names.size();
}

// ---------------------------------------------------------------- domain

int FlagsDomain::make(DimeFlagsMethod* method, FlagDomain* build_domain, const char* alias_file, ZodReporter* rep) {
  if (method == nullptr || build_domain == nullptr) return fail(__LINE__, "build_domain");
  if (print_domains()) build_domain->print(rep);
  clean();
  flagOffset = build_domain->get_offset();
  numFlags = build_domain->get_num_values();
  numEntry = build_domain->get_num_combinations();
  numRecords = build_domain->get_num_records();
  domainStr = build_domain->is_artificial() ? nullptr : memAt.attach(build_domain->get_name());
  if (build_domain->combinations_to_bits() < 0) return fail(__LINE__, "build_domain->combinations_to_bits()");
  bitCount = new TeraCount(numEntry, numFlags, build_domain->get_histo());
  // Without rows there are no bits; a matrix with empty vectors would not read back.
  if (numEntry > 0 && build_domain->fill_matrix(bitCount) < 0)
    return fail(__LINE__, "build_domain->fill_matrix(bitCount)");
  if (bitCount->enable_all() < 0) return fail(__LINE__, "bitCount->enable_all()");
  std::vector<ZodBulk::List*> lists((size_t)numEntry, nullptr);
  if (build_domain->get_info_lists(lists.data()) < 0) return fail(__LINE__, "build_domain->get_info_lists(lists)");
  infoHandle = new ZodIdMap();
  if (numEntry > 0) {
    if (infoHandle->build((Large)numEntry, lists.data(), rep) < 0)
      return fail(__LINE__, "infoHandle->make(numEntry, lists, 0, rep)");
    if (infoHandle->build_reverse() < 0) return fail(__LINE__, "infoHandle->build_reverse()");
  }
  if (hasstr(alias_file) && add_aliases(alias_file, method) < 0)
    return fail(__LINE__, "add_aliases(alias_file, method)");
  return 0;
}

int FlagsDomain::add_aliases(const char* alias_file, DimeFlagsMethod* method) {
  if (method == nullptr || bitCount == nullptr || !hasstr(alias_file)) return 0;
  TeraAliasFileReader reader(alias_file);
  const char* to = nullptr;
  const char* from = nullptr;
  VInt line = 0;
  int rc;
  const VInt first = flagOffset;
  const VInt end = first + numFlags;
  while ((rc = reader.read_entry(&to, &from, nullptr, &line)) > 0) {
    if (to == nullptr || from == nullptr) continue;
    std::string target = without_domain(to);
    std::string source = without_domain(from);
    // A source without label stands for a value of the target's label.
    const size_t eq = target.find('=');
    if (source.find('=') == std::string::npos && eq != std::string::npos) source = target.substr(0, eq + 1) + source;
    const Large* to_ids = nullptr;
    const Large* from_ids = nullptr;
    const int num_to = method->get_flag_index(target.c_str(), &to_ids);
    const int num_from = method->get_flag_index(source.c_str(), &from_ids);
    for (int t = 0; t < num_to; ++t) {
      if ((VInt)to_ids[t] < first || (VInt)to_ids[t] >= end) continue;
      for (int s = 0; s < num_from; ++s)
        if ((VInt)from_ids[s] >= first && (VInt)from_ids[s] < end && from_ids[s] != to_ids[t])
          if (bitCount->map((int)(to_ids[t] - first), (int)(from_ids[s] - first)) < 0)
            return fail(__LINE__, "bitCount->map(to, from)");
    }
  }
  if (rc < 0) return fail(__LINE__, "reader.read_entry(&to, &from, nullptr, &line)", rc);
  return 0;
}
