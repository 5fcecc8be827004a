// Bigram kernel: query positions are taken two at a time, one pass over the
// entry positions per pair, the pair's claims kept in registers.
#include "kernel/tera/tera_edit_bigram.h"

namespace {

// One claim of query position i at entry position j: t has the slots where
// i reaches j; i claims j where no one has hit it yet, and j is hit anyway.
inline void claim(VBit cond, VBit& used, VBit& hit) {
    VBit t = cond & ~used;
    used |= t & ~hit;
    hit |= t;
}

// The first pair, query positions 0 and 1 (or 0 alone), from entry position
// 0 on: both count without a neighbour at entry positions 0 and 1, and from
// position 2 on position 1 needs query token 0 one or two places before it.
void first_pair(int n, const VBit* c0, const VBit* c1, VBit* hcnt) {
    VBit used0 = 0, used1 = 0;
    int start = n < 2 ? n : 2;
    for (int j = 0; j < start; ++j) {
        VBit hit = 0;
        claim(c0[j], used0, hit);
        if (c1)
            claim(c1[j], used1, hit);
        hcnt[j] = hit;
    }
    if (!c1 || n <= 2) {
        for (int j = start; j < n; ++j)
            hcnt[j] = 0;
        return;
    }
    VBit near2 = c0[0], near1 = c0[1];  // c0 one and two places back
#pragma GCC unroll 6
    for (int j = 2; j < n; ++j) {
        VBit hit = 0;
        claim(c1[j] & (near1 | near2), used1, hit);
        hcnt[j] = hit;
        near2 = near1;
        near1 = c0[j];
    }
}

// A later pair, query positions i and i + 1 (c2 null when i is the last),
// from entry position 1 on. a = c_(i-2) | c_(i-1) and b = c_(i-1) | c_i are
// the neighbourhoods of the two members, one and two places back.
void later_pair(int n, const VBit* cm2, const VBit* cm1, const VBit* c1, const VBit* c2,
                VBit* hcnt) {
    VBit used1 = 0, used2 = 0;
    VBit a2 = 0, a1 = cm2[0] | cm1[0];
    VBit b2 = 0, b1 = cm1[0] | c1[0];
    if (c2) {
#pragma GCC unroll 6
        for (int j = 1; j < n; ++j) {
            VBit hit = hcnt[j];
            claim(c1[j] & (a1 | a2), used1, hit);
            claim(c2[j] & (b1 | b2), used2, hit);
            hcnt[j] = hit;
            a2 = a1;
            a1 = cm2[j] | cm1[j];
            b2 = b1;
            b1 = cm1[j] | c1[j];
        }
    } else {
#pragma GCC unroll 6
        for (int j = 1; j < n; ++j) {
            VBit hit = hcnt[j];
            claim(c1[j] & (a1 | a2), used1, hit);
            hcnt[j] = hit;
            a2 = a1;
            a1 = cm2[j] | cm1[j];
        }
    }
}

}  // namespace

int edit_bigrams(int section_start, int section_size, int num_modules, const VBit* const* module,
                 VBit* hcnt, VBit* hflag, VBit*, VBit*) {
    const int n = section_size, m = num_modules, s = section_start;
    if (n <= 0 || m <= 0)
        return 0;
    first_pair(n, module[0] + s, m > 1 ? module[1] + s : nullptr, hcnt);
    for (int i = 2; i < m; i += 2)
        later_pair(n, module[i - 2] + s, module[i - 1] + s, module[i] + s,
                   i + 1 < m ? module[i + 1] + s : nullptr, hcnt);
    for (int j = 0; j < n; ++j)
        hflag[j] = 0;
    return n;
}
