// Scan graphs: merging graphs over one query (by positions, by touched
// positions, by identical layouts), node insertion, removal and merging,
// removal of empty edges and nodes, re-cutting along a new split, and
// collapsing into one result or one query.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_scan_split.h"
#include "kernel/tera/test/tera_scan_graph_support.h"
#include "kernel/tera/test/tera_test_maps.h"
#include "kernel/zod/test/zod_test_support.h"

using namespace tera_graph_test;

namespace {

typedef TeraScanGraph G;
typedef std::vector<int> V;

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

// Adds candidate (entry, string) at quality q to the edge from..to of origin.
void put(G* g, int from, int to, int q, int entry, const char* s, int origin = 0) {
    Edge* e = g->get_edge(from, to, origin, 0, 0);
    if (e == nullptr)
        e = g->create_edge(from, to, s, origin, 0, 0);
    ASSERT_NE(e, nullptr) << from << "-" << to;
    e->add_cand(q, entry_cand(entry, s));
}

// A query object that answers one fixed quality.
class FixedQuery : public TeraQuery {
public:
    explicit FixedQuery(int q) : answer(q) {}
    using TeraQuery::compare;
    int compare(const char*) override { return answer; }
    int answer;
};

}  // namespace

// ---------------------------------------------------------------- merge_graph

TEST(TeraScanGraphMerge, MergeGraphJoinsPositionsAndEqualEdges) {
    const char* q = "abcd efgh";
    G* a = graph_at({0, 9}, q);
    G* b = graph_at({0, 4, 9}, q);
    put(a, 0, 1, 200, 1, "one");
    put(b, 0, 2, 220, 2, "two");  // 0-9 in both, same origin
    put(b, 0, 1, 210, 3, "three");
    put(b, 1, 2, 230, 4, "four");
    EXPECT_EQ(a->merge_graph(b), 0);  // b is deleted (leak check)
    EXPECT_EQ(positions_of(*a), (V{0, 4, 9}));
    EXPECT_EQ(a->get_node(0)->get_num_edges(), 2);
    EXPECT_EQ(hits_of(*a), (Hits{{0, 1, 210, 3, "three"}, {0, 2, 200, 1, "one"}, {0, 2, 220, 2, "two"},
                                 {1, 2, 230, 4, "four"}}));
    a->unref();
}

TEST(TeraScanGraphMerge, MergeGraphKeepsEveryNodeAndEdgeOfOtherOrigins) {
    const char* q = "0123456789";
    G* a = graph_at({0, 3, 7, 10}, q);
    G* b = graph_at({0, 5, 7, 10}, q);
    put(a, 1, 3, 200, 1, "a13");
    put(b, 1, 3, 200, 2, "b13", 4);
    put(b, 0, 2, 200, 3, "b02");
    a->merge_graph(b);
    EXPECT_EQ(positions_of(*a), (V{0, 3, 5, 7, 10}));
    EXPECT_EQ(hits_of(*a), (Hits{{0, 3, 200, 3, "b02"}, {1, 4, 200, 1, "a13"}, {2, 4, 200, 2, "b13"}}));
    a->unref();
}

TEST(TeraScanGraphMerge, MergeGraphWithEmptyGraphs) {
    const char* q = "abc";
    G* a = graph_at({0, 3}, q, G::ADD_LITERAL_MATCH);
    put(a, 0, 1, 200, 1, "x");
    a->merge_graph(new G(0, q, 0, 10, 255, 0));  // only released
    EXPECT_EQ(hits_of(*a), (Hits{{0, 1, 200, 1, "x"}}));
    EXPECT_TRUE(a->has_literal_matches());

    G* empty = new G(0, q, 0, 10, 255, 0);
    a->set_resolved();
    empty->merge_graph(a);  // takes over nodes, options and state
    EXPECT_EQ(positions_of(*empty), (V{0, 3}));
    EXPECT_TRUE(empty->has_literal_matches());
    EXPECT_TRUE(empty->has_char_positions());
    EXPECT_TRUE(empty->is_resolved());
    EXPECT_EQ(hits_of(*empty), (Hits{{0, 1, 200, 1, "x"}}));
    EXPECT_EQ(G::merge_graphs(nullptr, empty), empty);
    EXPECT_EQ(G::merge_graphs(empty, nullptr), empty);
    empty->unref();
}

