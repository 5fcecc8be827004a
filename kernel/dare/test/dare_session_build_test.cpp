// Result building of a session over a generated person base: suggestions,
// their order, window and per-field strings and qualities against a plain
// model (the records of a hand-made evaluation result sorted by the
// configured order, strings read from the base's copy), field statuses, the
// candidate lists of a field's graph (list bits, volatile fields, context
// status) and free-search candidates, samples and the cached copy.
#include "kernel/dare/dare_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/dare/dare_field.h"
#include "kernel/dare/dare_session_field.h"
#include "kernel/dare/dare_session_sort.h"
#include "kernel/dare/dare_result.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dare/test/dare_person_eval.h"
#include "kernel/dast/test/dast_person_base.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_trace.h"

namespace {

using dast_test::BuiltPersons;
using V = std::vector<std::string>;

// Session field index -> person field.
enum SessionField { S_FIRST = 0, S_LAST, S_HOUSE, S_BIRTH, S_CTL, NUM_SFIELDS };
const int kPersonOf[NUM_SFIELDS] = {dast_test::FIRST, dast_test::LAST, dast_test::HOUSE,
                                    dast_test::BIRTH, -1};

V config(const char* random) {
  return {
      std::string("RANDOM\t") + random,
      "FIELDS\t{",
      "\tfirst\t{", "\t\tBUILD_FIELD\tFIRST", "\t}",
      "\tlast\t{", "\t\tBUILD_FIELD\tLAST", "\t}",
      "\thouse\t{", "\t\tBUILD_FIELD\tHOUSE", "\t}",
      "\tbirth\t{", "\t\tBUILD_FIELD\tBIRTH", "\t}",
      "\tctl\t{", "\t}",
      "}",
      "COMBINATIONS\t{",
      "\tmain\t{", "\t\tFIXED_CONFIG\t{", "\t\t\tLOGIC\t(first&last)", "\t\t}", "\t}",
      "}",
      // House numbers descending, then birth dates ascending: both plain
      // string fields, so the order is the byte order of their strings.
      "SORT_ORDER\t{",
      "\t{", "\t\tFIELD_NAME\thouse", "\t\tCRITERION\tREVERSE", "\t}",
      "\t{", "\t\tFIELD_NAME\tbirth", "\t}",
      "}",
  };
}

// A candidate of an evaluation result: its string and record ids.
struct Cand {
  std::string rep;
  std::vector<Large> ids;
};
// A quality group and its candidates in the order they are added.
struct Group {
  int quality;
  std::vector<Cand> cands;
};

// A resolved result holding the groups (a candidate of one id inline, of
// more as an array).
std::unique_ptr<TeraResult> make_result(const std::vector<Group>& groups) {
  std::unique_ptr<TeraResult> r(new TeraResult("", 0, TeraResult::MAX_NUM_CANDS, 255, nullptr));
  for (const Group& g : groups) {
    for (const Cand& c : g.cands) {
      const char* rep = r->attach(c.rep.c_str());
      TeraCand* tc;
      if (c.ids.size() == 1) {
        tc = new TeraCand(c.ids[0], rep);
      } else {
        Large* a = (Large*)r->alloc(sizeof(Large) * c.ids.size());
        std::copy(c.ids.begin(), c.ids.end(), a);
        tc = new TeraCand((int)c.ids.size(), a, rep);
      }
      EXPECT_EQ(r->add(g.quality, tc), 1);
    }
  }
  r->set_resolved();
  return r;
}

// `num` groups of `per` records each (one candidate per record), qualities
// falling from 250, records taken from `first` on.
std::vector<Group> groups_of(int num, int per, Large first = 1) {
  std::vector<Group> out;
  Large id = first;
  for (int g = 0; g < num; ++g) {
    Group grp{250 - 10 * g, {}};
    for (int k = 0; k < per; ++k) grp.cands.push_back({"c" + std::to_string(id), {id++}});
    out.push_back(grp);
  }
  return out;
}

// One entry of the plain model.
struct ModelRec {
  Large id;
  int quality;
  std::string house, birth;
};

class BuildTest : public testing::Test {
protected:
  static void SetUpTestSuite() { persons = new BuiltPersons(300, 41); }
  static void TearDownTestSuite() {
    delete persons;
    persons = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(persons->built); }

  std::unique_ptr<DastSession> session(const char* random = "SORT") {
    std::unique_ptr<DastSession> s(new DastSession(persons->base, false));
    EXPECT_EQ(s->config_session(zod_test::lines_text(config(random)).c_str(), ZodReporter::null()), 0);
    return s;
  }

  static std::string value(Large id, int sfield) { return persons->value(id, kPersonOf[sfield]); }

