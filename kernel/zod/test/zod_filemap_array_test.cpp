#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/zod/zod_filemap_array.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_report.h"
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

// A record element type that names its tag itself.
struct Pair {
    Large first;
    Large second;
    static constexpr const char* arrayTag = "ARRAM";
};

typedef ZodFileMapArray<unsigned int> LargeArray;

// The value a writer stores at index i: readers tell a stale, torn or
// default value from a good one.
Large value_of(Large i) {
    return i * 2654435761u + 17;
}

class ZodFileMapArrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/zod_farr_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        name = dir + "/map";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string dir;
    std::string name;
};

TEST_F(ZodFileMapArrayTest, BlockAndOffsetBlockNumbers) {
    struct Row {
        Large block;
        Large offsetBlock;
        Large position;
    } rows[] = {{0, 0, 0}, {3, 0, 3}, {4, 1, 0}, {11, 1, 7}, {12, 2, 0}, {27, 2, 15}, {28, 3, 0}, {0xFFFFFFFFu, 30, 0xFFFFFFFFu - ((4u << 30) - 4)}};
    for (const Row& r : rows) {
        Large k = LargeArray::offset_block_idx(r.block);
        EXPECT_EQ(k, r.offsetBlock) << r.block;
        EXPECT_EQ(r.block - LargeArray::offset_block_base(k), r.position) << r.block;
    }
    EXPECT_EQ(LargeArray::offset_block_size(2), 16u);
    EXPECT_EQ(LargeArray::magic(), static_cast<Large>(magic_number("ARRAL")));
    EXPECT_EQ(ZodFileMapArray<char>::magic(), static_cast<Large>(magic_number("ARRAC")));
    EXPECT_EQ(ZodFileMapArray<Pair>::magic(), static_cast<Large>(magic_number("ARRAM")));
}

TEST_F(ZodFileMapArrayTest, CreateWritesRoot) {
    ZodFileMapMem mem(name.c_str(), 1u << 12);
    LargeArray arr(&mem, 1024, FM_NONE);
    EXPECT_EQ(mem.get_mem_next(), 14u);  // construction writes nothing
    ASSERT_EQ(arr.create(), 0);
    volatile FileMapArrayRoot* root = arr.get_root();
    EXPECT_EQ(mem.get_header()->nextItem, 14u);
    EXPECT_EQ(root->itemMagic, static_cast<Large>(magic_number("ARRAR")));
    EXPECT_EQ(root->typeSign, static_cast<Large>(magic_number("ARRAL")));
    EXPECT_EQ(root->numItems, 0u);
    EXPECT_EQ(root->firstBlock.itemMagic, 0u);
    EXPECT_EQ(mem.get_mem_next(), 14u + 10);  // 40 bytes
    EXPECT_EQ(arr.get_num_offset_blocks(), 1u);
    EXPECT_EQ(arr.get_num_knowns(), 4u);
    EXPECT_EQ(*arr.get_def_value(), FM_NONE);
}

// Element 0 is in block 0 (root entry), 4096 in block 4 (offset block 1),
// 12288 in block 12 (offset block 2).
TEST_F(ZodFileMapArrayTest, BlocksOfTheEdgeElements) {
    ZodFileMapMem mem(name.c_str(), 1u << 14);
    LargeArray arr(&mem, 1024, FM_NONE);
    ASSERT_EQ(arr.create(), 0);
    volatile FileMapArrayRoot* root = arr.get_root();
    ASSERT_EQ(arr.set(0, 7u), 0);
    EXPECT_NE(root->firstBlock.offsetArr[0], 0u);
    EXPECT_EQ(root->firstBlock.nextItem, 0u);

    ASSERT_EQ(arr.set(4096, 8u), 0);
    Large ofs1 = root->firstBlock.nextItem;
    ASSERT_NE(ofs1, 0u);
    volatile OffsetBlock* block1 = mem.map_offset<OffsetBlock>(ofs1);
    EXPECT_EQ(block1->itemMagic, static_cast<Large>(magic_number("OFBLK")));
    EXPECT_NE(block1->entries()[0], 0u);
    for (int i = 1; i < 8; i++)
        EXPECT_EQ(block1->entries()[i], 0u) << i;
    EXPECT_EQ(arr.get_num_offset_blocks(), 2u);
    EXPECT_EQ(arr.get_num_knowns(), 12u);

    ASSERT_EQ(arr.set(12288, 9u), 0);
    Large ofs2 = block1->nextItem;
    ASSERT_NE(ofs2, 0u);
    volatile OffsetBlock* block2 = mem.map_offset<OffsetBlock>(ofs2);
    EXPECT_EQ(block2->itemMagic, static_cast<Large>(magic_number("OFBLK")));
    EXPECT_NE(block2->entries()[0], 0u);
    EXPECT_EQ(arr.get_num_knowns(), 28u);
    EXPECT_EQ(arr.get_num_items(), 12289u);
    EXPECT_EQ(arr.get(0), 7u);
    EXPECT_EQ(arr.get(4096), 8u);
    EXPECT_EQ(arr.get(12288), 9u);
    EXPECT_EQ(arr.get(4095), FM_NONE);
}

