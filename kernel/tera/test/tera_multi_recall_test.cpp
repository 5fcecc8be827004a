// The multi-word recall: its roads (single, multi, exact, completion,
// decomposition, detection), the shared-string numbers, and runs from
// several threads against one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/tera/tera_multi.h"
#include "kernel/tera/tera_multi_extension.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/tera/tera_multi_recall.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/test/tera_multi_recall_support.h"
#include "kernel/tera/test/tera_multi_reference.h"
#include "kernel/tera/tera_multi_query.h"
#include "kernel/tera/tera_scan_split.h"

using namespace tera_multi_recall_test;

namespace {

// ---------------------------------------------------------------- shared strings

TEST(TeraMultiRecallDup, NumbersOnlyStringsMetTwice) {
    struct Step {
        const char* text;
        int number;  // answer of add
    };
    const Step steps[] = {{"main", 0}, {"street", 0}, {"main", 1}, {"oak", 0},
                          {"main", 1}, {"street", 2}, {"street", 2}};
    DupRemoval dup;
    for (const Step& s : steps)
        EXPECT_EQ(dup.add(s.text), s.number) << s.text;
    EXPECT_EQ(dup.maxDupId, 2);
    EXPECT_EQ(dup.get_number("main"), 1);
    EXPECT_EQ(dup.get_number("street"), 2);
    EXPECT_EQ(dup.get_number("oak"), 0);
    EXPECT_EQ(dup.get_number("absent"), 0);
}

TEST(TeraMultiRecallDup, MasksAreZeroedAndBounded) {
    DupRemoval dup;
    dup.add("a");
    dup.add("a");
    uint64_t* m = dup.get_mask(1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(*m, 0u);
    *m = 5;
    EXPECT_EQ(*dup.get_mask(1), 5u);
    EXPECT_EQ(dup.get_mask(2), nullptr);
    EXPECT_EQ(dup.get_mask(-1), nullptr);
}

// ---------------------------------------------------------------- a small firm list

const Records& firms() {
    static const Records r = {
        "acme tools",          // 1
        "acme tools berlin",   // 2
        "baker street",        // 3
        "main street",         // 4
        "north main street",   // 5
        "tools and more",      // 6
        "acme tools",          // 7 (a copy of 1)
        "oak street",          // 8
        "elm street",          // 9
        "pine street",         // 10
        "harbor view hotel",   // 11
        "grand view hotel",    // 12
    };
    return r;
}

const int kInfoOptions = TeraMulti::MAKE_INFO | TeraMulti::REVERSE_INFO;

class TeraMultiRecallRoads : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        BuildSpec spec;
        spec.useAuto = GetParam();
        spec.options = kInfoOptions | TeraMulti::FAST_SINGLE;
        // Threshold of the fast lists: words of more than 99% of the records.
        spec.freqLimit = 99;
        multi = build_index(firms(), spec);
        ASSERT_NE(multi, nullptr);
    }

    std::vector<Found> recall(const char* query, int options, TeraEval::Model model = TeraEval::MAXIMUM,
                              int min_value = 128) {
        TeraResult res(query, min_value, 1000, 255, nullptr);
        EXPECT_EQ(multi->recall(&res, options, model, &rep, -1, 2, 100, nullptr), 0) << query;
        res.high_first();
        return flatten(&res);
    }

    // The infos of the candidates of one quality whose string is `text`.
    static std::set<Large> infos(const std::vector<Found>& found, const std::string& text, int quality) {
        std::set<Large> out;
        for (const Found& f : found)
            if (f.text == text && f.quality == quality)
                out.insert(f.ids.begin(), f.ids.end());
        return out;
    }

    QuietReporter rep;
    std::unique_ptr<TeraMulti> multi;
};

TEST_P(TeraMultiRecallRoads, BlankQueryFindsNothing) {
    for (const char* q : {"", "   ", " \t "}) {
        TeraResult res(q, 128, 100, 255, nullptr);
        EXPECT_EQ(multi->recall(&res, 0, TeraEval::MAXIMUM, &rep, -1, 2, 100, nullptr), 0);
        EXPECT_EQ(res.num_cands(), 0) << "'" << q << "'";
    }
}

