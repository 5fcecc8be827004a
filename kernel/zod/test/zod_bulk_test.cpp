#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_search.h"

namespace {

using List = ZodBulk::List;

std::vector<Large> ids_of(const List* l) {
    if (l == nullptr) return {};
    return std::vector<Large>(l->begin(), l->end());
}

// ---------------------------------------------------------------------------
// Size classes and the size map

TEST(ZodBulk, SizeClassesAndMap) {
    ZodBulk bulk(0);
    EXPECT_EQ(bulk.bulkSize, 10000);
    EXPECT_EQ(bulk.totalAlloc, 10000u);
    EXPECT_EQ(bulk.maxSize, 2048);
    const VInt first[] = {1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96, 128};
    for (int c = 0; c < 14; c++) EXPECT_EQ(bulk.sizeArray[c], first[c]) << c;
    EXPECT_EQ(bulk.sizeArray[19], 1024);
    EXPECT_EQ(bulk.sizeArray[20], 1536);
    EXPECT_EQ(bulk.sizeArray[21], 2048);
    EXPECT_EQ(bulk.sizeArray[22], 3072);
    EXPECT_EQ(bulk.sizeArray[63], (VInt)1 << 32);

    const int map[] = {0, 0, 1, 2, 3, 4, 4, 5, 5, 6};
    for (int n = 0; n < 10; n++) EXPECT_EQ(bulk.sizeMap[n], map[n]) << n;
    // Every length maps to the smallest class that holds it.
    for (int n = 1; n <= bulk.maxSize; n++) {
        int c = bulk.sizeMap[n];
        ASSERT_GE(bulk.sizeArray[c], n);
        if (c > 0) {
            ASSERT_LT(bulk.sizeArray[c - 1], n);
        }
    }
    EXPECT_EQ(bulk.sizeMap[2048], 21);
    EXPECT_EQ(bulk.sizeMap[2049], 0) << "sentinel";
}

TEST(ZodBulk, LongerLengthExtendsTheMap) {
    ZodBulk bulk(0);
    List* l = bulk.get(5000);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->num, 5000u);
    EXPECT_EQ(bulk.maxSize, 6144);
    EXPECT_EQ(bulk.sizeMap[5000], 24);
    EXPECT_EQ(bulk.sizeArray[24], 6144);
    EXPECT_EQ(bulk.sizeMap[2048], 21);
    EXPECT_EQ(bulk.sizeMap[2049], 22);
    EXPECT_EQ(bulk.sizeMap[6145], 0) << "sentinel";
    for (int n = 1; n <= bulk.maxSize; n++) {
        int c = bulk.sizeMap[n];
        ASSERT_GE(bulk.sizeArray[c], n);
        if (c > 0) {
            ASSERT_LT(bulk.sizeArray[c - 1], n);
        }
    }
    // A list of its own: 6,145 words on top of the heap block.
    EXPECT_EQ(bulk.totalAlloc, 10000u + 6145u);
    EXPECT_EQ(bulk.nextFree, 0);
    for (Large k = 0; k < 5000; k++) l->array[k] = k;
}

// ---------------------------------------------------------------------------
// Appending

TEST(ZodBulk, IncMovesAtEachFullClass) {
    ZodBulk bulk(0);
    List* list = nullptr;
    // After the k-th id: does the list sit in a new block?
    const bool moves[] = {true, true, true, true, true, false, true, false, true,
                          false, false, false, true};
    std::vector<Large> model;
    for (int k = 0; k < 13; k++) {
        List* before = list;
        List* got = bulk.inc(list, 100 + k);
        model.push_back(100 + k);
        EXPECT_EQ(got, list);
        EXPECT_EQ(list != before, moves[k]) << "id number " << k + 1;
        EXPECT_EQ(ids_of(list), model);
    }
    // In-place appends count, so putting the list back cannot wrap the usage.
    EXPECT_EQ(bulk.totalUsage, 13u);
    bulk.put(list);
    EXPECT_EQ(bulk.totalUsage, 0u);
}

