// The session manager over a generated person base: templates kept sorted
// with the first one as default (against a std::map model), template names
// with variants, live sessions by id (against a std::map model), random ids
// that neither repeat nor follow the start time, the time-out sweep in
// least-recently-used order (against a std::list model on a settable
// clock), the report and warning texts, and threads that create, use and
// destroy sessions at once compared with one thread.
#include "kernel/dare/dare_session_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dare/dare_session_external.h"
#include "kernel/dare/dare_session.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/test/dast_person_base.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

namespace {

using dast_test::BuiltPersons;

const char* const kConfig =
    "FIELDS\t{\n"
    "\tfirst\t{\n\t\tBUILD_FIELD\tFIRST\n\t}\n"
    "\tlast\t{\n\t\tBUILD_FIELD\tLAST\n\t}\n"
    "\tcity\t{\n\t\tBUILD_FIELD\tCITY\n\t}\n"
    "}\n"
    "COMBINATIONS\t{\n"
    "\tmain\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(first&last&city)\n\t\t}\n\t}\n"
    "}\n";

// A manager whose clock the test sets.
class ClockedManager : public DastSessionManager {
public:
  explicit ClockedManager(int time_out) : DastSessionManager(time_out, nullptr) {}
  time_t now = 1000000;

protected:
  time_t clock_now() const override { return now; }
};

// Restores a trace switch at the end of a scope.
class ScopedSwitch {
public:
  ScopedSwitch(const char* name, int value) : switchName(name) { ZodTracer::set(name, value); }
  ~ScopedSwitch() { ZodTracer::set(switchName, 0); }
  ScopedSwitch(const ScopedSwitch&) = delete;
  ScopedSwitch& operator=(const ScopedSwitch&) = delete;

private:
  const char* switchName;
};

class SessionManagerTest : public testing::Test {
protected:
  static void SetUpTestSuite() { persons = new BuiltPersons(120, 41); }
  static void TearDownTestSuite() {
    delete persons;
    persons = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(persons->built); }

  static DastBase* base() { return persons->base; }
  // A configured template session (the caller's until a manager takes it).
  static DastSession* configured() {
    DastSession* s = new DastSession(base(), false);
    EXPECT_EQ(s->config_session(kConfig, ZodReporter::null()), 0);
    return s;
  }
  static std::vector<std::string> names_of(DastSessionManager& m) {
    char** names = nullptr;
    int n = m.get_template_names(&names);
    return std::vector<std::string>(names, names + n);
  }
  // The live ids from the most to the least recently used.
  static std::vector<int> ring(DastSessionManager& m) {
    std::vector<int> ids;
    for (auto* ms = m.sessionList.nextSession; ms != &m.sessionList; ms = ms->nextSession)
      ids.push_back(ms->uniqueId);
    return ids;
  }

