// Bigram kernel: its selection, worked cases, the words it writes, a
// comparison with the plain per-slot claims on generated small-alphabet
// words and on the system word list, and a dictionary recall against a
// brute-force scan.
#include "kernel/tera/edit_bigram.h"

#include <gtest/gtest.h>

#include "kernel/tera/test/edit_mode_support.h"

using namespace edit_mode_test;

namespace {

// The kernel against the reference, slot by slot and plane by plane, and
// the words it may write.
void check_section(const Query& q, const Section& sec, unsigned noise) {
    int m = (int)q.size(), n = sec.size;
    Work w(std::max(m, n) + 1);
    KernelRun run = run_kernel(&edit_bigrams, q, sec, &w, noise);
    ASSERT_EQ(run.r, n);
    EXPECT_TRUE(w.untouched_from(0, n));
    EXPECT_TRUE(w.untouched_from(1, n));
    EXPECT_TRUE(w.untouched_from(2, 0) && w.untouched_from(3, 0));
    for (int j = 0; j < n; ++j)
        ASSERT_EQ(w.a[1][(size_t)j], 0u) << "flag word " << j;
    for (int e = 0; e < 64; ++e) {
        std::vector<int> hits = ref_bigram_hits(q, sec.padded(e));
        for (int j = 0; j < n; ++j)
            ASSERT_EQ(bit(run.planes[(size_t)j], e), hits[(size_t)j])
                << "slot " << e << " position " << j;
    }
}

}  // namespace

TEST(EditBigramSelect, SameKernelWithAndWithoutTransposition) {
    EditTableau* k = nullptr;
    EXPECT_EQ(select_edit_tableau(TeraEval::BIGRAMS, 0, &k), 2);
    EXPECT_EQ(k, &edit_bigrams);
    k = nullptr;
    EXPECT_EQ(select_edit_tableau(TeraEval::BIGRAMS, TeraEval::TRANSPOSE, &k), 2);
    EXPECT_EQ(k, &edit_bigrams);
}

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
        EXPECT_EQ(ref_bigrams(q, word(c.e)), c.count);
        // Padding slots count only through a wildcard.
        EXPECT_EQ(run.counts[40], std::string(c.q) == "a?c" ? ref_bigrams(q, sec.padded(40)) : 0);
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

TEST(EditBigram, SmallAlphabetAgainstReference) {
    std::mt19937 rng(4242);
    for (int round = 0; round < 300; ++round) {
        int alphabet = 2 + round % 3;
        int m = 2 + (int)(rng() % 12), n = 1 + (int)(rng() % 13);
        if (round % 50 == 0)
            m += 60, n += 50;  // beyond the unrolled blocks
        Word base = random_word(rng, m, alphabet);
        Section sec = random_section(rng, base, n, round % 2 == 0, alphabet);
        SCOPED_TRACE("round " + std::to_string(round));
        check_section(random_query(rng, base, alphabet), sec, (unsigned)rng());
        if (HasFatalFailure())
            return;
    }
}

TEST(EditBigram, DictionaryWordsAgainstReference) {
    const auto& dict = dictionary();
    if (dict.size() < 1000)
        GTEST_SKIP() << "wamerican not installed";
    auto by_len = by_length(dict);
    std::mt19937 rng(98);
    for (int round = 0; round < 60; ++round) {
        const Word& qw = dict[rng() % dict.size()];
        if (qw.size() < 2)
            continue;
        Section sec = dictionary_section(rng, qw, by_len, 2 + (int)(rng() % 12), round % 2 == 0);
        SCOPED_TRACE("round " + std::to_string(round));
        check_section(query(qw), sec, (unsigned)rng());
        if (HasFatalFailure())
            return;
    }
}

// A compact-layout slot shorter than the section counts as in a section of
// its own length.
TEST(EditBigram, ShortSlotsOfCompactSectionsCountAsAlone) {
    std::mt19937 rng(8);
    for (int round = 0; round < 40; ++round) {
        int n = 2 + (int)(rng() % 10);
        Word base = random_word(rng, 2 + (int)(rng() % 10), 3);
        Query q = random_query(rng, base, 3, false);
        Section sec = random_section(rng, base, n, false, 3);
        KernelRun run = run_kernel(&edit_bigrams, q, sec);
        for (int e = 0; e < (int)sec.entries.size(); ++e) {
            Section alone;
            alone.size = (int)sec.entries[(size_t)e].size();
            alone.entries = {sec.entries[(size_t)e]};
            ASSERT_EQ(run.counts[(size_t)e], run_kernel(&edit_bigrams, q, alone).counts[0])
                << "round " << round << " slot " << e;
        }
    }
}

// Recall in BIGRAMS mode against every entry scored with the reference
// count, in aligned and compact dictionaries. A filtered dictionary counts
// the union of a block's tokens, and the bigram claims are not monotone in
// the tokens an entry offers (a claim made earlier can block a later one),
// so its filter may drop a block holding a qualifying entry: there every
// answer must still be right, but entries may be missing.
TEST(EditBigramRecall, AnswersAsBruteForceScan) {
    struct Src {
        const char* name;
        tera_edit_test::Lines lines;
    };
    const Src sources[] = {{"generated", tera_edit_test::generated_words(1500, 9, 7)},
                           {"wamerican", tera_edit_test::dictionary_words(40)}};
    struct Setting {
        bool trans;
        TeraEval::Model model;
        int min_value;
    };
    const Setting settings[] = {
        {false, TeraEval::MAXIMUM, 180},
        {true, TeraEval::MAXIMUM, 200},
        {false, TeraEval::QUERY, 200},
        {false, TeraEval::MEAN, 170},
    };
    RefCount ref = [](const Toks& q, const Toks& e) {
        return ref_bigrams(query_of(q), word_of(e));
    };
    int filter_missed = 0;
    for (const Src& src : sources) {
        if (src.lines.empty())
            continue;
        for (const Layout* lay = layouts(); lay->name; ++lay) {
            Dictionary d = build_dictionary(src.lines, *lay);
            std::vector<std::string> queries = edited_queries(d, 20, 13);
            for (const Setting& s : settings) {
                std::string where = std::string(src.name) + " " + lay->name;
                int missed = 0;
                expect_recall_as_scan(d, queries, TeraEval::BIGRAMS, s.trans, s.model,
                                      s.min_value, ref, where.c_str(), &missed, lay->filter > 0);
                if (HasFatalFailure())
                    return;
                if (lay->filter == 0) {
                    EXPECT_EQ(missed, 0);  // no bigram count exceeds either length
                } else {
                    filter_missed += missed;
                }
            }
        }
    }
    RecordProperty("filter_missed", filter_missed);
}
