// Multi-word comparison: every word of a block against the single-word
// measures of TeraTokenWord (generated small-alphabet words and dictionary
// words, every consistent option set, with and without a model), then the
// worked cases of blocks, texts and phrases.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_token_word.h"
#include "kernel/tera/tera_words.h"
#include "kernel/tera/test/tera_test_maps.h"
#include "kernel/zod/zod_except.h"

namespace {

using TW = TeraTokenWord;
using tera_test::seq;

const Token* T(const std::string& s) { return reinterpret_cast<const Token*>(s.c_str()); }
const Token* T(const char* s) { return reinterpret_cast<const Token*>(s); }

enum Kind { K_COUNT, K_LCS, K_LEVEN, K_FACTOR };
const char* kind_name[] = {"count", "lcs", "leven", "factor"};

// Every set of NO_GLOB, TRANSPOSE and the four free-end bits.
std::vector<int> all_options() {
    const int bitsOf[] = {TeraEval::NO_GLOB,    TeraEval::TRANSPOSE,  TW::INSERT_PREFIX,
                          TW::INSERT_SUFFIX,    TW::DELETE_PREFIX,    TW::DELETE_SUFFIX};
    std::vector<int> r;
    for (int m = 0; m < 64; ++m) {
        int o = 0;
        for (int b = 0; b < 6; ++b)
            if (m & (1 << b))
                o |= bitsOf[b];
        r.push_back(o);
    }
    return r;
}

bool contradictory(int o) {
    return ((o & TW::INSERT_PREFIX) && (o & TW::DELETE_SUFFIX)) ||
           ((o & TW::INSERT_SUFFIX) && (o & TW::DELETE_PREFIX));
}

// Calls a block measure over the whole chain; word k's value lands in out[k].
int chain(const TeraTokenWords& w, Kind kind, const Token* s, TeraEval::Eval* eval, int options,
          std::vector<int>& out) {
    out.assign((size_t)w.total_words(), INT_MIN);
    int k = 0, best = INT_MIN;
    bool smallest = kind >= K_LEVEN && !eval;
    if (smallest)
        best = INT_MAX;
    for (const TeraTokenWords* b = &w; b; b = b->nextWords) {
        int v;
        int* r = out.data() + k;
        switch (kind) {
        case K_COUNT: v = b->count(s, eval, options, r, 1); break;
        case K_LCS: v = b->lcs(s, eval, options, r, 1); break;
        case K_LEVEN: v = b->leven(s, eval, options, r, 1); break;
        default: v = b->factor(s, eval, options, r, 1); break;
        }
        best = smallest ? std::min(best, v) : std::max(best, v);
        k += b->numWords;
    }
    return best;
}

// What the single-word form answers for the same word.
int single(const TW& w, Kind kind, const Token* s, TeraEval::Eval* eval, int options) {
    switch (kind) {
    case K_COUNT: return w.count(s, eval, options);
    case K_LCS: return w.lcs(s, eval);
    case K_LEVEN: return w.leven(s, eval, options);
    default: return w.factor(s, eval, options);
    }
}

// One query of several words against a set of compared strings, every
// option set, every measure, with and without a model. Returns the number of
// per-word comparisons made.
long compare_all(const std::vector<std::string>& words, const std::vector<std::string>& texts,
                 const std::vector<TeraEval::Eval*>& evals) {
    std::vector<const Token*> ptrs;
    for (auto& w : words)
        ptrs.push_back(T(w));
    TeraTokenWords block;
    EXPECT_EQ(block.build((int)ptrs.size(), ptrs.data()), (int)ptrs.size());
    EXPECT_EQ(block.total_words(), (int)words.size());
    std::vector<std::unique_ptr<TW>> singles;
    for (auto& w : words) {
        singles.push_back(std::make_unique<TW>());
        singles.back()->build(T(w));
    }
    long checked = 0;
    std::vector<int> got;
    static const std::vector<int> options = all_options();
    for (auto& text : texts) {
        const Token* s = T(text);
        for (TeraEval::Eval* eval : evals) {
            for (int o : options) {
                for (int kind = K_COUNT; kind <= K_FACTOR; ++kind) {
                    // The free-end and glob bits change only the edit distances.
                    if (kind < K_LEVEN && (o & ~TeraEval::TRANSPOSE) != 0)
                        continue;
                    int best = chain(block, (Kind)kind, s, eval, o, got);
                    if (kind >= K_LEVEN && contradictory(o)) {
                        EXPECT_EQ(best, -1);
                        continue;
                    }
                    int want_best = (kind >= K_LEVEN && !eval) ? INT_MAX : INT_MIN;
                    for (size_t k = 0; k < words.size(); ++k) {
                        int v = got[k];
                        want_best = (kind >= K_LEVEN && !eval) ? std::min(want_best, v)
                                                               : std::max(want_best, v);
                        int want = single(*singles[k], (Kind)kind, s, eval, o);
                        ++checked;
                        if (v != want) {
                            ADD_FAILURE() << kind_name[kind] << " word " << k << " '" << words[k]
                                          << "' text '" << text << "' options " << o
                                          << (eval ? " model" : " raw") << ": block " << v
                                          << ", single " << want;
                            return checked;
                        }
                    }
                    EXPECT_EQ(best, want_best) << kind_name[kind] << " options " << o;
                }
            }
        }
    }
    return checked;
}

std::string random_word(std::mt19937& rng, int alphabet, int min_len, int max_len, bool syntax) {
    std::string w;
    int len = min_len + (int)(rng() % (unsigned)(max_len - min_len + 1));
    for (int i = 0; i < len; ++i) {
        unsigned r = rng() % 40;
        if (syntax && r == 0) {
            w += (char)TeraToken::WILDCARD;
        } else if (syntax && r == 1) {
            w += (char)TeraToken::ALT_START;
            w += (char)('a' + rng() % (unsigned)alphabet);
            w += (char)('a' + rng() % (unsigned)alphabet);
            w += (char)TeraToken::ALT_STOP;
        } else {
            w += (char)('a' + rng() % (unsigned)alphabet);
        }
    }
    return w;
}

// A compared string near one of the words: a copy with a few edits, glued
// to a random prefix or suffix now and then.
std::string near(std::mt19937& rng, const std::string& w, int alphabet) {
    std::string s = w;
    int edits = (int)(rng() % 4);
    for (int e = 0; e < edits && !s.empty(); ++e) {
        size_t at = rng() % s.size();
        if ((unsigned char)s[at] >= TeraToken::MAX_TOKEN)
            continue;
        switch (rng() % 4) {
        case 0: s[at] = (char)('a' + rng() % (unsigned)alphabet); break;
        case 1: s.erase(at, 1); break;
        case 2: s.insert(at, 1, (char)('a' + rng() % (unsigned)alphabet)); break;
        default:
            if (at + 1 < s.size() && (unsigned char)s[at + 1] < TeraToken::MAX_TOKEN)
                std::swap(s[at], s[at + 1]);
        }
    }
    if (rng() % 4 == 0)
        s = random_word(rng, alphabet, 0, 4, false) + s;
    if (rng() % 4 == 0)
        s += random_word(rng, alphabet, 0, 4, false);
    return s;
}

const std::vector<TeraEval::Eval*>& models() {
    static const std::vector<TeraEval::Eval*> m = {
        nullptr, TeraEval::get_model_func(TeraEval::MAXIMUM, 0),
        TeraEval::get_model_func(TeraEval::QUERY, -1),
        TeraEval::get_model_func(TeraEval::QUERY_RAW, 0)};
    return m;
}

}  // namespace

