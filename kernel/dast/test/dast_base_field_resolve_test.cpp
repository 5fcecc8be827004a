// Resolution of method hits: aliases, anti-aliases and the overlap rule of
// advanced fields as a table of cases, the alias split of basic fields,
// collections, partial lists, the quality cache filled from a graph, and a
// comparison of resolution on random fields against a level-by-level model.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/dast/dast_alias_collector.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_quality_cache.h"
#include "kernel/dast/dast_resolve_ahead.h"
#include "kernel/dast/test/dast_lookup_fixture.h"
#include "kernel/tera/tera_proc.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_synonym.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_task_pool.h"
#include "kernel/zod/zod_trace.h"

using dast_lookup_test::FakeFieldExt;
using dast_lookup_test::make_advanced;

namespace {

// base id -> (alias base id, penalty) in list order.
typedef std::map<Large, std::vector<std::pair<Large, int>>> AliasTable;

TeraAliasMap* alias_map(Large num_keys, const AliasTable& table) {
  ZodBulk bulk(1024);
  std::vector<ZodBulk::List*> lists(num_keys, nullptr);
  for (const auto& [from, pairs] : table)
    for (const auto& [to, penalty] : pairs) {
      bulk.inc(lists[from], to);
      bulk.inc(lists[from], (Large)(int32_t)penalty);
    }
  TeraAliasMap* m = new TeraAliasMap();
  m->build(num_keys, lists.data(), nullptr);
  return m;
}

// One resolved candidate as read back.
struct Got {
  int quality;
  std::string rep;
  std::vector<Large> ids;  // {0xFFFFFFFF} for a frequent candidate
  bool operator<(const Got& o) const {
    return std::tie(quality, rep, ids) < std::tie(o.quality, o.rep, o.ids);
  }
  bool operator==(const Got& o) const {
    return quality == o.quality && rep == o.rep && ids == o.ids;
  }
};

std::ostream& operator<<(std::ostream& os, const Got& g) {
  os << g.quality << " '" << g.rep << "' {";
  for (Large id : g.ids) os << id << ' ';
  return os << '}';
}

// The candidates of a result in list order (groups as stored).
std::vector<Got> read_all(const TeraResult* r) {
  std::vector<Got> out;
  for (const TeraCandGroup* g = r->candGroups; g; g = g->nextGroup)
    for (const TeraCand* c = g->candList; c; c = c->nextCand) {
      const Large* ids = nullptr;
      int n = c->get(&ids);
      Got got{g->candValue, TeraCand::shown(c->repString), {}};
      for (int i = 0; ids && i < n; ++i) got.ids.push_back(ids[i]);
      out.push_back(got);
    }
  return out;
}

std::vector<Got> sorted(std::vector<Got> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// An unresolved result with one single-id candidate per hit, representation
// the method's (given) or none.
TeraResult* hits_result(const char* query, const std::vector<std::pair<Large, int>>& hits,
                        const std::vector<std::string>& reps = {}) {
  TeraResult* r = new TeraResult(query, 0, 1000, 255, nullptr);
  for (size_t i = 0; i < hits.size(); ++i) {
    const char* rep = i < reps.size() ? r->attach(reps[i].c_str()) : nullptr;
    r->add(hits[i].second, new TeraCand(hits[i].first, rep));
  }
  return r;
}

// An advanced field of the values "" v1 .. v<n-1>, record i holding base id i.
void make_plain_advanced(DastBaseField* f, Large n) {
  std::vector<std::string> values{""};
  std::vector<std::vector<Large>> records;
  for (Large b = 1; b < n; ++b) {
    values.push_back("v" + std::to_string(b));
    records.push_back({b});
  }
  make_advanced(f, values, records);
}

// Restores the process-wide alias overlap.
struct OverlapGuard {
  explicit OverlapGuard(int percent) { set_alias_overlap(percent); }
  ~OverlapGuard() { set_alias_overlap(0); }
};

struct AliasCase {
  const char* name;
  AliasTable aliases;
  std::vector<std::pair<Large, int>> hits;  // (base id, quality)
  std::vector<Got> expected;                // any order
};

TEST(DastResolveAdvanced, AliasesAndAntiAliases) {
  const std::vector<AliasCase> cases = {
      {"alias lowers by its penalty and joins the hit's representation",
       {{1, {{2, 30}}}},
       {{1, 240}},
       {{240, "v1", {1}}, {210, "v2|v1", {2}}}},
      {"alias target resolved at 220 already adds nothing",
       {{1, {{2, 30}}}},
       {{1, 240}, {2, 220}},
       {{240, "v1", {1}}, {220, "v2", {2}}}},
      {"alias target hit at the same quality adds nothing",
       {{1, {{2, 30}}}},
       {{1, 240}, {2, 210}},
       {{240, "v1", {1}}, {210, "v2", {2}}}},
      {"alias better than the direct hit wins",
       {{1, {{2, 10}}}},
       {{1, 240}, {2, 200}},
       {{240, "v1", {1}}, {230, "v2|v1", {2}}}},
      {"perfect hit with anti-alias -50 caps at 205",
       {{1, {{2, -50}}}},
       {{1, 255}, {2, 240}},
       {{255, "v1", {1}}, {205, "v2", {2}}}},
      {"anti-alias of a hit at 200 (limit 255) caps nothing",
       {{1, {{2, -50}}}},
       {{1, 200}, {2, 190}},
       {{200, "v1", {1}}, {190, "v2", {2}}}},
      {"anti-aliased value hit at 230 is added once at 205",
       {{1, {{2, -50}}}},
       {{1, 255}, {2, 230}, {2, 220}},
       {{255, "v1", {1}}, {205, "v2", {2}}}},
      {"anti-aliased value hit in the same group is not capped",
       {{1, {{2, -50}}}},
       {{1, 255}, {2, 255}},
       {{255, "v1", {1}}, {255, "v2", {2}}}},
      {"anti-aliased value never hit adds nothing",
       {{1, {{2, -50}}}},
       {{1, 255}, {3, 200}},
       {{255, "v1", {1}}, {200, "v3", {3}}}},
      {"alias onto an anti-aliased value is capped and shows both strings",
       {{1, {{3, -50}}}, {2, {{3, 10}}}},
       {{1, 255}, {2, 240}},
       {{255, "v1", {1}}, {240, "v2", {2}}, {205, "v2|v3", {3}}}},
      {"anti-alias of limit 0 blocks its target",
       {{1, {{2, -300}}}},
       {{1, 255}, {2, 250}},
       {{255, "v1", {1}}}},
      {"an anti-aliased hit does not expand its own aliases",
       {{1, {{2, -50}}}, {2, {{3, 5}}}},
       {{1, 255}, {2, 240}},
       {{255, "v1", {1}}, {205, "v2", {2}}}},
      {"penalty above the quality adds nothing",
       {{1, {{2, 250}}}},
       {{1, 240}},
       {{240, "v1", {1}}}},
  };
  for (const AliasCase& c : cases) {
    SCOPED_TRACE(c.name);
    DastBaseField f;
    make_plain_advanced(&f, 6);
    f.aliasMap = alias_map(6, c.aliases);
    TeraResult* un = hits_result("q", c.hits);
    DastBaseIdTree tree(DastCacheElement{0, 0});
    TeraResult* res = f.resolve_advanced(un, &tree);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(sorted(read_all(res)), sorted(c.expected));
    delete res;
    delete un;
  }
}

struct OverlapCase {
  int overlap;
  int quality;
  const char* query;
  bool aliasExpected;
};

TEST(DastResolveAdvanced, OverlapRuleKeepsShortCompletionsFromAliases) {
  // "Alexandra|Al": 2 * 100 / 9 = 22; "Alexandra|Alexa": 5 * 100 / 9 = 55.
  const std::vector<OverlapCase> cases = {
      {50, 200, "Al", false},   {50, 200, "Alexa", true}, {20, 200, "Al", true},
      {0, 200, "Al", true},     {50, 255, "Al", true},
  };
  for (const OverlapCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.overlap) + " " + c.query + " " + std::to_string(c.quality));
    OverlapGuard guard(c.overlap);
    DastBaseField f;
    make_advanced(&f, {"", "Alex", "Alexandra"}, {{1}, {2}});
    f.aliasMap = alias_map(3, {{2, {{1, 10}}}});
    TeraResult* un = new TeraResult(c.query, 0, 1000, 255, nullptr);
    un->add_literal_matches();
    un->add(c.quality, new TeraCand(2, un->attach("Alexandra")));
    DastBaseIdTree tree(DastCacheElement{0, 0});
    TeraResult* res = f.resolve_advanced(un, &tree);
    ASSERT_NE(res, nullptr);
    std::vector<Got> got = read_all(res);
    std::string rep = std::string("Alexandra|") + c.query;
    EXPECT_TRUE(std::find(got.begin(), got.end(), Got{c.quality, rep, {2}}) != got.end());
    bool alias = std::any_of(got.begin(), got.end(),
                             [](const Got& g) { return g.ids == std::vector<Large>{1}; });
    EXPECT_EQ(alias, c.aliasExpected);
    delete res;
    delete un;
  }
}

