// The tree node algorithms on bare root pointers: shapes and marks after
// insertions and deletions, walks, freeing, and invariants under random use.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernel/zod/test/zod_avl_check.h"
#include "kernel/zod/zod_avl.h"

namespace {

typedef AVLNode<VInt, int> Node;

// A bare tree: the root pointer and the count, as the containers keep them.
struct Bare {
    Node* root = nullptr;
    int count = 0;

    ~Bare() {
        if (root)
            root->remove();
    }
    Node* insert(VInt k) { return Node::insert(&root, k, avl_cmp_vint, &count); }
    Node* find(VInt k) { return root ? root->search(k, avl_cmp_vint) : nullptr; }
    void erase(VInt k) {
        Node* n = find(k);
        ASSERT_NE(n, nullptr) << k;
        n->del(&root);
        --count;
    }
};

struct ShapeCase {
    std::vector<VInt> inserts;
    std::vector<VInt> deletes;
    std::string shape;
};

void PrintTo(const ShapeCase& c, std::ostream* os) {
    *os << "insert";
    for (VInt k : c.inserts)
        *os << ' ' << k;
    *os << ", delete";
    for (VInt k : c.deletes)
        *os << ' ' << k;
}

class ZodAvlNodeShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ZodAvlNodeShape, MarksAndLinksAfterUpdates) {
    const ShapeCase& c = GetParam();
    Bare t;
    for (VInt k : c.inserts)
        t.insert(k);
    for (VInt k : c.deletes)
        t.erase(k);
    EXPECT_EQ(avl_check::shape(t.root), c.shape);
    EXPECT_TRUE(avl_check::valid(t.root, avl_cmp_vint, t.count));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZodAvlNodeShape,
    ::testing::Values(
        // Insertions: single and double rotations in both directions.
        ShapeCase{{1}, {}, "1E"}, ShapeCase{{1, 2, 3}, {}, "2E(1E,3E)"},
        ShapeCase{{3, 2, 1}, {}, "2E(1E,3E)"}, ShapeCase{{3, 1, 2}, {}, "2E(1E,3E)"},
        ShapeCase{{1, 3, 2}, {}, "2E(1E,3E)"},
        ShapeCase{{1, 2, 3, 4, 5, 6, 7}, {}, "4E(2E(1E,3E),6E(5E,7E))"},
        ShapeCase{{3, 1, 4, 2}, {}, "3D(1U(-,2E),4E)"},
        // The double rotation's marks follow the middle node's former mark.
        ShapeCase{{5, 2, 8, 1, 4, 3}, {}, "4E(2E(1E,3E),5U(-,8E))"},
        ShapeCase{{5, 2, 8, 1, 3, 4}, {}, "3E(2D(1E,-),5E(4E,8E))"},
        // Deletions.
        ShapeCase{{5}, {5}, "-"}, ShapeCase{{1, 2, 3}, {2}, "1U(-,3E)"},
        ShapeCase{{3, 1, 4, 2}, {3}, "2E(1E,4E)"},
        ShapeCase{{1, 2, 3, 4, 5, 6, 7}, {4}, "3E(2D(1E,-),6E(5E,7E))"},
        ShapeCase{{1, 2}, {1}, "2E"}, ShapeCase{{2, 1}, {2}, "1E"},
        // The sibling is even: one rotation, the height stays.
        ShapeCase{{2, 1, 4, 3, 5}, {1}, "4D(2U(-,3E),5E)"},
        ShapeCase{{4, 2, 5, 1, 3}, {5}, "2U(1E,4D(3E,-))"},
        // The sibling leans inward: a double rotation.
        ShapeCase{{2, 1, 4, 3}, {1}, "3E(2E,4E)"}, ShapeCase{{3, 4, 1, 2}, {4}, "2E(1E,3E)"},
        // The predecessor sits deeper: its down child takes its place.
        ShapeCase{{5, 2, 8, 1, 3, 7, 9, 4}, {5}, "4E(2E(1E,3E),8E(7E,9E))"},
        // Rotations at two levels on the way up.
        ShapeCase{{5, 3, 8, 2, 4, 7, 10, 1, 6, 9, 11, 12}, {4},
                  "8E(5E(2E(1E,3E),7D(6E,-)),10U(9E,11U(-,12E)))"}));

TEST(ZodAvlNode, InsertIntoEmptyTreeMakesEvenRoot) {
    Bare t;
    Node* n = t.insert(42);
    EXPECT_EQ(t.root, n);
    EXPECT_EQ(n->parent, nullptr);
    EXPECT_EQ(n->bal, Node::AVL_EVEN);
    EXPECT_EQ(n->avlValue, 0);
    EXPECT_EQ(t.count, 1);
}

