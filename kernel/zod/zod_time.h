// Time analysis: a time-stamped trail of messages per clock (0 wall clock,
// nonzero process clock), recorded as a graph of ZodMemPoint objects.
// Types of a point: 1 opens a section, -1 closes the innermost open section
// ("---END---"), 0 is a plain message, 2 marks the switch-on ("START").
//
// Both clocks start switched off. While a clock is on, every message adds a
// point after the latest one. Restricted messages are dropped while
// time_analysis_set_restricted(1) is in force.
//
// Ownership: the recordings belong to this module until time_analysis_reset
// discards them or time_analysis_fetch hands a copy to the caller, who frees
// it with ZodMemPoint::remove.
//
// Threads: while no thread is in thread mode, messages write the main
// recording without a lock (one thread at a time). Worker threads enter thread
// mode (time_analysis_thread_mode(1)) when they start and leave it when they
// end; in thread mode each thread writes its own recording, and when the last
// thread leaves, all of them are joined into the main recording. A thread that
// is not in thread mode while others are records nothing. Reset and fetch
// leave the recordings alone while threads are in thread mode. A thread that
// enters thread mode while both clocks are off records nothing until it
// leaves it, and counts as none of those threads.
#ifndef ZOD_TIME_H
#define ZOD_TIME_H

#include <ctime>

#include "kernel/zod/zod_types.h"

class ZodAttach;
class ZodMemPoint;

// Current tics (microseconds) of the wall clock (0) or the process clock.
Huge zod_tics(int process);

// Records one point; 0.
int time_analysis_message(const char* message, unsigned char mem_volatile, int inproc,
                          short type, int restricted, int join);
// An opening message (type 1).
int time_analysis_open(const char* message, unsigned char mem_volatile, int inproc,
                       int restricted);
// "---END---" (type -1).
int time_analysis_close(int inproc, int restricted);
// A message that restriction never suppresses.
int build_analysis_message(const char* message, unsigned char mem_volatile, int inproc,
                           short type);
// When the clock is on, records the formatted text (at most 98 characters) as a
// copied message, restricted; otherwise formats nothing. 0.
int time_analysis_print(int inproc, short type, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The same, never suppressed by restriction.
int build_analysis_print(int inproc, short type, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// A named time-analysis section for one scope: opened (restricted) on
// construction, closed with "---END---" on every way out.
class ZodTimeSection {
public:
    explicit ZodTimeSection(const char* name) { time_analysis_open(name, 0, 0, 1); }
    ~ZodTimeSection() { time_analysis_close(0, 1); }
    ZodTimeSection(const ZodTimeSection&) = delete;
    ZodTimeSection& operator=(const ZodTimeSection&) = delete;
};

// Records "STOP", switches the clock, records "START"; 0.
int time_analysis_switch(int on_off, unsigned char proc);
int use_time_analysis(int proc);
int time_analysis_set_restricted(int rest);
// Discards the clock's main recording; 0.
int time_analysis_reset(int proc);
// The recorded path from the first point to the latest as a new forward
// chain (owned by the caller), or null; the recording is discarded.
ZodMemPoint* time_analysis_fetch(int proc);
// Enters (1) or leaves (0) thread mode for the calling thread; 0. Never
// throws: when more threads leave than there are join slots, the recording
// is merged into the last slot with a warning.
int time_analysis_thread_mode(int on_off) noexcept;

// Brackets a block as one section of the wall-clock analysis (restricted).
class TimerScope {
public:
    TimerScope(const char* message, int condition);
    ~TimerScope();
    TimerScope(const TimerScope&) = delete;
    TimerScope& operator=(const TimerScope&) = delete;

    int condFlag;
};

// Clock reads the calling thread has made for time-analysis points (tests
// check that nothing reads the clock while the analysis is off).
long test_time_analysis_clock_reads();

// Local time with the time-zone setting refreshed first; thread-safe.
tm* zod_localtime(const long* timep, tm* result);
// The same into a tm allocated from `at`.
tm* zod_localtime(const long* timep, ZodAttach* at);

#endif
