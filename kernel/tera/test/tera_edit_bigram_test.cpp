// Bigram kernel: its selection, worked cases, and wildcards over padding.
#include "kernel/tera/tera_edit_bigram.h"

#include <gtest/gtest.h>

#include "kernel/tera/test/tera_edit_tableau_support.h"

using namespace edit_kernel_test;

TEST(EditBigram, CountsOfWorkedCases) {
    struct Case {
        const char* q;
        const char* e;
        int count;
    };
    const Case cases[] = {
        {"abc", "abc", 3},   {"abc", "axbxc", 3}, {"abc", "cba", 1},   {"abc", "xyz", 0},
        {"abc", "xxbc", 1},  {"abcd", "xxcd", 1}, {"ab", "xxab", 1},   {"ab", "xxxb", 0},
        {"ab", "ba", 2},     {"abcd", "acbd", 4}, {"abcd", "abdc", 4}, {"ab", "a", 1},
        {"ab", "b", 1},      {"abc", "c", 0},     {"aaaa", "aa", 2},   {"abcabc", "abcabc", 6},
        {"a?c", "axc", 3},   {"abcdefg", "abcdefg", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.q) + " / " + c.e);
        Section sec;
        sec.size = (int)std::string(c.e).size();
        sec.entries = {word(c.e)};
        Query q = query(c.q);
        KernelRun run = run_kernel(&edit_bigrams, q, sec);
        EXPECT_EQ(run.r, sec.size);
        EXPECT_EQ(run.counts[0], c.count);
        EXPECT_EQ(ref_count(TeraEval::BIGRAMS, q, word(c.e), false), c.count);
        // Padding slots count only through a wildcard.
        EXPECT_EQ(run.counts[40], std::string(c.q) == "a?c" ? ref_count(TeraEval::BIGRAMS, q, sec.padded(40), false) : 0);
    }
}

TEST(EditBigram, WildcardCoversPaddingSlots) {
    Section sec;
    sec.size = 3;
    sec.entries = {word("abc")};
    KernelRun run = run_kernel(&edit_bigrams, query("??"), sec);
    EXPECT_EQ(run.counts[0], 2);
    EXPECT_EQ(run.counts[63], 2);  // positions 0 and 1 claimed by the two wildcards
}
