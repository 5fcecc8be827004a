// Detect-mode option tables: which modes they take, that a setting replaces
// a record whole, and that readers racing a setter only see whole records.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/dime/dime_detect_mode.h"
#include "kernel/dime/dime_double_recall_options.h"

namespace {

using Table = DetectModeResource<DimeDoubleRecallOptions>;

TEST(DetectMode, SetsOnlyDetectModesAndAnswersTheIndex) {
  struct Case {
    DastOptions::Call mode;
    int expected;
  };
  const Case cases[] = {
      {DastOptions::DETECT0, 0}, {DastOptions::DETECT3, 3}, {DastOptions::DETECT9, 9},
      {DastOptions::DETECT, -1}, {DastOptions::EXACT, -1},  {DastOptions::NOOP, -1},
      {DastOptions::FS_DETECT, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, Table::set_custom_opts(c.mode, "-factor 500")) << c.mode;
  EXPECT_EQ(3, Table::set_custom_opts((DastOptions::Call)DastOptions::get_call_mode("3"), "-factor 700"));
  EXPECT_DOUBLE_EQ(7.0, Table::get_detect_opts(3).scaleFactor);
  EXPECT_DOUBLE_EQ(5.0, Table::get_detect_opts(9).scaleFactor);
  // Outside the table: the kind's defaults.
  EXPECT_DOUBLE_EQ(DimeDoubleRecallOptions().scaleFactor, Table::get_detect_opts(10).scaleFactor);
  EXPECT_DOUBLE_EQ(DimeDoubleRecallOptions().scaleFactor, Table::get_detect_opts(-1).scaleFactor);
}

TEST(DetectMode, EmptyConfigurationRestoresEveryDefault) {
  ASSERT_EQ(4, Table::set_custom_opts(DastOptions::DETECT4, "-factor 300 -num_dec_place 2"));
  EXPECT_EQ(2, Table::get_detect_opts(4).numDecPlaces);
  ASSERT_EQ(4, Table::set_custom_opts(DastOptions::DETECT4, ""));
  const DimeDoubleRecallOptions defaults;
  EXPECT_DOUBLE_EQ(defaults.scaleFactor, Table::get_detect_opts(4).scaleFactor);
  EXPECT_EQ(defaults.numDecPlaces, Table::get_detect_opts(4).numDecPlaces);
}

// Two configurations alternate; a reader must see one of them whole.
TEST(DetectMode, ReadersSeeWholeRecordsWhileASetterRuns) {
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&] {
      while (!stop.load()) {
        const DimeDoubleRecallOptions o = Table::get_detect_opts(6);
        const bool first = o.scaleFactor == 2.0 && o.numDecPlaces == 1;
        const bool second = o.scaleFactor == 9.0 && o.numDecPlaces == 6;
        const bool initial = o.scaleFactor == DimeDoubleRecallOptions().scaleFactor;
        if (!first && !second && !initial) torn.fetch_add(1);
      }
    });
  for (int i = 0; i < 2000; ++i)
    Table::set_custom_opts(DastOptions::DETECT6, i % 2 ? "-factor 200 -num_dec_place 1" : "-factor 900 -num_dec_place 6");
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(0, torn.load());
}

}  // namespace
