// Record entry of a base build: the field writers, the threaded chunk
// provider (checked with a recording work function against the plain
// record order), and the base's entry roads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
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
#include "kernel/dast/dast_parallel.h"
#include "kernel/dast/dast_record_iterator.h"
#include "kernel/dast/test/dast_person_gen.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/test/zod_test_support.h"

namespace {

using zod_test::CollectReporter;
using zod_test::ScopedCollect;
using zod_test::TempDir;

// The value of field f in record r.
std::string value_of(int f, Large r) { return "v" + std::to_string(f) + "." + std::to_string(r); }

// Generated records: record r holds value_of(f, r) in field f. One record
// may be given a wrong field count, one may be replaced by a long line.
class GenIterator : public RecordIterator {
public:
  int numFields;
  Large numRecords;
  Large badRecord = 0;     // 0: none
  int badFields = 0;       // fields the bad record holds
  Large longRecord = 0;    // 0: none; its field 0 is longBytes of 'x'
  size_t longBytes = 0;
  Large next = 1;

  GenIterator(int num_fields, Large num_records) : numFields(num_fields), numRecords(num_records) {}

  char* get_next(ZodAttach* at) override {
    if (next > numRecords) return nullptr;
    Large r = next++;
    std::string line;
    int n = r == badRecord ? badFields : numFields;
    for (int f = 0; f < n; f++) {
      if (f > 0) line += '\t';
      if (r == longRecord && f == 0)
        line.append(longBytes, 'x');
      else
        line += value_of(f, r);
    }
    return at->attach(line.c_str(), long(line.size()));
  }
  int rewind() override {
    next = 1;
    return 1;
  }
  VInt estimate_records() override { return numRecords; }
};

// Records every value handed to the work function, per field, and checks
// that no field is entered by two threads at once.
class Recorder {
public:
  struct Call {
    Large first;
    Large num;
  };

  int numFields;
  std::vector<std::vector<Large>> ids;     // per field, in the order entered
  std::vector<std::vector<Call>> calls;    // per field
  std::vector<std::mutex> fieldLocks;
  std::unique_ptr<std::atomic<int>[]> busy;
  std::atomic<int> overlaps{0};
  std::atomic<int> wrongValues{0};
  int shake = 0;  // 1: random yields and short sleeps inside the work

  explicit Recorder(int num_fields)
      : numFields(num_fields), ids(num_fields), calls(num_fields), fieldLocks(num_fields),
        busy(new std::atomic<int>[num_fields]) {
    for (int f = 0; f < num_fields; f++) busy[f] = 0;
  }

  static void pause(std::mt19937& rng) {
    int r = int(rng() % 16);
    if (r == 0)
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 50));
    else if (r < 6)
      std::this_thread::yield();
  }

  int work(int f, Large first, Large num, char** values) {
    thread_local std::mt19937 rng(std::hash<std::thread::id>()(std::this_thread::get_id()));
    if (busy[f].fetch_add(1) != 0) overlaps++;
    if (shake) pause(rng);
    {
      std::lock_guard<std::mutex> guard(fieldLocks[f]);
      calls[f].push_back({first, num});
      for (Large j = 0; j < num; j++) {
        if (values[j] == nullptr || value_of(f, first + j) != values[j]) wrongValues++;
        ids[f].push_back(first + j);
      }
    }
    if (shake) pause(rng);
    busy[f].fetch_sub(1);
    return 0;
  }

  EnterChunkProvider::ChunkWork as_work() {
    return [this](int f, Large first, Large num, char** values) { return work(f, first, num, values); };
  }

  // Field f received exactly the ids 1 .. n in ascending order.
  ::testing::AssertionResult has_all(int f, Large n) const {
    if (ids[f].size() != n)
      return ::testing::AssertionFailure()
             << "field " << f << ": " << ids[f].size() << " values, expected " << n;
    for (Large j = 0; j < n; j++)
      if (ids[f][j] != j + 1)
        return ::testing::AssertionFailure()
               << "field " << f << ": position " << j << " holds record " << ids[f][j];
    return ::testing::AssertionSuccess();
  }

  // Field f received the ids 1 .. k for some k (a prefix in order).
  ::testing::AssertionResult has_prefix(int f) const {
    for (size_t j = 0; j < ids[f].size(); j++)
      if (ids[f][j] != j + 1)
        return ::testing::AssertionFailure()
               << "field " << f << ": position " << j << " holds record " << ids[f][j];
    return ::testing::AssertionSuccess();
  }
};

