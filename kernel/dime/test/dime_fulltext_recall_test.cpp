// Ranked full-text recall without an index: the query parser, the hit
// iterators over plain hit lists and their merge order, the scoring
// formulas, and the one-pass evaluation over hand-made iterators.
#include "kernel/dime/dime_fulltext_recall.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/dime/dime_fulltext.h"
#include "kernel/tera/tera_result.h"

namespace {

// ---------------------------------------------------------------- parser

struct GroupCase {
    const char* query;
    std::vector<std::string> texts;
    std::vector<int> signs;
    std::vector<bool> quoted;
};

TEST(FulltextQueryParser, GroupsSignsAndPhrases) {
    const GroupCase cases[] = {
        {"alpha beta", {"alpha", "beta"}, {0, 0}, {false, false}},
        {"+alpha -beta gamma", {"alpha", "beta", "gamma"}, {1, -1, 0}, {false, false, false}},
        {"\"alpha beta\" gamma", {"alpha beta", "gamma"}, {0, 0}, {true, false}},
        {"+\"alpha beta\"", {"alpha beta"}, {1}, {true}},
        {"x\"alpha beta\" y", {"x", "alpha beta", "y"}, {0, 0, 0}, {false, true, false}},
        {"- + alpha", {"alpha"}, {1}, {false}},
        {"alpha \"", {"alpha"}, {0}, {false}},
        {"\"alpha beta", {"alpha beta"}, {0}, {true}},
        {"a+b", {"a+b"}, {0}, {false}},
        {"   ", {}, {}, {}},
        {"-", {}, {}, {}},
    };
    for (const GroupCase& c : cases) {
        std::string copy = c.query;
        FtQueryGroup groups[32];
        int n = ft_split_groups(copy.data(), groups, 32);
        ASSERT_EQ(n, (int)c.texts.size()) << c.query;
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(groups[i].text, c.texts[(size_t)i]) << c.query;
            EXPECT_EQ(groups[i].sign, c.signs[(size_t)i]) << c.query;
            EXPECT_EQ(groups[i].quoted, c.quoted[(size_t)i]) << c.query;
        }
    }
}

TEST(FulltextQueryParser, AtMostThirtyTwoGroups) {
    std::string q;
    for (int i = 0; i < 33; ++i)
        q += "w" + std::to_string(i) + " ";
    FtQueryGroup groups[32];
    EXPECT_EQ(ft_split_groups(q.data(), groups, 32), 32);
    EXPECT_STREQ(groups[31].text, "w31");
}

TEST(FulltextQueryParser, SeparatorsAndAdditionalSeparators) {
    unsigned char sep[256] = {};
    sep[(unsigned char)' '] = 1;
    sep[(unsigned char)'+'] = 1;
    sep[(unsigned char)','] = 1;
    struct Case {
        const char* in;
        const char* add_sep;
        int add_len;
        const char* out;
    } cases[] = {
        {"a+b", "", 2, "a b"},
        {"a,b c", "", 2, "a b c"},
        {"ab-cd", "-", 2, "ab cd"},   // a segment of 2 before it: cut
        {"a-bcd", "-", 2, "a-bcd"},   // only 1 before it: kept
        {"ab-c-de", "-", 2, "ab c-de"},
        {"ab cd-e", "-", 1, "ab cd e"},
        {"x y-z", "-", 2, "x y-z"},
        {"x y-z", "-", 1, "x y z"},
    };
    for (const Case& c : cases) {
        std::string s = c.in;
        ft_blank_separators(s.data(), sep, c.add_sep, c.add_len);
        EXPECT_EQ(s, c.out) << c.in;
    }
    char* words[4];
    std::string s = "  one  two three ";
    ASSERT_EQ(ft_split_words(s.data(), words, 4), 3);
    EXPECT_STREQ(words[0], "one");
    EXPECT_STREQ(words[2], "three");
}

