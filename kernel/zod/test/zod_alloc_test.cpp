// Tests of the block allocator: size classes, statistics, resizing, warnings,
// hand-back between threads and parked administrations.
//
// Pooling state lives in the administrations of the process, so tests that
// need a pristine main administration run in a fresh process (a death test of
// the "threadsafe" style re-executes the binary); the others run on threads
// registered for the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"

namespace {

class CollectReporter : public ZodReporter {
public:
    int report_func(const char* text) override {
        texts += text;
        return int(strlen(text));
    }
    int event_func(const char* text, const char* code) override {
        events += std::string(code) + ":" + text;
        return int(strlen(text));
    }
    std::string texts;
    std::string events;
};

struct Stats {
    struct Head {
        std::string name;
        int size, in_use, max;
    };
    std::vector<Head> heads;  // in printed order
    long bytes = 0;
    int mallocs = 0, frees = 0, resident = 0;
    int chunks_used = 0, chunks_total = 0;
    std::string text;

    int in_use(const std::string& name, int size) const {
        for (const Head& h : heads)
            if (h.name == name && h.size == size)
                return h.in_use;
        return 0;
    }
    bool has(const std::string& name) const {
        for (const Head& h : heads)
            if (h.name == name)
                return true;
        return false;
    }
};

Stats stats() {
    CollectReporter rep;
    zod_alloc_show(&rep);
    Stats s;
    s.text = rep.texts;
    size_t pos = 0;
    while (pos < rep.texts.size()) {
        size_t end = rep.texts.find('\n', pos);
        std::string line = rep.texts.substr(pos, end - pos);
        pos = end + 1;
        char name[64];
        Stats::Head h;
        int zero;
        if (sscanf(line.c_str(), "HEAD\t%63s\tsize:\t%d\tin use:\t%d\tmax:\t%d", name, &h.size, &h.in_use,
                   &h.max) == 4) {
            h.name = name;
            s.heads.push_back(h);
        } else if (sscanf(line.c_str(), "SYSTEM\t%ld\tbytes\t%d\tmallocs\t%d\tfrees\t(%d resident)", &s.bytes,
                          &s.mallocs, &s.frees, &s.resident) == 4) {
        } else if (sscanf(line.c_str(), "ACEMEM\t%d\tbytes in use\t%d\tblocks out of\t%d\ttotal", &zero,
                          &s.chunks_used, &s.chunks_total) == 3) {
        }
    }
    return s;
}

// Runs `fn` on a new registered thread (with an administration of its own).
template <class F>
void on_registered_thread(F fn) {
    std::thread t([&] {
        ZodThreadSafe registration;
        fn();
    });
    t.join();
}

// In a child process a failed check ends the child with the message.
#define CHILD_CHECK(cond)                                                         \
    do {                                                                          \
        if (!(cond)) {                                                            \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            fflush(stderr);                                                       \
            _exit(1);                                                             \
        }                                                                         \
    } while (0)

// Runs `body` in a fresh process whose main administration is untouched.
// _exit skips the leak check of the sanitizer build: blocks kept in pools are
// not leaks of the body.
#define IN_FRESH_PROCESS(body)                                                      \
    do {                                                                            \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                             \
        EXPECT_EXIT(                                                                \
            {                                                                       \
                body();                                                             \
                fflush(stderr);                                                     \
                _exit(0);                                                           \
            },                                                                      \
            ::testing::ExitedWithCode(0), "");                                      \
    } while (0)

bool pooled(void* p) {
    ZodChunk* c;
    memcpy(&c, static_cast<char*>(p) - 8, sizeof c);
    return c != nullptr;
}

// ---- fresh-process checks ----

void check_pooling_off_at_load() {
    Stats before = stats();
    void* p = zod_alloc(10);
    Stats after = stats();
    CHILD_CHECK(!pooled(p));
    CHILD_CHECK(after.mallocs == before.mallocs + 1);
    CHILD_CHECK(after.bytes == before.bytes + 10);
    // A mark while pooling is off is a 16-byte system block, not counted in bytes.
    ZodMark* m = zod_alloc();
    Stats marked = stats();
    CHILD_CHECK(marked.mallocs == after.mallocs + 1);
    CHILD_CHECK(marked.bytes == after.bytes);
    zod_delete(static_cast<ZodMark*>(nullptr), nullptr);
    zod_delete(p);
    void* user = reinterpret_cast<char*>(m) + 16;
    zod_delete(user);
    CHILD_CHECK(stats().frees == marked.frees + 2);
}

struct ClassRow {
    int lo, hi, blocks_per_chunk;
    const char* name;
};

// The classes of zod_alloc_init(2000).
const ClassRow kClasses2000[] = {
    {1, 8, 2666, "normal"},       {9, 16, 1999, "normal"},      {17, 24, 1599, "normal"},
    {25, 32, 1333, "normal"},     {33, 48, 999, "normal"},      {49, 64, 799, "normal"},
    {65, 96, 571, "normal"},      {97, 128, 444, "normal"},     {129, 192, 307, "normal"},
    {193, 256, 235, "normal"},    {257, 384, 159, "normal"},    {385, 512, 121, "normal"},
    {513, 768, 81, "normal"},     {769, 1024, 61, "normal"},    {1025, 1536, 41, "normal"},
    {1537, 2000, 31, "maximum"},
};

// A block of `lo` bytes is resized in place up to `hi` and moves beyond.
void check_class_bounds(int lo, int hi) {
    void* p = zod_alloc(lo);
    CHILD_CHECK(pooled(p));
    CHILD_CHECK(zod_realloc(p, hi) == p);
    void* q = zod_realloc(p, hi + 1);
    CHILD_CHECK(q != p);
    zod_delete(q);
}

void check_classes_2000() {
    zod_alloc_init(2000);
    for (const ClassRow& row : kClasses2000)
        check_class_bounds(row.lo, row.hi);

    // One block of each class: the statistics list them newest class first.
    std::vector<void*> blocks;
    ZodMark* mark = zod_alloc();
    for (const ClassRow& row : kClasses2000)
        blocks.push_back(zod_alloc(row.hi));
    Stats s = stats();
    std::vector<std::pair<std::string, int>> expected;
    for (int i = int(std::size(kClasses2000)) - 1; i >= 0; i--)
        expected.emplace_back(kClasses2000[i].name, kClasses2000[i].hi);
    expected.emplace_back("marks", 0);
    CHILD_CHECK(s.heads.size() == expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        CHILD_CHECK(s.heads[i].name == expected[i].first);
        CHILD_CHECK(s.heads[i].size == expected[i].second);
        CHILD_CHECK(s.heads[i].in_use == 1);
    }
    // Each class's first chunk, and nothing else, is in use.
    CHILD_CHECK(s.chunks_used == int(expected.size()));
    CHILD_CHECK(s.chunks_total == int(expected.size()));

    // Sizes 1 to 8 share a class; 2,001 bytes come from the system.
    for (int size = 1; size <= 8; size++) {
        void* p = zod_alloc(size);
        CHILD_CHECK(stats().in_use("normal", 8) == 2);
        zod_delete(p);
    }
    Stats before = stats();
    void* big = zod_alloc(2001);
    CHILD_CHECK(!pooled(big));
    CHILD_CHECK(stats().mallocs == before.mallocs + 1);
    zod_delete(big);

    for (void* p : blocks)
        zod_delete(p);
    zod_delete(reinterpret_cast<char*>(mark) + 16);
}

void check_blocks_per_chunk() {
    zod_alloc_init(2000);
    for (const ClassRow& row : kClasses2000) {
        int chunks = stats().chunks_total;
        std::vector<void*> blocks;
        for (int i = 0; i < row.blocks_per_chunk; i++)
            blocks.push_back(zod_alloc(row.hi));
        CHILD_CHECK(stats().chunks_total == chunks + 1);
        blocks.push_back(zod_alloc(row.hi));
        CHILD_CHECK(stats().chunks_total == chunks + 2);
        for (void* p : blocks)
            zod_delete(p);
        // Both chunks are empty now and go back to the system.
        zod_alloc_clean();
        CHILD_CHECK(stats().chunks_total == chunks);
    }
}

void check_small_init() {
    zod_alloc_init(10);  // pools up to 64 bytes
    const int bounds[][2] = {{1, 8}, {9, 16}, {17, 24}, {25, 32}, {33, 48}, {49, 64}};
    for (const auto& b : bounds)
        check_class_bounds(b[0], b[1]);
    void* p = zod_alloc(64);
    void* q = zod_alloc(65);
    CHILD_CHECK(pooled(p));
    CHILD_CHECK(!pooled(q));
    Stats s = stats();
    CHILD_CHECK(s.in_use("maximum", 64) == 1);
    zod_delete(p);
    zod_delete(q);
}

void check_init_switching() {
    zod_alloc_init(2000);
    zod_alloc_init(5000);  // ignored while on
    void* p = zod_alloc(2001);
    CHILD_CHECK(!pooled(p));
    zod_delete(p);

    zod_alloc_init(0);
    p = zod_alloc(100);
    CHILD_CHECK(!pooled(p));
    // A block of the pools is still freed into its chunk while pooling is off.
    zod_alloc_init(2000);
    void* kept = zod_alloc(100);
    zod_alloc_init(0);
    zod_delete(kept);
    // Switching off twice keeps the remembered size.
    zod_alloc_init(0);
    zod_alloc_init(5000);
    void* a = zod_alloc(2000);
    void* b = zod_alloc(2001);
    CHILD_CHECK(pooled(a));
    CHILD_CHECK(!pooled(b));
    CHILD_CHECK(stats().in_use("normal", 96) == 0);
    zod_delete(a);
    zod_delete(b);
    zod_delete(p);
}

void check_debug_classes() {
    zod_alloc_init(2000);
    zod_alloc_debug(20);
    std::vector<void*> blocks;
    for (int s = 1; s <= 20; s++)
        blocks.push_back(zod_alloc(s));
    Stats st = stats();
    for (int s = 1; s <= 20; s++) {
        char name[16];
        snprintf(name, sizeof name, "debug%04d", s);
        bool own = s < 20 && s != 8 && s != 16;
        CHILD_CHECK(st.has(name) == own);
    }
    CHILD_CHECK(st.in_use("normal", 8) == 1);   // size 8 keeps its class
    CHILD_CHECK(st.in_use("normal", 16) == 1);
    CHILD_CHECK(st.in_use("normal", 24) == 1);  // size 20
    for (void* p : blocks)
        zod_delete(p);
}

void check_warning() {
    CollectReporter rep;
    rep.set_as_default();
    zod_alloc_warning(1000);
    void* a = zod_alloc(1000);
    CHILD_CHECK(rep.events.empty());
    void* b = zod_alloc(1001);
    CHILD_CHECK(rep.events == "wQELT_0000:Allocation of 1001 bytes crossing limit of 1000 bytes!\n");
    zod_alloc_warning(0);
    void* c = zod_alloc(100000);
    CHILD_CHECK(rep.events.find("100000") == std::string::npos);
    ZodReporter::clear_default();
    zod_delete(a);
    zod_delete(b);
    zod_delete(c);
}

void check_statistics_lines() {
    zod_alloc_init(2000);
    void* p = zod_alloc(20);
    Stats s = stats();
    // Only the class in use is listed; the bytes field of ACEMEM is 0.
    std::string expected_head = "HEAD\tnormal\tsize:\t24\tin use:\t1\tmax:\t1\n";
    CHILD_CHECK(s.text.rfind("No debug info for malloc ready\n", 0) == 0);
    CHILD_CHECK(s.text.find(expected_head) != std::string::npos);
    CHILD_CHECK(s.heads.size() == 1);
    char system_line[160];
    snprintf(system_line, sizeof system_line, "SYSTEM\t%ld\tbytes\t%d\tmallocs\t%d\tfrees\t(%d resident)\n",
             s.bytes, s.mallocs, s.frees, s.mallocs - s.frees);
    CHILD_CHECK(s.text.find(system_line) != std::string::npos);
    CHILD_CHECK(s.text.find("ACEMEM\t0\tbytes in use\t1\tblocks out of\t1\ttotal\n") != std::string::npos);
    zod_delete(p);
    s = stats();
    CHILD_CHECK(s.heads.empty());
    CHILD_CHECK(s.text.find("ACEMEM\t0\tbytes in use\t0\tblocks out of\t1\ttotal\n") != std::string::npos);
}

}  // namespace

