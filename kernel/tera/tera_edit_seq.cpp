// Longest-common-subsequence kernels over bit columns, in increment form:
// every cell holds, per slot, whether L grows by one to the right and
// downwards, so a cell costs a handful of AND/OR/NOT words.
#include "kernel/tera/tera_edit_seq.h"

namespace {

constexpr VBit ALL = ~(VBit)0;

// The cell: u the horizontal increment on its upper edge, v the vertical one
// on its left edge, x0 its match. Leaves the bottom edge in u and the right
// edge in v.
inline void seq_cell(VBit x0, VBit& u, VBit& v) {
    VBit x = u | v | x0;
    VBit bottom = x & ~v;
    v = x & ~u;
    u = bottom;
}

// The cell of a token against a pair or the reverse: it never matches.
inline void seq_cell_none(VBit& u, VBit& v) {
    VBit bottom = u & ~v;
    v &= ~u;
    u = bottom;
}

// R query rows (columns c[0..R-1], already advanced to the section) over
// the n entry positions. With Top the row above is row 0 (no increments)
// and help is only written; otherwise it is read and rewritten.
template <int R, bool Top>
inline void seq_pass(int n, const VBit* const* c, VBit* help) {
    const VBit* col[R];
    VBit v[R];
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
        col[r] = c[r];
        v[r] = 0;
    }
#pragma GCC unroll 6
    for (int j = 0; j < n; ++j) {
        VBit u = Top ? 0 : help[j];
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r)
            seq_cell(col[r][j], u, v[r]);
        help[j] = u;
    }
}

// Rows left after the groups of eight: one pass of that many.
void seq_tail(int rows, int n, const VBit* const* c, VBit* help) {
    switch (rows) {
    case 1: seq_pass<1, false>(n, c, help); break;
    case 2: seq_pass<2, false>(n, c, help); break;
    case 3: seq_pass<3, false>(n, c, help); break;
    case 4: seq_pass<4, false>(n, c, help); break;
    case 5: seq_pass<5, false>(n, c, help); break;
    case 6: seq_pass<6, false>(n, c, help); break;
    case 7: seq_pass<7, false>(n, c, help); break;
    default: break;
    }
}

// One query position of the interleaved sequence: its token row and, unless
// it is the last position, the row of its pair with the next position
// (columns c0, c1). h holds the 2n-1 entry elements after the start mark:
// h[2j] the token j, h[2j+1] the pair (j, j+1).
template <bool Pair, bool Top>
inline void biseq_pass(int n, const VBit* c0, const VBit* c1, VBit* h) {
    VBit vt = 0, vp = 0, u;
#pragma GCC unroll 6
    for (int j = 0; j + 1 < n; ++j) {
        // Entry token j.
        u = Top ? 0 : h[2 * j];
        seq_cell(c0[j], u, vt);
        if constexpr (Pair)
            seq_cell_none(u, vp);
        h[2 * j] = u;
        // Entry pair (j, j + 1).
        u = Top ? 0 : h[2 * j + 1];
        seq_cell_none(u, vt);
        if constexpr (Pair)
            seq_cell(c0[j] & c1[j + 1], u, vp);
        h[2 * j + 1] = u;
    }
    // The last entry token has no pair after it.
    u = Top ? 0 : h[2 * n - 2];
    seq_cell(c0[n - 1], u, vt);
    if constexpr (Pair)
        seq_cell_none(u, vp);
    h[2 * n - 2] = u;
}

}  // namespace

int edit_sequence(int section_start, int section_size, int num_modules, const VBit* const* module,
                  VBit* help, VBit*, VBit*, VBit*) {
    const int n = section_size, m = num_modules;
    const VBit* c[8];
    c[0] = module[0] + section_start;
    c[1] = module[1] + section_start;
    seq_pass<2, true>(n, c, help);
    int i = 2;
    for (; m - i >= 8; i += 8) {
        for (int r = 0; r < 8; ++r)
            c[r] = module[i + r] + section_start;
        seq_pass<8, false>(n, c, help);
    }
    if (i < m) {
        for (int r = 0; r < m - i; ++r)
            c[r] = module[i + r] + section_start;
        seq_tail(m - i, n, c, help);
    }
    return n;
}

int edit_bisequence(int section_start, int section_size, int num_modules,
                    const VBit* const* module, VBit* help, VBit*, VBit*, VBit*) {
    const int n = section_size, m = num_modules;
    // The start marks match in every slot and stand before everything else:
    // they add one to every count and leave the rest of the table alone.
    help[0] = ALL;
    VBit* h = help + 1;
    const int s = section_start;
    biseq_pass<true, true>(n, module[0] + s, module[1] + s, h);
    for (int i = 1; i + 1 < m; ++i)
        biseq_pass<true, false>(n, module[i] + s, module[i + 1] + s, h);
    biseq_pass<false, false>(n, module[m - 1] + s, nullptr, h);
    return 2 * n;
}
