// Exact automaton lookups where bytes meet the reserved glob codes: record
// values and queries are data unless a glob is asked for (query globs
// through the map's syntax characters, entry globs through an automaton
// built with wildcards); where globs apply, the walk remembers what it has
// walked, emits every entry once and stops cleanly at its bound; and a '*'
// query under a very long entry does not deepen the call stack.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_auto_data_interface.h"
#include "kernel/tera/tera_auto_recall_basic.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/test/tera_auto_data_support.h"
#include "kernel/tera/test/tera_auto_support.h"
#include "kernel/zod/zod_report.h"

namespace {

using tera_auto_test::VecReader;

std::unique_ptr<TeraAuto> build(const std::vector<std::string>& words, int options) {
    auto a = std::make_unique<TeraAuto>(TeraMap::get_ident_map(), nullptr);
    VecReader r(words);
    EXPECT_GE(a->make(&r, nullptr, 0, options, ZodReporter::null(), nullptr, nullptr), 1);
    return a;
}

std::unique_ptr<TeraResult> new_result(const std::string& q) {
    return std::make_unique<TeraResult>(q.c_str(), 0, TeraResult::MAX_NUM_CANDS, -1, nullptr);
}

// The entry texts of an unresolved result, with their multiplicity.
std::multiset<std::string> texts(const TeraResult* r, const TeraAutoDataInterface* a) {
    std::multiset<std::string> out;
    ZodAttach at;
    for (TeraCandGroup* g = r->candGroups; g != nullptr; g = g->nextGroup)
        for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand)
            out.insert(c->repString != nullptr ? c->repString : a->get_entry(c->entryNumber, &at));
    return out;
}

std::multiset<std::string> exact_texts(const TeraAuto& a, const std::string& q, int options) {
    auto r = new_result(q);
    EXPECT_EQ(a.exact(r.get(), options | TeraEval::DONT_RESOLVE | TeraEval::NO_ALIAS), 0) << q;
    return texts(r.get(), a.main_auto().forward->autoData);
}

const std::string kFF = "\xFF";

// Bytes 0xFF of record values and queries once became '*' globs in the
// identity map: a query of them matched every entry and a value of them
// every query. They are plain bytes now, with or without NO_GLOB.
TEST(TeraAutoExactGlob, BytesOfTheGlobCodesAreDataInRecordValuesAndQueries) {
    const std::string stars = kFF + kFF;
    auto a = build({"a" + stars + "b", "axyb", "ab", "a" + kFF}, 0);
    struct Case {
        std::string query;
        std::multiset<std::string> want;
    } cases[] = {
        {"a" + stars + "b", {"a" + stars + "b"}},
        {"a" + kFF, {"a" + kFF}},
        {"axyb", {"axyb"}},
        {"a" + kFF + "b", {}},
        {kFF, {}},
        {"ab", {"ab"}},
    };
    for (const Case& c : cases)
        for (int options : {0, (int)TeraEval::NO_GLOB})
            EXPECT_EQ(exact_texts(*a, c.query, options), c.want) << c.query << " options " << options;
}

// The same through the recall in mode EXACT.
TEST(TeraAutoExactGlob, RecallInExactModeTakesTheQueryLiterally) {
    auto a = build({"a" + kFF + kFF + "b", "axyb"}, 0);
    auto r = new_result("a" + kFF + kFF + "b");
    ASSERT_EQ(a->recall(r.get(), TeraEval::EXACT, TeraEval::QUERY, TeraEval::DONT_RESOLVE | TeraEval::NO_ALIAS,
                        0, -1, ZodReporter::null(), 100),
              0);
    EXPECT_EQ(texts(r.get(), a->main_auto().forward->autoData),
              (std::multiset<std::string>{"a" + kFF + kFF + "b"}));
}

// The reproducer: values and queries of many 0xFF bytes. Taken literally
// they match only themselves, at once.
TEST(TeraAutoExactGlob, LongRunsOfGlobBytesMatchOnlyThemselves) {
    const std::string v13(13, '\xFF'), v114(114, '\xFF');
    auto a = build({v13, v114, "x" + v13 + "y"}, 0);
    EXPECT_EQ(exact_texts(*a, v13, 0), (std::multiset<std::string>{v13}));
    EXPECT_EQ(exact_texts(*a, v114, 0), (std::multiset<std::string>{v114}));
    EXPECT_EQ(exact_texts(*a, std::string(40, 'a'), 0), (std::multiset<std::string>{}));
}