TEST_F(ZodFileMapArrayTest, SetFarBeyondTheCount) {
    ZodFileMapMem mem(name.c_str(), 1u << 14);
    LargeArray arr(&mem, 1024, 0xABCDu);
    ASSERT_EQ(arr.create(), 0);
    Large before = mem.get_mem_next();
    ASSERT_EQ(arr.set(5000, 1u), 0);
    // Offset block 1 (8 + 32 bytes) and block 4 (4 KiB) only.
    EXPECT_EQ(mem.get_mem_next(), before + 10 + 1024);
    EXPECT_EQ(arr.get_num_items(), 5001u);
    EXPECT_EQ(arr.get(10), 0xABCDu);
    EXPECT_EQ(arr.get_ref(10), nullptr);
    EXPECT_EQ(arr.get(4097), 0xABCDu);  // in block 4, filled with the default
    ASSERT_NE(arr.get_ref(4097), nullptr);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(arr.get_root()->firstBlock.offsetArr[i], 0u);
}

TEST_F(ZodFileMapArrayTest, CountMovesOnlyForward) {
    ZodFileMapMem mem(name.c_str(), 1u << 12);
    LargeArray arr(&mem, 16, 0u);
    ASSERT_EQ(arr.create(), 0);
    struct Step {
        Large idx;
        Large value;
        Large count;
    } steps[] = {{0, 5, 1}, {1, 6, 2}, {0, 9, 2}, {2, 7, 3}, {40, 8, 41}, {20, 1, 41}};
    for (const Step& s : steps) {
        ASSERT_EQ(arr.set(s.idx, s.value), 0);
        EXPECT_EQ(arr.get_num_items(), s.count) << s.idx;
        EXPECT_EQ(arr.get(s.idx), s.value);
    }
    EXPECT_EQ(arr.append(11u), 41u);
    EXPECT_EQ(arr.get_num_items(), 42u);
    EXPECT_EQ(arr.set(FM_NONE, 1u), -1);
}

TEST_F(ZodFileMapArrayTest, BeyondTheCountReadsDefault) {
    ZodFileMapMem mem(name.c_str(), 1u << 12);
    LargeArray arr(&mem, 16, 3u);
    ASSERT_EQ(arr.create(), 0);
    arr.append(10u);
    arr.append(11u);
    // The block exists and element 5 is in it, but not below the count.
    *const_cast<Large*>(arr.get_ref(0) + 5) = 99;
    EXPECT_EQ(arr.get(5), 3u);
    EXPECT_EQ(arr.get_ref(5), nullptr);
    EXPECT_EQ(arr.get(1), 11u);
}

