// Count candidates: single candidates and the frequency filter against a
// brute-force ranking, and the groupings (collapsed, fixed, numeric,
// alphabetic, equidistant) against plain references over the counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_base_types.h"
#include "kernel/dast/dast_count.h"
#include "kernel/dast/dast_count_cand.h"
#include "kernel/dast/dast_count_worker.h"
#include "kernel/dast/dast_string_storage.h"
#include "kernel/tera/tera_result.h"

namespace {

struct Cand {
  std::string str;
  int qual;
  std::vector<Large> infos;
  bool operator<(const Cand& o) const { return str < o.str; }
};

// Candidates as they stand: groups in result order, each group's list in order.
std::vector<Cand> read(const TeraResult& r) {
  std::vector<Cand> out;
  for (TeraCandGroup* g = r.candGroups; g; g = g->nextGroup)
    for (TeraCand* c = g->candList; c; c = c->nextCand) {
      const Large* arr = nullptr;
      int n = c->get(&arr);
      out.push_back({c->get_string() ? c->get_string() : "%%%UNDEF%%%", g->candValue,
                     std::vector<Large>(arr, arr + n)});
    }
  return out;
}

// A field whose base id b (from 1) has the string values[b]; id 0 is "".
class TestField {
public:
  DastBaseField field;
  explicit TestField(const std::vector<std::string>& values, bool numeric = false) {
    field.set_type(FIELD_ADVANCED | FIELD_INDEXED | (numeric ? FIELD_NUMERIC : 0));
    field.stringStorage = DastStringStorage::create_array_storage("ascii");
    for (size_t b = 1; b < values.size(); ++b) field.stringStorage->add_entry((Large)b, values[b].c_str());
    field.numBaseIDs = field.allBaseIDs = (Large)values.size();
  }
};

std::vector<std::string> number_strings(int size) {
  std::vector<std::string> v(size);
  for (int b = 1; b < size; ++b) v[b] = std::to_string(b);
  return v;
}

// Sorted distinct words over a small alphabet, index 0 empty.
std::vector<std::string> word_strings(int n, unsigned seed, const std::vector<std::string>& alphabet) {
  std::mt19937 rng(seed);
  std::set<std::string> words;
  while ((int)words.size() < n - 1) {
    std::string w;
    int len = 1 + (int)(rng() % 6);
    for (int i = 0; i < len; ++i) w += alphabet[rng() % alphabet.size()];
    words.insert(w);
  }
  std::vector<std::string> v{""};
  v.insert(v.end(), words.begin(), words.end());
  return v;
}

// An Increment or Add worker over `counts` (count per base id, 0: none).
FullCountWorker* worker_with(const std::vector<int>& counts, bool dense, const DastBaseFieldRecall* f,
                             bool add = true) {
  FullCountWorker* w;
  if (dense) {
    auto* d = add ? (DenseCountWorker*)new DenseAddCountWorker(f) : new DenseIncrementCountWorker(f);
    d->init((int)counts.size());
    d->enable(0, (Large)counts.size());
    w = d;
  } else {
    w = add ? (FullCountWorker*)new SparseAddCountWorker(f) : new SparseIncrementCountWorker(f);
    w->init((int)counts.size());
  }
  for (size_t b = 0; b < counts.size(); ++b)
    if (counts[b] > 0) w->count((VInt)b, (Large)b, counts[b]);
  return w;
}

std::vector<int> random_counts(int size, int counted, unsigned seed, int max_count) {
  std::mt19937 rng(seed);
  std::vector<int> c(size, 0);
  for (int i = 0; i < counted; ++i) c[1 + rng() % (size - 1)] = 1 + (int)(rng() % max_count);
  return c;
}

DastCount::Config config(int flags) {
  DastCount::Config c;
  c.optionFlags = flags;
  return c;
}

// ---- single candidates ----

TEST(CountCandTest, SingleCandidatesMatchCountsDenseAndSparse) {
  const int size = 400;
  TestField tf(word_strings(size, 3, {"a", "b", "c", "d"}));
  std::vector<int> counts = random_counts(size, 150, 9, 20);
  std::vector<Cand> want;
  for (int b = 0; b < size; ++b)
    if (counts[b] > 0) {
      ZodAttach at;
      want.push_back({tf.field.get_string_by_baseid(b, &at), 255, {(Large)counts[b]}});
    }
  for (bool dense : {true, false}) {
    std::unique_ptr<FullCountWorker> w(worker_with(counts, dense, &tf.field));
    TeraResult result("q", 0, 1000, 255, nullptr);
    DastCount::Config cfg = config(0);
    CountCandCreator creator(w.get(), &result, &tf.field, &cfg);
    EXPECT_EQ(creator.generate_cands(), (int)want.size());
    std::vector<Cand> got = read(result);
    ASSERT_EQ(got.size(), want.size());
    // Dense candidates stand in ascending base-id order, sparse in descending.
    if (!dense) std::reverse(got.begin(), got.end());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].str, want[i].str);
      EXPECT_EQ(got[i].infos, want[i].infos);
    }
  }
}

