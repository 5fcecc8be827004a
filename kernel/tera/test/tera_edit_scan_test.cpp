// Scan of a split query against the edit-distance dictionary: every span of
// consecutive words becomes an edge holding the entries that match its text,
// checked against a plain dynamic-programming reference, for filtered
// dictionaries and for dictionaries without filter (whole sections).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_scan_split.h"
#include "kernel/tera/test/tera_edit_support.h"
#include "kernel/zod/zod_task_pool.h"

using namespace tera_edit_test;

namespace {

typedef std::basic_string<Token> Toks;
typedef std::map<Toks, int> Hits;
typedef std::map<std::pair<int, int>, Hits> Edges;  // (from, to) -> hits

// Levenshtein distance of a span a to an entry b; with `trans` a cell also
// matches where the two tokens before it stand exchanged (the kernels' rule,
// read from the span's end as the scan reads it).
int distance(const Toks& a, const Toks& b, bool trans) {
    const Toks ra(a.rbegin(), a.rend()), rb(b.rbegin(), b.rend());
    std::vector<std::vector<int>> d(ra.size() + 1, std::vector<int>(rb.size() + 1));
    for (size_t i = 0; i <= ra.size(); ++i) d[i][0] = (int)i;
    for (size_t j = 0; j <= rb.size(); ++j) d[0][j] = (int)j;
    for (size_t i = 1; i <= ra.size(); ++i)
        for (size_t j = 1; j <= rb.size(); ++j) {
            bool match = ra[i - 1] == rb[j - 1] || (trans && i > 1 && j > 1 && ra[i - 1] == rb[j - 2] &&
                                                    ra[i - 2] == rb[j - 1] && ra[i - 2] != rb[j - 2]);
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (match ? 0 : 1)});
        }
    return d[ra.size()][rb.size()];
}

Edges edges_of(const TeraEdit& edit, const TeraScanGraph& graph) {
    Edges out;
    ZodAttach at;
    for (int i = 0; i < graph.numNodes; ++i)
        for (const TeraScanGraph::Edge* e = graph.get_node(i)->edgeList; e; e = e->nextEdge) {
            Hits& hits = out[{i, e->toTarget}];
            for (TeraCandGroup* g = e->hitResult->candGroups; g; g = g->nextGroup)
                for (TeraCand* c = g->candList; c; c = c->nextCand) {
                    const char* s = edit.stringHandle->get_line((Large)c->single_entry(), &at);
                    hits[Toks(reinterpret_cast<const Token*>(s))] = g->candValue;
                }
            if (hits.empty()) out.erase({i, e->toTarget});
        }
    return out;
}

std::string differences(const Edges& got, const Edges& want, const TeraMap& map) {
    std::string out;
    ZodAttach at;
    std::set<std::pair<int, int>> spans;
    for (const auto& e : got) spans.insert(e.first);
    for (const auto& e : want) spans.insert(e.first);
    for (const auto& sp : spans) {
        Hits g = got.count(sp) ? got.at(sp) : Hits(), w = want.count(sp) ? want.at(sp) : Hits();
        for (const auto& [k, q] : g)
            if (!w.count(k) || w[k] != q)
                out += "  extra " + std::to_string(sp.first) + "-" + std::to_string(sp.second) + " " +
                       map.convert_reverse(k.c_str(), &at) + ":" + std::to_string(q) + "\n";
        for (const auto& [k, q] : w)
            if (!g.count(k) || g[k] != q)
                out += "  missing " + std::to_string(sp.first) + "-" + std::to_string(sp.second) + " " +
                       map.convert_reverse(k.c_str(), &at) + ":" + std::to_string(q) + "\n";
    }
    return out;
}

