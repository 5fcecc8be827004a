// Levenshtein, scan and wildcard kernels, and the choice of a kernel by mode.
#include "kernel/tera/tera_edit_tableau.h"

#include "kernel/tera/tera_edit_bigram.h"
#include "kernel/tera/tera_edit_block.h"
#include "kernel/tera/tera_edit_count_pos.h"
#include "kernel/tera/tera_edit_extend.h"
#include "kernel/tera/tera_edit_prefix.h"
#include "kernel/tera/tera_edit_seq.h"
#include "kernel/tera/tera_edit_suffix.h"

namespace {

constexpr VBit ALL = ~(VBit)0;

// Where the horizontal differences above a pass of rows come from.
enum Top {
    TOP_ARRAYS,  // the row arrays, written by the pass before
    TOP_PLUS     // row 0 of the Levenshtein boundary: D(0, j) = j
};

// Match word of a cell, widened by an exchange of neighbours when Trans:
// cur/above are the columns of this row's and the previous row's query
// position, j the token index (0-based) of the cell.
template <bool Trans>
inline VBit cell_match(const VBit* cur, const VBit* above, int j) {
    VBit x = cur[j];
    if constexpr (Trans)
        x |= cur[j - 1] & above[j] & ~above[j - 1];
    return x;
}

// Two query rows r1, r1 + 1 (columns c1, c2; c0 is the column of row r1 - 1,
// read only with Trans and a top from the arrays) over token positions
// 0..n-1. (lp1, lm1), (lp2, lm2) enter as the left boundary of both rows and
// leave as their vertical differences at the last position. With Store the
// row arrays receive the horizontal differences of the second row.
template <bool Trans, Top T, bool Store>
inline void pass2(int n, const VBit* c0, const VBit* c1, const VBit* c2, VBit* rm, VBit* rp,
                  VBit& lp1, VBit& lm1, VBit& lp2, VBit& lm2) {
    constexpr bool trans1 = Trans && T == TOP_ARRAYS;
    if (n <= 0)
        return;  // position 0 is peeled below; an empty section keeps the boundary
    VBit up = ALL, um = 0, bp, bm, hp, hm;
    // Token position 0: no exchange reaches back before it.
    if constexpr (T == TOP_ARRAYS) {
        up = rp[0];
        um = rm[0];
    }
    edit_full(c1[0], up, um, lp1, lm1, bp, bm);
    if constexpr (Store) {
        edit_full(c2[0], bp, bm, lp2, lm2, hp, hm);
        rp[0] = hp;
        rm[0] = hm;
    } else {
        edit_right(c2[0], bp, bm, lp2, lm2);
    }
#pragma GCC unroll 6
    for (int j = 1; j < n; ++j) {
        if constexpr (T == TOP_ARRAYS) {
            up = rp[j];
            um = rm[j];
        }
        VBit x1 = trans1 ? cell_match<true>(c1, c0, j) : c1[j];
        edit_full(x1, up, um, lp1, lm1, bp, bm);
        VBit x2 = cell_match<Trans>(c2, c1, j);
        if constexpr (Store) {
            edit_full(x2, bp, bm, lp2, lm2, hp, hm);
            rp[j] = hp;
            rm[j] = hm;
        } else {
            edit_right(x2, bp, bm, lp2, lm2);
        }
    }
}

// One query row (an odd last row), as pass2.
template <bool Trans, Top T, bool Store>
inline void pass1(int n, const VBit* c0, const VBit* c1, VBit* rm, VBit* rp, VBit& lp, VBit& lm) {
    constexpr bool trans = Trans && T == TOP_ARRAYS;
    VBit up = ALL, um = 0, bp, bm;
#pragma GCC unroll 6
    for (int j = 0; j < n; ++j) {
        if constexpr (T == TOP_ARRAYS) {
            up = rp[j];
            um = rm[j];
        }
        VBit x = (trans && j > 0) ? cell_match<true>(c1, c0, j) : c1[j];
        if constexpr (Store) {
            edit_full(x, up, um, lp, lm, bp, bm);
            rp[j] = bp;
            rm[j] = bm;
        } else {
            edit_right(x, up, um, lp, lm);
        }
    }
}

// The tableau of edit_distance (Scan false: left boundary +1, the last row
// kept in the row arrays) and of edit_scan (Scan true: left boundary read
// from cmc/cpc, the row arrays only as scratch between passes).
template <bool Trans, bool Scan>
int tableau(int s, int n, int m, const VBit* const* module, VBit* cmc, VBit* cpc, VBit* rmc,
            VBit* rpc) {
    int i = 0;  // rows done
    while (m - i >= 2) {
        const VBit* c0 = i > 0 ? module[i - 1] + s : nullptr;
        const VBit* c1 = module[i] + s;
        const VBit* c2 = module[i + 1] + s;
        VBit lp1 = ALL, lm1 = 0, lp2 = ALL, lm2 = 0;
        if constexpr (Scan) {
            lp1 = cpc[i];
            lm1 = cmc[i];
            lp2 = cpc[i + 1];
            lm2 = cmc[i + 1];
        }
        bool store = !Scan || m - i > 2;
        if (i == 0) {
            if (store)
                pass2<Trans, TOP_PLUS, true>(n, c0, c1, c2, rmc, rpc, lp1, lm1, lp2, lm2);
            else
                pass2<Trans, TOP_PLUS, false>(n, c0, c1, c2, rmc, rpc, lp1, lm1, lp2, lm2);
        } else if (store) {
            pass2<Trans, TOP_ARRAYS, true>(n, c0, c1, c2, rmc, rpc, lp1, lm1, lp2, lm2);
        } else {
            pass2<Trans, TOP_ARRAYS, false>(n, c0, c1, c2, rmc, rpc, lp1, lm1, lp2, lm2);
        }
        cmc[i] = lm1;
        cpc[i] = lp1;
        cmc[i + 1] = lm2;
        cpc[i + 1] = lp2;
        i += 2;
    }
    if (i < m) {
        const VBit* c0 = i > 0 ? module[i - 1] + s : nullptr;
        const VBit* c1 = module[i] + s;
        VBit lp = ALL, lm = 0;
        if constexpr (Scan) {
            lp = cpc[i];
            lm = cmc[i];
        }
        if (i == 0)
            pass1<Trans, TOP_PLUS, !Scan>(n, c0, c1, rmc, rpc, lp, lm);
        else
            pass1<Trans, TOP_ARRAYS, !Scan>(n, c0, c1, rmc, rpc, lp, lm);
        cmc[i] = lm;
        cpc[i] = lp;
    }
    return -m;
}

template <bool Trans>
int leven(int s, int n, int m, const VBit* const* module, VBit* add, VBit* subtract,
          VBit* dummy1, VBit* dummy2) {
    // Only the shorter edge goes to the counters.
    if (m < n) {
        tableau<Trans, false>(s, n, m, module, add, subtract, dummy1, dummy2);
        return -m;
    }
    tableau<Trans, false>(s, n, m, module, dummy1, dummy2, add, subtract);
    return -n;
}

// Reachability of the wildcard runs. A row holds, for each position q a run
// may take (plane i stands at position i + q), the slots for which planes
// 0..i fit at positions up to i + q. Rows of up to 16 words live in `row`;
// the words from 15 on of a longer row live at help[-1 - q].
constexpr int WILD_REGS = 16;

template <int L>
VBit wildcard_short(int s, int k, const VBit* const* module) {
    VBit row[L];
    const VBit* p = module[0] + s;
    VBit run = 0;
#pragma GCC unroll 16
    for (int q = 0; q < L; ++q) {
        run |= p[q];
        row[q] = run;
    }
    for (int i = 1; i < k; ++i) {
        p = module[i] + s + i;
        run = 0;
#pragma GCC unroll 16
        for (int q = 0; q < L; ++q) {
            run |= p[q] & row[q];
            row[q] = run;
        }
    }
    return row[L - 1];
}

VBit wildcard_long(int s, int len, int k, const VBit* const* module, VBit* help) {
    constexpr int in_regs = WILD_REGS - 1;
    VBit row[in_regs];
    VBit* mem = help - 1;  // word q >= in_regs at mem[-q]
    const VBit* p = module[0] + s;
    VBit run = 0;
    for (int q = 0; q < in_regs; ++q) {
        run |= p[q];
        row[q] = run;
    }
    for (int q = in_regs; q < len; ++q) {
        run |= p[q];
        mem[-q] = run;
    }
    for (int i = 1; i < k; ++i) {
        p = module[i] + s + i;
        run = 0;
        for (int q = 0; q < in_regs; ++q) {
            run |= p[q] & row[q];
            row[q] = run;
        }
        for (int q = in_regs; q < len; ++q) {
            run |= p[q] & mem[-q];
            mem[-q] = run;
        }
    }
    return run;
}

template <int... L>
struct WildcardTable {
    static constexpr VBit (*fn[])(int, int, const VBit* const*) = {&wildcard_short<L>...};
};

struct KernelRow {
    EditTableau* plain;
    EditTableau* trans;
    int arrays;
};

// One row per mode value. Modes whose kernels this library does not carry
// answer -1 until they are added in their place.
const KernelRow kKernels[] = {
    {nullptr, nullptr, -1},                    // EXACT: answered before any kernel
    {&edit_leven, &edit_leven_trans, 4},       // LEVENSHTEIN
    {&edit_prefix, &edit_prefix_trans, 2},     // PREFIX
    {&edit_suffix, &edit_suffix_trans, 2},     // SUFFIX
    {&edit_factor, &edit_factor_trans, 2},     // FACTOR
    {&edit_cover, &edit_cover_trans, 4},       // COVER
    {&edit_close, &edit_close_trans, 4},       // CLOSE
    {&edit_extend, &edit_extend_trans, 4},     // EXTEND
    {&count_pos, &count_pos_trans, 1},         // POSITION
    {&count_bipos, &count_bipos, 1},           // BIPOS: one kernel for both
    {&edit_sequence, &edit_sequence, 1},       // SEQ: one kernel for both
    {&edit_bisequence, &edit_bisequence, 2},   // BISEQ: one kernel for both
    {&edit_sequence, &edit_sequence, 1},       // WILDCARD: the SEQ kernel
    {&edit_front, &edit_front_trans, 4},       // FRONT
    {&edit_back, &edit_back_trans, 4},         // BACK
    {&edit_mid, &edit_mid_trans, 4},           // MID
    {&edit_bigrams, &edit_bigrams, 2},         // BIGRAMS: one kernel for both
    {&edit_subset, &edit_subset_trans, 4},     // SUBSET
    {&edit_superset, &edit_superset_trans, 4}, // SUPERSET
    {&edit_blockedit, &edit_blockedit_trans, 4},  // BLOCKEDIT
    {nullptr, nullptr, -1},                    // SUBWORD
    {nullptr, nullptr, -1},                    // SCAN
};

}  // namespace

