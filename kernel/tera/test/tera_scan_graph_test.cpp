// Scan graphs: construction (by parameters, around a result, from a
// prototype, from a split query), nodes and edges, the edge and node
// operations, the bulk operations over every edge result and the printed
// listing.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_scan_split.h"
#include "kernel/tera/test/tera_scan_graph_support.h"
#include "kernel/tera/test/tera_test_maps.h"
#include "kernel/zod/test/zod_test_support.h"

using namespace tera_graph_test;

namespace {

typedef TeraScanGraph G;

const TeraMap& letter_map() {
    static tera_test::MapBuilder b;
    static bool built = false;
    if (!built) {
        b.tokens("abcdefgh").globs();
        b.build();
        built = true;
    }
    return b.map;
}

std::vector<int> group_quals(const TeraResult* r) {
    std::vector<int> q;
    for (const TeraCandGroup* g = r->candGroups; g != nullptr; g = g->nextGroup)
        q.push_back(g->candValue);
    return q;
}

}  // namespace

// ---------------------------------------------------------------- construction

TEST(TeraScanGraph, MinValueHasAFloorOf128) {
    const struct {
        int given, kept;
    } cases[] = {{0, 128}, {50, 128}, {127, 128}, {128, 128}, {200, 200}, {255, 255}};
    for (const auto& c : cases) {
        G g(0, "q", c.given, 10, 20, 3);
        EXPECT_EQ(g.get_min_value(), c.kept) << c.given;
        EXPECT_EQ(g.get_num_cands(), 10);
        EXPECT_EQ(g.get_max_dist(), 20);
        EXPECT_EQ(g.get_default_origin_id(), 3);
        EXPECT_EQ(g.get_num_nodes(), 0);
        EXPECT_EQ(g.nodeArray, nullptr);
        EXPECT_EQ(g.refCount, 0);
        EXPECT_EQ(g.get_state(), 0);
    }
}

TEST(TeraScanGraph, WrappingAResultGivesTwoNodesAndOneEdge) {
    TeraResult* r = new TeraResult("abc", 150, 5, 30, nullptr);
    r->add(200, entry_cand(4, "abc"));
    G g(r, nullptr, 7);
    ASSERT_EQ(g.get_num_nodes(), 2);
    EXPECT_EQ(positions_of(g), (std::vector<int>{0, 3}));
    EXPECT_TRUE(g.has_char_positions());
    EXPECT_STREQ(g.get_orig_query(), "abc");
    EXPECT_NE(g.get_orig_query(), r->get_string());  // copied into the graph
    EXPECT_EQ(g.get_min_value(), 0);
    EXPECT_EQ(g.get_num_cands(), INT_MAX);
    EXPECT_EQ(g.get_max_dist(), 255);
    EXPECT_EQ(spans_of(g), (Spans{{0, 1}}));
    const Edge* e = g.get_node(0)->get_first_edge();
    EXPECT_EQ(e->get_result(), r);
    EXPECT_EQ(e->get_origin(), 7);
    EXPECT_EQ(e->get_options(), 0);
    EXPECT_EQ(e->get_state(), 0);
    EXPECT_EQ(g.get_first_result(), r);

    G named(new TeraResult("abc", 150, 5, 30, nullptr), "hello world", 0);
    EXPECT_EQ(positions_of(named), (std::vector<int>{0, 11}));
    G bare(nullptr, nullptr, 0);
    EXPECT_EQ(positions_of(bare), (std::vector<int>{0, 0}));
    EXPECT_EQ(bare.get_first_result(), nullptr);
}

