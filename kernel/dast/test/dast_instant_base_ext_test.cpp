// The base extension in a file map: item layout, worked examples of record
// ids, the journal, deletions and limits, damaged chains, exhausted maps,
// random operations against a std::set / std::map model, a second map
// object on the same files, and concurrent writers and readers in threads
// and processes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_instant_base_ext.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_filemap_array.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_filemap_struct.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_trace.h"
#include "kernel/zod/test/zod_test_support.h"

namespace {

using zod_test::ScopedCollect;
using zod_test::TempDir;

typedef std::vector<Large> Ids;

const Large kMapUnits = 1u << 12;
const Huge kNoBlock = 4294967295ll;

Large magic_of(const char* tag) { return static_cast<Large>(magic_number(tag)); }

Ids ids_of(const DastInfoList* list) {
    if (list == nullptr)
        return {FM_NONE};
    ZodAttach at;
    Large* ids = nullptr;
    VInt n = list->get_single(&ids, &at);
    return n <= 0 ? Ids{} : Ids(ids, ids + n);
}

Ids delset(_DastInstantBaseExt* ext) {
    ZodAttach at;
    return ids_of(ext->make_delset(&at));
}

// The snapshot words of the extension now.
std::vector<Large> words_of(const _DastInstantBaseExt& ext) {
    Snapshot snap(2);
    SnapshotIter it(&snap);
    EXPECT_EQ(ext.create_snapshot(&it), 2);
    return {snap.get_array()[0], snap.get_array()[1]};
}

void activate(_DastInstantBaseExt* ext, Large record_limit, Large delete_count) {
    Snapshot snap(2);
    SnapshotIter w(&snap);
    w.append(record_limit);
    w.append(delete_count);
    SnapshotIter r(&snap);
    EXPECT_EQ(ext->activate_snapshot(&r), 2);
}

// The item at `position` of the chain (0: the map header).
volatile SharedItem* item_at(ZodFileMapMem* mem, int position) {
    Large at = 0;
    for (int i = 0; i < position; ++i)
        at = mem->map_offset<SharedItem>(at)->nextItem;
    return mem->map_offset<SharedItem>(at);
}

// Makes every allocation of the map fail while it lives.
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

class BaseExtTest : public testing::Test {
protected:
    void SetUp() override { name = dir.file("inst"); }

    // A new map with a created extension of `first` built records.
    std::unique_ptr<_DastInstantBaseExt> created(Large first) {
        mem = std::make_unique<ZodFileMapMem>(name.c_str(), kMapUnits);
        EXPECT_TRUE(mem->is_new());
        auto ext = std::make_unique<_DastInstantBaseExt>(mem.get(), first);
        EXPECT_EQ(ext->create(), 0);
        EXPECT_EQ(mem->commit(), 0);
        return ext;
    }
    // A second map object on the same files with its extension loaded.
    std::unique_ptr<_DastInstantBaseExt> loaded(std::unique_ptr<ZodFileMapMem>* own, Large first, int* rc) {
        *own = std::make_unique<ZodFileMapMem>(name.c_str(), kMapUnits);
        EXPECT_FALSE((*own)->is_new());
        auto ext = std::make_unique<_DastInstantBaseExt>(own->get(), first);
        *rc = ext->load();
        if (*rc == 0)
            *rc = (*own)->commit();
        return ext;
    }

