// Throttle of the build progress lines that the trace switch
// "TERA_PROGRESS" (value n) turns on: a line is due on every n-th count and
// at most once every 0.2 seconds. Each object keeps its own clock, so
// fields that build on several threads do not share one timer.
//
// Threads: one object per build; objects are independent.
#ifndef TERA_PROGRESS_H
#define TERA_PROGRESS_H

#include <chrono>

#include "kernel/zod/zod_types.h"

class TeraLineProgress {
public:
    TeraLineProgress();
    // Whether the switch is on at all.
    bool on() const { return every > 0; }
    // Whether a line is due for `count` (lines or entries so far); restarts
    // the clock when it is.
    bool due(VInt count);

private:
    int every;
    std::chrono::steady_clock::time_point last;
};

#endif
