// Levenshtein over a dictionary of 4,096 entries of one length (64 aligned
// sections): the 64-slot kernel edit_leven against a plain per-entry
// dynamic program and against the single-word bit-parallel TeraTokenWord,
// in the same run. Items per second are entry-cells per second (query
// positions times entry tokens, summed over the entries compared). The
// kernel figure covers the kernel alone, not the counters fed from it.
// BM_EditLevenRatios times all three on the same data (thread CPU time) and reports
// kernel_vs_dp and kernel_vs_word (how many times faster the kernel is),
// and mismatches (0 when the three agree).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "kernel/tera/tera_edit_tableau.h"
#include "kernel/tera/tera_token_word.h"

namespace {

constexpr int SECTIONS = 64;

struct Dict {
    int m = 0, n = 0;
    std::string query;
    std::vector<std::string> entries;     // SECTIONS * 64, all of length n
    std::vector<std::vector<VBit>> cols;  // per query position, n words a section
    std::vector<const VBit*> module;
};

Dict make_dict(int m, int n) {
    Dict d;
    d.m = m;
    d.n = n;
    std::mt19937 rng((unsigned)(m * 131 + n));
    for (int i = 0; i < m; ++i)
        d.query.push_back((char)('a' + rng() % 26));
    for (int e = 0; e < SECTIONS * 64; ++e) {
        std::string w;
        for (int j = 0; j < n; ++j)
            w.push_back(e % 3 == 0 && j < m && rng() % 4 ? d.query[(size_t)j]
                                                         : (char)('a' + rng() % 26));
        d.entries.push_back(w);
    }
    d.cols.assign((size_t)m, std::vector<VBit>((size_t)(SECTIONS * n), 0));
    for (int e = 0; e < SECTIONS * 64; ++e)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < m; ++i)
                if (d.entries[(size_t)e][(size_t)j] == d.query[(size_t)i])
                    d.cols[(size_t)i][(size_t)((e / 64) * n + j)] |= (VBit)1 << (e % 64);
    for (auto& c : d.cols)
        d.module.push_back(c.data());
    return d;
}

const Dict& dict(int m, int n) {
    static std::vector<Dict> cache;
    for (const Dict& d : cache)
        if (d.m == m && d.n == n)
            return d;
    cache.push_back(make_dict(m, n));
    return cache.back();
}

