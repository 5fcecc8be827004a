// Flexform collection: hand-made hit iterators over small id lists swept by
// one collection heap, the per-record lengths of the intervals it emits, the
// field stacks on their own, and a comparison of the sweep against a plain
// per-record reference.
#include "kernel/dare/dare_flexform_collect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <deque>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "kernel/dare/dare_flex_config.h"
#include "kernel/dast/dast_base_recall.h"
#include "kernel/dast/dast_info_iterator.h"
#include "kernel/dast/test/dast_person_base.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_parallel.h"

namespace {

constexpr Large kEnd = DareFlexIterator::END;
constexpr int kPartWeight = 1000;

// What the emitted intervals say about one record.
struct RecordView {
  int query = 0;
  int match = 0;
  int entry = 0;
  Mask parts = 0;
  Mask fields = 0;
  Mask amortized = 0;
  std::vector<uint32_t> words;
};

// A generated hit: one field, one part, single records or (first, end) runs.
struct GenHit {
  int field;
  int part;
  int weight;
  bool interval;
  std::vector<Large> ids;
};

class FlexCollectTest : public testing::Test {
protected:
  void TearDown() override {
    heaps.clear();
    if (evalConfig != nullptr) evalConfig->destroy();
  }

  // Part weights kPartWeight; missing-field weight of field f is 100 * (f + 1).
  void configure(int num_fields, int num_parts, unsigned num_records = 200) {
    evalConfig = new DareFlexEvalConfig(num_fields, num_records, &flexConfig);
    evalConfig->numQueryParts = num_parts;
    evalConfig->initialize(1);
    evalConfig->minQuality = 0;
    for (int p = 0; p < num_parts; ++p) evalConfig->queryPartWeights[p] = kPartWeight;
    for (int f = 0; f < num_fields; ++f) evalConfig->missingFieldWeights[f] = 100 * (f + 1);
    numFields = num_fields;
    numParts = num_parts;
  }

  // A heap whose fields in `interval_fields` have record intervals.
  DareFlexHeap* make_heap(Mask interval_fields, Large offset = 0) {
    heaps.push_back(std::make_unique<DareFlexHeap>(evalConfig, offset));
    std::unique_ptr<bool[]> flags(new bool[numFields]());
    for (int f = 0; f < numFields; ++f) flags[f] = (interval_fields >> f) & 1;
    heaps.back()->init_fields(numFields, flags.get());
    return heaps.back().get();
  }

  DastInfoIterator* singles(std::vector<Large> ids) {
    arrays.push_back(std::move(ids));
    return new DastInfoSingleIterator(static_cast<int>(arrays.back().size()),
                                      arrays.back().data());
  }
  // (first, end) pairs.
  DastInfoIterator* ranges(std::vector<Large> borders) {
    arrays.push_back(std::move(borders));
    return new DastInfoFromToIterator(static_cast<int>(arrays.back().size()),
                                      arrays.back().data());
  }

  // A hit on one part; its maximum contribution is 2 * weight.
  DareFlexIterator* hit(DastInfoIterator* info, int field, int part, int weight, int qual = 200) {
    return DareFlexIterator::create_flex_iterator(info, weight, 2 * weight, qual, part, 1, field,
                                                  false, &mem);
  }

  std::map<Large, RecordView> collect(DareFlexHeap* heap) {
    DareFlexIntervalHeap out;
    EXPECT_EQ(heap->collect_intervals(&out), 0);
    return expand(&out);
  }

  std::map<Large, RecordView> expand(DareFlexIntervalHeap* out) {
    std::map<Large, RecordView> view;
    for (int q = 0; q < DareFlexIntervalHeap::NUM_BUCKETS; ++q) {
      for (DareFlexInterval* in = out->intervalList[q]; in != nullptr; in = in->next) {
        EXPECT_EQ(in->currentQual, q);
        EXPECT_LT(in->fromRecord, in->toRecord);
        for (Large r = in->fromRecord; r < in->toRecord; ++r) {
          EXPECT_EQ(view.count(r), 0u) << "record " << r << " emitted twice";
          RecordView& v = view[r];
          v.query = in->queryWeight;
          v.match = in->matchWeight;
          v.entry = in->entryWeight;
          v.parts = in->hitQueryParts;
          v.fields = in->hitFields;
          v.amortized = in->amortizedParts;
          v.words.assign(in->queryPartWeights, in->queryPartWeights + numParts);
        }
      }
    }
    return view;
  }

  int missing(int field) const { return 100 * (field + 1); }
  int all_missing() const {
    int sum = 0;
    for (int f = 0; f < numFields; ++f) sum += missing(f);
    return sum;
  }

  // The lengths a record has when `assigned` maps parts to (field, weight)
  // hits made by `hit` (max contribution 2 * weight) and `hit_fields` count
  // as hit.
  void expect_record(const std::map<Large, RecordView>& view, Large rec,
                     const std::map<int, std::pair<int, int>>& assigned, Mask hit_fields) {
    auto found = view.find(rec);
    ASSERT_NE(found, view.end()) << "record " << rec << " not emitted";
    const RecordView& v = found->second;
    int query = numParts * kPartWeight;
    int entry = all_missing();
    int match = 0;
    Mask parts = 0;
    for (const auto& [part, fw] : assigned) {
      query += 2 * fw.second - kPartWeight;
      entry += 2 * fw.second;
      match += fw.second;
      parts |= Mask(1) << part;
      EXPECT_EQ(dare_flex_word::field(v.words[part]), fw.first) << "record " << rec << " part " << part;
      EXPECT_EQ(dare_flex_word::weight(v.words[part]), fw.second) << "record " << rec << " part " << part;
    }
    for (int f = 0; f < numFields; ++f)
      if ((hit_fields >> f) & 1) entry -= missing(f);
    EXPECT_EQ(v.parts, parts) << "record " << rec;
    EXPECT_EQ(v.fields, hit_fields) << "record " << rec;
    EXPECT_EQ(v.query, query) << "record " << rec;
    EXPECT_EQ(v.match, match) << "record " << rec;
    EXPECT_EQ(v.entry, entry) << "record " << rec;
  }

  // The records `hits` leave at a minimum quality of `min`: hit i with
  // duplicate slot slots[i] (none when negative), inside the `allowed`
  // ranges when there are any. With `weak_odd_lists`, every odd single-record
  // hit adds 12 times its weight to the query and entry lengths.
  std::map<Large, RecordView> sweep_hits(const std::vector<GenHit>& hits, const std::vector<int>& slots,
                                         const std::vector<Large>& allowed, int min,
                                         bool weak_odd_lists = false) {
    evalConfig->minQuality = min;
    std::map<Large, RecordView> view = collect(load_hits(hits, slots, allowed, weak_odd_lists));
    heaps.clear();
    evalConfig->minQuality = 0;
    return view;
  }
  // A heap over `hits`, the odd plain lists weak when asked: their maximum
  // contribution is 12 times their weight.
  DareFlexHeap* load_hits(const std::vector<GenHit>& hits, const std::vector<int>& slots,
                          const std::vector<Large>& allowed, bool weak_odd_lists) {
    DareFlexHeap* heap = make_heap(0x7);
    Large* dups = heap->initialize_dup_array(4);
    if (!allowed.empty()) heap->add_filter(ranges(allowed));
    for (size_t i = 0; i < hits.size(); ++i) {
      const GenHit& h = hits[i];
      DareFlexIterator* it =
          h.interval || !weak_odd_lists || i % 2 == 0
              ? hit(h.interval ? ranges(h.ids) : singles(h.ids), h.field, h.part, h.weight)
              : DareFlexIterator::create_flex_iterator(singles(h.ids), h.weight, 12 * h.weight, 200,
                                                       h.part, 1, h.field, false, &mem);
      if (slots[i] >= 0) it->set_dup_reference(&dups[slots[i]]);
      heap->add_iterator(it);
    }
    return heap;
  }
  // The records of `view` below `min` removed; how many.
  int keep_reaching(std::map<Large, RecordView>* view, int min) const {
    int dropped = 0;
    for (auto r = view->begin(); r != view->end();) {
      const bool keep = evalConfig->evalFunc(r->second.query, r->second.match, r->second.entry) >= min;
      dropped += !keep;
      r = keep ? std::next(r) : view->erase(r);
    }
    return dropped;
  }