TEST(TeraScanGraph, PrototypeGivesSettingsAndFreshNodesOnly) {
    const char* query = "ab cd";
    G proto(G::ADD_LITERAL_MATCH | G::CHAR_POSITIONS, query, 140, 9, 40, 5);
    proto.init(3);
    proto.set_char_pos(1, 3);
    proto.set_char_pos(2, 5);
    proto.create_edge(0, 1, "ab", G::NO_ORIGIN, 0, 0);
    proto.set_resolved();
    proto.incr_ref();

    G bare(&proto, false);
    EXPECT_EQ(bare.get_num_nodes(), 0);
    EXPECT_EQ(bare.get_options(), proto.get_options());
    EXPECT_EQ(bare.get_orig_query(), query);  // the same text, not copied
    EXPECT_EQ(bare.get_min_value(), 140);
    EXPECT_EQ(bare.get_num_cands(), 9);
    EXPECT_EQ(bare.get_max_dist(), 40);
    EXPECT_EQ(bare.get_default_origin_id(), 5);
    EXPECT_EQ(bare.get_state(), 0);
    EXPECT_EQ(bare.refCount, 0);

    G cloned(&proto, true);
    EXPECT_EQ(positions_of(cloned), (std::vector<int>{-1, 3, 5}));
    EXPECT_TRUE(spans_of(cloned).empty());

    G no_pos(0, query, 0, 1, 1, 0);
    no_pos.init(2);
    no_pos.set_char_pos(1, 9);
    G cloned_no_pos(&no_pos, true);
    EXPECT_EQ(positions_of(cloned_no_pos), (std::vector<int>{-1, -1}));
}

TEST(TeraScanGraph, InitBySplitMakesNodesAndOriginalEdges) {
    TeraSplitResult split("ab cd ef", 0, &letter_map(), nullptr, nullptr);
    ASSERT_EQ(split.numNodes, 4);
    for (int opts : {0, static_cast<int>(G::ORIGINAL_EDGES)}) {
        G g(opts, split.litStr, 0, 10, 255, 2);
        EXPECT_EQ(g.init(&split, 9, G::UNIFY_HITS), 4);
        EXPECT_TRUE(g.has_char_positions());
        EXPECT_EQ(positions_of(g), (std::vector<int>{0, 3, 6, 8}));
        if (opts == 0) {
            EXPECT_TRUE(spans_of(g).empty());
            continue;
        }
        EXPECT_EQ(spans_of(g), (Spans{{0, 1}, {1, 2}, {2, 3}}));
        const char* words[] = {"ab", "cd", "ef"};
        for (int i = 0; i < 3; ++i) {
            const Edge* e = g.get_node(i)->get_first_edge();
            EXPECT_STREQ(e->get_query(), words[i]);
            EXPECT_EQ(e->get_origin(), 9);
            EXPECT_TRUE(e->get_unify());
        }
        EXPECT_EQ(g.init(&split, 0, 0), -1);  // nodes exist already
    }
    G g(0, nullptr, 0, 1, 1, 0);
    EXPECT_EQ(g.init(static_cast<const TeraSplitResult*>(nullptr), 0, 0), -1);
    EXPECT_EQ(g.init(-1), -1);
    EXPECT_EQ(g.init(3), 3);
    EXPECT_EQ(g.init(3), -1);
}

// ---------------------------------------------------------------- nodes and edges

TEST(TeraScanGraph, NodeLookupsStayInsideTheGraph) {
    G g(0, "abcdef", 0, 10, 255, 0);
    g.init(3);
    EXPECT_EQ(g.get_node(-1), nullptr);
    EXPECT_EQ(g.get_node(3), nullptr);
    EXPECT_NE(g.get_node(2), nullptr);
    EXPECT_EQ(g.set_char_pos(-1, 5), -1);
    EXPECT_EQ(g.set_char_pos(3, 5), -1);
    EXPECT_EQ(g.set_char_pos(1, 4), 4);
    g.set_char_pos(2, 4);
    // Without CHAR_POSITIONS positions are not looked up; has_node does not ask.
    EXPECT_EQ(g.get_node_index(4), -1);
    EXPECT_TRUE(g.has_node(4));
    g.set_has_char_pos();
    EXPECT_EQ(g.get_node_index(4), 1);
    EXPECT_EQ(g.get_node_index(7), -1);
    EXPECT_FALSE(g.has_node(7));
}

