// What a batch of the task pool costs after its helpers have been idle.
//
// A search with parts runs a batch soon after it starts; the pool's helpers
// have slept since the search before. BM_TaskPoolAfterIdle sleeps `gap`
// microseconds, then times one batch of 8 tasks of `task` microseconds of
// work each on 8 threads (the caller included), and reports:
//   threads_joined  median number of threads that ran a task of the batch;
//   x_vs_serial     batch time / the tasks' time on one thread (8 x task):
//                   0.125 is a perfect spread, 1 no help at all.
// A gap of 0 finds the helpers still spinning from the batch before.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "bench/bench_host.h"
#include "kernel/zod/zod_task_pool.h"

namespace {

constexpr int kTasks = 8;
using bench_host::busy_for;

// Args: idle gap, work per task, both in microseconds.
void BM_TaskPoolAfterIdle(benchmark::State& state) {
  const std::chrono::microseconds gap(state.range(0)), work(state.range(1));
  ZodTaskPool::get().run(kTasks, kTasks, [&](size_t) { busy_for(work); });  // helpers exist
  std::vector<double> joined;
  double total_us = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(gap);
    std::mutex lock;
    std::set<std::thread::id> threads;
    const auto t0 = std::chrono::steady_clock::now();
    ZodTaskPool::get().run(kTasks, kTasks, [&](size_t) {
      busy_for(work);
      std::lock_guard<std::mutex> hold(lock);
      threads.insert(std::this_thread::get_id());
    });
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(us / 1e6);
    total_us += us;
    joined.push_back((double)threads.size());
  }
  std::sort(joined.begin(), joined.end());
  state.counters["threads_joined"] = joined[joined.size() / 2];
  state.counters["x_vs_serial"] =
      total_us / (double)state.iterations() / (double)(kTasks * state.range(1));
}

BENCHMARK(BM_TaskPoolAfterIdle)
    ->ArgsProduct({{0, 200, 2000, 20000}, {50, 200}})
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
