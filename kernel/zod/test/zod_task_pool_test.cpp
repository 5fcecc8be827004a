// Tests of the process-wide task pool: every task once, the thread bound,
// nested batches, exceptions, concurrent callers and a forked child.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_mem_point.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_task_pool.h"
#include "kernel/zod/zod_time.h"

namespace {

// Runs a batch of `n` tasks on `threads` threads; counts the runs per index
// and the distinct threads that ran them.
struct Counted {
    std::vector<std::atomic<int>> runs;
    std::mutex lock;
    std::set<std::thread::id> seen;

    Counted(size_t n, int threads) : runs(n) {
        ZodTaskPool::get().run(n, threads, [&](size_t i) {
            runs[i].fetch_add(1);
            std::lock_guard<std::mutex> hold(lock);
            seen.insert(std::this_thread::get_id());
        });
    }
    bool each_once() const {
        for (const std::atomic<int>& r : runs)
            if (r.load() != 1)
                return false;
        return true;
    }
};

// Busy for a while, so that helpers get the chance to join.
void spin_a_little() {
    volatile unsigned x = 0;
    for (int k = 0; k < 20000; ++k)
        x = x + k;
}

// The pool's helpers, seven at least, and how many of them are up.
struct HelperWatch {
    ZodTaskPool& pool = ZodTaskPool::get();
    int helpers = 0;

    HelperWatch() {
        pool.run(64, 8, [](size_t) { spin_a_little(); });
        helpers = pool.num_helpers();
    }
    // Polls for at most two seconds whether `awake` helpers are up.
    bool awake_reaches(int awake) const {
        for (int k = 0; k < 2000 && up() != awake; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return up() == awake;
    }
    int up() const { return helpers - pool.num_sleeping(); }
    // At least seven helpers, all asleep.
    bool idle() const { return helpers >= 7 && awake_reaches(0); }
    // Whether `awake` helpers come up and are still up a while later.
    bool settles_at(int awake) const {
        if (!awake_reaches(awake))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return up() == awake;
    }
};

}  // namespace

TEST(ZodTaskPool, EveryTaskRunsOnceAtEachThreadCount) {
    for (int threads : {1, 4, 8})
        for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(7), size_t(8), size_t(1000)}) {
            Counted c(n, threads);
            EXPECT_TRUE(c.each_once()) << "threads " << threads << " tasks " << n;
            EXPECT_LE(c.seen.size(), size_t(threads)) << "threads " << threads << " tasks " << n;
        }
}

TEST(ZodTaskPool, OneThreadRunsInLineInOrder) {
    std::vector<size_t> order;
    const std::thread::id self = std::this_thread::get_id();
    bool all_here = true;
    ZodTaskPool::get().run(5, 1, [&](size_t i) {
        order.push_back(i);
        all_here = all_here && std::this_thread::get_id() == self;
    });
    EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(all_here);
}

// A task knows whether helpers may share its batch; a batch run in line
// does not, nor the caller once the batch has ended.
TEST(ZodTaskPool, TasksKnowWhetherTheirBatchIsShared) {
    EXPECT_FALSE(zod_in_shared_batch());
    std::vector<char> in_line(4, 1);
    ZodTaskPool::get().run(in_line.size(), 1, [&](size_t k) { in_line[k] = zod_in_shared_batch(); });
    EXPECT_EQ(in_line, std::vector<char>(4, 0));
    std::vector<char> shared(64, 0);
    std::vector<char> nested(64, 0);
    ZodTaskPool::get().run(shared.size(), 4, [&](size_t k) {
        shared[k] = zod_in_shared_batch();
        // A batch in line inside a shared one is still part of it.
        ZodTaskPool::get().run(1, 1, [&](size_t) { nested[k] = zod_in_shared_batch(); });
    });
    EXPECT_EQ(shared, std::vector<char>(64, 1));
    EXPECT_EQ(nested, std::vector<char>(64, 1));
    EXPECT_FALSE(zod_in_shared_batch());
}

TEST(ZodTaskPool, HelpersJoinAndStayBounded) {
    std::mutex lock;
    std::set<std::thread::id> seen;
    for (int round = 0; round < 50 && seen.size() < 2; ++round)
        ZodTaskPool::get().run(64, 8, [&](size_t) {
            spin_a_little();
            std::lock_guard<std::mutex> hold(lock);
            seen.insert(std::this_thread::get_id());
        });
    EXPECT_GE(seen.size(), size_t(2));
    EXPECT_LE(ZodTaskPool::get().num_helpers(), ZodTaskPool::MAX_HELPERS);
}

