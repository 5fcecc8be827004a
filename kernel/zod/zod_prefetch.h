// Fetching a line ahead of its read.
//
// To GCC, __builtin_prefetch has no effect: a small function or method
// whose only work is fetching ahead (under a bounds check, say) is found
// pure before it is inlined, and a call to a pure function that returns
// nothing is deleted. Every fetch behind such a helper vanished from the
// binary, silently. The empty volatile asm is an effect the compiler must
// keep, so neither this function nor any helper calling it is pure; it
// emits no instruction and does not order memory.
#ifndef ZOD_PREFETCH_H
#define ZOD_PREFETCH_H

#include <cstdint>

// `Write` 1 for a line about to be written; `Keep` 0 (used once) to 3
// (keep in every cache level), as for __builtin_prefetch.
template <int Write = 0, int Keep = 3>
[[gnu::always_inline]] inline void zod_prefetch(const void* p) {
    __builtin_prefetch(p, Write, Keep);
    asm volatile("");
}

// Whether the processor fetches a line for writing (PREFETCHW): x86-64
// processors of the last decade do, the baseline the library is built for
// leaves it out. Asked once; false while static initialisation has not
// reached it.
bool zod_cpu_prefetchw();

// Memory filled in order is fetched for writing this far ahead of where it
// is written, a line at a time: far enough for a line to come from another
// core while some twenty small records are made.
constexpr uintptr_t ZOD_LINE = 64;
constexpr uintptr_t ZOD_WRITE_AHEAD = 1024;

// Fetches the line of `p` for writing: a line last written on another core
// comes over before the first write would wait for it. Only where
// zod_cpu_prefetchw(); it does not fault and changes no memory.
[[gnu::always_inline]] inline void zod_prefetch_write(const void* p) {
#if defined(__x86_64__)
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p, 1, 3);
    asm volatile("");
#endif
}

#endif
