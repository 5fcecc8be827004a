// Unit tests of the fixed-form evaluation on small cases whose answer is
// known: fields without base field whose candidates carry record ids (so
// every hit is placed by hand), and a small base with interval fields whose
// records are laid out in known string runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/dare/dare_evaluate.h"
#include "kernel/dare/dare_field.h"
#include "kernel/dare/dare_logic.h"
#include "kernel/dare/dare_logic_eval.h"
#include "kernel/dare/dare_session_field.h"
#include "kernel/dare/test/dare_person_eval.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_method.h"
#include "kernel/dast/dast_parallel.h"
#include "kernel/dast/dast_record_base_ids.h"
#include "kernel/dast/test/dast_person_base.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_trace.h"
#include "kernel/zod/zod_wrap.h"

namespace {

// Scores stored strings from a table; unknown strings score `other`.
class TableQuery : public TeraQuery {
public:
  explicit TableQuery(std::map<std::string, int> t, int other = 0, bool empty = false)
      : table(std::move(t)), otherQual(other), emptyQuery(empty) {}
  int is_empty() override { return emptyQuery; }
  int compare(const char* ref) override {
    auto it = table.find(ref != nullptr ? ref : "");
    return it == table.end() ? otherQual : it->second;
  }
  int compare(Large) override { return NOT_SUPPORTED; }

  std::map<std::string, int> table;
  int otherQual;
  bool emptyQuery;
};

// One candidate: a quality and the record ids it carries.
struct Cand {
  int quality;
  std::vector<Large> records;
};

// A graph of one result whose candidates carry record ids directly.
TeraScanGraph* graph_of(const std::vector<Cand>& cands) {
  TeraResult* r = new TeraResult("q", 0, 1000000, 255, nullptr);
  for (const Cand& c : cands) {
    Large* ids = static_cast<Large*>(r->alloc(sizeof(Large) * c.records.size()));
    std::copy(c.records.begin(), c.records.end(), ids);
    // Id lists of candidates are ascending.
    std::sort(ids, ids + c.records.size());
    r->add(c.quality, new TeraCand(int(c.records.size()), ids, r->attach("c")));
  }
  r->set_resolved();
  return new TeraScanGraph(r, "q", 0);
}

// Plays the session's part: session fields, their evaluation fields, the
// logic and the scan graphs.
class Session {
public:
  explicit Session(const char* logic_text) {
    EXPECT_EQ(logic.parse(logic_text, false, ZodReporter::null()), 0) << logic_text;
  }
  ~Session() {
    for (auto& f : fields)
      f->set_field_graph(nullptr);
    for (TeraScanGraph* g : graphs)
      g->unref();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // A field in the logic named `name`; without `bfield` it has no base
  // field. Its base value is `base` (a score); `query` is taken over.
  DareField* add(const char* name, int weight, TeraScanGraph* graph, TeraQuery* query, int base = 0,
                 int bfield_id = -1, DastBaseFieldRecall* bfield = nullptr) {
    const int id = int(fields.size());
    configs.emplace_back(new DareSessionFieldConfig(name, id, bfield_id, logic.get_logic_id(name)));
    fields.emplace_back(new DareField(bfield_id, bfield, configs.back().get(), 1000));
    DareField* f = fields.back().get();
    f->set_weight(weight);
    EXPECT_EQ(f->update_rescale(), 0);
    f->set_logic_id(logic.get_logic_id(name));
    if (graph != nullptr) {
      graphs.push_back(graph);
      f->set_field_graph(graph);
    }
    if (query != nullptr) {
      EXPECT_EQ(f->set_eval_query(query), 0);
    }
    f->set_base_value(base);
    ptrs.push_back(f);
    return f;
  }

  DareLogicConfig logic;
  std::vector<std::unique_ptr<DareSessionFieldConfig>> configs;
  std::vector<std::unique_ptr<DareField>> fields;
  std::vector<DareField*> ptrs;
  std::vector<TeraScanGraph*> graphs;
};

// Sets the number of evaluation parts while it lives.
class Parts {
public:
  explicit Parts(int n) : saved(DastParallelResource::get_multifield_eval_parts()) {
    DastParallelResource::set_multifield_eval_parts(n);
  }
  ~Parts() { DastParallelResource::set_multifield_eval_parts(saved); }
  Parts(const Parts&) = delete;
  Parts& operator=(const Parts&) = delete;

private:
  int saved;
};

// Sets a trace switch while it lives.
class Trace {
public:
  Trace(const char* name, int v) : traceName(name) { ZodTracer::set(name, v); }
  ~Trace() { ZodTracer::set(traceName, 0); }
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

private:
  const char* traceName;
};

// Quality -> records, and quality -> candidate strings, of a result.
std::map<int, std::vector<Large>> records_by_quality(const TeraResult* r) {
  std::map<int, std::vector<Large>> out;
  for (const TeraCandGroup* g = r->candGroups; g != nullptr; g = g->nextGroup)
    for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
      const Large* ids = nullptr;
      int n = c->get(&ids);
      for (int k = 0; k < n; ++k)
        out[g->candValue].push_back(ids[k]);
    }
  return out;
}

std::vector<std::string> strings_of(const TeraResult* r) {
  std::vector<std::string> out;
  for (const TeraCandGroup* g = r->candGroups; g != nullptr; g = g->nextGroup)
    for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand)
      out.push_back(c->repString != nullptr ? c->repString : "(null)");
  return out;
}

