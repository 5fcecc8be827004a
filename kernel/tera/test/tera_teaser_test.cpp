#include "kernel/tera/tera_teaser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_word.h"

namespace {

const TeraMap* ident() { return TeraMap::get_ident_map(); }

std::string gen(TeraTeaser& t, const char* text, bool pre = true, bool suf = true, int len = -1) {
    ZodAttach at;
    char* s = t.generate(text, &at, pre, suf, len);
    return s ? std::string(s) : std::string("<null>");
}

TEST(TeraTeaser, LengthsAndContexts) {
    struct Case {
        int len, max, context, infix;
    } cases[] = {
        {0, 32768, 15, 33}, {-5, 32768, 15, 33}, {40000, 32768, 15, 33},
        {59, 59, 14, 31},   {60, 60, 15, 33},    {32768, 32768, 15, 33},
    };
    for (const Case& c : cases) {
        TeraTeaser t(ident(), nullptr, nullptr, c.len);
        EXPECT_EQ(t.maxLength, c.max) << c.len;
        EXPECT_EQ(t.minContextLength, c.context) << c.len;
        EXPECT_EQ(t.minInfixLength, c.infix) << c.len;
        EXPECT_STREQ(t.markPrefix, "<b>");
        EXPECT_STREQ(t.markSuffix, "</b>");
        EXPECT_EQ(t.totalMarkLength, 7);
    }
    TeraTeaser a(ident(), "[", "]", 80);
    a.add_match("x", -1, 200, false);
    TeraTeaser b(&a);
    EXPECT_STREQ(b.markPrefix, "[");
    EXPECT_EQ(b.maxLength, 80);
    EXPECT_EQ(b.num_matches(), 0);
    EXPECT_EQ(b.minQual, 150);
}

TEST(TeraTeaser, AddMatchQualities) {
    TeraTeaser t(ident(), nullptr, nullptr, 100);
    int w0 = t.add_query_word("a", nullptr);
    int w1 = t.add_query_word("b", nullptr);
    EXPECT_EQ(t.add_match("low", w0, 149, false), 0);
    EXPECT_EQ(t.add_match(nullptr, w0, 200, false), 0);
    EXPECT_EQ(t.add_match("", w0, 200, false), 0);
    EXPECT_EQ(t.add_match("mid", w0, 150, false), 1);
    EXPECT_EQ(t.add_match("none", w0, -1, false), 1);
    EXPECT_EQ(t.num_matches(), 2);

    auto value = [&](const char* key) {
        return static_cast<TeraTeaser::MatchValue*>(t.matchTrie->search(key));
    };
    EXPECT_EQ(t.add_match("mid", w1, 180, false), 0);  // better: replaces
    EXPECT_EQ(value("mid")->queryWord, w1);
    EXPECT_EQ(value("mid")->quality, 180);
    EXPECT_EQ(t.add_match("mid", w0, 160, false), 0);  // worse: nothing
    EXPECT_EQ(value("mid")->queryWord, w1);
    EXPECT_EQ(value("mid")->quality, 180);
    EXPECT_EQ(t.add_match("mid", w0, -1, true), 0);  // alias without quality counts as 255
    EXPECT_EQ(value("mid")->quality, 255);
    EXPECT_TRUE(value("mid")->isAliasMatch);
}

TEST(TeraTeaser, QueryWords) {
    TeraTeaser t(ident(), nullptr, nullptr, 100);
    EXPECT_EQ(t.get_query_word_id("berg"), 0);
    EXPECT_EQ(t.get_query_word_id("stein"), 1);
    EXPECT_EQ(t.get_query_word_id("berg"), 0);
    EXPECT_STREQ(t.get_query_word(1), "stein");
    EXPECT_STREQ(t.get_query_word(2), "");
    EXPECT_STREQ(t.get_query_word(-1), "");
    EXPECT_EQ(t.get_quality("berg", 0), 255);
    EXPECT_LT(t.get_quality("burg", 0), 255);
    EXPECT_EQ(t.get_quality("berg", 5), -1);
    // Growth past the first room of 256 keeps every word.
    for (int i = 0; i < 600; ++i)
        ASSERT_EQ(t.add_query_word(("w" + std::to_string(i)).c_str(), nullptr), i + 2);
    EXPECT_STREQ(t.get_query_word(601), "w599");
    const char* words[] = {"x", "y"};
    EXPECT_EQ(t.set_query_words(2, words), 2);
    EXPECT_EQ(t.numWords, 2);
    EXPECT_EQ(t.queryWordsSpace, 4);
    EXPECT_EQ(t.add_query_matches(1, words, "", 200), 0);
    EXPECT_EQ(t.add_query_matches(2, words, "y", 200), 2);
}

TEST(TeraTeaser, ResultMatches) {
    TeraTeaser t(ident(), nullptr, nullptr, 100);
    TeraResult none(nullptr, 0, 100, 255, nullptr);
    none.add(200, new TeraCand(Large(1), "abc"));
    EXPECT_EQ(t.add_result_matches(&none, true, 0), 0);
    EXPECT_EQ(t.num_matches(), 0);

    TeraResult r("main", 0, 100, 255, nullptr);
    r.add(200, new TeraCand(Large(1), "Main St|Mainstreet"));
    r.add(100, new TeraCand(Large(2), "low"));  // below the minimum asked
    r.add(220, new TeraCand(Large(3), nullptr));
    r.add(220, new TeraCand(Large(4), ""));
    EXPECT_EQ(t.add_result_matches(&r, false, 150), 3);
    EXPECT_NE(t.matchTrie->search("Mainstreet"), nullptr);
    EXPECT_EQ(t.matchTrie->search("Main St"), nullptr);
    EXPECT_NE(t.matchTrie->search("%%%UNDEF%%%"), nullptr);
    EXPECT_NE(t.matchTrie->search("-BLANK-"), nullptr);
    EXPECT_EQ(t.matchTrie->search("low"), nullptr);

    TeraTeaser a(ident(), nullptr, nullptr, 100);
    EXPECT_EQ(a.add_result_matches(&r, true, 150), 4);
    auto* v = static_cast<TeraTeaser::MatchValue*>(a.matchTrie->search("Main St"));
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->isAliasMatch);
    EXPECT_EQ(v->quality, 200);
    EXPECT_STREQ(a.get_query_word(v->queryWord), "main");
}

