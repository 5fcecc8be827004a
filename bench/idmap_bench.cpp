// Id maps of 1 million keys holding 5 million distinct ids (1 to 9 per key):
// building (the layout choice included), the reverse mapping, look-ups by key
// and by id, and loading a saved map streamed (copied) against mapped.
// Counters: "words_per_key" is the size of the chosen layout in 32-bit words
// per key.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"

namespace {

constexpr Large kKeys = 1000000;

typedef ZodBulk::List List;

// The lists of every key, kept for the whole run.
struct Data {
    ZodBulk pool{1 << 20};
    std::vector<List*> lists;
    VInt totalIds = 0;

    Data() : lists(kKeys) {
        std::mt19937 rng(11);
        std::vector<int> lens(kKeys);
        for (int& len : lens) {
            len = 1 + (int)(rng() % 9);
            totalIds += len;
        }
        std::vector<Large> ids((size_t)totalIds);
        std::iota(ids.begin(), ids.end(), 0);
        std::shuffle(ids.begin(), ids.end(), rng);
        VInt at = 0;
        for (Large k = 0; k < kKeys; ++k) {
            List* l = pool.get(lens[k]);
            std::copy(ids.begin() + at, ids.begin() + at + lens[k], l->array);
            std::sort(l->begin(), l->end());
            at += lens[k];
            lists[k] = l;
        }
    }
};

const Data& data() {
    static const Data d;
    return d;
}

// A built map with its reverse mapping, shared by the look-up benchmarks.
const ZodIdMap& built() {
    static ZodIdMap* m = [] {
        ZodIdMap* map = new ZodIdMap;
        map->build(kKeys, data().lists.data(), nullptr);
        map->build_reverse();
        return map;
    }();
    return *m;
}

const std::string& image_path() {
    static const std::string path = [] {
        std::string p = "/tmp/zandrel_idmap_bench_" + std::to_string(getpid()) + ".img";
        ZodFile f;
        f.build(p.c_str(), nullptr);
        built().save(&f);
        f.close();
        static char to_remove[128];
        snprintf(to_remove, sizeof(to_remove), "%s", p.c_str());
        std::atexit([] { unlink(to_remove); });
        return p;
    }();
    return path;
}

std::vector<Large> random_numbers(Large limit, size_t n) {
    std::mt19937 rng(23);
    std::vector<Large> v(n);
    for (Large& x : v)
        x = (Large)(rng() % limit);
    return v;
}

void BM_IdMapBuild(benchmark::State& state) {
    const Data& d = data();
    ZodIdMap m;
    for (auto _ : state) {
        m.build(kKeys, d.lists.data(), nullptr);
        benchmark::DoNotOptimize(m.valueArray);
    }
    VInt words = m.totalValues + (VInt)(m.numSideKeys ? m.numSideKeys : m.arraySize) + 1 +
                 (m.primArray ? m.arraySize : 0) + (m.keyArray ? m.arraySize : 0);
    state.counters["words_per_key"] = (double)words / kKeys;
    state.counters["mixed"] = m.primArray ? 1 : 0;
    state.SetItemsProcessed(state.iterations() * (int64_t)d.totalIds);
}
BENCHMARK(BM_IdMapBuild)->Unit(benchmark::kMillisecond);

void BM_IdMapBuildReverse(benchmark::State& state) {
    ZodIdMap m;
    m.build(kKeys, data().lists.data(), nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(m.build_reverse());
    state.SetItemsProcessed(state.iterations() * (int64_t)data().totalIds);
}
BENCHMARK(BM_IdMapBuildReverse)->Unit(benchmark::kMillisecond);

void BM_IdMapGet(benchmark::State& state) {
    const ZodIdMap& m = built();
    std::vector<Large> keys = random_numbers(kKeys, 1 << 16);
    size_t i = 0;
    Large sum = 0;
    for (auto _ : state) {
        IdList l = m.get(keys[i++ & 0xFFFF]);
        sum += l.length ? l.values[l.length - 1] : 0;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IdMapGet);

void BM_IdMapGetIndex(benchmark::State& state) {
    const ZodIdMap& m = built();
    std::vector<Large> ids = random_numbers((Large)data().totalIds, 1 << 16);
    size_t i = 0;
    Large sum = 0;
    for (auto _ : state)
        sum += m.get_index(ids[i++ & 0xFFFF]);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IdMapGetIndex);

// Scattered ascending ids looked up in a map over a part of 1,000,000 ids
// (14,000 keys, the ids of each ascending, like the combinations of a flag
// domain): one by one with the hinted look-up (`one_by_one_us` per batch)
// against all at once (`batch_us`, `batch_ratio`). Args: percent of the ids
// listed, ids looked up per batch.
void BM_IdMapGetIndexes(benchmark::State& state) {
    constexpr Large kIds = 1000000;
    constexpr Large kListKeys = 14000;
    const int listed_percent = (int)state.range(0);
    const size_t batch = (size_t)state.range(1);
    std::mt19937 rng(31);
    std::vector<std::vector<Large>> by_key(kListKeys);
    for (Large id = 0; id < kIds; ++id)
        if ((int)(rng() % 100) < listed_percent)
            by_key[rng() % kListKeys].push_back(id);
    ZodBulk pool(1 << 16);
    std::vector<List*> lists(kListKeys, nullptr);
    for (Large k = 0; k < kListKeys; ++k)
        if (!by_key[k].empty()) {
            lists[k] = pool.get((VInt)by_key[k].size());
            std::copy(by_key[k].begin(), by_key[k].end(), lists[k]->array);
        }
    ZodIdMap m;
    if (m.build(kListKeys, lists.data(), nullptr) != 0 || m.build_reverse() != 0) {
        state.SkipWithError("the map was not built");
        return;
    }
    // Batches of ascending ids from the whole range, many more than a cache
    // holds between two visits.
    std::vector<std::vector<Large>> batches(64);
    for (auto& b : batches) {
        for (size_t i = 0; i < batch; ++i)
            b.push_back((Large)(rng() % kIds));
        std::sort(b.begin(), b.end());
    }
    std::vector<Large> keys(batch);
    double one = 0, all = 0;
    Large sum = 0;
    size_t at = 0;
    for (auto _ : state) {
        // Each way on batches of its own, so neither finds the other's reads
        // in cache.
        const std::vector<Large>& b = batches[at % batches.size()];
        const std::vector<Large>& c = batches[(at + batches.size() / 2) % batches.size()];
        ++at;
        auto start = std::chrono::steady_clock::now();
        VInt hint = 0;
        for (Large id : b)
            sum += m.get_index(id, &hint);
        auto mid = std::chrono::steady_clock::now();
        m.get_indexes(c.data(), (VInt)c.size(), keys.data());
        auto end = std::chrono::steady_clock::now();
        sum += keys.back();
        one += std::chrono::duration<double, std::micro>(mid - start).count();
        all += std::chrono::duration<double, std::micro>(end - mid).count();
    }
    benchmark::DoNotOptimize(sum);
    state.counters["one_by_one_us"] = one / (double)state.iterations();
    state.counters["batch_us"] = all / (double)state.iterations();
    state.counters["batch_ratio"] = one > 0 ? all / one : 0;
}
BENCHMARK(BM_IdMapGetIndexes)->ArgsProduct({{30, 83}, {3700}})->Iterations(640);

// Reads the saved map and walks every key once, so mapped pages are used.
void load_and_walk(benchmark::State& state, bool mapped) {
    const std::string& path = image_path();
    for (auto _ : state) {
        ZodFile f;
        if ((mapped ? f.map(path.c_str()) : f.prep(path.c_str(), nullptr)) != 0) {
            state.SkipWithError("cannot open the image");
            return;
        }
        ZodIdMap m;
        if (m.read(&f) != 0) {
            state.SkipWithError("cannot read the image");
            return;
        }
        Large sum = 0;
        for (Large k = 0; k < m.numKeys; ++k)
            sum += m.get_first(k);
        benchmark::DoNotOptimize(sum);
    }
}

void BM_IdMapLoadStreamed(benchmark::State& state) { load_and_walk(state, false); }
BENCHMARK(BM_IdMapLoadStreamed)->Unit(benchmark::kMillisecond);

void BM_IdMapLoadMapped(benchmark::State& state) { load_and_walk(state, true); }
BENCHMARK(BM_IdMapLoadMapped)->Unit(benchmark::kMillisecond);

}  // namespace
