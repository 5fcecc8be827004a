// The B-trees: BTree and BMap checked against std::map / std::set under random
// operations, node shapes around splits, walks, freeing walks and iterators in
// both directions.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/zod/zod_btree.h"

namespace {

// Invariants of a subtree: keys strictly ascend in every node; an inner
// entry's key is not above its child's keys, which all order below the next
// entry's key; leaves at one depth; 500 to 1,000 entries in every node but the
// root, at least 2 in an inner root.
template <class K, class V, class Cmp>
class TreeCheck {
public:
    explicit TreeCheck(Cmp cmp) : cmp_(cmp) {}

    ::testing::AssertionResult operator()(const BSet<K, V>* root, int expected_size) {
        err_.clear();
        leafDepth_ = -1;
        count_ = 0;
        K lo{}, hi{};
        visit(root, true, 0, &lo, &hi);
        if (err_.empty() && count_ != expected_size)
            err_ = "size " + std::to_string(count_) + " instead of " + std::to_string(expected_size);
        if (err_.empty() && root->size() != expected_size)
            err_ = "size() answers " + std::to_string(root->size());
        if (!err_.empty())
            return ::testing::AssertionFailure() << err_;
        return ::testing::AssertionSuccess();
    }
    int depth() const { return leafDepth_ + 1; }

private:
    void visit(const BSet<K, V>* n, bool root, int depth, K* lo, K* hi) {
        if (!err_.empty())
            return;
        if (n->numMaps < (root ? (n->isLeaf ? 1 : 2) : 500) || n->numMaps > 1000) {
            err_ = "node of " + std::to_string(n->numMaps) + " entries at depth " + std::to_string(depth);
            return;
        }
        for (int i = 1; i < n->numMaps; ++i)
            if (cmp_(n->firstMap[i - 1].key, n->firstMap[i].key) >= 0) {
                err_ = "keys out of order in a node at depth " + std::to_string(depth);
                return;
            }
        *lo = n->firstMap[0].key;
        *hi = n->firstMap[n->numMaps - 1].key;
        if (n->isLeaf) {
            count_ += n->numMaps;
            if (leafDepth_ < 0)
                leafDepth_ = depth;
            else if (leafDepth_ != depth)
                err_ = "leaves at depths " + std::to_string(leafDepth_) + " and " + std::to_string(depth);
            return;
        }
        for (int i = 0; i < n->numMaps; ++i) {
            K clo{}, chi{};
            visit(n->firstMap[i].next, false, depth + 1, &clo, &chi);
            if (!err_.empty())
                return;
            if (cmp_(n->firstMap[i].key, clo) > 0)
                err_ = "entry key above its child's keys at depth " + std::to_string(depth);
            else if (i + 1 < n->numMaps && cmp_(chi, n->firstMap[i + 1].key) >= 0)
                err_ = "child's keys reach the next entry at depth " + std::to_string(depth);
            if (i + 1 == n->numMaps)
                *hi = chi;
        }
    }

