// HalmStopCond: a one-way stop flag on which threads wait with time-outs.
#include "support/halm/halm_stop_cond.h"

HalmStopCond::HalmStopCond() : stopRequest(false), predInt([this] { return stopRequest; }) {}

bool HalmStopCond::get() {
    std::lock_guard<std::mutex> hold(condMutex);
    return stopRequest;
}

void HalmStopCond::set() {
    {
        std::lock_guard<std::mutex> hold(condMutex);
        stopRequest = true;
    }
    condVar.notify_all();
}

void HalmStopCond::wait() {
    std::unique_lock<std::mutex> hold(condMutex);
    condVar.wait(hold, predInt);
}

bool HalmStopCond::wait_for(long ms) {
    // About 31 years: far enough for "forever", near enough not to overflow.
    const long max_ms = 1000000000000L;
    if (ms > max_ms)
        ms = max_ms;
    // One deadline on the monotonic clock: spurious wake-ups do not extend it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> hold(condMutex);
    return condVar.wait_until(hold, deadline, predInt);
}

bool HalmStopCond::wait_until(WallTime deadline) {
    std::unique_lock<std::mutex> hold(condMutex);
    return condVar.wait_until(hold, deadline, predInt);
}
