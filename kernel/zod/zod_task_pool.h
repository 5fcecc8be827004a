// A process-wide pool of worker threads for short parallel batches.
//
// A search of a few milliseconds cannot afford to start and register a thread
// per part (the kernel time of thread starts and a fresh allocator
// administration per thread shows in its profile). The pool's helpers start
// once, register once (`ZodThreadSafe`) and wait for work.
//
// `run(n, threads, fn)` calls fn(0) .. fn(n - 1), each exactly once, on at most
// `threads` threads, the calling thread included, and returns after every task
// has ended. The calling thread always works on its own batch, so a task may
// itself run a batch (nested use) without waiting for a free helper. The first
// exception of any task is rethrown to the caller after all tasks have ended.
//
// Thread rules: `run` is safe from any number of threads at once; the tasks of
// one batch run concurrently in no fixed order, and a task may run after its
// siblings on the same thread: a task must never wait for a sibling of its
// batch. In a forked child (which has none of the parent's helpers) and for
// `threads` <= 1 the tasks run in line, in index order.
//
// Waking a sleeping thread costs the waker a system call and the woken one a
// scheduling delay: a helper that has just finished spins briefly for the
// next batch before it sleeps, and a batch wakes one sleeper (none where
// idle helpers can take its slots), which wakes at once the others the batch
// can take. Sleepers wake last asleep first: a series that wants fewer
// helpers than the pool has keeps to the same few, whose caches and
// allocator blocks are warm. Where threads of one batch were seen sharing a
// core, helpers nap rather than sleep soon after a series (see
// `stacking_seen`).
//
// Memory: a task's allocations come from its thread's own administration,
// which stays with the helper (blocks other threads free go back to it
// through its hand-back list). The pool itself is never destroyed (idle
// helpers may still wait when the process ends).
#ifndef ZOD_TASK_POOL_H
#define ZOD_TASK_POOL_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

class ZodLock;

class ZodTaskPool {
public:
    // At most this many helpers serve a batch (besides the caller).
    static constexpr int MAX_HELPERS = 63;

    static ZodTaskPool& get();

    void run(size_t n, int threads, const std::function<void(size_t)>& fn);

    // Hands fn(0) .. fn(n - 1) to at most `helpers` helpers and returns at
    // once: for work whose end nobody waits for (freeing what a search
    // leaves while its caller goes on). The batch keeps `fn`, destroyed on
    // a helper once every task has run; an exception of a task is dropped.
    // No `ZodTaskAwake` bound counts its helpers. The process waits for
    // posted tasks at its exit (a second at most). In line, on the calling
    // thread, for `helpers` <= 0, in a forked child or without helpers.
    // Held while a `ZodHeldPosts` lives on the calling thread.
    void post(size_t n, int helpers, std::function<void(size_t)> fn);

    // Announces a batch of `threads` threads (the caller included) due in
    // about `lead` microseconds: sleeping helpers wake now and wait for it
    // spinning until then (twice `lead` at most), so that a wake-up's
    // latency passes while the caller still prepares the batch. Nothing for
    // one thread, a lead of 0 or less, or in a forked child.
    void expect(int threads, int lead);

    // Helpers started so far (for tests: they are never more than the largest
    // `threads` - 1 asked for).
    int num_helpers();
    // Helpers waiting to be woken (for tests).
    int num_sleeping();
    // Whether two threads of one batch were ever seen on one core (a host
    // whose scheduler wakes threads onto busy cores): from then on, helpers
    // that would sleep within a while of a series' end nap instead. Tests
    // set it.
    bool stacking_seen() const;
    void set_stacking_seen(bool seen);

    ZodTaskPool(const ZodTaskPool&) = delete;
    ZodTaskPool& operator=(const ZodTaskPool&) = delete;

private:
    friend class ZodTaskAwake;
    struct State;
    ZodTaskPool();
    ~ZodTaskPool() = delete;

    State* state;
};