TEST_P(TeraMultiRecallRoads, WholeRecordScoresPerfect) {
    std::vector<Found> found = recall("acme tools", 0);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].quality, 255) << describe(found);
    EXPECT_EQ(infos(found, "acme tools", 255), (std::set<Large>{1, 7})) << describe(found);
    // The record with an extra word stays below perfect under MAXIMUM.
    for (const Found& f : found) {
        if (f.text == "acme tools berlin") {
            EXPECT_LT(f.quality, 255);
        }
    }
}

TEST_P(TeraMultiRecallRoads, QueryIsTrimmedFirst) {
    EXPECT_EQ(recall("   acme    tools  ", 0), recall("acme tools", 0));
}

TEST_P(TeraMultiRecallRoads, TypoStillRecallsTheRecord) {
    std::vector<Found> found = recall("acme toolz", 0);
    bool seen = false;
    for (const Found& f : found)
        seen = seen || (f.text == "acme tools" && f.quality < 255 && f.quality >= 128);
    EXPECT_TRUE(seen) << describe(found);
}

TEST_P(TeraMultiRecallRoads, DontResolveKeepsRecordNumbers) {
    std::vector<Found> found = recall("main street", TeraEval::DONT_RESOLVE);
    ASSERT_FALSE(found.empty());
    ZodAttach at;
    for (const Found& f : found) {
        ASSERT_EQ(f.ids.size(), 1u) << describe(found);
        Large r = f.ids[0];
        ASSERT_GE(r, 1u);
        ASSERT_LT(r, multi->numRecords);
        std::vector<char> buf(static_cast<size_t>(multi->get_max_line()) + 2);
        multi->decode_record(r, buf.data(), 0);
        EXPECT_EQ(std::string(buf.data() + 1), f.text);
    }
    std::vector<Found> resolved = recall("main street", 0);
    EXPECT_EQ(infos(resolved, "main street", 255), std::set<Large>{4});
}

TEST_P(TeraMultiRecallRoads, WithoutUniquifyEqualStringsJoinPerQuality) {
    std::vector<Found> found = recall("acme tools", 0);
    int copies = 0;
    for (const Found& f : found)
        copies += f.text == "acme tools" && f.quality == 255;
    EXPECT_EQ(copies, 1) << describe(found);
}

TEST_P(TeraMultiRecallRoads, ExactFindsTheWholeRecordOnly) {
    struct Case {
        const char* query;
        std::set<Large> infos;
    };
    const Case cases[] = {
        {"acme tools", {1, 7}},
        {"  acme   tools ", {1, 7}},
        {"acme", {}},                  // a record with one more word is no match
        {"tools acme", {}},            // order counts
        {"acme nothing", {}},          // a word without hits
        {"north main street", {5}},
        {"", {}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<TeraResult> res(multi->exact(c.query, 0, &rep));
        ASSERT_NE(res, nullptr);
        std::set<Large> got;
        for (const Found& f : flatten(res.get())) {
            EXPECT_EQ(f.quality, 255);
            got.insert(f.ids.begin(), f.ids.end());
        }
        EXPECT_EQ(got, c.infos) << c.query;
    }
}

TEST_P(TeraMultiRecallRoads, ExactWithoutResolveAnswersRecordNumbers) {
    std::unique_ptr<TeraResult> res(multi->exact("oak street", TeraEval::DONT_RESOLVE, &rep));
    std::vector<Found> found = flatten(res.get());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].text, "oak street");
    ZodAttach at;
    EXPECT_STREQ(multi->show(8, &at), "oak street");
}

TEST_P(TeraMultiRecallRoads, SingleRoadGivesInfosOfTheWordsRecords) {
    TeraResult res("tools", 200, 100, 255, nullptr);
    ASSERT_EQ(multi->recall(&res, TeraMulti::SINGLE, TeraEval::MAXIMUM, &rep, -1, 0, 100, nullptr), 0);
    std::set<Large> got;
    for (const Found& f : flatten(&res))
        if (f.quality == 255)
            got.insert(f.ids.begin(), f.ids.end());
    EXPECT_EQ(got, (std::set<Large>{1, 2, 6, 7}));
}

TEST_P(TeraMultiRecallRoads, SingleCountInfoAddsCompanions) {
    TeraResult res("street", 255, 100, 0, nullptr);
    ASSERT_EQ(multi->recall(&res, TeraMulti::SINGLE | TeraMulti::SINGLE_COUNT_INFO, TeraEval::MAXIMUM, &rep, -1, 0,
                            100, nullptr),
              0);
    // Beside the word candidate (its word number) a companion holding the
    // number of ids it holds.
    std::vector<Found> found = flatten(&res);
    ASSERT_EQ(found.size(), 2u) << describe(found);
    EXPECT_EQ(found[0].text, "street");
    EXPECT_EQ(found[1].text, "street");
    int companions = 0;
    for (TeraCandGroup* g = res.get_first_group(); g != nullptr; g = g->nextGroup)
        for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand)
            if (c->is_artificial() && c->is_inline() && c->infoValue == 1)
                companions++;
    EXPECT_EQ(companions, 1);
}

