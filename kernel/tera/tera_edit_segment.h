// Segment kernels of the edit-distance dictionary: the Levenshtein tableau of
// a query whose positions may be segment units (x ALT_SEG y z: the entry
// token x or the two entry tokens y z) and wildcard sequences (any run of
// entry tokens at no cost), for the 64 slots of a section at once.
//
// The query reaches a kernel as one bit column per token (query order, marks
// left out) and a control list built with it: 1 or 2 (that many ordinary
// positions), -2 (a unit: the next three columns x, y, z), -1 (a wildcard
// sequence), 0 (end). Longer chunks of ordinary positions are taken as well.
//
// Ownership: columns and work arrays belong to the caller.
// Threads: reentrant; calls on different work arrays may run at once.
#ifndef EDIT_SEGMENT_H
#define EDIT_SEGMENT_H

#include "kernel/tera/tera_edit_tableau.h"
#include "kernel/zod/zod_types.h"

// section_start, section_size, module, control, crm, crp.
typedef int EditSegmentTableau(int section_start, int section_size, const VBit* const* module,
                               const int* control, VBit* crm, VBit* crp);

// Positions of a segment query (a unit counts 1, a wildcard sequence 0), or
// -1 when the query is malformed (misplaced segment mark or wildcard
// sequence, unclosed set).
int count_segments(const Token* query);

// With n = section_size and m the positions of the list, D(m, j) the tableau
// value after the whole list and j entry tokens:
//  - edit_leven_segment (row 0: D(0, j) = j) and edit_suffix_segment (row 0
//    all 0) leave the minus/plus words of D(m, j) - D(m, j-1) in words j-1 of
//    crm/crp and answer -n: counting crm as plus and crp as minus planes
//    gives m - D(m, n);
//  - edit_prefix_segment (row 0: j) and edit_factor_segment (row 0: 0) answer
//    n with count planes in words 0..n-1 of crm (crp zero): m - min over
//    j = 0..n of D(m, j).
// Nothing beyond word n-1 is written. Requires: at least one position in the
// list, n >= 1, n words in crm and crp.
int edit_leven_segment(int section_start, int section_size, const VBit* const* module,
                       const int* control, VBit* crm, VBit* crp);
int edit_prefix_segment(int section_start, int section_size, const VBit* const* module,
                        const int* control, VBit* crm, VBit* crp);
int edit_suffix_segment(int section_start, int section_size, const VBit* const* module,
                        const int* control, VBit* crm, VBit* crp);
int edit_factor_segment(int section_start, int section_size, const VBit* const* module,
                        const int* control, VBit* crm, VBit* crp);

#endif
