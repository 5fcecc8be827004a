#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"
#include "kernel/zod/test/zod_test_support.h"

namespace {

using zod_test::wait_child;

class CollectReporter : public ZodReporter {
public:
    int report_func(const char* text) override {
        texts.push_back(text);
        return static_cast<int>(strlen(text));
    }
    int event_func(const char* text, const char*) override {
        events.push_back(text);
        return static_cast<int>(strlen(text));
    }
    std::vector<std::string> texts;
    std::vector<std::string> events;
};

// Installs a collecting reporter as default for a scope.
class ScopedCollect {
public:
    ScopedCollect() : saved(ZodReporter::use_default()) { collect.set_as_default(); }
    ~ScopedCollect() {
        if (saved == ZodReporter::null())
            ZodReporter::clear_default();
        else
            saved->set_as_default();
    }
    CollectReporter collect;

private:
    ZodReporter* saved;
};

// A fresh directory per test, removed afterwards.
class ZodFileMapMemTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/zod_fmem_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        name = dir + "/map";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string chunk(int k) const { return name + "#" + std::to_string(k) + ".zds"; }
    static off_t file_size(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
    }

    std::string dir;
    std::string name;
};

// A marker item type for the chain tests.
struct TestItem : public SharedItem {
    Large payload;
    static Large magic() { return static_cast<Large>(magic_number("TESTI")); }
};
struct OtherItem : public SharedItem {
    Large payload;
    static Large magic() { return static_cast<Large>(magic_number("OTHER")); }
};

