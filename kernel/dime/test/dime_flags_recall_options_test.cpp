// The recall options of the FLAGS method: defaults and the parser's order,
// option strings that reset what they do not name, the retired recall_type,
// the per-call-mode getters (EXACT, COMPLETE, DETECT and the detect-table
// rows), the saved "FLROP" block byte for byte, and reads that refuse.
#include "kernel/dime/dime_flags_recall_options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/dast/dast_options.h"
#include "kernel/dime/dime_detect_mode.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_options_parser.h"

namespace {

std::string image(const DimeFlagsRecallOptions& o) {
  return zod_test::image_of([&](ZodFile* f) { o.save(f); });
}

std::string ints(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += std::string(reinterpret_cast<const char*>(&v), 4);
  return out;
}

TEST(FlagsRecallOptions, DefaultsAndTheParserOrder) {
  DimeFlagsRecallOptions o;
  EXPECT_EQ(o.primaryOptions.minValue, 190);
  EXPECT_EQ(o.primaryOptions.maxDist, 255);
  EXPECT_EQ(o.primaryOptions.numCands, 2500);
  EXPECT_FALSE(o.noTranspose);
  EXPECT_FALSE(o.fullCands);
  EXPECT_EQ(o.evalModel, TeraEval::UNION);
  EXPECT_EQ(o.evalMode, TeraEval::LEVENSHTEIN);
  ZodOptionsParser* p = DimeFlagsRecallOptions::get_parser();
  ASSERT_EQ(p->get_num_opts(), 8);
  ZodAttach at;
  const char** lines = nullptr;
  ASSERT_EQ(p->get_help_strings(&lines, &at), 8);
  const char* names[] = {"no_transpose", "full_cands", "recall_type", "eval_type",
                         "approx_model", "min_value",  "max_dist",    "num_cands"};
  for (int i = 0; i < 8; ++i) EXPECT_NE(std::string(lines[i]).find(names[i]), std::string::npos) << lines[i];
  EXPECT_STREQ(get_recall_options_defaults("FLAGS"),
               "-recall_type deprecated -eval_type LEVENSHTEIN -approx_model UNION -min_value 190 -max_dist 255 "
               "-num_cands 2500");
  // Registered with the base's recall-option parsers.
  EXPECT_EQ(dast_recall_options_parser("FLAGS", nullptr), p);
}

TEST(FlagsRecallOptions, ApplyResetsWhatItDoesNotName) {
  const struct {
    const char* options;
    bool noTranspose, fullCands;
    TeraEval::Mode mode;
    TeraEval::Model model;
    int min, dist, cands;
  } cases[] = {
      {"-no_transpose -full_cands -eval_type PREFIX -approx_model QUERY -min_value 100", true, true,
       TeraEval::PREFIX, TeraEval::QUERY, 100, 255, 2500},
      {"-num_cands 10", false, false, TeraEval::LEVENSHTEIN, TeraEval::UNION, 190, 255, 10},
      {"-max_dist 20", false, false, TeraEval::LEVENSHTEIN, TeraEval::UNION, 190, 20, 2500},
      {"-num_cands 0 -max_dist -3", false, false, TeraEval::LEVENSHTEIN, TeraEval::UNION, 190, -3, 0},
      {"-full_cands", false, true, TeraEval::LEVENSHTEIN, TeraEval::UNION, 190, 255, 2500},
      {"", false, false, TeraEval::LEVENSHTEIN, TeraEval::UNION, 190, 255, 2500},
  };
  DimeFlagsRecallOptions o;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(o.apply(c.options), 0);
    EXPECT_EQ(o.noTranspose, c.noTranspose);
    EXPECT_EQ(o.fullCands, c.fullCands);
    EXPECT_EQ(o.get_full_cands(), c.fullCands);
    EXPECT_EQ(o.evalMode, c.mode);
    EXPECT_EQ(o.evalModel, c.model);
    EXPECT_EQ(o.primaryOptions.minValue, c.min);
    EXPECT_EQ(o.primaryOptions.maxDist, c.dist);
    EXPECT_EQ(o.primaryOptions.numCands, c.cands);
  }
}

