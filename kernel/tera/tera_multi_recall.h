// Pieces of the multi-word recall that live beside `TeraMulti`.
//
// `DupRemoval` numbers the word strings that several record candidates of one
// recall share, so that the interval evaluation can keep one record word from
// serving two query words at once: the scan counts every word string it turns
// into a record candidate (`add`); exactly the strings met at least twice get
// a number from 1 on; the evaluation then asks for the number of a string and
// for the 64-bit mask slot of that number, which the iterators of the string
// share.
//
// Ownership: the object owns its copies of the strings and the mask array; a
// mask pointer stays valid until the object is destroyed.
//
// Threads: one recall, one object, one thread.
#ifndef TERA_MULTI_RECALL_H
#define TERA_MULTI_RECALL_H

#include <cstdint>
#include <memory>

#include "kernel/zod/zod_avl.h"

class DupRemoval {
public:
    StrAvlTree<int> dupCands;  // string -> -1 unseen, 0 met once, n >= 1 shared
    int maxDupId = 0;          // the last number handed out
    std::unique_ptr<uint64_t[]> dupIds;  // masks by number, made on first use

    DupRemoval() : dupCands(-1) {}
    DupRemoval(const DupRemoval&) = delete;
    DupRemoval& operator=(const DupRemoval&) = delete;

    // Counts one more occurrence of `text`; its number afterwards (0 when met
    // once so far).
    int add(const char* text);
    // The number of `text`: 1 or more when met at least twice, else 0.
    int get_number(const char* text) const;
    // Mask slot `n` (1 .. maxDupId); the array of maxDupId + 1 zeroed masks
    // is made on the first call, so every add must come before it. Null for
    // a number outside the array.
    uint64_t* get_mask(int n);
};

#endif