// Bases shared by the tests: persons with 999 and 2,999 records (1,000 and
// 3,000 record ids).
class EvaluateTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    small = new dast_test::BuiltPersons(999, 3);
    large = new dast_test::BuiltPersons(2999, 4);
  }
  static void TearDownTestSuite() {
    delete small;
    delete large;
    small = large = nullptr;
  }

  // A new result with the combination's limits, filled by one evaluation.
  std::unique_ptr<TeraResult> run(Session& s, const DastBaseRecall* base, bool strings, int* rc,
                                  int min_conf = 190, int num = 50, GrandMask filter = GrandMask(),
                                  const DastInfoList* context = nullptr, int abstraction = 0,
                                  int run_limit = 10) {
    std::unique_ptr<TeraResult> r(new TeraResult("q", min_conf, num, 255, nullptr));
    DareEvaluate ev(r.get(), int(s.ptrs.size()), s.ptrs.data(), &s.logic, abstraction, context, filter,
                    strings);
    *rc = ev.init_parallel_parts(base);
    if (*rc >= 0)
      *rc = ev.do_evaluation(run_limit);
    return r;
  }

  static dast_test::BuiltPersons* small;
  static dast_test::BuiltPersons* large;
};

dast_test::BuiltPersons* EvaluateTest::small = nullptr;
dast_test::BuiltPersons* EvaluateTest::large = nullptr;

