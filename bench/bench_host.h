// What the host gave a run of parallel figures. A virtual machine's cores
// may be shared with other guests: on a busy host several busy threads take
// longer than one, although the guest's own load is low. Benchmarks of
// parts report this beside their ratios, measured in the same run.
#ifndef BENCH_HOST_H
#define BENCH_HOST_H

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace bench_host {

// About 20 ms of dependent arithmetic on one core, nothing from memory.
inline uint64_t spin_work() {
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 20'000'000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
  }
  return x;
}

inline double spin_seconds(int threads) {
  std::vector<uint64_t> sink((size_t)threads);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> others;
  for (int t = 1; t < threads; ++t) others.emplace_back([&sink, t] { sink[(size_t)t] = spin_work(); });
  sink[0] = spin_work();
  for (std::thread& t : others) t.join();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The results are used, so that the work is not left out.
  volatile uint64_t keep = 0;
  for (uint64_t v : sink) keep = keep + v;
  return s;
}

// The wall time of `threads` threads doing the same work each over one
// thread's, the median of three rounds: 1 when every thread had a core of
// its own, `threads` when they shared one.
inline double parallel_slowdown(int threads) {
  std::vector<double> ratios;
  for (int round = 0; round < 3; ++round) {
    const double one = spin_seconds(1);
    const double many = spin_seconds(threads);
    ratios.push_back(one > 0 ? many / one : 0);
  }
  std::sort(ratios.begin(), ratios.end());
  return ratios[1];
}

}  // namespace bench_host

#endif
