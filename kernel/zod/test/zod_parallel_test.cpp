// Tests of compare-and-swap, the locks, thread registration and start, and
// the parallel map.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_mem_point.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"

namespace {

using zod_test::CollectReporter;

// Restores the process-wide default worker count.
struct DefaultThreads {
    int saved = zod_get_default_num_threads();
    ~DefaultThreads() { zod_set_default_num_threads(saved); }
};

template <class T>
void check_cas() {
    volatile T cell = T(5);
    EXPECT_EQ(zod_compare_and_swap(&cell, T(7), T(5)), T(5));
    EXPECT_EQ(cell, T(7));
    EXPECT_EQ(zod_compare_and_swap(&cell, T(9), T(4)), T(7));
    EXPECT_EQ(cell, T(7));
}

}  // namespace

TEST(ZodParallelCas, SwapsOnlyOnTheComparand) {
    check_cas<int>();
    check_cas<unsigned int>();
    check_cas<Huge>();
    check_cas<Mask>();
    int a = 0, b = 0;
    void* volatile ptr = &a;
    EXPECT_EQ(zod_compare_and_swap(&ptr, static_cast<void*>(&b), static_cast<void*>(&a)), &a);
    EXPECT_EQ(ptr, &b);
    EXPECT_EQ(zod_compare_and_swap(&ptr, static_cast<void*>(&a), static_cast<void*>(&a)), &b);
    EXPECT_EQ(ptr, &b);
    int* volatile typed = &a;
    EXPECT_EQ(zod_compare_and_swap(&typed, &b, &a), &a);
    EXPECT_EQ(typed, &b);
}

TEST(ZodParallelCas, CounterUnderContention) {
    ZodCount count;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; i++)
                count.inc();
            for (int i = 0; i < 5000; i++)
                count.dec();
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(count.get(), 4 * 15000);
}

// Locked twice, the lock needs two unlocks before another thread gets it.
TEST(ZodParallelLock, RecursiveLockNeedsEveryUnlock) {
    ZodLock lock;
    std::atomic<int> stage{0};
    lock.lock();
    lock.lock();
    std::thread other([&] {
        stage = 1;
        lock.lock();
        stage = 2;
        lock.unlock();
    });
    while (stage.load() != 1)
        std::this_thread::yield();
    lock.unlock();
    usleep(20000);  // gives a faulty lock the chance to let the other thread in
    EXPECT_EQ(stage.load(), 1);
    lock.unlock();
    other.join();
    EXPECT_EQ(stage.load(), 2);
}

// A lock another thread holds is refused; one the caller holds is taken
// again and, like lock(), needs every unlock.
TEST(ZodParallelLock, TryLockRefusesAnotherThreadsLock) {
    ZodLock lock;
    std::atomic<int> stage{0};
    std::atomic<int> refused{-1}, taken{-1};
    std::thread other([&] {
        while (stage.load() != 1)
            std::this_thread::yield();
        refused = lock.try_lock();
        stage = 2;
        while (stage.load() != 3)
            std::this_thread::yield();
        taken = lock.try_lock();
        if (taken == 0)
            lock.unlock();
    });
    ASSERT_EQ(lock.try_lock(), 0);
    EXPECT_EQ(lock.try_lock(), 0);  // again, by its holder
    stage = 1;
    while (stage.load() != 2)
        std::this_thread::yield();
    EXPECT_NE(refused.load(), 0);
    lock.unlock();
    lock.unlock();
    stage = 3;
    other.join();
    EXPECT_EQ(taken.load(), 0);
}

// The second caller of enter() returns 0 only after the first has finished.
TEST(ZodParallelLock, GuardRunsInitialisationOnce) {
    ZodGuard guard;
    ASSERT_EQ(guard.enter(), 1);
    std::atomic<bool> built{false};
    std::atomic<int> other_result{-1};
    std::atomic<bool> saw_built{false};
    std::thread other([&] {
        other_result = guard.enter();
        saw_built = built.load();
    });
    usleep(20000);
    EXPECT_EQ(other_result.load(), -1);  // still waiting
    built = true;
    guard.finish();
    other.join();
    EXPECT_EQ(other_result.load(), 0);
    EXPECT_TRUE(saw_built.load());
    EXPECT_EQ(guard.enter(), 0);
}