  zod_test::ScopedCollect quiet;
  static BuiltPersons* persons;
};

BuiltPersons* SessionManagerTest::persons = nullptr;

TEST_F(SessionManagerTest, TemplatesStaySortedAndTheFirstAddedStaysDefault) {
  std::mt19937 rng(7);
  for (int round = 0; round < 4; ++round) {
    DastSessionManager m(30, nullptr);
    std::map<std::string, DastSession*> model;
    std::string first;
    for (int step = 0; step < 40; ++step) {
      std::string name = "t" + std::to_string(rng() % 25);
      bool force = rng() % 2;
      DastSession* s = new DastSession(base(), false);
      int rc = m.add_template(name.c_str(), s, force);
      if (model.count(name) && !force) {
        EXPECT_EQ(rc, -1);
        delete s;  // refused: still ours
      } else {
        model[name] = s;
        EXPECT_EQ(rc, (int)model.size());
      }
      if (first.empty()) first = name;
      std::vector<std::string> want;
      for (auto& [n, _] : model) want.push_back(n);
      ASSERT_EQ(names_of(m), want) << round << " " << step;
      ASSERT_EQ(m.numTemplates, (int)model.size());
      for (int i = 0; i < m.numTemplates; ++i)
        ASSERT_EQ(m.templateSession[i], model[m.templateName[i]]);
      ASSERT_STREQ(m.templateName[m.defaultTemplate], first.c_str());
    }
    EXPECT_EQ(m.clean_all_templates(), 0);
    EXPECT_EQ(m.numTemplates, 0);
    EXPECT_EQ(m.defaultTemplate, -1);
    EXPECT_EQ(m.create_session("", false, nullptr), -1);
  }
  DastSessionManager m(30, nullptr);
  DastSession* s = new DastSession(base(), false);
  EXPECT_EQ(m.add_template(nullptr, s, true), -1);
  EXPECT_EQ(m.add_template("x", nullptr, true), -1);
  delete s;
}

// A data manager reload cleans the templates and adds them again: the
// manager's own blocks must not pile up from one reload to the next.
TEST_F(SessionManagerTest, ReloadingTemplatesKeepsTheManagersMemoryBounded) {
  auto blocks = [](const DastSessionManager& m) {
    int n = 0;
    for (const ZodMark* b = m.memList; b != nullptr; b = b->memList) ++n;
    return n;
  };
  DastSessionManager m(30, nullptr);
  std::vector<int> counts;
  for (int reload = 0; reload < 30; ++reload) {
    for (int t = 0; t < 12; ++t) {
      std::string name = "t" + std::to_string((t * 7) % 12);
      ASSERT_EQ(m.add_template(name.c_str(), new DastSession(base(), false), false), t + 1);
    }
    ASSERT_EQ(names_of(m).front(), "t0");
    counts.push_back(blocks(m));
    EXPECT_EQ(m.clean_all_templates(), 0);
    EXPECT_EQ(blocks(m), 0);
  }
  EXPECT_EQ(counts.front(), counts.back());
  EXPECT_LE(counts.front(), 12 + 2 * 3);  // names and three doublings of both arrays
}

// A name asked for and the template it must select ("" for -2).
struct NameCase {
  const char* asked;
  const char* selected;
};

TEST_F(SessionManagerTest, NamesWithVariantsSelectTheirTemplate) {
  DastSessionManager m(30, nullptr);
  for (const char* name : {"people", "people.main", "people.ext", "people.main.ins", "alpha",
                           "zulu.ins"})
    ASSERT_GT(m.add_template(name, configured(), false), 0);
  const std::vector<NameCase> cases = {
      {"", "people"},
      {"new", "people"},
      {"default", "people"},
      {nullptr, "people"},
      {"alpha", "alpha"},
      {"Alpha", ""},  // exact search
      {"people", "people"},
      {"new.MAIN", "people.main"},
      {".Ext", "people.ext"},
      {"default.main", "people.main"},
      {"people.MAIN.Ins", "people.main.ins"},
      {"new.Main.INS.extra", "people.main.ins"},  // a fourth part is dropped
      {"people.main.ins.x.y", "people.main.ins"},
      {"zulu.INS", "zulu.ins"},
      {"ZULU.ins", ""},  // only the variants are lowered
      {"new.other", ""},
      {"unknown", ""},
  };
  for (const NameCase& c : cases) {
    zod_test::ScopedCollect warned;
    int id = m.create_session(c.asked, true, nullptr);
    if (c.selected[0] == 0) {
      EXPECT_EQ(id, -2) << (c.asked ? c.asked : "(null)");
      ASSERT_EQ(warned.collect.texts.size(), 1u);
      EXPECT_EQ(warned.collect.codes[0][0], 'w');
      EXPECT_NE(warned.collect.texts[0].find("Cannot instantiate session template '"),
                std::string::npos);
      EXPECT_NE(warned.collect.texts[0].find("': template could not be found"),
                std::string::npos);
      continue;
    }
    ASSERT_GT(id, 0) << c.asked;
    DastSession* s = m.get_session(id, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->get_name(), c.selected) << (c.asked ? c.asked : "(null)");
    EXPECT_EQ(s->sesConfig.isAuto, 1);
    EXPECT_EQ(s->get_num_fields(), 3);
    EXPECT_TRUE(warned.collect.texts.empty());
  }
  // The warning names the rewritten name.
  zod_test::ScopedCollect warned;
  EXPECT_EQ(m.create_session("new.X", false, nullptr), -2);
  ASSERT_EQ(warned.collect.texts.size(), 1u);
  EXPECT_NE(warned.collect.texts[0].find(
                "Cannot instantiate session template 'people.x': template could not be found"),
            std::string::npos);
}

TEST_F(SessionManagerTest, NoTemplatesGivesMinusOneWithItsWarning) {
  DastSessionManager m(30, nullptr);
  for (const char* name : {"", "x", "new.main"}) {
    zod_test::ScopedCollect warned;
    EXPECT_EQ(m.create_session(name, false, nullptr), -1);
    ASSERT_EQ(warned.collect.texts.size(), 1u);
    EXPECT_EQ(warned.collect.codes[0][0], 'w');
    EXPECT_NE(warned.collect.texts[0].find("Cannot instantiate session template '" +
                                           std::string(name) + "': no sessions configured"),
              std::string::npos);
  }
  EXPECT_EQ(m.get_base_recall("x"), nullptr);
  EXPECT_EQ(m.get_base("x"), nullptr);
  EXPECT_EQ(m.get_num_sessions(), 0);
}

TEST_F(SessionManagerTest, BasesExternalObjectsAndConfiguredTemplates) {
  DastSessionManager m(30, nullptr);
  ASSERT_EQ(m.add_template("only", configured(), false), 1);
  // One template answers for any name.
  EXPECT_EQ(m.get_base_recall("whatever"), base());
  EXPECT_EQ(m.get_base("whatever"), base());
  try {
    m.configure_template(base(), "x", "", nullptr, false);
    ADD_FAILURE() << "no exception";
  } catch (const ZodException& e) {
    EXPECT_STREQ(e.get_cond(), "No session configuration given");
  }
  EXPECT_THROW(m.configure_template(base(), "x", nullptr, nullptr, false), ZodException);
  EXPECT_EQ(m.configure_template(base(), "bad", "FIELDS\t{\n\tfirst\t{\n", ZodReporter::null(),
                                 false),
            -1);
  EXPECT_EQ(m.configure_template(base(), "second", kConfig, ZodReporter::null(), false), 2);
  EXPECT_EQ(m.configure_template(base(), "second", kConfig, ZodReporter::null(), false), -1);
  EXPECT_EQ(m.configure_template(base(), "second", kConfig, ZodReporter::null(), true), 2);
  EXPECT_EQ(m.get_base_recall("second"), base());
  EXPECT_EQ(m.get_base_recall("nope"), nullptr);
  EXPECT_EQ(m.get_base_recall(nullptr), nullptr);

  DareSessionExternal* ext = new DareSessionExternal();
  EXPECT_EQ(m.set_external_objects(ext), 0);
  for (int i = 0; i < m.numTemplates; ++i) EXPECT_EQ(m.templateSession[i]->sesConfig.extObjects, ext);
  EXPECT_EQ(ext->refCount.load(), 3);  // ours and the two templates'
  m.clean_all_templates();
  EXPECT_EQ(ext->refCount.load(), 1);
  ext->unref();
}

// Operations on live sessions against a map of id to template name.
TEST_F(SessionManagerTest, LiveSessionsByIdFollowAMapModel) {
  DastSessionManager m(30, nullptr);
  ASSERT_EQ(m.add_template("a", configured(), false), 1);
  ASSERT_EQ(m.add_template("b", configured(), false), 2);
  std::map<int, std::string> model;
  std::mt19937 rng(11);
  int created = 0;
  for (int step = 0; step < 400; ++step) {
    int op = rng() % 5;
    std::vector<int> ids;
    for (auto& [id, _] : model) ids.push_back(id);
    int some = ids.empty() ? 12345 : ids[rng() % ids.size()];
    if (op == 0 || ids.empty()) {
      const char* name = rng() % 2 ? "a" : "b";
      int id = m.create_session(name, false, nullptr);
      ASSERT_GT(id, 0);
      ASSERT_EQ(model.count(id), 0u);
      model[id] = name;
      ++created;
    } else if (op == 1) {
      int id = m.create_session(base(), nullptr);
      ASSERT_GT(id, 0);
      ASSERT_EQ(model.count(id), 0u);
      model[id] = "";
      ++created;
    } else if (op == 2) {
      DastSession* s = m.get_session(some, nullptr);
      ASSERT_NE(s, nullptr);
      EXPECT_STREQ(s->get_name() ? s->get_name() : "", model[some].c_str());
      EXPECT_EQ(ring(m).front(), some);
    } else if (op == 3) {
      EXPECT_EQ(m.destroy_session(some), 0);
      model.erase(some);
      EXPECT_EQ(m.destroy_session(some), -1);
      EXPECT_EQ(m.get_session(some, nullptr), nullptr);
    } else {
      int unknown = -5 - (int)(rng() % 3);
      EXPECT_EQ(m.get_session(unknown, nullptr), nullptr);
      EXPECT_EQ(m.destroy_session(unknown), -1);
    }
    ASSERT_EQ(m.get_num_sessions(), (int)model.size());
    ASSERT_EQ(m.sessionSet.num_elements(), (int)model.size());
    ASSERT_EQ(m.nextSession, created);
    std::vector<int> in_ring = ring(m);
    ASSERT_EQ(std::set<int>(in_ring.begin(), in_ring.end()).size(), model.size());
  }
}

TEST_F(SessionManagerTest, IdsAreRandomPositiveAndNeverRepeat) {
  DastSessionManager m(30, nullptr);
  std::set<int> seen;
  std::vector<int> order;
  for (int i = 0; i < 3000; ++i) {
    int id = m.create_session(base(), nullptr);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(seen.insert(id).second) << id;
    order.push_back(id);
    if (i % 3 == 0) m.destroy_session(order[order.size() / 2]);  // a freed id never comes back
  }
  int consecutive = 0;
  for (size_t i = 1; i < order.size(); ++i) consecutive += order[i] == order[i - 1] + 1;
  EXPECT_LT(consecutive, 3);  // not the start time counted up
  EXPECT_GT(*seen.rbegin() - *seen.begin(), 1 << 28);

  // Two managers made in the same second: in ~2^31 ids, 300 each meet by
  // chance at most once in millions of runs.
  DastSessionManager one(30, nullptr), two(30, nullptr);
  std::set<int> a, b;
  for (int i = 0; i < 300; ++i) {
    a.insert(one.create_session(base(), nullptr));
    b.insert(two.create_session(base(), nullptr));
  }
  std::vector<int> common;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(common));
  EXPECT_LE(common.size(), 1u);
}