TEST_F(EvaluateTest, FieldsWithoutQueryLeaveTheResultEmpty) {
  Session s("(A&B)");
  s.add("A", 100, graph_of({{255, {3, 4}}}), nullptr);
  s.add("B", 100, nullptr, nullptr);
  int rc = -1;
  auto r = run(s, small->base, false, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(r->candGroups, nullptr);
}

TEST_F(EvaluateTest, BadCallsAreRefused) {
  zod_test::ScopedCollect quiet;
  Session s("(A)");
  s.add("A", 100, graph_of({{255, {3}}}), new TableQuery({}));
  TeraResult r("q", 190, 50, 255, nullptr);
  {
    DareEvaluate ev(&r, 1, s.ptrs.data(), &s.logic, 0, nullptr, GrandMask(), false);
    EXPECT_EQ(ev.init_parallel_parts(nullptr), -1);
    EXPECT_EQ(ev.do_evaluation(10), -1);  // no parts
  }
  {
    DareField* fields[2] = {s.ptrs[0], nullptr};
    DareEvaluate ev(&r, 2, fields, &s.logic, 0, nullptr, GrandMask(), false);
    ASSERT_EQ(ev.init_parallel_parts(small->base), 1);
    EXPECT_EQ(ev.do_evaluation(10), -1);
  }
  {
    DareEvaluate ev(&r, 1, s.ptrs.data(), nullptr, 0, nullptr, GrandMask(), false);
    ASSERT_EQ(ev.init_parallel_parts(small->base), 1);
    EXPECT_EQ(ev.do_evaluation(10), -1);
  }
  EXPECT_EQ(r.candGroups, nullptr);
}

TEST_F(EvaluateTest, ThresholdIsMinimumConfidenceTimesTotalWeight) {
  Session s("(A&B)");
  s.add("A", 100, graph_of({{255, {3}}}), new TableQuery({}));
  s.add("B", 200, graph_of({{255, {3}}}), new TableQuery({}));
  TeraResult r("q", 190, 50, 255, nullptr);
  DareEvaluate ev(&r, 2, s.ptrs.data(), &s.logic, 0, nullptr, GrandMask(), false);
  ASSERT_EQ(ev.init_parallel_parts(small->base), 1);
  ASSERT_EQ(ev.do_evaluation(10), 0);
  EXPECT_EQ(ev.totalWeight, 300);
  EXPECT_EQ(ev.curThreshold, 57000);
  EXPECT_EQ(records_by_quality(&r), (std::map<int, std::vector<Large>>{{255, {3}}}));
}

TEST_F(EvaluateTest, FourPartsSplitTheRecordsEvenly) {
  Parts parts(4);
  Session s("(A)");
  s.add("A", 100, graph_of({{255, {3}}}), new TableQuery({}));
  TeraResult r("q", 190, 50, 255, nullptr);
  DareEvaluate ev(&r, 1, s.ptrs.data(), &s.logic, 0, nullptr, GrandMask(), false);
  ASSERT_EQ(small->base->get_num_records(), 1000u);
  ASSERT_EQ(ev.init_parallel_parts(small->base), 4);
  EXPECT_EQ(std::vector<Large>(ev.partOffsets, ev.partOffsets + 5),
            (std::vector<Large>{0, 250, 500, 750, 1000}));
}

TEST_F(EvaluateTest, CollectorGivesOneCandidatePerQualityRecordsAscending) {
  for (int n : {1, 3}) {
    Parts parts(n);
    Session s("(A)");
    s.add("A", 100, graph_of({{255, {9, 3, 700}}, {254, {8, 4}}, {100, {5}}}), new TableQuery({}));
    int rc = -1;
    auto r = run(s, small->base, false, &rc);
    ASSERT_EQ(rc, 0);
    r->high_first();
    EXPECT_EQ(strings_of(r.get()), (std::vector<std::string>{"255", "254"})) << n;
    EXPECT_EQ(records_by_quality(r.get()),
              (std::map<int, std::vector<Large>>{{255, {3, 9, 700}}, {254, {4, 8}}}))
        << n;
  }
}

// Lists are made at a quality's first hit and grow past their first room;
// a merge adds the other's hits.
TEST(QualCandCollector, ListsGrowAndMerge) {
  QualCandCollector mine, theirs;
  std::vector<Large> many;
  for (Large r = 100; r > 60; --r) {
    ASSERT_EQ(mine.add_hit(200, r), 0);
    many.push_back(r);
  }
  ASSERT_EQ(theirs.add_hit(200, 7), 0);
  ASSERT_EQ(theirs.add_hit(17, 3), 0);
  EXPECT_EQ(mine.add_hit(256, 1), -1);
  EXPECT_EQ(mine.add_hit(-1, 1), -1);
  ASSERT_EQ(mine.merge(&theirs), 0);
  EXPECT_EQ(mine.get_num_cands(200), 41);
  EXPECT_EQ(mine.get_num_cands(17), 1);
  EXPECT_EQ(mine.get_num_cands(0), 0);
  TeraResult r("q", 0, 1000, 255, nullptr);
  ASSERT_EQ(mine.create_candidate(&r), 0);
  many.push_back(7);
  std::sort(many.begin(), many.end());
  EXPECT_EQ(records_by_quality(&r), (std::map<int, std::vector<Large>>{{200, many}, {17, {3}}}));
}

TEST_F(EvaluateTest, DisabledCollectorGivesOneCandidatePerRecordWithSeparators) {
  Trace off("EVALUATE_DISABLE_QUAL_CAND_COLLECTOR", 1);
  Session s("(A&B&C)");
  s.add("A", 100, graph_of({{255, {3, 5}}}), new TableQuery({}));
  s.add("B", 100, graph_of({{255, {3, 5}}}), new TableQuery({}));
  s.add("C", 100, graph_of({{255, {3, 5}}}), new TableQuery({}));
  int rc = -1;
  auto r = run(s, small->base, false, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(strings_of(r.get()), (std::vector<std::string>{";;", ";;"}));
  EXPECT_EQ(records_by_quality(r.get()), (std::map<int, std::vector<Large>>{{255, {3, 5}}}));
}

TEST_F(EvaluateTest, RecordZeroIsNeverEvaluated) {
  Session s("(A)");
  s.add("A", 100, graph_of({{255, {0, 5}}}), new TableQuery({}));
  int rc = -1;
  auto r = run(s, small->base, false, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(records_by_quality(r.get()), (std::map<int, std::vector<Large>>{{255, {5}}}));
}

TEST_F(EvaluateTest, FilterFieldKeepsOnlyItsRecords) {
  for (int n : {1, 2}) {
    Parts parts(n);
    Session s("(A&F)");
    std::vector<Large> all;
    for (Large r = 1; r <= 10; ++r)
      all.push_back(r * 90);
    s.add("A", 100, graph_of({{255, all}}), new TableQuery({}));
    // A high base value: only the filter's miss keeps the other records out.
    DareField* f = s.add("F", 100, graph_of({{255, {90, 180, 540}}}), new TableQuery({}), 255);
    ASSERT_EQ(f->set_shape_name("FILTER"), 0);
    ASSERT_EQ(f->update_rescale(), 0);
    GrandMask filter;
    filter.set(f->get_array_id());
    int rc = -1;
    auto r = run(s, small->base, false, &rc, 190, 50, filter);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(records_by_quality(r.get()), (std::map<int, std::vector<Large>>{{255, {90, 180, 540}}}))
        << n;
  }
}

TEST_F(EvaluateTest, PartOutsideTheContextIsSkipped) {
  Parts parts(2);
  Session s("(A)");
  s.add("A", 100, graph_of({{255, {10, 20, 600}}}), new TableQuery({}));
  Large* ids = new Large[2]{10, 20};
  DastInfoList context(2, ids, false);
  TeraResult r("q", 190, 50, 255, nullptr);
  DareEvaluate ev(&r, 1, s.ptrs.data(), &s.logic, 0, &context, GrandMask(), false);
  ASSERT_EQ(ev.init_parallel_parts(small->base), 2);
  ASSERT_EQ(ev.do_evaluation(10), 0);
  EXPECT_EQ(ev.contextStart[0], 10);
  EXPECT_EQ(ev.contextStart[1], -1);
  EXPECT_EQ(records_by_quality(&r), (std::map<int, std::vector<Large>>{{255, {10, 20}}}));
  delete[] ids;
}

TEST_F(EvaluateTest, TimeLimitZeroStopsAtTheThousandthInterval) {
  std::vector<Large> all;
  for (Large r = 1; r < 3000; ++r)
    all.push_back(r);
  Session s("(A)");
  s.add("A", 100, graph_of({{255, all}}), new TableQuery({}));
  zod_test::ScopedCollect quiet;
  int rc = -1;
  auto r = run(s, large->base, false, &rc, 190, 50, GrandMask(), nullptr, 0, 0);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(records_by_quality(r.get())[255].size(), 999u);
  EXPECT_NE(quiet.collect.joined().find("Time limit has been reached"), std::string::npos);
}

// A base of 299 records with interval fields in string runs: REGION "Amber"
// (99 records), "Bronze" and "Copper" (100 each); CITY "Able" with Amber,
// "Zeta" with Copper, and within Bronze "Alpha" (30), "Beta" (40) and
// "Gamma" (30). The build orders the records by its own rule; the layout is
// read back from the base.
class RunBase {
public:
  RunBase() {
    const std::string src = dir.file("runs.txt");
    {
      std::ofstream out(src);
      for (Large r = 1; r < 300; ++r)
        out << (r < 100 ? "Amber" : r < 200 ? "Bronze" : "Copper") << '\t'
            << (r < 100 ? "Able" : r < 130 ? "Alpha" : r < 170 ? "Beta" : r < 200 ? "Gamma" : "Zeta") << '\n';
    }
    const char* names[] = {"REGION", "CITY"};
    base = new DastBase(2, names, nullptr, "unset", dir.path().c_str(), "utf-8", 0, 0, "v1", 0, 0);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(base->assign(names[i], "ADVANCED|OPTIMIZED|FULL|ORIGINAL", 0, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, -1, ZodReporter::null(), 0),
                0);
      DastBaseMethod* m = MagicConstructor<DastBaseMethod>::create("EDIT");
      EXPECT_NE(m, nullptr);
      EXPECT_EQ(m->configure_build_options("-filter 0", nullptr), 0);
      EXPECT_EQ(m->configure_recall_options("-min_value 200"), 0);
      EXPECT_EQ(base->configure_field(names[i], m), i);
    }
    zod_test::ScopedCollect quiet;
    EXPECT_EQ(base->make(src.c_str(), "FULL", nullptr, nullptr, nullptr, &quiet.collect), 0);
    EXPECT_EQ(base->make_all_access(&quiet.collect), 0);
    ZodAttach at;
    for (int f = 0; f < 2; ++f) {
      values[f].assign(1, "");
      for (Large r = 1; r < base->get_num_records(); ++r) {
        Large from = 0, to = 0;
        const char* v = base->get_field(f)->get_string_by_recordid(r, &from, &to, &at,
                                                                   static_cast<AliasDisplay>(DastOptions::ALL));
        values[f].push_back(v != nullptr ? v : "");
      }
    }
  }
  ~RunBase() { base->destroy(); }
  RunBase(const RunBase&) = delete;
  RunBase& operator=(const RunBase&) = delete;

  // The records [first, last] holding `value` in field f.
  std::pair<Large, Large> run(int f, const std::string& value) const {
    Large first = 0, last = 0;
    for (Large r = 1; r < values[f].size(); ++r)
      if (values[f][r] == value) {
        if (first == 0)
          first = r;
        last = r;
      }
    return {first, last + 1};
  }
  // The field's recall of `query` as a scan graph.
  TeraScanGraph* recall(int field, const char* query) const {
    return base->get_field(field)->full_scan_resolve(DastOptions::APPROX, query, nullptr, 0, 0,
                                                     ZodReporter::null());
  }

  zod_test::TempDir dir;
  DastBase* base = nullptr;
  std::vector<std::string> values[2];  // per field, per record
};

std::vector<Large> range_of(std::pair<Large, Large> run) {
  std::vector<Large> v;
  for (Large x = run.first; x < run.second; ++x)
    v.push_back(x);
  return v;
}

class EvaluateRunsTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { runs = new RunBase(); }
  static void TearDownTestSuite() {
    delete runs;
    runs = nullptr;
  }

  // REGION recalled as "Bronze", CITY re-evaluated: Alpha 200, Beta 255,
  // Gamma 100.
  static void add_region_city(Session& s) {
    s.add("REGION", 100, runs->recall(0, "Bronze"), new TableQuery({}), 0, 0, runs->base->get_field(0));
    s.add("CITY", 100, nullptr, new TableQuery({{"Alpha", 200}, {"Beta", 255}, {"Gamma", 100}}), 0, 1,
          runs->base->get_field(1));
  }

  // REGION recalled as "Bronze"; CITY re-evaluated (without a scan graph
  // it is secondary: its base is the minimum, 100): Beta 255, Gamma 25. The
  // lists are swept and the store emptied: a test hands the intervals in
  // itself.
  struct HandFed {
    Session s{"(REGION&CITY)"};
    TeraResult r{"q", 100, 1000, 255, nullptr};
    std::unique_ptr<DareEvaluate> ev;
    std::vector<char> mem;
    HitSlots* hit = nullptr;

    HandFed() {
      s.add("REGION", 100, runs->recall(0, "Bronze"), new TableQuery({}), 0, 0, runs->base->get_field(0));
      s.add("CITY", 100, nullptr, new TableQuery({{"Beta", 255}, {"Gamma", 25}}), 0, 1, runs->base->get_field(1));
      ev = std::make_unique<DareEvaluate>(&r, 2, s.ptrs.data(), &s.logic, 0, nullptr, GrandMask(), false);
      EXPECT_EQ(ev->init_parallel_parts(runs->base), 1);
      EXPECT_EQ(ev->prepare(), 0);
      EXPECT_EQ(ev->optimize_logic(), 0);
      EXPECT_EQ(ev->push_and_collect(), 0);
      while (ev->intervalHeap->take_best(false) != nullptr) {
      }
      mem.resize(HitSlots::get_size(ev->evalLogic->numSlots));
      hit = reinterpret_cast<HitSlots*>(mem.data());
    }
    // `hit` made the interval of record `rec` alone, REGION at `region` and
    // CITY open; its value.
    int interval(Large rec, int region) {
      hit->from = rec;
      hit->to = rec + 1;
      ev->evalLogic->init_slots(hit->get_slots());
      ev->evalLogic->update_leaf(hit->get_slots(), s.ptrs[0]->get_logic_id(), region);
      return ev->evalLogic->get_total_value(hit->get_slots());
    }
  };

  static RunBase* runs;
};

RunBase* EvaluateRunsTest::runs = nullptr;

TEST_F(EvaluateRunsTest, BaseKeepsEveryValueInOneRun) {
  ASSERT_EQ(runs->base->get_num_records(), 300u);
  const std::pair<Large, Large> bronze = runs->run(0, "Bronze");
  EXPECT_EQ(bronze.second - bronze.first, 100u);
  for (const char* c : {"Alpha", "Beta", "Gamma"}) {
    auto r = runs->run(1, c);
    EXPECT_GE(r.first, bronze.first) << c;
    EXPECT_LE(r.second, bronze.second) << c;
    for (Large x = r.first; x < r.second; ++x)
      ASSERT_EQ(runs->values[1][x], c) << x;
  }
  EXPECT_TRUE(runs->base->get_field(0)->has_intervals());
  EXPECT_TRUE(runs->base->get_field(1)->has_intervals());
}

// The REGION hit covers the Bronze run; CITY, re-evaluated, splits it where
// its strings change, each piece with its own value.
TEST_F(EvaluateRunsTest, IntervalIsSplitAtTheStringRunsOfTheReevaluatedField) {
  Session s("(REGION&CITY)");
  add_region_city(s);
  TeraResult r("q", 0, 1000, 255, nullptr);
  // With an abstraction every record of a finished interval is reported.
  DareEvaluate ev(&r, 2, s.ptrs.data(), &s.logic, 1, nullptr, GrandMask(), false);
  ASSERT_EQ(ev.init_parallel_parts(runs->base), 1);
  ASSERT_EQ(ev.do_evaluation(10), 0);
  EXPECT_TRUE(ev.fieldIsInterval.is_set(1));
  EXPECT_EQ(records_by_quality(&r), (std::map<int, std::vector<Large>>{
                                        {(25500 + 20000) / 200, range_of(runs->run(1, "Alpha"))},
                                        {255, range_of(runs->run(1, "Beta"))},
                                        {(25500 + 10000) / 200, range_of(runs->run(1, "Gamma"))}}));
}

// Without an abstraction each run of equal strings shows once, whatever
// part border cuts it.
TEST_F(EvaluateRunsTest, RunsAreReportedOnceOnAnyNumberOfParts) {
  for (bool strings : {false, true}) {
    std::string first;
    for (int n : {1, 2, 3, 4, 8}) {
      Parts parts(n);
      Session s("(REGION&CITY)");
      add_region_city(s);
      TeraResult r("q", 0, 1000, 255, nullptr);
      DareEvaluate ev(&r, 2, s.ptrs.data(), &s.logic, 0, nullptr, GrandMask(), strings);
      ASSERT_EQ(ev.init_parallel_parts(runs->base), n);
      ASSERT_EQ(ev.do_evaluation(10), 0);
      r.high_first();
      std::string shown;
      for (const auto& [q, recs] : records_by_quality(&r)) {
        shown += std::to_string(q) + ":";
        for (Large x : recs)
          shown += " " + std::to_string(x);
        shown += "\n";
      }
      for (const std::string& t : strings_of(&r))
        shown += t + "\n";
      if (n == 1) {
        first = shown;
        EXPECT_EQ(records_by_quality(&r), (std::map<int, std::vector<Large>>{
                                              {227, {runs->run(1, "Alpha").first}},
                                              {255, {runs->run(1, "Beta").first}},
                                              {177, {runs->run(1, "Gamma").first}}}));
      } else {
        EXPECT_EQ(shown, first) << n << " parts";
      }
    }
  }
}

// With an abstraction a display string shows once, at its best quality, and
// among equal qualities with its smallest record.
TEST_F(EvaluateRunsTest, DeduplicationKeepsBestQualityThenSmallestRecord) {
  const Large a = runs->run(1, "Alpha").first, b = runs->run(1, "Beta").first;
  for (int abstraction : {0, 1}) {
    for (int n : {1, 4}) {
      Parts parts(n);
      Session s("(REGION&CITY&Y)");
      s.add("REGION", 100, nullptr, nullptr, 0, 0, runs->base->get_field(0));
      s.add("CITY", 100, nullptr, nullptr, 0, 1, runs->base->get_field(1));
      s.add("Y", 100, graph_of({{240, {a + 1}}, {230, {a}}, {235, {b + 7, b + 3}}, {250, {b + 20}}}),
            new TableQuery({}));
      TeraResult r("q", 190, 50, 255, nullptr);
      DareEvaluate ev(&r, 3, s.ptrs.data(), &s.logic, abstraction, nullptr, GrandMask(), true);
      ASSERT_EQ(ev.init_parallel_parts(runs->base), n);
      ASSERT_EQ(ev.do_evaluation(10), 0);
      r.high_first();
      if (abstraction) {
        EXPECT_EQ(records_by_quality(&r), (std::map<int, std::vector<Large>>{{250, {b + 20}}, {240, {a + 1}}}))
            << n;
        EXPECT_EQ(strings_of(&r), (std::vector<std::string>{"Bronze;Beta;", "Bronze;Alpha;"}));
      } else {
        EXPECT_EQ(records_by_quality(&r), (std::map<int, std::vector<Large>>{
                                              {250, {b + 20}}, {240, {a + 1}}, {235, {b + 3, b + 7}}, {230, {a}}}))
            << n;
      }
    }
  }
}

TEST_F(EvaluateRunsTest, DedupAmongEqualQualitiesTakesTheSmallestRecord) {
  const Large b = runs->run(1, "Beta").first;
  for (int n : {1, 2, 8}) {
    Parts parts(n);
    Session s("(CITY&Y)");
    s.add("CITY", 100, nullptr, nullptr, 0, 1, runs->base->get_field(1));
    s.add("Y", 100, graph_of({{235, {b + 38, b + 5, b + 1, b + 30}}}), new TableQuery({}));
    TeraResult r("q", 190, 50, 255, nullptr);
    DareEvaluate ev(&r, 2, s.ptrs.data(), &s.logic, 1, nullptr, GrandMask(), true);
    ASSERT_EQ(ev.init_parallel_parts(runs->base), n);
    ASSERT_EQ(ev.do_evaluation(10), 0);
    EXPECT_EQ(records_by_quality(&r), (std::map<int, std::vector<Large>>{{235, {b + 1}}})) << n;
  }
}

// A field whose logic id the logic does not have takes no part in the
// evaluation (and no array is read at that id).
TEST_F(EvaluateRunsTest, FieldOutsideTheLogicIsLeftOut) {
  Session s("(REGION&CITY)");
  add_region_city(s);
  DareField* c = s.ptrs[1];
  for (int lid : {-1, 7, 1000}) {
    c->set_logic_id(lid);
    TeraResult r("q", 0, 1000, 255, nullptr);
    DareEvaluate ev(&r, 2, s.ptrs.data(), &s.logic, 0, nullptr, GrandMask(), false);
    ASSERT_EQ(ev.init_parallel_parts(runs->base), 1);
    ASSERT_EQ(ev.do_evaluation(10), 0) << lid;
    EXPECT_TRUE(ev.fieldInhibitEval.is_set(1)) << lid;
    // REGION alone scores the Bronze run perfect; it shows once per CITY
    // string (CITY stays displayed).
    std::vector<Large> firsts = {runs->run(1, "Alpha").first, runs->run(1, "Beta").first,
                                 runs->run(1, "Gamma").first};
    std::sort(firsts.begin(), firsts.end());
    EXPECT_EQ(records_by_quality(&r), (std::map<int, std::vector<Large>>{{255, firsts}})) << lid;
  }
}

// A one-record interval whose open field re-evaluates to a perfect score is
// finished at once; one that falls below half its base contribution goes
// back into the store with its lower value.
TEST_F(EvaluateRunsTest, OneRecordIntervalIsFinishedOrPutBack) {
  HandFed h;
  DareEvaluate& ev = *h.ev;
  ZodContainer container(10000);
  DareEvaluate::EvalData part;
  part.numFields = 2;
  part.dareFields = h.s.ptrs.data();
  part.memContainer = &container;
  const int city = h.s.ptrs[1]->get_logic_id();
  auto one = [&](Large rec) {
    h.interval(rec, 25500);
    return ev.simple_reeval(h.hit, &part, city, h.hit->get_slots());
  };
  const Large beta = runs->run(1, "Beta").first, gamma = runs->run(1, "Gamma").first;
  ASSERT_EQ(one(beta), 0);
  EXPECT_EQ(ev.qualCands->get_num_cands(255), 1);
  EXPECT_EQ(ev.intervalHeap->take_best(false), nullptr);
  ASSERT_EQ(one(gamma), 0);
  HitSlots* back = ev.intervalHeap->take_best(false);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->from, gamma);
  EXPECT_EQ(back->to, gamma + 1);
  EXPECT_EQ(ev.evalLogic->get_total_value(back->get_slots()), 25500 + 2500);
  EXPECT_EQ(ev.qualCands->get_num_cands(140), 0);
}

