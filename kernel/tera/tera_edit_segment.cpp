// Segment kernels: the Levenshtein tableau driven by a control list, with
// segment units and wildcard sequences.
#include "kernel/tera/tera_edit_segment.h"

#include "kernel/tera/tera_base.h"

namespace {

constexpr VBit ALL = ~(VBit)0;

// Two ordinary rows over the row arrays (H of the row above in, H of the
// second row out); the left boundary of every row is +1.
void rows2(int n, const VBit* c1, const VBit* c2, VBit* crm, VBit* crp) {
    VBit lp1 = ALL, lm1 = 0, lp2 = ALL, lm2 = 0, bp, bm, hp, hm;
#pragma GCC unroll 6
    for (int j = 0; j < n; ++j) {
        edit_full(c1[j], crp[j], crm[j], lp1, lm1, bp, bm);
        edit_full(c2[j], bp, bm, lp2, lm2, hp, hm);
        crp[j] = hp;
        crm[j] = hm;
    }
}

void rows1(int n, const VBit* c, VBit* crm, VBit* crp) {
    VBit lp = ALL, lm = 0, bp, bm;
#pragma GCC unroll 6
    for (int j = 0; j < n; ++j) {
        edit_full(c[j], crp[j], crm[j], lp, lm, bp, bm);
        crp[j] = bp;
        crm[j] = bm;
    }
}

// A unit x | y z: the row min(X, Z) with X the row of x and Z the row of z
// under the row of y, all from the same row P above. Per token position the
// vertical difference of the unit, min(V_X, V_Y + V_Z), lies in -2..+1; it is
// kept mod 4 in two words (v0 the low bit, v1 the high bit). The new
// horizontal difference H_P + V(j) - V(j-1) lies in -1..+1, so mod 4 is
// enough to recover it.
void unit_row(int n, const VBit* x, const VBit* y, const VBit* z, VBit* crm, VBit* crp) {
    VBit xp = ALL, xm = 0, yp = ALL, ym = 0, zp = ALL, zm = 0, hyp, hym;
    VBit v0 = ALL, v1 = 0;  // column 0: the unit costs one, V = +1
    for (int j = 0; j < n; ++j) {
        VBit up = crp[j], um = crm[j];
        edit_right(x[j], up, um, xp, xm);
        edit_full(y[j], up, um, yp, ym, hyp, hym);
        edit_right(z[j], hyp, hym, zp, zm);
        VBit m2 = ym & zm;
        VBit s_m1 = (ym & ~(zp | zm)) | (zm & ~(yp | ym));
        VBit m1 = (xm | s_m1) & ~m2;
        VBit p1 = xp & ((yp & ~zm) | (zp & ~ym));
        VBit n0 = m1 | p1, n1 = m2 | m1;
        // r = H_P + V(j) - V(j-1), mod 4; -V(j-1) is (v0, v1 ^ v0).
        VBit a0 = up | um, a1 = um;
        VBit b0 = v0, b1 = v1 ^ v0;
        VBit s0 = a0 ^ b0, s1 = a1 ^ b1 ^ (a0 & b0);
        VBit r0 = s0 ^ n0, r1 = s1 ^ n1 ^ (s0 & n0);
        crp[j] = r0 & ~r1;
        crm[j] = r0 & r1;
        v0 = n0;
        v1 = n1;
    }
}

// Running minimum of the row in place (the drops of D are the similarity
// gains of the running-maximum conversion); afterwards crp is zero.
void prefix_min(int n, VBit* crm, VBit* crp) {
    if (sum_max_2(n, crm, crp))
        while (sum_max(n, crm, crp)) {
        }
}

template <bool ZeroTop>
int segment_tableau(int s, int n, const VBit* const* module, const int* control, VBit* crm,
                    VBit* crp) {
    VBit top = ZeroTop ? 0 : ALL;
    for (int j = 0; j < n; ++j) {
        crm[j] = 0;
        crp[j] = top;
    }
    for (; *control != 0; ++control) {
        int item = *control;
        if (item == -1) {
            prefix_min(n, crm, crp);
        } else if (item == -2) {
            unit_row(n, module[0] + s, module[1] + s, module[2] + s, crm, crp);
            module += 3;
        } else if (item > 0) {
            for (; item >= 2; item -= 2, module += 2)
                rows2(n, module[0] + s, module[1] + s, crm, crp);
            if (item == 1) {
                rows1(n, module[0] + s, crm, crp);
                ++module;
            }
        }
    }
    return -n;
}

}  // namespace

int count_segments(const Token* query) {
    if (query == nullptr)
        return -1;
    int c = 0, count = 0;
    for (const Token* p = query; *p != TeraToken::EOS; ++p) {
        switch (*p) {
        case TeraToken::ALT_SEG:
            if (c <= 0)
                return -1;
            c = -2;
            continue;
        case TeraToken::WILDSEQUENCE:
            if (c < 0)
                return -1;
            continue;
        case TeraToken::ALT_START:
            // The set runs to the first stop after its first member.
            if (p[1] == TeraToken::EOS)
                return -1;
            p += 2;
            while (*p != TeraToken::ALT_STOP) {
                if (*p == TeraToken::EOS)
                    return -1;
                ++p;
            }
            break;
        default:
            break;
        }
        if (c >= 0)
            ++count;
        ++c;
    }
    return count;
}

int edit_leven_segment(int section_start, int section_size, const VBit* const* module,
                       const int* control, VBit* crm, VBit* crp) {
    return segment_tableau<false>(section_start, section_size, module, control, crm, crp);
}

int edit_suffix_segment(int section_start, int section_size, const VBit* const* module,
                        const int* control, VBit* crm, VBit* crp) {
    return segment_tableau<true>(section_start, section_size, module, control, crm, crp);
}

int edit_prefix_segment(int section_start, int section_size, const VBit* const* module,
                        const int* control, VBit* crm, VBit* crp) {
    edit_leven_segment(section_start, section_size, module, control, crm, crp);
    prefix_min(section_size, crm, crp);
    return section_size;
}

int edit_factor_segment(int section_start, int section_size, const VBit* const* module,
                        const int* control, VBit* crm, VBit* crp) {
    edit_suffix_segment(section_start, section_size, module, control, crm, crp);
    prefix_min(section_size, crm, crp);
    return section_size;
}
