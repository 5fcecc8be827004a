// Extend and close kernels: the Levenshtein tableau read down its last
// column, with a paying (extend) or free (close) left boundary.
#include "kernel/tera/tera_edit_extend.h"

#include "kernel/tera/tera_edit_tableau.h"

namespace {

// Query positions beyond half again the entry cannot add to its count by
// much: they are not evaluated.
inline int max_modules(int n) { return (3 * n + 1) / 2; }

template <bool Trans>
int extend(int s, int n, int m, const VBit* const* module, VBit* cmc, VBit* cpc, VBit* rmc,
           VBit* rpc) {
    const int rows = m < max_modules(n) ? m : max_modules(n);
    if constexpr (Trans)
        edit_distance_trans(s, n, rows, module, cmc, cpc, rmc, rpc);
    else
        edit_distance(s, n, rows, module, cmc, cpc, rmc, rpc);
    // V(i, n) = -1 is a gain of similarity down the last column: its running
    // maximum is the best prefix of the query for the whole entry.
    if (sum_max_2(rows, cmc, cpc))
        while (sum_max(rows, cmc, cpc)) {
        }
    return rows;
}

// The scan tableau takes its left boundary from cmc/cpc: all zero there is
// the free start of the close tableau.
template <bool Trans>
int close_all(int s, int n, int m, const VBit* const* module, VBit* cmc, VBit* cpc, VBit* rmc,
              VBit* rpc) {
    for (int i = 0; i < m; ++i)
        cmc[i] = cpc[i] = 0;
    if constexpr (Trans)
        return edit_scan_trans(s, n, m, module, cmc, cpc, rmc, rpc);
    else
        return edit_scan(s, n, m, module, cmc, cpc, rmc, rpc);
}

template <bool Trans>
int close_last(int s, int n, int m, const VBit* const* module, VBit* cmc, VBit* cpc, VBit* rmc,
               VBit* rpc) {
    const int rows = max_modules(n);
    if (m > rows)
        return close_all<Trans>(s, n, rows, module + (m - rows), cmc, cpc, rmc, rpc);
    return close_all<Trans>(s, n, m, module, cmc, cpc, rmc, rpc);
}

}  // namespace

int edit_extend(int section_start, int section_size, int num_modules, const VBit* const* module,
                VBit* cmc, VBit* cpc, VBit* rmc, VBit* rpc) {
    return extend<false>(section_start, section_size, num_modules, module, cmc, cpc, rmc, rpc);
}

int edit_extend_trans(int section_start, int section_size, int num_modules,
                      const VBit* const* module, VBit* cmc, VBit* cpc, VBit* rmc, VBit* rpc) {
    return extend<true>(section_start, section_size, num_modules, module, cmc, cpc, rmc, rpc);
}

int _edit_close(int section_start, int section_size, int num_modules, const VBit* const* module,
                VBit* cmc, VBit* cpc, VBit* rmc, VBit* rpc) {
    return close_all<false>(section_start, section_size, num_modules, module, cmc, cpc, rmc, rpc);
}

int _edit_close_trans(int section_start, int section_size, int num_modules,
                      const VBit* const* module, VBit* cmc, VBit* cpc, VBit* rmc, VBit* rpc) {
    return close_all<true>(section_start, section_size, num_modules, module, cmc, cpc, rmc, rpc);
}

int edit_close(int section_start, int section_size, int num_modules, const VBit* const* module,
               VBit* cmc, VBit* cpc, VBit* rmc, VBit* rpc) {
    return close_last<false>(section_start, section_size, num_modules, module, cmc, cpc, rmc, rpc);
}

int edit_close_trans(int section_start, int section_size, int num_modules,
                     const VBit* const* module, VBit* cmc, VBit* cpc, VBit* rmc, VBit* rpc) {
    return close_last<true>(section_start, section_size, num_modules, module, cmc, cpc, rmc, rpc);
}
