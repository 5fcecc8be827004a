// The record to base id table of re-evaluation: every record's base id and run
// as the run list and the entries' id maps give them, for hand-made run lists
// and for the fields of a built person base, on one thread and on several.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/dast/dast_record_base_ids.h"
#include "kernel/dast/test/dast_person_base.h"
#include "kernel/zod/zod_parallel.h"

namespace {

constexpr Large kAsk = DastRecordBaseIds::ASK;

// Borders 0, 1, then runs of the given lengths (0: an empty run).
std::unique_ptr<DastInterval> runs_of(const std::vector<Large>& lengths) {
  auto runs = std::make_unique<DastInterval>();
  runs->add(0);
  Large at = 1;
  runs->add(at);
  for (Large n : lengths) {
    at += n;
    runs->add(at, 1);
  }
  return runs;
}

TEST(DastRecordBaseIds, EveryRecordHasItsRunsBaseIdAndBorders) {
  struct Case {
    const char* name;
    std::vector<Large> lengths;
  };
  std::mt19937 rng(51);
  std::vector<Large> mixed;
  for (int i = 0; i < 400; ++i) mixed.push_back(std::uniform_int_distribution<Large>(0, 3)(rng) == 0 ? 0 : 1 + rng() % 5);
  const Case cases[] = {
      {"single records", std::vector<Large>(300, 1)},
      {"runs across words", {63, 1, 2, 64, 65, 1, 130, 3}},
      {"empty runs between", {2, 0, 0, 3, 0, 1, 64, 0}},
      {"one long run", {1000}},
      {"mixed", mixed},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<DastInterval> list = runs_of(c.lengths);
    const DastInterval& runs = *list;
    // Entry e: base id 10 e, none for every seventh.
    auto id_of = [](Large e) { return e % 7 == 3 ? kAsk : 10 * e; };
    const DastRecordBaseIds table(&runs, id_of);
    const Large records = runs.get_num_records();
    for (Large r = 0; r < records + 70; ++r) {
      Large e = 0;
      while (e + 1 < runs.numInts && runs.intList[e + 1] <= r) ++e;
      const bool real = r < records && e >= 1;
      const Large want = real ? id_of(e) : kAsk;
      ASSERT_EQ(table.base_id(r), want) << c.name << " record " << r;
      if (want == kAsk) continue;
      Large from = 0, to = 0;
      table.run(r, &from, &to);
      EXPECT_EQ(from, runs.intList[e]) << c.name << " record " << r;
      EXPECT_EQ(to, runs.intList[e + 1]) << c.name << " record " << r;
    }
  }
}

TEST(DastRecordBaseIds, RecordsAsTheirOwnEntries) {
  const DastRecordBaseIds table(130, [](Large e) { return e == 64 ? kAsk : e + 5; });
  for (Large r = 0; r < 140; ++r) {
    ASSERT_EQ(table.base_id(r), r >= 130 || r == 64 ? kAsk : r + 5) << r;
    if (table.base_id(r) == kAsk) continue;
    Large from = 0, to = 0;
    table.run(r, &from, &to);
    EXPECT_EQ(from, r);
    EXPECT_EQ(to, r + 1);
  }
}

// A record takes one, two or four bytes by the largest base id; the id just
// below a width's all-set bits (which mean ASK) still fits it, the next one
// does not.
TEST(DastRecordBaseIds, EveryWidthHoldsItsLargestIdAndAsk) {
  for (Large top : {Large(0), Large(0xFE), Large(0xFF), Large(0x1234), Large(0xFFFE), Large(0xFFFF),
                    Large(0xFFFFFE), Large(0xFFFFFFFE)}) {
    // Record r: ASK for every fifth, the top id for every third, else r.
    auto id_of = [top](Large r) { return r % 5 == 1 ? kAsk : r % 3 == 0 ? top : std::min(r, top); };
    // A small table, and one of a megabyte or more at every width, which
    // takes whole huge pages.
    for (Large records : {Large(300), Large(1100000)}) {
      const DastRecordBaseIds table(records, id_of);
      for (Large r = 0; r < records + 5; ++r)
        ASSERT_EQ(table.base_id(r), r < records ? id_of(r) : kAsk) << "top " << top << " record " << r;
    }
  }
}

TEST(DastRecordBaseIds, PaysForShortRunsOnly) {
  EXPECT_FALSE(DastRecordBaseIds::pays(nullptr));
  EXPECT_TRUE(DastRecordBaseIds::pays(runs_of(std::vector<Large>(100, 1)).get()));
  EXPECT_TRUE(DastRecordBaseIds::pays(runs_of(std::vector<Large>(100, 7)).get()));
  EXPECT_FALSE(DastRecordBaseIds::pays(runs_of(std::vector<Large>(100, 40)).get()));
  EXPECT_FALSE(DastRecordBaseIds::pays(runs_of({}).get()));
}

// What the field's maps answer for a record, as `get_base_ids` did before the
// table: the run list's entry and borders, then the entry's base ids.
struct Answer {
  std::vector<Large> ids;
  Large from = 0, to = 0;
  bool operator==(const Answer& o) const { return ids == o.ids && from == o.from && to == o.to; }
};

Answer from_maps(const DastBaseField* f, Large record) {
  Answer a;
  Large entry = record;
  if (f->infoMap == nullptr) {
    a.from = record;
    a.to = record + 1;
  } else if (f->infoMap->get_range(record, &entry, &a.from, &a.to) < 0) {
    entry = 0xFFFFFFFFu;
  }
  if (entry == 0xFFFFFFFFu) return a;
  ZodAttach at;
  Large* ids = nullptr;
  const VInt n = f->get_base_ids_by_entry_id(entry, &ids, &at, nullptr, 0, 0);
  for (VInt i = 0; ids != nullptr && i < n; ++i) a.ids.push_back(ids[i]);
  return a;
}

// The three ways a caller takes the answer: its buffer, an owner, both.
Answer from_field(const DastBaseField* f, Large record, int way) {
  Answer a;
  ZodAttach at;
  Large buf[8];
  Large* ids = nullptr;
  const VInt n = f->get_base_ids(record, &ids, way == 1 ? nullptr : &at, way == 0 ? nullptr : buf,
                                 way == 0 ? 0 : 8, &a.from, &a.to, 0);
  for (VInt i = 0; ids != nullptr && i < n; ++i) a.ids.push_back(ids[i]);
  return a;
}

TEST(DastBaseFieldRecordIds, AnswersAsTheFieldsMaps) {
  dast_test::BuiltPersons persons(3000, 7);
  ASSERT_TRUE(persons.built);
  int tables = 0;
  for (int f = 0; f < dast_test::kPersonMaxFields; ++f) {
    const DastBaseField* field = persons.base->get_base_field(f);
    ASSERT_NE(field, nullptr);
    if (field->record_ids() != nullptr) ++tables;
    for (Large r = 0; r < persons.num_records() + 3; ++r) {
      const Answer want = from_maps(field, r);
      for (int way = 0; way < 3; ++way) {
        const Answer got = from_field(field, r, way);
        ASSERT_EQ(got.ids, want.ids) << "field " << f << " record " << r << " way " << way;
        if (!want.ids.empty()) {
          EXPECT_EQ(got.from, want.from) << "field " << f << " record " << r;
          EXPECT_EQ(got.to, want.to) << "field " << f << " record " << r;
        }
      }
    }
  }
  // The names and the dates, at least, have runs short enough.
  EXPECT_GE(tables, 2);
}

// Parallel parts meet a field's first look-ups together: one table is made,
// and every thread reads the maps' answers from it.
TEST(DastBaseFieldRecordIds, ThreadsMakingTheTableTogetherReadTheSameAnswers) {
  dast_test::BuiltPersons persons(2000, 11);
  ASSERT_TRUE(persons.built);
  const int f = dast_test::FIRST;
  const DastBaseField* field = persons.base->get_base_field(f);
  std::vector<Answer> want;
  // The reference from the maps alone, before any table exists.
  for (Large r = 0; r < persons.num_records(); ++r) want.push_back(from_maps(field, r));
  std::vector<int> wrong(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      ZodThreadSafe registered;
      for (Large r = (Large)t; r < persons.num_records(); r += 3)
        if (!(from_field(field, r, 1) == want[r]) && !want[r].ids.empty()) ++wrong[(size_t)t];
    });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[(size_t)t], 0) << "thread " << t;
  EXPECT_NE(field->record_ids(), nullptr);
}

