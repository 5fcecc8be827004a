// StrAvlTree: key copies in blocks, the byte count, lookups, clearing and
// refilling, and random use against std::map.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernel/zod/test/zod_avl_check.h"
#include "kernel/zod/zod_avl.h"

namespace {

typedef StrAvlTree<int> Tree;
typedef std::vector<std::pair<std::string, int>> Pairs;

int blocks(const Tree& t) {
    int n = 0;
    for (auto* b = t.blockList; b; b = b->nextBlock)
        ++n;
    return n;
}

TEST(ZodStrAvlTree, FirstKeyGoesToEndOfNewBlock) {
    Tree t(-1);
    EXPECT_EQ(t.blockList, nullptr);
    EXPECT_EQ(t.currentBlock, nullptr);
    std::string key(10, 'k');
    EXPECT_EQ(t.insert(key.c_str()), -1);
    ASSERT_NE(t.currentBlock, nullptr);
    EXPECT_EQ(t.leftSpace, Tree::BLOCK_SIZE - 11);
    EXPECT_EQ(t.heapSize, 11);
    EXPECT_EQ(t.avlTree.rootNode->avlKey, t.currentBlock + Tree::BLOCK_SIZE - 11);
    EXPECT_EQ(t.blockList->blockPtr, t.currentBlock);
}

struct BlockCase {
    size_t first_bytes;   // length + 1 of a first key, 0 for none
    size_t second_bytes;  // length + 1 of the next key
    int blocks;
    int left_space;
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.first_bytes << " then " << c.second_bytes << " bytes"; }

class ZodStrAvlTreeBlocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(ZodStrAvlTreeBlocks, BlockSizes) {
    const BlockCase& c = GetParam();
    Tree t(0);
    if (c.first_bytes)
        t.insert(std::string(c.first_bytes - 1, 'a').c_str());
    t.insert(std::string(c.second_bytes - 1, 'b').c_str());
    EXPECT_EQ(blocks(t), c.blocks);
    EXPECT_EQ(t.leftSpace, c.left_space);
    EXPECT_EQ(t.heapSize, static_cast<int>(c.first_bytes + c.second_bytes));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZodStrAvlTreeBlocks,
    ::testing::Values(BlockCase{0, 70000, 1, 131040 - 70000},  // a block of its own
                      BlockCase{0, 65520, 1, 0},               // fits a fresh block exactly
                      BlockCase{0, 65521, 1, 131040 - 65521},
                      BlockCase{0, 300000, 1, 524160 - 300000},
                      BlockCase{100, 65420, 1, 0},             // fills the first block
                      BlockCase{100, 65421, 2, 99}));          // the rest is abandoned

TEST(ZodStrAvlTree, AbandonedSpaceIsNotReused) {
    Tree t(0);
    t.insert("small");
    t.insert(std::string(70000 - 1, 'x').c_str());
    char* big = t.currentBlock;
    const char* stored = nullptr;
    t.insert("tiny", &stored);
    EXPECT_EQ(stored, big + 131040 - 70000 - 5);
    EXPECT_EQ(t.leftSpace, 131040 - 70000 - 5);
}

TEST(ZodStrAvlTree, KeepsOwnCopyOfKeys) {
    Tree t(-1);
    char buffer[16] = "hello";
    t.insert(buffer) = 5;
    strcpy(buffer, "world");
    t[buffer] = 6;
    EXPECT_EQ(t("hello"), 5);
    EXPECT_EQ(t("world"), 6);
    EXPECT_EQ(t.num_strings(), 2);
    std::vector<std::string> keys;
    t.for_each([&keys](const char* k, int) {
        keys.emplace_back(k);
        return 1;
    });
    EXPECT_EQ(keys, (std::vector<std::string>{"hello", "world"}));
}

TEST(ZodStrAvlTree, ExistingKeyCopiesNothing) {
    Tree t(-1);
    int& v = t.insert("abc");
    v = 3;
    int before = t.heapSize;
    std::string again = "abc";
    EXPECT_EQ(&t.insert(again.c_str()), &v);
    EXPECT_EQ(t.heapSize, before);
    EXPECT_EQ(t.num_strings(), 1);
}

TEST(ZodStrAvlTree, OwnStoredPointerIsCopiedAgain) {
    Tree t(0);
    const char* stored = nullptr;
    t.insert("abc", &stored);
    const char* again = nullptr;
    t.insert(stored, &again);
    EXPECT_NE(again, stored);
    EXPECT_STREQ(again, "abc");
    EXPECT_EQ(t.avlTree.rootNode->avlKey, again);
    EXPECT_EQ(t.heapSize, 8);
}

TEST(ZodStrAvlTree, HeapSizeFollowsEraseOfPresentKeys) {
    Tree t(-1);
    t.insert("a");
    t.insert("bc") = 9;
    EXPECT_EQ(t.heap_size(), 5);
    int val = 0;
    EXPECT_EQ(t.erase("bc", &val), 0);
    EXPECT_EQ(val, 9);
    EXPECT_EQ(t.heap_size(), 2);
    EXPECT_EQ(t.erase("bc", &val), -1);
    EXPECT_EQ(val, -1);
    EXPECT_EQ(t.heap_size(), 2);
    EXPECT_EQ(t.num_strings(), 1);
    EXPECT_EQ(t.avlTree.selectNode, nullptr);
}

TEST(ZodStrAvlTree, LookupsAndSelection) {
    Tree t(-1);
    t["one"] = 1;
    t["two"] = 2;
    EXPECT_EQ(t.search("one"), 1);
    EXPECT_EQ(t.avlTree.selectNode->avlValue, 1);
    EXPECT_EQ(t("three"), -1);
    EXPECT_EQ(t.avlTree.selectNode, nullptr);
    t.search("two");
    const Tree& ct = t;
    EXPECT_EQ(ct.search("one"), 1);
    EXPECT_EQ(ct("zero"), -1);
    EXPECT_EQ(t.avlTree.selectNode->avlValue, 2);  // constant forms leave it
    EXPECT_TRUE(t.contains("two"));
    EXPECT_FALSE(t.contains("zero"));
    EXPECT_FALSE(t.empty());
}

TEST(ZodStrAvlTree, InitSetsDefaultForNewKeys) {
    StrAvlTree<long> t;
    t.init(-9);
    EXPECT_EQ(t["x"], -9);
    EXPECT_EQ(t("y"), -9);
}

TEST(ZodStrAvlTree, RemoveLeavesTreeUsable) {
    Tree t(-1);
    for (int i = 0; i < 100; ++i)
        t[("key" + std::to_string(i)).c_str()] = i;
    t.remove();
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.blockList, nullptr);
    EXPECT_EQ(t.currentBlock, nullptr);
    EXPECT_EQ(t.leftSpace, 0);
    EXPECT_EQ(t.heapSize, 0);
    t["again"] = 7;
    EXPECT_EQ(blocks(t), 1);
    EXPECT_EQ(t.leftSpace, Tree::BLOCK_SIZE - 6);
    EXPECT_EQ(t("again"), 7);
    EXPECT_EQ(t("key5"), -1);

