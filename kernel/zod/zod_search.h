// Sorting templates and the compare objects of record ids.
//
// The templates sort caller-owned arrays in place and are instantiated where
// they are used; the plain (non-template) sorts live in zod_sort.h. None of
// the quicksorts is stable:
// - `qsortta` and `qsortsa` finish slices of up to 6 elements by insertion, so
//   equal elements there end in reverse order of their arrival;
// - `ZodSearch::qsort` reports every exchange to a swap function, so arrays
//   running parallel to the keys are permuted alike;
// - `mergesort_internal` is stable.
// Each quicksort recurses into the smaller part and loops over the larger, so
// the stack stays logarithmic whatever the input.
//
// Compare objects answer three-way on two 32-bit ids. They never own their
// delegates or keys; the code that sorts puts them, as a rule, on its own
// owner (`new (at) ZodReverseCompare(...)`), which frees them unrun.
//
// Threads: the sorts keep no state; a compare object is read-only during a
// sort and may serve concurrent sorts.
#ifndef ZOD_SEARCH_H
#define ZOD_SEARCH_H

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "kernel/zod/zod_types.h"

struct SortKey;

// Exchanges whatever positions a and b designate in the structures at `arg`.
typedef void SwapFunc(VInt a, VInt b, void* arg);

// 1 when a > b, -1 when a < b, else 0 (so a NaN equals everything).
template <class T>
int cmpI(T a, T b) {
    if (a > b) return 1;
    if (a < b) return -1;
    return 0;
}

// The comparison `qsort<T>` hands to the C library.
template <class T>
int qsort_cmp_int(const void* a, const void* b) {
    return cmpI(*static_cast<const T*>(a), *static_cast<const T*>(b));
}

// Ascending by T's natural order; returns 0. Up to 4 elements are sorted
// inline with T's `<` (no library call).
template <class T>
int qsort(T* array, VInt num_elems) {
    if (num_elems < 2) return 0;
    if (num_elems > 4) {
        std::qsort(array, static_cast<size_t>(num_elems), sizeof(T), qsort_cmp_int<T>);
        return 0;
    }
    for (VInt k = 1; k < num_elems; k++) {
        T x = array[k];
        VInt p = k;
        while (p > 0 && x < array[p - 1]) {
            array[p] = array[p - 1];
            p--;
        }
        array[p] = x;
    }
    return 0;
}

// The C library's qsort over elements of T with a typed comparison.
template <class T>
int qsort(T* array, Large num_elems, int (*cmp)(const T*, const T*)) {
    std::qsort(array, num_elems, sizeof(T),
               reinterpret_cast<int (*)(const void*, const void*)>(cmp));
    return 0;
}

namespace zod_search_detail {

// Each element moves left past every element that does not compare below
// it, so equal elements end in reverse order of their arrival.
template <class T, class NotBelow>
void insertion_sort(T* array, VInt num_elems, const NotBelow& not_below) {
    for (VInt k = 1; k < num_elems; k++) {
        T x = array[k];
        VInt p = k;
        while (p > 0 && not_below(array[p - 1], x)) {
            array[p] = array[p - 1];
            p--;
        }
        array[p] = x;
    }
}

template <class T>
void exchange(T* array, VInt a, VInt b) {
    T t = array[a];
    array[a] = array[b];
    array[b] = t;
}

}  // namespace zod_search_detail

// Ascending by cmp(a, b, arg): a middle pivot, equal elements to the upper
// part, pivot duplicates skipped afterwards. Returns 0.
template <class T, class A>
int qsortta(T* array, Large num_elems, int (*cmp)(T, T, const A*),
            const std::type_identity_t<A>* arg) {
    VInt n = num_elems;
    while (n >= 7) {
        T pivot = array[n / 2];
        array[n / 2] = array[n - 1];
        VInt i = 0;
        VInt j = n - 1;
        while (i < j) {
            if (cmp(array[i], pivot, arg) < 0) {
                i++;
            } else {
                j--;
                zod_search_detail::exchange(array, i, j);
            }
        }
        array[n - 1] = array[i];
        array[i] = pivot;
        VInt rest = i + 1;
        while (rest < n && cmp(array[rest], pivot, arg) == 0) rest++;
        if (i <= n - rest) {
            qsortta(array, static_cast<Large>(i), cmp, arg);
            array += rest;
            n -= rest;
        } else {
            qsortta(array + rest, static_cast<Large>(n - rest), cmp, arg);
            n = i;
        }
    }
    zod_search_detail::insertion_sort(
        array, n, [&](const T& prev, const T& x) { return cmp(prev, x, arg) >= 0; });
    return 0;
}

