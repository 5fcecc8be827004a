#include "kernel/tera/tera_edit_extend.h"

#include <gtest/gtest.h>

#include "kernel/tera/test/tera_edit_tableau_support.h"

using namespace edit_kernel_test;

namespace {

enum Kind { EXTEND, CLOSE };

EditTableau* kernel_of(Kind k, bool trans) {
    if (k == EXTEND)
        return trans ? &edit_extend_trans : &edit_extend;
    return trans ? &edit_close_trans : &edit_close;
}

struct KernelRun {
    int r = 0;
    std::vector<int> counts;  // per slot
    Work work{0};
};

// Runs a kernel and checks what it may write: `rows` words of the first two
// arrays (the second zero after extend's conversion), n words of the row
// arrays.
KernelRun run(Kind k, bool trans, const Query& q, const Section& sec, unsigned noise = 7) {
    Columns c = columns(q, sec, noise);
    int m = (int)q.size(), n = sec.size;
    int rows = std::min(m, (3 * n + 1) / 2);
    KernelRun out;
    out.work = Work(std::max(m, n));
    Work& w = out.work;
    out.r = kernel_of(k, trans)(sec.start, n, m, c.data(), w.p(0), w.p(1), w.p(2), w.p(3));
    EXPECT_EQ(out.r, k == EXTEND ? rows : -rows);
    EXPECT_TRUE(w.untouched_from(0, rows) && w.untouched_from(1, rows));
    EXPECT_TRUE(w.untouched_from(2, n) && w.untouched_from(3, n));
    if (k == EXTEND) {
        for (int i = 0; i < rows; ++i)
            EXPECT_EQ(w.a[1][(size_t)i], 0u) << "minus plane " << i;
    }
    for (int e = 0; e < 64; ++e)
        out.counts.push_back(count(out.r, w.p(0), w.p(1), e));
    return out;
}

Section single(const std::string& entry) {
    Section sec;
    sec.size = (int)entry.size();
    sec.entries = {word(entry)};
    return sec;
}

// Single entries in slot 0 of a section of their length.
TEST(EditExtendKernels, CountsOfSingleEntries) {
    struct Case {
        Kind kind;
        const char* q;
        const char* e;
        int r;
        int plain;
        int trans;
    };
    const Case cases[] = {
        // Height limits: 11 of 20 and 6 of 9 query positions are evaluated.
        {EXTEND, "abcdefgabcdefgabcdef", "abcdefg", 11, 7, 7},
        {EXTEND, "abcdwwwww", "abcd", 6, 4, 4},
        // The last 8 positions bcdewwww only: the whole query would give 1.
        {CLOSE, "abcdewwww", "abcde", -8, 0, 0},
        {EXTEND, "abcxyz", "abc", 5, 3, 3},
        {CLOSE, "abcxyz", "xyz", -5, 3, 3},
        {EXTEND, "abcxyz", "xyz", 5, 0, 0},
        {CLOSE, "abcxyz", "abc", -5, 0, 0},
        {EXTEND, "abcde", "abcde", 5, 5, 5},
        {CLOSE, "abcde", "abcde", -5, 5, 5},
        {EXTEND, "ab", "abcde", 2, 2, 2},
        {CLOSE, "de", "abcde", -2, 2, 2},
        {EXTEND, "bacxyz", "abc", 5, 1, 2},
        {CLOSE, "xyzacb", "abc", -5, 1, 2},
        {EXTEND, "xyz", "abc", 3, 0, 0},
        {CLOSE, "xyz", "abc", -3, 0, 0},
        // One-token entries: the limit is 2 positions.
        {EXTEND, "abc", "b", 2, 0, 0},
        {EXTEND, "abc", "a", 2, 1, 1},
        {CLOSE, "abc", "b", -2, 0, 0},
        {CLOSE, "abc", "c", -2, 1, 1},
        {EXTEND, "a?c", "abcdef", 3, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind == EXTEND ? "extend " : "close ") + c.q + " / " + c.e);
        Query q = query(c.q);
        Section sec = single(c.e);
        KernelRun plain = run(c.kind, false, q, sec), twin = run(c.kind, true, q, sec);
        EXPECT_EQ(plain.r, c.r);
        EXPECT_EQ(twin.r, c.r);
        EXPECT_EQ(plain.counts[0], c.plain);
        EXPECT_EQ(twin.counts[0], c.trans);
        bool wild = std::string(c.q).find('?') != std::string::npos;
        if (!wild) {
            EXPECT_EQ(plain.counts[63], 0);  // padding
        }
    }
}