TEST(ZodParallelLock, GuardRaceHasOneWinner) {
    for (int round = 0; round < 50; round++) {
        ZodGuard guard;
        std::atomic<int> winners{0}, built{0}, seen_unbuilt{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; t++)
            threads.emplace_back([&] {
                if (guard.enter() == 1) {
                    winners++;
                    built = 1;
                    guard.finish();
                } else if (built.load() == 0) {
                    seen_unbuilt++;
                }
            });
        for (auto& th : threads)
            th.join();
        EXPECT_EQ(winners.load(), 1);
        EXPECT_EQ(seen_unbuilt.load(), 0);
    }
}

TEST(ZodParallelThreads, CountsAndBounds) {
    DefaultThreads restore;
    struct Case {
        int set, expected;
    };
    for (const Case& c : {Case{0, 1}, Case{-3, 1}, Case{5000, 2048}, Case{2048, 2048}, Case{7, 7}})
        EXPECT_EQ(zod_set_default_num_threads(c.set), c.expected) << c.set;
    EXPECT_EQ(zod_get_default_num_threads(), 7);
    EXPECT_EQ(zod_get_trace_num_threads(0), 7);
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    EXPECT_EQ(zod_get_trace_num_threads(-1), cpus > 0 ? int(cpus) + 1 : 1);
    EXPECT_EQ(zod_get_trace_num_threads(-1), zod_get_system_num_threads());
    EXPECT_EQ(zod_get_trace_num_threads(3000), 2048);
    EXPECT_EQ(zod_get_trace_num_threads(3), 3);
}

TEST(ZodParallelThreads, MainThreadIsTheLoadingThread) {
    EXPECT_TRUE(zod_is_main_thread());
    bool in_thread = true;
    std::thread([&] { in_thread = zod_is_main_thread(); }).join();
    EXPECT_FALSE(in_thread);
}

// Unregistering runs in destructors: it must not throw.
static_assert(noexcept(ZodThreadSafe::terminate_thread()));
static_assert(std::is_nothrow_destructible_v<ZodThreadSafe>);

TEST(ZodParallelThreads, RegistrationCountsThreadsOnce) {
    int before = zod_num_threads();
    int inside = -1, nested = -1;
    std::thread([&] {
        ZodThreadSafe outer;
        inside = zod_num_threads();
        {
            ZodThreadSafe again;  // a nested registration counts once
            nested = zod_num_threads();
            void* p = zod_alloc(40);
            zod_delete(p);
        }
        void* p = zod_alloc(40);  // still registered
        zod_delete(p);
    }).join();
    EXPECT_EQ(inside, before + 1);
    EXPECT_EQ(nested, before + 1);
    EXPECT_EQ(zod_num_threads(), before);
}

// The loading thread may register too; afterwards it is back on the main
// administration.
TEST(ZodParallelThreads, MainThreadRegistersAndReturns) {
    int saved = zod_is_array_mem_check();
    zod_set_array_mem_check(0x3a1);
    {
        ZodThreadSafe registration;
        EXPECT_NE(zod_is_array_mem_check(), 0x3a1);
        zod_delete(zod_alloc(24));
    }
    EXPECT_EQ(zod_is_array_mem_check(), 0x3a1);
    zod_delete(zod_alloc(24));
    zod_set_array_mem_check(saved);
}

