// Weights given to a fixed form by number: a weight outside 0..255 becomes
// 0 with a warning, so sum and mask only count the weights that were taken.
#include <gtest/gtest.h>

#include <string>

#include "kernel/dare/dare_combination.h"
#include "kernel/zod/test/zod_test_support.h"

TEST(DareFixedConfigWeights, WeightsOutsideTheRangeBecomeZeroWithAWarning) {
  struct Case {
    int weights[4];
    int taken[4];
    int sum;
    Mask mask;
    std::string warning;  // empty: none
  };
  const Case cases[] = {
      {{10, 0, 255, 1}, {10, 0, 255, 1}, 266, Mask(13), ""},
      {{-5, 20, 30, 40}, {0, 20, 30, 40}, 90, Mask(14), "Cannot apply weight -5 for field 0. Weight is negative"},
      {{10, 256, 30, 40}, {10, 0, 30, 40}, 80, Mask(13), "Cannot apply weight 256 for field 1. Weight is too large"},
      {{10, 20, 30, 2147483647}, {10, 20, 30, 0}, 60, Mask(7),
       "Cannot apply weight 2147483647 for field 3. Weight is too large"},
      {{-2147483647 - 1, 0, 0, 0}, {0, 0, 0, 0}, 0, Mask(0),
       "Cannot apply weight -2147483648 for field 0. Weight is negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    zod_test::ScopedCollect quiet;
    DastCombination comb(1, 4, c.weights, 100, 40, 20, 0, -1);
    const DareFixedConfig* fixed = comb.get_fixed_config();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(comb.get_field_weight(i), c.taken[i]) << i;
    EXPECT_EQ(fixed->sumWeights, c.sum);
    EXPECT_EQ(comb.get_sum_weights(), c.sum);
    EXPECT_EQ(fixed->fieldMask, c.mask);
    if (c.warning.empty()) {
      EXPECT_TRUE(quiet.collect.texts.empty()) << quiet.collect.joined();
    } else {
      EXPECT_TRUE(quiet.collect.has(c.warning)) << quiet.collect.joined();
      EXPECT_EQ(quiet.collect.codes.at(0), "wQELT_0000");
    }
  }
}