    TempDir dir;
    std::string name;
    std::unique_ptr<ZodFileMapMem> mem;
};

// ---------------------------------------------------------------- layout

// Byte offset of a member within an object.
template <class T, class M>
size_t offset_in(const T& object, const M& member) {
    return static_cast<size_t>(reinterpret_cast<const char*>(&member) - reinterpret_cast<const char*>(&object));
}

TEST(BaseExtLayout, SharedRecordsAreLaidOutByteForByte) {
    _DastInstantBaseExt::Control control{};
    struct Row {
        const char* what;
        size_t got;
        size_t want;
    };
    const Row rows[] = {
        {"control size", sizeof(_DastInstantBaseExt::Control), 16},
        {"control maxRecordId", offset_in(control, control.maxRecordId), 8},
        {"control stateSign", offset_in(control, control.stateSign), 12},
        {"journal size", sizeof(JournalItem), 16},
        {"journal blockId", offsetof(JournalItem, blockId), 0},
        {"journal recordId", offsetof(JournalItem, recordId), 8},
        {"journal deleteId", offsetof(JournalItem, deleteId), 12},
        {"tree node size", sizeof(ZodFileMapTreeNode), 16},
        {"tree root size", sizeof(ZodFileMapTreeRoot), 12},
        {"array root size", sizeof(FileMapArrayRoot), 40},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.got, r.want) << r.what;
}

TEST_F(BaseExtTest, CreateLinksTheFiveItemsInOrder) {
    auto ext = created(100);
    struct Row {
        int position;
        const char* magic;
        const char* type;  // array roots only
    };
    const Row rows[] = {
        {1, "BCNTR", nullptr}, {2, "ARRAR", "ARRAJ"}, {3, "ARRAR", "ARRAL"},
        {4, "ARRAR", "ARRAE"}, {5, "TREER", nullptr},
    };
    for (const Row& r : rows) {
        volatile SharedItem* item = item_at(mem.get(), r.position);
        EXPECT_EQ(item->itemMagic, magic_of(r.magic)) << r.position;
        if (r.type != nullptr) {
            auto root = reinterpret_cast<volatile FileMapArrayRoot*>(item);
            EXPECT_EQ(root->typeSign, magic_of(r.type)) << r.position;
            EXPECT_EQ(root->numItems, 0u) << r.position;
        }
    }
    // The fifth item is the last of the chain.
    volatile SharedItem* last = item_at(mem.get(), 5);
    EXPECT_EQ(item_at(mem.get(), 6), last);
    auto control = reinterpret_cast<volatile _DastInstantBaseExt::Control*>(item_at(mem.get(), 1));
    EXPECT_EQ(control->maxRecordId, 99u);
    EXPECT_EQ(control->stateSign, 0u);
    EXPECT_EQ(reinterpret_cast<volatile ZodFileMapTreeRoot*>(last)->rootIdx, FM_NONE);
    // An element never written reads as the defaults.
    JournalItem none = ext->get_journal(0);
    EXPECT_EQ(none.blockId, 4294967295u);
    EXPECT_EQ(none.recordId, FM_NONE);
    EXPECT_EQ(none.deleteId, FM_NONE);
    EXPECT_EQ(ext->get_deletion(0), FM_NONE);
}

TEST_F(BaseExtTest, JournalElementsAreStoredAsSixteenBytes) {
    auto ext = created(100);
    ASSERT_EQ(ext->get_next_record_id(), 100u);
    ASSERT_EQ(ext->update_journal(0x0102030405060708ll, 100, 0), 0);
    auto root = reinterpret_cast<volatile FileMapArrayRoot*>(item_at(mem.get(), 2));
    ASSERT_EQ(root->numItems, 1u);
    const volatile unsigned char* block = mem->map_offset<unsigned char>(root->firstBlock.offsetArr[0]);
    const unsigned char want[16] = {8, 7, 6, 5, 4, 3, 2, 1, 100, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(block[i], want[i]) << i;
    // The rest of the block holds default elements.
    EXPECT_EQ(block[16], 0xFF);
    EXPECT_EQ(block[20], 0);
}

// A damaged count claiming more entries than the journal's blocks hold is
// cut back to the blocks there are; the searches still find the entries.
TEST_F(BaseExtTest, AJournalCountPastItsBlocksIsCutBack) {
    auto ext = created(100);
    ASSERT_EQ(ext->update_journal(10, 100, 0), 0);
    ASSERT_EQ(ext->update_journal(20, 101, 0), 1);
    auto root = reinterpret_cast<volatile FileMapArrayRoot*>(item_at(mem.get(), 2));
    root->numItems = 0xFFFFFFF0u;
    EXPECT_EQ(ext->get_num_journal_items(), 256u);  // the one block written
    JournalItem item;
    EXPECT_EQ(ext->get_journal_item(20, &item), 1);
    EXPECT_EQ(item.recordId, 101u);
    EXPECT_EQ(ext->get_block_id(101), 20u);
    EXPECT_EQ(ext->get_from_record_id(10), 100u);
}

// ---------------------------------------------------------------- worked examples

TEST_F(BaseExtTest, RightAfterCreationNoInstantRecordExists) {
    auto ext = created(100);
    EXPECT_EQ(ext->get_max_record_id(), 99u);
    EXPECT_EQ(ext->get_num_records(), 0u);
    EXPECT_EQ(ext->get_next_delete_id(), 0u);
    EXPECT_FALSE(ext->has_deletion(100));
    EXPECT_EQ(words_of(*ext), (std::vector<Large>{100, 0}));
    EXPECT_EQ(ext->get_next_record_id(), 100u);
    EXPECT_EQ(ext->get_next_record_id(), 101u);
    EXPECT_EQ(ext->get_max_record_id(), 101u);
    EXPECT_EQ(ext->get_num_records(), 2u);
}

TEST_F(BaseExtTest, AnEmptyBuiltBaseStartsAtRecordZero) {
    auto ext = created(0);
    EXPECT_EQ(ext->get_num_records(), 0u);
    EXPECT_EQ(words_of(*ext), (std::vector<Large>{0, 0}));
    EXPECT_EQ(ext->get_next_record_id(), 0u);
    EXPECT_EQ(ext->get_num_records(), 1u);
}

TEST_F(BaseExtTest, JournalTakesOneEntryPerBlockAndRefusesALowerOne) {
    auto ext = created(100);
    struct Step {
        Huge block;
        Large record;
        Large del;
        VInt want;       // index answered
        Large entries;   // journal entries afterwards
    };
    const Step steps[] = {
        {10, 100, 0, 0, 1},   // first diff of block 10
        {10, 101, 0, 0, 1},   // same block: the entry stays
        {20, 102, 1, 1, 2},   // new block
        {15, 103, 1, -1, 2},  // lower block: refused
        {10, 103, 1, -1, 2},  // an older entry's block: refused too
        {20, 103, 2, 1, 2},
        {30, 104, 2, 2, 3},
    };
    for (const Step& s : steps) {
        ScopedCollect c;
        EXPECT_EQ(ext->update_journal(s.block, s.record, s.del), s.want) << s.block;
        EXPECT_EQ(ext->get_num_journal_items(), s.entries) << s.block;
        EXPECT_EQ(c.collect.errors(), s.want < 0 ? 1 : 0) << s.block;
    }
    JournalItem first = ext->get_journal(0);
    EXPECT_EQ(first.blockId, 10u);
    EXPECT_EQ(first.recordId, 100u);
    EXPECT_EQ(first.deleteId, 0u);
}

TEST_F(BaseExtTest, BlockIdsAreUnsignedSixtyFourBits) {
    auto ext = created(1);
    const Huge big = static_cast<Huge>(0xFFFFFFFF00000000ull);
    ASSERT_EQ(ext->update_journal(5, 1, 0), 0);
    ASSERT_EQ(ext->update_journal(big, 2, 0), 1);
    ScopedCollect c;
    EXPECT_EQ(ext->update_journal(6, 3, 0), -1);  // below the big one, unsigned
    EXPECT_EQ(ext->get_block_id(2), big);
    EXPECT_EQ(ext->get_from_record_id(6), 2u);
    EXPECT_EQ(ext->get_from_record_id(big), 2u);
}

// Journal (block, first record, first deletion): (10, 100, 0), (20, 105, 3),
// (30, 110, 5).
class JournalLookupTest : public BaseExtTest {
protected:
    void SetUp() override {
        BaseExtTest::SetUp();
        ext = created(100);
        ASSERT_EQ(ext->update_journal(10, 100, 0), 0);
        ASSERT_EQ(ext->update_journal(20, 105, 3), 1);
        ASSERT_EQ(ext->update_journal(30, 110, 5), 2);
    }
    std::unique_ptr<_DastInstantBaseExt> ext;
};

TEST_F(JournalLookupTest, FromRecordIdOfABlock) {
    const std::pair<Huge, Large> rows[] = {
        {0, FM_NONE}, {1, 100}, {10, 100}, {11, 105}, {20, 105}, {29, 110}, {30, 110}, {31, FM_NONE},
    };
    for (auto [block, want] : rows)
        EXPECT_EQ(ext->get_from_record_id(block), want) << block;
}

TEST_F(JournalLookupTest, BlockIdOfARecord) {
    const std::pair<Large, Huge> rows[] = {
        {0, kNoBlock}, {99, kNoBlock}, {100, 10}, {104, 10}, {105, 20}, {109, 20}, {110, 30}, {5000, 30},
    };
    for (auto [record, want] : rows)
        EXPECT_EQ(ext->get_block_id(record), want) << record;
}

TEST_F(JournalLookupTest, FromLimitOfABlock) {
    for (Large r = 100; r < 120; ++r)
        ASSERT_EQ(ext->get_next_record_id(), r);
    for (Large d = 0; d < 9; ++d)
        ASSERT_EQ(ext->append_deletion(100 + d), static_cast<VInt>(d));
    activate(ext.get(), 120, 9);
    struct Row {
        Huge block;
        Large from_record;
        Large from_delete;
    };
    const Row rows[] = {
        {0, 100, 0},     // no block id: every instant record
        {5, 100, 0},     // the first entry
        {20, 105, 3},
        {25, 110, 5},
        {31, 120, 9},    // no entry: the snapshot's limits, nothing shown
    };
    for (const Row& r : rows) {
        EXPECT_EQ(ext->set_from_limit(r.block), r.from_record) << r.block;
        EXPECT_EQ(ext->get_from_limit(), r.from_record) << r.block;
        EXPECT_EQ(ext->get_from_delete_id(), r.from_delete) << r.block;
    }
}

TEST_F(BaseExtTest, RecordsBelowTheFromLimitAreHiddenAsDeleted) {
    auto ext = created(100);
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(ext->get_next_record_id(), 100u + i);
    ASSERT_EQ(ext->update_journal(1, 100, 0), 0);
    ASSERT_EQ(ext->append_deletion(101), 0);
    ASSERT_EQ(ext->append_deletion(3), 1);
    ASSERT_EQ(ext->update_journal(2, 105, 2), 1);
    ASSERT_EQ(ext->append_deletion(107), 2);
    ASSERT_EQ(ext->append_deletion(106), 3);
    activate(ext.get(), 112, 4);
    ext->set_from_limit(0);
    EXPECT_EQ(delset(ext.get()), (Ids{3, 101, 106, 107}));
    EXPECT_EQ(ext->get_num_records(), 12u);
    // From block 2: block 1's records 100 .. 104 are held by the base, and
    // only the deletions made since count.
    ASSERT_EQ(ext->set_from_limit(2), 105u);
    EXPECT_EQ(delset(ext.get()), (Ids{100, 101, 102, 103, 104, 106, 107}));
    EXPECT_EQ(ext->get_num_records(), 7u);
    // A snapshot without the last deletion.
    activate(ext.get(), 112, 3);
    EXPECT_EQ(delset(ext.get()), (Ids{100, 101, 102, 103, 104, 107}));
}

TEST_F(BaseExtTest, EmptyRangesGiveAnEmptyDeletionSet) {
    auto ext = created(100);
    ASSERT_EQ(ext->get_next_record_id(), 100u);
    ASSERT_EQ(ext->update_journal(1, 100, 0), 0);
    ASSERT_EQ(ext->append_deletion(50), 0);
    activate(ext.get(), 101, 1);
    ASSERT_EQ(ext->set_from_limit(0), 100u);
    // toDeleteId = fromDeleteId, fromRecordId = firstRecordId.
    activate(ext.get(), 101, 0);
    ZodAttach at;
    DastInfoList* list = ext->make_delset(&at);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->is_empty());
}

TEST_F(BaseExtTest, WithoutASnapshotTheDeletionSetStopsAtTheCount) {
    auto ext = created(10);
    ASSERT_EQ(ext->append_deletion(4), 0);
    ASSERT_EQ(ext->append_deletion(2), 1);
    ASSERT_EQ(ext->append_deletion(4), 2);  // twice: listed once
    EXPECT_EQ(ext->get_to_delete_id(), FM_NONE);
    EXPECT_EQ(delset(ext.get()), (Ids{2, 4}));
    EXPECT_TRUE(ext->has_deletion(4));
    EXPECT_TRUE(ext->has_deletion(2));
    EXPECT_FALSE(ext->has_deletion(3));
}

TEST_F(BaseExtTest, SnapshotWordsLimitWhatReadersSee) {
    auto ext = created(100);
    EXPECT_EQ(ext->snapshot_len(), 2);
    ext->get_next_record_id();
    ext->get_next_record_id();
    ASSERT_EQ(ext->append_deletion(100), 0);
    std::vector<Large> words = words_of(*ext);
    EXPECT_EQ(words, (std::vector<Large>{102, 1}));
    ext->get_next_record_id();
    ASSERT_EQ(ext->append_deletion(101), 1);
    EXPECT_EQ(ext->get_max_record_id(), 102u);
    activate(ext.get(), words[0], words[1]);
    EXPECT_EQ(ext->get_max_record_id(), 101u);
    EXPECT_EQ(ext->get_num_records(), 2u);
    EXPECT_EQ(delset(ext.get()), (Ids{100}));
    // Membership sees every deletion, whatever the snapshot.
    EXPECT_TRUE(ext->has_deletion(101));
    Snapshot snap(2);
    SnapshotIter w(&snap);
    EXPECT_EQ(ext->create_snapshot(&w), 2);
    SnapshotIter c(&snap);
    EXPECT_EQ(ext->clean_snapshot(&c), 2);
    EXPECT_EQ(ext->get_max_record_id(), 101u);  // clean changes no limit
    EXPECT_EQ(ext->release_snapshot(), 2);
    EXPECT_EQ(ext->get_to_record_id(), FM_NONE);
    EXPECT_EQ(ext->get_to_delete_id(), FM_NONE);
    EXPECT_EQ(ext->get_max_record_id(), 102u);
    EXPECT_EQ(delset(ext.get()), (Ids{100, 101}));
}

// Snapshot words are taken from the live ones, which only grow; words beyond
// what the map holds (a damaged map) are cut back to it: the record limit
// into [built records, highest id handed out + 1], the deletion count to the
// deletions held. Built 100, ids 100..109 handed out, 3 deletions.
TEST_F(BaseExtTest, DamagedSnapshotWordsAreCutToTheMap) {
    struct Row {
        Large limit, count;          // the words
        Large toRecord, toDelete;    // what the extension takes
    } rows[] = {
        {105, 2, 105, 2},                       // sound
        {110, 3, 110, 3},                       // sound: the live words
        {100, 0, 100, 0},                       // sound: nothing new
        {5000, 3, 110, 3},                      // limit beyond the ids handed out
        {50, 3, 100, 3},                        // limit below the built records
        {105, 900, 105, 3},                     // more deletions than held
        {FM_NONE, FM_NONE, 110, 3},
    };
    auto ext = created(100);
    for (Large r = 100; r < 110; ++r)
        ASSERT_EQ(ext->get_next_record_id(), r);
    for (Large r : {7u, 103u, 108u})
        ASSERT_GE(ext->append_deletion(r), 0);
    for (const Row& r : rows) {
        activate(ext.get(), r.limit, r.count);
        EXPECT_EQ(ext->get_to_record_id(), r.toRecord) << r.limit;
        EXPECT_EQ(ext->get_to_delete_id(), r.toDelete) << r.count;
        EXPECT_EQ(ext->get_num_records(), r.toRecord - 100) << r.limit;
        ext->release_snapshot();
    }
    // A control word below the built records: the limit is the built one.
    ext->get_control()->maxRecordId = 20;
    activate(ext.get(), 105, 3);
    EXPECT_EQ(ext->get_to_record_id(), 100u);
    EXPECT_EQ(ext->get_num_records(), 0u);
}

// The deletion set names only records below the record limit: a deletion
// of an id at or above it, or a from limit past it (damaged journal), adds
// nothing beyond it.
TEST_F(BaseExtTest, DeletionSetStopsBelowTheRecordLimit) {
    auto ext = created(100);
    for (Large r = 100; r < 110; ++r)
        ASSERT_EQ(ext->get_next_record_id(), r);
    for (Large r : {50u, 104u, 108u, 5000u})
        ASSERT_GE(ext->append_deletion(r), 0);
    ASSERT_EQ(ext->update_journal(10, 100, 0), 0);
    ASSERT_EQ(ext->update_journal(20, 300, 1), 1);  // a record id never handed out
    struct Row {
        Large limit;
        Huge block;
        Ids want;
    } rows[] = {
        {110, 0, {50, 104, 108}},
        {105, 0, {50, 104}},
        {105, 10, {50, 104}},
        {105, 20, {100, 101, 102, 103, 104}},
        {100, 10, {50}},
        {100, 20, {}},
    };
    for (const Row& r : rows) {
        activate(ext.get(), r.limit, 4);
        ext->set_from_limit(r.block);
        EXPECT_EQ(delset(ext.get()), r.want) << r.limit << " " << r.block;
        ext->release_snapshot();
    }
}

TEST_F(BaseExtTest, TracesNameEachLimit) {
    auto ext = created(100);
    ScopedCollect c;
    ZodTracer::set("INSTANT_UPDATE_VERBOSE", 1);
    Snapshot snap(2);
    SnapshotIter w(&snap);
    ext->create_snapshot(&w);
    SnapshotIter a(&snap);
    ext->activate_snapshot(&a);
    ext->release_snapshot();
    SnapshotIter cl(&snap);
    ext->clean_snapshot(&cl);
    ext->set_from_limit(0);
    ext->set_from_limit(7);
    ZodTracer::set("INSTANT_UPDATE_VERBOSE", 0);
    const char* lines[] = {
        "[IU_VERBOSE] Create DastInstantBaseExt::toRecordId = 100",
        "[IU_VERBOSE] Create DastInstantBaseExt::toDeleteId = 0",
        "[IU_VERBOSE] Activate DastInstantBaseExt::toRecordId = 100",
        "[IU_VERBOSE] Release DastInstantBaseExt::toDeleteId = 4294967295",
        "[IU_VERBOSE] Clean DastInstantBaseExt::toRecordId = 100",
        "[IU_VERBOSE] Blend DastInstantBaseExt::fromRecordId = 100 (no block id)",
        "[IU_VERBOSE] Blend DastInstantBaseExt::fromDeleteId = 0 (no block id)",
        "[IU_VERBOSE] Blend DastInstantBaseExt::fromRecordId = 100 (no journal)",
    };
    for (const char* line : lines)
        EXPECT_TRUE(c.collect.has(line)) << line;
    size_t before = c.collect.texts.size();
    ext->release_snapshot();
    EXPECT_EQ(c.collect.texts.size(), before);  // silent with the switch off
}

TEST_F(BaseExtTest, ItemlessExtensionFailsWithoutTouchingTheMap) {
    mem = std::make_unique<ZodFileMapMem>(name.c_str(), kMapUnits);
    _DastInstantBaseExt ext(mem.get(), 10);
    ScopedCollect c;
    EXPECT_EQ(ext.get_next_record_id(), FM_NONE);
    EXPECT_EQ(ext.update_journal(1, 10, 0), -1);
    EXPECT_EQ(ext.append_deletion(3), -1);
    EXPECT_FALSE(ext.has_deletion(3));
    EXPECT_EQ(ext.get_num_records(), 0u);
    EXPECT_EQ(ext.snapshot_len(), 2);
}

// ---------------------------------------------------------------- exhausted maps

TEST_F(BaseExtTest, ExhaustedMapRefusesItemsAndRaisesNoCount) {
    mem = std::make_unique<ZodFileMapMem>(name.c_str(), kMapUnits);
    _DastInstantBaseExt ext(mem.get(), 10);
    ScopedCollect c;
    Exhaust ex(mem.get());
    EXPECT_EQ(ext.create(), -1);
    EXPECT_GE(c.collect.errors(), 1);
}

TEST_F(BaseExtTest, ExhaustedMapRefusesJournalEntriesAndDeletions) {
    auto ext = created(10);
    ScopedCollect c;
    {
        Exhaust ex(mem.get());
        // Each needs its first data block.
        EXPECT_EQ(ext->update_journal(1, 10, 0), -1);
        EXPECT_EQ(ext->append_deletion(3), -1);
    }
    EXPECT_EQ(ext->get_num_journal_items(), 0u);
    EXPECT_EQ(ext->get_next_delete_id(), 0u);
    EXPECT_FALSE(ext->has_deletion(3));
    EXPECT_TRUE(delset(ext.get()).empty());
    // With space again both work and nothing of the failures shows.
    EXPECT_EQ(ext->update_journal(1, 10, 0), 0);
    EXPECT_EQ(ext->append_deletion(3), 0);
    EXPECT_TRUE(ext->has_deletion(3));
    EXPECT_EQ(delset(ext.get()), (Ids{3}));
}

// The deletion's block exists but the tree needs a new node block: the
// deletion is refused before it is counted.
TEST_F(BaseExtTest, ATreeNodeTheMapCannotSupplyCountsNoDeletion) {
    auto ext = created(10);
    Large nodes_per_block = ZodFileMapTree<DelIdCompare, Large>::NODES_PER_BLOCK;
    auto node_root = reinterpret_cast<volatile FileMapArrayRoot*>(item_at(mem.get(), 4));
    Large id = 0;
    bool found = false;
    for (int guard = 0; guard < 8000 && !found; ++guard) {
        Large deletions = ext->get_next_delete_id();
        Large nodes = node_root->numItems;
        found = nodes > 0 && nodes % nodes_per_block == 0 &&
                deletions % _DastInstantBaseExt::DELETIONS_PER_BLOCK != 0;
        if (!found) {
            ASSERT_EQ(ext->append_deletion(id++ * 7 % 5003), static_cast<VInt>(deletions));
        }
    }
    ASSERT_TRUE(found);
    ScopedCollect c;
    Large before = ext->get_next_delete_id();
    {
        Exhaust ex(mem.get());
        EXPECT_EQ(ext->append_deletion(99999), -1);
    }
    EXPECT_EQ(ext->get_next_delete_id(), before);
    EXPECT_FALSE(ext->has_deletion(99999));
    EXPECT_EQ(ext->append_deletion(99999), static_cast<VInt>(before));
    EXPECT_TRUE(ext->has_deletion(99999));
    for (Large k = 0; k < id; ++k)
        ASSERT_TRUE(ext->has_deletion(k * 7 % 5003)) << k;
}

// ---------------------------------------------------------------- damaged chains

TEST_F(BaseExtTest, LoadOfDamagedChainsFailsWithTheWarnings) {
    struct Row {
        const char* what;
        int position;        // item to damage
        bool type_tag;       // damage the array's element type, else the item magic
        const char* damage;  // the code written there
        std::vector<std::string> warnings;
        const char* failing;
    };
    const std::string sig = "Unexpected shared memory item signature.\n";
    const std::string root = "Not able to attach shared memory array root.\n";
    const std::string type = "Unexpected shared memory array type signature.\n";
    const Row rows[] = {
        {"control magic", 1, false, "BCNTX", {sig}, "sharedData = mapMem->attach_item<Control>()"},
        {"journal magic", 2, false, "OFBLK", {sig, root}, "blockArr.load()"},
        {"journal type", 2, true, "ARRAL", {type}, "blockArr.load()"},
        {"deletions type", 3, true, "ARRAJ", {type}, "delArr.load()"},
        {"tree nodes type", 4, true, "ARRAL", {type}, "treeArr.load()"},
        {"tree root magic", 5, false, "STRER", {sig}, "sharedRoot = mapMem->attach_item<ZodFileMapTreeRoot>()"},
    };
    Large n = 0;
    for (const Row& r : rows) {
        name = dir.file("damaged" + std::to_string(n++));
        created(10);
        volatile SharedItem* item = item_at(mem.get(), r.position);
        if (r.type_tag)
            reinterpret_cast<volatile FileMapArrayRoot*>(item)->typeSign = magic_of(r.damage);
        else
            item->itemMagic = magic_of(r.damage);
        mem.reset();
        ScopedCollect c;
        std::unique_ptr<ZodFileMapMem> other;
        int rc = 0;
        loaded(&other, 10, &rc);
        EXPECT_EQ(rc, -1) << r.what;
        for (const std::string& w : r.warnings)
            EXPECT_TRUE(c.collect.has(w)) << r.what << ": " << w;
        EXPECT_TRUE(c.collect.has(std::string("ERROR in ") + r.failing)) << r.what;
        if (r.position >= 4) {
            EXPECT_TRUE(c.collect.has("ERROR in delIdTree.load()")) << r.what;
        }
    }
}

TEST_F(BaseExtTest, LoadBehindTheLastItemFails) {
    mem = std::make_unique<ZodFileMapMem>(name.c_str(), kMapUnits);
    ASSERT_EQ(mem->commit(), 0);  // a chain of the header alone
    mem.reset();
    ScopedCollect c;
    std::unique_ptr<ZodFileMapMem> other;
    int rc = 0;
    loaded(&other, 10, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(c.collect.has("Trying to attach an item behind the last item in shared memory.\n"));
    EXPECT_TRUE(c.collect.has("ERROR in sharedData = mapMem->attach_item<Control>()"));
}

// ---------------------------------------------------------------- model

// Deletions and journal as plain containers.
struct Model {
    Large first = 0;
    Large next = 0;                       // next record id
    std::vector<Large> deletions;         // in order
    std::vector<JournalItem> journal;     // as the extension should hold it

    // Only records below the record limit `to_rec` exist to be deleted.
    Ids delset(Large from_del, Large to_del, Large from_rec, Large to_rec) const {
        std::set<Large> s;
        for (Large i = from_del; i < to_del && i < deletions.size(); ++i)
            if (deletions[i] < to_rec)
                s.insert(deletions[i]);
        for (Large r = first; r < from_rec && r < to_rec; ++r)
            s.insert(r);
        return Ids(s.begin(), s.end());
    }
    Huge block_of(Large record) const {
        Huge b = kNoBlock;
        for (const JournalItem& j : journal)
            if (j.recordId <= record)
                b = static_cast<Huge>(j.blockId);
        return b;
    }
    const JournalItem* from_item(Huge block) const {
        for (const JournalItem& j : journal)
            if (j.blockId >= static_cast<VUint>(block))
                return &j;
        return nullptr;
    }
};

// Compares every answer of `ext` under the limits (to_rec, to_del) and the
// from limit of `block` with the model.
void expect_model(_DastInstantBaseExt* ext, const Model& m, Large to_rec, Large to_del, Huge block) {
    activate(ext, to_rec, to_del);
    Large from_rec = ext->set_from_limit(block);
    Large from_del = ext->get_from_delete_id();
    const JournalItem* item = m.from_item(block);
    if (block == 0) {
        EXPECT_EQ(from_rec, m.first);
        EXPECT_EQ(from_del, 0u);
    } else if (item != nullptr) {
        EXPECT_EQ(from_rec, item->recordId);
        EXPECT_EQ(from_del, item->deleteId);
    } else {
        EXPECT_EQ(from_rec, to_rec);
        EXPECT_EQ(from_del, to_del);
    }
    EXPECT_EQ(delset(ext), m.delset(from_del, to_del, from_rec, to_rec));
    EXPECT_EQ(ext->get_max_record_id(), to_rec - 1);
    Large lower = std::max(from_rec, m.first);
    EXPECT_EQ(ext->get_num_records(), to_rec > lower ? to_rec - lower : 0u);
    EXPECT_EQ(ext->get_from_record_id(block), block == 0 || item == nullptr ? FM_NONE : item->recordId);
}

TEST_F(BaseExtTest, RandomOperationsMatchTheModel) {
    std::mt19937 rng(4242);
    Model m;
    m.first = 500;
    m.next = 500;
    auto ext = created(m.first);
    Huge block = 1;
    std::vector<std::pair<Large, Large>> snaps;  // (record limit, deletion count)
    for (int step = 0; step < 6000; ++step) {
        int op = static_cast<int>(rng() % 10);
        if (op < 4) {
            ASSERT_EQ(ext->get_next_record_id(), m.next);
            m.next++;
            if (rng() % 3 == 0)
                block += 1 + rng() % 3;
            VInt idx = ext->update_journal(block, m.next - 1, static_cast<Large>(m.deletions.size()));
            if (m.journal.empty() || m.journal.back().blockId != static_cast<VUint>(block))
                m.journal.push_back({static_cast<VUint>(block), m.next - 1, static_cast<Large>(m.deletions.size())});
            ASSERT_EQ(idx, static_cast<VInt>(m.journal.size()) - 1);
        } else if (op < 7) {
            // Built and instant records, some deleted twice.
            Large r = static_cast<Large>(rng() % (m.next + 1));
            ASSERT_EQ(ext->append_deletion(r), static_cast<VInt>(m.deletions.size()));
            m.deletions.push_back(r);
        } else if (op == 7) {
            snaps.emplace_back(words_of(*ext)[0], words_of(*ext)[1]);
            ASSERT_EQ(snaps.back().first, m.next);
            ASSERT_EQ(snaps.back().second, m.deletions.size());
        } else if (op == 8) {
            std::set<Large> deleted(m.deletions.begin(), m.deletions.end());
            for (int k = 0; k < 20; ++k) {
                Large r = static_cast<Large>(rng() % (m.next + 2));
                ASSERT_EQ(ext->has_deletion(r), deleted.count(r) == 1) << r;
            }
            Large r = static_cast<Large>(rng() % (m.next + 2));
            ASSERT_EQ(ext->get_block_id(r), m.block_of(r)) << r;
        } else if (!snaps.empty()) {
            auto [to_rec, to_del] = snaps[rng() % snaps.size()];
            Huge from_block = rng() % 4 == 0 ? 0 : static_cast<Huge>(rng() % (block + 2));
            expect_model(ext.get(), m, to_rec, to_del, from_block);
            ext->release_snapshot();
        }
        if (HasFatalFailure() || HasFailure())
            return;
    }
    // A second map object on the same files sees all of it.
    std::unique_ptr<ZodFileMapMem> other;
    int rc = -1;
    auto second = loaded(&other, m.first, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(second->get_max_record_id(), m.next - 1);
    EXPECT_EQ(second->get_next_delete_id(), m.deletions.size());
    EXPECT_EQ(second->get_num_journal_items(), m.journal.size());
    for (Large r = 0; r < m.next + 2; r += 3) {
        EXPECT_EQ(second->has_deletion(r), ext->has_deletion(r)) << r;
        EXPECT_EQ(second->get_block_id(r), m.block_of(r)) << r;
    }
    for (auto [to_rec, to_del] : snaps) {
        expect_model(second.get(), m, to_rec, to_del, 0);
        expect_model(second.get(), m, to_rec, to_del, static_cast<Huge>(rng() % (block + 2)));
    }
    // Its record ids continue the first object's.
    EXPECT_EQ(second->get_next_record_id(), m.next);
    EXPECT_EQ(ext->get_next_record_id(), m.next + 1);
}

// ---------------------------------------------------------------- concurrency

// The record deleted as deletion j, and the block of a record, in the
// writer runs below: 4 records per block; deletion j removes an even
// instant record.
Large deleted_record(Large first, Large j) { return first + 2 * j; }
Huge block_of_record(Large first, Large r) { return (r - first) / 4 + 1; }

// One writer step: a record, its journal entry, and a deletion every other
// record.
int write_step(_DastInstantBaseExt* ext, Large first, Large k) {
    Large r = ext->get_next_record_id();
    if (r != first + k)
        return -1;
    if (ext->update_journal(block_of_record(first, r), r, ext->get_next_delete_id()) < 0)
        return -1;
    if (k % 2 == 1 && ext->append_deletion(deleted_record(first, k / 2)) < 0)
        return -1;
    return 0;
}

// What a reader checks under the words it took: the records and deletions
// they count, each deletion in the tree, the journal's blocks.
int check_view(_DastInstantBaseExt* ext, Large first, std::mt19937* rng) {
    Snapshot snap(2);
    SnapshotIter w(&snap);
    ext->create_snapshot(&w);
    SnapshotIter r(&snap);
    ext->activate_snapshot(&r);
    Large to_rec = snap.get_array()[0];
    Large to_del = snap.get_array()[1];
    ext->set_from_limit(0);
    int bad = 0;
    if (ext->get_max_record_id() != to_rec - 1)
        bad++;
    Ids want;
    for (Large j = 0; j < to_del; ++j)
        want.push_back(deleted_record(first, j));
    if (delset(ext) != want)
        bad++;
    for (int k = 0; k < 8 && to_del > 0; ++k)
        if (!ext->has_deletion(deleted_record(first, static_cast<Large>((*rng)() % to_del))))
            bad++;
    Large entries = ext->get_num_journal_items();
    for (int k = 0; k < 8 && to_rec > first; ++k) {
        Large rec = first + static_cast<Large>((*rng)() % (to_rec - first));
        if (block_of_record(first, rec) <= entries && ext->get_block_id(rec) != block_of_record(first, rec))
            bad++;
    }
    ext->release_snapshot();
    return bad;
}

TEST_F(BaseExtTest, ReaderThreadsFollowOneWriter) {
    const Large first = 1000;
    const Large steps = 6000;
    const int readers = 8;
    auto writer_ext = created(first);
    // Each reader maps the files itself, as another process would.
    std::vector<std::unique_ptr<ZodFileMapMem>> mems(readers);
    std::vector<std::unique_ptr<_DastInstantBaseExt>> exts(readers);
    for (int t = 0; t < readers; ++t) {
        int rc = -1;
        exts[t] = loaded(&mems[t], first, &rc);
        ASSERT_EQ(rc, 0);
    }
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::atomic<int> views{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < readers; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(t);
            bool last = false;
            while (!last) {
                last = done.load();
                bad += check_view(exts[t].get(), first, &rng);
                views++;
            }
        });
    }
    int failed = 0;
    for (Large k = 0; k < steps && failed == 0; ++k)
        failed = write_step(writer_ext.get(), first, k);
    done = true;
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GE(views.load(), readers);
}

// A child process writes while this one reads through snapshot words. The
// child starts writing once this one has read a first view: on a loaded
// host it could otherwise end its writes before this one reads at all.
TEST_F(BaseExtTest, ReaderFollowsAWriterProcess) {
    const Large first = 77;
    const Large steps = 20000;
    auto ext = created(first);
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(60);
        close(gate[1]);
        char go = 0;
        if (read(gate[0], &go, 1) != 1)
            _exit(4);
        int rc = 0;
        try {
            ZodFileMapMem own(name.c_str(), kMapUnits);
            _DastInstantBaseExt writer(&own, first);
            if (writer.load() < 0 || own.commit() < 0)
                _exit(2);
            for (Large k = 0; k < steps && rc == 0; ++k)
                rc = write_step(&writer, first, k);
        } catch (...) {
            rc = 3;
        }
        _exit(rc == 0 ? 0 : 1);
    }
    close(gate[0]);
    std::mt19937 rng(9);
    int bad = check_view(ext.get(), first, &rng);
    int views = 1;
    const char go = 1;
    EXPECT_EQ(write(gate[1], &go, 1), 1);
    close(gate[1]);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    bool exited = false;
    while (!exited && std::chrono::steady_clock::now() < until) {
        exited = waitpid(pid, &status, WNOHANG) == pid;
        bad += check_view(ext.get(), first, &rng);
        views++;
    }
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(exited);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(bad, 0);
    EXPECT_GT(views, 1);
    EXPECT_EQ(words_of(*ext), (std::vector<Large>{first + steps, steps / 2}));
}

