// The long word form (64 to 127 positions on 128-bit masks): its limits,
// the positions it drops and says so, and the comparative tester of
// tera_token_word_support.h on long generated words.
#include <gtest/gtest.h>

#include <string>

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

TEST(TeraQuadWordLimits, LongWordsKeep127PositionsAndSaySo) {
    Gen g(8);
    std::string w = g.plain(130, 4);
    Built b(w);
    EXPECT_EQ(b.w.length(), 127);
    EXPECT_EQ(b.w.dropped_positions(), 3);
    ASSERT_NE(b.w.longVersion, nullptr);
    EXPECT_EQ(b.w.longVersion->tokenPattern[TeraToken::WORD_SEP].highWord >> 63, 1u);
    Built k(g.plain(127, 4));
    EXPECT_EQ(k.w.dropped_positions(), 0);
    Built sh(g.plain(10, 4));
    EXPECT_EQ(sh.w.dropped_positions(), 0);
}


TEST(TeraQuadWordLimits, LongWildcardMatchesOnlyAComparedWildcard) {
    Gen g(9);
    std::string w = g.plain(40, 3) + tok("?") + g.plain(40, 3);
    Built b(w);
    ASSERT_NE(b.w.longVersion, nullptr);
    std::string e = w;
    e[40] = 'z';
    EXPECT_EQ(b.w.leven(T(e), nullptr, 0), 1);
    e[40] = (char)TeraToken::WILDCARD;
    EXPECT_EQ(b.w.leven(T(e), nullptr, 0), 0);
}


TEST(TeraQuadWordLimits, LongAlternativeIsOnePosition) {
    Gen g(10);
    std::string head = g.plain(70, 2);
    Built b(head + "xbc");
    EXPECT_EQ(b.w.lcs(T(tok("x[ab]c")), nullptr), 3);
}


TEST(TeraQuadWordLimits, BrokenSetInALongQuery) {
    // alt_len fails on the unclosed set; the word still goes to the long
    // form and ends before the set.
    Gen g(12);
    std::string w = g.plain(70, 3);
    Built b(w + tok("[ab"));
    ASSERT_NE(b.w.longVersion, nullptr);
    EXPECT_EQ(b.w.length(), 70);
    EXPECT_EQ(b.w.leven(T(w), nullptr, 0), 0);
}

TEST(TeraQuadWordLimits, QueryWithoutPositions) {
    // Only separators and wildcard sequences: the long form cannot compare.
    std::string w;
    for (int i = 0; i < 70; ++i)
        w += tok(i % 2 ? "|" : "*");
    Built b(w);
    ASSERT_NE(b.w.longVersion, nullptr);
    EXPECT_EQ(b.w.length(), 0);
    EXPECT_EQ(b.w.leven(T(tok("ab")), nullptr, 0), -1);
    EXPECT_EQ(b.w.count(T(tok("ab")), nullptr, 0), -1);
    EXPECT_EQ(b.w.lcs(T(tok("ab")), nullptr), -1);
    TeraWordResult r;
    EXPECT_EQ(b.w.localize(T(tok("ab")), 0, &r), -1);
    ZodAttach at;
    EXPECT_STREQ(b.w.lcs_mark(T(tok("ab")), &at), "");
    EXPECT_EQ(b.w.wildcard(T(tok("ab"))), 1);
}

TEST(TeraQuadWordCompare, LongWordsOverSmallAlphabets) {
    Gen g(424242);
    for (int k = 0; k < 400; ++k) {
        int alpha = g.uniform(2, 4);
        std::string qs = g.glob(g.uniform(64, 127), alpha, 10, 5);
        std::string cs = g.glob(g.uniform(0, 140), alpha, 10, 5);
        Built b(qs);
        ASSERT_NE(b.w.longVersion, nullptr);
        check_pair(b.w, qs, cs, 128);
        if (HasFailure())
            return;
    }
}


}  // namespace
