#include "kernel/zod/zod_prefetch.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

bool detect_prefetchw() {
#if defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(0x80000001u, &a, &b, &c, &d) != 0 && (c & bit_PRFCHW) != 0;
#else
    return false;
#endif
}

const bool kPrefetchw = detect_prefetchw();

}  // namespace

bool zod_cpu_prefetchw() { return kPrefetchw; }
