#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/zod/zod_filemap_array.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_filemap_struct.h"
#include "kernel/zod/zod_instant_sort_tree.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_trace.h"

namespace {

constexpr Large kNone = FM_NONE;
using SortTree = ZodInstantSortTree<ZodFileMapIndex, const char*>;
using Root = ZodInstantSortTreeRoot;

class SortCollectReporter : public ZodReporter {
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

class SortScopedCollect {
public:
    SortScopedCollect() : saved(ZodReporter::use_default()) { collect.set_as_default(); }
    ~SortScopedCollect() {
        if (saved == ZodReporter::null())
            ZodReporter::clear_default();
        else
            saved->set_as_default();
    }
    SortCollectReporter collect;

private:
    ZodReporter* saved;
};

// A string index and a sort tree over it in one new map; node i stands for
// string `offset` + i.
class ZodInstantSortTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zod_sorttree_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        open_tree(0);
    }
    void TearDown() override {
        tree.reset();
        index.reset();
        mem.reset();
        std::filesystem::remove_all(dir);
    }

    void open_tree(Large offset, const char* leaf = "map") {
        tree.reset();
        index.reset();
        mem.reset();
        mem = std::make_unique<ZodFileMapMem>((dir + "/" + leaf).c_str(), 1u << 12);
        index = std::make_unique<ZodFileMapIndex>(mem.get());
        tree = std::make_unique<SortTree>(mem.get(), index.get(), offset, 64);
        ASSERT_EQ(index->create(), 0);
        ASSERT_EQ(tree->create(), 0);
        ASSERT_EQ(mem->commit(), 0);
    }

    // Appends the string and its node; the node index.
    Large add(const std::string& s, Large data) {
        Large id = index->append(s.c_str());
        EXPECT_NE(id, kNone);
        return tree->insert(data, s.c_str());
    }

    std::vector<Large> walk(std::vector<Large>* datas = nullptr) {
        std::vector<Large> ids;
        Large data = kNone;
        for (Large id = tree->get_first_index_and_data(&data); id != kNone; id = tree->get_next_index_and_data(&data)) {
            ids.push_back(id);
            if (datas)
                datas->push_back(data);
        }
        return ids;
    }

    Large mode() const { return tree->get_root_item()->insertMode; }
    Large left(Large i) const { return tree->get_node(i)->leftChild; }
    Large right(Large i) const { return tree->get_node(i)->rightChild; }

    std::string dir;
    std::unique_ptr<ZodFileMapMem> mem;
    std::unique_ptr<ZodFileMapIndex> index;
    std::unique_ptr<SortTree> tree;
};

TEST_F(ZodInstantSortTreeTest, EmptyTree) {
    EXPECT_EQ(tree->get_first_index(), kNone);
    EXPECT_EQ(tree->get_next_index(), kNone);
    EXPECT_EQ(tree->get_data(kNone), kNone);
    EXPECT_EQ(tree->get_data(0), kNone);
    EXPECT_EQ(tree->get_sort_key(kNone), kNone);
    EXPECT_EQ(tree->get_sort_key(0), kNone);
    volatile Root* root = tree->get_root_item();
    EXPECT_EQ(root->rootIndex, kNone);
    EXPECT_EQ(root->minValIndex, kNone);
    EXPECT_EQ(root->maxValIndex, kNone);
    EXPECT_EQ(mode(), Root::UNSORTED);
}

TEST_F(ZodInstantSortTreeTest, AscendingInputExtendsTheMaximum) {
    EXPECT_EQ(add("b", 1), 0u);
    EXPECT_EQ(add("c", 2), 1u);
    EXPECT_EQ(mode(), Root::ASCENDING);
    EXPECT_EQ(tree->get_root_item()->maxValIndex, 1u);
    EXPECT_EQ(add("d", 3), 2u);
    EXPECT_EQ(right(0), 1u);
    EXPECT_EQ(right(1), 2u);
    EXPECT_EQ(left(1), kNone);
    EXPECT_EQ(tree->get_root_item()->maxValIndex, 2u);
    EXPECT_EQ(tree->get_root_item()->minValIndex, 0u);
    EXPECT_EQ(walk(), (std::vector<Large>{0, 1, 2}));
}

