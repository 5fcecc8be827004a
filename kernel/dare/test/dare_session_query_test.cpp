// Query processing of a session over a generated person base: record-id
// lists and their query, control fields, the evaluation of the active
// combination against the plain reference scorer, selecting and releasing
// fields against a std::set model of the context, undo and redo against
// the recorded states, and the refusals.
#include "kernel/dare/dare_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/dare/dare_combination.h"
#include "kernel/dare/dare_field.h"
#include "kernel/dare/dare_hit_query.h"
#include "kernel/dare/dare_session_field.h"
#include "kernel/dare/dare_result.h"
#include "kernel/dare/test/dare_person_eval.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/test/zod_test_support.h"

namespace {

using dare_test::PersonEvalBase;
using dare_test::PersonFieldSpec;
using dare_test::PersonSession;
using dare_test::ReferenceScorer;
using dare_test::Scored;
using SF = DareSessionField;
using IdSet = std::set<Large>;

std::vector<PersonFieldSpec> person_fields() {
  return {
      {"FIRST", 0, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
      {"LAST", 1, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
      {"STREET", 2, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
      {"POSTCODE", 4, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
      {"CITY", 5, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
  };
}

PersonEvalBase& person_base() {
  static PersonEvalBase b(2500, 41, person_fields());
  return b;
}

// Nine persons: record ids 1..9, a record count of 10.
PersonEvalBase& tiny_base() {
  static PersonEvalBase b(9, 5, person_fields());
  return b;
}

std::string field_block(const char* name, const char* build) {
  std::string out = std::string("\t") + name + "\t{\n";
  if (build != nullptr) out += std::string("\t\tBUILD_FIELD\t") + build + "\n";
  return out + "\t}\n";
}

std::string weights_block(const std::vector<std::pair<const char*, int>>& w) {
  std::string out = "\t\t\tFIELDS\t{\n";
  for (auto& [name, weight] : w)
    out += std::string("\t\t\t\t") + name + "\t{\n\t\t\t\t\tWEIGHT\t" + std::to_string(weight) +
           "\n\t\t\t\t}\n";
  return out + "\t\t\t}\n";
}

// Fields in base order, then the control fields A, B, C, D. The first
// combination's logic decides what selecting a field selects.
std::string session_config(const char* first_logic) {
  std::string out = "FIELDS\t{\n";
  for (const char* f : {"FIRST", "LAST", "STREET", "POSTCODE", "CITY"}) out += field_block(f, f);
  for (const char* f : {"A", "B", "C", "D"}) out += field_block(f, nullptr);
  out += "}\nCOMBINATIONS\t{\n\tmain\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t";
  out += first_logic;
  out += "\n";
  out += weights_block({{"FIRST", 100}, {"LAST", 100}, {"STREET", 60}, {"POSTCODE", 40},
                        {"CITY", 50}, {"A", 100}, {"B", 100}, {"C", 100}, {"D", 100}});
  out += "\t\t}\n\t\tMIN_CONF\t150\n\t\tNUM_ALTS\t50\n\t\tMAX_DIST\t255\n\t}\n}\n";
  return out;
}

enum { FIRST = 0, LAST = 1, STREET = 2, POSTCODE = 3, CITY = 4, A = 5, B = 6, C = 7, D = 8 };

class QueryTest : public testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(person_base().ok) << person_base().error; }

  std::unique_ptr<DastSession> session(const char* logic, PersonEvalBase& b = person_base()) {
    std::unique_ptr<DastSession> s(new DastSession(b.base, false));
    EXPECT_EQ(s->config_session(session_config(logic).c_str(), ZodReporter::null()), 0);
    return s;
  }

  // The command a face would send for one field: the history stamped, the
  // query synced and run.
  static int run(DastSession* s, int field, const std::string& query, DastOptions::Call mode) {
    s->tHistory.stamp(0);
    DareSessionField* f = s->get_field(field);
    s->sync_field(f, query.c_str(), mode, false);
    return s->process_query(f, ZodReporter::null());
  }

  static IdSet context_ids(DastSession* s) {
    ZodAttach at;
    Large* ids = nullptr;
    VInt n = s->tContext.infoSlots[0].get_single(&ids, &at);
    return n > 0 ? IdSet(ids, ids + n) : IdSet();
  }
  static bool unrestricted(DastSession* s) {
    return s->tContext.infoSlots[0].get_type() == DastInfoList::NOT_USED;
  }

  // The result of a control field's graph.
  static TeraResult* graph_result(DareSessionField* f) {
    TeraScanGraph* g = f->get_graph();
    if (g == nullptr || g->get_num_nodes() == 0 || g->get_node(0)->edgeList == nullptr)
      return nullptr;
    return g->get_node(0)->edgeList->hitResult;
  }

  static std::vector<Large> cand_ids(TeraCand* c) {
    const Large* ids = nullptr;
    int n = c->get(&ids);
    return n > 0 ? std::vector<Large>(ids, ids + n) : std::vector<Large>();
  }

  zod_test::ScopedCollect collected;
};

// ---------------------------------------------------------------- record-id lists

struct HitListCase {
  const char* query;  // "N" stands for the record count
  int limit;
  int expected;       // the count, or -1
  std::vector<Large> ids;
};

std::string with_n(const char* text, Large n) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p == 'N') {
      // "N+k" and "N-k" as one number
      long v = (long)n;
      if (p[1] == '+' || p[1] == '~') {
        char* end = nullptr;
        long k = strtol(p + 2, &end, 10);
        v = p[1] == '+' ? v + k : v - k;
        p = end - 1;
      }
      out += std::to_string(v);
    } else {
      out += *p;
    }
  }
  return out;
}

TEST_F(QueryTest, HitListsParseRangesAsListed) {
  auto s = session("(FIRST&LAST&A)");
  const Large n = s->get_num_records();
  const std::vector<HitListCase> cases = {
      {"0-3|7|5-4", 0, 6, {1, 2, 3, 4, 5, 7}},
      {"3|1|2|2", 0, 4, {1, 2, 2, 3}},           // sorted, duplicates stay
      {"N~2-N+5", 0, 2, {n - 2, n - 1}},         // high end cut to N - 1
      {"N|N+1", 0, 0, {}},                       // low ends beyond the base
      {"0", 0, 0, {}},                           // high end 0
      {"abc", 0, -1, {}},                        // not an id: an error
      {"1-x", 0, -1, {}},
      {"3-", 0, -1, {}},
      {"4 5", 0, -1, {}},
      {" 4 - 6 ||9", 0, 4, {4, 5, 6, 9}},        // blanks and empty items pass
      {"", 0, 0, {}},
      {"1-4", 4, 4, {1, 2, 3, 4}},               // at the limit
      {"1-5", 4, -1, {}},                        // over the limit: an error
      {"2-3|1-3", 5, 5, {1, 2, 2, 3, 3}},
  };
  for (const HitListCase& c : cases) {
    std::string q = with_n(c.query, n);
    SCOPED_TRACE(q);
    ZodAttach at;
    unsigned* recs = nullptr;
    int got = s->string_to_hit_list(q.c_str(), &recs, &at, c.limit);
    ASSERT_EQ(got, c.expected);
    if (got > 0) {
      EXPECT_EQ(std::vector<Large>(recs, recs + got), c.ids);
    }
  }
  ZodAttach at;
  unsigned* recs = nullptr;
  EXPECT_EQ(s->string_to_hit_list(nullptr, &recs, &at, 0), -1);
}

TEST_F(QueryTest, HitListsOnATenRecordBase) {
  ASSERT_TRUE(tiny_base().ok) << tiny_base().error;
  auto s = session("(FIRST&LAST&A)", tiny_base());
  ASSERT_EQ(s->get_num_records(), 10u);
  ZodAttach at;
  unsigned* recs = nullptr;
  ASSERT_EQ(s->string_to_hit_list("0-3|7|5-4", &recs, &at, 0), 6);
  EXPECT_EQ(std::vector<Large>(recs, recs + 6), (std::vector<Large>{1, 2, 3, 4, 5, 7}));
  EXPECT_EQ(s->string_to_hit_list("12", &recs, &at, 0), 0);
}

TEST(DareHitQuery, ComparesDecimalIdsByMembership) {
  const unsigned ids[] = {2, 5, 9, 4000000000u};
  DareHitQuery q(4, ids);
  const std::vector<std::pair<const char*, int>> cases = {
      {"5", 255}, {"2", 255}, {"9", 255}, {"4000000000", 255}, {"6", 0}, {"0", 0},
      {"", 0},    {"abc", 0}, {"5x", 255}, {"99999999999", 0}};
  for (auto& [ref, want] : cases) EXPECT_EQ(q.compare(ref), want) << ref;
  EXPECT_EQ(q.compare((const char*)nullptr), 0);
  DareHitQuery none(0, nullptr);
  EXPECT_EQ(none.compare("5"), 0);
}

// ---------------------------------------------------------------- control fields

TEST_F(QueryTest, RecordListControlQueries) {
  auto s = session("(FIRST&LAST&A&B)");
  const Large n = s->get_num_records();
  DareSessionField* a = s->get_field(A);

  ASSERT_EQ(run(s.get(), A, "30|10-12", DastOptions::ARRAYOP), 0);
  TeraResult* r = graph_result(a);
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->candGroups, nullptr);
  EXPECT_EQ(r->candGroups->candValue, 255);
  TeraCand* c = r->candGroups->candList;
  EXPECT_STREQ(c->repString, "RECORD_LIST");
  EXPECT_EQ(cand_ids(c), (std::vector<Large>{10, 11, 12, 30}));
  EXPECT_EQ(r->singleQuery->compare("11"), 255);
  EXPECT_EQ(r->singleQuery->compare("13"), 0);
  EXPECT_TRUE(a->get_graph()->is_abstract());
  EXPECT_FALSE(a->has_state(SF::NEED_REBUILD));

