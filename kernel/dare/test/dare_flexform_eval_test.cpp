// The flexform evaluator: set-up (outputs, inputs, masks, missing-field
// weights, refused field ids), runs (no query parts, too long texts, the
// collection parts and their record ranges, the re-evaluation of intervals
// record by record, tasks and their exceptions) and candidate creation
// (strings merged per quality group, blank and empty field texts, record
// collections, the result's limits, field-swap tags).
//
// A small real base of generated lines gives the records, their texts and
// empty values; scan graphs carry hand-made candidates whose ids are record
// ids. A fake base field shows what a real one cannot (a failing lookup).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <iterator>
#include <new>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/dare/dare_field.h"
#include "kernel/dare/dare_flex_config.h"
#include "kernel/dare/dare_flexform.h"
#include "kernel/dare/dare_session_field.h"
#include "kernel/dare/test/dare_flexform_fixture.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_method.h"
#include "kernel/dast/dast_parallel.h"
#include "kernel/tera/tera_amortized_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_trace.h"

namespace {

constexpr int NAME = 0;
constexpr int CITY = 1;
constexpr int TAG = 2;
constexpr int NUM_FIELDS = 3;

// A base whose record ranges can be watched.
class RangeBase : public DastBase {
public:
  using DastBase::DastBase;
  int get_record_ranges(int num_parts, Large* part_offsets) const override {
    int n = DastBase::get_record_ranges(num_parts, part_offsets);
    lastRanges.assign(part_offsets, part_offsets + num_parts + 1);
    return n;
  }
  mutable std::vector<Large> lastRanges;
};

// `lines` records after record 0: NAME "n<r>", CITY one of three cities by
// r mod 3, TAG "t" on odd records and empty on even ones.
class FlexBase : public dare_test::FlexTestBase<RangeBase> {
public:
  explicit FlexBase(Large lines)
      : FlexTestBase({"NAME", "CITY", "TAG"}, lines, [](std::ostream& out, Large r) {
          const char* cities[] = {"alpha", "beta", "gamma"};
          out << 'n' << r << '\t' << cities[r % 3] << '\t' << (r % 2 ? "t" : "");
        }) {}
};

// A base field whose record lookup throws.
class ThrowingField : public DastBaseField {
public:
  const char* get_name() const override { return "THROWING"; }
  VInt get_base_ids(Large, Large**, ZodAttach*, Large*, int, Large*, Large*, int) const override {
    ++calls;
    throw std::bad_alloc();
  }
  mutable std::atomic<int> calls{0};
};

// A base field that counts its record lookups and answers none.
class CountingField : public DastBaseField {
public:
  const char* get_name() const override { return "COUNTING"; }
  VInt get_base_ids(Large, Large** base_ids, ZodAttach*, Large*, int, Large*, Large*,
                    int) const override {
    ++calls;
    *base_ids = nullptr;
    return 0;
  }
  mutable int calls = 0;
};

// An amortized query that scores nothing.
class NoAmortized : public TeraAmortizedQuery {
public:
  int get_quality(const int*, unsigned, int) const override { return 0; }
};

// A base field that offers an amortized query and counts them.
class AmortizedField : public DastBaseField {
public:
  const char* get_name() const override { return "AMORTIZED"; }
  TeraAmortizedQuery* create_amortized_query(DastOptions::Call, TeraScanGraph*) const override {
    ++made;
    return new NoAmortized();
  }
  mutable int made = 0;
};

// One hand-made candidate: its quality, text and record ids.
struct Cand {
  int quality;
  std::string text;
  std::vector<Large> records;
};

TeraResult* result_of(const std::vector<Cand>& cands) {
  auto* r = new TeraResult("q", 0, 1000000, 255, nullptr);
  for (const Cand& c : cands) {
    auto* ids = static_cast<Large*>(r->alloc(sizeof(Large) * std::max<size_t>(c.records.size(), 1)));
    std::copy(c.records.begin(), c.records.end(), ids);
    EXPECT_EQ(r->add(c.quality, new TeraCand((int)c.records.size(), ids, r->attach(c.text.c_str()))), 1);
  }
  r->set_resolved();
  return r;
}

// A scan graph over `text` whose words (split at single blanks) are the
// query parts; edges are added by the test.
class Graph {
public:
  explicit Graph(const std::string& text) : query(text) {
    std::vector<int> pos{0};
    for (size_t i = 0; i < query.size(); ++i)
      if (query[i] == ' ') pos.push_back((int)i + 1);
    pos.push_back((int)query.size() + 1);
    graph = new TeraScanGraph(TeraScanGraph::CHAR_POSITIONS, query.c_str(), 0, 1000, 255, 0);
    graph->init((int)pos.size());
    for (size_t i = 0; i < pos.size(); ++i)
      graph->set_char_pos((int)i, std::min(pos[i], (int)query.size()));
  }
  // n nodes without text.
  explicit Graph(int nodes) {
    graph = new TeraScanGraph(0, nullptr, 0, 1000, 255, 0);
    graph->init(nodes);
  }
  ~Graph() { graph->unref(); }
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  Graph& edge(int from, int to, int bfid, const std::vector<Cand>& cands) {
    graph->get_node(from)->add(new TeraScanGraph::Edge(to, result_of(cands), bfid, 0, 0));
    return *this;
  }

  std::string query;
  TeraScanGraph* graph;
};

struct Output {
  int bfid;
  DareFlexConfig::FlexMandatory level = DareFlexConfig::FF_OPTIONAL;
  int weight = 100;
  bool additive = false;
  // Primary outputs show every value of a record (no alias ranking by the
  // flexform caches).
  DareFlexConfig::FlexEvaluation type = DareFlexConfig::FF_PRIMARY;
};

using dare_test::Trace;

// Sets the flexform collection and evaluation parts while it lives.
class Parts {
public:
  Parts(int collect, int eval)
      : savedCollect(DastParallelResource::get_flexform_collect_parts()),
        savedEval(DastParallelResource::get_flexform_eval_parts()) {
    DastParallelResource::set_flexform_collect_parts(collect);
    DastParallelResource::set_flexform_eval_parts(eval);
  }
  ~Parts() {
    DastParallelResource::set_flexform_collect_parts(savedCollect);
    DastParallelResource::set_flexform_eval_parts(savedEval);
  }
  Parts(const Parts&) = delete;
  Parts& operator=(const Parts&) = delete;

private:
  int savedCollect;
  int savedEval;
};

// A candidate as the result holds it.
struct Got {
  int quality;
  std::string text;
  std::vector<Large> ids;
  bool operator==(const Got& o) const {
    return quality == o.quality && text == o.text && ids == o.ids;
  }
};

std::ostream& operator<<(std::ostream& os, const Got& g) {
  os << g.quality << " '" << g.text << "' [";
  for (Large id : g.ids) os << id << ' ';
  return os << ']';
}

std::vector<Got> cands_of(TeraResult* r) {
  r->high_first();
  std::vector<Got> out;
  for (TeraCandGroup* g = r->get_first_group(); g != nullptr; g = g->nextGroup)
    for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
      Got got{(int)g->candValue, c->repString ? c->repString : "", {}};
      const Large* ids = nullptr;
      int n = c->get(&ids);
      if (ids != nullptr) got.ids.assign(ids, ids + n);
      out.push_back(got);
    }
  return out;
}

