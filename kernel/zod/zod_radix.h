// Least-significant-digit radix sort of a vector by an unsigned key of up to
// 64 bits: 11 bits a pass over the bits in use, a pass whose digit all items
// share skipped; equal keys keep their order.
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
    constexpr int kDigit = 11;
    constexpr size_t kBuckets = (size_t)1 << kDigit;
    const size_t n = items->size();
    uint64_t all_bits = 0;
    for (const Item& it : *items)
        all_bits |= (uint64_t)key(it);
    std::vector<Item> tmp(n);
    std::vector<size_t> count(kBuckets + 1);
    for (int shift = 0; shift < 64 && (all_bits >> shift) != 0; shift += kDigit) {
        std::fill(count.begin(), count.end(), 0);
        for (const Item& it : *items)
            ++count[(((uint64_t)key(it) >> shift) & (kBuckets - 1)) + 1];
        if (std::find(count.begin(), count.end(), n) != count.end())
            continue;
        for (size_t d = 1; d <= kBuckets; ++d)
            count[d] += count[d - 1];
        for (const Item& it : *items)
            tmp[count[((uint64_t)key(it) >> shift) & (kBuckets - 1)]++] = it;
        items->swap(tmp);
    }
}

#endif
