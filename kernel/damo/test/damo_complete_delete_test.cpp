// Table completer over a main base: deletion files, the relations they and
// changed dimension lines pull into an update, the deletion-set file byte
// for byte, the missing-base faults, and generated deliveries compared with
// a std::map model: the completed files and the deletion set follow the
// model, and the base minus the deletion set plus the update's rows equals a
// full completion of the delivered state.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/damo/damo_complete.h"
#include "kernel/damo/damo_complete_delete.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_except.h"

using zod_test::CollectReporter;
using zod_test::slurp;
using zod_test::spit;

namespace {

typedef std::vector<std::string> Row;

std::string text_of(const Row& r) {
  std::string s;
  for (size_t i = 0; i < r.size(); i++) s += (i ? "\t" : "") + r[i];
  return s + "\n";
}

// The rows of a text of TAB-separated lines, each ended by a line feed.
std::vector<Row> rows_of(const std::string& text) {
  std::vector<Row> rows;
  Row r(1);
  for (char c : text) {
    if (c == '\n') {
      rows.push_back(r);
      r.assign(1, "");
    } else if (c == '\t') {
      r.emplace_back();
    } else {
      r.back() += c;
    }
  }
  return rows;
}

// Master NAME MID (key 1), relation MID STREET CITY SID (keys 0 and 3),
// slave SID PHONE MAIL (key 0): base fields NAME MID STREET CITY SID PHONE
// MAIL, the relation at offset 1 and the slave at offset 4.
constexpr int kMaster = 2, kRelation = 4, kSlave = 3, kFields = 7;

struct Tables {
  zod_test::TempDir dir;
  std::string master = dir.file("master.txt");
  std::string relation = dir.file("relation.txt");
  std::string slave = dir.file("slave.txt");
  std::string mdel = dir.file("master.del");
  std::string rdel = dir.file("relation.del");
  std::string sdel = dir.file("slave.del");
  std::string delset = dir.file("delset.bin");