TEST(ZodParallelThreads, ProcessIdOfAForkedChildIsItsOwn) {
    const int parent = zod_process_id();
    EXPECT_EQ(parent, (int)getpid());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int seen = zod_process_id();
        _exit(seen == (int)getpid() && seen != parent ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(zod_process_id(), parent);
}

TEST(ZodParallelThreads, CreateAndJoin) {
    int before = zod_num_threads();
    ZodAttach at;
    pthread_t handles[3];
    std::atomic<int> ran{0}, registered{0};
    for (int i = 0; i < 3; i++) {
        long stack = i == 0 ? 0 : 1 << 20;
        ASSERT_EQ(zod_create_thread(&handles[i],
                                    [&] {
                                        ran++;
                                        if (zod_num_threads() > before)
                                            registered++;
                                        // Registered: the thread has pools of its own.
                                        ZodAttach local;
                                        local.attach(std::string(3000, 'x').c_str());
                                    },
                                    stack, &at),
                  0);
    }
    zod_join_threads(3, handles);
    EXPECT_EQ(ran.load(), 3);
    EXPECT_EQ(registered.load(), 3);
    EXPECT_EQ(zod_num_threads(), before);

    // Nothing to run, or no owner for the start argument: not started.
    pthread_t none;
    EXPECT_EQ(zod_create_thread(&none, std::function<void()>(), 0, &at), -1);
    EXPECT_EQ(zod_create_thread(&none, [] {}, 0, nullptr), -1);

    zod_fail_next_thread_starts(1);
    pthread_t refused;
    EXPECT_EQ(zod_create_thread(&refused, [] {}, 0, &at), -1);
    pthread_t accepted;
    ASSERT_EQ(zod_create_thread(&accepted, [] {}, 0, &at), 0);
    zod_join_threads(1, &accepted);
}

namespace {

typedef ZodParallel<int, int, int> IntMap;

struct MapRun {
    std::vector<int> slice_of;   // worker state seen by each index
    std::atomic<int> inits{0}, cleans{0}, works{0};
};

// Runs the map over n indexes; worker state t holds t (numbered by init).
void run_map(MapRun& run, Huge n, int threads, ZodReporter* rep = nullptr) {
    run.slice_of.assign(size_t(n > 0 ? n : 0), -1);
    int next_state = 0;
    IntMap::map(
        nullptr, run.slice_of.data(), n, [&](int* w) { *w = next_state++, run.inits++; },
        [&](int*) { run.cleans++; },
        [&](int* in, int* out, int* w, Huge i) {
            EXPECT_EQ(in, nullptr);
            EXPECT_EQ(out, run.slice_of.data() + i);
            *out = *w;
            run.works++;
        },
        threads, rep);
}

}  // namespace

TEST(ZodParallelMap, SlicesOfTenOnFourThreads) {
    MapRun run;
    run_map(run, 10, 4);
    // Bounds 0, 2, 5, 7, 10.
    EXPECT_EQ(run.slice_of, (std::vector<int>{0, 0, 1, 1, 1, 2, 2, 3, 3, 3}));
    EXPECT_EQ(run.inits.load(), 4);
    EXPECT_EQ(run.cleans.load(), 4);
}

TEST(ZodParallelMap, NoMoreThreadsThanElements) {
    MapRun run;
    run_map(run, 3, 8);
    EXPECT_EQ(run.slice_of, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(run.inits.load(), 3);
}

TEST(ZodParallelMap, DefaultCountForZero) {
    DefaultThreads restore;
    zod_set_default_num_threads(2);
    MapRun run;
    run_map(run, 5, 0);
    EXPECT_EQ(run.slice_of, (std::vector<int>{0, 0, 1, 1, 1}));
}

// Every index runs exactly once on its own slice's worker state, also when
// threads cannot be started: their slices run on the calling thread.
TEST(ZodParallelMap, RefusedThreadsSlicesRunOnTheCaller) {
    for (int refused : {1, 2, 3}) {
        MapRun run;
        zod_fail_next_thread_starts(refused);
        run_map(run, 10, 4);
        zod_fail_next_thread_starts(0);
        EXPECT_EQ(run.slice_of, (std::vector<int>{0, 0, 1, 1, 1, 2, 2, 3, 3, 3})) << refused;
        EXPECT_EQ(run.works.load(), 10);
        EXPECT_EQ(run.cleans.load(), 4);
    }
}

TEST(ZodParallelMap, ManyElementsWithInputs) {
    const int n = 100000;
    std::vector<long> in(n), out(n, 0);
    for (int i = 0; i < n; i++)
        in[i] = i;
    ZodParallel<long, long, long>::map(
        in.data(), out.data(), n, [](long* w) { *w = 0; }, nullptr,
        [](long* a, long* b, long* w, Huge) {
            *b = *a * 2;
            ++*w;
        },
        8, nullptr);
    for (int i = 0; i < n; i++)
        ASSERT_EQ(out[i], 2L * i);
}

TEST(ZodParallelMap, ZeroElementsCallsNothing) {
    time_analysis_reset(0);
    time_analysis_switch(1, 0);
    MapRun run;
    run_map(run, 0, 4);
    time_analysis_switch(0, 0);
    EXPECT_EQ(run.inits.load(), 0);
    EXPECT_EQ(run.works.load(), 0);
    EXPECT_EQ(run.cleans.load(), 0);
    ZodMemPoint* path = time_analysis_fetch(0);
    std::vector<std::pair<std::string, int>> seen;
    for (ZodMemPoint* p = path; p != nullptr; p = p->get_next(0))
        seen.emplace_back(p->get_comment() ? p->get_comment() : "", p->get_type());
    ZodMemPoint::remove(path);
    auto find = [&](const std::string& text) {
        for (size_t i = 0; i < seen.size(); i++)
            if (seen[i].first == text)
                return int(i);
        return -1;
    };
    int open = find("PARALLEL_MAP"), close = find("---END---");
    ASSERT_GE(open, 0);
    ASSERT_GT(close, open);
    EXPECT_EQ(seen[size_t(open)].second, 1);
    EXPECT_EQ(seen[size_t(close)].second, -1);
}

// With one thread the map prints one scale line and, per element, a section
// and a stop line.
TEST(ZodParallelMap, OneThreadPrintsProgress) {
    CollectReporter rep;
    MapRun run;
    run_map(run, 3, 1, &rep);
    std::vector<std::string> expected = {
        "PROGRESS\t~\t3\t",         "PROGRESS\t-\t0\tWork", "PROGRESS\t>\t-1\tWork",
        "PROGRESS\t-\t1\tWork",     "PROGRESS\t>\t-1\tWork", "PROGRESS\t-\t2\tWork",
        "PROGRESS\t>\t-1\tWork",
    };
    EXPECT_EQ(rep.texts, expected);
    EXPECT_EQ(run.slice_of, (std::vector<int>{0, 0, 0}));

    // Several threads print no progress.
    CollectReporter quiet;
    run_map(run, 3, 2, &quiet);
    EXPECT_TRUE(quiet.texts.empty());
}

TEST(ZodParallelMap, ThreadsHaveEndedOnReturn) {
    int before = zod_num_threads();
    std::atomic<int> peak{0};
    ZodParallel<int, int, int>::map(
        nullptr, nullptr, 64, nullptr, nullptr,
        [&](int*, int*, int*, Huge) {
            int now = zod_num_threads();
            int seen = peak.load();
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            void* p = zod_alloc(100);  // workers allocate from their own pools
            zod_delete(p);
        },
        4, nullptr);
    EXPECT_EQ(zod_num_threads(), before);
    EXPECT_LE(peak.load(), before + 3);
}

// An exception of a slice reaches the caller after every thread has ended;
// the worker states are cleaned first.
TEST(ZodParallelMap, ExceptionOfASliceReachesTheCaller) {
    int before = zod_num_threads();
    std::atomic<int> cleans{0};
    auto run = [&] {
        ZodParallel<int, int, int>::map(
            nullptr, nullptr, 40, nullptr, [&](int*) { cleans++; },
            [](int*, int*, int*, Huge i) {
                if (i == 37)
                    throw std::runtime_error("slice failed");
            },
            4, nullptr);
    };
    EXPECT_THROW(run(), std::runtime_error);
    EXPECT_EQ(zod_num_threads(), before);
    EXPECT_EQ(cleans.load(), 4);
}