// An evaluator over the base with its outputs, its evaluation fields and
// its result.
class Flex {
public:
  Flex(DastBaseRecall* b, const std::vector<Output>& outputs, bool strings = true,
        int num_base_fields = NUM_FIELDS, int min_value = 0, int num_cands = 1000,
        int max_dist = 255)
      : base(b) {
    flex.minValue = min_value;
    flex.numOutputs = (int)outputs.size();
    flex.outputArray = new (&flex.memAt) DareFlexConfig::OutputConfig[outputs.size()];
    for (size_t i = 0; i < outputs.size(); ++i) {
      flex.outputArray[i].baseId = outputs[i].bfid;
      flex.outputArray[i].relevanceLevel = outputs[i].level;
      flex.outputArray[i].outputWeight = outputs[i].weight;
      flex.outputArray[i].isAdditive = outputs[i].additive;
      flex.outputArray[i].evaluationType = outputs[i].type;
    }
    Large records = b != nullptr ? b->get_num_records() : 100;
    eval.reset(new DareFlexEval(&flex, num_base_fields, records, b, nullptr, strings));
    result.reset(new TeraResult("q", min_value, num_cands, max_dist, nullptr));
  }

  // An evaluation field of base field `bfid` (over `field`, else the base's).
  DareField* field(int bfid, DastBaseFieldRecall* field = nullptr) {
    configs.emplace_back(new DareSessionFieldConfig("F", 0, bfid & 127, -1));
    if (field == nullptr) field = base->get_field(bfid);
    fields.emplace_back(new DareField(bfid, field, configs.back().get(), 100));
    return fields.back().get();
  }

  // make_output_fields, one input per graph (searched in `in_fields`),
  // query string and initialize, as the session drives it.
  int prepare(const std::vector<TeraScanGraph*>& graphs, const std::vector<int>& in_fields,
              ZodReporter* rep = ZodReporter::null(), const std::vector<int>& session_ids = {}) {
    eval->make_output_fields();
    eval->init_input_fields((int)graphs.size());
    eval->get_eval_config()->init_or_filters((int)graphs.size());
    Large offset = 0;
    for (size_t k = 0; k < graphs.size(); ++k) {
      std::vector<DareField*>& fs = inputFields.emplace_back();
      for (int f : in_fields) fs.push_back(field(f));
      int sid = k < session_ids.size() ? session_ids[k] : (int)k;
      eval->get_eval_config()->add_or_filter(0);
      if (eval->configure_input_field((int)k, graphs[k], (int)fs.size(), fs.data(), offset,
                                      DastOptions::APPROX, sid, 0, rep) != 0)
        return -1;
      if (graphs[k] != nullptr) offset += graphs[k]->get_num_nodes() - 1;
    }
    const char* names[] = {"IN0", "IN1", "IN2", "IN3"};
    if (eval->set_query_string(result.get(), names, (int)graphs.size()) == nullptr) return -1;
    return eval->initialize(rep);
  }

  // One run over the whole query; the output caches merged back.
  int run(ZodReporter* rep = ZodReporter::null(), int* num_caches = nullptr) {
    DareFlexEvalConfig* cfg = eval->get_eval_config();
    cfg->incr_ref();
    DareFlexData data(nullptr, cfg, result.get());
    int rc = eval->evaluate(&data, rep);
    eval->merge_back_caches(data.dynCaches);
    if (num_caches != nullptr) *num_caches = data.numCaches;
    return rc;
  }

  // A zeroed interval of `heap` over [from, to) hitting the fields of
  // `fields` at quality `qual`.
  static DareFlexInterval* interval(DareFlexIntervalHeap* heap, Large from, Large to,
                                    std::vector<int> fields, int qual) {
    DareFlexInterval* iv = heap->clean_interval(from);
    iv->set_records(from, to);
    for (int f : fields) iv->hitFields |= DareFlexEvalConfig::field_bit(f);
    iv->currentQual = qual;
    return iv;
  }

  DastBaseRecall* base;
  DareFlexConfig flex;
  std::unique_ptr<DareFlexEval> eval;
  std::unique_ptr<TeraResult> result;
  std::vector<std::unique_ptr<DareSessionFieldConfig>> configs;
  std::vector<std::unique_ptr<DareField>> fields;
  std::vector<std::vector<DareField*>> inputFields;
};

class DareFlexEvalTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    small = new FlexBase(20);
    ten = new FlexBase(9);
    big = new FlexBase(600);
  }
  static void TearDownTestSuite() {
    delete small;
    delete ten;
    delete big;
    small = ten = big = nullptr;
  }
  static FlexBase* small;  // records 1..20
  static FlexBase* ten;    // 10 records, 0..9
  static FlexBase* big;    // records 1..600
};

FlexBase* DareFlexEvalTest::small = nullptr;
FlexBase* DareFlexEvalTest::ten = nullptr;
FlexBase* DareFlexEvalTest::big = nullptr;

const std::vector<Output> kNameCity = {{NAME}, {CITY}};

// ---------------------------------------------------------------- set-up

TEST_F(DareFlexEvalTest, OutputMasksFollowTheConfiguration) {
  Flex s(small->base, {{NAME, DareFlexConfig::FF_MANDATORY, 20, true},
                        {CITY, DareFlexConfig::FF_ABSOLUTE, 20},
                        {TAG, DareFlexConfig::FF_OPTIONAL, 20}});
  s.flex.outputArray[2].evaluationType = DareFlexConfig::FF_SECONDARY;
  EXPECT_EQ(s.eval->make_output_fields(), 3);
  const DareFlexEvalConfig* cfg = s.eval->get_eval_config();
  auto bit = DareFlexEvalConfig::field_bit;
  EXPECT_EQ(cfg->mandatoryFields, bit(NAME) | bit(CITY));
  EXPECT_EQ(cfg->hardMandatoryFields, bit(CITY));
  EXPECT_EQ(cfg->additiveHits, bit(NAME));
  EXPECT_EQ(cfg->forcedSecondary, bit(TAG));
  EXPECT_EQ(s.eval->outputMask, bit(NAME) | bit(CITY) | bit(TAG));
  EXPECT_EQ(s.eval->get_output(1)->get_base_field_id(), CITY);
  EXPECT_EQ(s.eval->get_output(1)->get_output_weight(), 20);
}

