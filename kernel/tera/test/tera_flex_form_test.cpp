// Form evaluation: forms, hit caches, iterator creation, the walk over hits,
// evaluation and detection, on small hand-made scan graphs.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kernel/tera/tera_flex_form.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/test/tera_flex_form_support.h"

using namespace tera_flex_test;

namespace {

TeraResult* new_result(const char* query, int min_value = 1) {
    return new TeraResult(query, min_value, 1000000, 255, nullptr);
}

// The street-like form: field 0 the main field, field 1 a secondary field
// that is mandatory and query-mandatory.
void street_form(TeraFlexConfig& cfg, int main_weight, int affix_weight) {
    ASSERT_EQ(cfg.set_num_fields(2), 0);
    cfg.set_field_weight(0, main_weight);
    cfg.set_field_weight(1, affix_weight);
    cfg.set_field_secondary(1, true);
    cfg.set_field_mandatory(1, true);
    cfg.set_query_mandatory(1, true);
    cfg.set_def_weight(20);
    cfg.set_min_qual(1);
}

}  // namespace

// ---------------------------------------------------------------- forms

TEST(TeraFlexFormConfig, SetNumFieldsOnlyOnce) {
    TeraFlexConfig cfg;
    EXPECT_EQ(cfg.set_num_fields(2), 0);
    EXPECT_EQ(cfg.set_field_weight(1, 30), 0);
    EXPECT_EQ(cfg.set_num_fields(2), -1);
    EXPECT_EQ(cfg.get_num_fields(), 2);
    EXPECT_EQ(cfg.get_field_weight(1), 30);
    EXPECT_EQ(cfg.get_field_weight(0), -1);  // never set
}

TEST(TeraFlexFormConfig, FieldRangeChecked) {
    TeraFlexConfig cfg;
    ASSERT_EQ(cfg.set_num_fields(3), 0);
    for (int bad : {-1, 3, 64}) {
        EXPECT_EQ(cfg.set_field_weight(bad, 1), -1);
        EXPECT_EQ(cfg.set_field_mandatory(bad, true), -1);
        EXPECT_EQ(cfg.set_field_additive(bad, true), -1);
        EXPECT_EQ(cfg.set_query_mandatory(bad, true), -1);
        EXPECT_EQ(cfg.set_field_secondary(bad, true), -1);
        EXPECT_EQ(cfg.get_field_weight(bad), -1);
        EXPECT_FALSE(cfg.get_field_mandatory(bad));
        EXPECT_FALSE(cfg.get_field_additive(bad));
        EXPECT_FALSE(cfg.get_query_mandatory(bad));
        EXPECT_FALSE(cfg.get_field_secondary(bad));
    }
    cfg.set_field_additive(0, true);
    cfg.set_field_additive(2, true);
    EXPECT_EQ(cfg.get_additive_fields(), 5u);
    TeraFlexConfig wide;
    EXPECT_EQ(wide.set_num_fields(65), -1);
    EXPECT_EQ(wide.set_num_fields(64), 0);
}

TEST(TeraFlexFormConfig, Defaults) {
    TeraFlexConfig cfg;
    EXPECT_EQ(cfg.get_def_weight(), 5);
    EXPECT_EQ(cfg.get_eval_model(), TeraEval::MEAN);
    EXPECT_FALSE(cfg.get_no_dedup());
    EXPECT_FALSE(cfg.do_completion());
    EXPECT_EQ(cfg.set_eval_model("LONG"), TeraEval::LONG);
    EXPECT_EQ(cfg.set_eval_model("no such model"), -1);
    EXPECT_EQ(cfg.get_eval_model(), TeraEval::UNKNOWN);
}

TEST(TeraFlexFormConfig, DefaultWeightCountsNonBlankCharacters) {
    TeraFlexConfig cfg;
    cfg.set_def_weight(20);
    QueryGraph q({"12", "ab"});
    TeraFlexEvalConfig ec;
    ec.init(&cfg, q.graph.get(), 0);
    EXPECT_EQ(ec.get_num_query_parts(), 2);
    EXPECT_EQ(ec.get_def_weight(0), 40);
    EXPECT_EQ(ec.get_def_weight(1), 40);
    EXPECT_EQ(ec.get_def_weight(2), -1);
    ZodAttach at;
    EXPECT_STREQ(ec.get_query_string(0, 1, &at), "12");
    EXPECT_STREQ(ec.get_query_string(0, 2, &at), "12 ab");
}

TEST(TeraFlexFormConfig, OffsetShortensTheQuery) {
    TeraFlexConfig cfg;
    QueryGraph q({"a", "bb", "ccc", "dddd", "\xc3\xa4z"});  // 6 nodes; the last word has 2 characters
    struct Case {
        int offset, parts, def0;
    } cases[] = {{0, 5, 5}, {3, 2, 20}, {4, 1, 10}, {5, 0, -1}, {6, 0, -1}, {-1, 0, -1}};
    for (const Case& c : cases) {
        TeraFlexEvalConfig ec;
        ec.init(&cfg, q.graph.get(), c.offset);
        EXPECT_EQ(ec.get_num_query_parts(), c.parts) << c.offset;
        EXPECT_EQ(ec.get_def_weight(0), c.def0) << c.offset;
    }
}

