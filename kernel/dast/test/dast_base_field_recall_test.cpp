// Field recall: the road from a query through the field's method into a
// resolved graph (escapes, multi-part queries, the empty value, exact
// recall), detection lookups, re-evaluation queries, entry counts and value
// listings of a context, and widening of a context -- on hand-built fields
// and on bases built from generated person records, checked against plain
// references (brute-force scans of the records).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/dast/dast_quality_cache.h"
#include "kernel/dast/dast_string_storage.h"
#include "kernel/dast/dast_true_query.h"
#include "kernel/dast/test/dast_lookup_fixture.h"
#include "kernel/dast/test/dast_person_gen.h"
#include "kernel/dast/test/dast_recall_test_method.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_timer.h"
#include "kernel/zod/zod_trace.h"

using dast_lookup_test::FakeFieldExt;
using dast_lookup_test::make_advanced;
using dast_recall_test::RecallTestMethod;
using dast_recall_test::score;
using zod_test::ScopedCollect;

namespace {

typedef std::set<Large> IdSet;

struct GraphDeleter {
  void operator()(TeraScanGraph* g) const {
    if (g) g->unref();
  }
};
using GraphPtr = std::unique_ptr<TeraScanGraph, GraphDeleter>;

// Every edge of a graph as (from node, edge).
std::vector<std::pair<int, TeraScanGraph::Edge*>> edges_of(TeraScanGraph* g) {
  std::vector<std::pair<int, TeraScanGraph::Edge*>> out;
  for (int i = 0; i < g->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = g->get_node(i)->get_first_edge(); e; e = e->get_next())
      out.emplace_back(i, e);
  return out;
}

// The values of a candidate as an unresolved lookup or a resolution gives them.
IdSet ids_of(const TeraCand* c) {
  IdSet out;
  if (c->is_inline()) {
    out.insert(c->infoValue);
  } else if (c->infoArray) {
    out.insert(c->infoArray, c->infoArray + c->entryNumber);
  }
  return out;
}

// (quality, candidate) of every candidate of a result.
std::vector<std::pair<int, const TeraCand*>> cands_of(const TeraResult* r) {
  std::vector<std::pair<int, const TeraCand*>> out;
  for (const TeraCandGroup* g = r->get_first_group(); g; g = g->nextGroup)
    for (const TeraCand* c = g->candList; c; c = c->nextCand) out.emplace_back(g->candValue, c);
  return out;
}

std::set<std::string> strings_of(const TeraResult* r) {
  std::set<std::string> out;
  for (const auto& qc : cands_of(r)) out.insert(qc.second->repString ? qc.second->repString : "");
  return out;
}

// The records of a resolved candidate, through the field's own mapping.
IdSet records_of(const DastBaseField* f, const TeraCand* c) {
  ZodAttach at;
  DastInfoList* l = f->get_info_list(c, &at);
  IdSet out;
  if (l == nullptr) return out;
  Large* ids = nullptr;
  VInt n = l->get_single(&ids, &at);
  for (VInt i = 0; i < n; ++i) out.insert(ids[i]);
  return out;
}

// Best quality per record over every edge of a resolved graph.
std::map<Large, int> record_quals(const DastBaseField* f, TeraScanGraph* g) {
  std::map<Large, int> out;
  for (auto& fe : edges_of(g))
    for (const auto& qc : cands_of(fe.second->get_result()))
      for (Large r : records_of(f, qc.second)) out[r] = std::max(out[r], qc.first);
  return out;
}

// An advanced field by hand with a recall method over its values.
void recall_field(DastBaseField* f, const std::vector<std::string>& values,
                  const std::vector<std::vector<Large>>& per_record, int extra_type = 0,
                  const char* name = "name") {
  make_advanced(f, values, per_record, extra_type);
  f->set_type(f->get_type() | FIELD_HAS_VALUES);
  f->set_name(name);
  auto* m = new RecallTestMethod();
  m->entries = values;
  f->baseMethod = m;
}

RecallTestMethod* method_of(const DastBaseField& f) {
  return static_cast<RecallTestMethod*>(f.baseMethod);
}

// ---- a base built from generated person records ----

const char* const kTypes[3] = {
    "ADVANCED|CHANGING|FULL|ORIGINAL",   // FIRST: several values ("Bob|Robert")
    "BASIC|CHANGING|FULL|ORIGINAL",      // LAST
    "ADVANCED|OPTIMIZED|FULL|ORIGINAL",  // STREET: entries over record runs
};

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    size_t to = s.find(sep, at);
    out.push_back(s.substr(at, to == std::string::npos ? std::string::npos : to - at));
    if (to == std::string::npos) return out;
    at = to + 1;
  }
}

struct BuiltBase {
  zod_test::TempDir dir;
  DastBase* base = nullptr;
  // values[r][f]: the values of field f of record r (record 0 unused).
  std::vector<std::vector<std::set<std::string>>> values;