// Children reserve record ids at once; together they get every id once.
TEST_F(BaseExtTest, RecordIdsFromTwoProcessesAreDistinctAndConsecutive) {
    const Large first = 10;
    const Large each = 30000;
    auto ext = created(first);
    int fds[2][2];
    pid_t pids[2];
    fflush(stdout);
    fflush(stderr);
    for (int c = 0; c < 2; ++c) {
        ASSERT_EQ(pipe(fds[c]), 0);
        pids[c] = fork();
        ASSERT_GE(pids[c], 0);
        if (pids[c] == 0) {
            alarm(60);
            close(fds[c][0]);
            ZodFileMapMem own(name.c_str(), kMapUnits);
            _DastInstantBaseExt reserver(&own, first);
            if (reserver.load() < 0)
                _exit(2);
            std::vector<Large> got(each);
            for (Large i = 0; i < each; ++i)
                got[i] = reserver.get_next_record_id();
            const char* at = reinterpret_cast<const char*>(got.data());
            size_t left = got.size() * sizeof(Large);
            while (left > 0) {
                ssize_t n = write(fds[c][1], at, left);
                if (n <= 0)
                    _exit(3);
                at += n;
                left -= static_cast<size_t>(n);
            }
            _exit(0);
        }
        close(fds[c][1]);
    }
    std::vector<Large> all;
    for (int c = 0; c < 2; ++c) {
        std::vector<Large> got(each);
        char* at = reinterpret_cast<char*>(got.data());
        size_t left = got.size() * sizeof(Large);
        while (left > 0) {
            ssize_t n = read(fds[c][0], at, left);
            if (n <= 0)
                break;
            at += n;
            left -= static_cast<size_t>(n);
        }
        close(fds[c][0]);
        EXPECT_EQ(left, 0u);
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));  // each process's own ids rise
        all.insert(all.end(), got.begin(), got.end());
        EXPECT_EQ(zod_test::wait_child(pids[c], 60), 0);
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), 2 * each);
    for (Large i = 0; i < 2 * each; ++i)
        ASSERT_EQ(all[i], first + i) << i;
    EXPECT_EQ(ext->get_max_record_id(), first + 2 * each - 1);
}

}  // namespace