    Cmp cmp_;
    std::string err_;
    int leafDepth_ = -1;
    int count_ = 0;
};

int cmp_long(long a, long b) { return a > b ? 1 : (a < b ? -1 : 0); }
typedef TreeCheck<VInt, long, int (*)(long, long)> MapCheck;

template <class It>
std::vector<VInt> forward_keys(It it) {
    std::vector<VInt> keys;
    for (; it.more(); it.next())
        keys.push_back(it.key());
    return keys;
}
template <class It>
std::vector<VInt> backward_keys(It it) {
    std::vector<VInt> keys;
    for (; it.more(); it.prev())
        keys.push_back(it.key());
    return keys;
}

// ---------------------------------------------------------------- BTree

typedef BTree<long, long> LongTree;
std::function<int(long, long)> long_order = cmp_long;

TEST(ZodBTree, NewTreeHoldsOnlyTheMinimum) {
    LongTree tree(&long_order, -1000);
    EXPECT_EQ(tree.size(), 1);
    long* slot = tree.search(-1000);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(*slot, 0);
    EXPECT_EQ(tree.insert(-1000), slot);
    EXPECT_EQ(tree.search(5), nullptr);
    EXPECT_EQ(tree.size(), 1);
}

TEST(ZodBTree, PresentKeyKeepsItsSlotAndValue) {
    LongTree tree(&long_order, 0);
    long* slot = tree.insert(42);
    EXPECT_EQ(*slot, 0);
    *slot = 7;
    EXPECT_EQ(tree.insert(42), slot);
    EXPECT_EQ(tree[42], 7);
    EXPECT_EQ(tree.size(), 2);
}

// A root of 1,000 entries splits into halves of 500; the new key makes one of
// them 501.
TEST(ZodBTree, FullLeafRootSplitsInHalves) {
    struct Case {
        long newKey;
        int lowCount, highCount;
    };
    for (Case c : {Case{5000, 500, 501}, Case{15, 501, 500}, Case{999, 501, 500}, Case{1001, 500, 501}}) {
        SCOPED_TRACE(c.newKey);
        LongTree tree(&long_order, 0);
        for (long k = 1; k <= 999; ++k)
            tree.insert(2 * k);
        ASSERT_TRUE(tree.rootSet->isLeaf);
        ASSERT_EQ(tree.rootSet->numMaps, 1000);
        *tree.insert(c.newKey) = 1;
        BSet<long, long>* root = tree.rootSet;
        ASSERT_FALSE(root->isLeaf);
        ASSERT_EQ(root->numMaps, 2);
        EXPECT_EQ(root->firstMap[0].next->numMaps, c.lowCount);
        EXPECT_EQ(root->firstMap[1].next->numMaps, c.highCount);
        EXPECT_EQ(root->firstMap[0].key, 0);
        EXPECT_EQ(root->firstMap[1].key, root->firstMap[1].next->firstMap[0].key);
        TreeCheck<long, long, int (*)(long, long)> check(cmp_long);
        EXPECT_TRUE(check(root, 1001));
        for (long k = 0; k <= 999; ++k)
            ASSERT_NE(tree.search(2 * k), nullptr) << 2 * k;
        EXPECT_EQ(*tree.search(c.newKey), 1);
        long last = -1;
        tree.action([&](long k, long*) {
            EXPECT_GT(k, last);
            last = k;
            return 0L;
        });
    }
}

TEST(ZodBTree, KeyBelowTheMinimumLowersTheFirstKeys) {
    LongTree tree(&long_order, 0);
    for (long k = 1; k <= 3000; ++k)
        tree.insert(k);
    ASSERT_FALSE(tree.rootSet->isLeaf);
    *tree.insert(-5) = 9;
    EXPECT_EQ(tree.rootSet->firstMap[0].key, -5);
    EXPECT_EQ(tree.rootSet->firstMap[0].next->firstMap[0].key, -5);
    EXPECT_EQ(*tree.search(-5), 9);
    EXPECT_EQ(tree.size(), 3002);
    LongTree::Iter it(&tree, 0);
    EXPECT_EQ(it.key(), -5);
    it.next();
    EXPECT_EQ(it.key(), 0);
}

TEST(ZodBTree, RemoveResetsToTheMinimum) {
    LongTree tree(&long_order, 0);
    for (long k = 1; k <= 2500; ++k)
        *tree.insert(k) = k;
    EXPECT_EQ(tree.remove(), 0);
    EXPECT_EQ(tree.size(), 1);
    EXPECT_TRUE(tree.rootSet->isLeaf);
    EXPECT_EQ(*tree.search(0), 0);
    EXPECT_EQ(tree.search(7), nullptr);
    for (long k = 1; k <= 1500; ++k)
        tree.insert(k);
    TreeCheck<long, long, int (*)(long, long)> check(cmp_long);
    EXPECT_TRUE(check(tree.rootSet, 1501));
}

// The freeing walk sees the last leaf first, each leaf in ascending order,
// the minimum entry included; the tree is then back to its minimum.
TEST(ZodBTree, FreeingWalkGoesFromTheLastLeaf) {
    LongTree tree(&long_order, 0);
    for (long k = 1; k <= 1000; ++k)
        tree.insert(k);
    ASSERT_EQ(tree.rootSet->numMaps, 2);
    long split = tree.rootSet->firstMap[1].key;
    std::vector<long> seen;
    VInt sum = tree.remove([&](long k, long*) {
        seen.push_back(k);
        return -1L;
    });
    EXPECT_EQ(sum, -1001);
    std::vector<long> want;
    for (long k = split; k <= 1000; ++k)
        want.push_back(k);
    for (long k = 0; k < split; ++k)
        want.push_back(k);
    EXPECT_EQ(seen, want);
    EXPECT_EQ(tree.size(), 1);
}

TEST(ZodBTree, EmptyComparisonThrows) {
    std::function<int(long, long)> none;
    LongTree tree(&none, 0);
    EXPECT_THROW(tree.insert(3), std::bad_function_call);
    EXPECT_EQ(tree.size(), 1);
}

// Object keys ordered by the owner's comparison, the users' iterator idiom
// (next before reading passes over the minimum).
TEST(ZodBTree, PointerKeysMatchModel) {
    std::mt19937 rng(7);
    std::vector<std::string> words;
    for (int i = 0; i < 6000; ++i) {
        std::string w;
        for (int n = 1 + rng() % 6; n > 0; --n)
            w += static_cast<char>('a' + rng() % 5);
        words.push_back(w);
    }
    std::string empty;
    std::function<int(const std::string*, const std::string*)> order = [](const std::string* a,
                                                                            const std::string* b) {
        return a->compare(*b);
    };
    BTree<const std::string*, const std::string*> tree(&order, &empty);
    std::map<std::string, const std::string*> model;
    for (const std::string& w : words) {
        const std::string** slot = tree.insert(&w);
        auto [pos, added] = model.emplace(w, &w);
        ASSERT_EQ(*slot == nullptr, added) << w;
        if (added)
            *slot = &w;
        ASSERT_EQ(*slot, pos->second);
    }
    EXPECT_EQ(tree.size(), static_cast<int>(model.size()) + 1);
    TreeCheck<const std::string*, const std::string*, decltype(order)> check(order);
    EXPECT_TRUE(check(tree.rootSet, tree.size()));
    decltype(tree)::Iter it(&tree, 0);
    auto m = model.begin();
    while (it.next()) {
        ASSERT_NE(m, model.end());
        EXPECT_EQ(*it.key(), m->first);
        EXPECT_EQ(it.value(), m->second);
        ++m;
    }
    EXPECT_EQ(m, model.end());
    std::string absent = "zzzzzzz";
    EXPECT_EQ(tree.search(&absent), nullptr);
}

TEST(ZodBTree, DoubleKeysFromMinusInfinity) {
    std::function<int(double, double)> order = [](double a, double b) { return a > b ? 1 : (a < b ? -1 : 0); };
    BTree<double, long*> tree(&order, -std::numeric_limits<double>::infinity());
    for (double d : {2.5, -1e300, 0.0, 7.25})
        tree.insert(d);
    std::vector<double> seen;
    tree.back([&](double k, long** v) {
        EXPECT_EQ(*v, nullptr);
        seen.push_back(k);
        return 1L;
    });
    EXPECT_EQ(seen, (std::vector<double>{7.25, 2.5, 0.0, -1e300, -std::numeric_limits<double>::infinity()}));
}

// ---------------------------------------------------------------- BMap

TEST(ZodBMap, EmptyMapHasNoRoot) {
    BMap<long> map;
    EXPECT_EQ(map.rootSet, nullptr);
    EXPECT_EQ(map.search(1), nullptr);
    EXPECT_EQ(map.size(), 0);
    EXPECT_EQ(map.action([](VInt, long*) { return 1L; }), 0);
    BMap<long>::Iter it(&map, 0);
    EXPECT_FALSE(it.more());
    EXPECT_EQ(it.next(), 0);
    EXPECT_EQ(it.prev(), 0);
    EXPECT_EQ(it.key(), 0);
    long* slot = map.insert(-3);
    ASSERT_NE(map.rootSet, nullptr);
    EXPECT_TRUE(map.rootSet->isLeaf);
    EXPECT_EQ(map.rootSet->numMaps, 1);
    EXPECT_EQ(*slot, 0);
    EXPECT_EQ(map.search(-3), slot);
    map.remove();
    EXPECT_EQ(map.rootSet, nullptr);
    EXPECT_EQ(map.size(), 0);
}

TEST(ZodBMap, AscendingThousandAndOne) {
    BMap<long> map;
    for (VInt k = 0; k < 1001; ++k)
        map[k] = k * 10;
    ASSERT_FALSE(map.rootSet->isLeaf);
    ASSERT_EQ(map.rootSet->numMaps, 2);
    EXPECT_EQ(map.rootSet->firstMap[0].next->numMaps, 500);
    EXPECT_EQ(map.rootSet->firstMap[1].next->numMaps, 501);
    EXPECT_EQ(map.size(), 1001);
    std::vector<VInt> up, down;
    map.action([&](VInt k, long* v) {
        EXPECT_EQ(*v, k * 10);
        up.push_back(k);
        return 0L;
    });
    map.back([&](VInt k, long*) {
        down.push_back(k);
        return 0L;
    });
    ASSERT_EQ(up.size(), 1001u);
    for (VInt k = 0; k < 1001; ++k) {
        EXPECT_EQ(up[k], k);
        EXPECT_EQ(down[k], 1000 - k);
    }
}

TEST(ZodBMap, WalksSumEveryResult) {
    BMap<long> map;
    for (VInt k : {3, -2, 1, 2})
        map.insert(k);
    std::vector<VInt> seen;
    EXPECT_EQ(map.action([&](VInt k, long*) {
        seen.push_back(k);
        return static_cast<long>(k);
    }),
              4);
    EXPECT_EQ(seen, (std::vector<VInt>{-2, 1, 2, 3}));
    seen.clear();
    EXPECT_EQ(map.back([&](VInt k, long*) {
        seen.push_back(k);
        return -1L;
    }),
              -4);
    EXPECT_EQ(seen, (std::vector<VInt>{3, 2, 1, -2}));
    map.action([](VInt k, long* v) {
        *v = k * k;
        return 0L;
    });
    EXPECT_EQ(*map.search(-2), 4);
}

// One callback serves the whole walk, so its state carries from leaf to leaf.
TEST(ZodBMap, StatefulCallbackKeepsItsState) {
    BMap<long> map;
    for (VInt k = 0; k < 5000; ++k)
        map.insert(k);
    ASSERT_FALSE(map.rootSet->isLeaf);
    EXPECT_EQ(map.action([n = 0L](VInt, long* v) mutable {
        *v = n;
        return n++;
    }),
              4999L * 5000 / 2);
    EXPECT_EQ(*map.search(4999), 4999);
}

TEST(ZodBMap, FreeingWalkEmptiesTheMap) {
    BMap<long> map;
    for (VInt k = 0; k < 3000; ++k)
        map.insert(k);
    long count = 0;
    EXPECT_EQ(map.remove([&](VInt, long*) { return ++count, 2L; }), 6000);
    EXPECT_EQ(count, 3000);
    EXPECT_EQ(map.rootSet, nullptr);
    map.insert(1);
    EXPECT_EQ(map.size(), 1);
}

TEST(ZodBMap, IteratorStopsAtBothEnds) {
    BMap<long> map;
    for (VInt k = 1; k <= 2500; ++k)
        map.insert(k);
    BMap<long>::Iter it(&map, 1);
    EXPECT_EQ(it.key(), 2500);
    EXPECT_EQ(it.next(), 0);
    EXPECT_FALSE(it.more());
    EXPECT_EQ(it.next(), 0);
    EXPECT_EQ(it.prev(), 1);
    EXPECT_EQ(it.item(), 2500);
    it.rewind();
    EXPECT_EQ(it.key(), 1);
    EXPECT_EQ(it.prev(), 0);
    EXPECT_FALSE(it.more());
    EXPECT_EQ(it.key(), 0);
    EXPECT_EQ(it.next(), 1);
    EXPECT_EQ(it.key(), 1);
    it.info() = 77;
    EXPECT_EQ(*map.search(1), 77);
    // Across leaf boundaries and back.
    for (int i = 0; i < 1700; ++i)
        ASSERT_EQ(it.next(), 1);
    EXPECT_EQ(it.key(), 1701);
    for (int i = 0; i < 1200; ++i)
        ASSERT_EQ(it.prev(), 1);
    EXPECT_EQ(it.key(), 501);
}

// Random insertions, stored values and lookups against std::map, with the
// invariants, walks and both iteration directions checked along the way.
TEST(ZodBMap, RandomOperationsMatchModel) {
    std::mt19937_64 rng(1234);
    BMap<long> map;
    std::map<VInt, long> model;
    MapCheck check(cmp_long);
    const VInt span = 60000;
    for (int step = 1; step <= 40000; ++step) {
        VInt key = static_cast<VInt>(rng() % (2 * span)) - span;
        if (rng() % 4 == 0) {
            long* slot = map.search(key);
            auto m = model.find(key);
            ASSERT_EQ(slot == nullptr, m == model.end()) << key;
            if (slot != nullptr) {
                ASSERT_EQ(*slot, m->second);
            }
            continue;
        }
        long* slot = map.insert(key);
        auto [m, added] = model.emplace(key, static_cast<long>(step));
        ASSERT_EQ(*slot == 0, added) << key;
        if (added)
            *slot = step;
        if (step % 5000 == 0) {
            ASSERT_TRUE(check(map.rootSet, static_cast<int>(model.size())));
            std::vector<VInt> want;
            for (auto& kv : model)
                want.push_back(kv.first);
            ASSERT_EQ(forward_keys(BMap<long>::Iter(&map, 0)), want);
            std::vector<VInt> rev(want.rbegin(), want.rend());
            ASSERT_EQ(backward_keys(BMap<long>::Iter(&map, 1)), rev);
            auto mi = model.begin();
            map.action([&](VInt k, long* v) {
                EXPECT_EQ(k, mi->first);
                EXPECT_EQ(*v, mi->second);
                ++mi;
                return 0L;
            });
        }
    }
    EXPECT_GE(check.depth(), 2);
}

// Enough keys for a root of inner nodes: interleaved ascending runs split
// inner nodes on both sides of their middle; a key below all lowers the first
// key at every level.
TEST(ZodBMap, ThreeLevelsMatchModel) {
    const VInt runs = 4;
    const VInt perRun = 160000;
    BMap<long> map;
    std::set<VInt> model;
    for (VInt i = 0; i < perRun; ++i)
        for (VInt r = 0; r < runs; ++r) {
            VInt key = r * 10000000 + 3 * i;
            *map.insert(key) = key + 1;
            model.insert(key);
        }
    MapCheck check(cmp_long);
    ASSERT_TRUE(check(map.rootSet, static_cast<int>(model.size())));
    EXPECT_EQ(check.depth(), 3);
    *map.insert(-1) = 0;
    model.insert(-1);
    for (BSet<VInt, long>* n = map.rootSet;; n = n->firstMap[0].next) {
        EXPECT_EQ(n->firstMap[0].key, -1);
        if (n->isLeaf)
            break;
    }
    ASSERT_TRUE(check(map.rootSet, static_cast<int>(model.size())));
    for (VInt key : model)
        ASSERT_NE(map.search(key), nullptr) << key;
    EXPECT_EQ(map.search(2), nullptr);
    EXPECT_EQ(map.search(40000000), nullptr);
    std::vector<VInt> want(model.begin(), model.end());
    EXPECT_EQ(forward_keys(BMap<long>::Iter(&map, 0)), want);
    std::vector<VInt> rev(want.rbegin(), want.rend());
    EXPECT_EQ(backward_keys(BMap<long>::Iter(&map, 1)), rev);
}

// A full inner root splits like a leaf: the new child entry joins the lower
// half when the splitting child lies there, else the upper half.
TEST(ZodBMap, FullInnerRootSplitsOnEitherSide) {
    for (bool lowerSide : {false, true}) {
        SCOPED_TRACE(lowerSide);
        BMap<long> map;
        std::set<VInt> model;
        auto add = [&](VInt key) {
            map.insert(key);
            model.insert(key);
        };
        auto deep = [&] { return !map.rootSet->isLeaf && !map.rootSet->firstMap[0].next->isLeaf; };
        VInt sparse = 1;
        if (lowerSide) {
            // Every fourth key until the root has 999 children, then the keys
            // between them from the start, until a first leaf splits twice.
            while (map.rootSet == nullptr || map.rootSet->isLeaf || map.rootSet->numMaps < 999)
                add(sparse += 4);
            for (VInt dense = 0; !deep(); ++dense)
                if (dense % 4 != 1)
                    add(dense);
        } else {
            while (map.rootSet == nullptr || !deep())
                add(sparse += 4);
        }
        BSet<VInt, long>* root = map.rootSet;
        ASSERT_EQ(root->numMaps, 2);
        EXPECT_EQ(root->firstMap[0].next->numMaps, lowerSide ? 501 : 500);
        EXPECT_EQ(root->firstMap[1].next->numMaps, lowerSide ? 500 : 501);
        MapCheck check(cmp_long);
        ASSERT_TRUE(check(root, static_cast<int>(model.size())));
        EXPECT_EQ(check.depth(), 3);
        std::vector<VInt> want(model.begin(), model.end());
        EXPECT_EQ(forward_keys(BMap<long>::Iter(&map, 0)), want);
    }
}

}  // namespace
