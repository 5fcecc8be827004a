// Locks, thread registration, thread start and the parallel map.
#include "kernel/zod/zod_parallel.h"

#include <unistd.h>

#include <atomic>
#include <exception>
#include <mutex>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"

namespace {

constexpr int MAX_THREADS = 2048;

ZodCount zod_thread_counter;
const pthread_t main_thread_id = pthread_self();
int default_num_threads = 1;

// Test hook: thread starts still to refuse.
int failing_thread_starts = 0;

// Nested registrations of one thread count once: a second administration
// would orphan the first.
thread_local int registration_depth = 0;

int bounded(int n) { return n < 1 ? 1 : (n > MAX_THREADS ? MAX_THREADS : n); }

// Leaving thread mode runs in clean-up code, which must not throw.
void leave_thread_mode() noexcept {
    try {
        time_analysis_thread_mode(0);
    } catch (const ZodException& e) {
        ZodAttach at;
        const char* text = nullptr;
        try {
            text = e.what(&at);
        } catch (...) {
        }
        ZodReporter::ev_wprintf(ZodReporter::use_default(),
                                "Time analysis of a thread dropped: %s\n", text ? text : "");
    } catch (...) {
        ZodReporter::ev_wprintf(ZodReporter::use_default(), "Time analysis of a thread dropped\n");
    }
}

extern "C" void* zod_thread_main(void* p) {
    InitThreadArg* arg = static_cast<InitThreadArg*>(p);
    {
        ZodThreadSafe registration;
        arg->threadFunc();
        // The function's captures may free library memory: drop them while
        // registered. The argument's memory belongs to the caller's owner.
        arg->~InitThreadArg();
    }
    return nullptr;
}

}  // namespace

// ---- locks ----

ZodLock::~ZodLock() {
    // Waits for a holder to finish before the mutex goes.
    pthread_mutex_lock(&systemHandle);
    pthread_mutex_unlock(&systemHandle);
    pthread_mutex_destroy(&systemHandle);
}

int ZodLock::lock() { return pthread_mutex_lock(&systemHandle); }

int ZodLock::try_lock() { return pthread_mutex_trylock(&systemHandle); }

int ZodLock::unlock() { return pthread_mutex_unlock(&systemHandle); }

int ZodGuard::enter() {
    // Acquire: a caller that sees the flag set also sees what was built.
    if (__atomic_load_n(&isDone, __ATOMIC_ACQUIRE))
        return 0;
    lockObj.lock();
    if (__atomic_load_n(&isDone, __ATOMIC_RELAXED)) {  // ordered by the lock
        lockObj.unlock();
        return 0;
    }
    return 1;
}

void ZodGuard::finish() {
    // Release: publishes the initialisation to the lock-free test in enter().
    __atomic_store_n(&isDone, 1, __ATOMIC_RELEASE);
    lockObj.unlock();
}

int ZodCount::inc() {
    // Relaxed read: the compare-and-swap validates it.
    int seen = __atomic_load_n(&curCount, __ATOMIC_RELAXED);
    for (;;) {
        int found = zod_compare_and_swap(&curCount, seen + 1, seen);
        if (found == seen)
            return seen + 1;
        seen = found;
    }
}

int ZodCount::dec() {
    int seen = __atomic_load_n(&curCount, __ATOMIC_RELAXED);
    for (;;) {
        int found = zod_compare_and_swap(&curCount, seen - 1, seen);
        if (found == seen)
            return seen - 1;
        seen = found;
    }
}

// Relaxed: a snapshot of a count, ordering nothing else.
int ZodCount::get() const { return __atomic_load_n(&curCount, __ATOMIC_RELAXED); }

// ---- registration ----

int ZodThreadSafe::make_thread_safe() {
    if (registration_depth++ > 0)
        return 0;
    zod_thread_counter.inc();
    // The administration first: entering thread mode records a point, which
    // must not come from the main thread's pools.
    zod_alloc_thread_local();
    time_analysis_thread_mode(1);
    return 0;
}

int ZodThreadSafe::terminate_thread() noexcept {
    if (registration_depth == 0 || --registration_depth > 0)
        return 0;
    // Thread mode ends while the administration still serves the points it
    // records.
    leave_thread_mode();
    zod_alloc_terminate_thread();
    zod_thread_counter.dec();
    return 0;
}

// ---- thread counts ----

int zod_num_threads() { return zod_thread_counter.get(); }

int zod_get_default_num_threads() { return default_num_threads; }

int zod_set_default_num_threads(int n) {
    default_num_threads = bounded(n);
    return default_num_threads;
}

int zod_get_system_num_threads() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    if (n <= 0)
        return 1;
    return bounded(n >= MAX_THREADS ? MAX_THREADS : int(n) + 1);
}

int zod_get_trace_num_threads(int n) {
    if (n < 0)
        return zod_get_system_num_threads();
    if (n == 0)
        return default_num_threads;
    return n > MAX_THREADS ? MAX_THREADS : n;
}

bool zod_is_main_thread() { return pthread_equal(pthread_self(), main_thread_id) != 0; }

namespace {
std::atomic<int> known_pid{0};  // 0: ask the system
void forget_pid() { known_pid.store(0, std::memory_order_relaxed); }
}  // namespace

