// DimePostCodeExt: the instant-update side of the POSTCODE method. Postcodes
// of records added while a base is served go into an instant automaton in
// the field's shared file map, each with its leading-zero alias (the
// postcode without its first character, when it begins with '0' and has at
// least three characters), as the static build makes them.
//
// Ids: the instant automaton stores auto ids (from 1), drawn from a counter
// in the map that all processes share; `autoToBase` and `baseToAuto`
// translate auto ids to record ids and back, and `aliasIndicator` tells a
// postcode (0) from an alias (1). The method sees auto id a as item
// `firstItemId` + a - 1. Instant results are translated into record ids
// before they join the static ones.
//
// Shared items, created and attached in this order: the instant automaton's
// items, `autoToBase`'s two arrays, `baseToAuto`'s two arrays, the root of
// `aliasIndicator` ("ARRAR"/"ARRAT", 1,024 bytes per block, 255 where
// unset), then the 12-byte counter "AIDCN" {link, tag, last auto id}.
// Snapshot words: the instant automaton's, then two of `autoToBase`, then two
// of `baseToAuto`; the kinds and the counter are read without limits.
//
// Ownership: the method owns its extension; the extension owns its local
// caches, never the map or the character map. Results and strings it
// answers belong to the caller or the `ZodAttach` given.
//
// Threads and processes: one writer per base appends in the open view;
// auto ids rise by compare-and-swap, so writers in several processes never
// share one. Readers recall through their own extension object within their
// activated snapshot; one thread at a time changes an object's snapshot.
#ifndef DIME_POSTCODE_METHOD_EXTENSION_H
#define DIME_POSTCODE_METHOD_EXTENSION_H

#include "kernel/tera/tera_auto_instant.h"
#include "kernel/zod/zod_filemap_array.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_instant_info.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_types.h"

class TeraMap;
class TeraResult;
class TeraScanGraph;
class ZodAttach;

// The shared auto-id counter (12 bytes, "AIDCN").
struct AutoIdCountShare : public SharedItem {
  Large lastAutoId;  // the last auto id given out; 0 when none

  // The code of "AIDCN".
  static Large magic();
};

static_assert(sizeof(AutoIdCountShare) == 12, "auto id counter layout");

class DimePostCodeExt : public ZodSnapshotInterface {
public:
  // Elements per data block of the kind array.
  static constexpr Large BLOCK_SIZE = 1024;
  // Kinds of an auto id.
  enum IdType : unsigned char {
    POSTCODE_ID = 0,   // a postcode as given
    ALIAS_ID = 1,      // its leading-zero alias
    UNSET_ID = 255,    // no kind stored
  };

  ZodFileMapMem* mapMem;
  TeraAutoInstant instAuto;                     // external ids: auto ids
  ZodInstMultiInfo autoToBase;                  // auto id -> record ids
  ZodInstMultiInfo baseToAuto;                  // record id -> auto ids
  ZodFileMapArray<unsigned char> aliasIndicator;  // auto id -> IdType
  volatile AutoIdCountShare* sharedAutoId = nullptr;
  const TeraMap* postcodeMap;
  const Large firstItemId;  // static path count
  const Large firstBaseId;  // first record id of the extension

  // Nothing is written or attached yet: `create` on a new map, `load` on an
  // existing one, with the same arguments.
  DimePostCodeExt(ZodFileMapMem* mem, Large num_items, Large num_infos, const TeraMap* tera_map,
                  int build_options);
  ~DimePostCodeExt() override;
  DimePostCodeExt(const DimePostCodeExt&) = delete;
  DimePostCodeExt& operator=(const DimePostCodeExt&) = delete;

  // 0, or -1 (reported) on the first failure; the extension then refuses
  // every append.
  int create();
  int load();

  // Records the postcode of a new record and its leading-zero alias; 0, or
  // -1 (reported; also for a null string).
  int append_item(Large base_id, const char* item_str);
  // Records one normalised string of a record with its kind; 0 or -1.
  int insert_postcode(Large base_id, const char* postcode_str, IdType id_type);

  // A new result whose candidates carry the visible record ids of
  // `auto_result`'s auto ids (best group first; aliases shown as
  // "0alias|alias"), marked resolved; null for null. The caller deletes both.
  TeraResult* resolve_auto_to_base(TeraResult* auto_result) const;
  // Replaces every edge result by its resolution and marks the graph
  // resolved; 0, or -1 for null.
  int resolve_auto_to_base(TeraScanGraph* graph) const;
  // Moves `inst_result`'s candidates into `result` under its limits; result
  // takes over inst_result's memory. -1 for a null result, else 0.
  static int merge(TeraResult* result, TeraResult* inst_result);

  // Instant automaton paths minus the empty one; FM_NONE without automaton.
  Large get_num_items() const;
  // The instant string of item `item_id` (auto id item_id - firstItemId + 1).
  char* get_item_string(Large item_id, ZodAttach* at) const;
  // The first auto id recorded for a record; FM_NONE when none.
  Large get_first_auto_id(Large base_id) const { return baseToAuto.get_first(base_id); }
  Large get_first_base_id() const { return firstBaseId; }
  bool is_valid() const { return isValid; }

  // Hides the record ids below `base_id` from the auto-id lists; the
  // instant automaton's own id limit stays 0 (its ids are auto ids). 0.
  int set_from_limit(Large base_id);

  int snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

private:
  // The next auto id by compare-and-swap on the shared counter; FM_NONE
  // when the id space is used up.
  Large draw_auto_id();
  bool isValid = false;  // created or loaded completely
};

#endif