TEST(ZodAllocFresh, PoolingIsOffAtLoad) { IN_FRESH_PROCESS(check_pooling_off_at_load); }
TEST(ZodAllocFresh, ClassesOf2000) { IN_FRESH_PROCESS(check_classes_2000); }
TEST(ZodAllocFresh, BlocksPerChunk) { IN_FRESH_PROCESS(check_blocks_per_chunk); }
TEST(ZodAllocFresh, SmallInitPoolsUpTo64) { IN_FRESH_PROCESS(check_small_init); }
TEST(ZodAllocFresh, InitSwitchesPoolingOnAndOff) { IN_FRESH_PROCESS(check_init_switching); }
TEST(ZodAllocFresh, DebugClasses) { IN_FRESH_PROCESS(check_debug_classes); }
TEST(ZodAllocFresh, WarningAboveLimit) { IN_FRESH_PROCESS(check_warning); }
TEST(ZodAllocFresh, StatisticsLines) { IN_FRESH_PROCESS(check_statistics_lines); }

// ---- on registered threads ----

TEST(ZodAlloc, FillAndMarkVariants) {
    on_registered_thread([] {
        zod_alloc_init(2000);
        unsigned char* p = static_cast<unsigned char*>(zod_alloc(30, 0xAB));
        for (int i = 0; i < 30; i++)
            EXPECT_EQ(p[i], 0xAB);
        zod_delete(p);

        ZodMark* head = zod_alloc();
        void* a = zod_alloc(10, head);
        void* b = zod_alloc(10, head, 0);  // linked just behind head, before a
        ZodMark* m = zod_alloc(head);
        EXPECT_EQ(head->memList, m);
        EXPECT_EQ(m->memList, reinterpret_cast<ZodMark*>(static_cast<char*>(b) - 16));
        EXPECT_EQ(reinterpret_cast<ZodMark*>(static_cast<char*>(b) - 16)->memList,
                  reinterpret_cast<ZodMark*>(static_cast<char*>(a) - 16));
        // Frees the run behind head to the end of the list.
        zod_delete(head, nullptr);
        EXPECT_EQ(head->memList, nullptr);
        EXPECT_EQ(stats().in_use("marks", 0), 1);
        zod_delete(reinterpret_cast<char*>(head) + 16);
        zod_delete(nullptr);
    });
}