TEST(TeraScanGraphMerge, OptionsAndStateOfBoth) {
    const struct {
        int a_opts, b_opts;
        bool literal;
    } cases[] = {{G::ADD_LITERAL_MATCH, G::ADD_LITERAL_MATCH, true},
                 {G::ADD_LITERAL_MATCH, 0, false},
                 {0, G::ADD_LITERAL_MATCH, false}};
    for (const auto& c : cases) {
        G* a = graph_at({0, 2}, "ab", c.a_opts);
        G* b = graph_at({0, 1, 2}, "ab", c.b_opts);
        a->set_resolved();
        a->merge_graph(b);
        EXPECT_EQ(a->has_literal_matches(), c.literal);
        EXPECT_FALSE(a->is_resolved());
        EXPECT_TRUE(a->has_char_positions());
        a->unref();
    }
}

TEST(TeraScanGraphMerge, ConsumedGraphWithAnotherHolderStays) {
    G* a = graph_at({0, 2}, "ab");
    G* b = graph_at({0, 1, 2}, "ab");
    put(b, 0, 1, 200, 1, "x");
    b->incr_ref();
    G::merge_graphs(a, b);
    EXPECT_EQ(b->refCount, 0);
    EXPECT_TRUE(spans_of(*b).empty());  // its edges moved
    EXPECT_EQ(hits_of(*a), (Hits{{0, 1, 200, 1, "x"}}));
    b->unref();
    a->unref();
}

// ---------------------------------------------------------------- merge_nodes(other)

TEST(TeraScanGraphMerge, MergeNodesKeepsTouchedPositionsAndBothEnds) {
    const char* q = "0123456789";
    G* a = graph_at({0, 3, 8}, q);
    G* b = graph_at({0, 5, 8}, q);
    put(a, 1, 2, 200, 1, "a");
    put(b, 1, 2, 210, 2, "b");
    EXPECT_EQ(a->merge_nodes(b), 5);
    EXPECT_EQ(positions_of(*a), (V{0, 3, 5, 8, 10}));
    EXPECT_EQ(hits_of(*a), (Hits{{1, 3, 200, 1, "a"}, {2, 3, 210, 2, "b"}}));
    a->unref();
}

TEST(TeraScanGraphMerge, MergeNodesRoomForAddedEnds) {
    // Every node of both graphs is touched and neither reaches 0 or the end:
    // the combined list is longer than both node lists together.
    const char* q = "0123456789ab";
    G* a = graph_at({3, 5}, q);
    G* b = graph_at({7, 9}, q);
    put(a, 0, 1, 200, 1, "a");
    put(b, 0, 1, 200, 2, "b");
    EXPECT_EQ(a->merge_nodes(b), 6);
    EXPECT_EQ(positions_of(*a), (V{0, 3, 5, 7, 9, 12}));
    EXPECT_EQ(hits_of(*a), (Hits{{1, 2, 200, 1, "a"}, {3, 4, 200, 2, "b"}}));
    a->unref();
}

TEST(TeraScanGraphMerge, MergeNodesDropsUntouchedAndJoinsEqualEdges) {
    const char* q = "0123456789";
    G* a = graph_at({0, 2, 4, 10}, q);
    G* b = graph_at({0, 4, 6, 10}, q);
    put(a, 0, 2, 200, 1, "a");  // 0-4: node 2 untouched
    put(b, 0, 1, 220, 2, "b");  // 0-4 as well
    put(b, 1, 3, 230, 3, "c");  // 4-10; node 6 untouched
    int before = a->get_options();
    EXPECT_EQ(a->merge_nodes(b), 3);
    EXPECT_EQ(positions_of(*a), (V{0, 4, 10}));
    EXPECT_EQ(a->get_node(0)->get_num_edges(), 1);
    EXPECT_EQ(hits_of(*a), (Hits{{0, 1, 200, 1, "a"}, {0, 1, 220, 2, "b"}, {1, 2, 230, 3, "c"}}));
    EXPECT_EQ(a->get_options(), before);
    a->unref();
}

TEST(TeraScanGraphMerge, MergeNodesWithEmptyGraphs) {
    G* a = graph_at({0, 3}, "abc");
    put(a, 0, 1, 200, 1, "x");
    EXPECT_EQ(a->merge_nodes(nullptr), 2);
    EXPECT_EQ(a->merge_nodes(new G(0, "abc", 0, 10, 255, 0)), 2);
    G* empty = new G(0, "abc", 0, 10, 255, 0);
    EXPECT_EQ(empty->merge_nodes(a), 2);
    EXPECT_EQ(hits_of(*empty), (Hits{{0, 1, 200, 1, "x"}}));
    empty->unref();
}