// A parallel part's own put-back can lie above the block it takes from
// store 0 (the best store 0 had left when the part last looked): the block
// alone would end the part below the threshold with the put-back unread.
TEST_F(EvaluateRunsTest, APartsOwnPutBacksBoundItsStop) {
  HandFed h;
  DareEvaluate& ev = *h.ev;
  ev.stopSlack = 0;
  // The result's least quality over all fields' weight.
  ev.curThreshold = std::max(ev.curThreshold, 100 * ev.totalWeight);
  const Large beta = runs->run(1, "Beta").first, gamma = runs->run(1, "Gamma").first;
  // Store 0: a record that cannot reach the threshold.
  const int low = h.interval(gamma, 0);
  ASSERT_LT(low, ev.curThreshold);
  ASSERT_EQ(ev.intervalHeap->add(h.hit, low), 0);
  // The part's own store: one that reaches it.
  std::unique_ptr<HitSlotsHeap::IntersectedHeap> own = ev.intervalHeap->make_own_store();
  ASSERT_NE(own, nullptr);
  const int high = h.interval(beta, 25500);
  ASSERT_GE(high, ev.curThreshold);
  ASSERT_EQ(own->add(h.hit, high, false), 0);

  ZodContainer container(10000);
  DareEvaluate::EvalData part;
  part.numFields = 2;
  part.dareFields = h.s.ptrs.data();
  part.memContainer = &container;
  part.ownStore = own.get();
  part.runValues.resize(2);
  part.recordTables.resize(2);
  ev.threadSafeMode = 1;
  ASSERT_EQ(ev.evaluate_intervals(nullptr, 10, &part), 0);
  ev.threadSafeMode = 0;
  EXPECT_EQ(ev.qualCands->get_num_cands(255), 1);
  EXPECT_TRUE(own->is_empty());
}

