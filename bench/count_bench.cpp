// Value counts over 10,000,000 records: the dense (array) and sparse (tree)
// count workers against plain counting in the same run, a std::vector for
// dense and a std::unordered_map for sparse. The argument is the number of
// distinct values (base ids); records carry skewed random values in record
// order, so runs of one value are rare. The workers are called through the
// worker interface, as the context walks call them. Counters: "values" distinct values
// counted, "Mrec/s" records per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/dast/dast_count.h"
#include "kernel/dast/dast_count_cand.h"
#include "kernel/dast/dast_count_worker.h"
#include "kernel/tera/tera_result.h"

namespace {

constexpr int kRecords = 10000000;

// The value of every record for one value count, made once per count.
const std::vector<Large>& record_values(int num_values) {
  static std::vector<Large> values;
  static int made_for = -1;
  if (made_for != num_values) {
    std::mt19937 rng(1234);
    values.resize(kRecords);
    for (Large& v : values) {
      // Skewed: the smaller of two uniform draws favours low ids.
      Large a = (Large)(rng() % (unsigned)num_values), b = (Large)(rng() % (unsigned)num_values);
      v = std::min(a, b);
    }
    made_for = num_values;
  }
  return values;
}

void finish(benchmark::State& state, int values) {
  state.counters["values"] = values;
  state.counters["Mrec/s"] =
      benchmark::Counter((double)kRecords * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void BM_DenseWorker(benchmark::State& state) {
  const int n = (int)state.range(0);
  const std::vector<Large>& values = record_values(n);
  int counted = 0;
  for (auto _ : state) {
    DenseIncrementCountWorker w(nullptr);
    w.init(n);
    w.enable(0, (Large)n);
    MinimalCountWorker* walk = &w;  // the context walks count through the interface
    benchmark::DoNotOptimize(walk);
    for (int r = 0; r < kRecords; ++r) walk->count(r, values[r], 1);
    counted = w.get_num();
    benchmark::DoNotOptimize(counted);
  }
  finish(state, counted);
}

void BM_DenseReferenceVector(benchmark::State& state) {
  const int n = (int)state.range(0);
  const std::vector<Large>& values = record_values(n);
  int counted = 0;
  for (auto _ : state) {
    std::vector<int> cells(n, 0);
    int num = 0;
    for (int r = 0; r < kRecords; ++r)
      if (cells[values[r]]++ == 0) ++num;
    counted = num;
    benchmark::DoNotOptimize(cells.data());
  }
  finish(state, counted);
}

void BM_SparseWorker(benchmark::State& state) {
  const int n = (int)state.range(0);
  const std::vector<Large>& values = record_values(n);
  int counted = 0;
  for (auto _ : state) {
    SparseIncrementCountWorker w(nullptr);
    w.init(n);
    MinimalCountWorker* walk = &w;
    benchmark::DoNotOptimize(walk);
    for (int r = 0; r < kRecords; ++r) walk->count(r, values[r], 1);
    counted = w.get_num();
    benchmark::DoNotOptimize(counted);
  }
  finish(state, counted);
}

void BM_SparseReferenceUnorderedMap(benchmark::State& state) {
  const int n = (int)state.range(0);
  const std::vector<Large>& values = record_values(n);
  int counted = 0;
  for (auto _ : state) {
    std::unordered_map<Large, int> cells;
    for (int r = 0; r < kRecords; ++r) ++cells[values[r]];
    counted = (int)cells.size();
    benchmark::DoNotOptimize(counted);
  }
  finish(state, counted);
}

// The dense relation worker (SUM of a related value) against a vector of
// sums with the same "no value yet" start.
void BM_DenseSumWorker(benchmark::State& state) {
  const int n = (int)state.range(0);
  const std::vector<Large>& values = record_values(n);
  int total = 0;
  for (auto _ : state) {
    DenseSumRelationCountWorker w(nullptr);
    w.init(n);
    w.enable(0, (Large)n);
    MinimalCountWorker* walk = &w;
    benchmark::DoNotOptimize(walk);
    for (int r = 0; r < kRecords; ++r) walk->count(r, values[r], r & 7);
    total = w.get_total();
    benchmark::DoNotOptimize(total);
  }
  finish(state, n);
}

void BM_DenseSumReferenceVector(benchmark::State& state) {
  const int n = (int)state.range(0);
  const std::vector<Large>& values = record_values(n);
  for (auto _ : state) {
    std::vector<int> cells(n, -2);
    int total = 0;
    for (int r = 0; r < kRecords; ++r) {
      int& c = cells[values[r]];
      c = c == -2 ? (r & 7) : c + (r & 7);
      total += r & 7;
    }
    benchmark::DoNotOptimize(total);
    benchmark::DoNotOptimize(cells.data());
  }
  finish(state, n);
}

// The 1,000 most frequent of 1,000,000 counted values made into candidates
// (frequency heap, candidates in the result) against a partial sort of
// (count, id) pairs.
constexpr int kKeep = 1000;

DenseIncrementCountWorker* counted_values() {
  static DenseIncrementCountWorker* w = [] {
    const std::vector<Large>& values = record_values(1000000);
    auto* d = new DenseIncrementCountWorker(nullptr);
    d->init(1000000);
    d->enable(0, 1000000);
    for (int r = 0; r < kRecords; ++r) d->count(r, values[r], 1);
    return d;
  }();
  return w;
}

void BM_FrequentCandidates(benchmark::State& state) {
  DenseIncrementCountWorker* w = counted_values();
  DastCount::Config cfg;
  for (auto _ : state) {
    TeraResult result("q", 0, 1000000, 255, nullptr);
    result.biggestGroup = kKeep;
    CountCandCreator creator(w, &result, nullptr, &cfg);
    benchmark::DoNotOptimize(creator.generate_cands());
  }
}

void BM_FrequentReferencePartialSort(benchmark::State& state) {
  DenseIncrementCountWorker* w = counted_values();
  for (auto _ : state) {
    std::vector<std::pair<int, Large>> rank;
    rank.reserve(1000000);
    for (Large b = 0; b < 1000000; ++b) {
      int c = w->cell(b);
      if (c >= 0) rank.push_back({-c, b});
    }
    std::partial_sort(rank.begin(), rank.begin() + kKeep, rank.end());
    std::vector<std::string> cands;
    for (int i = 0; i < kKeep; ++i) cands.push_back(std::to_string(-rank[i].first));
    benchmark::DoNotOptimize(cands.data());
  }
}

}  // namespace

BENCHMARK(BM_FrequentCandidates)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrequentReferencePartialSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DenseWorker)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DenseReferenceVector)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SparseWorker)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SparseReferenceUnorderedMap)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DenseSumWorker)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DenseSumReferenceVector)->Arg(1000000)->Unit(benchmark::kMillisecond);