// ---------------------------------------------------------------- merge_edges

TEST(TeraScanGraphMerge, MergeEdgesOfTheSameLayout) {
    G* a = graph_at({0, 2, 4}, "abcd");
    G* b = graph_at({0, 2, 4}, "abcd");
    put(a, 0, 1, 200, 1, "a");
    put(b, 0, 1, 210, 2, "b");  // equal edge: merged
    put(b, 1, 2, 220, 3, "c");  // moves
    EXPECT_EQ(a->merge_edges(b), a);
    EXPECT_EQ(spans_of(*a), (Spans{{0, 1}, {1, 2}}));
    EXPECT_EQ(hits_of(*a), (Hits{{0, 1, 200, 1, "a"}, {0, 1, 210, 2, "b"}, {1, 2, 220, 3, "c"}}));
    EXPECT_TRUE(spans_of(*b).empty());
    b->unref();

    // Edges that do not fit this layout stay with their graph.
    G* wide = graph_at({0, 1, 2, 3, 4}, "abcd");
    put(wide, 1, 4, 200, 4, "d");
    put(wide, 0, 2, 200, 5, "e");
    a->merge_edges(wide);
    EXPECT_EQ(spans_of(*wide), (Spans{{1, 4}}));
    EXPECT_EQ(hits_of(*a).size(), 4u);
    wide->unref();
    a->unref();
}

// ---------------------------------------------------------------- restructuring

TEST(TeraScanGraphMerge, InsertNode) {
    G* g = graph_at({0, 5, 10}, "0123456789");
    put(g, 0, 1, 200, 1, "a");
    put(g, 0, 2, 200, 2, "b");
    put(g, 1, 2, 200, 3, "c");
    EXPECT_EQ(g->insert_node(5), 1);  // before the node at an equal position
    EXPECT_EQ(positions_of(*g), (V{0, 5, 5, 10}));
    EXPECT_EQ(hits_of(*g), (Hits{{0, 2, 200, 1, "a"}, {0, 3, 200, 2, "b"}, {2, 3, 200, 3, "c"}}));
    EXPECT_EQ(g->insert_node(20), 4);  // after every node
    EXPECT_EQ(g->insert_node(-3), 1);  // node 0 keeps its place
    EXPECT_EQ(positions_of(*g), (V{0, -3, 5, 5, 10, 20}));
    g->unref();

    G* one = graph_at({4}, "abcd");
    EXPECT_EQ(one->insert_node(0), 1);
    EXPECT_EQ(positions_of(*one), (V{4, 0}));
    one->unref();
    G none(0, "x", 0, 10, 255, 0);
    EXPECT_EQ(none.insert_node(1), -1);
}

TEST(TeraScanGraphMerge, RemoveNode) {
    G* g = graph_at({0, 3, 6}, "abcdef");
    put(g, 0, 1, 200, 1, "a");
    put(g, 0, 2, 210, 2, "b");
    put(g, 1, 2, 220, 3, "c");
    EXPECT_EQ(g->remove_node(1), 2);
    EXPECT_EQ(positions_of(*g), (V{0, 6}));
    EXPECT_EQ(hits_of(*g), (Hits{{0, 1, 210, 2, "b"}}));
    EXPECT_EQ(g->remove_node(2), -1);
    EXPECT_EQ(g->remove_node(-1), -1);
    g->unref();
}

TEST(TeraScanGraphMerge, RemoveNodeReversesKeptEdges) {
    G* g = graph_at({0, 1, 2, 3}, "abc");
    put(g, 0, 2, 200, 1, "a");
    put(g, 0, 3, 200, 2, "b");
    EXPECT_EQ(spans_of(*g), (Spans{{0, 3}, {0, 2}}));
    g->remove_node(1);
    EXPECT_EQ(spans_of(*g), (Spans{{0, 1}, {0, 2}}));
    g->unref();
}

