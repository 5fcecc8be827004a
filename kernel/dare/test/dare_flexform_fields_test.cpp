// Flexform input fields, output fields and output caches: query-part
// lengths, the best-score matrix, links between inputs and outputs, amortized
// hits, record scoring from the flexform caches (additive and not), alias
// choice, display texts, the per-part caches and the merge of a part's
// caches back into the inputs' graphs. Fake base fields show what a small
// real base cannot (aliases, failing records, amortized queries); a real
// base of generated persons is scored record by record against a plain
// scorer of its values.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/dare/dare_field.h"
#include "kernel/dare/dare_flex_config.h"
#include "kernel/dare/dare_flexform_collect.h"
#include "kernel/dare/dare_flexform_fields.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_flex_cache.h"
#include "kernel/dast/test/dast_person_base.h"
#include "kernel/tera/tera_amortized_query.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_synonym.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_trace.h"

namespace {

// An amortized query answering a quality per base id from a table; keeps
// what it was last asked.
class TableAmortized : public TeraAmortizedQuery {
public:
  std::map<Large, int> quals;
  mutable std::vector<int> lastHits;
  mutable int lastWeight = -1;
  mutable int calls = 0;

  int get_quality(const int* hit_quals, unsigned base_id, int weight) const override {
    ++calls;
    lastHits.assign(hit_quals, hit_quals + DareFlexInterval::MAX_PARTS);
    lastWeight = weight;
    auto it = quals.find(base_id);
    return it == quals.end() ? 0 : it->second;
  }
};

// A query that scores nothing; only its presence in a cache matters.
class NoQuery : public TeraQuery {
public:
  int compare(const char*) override { return 0; }
  int compare(Large) override { return 0; }
};

// A base field whose records, strings, aliases and amortized query the test
// sets.
class FlexFakeField : public DastBaseField {
public:
  std::map<Large, std::vector<Large>> recordIds;    // record -> base ids
  std::set<Large> failing;                          // records whose ids cannot be read
  std::map<Large, std::string> strings;             // base id -> string; absent: none
  std::set<Large> aliasCands;                       // base ids shown through aliases
  std::map<Large, std::vector<TeraAlias>> aliases;  // base id -> its aliases
  Large aliasOffset = 0;
  Large numIds = 100;
  std::map<Large, int> amortizedQuals;  // non-empty: offers an amortized query
  mutable TableAmortized* lastAmortized = nullptr;

  Large get_all_base_ids() const override { return numIds; }
  const char* get_name() const override { return "FAKE"; }
  bool is_alias_cand(Large base_id) const override { return aliasCands.count(base_id) != 0; }
  TeraAliasList get_global_aliases(Large base_id, Large* offset) const override {
    *offset = aliasOffset;
    auto it = aliases.find(base_id);
    if (it == aliases.end()) return TeraAliasList();
    return TeraAliasList(it->second.data(), (int)it->second.size());
  }
  VInt get_base_ids(Large record_id, Large** base_ids, ZodAttach* at, Large* usable,
                    int num_usable, Large*, Large*, int) const override {
    *base_ids = nullptr;
    if (failing.count(record_id)) return -3;
    auto it = recordIds.find(record_id);
    if (it == recordIds.end()) return 0;
    const std::vector<Large>& v = it->second;
    Large* out =
        (int)v.size() <= num_usable ? usable : (Large*)at->alloc(sizeof(Large) * v.size());
    std::copy(v.begin(), v.end(), out);
    *base_ids = out;
    return (VInt)v.size();
  }
  const char* get_string_by_baseid(Large base_id, ZodAttach* at) const override {
    auto it = strings.find(base_id);
    return it == strings.end() ? nullptr : at->attach(it->second.c_str());
  }
  TeraAmortizedQuery* create_amortized_query(DastOptions::Call, TeraScanGraph*) const override {
    if (amortizedQuals.empty()) return nullptr;
    lastAmortized = new TableAmortized();
    lastAmortized->quals = amortizedQuals;
    return lastAmortized;
  }
};

// Evaluation fields over fake base fields, one per base field id.
struct FieldSet {
  std::map<int, std::unique_ptr<FlexFakeField>> bfields;
  std::vector<std::unique_ptr<DareSessionFieldConfig>> configs;
  std::vector<std::unique_ptr<DareField>> fields;