TEST(TeraScanGraph, EdgesByDefaultOriginOptionsAndState) {
    G g(0, "abc", 0, 10, 255, 42);
    g.init(3);
    Edge* e = g.create_edge(0, 2, "x", G::NO_ORIGIN, 1, 5);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->get_origin(), 42);
    EXPECT_EQ(g.get_edge(0, 2, G::NO_ORIGIN, 1, 5), e);
    EXPECT_EQ(g.get_edge(0, 2, 42, 1, 5), e);
    EXPECT_EQ(g.get_edge(0, 2, 42, 1, 6), nullptr);
    EXPECT_EQ(g.get_edge(0, 2, 42, 0, 5), nullptr);
    EXPECT_EQ(g.get_edge(0, 1, 42, 1, 5), nullptr);
    EXPECT_EQ(g.get_edge(0, 2, 41, 1, 5), nullptr);
    // No check for an equal edge: a second call makes a second edge, found first.
    Edge* twin = g.create_edge(0, 2, "y", 42, 1, 5);
    EXPECT_NE(twin, e);
    EXPECT_EQ(g.get_node(0)->get_num_edges(), 2);
    EXPECT_EQ(g.get_edge(0, 2, 42, 1, 5), twin);

    const struct {
        int from, to;
    } bad[] = {{-1, 1}, {3, 4}, {1, 1}, {2, 1}, {0, 3}};
    for (const auto& b : bad) {
        EXPECT_EQ(g.create_edge(b.from, b.to, "z", 0, 0, 0), nullptr) << b.from << "-" << b.to;
        EXPECT_EQ(g.get_edge(b.from, b.to, 0, 0, 0), nullptr);
    }
    EXPECT_EQ(g.get_node(0)->get_num_edges(), 2);
}

TEST(TeraScanGraph, NewResultsTakeLimitsOptionsAndState) {
    const struct {
        int option;
        int flag;
    } cases[] = {
        {G::ADD_LITERAL_MATCH, TeraResult::ADD_LITERAL_MATCH},
        {G::ALLOW_COLLECTIONS, TeraResult::USE_COLLECTION},
        {G::ARTIFICIAL_CANDS, TeraResult::ARTIFICIAL_CANDS},
        {G::NO_ALIAS_STRINGS, TeraResult::NO_ALIAS_STRINGS},
    };
    for (const auto& c : cases) {
        G g(c.option, "abc", 150, 7, 33, 0);
        g.init(2);
        TeraResult* r = g.create_edge(0, 1, "abc", 0, 0, 0)->get_result();
        EXPECT_EQ(r->stateFlags, c.flag) << c.option;
        EXPECT_EQ(r->get_min_value(), 150);
        EXPECT_EQ(r->get_num_cands(), 7);
        EXPECT_EQ(r->get_max_dist(), 33);
        EXPECT_STREQ(r->get_string(), "abc");
        EXPECT_EQ(r->get_query(), nullptr);
    }
    G g(0, "abc", 0, 10, 255, 0);
    g.init(2);
    EXPECT_FALSE(g.create_edge(0, 1, "a", 0, 0, 0)->get_result()->is_resolved());
    g.set_resolved();
    EXPECT_TRUE(g.is_resolved());
    EXPECT_TRUE(g.create_edge(0, 1, "a", 0, 0, 0)->get_result()->is_resolved());
}

TEST(TeraScanGraph, LiteralTextsBetweenNodes) {
    G g(G::CHAR_POSITIONS, "main street", 0, 10, 255, 0);
    g.init(4);
    const int pos[] = {0, 5, 11, 20};
    for (int i = 0; i < 4; ++i)
        g.set_char_pos(i, pos[i]);
    ZodAttach at;
    const struct {
        int from, to;
        const char* text;
    } cases[] = {
        {0, 1, "main "}, {1, 2, "street"}, {0, 2, "main street"}, {1, 1, ""},
        {2, 1, nullptr},  // reversed
        {2, 3, nullptr},  // beyond the query
        {-1, 1, nullptr}, {0, 4, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << "-" << c.to);
        const char* lit = g.get_literal_string(c.from, c.to);
        const char* part = g.get_orig_query_part(c.from, c.to, &at);
        if (c.text == nullptr) {
            EXPECT_EQ(lit, nullptr);
            EXPECT_EQ(part, nullptr);
        } else {
            EXPECT_STREQ(lit, c.text);
            EXPECT_STREQ(part, c.text);
        }
    }
    G no_pos(0, "main street", 0, 10, 255, 0);
    no_pos.init(2);
    no_pos.set_char_pos(1, 4);
    EXPECT_EQ(no_pos.get_literal_string(0, 1), nullptr);
    EXPECT_EQ(no_pos.get_orig_query_part(0, 1, &at), nullptr);
    G no_query(G::CHAR_POSITIONS, nullptr, 0, 10, 255, 0);
    no_query.init(2);
    EXPECT_EQ(no_query.get_orig_query_part(0, 1, &at), nullptr);
    G no_nodes(G::CHAR_POSITIONS, "x", 0, 10, 255, 0);
    EXPECT_EQ(no_nodes.get_literal_string(0, 1), nullptr);
}

