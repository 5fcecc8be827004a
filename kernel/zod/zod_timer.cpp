#include "kernel/zod/zod_timer.h"

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

namespace {

// Starts and stops of all timers, the timers running and the creation
// counter. Relaxed atomics: they are statistics, and the corrections they
// feed are exact only for timers used on one thread anyway.
std::atomic<int> timer_start_event{0};
std::atomic<int> timer_stop_event{0};
std::atomic<int> timer_active{0};
std::atomic<int> timer_eternal_count{0};

// Measured cost of the timer operations in tics; 0 until calibrate.
double timer_calib_self = 0;
double timer_calib_start = 0;
double timer_calib_stop = 0;

ZodLock time_mutex;

const char TIMER_EXPR_PREFIX[] = "ALL_TIMERS|TIMER_";

// Room for the prefix and the longest name that gets a timer.
typedef char TimerExpr[sizeof TIMER_EXPR_PREFIX + ZodTimer::MAX_NAME_LEN];

void timer_expression(TimerExpr expr, const char* name) {
    snprintf(expr, sizeof(TimerExpr), "%s%s", TIMER_EXPR_PREFIX, name);
}

// Deletes a registered timer after withdrawing its trace registration, so
// that no later setting of its switches writes into freed memory.
void delete_registered(const char* name, ZodTimer* timer) {
    if (timer == nullptr)
        return;
    TimerExpr expr;
    timer_expression(expr, name);
    ZodTracer::withdraw(expr, &timer->traceValue);
    delete timer;
}

// The registry, created on first use; at process exit it deletes every timer.
struct TimerRegistry {
    StrAvlTree<ZodTimer*> tree{nullptr};

    ~TimerRegistry() { delete_all(); }

    int delete_all() {
        int count = tree.num_strings();
        tree.remove([](const char* name, ZodTimer* timer) {
            delete_registered(name, timer);
            return 0;
        });
        return count;
    }
};

TimerRegistry& registry() {
    static TimerRegistry reg;
    return reg;
}

class TimeGuard {
public:
    TimeGuard() { time_mutex.lock(); }
    ~TimeGuard() { time_mutex.unlock(); }
    TimeGuard(const TimeGuard&) = delete;
    TimeGuard& operator=(const TimeGuard&) = delete;
};

// Tics from `start` to `now`; on the process clock a value that went
// backwards counts as having wrapped at 2^63 - 1.
Huge interval(int scope, Huge start, Huge now) {
    if (scope && now < start && start >= 0 && now >= 0)
        return (INT64_MAX - start) + now;
    return now - start;
}

char run_mark(const ZodTimer* timer) { return timer->is_running() ? '+' : '-'; }

// The walk of clear, timers and for_all_timers: a negative result is reported
// and answered as -1.
int walk_registry(const TimerFunc& func, const char* statement) {
    TimeGuard guard;
    int rc = registry().tree.for_each(
        [&func](const char* name, ZodTimer* timer) { return func(name, timer); });
    if (rc < 0)
        return ZOD_ERROR(statement, rc, -1);
    return rc;
}

}  // namespace

ZodTimer::ZodTimer(int process, const char* name)
    : traceValue(0), internalState(RAW), startTime(0), totalTime(0), numStarts(0), incStarts(0),
      incStops(0), timerScope(process), callLevel(0),
      createOrder(timer_eternal_count.fetch_add(1, std::memory_order_relaxed)), refName(name) {}

void ZodTimer::init(int process, const char* name) {
    timerScope = process;
    refName = name;
    createOrder = timer_eternal_count.fetch_add(1, std::memory_order_relaxed);
}

ZodTimer* ZodTimer::get(const char* name, int process) {
    if (name == nullptr || strnlen(name, MAX_NAME_LEN + 1) > MAX_NAME_LEN)
        return nullptr;
    TimeGuard guard;
    const char* stored = nullptr;
    ZodTimer*& slot = registry().tree.insert(name, &stored);
    if (slot == nullptr) {
        ZodTimer* timer = new ZodTimer(process, stored);
        TimerExpr expr;
        timer_expression(expr, name);
        timer->traceValue = ZodTracer::announce(expr, &timer->traceValue, "TIMER", 0);
        slot = timer;
    }
    return slot;
}

