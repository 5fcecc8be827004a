// Position and neighbour-position counts of the edit-distance dictionary:
// kernels of the `EditTableau` family (see tera_edit_tableau.h) that run no
// dynamic program. Each query position yields at most one count plane, from
// at most three words of its bit column.
//
// Ownership: the columns and the work arrays belong to the caller; only the
// first work array (`add`) is written, the other three are neither read nor
// written.
// Threads: reentrant; calls on different work arrays may run at once.
#ifndef EDIT_COUNT_POS_H
#define EDIT_COUNT_POS_H

#include "kernel/zod/zod_types.h"

// Plane j (j < min(m, n)) has the slots whose token at position j matches
// query position j. Answers min(m, n).
// Requires: m >= 1, n >= 1; `add` holds min(m, n) words.
int count_pos(int section_start, int section_size, int num_modules, const VBit* const* module,
              VBit* add, VBit* dummy, VBit* dummy1, VBit* dummy2);
// As count_pos; from position 1 on a position also counts where the query
// tokens at j-1 and j stand exchanged at entry positions j and j-1.
int count_pos_trans(int section_start, int section_size, int num_modules,
                    const VBit* const* module, VBit* add, VBit* dummy, VBit* dummy1, VBit* dummy2);
// Plane j (j < min(m, n + 1)) has the slots whose token at position j-1, j
// or j+1 (those inside 0..n-1) matches query position j. Answers
// min(m, n + 1). Requires: m >= 1, n >= 1; `add` holds min(m, n + 1) words.
int count_bipos(int section_start, int section_size, int num_modules, const VBit* const* module,
                VBit* add, VBit* dummy, VBit* dummy1, VBit* dummy2);

#endif
