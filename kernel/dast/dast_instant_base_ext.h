// The base extension kept in a base's file map: the record ids reserved for
// instant records, the journal of update blocks and the deletions.
//
// Shared items, in chain order (every one begins with the 8-byte item head):
//   1. "BCNTR" control item (16 bytes): highest record id handed out, a
//      reserved sign word.
//   2. Journal: array root "ARRAR" of element type "ARRAJ", 16-byte
//      `JournalItem`s, 256 per data block.
//   3. Deletions: array root "ARRAR" of type "ARRAL", the deleted record ids
//      in deletion order (element i: delete id i), 1024 per data block.
//   4. Deletion tree nodes: array root "ARRAR" of type "ARRAE".
//   5. Deletion tree root "TREER": a height-balanced tree of delete ids
//      ordered by the record ids they name, for membership tests.
//
// Invariants (for callers that pass non-decreasing block ids, which the
// journal enforces by refusing a lower one):
//   1. Journal entries grow strictly in block id and never decrease in
//      record id or delete id.
//   2. Counts only grow, and a count is raised only after its element is
//      complete; an allocation the map cannot supply raises none.
//   3. Every deletion below the deletion count is reachable in the tree.
//
// Ownership: the map is not owned; the items stay in it. Deletion sets belong
// to the caller's `ZodAttach`.
//
// Threads and processes: record ids may be reserved from any thread of any
// process (compare-and-swap). The journal and the deletions expect one
// writer per base at a time, without a lock here. Readers in any process see
// additions through the shared mapping; what a reader looks at is fixed by
// the limits, which are process-local plain values that the base's owner
// serialises (snapshot activation and the from limit run one at a time).
#ifndef DAST_INSTANT_BASE_EXT_H
#define DAST_INSTANT_BASE_EXT_H

#include "kernel/dast/dast_instant_ext.h"
#include "kernel/zod/zod_filemap_array.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_filemap_struct.h"
#include "kernel/zod/zod_types.h"

// One journal entry (16 bytes in the map).
struct JournalItem {
    static constexpr const char* arrayTag = "ARRAJ";

    VUint blockId;   // the update block (unsigned 64-bit)
    Large recordId;  // the record id reserved by the block's first diff
    Large deleteId;  // deletions recorded before the block
};

static_assert(sizeof(JournalItem) == 16, "journal element layout");
static_assert(alignof(JournalItem) == 8, "journal element alignment");

// The deletions array, with the steps an append needs apart: a slot written
// before its count is raised, so the tree can take the delete id first.
class DastDeletionArray : public ZodFileMapArray<Large> {
public:
    DastDeletionArray(ZodFileMapMem* mem, Large block_size) : ZodFileMapArray<Large>(mem, block_size, FM_NONE) {}
    // The slot of element `idx`, its data block created when missing; null
    // when the map cannot supply it. Nothing is counted.
    volatile Large* reserve(Large idx);
    // The element's value also beyond the count, where a writer may have
    // stored it before counting it; the default where its block is absent.
    Large get_stored(Large idx) const;
    using FileMapArrayCore::raise_count;
};

// Orders delete ids by the record ids the deletions array holds for them.
class DelIdCompare {
public:
    explicit DelIdCompare(const DastDeletionArray* del_arr) : delArr(del_arr) {}
    virtual ~DelIdCompare() = default;
    // -1, 0 or 1 as `value` is below, equal to or above the record id of
    // delete id `key` (unsigned).
    virtual int cmp(Large value, Large key);

private:
    const DastDeletionArray* delArr;  // not owned
};

class _DastInstantBaseExt : public DastInstantBaseExt {
public:
    static constexpr Large JOURNAL_PER_BLOCK = 256;
    static constexpr Large DELETIONS_PER_BLOCK = 1024;
    // The journal's block id for "none".
    static constexpr VUint NO_BLOCK = 0xFFFFFFFFu;

    // The control item "BCNTR" (16 bytes).
    struct Control : public SharedItem {
        Large maxRecordId;  // highest record id handed out; moved by compare-and-swap
        Large stateSign;    // 0; reserved

        // The code of "BCNTR".
        static Large magic();
    };

    // Creates no items. `first_record_id` is the built base's record count.
    _DastInstantBaseExt(ZodFileMapMem* mem, Large first_record_id);
    ~_DastInstantBaseExt() override = default;

    int create() override;
    int load() override;

    Large get_next_record_id() override;
    Large get_next_delete_id() const override;
    VInt update_journal(Huge block_id, Large record_id, Large delete_id) override;
    VInt append_deletion(Large record_id) override;
    bool has_deletion(Large record_id) const override;

    Large get_max_record_id() const override;
    Large get_num_records() const override;
    Large get_from_record_id(Huge block_id) const override;
    Huge get_block_id(Large record_id) const override;
    Large set_from_limit(Huge block_id) override;
    DastInfoList* make_delset(ZodAttach* at) override;

    // Two words: the record limit (highest record id + 1) and the deletion count.
    int snapshot_len() const override { return 2; }
    int create_snapshot(SnapshotIter* iter) const override;
    using DastInstantBaseExt::activate_snapshot;
    int activate_snapshot(SnapshotIter* iter) override;
    int release_snapshot() override;
    int clean_snapshot(SnapshotIter* iter) override;

    // The first journal entry whose block id is not below `block_id`; its
    // index, or -1 when none (the entry in `item`).
    VInt get_journal_item(Huge block_id, JournalItem* item) const;
    // Entries the map really holds: a damaged count past its blocks is cut
    // back, so no search or walk runs over a count the map only claims.
    Large get_num_journal_items() const { return blockArr.get_num_backed(blockArr.get_num_items()); }
    JournalItem get_journal(Large idx) const { return blockArr.get(idx); }
    Large get_deletion(Large delete_id) const { return delArr.get(delete_id); }

    Large get_first_record_id() const { return firstRecordId; }
    Large get_from_limit() const { return fromRecordId; }
    Large get_from_delete_id() const { return fromDeleteId; }
    Large get_to_record_id() const { return toRecordId; }
    Large get_to_delete_id() const { return toDeleteId; }
    volatile Control* get_control() const { return sharedData; }

private:
    // The record limit and deletion count readers see: the active
    // snapshot's, else the live ones.
    Large record_limit() const;
    Large delete_limit() const;
    void trace_limits(const char* operation) const;
    void trace_from(const char* why) const;

    ZodFileMapMem* mapMem;  // not owned
    volatile Control* sharedData;
    ZodFileMapArray<JournalItem> blockArr;
    DastDeletionArray delArr;
    DelIdCompare delIdCmp;
    ZodFileMapTree<DelIdCompare, Large> delIdTree;
    Large firstRecordId;
    Large fromRecordId;
    Large fromDeleteId;
    Large toRecordId;  // 0xFFFFFFFF: no snapshot active
    Large toDeleteId;
};

static_assert(sizeof(_DastInstantBaseExt::Control) == 16, "control item layout");

// The base extension of a base whose built records number `first_record_id`,
// over `mem` (not owned); the caller owns it. Items are made by `create` or
// attached by `load`.
DastInstantBaseExt* dast_make_instant_base_ext(ZodFileMapMem* mem, Large first_record_id);

#endif