// Zeroed blocks of every kind of size read zero, also where a block of the
// same size was just written and freed.
TEST(ZodAlloc, ZeroedBlocksReadZeroAfterDirtyOnes) {
    on_registered_thread([] {
        zod_alloc_init(2000);
        for (size_t size : {size_t(24), size_t(1500), size_t(70000), size_t(40) << 20}) {
            for (int round = 0; round < 2; ++round) {
                unsigned char* dirty = static_cast<unsigned char*>(zod_alloc(size));
                memset(dirty, 0x5A, size);
                zod_delete(dirty);
                ZodAttach at;
                const unsigned char* blocks[2] = {static_cast<unsigned char*>(zod_alloc(size, 0)),
                                                  static_cast<unsigned char*>(at.calloc(size))};
                for (const unsigned char* p : blocks)
                    EXPECT_EQ(std::count(p, p + size, 0), static_cast<long>(size)) << size;
                zod_delete(const_cast<unsigned char*>(blocks[0]));
            }
        }
    });
}

TEST(ZodAlloc, MoveRunBehindAnotherMark) {
    on_registered_thread([] {
        ZodMark* from = zod_alloc();
        ZodMark* to = zod_alloc();
        void* a = zod_alloc(8, from);
        void* b = zod_alloc(8, from);  // from -> b -> a
        zod_move(from, nullptr, to);
        EXPECT_EQ(from->memList, nullptr);
        auto header = [](void* p) { return reinterpret_cast<ZodMark*>(static_cast<char*>(p) - 16); };
        EXPECT_EQ(to->memList, header(b));
        EXPECT_EQ(header(b)->memList, header(a));
        zod_delete(to, nullptr);
        zod_delete(reinterpret_cast<char*>(from) + 16);
        zod_delete(reinterpret_cast<char*>(to) + 16);
    });
}