TEST_F(DareFlexEvalTest, NoOutputsCreatesNothing) {
  Flex s(small->base, {});
  EXPECT_EQ(s.eval->make_output_fields(), 0);
  EXPECT_EQ(s.eval->get_num_outputs(), 0);
  EXPECT_EQ(s.eval->init_input_fields(1), 0);
  EXPECT_EQ(s.eval->initialize(ZodReporter::null()), 0);
}

TEST_F(DareFlexEvalTest, MissingFieldWeights) {
  Flex s(small->base, {{NAME, DareFlexConfig::FF_OPTIONAL, 20},
                        {CITY, DareFlexConfig::FF_MANDATORY, 20},
                        {TAG, DareFlexConfig::FF_ABSOLUTE, 20}});
  ASSERT_EQ(s.prepare({nullptr}, {NAME, CITY, TAG}), 0);
  const int* w = s.eval->get_eval_config()->missingFieldWeights;
  EXPECT_EQ(w[NAME], 0);
  EXPECT_EQ(w[CITY], 5100);
  EXPECT_EQ(w[TAG], 5100);
}

TEST_F(DareFlexEvalTest, ConfigureOutputField) {
  Flex s(small->base, kNameCity);
  s.eval->make_output_fields();
  EXPECT_EQ(s.eval->configure_output_field(CITY, 7), 1);
  EXPECT_EQ(s.eval->get_output(1)->get_session_id(), 7);
  EXPECT_EQ(s.eval->configure_output_field(TAG, 3), -1);
}

TEST_F(DareFlexEvalTest, QueryString) {
  Flex s(small->base, kNameCity);
  const char* names[] = {"FREE", "MORE"};
  EXPECT_EQ(s.eval->set_query_string(nullptr, names, 2), nullptr);
  const char* q = s.eval->set_query_string(s.result.get(), names, 2);
  ASSERT_NE(q, nullptr);
  EXPECT_STREQ(q, "FREE|MORE");
  EXPECT_STREQ(s.result->get_string(), "FREE|MORE");
  EXPECT_EQ(s.eval->queryString, q);
}

TEST_F(DareFlexEvalTest, InputsCountQueryPartsAndAmortizedFields) {
  Flex s(small->base, kNameCity);
  s.eval->make_output_fields();
  s.eval->init_input_fields(3);
  Graph g1("a b c"), g2(1);
  DareField* f1[] = {s.field(CITY), s.field(NAME)};
  EXPECT_EQ(s.eval->configure_input_field(0, g1.graph, 2, f1, 0, DastOptions::APPROX, 4, 1), 0);
  EXPECT_EQ(s.eval->configure_input_field(1, g2.graph, 2, f1, 3, DastOptions::APPROX, 5, 0), 0);
  EXPECT_EQ(s.eval->configure_input_field(2, nullptr, 2, f1, 3, DastOptions::APPROX, 6, 0), 0);
  EXPECT_EQ(s.eval->get_eval_config()->numQueryParts, 3);
  EXPECT_EQ(s.eval->get_eval_config()->amortizedHits, DareFlexEvalConfig::field_bit(CITY));
  EXPECT_EQ(s.eval->get_input(1)->get_session_field_id(), 5);
}

TEST_F(DareFlexEvalTest, ConfigureInputOutsideTheInputsIsRefused) {
  Flex s(small->base, kNameCity);
  s.eval->make_output_fields();
  s.eval->init_input_fields(1);
  zod_test::ScopedCollect errors;
  zod_test::CollectReporter rep;
  DareField* f[] = {s.field(NAME)};
  EXPECT_EQ(s.eval->configure_input_field(1, nullptr, 1, f, 0, DastOptions::APPROX, 0, 0, &rep), -1);
  EXPECT_EQ(s.eval->configure_input_field(-1, nullptr, 1, f, 0, DastOptions::APPROX, 0, 0, &rep), -1);
  EXPECT_EQ(rep.texts.size(), 2u);
  EXPECT_EQ(errors.collect.errors(), 2);
  EXPECT_EQ(s.eval->configure_input_field(0, nullptr, 1, f, 0, DastOptions::APPROX, 0, 0, &rep), 0);
}

TEST_F(DareFlexEvalTest, FieldIdsSharingAMaskBitAreRefused) {
  Flex s(small->base, {{3}, {67}}, true, 128);
  zod_test::ScopedCollect errors;
  zod_test::CollectReporter rep;
  EXPECT_EQ(s.prepare({nullptr}, {NAME}, &rep), -1);
  ASSERT_EQ(rep.texts.size(), 1u);
  EXPECT_NE(rep.texts[0].find("3 and 67"), std::string::npos) << rep.texts[0];
  EXPECT_EQ(errors.collect.errors(), 1);
}

TEST_F(DareFlexEvalTest, InputFieldSharingAMaskBitWithAnOutputIsRefused) {
  Flex s(small->base, {{NAME}}, true, 128);
  zod_test::ScopedCollect errors;
  zod_test::CollectReporter rep;
  EXPECT_EQ(s.prepare({nullptr}, {64}, &rep), -1);
  ASSERT_EQ(rep.texts.size(), 1u);
  EXPECT_NE(rep.texts[0].find("0 and 64"), std::string::npos) << rep.texts[0];
}

TEST_F(DareFlexEvalTest, FieldIdAbove255IsRefused) {
  Flex s(small->base, {{NAME}, {300}}, true, 400);
  zod_test::ScopedCollect errors;
  zod_test::CollectReporter rep;
  EXPECT_EQ(s.prepare({nullptr}, {NAME}, &rep), -1);
  ASSERT_EQ(rep.texts.size(), 1u);
  EXPECT_NE(rep.texts[0].find("300"), std::string::npos) << rep.texts[0];
}

TEST_F(DareFlexEvalTest, SameFieldInInputAndOutputIsAccepted) {
  Flex s(small->base, {{NAME}, {CITY}}, true, 128);
  EXPECT_EQ(s.prepare({nullptr, nullptr}, {NAME, CITY}), 0);
}

TEST_F(DareFlexEvalTest, OutputWithoutInputIsWarnedAbout) {
  const std::string warning =
      "Output Field 'TAG' is participating in FlexForm without having any input linked to it. "
      "Disable this warning by setting the trace 'DISABLE_MISSING_OUTPUT_FIELD_WARNINGS'";
  {
    Flex s(small->base, {{NAME}, {TAG}});
    zod_test::CollectReporter rep;
    EXPECT_EQ(s.prepare({nullptr}, {NAME}, &rep), 0);
    ASSERT_EQ(rep.texts.size(), 1u);
    EXPECT_EQ(rep.texts[0], warning);
    EXPECT_EQ(s.eval->get_output(1)->get_num_fields(), 0);
    EXPECT_EQ(s.eval->get_output(0)->get_num_fields(), 1);
  }
  {
    Trace off("DISABLE_MISSING_OUTPUT_FIELD_WARNINGS", 1);
    Flex s(small->base, {{NAME}, {TAG}});
    zod_test::CollectReporter rep;
    EXPECT_EQ(s.prepare({nullptr}, {NAME}, &rep), 0);
    EXPECT_TRUE(rep.texts.empty());
  }
}

