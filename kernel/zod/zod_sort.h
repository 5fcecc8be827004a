// Searching, sorting and union-find over plain arrays.
//
// Binary searches over ascending arrays answer the position of an element
// equal to the key or, when there is none, the position of the last element
// smaller than the key (from - 1 when the key precedes every element). Among
// several equal elements, the first middle that hits one is answered.
//
// The quicksorts sort arrays of pointers in place and are not stable; the
// counting sort and the radix sort place equal keys in reverse order of input
// at each distribution. RadixSort owns its key chain and its scratch memory.
//
// Union-find works on caller-owned arrays of 32-bit cells: the plain form on
// a zero-filled array (0 marks a root), the counting form on an array from
// us_init (a negative cell is a root holding minus its set's weight).
//
// Threads: every routine works on caller-owned arrays only and may run
// concurrently on different arrays.
#ifndef ZOD_SORT_H
#define ZOD_SORT_H

#include <cstddef>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

// Three-way comparison of two elements (or of a key and an element):
// negative when `a` comes first.
typedef int (*ZodPtrCmp)(const void* a, const void* b);
typedef int (*ZodPtrCmpArg)(const void* a, const void* b, void* arg);
// The key of an element for the counting sort, expected in 0 .. max.
typedef int (*ZodBucketKey)(const void* elem);
// The key of an id for the radix sort and key compare objects: non-negative.
typedef int (*SortKeyFunc)(Large id, void* arg);

// ---- binary searches ----
int zod_bin_search(VInt key, const VInt* array, int to);
int zod_bin_search(Large key, const Large* array, int to);
// strcmp order over positions from .. to-1.
int zod_bin_search(const char* string, const char* const* array, int from, int to);
// ptrcmp(key, element) > 0 means the key lies after the element.
int zod_bin_search(const void* key, void* const* array, int from, int to, ZodPtrCmp ptrcmp);
// Records of `size` bytes; the element handed to ptrcmp is the record's address.
int zod_bin_search(const void* key, const void* array, int from, int to, size_t size,
                   ZodPtrCmp ptrcmp);

// ---- sorting ----
// Ascending by cmp; returns 0. Up to 6 elements, equal ones end reversed.
int qsortp(void** array, VInt num_elems, ZodPtrCmp cmp);
int qsorta(void** array, VInt num_elems, ZodPtrCmpArg cmp, void* arg);
// Ascending by func(element) in 0 .. max, equal keys reversed; returns 0, or
// -1 with the array unchanged when a key lies outside.
int zod_bucket_sort(void** array, int size, int max, ZodBucketKey func);

struct SortKey {
    SortKeyFunc func;
    void* arg;
    int maxKey;  // the largest key func returns
};

// One key of a radix sort: its digits from `initShift` down to 0, then the
// next key for ties.
class RadixSortPhase {
public:
    RadixSortPhase(SortKeyFunc func, void* arg, int max_key, int reverse);
    RadixSortPhase(const SortKey* key, int reverse);
    // A deep copy of the chain from `key`, each revSort exclusive-or `reverse`.
    RadixSortPhase(const RadixSortPhase* key, int reverse, ZodAttach* at);

    void add_key(const SortKey* key, int reverse, ZodAttach* at);
    // Nothing for a null chain.
    void add_key_chain(const RadixSortPhase* chain, int reverse, ZodAttach* at);

    static int calculate_init_shift(int max_key);
    // Sorts array[0 .. num_elems-1] so that at least positions from .. to-1
    // hold their final ids; `copy` holds num_elems ids of scratch.
    int int_sort(Large* array, int num_elems, int from, int to, int shift, Large* copy,
                 int level);

    int initShift;  // bit position of the highest digit: 0, 8, 16 or 24
    int revSort;    // nonzero: this key sorts descending
    SortKeyFunc keyFunc;
    void* keyArg;
    RadixSortPhase* nextKey;  // compared when this key ties; null at the end
};

// Multi-key most-significant-digit radix sort over ids. Owns its phases and
// the scratch of each sort.
class RadixSort : public ZodAttach {
public:
    RadixSort() : head(nullptr) {}
    RadixSort(const RadixSort&) = delete;
    RadixSort& operator=(const RadixSort&) = delete;

    void add_key(const SortKey* key, int reverse);
    // Appends a copy of the other sort's chain; nothing when it has none.
    void add_key_chain(const RadixSort* chain, int reverse);
    // Requires: at least one key. Returns num_elems.
    int lim_sort(Large* array, int num_elems, int from, int to);

    RadixSortPhase* head;
};

// ---- union-find ----
// num_cells cells of -1 (zod_alloc; free with zod_delete).
int* us_init(int num_cells);
// Plain form over a zero-filled array: a cell holding 0 is a root.
int us_find(int* array, int cell);
// 1 when two sets were joined, 0 when the cells were in one set already.
int us_union(int* array, int cell1, int cell2);
// Counting form: the root, with the path compressed.
int us_find_count(int* array, int cell);
// Joins under the smaller root; `freq` adds to the set's weight either way.
int us_union_count(int* array, int cell1, int cell2, int freq);

// ---- sorted id arrays ----
// Requires: array sorted. Removes consecutive repeats; the new count.
int dedup(Large* array, int num_elems);
// Requires: both inputs ascending; `out` holds num1 + num2 ids. Heads equal in
// both inputs are written once; the number written.
int dedup_merge(Large* out, int num1, const Large* in1, int num2, const Large* in2);

#endif