// A saved field claims its entry count; a basic field or one of an unknown
// type holds nothing per entry that bounds it. A record's look-up answers
// from the field itself rather than from a table of that many records.
TEST(DastBaseFieldRecordIds, ClaimedEntryCountsMakeNoTable) {
  for (int type : {(int)FIELD_BASIC, 0x69630013 & ~(int)(FIELD_BASIC | FIELD_ADVANCED)}) {
    DastBaseField field;
    field.fieldType = type;
    field.numEntryIDs = 3937432417u;
    const Answer got = from_field(&field, 7, 1);
    EXPECT_EQ(field.record_ids(), nullptr) << "type " << type;
    EXPECT_EQ(got, from_maps(&field, 7)) << "type " << type;
    if (type == (int)FIELD_BASIC) {
      EXPECT_EQ(got.ids, std::vector<Large>{7});
    }
  }
}

// A field whose maps are replaced reads the new maps' answers, not an older
// table's.
TEST(DastBaseFieldRecordIds, ReplacedMapsMakeANewTable) {
  dast_test::BuiltPersons persons(1500, 13);
  ASSERT_TRUE(persons.built);
  const DastBaseField* last = persons.base->get_base_field(dast_test::LAST);
  const DastBaseField* first = persons.base->get_base_field(dast_test::FIRST);
  DastBaseField shared(last);
  ASSERT_EQ(from_field(&shared, 5, 1), from_maps(last, 5));
  const DastRecordBaseIds* old_table = shared.record_ids();
  ASSERT_NE(old_table, nullptr);
  shared.copy(first);
  for (Large r = 1; r < persons.num_records(); ++r) ASSERT_EQ(from_field(&shared, r, 1), from_maps(first, r)) << r;
  EXPECT_NE(shared.record_ids(), nullptr);
  EXPECT_NE(shared.record_ids(), old_table);
  shared.isDestroyed = true;
}

}  // namespace