TEST(FulltextQueryParser, ChooseMode) {
    struct Case {
        const char* in;
        bool can_suffix;
        TeraEval::Mode mode;
        const char* word;
    } cases[] = {
        {"*tail", true, TeraEval::SUFFIX, "tail"},
        {"*tail", false, TeraEval::LEVENSHTEIN, "*tail"},
        {"*both*", false, TeraEval::PREFIX, "*both"},
        {"*both*", true, TeraEval::SUFFIX, "both*"},
        {"=exact", false, TeraEval::EXACT, "exact"},
        {"", false, TeraEval::EXACT, ""},
        {"pre*", false, TeraEval::PREFIX, "pre"},
        {"*", false, TeraEval::EXACT, ""},
        {"plain", true, TeraEval::LEVENSHTEIN, "plain"},
    };
    for (const Case& c : cases) {
        std::string s = c.in;
        char* p = s.data();
        EXPECT_EQ(DimeFulltext::choose_mode(&p, c.can_suffix), c.mode) << c.in;
        EXPECT_STREQ(p, c.word) << c.in;
    }
}

// ---------------------------------------------------------------- iterators

// One bucket, 8 position bits.
FulltextBits bits8() {
    FulltextBits b;
    b.recordBits = 24;
    b.lowerBits = 8;
    b.bitmaskLower = 0xFF;
    b.bitmaskRecord = 0xFFFFFF00u;
    return b;
}

Large hit(Large doc, Large pos) { return doc << 8 | pos; }

TEST(FulltextIterator, PromoteCountsRepeatOncePerDocument) {
    FulltextBits b = bits8();
    const Large list[] = {hit(1, 3), hit(2, 1), hit(2, 5), hit(2, 9), hit(7, 2)};
    FtIterator it(&b, list, 5, 200, 1, 0, 1, 0, 0);
    EXPECT_EQ(it.curRecord, 1u);
    EXPECT_EQ(it.repeat, 2u);  // one occurrence
    EXPECT_EQ(it.position(), 3u);
    ASSERT_EQ(it.promote(), 1);
    EXPECT_EQ(it.curRecord, 2u);
    EXPECT_EQ(it.repeat, 4u);  // three occurrences
    ASSERT_EQ(it.promote(), 1);
    EXPECT_EQ(it.repeat, 4u);
    EXPECT_EQ(it.position(), 5u);
    it.promote();
    it.promote();
    EXPECT_EQ(it.curRecord, 7u);
    EXPECT_EQ(it.promote(), 0);
    EXPECT_TRUE(it.exhausted());
    FtIterator empty(&b, nullptr, 0, 200, 1, 0, 1, 0, 0);
    EXPECT_TRUE(empty.exhausted());
}

TEST(FulltextIterator, SortedBucketsMapThroughTheSortMap) {
    const Large sort_map[] = {0, 5, 3, 4, 1, 2};
    FulltextBits b = bits8();
    b.sortMap = sort_map;
    b.offset = 2;
    const Large list[] = {hit(1, 1), hit(2, 4)};
    FtIterator it(&b, list, 2, 100, 1, 0, 1, 0, 0);
    EXPECT_EQ(it.curRecord, 4u);  // sorted position 3
    it.promote();
    EXPECT_EQ(it.curRecord, 1u);
}

TEST(FulltextIterator, KeyOrder) {
    FulltextBits b = bits8();
    const Large d1p5[] = {hit(1, 5)};
    const Large d1p2[] = {hit(1, 2)};
    const Large d2p1[] = {hit(2, 1)};
    // Each row: a sorts before b on the named key, every earlier key tied.
    FtIterator doc_a(&b, d1p5, 1, 10, 1, 0, 1, 0, 0), doc_b(&b, d2p1, 1, 255, 1, 0, 9, 0, 0);
    FtIterator q_a(&b, d1p5, 1, 256, 1, 0, 1, 0, 0), q_b(&b, d1p2, 1, 255, 1, 0, 9, 0, 0);
    FtIterator w_a(&b, d1p5, 1, 200, 1, 0, 3, 0, 0), w_b(&b, d1p2, 1, 200, 1, 0, 1, 0, 0);
    AAIterator v_a(&b, d1p5, 1, 200, 250, 1, 1, 0);
    AAIterator v_b(&b, d1p2, 1, 200, 240, 1, 1, 0);
    FtIterator p_a(&b, d1p2, 1, 200, 8, 0, 1, 0, 0), p_b(&b, d1p5, 1, 200, 1, 0, 1, 0, 0);
    FtIterator f_a(&b, d1p2, 1, 200, 1, 0, 1, 0, 0), f_b(&b, d1p2, 1, 200, 2, 0, 1, 0, 0);
    FtIterator* pairs[][2] = {{&doc_a, &doc_b}, {&q_a, &q_b}, {&w_a, &w_b},
                              {&v_a, &v_b},     {&p_a, &p_b}, {&f_a, &f_b}};
    for (auto& p : pairs) {
        EXPECT_EQ(FtIterator::key(p[0], p[1]), -1);
        EXPECT_EQ(FtIterator::key(p[1], p[0]), 1);
    }
    FtIterator same(&b, d1p2, 1, 200, 1, 0, 1, 0, 0);
    EXPECT_EQ(FtIterator::key(&f_a, &same), 0);
    FtIterator done(&b, nullptr, 0, 255, 1, 0, 1, 0, 0);
    EXPECT_EQ(FtIterator::key(&doc_b, &done), -1);
}

