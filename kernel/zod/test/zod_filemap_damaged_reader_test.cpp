// Readers of damaged file maps: id infos, instant infos, the trie and the
// instant string index over maps whose links loop, lead into absent blocks or
// whose counts claim far more than the map holds. Each reader must answer
// (possibly less than a sound map would) without crashing, hanging or
// allocating by a claimed count. Also the list-length helper against a model,
// and a put whose reverse append fails.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_filemap_info.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_filemap_struct.h"
#include "kernel/zod/zod_filemap_trie.h"
#include "kernel/zod/zod_instant_index.h"
#include "kernel/zod/zod_instant_info.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/test/zod_test_support.h"

namespace {

using zod_test::ScopedCollect;

typedef std::vector<Large> Values;
typedef ZodFileMapMultiInfo::Item Item;

// A count near 2^32 that a damaged map may claim.
const Large kClaimed = 0xFFFFFFF0u;

const Token* tok(const std::string& s) { return reinterpret_cast<const Token*>(s.c_str()); }

class DamagedReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/zod_damaged_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        mem = std::make_unique<ZodFileMapMem>((dir + "/map").c_str(), 1u << 12);
    }
    void TearDown() override {
        mem.reset();
        std::filesystem::remove_all(dir);
    }

    template <class T>
    static void claim_count(const ZodFileMapArray<T>& array, Large count) {
        array.get_root()->numItems = count;
    }

    std::string dir;
    std::unique_ptr<ZodFileMapMem> mem;
};

Values forward(const ZodFileMapMultiInfo& info, Large key) {
    ZodAttach at;
    Large* values = nullptr;
    Large n = info.get_forward(key, &values, &at);
    return Values(values, values + n);
}

Values forward(const ZodFileMapSingleInfo& info, Large key) {
    ZodAttach at;
    Large* values = nullptr;
    Large n = info.get_forward(key, &values, &at);
    return n == 0 ? Values() : Values(values, values + n);
}

Values forward(const ZodInstMultiInfo& info, Large key) {
    ZodAttach at;
    const Large* values = nullptr;
    Large n = info.get_forward(key, &values, &at);
    return Values(values, values + n);
}

// ---------------------------------------------------------------- list length

// Distinct elements up to the end or the first repeat, by brute force.
Large model_length(Large first, const std::vector<Large>& next) {
    std::set<Large> seen;
    for (Large at = first; at != FM_NONE && seen.insert(at).second; at = next[at])
        ;
    return static_cast<Large>(seen.size());
}

TEST(FileMapListLength, ShapesAndRandomListsAgainstModel) {
    struct Case {
        const char* name;
        std::vector<Large> next;
        Large first;
        Large length;
    };
    const Case cases[] = {
        {"empty", {}, FM_NONE, 0},
        {"one", {FM_NONE}, 0, 1},
        {"self loop", {0}, 0, 1},
        {"chain", {1, 2, FM_NONE}, 0, 3},
        {"two-cycle", {1, 0}, 0, 2},
        {"tail into cycle", {1, 2, 3, 4, 2}, 0, 5},
        {"tail into self loop", {1, 2, 2}, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto next = [&c](Large i) { return i < c.next.size() ? c.next[i] : FM_NONE; };
        EXPECT_EQ(filemap_list_length(c.first, next), c.length);
    }
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        Large n = 1 + rng() % 60;
        std::vector<Large> links(n);
        for (Large& l : links)
            l = rng() % 8 == 0 ? FM_NONE : static_cast<Large>(rng() % n);
        Large first = static_cast<Large>(rng() % n);
        auto next = [&links](Large i) { return i < links.size() ? links[i] : FM_NONE; };
        ASSERT_EQ(filemap_list_length(first, next), model_length(first, links)) << "round " << round;
    }
}

// ---------------------------------------------------------------- id infos

