#include "kernel/tera/tera_edit_prefix.h"

#include <gtest/gtest.h>

#include "kernel/tera/test/tera_edit_tableau_support.h"

using namespace edit_kernel_test;

namespace {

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

}  // namespace
