// Record diffs: line classification and keys as tables, the edge cases with
// their exact output bytes, the refusals that protect inputs and targets, and
// a comparative tester that runs generated delivery rounds through DamoDiff
// and through a plain std::map model of the same rules.
#include <gtest/gtest.h>

#include <dirent.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/damo/damo_diff.h"
#include "kernel/damo/test/damo_diff_model.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_except.h"

using zod_test::slurp;
using zod_test::spit;

namespace {

typedef std::vector<std::string> Lines;

std::string text_of(const Lines& lines) { return zod_test::lines_text(lines); }

// Names in a directory that are not among `keep`: left-over temporaries.
std::vector<std::string> stray_files(const std::string& dir, const Lines& keep) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    bool known = false;
    for (const std::string& k : keep) known |= k == n;
    if (!known) out.push_back(n);
  }
  closedir(d);
  return out;
}

// A job over files of one temporary directory.
struct Job {
  zod_test::TempDir dir;
  zod_test::CollectReporter rep;
  std::unique_ptr<DamoDiff> diff;

  Job(std::vector<int> ids, int num_fields, int purge, int implicit) {
    diff = std::make_unique<DamoDiff>(ids.data(), (int)ids.size(), num_fields, purge, implicit);
  }
  std::string f(const std::string& n) const { return dir.file(n); }
  void part(const std::string& in, const std::string& text, const std::string& out) {
    spit(f(in), text);
    diff->add_file(f(in).c_str(), f(out).c_str());
  }
  void diff_file(const std::string& name, const std::string& text) {
    spit(f(name), text);
    diff->add_diff(f(name).c_str(), &rep);
  }
  void dels() {
    diff->set_del_file(f("del").c_str());
    diff->set_explicit_del_file(f("xdel").c_str());
  }
  std::string out(const std::string& n) const { return slurp(f(n)); }
};

}  // namespace

// ---------------------------------------------------------------- tables

TEST(DamoDiffKey, CompareOrdersNullFirstThenPairByPair) {
  char a[] = "a", b[] = "b", e[] = "";
  char* ab[] = {a, b};
  char* aa[] = {a, a};
  char* ea[] = {e, a};
  DifKey kab{ab, 2}, kaa{aa, 2}, kea{ea, 2};
  struct Case {
    const DifKey* l;
    const DifKey* r;
    int sign;
  } cases[] = {
      {nullptr, nullptr, -1}, {nullptr, &kab, -1}, {&kab, nullptr, 1}, {&kab, &kab, 0},
      {&kaa, &kab, -1},       {&kab, &kaa, 1},     {&kea, &kaa, -1},
  };
  for (const Case& c : cases) {
    int got = DifKey::cmp(c.l, c.r);
    EXPECT_EQ((got > 0) - (got < 0), c.sign);
  }
  ZodAttach at;
  EXPECT_STREQ(kab.print(&at), "a\tb");
  EXPECT_STREQ(kea.print(&at), "\ta");
}

TEST(DamoDiffClassify, DeletionFormsAndRecords) {
  int id = 0;
  DamoDiff d(&id, 1, 5, 0, 0);
  struct Case {
    const char* line;
    bool del;
  } cases[] = {
      {"<del>\t17\ta\tb\tc\td", true},  // explicit deletion
      {"17\t\t\t\t", true},             // only the id column filled
      {"17\t\tx\t\t", false},           // a record
      {"17\ta\tb\tc\td", false},
      {"x\t17\ta\tb\tc\td", false},     // one field too many, no marker
      {"<del>\t17", false},             // marker, wrong count
  };
  for (const Case& c : cases) {
    std::string copy = c.line;
    std::vector<char*> words;
    char* p = copy.data();
    words.push_back(p);
    for (; *p; ++p)
      if (*p == '\t') {
        *p = 0;
        words.push_back(p + 1);
      }
    EXPECT_EQ(d.is_delete(words.data(), (int)words.size()), c.del) << c.line;
  }
}

