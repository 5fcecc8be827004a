#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kernel/dast/dast_instant_index.h"
#include "kernel/tera/tera_collation.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_filemap_array.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_filemap_struct.h"
#include "kernel/zod/zod_instant_sort_tree.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_trace.h"

namespace {

constexpr Large kNone = FM_NONE;
constexpr Large kMapSize = 1u << 14;
constexpr Large kBucket = 64;

// The item chain of a map: (magic, element tag or 0) per item.
std::vector<std::pair<Large, Large>> item_chain(ZodFileMapMem* mem) {
    std::vector<std::pair<Large, Large>> items;
    Large at = mem->get_header()->nextItem;
    for (int guard = 0; at != 0 && guard < 100; ++guard) {
        volatile SharedItem* item = mem->map_offset<SharedItem>(at);
        Large tag = 0;
        if (item->itemMagic == FileMapArrayRoot::magic())
            tag = reinterpret_cast<volatile FileMapArrayRoot*>(item)->typeSign;
        items.emplace_back(item->itemMagic, tag);
        if (item->nextItem == at)
            break;
        at = item->nextItem;
    }
    return items;
}

Large code(const char* tag) {
    return static_cast<Large>(magic_number(tag));
}

// One map with one index over it, created or loaded.
struct IndexMap {
    IndexMap(const std::string& name, Large offset, const TeraCollation* col = nullptr)
        : mem(name.c_str(), kMapSize), index(&mem, offset, kBucket, col) {
        if (mem.is_new())
            created = index.create();
        else
            created = index.load();
        committed = mem.commit();
    }
    ZodFileMapMem mem;
    DastInstantIndex index;
    int created;
    int committed;
};

std::vector<Large> walk(DastInstantIndex* index, std::vector<Large>* positions = nullptr) {
    std::vector<Large> ids;
    Large pos = kNone;
    for (Large id = index->get_first_index_ext(&pos); id != kNone; id = index->get_next_index_ext(&pos)) {
        ids.push_back(id);
        if (positions)
            positions->push_back(pos);
        if (ids.size() > 100000)
            break;
    }
    return ids;
}

std::unique_ptr<Snapshot> take(const DastInstantIndex& index) {
    auto snap = std::make_unique<Snapshot>(index.snapshot_len());
    SnapshotIter w(snap.get());
    EXPECT_EQ(index.create_snapshot(&w), 3);
    return snap;
}

void activate(DastInstantIndex* index, Snapshot* snap) {
    SnapshotIter r(snap);
    EXPECT_EQ(index->activate_snapshot(&r), 3);
}

class DastInstantIndexTest : public ::testing::Test {
protected:
    std::string name(const char* leaf = "map") const { return tmp.file(leaf); }
    zod_test::TempDir tmp;
};

// ---- layout ----

TEST_F(DastInstantIndexTest, SharedLayoutByteForByte) {
    static_assert(sizeof(ZodFileMapIndexShare) == 12);
    static_assert(sizeof(ZodInstantSortTreeRoot) == 24);
    static_assert(sizeof(ZodInstantSortTreeNode) == 12);
    static_assert(sizeof(ZodFileMapTreeNode) == 16);
    static_assert(sizeof(ZodFileMapTreeRoot) == 12);
    static_assert(sizeof(FileMapArrayRoot) == 40);

    IndexMap m(name(), 100);
    ASSERT_EQ(m.created, 0);
    ASSERT_EQ(m.committed, 0);
    const std::vector<std::pair<Large, Large>> expected = {
        {code("ARRAR"), code("ARRAC")}, {code("ARRAR"), code("ARRAL")}, {code("ARRAR"), code("ARRAE")},
        {code("TREER"), 0},             {code("IDXSH"), 0},             {code("ARRAR"), code("ARRAQ")},
        {code("STRER"), 0},
    };
    EXPECT_EQ(item_chain(&m.mem), expected);

    // The "STRER" fields at their offsets, empty at creation.
    ZodFileMapMem second(name().c_str(), kMapSize);
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(second.attach_item<FileMapArrayRoot>(), nullptr);
    ASSERT_NE(second.attach_item<ZodFileMapTreeRoot>(), nullptr);
    ASSERT_NE(second.attach_item<ZodFileMapIndexShare>(), nullptr);
    ASSERT_NE(second.attach_item<FileMapArrayRoot>(), nullptr);
    volatile ZodInstantSortTreeRoot* root = second.attach_item<ZodInstantSortTreeRoot>();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(second.commit(), 0);
    const volatile char* base = reinterpret_cast<const volatile char*>(root);
    const struct {
        const volatile Large* field;
        long offset;
        Large value;
    } fields[] = {
        {&root->rootIndex, 8, kNone},
        {&root->minValIndex, 12, kNone},
        {&root->maxValIndex, 16, kNone},
        {reinterpret_cast<const volatile Large*>(&root->insertMode), 20, 0},
    };
    for (const auto& f : fields) {
        EXPECT_EQ(reinterpret_cast<const volatile char*>(f.field) - base, f.offset);
        EXPECT_EQ(*f.field, f.value);
    }
}

// ---- worked examples ----

TEST_F(DastInstantIndexTest, AppendSearchAndOrderOfEqualStrings) {
    IndexMap m(name(), 0);
    DastFileMapIndex* ix = m.index.get_index();
    const struct {
        const char* text;
        Large id;
    } appends[] = {{"a", 0}, {"b", 1}, {"a", 2}};
    for (const auto& a : appends)
        EXPECT_EQ(ix->append(a.text, 0), a.id) << a.text;
    EXPECT_EQ(ix->search("a"), 0u);
    ZodAttach at;
    EXPECT_STREQ(ix->get_line(2, &at), "a");
    std::vector<Large> order;
    for (Large id = ix->get_first_index_ext(nullptr); id != kNone; id = ix->get_next_index_ext(nullptr))
        order.push_back(id);
    EXPECT_EQ(order, (std::vector<Large>{0, 2, 1}));
}

TEST_F(DastInstantIndexTest, SortKeysOfTheWorkedNumbers) {
    // Strings in sort order x < y < z with main positions 5, 5, 7, appended
    // out of order.
    IndexMap m(name(), 1000);
    const struct {
        const char* text;
        Large pos;
        Large base_id;
        Large key;
    } rows[] = {
        {"y", 5, 1000, 322},
        {"z", 7, 1001, 449},
        {"x", 5, 1002, 321},
    };
    for (const auto& r : rows)
        ASSERT_EQ(m.index.append_string(r.text, r.pos), r.base_id);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(m.index.get_lexicographic_sort_key(r.base_id), r.key);
        EXPECT_EQ(m.index.get_main_index_pos(r.base_id), r.pos);
        EXPECT_EQ(m.index.get_id(r.text), r.base_id);
    }
    // The built base ids around them.
    EXPECT_LT(5u * kBucket, 321u);
    EXPECT_GT(6u * kBucket, 322u);
    EXPECT_EQ(m.index.get_lexicographic_sort_key(kNone), kNone);
    EXPECT_EQ(m.index.get_main_index_pos(kNone), kNone);
    EXPECT_EQ(m.index.get_lexicographic_sort_key(999), kNone);
    EXPECT_EQ(m.index.get_lexicographic_sort_key(1003), kNone);
    std::vector<Large> positions;
    EXPECT_EQ(walk(&m.index, &positions), (std::vector<Large>{1002, 1000, 1001}));
    EXPECT_EQ(positions, (std::vector<Large>{5, 5, 7}));
}

