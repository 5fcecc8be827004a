// TwoStepArray against a std::map model: random writes over a wide span,
// reads everywhere, and blocks made only where something was written.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_two_step_array.h"

TEST(TwoStepArray, MatchesAMapModel) {
  std::mt19937 rng(3);
  for (Large min : {0u, 1u, 1000u, 0xFFFF0000u}) {
    ZodAttach at;
    const Large span = 20000;
    TwoStepArray<int> arr(min, min + span, -7, &at);
    std::map<Large, int> model;
    std::set<Large> blocks;
    for (int k = 0; k < 3000; ++k) {
      Large i = min + (Large)(rng() % (span + 1));
      int v = (int)(rng() % 1000);
      ASSERT_TRUE(arr.set(i, v));
      model[i] = v;
      blocks.insert((i - min) >> 8);
    }
    for (Large i = min; i <= min + span; ++i) {
      auto it = model.find(i);
      ASSERT_EQ(arr.get(i), it == model.end() ? -7 : it->second) << i;
      ASSERT_EQ(arr.has_block(i), blocks.count((i - min) >> 8) == 1) << i;
    }
    // Outside the span: the default, and nothing is written.
    if (min > 0) {
      EXPECT_EQ(arr.get(min - 1), -7);
      EXPECT_FALSE(arr.set(min - 1, 5));
    }
    EXPECT_EQ(arr.get(min + span + 1), -7);
    EXPECT_FALSE(arr.set(min + span + 1, 5));
  }
}

TEST(TwoStepArray, OneIndexSpan) {
  ZodAttach at;
  TwoStepArray<Large> arr(42, 42, 0xFFFFFFFFu, &at);
  EXPECT_EQ(arr.get(42), 0xFFFFFFFFu);
  EXPECT_FALSE(arr.has_block(42));
  EXPECT_TRUE(arr.set(42, 9));
  EXPECT_EQ(arr.get(42), 9u);
  EXPECT_TRUE(arr.has_block(42));
}
