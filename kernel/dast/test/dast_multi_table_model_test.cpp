// Random master, relation and slave tables built into a multi-table base and
// checked against a plain join model on std::map: the records in order, every
// value, the master runs, and a master value recalling every relation row of
// its masters. Also the row lookups of data preparation.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/dast/test/dast_multi_table_fixture.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_report.h"

using namespace dast_test;

namespace {

// The join as the base must show it.
struct JoinModel {
  std::vector<Row> records;        // MID NAME STREET CITY SID PHONE MAIL
  std::vector<Large> borders;      // master runs
  std::map<std::string, std::set<Large>> byName;

  JoinModel(const MultiTables& t) {
    std::map<std::string, std::vector<const Row*>> rows_of;  // by master id, file order
    for (const Row& r : t.relations) rows_of[r[0]].push_back(&r);
    std::map<std::string, const Row*> slave_of;  // a later line wins
    for (const Row& s : t.slaves) slave_of[s[0]] = &s;
    borders.push_back(0);
    Large next = 1;
    for (const Row& m : t.masters) {
      borders.push_back(next);
      std::vector<const Row*> rows = rows_of[m[0]];
      // The optimize column CITY orders a master's rows, equal ones kept.
      std::stable_sort(rows.begin(), rows.end(),
                       [](const Row* a, const Row* b) { return (*a)[2] < (*b)[2]; });
      for (const Row* r : rows) {
        auto s = slave_of.find((*r)[3]);
        const Row* sl = s != slave_of.end() ? s->second : nullptr;
        records.push_back({m[0], m[1], (*r)[1], (*r)[2], (*r)[3], sl ? (*sl)[1] : "",
                           sl ? (*sl)[2] : ""});
        byName[m[1]].insert(next);
        ++next;
      }
    }
    borders.push_back(next);
  }
};

// Tables of `masters` masters; some rows name no master, some slave ids no
// slave line, slave ids are shared and some repeat in the slave file.
void random_tables(MultiTables* t, std::mt19937* rng, int masters) {
  auto pick = [rng](int n) { return (int)((*rng)() % (unsigned)n); };
  for (int m = 0; m < masters; ++m) {
    std::string id = "m" + std::to_string(m * 7 + pick(7));
    bool taken = false;
    for (const Row& r : t->masters) taken |= r[0] == id;
    if (taken) continue;
    t->masters.push_back({id, "n" + std::to_string(pick(5))});
    for (int k = 0, rows = 1 + pick(4); k < rows; ++k)
      t->relations.push_back({id, "s" + std::to_string(pick(20)), "c" + std::to_string(pick(3)),
                              pick(6) == 0 ? "" : "k" + std::to_string(pick(12))});
  }
  for (int k = 0; k < 3; ++k) t->relations.push_back({"orphan" + std::to_string(k), "x", "c0", "k1"});
  std::shuffle(t->relations.begin(), t->relations.end(), *rng);
  for (int s = 0; s < 10; ++s)
    if (pick(4) != 0)
      t->slaves.push_back({"k" + std::to_string(s), "p" + std::to_string(pick(4)), "e" + std::to_string(s)});
  if (!t->slaves.empty()) t->slaves.push_back({t->slaves.front()[0], "late", "late"});
}

}  // namespace

// Id fields with an index (their strings files list the values) and
// without one (the values come from the fields' own strings).
const char* const kUnindexedTypes[kMultiFields] = {
    "BASIC|CHANGING|NONE|ORIGINAL",      "ADVANCED|CHANGING|NONE|ORIGINAL",
    "ADVANCED|CHANGING|NONE|ORIGINAL",   "ADVANCED|OPTIMIZED|NONE|ORIGINAL",
    "ADVANCED|CHANGING|NONE|ORIGINAL",   "ADVANCED|CHANGING|NONE|ORIGINAL",
    "BASIC|CHANGING|NONE|ORIGINAL",
};