TEST_F(ZodFileMapMemTest, NewMapHeader) {
    mode_t mask = umask(0);
    umask(mask);
    ZodFileMapMem mem(name.c_str(), 1u << 26);
    EXPECT_TRUE(mem.is_new());
    volatile FileMapMemMan* head = mem.get_header();
    EXPECT_EQ(head->itemMagic, static_cast<Large>(magic_number("MEMAN")));
    EXPECT_EQ(head->memVersion.version.majVer, 2);
    EXPECT_EQ(head->memVersion.version.minVer, 0);
    EXPECT_EQ(head->memVersion.version.allocLog, 2);
    EXPECT_EQ(head->memVersion.version.sizeLog, 26);
    EXPECT_EQ(head->memNext, 14u);
    EXPECT_EQ(head->nextItem, 0u);
    // The raw bytes: version bytes 8..11 and memNext at 12.
    const volatile unsigned char* raw = reinterpret_cast<const volatile unsigned char*>(head);
    EXPECT_EQ(raw[8], 2);
    EXPECT_EQ(raw[9], 0);
    EXPECT_EQ(raw[10], 2);
    EXPECT_EQ(raw[11], 26);
    EXPECT_EQ(raw[12], 14);
    EXPECT_EQ(file_size(chunk(0)), off_t{1} << 28);  // 256 MiB, sparse

    struct stat st;
    ASSERT_EQ(stat(chunk(0).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u & ~mask);

    volatile TestItem* item = mem.create_item<TestItem>();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(mem.get_at_point(), 14u);
    EXPECT_EQ(head->nextItem, 14u);
    EXPECT_EQ(reinterpret_cast<volatile char*>(item), mem.map_address(14));
}

TEST_F(ZodFileMapMemTest, ReopenTakesSizesFromHeader) {
    {
        ZodFileMapMem mem(name.c_str(), 1u << 12);
        EXPECT_TRUE(mem.is_new());
        EXPECT_NE(mem.alloc_bytes(400, 4), FM_NONE);
        mem.commit();
    }
    EXPECT_EQ(file_size(chunk(0)), off_t{1} << 14);
    for (Large asked : {1u << 12, 1u << 20, 1u << 5}) {
        ZodFileMapMem again(name.c_str(), asked);
        EXPECT_FALSE(again.is_new());
        EXPECT_EQ(again.get_ini_size(), 1u << 12);
        EXPECT_EQ(again.get_ini_log2(), 12);
        EXPECT_EQ(again.get_alloc_log2(), 2);
        EXPECT_EQ(again.get_mem_next(), 114u);
        // Another size never resizes chunk 0 under other users.
        EXPECT_EQ(file_size(chunk(0)), off_t{1} << 14);
    }
}

TEST_F(ZodFileMapMemTest, OpenOverLongerFileNeverShrinks) {
    // A chunk 0 left longer (a map that was reset and is re-created smaller).
    {
        ZodFileMapMem mem(name.c_str(), 1u << 14);
        mem.reset();
    }
    ZodFileMapMem mem(name.c_str(), 1u << 10);
    EXPECT_TRUE(mem.is_new());
    EXPECT_EQ(mem.get_ini_size(), 1u << 10);
    EXPECT_EQ(file_size(chunk(0)), off_t{1} << 16);
}

TEST_F(ZodFileMapMemTest, ChunkRules) {
    ZodFileMapMem mem(name.c_str(), 1u << 10);
    const Large S = 1u << 10;
    struct Row {
        Large offset;
        Large chunk;
    } rows[] = {{0, 0}, {S - 1, 0}, {S, 1}, {3 * S - 1, 1}, {3 * S, 2}, {7 * S, 3}, {0xFFFFFFFFu - S, 21}};
    for (const Row& r : rows)
        EXPECT_EQ(mem.chunk_from(r.offset), r.chunk) << r.offset;
    EXPECT_EQ(mem.chunk_size(3), 8 * S);
    EXPECT_EQ(mem.chunk_base(3), 7 * S);
    ZodAttach at;
    EXPECT_STREQ(mem.chunk_name(12, &at), (name + "#12.zds").c_str());
}

TEST_F(ZodFileMapMemTest, Allocation) {
    const Large S = 1u << 10;
    struct Row {
        Large memNext;
        Large bytes;
        Tiny align;
        Large start;  // FM_NONE: fails
        Large after;
    } rows[] = {
        {S - 2, 12, 4, S, S + 3},              // moved to chunk 1; two units unused
        {S - 3, 12, 4, S - 3, S},              // ends exactly at the chunk end
        {15, 4, 8, 16, 17},                    // odd memNext, 8-byte alignment
        {16, 4, 8, 16, 17},                    //
        {17, 1, 1, 17, 18},                    // a byte takes a whole unit
        {3 * S - 1, 8, 8, 3 * S, 3 * S + 2},   // alignment and chunk move
        {20, 5 * S * 4, 4, 7 * S, 12 * S},     // too big for chunks 0 to 2
        {20, 0xFFFFFFF0u, 4, (S << 20) - S, (S << 20) - S + 0x3FFFFFFCu},  // into chunk 20
        {0xD0000000u, 0xFFFFFFF0u, 4, FM_NONE, 0xD0000000u},  // beyond the unit space
        {0xFFFFFFFFu - S - 1, 8, 4, FM_NONE, 0xFFFFFFFFu - S - 1},  // end + S would not fit
        {0xFFFFFFFFu - S - 2, 8, 4, 0xFFFFFFFFu - S - 2, 0xFFFFFFFFu - S},  // end + S just fits
    };
    ZodFileMapMem mem(name.c_str(), S);
    for (const Row& r : rows) {
        mem.get_header()->memNext = r.memNext;
        EXPECT_EQ(mem.alloc_bytes(r.bytes, r.align), r.start) << r.memNext << " " << r.bytes;
        EXPECT_EQ(mem.get_mem_next(), r.after) << r.memNext << " " << r.bytes;
    }
    // Allocation maps nothing.
    EXPECT_EQ(mem.get_num_chunks(), 1u);
}

TEST_F(ZodFileMapMemTest, AllocMemAlignsToType) {
    ZodFileMapMem mem(name.c_str(), 1u << 10);
    mem.get_header()->memNext = 15;
    EXPECT_EQ(mem.alloc_mem<double>(2), 16u);
    EXPECT_EQ(mem.get_mem_next(), 20u);
    EXPECT_EQ(mem.alloc_mem<char>(5), 20u);
    EXPECT_EQ(mem.get_mem_next(), 22u);
    EXPECT_EQ(mem.alloc_mem<Large>(0x80000000u), FM_NONE);
}

TEST_F(ZodFileMapMemTest, MapOffsetMapsMissingChunks) {
    const Large S = 1u << 10;
    ZodFileMapMem mem(name.c_str(), S);
    EXPECT_EQ(mem.get_num_chunks(), 1u);
    EXPECT_EQ(mem.map_offset<Large>(FM_NONE), nullptr);
    volatile Large* p = mem.map_offset<Large>(7 * S + 5);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(mem.get_num_chunks(), 4u);
    for (int k = 1; k <= 3; k++)
        EXPECT_EQ(file_size(chunk(k)), (off_t{S} << k) * 4) << k;
    EXPECT_EQ(reinterpret_cast<volatile char*>(p), mem.get_chunk(3)->get_address() + 5 * 4);
    // expand_chunk(0) maps exactly one more; a mapped chunk changes nothing.
    EXPECT_EQ(mem.expand_chunk(2), 4u);
    EXPECT_EQ(mem.expand_chunk(0), 5u);
    // Another object sees the same bytes through its own mapping.
    *p = 0xC0FFEEu;
    ZodFileMapMem other(name.c_str(), S);
    EXPECT_EQ(*other.map_offset<Large>(7 * S + 5), 0xC0FFEEu);
    EXPECT_NE(other.map_offset<Large>(7 * S + 5), p);
}

TEST_F(ZodFileMapMemTest, ChainCreateAttachCommit) {
    {
        ZodFileMapMem mem(name.c_str(), 1u << 10);
        for (Large i = 0; i < 3; i++) {
            volatile TestItem* item = mem.create_item<TestItem>(8);
            ASSERT_NE(item, nullptr);
            item->init(TestItem::magic(), sizeof(TestItem) + 8);
            item->payload = 100 + i;
        }
        EXPECT_EQ(mem.commit(), 0);
    }
    struct Case {
        int attach;   // items attached
        int commit;   // expected commit result
    } cases[] = {{3, 0}, {2, -1}, {0, -1}};
    for (const Case& c : cases) {
        ZodFileMapMem mem(name.c_str(), 1u << 10);
        EXPECT_FALSE(mem.is_new());
        for (int i = 0; i < c.attach; i++) {
            volatile TestItem* item = mem.attach_item<TestItem>();
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->payload, 100u + i);
        }
        EXPECT_EQ(mem.commit(), c.commit) << c.attach;
        if (c.attach == 3) {
            ScopedCollect scope;
            EXPECT_EQ(mem.attach_item<TestItem>(), nullptr);
            ASSERT_EQ(scope.collect.events.size(), 1u);
            EXPECT_EQ(scope.collect.events[0], "Trying to attach an item behind the last item in shared memory.\n");
        }
    }
}

