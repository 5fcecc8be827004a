// Tests of the memory owners: copies, marks, releasing runs, acquiring and
// merging. Each test runs on a registered thread with pooling on, and counts
// what is in use through a size class of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"

namespace {

// The statistics lines of the allocator as one text.
std::string alloc_statistics() {
    zod_test::CollectReporter rep;
    zod_alloc_show(&rep);
    return rep.joined();
}

// Blocks in use of the class `name` (from the "HEAD" line), 0 when unlisted.
int in_use(const char* name) {
    std::string stats = alloc_statistics();
    std::string key = std::string("HEAD\t") + name + "\t";
    size_t at = stats.find(key);
    if (at == std::string::npos)
        return 0;
    int size = 0, used = 0;
    sscanf(stats.c_str() + at + key.size(), "size:\t%d\tin use:\t%d", &size, &used);
    return used;
}

// Blocks in use of the class `name` with user size `size`, 0 when unlisted.
int in_use(const char* name, int size) {
    std::string stats = alloc_statistics();
    char key[96];
    snprintf(key, sizeof key, "HEAD\t%s\tsize:\t%d\tin use:\t", name, size);
    size_t at = stats.find(key);
    return at == std::string::npos ? 0 : atoi(stats.c_str() + at + strlen(key));
}

long system_bytes() {
    std::string stats = alloc_statistics();
    size_t at = stats.find("SYSTEM\t");
    return at == std::string::npos ? -1 : atol(stats.c_str() + at + 7);
}

ZodMark* header(void* p) { return reinterpret_cast<ZodMark*>(static_cast<char*>(p) - 16); }

// The owner's blocks, newest first.
std::vector<ZodMark*> blocks_of(const ZodAttach& at) {
    std::vector<ZodMark*> list;
    for (ZodMark* b = at.memList; b != nullptr; b = b->memList)
        list.push_back(b);
    return list;
}

// A class of the test's own, so that counts see only the test's blocks.
ZodHead* test_class() { return zod_head("ownertest", 24); }

}  // namespace

TEST(ZodAttach, AttachCopiesTexts) {
    zod_test::on_registered_thread([] {
        ZodAttach at;
        struct Case {
            const char* text;
            long len;
            const char* expected;
            size_t bytes;  // copied bytes before the terminating NUL
        };
        const Case cases[] = {
            {"hello", 3, "hel", 3},
            {"hello", -1, "hello", 5},
            {"", -1, "", 0},
            {"a\0b", 3, "a\0b", 3},  // NUL bytes inside the length are copied
        };
        for (const Case& c : cases) {
            char* copy = at.attach(c.text, c.len);
            ASSERT_NE(copy, nullptr);
            EXPECT_NE(copy, c.text);
            EXPECT_EQ(memcmp(copy, c.expected, c.bytes), 0);
            EXPECT_EQ(copy[c.bytes], '\0');
        }
        EXPECT_STREQ(at.attach("whole"), "whole");
        size_t before = blocks_of(at).size();
        EXPECT_EQ(at.attach(nullptr, 5), nullptr);
        EXPECT_EQ(blocks_of(at).size(), before);  // nothing allocated
    });
}

TEST(ZodAttach, AttachArrCopiesIntoOneBlock) {
    zod_test::on_registered_thread([] {
        ZodAttach at;
        const char* texts[] = {"x", "yz", ""};
        const long lens[] = {1, 2, 0};
        zod_alloc_init(0);  // system blocks show their exact sizes
        long before = system_bytes();
        char** arr = at.attach_arr(texts, 3, lens);
        long after = system_bytes();
        zod_alloc_init(2000);
        ASSERT_NE(arr, nullptr);
        EXPECT_EQ(after - before, long(6 + 3 * sizeof(char*)));
        EXPECT_EQ(arr[1], arr[0] + 2);
        EXPECT_EQ(arr[2], arr[0] + 5);
        EXPECT_EQ(memcmp(arr[0], "x\0yz\0\0", 6), 0);

        char** counted = at.attach_arr(texts, 3, nullptr);
        EXPECT_STREQ(counted[0], "x");
        EXPECT_STREQ(counted[1], "yz");
        EXPECT_STREQ(counted[2], "");

        const char* with_null[] = {"ab", nullptr, "cd"};
        const long mixed[] = {-1, 4, 1};
        char** odd = at.attach_arr(with_null, 3, mixed);
        EXPECT_STREQ(odd[0], "ab");
        EXPECT_STREQ(odd[1], "");
        EXPECT_STREQ(odd[2], "c");

        EXPECT_EQ(at.attach_arr(nullptr, 3, nullptr), nullptr);
        EXPECT_EQ(at.attach_arr(texts, -1, nullptr), nullptr);
        EXPECT_NE(at.attach_arr(texts, 0, nullptr), nullptr);
    });
}

