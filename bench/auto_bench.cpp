// The automaton word index: build time and bytes per entry, and recall time
// per query (exact, one and two Levenshtein edits) against a plain scan that
// compares the query with every word through the bit-parallel token word,
// on wamerican and on 1,000,000 generated words. Both sides give the same
// hits (checked once in set-up; counter "mismatches"). Builds report their
// peak memory beside a plain reference a user would pick for exact lookups
// (a sorted vector of the words and a hash map from word to record id), and
// recall runs from 1 to 8 threads on one shared index.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench_peak.h"
#include "bench/bench_words.h"
#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_token_word.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"

namespace {

class WordReader : public TeraReader {
public:
    const std::vector<std::string>* words;
    size_t pos = 0;
    explicit WordReader(const std::vector<std::string>* w) : words(w) {}
    int get_line(const char** string, Large* info, VInt* line_num) override {
        if (pos >= words->size()) return 0;
        *string = (*words)[pos].c_str();
        *info = (Large)pos + 1;
        *line_num = (VInt)pos++;
        return 1;
    }
    int rewind() override {
        pos = 0;
        return 0;
    }
    VInt get_estimate() override { return (VInt)words->size(); }
};

std::vector<std::string> make_generated(size_t count) {
    std::mt19937 rng(5);
    std::set<std::string> s;
    while (s.size() < count) {
        size_t len = 4 + rng() % 9;
        std::string w;
        for (size_t i = 0; i < len; ++i) w.push_back((char)('a' + rng() % 26));
        s.insert(w);
    }
    return std::vector<std::string>(s.begin(), s.end());
}

struct DataSet {
    std::vector<std::string> words;
    std::unique_ptr<TeraAuto> index;
    std::vector<std::string> queries;
    VInt imageBytes = 0;
    std::map<int, long> mismatches;  // per edit count
};

std::set<Large> auto_hits(const TeraAuto& a, const std::string& q, int k) {
    TeraResult res(q.c_str(), 0, 1000000, 255, nullptr);
    a.recall(&res, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, 0, k, -1, ZodReporter::null(), 100);
    std::set<Large> ids;
    for (TeraCandGroup* g = res.candGroups; g; g = g->nextGroup)
        for (TeraCand* c = g->candList; c; c = c->nextCand) {
            const Large* arr = nullptr;
            int n = c->get(&arr);
            for (int i = 0; i < n; ++i) ids.insert(arr[i]);
        }
    return ids;
}

// Every word compared with the compiled query; record ids are line numbers + 1.
void scan_hits(const std::vector<std::string>& words, const TeraTokenWord& w, int k, std::vector<Large>* out) {
    out->clear();
    for (size_t i = 0; i < words.size(); ++i) {
        int d = w.leven(reinterpret_cast<const Token*>(words[i].c_str()), nullptr, 0);
        if (d >= 0 && d <= k) out->push_back((Large)i + 1);
    }
}

DataSet& data(int which) {
    static std::map<int, std::unique_ptr<DataSet>> sets;
    static std::mutex lock;  // threaded benchmarks ask at once
    std::lock_guard<std::mutex> hold(lock);
    auto& slot = sets[which];
    if (slot) return *slot;
    slot = std::make_unique<DataSet>();
    DataSet& d = *slot;
    // 2 and 3: the same lists with a back automaton (split recall).
    d.words = which % 2 == 0 ? bench_words::wamerican() : make_generated(1000000);
    WordReader r(&d.words);
    d.index = std::make_unique<TeraAuto>(TeraMap::get_ident_map(), nullptr);
    d.index->make(&r, nullptr, 0, which >= 2 ? TeraAuto::BIDIRECT : 0, ZodReporter::null(), nullptr, nullptr);
    d.imageBytes = d.index->size();
    std::mt19937 rng(17);
    while (d.queries.size() < 200) {
        std::string q = d.words[rng() % d.words.size()];
        int edits = (int)(rng() % 3);
        for (int e = 0; e < edits && q.size() > 1; ++e) q[rng() % q.size()] = (char)('a' + rng() % 26);
        if (q.size() >= 3) d.queries.push_back(q);
    }
    // Same hits on both sides, for every fourth query.
    std::vector<Large> hits;
    for (int k = 0; k <= 2; ++k) {
        long bad = 0;
        for (size_t qi = 0; qi < d.queries.size(); qi += 4) {
            const std::string& q = d.queries[qi];
            TeraTokenWord w;
            w.build(reinterpret_cast<const Token*>(q.c_str()));
            scan_hits(d.words, w, k, &hits);
            std::set<Large> got = auto_hits(*d.index, q, k);
            bad += std::set<Large>(hits.begin(), hits.end()) != got;
        }
        d.mismatches[k] = bad;
    }
    return d;
}

void BM_AutoBuild(benchmark::State& state) {
    const int which = (int)state.range(0);
    const std::vector<std::string>& words = data(which).words;
    double bytes = 0, peak = 0;
    for (auto _ : state) {
        long base = bench_peak::start();
        WordReader r(&words);
        TeraAuto a(TeraMap::get_ident_map(), nullptr);
        benchmark::DoNotOptimize(
            a.make(&r, nullptr, 0, which >= 2 ? TeraAuto::BIDIRECT : 0, ZodReporter::null(), nullptr, nullptr));
        peak = std::max(peak, bench_peak::added_mib(base));
        bytes = (double)a.size();
    }
    state.counters["entries"] = (double)words.size();
    state.counters["bytes_per_entry"] = bytes / (double)words.size();
    state.counters["peak_MiB"] = peak;
    state.SetLabel(std::string(which % 2 ? "generated_1M" : "wamerican") + (which >= 2 ? " back" : " forward"));
}
BENCHMARK(BM_AutoBuild)
    ->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the same lines into a hash map from word to its record ids
// and a sorted, duplicate-free vector of the words (exact lookup only).
void BM_PlainBuild(benchmark::State& state) {
    const std::vector<std::string>& words = data((int)state.range(0)).words;
    double peak = 0;
    for (auto _ : state) {
        long base = bench_peak::start();
        std::unordered_map<std::string, std::vector<Large>> ids;
        std::vector<std::string> sorted;
        for (size_t i = 0; i < words.size(); ++i) {
            auto& list = ids[words[i]];
            if (list.empty()) sorted.push_back(words[i]);
            list.push_back((Large)i + 1);
        }
        std::sort(sorted.begin(), sorted.end());
        benchmark::DoNotOptimize(sorted.data());
        peak = std::max(peak, bench_peak::added_mib(base));
    }
    state.counters["peak_MiB"] = peak;
    state.SetLabel(state.range(0) % 2 ? "generated_1M" : "wamerican");
}
BENCHMARK(BM_PlainBuild)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Args: data set (0 wamerican, 1 generated; 2 and 3 the same with a back
// automaton), edit count.
void BM_AutoRecall(benchmark::State& state) {
    DataSet& d = data((int)state.range(0));
    const int k = (int)state.range(1);
    size_t i = 0;
    for (auto _ : state) {
        const std::string& q = d.queries[i++ % d.queries.size()];
        TeraResult res(q.c_str(), 0, 1000000, 255, nullptr);
        d.index->recall(&res, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, 0, k, -1, ZodReporter::null(), 100);
        benchmark::DoNotOptimize(res.num_cands());
    }
    state.counters["mismatches"] = (double)d.mismatches[k];
    state.SetItemsProcessed(state.iterations());
}

void BM_TokenWordScan(benchmark::State& state) {
    DataSet& d = data((int)state.range(0));
    const int k = (int)state.range(1);
    std::vector<Large> hits;
    size_t i = 0;
    for (auto _ : state) {
        const std::string& q = d.queries[i++ % d.queries.size()];
        TeraTokenWord w;
        w.build(reinterpret_cast<const Token*>(q.c_str()));
        scan_hits(d.words, w, k, &hits);
        benchmark::DoNotOptimize(hits.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void edit_args(benchmark::internal::Benchmark* b) {
    for (int set : {0, 1})
        for (int k : {0, 1, 2}) b->Args({set, k});
    b->Args({2, 2});
    b->Args({3, 2});
    b->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_AutoRecall)->Apply(edit_args);
BENCHMARK(BM_TokenWordScan)->Apply(edit_args);

// Two-edit recall on one shared index (wamerican, with back automaton)
// from 1 to 8 threads: items per second is the throughput.
void BM_AutoRecallThreads(benchmark::State& state) {
    // Every thread but the loading one registers (own allocator administration).
    std::unique_ptr<ZodThreadSafe> registered(state.thread_index() ? new ZodThreadSafe() : nullptr);
    DataSet& d = data(2);
    size_t i = (size_t)state.thread_index() * 37;
    for (auto _ : state) {
        const std::string& q = d.queries[i++ % d.queries.size()];
        TeraResult res(q.c_str(), 0, 1000000, 255, nullptr);
        d.index->recall(&res, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, 0, 2, -1, ZodReporter::null(), 100);
        benchmark::DoNotOptimize(res.num_cands());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AutoRecallThreads)->ThreadRange(1, 8)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
