// A query of eight words against 256 compared words: all query words of a
// block in one pass (TeraTokenWords) against one single-word kernel
// (TeraTokenWord) per query word, measure by measure, in the same run.
// Items per second are (query word, compared word) pairs per second; the
// checked run confirms both sides give the same values.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_token_word.h"
#include "kernel/tera/tera_words.h"

namespace {

enum Kind { COUNT, LCS, LEVEN, FACTOR };

const Token* T(const std::string& s) { return reinterpret_cast<const Token*>(s.c_str()); }

struct Setup {
    std::vector<std::string> queries, entries;
    std::vector<const Token*> qptr;
    TeraTokenWords block;
    std::vector<std::unique_ptr<TeraTokenWord>> singles;
};

// Eight query words of 4 to 7 tokens over 26 tokens (one block); entries
// are edited copies of them or random words of 3 to 10 tokens.
Setup& setup() {
    static Setup* s = [] {
        auto* r = new Setup();
        std::mt19937 rng(5);
        auto word = [&rng](int lo, int hi) {
            std::string w;
            int len = lo + (int)(rng() % (unsigned)(hi - lo + 1));
            for (int i = 0; i < len; ++i)
                w.push_back((char)('a' + rng() % 26));
            return w;
        };
        for (int i = 0; i < 8; ++i)
            r->queries.push_back(word(4, 7));
        for (int i = 0; i < 256; ++i) {
            std::string e = (i % 2) ? word(3, 10) : r->queries[(size_t)i % 8];
            if (i % 2 == 0) {
                e[rng() % e.size()] = 'z';
                e.erase(rng() % e.size(), 1);
            }
            r->entries.push_back(e);
        }
        for (auto& q : r->queries) {
            r->qptr.push_back(T(q));
            r->singles.push_back(std::make_unique<TeraTokenWord>());
            r->singles.back()->build(T(q));
        }
        r->block.build((int)r->qptr.size(), r->qptr.data());
        return r;
    }();
    return *s;
}

const int kOptions[] = {TeraEval::TRANSPOSE, TeraEval::TRANSPOSE, 0,
                        TeraTokenWord::DELETE_SUFFIX | TeraTokenWord::DELETE_PREFIX};

int block_measure(const TeraTokenWords& b, Kind k, const Token* s, TeraEval::Eval* eval,
                  int* res) {
    switch (k) {
    case COUNT: return b.count(s, eval, kOptions[k], res, 1);
    case LCS: return b.lcs(s, eval, kOptions[k], res, 1);
    case LEVEN: return b.leven(s, eval, kOptions[k], res, 1);
    default: return b.factor(s, eval, kOptions[k], res, 1);
    }
}

int single_measure(const TeraTokenWord& w, Kind k, const Token* s, TeraEval::Eval* eval) {
    switch (k) {
    case COUNT: return w.count(s, eval, kOptions[k]);
    case LCS: return w.lcs(s, eval);
    case LEVEN: return w.leven(s, eval, kOptions[k]);
    default: return w.factor(s, eval, kOptions[k]);
    }
}

void BM_WordsBlock(benchmark::State& state) {
    Setup& s = setup();
    Kind k = (Kind)state.range(0);
    TeraEval::Eval* eval = TeraEval::get_model_func(TeraEval::MAXIMUM, 0);
    int res[8];
    long sum = 0;
    for (auto _ : state) {
        for (const std::string& e : s.entries) {
            block_measure(s.block, k, T(e), eval, res);
            sum += res[0] + res[7];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)(s.entries.size() * s.queries.size()));
}
BENCHMARK(BM_WordsBlock)->Arg(COUNT)->Arg(LCS)->Arg(LEVEN)->Arg(FACTOR);

void BM_WordsSingle(benchmark::State& state) {
    Setup& s = setup();
    Kind k = (Kind)state.range(0);
    TeraEval::Eval* eval = TeraEval::get_model_func(TeraEval::MAXIMUM, 0);
    long sum = 0;
    for (auto _ : state) {
        for (const std::string& e : s.entries)
            for (auto& w : s.singles)
                sum += single_measure(*w, k, T(e), eval);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)(s.entries.size() * s.queries.size()));
}
BENCHMARK(BM_WordsSingle)->Arg(COUNT)->Arg(LCS)->Arg(LEVEN)->Arg(FACTOR);

void BM_WordsChecked(benchmark::State& state) {
    Setup& s = setup();
    TeraEval::Eval* eval = TeraEval::get_model_func(TeraEval::MAXIMUM, 0);
    long mismatches = 0;
    int res[8];
    for (auto _ : state) {
        for (int k = COUNT; k <= FACTOR; ++k)
            for (const std::string& e : s.entries) {
                block_measure(s.block, (Kind)k, T(e), eval, res);
                for (size_t i = 0; i < s.singles.size(); ++i)
                    mismatches += res[i] != single_measure(*s.singles[i], (Kind)k, T(e), eval);
            }
        benchmark::DoNotOptimize(mismatches);
    }
    state.counters["mismatches"] = (double)mismatches;
}
BENCHMARK(BM_WordsChecked)->Iterations(1);

}  // namespace
