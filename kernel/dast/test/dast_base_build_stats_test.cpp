// Build statistics and field compilation of a base: the field queue of the
// compilation threads (checked with a recording compile function), the
// fields kept on the calling thread, the record count, the abstraction
// intervals and the frequent values of global alias lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_base_stats.h"
#include "kernel/dast/dast_base_types.h"
#include "kernel/dast/dast_build_threads.h"
#include "kernel/dast/dast_field_writer.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/dast/dast_parallel.h"
#include "kernel/dast/dast_record_iterator.h"
#include "kernel/dast/dast_string_storage.h"
#include "kernel/dast/test/dast_person_gen.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"

namespace {

using zod_test::CollectReporter;
using zod_test::ScopedCollect;

Mask all_of(int n) { return n >= 64 ? ~Mask(0) : (Mask(1) << n) - 1; }
Mask bit(int i) { return Mask(1) << i; }

// Sets the build worker threads for a scope; 1 again at its end.
class Workers {
public:
  explicit Workers(int n) { DastParallelResource::set_build_worker_threads(n); }
  ~Workers() { DastParallelResource::set_build_worker_threads(1); }
};

// Which thread compiled which field, in which order.
class CompileLog {
public:
  struct Step {
    int field;
    std::thread::id thread;
  };
  std::mutex lock;
  std::vector<Step> steps;
  int shake = 0;

  std::function<int(int)> as_compile(Mask failing = 0, Mask throwing = 0) {
    return [this, failing, throwing](int f) {
      if (shake) std::this_thread::sleep_for(std::chrono::microseconds((f * 37) % 100));
      {
        std::lock_guard<std::mutex> guard(lock);
        steps.push_back({f, std::this_thread::get_id()});
      }
      if (throwing & bit(f)) throw ZodException("compile failed");
      return failing & bit(f) ? -1 : 0;
    };
  }
  std::vector<int> fields_of(std::thread::id t) const {
    std::vector<int> out;
    for (const Step& s : steps)
      if (s.thread == t) out.push_back(s.field);
    return out;
  }
  std::vector<int> fields_not_of(std::thread::id t) const {
    std::vector<int> out;
    for (const Step& s : steps)
      if (s.thread != t) out.push_back(s.field);
    return out;
  }
  std::map<std::thread::id, std::vector<int>> by_thread() const {
    std::map<std::thread::id, std::vector<int>> out;
    for (const Step& s : steps) out[s.thread].push_back(s.field);
    return out;
  }
};

std::vector<int> sorted(std::vector<int> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Records from lines in memory.
class LinesIterator : public RecordIterator {
public:
  std::vector<std::string> lines;
  size_t next = 0;
  explicit LinesIterator(std::vector<std::string> l) : lines(std::move(l)) {}
  char* get_next(ZodAttach* at) override {
    if (next >= lines.size()) return nullptr;
    const std::string& s = lines[next++];
    return at->attach(s.c_str(), long(s.size()));
  }
  int rewind() override {
    next = 0;
    return 1;
  }
  VInt estimate_records() override { return VInt(lines.size()); }
};

const char* const kNames[] = {"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9"};

DastBase* make_base(const zod_test::TempDir& dir, int n, const char* type, int num_abstr = 0,
                    int num_hier = 0, const char* global_alias = nullptr) {
  std::string stem = dir.file("base");
  DastBase* b = new DastBase(n, kNames, nullptr, stem.c_str(), dir.path().c_str(), "utf-8", 0, 0,
                             "v1", num_abstr, num_hier);
  for (int i = 0; i < n; i++)
    EXPECT_EQ(b->assign(kNames[i], type, 0, nullptr, i == 0 ? global_alias : nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, nullptr, -1, ZodReporter::null(), 0),
              0);
  return b;
}

}  // namespace

// ---------------------------------------------------------------- field queue

TEST(DastCompileFields, OneThreadCompilesAscendingOnTheCaller) {
  CompileLog log;
  Mask ignore = bit(4) | bit(7);
  EXPECT_EQ(dast_compile_fields(10, ignore, all_of(10), 0, log.as_compile()), 0);
  EXPECT_EQ(log.fields_of(std::this_thread::get_id()), (std::vector<int>{0, 1, 2, 3, 5, 6, 8, 9}));
  EXPECT_TRUE(log.fields_not_of(std::this_thread::get_id()).empty());
}

TEST(DastCompileFields, SerialFieldStaysOnTheCallerWhileWorkersTakeTheRestDownward) {
  for (int round = 0; round < 20; round++) {
    CompileLog log;
    log.shake = round % 2;
    EXPECT_EQ(dast_compile_fields(10, 0, all_of(10) & ~bit(2), 3, log.as_compile()), 0);
    std::thread::id me = std::this_thread::get_id();
    EXPECT_EQ(log.fields_of(me), (std::vector<int>{2}));
    EXPECT_EQ(sorted(log.fields_not_of(me)), (std::vector<int>{0, 1, 3, 4, 5, 6, 7, 8, 9}));
    auto threads = log.by_thread();
    EXPECT_LE(threads.size(), 4u);
    for (const auto& [t, fields] : threads)
      EXPECT_TRUE(std::is_sorted(fields.rbegin(), fields.rend())) << "taken from the top down";
  }
}

TEST(DastCompileFields, EveryFieldOnceWhateverTheTiming) {
  std::mt19937 rng(1214);
  for (int round = 0; round < 50; round++) {
    int n = 1 + int(rng() % 64);
    Mask ignore = Mask(rng()) & Mask(rng()) & all_of(n);
    Mask parallel = (Mask(rng()) << 32 | Mask(rng())) & all_of(n);
    int workers = int(rng() % 8);
    CompileLog log;
    log.shake = 1;
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(dast_compile_fields(n, ignore, parallel, workers, log.as_compile()), 0);
    std::vector<int> expect;
    for (int f = 0; f < n; f++)
      if (!(ignore & bit(f))) expect.push_back(f);
    std::vector<int> got;
    for (const auto& s : log.steps) got.push_back(s.field);
    EXPECT_EQ(sorted(got), expect);
    // What may not run beside others stays on the calling thread.
    for (int f : log.fields_not_of(std::this_thread::get_id())) EXPECT_TRUE(parallel & bit(f)) << f;
  }
}

TEST(DastCompileFields, FailingFieldDoesNotStopTheOthers) {
  for (int workers : {0, 3}) {
    ScopedCollect capture;
    CompileLog log;
    EXPECT_EQ(dast_compile_fields(8, 0, all_of(8), workers, log.as_compile(bit(3), bit(6))), -1);
    std::vector<int> got;
    for (const auto& s : log.steps) got.push_back(s.field);
    EXPECT_EQ(sorted(got), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7})) << workers;
    EXPECT_TRUE(capture.collect.has("compile failed")) << capture.collect.joined();
  }
}

