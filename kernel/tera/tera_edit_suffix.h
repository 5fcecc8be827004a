// Suffix and cover kernels of the edit-distance dictionary, and the front,
// back and mid kernels that place one string inside the other by the
// lengths, for the 64 entry slots of a section at once.
//
// - edit_suffix: the query aligned with the best suffix of each entry, within
//   the entry's last floor((3m + 1) / 2) tokens (the mirror of edit_prefix).
// - edit_cover: each whole entry aligned with the best run of consecutive
//   query positions (the close tableau over the whole query, then its best
//   point down the last column).
// - edit_front / edit_back / edit_mid: entries longer than the query take
//   edit_prefix / edit_suffix / edit_factor, the others edit_extend /
//   edit_close / edit_cover; all eight arguments pass on unchanged.
// Every kernel has a `_trans` twin in which an exchange of two neighbouring
// tokens costs 1.
//
// Signature and result contract: those of `EditTableau` (tera_edit_tableau.h).
// Ownership: columns and work arrays belong to the caller.
// Threads: reentrant; calls on different work arrays may run at once.
#ifndef EDIT_SUFFIX_H
#define EDIT_SUFFIX_H

#include "kernel/zod/zod_types.h"

// Query tokens matched when the whole query is aligned at least cost with a
// suffix of the last w = min(n, floor((3m + 1) / 2)) entry tokens (the tokens
// before the suffix are free): m - D(m, w). On return words j-1 of rmc
// (minus) and rpc (plus) hold D(m, j) - D(m, j-1) over the window, j = 1..w,
// counted as plus planes (rmc) and minus planes (rpc). Answers -w; nothing
// beyond word w-1 is written, and the positions before the window are never
// read. dummy1 and dummy2 are neither read nor written.
// Requires: m = num_modules >= 2, n = section_size >= 1.
int edit_suffix(int section_start, int section_size, int num_modules, const VBit* const* module,
                VBit* rmc, VBit* rpc, VBit* dummy1, VBit* dummy2);
int edit_suffix_trans(int section_start, int section_size, int num_modules,
                      const VBit* const* module, VBit* rmc, VBit* rpc, VBit* dummy1, VBit* dummy2);

// Entry tokens matched when the whole entry is aligned at least cost with
// some run of consecutive query positions: n - min over i of D(i, n) of the
// close tableau. On return words 0..m-1 of cmc are count planes and of cpc
// zero; rmc and rpc are scratch. Answers m.
// Requires: m >= 2, n >= 1; each array holds max(m, n) words.
int edit_cover(int section_start, int section_size, int num_modules, const VBit* const* module,
               VBit* cmc, VBit* cpc, VBit* rmc, VBit* rpc);
int edit_cover_trans(int section_start, int section_size, int num_modules,
                     const VBit* const* module, VBit* cmc, VBit* cpc, VBit* rmc, VBit* rpc);

// The kernels chosen by the lengths (section_size > num_modules: the query
// inside the entry; otherwise the entry inside the query). They answer what
// the chosen kernel answers.
int edit_front(int section_start, int section_size, int num_modules, const VBit* const* module,
               VBit* help0, VBit* help1, VBit* help2, VBit* help3);
int edit_front_trans(int section_start, int section_size, int num_modules,
                     const VBit* const* module, VBit* help0, VBit* help1, VBit* help2,
                     VBit* help3);
int edit_back(int section_start, int section_size, int num_modules, const VBit* const* module,
              VBit* help0, VBit* help1, VBit* help2, VBit* help3);
int edit_back_trans(int section_start, int section_size, int num_modules,
                    const VBit* const* module, VBit* help0, VBit* help1, VBit* help2,
                    VBit* help3);
int edit_mid(int section_start, int section_size, int num_modules, const VBit* const* module,
             VBit* help0, VBit* help1, VBit* help2, VBit* help3);
int edit_mid_trans(int section_start, int section_size, int num_modules,
                   const VBit* const* module, VBit* help0, VBit* help1, VBit* help2,
                   VBit* help3);

#endif
