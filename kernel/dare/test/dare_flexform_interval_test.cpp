// Flexform intervals and the interval heap: query-part assignment and the
// three lengths, scoring, acceptance, missing-field penalties, item sizes,
// bucket order, merging, concurrent takers and the trace texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dare/dare_flex_config.h"
#include "kernel/dare/dare_flexform_collect.h"
#include "kernel/dare/test/dare_person_eval.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_mem_point.h"
#include "kernel/zod/zod_time.h"

namespace {

using dare_flex_word::make;

constexpr Mask bit(int i) { return Mask(1) << i; }

// A zeroed full interval over [from, to).
DareFlexInterval blank(Large from = 0, Large to = 1) {
  DareFlexInterval iv;
  memset(static_cast<void*>(&iv), 0, sizeof iv);
  iv.set_records(from, to);
  return iv;
}

struct Lengths {
  int query, match, entry;
};

// ---------------------------------------------------------------- update

struct UpdateCase {
  const char* name;
  std::vector<std::pair<int, uint32_t>> before;  // part, packed word
  Lengths start;
  Mask position;
  int weight, qual, bfid;
  Lengths want;
  std::vector<std::pair<int, uint32_t>> after;  // every non-zero word afterwards
  Mask wantHitFields;
};

TEST(FlexIntervalUpdate, Table) {
  const UpdateCase cases[] = {
      {"two unassigned parts share the weight",
       {}, {0, 0, 0}, bit(0) | bit(1), 1000, 200, 4,
       {1274, 1000, 1274}, {{0, make(4, 200, 500)}, {1, make(4, 200, 500)}}, bit(4)},
      {"same field keeps its part even for a higher weight",
       {{2, make(3, 100, 200)}}, {510, 200, 510}, bit(2), 900, 250, 3,
       {510, 200, 510}, {{2, make(3, 100, 200)}}, bit(3)},
      {"another field's weaker part is replaced",
       {{5, make(1, 150, 300)}}, {510, 300, 510}, bit(5), 400, 200, 2,
       {510, 400, 510}, {{5, make(2, 200, 400)}}, bit(2)},
      {"another field's part of at least the weight stays",
       {{5, make(1, 150, 400)}}, {680, 400, 680}, bit(5), 400, 255, 2,
       {680, 400, 680}, {{5, make(1, 150, 400)}}, bit(1)},
      {"quality 0 assigns nothing",
       {}, {7, 8, 9}, bit(0), 1000, 0, 4, {7, 8, 9}, {}, 0},
      {"negative quality assigns nothing",
       {}, {7, 8, 9}, bit(0), 1000, -3, 4, {7, 8, 9}, {}, 0},
      {"empty mask assigns nothing",
       {}, {7, 8, 9}, 0, 1000, 200, 4, {7, 8, 9}, {}, 0},
      {"weight split rounds down, three parts",
       {}, {0, 0, 0}, bit(10) | bit(20) | bit(63), 1000, 255, 0,
       {999, 999, 999},
       {{10, make(0, 255, 333)}, {20, make(0, 255, 333)}, {63, make(0, 255, 333)}}, bit(0)},
      {"field id above 127 compares unsigned",
       {{1, make(200, 100, 100)}}, {255, 100, 255}, bit(1), 800, 250, 200,
       {255, 100, 255}, {{1, make(200, 100, 100)}}, bit(200 & 63)},
  };
  for (const UpdateCase& c : cases) {
    SCOPED_TRACE(c.name);
    DareFlexInterval iv = blank();
    iv.queryWeight = c.start.query;
    iv.matchWeight = c.start.match;
    iv.entryWeight = c.start.entry;
    for (auto [p, w] : c.before) {
      iv.queryPartWeights[p] = w;
      iv.hitQueryParts |= bit(p);
    }
    Mask hit_before = iv.hitQueryParts;
    EXPECT_EQ(iv.update(c.position, c.weight, c.qual, c.bfid), 0);
    EXPECT_EQ(iv.queryWeight, c.want.query);
    EXPECT_EQ(iv.matchWeight, c.want.match);
    EXPECT_EQ(iv.entryWeight, c.want.entry);
    std::map<int, uint32_t> want(c.after.begin(), c.after.end());
    for (int p = 0; p < DareFlexInterval::MAX_PARTS; ++p)
      EXPECT_EQ(iv.queryPartWeights[p], want.count(p) ? want[p] : 0u) << "part " << p;
    bool assigns = c.position != 0 && c.qual > 0;
    EXPECT_EQ(iv.hitQueryParts, assigns ? (hit_before | c.position) : hit_before);
    if (assigns) {
      EXPECT_EQ(iv.get_field_mask(), c.wantHitFields);
    }
  }
}

TEST(FlexIntervalUpdate, RebuildsHitFieldsAndClearsAmortizedParts) {
  DareFlexInterval iv = blank();
  iv.update_region(100, 90, 9);
  iv.update_amortized(bit(3), 2, 200, 11);
  iv.amortizedParts = bit(3) | bit(4);
  iv.hitFields |= bit(40);  // a field empty in the record
  ASSERT_TRUE(iv.field_is_hit(9));
  ASSERT_TRUE(iv.field_is_hit(11));
  iv.update(bit(4), 100, 100, 7);
  // Only the field of the assigned word remains; part 3 has no word.
  EXPECT_EQ(iv.get_field_mask(), bit(7));
  EXPECT_EQ(iv.get_amortized_parts(), bit(3));
  EXPECT_EQ(iv.hitQueryParts, bit(3) | bit(4));
}

TEST(FlexIntervalUpdate, AmortizedAndRegionLengths) {
  DareFlexInterval iv = blank();
  EXPECT_EQ(iv.update_amortized(bit(1) | bit(2), 3, 180, 5), 0);
  EXPECT_EQ(iv.queryWeight, 765);
  EXPECT_EQ(iv.entryWeight, 765);
  EXPECT_EQ(iv.matchWeight, 540);
  EXPECT_EQ(iv.hitQueryParts, bit(1) | bit(2));
  EXPECT_EQ(iv.get_field_mask(), bit(5));
  EXPECT_EQ(iv.queryPartWeights[1], 0u);
  EXPECT_EQ(iv.update_region(1000, 600, 63), 0);
  EXPECT_EQ(iv.queryWeight, 1765);
  EXPECT_EQ(iv.entryWeight, 1765);
  EXPECT_EQ(iv.matchWeight, 1140);
  EXPECT_TRUE(iv.field_is_hit(63));
  EXPECT_FALSE(iv.field_is_hit(62));
}

// Random assignment sequences against a plain model that keeps the words
// and sums their contributions.
TEST(FlexIntervalUpdate, MatchesPlainModel) {
  dare_test::Rng rng(17);
  for (int round = 0; round < 200; ++round) {
    DareFlexInterval iv = blank();
    uint32_t model[64] = {};
    int num_parts = 1 + (int)rng.below(64);
    for (int step = 0; step < 30; ++step) {
      Mask pos = 0;
      int width = 1 + (int)rng.below(4);
      int start = (int)rng.below((uint32_t)num_parts);
      for (int k = 0; k < width && start + k < num_parts; ++k) pos |= bit(start + k);
      int weight = (int)rng.below(60000);
      int qual = (int)rng.below(256);
      int bfid = (int)rng.below(256);
      iv.update(pos, weight, qual, bfid);
      if (qual == 0) continue;
      int pw = weight / __builtin_popcountll(pos);
      for (int p = 0; p < 64; ++p) {
        if (!(pos & bit(p))) continue;
        uint32_t c = model[p];
        int cw = (int)(c & 0xFFFF);
        bool same = (int)(c >> 24) == bfid && cw != 0;
        if (!same && cw < pw) model[p] = make(bfid, qual, pw);
      }
    }
    long q = 0, m = 0;
    Mask fields = 0;
    for (int p = 0; p < 64; ++p) {
      ASSERT_EQ(iv.queryPartWeights[p], model[p]) << "round " << round << " part " << p;
      uint32_t c = model[p];
      if (c == 0) continue;
      m += c & 0xFFFF;
      q += (long)(c & 0xFFFF) * 255 / ((c >> 16) & 0xFF);
      fields |= bit((int)(c >> 24) & 63);
    }
    EXPECT_EQ(iv.matchWeight, m);
    EXPECT_EQ(iv.queryWeight, q);
    EXPECT_EQ(iv.entryWeight, q);
    EXPECT_EQ(iv.get_field_mask(), fields);
  }
}

// ---------------------------------------------------------------- part lookups

TEST(FlexIntervalParts, PartsForFieldReadsUnsignedAndStopsAtNumParts) {
  DareFlexInterval iv = blank();
  iv.update(bit(0) | bit(2), 200, 100, 130);
  iv.update(bit(1), 100, 100, 5);
  iv.update(bit(40), 100, 100, 130);
  Mask hit = 0;
  EXPECT_EQ(iv.get_parts_for_field(&hit, 64, 130), 3);
  EXPECT_EQ(hit, bit(0) | bit(2) | bit(40));
  hit = 0;
  EXPECT_EQ(iv.get_parts_for_field(&hit, 40, 130), 2);
  EXPECT_EQ(hit, bit(0) | bit(2));
  hit = 0;
  EXPECT_EQ(iv.get_parts_for_field(&hit, 64, 130 - 256), 0);
  EXPECT_EQ(hit, 0u);
  hit = bit(60);
  EXPECT_EQ(iv.get_parts_for_field(&hit, 64, 5), 1);
  EXPECT_EQ(hit, bit(1) | bit(60));
}

TEST(FlexIntervalParts, ExtractAmortizedArray) {
  DareFlexInterval iv = blank();
  iv.queryPartWeights[3] = make(7, 200, 30);
  iv.queryPartWeights[4] = make(8, 200, 40);
  iv.queryPartWeights[5] = make(7, 100, 50);
  iv.queryPartWeights[63] = make(7, 100, 60);
  int array[64] = {};
  EXPECT_EQ(iv.extract_amortized_array(array, 3, 3, 7), bit(3) | bit(5));
  EXPECT_EQ(array[0], 30);
  EXPECT_EQ(array[1], 0);
  EXPECT_EQ(array[2], 50);
  int tail[8] = {};
  // Parts past the 64th do not exist.
  EXPECT_EQ(iv.extract_amortized_array(tail, 60, 8, 7), bit(63));
  EXPECT_EQ(tail[3], 60);
  EXPECT_EQ(tail[4], 0);
}

// ---------------------------------------------------------------- accept, score

TEST(FlexIntervalAccept, Table) {
  struct Case {
    Large from, to;
    int match;
    Mask amortized;
    int threshold;
    bool want;
  } cases[] = {
      {5, 5, 100000, 0, 10, false},  {5, 5, 0, bit(2), 10, false},
      {6, 5, 100000, bit(1), 0, false}, {5, 6, 11, 0, 10, true},
      {5, 6, 10, 0, 10, false},      {5, 9, 0, bit(2), 10, true},
      {5, 9, -1, 0, -2, true},
  };
  for (const Case& c : cases) {
    DareFlexInterval iv = blank(c.from, c.to);
    iv.matchWeight = c.match;
    iv.amortizedParts = c.amortized;
    EXPECT_EQ(iv.accept_interval(c.threshold), c.want)
        << c.from << ".." << c.to << " match " << c.match << " threshold " << c.threshold;
  }
}

TEST(FlexIntervalScore, UsesModelAndPotentials) {
  TeraEval::Eval* mean = TeraEval::fine_model_func(TeraEval::get_model_func(TeraEval::MEAN, 0));
  ASSERT_NE(mean, nullptr);
  DareFlexInterval iv = blank();
  iv.update(bit(0) | bit(1), 1000, 200, 1);
  iv.queryWeight += 765;  // an unassigned part
  iv.currentPotential = 300;
  int want = mean(iv.queryWeight + 300, iv.matchWeight + 300, iv.entryWeight + 300);
  EXPECT_EQ(iv.calculate_score(mean, 5000), want);
  EXPECT_EQ(iv.get_quality(), want);
  EXPECT_GT(want, 0);
  EXPECT_LT(want, 255);
  // The amortized potential counts only while amortized parts are open.
  iv.amortizedParts = bit(4);
  int with_amortized = mean(iv.queryWeight + 5300, iv.matchWeight + 5300, iv.entryWeight + 5300);
  EXPECT_EQ(iv.calculate_score(mean, 5000), with_amortized);
  EXPECT_GT(with_amortized, want);
  DareFlexInterval full = blank();
  full.update(bit(0), 25500, 255, 1);
  EXPECT_EQ(full.calculate_score(mean, 0), 255);
}

TEST(FlexIntervalScore, RemovePotentials) {
  DareFlexInterval iv = blank();
  iv.update(bit(0), 100, 100, 1);
  iv.queryWeight = 1000;
  iv.currentPotential = 77;
  const int missing[4] = {10, 20, 30, 40};
  const int potentials[4] = {9, 3, 0, 5};
  EXPECT_EQ(iv.remove_potentials(3, missing, potentials), 0);
  // Part 0 is assigned, part 2 had no potential, part 3 is past the count.
  EXPECT_EQ(iv.queryWeight, 1020);
  EXPECT_EQ(iv.get_potential(), 0);
}

// ---------------------------------------------------------------- penalties

class FlexIntervalPenalties : public ::testing::Test {
protected:
  static dare_test::PersonEvalBase& base() {
    using dare_test::PersonFieldSpec;
    static dare_test::PersonEvalBase b(
        400, 23,
        std::vector<PersonFieldSpec>{
            {"FIRST", 0, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", ""},
            {"LAST", 1, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", ""},
            {"STREET", 2, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "-filter 0", ""},
            {"CITY", 5, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "-filter 0", ""}});
    return b;
  }

  // The plain rule, from the values kept beside the base.
  static void reference(DareFlexInterval* iv, const int* weights, int num_fields, Mask reeval,
                        Mask hard) {
    for (int f = 0; f < num_fields; ++f) {
      if ((iv->hitFields & bit(f)) || !(reeval & bit(f)) || weights[f] == 0) continue;
      if (!(hard & bit(f)) && base().values[(size_t)f].count(iv->fromRecord) == 0)
        iv->hitFields |= bit(f);
      else
        iv->entryWeight += weights[f];
    }
  }
};

TEST_F(FlexIntervalPenalties, MatchesPlainRuleOverEveryRecord) {
  dare_test::PersonEvalBase& b = base();
  ASSERT_TRUE(b.ok) << b.error;
  const int weights[4] = {2550, 1275, 0, 510};
  int empties = 0;
  struct Setting {
    Mask reeval, hard, hit;
  } settings[] = {{0xF, 0, 0}, {0xF, bit(0), bit(1)}, {bit(0) | bit(3), 0, 0},
                  {0xF, 0xF, 0}, {0, 0, 0}};
  for (Large r = 1; r < b.num_records(); ++r) {
    for (int f = 0; f < 4; ++f) empties += b.values[(size_t)f].count(r) == 0;
    for (const Setting& s : settings) {
      DareFlexInterval iv = blank(r, r + 1);
      iv.hitFields = s.hit;
      iv.entryWeight = 100;
      DareFlexInterval want = iv;
      reference(&want, weights, 4, s.reeval, s.hard);
      EXPECT_EQ(iv.add_missing_field_penalties(weights, 4, s.reeval, s.hard, b.base), 0);
      ASSERT_EQ(iv.entryWeight, want.entryWeight) << "record " << r;
      ASSERT_EQ(iv.hitFields, want.hitFields) << "record " << r;

      DareFlexInterval region = blank(r, r + 1);
      region.hitFields = s.hit;
      DareFlexInterval want_region = region;
      reference(&want_region, weights, 4, ~Mask(0), s.hard);
      region.add_missing_field_penalties_region(weights, 4, s.hard, b.base);
      ASSERT_EQ(region.entryWeight, want_region.entryWeight) << "record " << r;
      ASSERT_EQ(region.hitFields, want_region.hitFields) << "record " << r;
    }
  }
  EXPECT_GT(empties, 0) << "the base should hold records with missing values";
}

// ---------------------------------------------------------------- heap items

TEST(FlexIntervalHeap, ItemSizes) {
  EXPECT_EQ(DareFlexInterval::item_size(0), DareFlexInterval::header_size());
  EXPECT_EQ(DareFlexInterval::item_size(3), DareFlexInterval::header_size() + 12);
  EXPECT_EQ(DareFlexInterval::item_size(64), sizeof(DareFlexInterval));
  EXPECT_EQ(DareFlexInterval::item_size(100), sizeof(DareFlexInterval));
  EXPECT_EQ(DareFlexInterval::item_size(-1), DareFlexInterval::header_size());
  DareFlexIntervalHeap heap;
  EXPECT_EQ(heap.get_interval_size(), sizeof(DareFlexInterval));
  EXPECT_TRUE(heap.is_empty());
  EXPECT_EQ(heap.get_best(), nullptr);
}

// Small items lie side by side: a copy writes its own bytes only.
TEST(FlexIntervalHeap, SmallItemsKeepTheirFirstWords) {
  DareFlexIntervalHeap heap;
  const int parts = 3;
  heap.set_interval_size(DareFlexInterval::item_size(parts));
  DareFlexInterval source = blank(10, 20);
  for (int p = 0; p < 64; ++p) source.queryPartWeights[p] = make(p, 100, p + 1);
  source.queryWeight = 11;
  source.matchWeight = 12;
  source.entryWeight = 13;
  source.hitQueryParts = ~Mask(0);
  std::vector<DareFlexInterval*> items;
  for (int i = 0; i < 3000; ++i) {  // several blocks
    DareFlexInterval* c = (i % 2) ? heap.copy_interval(&source) : heap.clean_interval((Large)i);
    if (i % 2) c->set_records((Large)i, (Large)i + 7);
    items.push_back(c);
  }
  std::set<DareFlexInterval*> distinct(items.begin(), items.end());
  EXPECT_EQ(distinct.size(), items.size());
  for (int i = 0; i < (int)items.size(); ++i) {
    const DareFlexInterval* c = items[(size_t)i];
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 8, 0u);
    EXPECT_EQ(c->get_first_record(), (Large)i);
    if (i % 2) {
      EXPECT_EQ(c->get_last_record(), (Large)i + 7);
      EXPECT_EQ(c->queryWeight, 11);
      EXPECT_EQ(c->hitQueryParts, ~Mask(0));
      for (int p = 0; p < parts; ++p) EXPECT_EQ(c->queryPartWeights[p], source.queryPartWeights[p]);
    } else {
      EXPECT_EQ(c->get_last_record(), (Large)i + 1);
      EXPECT_EQ(c->queryWeight, 0);
      EXPECT_EQ(c->matchWeight, 0);
      EXPECT_EQ(c->hitFields, 0u);
      EXPECT_EQ(c->get_next(), nullptr);
      for (int p = 0; p < parts; ++p) EXPECT_EQ(c->queryPartWeights[p], 0u);
    }
  }
}

TEST(FlexIntervalHeap, IntervalToRecord) {
  DareFlexIntervalHeap heap;
  DareFlexInterval* iv = heap.clean_interval(5);
  iv->set_records(5, 9);
  iv->update(bit(2), 300, 150, 4);
  DareFlexInterval* middle = heap.interval_to_record(6, iv);
  ASSERT_NE(middle, iv);
  EXPECT_EQ(middle->get_first_record(), 6u);
  EXPECT_EQ(middle->get_last_record(), 7u);
  EXPECT_EQ(middle->queryPartWeights[2], iv->queryPartWeights[2]);
  EXPECT_EQ(middle->matchWeight, 300);
  EXPECT_EQ(iv->get_first_record(), 5u);
  EXPECT_EQ(iv->get_last_record(), 9u);
  DareFlexInterval* last = heap.interval_to_record(8, iv);
  EXPECT_EQ(last, iv);
  EXPECT_EQ(iv->get_first_record(), 8u);
  EXPECT_EQ(iv->get_last_record(), 9u);
}

// ---------------------------------------------------------------- buckets

DareFlexInterval* with_quality(DareFlexIntervalHeap* heap, Large rec, int qual) {
  DareFlexInterval* iv = heap->clean_interval(rec);
  iv->currentQual = qual;
  return iv;
}

std::vector<Large> records_of(const DareFlexInterval* list) {
  std::vector<Large> out;
  for (; list != nullptr; list = list->get_next()) out.push_back(list->get_first_record());
  return out;
}

TEST(FlexIntervalHeap, BestBucketFirstLaterFirstWithin) {
  DareFlexIntervalHeap heap;
  heap.add_interval(with_quality(&heap, 1, 10));
  heap.add_interval(with_quality(&heap, 2, 200));
  heap.add_interval(with_quality(&heap, 3, 200));
  heap.add_interval(with_quality(&heap, 4, 0));
  heap.add_interval(with_quality(&heap, 5, 50));
  EXPECT_EQ(heap.maxValue, 200);
  time_analysis_reset(0);
  time_analysis_switch(1, 0);
  EXPECT_EQ(records_of(heap.get_best()), (std::vector<Large>{3, 2}));
  EXPECT_EQ(heap.maxValue, 50);
  EXPECT_EQ(records_of(heap.get_best()), (std::vector<Large>{5}));
  EXPECT_EQ(records_of(heap.get_best()), (std::vector<Large>{1}));
  EXPECT_EQ(heap.get_best(), nullptr);  // bucket 0 stays
  EXPECT_EQ(records_of(heap.intervalList[0]), (std::vector<Large>{4}));
  ZodMemPoint* head = time_analysis_fetch(0);
  time_analysis_switch(0, 0);
  time_analysis_reset(0);
  std::vector<std::string> msgs;
  for (ZodMemPoint* p = head; p; p = p->get_next(0))
    msgs.push_back(p->get_comment() ? p->get_comment() : "");
  if (head) ZodMemPoint::remove(head);
  for (const char* m : {"Interval Heap: Fetching new quality group with an estimate of 199",
                        "Interval Heap: Fetching new quality group with an estimate of 49",
                        "Interval Heap: Fetching new quality group with an estimate of 9"})
    EXPECT_NE(std::find(msgs.begin(), msgs.end(), std::string(m)), msgs.end()) << m;
}

TEST(FlexIntervalHeap, OnlyBucketZeroGivesNothing) {
  DareFlexIntervalHeap heap;
  heap.add_interval(with_quality(&heap, 1, 0));
  heap.add_interval(with_quality(&heap, 2, 0));
  EXPECT_TRUE(heap.is_empty());
  EXPECT_EQ(heap.get_best(), nullptr);
  EXPECT_EQ(records_of(heap.intervalList[0]), (std::vector<Large>{2, 1}));
}

TEST(FlexIntervalHeap, QualityOutsideBucketsIsClamped) {
  DareFlexIntervalHeap heap;
  heap.add_interval(with_quality(&heap, 1, 300));
  heap.add_interval(with_quality(&heap, 2, -4));
  EXPECT_EQ(heap.maxValue, 255);
  EXPECT_EQ(records_of(heap.get_best()), (std::vector<Large>{1}));
  EXPECT_EQ(records_of(heap.intervalList[0]), (std::vector<Large>{2}));
}

TEST(FlexIntervalHeap, MergeAppendsBucketsInOrder) {
  DareFlexIntervalHeap target, source;
  target.add_interval(with_quality(&target, 1, 100));
  target.add_interval(with_quality(&target, 2, 100));
  target.add_interval(with_quality(&target, 3, 0));
  source.add_interval(with_quality(&source, 11, 100));
  source.add_interval(with_quality(&source, 12, 100));
  source.add_interval(with_quality(&source, 13, 30));
  source.add_interval(with_quality(&source, 14, 0));
  source.add_interval(with_quality(&source, 15, 180));
  target.merge(&source);
  EXPECT_EQ(target.maxValue, 180);
  EXPECT_TRUE(source.is_empty());
  for (int q = 0; q < DareFlexIntervalHeap::NUM_BUCKETS; ++q)
    EXPECT_EQ(source.intervalList[q], nullptr);
  EXPECT_EQ(records_of(target.intervalList[0]), (std::vector<Large>{3, 14}));
  EXPECT_EQ(records_of(target.get_best()), (std::vector<Large>{15}));
  EXPECT_EQ(records_of(target.get_best()), (std::vector<Large>{2, 1, 12, 11}));
  EXPECT_EQ(records_of(target.get_best()), (std::vector<Large>{13}));
  EXPECT_EQ(target.get_best(), nullptr);

  // A lower source leaves the maximum alone.
  DareFlexIntervalHeap high, low;
  high.add_interval(with_quality(&high, 1, 90));
  low.add_interval(with_quality(&low, 2, 20));
  high.merge(&low);
  EXPECT_EQ(high.maxValue, 90);
  EXPECT_EQ(records_of(high.intervalList[20]), (std::vector<Large>{2}));
}

// Several takers share one heap: every interval above bucket 0 is taken
// exactly once, each taker sees falling qualities.
TEST(FlexIntervalHeap, ConcurrentTakersTakeEachIntervalOnce) {
  DareFlexIntervalHeap heap;
  dare_test::Rng rng(3);
  const int n = 20000;
  std::vector<int> qual_of(n);
  for (int i = 0; i < n; ++i) {
    qual_of[(size_t)i] = (int)rng.below(256);
    heap.add_interval(with_quality(&heap, (Large)i, qual_of[(size_t)i]));
  }
  const int threads = 8;
  std::vector<std::vector<Large>> taken(threads);
  std::vector<int> falling(threads, 1);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      int last = 256;
      for (DareFlexInterval* list = heap.get_best(); list != nullptr; list = heap.get_best()) {
        int q = list->get_quality();
        if (q >= last) falling[(size_t)t] = 0;
        last = q;
        for (; list != nullptr; list = list->get_next()) {
          if (list->get_quality() != q) falling[(size_t)t] = 0;
          taken[(size_t)t].push_back(list->get_first_record());
        }
      }
    });
  for (std::thread& th : pool) th.join();
  std::vector<int> count(n, 0);
  for (int t = 0; t < threads; ++t) {
    EXPECT_EQ(falling[(size_t)t], 1) << "thread " << t;
    for (Large r : taken[(size_t)t]) ++count[r];
  }
  for (int i = 0; i < n; ++i)
    ASSERT_EQ(count[(size_t)i], qual_of[(size_t)i] > 0 ? 1 : 0) << "interval " << i;
  EXPECT_TRUE(heap.is_empty());
}