TEST(ZodAlloc, Realloc) {
    on_registered_thread([] {
        zod_alloc_init(2000);
        char* p = static_cast<char*>(zod_alloc(20));
        for (int i = 0; i < 20; i++)
            p[i] = char('a' + i);
        EXPECT_EQ(zod_realloc(p, 24), p);
        EXPECT_EQ(zod_realloc(p, 3), p);  // shrinking never moves
        p[20] = 'u';
        p[23] = 'x';
        char* q = static_cast<char*>(zod_realloc(p, 100));
        ASSERT_NE(q, p);
        EXPECT_EQ(std::string(q, 21), "abcdefghijklmnopqrstu");
        EXPECT_EQ(q[23], 'x');

        // A system block keeps its contents through the system's resize.
        char* big = static_cast<char*>(zod_alloc(5000, 'z'));
        big = static_cast<char*>(zod_realloc(big, 9000));
        EXPECT_EQ(big[4999], 'z');
        zod_delete(big);

        // A block whose link is set (it belongs to a list) is refused.
        ZodMark* m = zod_alloc();
        zod_alloc(10, m);
        void* linked = zod_alloc(10, m);
        EXPECT_EQ(zod_realloc(linked, 500), nullptr);
        zod_delete(m, nullptr);
        zod_delete(reinterpret_cast<char*>(m) + 16);

        void* fresh = zod_realloc(nullptr, 40);
        EXPECT_NE(fresh, nullptr);
        zod_delete(fresh);
        zod_delete(q);
    });
}

TEST(ZodAlloc, OwnClassByName) {
    on_registered_thread([] {
        zod_alloc_init(2000);
        ZodHead* h = zod_head("records", 40);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(zod_head("records", 40), h);
        EXPECT_EQ(zod_head("records", 37), h);  // the same block size
        EXPECT_NE(zod_head("records", 41), h);
        EXPECT_NE(zod_head("others", 40), h);
        EXPECT_EQ(zod_head("records", 2000), nullptr);  // not below the largest pooled size
        unsigned char* p = static_cast<unsigned char*>(zod_alloc(h, 7));
        for (int i = 0; i < 40; i++)
            EXPECT_EQ(p[i], 7);
        EXPECT_EQ(stats().in_use("records", 40), 1);
        zod_delete(p);
        EXPECT_EQ(stats().in_use("records", 40), 0);
    });
}

TEST(ZodAlloc, MemCheckSettingsAreKept) {
    on_registered_thread([] {
        int array = zod_is_array_mem_check(), type = zod_is_type_mem_check();
        EXPECT_EQ(zod_set_array_mem_check(3), 0);
        EXPECT_EQ(zod_set_type_mem_check(4), 0);
        EXPECT_EQ(zod_is_array_mem_check(), 3);
        EXPECT_EQ(zod_is_type_mem_check(), 4);
        EXPECT_EQ(zod_alloc_check(nullptr), 1);
        zod_set_array_mem_check(array);
        zod_set_type_mem_check(type);
    });
}

struct Record : ZodCheckType<Record> {
    long a = 1, b = 2;
};

TEST(ZodAlloc, CheckTypeUsesTheAllocator) {
    on_registered_thread([] {
        zod_alloc_init(2000);
        Record* r = new Record;
        EXPECT_TRUE(pooled(r));
        EXPECT_EQ(r->b, 2);
        delete r;
        Record* arr = new Record[10];
        EXPECT_EQ(arr[9].a, 1);
        delete[] arr;
        ZodAttach at;
        Record* placed = new (&at) Record;
        EXPECT_EQ(placed->a, 1);
        alignas(Record) char buf[sizeof(Record)];
        Record* in_place = new (buf) Record;
        EXPECT_EQ(static_cast<void*>(in_place), buf);
    });
}

// A block of thread A freed by thread B waits on A's hand-back list: while
// its chunk has room, A does not reuse it until the list is taken back at
// A's end.
TEST(ZodAlloc, CrossThreadFreeWaitsForTakeBack) {
    void* handed = nullptr;
    void* reused = nullptr;
    on_registered_thread([&] {
        zod_alloc_init(2000);
        zod_set_type_mem_check(0x5a11);  // recognises this administration later
        // A class of this test's own: its single chunk makes reuse visible.
        ZodHead* h = zod_head("handback", 16);
        void* keep = zod_alloc(h);  // keeps the chunk in use
        handed = zod_alloc(h);
        std::thread([&] {
            ZodThreadSafe registration;
            zod_delete(handed);
        }).join();
        void* again = zod_alloc(h);
        EXPECT_NE(again, handed);
        zod_delete(again);
        reused = keep;
    });
    // The parked administration is the next one handed out.
    on_registered_thread([&] {
        EXPECT_EQ(zod_is_type_mem_check(), 0x5a11);
        zod_set_type_mem_check(0);
        void* p = zod_alloc(zod_head("handback", 16));
        EXPECT_EQ(p, handed);
        zod_delete(p);
        zod_delete(reused);
    });
}

