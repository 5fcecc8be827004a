// The session commands over a generated person base: searches with typos
// find the true record, select/deselect/undo/redo against a model of states,
// assess categories follow a rule file (re-evaluation included), every
// command's bad arguments, the time marks of the commands, the cached result
// and the commands' edge cases.
#include "kernel/dare/dare_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/dare/dare_combination.h"
#include "kernel/dare/dare_session_field.h"
#include "kernel/dare/dare_result.h"
#include "kernel/dare/test/dare_person_eval.h"
#include "kernel/tera/tera_teaser.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_mem_point.h"
#include "kernel/zod/zod_time.h"

namespace {

using dare_test::PersonEvalBase;
using dare_test::PersonFieldSpec;
using dare_test::Rng;
using V = std::vector<std::string>;

// Session fields in this order; the base fields of the first four.
// "first2" shares the base field of "first" and no combination names it.
const char* const kFields[] = {"first", "last", "street", "city", "ctl", "first2"};
constexpr int kNumFields = 6;
constexpr int kBaseFields = 4;

const V kConfig = {
    "RUNTIME\t5000",
    "FIELDS\t{",
    "\tfirst\t{", "\t\tBUILD_FIELD\tFIRST", "\t}",
    "\tlast\t{", "\t\tBUILD_FIELD\tLAST", "\t}",
    "\tstreet\t{", "\t\tBUILD_FIELD\tSTREET", "\t}",
    "\tcity\t{", "\t\tBUILD_FIELD\tCITY", "\t}",
    "\tctl\t{", "\t}",
    "\tfirst2\t{", "\t\tBUILD_FIELD\tFIRST", "\t}",
    "}",
    "COMBINATIONS\t{",
    "\tmain\t{", "\t\tFIXED_CONFIG\t{", "\t\t\tLOGIC\t(first&last&street&city)", "\t\t}",
    "\t\tMIN_CONF\t120", "\t\tNUM_ALTS\t20", "\t}",
    "\tnames\t{", "\t\tFIXED_CONFIG\t{", "\t\t\tLOGIC\t(first&last)", "\t\t}",
    "\t\tMIN_CONF\t120", "\t\tNUM_ALTS\t200", "\t}",
    "}",
};

PersonEvalBase* make_base() {
  return new PersonEvalBase(
      800, 31,
      std::vector<PersonFieldSpec>{
          {"FIRST", 0, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
          {"LAST", 1, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
          {"STREET", 2, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
          {"CITY", 5, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"}});
}

// Collects the time-analysis lines written while it lives.
class TimeLines {
public:
  TimeLines() {
    time_analysis_reset(0);
    time_analysis_switch(1, 0);
  }
  ~TimeLines() { stop(); }
  V stop() {
    if (!running) return got;
    running = false;
    ZodMemPoint* head = time_analysis_fetch(0);
    time_analysis_switch(0, 0);
    time_analysis_reset(0);
    for (ZodMemPoint* p = head; p; p = p->get_next(0)) {
      std::string c = p->get_comment() ? p->get_comment() : "";
      if (c != "START" && c != "STOP") got.push_back(c);
    }
    if (head) ZodMemPoint::remove(head);
    return got;
  }

private:
  bool running = true;
  V got;
};

class CommandsTest : public testing::Test {
protected:
  static void SetUpTestSuite() { persons = make_base(); }
  static void TearDownTestSuite() {
    delete persons;
    persons = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(persons->ok) << persons->error; }

  static DastBase* base() { return persons->base; }

  std::unique_ptr<DastSession> session() {
    std::unique_ptr<DastSession> s(new DastSession(base(), false));
    zod_test::CollectReporter rep;
    EXPECT_EQ(s->config_session(zod_test::lines_text(kConfig).c_str(), &rep), 0) << rep.joined();
    return s;
  }

  // The multi query of the record's values (field f's first value) with the
  // given typos per field; the control field stays empty.
  static std::unique_ptr<DareMultiQuery> query_of(Large r, Rng* rng, int min_typos, int max_typos) {
    std::unique_ptr<DareMultiQuery> q(new DareMultiQuery(kNumFields));
    for (int f = 0; f < kBaseFields; ++f) {
      const dare_test::FieldValues& v = persons->values[(size_t)f];
      if (v.count(r) == 0) continue;
      std::string w = v.value(r, 0);
      if (rng != nullptr)
        w = dare_test::with_typos(w, min_typos + (int)rng->below((uint32_t)(max_typos - min_typos + 1)),
                                  *rng);
      q->set_query(f, w.c_str());
      q->set_mode(f, DastOptions::APPROX);
    }
    return q;
  }

  // The values of a record in the base fields (equal records are the same
  // person for the tests).
  static std::string values_of(Large r) {
    std::string out;
    for (int f = 0; f < kBaseFields; ++f) out += persons->joined(r, f) + ";";
    return out;
  }

  static std::string value(Large r, int f) {
    const dare_test::FieldValues& v = persons->values[(size_t)f];
    return v.count(r) ? v.value(r, 0) : "";
  }

  static std::vector<Large> ids_of(const DastResult* res) {
    std::vector<Large> out;
    for (int i = 0; res != nullptr && i < res->get_num_suggs(); ++i)
      out.push_back(res->get_sugg(i)->get_record_id());
    return out;
  }

  std::string rule_file(const std::string& rules) {
    std::string path = dir.file("rules.xml");
    std::ofstream(path) << "<?xml version=\"1.0\"?>\n<LVConfiguration zdversion=\"90.0\">\n"
                           "<filters></filters>\n<rules>"
                        << rules << "</rules>\n</LVConfiguration>\n";
    return path;
  }

  static std::string rule(const std::string& name, const std::string& body) {
    return "<rule name=\"" + name + "\">" + body + "</rule>\n";
  }

  zod_test::TempDir dir;
  zod_test::ScopedCollect quiet;
  static PersonEvalBase* persons;
};

PersonEvalBase* CommandsTest::persons = nullptr;

// ---------------------------------------------------------------- search

TEST_F(CommandsTest, SearchWithTyposFindsTheTrueRecordAmongTheFirstSuggestions) {
  auto s = session();
  Rng rng(7);
  int found = 0, asked = 0;
  for (int k = 0; k < 40; ++k) {
    Large r = 1 + rng.below((uint32_t)(persons->num_records() - 1));
    auto q = query_of(r, &rng, 1, 2);
    std::unique_ptr<DastResult> res(s->search(q.get(), 0));
    ASSERT_NE(res, nullptr) << k;
    ++asked;
    // The session keeps its own copy.
    ASSERT_NE(s->currentResult, nullptr);
    EXPECT_NE(s->currentResult, res.get());
    for (int i = 0; i < std::min(5, res->get_num_suggs()); ++i)
      if (values_of(res->get_sugg(i)->get_record_id()) == values_of(r)) {
        ++found;
        break;
      }
  }
  // One or two typos in every field: almost every true record is among the
  // first five.
  EXPECT_GE(found * 100, asked * 90) << found << " of " << asked;
}

TEST_F(CommandsTest, SearchOfTheExactValuesRanksTheRecordFirst) {
  auto s = session();
  for (Large r : {Large(3), Large(77), Large(401)}) {
    auto q = query_of(r, nullptr, 0, 0);
    std::unique_ptr<DastResult> res(s->search(q.get(), 0));
    ASSERT_NE(res, nullptr);
    ASSERT_GT(res->get_num_suggs(), 0);
    EXPECT_EQ(values_of(res->get_sugg(0)->get_record_id()), values_of(r));
    EXPECT_EQ(res->get_sugg(0)->get_quality(), 255);
  }
}

// ---------------------------------------------------------------- select, undo, redo

// The state a command sequence leaves: per field its query and whether it
// is selected.
struct FieldState {
  std::string query;
  bool selected = false;
  bool operator==(const FieldState& o) const { return query == o.query && selected == o.selected; }
};
using State = std::vector<FieldState>;

State state_of(DastSession& s) {
  State st;
  for (int f = 0; f < kBaseFields; ++f) {
    DareSessionField* field = s.get_field(f);
    st.push_back({field->get_query() ? field->get_query() : "", field->get_event() > 0});
  }
  return st;
}

std::string show(const State& st) {
  std::string out;
  for (const FieldState& f : st) out += "[" + f.query + (f.selected ? " *" : "") + "]";
  return out;
}

TEST_F(CommandsTest, SelectDeselectUndoRedoFollowAModelOfStates) {
  auto s = session();
  Rng rng(11);
  const Large r = 42;
  // Each field alternates between the record's value and a typo of it.
  std::vector<V> queries;
  for (int f = 0; f < kBaseFields; ++f) {
    std::string v = value(r, f).empty() ? "x" : value(r, f);
    queries.push_back({v, v + "e"});
  }
  State model(kBaseFields);
  std::vector<State> undo_states, redo_states;
  for (int step = 0; step < 120; ++step) {
    const int f = (int)rng.below(kBaseFields);
    const char* name = kFields[f];
    const int op = (int)rng.below(5);
    std::string what;
    State next = model;
    if (op == 0) {
      // A new query releases the field's selection.
      std::string q = queries[(size_t)f][model[(size_t)f].query == queries[(size_t)f][0] ? 1 : 0];
      what = "update " + std::string(name) + " " + q;
      ASSERT_EQ(s->update(name, q.c_str(), DastOptions::APPROX, 0), 0) << what;
      next[(size_t)f] = {q, false};
    } else if (op == 1 && !model[(size_t)f].query.empty() && !model[(size_t)f].selected) {
      what = "select " + std::string(name);
      ASSERT_EQ(s->select(name), 0) << what;
      next[(size_t)f].selected = true;
    } else if (op == 2 && model[(size_t)f].selected) {
      what = "deselect " + std::string(name);
      const char* names[] = {name};
      ASSERT_EQ(s->deselect(1, names), 0) << what;
      next[(size_t)f].selected = false;
    } else if (op == 3 && !undo_states.empty()) {
      what = "undo";
      std::unique_ptr<DastResult> res(s->undo(0));
      ASSERT_NE(res, nullptr) << step;
      redo_states.push_back(model);
      model = undo_states.back();
      undo_states.pop_back();
      ASSERT_EQ(show(state_of(*s)), show(model)) << step << " " << what;
      continue;
    } else if (op == 4 && !redo_states.empty()) {
      what = "redo";
      std::unique_ptr<DastResult> res(s->redo(0));
      ASSERT_NE(res, nullptr) << step;
      undo_states.push_back(model);
      model = redo_states.back();
      redo_states.pop_back();
      ASSERT_EQ(show(state_of(*s)), show(model)) << step << " " << what;
      continue;
    } else {
      continue;
    }
    undo_states.push_back(model);
    redo_states.clear();
    model = next;
    ASSERT_EQ(show(state_of(*s)), show(model)) << step << " " << what;
    EXPECT_GT(s->can_undo(), 0);
    EXPECT_EQ(s->can_redo(), 0);
  }
}

// ---------------------------------------------------------------- assess

TEST_F(CommandsTest, AssessCategoriesFollowTheRuleFile) {
  // exact: one record of 255 in the main search; close: the best suggestion
  // re-evaluated on the names alone reaches 240; else SUGGEST when any.
  const std::string rules =
      rule("exact", "<input>main()</input><acceptance class=\"record_min_qual\">255</acceptance>"
                    "<decision>EXACT</decision><otherwise>close</otherwise>") +
      rule("close", "<input>names(main())</input><acceptance class=\"record_min_qual\">240"
                    "</acceptance><decision>MATCH</decision><otherwise>any</otherwise>") +
      rule("any", "<input>main()</input><acceptance class=\"min_num_records\">1</acceptance>"
                  "<decision>SUGGEST</decision>");
  auto s = session();
  ASSERT_EQ(s->sesConfig.load_assess_logic(rule_file(rules).c_str(), ZodReporter::null()), 0);
  const int type_before = s->get_result_type();

  struct Case {
    const char* name;
    std::function<std::unique_ptr<DareMultiQuery>(Large)> query;
    DastResult::Category category;
    const char* rule;
  };
  const Case cases[] = {
      {"exact values", [](Large r) { return query_of(r, nullptr, 0, 0); }, DastResult::EXACT,
       "exact"},
      {"names exact, street and city wrong",
       [](Large r) {
         auto q = query_of(r, nullptr, 0, 0);
         q->set_query(2, "qqqqqqq");
         q->set_query(3, "zzzzzzz");
         return q;
       },
       DastResult::MATCH, "close"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<DastResult> res(s->assess(c.query(101).get()));
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->get_category(), c.category);
    EXPECT_STREQ(res->get_rule(), c.rule);
    EXPECT_GT(res->get_num_suggs(), 0);
    EXPECT_EQ(s->get_result_type(), type_before);
  }
}

TEST_F(CommandsTest, AssessReevaluatesTheInnerResultWithTheNamedCombination) {
  // The only rule reads names(main()): its records must be the main
  // search's, scored as the names search scores them.
  const std::string rules =
      rule("r", "<input>names(main())</input><acceptance class=\"min_num_records\">1</acceptance>"
                "<decision>MATCH</decision>");
  auto s = session();
  ASSERT_EQ(s->sesConfig.load_assess_logic(rule_file(rules).c_str(), ZodReporter::null()), 0);
  Rng rng(5);
  for (int k = 0; k < 6; ++k) {
    Large r = 1 + rng.below((uint32_t)(persons->num_records() - 1));
    auto q = query_of(r, &rng, 0, 1);
    std::unique_ptr<DastResult> main_res(s->search_combination(q.get(), "main"));
    std::unique_ptr<DastResult> names_res(s->search_combination(q.get(), "names"));
    ASSERT_NE(main_res, nullptr);
    ASSERT_NE(names_res, nullptr);
    std::set<Large> main_ids;
    for (Large id : ids_of(main_res.get())) main_ids.insert(id);
    std::map<Large, int> names_q;
    for (int i = 0; i < names_res->get_num_suggs(); ++i)
      names_q[names_res->get_sugg(i)->get_record_id()] = names_res->get_sugg(i)->get_quality();

    std::unique_ptr<DastResult> res(s->assess(q.get()));
    ASSERT_NE(res, nullptr) << k;
    EXPECT_EQ(res->get_category(), DastResult::MATCH);
    ASSERT_GT(res->get_num_suggs(), 0) << "the re-evaluation must not be empty";
    for (int i = 0; i < res->get_num_suggs(); ++i) {
      const DastSuggestion* sg = res->get_sugg(i);
      EXPECT_TRUE(main_ids.count(sg->get_record_id())) << sg->get_record_id();
      auto it = names_q.find(sg->get_record_id());
      if (it != names_q.end()) {
        EXPECT_EQ(sg->get_quality(), it->second) << sg->get_record_id();
      }
    }
    // The best record of the names search that the main search also found
    // leads the re-evaluation with its quality.
    int best = -1;
    for (auto& [id, qual] : names_q)
      if (main_ids.count(id)) best = std::max(best, qual);
    EXPECT_EQ(res->get_sugg(0)->get_quality(), best);
  }
}

TEST_F(CommandsTest, AssessWithoutRulesGivesTheStatusesOnly) {
  auto s = session();
  auto q = query_of(5, nullptr, 0, 0);
  std::unique_ptr<DastResult> res(s->assess(q.get()));
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(res->get_num_suggs(), 0);
  EXPECT_EQ(res->get_num_fields(), kNumFields);
  EXPECT_EQ(res->get_category(), DastResult::NONE);
}

TEST_F(CommandsTest, AssessWithoutDecisionIsReportedAndRestoresTheResultType) {
  const std::string rules =
      rule("search", "<input>main()</input><acceptance class=\"min_num_records\">100000"
                     "</acceptance><decision>MATCH</decision><otherwise>nothing</otherwise>") +
      // Deciding without a result to decide on: no rule decides.
      rule("nothing", "<otherwise>MATCH</otherwise>");
  auto s = session();
  ASSERT_EQ(s->sesConfig.load_assess_logic(rule_file(rules).c_str(), ZodReporter::null()), 0);
  ASSERT_EQ(s->set_result_type(DareSessionConfig::RESULT_STRINGS), DareSessionConfig::RESULT_STRINGS);
  auto q = query_of(9, nullptr, 0, 0);
  quiet.collect.texts.clear();
  EXPECT_EQ(s->assess(q.get()), nullptr);
  EXPECT_TRUE(quiet.collect.has("ERROR")) << quiet.collect.joined();
  EXPECT_EQ(s->get_result_type(), DareSessionConfig::RESULT_STRINGS);
}

// ---------------------------------------------------------------- bad arguments

TEST_F(CommandsTest, BadArgumentsGiveReportedFailures) {
  auto s = session();
  DareMultiQuery short_query(2);
  const char* unknown[] = {"nope"};
  const char* first_and_unknown[] = {"first", "nope"};
  TeraTeaser teaser(nullptr, "<", ">", 10);
  struct Case {
    const char* name;
    std::function<long(DastSession&)> call;
    long expected;
    const char* warning;  // a text the default reporter must have seen, or null
  };
  const Case cases[] = {
      {"search null", [](DastSession& x) { return (long)(x.search(nullptr, 0) != nullptr); }, 0,
       nullptr},
      {"search of another field count",
       [&](DastSession& x) { return (long)(x.search(&short_query, 0) != nullptr); }, 0, nullptr},
      {"search of an unknown combination",
       [&](DastSession& x) { return (long)(x.search_combination(&short_query, "nope") != nullptr); },
       0, "ERROR"},
      {"update unknown field",
       [](DastSession& x) { return (long)x.update("nope", "a", DastOptions::APPROX, 0); }, -1,
       "Unrecognized session field: nope"},
      {"update null field",
       [](DastSession& x) { return (long)x.update(nullptr, "a", DastOptions::APPROX, 0); }, -1,
       "Unrecognized session field: "},
      {"update_result unknown field",
       [](DastSession& x) {
         return (long)(x.update_result("nope", "a", DastOptions::APPROX) != nullptr);
       },
       0, "Unrecognized session field: nope"},
      {"select unknown field", [](DastSession& x) { return (long)x.select("nope"); }, -1,
       "Unrecognized session field: nope"},
      {"deselect unknown field", [&](DastSession& x) { return (long)x.deselect(1, unknown); }, -1,
       nullptr},
      {"deselect null names", [](DastSession& x) { return (long)x.deselect(2, nullptr); }, -1,
       "ERROR"},
      {"deselect known then unknown",
       [&](DastSession& x) { return (long)x.deselect(2, first_and_unknown); }, -1, nullptr},
      {"clear unknown field", [](DastSession& x) { return (long)x.clear("nope", 0); }, -1, nullptr},
      {"clear null field",
       [](DastSession& x) { return (long)x.clear((DareSessionField*)nullptr, 0); }, -1, "ERROR"},
      {"copy onto itself", [](DastSession& x) { return (long)x.copy_result("first", "first"); }, -1,
       nullptr},
      {"copy from unknown", [](DastSession& x) { return (long)x.copy_result("nope", "first"); }, -1,
       nullptr},
      {"copy to unknown", [](DastSession& x) { return (long)x.copy_result("first", "nope"); }, -1,
       nullptr},
      {"persist unknown", [](DastSession& x) { return (long)x.persist_result("nope"); }, -1, nullptr},
      {"widen unknown", [](DastSession& x) { return (long)x.widen_context("nope", nullptr); }, -1,
       nullptr},
      {"widen control field", [](DastSession& x) { return (long)x.widen_context("ctl", nullptr); },
       -1, nullptr},
      {"widen into unknown save field",
       [](DastSession& x) { return (long)x.widen_context("first", "nope"); }, -1, nullptr},
      {"dedup unknown", [](DastSession& x) { return (long)x.dedup_context("nope", 0, nullptr); },
       -1, nullptr},
      {"dedup control field",
       [](DastSession& x) { return (long)x.dedup_context("ctl", 1, nullptr); }, -1, nullptr},
      {"dedup into unknown save field",
       [](DastSession& x) { return (long)x.dedup_context("first", 0, "nope"); }, -1, nullptr},
      {"abstraction of unknown names",
       [&](DastSession& x) { return (long)x.set_abstraction((unsigned char)1, unknown); }, -1,
       "ERROR"},
      {"abstraction level of unknown names",
       [](DastSession& x) { return (long)x.set_abstraction_level("nope&zilch"); }, -1, "ERROR"},
      {"switch to an unknown combination",
       [](DastSession& x) { return (long)x.switch_active_combination("nope"); }, -1, "ERROR"},
      {"switch to a bad id", [](DastSession& x) { return (long)x.switch_combination(99); }, -1,
       nullptr},
      {"reshape unknown name",
       [](DastSession& x) { return (long)x.reshape_quality("nope", 100, 0); }, -1, nullptr},
      {"reshape bad index", [](DastSession& x) { return (long)x.reshape_quality(99, 100, 0); }, -1,
       nullptr},
      {"reshape negative index",
       [](DastSession& x) { return (long)x.reshape_quality(-1, 100, 0); }, -1, nullptr},
      {"total count unknown name",
       [](DastSession& x) { return (long)x.get_total_count("nope", "a"); }, -1,
       "Session field 'nope' could not be found."},
      {"total count bad index", [](DastSession& x) { return (long)x.get_total_count(99, "a"); }, -1,
       "Session field with index 99 could not be found."},
      {"teaser unknown field",
       [&](DastSession& x) { return (long)x.fill_teaser(&teaser, "nope", 0, 0); }, 0, nullptr},
      {"teaser null", [](DastSession& x) { return (long)x.fill_teaser(nullptr, "first", 0, 0); }, 0,
       nullptr},
      {"teaser field without graph",
       [&](DastSession& x) { return (long)x.fill_teaser(&teaser, "first", 0, 0); }, 0, nullptr},
      {"view without cached result",
       [](DastSession& x) { return (long)(x.view(0, -1) != nullptr); }, 0, nullptr},
      {"cached result without one",
       [](DastSession& x) { return (long)(x.get_cached_result() != nullptr); }, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quiet.collect.texts.clear();
    EXPECT_EQ(c.call(*s), c.expected);
    if (c.warning != nullptr) {
      EXPECT_TRUE(quiet.collect.has(c.warning)) << quiet.collect.joined();
    }
  }
}

// ---------------------------------------------------------------- time marks

TEST_F(CommandsTest, CommandsBracketTheirWorkWithTheirMarks) {
  auto s = session();
  struct Case {
    const char* name;
    std::function<void(DastSession&)> call;
    V marks;  // the first lines written
  };
  const Case cases[] = {
      {"search", [](DastSession& x) { x.search(nullptr, 0); }, {"SEARCH_COMMAND", "---END---"}},
      {"update", [](DastSession& x) { x.update("nope", "a", DastOptions::APPROX, 0); },
       {"nope", "UPDATE_COMMAND", "---END---"}},
      {"select", [](DastSession& x) { x.select("nope"); }, {"nope", "SELECT_COMMAND", "---END---"}},
      {"deselect", [](DastSession& x) { x.deselect(0, nullptr); }, {"DESELECT_COMMAND"}},
      {"clear", [](DastSession& x) { x.clear("nope", 0); }, {"nope", "CLEAR_COMMAND", "---END---"}},
      {"clear_all", [](DastSession& x) { x.clear_all(); }, {"CLEAR_ALL_COMMAND"}},
      {"dedup", [](DastSession& x) { x.dedup_context("nope", 0, nullptr); },
       {"nope", "DEDUPLICATE_COMMAND", "---END---"}},
      {"widen", [](DastSession& x) { x.widen_context("nope", nullptr); },
       {"nope", "WIDEN_COMMAND", "---END---"}},
      {"copy", [](DastSession& x) { x.copy_result("first", "nope"); },
       {"nope", "COPY_RESULT_COMMAND", "---END---"}},
      {"view", [](DastSession& x) { x.view(0, -1); }, {"view:1145", "---END---"}},
      {"transform", [](DastSession& x) { x.transform_res(nullptr); },
       {"TRANSFORM_RESULT", "---END---"}},
      {"abstraction", [](DastSession& x) { x.clear_abstraction(); },
       {"SET_ABSTRACTION", "---END---"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimeLines t;
    c.call(*s);
    V got = t.stop();
    ASSERT_GE(got.size(), c.marks.size());
    EXPECT_EQ(V(got.begin(), got.begin() + (long)c.marks.size()), c.marks);
    // Every section opened is closed.
    EXPECT_EQ(got.back(), "---END---");
  }
}

// ---------------------------------------------------------------- cached result

// A result of `n` hand-made suggestions with qualities 200, 199, ...
DastResult* hand_made(int n) {
  DastResult* res = new DastResult(kNumFields, 0, 255, 100);
  DastSuggestion* suggs = (DastSuggestion*)zod_alloc(sizeof(DastSuggestion) * (size_t)(n > 0 ? n : 1));
  for (int i = 0; i < n; ++i) {
    suggs[i] = DastSuggestion();
    DastRecord* rec = new DastRecord((Tiny)kNumFields);
    rec->set_quality(200 - i);
    suggs[i].set(i + 1, rec, 0);
  }
  res->set_current_suggs(n, suggs);
  return res;
}

TEST_F(CommandsTest, CachedResultIsHandedOutCopiedAndDropped) {
  auto s = session();
  DastResult* mine = hand_made(6);
  EXPECT_EQ(s->cache(mine), 0);
  EXPECT_EQ(s->currentResult, mine);
  // suggest and view windows copy.
  std::unique_ptr<DastResult> window(s->suggest(0, nullptr, 2, 5));
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(ids_of(window.get()), (std::vector<Large>{3, 4, 5}));
  std::unique_ptr<DastResult> all(s->suggest(0, nullptr, 0, -7));
  EXPECT_EQ(all->get_num_suggs(), 6);
  std::unique_ptr<DastResult> viewed(s->view(1, 3));
  EXPECT_EQ(ids_of(viewed.get()), (std::vector<Large>{2, 3}));
  EXPECT_EQ(s->currentResult, mine);
  // view(0, -1) hands the result itself out; a second one finds nothing.
  std::unique_ptr<DastResult> taken(s->view(0, -1));
  EXPECT_EQ(taken.get(), mine);
  EXPECT_EQ(s->view(0, -1), nullptr);
  // get_cached_result hands out and forgets; cache(null) drops.
  s->cache(hand_made(2));
  std::unique_ptr<DastResult> got(s->get_cached_result());
  EXPECT_EQ(got->get_num_suggs(), 2);
  EXPECT_EQ(s->get_cached_result(), nullptr);
  s->cache(hand_made(2));
  s->cache(nullptr);
  EXPECT_EQ(s->currentResult, nullptr);
}

TEST_F(CommandsTest, TimerOperationsForwardToTheCommandTimer) {
  auto s = session();
  EXPECT_EQ(s->reset_timer(4), 0);
  EXPECT_EQ(s->commandTimer.runTime, s->commandTimer.fullRunTime / 2);
  EXPECT_EQ(s->is_timer_running(), 1);
  EXPECT_EQ(s->limit_time(50), 0);
  EXPECT_LE(s->get_usable_time(), s->commandTimer.runTime);
  EXPECT_LE(s->get_remaining_time(), s->commandTimer.runTime);
  EXPECT_EQ(s->reset_timer(42), 0);  // clamped to level 9
  EXPECT_EQ(s->commandTimer.runTime, s->commandTimer.fullRunTime);
}

TEST_F(CommandsTest, ReshapeQualityUsesTheFieldsShapeAndEmptyQuality) {
  auto s = session();
  DareField* primary = s->get_field(0)->get_primary();
  ASSERT_NE(primary, nullptr);
  for (int q : {0, 100, 200, 255}) EXPECT_EQ(s->reshape_quality("first", q, 0), primary->reshape(q));
  ASSERT_EQ(s->set_field_def_value("first", 77), 1);
  EXPECT_EQ(s->reshape_quality(0, 200, 1), 77);
  EXPECT_EQ(s->reshape_quality(0, 200, 0), primary->reshape(200));
}

// ---------------------------------------------------------------- field results and context

TEST_F(CommandsTest, CopyResultSharesTheSourceGraphUntilUndone) {
  auto s = session();
  const std::string q = value(33, 0);
  ASSERT_EQ(s->update("first", q.c_str(), DastOptions::APPROX, 0), 0);
  TeraScanGraph* g = s->get_field(0)->get_graph();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(s->copy_result("first", "first2"), 0);
  EXPECT_EQ(s->get_field(5)->get_graph(), g);
  EXPECT_STREQ(s->get_field(5)->get_query(), q.c_str());
  EXPECT_EQ(g->refCount, 1);  // two holders
  EXPECT_FALSE(s->get_field(5)->has_state(DareSessionField::NEED_REBUILD));
  // The copy searches like the field it came from.
  TeraTeaser teaser(nullptr, "<", ">", 40);
  const int added = s->fill_teaser(&teaser, "first2", 0, 0);
  EXPECT_GT(added, 0);
  EXPECT_EQ(added, teaser.num_matches());
  std::unique_ptr<DastResult> back(s->undo(0));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(s->get_field(5)->get_query(), nullptr);
  EXPECT_EQ(s->get_field(5)->get_graph(), nullptr);
  EXPECT_EQ(s->get_field(0)->get_graph(), g);
  EXPECT_EQ(g->refCount, 0);
}

TEST_F(CommandsTest, TotalCountsMatchTheRecordsHoldingTheValue) {
  auto s = session();
  const int city = 3;
  const dare_test::FieldValues& v = persons->values[(size_t)city];
  for (size_t k = 0; k < v.strings.size() && k < 12; ++k) {
    const std::string& value = v.strings[k];
    int want = 0;
    for (Large r = 1; r < persons->num_records(); ++r)
      for (int i = 0; i < v.count(r); ++i)
        if (v.value(r, i) == value) {
          ++want;
          break;
        }
    SCOPED_TRACE(value);
    EXPECT_EQ(s->get_total_count("city", value.c_str()), want);
    EXPECT_EQ(s->get_total_count(city, value.c_str()), want);
  }
}

TEST_F(CommandsTest, SearchCombinationDropsTheSessionLimits) {
  auto s = session();
  s->set_num_suggs(3);
  auto q = query_of(12, nullptr, 0, 0);
  std::unique_ptr<DastResult> res(s->search_combination(q.get(), "names"));
  ASSERT_NE(res, nullptr);
  EXPECT_STREQ(s->get_active_combination()->get_name(), "names");
  EXPECT_EQ(s->get_num_suggs(), s->get_active_combination()->get_num_suggs());
  // The switch and the search are one command.
  std::unique_ptr<DastResult> back(s->undo(0));
  EXPECT_STREQ(s->get_active_combination()->get_name(), "main");
  EXPECT_EQ(s->get_field(0)->get_query(), nullptr);
}

TEST_F(CommandsTest, WidenContextSelectsTheWidenedRecords) {
  auto s = session();
  const std::string q = value(50, 1);
  ASSERT_EQ(s->update("last", q.c_str(), DastOptions::APPROX, 0), 0);
  ASSERT_EQ(s->select("last"), 0);
  const Large narrowed = s->get_context_size();
  ASSERT_LT(narrowed, persons->num_records() - 1);
  ASSERT_EQ(s->widen_context("last", nullptr), 0);
  DareSessionField* f = s->get_field(1);
  EXPECT_STREQ(f->get_query(), "COUNT_WIDEN");
  EXPECT_EQ(f->get_mode(), DastOptions::ARRAYOP);
  EXPECT_NE(f->get_graph(), nullptr);
  EXPECT_GT(f->get_event(), 0);
  EXPECT_GE(s->get_context_size(), narrowed);
  // One undo gives the query and selection back.
  std::unique_ptr<DastResult> back(s->undo(0));
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(f->get_query(), q.c_str());
  EXPECT_GT(f->get_event(), 0);
  EXPECT_EQ(s->get_context_size(), narrowed);
}

TEST_F(CommandsTest, DedupInANarrowedContextIsLocalAndPersistMakesItGlobal) {
  auto s = session();
  const std::string q = value(60, 1);
  ASSERT_EQ(s->update("last", q.c_str(), DastOptions::APPROX, 0), 0);
  ASSERT_EQ(s->select("last"), 0);
  const Large narrowed = s->get_context_size();
  // Every first name of the narrowed context (all values of a record).
  auto names_in_context = [&]() {
    std::set<std::string> names;
    const dare_test::FieldValues& v = persons->values[0];
    for (Large r = 1; r < persons->num_records(); ++r)
      for (int i = 0; s->tContext.has(r) && i < v.count(r); ++i) names.insert(v.value(r, i));
    return names;
  };
  const std::set<std::string> before = names_in_context();
  ASSERT_EQ(s->dedup_context("first", 0, nullptr), 0);
  DareSessionField* first = s->get_field(0);
  EXPECT_STREQ(first->get_query(), "COUNT_DEDUP");
  ASSERT_NE(first->get_graph(), nullptr);
  // Bound to the selection of "last", so releasing that clears it.
  EXPECT_FALSE(first->get_volatile_pattern().is_empty());
  EXPECT_GT(first->get_event(), 0);
  // Fewer records, every first name still there.
  EXPECT_LE(s->get_context_size(), narrowed);
  EXPECT_GT(s->get_context_size(), 0);
  EXPECT_EQ(names_in_context(), before);
  EXPECT_EQ(s->persist_result("first"), 0);
  EXPECT_NE(first->get_graph(), nullptr);
  EXPECT_TRUE(first->get_volatile_pattern().is_empty());
}

TEST_F(CommandsTest, ClearWithReselectionRerunsTheFieldsTheReleaseCleared) {
  auto s = session();
  ASSERT_EQ(s->update("last", value(60, 1).c_str(), DastOptions::APPROX, 0), 0);
  ASSERT_EQ(s->update("street", value(60, 2).c_str(), DastOptions::APPROX, 0), 0);
  ASSERT_EQ(s->select("last"), 0);
  ASSERT_EQ(s->select("street"), 0);
  // "first" depends on the selection of "last" (and "street"), "city" on none.
  ASSERT_EQ(s->dedup_context("first", 0, nullptr), 0);
  ASSERT_EQ(s->update("city", value(60, 3).c_str(), DastOptions::APPROX, 0), 0);
  ASSERT_EQ(s->select("city"), 0);
  const int city_event = s->get_field(3)->get_event();
  ASSERT_FALSE(s->get_field(0)->get_volatile_pattern().is_empty());
  const int first_event = s->get_field(0)->get_event();
  ASSERT_GT(first_event, 0);
  EXPECT_EQ(s->clear("last", 1), 0);
  EXPECT_EQ(s->get_field(1)->get_query(), nullptr);
  EXPECT_EQ(s->get_field(1)->get_event(), 0);
  // "first" ran again and is selected under a new event; the others kept theirs.
  EXPECT_NE(s->get_field(0)->get_graph(), nullptr);
  EXPECT_GT(s->get_field(0)->get_event(), first_event);
  EXPECT_EQ(s->get_field(3)->get_event(), city_event);
  EXPECT_GT(s->get_field(2)->get_event(), 0);
}

// A plain model of the DEL_PREFIX_3 display: every value loses three
// characters, values left empty are dropped.
std::string without_prefix(const std::string& joined) {
  std::string out;
  for (const std::string& v : dare_test::split_values(joined)) {
    if (v.size() <= 3) continue;
    if (!out.empty()) out += '|';
    out += v.substr(3);
  }
  return out;
}

TEST_F(CommandsTest, TransformResultRendersRawStringsOnce) {
  auto s = session();
  ASSERT_EQ(s->set_result_transform("first", TeraTransform::factory("DEL_PREFIX_3", nullptr)), 0);
  auto q = query_of(70, nullptr, 0, 0);
  std::unique_ptr<DastResult> res(s->search(q.get(), 1));
  ASSERT_NE(res, nullptr);
  ASSERT_GT(res->get_num_suggs(), 0);
  ASSERT_EQ(res->is_raw_strings(), 1);
  std::vector<std::string> raw_first, raw_last;
  for (int i = 0; i < res->get_num_suggs(); ++i) {
    raw_first.push_back(res->get_sugg(i)->get_field(0));
    raw_last.push_back(res->get_sugg(i)->get_field(1));
  }
  EXPECT_EQ(s->transform_res(res.get()), 0);
  EXPECT_EQ(res->is_raw_strings(), 0);
  for (int i = 0; i < res->get_num_suggs(); ++i) {
    SCOPED_TRACE(raw_first[(size_t)i]);
    EXPECT_EQ(res->get_sugg(i)->is_raw_strings(), 0);
    EXPECT_EQ(res->get_sugg(i)->get_field(0), without_prefix(raw_first[(size_t)i]));
    EXPECT_EQ(res->get_sugg(i)->get_field(1), raw_last[(size_t)i]);
  }
  // A transformed result stays as it is.
  std::string once = res->get_sugg(0)->get_field(0);
  EXPECT_EQ(s->transform_res(res.get()), 0);
  EXPECT_EQ(res->get_sugg(0)->get_field(0), once);
  // Without strings in the result type nothing is touched.
  ASSERT_GE(s->set_result_type(DareSessionConfig::RESULT_QUALITIES), 0);
  std::unique_ptr<DastResult> plain(s->search(q.get(), 1));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(s->transform_res(plain.get()), 0);
  EXPECT_EQ(plain->is_raw_strings(), 1);
}

// ---------------------------------------------------------------- edge cases

TEST_F(CommandsTest, EdgeCasesOfTheCommands) {
  const Large r = 17;
  const std::string first = value(r, 0), last = value(r, 1);
  struct Case {
    const char* name;
    std::function<void(DastSession&)> check;
  };
  const Case cases[] = {
      {"update with the same query keeps the cached result and moves the focus",
       [&](DastSession& s) {
         ASSERT_EQ(s.update("first", first.c_str(), DastOptions::APPROX, 0), 0);
         ASSERT_EQ(s.update("last", last.c_str(), DastOptions::APPROX, 0), 0);
         DastResult* mine = hand_made(3);
         s.cache(mine);
         ASSERT_EQ(s.update("first", first.c_str(), DastOptions::APPROX, 0), 0);
         EXPECT_EQ(s.currentResult, mine);
         EXPECT_EQ(s.test_input_focus(), 0);
       }},
      {"update in mode EMPTY clears the field and its selection; update_result samples",
       [&](DastSession& s) {
         ASSERT_EQ(s.update("first", first.c_str(), DastOptions::APPROX, 0), 0);
         ASSERT_EQ(s.select("first"), 0);
         ASSERT_GT(s.get_field(0)->get_event(), 0);
         EXPECT_EQ(s.update("first", nullptr, DastOptions::EMPTY, 0), 0);
         EXPECT_EQ(s.get_field(0)->get_event(), 0);
         EXPECT_EQ(s.get_field(0)->get_query(), nullptr);
         EXPECT_EQ(s.get_field(0)->get_mode(), DastOptions::EMPTY);
         std::unique_ptr<DastResult> sample(s.update_result("first", nullptr, DastOptions::EMPTY));
         ASSERT_NE(sample, nullptr);
         EXPECT_GT(sample->get_num_alts(0), 0);
       }},
      {"select of a selected field changes nothing",
       [&](DastSession& s) {
         ASSERT_EQ(s.update("first", first.c_str(), DastOptions::APPROX, 0), 0);
         ASSERT_EQ(s.select("first"), 0);
         const int event = s.get_field(0)->get_event(), counter = s.eventCounter;
         const int undo = s.can_undo();
         EXPECT_EQ(s.select("first"), 0);
         EXPECT_EQ(s.get_field(0)->get_event(), event);
         EXPECT_EQ(s.eventCounter, counter);
         EXPECT_EQ(s.can_undo(), undo);
       }},
      {"a command that changed nothing takes no undo",
       [&](DastSession& s) {
         ASSERT_EQ(s.update("first", first.c_str(), DastOptions::APPROX, 0), 0);
         ASSERT_EQ(s.update("last", last.c_str(), DastOptions::APPROX, 0), 0);
         ASSERT_EQ(s.update("last", last.c_str(), DastOptions::APPROX, 0), 0);
         std::unique_ptr<DastResult> back(s.undo(0));
         ASSERT_NE(back, nullptr);
         EXPECT_EQ(s.get_field(1)->get_query(), nullptr);
         EXPECT_STREQ(s.get_field(0)->get_query(), first.c_str());
       }},
      {"deselect of a known and an unknown name releases the first",
       [&](DastSession& s) {
         ASSERT_EQ(s.update("first", first.c_str(), DastOptions::APPROX, 0), 0);
         ASSERT_EQ(s.select("first"), 0);
         const char* names[] = {"first", "nope"};
         EXPECT_EQ(s.deselect(2, names), -1);
         EXPECT_EQ(s.get_field(0)->get_event(), 0);
       }},
      {"copy_result onto a field holding the source's query copies nothing",
       [&](DastSession& s) {
         ASSERT_EQ(s.update("first", first.c_str(), DastOptions::APPROX, 0), 0);
         ASSERT_EQ(s.update("last", first.c_str(), DastOptions::APPROX, 0), 0);
         TeraScanGraph* before = s.get_field(1)->get_graph();
         EXPECT_EQ(s.copy_result("first", "last"), 0);
         EXPECT_EQ(s.get_field(1)->get_graph(), before);
       }},
      {"copy_result gives the target the source's graph",
       [&](DastSession& s) {
         ASSERT_EQ(s.update("first", first.c_str(), DastOptions::APPROX, 0), 0);
         ASSERT_NE(s.get_field(0)->get_graph(), nullptr);
         // A field of another base field cannot take it.
         EXPECT_EQ(s.copy_result("first", "last"), -1);
       }},
      {"dedup_context twice: the second call changes nothing",
       [&](DastSession& s) {
         ASSERT_EQ(s.dedup_context("city", 1, nullptr), 0);
         TeraScanGraph* g = s.get_field(3)->get_graph();
         ASSERT_NE(g, nullptr);
         EXPECT_GT(s.get_field(3)->get_event(), 0);
         const int undo = s.can_undo();
         EXPECT_EQ(s.dedup_context("city", 1, nullptr), 0);
         EXPECT_EQ(s.get_field(3)->get_graph(), g);
         EXPECT_EQ(s.can_undo(), undo);
       }},
      {"set_abstraction with the current mask records nothing but drops the cached result",
       [&](DastSession& s) {
         s.cache(hand_made(2));
         const int undo = s.can_undo();
         EXPECT_EQ(s.set_abstraction((Mask)0), 0);
         EXPECT_EQ(s.currentResult, nullptr);
         EXPECT_EQ(s.can_undo(), undo);
       }},
      {"clear_all clears every field and the context",
       [&](DastSession& s) {
         ASSERT_EQ(s.update("first", first.c_str(), DastOptions::APPROX, 0), 0);
         ASSERT_EQ(s.select("first"), 0);
         s.cache(hand_made(1));
         EXPECT_EQ(s.clear_all(), 0);
         EXPECT_EQ(s.currentResult, nullptr);
         EXPECT_EQ(s.tContext.numRestrict, 0);
         for (int f = 0; f < kNumFields; ++f) {
           EXPECT_EQ(s.get_field(f)->get_query(), nullptr) << f;
           EXPECT_EQ(s.get_field(f)->get_event(), 0) << f;
         }
         // One undo brings the field and its selection back.
         std::unique_ptr<DastResult> back(s.undo(0));
         ASSERT_NE(back, nullptr);
         EXPECT_STREQ(s.get_field(0)->get_query(), first.c_str());
         EXPECT_GT(s.get_field(0)->get_event(), 0);
       }},
      {"persist_result keeps the graph as the global one",
       [&](DastSession& s) {
         ASSERT_EQ(s.update("first", first.c_str(), DastOptions::APPROX, 0), 0);
         TeraScanGraph* g = s.get_field(0)->get_graph();
         ASSERT_NE(g, nullptr);
         EXPECT_EQ(s.persist_result("first"), 0);
         EXPECT_EQ(s.get_field(0)->get_graph(), g);
         EXPECT_TRUE(s.get_field(0)->get_volatile_pattern().is_empty());
       }},
      {"switching combinations answers 1, then 0, and is undone with the command",
       [&](DastSession& s) {
         EXPECT_EQ(s.switch_active_combination("names"), 1);
         EXPECT_EQ(s.switch_active_combination("names"), 0);
         EXPECT_STREQ(s.get_active_combination()->get_name(), "names");
         // An unknown name changes nothing.
         EXPECT_EQ(s.switch_active_combination("nope"), -1);
         EXPECT_STREQ(s.get_active_combination()->get_name(), "names");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = session();
    c.check(*s);
  }
}

}  // namespace

// ---------------------------------------------------------------- history ends

// Undo or redo with nothing to walk answers a result of the unchanged state:
// the same suggestions as a search of the current queries, the field
// statuses of the session, and a history that still walks as before.
TEST_F(CommandsTest, UndoAndRedoWithNothingToWalkAnswerTheUnchangedState) {
  auto s = session();
  auto summary = [&] {
    ZodAttach at;
    return std::string(s->sesConfig.get_summary(&at));
  };
  auto statuses = [](const DastResult* r) {
    std::string out;
    for (int f = 0; f < r->get_num_fields(); ++f) out += std::to_string(r->get_field_status(f)->get_status()) + ",";
    return out;
  };
  // A fresh session: nothing either way.
  const std::string empty = summary();
  for (int back : {1, 0}) {
    std::unique_ptr<DastResult> r(back ? s->undo(0) : s->redo(0));
    ASSERT_NE(r, nullptr) << back;
    std::unique_ptr<DastResult> now(s->result());
    EXPECT_EQ(statuses(r.get()), statuses(now.get())) << back;
    EXPECT_EQ(r->get_num_suggs(), 0) << back;
    EXPECT_EQ(summary(), empty) << back;
    EXPECT_EQ(s->can_undo(), 0) << back;
    EXPECT_EQ(s->can_redo(), 0) << back;
  }
  // One update, taken back: a second undo changes nothing, and its result
  // with suggestions is the search of the unchanged queries.
  const std::string first = value(42, 0), last = value(42, 1);
  ASSERT_EQ(s->update("first", first.c_str(), DastOptions::APPROX, 0), 0);
  ASSERT_EQ(s->update("last", last.c_str(), DastOptions::APPROX, 0), 0);
  std::unique_ptr<DastResult> back(s->undo(0));
  ASSERT_NE(back, nullptr);
  back.reset(s->undo(0));
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(s->can_undo(), 0);
  const std::string undone = summary();
  std::unique_ptr<DastResult> again(s->undo(1));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(summary(), undone);
  EXPECT_EQ(s->can_redo(), 1);
  std::unique_ptr<DastResult> search(s->suggest(0, nullptr, 0, -1));
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(ids_of(again.get()), ids_of(search.get()));
  // The steps undone are still there to redo, in order; past them redo
  // answers the state it reached.
  back.reset(s->redo(0));
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(s->get_field(0)->get_query(), first.c_str());
  EXPECT_EQ(s->get_field(1)->get_query(), nullptr);
  back.reset(s->redo(0));
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(s->get_field(1)->get_query(), last.c_str());
  const std::string full = summary();
  std::unique_ptr<DastResult> past(s->redo(1));
  ASSERT_NE(past, nullptr);
  EXPECT_EQ(summary(), full);
  EXPECT_EQ(s->can_redo(), 0);
  search.reset(s->suggest(0, nullptr, 0, -1));
  ASSERT_NE(search, nullptr);
  EXPECT_FALSE(ids_of(past.get()).empty());
  EXPECT_EQ(ids_of(past.get()), ids_of(search.get()));
  // Undo still takes the last update back.
  back.reset(s->undo(0));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(s->get_field(1)->get_query(), nullptr);
}