TEST(ZodAttach, AllocAndCalloc) {
    zod_test::on_registered_thread([] {
        ZodAttach at;
        EXPECT_NE(at.alloc(0), nullptr);
        unsigned char* z = static_cast<unsigned char*>(at.calloc(300));
        for (int i = 0; i < 300; i++)
            EXPECT_EQ(z[i], 0);
        ZodHead* h = test_class();
        unsigned char* zh = static_cast<unsigned char*>(at.calloc(h));
        for (int i = 0; i < 24; i++)
            EXPECT_EQ(zh[i], 0);
        EXPECT_EQ(in_use("ownertest"), 1);
        EXPECT_EQ(blocks_of(at).size(), 3u);
        EXPECT_EQ(at.verify(), 1);
        at.release();
        EXPECT_EQ(at.memList, nullptr);
        EXPECT_EQ(in_use("ownertest"), 0);
        at.release();  // releasing an empty owner does nothing
    });
}

// First mark, two allocations, second mark, one more allocation:
// release_between(second, first) frees the two allocations and the first mark.
TEST(ZodAttach, ReleaseBetweenMarks) {
    zod_test::on_registered_thread([] {
        ZodHead* h = test_class();
        int marks = in_use("marks");
        ZodAttach at;
        ZodMark* first = at.mark();
        at.alloc(h);
        at.alloc(h);
        ZodMark* second = at.mark();
        void* last = at.alloc(h);
        EXPECT_EQ(at.release_between(second, first), 0);
        std::vector<ZodMark*> expected = {header(last), second};
        EXPECT_EQ(blocks_of(at), expected);
        EXPECT_EQ(in_use("ownertest"), 1);
        EXPECT_EQ(in_use("marks"), marks + 1);

        // From the head through a mark: everything since the mark.
        at.release_between(nullptr, second);
        EXPECT_EQ(at.memList, nullptr);
        EXPECT_EQ(in_use("ownertest"), 0);
        EXPECT_EQ(in_use("marks"), marks);
    });
}

TEST(ZodAttach, ReleaseBeforeAndAfterMark) {
    zod_test::on_registered_thread([] {
        ZodHead* h = test_class();
        ZodAttach at;
        at.alloc(h);  // older blocks go too
        at.alloc(h);
        at.alloc(h);
        at.alloc(h);
        ZodMark* m = at.mark();
        void* newer = at.alloc(h);
        at.release_before(m);
        std::vector<ZodMark*> expected = {header(newer), m};
        EXPECT_EQ(blocks_of(at), expected);
        EXPECT_EQ(in_use("ownertest"), 1);

        at.alloc(h);
        at.alloc(h);
        at.release_after(m);  // keeps the mark itself
        expected = {m};
        EXPECT_EQ(blocks_of(at), expected);
        EXPECT_EQ(in_use("ownertest"), 0);
    });
}

// Acquiring x, y, z (x newest) puts z at the head, then y, x, then the
// acquiring owner's own blocks.
TEST(ZodAttach, AcquireReversesTheOtherList) {
    zod_test::on_registered_thread([] {
        ZodAttach mine, other;
        void* own = mine.alloc(8);
        void* z = other.alloc(8);
        void* y = other.alloc(8);
        void* x = other.alloc(8);
        mine.acquire(&other);
        std::vector<ZodMark*> expected = {header(z), header(y), header(x), header(own)};
        EXPECT_EQ(blocks_of(mine), expected);
        EXPECT_EQ(other.memList, nullptr);
        mine.acquire(&mine);
        EXPECT_EQ(blocks_of(mine), expected);
    });
}

TEST(ZodAttach, MergeTakesTheOtherOwnersBlocks) {
    zod_test::on_registered_thread([] {
        ZodHead* h = test_class();
        ZodMerge a, b;
        a.alloc(h);
        b.alloc(h);
        b.alloc(h);
        ZodMark* b_first = b.get_first();
        EXPECT_EQ(a.merge(&b), 0);
        // a's list ends with b's blocks and b's first mark.
        std::vector<ZodMark*> list = blocks_of(a);
        ASSERT_EQ(list.size(), 5u);
        EXPECT_EQ(list.back(), b_first);
        EXPECT_EQ(a.get_first(), b_first);
        // b holds only its new mark and is usable.
        std::vector<ZodMark*> fresh = {b.get_first()};
        EXPECT_EQ(blocks_of(b), fresh);
        EXPECT_EQ(in_use("ownertest"), 3);
        a.release();
        EXPECT_EQ(in_use("ownertest"), 0);
        b.alloc(h);
        a.merge(&b);  // a, released, still merges
        EXPECT_EQ(blocks_of(a).back(), a.get_first());
        EXPECT_EQ(in_use("ownertest"), 1);
    });
    zod_test::on_registered_thread([] {
        // Released through the base class, the owner keeps its first mark; a
        // later merge links behind it.
        ZodHead* h = test_class();
        ZodMerge a, b;
        a.alloc(h);
        static_cast<ZodAttach&>(a).release();
        b.alloc(h);
        a.merge(&b);
        std::vector<ZodMark*> list = blocks_of(a);
        ASSERT_EQ(list.size(), 3u);  // a's first mark, b's block and b's first mark
        EXPECT_EQ(list.back(), a.get_first());
    });
}