    std::vector<std::string> seen;
    EXPECT_EQ(t.remove([&seen](const char* k, int v) {
        seen.emplace_back(k);
        return v;
    }),
              7);
    EXPECT_EQ(seen, std::vector<std::string>{"again"});
    EXPECT_EQ(t.blockList, nullptr);
    for (int i = 0; i < 10; ++i)
        t[("k" + std::to_string(i)).c_str()] = 1;
    EXPECT_EQ(t.remove([](const char*, int) { return -1; }), -1);
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.heap_size(), 0);
    t["last"] = 1;
    EXPECT_EQ(t.num_strings(), 1);
}

TEST(ZodStrAvlTree, WalksAndModify) {
    Tree t(0);
    EXPECT_EQ(t.for_each([](const char*, int) { return 1; }), 0);
    for (const char* k : {"d", "b", "a", "c"})
        t[k] = 1;
    EXPECT_EQ(t.for_each([](const char*, int) { return 1; }), 4);
    int calls = 0;
    EXPECT_EQ(t.for_each([&calls](const char*, int) {
        ++calls;
        return -1;
    }),
              -1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(t.modify(3), 4);
    EXPECT_EQ(t.for_each([](const char*, int& v) {
        v += 1;
        return v;
    }),
              16);
    EXPECT_EQ(t("c"), 4);
}

// Random insertions, lookups and erasures from a reused buffer, with the
// tree emptied and filled again from time to time, as a cache is.
TEST(ZodStrAvlTree, RandomOperationsMatchModel) {
    std::mt19937 rng(31);
    Tree t(-1);
    std::map<std::string, int> model;
    long bytes = 0;
    char buffer[64];
    for (int step = 0; step < 15000; ++step) {
        int len = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < len; ++i)
            buffer[i] = static_cast<char>('a' + rng() % 3);
        buffer[len] = 0;
        std::string key(buffer);
        unsigned r = rng() % 100;
        if (r < 50) {
            int v = static_cast<int>(rng() % 500);
            if (!model.count(key))
                bytes += len + 1;
            t.insert(buffer) = v;
            model[key] = v;
        } else if (r < 70) {
            auto it = model.find(key);
            ASSERT_EQ(t(buffer), it == model.end() ? -1 : it->second);
            ASSERT_EQ(t.contains(buffer), it != model.end());
        } else if (r < 95) {
            bool present = model.erase(key) != 0;
            if (present)
                bytes -= len + 1;
            ASSERT_EQ(t.erase(buffer), present ? 0 : -1);
        } else if (r < 99) {
            Pairs seen;
            t.for_each([&seen](const char* k, int v) {
                seen.emplace_back(k, v);
                return 0;
            });
            ASSERT_EQ(seen, Pairs(model.begin(), model.end()));
        } else {
            t.remove();
            model.clear();
            bytes = 0;
        }
        memset(buffer, 'z', sizeof buffer);
        ASSERT_EQ(t.num_strings(), static_cast<int>(model.size()));
        ASSERT_EQ(t.heap_size(), bytes);
        ASSERT_TRUE(avl_check::valid(t.avlTree.rootNode, Tree::cmp, static_cast<long>(model.size())));
    }
}

}  // namespace
