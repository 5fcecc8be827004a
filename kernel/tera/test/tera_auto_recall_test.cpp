// The recall driver against a plain dynamic-programming reference: every
// entry within the allowed edits is found, on wamerican and on generated
// small-alphabet words, with and without back automaton; and the driver's
// own rules (modes, aliases, phonetic pass, completion, intervals).
#include "kernel/tera/tera_auto_recall.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_auto_data.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_transform_std.h"
#include "kernel/tera/test/tera_auto_support.h"
#include "kernel/tera/test/tera_test_maps.h"
#include "kernel/zod/zod_report.h"

using namespace tera_auto_test;

namespace {

std::unique_ptr<TeraAuto> build(const std::vector<std::string>& words, int options,
                                const TeraTransform* phonetic = nullptr, TeraAliasReader* aliases = nullptr) {
    auto a = std::make_unique<TeraAuto>(TeraMap::get_ident_map(), phonetic);
    VecReader r(words);
    EXPECT_GE(a->make(&r, nullptr, 0, options, ZodReporter::null(), aliases, nullptr), 1);
    return a;
}

struct Found {
    std::set<std::string> texts;
    std::map<std::string, int> quality;  // best quality of each entry
    int count = 0;
};

Found collect(const TeraAuto& a, TeraResult& res) {
    Found f;
    ZodAttach at;
    for (TeraCandGroup* g = res.candGroups; g; g = g->nextGroup)
        for (TeraCand* c = g->candList; c; c = c->nextCand) {
            const char* e = a.get_entry((unsigned)c->single_entry(), &at);
            std::string s = e ? e : "<null>";
            f.texts.insert(s);
            f.quality[s] = std::max(f.quality[s], (int)g->candValue);
            ++f.count;
        }
    return f;
}

Found recall(const TeraAuto& a, const std::string& q, TeraEval::Mode mode, int k, int options = 0,
             int rc_expected = 0) {
    TeraResult res(q.c_str(), 0, 1000000, 255, nullptr);
    EXPECT_EQ(a.recall(&res, mode, TeraEval::REDUNDANT, options | TeraEval::DONT_RESOLVE, k, -1,
                       ZodReporter::null(), 100),
              rc_expected);
    return collect(a, res);
}

// Queries: words of the list, and words with one or two random edits.
std::vector<std::string> queries(const std::vector<std::string>& words, int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        std::string w = words[rng() % words.size()];
        int edits = (int)(rng() % 3);
        for (int e = 0; e < edits && !w.empty(); ++e) {
            size_t p = rng() % w.size();
            switch (rng() % 3) {
            case 0: w[p] = (char)('a' + rng() % 4); break;
            case 1: w.erase(p, 1); break;
            default: w.insert(p, 1, (char)('a' + rng() % 4)); break;
            }
        }
        if (!w.empty()) out.push_back(w);
    }
    return out;
}

// "missing: ... extra: ..." of two sets, empty when equal.
std::string diff(const std::set<std::string>& got, const std::set<std::string>& want) {
    std::string missing, extra;
    for (const std::string& w : want)
        if (!got.count(w)) missing += " " + w;
    for (const std::string& g : got)
        if (!want.count(g)) extra += " " + g;
    if (missing.empty() && extra.empty()) return "";
    return "missing:" + missing + " extra:" + extra;
}