// ---------------------------------------------------------------- runs

TEST_F(DareFlexEvalTest, NoQueryPartsGivesAnEmptyResult) {
  Flex s(small->base, kNameCity);
  Graph one(1);
  ASSERT_EQ(s.prepare({nullptr, one.graph}, {NAME, CITY}), 0);
  EXPECT_EQ(s.run(), 0);
  EXPECT_EQ(s.result->num_cands(), 0);
}

TEST_F(DareFlexEvalTest, SixtyFourPartsRunSixtyFiveAreTooLong) {
  {
    Flex s(small->base, kNameCity);
    Graph g(65);
    g.edge(0, 1, NAME, {{200, "n3", {3}}});
    ASSERT_EQ(s.prepare({g.graph}, {NAME, CITY}), 0);
    zod_test::CollectReporter rep;
    EXPECT_EQ(s.run(&rep), 0);
    EXPECT_FALSE(rep.has("too long")) << rep.joined();
  }
  {
    Flex s(small->base, kNameCity);
    Graph g(66);
    g.edge(0, 1, NAME, {{200, "n3", {3}}});
    ASSERT_EQ(s.prepare({g.graph}, {NAME, CITY}), 0);
    zod_test::CollectReporter rep;
    EXPECT_EQ(s.run(&rep), -1);
    ASSERT_EQ(rep.texts.size(), 1u);
    EXPECT_EQ(rep.texts[0],
              "ERROR! Query is too long. Can only handle 64 query words. To search for hits in "
              "longer queries use FlexForm with FED");
    EXPECT_EQ(s.result->num_cands(), 0);
  }
}

// Two words: a name and a city.
void name_city_graph(Graph* g) {
  g->edge(0, 1, NAME, {{230, "n3", {3}}, {200, "n6", {6}}, {180, "n9", {9}}});
  g->edge(1, 2, CITY, {{220, "alpha", {3, 6, 9}}, {150, "beta", {1, 4, 7}}});
}

TEST_F(DareFlexEvalTest, FourCollectPartsOverTenRecords) {
  std::vector<Got> one;
  {
    Parts p(1, 1);
    Flex s(ten->base, kNameCity);
    Graph g("n3 alpha");
    name_city_graph(&g);
    ASSERT_EQ(s.prepare({g.graph}, {NAME, CITY}), 0);
    ASSERT_EQ(s.run(), 0);
    one = cands_of(s.result.get());
    EXPECT_EQ(ten->base->lastRanges, (std::vector<Large>{0, 10}));
  }
  ASSERT_FALSE(one.empty());
  Parts p(4, 1);
  Flex s(ten->base, kNameCity);
  Graph g("n3 alpha");
  name_city_graph(&g);
  ASSERT_EQ(s.prepare({g.graph}, {NAME, CITY}), 0);
  ASSERT_EQ(s.run(), 0);
  // One range of records per thread.
  EXPECT_EQ(ten->base->lastRanges, (std::vector<Large>{0, 2, 5, 7, 10}));
  EXPECT_EQ(cands_of(s.result.get()), one);
}

TEST_F(DareFlexEvalTest, NoCollectParallelisationRunsOnePart) {
  Parts p(4, 1);
  Trace one("NO_FLEX_COLLECT_PARALLELISATION", 1);
  Flex s(ten->base, kNameCity);
  Graph g("n3 alpha");
  name_city_graph(&g);
  ASSERT_EQ(s.prepare({g.graph}, {NAME, CITY}), 0);
  ASSERT_EQ(s.run(), 0);
  EXPECT_EQ(ten->base->lastRanges, (std::vector<Large>{0, 10}));
  EXPECT_GT(s.result->num_cands(), 0);
}

TEST_F(DareFlexEvalTest, WithoutReevaluationNoCachesAreMade) {
  Flex s(small->base, kNameCity);
  Graph g("n3 alpha");
  name_city_graph(&g);
  ASSERT_EQ(s.prepare({g.graph}, {NAME, CITY}), 0);
  int caches = -1;
  ASSERT_EQ(s.run(ZodReporter::null(), &caches), 0);
  EXPECT_EQ(caches, 0);
  EXPECT_EQ(s.eval->get_eval_config()->reevalFields, 0u);
  std::vector<Got> got = cands_of(s.result.get());
  ASSERT_FALSE(got.empty());
  // The best: record 3, both words matched.
  EXPECT_EQ(got[0].text, "n3;alpha");
  EXPECT_EQ(got[0].ids, (std::vector<Large>{3}));
  s.eval->merge_back_caches(nullptr);
}

TEST_F(DareFlexEvalTest, AmortizedQueriesAreMadeOncePerEvaluator) {
  Flex s(small->base, {{NAME}, {CITY, DareFlexConfig::FF_OPTIONAL, 30}});
  AmortizedField amortized;
  s.eval->make_output_fields();
  s.eval->init_input_fields(1);
  s.eval->get_eval_config()->init_or_filters(1);
  Graph g("a b");
  DareField* f[] = {s.field(CITY, &amortized)};
  ASSERT_EQ(s.eval->configure_input_field(0, g.graph, 1, f, 0, DastOptions::APPROX, 0, 1), 0);
  ASSERT_EQ(s.eval->initialize(ZodReporter::null()), 0);
  DareFlexEvalConfig* cfg = s.eval->get_eval_config();
  ASSERT_EQ(cfg->amortizedHits, DareFlexEvalConfig::field_bit(CITY));
  EXPECT_EQ(s.run(), 0);
  EXPECT_EQ(cfg->amortizedPotential, 30 * 255);
  EXPECT_EQ(amortized.made, 1);
  EXPECT_TRUE(s.eval->get_input(0)->has_amortized_query());
  // A further run adds the potential of the queries made before.
  DareFlexEvalConfig* clone = cfg->clone();
  clone->amortizedPotential = 0;
  {
    DareFlexData data(nullptr, clone, s.result.get());
    EXPECT_EQ(s.eval->evaluate(&data, ZodReporter::null()), 0);
    EXPECT_EQ(clone->amortizedPotential, 30 * 255);
  }
  EXPECT_EQ(amortized.made, 1);
}

