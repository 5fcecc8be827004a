// Subset, superset and block-edit kernels: their selection, worked cases,
// padding, and the scalar word comparison against the block edit with moves
// as a plain dynamic program.
#include "kernel/tera/tera_edit_block.h"

#include <gtest/gtest.h>

#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_word.h"
#include "kernel/tera/test/tera_edit_tableau_support.h"

using namespace edit_kernel_test;

namespace {

// The planes of slot 0 as a string of 0 and 1.
std::string planes_of(const KernelRun& run) {
    std::string s;
    for (VBit p : run.planes)
        s += (char)('0' + bit(p, 0));
    return s;
}

}  // namespace

// One entry in slot 0 of a section of its length.
TEST(EditBlock, CountsAndPlanesOfWorkedCases) {
    struct Case {
        EditTableau* kernel;
        const char* q;
        const char* e;
        int count;
        const char* planes;  // null: not checked
    };
    const Case cases[] = {
        {&edit_subset, "abc", "abcdef", 3, "111"},
        {&edit_subset, "cab", "abcdef", 2, "101"},
        {&edit_subset, "aa", "abcdef", 1, nullptr},
        {&edit_subset, "xyz", "abcdef", 0, "000"},
        {&edit_subset, "abab", "abcdef", 3, "1101"},
        {&edit_subset, "fed", "abcdef", 1, nullptr},
        {&edit_subset, "zod", "abcdef", 1, nullptr},
        {&edit_subset, "acb", "abcdef", 2, nullptr},
        {&edit_subset, "axc", "abc", 2, nullptr},
        {&edit_subset, "xb", "abc", 1, "01"},
        {&edit_subset, "ab", "ba", 1, nullptr},
        {&edit_subset, "cdab", "abcd", 3, "1101"},
        {&edit_subset, "bdca", "abcd", 2, nullptr},
        {&edit_subset, "acbd", "abcd", 2, nullptr},
        {&edit_subset_trans, "acbd", "abcd", 3, nullptr},
        {&edit_subset, "bacd", "abcd", 3, nullptr},
        {&edit_subset_trans, "bacd", "abcd", 3, nullptr},
        {&edit_subset, "ab?", "abc", 3, nullptr},
        {&edit_subset, "ab?", "ab", 2, nullptr},
        {&edit_subset, "abab", "ab", 3, "1101"},  // a count above the entry's length
        {&edit_superset, "abcdef", "cab", 2, "101"},
        {&edit_superset, "xxabcd", "abcd", 4, "1111"},
        {&edit_superset_trans, "abcd", "acbd", 3, nullptr},
        {&edit_blockedit, "cab", "abcdef", 2, "101"},
        {&edit_blockedit, "abcdef", "cab", 2, "101"},
        {&edit_blockedit, "ba", "ab", 1, "10"},  // m = n walks the entry
        {&edit_blockedit_trans, "abdc", "abcd", 3, "1101"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.q) + " / " + c.e);
        Section sec;
        sec.size = (int)std::string(c.e).size();
        sec.entries = {word(c.e)};
        KernelRun run = run_kernel(c.kernel, query(c.q), sec);
        EXPECT_EQ(run.counts[0], c.count);
        if (c.planes) {
            EXPECT_EQ(planes_of(run), c.planes);
        }
    }
}

TEST(EditBlock, PaddingAndForeignSlotsCountNothing) {
    Section sec;
    sec.size = 4;
    sec.entries = {word("abcd"), word("wxyz")};
    for (TeraEval::Mode mode : {TeraEval::SUBSET, TeraEval::SUPERSET, TeraEval::BLOCKEDIT})
        for (int options : {0, (int)TeraEval::TRANSPOSE}) {
            EditTableau* k = nullptr;
            ASSERT_EQ(select_edit_tableau(mode, options, &k), 4);
            KernelRun run = run_kernel(k, query("abdc"), sec);
            EXPECT_GT(run.counts[0], 0) << mode << " " << options;
            EXPECT_EQ(run.counts[1], 0) << mode << " " << options;
            EXPECT_EQ(run.counts[30], 0) << mode << " " << options;
        }
}

// The scalar word comparison of the same modes, as raw values: SUBSET walks
// the query word through the text (its superset measure), SUPERSET the text
// through the query word (its subset measure).
TEST(EditBlock, ScalarWordComparisonAgrees) {
    const TeraMap map((const TeraMap*)nullptr);
    std::vector<std::string> words;
    const auto& dict = dictionary();
    for (size_t i = 0; i < dict.size() && words.size() < 300; i += 3)
        words.emplace_back(dict[i].begin(), dict[i].end());
    std::mt19937 rng(6);
    for (int i = 0; i < 300; ++i) {
        std::string s;
        for (int k = 1 + (int)(rng() % 9); k > 0; --k)
            s += (char)('a' + rng() % 3);
        words.push_back(s);
    }
    int compared = 0;
    for (size_t a = 0; a < words.size(); a += 7) {
        Toks qt = tokens_of(map, words[a]);
        if (qt.empty() || words[a].find_first_of("?*[]!\\|'") != std::string::npos)
            continue;
        TeraWord w(words[a].c_str(), &map, true);
        for (size_t b = 0; b < words.size(); b += 3) {
            Toks et = tokens_of(map, words[b]);
            if (et.empty())
                continue;
            Query q = query_of(qt);
            Word e = word_of(et);
            const char* text = words[b].c_str();
            SCOPED_TRACE(words[a] + " / " + words[b]);
            for (bool trans : {false, true}) {
                int opt = TeraEval::NO_GLOB | (trans ? TeraEval::TRANSPOSE : 0);
                ASSERT_EQ(w.superset(text, nullptr, opt), ref_count(TeraEval::SUBSET, q, e, trans));
                ASSERT_EQ(w.subset(text, nullptr, opt), ref_count(TeraEval::SUPERSET, q, e, trans));
                ASSERT_EQ(w.blockedit(text, nullptr, opt), ref_count(TeraEval::BLOCKEDIT, q, e, trans));
            }
            ++compared;
        }
    }
    EXPECT_GT(compared, 1000);
}
