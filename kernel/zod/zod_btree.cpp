// The integer-keyed B-tree instances compiled once for the whole library.
#include "kernel/zod/zod_btree.h"

template class BSet<VInt, long>;
template class BMap<long>;