  DareFlexConfig flexConfig;
  DareFlexEvalConfig* evalConfig = nullptr;
  ZodAttach mem;
  std::deque<std::vector<Large>> arrays;
  std::vector<std::unique_ptr<DareFlexHeap>> heaps;
  int numFields = 0;
  int numParts = 0;
};

// ---------------------------------------------------------------- order

// Iterators standing on one record, by bias: expected rank (0 first).
struct OrderRow {
  DareFlexIterator::SortBias bias;
  int weight;
  int rank;
};

TEST_F(FlexCollectTest, SameRecordOrdersFilterCloseOpenSingle) {
  configure(1, 1);
  const OrderRow rows[] = {
      {DareFlexIterator::SINGLE_RECORD, 900, 4},  {DareFlexIterator::OPEN_INTERVAL, 10, 3},
      {DareFlexIterator::OPEN_INTERVAL, 50, 2},   {DareFlexIterator::CLOSE_INTERVAL, 1, 1},
      {DareFlexIterator::FILTER_CONTEXT, 0, 0},
  };
  std::vector<std::unique_ptr<DareFlexIterator>> its;
  for (const OrderRow& row : rows) {
    its.emplace_back(hit(singles({7}), 0, 0, row.weight));
    its.back()->set_sort_bias(row.bias);
  }
  for (size_t i = 0; i < its.size(); ++i)
    for (size_t j = 0; j < its.size(); ++j) {
      int c = DareFlexIterator::compare(its[i].get(), its[j].get());
      int expect = rows[i].rank < rows[j].rank ? -1 : rows[i].rank > rows[j].rank ? 1 : 0;
      EXPECT_EQ(c < 0 ? -1 : c > 0 ? 1 : 0, expect) << i << " vs " << j;
    }
  // A smaller record comes first whatever the bias.
  std::unique_ptr<DareFlexIterator> early(hit(singles({3}), 0, 0, 1));
  EXPECT_LT(DareFlexIterator::compare(early.get(), its[4].get()), 0);
}

TEST_F(FlexCollectTest, CloseAtARecordIsHandledBeforeOpenAndSingle) {
  // Field 0 has intervals and is exclusive: B opening at 5 is taken only
  // because A closing at 5 went first. The single at 5 sees B already.
  configure(2, 2);
  DareFlexHeap* heap = make_heap(0x1);
  heap->add_iterator(hit(ranges({0, 5}), 0, 0, 100));
  heap->add_iterator(hit(ranges({5, 10}), 0, 0, 50));
  heap->add_iterator(hit(singles({5}), 1, 1, 70));
  auto view = collect(heap);
  for (Large r = 0; r < 5; ++r) expect_record(view, r, {{0, {0, 100}}}, 0x1);
  expect_record(view, 5, {{0, {0, 50}}, {1, {1, 70}}}, 0x3);
  for (Large r = 6; r < 10; ++r) expect_record(view, r, {{0, {0, 50}}}, 0x1);
  EXPECT_EQ(view.size(), 10u);
}

TEST_F(FlexCollectTest, FilterAtARecordMovesTheContextBeforeOtherEvents) {
  // Allowed ranges [0, 5) and [7, 20): B opening at 5 lies in the gap, is
  // skipped there and reopens at 7.
  configure(1, 1);
  DareFlexHeap* heap = make_heap(0x1);
  heap->add_filter(ranges({0, 5, 7, 20}));
  EXPECT_EQ(heap->get_context_start(), 0u);
  heap->add_iterator(hit(ranges({5, 10}), 0, 0, 50));
  auto view = collect(heap);
  EXPECT_EQ(view.count(5), 0u);
  EXPECT_EQ(view.count(6), 0u);
  for (Large r = 7; r < 10; ++r) expect_record(view, r, {{0, {0, 50}}}, 0x1);
  EXPECT_EQ(view.size(), 3u);
}

// ---------------------------------------------------------------- exclusive stacks

TEST_F(FlexCollectTest, SecondIntervalOfAnExclusiveFieldIsSkippedWhole) {
  configure(1, 2);
  DareFlexHeap* heap = make_heap(0x1);
  heap->add_iterator(hit(ranges({0, 10}), 0, 0, 100));
  heap->add_iterator(hit(ranges({2, 12}), 0, 1, 80));
  auto view = collect(heap);
  for (Large r = 0; r < 10; ++r) expect_record(view, r, {{0, {0, 100}}}, 0x1);
  // Refused at 2, so not even taken up once the first one closes.
  EXPECT_EQ(view.count(10), 0u);
  EXPECT_EQ(view.count(11), 0u);
}

// Single-record hits against the interval hit holding their part.
struct LeafRow {
  Large record;
  int singleWeight;
  bool replaces;
};

TEST_F(FlexCollectTest, SingleHitReplacesAnIntervalHitOnlyWhenStrictlyHeavier) {
  const LeafRow rows[] = {{3, 100, false}, {5, 150, true}, {7, 99, false}, {8, 101, true}};
  configure(2, 1);
  DareFlexHeap* heap = make_heap(0x1);
  heap->add_iterator(hit(ranges({0, 10}), 0, 0, 100));
  for (const LeafRow& row : rows) heap->add_iterator(hit(singles({row.record}), 1, 0, row.singleWeight));
  auto view = collect(heap);
  for (Large r = 0; r < 10; ++r) {
    const LeafRow* row = nullptr;
    for (const LeafRow& x : rows)
      if (x.record == r) row = &x;
    if (row != nullptr && row->replaces)
      expect_record(view, r, {{0, {1, row->singleWeight}}}, 0x2);
    else
      expect_record(view, r, {{0, {0, 100}}}, 0x1);
  }
}

TEST_F(FlexCollectTest, HeavierHitOfTheHoldersOwnFieldKeepsTheFieldHit) {
  // The single-record hit takes the part from an interval hit of its own
  // field on record 4: the field still counts as hit there.
  configure(2, 1);
  DareFlexHeap* heap = make_heap(0x1);
  heap->add_iterator(hit(ranges({0, 10}), 0, 0, 100));
  heap->add_iterator(hit(singles({4}), 0, 0, 150));
  auto view = collect(heap);
  expect_record(view, 3, {{0, {0, 100}}}, 0x1);
  expect_record(view, 4, {{0, {0, 150}}}, 0x1);
  expect_record(view, 5, {{0, {0, 100}}}, 0x1);
}

TEST_F(FlexCollectTest, ExclusiveSingleFieldTakesOneCandidatePerRecord) {
  configure(1, 2);
  DareFlexHeap* heap = make_heap(0);
  heap->add_iterator(hit(singles({4}), 0, 0, 90));
  heap->add_iterator(hit(singles({4}), 0, 1, 60));
  auto view = collect(heap);
  expect_record(view, 4, {{0, {0, 90}}}, 0x1);
  EXPECT_EQ(view.size(), 1u);
}

// ---------------------------------------------------------------- duplicates

TEST_F(FlexCollectTest, SameDuplicateKeyCountsOnceOnARecordOfAnAdditiveSingleField) {
  configure(1, 3);
  evalConfig->additiveHits = DareFlexEvalConfig::field_bit(0);
  for (Large rec : {Large(0), Large(6)}) {
    DareFlexHeap* heap = make_heap(0);
    Large* dups = heap->initialize_dup_array(2);
    DareFlexIterator* first = hit(singles({rec}), 0, 0, 90);
    DareFlexIterator* again = hit(singles({rec}), 0, 1, 80);
    DareFlexIterator* other = hit(singles({rec}), 0, 2, 70);
    first->set_dup_reference(&dups[0]);
    again->set_dup_reference(&dups[0]);
    // A key never added before counts, also on record 0 where a zeroed
    // slot must not pass for a mark.
    other->set_dup_reference(&dups[1]);
    heap->add_iterator(first);
    heap->add_iterator(again);
    heap->add_iterator(other);
    auto view = collect(heap);
    expect_record(view, rec, {{0, {0, 90}}, {2, {0, 70}}}, 0x1);
    EXPECT_EQ(view.size(), 1u);
  }
}

TEST_F(FlexCollectTest, DeclinedDuplicateIntervalLeavesTheFieldHit) {
  // A and B share a duplicate key on an additive interval field. B is
  // declined by the stack but still takes its part; its close must not make
  // the field count as missing while A is open.
  configure(1, 2);
  evalConfig->additiveHits = DareFlexEvalConfig::field_bit(0);
  DareFlexHeap* heap = make_heap(0x1);
  Large* dups = heap->initialize_dup_array(1);
  DareFlexIterator* a = hit(ranges({0, 10}), 0, 0, 100);
  DareFlexIterator* b = hit(ranges({2, 6}), 0, 1, 100);
  a->set_dup_reference(&dups[0]);
  b->set_dup_reference(&dups[0]);
  heap->add_iterator(a);
  heap->add_iterator(b);
  auto view = collect(heap);
  for (Large r = 0; r < 2; ++r) expect_record(view, r, {{0, {0, 100}}}, 0x1);
  for (Large r = 2; r < 6; ++r) expect_record(view, r, {{0, {0, 100}}, {1, {0, 100}}}, 0x1);
  for (Large r = 6; r < 10; ++r) expect_record(view, r, {{0, {0, 100}}}, 0x1);
  EXPECT_EQ(view.size(), 10u);
}

// ---------------------------------------------------------------- multi-part hits

TEST_F(FlexCollectTest, MultiPartHitPresentsEveryPartOnTheRecord) {
  configure(2, 4);
  DareFlexHeap* heap = make_heap(0x2);
  // 301 over three parts: 101, 100, 100; maximum 602: 202, 200, 200.
  DareFlexIterator* multi =
      DareFlexIterator::create_flex_iterator(singles({3, 8}), 301, 602, 150, 1, 3, 0, false, &mem);
  EXPECT_EQ(multi->get_weight(1), 101);
  EXPECT_EQ(multi->get_weight(2), 100);
  EXPECT_EQ(multi->get_max_contrib(1), 202);
  EXPECT_EQ(dare_flex_word::quality(multi->get_full_contrib(3)), 150);
  heap->add_iterator(multi);
  // An interval hit of another field on part 2, heavier than the whole
  // multi-part hit, keeps that part.
  heap->add_iterator(hit(ranges({0, 20}), 1, 2, 400));
  auto view = collect(heap);
  for (Large rec : {Large(3), Large(8)}) {
    const RecordView& v = view.at(rec);
    EXPECT_EQ(v.parts, Mask(0xE)) << rec;
    EXPECT_EQ(dare_flex_word::weight(v.words[1]), 101);
    EXPECT_EQ(dare_flex_word::weight(v.words[3]), 100);
    // Part 2 stays with the heavier interval hit.
    EXPECT_EQ(dare_flex_word::field(v.words[2]), 1);
    EXPECT_EQ(v.match, 101 + 400 + 100);
    EXPECT_EQ(v.fields, Mask(0x3));
  }
  expect_record(view, 4, {{2, {1, 400}}}, 0x2);
}

TEST_F(FlexCollectTest, MultiPartIntervalHitTakesItsPartsForItsRecords) {
  configure(1, 3);
  DareFlexHeap* heap = make_heap(0x1);
  heap->add_iterator(
      DareFlexIterator::create_flex_iterator(ranges({4, 9}), 200, 400, 200, 0, 2, 0, false, &mem));
  auto view = collect(heap);
  EXPECT_EQ(view.size(), 5u);
  for (Large r = 4; r < 9; ++r) expect_record(view, r, {{0, {0, 100}}, {1, {0, 100}}}, 0x1);
}

TEST_F(FlexCollectTest, AmortizedHitMarksItsPartsWithoutLengths) {
  configure(1, 2);
  evalConfig->amortizedHits = DareFlexEvalConfig::field_bit(0);
  DareFlexHeap* heap = make_heap(0);
  DareFlexIterator* am =
      DareFlexIterator::create_flex_iterator(singles({2}), 300, 510, 150, 0, 2, 0, true, &mem);
  EXPECT_TRUE(am->is_amortized());
  EXPECT_EQ(am->get_weight(0), 0);
  heap->add_iterator(am);
  auto view = collect(heap);
  ASSERT_EQ(view.count(2), 1u);
  const RecordView& v = view.at(2);
  EXPECT_EQ(v.amortized, Mask(0x3));
  EXPECT_EQ(v.match, 0);
  EXPECT_EQ(v.words[1], dare_flex_word::make(0, 150, 300));
}

// ---------------------------------------------------------------- context

TEST_F(FlexCollectTest, RecordsBeforeTheContextStartProduceNoEvents) {
  configure(2, 2);
  DareFlexHeap* heap = make_heap(0x1, 10);
  heap->add_iterator(hit(singles({5, 12}), 1, 1, 80));
  heap->add_iterator(hit(ranges({3, 15}), 0, 0, 100));
  auto view = collect(heap);
  EXPECT_EQ(view.begin()->first, 10u);
  for (Large r = 10; r < 15; ++r)
    if (r == 12)
      expect_record(view, r, {{0, {0, 100}}, {1, {1, 80}}}, 0x3);
    else
      expect_record(view, r, {{0, {0, 100}}}, 0x1);
  EXPECT_EQ(view.size(), 5u);
}

TEST_F(FlexCollectTest, RecordsBetweenAllowedRangesProduceNoIntervals) {
  configure(2, 2);
  DareFlexHeap* heap = make_heap(0x1);
  heap->add_filter(ranges({2, 6, 12, 16}));
  heap->add_iterator(hit(ranges({0, 20}), 0, 0, 100));
  heap->add_iterator(hit(singles({1, 3, 8, 13, 17}), 1, 1, 80));
  auto view = collect(heap);
  std::set<Large> records;
  for (const auto& [r, v] : view) records.insert(r);
  EXPECT_EQ(records, (std::set<Large>{2, 3, 4, 5, 12, 13, 14, 15}));
  expect_record(view, 3, {{0, {0, 100}}, {1, {1, 80}}}, 0x3);
  expect_record(view, 13, {{0, {0, 100}}, {1, {1, 80}}}, 0x3);
  expect_record(view, 14, {{0, {0, 100}}}, 0x1);
}

TEST_F(FlexCollectTest, HeapWithOnlyTheFilterCollectsNothing) {
  configure(1, 1);
  DareFlexHeap* heap = make_heap(0x1);
  heap->add_filter(ranges({0, 50}));
  EXPECT_TRUE(collect(heap).empty());
  DareFlexHeap* empty = make_heap(0x1);
  EXPECT_TRUE(collect(empty).empty());
}

TEST_F(FlexCollectTest, EmptyFilterPutsThePartOutOfContext) {
  configure(1, 1);
  DareFlexHeap* heap = make_heap(0x1);
  heap->add_filter(singles({}));
  EXPECT_EQ(heap->get_context_start(), kEnd);
  heap->add_iterator(hit(ranges({0, 5}), 0, 0, 100));
  EXPECT_TRUE(collect(heap).empty());
}

TEST_F(FlexCollectTest, IntervalsEndAtTheLastRecordOfTheBase) {
  // A hit reaching past the base (here an open end) is cut at its last
  // record; nothing is emitted for records beyond it.
  configure(1, 1, 30);
  DareFlexHeap* heap = make_heap(0x1);
  heap->add_iterator(hit(ranges({25, kEnd}), 0, 0, 100));
  auto view = collect(heap);
  EXPECT_EQ(view.size(), 5u);
  EXPECT_EQ(view.rbegin()->first, 29u);
  DareFlexHeap* beyond = make_heap(0x1);
  beyond->add_iterator(hit(ranges({40, kEnd}), 0, 0, 100));
  EXPECT_TRUE(collect(beyond).empty());
}

// ---------------------------------------------------------------- thresholds and potentials

TEST_F(FlexCollectTest, MatchMustExceedTheCollectionThreshold) {
  configure(1, 1);
  evalConfig->set_threshold(100);
  DareFlexHeap* heap = make_heap(0x1);
  heap->add_iterator(hit(ranges({0, 3}), 0, 0, 100));
  heap->add_iterator(hit(ranges({5, 7}), 0, 0, 101));
  auto view = collect(heap);
  EXPECT_EQ(view.size(), 2u);
  EXPECT_EQ(view.count(5), 1u);
}

TEST_F(FlexCollectTest, PotentialReplacesThePartWeightUntilAHitTakesIt) {
  configure(1, 2);
  evalConfig->queryPartPotentials[1] = 300;
  DareFlexHeap* heap = make_heap(0x1);
  heap->add_iterator(hit(ranges({0, 4}), 0, 0, 100));
  heap->add_iterator(hit(singles({2}), 0, 1, 200));
  DareFlexIntervalHeap out;
  heap->collect_intervals(&out);
  int seen = 0;
  for (int q = 0; q < DareFlexIntervalHeap::NUM_BUCKETS; ++q)
    for (DareFlexInterval* in = out.intervalList[q]; in != nullptr; in = in->next) {
      ++seen;
      // Part 1 counts no default weight: a potential stands for it.
      if (in->fromRecord == 2) {
        EXPECT_EQ(in->currentPotential, 100);
        EXPECT_EQ(in->queryWeight, 200 + 400);
      } else {
        EXPECT_EQ(in->currentPotential, 300);
        EXPECT_EQ(in->queryWeight, 200);
      }
    }
  EXPECT_EQ(seen, 3);
}

TEST_F(FlexCollectTest, ReevaluatedFieldIsNotChargedAsMissing) {
  configure(2, 1);
  evalConfig->reevalFields = DareFlexEvalConfig::field_bit(1);
  DareFlexHeap* heap = make_heap(0x1);
  heap->add_iterator(hit(ranges({0, 2}), 0, 0, 100));
  auto view = collect(heap);
  EXPECT_EQ(view.at(0).entry, 200);
}

// ---------------------------------------------------------------- mandatory hits

TEST_F(FlexCollectTest, MandatoryHitMakesItsFieldCountAsHit) {
  configure(2, 1);
  DareFlexHeap* heap = make_heap(0x1);
  DareFlexIterator* mand =
      DareFlexIterator::create_flex_iterator(singles({1, 3}), 0, 0, 0, -1, 0, 1, false, &mem);
  mand->set_debug_string("MANDATORY_ITERATOR");
  heap->add_iterator(mand);
  heap->add_iterator(hit(ranges({0, 5}), 0, 0, 100));
  auto view = collect(heap);
  expect_record(view, 1, {{0, {0, 100}}}, 0x3);
  expect_record(view, 2, {{0, {0, 100}}}, 0x1);
  expect_record(view, 3, {{0, {0, 100}}}, 0x3);
}

// ---------------------------------------------------------------- growth

TEST_F(FlexCollectTest, AdditiveIntervalStackListsMoreThan64OpenHits) {
  configure(1, 1);
  evalConfig->additiveHits = DareFlexEvalConfig::field_bit(0);
  DareFlexHeap* heap = make_heap(0x1);
  for (int i = 0; i < 100; ++i) heap->add_iterator(hit(ranges({5, 10}), 0, 0, 100 + i));
  auto view = collect(heap);
  EXPECT_EQ(view.size(), 5u);
  for (Large r = 5; r < 10; ++r) expect_record(view, r, {{0, {0, 199}}}, 0x1);

  // The stack on its own: each new hit is listed and counted.
  DareFlexHeap* other = make_heap(0x1);
  DareFlexHeap::FieldStack* stack = other->fieldStacks[0];
  std::vector<std::unique_ptr<DareFlexIterator>> its;
  for (int i = 0; i < 100; ++i) {
    its.emplace_back(hit(ranges({1, 2}), 0, 0, 10));
    EXPECT_EQ(stack->add_interval_iterator(its.back().get()), i + 1);
  }
  EXPECT_EQ(stack->add_interval_iterator(its[80].get()), 101);
  EXPECT_EQ(other->dynInterval.hitFields, Mask(1));
}

TEST_F(FlexCollectTest, AdditiveSingleStackListsMoreThan64HitsOnARecord) {
  configure(2, 1);
  evalConfig->additiveHits = DareFlexEvalConfig::field_bit(1);
  DareFlexHeap* heap = make_heap(0x1);
  for (int i = 0; i < 100; ++i)
    heap->add_iterator(
        DareFlexIterator::create_flex_iterator(singles({4}), 0, 0, 0, -1, 0, 1, false, &mem));
  heap->add_iterator(hit(ranges({0, 8}), 0, 0, 100));
  auto view = collect(heap);
  // The field counts once, however many of its hits share the record.
  expect_record(view, 4, {{0, {0, 100}}}, 0x3);
  expect_record(view, 5, {{0, {0, 100}}}, 0x1);

  DareFlexHeap* other = make_heap(0);
  DareFlexHeap::FieldStack* stack = other->fieldStacks[1];
  std::vector<std::unique_ptr<DareFlexIterator>> its;
  for (int i = 0; i < 100; ++i) {
    its.emplace_back(hit(singles({3}), 1, 0, 10));
    EXPECT_EQ(stack->add_single_iterator(its.back().get()), 1);
  }
  EXPECT_EQ(stack->add_single_iterator(its[70].get()), 1);
}

// ---------------------------------------------------------------- a real base

TEST_F(FlexCollectTest, InitMakesOneStackPerBaseFieldByItsKind) {
  dast_test::BuiltPersons persons(20, 5);
  const DastBaseRecall* base = persons.base;
  int n = base->get_num_fields();
  ASSERT_GT(n, 1);
  configure(n, 2, static_cast<unsigned>(base->get_num_records()));
  DareFlexHeap heap(evalConfig, 0);
  EXPECT_EQ(heap.init(base), 0);
  ASSERT_EQ(heap.numFieldStacks, n);
  EXPECT_EQ(heap.dynInterval.entryWeight, all_missing());
  EXPECT_EQ(heap.dynInterval.queryWeight, 2 * kPartWeight);
  EXPECT_EQ(heap.dynInterval.toRecord, kEnd);
  EXPECT_EQ(heap.queryPartHeaps[1].defWeight, kPartWeight);
  std::unique_ptr<DareFlexIterator> probe(hit(singles({1}), 0, 0, 10));
  for (int f = 0; f < n; ++f) {
    // Only a stack of a field with intervals answers -1 to a single record.
    bool intervals = base->get_field(f)->has_intervals();
    EXPECT_EQ(heap.fieldStacks[f]->add_single_iterator(probe.get()) == -1, intervals) << f;
  }
}

// ---------------------------------------------------------------- part heaps

TEST_F(FlexCollectTest, QueryPartHeapKeepsTheFirstOfEqualWeightsBest) {
  configure(1, 1);
  DareFlexHeap* heap = make_heap(0);
  DareFlexHeap::QueryPartHeap part;
  std::vector<std::unique_ptr<DareFlexIterator>> its;
  for (int w : {50, 80, 80, 20}) its.emplace_back(hit(singles({1}), 0, 0, w));
  EXPECT_EQ(part.insert_iterator(its[0].get(), heap), 1);
  EXPECT_EQ(part.insert_iterator(its[1].get(), heap), 2);
  EXPECT_EQ(part.insert_iterator(its[2].get(), heap), 0);
  EXPECT_EQ(part.insert_iterator(its[3].get(), heap), 0);
  EXPECT_EQ(part.get_best(), its[1].get());
  EXPECT_EQ(part.get_iterator_pos(its[3].get()), 0);
  EXPECT_EQ(part.remove_iterator(its[0].get()), 0);
  EXPECT_EQ(part.remove_iterator(its[0].get()), -1);
  EXPECT_EQ(part.remove_iterator(its[1].get()), 3);
  EXPECT_EQ(part.get_best(), its[2].get());
  for (int i = 0; i < 130; ++i) part.insert_iterator(its[3].get(), heap);
  EXPECT_EQ(part.heapSize, 132);
  EXPECT_GE(part.heapSpace, 132);
  EXPECT_EQ(part.get_best(), its[2].get());
}

// ---------------------------------------------------------------- comparison

// The plain reference. Rules modelled: each field hits one query part; its
// interval hits never overlap each other, so no exclusive stack refuses one;
// per record and part the heaviest open interval hit is the candidate, a
// single-record hit replaces it only when strictly heavier; weights are
// distinct except that a single may equal an interval's weight. A field counts
// as hit exactly where it holds its part. Records outside the allowed ranges
// and records whose match is 0 give nothing.
std::map<Large, RecordView> reference(const std::vector<GenHit>& hits, int num_parts,
                                      int num_fields, Large num_records,
                                      const std::vector<Large>& allowed) {
  std::map<Large, RecordView> view;
  for (Large r = 0; r < num_records; ++r) {
    bool ok = allowed.empty();
    for (size_t i = 0; i + 1 < allowed.size(); i += 2)
      if (allowed[i] <= r && r < allowed[i + 1]) ok = true;
    if (!ok) continue;
    RecordView v;
    v.words.assign(static_cast<size_t>(num_parts), 0);
    v.query = num_parts * kPartWeight;
    for (int f = 0; f < num_fields; ++f) v.entry += 100 * (f + 1);
    for (int p = 0; p < num_parts; ++p) {
      const GenHit* best_interval = nullptr;
      const GenHit* best_single = nullptr;
      for (const GenHit& h : hits) {
        if (h.part != p) continue;
        bool covers = false;
        if (h.interval) {
          for (size_t i = 0; i + 1 < h.ids.size(); i += 2)
            if (h.ids[i] <= r && r < h.ids[i + 1]) covers = true;
        } else {
          covers = std::find(h.ids.begin(), h.ids.end(), r) != h.ids.end();
        }
        if (!covers) continue;
        const GenHit*& best = h.interval ? best_interval : best_single;
        if (best == nullptr || h.weight > best->weight) best = &h;
      }
      const GenHit* taker = best_interval;
      if (best_single != nullptr && (taker == nullptr || best_single->weight > taker->weight))
        taker = best_single;
      if (taker == nullptr) continue;
      v.words[static_cast<size_t>(p)] = dare_flex_word::make(taker->field, 200, taker->weight);
      v.parts |= Mask(1) << p;
      v.fields |= Mask(1) << taker->field;
      v.query += 2 * taker->weight - kPartWeight;
      v.entry += 2 * taker->weight - 100 * (taker->field + 1);
      v.match += taker->weight;
    }
    if (v.match > 0) view[r] = v;
  }
  return view;
}

// Fields 0..2 have intervals (parts 0..2), fields 3..5 single records (parts
// 0..2 again), so every part sees both kinds.
std::vector<GenHit> generate(std::mt19937* rng, Large num_records) {
  std::vector<GenHit> hits;
  std::set<int> used;
  auto fresh_weight = [&]() {
    int w;
    do w = static_cast<int>((*rng)() % 5000) + 1;
    while (!used.insert(w).second);
    return w;
  };
  std::vector<int> interval_weights;
  for (int f = 0; f < 3; ++f) {
    Large at = (*rng)() % 10;
    while (at < num_records) {
      Large len = 1 + (*rng)() % 25;
      Large end = std::min<Large>(at + len, num_records);
      hits.push_back({f, f, fresh_weight(), true, {at, end}});
      interval_weights.push_back(hits.back().weight);
      at = end + (*rng)() % 15;
    }
  }
  std::set<int> single_weights;
  for (int f = 3; f < 6; ++f)
    for (int n = 0; n < 8; ++n) {
      std::set<Large> ids;
      int count = 1 + static_cast<int>((*rng)() % 30);
      for (int i = 0; i < count; ++i) ids.insert((*rng)() % num_records);
      int w;
      // Now and then exactly an interval hit's weight, to check the tie.
      if ((*rng)() % 5 == 0 && !interval_weights.empty()) {
        w = interval_weights[(*rng)() % interval_weights.size()];
        if (!single_weights.insert(w).second) w = fresh_weight();
      } else {
        w = fresh_weight();
      }
      single_weights.insert(w);
      hits.push_back({f, f - 3, w, false, std::vector<Large>(ids.begin(), ids.end())});
    }
  return hits;
}

void expect_same(const std::map<Large, RecordView>& got, const std::map<Large, RecordView>& want,
                 int seed) {
  EXPECT_EQ(got.size(), want.size()) << "seed " << seed;
  for (const auto& [r, w] : want) {
    auto g = got.find(r);
    if (g == got.end()) {
      ADD_FAILURE() << "seed " << seed << ": record " << r << " missing";
      continue;
    }
    const RecordView& v = g->second;
    EXPECT_EQ(v.parts, w.parts) << "seed " << seed << " record " << r;
    EXPECT_EQ(v.fields, w.fields) << "seed " << seed << " record " << r;
    EXPECT_EQ(v.query, w.query) << "seed " << seed << " record " << r;
    EXPECT_EQ(v.match, w.match) << "seed " << seed << " record " << r;
    EXPECT_EQ(v.entry, w.entry) << "seed " << seed << " record " << r;
    for (size_t p = 0; p < w.words.size(); ++p)
      if ((w.parts >> p) & 1) {
        EXPECT_EQ(dare_flex_word::field(v.words[p]), dare_flex_word::field(w.words[p]))
            << "seed " << seed << " record " << r << " part " << p;
        EXPECT_EQ(dare_flex_word::weight(v.words[p]), dare_flex_word::weight(w.words[p]))
            << "seed " << seed << " record " << r << " part " << p;
      }
  }
}

TEST_F(FlexCollectTest, SweepMatchesAPerRecordReference) {
  constexpr Large kRecords = 200;
  configure(6, 3, kRecords);
  for (int seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(static_cast<unsigned>(seed));
    std::vector<GenHit> hits = generate(&rng, kRecords);
    std::vector<Large> allowed;
    if (seed % 2 == 0) {
      Large at = rng() % 20;
      while (at < kRecords) {
        Large end = std::min<Large>(at + 5 + rng() % 40, kRecords);
        allowed.push_back(at);
        allowed.push_back(end);
        at = end + 1 + rng() % 20;
      }
    }
    DareFlexHeap* heap = make_heap(0x7);
    if (!allowed.empty()) heap->add_filter(ranges(allowed));
    for (const GenHit& h : hits)
      heap->add_iterator(hit(h.interval ? ranges(h.ids) : singles(h.ids), h.field, h.part, h.weight));
    expect_same(collect(heap), reference(hits, 3, 6, kRecords, allowed), seed);
    heaps.clear();
  }
}

// With a minimum quality the sweep keeps exactly the reference's records
// that reach it: most records then hold one single-record hit of one list
// and no other event, whose outcome the sweep remembers per list until an
// interval opens or closes.
TEST_F(FlexCollectTest, SweepKeepsTheReferenceRecordsReachingTheMinimumQuality) {
  constexpr Large kRecords = 400;
  configure(6, 3, kRecords);
  int kept = 0, dropped = 0;
  for (int seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(static_cast<unsigned>(seed) * 7919u);
    std::vector<GenHit> hits = generate(&rng, kRecords);
    evalConfig->minQuality = static_cast<int>(rng() % 200);
    DareFlexHeap* heap = make_heap(0x7);
    for (const GenHit& h : hits)
      heap->add_iterator(hit(h.interval ? ranges(h.ids) : singles(h.ids), h.field, h.part, h.weight));
    std::map<Large, RecordView> want = reference(hits, 3, 6, kRecords, {});
    for (auto r = want.begin(); r != want.end();) {
      const RecordView& v = r->second;
      const bool keep = evalConfig->evalFunc(v.query, v.match, v.entry) >= evalConfig->minQuality;
      ++(keep ? kept : dropped);
      r = keep ? std::next(r) : want.erase(r);
    }
    expect_same(collect(heap), want, seed);
    heaps.clear();
  }
  EXPECT_GT(kept, 500);
  EXPECT_GT(dropped, 500);
  evalConfig->minQuality = 0;
}

// The same hits with duplicate keys shared between single-record and
// interval hits, additive fields, and a context: with a minimum quality the
// sweep keeps exactly the records it keeps without one that reach it, with
// the same lengths (what a lone hit leaves behind, its duplicate mark
// included, is the same whether or not its record is kept).
TEST_F(FlexCollectTest, MinimumQualityOnlyDropsRecordsBelowIt) {
  constexpr Large kRecords = 400;
  configure(6, 3, kRecords);
  evalConfig->additiveHits = DareFlexEvalConfig::field_bit(0) | DareFlexEvalConfig::field_bit(3);
  int dropped = 0;
  for (int seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(static_cast<unsigned>(seed) * 104729u);
    const std::vector<GenHit> hits = generate(&rng, kRecords);
    std::vector<int> slots;
    for (size_t i = 0; i < hits.size(); ++i) slots.push_back(static_cast<int>(rng() % 6) - 2);
    std::vector<Large> allowed;
    if (seed % 3 == 0) allowed = {5, 150, 170, 390};
    const int min_quality = 1 + static_cast<int>(rng() % 200);
    std::map<Large, RecordView> want = sweep_hits(hits, slots, allowed, 0);
    dropped += keep_reaching(&want, min_quality);
    expect_same(sweep_hits(hits, slots, allowed, min_quality), want, seed);
  }
  EXPECT_GT(dropped, 500);
}

// As above over many windows of the list batch: dense single-record lists,
// intervals with long gaps between them (the open intervals then stay as
// they are over whole windows, where lists whose lone hits fall below the
// minimum are left out before they are sorted), duplicate keys and a
// context.
struct WindowHits {
  std::vector<GenHit> hits;
  std::vector<int> slots;  // duplicate slot of each hit, -1 for none
  std::vector<Large> allowed;  // the context, for even seeds
};

WindowHits many_window_hits(std::mt19937* rng, Large records, int seed) {
  std::mt19937& gen = *rng;
  WindowHits made;
  std::vector<GenHit>& hits = made.hits;
  int weight = 1;
  for (int f = 0; f < 3; ++f)
    for (Large at = gen() % 3000; at < records;) {
      const Large end = std::min<Large>(at + 1 + gen() % 400, records);
      hits.push_back({f, f, weight++ * 7 % 5000 + 1, true, {at, end}});
      at = end + gen() % 6000;
    }
  // Long ones too, open over many windows: a heavy one of its own part,
  // and one of the additive field that its shorter ones join.
  hits.push_back({2, 2, 4999, true, {20000, 90000}});
  hits.push_back({0, 0, 4998, true, {10000, 100000}});
  for (int f = 3; f < 6; ++f)
    for (int n = 0; n < 8; ++n) {
      std::set<Large> ids;
      const int count = 200 + static_cast<int>(gen() % 4000);
      for (int i = 0; i < count; ++i) ids.insert(gen() % records);
      hits.push_back({f, f - 3, weight++ * 7 % 5000 + 1, false, {ids.begin(), ids.end()}});
    }
  for (size_t i = 0; i < hits.size(); ++i) made.slots.push_back(static_cast<int>(gen() % 8) - 4);
  if (seed % 2 == 0) made.allowed = {100, 50000, 50500, 110000};
  return made;
}

TEST_F(FlexCollectTest, MinimumQualityOnlyDropsRecordsBelowItOverManyWindows) {
  constexpr Large kRecords = 120000;
  configure(6, 3, kRecords);
  evalConfig->additiveHits = DareFlexEvalConfig::field_bit(0) | DareFlexEvalConfig::field_bit(3);
  int dropped = 0;
  for (int seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(static_cast<unsigned>(seed) * 15485863u);
    const auto [hits, slots, allowed] = many_window_hits(&rng, kRecords, seed);
    const int min_quality = 20 + static_cast<int>(rng() % 100);
    // Every other list weak: its hit lowers the quality of the open
    // intervals' records, which are kept alone while it is dropped.
    std::map<Large, RecordView> want = sweep_hits(hits, slots, allowed, 0, true);
    dropped += keep_reaching(&want, min_quality);
    expect_same(sweep_hits(hits, slots, allowed, min_quality, true), want, seed);
  }
  EXPECT_GT(dropped, 20000);
}

// A run reads only its best quality groups, counting those with an interval
// its filters pass: limited to them, a sweep collects each of them, and any
// group above them, as a sweep without a limit does, and leaves out some of
// the rest. Over many windows, with the lists' lone hits skipped while the
// open intervals keep nothing.
TEST_F(FlexCollectTest, LimitedGroupsCollectTheBestGroupsWhole) {
  constexpr Large kRecords = 120000;
  configure(6, 3, kRecords);
  evalConfig->additiveHits = DareFlexEvalConfig::field_bit(0) | DareFlexEvalConfig::field_bit(3);
  // Per quality, the group's intervals as the output heap lists them.
  using Groups = std::map<int, std::vector<std::tuple<Large, Large, Mask, int, int, int>>>;
  auto sweep = [&](const std::vector<GenHit>& hits, const std::vector<int>& slots,
                   const std::vector<Large>& allowed, int groups) {
    DareFlexHeap* heap = load_hits(hits, slots, allowed, true);
    heap->limit_groups(groups);
    DareFlexIntervalHeap out;
    EXPECT_EQ(heap->collect_intervals(&out), 0);
    Groups seen;
    for (int q = 1; q < DareFlexIntervalHeap::NUM_BUCKETS; ++q)
      for (DareFlexInterval* in = out.intervalList[q]; in != nullptr; in = in->next)
        seen[q].emplace_back(in->fromRecord, in->toRecord, in->hitFields, in->queryWeight,
                             in->matchWeight, in->entryWeight);
    heaps.clear();
    return seen;
  };
  auto size = [](const Groups& g) {
    size_t n = 0;
    for (const auto& [q, list] : g) n += list.size();
    return n;
  };
  struct Case {
    Mask filter;
    int groups;
  };
  const Case cases[] = {{0, 1}, {0, 2}, {0, 11}, {DareFlexEvalConfig::field_bit(1), 1},
                        {DareFlexEvalConfig::field_bit(1), 3}};
  for (int seed = 1; seed <= 4; ++seed) {
    std::mt19937 rng(static_cast<unsigned>(seed) * 104729u);
    const auto [hits, slots, allowed] = many_window_hits(&rng, kRecords, seed);
    for (const Case& c : cases) {
      evalConfig->filterFields = c.filter;
      const Groups all = sweep(hits, slots, allowed, 0);
      const Groups limited = sweep(hits, slots, allowed, c.groups);
      int passing = 0;
      for (auto g = all.rbegin(); g != all.rend() && passing < c.groups; ++g) {
        auto got = limited.find(g->first);
        ASSERT_NE(got, limited.end()) << "seed " << seed << " quality " << g->first;
        EXPECT_EQ(got->second, g->second) << "seed " << seed << " quality " << g->first;
        passing += std::any_of(g->second.begin(), g->second.end(), [&](const auto& in) {
          return evalConfig->check_filters(std::get<2>(in));
        });
      }
      ASSERT_EQ(passing, c.groups) << "seed " << seed;
      EXPECT_LT(size(limited), size(all)) << "seed " << seed << " groups " << c.groups;
    }
  }
  evalConfig->filterFields = 0;
}

TEST_F(FlexCollectTest, LoneHitBelowTheMinimumStillMarksItsDuplicateKey) {
  // S hits records 15 and 20 alone and shares its key with B; A (another
  // key) keeps field 0's list open from record 10, so B, opening at 30, is
  // declined and field 0 counts as missing after A closes at 50, whether or
  // not S's records reach the minimum quality.
  configure(2, 3);
  evalConfig->additiveHits = DareFlexEvalConfig::field_bit(0);
  auto sweep = [&](int min) {
    evalConfig->minQuality = min;
    DareFlexHeap* heap = make_heap(0x1);
    Large* dups = heap->initialize_dup_array(2);
    DareFlexIterator* a = hit(ranges({10, 50}), 0, 0, 10);
    DareFlexIterator* s = hit(singles({15, 20}), 1, 1, 10);
    DareFlexIterator* b = hit(ranges({30, 60}), 0, 2, 400);
    a->set_dup_reference(&dups[0]);
    s->set_dup_reference(&dups[1]);
    b->set_dup_reference(&dups[1]);
    for (DareFlexIterator* it : {a, s, b}) heap->add_iterator(it);
    std::map<Large, RecordView> view = collect(heap);
    heaps.clear();
    return view;
  };
  const std::map<Large, RecordView> all = sweep(0);
  for (Large r = 50; r < 60; ++r) expect_record(all, r, {{2, {0, 400}}}, 0);
  const int min = evalConfig->evalFunc(all.at(15).query, all.at(15).match, all.at(15).entry) + 1;
  const std::map<Large, RecordView> high = sweep(min);
  EXPECT_EQ(high.count(15) + high.count(20), 0u);
  for (Large r = 50; r < 60; ++r) expect_record(high, r, {{2, {0, 400}}}, 0);
  evalConfig->minQuality = 0;
}

TEST_F(FlexCollectTest, SplittingIntoPartsGivesTheSameRecords) {
  // The same hits swept by one heap, and by four heaps each over its own
  // record range (clones from the range start, a range filter each) on four
  // threads.
  constexpr Large kRecords = 200;
  configure(6, 3, kRecords);
  const Large offsets[] = {0, 37, 90, 151, kRecords};
  for (int seed = 1; seed <= 10; ++seed) {
    std::mt19937 rng(static_cast<unsigned>(seed) * 7919u);
    std::vector<GenHit> hits = generate(&rng, kRecords);
    std::vector<DareFlexIterator*> made;
    DareFlexHeap* whole = make_heap(0x7);
    for (const GenHit& h : hits) {
      made.push_back(hit(h.interval ? ranges(h.ids) : singles(h.ids), h.field, h.part, h.weight));
      whole->add_iterator(made.back());
    }
    std::vector<DareFlexHeap*> parts;
    for (int p = 0; p < 4; ++p) {
      DareFlexHeap* heap = make_heap(0x7, offsets[p]);
      heap->add_filter(ranges({offsets[p], offsets[p + 1]}));
      for (DareFlexIterator* it : made) {
        // Null when the hit has no record in or after the range.
        if (DareFlexIterator* copy = it->clone(offsets[p], &mem, nullptr)) heap->add_iterator(copy);
      }
      parts.push_back(heap);
    }
    // Each part sweeps on a thread of its own, as in the evaluation.
    DareFlexIntervalHeap outs[4];
    std::vector<std::future<int>> tasks;
    for (int p = 0; p < 4; ++p)
      tasks.push_back(std::async(std::launch::async, [&parts, &outs, p]() {
        ZodThreadSafe registered;
        return parts[static_cast<size_t>(p)]->collect_intervals(&outs[p]);
      }));
    for (auto& task : tasks) EXPECT_EQ(task.get(), 0);
    std::map<Large, RecordView> split;
    for (int p = 0; p < 4; ++p)
      for (auto& [r, v] : expand(&outs[p])) {
        EXPECT_GE(r, offsets[p]);
        EXPECT_LT(r, offsets[p + 1]);
        split[r] = v;
      }
    std::map<Large, RecordView> one = collect(whole);
    expect_same(split, one, seed);
    heaps.clear();
  }
}

// The keyed heap's top is always the least iterator by record, bias
// (filter, close, open, single) and place, as a scan over all of them finds
// it, while the top moves on through records and biases.
TEST(FlexKeyHeap, TopIsTheLeastByRecordBiasAndPlace) {
  const DareFlexIterator::SortBias kBiases[] = {
      DareFlexIterator::SINGLE_RECORD, DareFlexIterator::OPEN_INTERVAL,
      DareFlexIterator::CLOSE_INTERVAL, DareFlexIterator::FILTER_CONTEXT};
  for (unsigned seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    const size_t n = 1 + rng() % (seed % 3 == 0 ? 8 : 300);
    const Large span = 1 + rng() % 30;
    std::vector<std::unique_ptr<DareFlexIterator>> owned;
    std::vector<DareFlexIterator*> its;
    std::vector<uint64_t> places(n);
    for (size_t i = 0; i < n; ++i) {
      owned.push_back(std::make_unique<SingleIterator>(nullptr, 0, 0, 0, 0, 0u));
      DareFlexIterator* it = owned.back().get();
      it->nextRecord = rng() % 8 == 0 ? kEnd : static_cast<Large>(rng() % span);
      it->sortBias = kBiases[rng() % std::size(kBiases)];
      its.push_back(it);
      places[i] = i;
    }
    std::shuffle(places.begin(), places.end(), rng);
    DareFlexKeyHeap keyed;
    keyed.build(its.data(), places.data(), n);
    ASSERT_EQ(keyed.size(), n);
    auto rank = [&](size_t i) {
      return std::make_tuple(its[i]->nextRecord, -static_cast<int>(its[i]->sortBias), places[i]);
    };
    for (size_t step = 0; step < 20 * n; ++step) {
      size_t least = 0;
      for (size_t i = 1; i < n; ++i)
        if (rank(i) < rank(least)) least = i;
      ASSERT_EQ(keyed.top(), its[least]) << "seed " << seed << " step " << step;
      DareFlexIterator* top = its[least];
      if (top->nextRecord == kEnd) break;
      const unsigned move = rng() % 8;
      if (move == 0) {
        top->sortBias = top->sortBias == DareFlexIterator::OPEN_INTERVAL
                            ? DareFlexIterator::CLOSE_INTERVAL
                            : DareFlexIterator::OPEN_INTERVAL;
      } else if (move == 1) {
        top->nextRecord = kEnd;
      } else {
        top->nextRecord += static_cast<Large>(rng() % 4);
        top->sortBias = kBiases[rng() % std::size(kBiases)];
      }
      keyed.demote_top();
    }
  }
  DareFlexKeyHeap empty;
  empty.build(nullptr, nullptr, 0);
  EXPECT_EQ(empty.top_key(), UINT64_MAX);
}

// Random plain id lists in a batch, added in place order as the sweep adds
// them: sparse and dense lists, offsets, gaps of more than a window.
struct RandomLists {
  ZodAttach mem;
  std::vector<std::vector<Large>> ids;
  std::vector<Large> offsets;
  std::vector<uint64_t> places;
  std::vector<std::unique_ptr<DareFlexIterator>> owned;
  std::vector<int> index;  // list -> its index in the batch, -1 when empty
  DareFlexListBatch batch;
  Large range = 0;