  FlexFakeField* bfield(int bfid) {
    auto& slot = bfields[bfid];
    if (!slot) slot.reset(new FlexFakeField());
    return slot.get();
  }
  // A new evaluation field of base field `bfid` (sharing its fake).
  DareField* add(int bfid, bool with_cache = true) {
    configs.emplace_back(new DareSessionFieldConfig("F", 0, bfid & 127, -1));
    fields.emplace_back(new DareField(bfid, bfield(bfid), configs.back().get(), 10));
    if (with_cache) fields.back()->create_flex_cache();
    return fields.back().get();
  }
};

// A scan graph over `query` (kept, not copied) with nodes at `positions`.
TeraScanGraph* graph_at(const char* query, const std::vector<int>& positions) {
  auto* g = new TeraScanGraph(TeraScanGraph::CHAR_POSITIONS, query, 128, 100, 255, 0);
  g->init((int)positions.size());
  for (size_t i = 0; i < positions.size(); ++i) g->set_char_pos((int)i, positions[i]);
  return g;
}

// A graph of n nodes without positions.
TeraScanGraph* plain_graph(int n) {
  auto* g = new TeraScanGraph(0, nullptr, 128, 100, 255, 0);
  g->init(n);
  return g;
}

struct GraphDeleter {
  void operator()(TeraScanGraph* g) const { g->unref(); }
};
using GraphPtr = std::unique_ptr<TeraScanGraph, GraphDeleter>;

// An edge holding one candidate of quality `qual`.
TeraScanGraph::Edge* add_edge(TeraScanGraph* g, int from, int to, int origin, int qual) {
  TeraScanGraph::Edge* e = g->create_edge(from, to, "q", origin, 0, 0);
  EXPECT_NE(e, nullptr);
  if (e != nullptr) e->get_result()->add(qual, (Large)7);
  return e;
}

// A detached edge (no node holds it) with one candidate.
TeraScanGraph::Edge* loose_edge(int target, int origin, int qual, TeraScanGraph::Edge* next) {
  auto* r = new TeraResult("q", 128, 100, 255, nullptr);
  r->add(qual, (Large)7);
  auto* e = new TeraScanGraph::Edge(target, r, origin, 0, 0);
  e->nextEdge = next;
  return e;
}

// (target, origin) of every edge of a node, sorted.
std::vector<std::pair<int, int>> edges_of(const TeraScanGraph* g, int node) {
  std::vector<std::pair<int, int>> out;
  for (const TeraScanGraph::Edge* e = g->get_node(node)->get_first_edge(); e != nullptr;
       e = e->get_next())
    out.emplace_back(e->get_target(), e->get_origin());
  std::sort(out.begin(), out.end());
  return out;
}

// Sets a trace switch for a scope.
struct TraceGuard {
  const char* name;
  explicit TraceGuard(const char* n) : name(n) { ZodTracer::set(name, 1); }
  ~TraceGuard() { ZodTracer::set(name, 0); }
};

DareFlexInterval fresh_interval(Large record) {
  DareFlexInterval iv{};
  iv.set_records(record, record + 1);
  return iv;
}

Mask bit(int p) { return Mask(1) << p; }

// ================================================================ input fields

TEST(DareFlexInputField, QueryLengthCountsTheNonBlankBytesOfEachPart) {
  struct Case {
    const char* text;
    int extra;
    int want;
  } cases[] = {
      {"   ", 5, 0},          // blanks only
      {" \t\n\v\f\r", 5, 0},  // every white-space byte
      {"ab", 5, 2550},
      {"a", 5, 1275},
      {" a b ", 1, 510},
      {"\xC3\xA9", 1, 510},  // two bytes of one character count twice
      {"", 3, 0},
  };
  for (const Case& c : cases) {
    GraphPtr g(graph_at(c.text, {0, (int)strlen(c.text)}));
    DareFlexInputField in;
    in.configure_field(g.get(), 0, nullptr, 2, DastOptions::APPROX, 0);
    int weights[4] = {-7, -7, -7, -7};
    EXPECT_EQ(in.set_query_part_lengths(weights, c.extra), 1) << c.text;
    EXPECT_EQ(weights[2], c.want) << c.text;
    EXPECT_EQ(weights[1], -7);
    EXPECT_EQ(weights[3], -7);
  }
}

TEST(DareFlexInputField, QueryLengthsLandAtTheAbsolutePartNumbers) {
  static const char query[] = "ab  c   xyz";
  GraphPtr g(graph_at(query, {0, 4, 8, 11}));
  DareFlexInputField in;
  in.configure_field(g.get(), 0, nullptr, 1, DastOptions::APPROX, 3);
  std::vector<int> weights(6, -1);
  EXPECT_EQ(in.set_query_part_lengths(weights.data(), 2), 3);
  EXPECT_EQ(weights, (std::vector<int>{-1, 2 * 2 * 255, 1 * 2 * 255, 3 * 2 * 255, -1, -1}));
  EXPECT_EQ(in.get_num_parts(), 3);
}

TEST(DareFlexInputField, AnInputWithoutGraphHasNoParts) {
  FieldSet fs;
  DareField* f = fs.add(2);
  DareField* fields[] = {f};
  DareFlexInputField in;
  in.configure_field(nullptr, 1, fields, 0, DastOptions::APPROX, 0);
  int weights[3] = {-1, -1, -1};
  EXPECT_EQ(in.set_query_part_lengths(weights, 5), 0);
  EXPECT_EQ(weights[0], -1);
  int cells[4][4] = {};
  int* rows[4] = {cells[0], cells[1], cells[2], cells[3]};
  EXPECT_EQ(in.calculate_quals_matrix(rows, ZodReporter::null()), 0);
  for (auto& r : cells)
    for (int v : r) EXPECT_EQ(v, 0);
  EXPECT_EQ(in.get_num_parts(), 0);
  ZodAttach at;
  EXPECT_EQ(in.get_query_word(0, 1, &at), nullptr);
  fs.bfield(2)->amortizedQuals[1] = 200;
  EXPECT_EQ(in.create_amortized_query(), 0);
  EXPECT_FALSE(in.has_amortized_query());
  // Edges handed to an input without graph are freed, not lost.
  EXPECT_EQ(in.add_reevaluated_cands(0, loose_edge(1, 2, 200, loose_edge(1, 3, 190, nullptr))),
            0);
}

TEST(DareFlexInputField, QualsMatrixHoldsTheBestSquaredScorePerPartAndBaseField) {
  FieldSet fs;
  DareField* fields[] = {fs.add(2), fs.add(5)};
  DareFlexOutputField outs[2];
  for (auto& o : outs) o.init_input_arrays(1);
  outs[0].configure_field(5, 7);
  outs[1].configure_field(2, 3);
  static const char query[] = "a b c";
  GraphPtr g(graph_at(query, {0, 2, 4, 5}));
  add_edge(g.get(), 0, 1, 2, 200);
  add_edge(g.get(), 0, 2, 5, 150);
  add_edge(g.get(), 1, 2, 2, 180);
  add_edge(g.get(), 1, 3, 5, 140);
  add_edge(g.get(), 2, 3, 2, 255);
  add_edge(g.get(), 2, 3, 2, 130);  // a weaker hit never lowers a cell
  DareFlexInputField in;
  in.configure_field(g.get(), 2, fields, 1, DastOptions::APPROX, 0);
  ASSERT_EQ(in.finalize(outs, 2), 0);

  std::vector<std::vector<int>> cells(8, std::vector<int>(8, 0));
  std::vector<int*> rows;
  for (auto& r : cells) rows.push_back(r.data());
  zod_test::CollectReporter rep;
  ASSERT_EQ(in.calculate_quals_matrix(rows.data(), &rep), 0);
  EXPECT_TRUE(rep.texts.empty());
  EXPECT_TRUE(g->is_high_first());

  std::map<std::pair<int, int>, int> want = {
      {{1, 2}, 200 * 200 * 3}, {{2, 2}, 180 * 180 * 3}, {{3, 2}, 255 * 255 * 3},
      {{1, 5}, 150 * 150 * 7}, {{2, 5}, 150 * 150 * 7}, {{3, 5}, 140 * 140 * 7},
  };
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      auto it = want.find({r, c});
      EXPECT_EQ(cells[r][c], it == want.end() ? 0 : it->second) << r << "," << c;
    }
}

