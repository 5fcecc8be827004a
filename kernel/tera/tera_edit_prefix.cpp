// Prefix and factor kernels: the last row of the Levenshtein tableau with a
// paying (prefix) or free (factor) top boundary, turned into count planes.
#include "kernel/tera/tera_edit_prefix.h"

#include "kernel/tera/tera_edit_rows.h"
#include "kernel/tera/tera_edit_tableau.h"

namespace {

using edit_rows::pass1;
using edit_rows::pass2;

// Fills rmc/rpc with H(m, j), j = 1..cols, two query rows per pass.
template <bool Trans, bool PlusTop>
void last_row(int s, int cols, int m, const VBit* const* module, VBit* rmc, VBit* rpc) {
    int i = 0;  // rows done
    for (; m - i >= 2; i += 2) {
        const VBit* c1 = module[i] + s;
        const VBit* c2 = module[i + 1] + s;
        if (i == 0)
            pass2<Trans, true, PlusTop>(cols, nullptr, c1, c2, rmc, rpc);
        else
            pass2<Trans, false, PlusTop>(cols, module[i - 1] + s, c1, c2, rmc, rpc);
    }
    if (i < m) {
        if (i == 0)
            pass1<Trans, true, PlusTop>(cols, nullptr, module[0] + s, rmc, rpc);
        else
            pass1<Trans, false, PlusTop>(cols, module[i - 1] + s, module[i] + s, rmc, rpc);
    }
}

// H(m, j) = -1 is a gain of similarity, +1 a loss: the running maximum of
// the gains along the row is the best prefix (or factor) ending anywhere.
template <bool Trans, bool PlusTop>
int best_on_row(int s, int cols, int m, const VBit* const* module, VBit* rmc, VBit* rpc) {
    last_row<Trans, PlusTop>(s, cols, m, module, rmc, rpc);
    if (sum_max_2(cols, rmc, rpc))
        while (sum_max(cols, rmc, rpc)) {
        }
    return cols;
}

// Prefixes longer than half again the query cannot beat the shorter ones by
// much: they are not tried.
inline int prefix_width(int m, int n) {
    int max_size = (3 * m + 1) / 2;
    return n < max_size ? n : max_size;
}

}  // namespace

int edit_prefix(int section_start, int section_size, int num_modules, const VBit* const* module,
                VBit* rmc, VBit* rpc, VBit*, VBit*) {
    return best_on_row<false, true>(section_start, prefix_width(num_modules, section_size),
                                    num_modules, module, rmc, rpc);
}

int edit_prefix_trans(int section_start, int section_size, int num_modules,
                      const VBit* const* module, VBit* rmc, VBit* rpc, VBit*, VBit*) {
    return best_on_row<true, true>(section_start, prefix_width(num_modules, section_size),
                                   num_modules, module, rmc, rpc);
}

int edit_factor(int section_start, int section_size, int num_modules, const VBit* const* module,
                VBit* rmc, VBit* rpc, VBit*, VBit*) {
    return best_on_row<false, false>(section_start, section_size, num_modules, module, rmc, rpc);
}

int edit_factor_trans(int section_start, int section_size, int num_modules,
                      const VBit* const* module, VBit* rmc, VBit* rpc, VBit*, VBit*) {
    return best_on_row<true, false>(section_start, section_size, num_modules, module, rmc, rpc);
}
