// Unit tests of the flexform iterator creation: duplicate ids, edge and
// multi-word iterators, potentials and skip-word base values, mandatory
// iterators, the parts' filters and the placement of iterators into the
// collection heaps. Hits are hand-made candidates whose ids are record ids
// of a small base whose fields keep no record intervals.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/dare/dare_field.h"
#include "kernel/dare/dare_flex_config.h"
#include "kernel/dare/dare_flexform.h"
#include "kernel/dare/dare_flexform_collect.h"
#include "kernel/dare/dare_flexform_fields.h"
#include "kernel/dare/dare_session_field.h"
#include "kernel/dare/test/dare_flexform_fixture.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_recall.h"
#include "kernel/dast/dast_info_iterator.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_method.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_trace.h"

namespace {

constexpr int NAME = 0;
constexpr int CITY = 1;
constexpr int TAG = 2;
constexpr int GROUP = 3;
constexpr Large NUM_LINES = 20;

// 20 records: NAME "n1".."n20", CITY "alpha" or "beta", TAG "t" on odd
// lines and empty on even ones, GROUP empty on every third line. TAG lists
// the records of its empty value; GROUP does not.
class FlexBase : public dare_test::FlexTestBase<> {
public:
  FlexBase()
      : FlexTestBase(
            {"NAME", "CITY", "TAG", "GROUP"}, NUM_LINES,
            [](std::ostream& out, Large r) {
              out << 'n' << r << '\t' << (r <= 10 ? "alpha" : "beta") << '\t' << (r % 2 ? "t" : "")
                  << '\t' << (r % 3 ? "g" : "");
            },
            TAG) {}
};

// The records of an info iterator (a clone is walked), at most `limit`.
std::vector<Large> records_of(const DastInfoIterator* it, Large limit = 1000) {
  std::vector<Large> out;
  if (it == nullptr) return out;
  ZodAttach lat;
  std::unique_ptr<DastInfoIterator> c(it->clone(0, &lat, 0));
  if (c == nullptr) return out;
  Large start = c->get_record();
  while (start != DastInfoIterator::END && out.size() < limit) {
    c->promote();
    Large end = c->get_record();
    for (Large r = start; r < end && out.size() < limit; ++r)
      out.push_back(r);
    if (end == DastInfoIterator::END) break;
    c->promote();
    start = c->get_record();
  }
  return out;
}

// The records of a hit's iterator from where it was placed: a plain id
// list is read by the flexform iterator itself.
std::vector<Large> records_of(const DareFlexIterator* it, Large limit = 1000) {
  if (it->idBegin == nullptr) return records_of(it->infoIter, limit);
  std::vector<Large> out;
  for (const Large* id = it->idBegin; id < it->idEnd && out.size() < limit; ++id)
    out.push_back(*id + it->idOffset);
  return out;
}

enum Kind { ORDINARY, FREQUENT, SECONDARY, ALWAYS, NO_INFO };

// One candidate of a hand-made result.
struct CandDef {
  int quality;
  std::string text;
  std::vector<Large> records;
  Kind kind = ORDINARY;
  Large shift = 0;
  bool nullText = false;
};

TeraResult* result_of(const std::vector<CandDef>& cands) {
  TeraResult* r = new TeraResult("q", 0, 1000000, 255, nullptr);
  for (const CandDef& c : cands) {
    const char* text = c.nullText ? nullptr : r->attach(c.text.c_str(), (long)c.text.size());
    TeraCand* cand = nullptr;
    switch (c.kind) {
    case FREQUENT: cand = TeraCand::create_frequent_cand(text); break;
    case SECONDARY:
      cand = TeraCand::create_frequent_cand(text);
      cand->make_secondary();
      break;
    case ALWAYS: cand = TeraCand::create_always_hits_cand(text); break;
    case NO_INFO: cand = TeraCand::create_null_cand(text); break;
    case ORDINARY: {
      Large* ids = static_cast<Large*>(r->alloc(sizeof(Large) * c.records.size()));
      std::copy(c.records.begin(), c.records.end(), ids);
      cand = new TeraCand((int)c.records.size(), ids, text);
    }
    }
    cand->shiftVal = c.shift;
    EXPECT_EQ(r->add(c.quality, cand), 1);
  }
  r->set_resolved();
  return r;
}

// A scan graph of `nodes` nodes with hand-made edges.
class Graph {
public:
  explicit Graph(int nodes) : graph(new TeraScanGraph(0, "q", 128, 1000, 255, 0)) { graph->init(nodes); }
  ~Graph() { graph->unref(); }
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  Graph& edge(int from, int to, int bfid, const std::vector<CandDef>& cands, int options = 0) {
    graph->get_node(from)->add(new TeraScanGraph::Edge(to, result_of(cands), bfid, options, 0));
    return *this;
  }

  TeraScanGraph* graph;
};

// One evaluation's configuration, heaps and evaluation fields.
class Harness {
public:
  Harness(const FlexBase* b, std::vector<Large> offsets, int query_parts = 8)
      : base(b->base), partOffsets(std::move(offsets)) {
    cfg = new DareFlexEvalConfig(4, (unsigned)base->get_num_records(), &flexConfig);
    cfg->numQueryParts = query_parts;
    cfg->initialize(1);
    cfg->init_or_filters(2);
    for (size_t p = 0; p + 1 < partOffsets.size(); ++p) {
      heaps.emplace_back(new DareFlexHeap(cfg, partOffsets[p]));
      heapPtrs.push_back(heaps.back().get());
    }
    for (int f = 0; f < 4; ++f) {
      configs.emplace_back(new DareSessionFieldConfig("F", f, f, -1));
      fields.emplace_back(new DareField(f, base->get_field(f), configs.back().get(), (int)base->get_num_records()));
      fieldPtrs.push_back(fields.back().get());
    }
  }
  ~Harness() {
    creator.reset();
    heaps.clear();
    cfg->destroy();
  }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  DareFlexIteratorCreator* make_creator(const DareFlexformRegion* region = nullptr) {
    creator.reset(new DareFlexIteratorCreator(cfg, region, heapPtrs.data(), (int)heapPtrs.size(), &at));
    return creator.get();
  }
  // An input over `graph` searched in every field, with these output weights.
  void configure(DareFlexInputField* input, TeraScanGraph* graph, std::vector<int> weights, Large offset = 0) {
    input->configure_field(graph, 3, fieldPtrs.data(), offset, DastOptions::APPROX, 0);
    for (int f = 0; f < 3; ++f)
      input->outputWeights[f] = weights[(size_t)f];
  }
  // The hit iterators of part p (filters left out).
  std::vector<DareFlexIterator*> hits(size_t p) const {
    std::vector<DareFlexIterator*> out;
    const DareFlexHeap* h = heaps[p].get();
    for (VInt i = 0; i < (VInt)h->topPos; ++i)
      if (h->elemArray[i]->get_sort_bias() != DareFlexIterator::FILTER_CONTEXT) out.push_back(h->elemArray[i]);
    return out;
  }
  // The filter of part p, or null.
  DareFlexIterator* filter(size_t p) const {
    const DareFlexHeap* h = heaps[p].get();
    for (VInt i = 0; i < (VInt)h->topPos; ++i)
      if (h->elemArray[i]->get_sort_bias() == DareFlexIterator::FILTER_CONTEXT) return h->elemArray[i];
    return nullptr;
  }
  // The records the filter of part p allows: from the heap's context start
  // (where the filter's first range began) to the filter's next border.
  std::vector<Large> filter_records(size_t p) const {
    const DareFlexIterator* f = filter(p);
    std::vector<Large> out;
    if (f == nullptr || heaps[p]->get_context_start() == DareFlexIterator::END) return out;
    for (Large r = heaps[p]->get_context_start(); r < f->get_next_record_id() && out.size() < 1000; ++r)
      out.push_back(r);
    for (Large r : records_of(f))
      if (r >= f->get_next_record_id()) out.push_back(r);
    return out;
  }