TEST(CountCandTest, FrequencyFilterKeepsMostFrequentLowerIdsOnTies) {
  // 12 counted values, 10 kept; ids 4 and 9 tie at the threshold.
  std::vector<int> counts(20, 0);
  int c[] = {0, 0, 9, 8, 3, 7, 6, 5, 12, 3, 11, 2, 10, 15, 0, 0, 0, 0, 0, 0};
  std::copy(std::begin(c), std::end(c), counts.begin());
  TestField tf(number_strings(20), true);
  for (bool dense : {true, false}) {
    std::unique_ptr<FullCountWorker> w(worker_with(counts, dense, &tf.field));
    TeraResult result("q", 0, 1000, 255, nullptr);
    result.biggestGroup = 10;
    DastCount::Config cfg = config(0);
    CountCandCreator creator(w.get(), &result, &tf.field, &cfg);
    EXPECT_EQ(creator.generate_cands(), 12);
    std::vector<Cand> got = read(result);
    std::vector<std::string> ids;
    for (const Cand& k : got) ids.push_back(k.str);
    EXPECT_EQ(ids, (std::vector<std::string>{"2", "3", "4", "5", "6", "7", "8", "10", "12", "13"}));
  }
}

TEST(CountCandTest, FrequencyFilterMatchesBruteForceRanking) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    const int size = 300;
    std::vector<int> counts = random_counts(size, 120, seed, 6);  // many ties
    int keep = 5 + (int)(seed * 7 % 40);
    std::vector<std::pair<int, int>> rank;  // (-count, id)
    for (int b = 0; b < size; ++b)
      if (counts[b] > 0) rank.push_back({-counts[b], b});
    std::sort(rank.begin(), rank.end());
    std::set<int> want;
    for (int i = 0; i < keep && i < (int)rank.size(); ++i) want.insert(rank[i].second);
    TestField tf(number_strings(size), true);
    std::unique_ptr<FullCountWorker> w(worker_with(counts, true, &tf.field));
    TeraResult result("q", 0, 1000000, 255, nullptr);
    result.biggestGroup = keep;
    DastCount::Config cfg = config(0);
    CountCandCreator creator(w.get(), &result, &tf.field, &cfg);
    creator.generate_cands();
    std::set<int> got;
    int prev = -1;
    for (const Cand& k : read(result)) {
      int id = std::stoi(k.str);
      EXPECT_GT(id, prev);  // ascending after the heap
      prev = id;
      got.insert(id);
      EXPECT_EQ(k.infos, std::vector<Large>{(Large)counts[id]});
    }
    EXPECT_EQ(got, want) << "seed " << seed;
  }
}

TEST(CountCandTest, DisableBlankSkipsEmptyValueButCountsIt) {
  TestField tf({"", "", "b", "c"});  // base id 1 has an empty string
  std::vector<int> counts{0, 4, 2, 1};
  std::unique_ptr<FullCountWorker> w(worker_with(counts, true, &tf.field));
  TeraResult result("q", 0, 100, 255, nullptr);
  DastCount::Config cfg = config(DastCount::DISABLE_BLANK);
  CountCandCreator creator(w.get(), &result, &tf.field, &cfg);
  EXPECT_EQ(creator.generate_cands(), 3);
  std::vector<Cand> got = read(result);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].str, "b");
  EXPECT_EQ(got[1].str, "c");
  EXPECT_EQ(creator.create_single_cand(1, 4), 1);
  EXPECT_EQ(read(result).size(), 2u);
}

