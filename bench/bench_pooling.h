// The allocator's pools, on for a benchmark's duration as the native host
// runs the library (plain scans and peers do not use them).
#ifndef BENCH_POOLING_H
#define BENCH_POOLING_H

#include "kernel/zod/zod_alloc.h"

namespace bench_pooling {

class Pooling {
public:
  Pooling() { zod_alloc_init(2000); }
  ~Pooling() { zod_alloc_init(0); }
  Pooling(const Pooling&) = delete;
  Pooling& operator=(const Pooling&) = delete;
};

}  // namespace bench_pooling

#endif