int select_edit_tableau(TeraEval::Mode mode, int options, EditTableau** edit_tableau) {
    int index = (int)mode;
    if (index < 0 || index >= (int)(sizeof(kKernels) / sizeof(kKernels[0])))
        return -1;
    const KernelRow& row = kKernels[index];
    EditTableau* kernel = (options & TeraEval::TRANSPOSE) ? row.trans : row.plain;
    if (kernel == nullptr)
        return -1;
    *edit_tableau = kernel;
    return row.arrays;
}

int edit_distance(int section_start, int section_size, int num_modules, const VBit* const* module,
                  VBit* cmc, VBit* cpc, VBit* rmc, VBit* rpc) {
    return tableau<false, false>(section_start, section_size, num_modules, module, cmc, cpc, rmc,
                                 rpc);
}

int edit_distance_trans(int section_start, int section_size, int num_modules,
                        const VBit* const* module, VBit* cmc, VBit* cpc, VBit* rmc, VBit* rpc) {
    return tableau<true, false>(section_start, section_size, num_modules, module, cmc, cpc, rmc,
                                rpc);
}

int edit_leven(int section_start, int section_size, int num_modules, const VBit* const* module,
               VBit* add, VBit* subtract, VBit* dummy1, VBit* dummy2) {
    return leven<false>(section_start, section_size, num_modules, module, add, subtract, dummy1,
                        dummy2);
}