Mask all_of(int n) { return n >= 64 ? ~Mask(0) : (Mask(1) << n) - 1; }

}  // namespace

// ---------------------------------------------------------------- FieldWriter

TEST(DastFieldWriter, WithoutStringsFileWritesNothing) {
  FieldWriter w;
  ASSERT_EQ(w.init(FIELD_BASIC, nullptr), 0);
  EXPECT_EQ(w.tStream, nullptr);
  EXPECT_EQ(w.write("abc", 3), 0);
  EXPECT_EQ(w.close(), 0);
}

TEST(DastFieldWriter, UpdateStringTellsRunsFromNewValues) {
  FieldWriter w;
  ASSERT_EQ(w.init(0, nullptr), 0);
  EXPECT_EQ(w.update_string("|"), 0);  // the initial last value
  EXPECT_EQ(w.update_string("a"), 1);
  EXPECT_EQ(w.update_string("a"), 0);
  EXPECT_EQ(w.update_string(""), 1);
  std::string long_value(500, 'q');
  EXPECT_EQ(w.update_string(long_value.c_str()), 1);
  EXPECT_EQ(w.update_string(long_value.c_str()), 0);
  EXPECT_EQ(w.update_string("a"), 1);
  EXPECT_EQ(w.close(), 0);
  // Closing drops the last value: the next one counts as new.
  EXPECT_EQ(w.update_string("a"), 1);
}

TEST(DastFieldWriter, WritesWordListLinesAndTellsAnEmptyFile) {
  TempDir dir;
  std::string name = dir.file("city.tera");
  FieldWriter w;
  ASSERT_EQ(w.init(FIELD_STRINGS_FILE, name.c_str()), 0);
  EXPECT_EQ(w.write("abc", 5), 1);
  EXPECT_EQ(w.write("", 6), 1);  // an empty value makes no line
  EXPECT_EQ(w.write("d e", 0x1234abcd), 1);
  EXPECT_EQ(w.close(), 0);
  EXPECT_EQ(zod_test::slurp(name), "00000005\tabc\n1234abcd\td e\n");

  std::string empty = dir.file("empty.tera");
  FieldWriter e;
  ASSERT_EQ(e.init(FIELD_STRINGS_FILE, empty.c_str()), 0);
  EXPECT_EQ(e.write("", 1), 1);
  EXPECT_EQ(e.close(), 1);
  EXPECT_EQ(zod_test::slurp(empty), "");
}

TEST(DastFieldWriter, FileThatCannotBeOpenedFailsInit) {
  ScopedCollect capture;
  FieldWriter w;
  EXPECT_EQ(w.init(FIELD_STRINGS_FILE, "/nonexistent-dir/x/y.tera"), -1);
  EXPECT_EQ(w.tStream, nullptr);
  EXPECT_EQ(w.init(FIELD_STRINGS_FILE, nullptr), -1);
  EXPECT_NE(capture.collect.joined().find("ERROR"), std::string::npos);
}

TEST(DastFieldWriter, FullDiskFailsWriteAndClose) {
  ScopedCollect capture;
  zod_test::TempDir dir;
  std::string path = dir.file("full.tera");
  {
    // Lines stay in the stream's buffer until it fills: a write then fails.
    FieldWriter w;
    ASSERT_EQ(w.init(FIELD_STRINGS_FILE, path.c_str()), 0);
    zod_test::FileSizeLimit full(4096);
    int rc = 1;
    for (int i = 0; i < 100000 && rc == 1; i++) rc = w.write("a value of some length", Large(i));
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(w.close(), -1);
  }
  {
    // A single buffered line fails at the close.
    FieldWriter w;
    ASSERT_EQ(w.init(FIELD_STRINGS_FILE, path.c_str()), 0);
    zod_test::FileSizeLimit full(0);
    EXPECT_EQ(w.write("one", 1), 1);
    EXPECT_EQ(w.close(), -1);
  }
  // Neither failed file took the name.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_NE(capture.collect.joined().find("ERROR"), std::string::npos);
}

