// Recall options of WORDS, STREET, PREMISE and POSTCODE: defaults, option
// strings, position weights, settings per call mode, copies and the saved
// blocks (byte for byte through every way of reading).
#include "kernel/dime/dime_recall_options_words.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"

namespace {

using zod_test::Loaded;
using zod_test::TempDir;

template <class T>
std::string block(const T& o) {
  return zod_test::image_of([&](ZodFile* f) { EXPECT_EQ(o.save(f), 0); });
}

template <class T>
int read_block(T* o, const std::string& bytes) {
  std::vector<uint64_t> words(bytes.size() / 8 + 1);
  memcpy(words.data(), bytes.data(), bytes.size());
  ZodFile f;
  if (f.init_read(reinterpret_cast<const char*>(words.data()), (VInt)bytes.size()) != 0) return -9;
  try {
    return o->read(&f);
  } catch (const ZodException&) {
    return -8;
  }
}

// Save, read streamed, copied and mapped, save again: the same bytes.
template <class T>
void expect_same_bytes_every_way(const T& o) {
  TempDir dir;
  const std::string bytes = zod_test::save_image(dir.file("opts"), [&](ZodFile* f) {
    EXPECT_EQ(o.save(f), 0);
  });
  for (zod_test::Mode mode : zod_test::kModes) {
    SCOPED_TRACE(zod_test::mode_name(mode));
    Loaded in(mode, dir.next_file(".img"), bytes);
    ASSERT_TRUE(in.ok);
    T back;
    ASSERT_EQ(back.read(&in.file), 0);
    EXPECT_EQ(block(back), bytes);
  }
}

// ---------------------------------------------------------------- weights

struct WeightRow {
  const char* text;
  int result;
  int expectedLen;
  int totalWeight;
  std::vector<int> first;  // the first weights; the rest repeat the last
};

const WeightRow kWeightRows[] = {
    {"5-4-3-2-1", 5, 5, 15, {5, 4, 3, 2, 1}},
    {"3-2", 2, 2, 5, {3, 2}},
    {"7", 1, 1, 7, {7}},
    {"0-0-1", 3, 3, 1, {0, 0, 1}},
    {"10-0", 2, 2, 10, {10, 0}},
    {"0-0", -1, 0, 0, {}},
    {"0", -1, 0, 0, {}},
    {"", -1, 0, 0, {}},
    {"5--1", -1, 0, 0, {}},
    {"5-x", -1, 0, 0, {}},
    {"5-", -1, 0, 0, {}},
    {"99999999999-1", -1, 0, 0, {}},
    {"2147483647-1", -1, 0, 0, {}},
};

TEST(PostCodeRecallOptions, WeightStringsTable) {
  for (const WeightRow& r : kWeightRows) {
    SCOPED_TRACE(r.text);
    DimePostCodeRecallOptions o;
    ASSERT_EQ(o.set_weights("9-8-7"), 3);
    EXPECT_EQ(o.set_weights(r.text), r.result);
    if (r.result < 0) {
      // A refused string leaves the set as it was.
      EXPECT_EQ(o.expectedLen, 3);
      EXPECT_EQ(o.totalWeight, 24);
      EXPECT_EQ(o.weightsArray[0], 9);
      EXPECT_EQ(o.weightsArray[31], 7);
      continue;
    }
    EXPECT_EQ(o.expectedLen, r.expectedLen);
    EXPECT_EQ(o.totalWeight, r.totalWeight);
    for (int i = 0; i < DimePostCodeRecallOptions::MAX_WEIGHTS; i++) {
      int want = i < (int)r.first.size() ? r.first[i] : r.first.back();
      EXPECT_EQ(o.weightsArray[i], want) << i;
    }
  }
  DimePostCodeRecallOptions o;
  EXPECT_EQ(o.set_weights(nullptr), -1);
  EXPECT_EQ(o.expectedLen, 5);
}

TEST(PostCodeRecallOptions, AtMostThirtyTwoWeights) {
  std::string text;
  for (int i = 1; i <= 40; i++) text += (i > 1 ? "-" : "") + std::to_string(i);
  DimePostCodeRecallOptions o;
  EXPECT_EQ(o.set_weights(text.c_str()), 32);
  EXPECT_EQ(o.expectedLen, 32);
  EXPECT_EQ(o.totalWeight, 32 * 33 / 2);
  EXPECT_EQ(o.weightsArray[31], 32);
}

// A refused weight string in the middle of an option string leaves every
// option, the weights and their sum as they were.
TEST(PostCodeRecallOptions, RefusedWeightsChangeNothing) {
  DimePostCodeRecallOptions o;
  ASSERT_EQ(o.apply("-weight_str 6-1 -min_value 100 -lead_zero_pen 7"), 0);
  EXPECT_EQ(o.apply("-weight_str 9-9-9-0-x -min_value 50 -lead_zero_pen 1"), -1);
  EXPECT_EQ(o.apply("-weight_str 0-0 -min_value 50"), -1);
  EXPECT_EQ(o.expectedLen, 2);
  EXPECT_EQ(o.totalWeight, 7);
  EXPECT_EQ(o.weightsArray[0], 6);
  EXPECT_EQ(o.weightsArray[1], 1);
  EXPECT_EQ(o.weightsArray[2], 1);
  EXPECT_EQ(o.primaryOptions.minValue, 100);
  EXPECT_EQ(o.leadZeroPenalty, 7);
}

TEST(PostCodeRecallOptions, DefaultsAndOptions) {
  DimePostCodeRecallOptions o;
  EXPECT_EQ(o.get_min_value(), 190);
  EXPECT_EQ(o.get_max_dist(), 255);
  EXPECT_EQ(o.get_num_cands(), 2500);
  EXPECT_EQ(o.get_auto_max_edit(), 3);
  EXPECT_EQ(o.get_restricted_length(), 2);
  EXPECT_EQ(o.get_lead_zero_penalty(), 20);
  EXPECT_EQ(o.get_length_penalty(), 0);
  EXPECT_EQ(o.get_eval_mode(), TeraEval::LEVENSHTEIN);
  EXPECT_EQ(o.get_expected_len(), 5);
  EXPECT_EQ(o.get_total_weight(), 15);
  EXPECT_FALSE(o.no_glob() || o.no_transpose() || o.leven_comp());
  ASSERT_EQ(o.apply("-no_glob -no_transpose -leven_comp -restricted_length 0 -auto_max_edit 1 "
                    "-lead_zero_pen 30 -length_pen 4 -eval_mode PREFIX -weight_str 2-1 "
                    "-min_value 10 -max_dist 20 -num_cands 30"),
            0);
  EXPECT_TRUE(o.no_glob() && o.no_transpose() && o.leven_comp());
  EXPECT_EQ(o.get_restricted_length(), 0);
  EXPECT_EQ(o.get_auto_max_edit(), 1);
  EXPECT_EQ(o.get_lead_zero_penalty(), 30);
  EXPECT_EQ(o.get_length_penalty(), 4);
  EXPECT_EQ(o.get_eval_mode(), TeraEval::PREFIX);
  EXPECT_EQ(o.get_expected_len(), 2);
  EXPECT_EQ(o.get_total_weight(), 3);
  EXPECT_EQ(o.get_min_value(), 10);
  EXPECT_EQ(o.get_max_dist(), 20);
  EXPECT_EQ(o.get_num_cands(), 30);
  // Options not named take their defaults again.
  ASSERT_EQ(o.apply(""), 0);
  EXPECT_EQ(o.get_expected_len(), 5);
  EXPECT_EQ(o.get_total_weight(), 15);
  EXPECT_FALSE(o.no_glob());
  EXPECT_EQ(o.apply("-eval_mode NOMODE"), -1);
  EXPECT_EQ(o.apply("-no_such 1"), -1);
}

// `totalWeight` is neither copied nor saved: it stays the set's own.
TEST(PostCodeRecallOptions, TotalWeightStaysOwn) {
  DimePostCodeRecallOptions a, b;
  ASSERT_EQ(b.apply("-weight_str 8-8 -auto_max_edit 1"), 0);
  ASSERT_EQ(a.configure(&b), 0);
  EXPECT_EQ(a.expectedLen, 2);
  EXPECT_EQ(a.weightsArray[0], 8);
  EXPECT_EQ(a.autoMaxEdit, 1);
  EXPECT_EQ(a.totalWeight, 15);
  DimePostCodeRecallOptions c;
  ASSERT_EQ(read_block(&c, block(b)), 0);
  EXPECT_EQ(c.expectedLen, 2);
  EXPECT_EQ(c.totalWeight, 15);
  EXPECT_EQ(a.configure(nullptr), -1);
}

TEST(PostCodeRecallOptions, SavedLayout) {
  DimePostCodeRecallOptions o;
  ASSERT_EQ(o.apply("-no_transpose -weight_str 4-3 -lead_zero_pen 11"), 0);
  const std::string bytes = block(o);
  // tag, 3 ints, 3 bools padded to 4, 6 ints, 32 weights
  ASSERT_EQ(bytes.size(), (size_t)(4 + 12 + 4 + 24 + 128));
  int tag;
  memcpy(&tag, bytes.data(), 4);
  EXPECT_EQ(tag, magic_number("PCROP"));
  EXPECT_EQ(bytes[16], 0);
  EXPECT_EQ(bytes[17], 1);
  int ints[6];
  memcpy(ints, bytes.data() + 20, sizeof ints);
  EXPECT_EQ(ints[0], 3);   // autoMaxEdit
  EXPECT_EQ(ints[1], 2);   // restrictedLength
  EXPECT_EQ(ints[2], 11);  // leadZeroPenalty
  EXPECT_EQ(ints[5], 2);   // expectedLen
  int w[32];
  memcpy(w, bytes.data() + 44, sizeof w);
  EXPECT_EQ(w[0], 4);
  EXPECT_EQ(w[31], 3);
}

// ---------------------------------------------------------------- WORDS

TEST(WordsRecallOptions, Defaults) {
  DimeWordsRecallOptions o;
  EXPECT_EQ(o.get_min_value(DastOptions::APPROX), 190);
  EXPECT_EQ(o.get_max_dist(DastOptions::APPROX), 255);
  EXPECT_EQ(o.get_num_cands(DastOptions::APPROX), 2500);
  EXPECT_EQ(o.get_single_min_qual(), 165);
  EXPECT_EQ(o.get_single_max_edit(), 3);
  EXPECT_EQ(o.get_orig_weight(), 50);
  EXPECT_EQ(o.get_complete_markers(), nullptr);
  EXPECT_EQ(o.get_eval_model(DastOptions::APPROX), TeraEval::SHORT);
  EXPECT_EQ(o.get_det_model(), TeraEval::SHORT);
  EXPECT_EQ(o.get_eval_mode(DastOptions::APPROX), TeraEval::LEVENSHTEIN);
  EXPECT_TRUE(o.do_transpose(DastOptions::APPROX));
}

// DETECT8 answers its detect row whatever the options say; limits only
// where the row holds a value.
TEST(WordsRecallOptions, DetectModesFollowTheTable) {
  DimeWordsRecallOptions o;
  ASSERT_EQ(o.apply("-eval_mode PREFIX -model LONG -no_transpose -min_value 150 -num_cands 70"), 0);
  EXPECT_EQ(o.get_eval_mode(DastOptions::DETECT8), TeraEval::SUBSET);
  EXPECT_EQ(o.get_eval_model(DastOptions::DETECT8), TeraEval::QUERY);
  EXPECT_TRUE(o.do_transpose(DastOptions::DETECT8));
  EXPECT_EQ(o.get_min_value(DastOptions::DETECT8), 150);
  for (DastOptions::Call m : {DastOptions::APPROX, DastOptions::EXACT, DastOptions::COMPLETE,
                              DastOptions::FS_DETECT}) {
    EXPECT_EQ(o.get_eval_mode(m), TeraEval::PREFIX);
    EXPECT_EQ(o.get_eval_model(m), TeraEval::LONG);
    EXPECT_FALSE(o.do_transpose(m));
    EXPECT_EQ(o.get_min_value(m), 150);
    EXPECT_EQ(o.get_num_cands(m), 70);
  }
  const int row = 8;
  int saved[EDIT_DETECT_COLUMNS];
  memcpy(saved, edit_detect_settings[row], sizeof saved);
  ASSERT_EQ(set_edit_detect_min(row, 12), 0);
  ASSERT_EQ(set_edit_detect_dist(row, 34), 0);
  ASSERT_EQ(set_edit_detect_cands(row, 56), 0);
  ASSERT_EQ(set_edit_detect_option_transpose(row, 0), 0);
  EXPECT_EQ(o.get_min_value(DastOptions::DETECT8), 12);
  EXPECT_EQ(o.get_max_dist(DastOptions::DETECT8), 34);
  EXPECT_EQ(o.get_num_cands(DastOptions::DETECT8), 56);
  EXPECT_FALSE(o.do_transpose(DastOptions::DETECT8));
  memcpy(edit_detect_settings[row], saved, sizeof saved);
}

TEST(WordsRecallOptions, ApplyConfigureAndRefusals) {
  DimeWordsRecallOptions a, b;
  ASSERT_EQ(b.apply("-reeval -no_teaser -split_unmapped -decompose -single_minqual 100 "
                    "-single_maxedit 2 -orig_weight 70 -complete_markers *~ -det_model LONG"),
            0);
  ASSERT_EQ(a.configure(&b), 0);
  ASSERT_EQ(b.apply(""), 0);  // the copy keeps its own text
  EXPECT_TRUE(a.do_reeval() && a.no_teaser() && a.split_at_unmapped() && a.do_decompose());
  EXPECT_EQ(a.get_single_min_qual(), 100);
  EXPECT_EQ(a.get_single_max_edit(), 2);
  EXPECT_EQ(a.get_orig_weight(), 70);
  EXPECT_STREQ(a.get_complete_markers(), "*~");
  EXPECT_EQ(a.get_det_model(), TeraEval::LONG);
  EXPECT_EQ(b.get_complete_markers(), nullptr);
  EXPECT_EQ(a.apply("-model NOMODEL"), -1);
  EXPECT_EQ(a.apply("-det_model NOMODEL"), -1);
  EXPECT_EQ(a.apply("-eval_mode NOMODE"), -1);
  EXPECT_EQ(a.get_det_model(), TeraEval::LONG);
  EXPECT_EQ(a.configure(nullptr), -1);
}

// ---------------------------------------------------------------- STREET, PREMISE

TEST(StreetRecallOptions, DefaultsApplyConfigure) {
  DimeStreetRecallOptions a, b;
  EXPECT_EQ(a.get_affix_weight(), 20);
  EXPECT_EQ(a.get_max_edits(), 3);
  EXPECT_EQ(a.get_min_value(), 190);
  ASSERT_EQ(b.apply("-affix_weight 5 -max_edits 1 -num_cands 9"), 0);
  ASSERT_EQ(a.configure(&b), 0);
  EXPECT_EQ(a.get_affix_weight(), 5);
  EXPECT_EQ(a.get_max_edits(), 1);
  EXPECT_EQ(a.get_num_cands(), 9);
  EXPECT_EQ(a.apply("-affix_weight"), -1);
}

TEST(PremiseRecallOptions, RoundTripKeepsIntsAndFlagsWithoutCommonOptions) {
  DimePremiseRecallOptions o;
  EXPECT_EQ(o.get_missing_extension(), 20);
  EXPECT_EQ(o.get_incorrect_extension(), 50);
  EXPECT_EQ(o.get_boundary_fault(), 60);
  EXPECT_EQ(o.get_parity_fault(), 30);
  EXPECT_EQ(o.get_min_display(), 0);
  ASSERT_EQ(o.apply("-extension_penalty -use_lcs -missing_extension 1 -incorrect_extension 2 "
                    "-boundary_fault 3 -parity_fault 4 -display_minqual 5"),
            0);
  EXPECT_EQ(o.apply("-min_value 3"), -1);  // no common options
  const std::string bytes = block(o);
  EXPECT_EQ(bytes.size(), (size_t)(4 + 20 + 2));
  DimePremiseRecallOptions back;
  ASSERT_EQ(read_block(&back, bytes), 0);
  EXPECT_EQ(back.get_missing_extension(), 1);
  EXPECT_EQ(back.get_incorrect_extension(), 2);
  EXPECT_EQ(back.get_boundary_fault(), 3);
  EXPECT_EQ(back.get_parity_fault(), 4);
  EXPECT_EQ(back.get_min_display(), 5);
  EXPECT_TRUE(back.penalize_extension_in_range());
  EXPECT_TRUE(back.use_lcs());
  EXPECT_EQ(DimePremiseRecallOptions::get_exact_opt()->get_missing_extension(), 20);
}

// ---------------------------------------------------------------- saved blocks

TEST(WordsAddressRecallOptions, SavedBlocksSameBytesEveryWay) {
  {
    DimeWordsRecallOptions o;
    expect_same_bytes_every_way(o);
    ASSERT_EQ(o.apply("-reeval -decompose -complete_markers +* -model LONG -det_model QUERY "
                      "-eval_mode PREFIX -min_value 17"),
              0);
    expect_same_bytes_every_way(o);
  }
  {
    DimeStreetRecallOptions o;
    ASSERT_EQ(o.apply("-affix_weight 44 -max_dist 12"), 0);
    expect_same_bytes_every_way(o);
  }
  {
    DimePremiseRecallOptions o;
    ASSERT_EQ(o.apply("-use_lcs -parity_fault 9"), 0);
    expect_same_bytes_every_way(o);
  }
  {
    DimePostCodeRecallOptions o;
    expect_same_bytes_every_way(o);
    ASSERT_EQ(o.apply("-no_glob -weight_str 9-7-5 -eval_mode PREFIX -length_pen 3"), 0);
    expect_same_bytes_every_way(o);
  }
}

// Every cut of a block, another tag and bad numbers are refused, and the
// set keeps what it had.
template <class T>
void expect_corrupt_refused(const T& source, const std::vector<size_t>& bad_int_offsets,
                            const std::function<void(const T&)>& unchanged) {
  const std::string bytes = block(source);
  for (size_t n = 0; n < bytes.size(); ++n) {
    T back;
    EXPECT_LT(read_block(&back, bytes.substr(0, n)), 0) << n;
    unchanged(back);
  }
  std::string other = bytes;
  const int edrop = magic_number("EDROP");
  memcpy(other.data(), &edrop, 4);
  T back;
  EXPECT_LT(read_block(&back, other), 0);
  unchanged(back);
  for (size_t offset : bad_int_offsets) {
    for (int bad : {-2, 99, 1000}) {
      std::string damaged = bytes;
      memcpy(damaged.data() + offset, &bad, 4);
      T b2;
      EXPECT_LT(read_block(&b2, damaged), 0) << bad << " at " << offset;
      unchanged(b2);
    }
  }
}

TEST(WordsAddressRecallOptions, CorruptBlocksRefused) {
  DimePostCodeRecallOptions pc;
  ASSERT_EQ(pc.apply("-weight_str 4-3 -auto_max_edit 1"), 0);
  // evalMode at 36, expectedLen at 40
  expect_corrupt_refused<DimePostCodeRecallOptions>(pc, {36, 40}, [](const auto& o) {
    EXPECT_EQ(o.autoMaxEdit, 3);
    EXPECT_EQ(o.expectedLen, 5);
  });
  std::string bytes = block(pc);
  int negative = -1;
  memcpy(bytes.data() + 44 + 4 * 7, &negative, 4);
  DimePostCodeRecallOptions back;
  EXPECT_LT(read_block(&back, bytes), 0);
  EXPECT_EQ(back.weightsArray[7], 1);

  DimeWordsRecallOptions w;
  ASSERT_EQ(w.apply("-single_maxedit 1"), 0);
  const size_t end = block(w).size();
  // evalModel, detModel, evalMode: the three ints before the closing bool.
  expect_corrupt_refused<DimeWordsRecallOptions>(w, {end - 13, end - 9, end - 5},
                                                 [](const auto& o) {
                                                   EXPECT_EQ(o.singleMaxEdit, 3);
                                                 });
  DimeStreetRecallOptions s;
  ASSERT_EQ(s.apply("-max_edits 1"), 0);
  expect_corrupt_refused<DimeStreetRecallOptions>(s, {}, [](const auto& o) {
    EXPECT_EQ(o.maxEdits, 3);
  });
  DimePremiseRecallOptions p;
  ASSERT_EQ(p.apply("-parity_fault 1"), 0);
  expect_corrupt_refused<DimePremiseRecallOptions>(p, {}, [](const auto& o) {
    EXPECT_EQ(o.parityFault, 30);
  });
}

TEST(WordsAddressRecallOptions, ParsersRegisteredByMethodName) {
  for (const char* name : {"WORDS", "STREET", "PREMISE", "POSTCODE"}) {
    SCOPED_TRACE(name);
    const char* defaults = get_recall_options_defaults(name);
    ASSERT_NE(defaults, nullptr);
    EXPECT_NE(defaults[0], 0);
  }
  EXPECT_NE(std::string(get_recall_options_defaults("POSTCODE")).find("5-4-3-2-1"),
            std::string::npos);
}

}  // namespace
