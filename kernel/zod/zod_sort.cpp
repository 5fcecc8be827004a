#include "kernel/zod/zod_sort.h"

#include <cstring>

#include "kernel/zod/zod_time.h"

// ---------------------------------------------------------------------------
// Binary searches

namespace {

template <typename T>
int bin_search_number(T key, const T* array, int to) {
    int from = 0;
    while (from < to) {
        int middle = (from + to) / 2;
        if (key > array[middle]) {
            from = middle + 1;
        } else if (key < array[middle]) {
            to = middle;
        } else {
            return middle;
        }
    }
    return from - 1;
}

}  // namespace

int zod_bin_search(VInt key, const VInt* array, int to) {
    return bin_search_number(key, array, to);
}

int zod_bin_search(Large key, const Large* array, int to) {
    return bin_search_number(key, array, to);
}

int zod_bin_search(const char* string, const char* const* array, int from, int to) {
    while (from < to) {
        int middle = (from + to) / 2;
        int c = strcmp(string, array[middle]);
        if (c > 0) {
            from = middle + 1;
        } else if (c < 0) {
            to = middle;
        } else {
            return middle;
        }
    }
    return from - 1;
}

int zod_bin_search(const void* key, void* const* array, int from, int to, ZodPtrCmp ptrcmp) {
    while (from < to) {
        int middle = (int)(((unsigned)from + (unsigned)to) / 2);
        int c = ptrcmp(key, array[middle]);
        if (c > 0) {
            from = middle + 1;
        } else if (c < 0) {
            to = middle;
        } else {
            return middle;
        }
    }
    return from - 1;
}

int zod_bin_search(const void* key, const void* array, int from, int to, size_t size,
                   ZodPtrCmp ptrcmp) {
    const char* base = (const char*)array;
    while (from < to) {
        int middle = (int)(((unsigned)from + (unsigned)to) / 2);
        int c = ptrcmp(key, base + (size_t)middle * size);
        if (c > 0) {
            from = middle + 1;
        } else if (c < 0) {
            to = middle;
        } else {
            return middle;
        }
    }
    return from - 1;
}

// ---------------------------------------------------------------------------
// Quicksort over pointers

namespace {

// A fixed pseudo-random pivot position spares a random generator.
const VInt PIVOT_SEED = 1346245787;

// Binds the comparison of qsortp or qsorta so one algorithm serves both.
struct PlainCmp {
    ZodPtrCmp cmp;
    int operator()(const void* a, const void* b) const { return cmp(a, b); }
};

struct ArgCmp {
    ZodPtrCmpArg cmp;
    void* arg;
    int operator()(const void* a, const void* b) const { return cmp(a, b, arg); }
};

// Equal elements end in reverse order of their arrival.
template <typename Cmp>
void insertion_sort(void** array, VInt num_elems, const Cmp& cmp) {
    for (VInt j = 1; j < num_elems; j++) {
        void* elem = array[j];
        VInt p = j;
        while (p > 0 && cmp(array[p - 1], elem) >= 0) {
            array[p] = array[p - 1];
            p--;
        }
        array[p] = elem;
    }
}

template <typename Cmp>
void quick_sort(void** array, VInt num_elems, const Cmp& cmp) {
    if (num_elems <= 6) {
        insertion_sort(array, num_elems, cmp);
        return;
    }
    // Recursion goes into the smaller part only; the larger one is the next
    // round of this loop, which keeps the stack logarithmic.
    for (;;) {
        VInt pivot_pos = PIVOT_SEED % num_elems;
        void* pivot = array[pivot_pos];
        array[pivot_pos] = array[num_elems - 1];

        VInt i = 0;
        VInt k = num_elems - 1;
        while (i < k) {
            if (cmp(array[i], pivot) < 0) {
                i++;
            } else {
                k--;
                void* t = array[i];
                array[i] = array[k];
                array[k] = t;
            }
        }
        array[num_elems - 1] = array[i];
        array[i] = pivot;

        VInt l = i + 1;
        while (l < num_elems && cmp(array[l], pivot) == 0) l++;

        VInt left = i;
        VInt right = num_elems - l;
        if (left < right) {
            quick_sort(array, left, cmp);
            array += l;
            num_elems = right;
        } else {
            quick_sort(array + l, right, cmp);
            if (left == 0) return;
            num_elems = left;
        }
    }
}

}  // namespace

int qsortp(void** array, VInt num_elems, ZodPtrCmp cmp) {
    quick_sort(array, num_elems, PlainCmp{cmp});
    return 0;
}

