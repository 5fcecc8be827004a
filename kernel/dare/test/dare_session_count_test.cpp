// Counting, rows and multi-select of a session over a generated person base:
// value counts and cross counts against std::map models of the records in
// context, row windows and row lists, row order against std::stable_sort by
// the field's collation, the shuffle's seeding, deleted rows, context sort
// keys, suggestion re-sorts, and multi-select with one and with several
// threads (the same context and statuses, and the same as selecting the
// fields one by one).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/dare/dare_session_field.h"
#include "kernel/dare/dare_session_sort.h"
#include "kernel/dare/dare_result.h"
#include "kernel/dare/dare_session.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_parallel.h"
#include "kernel/dare/test/dare_person_eval.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_trace.h"

namespace {

using dare_test::PersonEvalBase;
using V = std::vector<std::string>;

const V kConfig = {
    "RUNTIME\t2500",
    "FIELDS\t{",
    "\tfirst\t{", "\t\tBUILD_FIELD\tFIRST", "\t}",
    "\tlast\t{", "\t\tBUILD_FIELD\tLAST", "\t}",
    "\tcity\t{", "\t\tBUILD_FIELD\tCITY", "\t}",
    "\tbirth\t{", "\t\tBUILD_FIELD\tBIRTH", "\t}",
    "\tctl\t{", "\t}",
    "\tpostcode\t{", "\t\tBUILD_FIELD\tPOSTCODE", "\t}",
    "}",
    "COMBINATIONS\t{",
    "\tmain\t{", "\t\tFIXED_CONFIG\t{", "\t\t\tLOGIC\t(first&last&city)", "\t\t}", "\t}",
    "}",
};

// Base fields, in the order of the session fields that use them.
enum BaseField { FIRST = 0, LAST, CITY, BIRTH, POSTCODE };
const int kColumn[] = {FIRST, LAST, CITY, BIRTH};

PersonEvalBase* make_base() {
  const char* plain = "ADVANCED|CHANGING|FULL|ORIGINAL";
  return new PersonEvalBase(
      300, 41,
      std::vector<dare_test::PersonFieldSpec>{
          {"FIRST", 0, plain, "EDIT", "-filter 0", "-min_value 120"},
          {"LAST", 1, plain, "EDIT", "-filter 0", "-min_value 120"},
          {"CITY", 5, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
          {"BIRTH", 6, "BASIC|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
          {"POSTCODE", 4, "ADVANCED|CHANGING|FULL|NUMERIC", "EDIT", "-filter 0", "-min_value 120"}});
}

// The distinct values of a record in a base field.
std::set<std::string> values_of(Large r, int f);

class SessionCountTest : public testing::Test {
protected:
  static void SetUpTestSuite() { persons = make_base(); }
  static void TearDownTestSuite() {
    delete persons;
    persons = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(persons->ok) << persons->error; }

  static DastBase* base() { return persons->base; }
  static Large records() { return base()->get_num_records(); }

  std::unique_ptr<DastSession> session() {
    std::unique_ptr<DastSession> s(new DastSession(base(), false));
    EXPECT_EQ(s->config_session(zod_test::lines_text(kConfig).c_str(), ZodReporter::null()), 0);
    return s;
  }

  // Confines the session to `ids` (ascending) through its default context.
  static void confine(DastSession* s, std::vector<Large> ids) {
    DastInfoList list((int)ids.size(), ids.data(), nullptr);
    ASSERT_EQ(s->set_default_context(&list), 0);
  }

  // The records in context, ascending.
  static std::vector<Large> context_of(DastSession* s) {
    ZodAttach at;
    Large* ids = nullptr;
    int n = s->tContext.get_full_list(&ids, (int)records() - 1, &at, 0);
    return std::vector<Large>(ids, ids + (n > 0 ? n : 0));
  }

  // The displayed value -> records model of one column over `recs`.
  static std::map<std::string, int> value_counts(const std::vector<Large>& recs, int column) {
    std::map<std::string, int> m;
    for (Large r : recs)
      for (const std::string& v : values_of(r, column)) ++m[v];
    return m;
  }

  // The candidates of a result's field: string -> hits, and their order.
  static std::map<std::string, int> cands_of(const DastResult* res, int field,
                                             std::vector<const DastCandidate*>* order = nullptr) {
    std::map<std::string, int> m;
    for (int i = 0; i < res->get_num_alts(field); ++i) {
      const DastCandidate* c = res->get_alt(field, i);
      if (order) order->push_back(c);
      m[c->get_rep()] = c->get_num_hits();
    }
    return m;
  }

  static std::vector<Large> row_ids(const DastResult* res) {
    std::vector<Large> out;
    for (int i = 0; i < res->get_num_suggs(); ++i) out.push_back(res->get_sugg(i)->get_record_id());
    return out;
  }

  // Every 3rd and 7th record, for a context of about 40% of the base.
  static std::vector<Large> some_records() {
    std::vector<Large> ids;
    for (Large r = 1; r < records(); ++r)
      if (r % 3 == 0 || r % 7 == 0) ids.push_back(r);
    return ids;
  }

  DastResult* count(DastSession* s, const char* field, int freq_sort = 0, int reverse = 0,
                    const char* relation = nullptr, const char* rel_field = nullptr,
                    int disable_blank = 1) {
    return s->count(field, nullptr, DastOptions::EMPTY, freq_sort, reverse, 0, relation, rel_field,
                    disable_blank, 0, 0, 0, 0, 0, -1, 100000, -1);
  }

  zod_test::ScopedCollect quiet;

public:
  static PersonEvalBase* persons;
};

PersonEvalBase* SessionCountTest::persons = nullptr;

std::set<std::string> values_of(Large r, int f) {
  std::set<std::string> out;
  const dare_test::FieldValues& v = SessionCountTest::persons->values[(size_t)f];
  for (int k = 0; k < v.count(r); ++k) out.insert(v.value(r, k));
  return out;
}

// ---------------------------------------------------------------- count

TEST_F(SessionCountTest, CountMatchesTheValuesOfTheRecordsInContext) {
  auto s = session();
  for (bool confined : {false, true}) {
    SCOPED_TRACE(confined);
    if (confined) confine(s.get(), some_records());
    std::vector<Large> recs = context_of(s.get());
    ASSERT_EQ(recs.size(), confined ? some_records().size() : (size_t)records() - 1);
    for (int f : {0, 1, 2}) {
      std::unique_ptr<DastResult> res(count(s.get(), s->get_field_name(f)));
      ASSERT_NE(res, nullptr);
      EXPECT_EQ(cands_of(res.get(), f), value_counts(recs, kColumn[f])) << s->get_field_name(f);
      EXPECT_EQ(s->test_input_focus(), f);
      for (int i = 0; i < res->get_num_alts(f); ++i)
        EXPECT_EQ(res->get_alt(f, i)->get_status(), DareSessionField::IN_CONTEXT);
    }
  }
}

TEST_F(SessionCountTest, CountOrdersByFrequencyOrCollation) {
  auto s = session();
  struct Case {
    int freq, reverse, mark;
  } cases[] = {{0, 0, DastResult::SORT_COLLATION},
               {0, 1, -DastResult::SORT_COLLATION},
               {1, 0, DastResult::SORT_FREQUENCY},
               {1, 1, -DastResult::SORT_FREQUENCY}};
  DastBaseFieldRecall* bf = base()->get_field(base()->get_field_index("CITY"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mark);
    std::unique_ptr<DastResult> res(count(s.get(), "city", c.freq, c.reverse));
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->fieldSort[2], c.mark);
    std::vector<const DastCandidate*> order;
    cands_of(res.get(), 2, &order);
    ASSERT_GT(order.size(), 3u);
    for (size_t i = 1; i < order.size(); ++i) {
      const DastCandidate* a = order[i - 1];
      const DastCandidate* b = order[i];
      if (c.freq)
        EXPECT_GE(c.reverse ? b->get_num_hits() : a->get_num_hits(),
                  c.reverse ? a->get_num_hits() : b->get_num_hits());
      else if (c.reverse)
        EXPECT_GE(bf->compare_collation(a->get_rep(), b->get_rep(), 0), 0);
      else
        EXPECT_LE(bf->compare_collation(a->get_rep(), b->get_rep(), 0), 0);
    }
  }
}

TEST_F(SessionCountTest, CountRefusalsAndRelations) {
  struct Case {
    const char* name;
    const char* field;
    const char* relation;
    const char* rel_field;
    bool null_result;
    const char* message;  // expected in the reports; null: none
  } cases[] = {
      {"unknown field", "nosuch", nullptr, nullptr, true, "Unrecognized session field: nosuch"},
      {"unknown relation", "city", "AVG", "last", true, "Unrecognized relation 'AVG'"},
      {"unknown related field", "city", "MIN", "nosuch", true, "Unrecognized session field: nosuch"},
      {"control related field", "city", "MAX", "ctl", true, "control field 'ctl'"},
      {"control field", "ctl", nullptr, nullptr, false, nullptr},
      {"basic field", "birth", nullptr, nullptr, false, nullptr},
      {"relation without field", "city", "MIN", "", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = session();
    zod_test::ScopedCollect reports;
    std::unique_ptr<DastResult> res(count(s.get(), c.field, 0, 0, c.relation, c.rel_field));
    EXPECT_EQ(res == nullptr, c.null_result);
    if (c.message) {
      EXPECT_TRUE(reports.collect.has(c.message)) << reports.collect.joined();
    } else if (c.null_result) {
      EXPECT_TRUE(reports.collect.texts.empty()) << reports.collect.joined();
    }
  }
  // A refused relation leaves the session as it was: the field keeps its
  // query and no undo step is taken.
  for (const Case& c : cases) {
    if (!c.null_result || strcmp(c.field, "city") != 0) continue;
    SCOPED_TRACE(c.name);
    auto s = session();
    zod_test::ScopedCollect reports;
    DareSessionField* city = s->get_field("city");
    auto query_of = [city] { return std::string(city->get_query() ? city->get_query() : "<none>"); };
    const std::string query = query_of();
    const DastOptions::Call mode = city->get_mode();
    int undo_steps = s->can_undo();
    std::unique_ptr<DastResult> res(s->count("city", "berlin", DastOptions::APPROX, 0, 0, 0,
                                             c.relation, c.rel_field, 1, 0, 0, 0, 0, 0, -1,
                                             100000, -1));
    EXPECT_EQ(res, nullptr);
    EXPECT_EQ(query_of(), query);
    EXPECT_EQ(city->get_mode(), mode);
    EXPECT_EQ(s->can_undo(), undo_steps);
    EXPECT_EQ(reports.collect.texts.size(), 1u) << reports.collect.joined();
  }
  // A field that cannot count answers the statuses alone.
  auto s = session();
  std::unique_ptr<DastResult> res(count(s.get(), "birth"));
  ASSERT_NE(res, nullptr);
  for (int f = 0; f < s->get_num_fields(); ++f) EXPECT_EQ(res->get_num_alts(f), 0);
}

TEST_F(SessionCountTest, CountRelatedToAnotherFieldAggregatesItsValues) {
  auto s = session();
  confine(s.get(), some_records());
  std::vector<Large> recs = context_of(s.get());
  for (const char* rel : {"SUM", "MIN", "MAX", "DEDUP"}) {
    SCOPED_TRACE(rel);
    // value of first -> aggregate of the postcodes of its records in context
    std::map<std::string, int> want;
    std::map<std::string, long> last_seen;
    for (Large r : recs) {
      std::set<std::string> codes = values_of(r, POSTCODE);
      // A record without postcode relates the value 0.
      int v = codes.empty() ? 0 : std::stoi(*codes.begin());
      for (const std::string& f : values_of(r, FIRST)) {
        auto it = want.find(f);
        if (strcmp(rel, "DEDUP") == 0) {
          auto seen = last_seen.find(f);
          if (seen != last_seen.end() && seen->second == v) continue;
          last_seen[f] = v;
          ++want[f];
        } else if (it == want.end()) {
          want[f] = v;
        } else if (strcmp(rel, "SUM") == 0) {
          it->second += v;
        } else if (strcmp(rel, "MIN") == 0) {
          it->second = std::min(it->second, v);
        } else {
          it->second = std::max(it->second, v);
        }
      }
    }
    std::unique_ptr<DastResult> res(count(s.get(), "first", 0, 0, rel, "postcode"));
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(cands_of(res.get(), 0), want);
  }
}

TEST_F(SessionCountTest, CountOfASelectedFieldCountsAllItsValuesInContext) {
  auto s = session();
  // Select last = the last name of record 5 through a multi query.
  std::string last = *values_of(5, LAST).begin();
  DareMultiQuery mq(s->get_num_fields());
  mq.set_query(1, last.c_str());
  mq.set_mode(1, DastOptions::APPROX);
  ASSERT_EQ(s->multi_select(&mq), 0);
  std::vector<Large> recs = context_of(s.get());
  ASSERT_FALSE(recs.empty());
  ASSERT_LT(recs.size(), (size_t)records() - 1);
  std::unique_ptr<DastResult> res(
      s->count("last", last.c_str(), DastOptions::APPROX, 0, 0, 0, nullptr, nullptr, 1, 0, 0, 0, 0,
               0, -1, 100000, -1));
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(cands_of(res.get(), 1), value_counts(recs, LAST));
  res.reset(count(s.get(), "city"));
  EXPECT_EQ(cands_of(res.get(), 2), value_counts(recs, CITY));
}

// ---------------------------------------------------------------- cross count

TEST_F(SessionCountTest, CrossCountMatchesAModelOfTheContext) {
  auto s = session();
  confine(s.get(), some_records());
  std::vector<Large> recs = context_of(s.get());
  DareMultiQuery mq(s->get_num_fields());
  mq.set_mode(0, DastOptions::ARRAYOP);
  mq.set_query(0, "");
  mq.set_mode(2, DastOptions::ARRAYOP);
  mq.set_query(2, "");
  int freq[] = {0, 0, 1, 0, 0}, rev[] = {1, 0, 1, 0, 0};
  std::unique_ptr<DastResult> res(s->cross_count(&mq, freq, rev, 100000, 1));
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(cands_of(res.get(), 0), value_counts(recs, FIRST));
  EXPECT_EQ(cands_of(res.get(), 2), value_counts(recs, CITY));
  EXPECT_EQ(res->get_num_alts(1), 0);
  EXPECT_EQ(res->fieldSort[0], DastResult::SORT_FREQUENCY);
  EXPECT_EQ(res->fieldSort[2], DastResult::SORT_FREQUENCY);
  EXPECT_EQ(s->test_input_focus(), 2);
  // first: reversed base order; city: by falling frequency (reverse flag).
  DastBaseFieldRecall* bf = base()->get_field(base()->get_field_index("FIRST"));
  for (int i = 1; i < res->get_num_alts(0); ++i)
    EXPECT_GE(bf->compare_collation(res->get_alt(0, i - 1)->get_rep(), res->get_alt(0, i)->get_rep(), 0), 0);
  for (int i = 1; i < res->get_num_alts(2); ++i)
    EXPECT_LE(res->get_alt(2, i - 1)->get_num_hits(), res->get_alt(2, i)->get_num_hits());
}

TEST_F(SessionCountTest, CrossCountWithoutQueriedFieldsGivesStatusesOnly) {
  auto s = session();
  DareMultiQuery mq(s->get_num_fields());
  std::unique_ptr<DastResult> res(s->cross_count(&mq, nullptr, nullptr, 10, 0));
  ASSERT_NE(res, nullptr);
  for (int f = 0; f < s->get_num_fields(); ++f) EXPECT_EQ(res->get_num_alts(f), 0);
  DareMultiQuery wrong(2);
  EXPECT_EQ(s->cross_count(&wrong, nullptr, nullptr, 10, 0), nullptr);
}

// ---------------------------------------------------------------- rows

TEST_F(SessionCountTest, RowRecordsKeepOrderAndDuplicates) {
  auto s = session();
  const Large n = records();
  struct Case {
    std::string text;
    std::vector<Large> want;
  } cases[] = {
      {"5|3-4|3", {5, 3, 4, 3}},
      {"0-3", {1, 2, 3}},
      {std::to_string(n - 2) + "-" + std::to_string(n + 50), {n - 2, n - 1}},
      {"0|-4|" + std::to_string(n), {}},
      {"4-2|x|7", {7}},
      {"-2-3|3--1", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ZodAttach at;
    unsigned* ids = nullptr;
    int got = s->get_row_records(c.text.c_str(), &ids, &at);
    ASSERT_EQ(got, (int)c.want.size());
    EXPECT_EQ(std::vector<Large>(ids, ids + got), c.want);
  }
}

TEST_F(SessionCountTest, RowWindowsForwardAndReverse) {
  auto s = session();
  std::vector<Large> ctx = {11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  confine(s.get(), ctx);
  const unsigned NG = (unsigned)-1;
  struct Case {
    unsigned from, to;
    int reverse;
    std::vector<Large> want;
  } cases[] = {
      {2, 5, 0, {13, 14, 15}},   {2, 5, 1, {18, 17, 16}},
      {NG, NG, 0, ctx},          {NG, 3, 0, {11, 12, 13}},
      {7, NG, 0, {18, 19, 20}},  {NG, 3, 1, {20, 19, 18}},
      {8, NG, 1, {12, 11}},      {5, 5, 0, {}},
      {6, 4, 0, {}},             {10, 20, 0, {}},
      {0, 20, 1, {20, 19, 18, 17, 16, 15, 14, 13, 12, 11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " " << c.to << " " << c.reverse);
    std::unique_ptr<DastResult> res(s->get_row("", nullptr, c.from, c.to, c.reverse, SORT_ABSTR_FIRST));
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(row_ids(res.get()), c.want);
    EXPECT_EQ(res->get_max_suggs(), 10);
  }
  // A row string lists its ids, unsorted, duplicates kept.
  std::unique_ptr<DastResult> res(s->get_row("5|3-4|3", nullptr, NG, NG, 0, SORT_ABSTR_FIRST));
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(row_ids(res.get()), (std::vector<Large>{5, 3, 4, 3}));
  for (int i = 0; i < res->get_num_suggs(); ++i) {
    const DastSuggestion* sg = res->get_sugg(i);
    ASSERT_NE(sg->get_rep(), nullptr);
    EXPECT_EQ(sg->get_quality(), 255);
    EXPECT_EQ(std::string(sg->get_field(2)), persons->joined(sg->get_record_id(), CITY));
  }
}

TEST_F(SessionCountTest, RowsSortLikeStdSortByTheFieldCollation) {
  auto s = session();
  confine(s.get(), some_records());
  DastBaseFieldRecall* city = base()->get_field(base()->get_field_index("CITY"));
  DastBaseFieldRecall* last = base()->get_field(base()->get_field_index("LAST"));
  const unsigned NG = (unsigned)-1;
  struct Case {
    const char* keys;
    bool city_desc, last_desc;
  } cases[] = {{"city", false, false}, {"-city", true, false}, {"+city -last", false, true},
               {" city  last ", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    std::unique_ptr<DastResult> res(s->get_row("", c.keys, NG, NG, 0, SORT_ABSTR_FIRST));
    ASSERT_NE(res, nullptr);
    std::vector<Large> got = row_ids(res.get());
    std::vector<Large> want = some_records();
    std::vector<Large> sorted_got = got;
    std::sort(sorted_got.begin(), sorted_got.end());
    EXPECT_EQ(sorted_got, want);
    auto key_cmp = [&](Large a, Large b) {
      int r = city->compare_collation(persons->joined(a, CITY).c_str(),
                                      persons->joined(b, CITY).c_str(), 0);
      if (c.city_desc) r = -r;
      if (r == 0 && strchr(c.keys, 'l')) {
        r = last->compare_collation(persons->joined(a, LAST).c_str(),
                                    persons->joined(b, LAST).c_str(), 0);
        if (c.last_desc) r = -r;
      }
      return r < 0;
    };
    std::stable_sort(want.begin(), want.end(), key_cmp);
    // Ties may come in any order: compare the key sequences.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_FALSE(key_cmp(got[i], want[i]) || key_cmp(want[i], got[i])) << i;
  }
  zod_test::ScopedCollect reports;
  EXPECT_EQ(s->get_row("", "city birth", NG, NG, 0, SORT_ABSTR_FIRST), nullptr);
  EXPECT_TRUE(reports.collect.has("'birth' is not sortable")) << reports.collect.joined();
  EXPECT_EQ(s->get_row("", "nosuch", NG, NG, 0, SORT_ABSTR_FIRST), nullptr);
}

TEST_F(SessionCountTest, ShuffleSeedsOnlyWhenASeedIsSet) {
  auto s = session();
  ASSERT_EQ(s->set_random_mode("SHUFFLE"), (int)DareSessionSort::SHUFFLE);
  const unsigned NG = (unsigned)-1;
  auto rows = [&] {
    std::unique_ptr<DastResult> res(s->get_row("", nullptr, NG, NG, 0, SORT_ABSTR_FIRST));
    EXPECT_NE(res, nullptr);
    return res ? row_ids(res.get()) : std::vector<Large>();
  };
  srand(5);
  std::vector<Large> a = rows();
  srand(6);
  std::vector<Large> b = rows();
  EXPECT_NE(a, b);  // the caller's generator state decides, no hidden reseed
  std::vector<Large> sorted = a;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, context_of(s.get()));
  ZodTracer::set("SEQUENCING_RANDOM_SEED", 17);
  srand(5);
  a = rows();
  srand(6);
  b = rows();
  ZodTracer::set("SEQUENCING_RANDOM_SEED", 0);
  EXPECT_EQ(a, b);
}

TEST_F(SessionCountTest, DeletedRowsAreLeftOutNotHandedOnEmpty) {
  auto s = session();
  std::vector<Large> del = {4, 6};
  DastInfoList list((int)del.size(), del.data(), nullptr);
  s->sesConfig.delSet = &list;
  const unsigned NG = (unsigned)-1;
  std::unique_ptr<DastResult> res(s->get_row("3-7", nullptr, NG, NG, 0, SORT_ABSTR_FIRST));
  s->sesConfig.delSet = nullptr;
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(row_ids(res.get()), (std::vector<Large>{3, 5, 7}));
  for (int i = 0; i < res->get_num_suggs(); ++i) EXPECT_NE(res->get_sugg(i)->get_rep(), nullptr);
}

// ---------------------------------------------------------------- sort keys

TEST_F(SessionCountTest, ContextSortKeysAreCountedReplacedAndCleared) {
  auto s = session();
  EXPECT_EQ(s->clear_context_sort_key(), 0);
  EXPECT_EQ(s->add_context_sort_key("city", SORT_ABSTR_MIN), 1);
  EXPECT_EQ(s->add_context_sort_key("-city", SORT_ABSTR_MAX), 1);
  ASSERT_NE(s->contextSortKeys, nullptr);
  EXPECT_NE(dynamic_cast<MaxAbstractionSorter*>(s->contextSortKeys->search("city")), nullptr);
  EXPECT_EQ(s->add_context_sort_key("+last", (AbstractionSortMode)0), 2);
  EXPECT_EQ(s->contextSortKeys->search("last"), nullptr);
  // A key with a sorter still sorts rows (the sorter sees the context).
  const unsigned NG = (unsigned)-1;
  std::unique_ptr<DastResult> res(s->get_row("", "city", NG, NG, 0, SORT_ABSTR_FIRST));
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(res->get_num_suggs(), (int)records() - 1);
  EXPECT_EQ(s->clear_context_sort_key(), 2);
  EXPECT_EQ(s->contextSortKeys, nullptr);
  EXPECT_EQ(s->add_context_sort_key("first", SORT_ABSTR_FIRST), 1);  // the destructor frees it
}

// ---------------------------------------------------------------- resort

TEST_F(SessionCountTest, ResortByQualityThenReversedField) {
  auto s = session();
  const unsigned NG = (unsigned)-1;
  std::unique_ptr<DastResult> res(s->get_row("1-60", nullptr, NG, NG, 0, SORT_ABSTR_FIRST));
  ASSERT_NE(res, nullptr);
  for (int i = 0; i < res->get_num_suggs(); ++i) res->get_sugg(i)->set_quality(200 + (i * 7) % 5);
  struct Row {
    int q;
    std::string city;
  };
  std::vector<Row> want;
  for (int i = 0; i < res->get_num_suggs(); ++i)
    want.push_back({res->get_sugg(i)->get_quality(), res->get_sugg(i)->get_field(2)});
  DastBaseFieldRecall* city = base()->get_field(base()->get_field_index("CITY"));
  std::stable_sort(want.begin(), want.end(), [&](const Row& a, const Row& b) {
    if (a.q != b.q) return a.q > b.q;
    return city->compare_collation(b.city.c_str(), a.city.c_str(), 0) < 0;
  });
  s->resort(res.get(), "#QUALITY -city", 0);
  for (int i = 0; i < res->get_num_suggs(); ++i) {
    EXPECT_EQ(res->get_sugg(i)->get_quality(), want[(size_t)i].q) << i;
    EXPECT_EQ(res->get_sugg(i)->get_field(2), want[(size_t)i].city) << i;
  }
  EXPECT_EQ(s->resort(res.get(), nullptr, 0), 0);
}

TEST_F(SessionCountTest, ResortRefusesUnknownAndForbiddenKeys) {
  auto s = session();
  const unsigned NG = (unsigned)-1;
  std::unique_ptr<DastResult> res(s->get_row("1-30", nullptr, NG, NG, 0, SORT_ABSTR_FIRST));
  ASSERT_NE(res, nullptr);
  for (int i = 0; i < res->get_num_suggs(); ++i) res->get_sugg(i)->set_quality(100 + (i * 11) % 7);
  std::vector<Large> before;
  for (int i = 0; i < res->get_num_suggs(); ++i) before.push_back(res->get_sugg(i)->get_record_id());
  struct Case {
    const char* keys;
    const char* text;
  } cases[] = {
      {"#contextSort", "both context and quality"},
      {"#other", "Unknown or forbidden sort key '#other'"},
      {"nosuch", "Field 'nosuch' is unknown"},
      {"city ctl", "Field 'ctl' is not sortable"},
      {"-birth", "Field 'birth' is not sortable"},
      // A good key before a refused one sorts nothing either.
      {"#QUALITY nosuch", "Field 'nosuch' is unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    zod_test::ScopedCollect reports;
    EXPECT_EQ(s->resort(res.get(), c.keys, 0), -1);
    EXPECT_TRUE(reports.collect.has(c.text)) << reports.collect.joined();
    std::vector<Large> after;
    for (int i = 0; i < res->get_num_suggs(); ++i) after.push_back(res->get_sugg(i)->get_record_id());
    EXPECT_EQ(after, before);
  }
}

// ---------------------------------------------------------------- multi-select

struct SelectState {
  std::vector<Large> context;
  std::vector<int> statuses, events;
  std::map<std::string, int> city_counts;
  bool operator==(const SelectState& o) const {
    return context == o.context && statuses == o.statuses && events == o.events &&
           city_counts == o.city_counts;
  }
};

TEST_F(SessionCountTest, MultiSelectRefusesAWrongFieldCountWithoutTouchingTheContext) {
  auto s = session();
  confine(s.get(), some_records());
  std::string last = *values_of(9, LAST).begin();
  DareMultiQuery mq(s->get_num_fields());
  mq.set_query(1, last.c_str());
  mq.set_mode(1, DastOptions::APPROX);
  ASSERT_EQ(s->multi_select(&mq), 0);
  std::vector<Large> before = context_of(s.get());
  zod_test::ScopedCollect reports;
  DareMultiQuery wrong(s->get_num_fields() - 1);
  EXPECT_EQ(s->multi_select(&wrong), -1);
  EXPECT_EQ(s->multi_select(nullptr), -1);
  EXPECT_TRUE(reports.collect.has("Wrong number of fields specified to select record."));
  EXPECT_EQ(context_of(s.get()), before);
  // The right count starts from a cleared context.
  DareMultiQuery none(s->get_num_fields());
  EXPECT_EQ(s->multi_select(&none), 0);
  EXPECT_EQ(context_of(s.get()), some_records());
}

TEST_F(SessionCountTest, MultiSelectStopsAtAFailingTask) {
  auto s = session();
  confine(s.get(), some_records());
  DareMultiQuery mq(s->get_num_fields());
  mq.set_query(1, values_of(9, LAST).begin()->c_str());
  mq.set_mode(1, DastOptions::APPROX);
  mq.set_query(4, "x");  // a control field has nothing to recall: its task fails
  mq.set_mode(4, DastOptions::APPROX);
  for (int parallel : {0, 1}) {
    SCOPED_TRACE(parallel);
    DastParallelResource::set_single_field_parallel(parallel);
    zod_test::ScopedCollect reports;
    EXPECT_EQ(s->multi_select(&mq), -1);
    EXPECT_TRUE(reports.collect.has("ERROR")) << reports.collect.joined();
    EXPECT_EQ(context_of(s.get()), some_records());  // cleared, not selected
  }
  DastParallelResource::set_single_field_parallel(0);
}

TEST_F(SessionCountTest, MultiSelectGivesTheSameWithOneOrManyThreads) {
  const int before = DastParallelResource::get_single_field_parallel();
  {
    auto s = session();
    for (int f = 0; f < 3; ++f) ASSERT_TRUE(s->get_field(f)->is_parallelizable());
  }
  for (Large pick : {7u, 42u, 133u}) {
    SCOPED_TRACE(pick);
    std::vector<std::string> q(3);
    for (int f = 0; f < 3; ++f) q[(size_t)f] = *values_of(pick, kColumn[f]).begin();
    auto run = [&](int parallel, bool one_by_one) {
      DastParallelResource::set_single_field_parallel(parallel);
      auto s = session();
      SelectState st;
      if (one_by_one) {
        for (int f = 0; f < 3; ++f) {
          EXPECT_EQ(s->update(s->get_field_name(f), q[(size_t)f].c_str(), DastOptions::APPROX, 0), 0);
          EXPECT_EQ(s->select(s->get_field_name(f)), 0);
        }
      } else {
        DareMultiQuery mq(s->get_num_fields());
        for (int f = 0; f < 3; ++f) {
          mq.set_query(f, q[(size_t)f].c_str());
          mq.set_mode(f, DastOptions::APPROX);
        }
        EXPECT_EQ(s->multi_select(&mq), 0);
        // Selected together: one event for all.
        EXPECT_EQ(s->get_field(0)->get_event(), s->get_field(2)->get_event());
      }
      st.context = context_of(s.get());
      for (int f = 0; f < 3; ++f) st.statuses.push_back(s->get_field(f)->get_status());
      if (!one_by_one)
        for (int f = 0; f < 3; ++f) st.events.push_back(s->get_field(f)->get_event());
      std::unique_ptr<DastResult> res(count(s.get(), "city"));
      if (res) st.city_counts = cands_of(res.get(), 2);
      return st;
    };
    SelectState one = run(0, false);
    SelectState many = run(1, false);
    EXPECT_EQ(one, many);
    EXPECT_FALSE(one.context.empty());
    EXPECT_TRUE(std::find(one.context.begin(), one.context.end(), pick) != one.context.end());
    EXPECT_EQ(one.statuses, std::vector<int>(3, DareSessionField::IS_CONTEXT));
    SelectState single = run(0, true);
    EXPECT_EQ(single.context, one.context);
    EXPECT_EQ(single.city_counts, one.city_counts);
  }
  DastParallelResource::set_single_field_parallel(before);
}

}  // namespace
