// UUID values: the text forms that read alike, the counts of digits that
// are too few or too many, the written forms, the ordering against a plain
// 128-bit reference, and that every value but the nil value has a text.
#include "kernel/dime/dime_uuid.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"

namespace {

constexpr uint64_t kFirst = 0x0123456789abcdefULL;
constexpr uint64_t kSecond = 0xfedcba9876543210ULL;

TEST(DimeUuid, FormsThatReadAlike) {
  const char* forms[] = {
      "01234567-89ab-cdef-fedc-ba9876543210",
      "0123456789abcdeffedcba9876543210",
      "0123456789ABCDEFFEDCBA9876543210",
      "{01234567-89AB-CDEF-FEDC-BA9876543210",
      "  01234567 89ab:cdef-fedc_ba98 7654 3210",
      "x0y1z2345.6789abcdeffedcba9876543210",
  };
  for (const char* text : forms) {
    Uuid u;
    ASSERT_EQ(u.init(text), 0) << text;
    EXPECT_EQ(u.valueArray[0], kFirst) << text;
    EXPECT_EQ(u.valueArray[1], kSecond) << text;
    EXPECT_TRUE(u.equal(text));
  }
}

TEST(DimeUuid, TooShortAndTooLong) {
  struct Case {
    std::string text;
    const char* warning;  // null: reads
  };
  const std::string digits = "0123456789abcdeffedcba9876543210";
  const Case cases[] = {
      {digits.substr(0, 31), "Too short UUID: '0123456789abcdeffedcba987654321'"},
      {digits + "0", "Too long UUID: '0123456789abcdeffedcba98765432100'"},
      {"{" + digits + "}", "Too long UUID: '{0123456789abcdeffedcba9876543210}'"},
      {digits + " ", "Too long UUID"},
      {"ghij", "Too short UUID: 'ghij'"},
      {digits, nullptr},
  };
  for (const Case& c : cases) {
    zod_test::ScopedCollect sc;
    Uuid u;
    const int rc = u.init(c.text.c_str());
    if (c.warning == nullptr) {
      EXPECT_EQ(rc, 0) << c.text;
      EXPECT_TRUE(sc.collect.texts.empty());
      continue;
    }
    EXPECT_EQ(rc, -1) << c.text;
    EXPECT_TRUE(sc.collect.has(c.warning)) << c.text << " -> " << sc.collect.joined();
  }
}

TEST(DimeUuid, MissingTextFailsSilently) {
  zod_test::ScopedCollect sc;
  Uuid u(1, 2);
  EXPECT_EQ(u.init(nullptr), -1);
  EXPECT_TRUE(u.is_nil());
  EXPECT_EQ(u.init(""), -1);
  EXPECT_TRUE(sc.collect.texts.empty());
  EXPECT_FALSE(Uuid().equal(nullptr));
}

TEST(DimeUuid, FailedReadKeepsDigitsReadSoFar) {
  zod_test::ScopedCollect quiet;
  Uuid u(7, 7);
  EXPECT_EQ(u.init("0000000000000000012"), -1);
  EXPECT_EQ(u.valueArray[0], 0u);
  EXPECT_EQ(u.valueArray[1], 0x12u);
}

TEST(DimeUuid, WrittenForms) {
  const Uuid u(kFirst, kSecond);
  struct Case {
    bool capital;
    bool noSep;
    const char* text;
  };
  const Case cases[] = {
      {false, false, "01234567-89ab-cdef-fedc-ba9876543210"},
      {true, false, "01234567-89AB-CDEF-FEDC-BA9876543210"},
      {false, true, "0123456789abcdeffedcba9876543210"},
      {true, true, "0123456789ABCDEFFEDCBA9876543210"},
  };
  ZodAttach at;
  for (const Case& c : cases) {
    const char* text = u.show(c.capital, c.noSep, &at);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.text);
    Uuid back;
    EXPECT_EQ(back.init(text), 0);
    EXPECT_TRUE(back.equal(u));
  }
  EXPECT_EQ(u.show(false, false, nullptr), nullptr);
}

// Every value but nil prints, the 13th digit 0 (a standard UUID's version
// digit) included; nil has no text.
TEST(DimeUuid, EveryValueButNilPrints) {
  ZodAttach at;
  EXPECT_EQ(uuidNil.show(false, false, &at), nullptr);
  EXPECT_EQ(Uuid().show(true, true, &at), nullptr);
  char out[Uuid::TEXT_LENGTH + 1];
  EXPECT_FALSE(uuidNil.write(false, false, out));
  EXPECT_STREQ(out, "");
  const Uuid samples[] = {Uuid(0, 1), Uuid(1, 0), Uuid(0x0123456789ab0def, 5), Uuid(~0ULL, ~0ULL)};
  for (const Uuid& u : samples) {
    const char* text = u.show(false, false, &at);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(strlen(text), 36u);
    EXPECT_TRUE(u.equal(text));
  }
  EXPECT_STREQ(Uuid(0x0123456789ab0def, 5).show(false, false, &at),
               "01234567-89ab-0def-0000-000000000005");
}

TEST(DimeUuid, NilReadsFromItsText) {
  Uuid u(3, 4);
  EXPECT_EQ(u.init("00000000-0000-0000-0000-000000000000"), 0);
  EXPECT_TRUE(u.is_nil());
  EXPECT_TRUE(u.equal(uuidNil));
}

// The ordering against unsigned 128-bit arithmetic.
TEST(DimeUuid, OrderingMatchesUnsigned128) {
  std::mt19937_64 rng(43);
  const uint64_t edge[] = {0, 1, 0x7fffffffffffffffULL, 0x8000000000000000ULL, ~0ULL};
  auto pick = [&] { return rng() % 3 == 0 ? edge[rng() % 5] : rng(); };
  for (int i = 0; i < 20000; ++i) {
    const Uuid a(pick(), pick());
    const Uuid b(rng() % 4 == 0 ? a.valueArray[0] : pick(), pick());
    const unsigned __int128 x = ((unsigned __int128)a.valueArray[0] << 64) | a.valueArray[1];
    const unsigned __int128 y = ((unsigned __int128)b.valueArray[0] << 64) | b.valueArray[1];
    const int want = x < y ? -1 : (x > y ? 1 : 0);
    ASSERT_EQ(a.compare(b), want);
    ASSERT_EQ(b.compare(a), -want);
    ASSERT_EQ(a.equal(b), want == 0);
    ASSERT_EQ(a < b, want < 0);
  }
  const Uuid a(5, 6);
  EXPECT_EQ(a.compare(a), 0);
}

// Random values written in every form are the formatter's digits and read
// back to themselves.
TEST(DimeUuid, RandomRoundTrips) {
  std::mt19937_64 rng(7);
  ZodAttach at;
  for (int i = 0; i < 2000; ++i) {
    const Uuid u(rng(), rng() >> (i % 64));
    for (int form = 0; form < 4; ++form) {
      const char* text = u.show(form & 1, form & 2, &at);
      ASSERT_NE(text, nullptr);
      char digits[40];
      snprintf(digits, sizeof digits, form & 1 ? "%016llX%016llX" : "%016llx%016llx",
               (unsigned long long)u.valueArray[0], (unsigned long long)u.valueArray[1]);
      std::string want(digits);
      if (!(form & 2))
        for (size_t at_dash : {8, 13, 18, 23}) want.insert(at_dash, "-");
      ASSERT_EQ(text, want);
      Uuid back;
      ASSERT_EQ(back.init(text), 0) << text;
      ASSERT_TRUE(back.equal(u)) << text;
    }
  }
}

}  // namespace