  std::string out(const std::string& path) const { return slurp(path + ".comp"); }
  void write(const std::string& m, const std::string& r, const std::string& s) const {
    spit(master, m);
    spit(relation, r);
    spit(slave, s);
  }
};

std::unique_ptr<DamoTableCompleter> make_completer(const Tables& t, bool with_slave = true,
                                                   const int* ids = nullptr, int nids = 0,
                                                   int consolidate = 0,
                                                   const char* join = nullptr) {
  return std::make_unique<DamoTableCompleter>(
      t.master.c_str(), t.relation.c_str(), with_slave ? t.slave.c_str() : nullptr, 1, 0, 3, 0,
      kMaster, kRelation, kSlave, join, ids, nids, nullptr, consolidate);
}

// A multi-table base built from `t`'s tables (completed files or not).
DastBase* build_base(const Tables& t, const std::string& m, const std::string& r,
                     const std::string& s) {
  static const char* const names[] = {"NAME", "MID", "STREET", "CITY", "SID", "PHONE", "MAIL"};
  static const char* const types[] = {
      "ADVANCED|CHANGING|FULL|ORIGINAL", "ADVANCED|CHANGING|NONE|ORIGINAL",
      "ADVANCED|CHANGING|FULL|ORIGINAL", "ADVANCED|OPTIMIZED|FULL|ORIGINAL",
      "ADVANCED|CHANGING|FULL|ORIGINAL", "ADVANCED|CHANGING|FULL|ORIGINAL",
      "BASIC|CHANGING|NONE|ORIGINAL"};
  auto* base = new DastBase(kFields, names, nullptr, "multi", t.dir.path().c_str(), "utf-8", 0, 0,
                            "v1", 0, 0);
  for (int i = 0; i < kFields; ++i)
    EXPECT_EQ(base->assign(names[i], types[i], 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, -1, ZodReporter::null(), 0),
              0);
  CollectReporter rep;
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(base->make_multi_table("MID", kMaster, r.c_str(), kRelation, "SID", s.c_str(), 4,
                                   m.c_str(), "NONE", t.dir.file("multi.base").c_str(), nullptr,
                                   &rep),
            0)
      << rep.joined();
  return base;
}

// Holds a base and gives its reference back.
struct BaseRef {
  DastBase* base;
  ~BaseRef() {
    if (base) base->destroy();
  }
};

// The base's record `id` as its seven field strings.
Row record_of(DastBase* base, Large id) {
  Row r;
  ZodAttach at;
  for (int f = 0; f < kFields; f++) {
    const char* s = base->get_base_field(f)->get_string_by_recordid(id, nullptr, nullptr, &at,
                                                                    ALIAS_DISPLAY_ALL);
    r.push_back(s ? s : "");
  }
  return r;
}

std::vector<Large> delset_ids(const std::string& bytes) {
  std::vector<Large> ids;
  int n = 0;
  memcpy(&n, bytes.data(), 4);
  for (int i = 0; i < n; i++) {
    Large id;
    memcpy(&id, bytes.data() + 8 + 4 * i, 4);
    ids.push_back(id);
  }
  return ids;
}

VInt record_id(DastBase* base, const char* mid, const char* sid) {
  const char* line[] = {mid, "", "", sid};
  int ids[] = {0, 3};
  return base->get_unrolled_record_id(1, line, 2, ids, nullptr);
}

// The first delivery of most table tests: three masters, four relations,
// two slaves.
const char* const kMasters = "Anna\tM1\nBert\tM2\nCarl\tM3\n";
const char* const kRelations =
    "M1\tMain\tC1\tS1\nM1\tSide\tC1\tS2\nM2\tHigh\tC2\tS2\nM3\tLow\tC3\tS1\n";
const char* const kSlaves = "S1\t111\ta@x\nS2\t222\tb@x\n";

// A base of the first delivery in `first`, and the tables of the update in
// `t` (all three present, empty unless written).
struct Update {
  Tables first;
  Tables t;
  BaseRef ref{nullptr};
  Update() {
    first.write(kMasters, kRelations, kSlaves);
    ref.base = build_base(first, first.master, first.relation, first.slave);
    t.write("", "", "");
  }
  DastBase* base() const { return ref.base; }
};

// ---------------------------------------------------------------- deletion files

TEST(DamoCompleteDelete, DeletedMasterJoinsArtificialOrRedeliveredPartner) {
  for (bool redeliver : {false, true}) {
    SCOPED_TRACE(redeliver ? "redelivered" : "deleted only");
    Update u;
    spit(u.t.mdel, "M1\n");
    if (redeliver) spit(u.t.master, "<UNKNOWN>\tM1\n");
    auto tc = make_completer(u.t);
    tc->set_main_base(u.base());
    CollectReporter rep;
    ASSERT_EQ(tc->delete_entries(u.t.mdel.c_str(), nullptr, nullptr, &rep), 0);
    EXPECT_TRUE(rep.has("Processed 1 lines in deletion file '" + u.t.mdel +
                        "' which affected 2 records"));
    EXPECT_EQ(tc->masterDelSet.size(), 2);
    ASSERT_EQ(tc->run(&rep), 0) << rep.joined();
    EXPECT_EQ(u.t.out(u.t.relation), "M1\tMain\tC1\tS1\nM1\tSide\tC1\tS2\n");
    // A deleted key inherits nothing: "<UNKNOWN>" stays as delivered.
    EXPECT_EQ(u.t.out(u.t.master), redeliver ? "<UNKNOWN>\tM1\n" : "\tM1\n");
    EXPECT_EQ(u.t.out(u.t.slave), "S1\t111\ta@x\nS2\t222\tb@x\n");
    EXPECT_EQ(tc->dump_delset(u.t.delset.c_str(), &rep), 2);
    std::vector<Large> ids = delset_ids(slurp(u.t.delset));
    std::vector<Large> want = {(Large)record_id(u.base(), "M1", "S1"),
                               (Large)record_id(u.base(), "M1", "S2")};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ids, want);
  }
}

TEST(DamoCompleteDelete, DeletedSlaveRewritesItsRelations) {
  Update u;
  spit(u.t.sdel, "S2\nS9\n");
  auto tc = make_completer(u.t);
  tc->set_main_base(u.base());
  CollectReporter rep;
  ASSERT_EQ(tc->delete_entries(nullptr, nullptr, u.t.sdel.c_str(), &rep), 0);
  EXPECT_TRUE(rep.has("Processed 2 lines in deletion file '" + u.t.sdel +
                      "' which affected 2 records"));
  ASSERT_EQ(tc->run(&rep), 0);
  EXPECT_EQ(u.t.out(u.t.relation), "M1\tSide\tC1\tS2\nM2\tHigh\tC2\tS2\n");
  EXPECT_EQ(u.t.out(u.t.master), "Anna\tM1\nBert\tM2\n");
  EXPECT_EQ(u.t.out(u.t.slave), "S2\t\t\n");
}

