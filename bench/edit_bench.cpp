// The edit-distance dictionary on the system word list (wamerican) and on
// 1,000,000 generated words: build time and saved bytes per entry, filtered
// and unfiltered, and Levenshtein recall of up to 1 and 2 errors per query
// against a plain bit-parallel scan of every word (TeraTokenWord) in the same
// run. The setup checks once that recall and scan find the same words.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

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

class ListReader : public TeraReader {
public:
    explicit ListReader(const std::vector<std::string>* w) : words(w) {}
    int get_line(const char** string, Large* info, VInt* line_num) override {
        if (pos >= words->size()) return 0;
        *string = (*words)[pos].c_str();
        *info = (Large)pos + 1;
        *line_num = (VInt)pos;
        ++pos;
        return 1;
    }
    int rewind() override {
        pos = 0;
        return 0;
    }
    VInt get_estimate() override { return (VInt)words->size(); }

private:
    const std::vector<std::string>* words;
    size_t pos = 0;
};

std::vector<std::string> wamerican() {
    std::vector<std::string> out;
    std::ifstream in("/usr/share/dict/american-english");
    std::string w;
    while (std::getline(in, w))
        if (!w.empty()) out.push_back(w);
    return out;
}

// Distinct words of 3 to 12 letters, letters drawn with English-like skew.
std::vector<std::string> generated(size_t n) {
    static const char kLetters[] = "eeeeeeeeeeeettttttttaaaaaaaaoooooooiiiiiiinnnnnnnsssssshhhhhhrrrrrrddddllllcccuuummwwffggyyppbbvkjxqz";
    std::mt19937 rng(5);
    std::set<std::string> seen;
    std::vector<std::string> out;
    while (out.size() < n) {
        std::string w;
        size_t len = 3 + rng() % 10;
        for (size_t i = 0; i < len; ++i) w.push_back(kLetters[rng() % (sizeof(kLetters) - 1)]);
        if (seen.insert(w).second) out.push_back(w);
    }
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
    ListReader reader(&words);
    if (edit->make(&reader, nullptr, filter, 0, 0, 0, ZodReporter::null(), nullptr) <= 0) return nullptr;
    return edit;
}

Corpus& corpus(int which) {
    static std::map<int, std::unique_ptr<Corpus>> cache;
    auto& slot = cache[which];
    if (slot) return *slot;
    slot = std::make_unique<Corpus>();
    Corpus& c = *slot;
    c.words = which == 0 ? wamerican() : generated(1000000);
    c.filtered = build(c.words, -1);
    std::set<Toks> seen;
    ZodAttach at;
    for (const std::string& w : c.words) {
        const Token* t = c.filtered->mapConfig.convert(w.c_str(), true, &at);
        if (t && *t && seen.insert(Toks(t)).second) c.tokens.emplace_back(t);
        at.release();
    }
    std::mt19937 rng(9);
    while (c.queries.size() < 200) {
        std::string q = c.words[rng() % c.words.size()];
        for (int e = (int)(rng() % 3); e > 0 && q.size() > 1; --e) {
            size_t p = rng() % q.size();
            switch (rng() % 3) {
            case 0: q[p] = (char)('a' + rng() % 26); break;
            case 1: q.insert(q.begin() + (long)p, (char)('a' + rng() % 26)); break;
            default: q.erase(q.begin() + (long)p);
            }
        }
        if (q.size() >= 5 && q.find_first_of("?*[]!\\") == std::string::npos) c.queries.push_back(q);
    }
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

void BM_EditBuild(benchmark::State& state) {
    Corpus& c = corpus((int)state.range(0));
    const int filter = state.range(1) ? -1 : 0;
    Huge bytes = 0;
    for (auto _ : state) {
        std::unique_ptr<TeraEdit> edit = build(c.words, filter);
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
    state.SetLabel(std::string(kSource[state.range(0)]) + (filter ? " filtered" : " unfiltered"));
}
BENCHMARK(BM_EditBuild)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(1)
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

}  // namespace