TEST(DamoDiffClassify, KeysReadAfterTheMarkerInKeyOrder) {
  int ids[] = {2, 0};
  DamoDiff d(ids, 2, 3, 0, 0);
  char f0[] = "<del>", f1[] = "a", f2[] = "b", f3[] = "c";
  char* words[] = {f0, f1, f2, f3};
  DiffStructure ds{words, 4, true, nullptr, nullptr};
  ZodAttach at;
  DifKey* k = d.create_key(&ds, &at);
  ASSERT_EQ(k->numKeys, 2);
  EXPECT_STREQ(k->print(&at), "c\ta");
  DiffStructure rec{words + 1, 3, false, nullptr, nullptr};
  EXPECT_STREQ(d.create_key(&rec, &at)->print(&at), "c\ta");
}

// ---------------------------------------------------------------- edge cases

namespace {

struct EdgeCase {
  const char* name;
  int purge;
  int implicit;
  Lines input;
  Lines diffs;
  Lines output;
  Lines del;
  Lines xdel;
};

}  // namespace

TEST(DamoDiffEdge, OutputsByteForByte) {
  const EdgeCase cases[] = {
      {"record beside an input record",
       0, 0, {"17\ta\tb\tc\td", "18\tx\tx\tx\tx"}, {"17\tn\tn\tn\tn"},
       {"17\ta\tb\tc\td", "18\tx\tx\tx\tx", "17\tn\tn\tn\tn"}, {}, {}},
      {"deletion removes every record of the key, listed once",
       0, 0, {"17\ta\t\t\t", "18\tx\tx\tx\tx", "17\tb\t\t\t"}, {"<del>\t17\tz\tz\tz\tz"},
       {"18\tx\tx\tx\tx"}, {"17"}, {"17"}},
      {"implicit deletion keeps the last record",
       0, 1, {"17\ta\tb\tc\td", "18\tx\tx\tx\tx"}, {"17\tp\t\t\t", "17\tq\t\t\t"},
       {"18\tx\tx\tx\tx", "17\tq\t\t\t"}, {"17"}, {}},
      {"deletion then record",
       0, 0, {"17\ta\tb\tc\td"}, {"17\t\t\t\t", "17\tn\t\t\t"},
       {"17\tn\t\t\t"}, {"17"}, {"17"}},
      {"deletion of a key no input has",
       0, 0, {"18\tx\tx\tx\tx"}, {"<del>\t99\t\t\t\t"},
       {"18\tx\tx\tx\tx"}, {"99"}, {"99"}},
      {"purge writes no deletion file",
       1, 1, {"17\ta\tb\tc\td", "18\tx\tx\tx\tx"}, {"<del>\t18\t\t\t\t", "17\tn\t\t\t", "19\t\t\t\t"},
       {"17\tn\t\t\t"}, {}, {}},
      {"records accumulate, later ones after earlier",
       0, 0, {}, {"20\tb\t\t\t", "19\ta\t\t\t", "20\tc\t\t\t"},
       {"19\ta\t\t\t", "20\tb\t\t\t", "20\tc\t\t\t"}, {}, {}},
      {"wrong widths skipped in differences",
       0, 0, {"17\ta\tb\tc\td"}, {"17\t\t\t\t\t\t", "x\t17\t\t\t\t", "17\ta\tb"},
       {"17\ta\tb\tc\td"}, {}, {}},
      {"wrong width dropped from the input",
       0, 0, {"17\ta\tb", "18\tx\tx\tx\tx"}, {}, {"18\tx\tx\tx\tx"}, {}, {}},
  };
  for (const EdgeCase& c : cases) {
    Job job({0}, 5, c.purge, c.implicit);
    job.part("in", text_of(c.input), "out");
    job.dels();
    job.diff_file("d1", text_of(c.diffs));
    ASSERT_EQ(job.diff->update(&job.rep), 0) << c.name;
    job.diff.reset();
    EXPECT_EQ(job.out("out"), text_of(c.output)) << c.name;
    EXPECT_EQ(job.out("del"), text_of(c.del)) << c.name;
    EXPECT_EQ(job.out("xdel"), text_of(c.xdel)) << c.name;
    EXPECT_TRUE(stray_files(job.dir.path(), {"in", "d1", "out", "del", "xdel"}).empty()) << c.name;
  }
}

