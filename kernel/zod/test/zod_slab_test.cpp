// Tests of the slabs: records checked against a model of the live ones,
// their order in memory, reuse of chunks freed by other threads, and the
// fallback to the block allocator.
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_slab.h"

namespace {

// Every byte of a record carries its tag, so an overlap shows at the free.
struct Record {
    size_t size;
    unsigned char tag;
};

void fill(void* p, const Record& r) { memset(p, r.tag, r.size); }

bool intact(const void* p, const Record& r) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < r.size; ++i)
        if (b[i] != r.tag)
            return false;
    return true;
}

constexpr long kChunkBytes = 64 << 10;

TEST(ZodSlab, RecordsMatchAModelOfTheLiveOnes) {
    const long before = zod_slab_chunks_in_use();
    zod_test::on_registered_thread([] {
        std::mt19937 rng(7);
        std::map<void*, Record> live;
        std::vector<void*> order;
        for (int step = 0; step < 200000; ++step) {
            if (order.empty() || rng() % 3 != 0) {
                Record r{1 + rng() % ZOD_SLAB_MAX_SIZE, static_cast<unsigned char>(rng())};
                void* p = zod_slab_alloc(r.size);
                ASSERT_NE(p, nullptr);
                ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
                ASSERT_EQ(live.count(p), 0u);
                fill(p, r);
                live[p] = r;
                order.push_back(p);
            } else {
                const size_t k = rng() % order.size();
                void* p = order[k];
                order[k] = order.back();
                order.pop_back();
                ASSERT_TRUE(intact(p, live[p])) << "step " << step;
                zod_slab_delete(p, live[p].size);
                live.erase(p);
            }
        }
        for (auto& [p, r] : live) {
            ASSERT_TRUE(intact(p, r));
            zod_slab_delete(p, r.size);
        }
    });
    // Only the thread's current chunk stays, with its administration.
    EXPECT_LE(zod_slab_chunks_in_use(), before + 1);
}

TEST(ZodSlab, ConsecutiveRecordsLieSideBySide) {
    zod_test::on_registered_thread([] {
        constexpr size_t kSize = 40;
        std::vector<char*> made;
        for (int i = 0; i < 5000; ++i)
            made.push_back(static_cast<char*>(zod_slab_alloc(kSize)));
        int apart = 0;
        for (size_t i = 1; i < made.size(); ++i)
            apart += made[i] != made[i - 1] + kSize;
        // Only where a chunk ends.
        EXPECT_LE(apart, int(5000 * kSize / kChunkBytes) + 1);
        for (char* p : made)
            zod_slab_delete(p, kSize);
    });
}

TEST(ZodSlab, EmptyRecordsAreDistinct) {
    zod_test::on_registered_thread([] {
        void* a = zod_slab_alloc(0);
        void* b = zod_slab_alloc(0);
        EXPECT_NE(a, b);
        zod_slab_delete(a, 0);
        zod_slab_delete(b, 0);
    });
}

// A thread's records freed by another thread free its chunks: over many
// rounds the chunks stay those of one round.
TEST(ZodSlab, ChunksFreedByOtherThreadsAreReused) {
    const long before = zod_slab_chunks_in_use();
    zod_test::on_registered_thread([&] {
        constexpr int kRecords = 20000;
        constexpr size_t kSize = 48;
        long most = 0;
        for (int round = 0; round < 50; ++round) {
            std::vector<void*> made;
            for (int i = 0; i < kRecords; ++i)
                made.push_back(zod_slab_alloc(kSize));
            most = std::max(most, zod_slab_chunks_in_use() - before);
            std::thread([&] {
                ZodThreadSafe registration;
                for (void* p : made)
                    zod_slab_delete(p, kSize);
            }).join();
        }
        EXPECT_LE(most, kRecords * long(kSize) / kChunkBytes + 3);
    });
}

