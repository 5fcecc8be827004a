// Recall per query of the edit-distance dictionary over the system word
// list (wamerican, aligned layout, unfiltered and filtered) in the order and
// placement modes SEQ, BISEQ, SUFFIX, COVER, FRONT, BACK and MID, each with
// its default score model at quality 200, against a scan that scores every
// entry with the mode's plain dynamic-programming reference, in the same run
// and on the same queries. The setup checks once per mode that recall and
// scan answer the same entries on the first queries (counter "mismatches");
// both sides time the same 20 queries.
#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_words.h"
#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/test/tera_edit_tableau_support.h"
#include "kernel/zod/zod_report.h"

namespace {

typedef std::basic_string<Token> Toks;

constexpr int kMinValue = 200;
constexpr size_t kTimedQueries = 20;  // both sides cycle over the same first queries

struct Corpus {
    std::vector<std::string> words;
    std::unique_ptr<TeraEdit> plain, filtered;
    std::vector<Toks> tokens;          // every distinct entry, through the map
    std::vector<std::string> queries;  // entries with 0 to 2 random edits, at least 4 letters
    std::vector<Toks> query_tokens;
};

std::unique_ptr<TeraEdit> build(const std::vector<std::string>& words, int filter) {
    auto edit = std::make_unique<TeraEdit>();
    bench_words::WordsReader reader(&words);
    if (edit->make(&reader, nullptr, filter, 0, 0, 0, ZodReporter::null(), nullptr) <= 0) return nullptr;
    return edit;
}

Corpus* corpus() {
    static std::unique_ptr<Corpus> made;
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    if (made) return made->plain ? made.get() : nullptr;
    made = std::make_unique<Corpus>();
    Corpus& c = *made;
    std::ifstream in("/usr/share/dict/american-english");
    for (std::string w; std::getline(in, w);)
        if (!w.empty()) c.words.push_back(w);
    if (c.words.empty()) return nullptr;
    c.plain = build(c.words, 0);
    c.filtered = build(c.words, -1);
    if (!c.plain || !c.filtered) {
        c.plain.reset();
        return nullptr;
    }
    std::set<Toks> seen;
    ZodAttach at;
    for (const std::string& w : c.words) {
        const Token* t = c.plain->mapConfig.convert(w.c_str(), true, &at);
        if (t && *t && seen.insert(Toks(t)).second) c.tokens.emplace_back(t);
        at.release();
    }
    c.queries = bench_words::typo_queries(c.words, 100, [](const std::string& q) {
        return q.size() >= 4 && q.find_first_of("?*[]!\\|") == std::string::npos;
    });
    for (const std::string& q : c.queries) {
        const Token* t = c.plain->mapConfig.convert(q.c_str(), true, &at);
        c.query_tokens.emplace_back(t ? t : reinterpret_cast<const Token*>(""));
        at.release();
    }
    return &c;
}

TeraEval::Model model_of(TeraEval::Mode mode) {
    TeraEval::Model model = TeraEval::UNKNOWN;
    TeraEval::get_mode(TeraEval::get_mode_name(mode), &model);
    return model;
}

std::set<Toks> recall(const TeraEdit& edit, TeraEval::Mode mode, const std::string& q) {
    TeraResult result(q.c_str(), kMinValue, TeraResult::MAX_NUM_CANDS, 255, nullptr);
    edit.recall(&result, mode, model_of(mode), 0, 0, TeraEval::DONT_RESOLVE | TeraEval::NO_ALIAS, 100,
                ZodReporter::null());
    std::set<Toks> out;
    ZodAttach at;
    for (TeraCandGroup* g = result.candGroups; g; g = g->nextGroup)
        for (TeraCand* c = g->candList; c; c = c->nextCand)
            out.insert(Toks(reinterpret_cast<const Token*>(edit.stringHandle->get_line((Large)c->single_entry(), &at))));
    return out;
}

// Every entry scored with the mode's plain reference.
std::set<Toks> scan(const Corpus& c, TeraEval::Mode mode, const Toks& q) {
    TeraEval::Eval* eval = TeraEval::get_model_func(model_of(mode), 0);
    std::set<Toks> out;
    const int m = (int)q.size();
    for (const Toks& e : c.tokens) {
        auto match = [&](int i, int j) { return q[(size_t)i] == e[(size_t)j]; };
        const int n = (int)e.size();
        int count = edit_kernel_test::ref_count(mode, m, n, match, false);
        if (edit_kernel_test::ref_quality(eval, mode, m, count, n) >= kMinValue) out.insert(e);
    }
    return out;
}

// Args: mode, filtered.
void BM_ModeRecall(benchmark::State& state) {
    Corpus* c = corpus();
    if (!c) {
        state.SkipWithError("wamerican not installed or dictionary not built");
        return;
    }
    const TeraEval::Mode mode = (TeraEval::Mode)state.range(0);
    const TeraEdit& edit = state.range(1) ? *c->filtered : *c->plain;
    int mismatches = 0;
    for (size_t k = 0; k < kTimedQueries; ++k)
        mismatches += recall(edit, mode, c->queries[k]) != scan(*c, mode, c->query_tokens[k]);
    size_t i = 0, hits = 0;
    for (auto _ : state) {
        const std::string& q = c->queries[i++ % kTimedQueries];
        TeraResult result(q.c_str(), kMinValue, TeraResult::MAX_NUM_CANDS, 255, nullptr);
        edit.recall(&result, mode, model_of(mode), 0, 0, TeraEval::DONT_RESOLVE | TeraEval::NO_ALIAS, 100,
                    ZodReporter::null());
        hits += (size_t)result.num_cands();
    }
    state.counters["hits_per_query"] = (double)hits / (double)state.iterations();
    state.counters["mismatches"] = mismatches;
    state.SetLabel(std::string(TeraEval::get_mode_name(mode)) + (state.range(1) ? " filtered" : " unfiltered"));
}
BENCHMARK(BM_ModeRecall)
    ->ArgsProduct({{TeraEval::SEQ, TeraEval::BISEQ, TeraEval::SUFFIX, TeraEval::COVER, TeraEval::FRONT,
                    TeraEval::BACK, TeraEval::MID},
                   {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The reference scan per query. Arg: mode.
void BM_ModeReferenceScan(benchmark::State& state) {
    Corpus* c = corpus();
    if (!c) {
        state.SkipWithError("wamerican not installed or dictionary not built");
        return;
    }
    const TeraEval::Mode mode = (TeraEval::Mode)state.range(0);
    size_t i = 0, hits = 0;
    for (auto _ : state) hits += scan(*c, mode, c->query_tokens[i++ % kTimedQueries]).size();
    state.counters["hits_per_query"] = (double)hits / (double)state.iterations();
    state.SetLabel(TeraEval::get_mode_name(mode));
}
BENCHMARK(BM_ModeReferenceScan)
    ->DenseRange(TeraEval::SEQ, TeraEval::BISEQ)
    ->Arg(TeraEval::SUFFIX)
    ->Arg(TeraEval::COVER)
    ->DenseRange(TeraEval::FRONT, TeraEval::MID)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kTimedQueries)
    ->UseRealTime();

}  // namespace
