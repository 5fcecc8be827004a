#include "kernel/zod/zod_time.h"

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_mem_point.h"
#include "kernel/zod/zod_memory.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_task_pool.h"
#include "kernel/zod/zod_timer.h"
#include "kernel/zod/zod_trace.h"

namespace {

const int NUM_JOIN_SLOTS = ZodMemPoint::MAX_NEXT;
const char END_MESSAGE[] = "---END---";
const char JOIN_MESSAGE[] = "Join Threads";

// Index 0 is the wall clock, 1 the process clock.
std::atomic<int> time_analysis_state[2];
std::atomic<int> time_analysis_restricted{0};

// The latest point of each clock's main recording.
ZodMemPoint* main_time_analysis[2];

// The calling thread's own recordings while it is in thread mode, the main
// points they started at, and how often the thread entered thread mode.
thread_local ZodMemPoint* thread_time_analysis[2];
thread_local ZodMemPoint* thread_entry_point[2];
thread_local int thread_mode_depth = 0;
// In thread mode without a recording: the thread came in while both clocks
// were off, and it records nothing until it leaves.
thread_local bool thread_mode_muted = false;

std::atomic<int> time_analysis_threads{0};

// Recordings of threads that left thread mode, until the last one joins them.
ZodMemPoint* join_time_analysis[2][NUM_JOIN_SLOTS];
// Per clock, one past the last slot that may hold a recording: the slots
// from there on are null. Thread mode is entered and left by every helper of
// the task pool at each batch, under the switch mutex while a clock is on;
// the slots are looked through only this far.
int join_end[2] = {0, 0};

ZodLock timer_switch_mutex;

int clock_index(int inproc) { return inproc ? 1 : 0; }

// Every helper of the task pool enters and leaves thread mode at each batch,
// all of them at once, and holds the lock a moment: it is tried for a while
// before the thread sleeps on it (measured: a batch of nine tasks of a
// microsecond each took 51 us on eight threads when slept on, 27 after).
class SwitchGuard {
public:
    SwitchGuard() { zod_lock_polling(timer_switch_mutex); }
    ~SwitchGuard() { timer_switch_mutex.unlock(); }
    SwitchGuard(const SwitchGuard&) = delete;
    SwitchGuard& operator=(const SwitchGuard&) = delete;
};

// Where a message of the calling thread goes: the main recording while no
// thread is in thread mode, else the thread's own. A thread outside thread
// mode would write a recording nobody ever joins, so it gets none.
ZodMemPoint** target_recording(int c) {
    if (thread_mode_muted)
        return nullptr;
    if (time_analysis_threads.load(std::memory_order_acquire) == 0)
        return &main_time_analysis[c];
    if (thread_mode_depth > 0)
        return &thread_time_analysis[c];
    return nullptr;
}

bool join_slots_empty(int c) {
    for (int i = 0; i < join_end[c]; i++)
        if (join_time_analysis[c][i])
            return false;
    return true;
}

// Every slot of clock c null again.
void clear_join_slots(int c) {
    memset(join_time_analysis[c], 0, sizeof(ZodMemPoint*) * size_t(join_end[c]));
    join_end[c] = 0;
}

// A point after every recording of the join slots, which are then cleared;
// null when the slots are empty.
ZodMemPoint* new_join_point(int c, const char* message, unsigned char mem_volatile, short type,
                            Huge time, Huge total, Huge resident) {
    // Compacted, since the point takes its successors up to the first null.
    ZodMemPoint* joined[NUM_JOIN_SLOTS];
    int num_joined = 0;
    for (int i = 0; i < join_end[c]; i++)
        if (join_time_analysis[c][i])
            joined[num_joined++] = join_time_analysis[c][i];
    if (num_joined == 0)
        return nullptr;
    ZodMemPoint* point =
        new ZodMemPoint(time, total, resident, message, type, mem_volatile, joined, num_joined);
    clear_join_slots(c);
    return point;
}

// Adds a point at `time` after the target's latest point or, with `join`,
// after every recording of the join slots.
void record_point(int c, const char* message, unsigned char mem_volatile, short type, int join,
                  Huge time) {
    ZodMemPoint** target = target_recording(c);
    if (target == nullptr)
        return;
    Huge total = 0, resident = 0;
    static int memory_figures =
        ZodTracer::announce("MEMORY_TIME_ANALYSIS", &memory_figures, __FILE__, __LINE__);
    if (memory_figures) {
        long commit_size = 0, physical_usage = 0;
        if (zod_mem_info(&commit_size, &physical_usage, nullptr) == 0) {
            total = commit_size;
            resident = physical_usage;
        }
    }
    ZodMemPoint* point = join ? new_join_point(c, message, mem_volatile, type, time, total, resident)
                              : nullptr;
    // Without anything to join the point follows the latest one, which must
    // not be lost.
    if (point == nullptr)
        point = new ZodMemPoint(time, total, resident, message, type, mem_volatile, *target);
    *target = point;
}

const char* type_text(short type) {
    switch (type) {
    case 1:
        return "open";
    case -1:
        return "close";
    case 0:
        return "message";
    default:
        return "";
    }
}

// Clock reads made for time-analysis points by the calling thread.
thread_local long analysis_clock_reads = 0;

Huge analysis_clock(int c) {
    analysis_clock_reads++;
    return zod_tics(c);
}

// time_analysis_message at `*time`, or at the clock's current tics for a null
// `time`; true when a point was recorded. The clock is read only once a point
// is certain: messages while the analysis is off must stay cheap.
bool analysis_message_at(const char* message, unsigned char mem_volatile, int inproc, short type,
                         int restricted, int join, const Huge* time) {
    if (restricted && time_analysis_restricted.load(std::memory_order_relaxed))
        return false;
    static int print_analysis =
        ZodTracer::announce("PRINT_TIME_ANALYSIS", &print_analysis, __FILE__, __LINE__);
    if (print_analysis) {
        if (message)
            ZodReporter::use_default()->printf("<time_analysis_message message=\"%s\" type=%s />\n",
                                               message, type_text(type));
        else
            ZodReporter::use_default()->printf("<time_analysis_message message=nullptr type=%s />\n",
                                               type_text(type));
    }
    int c = clock_index(inproc);
    if (!time_analysis_state[c].load(std::memory_order_relaxed))
        return false;
    if (target_recording(c) == nullptr)
        return false;
    record_point(c, message, mem_volatile, type, join, time ? *time : analysis_clock(c));
    return true;
}

int analysis_vprint(int inproc, short type, int restricted, const char* format, va_list ap) {
    if (!use_time_analysis(inproc))
        return 0;
    char text[99];   // at most 98 characters are kept
    vsnprintf(text, sizeof text, format, ap);
    return time_analysis_message(text, 1, inproc, type, restricted, 0);
}

// Keeps the recordings of a thread leaving thread mode until the last thread
// joins them. Requires: the switch mutex held.
void park_recordings(ZodMemPoint* const rec[2]) {
    // Past both ends every pair is free.
    const int used = std::max(join_end[0], join_end[1]);
    for (int i = 0; i < NUM_JOIN_SLOTS && i <= used; i++) {
        if (join_time_analysis[0][i] == nullptr && join_time_analysis[1][i] == nullptr) {
            for (int c = 0; c < 2; c++) {
                join_time_analysis[c][i] = rec[c];
                if (rec[c] != nullptr)
                    join_end[c] = std::max(join_end[c], i + 1);
            }
            return;
        }
    }
    // Every slot is taken: merge into the last one rather than lose the
    // recording, and never throw at a thread's end.
    ZodReporter::use_default()->ev_wprintf("Cannot switch time analysis mode: Too many threads.\n");
    const int last = NUM_JOIN_SLOTS - 1;
    for (int c = 0; c < 2; c++) {
        if (rec[c] == nullptr)
            continue;
        join_end[c] = NUM_JOIN_SLOTS;
        if (join_time_analysis[c][last] == nullptr) {
            join_time_analysis[c][last] = rec[c];
        } else {
            ZodMemPoint* both[2] = {join_time_analysis[c][last], rec[c]};
            join_time_analysis[c][last] =
                new ZodMemPoint(analysis_clock(c), 0, 0, JOIN_MESSAGE, 0, 0, both, 2);
        }
    }
}

// Runs a recording step at a thread's start or end, where nothing may throw:
// without memory the point is simply missing.
template <class F>
void without_throwing(F step) noexcept {
    try {
        step();
    } catch (...) {
        ZodReporter::use_default()->ev_wprintf("Time analysis: a thread's point was not recorded.\n");
    }
}

void enter_thread_mode() noexcept {
    if (thread_mode_depth++ > 0)
        return;
    if (time_analysis_threads.fetch_add(1, std::memory_order_acq_rel) == 0)
        for (int c = 0; c < 2; c++)
            clear_join_slots(c);
    for (int c = 0; c < 2; c++) {
        thread_time_analysis[c] = main_time_analysis[c];
        thread_entry_point[c] = main_time_analysis[c];
    }
    for (int c = 0; c < 2; c++)
        if (main_time_analysis[c])
            without_throwing([c] { time_analysis_message("Thread Start", 0, c, 0, 1, 0); });
}

void leave_thread_mode() noexcept {
    if (thread_mode_depth == 0)
        return;
    if (thread_mode_depth > 1) {
        thread_mode_depth--;
        return;
    }
    for (int c = 0; c < 2; c++)
        if (thread_time_analysis[c])
            without_throwing([c] { time_analysis_message("Thread End", 0, c, 0, 1, 0); });
    // A recording that never moved past its main point holds nothing of the thread.
    ZodMemPoint* rec[2];
    for (int c = 0; c < 2; c++) {
        rec[c] = thread_time_analysis[c] != thread_entry_point[c] ? thread_time_analysis[c] : nullptr;
        thread_time_analysis[c] = nullptr;
        thread_entry_point[c] = nullptr;
    }
    thread_mode_depth = 0;
    int left = time_analysis_threads.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (rec[0] || rec[1])
        without_throwing([&rec] { park_recordings(rec); });
    if (left > 0)
        return;
    for (int c = 0; c < 2; c++) {
        if (join_slots_empty(c))
            continue;
        without_throwing([c] {
            time_analysis_message(JOIN_MESSAGE, 0, c, 0, 1, 1);
            // Restricted or switched off: join anyway, or the threads' points
            // would never be reached again.
            if (!join_slots_empty(c))
                record_point(c, JOIN_MESSAGE, 0, 0, 1, analysis_clock(c));
        });
    }
}

}  // namespace

