// Locks and stop conditions: the recursive mutex, the reader/writer lock, the
// futex semaphore, the priority lock and the stop condition.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/halm/halm_stop_cond.h"
#include "support/halm/halm_threads.h"

namespace {

// Long enough for a blocked thread to have gone to sleep. Used only to make
// a "has not happened" check meaningful, never to assert a duration.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

// Waits until `cond` holds; the test's own bound is the suite time-out.
template <class F>
void wait_until_true(F cond) {
    while (!cond())
        std::this_thread::yield();
}

// ---------------------------------------------------------------------------
// HalmMutex

TEST(HalmLocksMutex, RecursiveLockAndTrylockFromAnotherThread) {
    HalmMutex m;
    EXPECT_EQ(m.lock(), 0);
    EXPECT_EQ(m.lock(), 0);
    EXPECT_EQ(m.trylock(), 0);  // the holder takes it once more

    auto other_try = [&m] {
        int rc = -99;
        std::thread t([&] {
            rc = m.trylock();
            if (rc == 0)
                m.unlock();
        });
        t.join();
        return rc;
    };
    EXPECT_EQ(other_try(), 1);
    EXPECT_EQ(m.unlock(), 0);
    EXPECT_EQ(m.unlock(), 0);
    EXPECT_EQ(other_try(), 1);  // still held once
    EXPECT_EQ(m.unlock(), 0);
    EXPECT_EQ(other_try(), 0);
}

TEST(HalmLocksMutex, UnlockByNonHolderReportsFailure) {
    HalmMutex m;
    EXPECT_LT(m.unlock(), 0);  // never locked

    std::atomic<int> stage{0};
    std::thread holder([&] {
        m.lock();
        stage = 1;
        wait_until_true([&] { return stage.load() == 2; });
        stage = m.unlock() == 0 ? 3 : -1;
    });
    wait_until_true([&] { return stage.load() == 1; });
    EXPECT_LT(m.unlock(), 0);  // held by the other thread
    stage = 2;
    holder.join();
    EXPECT_EQ(stage.load(), 3);
    EXPECT_EQ(m.trylock(), 0);
    EXPECT_EQ(m.unlock(), 0);
}

TEST(HalmLocksMutex, ExcludesConcurrentHolders) {
    HalmMutex m;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; i++) {
                ASSERT_EQ(m.lock(), 0);
                counter++;
                ASSERT_EQ(m.unlock(), 0);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 20000);
}

// ---------------------------------------------------------------------------
// HalmSharedMutex

