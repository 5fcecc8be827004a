// The recall options of the VOTE strategy: option strings (defaults, the
// combination names, lists kept when not named, refused words), the list
// converters, the "VSROP" block byte for byte and damaged, and the parser
// registered under "VOTE".
#include "kernel/dime/dime_vote_recall_options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_options_parser.h"

namespace {

std::string saved(const DimeVoteRecallOptions& o) {
  return zod_test::image_of([&](ZodFile* f) { o.save(f); });
}

int read_back(DimeVoteRecallOptions* o, const std::string& bytes) {
  ZodFile in;
  if (in.init_read(bytes.data(), (VInt)bytes.size()) < 0) return -1;
  return (int)dime_test::guarded_read(o, &in);
}

TEST(VoteRecallOptions, Defaults) {
  DimeVoteRecallOptions o;
  EXPECT_FALSE(o.useWeights);
  EXPECT_EQ(o.get_stop_threshold(), 0);
  EXPECT_EQ(o.get_sub_mode(0), DastOptions::APPROX);
  EXPECT_EQ(o.get_weight(3), 1);
  EXPECT_EQ(o.get_bias(0), 0);
  EXPECT_EQ(o.get_penalty(-1), 0);
  EXPECT_EQ(o.apply(""), 0);
  EXPECT_EQ(o.apply(nullptr), 0);
  EXPECT_FALSE(o.get_combination());
}

struct ApplyCase {
  const char* options;
  bool useWeights;
  int stop;
};

TEST(VoteRecallOptions, CombinationNames) {
  for (const ApplyCase& c :
       {ApplyCase{"-combination MEAN", true, 0}, ApplyCase{"-combination MAXIMUM", false, 0},
        ApplyCase{"-use_weights", true, 0}, ApplyCase{"-use_weights -combination MAXIMUM", true, 0},
        ApplyCase{"-stop_threshold 230", false, 230}}) {
    DimeVoteRecallOptions o;
    ASSERT_EQ(o.apply(c.options, ZodReporter::null()), 0) << c.options;
    EXPECT_EQ(o.useWeights, c.useWeights) << c.options;
    EXPECT_EQ(o.stopThreshold, c.stop) << c.options;
  }
  // The comparison is exact: lower case names no combination and is refused.
  DimeVoteRecallOptions o;
  EXPECT_EQ(o.apply("-combination mean", ZodReporter::null()), -1);
  EXPECT_FALSE(o.useWeights);
  EXPECT_EQ(o.apply("-combination MEDIAN", ZodReporter::null()), -1);
  EXPECT_EQ(o.apply("-no_such_option 1", ZodReporter::null()), -1);
}

TEST(VoteRecallOptions, ListsKeptWhenNotNamed) {
  DimeVoteRecallOptions o;
  ASSERT_EQ(o.apply("-weight_list {1 2 3} -stop_threshold 9 -submode_list {exact approx noop}"), 0);
  EXPECT_EQ(o.weights, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(o.subModes, (std::vector<DastOptions::Call>{DastOptions::EXACT, DastOptions::APPROX, DastOptions::NOOP}));
  ASSERT_EQ(o.apply("-bias_list {-5   7}"), 0);
  EXPECT_EQ(o.weights, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(o.biases, (std::vector<int>{-5, 7}));
  EXPECT_EQ(o.stopThreshold, 0);
  EXPECT_EQ(o.get_weight(2), 3);
  EXPECT_EQ(o.get_weight(3), 1);
  EXPECT_EQ(o.get_sub_mode(2), DastOptions::NOOP);
  // A refused string changes nothing.
  EXPECT_EQ(o.apply("-penalty_list {1 x}", ZodReporter::null()), -1);
  EXPECT_EQ(o.apply("-submode_list {exact sideways}", ZodReporter::null()), -1);
  EXPECT_EQ(o.biases, (std::vector<int>{-5, 7}));
  EXPECT_TRUE(o.penalties.empty());
}

TEST(VoteRecallOptions, ListConverters) {
  std::vector<int> ints{4};
  EXPECT_EQ(DimeVoteRecallOptions::string_to_ints(nullptr, &ints), 0);
  EXPECT_EQ(DimeVoteRecallOptions::string_to_ints("", &ints), 0);
  EXPECT_EQ(DimeVoteRecallOptions::string_to_ints("   ", &ints), 0);
  EXPECT_EQ(ints, std::vector<int>{4});
  EXPECT_EQ(DimeVoteRecallOptions::string_to_ints("  10     -20  ", &ints), 2);
  EXPECT_EQ(ints, (std::vector<int>{10, -20}));
  EXPECT_EQ(DimeVoteRecallOptions::string_to_ints("1 99999999999", &ints), -1);
  EXPECT_EQ(DimeVoteRecallOptions::string_to_ints("1 2x", &ints), -1);
  std::vector<DastOptions::Call> modes;
  EXPECT_EQ(DimeVoteRecallOptions::string_to_modes("exact ! approx DETECT3 none", &modes), 5);
  EXPECT_EQ(modes, (std::vector<DastOptions::Call>{DastOptions::EXACT, DastOptions::EXACT, DastOptions::APPROX,
                                                   DastOptions::DETECT3, DastOptions::NOOP}));
  EXPECT_EQ(DimeVoteRecallOptions::string_to_modes("exact bogus", &modes), -1);
  DimeVoteRecallOptions o;
  EXPECT_EQ(o.set_weights(nullptr), 0);
  EXPECT_EQ(o.set_weights("3 4"), 0);
  EXPECT_EQ(o.weights, (std::vector<int>{3, 4}));
  EXPECT_EQ(o.set_penalties("a"), -1);
}

// The block written field by field as its layout gives it.
std::string layout(bool weights_on, int stop, const std::vector<int>& modes, const std::vector<int>& weights,
                   const std::vector<int>& biases, const std::vector<int>& penalties) {
  std::string out;
  auto pad = [&](size_t align) {
    while (out.size() % align) out.push_back(0);
  };
  auto put_int = [&](int v) {
    pad(4);
    out.append(reinterpret_cast<const char*>(&v), 4);
  };
  put_int(magic_number("VSROP"));
  out.push_back(weights_on ? 1 : 0);
  put_int(stop);
  for (const auto* l : {&modes, &weights, &biases, &penalties}) put_int((int)l->size());
  for (const auto* l : {&modes, &weights, &biases, &penalties}) {
    pad(8);
    for (int v : *l) out.append(reinterpret_cast<const char*>(&v), 4);
  }
  return out;
}

TEST(VoteRecallOptions, SavedBlockByteForByte) {
  DimeVoteRecallOptions o;
  EXPECT_EQ(saved(o), layout(false, 0, {}, {}, {}, {}));
  ASSERT_EQ(o.apply("-combination MEAN -stop_threshold 77 -submode_list {exact complete approx} "
                    "-weight_list {1 3} -bias_list {10} -penalty_list {0 0 5 6 7}"),
            0);
  const std::string bytes = saved(o);
  EXPECT_EQ(bytes, layout(true, 77, {2, 3, 4}, {1, 3}, {10}, {0, 0, 5, 6, 7}));
  DimeVoteRecallOptions back;
  ASSERT_EQ(read_back(&back, bytes), 0);
  EXPECT_EQ(saved(back), bytes);
  EXPECT_EQ(back.subModes, o.subModes);
  EXPECT_EQ(back.penalties, o.penalties);
}

TEST(VoteRecallOptions, DamagedBlocksAreRefused) {
  DimeVoteRecallOptions o;
  ASSERT_EQ(o.apply("-weight_list {1 3} -submode_list {exact}"), 0);
  const std::string bytes = saved(o);
  for (size_t len = 0; len < bytes.size(); ++len) {
    DimeVoteRecallOptions back;
    EXPECT_EQ(read_back(&back, bytes.substr(0, len)), -1) << len;
    EXPECT_TRUE(back.weights.empty());
  }
  struct Case {
    size_t offset;
    int value;
  };
  // magic; counts negative and beyond the bytes left; a sub-mode no call has.
  for (const Case& c : {Case{0, magic_number("DOROP")}, Case{12, -1}, Case{16, 1 << 30}, Case{20, 3}, Case{32, 99}}) {
    std::string damaged = bytes;
    memcpy(&damaged[c.offset], &c.value, 4);
    DimeVoteRecallOptions back;
    EXPECT_EQ(read_back(&back, damaged), -1) << c.offset;
  }
}

TEST(VoteRecallOptions, ConfigureCopiesEverything) {
  DimeVoteRecallOptions a;
  ASSERT_EQ(a.apply("-use_weights -stop_threshold 5 -penalty_list {1 2}"), 0);
  DimeVoteRecallOptions b;
  EXPECT_EQ(b.configure(&a), 0);
  EXPECT_EQ(saved(b), saved(a));
  EXPECT_EQ(b.configure(nullptr), -1);
}

TEST(VoteRecallOptions, ParserRegisteredUnderVote) {
  EXPECT_EQ(DimeVoteRecallOptions_init(), 1);
  EXPECT_EQ(dast_recall_options_parser("vote", nullptr), DimeVoteRecallOptions::get_parser());
  const std::string defaults = get_recall_options_defaults("Vote");
  EXPECT_NE(defaults.find("stop_threshold"), std::string::npos);
  EXPECT_NE(defaults.find("MAXIMUM"), std::string::npos);
  EXPECT_EQ(defaults.find("min_value"), std::string::npos);
  EXPECT_STREQ(get_build_options_defaults("VOTE"), "");
}

}  // namespace