int plain_leven(const std::string& a, const std::string& b, std::vector<int>& row) {
    size_t n = b.size();
    row.resize(n + 1);
    for (size_t j = 0; j <= n; ++j)
        row[j] = (int)j;
    for (size_t i = 1; i <= a.size(); ++i) {
        int diag = row[0];
        row[0] = (int)i;
        for (size_t j = 1; j <= n; ++j) {
            int up = row[j];
            row[j] = std::min({up + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[n];
}

// One pass of each method; the results land in `dist` (per entry).
void run_kernel(const Dict& d, std::vector<VBit>& work, std::vector<int>* dist) {
    size_t len = (size_t)std::max(d.m, d.n);
    VBit* w[4];
    for (size_t k = 0; k < 4; ++k)
        w[k] = work.data() + k * len;
    for (int s = 0; s < SECTIONS; ++s) {
        int r = edit_leven(s * d.n, d.n, d.m, d.module.data(), w[0], w[1], w[2], w[3]);
        if (dist != nullptr)
            for (int e = 0; e < 64; ++e) {
                int c = 0;
                for (int k = 0; k < -r; ++k)
                    c += (int)((w[0][k] >> e) & 1) - (int)((w[1][k] >> e) & 1);
                (*dist)[(size_t)(s * 64 + e)] = std::max(d.m, d.n) - c;
            }
        benchmark::DoNotOptimize(w[0][0]);
    }
}

void run_dp(const Dict& d, std::vector<int>& row, std::vector<int>& dist) {
    for (size_t e = 0; e < d.entries.size(); ++e)
        dist[e] = plain_leven(d.query, d.entries[e], row);
}

void run_word(const Dict& d, const TeraTokenWord& w, std::vector<int>& dist) {
    for (size_t e = 0; e < d.entries.size(); ++e)
        dist[e] = w.leven(reinterpret_cast<const Token*>(d.entries[e].c_str()), nullptr, 0);
}

int64_t cells(const Dict& d) { return (int64_t)d.m * d.n * (int64_t)d.entries.size(); }

void BM_EditLevenKernel(benchmark::State& state) {
    const Dict& d = dict((int)state.range(0), (int)state.range(1));
    std::vector<VBit> work((size_t)(4 * std::max(d.m, d.n)));
    for (auto _ : state)
        run_kernel(d, work, nullptr);
    state.SetItemsProcessed(state.iterations() * cells(d));
}

void BM_EditLevenPlainDp(benchmark::State& state) {
    const Dict& d = dict((int)state.range(0), (int)state.range(1));
    std::vector<int> row, dist(d.entries.size());
    for (auto _ : state) {
        run_dp(d, row, dist);
        benchmark::DoNotOptimize(dist.data());
    }
    state.SetItemsProcessed(state.iterations() * cells(d));
}

void BM_EditLevenTokenWord(benchmark::State& state) {
    const Dict& d = dict((int)state.range(0), (int)state.range(1));
    TeraTokenWord w;
    w.build(reinterpret_cast<const Token*>(d.query.c_str()));
    std::vector<int> dist(d.entries.size());
    for (auto _ : state) {
        run_word(d, w, dist);
        benchmark::DoNotOptimize(dist.data());
    }
    state.SetItemsProcessed(state.iterations() * cells(d));
}

// Thread CPU time, so that a loaded machine does not skew the ratios.
double cpu_now() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

template <class F>
double seconds(F&& f, int reps) {
    double t0 = cpu_now();
    for (int k = 0; k < reps; ++k)
        f();
    return cpu_now() - t0;
}

void BM_EditLevenRatios(benchmark::State& state) {
    const Dict& d = dict((int)state.range(0), (int)state.range(1));
    std::vector<VBit> work((size_t)(4 * std::max(d.m, d.n)));
    std::vector<int> row, kd(d.entries.size()), dd(d.entries.size()), wd(d.entries.size());
    TeraTokenWord w;
    w.build(reinterpret_cast<const Token*>(d.query.c_str()));
    run_kernel(d, work, &kd);
    run_dp(d, row, dd);
    run_word(d, w, wd);
    long mismatches = 0;
    for (size_t e = 0; e < kd.size(); ++e)
        mismatches += (kd[e] != dd[e]) + (wd[e] != dd[e]);
    double tk = 0, td = 0, tw = 0;
    for (auto _ : state) {
        for (int round = 0; round < 20; ++round) {  // interleaved against drift
            tk += seconds([&] { run_kernel(d, work, nullptr); }, 1);
            td += seconds([&] { run_dp(d, row, dd); }, 1);
            tw += seconds([&] { run_word(d, w, wd); }, 1);
        }
    }
    state.counters["kernel_vs_dp"] = td / tk;
    state.counters["kernel_vs_word"] = tw / tk;
    state.counters["kernel_cells_per_s"] = 20.0 * (double)state.iterations() * cells(d) / tk;
    state.counters["mismatches"] = (double)mismatches;
}

void shapes(benchmark::internal::Benchmark* b) {
    b->Args({8, 8})->Args({12, 10})->Args({16, 16})->Args({6, 24})->Args({40, 40});
}

BENCHMARK(BM_EditLevenKernel)->Apply(shapes);
BENCHMARK(BM_EditLevenPlainDp)->Apply(shapes);
BENCHMARK(BM_EditLevenTokenWord)->Apply(shapes);
BENCHMARK(BM_EditLevenRatios)->Apply(shapes)->Iterations(3);

}  // namespace