// ---------------------------------------------------------------- chunk provider

TEST(DastEnterChunkProvider, WorkerCountIsOnePerThreeFieldsPlusOne) {
  struct Case {
    int threads, fields, workers;
  } cases[] = {{8, 6, 3}, {8, 64, 8}, {2, 1, 1}, {4, 2, 1}, {4, 3, 2}, {64, 64, 22}, {2, 64, 2}};
  for (const Case& c : cases)
    EXPECT_EQ(dast_enter_workers(c.threads, c.fields), c.workers) << c.threads << " " << c.fields;
}

// Against a split by strchr: TABs at every offset of the sixteen-byte
// steps, runs of TABs, more TABs than fields, lines of no TAB.
TEST(DastSplitRecord, EqualsASplitByStrchr) {
  auto reference = [](char* line, int num_fields, char** values) {
    int n = 0;
    values[n++] = line;
    char* p = line;
    while (n <= num_fields && (p = strchr(p, '\t')) != nullptr) {
      *p++ = '\0';
      values[n++] = p;
    }
    return n;
  };
  std::mt19937 rng(20270101);
  for (int iteration = 0; iteration < 20000; iteration++) {
    const size_t len = rng() % 70;
    const int tabs_in = 1 + int(rng() % 8);  // about one byte in tabs_in is a TAB
    std::string text(len, 'a');
    for (char& c : text)
      if (rng() % tabs_in == 0) c = '\t';
      else c = char('a' + rng() % 26);
    const int num_fields = int(rng() % 12);
    std::string got = text, want = text;
    std::vector<char*> got_values(size_t(num_fields) + 2), want_values(size_t(num_fields) + 2);
    const int n = dast_split_record(got.data(), got.size(), num_fields, got_values.data());
    ASSERT_EQ(n, reference(want.data(), num_fields, want_values.data())) << "'" << text << "' " << num_fields;
    ASSERT_EQ(got, want) << "'" << text << "' " << num_fields;
    for (int k = 0; k < n; k++)
      ASSERT_EQ(got_values[size_t(k)] - got.data(), want_values[size_t(k)] - want.data()) << "'" << text << "'";
  }
}

TEST(DastEnterChunkProvider, EveryFieldGetsEveryRecordInOrder) {
  struct Case {
    Large records;
    int fields;
    std::vector<int> workers;
  } cases[] = {
      {25000, 13, {1, 2, 3, 4, 5, 6, 7, 8}},
      {10000, 7, {1, 2, 3, 4, 5, 6, 7, 8}},
      {0, 7, {1, 2, 3, 4, 5, 6, 7, 8}},
      {1, 5, {1, 4, 8}},
      {9999, 5, {1, 4}},
      {10001, 5, {1, 4}},
      {20000, 5, {2, 8}},
      {100003, 13, {1, 3, 8}},
      {30000, 64, {8}},
  };
  for (const Case& c : cases) {
    for (int w : c.workers) {
      SCOPED_TRACE("records " + std::to_string(c.records) + " fields " + std::to_string(c.fields) +
                   " workers " + std::to_string(w));
      GenIterator iter(c.fields, c.records);
      Recorder rec(c.fields);
      EnterChunkProvider provider(c.fields, all_of(c.fields), &iter, nullptr);
      ASSERT_EQ(provider.run(w, rec.as_work()), 0);
      EXPECT_EQ(provider.baseId, c.records + 1);
      EXPECT_EQ(provider.status, EnterChunkProvider::CLOSED);
      EXPECT_EQ(rec.overlaps.load(), 0);
      EXPECT_EQ(rec.wrongValues.load(), 0);
      for (int f = 0; f < c.fields; f++) EXPECT_TRUE(rec.has_all(f, c.records));
    }
  }
}

