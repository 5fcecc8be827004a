// Dynamic arrays, stacks, queues and heaps: growth and zeroing rules, queue
// wrap-around against std::deque, heaps against a plain vector model.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <vector>

#include "kernel/zod/zod_heap.h"

namespace {

// ---------------------------------------------------------------- DynArray

TEST(ZodDynArray, GrowthDoublesOrTakesTheAsk) {
    struct Case {
        Large start;
        std::vector<Large> asks;
        std::vector<Large> caps;
    };
    const Case cases[] = {
        {0, {1}, {1}},          {0, {3, 4}, {3, 6}},  {0, {11}, {11}},     {10, {11}, {20}},
        {10, {25}, {25}},       {5, {7}, {10}},       {2, {9}, {9}},       {4, {2, 4, 5, 9}, {4, 4, 8, 16}},
    };
    for (const Case& c : cases) {
        DynArray<long> a(c.start);
        EXPECT_EQ(a.get_mem(), c.start);
        EXPECT_EQ(a.get_fill(), c.start);
        Large fill = c.start;
        for (size_t i = 0; i < c.asks.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "start " << c.start << " ask " << c.asks[i]);
            EXPECT_EQ(a.size(c.asks[i]), 0);
            fill = std::max(fill, c.asks[i]);
            EXPECT_EQ(a.get_mem(), c.caps[i]);
            EXPECT_EQ(a.get_fill(), fill);
        }
    }
}

TEST(ZodDynArray, EmptyArrayHoldsNoBlock) {
    DynArray<int*> a(0);
    EXPECT_EQ(a.elemArray, nullptr);
    EXPECT_EQ(a.get_mem(), 0u);
    EXPECT_EQ(a.size(0), 0);
    EXPECT_EQ(a.elemArray, nullptr);
    EXPECT_EQ(a.size(1), 0);
    EXPECT_EQ(a.get_mem(), 1u);
    EXPECT_EQ(a[0], nullptr);
}

TEST(ZodDynArray, SizeNotAboveTheFillChangesNothing) {
    DynArray<int> a(5);
    for (Large i = 0; i < 5; ++i)
        a[i] = 10 + i;
    int* block = a.elemArray;
    EXPECT_EQ(a.size(3), 0);
    EXPECT_EQ(a.size(5), 0);
    EXPECT_EQ(a.get_fill(), 5u);
    EXPECT_EQ(a.get_mem(), 5u);
    EXPECT_EQ(a.elemArray, block);
    for (Large i = 0; i < 5; ++i)
        EXPECT_EQ(a[i], static_cast<int>(10 + i));
}

// Spare slots of a block are cleared when they enter the fill, not before.
TEST(ZodDynArray, SlotsEnteringTheFillReadZero) {
    DynArray<long> a(10);
    for (Large i = 0; i < 10; ++i)
        a[i] = -1 - static_cast<long>(i);
    a.size(11);
    ASSERT_EQ(a.get_mem(), 20u);
    EXPECT_EQ(a[10], 0);
    for (Large i = 11; i < 20; ++i)
        a.elemArray[i] = 99;  // stale bytes in the spare slots
    a.size(15);
    for (Large i = 0; i < 10; ++i)
        EXPECT_EQ(a[i], -1 - static_cast<long>(i));
    for (Large i = 10; i < 15; ++i)
        EXPECT_EQ(a[i], 0) << i;
    EXPECT_EQ(a.elemArray[15], 99);
}

TEST(ZodDynArray, RecordsAreClearedToZeroBytes) {
    struct Rec {
        int a;
        short b;
        char c;
        void* p;
    };
    DynArray<Rec> a(1);
    a[0] = {1, 2, 3, &a};
    a.size(4);
    EXPECT_EQ(a[0].p, &a);
    for (Large i = 1; i < 4; ++i) {
        EXPECT_EQ(a[i].a, 0);
        EXPECT_EQ(a[i].b, 0);
        EXPECT_EQ(a[i].c, 0);
        EXPECT_EQ(a[i].p, nullptr);
    }
    const DynArray<Rec>& ca = a;
    EXPECT_EQ(ca[0].a, 1);
}