TEST(TeraFlexFormConfig, PartsCappedAt64) {
    TeraFlexConfig cfg;
    std::vector<std::string> words(80, "w");
    QueryGraph q(words);
    TeraFlexEvalConfig ec;
    ec.init(&cfg, q.graph.get(), 0);
    EXPECT_EQ(ec.get_num_query_parts(), 64);
    ec.init(&cfg, q.graph.get(), 70);
    EXPECT_EQ(ec.get_num_query_parts(), 10);
}

// ---------------------------------------------------------------- caches

TEST(TeraFlexFormCache, EntriesAndBounds) {
    TeraFlexCache cache(nullptr);
    ASSERT_EQ(cache.init(4, [](Large r) { return r == 9 ? Large{4} : r; }), 0);
    EXPECT_EQ(cache.add_entry(4, 0, 1, 10), -1);
    EXPECT_EQ(cache.add_entry(2, 1, 1, 100), 0);
    EXPECT_EQ(cache.add_entry(2, 3, 2, 200), 0);
    EXPECT_EQ(cache.get_max_quality(), 200);
    const CacheEntry* e = cache.get_cached_entries(2);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->hitPosition, 3);  // newest first
    EXPECT_EQ(e->hitLength, 2);
    ASSERT_NE(e->nextEntry, nullptr);
    EXPECT_EQ(e->nextEntry->hitQuality, 100);
    EXPECT_EQ(cache.get_cached_entries(9), nullptr);  // mapped to numEntries
    EXPECT_EQ(cache.get_cached_entries(1), nullptr);
    EXPECT_FALSE(cache.is_empty(2));
    EXPECT_EQ(cache.get_complete_quality(2), 0);
    EXPECT_EQ(sizeof(CacheEntry), 16u);
}

TEST(TeraFlexFormCache, CacheGraphTakesTheFieldsEdges) {
    QueryGraph q({"main", "5", "b"});
    q.hit(1, 2, 1, 250, {3});
    q.hit(1, 3, 1, 120, {3, 5});
    q.hit(0, 1, 0, 255, {3});                                           // another field
    q.hit(0, 2, 1, 90, {0, 1, 4});                                      // ranges: not cached
    TeraFlexCache cache([](Large r) { return r == 5; });
    ASSERT_EQ(cache.init(6, nullptr), 0);
    ASSERT_EQ(cache.cache_graph(q.graph.get(), 1), 0);
    std::vector<std::tuple<int, int, int>> got;
    for (const CacheEntry* e = cache.get_cached_entries(3); e; e = e->nextEntry)
        got.push_back({e->hitPosition, e->hitLength, e->hitQuality});
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::tuple<int, int, int>>{{1, 1, 250}, {1, 2, 120}}));
    EXPECT_NE(cache.get_cached_entries(5), nullptr);
    EXPECT_EQ(cache.get_cached_entries(4), nullptr);
    EXPECT_TRUE(cache.is_empty(5));
    // An id beyond the cache fails the whole fill.
    TeraFlexCache small(nullptr);
    ASSERT_EQ(small.init(4, nullptr), 0);
    EXPECT_EQ(small.cache_graph(q.graph.get(), 1), -1);
    EXPECT_EQ(small.cache_result(nullptr, 0, 1), 0);
}

// ---------------------------------------------------------------- iterator creation

namespace {

struct Creation {
    TeraFlexEvalConfig ec;
    TeraFlexIteratorHeap heap;
    IteratorCreator* creator = nullptr;

    Creation(const TeraFlexConfig* cfg, const TeraScanGraph* g, int offset = 0, int reeval_field = -1) {
        ec.init(cfg, g, offset);
        ec.add_reeval_field(reeval_field);
        heap.init(&ec);
        creator = new IteratorCreator(&ec, &heap);
        if (!cfg->get_no_dedup())
            creator->calculate_dup_ids();
    }
    ~Creation() { delete creator; }
    int dup_id(int field, const char* rep) {
        TeraCand c(Large{1}, rep);
        creator->fieldId = field;
        return creator->get_dup_id(&c);
    }
};

}  // namespace