TEST(DastResolveAdvanced, CollectionOfTheFrequentValueBecomesFrequent) {
  DastBaseField f;
  // Records 1 and 3 hold the empty value: its entry list becomes {0}.
  make_advanced(&f, {"", "a", "b"}, {{0}, {1}, {0}, {2}});
  TeraResult* un = new TeraResult("q", 0, 1000, 255, nullptr);
  const Large ids[] = {0, 2};
  un->add(230, TeraCand::create_collection_cand("coll", 2, ids));
  DastBaseIdTree tree(DastCacheElement{0, 0});
  TeraResult* res = f.resolve_advanced(un, &tree);
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(read_all(res), (std::vector<Got>{{230, "coll", {0xFFFFFFFFu}}}));
  delete res;
  delete un;
}

TEST(DastResolveAdvanced, CollectionJoinsTheEntriesOfItsValues) {
  DastBaseField f;
  make_advanced(&f, {"", "a", "b", "c"}, {{1}, {2}, {1}, {3}, {2}});
  TeraResult* un = new TeraResult("q", 0, 1000, 255, nullptr);
  const Large ids[] = {1, 2};
  un->add(230, TeraCand::create_collection_cand("coll", 2, ids));
  DastBaseIdTree tree(DastCacheElement{0, 0});
  TeraResult* res = f.resolve_advanced(un, &tree);
  ASSERT_NE(res, nullptr);
  std::vector<Got> got = read_all(res);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (Got{230, "coll", {1, 2, 3, 5}}));
  EXPECT_TRUE(res->candGroups->candList->is_collection());
  EXPECT_EQ(tree(1).cachedQual, 230);
  EXPECT_EQ(tree(2).origQual, 230);
  delete res;
  delete un;
}

TEST(DastResolveAdvanced, GraphFillsTheQualityCacheWithOffset) {
  DastBaseField f;
  make_plain_advanced(&f, 6);
  f.aliasMap = alias_map(6, {{1, {{2, 30}}}});
  TeraResult* un = hits_result("q", {{1, 240}, {4, 100}});
  TeraScanGraph graph(un, "q", 0);
  DastQualityCache cache(DastQualityCache::TREE_SIZE);
  ASSERT_EQ(f.resolve_graph_advanced(&graph, &cache, 1000), 0);
  TeraResult* res = graph.get_first_result();
  EXPECT_TRUE(res->is_resolved());
  EXPECT_EQ(sorted(read_all(res)),
            sorted({{240, "v1", {1}}, {210, "v2|v1", {2}}, {100, "v4", {4}}}));
  EXPECT_EQ(cache.lookup(1001), 240);
  EXPECT_EQ(cache.lookup_orig_qual(1001), 240);
  EXPECT_EQ(cache.lookup(1002), 210);
  EXPECT_EQ(cache.lookup_orig_qual(1002), -1);  // reached through its alias only
  EXPECT_EQ(cache.lookup(1004), 100);
  EXPECT_EQ(cache.lookup(1003), -1);
  EXPECT_EQ(cache.get_max_value(), 240);
}