  // The records of `groups`, best group first, each group in the session's
  // order: added order (KEEP_ORDER) or house descending, birth ascending.
  static std::vector<ModelRec> model(std::vector<Group> groups, bool sorted) {
    std::sort(groups.begin(), groups.end(),
              [](const Group& a, const Group& b) { return a.quality > b.quality; });
    std::vector<ModelRec> out;
    for (const Group& g : groups) {
      std::vector<ModelRec> part;
      for (const Cand& c : g.cands)
        for (Large id : c.ids) part.push_back({id, g.quality, value(id, S_HOUSE), value(id, S_BIRTH)});
      if (sorted)
        std::stable_sort(part.begin(), part.end(), [](const ModelRec& a, const ModelRec& b) {
          if (a.house != b.house) return a.house > b.house;
          return a.birth < b.birth;
        });
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  }

  // The expected window of the model: records from..from+n-1 with n as the
  // session computes it, and one more when no upper bound is given and more
  // records follow.
  static std::vector<ModelRec> window(const std::vector<ModelRec>& all, int num, int from, int to) {
    int n = std::max(num, 0);
    const int f = std::max(from, 0);
    if (f > 0) n = n > f ? n - f : 0;
    const bool bounded = to >= f;
    if (bounded) n = std::min(n, to - f);
    if (n <= 0) return {};
    const int avail = std::max((int)all.size() - f, 0);
    int count = std::min(n, avail);
    if (!bounded && avail > n) count = n + 1;
    return std::vector<ModelRec>(all.begin() + std::min(f, (int)all.size()),
                                 all.begin() + std::min(f, (int)all.size()) + count);
  }

  // Sort keys and qualities (sorted) or ids (kept order) must match the
  // model position by position; every record's strings are its own.
  void expect_suggestions(const DastResult* r, const std::vector<ModelRec>& want, bool sorted,
                          const std::string& what) {
    ASSERT_EQ(r->get_num_suggs(), (int)want.size()) << what;
    for (int i = 0; i < (int)want.size(); ++i) {
      const DastSuggestion* s = r->get_sugg(i);
      const Large id = s->get_record_id();
      EXPECT_EQ(s->get_quality(), want[i].quality) << what << " #" << i;
      if (sorted) {
        EXPECT_EQ(value(id, S_HOUSE), want[i].house) << what << " #" << i;
        EXPECT_EQ(value(id, S_BIRTH), want[i].birth) << what << " #" << i;
      } else {
        EXPECT_EQ(id, want[i].id) << what << " #" << i;
      }
      for (int f = 0; f < S_CTL; ++f) EXPECT_EQ(s->get_field(f), value(id, f)) << what << " field " << f;
    }
  }

  zod_test::ScopedCollect quiet;
  static BuiltPersons* persons;
};

BuiltPersons* BuildTest::persons = nullptr;

// ------------------------------------------------------------ suggestions

TEST_F(BuildTest, SuggestionsFollowTheSortOrderAndWindowOfThePlainModel) {
  // Groups of different sizes; candidates holding one or several records.
  std::vector<Group> groups = {
      {240, {{"a", {5, 9, 13}}, {"b", {2}}, {"c", {40, 41, 42, 43}}}},
      {250, {{"d", {100}}, {"e", {77, 78}}}},
      {200, {{"f", {150, 151, 152, 153, 154, 155, 156}}, {"g", {7}}}},
      {180, {{"h", {200, 201, 202}}}},
  };
  struct Case {
    int num, from, to;
  };
  const std::vector<Case> cases = {{10, 0, -1}, {10, 0, 10}, {3, 0, -1},  {3, 0, 3},  {20, 0, -1},
                                   {25, 0, -1}, {10, 4, -1}, {10, 4, 8},  {10, 3, 3}, {10, 10, -1},
                                   {10, 12, -1}, {30, 17, -1}, {5, 2, 100}, {0, 0, -1}, {10, 30, -1},
                                   {10, -3, -1}, {1, 0, -1}, {1, 0, 1},   {8, 8, 9}};
  for (const char* mode : {"SORT", "KEEP_ORDER"}) {
    const bool sorted = std::string(mode) == "SORT";
    auto s = session(mode);
    const std::vector<ModelRec> all = model(groups, sorted);
    for (const Case& c : cases) {
      auto tr = make_result(groups);
      ASSERT_EQ(s->set_num_suggs(c.num), c.num);
      std::unique_ptr<DastResult> r(s->build_result(tr.get(), 1, c.from, c.to));
      const std::string what = std::string(mode) + " num " + std::to_string(c.num) + " window " +
                               std::to_string(c.from) + ".." + std::to_string(c.to);
      expect_suggestions(r.get(), window(all, c.num, c.from, c.to), sorted, what);
      EXPECT_EQ(r->get_max_suggs(), r->get_num_suggs()) << what;
      EXPECT_EQ(r->suggMaxNum, c.num) << what;
    }
  }
}

// The extra suggestion marks that more records are available beyond the
// requested ones, wherever the group borders lie; a window with an upper
// bound never gets it, and the session's cached copy holds only the
// requested suggestions.
TEST_F(BuildTest, OneMoreSuggestionMarksThatMoreAreAvailable) {
  struct Case {
    std::vector<Group> groups;
    int num, from, to, want;
    const char* what;
  };
  const std::vector<Case> cases = {
      {groups_of(1, 25), 10, 0, -1, 11, "25 records in one group"},
      {groups_of(1, 25), 10, 0, 10, 10, "window 0 to 10"},
      {groups_of(5, 5), 10, 0, -1, 11, "groups end exactly at the requested number"},
      {groups_of(1, 10), 10, 0, -1, 10, "exactly the requested number exist"},
      {groups_of(1, 7), 10, 0, -1, 7, "fewer exist"},
      {groups_of(2, 10), 10, 5, -1, 6, "start offset, more follow"},
      {groups_of(1, 10), 10, 5, -1, 5, "start offset, nothing follows"},
      {groups_of(3, 1), 1, 0, -1, 2, "one requested, a worse record follows"},
      {groups_of(1, 1), 1, 0, -1, 1, "one requested, one exists"},
  };
  auto s = session("KEEP_ORDER");
  for (const Case& c : cases) {
    auto tr = make_result(c.groups);
    s->set_num_suggs(c.num);
    std::unique_ptr<DastResult> r(s->build_result(tr.get(), 1, c.from, c.to));
    EXPECT_EQ(r->get_num_suggs(), c.want) << c.what;
    ASSERT_NE(s->currentResult, nullptr) << c.what;
    EXPECT_EQ(s->currentResult->get_num_suggs(), std::min(c.want, c.num)) << c.what;
    for (int i = 0; i < s->currentResult->get_num_suggs(); ++i)
      EXPECT_EQ(s->currentResult->get_sugg(i)->get_record_id(), r->get_sugg(i)->get_record_id()) << c.what;
  }
}

TEST_F(BuildTest, WindowEdgeCases) {
  auto s = session("SORT");
  {
    // 5 to 8 over one group of 25 with 10 requested: the 6th to 8th records
    // of the sorted group.
    std::vector<Group> one = groups_of(1, 25);
    auto tr = make_result(one);
    s->set_num_suggs(10);
    std::unique_ptr<DastResult> r(s->build_result(tr.get(), 1, 5, 8));
    std::vector<ModelRec> all = model(one, true);
    expect_suggestions(r.get(), std::vector<ModelRec>(all.begin() + 5, all.begin() + 8), true, "5..8");
  }
  {
    // Offset 15 over groups of 10: the first group is skipped whole, the
    // first 5 of the second dropped.
    std::vector<Group> two = groups_of(3, 10);
    auto tr = make_result(two);
    s->set_num_suggs(20);
    std::unique_ptr<DastResult> r(s->build_result(tr.get(), 1, 15, 20));
    std::vector<ModelRec> all = model(two, true);
    expect_suggestions(r.get(), std::vector<ModelRec>(all.begin() + 15, all.begin() + 20), true,
                       "15..20");
    for (int i = 0; i < r->get_num_suggs(); ++i) EXPECT_EQ(r->get_sugg(i)->get_quality(), 240);
  }
}

// Pages of a KEEP_ORDER result joined give the whole list: the group where
// a page starts is read in the same order as when it is not skipped to.
TEST_F(BuildTest, PagesJoinToTheWholeList) {
  std::vector<Group> groups = {
      {250, {{"a", {1, 2, 3}}, {"b", {4}}, {"c", {5, 6}}}},
      {240, {{"d", {7}}, {"e", {8, 9, 10}}, {"f", {11}}}},
      {230, {{"g", {12, 13}}, {"h", {14}}}},
  };
  for (const char* mode : {"KEEP_ORDER", "SORT"}) {
    auto s = session(mode);
    s->set_num_suggs(100);
    auto tr = make_result(groups);
    std::unique_ptr<DastResult> whole(s->build_result(tr.get(), 1, 0, 100));
    ASSERT_EQ(whole->get_num_suggs(), 14);
    for (int page = 3; page <= 5; ++page) {
      std::vector<Large> joined;
      for (int from = 0; from < 14; from += page) {
        auto t = make_result(groups);
        std::unique_ptr<DastResult> r(s->build_result(t.get(), 1, from, from + page));
        for (int i = 0; i < r->get_num_suggs(); ++i) joined.push_back(r->get_sugg(i)->get_record_id());
      }
      ASSERT_EQ(joined.size(), 14u) << mode << " page " << page;
      for (int i = 0; i < 14; ++i) {
        const Large id = whole->get_sugg(i)->get_record_id();
        if (std::string(mode) == "KEEP_ORDER")
          EXPECT_EQ(joined[i], id) << "page " << page << " #" << i;
        else
          EXPECT_EQ(value(joined[i], S_HOUSE), value(id, S_HOUSE)) << "page " << page << " #" << i;
      }
    }
  }
}

TEST_F(BuildTest, NoRecordsOrNothingRequestedGiveNoSuggestions) {
  auto s = session();
  s->set_num_suggs(10);
  std::unique_ptr<DastResult> none(s->build_result(nullptr, 1, 0, -1));
  EXPECT_EQ(none->get_num_suggs(), 0);
  EXPECT_EQ(none->get_num_fields(), NUM_SFIELDS);
  auto empty = make_result({});
  std::unique_ptr<DastResult> r(s->build_result(empty.get(), 1, 0, -1));
  EXPECT_EQ(r->get_num_suggs(), 0);
  // Ids that are no records of the base are passed over.
  auto bad = make_result({{250, {{"x", {0}}, {"y", {(Large)persons->num_records()}}, {"z", {3}}}}});
  std::unique_ptr<DastResult> b(s->build_result(bad.get(), 1, 0, -1));
  ASSERT_EQ(b->get_num_suggs(), 1);
  EXPECT_EQ(b->get_sugg(0)->get_record_id(), 3u);
}

// Strings per the result type and sort criteria, qualities per the result
// type: each as the field itself gives them for the record.
TEST_F(BuildTest, RecordsHoldWhatTheResultTypeAndSortNeed) {
  auto s = session("SORT");
  s->set_num_suggs(5);
  struct Case {
    int type;
    bool strings, qualities;
  };
  const std::vector<Case> cases = {
      {DareSessionConfig::RESULT_STRINGS, true, false},
      {DareSessionConfig::RESULT_QUALITIES, false, true},
      {DareSessionConfig::RESULT_STRINGS | DareSessionConfig::RESULT_QUALITIES, true, true},
      {DareSessionConfig::RESULT_NONE, false, false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(s->set_result_type(c.type), c.type);
    auto tr = make_result(groups_of(1, 5, 20));
    std::unique_ptr<DastResult> r(s->build_result(tr.get(), 1, 0, -1));
    ASSERT_EQ(r->get_num_suggs(), 5);
    EXPECT_EQ(r->is_raw_strings(), 1);
    for (int i = 0; i < 5; ++i) {
      const DastSuggestion* sg = r->get_sugg(i);
      const unsigned id = (unsigned)sg->get_record_id();
      EXPECT_EQ(sg->is_raw_strings(), 1);
      for (int f = 0; f < NUM_SFIELDS; ++f) {
        const bool criterion = f == S_HOUSE || f == S_BIRTH;
        if (c.strings || criterion) {
          if (f < S_CTL) {
            EXPECT_EQ(sg->get_field(f), value(id, f)) << c.type << " field " << f;
          }
        } else {
          EXPECT_STREQ(sg->get_field(f), "") << c.type << " field " << f;
        }
        if (c.qualities) {
          ZodAttach at;
          int best = -1;
          const int q = s->get_field(f)->get_quality(id, nullptr, &best, &at);
          if (q >= 0)
            EXPECT_EQ(sg->get_field_quality(f), q) << c.type << " field " << f;
          else
            EXPECT_LE(sg->get_field_quality(f), 0) << c.type << " field " << f;
        } else {
          EXPECT_TRUE(sg->get_field_quality(f) <= 0) << c.type << " field " << f;
        }
      }
    }
  }
}

TEST_F(BuildTest, SortLimitCapsTheRecordsOfAGroup) {
  auto s = session("KEEP_ORDER");
  s->set_num_suggs(30);
  ZodTracer::set("RESULT_BUILD_SUGGS_SORT_LIMIT", 4);
  auto tr = make_result(groups_of(3, 10));
  std::unique_ptr<DastResult> r(s->build_result(tr.get(), 1, 0, -1));
  ZodTracer::set("RESULT_BUILD_SUGGS_SORT_LIMIT", 0);
  ASSERT_EQ(r->get_num_suggs(), 12);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(r->get_sugg(i)->get_record_id(), (Large)(1 + (i / 4) * 10 + i % 4));
}

// KEEP_ORDER takes only the first record of further candidates once a group
// holds more than it must deliver.
TEST_F(BuildTest, KeepOrderTakesFirstIdsOnceTheGroupIsFull) {
  auto s = session("KEEP_ORDER");
  s->set_num_suggs(3);
  std::vector<Group> g = {{250, {{"a", {1, 2, 3, 4, 5, 6}}, {"b", {7, 8}}, {"c", {9}}}}};
  auto tr = make_result(g);
  std::unique_ptr<DastResult> r(s->build_result(tr.get(), 1, 0, 3));
  ASSERT_EQ(r->get_num_suggs(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r->get_sugg(i)->get_record_id(), (Large)(i + 1));
  // Within a window the records skipped at the front still count.
  auto t2 = make_result(g);
  s->set_num_suggs(10);
  std::unique_ptr<DastResult> w(s->build_result(t2.get(), 1, 2, 5));
  ASSERT_EQ(w->get_num_suggs(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(w->get_sugg(i)->get_record_id(), (Large)(i + 3));
}

// ------------------------------------------------------------ statuses

TEST_F(BuildTest, StatusesDescribeEveryField) {
  auto s = session();
  s->set_field_weight(S_LAST, 7);
  s->tHistory.stamp(0);
  s->set_input_focus(S_HOUSE);
  s->get_field(S_FIRST)->set_query("Anna", &s->tHistory);
  DastResult r((Tiny)NUM_SFIELDS, 0, 0, 0);
  EXPECT_EQ(s->result_build_status(&r), 0);
  ASSERT_EQ(r.get_num_fields(), NUM_SFIELDS);
  const char* names[NUM_SFIELDS] = {"first", "last", "house", "birth", "ctl"};
  for (int i = 0; i < NUM_SFIELDS; ++i) {
    const DastStatus* st = r.get_field_status(i);
    EXPECT_STREQ(st->get_field_name(), names[i]);
    EXPECT_EQ(st->get_weight(), s->get_field_weight(i)) << i;
    EXPECT_EQ(st->get_mode(), (char)s->get_field(i)->get_mode()) << i;
  }
  EXPECT_EQ(r.get_field_status(S_LAST)->get_weight(), 7);
  EXPECT_STREQ(r.get_field_status(S_FIRST)->get_string(), "Anna");
  EXPECT_EQ(r.get_field_status(S_LAST)->get_string(), nullptr);
  EXPECT_EQ(r.get_size_context(), (int)(persons->num_records() - 1));
  EXPECT_EQ(r.can_undo(), 1);
  EXPECT_EQ(r.can_redo(), 0);
  EXPECT_EQ(r.get_curr_field(), S_HOUSE);
  // A restricted context gives its size.
  Large ids[3] = {4, 5, 6};
  DastInfoList list(3, ids, nullptr);
  ASSERT_EQ(s->set_default_context(&list), 0);
  DastResult r2((Tiny)NUM_SFIELDS, 0, 0, 0);
  s->result_build_status(&r2);
  EXPECT_EQ(r2.get_size_context(), 3);
}

// A field without query takes the best quality any field's graph holds for
// its base field.
TEST_F(BuildTest, StatusOfAFieldWithoutQueryTakesTheBestCandidateOfItsBaseField) {
  auto s = session();
  DareSessionField* last = s->get_field(S_LAST);
  auto tr = make_result({{201, {{"x", {3}}}}, {150, {{"y", {4}}}}});
  tr->high_first();
  TeraScanGraph* g = new TeraScanGraph(tr.release(), "", last->get_base_id());
  // The graph belongs to "first" and its edge to the base field of "last".
  s->get_field(S_FIRST)->set_local_graph(g, GrandMask::no_select());
  DastResult r((Tiny)NUM_SFIELDS, 0, 0, 0);
  s->result_build_status(&r);
  EXPECT_EQ(r.get_field_status(S_LAST)->best_cand(), 201);
  EXPECT_EQ(r.get_field_status(S_HOUSE)->best_cand(), 0);
}

// ------------------------------------------------------------ candidate lists

struct AltModel {
  std::string rep;
  int quality, status, hits;
  bool operator<(const AltModel& o) const {
    return std::tie(rep, quality, status, hits) < std::tie(o.rep, o.quality, o.status, o.hits);
  }
  bool operator==(const AltModel& o) const {
    return std::tie(rep, quality, status, hits) == std::tie(o.rep, o.quality, o.status, o.hits);
  }
};

std::multiset<AltModel> alts_of(const DastResult& r, int field) {
  std::multiset<AltModel> out;
  for (int i = 0; i < r.get_num_alts(field); ++i) {
    const DastCandidate* c = r.get_alt(field, i);
    out.insert({c->get_rep() ? c->get_rep() : "(null)", c->get_quality(), c->get_status(), c->get_num_hits()});
  }
  return out;
}

// Candidate lists of the control field's graph: the list bits, volatile
// fields, the context switch and candidates referring to no record, as a
// table against the expected lists.
TEST_F(BuildTest, CandidateListsFollowTheListBitsAndContext) {
  const int IN = DareSessionField::IN_CONTEXT, OUT = DareSessionField::OUT_CONTEXT,
            NO = DareSessionField::NO_CONTEXT;
  const std::vector<Group> groups = {
      {255, {{"perfect", {1, 2}}}},
      {200, {{"inside", {4, 50}}, {"outside", {60, 61, 62}}, {"", {5}}}},
  };
  struct Case {
    int gfc;
    bool is_volatile, restricted, no_context_status;
    std::vector<AltModel> want;
    const char* what;
  };
  const std::vector<Case> cases = {
      {0, false, false, false,
       {{"perfect", 255, IN, 2}, {"inside", 200, IN, 2}, {"outside", 200, IN, 3}, {"-BLANK-", 200, IN, 1}},
       "plain, unrestricted"},
      {0, false, true, false,
       {{"perfect", 255, IN, 2}, {"inside", 200, IN, 2}, {"outside", 200, OUT, 3}, {"-BLANK-", 200, IN, 1}},
       "plain, restricted"},
      {0, false, true, true,
       {{"perfect", 255, IN, 2}, {"inside", 200, IN, 2}, {"outside", 200, IN, 3}, {"-BLANK-", 200, IN, 1}},
       "NO_CONTEXT_STATUS"},
      {0x1, false, true, false,
       {{"-BLANK-", 255, IN, 1}, {"perfect", 255, IN, 2}, {"inside", 200, IN, 2}, {"outside", 200, OUT, 3},
        {"-BLANK-", 200, IN, 1}},
       "0x1: leading blank"},
      {0x3, false, true, false,
       {{"perfect", 255, IN, 2}, {"inside", 200, IN, 2}, {"outside", 200, OUT, 3}, {"-BLANK-", 200, IN, 1},
        {"...", -1, NO, -2}},
       "0x3: trailing ..., no blank"},
      {0x6, false, true, false,
       {{"perfect", 255, NO, 2}, {"inside", 200, NO, 2}, {"outside", 200, NO, 3}, {"-BLANK-", 200, NO, 1},
        {"...", -1, NO, -2}},
       "0x6: all without context"},
      {0, true, true, false,
       {{"inside", 200, IN, 2}, {"outside", 200, OUT, 3}, {"-BLANK-", 200, IN, 1}},
       "volatile: no perfect candidates"},
      {0x2, true, true, false,
       {{"inside", 200, IN, -1}, {"outside", 200, IN, -1}, {"-BLANK-", 200, IN, -1}, {"...", -1, NO, -2}},
       "volatile, 0x2"},
      {0x6, true, true, false,
       {{"inside", 200, NO, -1}, {"outside", 200, NO, -1}, {"-BLANK-", 200, NO, -1}, {"...", -1, NO, -2}},
       "volatile, 0x6"},
  };
  for (const Case& c : cases) {
    auto s = session();
    if (c.restricted) {
      Large ids[4] = {1, 2, 4, 5};
      DastInfoList list(4, ids, nullptr);
      ASSERT_EQ(s->set_default_context(&list), 0);
    }
    DareSessionField* ctl = s->get_field(S_CTL);
    auto tr = make_result(groups);
    GrandMask pattern;
    if (c.is_volatile) pattern.set(S_LAST);
    ctl->set_local_graph(new TeraScanGraph(tr.release(), "", -1), pattern);
    ZodTracer::set("NO_CONTEXT_STATUS", c.no_context_status ? 1 : 0);
    DastResult r((Tiny)NUM_SFIELDS, 0, 0, 0);
    const int mark = s->tHistory.stackSize;
    EXPECT_EQ(s->result_build_alts(&r, ctl, c.gfc), 0);
    ZodTracer::set("NO_CONTEXT_STATUS", 0);
    EXPECT_EQ(alts_of(r, S_CTL), std::multiset<AltModel>(c.want.begin(), c.want.end())) << c.what;
    EXPECT_EQ(r.get_curr_field(), S_CTL) << c.what;
    EXPECT_EQ(s->test_input_focus(), S_CTL) << c.what;
    EXPECT_GT(s->tHistory.stackSize, mark) << c.what;  // the focus change is recorded
  }
}

// A candidate referring to no record has no hits and no context; an edge of
// another base field lists its candidates without counting them.
TEST_F(BuildTest, CandidatesOfNoRecordOrOtherBaseFields) {
  auto s = session();
  DareSessionField* last = s->get_field(S_LAST);
  std::unique_ptr<TeraResult> tr(new TeraResult("", 0, 100, 255, nullptr));
  tr->add(230, new TeraCand(TeraCand::INVALID_ID, "frequent"));
  tr->set_resolved();
  TeraScanGraph* g = new TeraScanGraph(tr.release(), "", last->get_base_id());
  auto other = make_result({{210, {{"elsewhere", {3}}}}});
  g->get_node(0)->add(new TeraScanGraph::Edge(1, other.release(), s->get_field(S_FIRST)->get_base_id(), 0, 0));
  last->set_local_graph(g, GrandMask::no_select());
  DastResult r((Tiny)NUM_SFIELDS, 0, 0, 0);
  s->result_build_alts(&r, last, 0);
  const int NO = DareSessionField::NO_CONTEXT;
  std::multiset<AltModel> want = {{"frequent", 230, NO, 0}, {"elsewhere", 210, NO, 0}};
  EXPECT_EQ(alts_of(r, S_LAST), want);
}

TEST_F(BuildTest, AFieldWithoutGraphGetsNoListButTheFocus) {
  auto s = session();
  DastResult r((Tiny)NUM_SFIELDS, 0, 0, 0);
  EXPECT_EQ(s->result_build_alts(&r, s->get_field(S_BIRTH), 0), 0);
  EXPECT_EQ(r.get_num_alts(S_BIRTH), 0);
  EXPECT_EQ(s->test_input_focus(), S_BIRTH);
  // The list bits alone still give their entries.
  DastResult r2((Tiny)NUM_SFIELDS, 0, 0, 0);
  s->result_build_alts(&r2, s->get_field(S_BIRTH), 0x3);
  std::multiset<AltModel> want = {{"...", -1, DareSessionField::NO_CONTEXT, -2}};
  EXPECT_EQ(alts_of(r2, S_BIRTH), want);
}

// Free-search fields' values of another field's base field.
TEST_F(BuildTest, FlexCandidatesListFreeSearchValuesOfTheBaseField) {
  auto s = session();
  DareSessionField* first = s->get_field(S_FIRST);
  DareSessionField* last = s->get_field(S_LAST);
  std::unique_ptr<TeraResult> tr(new TeraResult("", 0, 100, 255, nullptr));
  Large* ivals = (Large*)tr->alloc(sizeof(Large) * 4);
  ivals[0] = 0; ivals[1] = 3; ivals[2] = 9; ivals[3] = 12;  // an interval list
  Large* ids = (Large*)tr->alloc(sizeof(Large) * 2);
  ids[0] = 8; ids[1] = 9;
  tr->add(220, new TeraCand((Large)4, "Smith"));
  tr->add(220, new TeraCand(2, ids, "Miller"));
  tr->add(180, new TeraCand(4, ivals, "Jones"));
  tr->add(180, new TeraCand(3, nullptr, ""));  // an unresolved entry
  TeraScanGraph* g = new TeraScanGraph(tr.release(), "", last->get_base_id());
  auto elsewhere = make_result({{200, {{"Anna", {1}}}}});
  g->get_node(0)->add(new TeraScanGraph::Edge(1, elsewhere.release(), first->get_base_id(), 0, 0));
  first->set_query("Smith Anna", &s->tHistory);
  first->set_mode(DastOptions::FS_DETECT, &s->tHistory);
  first->set_local_graph(g, GrandMask::no_select());

  DastResult r((Tiny)NUM_SFIELDS, 0, 0, 0);
  const int NO = DareSessionField::NO_CONTEXT;
  EXPECT_EQ(s->add_flex_candidates(&r, S_LAST, last), 4);
  std::multiset<AltModel> want = {
      {"Smith", 220, NO, 1}, {"Miller", 220, NO, 2}, {"Jones", 180, NO, 1}, {"-BLANK-", 180, NO, 3}};
  EXPECT_EQ(alts_of(r, S_LAST), want);
  EXPECT_EQ(r.fieldSort[S_LAST], DastResult::SORT_UNKNOWN);
  // Nothing for a base field no free-search field found values of.
  DastResult r2((Tiny)NUM_SFIELDS, 0, 0, 0);
  EXPECT_EQ(s->add_flex_candidates(&r2, S_HOUSE, s->get_field(S_HOUSE)), 0);
  EXPECT_EQ(r2.get_num_alts(S_HOUSE), 0);
  EXPECT_EQ(s->add_flex_candidates(nullptr, S_HOUSE, last), -1);
  EXPECT_EQ(s->add_flex_candidates(&r2, S_HOUSE, nullptr), -1);
  // A whole build with candidate lists: fields without fixed-form query
  // take the free-search values; every sort mark of the answer is quality.
  s->set_result_type(DareSessionConfig::RESULT_STRINGS | DareSessionConfig::RESULT_CANDS);
  s->set_num_suggs(3);
  auto t = make_result(groups_of(1, 3));
  std::unique_ptr<DastResult> built(s->build_result(t.get(), 1, 0, -1));
  EXPECT_EQ(alts_of(*built, S_LAST), want);
  for (int f = 0; f < NUM_SFIELDS; ++f) EXPECT_EQ(built->fieldSort[f], DastResult::SORT_QUALITY) << f;
  EXPECT_EQ(s->currentResult->fieldSort[S_LAST], DastResult::SORT_UNKNOWN);
}

// ------------------------------------------------------------ samples and focus

// A sample lists the field's values in the context: against the values of
// the base's copy for the records in context.
TEST_F(BuildTest, SampleListsTheValuesInContext) {
  auto s = session();
  std::vector<Large> in_context = {3, 10, 11, 57, 120, 121, 299};
  DastInfoList list((int)in_context.size(), in_context.data(), nullptr);
  ASSERT_EQ(s->set_default_context(&list), 0);
  std::unique_ptr<DastResult> r(s->generate_sample("last"));
  ASSERT_NE(r, nullptr);
  std::map<std::string, int> want;
  for (Large id : in_context)
    for (const std::string& v : dast_test::values_of(value(id, S_LAST))) ++want[v];
  std::map<std::string, int> got;
  for (int i = 0; i < r->get_num_alts(S_LAST); ++i) {
    const DastCandidate* c = r->get_alt(S_LAST, i);
    if (std::string(c->get_rep()) == "...") continue;
    got[c->get_rep()] += 1;
    EXPECT_EQ(c->get_status(), DareSessionField::IN_CONTEXT) << c->get_rep();
  }
  std::map<std::string, int> want_keys;
  for (auto& kv : want) want_keys[kv.first] = 1;
  EXPECT_EQ(got, want_keys);
  EXPECT_EQ(r->get_curr_field(), S_LAST);
  EXPECT_EQ(r->get_field_status(S_LAST)->get_field_name(), std::string("last"));
  EXPECT_EQ(s->get_field(S_LAST)->get_graph(), nullptr);  // the sample graph is gone
  EXPECT_EQ(s->generate_sample("nope"), nullptr);
}

TEST_F(BuildTest, SampleLeavesTheFieldsOwnGraph) {
  auto s = session();
  DareSessionField* last = s->get_field(S_LAST);
  auto tr = make_result({{230, {{"x", {3}}}}});
  TeraScanGraph* g = new TeraScanGraph(tr.release(), "", last->get_base_id());
  GrandMask pattern;
  pattern.set(S_FIRST);
  last->set_local_graph(g, pattern);
  std::unique_ptr<DastResult> r(s->generate_sample("last"));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(last->get_graph(), g);
  EXPECT_FALSE(last->get_volatile_pattern().is_empty());
}

TEST_F(BuildTest, FocusResultListsTheNamedField) {
  auto s = session();
  DareSessionField* ctl = s->get_field(S_CTL);
  auto tr = make_result({{230, {{"x", {3, 4}}}}});
  ctl->set_local_graph(new TeraScanGraph(tr.release(), "", -1), GrandMask::no_select());
  DastResult r((Tiny)NUM_SFIELDS, 0, 0, 0);
  EXPECT_EQ(s->update_focus_result(&r, "ctl"), 0);
  EXPECT_EQ(r.get_num_alts(S_CTL), 1);
  EXPECT_EQ(r.get_curr_field(), S_CTL);
  EXPECT_STREQ(r.get_field_status(S_CTL)->get_field_name(), "ctl");
  EXPECT_EQ(s->update_focus_result(&r, "nope"), -1);
}

// ------------------------------------------------------------ flex caches

TEST_F(BuildTest, FlexCacheTableHoldsEachCacheUnderItsBaseField) {
  auto s = session();
  ZodAttach at;
  const DastFlexCache** table[64] = {};
  EXPECT_EQ(s->get_flex_caches(table, &at), 0);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(table[i], nullptr) << i;
  DareField* df = s->get_field(S_LAST)->get_primary();
  df->create_flex_cache();
  ASSERT_NE(df->get_flex_cache(), nullptr);
  EXPECT_EQ(s->get_flex_caches(table, &at), 0);
  const int bfid = df->get_bfield_id();
  ASSERT_NE(table[bfid], nullptr);
  EXPECT_EQ(table[bfid][0], df->get_flex_cache());
  EXPECT_EQ(table[bfid][1], nullptr);
  // Asked again, a cache is not entered twice.
  EXPECT_EQ(s->get_flex_caches(table, &at), 0);
  EXPECT_EQ(table[bfid][1], nullptr);
}

}  // namespace

namespace {

// A base whose fields have a recall method, for a real query.
dare_test::PersonEvalBase& recall_base() {
  static dare_test::PersonEvalBase b(300, 43,
                                     {{"FIRST", 0, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT",
                                       "-filter 0", "-min_value 120"},
                                      {"LAST", 1, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT",
                                       "-filter 0", "-min_value 120"},
                                      {"STREET", 2, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT",
                                       "-filter 0", "-min_value 120"},
                                      {"BIRTH", 6, "BASIC|CHANGING|FULL|ORIGINAL", "EDIT",
                                       "-filter 0", "-min_value 120"}});
  return b;
}

// A real query on "last": its candidate list against the base's values
// (hits: the records holding the value; in or out of a restricted
// context), and the per-field quality of the suggestions: 255 exactly for
// the records holding the queried value.
TEST(BuildQueried, QueriedFieldListsItsValuesAndRatesTheRecords) {
  dare_test::PersonEvalBase& b = recall_base();
  ASSERT_TRUE(b.ok) << b.error;
  zod_test::ScopedCollect quiet;
  DastSession s(b.base, false);
  const V conf = {"FIELDS\t{", "\tfirst\t{", "\t\tBUILD_FIELD\tFIRST", "\t}",
                  "\tlast\t{", "\t\tBUILD_FIELD\tLAST", "\t}", "}",
                  "COMBINATIONS\t{", "\tmain\t{", "\t\tFIXED_CONFIG\t{",
                  "\t\t\tLOGIC\t(first&last)", "\t\t}", "\t}", "}"};
  ASSERT_EQ(s.config_session(zod_test::lines_text(conf).c_str(), ZodReporter::null()), 0);
  const dare_test::FieldValues& vals = b.values[1];
  const std::string query = vals.value(5, 0);
  // Half the records in context.
  std::vector<Large> ctx;
  for (Large id = 2; id < b.num_records(); id += 2) ctx.push_back(id);
  DastInfoList list((int)ctx.size(), ctx.data(), nullptr);
  ASSERT_EQ(s.set_default_context(&list), 0);

  DareSessionField* last = s.get_field(1);
  s.tHistory.stamp(0);
  last->set_query(query.c_str(), &s.tHistory);
  last->set_mode(DastOptions::APPROX, &s.tHistory);
  last->set_state(DareSessionField::NEED_REBUILD);
  ASSERT_GE(last->process_fixed_query(nullptr, &s.tHistory, ZodReporter::null()), 0)
      << quiet.collect.joined();
  ASSERT_NE(last->get_graph(), nullptr);

  std::map<std::string, std::set<Large>> holders;  // value -> records holding it
  for (Large id = 1; id < b.num_records(); ++id)
    for (int k = 0; k < vals.count(id); ++k) holders[vals.value(id, k)].insert(id);
  DastResult r(2, 0, 0, 0);
  s.result_build_alts(&r, last, 0);
  ASSERT_GT(r.get_num_alts(1), 0);
  bool found = false;
  for (int i = 0; i < r.get_num_alts(1); ++i) {
    const DastCandidate* c = r.get_alt(1, i);
    const std::set<Large>& h = holders[c->get_rep()];
    bool in = false;
    for (Large id : h) in = in || id % 2 == 0;
    EXPECT_EQ(c->get_num_hits(), (int)h.size()) << c->get_rep();
    EXPECT_EQ(c->get_status(), in ? DareSessionField::IN_CONTEXT : DareSessionField::OUT_CONTEXT)
        << c->get_rep();
    if (c->get_rep() == query) {
      found = true;
      EXPECT_EQ(c->get_quality(), 255);
    }
  }
  EXPECT_TRUE(found);

  s.set_result_type(DareSessionConfig::RESULT_STRINGS | DareSessionConfig::RESULT_QUALITIES);
  s.set_num_suggs(60);
  auto tr = make_result(groups_of(1, 60));
  std::unique_ptr<DastResult> built(s.build_result(tr.get(), 1, 0, 60));
  ASSERT_EQ(built->get_num_suggs(), 60);
  int perfect = 0;
  for (Large id : holders[query]) {
    if (id > 60) continue;
    const DastSuggestion* sg = built->get_sugg((int)id - 1);
    ASSERT_EQ(sg->get_record_id(), id);
    EXPECT_EQ(sg->get_field_quality(1), 255) << id;
    ++perfect;
  }
  for (int i = 0; i < 60; ++i) {
    const DastSuggestion* sg = built->get_sugg(i);
    EXPECT_EQ(sg->get_field(1), b.joined(sg->get_record_id(), 1));
    if (holders[query].count(sg->get_record_id()) == 0) {
      EXPECT_LT(sg->get_field_quality(1), 255);
    }
  }
  EXPECT_GT(perfect, 0);
}

}  // namespace