// ---------------------------------------------------------------- traces

class FlexIntervalTrace : public ::testing::Test {
protected:
  void SetUp() override {
    cfg = new DareFlexEvalConfig(3, 100, &flex);
    cfg->numQueryParts = 3;
    cfg->initialize(1);
    cfg->extraCharWeight = 5;
    cfg->queryPartWeights[2] = 3 * 5 * 255;
    cfg->missingFieldWeights[1] = 2550;
    cfg->mandatoryFields = bit(1);
    cfg->amortizedHits = bit(2);
    cfg->verboseAmortizedQual = (int*)cfg->memAt.calloc(sizeof(int) * 3);
    cfg->verboseAmortizedQual[2] = 180;
    cfg->verboseRecord = 7;
  }
  void TearDown() override { cfg->destroy(); }

  // Interval [from, to): part 0 to field 0, part 1 to the amortized field 2,
  // part 2 unassigned.
  DareFlexInterval* make_interval(DareFlexIntervalHeap* heap, Large from, Large to) {
    DareFlexInterval* iv = heap->clean_interval(from);
    iv->set_records(from, to);
    iv->update(bit(0), 500, 200, 0);
    iv->update(bit(1), 400, 200, 2);
    iv->queryWeight += cfg->queryPartWeights[2];
    iv->currentQual = 77;
    return iv;
  }