// More strings at one main position than the bucket holds never reach the
// key of the next built base id; the wide keys keep them all in order.
TEST_F(DastInstantIndexTest, KeysPastTheBucketStayBelowTheNextBuiltId) {
    IndexMap m(name(), 0);
    const Large p = 5;
    const int n = 130;
    for (int i = n - 1; i >= 0; --i) {
        char text[16];
        snprintf(text, sizeof text, "s%04d", i);
        ASSERT_NE(m.index.append_string(text, p), kNone);
    }
    ASSERT_NE(m.index.append_string("t", p + 1), kNone);
    std::vector<Large> ids = walk(&m.index);
    ASSERT_EQ(ids.size(), static_cast<size_t>(n + 1));
    VUint prev_wide = DastFileMapIndex::wide_key_of_main(p);
    for (int k = 1; k <= n; ++k) {
        Large id = ids[k - 1];
        Large key = m.index.get_lexicographic_sort_key(id);
        EXPECT_EQ(key, p * kBucket + std::min<Large>(k, kBucket - 1)) << k;
        EXPECT_LT(key, (p + 1) * kBucket) << k;
        VUint wide = m.index.get_wide_sort_key(id);
        EXPECT_GT(wide, prev_wide) << k;
        EXPECT_LT(wide, DastFileMapIndex::wide_key_of_main(p + 1)) << k;
        prev_wide = wide;
    }
    // The 63rd and 64th share the last key of the bucket.
    EXPECT_EQ(m.index.get_lexicographic_sort_key(ids[62]), p * kBucket + 63);
    EXPECT_EQ(m.index.get_lexicographic_sort_key(ids[63]), p * kBucket + 63);
    Large t = ids.back();
    EXPECT_EQ(m.index.get_lexicographic_sort_key(t), (p + 1) * kBucket + 1);
    EXPECT_GT(m.index.get_wide_sort_key(t), DastFileMapIndex::wide_key_of_main(p + 1));
    EXPECT_EQ(m.index.get_wide_sort_key(kNone), ~VUint{0});
}