// An item whose link points below it into a block that is absent: the old
// reader counted that item and then read through a null reference.
TEST_F(DamagedReaderTest, MultiInfoLinkIntoAnAbsentBlock) {
    ZodFileMapMultiInfo info(mem.get());
    ASSERT_EQ(info.create(), 0);
    ASSERT_EQ(info.append(1, 10), 0);
    // Item 3000 lies in block 2; block 1 (items 1024 to 2047) stays absent.
    ASSERT_EQ(info.infoList.set(3000, Item(20, 1500)), 0);
    ASSERT_EQ(info.infoList.get_ref(1500), nullptr);
    ASSERT_EQ(info.startArray.set(0, 3000u), 0);
    EXPECT_EQ(forward(info, 0), Values{});
    EXPECT_EQ(forward(info, 1), Values{10});

    ASSERT_EQ(mem->commit(), 0);
    ZodFileMapMem again((dir + "/map").c_str(), 1u << 12);
    ZodInstMultiInfo reader(&again, 0);
    ASSERT_EQ(reader.load(), 0);
    bool artificial = false;
    EXPECT_EQ(reader.get_size(0, &artificial), 0u);
    EXPECT_EQ(reader.get_first(0), FM_NONE);
    EXPECT_EQ(forward(reader, 0), Values{});
    EXPECT_EQ(forward(reader, 1), Values{10});
    Large usable[4];
    EXPECT_EQ(reader.copy_forward(0, usable, 4, nullptr), 0u);
    EXPECT_EQ(reader.get_max_info(), 10u);
}

// A list whose oldest value links back to its newest, under a count that
// claims nearly 2^32 entries: the old reader walked that count and then
// allocated an array of it.
TEST_F(DamagedReaderTest, SingleInfoLoopReadsUpToTheFirstRepeat) {
    for (bool reverse : {true, false}) {
        SCOPED_TRACE(reverse ? "reverse" : "no reverse");
        auto map = std::make_unique<ZodFileMapMem>((dir + (reverse ? "/r" : "/n")).c_str(), 1u << 12);
        ZodFileMapSingleInfo info(map.get(), reverse);
        ASSERT_EQ(info.create(), 0);
        for (Large v : {10u, 11u, 12u})
            ASSERT_EQ(info.append(1, v), 0);
        ASSERT_EQ(info.append(2, 20), 0);
        // 12 -> 11 -> 10 -> 12 ...
        ASSERT_EQ(info.infoList.set(10, 12u), 0);
        claim_count(info.infoList, kClaimed);
        EXPECT_EQ(forward(info, 1), (Values{10, 11, 12}));
        EXPECT_EQ(forward(info, 2), Values{20});
        // A value linking to itself.
        ASSERT_EQ(info.infoList.set(20, 20u), 0);
        EXPECT_EQ(forward(info, 2), Values{20});
        // The writer's duplicate check walks the same lists.
        EXPECT_EQ(info.append(1, 11), -1);
    }
}

// ---------------------------------------------------------------- instant infos

// Key counts near 2^32, from the map or from the snapshot words: the old
// get_max_info looped over every claimed key.
TEST_F(DamagedReaderTest, MaxInfoReadsOnlyTheKeysTheMapHolds) {
    ZodInstMultiInfo info(mem.get(), 0);
    ASSERT_EQ(info.create(), 0);
    ASSERT_EQ(info.append(0, 40), 0);
    ASSERT_EQ(info.append(2, 25), 0);
    ASSERT_EQ(info.append(5000, 30), 0);  // starts in block 4; blocks 1 to 3 absent
    Snapshot snap(2);
    SnapshotIter writer(&snap);
    ASSERT_EQ(info.create_snapshot(&writer), 2);
    ASSERT_EQ(info.append(2, 90), 0);

    // The snapshot's key count claimed huge, its item count sound.
    Large words[2] = {snap.get_array()[0], kClaimed};
    Snapshot claimed(2, 1, words);
    SnapshotIter it(&claimed);
    ASSERT_EQ(info.activate_snapshot(&it), 2);
    EXPECT_EQ(info.get_num_keys(), kClaimed);
    EXPECT_EQ(info.get_max_info(), 40u);
    EXPECT_EQ(forward(info, 2), Values{25});
    ASSERT_EQ(info.release_snapshot(), 0);

    // The map's own key count claimed huge.
    claim_count(info.startArray, kClaimed);
    EXPECT_EQ(info.get_max_info(), 90u);
    EXPECT_EQ(info.set_from_limit(100), 100);
    EXPECT_EQ(info.get_max_info(), 100u);
}