// ---------------------------------------------------------------- edge and node operations

TEST(TeraScanGraphEdge, OperationsWithoutResult) {
    Edge e(1, nullptr, 0, 0, 0);
    EXPECT_EQ(e.add_cand(200, entry_cand(3)), -1);  // the candidate is deleted (leak check)
    TeraResult other("x", 0, 10, 255, nullptr);
    EXPECT_EQ(e.merge_results(&other), -1);
    EXPECT_EQ(e.set_query("q"), -1);
    EXPECT_EQ(e.get_query(), nullptr);
    EXPECT_EQ(e.adjust_limits(&other), -1);
    EXPECT_TRUE(e.is_empty());
    EXPECT_EQ(e.high_first(), 0);
    EXPECT_EQ(e.low_first(), 0);
    EXPECT_EQ(e.detach_result(), nullptr);
}

TEST(TeraScanGraphEdge, ResultOperations) {
    Edge e(2, new TeraResult("q", 100, 10, 255, nullptr), 3, 0, 0);
    EXPECT_TRUE(e.is_empty());
    EXPECT_EQ(e.add_cand(180, entry_cand(4, "d")), 1);
    EXPECT_EQ(e.add_cand(50, entry_cand(5, "e")), 0);  // below the result's threshold
    EXPECT_FALSE(e.is_empty());
    EXPECT_EQ(e.set_query("new query"), 0);
    EXPECT_STREQ(e.get_query(), "new query");

    TeraResult limits("l", 140, 4, 12, nullptr);
    EXPECT_EQ(e.adjust_limits(&limits), 0);
    EXPECT_EQ(e.get_result()->get_min_value(), 140);
    EXPECT_EQ(e.get_result()->get_num_cands(), 4);
    EXPECT_EQ(e.get_result()->get_max_dist(), 12);
    EXPECT_EQ(e.adjust_limits(nullptr), -1);

    e.set_target(5);
    e.set_origin(8);
    e.set_state(9);
    e.set_amortized();
    e.set_unify();
    EXPECT_EQ(e.get_target(), 5);
    EXPECT_EQ(e.get_origin(), 8);
    EXPECT_EQ(e.get_state(), 9);
    EXPECT_TRUE(e.get_amortized());
    EXPECT_TRUE(e.get_unify());
    EXPECT_EQ(e.get_options(), G::UNIFY_HITS | G::AMORTIZE_HITS);

    TeraResult* taken = e.detach_result();
    EXPECT_EQ(e.get_result(), nullptr);
    delete taken;
}

TEST(TeraScanGraphEdge, ReplaceResultKeepsTheOldMemory) {
    TeraResult* old = new TeraResult("old", 0, 10, 255, nullptr);
    const char* shared = old->attach("kept string");
    Edge e(1, old, 0, 0, 0);
    TeraResult* fresh = new TeraResult("new", 0, 10, 255, nullptr);
    fresh->add(200, entry_cand(1, shared));  // a string of the old result
    EXPECT_EQ(e.replace_result(fresh), 0);
    EXPECT_EQ(e.get_result(), fresh);
    EXPECT_STREQ(fresh->get_best_cand()->repString, "kept string");
    EXPECT_EQ(e.replace_result(fresh), 0);  // the same result again changes nothing
    EXPECT_EQ(e.get_result(), fresh);
}