TEST_P(TeraMultiRecallRoads, SingleWithCompleteAndExactTakesPrefix) {
    auto words_found = [&](int options) {
        TeraResult res("stre", 200, 100, 255, nullptr);
        EXPECT_EQ(multi->recall(&res, TeraMulti::SINGLE | options, TeraEval::QUERY, &rep, -1, 0, 100, nullptr), 0);
        std::set<std::string> out;
        for (const Found& f : flatten(&res))
            out.insert(f.text);
        return out;
    };
    EXPECT_TRUE(words_found(TeraMulti::EXACT).empty());
    EXPECT_EQ(words_found(TeraMulti::COMPLETE | TeraMulti::EXACT), std::set<std::string>{"street"});
}

TEST_P(TeraMultiRecallRoads, SingleRoadAllowsThreeEditsWhateverAsked) {
    TeraResult res("strxxt", 100, 100, 255, nullptr);
    ASSERT_EQ(multi->recall(&res, TeraMulti::SINGLE, TeraEval::MAXIMUM, &rep, -1, 0, 100, nullptr), 0);
    bool street = false;
    for (const Found& f : flatten(&res))
        street = street || f.text == "street";
    EXPECT_TRUE(street);
}

TEST_P(TeraMultiRecallRoads, CompleteExtendsTheLastWord) {
    std::vector<Found> plain = recall("harbor vi", 0, TeraEval::QUERY, 200);
    std::vector<Found> completed = recall("harbor vi", TeraMulti::COMPLETE, TeraEval::QUERY, 200);
    EXPECT_TRUE(infos(plain, "harbor view hotel", 255).empty()) << describe(plain);
    bool seen = false;
    for (const Found& f : completed)
        seen = seen || f.text == "harbor view hotel";
    EXPECT_TRUE(seen) << describe(completed);
}

TEST_P(TeraMultiRecallRoads, DecomposeJoinsWordsSharingARecord) {
    auto compounds = [&](const char* word) {
        TeraResult res(word, 128, 1000, 255, nullptr);
        multi->decompose(&res, false, &rep);
        std::map<std::string, std::set<Large>> out;
        for (const Found& f : flatten(&res))
            if (f.text.find('#') != std::string::npos)
                out[f.text].insert(f.ids.begin(), f.ids.end());
        return out;
    };
    std::map<std::string, std::set<Large>> main_street = compounds("mainstreet");
    ASSERT_EQ(main_street.count("main#street"), 1u);
    // Record numbers of "main street" and "north main street".
    EXPECT_EQ(main_street["main#street"].size(), 2u);
    // acme and street never share a record.
    EXPECT_EQ(compounds("acmestreet").count("acme#street"), 0u);
}

TEST_P(TeraMultiRecallRoads, SingleRoadKeepsCompoundsAsInfos) {
    TeraResult res("mainstreet", 128, 1000, 255, nullptr);
    ASSERT_EQ(multi->recall(&res, TeraMulti::SINGLE | TeraMulti::DECOMPOSE, TeraEval::MAXIMUM, &rep, -1, 2, 100,
                            nullptr),
              0);
    std::set<Large> compound;
    for (const Found& f : flatten(&res))
        if (f.text == "main#street")
            compound.insert(f.ids.begin(), f.ids.end());
    EXPECT_EQ(compound, (std::set<Large>{4, 5}));
}

// The word number of a one-word text, through the record that holds it.
Large word_number(const TeraMulti& multi, Large info, int position) {
    ZodAttach at;
    Large* items = nullptr;
    int n = multi.get_word_ids(static_cast<int>(info), &items, &at);
    EXPECT_GT(n, position);
    return n > position ? items[position] : 0;
}