  BuiltBase(size_t n, uint64_t seed) {
    std::string src = dir.file("persons.txt"), copy = dir.file("copy.txt");
    EXPECT_TRUE(dast_test::write_person_file(src, n, seed, 3));
    base = new DastBase(3, dast_test::kPersonFieldNames, nullptr, "unset", dir.path().c_str(),
                        "utf-8", 0, 0, "v1", 0, 0);
    ScopedCollect quiet;
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(base->assign(dast_test::kPersonFieldNames[i], kTypes[i], 0, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1,
                             &quiet.collect, 0),
                0);
    EXPECT_EQ(base->make(src.c_str(), "FULL", copy.c_str(), nullptr, nullptr, &quiet.collect), 0);
    for (int i = 0; i < 3; ++i) base->access(i, new RecallTestMethod());
    EXPECT_EQ(base->make_all_access(&quiet.collect), 0);
    // The copy holds the records in build order: record r is line r.
    std::ifstream in(copy);
    values.emplace_back(3);
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> cols = split(line, '\t');
      cols.resize(3);
      std::vector<std::set<std::string>> rec(3);
      for (int f = 0; f < 3; ++f)
        for (const std::string& v : split(cols[f], '|'))
          if (!v.empty()) rec[f].insert(v);
      values.push_back(rec);
    }
    EXPECT_EQ(values.size(), (size_t)base->numRecords);
  }
  ~BuiltBase() { base->destroy(); }

  DastBaseField* field(int f) const { return base->get_base_field(f); }
  Large num_records() const { return (Large)values.size(); }
  // The records holding `v` in field f.
  IdSet holding(int f, const std::string& v) const {
    IdSet out;
    for (Large r = 1; r < num_records(); ++r)
      if (values[r][f].count(v)) out.insert(r);
    return out;
  }
  std::vector<std::string> distinct(int f) const {
    std::set<std::string> all;
    for (Large r = 1; r < num_records(); ++r) all.insert(values[r][f].begin(), values[r][f].end());
    return std::vector<std::string>(all.begin(), all.end());
  }
};

}  // namespace

// ---------------------------------------------------------------- the recall road

TEST(DastFieldRecall, FieldWithoutIndexYieldsNoGraphAndReports) {
  DastBaseField f;
  recall_field(&f, {"", "alpha"}, {{1}});
  f.set_type(f.get_type() & ~FIELD_INDEXED);
  ScopedCollect c;
  EXPECT_EQ(f.full_scan_resolve(DastOptions::EXACT, "alpha", nullptr, 0, 0, nullptr), nullptr);
  EXPECT_TRUE(c.collect.has("graph = full_scan(query, mode, empty_qual, rep)"));
  EXPECT_TRUE(method_of(f)->queries.empty());
  // A null query gives no graph either.
  f.set_type(f.get_type() | FIELD_INDEXED);
  EXPECT_EQ(f.full_scan(nullptr, DastOptions::EXACT, 0, nullptr), nullptr);
}

TEST(DastFieldRecall, EscapedBarIsOneQueryAndBarsSplitIntoParts) {
  struct Case {
    const char* query;
    std::vector<std::string> lookups;
    std::vector<int> positions;  // one per node; empty: a one-edge graph
  } cases[] = {
      {"a\\|b", {"a|b"}, {}},
      {"a|b", {"a", "b"}, {0, 2, 3}},
      {"ab|c|de", {"ab", "c", "de"}, {0, 3, 5, 7}},
      // Once split, an escaped bar splits too.
      {"x\\|y|z", {"x", "y", "z"}, {0, 2, 4, 6}},
  };
  for (const Case& k : cases) {
    DastBaseField f;
    recall_field(&f, {"", "a", "b", "a|b"}, {{1}, {2}, {3}});
    GraphPtr g(f.full_scan(k.query, DastOptions::EXACT, 0, nullptr));
    ASSERT_TRUE(g) << k.query;
    EXPECT_EQ(method_of(f)->queries, k.lookups) << k.query;
    if (k.positions.empty()) {
      ASSERT_EQ(g->get_num_nodes(), 2) << k.query;
      auto edges = edges_of(g.get());
      ASSERT_EQ(edges.size(), 1u);
      // The escaped query finds the value with the bar.
      auto cands = cands_of(edges[0].second->get_result());
      ASSERT_EQ(cands.size(), 1u);
      EXPECT_EQ(ids_of(cands[0].second), IdSet{3});
      continue;
    }
    ASSERT_EQ(g->get_num_nodes(), (int)k.positions.size()) << k.query;
    EXPECT_TRUE(g->has_char_positions());
    EXPECT_STREQ(g->get_orig_query(), k.query);
    for (int i = 0; i < g->get_num_nodes(); ++i)
      EXPECT_EQ(g->get_node(i)->get_char_position(), k.positions[i]) << k.query << " node " << i;
    auto edges = edges_of(g.get());
    ASSERT_EQ(edges.size(), k.lookups.size());
    for (auto& fe : edges) {
      EXPECT_EQ(fe.second->get_target(), fe.first + 1);
      EXPECT_EQ(fe.second->get_origin(), -1);
      EXPECT_EQ(fe.second->get_query(), k.lookups[fe.first]);
    }
  }
}