TEST(DamoDiffEdge, NewRecordsGoRoundThePartsFromTheSecond) {
  Job job({0}, 2, 0, 0);
  job.part("i0", "a\t1\n", "o0");
  job.part("i1", "", "o1");
  job.part("i2", "b\t2\n", "o2");
  job.dels();
  job.diff_file("d", "k1\tx\nk2\tx\nk3\tx\nk4\tx\n");
  job.diff->update(&job.rep);
  job.diff.reset();
  EXPECT_EQ(job.out("o0"), "a\t1\nk3\tx\n");
  EXPECT_EQ(job.out("o1"), "k1\tx\nk4\tx\n");
  EXPECT_EQ(job.out("o2"), "b\t2\nk2\tx\n");
}

TEST(DamoDiffEdge, MessagesNameCountsAndFiles) {
  Job job({0}, 3, 0, 0);
  job.part("in", "a\t1\t2\nb\t1\nc\t1\t2\n", "out");
  job.dels();
  job.diff_file("d", "a\t1\nz\t1\t2\n\nq\t\t\n");
  job.diff->update(&job.rep);
  std::string all = job.rep.joined();
  EXPECT_TRUE(job.rep.has("Ignored record 0 in dif file " + job.f("d") + ": 2 fields instead of 3 expected"))
      << all;
  EXPECT_TRUE(job.rep.has("Added 3 difference lines from file '" + job.f("d") + "'")) << all;
  EXPECT_TRUE(job.rep.has("Wrong number of fields found in record 1 when applying diffs (found 2, expected 3)"))
      << all;
  EXPECT_TRUE(job.rep.has("Updated 3 lines from input '" + job.f("in") + "' to output '" + job.f("out") + "'"))
      << all;
  EXPECT_TRUE(job.rep.has("Processed 2 remaining difference lines")) << all;
}

TEST(DamoDiffEdge, ReadCountRunsOverPartsWithOneReadForEachEnd) {
  Job job({0}, 2, 0, 0);
  job.part("i0", "a\t1\nb\t2\n", "o0");
  job.part("i1", "bad\n", "o1");
  job.diff->update(&job.rep);
  // Two records and the end of part 0, then the bad line: read number 3.
  EXPECT_TRUE(job.rep.has("Wrong number of fields found in record 3 when applying diffs")) << job.rep.joined();
}

// ---------------------------------------------------------------- refusals

TEST(DamoDiffSafety, OutputNamingAnInputIsRefusedAndTheInputKept) {
  Job job({0}, 2, 0, 0);
  spit(job.f("in"), "a\t1\n");
  EXPECT_THROW(job.diff->add_file(job.f("in").c_str(), job.f("in").c_str()), ZodException);
  std::string other = job.dir.path() + "/./in";
  EXPECT_THROW(job.diff->add_file(job.f("in").c_str(), other.c_str()), ZodException);
  job.part("in2", "b\t2\n", "out");
  EXPECT_THROW(job.diff->add_file(job.f("in").c_str(), job.f("in2").c_str()), ZodException);
  EXPECT_THROW(job.diff->add_file(job.f("in").c_str(), job.f("out").c_str()), ZodException);
  EXPECT_THROW(job.diff->set_del_file(job.f("in2").c_str()), ZodException);
  EXPECT_THROW(job.diff->set_explicit_del_file(job.f("out").c_str()), ZodException);
  EXPECT_EQ(job.diff->numParts, 1);
  EXPECT_EQ(slurp(job.f("in")), "a\t1\n");
  EXPECT_EQ(slurp(job.f("in2")), "b\t2\n");
}