TEST_F(ZodFileMapMemTest, AttachWrongTagWarnsAndStays) {
    {
        ZodFileMapMem mem(name.c_str(), 1u << 10);
        volatile TestItem* item = mem.create_item<TestItem>();
        item->init(TestItem::magic(), sizeof(TestItem));
        mem.commit();
    }
    ZodFileMapMem mem(name.c_str(), 1u << 10);
    ScopedCollect scope;
    EXPECT_EQ(mem.attach_item<OtherItem>(), nullptr);
    ASSERT_EQ(scope.collect.events.size(), 1u);
    EXPECT_EQ(scope.collect.events[0], "Unexpected shared memory item signature.\n");
    EXPECT_EQ(mem.get_at_point(), 0u);
    EXPECT_NE(mem.attach_item<TestItem>(), nullptr);
    EXPECT_EQ(mem.commit(), 0);
}

TEST_F(ZodFileMapMemTest, EmptyCommittedMap) {
    {
        ZodFileMapMem mem(name.c_str(), 1u << 10);
        EXPECT_EQ(mem.commit(), 0);
        EXPECT_EQ(mem.get_header()->nextItem, 0u);
    }
    ZodFileMapMem mem(name.c_str(), 1u << 10);
    ScopedCollect scope;
    EXPECT_EQ(mem.attach_item<TestItem>(), nullptr);
    ASSERT_EQ(scope.collect.events.size(), 1u);
    EXPECT_EQ(scope.collect.events[0], "Trying to attach an item behind the last item in shared memory.\n");
    EXPECT_EQ(mem.commit(), 0);
}

