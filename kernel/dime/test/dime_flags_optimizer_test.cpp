// Tests of the flag-domain optimiser: the configuration (levels, trace
// switches, saved block), the fitness estimate, the lookahead list, the
// greedy merging on small domains whose outcome is known, the correlation
// dump, and a property test on generated domains (labels partitioned, every
// item keeps exactly its flags, fitness never worse than all singletons).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/dime/dime_flags_optimizer.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_trace.h"

namespace {

using zod_test::CollectReporter;
using zod_test::ScopedDefault;
using zod_test::TempDir;

typedef std::vector<std::pair<std::string, std::string>> Flags;  // (label, value) of one item

// A trace switch set for one scope.
class ScopedTrace {
public:
  ScopedTrace(const char* name, int value) : traceName(name) { ZodTracer::set(name, value); }
  ~ScopedTrace() { ZodTracer::set(traceName, 0); }
  ScopedTrace(const ScopedTrace&) = delete;
  ScopedTrace& operator=(const ScopedTrace&) = delete;

private:
  const char* traceName;
};

// The working directory for one scope.
class ScopedCwd {
public:
  explicit ScopedCwd(const std::string& dir) {
    char buf[4096];
    if (getcwd(buf, sizeof buf) != nullptr) saved = buf;
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  ~ScopedCwd() {
    if (!saved.empty()) {
      EXPECT_EQ(chdir(saved.c_str()), 0);
    }
  }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
  std::string saved;
};

// A domain holding one combination per item (item id = index), built as the
// FLAGS build does: flags entered into a sorted list, the list added with the
// item. Names live in `at`, item lists and merged names in `bulk`; both
// outlive every domain made from this one.
class Built {
public:
  ZodAttach at;
  ZodBulk bulk{100000};
  FlagDomain* dom;