TEST(TeraTeaser, GraphMatches) {
    TeraScanGraph g(0, "alpha beta", 128, 100, 255, 0);
    ASSERT_EQ(g.init(3), 3);
    auto* r1 = new TeraResult("alpha", 0, 100, 255, nullptr);
    r1->add(230, new TeraCand(Large(1), "alpha"));
    auto* r2 = new TeraResult("beta", 0, 100, 255, nullptr);
    r2->add(230, new TeraCand(Large(2), "beta"));
    g.nodeArray[0].add(new TeraScanGraph::Edge(1, r1, 0, 0, 0));
    g.nodeArray[1].add(new TeraScanGraph::Edge(2, r2, 0, 0, 0));
    TeraTeaser t(ident(), nullptr, nullptr, 100);
    EXPECT_EQ(t.add_graph_matches(&g, false, 150), 0);
    EXPECT_EQ(t.num_matches(), 2);
    EXPECT_EQ(t.numWords, 2);
    EXPECT_EQ(gen(t, "the alpha and the beta"), "the <b>alpha</b> and the <b>beta</b>");
}

TEST(TeraTeaser, PrefixAndSuffixRules) {
    struct Case {
        const char* key;
        const char* text;
        bool pre, suf;
        const char* want;
    } cases[] = {
        {"berg", "Heidelberg", false, true, "Heidelberg"},
        {"berg", "Heidel berg", false, true, "Heidel <b>berg</b>"},
        {"berg", "berg hill", false, true, "<b>berg</b> hill"},
        {"berg", "Heidelberg", true, true, "Heidel<b>berg</b>"},
        {"Heidel", "Heidelberg", true, false, "Heidelberg"},
        {"Heidel", "Heidel-berg", true, false, "<b>Heidel</b>-berg"},
        {"Heidel", "Heidelberg", true, true, "<b>Heidel</b>berg"},
    };
    for (const Case& c : cases) {
        TeraTeaser t(ident(), nullptr, nullptr, 100);
        t.add_match(c.key, t.get_query_word_id(c.key), 200, false);
        EXPECT_EQ(gen(t, c.text, c.pre, c.suf), c.want) << c.key << " in " << c.text;
    }
}