TEST(DamoDiffSafety, DifferenceFileThatIsAnOutputIsRefused) {
  Job job({0}, 2, 0, 0);
  job.part("in", "a\t1\n", "out");
  spit(job.f("out"), "keep\t1\n");
  job.dels();
  EXPECT_THROW(job.diff->add_diff(job.f("out").c_str(), &job.rep), ZodException);
  EXPECT_THROW(job.diff->add_diff(job.f("del").c_str(), &job.rep), ZodException);
  EXPECT_THROW(job.diff->add_diff(nullptr, &job.rep), ZodException);
  EXPECT_THROW(job.diff->add_diff(job.f("missing").c_str(), &job.rep), ZodException);
  // A difference file read first cannot become an output later.
  job.diff_file("d", "b\t2\n");
  EXPECT_THROW(job.diff->add_file(job.f("in").c_str(), job.f("d").c_str()), ZodException);
  EXPECT_EQ(slurp(job.f("d")), "b\t2\n");
  Job fresh({0}, 2, 0, 0);
  fresh.diff_file("d", "b\t2\n");
  EXPECT_THROW(fresh.diff->set_del_file(fresh.f("d").c_str()), ZodException);
  EXPECT_THROW(fresh.diff->set_explicit_del_file(fresh.f("d").c_str()), ZodException);
}

TEST(DamoDiffSafety, MissingInputOpensNoOutput) {
  Job job({0}, 2, 0, 0);
  EXPECT_THROW(job.diff->add_file(job.f("missing").c_str(), job.f("out").c_str()), ZodException);
  EXPECT_TRUE(stray_files(job.dir.path(), {}).empty());
  EXPECT_EQ(job.diff->numParts, 0);
}

TEST(DamoDiffSafety, TargetsChangeOnlyWhenUpdateEnds) {
  Job job({0}, 2, 0, 0);
  spit(job.f("out"), "old\n");
  job.part("in", "a\t1\n", "out");
  job.dels();
  job.diff_file("d", "b\t2\n");
  EXPECT_EQ(slurp(job.f("out")), "old\n");
  job.diff.reset();  // never updated: the target stays, no temporary is left
  EXPECT_EQ(slurp(job.f("out")), "old\n");
  EXPECT_TRUE(stray_files(job.dir.path(), {"in", "out", "d"}).empty());
}

TEST(DamoDiffSafety, DeletionsWithoutDeletionFileRefusedBeforeWriting) {
  struct Case {
    const char* diff;
    int implicit;
    int purge;
    bool refused;
  } cases[] = {
      {"<del>\ta\t1\n", 0, 0, true},  {"a\t\n", 0, 0, true}, {"z\t1\n", 1, 0, true},
      {"z\t1\n", 0, 0, false},        {"<del>\ta\t1\n", 0, 1, false},
  };
  for (const Case& c : cases) {
    Job job({0}, 2, c.purge, c.implicit);
    spit(job.f("out"), "old\n");
    job.part("in", "a\t1\n", "out");
    job.diff_file("d", c.diff);
    if (c.refused) {
      EXPECT_THROW(job.diff->update(&job.rep), ZodException) << c.diff;
      EXPECT_EQ(slurp(job.f("out")), "old\n") << c.diff;
    } else {
      EXPECT_EQ(job.diff->update(&job.rep), 0) << c.diff;
      EXPECT_NE(slurp(job.f("out")), "old\n") << c.diff;
    }
    job.diff.reset();
    EXPECT_TRUE(stray_files(job.dir.path(), {"in", "out", "d"}).empty()) << c.diff;
  }
}

TEST(DamoDiffSafety, FailedWriteLeavesTargetsAsTheyWere) {
  zod_test::TempDir dir;
  std::string in = dir.file("in"), out = dir.file("out"), del = dir.file("del"), d = dir.file("d");
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "k" + std::to_string(i) + "\tvalue\n";
  spit(in, big);
  spit(out, "old\n");
  spit(d, "x\t1\n");
  int rc = zod_test::run_in_child([&]() {
    int id = 0;
    DamoDiff job(&id, 1, 2, 0, 0);
    job.add_file(in.c_str(), out.c_str());
    job.set_del_file(del.c_str());
    job.add_diff(d.c_str(), nullptr);
    zod_test::FileSizeLimit limit(4096);
    try {
      job.update(nullptr);
    } catch (const ZodException&) {
      return 7;
    }
    return 0;
  });
  EXPECT_EQ(rc, 7);
  EXPECT_EQ(slurp(out), "old\n");
  EXPECT_TRUE(stray_files(dir.path(), {"in", "out", "d"}).empty());
}