TEST(TeraScanGraphEdge, MergeResultsByString) {
    Edge e(1, new TeraResult("q", 0, 10, 255, nullptr), 0, 0, 0);
    e.add_cand(170, entry_cand(5, "e"));
    TeraResult other("q", 0, 10, 255, nullptr);
    other.add(180, entry_cand(4, "d"));
    other.add(200, entry_cand(4, "d"));  // the same candidate: once, at its best
    other.add(150, entry_cand(6, "f"));
    EXPECT_EQ(e.merge_results(&other), 0);
    Hits got;
    for (const TeraCandGroup* g = e.get_result()->candGroups; g != nullptr; g = g->nextGroup)
        for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand)
            got.push_back({0, 1, g->candValue, c->entryNumber, c->repString});
    EXPECT_EQ(sorted(got), (Hits{{0, 1, 150, 6, "f"}, {0, 1, 170, 5, "e"}, {0, 1, 200, 4, "d"}}));
    EXPECT_EQ(other.num_cands(), 0);
}

TEST(TeraScanGraphNode, FreshNodeCopyAddAndDetach) {
    Node a;
    EXPECT_EQ(a.get_num_edges(), 0);
    EXPECT_EQ(a.get_first_edge(), nullptr);
    EXPECT_EQ(a.stateFlags, 0);
    EXPECT_EQ(a.get_char_position(), -1);
    Edge* first = new Edge(1, nullptr, 0, 0, 0);
    Edge* second = new Edge(2, nullptr, 0, 0, 0);
    EXPECT_EQ(a.add(first), 1);
    EXPECT_EQ(a.add(second), 1);
    EXPECT_EQ(a.get_first_edge(), second);  // newest first
    a.set_char_position(4);
    a.stateFlags = 3;

    Node b;
    b.copy(&a, false);
    EXPECT_EQ(b.get_num_edges(), 2);
    EXPECT_EQ(b.get_first_edge(), second);
    EXPECT_EQ(b.get_char_position(), 4);
    EXPECT_EQ(b.stateFlags, 3);
    EXPECT_EQ(a.get_num_edges(), 0);
    EXPECT_EQ(a.get_first_edge(), nullptr);

    Node c;
    c.copy(&b, true);  // shares the list: only one node may keep it
    EXPECT_EQ(c.get_first_edge(), second);
    EXPECT_EQ(b.get_first_edge(), second);
    Edge* list = c.detach_edge_list();
    EXPECT_EQ(list, second);
    EXPECT_EQ(c.get_num_edges(), 0);
    EXPECT_EQ(c.get_first_edge(), nullptr);
}

TEST(TeraScanGraphNode, AddAndDedupMergesByTargetAndOriginOnly) {
    Node n;
    Edge* kept = new Edge(2, new TeraResult("q", 0, 10, 255, nullptr), 7, 0, 0);
    kept->add_cand(200, entry_cand(1, "a"));
    n.add(kept);

    const struct {
        int target, origin, options, state;
        bool merges;
    } cases[] = {
        {2, 7, G::UNIFY_HITS, 4, true},  // options and state are not compared
        {2, 8, 0, 0, false},
        {3, 7, 0, 0, false},
    };
    int entry = 10;
    for (const auto& c : cases) {
        Edge* e = new Edge(c.target, new TeraResult("q", 0, 10, 255, nullptr), c.origin, c.options, c.state);
        e->add_cand(190, entry_cand(entry++, "b"));
        int before = n.get_num_edges();
        EXPECT_EQ(n.add_and_dedup(e), c.merges ? 0 : 1);
        EXPECT_EQ(n.get_num_edges(), before + (c.merges ? 0 : 1));
    }
    EXPECT_EQ(kept->get_result()->num_cands(), 2);

    // An edge without result is added even when a match exists.
    EXPECT_EQ(n.add_and_dedup(new Edge(2, nullptr, 7, 0, 0)), 1);
    // A match without result takes the new edge's result.
    Node m;
    Edge* empty = new Edge(1, nullptr, 0, 0, 0);
    m.add(empty);
    TeraResult* r = new TeraResult("q", 0, 10, 255, nullptr);
    EXPECT_EQ(m.add_and_dedup(new Edge(1, r, 0, 0, 0)), 0);
    EXPECT_EQ(empty->get_result(), r);
    EXPECT_EQ(m.get_num_edges(), 1);
}