TEST(ZodBulk, ListPastHeapLimitGetsBlockOfItsOwn) {
    ZodBulk bulk(0);
    List* list = nullptr;
    for (Large k = 0; k < 2048; k++) bulk.inc(list, k);
    VUint alloc_before = bulk.totalAlloc;
    VInt next_before = bulk.nextFree;
    bulk.inc(list, 2048);
    EXPECT_EQ(bulk.totalAlloc, alloc_before + 3073u);
    EXPECT_EQ(bulk.nextFree, next_before);
    std::vector<Large> want(2049);
    std::iota(want.begin(), want.end(), 0u);
    EXPECT_EQ(ids_of(list), want);
    // Growing across the end of the first size map.
    for (Large k = 2049; k < 7000; k++) bulk.inc(list, k);
    want.resize(7000);
    std::iota(want.begin(), want.end(), 0u);
    EXPECT_EQ(ids_of(list), want);
    EXPECT_EQ(bulk.maxSize, 8192);
}

TEST(ZodBulk, PutAndReuse) {
    ZodBulk bulk(0);
    List* none = nullptr;
    VUint usage = bulk.totalUsage;
    EXPECT_EQ(bulk.put(none), 0);
    EXPECT_EQ(bulk.totalUsage, usage);

    List* a = bulk.get(5);  // class of 6 ids
    EXPECT_EQ(bulk.totalUsage, 5u);
    List* old = a;
    EXPECT_EQ(bulk.put(a), 0);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(bulk.totalUsage, 0u);
    VInt next = bulk.nextFree;
    List* b = bulk.get(6);
    EXPECT_EQ(b, old) << "same class comes from the free list";
    EXPECT_EQ(b->num, 6u);
    EXPECT_EQ(bulk.nextFree, next);
    List* c = bulk.get(4);
    EXPECT_NE(c, old) << "another class is carved";

    // Free lists are stacks.
    List* x = bulk.get(3);
    List* y = bulk.get(3);
    List* x0 = x;
    List* y0 = y;
    bulk.put(x);
    bulk.put(y);
    EXPECT_EQ(bulk.get(3), y0);
    EXPECT_EQ(bulk.get(3), x0);

    // Blocks of their own are reused too.
    List* big = bulk.get(3000);
    List* big0 = big;
    bulk.put(big);
    VUint alloc = bulk.totalAlloc;
    EXPECT_EQ(bulk.get(2500), big0);
    EXPECT_EQ(bulk.totalAlloc, alloc);
}

TEST(ZodBulk, HeapBlocksRollOver) {
    ZodBulk bulk(10000);
    // 2,049-word blocks: four fit in 10,000 words, the fifth needs a new one.
    std::vector<List*> lists;
    for (int k = 0; k < 4; k++) lists.push_back(bulk.get(2048));
    EXPECT_EQ(bulk.nextFree, 4 * 2049);
    EXPECT_EQ(bulk.totalAlloc, 10000u);
    lists.push_back(bulk.get(2048));
    EXPECT_EQ(bulk.nextFree, 2049);
    EXPECT_EQ(bulk.totalAlloc, 20000u);
    for (size_t k = 0; k < lists.size(); k++)
        for (Large i = 0; i < 2048; i++) lists[k]->array[i] = (Large)(k * 10000 + i);
    for (size_t k = 0; k < lists.size(); k++)
        for (Large i = 0; i < 2048; i++) ASSERT_EQ(lists[k]->array[i], k * 10000 + i);
}

TEST(ZodBulk, LengthsOutsideTheRangeAreRefused) {
    ZodBulk bulk(0);
    VUint alloc = bulk.totalAlloc;
    EXPECT_EQ(bulk.get(-1), nullptr);
    EXPECT_EQ(bulk.get(INT_MAX), nullptr);
    EXPECT_EQ(bulk.get(ZodBulk::kLongestList + 1), nullptr);
    EXPECT_EQ(bulk.totalAlloc, alloc);
    EXPECT_EQ(bulk.maxSize, 2048);
    EXPECT_EQ(bulk.totalUsage, 0u);
    List* empty = bulk.get(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->num, 0u);
    bulk.inc(empty, 9);
    EXPECT_EQ(ids_of(empty), std::vector<Large>{9});
}