TEST(DamoCompleteDelete, DeletedRelationRewritesTheOthersOfItsPartners) {
  Update u;
  spit(u.t.rdel, "M1\tS1\n");
  auto tc = make_completer(u.t);
  tc->set_main_base(u.base());
  CollectReporter rep;
  ASSERT_EQ(tc->delete_entries(nullptr, u.t.rdel.c_str(), nullptr, &rep), 0);
  EXPECT_TRUE(rep.has("Processed 1 lines in deletion file '" + u.t.rdel +
                      "' which affected 1 records"));
  EXPECT_EQ(tc->explicitDeletes.size(), 1);
  EXPECT_TRUE(tc->explicitDeletes.has(record_id(u.base(), "M1", "S1")));
  // The partners' stored lines are in the trees, named after the deletion file.
  DamoTableCompleter::TableEntry** m1 = tc->masterTree.search("M1");
  ASSERT_NE(m1, nullptr);
  EXPECT_STREQ((*m1)->get_entry(0), "Anna");
  EXPECT_EQ(std::string((*m1)->get_filename()), u.t.rdel);
  ASSERT_NE(tc->slaveTree.search("S1"), nullptr);
  ASSERT_EQ(tc->run(&rep), 0);
  // M1's other relation and S1's other relation are written anew.
  EXPECT_EQ(u.t.out(u.t.relation), "M1\tSide\tC1\tS2\nM3\tLow\tC3\tS1\n");
  EXPECT_EQ(u.t.out(u.t.master), "Anna\tM1\nCarl\tM3\n");
  EXPECT_EQ(u.t.out(u.t.slave), "S1\t111\ta@x\nS2\t222\tb@x\n");
  EXPECT_EQ(tc->dump_delset(u.t.delset.c_str(), &rep), 3);
}

TEST(DamoCompleteDelete, RelationDeletionLinesOfTheWrongWidthOrNotInTheBase) {
  Update u;
  spit(u.t.rdel, "M1\tS1\textra\nM2\nM9\tS1\n\nM2\tS2\n");
  auto tc = make_completer(u.t);
  tc->set_main_base(u.base());
  CollectReporter rep;
  EXPECT_EQ(tc->delete_from_relation_table(u.t.rdel.c_str(), &rep), 1);
  EXPECT_TRUE(rep.has("Error in line 0 of deletion file '" + u.t.rdel +
                      "'. Expected 2 fields but line contains 3. Skipping line."));
  EXPECT_TRUE(rep.has("Error in line 1 of deletion file '" + u.t.rdel +
                      "'. Expected 2 fields but line contains 1. Skipping line."));
  // M9 is not in the base: counted, nothing added.
  EXPECT_TRUE(rep.has("Processed 2 lines in deletion file '" + u.t.rdel +
                      "' which affected 1 records"));
  EXPECT_TRUE(tc->explicitDeletes.has(record_id(u.base(), "M2", "S2")));
}

TEST(DamoCompleteDelete, MissingFiles) {
  Update u;
  auto tc = make_completer(u.t);
  tc->set_main_base(u.base());
  CollectReporter rep;
  std::string none = u.t.dir.file("none.del");
  EXPECT_EQ(tc->delete_entries(none.c_str(), nullptr, none.c_str(), &rep), 0);
  EXPECT_TRUE(rep.texts.empty()) << rep.joined();
  // Without a slave table a slave deletion file has no keys to name.
  spit(u.t.sdel, "S1\n");
  auto no_slave = make_completer(u.t, false);
  no_slave->set_main_base(u.base());
  EXPECT_EQ(no_slave->delete_entries(nullptr, nullptr, u.t.sdel.c_str(), &rep), 0);
  EXPECT_TRUE(rep.has("Slave deletion file '" + u.t.sdel + "' ignored: no slave table"));
  EXPECT_EQ(no_slave->slaveDelSet.size(), 0);
  try {
    tc->delete_entries(nullptr, none.c_str(), nullptr, &rep);
    ADD_FAILURE() << "no exception";
  } catch (const ZodException& e) {
    EXPECT_STREQ(e.get_cond(), "File not found");
  }
}

TEST(DamoCompleteDelete, ChangedMasterPullsAllItsRelationsWithAndWithoutSlave) {
  for (bool with_slave : {true, false}) {
    SCOPED_TRACE(with_slave ? "slave" : "no slave");
    Update u;
    spit(u.t.master, "Anne\tM1\nBert\tM2\n");  // M2 unchanged
    auto tc = make_completer(u.t, with_slave);
    tc->set_main_base(u.base());
    CollectReporter rep;
    ASSERT_EQ(tc->run(&rep), 0) << rep.joined();
    if (with_slave) {
      EXPECT_EQ(u.t.out(u.t.relation), "M1\tMain\tC1\tS1\nM1\tSide\tC1\tS2\n");
      EXPECT_EQ(u.t.out(u.t.slave), "S1\t111\ta@x\nS2\t222\tb@x\n");
    } else {
      // The relation key is the master key alone: one line per master.
      std::string rel = u.t.out(u.t.relation);
      EXPECT_TRUE(rel == "M1\tMain\tC1\tS1\n" || rel == "M1\tSide\tC1\tS2\n") << rel;
    }
    EXPECT_EQ(u.t.out(u.t.master), "Anne\tM1\n");
    EXPECT_EQ(tc->dump_delset(u.t.delset.c_str(), &rep), 2);
    std::vector<Large> want = {(Large)record_id(u.base(), "M1", "S1"),
                               (Large)record_id(u.base(), "M1", "S2")};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(delset_ids(slurp(u.t.delset)), want);
  }
}

