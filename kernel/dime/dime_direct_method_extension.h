// DimeDirectMethodExt: the instant-update side of the DIRECT method. Keys of
// records added to a served base live in the base's shared file map: a key
// the built index has a dense position for is linked to that position, any
// other key becomes an extension item, numbered after the dense positions.
//
// Shared items, created and attached in this order: the key array
// ("ARRAR"/"ARRAI", 1,024 keys per block, -1 where unwritten); the hit list's
// two arrays ("ARRAR"/"ARRAM", "ARRAR"/"ARRAL"; item id -> record ids, key
// offset 0) when the first base id is not 0; the reverse list's two arrays
// (record id -> item ids, key offset `firstBaseId`) with in-index storage.
// Snapshot words: the key count, then the hit list's, then the reverse
// list's.
//
// Ownership: the method owns its extension; the extension owns its list
// objects and local caches, never the map. Texts and arrays answered
// through a `ZodAttach` belong to it.
//
// Threads and processes: one writer per base appends (`append_item`,
// `add_hit`) in the open view; it writes a key before it raises the shared
// count and links records afterwards, so a reader may meet an item without
// records (it adds nothing for it). Readers in any process recall through
// their own extension object within the snapshot they activated; one thread
// at a time changes an object's snapshot. `idByItem` is the writer's and
// local to the process: the items present at `load` plus its own appends.
#ifndef DIME_DIRECT_METHOD_EXTENSION_H
#define DIME_DIRECT_METHOD_EXTENSION_H

#include <memory>

#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_filemap_array.h"
#include "kernel/zod/zod_instant_info.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_types.h"

class DimeDirectQuery;
class TeraResult;
class ZodAttach;
class ZodFileMapMem;

typedef ZodFileMapArray<int> InstIntArray;

class DimeDirectMethodExt : public ZodSnapshotInterface {
 public:
  // Keys per block of the key array.
  static constexpr Large BLOCK_SIZE = 1024;

  std::unique_ptr<InstIntArray> idxStorage;   // key of each extension item
  std::unique_ptr<ZodInstMultiInfo> hitList;  // item id -> record ids; null when firstBaseId is 0
  std::unique_ptr<ZodInstMultiInfo> revList;  // record id -> item ids; null without
  const Large firstItemId;                    // the method's dense positions (0 for a secondary method)
  const Large firstBaseId;                    // first record id of instant records
  Large toItemId = FM_NONE;                   // key count of the active snapshot; FM_NONE: none active
  AVLMap<unsigned int> idByItem{FM_NONE};     // key -> item id, process-local

  // Nothing is written or attached: `create` on a new map, `load` on an
  // existing one, with the same arguments on both sides.
  DimeDirectMethodExt(ZodFileMapMem* mem, Large first_item_id, Large first_base_id, bool reverse);
  ~DimeDirectMethodExt() override;
  DimeDirectMethodExt(const DimeDirectMethodExt&) = delete;
  DimeDirectMethodExt& operator=(const DimeDirectMethodExt&) = delete;

  // 0, or -1 (reported) when the map refuses an item.
  int create();
  // 0, or -1 (reported) when the map does not hold the items in their order.
  int load();

  // The item id of a key without built position: its item, or a new one.
  // FM_NONE (reported) when the map refuses the append.
  Large append_item(int key);
  // Links the record to the item; nothing without a hit list. 0, or -1
  // (reported) when the map refuses the append.
  int add_hit(Large base_id, Large item_id);
  // Adds one candidate per visible item whose key the query rates (values:
  // the item's visible record ids; nothing without a hit list). -1 without
  // key array, else 0.
  int scan(const DimeDirectQuery& query, TeraResult* result) const;

  // Items fixed by the active snapshot, else all published ones.
  Large get_num_items() const;
  // The key of an extension item (index item id - firstItemId) as decimal
  // text of `at`; null beyond the visible items or for an unwritten key.
  char* get_item(Large item_id, ZodAttach* at) const;
  // 1 and the record's first item (array of `at`), or 0 without one.
  int get_items(Large base_id, Large** items, ZodAttach* at) const;
  // The visible record ids of an item (array of `at`); their number.
  Large get_hits(Large item_id, const Large** ids, ZodAttach* at) const;
  Large get_first_base_id() const { return firstBaseId; }

  // Hides the record ids below `base_id` (the rebuilt base holds them). 0.
  int set_from_limit(Large base_id);

  int snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

 private:
  // Visible keys, bounded by what the map actually holds.
  Large visible_keys() const;
  void fill_speedup_structure();
  void trace(const char* operation) const;
};

#endif
