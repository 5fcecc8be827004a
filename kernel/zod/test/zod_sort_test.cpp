#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_mem_point.h"
#include "kernel/zod/zod_sort.h"
#include "kernel/zod/zod_time.h"

namespace {

// ---------------------------------------------------------------------------
// Binary searches

// Checks a search result against lower_bound: an equal element when there is
// one, otherwise the position before the insertion point.
template <typename T>
void expect_search_result(const std::vector<T>& a, int from, int to, T key, int got) {
    auto lb = std::lower_bound(a.begin() + from, a.begin() + to, key);
    bool present = lb != a.begin() + to && *lb == key;
    if (present) {
        ASSERT_GE(got, from);
        ASSERT_LT(got, to);
        EXPECT_EQ(a[got], key);
    } else {
        EXPECT_EQ(got, (int)(lb - a.begin()) - 1);
    }
}

int cmp_int_ptr(const void* a, const void* b) {
    int x = *(const int*)a;
    int y = *(const int*)b;
    return x < y ? -1 : x > y;
}

TEST(ZodBinSearch, FindsKeyOrThePositionBelowIt) {
    const VInt v[] = {10, 20, 30};
    const Large l[] = {10, 20, 30};
    const struct {
        VInt key;
        int pos;
    } cases[] = {{20, 1}, {15, 0}, {5, -1}, {35, 2}, {10, 0}, {30, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(zod_bin_search(c.key, v, 3), c.pos) << c.key;
        EXPECT_EQ(zod_bin_search((Large)c.key, l, 3), c.pos) << c.key;
    }
    EXPECT_EQ(zod_bin_search((VInt)7, v, 0), -1);
}

TEST(ZodBinSearch, EqualElementsAnswerTheFirstMiddleHit) {
    const Large a[] = {1, 1, 1, 1, 1, 2, 2};
    EXPECT_EQ(zod_bin_search((Large)1, a, 7), 3);
    EXPECT_EQ(zod_bin_search((Large)1, a, 5), 2);
    EXPECT_EQ(zod_bin_search((Large)2, a, 7), 5);
    const char* s[] = {"a", "b", "b", "b", "c"};
    EXPECT_EQ(zod_bin_search("b", s, 0, 5), 2);
    EXPECT_EQ(zod_bin_search("b", s, 3, 5), 3);
    EXPECT_EQ(zod_bin_search("a", s, 1, 5), 0);  // before every element: from - 1
    EXPECT_EQ(zod_bin_search("d", s, 1, 5), 4);
}

TEST(ZodBinSearch, RandomAgainstLowerBound) {
    std::mt19937 rng(7);
    for (int round = 0; round < 300; round++) {
        int n = (int)(rng() % 60);
        int range = 1 + (int)(rng() % 100);
        std::vector<int> ints(n);
        for (auto& x : ints) x = (int)(rng() % range);
        std::sort(ints.begin(), ints.end());
        std::vector<VInt> v(ints.begin(), ints.end());
        std::vector<Large> l(ints.begin(), ints.end());
        std::vector<std::string> strs;
        for (int x : ints) {
            char buf[8];
            snprintf(buf, sizeof buf, "%03d", x);
            strs.push_back(buf);
        }
        std::vector<const char*> cstrs;
        for (auto& s : strs) cstrs.push_back(s.c_str());
        std::vector<void*> ptrs;
        for (auto& x : ints) ptrs.push_back(&x);

        int from = n ? (int)(rng() % (n + 1)) : 0;
        for (int key = -2; key < range + 2; key++) {
            SCOPED_TRACE(key);
            expect_search_result(v, 0, n, (VInt)key, zod_bin_search((VInt)key, v.data(), n));
            if (key >= 0) {
                expect_search_result(l, 0, n, (Large)key,
                                     zod_bin_search((Large)key, l.data(), n));
                char buf[8];
                snprintf(buf, sizeof buf, "%03d", key);
                expect_search_result(strs, from, n, std::string(buf),
                                     zod_bin_search(buf, cstrs.data(), from, n));
            }
            expect_search_result(ints, from, n, key,
                                 zod_bin_search(&key, ptrs.data(), from, n, cmp_int_ptr));
            expect_search_result(ints, from, n, key,
                                 zod_bin_search(&key, ints.data(), from, n, sizeof(int),
                                                cmp_int_ptr));
        }
    }
}

// ---------------------------------------------------------------------------
// Quicksorts

struct Item {
    int key;
    int seq;
};

int cmp_item(const void* a, const void* b) {
    int x = ((const Item*)a)->key;
    int y = ((const Item*)b)->key;
    return x < y ? -1 : x > y;
}

// The argument flips the order, so the same items sort descending.
int cmp_item_arg(const void* a, const void* b, void* arg) {
    int sign = *(int*)arg;
    return sign * cmp_item(a, b);
}

std::vector<Item> make_items(std::mt19937& rng, int n, int range) {
    std::vector<Item> items(n);
    for (int i = 0; i < n; i++) items[i] = {(int)(rng() % range), i};
    return items;
}

std::vector<void*> pointers(std::vector<Item>& items) {
    std::vector<void*> p;
    for (auto& it : items) p.push_back(&it);
    return p;
}

void expect_sorted_permutation(std::vector<void*> sorted, std::vector<void*> original,
                               int sign) {
    for (size_t i = 1; i < sorted.size(); i++) {
        ASSERT_LE(sign * cmp_item(sorted[i - 1], sorted[i]), 0) << i;
    }
    std::sort(sorted.begin(), sorted.end());
    std::sort(original.begin(), original.end());
    EXPECT_EQ(sorted, original);
}

TEST(ZodQsort, RandomAgainstStdSort) {
    std::mt19937 rng(11);
    const int sizes[] = {0, 1, 2, 3, 6, 7, 8, 13, 50, 200, 1000, 20000};
    const int ranges[] = {1, 2, 5, 1000, 1000000};
    for (int n : sizes) {
        for (int range : ranges) {
            SCOPED_TRACE(testing::Message() << "n=" << n << " range=" << range);
            auto items = make_items(rng, n, range);
            auto original = pointers(items);

            auto p = original;
            EXPECT_EQ(qsortp(p.data(), n, cmp_item), 0);
            expect_sorted_permutation(p, original, 1);

            auto q = original;
            int sign = -1;
            EXPECT_EQ(qsorta(q.data(), n, cmp_item_arg, &sign), 0);
            expect_sorted_permutation(q, original, -1);
        }
    }
}

TEST(ZodQsort, PresortedAndReversedInputs) {
    for (int n : {7, 100, 5000}) {
        std::vector<Item> items(n);
        for (int i = 0; i < n; i++) items[i] = {i, i};
        auto original = pointers(items);
        auto up = original;
        qsortp(up.data(), n, cmp_item);
        EXPECT_EQ(up, original);
        auto down = original;
        std::reverse(down.begin(), down.end());
        qsortp(down.data(), n, cmp_item);
        EXPECT_EQ(down, original);
    }
}

TEST(ZodQsort, SmallArraysReverseEqualElements) {
    for (int n = 2; n <= 6; n++) {
        std::vector<Item> items(n);
        for (int i = 0; i < n; i++) items[i] = {42, i};
        auto p = pointers(items);
        qsortp(p.data(), n, cmp_item);
        for (int i = 0; i < n; i++) EXPECT_EQ(((Item*)p[i])->seq, n - 1 - i);
        auto q = pointers(items);
        int sign = 1;
        qsorta(q.data(), n, cmp_item_arg, &sign);
        for (int i = 0; i < n; i++) EXPECT_EQ(((Item*)q[i])->seq, n - 1 - i);
    }
    // Mixed keys of a small array: ascending, ties reversed.
    std::vector<Item> items = {{2, 0}, {1, 1}, {2, 2}, {1, 3}, {0, 4}};
    auto p = pointers(items);
    qsortp(p.data(), 5, cmp_item);
    const int seqs[] = {4, 3, 1, 2, 0};
    for (int i = 0; i < 5; i++) EXPECT_EQ(((Item*)p[i])->seq, seqs[i]);
}

// ---------------------------------------------------------------------------
// Counting sort

int item_key(const void* elem) { return ((const Item*)elem)->key; }

TEST(ZodBucketSort, SortsStablyAndRefusesKeysOutOfRange) {
    std::vector<Item> items = {{2, 0}, {0, 1}, {2, 2}, {1, 3}};
    auto p = pointers(items);
    ASSERT_EQ(zod_bucket_sort(p.data(), 4, 3, item_key), 0);
    const int seqs[] = {1, 3, 2, 0};
    for (int i = 0; i < 4; i++) EXPECT_EQ(((Item*)p[i])->seq, seqs[i]);

    for (int bad : {4, -1}) {
        items[3].key = bad;
        auto q = pointers(items);
        auto before = q;
        EXPECT_EQ(zod_bucket_sort(q.data(), 4, 3, item_key), -1);
        EXPECT_EQ(q, before);
    }
    EXPECT_EQ(zod_bucket_sort(nullptr, 0, 3, item_key), 0);
}

TEST(ZodBucketSort, RandomAgainstStableSortWithTiesReversed) {
    std::mt19937 rng(5);
    for (int round = 0; round < 50; round++) {
        int n = (int)(rng() % 500);
        int max = (int)(rng() % 40);
        auto items = make_items(rng, n, max + 1);
        auto p = pointers(items);
        ASSERT_EQ(zod_bucket_sort(p.data(), n, max, item_key), 0);
        // Expected: ascending keys, equal keys in reverse order of input.
        auto expect = pointers(items);
        std::stable_sort(expect.begin(), expect.end(), [](void* a, void* b) {
            const Item* x = (const Item*)a;
            const Item* y = (const Item*)b;
            return x->key != y->key ? x->key < y->key : x->seq > y->seq;
        });
        EXPECT_EQ(p, expect);
    }
}

// ---------------------------------------------------------------------------
// Radix sort

struct KeyTable {
    std::vector<int> keys;
};

int table_key(Large id, void* arg) { return ((KeyTable*)arg)->keys[id]; }

TEST(ZodRadixSort, InitShift) {
    const struct {
        int max_key;
        int shift;
    } cases[] = {{0, 0},       {255, 0},        {256, 8},         {65535, 8},
                 {65536, 16},  {0xFFFFFF, 16},  {16777216, 24},   {0x7FFFFFFF, 24}};
    for (const auto& c : cases) {
        EXPECT_EQ(RadixSortPhase::calculate_init_shift(c.max_key), c.shift) << c.max_key;
    }
    SortKey key = {table_key, nullptr, 70000};
    RadixSortPhase phase(&key, 1);
    EXPECT_EQ(phase.initShift, 16);
    EXPECT_EQ(phase.revSort, 1);
    EXPECT_EQ(phase.nextKey, nullptr);
}

std::vector<Large> iota_ids(int n) {
    std::vector<Large> ids(n);
    std::iota(ids.begin(), ids.end(), 0u);
    return ids;
}

// Keys of the ids after sorting, checked against the fully sorted keys in
// the window, and the ids checked to be a permutation.
void expect_window(const std::vector<Large>& ids, const std::vector<long long>& composite,
                   int from, int to) {
    std::vector<long long> want(composite);
    std::sort(want.begin(), want.end());
    int n = (int)ids.size();
    for (int i = std::max(from, 0); i < std::min(to, n); i++) {
        ASSERT_EQ(composite[ids[i]], want[i]) << "position " << i;
    }
    std::vector<Large> sorted_ids(ids);
    std::sort(sorted_ids.begin(), sorted_ids.end());
    EXPECT_EQ(sorted_ids, iota_ids(n));
}

TEST(ZodRadixSort, SingleKeyAgainstStdSort) {
    std::mt19937 rng(3);
    const int maxes[] = {0, 1, 200, 255, 256, 5000, 70000, 20000000, 0x7FFFFFFF};
    for (int max_key : maxes) {
        for (int reverse : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "max=" << max_key << " reverse=" << reverse);
            int n = 3000;
            KeyTable table;
            for (int i = 0; i < n; i++) table.keys.push_back((int)(rng() % ((Large)max_key + 1)));
            SortKey key = {table_key, &table, max_key};
            RadixSort sort;
            sort.add_key(&key, reverse);
            auto ids = iota_ids(n);
            std::shuffle(ids.begin(), ids.end(), rng);
            EXPECT_EQ(sort.lim_sort(ids.data(), n, 0, n), n);
            std::vector<long long> composite;
            for (int k : table.keys) composite.push_back(reverse ? -(long long)k : k);
            expect_window(ids, composite, 0, n);
        }
    }
}

TEST(ZodRadixSort, TwoKeysAndDirections) {
    std::mt19937 rng(9);
    int n = 5000;
    KeyTable first;
    KeyTable second;
    for (int i = 0; i < n; i++) {
        first.keys.push_back((int)(rng() % 20));
        second.keys.push_back((int)(rng() % 100000));
    }
    SortKey k1 = {table_key, &first, 19};
    SortKey k2 = {table_key, &second, 99999};
    for (int rev1 : {0, 1}) {
        for (int rev2 : {0, 1}) {
            RadixSort sort;
            sort.add_key(&k1, rev1);
            sort.add_key(&k2, rev2);
            auto ids = iota_ids(n);
            std::shuffle(ids.begin(), ids.end(), rng);
            sort.lim_sort(ids.data(), n, 0, n);
            std::vector<long long> composite;
            for (int i = 0; i < n; i++) {
                long long a = rev1 ? -first.keys[i] : first.keys[i];
                long long b = rev2 ? -second.keys[i] : second.keys[i];
                composite.push_back(a * 1000000 + b);
            }
            expect_window(ids, composite, 0, n);
        }
    }
}

TEST(ZodRadixSort, WindowHoldsFinalElements) {
    std::mt19937 rng(21);
    int n = 10000;
    KeyTable table;
    for (int i = 0; i < n; i++) table.keys.push_back((int)(rng() % 1000000));
    SortKey key = {table_key, &table, 999999};
    std::vector<long long> composite(table.keys.begin(), table.keys.end());
    const struct {
        int from;
        int to;
    } windows[] = {{0, 10}, {0, 1}, {5000, 5003}, {9990, 10000}, {-5, 3}, {7, 7}, {0, 20000}};
    for (const auto& w : windows) {
        SCOPED_TRACE(testing::Message() << w.from << ".." << w.to);
        RadixSort sort;
        sort.add_key(&key, 0);
        auto ids = iota_ids(n);
        std::shuffle(ids.begin(), ids.end(), rng);
        sort.lim_sort(ids.data(), n, w.from, w.to);
        expect_window(ids, composite, w.from, w.to);
    }
}

TEST(ZodRadixSort, KeyChainsAreCopiedWithDirection) {
    std::mt19937 rng(4);
    int n = 2000;
    KeyTable first;
    KeyTable second;
    for (int i = 0; i < n; i++) {
        first.keys.push_back((int)(rng() % 4));
        second.keys.push_back((int)(rng() % 300));
    }
    SortKey k1 = {table_key, &first, 3};
    SortKey k2 = {table_key, &second, 299};
    RadixSort source;
    source.add_key(&k1, 0);
    source.add_key(&k2, 1);

    RadixSort empty;
    RadixSort copy;
    copy.add_key_chain(&empty, 1);
    EXPECT_EQ(copy.head, nullptr);
    copy.add_key_chain(&source, 1);  // first descending, second ascending
    ASSERT_NE(copy.head, nullptr);
    EXPECT_NE(copy.head, source.head);
    EXPECT_EQ(copy.head->revSort, 1);
    ASSERT_NE(copy.head->nextKey, nullptr);
    EXPECT_EQ(copy.head->nextKey->revSort, 0);
    EXPECT_EQ(copy.head->nextKey->initShift, 8);
    EXPECT_EQ(copy.head->nextKey->nextKey, nullptr);
    // The source chain is untouched.
    EXPECT_EQ(source.head->revSort, 0);
    EXPECT_EQ(source.head->nextKey->revSort, 1);

    auto ids = iota_ids(n);
    std::shuffle(ids.begin(), ids.end(), rng);
    copy.lim_sort(ids.data(), n, 0, n);
    std::vector<long long> composite;
    for (int i = 0; i < n; i++) composite.push_back(-first.keys[i] * 1000LL + second.keys[i]);
    expect_window(ids, composite, 0, n);

    // Appending a chain behind an existing key.
    RadixSort appended;
    appended.add_key(&k2, 0);
    appended.add_key_chain(&source, 0);
    ASSERT_NE(appended.head->nextKey, nullptr);
    EXPECT_EQ(appended.head->nextKey->keyArg, &first);
    EXPECT_EQ(appended.head->nextKey->nextKey->keyArg, &second);
}

TEST(ZodRadixSort, RepeatedSortsAndTinyInputs) {
    KeyTable table{{5, 3, 9, 1, 3}};
    SortKey key = {table_key, &table, 9};
    RadixSort sort;
    sort.add_key(&key, 0);
    std::vector<Large> one = {2};
    EXPECT_EQ(sort.lim_sort(one.data(), 1, 0, 1), 1);
    EXPECT_EQ(one[0], 2u);
    EXPECT_EQ(sort.lim_sort(nullptr, 0, 0, 0), 0);
    for (int i = 0; i < 100; i++) {
        auto ids = iota_ids(5);
        sort.lim_sort(ids.data(), 5, 0, 5);
        EXPECT_EQ(table.keys[ids[0]], 1);
        EXPECT_EQ(table.keys[ids[4]], 9);
    }
}

TEST(ZodRadixSort, TimeAnalysisMarksTheTopTwoLevels) {
    std::mt19937 rng(8);
    int n = 5000;
    KeyTable table;
    for (int i = 0; i < n; i++) table.keys.push_back((int)(rng() % 0x1000000));
    SortKey key = {table_key, &table, 0xFFFFFF};
    RadixSort sort;
    sort.add_key(&key, 0);
    auto ids = iota_ids(n);

    // One section for the first level and one for each top bucket it
    // descends into; the deeper levels leave no mark.
    int top_counts[256] = {0};
    for (int k : table.keys) top_counts[k >> 16]++;
    int expected = 1;
    for (int c : top_counts) expected += c >= 2;

    time_analysis_switch(1, 0);
    sort.lim_sort(ids.data(), n, 0, n);
    time_analysis_switch(0, 0);
    ZodMemPoint* head = time_analysis_fetch(0);
    ASSERT_NE(head, nullptr);
    int opens = 0;
    int closes = 0;
    for (ZodMemPoint* mp = head; mp != nullptr; mp = mp->get_next(0)) {
        const char* text = mp->get_comment();
        if (mp->get_type() == 1 && text && strcmp(text, "RADIX_SORT") == 0) opens++;
        if (mp->get_type() == -1 && text && strcmp(text, "---END---") == 0) closes++;
    }
    ZodMemPoint::remove(head);
    EXPECT_EQ(opens, expected);
    EXPECT_EQ(closes, expected);
}

// ---------------------------------------------------------------------------
// Union-find

// Reference partition: each element's set label.
struct Partition {
    explicit Partition(int n) : label(n) { std::iota(label.begin(), label.end(), 0); }
    bool join(int a, int b) {
        int la = label[a];
        int lb = label[b];
        if (la == lb) return false;
        for (int& l : label) {
            if (l == lb) l = la;
        }
        return true;
    }
    std::vector<int> label;
};

TEST(ZodUnionFind, PlainAgainstModel) {
    std::mt19937 rng(13);
    for (int round = 0; round < 20; round++) {
        int n = 1 + (int)(rng() % 60);
        std::vector<int> cells(n, 0);
        Partition model(n);
        for (int step = 0; step < 3 * n; step++) {
            int a = (int)(rng() % n);
            int b = (int)(rng() % n);
            EXPECT_EQ(us_union(cells.data(), a, b), model.join(a, b) ? 1 : 0);
            std::vector<int> roots(n);
            for (int x = 0; x < n; x++) roots[x] = us_find(cells.data(), x);
            for (int x = 0; x < n; x++) {
                for (int y = 0; y < n; y++) {
                    ASSERT_EQ(roots[x] == roots[y], model.label[x] == model.label[y]);
                }
            }
        }
    }
}

TEST(ZodUnionFind, PlainElementZeroJoins) {
    std::vector<int> cells(4, 0);
    EXPECT_EQ(us_union(cells.data(), 2, 0), 1);
    EXPECT_EQ(us_find(cells.data(), 2), us_find(cells.data(), 0));
    EXPECT_EQ(us_union(cells.data(), 0, 2), 0);
    EXPECT_EQ(us_union(cells.data(), 3, 1), 1);
    EXPECT_EQ(us_find(cells.data(), 3), 1);  // cell1's root goes under cell2's
    EXPECT_NE(us_find(cells.data(), 3), us_find(cells.data(), 0));
}

TEST(ZodUnionFind, CountingUnionJoinsOnceAndAddsCounts) {
    int* cells = us_init(8);
    for (int i = 0; i < 8; i++) EXPECT_EQ(cells[i], -1);
    EXPECT_EQ(us_union_count(cells, 5, 3, 0), 1);
    EXPECT_EQ(us_find_count(cells, 5), 3);
    EXPECT_EQ(cells[3], -2);
    EXPECT_EQ(us_union_count(cells, 3, 5, 2), 0);
    EXPECT_EQ(cells[3], -4);
    zod_delete(cells);
}

TEST(ZodUnionFind, CountingAgainstModel) {
    std::mt19937 rng(17);
    for (int round = 0; round < 20; round++) {
        int n = 1 + (int)(rng() % 80);
        int* cells = us_init(n);
        Partition model(n);
        std::map<int, long> extra;  // label -> sum of freq given to it
        for (int step = 0; step < 2 * n; step++) {
            int a = (int)(rng() % n);
            int b = (int)(rng() % n);
            int freq = (int)(rng() % 4);
            int la = model.label[a];
            int lb = model.label[b];
            long carried = extra[la] + (la != lb ? extra[lb] : 0) + freq;
            bool joined = model.join(a, b);
            EXPECT_EQ(us_union_count(cells, a, b, freq), joined ? 1 : 0);
            if (joined) extra.erase(lb);
            extra[model.label[a]] = carried;
        }
        for (int x = 0; x < n; x++) {
            int root = us_find_count(cells, x);
            int smallest = x;
            long size = 0;
            for (int y = 0; y < n; y++) {
                if (model.label[y] == model.label[x]) {
                    smallest = std::min(smallest, y);
                    size++;
                }
            }
            ASSERT_EQ(root, smallest);
            EXPECT_EQ(cells[root], -(size + extra[model.label[x]]));
            // The path is compressed: x now points at its root directly.
            if (x != root) {
                EXPECT_EQ(cells[x], root);
            }
        }
        zod_delete(cells);
    }
}

// ---------------------------------------------------------------------------
// Sorted id arrays

TEST(ZodDedup, Tables) {
    const struct {
        std::vector<Large> in;
        std::vector<Large> out;
    } cases[] = {
        {{}, {}},
        {{7}, {7}},
        {{1, 1, 2, 2, 2, 3}, {1, 2, 3}},
        {{4, 4, 4}, {4}},
        {{0, 1, 0xFFFFFFFF, 0xFFFFFFFF}, {0, 1, 0xFFFFFFFF}},
    };
    for (const auto& c : cases) {
        auto a = c.in;
        int n = dedup(a.data(), (int)a.size());
        EXPECT_EQ(std::vector<Large>(a.begin(), a.begin() + n), c.out);
    }
}

TEST(ZodDedupMerge, Tables) {
    const struct {
        std::vector<Large> in1;
        std::vector<Large> in2;
        std::vector<Large> out;
    } cases[] = {
        {{1, 3, 5}, {3, 4}, {1, 3, 4, 5}},
        {{}, {}, {}},
        {{}, {2, 2}, {2, 2}},
        {{1, 1}, {}, {1, 1}},
        {{1, 1, 2}, {1, 2, 2}, {1, 1, 2, 2}},
        {{5, 0xFFFFFFFF}, {0x80000000, 0xFFFFFFFF}, {5, 0x80000000, 0xFFFFFFFF}},
    };
    for (const auto& c : cases) {
        std::vector<Large> out(c.in1.size() + c.in2.size() + 1, 99);
        int n = dedup_merge(out.data(), (int)c.in1.size(), c.in1.data(), (int)c.in2.size(),
                            c.in2.data());
        EXPECT_EQ(std::vector<Large>(out.begin(), out.begin() + n), c.out);
    }
}

TEST(ZodDedupMerge, SetsAgainstStdSetUnion) {
    std::mt19937 rng(23);
    for (int round = 0; round < 100; round++) {
        std::set<Large> s1;
        std::set<Large> s2;
        int n1 = (int)(rng() % 50);
        int n2 = (int)(rng() % 50);
        for (int i = 0; i < n1; i++) s1.insert(rng() % 80);
        for (int i = 0; i < n2; i++) s2.insert(rng() % 80);
        std::vector<Large> a(s1.begin(), s1.end());
        std::vector<Large> b(s2.begin(), s2.end());
        std::vector<Large> want;
        std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(want));
        std::vector<Large> out(a.size() + b.size());
        int n = dedup_merge(out.data(), (int)a.size(), a.data(), (int)b.size(), b.data());
        out.resize(n);
        EXPECT_EQ(out, want);
    }
}

}  // namespace