// A recall type other than "deprecated" warns once and changes nothing.
TEST(FlagsRecallOptions, RecallTypeWarnsAndIsIgnored) {
  DimeFlagsRecallOptions o;
  {
    zod_test::ScopedCollect sc;
    ASSERT_EQ(o.apply("-recall_type single -num_cands 12"), 0);
    int warned = 0;
    for (const std::string& t : sc.collect.texts)
      warned += t.find("recall type was replaced by single_flag option") != std::string::npos;
    EXPECT_EQ(warned, 1);
  }
  EXPECT_EQ(o.primaryOptions.numCands, 12);
  EXPECT_EQ(image(o), image([] {
              DimeFlagsRecallOptions d;
              d.primaryOptions.numCands = 12;
              return d;
            }()));
  zod_test::ScopedCollect sc;
  ASSERT_EQ(o.apply("-recall_type deprecated"), 0);
  EXPECT_FALSE(sc.collect.has("recall type was replaced"));
}

// Strings the parser or the name tables refuse leave the options as they were.
TEST(FlagsRecallOptions, RefusedStringsChangeNothing) {
  DimeFlagsRecallOptions o;
  ASSERT_EQ(o.apply("-full_cands -num_cands 5"), 0);
  zod_test::ScopedCollect sc;
  for (const char* bad : {"-no_such_option", "-approx_model NOSUCHMODEL", "-approx_model \"\""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(o.apply(bad), -1);
    EXPECT_TRUE(o.fullCands);
    EXPECT_EQ(o.primaryOptions.numCands, 5);
    EXPECT_EQ(o.evalMode, TeraEval::LEVENSHTEIN);
    EXPECT_EQ(o.evalModel, TeraEval::UNION);
  }
  EXPECT_TRUE(sc.collect.has("parser->parse(config_string, rep)"));
  // An unknown mode name reads as the default mode.
  ASSERT_EQ(o.apply("-eval_type PREFIX"), 0);
  EXPECT_EQ(o.apply("-eval_type NOSUCHMODE -full_cands"), 0);
  EXPECT_EQ(o.evalMode, TeraEval::LEVENSHTEIN);
  EXPECT_TRUE(o.fullCands);
}

TEST(FlagsRecallOptions, ExactCompleteAndDetectGetters) {
  DimeFlagsRecallOptions o;
  ASSERT_EQ(o.apply("-min_value 100 -max_dist 30 -num_cands 40 -approx_model QUERY -eval_type PREFIX"), 0);
  const struct {
    DastOptions::Call mode;
    int min, dist, cands;
    TeraEval::Model model;
  } rows[] = {
      {DastOptions::EXACT, 255, 1, 40, TeraEval::MAXIMUM},
      {DastOptions::COMPLETE, 100, 30, 40, TeraEval::SHORT},
      {DastOptions::DETECT, 100, 30, 40, TeraEval::ENTRY},
      {DastOptions::APPROX, 100, 30, 40, TeraEval::QUERY},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE((int)r.mode);
    EXPECT_EQ(o.get_min_value(r.mode), r.min);
    EXPECT_EQ(o.get_max_dist(r.mode), r.dist);
    EXPECT_EQ(o.get_num_cands(r.mode), r.cands);
    EXPECT_EQ(o.get_eval_model(r.mode), r.model);
    EXPECT_EQ(o.get_eval_mode(r.mode), TeraEval::PREFIX);
    EXPECT_TRUE(o.get_transpose(r.mode));
  }
  ASSERT_EQ(o.apply("-no_transpose"), 0);
  EXPECT_FALSE(o.get_transpose(DastOptions::APPROX));
  EXPECT_FALSE(o.get_transpose(DastOptions::EXACT));
}

// The detect modes take the table's row where it sets a value; EXACT's
// limits never consult it; no_transpose does not reach them.
TEST(FlagsRecallOptions, DetectRowsOverrideAndIgnoreNoTranspose) {
  const int row = 4;
  dime_test::SavedRow keep(row);
  const int mode = DastOptions::DETECT0 + row;
  DimeFlagsRecallOptions o;
  ASSERT_EQ(o.apply("-no_transpose -min_value 120 -num_cands 33"), 0);
  ASSERT_EQ(set_edit_detect_algorithm_enum(row, TeraEval::SUFFIX, TeraEval::LONG), 0);
  ASSERT_EQ(set_edit_detect_min(row, -1), 0);
  ASSERT_EQ(set_edit_detect_dist(row, 17), 0);
  ASSERT_EQ(set_edit_detect_cands(row, -1), 0);
  ASSERT_EQ(set_edit_detect_option_transpose(row, 1), 0);
  EXPECT_EQ(o.get_min_value(mode), 120);
  EXPECT_EQ(o.get_max_dist(mode), 17);
  EXPECT_EQ(o.get_num_cands(mode), 33);
  EXPECT_EQ(o.get_eval_mode(mode), TeraEval::SUFFIX);
  EXPECT_EQ(o.get_eval_model(mode), TeraEval::LONG);
  EXPECT_TRUE(o.get_transpose(mode));
  ASSERT_EQ(set_edit_detect_min(row, 200), 0);
  ASSERT_EQ(set_edit_detect_cands(row, 9), 0);
  ASSERT_EQ(set_edit_detect_option_transpose(row, 0), 0);
  EXPECT_EQ(o.get_min_value(mode), 200);
  EXPECT_EQ(o.get_num_cands(mode), 9);
  ASSERT_EQ(o.apply(""), 0);
  EXPECT_FALSE(o.get_transpose(mode));
  EXPECT_TRUE(o.get_transpose(DastOptions::APPROX));
  // EXACT keeps its fixed limits whatever the rows say.
  EXPECT_EQ(o.get_min_value(DastOptions::EXACT), 255);
  EXPECT_EQ(o.get_max_dist(DastOptions::EXACT), 1);
}

TEST(FlagsRecallOptions, TheSavedBlockByteForByte) {
  DimeFlagsRecallOptions o;
  ASSERT_EQ(o.apply("-full_cands -eval_type PREFIX -approx_model QUERY -min_value 150 -max_dist 20 -num_cands 7"),
            0);
  const std::string img = image(o);
  // magic, the three limits, model, mode, noTranspose, fullCands.
  const std::string want = ints({magic_number("FLROP"), 150, 20, 7, (int)TeraEval::QUERY, (int)TeraEval::PREFIX}) +
                           std::string("\x00\x01", 2);
  EXPECT_EQ(img, want);
  DimeFlagsRecallOptions back;
  ZodFile in;
  ASSERT_EQ(in.init_read(img.data(), (VInt)img.size()), 0);
  ASSERT_EQ(back.read(&in), 0);
  EXPECT_EQ(image(back), img);
  EXPECT_TRUE(back.fullCands);
  // configure copies everything.
  DimeFlagsRecallOptions copy;
  ASSERT_EQ(copy.configure(&back), 0);
  EXPECT_EQ(image(copy), img);
  EXPECT_EQ(copy.configure(nullptr), -1);
}

TEST(FlagsRecallOptions, ReadRefusesAnotherMagicAShortBlockAndUnknownNumbers) {
  DimeFlagsRecallOptions o;
  const std::string img = image(o);
  zod_test::ScopedCollect sc;
  for (size_t cut = 0; cut < img.size(); ++cut) {
    ZodFile in;
    ASSERT_EQ(in.init_read(img.data(), (VInt)cut), 0);
    DimeFlagsRecallOptions r;
    EXPECT_LT(dime_test::guarded_read(&r, &in), 0) << cut;
  }
  // Another method's block: its magic is refused, naming the read.
  {
    std::string other = img;
    const int code = magic_number("EDROP");
    memcpy(&other[0], &code, 4);
    ZodFile in;
    ASSERT_EQ(in.init_read(other.data(), (VInt)other.size()), 0);
    DimeFlagsRecallOptions r;
    EXPECT_EQ(r.read(&in), -1);
    EXPECT_TRUE(sc.collect.has("version = file->get_magic(\"FLROP\")"));
  }
  // A model or mode no recall could use.
  for (size_t at : {16u, 20u}) {
    std::string bad = img;
    const int junk = 999;
    memcpy(&bad[at], &junk, 4);
    ZodFile in;
    ASSERT_EQ(in.init_read(bad.data(), (VInt)bad.size()), 0);
    DimeFlagsRecallOptions r;
    ASSERT_EQ(r.apply("-full_cands"), 0);
    EXPECT_EQ(r.read(&in), -1) << at;
    EXPECT_TRUE(r.fullCands);
  }
}

TEST(FlagsRecallOptions, DetectModeSetsComeFromOptionStrings) {
  using Sets = DetectModeResource<DimeFlagsRecallOptions>;
  EXPECT_EQ(Sets::set_custom_opts(DastOptions::APPROX, "-full_cands"), -1);
  EXPECT_EQ(Sets::set_custom_opts(DastOptions::DETECT3, "-full_cands -num_cands 4"), 3);
  const DimeFlagsRecallOptions got = Sets::get_detect_opts(3);
  EXPECT_TRUE(got.fullCands);
  EXPECT_EQ(got.primaryOptions.numCands, 4);
  EXPECT_FALSE(Sets::get_detect_opts(2).fullCands);
  EXPECT_EQ(Sets::set_custom_opts(DastOptions::DETECT3, nullptr), 3);
  EXPECT_FALSE(Sets::get_detect_opts(3).fullCands);
}

}  // namespace
