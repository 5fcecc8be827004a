#include "kernel/dast/dast_parallel.h"

#include <gtest/gtest.h>

namespace {

// Restores the process-wide settings other tests rely on.
class ParallelSettingsTest : public ::testing::Test {
protected:
  void TearDown() override {
    DastParallelResource::set_build_worker_threads(1);
    DastParallelResource::set_multifield_collect_parts(1);
    DastParallelResource::set_multifield_eval_parts(1);
    DastParallelResource::set_flexform_collect_parts(1);
    DastParallelResource::set_flexform_eval_parts(1);
    DastParallelResource::set_flex_region_parallel(0);
    DastParallelResource::set_single_field_parallel(0);
  }
};

TEST_F(ParallelSettingsTest, PartSettingsAreClampedToOneToSixtyFour) {
  struct Case {
    int (*set)(int);
    int given, stored;
  } cases[] = {
      {DastParallelResource::set_build_worker_threads, 0, 1},
      {DastParallelResource::set_build_worker_threads, 100, 64},
      {DastParallelResource::set_build_worker_threads, 8, 8},
      {DastParallelResource::set_flexform_eval_parts, -5, 1},
      {DastParallelResource::set_multifield_collect_parts, 65, 64},
      {DastParallelResource::set_multifield_eval_parts, 3, 3},
      {DastParallelResource::set_flexform_collect_parts, 64, 64},
  };
  for (const Case& c : cases) EXPECT_EQ(c.set(c.given), c.stored) << c.given;
  EXPECT_EQ(DastParallelResource::get_build_worker_threads(), 8);
  EXPECT_EQ(DastParallelResource::get_multifield_eval_parts(), 3);
}

TEST_F(ParallelSettingsTest, ParallelSwitchesAreStoredAsGiven) {
  EXPECT_EQ(DastParallelResource::set_single_field_parallel(-3), -3);
  EXPECT_EQ(DastParallelResource::get_single_field_parallel(), -3);
  EXPECT_EQ(DastParallelResource::set_flex_region_parallel(7), 7);
  EXPECT_EQ(DastParallelResource::get_flex_region_parallel(), 7);
}

TEST_F(ParallelSettingsTest, FlexRegionParallelAboveOneForcesOneFlexformPart) {
  DastParallelResource::set_flexform_collect_parts(4);
  DastParallelResource::set_flexform_eval_parts(5);
  DastParallelResource::set_flex_region_parallel(1);
  EXPECT_EQ(DastParallelResource::get_flexform_collect_parts(), 4);
  EXPECT_EQ(DastParallelResource::get_flexform_eval_parts(), 5);
  DastParallelResource::set_flex_region_parallel(2);
  EXPECT_EQ(DastParallelResource::get_flexform_collect_parts(), 1);
  EXPECT_EQ(DastParallelResource::get_flexform_eval_parts(), 1);
}

}  // namespace
