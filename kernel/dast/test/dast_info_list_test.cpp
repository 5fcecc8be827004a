// Record-id lists: forms and sizes, membership, the result forms of the
// combinations, complements, shifts, candidates and the main/incremental
// split cache.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kernel/dast/dast_info_iterator.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"

namespace {

using Ids = std::vector<Large>;

Ids array_of(const DastInfoList& l) {
    const Large* a = nullptr;
    int n = l.get(&a);
    return n > 0 ? Ids(a, a + n) : Ids();
}

TEST(DastInfoList, UnsetAndEmptyDiffer) {
    DastInfoList unset;
    EXPECT_EQ(unset.get_type(), DastInfoList::NOT_USED);
    EXPECT_EQ(unset.get_length(), -1);
    EXPECT_FALSE(unset.is_empty());
    EXPECT_EQ(unset.get_size(), -1);
    const Large* a = nullptr;
    EXPECT_EQ(unset.get(&a), -1);
    EXPECT_EQ(a, nullptr);
    DastInfoList empty(0, nullptr, false);
    EXPECT_TRUE(empty.is_empty());
    EXPECT_EQ(empty.get_size(), 0);
}

TEST(DastInfoList, SizesOfEveryForm) {
    Ids single = {2, 4, 9}, pairs = {1, 4, 6, 10}, refs = {0, 2};
    Ids borders = {1, 4, 6, 10};
    EXPECT_EQ(DastInfoList(3, single.data(), false).get_size(), 3);
    EXPECT_EQ(DastInfoList(4, pairs.data(), true).get_size(), 7);
    EXPECT_EQ(DastInfoList(2, refs.data(), borders.data()).get_size(), 3 + 4);
}

TEST(DastInfoList, HasExcludesTheEndBorder) {
    Ids pair = {3, 5};
    DastInfoList l(2, pair.data(), true);
    EXPECT_EQ(l.has(5), 0);
    EXPECT_EQ(l.has(4), 1);
    EXPECT_EQ(l.has(3), 1);
    EXPECT_EQ(l.has(2), 0);
    Ids ids = {2, 7};
    EXPECT_EQ(DastInfoList(2, ids.data(), false).has(7), 1);
    Ids borders = {0, 10};
    Ids refs = {0};
    EXPECT_EQ(DastInfoList(1, refs.data(), borders.data()).has(3), 0);  // never for references
}

TEST(DastInfoList, IntersectionResultForms) {
    ZodAttach at;
    Ids s = {2, 4, 9}, ft = {3, 9};
    DastInfoList a(3, s.data(), false);
    DastInfoList b(2, ft.data(), true);
    ASSERT_EQ(a.intersect_with(&b, &at), 0);
    EXPECT_EQ(a.get_type(), DastInfoList::SINGLE);
    EXPECT_EQ(array_of(a), (Ids{4}));

    Ids borders = {0, 1, 4, 9}, refs = {1, 2};
    DastInfoList r(2, refs.data(), borders.data());
    DastInfoList f(2, ft.data(), true);
    ASSERT_EQ(r.intersect_with(&f, &at), 0);
    EXPECT_EQ(r.get_type(), DastInfoList::FROM_TO);
    EXPECT_EQ(r.get_size(), 6);  // 3 .. 8
}

TEST(DastInfoList, IntersectionWithUnset) {
    ZodAttach at;
    Ids s = {2, 4};
    DastInfoList a(2, s.data(), false), unset;
    ASSERT_EQ(a.intersect_with(&unset, &at), 0);
    EXPECT_EQ(a.get_type(), DastInfoList::NOT_USED);
    DastInfoList still;
    DastInfoList b(2, s.data(), false);
    ASSERT_EQ(still.intersect_with(&b, &at), 0);
    EXPECT_EQ(still.get_type(), DastInfoList::NOT_USED);
}

TEST(DastInfoList, UnionResultForms) {
    ZodAttach at;
    Ids s = {1, 12}, ft = {3, 6}, ft2 = {5, 8};
    DastInfoList a(2, s.data(), false), b(2, ft.data(), true);
    ASSERT_EQ(a.union_with(&b, &at), 0);
    EXPECT_EQ(a.get_type(), DastInfoList::SINGLE);
    EXPECT_EQ(array_of(a), (Ids{1, 3, 4, 5, 12}));
    DastInfoList c(2, ft.data(), true), d(2, ft2.data(), true);
    ASSERT_EQ(c.union_with(&d, &at), 0);
    EXPECT_EQ(c.get_type(), DastInfoList::FROM_TO);
    EXPECT_EQ(array_of(c), (Ids{3, 8}));
    // An unset list becomes a copy; a set list united with an unset one stays.
    DastInfoList unset, set(2, s.data(), false);
    ASSERT_EQ(unset.union_with(&set, &at), 0);
    EXPECT_EQ(array_of(unset), s);
    EXPECT_NE(unset.infoList, s.data());
    DastInfoList other;
    ASSERT_EQ(set.union_with(&other, &at), 0);
    EXPECT_EQ(set.infoList, s.data());
}

TEST(DastInfoList, InvertWithinBound) {
    ZodAttach at;
    Ids s = {1, 2, 5}, ft = {1, 3};
    DastInfoList single(3, s.data(), false), pair(2, ft.data(), true);
    DastInfoList r;
    ASSERT_EQ(r.invert(&single, 8, &at), 0);
    EXPECT_EQ(r.get_type(), DastInfoList::FROM_TO);
    EXPECT_EQ(array_of(r), (Ids{3, 5, 6, 8}));
    ASSERT_EQ(r.invert(&pair, 3, &at), 0);
    EXPECT_EQ(r.get_type(), DastInfoList::FROM_TO);
    EXPECT_EQ(r.get_length(), 0);
    // Ids at 0 or beyond the bound do not make backward or oversized ranges.
    Ids odd = {0, 3, 20};
    DastInfoList o(3, odd.data(), false);
    ASSERT_EQ(r.invert(&o, 6, &at), 0);
    EXPECT_EQ(array_of(r), (Ids{1, 3, 4, 6}));
    DastInfoList unset, keep(2, ft.data(), true);
    ASSERT_EQ(keep.invert(&unset, 9, &at), 0);
    EXPECT_EQ(keep.infoList, ft.data());
}

TEST(DastInfoList, ReferencesBecomeCompressedPairs) {
    ZodAttach at;
    Ids borders = {0, 1, 4, 9, 12}, refs = {1, 2, 3};
    DastInfoList r(3, refs.data(), borders.data());
    ASSERT_EQ(r.ensure_no_reference(&at), 0);
    EXPECT_EQ(r.get_type(), DastInfoList::FROM_TO);
    EXPECT_EQ(array_of(r), (Ids{1, 12}));
    EXPECT_EQ(r.refList, nullptr);
}

TEST(DastInfoList, OffsetShiftsEveryValue) {
    ZodAttach at;
    Ids borders = {0, 1, 4, 9}, refs = {2};
    DastInfoList r(1, refs.data(), borders.data());
    ASSERT_EQ(r.apply_offset(-3, &at), 0);
    EXPECT_EQ(r.get_type(), DastInfoList::FROM_TO);
    EXPECT_EQ(array_of(r), (Ids{1, 6}));
}

TEST(DastInfoList, ListsCombineShortestFirst) {
    ZodAttach at;
    Ids a = {1, 2, 3, 4, 5}, b = {2, 4}, c = {1, 10};
    DastInfoList la(5, a.data(), false), lb(2, b.data(), false), lc(2, c.data(), true);
    const DastInfoList* lists[] = {&la, &lb, &lc};
    DastInfoList cut, uni;
    ASSERT_EQ(cut.intersect_lists(3, lists, &at), 0);
    EXPECT_EQ(array_of(cut), (Ids{2, 4}));
    ASSERT_EQ(uni.union_lists(3, lists, &at), 0);
    EXPECT_EQ(uni.get_size(), 9);
    zod_test::ScopedCollect quiet;
    EXPECT_EQ(cut.intersect_lists(0, lists, &at), -1);
    EXPECT_EQ(quiet.collect.errors(), 1);
}

TEST(DastInfoList, GetSingleExpandsOnlyThere) {
    ZodAttach at;
    Ids ft = {3, 6, 8, 9};
    DastInfoList l(4, ft.data(), true);
    Large* out = nullptr;
    ASSERT_EQ(l.get_single(&out, &at), 4);
    EXPECT_EQ(Ids(out, out + 4), (Ids{3, 4, 5, 8}));
    Ids s = {5, 7};
    const DastInfoList single(2, s.data(), false);
    const Large* own = nullptr;
    EXPECT_EQ(single.get_single(&own, &at), 2);
    EXPECT_EQ(own, s.data());  // the const form hands out the list's own ids
    Large* copy = nullptr;
    EXPECT_EQ(single.get_single(&copy, &at), 2);
    EXPECT_NE(copy, s.data());
}

TEST(DastInfoList, CandidatesGiveTheirForm) {
    Ids ranges = {0, 3, 7, 10, 12};
    TeraCand fromto(5, ranges.data(), "x");
    DastInfoList a(&fromto);
    EXPECT_EQ(a.get_type(), DastInfoList::FROM_TO);
    EXPECT_EQ(a.get_length(), 4);
    EXPECT_EQ(a.get_size(), 6);
    Ids ids = {0, 5};
    TeraCand plain(2, ids.data(), "y");
    DastInfoList b(&plain);
    EXPECT_EQ(b.get_type(), DastInfoList::SINGLE);
    EXPECT_EQ(b.get_length(), 2);
    TeraCand one(Large(17), "z");
    DastInfoList c(&one);
    EXPECT_EQ(array_of(c), (Ids{17}));
}

TEST(DastInfoList, CreateIteratorByForm) {
    Ids s = {4}, ft = {2, 5}, borders = {0, 3, 6}, refs = {1};
    std::unique_ptr<DastInfoIterator> a(DastInfoList(1, s.data(), false).create_iterator());
    std::unique_ptr<DastInfoIterator> b(DastInfoList(2, ft.data(), true).create_iterator());
    std::unique_ptr<DastInfoIterator> c(DastInfoList(1, refs.data(), borders.data()).create_iterator());
    std::unique_ptr<DastInfoIterator> d(DastInfoList(0, nullptr, false).create_iterator());
    EXPECT_TRUE(a->is_single());
    EXPECT_NE(dynamic_cast<DastInfoFromToIterator*>(b.get()), nullptr);
    EXPECT_NE(dynamic_cast<DastInfoExpandIterator*>(c.get()), nullptr);
    EXPECT_EQ(c->get_record(), 3u);
    EXPECT_EQ(d->get_record(), DastInfoIterator::END);
    EXPECT_EQ(DastInfoList().create_iterator(), nullptr);
}

TEST(DastInfoListCache, CutSplitsAndShifts) {
    Ids ft = {50, 150};
    DastInfoList full(2, ft.data(), true);
    DastInfoListCache cache(&full);
    cache.set_split(101);
    ASSERT_EQ(cache.cut(), 0);
    EXPECT_EQ(array_of(cache.mainList), (Ids{50, 101}));
    EXPECT_EQ(array_of(cache.incrList), (Ids{1, 50}));
    ASSERT_NE(cache.get_main_cache(), nullptr);
    EXPECT_EQ(cache.get_main_cache()->get_full_list(), &cache.mainList);
    DastInfoListCache* kept = cache.get_main_cache();
    cache.set_split(101);  // the same split keeps the cut
    EXPECT_EQ(cache.get_main_cache(), kept);
    cache.set_split(60);
    EXPECT_EQ(cache.get_main_cache(), nullptr);
    ASSERT_EQ(cache.cut(), 0);
    EXPECT_EQ(array_of(cache.incrList), (Ids{1, 91}));
    DastInfoList unset;
    DastInfoListCache none(&unset);
    none.set_split(5);
    ASSERT_EQ(none.cut(), 0);
    EXPECT_EQ(none.mainList.get_type(), DastInfoList::NOT_USED);
    EXPECT_EQ(none.incrList.get_type(), DastInfoList::NOT_USED);
}

}  // namespace
