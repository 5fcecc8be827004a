// Scan graphs: the spans of a key, deduplication over overlapping edges
// (worked cases and a model-based test against a plain reference over random
// small graphs), resolution, and the settings applied to every edge or
// candidate.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/test/tera_result_support.h"
#include "kernel/tera/test/tera_scan_graph_support.h"

using namespace tera_graph_test;

namespace {

typedef TeraScanGraph G;

// One candidate to put on an edge; edges are created in the order given.
struct Occ {
    int from, to, qual, entry;
};

G* graph_of(int nodes, const std::vector<Occ>& occs) {
    G* g = new G(0, "query text", 0, 1000, 255, 0);
    g->init(nodes);
    for (const Occ& o : occs)
        edge(g, o.from, o.to)->add_cand(o.qual, entry_cand(o.entry, "s"));
    return g;
}

Hits hits(const std::vector<Occ>& occs) {
    Hits h;
    for (const Occ& o : occs)
        h.push_back({o.from, o.to, o.qual, o.entry, "s"});
    return sorted(h);
}

}  // namespace

// ---------------------------------------------------------------- spans

// The span lists by key, against a plain map: keys met again find their
// list, keys never met find none, through the table's growth and for the
// extreme keys.
TEST(EdgeRangeMap, FindsWhatWasPutAsAPlainMapDoes) {
    std::mt19937 rng(17);
    EdgeRangeMap map;
    std::map<Large, EdgeRange*> model;
    std::vector<EdgeRange> ranges;
    ranges.reserve(5000);
    for (int i = 0; i < 5000; ++i) {
        const Large key = i == 0 ? 0 : i == 1 ? Large(0xFFFFFFFF) : Large(rng() % 20000) * 7;
        EdgeRange*& head = map[key];
        EXPECT_EQ(head, model.count(key) ? model[key] : nullptr) << key;
        ranges.emplace_back(i, i + 1, 100, head, 0, nullptr);
        head = &ranges.back();
        model[key] = head;
    }
    for (Large key = 0; key < 140000; ++key) {
        const auto it = model.find(key);
        ASSERT_EQ(map.find(key), it == model.end() ? nullptr : it->second) << key;
    }
    EXPECT_EQ(map.find(Large(0xFFFFFFFF)), model[Large(0xFFFFFFFF)]);
}

