// The instant automaton data on wamerican: appends per second into a shared
// file map against the build of the static automaton from the same words,
// and the path-index walk of every word through the transition cache (cold:
// a new snapshot record whose states are built on the way; warm: a record
// walked before) against the same walk over the static automaton. Both
// sides answer the same path index for every word (checked once in set-up;
// counter "mismatches").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_words.h"
#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_auto_data.h"
#include "kernel/tera/tera_instant_auto_data.h"
#include "kernel/tera/tera_map.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_snapshot.h"

namespace {

const Large MAP_UNITS = 1u << 16;

// An instant data object holding the words (appended in random order) and
// the static automaton of the same words.
struct Fixture {
    std::vector<std::string> words;
    std::vector<std::string> shuffled;
    bench_words::MapDir dir;
    std::unique_ptr<ZodFileMapMem> mem;
    std::unique_ptr<TeraAutoInstantData> inst;
    std::unique_ptr<TeraAuto> fixed;
    long mismatches = 0;
};

Fixture& fixture() {
    static Fixture* f = [] {
        Fixture* d = new Fixture;
        d->words = bench_words::wamerican();
        d->shuffled = d->words;
        std::shuffle(d->shuffled.begin(), d->shuffled.end(), std::mt19937(3));
        d->mem = std::make_unique<ZodFileMapMem>(d->dir.next().c_str(), MAP_UNITS);
        d->inst = std::make_unique<TeraAutoInstantData>(TeraMap::get_ident_map(), d->mem.get());
        d->inst->ext_create();
        d->mem->commit();
        Large id = 1;
        for (const std::string& w : d->shuffled)
            d->inst->append_entry(id++, reinterpret_cast<const Token*>(w.c_str()));
        bench_words::WordsReader r(&d->words);
        d->fixed = std::make_unique<TeraAuto>(TeraMap::get_ident_map(), nullptr);
        d->fixed->make(&r, nullptr, 0, 0, ZodReporter::null(), nullptr, nullptr);
        Snapshot snap(static_cast<Large>(d->inst->snapshot_len()));
        SnapshotIter w(&snap);
        d->inst->create_snapshot(&w);
        SnapshotIter a(&snap);
        d->inst->activate_snapshot(&a);
        for (const std::string& word : d->words)
            d->mismatches +=
                d->inst->get_path_index(word.c_str()) != d->fixed->forwardAutoData->get_path_index(word.c_str());
        d->inst->release_snapshot();
        SnapshotIter c(&snap);
        d->inst->clean_snapshot(&c);
        return d;
    }();
    return *f;
}

void BM_InstantAppend(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        auto mem = std::make_unique<ZodFileMapMem>(f.dir.next().c_str(), MAP_UNITS);
        TeraAutoInstantData data(TeraMap::get_ident_map(), mem.get());
        data.ext_create();
        mem->commit();
        state.ResumeTiming();
        Large id = 1;
        for (const std::string& w : f.shuffled)
            benchmark::DoNotOptimize(data.append_entry(id++, reinterpret_cast<const Token*>(w.c_str())));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.words.size()));
    state.SetLabel("instant appends, random order");
}

void BM_StaticBuild(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        bench_words::WordsReader r(&f.words);
        TeraAuto a(TeraMap::get_ident_map(), nullptr);
        benchmark::DoNotOptimize(a.make(&r, nullptr, 0, 0, ZodReporter::null(), nullptr, nullptr));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.words.size()));
    state.SetLabel("reference: static build, sorted input");
}

// range(0): 0 static, 1 instant warm, 2 instant cold (a new record each time).
void BM_PathIndexAllWords(benchmark::State& state) {
    Fixture& f = fixture();
    const int which = static_cast<int>(state.range(0));
    Snapshot snap(static_cast<Large>(f.inst->snapshot_len()));
    SnapshotIter w(&snap);
    f.inst->create_snapshot(&w);
    if (which == 1) {
        SnapshotIter a(&snap);
        f.inst->activate_snapshot(&a);
        for (const std::string& word : f.words)
            f.inst->get_path_index(word.c_str());
    }
    const TeraAutoDataInterface* walker = which == 0 ? static_cast<const TeraAutoDataInterface*>(f.fixed->forwardAutoData)
                                                     : f.inst.get();
    for (auto _ : state) {
        std::unique_ptr<Snapshot> fresh;
        if (which == 2) {
            state.PauseTiming();
            fresh = std::make_unique<Snapshot>(static_cast<Large>(f.inst->snapshot_len()));
            SnapshotIter fw(fresh.get());
            f.inst->create_snapshot(&fw);
            state.ResumeTiming();
            SnapshotIter a(fresh.get());
            f.inst->activate_snapshot(&a);
        }
        Large sum = 0;
        for (const std::string& word : f.words)
            sum += walker->get_path_index(word.c_str());
        benchmark::DoNotOptimize(sum);
        if (which == 2) {
            state.PauseTiming();
            f.inst->release_snapshot();
            SnapshotIter c(fresh.get());
            f.inst->clean_snapshot(&c);
            state.ResumeTiming();
        }
    }
    if (which == 1) {
        f.inst->release_snapshot();
        SnapshotIter c(&snap);
        f.inst->clean_snapshot(&c);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.words.size()));
    state.counters["mismatches"] = static_cast<double>(f.mismatches);
    state.SetLabel(which == 0 ? "reference: static automaton" : which == 1 ? "instant, warm cache" : "instant, cold cache");
}

BENCHMARK(BM_InstantAppend)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StaticBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PathIndexAllWords)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