TEST(CountCandTest, CombinedCandidateHoldsEveryAcceptedBaseId) {
  const int size = 500;
  TestField tf(number_strings(size), true);
  std::vector<int> counts = random_counts(size, 250, 4, 3);
  std::vector<Large> want;
  for (int b = size - 1; b >= 0; --b)
    if (counts[b] > 0) want.push_back((Large)b);
  std::unique_ptr<FullCountWorker> w(worker_with(counts, true, &tf.field));
  TeraResult result("WIDEN", 190, 2147483647, 255, nullptr);
  result.biggestGroup = 2147483647;
  DastCount::Config cfg = config(DastCount::INFO_BASE_ID | DastCount::COMBINE_CANDS);
  CountCandCreator creator(w.get(), &result, &tf.field, &cfg);
  EXPECT_EQ(creator.generate_cands(), (int)want.size());
  std::vector<Cand> got = read(result);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].str, "COMBINED");
  EXPECT_EQ(got[0].qual, 255);
  EXPECT_EQ(got[0].infos, want);
  EXPECT_TRUE(result.stateFlags & TeraResult::ARTIFICIAL_CANDS);
}

TEST(CountCandTest, InfoBaseIdAndHitRecords) {
  TestField tf({"", "a", "b", "c"});
  TeraResult result("q", 0, 100, 255, nullptr);
  auto* base = new DenseIncrementCountWorker(&tf.field);
  base->init(4);
  base->enable(0, 4);
  auto* complex = new DenseComplexCounter(base, &result, 0);
  complex->make_hit_list();
  std::unique_ptr<FullCountWorker> w(complex);
  for (Large r : {3u, 5u, 8u}) w->count(r, 2, 1);
  w->count(6, 3, 1);
  DastCount::Config cfg = config(DastCount::WITH_INFO);
  CountCandCreator creator(w.get(), &result, &tf.field, &cfg);
  EXPECT_EQ(creator.generate_cands(), 2);
  std::vector<Cand> got = read(result);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].str, "b");
  EXPECT_EQ(got[0].infos, (std::vector<Large>{3, 5, 8}));
  EXPECT_EQ(got[1].infos, (std::vector<Large>{6}));

  TeraResult by_id("q", 0, 100, 255, nullptr);
  DastCount::Config id_cfg = config(DastCount::INFO_BASE_ID);
  CountCandCreator id_creator(w.get(), &by_id, &tf.field, &id_cfg);
  id_creator.generate_cands();
  got = read(by_id);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].infos, std::vector<Large>{2});
  EXPECT_EQ(got[1].infos, std::vector<Large>{3});
}

TEST(CountCandTest, IndexOutsideTheWorkerIsRefused) {
  TestField tf({"", "a", "b"});
  std::unique_ptr<FullCountWorker> w(worker_with({0, 1, 1}, true, &tf.field));
  TeraResult result("q", 0, 100, 255, nullptr);
  DastCount::Config cfg = config(0);
  CountCandCreator creator(w.get(), &result, &tf.field, &cfg);
  EXPECT_EQ(creator.create_single_cand(-1, 1), -1);
  EXPECT_EQ(creator.create_single_cand(3, 1), -1);
  EXPECT_EQ(result.num_cands(), 0);
}

TEST(CountCandTest, InstantGroupViewMakesCandidatesInSortedOrder) {
  TestField tf({"", "delta", "alpha", "charlie", "bravo"});
  FullCountWorker* base = worker_with({0, 1, 2, 3, 4}, true, &tf.field);
  const Large order[] = {0, 2, 4, 3, 1};  // by string
  InstantGroupWorker w(base, order, 5);
  TeraResult result("q", 0, 100, 255, nullptr);
  DastCount::Config cfg = config(0);
  CountCandCreator creator(&w, &result, &tf.field, &cfg);
  EXPECT_EQ(creator.generate_cands(), 4);
  std::vector<std::string> strs;
  for (const Cand& c : read(result)) strs.push_back(c.str);
  EXPECT_EQ(strs, (std::vector<std::string>{"alpha", "bravo", "charlie", "delta"}));
}

