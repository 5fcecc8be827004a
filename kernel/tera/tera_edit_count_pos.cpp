// Position and neighbour-position counts.
#include "kernel/tera/tera_edit_count_pos.h"

#include <algorithm>

int count_pos(int section_start, int section_size, int num_modules, const VBit* const* module,
              VBit* add, VBit*, VBit*, VBit*) {
    const int r = std::max(std::min(num_modules, section_size), 0);
    const int s = section_start;
#pragma GCC unroll 6
    for (int j = 0; j < r; ++j)
        add[j] = module[j][s + j];
    return r;
}

int count_pos_trans(int section_start, int section_size, int num_modules,
                    const VBit* const* module, VBit* add, VBit*, VBit*, VBit*) {
    const int r = std::min(num_modules, section_size);
    const int s = section_start;
    if (r <= 0)
        return 0;
    // An exchanged pair counts once, at its second position.
    add[0] = module[0][s];
    const VBit* prev = module[0] + s;
#pragma GCC unroll 6
    for (int j = 1; j < r; ++j) {
        const VBit* cur = module[j] + s;
        add[j] = cur[j] | (prev[j] & cur[j - 1]);
        prev = cur;
    }
    return r;
}

int count_bipos(int section_start, int section_size, int num_modules, const VBit* const* module,
                VBit* add, VBit*, VBit*, VBit*) {
    const int n = section_size;
    const int r = std::min(num_modules, n + 1);
    const int s = section_start;
    if (num_modules <= 0 || n <= 0)
        return 0;
    // Positions 1..n-2 have both neighbours; the edges are peeled off.
    const int inner = std::min(r, n - 1);
    add[0] = module[0][s] | (n > 1 ? module[0][s + 1] : 0);
#pragma GCC unroll 6
    for (int j = 1; j < inner; ++j) {
        const VBit* c = module[j] + s;
        add[j] = c[j - 1] | c[j] | c[j + 1];
    }
    if (n >= 2 && r > n - 1) {
        const VBit* c = module[n - 1] + s;
        add[n - 1] = c[n - 2] | c[n - 1];
    }
    if (r > n)
        add[n] = module[n][s + n - 1];
    return r;
}