TEST(DastCompileFields, WithoutWorkerThreadsTheCallerCompilesAll) {
  CompileLog log;
  zod_fail_next_thread_starts(3);
  EXPECT_EQ(dast_compile_fields(6, bit(1), all_of(6) & ~bit(4), 3, log.as_compile()), 0);
  zod_fail_next_thread_starts(0);
  EXPECT_EQ(log.fields_of(std::this_thread::get_id()), (std::vector<int>{0, 2, 3, 4, 5}));
}

// ---------------------------------------------------------------- the base

TEST(DastBuildStats, ScriptedAliasGeneratorKeepsItsFieldOffTheWorkers) {
  zod_test::TempDir dir;
  DastBase* b = make_base(dir, 10, "ADVANCED|CHANGING|FULL|ORIGINAL");
  ASSERT_EQ(b->get_base_field(2)->set_alias_gen("scripting", "script", nullptr, "configure-cmd",
                                                "generate-cmd"),
            0);
  CollectReporter rep;
  EXPECT_EQ(b->check_parallel_stats(0, &rep), all_of(10) & ~bit(2));
  EXPECT_TRUE(rep.has("Deactivating parallel execution for compile_stats: Alias generator for "
                      "field 'f2' cannot be executed in parallel context"))
      << rep.joined();
  CollectReporter quiet;
  EXPECT_EQ(b->check_parallel_stats(bit(2) | bit(5), &quiet), all_of(10) & ~bit(2) & ~bit(5));
  EXPECT_TRUE(quiet.texts.empty());
  b->destroy();
}