  explicit RandomLists(std::mt19937& rng, unsigned seed) {
    const int num_lists = 1 + static_cast<int>(rng() % 70);
    range = seed % 4 == 0 ? 2000000 : 1 + rng() % 20000;
    ids.resize(static_cast<size_t>(num_lists));
    offsets.resize(static_cast<size_t>(num_lists));
    places.resize(static_cast<size_t>(num_lists));
    index.assign(static_cast<size_t>(num_lists), -1);
    for (int l = 0; l < num_lists; ++l) places[(size_t)l] = static_cast<uint64_t>(l) * 3 + 1;
    std::shuffle(places.begin(), places.end(), rng);
    for (int l = 0; l < num_lists; ++l) {
      std::set<Large> picked;
      const Large density = 1 + rng() % 200;
      const size_t n = static_cast<size_t>(rng() % (1 + range / density));
      while (picked.size() < std::min<size_t>(n, range)) picked.insert(rng() % range);
      ids[(size_t)l].assign(picked.begin(), picked.end());
      offsets[(size_t)l] = rng() % 3 == 0 ? static_cast<Large>(rng() % 5000) : 0;
      const Large* list = ids[(size_t)l].empty() ? nullptr : ids[(size_t)l].data();
      owned.emplace_back(DareFlexIterator::create_flex_iterator(
          new DastInfoSingleIterator(static_cast<Large>(ids[(size_t)l].size()), list,
                                     offsets[(size_t)l]),
          10, 10, 150, 0, 1, 0, false, &mem));
    }
    std::vector<int> by_place(static_cast<size_t>(num_lists));
    for (int l = 0; l < num_lists; ++l) by_place[(size_t)l] = l;
    std::sort(by_place.begin(), by_place.end(),
              [&](int a, int b) { return places[(size_t)a] < places[(size_t)b]; });
    int added = 0;
    for (int l : by_place) {
      EXPECT_EQ(owned[(size_t)l]->is_listed(), !ids[(size_t)l].empty());
      if (owned[(size_t)l]->is_listed()) {
        EXPECT_TRUE(batch.add(owned[(size_t)l].get(), places[(size_t)l]));
        index[(size_t)l] = added++;
      }
    }
  }
  size_t size() const { return ids.size(); }
  // Every (record, place, list) before `limit`, in key order.
  std::vector<std::tuple<Large, uint64_t, int>> events(Large limit) const {
    std::vector<std::tuple<Large, uint64_t, int>> all;
    for (size_t l = 0; l < size(); ++l)
      for (Large id : ids[l])
        if (id + offsets[l] < limit) all.emplace_back(id + offsets[l], places[l], static_cast<int>(l));
    std::sort(all.begin(), all.end());
    return all;
  }
};

// Whether the batch stands on the model's event (record, place, list).
bool is_current(const DareFlexListBatch& batch, const std::tuple<Large, uint64_t, int>& e) {
  return batch.key() != UINT64_MAX &&
         std::make_pair(std::get<0>(e), std::get<1>(e)) ==
             std::make_pair(batch.record(), batch.key() & DareFlexKeyHeap::kPlaceMask);
}

// Whether the batch hands out the model's event with its list's key.
testing::AssertionResult hands_out(const DareFlexListBatch& batch, const RandomLists& r,
                                   const std::tuple<Large, uint64_t, int>& e) {
  const auto& [rec, place, l] = e;
  if (batch.key() != DareFlexKeyHeap::make_key(rec, DareFlexIterator::SINGLE_RECORD, place))
    return testing::AssertionFailure() << "key " << batch.key() << " for record " << rec;
  if (batch.list() != r.owned[(size_t)l].get()) return testing::AssertionFailure() << "another list";
  return testing::AssertionSuccess();
}

// The list batch hands out every id of its lists at or past the context
// start and before its end, by record and then by the lists' places, window
// after window (the context start moving on between events).
TEST(FlexListBatch, EventsComeInKeyOrderFromTheContextStart) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    RandomLists r(rng, seed);
    DareFlexListBatch& batch = r.batch;
    Large first = kEnd;
    for (size_t l = 0; l < r.size(); ++l)
      if (!r.ids[l].empty()) first = std::min(first, r.ids[l][0] + r.offsets[l]);
    ASSERT_EQ(batch.first_record(), first) << seed;
    // The model: every (record, place, list), the context start applied as
    // the events are taken.
    // A part's batch ends at its range's end: no event from there on.
    const Large limit = rng() % 2 == 0 ? kEnd : static_cast<Large>(rng() % (r.range + 5000));
    const auto all = r.events(limit);
    Large ctx = rng() % 2 == 0 ? 0 : static_cast<Large>(rng() % (r.range / 2 + 1));
    batch.start(ctx, limit);
    size_t next = 0;
    for (size_t step = 0;; ++step) {
      // Ids below the context start may or may not come: those that do are
      // still in key order. Skip the model past the ones that do not.
      while (next < all.size() && std::get<0>(all[next]) < ctx && !is_current(batch, all[next]))
        ++next;
      if (next == all.size()) {
        EXPECT_EQ(batch.key(), UINT64_MAX) << seed;
        break;
      }
      ASSERT_TRUE(hands_out(batch, r, all[next])) << seed << " step " << step;
      const Large rec = std::get<0>(all[next]);
      ++next;
      if (rng() % 500 == 0) ctx = rec + static_cast<Large>(rng() % 3000);
      batch.next(ctx);
    }
  }
}