ZodTimer* ZodTimer::get_started(const char* name, int process) {
    TimeGuard guard;
    ZodTimer* timer = get(name, process);
    if (timer)
        timer->start();
    return timer;
}

ZodTimer* ZodTimer::get_line(const char* name, int line, int process) {
    if (name == nullptr)
        return nullptr;
    char full[512];
    snprintf(full, sizeof full, "%s:%d", name, line);
    return get(full, process);
}

int ZodTimer::start() {
    if (internalState == START) {
        static int verbose =
            ZodTracer::announce("VERBOSE_TIMER|VERBOSE_ERRORS", &verbose, __FILE__, __LINE__);
        if (verbose) {
            printf("Timer running\n");
            fflush(stdout);
        }
        return 0;
    }
    int started = timer_start_event.fetch_add(1, std::memory_order_relaxed) + 1;
    startTime = zod_tics(timerScope);
    if (numStarts == 0)
        createOrder = timer_eternal_count.fetch_add(1, std::memory_order_relaxed);
    internalState = START;
    callLevel = timer_active.fetch_add(1, std::memory_order_relaxed);
    numStarts++;
    incStarts -= started;
    incStops -= timer_stop_event.load(std::memory_order_relaxed);
    return 0;
}

int ZodTimer::stop() {
    if (internalState != START) {
        internalState = STOP;
        return 0;
    }
    incStarts += timer_start_event.load(std::memory_order_relaxed);
    incStops += timer_stop_event.load(std::memory_order_relaxed);
    Huge now = zod_tics(timerScope);
    timer_active.fetch_sub(1, std::memory_order_relaxed);
    timer_stop_event.fetch_add(1, std::memory_order_relaxed);
    internalState = STOP;
    totalTime += interval(timerScope, startTime, now);
    startTime = now;
    return 0;
}

int ZodTimer::reset() {
    internalState = STOP;
    startTime = 0;
    totalTime = 0;
    numStarts = 0;
    incStarts = 0;
    incStops = 0;
    return 0;
}

Huge ZodTimer::get_tics() {
    if (numStarts == 0)
        return 0;
    double starts = incStarts;
    double stops = incStops;
    Huge total = totalTime;
    if (internalState == START) {
        starts += timer_start_event.load(std::memory_order_relaxed);
        stops += timer_stop_event.load(std::memory_order_relaxed);
        total += interval(timerScope, startTime, zod_tics(timerScope));
    }
    double correction =
        starts * timer_calib_start + numStarts * timer_calib_self + stops * timer_calib_stop;
    Huge tics = total - static_cast<Huge>(correction);
    // An over-estimated correction must not make a measured time negative.
    return tics < 0 ? 0 : tics;
}

double ZodTimer::get_sec() { return static_cast<double>(get_tics()) / 1000000.0; }

int ZodTimer::report(const char* name) {
    if (numStarts > 0) {
        printf("|%c%30s | %10.6f | %10d |\n", run_mark(this), name ? name : "", get_sec(), numStarts);
        fflush(stdout);
    }
    return 0;
}

int ZodTimer::list_elem(const char* name, char* buf, size_t size) {
    if (buf == nullptr || size == 0)
        return 0;
    if (name == nullptr)
        name = "";
    if (numStarts > 0)
        snprintf(buf, size, " %c %4d %7.3f %d %d %s  ", run_mark(this), numStarts, get_sec(),
                 createOrder, callLevel, name);
    else if (ZodTracer::get_flag("ALL_TIMERS"))
        snprintf(buf, size, " %c 0 0.000 %d %d %s ", run_mark(this), createOrder, callLevel, name);
    else
        buf[0] = '\0';
    return 0;
}