// Every entry within k edits, checked for queries long enough to carry
// k edits and keep a matched token (shorter ones allow fewer edits).
void check_against_reference(const std::vector<std::string>& words, int options, int max_k, bool transpose,
                             int num_queries, unsigned seed) {
    auto a = build(words, options);
    int checked = 0;
    for (const std::string& q : queries(words, num_queries, seed)) {
        for (int k = 0; k <= max_k; ++k) {
            if ((int)q.size() <= k) continue;
            Found got = recall(*a, q, TeraEval::LEVENSHTEIN, k, transpose ? TeraEval::TRANSPOSE : 0);
            std::set<std::string> want = within(words, q, k, transpose);
            if (k <= 2) {
                EXPECT_EQ(diff(got.texts, want), "") << "query '" << q << "' with " << k << " edits, options " << options;
            } else {
                // Beyond two edits the walks prune by design (at most two
                // insertions before the first query token, insertions only
                // below 1,000 states a position; the split recall leaves the
                // cases of two edits in each half): nothing false is found,
                // and everything within two edits is.
                std::string d = diff(got.texts, want);
                EXPECT_EQ(d.find(" extra: "), std::string::npos) << q << " " << k << " " << d;
                EXPECT_TRUE(d.empty() || d.substr(d.size() - 7) == " extra:") << d;
                for (const std::string& w : within(words, q, 2, transpose))
                    EXPECT_TRUE(got.texts.count(w)) << q << " " << k << " " << w;
            }
            if (want.count(q)) {
                EXPECT_EQ(got.quality[q], 255) << q;
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, num_queries);
}

}  // namespace

TEST(TeraAutoDriver, GeneratedWordsMatchReference) {
    std::vector<std::string> words = generated(1500, 3, 8, 21);
    check_against_reference(words, 0, 4, false, 40, 1);
}

TEST(TeraAutoDriver, GeneratedWordsMatchReferenceWithBackAutomaton) {
    std::vector<std::string> words = generated(1500, 3, 8, 22);
    check_against_reference(words, TeraAuto::BIDIRECT, 4, false, 40, 2);
}

TEST(TeraAutoDriver, TranspositionsMatchReference) {
    std::vector<std::string> words = generated(800, 4, 6, 23);
    check_against_reference(words, 0, 2, true, 30, 3);
    check_against_reference(words, TeraAuto::BIDIRECT, 2, true, 30, 4);
}

TEST(TeraAutoDriver, WamericanMatchesReference) {
    std::vector<std::string> words = wamerican(40);
    if (words.empty()) GTEST_SKIP() << "wamerican not installed";
    check_against_reference(words, 0, 2, false, 25, 5);
    check_against_reference(words, TeraAuto::BIDIRECT | TeraAuto::PATH_COMPRESS, 2, false, 25, 6);
}

TEST(TeraAutoDriver, NoEditsIsExact) {
    auto a = build({"ab", "abc", "b"}, 0);
    Found lev = recall(*a, "ab", TeraEval::LEVENSHTEIN, 0);
    Found exact = recall(*a, "ab", TeraEval::EXACT, 0);
    EXPECT_EQ(lev.texts, exact.texts);
    EXPECT_EQ(lev.texts, (std::set<std::string>{"ab"}));
}

TEST(TeraAutoDriver, OneTokenQueryOverBackAutomatonIsExact) {
    auto a = build({"a", "b", "ab", "ba"}, TeraAuto::BIDIRECT);
    EXPECT_EQ(recall(*a, "a", TeraEval::LEVENSHTEIN, 2).texts, (std::set<std::string>{"a"}));
}

TEST(TeraAutoDriver, UnsupportedModeAndMissingBackAutomaton) {
    auto a = build({"abc", "xbc"}, 0);
    EXPECT_TRUE(recall(*a, "bc", TeraEval::SUFFIX, 0).texts.empty());
    TeraResult res("abc", 0, 100, 255, nullptr);
    EXPECT_EQ(a->recall(&res, TeraEval::BIGRAMS, TeraEval::REDUNDANT, 0, 1, -1, ZodReporter::null(), 100), -1);
    EXPECT_EQ(a->recall(nullptr, TeraEval::EXACT, TeraEval::REDUNDANT, 0, 0, -1, ZodReporter::null(), 100), -1);
}

TEST(TeraAutoDriver, SuffixAndCloseThroughTheBackAutomaton) {
    auto a = build({"abc", "xbc", "xyz", "bc"}, TeraAuto::BIDIRECT);
    EXPECT_EQ(recall(*a, "bc", TeraEval::SUFFIX, 0).texts, (std::set<std::string>{"abc", "xbc", "bc"}));
    EXPECT_TRUE(recall(*a, "bc", TeraEval::CLOSE, 1).texts.count("abc"));
}

TEST(TeraAutoDriver, PrefixCompletesTheQuery) {
    auto a = build({"car", "card", "care", "cat", "dog"}, 0);
    EXPECT_EQ(recall(*a, "car", TeraEval::PREFIX, 0).texts, (std::set<std::string>{"car", "card", "care"}));
    Found one = recall(*a, "cqr", TeraEval::PREFIX, 1);
    EXPECT_TRUE(one.texts.count("card"));
    EXPECT_FALSE(one.texts.count("dog"));
}

TEST(TeraAutoDriver, IntervalAndCompletion) {
    auto a = build({"a", "ab", "abc", "abd", "b"}, 0);
    TeraResult res("ab", 0, 100, 255, nullptr);
    a->interval(&res, TeraEval::DONT_RESOLVE, 1);
    EXPECT_EQ(collect(*a, res).texts, (std::set<std::string>{"ab", "abc", "abd"}));
    char* arr[5] = {};
    EXPECT_EQ(a->complete("ab", 5, arr), 3);
    EXPECT_STREQ(arr[0], "ab");
    for (char* s : arr) free(s);
    EXPECT_EQ(a->complete("x", 5, arr), 0);
}

// Completion texts are UTF-8 while the automaton counts tokens: entries of
// three-byte characters fill the text buffers of intervals and of factor
// recall to their byte size, never beyond.
TEST(TeraAutoDriver, IntervalTextsOfMultiByteEntries) {
    tera_test::MapBuilder mb;
    TeraMap& map = mb.tokens("ab\u20ac").build();
    std::string euros;
    for (int i = 0; i < 30; ++i) euros += "\u20ac";
    auto a = std::make_unique<TeraAuto>(&map, nullptr);
    VecReader r({euros + "a", euros + "b", "ab"});
    ASSERT_GE(a->make(&r, nullptr, 0, TeraAuto::INWORD, ZodReporter::null(), nullptr, nullptr), 1);
    TeraResult res("\u20ac", 0, 100, 255, nullptr);
    a->interval(&res, TeraEval::DONT_RESOLVE, 1);
    std::set<std::string> texts;
    for (TeraCandGroup* g = res.candGroups; g; g = g->nextGroup)
        for (TeraCand* c = g->candList; c; c = c->nextCand) texts.insert(c->repString);
    EXPECT_EQ(texts, (std::set<std::string>{euros + "a", euros + "b"}));
    TeraResult fac("\u20acb", 0, 100, 255, nullptr);
    EXPECT_EQ(a->recall(&fac, TeraEval::FACTOR, TeraEval::REDUNDANT, TeraEval::DONT_RESOLVE, 0, -1,
                        ZodReporter::null(), 100),
              0);
    EXPECT_EQ(collect(*a, fac).texts, (std::set<std::string>{euros + "b"}));
}

TEST(TeraAutoDriver, AliasesFollowThePenaltyRules) {
    VecAliasReader al;
    al.pairs = {{"automobile", "car", 10}, {nullptr, "bike", 0}};
    auto a = build({"car", "automobile", "truck"}, 0, nullptr, &al);
    ASSERT_TRUE(a->autoFeatures & TeraAuto::HAS_ALIASES);
    TeraResult with("car", 0, 100, 255, nullptr);
    a->recall(&with, TeraEval::EXACT, TeraEval::REDUNDANT, TeraEval::DONT_RESOLVE, 0, 0, ZodReporter::null(), 100);
    EXPECT_EQ(collect(*a, with).texts, (std::set<std::string>{"car", "automobile"}));
    TeraResult without("car", 0, 100, 255, nullptr);
    a->recall(&without, TeraEval::EXACT, TeraEval::REDUNDANT, TeraEval::DONT_RESOLVE, 0, -1, ZodReporter::null(),
              100);
    EXPECT_EQ(collect(*a, without).texts, (std::set<std::string>{"car"}));
    TeraResult no_alias("car", 0, 100, 255, nullptr);
    a->recall(&no_alias, TeraEval::EXACT, TeraEval::REDUNDANT, TeraEval::DONT_RESOLVE | TeraEval::NO_ALIAS, 0, 0,
              ZodReporter::null(), 100);
    EXPECT_EQ(collect(*a, no_alias).texts, (std::set<std::string>{"car"}));
}

TEST(TeraAutoDriver, PhoneticPassOnlyBelowFullWeight) {
    StandardTransform prefix(StandardTransform::USE_PREFIX_3);
    auto a = build({"mountain", "mounted", "valley"}, 0, &prefix);
    ASSERT_TRUE(a->has_phonetics());
    TeraResult full("mount", 0, 100, 255, nullptr);
    a->recall(&full, TeraEval::EXACT, TeraEval::REDUNDANT, TeraEval::DONT_RESOLVE, 0, -1, ZodReporter::null(), 100);
    EXPECT_TRUE(collect(*a, full).texts.empty());
    TeraResult mixed("mount", 0, 100, 255, nullptr);
    a->recall(&mixed, TeraEval::EXACT, TeraEval::REDUNDANT, TeraEval::DONT_RESOLVE, 0, -1, ZodReporter::null(), 99);
    EXPECT_EQ(collect(*a, mixed).texts, (std::set<std::string>{"mountain", "mounted"}));
    EXPECT_NE(dynamic_cast<TeraMixQuery*>(mixed.singleQuery), nullptr);
}

TEST(TeraAutoDriver, BrokenGlobIsSearchedLiterally) {
    auto a = build({"[ab", "ab"}, 0);
    Found f = recall(*a, "[ab", TeraEval::EXACT, 0);
    EXPECT_EQ(f.texts, (std::set<std::string>{"[ab"}));
}

TEST(TeraAutoDriver, TurnBackCandidate) {
    auto a = build({"abc", "xyz"}, TeraAuto::BIDIRECT);
    TeraResult res("q", 0, 10, 255, nullptr);
    Large back_id = a->backAutoData->get_path_index("cba");
    ASSERT_GT(back_id, 0u);
    TeraCand* c = TeraCand::for_entry(back_id, "cba");
    res.add(255, c);
    a->mainAuto.turn_back_cands(&res);
    TeraCand* t = res.get_best_cand();
    EXPECT_STREQ(t->repString, "abc");
    EXPECT_EQ(t->single_entry(), (VInt)a->get_internal_id("abc"));
}

// An index built with in-word suffixes holds, until saved, a back automaton
// of reversed prefixes and no reverse-to-forward array: the modes that turn
// back candidates behave as without back automaton.
TEST(TeraAutoDriver, InwordIndexHasNoBackViewForTurning) {
    std::vector<std::string> words = generated(300, 3, 6, 9);
    auto a = build(words, TeraAuto::INWORD);
    ASSERT_TRUE(a->mainAuto.has_back_auto());
    EXPECT_FALSE(a->mainAuto.can_turn_back());
    EXPECT_FALSE(a->autoFeatures & TeraAuto::HAS_BACK);
    EXPECT_TRUE(recall(*a, "abc", TeraEval::SUFFIX, 1).texts.empty());
    EXPECT_TRUE(recall(*a, "abc", TeraEval::BACK, 1).texts.empty());
    recall(*a, "abc", TeraEval::CLOSE, 1);
    for (const std::string& q : queries(words, 10, 8)) {
        if (q.size() > 2) {
            EXPECT_EQ(recall(*a, q, TeraEval::LEVENSHTEIN, 2).texts, within(words, q, 2, false)) << q;
        }
    }
    // Saved and read again it has no back automaton at all.
    TeraAuto b(nullptr, nullptr);
    std::vector<char> img((size_t)a->size());
    a->collect(img.data(), (Huge)img.size());
    ASSERT_GE(b.read_with_magic(img.data(), img.size()), 1);
    EXPECT_FALSE(b.has_back_auto());
}

// ---------------------------------------------------------------- scan

namespace {

// Texts found on each edge "from-to".
std::map<std::string, std::multiset<std::string>> edge_texts(const TeraAuto& a, TeraScanGraph& g) {
    std::map<std::string, std::multiset<std::string>> out;
    ZodAttach at;
    for (int i = 0; i < g.numNodes; ++i)
        for (TeraScanGraph::Edge* e = g.get_node(i)->edgeList; e; e = e->nextEdge) {
            if (!e->hitResult) continue;
            for (TeraCandGroup* gr = e->hitResult->candGroups; gr; gr = gr->nextGroup)
                for (TeraCand* c = gr->candList; c; c = c->nextCand) {
                    const char* t = a.get_entry((unsigned)c->single_entry(), &at);
                    out[std::to_string(i) + "-" + std::to_string(e->toTarget)].insert(t ? t : "<null>");
                }
        }
    return out;
}

const std::vector<std::string> kCities = {"london", "paris", "berlin", "new", "york", "newyork", "lisbon"};

}  // namespace

TEST(TeraAutoScan, ExactScanFindsWordsOnTheirEdges) {
    auto a = build(kCities, TeraAuto::BIDIRECT);
    TeraScanGraph g(0, "paris new york", 0, 100, 255, 0);
    ASSERT_EQ(a->scan(&g, TeraEval::REDUNDANT, TeraEval::DONT_RESOLVE, 0, 100, nullptr, nullptr), 0);
    ASSERT_EQ(g.numNodes, 4);
    auto t = edge_texts(*a, g);
    EXPECT_EQ(t["0-1"], (std::multiset<std::string>{"paris"}));
    EXPECT_EQ(t["1-2"], (std::multiset<std::string>{"new"}));
    EXPECT_EQ(t["2-3"], (std::multiset<std::string>{"york"}));
}

class TeraAutoScanEdits : public ::testing::TestWithParam<int> {};

// One edit (forward only) and two edits (forward and back, merged) find the
// misspelt words on their edges, each entry once per edge.
TEST_P(TeraAutoScanEdits, MisspeltWordsOnTheirEdges) {
    const int max_edit = GetParam();
    auto a = build(kCities, TeraAuto::BIDIRECT);
    TeraScanGraph g(0, "lodnon pariss berlin", 0, 100, 255, 0);
    ASSERT_EQ(a->scan(&g, TeraEval::REDUNDANT, TeraEval::DONT_RESOLVE | TeraEval::TRANSPOSE, max_edit, 100, nullptr,
                      nullptr),
              0);
    auto t = edge_texts(*a, g);
    EXPECT_EQ(t["0-1"], (std::multiset<std::string>{"london"}));
    EXPECT_EQ(t["1-2"], (std::multiset<std::string>{"paris"}));
    EXPECT_EQ(t["2-3"], (std::multiset<std::string>{"berlin"}));
}

INSTANTIATE_TEST_SUITE_P(OneAndTwo, TeraAutoScanEdits, ::testing::Values(1, 2));

TEST(TeraAutoScan, TwoWordsMatchingOneEntry) {
    auto a = build(kCities, 0);
    TeraScanGraph g(0, "new york", 0, 100, 255, 0);
    TeraSplitResult split(g.origQuery);
    // Every token position a node: "newyork" may span the blank.
    ASSERT_EQ(a->scan(&g, TeraEval::REDUNDANT, TeraEval::DONT_RESOLVE, 1, 100, nullptr, nullptr), 0);
    auto t = edge_texts(*a, g);
    EXPECT_TRUE(t["0-1"].count("new"));
    EXPECT_TRUE(t["1-2"].count("york"));
    EXPECT_TRUE(t["0-2"].count("newyork"));
}

// A text without words gives no two nodes: nothing is scanned and the
// recall attaches the query that matches nothing.
TEST(TeraAutoScan, TextWithoutWordsScansNothing) {
    auto a = build(kCities, 0);
    TeraScanGraph g(0, "  ", 0, 100, 255, 0);
    EXPECT_EQ(a->scan(&g, TeraEval::REDUNDANT, 0, 1, 100, nullptr, nullptr), 0);
    EXPECT_TRUE(edge_texts(*a, g).empty());
    TeraResult res("  ", 0, 100, 255, nullptr);
    EXPECT_EQ(a->recall_s(&res, TeraEval::REDUNDANT, 0, 1, 100, nullptr, nullptr), 0);
    EXPECT_NE(dynamic_cast<FalseQuery*>(res.singleQuery), nullptr);
}

TEST(TeraAutoScan, RecallOfASplitQueryResolvesToRecordIds) {
    auto a = build(kCities, TeraAuto::BIDIRECT);  // record ids 1..7 in list order
    TeraResult res("lodnon berlim", 0, 100, 255, nullptr);
    ASSERT_EQ(a->recall_s(&res, TeraEval::REDUNDANT, TeraEval::TRANSPOSE, 1, 100, nullptr, nullptr), 0);
    EXPECT_TRUE(res.stateFlags & TeraResult::IS_RESOLVED);
    std::set<Large> ids = record_ids(res);
    EXPECT_TRUE(ids.count(1));  // london
    EXPECT_TRUE(ids.count(3));  // berlin
    EXPECT_NE(dynamic_cast<TeraScanQuery*>(res.singleQuery), nullptr);
}

TEST(TeraAutoScan, PhoneQueryOfTheWords) {
    StandardTransform prefix(StandardTransform::USE_PREFIX_3);
    TeraSplitResult split("london paris", 0, TeraMap::get_ident_map(), nullptr, nullptr);
    int pos[3] = {-1, -1, -1};
    ZodAttach at;
    char* q = TeraAutoRecall::create_phone_query(&prefix, &split, pos, &at);
    EXPECT_STREQ(q, "lon par");
    EXPECT_EQ(pos[0], 0);
    EXPECT_EQ(pos[1], 3);
    EXPECT_EQ(pos[2], 7);
}

// ---------------------------------------------------------------- empty index

class TeraAutoEmptyIndex : public ::testing::TestWithParam<std::vector<std::string>> {};

// An index of no words, or of only the empty word, answers every lookup,
// recall, completion, interval and scan with nothing (and no crash), with
// and without back automaton, built and read back from its image.
TEST_P(TeraAutoEmptyIndex, AnswersNothing) {
    for (int options : {0, (int)TeraAuto::BIDIRECT}) {
        auto built = std::make_unique<TeraAuto>(TeraMap::get_ident_map(), nullptr);
        VecReader r(GetParam());
        built->make(&r, nullptr, 0, options, ZodReporter::null(), nullptr, nullptr);
        std::vector<char> img((size_t)built->size());
        built->collect(img.data(), (Huge)img.size());
        TeraAuto read(TeraMap::get_ident_map(), nullptr);
        read.read_with_magic(img.data(), img.size());
        for (const TeraAuto* a : {(const TeraAuto*)built.get(), (const TeraAuto*)&read}) {
            SCOPED_TRACE(options);
            for (const char* q : {"a", "abc", "abcdef"}) {
                SCOPED_TRACE(q);
                EXPECT_EQ(recall(*a, q, TeraEval::EXACT, 0).count, 0);
                for (int k : {1, 2, 3}) EXPECT_EQ(recall(*a, q, TeraEval::LEVENSHTEIN, k).count, 0);
                for (TeraEval::Mode m : {TeraEval::PREFIX, TeraEval::SUFFIX, TeraEval::FACTOR, TeraEval::MID,
                                         TeraEval::CLOSE, TeraEval::COVER, TeraEval::POSITION})
                    for (int k : {0, 1, 2}) EXPECT_EQ(recall(*a, q, m, k).count, 0);
                TeraResult res(q, 0, 100, 1, nullptr);
                a->interval(&res, TeraEval::DONT_RESOLVE, 1);
                EXPECT_EQ(res.num_cands(), 0);
                TeraResult approx(q, 0, 100, 1, nullptr);
                EXPECT_EQ(a->recall_r(&approx, TeraEval::DONT_RESOLVE, 2, 0, 1, -1), 0);
                EXPECT_EQ(approx.num_cands(), 0);
                char* arr[3] = {};
                EXPECT_EQ(a->complete(q, 3, arr), 0);
                EXPECT_EQ(a->complete("", 3, arr), 0);
                EXPECT_EQ(arr[0], nullptr);
            }
            for (int k : {0, 1, 2}) {
                TeraScanGraph g(0, "abc de", 0, 100, 255, 0);
                EXPECT_EQ(a->scan(&g, TeraEval::REDUNDANT, TeraEval::DONT_RESOLVE, k, 100, nullptr, nullptr), 0);
                EXPECT_TRUE(edge_texts(*a, g).empty());
                TeraResult res("abc de", 0, 100, 255, nullptr);
                EXPECT_EQ(a->recall_s(&res, TeraEval::REDUNDANT, TeraEval::DONT_RESOLVE, k, 100, nullptr, nullptr),
                          0);
                EXPECT_EQ(res.num_cands(), 0);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(NoWordsAndTheEmptyWord, TeraAutoEmptyIndex,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{""}));

// ---------------------------------------------------------------- completion rules

namespace {

Found complete_with_min(const TeraAuto& a, const std::string& q, TeraEval::Mode mode, int min_value) {
    TeraResult res(q.c_str(), min_value, 1000000, 255, nullptr);
    EXPECT_EQ(a.recall(&res, mode, TeraEval::REDUNDANT, TeraEval::DONT_RESOLVE, 0, -1, ZodReporter::null(), 100), 0);
    return collect(a, res);
}

}  // namespace

// A one-token prefix or suffix completes only when the result sets a
// minimum quality (else every entry sharing the token would qualify); a
// text that is no entry has no completions through `complete`, while the
// prefix interval lists every entry beginning with it.
TEST(TeraAutoDriver, OneTokenCompletionAndInnerPrefixes) {
    auto a = build({"abcd", "bd", "xy"}, TeraAuto::BIDIRECT);
    EXPECT_TRUE(complete_with_min(*a, "d", TeraEval::SUFFIX, 0).texts.empty());
    EXPECT_TRUE(complete_with_min(*a, "a", TeraEval::PREFIX, 0).texts.empty());
    EXPECT_EQ(complete_with_min(*a, "d", TeraEval::SUFFIX, 1).texts, (std::set<std::string>{"abcd", "bd"}));
    EXPECT_EQ(complete_with_min(*a, "a", TeraEval::PREFIX, 1).texts, (std::set<std::string>{"abcd"}));
    EXPECT_EQ(complete_with_min(*a, "cd", TeraEval::SUFFIX, 0).texts, (std::set<std::string>{"abcd"}));
    char* arr[3] = {};
    EXPECT_EQ(a->complete("ab", 3, arr), 0);
    EXPECT_EQ(arr[0], nullptr);
    TeraResult res("ab", 0, 100, 255, nullptr);
    a->interval(&res, TeraEval::DONT_RESOLVE, 1);
    EXPECT_EQ(collect(*a, res).texts, (std::set<std::string>{"abcd"}));
}

// `complete` against a plain prefix model over wamerican: an entry yields
// itself and every longer entry beginning with it, in byte order, up to the
// maximum; a text that is no entry yields nothing, while the prefix interval
// lists the entries beginning with it.
TEST(TeraAutoDriver, CompletionMatchesAPrefixModel) {
    std::vector<std::string> words = wamerican(5);
    if (words.empty()) GTEST_SKIP() << "wamerican not installed";
    auto a = build(words, 0);
    std::set<std::string> model(words.begin(), words.end());
    std::mt19937 rng(23);
    for (int i = 0; i < 150; ++i) {
        const std::string& w = words[rng() % words.size()];
        std::string p = w.substr(0, 1 + rng() % w.size());
        std::vector<std::string> want;
        for (auto it = model.lower_bound(p); it != model.end() && it->compare(0, p.size(), p) == 0; ++it)
            want.push_back(*it);
        const int maxloc = 1 + (int)(rng() % 40);
        std::vector<char*> arr((size_t)maxloc, nullptr);
        int n = a->complete(p.c_str(), maxloc, arr.data());
        std::vector<std::string> got;
        for (int k = 0; k < n; ++k) got.push_back(arr[(size_t)k]);
        for (char* s : arr) free(s);
        if (model.count(p)) {
            std::vector<std::string> first(want.begin(), want.begin() + std::min(want.size(), (size_t)maxloc));
            EXPECT_EQ(got, first) << p;
        } else {
            EXPECT_EQ(n, 0) << p;
        }
        TeraResult res(p.c_str(), 0, 100000, 255, nullptr);
        res.biggestGroup = 100000;
        a->interval(&res, TeraEval::DONT_RESOLVE, 1);
        EXPECT_EQ(diff(collect(*a, res).texts, std::set<std::string>(want.begin(), want.end())), "") << p;
    }
}
