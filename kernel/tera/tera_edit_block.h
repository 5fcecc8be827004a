// Subset, superset and block-edit kernels of the edit-distance dictionary,
// kernels of the `EditTableau` family (see tera_edit_tableau.h). The shorter
// string is matched inside the longer one in blocks of consecutive tokens:
// the walked string's tokens are taken in order; the first block starts
// anywhere for free; a token that continues its block and matches costs 0, a
// substituted or left-out token costs 1, and moving to any other place of
// the target (a new block) costs 1. Target tokens outside the blocks cost
// nothing. A slot's count is the walked length minus the least cost.
//
// The subset kernels walk the query (m positions) through the entry, the
// superset kernels the entry (n positions) through the query; the block-edit
// kernels walk the entry when n <= m, else the query.
//
// Arguments: section_start, section_size, num_modules, module, `add` (count
// planes, one per walked token), a second array neither read nor written,
// and two scratch arrays written at words 0..T-1 (T: the target's length).
// Each answers the walked length R; words 0..R-1 of `add` are count planes.
// Requires: m >= 1, n >= 1; `add` holds R words, the scratch arrays T each.
//
// Ownership: the columns and the work arrays belong to the caller.
// Threads: reentrant; calls on different work arrays may run at once.
#ifndef EDIT_BLOCK_H
#define EDIT_BLOCK_H

#include "kernel/zod/zod_types.h"

int edit_subset(int section_start, int section_size, int num_modules, const VBit* const* module,
                VBit* add, VBit* unused, VBit* dummy1, VBit* dummy2);
int edit_superset(int section_start, int section_size, int num_modules, const VBit* const* module,
                  VBit* add, VBit* unused, VBit* dummy1, VBit* dummy2);
int edit_blockedit(int section_start, int section_size, int num_modules, const VBit* const* module,
                   VBit* add, VBit* subtract, VBit* dummy1, VBit* dummy2);

// Transposition twins: from the second walked token on, a token also
// matches a target position t >= 1 where it stands at t - 1 and the walked
// token before it at t (two neighbours exchanged).
int edit_subset_trans(int section_start, int section_size, int num_modules,
                      const VBit* const* module, VBit* add, VBit* unused, VBit* dummy1,
                      VBit* dummy2);
int edit_superset_trans(int section_start, int section_size, int num_modules,
                        const VBit* const* module, VBit* add, VBit* unused, VBit* dummy1,
                        VBit* dummy2);
int edit_blockedit_trans(int section_start, int section_size, int num_modules,
                         const VBit* const* module, VBit* add, VBit* subtract, VBit* dummy1,
                         VBit* dummy2);

#endif