int ZodTimer::timers() {
    static const char rule[] = "+--------------------------------+------------+------------+\n";
    printf("%s", rule);
    printf("| on/off        Timer Name       |  Seconds   |   Starts   |\n");
    printf("%s", rule);
    int visited = 0;
    int rc = walk_registry(
        [&visited](const char* name, ZodTimer* timer) {
            visited++;
            return timer->report(name);
        },
        "timer->report(name)");
    printf("%s", rule);
    printf("|   Number of timers reported            %5d             |\n", visited);
    printf("+----------------------------------------------------------+\n");
    fflush(stdout);
    return rc < 0 ? rc : 0;
}

int ZodTimer::clear() {
    return walk_registry([](const char*, ZodTimer* timer) { return timer->reset(); },
                         "timer->reset()");
}

int ZodTimer::remove_all() {
    TimeGuard guard;
    return registry().delete_all();
}

int ZodTimer::for_all_timers(TimerFunc* func) {
    if (func == nullptr || !*func)
        return ZOD_ERROR("for_all_timers(func)", -1, -1);
    return walk_registry(*func, "func(name, timer)");
}

double ZodTimer::time(const char* name) {
    ZodTimer* timer = get(name, 0);
    return timer ? timer->get_sec() : 0.0;
}

int ZodTimer::calibrate(int iterations) {
    clear();
    if (iterations <= 0)
        return 0;
    ZodTimer a(0, "A"), b(0, "B"), c(0, "C");
    for (int i = 0; i < iterations; i++) {
        a.start();
        b.start();
        a.stop();
        b.stop();
        c.start();
        c.stop();
    }
    double n = iterations;
    timer_calib_self = static_cast<double>(c.totalTime) / n;
    timer_calib_start = static_cast<double>(a.totalTime - c.totalTime) / n;
    timer_calib_stop = static_cast<double>(b.totalTime - c.totalTime) / n;
    return 0;
}

namespace {

unsigned long long time_stamp_counter() {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return static_cast<unsigned long long>(ts.tv_sec) * 1000000000ULL +
           static_cast<unsigned long long>(ts.tv_nsec);
#endif
}

}  // namespace

int ZodTimer::measure_speed() {
    ZodTimer timer(0, "measure_speed");
    unsigned long long before, after;
    do {
        timer.reset();
        timer.start();
        before = time_stamp_counter();
        usleep(50000);
        after = time_stamp_counter();
        timer.stop();
    } while (after < before);
    Huge micros = timer.get_tics();
    if (micros <= 0)
        micros = 1;
    return static_cast<int>((after - before) / static_cast<unsigned long long>(micros));
}

int ZodTimer::get_absolute_time(int* sec, int* microsec) {
    timeval now;
    gettimeofday(&now, nullptr);
    if (sec)
        *sec = static_cast<int>(now.tv_sec);
    if (microsec)
        *microsec = static_cast<int>(now.tv_usec);
    return 0;
}

int ZodTimer::get_elapsed_time(int start_sec, int start_microsec) {
    int sec, microsec;
    get_absolute_time(&sec, &microsec);
    long long seconds = static_cast<long long>(sec) - start_sec;
    long long micros = static_cast<long long>(microsec) - start_microsec;
    if (seconds * 1000000LL + micros < 0)
        return 0;
    long long ms = seconds * 1000LL + micros / 1000LL;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

bool ZodTimer::time_limit_exceeded(int start_sec, int start_microsec, int time_limit_ms) {
    return get_elapsed_time(start_sec, start_microsec) > time_limit_ms;
}

int ZodTimer::sleep(double seconds) {
    if (!(seconds > 0))
        return 0;
    timespec wait;
    wait.tv_sec = static_cast<time_t>(seconds);
    wait.tv_nsec = static_cast<long>((seconds - static_cast<double>(wait.tv_sec)) * 1e9);
    if (wait.tv_nsec > 999999999L)
        wait.tv_nsec = 999999999L;
    timespec rest;
    while (nanosleep(&wait, &rest) != 0 && errno == EINTR)
        wait = rest;
    return 0;
}

Huge ZodTimer::get_tics_per_second(int) { return 1000000; }
