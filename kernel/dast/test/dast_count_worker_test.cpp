// Count workers against a plain std::map counter, dense against sparse, and
// the wrappers (dedup, complex counters, instant group view, marking).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_base_types.h"
#include "kernel/dast/dast_count_worker.h"
#include "kernel/dast/dast_string_storage.h"
#include "kernel/dast/test/dast_table_query.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_except.h"

namespace {

enum Kind { ADD, INCR, SUM, MIN, MAX };
const char* kKindNames[] = {"add", "increment", "sum", "min", "max"};

bool is_relation(Kind k) { return k == SUM || k == MIN || k == MAX; }

FullCountWorker* make_worker(Kind k, bool dense, const DastBaseFieldRecall* f = nullptr) {
  if (dense) {
    switch (k) {
      case ADD: return new DenseAddCountWorker(f);
      case INCR: return new DenseIncrementCountWorker(f);
      case SUM: return new DenseSumRelationCountWorker(f);
      case MIN: return new DenseMinRelationCountWorker(f);
      case MAX: return new DenseMaxRelationCountWorker(f);
    }
  }
  switch (k) {
    case ADD: return new SparseAddCountWorker(f);
    case INCR: return new SparseIncrementCountWorker(f);
    case SUM: return new SparseSumRelationCountWorker(f);
    case MIN: return new SparseMinRelationCountWorker(f);
    case MAX: return new SparseMaxRelationCountWorker(f);
  }
  return nullptr;
}

// A dense worker of `size` values, all enabled.
FullCountWorker* ready_worker(Kind k, bool dense, int size, const DastBaseFieldRecall* f = nullptr) {
  FullCountWorker* w = make_worker(k, dense, f);
  w->init(size);
  if (dense) static_cast<DenseCountWorker*>(w)->enable(0, (Large)size);
  return w;
}

// The plain reference: a map from base id to count or aggregate.
struct Reference {
  Kind kind;
  std::map<Large, long> cells;
  long total = 0;

  void count(Large b, int w) {
    auto it = cells.find(b);
    switch (kind) {
      case ADD: cells[b] += w; total += w; break;
      case INCR: cells[b] += 1; total += 1; break;
      case SUM: cells[b] += w; total += w; break;
      case MIN:
      case MAX:
        if (it == cells.end()) {
          cells[b] = w;
        } else {
          it->second = kind == MIN ? std::min<long>(it->second, w) : std::max<long>(it->second, w);
        }
        total = 0;
        for (auto& [id, v] : cells) total += v;
        break;
    }
  }
  // What get_count answers for a value never counted.
  static int none(Kind k, bool dense) { return is_relation(k) ? -2 : (dense ? 0 : -1); }
};

struct Stream {
  std::vector<std::pair<Large, int>> items;  // (base id, weight), record = position
};

Stream random_stream(unsigned seed, int n, int size, int max_weight) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> weight(1, max_weight);
  Stream s;
  for (int i = 0; i < n; ++i) {
    // Skewed towards low ids, with runs of one value.
    Large b = (Large)(std::min(rng() % size, rng() % size));
    int run = 1 + (int)(rng() % 3);
    for (int r = 0; r < run; ++r) s.items.push_back({b, weight(rng)});
  }
  return s;
}

class WorkerKindTest : public ::testing::TestWithParam<std::tuple<Kind, bool>> {};

