// The script-engine interface: the scripting reporter falls back to the
// default reporter, a script's log line reaches the reporter set by the
// host, and an engine is driven and deleted through the interface alone.
#include "support/seam/seam_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_report.h"

namespace {

// Clears the scripting reporter on every way out of a test.
struct ScriptingReporterReset {
  ~ScriptingReporterReset() { ScriptEngine::set_scripting_reporter(nullptr); }
};

TEST(SeamEngine, ScriptingReporterFallsBackToTheDefault) {
  ScriptingReporterReset reset;
  zod_test::CollectReporter host;
  EXPECT_EQ(ScriptEngine::get_scripting_reporter(), ZodReporter::use_default());
  EXPECT_EQ(ScriptEngine::set_scripting_reporter(&host), 0);
  EXPECT_EQ(ScriptEngine::get_scripting_reporter(), &host);
  EXPECT_EQ(ScriptEngine::set_scripting_reporter(nullptr), 0);
  EXPECT_EQ(ScriptEngine::get_scripting_reporter(), ZodReporter::use_default());
}

TEST(SeamEngine, ScriptLogLinesReachTheHostReporter) {
  ScriptingReporterReset reset;
  zod_test::ScopedCollect standard;  // stands in for standard output
  zod_test::CollectReporter host;
  ScriptEngine::set_scripting_reporter(&host);
  ScriptEngine::get_scripting_reporter()->printf("%s", "script says hello");
  EXPECT_TRUE(host.has("script says hello"));
  EXPECT_FALSE(standard.collect.has("script says hello"));
  ScriptEngine::set_scripting_reporter(nullptr);
  ScriptEngine::get_scripting_reporter()->printf("%s", "after the host");
  EXPECT_TRUE(standard.collect.has("after the host"));
  EXPECT_FALSE(host.has("after the host"));
}

// An engine that records the calls it gets, in order.
class RecordingEngine : public ScriptEngine {
public:
  explicit RecordingEngine(std::vector<std::string>* log) : calls(log) {}
  ~RecordingEngine() override { calls->push_back("deleted"); }
  int source(const char* f, const char* d) override { return note("source", f, d); }
  int set_precision(int) override { return note("set_precision", "", nullptr); }
  int set_data_dir(const char* d) override { return d ? note("set_data_dir", d, nullptr) : -1; }
  int set_resources_dir(const char* d) override {
    return d ? note("set_resources_dir", d, nullptr) : -1;
  }
  int set_global_variable(const char* n, const char* v) override { return note("global", n, v); }
  int append_auto_path(const char* d) override { return note("auto_path", d, nullptr); }
  int session_init(DastSession*) override { return note("session_init", "", nullptr); }
  DastResult* session_hook(DastSession*, DareMultiQuery*, const char* h) override {
    note("session_hook", h, nullptr);
    return nullptr;
  }
  int collect_garbage(int) override { return note("collect_garbage", "", nullptr); }
  int has_garbage_collection() const override { return 0; }
  int log_class(const char* c, const char*, const char*) override { return note("log", c, nullptr); }
  int unlog_class(const char* c) override { return note("unlog", c, nullptr); }

private:
  std::vector<std::string>* calls;
  int note(const char* what, const char* a, const char* b) {
    calls->push_back(std::string(what) + ":" + a + (b ? std::string(":") + b : ""));
    return 0;
  }
};

TEST(SeamEngine, AnEngineIsDrivenAndDeletedThroughTheInterface) {
  std::vector<std::string> log;
  ScriptEngine* e = new RecordingEngine(&log);
  EXPECT_EQ(e->set_data_dir(nullptr), -1);
  EXPECT_EQ(e->set_data_dir("/data"), 0);
  EXPECT_EQ(e->set_resources_dir("/res"), 0);
  EXPECT_EQ(e->append_auto_path("/lib"), 0);
  EXPECT_EQ(e->source("init.tcl", "/data"), 0);
  EXPECT_EQ(e->session_init(nullptr), 0);
  EXPECT_EQ(e->session_hook(nullptr, nullptr, "special"), nullptr);
  EXPECT_EQ(e->has_garbage_collection(), 0);
  delete e;
  const std::vector<std::string> expected = {
      "set_data_dir:/data", "set_resources_dir:/res", "auto_path:/lib", "source:init.tcl:/data",
      "session_init:",      "session_hook:special",   "deleted"};
  EXPECT_EQ(log, expected);
}

}  // namespace
