// Extend and close kernels of the edit-distance dictionary: how well each
// whole entry of a section fits the beginning (extend) or the end (close) of
// the query. They mirror the prefix kernel: here the entry runs against a
// part of the query.
//
// Signature and result contract: those of `EditTableau`; the arrays are
// (cmc, cpc, rmc, rpc). rmc and rpc are the row arrays of the tableau (word
// j-1: H at token position j, minus and plus); cmc and cpc receive one word
// per query row (word i-1: V(i, n) at the last token position).
// Height limit: max_modules = floor((3n + 1) / 2) query positions; longer
// queries are cut (extend keeps their first positions, close their last).
//
// Ownership: everything belongs to the caller. Threads: reentrant; calls on
// different work arrays may run at once.
#ifndef EDIT_EXTEND_H
#define EDIT_EXTEND_H

#include "kernel/zod/zod_types.h"

// Entry tokens matched when the whole entry is aligned at least cost with a
// prefix of the query (the query tokens after it are free), over the first
// rows = min(m, max_modules) query positions. On return words 0..rows-1 of
// cmc are count planes and of cpc zero; words 0..n-1 of rmc/rpc hold the
// horizontal differences of row `rows`. Answers rows.
// Requires: m = num_modules >= 2, n = section_size >= 1; cmc/cpc hold rows
// words, rmc/rpc n words.
int edit_extend(int section_start, int section_size, int num_modules, const VBit* const* module,
                VBit* cmc, VBit* cpc, VBit* rmc, VBit* rpc);
// As edit_extend; an exchange of two neighbouring tokens costs 1.
int edit_extend_trans(int section_start, int section_size, int num_modules,
                      const VBit* const* module, VBit* cmc, VBit* cpc, VBit* rmc, VBit* rpc);

// The close tableau over all m query positions: D(0, j) = j, D(i, 0) = 0,
// so the entry's alignment may begin after any number of query tokens at no
// cost. On return words 0..m-1 of cmc hold the minus and of cpc the plus
// words of V(i, n), i = 1..m; counted as plus planes (cmc) and minus planes
// (cpc) they sum to n - D(m, n), never negative. rmc/rpc are scratch rows,
// left untouched when m = 2. Answers -m. Also the first stage of the cover
// kernels. Requires: m >= 2, n >= 1.
int _edit_close(int section_start, int section_size, int num_modules, const VBit* const* module,
                VBit* cmc, VBit* cpc, VBit* rmc, VBit* rpc);
int _edit_close_trans(int section_start, int section_size, int num_modules,
                      const VBit* const* module, VBit* cmc, VBit* cpc, VBit* rmc, VBit* rpc);

// Entry tokens matched when the whole entry is aligned at least cost with a
// suffix of the query: _edit_close over the last rows = min(m, max_modules)
// query positions. Answers -rows. Requires: m >= 2, n >= 1.
int edit_close(int section_start, int section_size, int num_modules, const VBit* const* module,
               VBit* cmc, VBit* cpc, VBit* rmc, VBit* rpc);
int edit_close_trans(int section_start, int section_size, int num_modules,
                     const VBit* const* module, VBit* cmc, VBit* cpc, VBit* rmc, VBit* rpc);

#endif
