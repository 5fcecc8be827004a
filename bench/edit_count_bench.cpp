// Recall of the edit-distance dictionary in the position, neighbour-position,
// bigram, subset, superset and block-edit modes, on 50,000 distinct generated
// words (aligned layout, score model MAXIMUM, threshold 190), against a scan
// that scores every word with a plain per-mode reference count, in the same
// run and on the same queries. BM_EditCountRatios times both, interleaved, in
// thread CPU time and reports recall_vs_scan (how many times faster the
// recall is) and the hits of both on its queries (equal when the recall
// answers as the scan).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_words.h"
#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_report.h"

namespace {

constexpr size_t kWords = 50000;
constexpr int kQueries = 40;
constexpr int kMinValue = 190;

typedef std::basic_string<Token> Toks;

struct Field {
    std::vector<std::string> words;
    std::vector<Toks> tokens;  // the words under the dictionary's map
    std::unique_ptr<TeraEdit> edit;
    std::vector<std::string> queries;
    std::vector<Toks> query_tokens;
};

Toks tokens_of(const TeraMap& map, const std::string& s) {
    ZodAttach at;
    const Token* t = map.convert(s.c_str(), true, &at);
    return t ? Toks(t) : Toks();
}

Field& field() {
    static const std::unique_ptr<Field> made = [] {
        auto f = std::make_unique<Field>();
        f->words = bench_words::skewed_words(kWords, 21);
        f->edit = std::make_unique<TeraEdit>();
        bench_words::WordsReader reader(&f->words);
        f->edit->make(&reader, nullptr, 0, 0, 0, 0, ZodReporter::null(), nullptr);
        for (const std::string& w : f->words)
            f->tokens.push_back(tokens_of(f->edit->mapConfig, w));
        f->queries = bench_words::typo_queries(f->words, kQueries,
                                               [](const std::string& q) { return q.size() >= 4; });
        for (const std::string& q : f->queries)
            f->query_tokens.push_back(tokens_of(f->edit->mapConfig, q));
        return f;
    }();
    return *made;
}

// ---- plain per-mode references

int ref_pos(const Toks& q, const Toks& e) {
    int c = 0;
    for (size_t j = 0; j < std::min(q.size(), e.size()); ++j)
        c += q[j] == e[j];
    return c;
}

int ref_bipos(const Toks& q, const Toks& e) {
    int c = 0;
    for (size_t j = 0; j < q.size(); ++j) {
        bool hit = false;
        for (size_t k = j == 0 ? 0 : j - 1; k <= j + 1 && k < e.size(); ++k)
            hit = hit || q[j] == e[k];
        c += hit;
    }
    return c;
}

int ref_bigrams(const Toks& q, const Toks& e) {
    int m = (int)q.size(), n = (int)e.size();
    auto at = [&](int i, int j) { return i >= 0 && j >= 0 && j < n && q[(size_t)i] == e[(size_t)j]; };
    auto cond = [&](int i, int j) {
        if (!at(i, j))
            return false;
        if (i == 0)
            return j <= 1;
        if (i == 1)
            return j <= 1 || at(0, j - 1) || at(0, j - 2);
        return j > 0 && (at(i - 1, j - 1) || at(i - 1, j - 2) || at(i - 2, j - 1) || at(i - 2, j - 2));
    };
    std::vector<char> hit((size_t)n, 0), used((size_t)m, 0);
    for (int g = 0; g < m; g += 2)
        for (int j = g == 0 ? 0 : 1; j < n; ++j)
            for (int i = g; i < std::min(g + 2, m); ++i)
                if (!used[(size_t)i] && cond(i, j)) {
                    if (!hit[(size_t)j])
                        used[(size_t)i] = 1;
                    hit[(size_t)j] = 1;
                }
    return (int)std::count(hit.begin(), hit.end(), 1);
}

// Block edit with moves: least cost over (walked tokens, target cursor).
int ref_block(const Toks& walked, const Toks& target) {
    const int R = (int)walked.size(), T = (int)target.size();
    std::vector<int> cost((size_t)T + 1, 0), next((size_t)T + 1);
    for (int r = 0; r < R; ++r) {
        int low = *std::min_element(cost.begin(), cost.end());
        for (int& c : cost)
            c = std::min(c, low + 1);
        std::fill(next.begin(), next.end(), INT_MAX / 4);
        for (int t = 0; t <= T; ++t) {
            next[(size_t)t] = std::min(next[(size_t)t], cost[(size_t)t] + 1);
            if (t < T)
                next[(size_t)t + 1] = std::min(next[(size_t)t + 1],
                                               cost[(size_t)t] + (walked[(size_t)r] == target[(size_t)t] ? 0 : 1));
        }
        cost.swap(next);
    }
    return R - *std::min_element(cost.begin(), cost.end());
}

int ref_count(TeraEval::Mode mode, const Toks& q, const Toks& e) {
    switch (mode) {
    case TeraEval::POSITION: return ref_pos(q, e);
    case TeraEval::BIPOS: return ref_bipos(q, e);
    case TeraEval::BIGRAMS: return ref_bigrams(q, e);
    case TeraEval::SUBSET: return ref_block(q, e);
    case TeraEval::SUPERSET: return ref_block(e, q);
    default: return e.size() > q.size() ? ref_block(q, e) : ref_block(e, q);  // BLOCKEDIT
    }
}

const TeraEval::Mode kModes[] = {TeraEval::POSITION, TeraEval::BIPOS,    TeraEval::BIGRAMS,
                                 TeraEval::SUBSET,   TeraEval::SUPERSET, TeraEval::BLOCKEDIT};

size_t recall(const Field& f, TeraEval::Mode mode, size_t k) {
    TeraResult r(f.queries[k].c_str(), kMinValue, TeraResult::MAX_NUM_CANDS, 255, nullptr);
    f.edit->recall(&r, mode, TeraEval::MAXIMUM, 0, 0, TeraEval::DONT_RESOLVE | TeraEval::NO_ALIAS, 100,
                   ZodReporter::null());
    return (size_t)r.num_cands();
}

size_t scan(const Field& f, TeraEval::Mode mode, size_t k) {
    TeraEval::Eval* eval = TeraEval::get_model_func(TeraEval::MAXIMUM, 0);
    const Toks& q = f.query_tokens[k];
    size_t hits = 0;
    for (const Toks& e : f.tokens)
        hits += eval((int)q.size(), ref_count(mode, q, e), (int)e.size()) >= kMinValue;
    return hits;
}

void BM_EditCountRecall(benchmark::State& state) {
    const Field& f = field();
    TeraEval::Mode mode = kModes[state.range(0)];
    size_t k = 0, hits = 0;
    for (auto _ : state)
        hits += recall(f, mode, k++ % f.queries.size());
    benchmark::DoNotOptimize(hits);
    state.SetLabel(TeraEval::get_mode_name(mode));
    state.SetItemsProcessed(state.iterations());
}

void BM_EditCountScan(benchmark::State& state) {
    const Field& f = field();
    TeraEval::Mode mode = kModes[state.range(0)];
    size_t k = 0, hits = 0;
    for (auto _ : state)
        hits += scan(f, mode, k++ % f.queries.size());
    benchmark::DoNotOptimize(hits);
    state.SetLabel(TeraEval::get_mode_name(mode));
    state.SetItemsProcessed(state.iterations());
}

// Thread CPU time, so that a loaded machine does not skew the ratios.
double cpu_now() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

void BM_EditCountRatios(benchmark::State& state) {
    const Field& f = field();
    TeraEval::Mode mode = kModes[state.range(0)];
    double tr = 0, ts = 0;
    size_t recall_hits = 0, scan_hits = 0;
    for (auto _ : state) {
        recall_hits = scan_hits = 0;
        for (size_t k = 0; k < f.queries.size(); ++k) {  // interleaved against drift
            double t0 = cpu_now();
            recall_hits += recall(f, mode, k);
            double t1 = cpu_now();
            scan_hits += scan(f, mode, k);
            tr += t1 - t0;
            ts += cpu_now() - t1;
        }
    }
    state.SetLabel(TeraEval::get_mode_name(mode));
    state.counters["recall_vs_scan"] = ts / tr;
    state.counters["recall_us_per_query"] = 1e6 * tr / ((double)state.iterations() * (double)f.queries.size());
    state.counters["recall_hits"] = (double)recall_hits;
    state.counters["scan_hits"] = (double)scan_hits;
}

BENCHMARK(BM_EditCountRecall)->DenseRange(0, 5);
BENCHMARK(BM_EditCountScan)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditCountRatios)->DenseRange(0, 5)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