// ---------------------------------------------------------------- comparative

TEST(TeraWordsCompare, GeneratedWordsEqualSingleWordMeasures) {
    std::mt19937 rng(20240611);
    long checked = 0;
    for (int round = 0; round < 120 && !HasFailure(); ++round) {
        int alphabet = 2 + round % 3;
        int nwords = 1 + (int)(rng() % 12);
        std::vector<std::string> words;
        for (int i = 0; i < nwords; ++i) {
            // Mostly short words; some of 20 to 63 positions make blocks
            // spill, a few long ones take blocks of their own.
            unsigned r = rng() % 20;
            int lo = r < 14 ? 0 : r < 18 ? 20 : 64, hi = r < 14 ? 9 : r < 18 ? 63 : 90;
            words.push_back(random_word(rng, alphabet, lo, hi, round % 2 == 1));
        }
        std::vector<std::string> texts;
        for (int t = 0; t < 6; ++t) {
            std::string base = words[rng() % words.size()];
            texts.push_back(t == 0 ? random_word(rng, alphabet, 0, 12, true)
                                   : near(rng, base, alphabet));
        }
        texts.push_back(std::string());
        checked += compare_all(words, texts, models());
    }
    EXPECT_GT(checked, 100000);
    std::printf("generated: %ld per-word comparisons\n", checked);
}