TEST(DamoCompleteDelete, RelationKeyWithoutTheMasterColumnTakesItFromTheRecord) {
  Update u;
  spit(u.t.rdel, "Main\tS1\n");
  int ids[] = {1, 3};  // STREET and SID
  auto tc = make_completer(u.t, true, ids, 2);
  tc->set_main_base(u.base());
  CollectReporter rep;
  ASSERT_EQ(tc->delete_entries(nullptr, u.t.rdel.c_str(), nullptr, &rep), 0);
  EXPECT_TRUE(tc->explicitDeletes.has(record_id(u.base(), "M1", "S1")));
  EXPECT_NE(tc->masterTree.search("M1"), nullptr);
  EXPECT_NE(tc->slaveTree.search("S1"), nullptr);
}

TEST(DamoCompleteDelete, HelperStepsForOneKey) {
  Update u;
  auto tc = make_completer(u.t);
  tc->set_main_base(u.base());
  CollectReporter rep;
  DeletionHelper helper{"named.del", 1, 0, kMaster, u.base(), &tc->masterTree,
                        &tc->masterDelSet, tc.get(), &tc->conMem};
  // A key the base does not hold enters nothing.
  EXPECT_EQ(helper.process_relation("M9", 3, &rep), 1);
  EXPECT_EQ(tc->masterTree.search("M9"), nullptr);
  EXPECT_EQ(tc->relationTree.size(), 1);
  // A deleted key's relations are entered, named after the deletion line.
  EXPECT_EQ(helper.process_dimension("M2", 4, &rep), 1);
  EXPECT_EQ(tc->masterTree.search("M2"), nullptr);
  ASSERT_EQ(tc->relationTree.size(), 2);
  const char* k[] = {"M2", "S2"};
  DamoTableCompleter::RelationKey key{2, k};
  DamoTableCompleter::TableEntry** e = tc->relationTree.search(&key);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ((*e)->get_filename(), "named.del");
  EXPECT_EQ((*e)->get_line_number(), 4);
  EXPECT_STREQ((*e)->get_entry(1), "High");
  EXPECT_TRUE(tc->implicitDeletes.has(record_id(u.base(), "M2", "S2")));
}

TEST(DamoCompleteDelete, AMasterThatGainsARelationLosesItsOuterJoinRecord) {
  Tables first;
  first.write("Anna\tM1\nDora\tM4\n", "M1\tMain\tC1\tS1\n", "S1\t111\ta@x\n");
  {
    auto full = make_completer(first, true, nullptr, 0, 1, "left_outer");
    CollectReporter rep;
    ASSERT_EQ(full->run(&rep), 0);
  }
  ASSERT_EQ(first.out(first.relation), "M1\tMain\tC1\tS1\nM4\t\t\t<unknown>\n");
  BaseRef ref{build_base(first, first.master + ".comp", first.relation + ".comp",
                         first.slave + ".comp")};
  VInt outer = record_id(ref.base, "M4", "<unknown>");
  ASSERT_GT(outer, 0);

  Tables t;
  t.write("", "M4\tNew\tC4\tS1\n", "");
  auto tc = make_completer(t, true, nullptr, 0, 0, "left_outer");
  tc->set_main_base(ref.base);
  CollectReporter rep;
  ASSERT_EQ(tc->run(&rep), 0);
  EXPECT_EQ(t.out(t.relation), "M4\tNew\tC4\tS1\n");
  EXPECT_EQ(t.out(t.master), "Dora\tM4\n");
  EXPECT_EQ(t.out(t.slave), "S1\t111\ta@x\n");
  EXPECT_EQ(tc->dump_delset(t.delset.c_str(), &rep), 1);
  EXPECT_EQ(delset_ids(slurp(t.delset)), std::vector<Large>{(Large)outer});
}

// ---------------------------------------------------------------- missing main base

TEST(DamoCompleteDelete, WithoutMainBaseEveryStepAnswersMinusOne) {
  Tables t;
  t.write(kMasters, kRelations, kSlaves);
  spit(t.mdel, "M1\n");
  spit(t.rdel, "M1\tS1\n");
  auto tc = make_completer(t);
  CollectReporter rep;
  DamoTableCompleter::KeyMap keys([](const char* a, const char* b) { return strcmp(a, b); });
  ZodAttach at;
  EXPECT_EQ(tc->delete_entries(t.mdel.c_str(), t.rdel.c_str(), nullptr, &rep), -1);
  EXPECT_TRUE(rep.has("Cannot apply deletion files: No main base specified"));
  EXPECT_EQ(tc->delete_from_dimension_table(&keys, &tc->masterDelSet, 1, 0, t.mdel.c_str(), &rep,
                                            &at),
            -1);
  EXPECT_EQ(tc->delete_from_relation_table(t.rdel.c_str(), &rep), -1);
  EXPECT_EQ(tc->add_affected_relations("f", 0, 1, 0, "M1", &at, &rep), -1);
  EXPECT_EQ(tc->dump_delset(t.delset.c_str(), &rep), -1);
  EXPECT_TRUE(rep.has("Cannot dump deletion set: No main base specified"));
  struct stat st;
  EXPECT_NE(stat(t.delset.c_str(), &st), 0);
}

