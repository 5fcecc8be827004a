// Info iterators: the border walks and answers of every kind, skipping to a
// context start, clones with limits, merging and intersecting single-id
// iterators, and the frequent and empty iterators.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "kernel/dast/dast_info_iterator.h"
#include "kernel/zod/zod_alloc.h"

namespace {

using Ids = std::vector<Large>;
using Steps = std::vector<std::pair<Large, int>>;
constexpr Large kEnd = DastInfoIterator::END;

// The (record, answer) pairs of promote() up to and including exhaustion.
Steps walk(DastInfoIterator* it) {
    Steps s;
    for (int guard = 0; guard < 1000; ++guard) {
        int a = it->promote();
        s.emplace_back(it->get_record(), a);
        if (it->get_record() == kEnd)
            break;
    }
    return s;
}

// Every border from the current one on.
Ids borders(DastInfoIterator* it) {
    Ids b;
    while (it->get_record() != kEnd && b.size() < 1000) {
        b.push_back(it->get_record());
        it->promote();
    }
    return b;
}

TEST(DastInfoIterator, SingleIdsShowRunsOfOne) {
    Ids ids = {3, 5};
    DastInfoSingleIterator it(2, ids.data());
    EXPECT_EQ(it.get_record(), 3u);
    EXPECT_EQ(walk(&it), (Steps{{4, +1}, {5, -1}, {6, +1}, {kEnd, -1}}));
    EXPECT_EQ(it.promote(), -1);
    EXPECT_EQ(it.get_record(), kEnd);
    it.reset();
    EXPECT_EQ(it.get_record(), 3u);
    EXPECT_TRUE(it.is_single());
    EXPECT_EQ(it.get_size(), 2);
}

TEST(DastInfoIterator, SingleIdsWithOffset) {
    Ids ids = {1, 4, 8};
    DastInfoSingleIterator it(3, ids.data(), 10);
    EXPECT_EQ(borders(&it), (Ids{11, 12, 14, 15, 18, 19}));
    it.reset();
    EXPECT_EQ(it.promote(15), 18u);
    std::unique_ptr<DastInfoIterator> c(it.clone(12, nullptr, 18));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(borders(c.get()), (Ids{14, 15}));
    EXPECT_EQ(it.clone(19, nullptr, 0), nullptr);
    EXPECT_EQ(it.clone(5, nullptr, 11), nullptr);
}

TEST(DastInfoIterator, FromToSkipsIntoRuns) {
    Ids pairs = {2, 8, 10, 12};
    DastInfoFromToIterator it(4, pairs.data());
    EXPECT_EQ(it.promote(5), 5u);
    EXPECT_EQ(it.promote(), +1);
    EXPECT_EQ(it.get_record(), 8u);
    it.reset();
    EXPECT_EQ(it.promote(9), 10u);
    it.reset();
    // An end border equal to the context start does not hold it.
    EXPECT_EQ(it.promote(8), 10u);
    EXPECT_EQ(it.promote(), +1);
    EXPECT_EQ(it.get_record(), 12u);
    EXPECT_EQ(it.promote(20), kEnd);
}

TEST(DastInfoIterator, FromToCloneWithLimit) {
    Ids pairs = {2, 8, 10, 12};
    DastInfoFromToIterator it(4, pairs.data());
    std::unique_ptr<DastInfoIterator> c(it.clone(5, nullptr, 11));
    ASSERT_NE(c, nullptr);
    EXPECT_NE(dynamic_cast<DastInfoLimitFromToIterator*>(c.get()), nullptr);
    EXPECT_EQ(borders(c.get()), (Ids{5, 8, 10, 11}));
    std::unique_ptr<DastInfoIterator> gap(it.clone(0, nullptr, 9));
    EXPECT_EQ(borders(gap.get()), (Ids{2, 8}));
    std::unique_ptr<DastInfoIterator> at_start(it.clone(0, nullptr, 10));
    EXPECT_EQ(borders(at_start.get()), (Ids{2, 8}));
    std::unique_ptr<DastInfoIterator> at_end(it.clone(8, nullptr, 12));
    EXPECT_EQ(borders(at_end.get()), (Ids{10, 12}));
    EXPECT_EQ(it.clone(12, nullptr, 0), nullptr);
    EXPECT_EQ(it.clone(8, nullptr, 10), nullptr);
    // A clone of a limited clone keeps the limit.
    std::unique_ptr<DastInfoIterator> again(c->clone(6, nullptr, 0));
    EXPECT_EQ(borders(again.get()), (Ids{6, 8, 10, 11}));
}

TEST(DastInfoIterator, ExpandWalksReferencedRuns) {
    Ids refs = {0, 1, 4, 9, 12}, ids = {1, 3};
    DastInfoExpandIterator it(2, ids.data(), refs.data());
    EXPECT_EQ(walk(&it), (Steps{{4, +1}, {9, -1}, {12, +1}, {kEnd, -1}}));
    it.reset();
    EXPECT_EQ(it.promote(2), 2u);
    EXPECT_EQ(it.promote(), +1);
    EXPECT_EQ(it.get_record(), 4u);
    ZodAttach at;
    std::unique_ptr<DastInfoIterator> c(it.clone(3, &at, 10));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(borders(c.get()), (Ids{3, 4, 9, 10}));
}

TEST(DastInfoIterator, UnionAndIntersectionBorders) {
    Ids a = {1, 3}, b = {2, 6};
    DastInfoIterator* or_subs[] = {new DastInfoFromToIterator(2, a.data()), new DastInfoFromToIterator(2, b.data())};
    DastInfoOrIterator uni(2, or_subs);
    EXPECT_EQ(borders(&uni), (Ids{1, 6}));
    DastInfoIterator* and_subs[] = {new DastInfoFromToIterator(2, a.data()), new DastInfoFromToIterator(2, b.data())};
    DastInfoAndIterator cut(2, and_subs);
    EXPECT_EQ(borders(&cut), (Ids{2, 3}));
    EXPECT_EQ(uni.promote(4), kEnd);
    EXPECT_EQ(cut.promote(4), kEnd);
    uni.reset();
    EXPECT_EQ(uni.promote(4), 4u);
    EXPECT_EQ(uni.promote(), +1);
    EXPECT_EQ(uni.get_record(), 6u);
}

TEST(DastInfoIterator, ClonesOfCombinations) {
    ZodAttach at;
    Ids a = {1, 3}, b = {2, 6}, late = {10, 20};
    DastInfoIterator* or_subs[] = {new DastInfoFromToIterator(2, a.data()), new DastInfoFromToIterator(2, b.data())};
    DastInfoOrIterator uni(2, or_subs);
    EXPECT_EQ(uni.clone(7, &at, 0), nullptr);
    std::unique_ptr<DastInfoIterator> part(uni.clone(2, &at, 5));
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(borders(part.get()), (Ids{2, 5}));
    DastInfoIterator* and_subs[] = {new DastInfoFromToIterator(2, b.data()), new DastInfoFromToIterator(2, late.data())};
    DastInfoAndIterator cut(2, and_subs);
    EXPECT_EQ(cut.clone(7, &at, 0), nullptr);
}

TEST(DastInfoIterator, MergeAndIntersectSingleIds) {
    ZodAttach at;
    Ids a = {1, 5, 9}, b = {2, 5};
    DastInfoSingleIterator x(3, a.data());
    DastInfoSingleIterator y(2, b.data(), 1);  // 3, 6
    EXPECT_EQ(x.merge(&y, &at), 5);
    EXPECT_EQ(borders(&x), (Ids{1, 2, 3, 4, 5, 6, 6, 7, 9, 10}));
    Ids pairs = {3, 7};
    DastInfoFromToIterator ft(2, pairs.data());
    EXPECT_EQ(x.intersect(&ft, &at), 3);
    x.reset();
    EXPECT_EQ(borders(&x), (Ids{3, 4, 5, 6, 6, 7}));
    DastInfoSingleIterator z(2, b.data());
    EXPECT_EQ(x.intersect(&z, &at), 1);
    EXPECT_EQ(x.get_record(), 5u);
    DastInfoIterator* subs[] = {new DastInfoSingleIterator(2, b.data())};
    DastInfoOrIterator other(1, subs);
    EXPECT_EQ(x.intersect(&other, &at), -1);
    EXPECT_EQ(x.intersect(nullptr, &at), -1);
}

TEST(DastInfoIterator, FrequentAndEmpty) {
    std::unique_ptr<DastInfoIterator> f(DastInfoIterator::create_frequent_iterator());
    EXPECT_TRUE(f->is_frequent());
    EXPECT_EQ(f->get_sort_size(), kEnd);
    Ids almost = {0, 0xFFFFFFFEu};
    DastInfoFromToIterator near(2, almost.data());
    EXPECT_FALSE(near.is_frequent());
    std::unique_ptr<DastInfoIterator> e(DastInfoIterator::create_empty_iterator());
    EXPECT_EQ(e->get_record(), kEnd);
    EXPECT_EQ(e->get_sort_size(), 0u);
    EXPECT_FALSE(e->is_frequent());
}

}  // namespace