// Ascending by cmp(&a, &b, arg) over records moved by T's copy operations.
// `toggle` (0 on the outer call) says whether ties stay low (nonzero) or go
// high (0); it flips from level to level. Returns 0.
template <class T, class A>
int qsortsa(T* array, VInt num_elems, int (*cmp)(T*, T*, A*), std::type_identity_t<A>* arg,
            VInt toggle = 0) {
    VInt n = num_elems;
    while (n > 6) {
        T pivot = array[n / 2];
        array[n / 2] = array[n - 1];
        VInt i = 0;
        VInt j = n - 1;
        while (i < j) {
            int c = cmp(&array[i], &pivot, arg);
            if (c < 0 || (toggle != 0 && c == 0)) {
                i++;
            } else {
                j--;
                zod_search_detail::exchange(array, i, j);
            }
        }
        array[n - 1] = array[i];
        array[i] = pivot;
        VInt rest = i + 1;
        while (rest < n && cmp(&array[rest], &pivot, arg) == 0) rest++;
        toggle = toggle == 0 ? 1 : 0;
        if (i <= n - rest) {
            qsortsa(array, i, cmp, arg, toggle);
            array += rest;
            n -= rest;
        } else {
            qsortsa(array + rest, n - rest, cmp, arg, toggle);
            n = i;
        }
    }
    zod_search_detail::insertion_sort(
        array, n, [&](T& prev, T& x) { return cmp(&prev, &x, arg) >= 0; });
    return 0;
}

// Stable sort of arr[from .. to-1] by cmp; `copy` is scratch indexed like
// `arr` (at least `to` elements). Elements move as raw bytes. Returns 0.
template <class T>
int mergesort_internal(T* arr, VInt from, VInt to, int (*cmp)(const T*, const T*), T* copy) {
    VInt n = to - from;
    if (n < 2) return 0;
    if (n == 2) {
        if (cmp(&arr[from], &arr[from + 1]) > 0) {
            unsigned char t[sizeof(T)];
            memcpy(t, static_cast<void*>(&arr[from]), sizeof(T));
            memcpy(static_cast<void*>(&arr[from]), static_cast<void*>(&arr[from + 1]), sizeof(T));
            memcpy(static_cast<void*>(&arr[from + 1]), t, sizeof(T));
        }
        return 0;
    }
    VInt mid = from + (n >> 1);
    mergesort_internal(arr, from, mid, cmp, copy);
    mergesort_internal(arr, mid, to, cmp, copy);
    memcpy(static_cast<void*>(copy + from), static_cast<void*>(arr + from),
           sizeof(T) * static_cast<size_t>(n));
    VInt l = from;
    VInt r = mid;
    VInt o = from;
    while (l < mid && r < to) {
        // Ties take the left run first: that is the stability.
        VInt take = cmp(&copy[l], &copy[r]) > 0 ? r++ : l++;
        memcpy(static_cast<void*>(arr + o++), static_cast<void*>(copy + take), sizeof(T));
    }
    memcpy(static_cast<void*>(arr + o), static_cast<void*>(copy + l),
           sizeof(T) * static_cast<size_t>(mid - l));
    o += mid - l;
    memcpy(static_cast<void*>(arr + o), static_cast<void*>(copy + r),
           sizeof(T) * static_cast<size_t>(to - r));
    return 0;
}