TEST_P(TeraMultiRecallRoads, CompletionDropsALastWordKnownBetter) {
    Large tools = word_number(*multi, 1, 1);  // "acme tools"
    for (int options : {0, static_cast<int>(TeraMulti::COMPLETE)}) {
        TeraScanGraph graph(0, "tools tool", 128, 100, 255, -1);
        ASSERT_EQ(graph.init(3), 3);
        graph.create_edge(0, 1, "tools", TeraScanGraph::NO_ORIGIN, 0, 0)->add_cand(255, new TeraCand(tools, "tools"));
        graph.create_edge(1, 2, "tool", TeraScanGraph::NO_ORIGIN, 0, 0)->add_cand(200, new TeraCand(tools, "tools"));
        DupRemoval dup;
        ASSERT_EQ(multi->multi_resolve(&graph, options, false, &dup, &rep), 0);
        std::string edges = flatten(&graph);
        EXPECT_NE(edges.find("0-1: 255/tools/"), std::string::npos) << edges;
        bool last_kept = edges.find("1-2: 200/tools/") != std::string::npos;
        EXPECT_EQ(last_kept, options == 0) << edges;
        // A string found by two edges is shared and numbered; once, not.
        EXPECT_EQ(dup.get_number("tools"), options == 0 ? 1 : 0);
        EXPECT_TRUE(graph.get_node(0)->get_first_edge()->get_amortized());
    }
}

TEST_P(TeraMultiRecallRoads, DetectionFindsARecordInsideAText) {
    const char* text = "we met at acme tools in the harbor view hotel yesterday";
    TeraScanGraph graph(TeraScanGraph::CHAR_POSITIONS, text, 200, 100, 255, -1);
    ASSERT_EQ(multi->multi_detect(&graph, 0, TeraEval::QUERY, &rep, -1, 2, 100, nullptr), 0);
    std::string edges = flatten(&graph);
    EXPECT_NE(edges.find("3-5: 255/acme tools berlin|acme tools/2, 255/acme tools|acme tools/1, "
                         "255/acme tools|acme tools/7,"),
              std::string::npos)
        << edges;
    EXPECT_NE(edges.find("harbor view hotel|harbor view hotel"), std::string::npos) << edges;
}

TEST_P(TeraMultiRecallRoads, DetectionOfAnEmptyTextLeavesTheGraph) {
    TeraScanGraph graph(TeraScanGraph::CHAR_POSITIONS, "", 200, 100, 255, -1);
    EXPECT_EQ(multi->multi_detect(&graph, 0, TeraEval::QUERY, &rep, -1, 2, 100, nullptr), 0);
    EXPECT_EQ(graph.get_num_nodes(), 0);
}

TEST_P(TeraMultiRecallRoads, SingleDetectUsesFastLists) {
    TeraScanGraph graph(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, "visit oak street", 200, 100,
                        255, -1);
    ASSERT_EQ(multi->single_detect(&graph, 0, 2, 100, nullptr, &rep), 0);
    std::string edges = flatten(&graph);
    EXPECT_NE(edges.find("1-2: 255/oak/8,"), std::string::npos) << edges;
}