// One quality tree serves every edge: a value resolved on one edge at a
// better quality is not resolved again on another.
TEST(DastResolveAdvanced, EdgesOfAGraphShareTheQualityTree) {
  DastBaseField f;
  make_plain_advanced(&f, 6);
  TeraScanGraph graph(TeraScanGraph::CHAR_POSITIONS, "ab", 0, 1000, 255, 0);
  ASSERT_EQ(graph.init(3), 3);
  TeraScanEdge* first = graph.create_edge(0, 1, "a", 0, 0, 0);
  TeraScanEdge* second = graph.create_edge(1, 2, "b", 0, 0, 0);
  ASSERT_TRUE(first && second);
  first->add_cand(240, new TeraCand(1, nullptr));
  second->add_cand(200, new TeraCand(1, nullptr));
  second->add_cand(190, new TeraCand(3, nullptr));
  DastQualityCache cache(100);
  ASSERT_EQ(f.resolve_graph_advanced(&graph, &cache, 0), 0);
  EXPECT_EQ(read_all(first->get_result()), (std::vector<Got>{{240, "v1", {1}}}));
  EXPECT_EQ(read_all(second->get_result()), (std::vector<Got>{{190, "v3", {3}}}));
  EXPECT_EQ(cache.lookup(1), 240);
  EXPECT_EQ(cache.lookup(3), 190);
}

// What a resolution leaves: the candidates in list order, the limits, and
// the qualities the tree learnt.
struct Resolution {
  std::vector<Got> cands;
  int minValue, nextValue, bestFrequent;
  std::vector<std::tuple<Large, int, int>> tree;  // (base id, cached, orig)
  bool operator==(const Resolution& o) const {
    return cands == o.cands && minValue == o.minValue && nextValue == o.nextValue &&
           bestFrequent == o.bestFrequent && tree == o.tree;
  }
};

Resolution resolve_with(const DastBaseField& f, TeraResult* un, int threads, bool dropping = false) {
  ZodTaskBudget budget(threads);
  DastBaseIdTree tree(DastCacheElement{0, 0});
  std::unique_ptr<TeraResult> res(f.resolve_advanced(un, &tree, nullptr, dropping));
  EXPECT_NE(res, nullptr);
  if (res == nullptr) return {};
  Resolution out{read_all(res.get()), res->get_min_value(), res->next_value(), res->get_best_frequent(), {}};
  std::function<int(VInt, DastCacheElement)> each = [&](VInt k, DastCacheElement e) {
    out.tree.emplace_back((Large)k, e.cachedQual, e.origQual);
    return 0;
  };
  tree.for_each(&each);
  return out;
}

// A result of thousands of hits (a date two typos away) resolves in tasks
// and leaves what one resolution leaves: the same candidates in the same
// order, cut by the same limits (count, distance, group size), and the same
// qualities in the tree. A result that meets a base id twice, in one piece
// or in two, is resolved one by one as before. The pieces check their own
// base ids where the field has few beside the hits (and resolve while the
// candidates are still being listed), else all are checked first: both
// fields here.
TEST(DastResolveAdvanced, LargeResultsResolveInTasksAsOneByOne) {
  struct Limits {
    const char* name;
    int minValue, numCands, maxDist, biggestGroup;
    enum { NONE, APART, NEXT } duplicate;
  };
  const Limits cases[] = {
      {"none", 0, 1000000, 255, 1000000, Limits::NONE},
      {"minimum", 150, 1000000, 255, 1000000, Limits::NONE},
      {"count", 0, 2500, 255, 1000000, Limits::NONE},
      {"distance", 0, 1000000, 40, 1000000, Limits::NONE},
      {"group size", 0, 1000000, 255, 700, Limits::NONE},
      {"a base id twice", 0, 1000000, 255, 1000000, Limits::APART},
      {"a base id twice in a row", 0, 1000000, 255, 1000000, Limits::NEXT},
  };
  for (const Large num_values : {Large(9000), Large(600000)}) {
    DastBaseField f;
    make_plain_advanced(&f, num_values);
    std::mt19937 rng(20261221);
    for (const Limits& lim : cases) {
      for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(std::string(lim.name) + " round " + std::to_string(round) + ", " + std::to_string(num_values) +
                     " values");
        std::vector<Large> ids;
        for (Large b = 0; b < num_values; ++b) ids.push_back(b);
        std::shuffle(ids.begin(), ids.end(), rng);
        ids.resize(1500 + rng() % 6000);
        if (lim.duplicate == Limits::APART) ids.push_back(ids[rng() % ids.size()]);
        if (lim.duplicate == Limits::NEXT) {
          const size_t k = rng() % ids.size();
          ids.insert(ids.begin() + (long)k + 1, ids[k]);
        }
        auto make = [&] {
          TeraResult* un = new TeraResult("q", 0, 1000000, 255, nullptr);
          // A few levels, as an edit distance gives them.
          std::mt19937 r(round);
          for (Large b : ids) un->add(255 - 15 * (int)(r() % 8), new TeraCand(b, nullptr));
          // The resolved result takes these over and cuts by them.
          un->set_min_value(lim.minValue);
          un->set_num_cands(lim.numCands);
          un->set_max_dist(lim.maxDist);
          un->set_biggest_group(lim.biggestGroup);
          return un;
        };
        std::unique_ptr<TeraResult> one(make()), several(make()), dropped(make());
        const Resolution serial = resolve_with(f, one.get(), 1);
        const Resolution apart = resolve_with(f, several.get(), 6);
        ASSERT_FALSE(serial.cands.empty());
        EXPECT_EQ(apart.cands.size(), serial.cands.size());
        EXPECT_TRUE(apart == serial);
        // Fewer threads, so fewer and longer pieces.
        EXPECT_TRUE(resolve_with(f, std::unique_ptr<TeraResult>(make()).get(), 2) == serial);
        // Resolved for a caller that drops the result next: the same, and
        // the result's candidates gone with the tasks that resolved them
        // (or all still there where the result resolved one by one).
        const size_t held = read_all(dropped.get()).size();
        EXPECT_TRUE(resolve_with(f, dropped.get(), 6, true) == serial);
        const size_t left = read_all(dropped.get()).size();
        EXPECT_TRUE(left == 0 || left == held) << left << " of " << held;
        if (lim.duplicate == Limits::NONE) {
          EXPECT_EQ(left, 0u);
        }
      }
    }
  }
}