TEST_F(DareFlexEvalTest, VerboseRecordOverview) {
  Flex s(small->base, kNameCity);
  Graph g("n3 alpha");
  name_city_graph(&g);
  ASSERT_EQ(s.prepare({g.graph}, {NAME, CITY}), 0);
  s.eval->set_verbose_record(3);
  EXPECT_EQ(s.eval->get_eval_config()->verboseRecord, 3u);
  zod_test::CollectReporter rep;
  ASSERT_EQ(s.run(&rep), 0);
  EXPECT_TRUE(rep.has("Suggestion Calculation Overview (control field result)\n")) << rep.joined();
  EXPECT_TRUE(rep.has("Found an interval from record 3")) << rep.joined();
  EXPECT_TRUE(rep.has("'n3 '")) << rep.joined();
}

TEST_F(DareFlexEvalTest, RegionRunOfALongTextRunsAndKeepsTheConfiguration) {
  Flex s(small->base, kNameCity);
  Graph g(71);
  g.edge(2, 3, NAME, {{230, "n3", {3}}});
  g.edge(3, 4, CITY, {{220, "alpha", {3, 6, 9}}});
  ASSERT_EQ(s.prepare({g.graph}, {NAME, CITY}), 0);
  DareFlexEvalConfig* cfg = s.eval->get_eval_config();
  ASSERT_EQ(cfg->numQueryParts, 70);
  int* weights = cfg->queryPartWeights;
  DareFlexformRegion region(2, 4, -1, 0);
  cfg->incr_ref();
  zod_test::CollectReporter rep;
  {
    DareFlexData data(&region, cfg, s.result.get());
    EXPECT_EQ(s.eval->evaluate(&data, &rep), 0);
  }
  EXPECT_FALSE(rep.has("too long")) << rep.joined();
  // The region's view of the parts ends with the run.
  EXPECT_EQ(cfg->numQueryParts, 70);
  EXPECT_EQ(cfg->queryPartWeights, weights);
}

// ---------------------------------------------------------------- re-evaluation

// An evaluator prepared for direct re-evaluation steps: outputs NAME
// (optional), CITY (absolute) and TAG (mandatory), one input over them.
class Reeval {
public:
  explicit Reeval(DastBaseRecall* base, int min_value = 0)
      : s(base, {{NAME, DareFlexConfig::FF_OPTIONAL}, {CITY, DareFlexConfig::FF_ABSOLUTE},
                 {TAG, DareFlexConfig::FF_MANDATORY}},
          true, NUM_FIELDS, min_value),
        g("n3 alpha") {
    EXPECT_EQ(s.prepare({g.graph}, {NAME, CITY, TAG}), 0);
    cfg = s.eval->get_eval_config();
    heap.set_interval_size(DareFlexInterval::item_size(cfg->numQueryParts));
    data.reset(new FlexEvalData(3, 1, ids, &heap, nullptr));
  }
  // An interval on NAME and CITY with part 0 on NAME and part 1 on CITY.
  DareFlexInterval* interval(Large from, Large to) {
    DareFlexInterval* iv = Flex::interval(&collected, from, to, {NAME, CITY}, 0);
    iv->update(1, 25500, 255, NAME);
    iv->update(2, 25500, 255, CITY);
    iv->calculate_score(cfg->evalFunc, 0);
    return iv;
  }

  Flex s;
  Graph g;
  DareFlexEvalConfig* cfg;
  int ids[3] = {NAME, CITY, TAG};
  DareFlexIntervalHeap collected;
  DareFlexIntervalHeap heap;
  std::unique_ptr<FlexEvalData> data;
};

std::vector<DareFlexInterval*> all_of(DareFlexIntervalHeap* heap) {
  std::vector<DareFlexInterval*> out;
  for (DareFlexInterval* g = heap->get_best(); g != nullptr; g = heap->get_best())
    for (DareFlexInterval* iv = g; iv != nullptr; iv = iv->get_next()) out.push_back(iv);
  return out;
}

TEST_F(DareFlexEvalTest, MandatoryFieldEmptyInTheRecordIsExcused) {
  Reeval r(small->base);
  r.cfg->reevalFields = DareFlexEvalConfig::field_bit(TAG);
  // Records 2 and 4 have an empty TAG, record 3 has "t".
  DareFlexInterval* iv = r.interval(2, 5);
  const int collected = iv->get_quality();
  EXPECT_EQ(r.s.eval->reevaluate_interval(r.data.get(), iv), 3);
  std::vector<DareFlexInterval*> got = all_of(&r.heap);
  ASSERT_EQ(got.size(), 3u);
  for (DareFlexInterval* x : got) {
    bool empty_tag = x->get_first_record() % 2 == 0;
    EXPECT_EQ(x->field_is_hit(TAG), empty_tag) << x->get_first_record();
    if (empty_tag)
      EXPECT_EQ(x->get_quality(), collected);
    else
      EXPECT_LT(x->get_quality(), collected);
  }
}

TEST_F(DareFlexEvalTest, RescoredBelowTheMinimumIsDroppedButCounted) {
  Reeval probe(small->base);
  probe.cfg->reevalFields = DareFlexEvalConfig::field_bit(TAG);
  DareFlexInterval* iv = probe.interval(3, 4);
  EXPECT_EQ(probe.s.eval->reevaluate_interval(probe.data.get(), iv), 1);
  std::vector<DareFlexInterval*> got = all_of(&probe.heap);
  ASSERT_EQ(got.size(), 1u);
  const int penalised = got[0]->get_quality();

  Reeval r(small->base, penalised + 1);
  r.cfg->reevalFields = DareFlexEvalConfig::field_bit(TAG);
  EXPECT_EQ(r.s.eval->reevaluate_interval(r.data.get(), r.interval(3, 4)), 1);
  EXPECT_TRUE(all_of(&r.heap).empty());
}

TEST_F(DareFlexEvalTest, FailingTheFilterIsDroppedAndNotCounted) {
  Reeval r(small->base);
  r.cfg->filterFields = DareFlexEvalConfig::field_bit(TAG);
  EXPECT_EQ(r.s.eval->reevaluate_interval(r.data.get(), r.interval(3, 6)), 0);
  EXPECT_TRUE(all_of(&r.heap).empty());
}

