#include "kernel/tera/tera_progress.h"

#include "kernel/zod/zod_trace.h"

TeraLineProgress::TeraLineProgress() : last(std::chrono::steady_clock::now()) {
    static int value = ZodTracer::announce("TERA_PROGRESS", &value, __FILE__, __LINE__);
    every = value;
}

bool TeraLineProgress::due(VInt count) {
    if (every <= 0 || count % every != 0)
        return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - last < std::chrono::milliseconds(200))
        return false;
    last = now;
    return true;
}