// ---------------------------------------------------------------- deletion set

TEST(DamoCompleteDelset, FileBytesAndTheBaseReadsThem) {
  Update u;
  auto tc = make_completer(u.t);
  tc->set_main_base(u.base());
  CollectReporter rep;
  // Empty: four bytes holding 0.
  EXPECT_EQ(tc->dump_delset(u.t.delset.c_str(), &rep), 0);
  EXPECT_EQ(slurp(u.t.delset), std::string(4, '\0'));
  EXPECT_TRUE(rep.has("Dumping a deletion set with 0 records"));
  EXPECT_TRUE(rep.has("MD5 hash of file '" + u.t.delset + "': "));
  ZodAttach at;
  DastInfoList* empty = u.base()->load_delset(u.t.delset.c_str(), &at);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->get_size(), 0);

  // The same id in several sets is written once, ascending.
  tc->implicitDeletes.put(3);
  tc->explicitDeletes.put(1);
  tc->masterDelSet.put(3);
  tc->slaveDelSet.put(2);
  for (int round = 0; round < 2; round++) {  // dumping again writes the same union
    EXPECT_EQ(tc->dump_delset(u.t.delset.c_str(), &rep), 3);
    const unsigned char want[] = {3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
    EXPECT_EQ(slurp(u.t.delset), std::string((const char*)want, sizeof(want)));
  }
  EXPECT_EQ(tc->implicitDeletes.size(), 1);
  DastInfoList* list = u.base()->load_delset(u.t.delset.c_str(), &at);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->get_size(), 3);
  for (VInt id : {1, 2, 3}) EXPECT_TRUE(list->has((Large)id));
}

TEST(DamoCompleteDelset, AFileThatCannotBeCreatedAnswersMinusOne) {
  Update u;
  auto tc = make_completer(u.t);
  tc->set_main_base(u.base());
  ASSERT_EQ(mkdir(u.t.delset.c_str(), 0700), 0);
  CollectReporter rep;
  zod_test::ScopedCollect errors;
  EXPECT_EQ(tc->dump_delset(u.t.delset.c_str(), &rep), -1);
  EXPECT_TRUE(errors.collect.has("file.build(filename, rep)") ||
              rep.has("file.build(filename, rep)"));
  rmdir(u.t.delset.c_str());
  std::string no_dir = u.t.dir.file("no/such/dir.bin");
  EXPECT_EQ(tc->dump_delset(no_dir.c_str(), &rep), -1);
}

// ---------------------------------------------------------------- model

typedef std::pair<std::string, std::string> RelKey;  // master key, slave key

const char* const kOuter = "<unknown>";

// The three tables as a base knows them: one line per key; the relations
// without outer-join lines.
struct State {
  std::map<std::string, Row> masters, slaves;
  std::map<RelKey, Row> relations;

  Row master(const std::string& k) const {
    auto it = masters.find(k);
    return it != masters.end() ? it->second : Row{"", k};
  }
  Row slave(const std::string& k) const {
    auto it = slaves.find(k);
    return it != slaves.end() ? it->second : Row{k, "", ""};
  }
  // A base record: the relation joined with its partners, made up where missing.
  Row joined(const Row& rel) const {
    Row m = master(rel[0]), s = slave(rel[3]);
    return {m[0], rel[0], rel[1], rel[2], rel[3], s[1], s[2]};
  }
  // The records of a full completion by join type `join`: the relations,
  // then the dimension lines without one that the join type keeps, each
  // with an outer-join relation line and partner.
  std::vector<Row> records(int join) const {
    std::vector<Row> rows;
    std::set<std::string> used_m, used_s;
    for (const auto& kv : relations) {
      rows.push_back(joined(kv.second));
      used_m.insert(kv.first.first);
      used_s.insert(kv.first.second);
    }
    if (join & DamoTableCompleter::LEFT)
      for (const auto& kv : masters)
        if (!used_m.count(kv.first))
          rows.push_back({kv.second[0], kv.first, "", "", kOuter, "", ""});
    if (join & DamoTableCompleter::RIGHT)
      for (const auto& kv : slaves)
        if (!used_s.count(kv.first))
          rows.push_back({"", kOuter, "", "", kv.first, kv.second[1], kv.second[2]});
    return rows;
  }
  // The state that a base of `records` holds.
  static State of_records(const std::vector<Row>& records) {
    State s;
    for (const Row& r : records) {
      if (r[1] != kOuter) s.masters[r[1]] = {r[0], r[1]};
      if (r[4] != kOuter) s.slaves[r[4]] = {r[4], r[5], r[6]};
      if (r[1] != kOuter && r[4] != kOuter) s.relations[{r[1], r[4]}] = {r[1], r[2], r[3], r[4]};
    }
    return s;
  }
};