TEST(DareFlexInputField, QualsMatrixRefusesAPartOfAnotherBaseField) {
  FieldSet fs;
  DareField* fields[] = {fs.add(2)};
  static const char query[] = "a b";
  GraphPtr g(graph_at(query, {0, 2, 3}));
  add_edge(g.get(), 0, 1, 2, 200);
  add_edge(g.get(), 1, 2, 9, 200);
  DareFlexInputField in;
  in.configure_field(g.get(), 1, fields, 0, DastOptions::APPROX, 0);
  int cells[4][16] = {};
  int* rows[4] = {cells[0], cells[1], cells[2], cells[3]};
  zod_test::CollectReporter rep;
  zod_test::ScopedCollect failures;
  EXPECT_EQ(in.calculate_quals_matrix(rows, &rep), -1);
  ASSERT_EQ(rep.texts.size(), 1u);
  EXPECT_NE(rep.texts[0].find("ERROR! Cannot assign output field for base field ID 9"),
            std::string::npos);
  EXPECT_FALSE(rep.codes[0].empty());  // an event, not plain text
  EXPECT_TRUE(failures.collect.has("idx = get_field_idx(bfid, rep)"));
}

TEST(DareFlexInputField, FinalizeLinksEveryOutputOfTheSameBaseField) {
  FieldSet fs;
  DareField* a_fields[] = {fs.add(0), fs.add(1)};
  DareField* b_fields[] = {fs.add(1)};
  DareFlexInputField in[2];
  in[0].configure_field(nullptr, 2, a_fields, 0, DastOptions::APPROX, 4);
  in[1].configure_field(nullptr, 1, b_fields, 2, DastOptions::APPROX, 5);
  DareFlexOutputField outs[4];
  const int bfids[4] = {1, 0, 7, 1}, weights[4] = {4, 6, 9, 5};
  for (int o = 0; o < 4; ++o) {
    outs[o].init_input_arrays(2);
    outs[o].configure_field(bfids[o], weights[o]);
  }
  for (auto& i : in) EXPECT_EQ(i.finalize(outs, 4), 0);

  // The last output of a base field gives the weight.
  EXPECT_EQ(in[0].outputWeights[0], 6);
  EXPECT_EQ(in[0].outputWeights[1], 5);
  EXPECT_EQ(in[1].outputWeights[0], 5);
  for (int o : {0, 3}) {
    ASSERT_EQ(outs[o].get_num_fields(), 2) << o;
    EXPECT_EQ(outs[o].flexFields[0], a_fields[1]);
    EXPECT_EQ(outs[o].inputOffsets[0], 0u);
    EXPECT_EQ(outs[o].flexFields[1], b_fields[0]);
    EXPECT_EQ(outs[o].inputOffsets[1], 2u);
  }
  ASSERT_EQ(outs[1].get_num_fields(), 1);
  EXPECT_EQ(outs[1].flexFields[0], a_fields[0]);
  EXPECT_EQ(outs[1].get_first_base_field(), fs.bfield(0));

  // An output no input searched stays without links.
  const DareFlexOutputField& lone = outs[2];
  EXPECT_EQ(lone.get_num_fields(), 0);
  EXPECT_EQ(lone.get_first_base_field(), nullptr);
  ZodAttach at;
  EXPECT_STREQ(lone.get_field_rep(nullptr, 1, &at, 0), "");
  DareFlexInterval iv = fresh_interval(1);
  EXPECT_EQ(lone.cache_lookup(&iv, false, nullptr), 0);
  EXPECT_EQ(lone.get_alias_qual(nullptr, 3, 0), -1);
  EXPECT_EQ(lone.create_dyn_cache(~Mask(0), 3), nullptr);
  EXPECT_FALSE(lone.needs_reeval_region());
}

TEST(DareFlexInputField, FinalizeWithoutOutputsOrFieldsChangesNothing) {
  FieldSet fs;
  DareField* fields[] = {fs.add(0)};
  DareFlexInputField in;
  in.configure_field(nullptr, 1, fields, 0, DastOptions::APPROX, 0);
  EXPECT_EQ(in.finalize(nullptr, 0), 0);
  EXPECT_EQ(in.outputWeights[0], 0);
  DareFlexOutputField out;
  out.init_input_arrays(1);
  out.configure_field(0, 8);
  DareFlexInputField empty;
  empty.configure_field(nullptr, 0, nullptr, 0, DastOptions::APPROX, 0);
  EXPECT_EQ(empty.finalize(&out, 1), 0);
  EXPECT_EQ(out.get_num_fields(), 0);
  EXPECT_EQ(empty.get_first_base_field_id(), -1);
}

TEST(DareFlexInputField, AnOutputTakesNoMoreLinksThanItHasInputs) {
  FieldSet fs;
  DareField* fields[] = {fs.add(1)};
  DareFlexInputField in[2];
  for (int k = 0; k < 2; ++k)
    in[k].configure_field(nullptr, 1, fields, (Large)k, DastOptions::APPROX, 0);
  DareFlexOutputField out;
  out.init_input_arrays(1);
  out.configure_field(1, 2);
  zod_test::ScopedCollect failures;
  for (auto& i : in) i.finalize(&out, 1);
  EXPECT_EQ(out.get_num_fields(), 1);
  EXPECT_EQ(out.inputOffsets[0], 0u);
  EXPECT_EQ(failures.collect.errors(), 1);
}

