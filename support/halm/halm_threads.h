// Locks of the operating-system layer, and (further below) its threads.
//
// - `HalmMutex`: a recursive POSIX mutex; the holder may lock it again and
//   unlocks it as often. Lock and unlock report the system's answer.
// - `HalmSharedMutex`: a writer-preferring reader/writer lock. While a writer
//   holds or waits for the exclusive lock no new reader enters; the writer
//   spins until the readers have left, so readers must hold it briefly.
// - `HalmSemaphore`: the binary semaphore of this layer, a 32-bit counter
//   behind a futex: a short spin, then a sleep in the kernel.
// - `HalmVipLock`: a lock with two classes of lockers; at every release a
//   waiting `vip_lock` caller goes before every `lock` caller. Among lockers of
//   one class no order is kept.
//
// All of them are plain members of their owners and are not copyable.
#ifndef HALM_THREADS_H
#define HALM_THREADS_H

#include <pthread.h>

#include <atomic>
#include <mutex>

#include "kernel/zod/zod_parallel.h"

// ---------------------------------------------------------------------------
// Locks

class HalmMutex {
public:
    // A failure prints "\nMutex initialization failed!\n" and the system's
    // text to standard error; the object then refuses every operation.
    HalmMutex();
    // Waits until no other thread holds the mutex, then destroys it.
    ~HalmMutex();
    HalmMutex(const HalmMutex&) = delete;
    HalmMutex& operator=(const HalmMutex&) = delete;

    // 0, or minus the system error number (-EPERM: unlock by a thread that
    // does not hold the mutex; -EINVAL: the mutex could not be created).
    int lock();
    int unlock();
    // 0 when taken (also again by the holder), 1 when another thread holds
    // it, minus the system error number on any other failure.
    int trylock();

private:
    pthread_mutex_t systemHandle;
    bool isValid;  // initialisation succeeded
};

class HalmSharedMutex {
public:
    HalmSharedMutex() = default;
    HalmSharedMutex(const HalmSharedMutex&) = delete;
    HalmSharedMutex& operator=(const HalmSharedMutex&) = delete;

    // A failure to take the exclusive lock throws std::system_error.
    void lock();
    void unlock();
    void lock_shared();
    void unlock_shared();

private:
    std::atomic<int> numSharers{0};
    std::mutex exclusiveLock;
};

// Counter semantics: `acquire` sleeps until the counter is above 0 and
// decrements it; `try_acquire` makes at most 16 attempts (12 with a processor
// pause between them, then 4 with a yield) unless told fewer; `release` adds 1 and wakes every
// sleeper when the counter was 0 or below. A futex failure other than an
// interruption or a changed value throws std::system_error.
class HalmSemaphore {
public:
    static const int TRY_ATTEMPTS = 16;

    explicit HalmSemaphore(int initial = 0) : semCount(initial) {}
    HalmSemaphore(const HalmSemaphore&) = delete;
    HalmSemaphore& operator=(const HalmSemaphore&) = delete;

    void acquire();
    bool try_acquire(int attempts = TRY_ATTEMPTS);
    void release();
    // A snapshot of the counter (for tests and diagnostics).
    int value() const { return __atomic_load_n(&semCount, __ATOMIC_SEQ_CST); }

private:
    alignas(4) int semCount;  // the futex word
};

// States: both semaphores 0 = held; `normalLock` 1 = free for everyone;
// `vipLock` 1 = free for VIP lockers only (after `vip_unlock`). At most one
// of the two is 1. A holder, however it took the lock, releases it with
// `unlock`, or with `vip_unlock` to leave it to the next VIP locker.
class HalmVipLock {
public:
    HalmVipLock() : normalLock(1), vipLock(0) {}
    HalmVipLock(const HalmVipLock&) = delete;
    HalmVipLock& operator=(const HalmVipLock&) = delete;

    void lock();
    void unlock();
    void vip_lock();
    void vip_unlock();

    HalmSemaphore normalLock;  // the lock as ordinary lockers see it
    HalmSemaphore vipLock;     // hand-over channel to VIP lockers
    ZodCount vipRequest;       // VIP lockers inside vip_lock
    ZodCount numLocked;        // kept at 0
};

#endif