// A graph of one result gives its base ids to the quality cache without the
// tree: the cache learns what copying the tree would teach it, one by one
// and in tasks, for a flat cache and a tree-kind one.
TEST(DastResolveAdvanced, OneResultGraphFillsTheCacheAsItsTreeWould) {
  const Large num_values = 9000, offset = 7;
  DastBaseField f;
  make_plain_advanced(&f, num_values);
  std::mt19937 rng(7);
  std::vector<Large> ids;
  for (Large b = 0; b < num_values; ++b) ids.push_back(b);
  std::shuffle(ids.begin(), ids.end(), rng);
  ids.resize(5000);
  for (const int threads : {1, 6}) {
    for (const Large size : {num_values + offset + 1, DastQualityCache::TREE_SIZE}) {
      for (const int num_cands : {1000000, 2500}) {
        SCOPED_TRACE(testing::Message() << threads << " threads, cache size " << size << ", count " << num_cands);
        auto make = [&] {
          TeraResult* un = new TeraResult("q", 0, 1000000, 255, nullptr);
          std::mt19937 r(3);
          for (Large b : ids) un->add(255 - 15 * (int)(r() % 8), new TeraCand(b, nullptr));
          un->set_num_cands(num_cands);
          return un;
        };
        ZodTaskBudget budget(threads);
        TeraScanGraph graph(make(), "q", 0);
        DastQualityCache straight(size), copied(size);
        ASSERT_EQ(f.resolve_graph_advanced(&graph, &straight, offset), 0);
        std::unique_ptr<TeraResult> un(make());
        DastBaseIdTree tree(DastCacheElement{0, 0});
        std::unique_ptr<TeraResult> res(f.resolve_advanced(un.get(), &tree));
        ASSERT_NE(res, nullptr);
        ASSERT_EQ(copied.cache_base_ids(&tree, offset), 0);
        EXPECT_EQ(read_all(graph.get_first_result()), read_all(res.get()));
        EXPECT_EQ(straight.get_max_value(), copied.get_max_value());
        for (Large b = 0; b < num_values; ++b) {
          ASSERT_EQ(straight.lookup(offset + b), copied.lookup(offset + b)) << b;
          ASSERT_EQ(straight.lookup_orig_qual(offset + b), copied.lookup_orig_qual(offset + b)) << b;
        }
      }
    }
  }
}

// One candidate a recall makes: its base id and quality.
struct Made {
  Large id;
  int qual;
};

// Makes `made` (qualities never rising) into the empty `un` as a recall's
// get_cands does: `tasks` tasks each make their share in order as runs,
// newest first, handing each candidate on to `hook` as its show would, and
// the result takes the runs at once; the last `tail` follow one by one while
// the result accepts them, as the shows after the tasks; then the recall
// cuts below `min_value`.
void make_as_recall(TeraResult* un, const std::vector<Made>& made, size_t tasks, size_t tail, int min_value,
                    TeraMadeHook* hook) {
  const size_t kept = made.size() - tail;
  const bool on = hook != nullptr && hook->start(un, tasks + 1, made.size(), min_value);
  std::vector<std::vector<TeraResult::CandRun>> runs(tasks);
  ZodTaskPool::get().run(tasks, (int)tasks, [&](size_t t) {
    for (size_t i = kept * t / tasks; i < kept * (t + 1) / tasks; ++i) {
      TeraCand* c = new TeraCand(made[i].id, nullptr);
      if (runs[t].empty() || runs[t].back().quality != made[i].qual) runs[t].push_back({made[i].qual, nullptr, nullptr, 0, 0});
      TeraResult::CandRun& r = runs[t].back();
      if (r.oldest == nullptr) r.oldest = c;
      c->nextCand = r.newest;
      r.newest = c;
      r.firstFlagged = ++r.count;
      if (on) hook->made(t, c, made[i].qual);
    }
    if (on) hook->done(t);
  });
  std::vector<TeraResult::CandRun> all;
  for (const std::vector<TeraResult::CandRun>& v : runs) all.insert(all.end(), v.begin(), v.end());
  EXPECT_TRUE(all.empty() || un->add_runs(all.data(), all.size()));
  for (size_t i = kept; i < made.size() && un->accept(made[i].qual); ++i) {
    TeraCand* c = new TeraCand(made[i].id, nullptr);
    if (on) hook->made(tasks, c, made[i].qual);
    un->add(made[i].qual, c);
  }
  if (on) hook->done(tasks);
  un->cut(min_value);
}

