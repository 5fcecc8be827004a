// Magic codes: packing, unpacking and their limits.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_trace.h"

TEST(ZodMagic, Packing) {
  struct Case {
    const char* word;
    int code;
  };
  const int base6 = magic_number("BASE6");
  const Case cases[] = {
      {"A", 35},          {"A0", 35},           {"", 1},        {".BASE6", 1},
      {nullptr, 1},       {"BASE6.xyz", base6}, {"BASE6xyz", base6},
      {"Ap", -1},         {"Az", -1},           {"A B", -1},    {"A-B", -1},
      {"p", -1},          {"o", 1 | (('o' - '0') << 1)},
      {"00000", 1},       {"ooooo", 0x7FFFFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(magic_number(c.word), c.code) << (c.word ? c.word : "null");
  // Characters after the fifth are never looked at.
  EXPECT_EQ(magic_number("BASE6 p"), base6);
  EXPECT_GT(base6, 0);
  EXPECT_EQ(base6 & 1, 1);
}

TEST(ZodMagic, Unpacking) {
  char word[6];
  EXPECT_STREQ(magic_string(35, word), "A");
  EXPECT_STREQ(magic_string(magic_number("TIDX"), word), "TIDX");
  EXPECT_EQ(magic_string(0, word), nullptr);
  EXPECT_EQ(magic_string(2, word), nullptr);
  EXPECT_EQ(magic_string(-1, word), nullptr);
  EXPECT_STREQ(magic_string(1, word), "");
}

// Every word of one or two characters from '1' to 'o', and a random sample of
// longer ones, comes back unchanged.
TEST(ZodMagic, RoundTrip) {
  const int span = 'o' - '1' + 1;
  auto check = [](const std::string& word) {
    char back[6];
    int code = magic_number(word.c_str());
    ASSERT_GT(code, 0) << word;
    ASSERT_STREQ(magic_string(code, back), word.c_str());
  };
  for (int a = 0; a < span; ++a) {
    check(std::string(1, (char)('1' + a)));
    for (int b = 0; b < span; ++b) check(std::string{(char)('1' + a), (char)('1' + b)});
  }
  std::mt19937 rng(11);
  for (int n = 0; n < 20000; ++n) {
    std::string word(3 + n % 3, ' ');
    for (char& c : word) c = (char)('1' + rng() % span);
    check(word);
  }
}

TEST(ZodMagic, VerboseErrors) {
  ZodTracer::set("VERBOSE_ERRORS", 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(magic_number("bad word"), -1);
  char word[6];
  EXPECT_EQ(magic_string(4, word), nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  ZodTracer::set("VERBOSE_ERRORS", 0);
  EXPECT_EQ(out, "'bad word' is not magic\n4 is not magic\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(magic_number("bad word"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}