TEST(TeraFlexFormCreate, DuplicateIdsOfAdditiveStrings) {
    TeraFlexConfig cfg;
    ASSERT_EQ(cfg.set_num_fields(4), 0);
    cfg.set_field_additive(3, true);
    QueryGraph q({"main", "street", "side", "road"});
    q.hit(0, 2, 3, 200, {1}, "Main Street|x");
    q.hit(1, 2, 3, 150, {2}, "Main Street|x");
    q.hit(2, 4, 3, 180, {3}, "Side Road");
    q.hit(0, 1, 1, 180, {3}, "main");
    Creation c(&cfg, q.graph.get());
    int main_id = c.dup_id(3, "Main Street|y");
    EXPECT_GT(main_id, 4);
    EXPECT_EQ(c.heap.get_num_dups(), main_id);
    EXPECT_EQ(c.dup_id(3, "Side Road"), 0);
    EXPECT_EQ(c.dup_id(3, "Never Seen"), -1);
    EXPECT_EQ(c.dup_id(1, "main"), 2);
    EXPECT_EQ(c.dup_id(0, "anything"), 1);
    cfg.set_no_dedup(true);
    Creation nodedup(&cfg, q.graph.get());
    EXPECT_EQ(nodedup.dup_id(1, "main"), 0);
    EXPECT_EQ(nodedup.dup_id(3, "Main Street"), 0);
}

TEST(TeraFlexFormCreate, DuplicateStringForms) {
    TeraFlexConfig cfg;
    ASSERT_EQ(cfg.set_num_fields(13), 0);
    QueryGraph q({"a"});
    Creation c(&cfg, q.graph.get());
    char buf[IteratorCreator::DUP_BUFFER];
    c.creator->fieldId = 12;
    struct Case {
        const char* rep;
        std::string want;
    } cases[] = {{"Main|x|y", "12 Main"}, {"", "12 -BLANK-"}, {nullptr, "12 %%%UNDEF%%%"}, {"|z", "12 "}};
    for (const Case& k : cases) {
        TeraCand cand(Large{1}, k.rep);
        c.creator->get_dup_string(buf, &cand);
        EXPECT_EQ(std::string(buf), k.want);
    }
    std::string long_rep(20000, 'a');
    TeraCand cand(Large{1}, long_rep.c_str());
    c.creator->get_dup_string(buf, &cand);
    EXPECT_EQ(std::string(buf).size(), 3u + 9997u);
}

TEST(TeraFlexFormCreate, EdgesBeyond64PartsMakeNoIterator) {
    TeraFlexConfig cfg;
    ASSERT_EQ(cfg.set_num_fields(1), 0);
    cfg.set_field_weight(0, 10);
    std::vector<std::string> words(70, "w");
    QueryGraph q(words);
    q.hit(0, 65, 0, 200, {1});
    {
        Creation c(&cfg, q.graph.get());
        c.creator->add_field_iterators();
        EXPECT_EQ(c.heap.get_size(), 0u);
    }
    q.hit(1, 65, 0, 200, {1});  // 64 parts after node 1
    Creation c(&cfg, q.graph.get(), 1);
    c.creator->add_field_iterators();
    EXPECT_EQ(c.heap.get_size(), 1u);
}

// A candidate without record id once ended the creation of all iterators;
// now it is passed over alone.
TEST(TeraFlexFormCreate, CandidateWithoutIdSkipsOnlyItself) {
    TeraFlexConfig cfg;
    ASSERT_EQ(cfg.set_num_fields(2), 0);
    cfg.set_field_weight(0, 10);
    cfg.set_field_weight(1, 10);
    QueryGraph q({"a", "b"});
    q.hit(0, 1, 0, 200, {4});
    q.edge_result(0, 1, 0)->add(200, TeraCand::create_null_cand("null"));  // first in the list
    q.edge_result(0, 1, 0)->add(200, TeraCand::create_frequent_cand("freq"));
    q.hit(1, 2, 1, 200, {4});
    q.hit(1, 2, 1, 100, {2, 6});
    Creation c(&cfg, q.graph.get());
    c.creator->add_field_iterators();
    EXPECT_EQ(c.heap.get_size(), 3u);
}

TEST(TeraFlexFormCreate, SecondaryFieldsGivePotentials) {
    TeraFlexConfig cfg;
    street_form(cfg, 80, 20);
    QueryGraph q({"main", "5", "a"});
    q.hit(1, 2, 1, 200, {7});
    q.hit(1, 3, 1, 100, {8});
    q.hit(2, 3, 1, 0, {0, 1, 9});  // ranges are walked
    Creation c(&cfg, q.graph.get(), 0, 1);
    c.creator->add_field_iterators();
    EXPECT_EQ(c.heap.get_size(), 1u);
    const int* pot = c.heap.get_query_potentials();
    EXPECT_EQ(pot[0], 0);
    EXPECT_EQ(pot[1], 4000);
    EXPECT_EQ(pot[2], 2000);
    // Without a cache the field can explain nothing later: no potential.
    Creation plain(&cfg, q.graph.get());
    plain.creator->add_field_iterators();
    EXPECT_EQ(plain.heap.get_query_potentials()[1], 0);
}

// ---------------------------------------------------------------- iterators