TEST(DastFieldRecall, PartThatFindsNothingLeavesNoGraph) {
  DastBaseField f;
  recall_field(&f, {"", "a", "b"}, {{1}, {2}});
  method_of(f)->failing = {"b"};
  ScopedCollect c;
  EXPECT_EQ(f.full_scan("a|b", DastOptions::EXACT, 0, nullptr), nullptr);
  EXPECT_TRUE(c.collect.has("sub_graph = baseMethod->lookup(sub_queries[i], mode, rep)"));
  EXPECT_TRUE(c.collect.has("graph = multi_parts_scan(query, mode, rep)"));
  EXPECT_EQ(method_of(f)->queries, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(f.full_scan_resolve(DastOptions::EXACT, "a|b", nullptr, 0, 0, nullptr), nullptr);
}

TEST(DastFieldRecall, EmptyValueJoinsOnlyAtOrAboveTheGraphMinimum) {
  // A one-edge graph keeps its result's minimum 0, a multi-part graph has
  // at least 128.
  struct Case {
    const char* query;
    int empty_qual;
    int min_value;
    bool added;
  } cases[] = {{"alpha", 0, 0, false},         {"alpha", -5, 0, false},
               {"alpha", 100, 0, true},        {"alpha|beta", 127, 128, false},
               {"alpha|beta", 128, 128, true}, {"alpha|beta", 240, 128, true}};
  for (const Case& k : cases) {
    DastBaseField f;
    recall_field(&f, {"", "alpha", "beta"}, {{1}, {0}, {2}});
    GraphPtr g(f.full_scan(k.query, DastOptions::EXACT, k.empty_qual, nullptr));
    ASSERT_TRUE(g);
    ASSERT_EQ(g->get_min_value(), k.min_value) << k.query;
    auto edges = edges_of(g.get());
    ASSERT_FALSE(edges.empty());
    for (auto& fe : edges) {
      bool found = false;
      for (const auto& qc : cands_of(fe.second->get_result()))
        if (ids_of(qc.second) == IdSet{0}) {
          found = true;
          EXPECT_EQ(qc.first, k.empty_qual);
        }
      EXPECT_EQ(found, k.added) << k.query << " " << k.empty_qual;
    }
  }
}

TEST(DastFieldRecall, GraphKeepsItsOwnCopyOfTheAskedText) {
  DastBaseField f;
  recall_field(&f, {"", "a|b"}, {{1}});
  method_of(f)->keepQueryText = true;
  GraphPtr g(f.full_scan("a\\|b", DastOptions::EXACT, 0, nullptr));
  ASSERT_TRUE(g);
  // The text the method was given is gone; the graph's stays readable.
  EXPECT_STREQ(g->get_orig_query(), "a|b");
}

TEST(DastFieldRecall, InstantHitsJoinUnlessTheMethodExtendsItself) {
  for (bool extendable : {false, true}) {
    for (bool enabled : {false, true}) {
      DastBaseField f;
      recall_field(&f, {"", "alpha"}, {{1}});
      method_of(f)->extendable = extendable;
      auto* ext = new FakeFieldExt();
      f.instFieldExt = ext;
      f.instExtEnabled = enabled;
      GraphPtr g(f.full_scan("alpha|beta", DastOptions::EXACT, 0, nullptr));
      ASSERT_TRUE(g);
      EXPECT_EQ(ext->scans, enabled && !extendable ? 1 : 0) << extendable << enabled;
    }
  }
}

TEST(DastFieldRecall, FieldTimerRunsOnlyDuringTheRecall) {
  DastBaseField f;
  recall_field(&f, {"", "alpha"}, {{1}}, 0, "recall_timer_field");
  ZodTracer::set("TIMER_recall_timer_field", 1);
  ZodTimer* t = ZodTimer::get("recall_timer_field", 0);
  ASSERT_NE(t, nullptr);
  int before = t->iterations();
  GraphPtr g(f.full_scan_resolve(DastOptions::EXACT, "alpha", nullptr, 0, 0, nullptr));
  EXPECT_TRUE(g);
  f.set_type(f.get_type() & ~FIELD_INDEXED);
  {
    ScopedCollect quiet;
    EXPECT_EQ(f.full_scan_resolve(DastOptions::EXACT, "alpha", nullptr, 0, 0, nullptr), nullptr);
  }
  EXPECT_EQ(t->iterations(), before + 2);
  EXPECT_FALSE(t->is_running());
  ZodTracer::set("TIMER_recall_timer_field", 0);
}

TEST(DastFieldRecall, TraceSwitchesCutLongListsAndPrintTheGraph) {
  DastBaseField f;
  // "alpha" is held by three entries, "beta" by one.
  recall_field(&f, {"", "alpha", "beta"}, {{1}, {1}, {2}, {1}});
  ZodTracer::set("MAX_INFO_LIST_LENGTH", 2);
  ZodTracer::set("PRINT_FIELD_RESOLVE", 1);
  ScopedCollect c;
  GraphPtr g(f.full_scan_resolve(DastOptions::EXACT, "alpha", nullptr, 0, 0, nullptr));
  ZodTracer::set("MAX_INFO_LIST_LENGTH", 0);
  ZodTracer::set("PRINT_FIELD_RESOLVE", 0);
  ASSERT_TRUE(g);
  auto edges = edges_of(g.get());
  ASSERT_EQ(edges.size(), 1u);
  auto cands = cands_of(edges[0].second->get_result());
  ASSERT_EQ(cands.size(), 1u);
  EXPECT_TRUE(cands[0].second->is_frequent());
  EXPECT_NE(c.collect.joined().find("<result source=\"name\" query=\"alpha\""), std::string::npos);
}

TEST(DastFieldRecall, ExactRecallOffersNoSecondBestQuality) {
  struct Case {
    DastOptions::Call mode;
    int next;
  } cases[] = {{DastOptions::EXACT, 0}, {DastOptions::APPROX, 149}};
  for (const Case& k : cases) {
    DastBaseField f;
    recall_field(&f, {"", "alpha", "alpine"}, {{1}, {2}});
    method_of(f)->minValue = 150;
    GraphPtr g(f.full_scan_resolve(k.mode, "alpha", nullptr, 0, 0, nullptr));
    ASSERT_TRUE(g) << k.mode;
    EXPECT_TRUE(g->is_resolved());
    auto edges = edges_of(g.get());
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0].second->get_result()->next_value(), k.next) << k.mode;
  }
}

