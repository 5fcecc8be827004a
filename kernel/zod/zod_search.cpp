#include "kernel/zod/zod_search.h"

#include <climits>

#include "kernel/zod/zod_sort.h"

ZodCompareFunction::~ZodCompareFunction() = default;

ZodReverseCompare::~ZodReverseCompare() = default;

int ZodReverseCompare::cmp(Large val_1, Large val_2) const {
    int r = delegateCmp->cmp(val_1, val_2);
    // INT_MIN has no negation in int.
    return r == INT_MIN ? INT_MAX : -r;
}

ZodMultiCompare::~ZodMultiCompare() = default;

int ZodMultiCompare::cmp(Large val_1, Large val_2) const {
    for (int k = 0; k < numDelegateFuncs; k++) {
        int r = delegateFuncs[k]->cmp(val_1, val_2);
        if (r != 0) return r;
    }
    return 0;
}

ZodKeyWrapperCompare::~ZodKeyWrapperCompare() = default;

int ZodKeyWrapperCompare::cmp(Large val_1, Large val_2) const {
    int k1 = sortKey->func(val_1, sortKey->arg);
    int k2 = sortKey->func(val_2, sortKey->arg);
    if (k1 < 0) k1 = INT_MAX;
    if (k2 < 0) k2 = INT_MAX;
    return cmpI(k1, k2);
}