TEST_F(ZodFileMapArrayTest, RangeReads) {
    ZodFileMapMem mem(name.c_str(), 1u << 12);
    LargeArray arr(&mem, 8, 0u);
    ASSERT_EQ(arr.create(), 0);
    for (Large i = 0; i < 20; i++)
        arr.append(100 + i);
    ASSERT_EQ(arr.set(40, 1u), 0);  // blocks 3 and 4 stay absent
    // get(idx, num): one block, all below the count.
    const volatile Large* p = arr.get(9, 3);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 109u);
    EXPECT_EQ(p[2], 111u);
    EXPECT_EQ(arr.get(6, 3), nullptr);   // crosses a block end
    EXPECT_EQ(arr.get(40, 2), nullptr);  // beyond the count
    EXPECT_EQ(arr.get(3, 0), nullptr);
    const volatile Large* absent = arr.get(25, 4);
    ASSERT_NE(absent, nullptr);
    EXPECT_EQ(absent[0], 0u);

    struct Copy {
        Large idx;
        Large num;
        Large copied;
    } copies[] = {{0, 5, 5}, {6, 10, 10}, {18, 100, 30}, {41, 5, 0}, {40, 5, 0 + 5}, {36, 4, 4}};
    for (const Copy& c : copies) {
        std::vector<Large> dest(c.num + 1, 12345);
        Large n = arr.get(c.idx, c.num, dest.data());
        EXPECT_EQ(n, c.copied) << c.idx;
        for (Large i = 0; i < n; i++)
            EXPECT_EQ(dest[i], arr.get(c.idx + i)) << c.idx << "+" << i;
        EXPECT_EQ(dest[n], 12345u);
    }
}

TEST_F(ZodFileMapArrayTest, BulkAppendStraddlesBlocks) {
    ZodFileMapMem mem(name.c_str(), 1u << 12);
    ZodFileMapArray<char> text(&mem, 16, '\0');
    ASSERT_EQ(text.create(), 0);
    const char first[] = "0123456789";
    const char second[] = "abcdefghijklmnop";  // crosses into block 1
    EXPECT_EQ(text.append(first, sizeof(first)), 0u);
    EXPECT_EQ(text.append(second, sizeof(second)), 11u);
    EXPECT_EQ(text.get_num_items(), 11u + 17);
    std::string back;
    for (Large i = 0; i < text.get_num_items(); i++)
        back.push_back(text.get(i));
    EXPECT_EQ(back, std::string(first, sizeof(first)) + std::string(second, sizeof(second)));
    EXPECT_EQ(text.append(second, 0), 28u);
    EXPECT_EQ(text.get_num_items(), 28u);
}

TEST_F(ZodFileMapArrayTest, ElementTypes) {
    ZodFileMapMem mem(name.c_str(), 1u << 12);
    ZodFileMapArray<unsigned short> shorts(&mem, 4, 1);
    ZodFileMapArray<double> doubles(&mem, 4, -1.5);
    ZodFileMapArray<Pair> pairs(&mem, 4, Pair{FM_NONE, FM_NONE});
    ASSERT_EQ(shorts.create(), 0);
    ASSERT_EQ(doubles.create(), 0);
    ASSERT_EQ(pairs.create(), 0);
    for (Large i = 0; i < 10; i++) {
        shorts.append(static_cast<unsigned short>(i * 3));
        doubles.append(i * 0.25);
        Pair p{i, i + 1};
        pairs.append(&p, 1);
    }
    doubles.set(20, 2.0);
    mem.commit();

    ZodFileMapMem other(name.c_str(), 1u << 12);
    ZodFileMapArray<unsigned short> shorts2(&other, 4, 1);
    ZodFileMapArray<double> doubles2(&other, 4, -1.5);
    ZodFileMapArray<Pair> pairs2(&other, 4, Pair{FM_NONE, FM_NONE});
    ASSERT_EQ(shorts2.load(), 0);
    ASSERT_EQ(doubles2.load(), 0);
    ASSERT_EQ(pairs2.load(), 0);
    EXPECT_EQ(other.commit(), 0);
    for (Large i = 0; i < 10; i++) {
        EXPECT_EQ(shorts2.get(i), i * 3);
        EXPECT_EQ(doubles2.get(i), i * 0.25);
        EXPECT_EQ(pairs2.get(i).first, i);
        EXPECT_EQ(pairs2.get(i).second, i + 1);
    }
    EXPECT_EQ(doubles2.get(15), -1.5);
    EXPECT_EQ(doubles2.get(20), 2.0);
    EXPECT_EQ(shorts2.get(10), 1);
    EXPECT_EQ(pairs2.get(10).first, FM_NONE);
}