TEST(TeraFlexFormIter, SpanningHitSplitsItsWeight) {
    ZodContainer box(10000);
    TeraCand cand(Large{7}, "x");
    TeraFlexIterator* it = TeraFlexIterator::create_iterator(&cand, 100, 255, 2, 5, 0, 1, 9, &box);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->uniqueId, 9);
    EXPECT_EQ(it->get_query_parts(), 3);
    EXPECT_EQ(it->get_first_part(), 2);
    std::vector<int> parts, match, full;
    do {
        parts.push_back(it->get_query_index());
        match.push_back(it->get_match_weight(it->get_query_index()));
        full.push_back(it->get_full_weight(it->get_query_index()));
    } while (it->advance());
    EXPECT_EQ(parts, (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(match, (std::vector<int>{34, 33, 33}));
    EXPECT_EQ(full, (std::vector<int>{85, 85, 85}));
    EXPECT_EQ(it->get_query_index(), 2);  // back at its first part
    EXPECT_EQ(it->get_record(), 7u);
    it->promote();
    EXPECT_EQ(it->get_record(), FLEX_NO_RECORD);
}

TEST(TeraFlexFormIter, QualityFromWeights) {
    ZodContainer box(10000);
    TeraCand cand(Large{7}, "x");
    struct Case {
        int weight, full, quality;
    } cases[] = {{200 * 30, 255 * 30, 200}, {100, 0, 0}, {50, 255, 50}};
    for (const Case& k : cases) {
        TeraFlexIterator* it = TeraFlexIterator::create_iterator(&cand, k.weight, k.full, 0, 1, 0, 0, 0, &box);
        EXPECT_EQ(it->get_quality(), k.quality);
    }
}

TEST(TeraFlexFormIter, OpenRangeStaysOpen) {
    ZodContainer box(10000);
    Large ids[] = {0, 1, 0xFFFFFFFFU};
    TeraCand cand(3, ids, "all");
    TeraFlexIterator* it = TeraFlexIterator::create_iterator(&cand, 10, 255, 0, 1, 0, 0, 0, &box);
    EXPECT_FALSE(it->is_single());
    EXPECT_EQ(it->get_record(), 1u);
    EXPECT_FALSE(it->is_active());
    it->promote();
    EXPECT_TRUE(it->is_active());
    EXPECT_EQ(it->get_record(), FLEX_NO_RECORD);
}

TEST(TeraFlexFormIter, RangePairsGiveStartAndEndEvents) {
    ZodContainer box(10000);
    Large ids[] = {0, 3, 5, 8, 9};
    TeraCand cand(5, ids, "r");
    TeraFlexIterator* it = TeraFlexIterator::create_iterator(&cand, 10, 255, 0, 1, 0, 0, 0, &box);
    std::vector<std::pair<Large, bool>> events;
    for (; it->get_record() != FLEX_NO_RECORD; it->promote())
        events.push_back({it->get_record(), it->is_active()});
    EXPECT_EQ(events, (std::vector<std::pair<Large, bool>>{{3, false}, {5, true}, {8, false}, {9, true}}));
}

TEST(TeraFlexFormIter, HeapOrder) {
    ZodContainer box(10000);
    TeraCand one(Large{5}, "x");
    Large rs[] = {0, 5, 9};
    TeraCand range(3, rs, "r");
    auto make = [&](const TeraCand* c, int w, int s, int e, int f, int id) {
        return TeraFlexIterator::create_iterator(c, w, 255 * 100, s, e, f, 0, id, &box);
    };
    struct Case {
        TeraFlexIterator *a, *b;
    } firsts[] = {
        {make(&range, 1, 0, 1, 0, 9), make(&one, 100, 0, 1, 0, 0)},     // ranges before singles
        {make(&one, 100, 0, 1, 0, 9), make(&one, 50, 0, 1, 0, 0)},      // higher weight
        {make(&one, 100, 0, 2, 0, 9), make(&one, 100, 0, 1, 0, 0)},     // more parts
        {make(&one, 100, 1, 2, 0, 9), make(&one, 100, 2, 3, 0, 0)},     // lower part
        {make(&one, 100, 1, 2, 0, 9), make(&one, 100, 1, 2, 1, 0)},     // lower field
        {make(&one, 100, 1, 2, 0, 1), make(&one, 100, 1, 2, 0, 2)},     // lower creation number
    };
    for (const Case& c : firsts) {
        EXPECT_LT(TeraFlexIterator::cmp(c.a, c.b), 0);
        EXPECT_GT(TeraFlexIterator::cmp(c.b, c.a), 0);
    }
}

// ---------------------------------------------------------------- collection

namespace {

// Runs the walk of an evaluator and answers the collected intervals by record.
std::map<Large, TeraFlexInterval> collect(TeraFlexForm& form, const TeraScanGraph* g, bool dedup) {
    form.init(g, 0);
    form.create_iterators();
    form.get_iterator_heap()->collect_intervals(form.get_interval_heap(), dedup);
    std::map<Large, TeraFlexInterval> out;
    TeraFlexIntervalHeap* h = form.get_interval_heap();
    TeraFlexInterval** all = nullptr;
    Large n = h->get_array(&all);
    for (Large i = 0; i < n; ++i)
        out[all[i]->get_from_record()] = *all[i];
    return out;
}

void plain_form(TeraFlexConfig& cfg, int fields, int weight) {
    ASSERT_EQ(cfg.set_num_fields(fields), 0);
    for (int f = 0; f < fields; ++f)
        cfg.set_field_weight(f, weight);
    cfg.set_min_qual(1);
}

}  // namespace

TEST(TeraFlexFormCollect, BetterSingleHitOfAPartCounts) {
    TeraFlexConfig cfg;
    plain_form(cfg, 1, 10);
    QueryGraph q({"a"});
    q.hit(0, 1, 0, 100, {3, 4}, "low");
    q.hit(0, 1, 0, 200, {3}, "high");
    q.hit(0, 1, 0, 150, {4}, "first");   // created before the next (newer in the list: later)
    TeraFlexForm form(&cfg);
    auto got = collect(form, q.graph.get(), false);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[3].get_iterator(0)->get_weight(), 2000);
    EXPECT_EQ(got[3].matchWeight, 2000u);
    EXPECT_EQ(got[4].matchWeight, 1500u);
}

