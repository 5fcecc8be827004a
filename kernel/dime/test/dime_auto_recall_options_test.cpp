// Recall options of the AUTO method: the settings of every call mode, the
// option string, copies, and the saved "AUROP" block.
#include "kernel/dime/dime_auto_recall_options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_magic.h"

namespace {

struct ModeRow {
  DastOptions::Call mode;
  int minValue;
  int maxDist;
  TeraEval::Model model;
  TeraEval::Mode algorithm;
};

// Options "-min_value 150 -max_dist 30 -num_cands 77 -eval_type SUFFIX
// -eval_model LONG"; the detect rows at their defaults.
const ModeRow kRows[] = {
    {DastOptions::EMPTY, 150, 30, TeraEval::MAXIMUM, TeraEval::LEVENSHTEIN},
    {DastOptions::ARRAYOP, 150, 30, TeraEval::MAXIMUM, TeraEval::LEVENSHTEIN},
    {DastOptions::EXACT, 255, 255, TeraEval::MAXIMUM, TeraEval::EXACT},
    {DastOptions::COMPLETE, 150, 30, TeraEval::SHORT, TeraEval::PREFIX},
    {DastOptions::APPROX, 150, 30, TeraEval::LONG, TeraEval::SUFFIX},
    {DastOptions::DETECT, 150, 30, TeraEval::REDUNDANT, TeraEval::COVER},
    {DastOptions::DETECT0, 150, 30, TeraEval::MAXIMUM, TeraEval::SEQ},
    {DastOptions::DETECT1, 150, 30, TeraEval::PARTIAL, TeraEval::BLOCKEDIT},
    {DastOptions::DETECT2, 150, 30, TeraEval::PARTIAL, TeraEval::MID},
    {DastOptions::DETECT3, 150, 30, TeraEval::LONG, TeraEval::EXTEND},
    {DastOptions::DETECT4, 150, 30, TeraEval::LONG, TeraEval::CLOSE},
    {DastOptions::DETECT5, 150, 30, TeraEval::SHORT, TeraEval::FACTOR},
    {DastOptions::DETECT6, 150, 30, TeraEval::SHORT, TeraEval::SUFFIX},
    {DastOptions::DETECT7, 150, 30, TeraEval::MAXIMUM, TeraEval::POSITION},
    {DastOptions::DETECT8, 150, 30, TeraEval::QUERY, TeraEval::SUBSET},
    {DastOptions::DETECT9, 150, 30, TeraEval::ENTRY, TeraEval::SUPERSET},
    {DastOptions::FS_DETECT, 150, 30, TeraEval::MAXIMUM, TeraEval::LEVENSHTEIN},
    {DastOptions::FS_COMPLETE, 150, 30, TeraEval::MAXIMUM, TeraEval::LEVENSHTEIN},
};

TEST(AutoRecallOptions, SettingsOfEveryCallMode) {
  DimeAutoRecallOptions o;
  ASSERT_EQ(o.apply("-min_value 150 -max_dist 30 -num_cands 77 -eval_type SUFFIX -eval_model LONG"),
            0);
  for (const ModeRow& r : kRows) {
    SCOPED_TRACE(DastOptions::get_call_string(r.mode));
    EXPECT_EQ(o.get_min_value(r.mode), r.minValue);
    EXPECT_EQ(o.get_max_dist(r.mode), r.maxDist);
    EXPECT_EQ(o.get_num_cands(r.mode), 77);
    EXPECT_EQ(o.get_eval_model(r.mode), r.model);
    EXPECT_EQ(o.get_eval_mode(r.mode), r.algorithm);
  }
}

// The detect rows give algorithm and model only, read at every call; their
// limits never replace the common ones.
TEST(AutoRecallOptions, DetectRowsGiveAlgorithmAndModelOnly) {
  DimeAutoRecallOptions o;
  const int row = 4;
  int saved[EDIT_DETECT_COLUMNS];
  memcpy(saved, edit_detect_settings[row], sizeof saved);
  ASSERT_EQ(set_edit_detect_algorithm_enum(row, TeraEval::PREFIX, TeraEval::QUERY), 0);
  ASSERT_EQ(set_edit_detect_min(row, 10), 0);
  ASSERT_EQ(set_edit_detect_cands(row, 5), 0);
  EXPECT_EQ(o.get_eval_mode(DastOptions::DETECT4), TeraEval::PREFIX);
  EXPECT_EQ(o.get_eval_model(DastOptions::DETECT4), TeraEval::QUERY);
  EXPECT_EQ(o.get_min_value(DastOptions::DETECT4), 190);
  EXPECT_EQ(o.get_num_cands(DastOptions::DETECT4), 2500);
  memcpy(edit_detect_settings[row], saved, sizeof saved);
}

TEST(AutoRecallOptions, DefaultsAndOptionWord) {
  DimeAutoRecallOptions o;
  EXPECT_EQ(o.primaryOptions.minValue, 190);
  EXPECT_EQ(o.primaryOptions.maxDist, 255);
  EXPECT_EQ(o.primaryOptions.numCands, 2500);
  EXPECT_EQ(o.origWeight, 50);
  EXPECT_EQ(o.maxEdit, 2);
  EXPECT_EQ(o.evalModel, TeraEval::REDUNDANT);
  EXPECT_EQ(o.evalMode, TeraEval::LEVENSHTEIN);
  EXPECT_EQ(o.get_options(), TeraEval::TRANSPOSE);
  ASSERT_EQ(o.apply("-no_glob -no_transpose -split_unmapped"), 0);
  EXPECT_EQ(o.get_options(), TeraEval::NO_GLOB | TeraEval::SPLIT_AT_UNMAPPED);
}

TEST(AutoRecallOptions, ApplyResetsWhatIsNotNamed) {
  DimeAutoRecallOptions o;
  ASSERT_EQ(o.apply("-max_edit 3 -orig_weight 80 -complete_markers *~ -add_seps {-/} -no_glob"), 0);
  EXPECT_EQ(o.maxEdit, 3);
  EXPECT_EQ(o.origWeight, 80);
  EXPECT_STREQ(o.completeMarkers, "*~");
  EXPECT_STREQ(o.addSeparators, "-/");
  EXPECT_TRUE(o.noGlob);
  ASSERT_EQ(o.apply("-min_value 100"), 0);
  EXPECT_EQ(o.maxEdit, 2);
  EXPECT_EQ(o.origWeight, 50);
  EXPECT_STREQ(o.completeMarkers, "");
  EXPECT_FALSE(o.noGlob);
  EXPECT_EQ(o.primaryOptions.minValue, 100);
}

TEST(AutoRecallOptions, RefusedStringsChangeNothing) {
  DimeAutoRecallOptions o;
  ASSERT_EQ(o.apply("-max_edit 1"), 0);
  EXPECT_EQ(o.apply("-no_such_option 3"), -1);
  EXPECT_EQ(o.apply("-eval_model NOMODEL"), -1);
  EXPECT_EQ(o.apply("-eval_type NOMODE"), -1);
  EXPECT_EQ(o.maxEdit, 1);
  EXPECT_EQ(o.evalModel, TeraEval::REDUNDANT);
  EXPECT_EQ(o.evalMode, TeraEval::LEVENSHTEIN);
}

TEST(AutoRecallOptions, ConfigureCopiesEverything) {
  DimeAutoRecallOptions a, b;
  ASSERT_EQ(b.apply("-min_value 99 -max_dist 9 -num_cands 3 -no_transpose -split_unmapped "
                    "-complete_markers + -add_seps , -orig_weight 20 -max_edit 1 "
                    "-eval_type PREFIX -eval_model QUERY"),
            0);
  ASSERT_EQ(a.configure(&b), 0);
  ASSERT_EQ(b.apply(""), 0);  // the copies do not share b's strings
  EXPECT_EQ(a.primaryOptions.minValue, 99);
  EXPECT_EQ(a.primaryOptions.maxDist, 9);
  EXPECT_EQ(a.primaryOptions.numCands, 3);
  EXPECT_TRUE(a.noTranspose);
  EXPECT_TRUE(a.splitAtUnmapped);
  EXPECT_STREQ(a.completeMarkers, "+");
  EXPECT_STREQ(a.addSeparators, ",");
  EXPECT_EQ(a.origWeight, 20);
  EXPECT_EQ(a.maxEdit, 1);
  EXPECT_EQ(a.evalMode, TeraEval::PREFIX);
  EXPECT_EQ(a.evalModel, TeraEval::QUERY);
  EXPECT_EQ(a.configure(nullptr), -1);
}

std::string block(const DimeAutoRecallOptions& o) {
  return zod_test::image_of([&](ZodFile* f) { EXPECT_EQ(o.save(f), 0); });
}

int read_block(DimeAutoRecallOptions* o, const std::string& bytes) {
  std::vector<uint64_t> words(bytes.size() / 8 + 1);
  memcpy(words.data(), bytes.data(), bytes.size());
  ZodFile f;
  if (f.init_read(reinterpret_cast<const char*>(words.data()), (VInt)bytes.size()) != 0) return -9;
  try {
    return o->read(&f);
  } catch (const ZodException&) {
    return -8;  // the file layer refused a read past the end
  }
}

TEST(AutoRecallOptions, SavedBlockRoundTrip) {
  DimeAutoRecallOptions o;
  ASSERT_EQ(o.apply("-min_value 99 -max_dist 9 -num_cands 3 -no_glob -split_unmapped "
                    "-complete_markers *+ -add_seps - -orig_weight 20 -max_edit 1 "
                    "-eval_type PREFIX -eval_model QUERY"),
            0);
  const std::string bytes = block(o);
  DimeAutoRecallOptions back;
  ASSERT_EQ(read_block(&back, bytes), 0);
  EXPECT_EQ(block(back), bytes);
  EXPECT_STREQ(back.completeMarkers, "*+");
  EXPECT_EQ(back.evalMode, TeraEval::PREFIX);
  EXPECT_EQ(back.evalModel, TeraEval::QUERY);
  // The model is saved before the algorithm.
  int last[2];
  memcpy(last, bytes.data() + bytes.size() - 8, 8);
  EXPECT_EQ(last[0], TeraEval::QUERY);
  EXPECT_EQ(last[1], TeraEval::PREFIX);
}

TEST(AutoRecallOptions, CorruptBlocksAreRefusedAndChangeNothing) {
  DimeAutoRecallOptions o;
  ASSERT_EQ(o.apply("-complete_markers *"), 0);
  const std::string bytes = block(o);
  for (size_t n = 0; n < bytes.size(); ++n) {
    DimeAutoRecallOptions back;
    EXPECT_LT(read_block(&back, bytes.substr(0, n)), 0) << n;
    EXPECT_EQ(back.maxEdit, 2);
    EXPECT_STREQ(back.completeMarkers, "");
  }
  std::string other = bytes;
  const int edrop = magic_number("EDROP");
  memcpy(other.data(), &edrop, 4);
  DimeAutoRecallOptions back;
  EXPECT_LT(read_block(&back, other), 0);
  for (int bad : {-2, 99}) {
    for (size_t offset : {bytes.size() - 8, bytes.size() - 4}) {
      std::string damaged = bytes;
      memcpy(damaged.data() + offset, &bad, 4);
      EXPECT_LT(read_block(&back, damaged), 0) << bad << " at " << offset;
    }
  }
}

}  // namespace
