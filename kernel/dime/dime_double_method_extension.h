// DimeDoubleMethodExt: the instant-update side of the DOUBLE method. Values
// of records added while a base is served live in the base's shared file
// map: each distinct new value becomes an item whose id continues after the
// built keys (`firstItemId`); an item-to-records list and, for a field that
// keeps its strings in the index, a record-to-items list link both ways.
// Values equal to a built key become items of their own.
//
// Shared items, created and attached in this order: the value array
// ("ARRAR"/"ARRAD", 1,024 doubles per block, unwritten values 0.0), the hit
// list's two arrays ("ARRAR"/"ARRAM", "ARRAR"/"ARRAL"), then the reverse
// list's two when there is one. Snapshot words in the same order: the value
// count, the hit list's, the reverse list's.
//
// Ownership: the method owns its extension; the extension owns its local
// caches and the reverse list object, never the map.
//
// Threads and processes: one writer appends (`append_item`, `add_hit`) in
// the open view; it writes a value before raising the shared count. Readers
// in any process scan through their own extension object within the
// snapshot they activated and see exactly what it counted; one thread at a
// time changes an object's snapshot. A damaged map may give wrong answers,
// never a read outside the map or a walk beyond its own blocks.
#ifndef DIME_DOUBLE_METHOD_EXTENSION_H
#define DIME_DOUBLE_METHOD_EXTENSION_H

#include <memory>

#include "kernel/dast/dast_method_ext.h"
#include "kernel/zod/zod_filemap_array.h"
#include "kernel/zod/zod_instant_info.h"

class DimeDoubleMethod;
class DoubleQuery;
class TeraResult;
class ZodAttach;
class ZodFileMapMem;

typedef ZodFileMapArray<double> InstDoubleArray;

class DimeDoubleMethodExt : public DastExtensionInterface {
public:
  static constexpr Large BLOCK_SIZE = 1024;

  InstDoubleArray valueStorage;                // item index -> value
  ZodInstMultiInfo hitList;                    // item id -> record ids
  std::unique_ptr<ZodInstMultiInfo> revList;   // record id -> item ids; null without
  const Large firstItemId;
  const Large firstBaseId;
  Large valueLimitTo = FM_NONE;  // values the active snapshot counted; FM_NONE: none active

  // Nothing is written or attached yet: `create` on a new map, `load` on an
  // existing one, with the same arguments on both sides.
  DimeDoubleMethodExt(ZodFileMapMem* mem, Large first_item_id, Large first_base_id, bool reverse);
  ~DimeDoubleMethodExt() override;
  DimeDoubleMethodExt(const DimeDoubleMethodExt&) = delete;
  DimeDoubleMethodExt& operator=(const DimeDoubleMethodExt&) = delete;

  // 0, or -1 (reported) on the first failure.
  int create();
  int load();

  // The item id of the value: the item of an equal stored value, else a new
  // one. FM_NONE (reported) when the map refuses the append.
  Large append_item(double value);
  // Links the record and the item; 0, or -1 (reported).
  int add_hit(Large base_id, Large item_id);
  // Candidates of the visible items for the query, each item whose quality
  // is above 0 and accepted by the result (all items are visited); 0.
  int scan(const DoubleQuery* query, TeraResult* result) const;

  // The snapshot's value count, or the shared count without snapshot.
  Large get_num_items() const;
  // The value of an item id below the visible count; false when none.
  bool get_value(Large item_id, double* value) const;
  // The record's first item id; FM_NONE without reverse list or item.
  Large get_item_of(Large base_id) const;
  // The record's value printed through `method`; null when none.
  char* show(Large base_id, const DimeDoubleMethod& method, ZodAttach* at) const;
  // 1 and the record's first item id in an array of `at`; 0 when none.
  int get_items(Large base_id, Large** items, ZodAttach* at) const;
  bool has_reverse() const { return revList != nullptr; }

  // Hides the records below `base_id` from the hit list. 0.
  int set_from_limit(Large base_id) override;

  int snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

private:
  // Values the reader may visit: below `num`, the shared count and the
  // array's own blocks.
  Large visible(Large num) const;
};

#endif
