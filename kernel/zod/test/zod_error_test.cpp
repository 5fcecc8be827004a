// Failure lines (zod_error, zod_report) and the library's exceptions.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_string.h"

namespace {

using zod_test::CollectReporter;

// Installs a collecting reporter as default for the test's lifetime.
class ZodErrorTest : public ::testing::Test {
protected:
  CollectReporter collect;
  zod_test::ScopedDefault installed{&collect};
};

}  // namespace

TEST_F(ZodErrorTest, ErrorLineUsesBaseNameAndReturnsResult) {
  struct Case {
    const char* file;
    const char* shown;
  };
  const Case cases[] = {
      {"/work/src/kernel/zod/zod_thing.cpp", "zod_thing.cpp"},
      {"relative/dir/file.cpp", "file.cpp"},
      {"plain.cpp", "plain.cpp"},
      {"dir/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    collect.texts.clear();
    EXPECT_EQ(zod_error(c.file, 12, "parser->parse(config_string, nullptr)", -3, 0, -1), -1);
    ASSERT_EQ(collect.texts.size(), 1u);
    EXPECT_EQ(collect.texts[0],
              std::string(c.shown) +
                  ":12: ERROR in parser->parse(config_string, nullptr), error code -3\n");
    EXPECT_EQ(collect.codes[0], "");
  }
}

TEST_F(ZodErrorTest, OverloadsReturnTheirResultUnchanged) {
  EXPECT_EQ(zod_error("a/b.cpp", 1, "s", -1, 0, 0), 0);
  EXPECT_EQ(zod_error("a/b.cpp", 1, "s", -1, 0, 7u), 7u);
  EXPECT_EQ(zod_error("a/b.cpp", 1, "s", -1, 0, 0xFFFFFFFFu), 0xFFFFFFFFu);
  int target = 5;
  EXPECT_EQ(zod_error("a/b.cpp", 1, "s", -1, 0, (void*)&target), (void*)&target);
  EXPECT_EQ(zod_error("a/b.cpp", 1, "s", -1, 0, (void*)nullptr), nullptr);
  EXPECT_EQ(collect.texts.size(), 5u);
}

TEST_F(ZodErrorTest, ErrorMessageReturnsWhatPrintfReturned) {
  const char* expected = "b.cpp:4: ERROR in s, error code 2\n";
  EXPECT_EQ(zod_error_msg("a/b.cpp", 4, "s", 2), (int)strlen(expected));
  EXPECT_EQ(collect.texts.back(), expected);
}

TEST_F(ZodErrorTest, MacroNamesThisFile) {
  EXPECT_EQ(ZOD_ERROR("call()", -1, -2), -2);
  ASSERT_EQ(collect.texts.size(), 1u);
  std::regex line(R"(zod_error_test\.cpp:\d+: ERROR in call\(\), error code -1\n)");
  EXPECT_TRUE(std::regex_match(collect.texts[0], line)) << collect.texts[0];
}

TEST_F(ZodErrorTest, ErrorLineIsStampedWhenDefaultStamps) {
  CollectReporter stamped(1);
  stamped.set_as_default();
  zod_error("x/y.cpp", 2, "s", -1, 0, -1);
  ASSERT_EQ(stamped.texts.size(), 1u);
  EXPECT_EQ(stamped.texts[0].rfind("INFO [", 0), 0u);
  EXPECT_NE(stamped.texts[0].find("] y.cpp:2: ERROR in s, error code -1\n"), std::string::npos);
}

TEST_F(ZodErrorTest, ReportKeepsPathWarnsAndReturnsZero) {
  CollectReporter stamped(1);
  stamped.set_as_default();
  EXPECT_EQ(zod_report("/work/src/zod_thing.cpp", 12, "f(x)", -3), 0);
  ASSERT_EQ(stamped.texts.size(), 1u);
  EXPECT_EQ(stamped.texts[0], "/work/src/zod_thing.cpp:12: WARNING in f(x), error code -3\n");
  EXPECT_EQ(stamped.codes[0], "wQELT_0000");
}

TEST_F(ZodErrorTest, NullTextsDoNotCrash) {
  EXPECT_EQ(zod_error(nullptr, 1, nullptr, -1, 0, -1), -1);
  EXPECT_EQ(zod_report(nullptr, 1, nullptr, -1), 0);
  EXPECT_EQ(collect.texts.size(), 2u);
}

TEST(ZodStrerror, SystemText) {
  char buf[256];
  EXPECT_STREQ(zod_strerror(ENOENT, buf, sizeof buf), strerror(ENOENT));
  EXPECT_NE(zod_strerror(123456, buf, sizeof buf), nullptr);
}

// ---------------------------------------------------------------------------
// ZodException

namespace {
// A null dynamic text means no format at all.
ZodException make_exception(const char* fix, const char* dyn) {
  return dyn ? ZodException(fix, "%s", dyn) : ZodException(fix);
}
}  // namespace

TEST(ZodException, WhatJoinsWhatExists) {
  struct Case {
    const char* fix;
    const char* dyn;
    const char* expected;  // null: what() is null
  };
  const Case cases[] = {
      {"Bad value", "-x 3", "Bad value: -x 3"},
      {"Bad value", nullptr, "Bad value"},
      {nullptr, "-x 3", "-x 3"},
      {nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    ZodException e = make_exception(c.fix, c.dyn);
    ZodAttach at;
    char* text = e.what(&at);
    if (c.expected)
      EXPECT_STREQ(text, c.expected);
    else
      EXPECT_EQ(text, nullptr);
  }
}

TEST(ZodException, PrintToString) {
  struct Case {
    const char* fix;
    const char* dyn;
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, "dynamic", "No Condition: dynamic\n"},
      {nullptr, nullptr, "No Condition\n"},
      {"\r\n\nFixed\n\r", nullptr, "Fixed\n"},
      {"Fixed", "\n\rline1\nline2\r\n", "Fixed: line1\nline2\n"},
      {"Fixed", "", "Fixed: \n"},
  };
  for (const Case& c : cases) {
    ZodException e = make_exception(c.fix, c.dyn);
    ZodString out(0);
    out.append("pre:");
    e.print(&out);
    EXPECT_EQ(std::string(out.clean()), std::string("pre:") + c.expected);
  }
}

TEST(ZodException, PrintLongDynamicTextUncut) {
  std::string big(9998, 'd');
  ZodException e("Fixed", "%s", big.c_str());
  ZodString out(0);
  e.print(&out);
  EXPECT_EQ(std::string(out.clean()), "Fixed: " + big + "\n");
}

TEST(ZodException, PrintToReporterOrStdout) {
  ZodException e("Fixed", "n=%d", 4);
  CollectReporter collect;
  e.print(&collect);
  ASSERT_EQ(collect.texts.size(), 1u);
  EXPECT_EQ(collect.texts[0], "Fixed: n=4\n");

  CollectReporter stamped(1);
  e.print(&stamped);
  ASSERT_EQ(stamped.texts.size(), 1u);
  EXPECT_EQ(stamped.texts[0].rfind("INFO [", 0), 0u);

  testing::internal::CaptureStdout();
  e.print(static_cast<ZodReporter*>(nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Fixed: n=4\n");
}

TEST(ZodException, FormatFollowsPrintfRulesAndCuts) {
  ZodException percent("c", "100%% sure");
  EXPECT_STREQ(percent.get_info(), "100% sure");

  std::string big(20000, 'z');
  ZodException cut("c", "%s", big.c_str());
  EXPECT_EQ(strlen(cut.get_info()), 9998u);
  EXPECT_EQ(cut.get_cond(), std::string("c"));

  ZodException plain("only fixed");
  EXPECT_EQ(plain.get_info(), nullptr);
  const char* no_format = nullptr;
  // The null format is the case under test.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
  ZodException null_format("c", no_format);
#pragma GCC diagnostic pop
  EXPECT_EQ(null_format.get_info(), nullptr);
}

TEST(ZodException, CopyOwnsItsDynamicText) {
  auto* first = new ZodException("Fixed", "value %d", 17);
  ZodException copy(*first);
  EXPECT_NE(copy.get_info(), first->get_info());
  EXPECT_EQ(copy.get_cond(), first->get_cond());
  delete first;
  EXPECT_STREQ(copy.get_info(), "value 17");
}

TEST(ZodException, AssignmentCopiesAndSelfAssignmentKeeps) {
  ZodException a("A", "dyn a");
  ZodException b("B");
  b = a;
  EXPECT_STREQ(b.get_cond(), "A");
  EXPECT_STREQ(b.get_info(), "dyn a");
  EXPECT_NE(b.get_info(), a.get_info());

  ZodException none("N");
  a = none;
  EXPECT_STREQ(a.get_cond(), "N");
  EXPECT_EQ(a.get_info(), nullptr);

  ZodException& alias = b;
  b = alias;
  EXPECT_STREQ(b.get_info(), "dyn a");
}

TEST(ZodException, SetDynCondReplaces) {
  ZodException e("C", "old");
  e.set_dyn_cond("new text");
  EXPECT_STREQ(e.get_info(), "new text");
  e.set_dyn_cond(nullptr);
  EXPECT_EQ(e.get_info(), nullptr);
}

TEST(ZodException, ThrownAndCaught) {
  try {
    throw ZodException("Malformed option", "-%s %d", "max", 3);
  } catch (const ZodException& e) {
    ZodAttach at;
    EXPECT_STREQ(e.what(&at), "Malformed option: -max 3");
  }
}

TEST(ZodNullpointerException, NameIsOwnedCopy) {
  char name[] = "config";
  ZodNullpointerException e(name);
  name[0] = 'X';
  EXPECT_STREQ(e.get_name(), "config");

  ZodNullpointerException unnamed(nullptr);
  EXPECT_EQ(unnamed.get_name(), nullptr);
}

// Caught by value: the copy must own its own name (no double free).
TEST(ZodNullpointerException, CopiesOwnTheirName) {
  try {
    throw ZodNullpointerException("reader");
  } catch (ZodNullpointerException e) {
    EXPECT_STREQ(e.get_name(), "reader");
    ZodNullpointerException copy = e;
    EXPECT_NE(copy.get_name(), e.get_name());
    ZodNullpointerException other("other");
    other = copy;
    EXPECT_STREQ(other.get_name(), "reader");
  }
}
