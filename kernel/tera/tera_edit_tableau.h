// Bit-parallel kernels of the edit-distance dictionary: one call compares a
// query with the 64 entry slots of one section at once.
//
// Every kernel sees only bit columns: module[i] is the column of query
// position i, and bit e of module[i][section_start + j] says that the token
// of slot e at position j matches that query position. A kernel hands back
// 64-bit planes in its work arrays; the caller adds them into per-slot
// counters. No kernel allocates, keeps state, or branches per slot.
//
// Result contract of an `EditTableau` kernel returning r:
//  - r >= 0: words 0..r-1 of the first work array are count planes; the count
//    of slot e is the number of those words with bit e set;
//  - r < 0: words 0..-r-1 of the first array are plus planes and of the
//    second array minus planes (never both set for a slot in one word); the
//    count is plus words minus minus words, never negative.
//
// Ownership: the work arrays and the columns belong to the caller; a kernel
// writes only the words its description names.
// Threads: every function here is reentrant; calls on different work arrays
// may run at once.
#ifndef EDIT_TABLEAU_H
#define EDIT_TABLEAU_H

#include "kernel/tera/tera_eval.h"
#include "kernel/zod/zod_types.h"

// section_start, section_size, num_modules, module, and four work arrays.
typedef int EditTableau(int section_start, int section_size, int num_modules,
                        const VBit* const* module, VBit* first, VBit* second, VBit* third,
                        VBit* fourth);

// Stores the kernel of `mode` (its transposition twin with the option bit
// TeraEval::TRANSPOSE; other bits are ignored) through `edit_tableau` and
// answers the number of work arrays it needs (1, 2 or 4). A mode without a
// kernel answers -1 and leaves *edit_tableau unchanged.
int select_edit_tableau(TeraEval::Mode mode, int options, EditTableau** edit_tableau);

// Full Levenshtein tableau of the m = num_modules query positions against the
// n = section_size token positions. On return words i-1 of cmc/cpc hold the
// minus/plus words of the vertical difference D(i, n) - D(i-1, n), i = 1..m,
// and words j-1 of rmc/rpc those of the horizontal difference
// D(m, j) - D(m, j-1), j = 1..n. Answers -m.
// Requires: m >= 2, n >= 1; cmc/cpc hold m words, rmc/rpc n words.
int edit_distance(int section_start, int section_size, int num_modules,
                  const VBit* const* module, VBit* cmc, VBit* cpc, VBit* rmc, VBit* rpc);
// As edit_distance; an exchange of two neighbouring tokens costs 1.
int edit_distance_trans(int section_start, int section_size, int num_modules,
                        const VBit* const* module, VBit* cmc, VBit* cpc, VBit* rmc, VBit* rpc);

// Levenshtein count max(m, n) - D(m, n) as min(m, n) plus planes in `add` and
// minus planes in `subtract` (the differences along the shorter edge).
// Answers -min(m, n). Same requirements as edit_distance; all four arrays
// are written.
int edit_leven(int section_start, int section_size, int num_modules, const VBit* const* module,
               VBit* add, VBit* subtract, VBit* dummy1, VBit* dummy2);
int edit_leven_trans(int section_start, int section_size, int num_modules,
                     const VBit* const* module, VBit* add, VBit* subtract, VBit* dummy1,
                     VBit* dummy2);

// The Levenshtein tableau with a caller-supplied left boundary: on entry
// words i-1 of cmc/cpc hold the minus/plus words of D(i, 0) - D(i-1, 0),
// on return those of D(i, n) - D(i-1, n), i = 1..m (row 0 is D(0, j) = j).
// rmc/rpc are scratch rows: untouched for m = 2, words 0..n-1 overwritten
// otherwise. Answers -m. Requires: m >= 2, n >= 1.
int edit_scan(int section_start, int section_size, int num_modules, const VBit* const* module,
              VBit* cmc, VBit* cpc, VBit* rmc, VBit* rpc);
int edit_scan_trans(int section_start, int section_size, int num_modules,
                    const VBit* const* module, VBit* cmc, VBit* cpc, VBit* rmc, VBit* rpc);

// Slots for which positions p_0 < p_1 < ... < p_(k-1) < length exist with
// the slot's bit in word section_start + p_i of plane i, k = num_module.
// Scratch: with length - k + 1 above 16 the words help[-(length - k + 1)] to
// help[-16] are written, nothing else. Requires: num_module >= 1.
VBit edit_wildcard(int section_start, int length, int num_module, const VBit* const* module,
                   VBit* help);

// Running-maximum conversion of `len` similarity steps, step k (k = 1..len)
// being +1 where plus[k-1] has the slot, -1 where minus[k-1] has it. One pass
// in place; answers 1 when a minus word is left for a further pass, else 0.
// After passes until 0 is answered, plus[k-1] has the slot exactly where the
// running maximum of the partial sums (starting at 0) rises, and minus is 0.
// sum_max_2 holds up to two pending minus steps per slot, sum_max one.
int sum_max_2(int len, VBit* plus, VBit* minus);
int sum_max(int len, VBit* plus, VBit* minus);

// The cell of the tableau in difference form. In: the match word x0, the
// horizontal difference on the upper edge (up, um) and the vertical one on
// the left edge (lp, lm). Out: the vertical difference on the right edge
// replaces (lp, lm); the horizontal one on the bottom edge goes to (bp, bm).
inline void edit_full(VBit x0, VBit up, VBit um, VBit& lp, VBit& lm, VBit& bp, VBit& bm) {
    VBit x = x0 | um | lm;
    bp = (x & lm) | ~(x | lp);
    bm = x & lp;
    lp = (x & um) | ~(x | up);
    lm = x & up;
}

// The same cell when only its right edge is wanted.
inline void edit_right(VBit x0, VBit up, VBit um, VBit& lp, VBit& lm) {
    VBit x = x0 | um | lm;
    lp = (x & um) | ~(x | up);
    lm = x & up;
}

#endif
