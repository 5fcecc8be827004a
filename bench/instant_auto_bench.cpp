// The instant automaton word index on wamerican against the static automaton
// index built from the same words in the same run: entries appended per
// second against the static build, and the error-tolerant recall of typo
// queries (one and two edits) through a snapshot record walked before
// against the same recall of the static index. Both sides find the same
// number of candidates (counter "cands").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_words.h"
#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_auto_instant.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_snapshot.h"

namespace {

const Large MAP_UNITS = 1u << 16;

// Every second distinct word of wamerican.
std::vector<std::string> load_words() {
    std::vector<std::string> all = bench_words::wamerican();
    std::vector<std::string> out;
    for (size_t i = 0; i < all.size(); i += 2)
        out.push_back(all[i]);
    return out;
}

// One index over a new map, all words appended with ids 1, 2, ...
struct Instant {
    explicit Instant(const std::string& name, const std::vector<std::string>& words)
        : mem(name.c_str(), MAP_UNITS), index(TeraMap::get_ident_map(), &mem, 0, nullptr) {
        index.ext_create();
        mem.commit();
        for (size_t i = 0; i < words.size(); ++i)
            index.append_entry(static_cast<Large>(i + 1), words[i].c_str());
    }
    ZodFileMapMem mem;
    TeraAutoInstant index;
};

struct Fixture {
    Fixture() : words(load_words()), queries(bench_words::typo_queries(words, 300, [](const std::string& q) { return q.size() >= 4; })) {
        bench_words::WordsReader reader(&words);
        built = std::make_unique<TeraAuto>(TeraMap::get_ident_map(), nullptr);
        built->make(&reader, nullptr, 0, 0, ZodReporter::null(), nullptr, nullptr);
        instant = std::make_unique<Instant>(dir.next(), words);
        record = std::make_unique<Snapshot>(static_cast<Large>(instant->index.snapshot_len()));
        SnapshotIter take(record.get());
        instant->index.create_snapshot(&take);
        SnapshotIter on(record.get());
        instant->index.activate_snapshot(&on);
    }
    ~Fixture() {
        SnapshotIter it(record.get());
        instant->index.clean_snapshot(&it);
    }
    bench_words::MapDir dir;
    std::vector<std::string> words;
    std::vector<std::string> queries;
    std::unique_ptr<TeraAuto> built;
    std::unique_ptr<Instant> instant;
    std::unique_ptr<Snapshot> record;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_InstantAutoAppend(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        Instant ix(f.dir.next(), f.words);
        benchmark::DoNotOptimize(ix.index.snapshot_len());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.words.size()));
}

void BM_StaticAutoBuild(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        bench_words::WordsReader reader(&f.words);
        TeraAuto a(TeraMap::get_ident_map(), nullptr);
        benchmark::DoNotOptimize(a.make(&reader, nullptr, 0, 0, ZodReporter::null(), nullptr, nullptr));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.words.size()));
}

void run_recall(benchmark::State& state, const TeraAutoRecall& index) {
    Fixture& f = fixture();
    const int edits = static_cast<int>(state.range(0));
    double cands = 0;
    for (auto _ : state) {
        cands = 0;
        for (const std::string& q : f.queries) {
            TeraResult res(q.c_str(), 0, 1000, 255, nullptr);
            index.recall(&res, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, 0, edits, 0, ZodReporter::null(), 100);
            cands += res.num_cands();
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.queries.size()));
    state.counters["cands"] = cands;
}

void BM_InstantAutoRecall(benchmark::State& state) { run_recall(state, fixture().instant->index); }

void BM_StaticAutoRecall(benchmark::State& state) { run_recall(state, *fixture().built); }

}  // namespace

BENCHMARK(BM_InstantAutoAppend)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StaticAutoBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InstantAutoRecall)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StaticAutoRecall)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
