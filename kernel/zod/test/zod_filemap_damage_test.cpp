// Readers of damaged or hostile file maps: every fixture writes a sound map
// through the library's writers (or a raw header), damages it the way a
// faulty disk, a copied file or another process could, and reads it through
// a fresh map object. The reader may answer wrongly or refuse, but it must
// not crash, hang, read outside a mapping or allocate beyond the map.
//
// Readers that used to hang run in a child process with a time limit, so a
// regression fails the test instead of stopping the suite.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_filemap_array.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_filemap_struct.h"
#include "kernel/zod/zod_instant_index.h"
#include "kernel/zod/zod_instant_sort_tree.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/test/zod_test_support.h"

namespace {

using zod_test::ScopedCollect;
using zod_test::TempDir;
using SortTree = ZodInstantSortTree<ZodFileMapIndex, const char*>;

constexpr Large kNone = FM_NONE;
const char* const kSizeFailed = "Couldn't create or open the shared memory!";
const char* const kBadItem = "Unexpected shared memory item signature.\n";

Large code(const char* tag) {
    return static_cast<Large>(magic_number(tag));
}

struct TestItem : public SharedItem {
    Large payload;
    static Large magic() { return code("TESTI"); }
};

// A map header: the chain link, "MEMAN", version 2.0, the unit and size
// logarithms and memNext.
std::string raw_header(Large next, int alloc_log, int size_log, Large mem_next) {
    std::string bytes(16, '\0');
    Large tag = code("MEMAN");
    std::memcpy(&bytes[0], &next, 4);
    std::memcpy(&bytes[4], &tag, 4);
    bytes[8] = 2;
    bytes[10] = static_cast<char>(alloc_log);
    bytes[11] = static_cast<char>(size_log);
    std::memcpy(&bytes[12], &mem_next, 4);
    return bytes;
}

// The offsets of a map's items in chain order, header excluded.
std::vector<Large> chain(ZodFileMapMem* mem) {
    std::vector<Large> items;
    Large at = 0;
    for (;;) {
        Large next = mem->map_offset<SharedItem>(at)->nextItem;
        if (next == at || next == 0)
            return items;
        items.push_back(next);
        at = next;
    }
}

// Runs `body` in a child process: true when it answers 0 within `seconds`.
bool in_child(const std::function<int()>& body, int seconds = 30) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        ZodReporter::clear_default();
        _exit(body());
    }
    return zod_test::wait_child(pid, seconds) == 0;
}

class FileMapDamageTest : public ::testing::Test {
protected:
    std::string name(const std::string& leaf = "map") const { return dir.file(leaf); }
    std::string chunk(const std::string& leaf, int k) const { return name(leaf) + "#" + std::to_string(k) + ".zds"; }

    TempDir dir;
};

// ---------------------------------------------------------------- the header

