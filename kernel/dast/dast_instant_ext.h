// The instant-update extensions of a served base and of its fields, as far
// as the base model reaches them: a base or field holds one (or none), drives
// its lifecycle and snapshots, hands it new values and asks it for the ids,
// entries, strings and sort positions that instant additions bring. The
// extensions themselves live in shared file maps and are made by the
// instant-update layer; until it exists, no base or field holds one (tests
// plug in their own).
//
// Ownership: the base or field that holds an extension deletes it.
// Threads: one writer, any number of readers through snapshots.
#ifndef DAST_INSTANT_EXT_H
#define DAST_INSTANT_EXT_H

#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_types.h"

class ZodAttach;
class ZodReporter;
class DastInfoList;
class DastInfoMap;
class DastDetector;
class TeraScanGraph;
class TeraCollation;
class AliasGenConfig;
class DastBaseField;
class ZodFileMapMem;
class DastInstantFieldExt;

// Makes the extension of `field` over the base's file map: record ids from
// `num_records`, entry and base ids from the ones given. Registered by the
// instant-update layer (DastInstantFieldExt::set_maker); null on failure.
typedef DastInstantFieldExt* DastInstantFieldExtMaker(ZodFileMapMem* mem, DastBaseField* field,
                                                      Large num_records, Large first_entry_id,
                                                      Large first_base_id,
                                                      TeraCollation* collation,
                                                      const AliasGenConfig* alias_config);

class LimitsContainer;
struct LimitStruct;

// The record-level part of a base's instant-update extension: record ids
// reserved for new records, the journal of update blocks and the deleted
// records, all kept in the base's file map; plus the limits a reader sets
// (a snapshot, the from limit of a block id). The writer operations and
// limits default to failing answers, so a stand-in need only give the record
// limit and the deletion set; `dast_make_instant_base_ext` (in
// dast_instant_base_ext.h) makes the real one.
class DastInstantBaseExt : public ZodSnapshotInterface {
public:
  ~DastInstantBaseExt() override = default;
  // The highest record id including instant additions (of the active
  // snapshot, if any).
  virtual Large get_max_record_id() const = 0;
  // The records deleted by instant update in the current snapshot, plus the
  // instant records hidden below the from limit; owned by `at`.
  virtual DastInfoList* make_delset(ZodAttach* at) = 0;

  // ---- shared items ----
  // Creates (new map) or attaches (existing map) the shared items in chain
  // order; 0, or -1 (reported) when the map cannot supply them or does not
  // hold them.
  virtual int create() { return -1; }
  virtual int load() { return -1; }

  // ---- writer (one per base at a time, except record ids) ----
  // Reserves the next record id by compare-and-swap (distinct across
  // processes); 0xFFFFFFFF when none can be had.
  virtual Large get_next_record_id() { return 0xFFFFFFFFu; }
  // The deletion count: the delete id the next deletion gets.
  virtual Large get_next_delete_id() const { return 0; }
  // Notes the first record id and deletion number of block `block_id`; the
  // journal index, -1 (reported) for a block id below the last one's or an
  // exhausted map.
  virtual VInt update_journal(Huge /*block_id*/, Large /*record_id*/, Large /*delete_id*/) {
    return -1;
  }
  // Records the deletion of a record; its delete id, -1 (reported, nothing
  // recorded) when the map cannot supply space.
  virtual VInt append_deletion(Large /*record_id*/) { return -1; }
  // Whether the record was ever deleted, whatever snapshot is active.
  virtual bool has_deletion(Large /*record_id*/) const { return false; }

  // ---- limits ----
  // Instant records visible: from the from limit up to the record limit.
  virtual Large get_num_records() const { return 0; }
  // The first record id of block `block_id` or a later one; 0xFFFFFFFF for
  // block id 0 or none.
  virtual Large get_from_record_id(Huge /*block_id*/) const { return 0xFFFFFFFFu; }
  // The block id of the journal entry covering the record; 4294967295 when
  // none does.
  virtual Huge get_block_id(Large /*record_id*/) const { return 0xFFFFFFFFll; }
  // Hides the instant records of blocks older than `block_id`; the new from
  // record id.
  virtual Large set_from_limit(Huge /*block_id*/) { return 0xFFFFFFFFu; }

  // ---- snapshot words (none for a stand-in) ----
  int snapshot_len() const override { return 0; }
  int create_snapshot(SnapshotIter* /*iter*/) const override { return 0; }
  int activate_snapshot(SnapshotIter* /*iter*/) override { return 0; }
  int release_snapshot() override { return 0; }
  int clean_snapshot(SnapshotIter* /*iter*/) override { return 0; }

  // ---- published snapshots (an extension that publishes none keeps the defaults) ----
  // The newest published snapshot with one reference taken for the caller;
  // null when the extension publishes none.
  virtual Snapshot* get_snapshot() { return nullptr; }
  // One more reference on `snapshot` (not null); the snapshot.
  virtual Snapshot* ref_snapshot(Snapshot* snapshot) {
    snapshot->incr_ref_count();
    return snapshot;
  }
  // One reference less on `snapshot` (not null); the last one frees it. The
  // references left.
  virtual int unref_snapshot(Snapshot* snapshot) {
    int left = snapshot->decr_ref_count();
    if (left <= 0) delete snapshot;
    return left;
  }
  // Makes the base's readers see `snapshot` (null: the newest state) up to
  // block `to_block`, with the extension enabled or not. 0, negative on
  // failure.
  virtual int activate_snapshot(bool /*enabled*/, Snapshot* /*snapshot*/, Huge /*to_block*/) {
    return 0;
  }
};

