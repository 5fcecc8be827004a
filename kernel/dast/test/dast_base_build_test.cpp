// Base builds from record files: the sort levels, the road without interval
// fields, output names, the sorted copy, several input files, presort copies
// and splits, the private directory of temporary files, failed builds that
// leave nothing behind, and the same base bytes and strings files whatever
// the number of build worker threads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_build_dir.h"
#include "kernel/dast/dast_method.h"
#include "kernel/dast/dast_parallel.h"
#include "kernel/dast/dast_record_iterator.h"
#include "kernel/dast/test/dast_person_base.h"
#include "kernel/dast/test/dast_person_gen.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_wrap.h"

namespace fs = std::filesystem;
using dast_test::kPersonFieldNames;

namespace {

int assign(DastBase* b, const char* field, const char* type, int partial = 0) {
  return b->assign(field, type, partial, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr, -1, ZodReporter::null(), 0);
}

// A person base of the first `n` fields, its strings files in `access`.
DastBase* person_base(int n, const std::string& access, const char* const* types = dast_test::kPersonBaseTypes) {
  DastBase* b = new DastBase(n, kPersonFieldNames, nullptr, "unset", access.c_str(), "utf-8", 0, 0,
                             "v1", 0, 0);
  for (int i = 0; i < n; ++i) EXPECT_EQ(assign(b, kPersonFieldNames[i], types[i], 30), 0) << i;
  return b;
}

// Sets the build worker threads for a scope; 1 again at its end.
class Workers {
public:
  explicit Workers(int n) { DastParallelResource::set_build_worker_threads(n); }
  ~Workers() { DastParallelResource::set_build_worker_threads(1); }
};

// Names in `dir` that start with `prefix`.
std::vector<std::string> entries_with(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> out;
  std::string all = zod_test::slurp(path);
  size_t at = 0;
  while (at < all.size()) {
    size_t nl = all.find('\n', at);
    if (nl == std::string::npos) nl = all.size();
    out.push_back(all.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

std::string field_of(const std::string& line, int f) {
  size_t at = 0;
  for (int i = 0; i < f; ++i) at = line.find('\t', at) + 1;
  size_t end = line.find('\t', at);
  return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

using dast_test::values_of;

// What a build leaves: the saved base and every strings file, by name.
struct BuildImage {
  std::string base;
  std::map<std::string, std::string> tera;
};

BuildImage image_of_build(DastBase* b, const std::string& access) {
  BuildImage im;
  im.base = zod_test::image_of([&](ZodFile* f) { b->save(f); });
  for (const std::string& name : entries_with(access, ""))
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".tera") == 0)
      im.tera[name] = zod_test::slurp(access + "/" + name);
  return im;
}

// Builds `src` into a fresh base in `dir` and answers its image.
BuildImage build_once(const std::string& dir, const std::string& src, int fields, int workers,
                      const char* sort, int* rc) {
  Workers w(workers);
  DastBase* b = person_base(fields, dir);
  zod_test::ScopedCollect quiet;
  *rc = b->make(src.c_str(), sort, nullptr, nullptr, nullptr, &quiet.collect);
  BuildImage im = *rc == 0 ? image_of_build(b, dir) : BuildImage();
  b->destroy();
  return im;
}

// The worker counts must not change a single byte of what is built.
void expect_same_across_workers(size_t records, int fields, const char* sort,
                                const std::vector<int>& workers) {
  zod_test::TempDir dir;
  std::string src = dir.file("persons.txt");
  ASSERT_TRUE(dast_test::write_person_file(src, records, 11, fields));
  int rc = -1;
  BuildImage first = build_once(dir.path(), src, fields, workers[0], sort, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_FALSE(first.tera.empty());
  for (size_t k = 1; k < workers.size(); ++k) {
    BuildImage other = build_once(dir.path(), src, fields, workers[k], sort, &rc);
    ASSERT_EQ(rc, 0) << workers[k] << " workers";
    EXPECT_TRUE(other.base == first.base) << workers[k] << " workers, sort " << (sort ? sort : "");
    ASSERT_EQ(other.tera.size(), first.tera.size());
    for (const auto& [name, bytes] : first.tera)
      EXPECT_TRUE(other.tera[name] == bytes) << name << ", " << workers[k] << " workers";
  }
  EXPECT_TRUE(entries_with(dir.path(), "zandrel-build-").empty());
}

}  // namespace

// ---- sort levels and roads ----

TEST(DastBaseBuild, SortLevelsOfTheSortTexts) {
  struct Case {
    const char* text;
    int level;
  } cases[] = {{"FULL", 100}, {"full", 100},  {"Partial", 60}, {"PARTIAL", 60},
               {"NONE", 0},   {"", 0},        {nullptr, 0},    {"FULLY", 0}};
  for (const Case& c : cases) EXPECT_EQ(DastBase::get_sort_level(c.text), c.level) << (c.text ? c.text : "null");
}

TEST(DastBaseBuild, WithoutIntervalFieldsTheSortedRoadIsTaken) {
  zod_test::TempDir dir;
  std::string src = dir.file("in.txt"), copy = dir.file("copy.txt");
  ASSERT_TRUE(dast_test::write_person_file(src, 50, 3, 2));
  DastBase* b = person_base(2, dir.path());
  EXPECT_FALSE(b->has_interval_fields());
  zod_test::ScopedCollect quiet;
  ASSERT_EQ(b->make(src.c_str(), "FULL", copy.c_str(), nullptr, nullptr, &quiet.collect), 0);
  EXPECT_EQ(b->sortLevel, 0);
  EXPECT_EQ(b->numRecords, 51u);
  EXPECT_FALSE(fs::exists(copy));  // no sort head, no copy
  EXPECT_STREQ(b->fileName, src.c_str());
  EXPECT_TRUE(quiet.collect.has("Writing files data"));
  b->destroy();
}

TEST(DastBaseBuild, OutputsAreNamedAfterOutfilesOrTheSource) {
  zod_test::TempDir dir;
  std::string a = dir.file("a.txt"), b2 = dir.file("b.txt"), out = dir.file("out");
  ASSERT_TRUE(dast_test::write_person_file(a, 20, 1, 6));
  ASSERT_TRUE(dast_test::write_person_file(b2, 20, 2, 6));
  zod_test::ScopedCollect quiet;
  struct Case {
    const char* outfiles;
    bool sorted;
    std::string want;
  } cases[] = {{nullptr, false, a}, {out.c_str(), false, out}, {nullptr, true, a}, {out.c_str(), true, out}};
  for (const Case& c : cases) {
    DastBase* b = person_base(6, dir.path());
    ASSERT_TRUE(b->has_interval_fields());
    const char* files[] = {a.c_str(), b2.c_str()};
    int rc = c.sorted ? b->make_sorted(files, 2, c.outfiles, nullptr, &quiet.collect)
                      : b->make(a.c_str(), "FULL", nullptr, c.outfiles, nullptr, &quiet.collect);
    EXPECT_EQ(rc, 0);
    EXPECT_STREQ(b->fileName, c.want.c_str());
    EXPECT_EQ(b->numRecords, c.sorted ? 41u : 21u);
    EXPECT_EQ(b->sortLevel, c.sorted ? 0 : 100);
    b->destroy();
  }
}

// The copy file holds the records in the order they were entered: record r
// of the base shows the values of line r of the copy.
TEST(DastBaseBuild, CopyFileHoldsTheRecordsInBuildOrder) {
  zod_test::TempDir dir;
  std::string src = dir.file("in.txt"), copy = dir.file("copy.txt");
  const std::vector<std::string> lines = {"Anna\tUlm\t1", "Bert\tBonn\t2", "Carl\tUlm\t3"};
  ASSERT_TRUE(dast_test::write_lines_file(src, lines));
  const char* names[] = {"NAME", "CITY", "NO"};
  DastBase* b = new DastBase(3, names, nullptr, "unset", dir.path().c_str(), "utf-8", 0, 0, "v1", 0, 0);
  ASSERT_EQ(assign(b, "NAME", "BASIC|CHANGING|FULL|ORIGINAL"), 0);
  ASSERT_EQ(assign(b, "CITY", "ADVANCED|OPTIMIZED|FULL|ORIGINAL"), 0);
  ASSERT_EQ(assign(b, "NO", "BASIC|CHANGING|FULL|ORIGINAL"), 0);
  zod_test::CollectReporter rep;
  ASSERT_EQ(b->make(src.c_str(), "FULL", copy.c_str(), nullptr, nullptr, &rep), 0);
  char want[512];
  snprintf(want, sizeof want, "Wrote %i records to file '%s'", 3, copy.c_str());
  EXPECT_TRUE(rep.has(want));
  std::vector<std::string> got = read_lines(copy);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(std::multiset<std::string>(got.begin(), got.end()),
            std::multiset<std::string>(lines.begin(), lines.end()));
  // The two Ulm records lie next to each other.
  std::vector<int> ulm;
  for (int i = 0; i < 3; ++i)
    if (field_of(got[i], 1) == "Ulm") ulm.push_back(i);
  ASSERT_EQ(ulm.size(), 2u);
  EXPECT_EQ(ulm[1] - ulm[0], 1);
  ZodAttach at;
  for (int r = 1; r <= 3; ++r) {
    const char* name = b->get_base_field(0)->get_content((Large)r, &at);
    EXPECT_STREQ(name ? name : "", field_of(got[r - 1], 0).c_str()) << r;
  }
  b->destroy();
}

TEST(DastBaseBuild, SortedBuildTakesFilesInTheirOrder) {
  zod_test::TempDir dir;
  std::string a = dir.file("a.txt"), c = dir.file("c.txt");
  ASSERT_TRUE(dast_test::write_lines_file(a, {"r1\tx", "r2\ty"}));
  ASSERT_TRUE(dast_test::write_lines_file(c, {"r3\tx", "r4\tz", "r5\tx"}));
  const char* names[] = {"ID", "TAG"};
  DastBase* b = new DastBase(2, names, nullptr, "unset", dir.path().c_str(), "utf-8", 0, 0, "v1", 0, 0);
  ASSERT_EQ(assign(b, "ID", "BASIC|CHANGING|FULL|ORIGINAL"), 0);
  ASSERT_EQ(assign(b, "TAG", "ADVANCED|OPTIMIZED|FULL|ORIGINAL"), 0);
  const char* files[] = {a.c_str(), c.c_str()};
  zod_test::ScopedCollect quiet;
  ASSERT_EQ(b->make_sorted(files, 2, nullptr, nullptr, &quiet.collect), 0);
  EXPECT_EQ(b->numRecords, 6u);
  ZodAttach at;
  for (int r = 1; r <= 5; ++r) {
    const char* id = b->get_base_field(0)->get_content((Large)r, &at);
    EXPECT_STREQ(id ? id : "", ("r" + std::to_string(r)).c_str());
  }
  EXPECT_EQ(b->make_sorted(files, 0, nullptr, nullptr, &quiet.collect), -1);
  b->destroy();
}

// With workers the copy is written on a thread of its own beside the entry:
// the same lines and the same message as without, over several entry chunks.
TEST(DastBaseBuild, CopyBesideTheEntryMatchesTheCopyWithoutWorkers) {
  zod_test::TempDir dir;
  std::string src = dir.file("persons.txt");
  ASSERT_TRUE(dast_test::write_person_file(src, 25003, 9, 6));
  std::string first;
  for (int workers : {1, 2, 4, 8}) {
    Workers w(workers);
    const std::string copy = dir.file("copy" + std::to_string(workers) + ".txt");
    DastBase* b = person_base(6, dir.path());
    zod_test::CollectReporter rep;
    ASSERT_EQ(b->make(src.c_str(), "FULL", copy.c_str(), nullptr, nullptr, &rep), 0) << workers;
    char want[512];
    snprintf(want, sizeof want, "Wrote %i records to file '%s'", 25003, copy.c_str());
    EXPECT_TRUE(rep.has(want)) << workers;
    const std::string bytes = zod_test::slurp(copy);
    if (first.empty())
      first = bytes;
    else
      EXPECT_TRUE(bytes == first) << workers << " workers";
    b->destroy();
  }
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 25003);
}

// Every record of the base shows the values of its line in the copy file
// (the build order), for every field that keeps its strings.
TEST(DastBaseBuild, RecordsKeepTheirValuesThroughTheSort) {
  zod_test::TempDir dir;
  std::string src = dir.file("persons.txt"), copy = dir.file("copy.txt");
  ASSERT_TRUE(dast_test::write_person_file(src, 3000, 5, 8));
  DastBase* b = person_base(8, dir.path());
  zod_test::ScopedCollect quiet;
  ASSERT_EQ(b->make(src.c_str(), "FULL", copy.c_str(), nullptr, nullptr, &quiet.collect), 0);
  std::vector<std::string> order = read_lines(copy);
  ASSERT_EQ(order.size(), 3000u);
  EXPECT_EQ(b->numRecords, 3001u);
  ZodAttach at;
  for (int f : {0, 2, 3, 5, 6}) {
    int wrong = 0;
    for (size_t r = 1; r <= order.size(); ++r, at.release()) {
      const char* got = b->get_base_field(f)->get_content((Large)r, &at);
      wrong += values_of(got ? got : "") != values_of(field_of(order[r - 1], f));
    }
    EXPECT_EQ(wrong, 0) << kPersonFieldNames[f];
  }
  b->destroy();
}

// ---- the same base for any number of workers ----

TEST(DastBaseBuild, WorkerCountsBuildTheSameBytes) {
  expect_same_across_workers(4000, 8, "FULL", {1, 2, 4, 8});
}

TEST(DastBaseBuild, WorkerCountsBuildTheSameBytesPartialAndUnsorted) {
  expect_same_across_workers(3000, 8, "PARTIAL", {1, 4});
  expect_same_across_workers(3000, 7, "NONE", {1, 3});
}

// Chunk borders of the statistics (100,000 lines) and of the entry (10,000).
TEST(DastBaseBuild, WorkerCountsBuildTheSameBytesOverChunkBorders) {
  expect_same_across_workers(10003, 6, "FULL", {1, 4});
  expect_same_across_workers(100007, 3, "PARTIAL", {1, 4});
}

// With workers the fields terminate side by side: what they report still
// comes on the calling thread, in field order, inside each field's section,
// stamped or not as the reporter wants.
TEST(DastBaseBuild, FieldTerminationsReportAsWithOneWorker) {
  zod_test::TempDir dir;
  std::string src = dir.file("persons.txt");
  ASSERT_TRUE(dast_test::write_person_file(src, 6000, 11, 8));
  const int was = ZodReporter::is_progress();
  ZodReporter::set_progress(1);
  // The reports from the opening of "Building Arrays" on, stamps cut off.
  auto arrays_reports = [&](int workers, int stamps) {
    Workers w(workers);
    DastBase* b = person_base(8, dir.path());
    zod_test::CollectReporter rep(stamps);
    EXPECT_EQ(b->make(src.c_str(), "FULL", nullptr, nullptr, nullptr, &rep), 0) << workers;
    b->destroy();
    std::vector<std::string> part;
    bool in = false;
    for (size_t k = 0; k < rep.texts.size(); ++k) {
      std::string t = rep.texts[k] + "|" + rep.codes[k];
      if (stamps) {
        EXPECT_EQ(t.rfind("PROGRESS", 0) == 0, t.rfind("INFO [", 0) != 0) << t;
        if (t.rfind("INFO [", 0) == 0) t = "stamped " + t.substr(29);
      }
      if (t.rfind("PROGRESS\t-", 0) == 0 && t.find("Building Arrays") != std::string::npos) in = true;
      if (in) part.push_back(t);
    }
    return part;
  };
  for (int stamps : {0, 1}) {
    std::vector<std::string> one = arrays_reports(1, stamps);
    EXPECT_GT(one.size(), 8u);
    for (int workers : {2, 4, 8}) EXPECT_TRUE(arrays_reports(workers, stamps) == one) << workers << " " << stamps;
  }
  ZodReporter::set_progress(was);
}

// Field methods too: the dictionaries of several fields may be built at
// once, and a build must not draw its random numbers in the order the
// threads happen to run, nor depend on what the process drew before.
BuildImage build_with_methods(const std::string& dir, const std::string& src, int workers) {
  Workers w(workers);
  const int fields = 6;
  DastBase* b = person_base(fields, dir);
  for (int i = 0; i < fields; ++i) {
    DastBaseMethod* m = MagicConstructor<DastBaseMethod>::create(i % 3 == 2 ? "AUTO" : "EDIT");
    EXPECT_NE(m, nullptr);
    EXPECT_EQ(b->configure_field(kPersonFieldNames[i], m), i);
  }
  zod_test::ScopedCollect quiet;
  BuildImage im;
  if (b->make(src.c_str(), "FULL", nullptr, nullptr, nullptr, &quiet.collect) == 0 &&
      b->make_all_access(&quiet.collect) == 0) {
    im = image_of_build(b, dir);
    for (int i = 0; i < fields; ++i) {
      const std::string file = dir + "/method" + std::to_string(i);
      EXPECT_EQ(b->dump_access(i, file.c_str(), &quiet.collect), 0) << i;
      im.tera["method" + std::to_string(i)] = zod_test::slurp(file);
    }
  }
  b->destroy();
  return im;
}

TEST(DastBaseBuild, WorkerCountsBuildTheSameMethods) {
  zod_test::TempDir dir;
  const std::string src = dir.file("persons.txt");
  ASSERT_TRUE(dast_test::write_person_file(src, 3000, 23, 6));
  const BuildImage first = build_with_methods(dir.path(), src, 1);
  ASSERT_FALSE(first.base.empty());
  for (int workers : {2, 4, 8, 1}) {
    // Draws of the process-wide generator before a build change nothing.
    for (int i = 0; i < workers * 7; ++i) (void)rand();
    const BuildImage other = build_with_methods(dir.path(), src, workers);
    EXPECT_TRUE(other.base == first.base) << workers << " workers";
    ASSERT_EQ(other.tera.size(), first.tera.size());
    for (const auto& [name, bytes] : first.tera)
      EXPECT_TRUE(other.tera.at(name) == bytes) << name << ", " << workers << " workers";
  }
}

// ---- failed builds ----

// A bad line in the middle: too few fields stop the statistics (an
// exception), too many stop the entry (-1); either way no strings file and
// no temporary directory stays.
TEST(DastBaseBuild, FailedBuildLeavesNoFilesBehind) {
  for (int workers : {1, 4}) {
    for (const char* bad : {"only\tthree\tfields", "a\tb\tc\td\te\tf\tg\th\ti"}) {
      for (const char* sort : {"FULL", "NONE"}) {
        zod_test::TempDir dir;
        std::string src = dir.file("persons.txt");
        std::vector<std::string> lines = dast_test::person_lines(2500, 9, 8);
        lines[1700] = bad;
        ASSERT_TRUE(dast_test::write_lines_file(src, lines));
        Workers w(workers);
        DastBase* b = person_base(8, dir.path());
        zod_test::ScopedCollect quiet;
        int rc = 0;
        try {
          rc = b->make(src.c_str(), sort, nullptr, nullptr, nullptr, &quiet.collect);
        } catch (const ZodException&) {
          rc = -2;
        }
        EXPECT_NE(rc, 0) << bad << " " << sort << " " << workers;
        std::vector<std::string> left = entries_with(dir.path(), "");
        EXPECT_EQ(left, std::vector<std::string>({"persons.txt"}))
            << bad << " " << sort << " " << workers;
        b->destroy();
      }
    }
  }
}

// A strings file that cannot be made fails the build before any record is
// entered; the files of the fields before it go again.
TEST(DastBaseBuild, StringsFileThatCannotBeMadeFailsTheBuild) {
  zod_test::TempDir dir;
  std::string src = dir.file("persons.txt");
  ASSERT_TRUE(dast_test::write_person_file(src, 200, 2, 8));
  DastBase* b = person_base(8, dir.path());
  // A directory where the third field's strings file would go.
  ASSERT_TRUE(fs::create_directory(dir.file("STREET.tera")));
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(b->make(src.c_str(), "FULL", nullptr, nullptr, nullptr, &quiet.collect), -1);
  EXPECT_EQ(entries_with(dir.path(), ""), std::vector<std::string>({"STREET.tera", "persons.txt"}));
  b->destroy();
}

// The copy must never be written over the records being read.
TEST(DastBaseBuild, CopyOverTheSourceIsRefused) {
  zod_test::TempDir dir;
  std::string src = dir.file("in.txt");
  ASSERT_TRUE(dast_test::write_person_file(src, 40, 1, 6));
  std::string before = zod_test::slurp(src);
  DastBase* b = person_base(6, dir.path());
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(b->sort(src.c_str(), "FULL", src.c_str(), &quiet.collect), -1);
  EXPECT_EQ(b->make(src.c_str(), "FULL", src.c_str(), nullptr, nullptr, &quiet.collect), -1);
  EXPECT_EQ(zod_test::slurp(src), before);
  b->destroy();
}

// The copy file is made without following a link planted at its name.
TEST(DastBaseBuild, CopyDoesNotWriteThroughALink) {
  zod_test::TempDir dir;
  std::string src = dir.file("in.txt"), copy = dir.file("copy.txt"), victim = dir.file("victim");
  ASSERT_TRUE(dast_test::write_person_file(src, 40, 1, 6));
  zod_test::spit(victim, "keep me");
  ASSERT_EQ(symlink(victim.c_str(), copy.c_str()), 0);
  DastBase* b = person_base(6, dir.path());
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(b->sort(src.c_str(), "FULL", copy.c_str(), &quiet.collect), -1);
  EXPECT_EQ(zod_test::slurp(victim), "keep me");
  b->destroy();
}

// A copy the disk does not take whole is a failure, and what stands at the
// name is left alone when it is not a file of ours.
TEST(DastBaseBuild, CopyThatCannotBeWrittenFails) {
  zod_test::TempDir dir;
  std::string src = dir.file("in.txt");
  ASSERT_TRUE(dast_test::write_person_file(src, 3000, 1, 6));
  const char* files[] = {src.c_str()};
  MultiFileRecordIterator iter;
  ASSERT_EQ(iter.init(files, 1, nullptr), 0);
  DastBase* b = person_base(6, dir.path());
  zod_test::CollectReporter rep;
  if (fs::exists("/dev/full")) {
    EXPECT_EQ(b->write_sorted("/dev/full", &iter, &rep), -1);
    EXPECT_TRUE(fs::exists("/dev/full"));
    EXPECT_FALSE(rep.has("Wrote"));
  }
  EXPECT_EQ(b->write_sorted(dir.file("no/such/dir").c_str(), &iter, &rep), -1);
  std::string copy = dir.file("copy.txt");
  ASSERT_EQ(b->write_sorted(copy.c_str(), &iter, &rep), 0);
  EXPECT_EQ(read_lines(copy), read_lines(src));
  b->destroy();
}

// ---- presort copy ----

// Every value counted more than 4 times lies in one run of the copy (one
// interval field: each record has one descriptor); "NONE" sorts partially.
TEST(DastBaseBuild, SortWritesACopyGroupedByFrequentValues) {
  for (const char* sort : {"NONE", "PARTIAL", "FULL"}) {
    zod_test::TempDir dir;
    std::string src = dir.file("in.txt"), copy = dir.file("sorted.txt");
    ASSERT_TRUE(dast_test::write_person_file(src, 2000, 4, 6));
    const char* types[] = {"BASIC|CHANGING|FULL|ORIGINAL", "BASIC|CHANGING|FULL|ORIGINAL",
                           "BASIC|CHANGING|FULL|ORIGINAL", "BASIC|CHANGING|FULL|ORIGINAL",
                           "BASIC|CHANGING|FULL|ORIGINAL", "ADVANCED|OPTIMIZED|FULL|ORIGINAL"};
    DastBase* b = person_base(6, dir.path(), types);
    zod_test::CollectReporter rep;
    ASSERT_EQ(b->sort(src.c_str(), sort, copy.c_str(), &rep), 0) << sort;
    EXPECT_EQ(b->numRecords, 2001u);
    EXPECT_EQ(b->sortLevel, DastBase::get_sort_level(sort));
    std::vector<std::string> in = read_lines(src), out = read_lines(copy);
    EXPECT_EQ(std::multiset<std::string>(in.begin(), in.end()),
              std::multiset<std::string>(out.begin(), out.end()));
    std::map<std::string, int> count;
    for (const std::string& l : in) ++count[field_of(l, 5)];
    std::set<std::string> seen;
    std::string last = "\x01";
    int broken = 0;
    for (const std::string& l : out) {
      std::string city = field_of(l, 5);
      if (city != last && !city.empty() && count[city] > 4) broken += !seen.insert(city).second;
      last = city;
    }
    EXPECT_EQ(broken, 0) << sort;
    EXPECT_TRUE(entries_with(dir.path(), "zandrel-build-").empty());
    b->destroy();
  }
}

TEST(DastBaseBuild, SortAndSplitNeedAnIntervalField) {
  zod_test::TempDir dir;
  std::string src = dir.file("in.txt");
  ASSERT_TRUE(dast_test::write_person_file(src, 10, 1, 2));
  DastBase* b = person_base(2, dir.path());
  zod_test::ScopedCollect quiet;
  EXPECT_THROW(b->sort(src.c_str(), "FULL", dir.file("c").c_str(), &quiet.collect), ZodException);
  EXPECT_THROW(b->split(src.c_str(), dir.file("s").c_str(), 2, &quiet.collect), ZodException);
  EXPECT_TRUE(entries_with(dir.path(), "zandrel-build-").empty());
  b->destroy();
}

// ---- split ----

namespace {

DastBase* key_base(const std::string& dir) {
  const char* names[] = {"KEY", "ID"};
  DastBase* b = new DastBase(2, names, nullptr, "unset", dir.c_str(), "utf-8", 0, 0, "v1", 0, 0);
  EXPECT_EQ(assign(b, "KEY", "ADVANCED|OPTIMIZED|FULL|ORIGINAL"), 0);
  EXPECT_EQ(assign(b, "ID", "BASIC|CHANGING|FULL|ORIGINAL"), 0);
  return b;
}

}  // namespace

// Keys a, b, a, c, (none), b over 3 files: a to 0, b to 1, a to 0, c to 2,
// the keyless record to the least filled file 1, b to 1.
TEST(DastBaseBuild, SplitKeepsKeysTogetherAndFillsTheEmptiest) {
  zod_test::TempDir dir;
  std::string src = dir.file("data.txt");
  std::vector<std::string> lines = {"a\t1", "b\t2", "a\t3", "c\t4", "\t5", "b\t6", "c\t7"};
  // Values counted once are no keys; they make the keys rarer than a third.
  for (int i = 8; i <= 20; ++i) lines.push_back("u" + std::to_string(i) + "\t" + std::to_string(i));
  ASSERT_TRUE(dast_test::write_lines_file(src, lines));
  DastBase* b = key_base(dir.path());
  zod_test::CollectReporter rep;
  ASSERT_EQ(b->split(src.c_str(), src.c_str(), 3, &rep), 0);
  EXPECT_TRUE(rep.has("3 different presort keys used"));
  std::vector<std::string> f0 = read_lines(dir.file("data.000.split"));
  std::vector<std::string> f1 = read_lines(dir.file("data.001.split"));
  std::vector<std::string> f2 = read_lines(dir.file("data.002.split"));
  ASSERT_GE(f0.size(), 2u);
  ASSERT_GE(f1.size(), 3u);
  ASSERT_GE(f2.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(f0.begin(), f0.begin() + 2), std::vector<std::string>({"a\t1", "a\t3"}));
  EXPECT_EQ(std::vector<std::string>(f1.begin(), f1.begin() + 3),
            std::vector<std::string>({"b\t2", "\t5", "b\t6"}));
  EXPECT_EQ(std::vector<std::string>(f2.begin(), f2.begin() + 2), std::vector<std::string>({"c\t4", "c\t7"}));
  std::multiset<std::string> all(f0.begin(), f0.end());
  all.insert(f1.begin(), f1.end());
  all.insert(f2.begin(), f2.end());
  EXPECT_EQ(all, std::multiset<std::string>(lines.begin(), lines.end()));
  // The keyless records fill the files evenly.
  EXPECT_LE(std::max({f0.size(), f1.size(), f2.size()}) - std::min({f0.size(), f1.size(), f2.size()}), 1u);
  b->destroy();
}

// A value in a third or more of the records is no key: its records spread.
TEST(DastBaseBuild, SplitSpreadsAValueTooFrequentForAKey) {
  zod_test::TempDir dir;
  std::string src = dir.file("data.txt");
  std::vector<std::string> lines;
  for (int i = 0; i < 12; ++i) lines.push_back((i % 2 ? "big\t" : "u" + std::to_string(i) + "\t") + std::to_string(i));
  ASSERT_TRUE(dast_test::write_lines_file(src, lines));
  DastBase* b = key_base(dir.path());
  zod_test::CollectReporter rep;
  ASSERT_EQ(b->split(src.c_str(), dir.file("part").c_str(), 2, &rep), 0);
  EXPECT_TRUE(rep.has("0 different presort keys used"));
  EXPECT_EQ(read_lines(dir.file("part.000.split")).size(), 6u);
  EXPECT_EQ(read_lines(dir.file("part.001.split")).size(), 6u);
  b->destroy();
}

TEST(DastBaseBuild, SplitRefusesBadCountsAndItsOwnInput) {
  zod_test::TempDir dir;
  std::string src = dir.file("data.txt");
  ASSERT_TRUE(dast_test::write_lines_file(src, {"a\t1", "a\t2", "b\t3"}));
  DastBase* b = key_base(dir.path());
  zod_test::ScopedCollect quiet;
  for (int bad : {0, -3, 1001}) EXPECT_EQ(b->split(src.c_str(), src.c_str(), bad, &quiet.collect), -1) << bad;
  EXPECT_TRUE(entries_with(dir.path(), "data.0").empty());
  // Split files named like the input would empty it before it is read.
  std::string in2 = dir.file("x.000.split");
  ASSERT_TRUE(dast_test::write_lines_file(in2, {"a\t1", "a\t2", "b\t3"}));
  EXPECT_EQ(b->split(in2.c_str(), dir.file("x.txt").c_str(), 2, &quiet.collect), -1);
  EXPECT_EQ(read_lines(in2).size(), 3u);
  EXPECT_FALSE(fs::exists(dir.file("x.001.split")));
  // A link planted at a split file's name is not written through.
  std::string victim = dir.file("victim");
  zod_test::spit(victim, "keep");
  ASSERT_EQ(symlink(victim.c_str(), dir.file("y.001.split").c_str()), 0);
  EXPECT_EQ(b->split(src.c_str(), dir.file("y.txt").c_str(), 2, &quiet.collect), -1);
  EXPECT_EQ(zod_test::slurp(victim), "keep");
  EXPECT_FALSE(fs::exists(dir.file("y.000.split")));
  b->destroy();
}

// ---- the private directory ----

TEST(DastBuildDir, MadePrivateBesideTheStemAndRemovedWithItsFiles) {
  zod_test::TempDir parent;
  std::string stem = parent.file("base.txt");
  std::string dir_path;
  {
    DastBuildDir d;
    ASSERT_EQ(d.create(stem.c_str()), 0);
    dir_path = d.get_dir();
    EXPECT_EQ(fs::path(dir_path).parent_path(), fs::path(parent.path()));
    struct stat st;
    ASSERT_EQ(lstat(dir_path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ZodAttach at;
    EXPECT_EQ(std::string(d.stats_basename(stem.c_str(), &at)), dir_path + "/base.txt");
    for (const char* bad : {"a/b", "..", "", "x..y"}) EXPECT_EQ(d.path(bad, &at), nullptr) << bad;
    EXPECT_EQ(d.path(nullptr, &at), nullptr);
    zod_test::spit(d.path("spill.1", &at), "data");
    zod_test::spit(d.path("spill.2", &at), "data");
    // A link inside goes, what it points to stays.
    std::string outside = parent.file("outside");
    zod_test::spit(outside, "keep");
    ASSERT_EQ(symlink(outside.c_str(), d.path("link", &at)), 0);
  }
  EXPECT_FALSE(fs::exists(dir_path));
  EXPECT_EQ(zod_test::slurp(parent.file("outside")), "keep");
}

TEST(DastBuildDir, FallsBackToTmpdirAndNeverWalksIntoSubdirectories) {
  zod_test::TempDir tmp;
  std::string saved = getenv("TMPDIR") ? getenv("TMPDIR") : "";
  bool had = getenv("TMPDIR") != nullptr;
  setenv("TMPDIR", tmp.path().c_str(), 1);
  {
    DastBuildDir d;
    ASSERT_EQ(d.create("/nonexistent-dir/for/base"), 0);
    EXPECT_EQ(fs::path(d.get_dir()).parent_path(), fs::path(tmp.path()));
    ZodAttach at;
    EXPECT_EQ(std::string(d.stats_basename("/nonexistent-dir/for/base", &at)),
              std::string(d.get_dir()) + "/base");
    // A directory the build did not make is left alone, with what it holds.
    std::string sub = std::string(d.get_dir()) + "/sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    zod_test::spit(sub + "/inner", "x");
    zod_test::ScopedCollect quiet;
    EXPECT_EQ(d.remove(), -1);
    EXPECT_TRUE(fs::exists(sub + "/inner"));
    EXPECT_EQ(d.remove(), 0);  // nothing left to do
  }
  if (had)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

// ---- seeds of the fuzz target dast_records ----

// Record files written by the library (sorted copies of generated persons),
// each behind a byte choosing sort level and workers; every seed builds.
// With ZANDREL_WRITE_SEEDS naming a directory they are written to
// <dir>/dast_records/seed-<n>.
TEST(DastBaseBuild, RecordFileSeedsBuild) {
  zod_test::TempDir dir;
  const char* names[] = {"CITY", "FIRST", "NO"};
  const char* types[] = {"ADVANCED|OPTIMIZED|FULL|ORIGINAL", "ADVANCED|CHANGING|FULL|ORIGINAL",
                         "BASIC|CHANGING|FULL|ORIGINAL"};
  auto three_fields = [&]() {
    DastBase* b = new DastBase(3, names, nullptr, "unset", dir.path().c_str(), "utf-8", 0, 0, "f", 0, 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(assign(b, names[i], types[i]), 0);
    return b;
  };
  zod_test::ScopedCollect quiet;
  std::vector<std::string> seeds;
  const int modes[] = {0, 1, 2, 4, 5};
  const size_t counts[] = {1, 7, 40, 120, 30};
  for (int k = 0; k < 5; ++k) {
    // Persons' street, first name and house number: an interval field,
    // aliases and plain values.
    std::vector<std::string> lines;
    for (const std::string& l : dast_test::person_lines(counts[k], 100 + k, 4))
      lines.push_back(field_of(l, 2) + "\t" + field_of(l, 0) + "\t" + field_of(l, 3));
    std::string src = dir.file("src.txt"), copy = dir.file("copy.txt");
    ASSERT_TRUE(dast_test::write_lines_file(src, lines));
    DastBase* b = three_fields();
    ASSERT_EQ(b->sort(src.c_str(), "FULL", copy.c_str(), &quiet.collect), 0);
    b->destroy();
    seeds.push_back(std::string(1, (char)modes[k]) + zod_test::slurp(copy));
  }
  for (const std::string& seed : seeds) {
    std::string src = dir.file("seed.txt");
    zod_test::spit(src, seed.substr(1));
    Workers w((seed[0] & 4) ? 2 : 1);
    const char* sorts[] = {"FULL", "PARTIAL", "NONE", "FULL"};
    DastBase* b = three_fields();
    EXPECT_EQ(b->make(src.c_str(), sorts[seed[0] & 3], nullptr, nullptr, nullptr, &quiet.collect), 0);
    b->destroy();
  }
  const char* root = getenv("ZANDREL_WRITE_SEEDS");
  if (root == nullptr || *root == 0) return;
  std::string out = std::string(root) + "/dast_records";
  fs::create_directories(out);
  for (size_t i = 0; i < seeds.size(); ++i) zod_test::spit(out + "/seed-" + std::to_string(i), seeds[i]);
}