TEST(TeraFlexFormCollect, EqualSingleHitsFirstCreatedCounts) {
    TeraFlexConfig cfg;
    plain_form(cfg, 1, 10);
    QueryGraph q({"a"});
    q.hit(0, 1, 0, 100, {3});
    q.hit(0, 1, 0, 100, {3});
    TeraFlexForm form(&cfg);
    auto got = collect(form, q.graph.get(), false);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[3].get_iterator(0)->uniqueId, 0);
    EXPECT_EQ(got[3].matchWeight, 1000u);
}

TEST(TeraFlexFormCollect, DedupSkipsSecondHitOfAField) {
    TeraFlexConfig cfg;
    plain_form(cfg, 1, 10);
    QueryGraph q({"a", "b"});
    q.hit(0, 1, 0, 200, {5});
    q.hit(1, 2, 0, 100, {5});
    {
        TeraFlexForm form(&cfg);
        auto got = collect(form, q.graph.get(), true);
        EXPECT_EQ(got[5].get_hit_parts(), 1u);
        EXPECT_EQ(got[5].matchWeight, 2000u);
    }
    TeraFlexForm form(&cfg);
    auto got = collect(form, q.graph.get(), false);
    EXPECT_EQ(got[5].get_hit_parts(), 3u);
    EXPECT_EQ(got[5].matchWeight, 3000u);
}

TEST(TeraFlexFormCollect, OpenRangesExplainLaterRecordsButMakeNoIntervals) {
    TeraFlexConfig cfg;
    plain_form(cfg, 2, 10);
    cfg.set_field_mandatory(0, true);
    QueryGraph q({"a", "b"});
    q.hit(0, 1, 0, 100, {0, 1, 0xFFFFFFFFU}, "every");
    q.hit(1, 2, 1, 200, {3, 7});
    TeraFlexForm form(&cfg);
    auto got = collect(form, q.graph.get(), true);
    ASSERT_EQ(got.size(), 2u);  // record 1, hit by the range only, has none
    for (Large r : {3u, 7u}) {
        EXPECT_EQ(got[r].get_hit_parts(), 3u) << r;
        EXPECT_EQ(got[r].get_hit_fields(), 3u) << r;
        EXPECT_EQ(got[r].matchWeight, 3000u) << r;
        EXPECT_EQ(got[r].entryWeight, 2u * 2550u) << r;  // the mandatory field is hit
    }
}

TEST(TeraFlexFormCollect, ClosedRangeLeavesItsPartUnexplained) {
    TeraFlexConfig cfg;
    plain_form(cfg, 2, 10);
    cfg.set_field_mandatory(0, true);
    QueryGraph q({"a", "b"});
    q.hit(0, 1, 0, 100, {0, 2, 5});
    q.hit(1, 2, 1, 200, {3, 7});
    TeraFlexForm form(&cfg);
    auto got = collect(form, q.graph.get(), true);
    EXPECT_EQ(got[3].get_hit_parts(), 3u);
    EXPECT_EQ(got[7].get_hit_parts(), 2u);
    EXPECT_EQ(got[7].entryWeight, 2550u + 2550u);  // its own hit and the missing field
    EXPECT_EQ(got[7].queryWeight, 2550u + 5u * 255u);
}

// The stack of open ranges of a part had room for 64; it grows now, and the
// heaviest open range still explains the part.
TEST(TeraFlexFormCollect, StackGrowsPast64OpenRanges) {
    TeraFlexConfig cfg;
    plain_form(cfg, 2, 1);
    QueryGraph q({"a", "b"});
    std::vector<std::vector<Large>> ranges;
    for (int k = 1; k <= 150; ++k)
        q.hit(0, 1, 0, k, {0, static_cast<Large>(k % 7), 50}, ("r" + std::to_string(k)).c_str());
    q.hit(1, 2, 1, 255, {10, 60});
    TeraFlexForm form(&cfg);
    auto got = collect(form, q.graph.get(), false);
    ASSERT_EQ(got.size(), 2u);
    ASSERT_NE(got[10].get_iterator(0), nullptr);
    EXPECT_EQ(got[10].get_iterator(0)->get_weight(), 150);
    EXPECT_EQ(got[10].matchWeight, 150u + 255u);
    EXPECT_EQ(got[60].get_hit_parts(), 2u);
    EXPECT_EQ(got[60].matchWeight, 255u);
}