// Entry and base ids continue those of the built field. Lookups answer
// 0xFFFFFFFF (as Large) or -1 where the field extension has no answer.
class DastInstantFieldExt : public ZodSnapshotInterface {
public:
  ~DastInstantFieldExt() override = default;

  // The process-wide maker the fields use (null until one is registered,
  // normally by a static initialiser at library load); answers the one
  // registered before.
  static DastInstantFieldExtMaker* set_maker(DastInstantFieldExtMaker* maker);
  static DastInstantFieldExtMaker* get_maker();

  // ---- lifecycle ----
  virtual int create() = 0;
  virtual int load() = 0;
  virtual int set_from_limit(Large record_id) = 0;
  virtual int add_detector(DastDetector* detector) = 0;
  virtual int append_entry(Large record_id, const char* text, ZodReporter* rep) = 0;

  // ---- counts and flags ----
  virtual Large get_first_base_id() const = 0;
  virtual Large get_from_base_id_limit() const = 0;
  virtual bool has_data_loaded() const = 0;
  virtual bool has_string_index() const = 0;
  virtual Large get_num_base_ids() const = 0;
  virtual Large get_num_entry_ids() const = 0;

  // ---- lookups ----
  virtual Large get_base_id(const char* text) const = 0;
  virtual Large get_entry_ids_size(Large base_id) const = 0;
  // Copies at most `max` entry ids; their number, 0xFFFFFFFF without lists.
  virtual Large get_entry_ids(Large base_id, Large* buffer, Large max,
                              bool* is_artificial) const = 0;
  virtual Large get_entry_ids(Large base_id, const Large** ids, ZodAttach* at) const = 0;
  virtual Large get_entry_by_base_id(Large base_id) const = 0;
  virtual Large get_start_record_id(Large entry) const = 0;
  // The record after the entry's last.
  virtual Large get_end_record_id(Large entry) const = 0;
  // The entry of a record, main or instant, with its record range.
  virtual Large get_entry_id_ext(Large record_id, Large* from, Large* to,
                                 const DastInfoMap* info_map) const = 0;
  virtual Large get_first_base_id(Large entry) const = 0;
  virtual const char* get_string(Large base_id, ZodAttach* at) const = 0;
  // Adds the instant entries matching each result's query to the graph.
  virtual int scan(TeraScanGraph* graph) const = 0;
  // The base ids of an instant entry: in `usable` (at most `num_usable`)
  // when given, else in `at`; their number, 0xFFFFFFFF without an answer.
  virtual Large get_base_ids(Large /*entry*/, const Large** ids, ZodAttach* /*at*/,
                             Large* /*usable*/, Large /*num_usable*/,
                             bool /*no_artificial*/) const {
    *ids = nullptr;
    return 0xFFFFFFFFu;
  }
  // The aliases added under a base id: pairs (alias base id, penalty) as
  // consecutive values in `at`; the number of values (twice the pairs), 0
  // without aliases. A penalty is 16 bits wide, bit 0x8000 marking an
  // anti-alias.
  virtual Large get_alias(Large /*base_id*/, const Large** ids, ZodAttach* /*at*/) const {
    *ids = nullptr;
    return 0;
  }
  // One more limit per instant base id inside `main`; the number added, -1
  // on failure. By the extension's string index, or by the method's strings.
  virtual VInt limit_query_string(LimitsContainer* /*limits*/, const LimitStruct* /*main*/) {
    return 0;
  }
  virtual VInt limit_query_method(LimitsContainer* /*limits*/, const LimitStruct* /*main*/) {
    return 0;
  }

  // ---- writer and entry lookups (defaults: no answer) ----
  // The first instant entry id.
  virtual Large get_first_entry_id() const { return 0xFFFFFFFFu; }
  // The record after the last instant record, read live.
  virtual Large get_to_record_id() const { return 0xFFFFFFFFu; }
  // The same as of the active snapshot.
  virtual Large get_num_record_ids() const { return get_to_record_id(); }
  // The entry of an instant record of a field with record intervals.
  virtual Large get_entry_by_record_id(Large /*record_id*/) const { return 0xFFFFFFFFu; }
  // The number of base ids get_base_ids answers without a caller's buffer.
  virtual Large get_base_ids_size(Large /*entry*/, bool /*no_artificial*/) const { return 0; }
  // An instant entry's values joined with '|', owned by `at`; null when
  // unknown.
  virtual const char* get_entry_string(Large /*entry*/, ZodAttach* /*at*/) const {
    return nullptr;
  }
  // Reserves the next base id; 0xFFFFFFFF when none can be handed out.
  virtual Large get_next_base_id() { return 0xFFFFFFFFu; }
  // Reserves a base id for a new string and stores the string; 0xFFFFFFFF
  // on failure.
  virtual Large insert_new_entry(const char* /*text*/) { return 0xFFFFFFFFu; }
  // Links a generated alias (text, penalty) to an instant entry; 0, or -1.
  virtual int add_alias(Large /*entry*/, const char* /*alias*/, int /*penalty*/,
                        ZodReporter* /*rep*/) {
    return -1;
  }

  // ---- sort order ----
  // Sort keys of consecutive main base ids lie this far apart.
  static constexpr Large SORT_KEY_BUCKET = 64;
  virtual Large get_sort_key_bucket_size() const { return SORT_KEY_BUCKET; }
  // The main base id shifted left by 6, so instant values fit in between.
  virtual Huge get_sort_key_from_main_bid(Large base_id) const = 0;
  virtual Huge get_lexicographic_sort_key(Large base_id) const = 0;
  virtual Large get_main_index_pos(Large base_id) const = 0;
  // Instant base ids in sort order with their main-index positions; -1 at the end.
  virtual VInt get_first_base_id_ext(Large* pos) const = 0;
  virtual VInt get_next_base_id_ext(Large* pos) const = 0;
};

#endif
