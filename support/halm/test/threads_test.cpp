// Threads and thread pools: thread start, join, cancel and wait; pooled
// threads and their states; pool cleaning, shutdown and shutdown tasks.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>

#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_timer.h"
#include "support/halm/halm_threads.h"

namespace {

// Waits until `cond` holds, for at most about 10 s; the result of `cond`.
template <class F>
bool eventually(F cond) {
    for (int i = 0; i < 2000; i++) {
        if (cond())
            return true;
        ZodTimer::sleep(0.005);
    }
    return cond();
}

int return_five(void*) { return 5; }

int terminate_seven(void*) {
    HalmThread::terminate(7);
}

int count_up(void* counter) {
    static_cast<std::atomic<int>*>(counter)->fetch_add(1);
    return 0;
}

// Sleeps in a cancellation point until cancelled (or 60 s pass).
int sleep_long(void*) {
    for (int i = 0; i < 600; i++)
        usleep(100000);
    return 0;
}

int wait_on(void* sema) {
    static_cast<HalmSemaphore*>(sema)->acquire();
    return 0;
}

// ---------------------------------------------------------------------------
// HalmThread

TEST(HalmThreadsThread, JoinGivesZeroAfterReturnAndTheCodeOfTerminate) {
    struct Case {
        HalmThreadFunc* func;
        int stack_size;
        int expected;
    };
    const Case cases[] = {
        {return_five, 0, 0},        // the function's own result is not passed on
        {return_five, -5, 0},       // below 0: the system default
        {return_five, 1 << 20, 0},  // an explicit stack
        {terminate_seven, 0, 7},
    };
    for (const Case& c : cases) {
        HalmThread t(c.func, nullptr, 0, c.stack_size);
        ASSERT_TRUE(t.is_started());
        EXPECT_EQ(t.join(), c.expected);
        // Joined once: a second join must not touch the handle again.
        EXPECT_EQ(t.join(), -1);
    }
}

TEST(HalmThreadsThread, RefusedThreadIsReportedAndJoinRefuses) {
    testing::internal::CaptureStderr();
    // Far below the system's minimum stack: the system refuses the thread.
    HalmThread t(return_five, nullptr, 0, 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(t.is_started());
    EXPECT_NE(err.find("CANNOT CREATE THREAD"), std::string::npos) << err;
    EXPECT_EQ(t.join(), -1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(t.kill(), ESRCH);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("is not responding, will be destroyed"), std::string::npos) << out;
    EXPECT_NE(out.find("could not be destroyed!"), std::string::npos) << out;
}

TEST(HalmThreadsThread, DetachedThreadRunsAndCannotBeJoined) {
    std::atomic<int> runs{0};
    HalmThread t(count_up, &runs, 1, 0);
    ASSERT_TRUE(t.is_started());
    EXPECT_EQ(t.join(), -1);
    EXPECT_EQ(HalmThread::wait(t.get_handle()), 0);
    EXPECT_EQ(runs.load(), 1);
    // Gone: neither form of kill reaches it any more.
    EXPECT_EQ(HalmThread::kill(t.get_handle()), ESRCH);
}

TEST(HalmThreadsThread, WaitSeesTheEndOfAnUnjoinedThread) {
    HalmSemaphore go(0);
    HalmThread t(wait_on, &go, 0, 0);
    ASSERT_TRUE(t.is_started());
    std::thread releaser([&go] {
        ZodTimer::sleep(0.05);
        go.release();
    });
    // Returns although the thread is not joined yet: a null signal alone
    // would report it alive for ever.
    EXPECT_EQ(HalmThread::wait(t.get_handle()), 0);
    releaser.join();
    EXPECT_EQ(t.join(), 0);
}

TEST(HalmThreadsThread, KillCancelsAThreadAtItsNextCancellationPoint) {
    HalmThread t(sleep_long, nullptr, 0, 0);
    ASSERT_TRUE(t.is_started());
    testing::internal::CaptureStdout();
    EXPECT_EQ(t.kill(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("is not responding, will be destroyed"), std::string::npos) << out;
    EXPECT_EQ(out.find("could not be destroyed!"), std::string::npos) << out;
    EXPECT_EQ(t.join(), -1);  // cancelled
}

int record_registration(void* out) {
    static_cast<int*>(out)[0] = zod_num_threads();
    static_cast<int*>(out)[1] = (int)HalmThread::gettid();
    return 0;
}

TEST(HalmThreadsThread, ThreadIsRegisteredWhileItsFunctionRuns) {
    int seen[2] = {0, 0};
    HalmThread t(record_registration, seen, 0, 0);
    ASSERT_TRUE(t.is_started());
    ASSERT_EQ(t.join(), 0);
    // The registration ended with the thread.
    EXPECT_GT(seen[0], zod_num_threads());
    EXPECT_NE(seen[1], (int)HalmThread::gettid());
    EXPECT_EQ((int)HalmThread::gettid(), (int)getpid());  // the test's main thread
}

// ---------------------------------------------------------------------------
// Pooled threads

TEST(HalmThreadPoolState, TransitionTable) {
    using S = HalmThreadState;
    // Rows: requested state; columns: from RUNNING, STOPPING, RETURNING, FINISHED.
    const S table[4][4] = {
        {S::RUNNING, S::STOPPING, S::RUNNING, S::FINISHED},
        {S::STOPPING, S::STOPPING, S::FINISHED, S::FINISHED},
        {S::RETURNING, S::FINISHED, S::RETURNING, S::FINISHED},
        {S::FINISHED, S::FINISHED, S::FINISHED, S::FINISHED},
    };
    const S states[4] = {S::RUNNING, S::STOPPING, S::RETURNING, S::FINISHED};
    for (int r = 0; r < 4; r++)
        for (int f = 0; f < 4; f++)
            EXPECT_EQ(HalmThreadControl::next_state(states[f], states[r]), table[r][f])
                << "requested " << r << " from " << f;
}

struct CleanupProbe {
    std::atomic<int> calls{0};
};

int note_cleanup(void* probe) {
    static_cast<CleanupProbe*>(probe)->calls.fetch_add(1);
    return 0;
}

TEST(HalmThreadPoolControl, WorkRunsAndTheControlReturnsToThePool) {
    HalmThreadPool pool;
    CleanupProbe probe;
    HalmThreadControl* control = new HalmThreadControl(&pool, note_cleanup, &probe);
    ASSERT_EQ(pool.add_thread(control), 0);
    EXPECT_EQ(pool.add_thread(nullptr), -1);
    EXPECT_EQ(pool.get_free_thread(), nullptr);  // linked, but not idle yet
    std::atomic<int> runs{0};
    ASSERT_EQ(control->dispatch(count_up, &runs), 0);
    for (int round = 2; round <= 4; round++) {
        ASSERT_TRUE(eventually([&] { return pool.num_free_threads() == 1; }));
        HalmThreadControl* again = pool.get_free_thread();
        ASSERT_EQ(again, control);
        EXPECT_EQ(pool.num_free_threads(), 0);
        ASSERT_EQ(again->dispatch(count_up, &runs), 0);
        ASSERT_TRUE(eventually([&] { return runs.load() == round; }));
    }
    ASSERT_TRUE(eventually([&] { return pool.num_free_threads() == 1; }));
    EXPECT_EQ(pool.num_threads(), 1);
    EXPECT_EQ(probe.calls.load(), 0);
}

TEST(HalmThreadPoolControl, CleanStopsIdleControlsAndFreesThem) {
    HalmThreadPool pool;
    CleanupProbe probe;
    std::atomic<int> runs{0};
    for (int i = 0; i < 3; i++) {
        HalmThreadControl* c = new HalmThreadControl(&pool, note_cleanup, &probe);
        ASSERT_EQ(pool.add_thread(c), 0);
        ASSERT_EQ(c->dispatch(count_up, &runs), 0);
    }
    ASSERT_TRUE(eventually([&] { return pool.num_free_threads() == 3; }));
    // Idle for far less than an hour: nothing is stopped.
    EXPECT_EQ(pool.clean(3600.0), 0);
    EXPECT_EQ(pool.num_threads(), 3);
    ASSERT_TRUE(eventually([&] {
        pool.clean(0);
        return pool.num_threads() == 0;
    }));
    EXPECT_EQ(pool.num_free_threads(), 0);
    EXPECT_EQ(probe.calls.load(), 3);  // each idle control cleaned up once
}

TEST(HalmThreadPoolControl, ControlStoppedWhileWorkingSkipsItsCleanup) {
    HalmThreadPool pool;
    CleanupProbe probe;
    HalmThreadControl* c = new HalmThreadControl(&pool, note_cleanup, &probe);
    ASSERT_EQ(pool.add_thread(c), 0);
    struct Gate {
        HalmSemaphore started{0};
        HalmSemaphore go{0};
    } gate;
    auto work = [](void* arg) {
        Gate* g = static_cast<Gate*>(arg);
        g->started.release();
        g->go.acquire();
        return 0;
    };
    ASSERT_EQ(c->dispatch(work, &gate), 0);
    gate.started.acquire();
    EXPECT_EQ(c->shutdown(), 0);
    EXPECT_EQ(c->get_state(), HalmThreadState::STOPPING);
    EXPECT_EQ(c->dispatch(count_up, nullptr), -1);  // refused while stopping
    gate.go.release();
    ASSERT_TRUE(eventually([&] {
        pool.clean(3600.0);
        return pool.num_threads() == 0;
    }));
    EXPECT_EQ(probe.calls.load(), 0);
}

TEST(HalmThreadPoolControl, ReturnToAPoolThatDoesNotHoldTheControlIsRefused) {
    HalmThreadPool pool;
    // Not linked into the pool: its return is refused and the control stops;
    // the process goes on.
    HalmThreadControl* loose = new HalmThreadControl(&pool);
    EXPECT_EQ(pool.return_thread(loose), -1);
    std::atomic<int> runs{0};
    ASSERT_EQ(loose->dispatch(count_up, &runs), 0);
    ASSERT_TRUE(eventually([&] { return loose->get_state() == HalmThreadState::FINISHED; }));
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(pool.num_free_threads(), 0);
    delete loose;  // returns once its thread has left
}

int throw_zod(void*) { throw ZodException("pool work failed", "item %d", 42); }
int throw_other(void*) { throw 17; }

TEST(HalmThreadPoolControl, ExceptionsFromWorkAreLoggedAndEndTheThread) {
    struct Case {
        HalmThreadFunc* func;
        const char* lines[3];
    };
    const Case cases[] = {
        {throw_zod, {"Caught exception from thread!\n", "pool work failed\n", "item 42\n"}},
        {throw_other, {"Caught unknown exception from thread!\n", nullptr, nullptr}},
    };
    for (const Case& c : cases) {
        HalmThreadPool pool;
        HalmThreadControl* control = new HalmThreadControl(&pool);
        ASSERT_EQ(pool.add_thread(control), 0);
        testing::internal::CaptureStdout();
        ASSERT_EQ(control->dispatch(c.func, nullptr), 0);
        bool ended = eventually([&] {
            pool.clean(3600.0);
            return pool.num_threads() == 0;
        });
        std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ended);
        for (const char* line : c.lines) {
            if (line) {
                EXPECT_NE(out.find(line), std::string::npos) << line << " in " << out;
            }
        }
    }
}

TEST(HalmThreadPoolControl, DispatchStartsADetachedThreadOutsideThePool) {
    HalmThreadPool pool;
    std::atomic<int> runs{0};
    pthread_t handle = pool.dispatch(count_up, &runs, 0);
    ASSERT_FALSE(pthread_equal(handle, pthread_t()));
    EXPECT_EQ(HalmThread::wait(handle), 0);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(pool.num_threads(), 0);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(pthread_equal(pool.dispatch(count_up, &runs, 1), pthread_t()));
    testing::internal::GetCapturedStderr();
}

HalmSemaphore busy_started(0);

int start_then_sleep(void*) {
    busy_started.release();
    return sleep_long(nullptr);
}

TEST(HalmThreadPoolControl, DestroyingThePoolStopsIdleAndBusyControls) {
    CleanupProbe probe;
    std::string out;
    {
        HalmThreadPool pool;
        HalmThreadControl* idle = new HalmThreadControl(&pool, note_cleanup, &probe);
        HalmThreadControl* busy = new HalmThreadControl(&pool, note_cleanup, &probe);
        pool.add_thread(idle);
        pool.add_thread(busy);
        std::atomic<int> runs{0};
        ASSERT_EQ(idle->dispatch(count_up, &runs), 0);
        ASSERT_TRUE(eventually([&] { return pool.num_free_threads() == 1; }));
        ASSERT_EQ(busy->dispatch(start_then_sleep, nullptr), 0);
        busy_started.acquire();
        testing::internal::CaptureStdout();
    }
    out = testing::internal::GetCapturedStdout();
    // The idle control stopped by itself; the busy one had to be cancelled.
    EXPECT_EQ(probe.calls.load(), 1);
    EXPECT_NE(out.find("is not responding, will be destroyed"), std::string::npos) << out;
}

// ---------------------------------------------------------------------------
// Shutdown. The shutdown flag is process-wide and is never cleared, so each
// case runs in a child process of its own.

class HalmThreadPoolShutdown : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Ends the child: status 0 when `ok`, else 1 with the reason on stderr.
[[noreturn]] void finish(bool ok, const std::string& why) {
    if (!ok)
        fprintf(stderr, "%s\n", why.c_str());
    fflush(stdout);
    fflush(stderr);
    _exit(ok ? 0 : 1);
}

TEST_F(HalmThreadPoolShutdown, WaitStopsEveryControlAfterShutdown) {
    EXPECT_EXIT(
        {
            HalmThreadPool pool;
            CleanupProbe probe;
            std::atomic<int> runs{0};
            for (int i = 0; i < 4; i++) {
                HalmThreadControl* c = new HalmThreadControl(&pool, note_cleanup, &probe);
                pool.add_thread(c);
                c->dispatch(count_up, &runs);
            }
            eventually([&] { return pool.num_free_threads() == 4; });
            std::thread asker([&pool] {
                ZodTimer::sleep(0.1);
                pool.shutdown();
            });
            testing::internal::CaptureStdout();
            int rc = pool.wait(0.02);
            std::string out = testing::internal::GetCapturedStdout();
            asker.join();
            finish(rc == 0 && pool.num_threads() == 0 && probe.calls.load() == 4 &&
                       out.find("Notifying all threads to shutdown gracefully") != std::string::npos &&
                       out.find("forcing exit") == std::string::npos,
                   out);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(HalmThreadPoolShutdown, WaitForcesOutAThreadThatDoesNotStop) {
    EXPECT_EXIT(
        {
            HalmThreadPool pool;
            HalmThreadControl* c = new HalmThreadControl(&pool);
            pool.add_thread(c);
            c->dispatch(start_then_sleep, nullptr);
            busy_started.acquire();  // stopped before it starts, it would just end
            pool.shutdown();
            testing::internal::CaptureStdout();
            int rc = pool.wait(0.02);
            std::string out = testing::internal::GetCapturedStdout();
            finish(rc == 0 && pool.num_threads() == 0 &&
                       out.find("Some threads exit too slowly, forcing exit") != std::string::npos &&
                       out.find("is not responding, will be destroyed") != std::string::npos,
                   out);
        },
        testing::ExitedWithCode(0), "");
}

std::atomic<int> shutdown_task_runs{0};

int shutdown_task(void*) {
    shutdown_task_runs.fetch_add(1);
    return 0;
}

TEST_F(HalmThreadPoolShutdown, TaskAfterShutdownRunsAtOnceAndLogsNothing) {
    EXPECT_EXIT(
        {
            HalmThreadPool pool;
            pool.shutdown();
            testing::internal::CaptureStdout();
            pool.dispatch_on_shutdown("late", shutdown_task, nullptr, 0);
            bool ran = eventually([] { return HalmThreadPool::shutdown_threads.load() == 0; });
            std::string out = testing::internal::GetCapturedStdout();
            finish(ran && shutdown_task_runs.load() == 1 && out.empty(), out);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(HalmThreadPoolShutdown, SignalStartsTheTaskAndWaitWaitsForIt) {
    EXPECT_EXIT(
        {
            HalmThreadPool pool;
            testing::internal::CaptureStdout();
            pool.dispatch_on_shutdown("on signal", shutdown_task, nullptr, 0);
            ZodTimer::sleep(0.1);
            bool waiting = shutdown_task_runs.load() == 0 && HalmThreadPool::shutdown_threads.load() == 1;
            raise(SIGTERM);  // handled: the process goes on
            bool ran = eventually([] { return shutdown_task_runs.load() == 1; });
            pool.shutdown();
            pool.wait(0.02);  // returns only after the task has ended
            std::string out = testing::internal::GetCapturedStdout();
            finish(waiting && ran && HalmThreadPool::shutdown_threads.load() == 0 &&
                       HalmThreadPool::signal_value.load() == SIGTERM &&
                       out.find("Signaled shutdown (15)") != std::string::npos,
                   out);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
