// Recall options of the FULLTEXT method: defaults, the option string, the
// settings of every call mode, copies and the saved "FTROP" block.
#include "kernel/dime/dime_fulltext_recall_options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_options_parser.h"

namespace {

std::string block(const DimeFulltextRecallOptions& o) {
  return zod_test::image_of([&](ZodFile* f) { EXPECT_EQ(o.save(f), 0); });
}

int read_block(DimeFulltextRecallOptions* o, const std::string& bytes) {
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

int int_at(const std::string& bytes, size_t offset) {
  int value;
  memcpy(&value, bytes.data() + offset, 4);
  return value;
}

TEST(FulltextRecallOptions, DefaultsOfANewSetAndOfTheParser) {
  DimeFulltextRecallOptions o;
  EXPECT_EQ(o.primaryOptions.minValue, 190);
  EXPECT_EQ(o.primaryOptions.maxDist, 255);
  EXPECT_EQ(o.primaryOptions.numCands, 2500);
  EXPECT_FALSE(o.normTermFrequency);
  EXPECT_FALSE(o.doDecompose);
  EXPECT_FALSE(o.doCompletion);
  EXPECT_FALSE(o.noTranspose);
  EXPECT_EQ(o.sequenceBonus, 5);
  EXPECT_EQ(o.maxProximity, 16);
  EXPECT_EQ(o.firstWordFactor, 5);
  EXPECT_EQ(o.positionFactor, 5);
  EXPECT_EQ(o.teaserLength, 32768);
  EXPECT_EQ(o.origWeight, 50);
  EXPECT_STREQ(o.prefixMarker, "<b>");
  EXPECT_STREQ(o.postfixMarker, "</b>");
  EXPECT_EQ(o.evalModel, TeraEval::REDUNDANT);
  EXPECT_EQ(o.evalAlgorithm, TeraEval::LEVENSHTEIN);
  // An empty option string gives the same set: same bytes.
  DimeFulltextRecallOptions parsed;
  ASSERT_EQ(parsed.apply("-teaser_length 5 -norm_tf"), 0);
  ASSERT_EQ(parsed.apply(""), 0);
  EXPECT_EQ(block(parsed), block(o));
}

TEST(FulltextRecallOptions, EveryOptionReachesItsMember) {
  DimeFulltextRecallOptions o;
  ASSERT_EQ(o.apply("-norm_tf -do_decompose -no_transpose -sequence_bonus 7 -max_prox 9 "
                    "-first_word_factor 11 -position_factor 13 -teaser_length 400 "
                    "-orig_weight 70 -prefix [[ -postfix ]] -eval_model long -eval_mode PREFIX "
                    "-min_value 120 -max_dist 40 -num_cands 33"),
            0);
  EXPECT_TRUE(o.normTermFrequency);
  EXPECT_TRUE(o.doDecompose);
  EXPECT_FALSE(o.doCompletion);
  EXPECT_TRUE(o.noTranspose);
  EXPECT_EQ(o.sequenceBonus, 7);
  EXPECT_EQ(o.maxProximity, 9);
  EXPECT_EQ(o.firstWordFactor, 11);
  EXPECT_EQ(o.positionFactor, 13);
  EXPECT_EQ(o.teaserLength, 400);
  EXPECT_EQ(o.origWeight, 70);
  EXPECT_STREQ(o.prefixMarker, "[[");
  EXPECT_STREQ(o.postfixMarker, "]]");
  EXPECT_EQ(o.evalModel, TeraEval::LONG);
  EXPECT_EQ(o.evalAlgorithm, TeraEval::PREFIX);
  EXPECT_EQ(o.primaryOptions.minValue, 120);
  EXPECT_EQ(o.primaryOptions.maxDist, 40);
  EXPECT_EQ(o.primaryOptions.numCands, 33);
}

TEST(FulltextRecallOptions, RefusedStringsChangeNothing) {
  DimeFulltextRecallOptions o;
  ASSERT_EQ(o.apply("-sequence_bonus 8 -prefix <i>"), 0);
  const std::string before = block(o);
  DimeFulltextRecallOptions edge;
  EXPECT_EQ(edge.apply("-sequence_bonus -1000000 -orig_weight 1000000 -teaser_length 1073741824"),
            0);
  for (const char* bad :
       {"-eval_model NOMODEL", "-eval_mode NOMODE", "-no_such_option 3", "-eval_model {}",
        "-sequence_bonus 3 -eval_mode NOMODE", "-sequence_bonus 1000001",
        "-position_factor -1000001", "-orig_weight 2000000000", "-teaser_length -1",
        "-teaser_length 1073741825"}) {
    EXPECT_EQ(o.apply(bad), -1) << bad;
    EXPECT_EQ(block(o), before) << bad;
  }
}

TEST(FulltextRecallOptions, DetectModesReadTheirRowNoTransposeOnlyTheOthers) {
  DimeFulltextRecallOptions o;
  ASSERT_EQ(o.apply("-min_value 150 -max_dist 30 -num_cands 77 -no_transpose "
                    "-eval_model LONG -eval_mode SUFFIX"),
            0);
  const DastOptions::Call plain[] = {DastOptions::EXACT, DastOptions::COMPLETE, DastOptions::APPROX,
                                     DastOptions::DETECT, DastOptions::FS_DETECT};
  for (DastOptions::Call mode : plain) {
    SCOPED_TRACE(DastOptions::get_call_string(mode));
    EXPECT_EQ(o.get_min_value(mode), 150);
    EXPECT_EQ(o.get_max_dist(mode), 30);
    EXPECT_EQ(o.get_num_cands(mode), 77);
    EXPECT_EQ(o.get_eval_model(mode), TeraEval::LONG);
    EXPECT_EQ(o.get_eval_algorithm(mode), TeraEval::SUFFIX);
    EXPECT_FALSE(o.get_transpose(mode));
  }
  for (int n = 0; n < EDIT_DETECT_ROWS; ++n) {
    auto mode = (DastOptions::Call)(DastOptions::DETECT0 + n);
    SCOPED_TRACE(n);
    EXPECT_EQ(o.get_eval_algorithm(mode), edit_detect_settings[n][EDIT_DETECT_MODE]);
    EXPECT_EQ(o.get_eval_model(mode), edit_detect_settings[n][EDIT_DETECT_MODEL]);
    EXPECT_EQ(o.get_transpose(mode), edit_detect_settings[n][EDIT_DETECT_TRANSPOSE] != 0);
    EXPECT_EQ(o.get_min_value(mode), 150);  // the rows hold no limits by default
    EXPECT_EQ(o.get_num_cands(mode), 77);
  }
}

TEST(FulltextRecallOptions, Detect3TakesTheRowsLimitsWhereItHoldsThem) {
  DimeFulltextRecallOptions o;
  ASSERT_EQ(o.apply("-min_value 150"), 0);
  dime_test::SavedRow guard(3);
  EXPECT_EQ(o.get_min_value(DastOptions::DETECT3), 150);
  ASSERT_EQ(set_edit_detect_min(3, 222), 0);
  ASSERT_EQ(set_edit_detect_cands(3, 12), 0);
  ASSERT_EQ(set_edit_detect_option_transpose(3, 0), 0);
  EXPECT_EQ(o.get_min_value(DastOptions::DETECT3), 222);
  EXPECT_EQ(o.get_num_cands(DastOptions::DETECT3), 12);
  EXPECT_EQ(o.get_max_dist(DastOptions::DETECT3), 255);
  EXPECT_FALSE(o.get_transpose(DastOptions::DETECT3));
  // Other rows and modes keep the options.
  EXPECT_EQ(o.get_min_value(DastOptions::DETECT4), 150);
  EXPECT_EQ(o.get_min_value(DastOptions::APPROX), 150);
  EXPECT_TRUE(o.get_transpose(DastOptions::APPROX));
}

TEST(FulltextRecallOptions, CompletionForCompleteOrWhenSet) {
  DimeFulltextRecallOptions o;
  EXPECT_TRUE(o.get_completion(DastOptions::COMPLETE));
  EXPECT_FALSE(o.get_completion(DastOptions::APPROX));
  o.doCompletion = true;
  EXPECT_TRUE(o.get_completion(DastOptions::APPROX));
  EXPECT_TRUE(o.get_completion(DastOptions::DETECT5));
}

TEST(FulltextRecallOptions, ConfigureCopiesEverythingTheMarkersAsCopies) {
  DimeFulltextRecallOptions a, b;
  ASSERT_EQ(b.apply("-norm_tf -sequence_bonus 2 -max_prox 3 -teaser_length 99 -prefix << "
                    "-postfix >> -eval_model QUERY -eval_mode BLOCK -min_value 101"),
            0);
  b.doCompletion = true;
  const std::string want = block(b);
  ASSERT_EQ(a.configure(&b), 0);
  EXPECT_EQ(block(a), want);
  EXPECT_NE(a.prefixMarker, b.prefixMarker);
  ASSERT_EQ(b.apply(""), 0);
  EXPECT_EQ(block(a), want);
  EXPECT_EQ(a.configure(nullptr), -1);
  EXPECT_EQ(a.configure(&a), 0);
  EXPECT_EQ(block(a), want);
}

TEST(FulltextRecallOptions, SavedBlockLayoutAndRoundTrip) {
  DimeFulltextRecallOptions o;
  ASSERT_EQ(o.apply("-norm_tf -no_transpose -sequence_bonus 7 -max_prox 9 -first_word_factor 11 "
                    "-position_factor 13 -teaser_length 400 -orig_weight 70 -prefix [ "
                    "-postfix ] -eval_model LONG -eval_mode PREFIX -min_value 120 -max_dist 40 "
                    "-num_cands 33"),
            0);
  o.doCompletion = true;
  const std::string bytes = block(o);
  EXPECT_EQ(int_at(bytes, 0), magic_number("FTROP"));
  EXPECT_EQ(int_at(bytes, 4), 120);
  EXPECT_EQ(int_at(bytes, 8), 40);
  EXPECT_EQ(int_at(bytes, 12), 33);
  EXPECT_EQ(std::string(bytes.data() + 16, 4), std::string("\1\0\1\1", 4));
  const int ints[] = {7, 9, 11, 13, 400, 70};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(int_at(bytes, 20 + 4 * k), ints[k]) << k;
  // Algorithm, then model, close the block.
  EXPECT_EQ(int_at(bytes, bytes.size() - 8), TeraEval::PREFIX);
  EXPECT_EQ(int_at(bytes, bytes.size() - 4), TeraEval::LONG);
  DimeFulltextRecallOptions back;
  ASSERT_EQ(read_block(&back, bytes), 0);
  EXPECT_EQ(block(back), bytes);
  EXPECT_TRUE(back.doCompletion);
  EXPECT_STREQ(back.prefixMarker, "[");
  EXPECT_STREQ(back.postfixMarker, "]");
}

TEST(FulltextRecallOptions, NullMarkersSurviveTheRoundTrip) {
  DimeFulltextRecallOptions o;
  o.prefixMarker = nullptr;
  const std::string bytes = block(o);
  DimeFulltextRecallOptions back;
  ASSERT_EQ(read_block(&back, bytes), 0);
  EXPECT_EQ(back.prefixMarker, nullptr);
  EXPECT_STREQ(back.postfixMarker, "</b>");
  EXPECT_EQ(block(back), bytes);
}

TEST(FulltextRecallOptions, CorruptBlocksAreRefusedAndChangeNothing) {
  DimeFulltextRecallOptions o;
  ASSERT_EQ(o.apply("-sequence_bonus 9 -prefix <em>"), 0);
  const std::string bytes = block(o);
  const std::string fresh = block(DimeFulltextRecallOptions());
  for (size_t n = 0; n < bytes.size(); ++n) {
    DimeFulltextRecallOptions back;
    EXPECT_LT(read_block(&back, bytes.substr(0, n)), 0) << n;
    EXPECT_EQ(block(back), fresh) << n;
  }
  std::string other = bytes;
  const int edrop = magic_number("EDROP");
  memcpy(other.data(), &edrop, 4);
  DimeFulltextRecallOptions back;
  EXPECT_LT(read_block(&back, other), 0);
  // Scoring values the recall would overflow with: the six ints at 20..43.
  for (size_t offset = 20; offset < 44; offset += 4) {
    for (int bad : {-2000000000, 2000000000}) {
      std::string damaged = bytes;
      memcpy(damaged.data() + offset, &bad, 4);
      EXPECT_LT(read_block(&back, damaged), 0) << bad << " at " << offset;
      EXPECT_EQ(block(back), fresh);
    }
  }
  for (int bad : {-2, 99}) {
    for (size_t offset : {bytes.size() - 8, bytes.size() - 4}) {
      std::string damaged = bytes;
      memcpy(damaged.data() + offset, &bad, 4);
      EXPECT_LT(read_block(&back, damaged), 0) << bad << " at " << offset;
      EXPECT_EQ(block(back), fresh);
    }
  }
}

TEST(FulltextRecallOptions, ParserRegisteredUnderFulltext) {
  EXPECT_EQ(dast_recall_options_parser("FULLTEXT", nullptr),
            DimeFulltextRecallOptions::get_parser());
  EXPECT_EQ(dast_recall_options_parser("fulltext", nullptr),
            DimeFulltextRecallOptions::get_parser());
  const std::string defaults = get_recall_options_defaults("FULLTEXT");
  for (const char* want : {"-sequence_bonus 5", "-max_prox 16", "-teaser_length 32768",
                           "-orig_weight 50", "-num_cands 2500", "-min_value 190"})
    EXPECT_NE(defaults.find(want), std::string::npos) << want << " in " << defaults;
}

}  // namespace

namespace {

// Seeds of fuzz/dime_fulltext_recall_options: blocks the options write (with
// ZANDREL_WRITE_SEEDS naming the corpus root they are written there).
TEST(FulltextRecallOptions, FuzzSeedsReadBack) {
  std::vector<std::string> seeds;
  for (const char* opts :
       {"", "-norm_tf -do_decompose -no_transpose -prefix [ -postfix ]",
        "-eval_model LONG -eval_mode PREFIX -min_value 99 -teaser_length 10",
        "-sequence_bonus 0 -max_prox 1 -first_word_factor 0 -position_factor 100 -prefix {}"}) {
    DimeFulltextRecallOptions o;
    ASSERT_EQ(o.apply(opts), 0) << opts;
    seeds.push_back(block(o));
  }
  DimeFulltextRecallOptions no_markers;
  no_markers.prefixMarker = nullptr;
  no_markers.postfixMarker = nullptr;
  no_markers.doCompletion = true;
  seeds.push_back(block(no_markers));
  for (const std::string& s : seeds) {
    DimeFulltextRecallOptions back;
    ASSERT_EQ(read_block(&back, s), 0);
    EXPECT_EQ(block(back), s);
  }
  const char* root = getenv("ZANDREL_WRITE_SEEDS");
  if (root == nullptr || *root == 0) return;
  std::string target = std::string(root) + "/dime_fulltext_recall_options";
  mkdir(root, 0777);
  mkdir(target.c_str(), 0777);
  for (size_t i = 0; i < seeds.size(); ++i)
    zod_test::spit(target + "/seed-" + std::to_string(i), seeds[i]);
}

}  // namespace