// A sieved window leaves out the events of quiet lists before the sieve's
// end that share their record with no other event, and only those; a list
// quiet in an older version, or an event from the end on, still comes.
TEST(FlexListBatch, SieveLeavesOutOnlyLoneEventsOfQuietLists) {
  size_t left_out = 0;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    RandomLists r(rng, seed);
    DareFlexListBatch& batch = r.batch;
    // Version 2 is the sieve's; lists quiet in version 1 are quiet no more.
    std::vector<int> quiet(r.size(), 0);
    for (size_t l = 0; l < r.size(); ++l) {
      if (r.index[l] < 0 || rng() % 3 == 0) continue;
      quiet[l] = rng() % 4 == 0 ? 1 : 2;
      batch.quiet(static_cast<size_t>(r.index[l]), static_cast<uint32_t>(quiet[l]));
    }
    for (size_t l = 0; l < r.size(); ++l)
      if (quiet[l] == 2) batch.quiet(static_cast<size_t>(r.index[l]), 2);
    const Large limit = rng() % 2 == 0 ? kEnd : static_cast<Large>(rng() % (r.range + 5000));
    const Large end = rng() % 4 == 0 ? kEnd : static_cast<Large>(rng() % (r.range + 5000));
    const Large ctx = rng() % 2 == 0 ? 0 : static_cast<Large>(rng() % (r.range / 2 + 1));
    // Events before the context start never come and meet nothing.
    std::vector<std::tuple<Large, uint64_t, int>> all;
    for (const auto& e : r.events(limit))
      if (std::get<0>(e) >= ctx) all.push_back(e);
    auto may_go = [&](size_t i) {
      const Large rec = std::get<0>(all[i]);
      const bool lone = (i == 0 || std::get<0>(all[i - 1]) != rec) &&
                        (i + 1 == all.size() || std::get<0>(all[i + 1]) != rec);
      return lone && rec < end && quiet[(size_t)std::get<2>(all[i])] == 2;
    };
    batch.start(ctx, limit);
    size_t next = 0;
    for (size_t step = 0;; ++step) {
      // The first window is read before any sieve: a lone quiet event may come.
      while (next < all.size() && may_go(next) && !is_current(batch, all[next])) {
        ++next;
        ++left_out;
      }
      if (next == all.size()) {
        EXPECT_EQ(batch.key(), UINT64_MAX) << seed;
        break;
      }
      ASSERT_TRUE(hands_out(batch, r, all[next])) << seed << " step " << step;
      ++next;
      batch.next(ctx, [&] { return DareFlexListBatch::Sieve{2, end}; });
    }
  }
  EXPECT_GT(left_out, 1000u);
}

