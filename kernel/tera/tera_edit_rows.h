// The two-rows-per-pass Levenshtein tableau over token positions that the
// prefix, factor and suffix kernels share: only the horizontal differences
// of the last row survive, in the caller's row arrays. For the kernel
// sources only.
#ifndef EDIT_ROWS_H
#define EDIT_ROWS_H

#include "kernel/tera/tera_edit_tableau.h"

namespace edit_rows {

constexpr VBit ALL = ~(VBit)0;

// A cell of which only the bottom edge is wanted (the last position of a
// row: no vertical difference leaves it).
inline void edit_bottom(VBit x0, VBit um, VBit lp, VBit lm, VBit& bp, VBit& bm) {
    VBit x = x0 | um | lm;
    bp = (x & lm) | ~(x | lp);
    bm = x & lp;
}

// Match word at token index j >= 1 of a row whose column is `cur`, widened
// by an exchange with the row above (column `above`).
inline VBit exchanged(const VBit* cur, const VBit* above, int j) {
    return cur[j] | (cur[j - 1] & above[j] & ~above[j - 1]);
}

// Two query rows over token positions 0..cols-1: c1 and c2 are their
// columns, c0 the column of the row above them (null for the first pass,
// whose upper edge is row 0: +1 everywhere with PlusTop, else 0). On entry
// the row arrays hold H of the row above the pair (unless First), on return
// H of the pair's second row. Every row starts from V = +1 on column 0.
template <bool Trans, bool First, bool PlusTop>
inline void pass2(int cols, const VBit* c0, const VBit* c1, const VBit* c2, VBit* rm, VBit* rp) {
    constexpr bool trans1 = Trans && !First;  // row 1 never matches by exchange
    VBit lp1 = ALL, lm1 = 0, lp2 = ALL, lm2 = 0;
    VBit up = PlusTop ? ALL : 0, um = 0, bp, bm, hp, hm;
    const int last = cols - 1;
    if (last > 0) {
        if constexpr (!First) {
            up = rp[0];
            um = rm[0];
        }
        edit_full(c1[0], up, um, lp1, lm1, bp, bm);
        edit_full(c2[0], bp, bm, lp2, lm2, hp, hm);
        rp[0] = hp;
        rm[0] = hm;
#pragma GCC unroll 6
        for (int j = 1; j < last; ++j) {
            if constexpr (!First) {
                up = rp[j];
                um = rm[j];
            }
            VBit x1 = trans1 ? exchanged(c1, c0, j) : c1[j];
            edit_full(x1, up, um, lp1, lm1, bp, bm);
            VBit x2 = Trans ? exchanged(c2, c1, j) : c2[j];
            edit_full(x2, bp, bm, lp2, lm2, hp, hm);
            rp[j] = hp;
            rm[j] = hm;
        }
    }
    if constexpr (!First) {
        up = rp[last];
        um = rm[last];
    }
    VBit x1 = trans1 && last > 0 ? exchanged(c1, c0, last) : c1[last];
    VBit x2 = Trans && last > 0 ? exchanged(c2, c1, last) : c2[last];
    edit_bottom(x1, um, lp1, lm1, bp, bm);
    edit_bottom(x2, bm, lp2, lm2, hp, hm);
    rp[last] = hp;
    rm[last] = hm;
}

// One query row (column c1, row above c0), as pass2.
template <bool Trans, bool First, bool PlusTop>
inline void pass1(int cols, const VBit* c0, const VBit* c1, VBit* rm, VBit* rp) {
    constexpr bool trans = Trans && !First;
    VBit lp = ALL, lm = 0;
    VBit up = PlusTop ? ALL : 0, um = 0, bp, bm;
    const int last = cols - 1;
    if (last > 0) {
        if constexpr (!First) {
            up = rp[0];
            um = rm[0];
        }
        edit_full(c1[0], up, um, lp, lm, bp, bm);
        rp[0] = bp;
        rm[0] = bm;
#pragma GCC unroll 6
        for (int j = 1; j < last; ++j) {
            if constexpr (!First) {
                up = rp[j];
                um = rm[j];
            }
            VBit x = trans ? exchanged(c1, c0, j) : c1[j];
            edit_full(x, up, um, lp, lm, bp, bm);
            rp[j] = bp;
            rm[j] = bm;
        }
    }
    if constexpr (!First)
        um = rm[last];
    VBit x = trans && last > 0 ? exchanged(c1, c0, last) : c1[last];
    edit_bottom(x, um, lp, lm, bp, bm);
    rp[last] = bp;
    rm[last] = bm;
}

}  // namespace edit_rows

#endif