TEST(DastFieldRecall, ForcedExactRecallKeepsPerfectOnlyForTheSameText) {
  DastBaseField f;
  recall_field(&f, {"", "alp", "alpha", "alphabet"}, {{1}, {2}, {3}});
  GraphPtr g(f.full_scan_resolve(DastOptions::COMPLETE, "alpha", nullptr, 1, 0, nullptr));
  ASSERT_TRUE(g);
  std::map<IdSet, int> qual;
  for (auto& fe : edges_of(g.get()))
    for (const auto& qc : cands_of(fe.second->get_result())) qual[ids_of(qc.second)] = qc.first;
  EXPECT_EQ(qual[IdSet{2}], 255);
  EXPECT_EQ(qual[IdSet{3}], 200);
  EXPECT_EQ(qual.count(IdSet{1}), 0u);
}

// Every exact and approximate recall of a built base against a scan of its
// records scored by the same measure.
TEST(DastFieldRecall, RecallOfABuiltBaseMatchesAScanOfItsRecords) {
  BuiltBase b(400, 7);
  std::mt19937 rng(3);
  for (int fi = 0; fi < 3; ++fi) {
    DastBaseField* f = b.field(fi);
    std::vector<std::string> vals = b.distinct(fi);
    ASSERT_FALSE(vals.empty());
    std::shuffle(vals.begin(), vals.end(), rng);
    vals.resize(std::min<size_t>(vals.size(), 12));
    for (const std::string& v : vals) {
      GraphPtr g(f->full_scan_resolve(DastOptions::EXACT, v.c_str(), nullptr, 0, 0, nullptr));
      ASSERT_TRUE(g) << fi << " " << v;
      std::map<Large, int> got = record_quals(f, g.get());
      IdSet recs;
      for (const auto& rq : got) {
        recs.insert(rq.first);
        EXPECT_EQ(rq.second, 255);
      }
      EXPECT_EQ(recs, b.holding(fi, v)) << "field " << fi << " value " << v;

      // A typo: every record scored by its best value.
      std::string typo = v.size() > 3 ? v.substr(0, v.size() - 1) + "x" : v + "q";
      GraphPtr a(f->full_scan_resolve(DastOptions::APPROX, typo.c_str(), nullptr, 0, 0, nullptr));
      ASSERT_TRUE(a);
      std::map<Large, int> want;
      for (Large r = 1; r < b.num_records(); ++r)
        for (const std::string& x : b.values[r][fi]) {
          int q = score(x, typo, DastOptions::APPROX);
          if (q > 0) want[r] = std::max(want[r], q);
        }
      EXPECT_EQ(record_quals(f, a.get()), want) << "field " << fi << " query " << typo;
    }
  }
}

TEST(DastFieldRecall, MultiPartRecallOfABuiltBaseResolvesEveryPart) {
  BuiltBase b(300, 5);
  DastBaseField* f = b.field(0);
  std::vector<std::string> vals = b.distinct(0);
  ASSERT_GE(vals.size(), 2u);
  std::string q = vals[0] + "|" + vals[1];
  GraphPtr g(f->full_scan_resolve(DastOptions::EXACT, q.c_str(), nullptr, 0, 0, nullptr));
  ASSERT_TRUE(g);
  ASSERT_EQ(g->get_num_nodes(), 3);
  for (auto& fe : edges_of(g.get())) {
    IdSet recs;
    for (const auto& qc : cands_of(fe.second->get_result())) {
      IdSet r = records_of(f, qc.second);
      recs.insert(r.begin(), r.end());
    }
    EXPECT_EQ(recs, b.holding(0, vals[fe.first])) << vals[fe.first];
  }
}

TEST(DastFieldRecall, QualityCacheLearnsTheResolvedBaseIds) {
  DastBaseField f;
  recall_field(&f, {"", "alpha", "alphas", "beta"}, {{1}, {2}, {3}});
  DastQualityCache cache(4);
  GraphPtr g(f.full_scan_resolve(DastOptions::APPROX, "alpha", &cache, 0, 0, nullptr));
  ASSERT_TRUE(g);
  EXPECT_EQ(cache.lookup(1), 255);
  EXPECT_EQ(cache.lookup(2), 225);
  EXPECT_EQ(cache.lookup(3), -1);
}

// ---------------------------------------------------------------- flexform resolution

TEST(DastFieldRecall, FlexformResolutionReplacesTheResult) {
  DastBaseField f;
  recall_field(&f, {"", "alpha", "beta"}, {{1}, {2}, {1}});
  TeraResult* r = new TeraResult("alpha", 0, 100, 255, nullptr);
  r->add(255, new TeraCand((Large)1, r->attach("alpha")));
  TeraResult* before = r;
  ASSERT_EQ(f.fs_resolve(&r, nullptr, 0, 5, 0), 0);
  EXPECT_NE(r, before);  // an advanced field answers a new result
  EXPECT_TRUE(r->is_resolved());
  auto cands = cands_of(r);
  ASSERT_EQ(cands.size(), 1u);
  EXPECT_EQ(ids_of(cands[0].second), (IdSet{1, 3}));
  delete r;
  ScopedCollect c;
  TeraResult* none = nullptr;
  EXPECT_EQ(f.fs_resolve(&none, nullptr, 0, 0, 0), -1);
  EXPECT_EQ(f.fs_resolve(nullptr, nullptr, 0, 0, 0), -1);
}

