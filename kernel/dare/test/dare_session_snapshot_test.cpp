// Instant-update snapshots between sessions and their base: a test
// extension hands out numbered snapshots and records every reference and
// activation; random clones and destructions are checked against a model of
// the holders of each snapshot, and every activation must pass the
// session's own snapshot.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "kernel/dare/dare_session.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_instant_ext.h"
#include "kernel/dast/test/dast_person_base.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_snapshot.h"

namespace {

using dast_test::BuiltPersons;

const char* const kConfig =
    "FIELDS\t{\n"
    "\tfirst\t{\n\t\tBUILD_FIELD\tFIRST\n\t}\n"
    "\tcity\t{\n\t\tBUILD_FIELD\tCITY\n\t}\n"
    "}\n"
    "COMBINATIONS\t{\n"
    "\tmain\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(first&city)\n\t\t}\n\t}\n"
    "}\n";

// No added or deleted records; a new snapshot (one word, its number) for
// every request. Keeps the snapshots alive that are not yet freed.
class SnapshotInstant : public DastInstantBaseExt {
public:
  struct Activation {
    bool enabled;
    Snapshot* snapshot;
    Huge toBlock;
  };

  explicit SnapshotInstant(Large max_id) : maxId(max_id) {}
  Large get_max_record_id() const override { return maxId; }
  DastInfoList* make_delset(ZodAttach* at) override {
    return DastInfoList::create(at, DastInfoList(0, (Large*)at->alloc(sizeof(Large)), nullptr));
  }
  Snapshot* get_snapshot() override {
    Snapshot* s = new Snapshot(1);
    SnapshotIter(s).append(++made);
    live.insert(s);
    return s;
  }
  Snapshot* ref_snapshot(Snapshot* s) override {
    EXPECT_EQ(live.count(s), 1u);
    ++refs;
    return DastInstantBaseExt::ref_snapshot(s);
  }
  int unref_snapshot(Snapshot* s) override {
    EXPECT_EQ(live.count(s), 1u);
    ++unrefs;
    if (s->get_ref_count() == 1) live.erase(s);
    return DastInstantBaseExt::unref_snapshot(s);
  }
  int activate_snapshot(bool enabled, Snapshot* s, Huge to_block) override {
    EXPECT_TRUE(s == nullptr || live.count(s) == 1);
    activations.push_back({enabled, s, to_block});
    return answer;
  }

  Large maxId;
  Large made = 0;
  int refs = 0;
  int unrefs = 0;
  int answer = 0;
  std::set<Snapshot*> live;
  std::vector<Activation> activations;
};

class SessionSnapshotTest : public testing::Test {
protected:
  static void SetUpTestSuite() { persons = new BuiltPersons(100, 5); }
  static void TearDownTestSuite() {
    delete persons;
    persons = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(persons->built);
    base()->toBlockId = 77;
    ext = new SnapshotInstant(base()->numRecords - 1);
    base()->instBaseExt = ext;
    base()->instExtEnabled = true;
  }
  void TearDown() override {
    base()->instBaseExt = nullptr;
    base()->instExtEnabled = false;
    base()->toBlockId = 0;
    delete ext;
  }

  static DastBase* base() { return persons->base; }
  static std::unique_ptr<DastSession> configured(bool instant) {
    std::unique_ptr<DastSession> s(new DastSession(base(), instant));
    EXPECT_EQ(s->config_session(kConfig, ZodReporter::null()), 0);
    return s;
  }
  // The session's last activation passed its own snapshot and state.
  void expect_last_activation(const DastSession* s) {
    ASSERT_FALSE(ext->activations.empty());
    const SnapshotInstant::Activation& a = ext->activations.back();
    EXPECT_EQ(a.snapshot, s->instSnapshot);
    EXPECT_EQ(a.enabled, s->instExtEnabled);
    EXPECT_EQ(a.toBlock, 77u);
  }