// A thread that never parks (the loading thread beside persistent pool
// helpers) takes back what others freed of its blocks before it takes a new
// chunk, so its chunks stay bounded over many rounds of foreign frees.
TEST(ZodAlloc, ForeignFreesAreReusedWithoutParking) {
    on_registered_thread([] {
        zod_alloc_init(2000);
        ZodHead* h = zod_head("foreignreuse", 48);
        constexpr int kBlocks = 3000;  // a few chunks' worth
        int most_chunks = 0;
        for (int round = 0; round < 100; round++) {
            std::vector<void*> blocks;
            for (int i = 0; i < kBlocks; i++)
                blocks.push_back(zod_alloc(h));
            std::thread([&] {
                ZodThreadSafe registration;
                for (void* p : blocks)
                    zod_delete(p);
            }).join();
            most_chunks = std::max(most_chunks, stats().chunks_total);
        }
        // One round's chunks and a spare; without taking back, 100 rounds'.
        EXPECT_LE(most_chunks, 12);
        zod_release_thread_local_mem();
    });
}

// The caller of zod_release_thread_local_mem takes back its own list too.
TEST(ZodAlloc, ReleaseThreadLocalMemTakesBackTheCallersList) {
    on_registered_thread([] {
        zod_alloc_init(2000);
        ZodHead* h = zod_head("ownlist", 16);
        void* keep = zod_alloc(h);
        void* handed = zod_alloc(h);
        std::thread([&] {
            ZodThreadSafe registration;
            zod_delete(handed);
        }).join();
        zod_release_thread_local_mem();
        void* again = zod_alloc(h);
        EXPECT_EQ(again, handed);
        zod_delete(again);
        zod_delete(keep);
    });
}

// A block freed after its thread ended returns to its chunk through
// zod_release_thread_local_mem.
TEST(ZodAlloc, ReleaseThreadLocalMemTakesBackParkedLists) {
    void* handed = nullptr;
    void* keep = nullptr;
    on_registered_thread([&] {
        zod_alloc_init(2000);
        zod_set_type_mem_check(0x7e57);
        ZodHead* h = zod_head("parked", 16);
        keep = zod_alloc(h);
        handed = zod_alloc(h);
    });
    zod_delete(handed);  // from the main thread: onto the parked list
    zod_release_thread_local_mem();
    on_registered_thread([&] {
        EXPECT_EQ(zod_is_type_mem_check(), 0x7e57);
        zod_set_type_mem_check(0);
        void* p = zod_alloc(zod_head("parked", 16));
        EXPECT_EQ(p, handed);
        zod_delete(p);
        zod_delete(keep);
    });
}

TEST(ZodAlloc, ThreadsGetAdministrationsOfTheirOwn) {
    on_registered_thread([] {
        zod_set_array_mem_check(11);
        std::thread([] {
            ZodThreadSafe registration;
            EXPECT_NE(zod_is_array_mem_check(), 11);
        }).join();
        zod_set_array_mem_check(0);
    });
}

// Blocks of random sizes move between threads; each block carries a pattern
// of its maker, checked by whichever thread frees it.
TEST(ZodAlloc, StressWithCrossThreadFrees) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    struct Shared {
        std::mutex mutex;
        std::vector<std::pair<unsigned char*, size_t>> pending;
    } shared;
    std::vector<std::string> failures(kThreads);

    auto fill = [](unsigned char* p, size_t n, unsigned seed) {
        for (size_t i = 0; i < n; i++)
            p[i] = static_cast<unsigned char>(seed + i * 7);
    };
    auto intact = [](const unsigned char* p, size_t n) {
        unsigned seed = p[0];
        for (size_t i = 0; i < n; i++)
            if (p[i] != static_cast<unsigned char>(seed + i * 7))
                return false;
        return true;
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            ZodThreadSafe registration;
            zod_alloc_init(2000);
            std::mt19937 rng(1234 + t);
            std::vector<std::pair<unsigned char*, size_t>> mine;
            ZodAttach owner;  // owner blocks released at the end, from this thread
            for (int r = 0; r < kRounds; r++) {
                size_t n = 1 + rng() % (rng() % 8 == 0 ? 3000 : 200);
                unsigned char* p = static_cast<unsigned char*>(zod_alloc(n));
                fill(p, n, rng());
                int action = rng() % 4;
                if (action == 0) {
                    std::lock_guard<std::mutex> guard(shared.mutex);
                    shared.pending.emplace_back(p, n);
                } else {
                    mine.emplace_back(p, n);
                }
                if (action == 1) {
                    char* text = owner.attach("owned text", -1);
                    if (strcmp(text, "owned text") != 0)
                        failures[t] = "owned text damaged";
                }
                if (rng() % 2 == 0) {
                    std::pair<unsigned char*, size_t> other{nullptr, 0};
                    {
                        std::lock_guard<std::mutex> guard(shared.mutex);
                        if (!shared.pending.empty()) {
                            other = shared.pending.back();
                            shared.pending.pop_back();
                        }
                    }
                    if (other.first != nullptr) {
                        if (!intact(other.first, other.second))
                            failures[t] = "block damaged before a cross-thread free";
                        zod_delete(other.first);
                    }
                }
                if (mine.size() > 64) {
                    size_t i = rng() % mine.size();
                    if (!intact(mine[i].first, mine[i].second))
                        failures[t] = "block damaged before a local free";
                    zod_delete(mine[i].first);
                    mine[i] = mine.back();
                    mine.pop_back();
                }
            }
            for (auto& b : mine) {
                if (!intact(b.first, b.second))
                    failures[t] = "block damaged at the end";
                zod_delete(b.first);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (auto& b : shared.pending) {
        EXPECT_TRUE(intact(b.first, b.second));
        zod_delete(b.first);
    }
    zod_release_thread_local_mem();
    for (int t = 0; t < kThreads; t++)
        EXPECT_EQ(failures[t], "") << "thread " << t;
}

#if defined(__SANITIZE_ADDRESS__)
// Pooled blocks are poisoned while free, so the sanitizer still sees a use
// of a freed block.
TEST(ZodAllocSanitize, UseOfAFreedPooledBlockIsReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            zod_alloc_init(2000);
            volatile char* p = static_cast<char*>(zod_alloc(32));
            p[3] = 1;
            zod_delete(const_cast<char*>(p));
            p[3] = 2;
        },
        "use-after-poison");
}
#endif