// The edges a scan must find: every span of at most `max_span` tokens and
// every entry whose count reaches `min_value`.
Edges reference_edges(const TeraSplitResult& split, const std::set<Toks>& keys, TeraEval::Eval* eval,
                      int min_value, bool trans, int max_span) {
    Edges want;
    for (int to = 1; to < split.numNodes; ++to)
        for (int from = 0; from < to; ++from) {
            const int a = split.nodePos[from].tokOut, b = split.nodePos[to].tokIn;
            const int q = b - a;
            if (q > max_span) continue;
            Toks span(split.tokPos[a], split.tokPos[b]);
            for (const Toks& k : keys) {
                int count = std::max(q, (int)k.size()) - distance(span, k, trans);
                int quality = eval(q, count, (int)k.size());
                if (count > 0 && quality >= min_value) want[{from, to}][k] = quality;
            }
        }
    return want;
}

// A dictionary made from `lines` with its entries' token strings.
struct Dictionary {
    TeraEdit edit;
    std::set<Toks> keys;

    Dictionary(const Lines& lines, int filter, int options) {
        VectorReader reader(lines);
        EXPECT_GT(edit.make(&reader, nullptr, filter, 0, options, 0, ZodReporter::null(), nullptr), 0);
        ZodAttach at;
        for (const auto& l : lines) keys.insert(edit.mapConfig.convert(l.first.c_str(), true, &at));
    }
};

// `words` words of `lines`, about every second one with a typo (rand()).
std::string query_of(const Lines& lines, int words) {
    std::string query;
    for (int w = 0; w < words; ++w) {
        std::string word = lines[(size_t)rand() % lines.size()].first;
        if (rand() % 2 && word.size() > 2) word[(size_t)rand() % word.size()] = "abcd"[rand() % 4];
        query += (w ? " " : "") + word;
    }
    return query;
}

