// Bit-parallel word measures: the worked cases, the limits of the short and
// long forms, and one comparative tester that runs every measure of both
// forms against the plain references of tera_token_word_support.h on
// generated small-alphabet words and on real English words.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kernel/tera/tera_quad_word.h"
#include "kernel/tera/tera_token_word.h"
#include "kernel/tera/test/tera_token_word_support.h"

namespace {

using namespace tw_ref;
using E = TeraEval;

struct Built {
    TeraTokenWord w;
    explicit Built(const std::string& s) { w.build(T(s)); }
};

// ------------------------------------------------------------------ worked cases

struct LevCase {
    const char* query;
    const char* entry;
    int options;
    int d;  // the measure without a score function
    int m;  // match value handed to the score function
};

TEST(TeraTokenWordCases, LevenModes) {
    const LevCase cases[] = {
        {"abc", "abd", 0, 1, 2},
        {"ab", "ba", 0, 2, 0},
        {"ab", "ba", E::TRANSPOSE, 1, 1},
        {"ab", "abcdef", TW::DELETE_SUFFIX, 0, 2},
        {"ab", "xxabyy", TW::DELETE_SUFFIX | TW::DELETE_PREFIX, 0, 2},
        {"abcdef", "abc", TW::INSERT_SUFFIX, 0, 3},
        {"a?c", "abc", 0, 0, 3},
        {"abc", "a?c", 0, 0, 3},
        {"xay", "x[ab]y", 0, 0, 3},
        {"", "abc", 0, 3, 0},
        {"abc", "", 0, 3, 0},
        {"xab", "ab", TW::INSERT_PREFIX, 0, 2},
        {"abxx", "ab", TW::INSERT_SUFFIX | TW::INSERT_PREFIX, 0, 2},
        {"ab", "xxab", TW::DELETE_PREFIX, 0, 2},
        {"xxab", "ab", TW::DELETE_PREFIX | TW::INSERT_PREFIX, 0, 2},
        {"abcd", "ab", TW::DELETE_SUFFIX | TW::INSERT_SUFFIX, 0, 2},
        // Front mode, both sides one edit away: the last row wins and the
        // query's two positions less the match value (0) are left.
        {"xy", "y", TW::DELETE_SUFFIX | TW::INSERT_SUFFIX, 2, 0},
        {"y", "xy", TW::DELETE_SUFFIX | TW::INSERT_SUFFIX, 1, 0},
    };
    for (const LevCase& k : cases) {
        SCOPED_TRACE(std::string(k.query) + " / " + k.entry);
        Built b(tok(k.query));
        EXPECT_EQ(b.w.leven(T(tok(k.entry)), nullptr, k.options), k.d);
        reset_rec();
        b.w.leven(T(tok(k.entry)), recorder, k.options);
        EXPECT_EQ(rec.m, k.m);
        EXPECT_EQ(rec.q, b.w.length());
    }
    Built abc(tok("abc"));
    EXPECT_EQ(abc.w.leven(T(tok("abd")), E::eval_maximum, 0), 170);
}

TEST(TeraTokenWordCases, EveryMeasureReadsSetsAndWildcards) {
    Built b(tok("a?c"));
    const std::string e = tok("abc");
    EXPECT_EQ(b.w.count(T(e), nullptr, 0), 3);
    EXPECT_EQ(b.w.lcs(T(e), nullptr), 3);
    EXPECT_EQ(b.w.wildcard(T(e)), 1);
    EXPECT_EQ(b.w.subset(T(e), nullptr, 0), 3);
    EXPECT_EQ(b.w.superset(T(e), nullptr, 0), 3);
    EXPECT_EQ(b.w.leven(T(e), nullptr, 0), 0);
    Built x(tok("xay"));
    const std::string g = tok("x[ab]y");
    EXPECT_EQ(x.w.count(T(g), nullptr, 0), 3);
    EXPECT_EQ(x.w.lcs(T(g), nullptr), 3);
    EXPECT_EQ(x.w.subset(T(g), nullptr, 0), 3);
    EXPECT_EQ(x.w.app_count(T(g), nullptr), 3);
    EXPECT_EQ(x.w.match(T(g)), 3);
}

TEST(TeraTokenWordCases, TransposedCount) {
    Built b(tok("ab"));
    EXPECT_EQ(b.w.count(T(tok("ba")), nullptr, 0), 0);
    EXPECT_EQ(b.w.count(T(tok("ba")), nullptr, E::TRANSPOSE), 1);
    ZodAttach at;
    EXPECT_STREQ(b.w.count_mark(T(tok("ba")), E::TRANSPOSE, &at), "><");
    EXPECT_STREQ(b.w.count_mark(T(tok("ab")), 0, &at), "==");
}

TEST(TeraTokenWordCases, Wildcard) {
    Built b(tok("a*c"));
    EXPECT_EQ(b.w.length(), 2);
    EXPECT_EQ(b.w.wildcard(T(tok("abbbc"))), 1);
    EXPECT_EQ(b.w.wildcard(T(tok("ac"))), 1);
    EXPECT_EQ(b.w.wildcard(T(tok("abcd"))), 0);
    Built empty(tok(""));
    EXPECT_EQ(empty.w.wildcard(T(tok(""))), 1);
    EXPECT_EQ(empty.w.wildcard(T(tok("a"))), 0);
}

TEST(TeraTokenWordCases, Bigrams) {
    Built b(tok("ab"));
    reset_rec();
    EXPECT_EQ(b.w.bigrams(T(tok("ab")), recorder, 0), 1000);
    EXPECT_EQ(rec.q, 3);
    EXPECT_EQ(rec.m, 3);
    EXPECT_EQ(rec.c, 3);
    EXPECT_EQ(b.w.bigrams(T(tok("ab")), nullptr, TW::DELETE_PREFIX | TW::DELETE_SUFFIX), 1);
}

TEST(TeraTokenWordCases, Subword) {
    Built b(tok("abc|def"));
    EXPECT_EQ(b.w.subword(T(tok("abc|def")), nullptr, 0), 6);
    // The match ends inside the query's second word: one match less.
    EXPECT_EQ(b.w.subword(T(tok("abc|de")), nullptr, 0), 4);
    EXPECT_EQ(b.w.subword(T(tok("xyz")), nullptr, 0), 0);
    EXPECT_EQ(b.w.subword(T(tok("")), nullptr, 0), 0);
    // An abbreviation jumps to the end of the query word.
    EXPECT_EQ(b.w.subword(T(tok("a*|def")), nullptr, 0), 4);
}

TEST(TeraTokenWordCases, WordMatchThresholds) {
    // 9 tokens with two mismatches are accepted, 8 with two are not.
    Built nine(tok("abcdefghi"));
    int from = -1, to = -1;
    int q9 = nine.w.wordMatch(T(tok("abcdefgxy")), &from, &to, 0, nullptr, nullptr);
    EXPECT_EQ(q9, 7 * 255 / 9);
    EXPECT_EQ(from, 0);
    EXPECT_EQ(to, 9);
    Built eight(tok("abcdefgh"));
    int q8 = eight.w.wordMatch(T(tok("abcdefxy")), &from, &to, 0, nullptr, nullptr);
    EXPECT_EQ(q8, 6 * 255 / 8);
    EXPECT_EQ(from, 0);
    EXPECT_EQ(to, 0);
    // The run of accepted words and its range.
    Built two(tok("abc|def"));
    ZodAttach at;
    const char* edit = nullptr;
    int q = two.w.wordMatch(T(tok("xyz|abc|def")), &from, &to, 0, &edit, &at);
    EXPECT_EQ(q, 255);
    EXPECT_EQ(from, 3);
    EXPECT_EQ(to, 9);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(std::string(edit).find('Y'), std::string::npos);
    // Empty text: an empty range and an empty sequence.
    EXPECT_EQ(two.w.wordMatch(T(tok("")), &from, &to, 0, &edit, &at), 0);
    EXPECT_STREQ(edit, "");
    EXPECT_EQ(two.w.wordMatch(T(tok("abc")), nullptr, &to, 0, nullptr, nullptr), -1);
}

TEST(TeraTokenWordCases, LocalizeFindsTheMatch) {
    Built b(tok("abc"));
    TeraWordResult r;
    int v = b.w.localize(T(tok("xxabcyy")), TW::DELETE_PREFIX | TW::DELETE_SUFFIX | TW::EDIT_SEQ,
                         &r);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(r.normQuality, 255);
    EXPECT_EQ(r.deletePrefix, 2);
    EXPECT_EQ(r.deleteSuffix, 5);
    EXPECT_STREQ(r.editSeq, "===");
    // Query positions left out before the match are counted.
    TeraWordResult p;
    EXPECT_EQ(b.w.localize(T(tok("bc")), TW::INSERT_PREFIX | TW::EDIT_SEQ, &p), 2);
    EXPECT_EQ(p.insertPrefix, 1);
    EXPECT_STREQ(p.editSeq, "==");
    // With a free query end the matched part ends after its last position.
    TeraWordResult s;
    EXPECT_EQ(b.w.localize(T(tok("ab")), TW::INSERT_SUFFIX | TW::EDIT_SEQ, &s), 2);
    EXPECT_EQ(s.insertSuffix, 2);
    EXPECT_STREQ(s.editSeq, "==");
    // MATCH_LAST takes the later of two equal ends.
    TeraWordResult a, l;
    b.w.localize(T(tok("abcxabc")), TW::DELETE_PREFIX | TW::DELETE_SUFFIX, &a);
    b.w.localize(T(tok("abxxab")), TW::DELETE_PREFIX | TW::DELETE_SUFFIX | TW::MATCH_LAST, &l);
    EXPECT_EQ(a.deleteSuffix, 3);
    EXPECT_EQ(l.deleteSuffix, 6);
}

TEST(TeraTokenWordCases, Marks) {
    Built b(tok("abcd"));
    ZodAttach at;
    EXPECT_STREQ(b.w.lcs_mark(T(tok("abd")), &at), "==+=");
    EXPECT_STREQ(b.w.lcs_mark(T(tok("")), &at), "++++");
    EXPECT_STREQ(b.w.lcs_mark(nullptr, &at), "");
    EXPECT_STREQ(b.w.subset_mark(T(tok("abcd")), 0, &at), "====");
    EXPECT_STREQ(b.w.subset_mark(T(tok("abcd")), TW::APPEND_MATCH, &at), "====,====");
    EXPECT_STREQ(b.w.count_mark(nullptr, 0, &at), "");
    const char* edit = nullptr;
    EXPECT_EQ(b.w.sequence(T(tok("abxd")), nullptr, 0, &edit, &at), 3);
    EXPECT_STREQ(edit, "==o=");
    EXPECT_EQ(b.w.sequence(T(tok("acd")), nullptr, 0, &edit, &at), 3);
    EXPECT_STREQ(edit, "=+==");
    Built ab(tok("ab"));
    EXPECT_EQ(ab.w.sequence(T(tok("ba")), nullptr, E::TRANSPOSE, &edit, &at), 1);
    EXPECT_STREQ(edit, "><");
    // The drawing has a header of one cell per compared token.
    ab.w.sequence(T(tok("ba")), nullptr, TW::TABLEAU, &edit, &at);
    EXPECT_EQ(std::string(edit).substr(0, 15), "      ____ ____");
}

TEST(TeraTokenWordCases, NullInput) {
    TeraTokenWord w;
    EXPECT_EQ(w.build(nullptr), -1);
    EXPECT_EQ(w.length(), -1);
    EXPECT_EQ(w.leven(T(tok("a")), nullptr, 0), -1);
    EXPECT_EQ(w.count(T(tok("a")), nullptr, 0), -1);
    Built b(tok("ab"));
    EXPECT_EQ(b.w.leven(nullptr, nullptr, 0), -1);
    EXPECT_EQ(b.w.lcs(nullptr, nullptr), -1);
    EXPECT_EQ(b.w.subset(nullptr, nullptr, 0), -1);
    EXPECT_EQ(b.w.half_lev(T(tok("ab")), nullptr, 0), -1);
    TeraWordResult r;
    EXPECT_EQ(b.w.localize(nullptr, 0, &r), -1);
    // Contradictory free ends.
    EXPECT_EQ(b.w.leven(T(tok("ab")), nullptr, TW::INSERT_PREFIX | TW::DELETE_SUFFIX), -1);
    EXPECT_EQ(b.w.leven(T(tok("ab")), nullptr, TW::INSERT_SUFFIX | TW::DELETE_PREFIX), -1);
}

TEST(TeraTokenWordCases, HalfSimilarTokens) {
    Built b(tok("ab"));
    // 'c' is half-similar to 'b'.
    const Token sims[] = {'b', 'c', 0, 0};
    EXPECT_EQ(b.w.add_halfs(sims), 0);
    EXPECT_EQ(b.w.half_lev(T(tok("ab")), nullptr, 0), 4);
    EXPECT_EQ(b.w.half_lev(T(tok("ac")), nullptr, 0), 3);
    EXPECT_EQ(b.w.half_lev(T(tok("ad")), nullptr, 0), 2);
}

// ------------------------------------------------------------------ limits

TEST(TeraTokenWordLimits, ShortAndLongForms) {
    Gen g(7);
    std::string w63 = g.plain(63, 3), w64 = g.plain(64, 3);
    Built s(w63), l(w64);
    EXPECT_EQ(s.w.longVersion, nullptr);
    ASSERT_NE(l.w.longVersion, nullptr);
    EXPECT_EQ(l.w.length(), 64);
    EXPECT_EQ(l.w.count(T(w64), nullptr, 0), 64);
    EXPECT_EQ(l.w.leven(T(w64), nullptr, 0), 0);
    // The short form reads 64 compared positions, the long one 128.
    std::string c200 = g.plain(200, 3);
    reset_rec();
    s.w.count(T(c200), recorder, 0);
    EXPECT_EQ(rec.c, 64);
    reset_rec();
    l.w.count(T(c200), recorder, 0);
    EXPECT_EQ(rec.c, 128);
    std::string same = w64 + g.plain(136, 3);
    EXPECT_EQ(l.w.count(T(same), nullptr, 0), 64);
}

TEST(TeraTokenWordLimits, CompareWildcardNeverCountsBeyondTheQuery) {
    Built b(tok("ab"));
    EXPECT_EQ(b.w.lcs(T(tok("????")), nullptr), 2);
    EXPECT_EQ(b.w.count(T(tok("????")), nullptr, 0), 2);
}

TEST(TeraTokenWordLimits, SupersetOfLongTextsKeepsOrder) {
    // The query's second token occurs only far before its first one: in
    // order, one hit only, however long the text.
    std::string text = std::string(10, 'b') + std::string(150, 'x') + "a";
    Built b(tok("ab"));
    EXPECT_EQ(b.w.superset(T(text), nullptr, 0), 1);
    Built l(std::string(64, 'q') + "ab");
    EXPECT_EQ(l.w.superset(T(text), nullptr, 0), 1);
}

// ------------------------------------------------------------------ comparative tester

TEST(TeraTokenWordCompare, ShortWordsOverSmallAlphabets) {
    Gen g(20240601);
    for (int k = 0; k < 3000; ++k) {
        int alpha = g.uniform(2, 4);
        std::string qs = g.glob(g.uniform(0, 20), alpha, 40, 20);
        std::string cs = g.glob(g.uniform(0, 24), alpha, 40, 20);
        Built b(qs);
        check_pair(b.w, qs, cs, 64);
        // The long form computes the same on a word that fits both, except
        // that it does not spread a `?` of the word over the other tokens.
        if (b.w.length() == 0 || qs.find((char)TeraToken::WILDCARD) != std::string::npos)
            continue;
        TeraQuadWord quad;
        quad.build(T(qs));
        EXPECT_EQ(quad.leven(T(cs), nullptr, 0), b.w.leven(T(cs), nullptr, 0));
        EXPECT_EQ(quad.factor(T(cs), E::eval_maximum, TW::DELETE_SUFFIX),
                  b.w.factor(T(cs), E::eval_maximum, TW::DELETE_SUFFIX));
        if (HasFailure())
            return;
    }
    for (int k = 0; k < 300; ++k) {
        std::string qs = g.plain(g.uniform(40, 63), g.uniform(2, 4));
        std::string cs = g.plain(g.uniform(30, 80), g.uniform(2, 4));
        Built b(qs);
        check_pair(b.w, qs, cs, 64);
        if (HasFailure())
            return;
    }
}

TEST(TeraTokenWordCompare, WordsAndTexts) {
    Gen g(99);
    for (int k = 0; k < 1500; ++k) {
        int alpha = g.uniform(2, 3);
        std::string qs = g.words(g.uniform(1, 3), 5, alpha);
        if (g.uniform(0, 4) == 0)
            qs += (char)TeraToken::WILDSEQUENCE;
        std::string cs = g.words(g.uniform(1, 5), 6, alpha);
        if (g.uniform(0, 5) == 0) {
            size_t at = (size_t)g.uniform(0, (int)cs.size());
            cs.insert(at, 1, (char)TeraToken::WILDSEQUENCE);
        }
        Built b(qs);
        check_words(b.w, qs, cs);
        if (HasFailure())
            return;
    }
    for (int k = 0; k < 60; ++k) {
        std::string qs;
        while (TeraToken::alt_len(T(qs)) <= 63)
            qs = g.words(g.uniform(12, 16), 10, 3);
        std::string cs = g.words(g.uniform(8, 16), 10, 3);
        Built b(qs);
        ASSERT_NE(b.w.longVersion, nullptr);
        check_words(b.w, qs, cs);
        if (HasFailure())
            return;
    }
}

// Real English words (Debian's wamerican list), bytes as tokens.
std::vector<std::string> dictionary() {
    std::vector<std::string> words;
    std::ifstream in("/usr/share/dict/american-english");
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            words.push_back(line);
    return words;
}

TEST(TeraTokenWordCompare, RealWords) {
    std::vector<std::string> words = dictionary();
    if (words.empty())
        GTEST_SKIP() << "no /usr/share/dict/american-english";
    Gen g(5);
    auto pick = [&]() { return words[(size_t)g.uniform(0, (int)words.size() - 1)]; };
    for (int k = 0; k < 2000; ++k) {
        std::string qs = pick(), cs = k % 3 ? pick() : qs;
        if (k % 3 == 1 && cs.size() > 2)
            cs.erase((size_t)g.uniform(0, (int)cs.size() - 1), 1);
        Built b(qs);
        check_pair(b.w, qs, cs, b.w.longVersion ? 128 : 64);
        if (HasFailure())
            return;
    }
    // Runs of words across the 63 / 64 and 127 / 128 limits.
    for (int target : {62, 63, 64, 65, 126, 127}) {
        std::string qs;
        while ((int)qs.size() < target)
            qs += pick();
        qs.resize((size_t)target);
        std::string cs = qs;
        cs[(size_t)target / 2] = '#';
        Built b(qs);
        EXPECT_EQ(b.w.longVersion != nullptr, target > 63);
        check_pair(b.w, qs, cs, target > 63 ? 128 : 64);
        check_pair(b.w, qs, qs + pick(), target > 63 ? 128 : 64);
    }
}

}  // namespace