TEST(TeraScanGraphMerge, MergeTwoNodes) {
    G* g = graph_at({0, 1, 2, 3, 4}, "abcd");
    put(g, 0, 1, 200, 1, "to-i");
    put(g, 1, 4, 210, 2, "from-i-far");
    put(g, 1, 3, 220, 3, "from-i-to-j");
    put(g, 1, 2, 230, 4, "from-i-inside");
    put(g, 2, 3, 240, 5, "inside");
    put(g, 3, 4, 250, 6, "from-j");
    EXPECT_EQ(g->merge_nodes(3, 1), 4);
    EXPECT_EQ(positions_of(*g), (V{0, 2, 3, 4}));
    // Edges of node 1 that would end at or before its new place are gone.
    EXPECT_EQ(hits_of(*g), (Hits{{0, 2, 200, 1, "to-i"}, {1, 2, 240, 5, "inside"}, {2, 3, 210, 2, "from-i-far"},
                                 {2, 3, 250, 6, "from-j"}}));
    EXPECT_EQ(g->merge_nodes(2, 2), 4);
    EXPECT_EQ(g->merge_nodes(0, 9), -1);
    g->unref();
}

TEST(TeraScanGraphMerge, MergeTwoNodesJoinsEqualEdges) {
    G* g = graph_at({0, 1, 2, 3}, "abc");
    put(g, 1, 3, 200, 1, "a");
    put(g, 2, 3, 210, 2, "b");
    EXPECT_EQ(g->merge_nodes(1, 2), 3);
    EXPECT_EQ(g->get_node(1)->get_num_edges(), 1);
    EXPECT_EQ(hits_of(*g), (Hits{{1, 2, 200, 1, "a"}, {1, 2, 210, 2, "b"}}));
    g->unref();
}

TEST(TeraScanGraphMerge, RemoveEmptyEdges) {
    G* g = graph_at({0, 1, 2}, "ab");
    put(g, 0, 1, 200, 1, "a");
    g->create_edge(0, 2, "x", 0, 0, 0);
    g->get_node(1)->add(new Edge(2, nullptr, 0, 0, 0));
    EXPECT_EQ(g->remove_empty_edges(), 2);
    EXPECT_EQ(spans_of(*g), (Spans{{0, 1}}));
    EXPECT_EQ(g->get_node(1)->get_num_edges(), 0);
    EXPECT_EQ(g->remove_empty_edges(), 0);
    g->unref();
}