TEST(TeraTeaser, FittingTextMarksEveryOccurrence) {
    TeraTeaser t(ident(), nullptr, nullptr, 100);
    t.add_match("ab", 0, 200, false);
    t.add_match("bcd", 0, 200, false);
    t.add_match("x", 0, 200, false);
    EXPECT_EQ(gen(t, "zabcdz x ab"), "z<b>abcd</b>z <b>x</b> <b>ab</b>");
    EXPECT_EQ(gen(t, ""), "");
    EXPECT_EQ(gen(t, "nothing here"), "nothing here");
}

TEST(TeraTeaser, NoPrefixClips) {
    TeraTeaser t(ident(), "", nullptr, 10);
    t.add_match("abc", 0, 200, false);
    EXPECT_EQ(gen(t, "abcdefghijklmnop"), "abcdefghij...");
    EXPECT_EQ(gen(t, "abcdef"), "abcdef");
}

TEST(TeraTeaser, LongTextEarlyMatch) {
    TeraTeaser t(ident(), nullptr, nullptr, 60);
    t.add_match("needle", 0, 200, false);
    std::string text = "0123456789 needle ";
    while (text.size() < 200)
        text += "filler text ";
    std::string got = gen(t, text.c_str());
    std::string head = "0123456789 <b>needle</b>";
    ASSERT_EQ(got.substr(0, head.size()), head);
    // The rest runs to the maximum length less 3, then "...".
    std::string want = head + text.substr(17, 60 - 3 - (head.size() - 0)) + "...";
    EXPECT_EQ(got, want);
    EXPECT_EQ((int)got.size(), 60);
}

TEST(TeraTeaser, LongTextCutBetweenRegions) {
    TeraTeaser t(ident(), nullptr, nullptr, 80);
    t.add_match("alpha", t.get_query_word_id("alpha"), 200, false);
    t.add_match("omega", t.get_query_word_id("omega"), 200, false);
    std::string text = std::string(100, 'a') + " alpha " + std::string(100, 'b') + " omega " +
                       std::string(100, 'c');
    std::string got = gen(t, text.c_str());
    EXPECT_NE(got.find("<b>alpha</b>"), std::string::npos) << got;
    EXPECT_NE(got.find("<b>omega</b>"), std::string::npos) << got;
    EXPECT_EQ(got.substr(0, 3), "...");
    EXPECT_LE((int)got.size(), 80 + 3);
}

TEST(TeraTeaser, RepeatsOfAQueryWordAreDropped) {
    std::string text = std::string(40, 'a') + " foo " + std::string(40, 'b') + " foo " +
                       std::string(40, 'c');
    for (int q : {200, 255}) {
        TeraTeaser t(ident(), nullptr, nullptr, 80);
        t.add_match("foo", t.get_query_word_id("foo"), q, false);
        std::string got = gen(t, text.c_str());
        size_t first = got.find("<b>foo</b>");
        ASSERT_NE(first, std::string::npos) << got;
        bool second = got.find("<b>foo</b>", first + 1) != std::string::npos;
        EXPECT_EQ(second, q == 255) << got;
    }
}