TEST_F(DastInstantIndexTest, EmptyStringIsAValidString) {
    IndexMap m(name(), 10);
    EXPECT_EQ(m.index.append_string("", 0), 10u);
    EXPECT_EQ(m.index.append_string("b", 0), 11u);
    EXPECT_EQ(m.index.get_id(""), 10u);
    ZodAttach at;
    ASSERT_NE(m.index.get_string(10, &at), nullptr);
    EXPECT_STREQ(m.index.get_string(10, &at), "");
    EXPECT_EQ(walk(&m.index), (std::vector<Large>{10, 11}));
    EXPECT_EQ(m.index.get_id(nullptr), kNone);
    EXPECT_EQ(m.index.get_string(9, &at), nullptr);  // below the offset, no snapshot
    EXPECT_EQ(m.index.get_string_copy(0, &at), nullptr);
    EXPECT_STREQ(m.index.get_string(12, &at), "");     // beyond the live count
    EXPECT_EQ(m.index.append_string(nullptr, 0), kNone);
    EXPECT_EQ(m.index.get_size(), 2u);
}

// ---- snapshots ----

TEST_F(DastInstantIndexTest, SnapshotHidesLaterStrings) {
    IndexMap m(name(), 50);
    ASSERT_EQ(m.index.append_string("m", 1), 50u);
    ASSERT_EQ(m.index.append_string("c", 0), 51u);
    auto snap = take(m.index);
    ASSERT_EQ(m.index.append_string("a", 0), 52u);
    ASSERT_EQ(m.index.append_string("z", 3), 53u);

    activate(&m.index, snap.get());
    ZodAttach at;
    EXPECT_EQ(m.index.get_size(), 2u);
    EXPECT_EQ(m.index.get_id("a"), kNone);
    EXPECT_EQ(m.index.get_string(52, &at), nullptr);
    EXPECT_EQ(m.index.get_string_copy(52, &at), nullptr);
    EXPECT_EQ(m.index.get_string(49, &at), nullptr);  // below the offset
    EXPECT_STREQ(m.index.get_string(51, &at), "c");
    EXPECT_STREQ(m.index.get_string_copy(50, &at), "m");
    EXPECT_EQ(m.index.get_lexicographic_sort_key(52), kNone);
    EXPECT_EQ(m.index.get_main_index_pos(53), kNone);
    EXPECT_EQ(walk(&m.index), (std::vector<Large>{51, 50}));
    EXPECT_EQ(m.index.get_lexicographic_sort_key(51), 1u);
    EXPECT_EQ(m.index.get_lexicographic_sort_key(50), 65u);

    // Released: the live view, with keys for the strings the cache of the
    // snapshot did not cover.
    EXPECT_EQ(m.index.release_snapshot(), 0);
    EXPECT_EQ(m.index.get_size(), 4u);
    EXPECT_EQ(m.index.get_id("a"), 52u);
    EXPECT_EQ(m.index.get_lexicographic_sort_key(52), 1u);
    EXPECT_EQ(m.index.get_lexicographic_sort_key(51), 2u);
    EXPECT_EQ(m.index.get_lexicographic_sort_key(53), 3u * 64 + 1);
    EXPECT_EQ(walk(&m.index), (std::vector<Large>{52, 51, 50, 53}));

    // A cache built for the live view meets a string appended afterwards.
    ASSERT_EQ(m.index.append_string("b", 0), 54u);
    EXPECT_EQ(m.index.get_lexicographic_sort_key(54), 2u);
    EXPECT_EQ(m.index.get_lexicographic_sort_key(51), 3u);

    // A snapshot's cache answers nothing for strings beyond it.
    auto snap2 = take(m.index);
    ASSERT_EQ(m.index.append_string("0", 0), 55u);
    activate(&m.index, snap2.get());
    EXPECT_EQ(m.index.get_lexicographic_sort_key(55), kNone);
    EXPECT_EQ(m.index.get_lexicographic_sort_key(54), 2u);

    SnapshotIter c(snap.get());
    EXPECT_EQ(m.index.clean_snapshot(&c), 3);
}