TEST_F(ZodFileMapMemTest, CorruptLinkIsRefused) {
    {
        ZodFileMapMem mem(name.c_str(), 1u << 10);
        volatile TestItem* item = mem.create_item<TestItem>();
        item->init(TestItem::magic(), sizeof(TestItem));
        mem.commit();
        item->nextItem = 0x00FFFFFFu;  // past the allocated units
    }
    ZodFileMapMem mem(name.c_str(), 1u << 10);
    ScopedCollect scope;
    ASSERT_NE(mem.attach_item<TestItem>(), nullptr);
    EXPECT_EQ(mem.attach_item<TestItem>(), nullptr);
    EXPECT_EQ(scope.collect.events.back(), "Unexpected shared memory item signature.\n");
    EXPECT_EQ(mem.get_num_chunks(), 1u);  // nothing mapped for the bad link
}

// The chain states a creator can leave: only a link still 0 behind items
// or allocations is an unfinished creation; a damaged link is not.
TEST_F(ZodFileMapMemTest, UnfinishedChainsAreTold) {
    struct Case {
        const char* what;
        int items;     // items created
        bool commit;
        bool loose;    // units allocated outside any item
        bool corrupt;  // last link pointing outside the units
        bool unfinished;
    } cases[] = {
        {"empty", 0, false, false, false, false},
        {"empty committed", 0, true, false, false, false},
        {"committed", 3, true, false, false, false},
        {"items, no mark", 3, false, false, false, true},
        {"one item, no mark", 1, false, true, false, true},
        {"allocations only", 0, false, true, false, true},
        {"damaged link", 2, true, false, true, false},
    };
    for (const Case& c : cases) {
        std::string file = name + "_" + std::to_string(&c - cases);
        {
            ZodFileMapMem mem(file.c_str(), 1u << 10);
            volatile TestItem* item = nullptr;
            for (int i = 0; i < c.items; i++) {
                item = mem.create_item<TestItem>();
                item->init(TestItem::magic(), sizeof(TestItem));
            }
            if (c.loose) {
                ASSERT_NE(mem.alloc_bytes(64, 8), FM_NONE);
            }
            if (c.commit)
                mem.commit();
            if (c.corrupt)
                item->nextItem = 0x00FFFFFFu;
        }
        ZodFileMapMem mem(file.c_str(), 1u << 10);
        EXPECT_EQ(mem.is_unfinished(), c.unfinished) << c.what;
    }
}

TEST_F(ZodFileMapMemTest, RestartingAnUnfinishedMapGivesFreshZeroedUnits) {
    const Large S = 1u << 10;
    Large array = FM_NONE;
    {
        ZodFileMapMem mem(name.c_str(), S);
        mem.create_item<TestItem>()->init(TestItem::magic(), sizeof(TestItem));
        // Spread over chunks 0 to 2, filled with ones.
        array = mem.alloc_bytes(3 * S * 4, 8);
        ASSERT_NE(array, FM_NONE);
        Large end = mem.get_mem_next();
        for (Large at = array; at < end; at++)
            *mem.map_offset<Large>(at) = 0xFFFFFFFFu;
    }
    {
        ZodFileMapMem mem(name.c_str(), S);
        ASSERT_FALSE(mem.is_new());
        ASSERT_TRUE(mem.is_unfinished());
        Large end = mem.get_mem_next();
        mem.restart_unfinished();
        EXPECT_TRUE(mem.is_new());
        EXPECT_EQ(mem.get_mem_next(), mem.header_units());
        EXPECT_EQ(mem.get_header()->nextItem, 0u);
        for (Large at = mem.header_units(); at < end; at++)
            ASSERT_EQ(*mem.map_offset<Large>(at), 0u) << at;
        volatile OtherItem* item = mem.create_item<OtherItem>();
        ASSERT_NE(item, nullptr);
        item->init(OtherItem::magic(), sizeof(OtherItem));
        EXPECT_EQ(mem.commit(), 0);
    }
    ZodFileMapMem again(name.c_str(), S);
    EXPECT_FALSE(again.is_unfinished());
    EXPECT_NE(again.attach_item<OtherItem>(), nullptr);
    EXPECT_EQ(again.commit(), 0);
}

