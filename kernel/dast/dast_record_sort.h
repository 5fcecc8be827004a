// The comparison and the sort behind the multi-key record sort of every base
// view (`DastBaseRecall::sort_records`): the comparators of the key fields,
// most significant first, asked in turn.
//
// Ownership: the chain and its comparators belong to the caller (the sort
// keeps them in an owner of its own for one call).
// Threads: no state; a chain is read-only while it sorts.
#ifndef DAST_RECORD_SORT_H
#define DAST_RECORD_SORT_H

#include "kernel/zod/zod_types.h"

class ZodCompareFunction;

// The first non-zero answer of chain[0], chain[1], ... on the two record
// ids, the chain ending at its first null slot; 0 when every comparator
// answers 0 or the chain is empty.
int record_cmp_func(Large a, Large b, ZodCompareFunction* const* chain);

// Sorts the ids in place by record_cmp_func over the chain: stable (ids that
// compare equal keep their order) and O(n log n) comparisons for any input.
void record_sort(Large* rec_ids, Large num_recs, ZodCompareFunction* const* chain);

#endif
