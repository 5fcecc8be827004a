// Named timers and small time utilities.
//
// A timer accumulates microsecond tics of the wall clock (scope 0) or of the
// process's processor time (scope nonzero). Named timers live in one
// process-wide registry: a site fetches its timer once and starts and stops it
// only while `traceValue` is nonzero, which the trace switches "ALL_TIMERS" and
// "TIMER_" followed by the timer's name control:
//
//   static ZodTimer* t = ZodTimer::get("MY_STEP", 0);
//   if (t && t->traceValue) t->start();
//
// Ownership: the registry owns its timers until `remove_all` or process exit;
// `get` returns null for names longer than 480 characters. Timers made with
// the constructor belong to their maker.
//
// Threads: `get`, `get_started` and `get_line` hold the registry mutex while
// they look up or create, and so do the registry walks. A timer is started and
// stopped by one thread at a time; the process-wide event counters are shared,
// so calibration corrections are exact only for timers used on one thread.
#ifndef ZOD_TIMER_H
#define ZOD_TIMER_H

#include <cstddef>
#include <functional>

#include "kernel/zod/zod_types.h"

class ZodTimer;

// Called with (name, timer) for every registered timer; a negative result
// stops the walk.
typedef std::function<int(const char*, ZodTimer*)> TimerFunc;

class ZodTimer {
public:
    enum State {
        RAW = 0,    // never started since construction
        STOP = 1,
        START = 2   // running
    };
    enum { MAX_NAME_LEN = 480 };   // longer names get no registered timer

    int traceValue;          // value of "ALL_TIMERS|TIMER_<name>"; nonzero: active
    State internalState;
    Huge startTime;          // start of the running interval; after a stop, the stop time
    Huge totalTime;          // tics of all finished intervals
    int numStarts;           // starts since the last reset
    int incStarts;           // starts of all timers while this one ran
    int incStops;            // stops of all timers while this one ran
    int timerScope;          // 0 wall clock, nonzero process clock
    int callLevel;           // timers running when this one last started
    int createOrder;         // from the process-wide creation counter
    const char* refName;     // kept by reference (the registry's copy)

    ZodTimer(int process, const char* name);
    // Sets scope, name and a new creation order only.
    void init(int process, const char* name);

    // The registry's timer of that name, created with scope `process` on the
    // first request; null for a null name or one longer than MAX_NAME_LEN.
    static ZodTimer* get(const char* name, int process = 0);
    // get, then start; null (and nothing started) where get gives null.
    static ZodTimer* get_started(const char* name, int process = 0);
    // get of "name:line" (at most 511 characters).
    static ZodTimer* get_line(const char* name, int line, int process = 0);

    int start();
    int stop();
    int reset();

    // Accumulated tics less the calibrated cost of the timer operations;
    // never negative.
    Huge get_tics();
    double get_sec();
    bool is_running() const { return internalState == START; }
    int iterations() const { return numStarts; }
    int get_order() const { return createOrder; }
    int get_level() const { return callLevel; }

    // Listing line of this timer under `name` on standard output (only for a
    // timer with starts); 0.
    int report(const char* name);
    // Listing element into buf (cut to size - 1 characters); 0.
    int list_elem(const char* name, char* buf, size_t size);

    // Records the timer's start (dir nonzero) or stop as a time-analysis point
    // at startTime; 0.
    int analyze(short dir);

    // Registry walks in name order.
    static int timers();
    static int clear();
    // Deletes every timer, withdrawing their trace registrations; the number
    // of timers deleted.
    static int remove_all();
    static int for_all_timers(TimerFunc* func);
    // Seconds of the named wall-clock timer (0 for a refused name).
    static double time(const char* name);

    // Measures the cost of start and stop over `iterations` rounds (after
    // clearing all timers) and corrects every later get_tics by it; 0.
    static int calibrate(int iterations);
    // Processor time-stamp counts per microsecond.
    static int measure_speed();

    static int get_absolute_time(int* sec, int* microsec);
    // Milliseconds from the given wall-clock time to now; 0 for a future time.
    static int get_elapsed_time(int start_sec, int start_microsec);
    static bool time_limit_exceeded(int start_sec, int start_microsec, int time_limit_ms);
    static int sleep(double seconds);
    static Huge get_tics_per_second(int process);
};

#endif
