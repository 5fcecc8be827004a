// Scan graphs: folding a phonetic graph into the literal one, over the same
// node layout (blending, consuming and moving literal candidates, pure
// phonetic candidates, literal matches, weight clamping, the counts of the
// re-evaluation, graphs of more than 256 nodes) and over its own layout
// (edge by edge, nodes matched by position).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_word.h"
#include "kernel/tera/test/tera_scan_graph_support.h"
#include "kernel/tera/test/tera_test_maps.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_mem_point.h"
#include "kernel/zod/zod_time.h"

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

TeraEval::Eval* eval_fn() {
    return TeraEval::get_model_func(TeraEval::MAXIMUM, 0);
}

// The stored strings of the literal entries.
const std::vector<std::string> kEntries = {"", "abc", "abd", "bad", "cab", "dead", "face", "fade", "hedge", "bag"};

GetString entry_strings() {
    return [](unsigned e, ZodAttach* at) -> const char* {
        return e < kEntries.size() ? at->attach(kEntries[e].c_str()) : nullptr;
    };
}

// The literal quality of an entry's string against a query text.
int literal(const char* query, int entry) {
    TeraWord w(query, &letter_map(), true);
    return w.leven(kEntries[entry].c_str(), eval_fn(), 0);
}

int blend(int o, int p, int w) {
    return TeraEval::phone_eval(o, p, w);
}

// Puts a literal entry candidate (string of the entry) on from..to.
void lit(G* g, int from, int to, int q, int entry) {
    edge(g, from, to, g->get_literal_string(from, to))->add_cand(q, entry_cand(entry, kEntries[entry].c_str()));
}

// Puts a phonetic candidate listing literal entries on from..to.
void phon(G* g, int from, int to, int q, const std::vector<Large>& entries) {
    Large* ids = static_cast<Large*>(g->alloc(entries.size() * sizeof(Large)));
    for (size_t i = 0; i < entries.size(); ++i)
        ids[i] = entries[i];
    edge(g, from, to)->add_cand(q, new TeraCand(static_cast<int>(entries.size()), ids, "code"));
}

// "abc bad fade": nodes at 0, 4, 8, 12.
const char* kQuery = "abc bad fade";
G* literal_graph(int opts = 0) {
    return graph_at({0, 4, 8, 12}, kQuery, opts);
}

std::string s(int entry) {
    return kEntries[entry];
}

// Time analysis switched on for one test, its messages read back.
class Recording {
public:
    Recording() {
        time_analysis_reset(0);
        time_analysis_switch(1, 0);
    }
    ~Recording() {
        time_analysis_switch(0, 0);
        time_analysis_reset(0);
    }
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        ZodMemPoint* head = time_analysis_fetch(0);
        for (ZodMemPoint* p = head; p; p = p->get_next(0))
            out.push_back(p->get_comment() ? p->get_comment() : "");
        if (head)
            ZodMemPoint::remove(head);
        return out;
    }
};