  DastBase* base;
  std::vector<Large> partOffsets;
  DareFlexConfig flexConfig;
  ZodAttach at;
  DareFlexEvalConfig* cfg;
  std::vector<std::unique_ptr<DareSessionFieldConfig>> configs;
  std::vector<std::unique_ptr<DareField>> fields;
  std::vector<DareField*> fieldPtrs;
  std::vector<std::unique_ptr<DareFlexHeap>> heaps;
  std::vector<DareFlexHeap*> heapPtrs;
  std::unique_ptr<DareFlexIteratorCreator> creator;
};

using dare_test::Trace;

const Mask ALL_OUTPUTS = DareFlexEvalConfig::field_bit(NAME) | DareFlexEvalConfig::field_bit(CITY) |
                         DareFlexEvalConfig::field_bit(TAG);

std::vector<Large> ids(std::initializer_list<Large> l) { return std::vector<Large>(l); }

class DareFlexIteratorsTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { flexBase = new FlexBase(); }
  static void TearDownTestSuite() {
    delete flexBase;
    flexBase = nullptr;
  }
  static FlexBase* flexBase;
};

FlexBase* DareFlexIteratorsTest::flexBase = nullptr;

TEST_F(DareFlexIteratorsTest, CandidateIdsAreRecordIds) {
  ZodAttach at;
  const Large array[] = {3, 5, 7};
  TeraCand cand(3, array, "x");
  std::unique_ptr<DastInfoIterator> it(flexBase->base->get_field(NAME)->create_info_iterator(&cand, &at));
  EXPECT_EQ(records_of(it.get()), ids({3, 5, 7}));
}

// ---- duplicate ids

TEST_F(DareFlexIteratorsTest, DuplicateKeyFormat) {
  Harness h(flexBase, {1, NUM_LINES + 1});
  DareFlexIteratorCreator* c = h.make_creator();
  std::string key;
  const Large one[] = {4};
  struct Row {
    const char* text;
    int bfid;
    Large shift;
    std::string expected;
  } rows[] = {
      {"anna", 7, 0, "07 anna0"},
      {"anna|typed", 12, 0, "12 anna0"},
      {"anna", 3, 5, "03 anna1"},
      {"", 0, 0, "00 -BLANK-0"},
      {nullptr, 1, 0, "01 %%%UNDEF%%%0"},
  };
  for (const Row& r : rows) {
    TeraCand cand(1, one, r.text);
    cand.shiftVal = r.shift;
    EXPECT_EQ(c->get_dup_id(&key, &cand, r.bfid), 0) << r.expected;
    EXPECT_EQ(key, r.expected);
  }
}

TEST_F(DareFlexIteratorsTest, DuplicateIdsOnSecondSighting) {
  Harness h(flexBase, {1, 11, NUM_LINES + 1});
  Graph g(4);
  // Node 0 sees "anna" and "carl" first; node 1 "anna" again (id 1), node 2
  // "carl" again (id 2); "bert" only once; "dora" twice but at quality 0.
  g.edge(0, 1, NAME, {{200, "anna", {1}}, {200, "carl", {3}}, {0, "dora", {8}}})
      .edge(1, 2, NAME, {{180, "anna|typo", {1}}, {0, "dora", {8}}})
      .edge(2, 3, NAME, {{150, "carl", {3}}, {150, "bert", {2}}})
      .edge(2, 3, CITY, {{150, "bert", {2}}});
  DareFlexInputField input;
  h.configure(&input, g.graph, {10, 10, 10});
  DareFlexIteratorCreator* c = h.make_creator();
  EXPECT_EQ(c->calculate_dup_ids(&input, 1), 2);
  EXPECT_EQ(c->numDups, 2);
  std::string key;
  struct Row {
    const char* text;
    int bfid;
    int expected;
  } rows[] = {{"anna", NAME, 1}, {"carl", NAME, 2}, {"bert", NAME, 0}, {"bert", CITY, 0}, {"dora", NAME, 0},
              {"emil", NAME, 0}};
  const Large one[] = {1};
  for (const Row& r : rows) {
    TeraCand cand(1, one, r.text);
    EXPECT_EQ(c->get_dup_id(&key, &cand, r.bfid), r.expected) << r.text;
  }
  // A skip word never has a duplicate id.
  std::unique_ptr<TeraCand> skip(TeraCand::create_always_hits_cand("anna"));
  EXPECT_EQ(c->get_dup_id(&key, skip.get(), NAME), 0);
  // Every heap has a duplicate array of two slots.
  for (size_t p = 0; p < 2; ++p) {
    ASSERT_NE(c->dedupArrays[p], nullptr);
    EXPECT_EQ(c->dedupArrays[p], h.heaps[p]->dedupArray);
  }
}

TEST_F(DareFlexIteratorsTest, NoDuplicateArraysWithoutDuplicates) {
  Harness h(flexBase, {1, NUM_LINES + 1});
  Graph g(2);
  g.edge(0, 1, NAME, {{200, "anna", {1}}, {200, "bert", {2}}});
  DareFlexInputField input;
  h.configure(&input, g.graph, {10, 10, 10});
  DareFlexIteratorCreator* c = h.make_creator();
  EXPECT_EQ(c->calculate_dup_ids(&input, 1), 0);
  EXPECT_EQ(c->dedupArrays, nullptr);
  EXPECT_EQ(h.heaps[0]->dedupArray, nullptr);
}

TEST_F(DareFlexIteratorsTest, DuplicateIdsReachTheHeapsSlots) {
  Harness h(flexBase, {1, 11, NUM_LINES + 1});
  Graph g(3);
  g.edge(0, 1, NAME, {{200, "anna", {2, 12}}}).edge(1, 2, NAME, {{200, "anna", {2, 12}}, {200, "bert", {4}}});
  DareFlexInputField input;
  h.configure(&input, g.graph, {10, 10, 10});
  DareFlexIteratorCreator* c = h.make_creator();
  ASSERT_EQ(c->calculate_dup_ids(&input, 1), 1);
  c->create_field_iterators(&input, ALL_OUTPUTS, ZodReporter::null());
  for (size_t p = 0; p < 2; ++p) {
    int with_slot = 0;
    for (DareFlexIterator* it : h.hits(p)) {
      if (it->get_dup_reference() != nullptr) {
        ++with_slot;
        EXPECT_EQ(it->get_dup_reference(), &h.heaps[p]->dedupArray[0]);
      }
    }
    EXPECT_EQ(with_slot, 2) << p;  // the two "anna" hits
  }
}

// The key holds the whole text: a 20,000-byte text is a duplicate key and a
// multi-word key like any other.
TEST_F(DareFlexIteratorsTest, LongCandidateTextAsKeys) {
  Harness h(flexBase, {1, NUM_LINES + 1});
  const std::string longText(20000, 'x');
  const std::string otherText = longText + "y";
  Graph g(4);
  g.edge(0, 1, NAME, {{200, longText, {5}}, {200, otherText, {6}}}, TeraScanGraph::UNIFY_HITS)
      .edge(1, 2, NAME, {{100, longText, {5}}}, TeraScanGraph::UNIFY_HITS)
      .edge(2, 3, NAME, {{100, otherText, {6}}}, TeraScanGraph::UNIFY_HITS);
  DareFlexInputField input;
  h.configure(&input, g.graph, {10, 10, 10});
  DareFlexIteratorCreator* c = h.make_creator();
  ASSERT_EQ(c->calculate_dup_ids(&input, 1), 2);
  std::string key;
  const Large one[] = {5};
  TeraCand cand(1, one, longText.c_str());
  EXPECT_EQ(c->get_dup_id(&key, &cand, NAME), 1);
  EXPECT_EQ(key.size(), 20004u);
  c->create_field_iterators(&input, ALL_OUTPUTS, ZodReporter::null());
  std::vector<DareFlexIterator*> hits = h.hits(0);
  // "x..." covers parts 0 and 1 in one run; "x...y" parts 0 and 2 in two.
  ASSERT_EQ(hits.size(), 3u);
  int long_runs = 0;
  for (DareFlexIterator* it : hits) {
    EXPECT_NE(it->get_dup_reference(), nullptr);
    if (records_of(it) == ids({5})) {
      ++long_runs;
      EXPECT_EQ(it->get_query_index(), 0);
      EXPECT_EQ(it->get_weight(0) + it->get_weight(1), it->get_weight_contrib());
    }
  }
  EXPECT_EQ(long_runs, 1);
}