// ---------------------------------------------------------------- DynStack

TEST(ZodDynStack, ClearKeepsFillAndBlock) {
    DynStack<int> s(0);
    for (int v = 1; v <= 5; ++v)
        EXPECT_EQ(s.push(v), 0);
    Large mem = s.get_mem();
    EXPECT_EQ(s.get_size(), 5u);
    s.clear();
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.get_fill(), 5u);
    EXPECT_EQ(s.get_mem(), mem);
    s.push(9);
    EXPECT_EQ(s[0], 9);
    EXPECT_EQ(s[1], 2);
    EXPECT_EQ(s.pop(), 9);
    EXPECT_TRUE(s.empty());
}

TEST(ZodDynStack, GrowsOnlyAtDoublings) {
    DynStack<long> s(3);
    std::vector<int> growths;
    long* block = s.elemArray;
    for (int i = 1; i <= 25; ++i) {
        s.push(i);
        if (s.elemArray != block) {
            growths.push_back(i);
            block = s.elemArray;
        }
    }
    EXPECT_EQ(growths, (std::vector<int>{4, 7, 13, 25}));
    for (long i = 25; i >= 1; --i)
        EXPECT_EQ(s.pop(), i);
}

// Taking from an empty stack answers zero instead of reading below the block.
TEST(ZodDynStack, PopOfEmptyStackAnswersZero) {
    DynStack<int*> s(0);
    EXPECT_EQ(s.pop(), nullptr);
    EXPECT_EQ(s.get_size(), 0u);
    int x = 0;
    s.push(&x);
    EXPECT_EQ(s.pop(), &x);
    EXPECT_EQ(s.pop(), nullptr);
    EXPECT_TRUE(s.empty());
}

// ---------------------------------------------------------------- DynQueue

TEST(ZodDynQueue, FiveAppendsIntoTwoSlots) {
    DynQueue<int> q(2);
    for (int v = 1; v <= 5; ++v)
        q.append(v);
    EXPECT_EQ(q.get_mem(), 8u);
    EXPECT_EQ(q.count(), 5u);
    for (int v = 1; v <= 5; ++v)
        EXPECT_EQ(q.fetch(), v);
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(q.count(), 0u);
}

// The wrapped front part moves behind the old end when the queue grows.
TEST(ZodDynQueue, GrowthUnwrapsTheFront) {
    DynQueue<int> q(4);
    for (int v : {1, 2, 3})
        q.append(v);
    EXPECT_EQ(q.fetch(), 1);
    EXPECT_EQ(q.fetch(), 2);
    q.append(4);
    q.append(5);  // wraps to slot 0
    EXPECT_EQ(q.get_mem(), 4u);
    EXPECT_EQ(q.input, 1u);
    q.append(6);  // takes the last free slot
    EXPECT_EQ(q.get_mem(), 8u);
    EXPECT_EQ(q.output, 2u);
    EXPECT_EQ(q.input, 6u);
    EXPECT_EQ(q[4], 5);
    EXPECT_EQ(q[5], 6);
    q.append(7);
    EXPECT_EQ(q[6], 7);
    for (int v : {3, 4, 5, 6, 7})
        EXPECT_EQ(q.fetch(), v);
    EXPECT_TRUE(q.empty());
}

TEST(ZodDynQueue, RandomOperationsMatchDeque) {
    for (Large start : {1u, 2u, 3u, 16u}) {
        SCOPED_TRACE(start);
        std::mt19937 rng(start);
        DynQueue<long> q(start);
        std::deque<long> model;
        Large mem = q.get_mem();
        for (long step = 0; step < 20000; ++step) {
            // Phases of mostly appends and mostly fetches keep the positions
            // wrapping at every size.
            bool grow = (step / 500) % 3 != 2;
            if (rng() % 4 != 0 ? grow : !grow) {
                q.append(step);
                model.push_back(step);
            } else if (!model.empty()) {
                ASSERT_EQ(q.fetch(), model.front());
                model.pop_front();
            }
            ASSERT_EQ(q.count(), model.size());
            ASSERT_EQ(q.empty(), model.empty());
            ASSERT_GT(q.get_mem(), q.count());
            if (q.get_mem() != mem) {
                ASSERT_EQ(q.get_mem(), 2 * mem);
                mem = q.get_mem();
            }
        }
        while (!model.empty()) {
            ASSERT_EQ(q.fetch(), model.front());
            model.pop_front();
        }
        EXPECT_TRUE(q.empty());
    }
}