// ---------------------------------------------------------------- evaluation

namespace {

// 'main 5': the main field hits record 1 on part 0; the affix field (entry
// ids 7 and 8) hits part 1; record 1's affix entry is `affix_of_1`.
struct MainFive {
    TeraFlexConfig cfg;
    QueryGraph q{{"main", "5"}};
    TeraFlexCache cache;
    std::vector<Large> empty;

    MainFive(Large affix_of_1, bool affix_empty) : cache([affix_empty](Large r) { return affix_empty && r == 1; }) {
        street_form(cfg, 80, 20);
        q.hit(0, 1, 0, 255, {1}, "Main Street");
        q.hit(1, 2, 1, 255, {7});
        cache.init(10, [affix_of_1](Large r) { return r == 1 ? affix_of_1 : Large{9}; });
        cache.cache_graph(q.graph.get(), 1);
    }
    std::vector<Scored> run(TeraResult* result) {
        TeraFlexForm form(&cfg);
        form.init(q.graph.get(), 0);
        EXPECT_EQ(form.add_cache(&cache, 1), 0);
        form.evaluate(result, record_name);
        return scored_of(result);
    }
};

}  // namespace

TEST(TeraFlexFormEval, MainAndAffixExplainedScorePerfect) {
    MainFive t(7, false);
    std::unique_ptr<TeraResult> r(new_result("main 5"));
    EXPECT_EQ(t.run(r.get()), (std::vector<Scored>{{1, 255, "rec1"}}));
}

TEST(TeraFlexFormEval, EmptyAffixIsNotMissing) {
    MainFive t(8, true);
    std::unique_ptr<TeraResult> r(new_result("main 5"));
    // Query: 'main' and the default weight 1 x 20 x 255 of the unexplained '5'.
    int want = fine_mean()(20400 + 5100, 20400, 20400);
    EXPECT_EQ(t.run(r.get()), (std::vector<Scored>{{1, want, "rec1"}}));
}

TEST(TeraFlexFormEval, MissingAffixCountsAgainstEntryAndQuery) {
    MainFive t(8, false);
    std::unique_ptr<TeraResult> r(new_result("main 5"));
    int want = fine_mean()(20400 + 5100 + 5100, 20400, 20400 + 5100);
    EXPECT_EQ(t.run(r.get()), (std::vector<Scored>{{1, want, "rec1"}}));
}

TEST(TeraFlexFormEval, RefusedBestIntervalGivesNothing) {
    MainFive t(8, false);
    std::unique_ptr<TeraResult> r(new_result("main 5", 250));
    EXPECT_TRUE(t.run(r.get()).empty());
}

TEST(TeraFlexFormEval, LiteralMatchAppendsTheQuery) {
    MainFive t(7, false);
    std::unique_ptr<TeraResult> r(new_result("main 5"));
    r->add_literal_matches();
    EXPECT_EQ(t.run(r.get()), (std::vector<Scored>{{1, 255, "rec1|main 5"}}));
}

TEST(TeraFlexFormEval, CompletionFillsTheMissingAffix) {
    MainFive t(8, false);
    t.cfg.set_completion(true);
    t.cache.set_completion_hook([](Large r) { return r == 1 ? 200 : -1; });
    std::unique_ptr<TeraResult> r(new_result("main 5"));
    // Completion needs the last part explained: it is not here.
    int want = fine_mean()(20400 + 5100 + 5100, 20400, 20400 + 5100);
    EXPECT_EQ(t.run(r.get()), (std::vector<Scored>{{1, want, "rec1"}}));

    TeraFlexConfig cfg;
    street_form(cfg, 80, 20);
    cfg.set_completion(true);
    QueryGraph q({"main"});
    q.hit(0, 1, 0, 255, {1, 2});
    TeraFlexCache cache(nullptr);
    cache.init(10, nullptr);
    cache.set_completion_hook([](Large rec) { return rec == 1 ? 200 : -1; });
    TeraFlexForm form(&cfg);
    form.init(q.graph.get(), 0);
    form.add_cache(&cache, 1);
    std::unique_ptr<TeraResult> res(new_result("main"));
    form.evaluate(res.get(), record_name);
    int completed = fine_mean()(20400 + 5100, 20400 + 200 * 20, 20400 + 5100);
    int missing = fine_mean()(20400 + 5100, 20400, 20400 + 5100);
    EXPECT_EQ(scored_of(res.get()), (std::vector<Scored>{{1, completed, "rec1"}, {2, missing, "rec2"}}));
}