  // An empty EXACT list is the whole (unrestricted) context.
  ASSERT_EQ(run(s.get(), B, "", DastOptions::EXACT), 0);
  TeraResult* listed = graph_result(s->get_field(B));
  ASSERT_NE(listed, nullptr);
  EXPECT_STREQ(listed->candGroups->candList->repString, "CONTEXT_LIST");
  EXPECT_EQ(cand_ids(listed->candGroups->candList).size(), (size_t)(n - 1));
  TeraResult* all = s->special_recall(DastOptions::EXACT, "");
  ASSERT_NE(all, nullptr);
  EXPECT_STREQ(all->candGroups->candList->repString, "CONTEXT_LIST");
  EXPECT_EQ(cand_ids(all->candGroups->candList).size(), (size_t)(n - 1));
  delete all;

  // Selected, A restricts the context; an EXACT list is cut to it.
  EXPECT_EQ(s->context_set(a, 1), SF::NARROWED);
  EXPECT_EQ(context_ids(s.get()), (IdSet{10, 11, 12, 30}));
  TeraResult* cut = s->special_recall(DastOptions::EXACT, "1-11|30|40");
  ASSERT_NE(cut, nullptr);
  EXPECT_STREQ(cut->candGroups->candList->repString, "1-11|30|40");
  EXPECT_EQ(cand_ids(cut->candGroups->candList), (std::vector<Large>{10, 11, 30}));
  delete cut;
  TeraResult* ctx = s->special_recall(DastOptions::EXACT, "");
  EXPECT_EQ(cand_ids(ctx->candGroups->candList), (std::vector<Large>{10, 11, 12, 30}));
  delete ctx;
  EXPECT_EQ(s->special_recall(DastOptions::EXACT, "0|x"), nullptr);  // unparsable
  TeraResult* none = s->special_recall(DastOptions::EXACT, "0|99999999");
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(cand_ids(none->candGroups->candList).empty());
  delete none;