  explicit Built(const std::vector<Flags>& items, const char* name = "") {
    dom = new FlagDomain(name, &at);
    for (size_t i = 0; i < items.size(); ++i) {
      FlagRef* list = nullptr;
      for (const auto& [label, value] : items[i]) {
        FlagValue* v = dom->get_label(label.c_str(), 0, &at)->get_value(value.c_str(), &at);
        list = FlagRef::enter(v, 0, list);
      }
      if (list) dom->add_combination(list, (Large)i, &bulk);
    }
  }
  ~Built() {
    if (dom) dom->destroy();
  }
  Built(const Built&) = delete;
  Built& operator=(const Built&) = delete;
};

// One optimiser run as the FLAGS build makes it.
void optimize(FlagOptiConfig* conf, Built* b, FlagStats* stats, ZodReporter* rep) {
  FlagOptimizer opt(conf);
  opt.collect_statistics(b->dom, rep);
  opt.optimize_clustering(b->dom, &b->bulk, rep);
  opt.save_domains(stats);
}

// Domains of a registry by name.
std::map<std::string, FlagDomain*> domains_of(FlagStats* stats) {
  std::map<std::string, FlagDomain*> out;
  stats->domainSet.for_each([&](const char* name, FlagDomain* dom) {
    out[name] = dom;
    return 0;
  });
  return out;
}

std::set<std::string> label_names(FlagDomain* dom) {
  std::set<std::string> out;
  dom->labelSet.for_each([&](FlagLabel* l) {
    out.insert(l->get_name());
    return 0;
  });
  return out;
}

// Every item's flags as "label=value" over the combinations of `dom`;
// `seen` counts the combinations holding each item.
void collect_flags(FlagDomain* dom, std::map<Large, std::multiset<std::string>>* flags,
                   std::map<Large, int>* seen) {
  dom->combinationSet.for_each([&](FlagRef* combi) {
    Large* ids = nullptr;
    const int n = combi->get_hitlist(&ids);
    for (int k = 0; k < n; ++k) {
      ++(*seen)[ids[k]];
      for (FlagRef* f = combi; f; f = f->get_next())
        (*flags)[ids[k]].insert(std::string(f->get_label()->get_name()) + "=" + f->get_value()->get_name());
    }
    return 0;
  });
}

// Weights under which every fitness is 0, so every merge changes nothing.
FlagOptiConfig zero_weights() {
  FlagOptiConfig conf;
  conf.wNumCombinations = conf.wNumValues = conf.wMaxGlobalListLength = conf.wMaxLocalListLength = 0;
  conf.corrBonus = 0;
  return conf;
}

// Items over `labels` labels with two values each; every item holds every
// label, so the labels are independent.
std::vector<Flags> independent_items(int labels) {
  std::vector<Flags> items;
  for (int mask = 0; mask < (1 << labels); ++mask) {
    Flags f;
    for (int l = 0; l < labels; ++l) f.push_back({"l" + std::to_string(l), (mask >> l) & 1 ? "y" : "x"});
    items.push_back(f);
  }
  return items;
}

std::string saved_image(const FlagOptiConfig& conf) {
  return zod_test::image_of([&](ZodFile* f) { conf.save(f); });
}

int read_image(FlagOptiConfig* conf, const std::string& bytes) {
  std::vector<uint64_t> buf(bytes.size() / 8 + 1);
  memcpy(buf.data(), bytes.data(), bytes.size());
  ZodFile file;
  EXPECT_EQ(file.init_read(reinterpret_cast<const char*>(buf.data()), (VInt)bytes.size()), 0);
  return conf->read(&file);
}

// ---------------------------------------------------------------- configuration

TEST(FlagOptiConfigTest, DefaultsAreBalanced) {
  FlagOptiConfig c;
  EXPECT_EQ(c.doOptimization, 1);
  EXPECT_EQ(c.wNumCombinations, 50.0);
  EXPECT_EQ(c.wNumValues, 50.0);
  EXPECT_EQ(c.wMaxGlobalListLength, 30.0);
  EXPECT_EQ(c.wMaxLocalListLength, 10.0);
  EXPECT_EQ(c.corrBonus, -5.0);
  EXPECT_EQ(c.lookAheadSize, 5);
  EXPECT_EQ(c.estimatePessimism, 50);
  EXPECT_EQ(c.maxLookAhead, INT_MAX);
  EXPECT_EQ(c.bucketThresh, 0);
  EXPECT_EQ(c.bucketType, FlagBucket::BUCKET_FREQ);
}

TEST(FlagOptiConfigTest, LevelsSetTheirFields) {
  struct Row {
    const char* level;
    int doOpt, pessimism, maxLook, thresh;
  };
  const Row rows[] = {
      {"NOT_AT_ALL", 0, 50, INT_MAX, 0},
      {"FAVOR_QUALITY", 1, 25, INT_MAX, 0},
      {"BALANCED", 1, 50, INT_MAX, 0},
      {"", 1, 50, INT_MAX, 0},
      {nullptr, 1, 50, INT_MAX, 0},
      {"FAVOR_SPEED", 1, 80, 300, 1500},
      {"STRONGLY_FAVOR_SPEED", 1, 100, 100, 800},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.level ? r.level : "(null)");
    FlagOptiConfig c;
    EXPECT_EQ(c.init(r.level), 0);
    EXPECT_EQ(c.doOptimization, r.doOpt);
    EXPECT_EQ(c.estimatePessimism, r.pessimism);
    EXPECT_EQ(c.maxLookAhead, r.maxLook);
    EXPECT_EQ(c.bucketThresh, r.thresh);
    EXPECT_EQ(c.lookAheadSize, 5);
  }
}

TEST(FlagOptiConfigTest, ParseEnumNamesAndUnknownLevels) {
  EXPECT_EQ(FlagOptiConfig::parse_enum("NOT_AT_ALL"), FlagOptiConfig::NOT_AT_ALL);
  EXPECT_EQ(FlagOptiConfig::parse_enum("STRONGLY_FAVOR_SPEED"), FlagOptiConfig::STRONGLY_FAVOR_SPEED);
  EXPECT_EQ(FlagOptiConfig::parse_enum(""), FlagOptiConfig::BALANCED);
  EXPECT_EQ(FlagOptiConfig::parse_enum(nullptr), FlagOptiConfig::BALANCED);
  for (const char* bad : {"balanced", "BALANCED ", "FAVOR", "fast"}) {
    SCOPED_TRACE(bad);
    FlagOptiConfig c;
    try {
      c.init(bad);
      ADD_FAILURE() << "no exception";
    } catch (const ZodException& e) {
      EXPECT_STREQ(e.get_cond(), "Cannot read flags optimization type");
      EXPECT_EQ(std::string(e.get_info()), std::string("Type '") + bad + "' is unknown");
    }
    EXPECT_EQ(c.estimatePessimism, 50);
  }
}

TEST(FlagOptiConfigTest, TraceSwitches) {
  CollectReporter rep;
  ScopedDefault def(&rep);
  {
    ScopedTrace t("FLAGS_PESSIMISM", 1);
    FlagOptiConfig c;
    EXPECT_EQ(c.estimatePessimism, 0);
    EXPECT_TRUE(rep.has("Flags pessimism is 0%"));
    c.init("STRONGLY_FAVOR_SPEED");
    EXPECT_EQ(c.estimatePessimism, 0);
  }
  {
    ScopedTrace t("FLAGS_PESSIMISM", 81);
    FlagOptiConfig c;
    EXPECT_EQ(c.estimatePessimism, 80);
  }
  {
    ScopedTrace t1("FLAGS_MAX_LOOKAHEAD", 7);
    ScopedTrace t2("FLAGS_PRE_SPLIT", 99);
    FlagOptiConfig c;
    c.init("FAVOR_SPEED");
    EXPECT_EQ(c.maxLookAhead, 7);
    EXPECT_EQ(c.bucketThresh, 99);
    EXPECT_TRUE(rep.has("Limiting flags optimization lookahead to at most 7 merges until acceptance (soft boundary)"));
    EXPECT_TRUE(rep.has("Pre split threshold for flags optimization is 99"));
  }
  {
    ScopedTrace t("FLAGS_COOC_BUCKET", 1);
    FlagOptiConfig c;
    EXPECT_EQ(c.bucketType, FlagBucket::BUCKET_COOC);
    ScopedTrace r("FLAGS_RANDOM_BUCKET", 1);
    c.init("");
    EXPECT_EQ(c.bucketType, FlagBucket::BUCKET_RANDOM);
  }
  FlagOptiConfig plain;
  EXPECT_EQ(plain.estimatePessimism, 50);
  EXPECT_EQ(plain.bucketType, FlagBucket::BUCKET_FREQ);
}

TEST(FlagOptiConfigTest, SavedLayout) {
  FlagOptiConfig c;
  c.init("FAVOR_SPEED");
  c.corrBonus = -2.5;
  c.bucketType = FlagBucket::BUCKET_COOC;
  const std::string img = saved_image(c);
  ASSERT_EQ(img.size(), 64u);
  const std::string magic = zod_test::image_of([](ZodFile* f) { f->put_magic("FLOPC"); });
  EXPECT_EQ(img.substr(0, 4), magic.substr(0, 4));
  auto int_at = [&](size_t off) {
    int v;
    memcpy(&v, img.data() + off, 4);
    return v;
  };
  auto dbl_at = [&](size_t off) {
    double v;
    memcpy(&v, img.data() + off, 8);
    return v;
  };
  EXPECT_EQ(int_at(4), 1);
  EXPECT_EQ(dbl_at(8), 50.0);
  EXPECT_EQ(dbl_at(16), 50.0);
  EXPECT_EQ(dbl_at(24), 30.0);
  EXPECT_EQ(dbl_at(32), 10.0);
  EXPECT_EQ(dbl_at(40), -2.5);
  EXPECT_EQ(int_at(48), 5);
  EXPECT_EQ(int_at(52), 300);
  EXPECT_EQ(int_at(56), 1500);
  EXPECT_EQ(int_at(60), (int)FlagBucket::BUCKET_COOC);
}

TEST(FlagOptiConfigTest, ReadBackKeepsPessimism) {
  FlagOptiConfig saved;
  saved.init("STRONGLY_FAVOR_SPEED");
  saved.wNumValues = 12.0;
  saved.lookAheadSize = 9;
  const std::string img = saved_image(saved);
  FlagOptiConfig fresh;
  ASSERT_EQ(read_image(&fresh, img), 0);
  EXPECT_EQ(fresh.estimatePessimism, 50);
  EXPECT_EQ(fresh.bucketThresh, 800);
  EXPECT_EQ(fresh.maxLookAhead, 100);
  EXPECT_EQ(fresh.wNumValues, 12.0);
  EXPECT_EQ(fresh.lookAheadSize, 9);
  FlagOptiConfig quality;
  quality.init("FAVOR_QUALITY");
  ASSERT_EQ(read_image(&quality, img), 0);
  EXPECT_EQ(quality.estimatePessimism, 25);
  EXPECT_EQ(saved_image(quality), img);
}

TEST(FlagOptiConfigTest, ReadRefusesBadBlocks) {
  CollectReporter rep;
  ScopedDefault def(&rep);
  FlagOptiConfig good;
  const std::string img = saved_image(good);
  auto patched = [&](size_t off, const void* bytes, size_t n) {
    std::string s = img;
    memcpy(s.data() + off, bytes, n);
    return s;
  };
  const std::string other_magic = zod_test::image_of([](ZodFile* f) { f->put_magic("FLROP"); });
  const int zero = 0, huge = 1 << 20, bucket3 = 3;
  const double nan = std::nan(""), inf = INFINITY;
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"other magic", patched(0, other_magic.data(), 4)},
      {"short block", img.substr(0, 40)},
      {"empty", std::string()},
      {"lookahead 0", patched(48, &zero, 4)},
      {"lookahead huge", patched(48, &huge, 4)},
      {"bucket type 3", patched(60, &bucket3, 4)},
      {"NaN weight", patched(16, &nan, 8)},
      {"infinite bonus", patched(40, &inf, 8)},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    FlagOptiConfig c;
    c.wNumValues = 7.0;
    // A buffer read past its end throws; either way nothing is taken.
    int rc = 0;
    try {
      rc = read_image(&c, bytes);
    } catch (const ZodException&) {
      rc = -1;
    }
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(c.wNumValues, 7.0);  // nothing taken from a refused block
  }
  EXPECT_GE(rep.errors(), (int)cases.size() - 2);
}