// ---- class look-up and exact statistics ----

namespace {

// The blocks in use of every class, as the statistics print them.
std::map<std::string, int> in_use_by_class() {
    std::map<std::string, int> used;
    for (const Stats::Head& h : stats().heads)
        used[h.name] = h.in_use;
    return used;
}

// With a largest pooled size that is not a step of the classes, the sizes
// above the last normal class share "maximum" up to that size exactly.
void check_odd_maximum() {
    zod_alloc_init(100);  // classes ... 64, 96 and "maximum" 100
    const struct {
        int size;
        const char* name;
        int class_size;
    } rows[] = {{64, "normal", 64}, {65, "normal", 96}, {96, "normal", 96}, {97, "maximum", 100},
                {100, "maximum", 100}};
    for (const auto& row : rows) {
        void* p = zod_alloc(row.size);
        CHILD_CHECK(pooled(p));
        CHILD_CHECK(stats().in_use(row.name, row.class_size) == 1);
        zod_delete(p);
    }
    void* big = zod_alloc(101);
    CHILD_CHECK(!pooled(big));
    zod_delete(big);
}

// Debug classes of single sizes keep working next to the classes of 8-byte
// steps, and blocks taken before them still go back to their classes.
void check_debug_after_use() {
    zod_alloc_init(2000);
    void* before = zod_alloc(5);
    zod_alloc_debug(12);
    void* after = zod_alloc(5);
    void* nine = zod_alloc(9);
    void* eight = zod_alloc(8);
    Stats s = stats();
    CHILD_CHECK(s.in_use("normal", 8) == 2);  // `before` and `eight`
    std::map<std::string, int> used = in_use_by_class();
    CHILD_CHECK(used["debug0005"] == 1);
    CHILD_CHECK(used["debug0009"] == 1);
    for (void* p : {before, after, nine, eight})
        zod_delete(p);
    CHILD_CHECK(stats().heads.empty());
}

ZodChunk* chunk_of_block(void* p) {
    ZodChunk* c;
    memcpy(&c, static_cast<char*>(p) - 8, sizeof c);
    return c;
}

}  // namespace

TEST(ZodAllocFresh, OddMaximumSharesTheLastClass) { IN_FRESH_PROCESS(check_odd_maximum); }
TEST(ZodAllocFresh, DebugClassesAfterUse) { IN_FRESH_PROCESS(check_debug_after_use); }