TEST_F(ZodFileMapArrayTest, LoadFailures) {
    {
        ZodFileMapMem mem(name.c_str(), 1u << 12);
        LargeArray arr(&mem, 16, 0u);
        ASSERT_EQ(arr.create(), 0);
        mem.commit();
    }
    struct Case {
        int which;  // 0: wrong element type, 1: no item left
        const char* last_event;
    } cases[] = {
        {0, "Unexpected shared memory array type signature.\n"},
        {1, "Not able to attach shared memory array root.\n"},
    };
    for (const Case& c : cases) {
        ZodFileMapMem mem(name.c_str(), 1u << 12);
        ScopedCollect scope;
        if (c.which == 0) {
            ZodFileMapArray<int> wrong(&mem, 16, 0);
            EXPECT_EQ(wrong.load(), -1);
            EXPECT_EQ(wrong.get_root(), nullptr);
            EXPECT_EQ(wrong.get(0), 0);
            EXPECT_EQ(wrong.set(0, 1), -1);
        } else {
            LargeArray first(&mem, 16, 0u);
            ASSERT_EQ(first.load(), 0);
            LargeArray second(&mem, 16, 0u);
            EXPECT_EQ(second.load(), -1);
            EXPECT_EQ(scope.collect.events.at(0), "Trying to attach an item behind the last item in shared memory.\n");
        }
        ASSERT_FALSE(scope.collect.events.empty());
        EXPECT_EQ(scope.collect.events.back(), c.last_event);
    }
}

// A reader that loaded the array before new offset blocks were linked finds
// them on its first access beyond its known blocks.
TEST_F(ZodFileMapArrayTest, ReaderLearnsLaterOffsetBlocks) {
    ZodFileMapMem mem(name.c_str(), 1u << 12);
    LargeArray arr(&mem, 4, 0u);
    ASSERT_EQ(arr.create(), 0);
    arr.append(1u);
    mem.commit();

    ZodFileMapMem other(name.c_str(), 1u << 12);
    LargeArray reader(&other, 4, 0u);
    ASSERT_EQ(reader.load(), 0);
    EXPECT_EQ(reader.get_num_offset_blocks(), 1u);
    EXPECT_EQ(reader.get(0), 1u);
    for (Large i = 1; i < 500; i++)
        arr.append(value_of(i));
    EXPECT_EQ(reader.get_num_offset_blocks(), 1u);
    EXPECT_EQ(reader.get(499), value_of(499));
    EXPECT_EQ(reader.get_num_offset_blocks(), arr.get_num_offset_blocks());
    for (Large i = 1; i < 500; i++)
        ASSERT_EQ(reader.get(i), value_of(i));
    // The reader may write too once the writer has stopped.
    ASSERT_EQ(reader.set(900, 5u), 0);
    EXPECT_EQ(arr.get(900), 5u);
}

TEST_F(ZodFileMapArrayTest, ExhaustedMapFailsCleanly) {
    const Large S = 1u << 10;
    ZodFileMapMem mem(name.c_str(), S);
    LargeArray arr(&mem, 64, 4u);
    ASSERT_EQ(arr.create(), 0);
    ASSERT_EQ(arr.set(3, 30u), 0);
    Large top = 0xFFFFFFFFu - S - 1;
    mem.get_header()->memNext = top;
    // A new data block, a new offset block, a bulk append across blocks.
    EXPECT_EQ(arr.set(200, 1u), -1);
    EXPECT_EQ(arr.set(64 * 10, 1u), -1);
    std::vector<Large> many(100, 8u);
    EXPECT_EQ(arr.append(many.data(), 100), FM_NONE);
    EXPECT_EQ(arr.get_num_items(), 4u);
    EXPECT_EQ(arr.get(200), 4u);
    EXPECT_EQ(mem.get_mem_next(), top);
    // The existing block still takes writes.
    EXPECT_EQ(arr.set(10, 2u), 0);
    EXPECT_EQ(arr.get(10), 2u);
    LargeArray second(&mem, 64, 0u);
    EXPECT_EQ(second.create(), -1);
    EXPECT_EQ(second.append(1u), FM_NONE);
}