// The forward append succeeds and the reverse one finds the map exhausted:
// the pair must not stay half recorded.
TEST_F(DamagedReaderTest, PutTakesBackTheForwardPairWhenTheReverseFails) {
    ZodInstantInfo info(mem.get(), 0);
    ASSERT_EQ(info.create(), 0);
    ASSERT_EQ(info.put(0, 7), 0);
    ASSERT_EQ(info.put(3, 8), 0);
    // Forward key 0 and the forward items have room in their blocks; the
    // reverse key 6000 needs a new start block.
    volatile FileMapMemMan* header = mem->get_header();
    Large saved = mem->get_mem_next();
    header->memNext = 0xFFFFFFFFu - mem->get_ini_size();
    EXPECT_EQ(info.put(0, 6000), -1);
    EXPECT_EQ(info.put(9, 6000), -1);
    header->memNext = saved;
    EXPECT_EQ(forward(info.forwardInfo, 0), Values{7});
    EXPECT_EQ(forward(info.forwardInfo, 9), Values{});
    EXPECT_EQ(info.get_first_forward(0), 7u);
    // The map works on once it has room.
    EXPECT_EQ(info.put(0, 6000), 0);
    EXPECT_EQ(forward(info.forwardInfo, 0), (Values{7, 6000}));
    EXPECT_EQ(forward(info.reverseInfo, 6000), Values{0});
}

// ---------------------------------------------------------------- trie

class DamagedTrieTest : public DamagedReaderTest {
protected:
    void SetUp() override {
        DamagedReaderTest::SetUp();
        trie = std::make_unique<ZodFileMapTrie>(mem.get());
        ASSERT_EQ(trie->create(), 0);
    }
    void TearDown() override {
        trie.reset();
        DamagedReaderTest::TearDown();
    }
    volatile ZodFileMapTrie::TrieNode* node(Large idx) { return trie->nodeArray.get_ref(idx); }
    std::string string_of(Large idx) {
        ZodAttach at;
        Token* s = trie->get_string_by_index(idx, &at);
        return s ? std::string(reinterpret_cast<char*>(s)) : std::string("<null>");
    }
    std::vector<std::string> printed() {
        ScopedCollect sc;
        trie->print(FM_NONE, 0);
        return sc.collect.texts;
    }

    std::unique_ptr<ZodFileMapTrie> trie;
};

// Keys ab (nodes 1 to 3), ac (4, 5) and b (6, 7).
TEST_F(DamagedTrieTest, PrintEndsOnLinksThatRunInCircles) {
    ASSERT_EQ(trie->insert(tok("ab"), 5), 1u);
    ASSERT_EQ(trie->insert(tok("ac"), 6), 4u);
    ASSERT_EQ(trie->insert(tok("b"), 7), 6u);
    const std::vector<std::string> sound = printed();
    ASSERT_EQ(sound.size(), 9u);  // the root line and eight nodes

    // The node of b under a names its own parent a as its first child: the
    // old printer recursed a, b, a, b ... until the stack ran out.
    node(2)->firstChild = 3;
    std::vector<std::string> lines = printed();
    EXPECT_EQ(lines.size(), 8u);  // b's terminal is out of reach
    EXPECT_EQ(lines[3], "[FILEMAP_TRIE]   b\\ (S 1) (Id)\n");
    EXPECT_EQ(lines[4], "[FILEMAP_TRIE]   c\\ (S 1) (Id)\n");

    // c's next sibling back to b: the list would run b, c, b, c ...
    node(2)->firstChild = 1;
    node(5)->nextSibling = 2;
    EXPECT_EQ(printed(), sound);

    // A node that names another parent ends its list.
    node(5)->nextSibling = FM_NONE;
    node(5)->parentNode = 7;
    lines = printed();
    EXPECT_EQ(lines.size(), 7u);
    EXPECT_EQ(string_of(4), "bc");
}

