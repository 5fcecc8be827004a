// Suffix and cover kernels, and the kernels of the front, back and mid modes
// that pick a kernel by the lengths of query and entries.
#include "kernel/tera/edit_suffix.h"

#include "kernel/tera/edit_extend.h"
#include "kernel/tera/edit_prefix.h"
#include "kernel/tera/edit_tableau.h"

namespace {

constexpr VBit ALL = ~(VBit)0;

// Match word at window index k >= 1 of a row whose column is `cur`, widened
// by an exchange with the row above (column `above`).
inline VBit exchanged(const VBit* cur, const VBit* above, int k) {
    return cur[k] | (cur[k - 1] & above[k] & ~above[k - 1]);
}

// The bottom edge of a cell whose right edge nobody reads (the last window
// position).
inline void edit_bottom(VBit x0, VBit um, VBit lp, VBit lm, VBit& bp, VBit& bm) {
    VBit x = x0 | um | lm;
    bp = (x & lm) | ~(x | lp);
    bm = x & lp;
}

// Two query rows over the w window positions (columns c1, c2 already at the
// window; c0 the row above, read only with Trans when not First). The upper
// edge is the free row 0 (First) or the row arrays, which receive H of the
// second row. Each row starts from V = +1 on column 0.
template <bool Trans, bool First>
inline void suffix_pass2(int w, const VBit* c0, const VBit* c1, const VBit* c2, VBit* rm,
                         VBit* rp) {
    constexpr bool trans1 = Trans && !First;  // row 1 never matches by exchange
    VBit lp1 = ALL, lm1 = 0, lp2 = ALL, lm2 = 0;
    VBit up = 0, um = 0, bp, bm, hp, hm;
    const int last = w - 1;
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
        for (int k = 1; k < last; ++k) {
            if constexpr (!First) {
                up = rp[k];
                um = rm[k];
            }
            VBit x1 = trans1 ? exchanged(c1, c0, k) : c1[k];
            edit_full(x1, up, um, lp1, lm1, bp, bm);
            VBit x2 = Trans ? exchanged(c2, c1, k) : c2[k];
            edit_full(x2, bp, bm, lp2, lm2, hp, hm);
            rp[k] = hp;
            rm[k] = hm;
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

// The odd last row (column c1, row above c0) over the row arrays.
template <bool Trans>
inline void suffix_pass1(int w, const VBit* c0, const VBit* c1, VBit* rm, VBit* rp) {
    VBit lp = ALL, lm = 0, bp, bm;
    const int last = w - 1;
    if (last > 0) {
        edit_full(c1[0], rp[0], rm[0], lp, lm, bp, bm);
        rp[0] = bp;
        rm[0] = bm;
#pragma GCC unroll 6
        for (int k = 1; k < last; ++k) {
            VBit x = Trans ? exchanged(c1, c0, k) : c1[k];
            edit_full(x, rp[k], rm[k], lp, lm, bp, bm);
            rp[k] = bp;
            rm[k] = bm;
        }
    }
    VBit x = Trans && last > 0 ? exchanged(c1, c0, last) : c1[last];
    edit_bottom(x, rm[last], lp, lm, bp, bm);
    rp[last] = bp;
    rm[last] = bm;
}

template <bool Trans>
int suffix(int s, int n, int m, const VBit* const* module, VBit* rmc, VBit* rpc) {
    const int max_size = (3 * m + 1) / 2;
    const int w = n < max_size ? n : max_size;
    // Positions before the window are never read.
    const int at = s + n - w;
    suffix_pass2<Trans, true>(w, nullptr, module[0] + at, module[1] + at, rmc, rpc);
    int i = 2;
    for (; i + 1 < m; i += 2)
        suffix_pass2<Trans, false>(w, module[i - 1] + at, module[i] + at, module[i + 1] + at, rmc,
                                   rpc);
    if (i < m)
        suffix_pass1<Trans>(w, module[i - 1] + at, module[i] + at, rmc, rpc);
    return -w;
}

// The close tableau leaves the fall of the distance down the last column:
// its minus words (cmc) are gains in similarity, its plus words (cpc)
// losses. The running maximum of that similarity is the count.
int cover(int m, VBit* cmc, VBit* cpc) {
    if (sum_max_2(m, cmc, cpc)) {
        while (sum_max(m, cmc, cpc)) {
        }
    }
    return m;
}

// Entries longer than the query take the kernel that places the query
// inside them; entries as long or shorter place themselves inside the query.
template <EditTableau* Longer, EditTableau* Other>
inline int by_length(int s, int n, int m, const VBit* const* module, VBit* h0, VBit* h1, VBit* h2,
                     VBit* h3) {
    return n > m ? Longer(s, n, m, module, h0, h1, h2, h3) : Other(s, n, m, module, h0, h1, h2, h3);
}

}  // namespace

int edit_suffix(int section_start, int section_size, int num_modules, const VBit* const* module,
                VBit* rmc, VBit* rpc, VBit*, VBit*) {
    return suffix<false>(section_start, section_size, num_modules, module, rmc, rpc);
}

int edit_suffix_trans(int section_start, int section_size, int num_modules,
                      const VBit* const* module, VBit* rmc, VBit* rpc, VBit*, VBit*) {
    return suffix<true>(section_start, section_size, num_modules, module, rmc, rpc);
}

int edit_cover(int section_start, int section_size, int num_modules, const VBit* const* module,
               VBit* cmc, VBit* cpc, VBit* rmc, VBit* rpc) {
    _edit_close(section_start, section_size, num_modules, module, cmc, cpc, rmc, rpc);
    return cover(num_modules, cmc, cpc);
}

int edit_cover_trans(int section_start, int section_size, int num_modules,
                     const VBit* const* module, VBit* cmc, VBit* cpc, VBit* rmc, VBit* rpc) {
    _edit_close_trans(section_start, section_size, num_modules, module, cmc, cpc, rmc, rpc);
    return cover(num_modules, cmc, cpc);
}

int edit_front(int section_start, int section_size, int num_modules, const VBit* const* module,
               VBit* help0, VBit* help1, VBit* help2, VBit* help3) {
    return by_length<&edit_prefix, &edit_extend>(section_start, section_size, num_modules, module,
                                                 help0, help1, help2, help3);
}

int edit_front_trans(int section_start, int section_size, int num_modules,
                     const VBit* const* module, VBit* help0, VBit* help1, VBit* help2,
                     VBit* help3) {
    return by_length<&edit_prefix_trans, &edit_extend_trans>(
        section_start, section_size, num_modules, module, help0, help1, help2, help3);
}

int edit_back(int section_start, int section_size, int num_modules, const VBit* const* module,
              VBit* help0, VBit* help1, VBit* help2, VBit* help3) {
    return by_length<&edit_suffix, &edit_close>(section_start, section_size, num_modules, module,
                                                help0, help1, help2, help3);
}

int edit_back_trans(int section_start, int section_size, int num_modules,
                    const VBit* const* module, VBit* help0, VBit* help1, VBit* help2,
                    VBit* help3) {
    return by_length<&edit_suffix_trans, &edit_close_trans>(
        section_start, section_size, num_modules, module, help0, help1, help2, help3);
}

int edit_mid(int section_start, int section_size, int num_modules, const VBit* const* module,
             VBit* help0, VBit* help1, VBit* help2, VBit* help3) {
    return by_length<&edit_factor, &edit_cover>(section_start, section_size, num_modules, module,
                                                help0, help1, help2, help3);
}

int edit_mid_trans(int section_start, int section_size, int num_modules,
                   const VBit* const* module, VBit* help0, VBit* help1, VBit* help2,
                   VBit* help3) {
    return by_length<&edit_factor_trans, &edit_cover_trans>(
        section_start, section_size, num_modules, module, help0, help1, help2, help3);
}