TEST(DareFlexInputField, FieldLookupsByBaseField) {
  FieldSet fs;
  DareField* fields[] = {fs.add(3), fs.add(8)};
  DareFlexInputField in;
  in.configure_field(nullptr, 2, fields, 0, DastOptions::APPROX, 0);
  in.outputWeights[1] = 12;
  EXPECT_EQ(in.get_first_base_field_id(), 3);
  EXPECT_EQ(in.get_dare_field(8), fields[1]);
  EXPECT_EQ(in.get_dare_field(4), nullptr);
  zod_test::CollectReporter rep;
  EXPECT_EQ(in.get_field_idx(8, &rep), 1);
  int weight = -3;
  EXPECT_EQ(in.get_dare_field_and_weight(&weight, 8, &rep), fields[1]);
  EXPECT_EQ(weight, 12);
  EXPECT_TRUE(rep.texts.empty());
  weight = -3;
  EXPECT_EQ(in.get_dare_field_and_weight(&weight, 4, &rep), nullptr);
  EXPECT_EQ(weight, -3);
  EXPECT_EQ(in.get_field_idx(4, &rep), -1);
  ASSERT_EQ(rep.texts.size(), 2u);
  EXPECT_TRUE(rep.has("ERROR! Cannot assign output field for base field ID 4"));
}

TEST(DareFlexInputField, QueryWordTakesAbsolutePartNumbers) {
  static const char query[] = "red big car";
  GraphPtr g(graph_at(query, {0, 4, 8, 11}));
  DareFlexInputField in;
  in.configure_field(g.get(), 0, nullptr, 3, DastOptions::APPROX, 0);
  ZodAttach at;
  EXPECT_STREQ(in.get_query_word(3, 4, &at), "red ");
  EXPECT_STREQ(in.get_query_word(4, 6, &at), "big car");
  EXPECT_EQ(in.get_query_word(2, 4, &at), nullptr);  // before the input
}

// An input on base field 3 (weight 2, offset 1, three parts) whose record 42
// holds base ids 10 and 11.
struct AmortizedSetup {
  FieldSet fs;
  DareField* fields[1];
  GraphPtr graph{plain_graph(4)};
  DareFlexInputField in;
  DareFlexOutputField out;

  AmortizedSetup() {
    FlexFakeField* b = fs.bfield(3);
    b->recordIds[42] = {10, 11};
    b->amortizedQuals = {{10, 180}, {11, 210}};
    fields[0] = fs.add(3);
    in.configure_field(graph.get(), 1, fields, 1, DastOptions::APPROX, 0);
    out.init_input_arrays(1);
    out.configure_field(3, 2);
    in.finalize(&out, 1);
  }
};

TEST(DareFlexInputField, AmortizedHitScoresEveryBaseIdOfTheRecord) {
  AmortizedSetup s;
  EXPECT_EQ(s.in.create_amortized_query(), 2 * 255);
  ASSERT_TRUE(s.in.has_amortized_query());
  DareFlexInterval iv = fresh_interval(42);
  iv.queryPartWeights[1] = dare_flex_word::make(3, 200, 300);
  iv.queryPartWeights[2] = dare_flex_word::make(4, 100, 50);   // another field
  iv.queryPartWeights[3] = dare_flex_word::make(3, 150, 120);
  iv.queryPartWeights[4] = dare_flex_word::make(3, 99, 77);    // beyond the query
  DastDynFlexCache dyn(100, 4);
  ASSERT_EQ(s.in.amortize_hit(&iv, 4, &dyn, nullptr), 0);

  const TableAmortized* q = s.fs.bfield(3)->lastAmortized;
  EXPECT_EQ(q->calls, 2);
  EXPECT_EQ(q->lastWeight, 2);
  std::vector<int> want_hits(64, 0);
  want_hits[0] = 300;
  want_hits[2] = 120;
  EXPECT_EQ(q->lastHits, want_hits);
  for (auto [id, qual] : {std::pair<Large, int>{10, 180}, {11, 210}}) {
    const CacheEntry* e = dyn.lookup(id);
    ASSERT_NE(e, nullptr) << id;
    EXPECT_EQ(e->hitQuality, qual);
    EXPECT_EQ(e->hitPosition, 0);
    EXPECT_EQ(e->hitLength, 1);
  }
  EXPECT_EQ(iv.hitQueryParts, bit(1) | bit(3));
  EXPECT_EQ(iv.matchWeight, 2 * 210);
  EXPECT_EQ(iv.queryWeight, 2 * 255);
  EXPECT_TRUE(iv.field_is_hit(3));
}

TEST(DareFlexInputField, AmortizedHitTracesTheVerboseRecord) {
  TraceGuard trace("FLEXFORM_VERBOSE");
  AmortizedSetup s;
  s.in.create_amortized_query();
  DareFlexConfig config;
  DareFlexEvalConfig* eval = new DareFlexEvalConfig(8, 100, &config);
  ASSERT_NE(eval->verboseAmortizedQual, nullptr);
  eval->set_verbose_record(43);
  DareFlexInterval iv = fresh_interval(42);
  s.in.amortize_hit(&iv, 4, nullptr, eval);
  EXPECT_EQ(eval->verboseAmortizedQual[3], 0);
  eval->set_verbose_record(42);
  iv = fresh_interval(42);
  s.in.amortize_hit(&iv, 4, nullptr, eval);
  EXPECT_EQ(eval->verboseAmortizedQual[3], 210);
  eval->destroy();
}

TEST(DareFlexInputField, WithoutAmortizedQueryAHitChangesNothing) {
  AmortizedSetup s;
  DareFlexInterval iv = fresh_interval(42);
  DastDynFlexCache dyn(100, 4);
  EXPECT_EQ(s.in.amortize_hit(&iv, 4, &dyn, nullptr), 0);
  EXPECT_EQ(dyn.lookup(10), nullptr);
  EXPECT_EQ(iv.matchWeight, 0);
  EXPECT_EQ(iv.hitFields, 0u);
  // A graph of one node offers no query.
  GraphPtr one(plain_graph(1));
  DareFlexInputField in;
  in.configure_field(one.get(), 1, s.fields, 0, DastOptions::APPROX, 0);
  EXPECT_EQ(in.create_amortized_query(), 0);
  EXPECT_FALSE(in.has_amortized_query());
}

