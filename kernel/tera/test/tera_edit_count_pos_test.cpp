// Position and neighbour-position count kernels: their selection, worked
// cases, the planes they write, and the scalar word comparison against the
// reference counts.
#include "kernel/tera/tera_edit_count_pos.h"

#include <gtest/gtest.h>

#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_word.h"
#include "kernel/tera/test/tera_edit_tableau_support.h"

using namespace edit_kernel_test;


// One entry in slot 0 of a section of its length: count and planes of each
// kernel (-1: not checked).
TEST(EditCountPos, CountsAndPlanesOfWorkedCases) {
    struct Case {
        const char* q;
        const char* e;
        int pos, trans, bipos;
        int pos_r, bipos_r;
    };
    const Case cases[] = {
        {"abcd", "abcd", 4, 4, 4, 4, 4},   {"ab", "ba", 0, 1, 2, 2, 2},
        {"abc", "acb", 1, 2, 3, 3, 3},     {"abcd", "badc", 0, 2, 4, 4, 4},
        {"xabc", "abc", 0, 0, 3, 3, 4},    {"abcdef", "abc", 3, 3, 3, 3, 4},
        {"abc", "abcdef", 3, 3, 3, 3, 3},  {"aa", "a", 1, 1, 2, 1, 2},
        {"ab", "a", 1, 1, 1, 1, 2},        {"ba", "a", 0, 0, 1, 1, 2},
        {"a?c", "xyz", 1, 1, 1, 3, 3},     {"abcdefghi", "abcdefghi", 9, 9, 9, 9, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.q) + " / " + c.e);
        Section sec;
        sec.size = (int)std::string(c.e).size();
        sec.entries = {word(c.e)};
        Query q = query(c.q);
        KernelRun pos = run_kernel(&count_pos, q, sec), trans = run_kernel(&count_pos_trans, q, sec),
            bip = run_kernel(&count_bipos, q, sec);
        EXPECT_EQ(pos.counts[0], c.pos);
        EXPECT_EQ(trans.counts[0], c.trans);
        EXPECT_EQ(bip.counts[0], c.bipos);
        EXPECT_EQ(pos.r, c.pos_r);
        EXPECT_EQ(trans.r, c.pos_r);
        EXPECT_EQ(bip.r, c.bipos_r);
        // Padding slots count only through a wildcard.
        int wild = std::string(c.q).find('?') != std::string::npos;
        EXPECT_EQ(pos.counts[9], wild);
        EXPECT_EQ(bip.counts[63], wild);
    }
}

TEST(EditCountPos, OneTokenEntriesGetTwoNeighbourPlanes) {
    Section sec;
    sec.size = 1;
    sec.entries = {word("a"), word("b"), word("x")};
    Query q = query("abc");
    Columns c = columns(q, sec);
    Work w(4);
    ASSERT_EQ(count_bipos(0, 1, 3, c.data(), w.p(0), w.p(1), w.p(2), w.p(3)), 2);
    EXPECT_EQ(w.a[0][0], c.cols[0][0]);  // plane 0 = C_0[0]
    EXPECT_EQ(w.a[0][1], c.cols[1][0]);  // plane 1 = C_1[0]
    EXPECT_EQ(w.a[0][0], 1u);
    EXPECT_EQ(w.a[0][1], 2u);
    EXPECT_TRUE(w.untouched_from(0, 2));
}

TEST(EditCountPos, ColumnsOfZerosCountNothing) {
    Section sec;
    sec.size = 3;
    sec.entries = {word("abc")};
    Query q = query("abc");
    q[1] = QPos{};  // a separator or wildcard sequence position
    EXPECT_EQ(run_kernel(&count_pos, q, sec).counts[0], 2);
    EXPECT_EQ(run_kernel(&count_pos_trans, q, sec).counts[0], 2);
    EXPECT_EQ(run_kernel(&count_bipos, q, sec).counts[0], 2);
}

// The scalar word comparison of the same modes: the position count, with
// and without exchanges, and the neighbour count, as raw values.
TEST(EditCountPos, ScalarWordComparisonAgrees) {
    const TeraMap map((const TeraMap*)nullptr);
    std::vector<std::string> words;
    const auto& dict = dictionary();
    for (size_t i = 0; i < dict.size() && words.size() < 400; ++i)
        words.emplace_back(dict[i].begin(), dict[i].end());
    std::mt19937 rng(5);
    for (int i = 0; i < 400; ++i)
        words.push_back([&] {
            std::string s;
            for (int k = 1 + (int)(rng() % 9); k > 0; --k)
                s += (char)('a' + rng() % 3);
            return s;
        }());
    int compared = 0;
    for (size_t a = 0; a < words.size(); a += 7) {
        Toks qt = tokens_of(map, words[a]);
        if (qt.empty() || words[a].find_first_of("?*[]!\\|'") != std::string::npos)
            continue;
        TeraWord w(words[a].c_str(), &map, true);
        for (size_t b = 0; b < words.size(); b += 3) {
            Toks et = tokens_of(map, words[b]);
            if (et.empty() || et.size() > 64)
                continue;
            Query q = query_of(qt);
            Word e = word_of(et);
            SCOPED_TRACE(words[a] + " / " + words[b]);
            ASSERT_EQ(w.count(words[b].c_str(), nullptr, TeraEval::NO_GLOB), ref_count(TeraEval::POSITION, q, e, false));
            ASSERT_EQ(w.count(words[b].c_str(), nullptr, TeraEval::NO_GLOB | TeraEval::TRANSPOSE),
                      ref_count(TeraEval::POSITION, q, e, true));
            ASSERT_EQ(w.app_count(words[b].c_str(), nullptr, TeraEval::NO_GLOB), ref_count(TeraEval::BIPOS, q, e, false));
            ++compared;
        }
    }
    EXPECT_GT(compared, 1000);
}