// Query words beyond the 32nd are demoted like the others.
TEST(TeraTeaser, DemotionBeyondThirtyTwoWords) {
    TeraTeaser t(ident(), nullptr, nullptr, 80);
    for (int i = 0; i < 40; ++i)
        t.get_query_word_id(("q" + std::to_string(i)).c_str());
    t.add_match("foo", 39, 200, false);
    std::string text = std::string(40, 'a') + " foo " + std::string(40, 'b') + " foo " +
                       std::string(40, 'c');
    std::string got = gen(t, text.c_str());
    size_t first = got.find("<b>foo</b>");
    ASSERT_NE(first, std::string::npos) << got;
    EXPECT_EQ(got.find("<b>foo</b>", first + 1), std::string::npos) << got;
}

// Merging and demotion for one text leave the registered values alone.
TEST(TeraTeaser, PerTextChangesDoNotLeak) {
    TeraTeaser t(ident(), nullptr, nullptr, 60);
    int w0 = t.get_query_word_id("foo");
    int w1 = t.get_query_word_id("oba");
    t.add_match("foo", w0, 200, false);
    t.add_match("oba", w1, 160, false);
    std::string repeat = std::string(40, 'a') + " foo " + std::string(40, 'b') + " foo " +
                         std::string(40, 'c') + " fooba";
    gen(t, repeat.c_str());
    auto* foo = static_cast<TeraTeaser::MatchValue*>(t.matchTrie->search("foo"));
    auto* oba = static_cast<TeraTeaser::MatchValue*>(t.matchTrie->search("oba"));
    EXPECT_EQ(foo->quality, 200);
    EXPECT_EQ(foo->queryWord, w0);
    EXPECT_EQ(oba->quality, 160);
    EXPECT_EQ(oba->queryWord, w1);
    // A later text still finds its single occurrence with the first quality.
    std::string once = std::string(70, 'z') + " foo " + std::string(70, 'y');
    EXPECT_NE(gen(t, once.c_str()).find("<b>foo</b>"), std::string::npos);
}

TEST(TeraTeaser, WithoutMatchesUsesWordComparison) {
    TeraTeaser t(ident(), nullptr, nullptr, 100);
    t.add_query_word("berg", nullptr);
    const char* text = "the heidelberg castle";
    ZodAttach at;
    const TeraWord* w = t.tWords[0];
    std::string want = TeraWord::generate_teaser(text, 1, &w, ident(), "<b>", "</b>", 100, 10, &at);
    EXPECT_EQ(gen(t, text), want);
    EXPECT_NE(want.find("<b>"), std::string::npos);
}

// Without a mark map the teaser reads bytes.
TEST(TeraTeaser, WithoutMapFallsBackToBytes) {
    TeraTeaser t(nullptr, nullptr, nullptr, 100);
    EXPECT_EQ(gen(t, "plain text"), "plain text");  // no words, no matches
    int w = t.get_query_word_id("Berg");
    EXPECT_STREQ(t.get_query_word(w), "Berg");
    EXPECT_EQ(t.get_quality("Berg", w), 255);
    EXPECT_EQ(gen(t, "am Berg"), TeraWord::make_teaser("am Berg", 1,
                                                       std::vector<const char*>{"Berg"}.data(),
                                                       ident(), "<b>", "</b>", 100, 10,
                                                       &t));
    t.add_match("Berg", w, 200, false);
    EXPECT_EQ(gen(t, "am Berg und berg"), "am <b>Berg</b> und berg");
    TeraTeaser clipper(nullptr, "", nullptr, 5);
    EXPECT_EQ(gen(clipper, "abcdefgh"), "abcde...");
}

TEST(TeraTeaser, LongTextEndsWithEllipsis) {
    TeraTeaser t(ident(), nullptr, nullptr, 20);
    t.add_match("x", 0, 200, false);
    std::string text = "x";
    for (int i = 0; i < 40; ++i)
        text += "\xc3\xa4";
    std::string got = gen(t, text.c_str());
    EXPECT_EQ(got.substr(0, 8), "<b>x</b>");
    EXPECT_EQ(got.substr(got.size() - 3), "...");
}

}  // namespace