int qsorta(void** array, VInt num_elems, ZodPtrCmpArg cmp, void* arg) {
    quick_sort(array, num_elems, ArgCmp{cmp, arg});
    return 0;
}

// ---------------------------------------------------------------------------
// Counting sort

int zod_bucket_sort(void** array, int size, int max, ZodBucketKey func) {
    if (size <= 0) return 0;
    if (max < 0) return -1;
    ZodAttach at;
    int* keys = (int*)at.alloc(sizeof(int) * (size_t)size);
    for (int i = 0; i < size; i++) {
        keys[i] = func(array[i]);
        if (keys[i] < 0 || keys[i] > max) return -1;
    }
    int* counts = (int*)at.calloc(sizeof(int) * ((size_t)max + 1));
    for (int i = 0; i < size; i++) counts[keys[i]]++;
    for (int k = 1; k <= max; k++) counts[k] += counts[k - 1];
    void** scratch = (void**)at.alloc(sizeof(void*) * (size_t)size);
    for (int i = 0; i < size; i++) scratch[--counts[keys[i]]] = array[i];
    memcpy(array, scratch, sizeof(void*) * (size_t)size);
    return 0;
}

// ---------------------------------------------------------------------------
// Radix sort

RadixSortPhase::RadixSortPhase(SortKeyFunc func, void* arg, int max_key, int reverse)
    : initShift(calculate_init_shift(max_key)),
      revSort(reverse),
      keyFunc(func),
      keyArg(arg),
      nextKey(nullptr) {}

RadixSortPhase::RadixSortPhase(const SortKey* key, int reverse)
    : RadixSortPhase(key->func, key->arg, key->maxKey, reverse) {}

RadixSortPhase::RadixSortPhase(const RadixSortPhase* key, int reverse, ZodAttach* at)
    : initShift(key->initShift),
      revSort(key->revSort ^ reverse),
      keyFunc(key->keyFunc),
      keyArg(key->keyArg),
      nextKey(nullptr) {
    // Copied iteratively: a long chain must not deepen the stack.
    RadixSortPhase* last = this;
    for (const RadixSortPhase* p = key->nextKey; p != nullptr; p = p->nextKey) {
        RadixSortPhase* copy = new (at) RadixSortPhase(p->keyFunc, p->keyArg, 0, 0);
        copy->initShift = p->initShift;
        copy->revSort = p->revSort ^ reverse;
        last->nextKey = copy;
        last = copy;
    }
}

void RadixSortPhase::add_key(const SortKey* key, int reverse, ZodAttach* at) {
    RadixSortPhase* last = this;
    while (last->nextKey) last = last->nextKey;
    last->nextKey = new (at) RadixSortPhase(key, reverse);
}

void RadixSortPhase::add_key_chain(const RadixSortPhase* chain, int reverse, ZodAttach* at) {
    if (chain == nullptr) return;
    RadixSortPhase* last = this;
    while (last->nextKey) last = last->nextKey;
    last->nextKey = new (at) RadixSortPhase(chain, reverse, at);
}

int RadixSortPhase::calculate_init_shift(int max_key) {
    if (max_key > 0xFFFFFF) return 24;
    if (max_key > 0xFFFF) return 16;
    if (max_key >= 256) return 8;
    return 0;
}

namespace {

inline int digit_of(const RadixSortPhase* phase, Large id, int shift) {
    int digit = (int)(((unsigned)phase->keyFunc(id, phase->keyArg) >> shift) & 0xFF);
    return phase->revSort ? 255 - digit : digit;
}

}  // namespace

int RadixSortPhase::int_sort(Large* array, int num_elems, int from, int to, int shift,
                             Large* copy, int level) {
    bool analyse = level <= 1;
    if (analyse) time_analysis_open("RADIX_SORT", 0, 0, 1);

    // While every element shares the digit, nothing moves: the loop goes down
    // to the next digit, then to the next key, on the same range.
    RadixSortPhase* phase = this;
    for (;;) {
        int counts[256] = {0};
        int distinct = 0;
        for (int i = 0; i < num_elems; i++) {
            if (counts[digit_of(phase, array[i], shift)]++ == 0) distinct++;
        }
        if (distinct <= 1) {
            if (shift - 8 >= 0) {
                shift -= 8;
                continue;
            }
            phase = phase->nextKey;
            if (phase == nullptr) break;
            shift = phase->initShift;
            continue;
        }

        for (int d = 1; d < 256; d++) counts[d] += counts[d - 1];
        for (int i = 0; i < num_elems; i++) {
            Large id = array[i];
            copy[--counts[digit_of(phase, id, shift)]] = id;
        }
        memcpy(array, copy, sizeof(Large) * (size_t)num_elems);

        // counts[d] is now the start of bucket d.
        for (int d = 0; d < 256; d++) {
            int start = counts[d];
            int end = d < 255 ? counts[d + 1] : num_elems;
            if (end - start < 2 || end <= from || start >= to) continue;
            if (shift - 8 >= 0) {
                phase->int_sort(array + start, end - start, from - start, to - start, shift - 8,
                                copy + start, level + 1);
            } else if (phase->nextKey != nullptr) {
                phase->nextKey->int_sort(array + start, end - start, from - start, to - start,
                                         phase->nextKey->initShift, copy + start, level + 1);
            }
        }
        break;
    }

    if (analyse) time_analysis_close(0, 1);
    return num_elems;
}

