// Candidates and candidate groups: forms, special candidates, resolution of
// one candidate, ordering, equality, deduplication, compression, printing.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <random>

#include "kernel/tera/tera_result.h"
#include "kernel/tera/test/tera_result_support.h"

using namespace tera_result_test;

namespace {

// A group built from candidates given newest last (so the list reads back
// in reverse order of the arguments).
std::unique_ptr<TeraCandGroup> group_of(Tiny q, std::initializer_list<TeraCand*> cands) {
    auto g = std::make_unique<TeraCandGroup>(q);
    for (TeraCand* c : cands)
        g->add_cand(c);
    return g;
}

}  // namespace

// ---------------------------------------------------------------- forms

TEST(TeraCand, FormsAnswerCountAndArray) {
    static const Large three[3] = {4, 5, 6};
    TeraCand inline_cand(Large(9), "a");
    TeraCand array_cand(3, three, "b");
    TeraCand entry_cand(12, nullptr, "c");
    const Large* a = nullptr;
    EXPECT_EQ(inline_cand.get(&a), 1);
    EXPECT_EQ(a, &inline_cand.infoValue);
    EXPECT_EQ(values(&inline_cand), (Ids{9}));
    EXPECT_EQ(array_cand.get(&a), 3);
    EXPECT_EQ(a, three);
    EXPECT_EQ(values(&array_cand), (Ids{4, 5, 6}));
    EXPECT_EQ(entry_cand.get(&a), 12);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(values(&entry_cand), Ids{});  // form 3 has no values to read
    EXPECT_EQ(entry_cand.stateFlags, 0);
    EXPECT_EQ(entry_cand.shiftVal, 0u);
}

TEST(TeraCand, InfoIteratesAndReportsTheEnd) {
    static const Large two[2] = {7, 8};
    TeraCand::Info it(2, two);
    EXPECT_EQ(it.get(), 7u);
    EXPECT_EQ(it.next(), 0u);
    EXPECT_EQ(it.get(), 8u);
    EXPECT_EQ(it.next(), TeraCand::INVALID_ID);
    EXPECT_EQ(it.infoArray, nullptr);
    EXPECT_EQ(it.get(), TeraCand::INVALID_ID);
    EXPECT_EQ(it.next(), TeraCand::INVALID_ID);
    TeraCand::Info empty(0, two);
    EXPECT_EQ(empty.infoArray, nullptr);
    TeraCand::Info copy(TeraCand::Info(2, two));
    EXPECT_EQ(copy.posCount, 2);
}

TEST(TeraCand, SpecialCandidates) {
    std::unique_ptr<TeraCand> freq(TeraCand::create_frequent_cand("f"));
    EXPECT_TRUE(freq->is_frequent());
    EXPECT_EQ(values(freq.get()), (Ids{0xFFFFFFFFU}));

    static const Large ids[3] = {2, 3, 4};
    std::unique_ptr<TeraCand> one(TeraCand::create_collection_cand("c", 1, ids));
    EXPECT_EQ(one->entryNumber, -1);
    EXPECT_EQ(one->infoValue, 2u);
    EXPECT_EQ(one->stateFlags, TeraCand::IS_ARTIFICIAL | TeraCand::IS_COLLECTION);
    std::unique_ptr<TeraCand> three(TeraCand::create_collection_cand("c", 3, ids));
    EXPECT_EQ(three->infoArray, ids);
    EXPECT_TRUE(three->is_collection());

    std::unique_ptr<TeraCand> null_cand(TeraCand::create_null_cand("n"));
    EXPECT_EQ(null_cand->entryNumber, 0);
    EXPECT_EQ(null_cand->infoArray, nullptr);

    std::unique_ptr<TeraCand> all(TeraCand::create_always_hits_cand("x"));
    EXPECT_EQ(values(all.get()), (Ids{0, 1, 0xFFFFFFFFU}));
}