// With wildcards asked for at build time a stored '*' absorbs one query
// position or more. Many stars give a query many ways to match an entry:
// the entry still comes once, and the walk ends quickly.
TEST(TeraAutoExactGlob, StoredStarsOfAWildcardBuildMatchEachEntryOnce) {
    const std::string stars(13, '\xFF');
    auto a = build({stars, "a" + stars + "b", "abc"}, TeraAuto::ALLOW_WILD);
    const int wild = TeraAutoRecallBasic::CHECK_WILD;
    EXPECT_EQ(exact_texts(*a, std::string(40, 'a'), wild), (std::multiset<std::string>{stars}));
    EXPECT_EQ(exact_texts(*a, "a" + std::string(30, 'z') + "b", wild),
              (std::multiset<std::string>{stars, "a" + stars + "b"}));
    // Fewer query positions than stars: no way to match.
    EXPECT_EQ(exact_texts(*a, "abc", wild), (std::multiset<std::string>{"abc"}));
    // Without CHECK_WILD the stars are data.
    EXPECT_EQ(exact_texts(*a, std::string(40, 'a'), 0), (std::multiset<std::string>{}));
    EXPECT_EQ(exact_texts(*a, stars, 0), (std::multiset<std::string>{stars}));
}

// Entry globs with query globs can ask for more than the walk may remember:
// it then fails cleanly, and a smaller query of the same shape succeeds.
TEST(TeraAutoExactGlob, AWalkPastItsBoundFailsCleanly) {
    // '*' and every word of 6 letters over a, b, c, d: 5,461 prefixes
    // behind the star.
    std::set<std::string> words;
    for (int w = 0; w < 1 << 12; ++w) {
        std::string s = "\xFF";
        for (int k = 0; k < 6; ++k) s += (char)('a' + ((w >> (2 * k)) & 3));
        words.insert(s);
    }
    auto_test::Built b = auto_test::build(words);
    ASSERT_GT(b.rc, 0);
    TeraAutoRecallBasic recall(b.data.get());
    const int wild = TeraAutoRecallBasic::CHECK_WILD;

    // The star takes three of nine query positions, the word the rest.
    const std::string nine(9, (char)TeraToken::WILDCARD);
    auto r = new_result("q");
    EXPECT_EQ(recall.get_exact(r.get(), reinterpret_cast<const Token*>(nine.c_str()), 0, 0, 0, wild), 0);
    std::multiset<std::string> got = texts(r.get(), b.data.get());
    EXPECT_EQ(got.size(), words.size());
    EXPECT_TRUE(std::set<std::string>(got.begin(), got.end()) == words);

    // Every split of 250 positions: more configurations than the bound.
    const std::string many(250, (char)TeraToken::WILDCARD);
    auto big = new_result("q");
    EXPECT_EQ(recall.get_exact(big.get(), reinterpret_cast<const Token*>(many.c_str()), 0, 0, 0, wild), -1);
}

// A '*' query under an entry of 200,000 tokens: the walk keeps its own
// stack.
TEST(TeraAutoExactGlob, AStarQueryWalksAVeryLongEntryWithoutRecursion) {
    const std::string longest(200000, 'a');
    auto_test::Built b = auto_test::build({longest, "b"});
    ASSERT_GT(b.rc, 0);
    TeraAutoRecallBasic recall(b.data.get());
    const Token star[] = {TeraToken::WILDSEQUENCE, 0};
    auto r = new_result("*");
    EXPECT_EQ(recall.get_exact(r.get(), star, 0, 0, 0), 0);
    std::multiset<std::string> all = texts(r.get(), b.data.get());
    EXPECT_EQ(all.count(longest), 1u);
    EXPECT_EQ(all.count("b"), 1u);
    const Token a_star[] = {'a', TeraToken::WILDSEQUENCE, 0};
    auto ra = new_result("a*");
    EXPECT_EQ(recall.get_exact(ra.get(), a_star, 0, 0, 0), 0);
    std::multiset<std::string> under_a = texts(ra.get(), b.data.get());
    EXPECT_EQ(under_a.size(), 1u);
    EXPECT_EQ(under_a.count(longest), 1u);
}

}  // namespace