namespace ZodSearch {

// Exchanges elements a and b of the T array at `arg`.
template <class T>
void lswap(VInt a, VInt b, void* arg) {
    T* array = static_cast<T*>(arg);
    T t = array[a];
    array[a] = array[b];
    array[b] = t;
}

// Ascending numeric keys; every exchange of positions i and j of this slice
// is repeated by swap(off + i, off + j, arg). `off` and `toggle` are 0 on the
// outer call. Returns 0.
template <class T>
int qsort(T* array, VInt num_elems, VInt off, SwapFunc* swap, void* arg, VInt toggle = 0) {
    VInt n = num_elems;
    for (;;) {
        if (n < 2) return 0;
        if (n == 2) {
            if (array[1] < array[0]) {
                zod_search_detail::exchange(array, 0, 1);
                swap(off, off + 1, arg);
            }
            return 0;
        }
        // Median of the first, middle and last keys.
        T lo = array[0];
        T split = array[n / 2];
        if (split < lo) {
            T t = lo;
            lo = split;
            split = t;
        }
        if (array[n - 1] < split) split = array[n - 1] < lo ? lo : array[n - 1];

        VInt i = 0;
        VInt e = n;
        while (i < e) {
            bool up = toggle != 0 ? split < array[i] : !(array[i] < split);
            if (up) {
                e--;
                zod_search_detail::exchange(array, i, e);
                swap(off + i, off + e, arg);
            } else {
                i++;
            }
        }
        toggle = toggle == 0 ? 1 : 0;

        if (i <= (n >> 4)) {
            // A very uneven split: take every duplicate of the split value
            // out of further sorting.
            VInt k = n - 1;
            while (e < k) {
                if (array[k] == split) {
                    zod_search_detail::exchange(array, e, k);
                    swap(off + e, off + k, arg);
                    e++;
                } else {
                    k--;
                }
            }
        }
        while (e < n && array[e] == split) e++;

        // The lower part [0, i) and the rest of the upper part [e, n).
        if (e == n) {
            n = i;
        } else if (i <= n - e) {
            qsort(array, i, off, swap, arg, toggle);
            array += e;
            off += e;
            n -= e;
        } else {
            qsort(array + e, n - e, off + e, swap, arg, toggle);
            n = i;
        }
    }
}

}  // namespace ZodSearch

// Comparators of two record ids: negative when val_1 sorts first.
class ZodCompareFunction {
public:
    virtual ~ZodCompareFunction();
    virtual int cmp(Large val_1, Large val_2) const = 0;

    template <class I>
    static int cmp_generic(I a, I b) {
        return cmpI(a, b);
    }
};

// The reversed order of `delegateCmp` (not owned).
class ZodReverseCompare : public ZodCompareFunction {
public:
    // Requires: `delegate` is not null.
    explicit ZodReverseCompare(ZodCompareFunction* delegate) : delegateCmp(delegate) {}
    ~ZodReverseCompare() override;
    int cmp(Large val_1, Large val_2) const override;

    ZodCompareFunction* delegateCmp;
};

// The first nonzero answer of the delegates in array order (most significant
// first); 0 when all answer 0 or there are none. Owns neither the array nor
// the delegates.
class ZodMultiCompare : public ZodCompareFunction {
public:
    ZodMultiCompare(ZodCompareFunction** delegate_funcs, int num_delegate_funcs)
        : delegateFuncs(delegate_funcs), numDelegateFuncs(num_delegate_funcs) {}
    ~ZodMultiCompare() override;
    int cmp(Large val_1, Large val_2) const override;

    ZodCompareFunction** delegateFuncs;
    int numDelegateFuncs;
};

// Orders ids by an integer key; an id without a key (negative) sorts after
// every id that has one. Answers -1, 0 or 1.
class ZodKeyWrapperCompare : public ZodCompareFunction {
public:
    // Requires: `key` (not owned) is not null.
    explicit ZodKeyWrapperCompare(SortKey* key) : sortKey(key) {}
    ~ZodKeyWrapperCompare() override;
    int cmp(Large val_1, Large val_2) const override;

    SortKey* sortKey;
};

#endif
