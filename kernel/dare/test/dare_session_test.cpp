// The session object over a generated person base: construction and
// configuration, clones that outlive their template, every setting with its
// errors, which settings drop the cached result, what the history records,
// deletion sets (an unreadable one keeps the previous context), instant
// additions and deletions in a fresh clone, and the abstraction level.
#include "kernel/dare/dare_session.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/dare/dare_combination.h"
#include "kernel/dare/dare_field.h"
#include "kernel/dare/dare_session_field.h"
#include "kernel/dare/dare_session_sort.h"
#include "kernel/dare/dare_result.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_instant_ext.h"
#include "kernel/dast/test/dast_person_base.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_trace.h"

namespace {

using dast_test::BuiltPersons;
using V = std::vector<std::string>;

const V kConfig = {
    "RUNTIME\t2500",
    "FIELDS\t{",
    "\tfirst\t{", "\t\tBUILD_FIELD\tFIRST", "\t}",
    "\tlast\t{", "\t\tBUILD_FIELD\tLAST", "\t\tSHOW_ALIAS\tbest", "\t}",
    "\tcity\t{", "\t\tBUILD_FIELD\tCITY", "\t}",
    "\tctl\t{", "\t}",
    "}",
    "COMBINATIONS\t{",
    "\tmain\t{", "\t\tFIXED_CONFIG\t{", "\t\t\tLOGIC\t(first&last&city)", "\t\t\tFIELDS\t{",
    "\t\t\t\tlast\t{", "\t\t\t\t\tWEIGHT\t30", "\t\t\t\t}", "\t\t\t}", "\t\t}",
    "\t\tMIN_CONF\t150", "\t}",
    "\tother\t{", "\t\tFIXED_CONFIG\t{", "\t\t\tLOGIC\t(last&city)", "\t\t\tFIELDS\t{",
    "\t\t\t\tcity\t{", "\t\t\t\t\tWEIGHT\t250", "\t\t\t\t}", "\t\t\t}", "\t\t}", "\t}",
    "}",
};

// The on-disk deletion set: count, four zero bytes when there are ids, ids.
std::string set_image(const std::vector<Large>& ids, int count) {
  std::string out((const char*)&count, 4);
  if (count > 0) out += std::string(4, '\0');
  for (Large id : ids) out += std::string((const char*)&id, 4);
  return out;
}

std::string write_file(const zod_test::TempDir& dir, const std::string& name, const std::string& bytes) {
  std::string path = dir.file(name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Instant additions of `added` records behind the built ones and the given
// instant deletions.
class FakeInstant : public DastInstantBaseExt {
public:
  FakeInstant(Large max_id, std::vector<Large> deleted) : maxId(max_id), del(std::move(deleted)) {}
  Large get_max_record_id() const override { return maxId; }
  // One published state: every reader gets a snapshot of it.
  Snapshot* get_snapshot() override { return new Snapshot(0); }
  DastInfoList* make_delset(ZodAttach* at) override {
    Large* ids = (Large*)at->alloc(sizeof(Large) * (del.size() + 1));
    for (size_t i = 0; i < del.size(); ++i) ids[i] = del[i];
    return DastInfoList::create(at, DastInfoList((int)del.size(), ids, nullptr));
  }

private:
  Large maxId;
  std::vector<Large> del;
};

class SessionTest : public testing::Test {
protected:
  static void SetUpTestSuite() { persons = new BuiltPersons(300, 23); }
  static void TearDownTestSuite() {
    delete persons;
    persons = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(persons->built); }

  DastBase* base() { return persons->base; }
  Large records() { return base()->get_num_records(); }

  std::unique_ptr<DastSession> configured(bool instant = false) {
    std::unique_ptr<DastSession> s(new DastSession(base(), instant));
    EXPECT_EQ(s->config_session(zod_test::lines_text(kConfig).c_str(), ZodReporter::null()), 0);
    return s;
  }

  static void give_result(DastSession* s) {
    if (s->currentResult == nullptr) s->currentResult = s->sesConfig.create_empty_result();
  }

  zod_test::ScopedCollect quiet;  // the reported errors of the refused calls
  static BuiltPersons* persons;
};

BuiltPersons* SessionTest::persons = nullptr;

TEST_F(SessionTest, ANewSessionStartsEmptyOverTheWholeBase) {
  DastSession s(base(), false);
  EXPECT_EQ(s.get_num_fields(), 0);
  EXPECT_EQ(s.dataBase, base());
  EXPECT_EQ(s.eventCounter, 1);
  EXPECT_EQ(s.inputFocus, -1);
  EXPECT_EQ(s.currentResult, nullptr);
  EXPECT_EQ(s.contextSortKeys, nullptr);
  EXPECT_EQ(s.instSnapshot, nullptr);
  EXPECT_FALSE(s.instExtEnabled);
  EXPECT_EQ(s.sesGlobals.fieldWeights, nullptr);
  EXPECT_EQ(s.get_min_conf(), -1);  // no combination yet
  EXPECT_EQ(s.commandTimer.fullRunTime, s.get_run_time());
  EXPECT_EQ(s.get_context_size(), records() - 1);
  EXPECT_EQ(s.get_num_records(), records());
  EXPECT_STREQ(s.get_encoding(), "utf-8");
  EXPECT_EQ(s.get_num_build_fields(), base()->get_num_fields());
  EXPECT_EQ(s.get_build_index("CITY"), dast_test::CITY);
  EXPECT_FALSE(s.tHistory.can_undo());
}

TEST_F(SessionTest, ConfigurationGivesFieldsLogicAndLimits) {
  auto s = configured();
  ASSERT_EQ(s->get_num_fields(), 4);
  EXPECT_EQ(s->get_run_time(), 2500);
  EXPECT_EQ(s->commandTimer.fullRunTime, 10000);  // the run time at construction
  EXPECT_GT(s->tContext.numSlots, 0);  // the first combination's logic
  EXPECT_EQ(s->get_min_conf(), 150);
  EXPECT_EQ(s->get_max_dist(), s->sesConfig.activeCombination->get_max_dist());
  EXPECT_EQ(s->get_num_suggs(), s->sesConfig.activeCombination->get_num_suggs());
  // Each field counted its records (interval fields: their entries) in the context.
  for (int i = 0; i < 3; ++i) {
    DareField* d = s->get_field(i)->get_primary();
    int entries = d->get_num_entries(s->tContext.contextCache);
    EXPECT_EQ(d->numRecords, entries >= 0 ? entries : (int)records() - 1) << i;
  }

  DastSession bad(base(), false);
  EXPECT_EQ(bad.config_session("FIELDS\t{\n\tfirst\t{\n", ZodReporter::null()), -1);
  EXPECT_EQ(bad.config_session("RUNTIME\tsoon\n", ZodReporter::null()), -1);  // thrown inside

  DastSession by_hand(base(), false);
  EXPECT_EQ(by_hand.add_session_field("first", "FIRST"), 0);
  EXPECT_EQ(by_hand.add_session_field("x", "NOPE"), -1);
  EXPECT_NE(by_hand.create_default_combination(ZodReporter::null()), nullptr);
  EXPECT_GT(by_hand.tContext.numSlots, 0);
}

TEST_F(SessionTest, BaseQueriesOfFieldsAnswerOrReport) {
  auto s = configured();
  EXPECT_EQ(s->get_field_type(3), 0);  // control field
  EXPECT_EQ(s->get_field_type(0), base()->get_field_type(dast_test::FIRST));
  EXPECT_EQ(s->get_field_type(4), -1);
  EXPECT_EQ(s->get_field_type(-1), -1);
  EXPECT_EQ(s->get_field_rescale(0), s->get_field(0)->get_field_rescale());
  EXPECT_EQ(s->get_field_rescale(9), -1);
  EXPECT_EQ(s->get_field_num_unique("city"), base()->get_field_num_unique(dast_test::CITY));
  EXPECT_EQ(s->get_field_num_unique("ctl"), -1);
  EXPECT_EQ(s->get_field_num_unique("nope"), -1);
  EXPECT_STREQ(s->get_field_display("last"), "BEST");
  EXPECT_STREQ(s->get_field_display("first"), "ALL");
  EXPECT_EQ(s->get_field_display("nope"), nullptr);
}

// One setting: its call, what it answers, and whether it drops the cached
// result.
struct SettingCase {
  const char* what;
  std::function<int(DastSession*)> call;
  int expected;
  bool drops;
};

TEST_F(SessionTest, SettingsAnswerAndDropTheCachedResultAsListed) {
  const char* one_fs[] = {"LAST"};
  const std::vector<SettingCase> cases = {
      {"set_min_conf", [](DastSession* s) { return s->set_min_conf(120); }, 120, true},
      {"set_max_dist", [](DastSession* s) { return s->set_max_dist(-3); }, -3, true},
      {"set_num_suggs", [](DastSession* s) { return s->set_num_suggs(7); }, 7, true},
      {"set_globals", [](DastSession* s) { return s->set_globals("other", nullptr, 1, 2, 3); }, 0, true},
      {"set_globals unknown", [](DastSession* s) { return s->set_globals("nope", nullptr, 1, 2, 3); }, -1, false},
      {"set_field_weight", [](DastSession* s) { return s->set_field_weight(1, 44); }, 44, true},
      {"set_field_weight bad", [](DastSession* s) { return s->set_field_weight(4, 44); }, -1, false},
      {"set_field_weight neg", [](DastSession* s) { return s->set_field_weight(-1, 44); }, -1, false},
      {"set_run_time", [](DastSession* s) { return s->set_run_time(500); }, 500, true},
      {"set_run_time 0", [](DastSession* s) { return s->set_run_time(0); }, 2500, true},
      {"set_run_time -5", [](DastSession* s) { return s->set_run_time(-5); }, 2500, true},
      {"set_result_type same", [](DastSession* s) { return s->set_result_type(DareSessionConfig::RESULT_STRINGS); }, 1, false},
      {"set_result_type new", [](DastSession* s) { return s->set_result_type(3); }, 3, true},
      {"set_result_type bad", [](DastSession* s) { return s->set_result_type(8); }, -1, false},
      {"set_random_mode", [](DastSession* s) { return s->set_random_mode("SORT"); }, DareSessionSort::SORT, true},
      {"set_input_focus", [](DastSession* s) { return s->set_input_focus(2); }, 2, false},
      {"set_input_focus none", [](DastSession* s) { return s->set_input_focus(-1); }, -1, false},
      {"set_input_focus bad", [](DastSession* s) { return s->set_input_focus(4); }, -1, false},
      {"set_field_penalty", [](DastSession* s) { return s->set_field_penalty("first", 20); }, 1, true},
      {"set_field_penalty unknown", [](DastSession* s) { return s->set_field_penalty("nope", 20); }, -1, false},
      {"set_field_def_value", [](DastSession* s) { return s->set_field_def_value("city", 90); }, 1, true},
      {"set_field_def_value range", [](DastSession* s) { return s->set_field_def_value("city", 256); }, -1, false},
      {"set_field_def_value unknown", [](DastSession* s) { return s->set_field_def_value("nope", 9); }, -1, false},
      {"set_query_transform unknown", [](DastSession* s) { return s->set_query_transform("nope", nullptr); }, -1, false},
      {"set_result_transform unknown", [](DastSession* s) { return s->set_result_transform("nope", nullptr); }, -1, false},
      {"set_query_transform none", [](DastSession* s) { return s->set_query_transform("first", nullptr); }, 0, true},
      {"set_field_force_exact", [](DastSession* s) { return s->set_field_force_exact("last"); }, 0, true},
      {"set_field_force_exact unknown", [](DastSession* s) { return s->set_field_force_exact("nope"); }, -1, true},
      {"set_field_shape unknown", [](DastSession* s) { return s->set_field_shape("nope", "LINEAR"); }, -1, true},
      {"set_sort_order", [](DastSession* s) { return s->set_sort_order("last:QUALITY|city"); }, 0, true},
      {"set_sort_order null", [](DastSession* s) { return s->set_sort_order(nullptr); }, -1, true},
      {"set_sort_order empty", [](DastSession* s) { return s->set_sort_order(""); }, -1, true},
      {"set_flexform_fields", [&](DastSession* s) { return s->set_flexform_fields("first", 1, one_fs); }, 1, true},
      {"set_flexform_fields num 0", [&](DastSession* s) { return s->set_flexform_fields("first", 0, one_fs); }, -1, false},
      {"set_flexform_fields unknown", [&](DastSession* s) { return s->set_flexform_fields("nope", 1, one_fs); }, -1, false},
      {"set_alias_display", [](DastSession* s) { return s->set_alias_display("last", DastOptions::FIRST); }, 0, true},
      {"set_alias_display unknown", [](DastSession* s) { return s->set_alias_display("nope", DastOptions::FIRST); }, -1, false},
      {"set_alias_display bad value", [](DastSession* s) { return s->set_alias_display("last", DastOptions::UNKNOWN); }, -1, false},
  };
  for (const SettingCase& c : cases) {
    auto s = configured();
    give_result(s.get());
    EXPECT_EQ(c.call(s.get()), c.expected) << c.what;
    EXPECT_EQ(s->currentResult == nullptr, c.drops) << c.what;
  }
}

TEST_F(SessionTest, SettingsTakeEffect) {
  auto s = configured();
  s->set_min_conf(120);
  EXPECT_EQ(s->get_min_conf(), 120);
  s->set_min_conf(-1);
  EXPECT_EQ(s->get_min_conf(), 150);
  s->set_num_suggs(0);
  EXPECT_EQ(s->get_num_suggs(), 0);
  EXPECT_EQ(s->set_run_time(700), 700);
  EXPECT_EQ(s->get_run_time(), 700);
  EXPECT_EQ(s->commandTimer.fullRunTime, 10000);  // the session's own timer keeps its time
  std::unique_ptr<DastSession> later(s->clone(false, ZodReporter::null()));
  EXPECT_EQ(later->commandTimer.fullRunTime, 700);
  EXPECT_EQ(s->set_field_penalty("first", 33), 1);
  EXPECT_EQ(s->get_field(0)->get_primary()->get_rescale_penalty(), 33);
  EXPECT_EQ(s->set_field_def_value("first", 77), 1);
  EXPECT_EQ(s->get_field(0)->get_primary()->get_empty_qual(), 77);
  EXPECT_EQ(s->set_alias_display("last", DastOptions::HIT), 0);
  EXPECT_STREQ(s->get_field_display("last"), "HIT");
  EXPECT_EQ(s->set_field_force_exact("city"), 0);
  EXPECT_TRUE(s->get_field(2)->is_force_exact());
  EXPECT_EQ(s->set_sort_order("city:REVERSE"), 0);
  ASSERT_EQ(s->sesConfig.numSortFields, 1);
  EXPECT_EQ(s->sesConfig.sortFields[0], 2);
  EXPECT_EQ(s->set_globals("other", nullptr, 100, 20, 5), 0);
  EXPECT_STREQ(s->get_active_combination()->get_name(), "other");
  EXPECT_EQ(s->get_max_dist(), 20);
}

TEST_F(SessionTest, SortOrderNamingNoUsableFieldFailsAndKeepsTheOrder) {
  auto s = configured();
  ASSERT_EQ(s->set_sort_order("last:QUALITY|city"), 0);
  for (const char* order : {"nope", "ctl|nope:REVERSE", "|"}) {
    give_result(s.get());
    EXPECT_EQ(s->set_sort_order(order), -1) << order;
    EXPECT_EQ(s->currentResult, nullptr) << order;
    ASSERT_EQ(s->sesConfig.numSortFields, 2) << order;
    EXPECT_EQ(s->sesConfig.sortFields[0], 1) << order;
    EXPECT_EQ(s->sesConfig.sortModes[0], DareSessionConfig::QUALITY) << order;
    EXPECT_EQ(s->sesConfig.sortFields[1], 2) << order;
  }
}

TEST_F(SessionTest, FieldWeightsComeFromTheCombinationUntilSet) {
  auto s = configured();
  const DastCombination* comb = s->get_active_combination();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s->get_field_weight(i), comb->get_field_weight(i)) << i;
  EXPECT_EQ(s->get_field_weight("last"), 30);
  EXPECT_EQ(s->get_field_weight("nope"), -1);
  EXPECT_EQ(s->get_field_weight(4), -1);

  EXPECT_EQ(s->set_field_weight(0, 77), 77);
  ASSERT_NE(s->sesGlobals.fieldWeights, nullptr);
  EXPECT_EQ(s->sesGlobals.numWeights, 4);
  EXPECT_EQ(s->sesGlobals.fieldWeights[1], 30);  // copied from the combination
  EXPECT_EQ(s->get_field_weight(0), 77);
  EXPECT_EQ(s->get_field_weight(1), 30);
  // A negative entry lets the combination's weight apply again.
  s->set_field_weight(1, -1);
  EXPECT_EQ(s->get_field_weight(1), comb->get_field_weight(1));

  const int weights[] = {1, 2, 3, 4};
  EXPECT_EQ(s->set_globals(nullptr, weights, -1, -1, -1), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s->get_field_weight(i), weights[i]);
  EXPECT_EQ(s->set_globals(nullptr, nullptr, -1, -1, -1), 0);
  EXPECT_EQ(s->sesGlobals.fieldWeights, nullptr);
  EXPECT_EQ(s->get_field_weight(0), comb->get_field_weight(0));
  // A refused combination changes nothing else.
  s->set_num_suggs(9);
  EXPECT_EQ(s->set_globals("nope", weights, 1, 1, 1), -1);
  EXPECT_EQ(s->get_num_suggs(), 9);
  EXPECT_EQ(s->sesGlobals.fieldWeights, nullptr);
}

TEST_F(SessionTest, HistoryRecordsFocusAndResultTypeChanges) {
  auto s = configured();
  EXPECT_EQ(s->set_result_type(DareSessionConfig::RESULT_STRINGS), 1);
  EXPECT_FALSE(s->tHistory.can_undo());  // same type: nothing recorded
  s->tHistory.stamp(0);
  EXPECT_EQ(s->set_result_type(DareSessionConfig::RESULT_CANDS), DareSessionConfig::RESULT_CANDS);
  EXPECT_EQ(s->set_input_focus(1), 1);
  EXPECT_EQ(s->test_input_focus(), 1);
  EXPECT_EQ(s->set_input_focus(7), -1);
  EXPECT_EQ(s->test_input_focus(), 1);

  DareHistory::Elem* e = s->tHistory.step(1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->paramType, DareHistory::FOCUS);
  EXPECT_EQ(e->oldValue.num, -1);
  EXPECT_EQ(e->newValue.num, 1);
  e = s->tHistory.step(1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->paramType, DareHistory::RESULT_TYPE);
  EXPECT_EQ(e->oldValue.num, DareSessionConfig::RESULT_STRINGS);
  EXPECT_EQ(e->newValue.num, DareSessionConfig::RESULT_CANDS);
  EXPECT_EQ(s->tHistory.step(1), nullptr);  // nothing recorded before

  // Switching the combination through the globals is recorded too.
  s->tHistory.clear();
  s->tHistory.stamp(0);
  ASSERT_EQ(s->set_globals("other", nullptr, -1, -1, -1), 0);
  e = s->tHistory.step(1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->paramType, DareHistory::COMBI);
}

TEST_F(SessionTest, ClonesStartFreshAndOutliveTheirTemplate) {
  auto tmpl = configured();
  const int weights[] = {5, 6, 7, 8};
  tmpl->set_globals("other", weights, 100, 10, 3);
  tmpl->set_input_focus(2);
  give_result(tmpl.get());
  zod_test::TempDir dir;
  std::string set = write_file(dir, "session_clone.del", set_image({4, 5, 6}, 3));
  ASSERT_EQ(tmpl->load_delset(set.c_str()), 0);

  std::unique_ptr<DastSession> a(tmpl->clone(false, ZodReporter::null()));
  std::unique_ptr<DastSession> b(tmpl->clone(true, ZodReporter::null()));
  for (DastSession* c : {a.get(), b.get()}) {
    EXPECT_EQ(c->sesGlobals.fieldWeights, nullptr);
    EXPECT_EQ(c->sesGlobals.minValue, -1);
    EXPECT_EQ(c->sesGlobals.maxDistance, -1);
    EXPECT_EQ(c->sesGlobals.numSuggs, -1);
    EXPECT_EQ(c->inputFocus, -1);
    EXPECT_EQ(c->currentResult, nullptr);
    EXPECT_FALSE(c->tHistory.can_undo());
    EXPECT_EQ(c->dataBase, base());
    EXPECT_EQ(c->get_context_size(), records() - 4);
    EXPECT_EQ(c->tContext.has(5), 0);
  }
  // Changes to a clone leave the template alone, and the clones work on
  // once the template is gone.
  a->set_alias_display("last", DastOptions::NONE);
  EXPECT_STREQ(tmpl->get_field_display("last"), "BEST");
  tmpl.reset();
  EXPECT_EQ(a->set_default_context(nullptr), 0);
  EXPECT_EQ(a->get_context_size(), records() - 1);
  EXPECT_EQ(b->get_context_size(), records() - 4);
  EXPECT_EQ(b->set_field_weight(2, 11), 11);
  EXPECT_STREQ(b->get_field_display("last"), "BEST");
  std::unique_ptr<DastSession> c(b->clone(false, ZodReporter::null()));
  EXPECT_EQ(c->get_context_size(), records() - 4);
}

TEST_F(SessionTest, DeletionSetsConfineTheContext) {
  auto s = configured();
  Large last = records() - 1;
  zod_test::TempDir dir;
  std::string good = write_file(dir, "session_good.del", set_image({3, 8, last}, 3));
  ASSERT_EQ(s->load_delset(good.c_str()), 0);
  EXPECT_EQ(s->get_context_size(), records() - 4);
  for (Large id : {3u, 8u}) EXPECT_EQ(s->tContext.has(id), 0) << id;
  EXPECT_EQ(s->tContext.has(last), 0);
  EXPECT_EQ(s->tContext.has(4), 1);
  EXPECT_EQ(s->tContext.has(1), 1);

  // A file the base cannot read keeps the context it had.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"session_short.del", std::string("\x02\x00", 2)},
      {"session_count.del", set_image({3, 8}, 5)},
      {"session_order.del", set_image({8, 3}, 2)},
      {"session_range.del", set_image({3, (Large)records()}, 2)},
  };
  give_result(s.get());
  for (const auto& [name, bytes] : bad) {
    EXPECT_EQ(s->load_delset(write_file(dir, name, bytes).c_str()), -1) << name;
    EXPECT_EQ(s->get_context_size(), records() - 4) << name;
    EXPECT_EQ(s->tContext.has(3), 0) << name;
  }
  EXPECT_NE(s->currentResult, nullptr);  // nothing changed, nothing dropped
  EXPECT_EQ(s->load_delset(dir.file("session_missing.del").c_str()), -1);
  EXPECT_EQ(s->load_delset(nullptr), -1);
  EXPECT_EQ(s->get_context_size(), records() - 4);

  // An empty set frees the context again; so does removing the default.
  ASSERT_EQ(s->load_delset(write_file(dir, "session_empty.del", set_image({}, 0)).c_str()), 0);
  EXPECT_EQ(s->get_context_size(), records() - 1);
  ASSERT_EQ(s->load_delset(good.c_str()), 0);
  EXPECT_EQ(s->set_default_context(nullptr), 0);
  EXPECT_EQ(s->get_context_size(), records() - 1);
}

TEST_F(SessionTest, FreshCloneSeesInstantAdditionsWithoutInstantDeletions) {
  Large orig = records();
  auto tmpl = configured(true);
  // Records 1..10 are the template's context.
  ZodAttach at;
  Large* borders = (Large*)at.alloc(2 * sizeof(Large));
  borders[0] = 1;
  borders[1] = 11;
  DastInfoList ten(2, borders, true);
  ASSERT_EQ(tmpl->set_default_context(&ten), 0);
  ASSERT_EQ(tmpl->get_context_size(), 10u);

  // Five records added by instant update, record 3 and the second new one deleted.
  base()->instBaseExt = new FakeInstant(orig + 4, {3, orig + 1});
  base()->instExtEnabled = true;
  ZodTracer::set("INSTANT_UPDATE_VERBOSE", 1);
  std::unique_ptr<DastSession> fresh(tmpl->clone(false, ZodReporter::null()));
  ZodTracer::set("INSTANT_UPDATE_VERBOSE", 0);
  std::unique_ptr<DastSession> kept(tmpl->clone(true, ZodReporter::null()));
  std::unique_ptr<DastSession> on_base(new DastSession(base(), true));
  base()->instExtEnabled = false;
  delete base()->instBaseExt;
  base()->instBaseExt = nullptr;

  std::vector<Large> expect;
  for (Large id = 1; id <= 10; ++id)
    if (id != 3) expect.push_back(id);
  for (Large id = orig; id < orig + 5; ++id)
    if (id != orig + 1) expect.push_back(id);
  EXPECT_EQ(fresh->get_context_size(), expect.size());
  for (Large id : expect) EXPECT_EQ(fresh->tContext.has(id), 1) << id;
  for (Large id : {3u, 11u, (unsigned)orig - 1, (unsigned)orig + 1})
    EXPECT_EQ(fresh->tContext.has(id), 0) << id;
  EXPECT_EQ(fresh->sesConfig.numRecords, (int)orig + 5);
  EXPECT_TRUE(quiet.collect.has("[IU_VERBOSE] Apply 2 deletions"));
  EXPECT_TRUE(quiet.collect.has("[IU_VERBOSE] Resulting context has size 13"));
  // Sharing the template's state keeps its context as it was.
  EXPECT_EQ(kept->get_context_size(), 10u);
  EXPECT_EQ(kept->tContext.has(3), 1);
  // A session built while the extension is loaded counts the new records.
  EXPECT_EQ(on_base->sesConfig.numRecords, (int)orig + 5);
}

TEST_F(SessionTest, FreshCloneWithoutContextTakesInstantDeletionsAsDefault) {
  Large orig = records();
  auto tmpl = configured(true);
  base()->instBaseExt = new FakeInstant(orig + 1, {2, 7});
  base()->instExtEnabled = true;
  std::unique_ptr<DastSession> fresh(tmpl->clone(false, ZodReporter::null()));
  Large size = fresh->get_context_size();
  bool has2 = fresh->tContext.has(2), has_new = fresh->tContext.has(orig + 1);
  base()->instExtEnabled = false;
  delete base()->instBaseExt;
  base()->instBaseExt = nullptr;
  EXPECT_EQ(size, orig + 1 - 2);  // ids 1 .. orig + 1 without 2 and 7
  EXPECT_FALSE(has2);
  EXPECT_TRUE(has_new);

  // Without an enabled extension a fresh clone keeps the template's context.
  std::unique_ptr<DastSession> plain(configured(false)->clone(false, ZodReporter::null()));
  EXPECT_EQ(plain->get_context_size(), orig - 1);
}

TEST_F(SessionTest, AbstractionMovesTheSessionToAViewAndBack) {
  auto s = configured();
  Mask city = Mask(1) << dast_test::CITY;
  s->tHistory.stamp(0);
  ASSERT_EQ(s->set_abstraction(city), 0);
  ASSERT_NE(s->dataBase, base());
  EXPECT_EQ(s->dataBase->get_abstraction(), city);
  EXPECT_EQ(s->sesConfig.numRecords, (int)s->dataBase->get_num_records());
  EXPECT_EQ(s->get_field(2)->get_primary()->bField, s->dataBase->get_field(dast_test::CITY));
  DareHistory::Elem* e = s->tHistory.step(1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->paramType, DareHistory::ABSTR_LEVEL);
  EXPECT_EQ(e->newValue.mask, city);
  ASSERT_EQ(s->set_abstraction(0), 0);
  EXPECT_EQ(s->dataBase, base());
  EXPECT_EQ(s->get_field(2)->get_primary()->bField, base()->get_field(dast_test::CITY));

  // A template's default abstraction applies to its clones.
  auto tmpl = configured();
  ASSERT_EQ(tmpl->sesConfig.set_def_abstraction("city"), 0);
  std::unique_ptr<DastSession> c(tmpl->clone(true, ZodReporter::null()));
  EXPECT_EQ(c->dataBase->get_abstraction(), city);
  EXPECT_EQ(tmpl->dataBase, base());
}

}  // namespace
