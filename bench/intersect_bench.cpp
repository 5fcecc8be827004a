// Id-list intersection against std::set_intersection on the same ids written
// out: two explicit lists of equal size, a short list against a long one, and
// two interval lists (which the reference must expand to ids first).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <vector>

#include "kernel/tera/tera_intersect.h"
#include "kernel/zod/zod_alloc.h"

namespace {

typedef std::vector<Large> Vals;

// About `n` ascending ids drawn with density 1 / `spread`.
Vals ids(size_t n, unsigned spread, unsigned seed) {
    std::mt19937 rng(seed);
    Vals v;
    Large id = 1;
    while (v.size() < n) {
        id += 1 + rng() % spread;
        v.push_back(id);
    }
    return v;
}

// `n` intervals of 1 to 64 ids with gaps of 0 to 63.
Vals intervals(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Vals v;
    Large pos = 1;
    for (size_t i = 0; i < n; ++i) {
        Large len = 1 + rng() % 64;
        v.push_back(pos);
        v.push_back(pos + len);
        pos += len + rng() % 64;
    }
    return v;
}

Vals expand(const Vals& ft) {
    Vals out;
    for (size_t i = 0; i < ft.size(); i += 2)
        for (Large id = ft[i]; id < ft[i + 1]; ++id)
            out.push_back(id);
    return out;
}

void run_cut(benchmark::State& state, const Vals& a, const Vals& b) {
    ZodAttach at;
    for (auto _ : state) {
        Large* out = nullptr;
        int n = TeraIntersect::cut_single_single(&out, (int)a.size(), a.data(), 0, (int)b.size(),
                                                 b.data(), 0, &at);
        benchmark::DoNotOptimize(n);
        at.release();
    }
}

void run_std(benchmark::State& state, const Vals& a, const Vals& b) {
    Vals out;
    out.reserve(std::min(a.size(), b.size()));
    for (auto _ : state) {
        out.clear();
        std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
        benchmark::DoNotOptimize(out.data());
    }
}

const Vals& equal_a() { static const Vals v = ids(100000, 4, 1); return v; }
const Vals& equal_b() { static const Vals v = ids(100000, 4, 2); return v; }
const Vals& short_a() { static const Vals v = ids(100, 40000, 3); return v; }
const Vals& long_b() { static const Vals v = ids(1000000, 4, 4); return v; }
const Vals& ft_a() { static const Vals v = intervals(20000, 5); return v; }
const Vals& ft_b() { static const Vals v = intervals(20000, 6); return v; }

void BM_CutEqual(benchmark::State& s) { run_cut(s, equal_a(), equal_b()); }
void BM_StdEqual(benchmark::State& s) { run_std(s, equal_a(), equal_b()); }
void BM_CutSkewed(benchmark::State& s) { run_cut(s, short_a(), long_b()); }
void BM_StdSkewed(benchmark::State& s) { run_std(s, short_a(), long_b()); }

void BM_CutIntervals(benchmark::State& state) {
    const Vals& a = ft_a();
    const Vals& b = ft_b();
    ZodAttach at;
    for (auto _ : state) {
        Large* out = nullptr;
        int n = TeraIntersect::cut_fromto_fromto(&out, (int)a.size(), a.data(), 0, (int)b.size(),
                                                 b.data(), 0, &at);
        benchmark::DoNotOptimize(n);
        at.release();
    }
}

void BM_StdIntervalsExpanded(benchmark::State& state) {
    static const Vals a = expand(ft_a());
    static const Vals b = expand(ft_b());
    run_std(state, a, b);
}

BENCHMARK(BM_CutEqual);
BENCHMARK(BM_StdEqual);
BENCHMARK(BM_CutSkewed);
BENCHMARK(BM_StdSkewed);
BENCHMARK(BM_CutIntervals);
BENCHMARK(BM_StdIntervalsExpanded);

}  // namespace
