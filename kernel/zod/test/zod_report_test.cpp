// Reporters: default and null reporters, time stamps, events, echo limits,
// buffer limits and the file reporter.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <typeinfo>
#include <vector>

#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_report.h"

namespace {

using zod_test::CollectReporter;

// Restores the default reporter and the echo limit after each test.
class ZodReporterTest : public ::testing::Test {
protected:
  void SetUp() override { saved_limit = ZodReporter::get_num_conf_opt_limit(); }
  void TearDown() override { ZodReporter::set_num_conf_opt_limit(saved_limit); }

  // The echo counter is process-wide and cannot be read; raise the limit
  // one by one until an echo gets through: then the count equals the limit.
  static int align_echo_count() {
    for (int limit = 0;; limit++) {
      ZodReporter::set_num_conf_opt_limit(limit);
      CollectReporter probe;
      probe.print_conf_opt("probe");
      if (!probe.texts.empty()) return limit;
    }
  }

  zod_test::ScopedDefault restore_default;
  int saved_limit = -1;
};

const char STAMP[] = R"(INFO \[\d\d/\d\d/\d\d \d\d:\d\d:\d\d\.\d\d\d\] )";

}  // namespace

TEST_F(ZodReporterTest, DefaultIsStandardReporterWritingToStdout) {
  ZodReporter* rep = ZodReporter::use_default();
  ASSERT_NE(rep, ZodReporter::null());
  EXPECT_EQ(typeid(*rep), typeid(ZodReporter));

  testing::internal::CaptureStdout();
  int written = rep->printf("value %d\n", 42);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "value 42\n");
  EXPECT_EQ(written, 9);
}