// Thousands of keys, kept in blocks of many keys each: every key met on two
// edges has its own id, every other key none.
TEST_F(DareFlexIteratorsTest, ManyKeysKeepTheirIds) {
  Harness h(flexBase, {1, NUM_LINES + 1});
  std::vector<CandDef> first, second;
  for (int i = 0; i < 3000; ++i) {
    const std::string text = "candidate-text-number-" + std::to_string(i);
    const Large record = 1 + (Large)(i % 7);
    first.push_back({200, text, {record}});
    if (i % 3 == 0) second.push_back({150, text, {record}});
  }
  Graph g(3);
  g.edge(0, 1, NAME, first).edge(1, 2, NAME, second);
  DareFlexInputField input;
  h.configure(&input, g.graph, {10, 10, 10});
  DareFlexIteratorCreator* c = h.make_creator();
  ASSERT_EQ(c->calculate_dup_ids(&input, 1), 1000);
  std::set<int> seen;
  std::string key;
  for (int i = 0; i < 3000; ++i) {
    const std::string text = "candidate-text-number-" + std::to_string(i);
    const Large one[] = {1 + (Large)(i % 7)};
    TeraCand cand(1, one, text.c_str());
    const int id = c->get_dup_id(&key, &cand, NAME);
    if (i % 3 != 0) {
      EXPECT_EQ(id, 0) << i;
      continue;
    }
    EXPECT_GT(id, 0) << i;
    EXPECT_TRUE(seen.insert(id).second) << i;
  }
  EXPECT_EQ(seen.size(), 1000u);
}

// ---- edge iterators, potentials and base values

TEST_F(DareFlexIteratorsTest, EdgeIteratorWeights) {
  Harness h(flexBase, {1, NUM_LINES + 1});
  Graph g(4);
  g.edge(0, 1, NAME, {{200, "anna", {1, 3}}, {0, "zero", {9}}})
      .edge(1, 3, CITY, {{150, "alpha", {2, 4, 6}}, {150, "nothing", {}, NO_INFO}});
  DareFlexInputField input;
  h.configure(&input, g.graph, {3, 5, 1});
  DareFlexIteratorCreator* c = h.make_creator();
  EXPECT_EQ(c->create_field_iterators(&input, ALL_OUTPUTS, ZodReporter::null()), 5);
  std::vector<DareFlexIterator*> hits = h.hits(0);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(c->get_num_iterators(), 2);
  for (DareFlexIterator* it : hits) {
    if (it->get_field_index() == NAME) {
      EXPECT_EQ(it->get_weight_contrib(), 600);
      EXPECT_EQ(it->maximumContrib, 765);
      EXPECT_EQ(it->get_query_index(), 0);
      EXPECT_EQ(it->get_full_contrib(0), dare_flex_word::make(NAME, 200, 600));
      EXPECT_EQ(records_of(it), ids({1, 3}));
    } else {
      ASSERT_EQ(it->get_field_index(), CITY);
      EXPECT_EQ(it->get_weight_contrib(), 750);
      EXPECT_EQ(it->maximumContrib, 1275);
      EXPECT_EQ(it->get_query_index(), 1);
      // Spread evenly over the edge's two parts.
      EXPECT_EQ(it->get_weight(1) + it->get_weight(2), 750);
      EXPECT_EQ(records_of(it), ids({2, 4, 6}));
    }
    EXPECT_FALSE(it->is_amortized());
  }
  EXPECT_EQ(h.cfg->reevalFields, 0u);
}

TEST_F(DareFlexIteratorsTest, FrequentCandidatesGivePotentialsOnly) {
  struct Row {
    Kind kind;
    bool amortized;
    int expectedPotential;  // on parts 1 and 2
    bool reeval;
  } rows[] = {
      // weight 4 * (confidence 100 - pessimism 5)
      {FREQUENT, false, 380, true},
      // weight 4 * minimum quality 190
      {SECONDARY, false, 760, true},
      {FREQUENT, true, 0, false},
      {SECONDARY, true, 0, false},
  };
  for (const Row& r : rows) {
    Harness h(flexBase, {1, NUM_LINES + 1});
    Graph g(4);
    g.edge(1, 3, CITY, {{100, "often", {}, r.kind}},
           r.amortized ? TeraScanGraph::AMORTIZE_HITS : 0);
    DareFlexInputField input;
    h.configure(&input, g.graph, {1, 4, 1});
    DareFlexIteratorCreator* c = h.make_creator();
    EXPECT_EQ(c->create_field_iterators(&input, ALL_OUTPUTS, ZodReporter::null()), 0);
    EXPECT_EQ(c->get_num_iterators(), 0);
    EXPECT_EQ(h.cfg->queryPartPotentials[0], 0);
    EXPECT_EQ(h.cfg->queryPartPotentials[1], r.expectedPotential);
    EXPECT_EQ(h.cfg->queryPartPotentials[2], r.expectedPotential);
    EXPECT_EQ(h.cfg->queryPartPotentials[3], 0);
    EXPECT_EQ((h.cfg->reevalFields & DareFlexEvalConfig::field_bit(CITY)) != 0, r.reeval);
    EXPECT_EQ((h.cfg->amortizedHits & DareFlexEvalConfig::field_bit(CITY)) != 0, r.amortized);
  }
}

TEST_F(DareFlexIteratorsTest, AmortizedEdgeMakesAmortizedIterators) {
  Harness h(flexBase, {1, NUM_LINES + 1});
  Graph g(3);
  g.edge(0, 2, NAME, {{200, "anna", {7}}}, TeraScanGraph::AMORTIZE_HITS);
  DareFlexInputField input;
  h.configure(&input, g.graph, {2, 1, 1});
  DareFlexIteratorCreator* c = h.make_creator();
  EXPECT_EQ(c->create_field_iterators(&input, ALL_OUTPUTS, ZodReporter::null()), 1);
  ASSERT_EQ(h.hits(0).size(), 1u);
  EXPECT_TRUE(h.hits(0)[0]->is_amortized());
  EXPECT_EQ(h.cfg->amortizedHits, DareFlexEvalConfig::field_bit(NAME));
}

TEST_F(DareFlexIteratorsTest, SkipWordsSetBaseValuesAndThreshold) {
  Harness h(flexBase, {1, NUM_LINES + 1});
  Graph g(4);
  g.edge(0, 1, NAME, {{100, "the", {}, ALWAYS}, {50, "a", {}, ALWAYS}})
      .edge(1, 3, CITY, {{120, "of", {}, ALWAYS}});
  DareFlexInputField input;
  h.configure(&input, g.graph, {2, 3, 1});
  DareFlexIteratorCreator* c = h.make_creator();
  EXPECT_EQ(c->create_field_iterators(&input, ALL_OUTPUTS, ZodReporter::null()), 9);
  // Skip words are hits as well.
  EXPECT_EQ(c->get_num_iterators(), 3);
  EXPECT_EQ(c->baseValues[0], 200);
  EXPECT_EQ(c->baseValues[1], 360);
  EXPECT_EQ(c->baseValues[2], 360);
  EXPECT_EQ(c->baseValues[3], 0);
  c->compute_threshold();
  EXPECT_EQ(h.cfg->collectThreshold, 920);
}

TEST_F(DareFlexIteratorsTest, ThresholdIsZeroWithoutSkipWords) {
  Harness h(flexBase, {1, NUM_LINES + 1});
  h.cfg->collectThreshold = 77;
  DareFlexIteratorCreator* c = h.make_creator();
  c->compute_threshold();
  EXPECT_EQ(h.cfg->collectThreshold, 0);
}

TEST_F(DareFlexIteratorsTest, ForcedSecondaryAndOutputMask) {
  Harness h(flexBase, {1, NUM_LINES + 1});
  h.cfg->forcedSecondary = DareFlexEvalConfig::field_bit(CITY);
  Graph g(3);
  g.edge(0, 1, CITY, {{200, "alpha", {1}}}).edge(1, 2, TAG, {{200, "t", {3}}}).edge(1, 2, NAME, {{200, "n3", {3}}});
  DareFlexInputField input;
  h.configure(&input, g.graph, {1, 2, 1});
  DareFlexIteratorCreator* c = h.make_creator();
  // TAG is no output here.
  const Mask outputs = DareFlexEvalConfig::field_bit(NAME) | DareFlexEvalConfig::field_bit(CITY);
  EXPECT_EQ(c->create_field_iterators(&input, outputs, ZodReporter::null()), 1);
  ASSERT_EQ(h.hits(0).size(), 1u);
  EXPECT_EQ(h.hits(0)[0]->get_field_index(), NAME);
  EXPECT_EQ(h.cfg->queryPartPotentials[0], 2 * 190);
  EXPECT_NE(h.cfg->secondaryFields & DareFlexEvalConfig::field_bit(CITY), 0u);
}