TEST(ZodTaskPool, NestedBatchesEnd) {
    // Every task of the outer batch runs a batch of its own; with all helpers
    // busy the inner callers must still finish on their own.
    std::vector<std::atomic<int>> inner(8 * 16);
    ZodTaskPool::get().run(8, 8, [&](size_t o) {
        ZodTaskPool::get().run(16, 8, [&](size_t i) {
            spin_a_little();
            inner[o * 16 + i].fetch_add(1);
        });
    });
    for (const std::atomic<int>& r : inner)
        EXPECT_EQ(r.load(), 1);
}

TEST(ZodTaskPool, ThreeLevelsDeep) {
    std::atomic<int> leaves{0};
    ZodTaskPool::get().run(4, 8, [&](size_t) {
        ZodTaskPool::get().run(4, 8, [&](size_t) {
            ZodTaskPool::get().run(4, 8, [&](size_t) { leaves.fetch_add(1); });
        });
    });
    EXPECT_EQ(leaves.load(), 64);
}

TEST(ZodTaskPool, FirstExceptionAfterAllTasks) {
    for (int threads : {1, 4, 8}) {
        std::atomic<int> ran{0};
        try {
            ZodTaskPool::get().run(100, threads, [&](size_t i) {
                spin_a_little();
                ran.fetch_add(1);
                if (i % 10 == 3)
                    throw std::runtime_error("task " + std::to_string(i));
            });
            ADD_FAILURE() << "no exception at " << threads << " threads";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("task ", 0), 0u);
        }
        // Every task ran although some threw.
        EXPECT_EQ(ran.load(), 100) << "threads " << threads;
    }
    // In line, index order makes the first exception the lowest index.
    try {
        ZodTaskPool::get().run(10, 1, [](size_t i) {
            if (i >= 2)
                throw std::runtime_error("task " + std::to_string(i));
        });
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "task 2");
    }
}

TEST(ZodTaskPool, ManyConcurrentCallers) {
    constexpr int kCallers = 12;
    constexpr int kRounds = 40;
    std::atomic<int> bad{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&, c] {
            for (int r = 0; r < kRounds; ++r) {
                const size_t n = size_t(1 + (c * 7 + r) % 23);
                std::vector<std::atomic<int>> runs(n);
                // Some batches announced ahead, some not.
                if (r % 3 != 0)
                    ZodTaskPool::get().expect(2 + (c + r) % 7, 100 * (r % 3));
                ZodTaskPool::get().run(n, 1 + (c + r) % 8, [&](size_t i) { runs[i].fetch_add(1); });
                for (const std::atomic<int>& x : runs)
                    if (x.load() != 1)
                        bad.fetch_add(1);
            }
        });
    for (std::thread& t : callers)
        t.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST(ZodTaskPool, ExpectedBatchesRunWhetherTheyComeInTimeOrLate) {
    struct Case {
        int threads;
        int lead;
        int waitMicros;  // between the announcement and the batch
    } cases[] = {
        {8, 500, 0}, {8, 500, 200}, {8, 50, 3000},  // in time, spinning, back asleep
        {4, 1000, 0}, {1, 500, 0}, {8, 0, 0}, {8, -5, 0},  // fewer; none announced
    };
    for (const Case& c : cases)
        for (int round = 0; round < 5; ++round) {
            ZodTaskPool::get().expect(c.threads, c.lead);
            std::this_thread::sleep_for(std::chrono::microseconds(c.waitMicros));
            Counted counted(64, 8);
            EXPECT_TRUE(counted.each_once()) << c.threads << " " << c.lead << " " << c.waitMicros;
        }
    EXPECT_LE(ZodTaskPool::get().num_helpers(), ZodTaskPool::MAX_HELPERS);
}

TEST(ZodTaskPool, AnnouncementWakesTheHelpersItWants) {
    HelperWatch watch;
    ASSERT_TRUE(watch.idle());
    // The caller wakes one; that one wakes the rest the batch wants, no more
    // (an announcement keeps them up for 300 ms).
    watch.pool.expect(4, 150000);
    EXPECT_TRUE(watch.settles_at(3));
    watch.pool.expect(8, 150000);
    EXPECT_TRUE(watch.awake_reaches(7));
    Counted counted(64, 8);
    EXPECT_TRUE(counted.each_once());
}

