// Wall-clock seconds of one call, for benchmarks that time a peer command
// and our own code in the same run.
#ifndef BENCH_SECONDS_H
#define BENCH_SECONDS_H

#include <chrono>

namespace bench_time {

template <class F>
double seconds(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace bench_time

#endif
