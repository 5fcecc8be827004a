// The instant-update side of the QUADTREE method. Coordinates of records
// added while a base is served cannot enter the static quad tree, so they
// live in the base's shared file map: an append-only index of the new leaf
// cells (`leafIndex`), an append-only index of the inner cells above them
// (`nodeIndex`, the root 0 always its item 0), the record ids of each new
// leaf (`hitList`) and, for a field that keeps its strings in the index, the
// leaf item of each new record (`revInfo`). Leaf item k has the item id
// `numLeaves` + k, after the entries of the static tree.
//
// Shared items, created and attached in this order: per index its value
// array ("ARRAR"/"ARRAH"), tree node array ("ARRAR"/"ARRAE") and tree root
// ("TREER") -- leafIndex, then nodeIndex --, the hit list's two arrays
// ("ARRAR"/"ARRAM", "ARRAR"/"ARRAL"), then, only with `revInfo`, its array
// ("ARRAR"/"ARRAL"). Snapshot words in the same order: the leaf count, the
// node count, the hit list's two.
//
// Publication: an index stages a value at its next position, enters the
// position into its tree, and only then raises the shared count, so a
// refused append leaves the count as it was and a reader never meets a
// counted position that its tree cannot find. The climb of a new leaf
// appends its missing ancestors from the top down before the leaf itself:
// every published inner cell hangs below the root, and an append that the
// map refuses half way is completed by the next one.
//
// Ownership: the method owns its extension; the extension owns its local
// caches and `revInfo`, never the map. Candidate texts belong to the result.
//
// Threads and processes: one writer appends, in the open view (after
// `release_snapshot`). Readers in any process search through their own
// extension object within the snapshot they activated and see exactly the
// items it counted; one thread at a time changes an object's snapshot. A
// damaged map may give wrong answers, never a read outside the map, a loop
// or a walk beyond its own blocks.
#ifndef DIME_QUADTREE_METHOD_EXTENSION_H
#define DIME_QUADTREE_METHOD_EXTENSION_H

#include <cstdint>
#include <memory>

#include "kernel/dime/dime_geo.h"
#include "kernel/zod/zod_filemap_array.h"
#include "kernel/zod/zod_filemap_struct.h"
#include "kernel/zod/zod_instant_info.h"
#include "kernel/zod/zod_snapshot.h"

class TeraResult;
class ZodFileMapMem;
template <class T>
class DynHeap;

static_assert(sizeof(long) == sizeof(int64_t), "quad indices are stored as the map's 64-bit elements");

// The values of an `InstQuadIndex`: a file-map array of quad indices whose
// next element can be written (staged) before the count publishes it.
class InstQuadValues : public ZodFileMapArray<long> {
public:
    InstQuadValues(ZodFileMapMem* mem, Large block_size) : ZodFileMapArray<long>(mem, block_size, -1) {}

    // Writes element `idx` without raising the count; 0, or -1 when the map
    // cannot supply its block (nothing written).
    // Requires: the one writer; `idx` is at or beyond the count.
    int stage(Large idx, long value);
    // The element as written, counted or only staged; -1 where no block
    // holds it. A reader reaches a staged position only through a tree link
    // stored (release) after the value was written.
    long peek(Large idx) const;
    // Raises the count past `idx` (compare-and-swap).
    void publish(Large idx) { raise_count(idx); }
};

// An append-only set of quad indices in a shared map: position -> value
// through the value array, value -> position through a balanced tree.
class InstQuadIndex : public ZodSnapshotInterface {
public:
    static constexpr Large VALUES_PER_BLOCK = 1024;

    // Nothing is written or attached yet. `offset` is added to the
    // positions `search` reports.
    InstQuadIndex(ZodFileMapMem* mem, Large offset);
    ~InstQuadIndex() override;
    InstQuadIndex(const InstQuadIndex&) = delete;
    InstQuadIndex& operator=(const InstQuadIndex&) = delete;

    // New map: value array, tree node array, tree root. 0, or -1 (reported).
    int create();
    // Existing map: the same items in the same order. 0, or -1 (reported).
    int load();

    // Stores the value at the next position and publishes it; the position
    // of the value (an equal stored value keeps its own), or FM_NONE
    // (reported, count unchanged) when the map refuses.
    // Requires: one writer; created or loaded.
    Large append(int64_t quad_idx);
    // The visible position holding the value plus `idxOffset`; FM_NONE.
    Large search(int64_t quad_idx) const;
    // The published position holding the value, whatever the snapshot
    // (the writer's view); FM_NONE.
    Large search_stored(int64_t quad_idx) const;
    // The value of a visible position; -1 behind them.
    int64_t get(Large position) const;
    // The positions this object may see: the snapshot's count, bounded by
    // the published count.
    Large get_num_items() const;
    Large get_num_stored() const { return idxStorage.get_num_items(); }
    // The tree, for owners that inspect it.
    const ZodFileMapTree<InstQuadIndex, long>& get_tree() const { return idxTree; }