TEST_F(FileMapDamageTest, HeaderOutsideTheLibrarysSizesIsRefused) {
    struct Case {
        int alloc_log;
        int size_log;
        bool usable;
    };
    const Case cases[] = {
        {0, 10, false},  // 1-byte units: every item misaligned
        {1, 10, false},  // 2-byte units
        {2, 0, false},   // chunk 0 smaller than the header area
        {2, 3, false},
        {2, 31, false},
        {13, 10, false},
        {12, 30, false},  // chunk 0 of 4 TiB
        {2, 4, true},
        {3, 20, true},
        {2, 30, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string leaf = "h" + std::to_string(n++);
        zod_test::spit(chunk(leaf, 0), raw_header(0, c.alloc_log, c.size_log, 14));
        SCOPED_TRACE(leaf);
        if (c.usable) {
            ZodFileMapMem mem(name(leaf).c_str(), 1u << 10);
            EXPECT_FALSE(mem.is_new());
            EXPECT_EQ(mem.get_ini_log2(), c.size_log);
            EXPECT_EQ(mem.get_alloc_log2(), c.alloc_log);
            continue;
        }
        try {
            ZodFileMapMem mem(name(leaf).c_str(), 1u << 10);
            ADD_FAILURE() << "header accepted";
        } catch (const ZodException& e) {
            EXPECT_STREQ(e.get_cond(), kSizeFailed);
        }
    }
}

// ---------------------------------------------------------------- the item chain

TEST_F(FileMapDamageTest, ItemMustEndInsideItsChunk) {
    // Chunk 0 of 16 units: a 3-unit item at unit 13 fits, at unit 14 it
    // would reach past the chunk's mapping into chunk 1's units.
    for (Large at : {13u, 14u}) {
        std::string leaf = "c" + std::to_string(at);
        std::string bytes = raw_header(at, 2, 4, 40);
        bytes.resize(64, '\0');
        Large tag = TestItem::magic();
        std::memcpy(&bytes[at * 4 + 4], &tag, 4);
        zod_test::spit(chunk(leaf, 0), bytes);
        ZodFileMapMem mem(name(leaf).c_str(), 16);
        ScopedCollect scope;
        volatile TestItem* item = mem.attach_item<TestItem>();
        if (at == 13) {
            EXPECT_NE(item, nullptr);
        } else {
            EXPECT_EQ(item, nullptr);
            EXPECT_TRUE(scope.collect.has(kBadItem));
            EXPECT_EQ(mem.get_at_point(), 0u);
        }
    }
}

TEST_F(FileMapDamageTest, ItemInTheLastUnitsOfTheOffsetRangeIsRefused) {
    // 36 bytes: a header that claims every unit and links its first item
    // into the last units of the 32-bit range, which no chunk can hold.
    std::string bytes = raw_header(0xFFFFFF00u, 2, 10, 0xFFFFFFFFu);
    bytes.resize(36, '\x7f');
    zod_test::spit(chunk("map", 0), bytes);
    ScopedCollect scope;
    {
        ZodFileMapMem mem(name().c_str(), 1u << 10);
        EXPECT_EQ(mem.attach_item<TestItem>(), nullptr);
        EXPECT_TRUE(scope.collect.has(kBadItem));
    }
    ZodFileMapMem mem(name().c_str(), 1u << 10);
    ZodFileMapIndex index(&mem);
    EXPECT_EQ(index.load(), -1);
    EXPECT_EQ(index.search("x"), kNone);
    EXPECT_EQ(index.get_size(), 0u);
}

// ---------------------------------------------------------------- arrays

// An array of one element per block, so that 30 elements need offset
// blocks 1 (blocks 4..11), 2 (12..27) and 3 (28..59).
class ArrayDamage : public FileMapDamageTest {
protected:
    void write(const std::string& leaf) {
        ZodFileMapMem mem(name(leaf).c_str(), 1u << 10);
        ZodFileMapArray<unsigned int> array(&mem, 1, kNone);
        ASSERT_EQ(array.create(), 0);
        ASSERT_EQ(mem.commit(), 0);
        for (Large i = 0; i < 30; i++)
            ASSERT_EQ(array.append(100 + i), i);
    }
    // The offset of offset block k (k >= 1).
    static Large offset_block(ZodFileMapMem* mem, const ZodFileMapArray<unsigned int>& array, int k) {
        Large at = array.get_root()->firstBlock.nextItem;
        for (int i = 1; i < k; i++)
            at = mem->map_offset<OffsetBlock>(at)->nextItem;
        return at;
    }
};

TEST_F(ArrayDamage, OffsetBlockLinksMustBeTaggedAndLeadForward) {
    struct Case {
        const char* what;
        // Damages the map; answers the last element still readable.
        std::function<Large(ZodFileMapMem*, const ZodFileMapArray<unsigned int>&)> damage;
    };
    const Case cases[] = {
        {"untagged block 1",
         [](ZodFileMapMem* mem, const ZodFileMapArray<unsigned int>& a) {
             mem->map_offset<OffsetBlock>(offset_block(mem, a, 1))->itemMagic = 0;
             return 3u;
         }},
        {"block 2 linked to itself",
         [](ZodFileMapMem* mem, const ZodFileMapArray<unsigned int>& a) {
             Large at = offset_block(mem, a, 2);
             mem->map_offset<OffsetBlock>(at)->nextItem = at;
             return 27u;
         }},
        {"block 2 linked back to block 1",
         [](ZodFileMapMem* mem, const ZodFileMapArray<unsigned int>& a) {
             mem->map_offset<OffsetBlock>(offset_block(mem, a, 2))->nextItem = offset_block(mem, a, 1);
             return 27u;
         }},
        {"block 1 linked to the root",
         [](ZodFileMapMem* mem, const ZodFileMapArray<unsigned int>& a) {
             mem->map_offset<OffsetBlock>(offset_block(mem, a, 1))->nextItem = chain(mem)[0];
             return 11u;
         }},
        {"block 1 linked past the allocated units",
         [](ZodFileMapMem* mem, const ZodFileMapArray<unsigned int>& a) {
             a.get_root()->firstBlock.nextItem = mem->get_mem_next() - 2;
             return 3u;
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string leaf = "a" + std::to_string(n++);
        write(leaf);
        ZodFileMapMem mem(name(leaf).c_str(), 1u << 10);
        ZodFileMapArray<unsigned int> array(&mem, 1, kNone);
        ASSERT_EQ(array.load(), 0);
        Large last = c.damage(&mem, array);
        for (Large i = 0; i < 40; i++)
            EXPECT_EQ(array.get(i), i <= last ? 100 + i : kNone) << i;
        EXPECT_LE(array.get_num_offset_blocks(), 4u);
        EXPECT_EQ(array.get_num_backed(30), last + 1);
    }
}

TEST_F(FileMapDamageTest, ForgedOffsetChainStopsAtTheArraysLastLevel) {
    // Element numbers below 2^32 in blocks of 1,024 need offset blocks 0 to
    // 20 only; a chain of tagged, forward blocks beyond must not be learned
    // (a cache level of block 22 alone would take 128 MiB).
    const Large S = 1u << 26;
    ZodFileMapMem mem(name().c_str(), S);
    ZodFileMapArray<unsigned int> array(&mem, 1024, kNone);
    ASSERT_EQ(array.create(), 0);
    ASSERT_EQ(mem.commit(), 0);
    EXPECT_EQ(array.get_max_offset_block(), 20u);
    volatile OffsetBlock* prev = &array.get_root()->firstBlock;
    Large at = 1024;
    for (Large k = 1; k <= 22; k++) {
        volatile OffsetBlock* block = mem.map_offset<OffsetBlock>(at);
        block->itemMagic = OffsetBlock::magic();
        prev->nextItem = at;
        prev = block;
        at += 2 + (4u << k);
    }
    ASSERT_LT(at, S);
    mem.get_header()->memNext = S - 16;
    array.get_root()->numItems = 0xFFFFFFF0u;

    ZodFileMapMem reader_mem(name().c_str(), S);
    ZodFileMapArray<unsigned int> reader(&reader_mem, 1024, kNone);
    ASSERT_EQ(reader.load(), 0);
    EXPECT_EQ(reader.get(0xFFFFFFEFu), kNone);
    EXPECT_EQ(reader.get_ref(0xFFFFFFEFu), nullptr);
    EXPECT_EQ(reader.get_num_offset_blocks(), 21u);
    EXPECT_EQ(reader.get_num_backed(0xFFFFFFF0u), 0u);
}

TEST_F(FileMapDamageTest, DataBlockMustLieInOneChunkAndBeAligned) {
    struct Case {
        const char* what;
        Large entry;
        bool readable;
    };
    // Chunk 0 holds units 0..1023, chunk 1 units 1024..3071.
    const Case large_cases[] = {
        {"block across the end of chunk 0", 768, false},
        {"block inside chunk 1", 1100, true},
        {"block across the end of chunk 1", 2800, false},
        {"block at the header", 0, false},
    };
    int n = 0;
    for (const Case& c : large_cases) {
        SCOPED_TRACE(c.what);
        std::string leaf = "l" + std::to_string(n++);
        {
            ZodFileMapMem mem(name(leaf).c_str(), 1u << 10);
            ZodFileMapArray<unsigned int> array(&mem, 512, kNone);  // 512 units a block
            ASSERT_EQ(array.create(), 0);
            ASSERT_EQ(mem.commit(), 0);
            array.get_root()->firstBlock.offsetArr[1] = c.entry;
            array.get_root()->numItems = 1024;
            mem.get_header()->memNext = 4000;  // in chunk 2
        }
        ZodFileMapMem mem(name(leaf).c_str(), 1u << 10);
        ZodFileMapArray<unsigned int> array(&mem, 512, kNone);
        ASSERT_EQ(array.load(), 0);
        EXPECT_EQ(array.get_ref(600) != nullptr, c.readable);
        if (!c.readable) {
            EXPECT_EQ(array.get(600), kNone);
        }
    }
    const Case double_cases[] = {
        {"doubles at an odd unit", 101, false},
        {"doubles at an even unit", 102, true},
    };
    for (const Case& c : double_cases) {
        SCOPED_TRACE(c.what);
        std::string leaf = "d" + std::to_string(n++);
        {
            ZodFileMapMem mem(name(leaf).c_str(), 1u << 10);
            ZodFileMapArray<double> array(&mem, 8, 0.5);
            ASSERT_EQ(array.create(), 0);
            ASSERT_EQ(mem.commit(), 0);
            array.get_root()->firstBlock.offsetArr[0] = c.entry;
            array.get_root()->numItems = 8;
            mem.get_header()->memNext = 300;
        }
        ZodFileMapMem mem(name(leaf).c_str(), 1u << 10);
        ZodFileMapArray<double> array(&mem, 8, 0.5);
        ASSERT_EQ(array.load(), 0);
        EXPECT_EQ(array.get_ref(3) != nullptr, c.readable);
    }
}

TEST_F(FileMapDamageTest, BackedCountFollowsBlocksInMapOrder) {
    ZodFileMapMem mem(name().c_str(), 1u << 12);
    ZodFileMapArray<unsigned int> array(&mem, 4, kNone);
    ASSERT_EQ(array.create(), 0);
    ASSERT_EQ(mem.commit(), 0);
    EXPECT_EQ(array.get_num_backed(10), 0u);
    for (Large i = 0; i < 14; i++)
        array.append(i);
    EXPECT_EQ(array.get_num_backed(kNone), 14u);
    EXPECT_EQ(array.get_num_backed(6), 6u);
    // Block 2 pointing at block 0's storage: both read the same elements,
    // but only blocks 0 and 1 count as the array's own.
    volatile Large* entries = array.get_root()->firstBlock.offsetArr;
    ZodFileMapMem reader_mem(name().c_str(), 1u << 12);
    ZodFileMapArray<unsigned int> reader(&reader_mem, 4, kNone);
    ASSERT_EQ(reader.load(), 0);
    entries[2] = entries[0];
    EXPECT_EQ(reader.get_num_backed(14), 8u);
    // A count beyond the elements stops at the blocks that exist.
    ZodFileMapMem third_mem(name().c_str(), 1u << 12);
    ZodFileMapArray<unsigned int> third(&third_mem, 4, kNone);
    ASSERT_EQ(third.load(), 0);
    entries[2] = entries[1] + 4;
    third.get_root()->numItems = 0x40000000u;
    EXPECT_EQ(third.get_num_backed(kNone), 16u);
}

// ---------------------------------------------------------------- the balanced tree

TEST_F(FileMapDamageTest, TreeSearchOverZeroedNodesEnds) {
    {
        ZodFileMapMem mem(name().c_str(), 1u << 12);
        ZodFileMapIndex index(&mem);
        ASSERT_EQ(index.create(), 0);
        ASSERT_EQ(mem.commit(), 0);
        for (const char* s : {"b", "a", "c"})
            index.append(s);
        // Lost pages: the node block reads as zeros, node 0 is its own child.
        for (Large i = 0; i < 3; i++) {
            volatile ZodFileMapTreeNode* node = index.get_tree().get_node(i);
            node->nodeValue = 0;
            node->nodeHeight = 0;
            node->leftChild = 0;
            node->rightChild = 0;
        }
    }
    std::string map = name();
    EXPECT_TRUE(in_child([&map] {
        ZodFileMapMem mem(map.c_str(), 1u << 12);
        ZodFileMapIndex index(&mem);
        if (index.load() != 0)
            return 1;
        if (index.search("b") != 0 || index.search("a") != kNone || index.search("zz") != kNone)
            return 2;
        return 0;
    }));
    EXPECT_TRUE(in_child([&map] {
        ZodFileMapMem mem(map.c_str(), 1u << 12);
        ZodInstantIndex index(&mem, 0);
        if (index.load() != 0)
            return 1;
        return index.contains("zz") || index.get_id("a") != kNone ? 2 : 0;
    }));
}

TEST_F(FileMapDamageTest, TreeInsertOverZeroedNodesIsRefused) {
    std::string map = name();
    EXPECT_TRUE(in_child([&map] {
        ZodFileMapMem mem(map.c_str(), 1u << 12);
        ZodFileMapIndex index(&mem);
        if (index.create() != 0 || mem.commit() != 0)
            return 1;
        for (const char* s : {"b", "a", "c"})
            index.append(s);
        volatile ZodFileMapTreeNode* node = index.get_tree().get_node(0);
        node->leftChild = 0;  // node 0, the root, is its own child
        node->rightChild = 0;
        return index.append("zz") == kNone && index.search("zz") == kNone ? 0 : 2;
    }));
}

// ---------------------------------------------------------------- the sort tree

class SortTreeDamage : public FileMapDamageTest {
protected:
    void open() {
        tree.reset();
        index.reset();
        mem = std::make_unique<ZodFileMapMem>(name().c_str(), 1u << 12);
        index = std::make_unique<ZodFileMapIndex>(mem.get());
        tree = std::make_unique<SortTree>(mem.get(), index.get(), 0, 64);
        if (mem->is_new()) {
            ASSERT_EQ(index->create(), 0);
            ASSERT_EQ(tree->create(), 0);
            ASSERT_EQ(mem->commit(), 0);
        } else {
            ASSERT_EQ(index->load(), 0);
            ASSERT_EQ(tree->load(), 0);
        }
    }
    void add(const std::vector<std::string>& strings) {
        for (size_t i = 0; i < strings.size(); i++) {
            index->append(strings[i].c_str());
            tree->insert(static_cast<Large>(i), strings[i].c_str());
        }
    }
    volatile ZodInstantSortTreeNode* node(Large i) { return tree->get_node(i); }
    // The walk in a child: 0 when it ends with the ids `expect` (any ids,
    // at most `most` of them, when `expect` is empty).
    bool walk_ends(const std::vector<Large>& expect, size_t most = 0) {
        SortTree* t = tree.get();
        return in_child([t, expect, most] {
            std::vector<Large> ids;
            for (Large id = t->get_first_index(); id != kNone; id = t->get_next_index()) {
                ids.push_back(id);
                t->get_sort_key(id);
            }
            if (!expect.empty())
                return ids == expect ? 0 : 1;
            return ids.size() <= most ? 0 : 1;
        });
    }

    std::unique_ptr<ZodFileMapMem> mem;
    std::unique_ptr<ZodFileMapIndex> index;
    std::unique_ptr<SortTree> tree;
};

TEST_F(SortTreeDamage, LinksThatDoNotLeadToALaterNodeAreNotFollowed) {
    open();
    add({"c", "b", "a"});  // a left spine: 0 <- 1 <- 2
    open();
    node(2)->leftChild = 2;
    EXPECT_TRUE(walk_ends({2, 1, 0}));
    node(2)->leftChild = 0;
    EXPECT_TRUE(walk_ends({2, 1, 0}));
    node(2)->leftChild = kNone;
    node(1)->rightChild = 1;
    EXPECT_TRUE(walk_ends({2, 1, 0}));
    node(1)->rightChild = kNone;
    node(0)->rightChild = 0;
    EXPECT_TRUE(walk_ends({2, 1, 0}));
}

TEST_F(SortTreeDamage, InsertRefusesABackwardLink) {
    open();
    add({"m", "d", "x"});
    node(2)->leftChild = 0;  // x's left child would be the root again
    SortTree* t = tree.get();
    ZodFileMapIndex* idx = index.get();
    EXPECT_TRUE(in_child([t, idx] {
        idx->append("n");  // descends m, x, then the bad link
        return t->insert(9, "n") == kNone ? 0 : 1;
    }));
}

TEST_F(SortTreeDamage, RightSelfLinkEndsTheWalk) {
    open();
    add({"a", "b", "c"});  // a right spine: 0 -> 1 -> 2
    open();
    node(2)->rightChild = 2;
    EXPECT_TRUE(walk_ends({0, 1, 2}));
    EXPECT_EQ(tree->get_sort_key(2), 2u * 64 + 1);
}

TEST_F(SortTreeDamage, SharedSubtreesAreWalkedAtMostOncePerNode) {
    open();
    std::vector<std::string> strings;
    for (int i = 0; i < 40; i++)
        strings.push_back("s" + std::to_string(100 + i));
    add(strings);
    open();
    // Every node links both children to the next: 2^39 paths.
    for (Large i = 0; i + 1 < 40; i++) {
        node(i)->leftChild = i + 1;
        node(i)->rightChild = i + 1;
    }
    EXPECT_TRUE(walk_ends({}, 40));
    SortTree* t = tree.get();
    EXPECT_TRUE(in_child([t] { return t->get_sort_key(39) != kNone && t->get_sort_key_cache_size() == 40 ? 0 : 1; }));
}

TEST_F(SortTreeDamage, ForgedNodeCountDoesNotSizeTheCache) {
    open();
    add({"m", "d", "x", "a"});
    std::vector<Large> items = chain(mem.get());
    ASSERT_EQ(items.size(), 7u);  // five of the index, two of the tree
    volatile FileMapArrayRoot* nodes = mem->map_offset<FileMapArrayRoot>(items[5]);
    ASSERT_EQ(nodes->typeSign, code("ARRAQ"));
    nodes->numItems = 1u << 30;
    open();
    EXPECT_EQ(tree->get_sort_key(1), 1u * 64 + 1);
    EXPECT_EQ(tree->get_sort_key(2), 2u * 64 + 1);
    EXPECT_LE(tree->get_sort_key_cache_size(), 1024u);  // the one node block
    EXPECT_EQ(tree->get_sort_key(5000), kNone);
    EXPECT_TRUE(walk_ends({3, 1, 0, 2}));
}

TEST_F(SortTreeDamage, ForeignSnapshotWordsStayInsideTheMap) {
    open();
    add({"m", "d", "x", "a"});
    const Large cases[][2] = {
        {0xFFFFFFF0u, 0xFFFFFFF0u},  // root beyond every node
        {2, kNone},                  // a subtree, no limit
        {0, 0x7FFFFFFFu},            // a limit beyond the map
    };
    const size_t most[] = {0, 1, 4};
    for (size_t i = 0; i < 3; i++) {
        Snapshot snap(2, 0, cases[i]);
        SnapshotIter iter(&snap);
        EXPECT_EQ(tree->activate_snapshot(&iter), 2);
        EXPECT_TRUE(walk_ends({}, most[i]));
        EXPECT_LE(tree->get_sort_key_cache_size(), 4u);
        tree->get_sort_key(0);
        EXPECT_LE(tree->get_sort_key_cache_size(), 4u);
        tree->release_snapshot();
    }
}

// ---------------------------------------------------------------- the string index

class IndexDamage : public FileMapDamageTest {
protected:
    void SetUp() override {
        mem = std::make_unique<ZodFileMapMem>(name().c_str(), 1u << 12);
        index = std::make_unique<ZodFileMapIndex>(mem.get());
        ASSERT_EQ(index->create(), 0);
        ASSERT_EQ(mem->commit(), 0);
        for (const char* s : {"alpha", "beta", "gamma"})
            index->append(s);
        items = chain(mem.get());
        ASSERT_EQ(items.size(), 5u);
    }
    volatile FileMapArrayRoot* chars() { return mem->map_offset<FileMapArrayRoot>(items[0]); }
    // Offset entry i (all in block 0).
    volatile Large* offset_entry(Large i) {
        volatile FileMapArrayRoot* root = mem->map_offset<FileMapArrayRoot>(items[1]);
        return mem->map_offset<Large>(root->firstBlock.offsetArr[0]) + i;
    }
    volatile Large* string_count() { return &mem->map_offset<ZodFileMapIndexShare>(items[4])->numItems; }

    std::unique_ptr<ZodFileMapMem> mem;
    std::unique_ptr<ZodFileMapIndex> index;
    std::vector<Large> items;
};

TEST_F(IndexDamage, LinearSearchEndsWithTheStringsTheMapHolds) {
    *string_count() = 0xFFFFFFF0u;
    ZodFileMapIndex* idx = index.get();
    EXPECT_TRUE(in_child([idx] {
        if (idx->search_unsorted("gamma") != 2)
            return 1;
        return idx->search_unsorted("delta") == kNone ? 0 : 2;
    }));
    // Strings that are not back to back end the scan.
    *offset_entry(2) = 3;
    EXPECT_EQ(index->search_unsorted("alpha"), 0u);
    EXPECT_EQ(index->search_unsorted("gamma"), kNone);
}

TEST_F(IndexDamage, CopiesEndWithTheTextNotTheClaimedRange) {
    // "beta" claims to run 224 MiB into a character array that claims more.
    *offset_entry(2) = 0x0E000000u;
    chars()->numItems = 0x0F000000u;
    ScopedCollect scope;
    zod_alloc_warning(1u << 20);  // the allocator warns about any larger block
    ZodAttach at;
    EXPECT_STREQ(index->get_string_copy(1, &at), "beta");
    EXPECT_STREQ(index->get_string(1, &at), "beta");
    EXPECT_STREQ(index->get_line_copy(1, &at), "beta");
    EXPECT_EQ(index->search("beta"), 1u);
    zod_alloc_warning(0);
    EXPECT_FALSE(scope.collect.has("crossing limit")) << scope.collect.joined();
}

TEST_F(IndexDamage, RangeWithoutItsNulIsTerminated) {
    // "alpha" without its NUL: the answer is the range, terminated.
    *offset_entry(1) = 5;
    ZodAttach at;
    EXPECT_STREQ(index->get_string(0, &at), "alpha");
    EXPECT_STREQ(index->get_string_copy(0, &at), "alpha");
    EXPECT_STREQ(index->get_string(1, &at), "");
}

}  // namespace
