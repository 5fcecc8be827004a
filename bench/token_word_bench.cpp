// Levenshtein distance of word pairs of 5 to 15 tokens: the bit-parallel
// token word (query compiled once, compared with every entry) against a
// plain two-row dynamic-programming table in the same run. Items per second
// are compared pairs per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kernel/tera/tera_token_word.h"

namespace {

struct Pairs {
    std::vector<std::string> queries, entries;
};

// 64 queries against 256 entries, lengths 5 to 15 over 26 tokens; entries
// are partly edited copies of queries so that distances vary.
const Pairs& pairs() {
    static const Pairs p = [] {
        Pairs r;
        std::mt19937 rng(11);
        auto word = [&rng]() {
            std::string w;
            size_t len = 5 + rng() % 11;
            for (size_t i = 0; i < len; ++i)
                w.push_back(static_cast<char>('a' + rng() % 26));
            return w;
        };
        for (int i = 0; i < 64; ++i)
            r.queries.push_back(word());
        for (int i = 0; i < 256; ++i) {
            std::string e = (i % 2) ? word() : r.queries[(size_t)i % 64];
            if (i % 2 == 0 && e.size() > 5) {
                e[rng() % e.size()] = 'z';
                e.erase(rng() % e.size(), 1);
            }
            r.entries.push_back(e);
        }
        return r;
    }();
    return p;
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

void BM_TokenWordLeven(benchmark::State& state) {
    const Pairs& p = pairs();
    std::vector<TeraTokenWord> words(p.queries.size());
    for (size_t i = 0; i < p.queries.size(); ++i)
        words[i].build(reinterpret_cast<const Token*>(p.queries[i].c_str()));
    long sum = 0;
    for (auto _ : state) {
        for (const TeraTokenWord& w : words)
            for (const std::string& e : p.entries)
                sum += w.leven(reinterpret_cast<const Token*>(e.c_str()), nullptr, 0);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)(words.size() * p.entries.size()));
}
BENCHMARK(BM_TokenWordLeven);

void BM_PlainDpLeven(benchmark::State& state) {
    const Pairs& p = pairs();
    std::vector<int> row;
    long sum = 0;
    for (auto _ : state) {
        for (const std::string& q : p.queries)
            for (const std::string& e : p.entries)
                sum += plain_leven(q, e, row);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() *
                            (int64_t)(p.queries.size() * p.entries.size()));
}
BENCHMARK(BM_PlainDpLeven);

// Both sides agree, so the figures compare the same work.
void BM_TokenWordLevenChecked(benchmark::State& state) {
    const Pairs& p = pairs();
    std::vector<int> row;
    long mismatches = 0;
    for (auto _ : state) {
        for (const std::string& q : p.queries) {
            TeraTokenWord w;
            w.build(reinterpret_cast<const Token*>(q.c_str()));
            for (const std::string& e : p.entries)
                mismatches += w.leven(reinterpret_cast<const Token*>(e.c_str()), nullptr, 0) !=
                              plain_leven(q, e, row);
        }
        benchmark::DoNotOptimize(mismatches);
    }
    state.counters["mismatches"] = (double)mismatches;
}
BENCHMARK(BM_TokenWordLevenChecked)->Iterations(1);

}  // namespace
