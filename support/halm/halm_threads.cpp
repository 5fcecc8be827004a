// Locks of the operating-system layer, and (further below) its threads.
#include "support/halm/halm_threads.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <system_error>

// ---------------------------------------------------------------------------
// HalmMutex

HalmMutex::HalmMutex() : isValid(false) {
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc == 0) {
        rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        if (rc == 0)
            rc = pthread_mutex_init(&systemHandle, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    if (rc != 0) {
        errno = rc;
        perror("\nMutex initialization failed!\n");
        return;
    }
    isValid = true;
}

HalmMutex::~HalmMutex() {
    if (!isValid)
        return;
    // Taking it once waits for any other holder to let go.
    pthread_mutex_lock(&systemHandle);
    pthread_mutex_unlock(&systemHandle);
    pthread_mutex_destroy(&systemHandle);
}

int HalmMutex::lock() {
    if (!isValid)
        return -EINVAL;
    return -pthread_mutex_lock(&systemHandle);
}

int HalmMutex::unlock() {
    if (!isValid)
        return -EINVAL;
    return -pthread_mutex_unlock(&systemHandle);
}

int HalmMutex::trylock() {
    if (!isValid)
        return -EINVAL;
    int rc = pthread_mutex_trylock(&systemHandle);
    if (rc == EBUSY)
        return 1;
    return -rc;
}

// ---------------------------------------------------------------------------
// HalmSharedMutex

void HalmSharedMutex::lock() {
    exclusiveLock.lock();
    // Readers hold the lock briefly: spinning beats a sleep here.
    while (numSharers.load(std::memory_order_acquire) > 0)
        __builtin_ia32_pause();
}

void HalmSharedMutex::unlock() { exclusiveLock.unlock(); }

void HalmSharedMutex::lock_shared() {
    std::lock_guard<std::mutex> hold(exclusiveLock);
    numSharers.fetch_add(1, std::memory_order_acq_rel);
}

void HalmSharedMutex::unlock_shared() { numSharers.fetch_sub(1, std::memory_order_release); }

// ---------------------------------------------------------------------------
// HalmSemaphore

namespace {

const int kPauseTries = 12;

long futex(int* word, int op, int value) {
    return syscall(SYS_futex, word, op, value, nullptr, nullptr, 0);
}

}  // namespace

bool HalmSemaphore::try_acquire(int attempts) {
    for (int attempt = 0; attempt < attempts; attempt++) {
        int seen = __atomic_load_n(&semCount, __ATOMIC_SEQ_CST);
        // Sequentially consistent: the priority lock pairs these operations
        // with its request counter in the manner of Dekker's algorithm.
        if (seen > 0 && __atomic_compare_exchange_n(&semCount, &seen, seen - 1, false,
                                                    __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
            return true;
        if (attempt + 1 == attempts)
            break;
        if (attempt < kPauseTries)
            __builtin_ia32_pause();
        else
            sched_yield();
    }
    return false;
}

void HalmSemaphore::acquire() {
    for (;;) {
        if (try_acquire())
            return;
        int seen = __atomic_load_n(&semCount, __ATOMIC_SEQ_CST);
        if (seen > 0)
            continue;
        // The kernel compares the word with `seen` before it sleeps, so a
        // release between the load and the wait is not lost (EAGAIN).
        if (futex(&semCount, FUTEX_WAIT_PRIVATE, seen) != 0 && errno != EAGAIN && errno != EINTR)
            throw std::system_error(errno, std::system_category(), "futex wait");
    }
}

void HalmSemaphore::release() {
    int before = __atomic_fetch_add(&semCount, 1, __ATOMIC_SEQ_CST);
    if (before <= 0 && futex(&semCount, FUTEX_WAKE_PRIVATE, INT_MAX) < 0)
        throw std::system_error(errno, std::system_category(), "futex wake");
}

// ---------------------------------------------------------------------------
// HalmVipLock

void HalmVipLock::lock() { normalLock.acquire(); }

void HalmVipLock::vip_lock() {
    // Left for a VIP locker by vip_unlock or handed over by unlock.
    if (vipLock.try_acquire())
        return;
    vipRequest.inc();
    if (!normalLock.try_acquire())
        vipLock.acquire();
    vipRequest.dec();
}

namespace {

// Sequentially consistent, unlike ZodCount::get: the read after the release
// of normalLock must not be ordered before it.
int vip_requests(const ZodCount& count) { return __atomic_load_n(&count.curCount, __ATOMIC_SEQ_CST); }

}  // namespace

void HalmVipLock::unlock() {
    if (vip_requests(vipRequest) > 0) {
        vipLock.release();
        return;
    }
    for (;;) {
        normalLock.release();
        // A VIP locker may have registered after the count was read and given
        // up on normalLock before the release: it would sleep on vipLock with
        // the lock free. Take the lock back (one attempt: failing means another
        // holder, whose unlock sees the request) and look again while holding
        // it, when no counted VIP locker can hold the lock.
        if (vip_requests(vipRequest) == 0 || !normalLock.try_acquire(1))
            return;
        if (vip_requests(vipRequest) > 0) {
            vipLock.release();
            return;
        }
    }
}

void HalmVipLock::vip_unlock() { vipLock.release(); }