TEST_P(TeraMultiRecallRoads, LongQueryIsCutAndStillAnswers) {
    std::string q;
    for (int i = 0; i < 70; i++)
        q += (i ? " " : "") + std::string(i % 2 ? "tools" : "acme");
    // A cut UTF-8 sequence at the end must not hurt either.
    q += " \xc3";
    TeraResult res(q.c_str(), 1, 100, 255, nullptr);
    EXPECT_EQ(multi->recall(&res, 0, TeraEval::QUERY, &rep, -1, 2, 100, nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(Lookups, TeraMultiRecallRoads, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Auto" : "Edit"; });

// ---------------------------------------------------------------- faults mended

TEST(TeraMultiRecallNoFast, DecomposeWithFastListsAbsentAddsNothing) {
    BuildSpec spec;  // no FAST_SINGLE
    std::unique_ptr<TeraMulti> multi = build_index(firms(), spec);
    ASSERT_NE(multi, nullptr);
    ASSERT_EQ(multi->fastSingle, nullptr);
    QuietReporter rep;
    TeraResult res("mainstreet", 128, 1000, 255, nullptr);
    multi->decompose(&res, true, &rep);
    for (const Found& f : flatten(&res))
        EXPECT_EQ(f.text.find('#'), std::string::npos) << f.text;
}

TEST(TeraMultiRecallNoFast, SingleDetectAnswersMinusOne) {
    BuildSpec spec;
    std::unique_ptr<TeraMulti> multi = build_index(firms(), spec);
    ASSERT_NE(multi, nullptr);
    QuietReporter rep;
    TeraScanGraph graph(TeraScanGraph::CHAR_POSITIONS, "oak street", 200, 100, 255, -1);
    EXPECT_EQ(multi->single_detect(&graph, 0, 2, 100, nullptr, &rep), -1);
}

TEST(TeraMultiRecallNoFast, SingleRoadDropsTheIds) {
    BuildSpec spec;
    std::unique_ptr<TeraMulti> multi = build_index(firms(), spec);
    ASSERT_NE(multi, nullptr);
    QuietReporter rep;
    TeraResult res("oak", 200, 100, 255, nullptr);
    ASSERT_EQ(multi->recall(&res, TeraMulti::SINGLE, TeraEval::MAXIMUM, &rep, -1, 0, 100, nullptr), 0);
    ASSERT_GT(res.num_cands(), 0);
    for (const Found& f : flatten(&res))
        EXPECT_TRUE(f.ids.empty()) << f.text;
}

TEST(TeraMultiRecallUnique, UniquifiedCopiesAreOneRecordWithEveryInfo) {
    BuildSpec spec;
    spec.options |= TeraMulti::UNIQUIFY;
    std::unique_ptr<TeraMulti> multi = build_index(firms(), spec);
    ASSERT_NE(multi, nullptr);
    QuietReporter rep;
    TeraResult res("acme tools", 200, 100, 255, nullptr);
    ASSERT_EQ(multi->recall(&res, 0, TeraEval::MAXIMUM, &rep, -1, 2, 100, nullptr), 0);
    std::vector<Found> found = flatten(&res);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].quality, 255);
    EXPECT_EQ(found[0].text, "acme tools");
    EXPECT_EQ(found[0].ids, (std::vector<Large>{1, 7})) << describe(found);
}

// ---------------------------------------------------------------- skip words

TEST(TeraMultiRecallSkip, SkipWordOnlyRecordsStayUnfound) {
    Records recs;
    for (int i = 0; i < 20; i++)
        recs.push_back("the " + std::string(1, static_cast<char>('a' + i)) + "firm");
    recs.push_back("the");
    BuildSpec spec;
    spec.freqLimit = 50;
    std::unique_ptr<TeraMulti> multi = build_index(recs, spec);
    ASSERT_NE(multi, nullptr);
    QuietReporter rep;
    std::unique_ptr<TeraResult> only(multi->exact("the", 0, &rep));
    EXPECT_EQ(only->num_cands(), 0);
    // The skip word's record candidate hits every record.
    TeraResult words("the", 128, 100, 255, nullptr);
    words.add(255, new TeraCand(word_number(*multi, 21, 0), "the"));
    multi->generate_cands(&words, false, nullptr, false, nullptr);
    ASSERT_EQ(words.num_cands(), 1);
    EXPECT_TRUE(words.get_first_group()->candList->is_frequent());
    std::unique_ptr<TeraResult> with(multi->exact("the cfirm", 0, &rep));
    std::set<Large> got;
    for (const Found& f : flatten(with.get()))
        got.insert(f.ids.begin(), f.ids.end());
    EXPECT_EQ(got, std::set<Large>{3});
}

TEST(TeraMultiRecallExact, FindsARecordOfMoreThan64Words) {
    std::string longest;
    for (int i = 0; i < 70; i++)
        longest += (i ? " w" : "w") + std::to_string(i % 23);
    Records recs = {longest, "w1 w2", longest + " w99"};
    std::unique_ptr<TeraMulti> multi = build_index(recs, BuildSpec());
    ASSERT_NE(multi, nullptr);
    QuietReporter rep;
    std::unique_ptr<TeraResult> res(multi->exact(longest.c_str(), 0, &rep));
    std::set<Large> got;
    for (const Found& f : flatten(res.get()))
        got.insert(f.ids.begin(), f.ids.end());
    EXPECT_EQ(got, std::set<Large>{1});
}

// ---------------------------------------------------------------- exact against a map

TEST(TeraMultiRecallExact, EqualsAMapOfNormalisedTexts) {
    for (unsigned seed : {1u, 2u, 3u}) {
        std::vector<std::string> words = generated_words(40, 4, seed);
        Records recs = random_records(words, 400, 4, seed * 7);
        BuildSpec spec;
        spec.map = TeraMap::get_ident_map();
        spec.useAuto = seed == 2;
        std::unique_ptr<TeraMulti> multi = build_index(recs, spec);
        ASSERT_NE(multi, nullptr);
        std::map<std::string, std::set<Large>> truth;
        for (size_t i = 0; i < recs.size(); i++)
            truth[recs[i]].insert(static_cast<Large>(i + 1));
        std::mt19937 rng(seed);
        QuietReporter rep;
        for (int k = 0; k < 200; k++) {
            std::string q = k % 2 ? recs[rng() % recs.size()] : mutate(recs[rng() % recs.size()], words, rng);
            std::unique_ptr<TeraResult> res(multi->exact(q.c_str(), 0, &rep));
            std::set<Large> got;
            for (const Found& f : flatten(res.get()))
                got.insert(f.ids.begin(), f.ids.end());
            auto it = truth.find(q);
            EXPECT_EQ(got, it == truth.end() ? std::set<Large>{} : it->second) << "seed " << seed << " '" << q << "'";
        }
    }
}

// ---------------------------------------------------------------- against the per-record scorer

struct ComparativeCase {
    const char* name;
    bool dictionary;  // wamerican words, else generated ones
    bool useAuto;
    TeraEval::Model model;
    int options;
    int minValue;
};

// The multi road's scan graph and query, made as the recall makes them, so
// that the reference scores exactly what the evaluator saw.
std::map<Large, int> reference_records(const TeraMulti& multi, const std::string& q, int options,
                                       TeraEval::Model model, int min_value) {
    QuietReporter rep;
    int s_minval = min_value - 15;
    TeraScanGraph graph(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, q.c_str(), s_minval,
                        TeraResult::MAX_NUM_CANDS, 255, -1);
    TeraSplitResult split(q.c_str(), options, multi.get_tera_map(), multi.addSeps, nullptr);
    if (split.logLen < 0 || split.numNodes < 2)
        return {};
    ZodAttach at;
    const char** words = nullptr;
    int num_words = split.get_words(&words, &at);
    MultiQuery* mquery = new MultiQuery(options, model, ' ', multi.get_tera_map());
    mquery->set_words(num_words, words);
    DupRemoval dup;
    EXPECT_EQ(multi.scan_single(&graph, &split, options, &rep, s_minval, 2, 100), 0);
    EXPECT_EQ(multi.multi_resolve(&graph, options, false, &dup, &rep), 0);
    multi_reference::Input in;
    in.graph = &graph;
    in.query = mquery;
    in.length = [&](Large r) {
        return r < multi.numRecords ? static_cast<int>(multi.tokenLengths[r]) : multi.instExt->get_token_length(r);
    };
    in.numRecords = multi.num_records();
    in.fetch = multi.get_string_hook();
    in.reeval = (options & TeraMulti::REEVALUATE) != 0;
    in.dup = &dup;
    in.minQual = min_value;
    std::map<Large, int> out = multi_reference::score(in);
    mquery->unref();
    return out;
}

class TeraMultiRecallCompare : public ::testing::TestWithParam<ComparativeCase> {};

TEST_P(TeraMultiRecallCompare, RecallEqualsPerRecordScorer) {
    const ComparativeCase& c = GetParam();
    std::vector<std::string> words = c.dictionary ? dictionary_words(97, 300) : generated_words(80, 5, 21);
    if (words.size() < 20)
        GTEST_SKIP() << "no word list";
    Records recs = random_records(words, 1500, 4, 22);
    // Repeated records and words.
    for (int i = 0; i < 40; i++)
        recs.push_back(recs[static_cast<size_t>(i) * 7]);
    recs.push_back(words[0] + " " + words[0] + " " + words[1]);
    BuildSpec spec;
    spec.useAuto = c.useAuto;
    std::unique_ptr<TeraMulti> multi = build_index(recs, spec);
    ASSERT_NE(multi, nullptr);
    std::mt19937 rng(23);
    QuietReporter rep;
    int compared = 0;
    for (int k = 0; k < 120; k++) {
        std::string q = mutate(recs[rng() % recs.size()], words, rng);
        TeraResult res(q.c_str(), c.minValue, TeraResult::MAX_NUM_CANDS, 255, nullptr);
        ASSERT_EQ(multi->recall(&res, c.options | TeraEval::DONT_RESOLVE, c.model, &rep, -1, 2, 100, nullptr), 0);
        std::map<Large, int> got = multi_reference::result_records(&res);
        std::map<Large, int> want = reference_records(*multi, q, c.options, c.model, c.minValue);
        EXPECT_EQ(got, want) << c.name << " query '" << q << "'";
        compared += !want.empty();
    }
    EXPECT_GT(compared, 60);
}

const ComparativeCase kComparative[] = {
    {"GeneratedMaximum", false, false, TeraEval::MAXIMUM, 0, 160},
    {"GeneratedQueryReeval", false, false, TeraEval::QUERY, TeraMulti::REEVALUATE, 150},
    {"GeneratedAutoShort", false, true, TeraEval::SHORT, 0, 170},
    {"DictionaryMaximum", true, false, TeraEval::MAXIMUM, 0, 160},
    {"DictionaryAutoReeval", true, true, TeraEval::MEAN, TeraMulti::REEVALUATE, 150},
    {"DictionaryComplete", true, false, TeraEval::QUERY, TeraMulti::COMPLETE, 170},
};

INSTANTIATE_TEST_SUITE_P(Cases, TeraMultiRecallCompare, ::testing::ValuesIn(kComparative),
                         [](const ::testing::TestParamInfo<ComparativeCase>& i) { return std::string(i.param.name); });

TEST(TeraMultiRecallCompareInstant, InstantRecordsEqualPerRecordScorer) {
    char templ[] = "/tmp/tera_multi_recall_ext_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    std::string dir = templ;
    std::vector<std::string> words = generated_words(80, 5, 31);
    Records recs = random_records(words, 900, 4, 32);
    Records added = random_records(words, 200, 4, 33);
    // New words only the instant records hold.
    for (int i = 0; i < 20; i++)
        added.push_back("zz" + std::to_string(i) + " " + words[static_cast<size_t>(i)]);
    {
        auto mem = std::make_unique<ZodFileMapMem>((dir + "/map").c_str(), 1u << 12);
        BuildSpec spec;
        std::unique_ptr<TeraMulti> multi = build_index(recs, spec);
        ASSERT_NE(multi, nullptr);
        ASSERT_EQ(multi->instant_extend(mem.get(), 5000), 0);
        ASSERT_EQ(multi->ext_create(), 0);
        ASSERT_EQ(mem->commit(), 0);
        ASSERT_EQ(multi->set_instant_enabled(true), 0);
        QuietReporter rep;
        for (size_t i = 0; i < added.size(); i++)
            ASSERT_NE(multi->add_instant_item(static_cast<Large>(5000 + i), added[i].c_str(), &rep), 0xFFFFFFFFu);
        ASSERT_GT(multi->num_records(), multi->numRecords);
        std::mt19937 rng(34);
        int instant_found = 0;
        for (int k = 0; k < 120; k++) {
            const Records& from = k % 2 ? added : recs;
            std::string q = mutate(from[rng() % from.size()], words, rng);
            for (int options : {0, static_cast<int>(TeraMulti::REEVALUATE)}) {
                TeraResult res(q.c_str(), 160, TeraResult::MAX_NUM_CANDS, 255, nullptr);
                ASSERT_EQ(multi->recall(&res, options | TeraEval::DONT_RESOLVE, TeraEval::MAXIMUM, &rep, -1, 2, 100,
                                        nullptr),
                          0);
                std::map<Large, int> got = multi_reference::result_records(&res);
                EXPECT_EQ(got, reference_records(*multi, q, options, TeraEval::MAXIMUM, 160)) << "query '" << q << "'";
                for (const auto& [r, qual] : got)
                    instant_found += r >= multi->numRecords;
            }
            // Exact recall sees the instant records too.
            if (k % 2) {
                std::string text = added[rng() % added.size()];
                std::unique_ptr<TeraResult> ex(multi->exact(text.c_str(), 0, &rep));
                std::set<Large> want;
                for (size_t i = 0; i < added.size(); i++)
                    if (added[i] == text)
                        want.insert(static_cast<Large>(5000 + i));
                std::set<Large> got;
                for (const Found& f : flatten(ex.get()))
                    got.insert(f.ids.begin(), f.ids.end());
                for (Large id : want)
                    EXPECT_EQ(got.count(id), 1u) << text;
            }
        }
        EXPECT_GT(instant_found, 20);
    }
    std::filesystem::remove_all(dir);
}

TEST(TeraMultiRecallCompareInstant, ExactRaisesOnlyTheExtensionsMinimum) {
    char templ[] = "/tmp/tera_multi_recall_ext_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    std::string dir = templ;
    {
        auto mem = std::make_unique<ZodFileMapMem>((dir + "/map").c_str(), 1u << 12);
        std::unique_ptr<TeraMulti> multi = build_index(firms(), BuildSpec());
        ASSERT_NE(multi, nullptr);
        ASSERT_EQ(multi->instant_extend(mem.get(), 5000), 0);
        ASSERT_EQ(multi->ext_create(), 0);
        ASSERT_EQ(mem->commit(), 0);
        ASSERT_EQ(multi->set_instant_enabled(true), 0);
        QuietReporter rep;
        ASSERT_EQ(multi->add_instant_item(5000, "zebrawood crossing", &rep), 5000u);
        // The best quality of the record holding `info`; 0 when not found.
        auto quality = [&](const char* q, int options, Large info) {
            TeraResult res(q, 100, 1000, 255, nullptr);
            EXPECT_EQ(multi->recall(&res, options, TeraEval::MAXIMUM, &rep, -1, 2, 100, nullptr), 0);
            int best = 0;
            for (const Found& f : flatten(&res))
                if (std::count(f.ids.begin(), f.ids.end(), info))
                    best = std::max(best, f.quality);
            return best;
        };
        EXPECT_EQ(quality("zebrawood crossing", TeraMulti::EXACT, 5000), 255);
        // The instant word with a typo needs 255 under EXACT: only "zebrawood" hits then.
        int tolerant = quality("zebrawood crossinf", 0, 5000);
        int exact = quality("zebrawood crossinf", TeraMulti::EXACT, 5000);
        EXPECT_GT(tolerant, exact);
        // The main lookup keeps the graph's minimum: a main typo still counts.
        EXPECT_GT(quality("baker streat", TeraMulti::EXACT, 3), quality("baker zzzzzz", TeraMulti::EXACT, 3));
    }
    std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------- threads

class TeraMultiRecallThreads : public ::testing::TestWithParam<bool> {};

TEST_P(TeraMultiRecallThreads, EightThreadsEqualOne) {
    std::vector<std::string> words = generated_words(60, 5, 11);
    Records recs = random_records(words, 600, 4, 12);
    BuildSpec spec;
    spec.useAuto = GetParam();
    spec.freqLimit = 99;
    spec.options = kInfoOptions | TeraMulti::FAST_SINGLE;
    std::unique_ptr<TeraMulti> multi = build_index(recs, spec);
    ASSERT_NE(multi, nullptr);
    ASSERT_TRUE(multi->is_parallelizable());
    std::mt19937 rng(13);
    std::vector<std::string> queries;
    for (int i = 0; i < 24; i++)
        queries.push_back(mutate(recs[rng() % recs.size()], words, rng));

    auto run = [&](const std::string& q) {
        QuietReporter rep;
        std::string out;
        TeraResult res(q.c_str(), 160, 50, 255, nullptr);
        multi->recall(&res, TeraMulti::REEVALUATE, TeraEval::MAXIMUM, &rep, -1, 2, 100, nullptr);
        res.high_first();
        out += describe(flatten(&res));
        std::unique_ptr<TeraResult> ex(multi->exact(q.c_str(), 0, &rep));
        out += describe(flatten(ex.get()));
        TeraScanGraph graph(TeraScanGraph::CHAR_POSITIONS, q.c_str(), 200, 50, 255, -1);
        multi->multi_detect(&graph, 0, TeraEval::QUERY, &rep, -1, 2, 100, nullptr);
        out += flatten(&graph);
        TeraResult single(q.c_str(), 200, 50, 255, nullptr);
        multi->recall(&single, TeraMulti::SINGLE | TeraMulti::DECOMPOSE, TeraEval::MAXIMUM, &rep, -1, 2, 100, nullptr);
        out += describe(flatten(&single));
        TeraScanGraph words_graph(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, q.c_str(), 200, 50,
                                  255, -1);
        multi->single_detect(&words_graph, 0, 2, 100, nullptr, &rep);
        out += flatten(&words_graph);
        return out;
    };
    std::vector<std::string> expected;
    for (const std::string& q : queries)
        expected.push_back(run(q));

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 2; round++)
                for (size_t i = 0; i < queries.size(); i++) {
                    size_t k = (i + static_cast<size_t>(t)) % queries.size();
                    if (run(queries[k]) != expected[k])
                        mismatches++;
                }
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Lookups, TeraMultiRecallThreads, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Auto" : "Edit"; });

}  // namespace