TEST_F(EvaluateRunsTest, EqualIntervalsWhenDisplayedRunsEndTogether) {
  Session s("(REGION&CITY)");
  add_region_city(s);
  TeraResult r("q", 0, 1000, 255, nullptr);
  DareEvaluate ev(&r, 2, s.ptrs.data(), &s.logic, 0, nullptr, GrandMask(), false);
  ASSERT_EQ(ev.prepare(), 0);
  DareEvaluate::EvalData part;
  part.numFields = 2;
  part.dareFields = s.ptrs.data();
  // Amber and Able cover the same records; Bronze holds three cities.
  EXPECT_EQ(ev.is_equal_intervals(&part, runs->run(0, "Amber").first), 1);
  const Large alpha = runs->run(1, "Alpha").first, beta = runs->run(1, "Beta").first;
  const Large bronze_end = runs->run(0, "Bronze").second;
  const Large last_city = std::max({alpha, beta, runs->run(1, "Gamma").first});
  EXPECT_EQ(ev.is_equal_intervals(&part, std::min(alpha, beta)), 0);
  EXPECT_EQ(ev.is_equal_intervals(&part, last_city), 1);
  EXPECT_LT(last_city, bronze_end);
}

// The value of a record in a field, by the field's kind.
TEST_F(EvaluateTest, FieldValueByKindOfField) {
  const int first = dast_test::FIRST;
  Large empty = 0, full = 0;
  for (Large r = 1; r < small->num_records() && (empty == 0 || full == 0); ++r)
    (small->value(r, first).empty() ? empty : full) = r;
  ASSERT_NE(empty, 0u);
  ASSERT_NE(full, 0u);
  Session s("(FIRST&B)");
  DareField* f = s.add("FIRST", 100, nullptr, new TableQuery({}), 0, first, small->base->get_field(first));
  s.configs[0]->reevalMode = DareSessionFieldConfig::PRIMARY_ONLY;
  f->set_empty_qual(200);
  DareField* b = s.add("B", 100, nullptr, new TableQuery({}, 0), 0);
  TeraResult r("q", 190, 50, 255, nullptr);
  GrandMask filter;
  filter.set(b->get_array_id());
  DareEvaluate ev(&r, 2, s.ptrs.data(), &s.logic, 0, nullptr, filter, false);
  ASSERT_EQ(ev.prepare(), 0);
  DareEvaluate::EvalData part;
  part.numFields = 2;
  part.dareFields = s.ptrs.data();
  // A primary-only field without a hit: the empty score for an empty value,
  // else the score of quality 0.
  EXPECT_TRUE(ev.fieldIsPrimaryOnly.is_set(0));
  EXPECT_EQ(ev.field_value(&part, 0, empty), 200 * 100);
  EXPECT_EQ(ev.field_value(&part, 0, full), 0);
  // A filter field scoring 0 keeps the record out.
  EXPECT_EQ(ev.field_value(&part, 1, full), DareField::FILTER_MISS);
  // Indexes outside the fields give nothing.
  EXPECT_EQ(ev.field_value(&part, 2, full), 0);
  EXPECT_EQ(ev.field_value(&part, -1, full), 0);
}

