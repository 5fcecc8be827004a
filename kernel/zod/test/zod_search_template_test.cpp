#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_search.h"
#include "kernel/zod/zod_sort.h"

namespace {

// ---------------------------------------------------------------------------
// qsort<T>, qsort_cmp_int, cmpI

// A number that counts the `>` comparisons made on it: the C library path
// compares through qsort_cmp_int (which asks `>` first), the inline insertion
// only asks `<`.
struct Counted {
    int v;
    static int greaterCalls;
    bool operator<(const Counted& o) const { return v < o.v; }
    bool operator>(const Counted& o) const {
        greaterCalls++;
        return v > o.v;
    }
};
int Counted::greaterCalls = 0;

TEST(ZodSearchTpl, QsortSmallArraysStayInline) {
    const std::vector<std::vector<int>> inputs = {
        {}, {7}, {2, 1}, {3, 1, 2}, {4, 3, 2, 1}, {1, 1, 1, 0}, {5, 4, 3, 2, 1}, {2, 9, 2, 9, 2}};
    for (const auto& in : inputs) {
        std::vector<Counted> a;
        for (int v : in) a.push_back({v});
        Counted::greaterCalls = 0;
        EXPECT_EQ(qsort(a.data(), (VInt)a.size()), 0);
        std::vector<int> want = in;
        std::sort(want.begin(), want.end());
        for (size_t k = 0; k < a.size(); k++) EXPECT_EQ(a[k].v, want[k]);
        if (in.size() <= 4) {
            EXPECT_EQ(Counted::greaterCalls, 0) << in.size() << " elements";
        } else {
            EXPECT_GT(Counted::greaterCalls, 0) << in.size() << " elements";
        }
    }
}

TEST(ZodSearchTpl, QsortMatchesStdSort) {
    std::mt19937 rng(11);
    for (int n : {0, 1, 2, 3, 4, 5, 6, 17, 100, 1000}) {
        std::vector<int> a(n);
        std::vector<unsigned int> u(n);
        for (int k = 0; k < n; k++) {
            a[k] = (int)(rng() % 41) - 20;
            u[k] = rng();
        }
        std::vector<int> wa = a;
        std::vector<unsigned int> wu = u;
        std::sort(wa.begin(), wa.end());
        std::sort(wu.begin(), wu.end());
        qsort(a.data(), (VInt)n);
        qsort(u.data(), (VInt)n);
        EXPECT_EQ(a, wa) << n;
        EXPECT_EQ(u, wu) << n;
    }
}

int cmp_vuint_test(const VUint* a, const VUint* b) { return cmpI(*a, *b); }

TEST(ZodSearchTpl, QsortWithComparison) {
    std::vector<VUint> a = {~(VUint)0, 5, 1ull << 63, 0, 5, 42};
    std::vector<VUint> want = a;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(qsort(a.data(), (Large)a.size(), cmp_vuint_test), 0);
    EXPECT_EQ(a, want);
}

TEST(ZodSearchTpl, CompareNumbers) {
    unsigned int big = 0xFFFFFFFFu, one = 1;
    int m1 = -1, p1 = 1;
    long la = -5, lb = -5;
    double nan = std::nan(""), d1 = 1.0, d2 = 2.0;
    EXPECT_EQ(qsort_cmp_int<unsigned int>(&big, &one), 1);
    EXPECT_EQ(qsort_cmp_int<unsigned int>(&one, &big), -1);
    EXPECT_EQ(qsort_cmp_int<int>(&m1, &p1), -1);
    EXPECT_EQ(qsort_cmp_int<long>(&la, &lb), 0);
    EXPECT_EQ(qsort_cmp_int<double>(&d1, &d2), -1);
    EXPECT_EQ(qsort_cmp_int<double>(&nan, &d1), 0);
    EXPECT_EQ(qsort_cmp_int<double>(&d1, &nan), 0);
    EXPECT_EQ(cmpI<long>(3, -3), 1);
    EXPECT_EQ(cmpI<unsigned int>(1, 0xFFFFFFFFu), -1);
    EXPECT_EQ(cmpI<unsigned int>(7, 7), 0);
    EXPECT_EQ(ZodCompareFunction::cmp_generic<int>(INT_MIN, INT_MAX), -1);
    EXPECT_EQ(ZodCompareFunction::cmp_generic<int>(INT_MAX, INT_MIN), 1);
}

// ---------------------------------------------------------------------------
// qsortta and qsortsa

// Ids are positions into a key table; equal keys tie.
struct KeyTable {
    std::vector<int> keys;
    mutable long calls = 0;
};

int cmp_by_key(Large a, Large b, const KeyTable* t) {
    t->calls++;
    return cmpI(t->keys[a], t->keys[b]);
}

std::vector<Large> iota_ids(size_t n) {
    std::vector<Large> ids(n);
    std::iota(ids.begin(), ids.end(), 0u);
    return ids;
}

// Sorted by key and a permutation of the input.
void expect_sorted_permutation(const std::vector<Large>& got, std::vector<Large> in,
                               const KeyTable& t) {
    for (size_t k = 1; k < got.size(); k++)
        ASSERT_LE(t.keys[got[k - 1]], t.keys[got[k]]) << "at " << k;
    std::vector<Large> g = got;
    std::sort(g.begin(), g.end());
    std::sort(in.begin(), in.end());
    ASSERT_EQ(g, in);
}

TEST(ZodSearchTpl, QsorttaSmallSlicesReverseTies) {
    // Up to 6 elements: insertion moves each element in front of its equals,
    // which is a stable sort of the reversed input.
    std::mt19937 rng(3);
    for (int round = 0; round < 2000; round++) {
        size_t n = rng() % 7;
        KeyTable t;
        for (size_t k = 0; k < n; k++) t.keys.push_back((int)(rng() % 3));
        std::vector<Large> ids = iota_ids(n);
        std::vector<Large> want(ids.rbegin(), ids.rend());
        std::stable_sort(want.begin(), want.end(),
                         [&](Large a, Large b) { return t.keys[a] < t.keys[b]; });
        qsortta(ids.data(), (Large)n, cmp_by_key, &t);
        ASSERT_EQ(ids, want);
    }
}

TEST(ZodSearchTpl, QsorttaAllEqualTakesOnePartition) {
    for (Large n : {2u, 6u, 7u, 100u}) {
        KeyTable t;
        t.keys.assign(n, 4);
        std::vector<Large> ids = iota_ids(n);
        qsortta(ids.data(), n, cmp_by_key, &t);
        if (n <= 6) {
            std::vector<Large> rev(ids.size());
            std::iota(rev.rbegin(), rev.rend(), 0u);
            EXPECT_EQ(ids, rev);
        } else {
            // n - 1 comparisons to partition, n - 1 to skip the pivot's equals.
            EXPECT_EQ(t.calls, 2 * (long)(n - 1)) << n;
            expect_sorted_permutation(ids, iota_ids(n), t);
        }
    }
}

TEST(ZodSearchTpl, QsorttaMatchesReference) {
    std::mt19937 rng(5);
    for (int round = 0; round < 60; round++) {
        size_t n = rng() % 3000;
        int range = round % 3 == 0 ? 4 : 1000000;
        KeyTable t;
        for (size_t k = 0; k < n; k++) t.keys.push_back((int)(rng() % range));
        if (round % 10 == 1) std::sort(t.keys.begin(), t.keys.end());
        if (round % 10 == 2) std::sort(t.keys.rbegin(), t.keys.rend());
        std::vector<Large> ids = iota_ids(n);
        std::shuffle(ids.begin(), ids.end(), rng);
        std::vector<Large> in = ids;
        qsortta(ids.data(), (Large)n, cmp_by_key, &t);
        expect_sorted_permutation(ids, in, t);
    }
}

TEST(ZodSearchTpl, QsorttaThroughCompareObject) {
    struct ByValue : ZodCompareFunction {
        int cmp(Large a, Large b) const override { return cmpI(a % 10, b % 10); }
    } by_digit;
    ZodReverseCompare reversed(&by_digit);
    auto through = [](Large a, Large b, const ZodCompareFunction* f) { return f->cmp(a, b); };
    int (*fn)(Large, Large, const ZodCompareFunction*) = through;
    std::vector<Large> ids = {13, 7, 21, 99, 40, 55, 62, 18, 3, 11};
    qsortta(ids.data(), (Large)ids.size(), fn, &reversed);
    for (size_t k = 1; k < ids.size(); k++) EXPECT_GE(ids[k - 1] % 10, ids[k] % 10);
}

// A record with copy operations of its own.
struct Rec {
    int key;
    std::string tag;
};

struct RecCtx {
    long calls = 0;
};

int cmp_rec(Rec* a, Rec* b, RecCtx* ctx) {
    ctx->calls++;
    return cmpI(a->key, b->key);
}

std::vector<Rec> make_recs(const std::vector<int>& keys) {
    std::vector<Rec> r;
    for (size_t k = 0; k < keys.size(); k++)
        r.push_back({keys[k], "record number " + std::to_string(k) + " with a long tail"});
    return r;
}

void expect_recs_sorted_permutation(const std::vector<Rec>& got, const std::vector<Rec>& in) {
    for (size_t k = 1; k < got.size(); k++) ASSERT_LE(got[k - 1].key, got[k].key);
    std::vector<std::string> a, b;
    for (const Rec& r : got) a.push_back(std::to_string(r.key) + r.tag);
    for (const Rec& r : in) b.push_back(std::to_string(r.key) + r.tag);
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    ASSERT_EQ(a, b);
}

TEST(ZodSearchTpl, QsortsaSmallSlicesReverseTies) {
    std::mt19937 rng(8);
    for (int round = 0; round < 1000; round++) {
        size_t n = rng() % 7;
        std::vector<int> keys;
        for (size_t k = 0; k < n; k++) keys.push_back((int)(rng() % 3));
        std::vector<Rec> recs = make_recs(keys);
        std::vector<Rec> want(recs.rbegin(), recs.rend());
        std::stable_sort(want.begin(), want.end(),
                         [](const Rec& a, const Rec& b) { return a.key < b.key; });
        RecCtx ctx;
        qsortsa(recs.data(), (VInt)n, cmp_rec, &ctx, round % 2);
        for (size_t k = 0; k < n; k++) ASSERT_EQ(recs[k].tag, want[k].tag);
    }
}

TEST(ZodSearchTpl, QsortsaMatchesReference) {
    std::mt19937 rng(9);
    for (int round = 0; round < 40; round++) {
        size_t n = rng() % 2000;
        int range = round % 2 == 0 ? 3 : 100000;
        std::vector<int> keys;
        for (size_t k = 0; k < n; k++) keys.push_back((int)(rng() % range));
        if (round % 8 == 3) std::sort(keys.begin(), keys.end());
        std::vector<Rec> recs = make_recs(keys);
        std::vector<Rec> in = recs;
        RecCtx ctx;
        qsortsa(recs.data(), (VInt)n, cmp_rec, &ctx);
        expect_recs_sorted_permutation(recs, in);
    }
}

TEST(ZodSearchTpl, QsortsaToggleOnlyMovesTies) {
    std::mt19937 rng(10);
    std::vector<int> keys(500);
    std::iota(keys.begin(), keys.end(), -250);
    std::shuffle(keys.begin(), keys.end(), rng);
    std::vector<Rec> a = make_recs(keys), b = a;
    RecCtx ctx;
    qsortsa(a.data(), (VInt)a.size(), cmp_rec, &ctx, 0);
    qsortsa(b.data(), (VInt)b.size(), cmp_rec, &ctx, 1);
    for (size_t k = 0; k < a.size(); k++) {
        EXPECT_EQ(a[k].key, (int)k - 250);
        EXPECT_EQ(a[k].tag, b[k].tag);
    }
}

TEST(ZodSearchTpl, QsortsaAllEqualTakesOnePartition) {
    std::vector<Rec> recs = make_recs(std::vector<int>(50, 1));
    RecCtx ctx;
    qsortsa(recs.data(), (VInt)recs.size(), cmp_rec, &ctx);
    EXPECT_EQ(ctx.calls, 2 * 49);
}

// ---------------------------------------------------------------------------
// ZodSearch::qsort

struct SwapLog {
    std::vector<std::pair<VInt, VInt>> calls;
};

void log_swap(VInt a, VInt b, void* arg) {
    static_cast<SwapLog*>(arg)->calls.push_back({a, b});
}

TEST(ZodSearchTpl, SearchQsortTwoElements) {
    long a[] = {5, 3};
    SwapLog log;
    ZodSearch::qsort(a, 2, 10, log_swap, &log);
    EXPECT_EQ(a[0], 3);
    EXPECT_EQ(a[1], 5);
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0], std::make_pair((VInt)10, (VInt)11));

    long b[] = {3, 3};
    SwapLog none;
    ZodSearch::qsort(b, 2, 0, log_swap, &none);
    EXPECT_TRUE(none.calls.empty());
}

