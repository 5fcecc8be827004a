// The instant-update extension of one base field: the entries, records and
// distinct values (base ids) a served base takes while it is served, kept in
// the base's shared file map so that every process serving the base sees
// them.
//
// Ids continue those of the built field: records from `firstRecordId`,
// entries from `firstEntryId`, base ids from `firstBaseId`. The field's type
// word decides the structures:
//   record intervals (FIELD_ABSTRACTION): recordToEntry, entryToRecord;
//   ADVANCED: baseToEntry, entryToBase (multi-maps; equal strings share a
//     base id); BASIC: entryToAlias, aliasToEntry (a run of base ids per
//     entry, one per value);
//   ORIGINAL or NUMERIC strings, or an index whose method keeps no instant
//     extension of its own: the string index (string i is base id
//     firstBaseId + i);
//   an alias generator: the alias set, aliasArray, artificialAlias.
// Items join the map's chain in this order: string index, baseToEntry,
// entryToBase, entryToAlias, aliasToEntry, recordToEntry, entryToRecord,
// "BIDCN", "HDLSS", alias set, aliasArray, artificialAlias.
//
// Snapshot words: data-loaded flag, record limit, base-id count, then the
// words of baseToEntry, entryToBase, the string index, aliasArray and
// artificialAlias (those present).
//
// Ownership: the object owns its process-local parts (arrays, maps, index,
// alias set and generator, detector array); the shared items stay in the
// map. Lists and strings answered through a `ZodAttach*` belong to it.
//
// Threads and processes: one writer (`append_entry`) per base across all
// processes; any number of readers, each through its own object, bounded by
// the snapshot that object activated (live counts while none is active).
// Snapshot operations, the lexicographic walk and the sort-key cache of one
// object are used by one thread at a time.
//
// Failures: an object whose `create` or `load` failed stays unusable (every
// append answers -1). A map that cannot supply space makes `append_entry`
// answer -1; no count is raised for an element that was not written.
#ifndef DAST_INSTANT_FIELD_EXT_H
#define DAST_INSTANT_FIELD_EXT_H

#include "kernel/dast/dast_instant_ext.h"
#include "kernel/zod/zod_filemap_info.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_types.h"

class DastAliasGenerator;
class DastInstantIndex;
class InstantAliasSet;
class ZodInstMultiInfo;

// The shared base-id counter (12 bytes).
struct BaseIdCountShare : public SharedItem {
  Large maxBaseId;  // the highest base id handed out; firstBaseId - 1 at creation

  // The code of "BIDCN".
  static Large magic();
};

// The shared data-loaded flag (12 bytes).
struct HasDataLoadedShare : public SharedItem {
  unsigned char hasDataLoaded;  // 1 once a non-empty value was appended; never reset
  unsigned char unused[3];

  // The code of "HDLSS".
  static Large magic();
};

static_assert(sizeof(BaseIdCountShare) == 12, "base-id counter layout");
static_assert(sizeof(HasDataLoadedShare) == 12, "data-loaded flag layout");

class _DastInstantFieldExt : public DastInstantFieldExt {
public:
  // Elements per data block of the four id arrays.
  static constexpr Large ARRAY_BLOCK = 1024;

  // Process-local set-up only; nothing is mapped or written.
  _DastInstantFieldExt(ZodFileMapMem* mem, DastBaseField* field, Large num_records,
                       Large num_entries, Large num_base_ids, const TeraCollation* collation,
                       const AliasGenConfig* alias_config);
  ~_DastInstantFieldExt() override;
  _DastInstantFieldExt(const _DastInstantFieldExt&) = delete;
  _DastInstantFieldExt& operator=(const _DastInstantFieldExt&) = delete;

  // The registered maker: refuses (warned, null) a field whose alias
  // generator would need a string index it does not get, and a generator
  // configuration the factory cannot make.
  static DastInstantFieldExt* make(ZodFileMapMem* mem, DastBaseField* field, Large num_records,
                                   Large first_entry_id, Large first_base_id,
                                   TeraCollation* collation, const AliasGenConfig* alias_config);

  // ---- lifecycle (dast_instant_field_ext.cpp) ----
  // New map: the items in chain order; 0, or -1 (reported) when the map is
  // exhausted, leaving the object unusable.
  int create() override;
  // Existing map: attaches in the same order; 0, or -1 (reported).
  int load() override;
  bool is_usable() const { return usable; }

  int snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

  // Hides the instant records below `record_id` (and their entries and,
  // in a BASIC field, base ids); 0.
  int set_from_limit(Large record_id) override;
  // The new number of detectors; -1 when no room can be made.
  int add_detector(DastDetector* detector) override;
  // -1 failure (a null text is warned), 0 the record joined the previous
  // interval, 1 the values were stored. Requires: records arrive ascending,
  // without gaps, one call per record.
  int append_entry(Large record_id, const char* text, ZodReporter* rep) override;
  Large get_next_base_id() override;
  Large insert_new_entry(const char* text) override;
  int add_alias(Large entry, const char* alias, int penalty, ZodReporter* rep) override;