TEST(CountCandTest, RelationCellsWithoutValueMakeNoCandidate) {
  TestField tf(number_strings(6), true);
  for (bool dense : {true, false}) {
    std::unique_ptr<FullCountWorker> w(dense ? (FullCountWorker*)new DenseMinRelationCountWorker(&tf.field)
                                             : (FullCountWorker*)new SparseMinRelationCountWorker(&tf.field));
    w->init(6);
    if (dense)
      static_cast<DenseCountWorker*>(w.get())->enable(0, 6);
    else
      static_cast<SparseMinRelationCountWorker*>(w.get())->enable(0, 6);
    w->count(1, 2, 0);
    w->count(2, 4, 7);
    w->count(3, 4, 5);
    TeraResult result("q", 0, 100, 255, nullptr);
    DastCount::Config cfg = config(0);
    CountCandCreator creator(w.get(), &result, &tf.field, &cfg);
    EXPECT_EQ(creator.generate_cands(), 2);
    std::vector<Cand> got = read(result);
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].str, "2");
    EXPECT_EQ(got[0].infos, std::vector<Large>{0});
    EXPECT_EQ(got[1].infos, std::vector<Large>{5});
  }
}

// ---- choosing a grouping ----

TEST(CountCandTest, TooFewCountedValuesAreNotGrouped) {
  // Size 1,000, 10 groups asked, total 25 over 4 values: single candidates.
  TestField tf(number_strings(1000), true);
  std::vector<int> counts(1000, 0);
  counts[10] = 10;
  counts[20] = 5;
  counts[30] = 5;
  counts[40] = 5;
  std::unique_ptr<FullCountWorker> w(worker_with(counts, true, &tf.field));
  TeraResult result("q", 0, 10, 255, nullptr);
  DastCount::Config cfg = config(DastCount::GROUP);
  CountCandCreator creator(w.get(), &result, &tf.field, &cfg);
  EXPECT_EQ(creator.group_cands(), 0);
  EXPECT_EQ(creator.generate_cands(), 4);
  EXPECT_EQ(read(result).size(), 4u);
}

// ---- numeric ----

// The plain reference: counted values in order, a group closes when its sum
// passes the group size, which follows the remaining total.
std::vector<Cand> numeric_reference(const std::vector<int>& counts, int group_size, int num_groups) {
  std::vector<Cand> out;
  int left = num_groups;
  long total = 0;
  for (int c : counts) total += std::max(c, 0);
  int first = -1, last = -1;
  long sum = 0;
  for (int b = 0; b < (int)counts.size(); ++b) {
    if (counts[b] <= 0) continue;
    if (first < 0) first = b;
    last = b;
    sum += counts[b];
    if (sum > group_size) {
      out.push_back({std::to_string(first) + "-" + std::to_string(b), 255, {(Large)sum}});
      --left;
      total -= sum;
      if (left > 0) group_size = (int)(total / left);
      group_size = std::max(group_size, 2);
      first = -1;
      sum = 0;
    }
  }
  if (first >= 0) out.push_back({std::to_string(first) + "-" + std::to_string(last), 255, {(Large)sum}});
  return out;
}

TEST(CountCandTest, NumericGroupsMatchReference) {
  for (unsigned seed = 1; seed <= 10; ++seed) {
    const int size = 500;
    std::vector<int> counts = random_counts(size, 200, seed, 30);
    counts[0] = 0;  // base id 0 is the empty value
    TestField tf(number_strings(size), true);
    for (bool dense : {true, false}) {
      std::unique_ptr<FullCountWorker> w(worker_with(counts, dense, &tf.field));
      TeraResult result("q", 0, 8, 255, nullptr);
      DastCount::Config cfg = config(DastCount::GROUP);
      CountCandCreator creator(w.get(), &result, &tf.field, &cfg);
      int total = w->get_total();
      int made = creator.generate_cands();
      std::vector<Cand> want = numeric_reference(counts, total / 8, 8);
      std::vector<Cand> got = read(result);
      ASSERT_EQ(made, (int)want.size());
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].str, want[i].str) << "seed " << seed << " group " << i;
        EXPECT_EQ(got[i].infos, want[i].infos);
      }
    }
  }
}

// ---- equidistant ----

