// Bigram kernel of the edit-distance dictionary, a kernel of the
// `EditTableau` family (see tera_edit_tableau.h): counts, for the 64 slots of a
// section at once, the entry positions reached by a query token that keeps
// its neighbourhood. A query token counts at entry position j when one of
// the two query tokens before it stands one or two positions earlier in the
// entry; the first two query tokens count at entry positions 0 and 1 without
// such a neighbour. Each query token claims at most one entry position and
// each entry position counts once.
//
// Ownership: the columns and the work arrays belong to the caller.
// Threads: reentrant; calls on different work arrays may run at once.
#ifndef EDIT_BIGRAM_H
#define EDIT_BIGRAM_H

#include "kernel/zod/zod_types.h"

// Words 0..n-1 of `hcnt` become count planes (plane j: entry position j
// counts) and words 0..n-1 of `hflag` 0; dummy1 and dummy2 are neither read
// nor written. Answers n. Requires: m >= 2, n >= 1; hcnt and hflag hold n
// words each. The same kernel serves with and without transposition.
int edit_bigrams(int section_start, int section_size, int num_modules, const VBit* const* module,
                 VBit* hcnt, VBit* hflag, VBit* dummy1, VBit* dummy2);

#endif