  // Over the cap of a million ids: an error, not an empty list.
  std::string huge;
  for (int i = 0; i * (int)(n - 1) <= 1000000; ++i) huge += (i ? "|1-" : "1-") + std::to_string(n - 1);
  EXPECT_EQ(s->special_recall(DastOptions::EXACT, huge.c_str()), nullptr);
  EXPECT_EQ(s->special_recall(DastOptions::ARRAYOP, huge.c_str()), nullptr);
  EXPECT_EQ(run(s.get(), B, huge, DastOptions::ARRAYOP), -1);
  EXPECT_TRUE(s->get_field(B)->has_state(SF::NEED_REBUILD));
  EXPECT_FALSE(s->get_field(B)->has_state(SF::IS_REBUILDING));
  EXPECT_EQ(s->special_recall(DastOptions::APPROX, "1"), nullptr);
}

TEST_F(QueryTest, ControlFieldGuardsAgainstRecursion) {
  auto s = session("(FIRST&LAST&A)");
  DareSessionField* a = s->get_field(A);
  s->sync_field(a, "1-3", DastOptions::ARRAYOP, false);
  a->set_state(SF::IS_REBUILDING);
  EXPECT_EQ(s->control_query(a, ZodReporter::use_default()), 0);
  EXPECT_TRUE(collected.collect.has("is already being processed"));
  EXPECT_EQ(a->get_graph(), nullptr);
  a->clear_state(SF::IS_REBUILDING);
  EXPECT_EQ(s->control_query(a, ZodReporter::null()), 0);
  EXPECT_NE(a->get_graph(), nullptr);

  // A logic naming the control field itself evaluates without looping.
  ASSERT_EQ(run(s.get(), FIRST, "Anna", DastOptions::APPROX), 0);
  ASSERT_EQ(run(s.get(), C, "(FIRST&C)", DastOptions::APPROX), 0);
  EXPECT_NE(graph_result(s->get_field(C)), nullptr);
  EXPECT_FALSE(s->get_field(C)->has_state(SF::IS_REBUILDING));
}

// ---------------------------------------------------------------- evaluation

std::unique_ptr<DareMultiQuery> multi(int num_fields, const std::vector<std::string>& q,
                                      const std::vector<int>& fields) {
  std::unique_ptr<DareMultiQuery> m(new DareMultiQuery(num_fields));
  for (int f : fields) {
    m->set_query(f, q[(size_t)f].c_str());
    m->set_mode(f, DastOptions::APPROX);
  }
  return m;
}

// The active combination evaluates as the plain reference scorer of the
// same logic, weights and limits: every suggestion with its reference
// quality, the reference's best records above the cut.
TEST_F(QueryTest, EvaluationMatchesTheReferenceScorer) {
  PersonEvalBase& b = person_base();
  auto s = session("(FIRST&LAST&CITY)");
  PersonSession ref(&b, "(FIRST&LAST&CITY)", {100, 100, 60, 40, 50}, {150, 50, 255});
  ASSERT_TRUE(ref.parsed);
  dare_test::Rng rng(77);
  int nonempty = 0;
  for (int k = 0; k < 25; ++k) {
    const std::vector<std::string> q = dare_test::person_query(b, rng);
    auto m = multi(s->get_num_fields(), q, {FIRST, LAST, CITY});
    ASSERT_EQ(s->synchronize_fields(m.get()), 0);
    std::unique_ptr<TeraResult> got(s->top_level_evaluation(nullptr, ZodReporter::null()));
    ASSERT_NE(got, nullptr);
    got->high_first();
    ASSERT_EQ(ref.prepare(q), 0);
    ReferenceScorer scorer(ref);
    const std::vector<Scored> want = scorer.score_all(150);
    SCOPED_TRACE(ref.queryText);
    EXPECT_EQ(dare_test::differences(ref, got.get(), want, false), "");
    nonempty += !want.empty();
  }
  EXPECT_GT(nonempty, 10);
}