// Frees in runs give the chunks back as one by one: in the order made (long
// runs), shuffled (a run per record), and another thread's records among
// them; over many rounds the chunks stay those of one round.
TEST(ZodSlab, BatchedFreesGiveChunksBackAsSingleFrees) {
    const long before = zod_slab_chunks_in_use();
    zod_test::on_registered_thread([&] {
        constexpr int kRecords = 20000, kTheirs = 3000;
        constexpr size_t kSize = 48;
        std::mt19937 rng(11);
        long most = 0;
        for (int round = 0; round < 40; ++round) {
            std::vector<std::pair<void*, Record>> made;
            for (int i = 0; i < kRecords; ++i) {
                Record r{kSize, static_cast<unsigned char>(i)};
                void* p = zod_slab_alloc(kSize);
                fill(p, r);
                made.emplace_back(p, r);
            }
            std::thread([&] {
                ZodThreadSafe registration;
                for (int i = 0; i < kTheirs; ++i) {
                    Record r{kSize, static_cast<unsigned char>(round)};
                    void* p = zod_slab_alloc(kSize);
                    fill(p, r);
                    made.emplace_back(p, r);
                }
            }).join();
            most = std::max(most, zod_slab_chunks_in_use() - before);
            if (round % 2 == 1)
                std::shuffle(made.begin(), made.end(), rng);
            int damaged = 0;
            ZodSlabFrees frees(kSize);
            for (auto& [p, r] : made) {
                damaged += !intact(p, r);
                frees.free(p);
            }
            frees.flush();
            ASSERT_EQ(damaged, 0) << "round " << round;
        }
        EXPECT_LE(most, (kRecords + kTheirs) * long(kSize) / kChunkBytes + 4);
    });
    // Only the thread's current chunk stays.
    EXPECT_LE(zod_slab_chunks_in_use(), before + 1);
}

TEST(ZodSlab, BatchedFreesTakeNullAndPooledBlocks) {
    zod_test::on_registered_thread([] {
        const long before = zod_slab_chunks_in_use();
        zod_alloc_init(0);
        std::vector<void*> pooled;
        for (int i = 0; i < 100; ++i)
            pooled.push_back(zod_slab_alloc(40));
        zod_alloc_init(2000);
        std::vector<void*> slab;
        for (int i = 0; i < 100; ++i)
            slab.push_back(zod_slab_alloc(40));
        {
            ZodSlabFrees frees(40);
            for (int i = 0; i < 100; ++i) {
                frees.free(pooled[size_t(i)]);
                frees.free(nullptr);
                frees.free(slab[size_t(i)]);
            }
        }
        EXPECT_LE(zod_slab_chunks_in_use(), before + 1);
    });
}

TEST(ZodSlab, WithoutPoolingAndAboveTheLargestSizeRecordsArePooledBlocks) {
    zod_test::on_registered_thread([] {
        const long before = zod_slab_chunks_in_use();
        void* big = zod_slab_alloc(ZOD_SLAB_MAX_SIZE + 1);
        memset(big, 1, ZOD_SLAB_MAX_SIZE + 1);
        zod_slab_delete(big, ZOD_SLAB_MAX_SIZE + 1);
        EXPECT_EQ(zod_slab_chunks_in_use(), before);
        zod_alloc_init(0);
        std::vector<void*> made;
        for (int i = 0; i < 3000; ++i)
            made.push_back(zod_slab_alloc(40));
        EXPECT_EQ(zod_slab_chunks_in_use(), before);
        for (void* p : made)
            zod_slab_delete(p, 40);
        zod_alloc_init(2000);
        zod_slab_delete(nullptr, 8);
    });
}

// Threads make records and free their neighbour's while it makes more.
TEST(ZodSlab, ThreadsFreeEachOthersRecords) {
    constexpr int kThreads = 4, kRounds = 40, kRecords = 3000;
    const long before = zod_slab_chunks_in_use();
    std::vector<std::vector<std::pair<void*, Record>>> made(kThreads);
    std::barrier sync(kThreads);
    std::vector<std::thread> threads;
    std::atomic<int> damaged{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ZodThreadSafe registration;
            zod_alloc_init(2000);
            std::mt19937 rng(t);
            for (int round = 0; round < kRounds; ++round) {
                for (int i = 0; i < kRecords; ++i) {
                    Record r{8 + rng() % 120, static_cast<unsigned char>(t * 64 + round)};
                    void* p = zod_slab_alloc(r.size);
                    fill(p, r);
                    made[t].emplace_back(p, r);
                }
                sync.arrive_and_wait();
                auto& theirs = made[(t + 1) % kThreads];
                for (auto& [p, r] : theirs) {
                    damaged += !intact(p, r);
                    zod_slab_delete(p, r.size);
                }
                theirs.clear();
                sync.arrive_and_wait();
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(damaged.load(), 0);
    EXPECT_LE(zod_slab_chunks_in_use(), before + kThreads);
}

}  // namespace