// One delivery: dimension and relation lines, and the three deletion files.
struct Delivery {
  std::vector<Row> masters, relations, slaves;
  std::vector<std::string> mdel, sdel;
  std::vector<RelKey> rdel;
};

// Applies dimension lines as the completer reads them: "<UNKNOWN>" takes the
// known column; a line that differs from the known one (or has none)
// replaces it and marks its key changed.
void apply_dimension(std::map<std::string, Row>* known, const std::vector<Row>& lines,
                     size_t key_col, std::set<std::string>* changed) {
  for (Row line : lines) {
    const std::string& key = line[key_col];
    auto it = known->find(key);
    bool differs = it == known->end();
    for (size_t j = 0; it != known->end() && j < line.size(); j++) {
      if (line[j] == "<UNKNOWN>") line[j] = it->second[j];
      differs = differs || line[j] != it->second[j];
    }
    if (differs) {
      (*known)[key] = line;
      changed->insert(key);
    }
  }
}

// What an update of a base (its state and its records' relation keys) by
// `d` must give: the new state, the relation keys that the update writes,
// the dimension keys in the trees, and the base records it deletes.
struct Expected {
  State next;
  std::set<RelKey> written, deleted;
  std::set<std::string> treeMasters, treeSlaves;
  int explicitFound = 0;  // deleted relation lines found in the base
  int keysDeleted = 0;    // base records of deleted dimension keys
  int outerDropped = 0;   // outer-join records of keys that gained a relation
};

Expected expect(const State& base, const std::vector<RelKey>& record_keys, const Delivery& d) {
  Expected e;
  e.next = base;
  State& n = e.next;
  std::set<std::string> mdel(d.mdel.begin(), d.mdel.end()), sdel(d.sdel.begin(), d.sdel.end());
  std::set<RelKey> explicit_keys, delivered;
  for (const RelKey& k : d.rdel)
    if (base.relations.count(k)) explicit_keys.insert(k);
  for (const std::string& k : mdel) n.masters.erase(k);
  for (const std::string& k : sdel) n.slaves.erase(k);
  for (const RelKey& k : explicit_keys) n.relations.erase(k);
  std::set<std::string> changed_m, changed_s;
  apply_dimension(&n.masters, d.masters, 1, &changed_m);
  apply_dimension(&n.slaves, d.slaves, 0, &changed_s);
  std::set<std::string> touched_m = mdel, touched_s = sdel, new_m, new_s;
  touched_m.insert(changed_m.begin(), changed_m.end());
  touched_s.insert(changed_s.begin(), changed_s.end());
  e.treeMasters = changed_m;
  e.treeSlaves = changed_s;
  for (const RelKey& k : explicit_keys) {
    touched_m.insert(k.first);
    touched_s.insert(k.second);
    // The stored partners of a deleted relation line enter the trees.
    if (!mdel.count(k.first)) e.treeMasters.insert(k.first);
    if (!sdel.count(k.second)) e.treeSlaves.insert(k.second);
  }
  for (const Row& r : d.relations) {
    RelKey k{r[0], r[3]};
    n.relations[k] = r;
    delivered.insert(k);
    if (!base.relations.count(k)) {
      new_m.insert(k.first);
      new_s.insert(k.second);
    }
  }
  e.explicitFound = (int)explicit_keys.size();
  for (const RelKey& k : record_keys) {
    bool outer_m = k.second == kOuter, outer_s = k.first == kOuter;
    bool touched = touched_m.count(k.first) || touched_s.count(k.second);
    bool outer_dropped = (outer_m && new_m.count(k.first)) || (outer_s && new_s.count(k.second));
    if (touched && !outer_m && !outer_s && !explicit_keys.count(k)) e.written.insert(k);
    if (touched || outer_dropped || explicit_keys.count(k) || delivered.count(k))
      e.deleted.insert(k);
    e.keysDeleted += mdel.count(k.first) || sdel.count(k.second);
    e.outerDropped += outer_dropped;
  }
  e.written.insert(delivered.begin(), delivered.end());
  for (const RelKey& k : e.written) {
    e.treeMasters.insert(k.first);
    e.treeSlaves.insert(k.second);
  }
  return e;
}

