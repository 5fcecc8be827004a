// Word results: resolution through id maps, compression, summaries and hit
// qualities, cached evaluation, and the merge heap of id lists.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_result_heap.h"
#include "kernel/tera/tera_result_qual.h"
#include "kernel/tera/test/tera_result_support.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_instant_info.h"
#include "kernel/zod/zod_trace.h"

using namespace tera_result_test;

namespace {

class ScopedSwitch {
public:
    ScopedSwitch(const char* n, int value) : name(n) { ZodTracer::set(name, value); }
    ~ScopedSwitch() { ZodTracer::set(name, 0); }
    const char* name;
};

// Scores by a fixed table; 0 for unknown strings.
class TableQuery : public TeraQuery {
public:
    explicit TableQuery(std::map<std::string, int> s) : scores(std::move(s)) {}
    using TeraQuery::compare;
    int compare(const char* ref) override {
        ++calls;
        auto it = scores.find(ref);
        return it == scores.end() ? 0 : it->second;
    }
    std::map<std::string, int> scores;
    int calls = 0;
};

TeraCand* cand_of(const Ids& ids, const char* s, TeraResult* owner) {
    Large* a = static_cast<Large*>(owner->alloc(ids.size() * sizeof(Large)));
    std::copy(ids.begin(), ids.end(), a);
    return new TeraCand(static_cast<int>(ids.size()), a, s);
}

struct Summary {
    Ids ids;
    std::vector<int> quals;
    bool has_quals;
};

Summary summary_of(TeraResult& r) {
    Large* ids = nullptr;
    Tiny* quals = nullptr;
    int n = r.get_summary(&ids, &quals);
    Summary s{Ids(ids, ids + std::max(n, 0)), {}, quals != nullptr};
    for (int i = 0; quals && i < n; ++i)
        s.quals.push_back(quals[i]);
    return s;
}

}  // namespace

// ---------------------------------------------------------------- resolution

TEST(TeraResultResolve, ThroughARealIdMapWithStrings) {
    // Entries 0..5 of an index and their records.
    IdMapOf ids({{}, {3, 7}, {7, 9, 11}, {}, {2}, {20, 21}});
    ASSERT_EQ(ids.built, 0);
    LineTable table({"e0", "e1", "e2", "e3", "e4", "e5"});
    ASSERT_EQ(table.built, 0);
    TeraResult r("q", 0, 100, 255, nullptr);
    r.add(200, Large(1));
    r.add(200, Large(3));  // an entry without records
    static const Large entries[2] = {2, 4};
    r.add(180, new TeraCand(2, entries, nullptr));
    r.add(150, TeraCand::create_frequent_cand("freq"));
    r.add(150, new TeraCand(Large(5), "own"));
    TeraIndex* index = &table;  // as a word index hands over its string table
    EXPECT_EQ(r.resolve(&ids.map, index), 0);
    EXPECT_TRUE(r.is_resolved());
    EXPECT_EQ(values(r.get_cand("e1", 200)), (Ids{3, 7}));
    TeraCand* none = r.get_cand("e3", 200);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->entryNumber, 0);
    EXPECT_EQ(none->infoArray, nullptr);
    EXPECT_EQ(values(r.get_cand("e2", 180)), (Ids{2, 7, 9, 11}));  // the first non-empty line names it
    EXPECT_EQ(values(r.get_cand("own", 150)), (Ids{20, 21}));
    // The frequent candidate is looked up as entry 0xFFFFFFFF, which the map
    // does not hold: it ends without values.
    TeraCand* freq = r.get_cand("freq", 150);
    EXPECT_EQ(values(freq), Ids{});
    EXPECT_EQ(r.bestFrequent, 150);  // from the addition
    // Entry ids point into the map itself: nothing was copied.
    const Large* in_map = nullptr;
    ids.map.get_array(1, &in_map);
    EXPECT_EQ(r.get_cand("e1", 200)->infoArray, in_map);
}

