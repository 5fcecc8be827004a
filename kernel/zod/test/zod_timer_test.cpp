#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_mem_point.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_timer.h"
#include "kernel/zod/zod_trace.h"

namespace {

// Timer names of this file begin with "ZTT": the registry and the trace
// switches are process-wide and shared with every other suite.

typedef std::vector<std::pair<std::string, int>> Chain;

// The comments and types of a fetched chain, which is then freed.
Chain take_chain(ZodMemPoint* head) {
    Chain out;
    for (ZodMemPoint* p = head; p; p = p->get_next(0))
        out.emplace_back(p->get_comment() ? p->get_comment() : "(null)", p->get_type());
    if (head)
        ZodMemPoint::remove(head);
    return out;
}

std::vector<std::string> comments(const Chain& chain) {
    std::vector<std::string> out;
    for (const auto& point : chain)
        out.push_back(point.first);
    return out;
}

using zod_test::CollectReporter;
using zod_test::ScopedDefault;

// A death test re-runs only itself in a fresh process.
void fresh_child_process() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

TEST(ZodTimer, RegistryKeepsTheFirstScope) {
    ZodTimer* a = ZodTimer::get("ZTT_scope", 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(ZodTimer::get("ZTT_scope", 0), a);
    EXPECT_EQ(a->timerScope, 1);
    EXPECT_STREQ(a->refName, "ZTT_scope");
    EXPECT_EQ(a->internalState, ZodTimer::RAW);
    char name[] = "ZTT_copied";
    ZodTimer* b = ZodTimer::get(name, 0);
    name[4] = 'X';   // the registry keeps its own copy
    EXPECT_STREQ(b->refName, "ZTT_copied");
    EXPECT_EQ(ZodTimer::get("ZTT_copied", 0), b);
    EXPECT_EQ(ZodTimer::get_line("ZTT_line", 42, 0), ZodTimer::get("ZTT_line:42", 0));
}

TEST(ZodTimer, SecondStartIsIgnored) {
    ZodTimer t(0, "ZTT_twice");
    t.start();
    Huge first_start = t.startTime;
    testing::internal::CaptureStdout();
    t.start();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(t.startTime, first_start);
    t.stop();
    EXPECT_EQ(t.iterations(), 1);
    EXPECT_FALSE(t.is_running());
    EXPECT_GE(t.get_tics(), 0);

    ZodTracer::set("VERBOSE_TIMER", 1);
    t.start();
    testing::internal::CaptureStdout();
    t.start();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Timer running\n");
    ZodTracer::set("VERBOSE_TIMER", 0);
    t.stop();
    EXPECT_EQ(t.iterations(), 2);
}

TEST(ZodTimer, StopWithoutStartListsNothing) {
    ZodTimer* t = ZodTimer::get("ZTT_never", 0);
    ASSERT_NE(t, nullptr);
    t->stop();
    EXPECT_EQ(t->internalState, ZodTimer::STOP);
    EXPECT_EQ(t->iterations(), 0);
    EXPECT_EQ(t->get_tics(), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(t->report("ZTT_never"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    char buf[200];
    strcpy(buf, "junk");
    t->list_elem("ZTT_never", buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    ZodTracer::set("ALL_TIMERS", 1);
    t->list_elem("ZTT_never", buf, sizeof buf);
    ZodTracer::set("ALL_TIMERS", 0);
    std::string expect = " - 0 0.000 " + std::to_string(t->get_order()) + " " +
                         std::to_string(t->get_level()) + " ZTT_never ";
    EXPECT_EQ(std::string(buf), expect);
}

TEST(ZodTimer, ListingLines) {
    ZodTimer t(0, "ZTT_list");
    t.start();
    char buf[200];
    t.list_elem("ZTT_list", buf, sizeof buf);
    EXPECT_EQ(std::string(buf, 8), " +    1 ");
    testing::internal::CaptureStdout();
    t.report("ZTT_list");
    std::string running = testing::internal::GetCapturedStdout();
    EXPECT_EQ(running.substr(0, 2), "|+");
    EXPECT_NE(running.find("                      ZTT_list | "), std::string::npos);
    EXPECT_EQ(running.substr(running.size() - 16), " |          1 |\n");
    t.stop();
    t.list_elem("ZTT_list", buf, sizeof buf);
    std::string line = buf;
    EXPECT_EQ(line.substr(0, 8), " -    1 ");
    std::string tail = " " + std::to_string(t.get_order()) + " " + std::to_string(t.get_level()) +
                       " ZTT_list  ";
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
    // A short buffer is cut, never overrun.
    char small[6];
    t.list_elem("ZTT_list", small, sizeof small);
    EXPECT_EQ(std::string(small), line.substr(0, 5));
}

TEST(ZodTimer, TimersTableFrame) {
    ZodTimer::get_started("ZTT_table", 0)->stop();
    testing::internal::CaptureStdout();
    EXPECT_EQ(ZodTimer::timers(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    const char rule[] = "+--------------------------------+------------+------------+\n";
    const std::string head =
        std::string(rule) + "| on/off        Timer Name       |  Seconds   |   Starts   |\n" + rule;
    EXPECT_EQ(out.rfind(head, 0), 0u);
    EXPECT_NE(out.find("|-                     ZTT_table | "), std::string::npos);
    EXPECT_NE(out.find("|   Number of timers reported            "), std::string::npos);
    const std::string last = "+----------------------------------------------------------+\n";
    ASSERT_GT(out.size(), last.size());
    EXPECT_EQ(out.substr(out.size() - last.size()), last);
}

TEST(ZodTimer, TicsBeforeCalibrationAreRaw) {
    ZodTimer t(0, "ZTT_raw");
    for (int i = 0; i < 3; i++) {
        ZodTimer inner(0, "ZTT_inner");
        t.start();
        inner.start();
        inner.stop();
        t.stop();
    }
    EXPECT_EQ(t.get_tics(), t.totalTime);
    EXPECT_EQ(t.get_sec(), static_cast<double>(t.totalTime) / 1e6);
    EXPECT_EQ(t.incStarts, 3);   // the inner starts while t ran
    EXPECT_EQ(t.incStops, 3);
}

TEST(ZodTimer, CallLevelCountsRunningTimers) {
    ZodTimer outer(0, "ZTT_outer"), inner(0, "ZTT_inner");
    outer.start();
    inner.start();
    EXPECT_EQ(inner.get_level(), outer.get_level() + 1);
    inner.stop();
    outer.stop();
}

TEST(ZodTimer, SleepingSectionIsNotShorterThanTheSleep) {
    ZodTimer t(0, "ZTT_sleep");
    t.start();
    ZodTimer::sleep(0.02);
    EXPECT_GE(t.get_tics(), 20000);   // running: measured up to now
    t.stop();
    EXPECT_GE(t.get_sec(), 0.02);
    EXPECT_EQ(ZodTimer::sleep(-1.0), 0);
    EXPECT_EQ(ZodTimer::get_tics_per_second(0), 1000000);
    EXPECT_EQ(ZodTimer::get_tics_per_second(1), 1000000);
}

TEST(ZodTimer, ProcessClockTimer) {
    ZodTimer t(1, "ZTT_cpu");
    t.start();
    volatile double sink = 0;
    for (int i = 0; i < 200000; i++)
        sink = sink + i * 0.5;
    t.stop();
    EXPECT_GE(t.get_tics(), 0);
    EXPECT_GE(zod_tics(1), 0);
}

TEST(ZodTimer, ResetMakesARunningTimerStopped) {
    ZodTimer t(0, "ZTT_reset");
    t.start();
    t.stop();
    int first_order = t.get_order();
    t.reset();
    EXPECT_EQ(t.internalState, ZodTimer::STOP);
    EXPECT_EQ(t.iterations(), 0);
    EXPECT_EQ(t.totalTime, 0);
    EXPECT_EQ(t.get_tics(), 0);
    t.start();   // the first start after a reset takes a new order
    EXPECT_GT(t.get_order(), first_order);
    t.stop();
}

TEST(ZodTimer, ElapsedTime) {
    int sec, usec;
    EXPECT_EQ(ZodTimer::get_absolute_time(&sec, &usec), 0);
    EXPECT_EQ(ZodTimer::get_elapsed_time(sec + 100, usec), 0);   // in the future
    EXPECT_FALSE(ZodTimer::time_limit_exceeded(sec + 100, usec, 0));
    // 1.5 seconds ago.
    int start_sec = sec - 1, start_usec = usec - 500000;
    if (start_usec < 0) {
        start_usec += 1000000;
        start_sec--;
    }
    EXPECT_GE(ZodTimer::get_elapsed_time(start_sec, start_usec), 1500);
    EXPECT_TRUE(ZodTimer::time_limit_exceeded(start_sec, start_usec, 1000));
    EXPECT_EQ(ZodTimer::get_absolute_time(nullptr, nullptr), 0);
}

TEST(ZodTimer, TraceSwitchesActivateTimers) {
    ZodTimer* a = ZodTimer::get("ZTT_switch_a", 0);
    ZodTimer* b = ZodTimer::get("ZTT_switch_b", 0);
    EXPECT_EQ(a->traceValue, 0);
    ZodTracer::set("TIMER_ZTT_switch_a", 1);
    EXPECT_EQ(a->traceValue, 1);
    EXPECT_EQ(b->traceValue, 0);
    ZodTracer::set("ALL_TIMERS", 1);
    EXPECT_EQ(a->traceValue, 2);
    EXPECT_EQ(b->traceValue, 1);
    ZodTracer::set("ALL_TIMERS TIMER_ZTT_switch_a", 0);
    EXPECT_EQ(a->traceValue, 0);
    EXPECT_EQ(b->traceValue, 0);
    // Timer registrations are never listed as sites.
    TraceFunction find = [](const char* file, int) { return std::string(file) == "TIMER" ? -1 : 0; };
    EXPECT_GE(ZodTracer::for_all_announces(&find), 0);
}

TEST(ZodTimer, LongNamesAreRefused) {
    std::string longest(ZodTimer::MAX_NAME_LEN, 'L');
    std::string too_long = longest + "L";
    ZodTimer* ok = ZodTimer::get(longest.c_str(), 0);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ZodTimer::get(too_long.c_str(), 0), nullptr);
    EXPECT_EQ(ZodTimer::get_started(too_long.c_str(), 0), nullptr);
    EXPECT_EQ(ZodTimer::get_line(longest.c_str(), 7, 0), nullptr);
    EXPECT_EQ(ZodTimer::time(too_long.c_str()), 0.0);
    EXPECT_EQ(ZodTimer::get(nullptr, 0), nullptr);
    // The refused name leaves nothing in the registry to trip a walk.
    int nulls = 0;
    bool listed = false;
    TimerFunc check = [&](const char* name, ZodTimer* timer) {
        nulls += timer == nullptr;
        listed = listed || std::string(name) == too_long;
        return 0;
    };
    EXPECT_EQ(ZodTimer::for_all_timers(&check), 0);
    EXPECT_EQ(nulls, 0);
    EXPECT_FALSE(listed);
    // The longest name is switchable through its (cut) switch name.
    ZodTracer::set(("TIMER_" + longest).c_str(), 1);
    EXPECT_EQ(ok->traceValue, 1);
    ZodTracer::set(("TIMER_" + longest).c_str(), 0);
}

TEST(ZodTimer, WalksStopAtTheFirstNegativeResult) {
    ZodTimer::get("ZTT_walk_a", 0);
    ZodTimer::get("ZTT_walk_b", 0);
    int calls = 0;
    TimerFunc stop = [&calls](const char*, ZodTimer*) { return ++calls, -3; };
    CollectReporter rep;
    {
        ScopedDefault scope(&rep);
        EXPECT_EQ(ZodTimer::for_all_timers(&stop), -1);
        EXPECT_EQ(ZodTimer::for_all_timers(nullptr), -1);
    }
    EXPECT_EQ(calls, 1);
    EXPECT_NE(rep.joined().find("ERROR in func(name, timer), error code -3"), std::string::npos);
}

TEST(ZodTimer, MeasureSpeedCountsPerMicrosecond) { EXPECT_GE(ZodTimer::measure_speed(), 0); }

TEST(ZodTimer, LocalTime) {
    long when = 86400L * 365;
    tm expect;
    time_t t = when;
    localtime_r(&t, &expect);
    tm got;
    ASSERT_EQ(zod_localtime(&when, &got), &got);
    EXPECT_EQ(got.tm_year, expect.tm_year);
    EXPECT_EQ(got.tm_yday, expect.tm_yday);
    EXPECT_EQ(got.tm_hour, expect.tm_hour);
    ZodAttach at;
    tm* owned = zod_localtime(&when, &at);
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(owned->tm_min, expect.tm_min);
    EXPECT_EQ(zod_localtime(nullptr, &got), nullptr);
}

// These change every timer of the process, so they run in a child.

void child_remove_all_withdraws_trace_registrations() {
    ZodTimer::get("ZTT_gone_a", 0);
    ZodTimer::get("ZTT_gone_b", 1);
    int removed = ZodTimer::remove_all();
    // Would write into the deleted timers if their sites stayed.
    ZodTracer::set("ALL_TIMERS", 1);
    ZodTracer::set("TIMER_ZTT_gone_a", 1);
    ZodTimer* again = ZodTimer::get("ZTT_gone_a", 0);
    bool ok = removed >= 2 && again->traceValue == 2 && again->iterations() == 0;
    int count = 0;
    TimerFunc counter = [&count](const char*, ZodTimer*) { return ++count, 0; };
    ZodTimer::for_all_timers(&counter);
    std::exit(ok && count == 1 ? 0 : 1);
}

TEST(ZodTimerDeathTest, RemoveAllWithdrawsTraceRegistrations) {
    fresh_child_process();
    EXPECT_EXIT(child_remove_all_withdraws_trace_registrations(), testing::ExitedWithCode(0), "");
}

void child_calibrate_clears_timers_and_keeps_tics_non_negative() {
    ZodTimer* t = ZodTimer::get_started("ZTT_calibrated", 0);
    t->stop();
    bool ok = ZodTimer::calibrate(10000) == 0 && t->iterations() == 0;
    for (int i = 0; i < 1000; i++) {
        t->start();
        t->stop();
    }
    ok = ok && t->get_tics() >= 0 && t->iterations() == 1000;
    std::exit(ok ? 0 : 1);
}

TEST(ZodTimerDeathTest, CalibrateClearsTimersAndKeepsTicsNonNegative) {
    fresh_child_process();
    EXPECT_EXIT(child_calibrate_clears_timers_and_keeps_tics_non_negative(),
                testing::ExitedWithCode(0), "");
}

class ZodTimeAnalysis : public testing::Test {
protected:
    void SetUp() override { clean(); }
    void TearDown() override { clean(); }
    static void clean() {
        time_analysis_switch(0, 0);
        time_analysis_switch(0, 1);
        time_analysis_reset(0);
        time_analysis_reset(1);
        time_analysis_set_restricted(0);
    }
};

TEST_F(ZodTimeAnalysis, OpenCloseFetch) {
    EXPECT_EQ(use_time_analysis(0), 0);
    EXPECT_EQ(time_analysis_switch(1, 0), 0);
    EXPECT_EQ(use_time_analysis(0), 1);
    EXPECT_EQ(use_time_analysis(1), 0);
    time_analysis_open("A", 0, 0, 0);
    time_analysis_close(0, 0);
    Chain chain = take_chain(time_analysis_fetch(0));
    EXPECT_EQ(chain, (Chain{{"START", 2}, {"A", 1}, {"---END---", -1}}));
    EXPECT_EQ(time_analysis_fetch(0), nullptr);
    EXPECT_EQ(time_analysis_fetch(1), nullptr);
}

// Sections sit on hot paths: with the analysis off they must not read either
// clock, and with it on they read it once per point.
TEST_F(ZodTimeAnalysis, SectionsReadTheClockOnlyWhileAnalysisIsOn) {
    auto sections = [] {
        for (int i = 0; i < 100; i++) {
            ZodTimeSection section("ZTT_section");
            TimerScope scope("ZTT_scope", 1);
            time_analysis_message("ZTT_plain", 0, 1, 0, 0, 0);
            time_analysis_print(0, 0, "ZTT %d", i);
        }
    };
    long before = test_time_analysis_clock_reads();
    sections();
    EXPECT_EQ(test_time_analysis_clock_reads(), before);

    time_analysis_switch(1, 0);
    time_analysis_set_restricted(1);
    before = test_time_analysis_clock_reads();
    sections();
    EXPECT_EQ(test_time_analysis_clock_reads(), before);

    time_analysis_set_restricted(0);
    before = test_time_analysis_clock_reads();
    sections();
    // Wall-clock points only: four sections' ends plus the print.
    EXPECT_EQ(test_time_analysis_clock_reads() - before, 100 * 5);
    EXPECT_EQ(take_chain(time_analysis_fetch(0)).size(), 1u + 100 * 5);
}

TEST_F(ZodTimeAnalysis, PointsCarryRisingTimes) {
    time_analysis_switch(1, 0);
    build_analysis_message("one", 0, 0, 0);
    ZodTimer::sleep(0.002);
    build_analysis_message("two", 0, 0, 0);
    ZodMemPoint* head = time_analysis_fetch(0);
    ASSERT_NE(head, nullptr);
    Huge last = 0;
    int n = 0;
    for (ZodMemPoint* p = head; p; p = p->get_next(0), n++) {
        EXPECT_GE(p->get_pos(), last);
        EXPECT_EQ(p->travMarker, 0);
        last = p->get_pos();
    }
    EXPECT_EQ(n, 3);
    ZodMemPoint::remove(head);
}

TEST_F(ZodTimeAnalysis, SwitchingOffRecordsStopAndKeepsTheRecording) {
    time_analysis_switch(1, 1);
    build_analysis_message("cpu", 0, 1, 0);
    time_analysis_switch(0, 1);
    build_analysis_message("ignored", 0, 1, 0);
    EXPECT_EQ(comments(take_chain(time_analysis_fetch(1))),
              (std::vector<std::string>{"START", "cpu", "STOP"}));
}

TEST_F(ZodTimeAnalysis, ResetDiscards) {
    time_analysis_switch(1, 0);
    build_analysis_message("x", 0, 0, 0);
    EXPECT_EQ(time_analysis_reset(0), 0);
    build_analysis_message("y", 0, 0, 0);
    EXPECT_EQ(comments(take_chain(time_analysis_fetch(0))), (std::vector<std::string>{"y"}));
}

TEST_F(ZodTimeAnalysis, RestrictionDropsRestrictedMessagesOnly) {
    time_analysis_switch(1, 0);
    EXPECT_EQ(time_analysis_set_restricted(1), 1);
    time_analysis_print(0, 0, "printed %d", 1);
    {
        TimerScope scope("scope", 1);
    }
    time_analysis_open("restricted", 0, 0, 1);
    build_analysis_print(0, 0, "built %d", 2);
    build_analysis_message("built message", 0, 0, 0);
    time_analysis_set_restricted(0);
    time_analysis_print(0, 0, "printed %d", 3);
    {
        TimerScope scope("scope", 1);
        TimerScope off("never", 0);
    }
    EXPECT_EQ(take_chain(time_analysis_fetch(0)),
              (Chain{{"START", 2},
                     {"built 2", 0},
                     {"built message", 0},
                     {"printed 3", 0},
                     {"scope", 1},
                     {"---END---", -1}}));
}

TEST_F(ZodTimeAnalysis, PrintIsCutTo98Characters) {
    std::string text(150, 'p');
    time_analysis_print(0, 0, "%s", text.c_str());   // clock off: nothing
    time_analysis_switch(1, 0);
    time_analysis_print(0, 1, "%s", text.c_str());
    time_analysis_print(0, 0, "%s", text.substr(0, 98).c_str());
    Chain chain = take_chain(time_analysis_fetch(0));
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[1], std::make_pair(text.substr(0, 98), 1));
    EXPECT_EQ(chain[2].first, text.substr(0, 98));
}

TEST_F(ZodTimeAnalysis, VolatileMessagesAreCopied) {
    time_analysis_switch(1, 0);
    char text[] = "original";
    time_analysis_message(text, 1, 0, 0, 0, 0);
    strcpy(text, "changed!");
    EXPECT_EQ(comments(take_chain(time_analysis_fetch(0))),
              (std::vector<std::string>{"START", "original"}));
}

TEST_F(ZodTimeAnalysis, TraceSettingIsRecorded) {
    time_analysis_switch(1, 0);
    ZodTracer::set("ZTT_TA_SWITCH", 3);
    ZodTracer::set("ZTT_TA_SWITCH", 0);
    EXPECT_EQ(take_chain(time_analysis_fetch(0)),
              (Chain{{"START", 2},
                     {"Trace 'ZTT_TA_SWITCH' set to 3", 0},
                     {"Trace 'ZTT_TA_SWITCH' set to 0", 0}}));
}

TEST_F(ZodTimeAnalysis, PrintSwitchEchoesMessages) {
    CollectReporter rep;
    {
        ScopedDefault scope(&rep);
        ZodTracer::set("PRINT_TIME_ANALYSIS", 1);
        time_analysis_open("sect", 0, 0, 0);
        time_analysis_close(0, 0);
        build_analysis_message(nullptr, 0, 0, 0);
        build_analysis_message("forced", 0, 0, 2);
        ZodTracer::set("PRINT_TIME_ANALYSIS", 0);
    }
    // The setting's own message is sent after the switch changed.
    EXPECT_EQ(rep.joined(),
              "<time_analysis_message message=\"Trace 'PRINT_TIME_ANALYSIS' set to 1\" type=message />\n"
              "<time_analysis_message message=\"sect\" type=open />\n"
              "<time_analysis_message message=\"---END---\" type=close />\n"
              "<time_analysis_message message=nullptr type=message />\n"
              "<time_analysis_message message=\"forced\" type= />\n");
}

TEST_F(ZodTimeAnalysis, MemorySwitchAddsProcessFigures) {
    time_analysis_switch(1, 0);
    ZodTracer::set("MEMORY_TIME_ANALYSIS", 1);
    build_analysis_message("with memory", 0, 0, 0);
    ZodTracer::set("MEMORY_TIME_ANALYSIS", 0);
    ZodMemPoint* head = time_analysis_fetch(0);
    ASSERT_NE(head, nullptr);
    ZodMemPoint* p = head->get_next(0);
    ASSERT_NE(p, nullptr);   // "START", then the trace message, then ours
    p = p->get_next(0);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->get_comment(), "with memory");
    EXPECT_GT(p->get_aux1(), 0);
    EXPECT_GT(p->get_aux2(), 0);
    EXPECT_EQ(head->get_aux1(), 0);
    ZodMemPoint::remove(head);
}

TEST_F(ZodTimeAnalysis, TimerAnalyzeRecordsAtItsStartTime) {
    time_analysis_switch(1, 0);
    ZodTimer t(0, "ZTT_analyzed");
    t.start();
    t.analyze(1);
    Huge started = t.startTime;
    t.stop();
    t.analyze(1);
    t.analyze(0);
    ZodMemPoint* head = time_analysis_fetch(0);
    Chain chain;
    std::vector<Huge> times;
    for (ZodMemPoint* p = head; p; p = p->get_next(0)) {
        chain.emplace_back(p->get_comment(), p->get_type());
        times.push_back(p->get_pos());
    }
    ZodMemPoint::remove(head);
    EXPECT_EQ(chain, (Chain{{"START", 2}, {"ZTT_analyzed", 1}, {"---END---", -1}, {"---END---", 0}}));
    EXPECT_EQ(times[1], started);
    EXPECT_EQ(times[2], t.startTime);
}

// Runs `body` on a new thread that is in thread mode for its whole run.
void run_in_thread_mode(const std::function<void()>& body) {
    std::thread worker([&body] {
        time_analysis_thread_mode(1);
        body();
        time_analysis_thread_mode(0);
    });
    worker.join();
}

// The main thread and three workers in thread mode, one message each.
void record_with_workers() {
    time_analysis_thread_mode(1);
    build_analysis_message("main work", 0, 0, 0);
    for (int t = 0; t < 3; t++) {
        run_in_thread_mode([t] {
            std::string text = "worker " + std::to_string(t);
            build_analysis_message(text.c_str(), 1, 0, 0);
        });
    }
    time_analysis_thread_mode(0);
}

TEST_F(ZodTimeAnalysis, ThreadRecordingsAreJoined) {
    // The join point lists the parked recordings in slot order: the workers
    // first (they left first), then the main thread; an index out of range
    // follows the first.
    const struct {
        int path_idx;
        const char* message;
    } cases[] = {{0, "worker 0"}, {1, "worker 1"}, {2, "worker 2"}, {3, "main work"}, {99, "worker 0"}};
    for (const auto& c : cases) {
        time_analysis_switch(0, 0);
        time_analysis_reset(0);
        ZodTracer::set("TIME_ANALYSIS_PATH_IDX", c.path_idx);   // not recorded: the clock is off
        time_analysis_switch(1, 0);
        record_with_workers();
        std::vector<std::string> path = comments(take_chain(time_analysis_fetch(0)));
        EXPECT_EQ(path, (std::vector<std::string>{"START", "Thread Start", c.message, "Thread End",
                                                  "Join Threads"}))
            << "path " << c.path_idx;
    }
    time_analysis_switch(0, 0);
    ZodTracer::set("TIME_ANALYSIS_PATH_IDX", 0);
}

TEST_F(ZodTimeAnalysis, ThreadModeNestsAndIgnoresUnbalancedLeave) {
    time_analysis_switch(1, 0);
    EXPECT_EQ(time_analysis_thread_mode(0), 0);   // not in thread mode: nothing
    time_analysis_thread_mode(1);
    time_analysis_thread_mode(1);
    build_analysis_message("inner", 0, 0, 0);
    time_analysis_thread_mode(0);
    build_analysis_message("outer", 0, 0, 0);
    time_analysis_thread_mode(0);
    EXPECT_EQ(comments(take_chain(time_analysis_fetch(0))),
              (std::vector<std::string>{"START", "Thread Start", "inner", "outer", "Thread End",
                                        "Join Threads"}));
}

TEST_F(ZodTimeAnalysis, OutsideThreadRecordsNothingWhileOthersAreInThreadMode) {
    time_analysis_switch(1, 0);
    std::mutex m;
    std::condition_variable cv;
    int phase = 0;
    std::thread worker([&] {
        time_analysis_thread_mode(1);
        {
            std::unique_lock<std::mutex> lock(m);
            phase = 1;
            cv.notify_all();
            cv.wait(lock, [&] { return phase == 2; });
        }
        time_analysis_thread_mode(0);
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return phase == 1; });
        build_analysis_message("outsider", 0, 0, 0);
        EXPECT_EQ(time_analysis_fetch(0), nullptr);   // left alone in thread mode
        phase = 2;
        cv.notify_all();
    }
    worker.join();
    EXPECT_EQ(comments(take_chain(time_analysis_fetch(0))),
              (std::vector<std::string>{"START", "Thread Start", "Thread End", "Join Threads"}));
}

// A thread that entered thread mode with both clocks off records nothing
// until it leaves, even once a clock is on, and holds up no one: the main
// thread records and fetches meanwhile as if it were alone.
TEST_F(ZodTimeAnalysis, ThreadEnteringWithTheClocksOffRecordsNothing) {
    std::mutex m;
    std::condition_variable cv;
    int phase = 0;
    auto wait_for = [&](int p) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return phase == p; });
    };
    auto move_to = [&](int p) {
        std::lock_guard<std::mutex> lock(m);
        phase = p;
        cv.notify_all();
    };
    std::thread worker([&] {
        time_analysis_thread_mode(1);
        move_to(1);
        wait_for(2);
        time_analysis_thread_mode(1);   // nested: still without a recording
        build_analysis_message("muted", 0, 0, 0);
        time_analysis_thread_mode(0);
        build_analysis_message("muted too", 0, 0, 0);
        move_to(3);
        wait_for(4);
        time_analysis_thread_mode(0);
        build_analysis_message("outside again", 0, 0, 0);   // another thread's turn: not recorded
        move_to(5);
    });
    wait_for(1);
    time_analysis_switch(1, 0);
    build_analysis_message("main", 0, 0, 0);
    move_to(2);
    wait_for(3);
    EXPECT_EQ(comments(take_chain(time_analysis_fetch(0))), (std::vector<std::string>{"START", "main"}));
    move_to(4);
    wait_for(5);
    worker.join();
    // Left: the next one enters with the clock on and gets a recording.
    record_with_workers();
    EXPECT_EQ(comments(take_chain(time_analysis_fetch(0))),
              (std::vector<std::string>{"outside again", "Thread Start", "worker 0", "Thread End",
                                        "Join Threads"}));
}

// The task pool's helpers enter and leave thread mode at every batch, all
// at once: with the analysis off and on, every thread's count comes back,
// so that the main recording is fetched afterwards, and the threads'
// points are joined into it.
TEST_F(ZodTimeAnalysis, ThreadModeEnteredByManyThreadsAtOnce) {
    for (int on : {0, 1}) {
        time_analysis_reset(0);
        time_analysis_switch(on, 0);
        std::atomic<bool> go{false};
        std::vector<std::thread> workers;
        for (int t = 0; t < 8; t++)
            workers.emplace_back([&go] {
                while (!go.load())
                    std::this_thread::yield();
                for (int round = 0; round < 200; round++) {
                    time_analysis_thread_mode(1);
                    build_analysis_message("worker", 0, 0, 0);
                    time_analysis_thread_mode(0);
                }
            });
        go = true;
        for (std::thread& w : workers)
            w.join();
        time_analysis_switch(1, 0);
        build_analysis_message("after", 0, 0, 0);
        const std::vector<std::string> path = comments(take_chain(time_analysis_fetch(0)));
        ASSERT_GE(path.size(), 2u) << "analysis " << on;
        EXPECT_EQ(path.back(), "after") << "analysis " << on;
        if (on) {
            EXPECT_NE(std::find(path.begin(), path.end(), "Join Threads"), path.end());
        }
        time_analysis_switch(0, 0);
    }
}

// A thread that recorded on one clock only parks nothing for the other:
// each clock joins the recordings it got, however far apart they lie.
TEST_F(ZodTimeAnalysis, EachClockJoinsItsOwnParkedRecordings) {
    // Set while both clocks are off: not recorded. An index past a join's
    // successors follows the first.
    ZodTracer::set("TIME_ANALYSIS_PATH_IDX", 1);
    time_analysis_switch(1, 0);
    build_analysis_message("main", 0, 0, 0);
    time_analysis_thread_mode(1);
    // The process clock comes on inside the first thread: only it records
    // there.
    run_in_thread_mode([] {
        time_analysis_switch(1, 1);
        build_analysis_message("A on the process clock", 0, 1, 0);
    });
    run_in_thread_mode([] { build_analysis_message("B on the wall clock", 0, 0, 0); });
    time_analysis_thread_mode(0);
    const std::vector<std::string> process = comments(take_chain(time_analysis_fetch(1)));
    EXPECT_NE(std::find(process.begin(), process.end(), "A on the process clock"), process.end());
    ASSERT_FALSE(process.empty());
    EXPECT_EQ(process.back(), "Join Threads");
    const std::vector<std::string> wall = comments(take_chain(time_analysis_fetch(0)));
    EXPECT_NE(std::find(wall.begin(), wall.end(), "B on the wall clock"), wall.end());
    ASSERT_FALSE(wall.empty());
    EXPECT_EQ(wall.back(), "Join Threads");
    time_analysis_switch(0, 0);
    time_analysis_switch(0, 1);
    ZodTracer::set("TIME_ANALYSIS_PATH_IDX", 0);
}

TEST_F(ZodTimeAnalysis, RestrictedJoinStillJoinsTheThreads) {
    time_analysis_switch(1, 0);
    time_analysis_set_restricted(1);
    run_in_thread_mode([] { build_analysis_message("kept", 0, 0, 0); });
    time_analysis_set_restricted(0);
    // "Join Threads" is restricted, yet the thread's point must stay reachable.
    EXPECT_EQ(comments(take_chain(time_analysis_fetch(0))),
              (std::vector<std::string>{"START", "kept", "Join Threads"}));
}

TEST_F(ZodTimeAnalysis, MoreThreadsThanJoinSlotsNeverThrow) {
    CollectReporter rep;
    {
        ScopedDefault scope(&rep);
        time_analysis_switch(1, 0);
        time_analysis_set_restricted(1);   // one point per worker: its message
        time_analysis_thread_mode(1);      // keeps thread mode on while the workers leave
        build_analysis_message("main", 0, 0, 0);
        const int workers = ZodMemPoint::MAX_NEXT + 2;
        for (int t = 0; t < workers; t++)
            run_in_thread_mode([] { build_analysis_message("w", 0, 0, 0); });
        time_analysis_thread_mode(0);
    }
    size_t warnings = 0;
    std::string all = rep.joined();
    for (size_t at = 0; (at = all.find("Too many threads", at)) != std::string::npos; at++)
        warnings++;
    EXPECT_EQ(warnings, 3u);   // the last two workers and the main thread
    ZodMemPoint* head = time_analysis_fetch(0);
    ASSERT_NE(head, nullptr);
    ZodMemPoint::remove(head);
}

}  // namespace