TEST(ZodAvlNode, InsertOfPresentKeyChangesNothing) {
    Bare t;
    for (VInt k : {4, 2, 6, 1})
        t.insert(k);
    Node* two = t.find(2);
    two->value() = 99;
    std::string before = avl_check::shape(t.root);
    EXPECT_EQ(t.insert(2), two);
    EXPECT_EQ(two->get_value(), 99);
    EXPECT_EQ(t.count, 4);
    EXPECT_EQ(avl_check::shape(t.root), before);
}

TEST(ZodAvlNode, EnterAttachesNewLeafWithoutBalancing) {
    Bare t;
    t.insert(10);
    Node* leaf = t.root->enter(5, avl_cmp_vint);
    EXPECT_EQ(leaf->bal, Node::AVL_NEW);
    EXPECT_EQ(leaf->parent, t.root);
    EXPECT_TRUE(t.root->is_down(leaf));
    EXPECT_FALSE(t.root->is_up(leaf));
    EXPECT_EQ(t.root->bal, Node::AVL_EVEN);  // untouched until rebal
    EXPECT_EQ(t.root->enter(5, avl_cmp_vint), leaf);
    leaf->bal = Node::AVL_EVEN;
    leaf->rebal(&t.root);
    ++t.count;
    EXPECT_EQ(avl_check::shape(t.root), "10D(5E,-)");
}

TEST(ZodAvlNode, SearchMinimumMaximum) {
    Bare t;
    for (VInt k : {50, 20, 80, 10, 30, 70, 90, 25})
        t.insert(k);
    EXPECT_EQ(t.find(25)->get(), 25);
    EXPECT_EQ(t.find(26), nullptr);
    EXPECT_EQ(t.root->minimum()->get(), 10);
    EXPECT_EQ(t.root->maximum()->get(), 90);
    EXPECT_EQ(t.find(20)->maximum()->get(), 30);
    const Node* croot = t.root;
    EXPECT_EQ(croot->search(70, avl_cmp_vint)->get(), 70);
}

TEST(ZodAvlNode, DeletionRelinksPredecessorNode) {
    Bare t;
    for (VInt k = 1; k <= 15; ++k)
        t.insert(k)->value() = static_cast<int>(k * 10);
    std::map<VInt, Node*> where;
    for (VInt k = 1; k <= 15; ++k)
        where[k] = t.find(k);
    // 8 is the root with two children; its predecessor 7 must move, not its key.
    ASSERT_EQ(t.root->get(), 8);
    Node* seven = where[7];
    t.erase(8);
    where.erase(8);
    EXPECT_EQ(t.root, seven);
    for (auto& [k, n] : where) {
        EXPECT_EQ(t.find(k), n) << k;
        EXPECT_EQ(n->avlKey, k);
        EXPECT_EQ(n->avlValue, k * 10);
    }
    EXPECT_TRUE(avl_check::valid(t.root, avl_cmp_vint, t.count));
}