Huge zod_tics(int process) {
    if (process) {
        clock_t used = clock();
        if (CLOCKS_PER_SEC == 1000000)
            return static_cast<Huge>(used);
        return static_cast<Huge>(static_cast<double>(used) * (1000000.0 / CLOCKS_PER_SEC));
    }
    timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<Huge>(now.tv_sec) * 1000000 + now.tv_usec;
}

int time_analysis_message(const char* message, unsigned char mem_volatile, int inproc, short type,
                          int restricted, int join) {
    analysis_message_at(message, mem_volatile, inproc, type, restricted, join, nullptr);
    return 0;
}

int time_analysis_open(const char* message, unsigned char mem_volatile, int inproc, int restricted) {
    return time_analysis_message(message, mem_volatile, inproc, 1, restricted, 0);
}

int time_analysis_close(int inproc, int restricted) {
    return time_analysis_message(END_MESSAGE, 0, inproc, -1, restricted, 0);
}

int build_analysis_message(const char* message, unsigned char mem_volatile, int inproc, short type) {
    return time_analysis_message(message, mem_volatile, inproc, type, 0, 0);
}

int time_analysis_print(int inproc, short type, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int rc = analysis_vprint(inproc, type, 1, format, ap);
    va_end(ap);
    return rc;
}