// ---------------------------------------------------------------- fitness

// colour: 3 combinations, 3 values, longest global list 2, local 1.
// size: 2 combinations, 2 values, longest global list 4, local 1.
std::vector<Flags> estimate_items() {
  return {{{"colour", "a0"}, {"size", "b0"}},
          {{"colour", "a0"}, {"size", "b1"}},
          {{"colour", "a1"}, {"size", "b1"}},
          {{"colour", "a2"}, {"size", "b1"}},
          {{"size", "b1"}}};
}

TEST(FlagOptimizerTest, EstimateAndExactChange) {
  struct Row {
    int pessimism;
    double corrBonus;
    int pairCount;
    double estimate;
  };
  // optimistic 150 + 250 + 30 * 4/3 + 10 = 450; pessimistic 300 + 250 + 120 + 40 = 710.
  const Row rows[] = {
      {0, -5.0, 0, 450.0},  {100, -5.0, 0, 710.0}, {50, -5.0, 0, 580.0},
      {50, -5.0, 3, 565.0}, {25, -2.0, 1, 513.0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.pessimism);
    Built b(estimate_items());
    FlagOptiConfig conf;
    conf.estimatePessimism = r.pessimism;
    conf.corrBonus = r.corrBonus;
    FlagOptimizer opt(&conf);
    opt.collect_statistics(b.dom, ZodReporter::null());
    ASSERT_EQ(opt.numLabels, 2);
    opt.labelCorr.set(1, 0, r.pairCount);
    FlagDomain** subs = b.dom->create_sub_domains(&b.at, &b.bulk, ZodReporter::null());
    FlagDomain* colour = subs[0];
    FlagDomain* size = subs[1];
    ASSERT_STREQ(colour->get_name(), "colour");
    // Pairs put the larger domain id first.
    colour->set_ID(1);
    size->set_ID(0);
    EXPECT_EQ(DomainPair::fitness_single(colour, &conf), 370.0);
    EXPECT_EQ(DomainPair::fitness_single(size, &conf), 330.0);
    {
      DomainPair pair(colour, size, &conf, &opt.labelCorr);
      EXPECT_DOUBLE_EQ(pair.mergedEstimate, r.estimate);
      EXPECT_DOUBLE_EQ(pair.changeEstimate, r.estimate - 700.0);
      EXPECT_DOUBLE_EQ(pair.key(), r.estimate - 700.0);
      pair.calculate_fitness(&conf, &b.bulk);
      // Merged: 5 combinations, 5 values, global 1, local 4 (b1 in four).
      EXPECT_EQ(pair.hasExact, 1);
      EXPECT_EQ(pair.mergedExact, 570.0);
      EXPECT_EQ(pair.changeExact, -130.0);
      EXPECT_EQ(pair.key(), -130.0);
      EXPECT_EQ(pair.mergedDom->get_ID(), 1);
    }
    colour->destroy();
    size->destroy();
  }
}