  SnapshotInstant* ext = nullptr;
  zod_test::ScopedCollect quiet;
  static BuiltPersons* persons;
};

BuiltPersons* SessionSnapshotTest::persons = nullptr;

TEST_F(SessionSnapshotTest, AFreshCloneTakesOneSnapshotAndGivesItBack) {
  auto tmpl = configured(true);
  EXPECT_EQ(tmpl->instSnapshot, nullptr);  // a template takes none when built
  expect_last_activation(tmpl.get());
  {
    std::unique_ptr<DastSession> fresh(tmpl->clone(false, ZodReporter::null()));
    ASSERT_NE(fresh->instSnapshot, nullptr);
    EXPECT_EQ(fresh->instSnapshot->get_ref_count(), 1);
    EXPECT_EQ(fresh->instSnapshot->get_array()[0], 1u);
    expect_last_activation(fresh.get());
    EXPECT_EQ(fresh->activate_instant_snapshot(), 0);
    expect_last_activation(fresh.get());
    ext->answer = -3;  // the base's answer is the session's
    EXPECT_EQ(fresh->activate_instant_snapshot(), -3);
    ext->answer = 0;
  }
  EXPECT_TRUE(ext->live.empty());
  EXPECT_EQ(ext->unrefs, 1);
}

TEST_F(SessionSnapshotTest, ASessionWithoutInstantTakesNoneAndActivatesNone) {
  auto tmpl = configured(false);
  std::unique_ptr<DastSession> fresh(tmpl->clone(false, ZodReporter::null()));
  EXPECT_EQ(fresh->instSnapshot, nullptr);
  EXPECT_EQ(ext->made, 0u);
  expect_last_activation(fresh.get());
  EXPECT_FALSE(base()->instExtEnabled);  // switched off for this session's reading
  std::unique_ptr<DastSession> kept(fresh->clone(true, ZodReporter::null()));
  EXPECT_EQ(kept->instSnapshot, nullptr);
  EXPECT_EQ(ext->refs, 0);
}

TEST_F(SessionSnapshotTest, RepeatedInitialisationGivesTheOldSnapshotBack) {
  auto tmpl = configured(true);
  std::unique_ptr<DastSession> s(tmpl->clone(false, ZodReporter::null()));
  ASSERT_NE(s->instSnapshot, nullptr);
  Large first = s->instSnapshot->get_array()[0];
  ASSERT_EQ(s->initialize_instant(nullptr), 0);
  ASSERT_NE(s->instSnapshot, nullptr);
  EXPECT_EQ(s->instSnapshot->get_array()[0], first + 1);
  EXPECT_EQ(ext->live.size(), 1u);  // the first one was given back
  EXPECT_EQ(ext->unrefs, 1);
  expect_last_activation(s.get());
}

TEST_F(SessionSnapshotTest, AnAbstractionViewStillActivatesTheSnapshotOnTheBase) {
  auto tmpl = configured(true);
  std::unique_ptr<DastSession> s(tmpl->clone(false, ZodReporter::null()));
  Mask city = Mask(1) << dast_test::CITY;
  DastBaseRecall* view = base()->make_abstract_copy(city);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->get_instant_snapshot(), nullptr);  // a view keeps no instant state
  s->tHistory.stamp(0);
  ASSERT_EQ(s->set_abstraction(city), 0);
  ASSERT_NE(s->dataBase, (DastBaseRecall*)base());
  size_t before = ext->activations.size();
  EXPECT_EQ(s->activate_instant_snapshot(), 0);
  EXPECT_EQ(ext->activations.size(), before + 1);
  expect_last_activation(s.get());
}

// Random fresh clones, clones keeping the snapshot and destructions; after
// every step each snapshot's count equals its holders in the model.
TEST_F(SessionSnapshotTest, ReferenceCountsFollowTheHoldersOfEachSnapshot) {
  auto tmpl = configured(true);
  std::vector<std::unique_ptr<DastSession>> sessions;
  std::map<Snapshot*, int> holders;
  std::mt19937 rng(9);
  for (int step = 0; step < 300; ++step) {
    int op = rng() % 3;
    if (op == 0 || sessions.empty()) {
      sessions.emplace_back(tmpl->clone(false, ZodReporter::null()));
      ASSERT_EQ(holders.count(sessions.back()->instSnapshot), 0u);
      holders[sessions.back()->instSnapshot] = 1;
    } else if (op == 1) {
      DastSession* from = sessions[rng() % sessions.size()].get();
      sessions.emplace_back(from->clone(true, ZodReporter::null()));
      ASSERT_EQ(sessions.back()->instSnapshot, from->instSnapshot);
      ++holders[from->instSnapshot];
    } else {
      size_t at = rng() % sessions.size();
      Snapshot* s = sessions[at]->instSnapshot;
      sessions.erase(sessions.begin() + at);
      if (--holders[s] == 0) holders.erase(s);
    }
    if (op < 2) expect_last_activation(sessions.back().get());  // the new session's
    ASSERT_EQ(ext->live.size(), holders.size()) << step;
    for (auto& [snap, n] : holders) {
      ASSERT_EQ(ext->live.count(snap), 1u);
      ASSERT_EQ(snap->get_ref_count(), n) << step;
    }
  }
  sessions.clear();
  EXPECT_TRUE(ext->live.empty());
  EXPECT_EQ((Large)ext->refs + ext->made, (Large)ext->unrefs);  // every reference given back
}

TEST_F(SessionSnapshotTest, ABaseWithoutExtensionHasNoSnapshotsButFreesOnesItIsHanded) {
  auto tmpl = configured(true);
  std::unique_ptr<DastSession> s(tmpl->clone(false, ZodReporter::null()));
  std::unique_ptr<DastSession> kept(s->clone(true, ZodReporter::null()));
  ASSERT_EQ(s->instSnapshot->get_ref_count(), 2);
  base()->instBaseExt = nullptr;  // the extension goes before the sessions
  EXPECT_EQ(base()->get_instant_snapshot(), nullptr);
  EXPECT_EQ(base()->incr_instant_snapshot_ref_count(nullptr), nullptr);
  EXPECT_EQ(base()->decr_instant_snapshot_ref_count(nullptr), 0);
  EXPECT_EQ(base()->activate_instant_snapshot(false, nullptr, 5), 0);
  EXPECT_TRUE(base()->instExtEnabled);  // nothing to switch
  Snapshot* shared = s->instSnapshot;
  EXPECT_EQ(base()->incr_instant_snapshot_ref_count(shared), shared);
  EXPECT_EQ(base()->decr_instant_snapshot_ref_count(shared), 2);
  ext->live.clear();  // freed below without the extension
  kept.reset();
  s.reset();  // the last holder frees it (the sanitizer run checks)
  base()->instBaseExt = ext;
}

}  // namespace
