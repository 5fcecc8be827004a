// DimeStreetMethodExt: the instant-update side of the street method. Streets
// added while a base is served go into the base's shared file map: their full
// names, their stems (those new to the base also into a stem automaton of its
// own, with the abbreviations as alias stems), the affix and stem of every
// record, and per stem the records that carry it. Recall scans the instant
// stems beside the built ones and resolves both through one stem-to-records
// relation: the built lists followed by the instant ones.
//
// Ids continue where the built method's end: record (base) ids from the first
// instant base id, stem ids from the built method's number of stems. Stem ids
// of the built method stay valid here: a new record whose stem the method
// knows is appended to that stem's list.
//
// File-map items, in creation and load order: stemAuto, stringStore,
// stemStrings, affixByBaseId, baseIdByStem, stemByBaseId. Snapshot words:
// stemAuto, stringStore, stemStrings, baseIdByStem, in this order. The two int
// arrays take no part in snapshots: a reader reaches a record only through
// structures its snapshot limits.
//
// Ownership: the method owns its extension, the extension its six parts; the
// file map belongs to the base and must outlive the extension. Strings
// answered through a `ZodAttach` belong to it.
//
// Threads and processes: one writer appends (in the open view: no snapshot
// active on this object) while readers in any process read through their
// own objects over the same map. An object's snapshot is changed by one
// thread at a time, and its searches run under that one view; scans need an
// active snapshot.
#ifndef DIME_STREET_METHOD_EXTENSION_H
#define DIME_STREET_METHOD_EXTENSION_H

#include <cstdint>

#include "kernel/tera/tera_auto_instant.h"
#include "kernel/tera/tera_scan_split.h"
#include "kernel/tera/tera_synonym.h"
#include "kernel/zod/zod_filemap_array.h"
#include "kernel/zod/zod_instant_index.h"
#include "kernel/zod/zod_instant_info.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_types.h"

class TeraMap;
class TeraScanGraph;
class ZodAttach;
class ZodFileMapMem;
class ZodIdMap;

// What the method hands the extension for one street.
struct StreetItem {
  const char* streetName = nullptr;
  const char* stemString = nullptr;   // null: none
  const char* affixString = nullptr;  // null: none
  uint32_t stemId = 0xFFFFFFFFU;      // all ones: not yet known
  uint32_t affixId = 0xFFFFFFFFU;     // all ones: no affix
};

// 32-bit values in blocks of 1,024, -1 where unset; root "ARRAR", type "ARRAI".
typedef ZodFileMapArray<int> InstIntArray;

class DimeStreetMethodExt : public ZodSnapshotInterface {
public:
  static constexpr Large INT_BLOCK_SIZE = 1024;

  TeraAutoInstant stemAuto;      // instant stems; info = stem id; with alias pairs
  ZodInstantIndex stringStore;   // full names by base id, from firstBaseId
  ZodInstantIndex stemStrings;   // stems by stem id, from the first instant stem id
  InstIntArray affixByBaseId;    // index base id - firstBaseId
  ZodInstMultiInfo baseIdByStem; // stem id (built or instant) -> instant base ids
  InstIntArray stemByBaseId;     // index base id - firstBaseId
  const Large firstBaseId;

  // The parts over `mem`; nothing is created or attached yet. The stem
  // automaton uses `auto_map` (copied; null: identity), with back automaton
  // and without phonetics.
  DimeStreetMethodExt(ZodFileMapMem* mem, Large first_base_id, Large first_stem_id, const TeraMap* auto_map);
  ~DimeStreetMethodExt() override;
  DimeStreetMethodExt(const DimeStreetMethodExt&) = delete;
  DimeStreetMethodExt& operator=(const DimeStreetMethodExt&) = delete;

  // A new map: the parts' items in the order above; 0, or -1 (reported)
  // when the map cannot supply them.
  int create();
  // An existing map: attaches the items in the same order; 0, or -1 after
  // reporting the first part that failed.
  int load();

  // ---- writer (open view)
  // Takes the street `base_id`: gaps in the name store are filled with empty
  // names, a stem not known yet is appended (and `item->stemId` set), then
  // the affix, the stem's list and the record's stem. 0, or -1 (reported) on
  // the first step the map refuses; later steps are not taken, so no later
  // count is raised. A base id below the next free one is refused unless it
  // already holds this name (a retry after a failure).
  int append_item(StreetItem* item, Large base_id);
  // Appends `stem` to the stem strings and the automaton; its new stem id,
  // or FM_NONE (reported).
  Large append_stem(const char* stem);
  // Makes `alias` an alias stem of `stem` both ways with `penalty`; a new
  // alias is appended as a stem first. Nothing for equal strings. 0, or -1.
  int add_stem_alias(const char* stem, const char* alias, int penalty);

  // ---- lookups
  char* get_street_string(Large base_id, ZodAttach* at) const;
  char* get_street_string_copy(Large base_id, ZodAttach* at) const;
  char* get_stem_string(Large stem_id, ZodAttach* at) const;
  // The record's stem or affix id; -1 for a record never appended.
  int get_stem_id(Large base_id) const;
  int get_affix_id(Large base_id) const;
  // The first stem id of `stem` in the open view; FM_NONE when unknown.
  Large get_stem_id(const char* stem) const;
  // The instant aliases of a stem, in `at`.
  TeraAliasList get_alias_list(Large stem_id, ZodAttach* at) const;

  // ---- recall (needs an active snapshot)
  // Scans the instant stems over the caller's split into `stem_graph`; 0,
  // or -1 (reported).
  int scan_stems(TeraScanGraph* stem_graph, const TeraSplitResult* split_res, int max_edit, bool detect,
                 bool complete) const;
  // Stem hits to record ids: the built lists `main_info`, then the instant
  // ones. 0, or -1 (reported).
  int resolve_stem_graph(TeraScanGraph* graph, const ZodIdMap* main_info) const;

  // Hides the instant records below `base_id` from the stem lists (the
  // rebuilt base holds them); 0.
  int set_from_limit(Large base_id);

  int snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

private:
  // The next base id the name store hands out (open view).
  Large next_base_id() const { return stringStore.get_offset() + stringStore.get_size(); }
  // Index of a base id in the int arrays; FM_NONE below firstBaseId.
  Large array_index(Large base_id) const;

  const TeraMap* wordMap;  // the method's map (not owned): stems' tokens
};

#endif
