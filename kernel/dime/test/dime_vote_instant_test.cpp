// Instant updates of the VOTE strategy: every extension operation is
// forwarded to each sub-method in order (transformed entries, skipped empty
// ones, the first failure, snapshot words summed), and a strategy over real
// sub-methods followed by readers on eight threads and in forked processes
// through snapshots: each sees exactly what its snapshot counted.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/dime_auto_method.h"
#include "kernel/dime/dime_edit.h"
#include "kernel/dime/dime_vote_strategy.h"
#include "kernel/dime/test/dime_instant_support.h"
#include "kernel/dime/test/dime_vote_support.h"
#include "kernel/tera/tera_transform.h"

using dime_vote_test::Lines;
using dime_vote_test::ScriptMethod;
using dime_vote_test::VectorReader;

namespace {

// A scripted sub-method that records the extension calls it gets.
class InstantScript : public ScriptMethod {
public:
  explicit InstantScript(char t) : ScriptMethod(t) {}
  std::vector<std::string> log;
  // The operation that fails: 1 extend, 2 load, 3 from limit, 4 enable, 5 add, 6 release, 7 create.
  int failAt = 0;
  int words = 2;

  int instant_extend(ZodFileMapMem*, Large first, Large type) override {
    log.push_back("extend " + std::to_string(first) + " " + std::to_string(type));
    return failAt == 1 ? -1 : 0;
  }
  int instant_ext_create() override {
    log.push_back("create");
    return failAt == 7 ? -1 : 0;
  }
  int instant_ext_load() override {
    log.push_back("load");
    return failAt == 2 ? -1 : 0;
  }
  int set_from_limit(Large id) override {
    log.push_back("limit " + std::to_string(id));
    return failAt == 3 ? -1 : 0;
  }
  int set_instant_enabled(bool on) override {
    log.push_back(on ? "on" : "off");
    return failAt == 4 ? -1 : 0;
  }
  bool is_extendable() const override { return true; }
  Large add_instant_item(Large id, const char* text, ZodReporter*) override {
    log.push_back("add " + std::to_string(id) + " " + text);
    return failAt == 5 ? TeraCand::INVALID_ID : id;
  }
  int snapshot_len() const override { return words; }
  int create_snapshot(SnapshotIter*) const override { return words; }
  int activate_snapshot(SnapshotIter*) override { return words; }
  int release_snapshot() override { return failAt == 6 ? -1 : 0; }
  int clean_snapshot(SnapshotIter*) override { return words; }
};

struct Pair {
  InstantScript* a;
  InstantScript* b;
  std::unique_ptr<DimeVoteStrategy> s;
};

Pair pair(bool transformed) {
  Pair p{new InstantScript('a'), new InstantScript('b'), nullptr};
  DastBaseMethod* subs[2] = {p.a, p.b};
  TeraTransform* trafos[2] = {nullptr, TeraTransform::factory("DEL_PREFIX_3", nullptr)};
  p.s = std::make_unique<DimeVoteStrategy>(2, subs, transformed ? trafos : nullptr);
  if (!transformed) delete trafos[1];
  return p;
}

TEST(VoteInstantForward, EveryOperationReachesEverySubMethod) {
  Pair p = pair(true);
  EXPECT_TRUE(p.s->is_extendable());
  ASSERT_EQ(p.s->instant_extend(nullptr, 100, 4), 0);
  EXPECT_EQ(p.s->instant_ext_create(), 0);
  EXPECT_EQ(p.s->instant_ext_load(), 0);
  EXPECT_EQ(p.s->set_from_limit(120), 0);
  EXPECT_EQ(p.s->set_instant_enabled(true), 0);
  EXPECT_TRUE(p.s->instEnabled);
  EXPECT_EQ(p.s->add_instant_item(101, "abcdef", ZodReporter::null()), 101u);
  // The transformation leaves nothing of a short entry: that sub-method is skipped.
  EXPECT_EQ(p.s->add_instant_item(102, "ab", ZodReporter::null()), 102u);
  EXPECT_EQ(p.s->snapshot_len(), 4);
  EXPECT_EQ(p.s->create_snapshot(nullptr), 4);
  EXPECT_EQ(p.s->activate_snapshot(nullptr), 4);
  EXPECT_EQ(p.s->release_snapshot(), 0);
  EXPECT_EQ(p.s->clean_snapshot(nullptr), 4);
  const std::vector<std::string> common{"extend 100 4", "create", "load", "limit 120", "on"};
  std::vector<std::string> a = common, b = common;
  a.insert(a.end(), {"add 101 abcdef", "add 102 ab"});
  b.push_back("add 101 def");
  EXPECT_EQ(p.a->log, a);
  EXPECT_EQ(p.b->log, b);
  EXPECT_EQ(p.s->set_instant_enabled(false), 0);
  EXPECT_EQ(p.b->log.back(), "off");
}

TEST(VoteInstantForward, FirstFailureIsAnswered) {
  for (int fail = 1; fail <= 7; ++fail) {
    Pair p = pair(false);
    p.a->failAt = fail;
    const int ext = p.s->instant_extend(nullptr, 10, 0);
    EXPECT_EQ(ext, fail == 1 ? -1 : 0);
    if (fail == 1) {
      EXPECT_EQ(p.b->log.size(), 0u);
      continue;
    }
    EXPECT_EQ(p.s->instant_ext_create(), fail == 7 ? -1 : 0);
    EXPECT_EQ(p.b->log.back() == "create", fail != 7) << fail;
    EXPECT_EQ(p.s->instant_ext_load(), fail == 2 ? -1 : 0);
    EXPECT_EQ(p.s->set_from_limit(11), fail == 3 ? -1 : 0);
    // A sub-method that refuses ends the loop; the strategy still answers 0.
    EXPECT_EQ(p.s->set_instant_enabled(true), 0);
    EXPECT_EQ(p.s->add_instant_item(12, "x", ZodReporter::null()), fail == 5 ? TeraCand::INVALID_ID : 12u);
    EXPECT_EQ(p.s->release_snapshot(), fail == 6 ? -1 : 0);
    const bool b_added = p.b->log.back() == "add 12 x";
    EXPECT_EQ(b_added, fail != 5) << fail;
  }
}

// ---------------------------------------------------------------- real sub-methods

std::unique_ptr<DastBaseMethod> built_vote(const Lines& lines) {
  auto* first = new DimeAutoMethod();
  EXPECT_EQ(first->configure_build_options("", nullptr), 0);
  auto* second = new DimeEditMethod();
  EXPECT_EQ(second->configure_build_options("", nullptr), 0);
  DastBaseMethod* subs[2] = {first, second};
  auto s = std::make_unique<DimeVoteStrategy>(2, subs, nullptr);
  VectorReader reader(lines);
  EXPECT_GE(s->make(&reader, FIELD_IN_INDEX, ZodReporter::null(), nullptr), 0);
  return s;
}

constexpr Large kFirstBaseId = 1000;

struct Split {
  Lines built;
  Lines added;
};

Split split_values(int num_built, int num_added) {
  const Lines names = dime_vote_test::person_last_names((size_t)(num_built + num_added), 23);
  Split s;
  s.built.assign(names.begin(), names.begin() + num_built);
  Large id = kFirstBaseId;
  for (int i = 0; i < num_added; ++i) s.added.emplace_back(names[(size_t)(num_built + i)].first, id++);
  return s;
}

dime_instant_test::ReaderCheck check_of(const Split& s) {
  dime_instant_test::ReaderCheck check;
  check.make = [&s] { return built_vote(s.built); };
  check.built = s.built;
  check.added = s.added;
  check.firstBaseId = kFirstBaseId;
  check.fieldType = FIELD_IN_INDEX;
  return check;
}

TEST(VoteInstant, AddedRecordsFoundThroughTheStrategy) {
  const Split s = split_values(50, 20);
  dime_instant_test::InstantFile file;
  auto mem = file.open();
  auto m = built_vote(s.built);
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBaseId, FIELD_IN_INDEX));
  for (const auto& [text, id] : s.added) EXPECT_EQ(m->add_instant_item(id, text.c_str(), ZodReporter::null()), id);
  dime_instant_test::Snapshots snaps(m.get());
  snaps.take_and_activate();
  for (const auto& [text, id] : s.added) {
    const dime_test::Hits h = dime_test::lookup_hits(m.get(), text, DastOptions::EXACT);
    ASSERT_TRUE(h.count(id)) << text;
    EXPECT_EQ(h.at(id), 255);
  }
}

TEST(VoteInstantThreads, ReadersSeeExactlyTheirSnapshot) {
  const Split s = split_values(60, 60);
  dime_instant_test::run_readers_with_writer(check_of(s));
}

TEST(VoteInstantProcesses, ReadersSeeExactlyTheirGeneration) {
  const Split s = split_values(60, 45);
  dime_instant_test::run_reader_processes(check_of(s));
}

}  // namespace
