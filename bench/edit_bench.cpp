// The edit-distance dictionary on the system word list (wamerican) and on
// 1,000,000 generated words: build time and saved bytes per entry, filtered
// and unfiltered, and Levenshtein recall of up to 1 and 2 errors per query
// against a plain bit-parallel scan of every word (TeraTokenWord) in the same
// run. The setup checks once that recall and scan find the same words.
// Builds report their peak memory, with the clustering on 1 and on several
// worker threads; recall runs from 1 to 8 threads on one shared dictionary;
// compressed columns and the filter's occupied entries are read as a recall
// reads them, decoded or made once at load against per-query work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_peak.h"
#include "bench/bench_words.h"
#include "kernel/tera/tera_filter.h"
#include "kernel/tera/tera_module.h"
#include "kernel/zod/zod_huffman.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_trace.h"
#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_token_word.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"

namespace {

typedef std::basic_string<Token> Toks;

std::vector<std::string> wamerican() {
    std::vector<std::string> out;
    std::ifstream in("/usr/share/dict/american-english");
    std::string w;
    while (std::getline(in, w))
        if (!w.empty()) out.push_back(w);
    return out;
}

struct Corpus {
    std::vector<std::string> words;
    std::unique_ptr<TeraEdit> filtered, plain;
    std::vector<Toks> tokens;         // every distinct entry, through the map
    std::vector<std::string> queries;  // entries with 0 to 2 random edits, at least 5 letters
};

std::unique_ptr<TeraEdit> build(const std::vector<std::string>& words, int filter) {
    auto edit = std::make_unique<TeraEdit>();
    bench_words::WordsReader reader(&words);
    if (edit->make(&reader, nullptr, filter, 0, 0, 0, ZodReporter::null(), nullptr) <= 0) return nullptr;
    return edit;
}

Corpus& corpus(int which) {
    static std::map<int, std::unique_ptr<Corpus>> cache;
    static std::mutex lock;  // threaded benchmarks ask at once
    std::lock_guard<std::mutex> hold(lock);
    auto& slot = cache[which];
    if (slot) return *slot;
    slot = std::make_unique<Corpus>();
    Corpus& c = *slot;
    c.words = which == 0 ? wamerican() : bench_words::skewed_words(1000000, 5);
    c.filtered = build(c.words, -1);
    std::set<Toks> seen;
    ZodAttach at;
    for (const std::string& w : c.words) {
        const Token* t = c.filtered->mapConfig.convert(w.c_str(), true, &at);
        if (t && *t && seen.insert(Toks(t)).second) c.tokens.emplace_back(t);
        at.release();
    }
    c.queries = bench_words::typo_queries(c.words, 200, [](const std::string& q) {
        return q.size() >= 5 && q.find_first_of("?*[]!\\") == std::string::npos;
    });
    return c;
}

TeraEdit* dictionary(Corpus& c, bool filtered) {
    if (filtered) return c.filtered.get();
    if (!c.plain) c.plain = build(c.words, 0);
    return c.plain.get();
}

// Entries within `errors` Levenshtein errors of the query, by recall.
std::set<Toks> recall(const TeraEdit& edit, const std::string& q, int errors) {
    TeraResult result(q.c_str(), 255 - errors, TeraResult::MAX_NUM_CANDS, 255, nullptr);
    edit.recall(&result, TeraEval::LEVENSHTEIN, TeraEval::RAW, 0, 0, TeraEval::DONT_RESOLVE | TeraEval::NO_ALIAS,
                100, ZodReporter::null());
    std::set<Toks> out;
    ZodAttach at;
    for (TeraCandGroup* g = result.candGroups; g; g = g->nextGroup)
        for (TeraCand* c = g->candList; c; c = c->nextCand)
            out.insert(Toks(reinterpret_cast<const Token*>(edit.stringHandle->get_line((Large)c->single_entry(), &at))));
    return out;
}

// The same by comparing the query with every entry.
std::set<Toks> scan(const Corpus& c, const TeraTokenWord& word, int errors) {
    std::set<Toks> out;
    for (const Toks& t : c.tokens)
        if (word.leven(t.c_str(), nullptr, 0) <= errors) out.insert(t);
    return out;
}

const char* kSource[] = {"wamerican", "generated_1M"};

// Args: data set, filtered, clustering worker threads (NUM_THREADS_EDIT_MAKE).
void BM_EditBuild(benchmark::State& state) {
    Corpus& c = corpus((int)state.range(0));
    const int filter = state.range(1) ? -1 : 0;
    Huge bytes = 0;
    double peak = 0;
    for (auto _ : state) {
        ZodTracer::set("NUM_THREADS_EDIT_MAKE", (int)state.range(2));
        long base = bench_peak::start();
        std::unique_ptr<TeraEdit> edit = build(c.words, filter);
        peak = std::max(peak, bench_peak::added_mib(base));
        ZodTracer::set("NUM_THREADS_EDIT_MAKE", 0);
        if (!edit) {
            state.SkipWithError("build failed");
            return;
        }
        state.PauseTiming();
        ZodFile file;
        file.scan();
        edit->save(&file);
        bytes = file.get_pos();
        file.close();
        state.ResumeTiming();
    }
    state.counters["bytes_per_entry"] = (double)bytes / (double)c.tokens.size();
    state.counters["entries"] = (double)c.tokens.size();
    state.counters["peak_MiB"] = peak;
    state.SetLabel(std::string(kSource[state.range(0)]) + (filter ? " filtered" : " unfiltered"));
}
BENCHMARK(BM_EditBuild)
    ->ArgsProduct({{0, 1}, {0}, {1}})
    ->ArgsProduct({{0, 1}, {1}, {1, 4, 8}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Recall per query; the first run checks every query against the scan.
void BM_EditRecall(benchmark::State& state) {
    Corpus& c = corpus((int)state.range(0));
    const int errors = (int)state.range(1);
    const TeraEdit* edit = dictionary(c, state.range(2) != 0);
    static std::set<std::vector<int64_t>> checked;
    if (checked.insert({state.range(0), state.range(1), state.range(2)}).second) {
        for (const std::string& q : c.queries) {
            TeraTokenWord word;
            ZodAttach at;
            word.build(edit->mapConfig.convert(q.c_str(), true, &at));
            if (recall(*edit, q, errors) != scan(c, word, errors)) {
                state.SkipWithError(("recall and scan differ for " + q).c_str());
                return;
            }
        }
    }
    size_t i = 0, hits = 0;
    for (auto _ : state) {
        const std::string& q = c.queries[i++ % c.queries.size()];
        TeraResult result(q.c_str(), 255 - errors, TeraResult::MAX_NUM_CANDS, 255, nullptr);
        edit->recall(&result, TeraEval::LEVENSHTEIN, TeraEval::RAW, 0, 0,
                     TeraEval::DONT_RESOLVE | TeraEval::NO_ALIAS, 100, ZodReporter::null());
        hits += (size_t)result.num_cands();
    }
    state.counters["hits_per_query"] = (double)hits / (double)state.iterations();
    state.SetLabel(std::string(kSource[state.range(0)]) + (state.range(2) ? " filtered" : " unfiltered"));
}
BENCHMARK(BM_EditRecall)
    ->ArgsProduct({{0, 1}, {1, 2}, {1, 0}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The bit-parallel word compared with every entry, per query.
void BM_WordScan(benchmark::State& state) {
    Corpus& c = corpus((int)state.range(0));
    const int errors = (int)state.range(1);
    size_t i = 0, hits = 0;
    for (auto _ : state) {
        const std::string& q = c.queries[i++ % c.queries.size()];
        TeraTokenWord word;
        ZodAttach at;
        word.build(c.filtered->mapConfig.convert(q.c_str(), true, &at));
        for (const Toks& t : c.tokens)
            if (word.leven(t.c_str(), nullptr, 0) <= errors) ++hits;
    }
    state.counters["hits_per_query"] = (double)hits / (double)state.iterations();
    state.SetLabel(kSource[state.range(0)]);
}
BENCHMARK(BM_WordScan)->ArgsProduct({{0, 1}, {1, 2}})->Unit(benchmark::kMicrosecond)->UseRealTime();

// Recall of up to 2 errors in the filtered 1,000,000-word dictionary from 1
// to 8 threads at once: items per second is the throughput.
void BM_EditRecallThreads(benchmark::State& state) {
    // Every thread but the loading one registers (own allocator administration).
    std::unique_ptr<ZodThreadSafe> registered(state.thread_index() ? new ZodThreadSafe() : nullptr);
    Corpus& c = corpus(1);
    const TeraEdit* edit = c.filtered.get();
    size_t i = (size_t)state.thread_index() * 37;
    for (auto _ : state) {
        const std::string& q = c.queries[i++ % c.queries.size()];
        TeraResult result(q.c_str(), 253, TeraResult::MAX_NUM_CANDS, 255, nullptr);
        edit->recall(&result, TeraEval::LEVENSHTEIN, TeraEval::RAW, 0, 0,
                     TeraEval::DONT_RESOLVE | TeraEval::NO_ALIAS, 100, ZodReporter::null());
        benchmark::DoNotOptimize(result.num_cands());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EditRecallThreads)->ThreadRange(1, 8)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Codes a plain column with `tree`, every word without a code escaped.
void compress_column(TeraModule* col, int type) {
    std::vector<Bit> words(col->fullWords, col->fullWords + col->numWords);
    std::vector<uint8_t> buf(8 * words.size() + 64, 0);
    std::vector<Bit> literal;
    HuffmanTree* tree = &TeraModule::global_comp_tree[type];
    BitStream out(buf.data());
    for (Bit w : words)
        if (w == TeraModule::ESCAPE || out.put(tree, w) < 0) {
            out.put(tree, TeraModule::ESCAPE);
            literal.push_back(w);
        }
    VInt len = out.end();
    col->streamLen = (int)len;
    col->bitStream = static_cast<uint8_t*>(zod_alloc((size_t)len + 1, 0));
    std::memcpy(col->bitStream, buf.data(), (size_t)len);
    col->numWords = (int)literal.size();
    col->fullWords = static_cast<Bit*>(zod_alloc(std::max<size_t>(literal.size(), 1) * sizeof(Bit)));
    if (!literal.empty()) std::memcpy(col->fullWords, literal.data(), literal.size() * sizeof(Bit));
    col->compType = type;
}

// The filter of the wamerican dictionary with every column compressed, as a
// file from another writer may hold it.
TeraFilter& compressed_filter() {
    static TeraFilter* filter = nullptr;
    if (filter) return *filter;
    const TeraFilter* src = corpus(0).filtered->filterEdit;
    filter = new TeraFilter();
    filter->numEntry = src->numEntry;
    filter->maxLength = src->maxLength;
    filter->numSections = src->numSections;
    filter->numCols = src->numCols;
    filter->numWords = src->numWords;
    filter->lengthSum = new int[src->maxLength];
    std::memcpy(filter->lengthSum, src->lengthSum, sizeof(int) * (size_t)src->maxLength);
    filter->sectionStart = new int[src->numSections + 1];
    std::memcpy(filter->sectionStart, src->sectionStart, sizeof(int) * (size_t)(src->numSections + 1));
    filter->bitModule = new TeraModule[256];
    for (int t = 0; t < src->numCols; ++t) {
        const TeraModule& from = src->bitModule[t];
        if (!from.fullWords) continue;
        TeraModule& col = filter->bitModule[t];
        col.init(src->numWords);
        std::memcpy(col.fullWords, from.fullWords, 4 * (size_t)from.numWords);
        Bit* plain = col.fullWords;
        compress_column(&col, TeraModule::FILTER_MEDIUM);
        zod_delete(plain);
    }
    return *filter;
}

// Arg 0: windows decoded from the stream's start on every get (no copy made
// at load); 1: the column decoded once. The windows are those of a recall
// over each length class in turn.
void BM_CompressedColumnWindows(benchmark::State& state) {
    TeraFilter& f = compressed_filter();
    for (int t = 0; t < f.numCols; ++t)
        if (state.range(0)) f.bitModule[t].decode_all(f.numWords);
        else f.bitModule[t].decode_all(0);
    Huge words = 0;
    for (auto _ : state) {
        ZodAttach at;
        for (int L = 1; L < f.maxLength; ++L) {
            const int s0 = f.lengthSum[L - 1] / 64, s1 = f.lengthSum[L] / 64;
            if (s1 <= s0) continue;
            const int first = f.sectionStart[s0], len = f.sectionStart[s1] - first;
            for (int t = 0; t < f.numCols; ++t)
                if (const VBit* w = f.bitModule[t].get(len, first, &at)) words += (Huge)w[len - 1] & 1;
            at.release();
        }
    }
    benchmark::DoNotOptimize(words);
    state.SetLabel(state.range(0) ? "decoded at load" : "decoded per get");
}
BENCHMARK(BM_CompressedColumnWindows)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The occupied entries of every section, as each recall asks for them. Arg
// 0: read from the compressed columns per query; 1: made once at load.
void BM_FilterOccupiedMarks(benchmark::State& state) {
    TeraFilter& f = compressed_filter();
    for (int t = 0; t < f.numCols; ++t) f.bitModule[t].decode_all(state.range(0) ? f.numWords : 0);
    if (state.range(0)) f.cache_occupied();
    else {
        delete[] f.occupiedMarks;
        f.occupiedMarks = nullptr;
    }
    std::vector<VBit> marks((size_t)f.numSections);
    for (auto _ : state) {
        f.mark_occupied(0, f.numSections, marks.data());
        benchmark::DoNotOptimize(marks.data());
    }
    state.SetLabel(state.range(0) ? "made at load" : "per query");
}
BENCHMARK(BM_FilterOccupiedMarks)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