TEST(FulltextIterator, HeapYieldsHitsInKeyOrder) {
    FulltextBits b = bits8();
    const Large l1[] = {hit(1, 4), hit(3, 1), hit(3, 7)};
    const Large l2[] = {hit(1, 2), hit(2, 2), hit(3, 3)};
    const Large l3[] = {hit(2, 9)};
    FtIterator::Heap heap;
    heap.insert(new FtIterator(&b, l1, 3, 100, 1, 0, 1, 0, 0));
    heap.insert(new FtIterator(&b, l2, 3, 150, 2, 0, 1, 0, 0));
    heap.insert(new FtIterator(&b, l3, 1, 150, 4, 0, 1, 0, 0));
    std::vector<std::pair<Large, Large>> seen;  // (document, query flag)
    for (FtIterator* top = heap.get_min(); top != nullptr && !top->exhausted(); top = heap.get_min()) {
        seen.emplace_back(top->curRecord, top->queryFlag);
        top->promote();
        heap.demote_min();
    }
    const std::vector<std::pair<Large, Large>> want = {{1, 2}, {1, 1}, {2, 2}, {2, 4}, {3, 2}, {3, 1}, {3, 1}};
    EXPECT_EQ(seen, want);
}

TEST(FulltextIterator, DecomposedPairsFollowEachOther) {
    FulltextBits b = bits8();
    // Left part at 3 with right at 4 (doc 1); at 7 with right at 7 (doc 1);
    // doc 2: left at 5, right at 9 (no pair); doc 3: left 1, right 2.
    const Large left[] = {hit(1, 3), hit(1, 7), hit(2, 5), hit(3, 1)};
    const Large right[] = {hit(1, 4), hit(1, 7), hit(2, 9), hit(3, 2)};
    DecFtIterator it(&b, left, 4, right, 4, 180, 1, 0, 2);
    EXPECT_EQ(it.curRecord, 1u);
    EXPECT_EQ(it.repeat, 2u);
    EXPECT_EQ(it.position(), 3u);
    ASSERT_EQ(it.promote(), 1);
    EXPECT_EQ(it.position(), 7u);
    ASSERT_EQ(it.promote(), 1);
    EXPECT_EQ(it.curRecord, 3u);
    EXPECT_EQ(it.repeat, 1u);
    EXPECT_EQ(it.promote(), 0);
    EXPECT_TRUE(it.exhausted());
}

// ---------------------------------------------------------------- formulas