// A field of runs keeps the value it found for a base id for every record
// of that base id, wherever it lies, and finds a record's run only when
// asked to: in any order and either way, each record answers as it does to
// a part that has seen nothing before.
TEST_F(EvaluateTest, RunFieldValuesAnswerAsWithoutACacheInAnyOrder) {
  int tables = 0;
  for (int field : {dast_test::STREET, dast_test::POSTCODE, dast_test::CITY}) {
    std::map<std::string, int> quality;
    for (Large r = 1; r < small->num_records(); ++r)
      quality.emplace(small->value(r, field), 60 + int(quality.size() * 37 % 196));
    Session s("(F&B)");
    s.add("F", 100, nullptr, new TableQuery(quality), 0, field, small->base->get_field(field));
    s.add("B", 100, nullptr, new TableQuery({}, 0), 0);
    TeraResult r("q", 0, 50, 255, nullptr);
    DareEvaluate ev(&r, 2, s.ptrs.data(), &s.logic, 0, nullptr, GrandMask(), false);
    ASSERT_EQ(ev.prepare(), 0);
    ASSERT_TRUE(ev.fieldHasRuns.is_set(0)) << field;
    auto part_of = [&](DareEvaluate::EvalData* part) {
      part->numFields = 2;
      part->dareFields = s.ptrs.data();
      part->runValues.resize(2);
      part->recordTables.resize(2);
    };
    DareEvaluate::EvalData cached;
    part_of(&cached);
    std::vector<Large> order;
    for (Large rec = 1; rec < small->num_records(); ++rec)
      order.push_back(rec);
    std::mt19937 rng{uint32_t(field)};
    std::shuffle(order.begin(), order.end(), rng);
    // Neighbours as well: the cached run answers them.
    for (size_t k = 0; k + 1 < order.size(); k += 5)
      order.insert(order.begin() + long(k) + 1, std::min(order[k] + 1, small->num_records() - 1));
    std::set<int> values;
    const auto* base_field = dynamic_cast<const DastBaseField*>(small->base->get_field(field));
    ASSERT_NE(base_field, nullptr);
    const DastRecordBaseIds* table = base_field->record_ids();
    for (size_t k = 0; k < order.size(); ++k) {
      DareEvaluate::EvalData fresh;
      part_of(&fresh);
      const int expected = ev.field_value(&fresh, 0, order[k]);
      ASSERT_EQ(ev.field_value(&cached, 0, order[k], k % 3 == 0), expected) << field << " record " << order[k];
      values.insert(expected);
    }
    EXPECT_GT(values.size(), 2u) << field;
    tables += table != nullptr;
  }
  // At least one field answers from its table of base ids.
  EXPECT_GT(tables, 0);
}