TEST(TeraScanGraphDedup, SpanOverlapAndLength) {
    EdgeRange r(2, 5, 200, nullptr, 0, nullptr);
    const struct {
        int from, to;
        bool overlap, longer;
    } cases[] = {
        {0, 2, false, false}, {5, 7, false, false}, {0, 3, true, false}, {4, 9, true, false},
        {2, 5, true, false},  {3, 4, true, false},  {1, 5, true, true},  {2, 6, true, true},
        {0, 9, true, true},   {2, 4, true, false},  {3, 5, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(r.has_overlap(c.from, c.to), c.overlap) << c.from << "-" << c.to;
        EXPECT_EQ(r.is_longer(c.from, c.to), c.longer) << c.from << "-" << c.to;
    }
}

TEST(TeraScanGraphDedup, SpanUpdate) {
    const struct {
        int qual, from, to;
        bool keep;
        int want_from, want_to, want_qual;
    } cases[] = {
        {230, 4, 9, false, 4, 9, 230},  // better: taken over
        {200, 1, 4, true, 1, 5, 200},   // equal: union
        {200, 1, 4, false, 2, 4, 200},  // equal: intersection
        {150, 0, 9, true, 2, 5, 200},   // worse: unchanged
    };
    for (const auto& c : cases) {
        EdgeRange r(2, 5, 200, nullptr, 0, nullptr);
        r.update(c.qual, c.from, c.to, c.keep);
        EXPECT_EQ(r.fromPos, c.want_from);
        EXPECT_EQ(r.toPos, c.want_to);
        EXPECT_EQ(r.hitQual, c.want_qual);
    }
}

TEST(TeraScanGraphDedup, BrokenByTheFirstDecidingSpan) {
    EdgeRange far(6, 8, 255, nullptr, 0, nullptr);  // never overlaps below
    EdgeRange low(0, 3, 100, &far, 0, nullptr);     // lower: decides nothing
    EdgeRange high(1, 2, 220, &low, 0, nullptr);
    const struct {
        int qual, from, to;
        bool keep, broken;
    } cases[] = {
        {200, 0, 3, false, true},   // a better span overlaps
        {200, 0, 3, true, false},   // ... but [0,3) is longer
        {200, 1, 2, true, true},    // the same span is not longer
        {220, 1, 2, false, false},  // equal quality, same span
        {220, 0, 2, false, true},   // equal quality, another span
        {240, 0, 3, false, false},  // nothing better or equal overlaps
        {200, 3, 5, false, false},  // no overlap
    };
    for (const auto& c : cases)
        EXPECT_EQ(high.is_broken(c.qual, c.from, c.to, c.keep), c.broken)
            << c.qual << " " << c.from << "-" << c.to << " " << c.keep;
}

// ---------------------------------------------------------------- deduplication

TEST(TeraScanGraphDedup, WorkedCases) {
    const struct {
        const char* name;
        int nodes;
        std::vector<Occ> in;
        bool keep;
        std::vector<Occ> out;
    } cases[] = {
        {"better short beats longer", 3, {{0, 1, 255, 1}, {0, 2, 230, 1}}, false, {{0, 1, 255, 1}}},
        {"better short, longer kept", 3, {{0, 1, 255, 1}, {0, 2, 230, 1}}, true, {{0, 1, 255, 1}, {0, 2, 230, 1}}},
        {"created the other way", 3, {{0, 2, 230, 1}, {0, 1, 255, 1}}, false, {{0, 1, 255, 1}}},
        {"created the other way, kept", 3, {{0, 2, 230, 1}, {0, 1, 255, 1}}, true,
         {{0, 1, 255, 1}, {0, 2, 230, 1}}},
        {"equal: union", 3, {{0, 1, 240, 1}, {0, 2, 240, 1}}, true, {{0, 2, 240, 1}}},
        {"equal: intersection", 3, {{0, 1, 240, 1}, {0, 2, 240, 1}}, false, {{0, 1, 240, 1}}},
        {"crossing spans", 4, {{0, 2, 200, 1}, {1, 3, 200, 1}}, false, {}},
        {"crossing spans, kept", 4, {{0, 2, 200, 1}, {1, 3, 200, 1}}, true, {}},
        {"disjoint", 4, {{0, 1, 150, 1}, {2, 3, 250, 1}}, false, {{0, 1, 150, 1}, {2, 3, 250, 1}}},
        {"disjoint, kept", 4, {{0, 1, 150, 1}, {2, 3, 250, 1}}, true, {{0, 1, 150, 1}, {2, 3, 250, 1}}},
        {"other entries apart", 3, {{0, 1, 255, 1}, {0, 2, 200, 2}, {0, 2, 180, 1}}, false,
         {{0, 1, 255, 1}, {0, 2, 200, 2}}},
        {"twice on one edge", 2, {{0, 1, 200, 1}, {0, 1, 170, 1}}, false, {{0, 1, 200, 1}}},
        {"twice at one quality", 2, {{0, 1, 200, 1}, {0, 1, 200, 1}}, true, {{0, 1, 200, 1}, {0, 1, 200, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        G* g = graph_of(c.nodes, c.in);
        Spans before = spans_of(*g);
        EXPECT_EQ(g->dedup(G::entry_key, c.keep), 0);
        EXPECT_EQ(hits_of(*g), hits(c.out));
        EXPECT_EQ(spans_of(*g), before);  // emptied edges stay
        g->unref();
    }
}

TEST(TeraScanGraphDedup, EmptyEdgesStayAndResultsEndWorstFirst) {
    G* g = graph_of(3, {{0, 1, 255, 1}, {0, 2, 200, 1}, {0, 2, 220, 2}});
    g->dedup(G::entry_key, false);
    EXPECT_EQ(spans_of(*g), (Spans{{0, 2}, {0, 1}}));
    for (const Edge* e = g->get_node(0)->get_first_edge(); e != nullptr; e = e->get_next())
        EXPECT_FALSE(e->get_result()->is_high_first());
    g->unref();
}

TEST(TeraScanGraphDedup, SingleNodeGraphIsLeftAlone) {
    G g(0, "q", 0, 100, 255, 0);
    g.init(1);
    // An edge hung on the only node by hand is not touched.
    Edge* e = new Edge(1, new TeraResult("q", 0, 10, 255, nullptr), 0, 0, 0);
    e->add_cand(200, entry_cand(1, "s"));
    e->add_cand(180, entry_cand(1, "s"));
    g.get_node(0)->add(e);
    EXPECT_EQ(g.dedup(G::entry_key, false), 0);
    EXPECT_EQ(e->get_result()->num_cands(), 2);
    G empty(0, "q", 0, 100, 255, 0);
    EXPECT_EQ(empty.dedup(G::entry_key, true), 0);
}

TEST(TeraScanGraphDedup, EdgeDedupWithoutResult) {
    Edge e(1, nullptr, 0, 0, 0);
    EXPECT_EQ(e.dedup(nullptr, 0, G::entry_key, false), -1);
}

TEST(TeraScanGraphDedup, UnresolvedFirstJoinsDuplicatesInsideAResult) {
    G* g = graph_of(3, {{0, 1, 200, 1}, {0, 1, 170, 1}, {1, 2, 190, 2}, {0, 2, 190, 2}});
    EXPECT_EQ(g->dedup_unresolved(false), 0);
    EXPECT_EQ(hits_of(*g), hits({{0, 1, 200, 1}, {1, 2, 190, 2}}));
    g->unref();
}

TEST(TeraScanGraphDedup, ResolvedByRecordKey) {
    // Two candidates of different entries that hold the same first record.
    G g(0, "q", 0, 100, 255, 0);
    g.init(3);
    g.set_resolved();
    const Large ids_a[] = {7, 9};
    const Large ids_b[] = {7};
    edge(&g, 0, 1)->add_cand(240, new TeraCand(2, ids_a, "a"));
    edge(&g, 0, 2)->add_cand(200, new TeraCand(1, ids_b, "b"));
    edge(&g, 1, 2)->add_cand(230, new TeraCand(static_cast<Large>(8), "c"));
    EXPECT_EQ(g.dedup_resolved(false), 0);
    EXPECT_EQ(hits_of(g), (Hits{{0, 1, 240, 2, "a"}, {1, 2, 230, -1, "c"}}));
}

// ---------------------------------------------------------------- model-based

namespace {

// Plain reference of the deduplication: occurrences in visiting order, spans
// in vectors, newest first.
struct RefSpan {
    int from, to, qual;
};

bool ref_overlap(const RefSpan& s, int from, int to) {
    return !((s.from >= to && s.from > from) || (s.to <= from && s.to < to));
}

Hits reference_dedup(const Hits& visit_order, bool keep) {
    std::map<int, std::vector<RefSpan>> spans;
    for (const Hit& h : visit_order) {
        std::vector<RefSpan>& list = spans[h.entry];
        bool any = false;
        for (RefSpan& s : list) {
            if (!ref_overlap(s, h.from, h.to))
                continue;
            any = true;
            if (h.qual > s.qual) {
                s = {h.from, h.to, h.qual};
            } else if (h.qual == s.qual) {
                s = keep ? RefSpan{std::min(s.from, h.from), std::max(s.to, h.to), s.qual}
                         : RefSpan{std::max(s.from, h.from), std::min(s.to, h.to), s.qual};
            }
        }
        if (!any)
            list.insert(list.begin(), {h.from, h.to, h.qual});
    }
    Hits kept;
    for (const Hit& h : visit_order) {
        bool broken = false;
        for (const RefSpan& s : spans[h.entry]) {
            if (s.qual < h.qual || !ref_overlap(s, h.from, h.to))
                continue;
            if (s.qual > h.qual) {
                bool longer = (h.from < s.from && h.to >= s.to) || (h.from == s.from && h.to > s.to);
                broken = !(keep && longer);
            } else {
                broken = s.from != h.from || s.to != h.to;
            }
            break;
        }
        if (!broken)
            kept.push_back(h);
    }
    return sorted(kept);
}

// Candidates in the order the deduplication visits them: node by node, edges
// in list order, groups best first, candidates in list order.
Hits visit_order(G& g) {
    Hits out;
    for (int n = 0; n < g.numNodes; ++n) {
        for (Edge* e = g.nodeArray[n].edgeList; e != nullptr; e = e->nextEdge) {
            e->hitResult->high_first();
            for (const TeraCandGroup* gr = e->hitResult->candGroups; gr != nullptr; gr = gr->nextGroup)
                for (const TeraCand* c = gr->candList; c != nullptr; c = c->nextCand)
                    out.push_back({n, e->toTarget, gr->candValue, c->entryNumber, "s"});
        }
    }
    return out;
}

}  // namespace

TEST(TeraScanGraphDedup, RandomGraphsAgainstAPlainReference) {
    std::mt19937 rng(20240611);
    const int quals[] = {200, 220, 240, 255};
    for (int round = 0; round < 3000; ++round) {
        int nodes = 2 + static_cast<int>(rng() % 5);
        int num_edges = 1 + static_cast<int>(rng() % 6);
        bool keep = rng() % 2;
        std::vector<Occ> occs;
        for (int k = 0; k < num_edges; ++k) {
            int from = static_cast<int>(rng() % (nodes - 1));
            int to = from + 1 + static_cast<int>(rng() % (nodes - 1 - from));
            int cands = 1 + static_cast<int>(rng() % 3);
            for (int c = 0; c < cands; ++c)
                occs.push_back({from, to, quals[rng() % 4], 1 + static_cast<int>(rng() % 3)});
        }
        G* g = graph_of(nodes, occs);
        Hits expected = reference_dedup(visit_order(*g), keep);
        g->dedup(G::entry_key, keep);
        Hits got = hits_of(*g);
        ASSERT_EQ(got, expected) << "round " << round;
        g->unref();
    }
}

// ---------------------------------------------------------------- resolution

TEST(TeraScanGraphResolve, ResolveAndClear) {
    tera_result_test::IdMapOf ids({{}, {3, 5}, {8}});
    ASSERT_GE(ids.built, 0);
    G g(0, "q", 0, 100, 255, 0);
    g.init(3);
    edge(&g, 0, 1)->add_cand(200, entry_cand(1, "a"));
    edge(&g, 1, 2)->add_cand(210, entry_cand(2, "b"));
    g.get_node(2)->add(new Edge(3, new TeraResult("x", 0, 10, 255, nullptr), 0, 0, 0));  // last node too
    g.set_abstract();
    EXPECT_EQ(g.resolve(&ids.map), 0);
    EXPECT_TRUE(g.is_resolved());
    Edge* e01 = g.get_edge(0, 1, 0, 0, 0);
    EXPECT_TRUE(e01->get_result()->is_resolved());
    EXPECT_TRUE(g.get_node(2)->get_first_edge()->get_result()->is_resolved());
    EXPECT_EQ(tera_result_test::values(e01->get_result()->get_best_cand()), (tera_result_test::Ids{3, 5}));
    // Edges made now are resolved as well.
    EXPECT_TRUE(g.create_edge(0, 2, "n", 0, 0, 0)->get_result()->is_resolved());

    EXPECT_EQ(g.clear_resolved(), G::IS_ABSTRACT);
    EXPECT_FALSE(g.is_resolved());
    for (const auto& [from, to] : spans_of(g))
        for (const Edge* e = g.get_node(from)->get_first_edge(); e != nullptr; e = e->get_next())
            EXPECT_FALSE(e->get_result()->is_resolved()) << from << "-" << to;
    // The contents stay.
    EXPECT_EQ(tera_result_test::values(e01->get_result()->get_best_cand()), (tera_result_test::Ids{3, 5}));
}

TEST(TeraScanGraphResolve, ResolveExtWithoutExtension) {
    tera_result_test::IdMapOf ids({{}, {4}});
    G g(0, "q", 0, 100, 255, 0);
    g.init(2);
    edge(&g, 0, 1)->add_cand(200, entry_cand(1, "a"));
    EXPECT_EQ(g.resolve_ext(&ids.map, nullptr), 0);
    EXPECT_TRUE(g.is_resolved());
    EXPECT_EQ(tera_result_test::values(g.get_first_result()->get_best_cand()), (tera_result_test::Ids{4}));
}

// ---------------------------------------------------------------- settings

namespace {

std::vector<Large> shifts_of(const G& g) {
    std::vector<Large> out;
    for (int n = 0; n < g.numNodes; ++n)
        for (const Edge* e = g.nodeArray[n].edgeList; e != nullptr; e = e->nextEdge)
            for (const TeraCandGroup* gr = e->hitResult->candGroups; gr != nullptr; gr = gr->nextGroup)
                for (const TeraCand* c = gr->candList; c != nullptr; c = c->nextCand)
                    out.push_back(c->shiftVal);
    return out;
}

// Node 0 has an edge of origin 0, node 1 one of origin 1, each with one
// candidate shifted by 3.
G* two_origins() {
    G* g = new G(0, "q", 0, 100, 255, 0);
    g->init(3);
    g->create_edge(0, 1, "a", 0, 0, 0)->add_cand(200, entry_cand(1, "a"));
    g->create_edge(1, 2, "b", 1, 0, 0)->add_cand(200, entry_cand(2, "b"));
    g->set_cand_offset(3);
    return g;
}

}  // namespace

TEST(TeraScanGraphSettings, CandidateOffsets) {
    G* g = two_origins();
    EXPECT_EQ(shifts_of(*g), (std::vector<Large>{3, 3}));
    EXPECT_EQ(g->set_cand_offset(0), 0);  // 0 changes nothing
    EXPECT_EQ(shifts_of(*g), (std::vector<Large>{3, 3}));

    const Large by_origin[] = {0, 7};
    EXPECT_EQ(g->set_cand_offsets(by_origin, 2), 0);
    EXPECT_EQ(shifts_of(*g), (std::vector<Large>{3, 7}));  // origin 0 keeps its shift

    // An origin without an entry is refused before anything changes.
    const Large short_list[] = {9};
    EXPECT_EQ(g->set_cand_offsets(short_list, 1), -1);
    EXPECT_EQ(shifts_of(*g), (std::vector<Large>{3, 7}));
    EXPECT_EQ(g->set_cand_offsets(nullptr, 0), -1);
    g->unref();
}

TEST(TeraScanGraphSettings, OriginsUnifyAndSearch) {
    G* g = two_origins();
    g->set_unify();
    EXPECT_EQ(g->set_edge_origin(12), 0);
    for (const auto& [from, to] : spans_of(*g)) {
        const Edge* e = g->get_node(from)->get_first_edge();
        EXPECT_TRUE(e->get_unify());
        EXPECT_EQ(e->get_origin(), 12);
    }
    int calls = 0;
    TeraCand* found = g->find_any([&calls](int q, TeraCand* c) {
        ++calls;
        return q == 200 && c->entryNumber == 2;
    });
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->entryNumber, 2);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(g->find_any([](int, TeraCand*) { return false; }), nullptr);
    g->unref();
}

TEST(TeraScanGraphSettings, RemoveNoInfoCandidatesOnEveryNode) {
    G g(0, "q", 0, 100, 255, 0);
    g.init(2);
    edge(&g, 0, 1)->add_cand(200, entry_cand(0, "none"));
    edge(&g, 0, 1)->add_cand(190, entry_cand(4, "four"));
    Edge* last = new Edge(2, new TeraResult("x", 0, 10, 255, nullptr), 0, 0, 0);
    last->add_cand(200, entry_cand(0, "none"));
    g.get_node(1)->add(last);
    EXPECT_EQ(g.remove_no_info_cands(), 0);
    EXPECT_EQ(hits_of(g), (Hits{{0, 1, 190, 4, "four"}}));
}