TEST_F(DareFlexEvalTest, IntervalWithEveryMandatoryHitIsAcceptedAsCollected) {
  Reeval r(small->base);
  r.cfg->reevalFields = DareFlexEvalConfig::field_bit(TAG);
  DareFlexIntervalHeap collected;
  DareFlexInterval* done = Flex::interval(&collected, 3, 6, {NAME, CITY, TAG}, 201);
  collected.add_interval(done);
  DareFlexInterval* open = Flex::interval(&collected, 1, 2, {NAME, CITY}, 199);
  collected.add_interval(open);
  DareFlexData data(nullptr, r.cfg, r.s.result.get());
  r.cfg->incr_ref();
  ASSERT_EQ(r.s.eval->evaluate_intervals(&data, &collected, nullptr, ZodReporter::null()), 0);
  std::vector<Got> got = cands_of(r.s.result.get());
  ASSERT_FALSE(got.empty());
  // Accepted unchanged: its collected quality and all three records.
  EXPECT_EQ(got[0].quality, 201);
  EXPECT_EQ(got[0].ids, (std::vector<Large>{3, 4, 5}));
  // Caches were made for the outputs that need them (none here).
  EXPECT_EQ(data.numCaches, 3);
}

TEST_F(DareFlexEvalTest, AdditiveFieldWithAHighIdIsLookedUpWhenHit) {
  for (int bfid : {5, 40}) {
    for (bool additive : {false, true}) {
      Flex s(small->base, {{NAME}, {bfid, DareFlexConfig::FF_OPTIONAL, 100, additive}}, true, 64);
      CountingField counting;
      s.eval->make_output_fields();
      s.eval->init_input_fields(1);
      s.eval->get_eval_config()->init_or_filters(1);
      Graph g("n3 x");
      DareField* f[] = {s.field(NAME), s.field(bfid, &counting)};
      ASSERT_EQ(s.eval->configure_input_field(0, g.graph, 2, f, 0, DastOptions::APPROX, 0, 0), 0);
      ASSERT_EQ(s.eval->initialize(ZodReporter::null()), 0);
      DareFlexEvalConfig* cfg = s.eval->get_eval_config();
      cfg->reevalFields = DareFlexEvalConfig::field_bit(bfid);
      DareFlexIntervalHeap collected, heap;
      int ids[2] = {NAME, bfid};
      FlexEvalData data(2, 1, ids, &heap, nullptr);
      DareFlexInterval* iv = Flex::interval(&collected, 3, 4, {}, 0);
      iv->update(1, 25500, 255, NAME);
      iv->update(2, 25500, 255, bfid);
      iv->currentPotential = 100;
      ASSERT_TRUE(iv->field_is_hit(bfid));
      s.eval->reevaluate_interval(&data, iv);
      EXPECT_EQ(counting.calls, additive ? 1 : 0) << bfid << (additive ? " additive" : "");
    }
  }
}

TEST_F(DareFlexEvalTest, ExceptionOfATaskIsRethrownAfterAllTasks) {
  for (int parts : {1, 4}) {
    Parts p(1, parts);
    Flex s(small->base, {{NAME}, {CITY}}, true, NUM_FIELDS);
    ThrowingField throwing;
    s.eval->make_output_fields();
    s.eval->init_input_fields(1);
    s.eval->get_eval_config()->init_or_filters(1);
    Graph g("n3 alpha");
    DareField* f[] = {s.field(NAME), s.field(CITY, &throwing)};
    ASSERT_EQ(s.eval->configure_input_field(0, g.graph, 2, f, 0, DastOptions::APPROX, 0, 0), 0);
    ASSERT_EQ(s.eval->initialize(ZodReporter::null()), 0);
    DareFlexEvalConfig* cfg = s.eval->get_eval_config();
    cfg->reevalFields = DareFlexEvalConfig::field_bit(CITY);
    DareFlexIntervalHeap collected;
    for (int q = 100; q < 110; ++q) {
      DareFlexInterval* iv = Flex::interval(&collected, (Large)(q - 99), (Large)(q - 98), {NAME}, q);
      iv->currentPotential = 50;
      collected.add_interval(iv);
    }
    cfg->incr_ref();
    DareFlexData data(nullptr, cfg, s.result.get());
    EXPECT_THROW(s.eval->evaluate_intervals(&data, &collected, nullptr, ZodReporter::null()),
                 std::bad_alloc)
        << parts;
    // Every task took a group and failed on it before the throw left.
    EXPECT_EQ(throwing.calls.load(), parts);
  }
}

// ---------------------------------------------------------------- threads

// Random candidates over the big base: names at several qualities, cities
// (frequent enough to give long intervals) and a tag word.
void random_graph(Graph* g, uint64_t seed) {
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  auto below = [&state](uint32_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (uint32_t)((state >> 33) % n);
  };
  std::vector<Cand> names;
  for (int i = 0; i < 40; ++i) {
    Large r = 1 + below(600);
    names.push_back({150 + (int)below(100), "n" + std::to_string(r), {r}});
  }
  g->edge(0, 1, NAME, names);
  std::vector<Cand> cities;
  const char* city[] = {"alpha", "beta", "gamma"};
  for (int c = 0; c < 3; ++c) {
    std::vector<Large> recs;
    for (Large r = 1; r <= 600; ++r)
      if ((int)(r % 3) == c && below(4) != 0) recs.push_back(r);
    cities.push_back({160 + 30 * c, city[c], recs});
  }
  g->edge(1, 2, CITY, cities);
  std::vector<Cand> tags;
  std::vector<Large> odd;
  for (Large r = 1; r <= 600; r += 2)
    if (below(3) != 0) odd.push_back(r);
  tags.push_back({210, "t", odd});
  g->edge(2, 3, TAG, tags);
}

std::vector<Got> threaded_run(DastBaseRecall* base, int collect, int eval, bool strings,
                              uint64_t seed) {
  Parts p(collect, eval);
  Flex s(base, {{NAME}, {CITY, DareFlexConfig::FF_MANDATORY}, {TAG, DareFlexConfig::FF_MANDATORY}},
         strings, NUM_FIELDS, 0, 200);
  Graph g("n1 alpha t");
  random_graph(&g, seed);
  EXPECT_EQ(s.prepare({g.graph}, {NAME, CITY, TAG}), 0);
  // Re-evaluate the mandatory fields record by record.
  s.eval->get_eval_config()->reevalFields =
      DareFlexEvalConfig::field_bit(CITY) | DareFlexEvalConfig::field_bit(TAG);
  EXPECT_EQ(s.run(), 0);
  return cands_of(s.result.get());
}

TEST_F(DareFlexEvalTest, PartsGiveTheSameCandidates) {
  for (bool strings : {true, false}) {
    for (uint64_t seed : {1u, 2u}) {
      std::vector<Got> ref = threaded_run(big->base, 1, 1, strings, seed);
      ASSERT_GT(ref.size(), 3u);
      for (int c : {1, 4, 8})
        for (int e : {1, 4, 8})
          EXPECT_EQ(threaded_run(big->base, c, e, strings, seed), ref)
              << "collect " << c << " eval " << e << " strings " << strings << " seed " << seed;
    }
  }
}

// ---------------------------------------------------------------- candidates