// Candidates resolved in the tasks that make them (DastResolveAhead) end as
// one resolution of the made result ends: the same candidates in the same
// order, the same limits, the same qualities in the quality cache. Where the
// result holds other candidates than those resolved (its limits cut among
// them, a base id met twice, a candidate added later, too few tasks), the
// resolution resolves the result itself, to the same end.
TEST(DastResolveAdvanced, CandidatesResolvedWhereMadeEndAsOneByOne) {
  enum Change { NONE, TWICE, ADDED };
  enum Taken { NO, YES, EITHER };
  struct Case {
    const char* name;
    int numCands, biggestGroup, minValue;  // the result's limits
    int cut;                               // the recall's
    size_t tasks, tail;
    Change change;
    Taken taken;
  };
  // 4,000 candidates at eight levels, the last one alone below them.
  const Case cases[] = {
      {"plain", 1000000, 1000000, 0, 0, 5, 0, NONE, YES},
      {"the last one refused by the count", 4000, 1000000, 0, 0, 5, 0, NONE, YES},
      {"cut by the recall", 1000000, 1000000, 0, 180, 5, 0, NONE, YES},
      {"below the result's minimum", 1000000, 1000000, 180, 0, 5, 0, NONE, EITHER},
      {"shows after the tasks", 1000000, 1000000, 0, 0, 5, 40, NONE, YES},
      {"shows after the tasks, some refused", 3980, 1000000, 0, 0, 5, 40, NONE, YES},
      {"a group cut by its size", 1000000, 700, 0, 0, 5, 0, NONE, EITHER},
      {"a base id twice", 1000000, 1000000, 0, 0, 5, 0, TWICE, NO},
      {"a candidate added later", 1000000, 1000000, 0, 0, 5, 0, ADDED, NO},
      {"one making task", 1000000, 1000000, 0, 0, 1, 0, NONE, NO},
  };
  const Large num_values = 9000, offset = 3;
  DastBaseField f;
  make_plain_advanced(&f, num_values);
  std::mt19937 rng(20270103);
  for (const Case& c : cases) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      std::vector<Large> ids;
      for (Large b = 1; b < num_values; ++b) ids.push_back(b);
      std::shuffle(ids.begin(), ids.end(), rng);
      std::vector<Made> made;
      for (size_t i = 0; i < 4000; ++i) made.push_back({ids[i], 255 - 15 * (int)(rng() % 8)});
      std::stable_sort(made.begin(), made.end(), [](const Made& a, const Made& b) { return a.qual > b.qual; });
      made.push_back({ids[4000], 100});
      if (c.change == TWICE) made[made.size() / 2 + 1].id = made[made.size() / 2].id;
      struct Ended {
        std::vector<Got> cands;
        int minValue, nextValue, bestFrequent, maxCached;
        std::vector<std::pair<int, int>> cached;  // per base id
      };
      auto resolve = [&](int threads, bool ahead_on, bool* taken) {
        ZodTaskBudget budget(threads);
        TeraResult* un = new TeraResult("q", c.minValue, c.numCands, 255, nullptr);
        un->set_biggest_group(c.biggestGroup);
        DastResolveAhead ahead(&f);
        make_as_recall(un, made, c.tasks, c.tail, c.cut, ahead_on ? &ahead : nullptr);
        if (c.change == ADDED) un->add(made.front().qual, new TeraCand(ids[4001], nullptr));
        TeraScanGraph graph(un, "q", 0);
        DastQualityCache cache(num_values + offset + 1);
        EXPECT_EQ(f.resolve_graph_advanced(&graph, &cache, offset, &ahead), 0);
        *taken = ahead.taken;
        const TeraResult* r = graph.get_first_result();
        Ended e{read_all(r), r->get_min_value(), r->next_value(), r->get_best_frequent(), cache.get_max_value(), {}};
        for (Large b = 0; b < num_values; ++b)
          e.cached.emplace_back(cache.lookup(offset + b), cache.lookup_orig_qual(offset + b));
        return e;
      };
      bool serial_taken = true, taken = false;
      const Ended serial = resolve(1, false, &serial_taken);
      const Ended ahead = resolve(6, true, &taken);
      EXPECT_FALSE(serial_taken);
      ASSERT_FALSE(serial.cands.empty());
      EXPECT_EQ(ahead.cands, serial.cands);
      EXPECT_EQ(ahead.minValue, serial.minValue);
      EXPECT_EQ(ahead.nextValue, serial.nextValue);
      EXPECT_EQ(ahead.bestFrequent, serial.bestFrequent);
      EXPECT_EQ(ahead.maxCached, serial.maxCached);
      EXPECT_TRUE(ahead.cached == serial.cached);
      if (c.taken != EITHER) {
        EXPECT_EQ(taken, c.taken == YES);
      }
    }
  }
}

// The collectors of a resolution's pieces flush into one tree, the nodes
// the pieces made and the elements staged alike, in key order; into a tree
// that already holds ids too, whose values the flush then sets.
TEST(DastResolveAdvanced, PieceCollectorsFlushIntoOneTree) {
  DastBaseField f;
  make_plain_advanced(&f, 100);
  for (bool filled : {false, true}) {
    SCOPED_TRACE(filled ? "filled tree" : "empty tree");
    DastBaseIdTree tree(DastCacheElement{0, 0});
    std::map<Large, std::pair<int, int>> want;
    if (filled) {
      tree.insert(50)->avlValue = DastCacheElement{7, 7};
      want[50] = {7, 7};
    }
    TeraResult r("q", 0, 1000, 255, nullptr);
    AliasCollector a(&f, &r, &tree, 100), b(&f, &r, &tree, 100), c(&f, &r, &tree, 100);
    int16_t q = 10;
    auto meet = [&](AliasCollector* at, std::initializer_list<Large> ids) {
      for (Large id : ids) {
        at->element(id) = DastCacheElement{q, int16_t(q + 1)};
        want[id] = {q, q + 1};
        ++q;
      }
    };
    meet(&a, {40, 3, 77});
    meet(&b, {90, 1, 50});
    meet(&c, {60, 2});
    b.make_nodes();
    c.make_nodes();
    AliasCollector* others[] = {&b, &c};
    a.flush(others, 2);
    std::map<Large, std::pair<int, int>> got;
    std::function<int(VInt, DastCacheElement)> each = [&](VInt k, DastCacheElement e) {
      got[(Large)k] = {e.cachedQual, e.origQual};
      return 0;
    };
    tree.for_each(&each);
    EXPECT_EQ(got, want);
    EXPECT_EQ(tree.num_elements(), (int)want.size());
  }
}

// A collector told how many elements to expect finds each one again, also
// when more come than it was told (its table grows from the reserved size),
// and fewer (the rest stays free); a reserve after the first element changes
// nothing.
TEST(DastResolveAdvanced, ReservedCollectorFindsEveryElement) {
  DastBaseField f;
  make_plain_advanced(&f, 20000);
  std::mt19937 rng(20270101);
  for (size_t reserved : {size_t(0), size_t(10), size_t(3000), size_t(12000)}) {
    SCOPED_TRACE(reserved);
    DastBaseIdTree tree(DastCacheElement{0, 0});
    TeraResult r("q", 0, 1000, 255, nullptr);
    AliasCollector a(&f, &r, &tree, 20000);
    a.reserve(reserved);
    std::map<Large, int16_t> want;
    for (int k = 0; k < 6000; ++k) {
      const Large id = 1 + rng() % 19999;
      const int16_t q = int16_t(1 + rng() % 255);
      a.element(id).cachedQual = q;
      want[id] = q;
      if (k == 0) a.reserve(100000);
    }
    for (const auto& [id, q] : want) ASSERT_EQ(a.element(id).cachedQual, q) << id;
    a.flush();
    EXPECT_EQ(tree.num_elements(), (int)want.size());
  }
}

