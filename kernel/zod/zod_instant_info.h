// Instant id infos: key-to-values relations of instant updates. A writer
// extends a multi info in a file map while readers, each under a snapshot of
// its own, see exactly the items that existed when that snapshot was taken.
//
// `ZodInstMultiInfo`: keys continue after those of a structure built and
// saved earlier (key k is stored at k - `idxOffset`); a value limit hides the
// values below it. Visible list of a key: its items from the newest one whose
// index lies below the snapshot's item limit `stateTo`, down to (not
// including) the first value below `valueLimit`.
// `ZodInstantInfo`: two of them, forward and reverse, for a relation answered
// in both directions (internal id to external ids and back).
//
// Ownership: lists answered through a `ZodAttach*` belong to that owner; the
// saved-relation form may answer the saved map's own array instead.
//
// Threads and processes: one writer appends (`append`, `put`); readers in any
// process read without locks. The limits are members of each reader's own
// object: its owner serialises snapshot operations and that object's readers.
#ifndef ZOD_INSTANT_INFO_H
#define ZOD_INSTANT_INFO_H

#include "kernel/zod/zod_filemap_info.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_types.h"

class ZodAttach;
class ZodFileMapMem;
class ZodIdMap;

class ZodInstMultiInfo : public ZodSnapshotInterface, public ZodFileMapMultiInfo {
public:
    // Nothing is written; no snapshot is active and no value is hidden.
    ZodInstMultiInfo(ZodFileMapMem* mem, Large offset);
    ~ZodInstMultiInfo() override;

    // Adds `info` to key `index`; 0, or -1 when the map is exhausted or the
    // key lies below the key offset (or is FM_NONE).
    int append(Large index, Large info);

    // Local keys: the snapshot's count when `total` is false and a snapshot
    // is active, otherwise the current count.
    Large get_num_items(bool total) const;
    Large get_num_keys() const { return get_num_items(false) + idxOffset; }
    Large get_max_key() const { return get_num_keys() - 1; }

    // The number of visible values of a key, the index of its newest visible
    // item in `*start_pos`, and in `*is_artificial` (when not null) whether
    // the key has no item at all. FM_NONE for the key FM_NONE, with both
    // out-parameters unchanged.
    Large get_size_and_pos(Large index, Large* start_pos, bool* is_artificial) const;
    Large get_size(Large index, bool* is_artificial) const;
    // The visible values oldest first, in an array owned by `at`; FM_NONE
    // with `*infos` null for the key FM_NONE.
    Large get_forward(Large index, const Large** infos, ZodAttach* at, bool* is_artificial = nullptr) const;
    // Copies at most `num_usable` visible values, the oldest ones, oldest
    // first; how many. Requires: `index` is not FM_NONE.
    Large copy_forward(Large index, Large* usable, Large num_usable, bool* is_artificial) const;
    // The saved relation's values of the key (`info_handle`, may be null)
    // followed by the visible instant values; the number of values. When
    // there is no instant value the saved array itself is answered.
    int get_forward(Large index, const ZodIdMap* info_handle, const Large** infos, ZodAttach* at,
                    bool* is_artificial) const;
    // The oldest visible value; FM_NONE when there is none.
    Large get_first(Large index) const;
    // The largest newest visible value of any visible key, at least
    // `valueLimit`; cached until the limits change. Reads only the start
    // blocks and items the map holds, whatever key count the map or the
    // snapshot claims.
    Large get_max_info();
    // Hides the values below `value_limit`; the new limit.
    int set_from_limit(Large value_limit);

    // Two words: the item count, then the key count.
    int snapshot_len() const override;
    int create_snapshot(SnapshotIter* iter) const override;
    int activate_snapshot(SnapshotIter* iter) override;
    int release_snapshot() override;
    int clean_snapshot(SnapshotIter* iter) override;

    Large idxOffset;   // key k is stored at k - idxOffset
    Large maxInfo;     // cache of get_max_info; FM_NONE: recompute
    Large stateTo;     // items at or beyond it are invisible; FM_NONE: no snapshot
    Large itemsTo;     // key count of the snapshot; FM_NONE: no snapshot
    Large valueLimit;  // values below it are invisible

private:
    // The newest item of a key that the active snapshot covers; FM_NONE.
    Large visible_start(Large index, bool* skipped) const;
    // Writes the n values from `pos` on backwards into `out`.
    void fill_backwards(Large pos, Large n, Large* out) const;
    Large value_at(Large pos) const;
    void trace(const char* operation, Large state_to, Large items_to, Large max_info) const;
};

class ZodInstantInfo : public ZodSnapshotInterface {
public:
    // The forward info takes the key offset (its keys are the internal ids);
    // the reverse info's offset is 0.
    ZodInstantInfo(ZodFileMapMem* mem, Large offset);
    ~ZodInstantInfo() override;
    ZodInstantInfo(const ZodInstantInfo&) = delete;
    ZodInstantInfo& operator=(const ZodInstantInfo&) = delete;

    // Records the pair in both directions; 0, or -1 when an append failed.
    // When the reverse append fails (an exhausted map) the forward pair is
    // taken back: the key's list is the one of before (a key that was new
    // stays counted, without values); a reader that looked in between may
    // have seen the pair.
    int put(Large internal_id, Large external_id);
    Large get_forward(Large index, const Large** infos, ZodAttach* at) const;
    Large get_reverse(Large index, const Large** infos, ZodAttach* at) const;
    Large get_first_forward(Large index) const;
    // FM_NONE below `fromLimit` (so for every id until a limit is set);
    // otherwise the oldest internal id recorded for the external one.
    Large get_reverse(Large index) const;
    Large get_num_keys() const;
    int set_from_limit(Large value_limit);

    // 0, or -1 when the map is exhausted.
    int create();
    // 0, or -1 after a `zod_error` line naming the failing info.
    int load();

    int snapshot_len() const override;
    int create_snapshot(SnapshotIter* iter) const override;
    int activate_snapshot(SnapshotIter* iter) override;
    int release_snapshot() override;
    int clean_snapshot(SnapshotIter* iter) override;

    ZodInstMultiInfo forwardInfo;
    ZodInstMultiInfo reverseInfo;
    Large fromLimit;  // external ids below it have no reverse answer
};

#endif
