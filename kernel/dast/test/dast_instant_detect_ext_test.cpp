// The detector extension in a file map: its items, worked examples of entry
// ids and instant positions, a plain reference for the position search, a
// second map object on the same files, damaged and exhausted maps, and
// reader threads that follow one writer.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dast/dast_instant_detect_ext.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_filemap_array.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/test/zod_test_support.h"

namespace {

using zod_test::ScopedCollect;
using zod_test::TempDir;

typedef std::vector<Large> Ids;

const Large kMapUnits = 1u << 12;

Large magic_of(const char* tag) { return static_cast<Large>(magic_number(tag)); }

volatile SharedItem* item_at(ZodFileMapMem* mem, int position) {
    Large at = 0;
    for (int i = 0; i < position; ++i)
        at = mem->map_offset<SharedItem>(at)->nextItem;
    return mem->map_offset<SharedItem>(at);
}

class Exhaust {
public:
    explicit Exhaust(ZodFileMapMem* mem) : header(mem->get_header()), saved(mem->get_mem_next()) {
        header->memNext = 0xFFFFFFFFu - mem->get_ini_size();
    }
    ~Exhaust() { header->memNext = saved; }

private:
    volatile FileMapMemMan* header;
    Large saved;
};

// The position search as the plain walk it shortens: 0 for an empty list,
// else the first instant id's position, -1 when none is instant.
int reference_pos(const Ids& ids, Large first) {
    if (ids.empty())
        return 0;
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] >= first)
            return static_cast<int>(i);
    return -1;
}

class DetectExtTest : public testing::Test {
protected:
    void SetUp() override { name = dir.file("inst"); }

    std::unique_ptr<_DastInstantDetectExt> created(Large first) {
        mem = std::make_unique<ZodFileMapMem>(name.c_str(), kMapUnits);
        auto ext = std::make_unique<_DastInstantDetectExt>(mem.get(), first);
        EXPECT_EQ(ext->create(), 0);
        EXPECT_EQ(mem->commit(), 0);
        return ext;
    }
    std::unique_ptr<_DastInstantDetectExt> loaded(std::unique_ptr<ZodFileMapMem>* own, Large first, int* rc) {
        *own = std::make_unique<ZodFileMapMem>(name.c_str(), kMapUnits);
        auto ext = std::make_unique<_DastInstantDetectExt>(own->get(), first);
        *rc = ext->load();
        if (*rc == 0)
            *rc = (*own)->commit();
        return ext;
    }

    TempDir dir;
    std::string name;
    std::unique_ptr<ZodFileMapMem> mem;
};

TEST_F(DetectExtTest, CreateLinksTheTwoArrayRoots) {
    auto ext = created(40);
    const std::pair<int, const char*> rows[] = {{1, "ARRAL"}, {2, "ARRAT"}};
    for (auto [position, type] : rows) {
        auto root = reinterpret_cast<volatile FileMapArrayRoot*>(item_at(mem.get(), position));
        EXPECT_EQ(root->itemMagic, magic_of("ARRAR")) << position;
        EXPECT_EQ(root->typeSign, magic_of(type)) << position;
        EXPECT_EQ(root->numItems, 0u) << position;
    }
    EXPECT_EQ(item_at(mem.get(), 3), item_at(mem.get(), 2));  // the last item
    EXPECT_EQ(ext->snapshot_len(), 0);
}

TEST_F(DetectExtTest, EntriesFollowTheFirstId) {
    auto ext = created(40);
    EXPECT_EQ(ext->get_first_detect_id(), 40u);
    EXPECT_EQ(ext->add_hit(7, 1), 40u);
    EXPECT_EQ(ext->add_hit(9, 0), 41u);
    EXPECT_EQ(ext->add_hit(3, 1), 42u);
    EXPECT_EQ(ext->get_num_entries(), 3u);
    struct Row {
        Large id;
        Large base;
        int field;
    };
    const Row rows[] = {{40, 7, 1}, {41, 9, 0}, {42, 3, 1}, {43, FM_NONE, 255}, {39, FM_NONE, 255}, {0, FM_NONE, 255}};
    for (const Row& r : rows) {
        EXPECT_EQ(ext->get_base_id(r.id), r.base) << r.id;
        EXPECT_EQ(ext->get_field_id(r.id), r.field) << r.id;
    }
    // The field keeps its low 8 bits.
    EXPECT_EQ(ext->add_hit(5, 0x102), 43u);
    EXPECT_EQ(ext->get_field_id(43), 2);
}

