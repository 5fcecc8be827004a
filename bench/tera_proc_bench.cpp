// Bit-sliced counters: streaming addition of planes (carry-save batches of
// eight) and the selection of candidates from the finished counts, against
// a loop over plain per-entry integers doing the same counting.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_proc.h"
#include "kernel/tera/tera_result.h"

namespace {

constexpr int kWords = 1024;  // 65,536 entries

std::vector<std::vector<VBit>> planes(int n) {
    std::mt19937_64 rng(5);
    std::vector<std::vector<VBit>> out(n, std::vector<VBit>(kWords));
    for (auto& p : out)
        for (VBit& w : p)
            w = rng() & rng();
    return out;
}

void BM_ProcAdd(benchmark::State& state) {
    auto in = planes((int)state.range(0));
    for (auto _ : state) {
        TeraProc proc(6, 64 * kWords);
        for (auto& p : in)
            proc.add(p.data());
        proc.finish();
        benchmark::DoNotOptimize(proc.countArray[0][0]);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 64 * kWords);
}
BENCHMARK(BM_ProcAdd)->Arg(8)->Arg(32);

void BM_PlainAdd(benchmark::State& state) {
    auto in = planes((int)state.range(0));
    std::vector<unsigned char> counts(64 * kWords);
    for (auto _ : state) {
        std::fill(counts.begin(), counts.end(), 0);
        for (auto& p : in)
            for (int w = 0; w < kWords; w++)
                for (int b = 0; b < 64; b++)
                    counts[64 * w + b] += (p[w] >> b) & 1;
        benchmark::DoNotOptimize(counts.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 64 * kWords);
}
BENCHMARK(BM_PlainAdd)->Arg(8)->Arg(32);

void BM_ProcGetCands(benchmark::State& state) {
    auto in = planes(32);
    TeraProc proc(6, 64 * kWords);
    for (auto& p : in)
        proc.add(p.data());
    proc.finish();
    TeraEval::Eval* eval = TeraEval::get_model_func(TeraEval::QUERY, 0);
    for (auto _ : state) {
        TeraResult result("q", 0, 100, -1, nullptr);
        proc.get_cands(0, 0, nullptr, 32, eval, 0, &result, 0);
        benchmark::DoNotOptimize(result.candGroups);
    }
}
BENCHMARK(BM_ProcGetCands);

}  // namespace