TEST(DareFlexInputField, ReevaluatedCandsJoinTheGraphLowFirst) {
  GraphPtr g(plain_graph(3));
  add_edge(g.get(), 1, 2, 4, 150);
  g->high_first();
  DareFlexInputField in;
  in.configure_field(g.get(), 0, nullptr, 0, DastOptions::APPROX, 0);
  // Same target and origin merge; a new origin adds; a target that does not
  // lie ahead inside the graph is dropped.
  TeraScanGraph::Edge* list =
      loose_edge(2, 4, 200, loose_edge(2, 6, 190, loose_edge(1, 4, 180, loose_edge(3, 4, 170,
                                                                                   nullptr))));
  EXPECT_EQ(in.add_reevaluated_cands(1, list), 0);
  EXPECT_FALSE(g->is_high_first());
  EXPECT_EQ(edges_of(g.get(), 1), (std::vector<std::pair<int, int>>{{2, 4}, {2, 6}}));
  // Out of range node: freed.
  EXPECT_EQ(in.add_reevaluated_cands(5, loose_edge(6, 4, 200, nullptr)), 0);
}

// ================================================================ output caches

TEST(DareFlexOutputCache, EntriesQualitiesAndBounds) {
  DareFlexOutputCache c(2, 100, 3);
  ASSERT_EQ(c.numCaches, 2);
  EXPECT_EQ(c.get_dyn_cache(-1), nullptr);
  EXPECT_EQ(c.get_dyn_cache(2), nullptr);
  ASSERT_NE(c.get_dyn_cache(0), nullptr);
  EXPECT_EQ(c.get_dyn_cache(1)->get_graph()->get_num_nodes(), 4);
  EXPECT_EQ(c.get_dyn_cache(1)->maxEntryIdx, 100u);
  EXPECT_EQ(c.get_quality(5, 0), -1);
  c.get_dyn_cache(0)->insert(5, 120, 0, 1);
  c.get_dyn_cache(0)->insert(5, 200, 1, 1);
  c.get_dyn_cache(0)->insert(5, 90, 2, 1);
  EXPECT_EQ(c.get_quality(5, 0), 200);
  EXPECT_EQ(c.get_quality(5, 1), -1);
  EXPECT_EQ(c.get_quality(5, 2), -1);
  EXPECT_EQ(c.get_quality(6, 0), -1);
}

TEST(DareFlexOutputCache, ClonesAreEmptyAndMergeBack) {
  DareFlexOutputCache c(3, 50, 2);
  c.get_dyn_cache(0)->insert(4, 150, 0, 1);
  delete c.dynCaches[2];
  c.dynCaches[2] = nullptr;
  std::unique_ptr<DareFlexOutputCache> part(c.clone());
  ASSERT_EQ(part->numCaches, 3);
  EXPECT_EQ(part->get_dyn_cache(2), nullptr);
  ASSERT_NE(part->get_dyn_cache(0), nullptr);
  EXPECT_NE(part->get_dyn_cache(0), c.get_dyn_cache(0));
  EXPECT_EQ(part->get_quality(4, 0), -1);
  EXPECT_EQ(part->get_dyn_cache(1)->get_graph()->get_num_nodes(), 3);
  EXPECT_EQ(part->get_dyn_cache(1)->maxEntryIdx, 50u);

  part->get_dyn_cache(0)->insert(4, 210, 1, 1);
  part->get_dyn_cache(1)->insert(9, 170, 0, 1);
  c.merge(part.get());
  EXPECT_EQ(c.get_quality(4, 0), 210);
  EXPECT_EQ(c.get_quality(9, 1), 170);
  EXPECT_EQ(part->get_quality(4, 0), -1);  // taken over
}

// ================================================================ output fields

// One output on base field 2 (weight `weight`) linked to one input at
// `offset`; record 7 holds base ids 3 and 4.
struct LookupSetup {
  FieldSet fs;
  DareField* fields[1];
  DareFlexInputField in;
  DareFlexOutputField out;

  explicit LookupSetup(int weight, Large offset = 0) {
    FlexFakeField* b = fs.bfield(2);
    b->recordIds[7] = {3, 4};
    b->strings = {{3, "three"}, {4, "four"}, {5, "five"}, {7, "seven"}, {8, "eight"},
                  {9, "nine"}};
    fields[0] = fs.add(2);
    in.configure_field(nullptr, 1, fields, offset, DastOptions::APPROX, 0);
    out.init_input_arrays(1);
    out.configure_field(2, weight);
    in.finalize(&out, 1);
  }
  DastFlexCache* cache() { return fields[0]->get_flex_cache(); }
};

TEST(DareFlexOutputField, NonAdditiveAppliesOnlyTheBestBaseIdAdditiveAppliesAll) {
  struct Case {
    const char* what;
    int q3, q4;         // qualities of base ids 3 and 4 (0: no hit)
    Large offset;       // the input's first absolute part
    bool additive;
    int want;           // return value
    Mask wantParts;     // parts assigned to the output's field
  } cases[] = {
      {"better second", 200, 220, 0, false, 440, bit(1)},
      {"equal: first wins", 200, 200, 0, false, 400, bit(0)},
      {"better first", 230, 220, 0, false, 460, bit(0)},
      {"additive applies both", 200, 220, 0, true, 440, bit(0) | bit(1)},
      {"offset shifts the mask", 200, 220, 2, false, 440, bit(3)},
      {"additive with offset", 200, 220, 2, true, 440, bit(2) | bit(3)},
      {"only one scores", 0, 190, 0, false, 380, bit(1)},
      {"nothing scores", 0, 0, 0, false, -1, 0},
      {"nothing scores additive", 0, 0, 0, true, -1, 0},
  };
  for (const Case& c : cases) {
    LookupSetup s(2, c.offset);
    if (c.q3) s.cache()->insert(3, c.q3, 0, 1);
    if (c.q4) s.cache()->insert(4, c.q4, 1, 1);
    DareFlexInterval iv = fresh_interval(7);
    EXPECT_EQ(s.out.cache_lookup(&iv, c.additive, nullptr), c.want) << c.what;
    Mask parts = 0;
    iv.get_parts_for_field(&parts, 64, 2);
    EXPECT_EQ(parts, c.wantParts) << c.what;
    for (int p = 0; p < 64; ++p) {
      if ((c.wantParts & bit(p)) == 0) continue;
      int want_q = (c.additive ? (p == (int)c.offset ? c.q3 : c.q4)
                               : (c.wantParts == bit((int)c.offset) ? c.q3 : c.q4));
      EXPECT_EQ(dare_flex_word::quality(iv.queryPartWeights[p]), want_q) << c.what << " " << p;
    }
  }
}

