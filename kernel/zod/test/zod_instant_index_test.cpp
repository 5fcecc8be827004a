#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_filemap_array.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_filemap_struct.h"
#include "kernel/zod/zod_instant_index.h"
#include "kernel/zod/zod_instant_sort_tree.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_trace.h"

namespace {

constexpr Large kNone = FM_NONE;
constexpr Large kMapSize = 1u << 14;

class IndexCollectReporter : public ZodReporter {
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

class IndexScopedCollect {
public:
    IndexScopedCollect() : saved(ZodReporter::use_default()) { collect.set_as_default(); }
    ~IndexScopedCollect() {
        if (saved == ZodReporter::null())
            ZodReporter::clear_default();
        else
            saved->set_as_default();
    }
    IndexCollectReporter collect;

private:
    ZodReporter* saved;
};

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zod_instidx_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string map_name(const char* leaf = "map") const { return dir + "/" + leaf; }

    std::string dir;
};

using ZodFileMapIndexTest = TempDirTest;
using ZodInstantIndexTest = TempDirTest;

// A new map holding one created index.
struct NewIndex {
    explicit NewIndex(const std::string& name) : mem(name.c_str(), kMapSize), index(&mem) {
        EXPECT_TRUE(mem.is_new());
        EXPECT_EQ(index.create(), 0);
        EXPECT_EQ(mem.commit(), 0);
    }
    ZodFileMapMem mem;
    ZodFileMapIndex index;
};

TEST_F(ZodFileMapIndexTest, FirstAppendAndItemLayout) {
    std::string name = map_name();
    NewIndex w(name);
    EXPECT_EQ(w.index.get_size(), 0u);
    EXPECT_EQ(w.index.search("abc"), kNone);
    EXPECT_EQ(w.index.search(nullptr), kNone);
    EXPECT_EQ(w.index.search_unsorted("abc"), kNone);
    EXPECT_EQ(w.index.append("abc"), 0u);
    EXPECT_EQ(w.index.get_size(), 1u);

    // The items in their order, read as plain arrays from a second opening.
    ZodFileMapMem mem(name.c_str(), kMapSize);
    ASSERT_FALSE(mem.is_new());
    ZodFileMapArray<char> chars(&mem, 16384, 0);
    ZodFileMapArray<unsigned int> offsets(&mem, 1024, kNone);
    ZodFileMapArray<ZodFileMapTreeNode> nodes(&mem, 1024, ZodFileMapTreeNode(kNone, 0, kNone, kNone));
    ASSERT_EQ(chars.load(), 0);
    ASSERT_EQ(offsets.load(), 0);
    ASSERT_EQ(nodes.load(), 0);
    volatile ZodFileMapTreeRoot* root = mem.attach_item<ZodFileMapTreeRoot>();
    ASSERT_NE(root, nullptr);
    volatile ZodFileMapIndexShare* share = mem.attach_item<ZodFileMapIndexShare>();
    ASSERT_NE(share, nullptr);
    EXPECT_EQ(mem.commit(), 0);

    EXPECT_EQ(share->numItems, 1u);
    EXPECT_EQ(offsets.get_num_items(), 2u);
    EXPECT_EQ(offsets.get(0), 0u);
    EXPECT_EQ(offsets.get(1), 4u);
    EXPECT_EQ(chars.get_num_items(), 4u);
    EXPECT_EQ(chars.get(3), '\0');
    EXPECT_EQ(root->rootIdx, 0u);
    EXPECT_EQ(nodes.get(0).nodeValue, 0u);
}

TEST_F(ZodFileMapIndexTest, EmptyStringIsStoredAndFound) {
    NewIndex w(map_name());
    EXPECT_EQ(w.index.append("b"), 0u);
    EXPECT_EQ(w.index.append(""), 1u);
    EXPECT_EQ(w.index.search(""), 1u);
    EXPECT_EQ(w.index.search_unsorted(""), 1u);
    ZodAttach at;
    EXPECT_STREQ(w.index.get_string(1, &at), "");
    EXPECT_EQ(w.index.search("b"), 0u);
}

TEST_F(ZodFileMapIndexTest, StringAcrossBlockIsCopied) {
    NewIndex w(map_name());
    std::string filler(16370, 'f');
    std::string across = "across-the-block-boundary-text";
    ASSERT_EQ(w.index.append(filler.c_str()), 0u);
    ASSERT_EQ(w.index.append(across.c_str()), 1u);
    ASSERT_EQ(w.index.append("inside"), 2u);

    ZodAttach at;
    const char* inside = w.index.get_string(2, &at);
    EXPECT_STREQ(inside, "inside");
    EXPECT_EQ(at.memList, nullptr) << "a string inside one block is read in place";

    const char* copied = w.index.get_string(1, &at);
    EXPECT_EQ(copied, across);
    EXPECT_NE(at.memList, nullptr) << "a string across blocks is copied";

    ZodAttach at2;
    char* copy = w.index.get_string_copy(2, &at2);
    EXPECT_STREQ(copy, "inside");
    EXPECT_NE(static_cast<const void*>(copy), static_cast<const void*>(inside));
    EXPECT_EQ(w.index.search(across.c_str()), 1u);
    EXPECT_EQ(w.index.search(filler.c_str()), 0u);
}

TEST_F(ZodFileMapIndexTest, EqualStringGetsNewIdButSearchAnswersFirst) {
    NewIndex w(map_name());
    ASSERT_EQ(w.index.append("same"), 0u);
    ASSERT_EQ(w.index.append("other"), 1u);
    EXPECT_EQ(w.index.append("same"), 2u);
    EXPECT_EQ(w.index.get_size(), 3u);
    EXPECT_EQ(w.index.search("same"), 0u);
    EXPECT_EQ(w.index.search_unsorted("same"), 0u);
    ZodAttach at;
    EXPECT_STREQ(w.index.get_string(2, &at), "same");
}

TEST_F(ZodFileMapIndexTest, LinesBeyondTheCountAreEmpty) {
    NewIndex w(map_name());
    ASSERT_EQ(w.index.append("x"), 0u);
    ZodAttach at;
    const char* line = w.index.get_line(1, &at);
    EXPECT_STREQ(line, "");
    EXPECT_EQ(at.memList, nullptr) << "the empty line belongs to the index";
    char* copy = w.index.get_line_copy(1, &at);
    EXPECT_STREQ(copy, "");
    EXPECT_NE(at.memList, nullptr) << "the empty copy belongs to the caller";
    EXPECT_STREQ(w.index.get_line(0, &at), "x");
    EXPECT_STREQ(w.index.get_line_copy(0, &at), "x");
    EXPECT_EQ(w.index.append(nullptr), kNone);
}

TEST_F(ZodFileMapIndexTest, LoadFailuresNameTheirStep) {
    struct Case {
        const char* leaf;
        std::function<void(ZodFileMapMem*)> build;
        std::vector<std::string> said;
    };
    const std::vector<Case> cases = {
        {"wrongchars",
         [](ZodFileMapMem* mem) {
             ZodFileMapArray<unsigned int> a(mem, 16, 0);
             ASSERT_EQ(a.create(), 0);
         },
         {"ERROR in strBuffer.load(), error code -1"}},
        {"noshare",
         [](ZodFileMapMem* mem) {
             ZodFileMapArray<char> a(mem, 16, 0);
             ZodFileMapArray<unsigned int> b(mem, 16, 0);
             ZodFileMapTree<ZodFileMapIndex, const char*> t(mem, nullptr);
             ASSERT_EQ(a.create(), 0);
             ASSERT_EQ(b.create(), 0);
             ASSERT_EQ(t.create(), 0);
         },
         {"ERROR in sharedItem = mapMem->attach_item<ZodFileMapIndexShare>(), error code -1"}},
        {"notree",
         [](ZodFileMapMem* mem) {
             ZodFileMapArray<char> a(mem, 16, 0);
             ZodFileMapArray<unsigned int> b(mem, 16, 0);
             ZodFileMapArray<ZodFileMapTreeNode> c(mem, 16, ZodFileMapTreeNode(kNone, 0, kNone, kNone));
             ASSERT_EQ(a.create(), 0);
             ASSERT_EQ(b.create(), 0);
             ASSERT_EQ(c.create(), 0);
         },
         {"ERROR in sharedRoot = mapMem->attach_item<ZodFileMapTreeRoot>(), error code -1",
          "ERROR in searchTree.load(), error code -1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.leaf);
        std::string name = map_name(c.leaf);
        {
            ZodFileMapMem mem(name.c_str(), kMapSize);
            c.build(&mem);
            ASSERT_EQ(mem.commit(), 0);
        }
        IndexScopedCollect scope;
        ZodFileMapMem mem(name.c_str(), kMapSize);
        ZodFileMapIndex index(&mem);
        EXPECT_EQ(index.load(), -1);
        for (const std::string& s : c.said)
            EXPECT_TRUE(scope.collect.said(s)) << s;
        EXPECT_EQ(index.get_size(), 0u);
        EXPECT_EQ(index.search("a"), kNone);
        EXPECT_EQ(index.append("a"), kNone);
    }
}

// Random strings of a small alphabet (many repeats) against std::map.
TEST_F(ZodFileMapIndexTest, RandomAppendsAgainstModel) {
    NewIndex w(map_name());
    std::mt19937 rng(7);
    std::map<std::string, Large> first;
    std::vector<std::string> all;
    for (int i = 0; i < 3000; ++i) {
        std::string s;
        size_t len = rng() % 5;
        if (i % 401 == 0)
            len = 5000 + rng() % 3000;  // crosses character blocks
        for (size_t k = 0; k < len; ++k)
            s.push_back(static_cast<char>('a' + rng() % 3));
        Large id = w.index.append(s.c_str());
        ASSERT_EQ(id, static_cast<Large>(all.size()));
        all.push_back(s);
        first.emplace(s, id);
    }
    ZodAttach at;
    for (Large id = 0; id < all.size(); ++id) {
        ASSERT_EQ(w.index.get_string(id, &at), all[id]);
        ASSERT_EQ(w.index.get_string_copy(id, &at), all[id]);
    }
    for (const auto& [s, id] : first) {
        ASSERT_EQ(w.index.search(s.c_str()), id);
        ASSERT_EQ(w.index.search_unsorted(s.c_str()), id);
    }
    EXPECT_EQ(w.index.search("d"), kNone);
    EXPECT_EQ(w.index.cmp("b", w.index.search("a")) > 0, true);
    EXPECT_EQ(w.index.cmp(w.index.search("a"), w.index.search("b")) < 0, true);
}

// An exhausted map fails the append that needs a new block; what was
// published stays readable and searchable, and an index that the failure
// left with unpublished data refuses later appends even when space returns.
TEST_F(ZodFileMapIndexTest, ExhaustedMapKeepsPublishedStrings) {
    NewIndex w(map_name());
    ASSERT_EQ(w.index.append("k00000"), 0u);
    volatile FileMapMemMan* header = w.mem.get_header();
    Large saved_next = header->memNext;
    header->memNext = 0xFFFFFFFFu - w.mem.get_ini_size() - 2;

    IndexScopedCollect scope;
    std::vector<std::string> stored{"k00000"};
    for (int i = 1; i < 5000; ++i) {
        char text[16];
        snprintf(text, sizeof text, "k%05d", i);
        Large id = w.index.append(text);
        if (id == kNone)
            break;
        ASSERT_EQ(id, static_cast<Large>(stored.size()));
        stored.push_back(text);
    }
    ASSERT_LT(stored.size(), 5000u) << "the map never ran out";
    EXPECT_FALSE(scope.collect.texts.empty());
    EXPECT_EQ(w.index.get_size(), stored.size());
    ZodAttach at;
    for (Large id = 0; id < stored.size(); ++id) {
        ASSERT_EQ(w.index.get_string(id, &at), stored[id]);
        ASSERT_EQ(w.index.search(stored[id].c_str()), id);
    }

    header->memNext = saved_next;
    EXPECT_EQ(w.index.append("later"), kNone);
    EXPECT_EQ(w.index.get_size(), stored.size());
    EXPECT_EQ(w.index.search("later"), kNone);
}

TEST_F(ZodInstantIndexTest, OffsetIds) {
    ZodFileMapMem mem(map_name().c_str(), kMapSize);
    ZodInstantIndex index(&mem, 1000);
    ASSERT_EQ(index.create(), 0);
    EXPECT_EQ(index.get_offset(), 1000u);
    EXPECT_EQ(index.append_string("first"), 1000u);
    EXPECT_EQ(index.append_string("second"), 1001u);
    ZodAttach at;
    EXPECT_STREQ(index.get_string(1000, &at), "first");
    EXPECT_STREQ(index.get_string_copy(1001, &at), "second");
    EXPECT_EQ(index.get_string(999, &at), nullptr);
    EXPECT_EQ(index.get_string_copy(999, &at), nullptr);
    // Beyond the published count without a snapshot: the empty line.
    EXPECT_STREQ(index.get_string(1005, &at), "");
    EXPECT_EQ(index.get_id("second"), 1001u);
    EXPECT_EQ(index.get_id(nullptr), kNone);
    EXPECT_EQ(index.get_id("third"), kNone);
    EXPECT_TRUE(index.contains("first"));
    EXPECT_FALSE(index.contains("third"));
    EXPECT_EQ(index.get_size(), 2u);
    for (Large n : {0u, 7u, 123456u})
        EXPECT_EQ(index.set_from_limit(n), static_cast<int>(n));
    EXPECT_EQ(index.get_size(), 2u);
}

TEST_F(ZodInstantIndexTest, SnapshotHidesLaterStrings) {
    ZodFileMapMem mem(map_name().c_str(), kMapSize);
    ZodInstantIndex index(&mem, 10);
    ASSERT_EQ(index.create(), 0);
    ASSERT_EQ(index.append_string("m"), 10u);
    ASSERT_EQ(index.append_string("c"), 11u);
    Snapshot snap(static_cast<Large>(index.snapshot_len()));
    SnapshotIter writer(&snap);
    EXPECT_EQ(index.create_snapshot(&writer), 1);
    EXPECT_EQ(snap.get_array()[0], 2u);
    ASSERT_EQ(index.append_string("a"), 12u);

    SnapshotIter reader(&snap);
    EXPECT_EQ(index.activate_snapshot(&reader), 1);
    EXPECT_EQ(index.get_size(), 2u);
    EXPECT_EQ(index.get_id("a"), kNone);
    EXPECT_FALSE(index.contains("a"));
    EXPECT_EQ(index.get_id("c"), 11u);
    ZodAttach at;
    EXPECT_EQ(index.get_string(12, &at), nullptr);
    EXPECT_STREQ(index.get_string(11, &at), "c");

    // A null cursor changes nothing.
    EXPECT_EQ(index.activate_snapshot(nullptr), 0);
    EXPECT_EQ(index.get_size(), 2u);

    SnapshotIter cleaner(&snap);
    EXPECT_EQ(index.clean_snapshot(&cleaner), 1);
    EXPECT_EQ(index.get_size(), 2u);

    EXPECT_EQ(index.release_snapshot(), 0);
    EXPECT_EQ(index.get_size(), 3u);
    EXPECT_EQ(index.get_id("a"), 12u);
    EXPECT_TRUE(index.contains("a"));
    EXPECT_STREQ(index.get_string(12, &at), "a");
}

TEST_F(ZodInstantIndexTest, PrintAndTraceLines) {
    ZodFileMapMem mem(map_name().c_str(), kMapSize);
    ZodInstantIndex index(&mem, 5);
    ASSERT_EQ(index.create(), 0);
    {
        IndexScopedCollect scope;
        index.print();
        EXPECT_EQ(scope.collect.texts, (std::vector<std::string>{"ZodInstantIndex\n", "number of strings 0\n"}));
    }
    ASSERT_EQ(index.append_string("one"), 5u);
    ASSERT_EQ(index.append_string("two"), 6u);
    {
        IndexScopedCollect scope;
        index.print();
        EXPECT_EQ(scope.collect.texts,
                  (std::vector<std::string>{"ZodInstantIndex\n", "number of strings 2\n", "string 0 +offset 5 one\n",
                                            "string 1 +offset 6 two\n"}));
    }
    IndexScopedCollect scope;
    ZodTracer::set("INSTANT_UPDATE_VERBOSE", 1);
    Snapshot snap(1);
    SnapshotIter w(&snap);
    index.create_snapshot(&w);
    SnapshotIter r(&snap);
    index.activate_snapshot(&r);
    index.release_snapshot();
    SnapshotIter c(&snap);
    index.clean_snapshot(&c);
    ZodTracer::set("INSTANT_UPDATE_VERBOSE", 0);
    std::vector<std::string> mine;
    for (const std::string& t : scope.collect.texts)
        if (t.find("ZodInstantIndex::") != std::string::npos)
            mine.push_back(t);
    EXPECT_EQ(mine,
              (std::vector<std::string>{"[IU_VERBOSE] Create ZodInstantIndex::toBaseId = 2",
                                        "[IU_VERBOSE] Activate ZodInstantIndex::toBaseId = 2",
                                        "[IU_VERBOSE] Release ZodInstantIndex::toBaseId = 4294967295",
                                        "[IU_VERBOSE] Clean ZodInstantIndex::toBaseId = 4294967295"}));
}

// ---- one writer, reader threads and a reader process ----

constexpr Large kStressOffset = 500;
constexpr Large kStressStrings = 30000;
constexpr Large kBucket = 64;
constexpr int kSlots = 64;

// The text of local id i: unique, in no particular order, some long enough
// to cross character blocks.
std::string stress_text(Large i) {
    std::string s;
    Large h = i * 2654435761u;
    for (int k = 0; k < 4; ++k, h /= 26)
        s.push_back(static_cast<char>('a' + h % 26));
    s += std::to_string(i);
    s.append(i % 23, static_cast<char>('A' + i % 26));
    if (i % 997 == 5)
        s.append(3000, 'z');
    return s;
}

Large stress_data(Large i) {
    return (i * 40503u) % 50;
}

// Snapshot words published between processes: a ring of slots and a
// generation; a reader takes a slot only when the writer cannot have started
// to overwrite it.
struct Published {
    std::atomic<Large> gen;
    std::atomic<int> writerDone;
    std::atomic<Large> words[kSlots][3];
};

bool take_published(Published* pub, Large words[3], Large* gen) {
    Large g = pub->gen.load(std::memory_order_acquire);
    if (g == 0)
        return false;
    for (int j = 0; j < 3; ++j)
        words[j] = pub->words[(g - 1) % kSlots][j].load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (pub->gen.load(std::memory_order_relaxed) - g >= kSlots - 2)
        return false;
    *gen = g;
    return true;
}

using SortTree = ZodInstantSortTree<ZodFileMapIndex, const char*>;

// A reader's own opening of the map: its own addresses, caches and view.
struct ReaderView {
    explicit ReaderView(const std::string& name)
        : mem(name.c_str(), kMapSize), index(&mem, kStressOffset), tree(&mem, index.get_index(), 0, kBucket) {}
    bool load() { return !mem.is_new() && index.load() == 0 && tree.load() == 0 && mem.commit() == 0; }
    ZodFileMapMem mem;
    ZodInstantIndex index;
    SortTree tree;
};

// Checks one snapshot in full or on a sample; a description of the first
// mismatch, empty when everything holds.
std::string check_view(ReaderView* v, const Large words[3], std::mt19937* rng, bool full) {
    Snapshot snap(3, 1, words);
    SnapshotIter it(&snap);
    v->index.activate_snapshot(&it);
    v->tree.activate_snapshot(&it);
    std::string err;
    Large n = words[0];
    ZodAttach at;
    auto fail = [&](const std::string& what, Large id) {
        if (err.empty())
            err = what + " at id " + std::to_string(id) + " of " + std::to_string(n);
    };
    if (v->index.get_size() != n)
        fail("size", n);
    std::vector<Large> ids;
    if (full || n < 64) {
        for (Large i = 0; i < n; ++i)
            ids.push_back(i);
    } else {
        for (int k = 0; k < 48; ++k)
            ids.push_back((*rng)() % n);
        for (Large i = n - 16; i < n; ++i)
            ids.push_back(i);
    }
    for (Large i : ids) {
        std::string text = stress_text(i);
        const char* got = v->index.get_string(i + kStressOffset, &at);
        if (got == nullptr || text != got)
            fail("text", i);
        if (v->index.get_id(text.c_str()) != i + kStressOffset)
            fail("id", i);
        if (v->tree.get_data(i) != stress_data(i))
            fail("data", i);
        at.release();
    }
    // Exactly the strings of the snapshot: the next one is invisible even
    // when the writer has stored it already.
    std::string next = stress_text(n);
    if (v->index.get_id(next.c_str()) != kNone || v->index.get_string(n + kStressOffset, &at) != nullptr)
        fail("visible beyond the snapshot", n);
    if (v->tree.get_data(n) != kNone)
        fail("tree data beyond the snapshot", n);

    // The sort tree walks exactly n items, ascending, with their sort keys.
    if (words[2] != n)
        fail("tree limit", words[2]);
    Large walked = 0;
    std::string prev;
    Large prev_data = kNone;
    Large run = 0;
    Large data = kNone;
    for (Large id = v->tree.get_first_index_and_data(&data); id != kNone;
         id = v->tree.get_next_index_and_data(&data)) {
        if (id >= n) {
            fail("walk beyond the snapshot", id);
            break;
        }
        std::string text = stress_text(id);
        if (walked > 0 && !(prev < text))
            fail("order", id);
        if (data != stress_data(id))
            fail("walk data", id);
        run = data == prev_data ? run + 1 : 1;
        if (full && v->tree.get_sort_key(id) != data * kBucket + run)
            fail("sort key", id);
        prev_data = data;
        prev = text;
        ++walked;
    }
    if (walked != n)
        fail("walk count " + std::to_string(walked), n);
    v->index.release_snapshot();
    v->tree.release_snapshot();
    return err;
}

// Reads published snapshots until the writer is done and its last snapshot
// was checked in full; the first mismatch, or empty.
std::string reader_loop(const std::string& name, Published* pub, int seed, long* rounds) {
    ReaderView view(name);
    if (!view.load())
        return "load failed";
    std::mt19937 rng(seed);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        bool done = pub->writerDone.load(std::memory_order_acquire) != 0;
        Large words[3];
        Large gen;
        if (take_published(pub, words, &gen)) {
            std::string err = check_view(&view, words, &rng, done || (*rounds % 50) == 0);
            if (!err.empty())
                return err;
            ++*rounds;
            if (done)
                return "";
        }
        if (std::chrono::steady_clock::now() > deadline)
            return "timed out";
    }
}

TEST_F(ZodInstantIndexTest, WriterWithReaderThreadsAndProcess) {
    std::string name = map_name();
    void* page = mmap(nullptr, sizeof(Published), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    Published* pub = new (page) Published();

    ZodFileMapMem mem(name.c_str(), kMapSize);
    ZodInstantIndex index(&mem, kStressOffset);
    SortTree tree(&mem, index.get_index(), 0, kBucket);
    ASSERT_EQ(index.create(), 0);
    ASSERT_EQ(tree.create(), 0);
    ASSERT_EQ(mem.commit(), 0);
    {
        // Trace sites register on first use; that happens here, on one thread.
        Snapshot snap(3);
        SnapshotIter w(&snap);
        index.create_snapshot(&w);
        tree.create_snapshot(&w);
        SnapshotIter r(&snap);
        index.activate_snapshot(&r);
        tree.activate_snapshot(&r);
        index.release_snapshot();
        tree.release_snapshot();
        SnapshotIter c(&snap);
        index.clean_snapshot(&c);
        tree.clean_snapshot(&c);
    }

    // The reader process starts before any thread, so it inherits no lock.
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        long rounds = 0;
        std::string err = reader_loop(name, pub, 1, &rounds);
        if (!err.empty())
            fprintf(stderr, "reader process: %s\n", err.c_str());
        _exit(err.empty() && rounds > 0 ? 0 : 1);
    }

    const int num_threads = 3;
    std::vector<std::string> errors(num_threads);
    std::vector<long> rounds(num_threads, 0);
    std::vector<std::thread> readers;
    for (int t = 0; t < num_threads; ++t)
        readers.emplace_back([&, t] {
            ZodThreadSafe registered;
            errors[t] = reader_loop(name, pub, 10 + t, &rounds[t]);
        });

    Large gen = 0;
    for (Large i = 0; i < kStressStrings; ++i) {
        std::string text = stress_text(i);
        ASSERT_EQ(index.append_string(text.c_str()), i + kStressOffset);
        ASSERT_EQ(tree.insert(stress_data(i), text.c_str()), i);
        if (i % 7 == 0 || i + 1 == kStressStrings) {
            Snapshot snap(3);
            SnapshotIter it(&snap);
            ASSERT_EQ(index.create_snapshot(&it) + tree.create_snapshot(&it), 3);
            for (int j = 0; j < 3; ++j)
                pub->words[gen % kSlots][j].store(snap.get_array()[j], std::memory_order_relaxed);
            pub->gen.store(++gen, std::memory_order_release);
        }
    }
    pub->writerDone.store(1, std::memory_order_release);

    for (std::thread& t : readers)
        t.join();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader process failed";
    for (int t = 0; t < num_threads; ++t) {
        EXPECT_EQ(errors[t], "") << "reader thread " << t;
        EXPECT_GT(rounds[t], 0);
    }
    munmap(page, sizeof(Published));
}

}  // namespace