TEST(FlagOptimizerTest, ExplainFitnessLine) {
  Built b(estimate_items());
  b.dom->compute_longest_hitlists();
  FlagOptiConfig conf;
  CollectReporter rep;
  DomainPair::explain_fitness(b.dom, &conf, &rep);
  EXPECT_TRUE(rep.has("Num_combis=5, Num_values=5, longest_global_hit=1, longest_local_hit=4, "
                      "weighted: 250.0, 250.0, 30.0, 40.0"));
}

// ---------------------------------------------------------------- lookahead

TEST(FlagOptimizerTest, LookaheadSortsAndDropsPositiveKeys) {
  Built b(estimate_items());
  FlagOptiConfig conf;
  FlagOptimizer opt(&conf);
  opt.collect_statistics(b.dom, ZodReporter::null());
  FlagDomain** subs = b.dom->create_sub_domains(&b.at, &b.bulk, ZodReporter::null());
  const double keys[] = {-1.0, -3.0, 2.0, -1.0, 0.0, -2.0};
  std::vector<DomainPair*> pairs;
  std::vector<int> counts;
  for (double k : keys) {
    DomainPair* p = new DomainPair(subs[1], subs[0], &conf, &opt.labelCorr);
    p->hasExact = 1;
    p->changeExact = k;
    pairs.push_back(p);
    counts.push_back(opt.add_to_lookahead(p));
  }
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 2, 3, 4, 5}));
  ASSERT_EQ(opt.numLookAhead, 5);
  // Ascending, equal keys in arrival order; the positive key was dropped.
  const DomainPair* expect[] = {pairs[1], pairs[5], pairs[0], pairs[3], pairs[4]};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(opt.lookAhead[i], expect[i]) << i;
  opt.numLookAhead = 0;
  for (DomainPair* p : pairs) delete p;
  subs[0]->destroy();
  subs[1]->destroy();
}