// A queue made without slots takes one on its first append; fetching from an
// empty queue answers zero and moves nothing.
TEST(ZodDynQueue, NoSlotsAndEmptyFetchAreSafe) {
    DynQueue<int> q(0);
    EXPECT_EQ(q.fetch(), 0);
    EXPECT_EQ(q.output, 0u);
    for (int v = 1; v <= 3; ++v)
        q.append(v);
    for (int v = 1; v <= 3; ++v)
        EXPECT_EQ(q.fetch(), v);
    EXPECT_EQ(q.fetch(), 0);
    EXPECT_EQ(q.count(), 0u);
}

// ---------------------------------------------------------------- DynHeap

int cmp_int(int a, int b) { return a > b ? 1 : (a < b ? -1 : 0); }

template <class T>
::testing::AssertionResult heap_ordered(DynHeap<T>& h) {
    T* a = nullptr;
    Large n = h.get_array(&a);
    for (Large i = 1; i < n; ++i)
        if (h.cmp(a[(i - 1) / 2], a[i]) > 0)
            return ::testing::AssertionFailure() << "slot " << i << " above its parent";
    return ::testing::AssertionSuccess();
}

TEST(ZodDynHeap, DeletesInAscendingOrderWithDuplicates) {
    DynHeap<int> h(cmp_int, 0);
    for (int v : {5, 3, 8, 3, 1})
        h.insert(v);
    std::vector<int> out;
    while (!h.empty())
        out.push_back(h.del_min());
    EXPECT_EQ(out, (std::vector<int>{1, 3, 3, 5, 8}));
    EXPECT_EQ(h.get_min(), 0);
    EXPECT_EQ(h.del_min(), 0);
    EXPECT_EQ(h.get_size(), 0u);
}

TEST(ZodDynHeap, RemovedMinimumStaysPastTheEnd) {
    DynHeap<int> h(cmp_int, 2);
    for (int v : {4, 9, 2, 7})
        h.push(v);
    EXPECT_EQ(h.del_min(), 2);
    EXPECT_EQ(h.get_size(), 3u);
    EXPECT_EQ(h[3], 2);
    EXPECT_EQ(h.del_min(), 4);
    EXPECT_EQ(h[2], 4);
}

struct Tagged {
    int key;
    char tag;
};
int cmp_tagged(Tagged a, Tagged b) { return cmp_int(a.key, b.key); }

// An element never passes an equal parent; a sift down takes the left child
// on a tie.
TEST(ZodDynHeap, TiesKeepTheirPlaces) {
    DynHeap<Tagged> h(cmp_tagged, 0);
    for (Tagged t : {Tagged{0, 'a'}, Tagged{5, 'b'}, Tagged{5, 'c'}, Tagged{9, 'd'}, Tagged{9, 'e'}})
        h.insert(t);
    EXPECT_EQ(h[1].tag, 'b');
    EXPECT_EQ(h[4].tag, 'e');
    EXPECT_EQ(h.del_min().tag, 'a');
    // 'e' came from the last slot and sank below 'b', the left of two equals.
    EXPECT_EQ(h[0].tag, 'b');
    EXPECT_EQ(h[1].tag, 'e');
    EXPECT_EQ(h[2].tag, 'c');
    EXPECT_EQ(h[3].tag, 'd');
}