TEST(TeraResultResolve, SecondResolutionIsRefused) {
    IdMapOf ids({{}, {3}});
    TeraResult r("q", 0, 100, 255, nullptr);
    r.add(200, Large(1));
    ASSERT_EQ(r.resolve(&ids.map, nullptr), 0);
    TeraCand* c = r.get_best_cand();
    const Large* before = c->infoArray;
    EXPECT_EQ(r.resolve(&ids.map, nullptr), -1);
    EXPECT_EQ(c->infoArray, before);
    EXPECT_EQ(values(c), (Ids{3}));
    TeraResult no_map("q", 0, 100, 255, nullptr);
    EXPECT_EQ(no_map.resolve(static_cast<const ZodIdMap*>(nullptr), nullptr), -1);
}

TEST(TeraResultResolve, AFailureLeavesTheRestOfItsGroupOnly) {
    const std::map<Large, Ids> model = {{1, {10}}, {3, {30}}, {4, {0xFFFFFFFFU}}};
    TeraResult r("q", 0, 100, 255, nullptr);
    r.add(200, Large(3));
    r.add(200, Large(2));  // fails
    r.add(200, Large(1));  // list: 1, 2, 3
    r.add(100, Large(4));  // resolves to the frequent marker
    EXPECT_EQ(r.resolve(lookup_of(&model), nullptr), 0);
    r.high_first();
    TeraCand* c = r.get_best_group()->candList;
    EXPECT_EQ(values(c), (Ids{10}));
    EXPECT_EQ(c->nextCand->entryNumber, 2);  // failed, kept
    EXPECT_EQ(c->nextCand->nextCand->entryNumber, 3);  // after the failure: untouched
    EXPECT_EQ(r.bestFrequent, 100);
}

TEST(TeraResultResolve, CollectionsCompressAfterResolution) {
    IdMapOf ids({{}, {5, 6}, {6, 7}, {8}, {9}});
    TeraResult r("q", 0, 100, 255, nullptr);
    r.use_collection();
    r.set_biggest_group(3);
    for (Large e = 1; e <= 3; ++e)
        r.add(200, e);
    r.add(150, Large(4));
    ASSERT_EQ(r.resolve(&ids.map, nullptr), 0);
    EXPECT_TRUE(r.has_collection());
    EXPECT_TRUE(r.stateFlags & TeraResult::FINAL_COLLECTION);
    // 200 holds 3 (compressed); 150 has 3 better candidates (compressed too).
    EXPECT_EQ(shape(r), (std::vector<GroupShape>{{150, 1, 1}, {200, 1, 0}}));
    EXPECT_STREQ(r.get_best_cand()->repString, "<COLLECTION num=4 />");
    EXPECT_EQ(values(r.get_best_cand()), (Ids{5, 6, 7, 8}));
    EXPECT_EQ(values(r.candGroups->candList), (Ids{9}));
}

TEST(TeraResultResolve, CompressionBeforeResolutionJoinsEntries) {
    TeraResult r("q", 0, 100, 255, nullptr);
    EXPECT_EQ(r.compress(), 0);  // not configured
    r.use_collection();
    EXPECT_EQ(r.compress(), 0);  // no groups
    r.set_biggest_group(2);
    r.add(200, Large(8));
    r.add(200, Large(3));
    r.high_first();
    EXPECT_EQ(r.compress(), 0);
    EXPECT_FALSE(r.is_high_first());  // compression works worst first
    EXPECT_EQ(values(r.get_best_cand()), (Ids{3, 8}));
    IdMapOf ids({{}, {}, {}, {30}, {}, {}, {}, {}, {80}});
    ASSERT_EQ(r.resolve(&ids.map, nullptr), 0);
    EXPECT_EQ(values(r.get_best_cand()), (Ids{30, 80}));
}

class TeraResultResolveExt : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/tera_rext_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        mem = std::make_unique<ZodFileMapMem>((dir + "/map").c_str(), 1u << 12);
    }
    void TearDown() override {
        mem.reset();
        std::filesystem::remove_all(dir);
    }
    std::string dir;
    std::unique_ptr<ZodFileMapMem> mem;
};