TEST(FulltextScore, Formulas) {
    EXPECT_EQ(ft_score::ilog2(1), 0);
    EXPECT_EQ(ft_score::ilog2(0), -1);
    EXPECT_EQ(ft_score::ilog2(1024), 10);
    EXPECT_EQ(ft_score::idf(1000, 10), 6u);  // log2(101)
    EXPECT_EQ(ft_score::idf(1000, 1000), 1u);
    EXPECT_EQ(ft_score::idf(0xFFFFFFFFu, 1), 32u);
    EXPECT_EQ(ft_score::tf(2), 1);  // once
    EXPECT_EQ(ft_score::tf(4), 2);  // three times
    EXPECT_EQ(ft_score::tf(1), 1);
    EXPECT_DOUBLE_EQ(ft_score::word_value(6, 1, 1.0), 6.0);
    EXPECT_DOUBLE_EQ(ft_score::word_value(4, 2, 2.0), 4.0);
    struct Prox {
        long dist;
        int want;
    } prox[] = {{0, 5}, {1, 5}, {2, 4}, {16, 0}, {17, 0}, {-1, 0}};
    for (const Prox& p : prox)
        EXPECT_EQ(ft_score::proximity(p.dist, 16, 5), p.want) << p.dist;
    EXPECT_EQ(ft_score::proximity(1, 16, 0), 0);
    EXPECT_DOUBLE_EQ(ft_score::position_value(10.0, 2, 0.05, 1, 0.05), 9.0);
    EXPECT_DOUBLE_EQ(ft_score::position_value(10.0, 0, 0.0, 4, 0.05), 9.0);
    EXPECT_DOUBLE_EQ(ft_score::position_value(10.0, 0, 0.0, 0, 0.05), 10.5);
    EXPECT_DOUBLE_EQ(ft_score::missing_weight(6, 3, 0.05, 1.0), 6.0);
    EXPECT_DOUBLE_EQ(ft_score::missing_weight(6, 20, 0.05, 1.0), 0.0);
    EXPECT_EQ(ft_score::quality(254.5, -1), 255);
    EXPECT_EQ(ft_score::quality(300.0, -1), 255);
    EXPECT_EQ(ft_score::quality(200.4, 150), 150);
    EXPECT_EQ(ft_score::spread(200, 10.0, 10.0, 5.0, 5.0), 200);
    EXPECT_EQ(ft_score::spread(200, 5.0, 10.0, 5.0, 5.0), 195);
    EXPECT_EQ(ft_score::spread(200, 7.5, 10.0, 5.0, 5.0), 198);
    EXPECT_EQ(ft_score::spread(2, 5.0, 10.0, 5.0, 5.0), 0);
    FtBonus bonus{40, 200};
    EXPECT_EQ(bonus.single_bonus(), 102);
    EXPECT_EQ(bonus.single_malus(), 145);
    EXPECT_DOUBLE_EQ(bonus.single_bonus_fac(), 0.4);
}

// ---------------------------------------------------------------- evaluation

struct EvalRun {
    std::vector<FtHit> hits;
    double max_w[256];
    double min_w[256];
};

FtEvalSettings plain_settings(int num_words, const Large* idf_map) {
    FtEvalSettings s;
    s.num_words = num_words;
    s.idf_map = idf_map;
    s.threshold = 1;
    return s;
}

EvalRun run_eval(const FtEvalSettings& s, FtIterator::Heap* heap) {
    TeraResult result("q", s.threshold, 100, 255, nullptr);
    DynQueue<FtHit> queue(4);
    FtEvaluator ev(s, &result, &queue);
    ev.run(heap);
    EvalRun out;
    while (!queue.empty())
        out.hits.push_back(queue.fetch());
    std::copy(std::begin(ev.max_weight), std::end(ev.max_weight), out.max_w);
    std::copy(std::begin(ev.min_weight), std::end(ev.min_weight), out.min_w);
    return out;
}

int quality_of(const EvalRun& r, Large doc) {
    for (const FtHit& h : r.hits)
        if (h.record == doc)
            return h.value;
    return -1;
}

TEST(FulltextEvaluate, EveryWordOncePerfectScores255) {
    FulltextBits b = bits8();
    const Large idf[32] = {4, 7, 2};
    const Large a[] = {hit(1, 1)};
    const Large c[] = {hit(1, 4)};
    const Large d[] = {hit(1, 9)};
    FtIterator::Heap heap;
    heap.insert(new FtIterator(&b, a, 1, 255, 1, 0, 1, 0, 0));
    heap.insert(new FtIterator(&b, c, 1, 255, 2, 0, 1, 0, 0));
    heap.insert(new FtIterator(&b, d, 1, 255, 4, 0, 1, 0, 0));
    EvalRun r = run_eval(plain_settings(3, idf), &heap);
    ASSERT_EQ(r.hits.size(), 1u);
    EXPECT_EQ(r.hits[0].value, 255);
    EXPECT_EQ(heap.get_size(), 0);
}