// The sweep's direct accessors answer what the virtual ones do, for every
// kind of iterator and every part it may present.
TEST(FlexIteratorKinds, DirectAccessorsEqualTheVirtualOnes) {
  ZodAttach mem;
  std::vector<std::unique_ptr<DareFlexIterator>> its;
  for (int len : {1, 2, 3, 5})
    for (bool amortized : {false, true})
      its.emplace_back(DareFlexIterator::create_flex_iterator(nullptr, 301 + len, 700 + len,
                                                              150, 2, len, 1, amortized, &mem));
  const int weights[] = {10, 0, 7};
  const int max_weights[] = {20, 5, 9};
  const uint32_t words[] = {dare_flex_word::make(3, 100, 10), 0u, dare_flex_word::make(3, 90, 7)};
  its.emplace_back(DareFlexIterator::create_multi_iterator(nullptr, 17, 34, 4, 3, weights,
                                                           max_weights, words, 3));
  Large context = 0;
  its.emplace_back(std::make_unique<FilterIterator>(nullptr, &context));
  for (const auto& it : its) {
    int from = it->queryIndex, to = it->queryIndex + 1;
    if (const auto* m = dynamic_cast<const MultiIterator*>(it.get())) {
      from = m->startPos;
      to = m->endPos;
    } else if (const auto* a = dynamic_cast<const AmortizedIterator*>(it.get())) {
      from = a->startPos;
      to = a->endPos;
    }
    for (int qi = from; qi < to; ++qi) {
      EXPECT_EQ(dare_flex_iter::full_contrib(it.get(), qi), it->get_full_contrib(qi));
      EXPECT_EQ(dare_flex_iter::weight(it.get(), qi), it->get_weight(qi));
      EXPECT_EQ(dare_flex_iter::max_contrib(it.get(), qi), it->get_max_contrib(qi));
      EXPECT_EQ(dare_flex_iter::is_amortized(it.get()), it->is_amortized());
    }
  }
}