TEST(ZodSearchTpl, QsortMovesCompanionValuesWithKeys) {
    unsigned int keys[] = {3, 1, 2};
    const char* names[] = {"a", "b", "c"};
    ZodSearch::qsort(keys, 3, 0, ZodSearch::lswap<const char*>, names);
    EXPECT_EQ(keys[0], 1u);
    EXPECT_EQ(keys[1], 2u);
    EXPECT_EQ(keys[2], 3u);
    EXPECT_STREQ(names[0], "b");
    EXPECT_STREQ(names[1], "c");
    EXPECT_STREQ(names[2], "a");
}

// The companion of a slice starting at `base` in a longer array.
struct Companion {
    std::vector<VInt> pos;
    VInt lo, hi;
    bool outside = false;
};

void companion_swap(VInt a, VInt b, void* arg) {
    Companion* c = static_cast<Companion*>(arg);
    if (a < c->lo || a >= c->hi || b < c->lo || b >= c->hi) {
        c->outside = true;
        return;
    }
    std::swap(c->pos[a], c->pos[b]);
}

template <class T>
void check_parallel_sort(std::vector<T> keys, VInt off) {
    const std::vector<T> orig = keys;
    Companion comp;
    VInt n = (VInt)keys.size();
    comp.pos.resize((size_t)(off + n));
    std::iota(comp.pos.begin() + off, comp.pos.end(), (VInt)0);
    comp.lo = off;
    comp.hi = off + n;
    ZodSearch::qsort(keys.data(), n, off, companion_swap, &comp);
    ASSERT_FALSE(comp.outside);
    std::vector<T> want = orig;
    std::sort(want.begin(), want.end());
    ASSERT_EQ(keys, want);
    std::vector<bool> seen((size_t)n, false);
    for (VInt k = 0; k < n; k++) {
        VInt from = comp.pos[(size_t)(off + k)];
        ASSERT_GE(from, 0);
        ASSERT_LT(from, n);
        ASSERT_FALSE(seen[(size_t)from]);
        seen[(size_t)from] = true;
        ASSERT_EQ(orig[(size_t)from], keys[(size_t)k]) << "companion of position " << k;
    }
}

