#include "kernel/dime/dime_recall_options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel/dime/dime_method_common.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_options_parser.h"

namespace {

struct Limits {
  int minValue, maxDist, numCands;
};

Limits limits_of(const DimeRecallOptions& o) {
  return {o.get_min_value(), o.get_max_dist(), o.get_num_cands()};
}

void expect_limits(const DimeRecallOptions& o, Limits want) {
  EXPECT_EQ(o.get_min_value(), want.minValue);
  EXPECT_EQ(o.get_max_dist(), want.maxDist);
  EXPECT_EQ(o.get_num_cands(), want.numCands);
}

// Reads the saved block back into a fresh instance.
DimeRecallOptions round_trip(const DimeRecallOptions& o, std::string* image) {
  *image = zod_test::image_of([&](ZodFile* f) { o.save(f); });
  std::vector<uint64_t> aligned((image->size() + 7) / 8);
  memcpy(aligned.data(), image->data(), image->size());
  ZodFile in;
  EXPECT_EQ(in.init_read(reinterpret_cast<const char*>(aligned.data()), (VInt)image->size()), 0);
  DimeRecallOptions back(1, 2, 3);
  EXPECT_EQ(back.read(&in), 0);
  return back;
}

TEST(DimeRecallOptions, SavedBlockIsThreeIntsThatReadBack) {
  for (Limits l : {Limits{190, 255, 2500}, Limits{0, -7, 0}, Limits{300, 20, -1}}) {
    DimeRecallOptions o(l.minValue, l.maxDist, l.numCands);
    std::string image;
    DimeRecallOptions back = round_trip(o, &image);
    EXPECT_EQ(image.size(), 3 * sizeof(int));
    int ints[3];
    memcpy(ints, image.data(), sizeof ints);
    EXPECT_EQ(ints[0], l.minValue);
    EXPECT_EQ(ints[1], l.maxDist);
    EXPECT_EQ(ints[2], l.numCands);
    expect_limits(back, l);
  }
  expect_limits(DimeRecallOptions(), {190, 255, 2500});
}

// A method's parser: its own option first, the three common ones after,
// built from a default instance so the help shows the defaults.
class RecallParser {
public:
  RecallParser() {
    parser.add_int_option("own", 7, "An option of the method");
    DimeRecallOptions().append(&parser);
  }
  int apply(const char* options, DimeRecallOptions* o) {
    if (parser.parse(options, nullptr) < 0) return -1;
    o->assign(&parser);
    return 0;
  }
  ZodOptionsParser parser;
};

TEST(DimeRecallOptions, AnOptionStringResetsTheOptionsItDoesNotName) {
  RecallParser p;
  DimeRecallOptions o;
  ASSERT_EQ(p.apply("-num_cands 10", &o), 0);
  expect_limits(o, {190, 255, 10});
  ASSERT_EQ(p.apply("-max_dist 20", &o), 0);
  expect_limits(o, {190, 20, 2500});
  ASSERT_EQ(p.apply("", &o), 0);
  expect_limits(o, {190, 255, 2500});
  // Out-of-range values are kept here: only a recall's result clamps them.
  ASSERT_EQ(p.apply("-num_cands 0 -max_dist -4 -min_value 999", &o), 0);
  expect_limits(o, {999, -4, 0});
}

TEST(DimeRecallOptions, CommonOptionsComeLastWithTheirDefaultsAndHelp) {
  RecallParser p;
  ASSERT_EQ(p.parser.get_num_opts(), 4);
  const char** help = nullptr;
  ZodAttach at;
  int n = p.parser.get_help_strings(&help, &at);
  ASSERT_EQ(n, 4);
  std::string all;
  for (int i = 0; i < n; ++i) all += std::string(help[i]) + "\n";
  size_t own = all.find("own"), min = all.find("min_value"), dist = all.find("max_dist"),
         cands = all.find("num_cands");
  EXPECT_LT(own, min);
  EXPECT_LT(min, dist);
  EXPECT_LT(dist, cands);
  EXPECT_NE(all.find("Minimum quality for candidate in result set"), std::string::npos);
  EXPECT_NE(all.find("Maximum distance from best candidate for candidate in result set"),
            std::string::npos);
  EXPECT_NE(all.find("Target number of candidates"), std::string::npos);
  std::string defaults = p.parser.get_defaults_string();
  EXPECT_NE(defaults.find("190"), std::string::npos) << defaults;
  EXPECT_NE(defaults.find("2500"), std::string::npos) << defaults;
}

TEST(DimeRecallOptions, ConfigureCopiesTheThreeLimits) {
  DimeRecallOptions a(10, 20, 30), b;
  EXPECT_EQ(b.configure(&a), 0);
  Limits l = limits_of(b);
  EXPECT_EQ(l.minValue, 10);
  EXPECT_EQ(l.maxDist, 20);
  EXPECT_EQ(l.numCands, 30);
}

}  // namespace

// A stored algorithm or model outside its enumeration is refused as an
// integer, before it would become an enumerator (a value no enumerator
// range holds); every value in range reads back.
TEST(DimeStoredEval, ValuesOutsideTheEnumerationsAreRefused) {
  struct Case {
    int algorithm, model;
    bool known;
  };
  const Case cases[] = {
      {TeraEval::EXACT, TeraEval::QUERY, true},
      {TeraEval::SCAN, TeraEval::VAR, true},
      {TeraEval::SCAN + 1, TeraEval::QUERY, false},
      {TeraEval::UNDEF, TeraEval::QUERY, false},
      {1000, TeraEval::QUERY, false},
      {-2147483647 - 1, TeraEval::QUERY, false},
      {TeraEval::EXACT, TeraEval::NUM_MODELS, false},
      {TeraEval::EXACT, TeraEval::CUSTOM_MODEL, false},
      {TeraEval::EXACT, 100000, false},
      {TeraEval::EXACT, -7, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dime_known_eval(c.algorithm, c.model), c.known) << c.algorithm << " " << c.model;
    std::string image = zod_test::image_of([&](ZodFile* f) {
      f->put_int(c.algorithm);
      f->put_int(c.model);
    });
    std::vector<uint64_t> aligned((image.size() + 7) / 8);
    memcpy(aligned.data(), image.data(), image.size());
    ZodFile in;
    ASSERT_EQ(in.init_read(reinterpret_cast<const char*>(aligned.data()), (VInt)image.size()), 0);
    TeraEval::Mode algorithm = TeraEval::LEVENSHTEIN;
    TeraEval::Model model = TeraEval::MAXIMUM;
    EXPECT_EQ(dime_read_eval(&in, &algorithm, &model), c.known ? 0 : -1) << c.algorithm << " " << c.model;
    if (c.known) {
      EXPECT_EQ((int)algorithm, c.algorithm);
      EXPECT_EQ((int)model, c.model);
    } else {
      EXPECT_EQ(algorithm, TeraEval::LEVENSHTEIN);
      EXPECT_EQ(model, TeraEval::MAXIMUM);
    }
  }
}