  // ---- counts and flags ----
  Large get_first_base_id() const override { return firstBaseId; }
  Large get_first_entry_id() const override { return firstEntryId; }
  Large get_first_record_id() const { return firstRecordId; }
  Large get_from_base_id_limit() const override { return fromBaseId; }
  Large get_from_entry_id() const { return fromEntryId; }
  Large get_from_record_id() const { return fromRecordId; }
  bool has_data_loaded() const override { return hasDataLoaded; }
  bool has_string_index() const override { return stringIndex != nullptr; }
  bool has_intervals() const { return recordToEntry != nullptr; }
  bool is_advanced() const { return entryToBase != nullptr; }
  Large get_num_base_ids() const override;
  Large get_num_entry_ids() const override;
  Large get_to_record_id() const override;
  Large get_num_record_ids() const override;

  // ---- lookups (dast_instant_field_lookup.cpp) ----
  Large get_base_id(const char* text) const override;
  Large get_entry_ids_size(Large base_id) const override;
  Large get_entry_ids(Large base_id, Large* buffer, Large max, bool* is_artificial) const override;
  Large get_entry_ids(Large base_id, const Large** ids, ZodAttach* at) const override;
  Large get_entry_by_base_id(Large base_id) const override;
  Large get_entry_by_record_id(Large record_id) const override;
  // With record intervals the entry's records; otherwise the entry is its
  // record. 0xFFFFFFFF for an entry below the first instant one.
  Large get_start_record_id(Large entry) const override;
  Large get_end_record_id(Large entry) const override;
  Large get_entry_id_ext(Large record_id, Large* from, Large* to,
                         const DastInfoMap* info_map) const override;
  Large get_first_base_id(Large entry) const override;
  Large get_base_ids(Large entry, const Large** ids, ZodAttach* at, Large* usable,
                     Large num_usable, bool no_artificial) const override;
  Large get_base_ids_size(Large entry, bool no_artificial) const override;
  Large get_alias(Large base_id, const Large** ids, ZodAttach* at) const override;
  const char* get_string(Large base_id, ZodAttach* at) const override;
  const char* get_entry_string(Large entry, ZodAttach* at) const override;
  int scan(TeraScanGraph* graph) const override;
  VInt limit_query_string(LimitsContainer* limits, const LimitStruct* main) override;
  VInt limit_query_method(LimitsContainer* limits, const LimitStruct* main) override;

  // ---- sort order ----
  Huge get_sort_key_from_main_bid(Large base_id) const override;
  Huge get_lexicographic_sort_key(Large base_id) const override;
  Large get_main_index_pos(Large base_id) const override;
  VInt get_first_base_id_ext(Large* pos) const override;
  VInt get_next_base_id_ext(Large* pos) const override;

private:
  // Steps of append_entry.
  int insert_basic(Large entry, const char* value, bool first_value, Large* first_base,
                   ZodReporter* rep);
  int insert_advanced(Large entry, const char* value, ZodReporter* rep);
  int add_generated_aliases(Large entry, const char* value, ZodReporter* rep);
  // Hand a new non-empty value to the method (when the field indexes) and
  // to the detectors; refusals are warned, never failures. `kind` is
  // "Entry" or "Alias".
  void notify_method(Large base_id, const char* value, const char* kind, ZodReporter* rep);
  void notify_detectors(Large base_id, const char* value, ZodReporter* rep);
  // Appends `text` to the string index under the next base id; FM_NONE on
  // failure (nothing reserved).
  Large store_string(const char* text, Large main_pos);
  // The record limit the map holds now.
  Large live_record_limit() const;
  void trace(const char* operation) const;
  const char* field_name() const;

  DastBaseField* baseField;  // not owned
  Large firstRecordId;
  Large firstEntryId;
  Large firstBaseId;
  Large fromRecordId;
  Large fromEntryId;
  Large fromBaseId;
  Large toRecordId;  // FM_NONE while no snapshot is active
  Large numBaseIds;  // FM_NONE while no snapshot is active
  bool hasDataLoaded;
  ZodFileMapMem* mapMem;  // not owned
  DastInstantIndex* stringIndex;
  ZodInstMultiInfo* baseToEntry;  // base id -> instant entries (key offset 0)
  ZodInstMultiInfo* entryToBase;  // entry -> base ids (key offset firstEntryId)
  InstLargeArray* entryToAlias;   // BASIC: entry -> its first base id
  InstLargeArray* aliasToEntry;   // BASIC: base id -> entry
  InstLargeArray* recordToEntry;  // intervals: record -> entry
  InstLargeArray* entryToRecord;  // intervals: entry -> first record; one more than entries
  volatile BaseIdCountShare* sharedItem;
  volatile HasDataLoadedShare* sharedDataLoad;
  DastDetector** detectArr;  // the array is owned, the detectors are not
  int numDetects;
  DastAliasGenerator* aliasGenerator;
  InstantAliasSet* aliasSet;
  ZodInstMultiInfo* aliasArray;       // raw alias base id -> (artificial id, penalty) pairs
  ZodInstMultiInfo* artificialAlias;  // entry -> artificial alias base ids
  const TeraCollation* collationRef;  // not owned; the fallback "ascii" when none was given
  bool usable;                        // create or load succeeded
};

#endif