TEST(ZodBulk, CleanStopsHandingOutLists) {
    ZodBulk bulk(0);
    List* l = nullptr;
    bulk.inc(l, 1);
    bulk.inc(l, 2);
    EXPECT_EQ(bulk.clean(), 0);
    EXPECT_EQ(bulk.sizeMap, nullptr);
    EXPECT_EQ(ids_of(l), (std::vector<Large>{1, 2})) << "lists stay readable";
    EXPECT_EQ(bulk.get(1), nullptr);
    List* before = l;
    EXPECT_EQ(bulk.inc(l, 3), nullptr);
    EXPECT_EQ(l, before);
    EXPECT_EQ(l->num, 2u);
    List* none = nullptr;
    EXPECT_EQ(bulk.inc(none, 3), nullptr);
    EXPECT_EQ(bulk.put(l), 0);
    EXPECT_EQ(l, nullptr);
    EXPECT_EQ(bulk.clean(), 0);
}

TEST(ZodBulk, ManyListsAgainstVectorModel) {
    std::mt19937 rng(1234);
    ZodBulk bulk(20000);
    const int kLists = 300;
    std::vector<List*> lists(kLists, nullptr);
    std::vector<std::vector<Large>> model(kLists);
    VUint usage = 0;
    for (int step = 0; step < 200000; step++) {
        int k = (int)(rng() % kLists);
        // A few lists grow long, past the heap limit and the first map.
        if (k < 3) k = (int)(rng() % 3);
        unsigned op = rng() % 1000;
        if (op == 0) {
            usage -= lists[k] == nullptr ? 0 : lists[k]->num;
            bulk.put(lists[k]);
            ASSERT_EQ(lists[k], nullptr);
            model[k].clear();
        } else {
            Large id = rng();
            ASSERT_NE(bulk.inc(lists[k], id), nullptr);
            model[k].push_back(id);
            usage++;
        }
        if (step % 20000 == 0) {
            for (int i = 0; i < kLists; i++) ASSERT_EQ(ids_of(lists[i]), model[i]) << i;
        }
    }
    for (int i = 0; i < kLists; i++) ASSERT_EQ(ids_of(lists[i]), model[i]) << i;
    EXPECT_EQ(bulk.totalUsage, usage);
    // No two lists share a word.
    std::vector<std::pair<const Large*, const Large*>> spans;
    for (List* l : lists)
        if (l != nullptr) spans.push_back({&l->num, l->array + bulk.sizeArray[bulk.sizeMap[l->num]]});
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); i++) ASSERT_LE(spans[i - 1].second, spans[i].first);
}

TEST(ZodBulk, ArrayHandles) {
    ZodBulk bulk(0);
    ZodBulk::Array a;
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.len(), 0u);
    EXPECT_EQ(a.begin(), a.end());
    bulk.inc(a, 5);
    bulk.inc(a, 6);
    bulk.inc(a, 7);
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a.len(), 3u);
    EXPECT_EQ(a[1], 6u);
    EXPECT_EQ(std::vector<Large>(a.begin(), a.end()), (std::vector<Large>{5, 6, 7}));
    ZodBulk::Array b;
    EXPECT_EQ(bulk.get(b, 2), b.list);
    b[0] = 5;
    b[1] = 6;
    EXPECT_EQ(ZodBulk::Array::cmp(&b, &a), 0);
    EXPECT_EQ(ZodBulk::Array::cmp_len(&b, &a), -1);
    EXPECT_EQ(bulk.put(a), 0);
    EXPECT_EQ(a.list, nullptr);
    b.del();
    EXPECT_TRUE(b.empty());
}

