// The suffix and cover kernels and the front, back and mid kernels against
// plain dynamic-programming references, slot by slot, with their window and
// the words they may write.
#include "kernel/tera/edit_suffix.h"

#include <gtest/gtest.h>

#include "kernel/tera/edit_extend.h"
#include "kernel/tera/edit_prefix.h"
#include "kernel/tera/edit_tableau.h"
#include "kernel/tera/test/edit_seq_support.h"
#include "kernel/tera/test/edit_tableau_support.h"

using namespace edit_kernel_test;

namespace {

constexpr VBit GUARD = 0x3c3c3c3c3c3c3c3cull;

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
    auto match = [&](int i, int j) { return q[(size_t)i].matches(entry[(size_t)j]); };
    return edit_mode_ref::count(k.mode, (int)q.size(), (int)entry.size(), match, k.trans);
}

// What a kernel answers for m query positions and n token positions.
int expected_result(TeraEval::Mode mode, int m, int n) {
    using edit_mode_ref::limit;
    const bool longer = n > m;
    switch (mode) {
    case TeraEval::SUFFIX: return -std::min(n, limit(m));
    case TeraEval::COVER: return m;
    case TeraEval::FRONT: return longer ? std::min(n, limit(m)) : std::min(m, limit(n));
    case TeraEval::BACK: return longer ? -std::min(n, limit(m)) : -std::min(m, limit(n));
    case TeraEval::MID: return longer ? n : m;
    default: return 0;
    }
}

// Every kernel over a section against the references. With `noisy_window`
// the token positions before the suffix window hold noise, which the
// suffix kernels must not read.
void check_section(const Query& q, const Section& sec, unsigned seed) {
    const int m = (int)q.size(), n = sec.size;
    Columns c = columns(q, sec, seed);
    Columns noisy = c;
    const int w = std::min(n, edit_mode_ref::limit(m));
    std::mt19937_64 rng(seed);
    for (auto& col : noisy.cols)
        for (int j = 0; j < n - w; ++j)
            col[(size_t)(sec.start + j)] = rng();
    noisy.ptrs.clear();
    for (auto& col : noisy.cols)
        noisy.ptrs.push_back(col.data());
    for (const Kernel& k : kKernels) {
        SCOPED_TRACE(testing::Message() << "mode " << k.mode << (k.trans ? " trans" : ""));
        const bool windowed = k.mode == TeraEval::SUFFIX || (k.mode == TeraEval::BACK && n > m);
        Outcome got = run(k, q, sec, windowed ? noisy : c);
        ASSERT_EQ(got.r, expected_result(k.mode, m, n));
        for (int e = 0; e < 64; ++e)
            ASSERT_EQ(got.counts[(size_t)e], reference(k, q, sec.padded(e))) << "slot " << e;
    }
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

TEST(EditSuffixSelect, KernelsAndArraysByMode) {
    struct Row {
        TeraEval::Mode mode;
        int arrays;
    };
    const Row rows[] = {{TeraEval::SUFFIX, 2}, {TeraEval::COVER, 4}, {TeraEval::FRONT, 4},
                        {TeraEval::BACK, 4},   {TeraEval::MID, 4}};
    for (const Row& row : rows) {
        EditTableau* plain = nullptr;
        EditTableau* twin = nullptr;
        EXPECT_EQ(select_edit_tableau(row.mode, 0, &plain), row.arrays) << row.mode;
        EXPECT_EQ(select_edit_tableau(row.mode, TeraEval::TRANSPOSE | TeraEval::NO_ALIAS, &twin),
                  row.arrays);
        EXPECT_EQ(plain, kernel_of(row.mode, false).fn) << row.mode;
        EXPECT_EQ(twin, kernel_of(row.mode, true).fn) << row.mode;
    }
}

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

TEST(EditSuffix, LongStringsAgainstReference) {
    std::mt19937 rng(21);
    for (auto [m, n] : {std::pair{2, 1}, {2, 2}, {3, 1}, {3, 8}, {70, 5}, {5, 70}, {66, 66}, {7, 40}}) {
        Word base = random_word(rng, m, 3);
        Section sec;
        sec.start = 2;
        sec.size = n;
        for (int e = 0; e < 62; ++e) {
            // Half the slots end or contain the query, for long matches.
            Word w = random_word(rng, n, 3);
            if (e % 2)
                for (int j = 0; j < std::min(m, n); ++j)
                    w[(size_t)(n - 1 - j)] = base[(size_t)(m - 1 - j)];
            sec.entries.push_back(w);
        }
        SCOPED_TRACE(testing::Message() << "m " << m << " n " << n);
        check_section(query(base), sec, rng());
    }
}

TEST(EditSuffix, SmallAlphabetAgainstReference) {
    std::mt19937 rng(17);
    for (int round = 0; round < 300; ++round) {
        const int alphabet = 2 + round % 4;
        const int m = 2 + (int)(rng() % 10), n = 1 + (int)(rng() % 14);
        Word base = random_word(rng, m, alphabet);
        Query q = query(base);
        for (QPos& p : q) {
            unsigned r = rng() % 14;
            if (r == 0)
                p.wild = true;
            else if (r == 1)
                p.toks.push_back('a' + (int)(rng() % (unsigned)alphabet));
        }
        const bool compact = round % 3 == 0;
        Section sec;
        sec.start = (int)(rng() % 3);
        sec.size = n;
        int used = 50 + (int)(rng() % 15);
        for (int e = 0; e < used; ++e) {
            Word w = (e % 2) ? random_word(rng, n, alphabet) : mutate(rng, base, 1 + e % 3, alphabet);
            if (e % 4 == 2 && n > 2)  // the query inside a longer entry
                w.insert(w.begin() + (long)(rng() % 2), 'a' + (int)(rng() % (unsigned)alphabet));
            w.resize((size_t)(compact ? 1 + (int)(rng() % (unsigned)n) : n), 'a');
            sec.entries.push_back(w);
        }
        SCOPED_TRACE(testing::Message() << "round " << round);
        check_section(q, sec, rng());
    }
}

TEST(EditSuffix, DictionaryWordsAgainstReference) {
    const std::vector<Word>& words = dictionary(89);
    if (words.empty())
        GTEST_SKIP() << "wamerican not installed";
    std::mt19937 rng(8);
    for (int round = 0; round < 40; ++round) {
        const Word& qw = words[rng() % words.size()];
        if (qw.size() < 2)
            continue;
        const int n = (int)words[rng() % words.size()].size();
        Section sec;
        sec.start = (int)(rng() % 4);
        sec.size = n;
        for (size_t k = 0; k < words.size() && sec.entries.size() < 64; ++k) {
            const Word& w = words[(k * 127 + (size_t)round * 29) % words.size()];
            if ((int)w.size() == n)
                sec.entries.push_back(w);
        }
        SCOPED_TRACE(testing::Message() << "round " << round);
        check_section(query(qw), sec, rng());
    }
}