// A flexform iterator reads a plain id list itself: it and every clone step
// through the ids as the list's own record iterator and its clones do, with
// the context start moving ahead under them.
TEST(FlexIteratorKinds, IdListReadDirectlyStepsAsItsRecordIterator) {
  std::mt19937 rng(47);
  ZodAttach mem;
  for (int trial = 0; trial < 300; ++trial) {
    std::set<Large> picked;
    const int n = std::uniform_int_distribution<int>(0, 60)(rng);
    while ((int)picked.size() < n) picked.insert(std::uniform_int_distribution<Large>(0, 3000)(rng));
    const std::vector<Large> ids(picked.begin(), picked.end());
    const Large offset = std::uniform_int_distribution<int>(0, 1)(rng) ? 0 : 250;
    const Large* list = ids.empty() ? nullptr : ids.data();
    std::unique_ptr<DareFlexIterator> flex(DareFlexIterator::create_flex_iterator(
        new DastInfoSingleIterator(n, list, offset), 100, 200, 150, 0, 1, 1, false, &mem));
    ASSERT_EQ(flex->idBegin != nullptr, n > 0) << trial;
    DastInfoSingleIterator whole(n, list, offset);
    const Large start = std::uniform_int_distribution<Large>(0, 3400)(rng);
    std::unique_ptr<DareFlexIterator> clone(flex->clone(start, &mem, nullptr));
    // A part's copy lies in its block and is ended, never deleted.
    alignas(std::max_align_t) unsigned char block[256];
    ASSERT_LE(DareFlexIterator::kListedCloneBytes, sizeof block);
    DareFlexIterator* in_block =
        n > 0 ? flex->clone_listed_into(block, start, flex->list_start(start)) : nullptr;
    std::unique_ptr<DastInfoIterator> ref_clone(whole.clone(start, &mem, 0));
    for (int pass = 0; pass < 3; ++pass) {
      DareFlexIterator* it = pass == 0 ? flex.get() : pass == 1 ? clone.get() : in_block;
      if (pass == 2 && n == 0) break;
      if (pass == 2) ref_clone.reset(whole.clone(start, &mem, 0));
      DastInfoIterator* ref = pass == 0 ? static_cast<DastInfoIterator*>(&whole) : ref_clone.get();
      ASSERT_NE(it, nullptr);
      // An empty clone of the list is none at all; the flexform clone is at its end.
      const Large first = ref != nullptr ? ref->get_record() : DareFlexIterator::END;
      ASSERT_EQ(it->nextRecord, first) << trial;
      // What every part's copy reads for the list's extent.
      if (it->idPos != nullptr) {
        EXPECT_EQ(it->lastRecord, ids.back() + offset) << trial;
      }
      if (ref == nullptr) continue;
      Large ctx = pass == 0 ? 0 : start;
      it->set_context_start(&ctx);
      for (int step = 0; step < 200 && it->nextRecord != DareFlexIterator::END; ++step) {
        if (std::uniform_int_distribution<int>(0, 3)(rng) == 0)
          ctx = it->nextRecord + std::uniform_int_distribution<Large>(0, 400)(rng);
        it->promote(false);
        ASSERT_EQ(it->nextRecord, ref->promote(ctx)) << trial << " step " << step;
      }
      EXPECT_EQ(it->nextRecord, DareFlexIterator::END) << trial;
    }
    if (in_block != nullptr) {
      EXPECT_TRUE(in_block->inBlock);
      in_block->~DareFlexIterator();
    }
  }
}