// A secondary field without a cache leaves no interval waiting for a
// re-evaluation that never comes: every record is delivered.
TEST(TeraFlexFormEval, SecondaryFieldWithoutCache) {
    TeraFlexConfig cfg;
    street_form(cfg, 80, 20);
    QueryGraph q({"main", "5"});
    q.hit(0, 1, 0, 255, {1});
    q.hit(0, 1, 0, 200, {2});
    q.hit(1, 2, 1, 255, {7});
    TeraFlexForm form(&cfg);
    form.init(q.graph.get(), 0);
    std::unique_ptr<TeraResult> r(new_result("main 5"));
    EXPECT_EQ(form.evaluate(r.get(), record_name), 2);
    // Not re-evaluated, the mandatory affix counts as missing from the start.
    EXPECT_EQ(scored_of(r.get()), (std::vector<Scored>{{1, fine_mean()(25500, 20400, 25500), "rec1"},
                                                      {2, fine_mean()(25500, 16000, 25500), "rec2"}}));
}

TEST(TeraFlexFormEval, UnsetWeightsEvaluateAsMinusOne) {
    TeraFlexConfig cfg;
    ASSERT_EQ(cfg.set_num_fields(1), 0);
    cfg.set_min_qual(1);
    QueryGraph q({"a"});
    q.hit(0, 1, 0, 200, {2});
    TeraFlexForm form(&cfg);
    form.init(q.graph.get(), 0);
    std::unique_ptr<TeraResult> r(new_result("a"));
    form.evaluate(r.get(), record_name);
    int want = fine_mean()(-255, -200, -255);
    auto got = scored_of(r.get());
    if (want >= 1)
        EXPECT_EQ(got, (std::vector<Scored>{{2, want, "rec2"}}));
    else
        EXPECT_TRUE(got.empty());
}

TEST(TeraFlexFormEval, AddCacheChecksTheField) {
    TeraFlexConfig cfg;
    street_form(cfg, 80, 20);
    TeraFlexCache cache(nullptr);
    TeraFlexForm form(&cfg);
    EXPECT_EQ(form.add_cache(&cache, 2), -1);
    EXPECT_EQ(form.add_cache(&cache, -1), -1);
    EXPECT_EQ(form.add_cache(&cache, 1), 0);
    EXPECT_EQ(form.get_eval_config()->get_reeval_fields(), 2u);
}

TEST(TeraFlexFormEval, OnlyOnce) {
    TeraFlexConfig cfg;
    plain_form(cfg, 1, 10);
    QueryGraph q({"a"});
    q.hit(0, 1, 0, 200, {2});
    TeraFlexForm form(&cfg);
    form.init(q.graph.get(), 0);
    std::unique_ptr<TeraResult> r(new_result("a"));
    EXPECT_EQ(form.evaluate(nullptr, record_name), -1);
    EXPECT_EQ(form.evaluate(r.get(), record_name), 1);
    EXPECT_EQ(form.evaluate(r.get(), record_name), -1);
    EXPECT_EQ(form.detect(q.graph.get(), record_name), -1);
}

TEST(TeraFlexFormEval, NoGraphNoCandidates) {
    TeraFlexConfig cfg;
    plain_form(cfg, 1, 10);
    TeraFlexForm form(&cfg);
    std::unique_ptr<TeraResult> r(new_result("a"));
    EXPECT_EQ(form.evaluate(r.get(), record_name), 0);
}

// ---------------------------------------------------------------- detection

TEST(TeraFlexFormDetect, SpansRunOverExplainedParts) {
    TeraFlexInterval iv;
    iv.clear();
    iv.hitQueryParts = 0b011011;  // parts 0, 1, 3, 4 of 6
    std::vector<std::pair<int, int>> spans;
    int start = -1;
    while (iv.get_next_start(&start, 6)) {
        int end = start;
        while (iv.get_next_end(&end, 6))
            spans.push_back({start, end});
    }
    EXPECT_EQ(spans, (std::vector<std::pair<int, int>>{{0, 1}, {0, 2}, {0, 5}, {1, 2}, {1, 5}, {3, 4}, {3, 5}, {4, 5}}));
}

TEST(TeraFlexFormDetect, RecordExplainingTwoOfThreeParts) {
    TeraFlexConfig cfg;
    plain_form(cfg, 2, 10);
    cfg.set_min_qual(128);
    QueryGraph q({"main", "street", "berlin"});
    q.hit(0, 1, 0, 255, {4});
    q.hit(1, 2, 1, 255, {4});
    TeraFlexForm form(&cfg);
    form.init(q.graph.get(), 0);
    EXPECT_EQ(form.detect(q.graph.get(), record_name), 3);
    EXPECT_EQ(span_hits_of(q.graph.get()),
              (std::vector<SpanHit>{{0, 1, 4, 255}, {0, 2, 4, 255}, {1, 2, 4, 255}}));
    TeraScanGraph::Edge* e = q.graph->get_edge(0, 2, TeraScanGraph::NO_ORIGIN, 0, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->get_query(), "main street");
}

