// Id maps of 1 million keys holding 5 million distinct ids (1 to 9 per key):
// building (the layout choice included), the reverse mapping, look-ups by key
// and by id, and loading a saved map streamed (copied) against mapped.
// Counters: "words_per_key" is the size of the chosen layout in 32-bit words
// per key.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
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