TEST(TeraWordsCompare, DictionaryWordsEqualSingleWordMeasures) {
    std::ifstream in("/usr/share/dict/american-english");
    std::vector<std::string> dict;
    for (std::string line; std::getline(in, line);) {
        bool ascii = !line.empty();
        for (char c : line)
            ascii &= c > ' ' && c < 127;
        if (ascii)
            dict.push_back(line);
    }
    if (dict.empty())
        GTEST_SKIP() << "no /usr/share/dict/american-english";
    std::mt19937 rng(7);
    long checked = 0;
    for (int round = 0; round < 40 && !HasFailure(); ++round) {
        std::vector<std::string> words;
        int nwords = 2 + (int)(rng() % 14);
        for (int i = 0; i < nwords; ++i)
            words.push_back(dict[rng() % dict.size()]);
        std::vector<std::string> texts;
        for (int t = 0; t < 4; ++t)
            texts.push_back(near(rng, words[rng() % words.size()], 26));
        texts.push_back(dict[rng() % dict.size()]);
        checked += compare_all(words, texts, models());
    }
    EXPECT_GT(checked, 10000);
    std::printf("dictionary: %ld per-word comparisons\n", checked);
}

// ---------------------------------------------------------------- blocks

namespace {

int eval_compared_length(int, int m, int c) { return m > 0 ? c : 0; }

std::string run(char c, int n) { return std::string((size_t)n, c); }

}  // namespace