TEST(TeraCand, SettersShareWithoutCopying) {
    static const Large ids[2] = {5, 6};
    TeraCand c(Large(1), "a");
    TeraCand other(2, ids, "b");
    EXPECT_EQ(c.sub_info(&other, nullptr), 0);
    EXPECT_EQ(c.infoArray, ids);
    EXPECT_EQ(str(&c), "a");
    TeraCand inl(Large(3), "z");
    c.sub_info(&inl, "y");
    EXPECT_EQ(values(&c), (Ids{3}));
    EXPECT_EQ(str(&c), "y");
    TeraCand copy(other);
    EXPECT_EQ(copy.infoArray, ids);
    EXPECT_EQ(copy.nextCand, other.nextCand);
    EXPECT_EQ(c.set(2, ids, "q"), 0);
    EXPECT_EQ(values(&c), (Ids{5, 6}));
    EXPECT_EQ(c.set(Large(8), "r"), 0);
    EXPECT_EQ(values(&c), (Ids{8}));
}

TEST(TeraCand, IdentifyJoinsStringEntryAndFirstValue) {
    ZodAttach at;
    static const Large ids[2] = {11, 12};
    const struct {
        TeraCand cand;
        const char* expected;
    } cases[] = {
        {TeraCand(Large(7), "x"), "x#-1#7"},
        {TeraCand(2, ids, "y"), "y#2#11"},
        {TeraCand(0, ids, "z"), "z#0#<NULL>"},
        {TeraCand(5, nullptr, nullptr), "<NULL>#5#<NULL>"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.cand.identify(&at), c.expected);
}

TEST(TeraCand, SkipCharAndSkipInfoRefuseWhatIsNotThere) {
    static const Large ids[2] = {1, 2};
    TeraCand c(2, ids, "ab");
    EXPECT_EQ(c.skip_char(), 0);
    EXPECT_STREQ(c.repString, "b");
    EXPECT_EQ(c.skip_char(), 0);
    // At the terminator a further step would leave the string.
    EXPECT_EQ(c.skip_char(), -1);
    EXPECT_STREQ(c.repString, "");
    TeraCand none(Large(1), nullptr);
    EXPECT_EQ(none.skip_char(), -1);

    EXPECT_EQ(c.skip_info(), 0);
    EXPECT_EQ(values(&c), (Ids{2}));
    EXPECT_EQ(c.skip_info(), 0);
    EXPECT_EQ(c.entryNumber, 0);
    // A count of 0 must not turn into the inline form.
    EXPECT_EQ(c.skip_info(), -1);
    EXPECT_EQ(c.entryNumber, 0);
    EXPECT_EQ(none.skip_info(), -1);
}

TEST(TeraCand, SetEntryNeverClaimsValuesItDoesNotHold) {
    static const Large ids[3] = {1, 2, 3};
    TeraCand arr(3, ids, "a");
    EXPECT_EQ(arr.set_entry(2), 0);
    EXPECT_EQ(values(&arr), (Ids{1, 2}));
    EXPECT_EQ(arr.set_entry(5), -1);  // beyond the array
    EXPECT_EQ(arr.set_entry(-1), -1);  // would read the pointer as an inline value
    EXPECT_EQ(arr.entryNumber, 2);

    TeraCand entry(4, nullptr, "b");
    EXPECT_EQ(entry.set_entry(0), -1);
    EXPECT_EQ(entry.entryNumber, 4);

    TeraCand inl(Large(9), "c");
    EXPECT_EQ(inl.set_entry(7), -1);  // the inline value is no array
    EXPECT_EQ(values(&inl), (Ids{9}));
    EXPECT_EQ(inl.set_entry(1), 0);
    EXPECT_EQ(values(&inl), (Ids{9}));
    EXPECT_EQ(inl.set_entry(0), 0);
    EXPECT_EQ(inl.entryNumber, 0);
    EXPECT_EQ(inl.infoArray, nullptr);
}

TEST(TeraCand, HasInfoAndResolvedValue) {
    static const Large ids[2] = {4, 9};
    TeraCand c(2, ids, "a");
    EXPECT_TRUE(c.has_info(9));
    EXPECT_FALSE(c.has_info(5));
    c.shiftVal = 100;
    EXPECT_EQ(c.get_resolved(), 104u);
    TeraCand e(3, nullptr, "b");
    EXPECT_FALSE(e.has_info(3));
    EXPECT_EQ(e.get_resolved(), TeraCand::INVALID_ID);
}

TEST(TeraCand, ActionMapsEveryForm) {
    ZodAttach at;
    static const Large ids[2] = {1, 2};
    auto plus10 = [](Large v) { return v + 10; };
    TeraCand arr(2, ids, "a");
    EXPECT_EQ(arr.action(plus10, &at), 2);
    EXPECT_EQ(values(&arr), (Ids{11, 12}));
    EXPECT_EQ(ids[0], 1u);  // the original array is untouched
    TeraCand inl(Large(5), "b");
    EXPECT_EQ(inl.action(plus10, &at), 1);
    EXPECT_EQ(values(&inl), (Ids{15}));
    TeraCand entry(3, nullptr, "c");
    EXPECT_EQ(entry.action(plus10, &at), 1);
    EXPECT_EQ(entry.entryNumber, 13);
    // A mapped entry beyond the int range would flip into the inline form.
    EXPECT_EQ(entry.action([](Large) { return Large(0x80000000U); }, &at), -1);
    EXPECT_EQ(entry.entryNumber, 13);
}

TEST(TeraCand, AddStringFillsOnlyMissingStrings) {
    ZodAttach at;
    LineTable table({"zero", "one", "two"});
    ASSERT_EQ(table.built, 0);
    TeraCand c(2, nullptr, nullptr);
    EXPECT_EQ(c.add_string(&at, &table), 0);
    EXPECT_STREQ(c.repString, "two");
    TeraCand keep(1, nullptr, "mine");
    keep.add_string(&at, &table);
    EXPECT_STREQ(keep.repString, "mine");
    TeraCand none(1, nullptr, nullptr);
    none.add_string(&at, nullptr);
    EXPECT_EQ(none.repString, nullptr);
}

// ---------------------------------------------------------------- resolution

TEST(TeraCandResolve, EntriesTakeTheirListsOrFail) {
    const std::map<Large, Ids> model = {
        {0, {0}},           {1, {4, 8}},      {2, {8, 12}},          {3, {0}},
        {4, {0, 2, 5}},     {5, {}},          {6, {20}},             {7, {3, 1}},
    };
    static const Large e12[2] = {1, 2};
    static const Large e13[2] = {1, 3};
    static const Large e14[2] = {1, 4};
    static const Large e19[2] = {1, 9};
    static const Large e56[2] = {5, 6};
    static const Large e0[1] = {0};
    struct Case {
        const char* name;
        TeraCand cand;
        int rc;
        Ids ids;
        int calls;
    };
    Case cases[] = {
        {"single entry takes the list", TeraCand(1, nullptr, "a"), 2, {4, 8}, 1},
        {"single entry takes {0} unchanged", TeraCand(3, nullptr, "a"), 1, {0}, 1},
        {"single entry keeps a list as given", TeraCand(7, nullptr, "a"), 2, {3, 1}, 1},
        {"entry 0 behind '|' is every record", TeraCand(0, nullptr, "|x"), 1, {0}, 0},
        {"inline entry resolves", TeraCand(Large(6), "a"), 1, {20}, 1},
        {"overlapping entries merge", TeraCand(2, e12, "a"), 3, {4, 8, 12}, 2},
        {"{0} among entries is every record", TeraCand(2, e13, "a"), 1, {0}, 2},
        {"an interval list cannot be merged", TeraCand(2, e14, "a"), -1, {1, 4}, 2},
        {"a failing entry fails", TeraCand(2, e19, "a"), -1, {1, 9}, 2},
        {"empty lists add nothing", TeraCand(2, e56, "a"), 1, {20}, 2},
        {"one entry in an array", TeraCand(1, e0, "a"), 1, {0}, 1},
        {"an empty array fails", TeraCand(0, e0, "a"), -1, {}, 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZodAttach at;
        int calls = 0;
        EXPECT_EQ(c.cand.resolve(lookup_of(&model, &calls), &at, nullptr), c.rc);
        EXPECT_EQ(values(&c.cand), c.ids);
        EXPECT_EQ(calls, c.calls);
    }
}

TEST(TeraCandResolve, ManyEntriesGrowTheArrayAndDeduplicate) {
    // 3 entries of 40 ids each pass the first room of 30.
    std::map<Large, Ids> model;
    Ids expected;
    for (Large e = 0; e < 3; ++e) {
        for (Large k = 0; k < 40; ++k)
            model[e + 1].push_back(1 + k * 2 + e * 20);
    }
    for (auto& [e, ids] : model)
        expected.insert(expected.end(), ids.begin(), ids.end());
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    static const Large entries[3] = {1, 2, 3};
    TeraCand c(3, entries, "a");
    ZodAttach at;
    EXPECT_EQ(c.resolve(lookup_of(&model), &at, nullptr), static_cast<int>(expected.size()));
    EXPECT_EQ(values(&c), expected);
}

TEST(TeraCandResolve, StringsComeFromTheTableWhenMissing) {
    const std::map<Large, Ids> model = {{1, {5}}, {2, {6}}, {3, {7}}};
    // Plain lines point into the table; compressed ones are decoded into `at`.
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "compressed" : "plain");
        LineTable table({"", "", "two", "three"}, compress, compress ? 1 : 0);
        ASSERT_EQ(table.built, 0);
        ZodAttach at;
        TeraCand single(3, nullptr, nullptr);
        single.resolve(lookup_of(&model), &at, &table);
        EXPECT_STREQ(single.repString, "three");
        static const Large entries[3] = {1, 2, 3};
        TeraCand multi(3, entries, nullptr);
        EXPECT_EQ(multi.resolve(lookup_of(&model), &at, &table), 3);
        EXPECT_STREQ(multi.repString, "two");  // the first non-empty line
        static const Large blank[2] = {0, 1};
        TeraCand empty_lines(2, blank, nullptr);
        empty_lines.resolve(lookup_of(&model), &at, &table);
        EXPECT_STREQ(empty_lines.repString, "");
        TeraCand kept(3, nullptr, "own");
        kept.resolve(lookup_of(&model), &at, &table);
        EXPECT_STREQ(kept.repString, "own");
        // An entry beyond the table's last line leaves the string missing.
        const std::map<Large, Ids> far = {{9, {4}}};
        TeraCand beyond(9, nullptr, nullptr);
        EXPECT_EQ(beyond.resolve(lookup_of(&far), &at, &table), 1);
        EXPECT_EQ(beyond.repString, nullptr);
    }
}