// The evaluation gives the same records and qualities on one part and on
// several parts running on threads of their own.
TEST_F(QueryTest, EvaluationIsTheSameOnOneOrManyParts) {
  PersonEvalBase& b = person_base();
  auto s = session("(FIRST&LAST&CITY)");
  dare_test::Rng rng(123);
  for (int k = 0; k < 6; ++k) {
    const std::vector<std::string> q = dare_test::person_query(b, rng);
    auto m = multi(s->get_num_fields(), q, {FIRST, LAST, CITY});
    ASSERT_EQ(s->synchronize_fields(m.get()), 0);
    std::vector<std::vector<Scored>> runs;
    for (int parts : {1, 4}) {
      dare_test::ScopedEvalParts scoped(parts);
      std::unique_ptr<TeraResult> r(s->top_level_evaluation(nullptr, ZodReporter::null()));
      ASSERT_NE(r, nullptr);
      runs.push_back(dare_test::result_records(r.get()));
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    for (size_t i = 0; i < runs[0].size(); ++i) {
      EXPECT_EQ(runs[0][i].record, runs[1][i].record);
      EXPECT_EQ(runs[0][i].quality, runs[1][i].quality);
    }
  }
}

// What a search leaves in a session's base fields: query, mode, event,
// status and state bits, and every candidate of the field's graph with its
// quality and records.
std::string field_states(DastSession* s) {
  std::string out;
  for (int f : {FIRST, LAST, STREET, POSTCODE, CITY}) {
    DareSessionField* field = s->get_field(f);
    out += std::to_string(f) + " q=" + (field->get_query() ? field->get_query() : "-") +
           " m=" + std::to_string((int)field->get_mode()) + " e=" + std::to_string(field->get_event()) +
           " st=" + std::to_string(field->get_status()) + " bits=" + std::to_string(field->get_state()) + "\n";
    TeraScanGraph* g = field->get_graph();
    for (int n = 0; g != nullptr && n < g->get_num_nodes(); ++n)
      for (TeraScanGraph::Edge* e = g->get_node(n)->edgeList; e != nullptr; e = e->nextEdge) {
        if (e->hitResult == nullptr) continue;
        for (TeraCandGroup* cg = e->hitResult->candGroups; cg != nullptr; cg = cg->nextGroup) {
          out += " " + std::to_string(cg->candValue) + ":";
          for (TeraCand* c = cg->candList; c != nullptr; c = c->nextCand) {
            out += std::string(" ") + TeraCand::shown(c->repString);
            const Large* ids = nullptr;
            const int num = c->get(&ids);
            for (int i = 0; ids != nullptr && i < num; ++i) out += "," + std::to_string(ids[i]);
          }
        }
        out += "\n";
      }
  }
  return out;
}

std::string suggestions(const DastResult* r) {
  std::string out;
  for (int i = 0; r != nullptr && i < r->get_num_suggs(); ++i)
    out += std::to_string(r->get_sugg(i)->get_record_id()) + "=" + std::to_string(r->get_sugg(i)->get_quality()) + " ";
  return out;
}

// A search on parallel parts answers, records and reports as on one part:
// the suggestions, every field's graph and state, the reported texts; undo
// and redo walk back to the same states. The fields recall longest first by
// their last recall's time: here in turn reversed (the last field as if it
// had taken longest) and in the fields' order.
TEST_F(QueryTest, SearchOnManyPartsAnswersAndRecordsAsOnOnePart) {
  PersonEvalBase& b = person_base();
  const char* logic = "(FIRST&LAST&STREET&POSTCODE&CITY)";
  auto one = session(logic);
  auto many = session(logic);
  // Runs a command on both sessions (one part, four parts) and compares.
  int round = 0;
  auto both = [&](const std::function<DastResult*(DastSession*)>& command) {
    std::string shown[2], states[2], texts[2];
    ++round;
    for (int i = 0; i < many->get_num_fields(); ++i)
      many->get_field(i)->recallMicros = round % 2 == 0 ? i : -i;
    for (int which = 0; which < 2; ++which) {
      dare_test::ScopedEvalParts scoped(which == 0 ? 1 : 4);
      DastSession* s = which == 0 ? one.get() : many.get();
      collected.collect.texts.clear();
      collected.collect.codes.clear();
      std::unique_ptr<DastResult> r(command(s));
      shown[which] = r != nullptr ? suggestions(r.get()) : "failed";
      states[which] = field_states(s);
      texts[which] = collected.collect.joined();
    }
    EXPECT_EQ(shown[1], shown[0]);
    EXPECT_EQ(states[1], states[0]);
    EXPECT_EQ(texts[1], texts[0]);
    return shown[0];
  };
  dare_test::Rng rng(2024);
  int found = 0;
  for (int k = 0; k < 8; ++k) {
    const std::vector<std::string> q = dare_test::person_query(b, rng);
    auto m = multi(one->get_num_fields(), q, {FIRST, LAST, STREET, POSTCODE, CITY});
    SCOPED_TRACE("query " + std::to_string(k));
    found += !both([&](DastSession* s) { return s->search(m.get(), 0); }).empty();
  }
  EXPECT_GT(found, 4);
  for (int back : {1, 1, 0, 1}) {
    SCOPED_TRACE(back ? "undo" : "redo");
    both([&](DastSession* s) { return s->history_walk(back, 1, ZodReporter::use_default()); });
  }
}

// Passes queries on unchanged and throws for "boom" the first time it
// meets it (copies share that), so only a failure passed on reaches the
// caller; safe from several threads at once.
class ThrowingTransform : public TeraTransform {
public:
  ThrowingTransform() : thrown(std::make_shared<std::atomic<bool>>(false)) {}
  char* code(const char* query, ZodAttach* at) override {
    if (query != nullptr && std::string(query) == "boom" && !thrown->exchange(true))
      throw std::runtime_error("transform failed");
    return query != nullptr ? at->attach(query) : nullptr;
  }
  int magic() const override { return 0; }
  TeraTransform* make(const char*, const char*) const override { return new ThrowingTransform(); }
  TeraTransform* copy() const override { return new ThrowingTransform(thrown); }
  bool is_parallelizable() const override { return true; }

private:
  explicit ThrowingTransform(std::shared_ptr<std::atomic<bool>> shared) : thrown(std::move(shared)) {}
  std::shared_ptr<std::atomic<bool>> thrown;
};

// On parts the fields recall side by side: a field's exception reaches the
// caller after the others ended, on one part as on four, and both sessions
// search on alike afterwards.
TEST_F(QueryTest, FieldRecallThrowsToTheCallerOnAnyNumberOfParts) {
  PersonEvalBase& b = person_base();
  const char* logic = "(FIRST&LAST&STREET&POSTCODE&CITY)";
  std::unique_ptr<DastSession> sessions[2] = {session(logic), session(logic)};
  for (auto& s : sessions) s->get_field(CITY)->set_query_transform(new ThrowingTransform());
  dare_test::Rng rng(77);
  std::vector<std::string> q = dare_test::person_query(b, rng);
  const std::vector<int> fields = {FIRST, LAST, STREET, POSTCODE, CITY};
  std::string shown[2];
  for (int which = 0; which < 2; ++which) {
    dare_test::ScopedEvalParts scoped(which == 0 ? 1 : 4);
    DastSession* s = sessions[which].get();
    std::vector<std::string> failing = q;
    failing[CITY] = "boom";
    auto m = multi(s->get_num_fields(), failing, fields);
    EXPECT_THROW(s->search(m.get(), 0), std::runtime_error);
    m = multi(s->get_num_fields(), q, fields);
    std::unique_ptr<DastResult> r(s->search(m.get(), 0));
    ASSERT_NE(r, nullptr);
    shown[which] = suggestions(r.get());
  }
  EXPECT_FALSE(shown[0].empty());
  EXPECT_EQ(shown[1], shown[0]);
}

// An APPROX control field evaluates its logic over the other fields with
// the default combination's weights and limits, with display strings.
TEST_F(QueryTest, ApproxControlFieldEvaluatesItsLogic) {
  PersonEvalBase& b = person_base();
  auto s = session("(FIRST&LAST&CITY&A)");
  PersonSession ref(&b, "(LAST&CITY)", {100, 100, 60, 40, 50}, {150, 50, 255});
  dare_test::Rng rng(5);
  for (int k = 0; k < 8; ++k) {
    const std::vector<std::string> q = dare_test::person_query(b, rng);
    auto m = multi(s->get_num_fields(), q, {LAST, CITY});
    m->set_query(A, "(LAST&CITY)");
    m->set_mode(A, DastOptions::APPROX);
    ASSERT_EQ(s->synchronize_fields(m.get()), 0);
    ASSERT_EQ(s->process_query(s->get_field(A), ZodReporter::null()), 0);
    TeraResult* got = graph_result(s->get_field(A));
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(ref.prepare(q), 0);
    ReferenceScorer scorer(ref);
    SCOPED_TRACE(ref.queryText);
    EXPECT_EQ(dare_test::differences(ref, got, scorer.score_all(150), true), "");
  }
}

TEST_F(QueryTest, SessionWeightsAndFiltersReachTheEvaluationFields) {
  auto s = session("(FIRST&LAST&CITY)");
  DastCombination* comb = s->get_active_combination();
  s->set_field_weights(comb->get_fixed_config());
  EXPECT_EQ(s->get_field(LAST)->get_primary()->get_weight(), 100);
  EXPECT_EQ(s->get_field(CITY)->get_primary()->get_weight(), 50);
  EXPECT_EQ(s->set_field_weight(CITY, 7), 7);
  s->set_field_weights(comb->get_fixed_config());
  EXPECT_EQ(s->get_field(CITY)->get_primary()->get_weight(), 7);
  EXPECT_TRUE(s->get_filter_fields().is_empty());
  ASSERT_GE(s->set_field_shape("CITY", "FILTER"), 0);
  GrandMask filters = s->get_filter_fields();
  EXPECT_TRUE(filters.is_set(CITY));
  EXPECT_FALSE(filters.is_set(FIRST));
}

// ---------------------------------------------------------------- selecting and releasing

// The model of the context: the records of every selected field, per
// field the ids its current list holds, and which fields' graphs hang on
// the selections made when they ran.
struct ContextModel {
  std::map<int, IdSet> ids;        // field -> records of its current graph
  std::set<int> selected;
  std::map<int, std::set<int>> deps;  // control field -> fields selected when it ran

  bool restricted() const { return !selected.empty(); }
  IdSet context() const {
    IdSet out;
    bool first = true;
    for (int f : selected) {
      const IdSet& s = ids.at(f);
      if (first) {
        out = s;
        first = false;
      } else {
        IdSet cut;
        std::set_intersection(out.begin(), out.end(), s.begin(), s.end(),
                              std::inserter(cut, cut.end()));
        out.swap(cut);
      }
    }
    return out;
  }
  void release(int f) {
    if (!selected.erase(f)) return;
    std::vector<int> hit;
    for (auto& [g, d] : deps)
      if (g != f && d.count(f)) hit.push_back(g);
    for (int g : hit) {
      ids.erase(g);
      deps.erase(g);
      release(g);
    }
  }
};

// Random lists of ids (ranges and single ids, some outside the base).
std::string random_list(dare_test::Rng& rng, Large n, IdSet* ids) {
  std::string out;
  int items = 1 + (int)rng.below(4);
  for (int i = 0; i < items; ++i) {
    Large lo = 1 + rng.below((uint32_t)(n - 1)), hi = lo + rng.below(400);
    if (i) out += '|';
    out += std::to_string(lo);
    if (hi != lo) out += "-" + std::to_string(hi);
    for (Large id = lo; id <= hi && id < n; ++id) ids->insert(id);
  }
  return out;
}

// The records whose values in field `f` include `value`.
IdSet records_with(const PersonEvalBase& b, int f, const std::string& value) {
  IdSet out;
  const dare_test::FieldValues& v = b.values[(size_t)f];
  for (Large r = 1; r < b.num_records(); ++r)
    for (int k = 0; k < v.count(r); ++k)
      if (v.value(r, k) == value) out.insert(r);
  return out;
}

TEST_F(QueryTest, SelectAndReleaseFollowASetModel) {
  PersonEvalBase& b = person_base();
  auto s = session("(FIRST&LAST&A&B&C)");
  const Large n = s->get_num_records();
  dare_test::Rng rng(11);
  ContextModel model;
  const std::vector<int> fields = {FIRST, A, B, C};
  int narrowed = 0, widened = 0;
  for (int step = 0; step < 120; ++step) {
    const int f = fields[rng.below((uint32_t)fields.size())];
    DareSessionField* field = s->get_field(f);
    const int action = (int)rng.below(3);
    SCOPED_TRACE("step " + std::to_string(step) + " field " + field->get_name() + " action " +
                 std::to_string(action));
    if (action == 0 && model.selected.count(f)) {
      EXPECT_EQ(s->context_release(field, nullptr), SF::WIDENED);
      model.release(f);
      ++widened;
    } else if (action == 1 || !model.ids.count(f)) {
      // A new query: the field's selection goes, its list is new.
      IdSet ids;
      std::string q;
      if (f == FIRST) {
        Large r = 1 + rng.below((uint32_t)(n - 1));
        q = b.values[FIRST].count(r) ? b.values[FIRST].value(r, 0) : "Anna";
        ids = records_with(b, FIRST, q);
      } else {
        q = random_list(rng, n, &ids);
      }
      ASSERT_EQ(run(s.get(), f, q, f == FIRST ? DastOptions::EXACT : DastOptions::ARRAYOP), 0);
      model.release(f);
      model.ids[f] = ids;
      model.deps.erase(f);
      if (f != FIRST && model.restricted()) model.deps[f] = model.selected;
    } else if (!model.selected.count(f)) {
      int rc = s->context_set(field, 1);
      model.selected.insert(f);
      EXPECT_EQ(rc, model.context().empty() ? SF::EMPTY_CONTEXT : SF::NARROWED);
      EXPECT_EQ(field->get_status(), SF::IS_CONTEXT);
      ++narrowed;
    } else {
      EXPECT_EQ(s->context_set(field, 1), SF::SAME);  // restricts already
    }
    for (int g : fields) {
      EXPECT_EQ(s->get_field(g)->get_event() != 0, model.selected.count(g) == 1) << g;
      EXPECT_EQ(s->get_field(g)->get_graph() != nullptr, model.ids.count(g) == 1) << g;
    }
    ASSERT_EQ(!unrestricted(s.get()), model.restricted());
    if (model.restricted()) {
      ASSERT_EQ(context_ids(s.get()), model.context());
    }
  }
  EXPECT_GT(narrowed, 15);
  EXPECT_GT(widened, 10);

  // Clearing the context releases everything and forgets the events.
  bool any = !model.selected.empty();
  EXPECT_EQ(s->clear_context(), any ? SF::WIDENED : SF::SAME);
  EXPECT_TRUE(unrestricted(s.get()));
  for (int g : fields) EXPECT_EQ(s->get_field(g)->get_event(), 0);
  EXPECT_EQ(s->clear_context(), SF::SAME);
}

// Selecting a field selects the fields of its top-level group that hang
// below a node other than '&' (here A and B under the '|'); releasing one of
// them releases them, and the fields whose lists hang on them lose them.
TEST_F(QueryTest, GroupsSelectAndReleaseTogether) {
  auto s = session("(FIRST&(C&(A|B))&D)");
  DareSessionField *a = s->get_field(A), *b = s->get_field(B), *c = s->get_field(C),
                   *d = s->get_field(D);
  ASSERT_EQ(run(s.get(), A, "1-10", DastOptions::ARRAYOP), 0);
  ASSERT_EQ(run(s.get(), B, "20-25", DastOptions::ARRAYOP), 0);
  EXPECT_EQ(s->context_set(a, 1), SF::NARROWED);
  EXPECT_GT(a->get_event(), 0);
  EXPECT_GT(b->get_event(), a->get_event());
  EXPECT_EQ(b->get_status(), SF::IS_CONTEXT);
  IdSet both;
  for (Large i = 1; i <= 10; ++i) both.insert(i);
  for (Large i = 20; i <= 25; ++i) both.insert(i);
  EXPECT_EQ(context_ids(s.get()), both);
  EXPECT_EQ(s->context_set(b, 1), SF::SAME);

  // C runs inside the restriction: its list depends on the group.
  ASSERT_EQ(run(s.get(), C, "5-21", DastOptions::ARRAYOP), 0);
  EXPECT_EQ(s->context_set(c, 1), SF::NARROWED);  // its group holds A and B already
  ASSERT_EQ(run(s.get(), D, "7", DastOptions::ARRAYOP), 0);  // not selected, also dependent
  EXPECT_EQ(context_ids(s.get()), (IdSet{5, 6, 7, 8, 9, 10, 20, 21}));
  EXPECT_EQ(d->get_event(), 0);

  GrandMask dependants;
  EXPECT_EQ(s->context_release(a, &dependants), SF::WIDENED);
  for (DareSessionField* f : {a, b, c, d}) EXPECT_EQ(f->get_event(), 0) << f->get_name();
  EXPECT_EQ(c->get_graph(), nullptr);
  EXPECT_EQ(d->get_graph(), nullptr);
  EXPECT_NE(a->get_graph(), nullptr);  // their own lists stay for the next search
  EXPECT_NE(b->get_graph(), nullptr);
  EXPECT_TRUE(dependants.is_set(c->get_logic_id()));
  EXPECT_TRUE(dependants.is_set(d->get_logic_id()));
  EXPECT_FALSE(dependants.is_set(b->get_logic_id()));
  EXPECT_TRUE(unrestricted(s.get()));
  EXPECT_EQ(s->context_release(a, nullptr), SF::SAME);
}

// Refusals and no-ops of selection, as a table over one prepared session.
TEST_F(QueryTest, SelectionRefusalsAsListed) {
  struct Case {
    const char* what;
    std::function<int(DastSession*)> call;
    int expected;
  };
  const std::vector<Case> cases = {
      {"field outside the first logic",
       [](DastSession* s) { return s->context_set(s->get_field(STREET), 1); }, SF::SAME},
      {"field without query (mode EMPTY)",
       [](DastSession* s) { return s->context_set(s->get_field(D), 1); }, SF::SAME},
      {"group with a field that never selects",
       [](DastSession* s) {
         s->get_field(B)->set_inhibit_select(true);
         int rc = s->context_set(s->get_field(A), 1);
         s->get_field(B)->set_inhibit_select(false);
         return rc;
       },
       SF::SAME},
      {"release of an unselected field",
       [](DastSession* s) { return s->context_release(s->get_field(A), nullptr); }, SF::SAME},
      {"clear of an unrestricted context", [](DastSession* s) { return s->clear_context(); },
       SF::SAME},
      {"a list that selects nothing",
       [](DastSession* s) {
         run(s, D, "0", DastOptions::EXACT);
         return s->context_set(s->get_field(D), 1);
       },
       SF::EMPTY_CONTEXT},
  };
  for (const Case& c : cases) {
    auto s = session("(FIRST&(C&(A|B))&D)");
    ASSERT_EQ(run(s.get(), A, "1-10", DastOptions::ARRAYOP), 0);
    ASSERT_EQ(run(s.get(), B, "3", DastOptions::ARRAYOP), 0);
    ASSERT_EQ(run(s.get(), STREET, "Main", DastOptions::APPROX), 0);
    int before = s->eventCounter;
    EXPECT_EQ(c.call(s.get()), c.expected) << c.what;
    if (c.expected == SF::SAME) {
      EXPECT_TRUE(unrestricted(s.get())) << c.what;
      EXPECT_EQ(s->eventCounter, before) << c.what;
    }
  }
}

// The rebuild replays the selections in the order of their events; fields
// that lost their graphs run again first.
TEST_F(QueryTest, RebuildReplaysSelectionsInEventOrder) {
  auto s = session("(FIRST&A&B&C)");
  ASSERT_EQ(run(s.get(), A, "1-50", DastOptions::ARRAYOP), 0);
  ASSERT_EQ(run(s.get(), B, "20-80", DastOptions::ARRAYOP), 0);
  ASSERT_EQ(run(s.get(), C, "40-45|70", DastOptions::ARRAYOP), 0);
  s->context_set(s->get_field(B), 1);
  s->context_set(s->get_field(C), 1);  // runs after B: no dependency on A
  s->context_set(s->get_field(A), 1);
  const IdSet want = context_ids(s.get());
  EXPECT_EQ(want, (IdSet{40, 41, 42, 43, 44, 45}));
  s->get_field(C)->clear_field_graph();
  EXPECT_EQ(s->context_rebuild_forward(ZodReporter::null()), 1);
  EXPECT_EQ(context_ids(s.get()), want);
  EXPECT_NE(s->get_field(C)->get_graph(), nullptr);
  EXPECT_LT(s->get_field(B)->get_event(), s->get_field(C)->get_event());
  EXPECT_LT(s->get_field(C)->get_event(), s->get_field(A)->get_event());
}

// ---------------------------------------------------------------- undo and redo

// One recorded state: per field query, mode and selection; the context.
struct State {
  std::vector<std::optional<std::string>> queries;
  std::vector<int> modes;
  std::vector<bool> selected;
  bool restricted = false;
  IdSet context;
  bool operator==(const State& o) const {
    return queries == o.queries && modes == o.modes && selected == o.selected &&
           restricted == o.restricted && context == o.context;
  }
};

std::string describe(const State& st) {
  std::string out;
  for (size_t i = 0; i < st.queries.size(); ++i)
    out += (st.queries[i] ? *st.queries[i] : "-") + "/" + std::to_string(st.modes[i]) +
           (st.selected[i] ? "*" : "") + " ";
  return out + (st.restricted ? std::to_string(st.context.size()) + " in context" : "all");
}

TEST_F(QueryTest, UndoAndRedoWalkTheRecordedStates) {
  auto s = session("(FIRST&A&B&C)");
  const Large n = s->get_num_records();
  const std::vector<int> fields = {A, B, C};
  std::map<std::string, IdSet> ids_of;
  auto state = [&]() {
    State st;
    for (int f : fields) {
      DareSessionField* field = s->get_field(f);
      st.queries.push_back(field->get_query() ? std::optional<std::string>(field->get_query())
                                              : std::nullopt);
      st.modes.push_back(field->get_mode());
      st.selected.push_back(field->get_event() != 0);
    }
    st.restricted = !unrestricted(s.get());
    if (st.restricted) st.context = context_ids(s.get());
    return st;
  };
  // Every state's context is the records of its selected fields' lists.
  auto consistent = [&](const State& st) {
    ContextModel m;
    for (size_t i = 0; i < fields.size(); ++i)
      if (st.selected[i]) {
        m.ids[fields[i]] = ids_of.at(*st.queries[i]);
        m.selected.insert(fields[i]);
      }
    return st.restricted == m.restricted() && (!st.restricted || st.context == m.context());
  };

  // With nothing to walk, undo and redo answer the unchanged state.
  auto walk_in_place = [&](int back) {
    const State before = state();
    std::unique_ptr<DastResult> r(s->history_walk(back, 0, ZodReporter::null()));
    EXPECT_NE(r, nullptr);
    EXPECT_TRUE(state() == before) << describe(state());
  };
  walk_in_place(1);  // nothing yet
  walk_in_place(0);

  dare_test::Rng rng(3);
  std::vector<State> done = {state()};  // done.back(): the current state
  std::vector<State> undone;
  int undos = 0, redos = 0;
  for (int step = 0; step < 80; ++step) {
    const int what = (int)rng.below(10);
    SCOPED_TRACE("step " + std::to_string(step) + " kind " + std::to_string(what));
    if (what < 3 && done.size() > 1) {
      std::unique_ptr<DastResult> r(s->history_walk(1, 0, ZodReporter::null()));
      ASSERT_NE(r, nullptr);
      undone.push_back(done.back());
      done.pop_back();
      ++undos;
    } else if (what < 5 && !undone.empty()) {
      std::unique_ptr<DastResult> r(s->history_walk(0, 0, ZodReporter::null()));
      ASSERT_NE(r, nullptr);
      done.push_back(undone.back());
      undone.pop_back();
      ++redos;
    } else {
      // A command: a field takes a new list and is selected, or is released.
      const int f = fields[rng.below((uint32_t)fields.size())];
      DareSessionField* field = s->get_field(f);
      if (what == 9 && field->get_event() != 0) {
        s->tHistory.stamp(0);
        s->context_release(field, nullptr);
      } else {
        IdSet ids;
        std::string q = random_list(rng, n, &ids);
        ids_of[q] = ids;
        ASSERT_EQ(run(s.get(), f, q, DastOptions::ARRAYOP), 0);
        s->context_set(field, 1);
      }
      done.push_back(state());
      undone.clear();
      ASSERT_TRUE(consistent(done.back())) << describe(done.back());
      continue;
    }
    const State now = state();
    ASSERT_TRUE(now == done.back()) << "got " << describe(now) << "\nwant " << describe(done.back());
    ASSERT_TRUE(consistent(now));
  }
  EXPECT_GT(undos, 5);
  EXPECT_GT(redos, 3);

  // Back to the start, and no further.
  while (done.size() > 1) {
    std::unique_ptr<DastResult> r(s->history_walk(1, 0, ZodReporter::null()));
    ASSERT_NE(r, nullptr);
    done.pop_back();
    ASSERT_TRUE(state() == done.back()) << describe(state());
  }
  walk_in_place(1);
  EXPECT_TRUE(state() == done.back());
}

// A command that changed nothing leaves a marker on top of the history:
// undo skips it and takes back the command before.
TEST_F(QueryTest, UndoSkipsALoneMarker) {
  auto s = session("(FIRST&A&B)");
  ASSERT_EQ(run(s.get(), A, "1-9", DastOptions::ARRAYOP), 0);
  s->context_set(s->get_field(A), 1);
  s->tHistory.stamp(0);  // a command without changes
  ASSERT_TRUE(s->tHistory.undoStack->is_stop());
  std::unique_ptr<DastResult> r(s->history_walk(1, 0, ZodReporter::null()));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(s->get_field(A)->get_query(), nullptr);
  EXPECT_EQ(s->get_field(A)->get_event(), 0);
  EXPECT_TRUE(unrestricted(s.get()));
  std::unique_ptr<DastResult> none(s->history_walk(1, 0, ZodReporter::null()));  // nothing left
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(s->get_field(A)->get_query(), nullptr);
  std::unique_ptr<DastResult> again(s->history_walk(0, 0, ZodReporter::null()));
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(s->get_field(A)->get_query(), "1-9");
  EXPECT_GT(s->get_field(A)->get_event(), 0);
  EXPECT_EQ(context_ids(s.get()).size(), 9u);
}

// With suggestions asked for, the walk evaluates the restored queries.
TEST_F(QueryTest, UndoWithSuggestionsEvaluatesTheRestoredQueries) {
  PersonEvalBase& b = person_base();
  auto s = session("(FIRST&LAST&CITY)");
  dare_test::Rng rng(19);
  const std::vector<std::string> q = dare_test::person_query(b, rng);
  auto m = multi(s->get_num_fields(), q, {FIRST, LAST, CITY});
  ASSERT_EQ(s->synchronize_fields(m.get()), 0);
  std::unique_ptr<TeraResult> first(s->top_level_evaluation(nullptr, ZodReporter::null()));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->candGroups, nullptr);
  auto other = multi(s->get_num_fields(), {"zzzz", "qqqq", "", "", "xxxx"}, {FIRST, LAST, CITY});
  ASSERT_EQ(s->synchronize_fields(other.get()), 0);
  std::unique_ptr<DastResult> back(s->history_walk(1, 1, ZodReporter::null()));
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(s->get_field(FIRST)->get_query(), q[FIRST].c_str());
  EXPECT_STREQ(s->get_field(CITY)->get_query(), q[CITY].c_str());
  EXPECT_GT(back->get_num_suggs(), 0);
  std::unique_ptr<DastResult> plain(s->history_walk(0, 0, ZodReporter::null()));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->get_num_suggs(), 0);
  EXPECT_STREQ(s->get_field(FIRST)->get_query(), "zzzz");
}

