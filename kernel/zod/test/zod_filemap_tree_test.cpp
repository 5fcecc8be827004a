#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/zod/zod_filemap_array.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_filemap_struct.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"

namespace {

constexpr Large kNone = FM_NONE;

class TreeCollectReporter : public ZodReporter {
public:
    int report_func(const char* text) override {
        texts.push_back(text);
        return 0;
    }
    int event_func(const char* text, const char*) override {
        events.push_back(text);
        return 0;
    }
    bool said(const std::string& part) const {
        for (const std::string& t : texts)
            if (t.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> texts;
    std::vector<std::string> events;
};

class TreeScopedCollect {
public:
    TreeScopedCollect() : saved(ZodReporter::use_default()) { collect.set_as_default(); }
    ~TreeScopedCollect() {
        if (saved == ZodReporter::null())
            ZodReporter::clear_default();
        else
            saved->set_as_default();
    }
    TreeCollectReporter collect;

private:
    ZodReporter* saved;
};

// Keys live in the test: id i names keys[i]. The vector is filled before any
// reader runs, so readers only read it.
struct KeyCmp {
    std::vector<long> keys;
    int cmp(long key, Large id) const {
        long k = keys[id];
        return key < k ? -1 : (key > k ? 1 : 0);
    }
};

using KeyTree = ZodFileMapTree<KeyCmp, long>;

class ZodFileMapTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zod_fmtree_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string map_name(const char* leaf = "map") const { return dir + "/" + leaf; }

    std::string dir;
};

struct NodeRec {
    Large value;
    int height;
    Large left;
    Large right;
    bool operator==(const NodeRec&) const = default;
};

NodeRec rec(const volatile ZodFileMapTreeNode* n) {
    return {n->nodeValue, n->nodeHeight, n->leftChild, n->rightChild};
}

// Search from any node, as a reader that stands on it would go on.
Large search_from(const KeyTree& tree, const KeyCmp& keys, Large idx, long key) {
    while (idx != kNone) {
        const volatile ZodFileMapTreeNode* n = tree.get_node(idx);
        if (n == nullptr)
            return kNone;
        int c = keys.cmp(key, n->nodeValue);
        if (c == 0)
            return n->nodeValue;
        idx = c < 0 ? n->leftChild : n->rightChild;
    }
    return kNone;
}

// The ids a search that starts at `idx` finds. Nodes that rotations left
// behind may still link to copies that a search from them never meets.
void collect_findable(const KeyTree& tree, const KeyCmp& keys, Large idx, std::set<Large>* ids) {
    std::vector<Large> todo{idx};
    while (!todo.empty()) {
        Large i = todo.back();
        todo.pop_back();
        if (i == kNone)
            continue;
        const volatile ZodFileMapTreeNode* n = tree.get_node(i);
        ASSERT_NE(n, nullptr);
        Large v = n->nodeValue;
        if (search_from(tree, keys, idx, keys.keys[v]) == v)
            ids->insert(v);
        todo.push_back(Large{n->leftChild});
        todo.push_back(Large{n->rightChild});
    }
}

// Checks order, exact heights and balance below idx; answers the height.
int check_avl(const KeyTree& tree, const KeyCmp& keys, Large idx, long lo, long hi, int* count) {
    if (idx == kNone)
        return 0;
    const volatile ZodFileMapTreeNode* n = tree.get_node(idx);
    EXPECT_NE(n, nullptr);
    if (n == nullptr)
        return 0;
    long k = keys.keys[n->nodeValue];
    EXPECT_LT(lo, k);
    EXPECT_LT(k, hi);
    ++*count;
    int hl = check_avl(tree, keys, n->leftChild, lo, k, count);
    int hr = check_avl(tree, keys, n->rightChild, k, hi, count);
    EXPECT_EQ(n->nodeHeight, std::max(hl, hr) + 1);
    EXPECT_LE(std::abs(hl - hr), 1);
    return std::max(hl, hr) + 1;
}

TEST_F(ZodFileMapTreeTest, EmptyTreeThenFirstNode) {
    ZodFileMapMem mem(map_name().c_str(), 4096);
    KeyCmp keys{{42}};
    KeyTree tree(&mem, &keys);
    tree.create();
    EXPECT_EQ(tree.search(42), kNone);
    EXPECT_EQ(tree.get_root_idx(), kNone);
    EXPECT_EQ(tree.insert(0, 42L), 0);
    EXPECT_EQ(tree.get_num_nodes(), 1u);
    EXPECT_EQ(tree.get_root_idx(), 0u);
    EXPECT_EQ(rec(tree.get_node(0)), (NodeRec{0, 1, kNone, kNone}));
    EXPECT_EQ(tree.search(42), 0u);
    EXPECT_EQ(tree.get_node(1), nullptr);
}

// Insertion orders that rotate: key order, final nodes, final root.
struct RotationCase {
    const char* name;
    std::vector<long> keys;
    std::vector<NodeRec> nodes;
    Large root;
};

TEST_F(ZodFileMapTreeTest, CopyOnRotateExamples) {
    const std::vector<RotationCase> cases = {
        {"ascending", {1, 2, 3},
         {{0, 3, kNone, 1}, {1, 2, 3, 2}, {2, 1, kNone, kNone}, {0, 1, kNone, kNone}}, 1},
        {"descending", {3, 2, 1},
         {{0, 3, 1, kNone}, {1, 2, 2, 3}, {2, 1, kNone, kNone}, {0, 1, kNone, kNone}}, 1},
        {"left-right", {3, 1, 2},
         {{0, 3, 2, kNone}, {1, 2, kNone, 2}, {2, 2, 3, 4}, {1, 1, kNone, kNone}, {0, 1, kNone, kNone}}, 2},
        {"right-left", {1, 3, 2},
         {{0, 3, kNone, 2}, {1, 2, 2, kNone}, {2, 2, 4, 3}, {1, 1, kNone, kNone}, {0, 1, kNone, kNone}}, 2},
    };
    int n = 0;
    for (const RotationCase& c : cases) {
        SCOPED_TRACE(c.name);
        ZodFileMapMem mem(map_name(("map" + std::to_string(n++)).c_str()).c_str(), 4096);
        KeyCmp keys{c.keys};
        KeyTree tree(&mem, &keys);
        tree.create();
        for (Large id = 0; id < c.keys.size(); ++id)
            ASSERT_EQ(tree.insert(id, c.keys[id]), 0);
        ASSERT_EQ(tree.get_num_nodes(), c.nodes.size());
        for (Large i = 0; i < c.nodes.size(); ++i)
            EXPECT_EQ(rec(tree.get_node(i)), c.nodes[i]) << "node " << i;
        EXPECT_EQ(tree.get_root_idx(), c.root);
        for (Large id = 0; id < c.keys.size(); ++id)
            EXPECT_EQ(tree.search(c.keys[id]), id);
    }
}

TEST_F(ZodFileMapTreeTest, EqualKeyAppendsNothing) {
    ZodFileMapMem mem(map_name().c_str(), 4096);
    KeyCmp keys{{5, 7, 5}};
    KeyTree tree(&mem, &keys);
    tree.create();
    ASSERT_EQ(tree.insert(0, 5L), 0);
    ASSERT_EQ(tree.insert(1, 7L), 0);
    Large nodes = tree.get_num_nodes();
    Large root = tree.get_root_idx();
    EXPECT_EQ(tree.insert(2, 5L), 0);
    EXPECT_EQ(tree.get_num_nodes(), nodes);
    EXPECT_EQ(tree.get_root_idx(), root);
    EXPECT_EQ(tree.search(5), 0u);
}

// Random keys against std::map; after every insertion the tree is a valid
// AVL tree, no node's value changed, and every key that a search from any
// node found before is still found from it (a reader standing anywhere,
// even on a node a rotation replaced, goes on).
TEST_F(ZodFileMapTreeTest, RandomInsertsAgainstModel) {
    ZodFileMapMem mem(map_name().c_str(), 4096);
    std::mt19937 rng(1234);
    std::uniform_int_distribution<long> dist(-300, 300);
    const Large num = 300;
    KeyCmp keys;
    for (Large i = 0; i < num; ++i)
        keys.keys.push_back(dist(rng));
    KeyTree tree(&mem, &keys);
    tree.create();
    std::map<long, Large> model;
    std::vector<Large> values;
    std::vector<std::set<Large>> reach;
    for (Large id = 0; id < num; ++id) {
        long key = keys.keys[id];
        ASSERT_EQ(tree.insert(id, key), 0);
        model.emplace(key, id);
        // Published node values never change.
        for (Large i = 0; i < values.size(); ++i)
            ASSERT_EQ(tree.get_node(i)->nodeValue, values[i]);
        for (Large i = static_cast<Large>(values.size()); i < tree.get_num_nodes(); ++i)
            values.push_back(Large{tree.get_node(i)->nodeValue});
        for (Large i = 0; i < reach.size(); ++i)
            for (Large v : reach[i])
                ASSERT_EQ(search_from(tree, keys, i, keys.keys[v]), v) << "from node " << i;
        reach.assign(tree.get_num_nodes(), {});
        for (Large i = 0; i < tree.get_num_nodes(); ++i)
            collect_findable(tree, keys, i, &reach[i]);

        int count = 0;
        check_avl(tree, keys, tree.get_root_idx(), -1000, 1000, &count);
        ASSERT_EQ(static_cast<size_t>(count), model.size());
        ASSERT_LE(tree.get_num_nodes(), 3 * model.size());
    }
    for (const auto& [key, id] : model)
        EXPECT_EQ(tree.search(key), id);
    EXPECT_EQ(tree.search(1000), kNone);
}

TEST_F(ZodFileMapTreeTest, SecondMapObjectLoadsSameTree) {
    std::string name = map_name();
    KeyCmp keys;
    for (long k = 0; k < 2000; ++k)
        keys.keys.push_back((k * 7919) % 2000);
    {
        ZodFileMapMem mem(name.c_str(), 4096);
        KeyTree tree(&mem, &keys);
        tree.create();
        ASSERT_EQ(mem.commit(), 0);
        for (Large id = 0; id < 1000; ++id)
            ASSERT_EQ(tree.insert(id, keys.keys[id]), 0);
    }
    ZodFileMapMem mem(name.c_str(), 4096);
    ASSERT_FALSE(mem.is_new());
    KeyTree tree(&mem, &keys);
    ASSERT_EQ(tree.load(), 0);
    ASSERT_EQ(mem.commit(), 0);
    for (Large id = 0; id < 1000; ++id)
        ASSERT_EQ(tree.search(keys.keys[id]), id);
    EXPECT_EQ(tree.search(keys.keys[1500]), kNone);
    // The loaded tree takes further insertions.
    for (Large id = 1000; id < 2000; ++id)
        ASSERT_EQ(tree.insert(id, keys.keys[id]), 0);
    int count = 0;
    check_avl(tree, keys, tree.get_root_idx(), -1, 2000, &count);
    EXPECT_EQ(count, 2000);
}

TEST_F(ZodFileMapTreeTest, LoadFailuresNameTheirStep) {
    KeyCmp keys;
    {
        // An array of another element type where the node array should be.
        std::string name = map_name("wrongarray");
        {
            ZodFileMapMem mem(name.c_str(), 4096);
            ZodFileMapArray<char> chars(&mem, 16, 0);
            ASSERT_EQ(chars.create(), 0);
            ASSERT_EQ(mem.commit(), 0);
        }
        TreeScopedCollect scope;
        ZodFileMapMem mem(name.c_str(), 4096);
        KeyTree tree(&mem, &keys);
        EXPECT_EQ(tree.load(), -1);
        EXPECT_TRUE(scope.collect.said("ERROR in treeArr.load(), error code -1"));
    }
    {
        // A node array followed by something other than "TREER".
        std::string name = map_name("wrongroot");
        {
            ZodFileMapMem mem(name.c_str(), 4096);
            ZodFileMapArray<ZodFileMapTreeNode> nodes(&mem, 16, ZodFileMapTreeNode(kNone, 0, kNone, kNone));
            ASSERT_EQ(nodes.create(), 0);
            ZodFileMapArray<char> chars(&mem, 16, 0);
            ASSERT_EQ(chars.create(), 0);
            ASSERT_EQ(mem.commit(), 0);
        }
        TreeScopedCollect scope;
        ZodFileMapMem mem(name.c_str(), 4096);
        KeyTree tree(&mem, &keys);
        EXPECT_EQ(tree.load(), -1);
        EXPECT_TRUE(scope.collect.said("ERROR in sharedRoot = mapMem->attach_item<ZodFileMapTreeRoot>(), error code -1"));
        EXPECT_FALSE(scope.collect.said("treeArr.load()"));
        EXPECT_EQ(tree.search(1), kNone);
    }
    {
        // The chain ends after the node array.
        std::string name = map_name("short");
        {
            ZodFileMapMem mem(name.c_str(), 4096);
            ZodFileMapArray<ZodFileMapTreeNode> nodes(&mem, 16, ZodFileMapTreeNode(kNone, 0, kNone, kNone));
            ASSERT_EQ(nodes.create(), 0);
            ASSERT_EQ(mem.commit(), 0);
        }
        TreeScopedCollect scope;
        ZodFileMapMem mem(name.c_str(), 4096);
        KeyTree tree(&mem, &keys);
        EXPECT_EQ(tree.load(), -1);
        EXPECT_TRUE(scope.collect.said("attach_item<ZodFileMapTreeRoot>()"));
    }
}

// Readers search while one writer inserts and rotates: every key whose
// insertion completed before a search began is found with its id.
TEST_F(ZodFileMapTreeTest, ReadersFindCompletedKeysDuringRotations) {
    ZodFileMapMem mem(map_name().c_str(), 4096);
    const Large num = 20000;
    KeyCmp keys;
    std::vector<long> perm(num);
    for (Large i = 0; i < num; ++i)
        perm[i] = i;
    std::mt19937 rng(99);
    std::shuffle(perm.begin(), perm.end(), rng);
    // Long ascending runs force many rotations near the root.
    std::sort(perm.begin() + num / 2, perm.end());
    keys.keys = perm;
    KeyTree tree(&mem, &keys);
    tree.create();

    std::atomic<Large> done{0};
    std::atomic<long> failures{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&, r] {
            ZodThreadSafe registered;
            std::mt19937 local(r);
            for (;;) {
                Large completed = done.load(std::memory_order_acquire);
                if (completed == num)
                    break;
                for (int probe = 0; probe < 64 && completed > 0; ++probe) {
                    Large id = local() % completed;
                    if (tree.search(keys.keys[id]) != id)
                        failures.fetch_add(1);
                }
                if (completed < num && tree.search(keys.keys[num - 1]) != kNone &&
                    done.load(std::memory_order_acquire) < num - 1)
                    failures.fetch_add(1);
            }
        });
    }
    for (Large id = 0; id < num; ++id) {
        ASSERT_EQ(tree.insert(id, keys.keys[id]), 0);
        done.store(id + 1, std::memory_order_release);
    }
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    int count = 0;
    check_avl(tree, keys, tree.get_root_idx(), -1, num, &count);
    EXPECT_EQ(static_cast<Large>(count), num);
}

}  // namespace