TEST(DastFieldRecall, FlexformResolutionOfABasicFieldMapsAliases) {
  DastBase* b = dast_lookup_test::person_base();
  DastBaseField* id = b->get_base_field(3);  // alias ids 7 (k3 of entry 3), 8 (x5 of entry 5)
  TeraResult* r = new TeraResult("x5", 0, 100, 255, nullptr);
  r->add(255, new TeraCand((Large)8, r->attach("x5")));
  ASSERT_EQ(id->fs_resolve(&r, nullptr, 0, 2, 1), 0);
  EXPECT_TRUE(r->is_resolved());
  auto cands = cands_of(r);
  ASSERT_EQ(cands.size(), 1u);
  EXPECT_EQ(ids_of(cands[0].second), IdSet{5});
  delete r;
  b->destroy();
}

// ---------------------------------------------------------------- detection

TEST(DastFieldRecall, DetectionFailuresAreWarnings) {
  DastBaseField f;
  recall_field(&f, {"", "alpha"}, {{1}});
  method_of(f)->failing = {"beta"};
  zod_test::CollectReporter rep;
  EXPECT_EQ(f.detect("beta", DastOptions::EXACT, &rep), nullptr);
  ASSERT_EQ(rep.texts.size(), 1u);
  EXPECT_EQ(rep.texts[0], "No graph returned for detect query with mode 'exact' on field 'name'\n");
  EXPECT_EQ(rep.codes[0], "wQELT_0000");
  EXPECT_EQ(rep.errors(), 0);
  // Detection answers the method's graph unresolved.
  GraphPtr g(f.detect("alpha", DastOptions::EXACT, &rep));
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->is_resolved());

  rep.texts.clear();
  EXPECT_EQ(f.detect_single("alpha", DastOptions::EXACT, &rep), nullptr);
  ASSERT_EQ(rep.texts.size(), 1u);
  EXPECT_EQ(rep.texts[0],
            "ERROR! Cannot detect single words on field name.\nDetection of single words only "
            "works on a single words field with INDEXED string storage and BASIC feature set.\n "
            "The field must not be used in a detector.");
  // A BASIC field with INDEXED strings asks its method.
  f.set_type(FIELD_BASIC | FIELD_IN_INDEX | FIELD_INDEXED);
  rep.texts.clear();
  EXPECT_EQ(f.detect_single("alpha", DastOptions::EXACT, &rep), nullptr);
  EXPECT_TRUE(rep.has("Related build field does not support detection of single words"));
}

// ---------------------------------------------------------------- re-evaluation

TEST(DastFieldRecall, EvalWrapsForcedExactQueries) {
  DastBaseField f;
  recall_field(&f, {"", "a|b", "a|bc"}, {{1}, {2}});
  TeraQuery* plain = f.eval("a\\|b", DastOptions::COMPLETE, 0, nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->compare("a|bc"), 200);  // the escape is gone
  plain->unref();
  TeraQuery* q = f.eval("a\\|b", DastOptions::APPROX, 1, nullptr);
  ASSERT_NE(q, nullptr);
  EXPECT_NE(dynamic_cast<TeraForceExactQuery*>(q), nullptr);
  EXPECT_EQ(q->compare("a|b"), 255);
  EXPECT_EQ(q->compare("a|bc"), 225);
  // The delegate's perfect answer for a base id stays perfect only when the
  // base id's string is the query's text.
  q->unref();
  method_of(f)->idQuality = 255;
  q = f.eval("a\\|b", DastOptions::APPROX, 1, nullptr);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->compare((Large)1), 255);
  EXPECT_EQ(q->compare((Large)2), 254);
  EXPECT_EQ(q->compare((Large)0), 254);
  q->unref();
  DastBaseField bare;
  EXPECT_EQ(bare.eval("x", DastOptions::EXACT, 1, nullptr), nullptr);
  EXPECT_EQ(bare.create_amortized_query(DastOptions::EXACT, nullptr), nullptr);
}

TEST(DastFieldRecall, TrueQueryAnswersPerfectForEverything) {
  TrueQuery q;
  EXPECT_EQ(q.compare("anything"), 255);
  EXPECT_EQ(q.compare(""), 255);
  EXPECT_EQ(q.compare((Large)12345), 255);
}

// ---------------------------------------------------------------- capabilities

TEST(DastFieldRecall, SortAndCountCapabilities) {
  struct Case {
    int type;
    bool entry_to_base;
    bool method_sorts;
    bool instant;
    int sort;
    int count;
  } cases[] = {
      {FIELD_ADVANCED, true, false, false, 1, 1},
      {FIELD_ADVANCED | FIELD_NO_STRINGS, true, true, false, 0, 0},
      {FIELD_ADVANCED | FIELD_IN_INDEX, true, false, false, 1, 1},
      {FIELD_ADVANCED | FIELD_IN_INDEX, true, false, true, 0, 1},
      {FIELD_ADVANCED, true, false, true, 1, 1},
      {FIELD_BASIC, false, true, false, 1, 0},
      {FIELD_BASIC, false, false, false, 0, 0},
  };
  for (const Case& k : cases) {
    DastBaseField f;
    f.set_type(k.type);
    if (k.entry_to_base) f.entryToBase = new ZodIdMap();
    auto* m = new RecallTestMethod();
    m->sortable = k.method_sorts ? 1 : 0;
    f.baseMethod = m;
    if (k.instant) {
      f.instFieldExt = new FakeFieldExt();
      f.instExtEnabled = true;
    }
    EXPECT_EQ(f.can_sort(), k.sort) << k.type << " " << k.instant;
    EXPECT_EQ(f.can_count(), k.count) << k.type;
  }
}