TEST_F(ZodInstantSortTreeTest, DescendingInputFormsALeftSpine) {
    add("c", 1);
    add("b", 2);
    add("a", 3);
    EXPECT_EQ(mode(), Root::DESCENDING);
    EXPECT_EQ(left(0), 1u);
    EXPECT_EQ(left(1), 2u);
    EXPECT_EQ(tree->get_root_item()->minValIndex, 2u);
    std::vector<Large> datas;
    EXPECT_EQ(walk(&datas), (std::vector<Large>{2, 1, 0}));
    EXPECT_EQ(datas, (std::vector<Large>{3, 2, 1}));
}

TEST_F(ZodInstantSortTreeTest, FallBackToDescentThenAscend) {
    add("b", 0);
    add("a", 0);
    EXPECT_EQ(mode(), Root::DESCENDING);
    add("c", 0);
    EXPECT_EQ(right(0), 2u);
    EXPECT_EQ(mode(), Root::ASCENDING);
    EXPECT_EQ(tree->get_root_item()->maxValIndex, 2u);
    EXPECT_EQ(walk(), (std::vector<Large>{1, 0, 2}));
}

TEST_F(ZodInstantSortTreeTest, EqualItemsKeepInsertionOrder) {
    add("m", 1);
    add("a", 2);
    add("m", 3);
    add("m", 4);
    std::vector<Large> datas;
    EXPECT_EQ(walk(&datas), (std::vector<Large>{1, 0, 2, 3}));
    EXPECT_EQ(datas, (std::vector<Large>{2, 1, 3, 4}));
}

TEST_F(ZodInstantSortTreeTest, SortKeysCountEqualData) {
    add("c", 9);
    add("a", 7);
    add("b", 7);
    EXPECT_EQ(tree->get_sort_key(1), 449u);
    EXPECT_EQ(tree->get_sort_key(2), 450u);
    EXPECT_EQ(tree->get_sort_key(0), 577u);
}

TEST_F(ZodInstantSortTreeTest, SnapshotFixesTheView) {
    add("d", 40);
    add("b", 20);
    add("f", 60);
    Snapshot snap(static_cast<Large>(tree->snapshot_len()));
    SnapshotIter w(&snap);
    EXPECT_EQ(tree->create_snapshot(&w), 2);
    EXPECT_EQ(snap.get_array()[0], 0u);
    EXPECT_EQ(snap.get_array()[1], 3u);
    add("a", 10);
    add("e", 50);

    SnapshotIter r(&snap);
    EXPECT_EQ(tree->activate_snapshot(&r), 2);
    EXPECT_EQ(walk(), (std::vector<Large>{1, 0, 2}));
    EXPECT_EQ(tree->get_data(3), kNone);
    EXPECT_EQ(tree->get_data(4), kNone);
    EXPECT_EQ(tree->get_data(2), 60u);
    EXPECT_EQ(tree->get_sort_key(1), 20u * 64 + 1);
    EXPECT_EQ(tree->get_sort_key(3), kNone);

    SnapshotIter c(&snap);
    EXPECT_EQ(tree->clean_snapshot(&c), 2);
    EXPECT_EQ(walk().size(), 3u) << "cleaning keeps the view";

    EXPECT_EQ(tree->release_snapshot(), 0);
    EXPECT_EQ(walk(), (std::vector<Large>{3, 1, 0, 4, 2}));
    EXPECT_EQ(tree->get_data(3), 10u);
    EXPECT_EQ(tree->get_data(4), 50u);
}

TEST_F(ZodInstantSortTreeTest, NullActivationKeepsViewAndDropsCache) {
    add("b", 7);
    EXPECT_EQ(tree->get_sort_key(0), 449u);
    add("a", 7);
    // The cache of the earlier live view still answers for node 0.
    EXPECT_EQ(tree->get_sort_key(0), 449u);
    EXPECT_EQ(tree->activate_snapshot(nullptr), 2);
    EXPECT_EQ(tree->get_sort_key(0), 450u);
    EXPECT_EQ(tree->get_sort_key(1), 449u);
    EXPECT_EQ(walk().size(), 2u);
}

