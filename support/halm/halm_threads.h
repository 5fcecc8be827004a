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
#include <sys/types.h>

#include <atomic>
#include <cstdint>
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

// ---------------------------------------------------------------------------
// Threads and thread pools
//
// - `HalmThread` starts a POSIX thread that is registered with the library
//   (`ZodThreadSafe`) while its function runs. A thread that the system
//   refuses is reported ("CANNOT CREATE THREAD" on standard error) and leaves
//   the object without a thread: `is_started` is false and `join` refuses.
// - `HalmThreadControl` is one reusable pooled thread: it sleeps on its
//   launch semaphore, runs the work posted by `dispatch`, then hands itself
//   back to its pool. Cancellation reaches a pooled thread only inside the
//   work and clean-up functions, never while it holds a lock of this layer.
// - `HalmThreadPool` keeps every control it owns in `allThreads` and the idle
//   ones in `freeThreads`; the class-wide `poolLock` guards both lists of
//   every pool. A pool never ends the process: a control returned to a pool
//   that does not hold it gets an error and stops.
//
// Ownership: a pool owns the controls linked into it by `add_thread` and frees
// them once their threads have left; a control whose thread does not leave
// even when cancelled is unlinked and left allocated, never freed under it.
// Lock order: `poolLock` before a control's `stateLock`; nothing logs while
// holding `poolLock` (the logger's lock is taken before it elsewhere).

class ZodTimer;

typedef int HalmThreadFunc(void* arg);

class HalmThread {
public:
    // Starts `func(arg)`: detached when `detach` is non-zero, else joinable;
    // with `stack_size` bytes of stack when above 0, else the system default.
    // A stack size below the system's minimum is refused like any other
    // creation failure.
    HalmThread(HalmThreadFunc* func, void* arg, int detach = 0, int stack_size = 0);
    // Neither joins nor detaches.
    ~HalmThread() = default;
    HalmThread(const HalmThread&) = delete;
    HalmThread& operator=(const HalmThread&) = delete;

    // Ends the calling thread with `code` as its exit value.
    [[noreturn]] static void terminate(int code);
    // Logs, then asks the system to cancel the thread; 0 when accepted, else
    // the system error number (ESRCH for a thread that has ended).
    int kill();
    // Waits for a joinable thread and returns its exit value (0 when its
    // function returned; -1 when it was cancelled). -1 at once when there is
    // no joinable thread: not started, detached, or joined already.
    int join();
    pthread_t get_handle() const { return systemHandle; }
    bool is_started() const { return threadStarted; }

    // The kernel's thread id of the calling thread.
    static pid_t gettid();
    // Cancels a running thread started by this class; ESRCH for any other.
    static int kill(pthread_t handle);
    // Returns 0 once the thread is gone, looking every 0.2 s. Only threads
    // started by this class are seen: a null signal cannot tell an ended,
    // unjoined thread from a live one, so every other handle counts as gone.
    static int wait(pthread_t handle);

private:
    static void* wrap_thread_func(void* record);

    uint32_t threadId;        // 1 joinable, 0 detached
    pthread_t systemHandle;   // value-initialised when nothing was started
    bool threadStarted;       // a joinable thread stays "started" until joined
};

enum class HalmThreadState {
    RUNNING = 0,
    STOPPING = 1,   // asked to stop; ends at its next turn
    RETURNING = 2,  // on its way back to the pool
    FINISHED = 3,
};

class HalmThreadPool;

class HalmThreadControl {
public:
    // Starts the control's detached thread with the default stack size. When
    // the system refuses the thread the control is FINISHED at once.
    HalmThreadControl(HalmThreadPool* pool, HalmThreadFunc* cleanup = nullptr,
                      void* cleanup_arg = nullptr);
    // An unfinished thread is cancelled (two error lines) and asked to stop;
    // returns once the thread has left the control.
    ~HalmThreadControl();
    HalmThreadControl(const HalmThreadControl&) = delete;
    HalmThreadControl& operator=(const HalmThreadControl&) = delete;

    // Posts work; -1 (nothing posted) when the control is stopping or finished.
    int dispatch(HalmThreadFunc* func, void* arg);
    int shutdown();
    // Called by the thread after its work: back to the pool, then RUNNING;
    // -1 (and FINISHED) when the pool does not take it back.
    int ready();
    int setState(HalmThreadState requested);
    HalmThreadState get_state();
    // The state that a request leads to from the given state.
    static HalmThreadState next_state(HalmThreadState from, HalmThreadState requested);

    int run();
    static int run(void* control);

private:
    friend class HalmThreadPool;
    void call_out(HalmThreadFunc* func, void* arg);
    bool thread_gone();

    HalmSemaphore launchSema;
    HalmThreadControl* nextControl;
    HalmThreadControl* nextFree;
    HalmThreadState stateControl;   // guarded by stateLock
    HalmMutex stateLock;
    HalmThreadPool* origPool;       // guarded by the pool lock; null once detached
    HalmThreadFunc* actionFunc;
    void* actionArgs;
    HalmThreadFunc* cleanupFunc;
    void* cleanupArgs;
    ZodTimer* timeOuter;            // owned; idle time since the last `ready`
    HalmThread* basicThread;        // owned
    bool threadGone;                // guarded by stateLock: the thread left `run`
};

class HalmThreadPool {
public:
    HalmThreadPool() = default;
    // Stops every control, waits a second for their threads, then cancels
    // the rest (see the ownership note above).
    ~HalmThreadPool();
    HalmThreadPool(const HalmThreadPool&) = delete;
    HalmThreadPool& operator=(const HalmThreadPool&) = delete;

    // The process-wide pool, created on first use and never freed.
    static HalmThreadPool* global_instance();

    // Starts a detached thread (not pooled); its handle, or a value-
    // initialised handle when the thread could not be started.
    pthread_t dispatch(HalmThreadFunc* func, void* arg, int stack_size);
    // Takes ownership of a new control and links it into `allThreads`; -1 for
    // a null control.
    int add_thread(HalmThreadControl* control);
    // Unlinks and returns an idle control, or null when none is idle.
    HalmThreadControl* get_free_thread();
    // Pushes a control of this pool on the free list; -1 when the pool does
    // not hold it.
    int return_thread(HalmThreadControl* control);
    // Stops the idle controls idle for more than `limit` seconds and frees
    // every finished control whose thread has left.
    int clean(double limit);
    // Blocks until `shutdown_request`, then stops and frees every control and
    // waits for the shutdown tasks.
    int wait(double interval);
    int shutdown();
    // Installs the SIGINT/SIGTERM handler and starts a detached task that
    // runs `func(arg)` once a signal arrives or a shutdown is requested.
    void dispatch_on_shutdown(const char* name, HalmThreadFunc* func, void* arg, int stack_size);

    int num_threads();
    int num_free_threads();

    static std::atomic<bool> shutdown_request;    // set once, never cleared
    static std::atomic<int> shutdown_threads;     // shutdown tasks not yet ended
    static std::atomic<int> signal_value;         // last SIGINT/SIGTERM, 0 = none

private:
    friend class HalmThreadControl;
    // Unlinks every control and detaches it from this pool.
    HalmThreadControl* take_all();
    // return_thread on the control's pool; -1 once it has none.
    static int return_to_origin(HalmThreadControl* control);
    // Requires: the controls are unlinked from every pool list.
    static void destroy_controls(HalmThreadControl* list);

    HalmThreadControl* allThreads = nullptr;
    HalmThreadControl* freeThreads = nullptr;

    static HalmMutex poolLock;
    static HalmThreadPool* globalInstance;
};

#endif