// Thousands of base ids met in one resolution (a date two typos away) enter
// the quality tree sorted, each with the quality it was hit at: the tree finds
// every one and lists them in key order.
TEST(DastResolveAdvanced, ALargeResolutionFillsTheTreeInKeyOrder) {
  const Large num_values = 7000;
  DastBaseField f;
  make_plain_advanced(&f, num_values);
  std::mt19937 rng(20261221);
  for (int round = 0; round < 4; ++round) {
    std::vector<Large> ids;
    for (Large b = 1; b < num_values; ++b) ids.push_back(b);
    std::shuffle(ids.begin(), ids.end(), rng);
    ids.resize(round == 0 ? 200 : 1000 + rng() % 5000);
    std::map<Large, int> want;
    std::unique_ptr<TeraResult> un(new TeraResult("q", 0, 1000000, 255, nullptr));
    for (Large b : ids) {
      const int q = 1 + (int)(rng() % 255);
      want[b] = q;
      un->add(q, new TeraCand(b, nullptr));
    }
    DastBaseIdTree tree(DastCacheElement{0, 0});
    std::unique_ptr<TeraResult> res(f.resolve_advanced(un.get(), &tree));
    ASSERT_NE(res, nullptr);
    std::vector<std::pair<Large, int>> listed;
    std::function<int(VInt, DastCacheElement)> each = [&](VInt k, DastCacheElement e) {
      listed.emplace_back((Large)k, e.cachedQual);
      return 0;
    };
    tree.for_each(&each);
    EXPECT_EQ(listed, (std::vector<std::pair<Large, int>>(want.begin(), want.end())));
    for (const auto& [b, q] : want) {
      const DastBaseIdTree::Node* n = tree.search((VInt)b);
      ASSERT_NE(n, nullptr) << "base id " << b;
      EXPECT_EQ(n->avlValue.origQual, q);
    }
  }
}

TEST(DastResolveAdvanced, StringsKeptWithoutStorageAndLiteralJoin) {
  DastBaseField f;
  make_plain_advanced(&f, 4);
  TeraResult* un = new TeraResult("qu", 0, 1000, 255, nullptr);
  un->add_literal_matches();
  un->add(250, new TeraCand(1, un->attach("meth")));
  un->add(240, new TeraCand(2, un->attach("m2|lit")));
  un->add(230, new TeraCand((Large)0, nullptr));
  DastBaseIdTree tree(DastCacheElement{0, 0});
  TeraResult* res = f.resolve_advanced(un, &tree);
  // Base id 0 holds no record in this field: nothing is added for it.
  EXPECT_EQ(sorted(read_all(res)), sorted({{250, "v1|qu", {1}}, {240, "v2|lit", {2}}}));
  delete res;
  delete un;

  delete f.stringStorage;
  f.stringStorage = nullptr;
  un = hits_result("qu", {{1, 250}}, {"meth"});
  DastBaseIdTree tree2(DastCacheElement{0, 0});
  res = f.resolve_advanced(un, &tree2);
  EXPECT_EQ(read_all(res), (std::vector<Got>{{250, "meth", {1}}}));
  delete res;
  delete un;
}

// An extension that adds aliases under its instant base ids.
class AliasExt : public FakeFieldExt {
public:
  std::map<Large, std::vector<Large>> pairs;  // base id -> id, penalty, id, penalty ...
  Large get_alias(Large base_id, const Large** ids, ZodAttach* at) const override {
    *ids = nullptr;
    auto it = pairs.find(base_id);
    if (it == pairs.end()) return 0;
    Large* out = (Large*)at->alloc(sizeof(Large) * it->second.size());
    std::copy(it->second.begin(), it->second.end(), out);
    *ids = out;
    return (Large)it->second.size();
  }
};

// Without a static alias map the aliases of instant values still count:
// they are flushed and the anti-aliases among them resolved.
TEST(DastResolveAdvanced, InstantAliasesWorkWithoutStaticAliasMap) {
  DastBaseField f;
  make_plain_advanced(&f, 4);  // base ids 0..3, entries 1..3
  ASSERT_EQ(f.aliasMap, nullptr);
  AliasExt* ext = new AliasExt();
  ext->firstBaseId = 4;
  ext->strings[4] = "inst4";
  ext->entriesOfBase[4] = {4};
  ext->pairs[4] = {2, 30, 3, (Large)(uint16_t)(int16_t)-50};
  f.instFieldExt = ext;
  f.instExtEnabled = true;
  TeraResult* un = hits_result("q", {{4, 255}, {3, 230}});
  DastBaseIdTree tree(DastCacheElement{0, 0});
  TeraResult* res = f.resolve_advanced(un, &tree);
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(sorted(read_all(res)),
            sorted({{255, "inst4", {4}}, {225, "v2|inst4", {2}}, {205, "v3", {3}}}));
  delete res;
  delete un;
}

TEST(DastResolveAdvanced, ResolveBaseIdAddsInstantEntries) {
  DastBaseField f;
  make_plain_advanced(&f, 4);
  FakeFieldExt* ext = new FakeFieldExt();
  ext->firstBaseId = 4;
  ext->entriesOfBase[2] = {7};
  ext->entriesOfBase[5] = {8, 9};
  f.instFieldExt = ext;
  f.instExtEnabled = true;
  TeraResult* res = new TeraResult("q", 0, 1000, 255, nullptr);
  f.resolve_base_id(res, 2, 200, f.allBaseIDs, "r2");
  f.resolve_base_id(res, 5, 190, f.allBaseIDs, "r5");
  EXPECT_EQ(sorted(read_all(res)), sorted({{200, "r2", {2}}, {200, "r2", {7}}, {190, "r5", {8, 9}}}));
  delete res;
}

// ---- basic feature set ----

// Entries 1..6, alias ids 7 -> entry 3 and 8 -> entry 5, strings k1..k6, k3, x5.
void make_basic(DastBaseField* f) {
  f->set_type(FIELD_BASIC | FIELD_INDEXED);
  f->numEntryIDs = 7;
  f->numBaseIDs = 7;
  f->allBaseIDs = 9;
  f->compAliasArray = new ZodBits(8, 2);
  f->compAliasArray->set(0, 3);
  f->compAliasArray->set(1, 5);
  f->stringStorage = DastStringStorage::create_array_storage("ascii");
  const char* s[] = {"", "k1", "k2", "k3", "k4", "k5", "k6", "k3", "x5"};
  for (Large b = 1; b < 9; ++b) f->stringStorage->add_entry(b, s[b]);
}

TEST(DastResolveBasic, AliasCandidateComesBeforeEntryCandidate) {
  DastBaseField f;
  make_basic(&f);
  TeraResult* un = new TeraResult("q", 0, 1000, 255, nullptr);
  const Large ids[] = {2, 8};
  un->add(200, new TeraCand(2, ids, "m"));
  TeraResult* res = f.resolve_basic(un);
  ASSERT_NE(res, un);
  // A group lists its newest candidate first: the entry candidate was added
  // after the alias candidate.
  EXPECT_EQ(read_all(res), (std::vector<Got>{{200, "k2", {2}}, {200, "k2", {5}}}));
  delete res;
  delete un;
}