TEST_F(ZodReporterTest, ClearedDefaultSilencesErrorsAndSetDefaultRedirects) {
  ZodReporter::clear_default();
  EXPECT_EQ(ZodReporter::use_default(), ZodReporter::null());

  testing::internal::CaptureStdout();
  EXPECT_EQ(zod_error("a/b.cpp", 3, "f()", -1, 0, -1), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  CollectReporter collect;
  collect.set_as_default();
  EXPECT_EQ(ZodReporter::use_default(), &collect);
  zod_error("a/b.cpp", 3, "f()", -1, 0, -1);
  ASSERT_EQ(collect.texts.size(), 1u);
  EXPECT_EQ(collect.texts[0], "b.cpp:3: ERROR in f(), error code -1\n");
}

TEST_F(ZodReporterTest, IsNullOnlyForNullPointer) {
  EXPECT_TRUE(is_null(nullptr));
  EXPECT_FALSE(is_null(ZodReporter::null()));
  EXPECT_FALSE(is_null(ZodReporter::use_default()));
}

TEST_F(ZodReporterTest, PrintStaticIgnoresDefault) {
  ZodReporter::clear_default();
  testing::internal::CaptureStdout();
  EXPECT_EQ(ZodReporter::print_static("abc"), 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "abc");
}

TEST_F(ZodReporterTest, NullReporterDiscards) {
  testing::internal::CaptureStdout();
  ZodReporter* rep = ZodReporter::null();
  EXPECT_EQ(rep->printf("x\n"), 0);
  EXPECT_EQ(rep->ev_wprintf("x\n"), 0);
  EXPECT_EQ(rep->print("x\n"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// A null reporter's texts are not even formatted; a class derived from it
// still hears what it overrides.
TEST_F(ZodReporterTest, ReporterDerivedFromNullHearsWhatItOverrides) {
  struct Heard : NullReporter {
    std::vector<std::string> texts;
    int report_func(const char* text) override {
      texts.push_back(text);
      return 7;
    }
  } heard;
  NullReporter plain;
  EXPECT_EQ(ZodReporter::printf_no_time(&plain, "x%d", 1), 0);
  EXPECT_EQ(ZodReporter::printf_no_time(&heard, "x%d", 1), 7);
  EXPECT_EQ(heard.texts, std::vector<std::string>{"x1"});
}

TEST_F(ZodReporterTest, NullPointerPrintsNothing) {
  ZodReporter::set_num_conf_opt_limit(-1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ZodReporter::printf(nullptr, "x%d\n", 1), 0);
  EXPECT_EQ(ZodReporter::printf_no_time(nullptr, "x\n"), 0);
  EXPECT_EQ(ZodReporter::ev_iprintf(nullptr, "x\n"), 0);
  EXPECT_EQ(ZodReporter::ev_wprintf(nullptr, "x\n"), 0);
  EXPECT_EQ(ZodReporter::print_conf_opt(nullptr, "x\n"), 0);
  EXPECT_EQ(ZodReporter::print(nullptr, "x\n"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Which operations carry a stamp and which event code they raise.
TEST_F(ZodReporterTest, TimeStampsAndEventCodes) {
  ZodReporter::set_num_conf_opt_limit(-1);
  struct Case {
    const char* name;
    int (*call)(ZodReporter*);
    bool stamped;
    const char* code;
    const char* text;
  };
  const Case cases[] = {
      {"printf", [](ZodReporter* r) { return r->printf("v=%d\n", 7); }, true, "", "v=7\n"},
      {"printf_no_time", [](ZodReporter* r) { return r->printf_no_time("v=%d\n", 7); }, false, "",
       "v=7\n"},
      {"ev_iprintf", [](ZodReporter* r) { return r->ev_iprintf("v=%d\n", 7); }, false, "iQELT_0000",
       "v=7\n"},
      {"ev_wprintf", [](ZodReporter* r) { return r->ev_wprintf("v=%d\n", 7); }, false, "wQELT_0000",
       "v=7\n"},
      {"print_conf_opt", [](ZodReporter* r) { return r->print_conf_opt("v=%d\n", 7); }, true, "",
       "[CONFOPT] v=7\n"},
      {"print", [](ZodReporter* r) { return r->print("v=7\n"); }, true, "", "v=7\n"},
  };
  for (const Case& c : cases) {
    for (int stamp_on = 0; stamp_on < 2; stamp_on++) {
      SCOPED_TRACE(std::string(c.name) + (stamp_on ? " stamped" : " plain"));
      CollectReporter collect(stamp_on);
      c.call(&collect);
      ASSERT_EQ(collect.texts.size(), 1u);
      EXPECT_EQ(collect.codes[0], c.code);
      std::string expected = (stamp_on && c.stamped ? std::string(STAMP) : std::string()) +
                             std::regex_replace(c.text, std::regex(R"([\[\]])"), R"(\$&)");
      EXPECT_TRUE(std::regex_match(collect.texts[0], std::regex(expected))) << collect.texts[0];
    }
  }
}

TEST_F(ZodReporterTest, BaseReporterDropsEventCode) {
  ZodReporter plain;
  testing::internal::CaptureStdout();
  plain.ev_wprintf("warn %s\n", "me");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "warn me\n");
}

namespace {
std::vector<std::string> gen_texts;
std::vector<std::string> gen_codes;
int gen_report(const char* text) {
  gen_texts.push_back(text);
  return 11;
}
int gen_event(const char* text, const char* code) {
  gen_texts.push_back(text);
  gen_codes.push_back(code);
  return 22;
}
}  // namespace

TEST_F(ZodReporterTest, GenReporterRoutesEvents) {
  struct Case {
    ZodEventReport* event;
    int expected_result;
    size_t expected_codes;
  };
  const Case cases[] = {{nullptr, 11, 0}, {gen_event, 22, 1}};
  for (const Case& c : cases) {
    gen_texts.clear();
    gen_codes.clear();
    GenReporter rep = c.event ? GenReporter(gen_report, c.event, 0) : GenReporter(gen_report, 0);
    EXPECT_EQ(rep.ev_wprintf("w%d", 1), c.expected_result);
    ASSERT_EQ(gen_texts.size(), 1u);
    EXPECT_EQ(gen_texts[0], "w1");
    ASSERT_EQ(gen_codes.size(), c.expected_codes);
    if (c.expected_codes) {
      EXPECT_EQ(gen_codes[0], "wQELT_0000");
    }
    EXPECT_EQ(rep.printf("p"), 11);
    EXPECT_EQ(gen_texts.back(), "p");
  }
}

TEST_F(ZodReporterTest, GenReporterWithoutReportFunctionDiscards) {
  GenReporter rep(nullptr, 0);
  EXPECT_EQ(rep.printf("x"), 0);
  EXPECT_EQ(rep.ev_wprintf("x"), 0);
}

TEST_F(ZodReporterTest, ConfOptEchoLimits) {
  struct Case {
    int limit_above_count;  // -1: no limit
    size_t printed_of_three;
  };
  const Case cases[] = {{2, 2}, {-1, 3}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit_above_count);
    int count = align_echo_count();
    ZodReporter::set_num_conf_opt_limit(c.limit_above_count < 0 ? -1 : count + c.limit_above_count);
    CollectReporter collect;
    for (int i = 0; i < 3; i++) collect.print_conf_opt("opt %d\n", i);
    ASSERT_EQ(collect.texts.size(), c.printed_of_three);
    for (size_t i = 0; i < collect.texts.size(); i++)
      EXPECT_EQ(collect.texts[i], "[CONFOPT] opt " + std::to_string(i) + "\n");
  }
}

TEST_F(ZodReporterTest, ConfOptCountsEchoOfNullPointer) {
  int count = align_echo_count();
  ZodReporter::set_num_conf_opt_limit(count + 1);
  EXPECT_EQ(ZodReporter::print_conf_opt(nullptr, "x\n"), 0);
  CollectReporter collect;
  EXPECT_EQ(collect.print_conf_opt("y\n"), 0);
  EXPECT_TRUE(collect.texts.empty());
}

TEST_F(ZodReporterTest, ConfOptFormatsCallerFormatOnce) {
  ZodReporter::set_num_conf_opt_limit(-1);
  CollectReporter collect;
  collect.print_conf_opt("%s=%d %%\n", "-max", 5);
  ASSERT_EQ(collect.texts.size(), 1u);
  EXPECT_EQ(collect.texts[0], "[CONFOPT] -max=5 %\n");
}

// A format cut inside a conversion must not reach the formatter half open.
TEST_F(ZodReporterTest, ConfOptLongFormatIsCutBeforeOpenConversion) {
  ZodReporter::set_num_conf_opt_limit(-1);
  // "[CONFOPT] " and 9,977 letters leave room for just the '%' of "%ld".
  std::string format = std::string(9977, 'a') + "%ld tail";
  CollectReporter collect;
  collect.print_conf_opt(format.c_str(), 5L);
  ASSERT_EQ(collect.texts.size(), 1u);
  EXPECT_EQ(collect.texts[0], "[CONFOPT] " + std::string(9977, 'a'));
}

TEST_F(ZodReporterTest, LongMessagesAreCut) {
  const std::string big(12000, 'x');
  struct Case {
    const char* name;
    int stamp;
    int (*call)(ZodReporter*, const char*);
    size_t expected_len;
  };
  const Case cases[] = {
      {"printf", 0, [](ZodReporter* r, const char* t) { return r->printf("%s", t); }, 9998},
      {"printf stamped", 1, [](ZodReporter* r, const char* t) { return r->printf("%s", t); }, 9998},
      {"ev_wprintf", 0, [](ZodReporter* r, const char* t) { return r->ev_wprintf("%s", t); }, 9998},
      {"print", 0, [](ZodReporter* r, const char* t) { return r->print(t); }, 12000},
      {"print stamped", 1, [](ZodReporter* r, const char* t) { return r->print(t); }, 9999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollectReporter collect(c.stamp);
    c.call(&collect, big.c_str());
    ASSERT_EQ(collect.texts.size(), 1u);
    EXPECT_EQ(collect.texts[0].size(), c.expected_len);
    EXPECT_EQ(collect.texts[0].back(), 'x');
  }
}

TEST_F(ZodReporterTest, FileReporterTruncatesAndWritesTexts) {
  std::string path = zod_test::temp_path("file.log");
  zod_test::spit(path, "old content that must go\n");
  {
    FileReporter rep(path.c_str());
    EXPECT_EQ(rep.printf("one %d\n", 1), 0);
    EXPECT_EQ(rep.ev_wprintf("two\n"), 0);
    EXPECT_EQ(rep.print("three"), 0);
  }
  EXPECT_EQ(zod_test::slurp(path), "one 1\ntwo\nthree");
  std::remove(path.c_str());
}

TEST_F(ZodReporterTest, FileReporterWithoutFileReportsOnceAndDiscards) {
  CollectReporter collect;
  collect.set_as_default();
  {
    FileReporter rep("/nonexistent-zandrel-dir/sub/file.log");
    ASSERT_EQ(collect.texts.size(), 1u);
    EXPECT_NE(collect.texts[0].find("ERROR in"), std::string::npos);
    EXPECT_EQ(rep.printf("lost %d\n", 1), 0);
    EXPECT_EQ(rep.ev_iprintf("lost\n"), 0);
    EXPECT_EQ(rep.print("lost"), 0);
  }
  EXPECT_EQ(collect.texts.size(), 1u);
}