// More helpers up than an announcement wants (here left by a holder): the
// others go back to sleep.
TEST(ZodTaskPool, AnnouncementKeepsNoMoreHelpersUpThanItWants) {
    HelperWatch watch;
    ASSERT_TRUE(watch.idle());
    {
        ZodTaskAwake eight(8);
        ASSERT_TRUE(watch.awake_reaches(7));
        watch.pool.expect(4, 150000);
    }
    EXPECT_TRUE(watch.settles_at(3));
}

TEST(ZodTaskAwake, HelpersWaitSpinningWhileTheMostWantedHolderLives) {
    HelperWatch watch;
    ASSERT_TRUE(watch.idle());
    {
        ZodTaskAwake four(4);
        EXPECT_TRUE(watch.awake_reaches(3));
        {
            ZodTaskAwake eight(8);
            EXPECT_TRUE(watch.awake_reaches(7));
            // Batches in between leave them up.
            for (int round = 0; round < 10; ++round) {
                Counted counted(64, 8);
                EXPECT_TRUE(counted.each_once());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_EQ(watch.up(), 7);
        }
        // The lesser holder keeps its own; the others sleep.
        EXPECT_TRUE(watch.awake_reaches(3));
        ZodTaskAwake one(1);  // holds nothing
        Counted counted(16, 4);
        EXPECT_TRUE(counted.each_once());
    }
    EXPECT_TRUE(watch.awake_reaches(0));
}

// A series' end leaves its helpers up a little while, for the next one of
// a stream, then they sleep.
TEST(ZodTaskAwake, HelpersLingerAfterTheSeriesThenSleep) {
    HelperWatch watch;
    ASSERT_TRUE(watch.idle());
    std::chrono::steady_clock::time_point ended;
    {
        ZodTaskAwake eight(8);
        ASSERT_TRUE(watch.awake_reaches(7));
        ended = std::chrono::steady_clock::now();
    }
    // Past the time helpers take to go to sleep, within the linger; a
    // descheduled test thread may look only after it.
    std::this_thread::sleep_for(std::chrono::microseconds(150));
    const int up = watch.up();
    if (std::chrono::steady_clock::now() - ended < std::chrono::microseconds(250)) {
        EXPECT_EQ(up, 7);
    }
    EXPECT_TRUE(watch.awake_reaches(0));
}

// Where threads of a batch were seen on one core, the helpers of a series
// nap for a while after it instead of sleeping (they count as up), then
// sleep; elsewhere they sleep after the linger. Batches after either run
// every task once.
TEST(ZodTaskAwake, HelpersNapAfterTheSeriesWhereThreadsSharedACore) {
    HelperWatch watch;
    const bool saved = watch.pool.stacking_seen();
    for (bool stacking : {true, false}) {
        SCOPED_TRACE(stacking ? "stacking seen" : "no stacking seen");
        watch.pool.set_stacking_seen(stacking);
        ASSERT_TRUE(watch.idle());
        std::chrono::steady_clock::time_point ended;
        {
            ZodTaskAwake eight(8);
            ASSERT_TRUE(watch.awake_reaches(7));
            Counted counted(64, 8);
            EXPECT_TRUE(counted.each_once());
            ended = std::chrono::steady_clock::now();
        }
        // Past the linger, well within the naps' 20 ms; a descheduled test
        // thread may look only after them.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        const int up = watch.up();
        if (stacking && std::chrono::steady_clock::now() - ended < std::chrono::milliseconds(15)) {
            EXPECT_EQ(up, 7);
        }
        EXPECT_TRUE(watch.awake_reaches(0));
        // A batch after the naps still runs every task once.
        Counted counted(64, 8);
        EXPECT_TRUE(counted.each_once());
    }
    watch.pool.set_stacking_seen(saved);
}

// The most threads at once inside the tasks of `run` and the batches its
// tasks run in turn.
struct Concurrency {
    std::atomic<int> inside{0};
    std::atomic<int> most{0};

    void enter() {
        if (depth()++ > 0)
            return;
        const int now = inside.fetch_add(1) + 1;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
    }
    void leave() {
        if (--depth() == 0)
            inside.fetch_sub(1);
    }
    static int& depth() {
        thread_local int d = 0;
        return d;
    }
    // Batches of 6 tasks on 8 threads, each task running such a batch.
    void run_nested(int rounds) {
        ZodTaskPool& pool = ZodTaskPool::get();
        for (int r = 0; r < rounds; ++r)
            pool.run(6, 8, [&](size_t) {
                enter();
                pool.run(6, 8, [&](size_t) {
                    enter();
                    spin_a_little();
                    leave();
                });
                leave();
            });
    }
};

TEST(ZodTaskAwake, BoundsTheThreadsOfNestedBatches) {
    HelperWatch watch;
    ASSERT_GE(watch.helpers, 7);
    struct Case {
        int outer;
        int inner;  // 0: no inner holder
        int most;
    } cases[] = {{3, 0, 3}, {5, 2, 2}, {2, 8, 2}, {4, 4, 4}};
    for (const Case& c : cases) {
        Concurrency seen;
        ZodTaskAwake outer(c.outer);
        if (c.inner == 0) {
            seen.run_nested(30);
        } else {
            ZodTaskAwake inner(c.inner);
            seen.run_nested(30);
        }
        EXPECT_LE(seen.most.load(), c.most) << c.outer << " " << c.inner;
        EXPECT_GE(seen.most.load(), 1);
    }
    // Unbounded, the nested batches may take every helper; every thread leaves.
    Concurrency free;
    free.run_nested(5);
    EXPECT_EQ(free.inside.load(), 0);
}

// A nested batch that comes while its holder's helpers are all busy gets
// them as they end their tasks.
TEST(ZodTaskAwake, NestedBatchGetsTheHelpersThatEndTheirTasks) {
    HelperWatch watch;
    ASSERT_GE(watch.helpers, 2);
    size_t most = 0;
    for (int round = 0; round < 10 && most < 2; ++round) {
        ZodTaskAwake three(3);
        std::atomic<bool> nested_started{false};
        std::mutex lock;
        std::set<std::thread::id> nested;
        watch.pool.run(3, 3, [&](size_t t) {
            if (t == 0) {
                watch.pool.run(64, 3, [&](size_t) {
                    nested_started = true;
                    spin_a_little();
                    std::lock_guard<std::mutex> hold(lock);
                    nested.insert(std::this_thread::get_id());
                });
                return;
            }
            // The others end once the nested batch has come (or soon).
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            while (!nested_started && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
        });
        most = std::max(most, nested.size());
        EXPECT_LE(nested.size(), size_t(3));
    }
    EXPECT_GE(most, size_t(2));
}

// A series wanting fewer helpers than the pool has, repeated with sleeps in
// between, is served by the same few helpers each time.
TEST(ZodTaskAwake, RepeatedSeriesKeepToTheSameHelpers) {
    HelperWatch watch;
    ASSERT_TRUE(watch.idle());
    std::mutex lock;
    std::set<std::thread::id> helpers;
    const std::thread::id caller = std::this_thread::get_id();
    for (int round = 0; round < 20; ++round) {
        {
            ZodTaskAwake four(4);
            for (int b = 0; b < 5; ++b)
                watch.pool.run(16, 4, [&](size_t) {
                    spin_a_little();
                    std::lock_guard<std::mutex> hold(lock);
                    if (std::this_thread::get_id() != caller)
                        helpers.insert(std::this_thread::get_id());
                });
        }
        ASSERT_TRUE(watch.awake_reaches(0));
    }
    EXPECT_GE(helpers.size(), size_t(1));
    EXPECT_LE(helpers.size(), size_t(3));
}

TEST(ZodTaskAwake, ConcurrentHoldersAndBatchesRunEveryTaskOnce) {
    std::atomic<int> bad{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&bad, c] {
            for (int r = 0; r < 30; ++r) {
                ZodTaskAwake held(2 + (c + r) % 7);
                for (int b = 0; b < 3; ++b) {
                    Counted counted(32, 1 + (c + b) % 8);
                    if (!counted.each_once())
                        bad.fetch_add(1);
                }
            }
        });
    for (std::thread& t : callers)
        t.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST(ZodTaskPool, TasksAllocateAndTheCallerFrees) {
    // Blocks of helpers' administrations freed by the caller go back to them.
    for (int round = 0; round < 20; ++round) {
        std::vector<void*> blocks(256, nullptr);
        ZodTaskPool::get().run(blocks.size(), 8, [&](size_t i) { blocks[i] = zod_alloc(48 + i % 200); });
        for (void* b : blocks) {
            ASSERT_NE(b, nullptr);
            zod_delete(b);
        }
    }
}

TEST(ZodTaskPool, ForkedChildRunsInLine) {
    ZodTaskPool::get().run(16, 8, [](size_t) { spin_a_little(); });  // helpers exist
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::thread::id self = std::this_thread::get_id();
        int here = 0;
        ZodTaskPool::get().expect(8, 500);  // no helper of the parent's to wake
        ZodTaskAwake held(8);
        ZodTaskPool::get().run(16, 8, [&](size_t) { here += std::this_thread::get_id() == self; });
        _exit(here == 16 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Polls for at most two seconds whether `done()`.
template <class Done>
bool comes_true(Done done) {
    for (int k = 0; k < 2000 && !done(); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

// A posted batch runs on helpers, none of its tasks on the caller, every
// task once, and its function goes once its tasks have run.
TEST(ZodTaskPool, PostedTasksRunOnHelpersWhileTheCallerGoesOn) {
    HelperWatch watch;
    ASSERT_GE(watch.helpers, 3);
    for (const int helpers : {1, 3, 64}) {
        auto runs = std::make_shared<std::vector<std::atomic<int>>>(40);
        std::atomic<bool> started{false};
        const std::thread::id caller = std::this_thread::get_id();
        std::atomic<int> on_caller{0};
        watch.pool.post(runs->size(), helpers, [runs, &started, &on_caller, caller](size_t i) {
            (*runs)[i].fetch_add(1);
            on_caller += std::this_thread::get_id() == caller;
            started = true;
        });
        EXPECT_TRUE(comes_true([&] { return started.load(); })) << helpers;
        // The batch's copy of the function goes with the batch.
        EXPECT_TRUE(comes_true([&] { return runs.use_count() == 1; })) << helpers;
        for (const std::atomic<int>& r : *runs)
            EXPECT_EQ(r.load(), 1) << helpers;
        EXPECT_EQ(on_caller.load(), 0) << helpers;
    }
}

// While a holder lives, the thread's posts wait, inner holders included;
// the outermost posts them in order as it ends. Another thread's posts go
// at once, and held posts of no helpers run in line at the end.
TEST(ZodHeldPosts, PostsWaitForTheOutermostHolder) {
    HelperWatch watch;
    ASSERT_GE(watch.helpers, 3);
    auto runs = std::make_shared<std::vector<std::atomic<int>>>(3);
    std::vector<int> in_line;
    std::atomic<bool> other_ran{false};
    {
        const ZodHeldPosts outer;
        watch.pool.post(8, 4, [runs](size_t) { (*runs)[0].fetch_add(1); });
        {
            const ZodHeldPosts inner;
            watch.pool.post(4, 2, [runs](size_t) { (*runs)[1].fetch_add(1); });
        }
        watch.pool.post(2, 0, [&in_line](size_t i) { in_line.push_back(int(i)); });
        std::thread([&] { watch.pool.post(1, 1, [&](size_t) { other_ran = true; }); }).join();
        EXPECT_TRUE(comes_true([&] { return other_ran.load(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ((*runs)[0].load() + (*runs)[1].load(), 0);
        EXPECT_TRUE(in_line.empty());
        // The held functions keep what they hold.
        EXPECT_EQ(runs.use_count(), 3);
    }
    EXPECT_EQ(in_line, (std::vector<int>{0, 1}));
    EXPECT_TRUE(comes_true([&] { return runs.use_count() == 1; }));
    EXPECT_EQ((*runs)[0].load(), 8);
    EXPECT_EQ((*runs)[1].load(), 4);
    // Without a holder a post goes at once again.
    watch.pool.post(5, 2, [runs](size_t) { (*runs)[2].fetch_add(1); });
    EXPECT_TRUE(comes_true([&] { return (*runs)[2].load() == 5; }));
}

TEST(ZodTaskPool, PostedTasksRunInLineWithoutHelpers) {
    std::vector<int> runs(5, 0);
    const std::thread::id caller = std::this_thread::get_id();
    bool in_line = true;
    ZodTaskPool::get().post(runs.size(), 0, [&](size_t i) {
        ++runs[i];
        in_line = in_line && std::this_thread::get_id() == caller;
        if (i == 2)
            throw std::runtime_error("dropped");
    });
    EXPECT_EQ(runs, std::vector<int>(5, 1));
    EXPECT_TRUE(in_line);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int here = 0;
        ZodTaskPool::get().post(8, 4, [&](size_t) { ++here; });
        _exit(here == 8 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Posts from several threads among batches and holders of other threads:
// every posted task runs once, every batch ends, and a failing task takes
// no other with it.
TEST(ZodTaskPool, PostsAmongBatchesRunEveryTaskOnce) {
    constexpr int kCallers = 4, kRounds = 30, kTasks = 12;
    auto runs = std::make_shared<std::vector<std::atomic<int>>>(size_t(kCallers * kRounds * kTasks));
    std::atomic<int> bad{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&, c] {
            for (int r = 0; r < kRounds; ++r) {
                ZodTaskAwake held(2 + (c + r) % 7);
                const size_t first = size_t((c * kRounds + r) * kTasks);
                ZodTaskPool::get().post(kTasks, 1 + r % 8, [runs, first](size_t i) {
                    (*runs)[first + i].fetch_add(1);
                    if (i == 3)
                        throw std::runtime_error("dropped");
                    spin_a_little();
                });
                Counted counted(16, 1 + (c + r) % 8);
                if (!counted.each_once())
                    bad.fetch_add(1);
            }
        });
    for (std::thread& t : callers)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_TRUE(comes_true([&] { return runs.use_count() == 1; }));
    for (const std::atomic<int>& r : *runs)
        EXPECT_EQ(r.load(), 1);
}

TEST(ZodTaskPool, CallersTimeAnalysisRecordsAfterABatch) {
    // Idle helpers must not keep the process in thread mode, where the
    // loading thread's messages would go nowhere.
    ZodTaskPool::get().run(16, 8, [](size_t) { spin_a_little(); });
    time_analysis_reset(0);
    time_analysis_switch(1, 0);
    time_analysis_message("after the batch", 0, 0, 0, 1, 0);
    ZodMemPoint* head = time_analysis_fetch(0);
    time_analysis_switch(0, 0);
    time_analysis_reset(0);
    bool found = false;
    for (ZodMemPoint* p = head; p != nullptr; p = p->get_next(0))
        found = found || (p->get_comment() != nullptr && std::string(p->get_comment()) == "after the batch");
    if (head != nullptr)
        ZodMemPoint::remove(head);
    EXPECT_TRUE(found);
}

// A budget holds on its own thread while it lives, nested budgets restore
// the one before, and every task of a batch starts with 1, the caller's
// own tasks included.
TEST(ZodTaskBudget, NestsPerThreadAndTasksStartWithOne) {
    EXPECT_EQ(zod_task_budget(), 1);
    {
        ZodTaskBudget outer(6);
        EXPECT_EQ(zod_task_budget(), 6);
        {
            ZodTaskBudget inner(1000);
            EXPECT_EQ(zod_task_budget(), ZodTaskPool::MAX_HELPERS + 1);
        }
        EXPECT_EQ(zod_task_budget(), 6);
        std::thread other([] { EXPECT_EQ(zod_task_budget(), 1); });
        other.join();
        std::vector<int> seen(32, 0);
        ZodTaskPool::get().run(seen.size(), 4, [&](size_t k) {
            seen[k] = zod_task_budget();
            ZodTaskBudget own(3);
            ZodTaskPool::get().run(2, 2, [](size_t) { EXPECT_EQ(zod_task_budget(), 1); });
            EXPECT_EQ(zod_task_budget(), 3);
        });
        EXPECT_EQ(seen, std::vector<int>(32, 1));
        EXPECT_EQ(zod_task_budget(), 6);
    }
    {
        ZodTaskBudget none(-2);
        EXPECT_EQ(zod_task_budget(), 1);
    }
    EXPECT_EQ(zod_task_budget(), 1);
}

// Holds of a few instructions (taken while polling) and holds far longer
// than the polling (the waiter sleeps on the lock): no update is lost.
template <class Lock>
void expect_polling_excludes() {
    for (int hold_micros : {0, 200}) {
        Lock m;
        long counter = 0;
        const int rounds = hold_micros == 0 ? 20000 : 20;
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                for (int r = 0; r < rounds; ++r) {
                    zod_lock_polling(m);
                    const long seen = counter;
                    if (hold_micros > 0)
                        std::this_thread::sleep_for(std::chrono::microseconds(hold_micros));
                    counter = seen + 1;
                    m.unlock();
                }
            });
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(counter, 8L * rounds) << hold_micros;
    }
}

TEST(ZodLockPolling, ExcludesAndWaitsPastItsPolling) {
    expect_polling_excludes<std::mutex>();
    expect_polling_excludes<ZodLock>();
}

TEST(ZodLockPolling, HoldExcludesUntilItEnds) {
    std::mutex m;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int r = 0; r < 20000; ++r) {
                const std::unique_lock<std::mutex> hold = zod_hold_polling(m);
                ++counter;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(counter, 8L * 20000);
    // Every hold has ended with its scope.
    ASSERT_TRUE(m.try_lock());
    m.unlock();
}