TEST(TeraScanGraphNode, AddAndDedupKeepsARefusedMerge) {
    // A resolved result refuses unresolved candidates: nothing may be lost.
    Node n;
    TeraResult* resolved = new TeraResult("q", 0, 10, 255, nullptr);
    resolved->set_resolved();
    resolved->add(200, new TeraCand(static_cast<Large>(5), "r"));
    n.add(new Edge(1, resolved, 0, 0, 0));
    Edge* unresolved = new Edge(1, new TeraResult("q", 0, 10, 255, nullptr), 0, 0, 0);
    unresolved->add_cand(190, entry_cand(4, "u"));
    EXPECT_EQ(n.add_and_dedup(unresolved), 1);
    EXPECT_EQ(n.get_num_edges(), 2);
    EXPECT_EQ(unresolved->get_result()->num_cands(), 1);
}

// ---------------------------------------------------------------- lifetime

TEST(TeraScanGraph, HolderCounts) {
    G* g = new G(0, "q", 0, 10, 255, 0);
    EXPECT_EQ(g->incr_ref(), 1);
    EXPECT_EQ(g->incr_ref(), 2);
    EXPECT_EQ(g->decr_ref(), 1);
    EXPECT_EQ(g->unref(), 0);  // lowered, not deleted
    EXPECT_EQ(g->refCount, 0);
    g->unref();  // the last holder deletes (leak check)
}

// ---------------------------------------------------------------- whole-graph reading

namespace {

// Nodes 0..3; edges 0-1 (origin 1), 0-2 (origin 2), 1-3 (origin 1) and an
// edge hung on the last node by hand (origin 1).
struct FourNodes {
    FourNodes() : g(0, "abcdef", 0, 10, 255, 1) {
        g.init(4);
        e01 = g.create_edge(0, 1, "a", 1, 0, 0);
        e02 = g.create_edge(0, 2, "ab", 2, 0, 0);
        e13 = g.create_edge(1, 3, "bcd", 1, 0, 0);
        last = new Edge(3, new TeraResult("z", 0, 10, 255, nullptr), 1, 0, 0);
        g.get_node(3)->add(last);
        e01->add_cand(200, new TeraCand(static_cast<Large>(11), "aa"));
        e01->add_cand(180, new TeraCand(2, nullptr, "ab"));
        e02->add_cand(240, new TeraCand(3, nullptr, "abc"));
        e13->add_cand(210, new TeraCand(static_cast<Large>(13), "bcd"));
        last->add_cand(250, new TeraCand(9, nullptr, "zz"));
    }
    G g;
    Edge* e01;
    Edge* e02;
    Edge* e13;
    Edge* last;
};

}  // namespace

TEST(TeraScanGraph, CountsSkipOrVisitTheLastNode) {
    FourNodes f;
    EXPECT_EQ(f.g.get_num_candidates(), 4);          // the last node's edge is skipped
    EXPECT_EQ(f.g.get_num_infos(), 1 + 2 + 3 + 1 + 9);  // every node
    EXPECT_EQ(f.g.get_max_value(1), 210);
    EXPECT_EQ(f.g.get_max_value(2), 240);
    EXPECT_EQ(f.g.get_max_value(5), 0);
}

TEST(TeraScanGraph, MinValueOfAnOriginIgnoresZeroAnd255) {
    G g(0, "abc", 0, 10, 255, 0);
    g.init(3);
    const struct {
        int from, to, origin, min;
    } edges[] = {{0, 1, 1, 0}, {0, 2, 1, 255}, {1, 2, 1, 170}, {0, 1, 2, 140}, {1, 2, 1, 190}};
    for (const auto& e : edges)
        g.create_edge(e.from, e.to, "x", e.origin, 0, 0)->get_result()->set_min_value(e.min);
    EXPECT_EQ(g.get_min_value(1), 170);
    EXPECT_EQ(g.get_min_value(2), 140);
    EXPECT_EQ(g.get_min_value(3), 255);
    G small(0, "abc", 0, 10, 255, 0);
    small.init(1);
    EXPECT_EQ(small.get_min_value(0), 255);
}