TEST(TeraScanGraphMerge, RemoveEmptyNodes) {
    const struct {
        const char* name;
        V positions;
        Spans edges;
        int first;
        V kept;
        Spans after;
    } cases[] = {
        {"inner empty nodes go", {0, 1, 2, 3, 4}, {{0, 2}, {2, 4}}, 0, {0, 2, 4}, {{0, 1}, {1, 2}}},
        {"node 1 below first", {0, 1, 2, 3, 4}, {{0, 2}, {2, 4}}, 2, {0, 1, 2, 4}, {{0, 2}, {2, 3}}},
        {"ends stay", {0, 1, 2}, {{1, 2}}, 0, {0, 1, 2}, {{1, 2}}},
        {"ends stay empty", {0, 1, 2, 3}, {{1, 2}}, 0, {0, 1, 2, 3}, {{1, 2}}},
        {"two nodes", {0, 5}, {}, 0, {0, 5}, {}},
        {"reached only", {0, 1, 2, 3}, {{0, 2}, {0, 3}}, 0, {0, 2, 3}, {{0, 2}, {0, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        G* g = graph_at(c.positions, "0123456789");
        for (const auto& [from, to] : c.edges)
            put(g, from, to, 200, from * 10 + to, "s");
        EXPECT_EQ(g->remove_empty_nodes(c.first), static_cast<int>(c.kept.size()));
        EXPECT_EQ(positions_of(*g), c.kept);
        EXPECT_EQ(spans_of(*g), c.after);
        g->unref();
    }
    G* one = graph_at({4}, "abcd");
    one->get_node(0)->add(new Edge(1, nullptr, 0, 0, 0));
    EXPECT_EQ(one->remove_empty_nodes(0), 2);
    EXPECT_EQ(positions_of(*one), (V{4, 4}));
    EXPECT_EQ(one->get_node(0)->get_num_edges(), 1);
    one->unref();
    G none(0, "x", 0, 10, 255, 0);
    EXPECT_EQ(none.remove_empty_nodes(0), 0);
}

TEST(TeraScanGraphMerge, PruneKeepsEdgesBetweenNewNodes) {
    // "ab cd ef" cut at 0, 3, 6, 8; the old graph also had nodes at 1 and 5.
    TeraSplitResult split("ab cd ef", 0, &letter_map(), nullptr, nullptr);
    ASSERT_EQ(split.numNodes, 4);
    G* g = graph_at({0, 1, 3, 5, 6, 8}, split.litStr, G::ORIGINAL_EDGES);
    put(g, 0, 2, 200, 1, "0-3", 5);
    put(g, 2, 5, 210, 2, "3-8");
    put(g, 1, 2, 220, 3, "1-3");
    put(g, 2, 3, 230, 4, "3-5");
    put(g, 0, 1, 240, 5, "0-1");
    EXPECT_EQ(g->prune(&split), 0);
    EXPECT_EQ(positions_of(*g), (V{0, 3, 6, 8}));
    EXPECT_EQ(hits_of(*g), (Hits{{0, 1, 200, 1, "0-3"}, {1, 3, 210, 2, "3-8"}}));
    // The literal edges of the new cut came with the new nodes.
    EXPECT_NE(g->get_edge(0, 1, 0, 0, 0), nullptr);
    EXPECT_NE(g->get_edge(2, 3, 0, 0, 0), nullptr);
    EXPECT_STREQ(g->get_edge(2, 3, 0, 0, 0)->get_query(), "ef");
    g->unref();
}

TEST(TeraScanGraphMerge, PruneFailures) {
    TeraSplitResult split("ab cd", 0, &letter_map(), nullptr, nullptr);
    G no_pos(0, "ab cd", 0, 10, 255, 0);
    no_pos.init(2);
    EXPECT_EQ(no_pos.prune(&split), -1);
    G no_nodes(G::CHAR_POSITIONS, "ab cd", 0, 10, 255, 0);
    EXPECT_EQ(no_nodes.prune(&split), -1);
    G* g = graph_at({0, 5}, "ab cd");
    put(g, 0, 1, 200, 1, "x");
    zod_test::ScopedCollect out;
    EXPECT_EQ(g->prune(nullptr), -1);  // reported; the graph stays as it was
    EXPECT_TRUE(out.collect.has("ERROR in init(split_res)"));
    EXPECT_EQ(positions_of(*g), (V{0, 5}));
    EXPECT_EQ(hits_of(*g), (Hits{{0, 1, 200, 1, "x"}}));
    g->unref();
}

TEST(TeraScanGraphMerge, InitFromOther) {
    TeraSplitResult split("ab cd ef", 0, &letter_map(), nullptr, nullptr);
    G other(G::ORIGINAL_EDGES, split.litStr, 0, 10, 255, 6);
    other.init(&split, 6, 0);
    put(&other, 0, 2, 200, 1, "abcd", 6);
    other.create_edge(1, 2, "newer", 6, 0, 0);
    G g(0, split.litStr, 150, 10, 255, 0);
    EXPECT_EQ(g.init_from_other(&other), 4);
    EXPECT_EQ(g.get_default_origin_id(), 6);
    EXPECT_TRUE(g.has_char_positions());
    EXPECT_TRUE(g.has_original_edges());
    EXPECT_EQ(positions_of(g), (V{0, 3, 6, 8}));
    EXPECT_EQ(spans_of(g), (Spans{{0, 1}, {1, 2}, {2, 3}}));
    EXPECT_STREQ(g.get_edge(1, 2, 6, 0, 0)->get_query(), "newer");
    EXPECT_EQ(g.get_edge(1, 2, 6, 0, 0)->get_result()->get_min_value(), 150);
    EXPECT_EQ(g.init_from_other(&other), -1);

    G plain_other(0, "xy", 0, 10, 255, 1);
    plain_other.init(2);
    G plain(0, "xy", 0, 10, 255, 0);
    EXPECT_EQ(plain.init_from_other(&plain_other), 2);
    EXPECT_FALSE(plain.has_char_positions());
    EXPECT_TRUE(spans_of(plain).empty());
}

// ---------------------------------------------------------------- collapsing

TEST(TeraScanGraphMerge, MergeToResult) {
    G* g = graph_at({0, 2, 4}, "abcd");
    put(g, 0, 1, 200, 1, "a");
    put(g, 0, 2, 210, 2, "b");
    put(g, 1, 2, 220, 1, "a");  // the same candidate again
    put(g, 1, 2, 190, 3, "c");
    TeraResult* r = g->merge_to_result();
    ASSERT_NE(r, nullptr);
    // The first edge visited (node 0, newest: 0-2) gives its result.
    EXPECT_EQ(g->get_edge(0, 2, 0, 0, 0)->get_result(), nullptr);
    g->unref();  // the result outlives the graph
    EXPECT_EQ(r->num_cands(), 3);  // "a" of 0-1 and 1-2 joined at its best
    r->high_first();
    EXPECT_EQ(r->get_best_cand()->entryNumber, 1);
    delete r;

    G* empty = graph_at({0, 2}, "ab");
    EXPECT_EQ(empty->merge_to_result(), nullptr);
    empty->unref();
}

TEST(TeraScanGraphMerge, MergeIntoResult) {
    G* g = graph_at({0, 2, 4}, "abcd");
    put(g, 0, 1, 200, 1, "a");
    put(g, 1, 2, 210, 2, "b");
    g->create_edge(0, 2, "none", 0, 0, 0);
    TeraResult into("q", 0, 100, 255, nullptr);
    EXPECT_EQ(g->merge_into_result(&into), 2);
    EXPECT_EQ(into.num_cands(), 2);
    EXPECT_EQ(g->merge_into_result(&into), 0);  // the edges are empty now
    EXPECT_EQ(g->merge_into_result(nullptr), -1);
    g->unref();
    G* one = graph_at({0}, "x");
    EXPECT_EQ(one->merge_into_result(&into), -1);
    one->unref();
}

TEST(TeraScanGraphMerge, MergedQuery) {
    G* g = graph_at({0, 2, 4}, "abcd");
    TeraQuery* none = g->create_merged_query();
    EXPECT_EQ(none->compare("ab"), 0);
    none->unref();

    FixedQuery* q1 = new FixedQuery(120);
    g->create_edge(0, 1, "ab", 0, 0, 0)->get_result()->add_query(q1, 0);
    TeraQuery* one = g->create_merged_query();
    EXPECT_EQ(one, q1);
    EXPECT_EQ(q1->refCount, 1);
    one->unref();

    FixedQuery* q2 = new FixedQuery(180);
    g->create_edge(1, 2, "cd", 0, 0, 0)->get_result()->add_query(q2, 0);
    FixedQuery* q_last = new FixedQuery(250);  // on the last node: not collected
    Edge* last = new Edge(3, new TeraResult("x", 0, 10, 255, q_last), 0, 0, 0);
    g->get_node(2)->add(last);
    TeraQuery* both = g->create_merged_query();
    EXPECT_NE(both, q1);
    EXPECT_EQ(both->compare("ab"), 180);
    EXPECT_EQ(q1->refCount, 1);
    EXPECT_EQ(q_last->refCount, 0);
    both->unref();
    g->unref();

    G* single = graph_at({0}, "x");
    TeraQuery* f = single->create_merged_query();
    EXPECT_EQ(f->compare(static_cast<Large>(3)), 0);
    f->unref();
    single->unref();
}

// ---------------------------------------------------------------- node edge lists

TEST(TeraScanGraphMerge, MergeEdgeListsOfNodes) {
    Node empty_source;
    Node target;
    EXPECT_EQ(target.merge_egde_list(&empty_source, 3), 0);

    Node source;
    Edge* s1 = new Edge(1, nullptr, 0, 0, 0);
    Edge* s2 = new Edge(2, nullptr, 0, 0, 0);
    source.add(s1);
    source.add(s2);
    EXPECT_EQ(target.merge_egde_list(&source, 3), 1);
    EXPECT_EQ(target.get_num_edges(), 2);
    EXPECT_EQ(source.get_num_edges(), 0);
    EXPECT_EQ(s1->get_target(), 4);
    EXPECT_EQ(s2->get_target(), 5);

    Node more;
    Edge* m1 = new Edge(1, new TeraResult("q", 0, 10, 255, nullptr), 0, 0, 0);  // meets s1 (no result)
    m1->add_cand(200, entry_cand(1, "a"));
    TeraResult* m1_result = m1->get_result();
    more.add(m1);
    more.add(new Edge(1, nullptr, 9, 0, 0));  // other origin
    more.add(new Edge(2, nullptr, 0, 0, 0));  // meets s2, nothing to merge
    EXPECT_EQ(target.merge_egde_list(&more, 3), 1);
    EXPECT_EQ(target.get_num_edges(), 3);
    EXPECT_EQ(s1->get_result(), m1_result);
}