TEST_F(DareFlexIteratorsTest, EdgeOfAFieldTheInputLacksIsSkipped) {
  Harness h(flexBase, {1, NUM_LINES + 1});
  Graph g(2);
  g.edge(0, 1, TAG, {{200, "t", {3}}}).edge(0, 1, NAME, {{200, "n3", {3}}});
  DareFlexInputField input;
  // Only NAME and CITY searched with this input.
  input.configure_field(g.graph, 2, h.fieldPtrs.data(), 0, DastOptions::APPROX, 0);
  input.outputWeights[0] = input.outputWeights[1] = 1;
  DareFlexIteratorCreator* c = h.make_creator();
  zod_test::CollectReporter rep;
  EXPECT_EQ(c->create_field_iterators(&input, ALL_OUTPUTS, &rep), 1);
  EXPECT_TRUE(rep.has("ERROR! Cannot assign output field for base field ID 2"));
  ASSERT_EQ(h.hits(0).size(), 1u);
  EXPECT_EQ(h.hits(0)[0]->get_field_index(), NAME);
}

TEST_F(DareFlexIteratorsTest, InputWithoutGraphMakesNothing) {
  Harness h(flexBase, {1, NUM_LINES + 1});
  DareFlexInputField input;
  h.configure(&input, nullptr, {1, 1, 1});
  DareFlexIteratorCreator* c = h.make_creator();
  EXPECT_EQ(c->create_field_iterators(&input, ALL_OUTPUTS, ZodReporter::null()), 0);
  EXPECT_EQ(c->get_num_iterators(), 0);
}

TEST_F(DareFlexIteratorsTest, RegionRestrictsAndRebasesParts) {
  Harness h(flexBase, {1, NUM_LINES + 1});
  // The input starts at absolute part 1; the region covers parts 2 to 4.
  DareFlexformRegion region(2, 5, 0, 0);
  Graph g(6);
  g.edge(0, 1, NAME, {{200, "before", {1}}})      // part 1: outside
      .edge(1, 2, NAME, {{200, "first", {2}}})    // part 2: region part 0
      .edge(2, 4, NAME, {{200, "inside", {3}}})   // parts 3-4: region parts 1-2
      .edge(3, 5, NAME, {{200, "crosses", {4}}})  // parts 4-5: beyond the end
      .edge(4, 5, CITY, {{100, "often", {}, FREQUENT}});  // part 5: outside
  DareFlexInputField input;
  h.configure(&input, g.graph, {1, 1, 1}, 1);
  DareFlexIteratorCreator* c = h.make_creator(&region);
  EXPECT_EQ(c->create_field_iterators(&input, ALL_OUTPUTS, ZodReporter::null()), 2);
  std::set<std::pair<int, std::vector<Large>>> got;
  for (DareFlexIterator* it : h.hits(0))
    got.insert({it->get_query_index(), records_of(it)});
  EXPECT_EQ(got, (std::set<std::pair<int, std::vector<Large>>>{{0, ids({2})}, {1, ids({3})}}));
  EXPECT_EQ(h.cfg->reevalFields, 0u);
}

// ---- multi-word hits

TEST_F(DareFlexIteratorsTest, MultiWordRuns) {
  struct Row {
    const char* name;
    std::vector<std::pair<int, int>> edges;  // from, to
    std::vector<std::pair<int, int>> runs;   // first part, parts
    std::vector<int> summed;                 // summed confidences of the first run
  } rows[] = {
      {"gap", {{0, 2}, {3, 4}}, {{0, 2}, {3, 1}}, {100, 100}},
      {"overlap", {{0, 2}, {1, 3}}, {{0, 3}}, {100, 200, 100}},
      {"same edge twice", {{0, 1}, {0, 1}}, {{0, 1}}, {200}},
  };
  for (const Row& r : rows) {
    Harness h(flexBase, {1, NUM_LINES + 1});
    Graph g(5);
    for (auto [from, to] : r.edges)
      g.edge(from, to, CITY, {{100, "new york", {2, 4}}}, TeraScanGraph::UNIFY_HITS);
    DareFlexInputField input;
    h.configure(&input, g.graph, {1, 10, 1});
    DareFlexIteratorCreator* c = h.make_creator();
    c->create_field_iterators(&input, ALL_OUTPUTS, ZodReporter::null());
    EXPECT_EQ(c->multiHits == nullptr || c->multiHits->empty(), true) << r.name;
    std::vector<DareFlexIterator*> hits = h.hits(0);
    ASSERT_EQ(hits.size(), r.runs.size()) << r.name;
    std::set<std::pair<int, int>> got, want(r.runs.begin(), r.runs.end());
    for (DareFlexIterator* it : hits) {
      int qi = it->get_query_index();
      int n = 0;
      for (auto [first, parts] : r.runs)
        if (first == qi) n = parts;
      got.insert({qi, n});
      // The run counts the field weight once.
      EXPECT_EQ(it->maximumContrib, 2550) << r.name;
      EXPECT_EQ(records_of(it), ids({2, 4})) << r.name;
      if (qi == r.runs[0].first && n > 1) {
        int sum_max = 0;
        for (int p = 0; p < n; ++p)
          sum_max += it->get_max_contrib(qi + p);
        EXPECT_EQ(sum_max, 2550) << r.name;
        // Shares of the maximum follow the summed confidences.
        int total = 0;
        for (int s : r.summed)
          total += s;
        for (int p = 0; p < n; ++p)
          EXPECT_NEAR(it->get_max_contrib(qi + p), 2550 * r.summed[(size_t)p] / total, 1) << r.name << p;
      }
    }
    EXPECT_EQ(got, want) << r.name;
  }
}

TEST_F(DareFlexIteratorsTest, UnifyReturnsRunsAndPlacements) {
  Harness h(flexBase, {1, 11, NUM_LINES + 1});
  Graph g(5);
  g.edge(0, 2, CITY, {{100, "new york", {2, 14}}}, TeraScanGraph::UNIFY_HITS)
      .edge(3, 4, CITY, {{100, "new york", {2, 14}}}, TeraScanGraph::UNIFY_HITS);
  DareFlexInputField input;
  h.configure(&input, g.graph, {1, 10, 1});
  DareFlexIteratorCreator* c = h.make_creator();
  c->add_multiword_hit(g.graph->get_node(0)->get_first_edge()->get_result(), 0, 2, CITY, 10, h.fieldPtrs[CITY],
                       ZodReporter::null());
  c->add_multiword_hit(g.graph->get_node(3)->get_first_edge()->get_result(), 3, 1, CITY, 10, h.fieldPtrs[CITY],
                       ZodReporter::null());
  ASSERT_NE(c->multiHits, nullptr);
  EXPECT_EQ(c->multiHits->size(), 1u);
  // Two runs, each placed into both parts.
  EXPECT_EQ(c->unify_multiword_hits(ZodReporter::null()), 6);
  EXPECT_TRUE(c->multiHits->empty());
  EXPECT_EQ(h.hits(0).size(), 2u);
  EXPECT_EQ(h.hits(1).size(), 2u);
}

TEST_F(DareFlexIteratorsTest, MultiWordKeysSeparateRecordsAndFields) {
  Harness h(flexBase, {1, NUM_LINES + 1});
  Graph g(3);
  // Same text: another first record, another field, another shift: three
  // more entries.
  g.edge(0, 1, CITY, {{100, "ny", {2}}, {100, "ny", {3}}}, TeraScanGraph::UNIFY_HITS)
      .edge(1, 2, CITY, {{100, "ny|typed", {2}}, {100, "ny", {2}, ORDINARY, 1}}, TeraScanGraph::UNIFY_HITS)
      .edge(1, 2, NAME, {{100, "ny", {2}}}, TeraScanGraph::UNIFY_HITS);
  DareFlexInputField input;
  h.configure(&input, g.graph, {1, 1, 1});
  DareFlexIteratorCreator* c = h.make_creator();
  c->create_field_iterators(&input, ALL_OUTPUTS, ZodReporter::null());
  // "ny" record 2 spans parts 0-1; the others are one-part runs.
  std::vector<DareFlexIterator*> hits = h.hits(0);
  EXPECT_EQ(hits.size(), 4u);
  int spanning = 0;
  for (DareFlexIterator* it : hits)
    if (it->get_field_index() == CITY && records_of(it) == ids({2}) && it->get_query_index() == 0) {
      ++spanning;
      EXPECT_EQ(it->get_weight(0) + it->get_weight(1), it->get_weight_contrib());
    }
  EXPECT_EQ(spanning, 1);
}