  DareFlexConfig flex;
  DareFlexEvalConfig* cfg = nullptr;
  const char* fieldNames[3] = {"F0", "F1", "F2"};
  const char* partTexts[3] = {"aa", "bb", "cc"};
};

TEST_F(FlexIntervalTrace, VerboseOutputTexts) {
  DareFlexIntervalHeap heap;
  DareFlexInterval* iv = make_interval(&heap, 5, 9);
  zod_test::CollectReporter rep;
  iv->verbose_output(&rep, cfg, 3, fieldNames, partTexts, TeraEval::MEAN);
  const std::vector<std::string> want = {
      "Found an interval from record 5 to record 9 with quality 77",
      "Part 1 'bb' part of an amortized hit on field 'F2'.",
      "Amortized hit has Amortized quality of 180. Contribution to match length: 360 and to "
      "query and entry length 510",
      "Part 0 'aa' assigned to field 'F0', match length: 500, query and entry length: 637 ",
      "Part 2 'cc' not assigned to any field, contribution to query length: 3825 = num "
      "characters (3) * extra weight (5) * 255",
      "Mandatory field F1 is not hit by any query part, its contribution to the entry length: "
      "2550 = weight (10) * 255",
      "Interval properties sum of the above explained values:",
      "query length: 4972, match length : 900 and entry length 1147"};
  ASSERT_GE(rep.texts.size(), want.size()) << rep.joined();
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(rep.texts[i], want[i]);
    EXPECT_EQ(rep.codes[i].empty(), false);
  }
  EXPECT_GT(rep.texts.size(), want.size()) << "the model explains the quality";
}

