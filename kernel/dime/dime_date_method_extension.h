// DimeDateMethodExt: the instant-update side of the DATE method. Dates of
// records added while a base is served go into the field's shared file map:
// every distinct date value becomes an item (`valueStorage`), every added
// record is noted under its item (`hitList`) and, when the field keeps the
// record-to-entry mapping, its item under the record (`revList`); the raw
// texts go into an instant automaton for string recall.
//
// Ids: item numbers continue the method's entries (`firstItemId` + index in
// `valueStorage`); record ids start at `firstBaseId`. The automaton's
// external ids are record ids, so its candidates need no resolution.
//
// Shared items, created and attached in this order: the value array
// ("ARRAR"/"ARRAI", 1,024 values per block, -1 where unset), `hitList`,
// `revList` (only with the record-to-entry mapping), the automaton's items
// (only with string recall). Snapshot words: the value count, then the
// automaton's, `hitList`'s and `revList`'s.
//
// Ownership: the method owns its extension; the extension owns `revList`,
// the automaton and its local caches, never the map. Candidate texts and
// arrays answered through a `ZodAttach` belong to it.
//
// Threads and processes: one writer per base appends (`append_item`,
// `add_hit`, `append_string`) holding the base's writer lock. Readers in any
// process recall through their own extension object within the snapshot
// they activated; one thread at a time changes an object's snapshot, and
// the lookups are const, so several threads may recall under one snapshot.
#ifndef DIME_DATE_METHOD_EXTENSION_H
#define DIME_DATE_METHOD_EXTENSION_H

#include <memory>
#include <unordered_map>

#include "kernel/tera/tera_auto_instant.h"
#include "kernel/zod/zod_filemap_array.h"
#include "kernel/zod/zod_instant_info.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_types.h"

class DimeDateRecallOptions;
class TeraMap;
class TeraResult;
class ZodAttach;
class ZodFileMapMem;
class ZodReporter;

class DimeDateMethodExt : public ZodSnapshotInterface {
public:
  // Values per data block of the value array.
  static constexpr Large BLOCK_SIZE = 1024;
  // `valueLimitTo` while no snapshot is active.
  static constexpr unsigned NO_LIMIT = 0xFFFFFFFFu;

  ZodFileMapArray<int> valueStorage;              // item index -> date value
  std::unique_ptr<TeraAutoInstant> instantAuto;   // raw texts; null without string recall
  ZodInstMultiInfo hitList;                       // item number -> record ids
  std::unique_ptr<ZodInstMultiInfo> revList;      // record id -> item number; null without
  const unsigned firstItemId;                     // the method's entry count
  const unsigned firstBaseId;                     // first record id of the extension
  unsigned valueLimitTo = NO_LIMIT;               // values the active snapshot counts

  // Nothing is written or attached yet: `create` on a new map, `load` on an
  // existing one, with the same arguments on both sides. `string_map` is
  // the method's string automaton map (copied by the automaton).
  DimeDateMethodExt(ZodFileMapMem* mem, Large first_item, Large first_base, bool has_reverse,
                    bool has_strings, const TeraMap* string_map);
  ~DimeDateMethodExt() override;
  DimeDateMethodExt(const DimeDateMethodExt&) = delete;
  DimeDateMethodExt& operator=(const DimeDateMethodExt&) = delete;

  // 0, or -1 (reported) on the first failure; the extension then refuses
  // every append.
  int create();
  int load();
  bool is_valid() const { return isValid; }

  // ---- writer ----
  // The item number of `value`: an equal stored value's, else a new one;
  // FM_NONE (reported) when the map refuses the append.
  Large append_item(int value);
  // Notes `base_id` under `item` (and `item` under `base_id`); 0, or -1.
  int add_hit(Large base_id, Large item);
  // Adds the raw text to the automaton under `base_id`; 0 (also without
  // automaton or for an empty text), or -1 when the automaton refuses it.
  int append_string(Large base_id, const char* text);
  // Hides the record ids below `base_id` (rebuilt into the base); 0.
  int set_from_limit(Large base_id);

  // ---- readers ----
  // Values visible: the snapshot's count, else the stored count.
  Large get_num_items() const;
  // The record's date; -1 without `revList`, item, or beyond the snapshot.
  int get_date(Large base_id) const;
  // The record's value cell, or null (no `revList`, no item, item beyond
  // the snapshot or the stored count).
  const volatile int* show(Large base_id) const;
  // The value cell of an item number; null beyond the stored count.
  const volatile int* get_item(Large item) const;
  // 1 with the record's first item in a one-element array of `at`, else 0.
  int get_items(Large base_id, Large** items, ZodAttach* at) const;
  Large get_first_base_id() const { return firstBaseId; }
  bool has_reverse() const { return revList != nullptr; }
  bool has_strings() const { return instantAuto != nullptr; }

  // Candidates of the visible items (records carried as ids); each 0, or
  // -1 when the result refused an addition. `format` is a date format of
  // the method.
  int exact_query(int value, int format, TeraResult* result) const;
  // The items whose value is one of `values` (ascending, distinct): one
  // walk over the items for all of them.
  int exact_values(const int* values, int count, int format, TeraResult* result) const;
  int approx_query(int value, int format, int minimum, int penalty, TeraResult* result,
                   const DimeDateRecallOptions* options) const;
  // Bounds in either order; `penalty` as for approx_query (a relative
  // expression's range carries its phrase's penalty).
  int range_query(int start, int end, int format, int minimum, TeraResult* result,
                  const DimeDateRecallOptions* options, int penalty = 0) const;
  // Adds the records of item `firstItemId` + `index` at `quality` with
  // `value` printed; 0 also when the result drops the quality or the item
  // has no visible record.
  int add_cand(int value, Large index, int quality, int format, TeraResult* result) const;
  // The automaton's exact recall merged by string into `result`; 0 or -1.
  int exact_string(const char* query, TeraResult* result) const;
  // The automaton's recall of `result`'s query into `result`; 0, or -1
  // without automaton or on failure (reported).
  int auto_recall(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model, int options,
                  int max_edit, int alias_penalty, ZodReporter* rep, int weight) const;
  // Moves every candidate of `other` into `result` at its group's quality;
  // -1 without `result`, 0 without `other`.
  static int merge(TeraResult* result, TeraResult* other);

  int snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

private:
  // The visible item of a record; FM_NONE without.
  Large item_of(Large base_id) const;
  // Values a walk may read: the visible count, bounded by the blocks held.
  Large visible_items() const;
  // Rates every visible item by its distance to [start, end] (0 inside).
  int rate_items(int start, int end, int format, int minimum, int penalty, TeraResult* result,
                 const DimeDateRecallOptions* options) const;

  bool isValid = false;  // created or loaded completely
  // The writer's index of the stored values (value -> index), learnt up to
  // `knownCount`; readers never touch it.
  std::unordered_map<int, Large> knownValues;
  Large knownCount = 0;
};

#endif