TEST(ZodSearchTpl, SearchQsortPermutesCompanionAlike) {
    std::mt19937 rng(21);
    for (int round = 0; round < 200; round++) {
        size_t n = round < 40 ? (size_t)round : rng() % 5000;
        static const int kRanges[] = {2, 3, 17, 1000000};
        int range = kRanges[round % 4];
        std::vector<long> keys(n);
        for (auto& k : keys) k = (long)(rng() % range) - range / 2;
        if (round % 13 == 5) std::sort(keys.begin(), keys.end());
        if (round % 13 == 6) std::sort(keys.rbegin(), keys.rend());
        check_parallel_sort(keys, round % 3 == 0 ? 0 : 7);
        std::vector<unsigned int> ukeys(n);
        for (auto& k : ukeys) k = (unsigned int)rng() % (unsigned int)range;
        check_parallel_sort(ukeys, 3);
    }
}

TEST(ZodSearchTpl, SearchQsortNegatedKeysGiveDescendingOrder) {
    std::vector<long> keys = {4, 9, 1, 9, 0, 7, 3, 3, 8};
    std::vector<long> neg;
    for (long k : keys) neg.push_back(-k);
    std::vector<Large> from(keys.size());
    std::iota(from.begin(), from.end(), 0u);
    ZodSearch::qsort(neg.data(), (VInt)neg.size(), 0, ZodSearch::lswap<Large>, from.data());
    for (size_t k = 0; k < keys.size(); k++) {
        EXPECT_EQ(keys[from[k]], -neg[k]);
        if (k > 0) {
            EXPECT_GE(keys[from[k - 1]], keys[from[k]]);
        }
    }
}

