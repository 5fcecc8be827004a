// The ids of a bit row (a group's run ids, a part's view of the shared
// runs): every way this machine may take them, over 15,000 words (a date
// field's runs of a million records) at densities from a tenth of an id a
// word to twenty-five. Sixteen rows of each density are taken in turn, so
// that a form's branches cannot learn one row. "ns_per_word" for each form;
// "x_vs_plain" is the plain walk's time over the form's (higher is better),
// in the same run. Arg: ids per hundred words.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "kernel/dare/dare_hit_slots.h"

namespace {

constexpr size_t kWords = 15000;
constexpr int kRows = 16;

struct Rows {
  std::vector<std::vector<uint64_t>> bits;
  std::vector<size_t> counts;
};

Rows make_rows(size_t ids) {
  Rows r;
  std::mt19937_64 rng(ids + 1);
  for (int k = 0; k < kRows; ++k) {
    std::vector<uint64_t> row(kWords, 0);
    for (size_t i = 0; i < ids; ++i) {
      const uint64_t b = rng() % (kWords * 64);
      row[b / 64] |= uint64_t(1) << (b % 64);
    }
    size_t count = 0;
    for (uint64_t w : row)
      count += size_t(__builtin_popcountll(w));
    r.bits.push_back(std::move(row));
    r.counts.push_back(count);
  }
  return r;
}

// Nanoseconds a row takes `kernel` on average over all rows, once each.
double time_rows(DareIdsOfBits kernel, const Rows& r, std::vector<Large>* out) {
  const auto t0 = std::chrono::steady_clock::now();
  size_t sum = 0;
  for (int k = 0; k < kRows; ++k)
    sum += kernel(r.bits[size_t(k)].data(), kWords, 0, out->data(), r.counts[size_t(k)]);
  benchmark::DoNotOptimize(sum);
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / kRows;
}

size_t dispatch(const uint64_t* words, size_t n, Large base, Large* out, size_t room) {
  return dare_ids_of_bits(words, n, base, out, room);
}

void BM_IdsOfBits(benchmark::State& state) {
  const size_t ids = size_t(state.range(0)) * kWords / 100;
  const Rows rows = make_rows(ids);
  std::vector<Large> out(2 * ids + 64);
  std::vector<DareIdsOfBits> kernels = dare_ids_of_bits_kernels();
  kernels.push_back(dispatch);
  std::vector<double> ns(kernels.size(), 0);
  for (auto _ : state)
    for (size_t k = 0; k < kernels.size(); ++k)
      ns[k] += time_rows(kernels[k], rows, &out);
  const double iters = double(state.iterations());
  // The forms in the order dare_ids_of_bits_kernels lists them, then the
  // dispatch's choice.
  for (size_t k = 0; k < kernels.size(); ++k) {
    const std::string name = k + 1 == kernels.size() ? "dispatch" : "form" + std::to_string(k);
    state.counters[name + "_ns_per_word"] = ns[k] / iters / double(kWords);
    state.counters[name + "_x_vs_plain"] = ns[0] / ns[k];
  }
}
BENCHMARK(BM_IdsOfBits)->Arg(10)->Arg(25)->Arg(50)->Arg(100)->Arg(200)->Arg(400)->Arg(1000)->Arg(2500);

}  // namespace
