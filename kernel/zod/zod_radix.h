// Least-significant-digit radix sort of a vector by an unsigned key of up to
// 64 bits. The passes cover only the bits in which the keys differ from the
// smallest one, split into digits of equal width up to 11 bits: ids of one
// part of a base (18 bits) take two passes of 512 buckets, not two of 2048.
// A pass whose digit all items share is skipped; equal keys keep their
// order.
//
// Threads: works on the caller's vector only.
#ifndef ZOD_RADIX_H
#define ZOD_RADIX_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// `key(item)` answers the item's key as an unsigned integer.
template <class Item, class KeyOf>
void zod_radix_sort(std::vector<Item>* items, KeyOf key) {
    constexpr int kMaxDigit = 11;
    const size_t n = items->size();
    if (n < 2)
        return;
    uint64_t lo = UINT64_MAX, hi = 0;
    for (const Item& it : *items) {
        const uint64_t k = (uint64_t)key(it);
        lo = std::min(lo, k);
        hi = std::max(hi, k);
    }
    if (lo == hi)
        return;
    const int bits = 64 - __builtin_clzll(hi - lo);
    const int passes = (bits + kMaxDigit - 1) / kMaxDigit;
    const int digit = (bits + passes - 1) / passes;
    const uint64_t mask = ((uint64_t)1 << digit) - 1;
    std::vector<Item> tmp(n);
    std::vector<size_t> count((size_t)mask + 2);
    for (int shift = 0; shift < bits; shift += digit) {
        auto digit_of = [&](const Item& it) { return (size_t)((((uint64_t)key(it) - lo) >> shift) & mask); };
        std::fill(count.begin(), count.end(), 0);
        for (const Item& it : *items)
            ++count[digit_of(it) + 1];
        if (count[digit_of(items->front()) + 1] == n)
            continue;
        for (size_t d = 1; d < count.size(); ++d)
            count[d] += count[d - 1];
        for (const Item& it : *items)
            tmp[count[digit_of(it)]++] = it;
        items->swap(tmp);
    }
}

#endif