TEST(DastResolveBasic, AliasIdsMapToEntriesWithoutDuplicates) {
  DastBaseField f;
  make_basic(&f);
  Large out[4];
  const Large ids[] = {7, 7, 8, 99};
  EXPECT_EQ(f.resolve_basic_alias_ids(out, ids, 4), 2);  // 99: no such alias
  EXPECT_EQ(out[0], 3u);
  EXPECT_EQ(out[1], 5u);
}

TEST(DastResolveBasic, WithoutAliasArrayOnlyStringsChange) {
  DastBaseField f;
  make_basic(&f);
  delete f.compAliasArray;
  f.compAliasArray = nullptr;
  TeraResult* un = new TeraResult("q", 0, 1000, 255, nullptr);
  un->add(200, new TeraCand(4, "m"));
  TeraCand* art = new TeraCand(5, "art");
  art->make_artificial();
  un->add(190, art);
  EXPECT_EQ(f.resolve_basic(un), un);
  EXPECT_EQ(sorted(read_all(un)), sorted({{200, "k4", {4}}, {190, "art", {5}}}));
  delete un;
}

TEST(DastResolveBasic, CollectionMergesAliasAndEntryIds) {
  DastBaseField f;
  make_basic(&f);
  TeraResult* un = new TeraResult("q", 0, 1000, 255, nullptr);
  const Large mixed[] = {3, 4, 7, 8};
  un->add(200, TeraCand::create_collection_cand("c", 4, mixed));
  const Large entries[] = {1, 2};
  un->add(190, TeraCand::create_collection_cand("e", 2, entries));
  TeraResult* res = f.resolve_basic(un);
  EXPECT_EQ(sorted(read_all(res)), sorted({{200, "c", {3, 4, 5}}, {190, "e", {1, 2}}}));
  delete res;
  delete un;
}

TEST(DastResolveBasic, GraphRecordsPrimaryHitsInTheCache) {
  DastBaseField f;
  make_basic(&f);
  TeraResult* un = new TeraResult("q", 0, 1000, 255, nullptr);
  un->add(210, new TeraCand(8, "x"));
  un->add(200, TeraCand::create_frequent_cand("freq"));
  TeraScanGraph graph(un, "q", 0);
  DastQualityCache cache(100);
  ASSERT_EQ(f.resolve_graph_basic(&graph, &cache, 10), 0);
  EXPECT_EQ(cache.lookup(18), 210);  // the method's id, before resolution
  EXPECT_EQ(sorted(read_all(graph.get_first_result())),
            sorted({{210, "x5", {5}}, {200, "freq", {0xFFFFFFFFu}}}));
  EXPECT_TRUE(graph.get_first_result()->is_resolved());
}

// ---- partial lists ----

TEST(DastResolvePartial, LongListsBecomeFrequent) {
  DastBaseField f;
  make_plain_advanced(&f, 4);
  TeraResult* r = new TeraResult("q", 0, 1000, 255, nullptr);
  std::vector<Large> many(101), hundred(100);
  for (Large i = 0; i < 101; ++i) many[i] = i + 1;
  for (Large i = 0; i < 100; ++i) hundred[i] = i + 1;
  r->add(220, new TeraCand(101, many.data(), "many"));
  r->add(230, new TeraCand(100, hundred.data(), "hundred"));
  r->add(240, new TeraCand(2, "one"));
  TeraScanGraph graph(r, "q", 0);
  ASSERT_EQ(f.make_partial(&graph, 100), 0);
  EXPECT_EQ(sorted(read_all(r)), sorted({{220, "many", {0xFFFFFFFFu}},
                                         {230, "hundred", hundred},
                                         {240, "one", {2}}}));
  EXPECT_EQ(r->get_best_frequent(), 220);
}

TEST(DastResolvePartial, TraceSwitchCutsListsOfAResolvedGraph) {
  DastBaseField f;
  make_basic(&f);
  delete f.compAliasArray;  // the method's ids are the entry ids
  f.compAliasArray = nullptr;
  std::vector<Large> many(101);
  for (Large i = 0; i < 101; ++i) many[i] = i + 1;
  TeraResult* r = new TeraResult("q", 0, 1000, 255, nullptr);
  r->add(200, new TeraCand(101, many.data(), "many"));
  r->add(150, new TeraCand(3, "three"));
  TeraScanGraph graph(r, "q", 0);
  ZodTracer::set("MAX_INFO_LIST_LENGTH", 100);
  int rc = f.resolve(&graph, nullptr, 0);
  ZodTracer::set("MAX_INFO_LIST_LENGTH", 0);
  ASSERT_EQ(rc, 0);
  TeraResult* res = graph.get_first_result();
  std::vector<Got> got = sorted(read_all(res));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (Got{150, "k3", {3}}));
  EXPECT_EQ(got[1].quality, 200);
  EXPECT_EQ(got[1].ids, std::vector<Large>{0xFFFFFFFFu});
  EXPECT_EQ(res->get_best_frequent(), 200);
}

TEST(DastResolvePartial, IntervalEntriesCountTheirRecords) {
  DastBaseField f;
  make_plain_advanced(&f, 4);
  // Entry e covers records 20 * (e - 1) + 1 .. 20 * e.
  DastInterval runs;
  runs.add(0);
  for (Large e = 0; e <= 20; ++e) runs.add(20 * e + 1);
  f.infoMap = DastInfoMap::make_map(&runs, nullptr, DastInfoMap::SPEEDUP_AUTOMATIC,
                                    DastInfoMap::COARSER);
  ASSERT_NE(f.infoMap, nullptr);
  TeraResult* r = new TeraResult("q", 0, 1000, 255, nullptr);
  const Large six[] = {1, 2, 3, 4, 5, 6};  // 120 records
  const Large two[] = {1, 2};               // 40 records
  r->add(220, new TeraCand(6, six, "six"));
  r->add(210, new TeraCand(2, two, "two"));
  ASSERT_EQ(f.make_partial(r, 100), 0);
  EXPECT_EQ(sorted(read_all(r)),
            sorted({{220, "six", {0xFFFFFFFFu}}, {210, "two", {1, 2}}}));
  EXPECT_EQ(r->get_best_frequent(), 220);
  delete r;
}