// ---------------------------------------------------------------- flexform and inputs

TEST_F(QueryTest, FlexformFailuresAreReported) {
  auto s = session("(FIRST&A)");
  // No input field named: nothing to evaluate.
  EXPECT_EQ(s->flexform(s->get_flex_config(A), "NOPE", false, ZodReporter::null()), nullptr);
  EXPECT_EQ(s->evaluate_flexform_alternatives("nope", "FIRST", "COMPLETE", ZodReporter::null()), -1);
  EXPECT_EQ(s->evaluate_flexform_alternatives("A", "nope", "COMPLETE", ZodReporter::null()), -1);
  // An input field without a query.
  EXPECT_EQ(s->evaluate_flexform_alternatives("A", "FIRST", "COMPLETE", ZodReporter::null()), -1);
  // A control field whose flexform has no outputs gives no result and may
  // run again.
  s->sync_field(s->get_field(A), "FIRST", DastOptions::COMPLETE, false);
  EXPECT_EQ(s->process_query(s->get_field(A), ZodReporter::null()), -1);
  EXPECT_FALSE(s->get_field(A)->has_state(SF::IS_REBUILDING));
  EXPECT_TRUE(s->get_field(A)->has_state(SF::NEED_REBUILD));
}

TEST_F(QueryTest, FlexformInputFieldsAndConfigurations) {
  auto s = session("(FIRST&A)");
  int inputs[128];
  EXPECT_EQ(s->get_ff_input_fields(inputs, "FIRST|NOPE|CITY", s->get_flex_config(A),
                                   ZodReporter::use_default()),
            2);
  EXPECT_EQ(inputs[0], FIRST);
  EXPECT_EQ(inputs[1], CITY);
  int warnings = 0;
  for (const std::string& t : collected.collect.texts)
    warnings += t.find("Invalid input field name 'NOPE'") != std::string::npos;
  EXPECT_EQ(warnings, 1);
  EXPECT_NE(s->get_flex_config(A), nullptr);
  EXPECT_EQ(s->get_flex_config(FIRST), nullptr);
  EXPECT_EQ(s->get_flex_config(-1), nullptr);
  EXPECT_EQ(s->get_flex_config(99), nullptr);
}