int zod_process_id() {
    int pid = known_pid.load(std::memory_order_relaxed);
    if (pid != 0) return pid;
    // Registered before the first id is kept: no fork can come between.
    static const int registered = pthread_atfork(nullptr, nullptr, forget_pid);
    (void)registered;
    pid = (int)getpid();
    known_pid.store(pid, std::memory_order_relaxed);
    return pid;
}

// ---- threads ----

void zod_fail_next_thread_starts(int n) { __atomic_store_n(&failing_thread_starts, n, __ATOMIC_RELAXED); }

int zod_create_thread(pthread_t* handle, std::function<void()> func, long stack_size, ZodAttach* at) {
    // An empty function would throw in the new thread, where nothing can
    // catch it; the start argument needs its owner.
    if (!func || at == nullptr || handle == nullptr)
        return -1;
    // Relaxed: a test sets the hook before it starts threads.
    int refuse = __atomic_load_n(&failing_thread_starts, __ATOMIC_RELAXED);
    while (refuse > 0) {
        if (__atomic_compare_exchange_n(&failing_thread_starts, &refuse, refuse - 1, false,
                                        __ATOMIC_RELAXED, __ATOMIC_RELAXED))
            return -1;
    }
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return -1;
    int rc = 0;
    if (stack_size > 0)
        rc = pthread_attr_setstacksize(&attr, size_t(stack_size));
    if (rc == 0)
        rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
    if (rc != 0) {
        pthread_attr_destroy(&attr);
        return -1;
    }
    InitThreadArg* arg = new (at) InitThreadArg{std::move(func)};
    rc = pthread_create(handle, &attr, zod_thread_main, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        arg->~InitThreadArg();
        return -1;
    }
    return 0;
}

void zod_join_threads(int n, pthread_t* handles) {
    for (int i = 0; i < n; i++)
        pthread_join(handles[i], nullptr);
}

// ---- the parallel map ----

namespace {

// Writes the closing message on every way out of the map.
struct MapSection {
    MapSection() { time_analysis_message("PARALLEL_MAP", 0, 0, 1, 1, 0); }
    ~MapSection() {
        try {
            time_analysis_message("---END---", 0, 0, -1, 1, 0);
        } catch (...) {
        }
    }
};

// The first exception of any slice, thrown on to the caller after the join.
struct SliceFailure {
    std::mutex mutex;
    std::exception_ptr first;

    void catch_current() {
        std::lock_guard<std::mutex> guard(mutex);
        if (!first)
            first = std::current_exception();
    }
};

}  // namespace

int zod_parallel_map(Huge arr_length, int num_threads, ZodReporter* thread_rep, size_t state_size,
                     ZodParallelSlices& slices) {
    MapSection section;
    if (arr_length <= 0)
        return 0;
    ZodAttach at;
    Huge want = zod_get_trace_num_threads(num_threads);
    int k = int(arr_length < want ? arr_length : want);
    if (k < 1)
        k = 1;
    time_analysis_print(0, 0, "Array length: %ld", long(arr_length));
    time_analysis_print(0, 0, "Num. threads: %i", k);

    // Entry i = i * length / k, split so that the product cannot overflow.
    Huge* bounds = static_cast<Huge*>(at.alloc(size_t(k + 1) * sizeof(Huge)));
    Huge q = arr_length / k, r = arr_length % k;
    for (int i = 0; i < k; i++)
        bounds[i] = q * i + (r * i) / k;
    bounds[k] = arr_length;

    time_analysis_message("Init", 0, 0, 0, 1, 0);
    void* states = at.alloc(size_t(k) * state_size);
    slices.init_states(states, k);

    time_analysis_message("Work", 0, 0, 0, 1, 0);
    pthread_t* handles = static_cast<pthread_t*>(at.alloc(size_t(k) * sizeof(pthread_t)));
    if (k == 1) {
        ZodReporter::pscale(thread_rep, arr_length, "");
        for (Huge i = 0; i < arr_length; i++) {
            ZodReporter::psect(thread_rep, i, "Work");
            slices.work(states, 0, i);
            ZodReporter::pstop(thread_rep, "Work");
        }
    } else {
        SliceFailure failure;
        auto run_slice = [&](int t) {
            try {
                for (Huge i = bounds[t]; i < bounds[t + 1]; i++)
                    slices.work(states, t, i);
            } catch (...) {
                failure.catch_current();
            }
        };
        // Slices whose thread could not be started run here, never dropped.
        int* local = static_cast<int*>(at.alloc(size_t(k) * sizeof(int)));
        int num_local = 0, num_started = 0;
        local[num_local++] = 0;
        time_analysis_thread_mode(1);
        for (int t = 1; t < k; t++) {
            bool started = false;
            try {
                started = zod_create_thread(&handles[num_started], [&run_slice, t] { run_slice(t); }, 0,
                                            &at) == 0;
            } catch (...) {  // no memory for the start argument
            }
            if (started)
                num_started++;
            else
                local[num_local++] = t;
        }
        for (int i = 0; i < num_local; i++)
            run_slice(local[i]);
        zod_join_threads(num_started, handles);
        leave_thread_mode();
        if (failure.first) {
            // Worker states may hold resources: clean them before unwinding.
            slices.clean_states(states, k);
            std::rethrow_exception(failure.first);
        }
    }

    time_analysis_message("Cleanup", 0, 0, 0, 1, 0);
    slices.clean_states(states, k);
    return 0;
}