TEST(TeraWordsBlock, WordsSplitIntoBlocksAndEmptyWordsCount) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string text;
        Kind kind;
        TeraEval::Eval* eval;
        int options;
        std::vector<int> want;  // per word
        std::vector<int> blocks;  // words per block
    };
    const std::string w40 = run('a', 40), w30 = run('b', 30), w70 = run('c', 70);
    const std::vector<Case> cases = {
        {"40 and 30 spill into two blocks", {w40, w30}, w30, K_LEVEN, nullptr, 0, {40, 0}, {1, 1}},
        {"70 tokens are compared whole", {w70}, w70, K_COUNT, nullptr, 0, {70}, {1}},
        {"70 tokens: leven whole", {w70}, w70 + "x", K_LEVEN, nullptr, 0, {1}, {1}},
        {"compared length 10 for words of 3 and 5", {"abc", "abcde"}, "abcdefghij", K_COUNT,
         eval_compared_length, 0, {10, 10}, {2}},
        {"compared length 10 beside 15 neighbours",
         {"abc", "xyz", "xyz", "xyz", "xyz", "xyz", "xyz", "xyz", "xyz", "xyz", "xyz", "xyz",
          "xyz", "xyz", "xyz", "xyz"},
         "abcdefghij", K_COUNT, eval_compared_length, 0,
         {10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {16}},
        {"empty word: compared length", {"abc", "", "ab"}, "abd", K_LEVEN, nullptr, 0,
         {1, 3, 1}, {3}},
        {"empty word: a prefix of anything", {"abc", "", "ab"}, "abd", K_FACTOR, nullptr,
         TW::DELETE_SUFFIX, {1, 0, 0}, {3}},
        {"empty word through the model", {"abc", "", "ab"}, "abd", K_LEVEN,
         TeraEval::get_model_func(TeraEval::QUERY, -1), 0, {85, 255, 0}, {3}},
        {"column reduction pairs each plus with one minus", {"bbbaaccbaab"}, "aacc", K_LEVEN,
         nullptr, TW::INSERT_SUFFIX, {3}, {1}},
        {"column reduction, second case", {"cccaacbbaaab"}, "aabbb", K_LEVEN, nullptr,
         TW::INSERT_SUFFIX, {4}, {1}},
        {"lcs per word", {"abc", "bd", "xyz"}, "abd", K_LCS, nullptr, 0, {2, 2, 0}, {3}},
        // The last column wins (2 edits against 3): the entry's 4 positions
        // less the match value 1 are left.
        {"front with the free end in the query", {"abc"}, "xyab", K_FACTOR, nullptr,
         TW::DELETE_SUFFIX | TW::INSERT_SUFFIX, {3}, {1}},
        {"words reaching position 63 keep their separator", {run('a', 31), run('a', 32)},
         run('a', 32), K_FACTOR, nullptr, TW::DELETE_SUFFIX, {0, 0}, {1, 1}},
    };
    for (const Case& c : cases) {
        std::vector<const Token*> ptrs;
        for (auto& w : c.words)
            ptrs.push_back(T(w));
        TeraTokenWords b;
        b.build((int)ptrs.size(), ptrs.data());
        std::vector<int> per_block;
        for (const TeraTokenWords* p = &b; p; p = p->nextWords)
            per_block.push_back(p->numWords);
        EXPECT_EQ(per_block, c.blocks) << c.name;
        std::vector<int> got;
        chain(b, c.kind, T(c.text), c.eval, c.options, got);
        EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST(TeraWordsBlock, LongWordsReportWhatTheyCut) {
    std::string w130 = run('a', 130), w100 = run('b', 100);
    const Token* q[] = {T("ab"), T(w130), T(w100), T("cd")};
    TeraTokenWords b;
    b.build(4, q);
    EXPECT_EQ(b.total_words(), 4);
    EXPECT_EQ(b.dropped_positions(), 3);
    std::vector<int> got;
    chain(b, K_COUNT, T(w100), nullptr, 0, got);
    EXPECT_EQ(got, (std::vector<int>{1, 0, 100, 0}));
    chain(b, K_LEVEN, T(w130), nullptr, 0, got);
    // The first 127 of 130 are kept: 3 compared tokens left over.
    EXPECT_EQ(got[1], 3);
}

// Word separators are positions of a block word but boundaries for the
// single-word kernel: a word of 70 of them goes to the long form, which sees
// no position and would answer -1. It answers as an empty word instead.
TEST(TeraWordsBlock, LongWordOfSeparatorsAnswersAsEmptyWord) {
    std::string seps((size_t)70, (char)TeraToken::WORD_SEP);
    const Token* q[] = {T(seps), T("ab")};
    TeraTokenWords b;
    b.build(2, q);
    ASSERT_NE(b.longWord, nullptr);
    TeraEval::Eval* maximum = TeraEval::get_model_func(TeraEval::MAXIMUM, 0);
    std::vector<int> got;
    EXPECT_EQ(chain(b, K_LEVEN, T("abc"), nullptr, 0, got), 1);
    EXPECT_EQ(got, (std::vector<int>{3, 1}));
    chain(b, K_LEVEN, T("abc"), nullptr, TW::DELETE_PREFIX, got);
    EXPECT_EQ(got, (std::vector<int>{0, 1}));
    chain(b, K_FACTOR, T("abc"), nullptr, TW::DELETE_SUFFIX, got);
    EXPECT_EQ(got, (std::vector<int>{0, 0}));
    chain(b, K_COUNT, T("abc"), maximum, 0, got);
    EXPECT_EQ(got, (std::vector<int>{0, 170}));
    chain(b, K_LCS, T(""), nullptr, 0, got);
    EXPECT_EQ(got, (std::vector<int>{0, 0}));
}

TEST(TeraWordsBlock, NullAndContradictoryInputs) {
    TeraTokenWords empty;
    EXPECT_EQ(empty.build(0, nullptr), 0);
    EXPECT_EQ(empty.count(T("a"), nullptr, 0, nullptr, 1), -1);
    EXPECT_EQ(empty.leven(T("a"), nullptr, 0, nullptr, 1), -1);
    const Token* q[] = {T("abc"), nullptr};
    TeraTokenWords b;
    EXPECT_EQ(b.build(2, q), 2);
    EXPECT_EQ(b.numWords, 2);
    EXPECT_EQ(b.count(nullptr, nullptr, 0, nullptr, 1), -1);
    EXPECT_EQ(b.lcs(nullptr, nullptr, 0, nullptr, 1), -1);
    EXPECT_EQ(b.leven(nullptr, nullptr, 0, nullptr, 1), -1);
    int r[2] = {7, 7};
    EXPECT_EQ(b.leven(T("abc"), nullptr, TW::INSERT_PREFIX | TW::DELETE_SUFFIX, r, 1), -1);
    EXPECT_EQ(b.leven(T("abc"), nullptr, TW::INSERT_SUFFIX | TW::DELETE_PREFIX, r, 1), -1);
    EXPECT_EQ(b.factor(T("abc"), nullptr, TW::INSERT_PREFIX | TW::DELETE_SUFFIX, r, 1), -1);
    EXPECT_EQ(r[0], 7);
    EXPECT_EQ(b.leven(T("abc"), nullptr, 0, r, 1), 0);
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[1], 3);
}

// ---------------------------------------------------------------- TeraWords

namespace {

// Digits, letters and ',' as tokens, the blank as the word separator and
// the glob characters.
TeraMap& test_map() {
    static tera_test::MapBuilder b;
    static TeraMap& map = b.tokens("0123456789abcdefghijklmnopqrstuvwxyz,")
                              .raw(' ', seq({TeraToken::WORD_SEP}))
                              .globs()
                              .build();
    return map;
}

}  // namespace

TEST(TeraWords, SplittingText) {
    const TeraMap* map = &test_map();
    struct Case {
        const char* text;
        int sep;
        int words;
    };
    const Case cases[] = {
        {"12 345 6", 0, 3},
        {"12,345 6", ',', 2},
        {"12;345 6", ';', 1},  // ';' has no token: one word
        {"", 0, 1},
    };
    for (const Case& c : cases) {
        TeraWords w(c.text, c.sep, map, false);
        EXPECT_EQ(w.num_words(), c.words) << c.text;
    }
    std::string many;
    for (int i = 0; i < 300; ++i)
        many += i ? " a" : "a";
    EXPECT_EQ(TeraWords(many.c_str(), 0, map, false).num_words(), 256);
    EXPECT_EQ(TeraWords(nullptr, 0, map, false).num_words(), 0);
    EXPECT_THROW(TeraWords("a", 0, nullptr, false), ZodException);
}

TEST(TeraWords, MeasuresOverTheChain) {
    const TeraMap* map = &test_map();
    std::string w40(40, 'a'), w30(30, 'b');
    const char* q[] = {w40.c_str(), w30.c_str()};
    TeraWords w(2, q, map, false);
    int r[4] = {-9, -9, -9, -9};
    EXPECT_EQ(w.leven(w30.c_str(), nullptr, 0, r, 2), 0);
    EXPECT_EQ(r[0], 40);
    EXPECT_EQ(r[2], 0);
    EXPECT_EQ(r[1], -9);
    TeraEval::Eval* maximum = TeraEval::get_model_func(TeraEval::MAXIMUM, 0);
    EXPECT_EQ(w.leven(w30.c_str(), maximum, 0, r, 1), 255);
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(w.count("aab", nullptr, 0, r, 1), 2);
    EXPECT_EQ(w.lcs("bab", nullptr, 0, r, 1), 2);
    EXPECT_EQ(r[0], 1);
    EXPECT_EQ(w.leven(nullptr, nullptr, 0, r, 1), -1);
    EXPECT_EQ(w.leven("a", nullptr, TW::INSERT_PREFIX | TW::DELETE_SUFFIX, r, 1), -1);
    // The query honours glob syntax on request, the compared text never.
    const char* one[] = {"a?c"};
    EXPECT_EQ(TeraWords(1, one, map, true).leven("abc", nullptr, 0, nullptr, 0), 1);
    EXPECT_EQ(TeraWords(1, one, map, false).leven("abc", nullptr, 0, nullptr, 0), 0);
    const char* plain[] = {"abc"};
    EXPECT_EQ(TeraWords(1, plain, map, false).leven("a?c", nullptr, 0, nullptr, 0), 1);
}

TEST(TeraWords, Phrase) {
    const TeraMap* map = &test_map();
    const char* query[] = {"123", "45"};
    TeraWords w(2, query, map, false);
    struct Case {
        const char* name;
        std::vector<const char*> words;
        bool simple;
        std::vector<int> mate, cred;
        int result;
    };
    const std::vector<Case> cases = {
        {"near match", {"46", "123", "99"}, false, {1, 0, -1}, {127, 255, 0}, 213},
        // A perfect pairing scores best, not 0.
        {"perfect match", {"45", "123", "99"}, false, {1, 0, -1}, {255, 255, 0}, 255},
        {"one compared word", {"45"}, false, {1}, {255}, 255},
        // Without a common token the cost is the model's, not a bare 0.
        {"lcs", {"123", "4"}, true, {0, 1}, {255, 127}, 191},
        {"no compared word", {}, false, {}, {}, 0},
    };
    for (const Case& c : cases) {
        int n = (int)c.words.size();
        std::vector<int> mate((size_t)n + 1, 9), cred((size_t)n + 1, 9);
        int r = w.phrase(n, c.words.data(), TeraEval::QUERY, c.simple, 0, mate.data(), cred.data());
        EXPECT_EQ(r, c.result) << c.name;
        mate.resize((size_t)n);
        cred.resize((size_t)n);
        EXPECT_EQ(mate, c.mate) << c.name;
        EXPECT_EQ(cred, c.cred) << c.name;
    }
    const char* words[] = {"45", nullptr};
    EXPECT_EQ(w.phrase(2, words, TeraEval::QUERY, false, 0, nullptr, nullptr), -1);
    EXPECT_EQ(w.phrase(1, words, TeraEval::UNKNOWN, false, 0, nullptr, nullptr), -1);
    EXPECT_EQ(w.phrase(1, words, TeraEval::QUERY, false, TW::INSERT_PREFIX | TW::DELETE_SUFFIX,
                       nullptr, nullptr),
              -1);
    // Query words beyond the first block take part too.
    std::string w70(70, 'a');
    const char* longq[] = {w70.c_str(), "45"};
    TeraWords lw(2, longq, map, false);
    const char* two[] = {"45", w70.c_str()};
    int mate[2];
    EXPECT_EQ(lw.phrase(2, two, TeraEval::QUERY, false, 0, mate, nullptr), 255);
    EXPECT_EQ(mate[0], 1);
    EXPECT_EQ(mate[1], 0);
}