// ---------------------------------------------------------------- order and equality

TEST(TeraCandOrder, FrequentAndNullWithEqualStringsCompareEqual) {
    std::unique_ptr<TeraCand> f(TeraCand::create_frequent_cand("s"));
    std::unique_ptr<TeraCand> n(TeraCand::create_null_cand("s"));
    EXPECT_EQ(TeraCand::cmp_cand(f.get(), n.get()), 0);
    EXPECT_EQ(TeraCand::cmp_cand(n.get(), f.get()), 0);
}

TEST(TeraCandOrder, MoreValuesThenLargerValuesThenStrings) {
    static const Large a12[2] = {1, 2};
    static const Large a13[2] = {1, 3};
    static const Large a1[1] = {1};
    const struct {
        const char* name;
        TeraCand left;
        TeraCand right;
        int sign;
    } cases[] = {
        {"more values first", TeraCand(2, a12, "z"), TeraCand(1, a1, "a"), -1},
        {"an entry before values of equal count", TeraCand(2, nullptr, "a"), TeraCand(2, a12, "a"), -1},
        {"larger value first", TeraCand(2, a13, "z"), TeraCand(2, a12, "a"), -1},
        {"strings last", TeraCand(2, a12, "a"), TeraCand(2, a12, "b"), -1},
        {"null string reads %%%UNDEF%%%", TeraCand(1, a1, nullptr), TeraCand(1, a1, "%%%UNDEF%%%"), 0},
        {"empty string reads -BLANK-", TeraCand(1, a1, ""), TeraCand(1, a1, "-BLANK-"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int r = TeraCand::cmp_cand(&c.left, &c.right);
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
        int back = TeraCand::cmp_cand(&c.right, &c.left);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign);
    }
}

TEST(TeraCandOrder, IdsAboveTwoToThe31AreOrderedAsUnsigned) {
    // As a 32-bit difference 1 - 0x90000000 and 0x90000000 - 1 are both
    // positive: the order would contradict itself.
    static const Large low[1] = {1};
    static const Large high[1] = {0x90000000U};
    TeraCand l(1, low, "a");
    TeraCand h(1, high, "a");
    EXPECT_LT(TeraCand::cmp_cand(&h, &l), 0);
    EXPECT_GT(TeraCand::cmp_cand(&l, &h), 0);
    l.shiftVal = 0;
    TeraCand hs(1, low, "a");
    hs.shiftVal = 0x90000000U;
    EXPECT_LT(TeraCand::cmp_cand(&hs, &l), 0);
    EXPECT_GT(TeraCand::cmp_cand(&l, &hs), 0);
}

TEST(TeraCandOrder, IsATotalOrderOverRandomCandidates) {
    std::mt19937 gen(5);
    static Large pool[64];
    for (Large i = 0; i < 64; ++i)
        pool[i] = i % 2 ? 0x80000000U + i * 0x1000000U : i;
    std::sort(pool, pool + 64);
    std::vector<std::unique_ptr<TeraCand>> cands;
    const char* strs[] = {"a", "b", "", nullptr};
    for (int i = 0; i < 60; ++i) {
        int n = static_cast<int>(gen() % 3);
        int at = static_cast<int>(gen() % 60);
        auto c = std::make_unique<TeraCand>(n, n ? pool + at : nullptr, strs[gen() % 4]);
        c->shiftVal = gen() % 2 ? 0 : 0xA0000000U;
        cands.push_back(std::move(c));
    }
    for (auto& a : cands)
        for (auto& b : cands) {
            int ab = TeraCand::cmp_cand(a.get(), b.get());
            int ba = TeraCand::cmp_cand(b.get(), a.get());
            ASSERT_EQ((ab > 0) - (ab < 0), -((ba > 0) - (ba < 0)));
            if (ab >= 0)
                continue;
            for (auto& c : cands) {
                if (TeraCand::cmp_cand(b.get(), c.get()) < 0) {
                    ASSERT_LT(TeraCand::cmp_cand(a.get(), c.get()), 0);
                }
            }
        }
}

TEST(TeraCandOrder, EqualsComparesFlagsShiftAndValues) {
    static const Large a[2] = {1, 2};
    static const Large b[2] = {1, 2};
    static const Large c[2] = {1, 3};
    TeraCand x(2, a, "s");
    TeraCand y(2, b, "s");
    EXPECT_TRUE(TeraCand::equals(&x, &y));
    y.mappedLen = 4;  // not compared
    EXPECT_TRUE(TeraCand::equals(&x, &y));
    y.stateFlags = TeraCand::IS_SECONDARY;
    EXPECT_FALSE(TeraCand::equals(&x, &y));
    y.stateFlags = 0;
    y.shiftVal = 1;
    EXPECT_FALSE(TeraCand::equals(&x, &y));
    TeraCand z(2, c, "s");
    EXPECT_FALSE(TeraCand::equals(&x, &z));
    TeraCand e1(2, nullptr, "s");
    TeraCand e2(2, nullptr, "s");
    EXPECT_TRUE(TeraCand::equals(&e1, &e2));
    EXPECT_FALSE(TeraCand::equals(&e1, &x));
    TeraCand nul(2, a, nullptr);
    EXPECT_FALSE(TeraCand::equals(&nul, &nul));  // both strings must be present
    EXPECT_FALSE(TeraCand::equals(&x, nullptr));
    TeraCand i1(Large(4), "s");
    TeraCand i2(Large(4), "s");
    EXPECT_TRUE(TeraCand::equals(&i1, &i2));
}

// ---------------------------------------------------------------- groups

TEST(TeraCandGroup, ListOperations) {
    auto g = group_of(200, {new TeraCand(3, nullptr, "a"), new TeraCand(Large(8), "b"), new TeraCand(5, nullptr, "c")});
    EXPECT_EQ(strings(g.get()), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(g->numCands, 3);
    EXPECT_EQ(g->get_num_infos(), 5 + 1 + 3);
    std::unique_ptr<TeraCand> d(g->detach_duplicate(3));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(str(d.get()), "a");
    EXPECT_EQ(g->numCands, 2);
    EXPECT_EQ(g->detach_duplicate(42), nullptr);
    TeraCand* list = g->detach_cand_list();
    EXPECT_EQ(g->numCands, 0);
    EXPECT_EQ(g->candList, nullptr);
    while (list) {
        TeraCand* next = list->nextCand;
        delete list;
        list = next;
    }
}

TEST(TeraCandGroup, RecountBothDirections) {
    // Worst first: 100 (2), 150 (1), 200 (3).
    TeraCandGroup* g100 = new TeraCandGroup(100);
    TeraCandGroup* g150 = new TeraCandGroup(150);
    TeraCandGroup* g200 = new TeraCandGroup(200);
    g100->numCands = 2;
    g150->numCands = 1;
    g200->numCands = 3;
    g100->nextGroup = g150;
    g150->nextGroup = g200;
    EXPECT_EQ(g100->recount_low_first(), 6);
    EXPECT_EQ(g100->betterCands, 4);
    EXPECT_EQ(g150->betterCands, 3);
    EXPECT_EQ(g200->betterCands, 0);
    // Best first with 5 better candidates elsewhere.
    g100->nextGroup = nullptr;
    g200->nextGroup = g150;
    g150->nextGroup = g100;
    EXPECT_EQ(g200->recount_high_first(5), 5 + 3);
    EXPECT_EQ(g200->betterCands, 5);
    EXPECT_EQ(g150->betterCands, 8);
    EXPECT_EQ(g100->betterCands, 9);
    delete g100;
    delete g150;
    delete g200;
}

TEST(TeraCandGroup, DeduplicateJoinsEqualStrings) {
    ZodAttach at;
    static const Large a1[2] = {9, 12};
    static const Large a2[2] = {3, 9};
    // List order: a(9,12), b, a(3,9).
    auto g = group_of(200, {new TeraCand(2, a2, "a"), new TeraCand(Large(5), "b"), new TeraCand(2, a1, "a")});
    EXPECT_EQ(g->deduplicate(&at), 2);
    EXPECT_EQ(strings(g.get()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(values(g->candList), (Ids{3, 9, 9, 12}));  // equal values remain
    EXPECT_EQ(values(g->candList->nextCand), (Ids{5}));
}

TEST(TeraCandGroup, DeduplicateReadsPlaceholdersAndKeepsUnresolvedEntries) {
    ZodAttach at;
    // "" and "-BLANK-" are one string; null and "%%%UNDEF%%%" another. Two
    // unresolved entries join into an entry list resolution can read.
    auto g = group_of(10, {new TeraCand(7, nullptr, ""), new TeraCand(4, nullptr, "-BLANK-"),
                           new TeraCand(Large(2), nullptr), new TeraCand(Large(1), "%%%UNDEF%%%")});
    EXPECT_EQ(g->deduplicate(&at), 2);
    EXPECT_EQ(str(g->candList), "%%%UNDEF%%%");
    EXPECT_EQ(values(g->candList), (Ids{1, 2}));
    EXPECT_EQ(values(g->candList->nextCand), (Ids{4, 7}));
}

TEST(TeraCandGroup, SmallGroupIsNotCompressed) {
    ZodAttach at;
    auto g = group_of(200, {new TeraCand(1, nullptr, "a"), new TeraCand(2, nullptr, "b")});
    g->betterCands = 2;
    EXPECT_EQ(g->compress_unresolved(&at, 3), 0);
    EXPECT_EQ(g->compress_resolved(&at, 3), 0);
    EXPECT_EQ(g->numCands, 2);
}

TEST(TeraCandGroup, CompressUnresolvedCollectsEveryEntry) {
    ZodAttach at;
    static const Large two[2] = {8, 3};
    // The better count alone reaches the limit. The inline and array forms
    // bring their entries, not their entryNumber fields.
    auto g = group_of(90, {new TeraCand(5, nullptr, "a"), new TeraCand(Large(9), "b"), new TeraCand(2, two, "c"),
                           new TeraCand(5, nullptr, "d")});
    g->betterCands = 10;
    EXPECT_EQ(g->compress_unresolved(&at, 10), 1);
    ASSERT_EQ(g->numCands, 1);
    TeraCand* c = g->candList;
    EXPECT_STREQ(c->repString, "<COLLECTION num=4 />");
    EXPECT_EQ(values(c), (Ids{3, 5, 8, 9}));
    EXPECT_EQ(c->stateFlags, TeraCand::IS_ARTIFICIAL | TeraCand::IS_COLLECTION);
    EXPECT_EQ(c->shiftVal, 0u);
}

TEST(TeraCandGroup, CompressResolvedKeepsWhatCannotJoinBeside) {
    ZodAttach at;
    static const Large a[3] = {2, 4, 6};
    static const Large b[2] = {4, 5};
    static const Large interval[3] = {0, 10, 20};
    auto g = group_of(90, {new TeraCand(3, a, "a"), TeraCand::create_frequent_cand("f"), new TeraCand(2, b, "b"),
                           new TeraCand(Large(1), "c"), new TeraCand(3, interval, "i"), new TeraCand(6, nullptr, "u")});
    EXPECT_EQ(g->compress_resolved(&at, 6), 1);
    // The collection heads the list; frequent, interval and unresolved stay.
    ASSERT_EQ(g->numCands, 4);
    EXPECT_STREQ(g->candList->repString, "<COLLECTION num=5 />");
    EXPECT_EQ(values(g->candList), (Ids{1, 2, 4, 5, 6}));
    std::vector<std::string> rest;
    for (TeraCand* c = g->candList->nextCand; c; c = c->nextCand)
        rest.push_back(str(c));
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<std::string>{"f", "i", "u"}));
}

TEST(TeraCandGroup, CompressionOfOneIdGivesAnInlineCollection) {
    ZodAttach at;
    auto g = group_of(90, {new TeraCand(Large(7), "a"), new TeraCand(Large(7), "b")});
    EXPECT_EQ(g->compress_resolved(&at, 2), 1);
    EXPECT_EQ(g->candList->entryNumber, -1);
    EXPECT_EQ(values(g->candList), (Ids{7}));
    EXPECT_STREQ(g->candList->repString, "<COLLECTION num=1 />");
}

// ---------------------------------------------------------------- printing

TEST(TeraCandPrint, WithoutAndWithStringTable) {
    static const Large ids[2] = {1, 0xAB};
    TeraCand* first = new TeraCand(2, ids, "abc");
    TeraCand* second = new TeraCand(Large(2), "");
    TeraCand* third = new TeraCand(4, nullptr, nullptr);  // no values: no line
    TeraCand* fourth = new TeraCand(Large(0), nullptr);
    auto g = group_of(240, {fourth, third, second, first});
    testing::internal::CaptureStdout();
    EXPECT_EQ(g->candList->print(3, 240, nullptr), 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "   3: Info:00000001 Qual:240 String:`abc'\n"
              "   3: Info:000000ab Qual:240 String:`abc'\n"
              "   4: Info:00000002 Qual:240 String:`-BLANK-'\n"
              "   6: Info:00000000 Qual:240 String:`%%%UNDEF%%%'\n");
    LineTable table({"zero", "one", "two"});
    ASSERT_EQ(table.built, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(g->candList->print(1, 7, &table), 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "   1: Qual:  7 String:`abc' Info:`one'\n"
              "   1: Qual:  7 String:`abc' Info:`%%%UNDEF%%%'\n"
              "   2: Qual:  7 String:`-BLANK-' Info:`two'\n"
              "   4: Qual:  7 String:`%%%UNDEF%%%' Info:`zero'\n");
}

TEST(TeraCandPrint, GroupsRunRanksOn) {
    TeraCandGroup* g1 = new TeraCandGroup(250);
    g1->add_cand(new TeraCand(Large(1), "a"));
    g1->add_cand(new TeraCand(Large(2), "b"));
    TeraCandGroup* g2 = new TeraCandGroup(100);
    g2->add_cand(new TeraCand(Large(3), "c"));
    g1->nextGroup = g2;
    testing::internal::CaptureStdout();
    EXPECT_EQ(g1->print(1, nullptr), 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "   1: Info:00000002 Qual:250 String:`b'\n"
              "   2: Info:00000001 Qual:250 String:`a'\n"
              "   3: Info:00000003 Qual:100 String:`c'\n");
    delete g1;
    delete g2;
}

TEST(TeraAliasOverlap, AcceptsPercentagesOnly) {
    EXPECT_EQ(get_alias_overlap(), 0);
    EXPECT_EQ(set_alias_overlap(35), 0);
    EXPECT_EQ(get_alias_overlap(), 35);
    EXPECT_EQ(set_alias_overlap(101), -1);
    EXPECT_EQ(set_alias_overlap(-1), -1);
    EXPECT_EQ(get_alias_overlap(), 35);
    EXPECT_EQ(set_alias_overlap(100), 0);
    EXPECT_EQ(set_alias_overlap(0), 0);
    EXPECT_EQ(get_alias_overlap(), 0);
}