int edit_leven_trans(int section_start, int section_size, int num_modules,
                     const VBit* const* module, VBit* add, VBit* subtract, VBit* dummy1,
                     VBit* dummy2) {
    return leven<true>(section_start, section_size, num_modules, module, add, subtract, dummy1,
                       dummy2);
}

int edit_scan(int section_start, int section_size, int num_modules, const VBit* const* module,
              VBit* cmc, VBit* cpc, VBit* rmc, VBit* rpc) {
    return tableau<false, true>(section_start, section_size, num_modules, module, cmc, cpc, rmc,
                                rpc);
}

int edit_scan_trans(int section_start, int section_size, int num_modules,
                    const VBit* const* module, VBit* cmc, VBit* cpc, VBit* rmc, VBit* rpc) {
    return tableau<true, true>(section_start, section_size, num_modules, module, cmc, cpc, rmc,
                               rpc);
}

VBit edit_wildcard(int section_start, int length, int num_module, const VBit* const* module,
                   VBit* help) {
    int words = length - num_module + 1;  // positions each plane may take
    if (num_module < 1 || words <= 0)
        return 0;
    if (num_module == 1) {
        const VBit* p = module[0] + section_start;
        VBit any = 0;
        for (int q = 0; q < length; ++q)
            any |= p[q];
        return any;
    }
    if (words > WILD_REGS)
        return wildcard_long(section_start, words, num_module, module, help);
    using Table = WildcardTable<1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16>;
    return Table::fn[words - 1](section_start, num_module, module);
}

int sum_max_2(int len, VBit* plus, VBit* minus) {
    // c0: at least one minus step pending, c1: two pending.
    VBit c0 = 0, c1 = 0, left = 0;
    for (int k = 0; k < len; ++k) {
        VBit p = plus[k], m = minus[k];
        VBit still = ~(p | m);
        plus[k] = p & ~c0;
        VBit stay = m & c1;
        minus[k] = stay;
        left |= stay;
        VBit n0 = (p & c1) | m | (still & c0);
        VBit n1 = (m & c0) | (still & c1);
        c0 = n0;
        c1 = n1;
    }
    return left != 0;
}

int sum_max(int len, VBit* plus, VBit* minus) {
    VBit g = 0, left = 0;
    for (int k = 0; k < len; ++k) {
        VBit p = plus[k], m = minus[k];
        plus[k] = p & ~g;
        VBit stay = m & g;
        minus[k] = stay;
        left |= stay;
        g = m | (g & ~p);
    }
    return left != 0;
}