TEST(DamoDiffSafety, PartLimitAndSecondUpdate) {
  Job job({0}, 2, 0, 0);
  spit(job.f("in"), "");
  for (int i = 0; i < DamoDiff::MAX_PARTS; ++i) {
    std::string in = "in" + std::to_string(i);
    job.part(in, "", "out" + std::to_string(i));
  }
  EXPECT_THROW(job.diff->add_file(job.f("in").c_str(), job.f("more").c_str()), ZodException);
  EXPECT_EQ(job.diff->update(&job.rep), 0);
  EXPECT_THROW(job.diff->update(&job.rep), ZodException);
  Job none({0}, 2, 0, 0);
  EXPECT_THROW(none.diff->update(&none.rep), ZodException);
  int bad = -1;
  EXPECT_THROW(DamoDiff(&bad, 1, 2, 0, 0), ZodException);
  int past = 2;
  EXPECT_THROW(DamoDiff(&past, 1, 2, 0, 0), ZodException);
}

// ---------------------------------------------------------------- model

namespace {

using damo_test::DiffModel;
using damo_test::Expected;

struct Round {
  int numFields;
  std::vector<int> ids;
  int purge;
  int implicit;
  std::vector<Lines> parts;
  std::vector<Lines> diffs;
};

Expected model(const Round& r) {
  DiffModel m(r.numFields, r.ids, r.purge, r.implicit);
  for (const Lines& d : r.diffs) m.add_lines(d);
  return m.finish(r.parts);
}

std::string random_line(std::mt19937* rng, const Round& r) {
  static const char* const kValues[] = {"", "a", "b", "ab", "c"};
  auto pick = [rng](int n) { return (int)((*rng)() % (unsigned)n); };
  int n = r.numFields;
  int kind = pick(20);
  std::string line;
  if (kind == 0) n += pick(2) ? 1 : -1;  // wrong width
  bool del_mark = kind == 1;
  bool id_only = kind == 2 || kind == 3;
  if (del_mark) line = "<del>\t";
  for (int c = 0; c < n; ++c) {
    bool id = false;
    for (int i : r.ids) id |= i == c;
    std::string v = id_only && !id ? "" : kValues[pick(5)];
    if (id) v = kValues[1 + pick(3)];
    line += (c ? "\t" : "") + v;
  }
  return line;
}

}  // namespace

TEST(DamoDiffModel, GeneratedRoundsMatchThePlainModel) {
  std::mt19937 rng(20261215);
  auto pick = [&rng](int n) { return (int)(rng() % (unsigned)n); };
  for (int round = 0; round < 300; ++round) {
    Round r;
    r.numFields = 2 + pick(4);
    r.ids.push_back(pick(r.numFields));
    if (pick(3) == 0) {
      int second = pick(r.numFields);
      if (second != r.ids[0]) r.ids.push_back(second);
    }
    r.purge = pick(4) == 0;
    r.implicit = pick(2);
    int parts = 1 + pick(5);
    for (int p = 0; p < parts; ++p) {
      Lines lines;
      for (int i = 0, n = pick(12); i < n; ++i) lines.push_back(random_line(&rng, r));
      r.parts.push_back(lines);
    }
    for (int d = 0, n = 1 + pick(3); d < n; ++d) {
      Lines lines;
      for (int i = 0, m = pick(15); i < m; ++i) lines.push_back(random_line(&rng, r));
      r.diffs.push_back(lines);
    }
    Expected want = model(r);

    Job job(r.ids, r.numFields, r.purge, r.implicit);
    for (int p = 0; p < parts; ++p)
      job.part("in" + std::to_string(p), text_of(r.parts[p]), "out" + std::to_string(p));
    job.dels();
    for (size_t d = 0; d < r.diffs.size(); ++d) job.diff_file("d" + std::to_string(d), text_of(r.diffs[d]));
    ASSERT_EQ(job.diff->update(&job.rep), 0) << round;
    job.diff.reset();
    for (int p = 0; p < parts; ++p)
      ASSERT_EQ(job.out("out" + std::to_string(p)), text_of(want.outs[(size_t)p])) << round << " part " << p;
    ASSERT_EQ(job.out("del"), text_of(want.del)) << round;
    ASSERT_EQ(job.out("xdel"), text_of(want.xdel)) << round;
  }
}