// The preselection of a fixed form: the context field's list cut to the
// context.
TEST_F(QueryTest, PreselectionIsTheContextFieldCutToTheContext) {
  auto s = session("(FIRST&A&B)");
  ASSERT_EQ(run(s.get(), A, "1-20", DastOptions::ARRAYOP), 0);
  s->context_set(s->get_field(A), 1);
  ZodAttach at;
  const DastInfoList* l = s->get_preselect(-1, &at, DastOptions::EMPTY, nullptr, ZodReporter::null());
  ASSERT_EQ(l, &s->tContext.infoSlots[0]);
  // B has no query yet: it takes the preselection's default and runs.
  l = s->get_preselect(B, &at, DastOptions::ARRAYOP, "15-30", ZodReporter::null());
  ASSERT_NE(l, nullptr);
  ZodAttach tmp;
  Large* ids = nullptr;
  VInt n = l->get_single(&ids, &tmp);
  EXPECT_EQ(IdSet(ids, ids + n), (IdSet{15, 16, 17, 18, 19, 20}));
  EXPECT_STREQ(s->get_field(B)->get_query(), "15-30");
  EXPECT_EQ(s->get_preselect(42, &at, DastOptions::EMPTY, nullptr, ZodReporter::null()), nullptr);
}

}  // namespace
