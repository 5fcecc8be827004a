// Suffix and cover kernels, and the kernels of the front, back and mid modes
// that pick a kernel by the lengths of query and entries.
#include "kernel/tera/tera_edit_suffix.h"

#include "kernel/tera/tera_edit_extend.h"
#include "kernel/tera/tera_edit_prefix.h"
#include "kernel/tera/tera_edit_rows.h"
#include "kernel/tera/tera_edit_tableau.h"

namespace {

// The rows over the window: row 0 is free (a suffix may start anywhere).
template <bool Trans>
int suffix(int s, int n, int m, const VBit* const* module, VBit* rmc, VBit* rpc) {
    const int max_size = (3 * m + 1) / 2;
    const int w = n < max_size ? n : max_size;
    // Positions before the window are never read.
    const int at = s + n - w;
    edit_rows::pass2<Trans, true, false>(w, nullptr, module[0] + at, module[1] + at, rmc, rpc);
    int i = 2;
    for (; i + 1 < m; i += 2)
        edit_rows::pass2<Trans, false, false>(w, module[i - 1] + at, module[i] + at,
                                              module[i + 1] + at, rmc, rpc);
    if (i < m)
        edit_rows::pass1<Trans, false, false>(w, module[i - 1] + at, module[i] + at, rmc, rpc);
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