// What a result shows, group by group: quality, strings and record ids.
std::string shown(const TeraResult* r) {
  std::string out;
  for (const TeraCandGroup* g = r->candGroups; g != nullptr; g = g->nextGroup) {
    out += std::to_string(g->candValue) + ":";
    for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
      const Large* ids = nullptr;
      int n = c->get(&ids);
      out += std::string(" ") + TeraCand::shown(c->repString);
      for (int k = 0; k < n; ++k)
        out += "#" + std::to_string(ids[k]);
    }
    out += "\n";
  }
  return out;
}

// Tight limits (few suggestions, a narrow distance) make the result's
// minimum rise early and often, with and without deduplication: the parts
// still agree.
TEST(EvaluatePartsTight, SameResultUnderRisingMinimum) {
  using dare_test::PersonFieldSpec;
  static dare_test::PersonEvalBase b(
      2500, 31,
      std::vector<PersonFieldSpec>{
          {"FIRST", 0, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
          {"LAST", 1, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
          {"STREET", 2, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
          {"CITY", 5, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"}});
  ASSERT_TRUE(b.ok) << b.error;
  dare_test::PersonSession s(&b, "(FIRST&(LAST|STREET)&CITY)", {80, 120, 90, 60}, {140, 4, 25});
  ASSERT_TRUE(s.parsed);
  dare_test::Rng rng(5);
  int nonempty = 0;
  for (int k = 0; k < 12; ++k) {
    const std::vector<std::string> q = dare_test::person_query(b, rng);
    for (int abstraction : {0, 1}) {
      std::string first;
      for (int n : {1, 2, 4, 8}) {
        Parts parts(n);
        ASSERT_EQ(s.prepare(q), 0);
        TeraResult r(s.queryText.c_str(), s.limits.minConf, s.limits.numAlts, s.limits.maxDist, nullptr);
        DareEvaluate ev(&r, int(s.logicFields.size()), s.logicFields.data(), &s.logic, abstraction, nullptr,
                        GrandMask(), true);
        ASSERT_EQ(ev.init_parallel_parts(b.base), n);
        ASSERT_EQ(ev.do_evaluation(60), 0);
        r.high_first();
        if (n == 1) {
          first = shown(&r);
          nonempty += r.candGroups != nullptr;
        } else {
          EXPECT_EQ(shown(&r), first) << s.queryText << " abstraction " << abstraction << ", " << n << " parts";
        }
      }
    }
  }
  EXPECT_GT(nonempty, 6);
}

}  // namespace