TEST(DastEnterChunkProvider, BlocksOfTenThousandLines) {
  GenIterator iter(4, 25000);
  Recorder rec(4);
  EnterChunkProvider provider(4, all_of(4), &iter, nullptr);
  ASSERT_EQ(provider.run(4, rec.as_work()), 0);
  for (int f = 0; f < 4; f++) {
    ASSERT_EQ(rec.calls[f].size(), 3u);
    EXPECT_EQ(rec.calls[f][0].first, 1u);
    EXPECT_EQ(rec.calls[f][0].num, 10000u);
    EXPECT_EQ(rec.calls[f][1].first, 10001u);
    EXPECT_EQ(rec.calls[f][1].num, 10000u);
    EXPECT_EQ(rec.calls[f][2].first, 20001u);
    EXPECT_EQ(rec.calls[f][2].num, 5000u);
  }
}

TEST(DastEnterChunkProvider, IgnoredFieldsAreNotEntered) {
  GenIterator iter(7, 23456);
  Recorder rec(7);
  Mask fields = all_of(7) & ~Mask(0x22);  // without fields 1 and 5
  EnterChunkProvider provider(7, fields, &iter, nullptr);
  ASSERT_EQ(provider.run(3, rec.as_work()), 0);
  for (int f = 0; f < 7; f++) {
    if (f == 1 || f == 5)
      EXPECT_TRUE(rec.ids[f].empty()) << f;
    else
      EXPECT_TRUE(rec.has_all(f, 23456));
  }
}

TEST(DastEnterChunkProvider, NoFieldToEnterStillChecksTheLines) {
  {
    GenIterator iter(3, 12345);
    Recorder rec(3);
    EnterChunkProvider provider(3, 0, &iter, nullptr);
    EXPECT_EQ(provider.run(4, rec.as_work()), 0);
    EXPECT_EQ(provider.baseId, 12346u);
  }
  {
    ScopedCollect capture;
    GenIterator iter(3, 12345);
    iter.badRecord = 11000;
    iter.badFields = 4;
    Recorder rec(3);
    EnterChunkProvider provider(3, 0, &iter, nullptr);
    EXPECT_EQ(provider.run(4, rec.as_work()), -1);
  }
}

// Small sets and random pauses inside the work shake the timing; every run
// must give every field its records in order, one thread at a time.
TEST(DastEnterChunkProvider, OrderHoldsWhateverTheTiming) {
  std::mt19937 rng(20261214);
  for (int iteration = 0; iteration < 50; iteration++) {
    int fields = 1 + int(rng() % 12);
    Large records = Large(rng() % 120);
    Large max_lines = 1 + Large(rng() % 9);
    int workers = 1 + int(rng() % 8);
    Mask mask = all_of(fields);
    if (fields > 2 && rng() % 2) mask &= ~(Mask(1) << (rng() % fields));
    SCOPED_TRACE("iteration " + std::to_string(iteration));
    GenIterator iter(fields, records);
    Recorder rec(fields);
    rec.shake = 1;
    EnterChunkProvider provider(fields, mask, &iter, nullptr, max_lines);
    ASSERT_EQ(provider.run(workers, rec.as_work()), 0);
    EXPECT_EQ(rec.overlaps.load(), 0);
    EXPECT_EQ(rec.wrongValues.load(), 0);
    for (int f = 0; f < fields; f++) {
      if (mask & (Mask(1) << f))
        EXPECT_TRUE(rec.has_all(f, records));
      else
        EXPECT_TRUE(rec.ids[f].empty());
    }
  }
}