TEST_F(ZodInstantSortTreeTest, NodeBeyondTheCacheInTheLiveView) {
    add("b", 3);
    EXPECT_EQ(tree->get_sort_key(0), 193u);
    add("c", 3);
    // Built for one node; the new node is in the live view: built again.
    EXPECT_EQ(tree->get_sort_key(1), 194u);
    EXPECT_EQ(tree->get_sort_key(7), kNone);
}

TEST_F(ZodInstantSortTreeTest, IndexOffsetNamesItems) {
    open_tree(3, "offset");
    for (const char* s : {"x", "y", "z"})
        ASSERT_NE(index->append(s), kNone);
    // Strings 3, 4 and 5 get nodes 0, 1 and 2.
    EXPECT_EQ(add("q", 1), 0u);
    EXPECT_EQ(add("p", 2), 1u);
    EXPECT_EQ(add("r", 3), 2u);
    EXPECT_EQ(walk(), (std::vector<Large>{4, 3, 5}));
    EXPECT_EQ(tree->get_data(4), 2u);
    EXPECT_EQ(tree->index_ext2int(4), 1u);
    EXPECT_EQ(tree->index_int2ext(1), 4u);
    EXPECT_EQ(tree->get_sort_key(5), 3u * 64 + 1);
}

TEST_F(ZodInstantSortTreeTest, LongLeftSpine) {
    const int num = 5000;
    for (int i = num - 1; i >= 0; --i) {
        char text[16];
        snprintf(text, sizeof text, "%06d", i);
        add(text, static_cast<Large>(i));
    }
    std::vector<Large> datas;
    std::vector<Large> ids = walk(&datas);
    ASSERT_EQ(ids.size(), static_cast<size_t>(num));
    for (int i = 0; i < num; ++i)
        ASSERT_EQ(datas[i], static_cast<Large>(i));
}

// Random strings and data against a stable sort; snapshots taken on the way
// show exactly their prefix.
TEST_F(ZodInstantSortTreeTest, RandomInsertsAgainstModel) {
    std::mt19937 rng(5);
    struct Item {
        std::string text;
        Large data;
        Large id;
    };
    std::vector<Item> items;
    std::vector<std::pair<std::unique_ptr<Snapshot>, size_t>> snaps;
    auto check = [&](size_t n) {
        std::vector<Item> model(items.begin(), items.begin() + n);
        std::stable_sort(model.begin(), model.end(), [](const Item& a, const Item& b) { return a.text < b.text; });
        std::vector<Large> datas;
        std::vector<Large> ids = walk(&datas);
        ASSERT_EQ(ids.size(), n);
        Large run = 0;
        for (size_t k = 0; k < n; ++k) {
            ASSERT_EQ(ids[k], model[k].id);
            ASSERT_EQ(datas[k], model[k].data);
            run = k > 0 && model[k].data == model[k - 1].data ? run + 1 : 1;
            ASSERT_EQ(tree->get_sort_key(model[k].id), model[k].data * 64 + run);
        }
        if (n < items.size()) {
            ASSERT_EQ(tree->get_data(items[n].id), kNone);
        }
    };
    for (Large i = 0; i < 1500; ++i) {
        std::string s;
        size_t len = 1 + rng() % 3;
        for (size_t k = 0; k < len; ++k)
            s.push_back(static_cast<char>('a' + rng() % 4));
        // Runs of sorted input exercise the end shortcuts.
        if (i % 300 >= 200)
            s = (i % 600 >= 300 ? "z" : "") + std::to_string(i % 600 >= 300 ? 10000 - i : 10000 + i);
        Large data = rng() % 5;
        ASSERT_EQ(add(s, data), i);
        items.push_back({s, data, i});
        if (i % 97 == 0) {
            auto snap = std::make_unique<Snapshot>(2);
            SnapshotIter w(snap.get());
            tree->create_snapshot(&w);
            snaps.emplace_back(std::move(snap), items.size());
        }
    }
    for (auto& [snap, n] : snaps) {
        SCOPED_TRACE(n);
        SnapshotIter r(snap.get());
        tree->activate_snapshot(&r);
        check(n);
    }
    tree->release_snapshot();
    tree->activate_snapshot(nullptr);
    check(items.size());
}

