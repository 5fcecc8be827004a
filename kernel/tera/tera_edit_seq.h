// Sequence and bisequence kernels of the edit-distance dictionary: they score
// the order of the tokens a query shares with the 64 entry slots of a section
// instead of an edit distance. Both have the `EditTableau` signature and
// answer count planes only (result >= 0); neither has a transposition twin.
//
// Ownership: the bit columns and the work arrays belong to the caller.
// Threads: reentrant; calls on different work arrays may run at once.
#ifndef EDIT_SEQ_H
#define EDIT_SEQ_H

#include "kernel/zod/zod_types.h"

// Longest common subsequence of the m = num_modules query positions and the
// n = section_size entry tokens: words 0..n-1 of `help` become count planes
// (word j-1 holds L(m, j) - L(m, j-1)). Answers n. dummy1..dummy3 are neither
// read nor written.
// Requires: m >= 2, n >= 1, `help` holds n words.
int edit_sequence(int section_start, int section_size, int num_modules, const VBit* const* module,
                  VBit* help, VBit* dummy1, VBit* dummy2, VBit* dummy3);

// Longest common subsequence of the interleaved sequences start, s0, (s0 s1),
// s1, ..., s(k-1) of query and entry (start marks always match, tokens match
// tokens, neighbour pairs match pairs), so shared runs count almost twice:
// 1 for the start marks plus the matched tokens and pairs, 1..2n. Words
// 0..2n-1 counted from `help` on become count planes; answers 2n.
// dummy1..dummy3 are not used through their own pointers.
// Requires: m >= 2, n >= 1, 2n consecutive words from `help` on.
int edit_bisequence(int section_start, int section_size, int num_modules,
                    const VBit* const* module, VBit* help, VBit* dummy1, VBit* dummy2,
                    VBit* dummy3);

#endif
