// Dimension and relation diffs: cascading deletion lines byte for byte, a
// cascading file that cannot be made, the wildcard index, deletions of the
// entries of a served multi-table base, the debug file, and generated
// delivery rounds (master, slave and relation differences over a built base)
// against a std::map model of the cascade rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/damo/damo_diff_dim.h"
#include "kernel/damo/test/damo_diff_model.h"
#include "kernel/dast/dast_base.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_except.h"

using damo_test::DiffModel;
using damo_test::Expected;
using damo_test::Key;
using damo_test::Lines;
using zod_test::slurp;
using zod_test::spit;

namespace {

std::string text_of(const Lines& lines) { return zod_test::lines_text(lines); }

// ---- a served base: masters NAME MID, relations MID STREET CITY SID,
// slaves SID PHONE MAIL; the relation columns are base fields 1 to 4.

enum Field { NAME = 0, MID, STREET, CITY, SID, PHONE, MAIL, kFields };
const char* const kNames[kFields] = {"NAME", "MID", "STREET", "CITY", "SID", "PHONE", "MAIL"};
const char* const kTypes[kFields] = {
    "ADVANCED|CHANGING|FULL|ORIGINAL", "ADVANCED|CHANGING|NONE|ORIGINAL",
    "ADVANCED|CHANGING|FULL|ORIGINAL", "ADVANCED|OPTIMIZED|FULL|ORIGINAL",
    "ADVANCED|CHANGING|FULL|ORIGINAL", "ADVANCED|CHANGING|FULL|ORIGINAL",
    "BASIC|CHANGING|NONE|ORIGINAL",
};
constexpr int kNumMaster = 2;
constexpr int kNumRelation = 4;
const std::vector<int> kRelIds = {0, 1, 3};  // MID, STREET, SID

struct Tables {
  std::vector<Lines> masters;    // NAME, MID
  std::vector<Lines> relations;  // MID, STREET, CITY, SID
  std::vector<Lines> slaves;     // SID, PHONE, MAIL
  zod_test::TempDir dir;
  DastBase* base = nullptr;

  ~Tables() {
    if (base) base->destroy();
  }
  static std::string rows(const std::vector<Lines>& t) {
    std::string s;
    for (const Lines& r : t) s += damo_test::join_tabs(r) + "\n";
    return s;
  }
  void build() {
    spit(dir.file("m.txt"), rows(masters));
    spit(dir.file("r.txt"), rows(relations));
    spit(dir.file("s.txt"), rows(slaves));
    base = new DastBase(kFields, kNames, nullptr, "multi", dir.path().c_str(), "utf-8", 0, 0, "v1", 0, 0);
    for (int i = 0; i < kFields; ++i)
      ASSERT_EQ(base->assign(kNames[i], kTypes[i], 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, -1, ZodReporter::null(), 0),
                0);
    zod_test::CollectReporter rep;
    zod_test::ScopedCollect quiet;
    ASSERT_EQ(base->make_multi_table("MID", kNumMaster, dir.file("r.txt").c_str(), kNumRelation, "SID",
                                     dir.file("s.txt").c_str(), SID, dir.file("m.txt").c_str(), "NONE",
                                     dir.file("multi.base").c_str(), nullptr, &rep),
              0)
        << rep.joined();
  }
};

std::unique_ptr<DamoRelationDiff> relation_diff(DastBase* base, int purge = 0, int implicit = 0) {
  auto d = std::make_unique<DamoRelationDiff>(kRelIds.data(), (int)kRelIds.size(), kNumRelation, purge,
                                              implicit);
  // The master id is base field MID, the slave id column 0 of the slave table.
  d->init(base, MID, 0, kNumMaster, kNumRelation);
  return d;
}

}  // namespace

// ---------------------------------------------------------------- dimension

