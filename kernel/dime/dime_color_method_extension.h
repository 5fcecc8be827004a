// DimeColorMethodExt: the instant-update side of the COLOR method. Colours
// of records added while a base is served live in the field's shared file
// map: each distinct colour (weight byte 1, in the method's internal space)
// gets a colour id in order of first appearance, each colour id the base ids
// of its records, and each added record its colour id. A recall scans every
// extension colour; there is no index over them.
//
// Shared items, created and attached in this order: the two arrays of
// `baseIdByMethodId` ("ARRAR"/"ARRAM", "ARRAR"/"ARRAL"), the root of
// `methodIdByBaseId` ("ARRAR"/"ARRAL"), the root of `colorArray`
// ("ARRAR"/"ARRAL"); 1,024 elements per block, unwritten 0xFFFFFFFF.
// Snapshot words: the two of `baseIdByMethodId`.
//
// Visibility: the snapshot limits the base ids of each colour; the two
// arrays are not limited, so a reader may meet a colour whose records it
// does not see: such a colour adds nothing. The from limit hides base ids
// below it (the rebuilt base holds them).
//
// Ownership: the method owns its extension; the extension owns `colorMap`
// and its objects over the map, never the map.
//
// Threads and processes: one writer process appends (`append_item`), which
// alone uses `colorMap`; an element is stored before the shared count is
// raised past it by compare-and-swap, so a reader never sees a count beyond
// stored data. Readers in any process recall through their own extension
// object within the snapshot they activated; one thread at a time changes an
// object's snapshot or limit.
#ifndef DIME_COLOR_METHOD_EXTENSION_H
#define DIME_COLOR_METHOD_EXTENSION_H

#include "kernel/dime/dime_color.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_filemap_array.h"
#include "kernel/zod/zod_instant_info.h"
#include "kernel/zod/zod_snapshot.h"

class TeraResult;
class ZodAttach;
class ZodFileMapMem;

class DimeColorMethodExt : public ZodSnapshotInterface {
public:
  static constexpr Large BLOCK_SIZE = 1024;
  static constexpr Large NO_ID = 0xFFFFFFFFU;

  ZodInstMultiInfo baseIdByMethodId;                // colour id -> base ids, append order
  ZodFileMapArray<unsigned int> methodIdByBaseId;   // base id - firstBaseId -> colour id
  ZodFileMapArray<unsigned int> colorArray;         // colour id -> packed colour, weight 1
  const Large firstBaseId;
  AVLMap<unsigned int> colorMap{NO_ID};             // packed colour -> colour id (this process)

  // Nothing is created or attached yet.
  DimeColorMethodExt(ZodFileMapMem* mem, Large first_base_id);
  ~DimeColorMethodExt() override = default;
  DimeColorMethodExt(const DimeColorMethodExt&) = delete;
  DimeColorMethodExt& operator=(const DimeColorMethodExt&) = delete;

  // 0, or -1 (reported) on the first failure; the extension then refuses
  // every append.
  int create();
  // Attaches the items, then fills `colorMap` from `colorArray`.
  int load();

  // Records that `base_id` has `color`: `base_id`, or -1 (reported) for a
  // base id below `firstBaseId` or beyond the map's reach, an extension not
  // ready, or a map that refuses to grow.
  Large append_item(Large base_id, const DimeColor& color);
  // One candidate per extension colour that the result accepts and whose
  // visible base ids exist; 0.
  int recall(TeraResult* result, const DimeColor& query, double sigma_sqrd, int offset, int lum_weight,
             int color_space) const;
  // The record's colour printed in `color_space` into `at`; null for a base
  // id below `firstBaseId` or the from limit, or one without a colour.
  char* show(Large base_id, ZodAttach* at, int color_space) const;
  // The colour id of an added record; NO_ID for none.
  Large get_color_id(Large base_id) const;
  // Distinct colours stored (bounded by the blocks the map holds).
  Large get_num_colors() const;

  int set_from_limit(Large limit);
  Large get_first_base_id() const { return firstBaseId; }
  bool is_valid() const { return isValid; }

  int snapshot_len() const override { return baseIdByMethodId.snapshot_len(); }
  int create_snapshot(SnapshotIter* iter) const override { return baseIdByMethodId.create_snapshot(iter); }
  int activate_snapshot(SnapshotIter* iter) override { return baseIdByMethodId.activate_snapshot(iter); }
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override { return baseIdByMethodId.clean_snapshot(iter); }

private:
  bool isValid = false;
  Large fromLimit = 0;  // base ids below it are hidden
};

#endif
