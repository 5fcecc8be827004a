// The bit matrix of flag combinations against what a user would write
// instead, a std::vector of flag lists per entry, in the same run: entries
// with all of three flags (two set, one not set), and scoring every entry by
// the number of flag groups it hits, bucketed by that number, for entries
// hitting at least 1 or at least 3 of the 4 groups. 100,000
// entries of 1 to 6 of 64 flags, low flags more frequent.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "kernel/tera/tera_count.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_result.h"

namespace {

constexpr int kEntries = 100000;
constexpr int kValues = 64;
const int kQuery[] = {1, 3, ~2};
const std::vector<std::vector<int>> kGroups = {{0, 1}, {2, 3, 4}, {5, 9}, {6, 7, 30}};

struct Data {
    std::vector<std::vector<int>> rows;  // the plain form: flags of each entry
    TeraCount count{kEntries, kValues};
    Data() {
        std::mt19937 rng(11);
        rows.resize(kEntries);
        for (auto& row : rows) {
            int n = 1 + (int)(rng() % 6);
            while ((int)row.size() < n) {
                int v = (int)std::min(rng() % kValues, rng() % kValues);
                if (std::find(row.begin(), row.end(), v) == row.end())
                    row.push_back(v);
            }
        }
        for (int e = 0; e < kEntries; e++)
            count.set_flags_horizontal(e, (int)rows[e].size(), rows[e].data());
    }
};

const Data& data() {
    static Data d;
    return d;
}

bool row_has(const std::vector<int>& row, int v) {
    return std::find(row.begin(), row.end(), v) != row.end();
}

void BM_CountExact(benchmark::State& state) {
    const Data& d = data();
    for (auto _ : state) {
        ZodAttach at;
        VBit* v = d.count.get_exact(3, kQuery, &at);
        benchmark::DoNotOptimize(v[0]);
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_CountExact);

void BM_PlainExact(benchmark::State& state) {
    const Data& d = data();
    std::vector<VBit> out((kEntries + 63) / 64);
    for (auto _ : state) {
        std::fill(out.begin(), out.end(), 0);
        for (int e = 0; e < kEntries; e++) {
            const auto& row = d.rows[e];
            if (row_has(row, 1) && row_has(row, 3) && !row_has(row, 2))
                out[e >> 6] |= (VBit)1 << (e & 63);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_PlainExact);

void BM_CountMatch(benchmark::State& state) {
    const Data& d = data();
    ZodAttach at;
    std::vector<VBit*> vectors;
    for (const auto& g : kGroups)
        vectors.push_back(d.count.get_group((int)g.size(), g.data(), &at));
    // The quality of the fewest hits asked for (the argument).
    TeraEval::Eval* eval = TeraEval::get_model_func(TeraEval::QUERY, 0);
    int min_value = eval((int)kGroups.size(), (int)state.range(0), 0);
    for (auto _ : state) {
        TeraResult result("q", min_value, kEntries, -1, nullptr);
        d.count.match(&result, (int)vectors.size(), vectors.data(), TeraEval::QUERY);
        benchmark::DoNotOptimize(result.candGroups);
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_CountMatch)->Arg(1)->Arg(3);

// Counts per entry in a std::vector<int>, then the entries listed per count
// from the fewest hits asked for (the argument) up.
void BM_PlainMatch(benchmark::State& state) {
    const Data& d = data();
    std::vector<int> group_of(kValues, -1);
    for (int g = 0; g < (int)kGroups.size(); g++)
        for (int v : kGroups[g])
            group_of[v] = g;
    std::vector<int> counts(kEntries);
    std::vector<std::vector<int>> by_count(kGroups.size() + 1);
    for (auto _ : state) {
        for (int e = 0; e < kEntries; e++) {
            unsigned hit = 0;
            for (int v : d.rows[e])
                if (group_of[v] >= 0)
                    hit |= 1u << group_of[v];
            counts[e] = __builtin_popcount(hit);
        }
        for (auto& list : by_count)
            list.clear();
        for (int e = 0; e < kEntries; e++)
            if (counts[e] >= state.range(0))
                by_count[counts[e]].push_back(e);
        benchmark::DoNotOptimize(by_count.data());
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_PlainMatch)->Arg(1)->Arg(3);

}  // namespace
