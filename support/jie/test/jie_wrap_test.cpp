// Handles, the deferred-deletion queue, the object counters and the leak
// watch of the Java face, without a virtual machine.
#include "support/jie/jie_wrap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

// A kernel object stand-in that counts its deletions.
struct JieTestObj {
  static std::atomic<int> deleted;
  int value = 0;
};
std::atomic<int> JieTestObj::deleted{0};

void jie_delete_object(JieTestObj* obj) {
  JieTestObj::deleted.fetch_add(1);
  delete obj;
}

namespace {

typedef JieTypeWrap<JieTestObj> Wrap;

struct Counts {
  int refs, alive, dead;
};

Counts counts() {
  Counts c{};
  jie_statistics.retrieve(&c.refs, &c.alive, &c.dead);
  return c;
}

// A handle whose count a test may set, to reach the refusals without
// touching freed memory.
class ProbeWrap : public JieWrap {
public:
  ProbeWrap() : JieWrap(0, nullptr, 0) {}
  void unwrap() override {}
  void set_count(int n) { refCount = n; }
};

// Collects the warning events of the leak watch.
class CollectReporter : public ZodReporter {
public:
  int report_func(const char* text) override {
    lines.emplace_back(text);
    return 0;
  }
  int event_func(const char* text, const char* event_code) override {
    (void)event_code;
    lines.emplace_back(text);
    return 0;
  }
  std::vector<std::string> lines;
};

class JieWrapTest : public ::testing::Test {
protected:
  void SetUp() override {
    jie_garbage_collector.clean();
    JieTestObj::deleted = 0;
    base = counts();
  }
  void TearDown() override { jie_garbage_collector.clean(); }
  Counts base{};
};

TEST_F(JieWrapTest, OwningHandleCountsOneReferenceAndOneObject) {
  Wrap* w = new Wrap(new JieTestObj, 1, nullptr, 0);
  EXPECT_EQ(w->get_ref_count(), 1);
  EXPECT_EQ(counts().refs, base.refs + 1);
  EXPECT_EQ(counts().alive, base.alive + 1);
  EXPECT_EQ(w->unref(1), 1);
  EXPECT_EQ(JieTestObj::deleted, 1);
  EXPECT_EQ(counts().refs, base.refs);
  EXPECT_EQ(counts().alive, base.alive);
  EXPECT_EQ(counts().dead, base.dead);
}

TEST_F(JieWrapTest, ViewKeepsItsOwnerAlive) {
  Wrap* owner = new Wrap(new JieTestObj, 1, nullptr, 0);
  Wrap* view = new Wrap(owner->get_obj(), 0, owner, 0);
  EXPECT_EQ(owner->get_ref_count(), 2);
  EXPECT_EQ(view->get_parent(), owner);
  EXPECT_EQ(counts().alive, base.alive + 1);
  // The owner's Java object goes first: the view still holds the handle.
  EXPECT_EQ(owner->unref(1), 0);
  EXPECT_EQ(JieTestObj::deleted, 0);
  EXPECT_EQ(owner->get_ref_count(), 1);
  // The view's release cleans the owner too.
  EXPECT_EQ(view->unref(1), 1);
  EXPECT_EQ(JieTestObj::deleted, 1);
  EXPECT_EQ(counts().refs, base.refs);
  EXPECT_EQ(counts().alive, base.alive);
}

TEST_F(JieWrapTest, OwningHandleKeepsParentOnlyWhenForced) {
  Wrap* parent = new Wrap(new JieTestObj, 1, nullptr, 0);
  Wrap* dropped = new Wrap(new JieTestObj, 1, parent, 0);
  EXPECT_EQ(dropped->get_parent(), nullptr);
  EXPECT_EQ(parent->get_ref_count(), 1);
  Wrap* kept = new Wrap(new JieTestObj, 1, parent, 1);
  EXPECT_EQ(kept->get_parent(), parent);
  EXPECT_EQ(parent->get_ref_count(), 2);
  EXPECT_EQ(parent->unref(1), 0);
  EXPECT_EQ(JieTestObj::deleted, 0);
  EXPECT_EQ(kept->unref(1), 1);
  EXPECT_EQ(JieTestObj::deleted, 2);
  EXPECT_EQ(dropped->unref(1), 1);
  EXPECT_EQ(JieTestObj::deleted, 3);
  EXPECT_EQ(counts().refs, base.refs);
}

TEST_F(JieWrapTest, SyncedReleaseDeletesAtOnceUnsyncedQueues) {
  Wrap* a = new Wrap(new JieTestObj, 1, nullptr, 0);
  a->unref(1);
  EXPECT_EQ(JieTestObj::deleted, 1);
  EXPECT_EQ(counts().dead, base.dead);
  EXPECT_EQ(jie_garbage_collector.count(), 0);

  Wrap* b = new Wrap(new JieTestObj, 1, nullptr, 0);
  b->unref(0);
  EXPECT_EQ(JieTestObj::deleted, 1);
  EXPECT_EQ(counts().alive, base.alive);
  EXPECT_EQ(counts().dead, base.dead + 1);
  EXPECT_EQ(jie_garbage_collector.count(), 1);
  EXPECT_EQ(jie_garbage_collector.clean(), 1);
  EXPECT_EQ(JieTestObj::deleted, 2);
  EXPECT_EQ(counts().dead, base.dead);
}

TEST_F(JieWrapTest, EmptyQueueCleansNothing) {
  EXPECT_EQ(jie_garbage_collector.clean(), 0);
  EXPECT_EQ(jie_garbage_collector.count(), 0);
}

TEST_F(JieWrapTest, QueueRunsNewestFirst) {
  std::vector<int> order;
  static std::vector<int>* seen;
  seen = &order;
  static int tags[3] = {1, 2, 3};
  for (int& t : tags) {
    jie_garbage_collector.add([](void* p) { seen->push_back(*static_cast<int*>(p)); }, &t);
  }
  jie_statistics.modify(0, 0, 3);
  EXPECT_EQ(jie_garbage_collector.clean(), 3);
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(counts().dead, base.dead);
}

TEST_F(JieWrapTest, FlushAtOneHundredQueued) {
  for (int i = 0; i < 99; ++i) (new Wrap(new JieTestObj, 1, nullptr, 0))->unref(0);
  EXPECT_EQ(jie_garbage_collector.count(), 99);
  // 99 queued: a new owning handle flushes nothing.
  Wrap* extra = new Wrap(new JieTestObj, 1, nullptr, 0);
  EXPECT_EQ(jie_garbage_collector.count(), 99);
  EXPECT_EQ(JieTestObj::deleted, 0);
  extra->unref(0);
  EXPECT_EQ(jie_garbage_collector.count(), 100);
  EXPECT_EQ(counts().dead, base.dead + 100);
  // A view never flushes, however long the queue.
  Wrap* owner_of_view = new Wrap(nullptr, 0, nullptr, 0);
  Wrap* view = new Wrap(nullptr, 0, owner_of_view, 0);
  EXPECT_EQ(jie_garbage_collector.count(), 100);
  view->unref(1);
  owner_of_view->unref(1);
  // 100 queued: the next owning handle flushes all of them first.
  Wrap* flusher = new Wrap(new JieTestObj, 1, nullptr, 0);
  EXPECT_EQ(jie_garbage_collector.count(), 0);
  EXPECT_EQ(JieTestObj::deleted, 100);
  EXPECT_EQ(counts().dead, base.dead);
  flusher->unref(1);
  EXPECT_EQ(counts().refs, base.refs);
  EXPECT_EQ(counts().alive, base.alive);
}

TEST_F(JieWrapTest, RefusalsOnADeletedHandle) {
  ProbeWrap* p = new ProbeWrap();
  p->set_count(0);
  try {
    p->unref(1);
    FAIL() << "unref of a count of 0 must fail";
  } catch (const ZodException& e) {
    EXPECT_STREQ(e.get_cond(), "Cannot unreference a deleted Jie object!");
  }
  try {
    p->ref();
    FAIL() << "ref of a count of 0 must fail";
  } catch (const ZodException& e) {
    EXPECT_STREQ(e.get_cond(), "Cannot reference a deleted Jie object!");
  }
  EXPECT_EQ(p->get_ref_count(), 0);
  // A view cannot be made on it either.
  EXPECT_THROW(Wrap(nullptr, 0, p, 0), ZodException);
  p->set_count(1);
  EXPECT_EQ(p->unref(1), 1);
}

TEST_F(JieWrapTest, TakeOverMovesOwnershipAndSharesLife) {
  Wrap* parent = new Wrap(nullptr, 0, nullptr, 0);
  Wrap* a = new Wrap(new JieTestObj, 1, parent, 1);
  Counts before = counts();
  Wrap* b = new Wrap(a);
  EXPECT_EQ(b->get_obj(), a->get_obj());
  EXPECT_EQ(b->is_delete_ref(), 1);
  EXPECT_EQ(a->is_delete_ref(), 0);
  EXPECT_EQ(b->get_parent(), parent);
  EXPECT_EQ(parent->get_ref_count(), 3);
  EXPECT_EQ(counts().refs, before.refs + 1);
  EXPECT_EQ(counts().alive, before.alive);
  // Destroying the source deletes nothing.
  EXPECT_EQ(a->unref(1), 1);
  EXPECT_EQ(JieTestObj::deleted, 0);
  EXPECT_EQ(b->unref(1), 1);
  EXPECT_EQ(JieTestObj::deleted, 1);
  EXPECT_EQ(parent->unref(1), 1);
  EXPECT_EQ(counts().refs, base.refs);
  EXPECT_EQ(counts().alive, base.alive);
}

TEST_F(JieWrapTest, SourceOfACopySeesTheObjectGone) {
  Wrap* a = new Wrap(new JieTestObj, 1, nullptr, 0);
  Wrap* b = new Wrap(a);
  Wrap* c = new Wrap(b);
  EXPECT_TRUE(a->is_object_alive());
  EXPECT_EQ(c->unref(0), 1);  // queued: gone for the others already
  EXPECT_FALSE(a->is_object_alive());
  EXPECT_FALSE(b->is_object_alive());
  EXPECT_EQ(jie_garbage_collector.clean(), 1);
  EXPECT_EQ(JieTestObj::deleted, 1);
  a->unref(1);
  b->unref(1);
  EXPECT_EQ(JieTestObj::deleted, 1);
  EXPECT_EQ(counts().refs, base.refs);
}

TEST_F(JieWrapTest, UnwrapHandsTheObjectBack) {
  JieTestObj* obj = new JieTestObj;
  Wrap* w = new Wrap(obj, 1, nullptr, 0);
  w->unwrap();
  EXPECT_EQ(w->get_obj(), nullptr);
  EXPECT_EQ(counts().alive, base.alive);
  EXPECT_EQ(w->unref(1), 1);
  EXPECT_EQ(JieTestObj::deleted, 0);
  jie_delete_object(obj);
  EXPECT_EQ(counts().refs, base.refs);
}

TEST_F(JieWrapTest, SetParentMovesTheCount) {
  Wrap* p1 = new Wrap(nullptr, 0, nullptr, 0);
  Wrap* p2 = new Wrap(nullptr, 0, nullptr, 0);
  Wrap* child = new Wrap(nullptr, 0, p1, 0);
  EXPECT_EQ(p1->get_ref_count(), 2);
  child->set_parent(p2);
  EXPECT_EQ(p1->get_ref_count(), 1);
  EXPECT_EQ(p2->get_ref_count(), 2);
  child->set_parent(nullptr);
  EXPECT_EQ(p2->get_ref_count(), 1);
  child->unref(1);
  p1->unref(1);
  p2->unref(1);
  EXPECT_EQ(counts().refs, base.refs);
}

TEST_F(JieWrapTest, StatisticsAreExact) {
  jie_statistics.modify(3, -2, 5);
  Counts c = counts();
  EXPECT_EQ(c.refs, base.refs + 3);
  EXPECT_EQ(c.alive, base.alive - 2);
  EXPECT_EQ(c.dead, base.dead + 5);
  JieStatistics::synchronized_add(&jie_statistics.numObjectsDead, -5);
  jie_statistics.modify(-3, 2, 0);
  c = counts();
  EXPECT_EQ(c.refs, base.refs);
  EXPECT_EQ(c.alive, base.alive);
  EXPECT_EQ(c.dead, base.dead);
}

// Eight threads make and release owners, views and copies on shared parents;
// afterwards every object was deleted exactly once and the counters are back.
TEST_F(JieWrapTest, EightThreadsCountExactly) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  Wrap* shared = new Wrap(new JieTestObj, 1, nullptr, 0);
  std::atomic<int> made{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        Wrap* owner = new Wrap(new JieTestObj, 1, shared, 1);
        made.fetch_add(1);
        Wrap* view = new Wrap(owner->get_obj(), 0, owner, 0);
        Wrap* shared_view = new Wrap(shared->get_obj(), 0, shared, 0);
        Wrap* copy = new Wrap(owner);
        int synced = (i + t) % 3 == 0;
        owner->unref(synced);
        shared_view->unref(synced);
        view->unref(synced);
        copy->unref(synced);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(shared->get_ref_count(), 1);
  shared->unref(1);
  jie_garbage_collector.clean();
  EXPECT_EQ(JieTestObj::deleted, made.load() + 1);
  Counts c = counts();
  EXPECT_EQ(c.refs, base.refs);
  EXPECT_EQ(c.alive, base.alive);
  EXPECT_EQ(c.dead, base.dead);
  EXPECT_EQ(jie_garbage_collector.count(), 0);
}

class JieSnapShotTest : public ::testing::Test {
protected:
  void SetUp() override {
    ZodTracer::set("CHECK_SCRIPT_MEMLEAK", 1);
    snap.reset(0);
  }
  void TearDown() override {
    ZodTracer::set("CHECK_SCRIPT_MEMLEAK", 0);
    ZodTracer::set("MAX_JIE_LEAK_WARNINGS", 0);
  }
  JieSnapShot snap;
  CollectReporter rep;
};

TEST_F(JieSnapShotTest, SwitchedOffChangesNothing) {
  ZodTracer::set("CHECK_SCRIPT_MEMLEAK", 0);
  EXPECT_EQ(snap.check_leaks(&rep, 10), 0);
  EXPECT_EQ(snap.lastVal, 0);
  EXPECT_EQ(snap.prevVal, 0);
  EXPECT_EQ(snap.curAvg, 0);
  EXPECT_TRUE(rep.lines.empty());
}

TEST_F(JieSnapShotTest, LoadStateIsTheLiveCount) {
  JieSnapShot* s = JieSnapShot::instance();
  EXPECT_EQ(s->numGc, 0);
  EXPECT_EQ(s->numWarnings, 0);
  EXPECT_EQ(s->curAvg, 100 * s->lastVal);
}

TEST_F(JieSnapShotTest, WarnsAfterTwoDropsAndARise) {
  EXPECT_EQ(snap.check_leaks(&rep, 10), 0);
  EXPECT_EQ(snap.lastVal, 10);
  EXPECT_EQ(snap.curAvg, 10);
  // First drop: the record starts, no warning.
  EXPECT_EQ(snap.check_leaks(&rep, 5), 0);
  EXPECT_EQ(snap.numGc, 1);
  EXPECT_EQ(snap.firstVal, 5);
  EXPECT_EQ(snap.maxAvg, 500);
  EXPECT_EQ(snap.curAvg, 500);
  EXPECT_EQ(snap.check_leaks(&rep, 20), 0);
  EXPECT_EQ(snap.curAvg, 515);
  EXPECT_EQ(snap.lastVal, 5);
  // Second drop to a higher count than after the first: warning.
  EXPECT_EQ(snap.check_leaks(&rep, 10), 1);
  EXPECT_EQ(snap.numGc, 2);
  EXPECT_EQ(snap.curAvg, 519);
  EXPECT_EQ(snap.maxAvg, 519);
  EXPECT_EQ(snap.numWarnings, 1);
  ASSERT_EQ(rep.lines.size(), 3u);
  EXPECT_NE(rep.lines[0].find("Potential Leak: Gained 5 scripting objects since beginning and 5 since last "
                              "(assumed) garbage collection."),
            std::string::npos);
  EXPECT_NE(rep.lines[1].find("Average value of scripting objects increased to 5 scripting objects"),
            std::string::npos);
  EXPECT_NE(rep.lines[2].find("Potential Leak: New maximum of 10 scripting objects reached"), std::string::npos);

  // A cap of one warning: the next qualifying drop reports nothing, still 1.
  ZodTracer::set("MAX_JIE_LEAK_WARNINGS", 1);
  EXPECT_EQ(snap.check_leaks(&rep, 30), 1);  // no drop: no change
  EXPECT_EQ(snap.maxAvg, 519);
  EXPECT_EQ(snap.curAvg, 543);
  EXPECT_EQ(snap.check_leaks(&rep, 20), 1);
  EXPECT_EQ(snap.numGc, 3);
  EXPECT_EQ(snap.curAvg, 557);
  EXPECT_EQ(snap.maxAvg, 557);
  EXPECT_EQ(snap.numWarnings, 1);
  EXPECT_EQ(rep.lines.size(), 3u);
}

TEST_F(JieSnapShotTest, NullReporterStillAnswers) {
  snap.check_leaks(nullptr, 10);
  snap.check_leaks(nullptr, 5);
  snap.check_leaks(nullptr, 20);
  EXPECT_EQ(snap.check_leaks(nullptr, 10), 1);
  EXPECT_EQ(snap.numWarnings, 1);
}

}  // namespace
