// Subset, superset and block-edit kernels: their selection, worked cases,
// the words they write, a comparison with the block edit with moves as a
// plain dynamic program on generated small-alphabet words and on the system
// word list, the scalar word comparison, and a dictionary recall against a
// brute-force scan.
#include "kernel/tera/edit_block.h"

#include <gtest/gtest.h>

#include "kernel/tera/test/edit_mode_support.h"

using namespace edit_mode_test;

namespace {

struct Kind {
    const char* name;
    EditTableau* kernel;
    Walk walk;
    bool trans;
};

const Kind kKinds[] = {
    {"edit_subset", &edit_subset, Walk::SUBSET, false},
    {"edit_subset_trans", &edit_subset_trans, Walk::SUBSET, true},
    {"edit_superset", &edit_superset, Walk::SUPERSET, false},
    {"edit_superset_trans", &edit_superset_trans, Walk::SUPERSET, true},
    {"edit_blockedit", &edit_blockedit, Walk::BLOCK, false},
    {"edit_blockedit_trans", &edit_blockedit_trans, Walk::BLOCK, true},
};

// Walked and target lengths of a kernel.
std::pair<int, int> walked_target(Walk walk, int m, int n) {
    bool query_walks = walk == Walk::SUBSET || (walk == Walk::BLOCK && n > m);
    return query_walks ? std::make_pair(m, n) : std::make_pair(n, m);
}

// Every kernel against the dynamic program, slot by slot and plane by
// plane, and the words it may write.
void check_section(const Query& q, const Section& sec, unsigned noise) {
    int m = (int)q.size(), n = sec.size;
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        auto [R, T] = walked_target(k.walk, m, n);
        Work w(std::max(m, n) + 1);
        KernelRun run = run_kernel(k.kernel, q, sec, &w, noise);
        ASSERT_EQ(run.r, R);
        EXPECT_TRUE(w.untouched_from(0, R));
        EXPECT_TRUE(w.untouched_from(1, 0));
        EXPECT_TRUE(w.untouched_from(2, T) && w.untouched_from(3, T));
        for (int e = 0; e < 64; ++e) {
            std::vector<int> hits;
            int want = ref_block(k.walk, q, sec.padded(e), k.trans, &hits);
            ASSERT_EQ(run.counts[(size_t)e], want) << "slot " << e;
            for (int r = 0; r < R; ++r)
                ASSERT_EQ(bit(run.planes[(size_t)r], e), hits[(size_t)r])
                    << "slot " << e << " plane " << r;
        }
    }
}

// The planes of slot 0 as a string of 0 and 1.
std::string planes_of(const KernelRun& run) {
    std::string s;
    for (VBit p : run.planes)
        s += (char)('0' + bit(p, 0));
    return s;
}

}  // namespace

TEST(EditBlockSelect, KernelsByModeAndTransposition) {
    struct Row {
        TeraEval::Mode mode;
        EditTableau* plain;
        EditTableau* twin;
    };
    const Row rows[] = {
        {TeraEval::SUBSET, &edit_subset, &edit_subset_trans},
        {TeraEval::SUPERSET, &edit_superset, &edit_superset_trans},
        {TeraEval::BLOCKEDIT, &edit_blockedit, &edit_blockedit_trans},
    };
    for (const Row& row : rows) {
        EditTableau* k = nullptr;
        EXPECT_EQ(select_edit_tableau(row.mode, 0, &k), 4);
        EXPECT_EQ(k, row.plain);
        EXPECT_EQ(select_edit_tableau(row.mode, TeraEval::TRANSPOSE | TeraEval::NO_ALIAS, &k), 4);
        EXPECT_EQ(k, row.twin);
    }
}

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
    for (const Kind& k : kKinds) {
        KernelRun run = run_kernel(k.kernel, query("abdc"), sec);
        EXPECT_GT(run.counts[0], 0) << k.name;
        EXPECT_EQ(run.counts[1], 0) << k.name;
        EXPECT_EQ(run.counts[30], 0) << k.name;
    }
}