// Writers store a generation number into every slot; a reader that sees two
// different numbers saw a write in progress.
TEST(HalmLocksShared, ReadersNeverSeeTornWrites) {
    HalmSharedMutex rw;
    volatile long slots[4] = {0, 0, 0, 0};
    std::atomic<int> torn{0};
    std::atomic<long> reads{0};
    const int writes_each = 2000;
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; w++)
        threads.emplace_back([&] {
            for (int i = 0; i < writes_each; i++) {
                rw.lock();
                long next = slots[0] + 1;
                for (int s = 0; s < 4; s++) {
                    slots[s] = next;
                    if (s == 1)
                        std::this_thread::yield();
                }
                rw.unlock();
            }
        });
    for (int r = 0; r < 4; r++)
        threads.emplace_back([&] {
            for (int i = 0; i < 3000; i++) {
                rw.lock_shared();
                long first = slots[0];
                for (int s = 1; s < 4; s++)
                    if (slots[s] != first)
                        torn++;
                rw.unlock_shared();
                reads++;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(reads.load(), 12000);
    long final_gen = slots[0];
    EXPECT_EQ(final_gen, 2 * writes_each);
}

TEST(HalmLocksShared, WriterWaitsForReaders) {
    HalmSharedMutex rw;
    rw.lock_shared();
    rw.lock_shared();  // two readers at once
    std::atomic<bool> written{false};
    std::thread writer([&] {
        rw.lock();
        written = true;
        rw.unlock();
    });
    settle();
    EXPECT_FALSE(written.load());
    rw.unlock_shared();
    settle();
    EXPECT_FALSE(written.load());
    rw.unlock_shared();
    writer.join();
    EXPECT_TRUE(written.load());
}

// ---------------------------------------------------------------------------
// HalmSemaphore

TEST(HalmLocksSemaphore, CountsAndWakesSleepers) {
    HalmSemaphore sem(0);
    EXPECT_FALSE(sem.try_acquire());
    sem.release();
    EXPECT_EQ(sem.value(), 1);
    EXPECT_TRUE(sem.try_acquire());
    EXPECT_EQ(sem.value(), 0);

    std::atomic<int> woken{0};
    std::vector<std::thread> sleepers;
    for (int i = 0; i < 3; i++)
        sleepers.emplace_back([&] {
            sem.acquire();
            woken++;
        });
    settle();
    EXPECT_EQ(woken.load(), 0);
    for (int i = 1; i <= 3; i++) {
        sem.release();
        wait_until_true([&] { return woken.load() == i; });
    }
    for (auto& t : sleepers)
        t.join();
    EXPECT_EQ(sem.value(), 0);
}

// ---------------------------------------------------------------------------
// HalmVipLock

TEST(HalmLocksVip, StartsFreeForEveryone) {
    HalmVipLock vip;
    EXPECT_EQ(vip.normalLock.value(), 1);
    EXPECT_EQ(vip.vipLock.value(), 0);
    EXPECT_EQ(vip.vipRequest.get(), 0);
    EXPECT_EQ(vip.numLocked.get(), 0);
}

TEST(HalmLocksVip, VipLockOnFreeLockTakesNormalLock) {
    HalmVipLock vip;
    vip.vip_lock();
    EXPECT_EQ(vip.normalLock.value(), 0);
    EXPECT_EQ(vip.vipLock.value(), 0);
    EXPECT_EQ(vip.vipRequest.get(), 0);

    std::atomic<bool> entered{false};
    std::thread ordinary([&] {
        vip.lock();
        entered = true;
        vip.unlock();
    });
    settle();
    EXPECT_FALSE(entered.load());
    vip.unlock();
    ordinary.join();
    EXPECT_TRUE(entered.load());
    EXPECT_EQ(vip.normalLock.value(), 1);
    EXPECT_EQ(vip.vipLock.value(), 0);
}

TEST(HalmLocksVip, UnlockServesWaitingVipBeforeOrdinaryWaiter) {
    HalmVipLock vip;
    vip.lock();
    std::atomic<int> order{0};
    int ordinary_turn = 0, vip_turn = 0;
    std::thread ordinary([&] {
        vip.lock();
        ordinary_turn = ++order;
        vip.unlock();
    });
    settle();  // the ordinary locker has waited longer
    std::thread priority([&] {
        vip.vip_lock();
        vip_turn = ++order;
        vip.unlock();
    });
    wait_until_true([&] { return vip.vipRequest.get() == 1; });
    vip.unlock();
    ordinary.join();
    priority.join();
    EXPECT_EQ(vip_turn, 1);
    EXPECT_EQ(ordinary_turn, 2);
    EXPECT_EQ(vip.normalLock.value(), 1);
    EXPECT_EQ(vip.vipLock.value(), 0);
}

TEST(HalmLocksVip, VipUnlockLeavesLockToVipLockers) {
    HalmVipLock vip;
    vip.lock();
    vip.vip_unlock();
    EXPECT_EQ(vip.normalLock.value(), 0);
    EXPECT_EQ(vip.vipLock.value(), 1);

    std::atomic<bool> entered{false};
    std::thread ordinary([&] {
        vip.lock();
        entered = true;
        vip.unlock();
    });
    settle();
    EXPECT_FALSE(entered.load());
    vip.vip_lock();  // takes the lock at once
    EXPECT_EQ(vip.vipLock.value(), 0);
    EXPECT_FALSE(entered.load());
    vip.unlock();  // no VIP waiting: free for everyone
    ordinary.join();
    EXPECT_TRUE(entered.load());
    EXPECT_EQ(vip.normalLock.value(), 1);
}

// Several ordinary and VIP lockers, the VIP ones sometimes releasing with
// vip_unlock. Each holder checks that the protected slots carry one
// generation number and advances it; a lost hand-over shows as a hang, a
// double holder as a torn or lost generation.
TEST(HalmLocksVip, BoundedStressKeepsExclusion) {
    HalmVipLock vip;
    volatile long slots[3] = {0, 0, 0};
    std::atomic<int> torn{0};
    const int rounds = 3000;
    const int ordinary_threads = 4, vip_threads = 3;

    auto hold = [&] {
        long gen = slots[0];
        if (slots[1] != gen || slots[2] != gen)
            torn++;
        slots[0] = gen + 1;
        if (gen % 7 == 0)
            std::this_thread::yield();
        slots[1] = gen + 1;
        slots[2] = gen + 1;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < ordinary_threads; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < rounds; i++) {
                vip.lock();
                hold();
                vip.unlock();
            }
        });
    for (int t = 0; t < vip_threads; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < rounds; i++) {
                vip.vip_lock();
                hold();
                // The last release is always unlock, so that the lock is not
                // left to VIP lockers that will never come.
                if ((i + t) % 3 == 0 && i != rounds - 1)
                    vip.vip_unlock();
                else
                    vip.unlock();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(torn.load(), 0);
    long final_gen = slots[0], last_slot = slots[2];
    EXPECT_EQ(final_gen, (long)rounds * (ordinary_threads + vip_threads));
    EXPECT_EQ(last_slot, final_gen);
    EXPECT_EQ(vip.vipRequest.get(), 0);
    EXPECT_EQ(vip.normalLock.value() + vip.vipLock.value(), 1);
}

// ---------------------------------------------------------------------------
// HalmStopCond

TEST(HalmLocksStopCond, ZeroWaitAnswersTheFlagAtOnce) {
    HalmStopCond stop;
    EXPECT_FALSE(stop.get());
    EXPECT_FALSE(stop.wait_for(0));
    EXPECT_FALSE(stop.wait_for(-5));
    stop.set();
    EXPECT_TRUE(stop.get());
    EXPECT_TRUE(stop.wait_for(0));
    stop.set();  // stays set
    EXPECT_TRUE(stop.get());
}

TEST(HalmLocksStopCond, SetBeforeWaitReturnsAtOnce) {
    HalmStopCond stop;
    stop.set();
    stop.wait();
    EXPECT_TRUE(stop.wait_for(1000000000000000L));
    EXPECT_TRUE(stop.wait_until(std::chrono::system_clock::now() + std::chrono::hours(1)));
}

TEST(HalmLocksStopCond, TimeOutsAnswerFalse) {
    HalmStopCond stop;
    EXPECT_FALSE(stop.wait_for(5));
    EXPECT_FALSE(stop.wait_until(std::chrono::system_clock::now() - std::chrono::seconds(1)));
    EXPECT_FALSE(stop.wait_until(std::chrono::system_clock::now() + std::chrono::milliseconds(5)));
}

TEST(HalmLocksStopCond, SetWakesEveryWaiter) {
    HalmStopCond stop;
    std::atomic<int> done{0};
    std::vector<std::thread> waiters;
    waiters.emplace_back([&] {
        stop.wait();
        done++;
    });
    waiters.emplace_back([&] {
        if (stop.wait_for(3600 * 1000L))
            done++;
    });
    waiters.emplace_back([&] {
        if (stop.wait_until(std::chrono::system_clock::now() + std::chrono::hours(1)))
            done++;
    });
    settle();
    EXPECT_EQ(done.load(), 0);
    stop.set();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(done.load(), 3);
}

}  // namespace