int build_analysis_print(int inproc, short type, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int rc = analysis_vprint(inproc, type, 0, format, ap);
    va_end(ap);
    return rc;
}

int time_analysis_switch(int on_off, unsigned char proc) {
    int c = clock_index(proc);
    time_analysis_message("STOP", 0, c, 0, 0, 0);
    time_analysis_state[c].store(on_off, std::memory_order_relaxed);
    time_analysis_message("START", 0, c, 2, 0, 0);
    return 0;
}

int use_time_analysis(int proc) {
    return time_analysis_state[clock_index(proc)].load(std::memory_order_relaxed);
}

int time_analysis_set_restricted(int rest) {
    time_analysis_restricted.store(rest, std::memory_order_relaxed);
    return rest;
}

int time_analysis_reset(int proc) {
    SwitchGuard guard;
    // Threads in thread mode still link their points to the main recording.
    if (time_analysis_threads.load(std::memory_order_acquire) > 0)
        return 0;
    int c = clock_index(proc);
    ZodMemPoint* latest = main_time_analysis[c];
    main_time_analysis[c] = nullptr;
    if (latest)
        ZodMemPoint::remove(latest);
    return 0;
}

ZodMemPoint* time_analysis_fetch(int proc) {
    SwitchGuard guard;
    if (time_analysis_threads.load(std::memory_order_acquire) > 0)
        return nullptr;
    int c = clock_index(proc);
    ZodMemPoint* latest = main_time_analysis[c];
    if (latest == nullptr)
        return nullptr;
    ZodMemPoint* copy = ZodMemPoint::turn_path(latest, ZodTracer::get_flag("TIME_ANALYSIS_PATH_IDX"));
    for (ZodMemPoint* p = copy; p; p = p->nextPoints[0])
        p->travMarker = 0;
    main_time_analysis[c] = nullptr;
    ZodMemPoint::remove(latest);
    return copy;
}