TEST(ZodBulk, ListComparisons) {
    ZodBulk bulk(0);
    auto make = [&](std::vector<Large> ids) {
        List* l = bulk.get((int)ids.size());
        std::copy(ids.begin(), ids.end(), l->array);
        return l;
    };
    List* l12 = make({1, 2});
    List* l13 = make({1, 3});
    List* l123 = make({1, 2, 3});
    List* lbig = make({0xFFFFFFFFu});
    List* l1 = make({1});
    const struct {
        const List* a;
        const List* b;
        int cmp, cmp_len;
    } cases[] = {
        {l12, l13, -1, -1},   {l13, l12, 1, 1},   {l12, l123, 0, -1}, {l123, l12, 0, 1},
        {l1, lbig, -1, -1},   {lbig, l1, 1, 1},   {l13, l123, 1, -1}, {l12, l12, 0, 0},
        {nullptr, l1, 0, -1}, {l1, nullptr, 0, 1}, {nullptr, nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(List::cmp(c.a, c.b), c.cmp);
        EXPECT_EQ(List::cmp_len(c.a, c.b), c.cmp_len);
    }
}

TEST(ZodBulk, ListsFollowKeysThroughSearchQsort) {
    ZodBulk bulk(0);
    long keys[] = {30, 10, 20, 10};
    List* lists[4] = {};
    for (int k = 0; k < 4; k++) bulk.inc(lists[k], (Large)keys[k]);
    ZodSearch::qsort(keys, 4, 0, ZodSearch::lswap<List*>, lists);
    for (int k = 0; k < 4; k++) EXPECT_EQ((long)lists[k]->array[0], keys[k]);
    EXPECT_EQ(keys[0], 10);
    EXPECT_EQ(keys[3], 30);
}

// ---------------------------------------------------------------------------
// ZodContainer

TEST(ZodContainer, FirstBlockDoublesAndItemsGoDown) {
    ZodContainer c(1000);
    EXPECT_EQ(c.heapSize, 1008);
    EXPECT_EQ(c.currHeap, nullptr);
    EXPECT_EQ(c.used_mem(), 0);
    EXPECT_EQ(c.get(1009), nullptr) << "larger than heapSize";
    EXPECT_EQ(c.currHeap, nullptr);
    char* a = (char*)c.get(5);
    EXPECT_EQ(c.heapSize, 2016);
    EXPECT_EQ(a, c.currHeap + 2016 - 8);
    char* b = (char*)c.get(16);
    EXPECT_EQ(b, a - 16);
    EXPECT_EQ((uintptr_t)b % 8, 0u);
    EXPECT_EQ(c.used_mem(), 24);
    EXPECT_EQ(c.unget(9), 0);  // 16 bytes back
    EXPECT_EQ(c.nextFree, 2008);
    EXPECT_EQ(c.unget(16), -1) << "past the block's end";
    EXPECT_EQ(c.nextFree, 2008);
    EXPECT_EQ(c.unget(8), 0);
    EXPECT_EQ(c.nextFree, 2016);
    EXPECT_EQ(c.get(-8), nullptr);
    EXPECT_EQ(c.unget(-8), -1);
}

TEST(ZodContainer, NewBlockWhenFullAndRelease) {
    ZodContainer c(100);  // 112 bytes, first block 224
    EXPECT_EQ(c.heapSize, 112);
    EXPECT_NE(c.get(112), nullptr);
    char* first = c.currHeap;
    EXPECT_EQ(c.nextFree, 112);
    EXPECT_NE(c.get(96), nullptr);
    EXPECT_NE(c.get(8), nullptr) << "8 bytes stay for the link";
    EXPECT_EQ(c.nextFree, 8);
    EXPECT_EQ(c.currHeap, first);
    char* item = (char*)c.get(8);
    EXPECT_NE(c.currHeap, first);
    EXPECT_EQ(c.heapSize, 448);
    EXPECT_EQ(item, c.currHeap + 440);
    char* link;
    memcpy(&link, c.currHeap, sizeof link);
    EXPECT_EQ(link, first);
    EXPECT_EQ(c.used_mem(), 8 + 224);
    EXPECT_EQ(c.unget(16), -1);
    EXPECT_EQ(c.release(), 8 + 224);
    EXPECT_EQ(c.currHeap, nullptr);
    EXPECT_EQ(c.nextFree, 0);
    EXPECT_EQ(c.heapSize, 112) << "back to the starting size";
    EXPECT_EQ(c.release(), 0);
    EXPECT_EQ(c.unget(8), -1) << "no block";
    EXPECT_NE(c.get(8), nullptr);
    EXPECT_EQ(c.heapSize, 224);
}

TEST(ZodContainer, RewindKeepsTheNewestBlockAllFree) {
    ZodContainer c(100);  // blocks of 224, then 448
    c.rewind();
    EXPECT_EQ(c.currHeap, nullptr) << "nothing to keep";
    ASSERT_NE(c.get(104), nullptr);
    ASSERT_NE(c.get(104), nullptr);
    char* first = c.currHeap;
    ASSERT_NE(c.get(104), nullptr);  // a second block
    char* newest = c.currHeap;
    ASSERT_NE(newest, first);
    c.rewind();
    EXPECT_EQ(c.currHeap, newest);
    EXPECT_EQ(c.heapSize, 448);
    EXPECT_EQ(c.nextFree, 448);
    char* link;
    memcpy(&link, c.currHeap, sizeof link);
    EXPECT_EQ(link, nullptr) << "the older block is freed";
    EXPECT_EQ(c.used_mem(), 0);
    // The whole block but its link serves again, from its end down.
    EXPECT_EQ(c.get(440), newest + 8);
    EXPECT_EQ(c.currHeap, newest);
    EXPECT_EQ(c.release(), 440);
    EXPECT_EQ(c.heapSize, 224);
}

TEST(ZodContainer, BlocksStopDoublingAtTenMillion) {
    ZodContainer c(6000000);
    EXPECT_EQ(c.heapSize, 6000008);
    EXPECT_NE(c.get(100), nullptr);
    EXPECT_EQ(c.heapSize, 12000016);
    EXPECT_EQ(c.get(12000016), nullptr) << "must leave the link free";
    EXPECT_EQ(c.get(12000009), nullptr);
    char* first = c.currHeap;
    void* big = c.get(12000008);
    ASSERT_NE(big, nullptr);
    EXPECT_NE(c.currHeap, first);
    EXPECT_EQ(c.heapSize, 12000016);
    EXPECT_EQ(big, c.currHeap + 8);
}

TEST(ZodContainer, ItemsNeverOverlap) {
    std::mt19937 rng(77);
    ZodContainer c(64);
    std::vector<std::pair<unsigned char*, VInt>> items;
    for (int k = 0; k < 5000; k++) {
        VInt size = (VInt)(rng() % 300);
        unsigned char* p = (unsigned char*)c.get(size);
        if (p == nullptr) {
            ASSERT_GT(size, c.heapSize);
            continue;
        }
        ASSERT_EQ((uintptr_t)p % 8, 0u);
        memset(p, k & 0xFF, (size_t)size);
        items.push_back({p, size});
        if (k % 7 == 0 && size > 0) {
            ASSERT_EQ(c.unget(size), 0);
            items.pop_back();
        }
    }
    // Re-fill with each item's index and read back.
    for (size_t k = 0; k < items.size(); k++) memset(items[k].first, (int)(k & 0xFF), (size_t)items[k].second);
    for (size_t k = 0; k < items.size(); k++)
        for (VInt i = 0; i < items[k].second; i++) ASSERT_EQ(items[k].first[i], (unsigned char)(k & 0xFF));
    EXPECT_GT(c.used_mem(), 0);
}

// ---------------------------------------------------------------------------
// ZodTypeContainer

TEST(ZodTypeContainer, OneSizeWithFreeList) {
    ZodTypeContainer tc("state", 24, 1000);
    EXPECT_STREQ(tc.typeName, "state");
    EXPECT_EQ(tc.nextType, nullptr);
    EXPECT_EQ(tc.get(16), nullptr);
    EXPECT_EQ(tc.inUse, 0);
    void* a = tc.get(24);
    void* b = tc.get(24);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ((char*)a - (char*)b, 24);
    EXPECT_EQ(tc.inUse, 2);
    tc.put(a);
    tc.put(b);
    tc.put(nullptr);
    EXPECT_EQ(tc.inUse, 0);
    EXPECT_EQ(tc.get(24), b);
    EXPECT_EQ(tc.get(24), a);
    EXPECT_EQ(tc.inUse, 2);
}

TEST(ZodTypeContainer, TinyItemsStillHoldTheLink) {
    ZodTypeContainer tc("tiny", 2, 100);
    std::set<void*> seen;
    std::vector<void*> items;
    for (int k = 0; k < 100; k++) {
        void* p = tc.get(2);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(seen.insert(p).second) << "distinct items";
        items.push_back(p);
    }
    for (void* p : items) tc.put(p);
    for (int k = 0; k < 100; k++) ASSERT_EQ(tc.get(2), items[99 - k]);
    EXPECT_EQ(tc.inUse, 100);
}

}  // namespace