TEST(CountCandTest, EquidistantStepTable) {
  // The step of a width, as the interval labels show it: the cuts of a
  // single-count run are fixed, so choose sizes that give each width.
  struct Case {
    int width, step;
  } cases[] = {{12, 10}, {37, 20}, {70, 50}, {150, 100}, {1, 1}};
  for (const Case& c : cases) {
    const int gs = 1;
    // Lower cut 2 (sum reaches 1 at id 1), upper cut size - 1.
    int size = c.width + 3;
    std::vector<int> counts(size, 1);
    counts[0] = 0;
    TestField tf(number_strings(size), true);
    std::unique_ptr<FullCountWorker> w(worker_with(counts, true, &tf.field));
    TeraResult result("q", 0, 1000, 255, nullptr);
    DastCount::Config cfg = config(DastCount::GROUP | DastCount::GROUP_EQUIDISTANT);
    CountCandCreator creator(w.get(), &result, &tf.field, &cfg);
    creator.group_equidistant(gs, 3);
    int step = 0;
    for (const Cand& k : read(result)) {
      size_t dash = k.str.find('-');
      if (k.str[0] == '<' || k.str[0] == '>' || dash == std::string::npos) continue;
      int a = dash == 0 ? 0 : std::stoi(k.str.substr(0, dash)), b = std::stoi(k.str.substr(dash + 1));
      if (b - a > step) step = b - a;
    }
    EXPECT_EQ(step, c.step) << "width " << c.width;
  }
}

// The reference of the whole equidistant grouping with the last interval
// cut to the values.
std::vector<Cand> equidistant_reference(const std::vector<int>& counts, int gs, int ngroups) {
  int size = (int)counts.size();
  std::vector<long> prefix(size + 1, 0);
  for (int b = 0; b < size; ++b) prefix[b + 1] = prefix[b] + std::max(counts[b], 0);
  auto sum = [&](long a, long b) { return prefix[std::min<long>(b, size)] - prefix[std::min<long>(a, size)]; };
  std::vector<int> counted;
  for (int b = 0; b < size; ++b)
    if (counts[b] >= 0) counted.push_back(b);
  long low = 0, high = 0;
  for (size_t i = 0; i < counted.size(); ++i)
    if (prefix[counted[i] + 1] >= gs) {
      low = i + 1 < counted.size() ? counted[i + 1] : size;
      break;
    }
  for (size_t i = counted.size(); i-- > 0;)
    if (prefix[size] - prefix[counted[i]] >= gs) {
      high = i > 0 ? counted[i - 1] + 1 : 0;
      break;
    }
  long width = (high - low) / (ngroups - 2);
  long step = 1;
  if (width > 1) {
    long p = (long)std::pow(10, std::floor(std::log10((double)width)));
    long lead = width / p;
    step = lead <= 1 ? p : (lead < 5 ? 2 * p : 5 * p);
  }
  long from = std::min(low / step * step, (long)size - 1);
  long end = std::max(std::min((high / step + 1) * step, (long)size), from);
  auto s = [](long b) { return b == 0 ? std::string() : std::to_string(b); };
  std::vector<Cand> out;
  out.push_back({"<" + s(from), 255, {(Large)sum(0, from)}});
  for (long a = from; a < end; a += step)
    out.push_back({s(a) + "-" + s(std::min(a + step, (long)size - 1)), 255, {(Large)sum(a, a + step)}});
  if (end < size) out.push_back({">" + s(end), 255, {(Large)sum(end, size)}});
  return out;
}

TEST(CountCandTest, EquidistantGroupsMatchReference) {
  for (unsigned seed = 1; seed <= 15; ++seed) {
    int size = 50 + (int)(seed * 37 % 400);
    std::vector<int> counts = random_counts(size, size / 3, seed, 9);
    TestField tf(number_strings(size), true);
    int ngroups = 3 + (int)(seed % 6);
    for (bool dense : {true, false}) {
      std::unique_ptr<FullCountWorker> w(worker_with(counts, dense, &tf.field));
      // The reference sees what the worker answers: dense counts every
      // enabled value (0 for one never counted), sparse only counted ones.
      std::vector<int> seen(size);
      for (int b = 0; b < size; ++b) seen[b] = w->get_count((Large)b);
      int gs = w->get_total() / ngroups;
      TeraResult result("q", 0, 1000, 255, nullptr);
      DastCount::Config cfg = config(DastCount::GROUP | DastCount::GROUP_EQUIDISTANT);
      CountCandCreator creator(w.get(), &result, &tf.field, &cfg);
      int made = creator.group_equidistant(gs, ngroups);
      std::vector<Cand> want = equidistant_reference(seen, gs, ngroups);
      std::vector<Cand> got = read(result);
      std::reverse(got.begin(), got.end());  // made order
      ASSERT_EQ(made, (int)want.size()) << "seed " << seed;
      ASSERT_EQ(got.size(), want.size());
      long info_sum = 0;
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].str, want[i].str) << "seed " << seed << " dense " << dense;
        EXPECT_EQ(got[i].infos, want[i].infos) << got[i].str;
        info_sum += got[i].infos[0];
      }
      EXPECT_EQ(info_sum, w->get_total());  // the groups split the values
    }
  }
}