int time_analysis_thread_mode(int on_off) noexcept {
    // Every helper of the task pool enters and leaves thread mode at each
    // batch, all of them at once, and took the switch mutex one after
    // another at both ends. With both clocks off a thread needs no
    // recording, nor the mutex.
    if (thread_mode_muted) {
        if (on_off)
            ++thread_mode_depth;
        else if (--thread_mode_depth == 0)
            thread_mode_muted = false;
        return 0;
    }
    if (on_off && thread_mode_depth == 0 && !time_analysis_state[0].load(std::memory_order_relaxed) &&
        !time_analysis_state[1].load(std::memory_order_relaxed)) {
        thread_mode_muted = true;
        thread_mode_depth = 1;
        return 0;
    }
    SwitchGuard guard;
    if (on_off)
        enter_thread_mode();
    else
        leave_thread_mode();
    return 0;
}

int ZodTimer::analyze(short dir) {
    int c = clock_index(timerScope);
    if (!use_time_analysis(c))
        return 0;
    if (internalState == START)
        analysis_message_at(refName, 1, c, dir ? 1 : 0, 0, 0, &startTime);
    else
        analysis_message_at(END_MESSAGE, 0, c, dir ? -1 : 0, 0, 0, &startTime);
    return 0;
}

TimerScope::TimerScope(const char* message, int condition) : condFlag(condition) {
    if (condFlag)
        time_analysis_message(message, 0, 0, 1, 1, 0);
}

TimerScope::~TimerScope() {
    if (condFlag)
        time_analysis_message(END_MESSAGE, 0, 0, -1, 1, 0);
}

long test_time_analysis_clock_reads() { return analysis_clock_reads; }

tm* zod_localtime(const long* timep, tm* result) {
    if (timep == nullptr || result == nullptr)
        return nullptr;
    tzset();
    time_t t = static_cast<time_t>(*timep);
    return localtime_r(&t, result);
}

tm* zod_localtime(const long* timep, ZodAttach* at) {
    if (at == nullptr)
        return nullptr;
    return zod_localtime(timep, static_cast<tm*>(at->alloc(sizeof(tm))));
}