// ---------------------------------------------------------------- entries of a context

TEST(DastFieldRecall, EntriesOfTheWholeBaseLeaveOutEntryZero) {
  DastBase* b = dast_lookup_test::person_base();
  for (int i = 0; i < 4; ++i) {
    DastBaseField* f = b->get_base_field(i);
    DastInfoListCache whole(nullptr);
    EXPECT_EQ(f->get_num_entries(&whole), (int)f->get_num_entry_ids() - 1) << i;
    EXPECT_EQ(f->get_num_entries(nullptr), (int)f->get_num_entry_ids() - 1) << i;
  }
  // Without an info map the context's size; with one, its entries.
  Large recs[] = {1, 2, 5, 6};
  DastInfoList list(4, recs, nullptr);
  DastInfoListCache ctx(&list);
  EXPECT_EQ(b->get_base_field(0)->get_num_entries(&ctx), 4);
  EXPECT_EQ(b->get_base_field(2)->get_num_entries(&ctx), 3);  // runs 1-3, 4-5, 6
  b->destroy();
}

// With the instant extension the entries are counted by walking the
// records; the count must equal the distinct entries of the context.
TEST(DastFieldRecall, InstantEntryCountsMatchDistinctEntries) {
  DastBase* b = dast_lookup_test::person_base();
  DastBaseField* city = b->get_base_field(2);  // built records 1..6 in runs 1-3, 4-5, 6
  auto* ext = new FakeFieldExt();
  // Instant records 7..12: entries 4 (7, 8), 5 (9), 6 (10, 11, 12).
  ext->records = {{4, {7, 9}}, {5, {9, 10}}, {6, {10, 13}}};
  for (Large r = 7; r < 13; ++r) ext->entryOfRecord[r] = r < 9 ? 4 : (r < 10 ? 5 : 6);
  city->instFieldExt = ext;
  city->instExtEnabled = true;
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    std::vector<Large> recs;
    for (Large r = 1; r < 13; ++r)
      if (rng() % 2) recs.push_back(r);
    std::set<Large> want;
    for (Large r : recs) want.insert(ext->get_entry_id_ext(r, nullptr, nullptr, city->infoMap));
    DastInfoList single((int)recs.size(), recs.data(), nullptr);
    DastInfoListCache c1(&single);
    EXPECT_EQ(city->get_num_entries(&c1), (int)want.size());
    // The same records as ranges.
    std::vector<Large> pairs;
    for (size_t i = 0; i < recs.size(); ++i) {
      if (!pairs.empty() && pairs.back() == recs[i]) {
        pairs.back() = recs[i] + 1;
      } else {
        pairs.push_back(recs[i]);
        pairs.push_back(recs[i] + 1);
      }
    }
    DastInfoList ranges((int)pairs.size(), pairs.data(), true);
    DastInfoListCache c2(&ranges);
    EXPECT_EQ(city->get_num_entries(&c2), (int)want.size());
  }
  // A list of run references cannot be counted this way.
  Large refs[] = {1};
  Large borders[] = {0, 1, 4};
  DastInfoList ref(1, refs, borders);
  DastInfoListCache c3(&ref);
  EXPECT_EQ(city->get_num_entries(&c3), -1);
  b->destroy();
}

// ---------------------------------------------------------------- values of a context

TEST(DastFieldRecall, ListingTheWholeBaseStepsThroughTheBaseIds) {
  std::vector<std::string> values = {""};
  for (int i = 1; i < 1000; ++i) {
    char buf[16];
    snprintf(buf, sizeof buf, "v%04d", i);
    values.push_back(buf);
  }
  DastBaseField f;
  recall_field(&f, values, {{1}, {2}});
  struct Case {
    int max_iteration;
    std::vector<int> ids;
    int status;
  } cases[] = {
      {10, {1, 101, 201, 301, 401, 501, 601, 701, 801, 901}, 2},
      {3, {1, 334, 667}, 2},
      {0, {}, 2},
  };
  for (const Case& k : cases) {
    TeraResult r("", 0, 100000, 255, nullptr);
    EXPECT_EQ(f.get_cands(nullptr, k.max_iteration, &r, 0, 0), k.status) << k.max_iteration;
    std::set<std::string> want;
    for (int id : k.ids) want.insert(values[id]);
    EXPECT_EQ(strings_of(&r), want) << k.max_iteration;
    for (const auto& qc : cands_of(&r)) {
      EXPECT_EQ(qc.first, 255);
      EXPECT_EQ(ids_of(qc.second), IdSet{0});
    }
  }
  // More room than base ids: every one, no early stop.
  TeraResult all("", 0, 100000, 255, nullptr);
  EXPECT_EQ(f.get_cands(nullptr, 5000, &all, 0, 0), 0);
  EXPECT_EQ(all.num_cands(), 999);
}