TEST_F(DareFlexIteratorsTest, MultiWordFrequentAndSkipWords) {
  Harness h(flexBase, {1, NUM_LINES + 1});
  Graph g(3);
  g.edge(0, 1, CITY, {{100, "often", {}, FREQUENT}, {100, "the", {}, ALWAYS}, {100, "nothing", {}, NO_INFO}},
         TeraScanGraph::UNIFY_HITS);
  DareFlexInputField input;
  h.configure(&input, g.graph, {1, 3, 1});
  DareFlexIteratorCreator* c = h.make_creator();
  c->create_field_iterators(&input, ALL_OUTPUTS, ZodReporter::null());
  EXPECT_EQ(h.cfg->queryPartPotentials[0], 3 * 95);
  EXPECT_EQ(c->baseValues[0], 300);
  // Only the skip word becomes an iterator.
  ASSERT_EQ(h.hits(0).size(), 1u);
  EXPECT_EQ(h.hits(0)[0]->get_weight_contrib(), 300);
}

// The worked numbers of one run's iterator.
TEST_F(DareFlexIteratorsTest, RunWeightsWorkedNumbers) {
  struct Row {
    std::vector<int> weights;
    std::vector<int> maxQuals;
    std::vector<int> partWeights;
    std::vector<int> maxContribs;
    int total;
  } rows[] = {
      {{200, 100}, {200, 100}, {1333, 333}, {1700, 850}, 1666},
      {{100, 100, 100}, {100, 100, 100}, {334, 333, 333}, {850, 850, 850}, 1000},
      // Part 1 covered twice (100 + 150).
      {{100, 250, 150}, {100, 150, 150}, {200, 750, 450}, {510, 1275, 765}, 1400},
  };
  for (const Row& r : rows) {
    Harness h(flexBase, {1, NUM_LINES + 1});
    const Large recs[] = {4, 9};
    TeraCand cand(2, recs, "phrase");
    DareFlexMultiWordHit hit(0, 1, 100, 10, 0, h.fieldPtrs[CITY], &cand);
    const int n = (int)r.weights.size();
    std::unique_ptr<DareFlexIterator> it(
        hit.add_multiword_iterator(2, 2 + n, r.weights.data(), r.maxQuals.data(), &h.at, h.cfg, nullptr));
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->get_weight_contrib(), r.total);
    EXPECT_EQ(it->maximumContrib, 2550);
    EXPECT_EQ(it->get_query_index(), 2);
    EXPECT_EQ(it->get_field_index(), CITY);
    EXPECT_EQ(records_of(it.get()), ids({4, 9}));
    for (int p = 0; p < n; ++p) {
      EXPECT_EQ(it->get_weight(2 + p), r.partWeights[(size_t)p]) << p;
      EXPECT_EQ(it->get_max_contrib(2 + p), r.maxContribs[(size_t)p]) << p;
      EXPECT_EQ(it->get_full_contrib(2 + p), dare_flex_word::make(CITY, r.maxQuals[(size_t)p], r.partWeights[(size_t)p]));
    }
  }
}

TEST_F(DareFlexIteratorsTest, SinglePartRun) {
  Harness h(flexBase, {1, NUM_LINES + 1});
  const Large recs[] = {4};
  TeraCand cand(1, recs, "phrase");
  DareFlexMultiWordHit hit(0, 1, 100, 10, 0, h.fieldPtrs[CITY], &cand);
  const int weights[] = {230}, quals[] = {130};
  std::unique_ptr<DareFlexIterator> it(hit.add_multiword_iterator(5, 6, weights, quals, &h.at, h.cfg, nullptr));
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(it->get_weight_contrib(), 2300);
  EXPECT_EQ(it->maximumContrib, 2550);
  EXPECT_EQ(it->get_full_contrib(5), dare_flex_word::make(CITY, 130, 2300));
}

TEST_F(DareFlexIteratorsTest, MultiWordHitKeepsItsPositions) {
  const Large recs[] = {4};
  TeraCand cand(1, recs, "phrase");
  DareFlexMultiWordHit hit(0, 2, 100, 10, 3, nullptr, &cand);
  hit.add_hit_positions(3, 4, 50);
  ASSERT_NE(hit.multiHit, nullptr);
  EXPECT_EQ(hit.multiHit->from, 3);
  EXPECT_EQ(hit.multiHit->qual, 50);
  ASSERT_NE(hit.multiHit->next, nullptr);
  EXPECT_EQ(hit.multiHit->next->to, 2);
  EXPECT_EQ(hit.multiHit->next->next, nullptr);
  EXPECT_EQ(hit.dupId, 3);
}

// ---- mandatory iterators

