// The build progress throttle: off without the switch, due on every n-th
// count once 0.2 seconds passed, each object on its own clock.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kernel/tera/tera_progress.h"
#include "kernel/zod/zod_trace.h"

namespace {

class SwitchScope {
public:
  explicit SwitchScope(int value) : saved(ZodTracer::get_flag("TERA_PROGRESS")) {
    ZodTracer::set("TERA_PROGRESS", value);
  }
  ~SwitchScope() { ZodTracer::set("TERA_PROGRESS", saved); }

private:
  int saved;
};

TEST(TeraLineProgress, OffWithoutTheSwitch) {
  SwitchScope off(0);
  TeraLineProgress p;
  EXPECT_FALSE(p.on());
  std::this_thread::sleep_for(std::chrono::milliseconds(210));
  for (VInt n = 0; n < 10; ++n) EXPECT_FALSE(p.due(n));
}

TEST(TeraLineProgress, DueOnMultiplesOnceTheIntervalPassed) {
  SwitchScope every3(3);
  TeraLineProgress p;
  TeraLineProgress other;
  ASSERT_TRUE(p.on());
  EXPECT_FALSE(p.due(3));  // too soon after the start
  std::this_thread::sleep_for(std::chrono::milliseconds(210));
  EXPECT_FALSE(p.due(4));
  EXPECT_TRUE(p.due(6));
  EXPECT_FALSE(p.due(9));  // the clock restarted
  EXPECT_TRUE(other.due(9));  // its own clock
}

}  // namespace