// A deep key of a sound trie is printed and rebuilt whole.
TEST_F(DamagedTrieTest, DeepKeyPrintsAndRebuilds) {
    std::string key(3000, 'a');
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<char>('a' + i % 26);
    Large terminal = trie->insert(tok(key), 1);
    ASSERT_NE(terminal, FM_NONE);
    EXPECT_EQ(string_of(terminal), key);
    EXPECT_EQ(printed().size(), key.size() + 3);  // root line, empty key, key, its terminal
}

TEST_F(DamagedTrieTest, IdListsEndAtARepeatOrAForeignId) {
    Large t = trie->insert(tok("ab"), 5);
    ASSERT_EQ(trie->insert(tok("ab"), 7), t);
    Large other = trie->insert(tok("x"), 9);
    // 7 -> 5 -> 7 ... under an id count that claims nearly 2^32 items.
    trie->idArray.get_ref(5)->nextId = 7;
    claim_count(trie->idArray, kClaimed);
    std::vector<std::string> lines = printed();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[4], "[FILEMAP_TRIE]     * (S 1) (Id 7 5)\n");
    // An id that another terminal's item names ends the list there.
    trie->idArray.get_ref(5)->nextId = 9;
    EXPECT_EQ(printed()[4], "[FILEMAP_TRIE]     * (S 1) (Id 7 5)\n");
    EXPECT_EQ(trie->get_data_by_index(other), 9u);
}

// Parents in a circle under a claimed branch length near 2^32: the old
// reader took a scratch buffer of that length and walked that far.
TEST_F(DamagedTrieTest, StringByIndexIgnoresTheClaimedLength) {
    Large t = trie->insert(tok("ab"), 5);
    trie->sharedRoot->maxBranchLength = kClaimed;
    EXPECT_EQ(string_of(t), "ab");
    EXPECT_EQ(string_of(3), "a");
    node(3)->parentNode = 1;  // a -> terminal -> b -> a ...
    EXPECT_EQ(string_of(t), "<null>");
    EXPECT_EQ(string_of(3), "<null>");
    node(3)->parentNode = 4000;  // beyond the nodes
    EXPECT_EQ(string_of(t), "<null>");
    // Node a names a parent beyond the nodes, which ends the top-level list.
    EXPECT_EQ(printed().size(), 2u);
}

// ---------------------------------------------------------------- instant index

// The item of the map's chain tagged `magic`; null when there is none.
volatile SharedItem* find_item(ZodFileMapMem* mem, Large magic) {
    Large at = mem->get_header()->nextItem;
    for (int steps = 0; at != 0 && steps < 64; ++steps) {
        volatile SharedItem* item = mem->map_offset<SharedItem>(at);
        if (item->itemMagic == magic)
            return item;
        if (item->nextItem == at)
            break;
        at = item->nextItem;
    }
    return nullptr;
}

// String counts near 2^32 from the map or a snapshot word: the old listing
// visited every claimed id.
TEST_F(DamagedReaderTest, IndexPrintListsOnlyTheStringsTheMapHolds) {
    ZodInstantIndex index(mem.get(), 100);
    ASSERT_EQ(index.create(), 0);
    ASSERT_EQ(mem->commit(), 0);
    for (const char* s : {"alpha", "", "gamma"})
        ASSERT_NE(index.append_string(s), FM_NONE);
    const std::vector<std::string> expected = {
        "ZodInstantIndex\n",
        "number of strings -16\n",
        "string 0 +offset 100 alpha\n",
        "string 1 +offset 101 \n",
        "string 2 +offset 102 gamma\n",
    };

    Large word = kClaimed;
    Snapshot claimed(1, 1, &word);
    SnapshotIter it(&claimed);
    ASSERT_EQ(index.activate_snapshot(&it), 1);
    {
        ScopedCollect sc;
        index.print();
        EXPECT_EQ(sc.collect.texts, expected);
    }
    ASSERT_EQ(index.release_snapshot(), 0);

    volatile SharedItem* share = find_item(mem.get(), ZodFileMapIndexShare::magic());
    ASSERT_NE(share, nullptr);
    reinterpret_cast<volatile ZodFileMapIndexShare*>(share)->numItems = kClaimed;
    ScopedCollect sc;
    index.print();
    EXPECT_EQ(sc.collect.texts, expected);
}

}  // namespace