TEST(DareFlexOutputField, LookupFindsHitsOfThePartsDynamicCache) {
  LookupSetup s(3);
  std::unique_ptr<DareFlexOutputCache> dyn(s.out.create_dyn_cache(~Mask(0), 2));
  ASSERT_NE(dyn, nullptr);
  dyn->get_dyn_cache(0)->insert(4, 180, 1, 1);
  DareFlexInterval iv = fresh_interval(7);
  EXPECT_EQ(s.out.cache_lookup(&iv, false, nullptr), -1);
  EXPECT_EQ(s.out.cache_lookup(&iv, false, dyn.get()), 540);
  EXPECT_EQ(dare_flex_word::quality(iv.queryPartWeights[1]), 180);
}

TEST(DareFlexOutputField, LookupOfARecordWithoutBaseIds) {
  LookupSetup s(3);
  s.cache()->insert(3, 200, 0, 1);
  DareFlexInterval iv = fresh_interval(8);
  EXPECT_EQ(s.out.cache_lookup(&iv, true, nullptr), -1);
  EXPECT_EQ(iv.matchWeight, 0);
}

TEST(DareFlexOutputField, RegionLookupAddsTheBestWeightedQuality) {
  LookupSetup s(2);
  s.cache()->insert(3, 150, 0, 1);
  s.cache()->insert(4, 230, 1, 2);
  const Large ids[] = {3, 4, 5};
  DareFlexInterval iv = fresh_interval(7);
  EXPECT_EQ(s.out.cache_lookup_region(ids, 3, &iv, nullptr), 460);
  EXPECT_EQ(iv.queryWeight, 2 * 255);
  EXPECT_EQ(iv.matchWeight, 460);
  EXPECT_TRUE(iv.field_is_hit(2));

  DareFlexInterval none = fresh_interval(7);
  EXPECT_EQ(s.out.cache_lookup_region(ids, 0, &none, nullptr), -1);
  EXPECT_EQ(s.out.cache_lookup_region(ids + 2, 1, &none, nullptr), -1);
  EXPECT_EQ(none.queryWeight, 0);
  EXPECT_EQ(none.hitFields, 0u);
}