TEST(FlexIteratorKinds, ListStartsTogetherFindWhatEachFindsAlone) {
  std::mt19937 rng(51);
  ZodAttach mem;
  // Lengths across the lock step's group of 16 and its stragglers; starts
  // before, inside and after each list, some at or below its offset.
  std::vector<std::vector<Large>> ids(41);
  std::vector<std::unique_ptr<DareFlexIterator>> lists;
  for (size_t k = 0; k < ids.size(); ++k) {
    const int n = k % 5 == 0 ? 1 : std::uniform_int_distribution<int>(1, 3000)(rng);
    std::set<Large> picked;
    while ((int)picked.size() < n) picked.insert(std::uniform_int_distribution<Large>(0, 20000)(rng));
    ids[k].assign(picked.begin(), picked.end());
    const Large offset = k % 3 == 0 ? 500 : 0;
    lists.emplace_back(DareFlexIterator::create_flex_iterator(
        new DastInfoSingleIterator(n, ids[k].data(), offset), 100, 200, 150, 0, 1, 1, false, &mem));
  }
  for (int trial = 0; trial < 50; ++trial) {
    const size_t n = std::uniform_int_distribution<size_t>(0, lists.size())(rng);
    std::vector<const DareFlexIterator*> some;
    std::vector<Large> starts;
    for (size_t k = 0; k < n; ++k) {
      some.push_back(lists[std::uniform_int_distribution<size_t>(0, lists.size() - 1)(rng)].get());
      starts.push_back(std::uniform_int_distribution<Large>(0, 21000)(rng));
    }
    std::vector<const Large*> firsts(n, nullptr);
    DareFlexIterator::list_starts(n, some.data(), starts.data(), firsts.data());
    for (size_t k = 0; k < n; ++k)
      EXPECT_EQ(firsts[k], some[k]->list_start(starts[k])) << trial << " list " << k;
  }
  // list_start itself against the plain search.
  for (size_t k = 0; k < ids.size(); ++k) {
    const Large offset = k % 3 == 0 ? 500 : 0;
    for (Large start : {Large(0), offset, Large(offset + 1), ids[k].front() + offset,
                        ids[k].back() + offset, ids[k].back() + offset + 1}) {
      const Large key = start > offset ? start - offset : 0;
      EXPECT_EQ(lists[k]->list_start(start), std::lower_bound(ids[k].data(), ids[k].data() + ids[k].size(), key))
          << k << " from " << start;
    }
  }
}

}  // namespace
