// Quality sets: which representative strings a result has scored already and
// with what quality, so that a scan over a string table evaluates each
// distinct string once (`TeraResult::eval` with a set, tera_result.h).
//
// Ownership: the set copies its keys and owns them and its nodes.
// Threads: none; one caller at a time, like the result it serves.
#ifndef TERA_RESULT_QUAL_H
#define TERA_RESULT_QUAL_H

#include "kernel/zod/zod_avl.h"

// String -> quality; a string not yet evaluated reads -1.
class TeraQualSet : public StrAvlTree<int> {
public:
    TeraQualSet() : StrAvlTree<int>(-1) {}
};

#endif