TEST_F(TeraResultResolveExt, MainIdsThenInstantIds) {
    IdMapOf ids({{}, {3, 7}, {4}});
    ZodInstMultiInfo ext(mem.get(), 0);
    ASSERT_EQ(ext.create(), 0);
    ASSERT_EQ(ext.append(1, 40), 0);
    ASSERT_EQ(ext.append(3, 50), 0);
    TeraResult r("q", 0, 100, 255, nullptr);
    r.add(200, Large(1));
    r.add(190, Large(2));
    r.add(180, Large(3));
    ASSERT_EQ(r.resolve_ext(&ids.map, &ext), 0);
    EXPECT_EQ(values(r.get_cand(nullptr, 200)), (Ids{3, 7, 40}));
    EXPECT_EQ(values(r.get_cand(nullptr, 190)), (Ids{4}));
    EXPECT_EQ(values(r.get_cand(nullptr, 180)), (Ids{50}));
}

// ---------------------------------------------------------------- summaries

TEST(TeraResultSummary, EachInfoModeListsIdsAndQualities) {
    struct Case {
        const char* name;
        int mode;
        std::vector<std::pair<int, Ids>> cands;
        Ids ids;
        std::vector<int> quals;
    };
    const Case cases[] = {
        {"sort: best quality per id", TeraResult::INFO_SORT, {{200, {3, 7}}, {220, {5, 7}}}, {3, 5, 7}, {200, 220, 220}},
        {"concat: list order, duplicates kept", TeraResult::INFO_CONCAT, {{200, {3, 7}}, {220, {5, 7}}},
         {3, 7, 5, 7}, {200, 200, 220, 220}},
        {"group: overlapping intervals", TeraResult::INFO_GROUP, {{200, {1, 4}}, {220, {3, 9}}}, {1, 9}, {}},
        {"group: touching intervals join", TeraResult::INFO_GROUP, {{200, {1, 3}}, {220, {3, 5}}}, {1, 5}, {}},
        {"group: apart intervals stay apart", TeraResult::INFO_GROUP, {{200, {1, 3}}, {220, {6, 8}}},
         {1, 3, 6, 8}, {}},
        {"sort: always-hits does not count", TeraResult::INFO_SORT, {{200, {0, 1, 0xFFFFFFFFU}}, {220, {4}}}, {4}, {220}},
        {"sort: frequent and empty do not count", TeraResult::INFO_SORT,
         {{200, {0xFFFFFFFFU}}, {220, {}}, {210, {6}}}, {6}, {210}},
        {"sort: {0} counts, record 0 is never taken", TeraResult::INFO_SORT, {{200, {0}}, {220, {2}}}, {2}, {220}},
        {"sort: ids above 2^31 in order", TeraResult::INFO_SORT, {{200, {5, 0x90000000U}}, {220, {0x80000000U}}},
         {5, 0x80000000U, 0x90000000U}, {200, 220, 200}},
        {"single: as held, shift added", TeraResult::INFO_SORT, {{230, {9, 4}}}, {9, 4}, {230, 230}},
        {"single: always-hits does not count", TeraResult::INFO_SORT, {{230, {0, 1, 0xFFFFFFFFU}}}, {}, {}},
        {"single: interval list under group", TeraResult::INFO_GROUP, {{230, {0, 1, 0xFFFFFFFFU}}},
         {0, 1, 0xFFFFFFFFU}, {230, 230, 230}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TeraResult r("q", 0, 100, 255, nullptr);
        r.set_info_mode(c.mode);
        for (const auto& [q, ids] : c.cands) {
            if (ids.size() == 1 && ids[0] == 0xFFFFFFFFU)
                r.add(q, TeraCand::create_frequent_cand("f"));
            else if (ids.empty())
                r.add(q, TeraCand::create_null_cand("n"));
            else
                r.add(q, cand_of(ids, "s", &r));
        }
        Summary s = summary_of(r);
        EXPECT_EQ(s.ids, c.ids);
        if (c.mode == TeraResult::INFO_GROUP && c.cands.size() > 1)
            EXPECT_FALSE(s.has_quals);
        else
            EXPECT_EQ(s.quals, c.quals);
    }
}

TEST(TeraResultSummary, ShiftsFlagsAndCaching) {
    TeraResult r("q", 0, 100, 255, nullptr);
    TeraCand* a = cand_of({3, 7}, "a", &r);
    a->shiftVal = 100;
    a->make_secondary();
    TeraCand* b = cand_of({5}, "b", &r);
    b->make_initial();
    r.add(200, a);
    r.add(220, b);
    Summary s = summary_of(r);
    EXPECT_EQ(s.ids, (Ids{5, 103, 107}));
    EXPECT_EQ(s.quals, (std::vector<int>{220, 200, 200}));
    EXPECT_EQ(r.summaryFlag, TeraCand::IS_SECONDARY | TeraCand::IS_INITIAL);
    EXPECT_EQ(r.get_hit_quality(103), 200);
    EXPECT_EQ(r.get_hit_quality(5), 220);
    EXPECT_EQ(r.get_hit_quality(7), 0);  // absent
    EXPECT_EQ(r.read_hit_quality(107), 200);
    // Candidates added later do not refresh the summary.
    r.add(250, cand_of({1}, "c", &r));
    EXPECT_EQ(summary_of(r).ids, (Ids{5, 103, 107}));
    TeraCand* sc = r.get_summary_cand();
    EXPECT_EQ(sc, r.get_summary_cand());
    EXPECT_EQ(values(sc), (Ids{5, 103, 107}));
    EXPECT_STREQ(sc->repString, "q");
    EXPECT_EQ(sc->stateFlags, TeraCand::IS_SECONDARY | TeraCand::IS_INITIAL);
    EXPECT_EQ(r.clear_summary_cand(), 0);
    EXPECT_EQ(r.summarySize, 0);
    EXPECT_EQ(r.read_hit_quality(5), 0);
    EXPECT_EQ(summary_of(r).ids, (Ids{1, 5, 103, 107}));
}

TEST(TeraResultSummary, EmptyAndUnresolvedResults) {
    TeraResult r("q", 0, 100, 255, nullptr);
    Large* ids = reinterpret_cast<Large*>(0x1);
    Tiny* quals = nullptr;
    EXPECT_EQ(r.get_summary(&ids, &quals), 0);
    EXPECT_EQ(ids, reinterpret_cast<Large*>(0x1));  // untouched
    EXPECT_EQ(r.get_hit_quality(3), 0);
    EXPECT_EQ(values(r.get_summary_cand()), Ids{});
    // Unresolved entries hold no ids to summarise.
    TeraResult u("q", 0, 100, 255, nullptr);
    u.add(200, Large(4));
    u.add(210, Large(6));
    EXPECT_EQ(summary_of(u).ids, Ids{});
    TeraResult one("q", 0, 100, 255, nullptr);
    one.add(200, Large(4));
    EXPECT_EQ(one.get_summary(&ids, &quals), 0);
    EXPECT_EQ(ids, nullptr);  // the empty cached arrays
}

TEST(TeraResultSummary, IntervalsReachingTheInvalidIdAreClosed) {
    TeraResult r("q", 0, 100, 255, nullptr);
    r.set_info_mode(TeraResult::INFO_GROUP);
    r.add(200, cand_of({2, 4}, "a", &r));
    r.add(210, cand_of({3, 0xFFFFFFFFU}, "b", &r));
    EXPECT_EQ(summary_of(r).ids, (Ids{2, 0xFFFFFFFFU}));
}

// ---------------------------------------------------------------- cached evaluation

TEST(TeraResultQual, RefusedStringIsEvaluatedOnce) {
    TableQuery* q = new TableQuery({{"poor", 40}, {"good", 200}});
    TeraResult r("q", 100, 100, 255, q);
    TeraQualSet set;
    EXPECT_EQ(r.eval("poor", 1, &set, nullptr), 0);
    EXPECT_EQ(r.eval("poor", 2, &set, nullptr), 0);
    EXPECT_EQ(q->calls, 1);
    EXPECT_EQ(r.num_cands(), 0);
    EXPECT_EQ(set.search("poor"), 0);
}

TEST(TeraResultQual, RepeatedStringCollectsItsIds) {
    TableQuery* q = new TableQuery({{"good", 200}, {"fine", 180}});
    TeraResult r("q", 100, 100, 255, q);
    TeraQualSet set;
    Ids expected;
    for (Large id = 1; id <= 37; ++id) {
        EXPECT_EQ(r.eval("good", id * 3, &set, nullptr), 200);
        expected.push_back(id * 3);
    }
    EXPECT_EQ(q->calls, 1);
    EXPECT_EQ(r.num_cands(), 1);
    EXPECT_EQ(values(r.get_cand("good", 200)), expected);
    // Pairs under the group mode.
    TeraResult g("q", 100, 100, 255, new TableQuery({{"fine", 180}}));
    g.set_info_mode(TeraResult::INFO_GROUP);
    TeraQualSet gset;
    Ids pairs;
    for (Large id = 10; id < 19; ++id) {
        g.eval("fine", id, &gset, nullptr);
        pairs.push_back(id);
        pairs.push_back(id + 1);
    }
    EXPECT_EQ(values(g.get_cand("fine", 180)), pairs);
}

TEST(TeraResultQual, InlineCandidateOfAnotherModeGrowsSafely) {
    // An inline candidate meets the group mode: its first growth must make
    // room for a whole pair.
    TeraResult r("q", 0, 100, 255, nullptr);
    TeraQualSet set;
    r.eval("x", 5, &set, nullptr);
    r.set_info_mode(TeraResult::INFO_GROUP);
    for (Large id = 20; id < 26; ++id)
        r.eval("x", id, &set, nullptr);
    EXPECT_EQ(values(r.get_cand("x", 255)), (Ids{5, 20, 21, 21, 22, 22, 23, 23, 24, 24, 25, 25, 26}));
}

TEST(TeraResultQual, AliasesAreEvaluatedPartByPart) {
    TableQuery* q = new TableQuery({{"a", 200}, {"b", 150}, {"c", 120}, {"a|b|c", 250}});
    TeraResult r("q", 100, 100, 255, q);
    TeraQualSet set;
    EXPECT_EQ(r.eval_alias("a|b|c", 7, &set, '|'), 3);
    EXPECT_NE(r.get_cand("a", 200), nullptr);
    EXPECT_NE(r.get_cand("b", 150), nullptr);
    EXPECT_NE(r.get_cand("c", 120), nullptr);
    EXPECT_EQ(r.eval_alias("a|b|c", 8, &set, 0), 1);
    EXPECT_NE(r.get_cand("a|b|c", 250), nullptr);
    EXPECT_EQ(r.eval_alias("a", 9, &set, '|'), 1);
    EXPECT_EQ(values(r.get_cand("a", 200)), (Ids{7, 9}));
    EXPECT_EQ(r.eval_alias("|", 1, &set, '|'), 2);  // two empty parts
}

TEST(TeraResultQual, FillQualSetKeepsTheBestQuality) {
    TeraResult r("q", 0, 100, 255, nullptr);
    r.add(150, new TeraCand(Large(1), "a"));
    r.add(200, new TeraCand(Large(2), "a"));
    r.add(120, new TeraCand(Large(3), nullptr));
    r.add(110, new TeraCand(Large(4), ""));
    TeraQualSet set;
    set.insert("a") = 220;
    EXPECT_EQ(r.fill_qual_set(&set), 0);
    EXPECT_EQ(set.search("a"), 220);
    EXPECT_EQ(set.search("%%%UNDEF%%%"), 120);
    EXPECT_EQ(set.search("-BLANK-"), 110);
    TeraQualSet fresh;
    r.fill_qual_set(&fresh);
    EXPECT_EQ(fresh.search("a"), 200);
}

TEST(TeraResultQual, EvalOfAStringTreeSumsQualities) {
    TableQuery* q = new TableQuery({{"alpha", 200}, {"beta", 90}, {"gamma", 180}});
    TeraResult r("q", 100, 100, 255, q);
    ZodBigTree<long> tree;
    *tree.insert("gamma") = 3;
    *tree.insert("alpha") = 1;
    *tree.insert("beta") = 2;
    EXPECT_EQ(r.eval(&tree), 200 + 180);
    EXPECT_EQ(values(r.get_cand("alpha", 200)), (Ids{1}));
    EXPECT_EQ(values(r.get_cand("gamma", 180)), (Ids{3}));
    EXPECT_EQ(r.get_cand("beta", 0), nullptr);
    // Without a query every string scores 255; the tree's own empty key is
    // no entry and adds nothing, an empty key given an id does.
    TeraResult all("q", 0, 100, 255, nullptr);
    EXPECT_EQ(all.eval(&tree), 3 * 255);
    EXPECT_EQ(all.num_cands(), 3);
    *tree.insert("") = 12;
    TeraResult with_empty("q", 0, 100, 255, nullptr);
    EXPECT_EQ(with_empty.eval(&tree), 4 * 255);
    EXPECT_EQ(values(with_empty.get_cand("", 255)), (Ids{12}));
}

// ---------------------------------------------------------------- merge heap

TEST(TeraInfoListHeap, MergesWithOffsets) {
    static const Large a[2] = {1, 3};
    static const Large b[2] = {3, 4};
    TeraInfoListHeap heap;
    heap.push(a, 2, 0);
    heap.push(b, 2, 10);
    heap.push(b, 0, 0);  // empty
    EXPECT_EQ(heap.numInfos, 4u);
    ZodAttach at;
    Large* out = nullptr;
    ASSERT_EQ(heap.merge(&out, &at), 4);
    EXPECT_EQ(Ids(out, out + 4), (Ids{1, 3, 13, 14}));
}

TEST(TeraInfoListHeap, UnionOfManyListsIsSortedAndUnique) {
    std::vector<Ids> lists = {{2, 5, 9, 0x80000001U}, {1, 5, 6}, {9, 10, 0x80000000U}, {0, 7}};
    TeraInfoListHeap heap;
    for (const Ids& l : lists)
        heap.push(l.data(), static_cast<int>(l.size()), 0);
    ZodAttach at;
    Large* out = nullptr;
    int n = heap.merge(&out, &at);
    EXPECT_EQ(Ids(out, out + n), (Ids{1, 2, 5, 6, 7, 9, 10, 0x80000000U, 0x80000001U}));  // record 0 never
}

TEST(TeraInfoListHeap, FilterBoundAndFrequentGiveEveryRecord) {
    static const Large a[2] = {1, 3};
    static const Large b[2] = {3, 4};
    ZodAttach at;
    Large* out = nullptr;
    {
        ScopedSwitch s("MAX_FILTER_LIST", 2);
        TeraInfoListHeap heap;
        heap.push(a, 2, 0);
        heap.push(b, 2, 10);
        ASSERT_EQ(heap.merge(&out, &at), 1);
        EXPECT_EQ(out[0], 0u);
    }
    {
        ScopedSwitch s("MAX_FILTER_LIST", 4);  // not below the total
        TeraInfoListHeap heap;
        heap.push(a, 2, 0);
        heap.push(b, 2, 10);
        EXPECT_EQ(heap.merge(&out, &at), 4);
    }
    TeraInfoListHeap frequent;
    frequent.make_frequent();
    ASSERT_EQ(frequent.merge(&out, &at), 1);
    EXPECT_EQ(out[0], 0u);
    TeraInfoListHeap empty;
    out = nullptr;
    EXPECT_EQ(empty.merge(&out, &at), 0);
    EXPECT_EQ(out, nullptr);
}