TEST(CountCandTest, EquidistantNeedsThreeGroups) {
  TestField tf(number_strings(100), true);
  std::vector<int> counts(100, 2);
  std::unique_ptr<FullCountWorker> w(worker_with(counts, true, &tf.field));
  for (int ngroups : {2, 1, 0, -4}) {
    TeraResult result("q", 0, 1000, 255, nullptr);
    DastCount::Config cfg = config(DastCount::GROUP | DastCount::GROUP_EQUIDISTANT);
    CountCandCreator creator(w.get(), &result, &tf.field, &cfg);
    EXPECT_EQ(creator.group_equidistant(20, ngroups), 0);
    EXPECT_EQ(result.num_cands(), 0);
  }
  // Two enforced groups fall back to single candidates.
  TeraResult result("q", 0, 2, 255, nullptr);
  DastCount::Config cfg =
      config(DastCount::GROUP | DastCount::GROUP_EQUIDISTANT | DastCount::ENFORCE_GROUP_NO);
  CountCandCreator creator(w.get(), &result, &tf.field, &cfg);
  EXPECT_EQ(creator.generate_cands(), 100);
}

TEST(CountCandTest, EquidistantLastIntervalStaysInsideTheValues) {
  // 23 values with a step of 20: the last interval is cut at the last value
  // and no "above" group refers to a missing value.
  const int size = 23;
  TestField tf(number_strings(size), true);
  std::vector<int> counts(size, 1);
  counts[0] = 0;
  std::unique_ptr<FullCountWorker> w(worker_with(counts, true, &tf.field));
  TeraResult result("q", 0, 1000, 255, nullptr);
  DastCount::Config cfg = config(DastCount::GROUP | DastCount::GROUP_EQUIDISTANT);
  CountCandCreator creator(w.get(), &result, &tf.field, &cfg);
  creator.group_equidistant(1, 3);
  std::vector<Cand> got = read(result);
  std::reverse(got.begin(), got.end());
  std::vector<std::string> labels;
  for (const Cand& c : got) labels.push_back(c.str);
  EXPECT_EQ(labels, (std::vector<std::string>{"<", "-20", "20-22"}));
  EXPECT_EQ(got[1].infos, std::vector<Large>{19});
  EXPECT_EQ(got[2].infos, std::vector<Large>{3});
}

TEST(CountCandTest, EquidistantRemoveEmptyDropsRejectedGroups) {
  const int size = 200;
  TestField tf(number_strings(size), true);
  std::vector<int> counts(size, 0);
  for (int b : {5, 6, 7, 150, 151, 152, 190}) counts[b] = 3;
  for (bool remove : {false, true}) {
    std::unique_ptr<FullCountWorker> w(worker_with(counts, false, &tf.field));
    TeraResult result("q", 0, 1000, 255, nullptr);
    DastCount::Config cfg =
        config(DastCount::GROUP | DastCount::GROUP_EQUIDISTANT | (remove ? DastCount::REMOVE_EMPTY : 0));
    CountCandCreator creator(w.get(), &result, &tf.field, &cfg);
    int made = creator.group_equidistant(4, 6);
    int empty = 0;
    for (const Cand& c : read(result)) empty += c.infos[0] == 0;
    if (remove)
      EXPECT_EQ(empty, 0);
    else
      EXPECT_GT(empty, 0);
    EXPECT_EQ(made, (int)read(result).size());
  }
}

