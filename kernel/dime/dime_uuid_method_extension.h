// DimeUuidMethodExt: the instant-update side of the UUID method. The values
// of records added while a base is served go into the field's shared file
// map: every added record appends its value as a new item (also when an
// equal value is stored already), and the item and the record are linked
// both ways.
//
// Shared items, created and attached in this order: the value array's root
// ("ARRAR"/"ARRUU", 1,024 values per block, the nil value where unwritten),
// `hitList`'s two arrays (item -> base ids), then `revList`'s two arrays
// (base id -> items). Snapshot words: the value array's length, then
// `hitList`'s two, then `revList`'s two.
//
// Visibility: a reader sees the items its snapshot counted (`toItemId`, or
// the array's length without a snapshot) and, through the from limit, only
// base ids at or above it; a from limit of FM_NONE hides every instant item.
// The rebuilt base holds the ids below the limit.
//
// Ownership: the method owns its extension; the extension owns its local
// caches, never the map. Texts answered through a `ZodAttach` belong to it;
// candidates join the caller's result.
//
// Threads and processes: one writer per base appends (`append_item`) in the
// open view; the value is written before the array's length is raised and
// the links after it, so a reader never meets a half-written value and finds
// no base id for an item whose links are not there yet. Readers in any
// process scan through their own extension object within the snapshot they
// activated; one thread at a time changes an object's snapshot or limit.
#ifndef DIME_UUID_METHOD_EXTENSION_H
#define DIME_UUID_METHOD_EXTENSION_H

#include "kernel/dime/dime_uuid.h"
#include "kernel/zod/zod_filemap_array.h"
#include "kernel/zod/zod_instant_info.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_types.h"

class TeraResult;
class ZodAttach;
class ZodFileMapMem;

class DimeUuidMethodExt : public ZodSnapshotInterface {
public:
  // Values per data block of the value array.
  static constexpr Large BLOCK_SIZE = 1024;

  ZodFileMapArray<Uuid> valueArray;  // item -> value
  ZodInstMultiInfo hitList;          // item -> base ids
  ZodInstMultiInfo revList;          // base id -> items
  const Large firstBaseId;           // first base id of instant records
  Large fromLimit;                   // lowest visible base id; FM_NONE hides all
  Large toItemId;                    // items of the active snapshot; FM_NONE: none

  // Nothing is written or attached yet: `create` on a new map, `load` on an
  // existing one, with the same arguments on both sides.
  DimeUuidMethodExt(ZodFileMapMem* mem, Large first_base_id, const Uuid& nil_value);
  ~DimeUuidMethodExt() override;
  DimeUuidMethodExt(const DimeUuidMethodExt&) = delete;
  DimeUuidMethodExt& operator=(const DimeUuidMethodExt&) = delete;

  // 0, or -1 (reported) on the first failure; the extension then refuses
  // every append.
  int create();
  int load();

  // Appends `value` as a new item of `base_id`; the base id, or FM_NONE
  // (reported) when the extension is not ready or the map refuses an item.
  Large append_item(Large base_id, const Uuid& value);

  // Items visible: the snapshot's count, or the array's length without one.
  Large get_num_items() const;
  Large get_first_base_id() const { return firstBaseId; }
  bool is_valid() const { return isValid; }

  // The text of the first item of `base_id` in `owner`; null below the from
  // limit, without an item, or for the nil value.
  char* show(Large base_id, bool capital, bool no_separator, ZodAttach* owner) const;
  // Adds one candidate (quality 255, text `text`) per visible item equal to
  // `value` that has visible base ids; the number of candidates added.
  int scan(const Uuid& value, const char* text, TeraResult* result) const;

  // Hides the base ids below `base_id` (FM_NONE: all); 0.
  int set_from_limit(Large base_id);

  int snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

private:
  // "[IU_VERBOSE]" line of a snapshot operation under the trace switch.
  static void trace(const char* operation, Large value);

  bool isValid = false;  // created or loaded completely
};

#endif