TEST_F(DetectExtTest, FirstInstantPositionExamples) {
    auto ext = created(10);
    struct Row {
        Ids ids;
        int want;
    };
    const Row rows[] = {
        {{}, 0},
        {{1, 2, 9}, -1},          // all below
        {{10, 11, 12}, 0},        // the first is instant
        {{12, 20}, 0},
        {{3, 10, 11}, 1},
        {{3, 4, 5, 11, 12}, 3},
        {{3, 4, 5, 9}, -1},
        {{9, 10}, 1},
        {{0, 1, 2, 3, 4, 5, 6, 10}, 7},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ext->get_first_instant_info_pos(r.ids.data(), static_cast<int>(r.ids.size())), r.want)
            << testing::PrintToString(r.ids);
}

TEST_F(DetectExtTest, FirstInstantPositionMatchesAPlainWalk) {
    auto ext = created(50);
    std::mt19937 rng(11);
    for (int round = 0; round < 3000; ++round) {
        Ids ids;
        int n = static_cast<int>(rng() % 12);
        Large v = static_cast<Large>(rng() % 60);
        for (int i = 0; i < n; ++i) {
            ids.push_back(v);
            v += static_cast<Large>(rng() % 4);  // repeats too
        }
        ASSERT_EQ(ext->get_first_instant_info_pos(ids.data(), n), reference_pos(ids, 50))
            << testing::PrintToString(ids);
    }
}

TEST_F(DetectExtTest, InstantInfoListKeepsOneFieldsBaseIdsInListOrder) {
    auto ext = created(100);
    ASSERT_EQ(ext->add_hit(7, 0), 100u);
    ASSERT_EQ(ext->add_hit(8, 1), 101u);
    ASSERT_EQ(ext->add_hit(9, 0), 102u);
    ASSERT_EQ(ext->add_hit(4, 1), 103u);
    const Ids ids = {5, 60, 100, 101, 102, 103, 104};
    struct Row {
        int field;
        Ids want;
    };
    const Row rows[] = {{0, {7, 9}}, {1, {8, 4}}, {2, {}}};
    for (const Row& r : rows) {
        ZodAttach at;
        Large* list = nullptr;
        int n = ext->get_inst_info_list(&list, ids.data(), static_cast<int>(ids.size()), r.field, &at);
        ASSERT_EQ(n, static_cast<int>(r.want.size())) << r.field;
        if (n == 0)
            EXPECT_EQ(list, nullptr) << r.field;  // untouched
        else
            EXPECT_EQ(Ids(list, list + n), r.want) << r.field;
    }
    ZodAttach at;
    Large* list = nullptr;
    const Ids none = {5, 60};
    EXPECT_EQ(ext->get_inst_info_list(&list, none.data(), 2, 0, &at), 0);
    EXPECT_EQ(ext->get_inst_info_list(&list, nullptr, 0, 0, &at), 0);
    EXPECT_EQ(list, nullptr);
}

TEST_F(DetectExtTest, WithoutAFirstIdThereAreNoArrays) {
    mem = std::make_unique<ZodFileMapMem>(name.c_str(), kMapUnits);
    _DastInstantDetectExt ext(mem.get(), FM_NONE);
    Large before = mem->get_mem_next();
    ext.create();
    EXPECT_EQ(mem->get_mem_next(), before);
    EXPECT_EQ(ext.load(), 0);
    ScopedCollect c;
    EXPECT_EQ(ext.add_hit(1, 0), FM_NONE);
    EXPECT_EQ(ext.get_base_id(5), FM_NONE);
    EXPECT_EQ(ext.get_field_id(5), 255);
    EXPECT_EQ(ext.get_num_entries(), 0u);
}