TEST(DastEnterChunkProvider, LineLongerThanABufferBlockIsKeptWhole) {
  const size_t kLong = 12u * 1000 * 1000;
  GenIterator iter(3, 40);
  iter.longRecord = 17;
  iter.longBytes = kLong;
  std::atomic<int> long_seen{0};
  std::atomic<int> wrong{0};
  EnterChunkProvider provider(3, all_of(3), &iter, nullptr, 8);
  int rc = provider.run(2, [&](int f, Large first, Large num, char** values) {
    for (Large j = 0; j < num; j++) {
      Large r = first + j;
      if (r == 17 && f == 0) {
        size_t len = strlen(values[j]);
        if (len == kLong && values[j][0] == 'x' && values[j][kLong - 1] == 'x')
          long_seen++;
        else
          wrong++;
      } else if (value_of(f, r) != values[j]) {
        wrong++;
      }
    }
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(long_seen.load(), 1);
  EXPECT_EQ(wrong.load(), 0);
}

TEST(DastEnterChunkProvider, WrongFieldCountStopsTheEntry) {
  struct Case {
    Large bad;
    int found;
  } cases[] = {{5, 2}, {7, 4}, {10000, 2}, {10001, 2}, {15000, 4}, {25000, 2}, {45001, 1}};
  for (const Case& c : cases) {
    for (int workers : {1, 2, 8}) {
      SCOPED_TRACE("bad record " + std::to_string(c.bad) + " workers " + std::to_string(workers));
      ScopedCollect capture;
      GenIterator iter(3, 50000);
      iter.badRecord = c.bad;
      // One field fewer, or two more (read as one more: the rest stays joined).
      iter.badFields = c.found == 4 ? 5 : c.found;
      Recorder rec(3);
      EnterChunkProvider provider(3, all_of(3), &iter, nullptr);
      EXPECT_EQ(provider.run(workers, rec.as_work()), -1);
      std::string expect = "Number of fields for record " + std::to_string(c.bad) +
                           " is incorrect. Expected 3 fields but found " + std::to_string(c.found);
      EXPECT_NE(capture.collect.joined().find(expect), std::string::npos) << capture.collect.joined();
      for (int f = 0; f < 3; f++) {
        EXPECT_TRUE(rec.has_prefix(f));
        EXPECT_LT(rec.ids[f].size(), c.bad);
      }
    }
  }
}

TEST(DastEnterChunkProvider, FailingWorkEndsTheEntry) {
  for (int workers : {1, 2, 5}) {
    SCOPED_TRACE("workers " + std::to_string(workers));
    GenIterator iter(6, 60000);
    Recorder rec(6);
    std::atomic<int> after_failure{0};
    std::atomic<bool> failed{false};
    EnterChunkProvider provider(6, all_of(6), &iter, nullptr);
    int rc = provider.run(workers, [&](int f, Large first, Large num, char** values) {
      if (f == 3 && failed.load()) after_failure++;
      if (f == 3 && first == 10001) {
        failed = true;
        return -1;
      }
      return rec.work(f, first, num, values);
    });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(after_failure.load(), 0);
    EXPECT_TRUE(rec.has_all(3, 10000));
    for (int f = 0; f < 6; f++) EXPECT_TRUE(rec.has_prefix(f));
  }
}

TEST(DastEnterChunkProvider, ExceptionOfTheWorkReachesTheCaller) {
  GenIterator iter(4, 30000);
  EnterChunkProvider provider(4, all_of(4), &iter, nullptr);
  EXPECT_THROW(provider.run(3,
                            [](int f, Large first, Large, char**) {
                              if (f == 2 && first == 10001) throw ZodException("work failed");
                              return 0;
                            }),
               ZodException);
}

// A source that fails after some lines.
class FailingIterator : public GenIterator {
public:
  Large failAt;
  FailingIterator(int fields, Large records, Large fail_at)
      : GenIterator(fields, records), failAt(fail_at) {}
  char* get_next(ZodAttach* at) override {
    if (next == failAt) throw ZodException("read failed");
    return GenIterator::get_next(at);
  }
};

TEST(DastEnterChunkProvider, ExceptionOfTheSourceReachesTheCallerAfterTheJoin) {
  for (Large fail_at : {Large(5), Large(15000), Large(35000)}) {
    FailingIterator iter(4, 50000, fail_at);
    Recorder rec(4);
    EnterChunkProvider provider(4, all_of(4), &iter, nullptr);
    EXPECT_THROW(provider.run(3, rec.as_work()), ZodException) << fail_at;
    for (int f = 0; f < 4; f++) EXPECT_TRUE(rec.has_prefix(f));
  }
}

TEST(DastEnterChunkProvider, NoWorkerStartedEntersNothing) {
  GenIterator iter(4, 100);
  Recorder rec(4);
  EnterChunkProvider provider(4, all_of(4), &iter, nullptr);
  zod_fail_next_thread_starts(3);
  EXPECT_EQ(provider.run(3, rec.as_work()), -2);
  zod_fail_next_thread_starts(0);
  for (int f = 0; f < 4; f++) EXPECT_TRUE(rec.ids[f].empty());
}

TEST(DastEnterChunkProvider, SomeWorkersStartedStillEnterEverything) {
  GenIterator iter(6, 34567);
  Recorder rec(6);
  EnterChunkProvider provider(6, all_of(6), &iter, nullptr);
  zod_fail_next_thread_starts(3);
  EXPECT_EQ(provider.run(4, rec.as_work()), 0);
  zod_fail_next_thread_starts(0);
  for (int f = 0; f < 6; f++) EXPECT_TRUE(rec.has_all(f, 34567));
}

TEST(DastEnterChunkProvider, MoreRecordsThanCountedAreRefused) {
  CollectReporter rep;
  GenIterator iter(2, 25);
  Recorder rec(2);
  EnterChunkProvider provider(2, all_of(2), &iter, &rep, 8);
  provider.idLimit = 21;  // 20 records counted
  EXPECT_EQ(provider.run(2, rec.as_work()), -1);
  EXPECT_NE(rep.joined().find("Record 21 is beyond the 20 records"), std::string::npos) << rep.joined();
  for (int f = 0; f < 2; f++) {
    EXPECT_TRUE(rec.has_prefix(f));
    EXPECT_LE(rec.ids[f].size(), 20u);
  }
}

// ---------------------------------------------------------------- the base's entry

namespace {

// Sets the build worker threads for a scope; 1 again at its end.
class Workers {
public:
  explicit Workers(int n) { DastParallelResource::set_build_worker_threads(n); }
  ~Workers() { DastParallelResource::set_build_worker_threads(1); }
};

const char* const kGenNames[] = {"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7"};

// A base of real fields taken through the build steps one by one, the way
// the driver does; each step can be run with its own worker count.
class StepBuild {
public:
  StepBuild(int n, const char* const* names, const char* const* types) : numFields(n) {
    std::string stem = dir.file("base");
    base = new DastBase(n, names, nullptr, stem.c_str(), dir.path().c_str(), "utf-8", 0, 0, "v1", 0, 0);
    for (int i = 0; i < n; i++)
      EXPECT_EQ(base->assign(names[i], types[i], 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, -1, ZodReporter::null(), 0),
                0)
          << i;
  }
  ~StepBuild() {
    writers.reset();
    entry.reset();
    stats.reset();
    base->destroy();
  }

  // Statistics and compilation on one thread; the writers opened.
  void prepare(RecordIterator* iter, VInt orig_num_records = -1) {
    Workers one(1);
    stats.reset(new DastBaseStats(base, FIELD_NUMERIC | FIELD_ADVANCED, base->fileName, nullptr,
                                  ZodReporter::null()));
    entry.reset(new DastBaseEntryStats(numFields));
    ASSERT_GT(base->build_stats(iter, stats.get(), entry.get(), nullptr, ZodReporter::null(),
                                orig_num_records, 0),
              0);
    writers.reset(new FieldWriter[numFields]);
    for (int i = 0; i < numFields; i++) {
      ZodAttach at;
      ASSERT_EQ(writers[i].init(base->get_base_field(i)->fieldType, base->get_field_tera_name(i, &at)), 0);
    }
  }

  int enter(RecordIterator* iter, int workers, ZodReporter* rep) {
    Workers w(workers);
    return base->enter_records(entry.get(), writers.get(), iter, 0, rep);
  }

  int finish(ZodReporter* rep) {
    if (base->make_abstract_intervals(entry.get()) < 0) return -1;
    if (base->make_freq_alias(entry.get(), rep) < 0) return -1;
    for (int i = 0; i < numFields; i++)
      if (base->get_base_field(i)->dump_tera_file(&writers[i]) < 0) return -1;
    return base->make_fields(writers.get(), entry.get(), rep, 0);
  }

  // The saved base and every strings file.
  std::string image() {
    std::string all = zod_test::image_of([&](ZodFile* f) { base->save(f); });
    for (int i = 0; i < numFields; i++) {
      ZodAttach at;
      const char* name = base->get_field_tera_name(i, &at);
      if (name && *name) all += "\n--" + std::string(name) + "\n" + zod_test::slurp(name);
    }
    // Every build has its own directory, of a name of the same length.
    const std::string& path = dir.path();
    for (size_t at; (at = all.find(path)) != std::string::npos;)
      all.replace(at, path.size(), std::string(path.size(), 'D'));
    return all;
  }

  zod_test::TempDir dir;
  int numFields;
  DastBase* base;
  std::unique_ptr<DastBaseStats> stats;
  std::unique_ptr<DastBaseEntryStats> entry;
  std::unique_ptr<FieldWriter[]> writers;
};

const char* const kPersonTypes[dast_test::kPersonMaxFields] = {
    "ADVANCED|CHANGING|FULL|ORIGINAL",     // FIRST (Bob|Robert)
    "ADVANCED|CHANGING|PARTIAL|ORIGINAL",  // LAST
    "ADVANCED|OPTIMIZED|FULL|ORIGINAL",    // STREET
    "BASIC|CHANGING|FULL|ORIGINAL",        // HOUSE
    "ADVANCED|OPTIMIZED|FULL|NUMERIC",     // POSTCODE
    "ADVANCED|OPTIMIZED|FULL|ORIGINAL",    // CITY
    "BASIC|CHANGING|FULL|ORIGINAL",        // BIRTH
    "BASIC|OPTIMIZED|FULL|ORIGINAL",       // PHONE
};

const char* const kGenTypes[] = {"ADVANCED|CHANGING|FULL|ORIGINAL", "BASIC|CHANGING|FULL|ORIGINAL",
                                 "ADVANCED|OPTIMIZED|FULL|ORIGINAL"};

// The person base of `fields` fields built from `records` records, entered
// with `workers` threads; its image.
std::string person_image(size_t records, int fields, int workers, int fail_starts = 0) {
  StepBuild b(fields, dast_test::kPersonFieldNames, kPersonTypes);
  std::string src = b.dir.file("persons.txt");
  EXPECT_TRUE(dast_test::write_person_file(src, records, 7, fields));
  MultiFileRecordIterator iter;
  const char* files[] = {src.c_str()};
  EXPECT_EQ(iter.init(files, 1, nullptr), 0);
  b.prepare(&iter);
  CollectReporter rep;
  zod_fail_next_thread_starts(fail_starts);
  int rc = b.enter(&iter, workers, &rep);
  zod_fail_next_thread_starts(0);
  EXPECT_EQ(rc, 0) << rep.joined();
  EXPECT_EQ(rep.has("Writing tera files\n"), workers == 1 || fail_starts > 0) << workers;
  EXPECT_EQ(b.finish(&rep), 0) << rep.joined();
  return b.image();
}

}  // namespace

TEST(DastBaseEnter, WorkerCountsEnterTheSameBase) {
  for (size_t records : {size_t(25001), size_t(9999), size_t(0)}) {
    std::string one = person_image(records, 8, 1);
    EXPECT_GT(one.size(), 1000u);
    for (int workers : {2, 4, 8}) {
      ScopedCollect quiet;  // the frequent-value reports of the partial field
      EXPECT_TRUE(person_image(records, 8, workers) == one) << records << " records, " << workers;
    }
  }
}

TEST(DastBaseEnter, WithoutWorkerThreadsTheCallerEnters) {
  ScopedCollect capture;
  std::string one = person_image(12000, 6, 1);
  EXPECT_TRUE(person_image(12000, 6, 4, 64) == one);
  EXPECT_NE(capture.collect.joined().find("zod_create_thread"), std::string::npos);
}

TEST(DastBaseEnter, WrongFieldCountFailsOnBothRoads) {
  struct Case {
    Large bad;
    int fields;  // the bad record's fields
    int found;
  } cases[] = {{7, 2, 2}, {5, 5, 4}, {10000, 2, 2}, {10001, 2, 2}, {10001, 4, 4}, {15000, 1, 1}, {25000, 2, 2}};
  for (const Case& c : cases) {
    for (int workers : {1, 4}) {
      SCOPED_TRACE("record " + std::to_string(c.bad) + " workers " + std::to_string(workers));
      StepBuild b(3, kGenNames, kGenTypes);
      GenIterator good(3, 30000);
      b.prepare(&good);
      GenIterator bad(3, 30000);
      bad.badRecord = c.bad;
      bad.badFields = c.fields;
      ScopedCollect capture;
      EXPECT_EQ(b.enter(&bad, workers, nullptr), -1);
      std::string expect = "Number of fields for record " + std::to_string(c.bad) +
                           " is incorrect. Expected 3 fields but found " + std::to_string(c.found);
      EXPECT_TRUE(capture.collect.has(expect)) << capture.collect.joined();
    }
  }
}

TEST(DastBaseEnter, FewerRecordsThanCountedFail) {
  for (int workers : {1, 4}) {
    StepBuild b(3, kGenNames, kGenTypes);
    GenIterator iter(3, 12000);
    b.prepare(&iter, 12006);  // five records more than the input holds
    CollectReporter rep;
    EXPECT_EQ(b.enter(&iter, workers, &rep), -1) << workers;
    EXPECT_TRUE(rep.has("Missing 5 entries: Only 12001 sorted entries processed\n")) << rep.joined();
  }
}

TEST(DastBaseEnter, MoreRecordsThanCountedFail) {
  for (int workers : {1, 4}) {
    StepBuild b(3, kGenNames, kGenTypes);
    GenIterator counted(3, 10);
    b.prepare(&counted);
    GenIterator longer(3, 12);
    CollectReporter rep;
    EXPECT_EQ(b.enter(&longer, workers, &rep), -1) << workers;
    EXPECT_TRUE(rep.has("Record 11 is beyond the 10 records")) << rep.joined();
  }
}

TEST(DastBaseEnter, EmptyStringsFileIsEchoedAndTheBuildGoesOn) {
  const char* types[] = {"BASIC|CHANGING|FULL|ORIGINAL", "BASIC|CHANGING|FULL|ORIGINAL"};
  StepBuild b(2, kGenNames, types);
  std::string src = b.dir.file("records.txt");
  zod_test::spit(src, "a\t\nb\t\nc\t\n");
  MultiFileRecordIterator iter;
  const char* files[] = {src.c_str()};
  ASSERT_EQ(iter.init(files, 1, nullptr), 0);
  b.prepare(&iter);
  CollectReporter rep;
  ASSERT_EQ(b.enter(&iter, 1, &rep), 0);
  EXPECT_EQ(b.finish(&rep), 0);
  EXPECT_TRUE(rep.has("No data in field 1: f1. Recommended: set Index Generation to NONE as long as "
                      "the field will not be filled by INCREMENTAL or INSTANT updates.\n"))
      << rep.joined();
  EXPECT_FALSE(rep.has("No data in field 0"));
}

TEST(DastBaseEnter, StringsFileThatCannotBeWrittenFailsTheFields) {
  StepBuild b(3, kGenNames, kGenTypes);
  GenIterator iter(3, 20);
  b.prepare(&iter);
  zod_test::TempDir dir;
  ASSERT_EQ(b.writers[1].init(b.base->get_base_field(1)->fieldType, dir.file("full.tera").c_str()), 0);
  CollectReporter rep;
  ASSERT_EQ(b.enter(&iter, 4, &rep), 0);  // the lines wait in the stream's buffer
  ScopedCollect capture;
  zod_test::FileSizeLimit full(0);  // the disk is full when they are flushed
  EXPECT_EQ(b.finish(&rep), -1);
  EXPECT_TRUE(capture.collect.has("cur_writer->close()")) << capture.collect.joined();
}