TEST(FulltextEvaluate, MustAndMinusWords) {
    FulltextBits b = bits8();
    const Large idf[32] = {4, 4};
    // Word 0 must, word 1 plain; docs 1 (both), 2 (only word 1), 3 (only 0);
    // a minus word in doc 3.
    const Large w0[] = {hit(1, 1), hit(3, 2)};
    const Large w1[] = {hit(1, 2), hit(2, 5)};
    const Large minus[] = {hit(3, 7)};
    FtEvalSettings s = plain_settings(2, idf);
    s.base = -ft_score::MUST_BONUS;
    {
        FtIterator::Heap heap;
        heap.insert(new FtIterator(&b, w0, 2, 255, 1, 0, 1, ft_score::MUST_BONUS, 0));
        heap.insert(new FtIterator(&b, w1, 2, 255, 2, 0, 1, 0, 0));
        EvalRun r = run_eval(s, &heap);
        EXPECT_EQ(quality_of(r, 1), 255);
        EXPECT_EQ(quality_of(r, 2), -1);
        EXPECT_GT(quality_of(r, 3), 0);
    }
    {
        FtIterator::Heap heap;
        heap.insert(new FtIterator(&b, w0, 2, 255, 1, 0, 1, ft_score::MUST_BONUS, 0));
        heap.insert(new FtIterator(&b, w1, 2, 255, 2, 0, 1, 0, 0));
        heap.insert(new FtIterator(&b, minus, 1, 256, 1U << 31, 0, 1, ft_score::MINUS_VALUE, 0));
        EvalRun r = run_eval(s, &heap);
        EXPECT_EQ(quality_of(r, 1), 255);
        EXPECT_EQ(quality_of(r, 3), -1);
    }
    {
        // Only a minus word: no document gains weight.
        FtIterator::Heap heap;
        heap.insert(new FtIterator(&b, minus, 1, 256, 1U << 31, 0, 1, ft_score::MINUS_VALUE, 0));
        EXPECT_TRUE(run_eval(plain_settings(0, idf), &heap).hits.empty());
    }
}

TEST(FulltextEvaluate, TwoWordsAtOnePositionCountOnce) {
    FulltextBits b = bits8();
    const Large idf[32] = {4, 4};
    const Large same[] = {hit(1, 3)};
    FtIterator::Heap heap;
    heap.insert(new FtIterator(&b, same, 1, 255, 1, 0, 1, 0, 0));
    heap.insert(new FtIterator(&b, same, 1, 100, 2, 0, 1, 0, 0));
    EvalRun r = run_eval(plain_settings(2, idf), &heap);
    // The weaker match at the same place is dropped, its word not missing.
    ASSERT_EQ(r.hits.size(), 1u);
    EXPECT_EQ(r.hits[0].value, 255);
    const Large apart[] = {hit(1, 4)};
    FtIterator::Heap heap2;
    heap2.insert(new FtIterator(&b, same, 1, 255, 1, 0, 1, 0, 0));
    heap2.insert(new FtIterator(&b, apart, 1, 100, 2, 0, 1, 0, 0));
    EXPECT_EQ(quality_of(run_eval(plain_settings(2, idf), &heap2), 1), 178);  // (255 + 100) * 4 / 8
}

// A two-word phrase (bits 0 and 1): returns the quality of doc 1 where the
// words stand at positions p0 and p1.
int phrase_quality(Large p0, Large p1, int phrase_mod, int base) {
    FulltextBits b = bits8();
    static const Large idf[32] = {4, 4};
    const Large w0[] = {hit(1, p0)};
    const Large w1[] = {hit(1, p1)};
    FtIterator::Heap heap;
    for (int phrase = 0; phrase < 2; ++phrase) {
        const Large q = phrase ? FtIterator::PHRASE_QUALITY : 200;
        const int ph = phrase ? 3 : 0;
        heap.insert(new FtIterator(&b, w0, 1, q, 1, ph, 1, phrase_mod, 0));
        heap.insert(new FtIterator(&b, w1, 1, q, 2, ph, 1, phrase_mod, 0));
    }
    FtEvalSettings s = plain_settings(2, idf);
    s.weight_base = 1;
    s.base_weight = 1;
    s.base = base;
    return quality_of(run_eval(s, &heap), 1);
}