// The time-out sweep against a list of ids (front: most recently used) and
// their last access times, on a clock the test moves.
TEST_F(SessionManagerTest, SweepDestroysTheIdleOldestFirstLikeAListModel) {
  ScopedSwitch print("PRINT_TIMEDOUT_SESSIONS", 1);
  ClockedManager m(5);
  ASSERT_EQ(m.add_template("t", configured(), false), 1);
  std::list<int> lru;
  std::map<int, time_t> last;
  std::mt19937 rng(3);
  const int sweeps[] = {0, -4, 1, 999, 1000, 1001, 1500, 2000, 3000, 4500};
  for (int step = 0; step < 600; ++step) {
    m.now += rng() % 3 == 0 ? rng() % 3 : 0;
    int op = rng() % 6;
    if (op <= 1 || lru.empty()) {
      int id = m.create_session("t", false, nullptr);
      lru.push_front(id);
      last[id] = m.now;
    } else if (op == 2) {
      auto it = lru.begin();
      std::advance(it, rng() % lru.size());
      int id = *it;
      ASSERT_NE(m.get_session(id, nullptr), nullptr);
      lru.erase(it);
      lru.push_front(id);
      last[id] = m.now;
    } else if (op == 3) {
      int id = lru.back();
      ASSERT_EQ(m.destroy_session(id), 0);
      lru.pop_back();
      last.erase(id);
    } else {
      int ms = sweeps[rng() % 10];
      std::vector<int> gone;
      if (ms >= 1)
        while (!lru.empty() && (double)(m.now - last[lru.back()]) > ms / 1000.0) {
          gone.push_back(lru.back());
          last.erase(lru.back());
          lru.pop_back();
        }
      zod_test::ScopedCollect printed;
      ASSERT_EQ(m.destroy_timedout_sessions(ms), 0);
      std::vector<int> said;
      for (const std::string& t : printed.collect.texts) {
        int id = 0;
        if (sscanf(t.c_str(), "Destroying timed out session\t%d\tname\tt\tage\t", &id) == 1)
          said.push_back(id);
      }
      EXPECT_EQ(said, gone) << step;
      if (!gone.empty())
        EXPECT_TRUE(printed.collect.has("Destroyed " + std::to_string(gone.size()) +
                                        " sessions. Current number of sessions: " +
                                        std::to_string(lru.size()) + "\n"));
      else
        EXPECT_TRUE(printed.collect.texts.empty());
    }
    ASSERT_EQ(ring(m), std::vector<int>(lru.begin(), lru.end())) << step;
    ASSERT_EQ(m.get_num_sessions(), (int)lru.size());
  }
}

