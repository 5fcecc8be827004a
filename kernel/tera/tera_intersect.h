// Intersection and union of sorted record-id lists in three forms:
//
// - single:    ascending ids;
// - from-to:   ascending disjoint intervals from0, to0, from1, to1, ... each
//              holding the ids from <= id < to (never empty);
// - reference: ascending indices r into a boundary table B, each standing for
//              the ids B[r] <= id < B[r + 1].
//
// Every list comes with a 32-bit shift added modulo 2^32 to its ids and
// boundaries, both for comparing and in the output. Shifted values are always
// ordered as unsigned numbers, so a list part of whose ids wrap past 2^32 is
// read in the rotated order its shifted ids really have, and an interval that
// wraps is cut in two at 2^32. The only interval reaching the top id
// 0xFFFFFFFF is the last one of a from-to list: its end 2^32 is written (and
// read) as 0.
//
// With `skip_first`, every from-to input starts with a header word that is
// skipped, and a from-to result starts with the header word 0, counted in its
// length; a result without ids still has length 0.
//
// Results: each operation stores its output array through `out` and returns
// the number of values written; 0 for no ids (callers test the length; `out`
// is then null when nothing was allocated). -1 (and `out` null) for a null
// `out`, a negative length, a null owner where one is needed, or a result
// that could hold more than INT_MAX values (the union of a single list with
// the always-hits interval 1 to 0xFFFFFFFF is such a result: it is refused
// before anything is allocated). A null array counts as an empty list.
// Requires: inputs keep their forms (sorted, disjoint non-empty intervals,
// references inside their table).
//
// Ownership: the output lives in the `ZodAttach` passed in, allocated once
// with the capacity fixed from the inputs.
//
// Threads: pure functions; any number of threads may call them at once, each
// with its own output owner.
#ifndef TERA_INTERSECT_H
#define TERA_INTERSECT_H

#include "kernel/zod/zod_types.h"

class ZodAttach;

class TeraIntersect {
public:
    // Ids in both lists (single result).
    static int cut_single_single(Large** out, int num1, const Large* list1, Large shift1, int num2,
                                 const Large* list2, Large shift2, ZodAttach* at);
    static int cut_single_fromto(Large** out, int num1, const Large* list1, Large shift1, int num2,
                                 const Large* list2, Large shift2, ZodAttach* at,
                                 bool skip_first = false);
    static int cut_single_reference(Large** out, int num1, const Large* list1, Large shift1,
                                    int num2, const Large* list2, const Large* intervals2,
                                    Large shift2, ZodAttach* at);
    // From-to results: the overlapping pieces in order (pieces may touch).
    static int cut_fromto_fromto(Large** out, int num1, const Large* list1, Large shift1, int num2,
                                 const Large* list2, Large shift2, ZodAttach* at,
                                 bool skip_first = false);
    static int cut_fromto_reference(Large** out, int num1, const Large* list1, Large shift1,
                                    int num2, const Large* list2, const Large* intervals2,
                                    Large shift2, ZodAttach* at, bool skip_first = false);
    static int cut_reference_reference(Large** out, int num1, const Large* list1,
                                       const Large* intervals1, Large shift1, int num2,
                                       const Large* list2, const Large* intervals2, Large shift2,
                                       ZodAttach* at);

    // Ids in either list, each once.
    static int uni_single_single(Large** out, int num1, const Large* list1, Large shift1, int num2,
                                 const Large* list2, Large shift2, ZodAttach* at);
    // Single results: the intervals written out id by id.
    static int uni_single_fromto(Large** out, int num1, const Large* list1, Large shift1, int num2,
                                 const Large* list2, Large shift2, ZodAttach* at);
    static int uni_single_reference(Large** out, int num1, const Large* list1, Large shift1,
                                    int num2, const Large* list2, const Large* intervals2,
                                    Large shift2, ZodAttach* at);
    // From-to results. Intervals of the two lists that overlap or touch merge;
    // intervals of one list that only touch each other stay apart unless an
    // interval of the other list is open there or begins or ends there.
    static int uni_fromto_fromto(Large** out, int num1, const Large* list1, Large shift1, int num2,
                                 const Large* list2, Large shift2, ZodAttach* at);
    static int uni_fromto_reference(Large** out, int num1, const Large* list1, Large shift1,
                                    int num2, const Large* list2, const Large* intervals2,
                                    Large shift2, ZodAttach* at);
    static int uni_reference_reference(Large** out, int num1, const Large* list1,
                                       const Large* intervals1, Large shift1, int num2,
                                       const Large* list2, const Large* intervals2, Large shift2,
                                       ZodAttach* at);

    // The pairs B[r], B[r + 1] (shifted) in ascending order: twice the number
    // of references, two more when a referenced interval wraps past 2^32.
    static int convert_reference_fromto(Large** out, int num1, const Large* list1,
                                        const Large* intervals1, Large shift1, ZodAttach* at);

    // Whether the two shifted lists share an id; false when either is empty.
    static bool has_intersection_single_single(int num1, const Large* list1, Large shift1,
                                               int num2, const Large* list2, Large shift2);
};

#endif