TEST(ZodDynHeap, ReplaceMinKeepsTheSize) {
    DynHeap<int> h(cmp_int, 0);
    EXPECT_EQ(h.replace_min(6), 6);
    EXPECT_EQ(h.get_size(), 0u);
    for (int v : {4, 1, 7, 3})
        h.insert(v);
    EXPECT_EQ(h.replace_min(5), 1);
    EXPECT_EQ(h.get_size(), 4u);
    EXPECT_TRUE(heap_ordered(h));
    EXPECT_EQ(h.replace_min(0), 3);
    EXPECT_TRUE(heap_ordered(h));
    std::vector<int> out;
    while (!h.empty())
        out.push_back(h.del_min());
    EXPECT_EQ(out, (std::vector<int>{0, 4, 5, 7}));
}

TEST(ZodDynHeap, DemoteMin) {
    DynHeap<int> one(cmp_int, 0);
    one.insert(3);
    one[0] = 50;
    EXPECT_EQ(one.demote_min(), 0);
    EXPECT_EQ(one[0], 50);
    struct Case {
        int newRoot;
        int root, other;
    };
    for (Case c : {Case{2, 2, 4}, Case{4, 4, 4}, Case{9, 4, 9}}) {
        DynHeap<int> h(cmp_int, 0);
        h.insert(1);
        h.insert(4);
        h[0] = c.newRoot;
        h.demote_min();
        EXPECT_EQ(h[0], c.root) << c.newRoot;
        EXPECT_EQ(h[1], c.other) << c.newRoot;
    }
}

TEST(ZodDynHeap, UpdateRestoresOrder) {
    std::mt19937 rng(5);
    DynHeap<int> h(cmp_int, 0);
    for (int i = 0; i < 300; ++i)
        h.insert(static_cast<int>(rng() % 1000));
    std::vector<int> model;
    for (Large i = 0; i < h.get_size(); ++i) {
        if (rng() % 3 == 0)
            h[i] = static_cast<int>(rng() % 1000) - 500;
        model.push_back(h[i]);
    }
    h.update();
    EXPECT_TRUE(heap_ordered(h));
    std::sort(model.begin(), model.end());
    for (int v : model)
        ASSERT_EQ(h.del_min(), v);
}

TEST(ZodDynHeap, DelAllDeletesNonNullElements) {
    static int destroyed = 0;
    struct Counted {
        int key;
        ~Counted() { ++destroyed; }
    };
    DynHeap<Counted*> h([](Counted* a, Counted* b) { return a == nullptr ? -1 : (b == nullptr ? 1 : a->key - b->key); },
                        0);
    for (int k : {3, 1, 2})
        h.insert(new Counted{k});
    h.insert(nullptr);
    h.insert(nullptr);
    destroyed = 0;
    EXPECT_EQ(h.del_all(), 3);
    EXPECT_EQ(destroyed, 3);
    EXPECT_TRUE(h.empty());
}

TEST(ZodDynHeap, ArrayAndOwnerAreTheHeaps) {
    DynHeap<int> h(cmp_int, -4);
    EXPECT_EQ(h.get_mem(), 0u);
    for (int v : {3, 1, 2})
        h.insert(v);
    int* a = nullptr;
    ASSERT_EQ(h.get_array(&a), 3u);
    std::sort(a, a + 3);
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[2], 3);
    // The user's blocks live as long as the heap.
    char* text = h.attach("heap", -1);
    EXPECT_STREQ(text, "heap");
}

TEST(ZodDynHeap, RandomOperationsMatchVector) {
    std::mt19937 rng(77);
    DynHeap<int> h(cmp_int, 1);
    std::vector<int> model;
    auto take_min = [&] {
        auto m = std::min_element(model.begin(), model.end());
        int v = *m;
        model.erase(m);
        return v;
    };
    for (int step = 0; step < 20000; ++step) {
        int v = static_cast<int>(rng() % 200);
        switch (rng() % 5) {
        case 0:
        case 1:
            h.insert(v);
            model.push_back(v);
            break;
        case 2:
            if (model.empty()) {
                ASSERT_EQ(h.del_min(), 0);
            } else {
                ASSERT_EQ(h.del_min(), take_min());
            }
            break;
        case 3:
            if (!model.empty()) {
                ASSERT_EQ(h.replace_min(v), take_min());
                model.push_back(v);
            }
            break;
        default:
            if (!model.empty()) {
                int grown = h.get_min() + v;
                take_min();
                model.push_back(grown);
                h[0] = grown;
                h.demote_min();
            }
        }
        ASSERT_EQ(h.get_size(), model.size());
        if (!model.empty()) {
            ASSERT_EQ(h.get_min(), *std::min_element(model.begin(), model.end()));
        }
        if (step % 1000 == 0) {
            ASSERT_TRUE(heap_ordered(h));
        }
    }
}

