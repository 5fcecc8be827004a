// Least-significant-digit radix sort of a vector by an unsigned key of up to
// 64 bits. The passes cover only the bits in which the keys differ from the
// smallest one, split into digits of equal width up to 11 bits: ids of one
// part of a base (18 bits) take two passes of 512 buckets, not two of 2048.
// Every digit is counted in one read of the items; a pass whose digit all
// items share is skipped; equal keys keep their order.
//
// Threads: works on the caller's vector only.
#ifndef ZOD_RADIX_H
#define ZOD_RADIX_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zod_radix_detail {

// The passes over keys in [lo, hi] (lo < hi), every digit counted in one
// read of the items; `Count` holds up to n. Keys of up to two digits (a
// base's record ids) count on the stack, and the passes write to a buffer
// that is not filled first: a sort of a few thousand ids pays neither an
// allocation of its counts nor a clearing of its buffer.
template <class Count, class Item, class KeyOf>
void sort_passes(std::vector<Item>* items, KeyOf key, uint64_t lo, uint64_t hi) {
    constexpr int kMaxDigit = 11;
    constexpr size_t kStackCounts = size_t(2) << kMaxDigit;
    const size_t n = items->size();
    const int bits = 64 - __builtin_clzll(hi - lo);
    const int passes = (bits + kMaxDigit - 1) / kMaxDigit;
    const int digit = (bits + passes - 1) / passes;
    const uint64_t mask = ((uint64_t)1 << digit) - 1;
    const size_t buckets = (size_t)mask + 1;
    Count on_stack[kStackCounts];
    std::vector<Count> on_heap;
    Count* count = on_stack;
    if ((size_t)passes * buckets > kStackCounts) {
        on_heap.resize((size_t)passes * buckets);
        count = on_heap.data();
    }
    std::fill(count, count + (size_t)passes * buckets, Count(0));
    if (passes <= 2) {
        for (const Item& it : *items) {
            const uint64_t k = (uint64_t)key(it) - lo;
            ++count[(size_t)(k & mask)];
            if (passes == 2)
                ++count[buckets + (size_t)(k >> digit)];
        }
    } else {
        for (const Item& it : *items) {
            const uint64_t k = (uint64_t)key(it) - lo;
            for (int p = 0; p < passes; ++p)
                ++count[(size_t)p * buckets + (size_t)((k >> (p * digit)) & mask)];
        }
    }
    std::unique_ptr<Item[]> buffer(new Item[n]);
    Item* from = items->data();
    Item* to = buffer.get();
    for (int p = 0; p < passes; ++p) {
        Count* c = count + (size_t)p * buckets;
        const int shift = p * digit;
        auto digit_of = [&](const Item& it) { return (size_t)((((uint64_t)key(it) - lo) >> shift) & mask); };
        if (c[digit_of(from[0])] == n)
            continue;
        Count at = 0;
        for (size_t b = 0; b < buckets; ++b) {
            const Count k = c[b];
            c[b] = at;
            at += k;
        }
        for (size_t i = 0; i < n; ++i)
            to[c[digit_of(from[i])]++] = from[i];
        std::swap(from, to);
    }
    if (from != items->data())
        std::copy(from, from + n, items->data());
}

}  // namespace zod_radix_detail

// Sorts by `key(item)`, an unsigned integer the caller knows to lie in
// [lo, hi].
template <class Item, class KeyOf>
void zod_radix_sort(std::vector<Item>* items, KeyOf key, uint64_t lo, uint64_t hi) {
    if (items->size() < 2 || lo >= hi)
        return;
    if (items->size() <= UINT32_MAX)
        zod_radix_detail::sort_passes<uint32_t>(items, key, lo, hi);
    else
        zod_radix_detail::sort_passes<size_t>(items, key, lo, hi);
}

// The same, the keys' range found first.
template <class Item, class KeyOf>
void zod_radix_sort(std::vector<Item>* items, KeyOf key) {
    if (items->size() < 2)
        return;
    uint64_t lo = UINT64_MAX, hi = 0;
    for (const Item& it : *items) {
        const uint64_t k = (uint64_t)key(it);
        lo = std::min(lo, k);
        hi = std::max(hi, k);
    }
    zod_radix_sort(items, key, lo, hi);
}

#endif