TEST(FulltextEvaluate, PhraseInOrderScoresAboveScattered) {
    const int in_order = phrase_quality(4, 5, 0, 0);
    const int reversed = phrase_quality(5, 4, 0, 0);
    const int apart = phrase_quality(4, 9, 0, 0);
    // (255 + 200 * 4 * 2) / (1 + 4 + 4) = 206.1; without the phrase 200 * 8 / 9.
    EXPECT_EQ(in_order, 206);
    EXPECT_EQ(reversed, 178);
    EXPECT_EQ(apart, 178);
}

TEST(FulltextEvaluate, MatchedMustPhraseDoesNotStandInForAMissingMustWord) {
    // Both phrase words must: base lowered by three must words (the third
    // absent); the word iterators win back two shares, the phrase none.
    EXPECT_EQ(phrase_quality(4, 5, ft_score::MUST_BONUS, -3 * ft_score::MUST_BONUS), -1);
    EXPECT_EQ(phrase_quality(4, 5, ft_score::MUST_BONUS, -2 * ft_score::MUST_BONUS), 206);
}

// Minus phrase of two words (bits 30 and 31) beside one plain word 0.
int minus_phrase_quality(Large m0, Large m1) {
    FulltextBits b = bits8();
    static const Large idf[32] = {4};
    const Large w[] = {hit(1, 1)};
    const Large a[] = {hit(1, m0)};
    const Large c[] = {hit(1, m1)};
    const int ph = (int)(3U << 30);
    FtIterator::Heap heap;
    heap.insert(new FtIterator(&b, w, 1, 255, 1, 0, 1, 0, 0));
    heap.insert(new FtIterator(&b, a, 1, 256, 1U << 30, ph, 2, ft_score::MINUS_VALUE, 0));
    heap.insert(new FtIterator(&b, c, 1, 256, 1U << 31, ph, 2, ft_score::MINUS_VALUE, 0));
    return quality_of(run_eval(plain_settings(1, idf), &heap), 1);
}

TEST(FulltextEvaluate, MinusPhraseExcludesOnlyInOrder) {
    EXPECT_EQ(minus_phrase_quality(5, 6), -1);
    EXPECT_EQ(minus_phrase_quality(6, 5), 255);
    EXPECT_EQ(minus_phrase_quality(5, 8), 255);
}

TEST(FulltextEvaluate, AliasRangeCapsTheQuality) {
    FulltextBits b = bits8();
    const Large idf[32] = {4};
    const Large w[] = {hit(1, 1)};
    FtIterator::Heap heap;
    heap.insert(new FtIterator(&b, w, 1, 255, 1, 0, 1, 0, 0));
    heap.insert(new AAIterator(&b, w, 1, 255, 180, 1, 1, 4));
    EvalRun r = run_eval(plain_settings(1, idf), &heap);
    ASSERT_EQ(r.hits.size(), 1u);
    EXPECT_EQ(r.hits[0].value, 180);
}

TEST(FulltextEvaluate, WeightBoundsPerQuality) {
    FulltextBits b = bits8();
    const Large idf[32] = {4, 4};
    // Doc 1 and 2 hold word 0 only (weight 4 + 4), doc 3 both (weight 8):
    // qualities 128 and 255.
    const Large w0[] = {hit(1, 1), hit(2, 1), hit(3, 1)};
    const Large w1[] = {hit(3, 2)};
    FtIterator::Heap heap;
    heap.insert(new FtIterator(&b, w0, 3, 255, 1, 0, 1, 0, 0));
    heap.insert(new FtIterator(&b, w1, 1, 255, 2, 0, 1, 0, 0));
    EvalRun r = run_eval(plain_settings(2, idf), &heap);
    ASSERT_EQ(r.hits.size(), 3u);
    EXPECT_EQ(quality_of(r, 1), 128);
    EXPECT_EQ(quality_of(r, 3), 255);
    EXPECT_DOUBLE_EQ(r.max_w[128], 8.0);
    EXPECT_DOUBLE_EQ(r.min_w[128], 8.0);
}

}  // namespace