TEST(DareFlexOutputField, AliasQualityIsTheBestReshapedCachedQuality) {
  LookupSetup s(2);
  DareField* f = s.fields[0];
  ASSERT_EQ(f->set_shape_name("RESCALE"), 0);
  f->set_reshape_threhold(120);
  f->set_reshape_penalty(10);
  ASSERT_EQ(f->update_rescale(), 0);
  ASSERT_NE(f->reshape(200), 200);  // the table must matter
  s.cache()->insert(3, 200, 0, 1);
  DareFlexOutputCache dyn(1, 100, 2);
  dyn.get_dyn_cache(0)->insert(3, 150, 0, 1);
  dyn.get_dyn_cache(0)->insert(4, 170, 0, 1);
  const Mask primary = DareFlexEvalConfig::field_bit(2);
  struct Case {
    const char* what;
    Large id;
    DareFlexOutputCache* cache;
    Mask primary;
    int want;
  } cases[] = {
      {"flexform cache", 3, nullptr, 0, f->reshape(200)},
      {"both: the better", 3, &dyn, 0, std::max(f->reshape(200), f->reshape(150))},
      {"dynamic cache only", 4, &dyn, 0, f->reshape(170)},
      {"nowhere", 5, &dyn, 0, -1},
      {"primary", 5, &dyn, primary, 0},
      {"primary of another id bit", 5, &dyn, DareFlexEvalConfig::field_bit(3), -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(s.out.get_alias_qual(c.cache, c.id, c.primary), c.want) << c.what;
}

TEST(DareFlexOutputField, BestAliasIsTheFirstOfTheHighestQuality) {
  LookupSetup s(2);
  s.cache()->insert(8, 150, 0, 1);
  s.cache()->insert(9, 150, 0, 1);
  s.cache()->insert(5, 240, 0, 1);
  const std::vector<TeraAlias> three = {{7, 0}, {8, 0}, {9, 0}};
  const std::vector<TeraAlias> unknown = {{7, 0}, {6, 0}};
  const std::vector<TeraAlias> shifted = {{2, 0}, {0, 0}};  // 7 and 5 with offset 5
  struct Case {
    const char* what;
    const std::vector<TeraAlias>* list;
    Large offset;
    Mask primary;
    Large want;
  } cases[] = {
      {"tie: listed first", &three, 0, 0, 8},
      {"none scores: first", &unknown, 0, 0, 7},
      {"primary: first", &three, 0, DareFlexEvalConfig::field_bit(2), 7},
      {"offset", &shifted, 5, 0, 5},
  };
  for (const Case& c : cases) {
    TeraAliasList list(c.list->data(), (int)c.list->size());
    EXPECT_EQ(s.out.get_best_alias(nullptr, list, c.offset, c.primary), c.want) << c.what;
  }
  EXPECT_EQ(s.out.get_best_alias(nullptr, TeraAliasList(), 0, 0), DareFlexOutputField::kNoAlias);
}

TEST(DareFlexOutputField, DisplayStringOfAnAliasCandidateIsItsBestAlias) {
  LookupSetup s(2);
  FlexFakeField* b = s.fs.bfield(2);
  b->aliasCands = {50, 51};
  b->aliases[50] = {{7, 0}, {8, 0}};
  b->strings[50] = "fifty";
  b->strings[51] = "fifty-one";  // an alias candidate without aliases
  s.cache()->insert(8, 200, 0, 1);
  ZodAttach at;
  EXPECT_STREQ(s.out.get_string_by_base_id(nullptr, 50, b, &at, 0), "eight");
  EXPECT_STREQ(s.out.get_string_by_base_id(nullptr, 50, b, &at, DareFlexEvalConfig::field_bit(2)),
               "seven");
  EXPECT_STREQ(s.out.get_string_by_base_id(nullptr, 51, b, &at, 0), "fifty-one");
  EXPECT_STREQ(s.out.get_string_by_base_id(nullptr, 9, b, &at, 0), "nine");
  EXPECT_EQ(s.out.get_string_by_base_id(nullptr, 9, nullptr, &at, 0), nullptr);
}

TEST(DareFlexOutputField, FieldRepJoinsTheTextsOfTheRankedBaseIds) {
  LookupSetup s(2);
  FlexFakeField* b = s.fs.bfield(2);
  b->recordIds[9] = {3, 4, 5, 6};  // 6 has no string
  b->recordIds[10] = {};
  b->failing = {11};
  s.cache()->insert(3, 200, 0, 1);
  s.cache()->insert(5, 180, 0, 1);
  s.cache()->insert(6, 180, 0, 1);
  ZodAttach at;
  const Mask primary = DareFlexEvalConfig::field_bit(2);
  EXPECT_STREQ(s.out.get_field_rep(nullptr, 9, &at, 0), "three|five");
  EXPECT_STREQ(s.out.get_field_rep(nullptr, 9, &at, primary), "three|four|five");
  EXPECT_STREQ(s.out.get_field_rep(nullptr, 10, &at, primary), "");
  EXPECT_STREQ(s.out.get_field_rep(nullptr, 12, &at, primary), "");
  zod_test::ScopedCollect failures;
  EXPECT_EQ(s.out.get_field_rep(nullptr, 11, &at, primary), nullptr);
  EXPECT_TRUE(failures.collect.has("num_base_ids"));
  EXPECT_TRUE(failures.collect.has("-3"));
}

TEST(DareFlexOutputField, DynamicCacheOnlyForSecondaryOutputs) {
  FieldSet fs;
  fs.bfield(70)->numIds = 321;
  DareField* fields[] = {fs.add(70), fs.add(4)};
  DareFlexInputField in[2];
  in[0].configure_field(nullptr, 1, fields, 0, DastOptions::APPROX, 0);
  in[1].configure_field(nullptr, 1, fields, 1, DastOptions::APPROX, 0);
  DareFlexOutputField out;
  out.init_input_arrays(2);
  out.configure_field(70, 1);
  EXPECT_EQ(out.create_dyn_cache(~Mask(0), 3), nullptr);  // no links yet
  for (auto& i : in) i.finalize(&out, 1);
  ASSERT_EQ(out.get_num_fields(), 2);
  EXPECT_EQ(out.create_dyn_cache(~bit(6), 3), nullptr);  // 70 mod 64
  std::unique_ptr<DareFlexOutputCache> c(out.create_dyn_cache(bit(6), 3));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->numCaches, 2);
  EXPECT_EQ(c->get_dyn_cache(1)->maxEntryIdx, 321u);
  EXPECT_EQ(c->get_dyn_cache(1)->get_graph()->get_num_nodes(), 4);
}

TEST(DareFlexOutputField, ReevalRegionWhenACacheHoldsQueries) {
  LookupSetup s(2);
  EXPECT_FALSE(s.out.needs_reeval_region());
  s.cache()->insert(3, 200, 0, 1);
  EXPECT_FALSE(s.out.needs_reeval_region());
  s.cache()->cache_query(new NoQuery(), 0, 1, "q", 0);
  EXPECT_TRUE(s.out.needs_reeval_region());
}

// The part caches' graphs span the inputs one after another; their edges go
// back to the input that owns the node, counted from that input's start.
TEST(DareFlexOutputField, MergeBackHandsEachNodeToItsInput) {
  struct Move {
    int from, to;     // edge in the dynamic graph
    int input, node;  // where it lands (-1: dropped)
    int target;
  };
  struct Case {
    const char* what;
    std::vector<int> nodes;  // node count of each input's graph, 0: none
    std::vector<Move> moves;
  } cases[] = {
      {"two inputs",
       {3, 4},
       {{0, 1, 0, 0, 1}, {1, 2, 0, 1, 2}, {2, 3, 1, 0, 1}, {3, 5, 1, 1, 3}, {4, 5, 1, 2, 3}}},
      {"an input without graph between",
       {3, 0, 4},
       {{0, 2, 0, 0, 2}, {2, 4, 2, 0, 2}, {4, 5, 2, 2, 3}}},
      {"first input without graph", {0, 3}, {{0, 1, 1, 0, 1}, {1, 2, 1, 1, 2}}},
      {"an edge across two inputs is dropped", {3, 4}, {{1, 3, -1, 0, 0}, {2, 5, 1, 0, 3}}},
      {"one input", {4}, {{0, 3, 0, 0, 3}, {2, 3, 0, 2, 3}}},
  };
  for (const Case& c : cases) {
    FieldSet fs;
    const size_t n = c.nodes.size();
    std::vector<GraphPtr> graphs;
    std::vector<DareField*> fields;
    fields.reserve(n);  // the inputs keep pointers into it
    std::unique_ptr<DareFlexInputField[]> inputs(new DareFlexInputField[n]);
    DareFlexOutputField out;
    out.init_input_arrays((int)n);
    out.configure_field(2, 1);
    int total = 0;
    for (size_t k = 0; k < n; ++k) {
      graphs.emplace_back(c.nodes[k] ? plain_graph(c.nodes[k]) : nullptr);
      fields.push_back(fs.add(2));
      inputs[k].configure_field(graphs.back().get(), 1, &fields[k], (Large)total,
                                DastOptions::APPROX, 0);
      if (c.nodes[k]) total += c.nodes[k] - 1;
    }
    for (size_t k = 0; k < n; ++k) inputs[k].finalize(&out, 1);
    ASSERT_EQ(out.get_num_fields(), (int)n) << c.what;
    std::unique_ptr<DareFlexOutputCache> dyn(out.create_dyn_cache(~Mask(0), total));
    ASSERT_NE(dyn, nullptr);
    TeraScanGraph* dg = dyn->get_dyn_cache(0)->get_graph();
    ASSERT_EQ(dg->get_num_nodes(), total + 1) << c.what;
    for (const Move& m : c.moves) ASSERT_NE(add_edge(dg, m.from, m.to, 2, 200), nullptr);
    dyn->get_dyn_cache(0)->insert(5, 220, 0, 1);
    dyn->get_dyn_cache((int)n - 1)->insert(6, 210, 0, 1);

    EXPECT_EQ(out.merge_back_cache(dyn.get(), inputs.get(), (int)n), 0);

    std::map<std::pair<int, int>, std::vector<std::pair<int, int>>> want;
    for (const Move& m : c.moves)
      if (m.input >= 0) want[{m.input, m.node}].emplace_back(m.target, 2);
    for (size_t k = 0; k < n; ++k) {
      if (!graphs[k]) continue;
      for (int j = 0; j < c.nodes[k]; ++j) {
        auto it = want.find({(int)k, j});
        auto expected = it == want.end() ? std::vector<std::pair<int, int>>() : it->second;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(edges_of(graphs[k].get(), j), expected) << c.what << " input " << k << " node " << j;
      }
    }
    for (int j = 0; j + 1 < dg->get_num_nodes(); ++j)
      EXPECT_EQ(dg->get_node(j)->get_first_edge(), nullptr) << c.what;
    // The hits went into the linked fields' caches.
    EXPECT_NE(fields[0]->get_flex_cache()->get_list(5), nullptr) << c.what;
    EXPECT_NE(fields[n - 1]->get_flex_cache()->get_list(6), nullptr) << c.what;
    EXPECT_EQ(dyn->get_quality(5, 0), -1) << c.what;
  }
}

// ================================================================ a real base

const char* const kRealFields[] = {"FIRST", "LAST", "CITY"};
const int kRealColumns[] = {dast_test::FIRST, dast_test::LAST, dast_test::CITY};

// Generated persons with EDIT fields FIRST (values joined by '|'), LAST and
// CITY; record r holds lines[r - 1].
struct RealPersons {
  zod_test::TempDir dir;
  DastBase* base = nullptr;
  std::vector<std::string> lines;

  RealPersons(size_t n, uint64_t seed) {
    std::vector<std::string> rows;
    for (const std::string& l : dast_test::person_lines(n, seed)) {
      std::string row;
      for (int k = 0; k < 3; ++k) row += (k ? "\t" : "") + dast_test::field_of(l, kRealColumns[k]);
      rows.push_back(row);
    }
    const std::string src = dir.file("people.txt"), copy = dir.file("copy.txt");
    EXPECT_TRUE(dast_test::write_lines_file(src, rows));
    base = new DastBase(3, kRealFields, nullptr, "unset", dir.path().c_str(), "utf-8", 0, 0, "v1",
                        0, 0);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(base->assign(kRealFields[k], dast_test::kPersonBaseTypes[kRealColumns[k]], 0,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, -1, ZodReporter::null(), 0),
                0);
      DastBaseMethod* m = MagicConstructor<DastBaseMethod>::create("EDIT");
      EXPECT_NE(m, nullptr);
      EXPECT_EQ(base->configure_field(kRealFields[k], m), k);
    }
    zod_test::ScopedCollect quiet;
    EXPECT_EQ(base->make(src.c_str(), "FULL", copy.c_str(), nullptr, nullptr, &quiet.collect), 0);
    EXPECT_EQ(base->make_all_access(&quiet.collect), 0);
    lines = zod_test::slurp_lines(copy);
    EXPECT_EQ(lines.size(), n);
  }
  ~RealPersons() { base->destroy(); }
};

