// AVLMap and StrAvlTree against std::map: insertion, lookup and erasure of
// random keys.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_avl.h"

namespace {

// The second argument of the AVLMap benchmarks switches the allocator's
// pools on for their duration, as the native host runs the library.
class Pooling {
public:
    explicit Pooling(const benchmark::State& state) : on_(state.range(1) != 0) {
        if (on_)
            zod_alloc_init(2000);
    }
    ~Pooling() {
        if (on_)
            zod_alloc_init(0);
    }

private:
    bool on_;
};

std::vector<VInt> random_keys(size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::vector<VInt> keys(n);
    for (VInt& k : keys)
        k = static_cast<VInt>(rng());
    return keys;
}

std::vector<std::string> random_words(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> words(n);
    for (std::string& w : words) {
        size_t len = 4 + rng() % 12;
        for (size_t i = 0; i < len; ++i)
            w.push_back(static_cast<char>('a' + rng() % 26));
    }
    return words;
}

void BM_AvlMapInsert(benchmark::State& state) {
    Pooling pooling(state);
    auto keys = random_keys(static_cast<size_t>(state.range(0)), 1);
    for (auto _ : state) {
        AVLMap<int> map(0);
        for (VInt k : keys)
            map[k] = 1;
        benchmark::DoNotOptimize(map.rootNode);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdMapInsert(benchmark::State& state) {
    auto keys = random_keys(static_cast<size_t>(state.range(0)), 1);
    for (auto _ : state) {
        std::map<VInt, int> map;
        for (VInt k : keys)
            map[k] = 1;
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_AvlMapLookup(benchmark::State& state) {
    Pooling pooling(state);
    auto keys = random_keys(static_cast<size_t>(state.range(0)), 2);
    AVLMap<int> map(0);
    for (VInt k : keys)
        map[k] = 1;
    std::shuffle(keys.begin(), keys.end(), std::mt19937(3));
    for (auto _ : state) {
        long hits = 0;
        for (VInt k : keys)
            hits += map.has(k);
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdMapLookup(benchmark::State& state) {
    auto keys = random_keys(static_cast<size_t>(state.range(0)), 2);
    std::map<VInt, int> map;
    for (VInt k : keys)
        map[k] = 1;
    std::shuffle(keys.begin(), keys.end(), std::mt19937(3));
    for (auto _ : state) {
        long hits = 0;
        for (VInt k : keys)
            hits += map.count(k);
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_AvlMapErase(benchmark::State& state) {
    Pooling pooling(state);
    auto keys = random_keys(static_cast<size_t>(state.range(0)), 4);
    auto order = keys;
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    for (auto _ : state) {
        state.PauseTiming();
        AVLMap<int> map(0);
        for (VInt k : keys)
            map[k] = 1;
        state.ResumeTiming();
        for (VInt k : order)
            map.erase(k);
        benchmark::DoNotOptimize(map.rootNode);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdMapErase(benchmark::State& state) {
    auto keys = random_keys(static_cast<size_t>(state.range(0)), 4);
    auto order = keys;
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    for (auto _ : state) {
        state.PauseTiming();
        std::map<VInt, int> map;
        for (VInt k : keys)
            map[k] = 1;
        state.ResumeTiming();
        for (VInt k : order)
            map.erase(k);
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StrAvlTreeInsert(benchmark::State& state) {
    auto words = random_words(static_cast<size_t>(state.range(0)), 6);
    for (auto _ : state) {
        StrAvlTree<int> tree(0);
        for (const std::string& w : words)
            tree.insert(w.c_str()) = 1;
        benchmark::DoNotOptimize(tree.heapSize);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdStringMapInsert(benchmark::State& state) {
    auto words = random_words(static_cast<size_t>(state.range(0)), 6);
    for (auto _ : state) {
        std::map<std::string, int> map;
        for (const std::string& w : words)
            map[w] = 1;
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StrAvlTreeLookup(benchmark::State& state) {
    auto words = random_words(static_cast<size_t>(state.range(0)), 7);
    StrAvlTree<int> tree(0);
    for (const std::string& w : words)
        tree.insert(w.c_str()) = 1;
    std::shuffle(words.begin(), words.end(), std::mt19937(8));
    const StrAvlTree<int>& lookup = tree;
    for (auto _ : state) {
        long hits = 0;
        for (const std::string& w : words)
            hits += lookup.search(w.c_str());
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdStringMapLookup(benchmark::State& state) {
    auto words = random_words(static_cast<size_t>(state.range(0)), 7);
    std::map<std::string, int> map;
    for (const std::string& w : words)
        map[w] = 1;
    std::shuffle(words.begin(), words.end(), std::mt19937(8));
    for (auto _ : state) {
        long hits = 0;
        for (const std::string& w : words)
            hits += map.find(w)->second;
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_AvlMapInsert)->ArgsProduct({{1 << 10, 1 << 14, 1 << 17}, {0, 1}});
BENCHMARK(BM_StdMapInsert)->Arg(1 << 10)->Arg(1 << 14)->Arg(1 << 17);
BENCHMARK(BM_AvlMapLookup)->ArgsProduct({{1 << 10, 1 << 14, 1 << 17}, {0, 1}});
BENCHMARK(BM_StdMapLookup)->Arg(1 << 10)->Arg(1 << 14)->Arg(1 << 17);
BENCHMARK(BM_AvlMapErase)->ArgsProduct({{1 << 10, 1 << 14, 1 << 17}, {0, 1}});
BENCHMARK(BM_StdMapErase)->Arg(1 << 10)->Arg(1 << 14)->Arg(1 << 17);
BENCHMARK(BM_StrAvlTreeInsert)->Arg(1 << 10)->Arg(1 << 13)->Arg(1 << 16);
BENCHMARK(BM_StdStringMapInsert)->Arg(1 << 10)->Arg(1 << 13)->Arg(1 << 16);
BENCHMARK(BM_StrAvlTreeLookup)->Arg(1 << 10)->Arg(1 << 13)->Arg(1 << 16);
BENCHMARK(BM_StdStringMapLookup)->Arg(1 << 10)->Arg(1 << 13)->Arg(1 << 16);