TEST(FlagOptimizerTest, PairOrderIsByKeyWithTiesBothWays) {
  Built b(estimate_items());
  FlagOptiConfig conf;
  FlagOptimizer opt(&conf);
  opt.collect_statistics(b.dom, ZodReporter::null());
  FlagDomain** subs = b.dom->create_sub_domains(&b.at, &b.bulk, ZodReporter::null());
  DomainPair p(subs[1], subs[0], &conf, &opt.labelCorr);
  DomainPair q(subs[1], subs[0], &conf, &opt.labelCorr);
  p.hasExact = 1;
  p.changeExact = -4;
  EXPECT_TRUE(p.less(&q) == (p.key() <= q.key()));
  q.hasExact = 1;
  q.changeExact = -4;
  EXPECT_TRUE(p.less(&q));
  EXPECT_TRUE(q.less(&p));
  q.changeExact = -5;
  EXPECT_FALSE(p.less(&q));
  subs[0]->destroy();
  subs[1]->destroy();
}

// ---------------------------------------------------------------- merging

TEST(FlagOptimizerTest, OneLabelGivesOneDomain) {
  Built b({{{"a", "x"}}, {{"a", "y"}}, {{"a", "x"}}});
  FlagStats stats(nullptr);
  FlagOptiConfig conf;
  CollectReporter rep;
  optimize(&conf, &b, &stats, &rep);
  auto doms = domains_of(&stats);
  ASSERT_EQ(doms.size(), 1u);
  ASSERT_EQ(doms.begin()->first, "Autogenerated Domain #0");
  FlagDomain* d = doms.begin()->second;
  EXPECT_EQ(d->is_artificial(), 1);
  EXPECT_EQ(label_names(d), (std::set<std::string>{"a"}));
  EXPECT_EQ(d->get_num_combinations(), 2);
  EXPECT_TRUE(rep.has("Merged domains 0 times during optimization of 1 domains"));
  EXPECT_TRUE(rep.has("Statistics for domain '': num labels = 1, num values = 2, num combinations = 2"));
}