TEST(DastMultiTableModel, RandomTablesMatchThePlainJoin) {
  std::mt19937 rng(20261215);
  for (int round = 0; round < 16; ++round) {
    MultiTables t;
    random_tables(&t, &rng, 5 + round * 4);
    JoinModel model(t);
    zod_test::CollectReporter rep;
    zod_test::ScopedCollect quiet;
    ASSERT_EQ(t.build(&rep, round % 2 ? kUnindexedTypes : kMultiTypes), 0) << round << rep.joined();
    ASSERT_EQ(t.base->numRecords, (Large)model.records.size() + 1) << round;
    for (size_t i = 0; i < model.records.size(); ++i)
      for (int f = 0; f < kMultiFields; ++f)
        ASSERT_EQ(t.value(f, (Large)i + 1), model.records[i][f]) << round << " record " << i + 1 << " field " << f;
    const DastInterval* iv = t.base->masterInterval->get_intervals();
    ASSERT_NE(iv, nullptr);
    std::vector<Large> borders(iv->get_array(), iv->get_array() + iv->numInts);
    EXPECT_EQ(borders, model.borders) << round;
    // Only an indexed field keeps the map from its values to its entries.
    if (round % 2) continue;
    for (const auto& [name, recs] : model.byName) {
      ZodAttach at;
      Large* got = nullptr;
      int n = t.base->get_records_by_id(NAME, name.c_str(), &got, &at, nullptr);
      ASSERT_EQ(n, (int)recs.size()) << round << " " << name;
      EXPECT_EQ(std::set<Large>(got, got + n), recs) << round << " " << name;
    }
  }
}

// ---- row lookups ----

namespace {

class Lookups : public ::testing::Test {
protected:
  void SetUp() override {
    t.masters = {{"M1", "Anna"}, {"M2", "Bert"}, {"M3", "Carl"}};
    t.relations = {{"M1", "a", "X", "S1"}, {"M1", "b", "Y", "S1"}, {"M1", "c", "Z", "S1"},
                   {"M2", "d", "X", "S2"}, {"M3", "", "X", "S1"}, {"M3", "f", "Y", "S1"}};
    t.slaves = {{"S1", "1", "one"}, {"S2", "2", "two"}};
    zod_test::CollectReporter rep;
    // Advanced id fields look values up in their own strings, without a method.
    const char* types[kMultiFields];
    for (int i = 0; i < kMultiFields; ++i) types[i] = kMultiTypes[i];
    types[MID] = "ADVANCED|CHANGING|NONE|ORIGINAL";
    ASSERT_EQ(t.build(&rep, types), 0) << rep.joined();
    b = t.base;
  }
  MultiTables t;
  DastBase* b = nullptr;
};

std::vector<std::string> row_texts(char** row, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(row[i]);
  return out;
}

}  // namespace

TEST_F(Lookups, SubentrySkipsDeletedRecords) {
  ZodAttach at;
  // The relation table from STREET: STREET CITY SID.
  char** row = b->get_subentry_by_id(0, "M1", MID, 5, nullptr, &at, nullptr);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row_texts(row, 5), (std::vector<std::string>{"M1", "Anna", "a", "X", "S1"}));
  AvlIntSet deleted;
  deleted.put(1);
  deleted.put(2);
  row = b->get_subentry_by_id(0, "M1", MID, 5, &deleted, &at, nullptr);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row_texts(row, 5), (std::vector<std::string>{"M1", "Anna", "c", "Z", "S1"}));
  deleted.put(3);
  EXPECT_EQ(b->get_subentry_by_id(0, "M1", MID, 5, &deleted, &at, nullptr), nullptr);
  EXPECT_EQ(b->get_subentry_by_id(0, "M9", MID, 5, nullptr, &at, nullptr), nullptr);
}

TEST_F(Lookups, AffectedRelationsOfASlaveId) {
  ZodAttach at;
  char*** lines = nullptr;
  Large* ids = nullptr;
  AvlIntSet deleted;
  deleted.put(2);
  int n = b->get_affected_relations(SID, "S1", STREET, 3, &lines, &ids, &deleted, &at, nullptr);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(std::vector<Large>(ids, ids + n), (std::vector<Large>{1, 3, 5, 6}));
  EXPECT_EQ(row_texts(lines[2], 3), (std::vector<std::string>{"", "X", "S1"}));
  EXPECT_EQ(b->get_affected_relations(SID, "S7", STREET, 3, &lines, &ids, &deleted, &at, nullptr), 0);
  EXPECT_EQ(lines, nullptr);
  EXPECT_EQ(ids, nullptr);
}