TEST_F(DareFlexIteratorsTest, MandatoryIteratorsCoverEmptyValues) {
  std::vector<Large> empty_tag;
  {
    ZodAttach at;
    for (Large r = 1; r < flexBase->base->get_num_records(); ++r) {
      Large from = 0, to = 0;
      const char* v = flexBase->base->get_field(TAG)->get_string_by_recordid(
          r, &from, &to, &at, static_cast<AliasDisplay>(DastOptions::ALL));
      if (v == nullptr || *v == 0) empty_tag.push_back(r);
    }
  }
  ASSERT_EQ(empty_tag.size(), 10u);
  const Mask tag = DareFlexEvalConfig::field_bit(TAG), group = DareFlexEvalConfig::field_bit(GROUP),
             city = DareFlexEvalConfig::field_bit(CITY);
  struct Row {
    const char* name;
    Mask mandatory;
    Mask hard;
    size_t iterators;
    Mask reeval;
  } rows[] = {
      {"listed empty value", tag, 0, 1, 0},
      // GROUP keeps no list of its empty value: re-evaluation scores it.
      {"frequent empty value", group, 0, 0, group},
      {"hard mandatory", tag | group, tag | group, 0, 0},
      // CITY has no empty value at all.
      {"no empty value", city, 0, 0, 0},
      {"optional", 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    Harness h(flexBase, {1, NUM_LINES + 1});
    DareFlexOutputField outputs[3];
    outputs[0].configure_field(TAG, 10);
    outputs[1].configure_field(CITY, 10);
    outputs[2].configure_field(GROUP, 10);
    h.cfg->mandatoryFields = r.mandatory;
    h.cfg->hardMandatoryFields = r.hard;
    DareFlexIteratorCreator* c = h.make_creator();
    EXPECT_EQ(c->init_iterator_heaps(outputs, 3, h.base), 0);
    std::vector<DareFlexIterator*> hits = h.hits(0);
    ASSERT_EQ(hits.size(), r.iterators) << r.name;
    EXPECT_EQ(h.cfg->reevalFields, r.reeval) << r.name;
    if (hits.empty()) continue;
    DareFlexIterator* it = hits[0];
    EXPECT_EQ(it->get_field_index(), TAG);
    EXPECT_EQ(it->get_weight_contrib(), 0);
    EXPECT_EQ(it->maximumContrib, 0);
    EXPECT_EQ(it->get_query_index(), -1);
    EXPECT_STREQ(it->debugString, "MANDATORY_ITERATOR");
    EXPECT_EQ(it->get_dup_reference(), nullptr);
    EXPECT_EQ(records_of(it), empty_tag);
  }
}

// ---- placing iterators

TEST_F(DareFlexIteratorsTest, PlacingSkipsPartsOutOfContext) {
  Harness h(flexBase, {1, 8, 15, NUM_LINES + 1});
  h.heaps[0]->set_out_of_context();
  Graph g(2);
  g.edge(0, 1, NAME, {{200, "a", {2}}, {200, "a", {2}}});
  DareFlexInputField input;
  h.configure(&input, g.graph, {1, 1, 1});
  DareFlexIteratorCreator* c = h.make_creator();
  ASSERT_EQ(c->calculate_dup_ids(&input, 1), 1);
  const Large recs[] = {3, 9, 16};
  TeraCand cand(3, recs, "x");
  DareFlexIterator* it = DareFlexIterator::create_flex_iterator(
      h.base->get_field(NAME)->create_info_iterator(&cand, &h.at), 100, 255, 100, 0, 1, NAME, false, &h.at);
  EXPECT_EQ(c->add_iterator(it, 1), 2);
  EXPECT_TRUE(h.hits(0).empty());
  ASSERT_EQ(h.hits(1).size(), 1u);
  ASSERT_EQ(h.hits(2).size(), 1u);
  EXPECT_EQ(h.hits(1)[0], it);
  // Each copy points at its own part's slot and starts at its part.
  EXPECT_EQ(h.hits(1)[0]->get_dup_reference(), &h.heaps[1]->dedupArray[0]);
  EXPECT_EQ(h.hits(2)[0]->get_dup_reference(), &h.heaps[2]->dedupArray[0]);
  EXPECT_EQ(h.hits(2)[0]->get_next_record_id(), 16u);
  EXPECT_EQ(c->get_num_iterators(), 2);
}

TEST_F(DareFlexIteratorsTest, IteratorNoPartTakesIsDestroyed) {
  Harness h(flexBase, {1, 11, NUM_LINES + 1});
  h.heaps[0]->set_out_of_context();
  h.heaps[1]->set_out_of_context();
  DareFlexIteratorCreator* c = h.make_creator();
  const Large recs[] = {3};
  TeraCand cand(1, recs, "x");
  DareFlexIterator* it = DareFlexIterator::create_flex_iterator(
      h.base->get_field(NAME)->create_info_iterator(&cand, &h.at), 100, 255, 100, 0, 1, NAME, false, &h.at);
  EXPECT_EQ(c->add_iterator(it, 0), 0);
  EXPECT_EQ(c->get_num_iterators(), 0);
}

// One part and several parts see the same hits: each part's copy delivers
// the hit's records of its range.
TEST_F(DareFlexIteratorsTest, OnePartAndSeveralPartsAgree) {
  auto run = [&](std::vector<Large> offsets) {
    Harness h(flexBase, offsets);
    Graph g(4);
    g.edge(0, 1, NAME, {{200, "anna", {1, 5, 12, 19}}, {150, "bert", {2, 20}}})
        .edge(1, 3, CITY, {{180, "alpha", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}})
        .edge(2, 3, TAG, {{90, "t", {3, 7, 11, 15}}}, TeraScanGraph::UNIFY_HITS)
        .edge(0, 2, TAG, {{90, "t", {3, 7, 11, 15}}}, TeraScanGraph::UNIFY_HITS);
    DareFlexInputField input;
    h.configure(&input, g.graph, {3, 2, 1});
    DareFlexIteratorCreator* c = h.make_creator();
    c->calculate_dup_ids(&input, 1);
    c->add_context_filter(&input, 1, h.partOffsets.data(), h.base, nullptr);
    c->create_field_iterators(&input, ALL_OUTPUTS, ZodReporter::null());
    std::multiset<std::tuple<int, int, int, Large>> seen;
    for (size_t p = 0; p + 1 < offsets.size(); ++p)
      for (DareFlexIterator* it : h.hits(p))
        for (Large r : records_of(it))
          if (r >= offsets[p] && r < offsets[p + 1])
            seen.insert({it->get_field_index(), it->get_query_index(), it->get_weight_contrib(), r});
    return seen;
  };
  auto one = run({1, NUM_LINES + 1});
  EXPECT_EQ(one.size(), 4u + 2u + 10u + 4u);
  EXPECT_EQ(run({1, 7, 14, NUM_LINES + 1}), one);
  EXPECT_EQ(run({1, 2, 3, 11, 19, NUM_LINES + 1}), one);
}

// Iterators handed to a part feed and placed by each part give every part
// the heap that direct placement gives: the same filter, context start and
// hits with the same duplicate slots, in the sweep's order of equal events
// (heavier first, then as created). A plain id list goes only to the parts
// whose range holds one of its records.
TEST_F(DareFlexIteratorsTest, PartFeedPlacesWhatDirectPlacementPlaces) {
  using Hit = std::tuple<int, int, int, std::vector<Large>, long>;
  struct Part {
    Large contextStart;
    std::vector<Large> filterRecords;
    std::vector<Hit> hits;
    bool operator==(const Part& o) const {
      return contextStart == o.contextStart && filterRecords == o.filterRecords && hits == o.hits;
    }
  };
  auto run = [&](const std::vector<Large>& offsets, const std::vector<Large>& context_ids, Mask filters,
                 bool fed) {
    DareFlexPartFeed feed((int)offsets.size() - 1);
    Harness h(flexBase, offsets);
    h.cfg->filterFields = filters;
    Graph g(4);
    g.edge(0, 1, NAME, {{200, "anna", {1, 5, 12, 19}}, {150, "bert", {2, 20}}})
        .edge(1, 3, CITY, {{180, "alpha", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}})
        .edge(2, 3, TAG, {{90, "t", {3, 7, 11, 15}}}, TeraScanGraph::UNIFY_HITS)
        .edge(0, 2, TAG, {{90, "t", {3, 7, 11, 15}}}, TeraScanGraph::UNIFY_HITS)
        .edge(1, 2, NAME, {{200, "anna", {1, 5, 12, 19}}});
    DareFlexInputField input;
    h.configure(&input, g.graph, {3, 2, 1});
    DareFlexIteratorCreator* c = h.make_creator();
    if (fed) c->set_part_feed(&feed);
    c->calculate_dup_ids(&input, 1);
    std::unique_ptr<DastInfoList> context;
    if (!context_ids.empty())
      context.reset(new DastInfoList((int)context_ids.size(), context_ids.data(), nullptr));
    c->add_context_filter(&input, 1, h.partOffsets.data(), h.base, context.get());
    c->create_field_iterators(&input, ALL_OUTPUTS, ZodReporter::null());
    feed.seal();
    std::vector<Part> parts;
    for (size_t p = 0; p + 1 < offsets.size(); ++p) {
      if (fed) feed.place((int)p, h.heaps[p].get());
      Part part{h.heaps[p]->get_context_start(), h.filter_records(p), {}};
      for (DareFlexIterator* it : h.hits(p)) {
        const Large* slot = it->get_dup_reference();
        const std::vector<Large> records = records_of(it);
        // Hits of single records none of which lies in the part's range
        // have no event there: direct placement keeps them, a feed keeps
        // no plain list of them.
        if (it->get_sort_bias() == DareFlexIterator::SINGLE_RECORD &&
            (records.empty() || records[0] >= offsets[p + 1])) {
          EXPECT_FALSE(fed && it->is_listed()) << "a list without records in part " << p;
          continue;
        }
        part.hits.emplace_back(it->get_field_index(), it->get_query_index(), it->get_weight_contrib(),
                               records,
                               slot != nullptr ? (long)(slot - h.heaps[p]->dedupArray) : -1L);
      }
      if (!fed)
        std::stable_sort(part.hits.begin(), part.hits.end(),
                         [](const Hit& a, const Hit& b) { return std::get<2>(a) > std::get<2>(b); });
      parts.push_back(part);
    }
    return parts;
  };
  const Mask tag = DareFlexEvalConfig::field_bit(TAG);
  struct Row {
    std::vector<Large> offsets;
    std::vector<Large> context;
    Mask filters;
  } rows[] = {{{1, 7, 14, NUM_LINES + 1}, {}, 0},
              {{1, 2, 3, 11, 19, NUM_LINES + 1}, {}, 0},
              {{1, 5, 9, NUM_LINES + 1}, {3, 4, 12, 13}, 0},
              {{1, 8, NUM_LINES + 1}, {}, tag},
              {{1, 5, 13, NUM_LINES + 1}, {2, 3, 7}, 0}};
  for (const Row& r : rows) {
    std::vector<Part> direct = run(r.offsets, r.context, r.filters, false);
    std::vector<Part> fed = run(r.offsets, r.context, r.filters, true);
    ASSERT_EQ(direct.size(), fed.size());
    size_t hits = 0;
    for (size_t p = 0; p < direct.size(); ++p) {
      EXPECT_TRUE(direct[p] == fed[p]) << "part " << p << " of " << direct.size();
      hits += direct[p].hits.size();
    }
    EXPECT_GT(hits, 0u);
  }
}

// Made on several threads, a feed's iterators are those one thread makes,
// fed in the same order: every part gets the same hits with the same
// duplicate slots in the same order. Enough candidates for many chunks,
// with equal weights, duplicates across edges, frequent and skip words
// among them and multi-word runs after them.
TEST_F(DareFlexIteratorsTest, FeedMadeOnSeveralThreadsGetsWhatOneThreadMakes) {
  using Hit = std::tuple<int, int, int, std::vector<Large>, long>;
  auto cands = [](int seed, int count) {
    std::vector<CandDef> out;
    for (int i = 0; i < count; ++i) {
      CandDef d{150 + (i % 3) * 20, "w" + std::to_string(i), {}};
      if (i % 17 == 5) d.kind = FREQUENT;
      if (i == 30) d.kind = ALWAYS;
      for (Large r = 1 + (i + seed) % 5; r <= NUM_LINES; r += 3 + i % 4)
        d.records.push_back(r);
      out.push_back(d);
    }
    return out;
  };
  auto run = [&](int threads, VInt* count, int* made) {
    const std::vector<Large> offsets{1, 6, 11, 16, NUM_LINES + 1};
    DareFlexPartFeed feed((int)offsets.size() - 1);
    Harness h(flexBase, offsets);
    Graph g(4);
    g.edge(0, 1, NAME, cands(0, 70))
        .edge(1, 2, NAME, cands(1, 70))
        .edge(1, 3, CITY, cands(2, 45))
        .edge(2, 3, TAG, {{90, "t", {3, 7, 11, 15}}}, TeraScanGraph::UNIFY_HITS)
        .edge(0, 2, TAG, {{90, "t", {3, 7, 11, 15}}}, TeraScanGraph::UNIFY_HITS);
    DareFlexInputField input;
    h.configure(&input, g.graph, {3, 2, 1});
    DareFlexIteratorCreator* c = h.make_creator();
    c->set_part_feed(&feed);
    c->set_tasks(threads);
    EXPECT_GT(c->calculate_dup_ids(&input, 1), 50);
    c->add_context_filter(&input, 1, h.partOffsets.data(), h.base, nullptr);
    *count = c->create_field_iterators(&input, ALL_OUTPUTS, ZodReporter::null());
    *made = c->get_num_iterators();
    feed.seal();
    std::vector<std::vector<Hit>> parts;
    for (size_t p = 0; p + 1 < offsets.size(); ++p) {
      feed.place((int)p, h.heaps[p].get());
      parts.emplace_back();
      for (DareFlexIterator* it : h.hits(p)) {
        const Large* slot = it->get_dup_reference();
        parts.back().emplace_back(it->get_field_index(), it->get_query_index(), it->get_weight_contrib(),
                                  records_of(it),
                                  slot != nullptr ? (long)(slot - h.heaps[p]->dedupArray) : -1L);
      }
    }
    return parts;
  };
  VInt count1 = 0;
  int made1 = 0;
  const auto one = run(1, &count1, &made1);
  EXPECT_GT(made1, 150);
  for (int threads : {2, 8}) {
    VInt count = 0;
    int made = 0;
    EXPECT_EQ(run(threads, &count, &made), one) << threads << " threads";
    EXPECT_EQ(count, count1);
    EXPECT_EQ(made, made1);
  }
}

// ---- filters

TEST_F(DareFlexIteratorsTest, NoFilterWithOnePartAndNothingToRestrict) {
  Harness h(flexBase, {1, NUM_LINES + 1});
  DareFlexIteratorCreator* c = h.make_creator();
  EXPECT_EQ(c->add_context_filter(nullptr, 0, h.partOffsets.data(), h.base, nullptr), 0);
  EXPECT_EQ(h.filter(0), nullptr);
  EXPECT_EQ(h.heaps[0]->get_context_start(), 1u);
  // A context list without entries does not restrict one part either.
  DastInfoList empty(0, static_cast<const Large*>(nullptr), nullptr);
  EXPECT_EQ(c->add_context_filter(nullptr, 0, h.partOffsets.data(), h.base, &empty), 0);
  EXPECT_EQ(h.filter(0), nullptr);
}

TEST_F(DareFlexIteratorsTest, PartFiltersWithoutFilterFields) {
  Harness h(flexBase, {1, 8, NUM_LINES + 1});
  DareFlexIteratorCreator* c = h.make_creator();
  EXPECT_EQ(c->add_context_filter(nullptr, 0, h.partOffsets.data(), h.base, nullptr), 0);
  for (size_t p = 0; p < 2; ++p) {
    ASSERT_NE(h.filter(p), nullptr) << p;
    EXPECT_EQ(h.heaps[p]->get_context_start(), h.partOffsets[p]);
    EXPECT_EQ(h.filter(p)->get_next_record_id(), h.partOffsets[p + 1]);
  }
}

TEST_F(DareFlexIteratorsTest, FilterTable) {
  const Mask tag = DareFlexEvalConfig::field_bit(TAG), name = DareFlexEvalConfig::field_bit(NAME);
  struct Row {
    const char* name;
    std::vector<Large> offsets;
    Mask filterFields;
    std::vector<Mask> orGroups;  // with FF_OR_FILTERS
    std::vector<Large> context;  // empty: none
    int factor;                  // FLEX_FILTER_CONTEXT_FACTOR
    bool executeAnd;
    bool executeOr;
    std::vector<std::vector<Large>> expected;  // per part; empty: out of context
  } rows[] = {
      {"field filter", {1, 21}, tag, {}, {}, 0, false, false, {{2, 4, 6}}},
      {"field filter in parts", {1, 5, 21}, tag, {}, {}, 0, false, false, {{2, 4}, {6}}},
      {"part left empty", {1, 8, 21}, tag, {}, {}, 0, false, false, {{2, 4, 6}, {}}},
      {"context only", {1, 21}, 0, {}, {3, 4, 5}, 0, false, false, {{3, 4, 5}}},
      {"context in parts", {1, 5, 21}, 0, {}, {3, 4, 5}, 0, false, false, {{3, 4}, {5}}},
      {"field and context", {1, 21}, tag, {}, {4, 5, 6, 7}, 0, false, false, {{4, 6}}},
      {"field and context pre-merged", {1, 21}, tag, {}, {4, 5, 6, 7}, 0, true, false, {{4, 6}}},
      {"two fields", {1, 21}, tag | name, {}, {}, 0, false, false, {{2}}},
      {"two fields pre-merged", {1, 21}, tag | name, {}, {}, 0, true, false, {{2}}},
      // 3 ids against a context of 1 at factor 2: the field does not filter.
      {"field far larger than context", {1, 21}, tag, {}, {5}, 2, false, false, {{5}}},
      {"or group", {1, 21}, tag | name, {tag | name}, {}, 0, false, false, {{1, 2, 4, 6, 9}}},
      {"or group pre-merged", {1, 21}, tag | name, {tag | name}, {}, 0, false, true, {{1, 2, 4, 6, 9}}},
      {"two or groups", {1, 21}, tag | name, {tag, name}, {}, 0, false, false, {{2}}},
  };
  for (const Row& r : rows) {
    Trace ff("FF_OR_FILTERS", r.orGroups.empty() ? 0 : 1);
    Trace factor("FLEX_FILTER_CONTEXT_FACTOR", r.factor);
    Trace and_switch("FLEX_FILTER_EXECUTE_AND", r.executeAnd);
    Trace or_switch("FLEX_FILTER_EXECUTE_OR", r.executeOr);
    Harness h(flexBase, r.offsets);
    h.cfg->filterFields = r.filterFields;
    for (Mask m : r.orGroups)
      h.cfg->add_or_filter(m);
    h.cfg->filterFields = r.filterFields;
    Graph g(3);
    g.edge(0, 1, TAG, {{200, "t", {2, 4}}, {0, "refused", {10}}})
        .edge(1, 2, TAG, {{100, "t2", {4, 6}}})
        .edge(0, 2, NAME, {{100, "n", {1, 2, 9}}});
    DareFlexInputField input;
    h.configure(&input, g.graph, {1, 1, 1});
    DareFlexIteratorCreator* c = h.make_creator();
    std::unique_ptr<DastInfoList> context;
    if (!r.context.empty()) context.reset(new DastInfoList((int)r.context.size(), r.context.data(), nullptr));
    EXPECT_EQ(c->add_context_filter(&input, 1, h.partOffsets.data(), h.base, context.get()), 0) << r.name;
    for (size_t p = 0; p < r.expected.size(); ++p) {
      if (r.expected[p].empty()) {
        EXPECT_EQ(h.heaps[p]->get_context_start(), DareFlexIterator::END) << r.name << " part " << p;
        continue;
      }
      EXPECT_EQ(h.filter_records(p), r.expected[p]) << r.name << " part " << p;
    }
  }
}

TEST_F(DareFlexIteratorsTest, FilterFieldWithoutHitsEmptiesEveryPart) {
  for (std::vector<Large> offsets : {std::vector<Large>{1, 21}, std::vector<Large>{1, 9, 21}}) {
    Harness h(flexBase, offsets);
    h.cfg->filterFields = DareFlexEvalConfig::field_bit(TAG);
    Graph g(2);
    g.edge(0, 1, NAME, {{200, "n1", {1}}});
    DareFlexInputField input;
    h.configure(&input, g.graph, {1, 1, 1});
    DareFlexIteratorCreator* c = h.make_creator();
    c->add_context_filter(&input, 1, h.partOffsets.data(), h.base, nullptr);
    for (size_t p = 0; p + 1 < offsets.size(); ++p)
      EXPECT_EQ(h.heaps[p]->get_context_start(), DareFlexIterator::END) << p;
    // No part takes a hit afterwards.
    c->create_field_iterators(&input, ALL_OUTPUTS, ZodReporter::null());
    EXPECT_EQ(c->get_num_iterators(), offsets.size() == 2 ? 1 : 0);
  }
}

TEST_F(DareFlexIteratorsTest, FrequentFilterFieldRestrictsNothing) {
  struct Row {
    Kind kind;
    std::vector<Large> context;
    std::vector<Large> expectedFirst;  // the first records allowed
  } rows[] = {{FREQUENT, {}, {0, 1, 2}}, {ALWAYS, {}, {0, 1, 2}}, {FREQUENT, {3, 8}, {3, 8}}};
  for (const Row& r : rows) {
    Harness h(flexBase, {1, NUM_LINES + 1});
    h.cfg->filterFields = DareFlexEvalConfig::field_bit(TAG);
    Graph g(2);
    g.edge(0, 1, TAG, {{200, "t", {}, r.kind}});
    DareFlexInputField input;
    h.configure(&input, g.graph, {1, 1, 1});
    DareFlexIteratorCreator* c = h.make_creator();
    std::unique_ptr<DastInfoList> context;
    if (!r.context.empty()) context.reset(new DastInfoList((int)r.context.size(), r.context.data(), nullptr));
    c->add_context_filter(&input, 1, h.partOffsets.data(), h.base, context.get());
    ASSERT_NE(h.filter(0), nullptr);
    std::vector<Large> got = h.filter_records(0);
    if (got.size() > r.expectedFirst.size()) got.resize(r.expectedFirst.size());
    EXPECT_EQ(got, r.expectedFirst);
  }
}

TEST_F(DareFlexIteratorsTest, CombiningFilterMembers) {
  Harness h(flexBase, {1, NUM_LINES + 1});
  DareFlexIteratorCreator* c = h.make_creator();
  const Large a[] = {2, 4, 6}, b[] = {4, 6, 8};
  DastInfoIterator* fields[3] = {nullptr, new DastInfoSingleIterator(3, a), new DastInfoSingleIterator(3, b)};
  // No filter fields and no context: nothing restricts.
  EXPECT_EQ(c->create_filter_iterator(h.base, fields, nullptr), nullptr);
  // A filter field without iterator empties the filter.
  h.cfg->filterFields = DareFlexEvalConfig::field_bit(NAME) | DareFlexEvalConfig::field_bit(CITY);
  std::unique_ptr<DastInfoIterator> f(c->create_filter_iterator(h.base, fields, nullptr));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->get_record(), DastInfoIterator::END);
  h.cfg->filterFields = DareFlexEvalConfig::field_bit(TAG) | DareFlexEvalConfig::field_bit(CITY);
  f.reset(c->create_filter_iterator(h.base, fields, nullptr));
  EXPECT_EQ(records_of(f.get()), ids({4, 6}));
  // OR groups: an empty mask is no group, a missing field is skipped.
  EXPECT_EQ(c->create_or_filter(fields, 3, 0), nullptr);
  f.reset(c->create_or_filter(fields, 3, DareFlexEvalConfig::field_bit(NAME) | DareFlexEvalConfig::field_bit(CITY)));
  EXPECT_EQ(records_of(f.get()), ids({2, 4, 6}));
  f.reset(c->create_or_filter(fields, 3, DareFlexEvalConfig::field_bit(NAME)));
  EXPECT_EQ(f->get_record(), DastInfoIterator::END);
  DastInfoIterator* freq = DastInfoIterator::create_frequent_iterator();
  DastInfoIterator* with_freq[3] = {freq, fields[1], fields[2]};
  f.reset(c->create_or_filter(with_freq, 3, 7));
  EXPECT_TRUE(f->is_frequent());
  delete freq;
  delete fields[1];
  delete fields[2];
}