TEST(FlagOptimizerTest, PositiveExactChangesMergeNothing) {
  // Two independent labels of four values: the merge is a 16-fold cross
  // product, 1270 against 530 + 530.
  std::vector<Flags> items;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) items.push_back({{"a", "a" + std::to_string(i)}, {"b", "b" + std::to_string(j)}});
  Built b(items);
  FlagStats stats(nullptr);
  FlagOptiConfig conf;
  CollectReporter rep;
  optimize(&conf, &b, &stats, &rep);
  auto doms = domains_of(&stats);
  ASSERT_EQ(doms.size(), 2u);
  EXPECT_EQ(label_names(doms["Autogenerated Domain #0"]), (std::set<std::string>{"a"}));
  EXPECT_EQ(label_names(doms["Autogenerated Domain #1"]), (std::set<std::string>{"b"}));
  EXPECT_TRUE(rep.has("Merged domains 1 times during optimization of 2 domains"));
}

TEST(FlagOptimizerTest, ZeroChangeIsAccepted) {
  Built b(independent_items(3));
  FlagStats stats(nullptr);
  FlagOptiConfig conf = zero_weights();
  CollectReporter rep;
  ScopedTrace t("PRINT_FLAGS_FITNESS_CHANGE", 1);
  optimize(&conf, &b, &stats, &rep);
  auto doms = domains_of(&stats);
  ASSERT_EQ(doms.size(), 1u);
  EXPECT_EQ(label_names(doms["Autogenerated Domain #0"]), (std::set<std::string>{"l0", "l1", "l2"}));
  // Three pairs, each merged before the heap ran empty.
  EXPECT_TRUE(rep.has("After   3 lookahead merges accepting fitness change     0"));
}

TEST(FlagOptimizerTest, FullLookaheadIsAccepted) {
  Built b(independent_items(7));
  FlagStats stats(nullptr);
  FlagOptiConfig conf = zero_weights();
  CollectReporter rep;
  ScopedTrace t("PRINT_FLAGS_FITNESS_CHANGE", 1);
  optimize(&conf, &b, &stats, &rep);
  ASSERT_GE(rep.texts.size(), 1u);
  std::string first;
  for (const std::string& s : rep.texts)
    if (s.find("lookahead merges") != std::string::npos) {
      first = s;
      break;
    }
  EXPECT_NE(first.find("After   5 lookahead merges"), std::string::npos) << first;
  EXPECT_EQ(domains_of(&stats).size(), 1u);
}

TEST(FlagOptimizerTest, LookaheadCapAcceptsTheFirstEntry) {
  // With the cap reached at once, the accept after the first exact merge finds
  // an empty list and keeps the merge count; the pair is accepted as soon as
  // it enters the list.
  Built b(independent_items(3));
  FlagStats stats(nullptr);
  FlagOptiConfig conf = zero_weights();
  conf.maxLookAhead = 0;
  CollectReporter rep;
  ScopedTrace t("PRINT_FLAGS_FITNESS_CHANGE", 1);
  optimize(&conf, &b, &stats, &rep);
  std::string first;
  for (const std::string& s : rep.texts)
    if (s.find("lookahead merges") != std::string::npos) {
      first = s;
      break;
    }
  EXPECT_NE(first.find("After   1 lookahead merges"), std::string::npos) << first;
  EXPECT_EQ(domains_of(&stats).size(), 1u);
}

TEST(FlagOptimizerTest, CorrelatedLabelsMerge) {
  // b is a function of a: the merged domain has a's combinations only.
  std::vector<Flags> items;
  for (int i = 0; i < 40; ++i) {
    const int a = i % 5;
    items.push_back({{"a", "a" + std::to_string(a)}, {"b", "b" + std::to_string(a % 2)}, {"c", "c" + std::to_string(i % 7)}});
  }
  Built b(items);
  FlagStats stats(nullptr);
  FlagOptiConfig conf;
  CollectReporter rep;
  ScopedTrace t("PRINT_FLAGS_OPTIMIZATION", 1);
  optimize(&conf, &b, &stats, &rep);
  auto doms = domains_of(&stats);
  bool together = false;
  for (auto& [name, d] : doms) {
    auto labels = label_names(d);
    if (labels.count("a") && labels.count("b")) together = true;
  }
  EXPECT_TRUE(together);
  EXPECT_TRUE(rep.has("Accepting cluster combination '"));
}

