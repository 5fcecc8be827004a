// The suffix and cover kernels and the front, back and mid kernels: their
// selection, worked cases with their results and the words they may write,
// and the modes chosen by the lengths.
#include "kernel/tera/tera_edit_suffix.h"

#include <gtest/gtest.h>

#include "kernel/tera/tera_edit_extend.h"
#include "kernel/tera/tera_edit_prefix.h"
#include "kernel/tera/tera_edit_tableau.h"
#include "kernel/tera/test/tera_edit_tableau_support.h"

using namespace edit_kernel_test;

namespace {

// Four guarded work arrays of `len` words.
struct Arrays {
    std::vector<VBit> a[4];
    explicit Arrays(int len) {
        for (auto& v : a)
            v.assign((size_t)len + 8, GUARD);
    }
    VBit* p(int k) { return a[k].data(); }
    // The first word at or after `from` of array k that is no longer the guard.
    int touched_from(int k, int from) const {
        for (size_t w = (size_t)from; w < a[k].size(); ++w)
            if (a[k][w] != GUARD)
                return (int)w;
        return -1;
    }
};

struct Kernel {
    TeraEval::Mode mode;
    bool trans;
    EditTableau* fn;
};

const Kernel kKernels[] = {
    {TeraEval::SUFFIX, false, &edit_suffix}, {TeraEval::SUFFIX, true, &edit_suffix_trans},
    {TeraEval::COVER, false, &edit_cover},   {TeraEval::COVER, true, &edit_cover_trans},
    {TeraEval::FRONT, false, &edit_front},   {TeraEval::FRONT, true, &edit_front_trans},
    {TeraEval::BACK, false, &edit_back},     {TeraEval::BACK, true, &edit_back_trans},
    {TeraEval::MID, false, &edit_mid},       {TeraEval::MID, true, &edit_mid_trans},
};

struct Outcome {
    int r;
    std::vector<int> counts;
};

// Runs a kernel over a section, checking the words it may write: the suffix
// kernels w words of their first two arrays and nothing of the others, the
// rest at most max(m, n) words of each.
Outcome run(const Kernel& k, const Query& q, const Section& sec, const Columns& c) {
    const int m = (int)q.size(), n = sec.size;
    Arrays w(std::max(m, n));
    Outcome out;
    out.r = k.fn(sec.start, n, m, c.data(), w.p(0), w.p(1), w.p(2), w.p(3));
    const bool suffix = k.mode == TeraEval::SUFFIX || (k.mode == TeraEval::BACK && n > m);
    const int limit = std::max(m, n);
    if (k.mode == TeraEval::SUFFIX) {
        EXPECT_EQ(w.touched_from(0, -out.r), -1);
        EXPECT_EQ(w.touched_from(1, -out.r), -1);
    }
    for (int a = 0; a < 4; ++a)
        EXPECT_EQ(w.touched_from(a, (suffix && a >= 2) ? 0 : limit), -1) << "array " << a;
    if (out.r >= 0) {
        // Count planes leave their second array zero.
        for (int x = 0; x < out.r; ++x)
            EXPECT_EQ(w.a[1][(size_t)x], 0u) << "word " << x;
    }
    for (int e = 0; e < 64; ++e)
        out.counts.push_back(count(out.r, w.p(0), w.p(1), e));
    return out;
}

int reference(const Kernel& k, const Query& q, const Word& entry) {
    return ref_count(k.mode, q, entry, k.trans);
}

Section single(const std::string& entry) {
    Section sec;
    sec.start = 3;
    sec.size = (int)entry.size();
    sec.entries.push_back(word(entry));
    return sec;
}

const Kernel& kernel_of(TeraEval::Mode mode, bool trans) {
    for (const Kernel& k : kKernels)
        if (k.mode == mode && k.trans == trans)
            return k;
    return kKernels[0];
}

}  // namespace