// ---- fixed groups ----

TEST(CountCandTest, FixedGroupsMatchBruteForceRanges) {
  std::vector<std::string> values{"", "apple", "b", "bar", "baz", "c", "m", "mango", "n", "p",
                                  "peach", "t", "w", "wa", "wb", "wz", "x", "z"};
  TestField tf(values);
  std::vector<int> counts(values.size());
  for (size_t b = 1; b < values.size(); ++b) counts[b] = (int)b;
  // a-c | w | m-p-t: a-c outer, w-w outer, m-p, p-t outer.
  const char* borders[] = {"a-c", "w", "m-p", "p-t"};
  DastCount::Config cfg = config(DastCount::GROUP);
  cfg.numFixedGroups = 4;
  cfg.groupBorders = borders;
  cfg.isOuterGroup = 1 | 2 | 8;
  for (bool dense : {true, false}) {
    std::unique_ptr<FullCountWorker> w(worker_with(counts, dense, &tf.field));
    TeraResult result("q", 0, 100, 255, nullptr);
    CountCandCreator creator(w.get(), &result, &tf.field, &cfg);
    EXPECT_EQ(creator.generate_cands(), 4);
    std::vector<Cand> got = read(result);
    ASSERT_EQ(got.size(), 4u);
    // Brute force: from <= s, and s <= to (or s starts with `to` for the
    // last group of an item); a group after an inner one starts past the
    // border they share.
    std::map<std::string, long> want;
    std::string shared;
    for (int g = 0; g < 4; ++g) {
      std::string border = borders[g];
      size_t dash = border.find('-');
      std::string from = border.substr(0, dash), to = dash == std::string::npos ? from : border.substr(dash + 1);
      bool outer = (cfg.isOuterGroup >> g) & 1;
      long sum = 0;
      for (size_t b = 1; b < values.size(); ++b) {
        const std::string& s = values[b];
        if (s >= from && (shared.empty() || s > shared) &&
            (s <= to || (outer && s.compare(0, to.size(), to) == 0)))
          sum += counts[b];
      }
      want[border] = sum;
      shared = outer ? std::string() : to;
    }
    for (const Cand& c : got) EXPECT_EQ((long)c.infos[0], want[c.str]) << c.str;
    EXPECT_EQ(got[0].str, "a-c");  // in making order
    EXPECT_EQ(got[3].str, "p-t");
  }
}

// ---- collapse ----

TEST(CountCandTest, CollapseSpreadsValuesOverAskedGroups) {
  const int size = 300;
  TestField tf(number_strings(size), true);
  std::vector<int> counts = random_counts(size, 120, 5, 10);
  std::vector<int> counted;
  long total = 0;
  for (int b = 0; b < size; ++b)
    if (counts[b] > 0) counted.push_back(b), total += counts[b];
  std::unique_ptr<FullCountWorker> w(worker_with(counts, true, &tf.field));
  TeraResult result("q", 0, 7, 255, nullptr);
  result.biggestGroup = 50;
  DastCount::Config cfg = config(DastCount::GROUP | DastCount::COLLAPSE_ARRAY);
  CountCandCreator creator(w.get(), &result, &tf.field, &cfg);
  EXPECT_EQ(creator.generate_cands(), 1);
  std::vector<Cand> got = read(result);
  ASSERT_EQ(got.size(), 7u);
  // Reference: value i (in order) belongs to group floor(i * 7 / used).
  int used = (int)counted.size();
  std::vector<long> sums(7, 0);
  std::vector<std::string> firsts(7);
  for (int i = 0; i < used; ++i) {
    int g = (int)((long)i * 7 / used);
    if (firsts[g].empty()) firsts[g] = std::to_string(counted[i]);
    sums[g] += counts[counted[i]];
  }
  long got_total = 0;
  for (int g = 0; g < 7; ++g) {
    EXPECT_EQ(got[g].str, firsts[g]);
    EXPECT_EQ((long)got[g].infos[0], sums[g]);
    got_total += got[g].infos[0];
  }
  EXPECT_EQ(got_total, total);
}

// ---- strings ----

