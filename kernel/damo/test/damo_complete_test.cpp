// Table completer: entries in both forms, relation keys, configuration
// checks, reading of dimension and relation tables, the completed files byte
// for byte for each join type, output failures, and generated tables joined
// against a std::map model for every join type and both relation modes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/damo/damo_complete.h"
#include "kernel/dast/dast_base.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_trace.h"

using zod_test::CollectReporter;
using zod_test::slurp;
using zod_test::spit;
using Entry = DamoTableCompleter::TableEntry;
using Key = DamoTableCompleter::RelationKey;

namespace {

// Tables in a temp directory: master, relation and slave paths.
struct Tables {
  zod_test::TempDir dir;
  std::string master = dir.file("master.txt");
  std::string relation = dir.file("relation.txt");
  std::string slave = dir.file("slave.txt");

  std::string out(const std::string& path) const { return slurp(path + ".comp"); }
};

// Master: NAME MID (key 1); relation: MID STREET SID (keys 0 and 2); slave: SID PHONE.
std::unique_ptr<DamoTableCompleter> make_completer(const Tables& t, const char* join,
                                                   bool with_slave, int consolidate = 0,
                                                   const char* outer = nullptr) {
  return std::make_unique<DamoTableCompleter>(
      t.master.c_str(), t.relation.c_str(), with_slave ? t.slave.c_str() : nullptr, 1, 0, 2, 0,
      2, 3, 2, join, nullptr, 0, outer, consolidate);
}

int count_of(const CollectReporter& rep, const std::string& part) {
  int n = 0;
  for (const std::string& t : rep.texts) n += t.find(part) != std::string::npos;
  return n;
}

std::vector<std::string> entry_columns(const Entry* e, int n) {
  std::vector<std::string> cols;
  for (int i = 0; i < n; i++) cols.push_back(e->get_entry(i));
  return cols;
}

// ---------------------------------------------------------------- entries

TEST(DamoCompleteEntry, SparseWhenEnoughColumnsAreEmpty) {
  struct Case {
    int n, empty;
    bool sparse;
  } cases[] = {
      {16, 2, true},   {16, 1, false}, {4, 2, true},    {4, 0, false},  {2, 2, true},
      {32, 3, true},   {32, 2, false}, {64, 7, true},   {64, 6, false}, {256, 31, true},
      {256, 30, false}, {1, 1, false},
  };
  for (const Case& c : cases) {
    ZodContainer con(100000);
    ZodAttach big;
    std::vector<std::string> vals;
    for (int i = 0; i < c.n; i++) vals.push_back("v" + std::to_string(i));
    for (int k = 0; k < c.empty; k++) vals[(size_t)(k * c.n / c.empty)].clear();
    int empties = (int)std::count(vals.begin(), vals.end(), "");
    ASSERT_EQ(empties, c.empty);
    std::vector<const char*> fields;
    for (const std::string& v : vals) fields.push_back(v.c_str());
    Entry* e = Entry::make_line("f", 7, c.n, fields.data(), &con, &big);
    EXPECT_EQ(e->fieldToEntry != nullptr, c.sparse) << c.n << " " << c.empty;
    EXPECT_EQ(entry_columns(e, c.n), vals);
    EXPECT_STREQ(e->get_filename(), "f");
    EXPECT_EQ(e->get_line_number(), 7);
    EXPECT_FALSE(e->has_match());
    e->make_match();
    EXPECT_TRUE(e->has_match());
  }
  // The one-byte map cannot address more than 254 non-empty columns.
  EXPECT_FALSE(Entry::is_sparse(300, 40));
  EXPECT_TRUE(Entry::is_sparse(300, 46));
}

TEST(DamoCompleteEntry, NullFieldsAreEmptyAndJoinUsesTheSeparator) {
  ZodContainer con(100000);
  ZodAttach big, at;
  const char* fields[] = {"k", nullptr, "x", nullptr};
  Entry* e = Entry::make_line("f", 1, 4, fields, &con, &big);
  EXPECT_NE(e->fieldToEntry, nullptr);
  EXPECT_STREQ(e->join_entries(4, '\t', &at), "k\t\tx\t");
  EXPECT_STREQ(e->join_entries(3, '|', &at), "k||x");
}

TEST(DamoCompleteEntry, StringsLargerThanAContainerBlockAreKept) {
  ZodContainer con(100000);
  ZodAttach big;
  std::string huge(11000000, 'z');
  const char* fields[] = {"k", huge.c_str(), "tail"};
  Entry* e = Entry::make_line("f", 1, 3, fields, &con, &big);
  EXPECT_EQ(std::string(e->get_entry(1)), huge);
  EXPECT_STREQ(e->get_entry(2), "tail");
}

TEST(DamoCompleteKey, CompareOrdersNullFewerThenStrings) {
  ZodContainer con(1000);
  const char* a[] = {"a", "b"};
  const char* b[] = {"a", "c"};
  const char* n[] = {"a", nullptr};
  Key ka{2, a}, kb{2, b}, kn{2, n}, k1{1, a};
  EXPECT_EQ(Key::compare(nullptr, nullptr), -1);
  EXPECT_EQ(Key::compare(nullptr, &ka), -1);
  EXPECT_EQ(Key::compare(&ka, nullptr), 1);
  EXPECT_LT(Key::compare(&k1, &ka), 0);
  EXPECT_GT(Key::compare(&ka, &k1), 0);
  EXPECT_LT(Key::compare(&ka, &kb), 0);
  EXPECT_GT(Key::compare(&kb, &ka), 0);
  EXPECT_EQ(Key::compare(&ka, &ka), 0);
  EXPECT_LT(Key::compare(&kn, &ka), 0);
  EXPECT_GT(Key::compare(&ka, &kn), 0);

  ZodAttach big;
  const char* f[] = {"m", "x", "s"};
  Entry* e = Entry::make_line("f", 1, 3, f, &con, &big);
  int ids[] = {2, 0};
  Key* k = Key::make_key(e, 2, ids, &con);
  ASSERT_EQ(k->numKeys, 2);
  EXPECT_STREQ(k->keyStrings[0], "s");
  EXPECT_STREQ(k->keyStrings[1], "m");
}

// ---------------------------------------------------------------- configuration

TEST(DamoCompleteConfig, ColumnCountsAndKeyColumnsAreChecked) {
  Tables t;
  spit(t.master, "");
  spit(t.relation, "");
  spit(t.slave, "");
  const char* m = t.master.c_str();
  const char* r = t.relation.c_str();
  const char* s = t.slave.c_str();
  int bad_ids[] = {0, 3};
  struct Case {
    const char *master, *relation, *slave;
    int mm, mr, sr, ss, nm, nr, ns;
    const int* ids;
    int nids;
  } cases[] = {
      {nullptr, r, s, 1, 0, 2, 0, 2, 3, 2, nullptr, 0},  // no master path
      {m, nullptr, s, 1, 0, 2, 0, 2, 3, 2, nullptr, 0},  // no relation path
      {m, r, s, 1, 0, 2, 0, 0, 3, 2, nullptr, 0},        // master count 0
      {m, r, s, 1, 0, 2, 0, 2, 257, 2, nullptr, 0},      // relation count 257
      {m, r, s, 1, 0, 2, 0, 2, 3, -1, nullptr, 0},       // slave count
      {m, r, s, 2, 0, 2, 0, 2, 3, 2, nullptr, 0},        // master key outside master
      {m, r, s, 1, 3, 2, 0, 2, 3, 2, nullptr, 0},        // master key outside relation
      {m, r, s, 1, 0, -1, 0, 2, 3, 2, nullptr, 0},       // slave key outside relation
      {m, r, s, 1, 0, 2, 2, 2, 3, 2, nullptr, 0},        // slave key outside slave
      {m, r, s, 1, 0, 2, 0, 2, 3, 2, bad_ids, 2},        // relation-key column outside
      {m, r, s, 1, 0, 2, 0, 2, 3, 2, nullptr, 2},        // relation-key columns missing
      {m, r, s, 1, 0, 2, 0, 2, 3, 2, bad_ids, -1},       // negative relation-key count
  };
  for (const Case& c : cases) {
    EXPECT_THROW(DamoTableCompleter(c.master, c.relation, c.slave, c.mm, c.mr, c.sr, c.ss, c.nm,
                                    c.nr, c.ns, nullptr, c.ids, c.nids, nullptr, 0),
                 ZodException);
  }
  // Without a slave table its columns are not taken, so not checked.
  DamoTableCompleter ok(m, r, nullptr, 1, 0, 99, 99, 2, 3, 0, nullptr, nullptr, 0, nullptr, 0);
  EXPECT_EQ(ok.slaveRelationIdx, -1);
  EXPECT_EQ(ok.slaveSlaveIdx, -1);
  DamoTableCompleter widest(m, r, s, 255, 255, 0, 255, 256, 256, 256, nullptr, nullptr, 0,
                            nullptr, 0);
  EXPECT_EQ(widest.numRelationIDs, 2);
}

TEST(DamoCompleteConfig, JoinTypeNames) {
  Tables t;
  spit(t.master, "");
  spit(t.relation, "");
  struct Case {
    const char* name;
    DamoTableCompleter::JoinType type;
  } cases[] = {{nullptr, DamoTableCompleter::INNER},      {"inner", DamoTableCompleter::INNER},
               {"LEFT_OUTER", DamoTableCompleter::LEFT},  {"right_outer", DamoTableCompleter::RIGHT},
               {"Full_Outer", DamoTableCompleter::FULL},  {"left", DamoTableCompleter::INNER},
               {"", DamoTableCompleter::INNER}};
  for (const Case& c : cases) {
    auto tc = make_completer(t, c.name, false);
    EXPECT_EQ(tc->joinType, c.type) << (c.name ? c.name : "(null)");
  }
  auto tc = make_completer(t, "full_outer", false);
  EXPECT_EQ(tc->set_join_type("sideways"), -1);
  EXPECT_EQ(tc->joinType, DamoTableCompleter::FULL);
  EXPECT_EQ(tc->set_join_type("right_OUTER"), 0);
  EXPECT_EQ(tc->joinType, DamoTableCompleter::RIGHT);
}

TEST(DamoCompleteConfig, NamesDefaultsAndMissingFiles) {
  Tables t;
  spit(t.master, "");
  spit(t.relation, "");
  zod_test::ScopedCollect warn;
  auto tc = make_completer(t, nullptr, true);
  EXPECT_EQ(std::string(tc->masterOutput), t.master + ".comp");
  EXPECT_EQ(std::string(tc->relationOutput), t.relation + ".comp");
  // A missing slave file keeps its columns and output name, but the default
  // relation key is the master key alone.
  EXPECT_EQ(std::string(tc->slaveOutput), t.slave + ".comp");
  EXPECT_EQ(tc->slaveInput, nullptr);
  EXPECT_EQ(tc->slaveRelationIdx, 2);
  EXPECT_EQ(tc->slaveSlaveIdx, 0);
  EXPECT_EQ(tc->numRelationIDs, 1);
  EXPECT_EQ(tc->relationIDs[0], 0);
  EXPECT_STREQ(tc->outerJoinID, "<unknown>");
  EXPECT_EQ(tc->warnLimit, 5);
  EXPECT_TRUE(warn.collect.has("Slave input file '" + t.slave + "' does not exist"));

  spit(t.slave, "");
  int ids[] = {2, 1};
  DamoTableCompleter own(t.master.c_str(), t.relation.c_str(), t.slave.c_str(), 1, 0, 2, 0, 2, 3,
                         2, nullptr, ids, 2, "<none>", 1);
  EXPECT_STREQ(own.outerJoinID, "<none>");
  EXPECT_EQ(own.numRelationIDs, 2);
  EXPECT_EQ(own.relationIDs[0], 2);
  EXPECT_EQ(own.relationIDs[1], 1);
  EXPECT_EQ(own.consolidateRelation, 1);
}

// ---------------------------------------------------------------- reading

TEST(DamoCompleteRead, SameKeyInheritsUnknownAndReplacesOnDifference) {
  Tables t;
  spit(t.master, "a\tk\nb\tk\n<UNKNOWN>\tk\nx\tq\n<UNKNOWN>\tu\n");
  spit(t.relation, "");
  auto tc = make_completer(t, nullptr, false);
  CollectReporter rep;
  EXPECT_EQ(tc->read_dimension_table(&tc->masterTree, &tc->masterDelSet, tc->masterInput, 1, 0,
                                     &rep, 2),
            5);
  Entry** k = tc->masterTree.search("k");
  ASSERT_NE(k, nullptr);
  // The third line inherits "b" and equals the second: the second stays.
  EXPECT_EQ(entry_columns(*k, 2), (std::vector<std::string>{"b", "k"}));
  EXPECT_EQ((*k)->get_line_number(), 1);  // the reader counts from 0
  // A new key keeps "<UNKNOWN>" without the replacement switch.
  EXPECT_EQ(entry_columns(*tc->masterTree.search("u"), 2),
            (std::vector<std::string>{"<UNKNOWN>", "u"}));
}

TEST(DamoCompleteRead, UnknownFieldTakesTheStoredColumn) {
  Tables t;
  spit(t.slave, "k\ta\tb\nk\t<UNKNOWN>\tx\n");
  spit(t.master, "");
  spit(t.relation, "");
  DamoTableCompleter tc(t.master.c_str(), t.relation.c_str(), t.slave.c_str(), 1, 0, 2, 0, 2, 3,
                        3, nullptr, nullptr, 0, nullptr, 0);
  CollectReporter rep;
  EXPECT_EQ(tc.read_dimension_table(&tc.slaveTree, &tc.slaveDelSet, tc.slaveInput, 0, 3, &rep, 3),
            2);
  EXPECT_EQ(entry_columns(*tc.slaveTree.search("k"), 3),
            (std::vector<std::string>{"k", "a", "x"}));
}

TEST(DamoCompleteRead, ForcedReplacementEmptiesUnknownOfNewKeys) {
  Tables t;
  spit(t.master, "<UNKNOWN>\tn\n");
  spit(t.relation, "");
  auto tc = make_completer(t, nullptr, false);
  CollectReporter rep;
  ZodTracer::set("TC_FORCE_UNKNOWN_REPLACEMENT", 1);
  tc->read_dimension_table(&tc->masterTree, &tc->masterDelSet, tc->masterInput, 1, 0, &rep, 2);
  ZodTracer::set("TC_FORCE_UNKNOWN_REPLACEMENT", 0);
  Entry** n = tc->masterTree.search("n");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(entry_columns(*n, 2), (std::vector<std::string>{"", "n"}));
}

TEST(DamoCompleteRead, InvalidKeysAreSkippedUnderTheWarningLimit) {
  Tables t;
  // Seven bad keys: "a|b", empty, and five more.
  spit(t.master, "x\ta|b\nx\t\nx\tc|d\nx\te|f\nx\tg|h\nx\ti|j\nx\tk|l\nok\tm\n");
  spit(t.relation, "");
  auto tc = make_completer(t, nullptr, false);
  CollectReporter rep;
  EXPECT_EQ(tc->read_dimension_table(&tc->masterTree, &tc->masterDelSet, tc->masterInput, 1, 0,
                                     &rep, 2),
            1);
  EXPECT_EQ(count_of(rep, "Key string '"), 5);
  EXPECT_TRUE(rep.has("Skipping line 0. Key string 'a|b' is not valid"));
  EXPECT_TRUE(rep.has("Skipping line 1. Key string '' is not valid"));
  EXPECT_EQ(count_of(rep, "No further warnings will be printed for this table"), 1);
  EXPECT_TRUE(rep.has("A total of 7 lines have been skipped for this table"));

  spit(t.master, "x\t\nok\tm\n");
  auto one = make_completer(t, nullptr, false);
  CollectReporter rep1;
  one->read_dimension_table(&one->masterTree, &one->masterDelSet, one->masterInput, 1, 0, &rep1,
                            2);
  EXPECT_TRUE(rep1.has("A total of 1 line have been skipped for this table"));
}

TEST(DamoCompleteRead, RelationTableDropsOuterJoinLinesAndKeepsTheLastOfAKey) {
  Tables t;
  spit(t.master, "");
  spit(t.relation,
       "<unknown>\tx\ts1\nm1\ty\t<unknown>\nm1\tfirst\ts1\nm1\tsecond\ts1\nm|2\tz\ts1\nm2\tw\ts2\n");
  spit(t.slave, "");
  auto tc = make_completer(t, nullptr, true);
  CollectReporter rep;
  EXPECT_EQ(tc->read_relation_table(&rep), 3);
  EXPECT_EQ(tc->relationTree.size(), 3);  // the null key and two relation keys
  EXPECT_TRUE(rep.has("Master key 'm|2' is not valid"));
  EXPECT_TRUE(rep.has("Skipping relation line 4: invalid key"));
  EXPECT_TRUE(rep.has("A total of 1 line have been skipped for this table"));
  const char* k[] = {"m1", "s1"};
  Key key{2, k};
  Entry** e = tc->relationTree.search(&key);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ((*e)->get_entry(1), "second");
}

TEST(DamoCompleteRead, AWrongWidthLineEndsTheTableWithAWarning) {
  Tables t;
  spit(t.master, "A\tm1\nB\tm2\tx\nC\tm3\n");
  spit(t.relation, "m1\ta\t\nm2\tb\n");
  auto tc = make_completer(t, nullptr, false);
  CollectReporter rep;
  ASSERT_EQ(tc->run(&rep), 0);
  EXPECT_TRUE(rep.has("Line 1 of '" + t.master + "' has 3 fields instead of 2: table ends here"));
  EXPECT_TRUE(rep.has("Line 1 of '" + t.relation + "' has 2 fields instead of 3: table ends here"));
  EXPECT_EQ(t.out(t.master), "A\tm1\n");
  EXPECT_EQ(t.out(t.relation), "m1\ta\t\n");
}

// ---------------------------------------------------------------- the run

struct RunCase {
  const char* name;
  const char* join;
  bool slave;
  int consolidate;
  const char *master_in, *relation_in, *slave_in;
  const char *master_out, *relation_out, *slave_out;
};

TEST(DamoCompleteRun, CompletedFilesByteForByte) {
  const RunCase cases[] = {
      {"inner", "inner", false, 0, "A\tm1\nB\tm2\n", "m1\tst\t\n", nullptr, "A\tm1\n", "m1\tst\t\n",
       nullptr},
      {"left with slave", "left_outer", true, 0, "A\tm1\nB\tm2\n", "m1\tst\ts1\n", "s1\tp1\n",
       "A\tm1\nB\tm2\n", "m1\tst\ts1\nm2\t\t<unknown>\n", "s1\tp1\n<unknown>\t\n"},
      {"right", "right_outer", true, 0, "A\tm1\n", "m1\tst\ts1\n", "s1\tp1\ns9\tp9\n",
       "A\tm1\n\t<unknown>\n", "m1\tst\ts1\n<unknown>\t\ts9\n", "s1\tp1\ns9\tp9\n"},
      {"full", "full_outer", true, 0, "A\tm1\nB\tm2\nC\tm3\n", "m1\tst\ts1\n",
       "s1\tp1\ns8\tp8\ns9\tp9\n", "A\tm1\nB\tm2\nC\tm3\n\t<unknown>\n",
       "m1\tst\ts1\nm2\t\t<unknown>\nm3\t\t<unknown>\n<unknown>\t\ts8\n<unknown>\t\ts9\n",
       "s1\tp1\ns8\tp8\ns9\tp9\n<unknown>\t\n"},
      {"missing master made up", "inner", false, 0, "A\tm1\n", "m1\ta\t\nm5\tb\t\n", nullptr,
       "A\tm1\n\tm5\n", "m1\ta\t\nm5\tb\t\n", nullptr},
      {"stream keeps order and duplicates", "inner", true, 0, "A\tm1\nB\tm2\n",
       "m2\tfirst\ts1\nm1\tx\ts1\nm2\tsecond\ts1\n", "s1\tp\n", "A\tm1\nB\tm2\n",
       "m2\tfirst\ts1\nm1\tx\ts1\nm2\tsecond\ts1\n", "s1\tp\n"},
      {"tree keeps the last of a key, in key order", "inner", true, 1, "A\tm1\nB\tm2\n",
       "m2\tfirst\ts1\nm1\tx\ts1\nm2\tsecond\ts1\n", "s1\tp\n", "A\tm1\nB\tm2\n",
       "m1\tx\ts1\nm2\tsecond\ts1\n", "s1\tp\n"},
      {"outer-join lines are made anew", "full_outer", true, 0, "A\tm1\n",
       "m1\t\t<unknown>\n<unknown>\t\ts1\n", "s1\tp\n", "A\tm1\n\t<unknown>\n",
       "m1\t\t<unknown>\n<unknown>\t\ts1\n", "s1\tp\n<unknown>\t\n"},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    Tables t;
    spit(t.master, c.master_in);
    spit(t.relation, c.relation_in);
    if (c.slave_in) spit(t.slave, c.slave_in);
    auto tc = make_completer(t, c.join, c.slave, c.consolidate);
    CollectReporter rep;
    ASSERT_EQ(tc->run(&rep), 0);
    EXPECT_EQ(t.out(t.master), c.master_out);
    EXPECT_EQ(t.out(t.relation), c.relation_out);
    if (c.slave_out) {
      EXPECT_EQ(t.out(t.slave), c.slave_out);
    }
  }
}

TEST(DamoCompleteRun, MissingMasterWarningNamesTheRelationLine) {
  Tables t;
  spit(t.master, "A\tm1\n");
  spit(t.relation, "m1\ta\t\nm5\tb\t\n");
  auto tc = make_completer(t, nullptr, false);
  CollectReporter rep;
  ASSERT_EQ(tc->run(&rep), 0);
  EXPECT_TRUE(rep.has("Potential problem in file '" + t.relation +
                      "' line 1: master key 'm5' does not exist. Generating artificial join "
                      "partner"));
  EXPECT_TRUE(rep.has("Warning limit for table completer is 5 warnings per error"));
  EXPECT_TRUE(rep.has("Processed 1 entries from master table file"));
  EXPECT_TRUE(rep.has("Skipping slave (no slave file given)"));
  EXPECT_TRUE(rep.has("Processed 2 entries from relation file"));
}

TEST(DamoCompleteRun, StreamModePrintsFourWarningsThenTheNotice) {
  Tables t;
  spit(t.master, "A\tm0\n");
  spit(t.relation, "x1\ta\t\nx2\ta\t\nx3\ta\t\nx4\ta\t\nx5\ta\t\nx6\ta\t\n");
  auto tc = make_completer(t, nullptr, false);
  CollectReporter rep;
  ASSERT_EQ(tc->run(&rep), 0);
  EXPECT_EQ(count_of(rep, "does not exist. Generating artificial join partner"), 4);
  EXPECT_EQ(count_of(rep, "No further warnings will be printed for this table"), 1);
  EXPECT_EQ(t.out(t.master), "\tx1\n\tx2\n\tx3\n\tx4\n\tx5\n\tx6\n");
}

TEST(DamoCompleteRun, SlaveWarningBreaksTheLine) {
  Tables t;
  spit(t.master, "A\tm1\n");
  spit(t.relation, "m1\ta\ts7\n");
  spit(t.slave, "s1\tp\n");
  auto tc = make_completer(t, nullptr, true, 1);
  CollectReporter rep;
  ASSERT_EQ(tc->run(&rep), 0);
  EXPECT_TRUE(rep.has("line 0: slave key 's7' does not exist\nGenerating artificial join partner"));
  EXPECT_TRUE(rep.has("Starting to process a total of 1 relation entries (1 from relation file, 0 "
                      "from incremental updates on sub tables)"));
  EXPECT_EQ(t.out(t.slave), "s7\t\n");
}

TEST(DamoCompleteRun, OnlyARelationTable) {
  Tables t;
  spit(t.relation, "m1\ta\ts1\n");
  zod_test::ScopedCollect warn;
  auto tc = make_completer(t, "inner", true);
  CollectReporter rep;
  ASSERT_EQ(tc->run(&rep), 0);
  EXPECT_TRUE(rep.has("Skipping master (no file given)"));
  EXPECT_TRUE(rep.has("Skipping slave (no slave file given)"));
  EXPECT_EQ(t.out(t.master), "\tm1\n");
  EXPECT_EQ(t.out(t.slave), "s1\t\n");
  EXPECT_EQ(t.out(t.relation), "m1\ta\ts1\n");
}

TEST(DamoCompleteRun, NoInputTableAnswersMinusOne) {
  Tables t;
  zod_test::ScopedCollect warn;
  auto tc = make_completer(t, "inner", true);
  CollectReporter rep;
  EXPECT_EQ(tc->run(&rep), -1);
  EXPECT_TRUE(rep.has("Cannot execute table completer run: One or more input files are missing."));
}

TEST(DamoCompleteRun, OutputThatCannotBeOpenedAnswersMinusOneNamingIt) {
  Tables t;
  spit(t.master, "A\tm1\n");
  spit(t.relation, "m1\ta\t\n");
  for (const std::string& blocked : {t.relation + ".comp", t.master + ".comp"}) {
    ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
    auto tc = make_completer(t, nullptr, false);
    CollectReporter rep;
    EXPECT_EQ(tc->run(&rep), -1);
    EXPECT_TRUE(rep.has("Cannot open completed file '" + blocked + "' for writing"));
    rmdir(blocked.c_str());
  }
}

TEST(DamoCompleteRun, WriteFailureAnswersMinusOneNamingTheFile) {
  Tables t;
  std::string rows;
  for (int i = 0; i < 4000; i++) rows += "m" + std::to_string(i) + "\tsome street name\t\n";
  spit(t.relation, rows);
  spit(t.master, "A\tm1\n");
  auto tc = make_completer(t, nullptr, false);
  CollectReporter rep;
  int rc;
  {
    zod_test::FileSizeLimit limit(4096);
    rc = tc->run(&rep);
  }
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(rep.has("Cannot write completed file '" + t.relation + ".comp'"));
}

TEST(DamoCompleteRun, WarningLimitSwitch) {
  Tables t;
  spit(t.master, "");
  spit(t.relation, "x1\ta\t\nx2\ta\t\nx3\ta\t\n");
  auto tc = make_completer(t, nullptr, false);
  CollectReporter rep;
  ZodTracer::set("TABLE_COMPLETER_WARN_LIMIT", 2);
  int rc = tc->run(&rep);
  ZodTracer::set("TABLE_COMPLETER_WARN_LIMIT", 0);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(tc->warnLimit, 2);
  EXPECT_TRUE(rep.has("Warning limit for table completer is 2 warnings per error"));
  EXPECT_EQ(count_of(rep, "does not exist. Generating artificial join partner"), 1);
}

// ---------------------------------------------------------------- main base

// A multi-table base of masters NAME MID, relations MID STREET CITY SID and
// slaves SID PHONE MAIL (base fields 0 .. 6), built from `t`'s tables.
DastBase* build_base(const Tables& t, const std::string& name) {
  static const char* const names[] = {"NAME", "MID", "STREET", "CITY", "SID", "PHONE", "MAIL"};
  static const char* const types[] = {
      "ADVANCED|CHANGING|FULL|ORIGINAL", "ADVANCED|CHANGING|NONE|ORIGINAL",
      "ADVANCED|CHANGING|FULL|ORIGINAL", "ADVANCED|OPTIMIZED|FULL|ORIGINAL",
      "ADVANCED|CHANGING|FULL|ORIGINAL", "ADVANCED|CHANGING|FULL|ORIGINAL",
      "BASIC|CHANGING|NONE|ORIGINAL"};
  auto* base = new DastBase(7, names, nullptr, "multi", t.dir.path().c_str(), "utf-8", 0, 0, "v1",
                            0, 0);
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(base->assign(names[i], types[i], 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, -1, ZodReporter::null(), 0),
              0);
  CollectReporter rep;
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(base->make_multi_table("MID", 2, t.relation.c_str(), 4, "SID", t.slave.c_str(), 4,
                                   t.master.c_str(), "NONE", t.dir.file(name).c_str(), nullptr,
                                   &rep),
            0)
      << rep.joined();
  return base;
}

TEST(DamoCompleteBase, UpdateInheritsFromTheBaseAndPullsAffectedRelations) {
  Tables first;
  spit(first.master, "Anna\tM1\nBert\tM2\nCarl\tM3\n");
  spit(first.relation, "M1\tMain\tC1\tS1\nM2\tHigh\tC2\tS2\nM3\tLow\tC3\tS1\n");
  spit(first.slave, "S1\t111\ta@x\nS2\t222\tb@x\n");
  DastBase* base = build_base(first, "multi.base");
  ASSERT_EQ(base->get_ref_count(), 1);

  Tables t;
  spit(t.master, "Anna B\tM1\n<UNKNOWN>\tM2\n");
  spit(t.relation, "M2\tHigher\tC2\tS2\n");
  spit(t.slave, "");
  {
    DamoTableCompleter tc(t.master.c_str(), t.relation.c_str(), t.slave.c_str(), 1, 0, 3, 0, 2,
                          4, 3, nullptr, nullptr, 0, nullptr, 0);
    EXPECT_EQ(tc.set_main_base(base), 0);
    EXPECT_EQ(base->get_ref_count(), 2);
    CollectReporter rep;
    ASSERT_EQ(tc.run(&rep), 0) << rep.joined();
    EXPECT_TRUE(rep.has("Starting to process relation file using tree"));
    EXPECT_EQ(t.out(t.relation), "M1\tMain\tC1\tS1\nM2\tHigher\tC2\tS2\n");
    EXPECT_EQ(t.out(t.master), "Anna B\tM1\nBert\tM2\n");
    EXPECT_EQ(t.out(t.slave), "S1\t111\ta@x\nS2\t222\tb@x\n");
    // The records of (M1, S1) and (M2, S2) are rebuilt; (M3, S1) stays.
    const char* r1[] = {"M1", "Main", "C1", "S1"};
    const char* r2[] = {"M2", "High", "C2", "S2"};
    int ids[] = {0, 3};
    VInt id1 = base->get_unrolled_record_id(1, r1, 2, ids, nullptr);
    VInt id2 = base->get_unrolled_record_id(1, r2, 2, ids, nullptr);
    EXPECT_GT(id1, 0);
    EXPECT_GT(id2, 0);
    EXPECT_EQ(tc.implicitDeletes.size(), 2);
    EXPECT_TRUE(tc.implicitDeletes.has(id1));
    EXPECT_TRUE(tc.implicitDeletes.has(id2));
  }
  EXPECT_EQ(base->get_ref_count(), 1);
  base->destroy();
}

// ---------------------------------------------------------------- model

// Plain model of a completion over master NAME MID (key 1), relation MID
// STREET SID (keys 0, 2) and slave SID PHONE (key 0): maps keyed by the key
// texts, the relation lines in file order or by relation key.
struct Model {
  typedef std::vector<std::string> Row;
  std::map<std::string, Row> masters, slaves;
  std::set<std::string> matchedM, matchedS;
  std::vector<Row> relations;
  bool slave;

