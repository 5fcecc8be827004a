// What the host gave a run of parallel figures. A virtual machine's cores
// may be shared with other guests: on a busy host several busy threads take
// longer than one, although the guest's own load is low. A scheduler may
// wake threads that slept onto cores already busy with others of the
// batch. And a line one core wrote may take several times longer to reach
// another than on a bare machine. Benchmarks of parts report these beside
// their ratios, measured in the same run.
#ifndef BENCH_HOST_H
#define BENCH_HOST_H

#include <pthread.h>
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

// Pins the calling thread to `cpu`; whether it could.
inline bool pin_to(int cpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
}

// The time a line written on one core takes to be read on another: two
// threads hand a counter back and forth, each waiting for the other's
// write; half a hand-over, the median of three rounds of 20,000 or 20 ms.
// A search in parts pays it wherever a thread reads what another wrote
// (the candidates of a recall, the swept intervals): measured 190 ns
// between any two cores of a nested virtual machine. The two threads are
// pinned to two of the cores the process may use: left to the scheduler,
// right after a row's searches and the wake probe's threads they were
// often put on one core, where the figure reads the scheduler's slices
// (milliseconds), as it still does where only one core is allowed; -1
// when not one hand-over came in the time.
inline double line_transfer_ns() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int here = sched_getcpu();
  int there = -1;
  if (here >= 0 && pthread_getaffinity_np(pthread_self(), sizeof allowed, &allowed) == 0)
    for (int c = 0; c < CPU_SETSIZE && there < 0; ++c)
      if (c != here && CPU_ISSET(c, &allowed)) there = c;
  const bool pinned = there >= 0 && pin_to(here);
  std::vector<double> rounds;
  for (int r = 0; r < 3; ++r) {
    constexpr int kHandOvers = 20'000;
    struct alignas(64) Line {
      std::atomic<int> value{0};
    } line;
    std::atomic<bool> stop{false}, ready{false};
    std::thread partner([&] {
      if (pinned) pin_to(there);
      ready.store(true, std::memory_order_release);
      for (int i = 0; i < kHandOvers; ++i) {
        while (line.value.load(std::memory_order_acquire) != 2 * i + 1)
          if (stop.load(std::memory_order_relaxed)) return;
        line.value.store(2 * i + 2, std::memory_order_release);
      }
    });
    // The partner starts on this thread's core: until it has moved away, a
    // hand-over waited for this thread's time slice (4 ms).
    while (!ready.load(std::memory_order_acquire)) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + std::chrono::milliseconds(20);
    // Whether the partner wrote `value` before the time ran out.
    auto came = [&](int value) {
      for (unsigned spins = 1; line.value.load(std::memory_order_acquire) != value; ++spins)
        if (spins % 256 == 0 && std::chrono::steady_clock::now() >= until) return false;
      return true;
    };
    int done = 0;
    for (; done < kHandOvers; ++done) {
      line.value.store(2 * done + 1, std::memory_order_release);
      if (!came(2 * done + 2)) break;
    }
    stop = true;
    partner.join();
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    rounds.push_back(done > 0 ? ns / (2.0 * done) : -1);
  }
  if (pinned) pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed);
  std::sort(rounds.begin(), rounds.end());
  return rounds[1];
}

}  // namespace bench_host

#endif