TEST(ZodAvlNode, WalksVisitInOrderAndSum) {
    Bare t;
    for (VInt k : {5, 3, 8, 1, 4, 7, 9, 2, 6})
        t.insert(k)->value() = static_cast<int>(k);
    std::vector<VInt> seen;
    Node::ConstFunc record = [&seen](const Node* n) {
        seen.push_back(n->avlKey);
        return 1;
    };
    EXPECT_EQ(static_cast<const Node*>(t.root)->action(&record), 9);
    EXPECT_EQ(seen, (std::vector<VInt>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    seen.clear();
    EXPECT_EQ(t.root->back(&record), 9);
    EXPECT_EQ(seen, (std::vector<VInt>{9, 8, 7, 6, 5, 4, 3, 2, 1}));

    Node::NodeFunc twice = [](Node* n) {
        n->avlValue *= 2;
        return n->avlValue;
    };
    EXPECT_EQ(t.root->action(&twice), 90);
    Node::ModifyFunc inc = [](VInt, int& v) { return ++v; };
    EXPECT_EQ(t.root->modify(&inc), 99);
    EXPECT_EQ(t.find(4)->get_value(), 9);

    Node::PairFunc pair = [](VInt k, int v) { return static_cast<int>(k) * 100 + v; };
    EXPECT_EQ(t.find(4)->exec(&pair), 409);
    Node::KeyFunc key = [](VInt k) { return static_cast<int>(k); };
    EXPECT_EQ(t.find(4)->exec_key(&key), 4);
}

TEST(ZodAvlNode, NegativeResultStopsWalkAtOnce) {
    Bare t;
    for (VInt k = 1; k <= 20; ++k)
        t.insert(k);
    int calls = 0;
    Node::ConstFunc stop_first = [&calls](const Node*) {
        ++calls;
        return -1;
    };
    EXPECT_EQ(static_cast<const Node*>(t.root)->action(&stop_first), -1);
    EXPECT_EQ(calls, 1);
    calls = 0;
    EXPECT_EQ(t.root->back(&stop_first), -1);
    EXPECT_EQ(calls, 1);
    calls = 0;
    Node::ConstFunc stop_at_12 = [&calls](const Node* n) {
        ++calls;
        return n->avlKey == 12 ? -5 : 1;
    };
    EXPECT_EQ(static_cast<const Node*>(t.root)->action(&stop_at_12), -5);
    EXPECT_EQ(calls, 12);
}

TEST(ZodAvlNode, EmptyFunctionThrows) {
    Bare t;
    t.insert(1);
    Node::ConstFunc none;
    EXPECT_THROW(static_cast<const Node*>(t.root)->action(&none), std::bad_function_call);
    EXPECT_THROW(t.root->remove(&none), std::bad_function_call);
    EXPECT_EQ(t.count, 1);  // the throw came before anything was freed
}

TEST(ZodAvlNode, RemoveFreesEverything) {
    for (int stop_at : {0, 1, 7, 16, 17}) {
        Node* root = nullptr;
        int count = 0;
        for (VInt k = 1; k <= 17; ++k)
            Node::insert(&root, k, avl_cmp_vint, &count);
        std::vector<VInt> seen;
        Node::ConstFunc f = [&seen, stop_at](const Node* n) {
            seen.push_back(n->avlKey);
            return n->avlKey == stop_at ? -3 : 2;
        };
        // Nodes not reached after a stop are freed too: the leak checker
        // of the sanitizer build would report any that stayed.
        int rc = root->remove(&f);
        if (stop_at == 0) {
            EXPECT_EQ(rc, 34);
            EXPECT_EQ(seen.size(), 17u);
        } else {
            EXPECT_EQ(rc, -3);
            EXPECT_EQ(seen.size(), static_cast<size_t>(stop_at));
        }
        for (size_t i = 0; i < seen.size(); ++i)
            EXPECT_EQ(seen[i], static_cast<VInt>(i + 1));
    }
    Node* root = nullptr;
    int count = 0;
    for (VInt k = 1; k <= 5; ++k)
        Node::insert(&root, k, avl_cmp_vint, &count);
    EXPECT_EQ(root->remove(nullptr), 0);
}

TEST(ZodAvlNode, WalkSumSaturatesInsteadOfOverflowing) {
    Bare t;
    for (VInt k = 1; k <= 3; ++k)
        t.insert(k);
    Node::ConstFunc big = [](const Node*) { return INT_MAX / 2 + 1; };
    EXPECT_EQ(static_cast<const Node*>(t.root)->action(&big), INT_MAX);
}

TEST(ZodAvlNode, NodeComesFromBlockAllocatorWithItsSize) {
    EXPECT_EQ(sizeof(AVLNode<VInt, void*>), 48u);
    Node* n = new Node(3);
    EXPECT_EQ(n->bal, Node::AVL_NEW);
    EXPECT_EQ(n->down, nullptr);
    EXPECT_EQ(n->up, nullptr);
    delete n;
}

// Random insertions and deletions checked against std::map: order, marks,
// heights, parent links, and that every node keeps its address.
TEST(ZodAvlNode, RandomUpdatesKeepInvariantsAndAddresses) {
    std::mt19937 rng(7);
    Bare t;
    std::map<VInt, Node*> where;
    for (int phase = 0; phase < 3; ++phase) {
        unsigned insert_share = phase == 0 ? 80 : (phase == 1 ? 50 : 20);
        for (int step = 0; step < 4000; ++step) {
            VInt k = static_cast<VInt>(rng() % 3000);
            if (rng() % 100 < insert_share) {
                Node* n = t.insert(k);
                auto [it, added] = where.emplace(k, n);
                ASSERT_EQ(it->second, n);
                if (added)
                    n->value() = static_cast<int>(k) ^ 0x55;
            } else if (!where.empty()) {
                auto it = where.lower_bound(k);
                if (it == where.end())
                    it = where.begin();
                it->second->del(&t.root);
                --t.count;
                where.erase(it);
            }
            ASSERT_TRUE(avl_check::valid(t.root, avl_cmp_vint, static_cast<long>(where.size())));
            if (step % 97 == 0) {
                for (auto& [key, n] : where) {
                    ASSERT_EQ(t.find(key), n);
                    ASSERT_EQ(n->avlValue, static_cast<int>(key) ^ 0x55);
                }
            }
        }
    }
    while (!where.empty()) {
        where.begin()->second->del(&t.root);
        --t.count;
        where.erase(where.begin());
        ASSERT_TRUE(avl_check::valid(t.root, avl_cmp_vint, static_cast<long>(where.size())));
    }
    EXPECT_EQ(t.root, nullptr);
}

}  // namespace
