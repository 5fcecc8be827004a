// The merge heap of sorted id lists: pushes ascending 32-bit id lists, each
// with an offset added to its values, and merges them into one ascending,
// duplicate-free list. Dictionaries and the multi-word index use it to join
// the record ids of many entries.
//
// Ownership: the heap keeps its list cursors in its own container; it reads
// the pushed arrays in place, so they must live until `merge` has run. The
// merged array belongs to the owner given to `merge`.
// Threads: none; one caller at a time.
#ifndef TERA_RESULT_HEAP_H
#define TERA_RESULT_HEAP_H

#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_heap.h"
#include "kernel/zod/zod_types.h"

// The cursor of one pushed list.
struct TeraInfoList {
    Large nextRecord;  // current value plus offset; 0xFFFFFFFF when exhausted
    const Large* infoArray;
    int infoLength;
    Large offsetVal;
    int curPos;
};

// The heap is private so that no list enters it without being counted.
class TeraInfoListHeap : public ZodContainer, private DynHeap<TeraInfoList*> {
public:
    Large numInfos = 0;       // values pushed; stays at 0xFFFFFFFF once reached
    bool isFrequent = false;  // the merge stands for every record

    TeraInfoListHeap();

    // Adds an ascending list of `count` ids; an empty one changes nothing.
    void push(const Large* ids, int count, Large offset);
    // From now on the merge answers {0}, every record.
    void make_frequent() { isFrequent = true; }
    // The union of the pushed lists, offsets added, in `*out` (from `at`):
    // its length; {0} and 1 when the heap is frequent or the trace switch
    // MAX_FILTER_LIST is positive and below numInfos; 0 (`*out` untouched)
    // when nothing was pushed; -1 when the union could not be counted in an
    // int.
    int merge(Large** out, ZodAttach* at);

private:
    static int cmp_lists(TeraInfoList* a, TeraInfoList* b);
};

#endif