TEST_F(SessionManagerTest, SweepEdgeCases) {
  ScopedSwitch print("PRINT_TIMEDOUT_SESSIONS", 1);
  ClockedManager m(1);
  ASSERT_EQ(m.add_template("t", configured(), false), 1);
  int old1 = m.create_session("t", false, nullptr);
  int old2 = m.create_session("t", false, nullptr);
  m.now += 1;
  int fresh = m.create_session("t", false, nullptr);
  m.get_session(old1, nullptr);  // touched: spared

  EXPECT_EQ(m.destroy_timedout_sessions(0), 0);
  EXPECT_EQ(m.get_num_sessions(), 3);
  zod_test::ScopedCollect printed;
  m.now += 1;  // old2 idle 2 s, old1 and fresh 1 s
  EXPECT_EQ(m.destroy_timedout_sessions(1000), 0);
  EXPECT_EQ(ring(m), (std::vector<int>{old1, fresh}));
  ASSERT_EQ(printed.collect.texts.size(), 2u);
  // Idle 2 s is above the 1 s time-out: marked '-'.
  ZodAttach at;
  EXPECT_EQ(printed.collect.texts[0],
            "Destroying timed out session\t" + std::to_string(old2) +
                "\tname\tt\tage\t2\thistory\t0\t-\t" +
                m.templateSession[0]->sesConfig.get_summary(&at) + "\n");
  EXPECT_EQ(printed.collect.texts[1], "Destroyed 1 sessions. Current number of sessions: 2\n");
  EXPECT_EQ(m.destroy_timedout_sessions(1), 0);  // 1 ms: every session idle a second
  EXPECT_EQ(m.get_num_sessions(), 0);
  EXPECT_EQ(m.destroy_timedout_sessions(1), 0);  // nothing left
}