TEST(ZodSearchTpl, SearchQsortLargeUniformArraysStayShallow) {
    // Equal, sorted and two-valued arrays: no deep recursion, no quadratic
    // blow-up in the swap count.
    const VInt n = 200000;
    std::vector<std::vector<long>> inputs(3, std::vector<long>(n));
    for (VInt k = 0; k < n; k++) {
        inputs[0][k] = 5;
        inputs[1][k] = k;
        inputs[2][k] = k % 2;
    }
    for (auto& keys : inputs) {
        std::vector<Large> comp(n);
        std::iota(comp.begin(), comp.end(), 0u);
        std::vector<long> orig = keys;
        ZodSearch::qsort(keys.data(), n, 0, ZodSearch::lswap<Large>, comp.data());
        ASSERT_TRUE(std::is_sorted(keys.begin(), keys.end()));
        for (VInt k = 0; k < n; k++) ASSERT_EQ(orig[comp[k]], keys[k]);
    }
}

// ---------------------------------------------------------------------------
// mergesort_internal

struct Cand {
    int key;
    char label[6];
};

int cmp_cand(const Cand* a, const Cand* b) { return cmpI(a->key, b->key); }

TEST(ZodSearchTpl, MergesortKeepsEqualKeysInOrder) {
    Cand a[] = {{2, "2"}, {1, "1"}, {2, "2'"}, {1, "1'"}};
    Cand scratch[4];
    EXPECT_EQ(mergesort_internal(a, 0, 4, cmp_cand, scratch), 0);
    const char* want[] = {"1", "1'", "2", "2'"};
    for (int k = 0; k < 4; k++) EXPECT_STREQ(a[k].label, want[k]);
}