// However a merged owner is released (through the base class too) or emptied
// by another owner, it keeps a valid first mark: a later merge links behind
// it, and once both owners are gone nothing of theirs is counted in use.
TEST(ZodAttach, EveryReleaseOfAMergedOwnerKeepsItUsable) {
    struct Form {
        const char* name;
        std::function<void(ZodMerge&)> empty;  // leaves only the first mark
    };
    const Form forms[] = {
        {"release through ZodAttach&", [](ZodMerge& m) { static_cast<ZodAttach&>(m).release(); }},
        {"release through ZodMerge&", [](ZodMerge& m) { m.release(); }},
        {"release_between(null, null)",
         [](ZodMerge& m) { static_cast<ZodAttach&>(m).release_between(nullptr, nullptr); }},
        {"release_between(null, first mark)",
         [](ZodMerge& m) { static_cast<ZodAttach&>(m).release_between(nullptr, m.get_first()); }},
        {"release_after(first mark)",
         [](ZodMerge& m) { static_cast<ZodAttach&>(m).release_after(m.get_first()); }},
        {"release_before(newest), then release_after(first mark)",
         [](ZodMerge& m) {
             ZodAttach& at = m;
             at.release_before(at.memList);
             at.release_after(m.get_first());
         }},
        {"acquired by another owner", [](ZodMerge& m) {
             ZodAttach taker;
             taker.acquire(&m);
         }},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        zod_test::on_registered_thread([&] {
            int marks = in_use("marks", 0);
            {
                ZodMerge a, b;
                a.alloc(20);
                b.alloc(20);
                a.merge(&b);
                form.empty(a);
                ASSERT_EQ(blocks_of(a), std::vector<ZodMark*>{a.get_first()});
                EXPECT_EQ(in_use("normal", 24), 0);
                EXPECT_EQ(in_use("marks", 0), marks + 2);  // the first marks of a and b

                void* big = b.alloc(300);
                ZodMark* b_first = b.get_first();
                a.merge(&b);
                std::vector<ZodMark*> list = blocks_of(a);
                ASSERT_EQ(list.size(), 3u);  // a's first mark, the 300 bytes, b's old first mark
                EXPECT_EQ(list[1], header(big));
                EXPECT_EQ(list[2], b_first);
                EXPECT_EQ(a.get_first(), b_first);
                EXPECT_EQ(in_use("normal", 384), 1);
            }
            EXPECT_EQ(in_use("normal", 384), 0);
            EXPECT_EQ(in_use("marks", 0), marks);
        });
    }
}

// A run that does not reach the end of a merged owner's list is released as
// in any owner; one that ends at the first mark keeps the mark.
TEST(ZodAttach, MergedOwnerReleasesRunsBetweenMarks) {
    zod_test::on_registered_thread([] {
        ZodHead* h = test_class();
        ZodMerge a;
        void* oldest = a.alloc(h);
        ZodMark* m1 = a.mark();
        a.alloc(h);
        ZodMark* m2 = a.mark();
        void* newest = a.alloc(h);
        a.release_between(m2, m1);  // the block between the marks and m1
        std::vector<ZodMark*> expected = {header(newest), m2, header(oldest), a.get_first()};
        EXPECT_EQ(blocks_of(a), expected);
        a.release_before(m2);
        expected = {header(newest), m2, a.get_first()};
        EXPECT_EQ(blocks_of(a), expected);
        a.release_before(a.get_first());  // nothing is older
        EXPECT_EQ(blocks_of(a), expected);
        EXPECT_EQ(in_use("ownertest"), 1);
    });
}

struct Thrower {
    explicit Thrower(bool fail) : value(7) {
        if (fail)
            throw 1;
    }
    int value;
};

TEST(ZodAttach, PlacementInAnOwner) {
    zod_test::on_registered_thread([] {
        ZodAttach at;
        Thrower* ok = new (&at) Thrower(false);
        EXPECT_EQ(ok->value, 7);
        EXPECT_EQ(blocks_of(at).size(), 1u);
        // A constructor that throws leaves its block with the owner.
        EXPECT_THROW(new (&at) Thrower(true), int);
        EXPECT_EQ(blocks_of(at).size(), 2u);
        int* arr = new (&at) int[5];
        arr[4] = 1;
        EXPECT_EQ(blocks_of(at).size(), 3u);
    });
}

// An owner filled on one thread and released on another: the blocks go back
// to the first thread's pools through its hand-back list.
TEST(ZodAttach, ReleasedByAnotherThread) {
    ZodAttach* at = nullptr;
    std::vector<std::string> seen;
    std::thread filler([&] {
        ZodThreadSafe registration;
        zod_alloc_init(2000);
        at = new ZodAttach;
        for (int i = 0; i < 1000; i++)
            at->attach(std::to_string(i).c_str());
        std::thread releaser([&] {
            ZodThreadSafe inner;
            for (ZodMark* b = at->memList; b != nullptr; b = b->memList)
                seen.emplace_back(reinterpret_cast<char*>(b) + 16);
            at->release();
        });
        releaser.join();
        delete at;
    });
    filler.join();
    ASSERT_EQ(seen.size(), 1000u);
    EXPECT_EQ(seen.front(), "999");
    EXPECT_EQ(seen.back(), "0");
    zod_release_thread_local_mem();
}