void RadixSort::add_key(const SortKey* key, int reverse) {
    if (head == nullptr) {
        head = new (static_cast<ZodAttach*>(this)) RadixSortPhase(key, reverse);
    } else {
        head->add_key(key, reverse, this);
    }
}

void RadixSort::add_key_chain(const RadixSort* chain, int reverse) {
    if (chain == nullptr || chain->head == nullptr) return;
    if (head == nullptr) {
        head = new (static_cast<ZodAttach*>(this)) RadixSortPhase(chain->head, reverse, this);
    } else {
        head->add_key_chain(chain->head, reverse, this);
    }
}

int RadixSort::lim_sort(Large* array, int num_elems, int from, int to) {
    if (head == nullptr || num_elems < 2) return num_elems;
    // The scratch goes back as soon as the sort ends, so that a sort object
    // used again and again does not grow.
    ZodMark* scratch_mark = mark();
    Large* copy = (Large*)alloc(sizeof(Large) * (size_t)num_elems);
    head->int_sort(array, num_elems, from, to, head->initShift, copy, 0);
    release_between(nullptr, scratch_mark);
    return num_elems;
}

// ---------------------------------------------------------------------------
// Union-find

int* us_init(int num_cells) {
    int* array = (int*)zod_alloc(sizeof(int) * (size_t)(num_cells > 0 ? num_cells : 0));
    for (int i = 0; i < num_cells; i++) array[i] = -1;
    return array;
}

int us_find(int* array, int cell) {
    while (array[cell] != 0) cell = array[cell];
    return cell;
}

int us_union(int* array, int cell1, int cell2) {
    int root1 = us_find(array, cell1);
    int root2 = us_find(array, cell2);
    if (root1 == root2) return 0;
    // 0 cannot be stored as a parent (it marks a root): element 0 takes the
    // other root under it instead.
    if (root2 == 0) {
        array[root2] = root1;
    } else {
        array[root1] = root2;
    }
    return 1;
}

int us_find_count(int* array, int cell) {
    int root = cell;
    while (array[root] >= 0) root = array[root];
    // Every set is rooted at its smallest element, so any parent above the
    // root still has a step to skip.
    while (array[cell] > root) {
        int next = array[cell];
        array[cell] = root;
        cell = next;
    }
    return root;
}

int us_union_count(int* array, int cell1, int cell2, int freq) {
    int root1 = us_find_count(array, cell1);
    int root2 = us_find_count(array, cell2);
    if (root1 == root2) {
        array[root1] -= freq;
        return 0;
    }
    int low = root1 < root2 ? root1 : root2;
    int high = root1 < root2 ? root2 : root1;
    array[low] = array[low] + array[high] - freq;
    array[high] = low;
    return 1;
}

// ---------------------------------------------------------------------------
// Sorted id arrays

int dedup(Large* array, int num_elems) {
    if (num_elems <= 0) return 0;
    int out = 1;
    for (int i = 1; i < num_elems; i++) {
        if (array[i] != array[out - 1]) array[out++] = array[i];
    }
    return out;
}

int dedup_merge(Large* out, int num1, const Large* in1, int num2, const Large* in2) {
    int i = 0;
    int j = 0;
    int n = 0;
    while (i < num1 && j < num2) {
        if (in1[i] < in2[j]) {
            out[n++] = in1[i++];
        } else if (in2[j] < in1[i]) {
            out[n++] = in2[j++];
        } else {
            out[n++] = in1[i++];
            j++;
        }
    }
    while (i < num1) out[n++] = in1[i++];
    while (j < num2) out[n++] = in2[j++];
    return n;
}
