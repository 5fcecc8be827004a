// The detector extension kept in a base's file map: for every instant entry
// of a multi-field detector (detect id first + i), the base id and the
// detector field it stands for.
//
// Shared items, in chain order: array root "ARRAR" of type "ARRAL" (entry to
// base id, default 0xFFFFFFFF), then array root "ARRAR" of type "ARRAT"
// (entry to detector field, default 255), 1024 elements per data block. An
// extension made with the first id 0xFFFFFFFF has neither.
//
// The entry-to-base count is the number of entries. An entry's field is
// written before its base id is counted, so a reader that follows that count
// always finds both; an entry the map cannot supply is not counted.
//
// Ownership: the arrays are owned; their items stay in the map. Lists
// answered through a `ZodAttach*` belong to that owner.
// Threads: one writer (`add_hit`) per base at a time; any number of readers
// in any thread or process.
#ifndef DAST_INSTANT_DETECT_EXT_H
#define DAST_INSTANT_DETECT_EXT_H

#include "kernel/dast/dast_detector_ext.h"
#include "kernel/zod/zod_filemap_array.h"
#include "kernel/zod/zod_types.h"

class _DastInstantDetectExt : public DastInstantDetectExt {
public:
    static constexpr Large ENTRIES_PER_BLOCK = 1024;
    // The field of an entry outside the written range.
    static constexpr int NO_FIELD = 255;

    // Makes both arrays unless `first_detect_id` is 0xFFFFFFFF; nothing is
    // created or attached yet.
    _DastInstantDetectExt(ZodFileMapMem* mem, Large first_detect_id);
    ~_DastInstantDetectExt() override;

    Large get_first_detect_id() const override { return firstDetectId; }
    // Creates the roots; 0, or -1 (reported) when the map cannot hold them.
    int create() override;
    int load() override;
    // The new detect id; 0xFFFFFFFF (reported, nothing counted) when the
    // map cannot supply space or there are no arrays.
    Large add_hit(Large base_id, int field) override;
    int get_first_instant_info_pos(const Large* ids, int n) const override;
    int get_inst_info_list(Large** list, const Large* ids, int n, int field, ZodAttach* at) const override;
    Large get_base_id(Large detect_id) const override;
    int get_field_id(Large detect_id) const override;
    // The entries written so far.
    Large get_num_entries() const { return detectToBase ? detectToBase->get_num_items() : 0; }

    // No snapshot words: what readers see of new entries is limited by the
    // inner detector's own structures.
    int snapshot_len() const override { return 0; }
    int create_snapshot(SnapshotIter* /*iter*/) const override { return 0; }
    int activate_snapshot(SnapshotIter* /*iter*/) override { return 0; }
    int release_snapshot() override { return 0; }
    int clean_snapshot(SnapshotIter* /*iter*/) override { return 0; }

private:
    Large firstDetectId;
    ZodFileMapArray<Large>* detectToBase;          // owned; null without arrays
    ZodFileMapArray<unsigned char>* detectToField;  // owned; null without arrays
};

#endif