TEST_F(DastInstantIndexTest, TraceLines) {
    IndexMap m(name(), 7);
    ASSERT_EQ(m.index.append_string("one", 0), 7u);
    zod_test::ScopedCollect scope;
    ZodTracer::set("INSTANT_UPDATE_VERBOSE", 1);
    auto snap = take(m.index);
    activate(&m.index, snap.get());
    m.index.release_snapshot();
    SnapshotIter c(snap.get());
    m.index.clean_snapshot(&c);
    ZodTracer::set("INSTANT_UPDATE_VERBOSE", 0);
    std::vector<std::string> mine;
    for (const std::string& t : scope.collect.texts)
        if (t.find("DastInstantIndex::") != std::string::npos)
            mine.push_back(t);
    EXPECT_EQ(mine, (std::vector<std::string>{"[IU_VERBOSE] Create DastInstantIndex::toBaseId = 1",
                                              "[IU_VERBOSE] Activate DastInstantIndex::toBaseId = 1",
                                              "[IU_VERBOSE] Release DastInstantIndex::toBaseId = 4294967295",
                                              "[IU_VERBOSE] Clean DastInstantIndex::toBaseId = 4294967295"}));
    EXPECT_TRUE(scope.collect.has("[IU_VERBOSE] Create ZodInstantSortTree::rootIndex = 0"));
}

// ---- collation ----

TEST_F(DastInstantIndexTest, CollationOrdersSearchAndWalk) {
    TeraNumeric numeric('.', ',');
    IndexMap m(name(), 0, &numeric);
    EXPECT_EQ(m.index.get_collation(), &numeric);
    const char* texts[] = {"10", "9", "100", "09"};
    for (const char* t : texts)
        ASSERT_NE(m.index.append_string(t, 0), kNone);
    // Equal numbers are ordered by their bytes: "09" before "9".
    EXPECT_EQ(m.index.get_id("09"), 3u);
    EXPECT_EQ(m.index.get_id("9"), 1u);
    EXPECT_EQ(walk(&m.index), (std::vector<Large>{3, 1, 0, 2}));
    DastFileMapIndex* ix = m.index.get_index();
    EXPECT_GT(ix->cmp(Large{0}, Large{1}), 0);  // 10 > 9
    EXPECT_LT(ix->cmp("8", Large{1}), 0);
    EXPECT_EQ(ix->cmp("100", Large{2}), 0);

    IndexMap plain(name("plain"), 0);
    ASSERT_NE(plain.index.get_collation(), nullptr);
    EXPECT_STREQ(plain.index.get_collation()->get_name(), "ascii");
    for (const char* t : texts)
        ASSERT_NE(plain.index.append_string(t, 0), kNone);
    EXPECT_EQ(walk(&plain.index), (std::vector<Large>{3, 0, 2, 1}));
}

// ---- against a model ----