// The close stage on its own: the column differences of the free-start
// tableau, and the row arrays left alone for two positions.
TEST(EditExtendKernels, CloseStageColumnAndRows) {
    Section sec;
    sec.size = 3;
    sec.entries = {word("abc"), word("xbc"), word("bca"), word("xyz")};
    for (int m : {2, 3, 4, 7}) {
        Word qw = word(std::string("zabcab").substr(0, (size_t)std::min(m, 6)));
        qw.resize((size_t)m, 'c');
        Query q = query(qw);
        Columns c = columns(q, sec);
        for (bool trans : {false, true}) {
            Work w(8);
            EditTableau* k = trans ? &_edit_close_trans : &_edit_close;
            ASSERT_EQ(k(sec.start, 3, m, c.data(), w.p(0), w.p(1), w.p(2), w.p(3)), -m);
            EXPECT_TRUE(w.untouched_from(0, m) && w.untouched_from(1, m));
            EXPECT_TRUE(w.untouched_from(2, m == 2 ? 0 : 3) && w.untouched_from(3, m == 2 ? 0 : 3));
            for (int e = 0; e < 64; ++e) {
                Word entry = sec.padded(e);
                auto t = ref_table(q, entry, trans, std::vector<int>((size_t)m + 1, 0));
                for (int i = 1; i <= m; ++i)
                    ASSERT_EQ(bit(w.a[1][(size_t)i - 1], e) - bit(w.a[0][(size_t)i - 1], e),
                              t[(size_t)i][3] - t[(size_t)i - 1][3])
                        << "m " << m << " row " << i << " slot " << e;
                if (m == 3) {  // the rows hold H of row 2
                    for (int j = 1; j <= 3; ++j)
                        ASSERT_EQ(bit(w.a[3][(size_t)j - 1], e) - bit(w.a[2][(size_t)j - 1], e),
                                  t[2][(size_t)j] - t[2][(size_t)j - 1]);
                }
                if (e >= 4) {  // no shared token: an all-zero column
                    for (int i = 0; i < m; ++i)
                        ASSERT_EQ(bit(w.a[0][(size_t)i], e) | bit(w.a[1][(size_t)i], e), 0);
                }
            }
        }
    }
}

// Extend leaves the horizontal differences of its last evaluated row.
TEST(EditExtendKernels, ExtendRowArraysHoldTheLastRow) {
    std::mt19937 rng(8);
    for (int m : {2, 5, 9}) {
        Word base = random_word(rng, m, 3);
        Section sec;
        sec.size = 4;
        for (int e = 0; e < 60; ++e)
            sec.entries.push_back(mutate(rng, Word(base.begin(), base.begin() + std::min(m, 4)), 1, 3));
        for (Word& w : sec.entries)
            w.resize(4, 'a');
        Query q = query(base);
        KernelRun r = run(EXTEND, false, q, sec);
        int rows = std::min(m, 6);
        for (int e = 0; e < 64; ++e) {
            auto t = ref_table(Query(q.begin(), q.begin() + rows), sec.padded(e), false);
            for (int j = 1; j <= 4; ++j)
                ASSERT_EQ(bit(r.work.a[3][(size_t)j - 1], e) - bit(r.work.a[2][(size_t)j - 1], e),
                          t[(size_t)rows][(size_t)j] - t[(size_t)rows][(size_t)j - 1]);
        }
    }
}

// Compact layout: a slot shorter than its section counts for extend as in a
// section of its own length, for close as if padded with tokens that match
// nothing.
TEST(EditExtendKernels, ShorterSlotsOfCompactSections) {
    Section own = single("abc"), wide = single("abc");
    wide.size = 4;
    Query q = query("abcz");
    EXPECT_EQ(run(EXTEND, false, q, own).counts[0], 3);
    EXPECT_EQ(run(EXTEND, false, q, wide).counts[0], 3);
    EXPECT_EQ(run(CLOSE, false, q, own).counts[0], 2);
    EXPECT_EQ(run(CLOSE, false, q, wide).counts[0], 3);
}

}  // namespace