    // The tree's order: the key against the value at a position.
    int cmp(long key, Large position) const;

    // One word: the published count.
    int snapshot_len() const override;
    int create_snapshot(SnapshotIter* iter) const override;
    int activate_snapshot(SnapshotIter* iter) override;
    int release_snapshot() override;
    int clean_snapshot(SnapshotIter* iter) override;

    Large idxOffset;
    // Positions visible to this process: set by a snapshot, FM_NONE (all)
    // in the open view. A new object starts in the open view, as the other
    // instant structures of a base do, so that a base recalling without a
    // snapshot sees every field's items alike.
    Large numItems = FM_NONE;

private:
    InstQuadValues idxStorage;
    ZodFileMapTree<InstQuadIndex, long> idxTree;
};

extern template class ZodFileMapTree<InstQuadIndex, long>;

// Record id -> leaf item id in a shared array ("ARRAL"), ids from
// `idxOffset` on.
class InstOffsetArray {
public:
    static constexpr Large VALUES_PER_BLOCK = 1024;

    InstOffsetArray(ZodFileMapMem* mem, Large offset) : idxOffset(offset), infoArr(mem, VALUES_PER_BLOCK, FM_NONE) {}

    int create();
    int load();
    // The value at idx - idxOffset; FM_NONE below the offset or behind the
    // stored values.
    Large get(Large idx) const;
    // Stores at idx - idxOffset and raises the count to cover it; 0, or -1
    // for an id below the offset or a map that refuses.
    int set(Large idx, Large info);

    Large idxOffset;

private:
    ZodFileMapArray<unsigned int> infoArr;
};

class DimeQuadTreeMethodExt : public ZodSnapshotInterface {
public:
    InstQuadIndex leafIndex;                   // one item per new leaf cell
    InstQuadIndex nodeIndex;                   // inner cells above new leaves; item 0 the root
    ZodInstMultiInfo hitList;                  // leaf item id -> record ids
    std::unique_ptr<InstOffsetArray> revInfo;  // record id -> leaf item id; may be null
    const int64_t firstLeafId;                 // first quad index of the leaf level
    const Large firstBaseId;                   // first record id of new records
    const int leafLevel;                       // the static tree's levels - 1

    // Nothing is written or attached yet; the same arguments on every side
    // of the map. `levels` is the static tree's level count.
    DimeQuadTreeMethodExt(ZodFileMapMem* mem, Large num_leaves, Large first_base_id, bool reverse, int levels);
    ~DimeQuadTreeMethodExt() override;
    DimeQuadTreeMethodExt(const DimeQuadTreeMethodExt&) = delete;
    DimeQuadTreeMethodExt& operator=(const DimeQuadTreeMethodExt&) = delete;

    // New map: the shared items, then the root in `nodeIndex`. 0, or -1
    // (reported).
    int create();
    // Existing map: attaches them; 0, or -1 (reported).
    int load();

    // Enters the record under the leaf cell `quad_idx`: the leaf's item
    // (new, with its missing ancestors, or found), its hit list and the
    // reverse array. 0, or -1 (reported) when the map refuses a step.
    // Requires: one writer, open view; `quad_idx` a cell of the leaf level.
    int append_item(Large base_id, int64_t quad_idx);
    // Adds the visible items near `target` (coordinates, normalised here)
    // best first to `result`, resolved, each with its cell's lower-left
    // corner; stops at the first walker the result refuses or that scores
    // 0. 0; -1 when the target cannot be normalised or the heap cannot grow.
    int find(TeraResult* result, DimeBox target, double sigma_sqrd, int offset, const DimeCord& zero,
             const DimeCord& unit) const;

    // The leaf item id of a new record; FM_NONE without reverse array or
    // record.
    Large get_item_id(Large base_id) const;
    // Visible leaf items.
    Large get_num_items() const { return leafIndex.get_num_items(); }
    Large get_first_base_id() const { return firstBaseId; }
    // The leaf quad index of an extension item id; -1 when not visible.
    int64_t get_quad_idx(Large item) const;

    // Hides the records below `base_id` from the hit list. 0.
    int set_from_limit(Large base_id);

    int snapshot_len() const override;
    int create_snapshot(SnapshotIter* iter) const override;
    int activate_snapshot(SnapshotIter* iter) override;
    int release_snapshot() override;
    int clean_snapshot(SnapshotIter* iter) override;

private:
    // The leaf item id of the cell, appended with its ancestors when new;
    // FM_NONE (reported) when the map refuses.
    Large leaf_item(int64_t quad_idx);
    // Expands one walker: pushes its visible children, or adds its leaf's
    // candidate. -1 when the heap cannot grow.
    int expand(const QuadWalker& walker, int quality, const DimeBox& target, double sigma_sqrd, int offset,
               const DimeCord& zero, const DimeCord& unit, TeraResult* result, DynHeap<QuadWalker>* heap) const;
};

#endif