TEST_F(SessionManagerTest, ReportListsTemplatesAndSessionsMostRecentFirst) {
  ClockedManager m(30);
  ASSERT_EQ(m.add_template("zeta", configured(), false), 1);
  ASSERT_EQ(m.add_template("alpha", configured(), false), 2);
  int a = m.create_session("alpha", false, nullptr);
  m.now += 40;
  int b = m.create_session(base(), nullptr);
  m.now += 5;
  DastSession* sa = m.get_session(a, nullptr);  // a becomes the most recent
  sa->set_input_focus(1);                       // something to undo
  m.now += 2;
  zod_test::CollectReporter rep;
  EXPECT_EQ(m.report(&rep), 0);
  ZodAttach at;
  const std::vector<std::string> want = {
      "#SessionManager:\n",
      "TIMEOUT\t30\tseconds\n",
      "NUM_SESSIONS\t2\n",
      "TOTAL_SESSIONS\t2\n",
      "NUM_TEMPLATES\t2\n",
      "TEMPLATE\talpha\n",
      "TEMPLATE\tzeta\n",
      "SESSION\t" + std::to_string(a) + "\tage\t2\thistory\t1\t+\t" +
          sa->sesConfig.get_summary(&at) + "\n",
      "SESSION\t" + std::to_string(b) + "\tage\t7\thistory\t0\t+\t\n",
  };
  EXPECT_EQ(rep.texts, want);
  m.now += 30;  // b idle 37 s
  zod_test::CollectReporter later;
  m.report(&later);
  ASSERT_EQ(later.texts.size(), want.size());
  EXPECT_EQ(later.texts.back(), "SESSION\t" + std::to_string(b) + "\tage\t37\thistory\t0\t-\t\n");
  EXPECT_EQ(m.report(nullptr), 0);
}