// The three completed files that `e` leads to under join type `join`.
void expected_files(const Expected& e, int join, std::string* m_out, std::string* r_out,
                    std::string* s_out) {
  std::set<std::string> used_m, used_s;
  for (const RelKey& k : e.written) {
    *r_out += text_of(e.next.relations.at(k));
    used_m.insert(k.first);
    used_s.insert(k.second);
  }
  bool unmatched_m = false, unmatched_s = false;
  for (const std::string& k : e.treeMasters) {
    bool used = used_m.count(k) > 0;
    if (!used && !(join & DamoTableCompleter::LEFT)) continue;
    if (!used) *r_out += text_of({k, "", "", kOuter});
    *m_out += text_of(e.next.master(k));
    unmatched_m = unmatched_m || !used;
  }
  for (const std::string& k : e.treeSlaves) {
    bool used = used_s.count(k) > 0;
    if (!used && !(join & DamoTableCompleter::RIGHT)) continue;
    if (!used) *r_out += text_of({kOuter, "", "", k});
    *s_out += text_of(e.next.slave(k));
    unmatched_s = unmatched_s || !used;
  }
  if (unmatched_m) *s_out += text_of({kOuter, "", ""});
  if (unmatched_s) *m_out += text_of({"", kOuter});
}

std::string pick(std::mt19937& rng, const std::vector<std::string>& from) {
  return from[rng() % from.size()];
}

std::string lines_of(const std::vector<Row>& rows) {
  std::string s;
  for (const Row& r : rows) s += text_of(r);
  return s;
}

std::multiset<Row> multiset_of(const std::vector<Row>& rows) {
  return std::multiset<Row>(rows.begin(), rows.end());
}

// A first delivery: masters, slaves and relations over small key sets.
State first_state(std::mt19937& rng, const std::vector<std::string>& mkeys,
                  const std::vector<std::string>& skeys, const std::vector<std::string>& vals) {
  State first;
  for (int i = 0, n = (int)(rng() % 7); i < n; i++) {
    std::string k = pick(rng, mkeys);
    first.masters[k] = {pick(rng, vals), k};
  }
  for (int i = 0, n = (int)(rng() % 5); i < n; i++) {
    std::string k = pick(rng, skeys);
    first.slaves[k] = {k, pick(rng, vals), pick(rng, vals)};
  }
  for (int i = 0, n = 1 + (int)(rng() % 12); i < n; i++) {
    std::string m = pick(rng, mkeys), s = pick(rng, skeys);
    first.relations[{m, s}] = {m, pick(rng, vals), pick(rng, vals), s};
  }
  return first;
}

// The next delivery; deleted relations are mostly relations of the base.
Delivery next_delivery(std::mt19937& rng, const State& known, const std::vector<std::string>& mkeys,
                       const std::vector<std::string>& skeys,
                       const std::vector<std::string>& vals) {
  const std::vector<std::string> dvals = {"", "a", "b", "c d", "<UNKNOWN>", "<UNKNOWN>"};
  Delivery d;
  for (int i = 0, n = (int)(rng() % 4); i < n; i++)
    d.masters.push_back({pick(rng, dvals), pick(rng, mkeys)});
  for (int i = 0, n = (int)(rng() % 4); i < n; i++)
    d.slaves.push_back({pick(rng, skeys), pick(rng, dvals), pick(rng, dvals)});
  for (int i = 0, n = (int)(rng() % 4); i < n; i++)
    d.relations.push_back({pick(rng, mkeys), pick(rng, vals), pick(rng, vals), pick(rng, skeys)});
  for (int i = 0, n = (int)(rng() % 3); i < n; i++) d.mdel.push_back(pick(rng, mkeys));
  for (int i = 0, n = (int)(rng() % 3); i < n; i++) d.sdel.push_back(pick(rng, skeys));
  for (int i = 0, n = (int)(rng() % 3); i < n; i++) {
    if (rng() % 3 && !known.relations.empty()) {
      auto it = known.relations.begin();
      std::advance(it, rng() % known.relations.size());
      d.rdel.push_back(it->first);
    } else {
      d.rdel.push_back({pick(rng, mkeys), pick(rng, skeys)});
    }
  }
  return d;
}

void write_delivery(const Tables& t, const Delivery& d) {
  t.write(lines_of(d.masters), lines_of(d.relations), lines_of(d.slaves));
  std::string mdel, sdel, rdel;
  for (const std::string& k : d.mdel) mdel += k + "\n";
  for (const std::string& k : d.sdel) sdel += k + "\n";
  for (const RelKey& k : d.rdel) rdel += k.first + "\t" + k.second + "\n";
  spit(t.mdel, mdel);
  spit(t.sdel, sdel);
  spit(t.rdel, rdel);
}

