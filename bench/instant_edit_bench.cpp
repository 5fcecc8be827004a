// Instant edit-distance dictionary: appends per second by the writer, and
// the time of one Levenshtein recall in the instant dictionary against the
// static dictionary (TeraEdit, unfiltered and filtered) built from the same
// words, in the same run. The instant dictionary builds its bit planes at
// query time from token strings; the static one reads precomputed columns.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_words.h"
#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_instant_edit.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_report.h"

namespace {

constexpr size_t kWords = 20000;
constexpr Large kMapSize = 1u << 18;

const std::vector<std::string>& words() {
    static const std::vector<std::string> w = bench_words::skewed_words(kWords, 41);
    return w;
}

const std::vector<std::string>& queries() {
    static const std::vector<std::string> q =
        bench_words::typo_queries(words(), 64, [](const std::string& s) { return s.size() >= 2; });
    return q;
}

// A temporary directory removed with everything in it at the end of scope.
struct TempDir {
    TempDir() {
        char tmpl[] = "/tmp/tera_iedit_bench_XXXXXX";
        if (mkdtemp(tmpl) != nullptr)
            path = tmpl;
    }
    ~TempDir() {
        if (!path.empty())
            std::filesystem::remove_all(path);
    }
    std::string path;
};

struct Instant {
    TempDir dir;
    std::unique_ptr<ZodFileMapMem> mem;
    std::unique_ptr<TeraInstEdit> edit;
    bool ok = false;
};

std::unique_ptr<Instant> make_instant(size_t num) {
    auto in = std::make_unique<Instant>();
    if (in->dir.path.empty())
        return in;
    in->mem = std::make_unique<ZodFileMapMem>((in->dir.path + "/map").c_str(), kMapSize);
    in->edit = std::make_unique<TeraInstEdit>(in->mem.get(), TeraMap::get_ident_map(), 0, nullptr);
    if (in->edit->ext_create() < 0 || in->mem->commit() < 0)
        return in;
    for (size_t i = 0; i < num; ++i)
        in->edit->append_entry(static_cast<Large>(i + 1), words()[i].c_str());
    in->ok = true;
    return in;
}

std::unique_ptr<TeraEdit> make_static(int filter) {
    auto edit = std::make_unique<TeraEdit>(TeraMap::get_ident_map(), nullptr);
    bench_words::WordsReader reader(&words());
    if (edit->make(&reader, TeraMap::get_ident_map(), filter, 0, 0, 0, ZodReporter::null(), nullptr) <= 0)
        return nullptr;
    return edit;
}

void BM_InstantEditAppend(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = std::make_unique<TempDir>();
        auto mem = std::make_unique<ZodFileMapMem>((dir->path + "/map").c_str(), kMapSize);
        auto edit = std::make_unique<TeraInstEdit>(mem.get(), TeraMap::get_ident_map(), 0, nullptr);
        if (edit->ext_create() < 0 || mem->commit() < 0) {
            state.SkipWithError("map");
            return;
        }
        state.ResumeTiming();
        for (size_t i = 0; i < kWords; ++i)
            benchmark::DoNotOptimize(edit->append_entry(static_cast<Large>(i + 1), words()[i].c_str()));
        state.PauseTiming();
        edit.reset();
        mem.reset();
        dir.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kWords));
}
BENCHMARK(BM_InstantEditAppend)->Unit(benchmark::kMillisecond);

void BM_InstantEditRecall(benchmark::State& state) {
    static std::unique_ptr<Instant> in = make_instant(kWords);
    if (!in->ok) {
        state.SkipWithError("map");
        return;
    }
    size_t q = 0;
    for (auto _ : state) {
        TeraResult result(queries()[q++ % queries().size()].c_str(), 200, 100, 255, nullptr);
        in->edit->recall(&result, TeraEval::LEVENSHTEIN, TeraEval::MEAN, TeraEval::DONT_RESOLVE, 100,
                         ZodReporter::null());
        benchmark::DoNotOptimize(result.num_cands());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InstantEditRecall)->Unit(benchmark::kMicrosecond);

void static_recall(benchmark::State& state, int filter) {
    auto edit = make_static(filter);
    if (!edit) {
        state.SkipWithError("build");
        return;
    }
    size_t q = 0;
    for (auto _ : state) {
        TeraResult result(queries()[q++ % queries().size()].c_str(), 200, 100, 255, nullptr);
        edit->recall(&result, TeraEval::LEVENSHTEIN, TeraEval::MEAN, 0, 0,
                     TeraEval::DONT_RESOLVE | TeraEval::NO_ALIAS, 100, ZodReporter::null());
        benchmark::DoNotOptimize(result.num_cands());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_StaticEditRecall(benchmark::State& state) { static_recall(state, 0); }
BENCHMARK(BM_StaticEditRecall)->Unit(benchmark::kMicrosecond);

void BM_StaticFilteredEditRecall(benchmark::State& state) { static_recall(state, TeraEdit::DEFAULT_FILTER); }
BENCHMARK(BM_StaticFilteredEditRecall)->Unit(benchmark::kMicrosecond);

}  // namespace
