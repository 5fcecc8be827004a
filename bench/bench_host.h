// What the host gave a run of parallel figures. A virtual machine's cores
// may be shared with other guests: on a busy host several busy threads take
// longer than one, although the guest's own load is low. And a scheduler
// may wake threads that slept onto cores already busy with others of the
// batch. Benchmarks of parts report both beside their ratios, measured in
// the same run.
#ifndef BENCH_HOST_H
#define BENCH_HOST_H

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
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

// Busy for `work` on the calling thread's core.
inline void busy_for(std::chrono::microseconds work) {
  const auto until = std::chrono::steady_clock::now() + work;
  while (std::chrono::steady_clock::now() < until) {
  }
}

// The share of `rounds` batches, each after `gap_us` microseconds asleep,
// in which `threads` threads (the caller and the workers it wakes) did not
// run on as many cores: each records its core in the middle of a batch of
// 300 us. About 0 where the scheduler spreads woken threads over idle
// cores; a kernel that packs them onto busy ones (seen on virtual machines)
// leaves two parts of a search on one core after an idle spell. -1 where
// the core is not known.
inline double stacked_wakes(int threads, int rounds = 40, int gap_us = 5000) {
  if (threads < 2) return 0;
  std::mutex mu;
  std::condition_variable cv;
  int round = 0;  // under mu; -1 ends
  std::vector<int> cpu((size_t)threads, -1);
  std::atomic<int> done{0};
  auto task = [&](size_t slot) {
    busy_for(std::chrono::microseconds(150));
    cpu[slot] = sched_getcpu();
    busy_for(std::chrono::microseconds(150));
    done.fetch_add(1);
  };
  std::vector<std::thread> workers;
  for (int t = 1; t < threads; ++t)
    workers.emplace_back([&, t] {
      int seen = 0;
      for (;;) {
        {
          std::unique_lock<std::mutex> hold(mu);
          cv.wait(hold, [&] { return round != seen; });
          if (round < 0) return;
          seen = round;
        }
        task((size_t)t);
      }
    });
  int stacked = 0;
  for (int r = 1; r <= rounds; ++r) {
    std::this_thread::sleep_for(std::chrono::microseconds(gap_us));
    done = 0;
    {
      std::lock_guard<std::mutex> hold(mu);
      round = r;
    }
    cv.notify_all();
    task(0);
    while (done.load() < threads) {
    }
    if (*std::min_element(cpu.begin(), cpu.end()) < 0) {
      stacked = -rounds;
      break;
    }
    stacked += std::set<int>(cpu.begin(), cpu.end()).size() < (size_t)threads;
  }
  {
    std::lock_guard<std::mutex> hold(mu);
    round = -1;
  }
  cv.notify_all();
  for (std::thread& w : workers) w.join();
  return (double)stacked / rounds;
}

}  // namespace bench_host

#endif