  static bool valid(const std::string& k) { return !k.empty() && k.find('|') == std::string::npos; }
  static std::string text(const Row& r) {
    std::string s;
    for (size_t i = 0; i < r.size(); i++) s += (i ? "\t" : "") + r[i];
    return s + "\n";
  }
  void read_dim(std::map<std::string, Row>* m, const std::vector<Row>& lines, size_t key) {
    for (Row r : lines) {
      if (!valid(r[key])) continue;
      auto it = m->find(r[key]);
      if (it == m->end()) {
        (*m)[r[key]] = r;
        continue;
      }
      for (size_t j = 0; j < r.size(); j++)
        if (r[j] == "<UNKNOWN>") r[j] = it->second[j];
      it->second = r;
    }
  }
  void partner(std::map<std::string, Row>* m, std::set<std::string>* matched,
               const std::string& key, size_t width, size_t key_col) {
    if (!m->count(key)) {
      Row r(width);
      r[key_col] = key;
      (*m)[key] = r;
    }
    matched->insert(key);
  }
  // The three outputs for join type `join`.
  void complete(const std::vector<Row>& rel_lines, bool tree, int join, std::string* m_out,
                std::string* r_out, std::string* s_out) {
    std::vector<Row> rels;
    std::map<std::pair<std::string, std::string>, Row> by_key;
    for (const Row& r : rel_lines) {
      if (r[0] == "<unknown>" || (slave && r[2] == "<unknown>")) continue;
      if (!valid(r[0]) || (slave && !valid(r[2]))) continue;
      if (tree)
        by_key[{r[0], slave ? r[2] : ""}] = r;
      else
        rels.push_back(r);
    }
    if (tree)
      for (auto& kv : by_key) rels.push_back(kv.second);
    for (const Row& r : rels) {
      partner(&masters, &matchedM, r[0], 2, 1);
      if (slave) partner(&slaves, &matchedS, r[2], 2, 0);
      *r_out += text(r);
    }
    bool um = false, us = false;
    for (auto& kv : masters) {
      if (matchedM.count(kv.first)) {
        *m_out += text(kv.second);
      } else if (join & 1) {
        *r_out += text({kv.first, "", slave ? "<unknown>" : ""});
        *m_out += text(kv.second);
        um = true;
      }
    }
    if (!slave) return;
    for (auto& kv : slaves) {
      if (matchedS.count(kv.first)) {
        *s_out += text(kv.second);
      } else if (join & 2) {
        *r_out += text({"<unknown>", "", kv.first});
        *s_out += text(kv.second);
        us = true;
      }
    }
    if (um) *s_out += text({"<unknown>", ""});
    if (us) *m_out += text({"", "<unknown>"});
  }
};

std::string pick(std::mt19937& rng, const std::vector<std::string>& from) {
  return from[rng() % from.size()];
}

TEST(DamoCompleteModel, GeneratedTablesJoinLikeTheModel) {
  const char* joins[] = {"inner", "left_outer", "right_outer", "full_outer"};
  std::mt19937 rng(4711);
  std::vector<std::string> mkeys, skeys, vals = {"", "", "a", "b", "<UNKNOWN>", "longer value"};
  for (int i = 0; i < 12; i++) mkeys.push_back("m" + std::to_string(i));
  for (int i = 0; i < 9; i++) skeys.push_back("s" + std::to_string(i));
  mkeys.push_back("x|y");
  mkeys.push_back("");
  skeys.push_back("<unknown>");
  for (int round = 0; round < 64; round++) {
    int join = round % 4;
    bool slave = (round / 4) % 2 == 0;
    bool tree = (round / 8) % 2 == 0;
    SCOPED_TRACE(std::string(joins[join]) + (slave ? " slave" : "") + (tree ? " tree" : " stream") +
                 " round " + std::to_string(round));
    std::vector<Model::Row> ms, rs, ss;
    int nm = (int)(rng() % 12), nr = (int)(rng() % 15), ns = (int)(rng() % 10);
    for (int i = 0; i < nm; i++) ms.push_back({pick(rng, vals), pick(rng, mkeys)});
    for (int i = 0; i < nr; i++)
      rs.push_back({rng() % 9 ? pick(rng, mkeys) : "<unknown>", pick(rng, vals),
                    slave ? pick(rng, skeys) : ""});
    for (int i = 0; i < ns; i++) ss.push_back({pick(rng, skeys), pick(rng, vals)});

    Tables t;
    std::string mt, rt, st;
    for (const auto& r : ms) mt += Model::text(r);
    for (const auto& r : rs) rt += Model::text(r);
    for (const auto& r : ss) st += Model::text(r);
    spit(t.master, mt);
    spit(t.relation, rt);
    spit(t.slave, st);

    Model model;
    model.slave = slave;
    model.read_dim(&model.masters, ms, 1);
    if (slave) model.read_dim(&model.slaves, ss, 0);
    std::string m_out, r_out, s_out;
    model.complete(rs, tree, join, &m_out, &r_out, &s_out);

    auto tc = make_completer(t, joins[join], slave, tree ? 1 : 0);
    CollectReporter rep;
    ASSERT_EQ(tc->run(&rep), 0);
    EXPECT_EQ(t.out(t.master), m_out);
    EXPECT_EQ(t.out(t.relation), r_out);
    if (slave) {
      EXPECT_EQ(t.out(t.slave), s_out);
    }
  }
}

}  // namespace