TEST_F(Lookups, UnrolledRecordOfARelationLine) {
  // Lines in base-field order from MID: MID NAME STREET CITY SID.
  struct Case {
    Row line;
    std::vector<int> ids;
    VInt record;
  } cases[] = {
      {{"M1", "Anna", "c", "Z", "S1"}, {0}, 1},
      {{"M1", "Anna", "c", "Z", "S1"}, {0, 4}, 1},
      // A third column that differs on record 1 but matches on record 3.
      {{"M1", "Anna", "c", "Z", "S1"}, {0, 4, 2}, 3},
      {{"M1", "Anna", "c", "Y", "S1"}, {0, 4, 2, 3}, 0},
      // An empty column value matches a record without a text, and nothing else.
      {{"M3", "Carl", "", "X", "S1"}, {0, 4, 2}, 5},
      {{"M3", "Carl", "f", "X", "S1"}, {0, 4, 2}, 6},
      {{"M3", "Carl", "zz", "X", "S1"}, {0, 4, 2}, 0},
      {{"M2", "Bert", "d", "X", "S1"}, {0, 4}, 0},
      {{"M9", "Bert", "d", "X", "S2"}, {0, 4}, 0},
  };
  for (const Case& c : cases) {
    std::vector<const char*> line;
    for (const std::string& s : c.line) line.push_back(s.c_str());
    EXPECT_EQ(b->get_unrolled_record_id(MID, line.data(), (int)c.ids.size(), c.ids.data(), nullptr),
              c.record)
        << c.line[0] << " " << c.line[2] << " " << c.ids.size();
  }
}

TEST_F(Lookups, BadOffsetsWidthsAndColumnsAreRefused) {
  ZodAttach at;
  const char* line[] = {"M1", "Anna", "a", "X", "S1"};
  const int ids[] = {0, 4};
  const int far[] = {0, 7};
  const int negative[] = {-1, 4};
  EXPECT_EQ(b->get_unrolled_record_id(MID, line, 0, ids, nullptr), -1);
  EXPECT_EQ(b->get_unrolled_record_id(MID, line, -1, ids, nullptr), -1);
  EXPECT_EQ(b->get_unrolled_record_id(MID, line, 2, nullptr, nullptr), -1);
  EXPECT_EQ(b->get_unrolled_record_id(MID, nullptr, 2, ids, nullptr), -1);
  EXPECT_EQ(b->get_unrolled_record_id(MID, line, 2, far, nullptr), -1);
  EXPECT_EQ(b->get_unrolled_record_id(MID, line, 2, negative, nullptr), -1);
  EXPECT_EQ(b->get_unrolled_record_id(-1, line, 2, ids, nullptr), -1);
  EXPECT_EQ(b->get_unrolled_record_id(3, line, 2, ids, nullptr), -1);

  struct Table {
    int id_idx, offset, width;
  } bad[] = {{0, -1, 3}, {0, 0, 0}, {0, 0, -1}, {0, 5, 3}, {0, 0, 8}};
  for (const Table& c : bad) {
    EXPECT_EQ(b->get_subentry_by_id(c.id_idx, "M1", c.offset, c.width, nullptr, &at, nullptr), nullptr)
        << c.id_idx << " " << c.offset << " " << c.width;
    char*** lines = reinterpret_cast<char***>(1);
    Large* recs = reinterpret_cast<Large*>(1);
    EXPECT_EQ(b->get_affected_relations(MID, "M1", c.offset, c.width, &lines, &recs,
                                        nullptr, &at, nullptr),
              0);
    EXPECT_EQ(lines, nullptr);
    EXPECT_EQ(recs, nullptr);
  }
  EXPECT_EQ(b->get_subentry_by_id(3, "M1", MID, 3, nullptr, &at, nullptr), nullptr);
  EXPECT_EQ(b->get_subentry_by_id(-1, "M1", MID, 3, nullptr, &at, nullptr), nullptr);
  char*** lines = nullptr;
  Large* recs = nullptr;
  EXPECT_EQ(b->get_affected_relations(-1, "M1", MID, 3, &lines, &recs, nullptr, &at, nullptr), 0);
  EXPECT_EQ(b->get_affected_relations(kMultiFields, "M1", MID, 3, &lines, &recs, nullptr, &at, nullptr), 0);
  EXPECT_EQ(b->get_subentry_by_id(0, nullptr, MID, 3, nullptr, &at, nullptr), nullptr);
  EXPECT_EQ(b->get_subentry_by_id(0, "M1", MID, 3, nullptr, nullptr, nullptr), nullptr);
}
