// What the strategies and the regular-expression detector register at
// library load: one record per row (list, magic code, name), re-created by
// magic code and by name; the recall-option parsers found in any letter
// case; no build-option parsers. Rows whose class is not in the library yet
// are skipped.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>

#include "kernel/dast/dast_method.h"
#include "kernel/dast/dast_options.h"
#include "kernel/dime/dime_regex_detector.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_wrap.h"

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = (char)tolower((unsigned char)c);
  return s;
}

struct Row {
  bool method;  // the method list, else the detector list
  const char* magic;
  const char* name;
};

class StrategyRegistry : public ::testing::TestWithParam<Row> {};

template <class T>
void check_row(const Row& r) {
  std::unique_ptr<T> by_magic(MagicConstructor<T>::produce(magic_number(r.magic)));
  if (by_magic == nullptr) GTEST_SKIP() << r.magic << " is not in the library yet";
  EXPECT_EQ(by_magic->magic(), magic_number(r.magic));
  EXPECT_STREQ(by_magic->get_name(), r.name);
  for (std::string name : {std::string(r.name), lower(r.name)}) {
    std::unique_ptr<T> by_name(MagicConstructor<T>::create(name.c_str()));
    ASSERT_NE(by_name, nullptr) << name;
    EXPECT_EQ(by_name->magic(), magic_number(r.magic));
  }
}

TEST_P(StrategyRegistry, RecreatedByMagicAndName) {
  const Row& r = GetParam();
  if (r.method)
    check_row<DastBaseMethod>(r);
  else
    check_row<DastDetectorInterface>(r);
}

INSTANTIATE_TEST_SUITE_P(Rows, StrategyRegistry,
                         ::testing::Values(Row{true, "SPPRT", "SUPPORT"}, Row{true, "SWTCH", "SWITCH"},
                                           Row{false, "SWTCH", "SWITCH"}, Row{true, "VOTE", "VOTE"},
                                           Row{false, "REGXD", "REGEXP"}),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.method ? "method_" : "detector_") + info.param.magic;
                         });

class StrategyParsers : public ::testing::TestWithParam<const char*> {};

TEST_P(StrategyParsers, FoundInAnyCaseWithoutBuildOptions) {
  const std::string name = GetParam();
  ZodOptionsParser* parser = dast_recall_options_parser(name.c_str(), nullptr);
  if (parser == nullptr) GTEST_SKIP() << name << " is not in the library yet";
  EXPECT_EQ(dast_recall_options_parser(lower(name).c_str(), nullptr), parser);
  std::string mixed = lower(name);
  mixed[0] = (char)(mixed[0] - 'a' + 'A');
  EXPECT_EQ(dast_recall_options_parser(mixed.c_str(), nullptr), parser);
  EXPECT_STRNE(get_recall_options_defaults(mixed.c_str()), "");
  EXPECT_EQ(dast_build_options_parser(name.c_str(), nullptr), nullptr);
  EXPECT_STREQ(get_build_options_defaults(name.c_str()), "");
}

INSTANTIATE_TEST_SUITE_P(Names, StrategyParsers, ::testing::Values("SUPPORT", "SWITCH", "VOTE"));

// A detector saved under "REGXD" comes back as a regular-expression detector
// that reads its patterns from the file.
TEST(StrategyRegistry, RegexDetectorReadBackFromItsMagic) {
  const char* patterns[] = {"[0-9]+", "(a+)b"};
  const int penalties[] = {0, 7};
  DimeRegexDetector saved(2, patterns, penalties, nullptr);
  ASSERT_EQ(saved.make(nullptr, 0, nullptr, nullptr), 0);
  const std::string bytes = zod_test::image_of([&](ZodFile* f) {
    f->put_int(saved.magic());
    saved.save(f);
  });
  ZodFile in;
  ASSERT_EQ(in.init_read(bytes.data(), (VInt)bytes.size()), 0);
  std::unique_ptr<DastDetectorInterface> back(MagicConstructor<DastDetectorInterface>::produce(in.get_int()));
  ASSERT_NE(back, nullptr);
  ASSERT_NE(dynamic_cast<DimeRegexDetector*>(back.get()), nullptr);
  ASSERT_EQ(back->read(&in), 0);
  EXPECT_TRUE(in.is_fully_read());
  const std::string again = zod_test::image_of([&](ZodFile* f) {
    f->put_int(back->magic());
    back->save(f);
  });
  EXPECT_EQ(again, bytes);
}

}  // namespace