TEST(ZodSearchTpl, MergesortMatchesStableSortOnASubrange) {
    std::mt19937 rng(33);
    for (int round = 0; round < 300; round++) {
        int n = (int)(rng() % 400);
        std::vector<Cand> a(n);
        for (int k = 0; k < n; k++) {
            a[k].key = (int)(rng() % (round % 2 ? 5 : 1000));
            snprintf(a[k].label, sizeof a[k].label, "%d", k);
        }
        int from = n == 0 ? 0 : (int)(rng() % (n + 1));
        int to = from + (n == from ? 0 : (int)(rng() % (n - from + 1)));
        std::vector<Cand> want = a;
        std::stable_sort(want.begin() + from, want.begin() + to,
                         [](const Cand& x, const Cand& y) { return x.key < y.key; });
        std::vector<Cand> scratch(n + 1);
        mergesort_internal(a.data(), from, to, cmp_cand, scratch.data());
        for (int k = 0; k < n; k++) {
            ASSERT_EQ(a[k].key, want[k].key);
            ASSERT_STREQ(a[k].label, want[k].label);
        }
    }
}

// ---------------------------------------------------------------------------
// Compare objects

// Compares ids through a table and counts its calls.
struct TableCompare : ZodCompareFunction {
    std::vector<int> keys;
    mutable int calls = 0;
    explicit TableCompare(std::vector<int> k) : keys(std::move(k)) {}
    int cmp(Large a, Large b) const override {
        calls++;
        return cmpI(keys[a], keys[b]);
    }
};

struct Fixed : ZodCompareFunction {
    int answer;
    explicit Fixed(int a) : answer(a) {}
    int cmp(Large, Large) const override { return answer; }
};