std::set<std::string> split_rep(const char* rep) {
  return rep == nullptr ? std::set<std::string>{{"<null>"}} : dast_test::values_of(rep);
}

// Every record scored through the output against a plain scorer of the
// record's values: the best cached quality of a value times the weight, and
// the texts of the values (those with a cached quality on a secondary
// output, all on a primary one).
TEST(DareFlexFieldsRealBase, EveryRecordScoresAndShowsLikeItsValues) {
  RealPersons persons(300, 23);
  ASSERT_EQ(persons.lines.size(), 300u);
  for (int k = 0; k < 2; ++k) {
    DastBaseFieldRecall* bf = persons.base->get_field(k);
    ASSERT_NE(bf, nullptr);
    DareSessionFieldConfig config(kRealFields[k], k, k, -1);
    DareField field(k, bf, &config, 300);
    ASSERT_EQ(field.create_flex_cache(), 0);
    DareField* fields[] = {&field};
    DareFlexInputField in;
    in.configure_field(nullptr, 1, fields, 0, DastOptions::APPROX, k);
    DareFlexOutputField out;
    out.init_input_arrays(1);
    out.configure_field(k, 3);
    in.finalize(&out, 1);

    // Every third distinct value gets a cached quality.
    std::map<std::string, int> quals;
    std::set<std::string> seen;
    ZodAttach at;
    for (Large b = 1; b < bf->get_num_base_ids(); ++b) {
      const char* s = bf->get_string_by_baseid(b, &at);
      if (s == nullptr || *s == 0 || !seen.insert(s).second) continue;
      if (seen.size() % 3 != 1) continue;
      int q = 130 + (int)((b * 37) % 126);
      quals[s] = q;
      field.get_flex_cache()->insert(b, q, (int)(b % 3), 1);
    }
    ASSERT_GT(quals.size(), 10u);

    const Mask primary = DareFlexEvalConfig::field_bit(k);
    int scored = 0;
    for (Large r = 1; r <= persons.lines.size(); ++r) {
      const std::set<std::string> values =
          dast_test::values_of(dast_test::field_of(persons.lines[r - 1], k));
      int want = -1;
      std::set<std::string> ranked;
      for (const std::string& v : values) {
        auto it = quals.find(v);
        if (it == quals.end()) continue;
        want = std::max(want, it->second * 3);
        ranked.insert(v);
      }
      DareFlexInterval iv = fresh_interval(r);
      ASSERT_EQ(out.cache_lookup(&iv, false, nullptr), want) << "record " << r;
      scored += want > 0;
      ZodAttach rep_at;
      EXPECT_EQ(split_rep(out.get_field_rep(nullptr, r, &rep_at, 0)), ranked) << "record " << r;
      EXPECT_EQ(split_rep(out.get_field_rep(nullptr, r, &rep_at, primary)), values)
          << "record " << r;
    }
    EXPECT_GT(scored, 20) << kRealFields[k];

    std::unique_ptr<DareFlexOutputCache> dyn(out.create_dyn_cache(primary, 4));
    ASSERT_NE(dyn, nullptr);
    EXPECT_EQ(dyn->get_dyn_cache(0)->maxEntryIdx, bf->get_all_base_ids());
  }
}

}  // namespace
