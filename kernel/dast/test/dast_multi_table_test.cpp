// The multi-table build: record order of the relation rows, master runs,
// slave rows, the mended failures (rows naming no master, missing slaves,
// repeated master ids, short lines, bad arguments), the view and thread
// count restored on every way out, saved and loaded bases, and the same
// bytes whatever the worker threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/dast/dast_multi_table.h"
#include "kernel/dast/dast_parallel.h"
#include "kernel/dast/test/dast_multi_table_fixture.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

using namespace dast_test;

namespace {

// The borders of the base's master map.
std::vector<Large> master_borders(const DastBase* b) {
  std::vector<Large> out;
  if (b->masterInterval == nullptr || b->masterInterval->get_intervals() == nullptr) return out;
  const DastInterval* iv = b->masterInterval->get_intervals();
  for (Large i = 0; i < iv->numInts; ++i) out.push_back(iv->get_array()[i]);
  return out;
}

std::vector<std::string> column_of(const MultiTables& t, int f) {
  std::vector<std::string> out;
  for (Large r = 1; r < t.base->numRecords; ++r) out.push_back(t.value(f, r));
  return out;
}

class ScopedSwitch {
public:
  ScopedSwitch(const char* name, int v) : name_(name) { ZodTracer::set(name, v); }
  ~ScopedSwitch() { ZodTracer::set(name_, 0); }

private:
  const char* name_;
};

class Workers {
public:
  explicit Workers(int n) { DastParallelResource::set_build_worker_threads(n); }
  ~Workers() { DastParallelResource::set_build_worker_threads(1); }
};

}  // namespace