TEST_P(WorkerKindTest, CountsMatchPlainMapCounter) {
  auto [kind, dense] = GetParam();
  for (unsigned seed : {1u, 2u, 3u}) {
    const int size = 300;
    Stream s = random_stream(seed, 2000, size, is_relation(kind) ? 1000 : 4);
    std::unique_ptr<FullCountWorker> w(ready_worker(kind, dense, size));
    Reference ref{kind, {}, 0};
    for (size_t i = 0; i < s.items.size(); ++i) {
      EXPECT_EQ(w->count((VInt)i, s.items[i].first, s.items[i].second), 1);
      ref.count(s.items[i].first, s.items[i].second);
    }
    EXPECT_EQ(w->get_num(), (int)ref.cells.size());
    EXPECT_EQ(w->get_total(), (int)ref.total);
    EXPECT_EQ(w->get_size(), size);
    for (Large b = 0; b < (Large)size; ++b) {
      auto it = ref.cells.find(b);
      int want = it == ref.cells.end() ? Reference::none(kind, dense) : (int)it->second;
      ASSERT_EQ(w->get_count(b), want) << kKindNames[kind] << " dense=" << dense << " id " << b;
      EXPECT_EQ(w->get_qual(b), it == ref.cells.end() && (is_relation(kind) || !dense) ? 0 : 255);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllKinds, WorkerKindTest,
                         ::testing::Combine(::testing::Values(ADD, INCR, SUM, MIN, MAX),
                                            ::testing::Bool()));

TEST(CountWorkerTest, DenseAndSparseAgreeOnCountedValues) {
  for (Kind kind : {ADD, INCR, SUM, MIN, MAX}) {
    const int size = 5000;
    Stream s = random_stream(7, 3000, size, 50);
    std::unique_ptr<FullCountWorker> dense(ready_worker(kind, true, size));
    std::unique_ptr<FullCountWorker> sparse(ready_worker(kind, false, size));
    for (size_t i = 0; i < s.items.size(); ++i) {
      dense->count((VInt)i, s.items[i].first, s.items[i].second);
      sparse->count((VInt)i, s.items[i].first, s.items[i].second);
    }
    EXPECT_EQ(dense->get_num(), sparse->get_num()) << kKindNames[kind];
    EXPECT_EQ(dense->get_total(), sparse->get_total()) << kKindNames[kind];
    for (Large b = 0; b < (Large)size; ++b) {
      int d = dense->get_count(b), sp = sparse->get_count(b);
      // Plain dense workers answer 0 for an enabled value never counted.
      if (!is_relation(kind) && d == 0) d = -1;
      ASSERT_EQ(d, sp) << kKindNames[kind] << " id " << b;
    }
  }
}

TEST(CountWorkerTest, ValueCountedThreeTimesReportsThree) {
  for (bool dense : {true, false}) {
    std::unique_ptr<FullCountWorker> w(ready_worker(INCR, dense, 10));
    for (int r = 0; r < 3; ++r) w->count(r, 4, 7);
    EXPECT_EQ(w->get_count(4), 3);
    EXPECT_EQ(w->get_num(), 1);
  }
}

TEST(CountWorkerTest, SumOfFourAndZeroAndValueWithoutRecord) {
  for (bool dense : {true, false}) {
    std::unique_ptr<FullCountWorker> w(ready_worker(SUM, dense, 10));
    w->count(1, 2, 4);
    w->count(2, 2, 0);
    EXPECT_EQ(w->get_count(2), 4);
    EXPECT_EQ(w->get_num(), 1);
    EXPECT_EQ(w->get_count(5), -2);
    EXPECT_FALSE(w->accept(w->get_count(5)));
  }
}

TEST(CountWorkerTest, UpdateRules) {
  struct Case {
    Kind kind;
    int old_val, weight, want;
  } cases[] = {
      {MAX, 5, -3, 5}, {MAX, 5, 9, 9},  {MAX, -2, 4, 4},  {MIN, 0, 7, 7},   {MIN, 5, 3, 3},
      {MIN, 5, 9, 5},  {MIN, 5, -1, -1}, {SUM, -2, 6, 6}, {SUM, 3, 6, 9},   {ADD, -1, 6, -1},
      {ADD, 3, 0, 3},  {ADD, 3, 4, 7},  {INCR, 0, 2, 2},
  };
  for (const Case& c : cases)
    for (bool dense : {true, false}) {
      std::unique_ptr<FullCountWorker> w(make_worker(c.kind, dense));
      EXPECT_EQ(w->update(c.old_val, c.weight), c.want)
          << kKindNames[c.kind] << " " << c.old_val << " " << c.weight;
    }
}

// Disabled cells stay out of every count, plain and relation.
TEST(CountWorkerTest, DisabledCellsAreNotCounted) {
  for (Kind kind : {ADD, INCR, SUM, MIN, MAX}) {
    std::unique_ptr<FullCountWorker> w(make_worker(kind, true));
    auto* d = static_cast<DenseCountWorker*>(w.get());
    ASSERT_EQ(d->init(10), 10);
    d->disable(0, 10);
    d->enable(2, 5);
    d->disable(3);
    EXPECT_EQ(d->count(1, 7, 5), 0) << kKindNames[kind];
    EXPECT_EQ(d->count(2, 3, 5), 0) << kKindNames[kind];
    EXPECT_EQ(d->count(3, 2, 5), 1) << kKindNames[kind];
    EXPECT_EQ(d->cell(7), -1);
    EXPECT_EQ(d->cell(3), -1);
    EXPECT_TRUE(d->is_disabled(7));
    EXPECT_FALSE(d->is_disabled(2));
    EXPECT_EQ(d->get_num(), 1);
    EXPECT_EQ(d->get_total(), kind == INCR ? 1 : 5);
  }
}

TEST(CountWorkerTest, IdsOutsideTheWorkerAreRefused) {
  for (Kind kind : {ADD, INCR, SUM, MIN, MAX})
    for (bool dense : {true, false}) {
      std::unique_ptr<FullCountWorker> w(ready_worker(kind, dense, 8));
      EXPECT_EQ(w->count(1, 8, 1), 0);
      EXPECT_EQ(w->count(1, 0xFFFFFFFFu, 1), 0);
      EXPECT_LT(w->get_count(8), 0);
      EXPECT_EQ(w->get_qual(100), 0);
      EXPECT_EQ(w->get_num(), 0);
      ZodAttach at;
      Large* ids = reinterpret_cast<Large*>(1);
      EXPECT_EQ(w->get_hits(3, &ids, &at), 0);
      EXPECT_EQ(ids, nullptr);
    }
  DenseIncrementCountWorker w(nullptr);
  w.init(4);
  w.enable(2, 100);  // cut to the size
  w.disable(100);
  w.enable(3, 1);    // empty range
  EXPECT_TRUE(w.is_disabled(1));
  EXPECT_FALSE(w.is_disabled(3));
  EXPECT_TRUE(w.is_disabled(4));
}

TEST(CountWorkerTest, InitWithoutValues) {
  DenseAddCountWorker dense(nullptr);
  EXPECT_EQ(dense.init(0), -1);
  EXPECT_EQ(dense.init(-5), -1);
  dense.enable(0, 10);
  EXPECT_EQ(dense.count(1, 0, 1), 0);
  EXPECT_EQ(dense.get_size(), 0);
  SparseAddCountWorker sparse(nullptr);
  EXPECT_EQ(sparse.init(0), -1);
  EXPECT_EQ(sparse.count(1, 0, 1), 0);
  SparseSumRelationCountWorker rel(nullptr);
  EXPECT_EQ(rel.init(5), 5);
}

TEST(CountWorkerTest, AggregatesSaturateInsteadOfWrapping) {
  for (bool dense : {true, false}) {
    std::unique_ptr<FullCountWorker> w(ready_worker(SUM, dense, 4));
    w->count(1, 1, INT_MAX - 5);
    w->count(2, 1, 100);
    EXPECT_EQ(w->get_count(1), INT_MAX);
    EXPECT_EQ(w->get_total(), INT_MAX);
    EXPECT_TRUE(w->accept(w->get_count(1)));
  }
}

TEST(CountWorkerTest, SparseMinMaxEnableMakesEmptyCells) {
  SparseMaxRelationCountWorker w(nullptr);
  w.init(10);
  w.enable(2, 5);
  w.enable(9);
  w.enable(8, 50);  // cut to the size
  EXPECT_EQ(w.num_cells(), 5);
  EXPECT_EQ(w.get_count(3), -2);
  EXPECT_EQ(w.get_num(), 0);
  w.count(1, 3, 0);
  EXPECT_EQ(w.get_count(3), 0);
  EXPECT_EQ(w.get_num(), 1);
}

// ---- dedup wrappers ----

TEST(CountWorkerTest, DedupCountsRepeatedRecordOnce) {
  for (bool dense : {true, false}) {
    FullCountWorker* inner = make_worker(INCR, dense);
    std::unique_ptr<FullCountWorker> w(dense ? (FullCountWorker*)new DenseDedupCountWorker(inner)
                                             : (FullCountWorker*)new SparseDedupCountWorker(inner));
    ASSERT_EQ(w->init(10), 10);
    if (dense) static_cast<DenseCountWorker*>(inner)->enable(0, 10);
    EXPECT_EQ(w->count(7, 3, 1), 1);
    EXPECT_EQ(w->count(7, 3, 1), 0);
    EXPECT_EQ(w->count(8, 3, 1), 1);
    EXPECT_EQ(w->count(7, 4, 1), 1);
    EXPECT_EQ(w->get_count(3), 2);
    EXPECT_EQ(w->get_count(4), 1);
    EXPECT_EQ(w->count(9, 12, 1), 0);
  }
}

TEST(CountWorkerTest, DedupMatchesReferenceOnRandomStream) {
  Stream s = random_stream(11, 4000, 200, 1);
  std::mt19937 rng(5);
  std::vector<VInt> rec(s.items.size());
  for (auto& r : rec) r = rng() % 4;  // related values repeat often
  std::map<Large, VInt> last;
  std::map<Large, int> want;
  for (size_t i = 0; i < s.items.size(); ++i) {
    Large b = s.items[i].first;
    auto it = last.find(b);
    if (it != last.end() && it->second == rec[i]) continue;
    last[b] = rec[i];
    ++want[b];
  }
  for (bool dense : {true, false}) {
    FullCountWorker* inner = make_worker(INCR, dense);
    std::unique_ptr<FullCountWorker> w(dense ? (FullCountWorker*)new DenseDedupCountWorker(inner)
                                             : (FullCountWorker*)new SparseDedupCountWorker(inner));
    w->init(200);
    if (dense) static_cast<DenseCountWorker*>(inner)->enable(0, 200);
    for (size_t i = 0; i < s.items.size(); ++i) w->count(rec[i], s.items[i].first, 1);
    for (Large b = 0; b < 200; ++b) {
      int g = w->get_count(b);
      ASSERT_EQ(g > 0 ? g : 0, want.count(b) ? want[b] : 0) << b;
    }
  }
}

// ---- complex counters ----

using dast_test::TableQuery;

TEST(CountWorkerTest, ComplexCountersKeepFirstHitOnly) {
  for (bool dense : {true, false}) {
    TeraResult result("q", 0, 100, 255, nullptr);
    FullCountWorker* base = ready_worker(INCR, dense, 20);
    std::unique_ptr<FullCountWorker> w;
    if (dense) {
      auto* c = new DenseComplexCounter(base, &result, 1);
      ASSERT_EQ(c->make_hit_list(), 0);
      w.reset(c);
    } else {
      w.reset(new SparseComplexCounter(base, &result, 0, 1, 1));
    }
    for (Large r : {9u, 4u, 12u}) EXPECT_EQ(w->count(r, 5, 1), 1);
    ZodAttach at;
    Large* ids = nullptr;
    ASSERT_EQ(w->get_hits(5, &ids, &at), 1);
    EXPECT_EQ(ids[0], 9u);
    EXPECT_EQ(w->get_count(5), 3);
  }
}

TEST(CountWorkerTest, ComplexCountersCollectHitsOfEveryValue) {
  Stream s = random_stream(21, 3000, 100, 1);
  std::map<Large, std::vector<Large>> want;
  for (size_t i = 0; i < s.items.size(); ++i) want[s.items[i].first].push_back((Large)i);
  for (bool dense : {true, false}) {
    TeraResult result("q", 0, 100, 255, nullptr);
    FullCountWorker* base = ready_worker(INCR, dense, 100);
    std::unique_ptr<FullCountWorker> w;
    if (dense) {
      auto* c = new DenseComplexCounter(base, &result, 0);
      ASSERT_EQ(c->make_hit_list(), 0);
      w.reset(c);
    } else {
      w.reset(new SparseComplexCounter(base, &result, 0, 1, 0));
    }
    for (size_t i = 0; i < s.items.size(); ++i) w->count((VInt)i, s.items[i].first, 1);
    for (Large b = 0; b < 100; ++b) {
      ZodAttach at;
      Large* ids = nullptr;
      int n = w->get_hits(b, &ids, &at);
      std::vector<Large> got(ids, ids + n);
      EXPECT_EQ(got, want[b]) << b;
    }
  }
}

TEST(CountWorkerTest, RejectedRatingIsNotCounted) {
  for (bool dense : {true, false}) {
    auto* query = new TableQuery(255);
    query->quals = {{3, 100}, {4, 220}};
    TeraResult result("q", 200, 100, 255, query);
    FullCountWorker* base = ready_worker(INCR, dense, 10);
    std::unique_ptr<FullCountWorker> w;
    if (dense) {
      auto* c = new DenseComplexCounter(base, &result, 0);
      ASSERT_EQ(c->make_qual_list(), 0);
      w.reset(c);
    } else {
      w.reset(new SparseComplexCounter(base, &result, 1, 0, 0));
    }
    EXPECT_EQ(w->count(1, 3, 1), 0);
    EXPECT_EQ(w->count(2, 4, 1), 1);
    EXPECT_EQ(w->count(3, 5, 1), 1);
    EXPECT_EQ(w->get_qual(3), 100);
    EXPECT_EQ(w->get_qual(4), 220);
    EXPECT_EQ(w->get_qual(5), 255);
    EXPECT_EQ(w->get_count(4), 1);
    EXPECT_EQ(w->get_num(), 2);
    EXPECT_LT(w->get_count(3), 1);
  }
}

TEST(CountWorkerTest, ComplexCounterSkipsDisabledValues) {
  TeraResult result("q", 0, 100, 255, nullptr);
  auto* base = new DenseIncrementCountWorker(nullptr);
  base->init(10);
  base->enable(0, 5);
  DenseComplexCounter w(base, &result, 0);
  ASSERT_EQ(w.make_qual_list(), 0);
  EXPECT_EQ(w.set_qual(2, 180), 0);
  EXPECT_EQ(w.set_qual(10, 180), -1);
  EXPECT_EQ(w.count(1, 7, 1), 0);
  EXPECT_EQ(w.count(1, 2, 1), 1);
  EXPECT_EQ(w.get_qual(2), 180);
  EXPECT_EQ(w.count(1, 10, 1), 0);
}

// ---- instant group view, marking, method worker ----

TEST(CountWorkerTest, InstantGroupViewReadsThroughSortedPositions) {
  FullCountWorker* base = ready_worker(INCR, true, 5);
  base->count(1, 4, 1);
  base->count(2, 4, 1);
  base->count(3, 1, 1);
  const Large order[] = {0, 4, 2, 1, 3};
  InstantGroupWorker w(base, order, 5);
  EXPECT_EQ(w.get_size(), 5);
  EXPECT_EQ(w.get_count(1), 2);
  EXPECT_EQ(w.get_count(3), 1);
  EXPECT_EQ(w.get_count(5), -1);
  EXPECT_EQ(w.is_disabled(7), 1);
  EXPECT_EQ(w.init(5), -1);
  EXPECT_EQ(w.count(1, 1, 1), -1);
  EXPECT_EQ(w.get_num(), 2);
}

TEST(CountWorkerTest, MarkingKeepsFirstRecordOfNewValues) {
  MarkingCountWorker w(10);
  ASSERT_EQ(w.init(6), 0);
  EXPECT_EQ(w.get_size(), 6);
  // (record, value): 1 keeps value 2; record 1's second value is not kept
  // again; 2 repeats value 2; 3 brings value 5; 4 brings value 1.
  EXPECT_EQ(w.count(1, 2, 1), 1);
  EXPECT_EQ(w.count(1, 3, 1), 0);
  EXPECT_EQ(w.count(2, 2, 1), 0);
  EXPECT_EQ(w.count(3, 5, 1), 1);
  EXPECT_EQ(w.count(4, 1, 1), 1);
  EXPECT_EQ(w.count(5, 6, 1), 0);  // outside the marks
  ASSERT_EQ(w.get_num(), 3);
  EXPECT_EQ(w.get_records()[0], 1u);
  EXPECT_EQ(w.get_records()[1], 3u);
  EXPECT_EQ(w.get_records()[2], 4u);
  EXPECT_EQ(w.get_total(), 0);
  MarkingCountWorker full(1);
  full.init(4);
  EXPECT_EQ(full.count(1, 0, 1), 1);
  EXPECT_EQ(full.count(2, 1, 1), 0);  // no room beyond the context size
}

class CountingMethodWorker : public MethodCountWorker {
public:
  int count_items() override { return primaryWorker ? primaryWorker->get_num() : -1; }
};

TEST(CountWorkerTest, MethodWorkerRefusesDirectCounts) {
  CountingMethodWorker w;
  EXPECT_THROW(w.count(1, 1, 1), ZodException);
  EXPECT_EQ(w.get_count(1), -1);
  EXPECT_EQ(w.init(3), -1);
  FullCountWorker* primary = ready_worker(ADD, true, 4);
  primary->count(1, 2, 3);
  w.set_primary_worker(primary);
  EXPECT_EQ(w.count_items(), 1);
  EXPECT_EQ(w.get_count(2), 3);
  EXPECT_EQ(w.get_size(), 4);
}

TEST(CountWorkerTest, StringsComeFromTheCountField) {
  DastBaseField field;
  field.set_type(FIELD_ADVANCED | FIELD_INDEXED);
  field.stringStorage = DastStringStorage::create_array_storage("ascii");
  field.stringStorage->add_entry(1, "alpha");
  field.stringStorage->add_entry(2, "beta");
  field.numBaseIDs = field.allBaseIDs = 3;
  for (bool dense : {true, false}) {
    std::unique_ptr<FullCountWorker> w(ready_worker(INCR, dense, 3, &field));
    ZodAttach at;
    EXPECT_STREQ(w->get_string(2, &at), "beta");
    EXPECT_STREQ(w->get_string(0, &at), "");
  }
}

}  // namespace