// A compact-layout slot shorter than the section counts as in a section of
// its own length.
TEST(EditBlock, ShortSlotsOfCompactSectionsCountAsAlone) {
    std::mt19937 rng(12);
    for (int round = 0; round < 30; ++round) {
        int n = 2 + (int)(rng() % 10);
        Word base = random_word(rng, 1 + (int)(rng() % 11), 3);
        Query q = random_query(rng, base, 3, false);
        Section sec = random_section(rng, base, n, false, 3);
        for (const Kind& k : kKinds) {
            if (k.walk == Walk::BLOCK)
                continue;  // the walk direction follows the section's size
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

TEST(EditBlock, SmallAlphabetAgainstDynamicProgramming) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 240; ++round) {
        int alphabet = 2 + round % 3;
        int m = 1 + (int)(rng() % 12), n = 1 + (int)(rng() % 12);
        if (round % 60 == 0)
            m += 30, n += 25;  // beyond the unrolled blocks
        Word base = random_word(rng, m, alphabet);
        Section sec = random_section(rng, base, n, round % 2 == 0, alphabet);
        SCOPED_TRACE("round " + std::to_string(round));
        check_section(random_query(rng, base, alphabet), sec, (unsigned)rng());
        if (HasFatalFailure())
            return;
    }
}

TEST(EditBlock, DictionaryWordsAgainstDynamicProgramming) {
    const auto& dict = dictionary();
    if (dict.size() < 1000)
        GTEST_SKIP() << "wamerican not installed";
    auto by_len = by_length(dict);
    std::mt19937 rng(97);
    for (int round = 0; round < 40; ++round) {
        const Word& qw = dict[rng() % dict.size()];
        Section sec = dictionary_section(rng, qw, by_len, 2 + (int)(rng() % 12), round % 2 == 0);
        SCOPED_TRACE("round " + std::to_string(round));
        check_section(query(qw), sec, (unsigned)rng());
        if (HasFatalFailure())
            return;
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
                ASSERT_EQ(w.superset(text, nullptr, opt), ref_block(Walk::SUBSET, q, e, trans));
                ASSERT_EQ(w.subset(text, nullptr, opt), ref_block(Walk::SUPERSET, q, e, trans));
                ASSERT_EQ(w.blockedit(text, nullptr, opt), ref_block(Walk::BLOCK, q, e, trans));
            }
            ++compared;
        }
    }
    EXPECT_GT(compared, 1000);
}

// Recall in SUBSET, SUPERSET and BLOCKEDIT mode against every entry scored
// with the reference count, in aligned, compact and filtered dictionaries. A
// subset count can pass the entry's length (abab against ab counts 3) and a
// superset count the query's, so the length range and the entry lengths of
// the candidates must allow for it.
TEST(EditBlockRecall, AnswersAsBruteForceScan) {
    struct Src {
        const char* name;
        tera_edit_test::Lines lines;
    };
    const Src sources[] = {{"generated", tera_edit_test::generated_words(1500, 9, 7)},
                           {"wamerican", tera_edit_test::dictionary_words(40)}};
    struct Setting {
        TeraEval::Mode mode;
        Walk walk;
        bool trans;
        TeraEval::Model model;
        int min_value;
    };
    const Setting settings[] = {
        {TeraEval::SUBSET, Walk::SUBSET, false, TeraEval::MAXIMUM, 190},
        {TeraEval::SUBSET, Walk::SUBSET, true, TeraEval::QUERY, 215},
        {TeraEval::SUPERSET, Walk::SUPERSET, false, TeraEval::MAXIMUM, 190},
        {TeraEval::SUPERSET, Walk::SUPERSET, true, TeraEval::MEAN, 200},
        {TeraEval::BLOCKEDIT, Walk::BLOCK, false, TeraEval::MAXIMUM, 190},
        {TeraEval::BLOCKEDIT, Walk::BLOCK, true, TeraEval::QUERY, 215},
    };
    for (const Src& src : sources) {
        if (src.lines.empty())
            continue;
        for (const Layout* lay = layouts(); lay->name; ++lay) {
            Dictionary d = build_dictionary(src.lines, *lay);
            std::vector<std::string> queries = edited_queries(d, 15, 17);
            for (const Setting& s : settings) {
                RefCount ref = [&](const Toks& q, const Toks& e) {
                    return ref_block(s.walk, query_of(q), word_of(e), s.trans);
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