// ---------------------------------------------------------------- IndexHeap

struct Item : HeapEntry {
    int key;
    int id;
    Item(int k, int i) : key(k), id(i) {}
    int less(HeapEntry* other) const override { return key <= static_cast<Item*>(other)->key; }
};

struct MaxItem : HeapEntry {
    int key;
    explicit MaxItem(int k) : key(k) {}
    int less(HeapEntry* other) const override { return key >= static_cast<MaxItem*>(other)->key; }
};

// Every entry stands where its index says, in heap order; entries outside
// the heap say -1.
template <class E>
::testing::AssertionResult index_heap_valid(IndexHeap<E>& h, const std::vector<E*>& all) {
    Large n = h.get_size();
    for (Large i = 0; i < n; ++i) {
        if (h[i]->heapIndex != static_cast<VInt>(i))
            return ::testing::AssertionFailure() << "slot " << i << " says " << h[i]->heapIndex;
        if (i > 0 && !h[(i - 1) / 2]->less(h[i]))
            return ::testing::AssertionFailure() << "slot " << i << " above its parent";
    }
    Large inside = 0;
    for (E* e : all) {
        if (e->heapIndex == -1)
            continue;
        if (e->heapIndex < 0 || e->heapIndex >= static_cast<VInt>(n) || h[e->heapIndex] != e)
            return ::testing::AssertionFailure() << "stray index " << e->heapIndex;
        ++inside;
    }
    if (inside != n)
        return ::testing::AssertionFailure() << inside << " entries claim the " << n << " slots";
    return ::testing::AssertionSuccess();
}

TEST(ZodIndexHeap, RandomOperationsMatchVector) {
    std::mt19937 rng(99);
    std::vector<Item> items;
    for (int i = 0; i < 400; ++i)
        items.emplace_back(0, i);
    std::vector<Item*> all;
    for (Item& it : items)
        all.push_back(&it);
    IndexHeap<Item> h(0);
    std::vector<Item*> model;  // the entries in the heap
    auto drop = [&](Item* e) { model.erase(std::find(model.begin(), model.end(), e)); };
    for (int step = 0; step < 30000; ++step) {
        Item* e = all[rng() % all.size()];
        int key = static_cast<int>(rng() % 100);
        bool in = e->heapIndex != -1;
        switch (rng() % 6) {
        case 0:
        case 1:  // push: insert, or re-position after a key change
            e->key = key;
            h.push(e);
            if (!in)
                model.push_back(e);
            break;
        case 2:
            if (in) {
                e->key = key;
                h.relax(e);
            }
            break;
        case 3:
            EXPECT_EQ(h.erase(e), in ? 1 : 0);
            if (in)
                drop(e);
            break;
        default:
            if (model.empty()) {
                ASSERT_EQ(h.pop(), nullptr);
            } else {
                int least = (*std::min_element(model.begin(), model.end(),
                                               [](Item* a, Item* b) { return a->key < b->key; }))->key;
                Item* top = h.pop();
                ASSERT_EQ(top->key, least);
                ASSERT_EQ(top->heapIndex, -1);
                ASSERT_EQ(h[h.get_size()], top);
                drop(top);
            }
        }
        ASSERT_EQ(h.get_size(), model.size());
        if (step % 97 == 0) {
            ASSERT_TRUE(index_heap_valid(h, all));
        }
    }
    ASSERT_TRUE(index_heap_valid(h, all));
}