TEST(DastBuildStats, RecordCountOrTheGivenCount) {
  for (VInt orig : {VInt(-1), VInt(0), VInt(100)}) {
    zod_test::TempDir dir;
    DastBase* b = make_base(dir, 2, "ADVANCED|CHANGING|FULL|ORIGINAL");
    LinesIterator iter({"a\tb", "c\td", "a\tx", "e\tb", "f\tg"});
    DastBaseStats stats(b, FIELD_NUMERIC | FIELD_ADVANCED, b->fileName, nullptr, ZodReporter::null());
    DastBaseEntryStats entry(2);
    CollectReporter rep;
    VInt want = orig < 1 ? 6 : orig;
    EXPECT_EQ(b->build_stats(&iter, &stats, &entry, nullptr, &rep, orig, 0), want);
    EXPECT_EQ(VInt(b->numRecords), want);
    EXPECT_TRUE(rep.has("Collecting statistics\n"));
    EXPECT_TRUE(rep.has("Compiling compression handle\n"));
    b->destroy();
  }
}

// A base built through build_stats (on `workers` threads), then entered and
// finished on one; the saved base and its strings files.
std::string stats_image(int workers, const char* scripted_type) {
  zod_test::TempDir dir;
  const char* const* names = dast_test::kPersonFieldNames;
  const char* types[] = {"ADVANCED|CHANGING|FULL|ORIGINAL", "ADVANCED|CHANGING|PARTIAL|ORIGINAL",
                         "ADVANCED|CHANGING|FULL|ORIGINAL", "BASIC|CHANGING|FULL|ORIGINAL",
                         "ADVANCED|CHANGING|FULL|NUMERIC",  "ADVANCED|CHANGING|FULL|ORIGINAL"};
  std::string stem = dir.file("base");
  DastBase* b = new DastBase(6, names, nullptr, stem.c_str(), dir.path().c_str(), "utf-8", 0, 0,
                             "v1", 0, 0);
  for (int i = 0; i < 6; i++)
    EXPECT_EQ(b->assign(names[i], types[i], 30, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, -1, ZodReporter::null(), 0),
              0);
  if (scripted_type) {
    EXPECT_EQ(b->get_base_field(2)->set_alias_gen(scripted_type, "script", nullptr, "c", "g"), 0);
  }
  std::string src = dir.file("persons.txt");
  EXPECT_TRUE(dast_test::write_person_file(src, 3000, 5, 6));
  MultiFileRecordIterator iter;
  const char* files[] = {src.c_str()};
  EXPECT_EQ(iter.init(files, 1, nullptr), 0);
  DastBaseStats stats(b, FIELD_NUMERIC | FIELD_ADVANCED, b->fileName, nullptr, ZodReporter::null());
  DastBaseEntryStats entry(6);
  ScopedCollect quiet;
  {
    Workers w(workers);
    EXPECT_EQ(b->build_stats(&iter, &stats, &entry, nullptr, &quiet.collect, -1, 0), 3001);
  }
  std::unique_ptr<FieldWriter[]> writers(new FieldWriter[6]);
  for (int i = 0; i < 6; i++) {
    ZodAttach at;
    EXPECT_EQ(writers[i].init(b->get_base_field(i)->fieldType, b->get_field_tera_name(i, &at)), 0);
  }
  EXPECT_EQ(b->enter_records(&entry, writers.get(), &iter, 0, &quiet.collect), 0);
  EXPECT_EQ(b->make_freq_alias(&entry, &quiet.collect), 0);
  for (int i = 0; i < 6; i++) EXPECT_EQ(b->get_base_field(i)->dump_tera_file(&writers[i]), 0);
  EXPECT_EQ(b->make_fields(writers.get(), &entry, &quiet.collect, 0), 0);
  std::string all = zod_test::image_of([&](ZodFile* f) { b->save(f); });
  for (int i = 0; i < 6; i++) {
    ZodAttach at;
    const char* name = b->get_field_tera_name(i, &at);
    if (name && *name) all += zod_test::slurp(name);
  }
  // Every build has its own directory, of a name of the same length.
  for (size_t at; (at = all.find(dir.path())) != std::string::npos;)
    all.replace(at, dir.path().size(), std::string(dir.path().size(), 'D'));
  b->destroy();
  return all;
}

TEST(DastBuildStats, WorkerCountsCompileTheSameBase) {
  std::string one = stats_image(1, nullptr);
  for (int workers : {2, 4, 8}) EXPECT_TRUE(stats_image(workers, nullptr) == one) << workers;
  std::string scripted = stats_image(1, "scripting");
  EXPECT_TRUE(stats_image(4, "scripting") == scripted);
}