// A header claiming units far past its chunk files (a torn or damaged map)
// restarts by clearing the files there are, without creating or filling
// the chunks it only claims.
TEST_F(ZodFileMapMemTest, RestartingClearsOnlyTheChunksOnDisk) {
    const Large S = 1u << 10;
    Large array = FM_NONE;
    Large end = 0;
    {
        ZodFileMapMem mem(name.c_str(), S);
        mem.create_item<TestItem>()->init(TestItem::magic(), sizeof(TestItem));
        array = mem.alloc_bytes(2 * S * 4, 8);
        ASSERT_NE(array, FM_NONE);
        end = mem.get_mem_next();
        for (Large at = array; at < end; at++)
            *mem.map_offset<Large>(at) = 0xFFFFFFFFu;
        ASSERT_EQ(mem.get_num_chunks(), 2u);
        mem.get_header()->memNext = 0xFFFFFFFFu;
    }
    ZodFileMapMem mem(name.c_str(), S);
    ASSERT_TRUE(mem.is_unfinished());
    mem.restart_unfinished();
    EXPECT_EQ(mem.get_mem_next(), mem.header_units());
    EXPECT_TRUE(std::filesystem::exists(name + "#1.zds"));
    EXPECT_FALSE(std::filesystem::exists(name + "#2.zds"));
    for (Large at = mem.header_units(); at < end; at++)
        ASSERT_EQ(*mem.map_offset<Large>(at), 0u) << at;
}

// A header whose memNext lies below its own units (torn between writing
// the header and reserving it, or damaged) places no item over itself.
TEST_F(ZodFileMapMemTest, TakingNewKeepsItemsOffTheHeader) {
    {
        ZodFileMapMem mem(name.c_str(), 1u << 10);
        mem.get_header()->memNext = 1;
    }
    ZodFileMapMem mem(name.c_str(), 1u << 10);
    ASSERT_FALSE(mem.is_new());
    mem.take_new();
    EXPECT_EQ(mem.get_mem_next(), mem.header_units());
    volatile TestItem* item = mem.create_item<TestItem>();
    ASSERT_NE(item, nullptr);
    item->init(TestItem::magic(), sizeof(TestItem));
    EXPECT_GE(mem.get_header()->nextItem, mem.header_units());
    EXPECT_EQ(mem.get_header()->itemMagic, FileMapMemMan::magic());
    EXPECT_EQ(mem.commit(), 0);
}

TEST_F(ZodFileMapMemTest, ResetReinitialises) {
    {
        ZodFileMapMem mem(name.c_str(), 1u << 10);
        mem.create_item<TestItem>()->init(TestItem::magic(), sizeof(TestItem));
        mem.commit();
        mem.reset();
        EXPECT_EQ(mem.get_header()->itemMagic, static_cast<Large>(magic_number("")));
    }
    ZodFileMapMem mem(name.c_str(), 1u << 10);
    EXPECT_TRUE(mem.is_new());
    EXPECT_EQ(mem.get_mem_next(), 14u);
    mem.clear_new();
    EXPECT_FALSE(mem.is_new());
}

