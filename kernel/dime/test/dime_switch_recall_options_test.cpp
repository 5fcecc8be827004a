// The recall options of the SWITCH strategy: defaults, parsing (unknown
// names refused, options not named reset), the saved "SWROP" block byte for
// byte, and the detect-mode sets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dime/dime_detect_mode.h"
#include "kernel/dime/dime_switch_recall_options.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_options_parser.h"

namespace {

std::string image(const DimeSwitchRecallOptions& o) {
  return zod_test::image_of([&](ZodFile* f) { o.save(f); });
}

TEST(SwitchRecallOptions, DefaultsAndTheParserOrder) {
  DimeSwitchRecallOptions o;
  EXPECT_FALSE(o.bestPattern);
  EXPECT_FALSE(o.localizePattern);
  EXPECT_EQ(o.patternMode, TeraEval::LEVENSHTEIN);
  EXPECT_EQ(o.patternModel, TeraEval::REDUNDANT);
  EXPECT_EQ(o.subMode, DastOptions::APPROX);
  EXPECT_EQ(o.patternOpts.minValue, 190);
  EXPECT_EQ(o.patternOpts.maxDist, 255);
  EXPECT_EQ(o.patternOpts.numCands, 2500);
  ZodOptionsParser* p = DimeSwitchRecallOptions::get_parser();
  EXPECT_EQ(p->get_num_opts(), 8);
  // The plain limits are not the strategy's: they come from its sub-methods.
  DimeSwitchRecallOptions refused;
  zod_test::ScopedCollect scope;
  EXPECT_EQ(refused.apply("-min_value 100", &scope.collect), -1);
}

struct ApplyCase {
  const char* options;
  int rc;
  bool best, localize;
  TeraEval::Mode mode;
  TeraEval::Model model;
  DastOptions::Call sub;
  int min, dist, cands;
};

TEST(SwitchRecallOptions, ApplyResetsWhatItDoesNotName) {
  const ApplyCase cases[] = {
      {"", 0, false, false, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, DastOptions::APPROX, 190, 255, 2500},
      {"-best_pattern_only", 0, true, false, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, DastOptions::APPROX, 190,
       255, 2500},
      {"-localize_pattern -pattern_mode PREFIX -pattern_model QUERY", 0, false, true, TeraEval::PREFIX,
       TeraEval::QUERY, DastOptions::APPROX, 190, 255, 2500},
      {"-sub_mode EXACT -pattern_num_cands 10", 0, false, false, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT,
       DastOptions::EXACT, 190, 255, 10},
      {"-pattern_max_dist 20", 0, false, false, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, DastOptions::APPROX,
       190, 20, 2500},
      {"-pattern_min_value 300 -pattern_max_dist -4", 0, false, false, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT,
       DastOptions::APPROX, 300, -4, 2500},
  };
  DimeSwitchRecallOptions o;
  for (const ApplyCase& c : cases) {
    ASSERT_EQ(o.apply(c.options), c.rc) << c.options;
    EXPECT_EQ(o.bestPattern, c.best) << c.options;
    EXPECT_EQ(o.localizePattern, c.localize) << c.options;
    EXPECT_EQ(o.patternMode, c.mode) << c.options;
    EXPECT_EQ(o.patternModel, c.model) << c.options;
    EXPECT_EQ(o.subMode, c.sub) << c.options;
    EXPECT_EQ(o.patternOpts.minValue, c.min) << c.options;
    EXPECT_EQ(o.patternOpts.maxDist, c.dist) << c.options;
    EXPECT_EQ(o.patternOpts.numCands, c.cands) << c.options;
  }
}

TEST(SwitchRecallOptions, UnknownNamesAreRefusedNamingTheChoices) {
  const struct {
    const char* options;
    const char* message;
  } cases[] = {
      {"-pattern_mode LEVENSTEIN", "Unknown pattern_mode 'LEVENSTEIN'"},
      {"-pattern_model NONE", "Unknown pattern_model 'NONE'"},
      {"-sub_mode SOMETIMES", "Unknown sub_mode 'SOMETIMES'"},
      {"-no_such_option 1", nullptr},
  };
  for (const auto& c : cases) {
    DimeSwitchRecallOptions o;
    ASSERT_EQ(o.apply("-best_pattern_only"), 0);
    zod_test::ScopedCollect scope;
    EXPECT_EQ(o.apply(c.options, &scope.collect), -1) << c.options;
    if (c.message != nullptr) {
      EXPECT_TRUE(scope.collect.has(c.message)) << c.options;
    }
    // A refused string changes nothing.
    EXPECT_TRUE(o.bestPattern) << c.options;
  }
}

TEST(SwitchRecallOptions, TheSavedBlockByteForByte) {
  DimeSwitchRecallOptions o;
  ASSERT_EQ(o.apply("-best_pattern_only -pattern_mode PREFIX -pattern_model QUERY -sub_mode EXACT "
                    "-pattern_min_value 150 -pattern_max_dist 20 -pattern_num_cands 7"),
            0);
  const std::string img = image(o);
  // magic, two bools, the call mode, mode, model, then the three limits.
  std::string want(4, 0);
  const int code = magic_number("SWROP");
  memcpy(&want[0], &code, 4);
  want += std::string("\x01\x00\x00\x00", 4);
  for (int v : {(int)DastOptions::EXACT, (int)TeraEval::PREFIX, (int)TeraEval::QUERY, 150, 20, 7})
    want += std::string((const char*)&v, 4);
  EXPECT_EQ(img, want);
  DimeSwitchRecallOptions back;
  ZodFile in;
  ASSERT_EQ(in.init_read(img.data(), (VInt)img.size()), 0);
  ASSERT_EQ(back.read(&in), 0);
  EXPECT_EQ(image(back), img);
}

TEST(SwitchRecallOptions, ReadRefusesAnotherMagicAShortBlockAndUnknownNumbers) {
  DimeSwitchRecallOptions o;
  const std::string img = image(o);
  zod_test::ScopedCollect scope;
  for (size_t cut = 0; cut < img.size(); ++cut) {
    ZodFile in;
    ASSERT_EQ(in.init_read(img.data(), (VInt)cut), 0);
    DimeSwitchRecallOptions r;
    EXPECT_LT(dime_test::guarded_read(&r, &in), 0) << cut;
  }
  for (size_t at : {0u, 8u, 12u, 16u}) {
    std::string bad = img;
    const int junk = 999;
    memcpy(&bad[at], &junk, 4);
    ZodFile in;
    ASSERT_EQ(in.init_read(bad.data(), (VInt)bad.size()), 0);
    DimeSwitchRecallOptions r;
    ASSERT_EQ(r.apply("-best_pattern_only"), 0);
    EXPECT_EQ(r.read(&in), -1) << at;
    EXPECT_TRUE(r.bestPattern);
  }
}

TEST(SwitchRecallOptions, DetectModeSetsAreReplacedWholeAndReadAsCopies) {
  using Sets = DetectModeResource<DimeSwitchRecallOptions>;
  EXPECT_EQ(Sets::set_custom_opts(DastOptions::APPROX, "-best_pattern_only"), -1);
  ASSERT_EQ(Sets::set_custom_opts(DastOptions::DETECT9, "-best_pattern_only -sub_mode EXACT"), 9);
  EXPECT_TRUE(Sets::get_detect_opts(9).bestPattern);
  EXPECT_EQ(Sets::get_detect_opts(9).subMode, DastOptions::EXACT);
  EXPECT_FALSE(Sets::get_detect_opts(8).bestPattern);
  // A writer swaps two whole sets while readers copy: a reader never sees
  // half of one (both fields always belong to the same set).
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&] {
      while (!stop) {
        const DimeSwitchRecallOptions o = Sets::get_detect_opts(9);
        torn += o.bestPattern != (o.subMode == DastOptions::EXACT);
      }
    });
  for (int i = 0; i < 300; ++i)
    Sets::set_custom_opts(DastOptions::DETECT9, i % 2 ? "-best_pattern_only -sub_mode EXACT" : "");
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  Sets::set_custom_opts(DastOptions::DETECT9, "");
}

}  // namespace
