// DimeAutoMethodExt: the instant-update side of the AUTO method. Values of
// records added while a base is served go into the field's shared file map:
// a string the static automaton lacks becomes an item of an instant
// automaton, and every added record is noted under its item (a static path
// index or an instant item id) in an item-to-records list and, when the
// field keeps its strings in the index, in a record-to-item array.
//
// Ids: item ids below `firstItemId` (the static path count) are static
// paths; instant items start at `firstItemId` + 1. The instant automaton's
// external ids are item ids; `hitList` maps item ids to the method ids
// (record ids) given to `add_hit`.
//
// Shared items, created and attached in this order: the instant automaton's
// items, `hitList`'s two arrays ("ARRAR"/"ARRAM", "ARRAR"/"ARRAL"), then,
// only with a record-to-item array, its 40-byte root ("ARRAR"/"ARRAL",
// 1,024 values per block, 0xFFFFFFFF where unset). Snapshot words: the
// instant automaton's, then `hitList`'s two.
//
// Ownership: the method owns its extension; the extension owns its local
// caches, never the map, the character map or the phonetic transformation.
// Strings answered through a `ZodAttach` belong to it.
//
// Threads and processes: one writer per base appends (`append_item`,
// `add_hit`) in the open view, holding the base's writer lock, which also
// keeps item ids unique. Readers in any process recall through their own
// extension object within the snapshot they activated; one thread at a time
// changes an object's snapshot.
#ifndef DIME_AUTO_METHOD_EXTENSION_H
#define DIME_AUTO_METHOD_EXTENSION_H

#include <memory>

#include "kernel/tera/tera_auto_instant.h"
#include "kernel/zod/zod_filemap_array.h"
#include "kernel/zod/zod_instant_info.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_types.h"

class TeraMap;
class TeraTransform;
class ZodAttach;
class ZodFileMapMem;

class DimeAutoMethodExt : public ZodSnapshotInterface {
public:
  // Elements per data block of the extension's arrays.
  static constexpr Large BLOCK_SIZE = 1024;

  TeraAutoInstant instAuto;
  ZodInstMultiInfo hitList;  // item id -> method ids, in the order added
  std::unique_ptr<ZodFileMapArray<unsigned int>> revList;  // method id -> item id; null without
  const Large firstItemId;   // static path count
  const Large firstBaseId;   // first method id of the extension

  // Nothing is written or attached yet: `create` on a new map, `load` on an
  // existing one, with the same arguments on both sides.
  DimeAutoMethodExt(ZodFileMapMem* mem, Large num_items, Large num_infos, bool has_reverse,
                    const TeraMap* tera_map, int build_options, const TeraTransform* phonetics);
  ~DimeAutoMethodExt() override;
  DimeAutoMethodExt(const DimeAutoMethodExt&) = delete;
  DimeAutoMethodExt& operator=(const DimeAutoMethodExt&) = delete;

  // 0, or -1 (reported) on the first failure; the extension then refuses
  // every append.
  int create();
  int load();

  // The item id of a string new to the static automaton: the one it already
  // has as an instant item, else a new one with the string appended. The
  // hit is recorded separately (`add_hit`), before the next call.
  // FM_NONE (reported) for a null string, a refused one or a full map.
  Large append_item(const char* item_str);
  // Notes `base_id` under item `method_id`; 0, or -1 (reported).
  int add_hit(Large base_id, Large method_id);

  // Instant items (the instant forward automaton's paths minus the empty
  // one); FM_NONE without automaton.
  Large get_num_items() const;
  // The string of an instant item id, in `at`; null when not visible.
  char* get_item_string(Large item_id, ZodAttach* at) const;
  // The item of a method id from the record-to-item array; FM_NONE when
  // unknown or without the array.
  Large get_item_of(Large base_id) const;
  bool has_reverse() const { return revList != nullptr; }
  Large get_first_base_id() const { return firstBaseId; }
  const ZodInstMultiInfo* get_info_handle() const { return &hitList; }
  bool is_valid() const { return isValid; }

  // Hides the method ids below `base_id` from the item lists; the instant
  // automaton's own id limit stays 0, as its ids are item ids. 0.
  int set_from_limit(Large base_id);

  int snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

private:
  bool isValid = false;  // created or loaded completely
};

#endif