namespace {

// A class whose only chunk empties keeps taking blocks from it, while the
// statistics count it as the empty chunk it is, another class that needs a
// chunk gets it instead of a new one, and zod_alloc_clean gives it back.
void check_emptied_chunk() {
    zod_alloc_init(2000);
    std::vector<void*> blocks;
    for (int i = 0; i < 10; i++)
        blocks.push_back(zod_alloc(100));
    ZodChunk* chunk = chunk_of_block(blocks[0]);
    Stats s = stats();
    CHILD_CHECK(s.in_use("normal", 128) == 10);
    CHILD_CHECK(s.chunks_used == 1 && s.chunks_total == 1);
    for (void* p : blocks)
        zod_delete(p);
    s = stats();
    CHILD_CHECK(s.heads.empty());
    CHILD_CHECK(s.chunks_used == 0 && s.chunks_total == 1);

    void* again = zod_alloc(100);
    CHILD_CHECK(again == blocks.back());  // the last block freed is taken first
    s = stats();
    CHILD_CHECK(s.in_use("normal", 128) == 1);
    CHILD_CHECK(s.heads[0].max == 10);
    CHILD_CHECK(s.chunks_used == 1 && s.chunks_total == 1);
    zod_delete(again);

    void* other = zod_alloc(1000);
    CHILD_CHECK(chunk_of_block(other) == chunk);
    s = stats();
    CHILD_CHECK(s.in_use("normal", 1024) == 1);
    CHILD_CHECK(s.chunks_used == 1 && s.chunks_total == 1);
    void* first_again = zod_alloc(100);  // its chunk now serves another class
    CHILD_CHECK(chunk_of_block(first_again) != chunk);
    CHILD_CHECK(stats().chunks_total == 2);
    zod_delete(other);
    zod_delete(first_again);
    CHILD_CHECK(stats().chunks_used == 0);
    zod_alloc_clean();
    CHILD_CHECK(stats().chunks_total == 0);

    // An emptied chunk is given back by zod_alloc_clean as well.
    zod_delete(zod_alloc(100));
    CHILD_CHECK(stats().chunks_total == 1);
    zod_alloc_clean();
    CHILD_CHECK(stats().chunks_total == 0);
}

// The 64-byte class holds 799 blocks a chunk. A second chunk that empties
// while the first is full stays with its class; a free into the full chunk
// then makes that one the class's chunk with room, and the empty one waits
// among the empty chunks.
void check_emptied_beside_full() {
    zod_alloc_init(2000);
    std::vector<void*> full;
    for (int i = 0; i < 799; i++)
        full.push_back(zod_alloc(64));
    void* extra = zod_alloc(64);
    ZodChunk* second = chunk_of_block(extra);
    CHILD_CHECK(second != chunk_of_block(full[0]));
    zod_delete(extra);
    Stats s = stats();
    CHILD_CHECK(s.chunks_used == 1 && s.chunks_total == 2);
    CHILD_CHECK(s.in_use("normal", 64) == 799);

    zod_delete(full[5]);
    void* back = zod_alloc(64);
    CHILD_CHECK(back == full[5]);
    full[5] = back;
    s = stats();
    CHILD_CHECK(s.chunks_used == 1 && s.chunks_total == 2);
    CHILD_CHECK(s.in_use("normal", 64) == 799);
    CHILD_CHECK(s.heads[0].max == 800);

    // The full chunk again: the next block comes from the empty one.
    void* more = zod_alloc(64);
    CHILD_CHECK(chunk_of_block(more) == second);
    zod_delete(more);
    for (void* p : full)
        zod_delete(p);
    s = stats();
    CHILD_CHECK(s.heads.empty());
    CHILD_CHECK(s.chunks_used == 0 && s.chunks_total == 2);
    zod_alloc_clean();
    CHILD_CHECK(stats().chunks_total == 0);
}

// Blocks of the system and of the pools, of this thread and of others, freed
// in a shuffled order: every count comes back exactly.
void check_mixed_frees() {
    zod_alloc_init(2000);
    Stats before = stats();
    std::mt19937 rng(5);
    std::vector<void*> blocks;
    int system_blocks = 0;
    long system_bytes = 0;
    for (int i = 0; i < 5000; i++) {
        size_t size = rng() % 4 == 0 ? 2001 + rng() % 3000 : rng() % 2001;
        if (size > 2000) {
            system_blocks++;
            system_bytes += long(size);
        }
        blocks.push_back(zod_alloc(size, 0x5c));
    }
    Stats full = stats();
    CHILD_CHECK(full.mallocs == before.mallocs + system_blocks);
    CHILD_CHECK(full.bytes == before.bytes + system_bytes);
    std::shuffle(blocks.begin(), blocks.end(), rng);
    // A third goes back from a registered thread: pooled blocks onto the
    // hand-back list, system blocks counted by that thread.
    size_t foreign = blocks.size() / 3;
    int foreign_system = 0;
    for (size_t i = 0; i < foreign; i++)
        foreign_system += pooled(blocks[i]) ? 0 : 1;
    std::thread([&] {
        ZodThreadSafe registration;
        int frees = stats().frees;
        for (size_t i = 0; i < foreign; i++)
            zod_delete(blocks[i]);
        CHILD_CHECK(stats().frees == frees + foreign_system);
        CHILD_CHECK(stats().heads.empty());
    }).join();
    for (size_t i = foreign; i < blocks.size(); i++)
        zod_delete(blocks[i]);
    Stats local = stats();
    CHILD_CHECK(local.frees == before.frees + system_blocks - foreign_system);
    CHILD_CHECK(!local.heads.empty());  // handed back, not yet taken back
    zod_release_thread_local_mem();  // every thread administration is parked
    Stats after = stats();
    CHILD_CHECK(after.heads.empty());
    CHILD_CHECK(after.chunks_used == 0);
}

// A chunk of the 40,000-byte class holds one block, so it is full until that
// block is freed and empty right after: it then counts among the empty chunks
// like any other, serves another class and is given back by zod_alloc_clean.
void check_one_block_chunks() {
    zod_alloc_init(40000);
    void* p = zod_alloc(40000);
    CHILD_CHECK(pooled(p));
    ZodChunk* chunk = chunk_of_block(p);
    void* q = zod_alloc(40000);
    CHILD_CHECK(chunk_of_block(q) != chunk);
    Stats s = stats();
    CHILD_CHECK(s.chunks_used == 2 && s.chunks_total == 2);
    zod_delete(p);
    zod_delete(q);
    s = stats();
    CHILD_CHECK(s.heads.empty());
    CHILD_CHECK(s.chunks_used == 0 && s.chunks_total == 2);
    void* small = zod_alloc(100);  // takes one of the empty chunks
    s = stats();
    CHILD_CHECK(s.chunks_used == 1 && s.chunks_total == 2);
    zod_delete(small);
    zod_alloc_clean();
    CHILD_CHECK(stats().chunks_total == 0);
}

}  // namespace

TEST(ZodAllocFresh, EmptiedChunkStaysReadyAndCountsAsEmpty) { IN_FRESH_PROCESS(check_emptied_chunk); }
TEST(ZodAllocFresh, EmptiedChunkBesideAFullOne) { IN_FRESH_PROCESS(check_emptied_beside_full); }
TEST(ZodAllocFresh, MixedFreesKeepExactCounts) { IN_FRESH_PROCESS(check_mixed_frees); }
TEST(ZodAllocFresh, OneBlockChunksReturnToTheEmptyChunks) { IN_FRESH_PROCESS(check_one_block_chunks); }

