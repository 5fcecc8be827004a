// Synchronisation primitives, thread registration and the parallel map.
//
// - `zod_compare_and_swap`: atomic compare-and-swap, each a full barrier. The
//   result is the value the target held before, so the swap happened exactly
//   when the result equals the comparand; callers retry in a loop.
// - `ZodLock`: a recursive mutex (a holder may lock again and unlocks as
//   often). `ZodGuard`: a once-guard (`enter` 1: initialise, then `finish`).
//   `ZodCount`: a counter changed only by compare-and-swap loops.
// - `ZodThreadSafe`: registers the calling thread for its lifetime (thread
//   count, own allocator administration, time analysis in thread mode). Every
//   thread other than the loading thread registers before it calls in.
// - `ZodParallel<A, B, W>::map`: applies a function to every index of an array
//   in contiguous slices, one thread and one worker state per slice; it returns
//   after every thread has ended. Memory of the call comes from a local owner.
// Nothing here allocates except thread start and the parallel map.
#ifndef ZOD_PARALLEL_H
#define ZOD_PARALLEL_H

#include <pthread.h>

#include <functional>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

class ZodReporter;

// Sequentially consistent: every caller relies on the swap ordering the
// writes before it (a handed-back block's link, a counted thread's setup)
// for whoever reads the target next.
inline int zod_compare_and_swap(volatile int* dest, int exchange, int comparand) {
    __atomic_compare_exchange_n(dest, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
inline unsigned int zod_compare_and_swap(volatile unsigned int* dest, unsigned int exchange,
                                         unsigned int comparand) {
    __atomic_compare_exchange_n(dest, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
inline Huge zod_compare_and_swap(volatile Huge* dest, Huge exchange, Huge comparand) {
    __atomic_compare_exchange_n(dest, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
inline Mask zod_compare_and_swap(volatile Mask* dest, Mask exchange, Mask comparand) {
    __atomic_compare_exchange_n(dest, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
inline void* zod_compare_and_swap(void* volatile* dest, void* exchange, void* comparand) {
    __atomic_compare_exchange_n(dest, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
// Typed pointers, so that callers need no casts.
template <class T>
inline T* zod_compare_and_swap(T* volatile* dest, T* exchange, T* comparand) {
    __atomic_compare_exchange_n(dest, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

// A recursive mutex. Constant-initialised, so a static lock is usable from
// any other static initialiser.
class ZodLock {
public:
    constexpr ZodLock() : systemHandle(PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP) {}
    ~ZodLock();
    ZodLock(const ZodLock&) = delete;
    ZodLock& operator=(const ZodLock&) = delete;
    int lock();
    // 0 with the lock taken, else the lock is another thread's.
    int try_lock();
    int unlock();

private:
    pthread_mutex_t systemHandle;
};

// Once-guard: `enter()` is 0 when the work is done (waiting for a thread that
// is doing it), 1 with the lock held when the caller must do it and then call
// `finish()`.
class ZodGuard {
public:
    constexpr ZodGuard() = default;
    int enter();
    void finish();

    ZodLock lockObj;
    int isDone = 0;
};

// A counter changed by compare-and-swap loops; results are the new value.
class ZodCount {
public:
    constexpr ZodCount() = default;
    int inc();
    int dec();
    int get() const;

    volatile int curCount = 0;
};

// Registration of the calling thread with the library for the object's life.
class ZodThreadSafe {
public:
    ZodThreadSafe() { make_thread_safe(); }
    ~ZodThreadSafe() { terminate_thread(); }
    ZodThreadSafe(const ZodThreadSafe&) = delete;
    ZodThreadSafe& operator=(const ZodThreadSafe&) = delete;

    static int make_thread_safe();
    // Never throws: a time-analysis recording that cannot be kept is dropped
    // with a warning. The thread must not allocate afterwards (the loading
    // thread returns to the main administration and may).
    static int terminate_thread() noexcept;
};

// The start argument of a thread of `zod_create_thread`.
struct InitThreadArg {
    std::function<void()> threadFunc;
};

int zod_num_threads();
int zod_get_default_num_threads();
int zod_set_default_num_threads(int n);   // bounded to 1 .. 2,048
int zod_get_system_num_threads();         // online processors + 1
int zod_get_trace_num_threads(int n);     // < 0 system, 0 default, else <= 2,048
bool zod_is_main_thread();
// The calling process's id. Only the first call asks the system (a call
// costs a kernel entry, which a writer taking its lock per diff felt); a
// child made by fork() asks again.
int zod_process_id();

// Starts a joinable thread that registers, runs `func` and unregisters. The
// start argument lives in `at`, which the caller keeps until the join.
// Returns 0, or -1 when the thread could not be started (also for an empty
// function or a null owner).
int zod_create_thread(pthread_t* handle, std::function<void()> func, long stack_size, ZodAttach* at);
void zod_join_threads(int n, pthread_t* handles);

// For tests: the next `n` calls of `zod_create_thread` fail as if the system
// refused the thread.
void zod_fail_next_thread_starts(int n);

// The parallel map with its element types erased; see `ZodParallel`.
class ZodParallelSlices {
public:
    virtual void init_states(void* states, int k) = 0;
    virtual void work(void* states, int t, Huge i) = 0;
    virtual void clean_states(void* states, int k) = 0;

protected:
    ~ZodParallelSlices() = default;
};
int zod_parallel_map(Huge arr_length, int num_threads, ZodReporter* thread_rep, size_t state_size,
                     ZodParallelSlices& slices);

// Applies `work` to every index of [0, arr_length): index i gets the
// addresses of input and output element i (null for a null array), the
// worker state of its slice's thread and i. `init` and `clean` may be empty.
// Requires: `work` touches only its element, its output and its worker
// state, or takes its own locks. A slice whose thread cannot be started runs
// on the calling thread; an exception of any slice is thrown on to the caller
// after every thread has ended.
template <class A, class B, class W>
class ZodParallel {
public:
    typedef std::function<void(W*)> InitFunc;
    typedef std::function<void(W*)> CleanFunc;
    typedef std::function<void(A*, B*, W*, Huge)> MapWorkFunc;

    static int map(A* input_arr, B* output_arr, Huge arr_length, const InitFunc& init,
                   const CleanFunc& clean, const MapWorkFunc& work, int num_threads,
                   ZodReporter* thread_rep) {
        Slices slices(input_arr, output_arr, init, clean, work);
        return zod_parallel_map(arr_length, num_threads, thread_rep, sizeof(W), slices);
    }

private:
    class Slices final : public ZodParallelSlices {
    public:
        Slices(A* in, B* out, const InitFunc& init, const CleanFunc& clean, const MapWorkFunc& work)
            : in(in), out(out), init(init), clean(clean), fn(work) {}
        void init_states(void* states, int k) override {
            if (init)
                for (int t = 0; t < k; t++)
                    init(static_cast<W*>(states) + t);
        }
        void work(void* states, int t, Huge i) override {
            fn(in ? in + i : nullptr, out ? out + i : nullptr, static_cast<W*>(states) + t, i);
        }
        void clean_states(void* states, int k) override {
            if (clean)
                for (int t = 0; t < k; t++)
                    clean(static_cast<W*>(states) + t);
        }

    private:
        A* in;
        B* out;
        const InitFunc& init;
        const CleanFunc& clean;
        const MapWorkFunc& fn;
    };
};

#endif