TEST(DamoDimensionDiff, CascadingLinesByteForByte) {
  struct Case {
    const char* table;
    std::vector<int> rel_ids;
    const char* deletion;
    const char* line;
  } cases[] = {
      {"master", {0, 2}, "<del>\tK\tx", "K\t\t*\t"},
      {"MASTER", {0, 2}, "K\t", "K\t\t*\t"},
      {"slave", {0, 3}, "<del>\tK\tx", "*\t\t\tK"},
      {"Slave", {0, 3}, "K\t", "*\t\t\tK"},
      {"master", {1, 2}, "K\t", "\t*\t*\t"},  // the key column is no id column
  };
  for (const Case& c : cases) {
    zod_test::TempDir dir;
    int id = 0;
    DamoDimensionDiff d(&id, 1, 2, 0, 0);
    d.init(c.table, 4, c.rel_ids.data(), (int)c.rel_ids.size());
    spit(dir.file("d"), std::string(c.deletion) + "\n");
    d.add_diff(dir.file("d").c_str(), nullptr);
    EXPECT_EQ(d.add_cascading_deletions(dir.file("c").c_str()), 1) << c.deletion;
    EXPECT_EQ(slurp(dir.file("c")), std::string(c.line) + "\n") << c.table << " " << c.deletion;
  }
}

TEST(DamoDimensionDiff, PatternsNewestFirstAndTheDiffStillApplied) {
  zod_test::TempDir dir;
  int id = 1;
  DamoDimensionDiff d(&id, 1, 2, 0, 0);
  d.init("MASTER", 4, kRelIds.data(), 3);
  spit(dir.file("in"), "Anna\tM1\nBert\tM2\nCarl\tM3\n");
  d.add_file(dir.file("in").c_str(), dir.file("out").c_str());
  d.set_del_file(dir.file("del").c_str());
  spit(dir.file("d"), "<del>\tAnna\tM1\nDora\tM4\n\tM3\n");
  d.add_diff(dir.file("d").c_str(), nullptr);
  EXPECT_EQ(d.add_cascading_deletions(dir.file("c").c_str()), 2);
  EXPECT_EQ(slurp(dir.file("c")), "M3\t*\t\t*\nM1\t*\t\t*\n");
  // Forgotten once written: a second file is not made.
  EXPECT_EQ(d.add_cascading_deletions(dir.file("c2").c_str()), 0);
  EXPECT_FALSE(zod_test::slurp(dir.file("c2")).size());
  d.update(nullptr);
  EXPECT_EQ(slurp(dir.file("out")), "Bert\tM2\nDora\tM4\n");
  EXPECT_EQ(slurp(dir.file("del")), "M1\nM3\n");
}

TEST(DamoDimensionDiff, NoDeletionsNoFile) {
  zod_test::TempDir dir;
  int id = 0;
  DamoDimensionDiff d(&id, 1, 2, 0, 0);
  d.init("MASTER", 4, kRelIds.data(), 3);
  spit(dir.file("d"), "M1\tAnna\n");
  d.add_diff(dir.file("d").c_str(), nullptr);
  EXPECT_EQ(d.add_cascading_deletions(dir.file("c").c_str()), 0);
  EXPECT_FALSE(ZodFile::exists(dir.file("c").c_str()));
}

TEST(DamoDimensionDiff, UncreatableCascadingFileKeepsThePatterns) {
  zod_test::TempDir dir;
  int id = 0;
  DamoDimensionDiff d(&id, 1, 2, 0, 0);
  d.init("MASTER", 4, kRelIds.data(), 3);
  spit(dir.file("d"), "<del>\tM1\tx\n<del>\tM2\tx\n");
  d.add_diff(dir.file("d").c_str(), nullptr);
  {
    zod_test::ScopedCollect quiet;
    EXPECT_EQ(d.add_cascading_deletions(dir.file("no/such/dir/c").c_str()), -1);
  }
  EXPECT_EQ(d.add_cascading_deletions(dir.file("c").c_str()), 2);
  EXPECT_EQ(slurp(dir.file("c")), "M2\t*\t\t*\nM1\t*\t\t*\n");
}