TEST(DastFieldRecall, ListingAContextSkipsEmptyValuesUnlessAsked) {
  DastBase* b = dast_lookup_test::person_base();
  DastBaseField* first = b->get_base_field(1);  // anna bob|carl carl anna dave ""
  first->set_type(first->get_type() | FIELD_HAS_VALUES);
  Large recs[] = {1, 2, 5, 6};
  DastInfoList list(4, recs, nullptr);
  DastInfoListCache ctx(&list);
  struct Case {
    int blank;
    int sep;
    std::set<std::string> strings;
    int status;
  } cases[] = {
      {0, 0, {"anna", "bob|carl", "dave"}, 1},
      {0, '|', {"anna", "bob", "carl", "dave"}, 1},
      {1, '|', {"anna", "bob", "carl", "dave", ""}, 0},
  };
  for (const Case& k : cases) {
    TeraResult r("", 0, 100000, 255, nullptr);
    EXPECT_EQ(first->get_cands(&ctx, 100, &r, k.blank, k.sep), k.status);
    EXPECT_EQ(strings_of(&r), k.strings);
  }
  // The listing stops after two values.
  TeraResult two("", 0, 100000, 255, nullptr);
  EXPECT_EQ(first->get_cands(&ctx, 2, &two, 0, 0), 2);
  EXPECT_EQ(two.num_cands(), 2);
  // A field without data: nothing, status 1; an empty context: 0.
  first->set_type(first->get_type() & ~FIELD_HAS_VALUES);
  TeraResult none("", 0, 100, 255, nullptr);
  EXPECT_EQ(first->get_cands(&ctx, 100, &none, 0, 0), 1);
  DastInfoList empty(0, recs, nullptr);
  DastInfoListCache empty_ctx(&empty);
  EXPECT_EQ(first->get_cands(&empty_ctx, 100, &none, 0, 0), 0);
  EXPECT_EQ(none.num_cands(), 0);
  b->destroy();
}

TEST(DastFieldRecall, ListingAContextReachesInstantEntries) {
  DastBase* b = dast_lookup_test::person_base();
  DastBaseField* city = b->get_base_field(2);  // runs 1-3 berlin, 4-5 bonn, 6 bonnland
  city->set_type(city->get_type() | FIELD_HAS_VALUES);
  auto* ext = new FakeFieldExt();
  ext->firstBaseId = 4;
  ext->strings = {{4, "bremen"}, {5, "celle"}};
  // Instant entries 4 (records 7, 8: bremen), 5 (9: bonn), 6 (10: celle).
  ext->basesOfEntry = {{4, {4}}, {5, {2}}, {6, {5}}};
  ext->records = {{4, {7, 9}}, {5, {9, 10}}, {6, {10, 11}}};
  ext->entryOfRecord = {{7, 4}, {8, 4}, {9, 5}, {10, 6}};
  city->instFieldExt = ext;
  city->instExtEnabled = true;
  Large recs[] = {2, 5, 7, 8, 9};
  DastInfoList list(5, recs, nullptr);
  DastInfoListCache ctx(&list);
  TeraResult r("", 0, 100, 255, nullptr);
  EXPECT_EQ(city->get_cands(&ctx, 100, &r, 0, 0), 0);
  std::map<std::string, IdSet> got;
  for (const auto& qc : cands_of(&r)) got[qc.second->repString] = ids_of(qc.second);
  std::map<std::string, IdSet> want = {{"berlin", {1}}, {"bonn", {2, 5}}, {"bremen", {4}}};
  EXPECT_EQ(got, want);
  b->destroy();
}

// Every value listed for a random context is a value of its records and
// every value of its records is listed, each with the entries that hold it.
TEST(DastFieldRecall, ListedValuesOfABuiltBaseMatchTheRecords) {
  BuiltBase b(300, 9);
  std::mt19937 rng(5);
  for (int fi = 0; fi < 3; ++fi) {
    DastBaseField* f = b.field(fi);
    for (int round = 0; round < 5; ++round) {
      std::vector<Large> recs;
      for (Large r = 1; r < b.num_records(); ++r)
        if (rng() % 4 == 0) recs.push_back(r);
      std::set<std::string> want;
      for (Large r : recs) want.insert(b.values[r][fi].begin(), b.values[r][fi].end());
      TeraResult r("", 0, 1000000, 255, nullptr);
      DastInfoList single((int)recs.size(), recs.data(), nullptr);
      DastInfoListCache ctx(&single);
      int status = f->get_cands(&ctx, 1000000, &r, 0, '|');
      EXPECT_EQ(status & 2, 0);
      EXPECT_EQ(strings_of(&r), want) << "field " << fi;
      // Each candidate's entries stand for records that hold its value.
      for (const auto& qc : cands_of(&r)) {
        IdSet hold = b.holding(fi, qc.second->repString);
        for (Large e : ids_of(qc.second)) {
          TeraCand one(e, "");
          IdSet of_entry = records_of(f, &one);
          EXPECT_FALSE(of_entry.empty()) << "entry " << e;
          for (Large x : of_entry) EXPECT_EQ(hold.count(x), 1u) << qc.second->repString << " " << x;
        }
      }
      // The same records as one range list per run of records.
      std::vector<Large> pairs;
      for (Large x : recs) {
        if (!pairs.empty() && pairs.back() == x) {
          pairs.back() = x + 1;
        } else {
          pairs.push_back(x);
          pairs.push_back(x + 1);
        }
      }
      DastInfoList ranges((int)pairs.size(), pairs.data(), true);
      DastInfoListCache rctx(&ranges);
      TeraResult r2("", 0, 1000000, 255, nullptr);
      f->get_cands(&rctx, 1000000, &r2, 0, '|');
      EXPECT_EQ(strings_of(&r2), want) << "field " << fi;
    }
  }
}