// An evaluator whose outputs are linked to the base's fields, for building
// candidates from hand-made intervals.
class Cands {
public:
  Cands(DastBaseRecall* base, const std::vector<Output>& outputs, bool strings = true,
        int num_cands = 1000, int max_dist = 255, int min_value = 0)
      : s(base, outputs, strings, NUM_FIELDS, min_value, num_cands, max_dist), g("a b c d e f") {
    std::vector<int> fields;
    for (const Output& o : outputs) fields.push_back(o.bfid);
    EXPECT_EQ(s.prepare({g.graph}, fields, ZodReporter::null(), {4}), 0);
    data.reset(new FlexData(s));
  }
  // The run data over the evaluator's configuration.
  struct FlexData {
    explicit FlexData(Flex& s) : d(nullptr, s.eval->get_eval_config(), s.result.get()) {
      s.eval->get_eval_config()->incr_ref();
    }
    DareFlexData d;
  };
  DareFlexInterval* add(Large from, Large to, std::vector<int> fields, int qual) {
    DareFlexInterval* iv = Flex::interval(&heap, from, to, std::move(fields), qual);
    heap.add_interval(iv);
    return iv;
  }
  std::vector<Got> make() {
    EXPECT_EQ(s.eval->create_flex_cands(&data->d, &heap, ZodReporter::null()), 0);
    return cands_of(s.result.get());
  }

  Flex s;
  Graph g;
  DareFlexIntervalHeap heap;
  std::unique_ptr<FlexData> data;
};

TEST_F(DareFlexEvalTest, SameTextsMergeIntoOneSortedCandidate) {
  Cands c(small->base, kNameCity);
  // Records 4 and 7 and 10 are in "beta" (r mod 3 = 1).
  c.add(7, 8, {CITY}, 200);
  c.add(4, 5, {CITY}, 200);
  c.add(10, 11, {CITY}, 200);
  std::vector<Got> got = c.make();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (Got{200, ";beta", {4, 7, 10}}));
}

TEST_F(DareFlexEvalTest, StringsOfAGroupInAscendingOrder) {
  Cands c(small->base, kNameCity);
  c.add(3, 4, {NAME, CITY}, 210);
  c.add(1, 2, {NAME, CITY}, 210);
  c.add(2, 3, {NAME}, 210);
  c.add(5, 6, {CITY}, 180);
  std::vector<Got> got = c.make();
  ASSERT_EQ(got.size(), 4u);
  std::vector<std::string> texts;
  for (const Got& g : got)
    if (g.quality == 210) texts.push_back(g.text);
  // Handed over in ascending order; a result's group lists its newest first.
  EXPECT_EQ(texts, (std::vector<std::string>{"n3;alpha", "n2;", "n1;beta"}));
  EXPECT_EQ(got[3], (Got{180, ";gamma", {5}}));
}

TEST_F(DareFlexEvalTest, HitFieldWithAnEmptyTextIsBlank) {
  Cands c(small->base, {{NAME}, {TAG}});
  c.add(2, 3, {NAME, TAG}, 200);
  c.add(3, 4, {NAME, TAG}, 200);
  std::vector<Got> got = c.make();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (Got{200, "n3;t", {3}}));
  EXPECT_EQ(got[1], (Got{200, "n2;-BLANK-", {2}}));
}

TEST_F(DareFlexEvalTest, SingleOutputNotHitGivesNoCandidate) {
  Cands c(small->base, {{NAME}});
  c.add(2, 4, {CITY}, 200);
  EXPECT_TRUE(c.make().empty());
}

TEST_F(DareFlexEvalTest, WantedCountIsCheckedBeforeEachGroupOnly) {
  Cands c(small->base, kNameCity, true, 1);
  c.add(1, 2, {NAME}, 220);
  c.add(2, 3, {NAME}, 220);
  c.add(3, 4, {NAME}, 220);
  c.add(4, 5, {NAME}, 200);
  std::vector<Got> got = c.make();
  for (const Got& g : got) EXPECT_EQ(g.quality, 220) << g;
  // Every string of the best group reached the result; the next group was
  // taken from the heap only to end the creation.
  EXPECT_EQ(got.size(), 3u);
  EXPECT_EQ(c.heap.get_best(), nullptr);
}

TEST_F(DareFlexEvalTest, UnacceptedQualityEndsCreation) {
  Cands c(small->base, kNameCity, true, 1000, 20);
  c.add(1, 2, {NAME}, 230);
  c.add(2, 3, {NAME}, 200);
  c.add(3, 4, {NAME}, 190);
  std::vector<Got> got = c.make();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (Got{230, "n1;", {1}}));
}

TEST_F(DareFlexEvalTest, FilterTestSkipsIntervals) {
  Cands c(small->base, kNameCity);
  c.s.eval->get_eval_config()->filterFields = DareFlexEvalConfig::field_bit(CITY);
  c.add(1, 2, {NAME}, 230);
  c.add(3, 4, {NAME, CITY}, 230);
  std::vector<Got> got = c.make();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "n3;alpha");
}

TEST_F(DareFlexEvalTest, CollectionCandidates) {
  Cands c(small->base, kNameCity, false);
  c.add(7, 10, {NAME}, 180);
  c.add(2, 4, {NAME}, 180);
  c.add(12, 13, {CITY}, 150);
  std::vector<Got> got = c.make();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (Got{180, "180", {2, 3, 7, 8, 9}}));
  EXPECT_EQ(got[1], (Got{150, "150", {12}}));
}

TEST_F(DareFlexEvalTest, CollectionCandidatesStopAtTheWantedCount) {
  Cands c(small->base, kNameCity, false, 1);
  c.add(7, 10, {NAME}, 180);
  c.add(2, 4, {NAME}, 170);
  std::vector<Got> got = c.make();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].quality, 180);
}

TEST_F(DareFlexEvalTest, CollectionCandidatesStopAtAnUnacceptedQuality) {
  Cands c(small->base, kNameCity, false, 1000, 255, 160);
  c.add(7, 10, {NAME}, 180);
  c.add(2, 4, {NAME}, 150);
  std::vector<Got> got = c.make();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].quality, 180);
}

