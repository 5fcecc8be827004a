// Prefix and factor kernels of the edit-distance dictionary: how well the
// query fits the beginning of each of the 64 entries of a section, or some
// stretch of consecutive tokens inside it.
//
// Both run the Levenshtein tableau (see tera_edit_tableau.h) with their own top
// boundary, keep only its last row, and turn that row into count planes
// through the running-maximum conversion (sum_max_2, sum_max), so that a
// slot's count is the best similarity m - D(m, j) along the row.
//
// Signature and result contract: those of `EditTableau`; the arrays are
// (rmc, rpc, dummy1, dummy2). rmc and rpc are first the row arrays of the
// tableau and then the output: on return r, words 0..r-1 of rmc are count
// planes and words 0..r-1 of rpc are zero; nothing beyond word r-1 is
// written. dummy1 and dummy2 are neither read nor written.
//
// Ownership: everything belongs to the caller. Threads: reentrant; calls on
// different work arrays may run at once.
#ifndef EDIT_PREFIX_H
#define EDIT_PREFIX_H

#include "kernel/zod/zod_types.h"

// Query tokens matched when the query is aligned at least cost with a prefix
// of the entry (the entry's tokens after it are free). Only the first
// cols = min(n, floor((3m + 1) / 2)) token positions are read, which bounds
// the work on long entries. Answers cols.
// Requires: m = num_modules >= 2, n = section_size >= 1.
int edit_prefix(int section_start, int section_size, int num_modules, const VBit* const* module,
                VBit* rmc, VBit* rpc, VBit* dummy1, VBit* dummy2);
// As edit_prefix; an exchange of two neighbouring tokens costs 1.
int edit_prefix_trans(int section_start, int section_size, int num_modules,
                      const VBit* const* module, VBit* rmc, VBit* rpc, VBit* dummy1, VBit* dummy2);

// The same for the best stretch of consecutive entry tokens starting
// anywhere (the tokens before and after it are free), over all n positions.
// Answers n. Requires: m >= 2, n >= 1.
int edit_factor(int section_start, int section_size, int num_modules, const VBit* const* module,
                VBit* rmc, VBit* rpc, VBit* dummy1, VBit* dummy2);
int edit_factor_trans(int section_start, int section_size, int num_modules,
                      const VBit* const* module, VBit* rmc, VBit* rpc, VBit* dummy1, VBit* dummy2);

#endif