// Every counted value falls in the group with the greatest lower label not
// above it: s up to that group's upper label, or carrying it as prefix.
void check_string_groups(const std::vector<std::string>& values, const std::vector<int>& counts,
                         const std::vector<Cand>& groups, long total) {
  long sum = 0;
  std::vector<std::pair<std::string, std::string>> ranges;
  for (const Cand& g : groups) {
    size_t dash = g.str.find('-');
    ASSERT_NE(dash, std::string::npos) << g.str;
    ranges.push_back({g.str.substr(0, dash), g.str.substr(dash + 1)});
    sum += g.infos[0];
  }
  EXPECT_EQ(sum, total);
  for (size_t i = 0; i + 1 < ranges.size(); ++i) EXPECT_LT(ranges[i].first, ranges[i + 1].first);
  for (size_t b = 1; b < values.size(); ++b) {
    if (counts[b] <= 0) continue;
    const std::string& s = values[b];
    int g = -1;
    for (size_t i = 0; i < ranges.size(); ++i)
      if (ranges[i].first <= s) g = (int)i;
    ASSERT_GE(g, 0) << s;
    const std::string& up = ranges[g].second;
    EXPECT_TRUE(s <= up || s.compare(0, up.size(), up) == 0) << s << " in " << ranges[g].first << "-" << up;
  }
}

TEST(CountCandTest, StringGroupsPartitionTheValues) {
  for (unsigned seed = 1; seed <= 8; ++seed) {
    const int size = 400;
    std::vector<std::string> values = word_strings(size, seed, {"a", "b", "c", "d", "e"});
    TestField tf(values);
    std::vector<int> counts = random_counts(size, 250, seed + 100, 12);
    counts[0] = 0;
    for (bool dense : {true, false}) {
      std::unique_ptr<FullCountWorker> w(worker_with(counts, dense, &tf.field));
      TeraResult result("q", 0, 8, 255, nullptr);
      DastCount::Config cfg = config(DastCount::GROUP);
      CountCandCreator creator(w.get(), &result, &tf.field, &cfg);
      int made = creator.generate_cands();
      std::vector<Cand> got = read(result);
      ASSERT_GT(made, 1);
      EXPECT_LE(made, 8);
      ASSERT_EQ((int)got.size(), made);
      check_string_groups(values, counts, got, w->get_total());
    }
  }
}

TEST(CountCandTest, StringGroupLabelsEndOnWholeCharacters) {
  const int size = 300;
  std::vector<std::string> values = word_strings(size, 2, {"\xC3\xA4", "\xC3\xB6", "a", "\xE2\x82\xAC"});
  TestField tf(values);
  std::vector<int> counts = random_counts(size, 200, 17, 5);
  counts[0] = 0;
  std::unique_ptr<FullCountWorker> w(worker_with(counts, true, &tf.field));
  TeraResult result("q", 0, 6, 255, nullptr);
  DastCount::Config cfg = config(DastCount::GROUP | DastCount::IS_UTF);
  CountCandCreator creator(w.get(), &result, &tf.field, &cfg);
  ASSERT_GT(creator.generate_cands(), 1);
  for (const Cand& c : read(result)) {
    // A label never ends inside a character.
    for (const std::string& part : {c.str.substr(0, c.str.find('-')), c.str.substr(c.str.find('-') + 1)}) {
      size_t i = 0;
      while (i < part.size()) {
        unsigned char lead = (unsigned char)part[i];
        size_t len = lead < 0x80 ? 1 : (lead < 0xE0 ? 2 : (lead < 0xF0 ? 3 : 4));
        ASSERT_LE(i + len, part.size()) << c.str << " [" << part << "]";
        i += len;
      }
    }
  }
}

TEST(CountCandTest, GroupingWithoutValuesMakesNothing) {
  TestField tf({"", "a"});
  std::vector<int> counts{0, 0};
  std::unique_ptr<FullCountWorker> w(worker_with(counts, false, &tf.field));
  TeraResult result("q", 0, 8, 255, nullptr);
  DastCount::Config cfg = config(DastCount::GROUP);
  CountCandCreator creator(w.get(), &result, &tf.field, &cfg);
  EXPECT_EQ(creator.group_strings(3, 4, 0), 0);
  EXPECT_EQ(creator.group_numeric(3, 4), 0);
  EXPECT_EQ(creator.generate_cands(), 0);
  EXPECT_EQ(result.num_cands(), 0);
}

}  // namespace