TEST_F(ZodInstantSortTreeTest, SecondOpeningLoadsTheTree) {
    add("k", 1);
    add("c", 2);
    add("x", 3);
    ZodFileMapMem other((dir + "/map").c_str(), 1u << 12);
    ZodFileMapIndex other_index(&other);
    SortTree other_tree(&other, &other_index, 0, 64);
    ASSERT_EQ(other_index.load(), 0);
    ASSERT_EQ(other_tree.load(), 0);
    ASSERT_EQ(other.commit(), 0);
    std::vector<Large> ids;
    for (Large id = other_tree.get_first_index(); id != kNone; id = other_tree.get_next_index())
        ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<Large>{1, 0, 2}));
}

TEST_F(ZodInstantSortTreeTest, LoadFailuresNameTheirStep) {
    struct Case {
        const char* leaf;
        std::function<void(ZodFileMapMem*)> build;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"wrongarray",
         [](ZodFileMapMem* m) {
             ZodFileMapArray<ZodFileMapTreeNode> a(m, 16, ZodFileMapTreeNode(kNone, 0, kNone, kNone));
             ASSERT_EQ(a.create(), 0);
         },
         "ERROR in nodeArray.load(), error code -1"},
        {"wrongroot",
         [](ZodFileMapMem* m) {
             ZodFileMapArray<ZodInstantSortTreeNode> a(m, 16, ZodInstantSortTreeNode(kNone, kNone, kNone));
             ASSERT_EQ(a.create(), 0);
             ZodFileMapTree<ZodFileMapIndex, const char*> t(m, nullptr);
             ASSERT_EQ(t.create(), 0);
         },
         "ERROR in rootItem = mapMem->attach_item<ZodInstantSortTreeRoot>(), error code -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.leaf);
        std::string name = dir + "/" + c.leaf;
        {
            ZodFileMapMem m(name.c_str(), 1u << 12);
            c.build(&m);
            ASSERT_EQ(m.commit(), 0);
        }
        SortScopedCollect scope;
        ZodFileMapMem m(name.c_str(), 1u << 12);
        SortTree t(&m, nullptr, 0, 64);
        EXPECT_EQ(t.load(), -1);
        EXPECT_TRUE(scope.collect.said(c.said));
        EXPECT_EQ(t.get_first_index(), kNone);
    }
}

TEST_F(ZodInstantSortTreeTest, TraceLines) {
    add("a", 1);
    add("b", 2);
    SortScopedCollect scope;
    ZodTracer::set("INSTANT_UPDATE_VERBOSE", 1);
    {
        Snapshot snap(2);
        SnapshotIter w(&snap);
        tree->create_snapshot(&w);
        SnapshotIter r(&snap);
        tree->activate_snapshot(&r);
        tree->release_snapshot();
        SnapshotIter c(&snap);
        tree->clean_snapshot(&c);
    }
    ZodTracer::set("INSTANT_UPDATE_VERBOSE", 0);
    std::vector<std::string> mine;
    for (const std::string& t : scope.collect.texts)
        if (t.find("ZodInstantSortTree::") != std::string::npos)
            mine.push_back(t);
    ASSERT_EQ(mine.size(), 12u);
    EXPECT_EQ(mine[0], "[IU_VERBOSE] Create ZodInstantSortTree::rootIndex = 0");
    EXPECT_EQ(mine[1], "[IU_VERBOSE] Create ZodInstantSortTree::nodeLimit = 2");
    EXPECT_EQ(mine[2].rfind("[IU_VERBOSE] Create ZodInstantSortTree::sortKeyCache = ", 0), 0u);
    EXPECT_EQ(mine[3], "[IU_VERBOSE] Activate ZodInstantSortTree::rootIndex = 0");
    EXPECT_EQ(mine[4], "[IU_VERBOSE] Activate ZodInstantSortTree::nodeLimit = 2");
    EXPECT_EQ(mine[6], "[IU_VERBOSE] Release ZodInstantSortTree::rootIndex = 4294967295");
    EXPECT_EQ(mine[7], "[IU_VERBOSE] Release ZodInstantSortTree::nodeLimit = 4294967295");
    EXPECT_EQ(mine[9], "[IU_VERBOSE] Clean ZodInstantSortTree::rootIndex = 4294967295");
    EXPECT_EQ(mine[11].rfind("[IU_VERBOSE] Clean ZodInstantSortTree::sortKeyCache = ", 0), 0u);
}

}  // namespace