// ---- comparison with a model ----

// Resolution of one result, level by level from 255 down without any
// batching: hits of the level, then registration of the anti-aliases they
// met, then the aliases of the level; finally the capped hits.
struct LevelModel {
  const AliasTable& aliases;
  std::map<Large, int> cached, orig, out;
  struct Anti {
    int limit;
    int maxVal = -1;
  };
  std::map<Large, Anti> held;
  std::vector<std::pair<Large, int>> pending;      // (target, limit)
  std::map<int, std::vector<Large>> aliasLevel;   // level -> targets

  explicit LevelModel(const AliasTable& a) : aliases(a) {}

  void capped(Large t, int q) {
    Anti& a = held.at(t);
    if (a.maxVal < q) a.maxVal = std::min(a.limit, q);
  }
  void hit(Large b, int q) {
    if (held.count(b)) {
      if (orig[b] < q) orig[b] = std::min(q, held[b].limit);
      capped(b, q);
      return;
    }
    int was = orig[b];
    if (orig[b] < q) orig[b] = q;
    if (cached[b] >= q && was >= q) return;
    if (cached[b] < q) {
      cached[b] = q;
      out[b] = std::max(out[b], q);
    }
    auto it = aliases.find(b);
    if (it == aliases.end()) return;
    for (auto [t, p] : it->second) {
      int d = q - p;
      if (p < 0)
        pending.push_back({t, std::clamp(510 - d, 0, 255)});
      else if (d >= 1 && (held.count(t) || cached[t] < d))
        aliasLevel[d].push_back(t);
    }
  }
  std::map<Large, int> run(const std::vector<std::pair<Large, int>>& hits) {
    for (int level = 255; level >= 0; --level) {
      for (auto [b, q] : hits)
        if (q == level) hit(b, q);
      for (auto [t, limit] : pending)
        if (!held.count(t) && cached[t] == 0) {
          held[t].limit = limit;
          cached[t] = -limit;
        }
      pending.clear();
      for (Large t : aliasLevel[level]) {
        if (held.count(t))
          capped(t, level);
        else if (cached[t] < level) {
          cached[t] = level;
          out[t] = std::max(out[t], level);
        }
      }
    }
    for (auto& [t, a] : held)
      if (a.maxVal >= 1) out[t] = std::max(out[t], a.maxVal);
    return out;
  }
};

TEST(DastResolveAdvanced, RandomFieldsMatchLevelModel) {
  std::mt19937 rng(20261214);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Large num_values = 2 + rng() % 30;
    const bool multi = round % 2 == 1;
    // Records hold one value each, or one to three in the multi rounds.
    std::vector<std::string> values{""};
    for (Large b = 1; b <= num_values; ++b) values.push_back((b < 10 ? "w0" : "w") + std::to_string(b));
    std::vector<std::vector<Large>> records;
    const int num_records = 1 + (int)(rng() % 40);
    for (int r = 0; r < num_records; ++r) {
      std::set<Large> vals;
      int k = multi ? 1 + (int)(rng() % 3) : 1;
      for (int i = 0; i < k; ++i) vals.insert(1 + rng() % num_values);
      records.emplace_back(vals.begin(), vals.end());
    }
    // Aliases; at most one anti-alias aims at a value, so that the order
    // within a quality group cannot decide which limit holds.
    AliasTable aliases;
    std::set<Large> anti_targets;
    const int num_aliases = (int)(rng() % (2 * num_values + 1));
    for (int i = 0; i < num_aliases; ++i) {
      Large from = 1 + rng() % num_values, to = 1 + rng() % num_values;
      if (from == to) continue;
      bool anti = rng() % 3 == 0;
      if (anti && !anti_targets.insert(to).second) continue;
      // Penalties on a grid of 5 make alias qualities meet hit qualities.
      bool grid = rng() % 2 == 0;
      int penalty = anti ? -(grid ? 5 * (int)(1 + rng() % 20) : (int)(rng() % 300) + 1)
                         : (grid ? 5 * (int)(rng() % 11) : (int)(rng() % 120));
      aliases[from].push_back({to, penalty});
    }
    std::vector<std::pair<Large, int>> hits;
    const int num_hits = 1 + (int)(rng() % 12);
    for (int i = 0; i < num_hits; ++i) {
      int q = rng() % 4 != 0 ? 255 - 5 * (int)(rng() % 22) : 1 + (int)(rng() % 255);
      hits.push_back({1 + rng() % num_values, q});
    }
    const int min_value = (int)(rng() % 3) * 100;

    DastBaseField f;
    make_advanced(&f, values, records);
    if (!aliases.empty()) f.aliasMap = alias_map(num_values + 1, aliases);
    TeraResult* un = new TeraResult("q", min_value, 1000000, 255, nullptr);
    for (auto [b, q] : hits) un->add(q, new TeraCand(b, nullptr));
    DastBaseIdTree tree(DastCacheElement{0, 0});
    TeraResult* res = f.resolve_advanced(un, &tree);
    ASSERT_NE(res, nullptr);

    std::map<Large, int> got;  // entry -> best quality
    std::map<Large, int> times;
    for (const Got& g : read_all(res))
      for (Large e : g.ids) {
        got[e] = std::max(got[e], g.quality);
        ++times[e];
      }
    LevelModel model(aliases);
    std::vector<std::pair<Large, int>> accepted_hits;
    for (auto [b, q] : hits)
      if (q >= min_value) accepted_hits.push_back({b, q});
    std::map<Large, int> best_base = model.run(accepted_hits);
    std::map<Large, int> expected;
    for (auto [b, q] : best_base) {
      if (q < std::max(min_value, 1)) continue;
      for (size_t r = 0; r < records.size(); ++r)
        if (std::count(records[r].begin(), records[r].end(), b))
          expected[(Large)r + 1] = std::max(expected[(Large)r + 1], q);
    }
    EXPECT_EQ(got, expected);
    if (!multi) {
      for (auto [e, n] : times) {
        EXPECT_EQ(n, 1) << "entry " << e << " resolved more than once";
      }
    }
    delete res;
    delete un;
  }
}

}  // namespace
