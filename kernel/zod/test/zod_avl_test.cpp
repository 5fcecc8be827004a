// The tree containers: AVLTree, AVLMap, AVLSet, AvlIntSet checked against
// std::map / std::set under random operations, and on empty containers and
// single elements.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/zod/test/zod_avl_check.h"
#include "kernel/zod/zod_avl.h"

namespace {

int cmp_calls = 0;
int counting_cmp(VInt a, VInt b) {
    ++cmp_calls;
    return avl_cmp_vint(a, b);
}

// The tree holds exactly the model's entries, in order, each in the node it
// got when it was inserted.
template <class Node, class Model, class Where>
::testing::AssertionResult same_entries(const Node* root, const Model& model, const Where& where) {
    std::vector<const Node*> nodes;
    std::function<void(const Node*)> collect = [&](const Node* n) {
        if (n == nullptr)
            return;
        collect(n->down);
        nodes.push_back(n);
        collect(n->up);
    };
    collect(root);
    if (nodes.size() != model.size())
        return ::testing::AssertionFailure() << nodes.size() << " nodes, model " << model.size();
    auto w = where.begin();
    size_t i = 0;
    for (auto& [k, v] : model) {
        const Node* n = nodes[i++];
        if (n->avlKey != k || !(n->avlValue == v))
            return ::testing::AssertionFailure() << "entry " << k << " differs";
        if (w == where.end() || w->first != k || w->second != n)
            return ::testing::AssertionFailure() << "node of " << k << " moved";
        ++w;
    }
    return ::testing::AssertionSuccess();
}

typedef std::vector<std::pair<VInt, int>> Pairs;

// ---------------------------------------------------------------- AVLTree

typedef AVLTree<VInt, int> IntTree;

TEST(ZodAvlTree, RandomOperationsMatchModel) {
    std::mt19937 rng(2024);
    IntTree tree(avl_cmp_vint, -7);
    std::map<VInt, int> model;
    std::map<VInt, const IntTree::Node*> where;
    for (int phase = 0; phase < 3; ++phase) {
        unsigned grow = phase == 0 ? 70 : (phase == 1 ? 45 : 15);
        for (int step = 0; step < 5000; ++step) {
            VInt k = static_cast<VInt>(rng() % 1500) - 750;
            unsigned r = rng() % 100;
            if (r < grow) {
                int v = static_cast<int>(rng() % 1000);
                tree[k] = v;
                model[k] = v;
                where.emplace(k, tree.selectNode);
                ASSERT_EQ(tree.selectNode->avlKey, k);
                ASSERT_EQ(tree(k), v);
            } else if (r < grow + 20) {
                bool present = model.count(k) != 0;
                int rc = r % 2 ? tree.erase(k) : tree.del(tree.search(k));
                ASSERT_EQ(rc, present ? 0 : -1);
                ASSERT_EQ(tree.selectNode, nullptr);
                model.erase(k);
                where.erase(k);
            } else if (r < grow + 25) {
                auto it = model.find(k);
                ASSERT_EQ(tree(k), it == model.end() ? -7 : it->second);
                ASSERT_EQ(tree.contains(k), it != model.end());
                ASSERT_EQ(tree.selectNode, it == model.end() ? nullptr : where[k]);
            } else if (r < grow + 27) {
                Pairs up, down;
                int s1 = tree.for_each([&up](VInt key, int v) {
                    up.emplace_back(key, v);
                    return 1;
                });
                int s2 = tree.back([&down](VInt key, int v) {
                    down.emplace_back(key, v);
                    return 1;
                });
                ASSERT_EQ(s1, static_cast<int>(model.size()));
                ASSERT_EQ(s2, static_cast<int>(model.size()));
                ASSERT_EQ(up, Pairs(model.begin(), model.end()));
                ASSERT_EQ(down, Pairs(model.rbegin(), model.rend()));
            } else if (r < grow + 28) {
                tree.for_each([](VInt, int& v) {
                    v += 3;
                    return 0;
                });
                for (auto& e : model)
                    e.second += 3;
            } else {
                VInt lo = tree.min_key(9999), hi = tree.max_key(-9999);
                ASSERT_EQ(lo, model.empty() ? 9999 : model.begin()->first);
                ASSERT_EQ(hi, model.empty() ? -9999 : model.rbegin()->first);
            }
            ASSERT_EQ(tree.num_elements(), static_cast<int>(model.size()));
            ASSERT_TRUE(avl_check::valid(tree.rootNode, avl_cmp_vint, static_cast<long>(model.size())));
            ASSERT_TRUE(same_entries(tree.rootNode, model, where));
        }
    }
    tree.remove();
    EXPECT_TRUE(tree.empty());
    EXPECT_EQ(tree.rootNode, nullptr);
}

TEST(ZodAvlTree, LookupOfAbsentKeyInsertsNothing) {
    IntTree tree(avl_cmp_vint, -1);
    tree[5] = 50;
    EXPECT_EQ(tree(6), -1);
    EXPECT_EQ(tree.num_elements(), 1);
    EXPECT_EQ(tree.selectNode, nullptr);
    EXPECT_EQ(tree[6], -1);  // a new entry with the default value
    EXPECT_EQ(tree.num_elements(), 2);
}

TEST(ZodAvlTree, SelectedNodeAnswersWithOneComparison) {
    IntTree tree(counting_cmp, 0);
    for (VInt k = 0; k < 100; ++k)
        tree[k] = static_cast<int>(k);
    tree[42] = 7;
    cmp_calls = 0;
    EXPECT_EQ(tree(42), 7);
    EXPECT_EQ(cmp_calls, 1);
    tree[42] += 1;
    EXPECT_EQ(cmp_calls, 2);
    EXPECT_EQ(tree(42), 8);
    // contains neither uses nor touches the selection.
    EXPECT_TRUE(tree.contains(3));
    EXPECT_EQ(tree.selectNode->avlKey, 42);
}

TEST(ZodAvlTree, EraseAbsentKeyOnlyClearsSelection) {
    IntTree tree(avl_cmp_vint, 0);
    EXPECT_EQ(tree.erase(1), -1);
    tree[1] = 1;
    tree[2] = 2;
    EXPECT_NE(tree.selectNode, nullptr);
    EXPECT_EQ(tree.erase(3), -1);
    EXPECT_EQ(tree.selectNode, nullptr);
    EXPECT_EQ(tree.num_elements(), 2);
    EXPECT_EQ(tree.erase(1), 0);
    EXPECT_EQ(tree.num_elements(), 1);
    EXPECT_EQ(tree.del(nullptr), -1);
}

TEST(ZodAvlTree, MinMaxOnEmptyTreeReturnArgument) {
    IntTree tree(avl_cmp_vint, 0);
    EXPECT_EQ(tree.min_key(-5), -5);
    EXPECT_EQ(tree.max_key(77), 77);
    EXPECT_EQ(tree.minimum(), nullptr);
    tree[3];
    tree[9];
    EXPECT_EQ(tree.min_key(-5), 3);
    EXPECT_EQ(tree.selectNode->avlKey, 3);
    EXPECT_EQ(tree.max_key(-5), 9);
    EXPECT_EQ(tree.maximum()->avlKey, 9);
}

TEST(ZodAvlTree, WalkResults) {
    IntTree tree(avl_cmp_vint, 0);
    EXPECT_EQ(tree.for_each([](VInt, int) { return 1; }), 0);
    for (VInt k = 1; k <= 10; ++k)
        tree[k] = static_cast<int>(k);
    int calls = 0;
    IntTree::Func stop = [&calls](VInt, int) {
        ++calls;
        return -1;
    };
    EXPECT_EQ(tree.for_each(&stop), -1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(tree.back(stop), -1);
    EXPECT_EQ(calls, 2);
    const IntTree& ctree = tree;
    EXPECT_EQ(ctree.for_each([](VInt, int v) { return v; }), 55);
    EXPECT_EQ(tree.modify(4), 10);
    EXPECT_EQ(tree.for_each([](VInt, int v) { return v; }), 40);
    IntTree::ModifyFunc twice = [](VInt, int& v) {
        v *= 2;
        return 1;
    };
    EXPECT_EQ(tree.modify(&twice), 10);
    EXPECT_EQ(tree(10), 8);
    IntTree::Func none;
    EXPECT_THROW(tree.for_each(&none), std::bad_function_call);
    EXPECT_THROW(tree.for_each(static_cast<const IntTree::Func*>(nullptr)), std::bad_function_call);
    EXPECT_THROW(tree.remove(none), std::bad_function_call);
    EXPECT_EQ(tree.num_elements(), 10);
}

TEST(ZodAvlTree, RemoveWithCallbackEmptiesWhateverItReturns) {
    IntTree tree(avl_cmp_vint, 0);
    for (VInt k = 1; k <= 30; ++k)
        tree[k] = 2;
    std::vector<VInt> seen;
    EXPECT_EQ(tree.remove([&seen](VInt k, int) {
        seen.push_back(k);
        return k == 9 ? -2 : 1;
    }),
              -2);
    EXPECT_EQ(seen.size(), 9u);
    EXPECT_TRUE(tree.empty());
    EXPECT_EQ(tree.rootNode, nullptr);
    EXPECT_EQ(tree.selectNode, nullptr);
    for (VInt k = 1; k <= 5; ++k)
        tree[k] = 3;
    EXPECT_EQ(tree.remove([](VInt, int v) { return v; }), 15);
    EXPECT_EQ(tree.remove(nullptr), 0);
}

// Keys are records ordered by a field; the tree keeps the caller's pointers.
struct Rec {
    int id;
    int payload;
};
int cmp_rec(Rec* a, Rec* b) { return avl_cmp_vint(a->id, b->id); }

TEST(ZodAvlTree, ReplaceKeyPointerSwapsStoredRecord) {
    AVLTree<Rec*, int> tree(cmp_rec, 0);
    Rec* first = new (zod_alloc(sizeof(Rec))) Rec{7, 1};
    tree[first] = 70;
    Rec probe{7, 0};
    Rec* second = new (zod_alloc(sizeof(Rec))) Rec{7, 2};
    EXPECT_EQ(tree.replace_key_pointer(second, true), 0);  // frees first
    EXPECT_EQ(tree.search(&probe)->avlKey, second);
    EXPECT_EQ(tree(&probe), 70);
    Rec other{8, 0};
    EXPECT_EQ(tree.replace_key_pointer(&other, false), -1);
    EXPECT_EQ(tree.replace_key_pointer(second, true), 0);  // same pointer: kept
    tree.remove();
    zod_delete(second);
}

TEST(ZodAvlTree, StringKeysStayCallersPointers) {
    AVLTree<const char*, VInt> tree(StrAvlTree<int>::cmp, 0);
    std::string a = "alpha", b = "beta";
    tree[a.c_str()] = 1;
    tree[b.c_str()] = 2;
    EXPECT_EQ(tree.search("alpha")->avlKey, a.c_str());
    EXPECT_EQ(tree("beta"), 2);
    EXPECT_FALSE(tree.contains("gamma"));
}

// ---------------------------------------------------------------- AVLMap

TEST(ZodAvlMap, RandomOperationsMatchModel) {
    std::mt19937 rng(99);
    AVLMap<int> map(-1);
    const AvlBaseSet* base = &map;
    std::map<VInt, int> model;
    std::map<VInt, const AVLMap<int>::Node*> where;
    zod_avl_detail::VIntOrder order;
    for (int step = 0; step < 12000; ++step) {
        // Keys spread over the whole signed range, negatives included.
        VInt k = (static_cast<VInt>(rng() % 800) - 400) * 0x10000000000LL;
        unsigned r = rng() % 100;
        bool grow = (step / 3000) % 2 == 0;
        if (r < (grow ? 55u : 25u)) {
            int v = static_cast<int>(rng());
            map[k] = v;
            model[k] = v;
            where.emplace(k, map.selectNode);
        } else if (r < 70) {
            bool present = model.count(k) != 0;
            ASSERT_EQ(map.erase(k), present ? 0 : -1);
            model.erase(k);
            where.erase(k);
        } else if (r < 80) {
            auto n = map.insert(k);
            if (where.emplace(k, n).second)
                model[k] = -1;
            ASSERT_EQ(where[k], n);
            ASSERT_EQ(map.selectNode, n);
        } else if (r < 95) {
            auto it = model.find(k);
            ASSERT_EQ(base->has(k), it != model.end() ? 1 : 0);
            ASSERT_EQ(map(k), it != model.end() ? it->second : -1);
        } else {
            Pairs up, down;
            map.for_each([&up](VInt key, int v) {
                up.emplace_back(key, v);
                return 0;
            });
            AVLMap<int>::Func collect = [&down](VInt key, int v) {
                down.emplace_back(key, v);
                return 0;
            };
            map.back(&collect);
            ASSERT_EQ(up, Pairs(model.begin(), model.end()));
            ASSERT_EQ(down, Pairs(model.rbegin(), model.rend()));
        }
        ASSERT_EQ(map.num_elements(), static_cast<int>(model.size()));
        ASSERT_TRUE(avl_check::valid(map.rootNode, order, static_cast<long>(model.size())));
        ASSERT_TRUE(same_entries(map.rootNode, model, where));
    }
}

TEST(ZodAvlMap, BuildSortedMakesAValidTreeThatLaterChangesKeepValid) {
    for (size_t n : {0, 1, 2, 3, 7, 8, 100, 1000, 4097}) {
        AVLMap<int> map(-1);
        std::map<VInt, int> model;
        std::vector<VInt> keys;
        for (size_t i = 0; i < n; ++i)
            keys.push_back(static_cast<VInt>(3 * i + 1));
        ASSERT_TRUE(map.build_sorted(
            n, [&](size_t i) { return keys[i]; }, [&](size_t i) { return static_cast<int>(i); }));
        for (size_t i = 0; i < n; ++i)
            model[keys[i]] = static_cast<int>(i);
        ASSERT_EQ(map.num_elements(), static_cast<int>(n));
        ASSERT_TRUE(avl_check::valid(map.rootNode, avl_cmp_vint, static_cast<long>(n)));
        Pairs up;
        map.for_each([&up](VInt key, int v) {
            up.emplace_back(key, v);
            return 0;
        });
        ASSERT_EQ(up, Pairs(model.begin(), model.end()));
        // A second build is refused; inserts and erases rebalance it as any tree.
        EXPECT_EQ(map.build_sorted(1, [](size_t) { return VInt(0); }, [](size_t) { return 0; }), n == 0);
        if (n == 0) model[0] = 0;
        std::mt19937 rng(static_cast<unsigned>(n));
        for (int step = 0; step < 300; ++step) {
            const VInt k = static_cast<VInt>(rng() % (3 * n + 10));
            if (rng() % 2) {
                map.insert(k)->avlValue = step;
                model[k] = step;
            } else {
                ASSERT_EQ(map.erase(k), model.erase(k) ? 0 : -1);
            }
            ASSERT_TRUE(avl_check::valid(map.rootNode, avl_cmp_vint, static_cast<long>(model.size())));
        }
        for (const auto& [k, v] : model) ASSERT_EQ(map(k), v);
    }
}

TEST(ZodAvlMap, InsertOfPresentKeySelectsSameNode) {
    AVLMap<int> map(5);
    auto n = map.insert(3);
    EXPECT_EQ(n->avlValue, 5);
    n->avlValue = 9;
    map.insert(4);
    EXPECT_EQ(map.insert(3), n);
    EXPECT_EQ(map.selectNode, n);
    EXPECT_EQ(n->avlValue, 9);
    EXPECT_EQ(map.num_elements(), 2);
    EXPECT_EQ(*map, 9);
}

TEST(ZodAvlMap, NewKeyGetsDefaultAndSecondAccessUsesSelection) {
    AVLMap<long> map(-1);
    EXPECT_EQ(map[10], -1);
    EXPECT_EQ(map.num_elements(), 1);
    auto selected = map.selectNode;
    map[10] = 4;
    EXPECT_EQ(map.selectNode, selected);
    EXPECT_EQ(map(10), 4);
    EXPECT_EQ(map(11), -1);
    EXPECT_EQ(map.selectNode, nullptr);
    EXPECT_EQ(map.num_elements(), 1);
}

TEST(ZodAvlMap, KeysCompareAsSignedNumbers) {
    AVLMap<int> map;
    EXPECT_EQ(map.has(-5), 0);
    map.insert(-5);
    EXPECT_EQ(map.has(-5), 1);
    EXPECT_EQ(map.has(5), 0);
    map.insert(5);
    map.insert(INT64_MIN);
    map.insert(INT64_MAX);
    std::vector<VInt> keys;
    map.for_each([&keys](VInt k, int) {
        keys.push_back(k);
        return 1;
    });
    EXPECT_EQ(keys, (std::vector<VInt>{INT64_MIN, -5, 5, INT64_MAX}));
    EXPECT_EQ(map.min_key(0), INT64_MIN);
    EXPECT_EQ(map.max_key(0), INT64_MAX);
}

TEST(ZodAvlMap, RemoveStoppedByCallbackLeavesMapEmpty) {
    AVLMap<int> map(0);
    for (VInt k = 0; k < 50; ++k)
        map[k] = 1;
    int calls = 0;
    EXPECT_EQ(map.remove([&calls](VInt, int) {
        ++calls;
        return -1;
    }),
              -1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(map.num_elements(), 0);
    EXPECT_EQ(map.rootNode, nullptr);
    EXPECT_EQ(map.selectNode, nullptr);
    map[1] = 1;
    map.remove();
    EXPECT_TRUE(map.empty());
}

// A record value with a default of its own, overwritten by the map's default.
struct Quality {
    int16_t cachedQual = -1;
    int16_t origQual = -1;
    bool operator==(const Quality& o) const { return cachedQual == o.cachedQual && origQual == o.origQual; }
};

TEST(ZodAvlMap, RecordValueStartsAtMapDefault) {
    AVLMap<Quality> map(Quality{0, 0});
    EXPECT_EQ(map[12], (Quality{0, 0}));
    AVLMap<Quality> plain;
    EXPECT_EQ(plain[12], (Quality{-1, -1}));
    EXPECT_EQ(plain(13), (Quality{-1, -1}));
}

TEST(ZodAvlMap, DerivedMapThroughBase) {
    struct Derived : AVLMap<unsigned int> {
        Derived() : AVLMap<unsigned int>(0xFFFFFFFFu) {}
    };
    AVLMap<unsigned int>* map = new Derived;
    (*map)[65] = 1;
    EXPECT_EQ((*map)(66), 0xFFFFFFFFu);
    delete map;
}

// ---------------------------------------------------------------- AVLSet

TEST(ZodAvlSet, RandomOperationsMatchModel) {
    std::mt19937 rng(5);
    AVLSet<VInt> set(avl_cmp_vint);
    std::set<VInt> model;
    for (int step = 0; step < 12000; ++step) {
        VInt k = static_cast<VInt>(rng() % 600);
        unsigned r = rng() % 100;
        bool grow = (step / 4000) != 1;
        if (r < (grow ? 50u : 20u)) {
            auto n = set.insert(k);
            model.insert(k);
            ASSERT_EQ(n->avlKey, k);
            ASSERT_EQ(set.selectNode, n);
        } else if (r < 65) {
            ASSERT_EQ(set.erase(k), model.erase(k) ? 0 : -1);
            ASSERT_EQ(set.selectNode, nullptr);
        } else if (r < 75) {
            bool present = model.count(k) != 0;
            ASSERT_EQ(set.contains(k), present);
            ASSERT_EQ(set(k), present ? k : 0);
        } else if (r < 80) {
            ASSERT_EQ(set[k], k);
            model.insert(k);
        } else if (r < 85) {
            std::vector<VInt> up, down;
            ASSERT_EQ(set.for_each([&up](VInt key) {
                up.push_back(key);
                return 1;
            }),
                      static_cast<int>(model.size()));
            set.back([&down](VInt key) {
                down.push_back(key);
                return 1;
            });
            ASSERT_EQ(up, std::vector<VInt>(model.begin(), model.end()));
            ASSERT_EQ(down, std::vector<VInt>(model.rbegin(), model.rend()));
        } else {
            bool present = model.count(k) != 0;
            ASSERT_EQ(set.del(set.search(k)), present ? 0 : -1);
            model.erase(k);
        }
        ASSERT_EQ(set.num_elements(), static_cast<int>(model.size()));
        ASSERT_TRUE(avl_check::valid(set.rootNode, avl_cmp_vint, static_cast<long>(model.size())));
    }
    std::vector<VInt> freed;
    EXPECT_EQ(set.remove([&freed](VInt k) {
        freed.push_back(k);
        return 0;
    }),
              0);
    EXPECT_EQ(freed, std::vector<VInt>(model.begin(), model.end()));
    EXPECT_TRUE(set.empty());
}

TEST(ZodAvlSet, AbsentKeys) {
    AVLSet<const char*> set(StrAvlTree<int>::cmp);
    EXPECT_EQ(set.erase("x"), -1);
    EXPECT_EQ(set("x"), nullptr);
    const char* k = "key";
    EXPECT_EQ(set[k], k);
    EXPECT_EQ(set.num_elements(), 1);
    EXPECT_EQ(set("nothing"), nullptr);
    EXPECT_EQ(set.selectNode, nullptr);
    EXPECT_EQ(*set, nullptr);
    EXPECT_EQ(set.erase("nothing"), -1);
    std::string copy = "key";
    EXPECT_EQ(set[copy.c_str()], k);  // the stored key answers
    EXPECT_EQ(*set, k);
    set.clear();
    EXPECT_EQ(set.num_elements(), 0);
    EXPECT_EQ(set.rootNode, nullptr);
}

// set() puts an equal record in place of the stored one (a set of chain
// heads keeps its newest head this way) or inserts a new one.
TEST(ZodAvlSet, SetPutsAnEqualRecordInPlace) {
    struct Rec {
        int key;
        int payload;
    };
    AVLCompare<Rec*> by_key = [](Rec* a, Rec* b) { return a->key < b->key ? -1 : a->key > b->key ? 1 : 0; };
    AVLSet<Rec*> set(by_key);
    Rec first{7, 1}, second{7, 2}, other{3, 9};
    EXPECT_EQ(set.set(&first), 1);
    EXPECT_EQ(set.set(&other), 1);
    EXPECT_EQ(set.num_elements(), 2);
    EXPECT_EQ(set.set(&second), 0);  // equal key: replaced, not added
    EXPECT_EQ(set.num_elements(), 2);
    EXPECT_EQ(*set, &second);        // the node is selected
    Rec probe{7, 0};
    EXPECT_EQ(set(&probe), &second);
    EXPECT_EQ(set.set(&second), 0);  // the very pointer again changes nothing
    std::vector<int> payloads;
    set.for_each([&payloads](Rec* r) {
        payloads.push_back(r->payload);
        return 0;
    });
    EXPECT_EQ(payloads, (std::vector<int>{9, 2}));
    EXPECT_TRUE(avl_check::valid(set.rootNode, by_key, 2L));
}

TEST(ZodAvlSet, PointersOrderedByAddress) {
    int cells[8];
    AVLSet<int*> set(avl_cmp_ptr<int>);
    for (int i : {5, 1, 7, 3, 0, 6, 2, 4})
        set.insert(&cells[i]);
    std::vector<int*> seen;
    set.for_each([&seen](int* p) {
        seen.push_back(p);
        return 0;
    });
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(seen[i], &cells[i]);
}

TEST(ZodAvlCompare, StandardComparators) {
    EXPECT_EQ(avl_cmp_vint(-1, 1), -1);
    EXPECT_EQ(avl_cmp_vint(1, -1), 1);
    EXPECT_EQ(avl_cmp_vint(INT64_MIN, INT64_MAX), -1);
    EXPECT_EQ(avl_cmp_vint(3, 3), 0);
    char* low = reinterpret_cast<char*>(uintptr_t{0x10});
    char* high = reinterpret_cast<char*>(~uintptr_t{0});  // negative as a signed number
    EXPECT_EQ(avl_cmp_ptr(low, high), -1);
    EXPECT_EQ(avl_cmp_ptr(high, low), 1);
    EXPECT_EQ(avl_cmp_ptr(low, low), 0);
}

// ---------------------------------------------------------------- AvlIntSet

TEST(ZodAvlIntSet, RandomPutsMatchModel) {
    std::mt19937 rng(11);
    AvlIntSet set;
    std::set<VInt> model;
    for (int step = 0; step < 5000; ++step) {
        VInt k = static_cast<VInt>(rng() % 3000);
        ASSERT_EQ(set.put(k), model.insert(k).second ? 1 : 0);
        VInt probe = static_cast<VInt>(rng() % 3000);
        ASSERT_EQ(set.has(probe), model.count(probe) ? 1 : 0);
        ASSERT_EQ(set.size(), static_cast<int>(model.size()));
        if (step % 50 == 0) {
            ASSERT_TRUE(avl_check::valid(set.rootNode, avl_cmp_vint, static_cast<long>(model.size())));
        }
    }
    std::vector<Large> arr(set.size());
    ASSERT_EQ(set.fill(arr.data(), false), static_cast<int>(model.size()));
    EXPECT_EQ(arr, std::vector<Large>(model.begin(), model.end()));
    EXPECT_EQ(set.size(), static_cast<int>(model.size()));
    std::fill(arr.begin(), arr.end(), 0);
    ASSERT_EQ(set.fill(arr.data(), true), static_cast<int>(model.size()));
    EXPECT_EQ(arr, std::vector<Large>(model.begin(), model.end()));
    EXPECT_EQ(set.size(), 0);
    for (VInt k : model)
        ASSERT_EQ(set.has(k), 0);
}

TEST(ZodAvlIntSet, MergeAndWalk) {
    AvlIntSet a, b;
    for (VInt k : {1, 5, 9})
        a.put(k);
    for (VInt k : {VInt{5}, VInt{6}, VInt{7}, VInt{0x100000002LL}})
        b.put(k);
    EXPECT_EQ(a.merge_with(&b), 4);
    EXPECT_EQ(a.size(), 6);
    EXPECT_EQ(b.size(), 4);
    EXPECT_EQ(a.merge_with(a), 6);
    EXPECT_EQ(a.size(), 6);
    std::vector<VInt> keys;
    std::function<int(const AvlIntSet::Node*)> f = [&keys](const AvlIntSet::Node* n) {
        keys.push_back(n->avlKey);
        return 1;
    };
    EXPECT_EQ(a.action(&f), 6);
    EXPECT_EQ(keys, (std::vector<VInt>{1, 5, 6, 7, 9, 0x100000002LL}));
    Large arr[6];
    EXPECT_EQ(a.fill(arr, true), 6);
    EXPECT_EQ(arr[5], 2u);  // cut to 32 bits
    AvlIntSet empty;
    EXPECT_EQ(empty.action(&f), 0);
    EXPECT_EQ(empty.fill(arr, true), 0);
    const AvlBaseSet& base = b;
    EXPECT_EQ(base.has(6), 1);
}

}  // namespace