// Random writes and reads against a model, through a writer object and a
// reader object with separate mappings of the same files.
TEST_F(ZodFileMapArrayTest, MatchesModel) {
    ZodFileMapMem mem(name.c_str(), 1u << 12);
    LargeArray arr(&mem, 32, 77u);
    ASSERT_EQ(arr.create(), 0);
    mem.commit();
    ZodFileMapMem other(name.c_str(), 1u << 12);
    LargeArray reader(&other, 32, 77u);
    ASSERT_EQ(reader.load(), 0);

    std::map<Large, Large> model;
    Large count = 0;
    std::mt19937 rng(4242);
    for (int step = 0; step < 20000; step++) {
        int op = rng() % 10;
        if (op < 3) {
            Large idx = rng() % (count + 200);
            Large v = rng();
            ASSERT_EQ(arr.set(idx, v), 0);
            model[idx] = v;
            if (idx >= count)
                count = idx + 1;
        } else if (op < 5) {
            Large v = rng();
            ASSERT_EQ(arr.append(v), count);
            model[count++] = v;
        } else if (op < 6) {
            Large n = rng() % 70;
            std::vector<Large> items(n);
            for (Large& x : items)
                x = rng();
            ASSERT_EQ(arr.append(items.data(), n), count);
            for (Large i = 0; i < n; i++)
                model[count + i] = items[i];
            count += n;
        } else {
            Large idx = rng() % (count + 100);
            auto it = model.find(idx);
            Large want = idx < count && it != model.end() ? it->second : 77u;
            ASSERT_EQ(reader.get(idx), want) << idx;
            ASSERT_EQ(arr.get(idx), want) << idx;
        }
        ASSERT_EQ(reader.get_num_items(), count);
    }
}

// One writer appends while reader threads of this process read: every
// element below the count they see carries its own value.
TEST_F(ZodFileMapArrayTest, ReaderThreadsWhileAppending) {
    ZodFileMapMem mem(name.c_str(), 1u << 10);
    LargeArray arr(&mem, 16, 0u);
    ASSERT_EQ(arr.create(), 0);
    mem.commit();
    const Large total = 60000;
    std::atomic<bool> done{false};
    std::atomic<long> bad{0};
    std::vector<std::thread> readers;
    ZodFileMapMem other(name.c_str(), 1u << 10);
    LargeArray shared_reader(&other, 16, 0u);
    ASSERT_EQ(shared_reader.load(), 0);
    for (int t = 0; t < 4; t++)
        readers.emplace_back([&, t] {
            std::mt19937 rng(t);
            while (!done.load()) {
                Large n = shared_reader.get_num_items();
                if (n == 0)
                    continue;
                for (int i = 0; i < 64; i++) {
                    Large idx = rng() % n;
                    if (shared_reader.get(idx) != value_of(idx))
                        bad++;
                }
                if (shared_reader.get(n - 1) != value_of(n - 1))
                    bad++;
            }
        });
    for (Large i = 0; i < total; i++) {
        if (i % 3 == 0) {
            Large chunk[3] = {value_of(i), value_of(i + 1), value_of(i + 2)};
            arr.append(chunk, 3);
        }
    }
    done = true;
    for (auto& th : readers)
        th.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(shared_reader.get_num_items(), total);
}

// A second process attaches to the map and reads while this one appends.
TEST_F(ZodFileMapArrayTest, ReaderProcessWhileAppending) {
    const Large total = 50000;
    {
        ZodFileMapMem mem(name.c_str(), 1u << 10);
        LargeArray arr(&mem, 64, 0u);
        ASSERT_EQ(arr.create(), 0);
        mem.commit();
    }
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(go[1]);
        ZodFileMapMem mem(name.c_str(), 1u << 10);
        LargeArray arr(&mem, 64, 0u);
        if (arr.load() != 0 || mem.commit() != 0)
            _exit(2);
        char c;
        if (read(go[0], &c, 1) != 1)
            _exit(3);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        Large seen = 0;
        while (seen < total && std::chrono::steady_clock::now() < until) {
            Large n = arr.get_num_items();
            if (n < seen)
                _exit(4);
            for (Large i = seen; i < n; i++)
                if (arr.get(i) != value_of(i))
                    _exit(5);
            seen = n;
        }
        _exit(seen == total ? 0 : 7);
    }
    close(go[0]);
    ZodFileMapMem mem(name.c_str(), 1u << 10);
    LargeArray arr(&mem, 64, 0u);
    ASSERT_EQ(arr.load(), 0);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    for (Large i = 0; i < total; i++)
        ASSERT_EQ(arr.append(value_of(i)), i);
    EXPECT_EQ(wait_child(pid, 20), 0);
}

}  // namespace