TEST(ZodCompare, ReverseNegates) {
    TableCompare base({10, 20, 20});
    ZodReverseCompare rev(&base);
    EXPECT_EQ(rev.cmp(0, 1), 1);
    EXPECT_EQ(rev.cmp(1, 0), -1);
    EXPECT_EQ(rev.cmp(1, 2), 0);
    Fixed lowest(INT_MIN), seven(7);
    EXPECT_GT(ZodReverseCompare(&lowest).cmp(0, 0), 0);
    EXPECT_EQ(ZodReverseCompare(&seven).cmp(0, 0), -7);
}

TEST(ZodCompare, MultiTakesFirstDecidingDelegate) {
    // ids 0..3: main keys and incremental keys.
    TableCompare main_key({1, 2, 1, 1});
    TableCompare inc_key({5, 0, 9, 5});
    ZodCompareFunction* delegates[] = {&main_key, &inc_key};
    ZodMultiCompare multi(delegates, 2);

    EXPECT_EQ(multi.cmp(0, 1), -1);
    EXPECT_EQ(inc_key.calls, 0) << "the main key decided";
    EXPECT_EQ(multi.cmp(0, 2), -1);
    EXPECT_EQ(multi.cmp(2, 0), 1);
    EXPECT_EQ(multi.cmp(0, 3), 0);
    EXPECT_EQ(inc_key.calls, 3);

    ZodMultiCompare empty(nullptr, 0);
    ZodReverseCompare rev_empty(&empty);
    for (Large a = 0; a < 3; a++)
        for (Large b = 0; b < 3; b++) {
            EXPECT_EQ(empty.cmp(a, b), 0);
            EXPECT_EQ(rev_empty.cmp(a, b), 0);
        }
}

int key_from_table(Large id, void* arg) { return (*static_cast<std::vector<int>*>(arg))[id]; }

TEST(ZodCompare, KeyWrapperSortsMissingKeysLast) {
    std::vector<int> keys = {7, -1, 3, INT_MAX, -5, 3};
    SortKey key{key_from_table, &keys, INT_MAX};
    ZodKeyWrapperCompare kw(&key);
    const struct {
        Large a, b;
        int want;
    } cases[] = {
        {0, 2, 1}, {2, 0, -1}, {2, 5, 0}, {1, 0, 1}, {0, 1, -1},
        {1, 4, 0}, {1, 3, 0},  {3, 0, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(kw.cmp(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(ZodCompare, RecordSortChainOnAnOwner) {
    // Ascending by a main key, descending by a second key, as record sorting
    // builds it; all objects live on one owner.
    std::mt19937 rng(44);
    const Large n = 500;
    std::vector<int> k1(n), k2(n);
    for (Large i = 0; i < n; i++) {
        k1[i] = (int)(rng() % 10) - 2;  // some ids without a main key
        k2[i] = (int)(rng() % 50);
    }
    SortKey s1{key_from_table, &k1, 10}, s2{key_from_table, &k2, 50};
    ZodAttach at;
    ZodCompareFunction** delegates = (ZodCompareFunction**)at.alloc(2 * sizeof(void*));
    delegates[0] = new (&at) ZodKeyWrapperCompare(&s1);
    delegates[1] = new (&at) ZodReverseCompare(new (&at) ZodKeyWrapperCompare(&s2));
    ZodCompareFunction* order = new (&at) ZodMultiCompare(delegates, 2);

    std::vector<Large> ids = iota_ids(n);
    std::shuffle(ids.begin(), ids.end(), rng);
    int (*through)(Large, Large, const ZodCompareFunction*) =
        [](Large a, Large b, const ZodCompareFunction* f) { return f->cmp(a, b); };
    qsortta(ids.data(), n, through, order);

    auto main_of = [&](Large id) { return k1[id] < 0 ? INT_MAX : k1[id]; };
    for (Large i = 1; i < n; i++) {
        Large a = ids[i - 1], b = ids[i];
        ASSERT_LE(main_of(a), main_of(b));
        if (main_of(a) == main_of(b)) {
            ASSERT_GE(k2[a], k2[b]);
        }
    }
}

}  // namespace
