#include "kernel/tera/edit_prefix.h"

#include <gtest/gtest.h>

#include <map>

#include "kernel/tera/test/edit_mode_recall_support.h"
#include "kernel/tera/test/edit_tableau_support.h"

using namespace edit_kernel_test;

namespace {

constexpr VBit GUARD = 0x5a5a5a5a5a5a5a5aull;

struct KernelRun {
    int r = 0;
    std::vector<VBit> planes;  // the first array
    std::vector<int> counts;   // per slot
};

enum Kind { PREFIX, FACTOR };

EditTableau* kernel_of(Kind k, bool trans) {
    if (k == PREFIX)
        return trans ? &edit_prefix_trans : &edit_prefix;
    return trans ? &edit_factor_trans : &edit_factor;
}

int ref_count(Kind k, const Query& q, const Word& e, bool trans) {
    return k == PREFIX ? ref_prefix(q, e, trans) : ref_factor(q, e, trans);
}

// Runs a kernel over guarded arrays and checks what it may write: words
// 0..r-1 of the first two arrays only, the second one left zero, the
// dummies untouched.
KernelRun run(Kind k, bool trans, const Query& q, const Section& sec, unsigned noise = 7) {
    Columns c = columns(q, sec, noise);
    int m = (int)q.size(), len = std::max(m, sec.size);
    std::vector<VBit> a[4];
    for (auto& v : a)
        v.assign((size_t)len + 8, GUARD);
    KernelRun out;
    out.r = kernel_of(k, trans)(sec.start, sec.size, m, c.data(), a[0].data(), a[1].data(),
                                a[2].data(), a[3].data());
    EXPECT_GE(out.r, 0);
    for (size_t w = 0; w < a[0].size(); ++w) {
        bool inside = (int)w < out.r;
        if (!inside) {
            EXPECT_EQ(a[0][w], GUARD) << "first array word " << w;
        }
        EXPECT_EQ(a[1][w], inside ? 0 : GUARD) << "second array word " << w;
        EXPECT_EQ(a[2][w], GUARD);
        EXPECT_EQ(a[3][w], GUARD);
    }
    out.planes.assign(a[0].begin(), a[0].begin() + std::max(out.r, 0));
    for (int e = 0; e < 64; ++e)
        out.counts.push_back(count(out.r, a[0].data(), a[1].data(), e));
    return out;
}

Section single(const std::string& entry) {
    Section sec;
    sec.size = (int)entry.size();
    sec.entries = {word(entry)};
    return sec;
}

// Bit of slot 0 in each plane.
std::vector<int> slot0(const KernelRun& r) {
    std::vector<int> bits;
    for (VBit w : r.planes)
        bits.push_back(bit(w, 0));
    return bits;
}

TEST(EditPrefixSelect, PrefixAndFactorRows) {
    struct Row {
        TeraEval::Mode mode;
        EditTableau* plain;
        EditTableau* twin;
    };
    const Row rows[] = {
        {TeraEval::PREFIX, &edit_prefix, &edit_prefix_trans},
        {TeraEval::FACTOR, &edit_factor, &edit_factor_trans},
    };
    for (const Row& row : rows) {
        EditTableau* k = nullptr;
        EXPECT_EQ(select_edit_tableau(row.mode, 0, &k), 2);
        EXPECT_EQ(k, row.plain);
        EXPECT_EQ(select_edit_tableau(row.mode, TeraEval::TRANSPOSE | TeraEval::NO_GLOB, &k), 2);
        EXPECT_EQ(k, row.twin);
    }
}

// Single entries in slot 0 of a section of their length; planes of slot 0
// where the case gives them (empty: not checked).
TEST(EditPrefixKernels, CountsAndPlanesOfSingleEntries) {
    struct Case {
        Kind kind;
        const char* q;
        const char* e;
        int r;
        int plain;
        int trans;
        std::vector<int> planes;
    };
    const Case cases[] = {
        {PREFIX, "abc", "abcdef", 5, 3, 3, {1, 1, 1, 0, 0}},
        {PREFIX, "abd", "abcdef", 5, 2, 2, {}},
        {PREFIX, "bcd", "abcd", 4, 2, 2, {0, 0, 1, 1}},
        {FACTOR, "bcd", "abcd", 4, 3, 3, {0, 1, 1, 1}},
        {FACTOR, "abc", "xxabxcxx", 8, 2, 2, {}},
        {PREFIX, "abcd", "ab", 2, 2, 2, {1, 1}},
        // Width limit: 8 of the 9 positions are read, the match at the end
        // (which would give 1) is out of reach.
        {PREFIX, "abcde", "wwwwabcde", 8, 0, 0, {}},
        {FACTOR, "abcde", "wwwwabcde", 9, 5, 5, {}},
        {PREFIX, "ab", "ba", 2, 1, 1, {}},
        {FACTOR, "ab", "ba", 2, 1, 1, {}},
        {PREFIX, "abcd", "abdc", 4, 3, 3, {}},
        {FACTOR, "xaxyb", "qayxbq", 6, 2, 3, {}},
        {PREFIX, "xy", "abc", 3, 0, 0, {0, 0, 0}},
        {FACTOR, "?b", "bx", 2, 1, 1, {}},
        {PREFIX, "a?c", "abcxyz", 5, 3, 3, {1, 1, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind == PREFIX ? "prefix " : "factor ") + c.q + " / " + c.e);
        Query q = query(c.q);
        Section sec = single(c.e);
        KernelRun plain = run(c.kind, false, q, sec), twin = run(c.kind, true, q, sec);
        EXPECT_EQ(plain.r, c.r);
        EXPECT_EQ(twin.r, c.r);
        EXPECT_EQ(plain.counts[0], c.plain);
        EXPECT_EQ(twin.counts[0], c.trans);
        if (!c.planes.empty()) {
            EXPECT_EQ(slot0(plain), c.planes);
        }
        // Padding slots count 0 unless a wildcard covers them.
        bool wild = std::string(c.q).find('?') != std::string::npos;
        EXPECT_EQ(plain.counts[63], wild ? 1 : 0);
    }
}

// One-token entries: one plane, set where the token meets some query
// position.
TEST(EditPrefixKernels, OneTokenEntries) {
    Section sec;
    sec.size = 1;
    sec.entries = {word("b"), word("x"), word("c"), word("a")};
    for (Kind k : {PREFIX, FACTOR})
        for (bool trans : {false, true}) {
            KernelRun r = run(k, trans, query("abc"), sec);
            EXPECT_EQ(r.r, 1);
            EXPECT_EQ(r.planes[0], 0b1101u);
        }
}

// Every slot against its reference; in a compact section a slot shorter
// than the section counts as in a section of its own length.
void check_section(const Query& q, const Section& sec, bool no_wildcard, unsigned noise) {
    int m = (int)q.size();
    for (Kind k : {PREFIX, FACTOR})
        for (bool trans : {false, true}) {
            SCOPED_TRACE(std::string(k == PREFIX ? "prefix" : "factor") + (trans ? " trans" : ""));
            KernelRun r = run(k, trans, q, sec, noise);
            ASSERT_EQ(r.r, k == PREFIX ? std::min(sec.size, (3 * m + 1) / 2) : sec.size);
            for (int e = 0; e < 64; ++e) {
                ASSERT_EQ(r.counts[(size_t)e], ref_count(k, q, sec.padded(e), trans)) << "slot " << e;
                if (no_wildcard && e < (int)sec.entries.size()) {
                    ASSERT_EQ(r.counts[(size_t)e], ref_count(k, q, sec.entries[(size_t)e], trans))
                        << "unpadded slot " << e;
                }
            }
        }
}

Query random_query(std::mt19937& rng, const Word& w, int alphabet, bool& no_wildcard) {
    Query q = query(w);
    no_wildcard = true;
    for (QPos& p : q) {
        unsigned r = rng() % 16;
        if (r == 0) {
            p.wild = true;
            no_wildcard = false;
        } else if (r == 1) {
            p.toks.push_back('a' + (int)(rng() % (unsigned)alphabet));
        }
    }
    return q;
}

TEST(EditPrefixKernels, SmallAlphabetAgainstDynamicProgramming) {
    std::mt19937 rng(4321);
    for (int round = 0; round < 200; ++round) {
        int alphabet = 2 + round % 3;
        int m = 2 + (int)(rng() % 10), n = 1 + (int)(rng() % 16);
        if (round % 50 == 0)
            m += 20, n += 30;  // several unrolled blocks, long rows
        Word base = random_word(rng, std::max(m, n), alphabet);
        Word qw(base.begin(), base.begin() + m);
        Section sec;
        sec.start = (int)(rng() % 3);
        sec.size = n;
        bool aligned = round % 2 == 0;
        int used = 50 + (int)(rng() % 15);
        for (int e = 0; e < used; ++e) {
            Word w = e % 3 ? mutate(rng, base, 1 + e % 3, alphabet) : random_word(rng, n, alphabet);
            if (e % 5 == 1) {  // the query inside the entry, at some offset
                w = random_word(rng, (int)(rng() % 4), alphabet);
                Word inner = mutate(rng, qw, (int)(rng() % 2), alphabet);
                w.insert(w.end(), inner.begin(), inner.end());
            }
            w.resize((size_t)(aligned ? n : 1 + (int)(rng() % (unsigned)n)), 'a');
            sec.entries.push_back(w);
        }
        bool no_wildcard;
        Query q = random_query(rng, qw, alphabet, no_wildcard);
        SCOPED_TRACE("round " + std::to_string(round));
        check_section(q, sec, no_wildcard, (unsigned)rng());
        if (HasFatalFailure())
            return;
    }
}

TEST(EditPrefixKernels, DictionaryWordsAgainstDynamicProgramming) {
    const auto& dict = dictionary();
    if (dict.size() < 1000)
        GTEST_SKIP() << "wamerican not installed";
    std::map<size_t, std::vector<Word>> by_len;
    for (const Word& w : dict)
        by_len[w.size()].push_back(w);
    std::mt19937 rng(17);
    for (int round = 0; round < 60; ++round) {
        const Word& qw = dict[rng() % dict.size()];
        if (qw.size() < 2)
            continue;
        int n = 1 + (int)(rng() % 16);
        Section sec;
        sec.start = (int)(rng() % 2);
        sec.size = n;
        bool aligned = round % 2 == 0;
        for (int e = 0; e < 64; ++e) {
            size_t len = aligned ? (size_t)n : 1 + rng() % (size_t)n;
            const auto& bucket = by_len[len];
            if (bucket.empty())
                continue;
            Word w = bucket[rng() % bucket.size()];
            if (e % 4 == 0) {  // the query's own letters at some offset
                Word m = mutate(rng, qw, 1, 26);
                size_t at = rng() % (len + 1);
                w.insert(w.begin() + (long)at, m.begin(), m.end());
            }
            w.resize(len, 'e');
            sec.entries.push_back(w);
        }
        SCOPED_TRACE("round " + std::to_string(round));
        check_section(query(qw), sec, true, (unsigned)rng());
        if (HasFatalFailure())
            return;
    }
}

// Dictionary recall against a brute-force scan with the word comparison.
TEST(EditPrefixRecall, PrefixAndFactorAnswerAsTheWordComparison) {
    edit_mode_recall::expect_scan_answers({TeraEval::PREFIX, TeraEval::FACTOR});
}

}  // namespace
