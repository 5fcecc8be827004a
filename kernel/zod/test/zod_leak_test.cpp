// Leak snapshots over the allocator's per-class counts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_leak.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

namespace {

class CollectReporter : public ZodReporter {
public:
  int report_func(const char* text) override {
    texts += text;
    return (int)strlen(text);
  }
  int event_func(const char* text, const char* code) override {
    events += std::string(code) + ":" + text;
    return (int)strlen(text);
  }
  void clear() {
    texts.clear();
    events.clear();
  }
  std::string texts;
  std::string events;
};

TEST(ZodLeak, SnapListCompareAndReport) {
  ZodSnapList a{nullptr, "alpha", 40, 3};
  ZodSnapList b{nullptr, "beta", 40, 1};
  ZodSnapList c{nullptr, "alpha", 24, 9};
  ZodSnapList a2{nullptr, "alpha", 40, 7};
  EXPECT_LT(a.cmp(&b), 0);
  EXPECT_GT(b.cmp(&a), 0);
  EXPECT_GT(a.cmp(&c), 0);  // size first
  EXPECT_LT(c.cmp(&b), 0);
  EXPECT_EQ(a.cmp(&a2), 0);  // the count does not matter

  CollectReporter rep;
  EXPECT_EQ(a.report(&rep), 1);
  EXPECT_EQ(rep.texts, "               alpha\t40\t3\n");
  EXPECT_EQ(a.report(nullptr), 1);

  ZodSnapList* list = new ZodSnapList{nullptr, "x", 8, 1};
  list = new ZodSnapList{list, "y", 8, 2};
  ZodSnapList::destroy(list);
  ZodSnapList::destroy(nullptr);
}

TEST(ZodLeak, InstanceIsProcessWide) {
  EXPECT_NE(ZodSnapShot::instance(), nullptr);
  EXPECT_EQ(ZodSnapShot::instance(), ZodSnapShot::instance());
}

// Runs `body` on a registered thread with pooling on, so that the counts are
// the thread's own and not those of other tests.
template <class F>
void on_pooled_thread(F body) {
  // The first call registers the trace site (which may allocate) before any
  // snapshot is taken; the switch is still off, so it does nothing else.
  ZodSnapShot::instance()->check_leaks(nullptr);
  std::thread worker([&body] {
    ZodThreadSafe registered;
    zod_alloc_init(64);
    body();
  });
  worker.join();
}

TEST(ZodLeak, SwitchOffChecksNothing) {
  ZodTracer::set("CHECK_SCRIPT_MEMLEAK", 0);
  on_pooled_thread([] {
    ZodHead* probe = zod_head("LeakOff", 40);
    ASSERT_NE(probe, nullptr);
    std::vector<void*> blocks;
    ZodSnapShot snap;
    CollectReporter rep;
    for (int i = 0; i < 300; i++) {
      blocks.push_back(zod_alloc(probe));
      EXPECT_EQ(snap.check_leaks(&rep), 0);
    }
    EXPECT_EQ(snap.lastCheck, 0);
    EXPECT_EQ(snap.numIncrease, 0);
    EXPECT_EQ(rep.texts + rep.events, "");
    for (void* b : blocks) zod_delete(b);
  });
}

TEST(ZodLeak, ReportsFromTheEleventhMaximum) {
  on_pooled_thread([] {
    ZodHead* probe = zod_head("LeakProbe", 40);
    ZodHead* other = zod_head("LeakNew", 40);
    ASSERT_NE(probe, nullptr);
    ASSERT_NE(other, nullptr);
    std::vector<void*> blocks;
    std::vector<void*> others;
    ZodTracer::set("CHECK_SCRIPT_MEMLEAK", 1);
    ZodSnapShot snap;
    CollectReporter rep;
    // Ten calls; only the tenth looks, and returns whether it found a maximum.
    auto ten_calls = [&snap, &rep]() {
      for (int call = 1; call < 10; call++) EXPECT_EQ(snap.check_leaks(&rep), 0);
      return snap.check_leaks(&rep);
    };

    for (int round = 1; round <= 10; round++) {
      for (int i = 0; i < 3; i++) blocks.push_back(zod_alloc(probe));
      EXPECT_EQ(ten_calls(), 1) << round;
    }
    EXPECT_EQ(snap.numIncrease, 10);
    EXPECT_EQ(snap.lastCheck, 100);
    EXPECT_EQ(rep.texts + rep.events, "");

    // The eleventh maximum: three more of one class, one of a new class.
    for (int i = 0; i < 3; i++) blocks.push_back(zod_alloc(probe));
    others.push_back(zod_alloc(other));
    EXPECT_EQ(ten_calls(), 1);
    EXPECT_EQ(rep.events,
              "wQELT_0000:Potential Leak: Gained 4 zod objects since last maximum (110 calls ago)\n"
              "wQELT_0000:Total size of allocated object changed by 160 bytes\n");
    EXPECT_NE(rep.texts.find("         Object Type\tsize\tchange\n"), std::string::npos);
    EXPECT_NE(rep.texts.find("           LeakProbe\t40\t3\n"), std::string::npos);
    EXPECT_NE(rep.texts.find("             LeakNew\t40\t1\n"), std::string::npos);
    EXPECT_EQ(snap.lastCheck, 0);
    rep.clear();

    // No growth: no maximum, no report.
    EXPECT_EQ(ten_calls(), 0);
    EXPECT_EQ(rep.texts + rep.events, "");

    // The new class empties, the probe grows: the old class is reported as
    // it was, the matched one with its change.
    zod_delete(others.back());
    others.pop_back();
    for (int i = 0; i < 3; i++) blocks.push_back(zod_alloc(probe));
    EXPECT_EQ(ten_calls(), 1);
    EXPECT_NE(rep.events.find("Gained 2 zod objects since last maximum (20 calls ago)"),
              std::string::npos);
    EXPECT_NE(rep.events.find("changed by 80 bytes"), std::string::npos);
    EXPECT_NE(rep.texts.find("           LeakProbe\t40\t3\n"), std::string::npos);
    EXPECT_NE(rep.texts.find("             LeakNew\t40\t1\n"), std::string::npos);
    EXPECT_EQ(snap.numIncrease, 12);

    ZodTracer::set("CHECK_SCRIPT_MEMLEAK", 0);
    for (void* b : blocks) zod_delete(b);
  });
}

}  // namespace