TEST(TeraFlexFormDetect, SpanBelowMinimumIsDropped) {
    TeraFlexConfig cfg;
    plain_form(cfg, 1, 10);
    cfg.set_min_qual(200);
    QueryGraph q({"main", "x", "street"});
    q.hit(0, 1, 0, 255, {4});
    q.hit(2, 3, 0, 255, {4});
    TeraFlexForm form(&cfg);
    form.init(q.graph.get(), 0);
    form.detect(q.graph.get(), record_name);
    // Over all three parts one hit of the field counts; the others pay their default weights.
    auto got = span_hits_of(q.graph.get());
    EXPECT_EQ(got, (std::vector<SpanHit>{{0, 1, 4, 255}, {2, 3, 4, 255}}));
}

TEST(TeraFlexFormDetect, AdditiveDuplicateKeepsTheLongerHit) {
    TeraFlexConfig cfg;
    plain_form(cfg, 1, 10);
    cfg.set_field_additive(0, true);
    cfg.set_def_weight(2);
    cfg.set_min_qual(128);
    QueryGraph q({"main", "street", "main"});
    q.hit(0, 2, 0, 255, {4}, "Main|a");
    q.hit(2, 3, 0, 255, {4}, "Main|b");
    TeraFlexForm form(&cfg);
    form.init(q.graph.get(), 0);
    form.detect(q.graph.get(), record_name);
    // Over all three parts the shorter duplicate is dropped: part 2 pays its default weight.
    int want = fine_mean()(2550 + 4 * 2 * 255, 2550, 2550);
    auto got = span_hits_of(q.graph.get());
    EXPECT_NE(std::find(got.begin(), got.end(), SpanHit{0, 3, 4, want}), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), SpanHit{2, 3, 4, 255}), got.end());
}

TEST(TeraFlexFormDetect, ExistingDefaultEdgeReceivesTheCandidate) {
    TeraFlexConfig cfg;
    plain_form(cfg, 1, 10);
    cfg.set_min_qual(128);
    QueryGraph q({"main"}, TeraScanGraph::ADD_LITERAL_MATCH);
    TeraScanGraph::Edge* pre = q.graph->create_edge(0, 1, "main", TeraScanGraph::NO_ORIGIN, 0, 0);
    ASSERT_NE(pre, nullptr);
    pre->add_cand(200, new TeraCand(Large{99}, "before"));
    q.hit(0, 1, 0, 255, {4});
    TeraFlexForm form(&cfg);
    form.init(q.graph.get(), 0);
    EXPECT_EQ(form.detect(q.graph.get(), record_name), 1);
    EXPECT_EQ(q.graph->get_edge(0, 1, TeraScanGraph::NO_ORIGIN, 0, 0), pre);
    EXPECT_EQ(scored_of(pre->get_result()), (std::vector<Scored>{{4, 255, "rec4|main"}, {99, 200, "before"}}));
}

TEST(TeraFlexFormDetect, OffsetRunsIgnoreEarlierSpans) {
    TeraFlexConfig cfg;
    plain_form(cfg, 1, 10);
    cfg.set_min_qual(128);
    QueryGraph q({"a", "main", "b", "main"});
    q.hit(1, 2, 0, 255, {4});
    q.hit(3, 4, 0, 255, {6});
    for (int offset : {0, 2}) {
        TeraFlexForm form(&cfg);
        form.init(q.graph.get(), offset);
        form.detect(q.graph.get(), record_name);
    }
    // The second run sees record 4's span only from node 2 on: not at all.
    EXPECT_EQ(span_hits_of(q.graph.get()), (std::vector<SpanHit>{{1, 2, 4, 255}, {3, 4, 6, 255}, {3, 4, 6, 255}}));
}

TEST(TeraFlexFormDetect, MissingMandatoryFieldLowersTheSpan) {
    TeraFlexConfig cfg;
    street_form(cfg, 80, 20);
    cfg.set_min_qual(128);
    QueryGraph q({"main", "5"});
    q.hit(0, 1, 0, 255, {1, 2});
    q.hit(1, 2, 1, 255, {7});
    TeraFlexCache cache([](Large r) { return r == 2; });
    cache.init(10, [](Large r) { return r == 1 ? Large{7} : Large{8}; });
    cache.cache_graph(q.graph.get(), 1);
    TeraFlexForm form(&cfg);
    form.init(q.graph.get(), 0);
    form.add_cache(&cache, 1);
    form.detect(q.graph.get(), record_name);
    int without_affix = fine_mean()(20400 + 5100, 20400, 20400 + 5100);
    EXPECT_EQ(span_hits_of(q.graph.get()),
              (std::vector<SpanHit>{{0, 1, 1, without_affix}, {0, 1, 2, 255}, {0, 2, 1, 255}, {1, 2, 1, 255}}));
}
