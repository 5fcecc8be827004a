// HalmStopCond: a one-way stop flag on which threads wait with time-outs.
//
// Once set, the flag stays set: a stop condition is used once. Any thread may
// set, read or wait. A failure to take the internal mutex throws
// std::system_error.
#ifndef HALM_STOP_COND_H
#define HALM_STOP_COND_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

class HalmStopCond {
public:
    typedef std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds> WallTime;

    HalmStopCond();
    HalmStopCond(const HalmStopCond&) = delete;
    HalmStopCond& operator=(const HalmStopCond&) = delete;

    bool get();
    // Sets the flag and wakes every waiter.
    void set();
    // Returns once the flag is set.
    void wait();
    // The flag once it is set or `ms` milliseconds have passed on the
    // monotonic clock (false: timed out). 0 ms answers at once.
    bool wait_for(long ms);
    // As wait_for, against an absolute time of the wall clock.
    bool wait_until(WallTime deadline);

private:
    std::mutex condMutex;
    std::condition_variable condVar;
    bool stopRequest;
    std::function<bool()> predInt;  // evaluated under condMutex
};

#endif