TEST(FlagOptimizerTest, TakenNamesAreSkipped) {
  // Independent labels stay apart under the default weights.
  std::vector<Flags> items;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) items.push_back({{"a", "a" + std::to_string(i)}, {"b", "b" + std::to_string(j)}});
  Built first(items);
  Built second({{{"c", "x"}}, {{"c", "y"}}});
  FlagStats stats(nullptr);
  stats.get_domain("Autogenerated Domain #0");
  stats.get_domain("Autogenerated Domain #2");
  FlagOptiConfig conf;
  optimize(&conf, &first, &stats, ZodReporter::null());
  // A second bucket of the same build goes on with the next free numbers.
  optimize(&conf, &second, &stats, ZodReporter::null());
  auto doms = domains_of(&stats);
  ASSERT_EQ(doms.size(), 5u);
  EXPECT_EQ(label_names(doms["Autogenerated Domain #1"]), (std::set<std::string>{"a"}));
  EXPECT_EQ(label_names(doms["Autogenerated Domain #3"]), (std::set<std::string>{"b"}));
  EXPECT_EQ(label_names(doms["Autogenerated Domain #4"]), (std::set<std::string>{"c"}));
  EXPECT_EQ(doms["Autogenerated Domain #0"]->is_artificial(), 0);
}

// ---------------------------------------------------------------- correlation dump

TEST(FlagOptimizerTest, CorrelationDump) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  FlagOptiConfig conf;
  {
    FlagOptimizer empty(&conf);
    EXPECT_EQ(empty.print_corr(), 0);
    EXPECT_EQ(zod_test::slurp(dir.file("labels.csv")), "");
  }
  FlagOptimizer opt(&conf);
  opt.labelCorr.size(3);
  opt.labelCorr.set(1, 0, 4);
  opt.labelCorr.set(2, 0, 5);
  opt.labelCorr.set(2, 1, 6);
  EXPECT_EQ(opt.print_corr(), 0);
  EXPECT_EQ(zod_test::slurp(dir.file("labels.csv")), "X\n4\tX\n5\t6\tX\n");
  struct stat st;
  ASSERT_EQ(stat(dir.file("labels.csv").c_str(), &st), 0);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
}

TEST(FlagOptimizerTest, CorrelationDumpFollowsNoLink) {
  TempDir dir;
  const std::string target = dir.file("elsewhere.txt");
  zod_test::spit(target, "keep me\n");
  ASSERT_EQ(symlink(target.c_str(), dir.file("labels.csv").c_str()), 0);
  ScopedCwd cwd(dir.path());
  CollectReporter rep;
  ScopedDefault def(&rep);
  FlagOptiConfig conf;
  FlagOptimizer opt(&conf);
  opt.labelCorr.size(2);
  opt.labelCorr.set(1, 0, 9);
  // Reported, but the build goes on.
  EXPECT_EQ(opt.print_corr(), 0);
  EXPECT_EQ(zod_test::slurp(target), "keep me\n");
  EXPECT_GE(rep.errors(), 1);
}

TEST(FlagOptimizerTest, CorrelationDumpRefusesAPipe) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("labels.csv").c_str(), 0600), 0);
  ScopedCwd cwd(dir.path());
  CollectReporter rep;
  ScopedDefault def(&rep);
  FlagOptiConfig conf;
  FlagOptimizer opt(&conf);
  opt.labelCorr.size(2);
  // Nobody reads the pipe: the dump gives up instead of waiting.
  EXPECT_EQ(opt.print_corr(), 0);
  EXPECT_GE(rep.errors(), 1);
}

// ---------------------------------------------------------------- property

// Items over `labels` labels in pairs: the odd label of a pair mostly
// follows the even one; some items miss labels, some repeat a label.
std::vector<Flags> random_items(std::mt19937* rng, int labels, int count) {
  std::uniform_int_distribution<int> value(0, 3);
  std::uniform_int_distribution<int> percent(0, 99);
  std::vector<Flags> items;
  for (int i = 0; i < count; ++i) {
    Flags f;
    int last = 0;
    for (int l = 0; l < labels; ++l) {
      int v = value(*rng);
      if (l % 2 == 1 && percent(*rng) < 85) v = last;
      last = v;
      if (percent(*rng) < 25) continue;
      f.push_back({"L" + std::to_string(l), "v" + std::to_string(v)});
      if (percent(*rng) < 5) f.push_back({"L" + std::to_string(l), "w" + std::to_string(value(*rng))});
    }
    items.push_back(f);
  }
  return items;
}