TEST(DastMultiTable, RelationRowsFollowTheMasterOrder) {
  MultiTables t;
  t.masters = {{"M1", "Anna"}, {"M2", "Bert"}};
  t.relations = {{"M2", "a", "X", "S1"}, {"M1", "b", "X", "S2"}, {"M2", "c", "X", "S1"}};
  t.slaves = {{"S1", "111", "s1@x"}, {"S2", "222", "s2@x"}};
  zod_test::CollectReporter rep;
  ASSERT_EQ(t.build(&rep), 0) << rep.joined();
  EXPECT_EQ(t.base->numRecords, 4u);
  EXPECT_EQ(t.base->numFields, kMultiFields);
  EXPECT_EQ(column_of(t, STREET), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(column_of(t, MID), (std::vector<std::string>{"M1", "M2", "M2"}));
  EXPECT_EQ(column_of(t, NAME), (std::vector<std::string>{"Anna", "Bert", "Bert"}));
  EXPECT_EQ(column_of(t, PHONE), (std::vector<std::string>{"222", "111", "111"}));
  EXPECT_EQ(column_of(t, MAIL), (std::vector<std::string>{"s2@x", "s1@x", "s1@x"}));
  EXPECT_EQ(master_borders(t.base), (std::vector<Large>{0, 1, 2, 4}));
  EXPECT_EQ(t.base->masterIntMask, (Mask(1) << MID) | (Mask(1) << NAME));
  // A master value finds every relation row of its master.
  ZodAttach at;
  Large* recs = nullptr;
  ASSERT_EQ(t.base->get_records_by_id(NAME, "Bert", &recs, &at, nullptr), 2);
  EXPECT_EQ(recs[0], 2u);
  EXPECT_EQ(recs[1], 3u);
}

TEST(DastMultiTable, OptimizeColumnOrdersTheRowsOfOneMaster) {
  MultiTables t;
  t.withSlave = false;
  t.masters = {{"M1", "Anna"}};
  t.relations = {{"M1", "first", "b", "S"}, {"M1", "second", "a", "S"}, {"M1", "third", "b", "S"}};
  zod_test::CollectReporter rep;
  ASSERT_EQ(t.build(&rep), 0) << rep.joined();
  EXPECT_EQ(column_of(t, STREET), (std::vector<std::string>{"second", "first", "third"}));
  EXPECT_EQ(column_of(t, CITY), (std::vector<std::string>{"a", "b", "b"}));
}

TEST(DastMultiTable, RowsNamingNoMasterAreCountedInOneWarning) {
  MultiTables t;
  t.withSlave = false;
  t.masters = {{"M1", "Anna"}};
  t.relations = {{"M9", "x", "X", "S"}, {"M1", "b", "X", "S"}, {"M8", "y", "X", "S"}};
  zod_test::CollectReporter rep;
  ASSERT_EQ(t.build(&rep), 0) << rep.joined();
  EXPECT_EQ(t.base->numRecords, 2u);
  EXPECT_EQ(column_of(t, STREET), (std::vector<std::string>{"b"}));
  EXPECT_TRUE(rep.has("2 relation rows name no master record and are left out")) << rep.joined();
}

TEST(DastMultiTable, MasterWithoutRowsFailsAndRestoresTheView) {
  MultiTables t;
  t.masters = {{"M1", "Anna"}, {"M2", "Bert"}};
  t.relations = {{"M1", "b", "X", "S1"}};
  t.slaves = {{"S1", "1", "m"}};
  DastParallelResource::set_build_worker_threads(3);
  ScopedSwitch single("MULTI_TABLE_SINGLE_THREAD_RELATION", 1);
  zod_test::CollectReporter rep;
  t.write_files();
  t.base = t.new_base();
  DastBaseField** fields = t.base->fieldComp;
  int* hierarchy = t.base->fieldToHierarchy;
  EXPECT_EQ(t.build(&rep), -1);
  EXPECT_TRUE(rep.has("ERROR: No bucket found for master ID 'M2'")) << rep.joined();
  EXPECT_EQ(t.base->numFields, kMultiFields);
  EXPECT_EQ(DastParallelResource::get_build_worker_threads(), 3);
  DastParallelResource::set_build_worker_threads(1);
  (void)fields;
  (void)hierarchy;
}

TEST(DastMultiTable, ViewAndTablesComeBackAfterFailureAndSuccess) {
  MultiTables t;
  t.withSlave = false;
  t.masters = {{"M1", "Anna"}};
  t.relations = {{"M2", "b", "X", "S1"}};
  t.write_files();
  for (bool good : {false, true}) {
    if (good) t.relations = {{"M1", "b", "X", "S1"}};
    t.write_files();
    DastBase* b = t.new_base();
    DastBaseField** fields = b->fieldComp;
    int* abstr = b->fieldToAbstr;
    int* hierarchy = b->fieldToHierarchy;
    zod_test::CollectReporter rep;
    int rc = b->make_multi_table("MID", kNumMaster, t.relation_file().c_str(), kNumRelation, nullptr,
                                 nullptr, 0, t.master_file().c_str(), "NONE",
                                 t.dir.file("b.base").c_str(), nullptr, &rep);
    EXPECT_EQ(rc, good ? 0 : -1) << rep.joined();
    EXPECT_EQ(b->numFields, kMultiFields);
    EXPECT_EQ(b->fieldComp, fields);
    EXPECT_EQ(b->fieldToAbstr, abstr);
    EXPECT_EQ(b->fieldToHierarchy, hierarchy);
    b->destroy();
  }
}

TEST(DastMultiTable, RepeatedMasterIdFailsWithAMessage) {
  MultiTables t;
  t.withSlave = false;
  t.masters = {{"M1", "Anna"}, {"M1", "Other"}};
  t.relations = {{"M1", "b", "X", "S"}};
  zod_test::CollectReporter rep;
  EXPECT_EQ(t.build(&rep), -1);
  EXPECT_TRUE(rep.has("ERROR: Master ID 'M1' occurs on more than one master record"))
      << rep.joined();
}

TEST(DastMultiTable, LinesShortOfAColumnAreReportedAndSkipped) {
  MultiTables t;
  t.masters = {{"M1", "Anna"}};
  t.relations = {{"M1", "b", "X", "S1"}, {"M1", "short"}, {"M1", "c", "Y", "S1"}};
  t.slaves = {{"S1", "1", "m"}, {"S1"}};
  zod_test::CollectReporter rep;
  ASSERT_EQ(t.build(&rep), 0) << rep.joined();
  EXPECT_EQ(column_of(t, STREET), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(column_of(t, PHONE), (std::vector<std::string>{"1", "1"}));
  EXPECT_TRUE(rep.has("The relation line at byte 10 has 2 columns instead of 4: skipped"))
      << rep.joined();
  EXPECT_TRUE(rep.has("1 relation lines skipped"));
  EXPECT_TRUE(rep.has("The slave line at byte 7 has 1 columns instead of 3: skipped"));
}

TEST(DastMultiTable, LaterSlaveLineWinsAndMissingSlavesGetEmptyValues) {
  MultiTables t;
  t.masters = {{"M1", "Anna"}, {"M2", "Bert"}, {"M3", "Carl"}};
  t.relations = {{"M1", "a", "X", "S1"}, {"M2", "b", "X", "S9"}, {"M3", "c", "X", "S8"},
                 {"M3", "d", "Y", ""}, {"M2", "e", "Z", "S1"}};
  t.slaves = {{"S1", "old", "o"}, {"S1", "new", "n"}};
  zod_test::CollectReporter rep;
  zod_test::ScopedCollect def;
  ASSERT_EQ(t.build(&rep), 0) << rep.joined();
  EXPECT_EQ(column_of(t, STREET), (std::vector<std::string>{"a", "b", "e", "c", "d"}));
  EXPECT_EQ(column_of(t, PHONE), (std::vector<std::string>{"new", "", "new", "", ""}));
  EXPECT_EQ(column_of(t, MAIL), (std::vector<std::string>{"n", "", "n", "", ""}));
  int warnings = 0;
  for (const std::string& s : def.collect.texts)
    warnings += s.find("No file offset into slave input file found for record 2.") !=
                std::string::npos;
  EXPECT_EQ(warnings, 1) << def.collect.joined();
  EXPECT_TRUE(def.collect.has("2 records in all get empty slave values"));
}

TEST(DastMultiTable, SecondOptimizedRelationFieldAndOptimizedSlaveFieldLoseTheBit) {
  MultiTables t;
  t.masters = {{"M1", "Anna"}};
  t.relations = {{"M1", "b", "X", "S1"}};
  t.slaves = {{"S1", "1", "m"}};
  const char* types[kMultiFields];
  for (int i = 0; i < kMultiFields; ++i) types[i] = kMultiTypes[i];
  types[SID] = "ADVANCED|OPTIMIZED|FULL|ORIGINAL";
  types[PHONE] = "ADVANCED|OPTIMIZED|FULL|ORIGINAL";
  zod_test::CollectReporter rep;
  ASSERT_EQ(t.build(&rep, types), 0) << rep.joined();
  EXPECT_TRUE(rep.has("Relation table field 'SID' is configured as OPTIMIZED. Only a single field on "
                      "the relation table may be optimized. Resetting field to CHANGING"));
  EXPECT_TRUE(rep.has("Slave table field 'PHONE' is configured as OPTIMIZED. Only fields on master "
                      "table may be optimized. Resetting field to CHANGING"));
  EXPECT_EQ(t.base->get_field_type(SID) & FIELD_OPTIMIZED, 0);
  EXPECT_EQ(t.base->get_field_type(PHONE) & FIELD_OPTIMIZED, 0);
  EXPECT_NE(t.base->get_field_type(CITY) & FIELD_OPTIMIZED, 0);
}

struct BadCall {
  const char* name;
  const char* master_id;
  int num_master;
  int num_relation;
  const char* slave_id;
  int slave_offset;
  const char* message;
};

TEST(DastMultiTable, ArgumentsAreCheckedBeforeTheBuild) {
  const BadCall calls[] = {
      {"unknown master id", "NOPE", 2, 4, "SID", 4, "the master id field is no field of the base 'NOPE'"},
      {"null master id", nullptr, 2, 4, "SID", 4, "the master id field is no field of the base ''"},
      {"master id not a master field", "STREET", 2, 4, "SID", 4, "the master id field is no master field 'STREET'"},
      {"no master fields", "MID", 0, 4, "SID", 4, "the number of master fields is outside"},
      {"relation past the fields", "MID", 2, 7, "SID", 4, "the relation fields do not fit"},
      {"relation too small", "MID", 2, 1, "SID", 4, "the relation fields do not fit"},
      {"unknown slave id", "MID", 2, 4, "NOPE", 4, "the slave id field is no field of the base 'NOPE'"},
      {"slave id not last relation field", "MID", 2, 4, "CITY", 4, "the slave id field is not the last relation field 'CITY'"},
      {"slave offset off", "MID", 2, 4, "SID", 5, "the slave offset is not the slave id field's index (5)"},
  };
  for (const BadCall& c : calls) {
    MultiTables t;
    t.masters = {{"M1", "Anna"}};
    t.relations = {{"M1", "b", "X", "S1"}};
    t.slaves = {{"S1", "1", "m"}};
    t.write_files();
    t.base = t.new_base();
    DastParallelResource::set_build_worker_threads(2);
    zod_test::CollectReporter rep;
    int rc = t.base->make_multi_table(c.master_id, c.num_master, t.relation_file().c_str(),
                                      c.num_relation, c.slave_id, t.slave_file().c_str(),
                                      c.slave_offset, t.master_file().c_str(), "NONE", nullptr,
                                      nullptr, &rep);
    EXPECT_EQ(rc, -1) << c.name;
    EXPECT_TRUE(rep.has(c.message)) << c.name << ": " << rep.joined();
    EXPECT_EQ(t.base->numFields, kMultiFields) << c.name;
    EXPECT_EQ(t.base->numRecords, 1u) << c.name;
    EXPECT_EQ(DastParallelResource::get_build_worker_threads(), 2) << c.name;
    DastParallelResource::set_build_worker_threads(1);
  }
}

TEST(DastMultiTable, EmptyBaseAndBuiltBaseAreRefused) {
  MultiTables t;
  t.masters = {{"M1", "Anna"}};
  t.relations = {{"M1", "b", "X", "S1"}};
  t.slaves = {{"S1", "1", "m"}};
  zod_test::CollectReporter rep;
  ASSERT_EQ(t.build(&rep), 0) << rep.joined();
  zod_test::CollectReporter again;
  EXPECT_EQ(t.base->make_multi_table("MID", kNumMaster, t.relation_file().c_str(), kNumRelation,
                                     "SID", t.slave_file().c_str(), kSlaveOffset,
                                     t.master_file().c_str(), "NONE", nullptr, nullptr, &again),
            -1);
  EXPECT_TRUE(again.has("the base already holds records (1)")) << again.joined();

  DastBase* empty = new DastBase(0, nullptr, nullptr, "empty", t.dir.path().c_str(), "utf-8", 0, 0,
                                 "v1", 0, 0);
  zod_test::CollectReporter none;
  EXPECT_EQ(empty->make_multi_table("MID", 1, t.relation_file().c_str(), 2, nullptr, nullptr, 0,
                                    t.master_file().c_str(), "NONE", nullptr, nullptr, &none),
            -1);
  EXPECT_TRUE(none.has("the base has no fields 'empty'")) << none.joined();
  EXPECT_EQ(empty->numFields, 0);
  empty->destroy();
}

TEST(DastMultiTable, EmptyMasterFileFailsNamingIt) {
  MultiTables t;
  t.masters = {};
  t.relations = {{"M1", "b", "X", "S1"}};
  t.slaves = {{"S1", "1", "m"}};
  zod_test::CollectReporter rep;
  EXPECT_EQ(t.build(&rep), -1);
  EXPECT_TRUE(rep.has("the master file holds no records")) << rep.joined();
}

TEST(DastMultiTable, AdvancedMasterIdAndSortedMastersGiveTheSameJoin) {
  const char* types[kMultiFields];
  for (int i = 0; i < kMultiFields; ++i) types[i] = kMultiTypes[i];
  types[MID] = "ADVANCED|CHANGING|NONE|ORIGINAL";
  types[NAME] = "ADVANCED|OPTIMIZED|FULL|ORIGINAL";
  MultiTables t;
  t.masters = {{"M1", "Bert"}, {"M2", "Anna"}, {"M3", "Bert"}};
  t.relations = {{"M3", "c", "X", "S1"}, {"M1", "a", "X", "S1"}, {"M2", "b", "X", "S1"}};
  t.slaves = {{"S1", "1", "m"}};
  zod_test::CollectReporter rep;
  ASSERT_EQ(t.build(&rep, types, "FULL"), 0) << rep.joined();
  // Whatever order the master build chose, each row keeps its master.
  for (Large r = 1; r < t.base->numRecords; ++r) {
    std::string mid = t.value(MID, r), street = t.value(STREET, r), name = t.value(NAME, r);
    EXPECT_EQ(street, mid == "M1" ? "a" : mid == "M2" ? "b" : "c") << r;
    EXPECT_EQ(name, mid == "M2" ? "Anna" : "Bert") << r;
  }
  ZodAttach at;
  Large* recs = nullptr;
  EXPECT_EQ(t.base->get_records_by_id(NAME, "Bert", &recs, &at, nullptr), 2);
}

// ---- saved bases and worker threads ----

namespace {

std::string base_image(DastBase* b) {
  return zod_test::image_of([&](ZodFile* f) { b->save(f); });
}

void fill_example(MultiTables* t, int masters) {
  for (int m = 0; m < masters; ++m) {
    std::string id = "M" + std::to_string(m);
    t->masters.push_back({id, "name" + std::to_string(m % 7)});
    for (int k = 0; k < 1 + m % 3; ++k)
      t->relations.push_back({id, "street" + std::to_string((m * 3 + k) % 11),
                              "city" + std::to_string((m + k) % 4), "S" + std::to_string((m + k) % 9)});
  }
  for (int s = 0; s < 8; ++s)
    t->slaves.push_back({"S" + std::to_string(s), "p" + std::to_string(s % 3), "m" + std::to_string(s)});
}

}  // namespace

TEST(DastMultiTable, SavedBaseReadsBackCopiedAndMapped) {
  MultiTables t;
  fill_example(&t, 40);
  zod_test::CollectReporter rep;
  ASSERT_EQ(t.build(&rep), 0) << rep.joined();
  std::string bytes = base_image(t.base);
  for (zod_test::Mode mode : zod_test::kModes) {
    zod_test::Loaded in(mode, t.dir.file("saved.base"), bytes);
    ASSERT_TRUE(in.ok);
    DastBase* b = new DastBase();
    ASSERT_EQ(b->read(&in.file), 0) << zod_test::mode_name(mode);
    EXPECT_EQ(b->numRecords, t.base->numRecords);
    EXPECT_EQ(b->masterIntMask, t.base->masterIntMask);
    EXPECT_EQ(master_borders(b), master_borders(t.base));
    for (Large r = 1; r < b->numRecords; ++r)
      for (int f = 0; f < kMultiFields; ++f)
        EXPECT_EQ(MultiTables::value_of(b, f, r), t.value(f, r)) << zod_test::mode_name(mode) << r;
    b->destroy();
  }
}

TEST(DastMultiTable, WorkerThreadsAndSingleThreadSwitchesGiveTheSameFiles) {
  std::string reference;
  struct Setting {
    int workers;
    int single_relation;
    int single_slave;
  };
  const Setting settings[] = {{1, 0, 0}, {8, 0, 0}, {8, 1, 0}, {8, 0, 1}, {8, 1, 1}};
  for (const Setting& s : settings) {
    MultiTables t;
    fill_example(&t, 300);
    Workers w(s.workers);
    ScopedSwitch rel("MULTI_TABLE_SINGLE_THREAD_RELATION", s.single_relation);
    ScopedSwitch slave("MULTI_TABLE_SINGLE_THREAD_SLAVE", s.single_slave);
    zod_test::CollectReporter rep;
    ASSERT_EQ(t.build(&rep), 0) << rep.joined();
    EXPECT_EQ(DastParallelResource::get_build_worker_threads(), s.workers);
    std::string image = base_image(t.base);
    // The base file names its directory: compare without it.
    for (size_t at; (at = image.find(t.dir.path())) != std::string::npos;)
      image.replace(at, t.dir.path().size(), std::string(t.dir.path().size(), '#'));
    for (const char* f : {"STREET.tera", "CITY.tera", "PHONE.tera", "NAME.tera", "MID.tera"})
      image += zod_test::slurp(t.dir.file(f));
    if (reference.empty())
      reference = image;
    else
      EXPECT_TRUE(image == reference) << s.workers << s.single_relation << s.single_slave;
  }
}

TEST(DastMultiTable, DebugTablesAreWrittenInEntryOrder) {
  MultiTables t;
  t.masters = {{"M1", "Anna"}, {"M2", "Bert"}};
  t.relations = {{"M2", "a", "X", "S1"}, {"M1", "b", "X", "S1"}};
  t.slaves = {{"S1", "1", "m"}};
  std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(t.dir.path());
  {
    ScopedSwitch debug("MUTLI_TABLE_DEBUG_TABLES", 1);
    zod_test::CollectReporter rep;
    EXPECT_EQ(t.build(&rep), 0) << rep.joined();
  }
  std::filesystem::current_path(cwd);
  EXPECT_EQ(zod_test::slurp(t.dir.file("tables.relation.debug.txt")), "M1\tb\tX\tS1\nM2\ta\tX\tS1\n");
  EXPECT_EQ(zod_test::slurp(t.dir.file("tables.slave.debug.txt")), "S1\t1\tm\nS1\t1\tm\n");
}
