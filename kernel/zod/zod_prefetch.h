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

// `Write` 1 for a line about to be written; `Keep` 0 (used once) to 3
// (keep in every cache level), as for __builtin_prefetch.
template <int Write = 0, int Keep = 3>
[[gnu::always_inline]] inline void zod_prefetch(const void* p) {
    __builtin_prefetch(p, Write, Keep);
    asm volatile("");
}

#endif
