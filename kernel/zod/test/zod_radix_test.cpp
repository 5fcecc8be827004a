#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernel/zod/zod_radix.h"

namespace {

// A key and the place the item had: equal keys must keep their order.
using Item = std::pair<uint64_t, size_t>;

struct KeyCase {
    const char* name;
    size_t n;
    uint64_t lowest;  // keys lie in [lowest, lowest + range]
    uint64_t range;
};

class ZodRadixVectorTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ZodRadixVectorTest, SortsAsStableSortDoes) {
    const KeyCase& c = GetParam();
    std::mt19937_64 rng(c.n * 131 + c.range);
    std::vector<Item> items;
    for (size_t i = 0; i < c.n; ++i) {
        const uint64_t r = rng();
        items.emplace_back(c.lowest + (c.range == UINT64_MAX ? r : r % (c.range + 1)), i);
    }
    std::vector<Item> expected = items;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Item& a, const Item& b) { return a.first < b.first; });
    zod_radix_sort(&items, [](const Item& it) { return it.first; });
    EXPECT_EQ(items, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ZodRadixVectorTest,
    ::testing::Values(KeyCase{"empty", 0, 0, 100}, KeyCase{"one", 1, 7, 100},
                      KeyCase{"all_equal", 5000, 123456789, 0},
                      // Many repeats of a few keys: stability shows.
                      KeyCase{"few_keys", 20000, 0, 3},
                      // One digit of 11 bits, and one bit more: two passes.
                      KeyCase{"eleven_bits", 20000, 0, 2047}, KeyCase{"twelve_bits", 20000, 0, 4095},
                      // Record ids of one part: a narrow range far from 0.
                      KeyCase{"narrow_high", 30000, 750000, 250000},
                      KeyCase{"above_32_bits", 30000, uint64_t(1) << 40, uint64_t(1) << 20},
                      KeyCase{"full_64_bits", 30000, 0, UINT64_MAX}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// A pass whose digit all keys share is skipped: keys that differ only in
// their high digit still come out in order.
TEST(ZodRadixVector, KeysDifferingInTheirHighDigitOnly) {
    std::vector<uint64_t> keys;
    for (uint64_t k = 0; k < 64; ++k)
        keys.push_back(((63 - k) << 33) | 0x155);
    zod_radix_sort(&keys, [](uint64_t k) { return k; });
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(keys.front(), uint64_t(0x155));
}

}  // namespace