TEST(EditSuffix, CountsAndResultsOfSingleEntries) {
    struct Case {
        TeraEval::Mode mode;
        bool trans;
        const char* q;
        const char* e;
        int count;
        int r;
    };
    const Case cases[] = {
        {TeraEval::SUFFIX, false, "abc", "xxabc", 3, -5},
        {TeraEval::SUFFIX, false, "abc", "abcxx", 1, -5},
        // The window of 9 misses the entry's first token.
        {TeraEval::SUFFIX, false, "abcdef", "abcdezzzzf", 1, -9},
        {TeraEval::SUFFIX, false, "ab", "xxxxxxab", 2, -3},
        {TeraEval::SUFFIX, false, "ab", "abxxxxxx", 0, -3},
        {TeraEval::SUFFIX, false, "abc", "xxacb", 1, -5},
        {TeraEval::SUFFIX, true, "abc", "xxacb", 2, -5},
        {TeraEval::SUFFIX, false, "ab", "b", 1, -1},
        {TeraEval::SUFFIX, false, "ab", "x", 0, -1},
        {TeraEval::COVER, false, "xxabcxx", "abc", 3, 7},
        {TeraEval::COVER, false, "xxabdxx", "abc", 2, 7},
        {TeraEval::COVER, false, "abc", "abc", 3, 3},
        {TeraEval::COVER, false, "xyz", "abc", 0, 3},
        {TeraEval::COVER, false, "ab", "abcdef", 2, 2},
        {TeraEval::COVER, false, "abcdefgh", "e", 1, 8},
        {TeraEval::FRONT, false, "abc", "abcxx", 3, 5},
        {TeraEval::FRONT, false, "abcxx", "abc", 3, 5},
        {TeraEval::MID, false, "abc", "xabcx", 3, 5},
        {TeraEval::MID, false, "xabcx", "abc", 3, 5},
        {TeraEval::BACK, false, "abc", "xxabc", 3, -5},
        {TeraEval::BACK, false, "abc", "abc", 3, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.q << " / " << c.e << (c.trans ? " trans" : ""));
        const Kernel& k = kernel_of(c.mode, c.trans);
        Query q = query(c.q);
        Section sec = single(c.e);
        Outcome got = run(k, q, sec, columns(q, sec));
        EXPECT_EQ(got.r, c.r);
        EXPECT_EQ(got.counts[0], c.count);
        EXPECT_EQ(got.counts[0], reference(k, q, sec.padded(0)));
        // Padding slots count nothing.
        EXPECT_EQ(got.counts[40], 0);
    }
}

TEST(EditSuffix, ModeByLengthsAnswersAsTheChosenKernel) {
    struct Pick {
        EditTableau* fn;
        EditTableau* longer;
        EditTableau* other;
    };
    const Pick picks[] = {
        {&edit_front, &edit_prefix, &edit_extend},
        {&edit_front_trans, &edit_prefix_trans, &edit_extend_trans},
        {&edit_back, &edit_suffix, &edit_close},
        {&edit_back_trans, &edit_suffix_trans, &edit_close_trans},
        {&edit_mid, &edit_factor, &edit_cover},
        {&edit_mid_trans, &edit_factor_trans, &edit_cover_trans},
    };
    std::mt19937 rng(9);
    for (auto [m, n] : {std::pair{4, 3}, {4, 4}, {4, 5}, {2, 9}, {9, 2}}) {
        Query q = query(random_word(rng, m, 3));
        Section sec;
        sec.size = n;
        for (int e = 0; e < 64; ++e)
            sec.entries.push_back(random_word(rng, n, 3));
        Columns c = columns(q, sec);
        for (const Pick& p : picks) {
            Arrays a(std::max(m, n)), b(std::max(m, n));
            int r = p.fn(0, n, m, c.data(), a.p(0), a.p(1), a.p(2), a.p(3));
            EditTableau* chosen = n > m ? p.longer : p.other;
            int want = chosen(0, n, m, c.data(), b.p(0), b.p(1), b.p(2), b.p(3));
            ASSERT_EQ(r, want) << m << " " << n;
            for (int e = 0; e < 64; ++e)
                ASSERT_EQ(count(r, a.p(0), a.p(1), e), count(want, b.p(0), b.p(1), e)) << m << " " << n;
        }
    }
}