// One thread's script: create sessions by name, use them, destroy every
// other one; what it saw, in order.
std::vector<std::string> run_script(DastSessionManager& m, std::mutex& lock, int seed,
                                    std::vector<int>* kept) {
  std::mt19937 rng(seed);
  std::vector<std::string> seen;
  std::vector<int> mine;
  for (int step = 0; step < 60; ++step) {
    int op = rng() % 4;
    if (op <= 1 || mine.empty()) {
      const char* name = rng() % 2 ? "a.MAIN" : "";
      int id;
      {
        std::lock_guard<std::mutex> hold(lock);  // one caller at a time drives the manager
        id = m.create_session(name, false, nullptr);
      }
      seen.push_back(id > 0 ? "created" : "failed");
      mine.push_back(id);
    } else if (op == 2) {
      int id = mine[rng() % mine.size()];
      DastSession* s;
      {
        std::lock_guard<std::mutex> hold(lock);
        s = m.get_session(id, nullptr);
      }
      if (s == nullptr) {
        seen.push_back("lost");
        continue;
      }
      // The session is this thread's alone: used outside the manager's lock.
      int w = (int)(rng() % 200);
      s->set_field_weight(0, w);
      s->set_input_focus((int)(rng() % 3));
      seen.push_back(std::string(s->get_name()) + " " + std::to_string(s->get_field_weight(0)) +
                     " " + std::to_string(s->get_context_size()) + " " +
                     std::to_string(s->tHistory.can_undo()));
    } else {
      size_t at = rng() % mine.size();
      int rc;
      {
        std::lock_guard<std::mutex> hold(lock);
        rc = m.destroy_session(mine[at]);
      }
      seen.push_back("destroyed " + std::to_string(rc));
      mine.erase(mine.begin() + at);
    }
  }
  *kept = mine;
  return seen;
}

TEST_F(SessionManagerTest, ThreadsCreatingUsingAndDestroyingMatchOneThread) {
  const int kScripts = 8;
  auto make = [&](DastSessionManager& m) {
    ASSERT_EQ(m.add_template("a.main", configured(), false), 1);
    ASSERT_EQ(m.add_template("b", configured(), false), 2);
  };
  std::mutex lock;
  DastSessionManager serial(30, nullptr);
  make(serial);
  std::vector<std::vector<std::string>> want(kScripts);
  std::vector<std::vector<int>> want_kept(kScripts);
  std::thread one([&] {
    ZodThreadSafe registered;
    for (int i = 0; i < kScripts; ++i) want[i] = run_script(serial, lock, 100 + i, &want_kept[i]);
  });
  one.join();

  DastSessionManager parallel(30, nullptr);
  make(parallel);
  std::vector<std::vector<std::string>> got(kScripts);
  std::vector<std::vector<int>> got_kept(kScripts);
  std::vector<std::thread> threads;
  for (int i = 0; i < kScripts; ++i)
    threads.emplace_back([&, i] {
      ZodThreadSafe registered;
      got[i] = run_script(parallel, lock, 100 + i, &got_kept[i]);
    });
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(got, want);
  EXPECT_EQ(parallel.get_num_sessions(), serial.get_num_sessions());
  EXPECT_EQ(parallel.nextSession, serial.nextSession);
  std::set<int> live;
  size_t total = 0;
  for (auto& kept : got_kept) {
    live.insert(kept.begin(), kept.end());
    total += kept.size();
  }
  EXPECT_EQ(live.size(), total);  // no id handed to two threads
  EXPECT_EQ((int)total, parallel.get_num_sessions());
  for (int id : live) EXPECT_NE(parallel.get_session(id, nullptr), nullptr);
}

}  // namespace