// Holds helpers awake while it lives: up to `threads` - 1 idle helpers wait
// for the next batch spinning instead of sleeping, and callers wait for
// their batches' ends spinning. A search that runs several short batches in
// a row (recall, lists, sweep, evaluation, merge) so pays no wake-up per
// batch, which on a loaded virtual machine costs a good part of a
// millisecond. When the one wanting the most helpers ends, they spin a few
// hundred microseconds more before they sleep, so that a stream of such
// searches finds them up. The spinning takes the cores the helpers would
// leave idle; hold it only around such a series. Any number may live at
// once, on any threads: the most helpers one wants count. Nothing for one
// thread or in a forked child.
//
// It also bounds the series: the batches run on its thread while it lives,
// and those their tasks run in turn (nested batches), have no more than its
// `threads` - 1 helpers in all at any time; a batch that comes while they
// are all busy gets them as they end their tasks. A search of 4 parts whose
// fields each spread their own loops so takes 4 threads, not as many as the
// pool has helpers: more than it asked for crowd the cores and cost wake-ups.
class ZodTaskAwake {
public:
    explicit ZodTaskAwake(int threads);
    ~ZodTaskAwake();
    ZodTaskAwake(const ZodTaskAwake&) = delete;
    ZodTaskAwake& operator=(const ZodTaskAwake&) = delete;

private:
    friend struct ZodTaskPool::State;
    int helpers = 0;  // held awake; 0: none
    // Helpers joined or reserved by the batches it bounds; raised under the
    // pool's lock, lowered without it.
    std::atomic<int> used{0};
    ZodTaskAwake* outer = nullptr;  // the bound this one lives in, if any
};

// Holds the calling thread's posts while it lives: `ZodTaskPool::post` on
// this thread keeps its batches here, and the outermost one that lives
// posts them in their order as it ends. A search posts the frees of what its
// parts leave (their clones, stores and memories) as soon as it is done with
// them; posted at once, those frees held the allocator's locks that the
// search's thread wanted for the rest of its work (its result). Other
// threads' posts are not held.
class ZodHeldPosts {
public:
    ZodHeldPosts();
    ~ZodHeldPosts();
    ZodHeldPosts(const ZodHeldPosts&) = delete;
    ZodHeldPosts& operator=(const ZodHeldPosts&) = delete;

private:
    friend class ZodTaskPool;
    struct Held {
        size_t n;
        int helpers;
        std::function<void(size_t)> fn;
    };
    std::vector<Held> held;
    bool outermost = false;
};

// The threads an inner loop of the calling thread's current work may spread
// over on the pool: 1 unless a `ZodTaskBudget` lives on this thread. A search
// that was given parts sets it around its steps that have no parts of their
// own, so that a kernel far below may use them without every interface in
// between passing a count. Pool tasks start with 1.
int zod_task_budget();

class ZodTaskBudget {
public:
    // `threads` is cut to 1 .. MAX_HELPERS + 1; the earlier budget returns
    // with the object's end.
    explicit ZodTaskBudget(int threads);
    ~ZodTaskBudget();
    ZodTaskBudget(const ZodTaskBudget&) = delete;
    ZodTaskBudget& operator=(const ZodTaskBudget&) = delete;

private:
    int saved;
};

// Whether the calling thread works on a batch that other threads share (as
// a helper, or as its caller while helpers may join): memory it takes then
// was mostly last written on other cores.
bool zod_in_shared_batch();

// Locks `m`, trying it for a few microseconds before the thread sleeps on
// it: for a lock that several threads hold a short while at a time, a sleep
// and the wake-up that ends it cost more than the wait itself.
void zod_lock_polling(std::mutex& m);
// As zod_lock_polling, trying for `micros` microseconds.
void zod_lock_polling(std::mutex& m, int micros);
void zod_lock_polling(ZodLock& m);
// As zod_lock_polling, `m` held by the lock returned.
std::unique_lock<std::mutex> zod_hold_polling(std::mutex& m);

// Step `step` (from 1) of a task's wait for work that another running task
// does: a pause, and now and then a yield of the core, which on a loaded
// machine that task may be waiting for.
void zod_spin_pause(unsigned step);
// Waits in such steps until `ready()`.
template <class Ready>
void zod_spin_until(Ready ready) {
    for (unsigned step = 1; !ready(); ++step)
        zod_spin_pause(step);
}

#endif