// ---------------------------------------------------------------- widening

TEST(DastFieldRecall, WideningNeedsBothAdvancedMaps) {
  DastBase* b = dast_lookup_test::person_base();
  DastBaseField* id = b->get_base_field(3);  // BASIC
  TeraResult r("", 0, 100, 255, nullptr), count("", 0, 100, 255, nullptr);
  count.add(255, new TeraCand((Large)2, "bonn"));
  {
    // A refusal a script can meet: a warning and -1, the result untouched.
    zod_test::ScopedCollect reports;
    EXPECT_EQ(id->widen(&r, &count, 7, 0), -1);
    ASSERT_EQ(reports.collect.texts.size(), 1u) << reports.collect.joined();
    EXPECT_EQ(reports.collect.codes[0], "wQELT_0000");
    EXPECT_TRUE(reports.collect.has(
        "Widening of context doesn't work without advanced feature set and primary index!"));
    EXPECT_EQ(r.get_first_group(), nullptr);
    EXPECT_EQ(r.get_query(), nullptr);
  }
  {
    zod_test::ScopedCollect reports;
    DastBaseField* city = b->get_base_field(2);
    EXPECT_EQ(city->widen(&r, nullptr, 7, 0), -1);
    EXPECT_EQ(city->widen(nullptr, &count, 7, 0), -1);
    EXPECT_EQ(reports.collect.errors(), 2) << reports.collect.joined();
  }
  b->destroy();
}

// Widening against a brute-force set: the entries holding any of the base
// ids, by the linear walk (a large share of the entries) and by resolution
// (a small share).
TEST(DastFieldRecall, WideningFindsEveryEntrySharingAValue) {
  std::mt19937 rng(21);
  const int kValues = 30, kEntries = 200;
  std::vector<std::string> values = {""};
  for (int i = 1; i < kValues; ++i) values.push_back("w" + std::to_string(100 + i));
  std::vector<std::vector<Large>> per_record;
  for (int e = 1; e < kEntries; ++e) {
    std::set<Large> vs;
    int n = 1 + (int)(rng() % 3);
    for (int k = 0; k < n; ++k) vs.insert(1 + rng() % (kValues - 1));
    per_record.emplace_back(vs.begin(), vs.end());
  }
  int walked = 0, resolved = 0;
  for (int round = 0; round < 20; ++round) {
    DastBaseField f;
    recall_field(&f, values, per_record);
    std::vector<Large> marked;
    int n = 1 + (int)(rng() % 6);
    for (int k = 0; k < n; ++k) marked.push_back(1 + rng() % (kValues - 1));
    std::sort(marked.begin(), marked.end());
    marked.erase(std::unique(marked.begin(), marked.end()), marked.end());
    IdSet want;
    int pairs = 0;  // entries counted once per marked value they hold
    for (int e = 1; e < kEntries; ++e)
      for (Large v : per_record[e - 1])
        if (std::binary_search(marked.begin(), marked.end(), v)) {
          want.insert((Large)e);
          ++pairs;
        }
    for (int num_entry : {kEntries, 1000000}) {
      TeraResult r("", 0, 100000, 255, nullptr);
      TeraResult count("", 0, 100000, 255, nullptr);
      count.add(255, new TeraCand((int)marked.size(), marked.data(), "c"));
      ASSERT_EQ(f.widen(&r, &count, num_entry, 0), 0);
      IdSet got;
      for (const auto& qc : cands_of(&r)) {
        EXPECT_EQ(qc.first, 255);
        IdSet ids = ids_of(qc.second);
        got.insert(ids.begin(), ids.end());
      }
      EXPECT_EQ(got, want) << "num_entry " << num_entry;
      if (pairs >= num_entry / 10) {
        auto cands = cands_of(&r);
        ASSERT_EQ(cands.size(), 1u);
        EXPECT_STREQ(cands[0].second->repString, "WIDEN");
      }
      ++(pairs >= num_entry / 10 ? walked : resolved);
      ASSERT_NE(r.get_query(), nullptr);
      EXPECT_EQ(r.get_query()->compare("nothing alike"), 255);
      EXPECT_EQ(r.get_query()->compare((Large)7), 255);
    }
  }
  EXPECT_GT(walked, 0);
  EXPECT_GT(resolved, 0);
}

TEST(DastFieldRecall, WideningAnIntervalFieldUnrollsToRecords) {
  DastBase* b = dast_lookup_test::person_base();
  DastBaseField* city = b->get_base_field(2);  // runs 1-3 berlin, 4-5 bonn, 6 bonnland
  struct Case {
    int unroll;
    IdSet ids;
  } cases[] = {{0, {2}}, {1, {4, 5}}};
  for (const Case& k : cases) {
    TeraResult r("", 0, 100, 255, nullptr);
    TeraResult count("", 0, 100, 255, nullptr);
    count.add(255, new TeraCand((Large)2, "bonn"));
    ASSERT_EQ(city->widen(&r, &count, 0, k.unroll), 0);
    IdSet got;
    for (const auto& qc : cands_of(&r)) {
      IdSet ids = ids_of(qc.second);
      got.insert(ids.begin(), ids.end());
    }
    EXPECT_EQ(got, k.ids) << k.unroll;
  }
  b->destroy();
}