// A run's candidates come from its best groups only, as readable_groups
// counts them (groups holding an interval the filters pass, and the one
// after them the result is asked about): without every group below them the
// candidates and the result's next value are the same.
TEST_F(DareFlexEvalTest, GroupsBelowTheReadableOnesMakeNoCandidate) {
  // The result's least value: none, or the quality of the minRank-th best
  // group, so that the group after the candidates' is refused.
  struct Case {
    bool strings;
    int numCands;
    int minRank;
    Mask filter;
  };
  const Mask city = DareFlexEvalConfig::field_bit(CITY);
  const Case cases[] = {{true, 1, 0, 0},    {true, 3, 3, 0},    {false, 1, 1, 0},
                        {false, 4, 0, 0},   {false, 4, 4, 0},   {true, 2, 0, city},
                        {true, 3, 3, city}, {false, 3, 0, city}};
  for (const Case& k : cases)
    for (unsigned seed = 1; seed <= 6; ++seed) {
      std::mt19937 rng(seed);
      struct Made {
        Large from;
        std::vector<int> fields;
        int qual;
      };
      std::vector<Made> made;
      for (int i = 0; i < 60; ++i)
        made.push_back({static_cast<Large>(1 + rng() % 20),
                        rng() % 2 != 0 ? std::vector<int>{NAME, CITY} : std::vector<int>{NAME},
                        100 + static_cast<int>(rng() % 60)});
      std::set<int, std::greater<int>> qualities;
      for (const Made& m : made) qualities.insert(m.qual);
      const int min_value = k.minRank > 0 ? *std::next(qualities.begin(), k.minRank - 1) : 0;
      Cands all(small->base, kNameCity, k.strings, k.numCands, 255, min_value);
      Cands cut(small->base, kNameCity, k.strings, k.numCands, 255, min_value);
      for (Cands* c : {&all, &cut}) c->s.eval->get_eval_config()->filterFields = k.filter;
      const int groups = all.s.eval->readable_groups(&all.data->d);
      ASSERT_EQ(groups, k.numCands + 1);
      std::set<int, std::greater<int>> passing;
      for (const Made& m : made)
        if (k.filter == 0 || std::count(m.fields.begin(), m.fields.end(), CITY) != 0)
          passing.insert(m.qual);
      ASSERT_GT(passing.size(), static_cast<size_t>(groups));
      const int bar = *std::next(passing.begin(), groups - 1);
      size_t left_out = 0;
      for (const Made& m : made) {
        all.add(m.from, m.from + 1, m.fields, m.qual);
        if (m.qual >= bar)
          cut.add(m.from, m.from + 1, m.fields, m.qual);
        else
          ++left_out;
      }
      EXPECT_GT(left_out, 0u);
      const std::string where = "strings " + std::to_string(k.strings) + " cands " +
                                std::to_string(k.numCands) + " seed " + std::to_string(seed);
      EXPECT_EQ(cut.make(), all.make()) << where;
      EXPECT_EQ(cut.s.result->next_value(), all.s.result->next_value()) << where;
    }
}

TEST_F(DareFlexEvalTest, FieldSwapTags) {
  Trace swap("FLEXFORM_FIELD_SWAP", 1);
  Cands c(small->base, kNameCity);
  DareFlexInterval* iv = c.add(3, 4, {}, 200);
  // Parts 2 and 3 on NAME, part 4 unassigned, part 5 on NAME again.
  iv->update(Mask(1) << 2 | Mask(1) << 3, 200, 200, NAME);
  iv->update(Mask(1) << 5, 100, 200, NAME);
  iv->update(Mask(1) << 0, 100, 200, CITY);
  std::vector<Got> got = c.make();
  ASSERT_EQ(got.size(), 1u);
  // A part's text runs up to the next part's start.
  EXPECT_EQ(got[0].text, "n3|4|c d ;alpha|4|a ");
}

TEST_F(DareFlexEvalTest, FieldSwapTagsAcrossInputs) {
  Trace swap("FLEXFORM_FIELD_SWAP", 1);
  Flex s(small->base, kNameCity);
  Graph g1("a b"), g2("c d");
  ASSERT_EQ(s.prepare({g1.graph, g2.graph}, {NAME, CITY}, ZodReporter::null(), {4, 9}), 0);
  DareFlexIntervalHeap heap;
  DareFlexInterval* iv = Flex::interval(&heap, 3, 4, {}, 200);
  iv->update(Mask(1) << 1 | Mask(1) << 2 | Mask(1) << 3, 300, 200, NAME);
  heap.add_interval(iv);
  s.eval->get_eval_config()->incr_ref();
  DareFlexData data(nullptr, s.eval->get_eval_config(), s.result.get());
  ASSERT_EQ(s.eval->create_flex_cands(&data, &heap, ZodReporter::null()), 0);
  std::vector<Got> got = cands_of(s.result.get());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "n3|4|b|9|c d;");
}

TEST_F(DareFlexEvalTest, SessionIdArrays) {
  Flex s(small->base, kNameCity);
  Graph g1("a b"), g2(1), g3("c d e");
  ASSERT_EQ(s.prepare({g1.graph, g2.graph, g3.graph}, {NAME, CITY}, ZodReporter::null(), {4, 5, 6}), 0);
  s.eval->configure_output_field(CITY, 8);
  ZodAttach at;
  int *q2s = nullptr, *b2s = nullptr, *q2i = nullptr;
  ASSERT_EQ(s.eval->get_session_id_arrays(&q2s, &b2s, &q2i, &at), 0);
  EXPECT_EQ(std::vector<int>(q2s, q2s + 5), (std::vector<int>{4, 4, 6, 6, 6}));
  EXPECT_EQ(std::vector<int>(q2i, q2i + 5), (std::vector<int>{0, 0, 2, 2, 2}));
  EXPECT_EQ(b2s[NAME], -1);
  EXPECT_EQ(b2s[CITY], 8);
  EXPECT_EQ(b2s[TAG], -1);
}

TEST_F(DareFlexEvalTest, FieldSwapVerboseCountsSwaps) {
  Trace swap("FLEXFORM_FIELD_SWAP_VERBOSE", 1);
  Cands c(small->base, kNameCity);
  c.s.eval->configure_output_field(NAME, 7);
  DareFlexInterval* iv = c.add(3, 4, {}, 200);
  iv->update(Mask(1) << 0 | Mask(1) << 1, 200, 200, NAME);
  zod_test::CollectReporter rep;
  ASSERT_EQ(c.s.eval->create_flex_cands(&c.data->d, &c.heap, &rep), 0);
  EXPECT_TRUE(rep.has("Found a total of 2 field swaps")) << rep.joined();
}

TEST_F(DareFlexEvalTest, InfoListGrowsAndSorts) {
  TeraResult result("q", 0, 10, 255, nullptr);
  auto* list = new DareFlexInfoList(1, &result);
  for (Large id : {9u, 3u, 7u, 1u}) list->add_info(id);
  EXPECT_EQ(list->numInfos, 4);
  EXPECT_GE(list->infoSpace, 4);
  EXPECT_EQ(DareFlexInfoList::add_candidate("x", list, 200), 4);
  std::vector<Got> got = cands_of(&result);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (Got{200, "x", {1, 3, 7, 9}}));
  EXPECT_EQ(DareFlexInfoList::add_candidate("", new DareFlexInfoList(2, &result), 200), 0);
  EXPECT_EQ(result.num_cands(), 1);
}

}  // namespace