// Random strings with main positions taken from a list of built strings, as
// a field does; the walk, the positions and the keys follow the model's
// order, snapshots show their prefix, and a second opening sees the same.
TEST_F(DastInstantIndexTest, RandomAppendsAgainstModel) {
    std::mt19937 rng(11);
    std::vector<std::string> built;
    for (int i = 0; i < 40; ++i)
        built.push_back(std::string(1, static_cast<char>('a' + rng() % 3)) + std::to_string(rng() % 10));
    std::sort(built.begin(), built.end());
    built.erase(std::unique(built.begin(), built.end()), built.end());
    auto main_pos = [&](const std::string& s) {
        auto it = std::upper_bound(built.begin(), built.end(), s);
        return it == built.begin() ? Large{0} : static_cast<Large>(it - built.begin() - 1);
    };

    const Large offset = 300;
    IndexMap m(name(), offset);
    std::multimap<std::string, Large> model;  // equal strings stay in append order
    std::vector<std::string> texts;
    std::vector<std::pair<std::unique_ptr<Snapshot>, size_t>> snaps;

    auto check = [&](DastInstantIndex* ix, size_t n) {
        std::multimap<std::string, Large> prefix;
        for (size_t i = 0; i < n; ++i)
            prefix.emplace(texts[i], static_cast<Large>(i) + offset);
        std::vector<Large> positions;
        std::vector<Large> ids = walk(ix, &positions);
        ASSERT_EQ(ids.size(), n);
        ASSERT_EQ(ix->get_size(), n);
        size_t k = 0;
        Large rank = 0, prev_pos = kNone;
        VUint prev_wide = 0;
        for (const auto& [text, id] : prefix) {
            ASSERT_EQ(ids[k], id) << k;
            Large pos = main_pos(text);
            ASSERT_EQ(positions[k], pos);
            ASSERT_EQ(ix->get_main_index_pos(id), pos);
            rank = pos == prev_pos ? rank + 1 : 1;
            prev_pos = pos;
            Large key = ix->get_lexicographic_sort_key(id);
            ASSERT_EQ(key, pos * kBucket + std::min<Large>(rank, kBucket - 1));
            // Between the keys of its built base id and the next one.
            ASSERT_GT(key, pos * kBucket);
            ASSERT_LT(key, (pos + 1) * kBucket);
            VUint wide = ix->get_wide_sort_key(id);
            ASSERT_GT(wide, prev_wide);
            prev_wide = wide;
            // Search answers the first equal string.
            ASSERT_EQ(ix->get_id(text.c_str()), prefix.find(text)->second);
            ++k;
        }
    };

    for (Large i = 0; i < 1200; ++i) {
        std::string s = std::string(1, static_cast<char>('a' + rng() % 3)) + std::to_string(rng() % 30);
        // Runs of sorted input take the end shortcuts of the tree.
        if (i % 400 >= 300)
            s = "c" + std::to_string(100000 + i);
        ASSERT_EQ(m.index.append_string(s.c_str(), main_pos(s)), i + offset);
        texts.push_back(s);
        model.emplace(s, i + offset);
        if (i % 101 == 0)
            snaps.emplace_back(take(m.index), texts.size());
    }
    check(&m.index, texts.size());

    IndexMap second(name(), offset);
    ASSERT_EQ(second.created, 0);
    ASSERT_EQ(second.committed, 0);
    for (auto& [snap, n] : snaps) {
        SCOPED_TRACE(n);
        activate(&m.index, snap.get());
        check(&m.index, n);
        activate(&second.index, snap.get());
        check(&second.index, n);
    }
    ASSERT_EQ(second.index.release_snapshot(), 0);
    check(&second.index, texts.size());
}

// ---- failures ----