TEST_F(DetectExtTest, ASecondMapObjectSeesTheEntries) {
    auto ext = created(20);
    for (Large i = 0; i < 3000; ++i)
        ASSERT_EQ(ext->add_hit(i * 3, static_cast<int>(i % 5)), 20 + i);
    std::unique_ptr<ZodFileMapMem> other;
    int rc = -1;
    auto second = loaded(&other, 20, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(second->get_num_entries(), 3000u);
    for (Large i = 0; i < 3000; i += 7) {
        EXPECT_EQ(second->get_base_id(20 + i), i * 3);
        EXPECT_EQ(second->get_field_id(20 + i), static_cast<int>(i % 5));
    }
    EXPECT_EQ(second->add_hit(1, 1), 3020u);
    EXPECT_EQ(ext->get_base_id(3020), 1u);
}

TEST_F(DetectExtTest, LoadOfDamagedChainsFailsWithTheWarnings) {
    struct Row {
        const char* what;
        int position;
        bool type_tag;
        const char* damage;
        std::vector<std::string> warnings;
        const char* failing;
    };
    const std::string sig = "Unexpected shared memory item signature.\n";
    const std::string root = "Not able to attach shared memory array root.\n";
    const std::string type = "Unexpected shared memory array type signature.\n";
    const Row rows[] = {
        {"base magic", 1, false, "TREER", {sig, root}, "detectToBase->load()"},
        {"base type", 1, true, "ARRAT", {type}, "detectToBase->load()"},
        {"field type", 2, true, "ARRAL", {type}, "detectToField->load()"},
    };
    int n = 0;
    for (const Row& r : rows) {
        name = dir.file("damaged" + std::to_string(n++));
        created(5);
        volatile SharedItem* item = item_at(mem.get(), r.position);
        if (r.type_tag)
            reinterpret_cast<volatile FileMapArrayRoot*>(item)->typeSign = magic_of(r.damage);
        else
            item->itemMagic = magic_of(r.damage);
        mem.reset();
        ScopedCollect c;
        std::unique_ptr<ZodFileMapMem> other;
        int rc = 0;
        loaded(&other, 5, &rc);
        EXPECT_EQ(rc, -1) << r.what;
        for (const std::string& w : r.warnings)
            EXPECT_TRUE(c.collect.has(w)) << r.what << ": " << w;
        EXPECT_TRUE(c.collect.has(std::string("ERROR in ") + r.failing)) << r.what;
    }
    // A chain of the header alone.
    name = dir.file("empty");
    mem = std::make_unique<ZodFileMapMem>(name.c_str(), kMapUnits);
    ASSERT_EQ(mem->commit(), 0);
    mem.reset();
    ScopedCollect c;
    std::unique_ptr<ZodFileMapMem> other;
    int rc = 0;
    loaded(&other, 5, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(c.collect.has("Trying to attach an item behind the last item in shared memory.\n"));
    EXPECT_TRUE(c.collect.has(root));
    EXPECT_TRUE(c.collect.has("ERROR in detectToBase->load()"));
}

TEST_F(DetectExtTest, ExhaustedMapCountsNoEntry) {
    auto ext = created(10);
    for (Large i = 0; i < _DastInstantDetectExt::ENTRIES_PER_BLOCK; ++i)
        ASSERT_EQ(ext->add_hit(i, 1), 10 + i);
    ScopedCollect c;
    {
        Exhaust ex(mem.get());
        EXPECT_EQ(ext->add_hit(5000, 1), FM_NONE);  // needs new data blocks
    }
    EXPECT_GE(c.collect.errors(), 1);
    EXPECT_EQ(ext->get_num_entries(), _DastInstantDetectExt::ENTRIES_PER_BLOCK);
    Large next = 10 + _DastInstantDetectExt::ENTRIES_PER_BLOCK;
    EXPECT_EQ(ext->get_base_id(next), FM_NONE);
    EXPECT_EQ(ext->get_field_id(next), 255);
    EXPECT_EQ(ext->add_hit(6000, 2), next);
    EXPECT_EQ(ext->get_base_id(next), 6000u);
    EXPECT_EQ(ext->get_field_id(next), 2);

    mem = std::make_unique<ZodFileMapMem>(dir.file("full").c_str(), kMapUnits);
    _DastInstantDetectExt fresh(mem.get(), 3);
    Exhaust ex(mem.get());
    EXPECT_EQ(fresh.create(), -1);
}

TEST_F(DetectExtTest, TheRegisteredMakerBuildsTheExtension) {
    DastInstantDetectExtMaker* maker = DastInstantDetectExt::get_maker();
    ASSERT_NE(maker, nullptr);
    EXPECT_EQ(maker(nullptr, 4), nullptr);  // no map, nothing to extend
    mem = std::make_unique<ZodFileMapMem>(name.c_str(), kMapUnits);
    std::unique_ptr<DastInstantDetectExt> ext(maker(mem.get(), 4));
    ASSERT_NE(dynamic_cast<_DastInstantDetectExt*>(ext.get()), nullptr);
    ext->create();
    EXPECT_EQ(ext->add_hit(2, 0), 4u);
}

// Readers see every counted entry with its field and base id, never a
// half-written one.
TEST_F(DetectExtTest, ReaderThreadsFollowOneWriter) {
    const Large first = 300;
    const Large entries = 20000;
    const int readers = 8;
    auto writer = created(first);
    std::vector<std::unique_ptr<ZodFileMapMem>> mems(readers);
    std::vector<std::unique_ptr<_DastInstantDetectExt>> exts(readers);
    for (int t = 0; t < readers; ++t) {
        int rc = -1;
        exts[t] = loaded(&mems[t], first, &rc);
        ASSERT_EQ(rc, 0);
    }
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < readers; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(t);
            bool last = false;
            while (!last) {
                last = done.load();
                Large n = exts[t]->get_num_entries();
                for (int k = 0; k < 16 && n > 0; ++k) {
                    Large i = static_cast<Large>(rng() % n);
                    if (exts[t]->get_base_id(first + i) != i * 2 ||
                        exts[t]->get_field_id(first + i) != static_cast<int>(i % 3))
                        bad++;
                }
            }
        });
    }
    Large failed = 0;
    for (Large i = 0; i < entries; ++i)
        failed += writer->add_hit(i * 2, static_cast<int>(i % 3)) != first + i;
    done = true;
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
