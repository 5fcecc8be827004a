// The reasons a failing call gives (ZodReasonScope): what is kept, from
// which reporters, in which scope and thread, and how much.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_report.h"

namespace {

using zod_test::CollectReporter;

class ZodReasonTest : public ::testing::Test {
protected:
  CollectReporter collect;
  zod_test::ScopedDefault installed{&collect};
};

}  // namespace

TEST_F(ZodReasonTest, WarningsAndFailureLinesOfAnyReporterAreReasons) {
  CollectReporter own;
  struct Case {
    const char* what;
    void (*report)(ZodReporter* own);
    std::string kept;
  };
  const Case cases[] = {
      {"warning to no reporter", [](ZodReporter*) { ZodReporter::ev_wprintf(nullptr, "Unknown field '%s'", "x"); },
       "Unknown field 'x'\n"},
      {"warning to the null reporter",
       [](ZodReporter*) { ZodReporter::ev_wprintf(ZodReporter::null(), "bad %d", 7); }, "bad 7\n"},
      {"warning to the call's reporter", [](ZodReporter* r) { ZodReporter::ev_wprintf(r, "to own\n"); },
       "to own\n"},
      {"warning to the default reporter", [](ZodReporter*) { ZodReporter::use_default()->ev_wprintf("dflt"); },
       "dflt\n"},
      {"failure line", [](ZodReporter*) { ZOD_ERROR("open(file)", -2, -1); }, "ERROR in open(file), error code -2"},
      {"stated reason", [](ZodReporter*) { zod_reason(-1, "Index field %d is no field", 9); },
       "Index field 9 is no field\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZodReasonScope scope;
    c.report(&own);
    EXPECT_NE(ZodReasonScope::reasons().find(c.kept), std::string::npos) << ZodReasonScope::reasons();
  }
  // Receivers still get what they got before.
  EXPECT_EQ(own.texts.size(), 1u);
  EXPECT_NE(collect.joined().find("dflt"), std::string::npos);
  EXPECT_NE(collect.joined().find("ERROR in open(file)"), std::string::npos);
  EXPECT_EQ(collect.joined().find("Unknown field"), std::string::npos);
}

TEST_F(ZodReasonTest, ReasonsComeBeforeTextsThatReachedNoReporter) {
  CollectReporter own;
  ZodReasonScope scope;
  ZodReporter::printf(&own, "heard\n");  // has a receiver: no reason
  ZodReporter::ev_iprintf(nullptr, "info to nobody\n");
  ZodReporter::printf(ZodReporter::null(), "Field 0, A with B cannot be assigned!\n");
  EXPECT_EQ(ZodReasonScope::reasons(), "info to nobody\nField 0, A with B cannot be assigned!\n");
  ZodReporter::ev_wprintf(nullptr, "the warning");
  EXPECT_EQ(ZodReasonScope::reasons(), "the warning\n");
}

TEST_F(ZodReasonTest, NoScopeNoReasonsAndNothingFormattedForNobody) {
  EXPECT_FALSE(ZodReasonScope::wants_reason());
  EXPECT_FALSE(ZodReasonScope::wants_unheard());
  ZodReporter::ev_wprintf(nullptr, "lost");
  EXPECT_EQ(zod_reason(-4, "x"), -4);
  EXPECT_EQ(ZodReasonScope::reasons(), "");
  EXPECT_TRUE(collect.texts.empty());
}

TEST_F(ZodReasonTest, InnermostScopeKeepsTheLinesAndTheOuterOneResumes) {
  ZodReasonScope outer;
  zod_reason(-1, "outer one");
  {
    ZodReasonScope inner;
    EXPECT_EQ(ZodReasonScope::reasons(), "");
    zod_reason(-1, "inner");
    EXPECT_EQ(ZodReasonScope::reasons(), "inner\n");
  }
  zod_reason(-1, "outer two");
  EXPECT_EQ(ZodReasonScope::reasons(), "outer one\nouter two\n");
}

TEST_F(ZodReasonTest, OtherThreadsKeepNothingInThisScope) {
  ZodReasonScope scope;
  std::thread worker([] {
    EXPECT_FALSE(ZodReasonScope::wants_reason());
    ZodReporter::ev_wprintf(nullptr, "worker's warning");
  });
  worker.join();
  EXPECT_EQ(ZodReasonScope::reasons(), "");
}

TEST_F(ZodReasonTest, KeptTextStopsAtTheLimit) {
  ZodReasonScope scope;
  std::string line(100, 'w');
  for (int i = 0; i < 100; ++i) ZodReporter::ev_wprintf(nullptr, "%s", line.c_str());
  EXPECT_EQ(ZodReasonScope::reasons().size(), ZodReasonScope::LIMIT);
  EXPECT_FALSE(ZodReasonScope::wants_reason());
  // The texts to no reporter have a limit of their own.
  EXPECT_TRUE(ZodReasonScope::wants_unheard());
}