TEST_F(FlexIntervalTrace, VerboseOutputOnlyForIntervalsHoldingTheRecord) {
  DareFlexIntervalHeap heap;
  heap.add_interval(make_interval(&heap, 5, 7));   // ends before the record
  heap.add_interval(make_interval(&heap, 7, 8));   // holds it
  heap.add_interval(make_interval(&heap, 8, 12));  // starts after it
  DareFlexInterval* zero = make_interval(&heap, 6, 9);
  zero->currentQual = 0;  // bucket 0 is not printed
  heap.add_interval(zero);
  zod_test::CollectReporter rep;
  heap.verbose_output(&rep, cfg, 3, fieldNames, partTexts, TeraEval::MEAN);
  int found = 0;
  for (const std::string& t : rep.texts) found += t.rfind("Found an interval", 0) == 0;
  EXPECT_EQ(found, 1) << rep.joined();
  EXPECT_TRUE(rep.has("Found an interval from record 7 to record 8 with quality 77"));
}

TEST(FlexIntervalSwaps, TextAndCount) {
  DareFlexIntervalHeap heap;
  DareFlexInterval* iv = heap.clean_interval(3);
  iv->set_records(3, 5);
  iv->currentQual = 201;
  iv->update(bit(0), 100, 100, 3);
  iv->update(bit(1) | bit(2), 200, 100, 200);
  iv->update(bit(3), 100, 100, 5);
  iv->update(bit(4), 100, 100, 5);
  std::vector<int> base_to_session(256, -1);
  base_to_session[3] = 0;
  base_to_session[200] = 1;
  base_to_session[5] = 2;
  const int query_to_session[5] = {0, 0, 1, 1, 0};
  zod_test::CollectReporter rep;
  EXPECT_EQ(iv->print_field_swaps(&rep, query_to_session, base_to_session.data(), 4), 2);
  ASSERT_EQ(rep.texts.size(), 1u);
  EXPECT_EQ(rep.texts[0],
            "Interval from record 3 to record 5 with quality 201 has the following field swaps: "
            "\n Query part 1 from session field 0 is assigned to session field 1"
            "\n Query part 3 from session field 1 is assigned to session field 2");
  EXPECT_FALSE(rep.codes[0].empty());

  zod_test::CollectReporter none;
  const int same[5] = {0, 1, 1, 2, 2};
  EXPECT_EQ(iv->print_field_swaps(&none, same, base_to_session.data(), 64), 0);
  EXPECT_TRUE(none.texts.empty());

  // The heap sums over its buckets above 0.
  heap.add_interval(iv);
  DareFlexInterval* other = heap.copy_interval(iv);
  heap.add_interval(other);
  DareFlexInterval* zero = heap.copy_interval(iv);
  zero->currentQual = 0;
  heap.add_interval(zero);
  zod_test::CollectReporter sum;
  EXPECT_EQ(heap.print_field_swaps(&sum, query_to_session, base_to_session.data(), 5), 6);
  EXPECT_EQ(sum.texts.size(), 2u);
}

}  // namespace