bool has(const std::vector<std::string>& v, const std::string& text) {
    for (const std::string& t : v)
        if (t == text)
            return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------- same node layout

TEST(TeraScanGraphPhone, BlendsFoundAndUnfoundLiteralCandidates) {
    G* g = literal_graph();
    lit(g, 0, 1, 230, 1);
    lit(g, 0, 1, 200, 2);
    G* p = literal_graph();
    phon(p, 0, 1, 240, {1});
    EXPECT_EQ(g->add_phonetic(p, entry_strings(), 60, 255, eval_fn(), &letter_map()), 0);
    EXPECT_EQ(hits_of(*g), sorted({{0, 1, blend(230, 240, 60), 1, s(1)}, {0, 1, blend(200, 0, 60), 2, s(2)}}));
    // The phonetic graph is left as it was.
    EXPECT_EQ(hits_of(*p), (Hits{{0, 1, 240, 1, "code"}}));
    p->unref();
    g->unref();
}

TEST(TeraScanGraphPhone, WithoutPhoneticGraphEveryCandidateGetsZero) {
    G* g = literal_graph();
    lit(g, 1, 2, 210, 3);
    EXPECT_EQ(g->add_phonetic(nullptr, entry_strings(), 30, 0, eval_fn(), &letter_map()), 0);
    EXPECT_EQ(hits_of(*g), (Hits{{1, 2, blend(210, 0, 30), 3, s(3)}}));
    g->unref();
}

TEST(TeraScanGraphPhone, LongerPhoneticSpanMovesAndConsumes) {
    const struct {
        const char* name;
        bool longer_edge_first;  // 0-2 exists and is visited after 0-1
    } cases[] = {{"0-2 created on the way", false}, {"0-2 exists, visited later", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        G* g = literal_graph();
        if (c.longer_edge_first)
            lit(g, 0, 2, 190, 4);
        lit(g, 0, 1, 230, 1);
        G* p = literal_graph();
        phon(p, 0, 2, 245, {1});
        EXPECT_EQ(g->add_phonetic(p, entry_strings(), 50, 0, eval_fn(), &letter_map()), 0);
        Hits want = {{0, 2, blend(230, 245, 50), 1, s(1)}};  // blended once, not again on 0-2
        if (c.longer_edge_first)
            want.push_back({0, 2, blend(190, 0, 50), 4, s(4)});
        EXPECT_EQ(hits_of(*g), sorted(want));  // no pure phonetic copy of entry 1
        const Edge* moved = g->get_edge(0, 2, 0, 0, 0);
        ASSERT_NE(moved, nullptr);
        if (!c.longer_edge_first) {
            EXPECT_STREQ(moved->get_query(), "abc ");  // the query of the edge it came from
        }
        EXPECT_TRUE(g->get_edge(0, 1, 0, 0, 0)->is_empty());
        p->unref();
        g->unref();
    }
}

TEST(TeraScanGraphPhone, PhoneticHitElsewhereDoesNotConsume) {
    G* g = literal_graph();
    lit(g, 0, 1, 230, 3);
    G* p = literal_graph();
    phon(p, 1, 2, 240, {3});
    EXPECT_EQ(g->add_phonetic(p, entry_strings(), 50, 0, eval_fn(), &letter_map()), 0);
    int pure = blend(literal("bad ", 3), 240, 50);
    EXPECT_EQ(hits_of(*g), sorted({{0, 1, blend(230, 240, 50), 3, s(3)}, {1, 2, pure, 3, s(3)}}));
    p->unref();
    g->unref();
}

TEST(TeraScanGraphPhone, BestPhoneticHitPerEntry) {
    G* g = literal_graph();
    lit(g, 0, 1, 220, 1);
    G* p = literal_graph();
    phon(p, 0, 1, 200, {1, 2});
    phon(p, 2, 3, 200, {1});  // equal quality later: replaces
    phon(p, 1, 2, 150, {2});  // worse: ignored
    EXPECT_EQ(g->add_phonetic(p, entry_strings(), 50, 0, eval_fn(), &letter_map()), 0);
    EXPECT_EQ(hits_of(*g), sorted({{0, 1, blend(220, 200, 50), 1, s(1)},
                                   {2, 3, blend(literal("fade", 1), 200, 50), 1, s(1)},
                                   {0, 1, blend(literal("abc ", 2), 200, 50), 2, s(2)}}));
    p->unref();
    g->unref();
}

TEST(TeraScanGraphPhone, LiteralMatchStrings) {
    for (bool literal_match : {false, true}) {
        SCOPED_TRACE(literal_match);
        G* g = literal_graph(literal_match ? G::ADD_LITERAL_MATCH : 0);
        G* p = literal_graph();
        phon(p, 2, 3, 250, {7});
        lit(g, 0, 1, 200, 1);
        EXPECT_EQ(g->add_phonetic(p, entry_strings(), 50, 0, eval_fn(), &letter_map()), 0);
        std::string want = literal_match ? "fade|fade" : "fade";
        EXPECT_EQ(hits_of(*g), sorted({{0, 1, blend(200, 0, 50), 1, s(1)},
                                       {2, 3, blend(literal("fade", 7), 250, 50), 7, want}}));
        p->unref();
        g->unref();
    }
}

TEST(TeraScanGraphPhone, LiteralWeightIsClamped) {
    const struct {
        int given, used;
    } cases[] = {{-5, 0}, {250, 100}, {0, 0}, {100, 100}, {40, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        G* g = literal_graph();
        lit(g, 0, 1, 230, 1);
        lit(g, 1, 2, 210, 3);
        G* p = literal_graph();
        phon(p, 0, 1, 180, {1});
        phon(p, 2, 3, 250, {6});
        g->add_phonetic(p, entry_strings(), c.given, 0, eval_fn(), &letter_map());
        EXPECT_EQ(hits_of(*g), sorted({{0, 1, blend(230, 180, c.used), 1, s(1)},
                                       {1, 2, blend(210, 0, c.used), 3, s(3)},
                                       {2, 3, blend(literal("fade", 6), 250, c.used), 6, s(6)}}));
        p->unref();
        g->unref();
    }
}

TEST(TeraScanGraphPhone, ReevaluationCountsAndTheMinimum) {
    G* g = literal_graph();
    G* p = literal_graph();
    phon(p, 2, 3, 250, {7, 8, 9});  // 7 "fade" matches; 8 "hedge" and 9 "bag" fall below
    phon(p, 0, 1, 200, {1});        // a pure entry on another span
    int min = blend(literal("fade", 7), 250, 50);
    ASSERT_LT(blend(literal("fade", 8), 250, 50), min);
    ASSERT_LT(blend(literal("fade", 9), 250, 50), min);
    ASSERT_LT(blend(literal("abc ", 1), 200, 50), min);
    std::vector<std::string> msgs;
    {
        Recording rec;
        g->add_phonetic(p, entry_strings(), 50, min, eval_fn(), &letter_map());
        msgs = rec.messages();
    }
    EXPECT_EQ(hits_of(*g), (Hits{{2, 3, min, 7, s(7)}}));
    EXPECT_TRUE(has(msgs, "Adding pure phonetic candidates"));
    EXPECT_TRUE(has(msgs, "Reevaluated 4 literal strings"));
    EXPECT_TRUE(has(msgs, "Added 1 phonetic candidates"));
    // Below the minimum nothing was added, not even an edge.
    EXPECT_EQ(g->get_edge(0, 1, 0, 0, 0), nullptr);
    p->unref();
    g->unref();
}

TEST(TeraScanGraphPhone, EmptyLiteralSpanScoresZero) {
    // Nodes 1 and 2 at the same position: the span between them has no text.
    G* g = graph_at({0, 4, 4, 12}, kQuery);
    G* p = graph_at({0, 4, 4, 12}, kQuery);
    phon(p, 1, 2, 250, {3});
    std::vector<std::string> msgs;
    {
        Recording rec;
        g->add_phonetic(p, entry_strings(), 50, 0, eval_fn(), &letter_map());
        msgs = rec.messages();
    }
    EXPECT_EQ(hits_of(*g), (Hits{{1, 2, blend(0, 250, 50), 3, s(3)}}));
    EXPECT_TRUE(has(msgs, "Reevaluated 0 literal strings"));
    p->unref();
    g->unref();
}

TEST(TeraScanGraphPhone, GraphsOfMoreThan256Nodes) {
    // Node indexes beyond one byte: 266 and 267 would read as 10 and 11.
    const int n = 310;
    std::string query;
    std::vector<int> positions;
    for (int i = 0; i < n; ++i) {
        positions.push_back(i);
        query.push_back("abcdefgh"[i % 8]);
    }
    G* g = graph_at(positions, query.c_str());
    G* p = graph_at(positions, query.c_str());
    lit(g, 280, 281, 220, 1);  // phonetic 280..300: moves
    lit(g, 10, 11, 215, 2);    // phonetic only at 266..267: stays
    phon(p, 280, 300, 240, {1});
    phon(p, 266, 267, 230, {2});
    phon(p, 290, 305, 250, {5});
    EXPECT_EQ(g->add_phonetic(p, entry_strings(), 50, 0, eval_fn(), &letter_map()), 0);
    auto span_text = [&](int from, int to) { return query.substr(from, to - from); };
    Hits want = {
        {280, 300, blend(220, 240, 50), 1, s(1)},
        {10, 11, blend(215, 230, 50), 2, s(2)},
        {266, 267, blend(literal(span_text(266, 267).c_str(), 2), 230, 50), 2, s(2)},
        {290, 305, blend(literal(span_text(290, 305).c_str(), 5), 250, 50), 5, s(5)},
    };
    EXPECT_EQ(hits_of(*g), sorted(want));
    EXPECT_NE(g->get_edge(280, 300, 0, 0, 0), nullptr);
    EXPECT_NE(g->get_edge(290, 305, 0, 0, 0), nullptr);
    EXPECT_STREQ(g->get_edge(290, 305, 0, 0, 0)->get_query(), span_text(290, 305).c_str());
    p->unref();
    g->unref();
}

TEST(TeraScanGraphPhone, StringsLiveAsLongAsTheirResult) {
    G* g = literal_graph(G::ADD_LITERAL_MATCH);
    G* p = literal_graph();
    lit(g, 0, 1, 230, 1);
    phon(p, 0, 1, 250, {2});
    g->add_phonetic(p, entry_strings(), 50, 0, eval_fn(), &letter_map());
    p->unref();
    TeraResult* r = g->merge_to_result();
    g->unref();  // the result outlives the graph, with its strings
    ASSERT_NE(r, nullptr);
    std::vector<std::string> strings;
    for (const TeraCandGroup* gr = r->candGroups; gr != nullptr; gr = gr->nextGroup)
        for (const TeraCand* c = gr->candList; c != nullptr; c = c->nextCand)
            strings.push_back(c->repString);
    std::sort(strings.begin(), strings.end());
    EXPECT_EQ(strings, (std::vector<std::string>{"abc", "abd|abc "}));
    delete r;
}

// ---------------------------------------------------------------- one edge

TEST(TeraScanGraphPhone, MergePhoneticEdge) {
    for (bool literal_match : {false, true}) {
        SCOPED_TRACE(literal_match);
        TeraResult* r = new TeraResult("bad", 0, 100, 255, nullptr);
        if (literal_match)
            r->add_literal_matches();
        r->add(230, entry_cand(3, "bad"));
        r->add(200, entry_cand(1, "abc"));
        Edge e(1, r, 0, 0, 0);
        TeraResult* pr = new TeraResult("code", 0, 100, 255, nullptr);
        const Large ids[] = {3, 4, 9};
        pr->add(200, new TeraCand(3, ids, "code"));
        pr->add(240, new TeraCand(static_cast<Large>(4), "code"));  // later, better: wins for 4
        pr->add(150, new TeraCand(static_cast<Large>(TeraCand::INVALID_ID), "freq"));
        Edge pe(1, pr, 0, 0, 0);
        EXPECT_EQ(e.merge_phonetic_edge(&pe, 50, eval_fn(), entry_strings(), &letter_map()), 0);
        TeraWord w("bad", &letter_map(), true);
        auto pure = [&](int entry, int p) {
            return blend(w.leven(kEntries[entry].c_str(), eval_fn(), 0), p, 50);
        };
        Hits want = {{0, 1, blend(230, 200, 50), 3, "bad"}, {0, 1, blend(200, -1, 50), 1, "abc"}};
        std::string suffix = literal_match ? "|bad" : "";
        want.push_back({0, 1, pure(4, 240), 4, s(4) + suffix});
        want.push_back({0, 1, pure(9, 200), 9, s(9) + suffix});
        Hits got;
        for (const TeraCandGroup* g = r->candGroups; g != nullptr; g = g->nextGroup)
            for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand)
                got.push_back({0, 1, g->candValue, c->entryNumber, TeraCand::shown(c->repString)});
        EXPECT_EQ(sorted(got), sorted(want));
    }
}

TEST(TeraScanGraphPhone, MergePhoneticEdgeWithoutResults) {
    zod_test::ScopedCollect out;
    Edge e(1, new TeraResult("q", 0, 10, 255, nullptr), 0, 0, 0);
    Edge none(1, nullptr, 0, 0, 0);
    EXPECT_EQ(e.merge_phonetic_edge(&none, 50, eval_fn(), entry_strings(), &letter_map()), -1);
    EXPECT_TRUE(out.collect.has("phone_result = phone_edge->get_result()"));
    EXPECT_EQ(none.merge_phonetic_edge(&e, 50, eval_fn(), entry_strings(), &letter_map()), -1);
    EXPECT_EQ(out.collect.errors(), 2);
}

// ---------------------------------------------------------------- own node layout

TEST(TeraScanGraphPhone, AddPhoneticsMatchesNodesByPosition) {
    G* g = literal_graph();  // positions 0, 4, 8, 12
    lit(g, 0, 1, 230, 1);
    const int orig_pos[] = {0, 4, 8, 12};
    G* p = graph_at({0, 2, 4, 8, 12}, kQuery);
    phon(p, 0, 2, 240, {1});  // 0-4: the literal edge 0-1
    phon(p, 2, 4, 250, {6});  // 4-12: created as 1-3
    phon(p, 1, 3, 250, {5});  // starts at 2: no literal node
    phon(p, 0, 1, 250, {4});  // ends at 2: no literal node
    EXPECT_EQ(g->add_phonetics(entry_strings(), p, orig_pos, 50, TeraEval::MAXIMUM, &letter_map()), 0);
    TeraWord w("bad fade", &letter_map(), true);
    int pure6 = blend(w.leven(kEntries[6].c_str(), eval_fn(), 0), 250, 50);
    EXPECT_EQ(hits_of(*g), sorted({{0, 1, blend(230, 240, 50), 1, s(1)}, {1, 3, pure6, 6, s(6)}}));
    ASSERT_NE(g->get_edge(1, 3, 0, 0, 0), nullptr);
    EXPECT_STREQ(g->get_edge(1, 3, 0, 0, 0)->get_query(), "bad fade");
    EXPECT_EQ(g->add_phonetics(entry_strings(), nullptr, orig_pos, 50, TeraEval::MAXIMUM, &letter_map()), 0);
    p->unref();
    g->unref();
}

TEST(TeraScanGraphPhone, AddPhoneticsEdgeThatRunsBackwards) {
    zod_test::ScopedCollect out;
    G* g = literal_graph();
    const int orig_pos[] = {0, 8, 4, 12};  // positions out of order
    G* p = graph_at({0, 4, 8}, kQuery);
    phon(p, 1, 2, 250, {3});  // 4-8: literal nodes 2 to 1
    EXPECT_EQ(g->add_phonetics(entry_strings(), p, orig_pos, 50, TeraEval::MAXIMUM, &letter_map()), -1);
    EXPECT_TRUE(out.collect.has("orig_edge = get_original_edge(this, start_node, end_node)"));
    p->unref();
    g->unref();
}
