// DimeEditMethodExt: the instant-update extension of the field methods EDIT
// and NUMBER. Records added to a served base bring new field strings; the
// extension keeps them in the field's shared file map so that every process
// serving the base sees them. A string the static dictionary lacks goes into
// an instant edit-distance dictionary (TeraInstEdit), whose entry numbers
// continue those of the static dictionary; every added record is noted under
// the entry (static or instant) that holds its string, and, when the field
// keeps its strings in the index, the record's entry is noted as well.
//
// Shared items, created by `create` on a new map and attached by `load` in
// the same order: the instant dictionary's items, the entry-to-records lists
// (value items "ARRAM", per-key starts "ARRAL"), then, only with the
// record-to-entry array, that array's root ("ARRAR" / "ARRAL").
//
// Snapshot record: the instant dictionary's words, then the two words of the
// entry-to-records lists (visible value count, visible key count). The
// record-to-entry array has no snapshot: only callers that already know a
// record look it up.
//
// Ownership: the method owns the extension. The map must outlive it; the
// phonetic transformation is the method's and must outlive it too. Texts
// answered go to the caller's owner.
//
// Threads and processes: one writer appends (`append_item`, `add_hit`);
// readers in any thread or process recall through the snapshot they
// activated. Snapshot operations and recalls on one object are serialised by
// its owner (the limits are members of this object).
#ifndef DIME_EDIT_METHOD_EXTENSION_H
#define DIME_EDIT_METHOD_EXTENSION_H

#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_instant_edit.h"
#include "kernel/zod/zod_filemap_info.h"
#include "kernel/zod/zod_instant_info.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_types.h"

class TeraMap;
class TeraResult;
class TeraScanGraph;
class TeraTransform;
class ZodAttach;
class ZodFileMapMem;
class ZodReporter;

class DimeEditMethodExt : public ZodSnapshotInterface {
public:
  // Elements per data block of the record-to-entry array.
  static constexpr Large REV_BLOCK_SIZE = 1024;

  // Nothing is mapped or written until `create` or `load`. `num_items`: the
  // static dictionary's entry count (first instant entry number);
  // `num_infos`: the first record id of the extension. Both sides of a map
  // must pass the same `has_reverse` so that the item chains match.
  DimeEditMethodExt(ZodFileMapMem* mem, Large num_items, Large num_infos, bool has_reverse,
                    const TeraMap* edit_map, const TeraTransform* phone_trans);
  ~DimeEditMethodExt() override;
  DimeEditMethodExt(const DimeEditMethodExt&) = delete;
  DimeEditMethodExt& operator=(const DimeEditMethodExt&) = delete;

  // New map: creates the items in their fixed order; 0, or -1 (reported)
  // when the map is exhausted.
  int create();
  // Existing map: attaches them in the same order; 0, or -1 after a
  // `zod_error` line naming the first failing part.
  int load();

  // Recall and scan of the instant dictionary, with the caller's options
  // (TeraEval::DONT_RESOLVE leaves entry numbers for `resolve_ext`).
  int recall(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model, int options,
             int orig_weight, ZodReporter* rep) const;
  int scan(TeraScanGraph* graph, TeraEval::Model model, int options, TeraSplitResult* split,
           int orig_weight) const;

  // Finds or adds `item_str` in the instant dictionary and notes the record
  // under its entry (writer only). `base_id`, or FM_NONE when the text has
  // no token or the map is exhausted; after a failure the entry-to-records
  // lists do not name the record.
  Large append_item(Large base_id, const char* item_str);
  // Notes record `base_id` under entry `method_id` (writer only); 0, or -1
  // when the map is exhausted or an id is FM_NONE (nothing noted then).
  int add_hit(Large base_id, Large method_id);
  // The entry noted for a record; FM_NONE without the record-to-entry array
  // or for a record never noted.
  Large get_item(Large base_id) const;
  // The text of an instant entry, owned by `at`.
  const char* get_entry(Large method_id, ZodAttach* at) const;

  Large get_first_base_id() const { return firstBaseId; }
  Large get_first_method_id() const { return firstMethodId; }
  const ZodInstMultiInfo* get_info_handle() const { return &infoHandle; }
  bool has_reverse() const { return revList != nullptr; }

  // Hides the records below `base_id` in the entry-to-records lists (the
  // rebuilt base they are read with holds them already); the new limit.
  int set_from_limit(Large base_id);

  int snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

private:
  TeraInstEdit instEdit;        // entry numbers from firstMethodId on
  ZodInstMultiInfo infoHandle;  // entry number -> record ids, in the order added
  InstLargeArray* revList;      // record id -> entry number; owned; null without reverse
  const Large firstMethodId;
  const Large firstBaseId;
};

#endif