// ---- verbose trace

TEST_F(DareFlexIteratorsTest, VerboseLinesForTheTracedRecord) {
  Trace verbose("FLEXFORM_VERBOSE", 1);
  Harness h(flexBase, {1, NUM_LINES + 1});
  h.cfg->set_verbose_record(3);
  Graph g(3);
  g.edge(0, 1, NAME, {{200, "anna", {3}}, {200, "bert", {4}}, {100, "the", {}, ALWAYS}, {100, "oft", {}, FREQUENT}})
      .edge(1, 2, CITY, {{100, "new york", {3}}}, TeraScanGraph::UNIFY_HITS)
      .edge(0, 1, TAG, {{200, "main street", {3}}}, TeraScanGraph::UNIFY_HITS)
      .edge(1, 2, TAG, {{100, "main street", {3}}}, TeraScanGraph::UNIFY_HITS);
  DareFlexInputField input;
  h.configure(&input, g.graph, {2, 10, 10});
  DareFlexIteratorCreator* c = h.make_creator();
  zod_test::CollectReporter rep;
  c->create_field_iterators(&input, ALL_OUTPUTS, &rep);
  EXPECT_TRUE(rep.has("Detected a candidate (anna) on field 'NAME', weight for this field: 2"));
  EXPECT_FALSE(rep.has("(bert)"));
  EXPECT_TRUE(rep.has("Its contribution to the match length: (confidence(200) * weight(2)) = 400"));
  EXPECT_TRUE(rep.has("Candidadate is an always hit (skipword), apply a base value for it."));
  EXPECT_TRUE(rep.has("Detected a frequent candidate (oft) on field 'NAME', weight for this field: 2"));
  EXPECT_TRUE(rep.has("Detected a multiword candidate (new york) on field 'CITY', weight for this field: 10"));
  EXPECT_TRUE(rep.has("Candidate will be unified with other mutliword candidates for this record."));
  EXPECT_TRUE(rep.has("The unified multiword phrase 'new york' only covers a single query word (query part 1)."));
  EXPECT_TRUE(rep.has("Unified multiword phrase for this record: main street. Covers 2 query words"));
  EXPECT_TRUE(rep.has("Largest confidence per query part: part 0: 200 part 1: 100 "));
  EXPECT_TRUE(rep.has("Its contribution to the match length: field weight (10) * average confidence (166) = 1666 "
                      "Distributed over the covered parts: part 0 : 1333 part 1 : 333 "));
}

// A context list without entries: with one part it restricts nothing (see
// above), with several parts it empties every part.
TEST_F(DareFlexIteratorsTest, EmptyContextListWithSeveralParts) {
  Harness h(flexBase, {1, 11, NUM_LINES + 1});
  DareFlexIteratorCreator* c = h.make_creator();
  DastInfoList empty(0, static_cast<const Large*>(nullptr), nullptr);
  EXPECT_EQ(c->add_context_filter(nullptr, 0, h.partOffsets.data(), h.base, &empty), 0);
  EXPECT_EQ(h.heaps[0]->get_context_start(), DareFlexIterator::END);
  EXPECT_EQ(h.heaps[1]->get_context_start(), DareFlexIterator::END);
}

}  // namespace