TEST(TeraScanGraph, OrderingTurnsEveryResultOnce) {
    FourNodes f;
    EXPECT_EQ(f.g.low_first(), 0);  // not high first: nothing happens
    EXPECT_EQ(group_quals(f.e01->get_result()), (std::vector<int>{180, 200}));
    EXPECT_EQ(f.g.high_first(), 0);
    EXPECT_TRUE(f.g.is_high_first());
    EXPECT_EQ(group_quals(f.e01->get_result()), (std::vector<int>{200, 180}));
    EXPECT_TRUE(f.last->get_result()->is_high_first());
    f.e01->get_result()->low_first();  // turned back behind the graph's back
    EXPECT_EQ(f.g.high_first(), 0);    // already high first: nothing happens
    EXPECT_EQ(group_quals(f.e01->get_result()), (std::vector<int>{180, 200}));
    f.e01->get_result()->high_first();
    EXPECT_EQ(f.g.low_first(), 0);
    EXPECT_FALSE(f.g.is_high_first());
    EXPECT_EQ(group_quals(f.e01->get_result()), (std::vector<int>{180, 200}));
    EXPECT_FALSE(f.e13->get_result()->is_high_first());
}

TEST(TeraScanGraph, NextValueAndExactMatches) {
    G g(0, "abc", 0, 10, 255, 0);
    g.init(2);
    Edge* e = g.create_edge(0, 1, "abc", 0, 0, 0);
    e->add_cand(255, entry_cand(1, "abc"));
    e->add_cand(255, entry_cand(2, "abd"));
    EXPECT_EQ(g.set_next_value(77), 0);
    EXPECT_EQ(e->get_result()->next_value(), 77);
    EXPECT_EQ(g.force_exact(), 0);
    EXPECT_EQ(hits_of(g), (Hits{{0, 1, 254, 2, "abd"}, {0, 1, 255, 1, "abc"}}));
}

TEST(TeraScanGraph, PrintListsTheResultsOfAllButTheLastNode) {
    FourNodes f;
    zod_test::CollectReporter rep;
    EXPECT_EQ(f.g.print(&rep, "name"), 0);
    const std::string head = " min_value=128 max_dist=255 num_cands=10 is_artificial=false is_unreliable=false>\n";
    const std::string expected =
        // node 0, newest edge first: 0-2, then 0-1
        "<result source=\"name\" query=\"ab\"" + head +
        "\t<group qual=240 num=1>\n"
        "\t\t<cand string=\"abc\" num=3 infos=NULL />\n"
        "\t\t<warnings num_no_string=0 num_no_infos=1 />\n"
        "\t</group>\n"
        "</result>\n"
        "<result source=\"name\" query=\"a\"" + head +
        "\t<group qual=180 num=1>\n"
        "\t\t<cand string=\"ab\" num=2 infos=NULL />\n"
        "\t\t<warnings num_no_string=0 num_no_infos=1 />\n"
        "\t</group>\n"
        "\t<group qual=200 num=1>\n"
        "\t\t<cand string=\"aa\" infos_ok=true num=1 infos={11} />\n"
        "\t</group>\n"
        "</result>\n"
        "<result source=\"name\" query=\"bcd\"" + head +
        "\t<group qual=210 num=1>\n"
        "\t\t<cand string=\"bcd\" infos_ok=true num=1 infos={13} />\n"
        "\t</group>\n"
        "</result>\n";
    EXPECT_EQ(rep.joined(), expected);

    zod_test::CollectReporter none;
    G empty(0, "q", 0, 10, 255, 0);
    EXPECT_EQ(empty.print(&none, "x"), 0);
    EXPECT_TRUE(none.texts.empty());
}
