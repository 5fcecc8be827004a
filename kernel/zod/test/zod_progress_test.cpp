// Progress lines: formats, the progress switch, time-analysis sections and
// the throttled position line.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

namespace {

using zod_test::CollectReporter;

// Restores the default reporter, the progress switch and the trace switches
// that the tests set.
class ZodProgressTest : public ::testing::Test {
protected:
  void SetUp() override {
    saved_progress = ZodReporter::is_progress();
    ZodReporter::set_progress(1);
  }
  void TearDown() override {
    ZodTracer::set("PRINT_TIME_ANALYSIS", 0);
    ZodTracer::set("TIMER_PROGRESS", 0);
    ZodReporter::set_progress(saved_progress);
  }

  // Time-analysis messages echoed to the default reporter reveal the
  // sections that the progress operations open and close.
  void watch_time_analysis() {
    analysis.set_as_default();
    ZodTracer::set("PRINT_TIME_ANALYSIS", 1);
    analysis.texts.clear();
  }

  CollectReporter analysis;
  zod_test::ScopedDefault restore_default;
  int saved_progress = 1;
};

const char OPEN_A[] = "<time_analysis_message message=\"Stage A\" type=open />\n";
const char CLOSE[] = "<time_analysis_message message=\"---END---\" type=close />\n";

void sleep_ms(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

TEST_F(ZodProgressTest, SwitchSetAndRead) {
  EXPECT_EQ(ZodReporter::set_progress(0), 0);
  EXPECT_EQ(ZodReporter::is_progress(), 0);
  EXPECT_EQ(ZodReporter::set_progress(1), 1);
  EXPECT_EQ(ZodReporter::is_progress(), 1);
}

TEST_F(ZodProgressTest, LineFormatsAreNeverStamped) {
  struct Case {
    const char* name;
    int (*call)(ZodReporter*);
    const char* expected;
  };
  const Case cases[] = {
      {"pstart", [](ZodReporter* r) { return r->pstart(5, "Entering Records"); },
       "PROGRESS\t<\t5\tEntering Records"},
      {"psect", [](ZodReporter* r) { return r->psect(0, "Sorting"); }, "PROGRESS\t-\t0\tSorting"},
      {"pscale", [](ZodReporter* r) { return r->pscale(100, "steps"); }, "PROGRESS\t~\t100\tsteps"},
      {"pstep", [](ZodReporter* r) { return r->pstep(1, "x"); }, "PROGRESS\t+\t1\tx"},
      {"pset", [](ZodReporter* r) { return r->pset(1LL << 40, "big"); },
       "PROGRESS\t=\t1099511627776\tbig"},
      {"preset", [](ZodReporter* r) { return r->preset(-7, ""); }, "PROGRESS\t*\t-7\t"},
      {"pstop", [](ZodReporter* r) { return r->pstop("Done"); }, "PROGRESS\t>\t-1\tDone"},
      {"pstop", [](ZodReporter* r) { return r->pstop("Done"); }, "PROGRESS\t>\t-1\tDone"},
  };
  CollectReporter rep(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rep.texts.clear();
    EXPECT_EQ(c.call(&rep), (int)strlen(c.expected));
    ASSERT_EQ(rep.texts.size(), 1u);
    EXPECT_EQ(rep.texts[0], c.expected);
  }
}

TEST_F(ZodProgressTest, SectionsAreBracketed) {
  watch_time_analysis();
  CollectReporter rep;
  rep.pstart(1, "Stage A");
  rep.pstop("Stage A");
  std::vector<std::string> expected = {OPEN_A, CLOSE};
  EXPECT_EQ(analysis.texts, expected);
  ASSERT_EQ(rep.texts.size(), 2u);

  analysis.texts.clear();
  rep.psect(2, "Stage A");
  rep.pstop("Stage A");
  EXPECT_EQ(analysis.texts, expected);
}

TEST_F(ZodProgressTest, ProgressOffDoesNothing) {
  watch_time_analysis();
  ZodReporter::set_progress(0);
  CollectReporter rep;
  EXPECT_EQ(rep.pstart(1, "Stage A"), 0);
  EXPECT_EQ(rep.psect(1, "Stage A"), 0);
  EXPECT_EQ(rep.pscale(1, "x"), 0);
  EXPECT_EQ(rep.pstep(1, "x"), 0);
  EXPECT_EQ(rep.pset(1, "x"), 0);
  EXPECT_EQ(rep.preset(1, "x"), 0);
  EXPECT_EQ(rep.ppset(1, "x"), 0);
  EXPECT_EQ(rep.pstop("x"), 0);
  EXPECT_TRUE(rep.texts.empty());
  EXPECT_TRUE(analysis.texts.empty());
}

TEST_F(ZodProgressTest, NullReporterStillBracketsSections) {
  watch_time_analysis();
  EXPECT_EQ(ZodReporter::pstart(nullptr, 1, "Stage A"), 0);
  EXPECT_EQ(ZodReporter::pscale(nullptr, 100, "x"), 0);
  EXPECT_EQ(ZodReporter::pstep(nullptr, 1, "x"), 0);
  EXPECT_EQ(ZodReporter::pset(nullptr, 1, "x"), 0);
  EXPECT_EQ(ZodReporter::preset(nullptr, 1, "x"), 0);
  EXPECT_EQ(ZodReporter::pstop(nullptr, "Stage A"), 0);
  std::vector<std::string> expected = {OPEN_A, CLOSE};
  EXPECT_EQ(analysis.texts, expected);
}

namespace {

// Calls ppset n times; the number of lines printed.
size_t ppset_times(ZodReporter* rep, int n) {
  size_t before = 0;
  CollectReporter* collect = static_cast<CollectReporter*>(rep);
  before = collect->texts.size();
  for (int i = 0; i < n; i++) rep->ppset(i, "pos");
  return collect->texts.size() - before;
}

bool progress_site_registered() {
  bool found = false;
  TraceFunction seek = [&found](const char* file, int) {
    if (file && strstr(file, "zod_report.cpp")) found = true;
    return 0;
  };
  ZodTracer::for_all_announces(&seek);
  return found;
}

}  // namespace

TEST_F(ZodProgressTest, PpsetIsThrottled) {
  CollectReporter rep;
  ZodTracer::set("TIMER_PROGRESS", 0);
  ppset_times(&rep, 16);  // registers the site and starts the timer
  if (!progress_site_registered()) GTEST_SKIP() << "trace sites were removed by an earlier test";

  // A switch that was never set reads 0: nothing is printed.
  sleep_ms(250);
  EXPECT_EQ(ppset_times(&rep, 32), 0u);

  // With 1 (200 ms): find the call that prints, which leaves the count at a
  // multiple of 16 and the timer freshly restarted.
  ZodTracer::set("TIMER_PROGRESS", 1);
  size_t printed = 0;
  for (int i = 0; i < 16 && printed == 0; i++) printed = ppset_times(&rep, 1);
  ASSERT_EQ(printed, 1u);
  EXPECT_EQ(rep.texts.back(), "PROGRESS\t=\t0\tpos");

  sleep_ms(250);
  EXPECT_EQ(ppset_times(&rep, 15), 0u);
  EXPECT_EQ(ppset_times(&rep, 1), 1u);
  EXPECT_EQ(rep.texts.back(), "PROGRESS\t=\t0\tpos");

  // A long interval holds lines back.
  ZodTracer::set("TIMER_PROGRESS", 100000);
  sleep_ms(250);
  EXPECT_EQ(ppset_times(&rep, 32), 0u);
}

TEST_F(ZodProgressTest, PpsetWithNullReporterCountsSilently) {
  ZodTracer::set("TIMER_PROGRESS", 1);
  sleep_ms(250);
  for (int i = 0; i < 32; i++) EXPECT_EQ(ZodReporter::ppset(nullptr, i, "pos"), 0);
}