struct ScanCase {
    const char* name;
    int filter;
    int options;       // build options
    int scanOptions;   // TRANSPOSE or 0
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class EditScanCompare : public ::testing::TestWithParam<ScanCase> {};

// Every span's edge holds the entries whose span count reaches the threshold.
TEST_P(EditScanCompare, EdgesAsTheReference) {
    const ScanCase& sc = GetParam();
    const Lines lines = generated_words(700, 6, 17);
    Dictionary dict(lines, sc.filter, sc.options);
    const TeraEdit& edit = dict.edit;
    const TeraMap& map = edit.mapConfig;
    const std::set<Toks>& keys = dict.keys;
    TeraEval::Eval* eval = TeraEval::get_model_func(TeraEval::RAW, 0);

    srand(3);
    for (int round = 0; round < 12; ++round) {
        std::string query;
        int words = 2 + rand() % 3;
        for (int w = 0; w < words; ++w) {
            std::string word = lines[(size_t)rand() % lines.size()].first;
            if (rand() % 2 && word.size() > 2) word[(size_t)rand() % word.size()] = "abcd"[rand() % 4];
            // Sometimes one entry split into two words.
            if (rand() % 4 == 0 && word.size() > 3) word.insert(2, " ");
            query += (w ? " " : "") + word;
        }
        for (int min_value : {254, 253}) {
            // The evaluation itself: `scan` then merges an entry found on
            // several edges into one of them.
            TeraSplitResult split(query.c_str(), TeraEval::DONT_RESOLVE | TeraEval::NO_ALIAS, &map, "", nullptr);
            ASSERT_GE(split.numNodes, 2);
            TeraScanGraph graph(0, query.c_str(), min_value, TeraResult::MAX_NUM_CANDS, 255, 0);
            ASSERT_EQ(graph.init(&split, TeraScanGraph::NO_ORIGIN, 0), split.numNodes);
            ASSERT_EQ(edit.full_scan(&graph, &split, eval, sc.scanOptions), 0) << query;
            Edges got = edges_of(edit, graph);

            const Edges want = reference_edges(split, keys, eval, min_value, sc.scanOptions != 0, INT_MAX);
            ASSERT_EQ(got, want) << sc.name << " '" << query << "' min " << min_value << "\n"
                                 << differences(got, want, map);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, EditScanCompare,
                         ::testing::Values(ScanCase{"filtered", 3, 0, 0}, ScanCase{"filtered1", 1, 0, 0},
                                           ScanCase{"aligned", 0, 0, 0}, ScanCase{"compact", 0, TeraEdit::COMPACT, 0},
                                           ScanCase{"filtered_trans", 3, 0, TeraEval::TRANSPOSE},
                                           ScanCase{"aligned_trans", 0, 0, TeraEval::TRANSPOSE}),
                         [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

// A long query on a dictionary without filter: its end nodes' counters do
// not all fit at once, so they are counted one end node after another.
TEST(EditScan, LongQueryWithoutFilterAsTheReference) {
    const Lines lines = generated_words(700, 6, 17);
    Dictionary dict(lines, 0, 0);
    const TeraEdit& edit = dict.edit;
    const TeraMap& map = edit.mapConfig;
    TeraEval::Eval* eval = TeraEval::get_model_func(TeraEval::RAW, 0);
    srand(5);
    const std::string query = query_of(lines, 90);
    TeraSplitResult split(query.c_str(), TeraEval::DONT_RESOLVE | TeraEval::NO_ALIAS, &map, "", nullptr);
    ASSERT_EQ(split.numNodes, 91);
    TeraScanGraph graph(0, query.c_str(), 253, TeraResult::MAX_NUM_CANDS, 255, 0);
    ASSERT_EQ(graph.init(&split, TeraScanGraph::NO_ORIGIN, 0), split.numNodes);
    ASSERT_EQ(edit.full_scan(&graph, &split, eval, 0), 0);
    // Spans far longer than any entry match nothing: an edge over one would
    // show as extra.
    const Edges got = edges_of(edit, graph);
    const Edges want = reference_edges(split, dict.keys, eval, 253, false, 40);
    EXPECT_GT(want.size(), 80u);
    ASSERT_EQ(got, want) << differences(got, want, map);
}

// A dictionary without filter large enough for the scan to spread its
// sections over the caller's threads: every budget finds the reference's
// edges and qualities.
TEST(EditScan, ThreadsOfTheCallerFindTheSameEdges) {
    const Lines lines = generated_words(20000, 7, 23, "abcdefgh");
    Dictionary dict(lines, 0, 0);
    const TeraEdit& edit = dict.edit;
    const TeraMap& map = edit.mapConfig;
    TeraEval::Eval* eval = TeraEval::get_model_func(TeraEval::RAW, 0);
    srand(7);
    for (int round = 0; round < 3; ++round) {
        const std::string query = query_of(lines, 5);
        TeraSplitResult split(query.c_str(), TeraEval::DONT_RESOLVE | TeraEval::NO_ALIAS, &map, "", nullptr);
        const Edges want = reference_edges(split, dict.keys, eval, 253, round % 2 != 0, INT_MAX);
        for (int threads : {1, 2, 3, 8}) {
            ZodTaskBudget budget(threads);
            TeraScanGraph graph(0, query.c_str(), 253, TeraResult::MAX_NUM_CANDS, 255, 0);
            ASSERT_EQ(graph.init(&split, TeraScanGraph::NO_ORIGIN, 0), split.numNodes);
            ASSERT_EQ(edit.full_scan(&graph, &split, eval, round % 2 ? TeraEval::TRANSPOSE : 0), 0);
            const Edges got = edges_of(edit, graph);
            ASSERT_EQ(got, want) << threads << " threads, '" << query << "'\n" << differences(got, want, map);
        }
    }
    // The budget of 8 reached the pool.
    EXPECT_GE(ZodTaskPool::get().num_helpers(), 7);
}

// Everything a scan's graph holds, in its order: each edge's span and text,
// its candidates by quality with their entries and texts.
std::string graph_dump(const TeraScanGraph& graph) {
    std::string out;
    for (int i = 0; i < graph.numNodes; ++i)
        for (const TeraScanGraph::Edge* e = graph.get_node(i)->edgeList; e; e = e->nextEdge) {
            const TeraResult* r = e->hitResult;
            out += std::to_string(i) + "-" + std::to_string(e->toTarget) + " '" +
                   (r && r->queryString ? r->queryString : "") + "'";
            for (const TeraCandGroup* g = r ? r->candGroups : nullptr; g; g = g->nextGroup)
                for (const TeraCand* c = g->candList; c; c = c->nextCand)
                    out += " " + std::to_string(g->candValue) + ":" + std::to_string(c->single_entry()) + ":" +
                           (c->repString ? c->repString : "");
            out += "\n";
        }
    return out;
}

// Spans of a large dictionary take their candidates and texts on the
// caller's threads: every budget leaves the graph the serial scan leaves,
// edge for edge and candidate for candidate.
TEST(EditScan, EveryBudgetLeavesTheSameGraph) {
    const Lines lines = generated_words(20000, 7, 29, "abcdefgh");
    Dictionary dict(lines, 0, 0);
    const TeraEdit& edit = dict.edit;
    TeraEval::Eval* eval = TeraEval::get_model_func(TeraEval::RAW, 0);
    srand(11);
    const int options = TeraScanGraph::ALLOW_COLLECTIONS | TeraScanGraph::ADD_LITERAL_MATCH;
    for (int round = 0; round < 4; ++round) {
        const std::string query = query_of(lines, 3 + round);
        TeraSplitResult split(query.c_str(), TeraEval::DONT_RESOLVE | TeraEval::NO_ALIAS, &edit.mapConfig, "",
                              nullptr);
        std::string want;
        for (int threads : {1, 2, 8}) {
            ZodTaskBudget budget(threads);
            TeraScanGraph graph(options, query.c_str(), 252, TeraResult::MAX_NUM_CANDS, 255, 0);
            ASSERT_EQ(graph.init(&split, TeraScanGraph::NO_ORIGIN, 0), split.numNodes);
            ASSERT_EQ(edit.full_scan(&graph, &split, eval, TeraEval::TRANSPOSE), 0);
            const std::string got = graph_dump(graph);
            if (threads == 1) {
                want = got;
                EXPECT_GT(std::count(want.begin(), want.end(), ':'), 40) << query;
            }
            ASSERT_EQ(got, want) << threads << " threads, '" << query << "'";
        }
    }
}

// A long text's edges drop their duplicate entries side by side on the
// caller's threads: every budget leaves the graph the serial pass leaves,
// and no edge holds an entry twice.
TEST(EditScan, EveryBudgetDedupsTheEdgesAlike) {
    const Lines lines = generated_words(20000, 7, 29, "abcdefgh");
    Dictionary dict(lines, 0, 0);
    const TeraEdit& edit = dict.edit;
    TeraEval::Eval* eval = TeraEval::get_model_func(TeraEval::RAW, 0);
    srand(13);
    const int options = TeraScanGraph::ALLOW_COLLECTIONS | TeraScanGraph::ADD_LITERAL_MATCH;
    for (int round = 0; round < 3; ++round) {
        const std::string query = query_of(lines, 4 + round);
        TeraSplitResult split(query.c_str(), TeraEval::DONT_RESOLVE | TeraEval::NO_ALIAS, &edit.mapConfig, "",
                              nullptr);
        std::string want;
        for (int threads : {1, 2, 8}) {
            TeraScanGraph graph(options, query.c_str(), 248, TeraResult::MAX_NUM_CANDS, 255, 0);
            ASSERT_EQ(graph.init(&split, TeraScanGraph::NO_ORIGIN, 0), split.numNodes);
            {
                ZodTaskBudget serial(1);
                ASSERT_EQ(edit.full_scan(&graph, &split, eval, TeraEval::TRANSPOSE), 0);
            }
            // Every third entry of an edge once more, at its quality.
            size_t cands = 0, copies = 0;
            for (int i = 0; i < graph.numNodes; ++i)
                for (TeraScanGraph::Edge* e = graph.get_node(i)->edgeList; e; e = e->nextEdge) {
                    TeraResult* r = e->hitResult;
                    std::vector<std::pair<int, VInt>> again;
                    for (const TeraCandGroup* g = r ? r->candGroups : nullptr; g; g = g->nextGroup)
                        for (const TeraCand* c = g->candList; c; c = c->nextCand, ++cands)
                            if (c->single_entry() >= 0 && cands % 3 == 0) again.emplace_back(g->candValue, c->single_entry());
                    for (const auto& [q, entry] : again)
                        copies += r->add(q, TeraCand::for_entry(static_cast<Large>(entry), "copy")) > 0;
                }
            ASSERT_GE(cands, 2048u) << query;
            ASSERT_GT(copies, 500u) << query;
            ZodTaskBudget budget(threads);
            ASSERT_EQ(graph.dedup_unresolved(false), 0);
            const std::string got = graph_dump(graph);
            if (threads == 1) want = got;
            ASSERT_EQ(got, want) << threads << " threads, '" << query << "'";
            for (int i = 0; i < graph.numNodes; ++i)
                for (const TeraScanGraph::Edge* e = graph.get_node(i)->edgeList; e; e = e->nextEdge) {
                    std::set<VInt> seen;
                    for (const TeraCandGroup* g = e->hitResult ? e->hitResult->candGroups : nullptr; g; g = g->nextGroup)
                        for (const TeraCand* c = g->candList; c; c = c->nextCand)
                            EXPECT_TRUE(c->single_entry() < 0 || seen.insert(c->single_entry()).second)
                                << threads << " threads";
                }
        }
    }
}

// A dump with every result's limits, which a re-added result may change.
std::string graph_dump_limits(const TeraScanGraph& graph) {
    std::string out = graph_dump(graph);
    for (int i = 0; i < graph.numNodes; ++i)
        for (const TeraScanGraph::Edge* e = graph.get_node(i)->edgeList; e; e = e->nextEdge)
            if (const TeraResult* r = e->hitResult)
                out += std::to_string(r->minValue) + "/" + std::to_string(r->nextValue) + "/" +
                       std::to_string(r->num_cands()) + " ";
    return out;
}

// Whether some edge of `graph` lists an entry twice.
bool lists_an_entry_twice(const TeraScanGraph& graph) {
    for (int i = 0; i < graph.numNodes; ++i)
        for (const TeraScanGraph::Edge* e = graph.get_node(i)->edgeList; e; e = e->nextEdge) {
            std::set<VInt> seen;
            for (const TeraCandGroup* g = e->hitResult ? e->hitResult->candGroups : nullptr; g; g = g->nextGroup)
                for (const TeraCand* c = g->candList; c; c = c->nextCand)
                    if (c->single_entry() >= 0 && !seen.insert(c->single_entry()).second) return true;
        }
    return false;
}

// A scan that knows its spans list each entry once skips their own pass of
// the deduplication: its graph is the one the full pass leaves, on every
// layout and budget and at low thresholds; so is a second scan's, whose
// spans join the edges of the first.
TEST(EditScan, SpansListedOnceLeaveTheGraphOfTheFullDedup) {
    struct Layout {
        const char* name;
        int filter;
        int words;
        int entries;
    };
    srand(17);
    int claimed = 0;
    // The long text's counters do not fit at once (as in the test above).
    for (const Layout& layout : {Layout{"whole sections", 0, 4, 3000}, Layout{"one end node at a time", 0, 90, 700},
                                 Layout{"filtered", 2, 4, 3000}}) {
        const Lines lines = generated_words(layout.entries, 7, 31, "abcdefgh");
        Dictionary dict(lines, layout.filter, 0);
        const TeraEdit& edit = dict.edit;
        TeraEval::Eval* eval = TeraEval::get_model_func(TeraEval::RAW, 0);
        const bool long_text = layout.words > 10;
        for (int round = 0; round < (long_text ? 1 : 3); ++round) {
            const std::string query = query_of(lines, layout.words - (round % 2));
            TeraSplitResult split(query.c_str(), TeraEval::DONT_RESOLVE | TeraEval::NO_ALIAS, &edit.mapConfig,
                                  "", nullptr);
            for (int min_value : {252, 200, 60}) {
                if (long_text && min_value == 200) continue;
                for (int threads : {1, 8}) {
                    ZodTaskBudget budget(threads);
                    const int options = TeraScanGraph::ALLOW_COLLECTIONS | TeraScanGraph::ADD_LITERAL_MATCH;
                    auto fresh = [&] {
                        auto g = std::make_unique<TeraScanGraph>(options, query.c_str(), min_value, 40, 255, 0);
                        EXPECT_EQ(g->init(&split, TeraScanGraph::NO_ORIGIN, 0), split.numNodes);
                        return g;
                    };
                    const std::string where = std::string(layout.name) + ", '" + query + "', min " +
                                              std::to_string(min_value) + ", " + std::to_string(threads) +
                                              " threads";
                    auto plain = fresh();
                    bool unique = false;
                    ASSERT_EQ(edit.full_scan(plain.get(), &split, eval, TeraEval::TRANSPOSE, &unique), 0) << where;
                    // A claim holds: no edge lists an entry twice.
                    if (unique) {
                        ASSERT_FALSE(lists_an_entry_twice(*plain)) << where;
                        ++claimed;
                    }
                    ASSERT_EQ(plain->dedup_unresolved(false), 0);
                    const std::string want = graph_dump_limits(*plain);

                    auto scanned = fresh();
                    ASSERT_EQ(edit.scan(scanned.get(), TeraEval::RAW, TeraEval::TRANSPOSE | TeraEval::DONT_RESOLVE |
                                                                           TeraEval::NO_ALIAS,
                                        &split, 100, ZodReporter::null()),
                              0);
                    ASSERT_EQ(graph_dump_limits(*scanned), want) << where;

                    // Scanned twice, the second scan's spans join edges the
                    // first made.
                    auto twice = fresh();
                    ASSERT_EQ(edit.full_scan(twice.get(), &split, eval, TeraEval::TRANSPOSE), 0);
                    ASSERT_EQ(edit.scan(twice.get(), TeraEval::RAW, TeraEval::TRANSPOSE | TeraEval::DONT_RESOLVE |
                                                                        TeraEval::NO_ALIAS,
                                        &split, 100, ZodReporter::null()),
                              0);
                    auto twice_plain = fresh();
                    ASSERT_EQ(edit.full_scan(twice_plain.get(), &split, eval, TeraEval::TRANSPOSE), 0);
                    ASSERT_EQ(edit.full_scan(twice_plain.get(), &split, eval, TeraEval::TRANSPOSE), 0);
                    ASSERT_EQ(twice_plain->dedup_unresolved(false), 0);
                    ASSERT_EQ(graph_dump_limits(*twice), graph_dump_limits(*twice_plain)) << where;
                }
            }
        }
    }
    // The unfiltered layouts claim; the filtered one never does.
    EXPECT_EQ(claimed, 2 * (3 * 3 + 2));
}

TEST(EditScan, SplitsWithoutTwoNodes) {
    const Lines lines = generated_words(100, 5, 2);
    TeraEdit edit;
    VectorReader reader(lines);
    ASSERT_GT(edit.make(&reader, nullptr, 0, 0, 0, 0, ZodReporter::null(), nullptr), 0);
    TeraScanGraph graph(0, "", 200, 100, 255, 0);
    EXPECT_EQ(edit.scan_sep(&graph, TeraEval::RAW, 0, "", 100, ZodReporter::null()), 0);
    EXPECT_EQ(graph.get_num_candidates(), 0);
    TeraSplitResult empty;
    TeraScanGraph g2(0, "", 200, 100, 255, 0);
    EXPECT_EQ(edit.scan(&g2, TeraEval::RAW, 0, &empty, 100, ZodReporter::null()), 0);
    EXPECT_TRUE(g2.is_resolved());
    TeraScanGraph g3(0, "", 200, 100, 255, 0);
    EXPECT_EQ(edit.scan(&g3, TeraEval::RAW, TeraEval::DONT_RESOLVE, &empty, 100, ZodReporter::null()), 0);
    EXPECT_FALSE(g3.is_resolved());
}

TEST(EditScan, OneTokenIsOneExactEdge) {
    Lines lines = {{"a", 1}, {"ab", 2}, {"b", 3}};
    for (int filter : {0, 3}) {
        TeraEdit edit;
        VectorReader reader(lines);
        ASSERT_GT(edit.make(&reader, nullptr, filter, 0, 0, 0, ZodReporter::null(), nullptr), 0);
        TeraScanGraph graph(TeraScanGraph::ADD_LITERAL_MATCH, "a", 200, 100, 255, 0);
        ASSERT_EQ(edit.scan_sep(&graph, TeraEval::RAW, TeraEval::NO_ALIAS, "", 100, ZodReporter::null()), 0);
        ASSERT_EQ(graph.numNodes, 2);
        const TeraScanGraph::Edge* e = graph.get_node(0)->edgeList;
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->toTarget, 1);
        EXPECT_EQ(e->nextEdge, nullptr);
        ASSERT_EQ(e->hitResult->num_cands(), 1);
        TeraCand* c = e->hitResult->get_best_cand();
        EXPECT_EQ(e->hitResult->get_max_value(), 255);
        EXPECT_STREQ(c->repString, "a|a");
        const Large* ids = nullptr;
        ASSERT_EQ(c->get(&ids), 1);
        EXPECT_EQ(ids[0], 1u);
        EXPECT_TRUE(graph.is_resolved());
    }
}

// Two spans ending at one node that match one entry give two edges, each
// with its own query text; literal matches carry the span's text.
TEST(EditScan, SpansKeepTheirOwnTexts) {
    Lines lines = {{"abcd", 1}, {"cd", 2}, {"bbbb", 3}};
    for (int filter : {0, 2}) {
        TeraEdit edit;
        VectorReader reader(lines);
        ASSERT_GT(edit.make(&reader, nullptr, filter, 0, 0, 0, ZodReporter::null(), nullptr), 0);
        TeraScanGraph graph(TeraScanGraph::ADD_LITERAL_MATCH, "ab cd", 150, 100, 255, 0);
        ASSERT_EQ(edit.scan_sep(&graph, TeraEval::MEAN, TeraEval::NO_ALIAS | TeraEval::DONT_RESOLVE, "", 100,
                                ZodReporter::null()),
                  0);
        const TeraScanGraph::Edge* whole = graph.get_edge(0, 2, TeraScanGraph::NO_ORIGIN, 0, 0);
        const TeraScanGraph::Edge* part = graph.get_edge(1, 2, TeraScanGraph::NO_ORIGIN, 0, 0);
        ASSERT_NE(whole, nullptr) << filter;
        ASSERT_NE(part, nullptr) << filter;
        EXPECT_STREQ(whole->get_query(), "ab cd");
        EXPECT_STREQ(part->get_query(), "cd");
        EXPECT_NE(whole->hitResult->get_cand("abcd|ab cd", 0), nullptr);
        EXPECT_NE(part->hitResult->get_cand("cd|cd", 255), nullptr);
    }
}

// Bytes that are the set and wildcard codes, read literally (NO_GLOB), leave
// a set open in the token string: the positions after it match nothing
// instead of reading a column that was never made.
TEST(EditScan, OpenSetCodesInALiteralQueryMatchNothing) {
    const Lines lines = generated_words(700, 6, 17);
    for (int filter : {0, 2}) {
        TeraEdit edit;
        VectorReader reader(lines);
        ASSERT_GT(edit.make(&reader, TeraMap::get_nospace_map(), filter, 0, 0, 0, ZodReporter::null(), nullptr), 0);
        for (const char* q : {"\xfb x", "ab \xfb", "\xfa\xfc abc", "\xfd\xfe\xff a"}) {
            TeraSplitResult split(q, TeraEval::NO_GLOB | TeraEval::DONT_RESOLVE, &edit.mapConfig, "-", nullptr);
            TeraScanGraph graph(0, q, 150, TeraResult::MAX_NUM_CANDS, 255, 0);
            graph.init(&split, TeraScanGraph::NO_ORIGIN, 0);
            EXPECT_EQ(edit.scan(&graph, TeraEval::RAW, TeraEval::NO_GLOB, &split, 100, ZodReporter::null()), 0)
                << filter;
        }
    }
}

}  // namespace