TEST(DamoCompleteDeleteModel, GeneratedUpdatesFollowTheModelForEveryJoinType) {
  static const char* const joins[] = {"inner", "left_outer", "right_outer", "full_outer"};
  std::mt19937 rng(20261215);
  // Master keys sort before the outer-join id "<unknown>", which the
  // completed master file of a right or full outer join holds last: the
  // base reads its master keys in the file's order.
  std::vector<std::string> mkeys, skeys;
  for (int i = 0; i < 8; i++) mkeys.push_back("1" + std::to_string(i));
  for (int i = 0; i < 6; i++) skeys.push_back("s" + std::to_string(i));
  const std::vector<std::string> vals = {"", "a", "b", "c d"};
  // How often the generator reached each kind of change, per join type.
  int written[4] = {}, kept[4] = {}, explicit_found[4] = {}, keys_deleted[4] = {},
      made_up[4] = {}, outer_dropped[4] = {};
  for (int round = 0; round < 96; round++) {
    const int join = round % 4;
    SCOPED_TRACE(std::string(joins[join]) + " round " + std::to_string(round));
    // The first delivery, completed in full and built into the base.
    State first = first_state(rng, mkeys, skeys, vals);
    Tables t0;
    std::vector<Row> ms, rs, ss;
    for (const auto& kv : first.masters) ms.push_back(kv.second);
    for (const auto& kv : first.slaves) ss.push_back(kv.second);
    for (const auto& kv : first.relations) rs.push_back(kv.second);
    t0.write(lines_of(ms), lines_of(rs), lines_of(ss));
    {
      auto full = make_completer(t0, true, nullptr, 0, 1, joins[join]);
      CollectReporter rep;
      ASSERT_EQ(full->run(&rep), 0);
    }
    BaseRef ref{build_base(t0, t0.master + ".comp", t0.relation + ".comp", t0.slave + ".comp")};
    DastBase* base = ref.base;
    std::vector<Row> base_records;
    std::vector<RelKey> record_keys;
    for (Large id = 1; id < (Large)base->get_num_records(); id++) {
      base_records.push_back(record_of(base, id));
      record_keys.push_back({base_records.back()[1], base_records.back()[4]});
    }
    ASSERT_EQ(multiset_of(base_records), multiset_of(first.records(join)));
    State known = State::of_records(base_records);

    // The next delivery as an update of the base.
    Delivery d = next_delivery(rng, known, mkeys, skeys, vals);
    Tables t;
    write_delivery(t, d);
    auto tc = make_completer(t, true, nullptr, 0, 0, joins[join]);
    tc->set_main_base(base);
    CollectReporter rep;
    ASSERT_EQ(tc->delete_entries(t.mdel.c_str(), t.rdel.c_str(), t.sdel.c_str(), &rep), 0);
    ASSERT_EQ(tc->run(&rep), 0);
    int count = tc->dump_delset(t.delset.c_str(), &rep);
    ASSERT_GE(count, 0);

    Expected e = expect(known, record_keys, d);
    std::string m_out, r_out, s_out;
    expected_files(e, join, &m_out, &r_out, &s_out);
    EXPECT_EQ(t.out(t.relation), r_out);
    EXPECT_EQ(t.out(t.master), m_out);
    EXPECT_EQ(t.out(t.slave), s_out);

    // The deletion set: the base records of the deleted keys, ascending, once each.
    std::vector<Large> ids = delset_ids(slurp(t.delset));
    ASSERT_EQ((int)ids.size(), count);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    std::set<Large> dropped(ids.begin(), ids.end());
    EXPECT_EQ(dropped.size(), ids.size());
    std::set<RelKey> deleted;
    for (Large id : ids) deleted.insert(record_keys.at(id - 1));
    EXPECT_EQ(deleted, e.deleted);

    // The base minus the deletion set plus the update's rows is a full
    // completion of the delivered state.
    std::vector<Row> merged;
    for (Large id = 1; id < (Large)base->get_num_records(); id++)
      if (!dropped.count(id)) merged.push_back(base_records[id - 1]);
    std::map<std::string, Row> comp_m, comp_s;
    for (const Row& r : rows_of(t.out(t.master))) comp_m[r[1]] = r;
    for (const Row& r : rows_of(t.out(t.slave))) comp_s[r[0]] = r;
    for (const Row& r : rows_of(t.out(t.relation))) {
      ASSERT_TRUE(comp_m.count(r[0]) && comp_s.count(r[3])) << text_of(r);
      const Row& m = comp_m[r[0]];
      const Row& s = comp_s[r[3]];
      merged.push_back({m[0], r[0], r[1], r[2], r[3], s[1], s[2]});
    }
    EXPECT_EQ(multiset_of(merged), multiset_of(e.next.records(join)));

    written[join] += (int)e.written.size();
    kept[join] += (int)(base_records.size() - dropped.size());
    explicit_found[join] += e.explicitFound;
    keys_deleted[join] += e.keysDeleted;
    outer_dropped[join] += e.outerDropped;
    for (const RelKey& k : e.written) made_up[join] += !e.next.masters.count(k.first);
  }
  for (int join = 0; join < 4; join++) {
    SCOPED_TRACE(joins[join]);
    EXPECT_GT(written[join], 20);
    EXPECT_GT(kept[join], 20);
    EXPECT_GT(explicit_found[join], 4);
    EXPECT_GT(keys_deleted[join], 4);
    EXPECT_GT(made_up[join], 2);
    if (join != 0) {
      EXPECT_GT(outer_dropped[join], 0);
    }
  }
}

}  // namespace