TEST_F(DastInstantIndexTest, ExhaustedMapRefusesWholeStrings) {
    IndexMap m(name(), 0);
    DastFileMapIndex* ix = m.index.get_index();
    ASSERT_EQ(ix->append("k00000", 0), 0u);
    volatile FileMapMemMan* header = m.mem.get_header();
    header->memNext = 0xFFFFFFFFu - m.mem.get_ini_size() - 2;

    zod_test::ScopedCollect scope;
    Large stored = 1;
    for (int i = 1; i < 5000; ++i) {
        char text[16];
        snprintf(text, sizeof text, "k%05d", i);
        Large id = ix->append(text, 0);
        if (id == kNone)
            break;
        ASSERT_EQ(id, stored);
        ++stored;
    }
    ASSERT_LT(stored, 5000u) << "the map never ran out";
    EXPECT_GT(scope.collect.errors(), 0);
    // Nothing of the refused string is counted anywhere.
    EXPECT_EQ(ix->get_size(), stored);
    EXPECT_EQ(ix->get_num_nodes(), stored);
    EXPECT_EQ(walk(&m.index).size(), stored);

    // A map with no room at all refuses the items.
    ZodFileMapMem full(name("full").c_str(), kMapSize);
    full.get_header()->memNext = 0xFFFFFFFFu - full.get_ini_size() - 2;
    DastFileMapIndex none(&full, 0, kBucket, nullptr);
    EXPECT_EQ(none.create(), -1);
    EXPECT_EQ(none.append("x", 0), kNone);
}

// The string whose sort node needs a new block in a full map is refused
// before anything of it is written: once space returns it is appended
// under the same id.
TEST_F(DastInstantIndexTest, FullMapRefusesTheSortNodeBeforeTheString) {
    IndexMap m(name(), 0);
    DastFileMapIndex* ix = m.index.get_index();
    std::mt19937 rng(3);
    std::vector<int> order(ZodInstantSortTree<ZodFileMapIndex, const char*>::NODES_PER_BLOCK);
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    std::shuffle(order.begin(), order.end(), rng);
    for (int i : order) {
        char text[16];
        snprintf(text, sizeof text, "k%04d", i);
        ASSERT_NE(ix->append(text, 0), kNone);
    }
    // Every other array of the index has room for one more string.
    using SearchTree = ZodFileMapTree<ZodFileMapIndex, const char*>;
    ASSERT_LT(ix->get_tree().get_num_nodes() + 4, 2 * SearchTree::NODES_PER_BLOCK);
    const Large num = ix->get_size();
    volatile FileMapMemMan* header = m.mem.get_header();
    Large saved_next = header->memNext;
    header->memNext = 0xFFFFFFFFu - m.mem.get_ini_size() - 2;
    {
        zod_test::ScopedCollect scope;
        EXPECT_EQ(ix->append("new", 7), kNone);
        EXPECT_TRUE(scope.collect.has("ERROR in sortedTree.reserve_node(id)"));
    }
    EXPECT_EQ(ix->get_size(), num);
    EXPECT_EQ(ix->get_num_nodes(), num);
    EXPECT_EQ(ix->search("new"), kNone);
    header->memNext = saved_next;
    EXPECT_EQ(ix->append("new", 7), num);
    EXPECT_EQ(ix->get_main_index_pos(num), 7u);
    EXPECT_EQ(ix->search("new"), num);
}