TEST(DastBuildStats, AbstractionBordersUniteTheFieldIntervals) {
  struct Case {
    int numAbstr, numHier;
    std::vector<Mask> patterns;
    std::vector<std::vector<Large>> expect;  // per level
  } cases[] = {
      // One level over fields 0 and 3.
      {1, 0, {bit(0) | bit(3)}, {{1, 3, 4, 10}}},
      // A hierarchy: level 1 nests in level 0 and keeps its closing border.
      {2, 2, {bit(0), bit(3)}, {{1, 4, 10}, {1, 3, 4, 10}}},
      // Outside the hierarchy every level is closed by the record count.
      {2, 1, {bit(3), bit(0) | bit(1)}, {{1, 3, 10}, {1, 4, 6, 10}}},
      // A field without intervals adds nothing.
      {1, 0, {bit(2)}, {{10}}},
  };
  for (const Case& c : cases) {
    zod_test::TempDir dir;
    DastBase* b = make_base(dir, 4, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", c.numAbstr, c.numHier);
    for (int a = 0; a < c.numAbstr; a++) b->abstractionPattern[a] = c.patterns[a];
    DastBaseEntryStats entry(4);
    const std::vector<std::vector<Large>> borders = {{1, 4}, {1, 6}, {}, {1, 3}};
    for (int f = 0; f < 4; f++) {
      if (borders[f].empty()) continue;
      entry.get_field(f)->intervalArray = new DastInterval();
      for (Large x : borders[f]) entry.get_field(f)->intervalArray->add(x);
    }
    b->numRecords = 10;
    EXPECT_EQ(b->make_abstract_intervals(&entry), 0);
    for (int a = 0; a < c.numAbstr; a++) {
      const DastInterval* level = b->abstractionLevel[a];
      std::vector<Large> got(level->get_array(), level->get_array() + level->numInts);
      EXPECT_EQ(got, c.expect[a]) << "level " << a;
    }
    b->destroy();
  }
}

TEST(DastBuildStats, NoRecordsLeaveTheAbstractionsAlone) {
  zod_test::TempDir dir;
  DastBase* b = make_base(dir, 2, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", 1, 0);
  b->abstractionPattern[0] = bit(0);
  DastBaseEntryStats entry(2);
  entry.get_field(0)->intervalArray = new DastInterval();
  entry.get_field(0)->intervalArray->add(1);
  b->numRecords = 1;
  EXPECT_EQ(b->make_abstract_intervals(&entry), 0);
  EXPECT_EQ(b->abstractionLevel[0]->numInts, 0u);
  b->destroy();
}

TEST(DastBuildStats, TargetlessGlobalAliasMarksItsValueFrequent) {
  zod_test::TempDir dir;
  std::string aliases = dir.file("aliases.txt");
  zod_test::spit(aliases, "abc\nx\tdef\n");
  DastBase* b = make_base(dir, 2, "ADVANCED|CHANGING|FULL|ORIGINAL", 0, 0, aliases.c_str());
  LinesIterator iter({"abc\t1", "def\t2", "ghi\t3"});
  DastBaseStats stats(b, FIELD_NUMERIC | FIELD_ADVANCED, b->fileName, nullptr, ZodReporter::null());
  DastBaseEntryStats entry(2);
  ASSERT_EQ(b->build_stats(&iter, &stats, &entry, nullptr, ZodReporter::null(), -1, 0), 4);
  EXPECT_EQ(b->make_freq_alias(&entry, ZodReporter::null()), 0);
  DastBaseField* f = b->get_base_field(0);
  DastBaseEntryStats::Field* e = entry.get_field(0);
  auto list_of = [&](const char* value) {
    VInt id = f->stringStorage->get_id(value, 0, 0);
    std::vector<Large> out;
    if (id < 0) return out;
    ZodBulk::List* list = e->baseToEntry[id];
    if (list) out.assign(list->begin(), list->end());
    return out;
  };
  EXPECT_EQ(list_of("abc"), (std::vector<Large>{0}));
  EXPECT_TRUE(list_of("def").empty());  // it has a target
  EXPECT_TRUE(list_of("ghi").empty());
  b->destroy();
}