// Random takes and frees in classes of their own, checked against a model:
// blocks in use and the peak of each class ("HEAD"), and the chunks holding
// blocks ("ACEMEM"). Classes of up to 62 blocks per chunk spread over several
// chunks, so frees reach full chunks, chunks other than the first and chunks
// that become empty.
TEST(ZodAlloc, StatisticsFollowAModel) {
    on_registered_thread([] {
        zod_alloc_init(2000);
        struct Class {
            const char* name;
            int size;
            ZodHead* head;
            std::vector<void*> live;
            int peak = 0;
        };
        // Parked administrations keep their classes: new names for every run.
        static int run = 0;
        run++;
        std::string names[3];
        for (int i = 0; i < 3; i++)
            names[i] = "model" + std::to_string(run) + "_" + std::to_string(i);
        Class classes[] = {{names[0].c_str(), 24, nullptr, {}}, {names[1].c_str(), 200, nullptr, {}},
                           {names[2].c_str(), 1000, nullptr, {}}};
        for (Class& c : classes)
            c.head = zod_head(c.name, c.size);
        int base_chunks_used = stats().chunks_used;
        std::mt19937 rng(77);
        auto check = [&](int step) {
            Stats s = stats();
            std::map<ZodChunk*, int> chunks;
            for (Class& c : classes) {
                ASSERT_EQ(s.in_use(c.name, c.size), int(c.live.size())) << c.name << " step " << step;
                for (const Stats::Head& h : s.heads) {
                    if (h.name == c.name) {
                        ASSERT_EQ(h.max, c.peak) << c.name << " step " << step;
                    }
                }
                for (void* p : c.live)
                    chunks[chunk_of_block(p)]++;
            }
            ASSERT_EQ(s.chunks_used, base_chunks_used + int(chunks.size())) << "step " << step;
        };
        for (int step = 0; step < 20000; step++) {
            Class& c = classes[rng() % 3];
            // Grows for a while, then shrinks, then grows again.
            bool grow = c.live.empty() || ((step / 5000) % 2 == 0 ? rng() % 3 != 0 : rng() % 3 == 0);
            if (grow) {
                void* p = zod_alloc(c.head, step & 0xff);
                c.live.push_back(p);
                c.peak = std::max(c.peak, int(c.live.size()));
            } else {
                size_t i = rng() % c.live.size();
                zod_delete(c.live[i]);
                c.live[i] = c.live.back();
                c.live.pop_back();
            }
            if (step % 500 == 0)
                check(step);
        }
        check(20000);
        for (Class& c : classes) {
            for (void* p : c.live)
                zod_delete(p);
            c.live.clear();
        }
        check(20001);
    });
}

// Eight threads fill owners and plain blocks in classes of their own and give
// a part to the next thread to free. Each thread's statistics stay exact: a
// block freed by another thread stays counted until it is taken back, and
// the peak is what the thread had in use at most.
TEST(ZodAlloc, ThreadsKeepExactStatistics) {
    constexpr int kThreads = 8;
    constexpr int kBlocks = 3000;
    std::mutex mutex;
    std::vector<std::vector<void*>> inbox(kThreads);
    std::vector<ZodMerge*> owners(kThreads);
    std::vector<std::string> failures(kThreads);
    std::atomic<int> handed{0}, checked{0};
    static int run = 0;  // parked administrations keep their classes
    run++;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            ZodThreadSafe registration;
            zod_alloc_init(2000);
            char name[32];
            snprintf(name, sizeof name, "exact%d_%d", run, t);
            ZodHead* h = zod_head(name, 40);
            auto in_use = [&] { return stats().in_use(name, 40); };
            std::mt19937 rng(t);
            std::vector<void*> mine;
            owners[t] = new ZodMerge;
            for (int i = 0; i < kBlocks; i++) {
                mine.push_back(zod_alloc(h));
                owners[t]->alloc(h);
            }
            if (in_use() != 2 * kBlocks)
                failures[t] = "count after filling";
            std::shuffle(mine.begin(), mine.end(), rng);
            size_t give = mine.size() / 3;
            {
                std::lock_guard<std::mutex> guard(mutex);
                inbox[(t + 1) % kThreads].assign(mine.end() - give, mine.end());
            }
            mine.resize(mine.size() - give);
            for (void* p : mine)
                zod_delete(p);
            handed++;
            while (handed.load() < kThreads)
                std::this_thread::yield();
            // Frees the blocks and the owner of the previous thread.
            int from = (t + kThreads - 1) % kThreads;
            for (void* p : inbox[t])
                zod_delete(p);
            owners[from]->release();  // keeps its first mark, a block of thread `from`
            checked++;
            while (checked.load() < kThreads)
                std::this_thread::yield();
            // Handed back, not yet taken back: still counted.
            if (in_use() != int(give) + kBlocks)
                failures[t] = "count before take-back: " + std::to_string(in_use());
            for (const auto& head : stats().heads)
                if (head.name == name && head.max != 2 * kBlocks)
                    failures[t] = "peak";
            handed++;  // all checks done before any thread ends and takes back
            while (handed.load() < 2 * kThreads)
                std::this_thread::yield();
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < kThreads; t++) {
        EXPECT_EQ(failures[t], "") << "thread " << t;
        delete owners[t];
    }
    zod_release_thread_local_mem();
}