TEST_F(ZodFileMapMemTest, ExhaustedMapCreatesNoItem) {
    const Large S = 1u << 10;
    ZodFileMapMem mem(name.c_str(), S);
    ASSERT_NE(mem.create_item<TestItem>(), nullptr);
    Large at = mem.get_at_point();
    Large top = 0xFFFFFFFFu - S - 1;
    mem.get_header()->memNext = top;
    EXPECT_EQ(mem.create_item<TestItem>(), nullptr);
    EXPECT_EQ(mem.create_item<TestItem>(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(mem.get_at_point(), at);
    EXPECT_EQ(mem.get_mem_next(), top);
    EXPECT_EQ(mem.map_offset<TestItem>(at)->nextItem, 0u);
}

TEST_F(ZodFileMapMemTest, TheTestHookFailsEveryAllocationAfterTheFirstN) {
    // Off again whatever the test's outcome: the hook is process-wide.
    struct HookOff {
        ~HookOff() { ZodFileMapMem::fail_allocations_after(-1); }
    } off;
    for (long n : {0L, 1L, 3L}) {
        SCOPED_TRACE(n);
        ZodFileMapMem::fail_allocations_after(n);
        // A new map's header is reserved all the same.
        ZodFileMapMem mem((name + std::to_string(n)).c_str(), 1u << 10);
        ASSERT_TRUE(mem.is_new());
        EXPECT_EQ(mem.get_mem_next(), mem.header_units());
        int made = 0;
        for (int i = 0; i < 3; ++i)
            made += mem.alloc_bytes(8, 4) != FM_NONE;
        EXPECT_EQ(made, std::min(n, 3L));
        Large next = mem.get_mem_next();
        EXPECT_EQ(next, mem.header_units() + 2 * static_cast<Large>(made));
        // Every later allocation fails and writes nothing, in any map.
        ZodFileMapMem other((name + "o" + std::to_string(n)).c_str(), 1u << 10);
        EXPECT_EQ(other.alloc_bytes(4, 4), FM_NONE);
        EXPECT_EQ(mem.create_item<TestItem>(), nullptr);
        EXPECT_EQ(mem.alloc_mem<Large>(1), FM_NONE);
        EXPECT_EQ(mem.get_mem_next(), next);
        EXPECT_EQ(mem.get_at_point(), 0u);
        EXPECT_EQ(mem.get_header()->nextItem, 0u);
        ZodFileMapMem::fail_allocations_after(-1);
        EXPECT_NE(mem.create_item<TestItem>(), nullptr);
    }
}

TEST_F(ZodFileMapMemTest, OpenFailures) {
    struct Case {
        std::string name;
        const char* cond;
    };
    std::string link_name = dir + "/linked";
    ASSERT_EQ(symlink((dir + "/target").c_str(), (link_name + "#0.zds").c_str()), 0);
    ASSERT_EQ(mkdir((dir + "/adir#0.zds").c_str(), 0700), 0);
    Case cases[] = {
        {dir + "/missing/map", "Couldn't open file handle for shared memory!"},
        {link_name, "Couldn't open file handle for shared memory!"},  // never through a link
        {dir + "/adir", "Couldn't open file handle for shared memory!"},
    };
    for (const Case& c : cases) {
        try {
            ZodFileMapMem mem(c.name.c_str(), 1u << 10);
            ADD_FAILURE() << "no exception for " << c.name;
        } catch (const ZodException& e) {
            EXPECT_STREQ(e.get_cond(), c.cond);
            ASSERT_NE(e.get_info(), nullptr);
            EXPECT_NE(std::string(e.get_info()).find("Name: '" + c.name + "#0.zds' / Error: "), std::string::npos);
        }
    }
    // The link's target was not created.
    EXPECT_EQ(file_size(dir + "/target"), -1);
}

TEST_F(ZodFileMapMemTest, InvalidHeaderIsRefused) {
    {
        ZodFileMapMem mem(name.c_str(), 1u << 10);
        mem.get_header()->memVersion.version.sizeLog = 40;
    }
    try {
        ZodFileMapMem mem(name.c_str(), 1u << 10);
        ADD_FAILURE() << "no exception";
    } catch (const ZodException& e) {
        EXPECT_STREQ(e.get_cond(), "Couldn't create or open the shared memory!");
    }
}

TEST_F(ZodFileMapMemTest, VerboseTraceOfMappingAndCommit) {
    ScopedCollect scope;
    ZodTracer::set("INSTANT_UPDATE_VERBOSE", 1);
    {
        ZodFileMapMem mem(name.c_str(), 1u << 10);
        mem.commit();
    }
    ZodTracer::set("INSTANT_UPDATE_VERBOSE", 0);
    ASSERT_EQ(scope.collect.texts.size(), 2u);
    std::string prefix = "[IU_VERBOSE] Instant file mapped shared memory (" + chunk(0) + ") virtual start address ";
    EXPECT_EQ(scope.collect.texts[0].rfind(prefix, 0), 0u) << scope.collect.texts[0];
    EXPECT_NE(scope.collect.texts[0].find(" with 1024 units"), std::string::npos);
    EXPECT_EQ(scope.collect.texts[1], "[IU_VERBOSE] Last instant structure at 0");
}

// Threads of one process map new chunks and allocate at the same time: the
// chunk table never moves under a reader and no two allocations overlap.
TEST_F(ZodFileMapMemTest, ThreadsAllocateAndMapConcurrently) {
    const Large S = 1u << 8;
    ZodFileMapMem mem(name.c_str(), S);
    const int threads = 4;
    const int per_thread = 3000;
    std::vector<std::thread> pool;
    std::vector<std::vector<Large>> got(threads);
    for (int t = 0; t < threads; t++)
        pool.emplace_back([&, t] {
            for (int i = 0; i < per_thread; i++) {
                Large at = mem.alloc_bytes(12, 4);
                if (at == FM_NONE)
                    return;
                volatile Large* p = mem.map_offset<Large>(at);
                p[0] = static_cast<Large>(t);
                p[1] = static_cast<Large>(i);
                p[2] = at;
                got[t].push_back(at);
            }
        });
    for (auto& th : pool)
        th.join();
    std::set<Large> seen;
    for (int t = 0; t < threads; t++) {
        ASSERT_EQ(got[t].size(), static_cast<size_t>(per_thread));
        for (int i = 0; i < per_thread; i++) {
            Large at = got[t][i];
            EXPECT_TRUE(seen.insert(at).second);
            volatile Large* p = mem.map_offset<Large>(at);
            EXPECT_EQ(p[0], static_cast<Large>(t));
            EXPECT_EQ(p[1], static_cast<Large>(i));
            EXPECT_EQ(p[2], at);
        }
    }
    EXPECT_GE(mem.get_num_chunks(), 7u);
}

// A second process attaches to the map and allocates while this one does:
// every unit handed out is written by exactly one allocation.
TEST_F(ZodFileMapMemTest, ProcessesAllocateWithoutOverlap) {
    const Large S = 1u << 8;
    const Large per_side = 20000;
    {
        ZodFileMapMem mem(name.c_str(), S);
        mem.commit();
    }
    auto run = [&](Large side) {
        ZodFileMapMem mem(name.c_str(), S);
        for (Large i = 0; i < per_side; i++) {
            Large at = mem.alloc_bytes(4, 4);
            if (at == FM_NONE)
                return false;
            *mem.map_offset<Large>(at) = (side << 24) | i;
        }
        return true;
    };
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        _exit(run(1) ? 0 : 1);
    bool ours = run(0);
    ASSERT_EQ(wait_child(pid, 20), 0);
    ASSERT_TRUE(ours);

    ZodFileMapMem mem(name.c_str(), S);
    EXPECT_EQ(mem.get_mem_next(), 14 + 2 * per_side);
    std::vector<int> count(2 * per_side, 0);
    for (Large at = 14; at < mem.get_mem_next(); at++) {
        Large v = *mem.map_offset<Large>(at);
        Large side = v >> 24, i = v & 0xFFFFFF;
        ASSERT_LT(side, 2u);
        ASSERT_LT(i, per_side);
        count[side * per_side + i]++;
    }
    for (int c : count)
        ASSERT_EQ(c, 1);
}

// Processes that open one new map at the same moment: exactly one of them
// initialises it.
TEST_F(ZodFileMapMemTest, OneInitialiserAmongRacingOpeners) {
    const int openers = 4;
    for (int round = 0; round < 5; round++) {
        std::string map_name = name + std::to_string(round);
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        std::vector<pid_t> pids;
        for (int i = 0; i < openers; i++) {
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                close(go[1]);
                char c;
                if (read(go[0], &c, 1) != 0)
                    _exit(2);
                ZodFileMapMem mem(map_name.c_str(), 1u << 10);
                if (!mem.is_new())
                    _exit(0);
                mem.alloc_bytes(4, 4);
                _exit(10);
            }
            pids.push_back(pid);
        }
        close(go[0]);
        close(go[1]);  // every child starts now
        int created = 0;
        for (pid_t pid : pids) {
            int rc = wait_child(pid, 20);
            ASSERT_TRUE(rc == 0 || rc == 10) << rc;
            created += rc == 10;
        }
        EXPECT_EQ(created, 1);
        ZodFileMapMem mem(map_name.c_str(), 1u << 10);
        EXPECT_FALSE(mem.is_new());
        EXPECT_EQ(mem.get_mem_next(), 15u);
    }
}

}  // namespace
