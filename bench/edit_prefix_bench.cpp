// Dictionary recall in the modes PREFIX, FACTOR, EXTEND and CLOSE over an
// edit-distance dictionary of 200,000 distinct generated words (aligned, no
// filter), against a brute-force scan that scores every word with a plain
// dynamic program of the same mode (with the kernels' width and height
// limits) at the same threshold, in the same run and on the same queries.
// BM_EditModeRatios times both interleaved (thread CPU time) and reports
// recall_vs_dp (how many times faster the recall is) and mismatches (queries
// whose answers differ; 0 when both agree).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_words.h"
#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_report.h"

namespace {

constexpr size_t kWords = 200000;
constexpr int kQueries = 40;

typedef std::map<Large, int> Hits;  // record id -> quality

struct ModeSetting {
    TeraEval::Mode mode;
    TeraEval::Model model;
    int min_value;
};

const ModeSetting kSettings[] = {
    {TeraEval::PREFIX, TeraEval::QUERY, 200},
    {TeraEval::FACTOR, TeraEval::QUERY, 200},
    {TeraEval::EXTEND, TeraEval::ENTRY, 200},
    {TeraEval::CLOSE, TeraEval::ENTRY, 200},
};

struct Field {
    std::vector<std::string> words;  // record id i + 1 holds words[i]
    std::unique_ptr<TeraEdit> edit;
    std::vector<std::string> queries;
};

Field& field() {
    static const std::unique_ptr<Field> made = [] {
        auto f = std::make_unique<Field>();
        f->words = bench_words::skewed_words(kWords, 13);
        f->edit = std::make_unique<TeraEdit>();
        bench_words::WordsReader reader(&f->words);
        f->edit->make(&reader, nullptr, 0, 0, 0, 0, ZodReporter::null(), nullptr);
        f->queries =
            bench_words::typo_queries(f->words, kQueries, [](const std::string& q) { return q.size() >= 4; });
        return f;
    }();
    return *made;
}

Hits recall_hits(const Field& f, const ModeSetting& s, const std::string& q) {
    TeraResult result(q.c_str(), s.min_value, TeraResult::MAX_NUM_CANDS, 255, nullptr);
    f.edit->recall(&result, s.mode, s.model, 0, 0, TeraEval::NO_ALIAS, 100, ZodReporter::null());
    Hits out;
    for (TeraCandGroup* g = result.candGroups; g; g = g->nextGroup)
        for (TeraCand* c = g->candList; c; c = c->nextCand) {
            const Large* ids = nullptr;
            int n = c->get(&ids);
            for (int k = 0; k < n && ids; ++k) out[ids[k]] = g->candValue;
        }
    return out;
}

// Matches of query a and word b in `mode` by a plain dynamic program over
// rows of the query; `row` is scratch.
int dp_count(TeraEval::Mode mode, const std::string& a, const std::string& b, std::vector<int>& row) {
    const size_t m = a.size(), n = b.size();
    size_t from = 0, to = m, cols = n;
    const size_t rows = std::min(m, (3 * n + 1) / 2);
    if (mode == TeraEval::PREFIX) cols = std::min(n, (3 * m + 1) / 2);
    if (mode == TeraEval::EXTEND) to = rows;
    if (mode == TeraEval::CLOSE) from = m - rows;
    row.resize(cols + 1);
    for (size_t j = 0; j <= cols; ++j) row[j] = mode == TeraEval::FACTOR ? 0 : (int)j;
    int best_col = row[cols];  // extend: the least D(i, n) down the last column
    for (size_t i = from; i < to; ++i) {
        int diag = row[0];
        row[0] = mode == TeraEval::CLOSE ? 0 : row[0] + 1;
        for (size_t j = 1; j <= cols; ++j) {
            const int up = row[j];
            row[j] = std::min({up + 1, row[j - 1] + 1, diag + (a[i] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
        best_col = std::min(best_col, row[cols]);
    }
    switch (mode) {
    case TeraEval::PREFIX:
    case TeraEval::FACTOR: return (int)m - *std::min_element(row.begin(), row.end());
    case TeraEval::EXTEND: return (int)n - best_col;
    default: return (int)n - row[cols];
    }
}

Hits scan_hits(const Field& f, const ModeSetting& s, const std::string& q, std::vector<int>& row) {
    TeraEval::Eval* eval = TeraEval::get_model_func(s.model, 0);
    Hits out;
    for (size_t i = 0; i < f.words.size(); ++i) {
        const std::string& w = f.words[i];
        int v = eval((int)q.size(), dp_count(s.mode, q, w, row), (int)w.size());
        if (v >= s.min_value) out[(Large)i + 1] = v;
    }
    return out;
}

void BM_EditModeRecall(benchmark::State& state) {
    Field& f = field();
    const ModeSetting& s = kSettings[state.range(0)];
    size_t i = 0, hits = 0;
    for (auto _ : state) hits += recall_hits(f, s, f.queries[i++ % f.queries.size()]).size();
    benchmark::DoNotOptimize(hits);
    state.SetLabel(TeraEval::get_mode_name(s.mode));
}

void BM_EditModeDpScan(benchmark::State& state) {
    Field& f = field();
    const ModeSetting& s = kSettings[state.range(0)];
    std::vector<int> row;
    size_t i = 0, hits = 0;
    for (auto _ : state) hits += scan_hits(f, s, f.queries[i++ % f.queries.size()], row).size();
    benchmark::DoNotOptimize(hits);
    state.SetLabel(TeraEval::get_mode_name(s.mode));
}

// Thread CPU time, so that a loaded machine does not skew the ratios.
double cpu_now() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

void BM_EditModeRatios(benchmark::State& state) {
    Field& f = field();
    const ModeSetting& s = kSettings[state.range(0)];
    std::vector<int> row;
    long mismatches = 0, hits = 0;
    for (const std::string& q : f.queries) {
        Hits want = scan_hits(f, s, q, row);
        mismatches += recall_hits(f, s, q) != want;
        hits += (long)want.size();
    }
    double tr = 0, td = 0;
    for (auto _ : state) {
        for (const std::string& q : f.queries) {  // interleaved against drift
            double t0 = cpu_now();
            benchmark::DoNotOptimize(recall_hits(f, s, q).size());
            double t1 = cpu_now();
            benchmark::DoNotOptimize(scan_hits(f, s, q, row).size());
            tr += t1 - t0;
            td += cpu_now() - t1;
        }
    }
    state.counters["recall_vs_dp"] = td / tr;
    state.counters["recall_us"] = 1e6 * tr / (double)(state.iterations() * f.queries.size());
    state.counters["dp_us"] = 1e6 * td / (double)(state.iterations() * f.queries.size());
    state.counters["hits_per_query"] = (double)hits / (double)f.queries.size();
    state.counters["mismatches"] = (double)mismatches;
    state.SetLabel(TeraEval::get_mode_name(s.mode));
}

BENCHMARK(BM_EditModeRecall)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EditModeDpScan)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditModeRatios)->DenseRange(0, 3)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