TEST(DamoDimensionDiff, UnwritableCascadingFileKeepsThePatterns) {
  zod_test::TempDir dir;
  std::string c = dir.file("c");
  int rc = zod_test::run_in_child([&]() {
    int id = 0;
    DamoDimensionDiff d(&id, 1, 2, 0, 0);
    d.init("MASTER", 4, kRelIds.data(), 3);
    for (int i = 0; i < 3000; ++i) d.cascade_master_deletions(("M" + std::to_string(i)).c_str());
    zod_test::ScopedCollect quiet;
    int first;
    {
      zod_test::FileSizeLimit limit(1024);
      first = d.add_cascading_deletions(c.c_str());
    }
    int second = d.add_cascading_deletions(c.c_str());
    return first == -1 && second == 3000 ? 0 : 1;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(zod_test::slurp_lines(c).size(), 3000u);
}

TEST(DamoDimensionDiff, ConfigurationRefused) {
  int id = 0;
  DamoDimensionDiff d(&id, 1, 2, 0, 0);
  int bad[] = {4};
  EXPECT_THROW(d.init("MASTER", 4, bad, 1), ZodException);
  EXPECT_THROW(d.init("MASTER", 66, kRelIds.data(), 3), ZodException);
  EXPECT_THROW(d.init("MASTER", 0, kRelIds.data(), 3), ZodException);
  zod_test::TempDir dir;
  spit(dir.file("d"), "<del>\tM1\tx\n");
  EXPECT_THROW(d.add_diff(dir.file("d").c_str(), nullptr), ZodException);  // before init
}

// ---------------------------------------------------------------- relation, index only

namespace {

struct RelJob {
  zod_test::TempDir dir;
  zod_test::CollectReporter rep;
  std::unique_ptr<DamoRelationDiff> diff;

  explicit RelJob(DastBase* base, const std::string& input = "") {
    diff = relation_diff(base);
    spit(dir.file("in"), input);
    diff->add_file(dir.file("in").c_str(), dir.file("out").c_str());
    diff->set_del_file(dir.file("del").c_str());
  }
  void add(const std::string& name, const std::string& text) {
    spit(dir.file(name), text);
    diff->add_diff(dir.file(name).c_str(), &rep);
  }
  void finish() {
    diff->update(&rep);
    diff.reset();
  }
  std::string out(const char* n) { return slurp(dir.file(n)); }
};

}  // namespace

TEST(DamoRelationDiff, WildcardDeletesEntriesAddedBeforeIt) {
  RelJob job(nullptr, "A\ts0\tc\tS1\n");
  job.diff->set_debug_file(job.dir.file("debug").c_str());
  job.add("r", "A\tX\tc\tS1\nB\tY\tc\tS1\n");
  job.add("cascade", "A\t*\t\t*\n");
  job.add("late", "A\tZ\tc\tS2\n");
  job.finish();
  // Without a base the input entry of A stays; (A, X) is gone, (A, Z) came later.
  EXPECT_EQ(job.out("out"), "A\ts0\tc\tS1\nA\tZ\tc\tS2\nB\tY\tc\tS1\n");
  EXPECT_EQ(job.out("del"), "A\tX\tS1\n");
  EXPECT_EQ(job.out("debug"), "A\tX\tc\tS1\n");
}

TEST(DamoRelationDiff, WildcardBySlaveAndMarkedLines) {
  RelJob job(nullptr);
  job.add("r", "A\tX\tc\tS1\nB\tY\tc\tS1\nC\tZ\tc\tS2\n<del>\tB\tY\tq\tS1\n");
  job.add("cascade", "<del>\t*\t*\t\tS1\n*\t*\t\t*\n");
  job.finish();
  EXPECT_EQ(job.out("out"), "C\tZ\tc\tS2\n");
  EXPECT_EQ(job.out("del"), "A\tX\tS1\nB\tY\tS1\n");
}

TEST(DamoRelationDiff, MissingDebugNameWarnsAndDeletesAllTheSame) {
  RelJob job(nullptr);
  job.add("r", "A\tX\tc\tS1\nA\tY\tc\tS1\n");
  job.add("cascade", "A\t*\t\t*\n");
  int warnings = 0;
  for (const std::string& t : job.rep.texts)
    warnings += t.find("Trying to write debug info for relation dif but no debug file is configured") !=
                std::string::npos;
  EXPECT_EQ(warnings, 2);  // once for each key taken from the index
  job.finish();
  EXPECT_EQ(job.out("out"), "");
  EXPECT_EQ(job.out("del"), "A\tX\tS1\nA\tY\tS1\n");
}

TEST(DamoRelationDiff, WithoutInitAPlainDiff) {
  zod_test::TempDir dir;
  DamoRelationDiff d(kRelIds.data(), 3, 4, 0, 0);
  spit(dir.file("in"), "A\tX\tc\tS1\n");
  d.add_file(dir.file("in").c_str(), dir.file("out").c_str());
  d.set_del_file(dir.file("del").c_str());
  spit(dir.file("c"), "A\t*\t\t*\n");
  d.add_diff(dir.file("c").c_str(), nullptr);
  d.update(nullptr);
  EXPECT_EQ(slurp(dir.file("out")), "A\tX\tc\tS1\n");
  EXPECT_EQ(slurp(dir.file("del")), "A\t*\t*\n");
  DamoRelationDiff bad(kRelIds.data(), 3, 4, 0, 0);
  EXPECT_THROW(bad.init(nullptr, 0, 0, kNumMaster, kNumRelation), ZodException);  // master column -1
  EXPECT_THROW(bad.init(nullptr, MID, 2, kNumMaster, kNumRelation), ZodException);  // slave column 5
}

// ---------------------------------------------------------------- relation over a base

namespace {

class BaseCascade : public ::testing::Test {
protected:
  void SetUp() override {
    t.masters = {{"Anna", "A"}, {"Bert", "B"}, {"Carl", "C"}};
    t.relations = {{"A", "a1", "X", "S1"}, {"A", "a2", "Y", "S2"}, {"B", "b1", "X", "S1"},
                   {"C", "c1", "X", "S3"}};
    t.slaves = {{"S1", "1", "one"}, {"S2", "2", "two"}, {"S3", "3", "three"}};
    ASSERT_NO_FATAL_FAILURE(t.build());
  }
  Tables t;
};

}  // namespace

TEST_F(BaseCascade, MasterWildcardDeletesBaseAndJobEntries) {
  ASSERT_NE(t.base, nullptr);
  std::string input = Tables::rows(t.relations);
  RelJob job(t.base, input);
  job.diff->set_debug_file(job.dir.file("debug").c_str());
  job.add("r", "A\tnew\tZ\tS3\n");
  job.add("cascade", "A\t*\t\t*\n");
  job.finish();
  EXPECT_EQ(job.out("out"), "B\tb1\tX\tS1\nC\tc1\tX\tS3\n");
  EXPECT_EQ(job.out("del"), "A\ta1\tS1\nA\ta2\tS2\nA\tnew\tS3\n");
  Lines debug = zod_test::slurp_lines(job.dir.file("debug"));
  std::sort(debug.begin(), debug.end());
  EXPECT_EQ(debug, (Lines{"A\ta1\tX\tS1", "A\ta2\tY\tS2", "A\tnew\tZ\tS3"}));
}

TEST_F(BaseCascade, EntryFoundByBothKeysDeletedOnce) {
  RelJob job(t.base, Tables::rows(t.relations));
  job.add("cascade", "A\t*\t\tS1\n");
  job.finish();
  // (A, a1, S1) matches both the master and the slave key.
  EXPECT_EQ(job.out("del"), "A\ta1\tS1\nA\ta2\tS2\nB\tb1\tS1\n");
  EXPECT_EQ(job.out("out"), "C\tc1\tX\tS3\n");
}

TEST_F(BaseCascade, BaseLookupsWarnWithoutDebugName) {
  RelJob job(t.base);
  job.add("cascade", "Q\t*\t\tS9\n");  // finds nothing, still two lookups
  int warnings = 0;
  for (const std::string& t : job.rep.texts) warnings += t.find("no debug file is configured") != std::string::npos;
  EXPECT_EQ(warnings, 2);
}

TEST_F(BaseCascade, TheJobHoldsAReferenceOnTheBase) {
  int before = t.base->get_ref_count();
  {
    auto d = relation_diff(t.base);
    EXPECT_EQ(t.base->get_ref_count(), before + 1);
  }
  EXPECT_EQ(t.base->get_ref_count(), before);
}

// ---------------------------------------------------------------- model

namespace {

// The relation diff by hand: the index of entries added by earlier lines,
// wildcard lines against it and against the base's relation rows.
class RelationModel : public DiffModel {
public:
  std::map<std::string, std::vector<Key>> byMaster, bySlave;
  std::vector<Lines> baseRows;

  explicit RelationModel(int purge, int implicit) : DiffModel(kNumRelation, kRelIds, purge, implicit) {}

  static void add_to(std::vector<Key>* set, const Key& k) {
    if (std::find(set->begin(), set->end(), k) == set->end()) set->push_back(k);
  }
  static void remove_from(std::map<std::string, std::vector<Key>>* tree, const std::string& t, const Key& k) {
    auto it = tree->find(t);
    if (it == tree->end()) return;
    auto at = std::find(it->second.begin(), it->second.end(), k);
    if (at != it->second.end()) it->second.erase(at);
  }

  void line(const std::string& text) {
    Lines f;
    bool del = false;
    if (!classify(text, &f, &del)) return;
    bool wildcard = false;
    for (int i : ids) wildcard = wildcard || (del && f[(size_t)i] == "*");
    if (!wildcard) {
      Key k = key_of(f);
      if (del) {
        remove_from(&byMaster, f[0], k);
        remove_from(&bySlave, f[3], k);
      } else {
        add_to(&byMaster[f[0]], k);
        add_to(&bySlave[f[3]], k);
      }
      collect(k, del, text);
      return;
    }
    std::vector<Key> taken;
    auto take = [&taken](std::map<std::string, std::vector<Key>>* tree, const std::string& t) {
      auto it = tree->find(t);
      if (it == tree->end()) return;
      taken = it->second;
      tree->erase(it);
    };
    if (f[0] != "*")
      take(&byMaster, f[0]);
    else if (f[3] != "*")
      take(&bySlave, f[3]);
    for (const Key& k : taken) collect(k, true, "");
    for (const Lines& row : baseRows)
      if ((f[0] != "*" && row[0] == f[0]) || (f[3] != "*" && row[3] == f[3])) collect(key_of(row), true, "");
  }
};

std::string pick_of(std::mt19937* rng, const char* prefix, int n) {
  return prefix + std::to_string((*rng)() % (unsigned)n);
}

}  // namespace

TEST(DamoRelationModel, GeneratedRoundsOverABaseMatchThePlainModel) {
  std::mt19937 rng(1512);
  auto pick = [&rng](int n) { return (int)(rng() % (unsigned)n); };
  for (int round = 0; round < 8; ++round) {
    Tables t;
    std::set<std::string> master_ids;
    for (int m = 0; m < 6; ++m) {
      std::string id = "M" + std::to_string(m);
      t.masters.push_back({"n" + std::to_string(pick(3)), id});
      master_ids.insert(id);
    }
    // Every master has a row; M6 rows have no master.
    std::set<Key> seen;
    for (int r = 0; r < 14; ++r) {
      std::string m = r < 6 ? "M" + std::to_string(r) : pick_of(&rng, "M", 7);
      Lines row = {m, pick_of(&rng, "s", 4), pick_of(&rng, "c", 2), pick_of(&rng, "S", 4)};
      if (!seen.insert({row[0], row[1], row[3]}).second) continue;
      t.relations.push_back(row);
    }
    for (int s = 0; s < 4; ++s) t.slaves.push_back({"S" + std::to_string(s), "p", "e"});
    ASSERT_NO_FATAL_FAILURE(t.build());
    zod_test::ScopedCollect quiet;

    int purge = pick(4) == 0;
    int implicit = pick(2);
    RelationModel model(purge, implicit);
    for (const Lines& r : t.relations)
      if (master_ids.count(r[0])) model.baseRows.push_back(r);  // a row without master is not in the base

    // Deliveries: master and slave deletions (both forms), relation lines.
    Lines master_diff, slave_diff;
    for (int i = 0, n = pick(3); i < n; ++i)
      master_diff.push_back(pick(2) ? "<del>\tx\t" + pick_of(&rng, "M", 7) : "\t" + pick_of(&rng, "M", 7));
    for (int i = 0, n = pick(3); i < n; ++i)
      slave_diff.push_back(pick(2) ? "<del>\t" + pick_of(&rng, "S", 4) + "\tp\te" : pick_of(&rng, "S", 4) + "\t\t");
    Lines rel_a, rel_b;
    for (Lines* rel : {&rel_a, &rel_b})
      for (int i = 0, n = pick(8); i < n; ++i) {
        std::string m = pick_of(&rng, "M", 7), s = pick_of(&rng, "s", 4), sl = pick_of(&rng, "S", 4);
        int kind = pick(5);
        if (kind == 0) rel->push_back("<del>\t" + m + "\t" + s + "\tc0\t" + sl);
        else if (kind == 1) rel->push_back(m + "\t" + s + "\t\t" + sl);
        else rel->push_back(m + "\t" + s + "\t" + pick_of(&rng, "c", 2) + "\t" + sl);
      }

    zod_test::TempDir dir;
    auto cascade = [&](const char* table, int id_col, int num_fields, const Lines& lines, const std::string& file) {
      int id = id_col;
      DamoDimensionDiff d(&id, 1, num_fields, 0, 0);
      d.init(table, kNumRelation, kRelIds.data(), 3);
      spit(dir.file(file + ".d"), text_of(lines));
      d.add_diff(dir.file(file + ".d").c_str(), nullptr);
      int n = d.add_cascading_deletions(dir.file(file).c_str());
      EXPECT_EQ(n, (int)lines.size());
      return n > 0;
    };
    bool has_master = cascade("MASTER", 1, 2, master_diff, "mc");
    bool has_slave = cascade("SLAVE", 0, 3, slave_diff, "sc");

    // The relation job reads: relation lines, the cascades, more relation lines.
    auto job = relation_diff(t.base, purge, implicit);
    std::vector<Lines> parts(1 + (size_t)pick(3));
    for (const Lines& r : t.relations) parts[(size_t)pick((int)parts.size())].push_back(damo_test::join_tabs(r));
    for (size_t p = 0; p < parts.size(); ++p) {
      spit(dir.file("in" + std::to_string(p)), text_of(parts[p]));
      job->add_file(dir.file("in" + std::to_string(p)).c_str(), dir.file("out" + std::to_string(p)).c_str());
    }
    job->set_del_file(dir.file("del").c_str());
    job->set_explicit_del_file(dir.file("xdel").c_str());
    auto feed = [&](const std::string& name, const Lines& lines) {
      spit(dir.file(name), text_of(lines));
      job->add_diff(dir.file(name).c_str(), nullptr);
      for (const std::string& l : lines) model.line(l);
    };
    feed("ra", rel_a);
    if (has_master) feed("mc2", zod_test::slurp_lines(dir.file("mc")));
    if (has_slave) feed("sc2", zod_test::slurp_lines(dir.file("sc")));
    feed("rb", rel_b);
    job->update(nullptr);
    job.reset();

    Expected want = model.finish(parts);
    for (size_t p = 0; p < parts.size(); ++p)
      ASSERT_EQ(slurp(dir.file("out" + std::to_string(p))), text_of(want.outs[p])) << round << " part " << p;
    ASSERT_EQ(slurp(dir.file("del")), text_of(want.del)) << round;
    ASSERT_EQ(slurp(dir.file("xdel")), text_of(want.xdel)) << round;
  }
}
