// The block-edit walk. Per slot, HI is the set of target cursors (0..T) at
// which the walk so far has its least cost; every other cursor costs one
// more. One word per cursor holds the slots having it in HI: cursors 0..T-1
// in the first scratch array, cursor T in a register. A walked token hits
// where a cursor of HI matches; then only the continuing blocks stay.
// Otherwise the least cost rises by one and HI grows by the substitutions
// (t + 1 for t in HI) and the moves onto a match (t + 1 for t matching).
#include "kernel/tera/tera_edit_block.h"

namespace {

// Match words of walked position r at target position t: the query walked
// through the entry, or the entry through the query.
struct QueryWalk {
    const VBit* const* module;
    int s;
    VBit at(int r, int t) const { return module[r][s + t]; }
};

struct EntryWalk {
    const VBit* const* module;
    int s;
    VBit at(int r, int t) const { return module[t][s + r]; }
};

template <bool Trans, class Walk>
inline VBit match(const Walk& w, int r, int t) {
    VBit x = w.at(r, t);
    if constexpr (Trans) {
        if (r > 0 && t > 0)
            x |= w.at(r, t - 1) & w.at(r - 1, t);
    }
    return x;
}

// First walked token: HI is every cursor, so the hit is any match; a hit
// leaves the cursors after its matches, a miss keeps every cursor.
template <class Walk>
VBit walk_first(const Walk& w, int T, VBit* hi, VBit& hi_end) {
    VBit hit = 0;
#pragma GCC unroll 6
    for (int t = 0; t < T; ++t)
        hit |= w.at(0, t);
    VBit prev = w.at(0, 0);
    hi[0] = ~hit;
#pragma GCC unroll 6
    for (int t = 1; t < T; ++t) {
        VBit cur = w.at(0, t);
        hi[t] = ~hit | prev;
        prev = cur;
    }
    hi_end = ~hit | prev;
    return hit;
}

// Later walked token r: one sweep forms the hit and keeps HI xor MATCH per
// cursor (for slots without a hit the two never meet, so that is their
// union; with a hit HI and not it is their meeting); a second sweep merges
// the continuing cursors (hit) and the grown set (miss) in place.
template <bool Trans, class Walk>
VBit walk_next(const Walk& w, int r, int T, VBit* hi, VBit& hi_end, VBit* x) {
    VBit hit = 0;
#pragma GCC unroll 6
    for (int t = 0; t < T; ++t) {
        VBit m = match<Trans>(w, r, t);
        VBit h = hi[t];
        hit |= h & m;
        x[t] = h ^ m;
    }
    const VBit miss = ~hit;
    VBit before = hi[0];  // HI at the cursor below, as it was
    hi[0] = miss & before;
#pragma GCC unroll 6
    for (int t = 1; t < T; ++t) {
        VBit h = hi[t], xb = x[t - 1];
        hi[t] = (hit & before & ~xb) | (miss & (h | before | xb));
        before = h;
    }
    VBit xb = x[T - 1];
    hi_end = (hit & before & ~xb) | (miss & (hi_end | before | xb));
    return hit;
}

template <bool Trans, class Walk>
int walk(const Walk& w, int R, int T, VBit* add, VBit* hi, VBit* x) {
    if (R <= 0 || T <= 0) {
        for (int r = 0; r < R; ++r)
            add[r] = 0;
        return R < 0 ? 0 : R;
    }
    VBit hi_end;
    add[0] = walk_first(w, T, hi, hi_end);
    for (int r = 1; r < R; ++r)
        add[r] = walk_next<Trans>(w, r, T, hi, hi_end, x);
    return R;
}

template <bool Trans>
int subset(int s, int n, int m, const VBit* const* module, VBit* add, VBit* d1, VBit* d2) {
    return walk<Trans>(QueryWalk{module, s}, m, n, add, d1, d2);
}

template <bool Trans>
int superset(int s, int n, int m, const VBit* const* module, VBit* add, VBit* d1, VBit* d2) {
    return walk<Trans>(EntryWalk{module, s}, n, m, add, d1, d2);
}

}  // namespace

int edit_subset(int section_start, int section_size, int num_modules, const VBit* const* module,
                VBit* add, VBit*, VBit* dummy1, VBit* dummy2) {
    return subset<false>(section_start, section_size, num_modules, module, add, dummy1, dummy2);
}

int edit_subset_trans(int section_start, int section_size, int num_modules,
                      const VBit* const* module, VBit* add, VBit*, VBit* dummy1, VBit* dummy2) {
    return subset<true>(section_start, section_size, num_modules, module, add, dummy1, dummy2);
}

int edit_superset(int section_start, int section_size, int num_modules, const VBit* const* module,
                  VBit* add, VBit*, VBit* dummy1, VBit* dummy2) {
    return superset<false>(section_start, section_size, num_modules, module, add, dummy1, dummy2);
}

int edit_superset_trans(int section_start, int section_size, int num_modules,
                        const VBit* const* module, VBit* add, VBit*, VBit* dummy1,
                        VBit* dummy2) {
    return superset<true>(section_start, section_size, num_modules, module, add, dummy1, dummy2);
}

int edit_blockedit(int section_start, int section_size, int num_modules, const VBit* const* module,
                   VBit* add, VBit* subtract, VBit* dummy1, VBit* dummy2) {
    if (section_size > num_modules)
        return edit_subset(section_start, section_size, num_modules, module, add, subtract,
                           dummy1, dummy2);
    return edit_superset(section_start, section_size, num_modules, module, add, subtract, dummy1,
                         dummy2);
}

int edit_blockedit_trans(int section_start, int section_size, int num_modules,
                         const VBit* const* module, VBit* add, VBit* subtract, VBit* dummy1,
                         VBit* dummy2) {
    if (section_size > num_modules)
        return edit_subset_trans(section_start, section_size, num_modules, module, add, subtract,
                                 dummy1, dummy2);
    return edit_superset_trans(section_start, section_size, num_modules, module, add, subtract,
                               dummy1, dummy2);
}