// Damaged chains: each failing step is named, after the map's warnings.
TEST_F(DastInstantIndexTest, LoadFailuresNameTheirSteps) {
    using Tree = ZodFileMapTree<ZodFileMapIndex, const char*>;
    auto plain_index = [](ZodFileMapMem* mem) {
        ZodFileMapIndex ix(mem);
        ASSERT_EQ(ix.create(), 0);
    };
    struct Case {
        const char* leaf;
        std::function<void(ZodFileMapMem*)> build;
        std::vector<std::string> said;
    };
    const std::vector<Case> cases = {
        {"empty", [](ZodFileMapMem*) {},
         {"Trying to attach an item behind the last item in shared memory.\n",
          "Not able to attach shared memory array root.\n", "ERROR in ZodFileMapIndex::load(), error code -1"}},
        {"noarray", plain_index,
         {"Trying to attach an item behind the last item in shared memory.\n",
          "Not able to attach shared memory array root.\n", "ERROR in nodeArray.load(), error code -1",
          "ERROR in sortedTree.load(), error code -1"}},
        {"wrongtag",
         [&](ZodFileMapMem* mem) {
             plain_index(mem);
             ZodFileMapArray<unsigned int> a(mem, 16, 0);
             ASSERT_EQ(a.create(), 0);
         },
         {"Unexpected shared memory array type signature.\n", "ERROR in nodeArray.load(), error code -1",
          "ERROR in sortedTree.load(), error code -1"}},
        {"noroot",
         [&](ZodFileMapMem* mem) {
             plain_index(mem);
             ZodFileMapArray<ZodInstantSortTreeNode> a(mem, 16, ZodInstantSortTreeNode(kNone, kNone, kNone));
             ASSERT_EQ(a.create(), 0);
             Tree t(mem, nullptr);
             ASSERT_EQ(t.create(), 0);  // its node array stands where "STRER" belongs
         },
         {"Unexpected shared memory item signature.\n",
          "ERROR in rootItem = mapMem->attach_item<ZodInstantSortTreeRoot>(), error code -1",
          "ERROR in sortedTree.load(), error code -1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.leaf);
        std::string n = name(c.leaf);
        {
            ZodFileMapMem mem(n.c_str(), kMapSize);
            c.build(&mem);
            ASSERT_EQ(mem.commit(), 0);
        }
        zod_test::ScopedCollect scope;
        ZodFileMapMem mem(n.c_str(), kMapSize);
        DastInstantIndex ix(&mem, 0, kBucket, nullptr);
        EXPECT_EQ(ix.load(), -1);
        for (const std::string& s : c.said)
            EXPECT_TRUE(scope.collect.has(s)) << s;
        EXPECT_EQ(ix.append_string("a", 0), kNone);
        EXPECT_EQ(ix.get_id("a"), kNone);
        EXPECT_EQ(ix.get_first_index_ext(nullptr), kNone);
    }
}

// ---- concurrency ----

// One writer appends and publishes snapshots; eight readers, each with its
// own opening of the map, activate the newest one again and again and must
// see exactly its strings, in order, with keys inside their buckets.
TEST_F(DastInstantIndexTest, EightReadersFollowPublishedSnapshots) {
    const std::string n = name();
    IndexMap w(n, 0);
    ASSERT_EQ(w.created, 0);
    constexpr Large kStrings = 1500;
    auto text_of = [](Large i) {
        return std::to_string((i * 7919u) % 1000u) + "-" + std::to_string(i);
    };
    std::mutex lock;
    std::vector<std::shared_ptr<Snapshot>> published;
    std::vector<Large> counts;
    std::atomic<bool> done{false};

    auto reader = [&](std::string* error) {
        ZodThreadSafe registered;
        IndexMap r(n, 0);
        if (r.created != 0) {
            *error = "load";
            return;
        }
        for (int round = 0; round < 100000; ++round) {
            bool last = done.load();
            std::shared_ptr<Snapshot> snap;
            Large count = 0;
            {
                std::lock_guard<std::mutex> g(lock);
                if (!published.empty()) {
                    snap = published.back();
                    count = counts.back();
                }
            }
            if (snap) {
                SnapshotIter it(snap.get());
                r.index.activate_snapshot(&it);
                if (r.index.get_size() != count) {
                    *error = "size";
                    return;
                }
                std::vector<Large> ids = walk(&r.index);
                if (ids.size() != count) {
                    *error = "walk " + std::to_string(ids.size()) + " of " + std::to_string(count);
                    return;
                }
                ZodAttach at;
                std::string prev;
                for (Large id : ids) {
                    std::string s = r.index.get_string(id, &at);
                    if (s != text_of(id) || s < prev || r.index.get_id(s.c_str()) != id ||
                        r.index.get_lexicographic_sort_key(id) == kNone) {
                        *error = "string " + std::to_string(id);
                        return;
                    }
                    prev = s;
                }
                if (count > 0 && r.index.get_id(text_of(count).c_str()) != kNone) {
                    *error = "later string visible";
                    return;
                }
            }
            if (last)
                return;
        }
    };

    std::vector<std::string> errors(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back(reader, &errors[t]);
    for (Large i = 0; i < kStrings; ++i) {
        ASSERT_EQ(w.index.append_string(text_of(i).c_str(), 0), i);
        if (i % 50 == 49) {
            std::shared_ptr<Snapshot> snap = take(w.index);
            std::lock_guard<std::mutex> g(lock);
            published.push_back(snap);
            counts.push_back(i + 1);
        }
    }
    done = true;
    for (std::thread& t : threads)
        t.join();
    for (const std::string& e : errors)
        EXPECT_EQ(e, "");
}

}  // namespace