// The cost of a domain holding `labels`, counted from the items themselves.
double reference_fitness(const std::vector<Flags>& items, const std::set<std::string>& labels,
                         const FlagOptiConfig& conf) {
  std::map<std::multiset<std::string>, int> combis;  // combination -> items
  std::set<std::string> values;
  for (const Flags& item : items) {
    std::multiset<std::string> mine;
    for (const auto& [label, value] : item)
      if (labels.count(label)) mine.insert(label + "=" + value);
    if (mine.empty()) continue;
    ++combis[mine];
    values.insert(mine.begin(), mine.end());
  }
  int global = combis.empty() ? -1 : 0;
  std::map<std::string, int> per_value;
  for (const auto& [combi, n] : combis) {
    global = std::max(global, n);
    for (const std::string& v : combi) ++per_value[v];
  }
  int local = combis.empty() ? -1 : 0;
  for (const auto& [v, n] : per_value) local = std::max(local, n);
  return conf.wNumCombinations * (double)combis.size() + conf.wNumValues * (double)values.size() +
         conf.wMaxGlobalListLength * global + conf.wMaxLocalListLength * local;
}

double singleton_fitness(const std::vector<Flags>& items, const FlagOptiConfig& conf) {
  Built b(items);
  int labels = 0, values = 0, combis = 0;
  b.dom->assign_ids(&labels, &values, &combis);
  FlagDomain** subs = b.dom->create_sub_domains(&b.at, &b.bulk, ZodReporter::null());
  double sum = 0;
  for (int i = 0; i < labels; ++i) {
    sum += DomainPair::fitness_single(subs[i], &conf);
    subs[i]->destroy();
  }
  return sum;
}

TEST(FlagOptimizerTest, RandomDomainsKeepEveryFlag) {
  const char* levels[] = {"FAVOR_QUALITY", "BALANCED", "STRONGLY_FAVOR_SPEED"};
  int runs_with_merges = 0;
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    const int labels = 3 + (int)(seed % 4) * 2;
    const std::vector<Flags> items = random_items(&rng, labels, 60 + 20 * (int)seed);
    FlagOptiConfig conf;
    conf.init(levels[seed % 3]);
    conf.lookAheadSize = 1 + (int)seed % 5;
    SCOPED_TRACE(seed);

    Built b(items);
    FlagStats stats(nullptr);
    optimize(&conf, &b, &stats, ZodReporter::null());
    auto doms = domains_of(&stats);

    std::multiset<std::string> labels_seen;
    std::map<Large, std::multiset<std::string>> flags;
    double total = 0;
    for (auto& [name, d] : doms) {
      for (const std::string& l : label_names(d)) labels_seen.insert(l);
      std::map<Large, int> seen;
      collect_flags(d, &flags, &seen);
      for (auto& [item, n] : seen) EXPECT_EQ(n, 1) << "item " << item << " twice in " << name;
      total += DomainPair::fitness_single(d, &conf);
      EXPECT_EQ(DomainPair::fitness_single(d, &conf), reference_fitness(items, label_names(d), conf)) << name;
    }
    std::multiset<std::string> all_labels;
    for (int l = 0; l < labels; ++l) all_labels.insert("L" + std::to_string(l));
    EXPECT_EQ(labels_seen, all_labels);
    runs_with_merges += (int)doms.size() < labels;
    for (size_t i = 0; i < items.size(); ++i) {
      std::multiset<std::string> want;
      for (const auto& [label, value] : items[i]) want.insert(label + "=" + value);
      EXPECT_EQ(flags[(Large)i], want) << "item " << i;
    }
    // Accepted merges never raise the cost.
    EXPECT_LE(total, singleton_fitness(items, conf) + 1e-6);
  }
  // The correlated pairs make the runs merge something.
  EXPECT_GT(runs_with_merges, 3);
}

}  // namespace