TEST(ZodIndexHeap, MaxHeapByItsLess) {
    std::vector<MaxItem> items;
    for (int k : {4, 8, 1, 8, 6})
        items.emplace_back(k);
    IndexHeap<MaxItem> h(2);
    for (MaxItem& m : items)
        h.push(&m);
    std::vector<int> out;
    while (!h.empty())
        out.push_back(h.pop()->key);
    EXPECT_EQ(out, (std::vector<int>{8, 8, 6, 4, 1}));
}

TEST(ZodIndexHeap, EqualEntriesAreNotExchanged) {
    Item a(5, 0), b(5, 1), c(5, 2);
    IndexHeap<Item> h(0);
    h.push(&a);
    h.push(&b);
    h.push(&c);
    EXPECT_EQ(h.get_min(), &a);
    EXPECT_EQ(h[1], &b);
    EXPECT_EQ(h[2], &c);
    // The former last entry re-enters from the root and stays above its equal.
    EXPECT_EQ(h.pop(), &a);
    EXPECT_EQ(h.get_min(), &c);
    EXPECT_EQ(h[1], &b);
}

TEST(ZodIndexHeap, PushOfAMemberRepositionsIt) {
    Item a(1, 0), b(2, 1), c(3, 2);
    IndexHeap<Item> h(0);
    for (Item* e : {&a, &b, &c})
        h.push(e);
    c.key = 0;
    h.push(&c);
    EXPECT_EQ(h.get_size(), 3u);
    EXPECT_EQ(h.get_min(), &c);
    EXPECT_EQ(c.heapIndex, 0);
    c.key = 10;
    h.relax(&c);
    EXPECT_EQ(h.get_min(), &a);
    EXPECT_TRUE(index_heap_valid(h, std::vector<Item*>{&a, &b, &c}));
}

TEST(ZodIndexHeap, StrangersAreLeftAlone) {
    Item a(1, 0), b(2, 1), loose(0, 2), other(0, 3);
    IndexHeap<Item> h(0), g(0);
    h.push(&a);
    h.push(&b);
    g.push(&other);
    EXPECT_EQ(h.relax(&loose), 0);
    EXPECT_EQ(h.erase(&loose), 0);
    EXPECT_EQ(h.relax(&other), 0);
    EXPECT_EQ(h.erase(&other), 0);
    EXPECT_EQ(h.get_size(), 2u);
    EXPECT_EQ(h.get_min(), &a);
    EXPECT_EQ(other.heapIndex, 0);
    EXPECT_EQ(loose.heapIndex, -1);
}

TEST(ZodIndexHeap, PopParksTheRootPastTheEnd) {
    Item a(1, 0), b(2, 1), c(3, 2);
    IndexHeap<Item> h(0);
    h.push(&a);
    EXPECT_EQ(h.pop(), &a);
    EXPECT_TRUE(h.empty());
    EXPECT_EQ(a.heapIndex, -1);
    EXPECT_EQ(h.pop(), nullptr);
    EXPECT_EQ(h.get_min(), nullptr);
    for (Item* e : {&a, &b, &c})
        h.push(e);
    EXPECT_EQ(h.pop(), &a);
    EXPECT_EQ(h[2], &a);
    EXPECT_EQ(a.heapIndex, -1);
    EXPECT_EQ(h.get_min(), &b);
}

TEST(ZodIndexHeap, EraseOfTheLastEntryMovesNothing) {
    Item a(1, 0), b(2, 1), c(3, 2), d(4, 3);
    IndexHeap<Item> h(0);
    for (Item* e : {&a, &b, &c, &d})
        h.push(e);
    EXPECT_EQ(h.erase(&d), 1);
    EXPECT_EQ(d.heapIndex, -1);
    EXPECT_EQ(h[0], &a);
    EXPECT_EQ(h[1], &b);
    EXPECT_EQ(h[2], &c);
    // From the middle: the last entry takes the hole and finds its place.
    EXPECT_EQ(h.erase(&a), 1);
    EXPECT_EQ(h.get_min(), &b);
    EXPECT_TRUE(index_heap_valid(h, std::vector<Item*>{&a, &b, &c, &d}));
    EXPECT_EQ(h.erase(&a), 0);
}

}  // namespace
