// Position and neighbour-position count kernels: their selection, worked
// cases, the planes they write, a comparison with plain per-slot counts on
// generated small-alphabet words and on the system word list, the scalar
// word comparison, and a dictionary recall against a brute-force scan.
#include "kernel/tera/edit_count_pos.h"

#include <gtest/gtest.h>

#include "kernel/tera/test/edit_mode_support.h"

using namespace edit_mode_test;

namespace {

struct Kind {
    const char* name;
    EditTableau* kernel;
    bool trans;
    bool bipos;
};

const Kind kKinds[] = {
    {"count_pos", &count_pos, false, false},
    {"count_pos_trans", &count_pos_trans, true, false},
    {"count_bipos", &count_bipos, false, true},
};

int ref_of(const Kind& k, const Query& q, const Word& e) {
    return k.bipos ? ref_count_bipos(q, e) : ref_count_pos(q, e, k.trans);
}

int planes_of(const Kind& k, int m, int n) { return k.bipos ? std::min(m, n + 1) : std::min(m, n); }

// Every kernel against its reference, slot by slot, with the plane count and
// the words it may write.
void check_section(const Query& q, const Section& sec, unsigned noise) {
    int m = (int)q.size(), n = sec.size;
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        Work w(std::max(m, n) + 1);
        KernelRun run = run_kernel(k.kernel, q, sec, &w, noise);
        ASSERT_EQ(run.r, planes_of(k, m, n));
        EXPECT_TRUE(w.untouched_from(0, run.r));
        for (int a = 1; a < 4; ++a)
            EXPECT_TRUE(w.untouched_from(a, 0));
        for (int e = 0; e < 64; ++e)
            ASSERT_EQ(run.counts[(size_t)e], ref_of(k, q, sec.padded(e))) << "slot " << e;
    }
}

}  // namespace

TEST(EditCountPosSelect, PositionAndNeighbourModes) {
    EditTableau* k = nullptr;
    EXPECT_EQ(select_edit_tableau(TeraEval::POSITION, 0, &k), 1);
    EXPECT_EQ(k, &count_pos);
    EXPECT_EQ(select_edit_tableau(TeraEval::POSITION, TeraEval::TRANSPOSE, &k), 1);
    EXPECT_EQ(k, &count_pos_trans);
    EXPECT_EQ(select_edit_tableau(TeraEval::BIPOS, 0, &k), 1);
    EXPECT_EQ(k, &count_bipos);
    EXPECT_EQ(select_edit_tableau(TeraEval::BIPOS, TeraEval::TRANSPOSE | TeraEval::NO_GLOB, &k), 1);
    EXPECT_EQ(k, &count_bipos);
}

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

// A compact-layout slot shorter than the section counts as in a section of
// its own length.
TEST(EditCountPos, ShortSlotsOfCompactSectionsCountAsAlone) {
    std::mt19937 rng(3);
    for (int round = 0; round < 40; ++round) {
        int n = 2 + (int)(rng() % 10);
        Word base = random_word(rng, 1 + (int)(rng() % 12), 3);
        Query q = random_query(rng, base, 3, false);
        Section sec = random_section(rng, base, n, false, 3);
        for (const Kind& k : kKinds) {
            KernelRun run = run_kernel(k.kernel, q, sec);
            for (int e = 0; e < (int)sec.entries.size(); ++e) {
                Section alone;
                alone.size = (int)sec.entries[(size_t)e].size();
                alone.entries = {sec.entries[(size_t)e]};
                ASSERT_EQ(run.counts[(size_t)e], run_kernel(k.kernel, q, alone).counts[0])
                    << k.name << " round " << round << " slot " << e;
            }
        }
    }
}

TEST(EditCountPos, SmallAlphabetAgainstReference) {
    std::mt19937 rng(77);
    for (int round = 0; round < 300; ++round) {
        int alphabet = 2 + round % 3;
        int m = 1 + (int)(rng() % 13), n = 1 + (int)(rng() % 13);
        if (round % 50 == 0)
            m += 60, n += 50;  // beyond the unrolled blocks and a 64-word query
        Word base = random_word(rng, m, alphabet);
        Section sec = random_section(rng, base, n, round % 2 == 0, alphabet);
        SCOPED_TRACE("round " + std::to_string(round));
        check_section(random_query(rng, base, alphabet), sec, (unsigned)rng());
        if (HasFatalFailure())
            return;
    }
}

TEST(EditCountPos, DictionaryWordsAgainstReference) {
    const auto& dict = dictionary();
    if (dict.size() < 1000)
        GTEST_SKIP() << "wamerican not installed";
    auto by_len = by_length(dict);
    std::mt19937 rng(99);
    for (int round = 0; round < 60; ++round) {
        const Word& qw = dict[rng() % dict.size()];
        Section sec = dictionary_section(rng, qw, by_len, 2 + (int)(rng() % 12), round % 2 == 0);
        SCOPED_TRACE("round " + std::to_string(round));
        check_section(query(qw), sec, (unsigned)rng());
        if (HasFatalFailure())
            return;
    }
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
            ASSERT_EQ(w.count(words[b].c_str(), nullptr, TeraEval::NO_GLOB), ref_count_pos(q, e, false));
            ASSERT_EQ(w.count(words[b].c_str(), nullptr, TeraEval::NO_GLOB | TeraEval::TRANSPOSE),
                      ref_count_pos(q, e, true));
            ASSERT_EQ(w.app_count(words[b].c_str(), nullptr, TeraEval::NO_GLOB), ref_count_bipos(q, e));
            ++compared;
        }
    }
    EXPECT_GT(compared, 1000);
}

// Recall in POSITION and BIPOS mode against every entry scored with the
// reference count, in aligned, compact and filtered dictionaries. Neighbour
// counts reach one past the entry's length (aa against a counts 2), so the
// length range and the entry lengths of the candidates must allow for it.
TEST(EditCountPosRecall, AnswersAsBruteForceScan) {
    struct Src {
        const char* name;
        tera_edit_test::Lines lines;
    };
    const Src sources[] = {{"generated", tera_edit_test::generated_words(1500, 9, 7)},
                           {"wamerican", tera_edit_test::dictionary_words(40)}};
    struct Setting {
        TeraEval::Mode mode;
        bool trans;
        TeraEval::Model model;
        int min_value;
    };
    const Setting settings[] = {
        {TeraEval::POSITION, false, TeraEval::MAXIMUM, 180},
        {TeraEval::POSITION, true, TeraEval::MAXIMUM, 180},
        {TeraEval::POSITION, false, TeraEval::QUERY, 200},
        {TeraEval::BIPOS, false, TeraEval::MAXIMUM, 190},
        {TeraEval::BIPOS, true, TeraEval::QUERY, 200},
    };
    for (const Src& src : sources) {
        if (src.lines.empty())
            continue;
        for (const Layout* lay = layouts(); lay->name; ++lay) {
            Dictionary d = build_dictionary(src.lines, *lay);
            std::vector<std::string> queries = edited_queries(d, 20, 11);
            for (const Setting& s : settings) {
                RefCount ref = [&](const Toks& q, const Toks& e) {
                    return s.mode == TeraEval::BIPOS ? ref_count_bipos(query_of(q), word_of(e))
                                                     : ref_count_pos(query_of(q), word_of(e), s.trans);
                };
                std::string where = std::string(src.name) + " " + lay->name;
                expect_recall_as_scan(d, queries, s.mode, s.trans, s.model, s.min_value, ref,
                                      where.c_str());
                if (HasFatalFailure())
                    return;
            }
        }
    }
}
