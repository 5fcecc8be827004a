// DastBaseField: one field of a record base: its name and type word, its
// field method, the id maps between records, entries and distinct values
// (base ids), its strings, aliases, record intervals and instant extension.
//
// Ids: record ids count from 1; an entry is a run of equal records in a
// field with record intervals (its info map translates), else the record
// itself; a base id numbers a distinct value, generated aliases after the
// values.
//
// Ownership: the field owns its method, maps, string storage, alias readers,
// generator configuration and `mapFile`, and holds one reference of its info
// map. Name and collation point into the mapping when the section was read
// from a mapped file (`isMapped`), else they are the field's own copies. A
// copy made by `copy` shares every part with the original and must be marked
// `isDestroyed` by its owner; it then releases only its own generator
// configuration and its own info-map reference.
//
// Threads: built, configured and read by one thread; a finished field may be
// read by any number of threads through its const operations.
#ifndef DAST_BASE_FIELD_H
#define DAST_BASE_FIELD_H

#include <atomic>

#include "kernel/dast/dast_base_recall.h"
#include "kernel/dast/dast_base_stats.h"
#include "kernel/dast/dast_base_types.h"
#include "kernel/dast/dast_field_limits.h"
#include "kernel/zod/zod_types.h"

class ZodAttach;
class ZodBits;
class ZodFile;
class ZodFlags;
class ZodIdMap;
class ZodReporter;
class TeraAliasMap;
class TeraAliasReader;
class AliasGenConfig;
class DastBaseMethod;
class DastInfoMap;
class DastInstantFieldExt;
class DastStringStorage;
class DastAliasGenerator;
class AliasSet;
class FieldWriter;
class ZodBSInterface;
class DastInfoIterator;
class DastInfoList;
class DastInfoListCache;
class DastResolveAhead;
class TeraResult;
class TeraScanGraph;
struct SortKey;
class ZodCompareFunction;
class ContextSorter;
class AbstractionsMapping;
class DastContextMap;
class DastDetector;
class DastQualityCache;
class ZodTimer;
class AliasCollector;
class TeraCand;
struct DastCacheElement;
template <class V> class AVLMap;
// The base-id quality tree of one resolution (dast_quality_cache.h).
typedef AVLMap<DastCacheElement> DastBaseIdTree;
class DastFlexCache;
class DastFlexHits;
class DastRecordBaseIds;
class HitList;
class CountIterator;
class TeraAmortizedQuery;
class TeraQuery;

class DastBaseField : public DastBaseFieldRecall {
public:
  // Save flags of the field section.
  enum SaveBit {
    BASE_METHOD = 1,
    ALIAS_ARRAY = 2,
    ALIAS_BITS = 4,
    COMP_ALIAS = 8,
    BASE_TO_REC = 16,
    REC_TO_BASE = 32,
    STRING_STORAGE = 64,
    INFO_MAP = 128,
    REVERSE_ALIAS = 256,
    INTERVAL_IN_BASE = 512,  // reserved, never set
    ALIAS_GEN_NEW = 1024,
    HAS_HIDDEN_ALIAS = 2048,
    HAS_ALIAS_GEN = 4096,
  };

  char* fieldName;
  int partialFreq;
  int fieldType;
  char* collationName;
  Large numEntryIDs;             // one more than the highest entry id
  Large numBaseIDs;              // values without generated aliases
  Large allBaseIDs;              // all base ids, aliases included
  TeraAliasReader* globalAlias;
  TeraAliasReader* antiAlias;
  AliasGenConfig* aliasGenerator;
  ZodFlags* aliasBits;           // basic: entries with further values
  ZodBits* compAliasArray;       // basic: owner entry of alias base id numEntryIDs + i
  ZodIdMap* baseToEntry;         // base id -> sorted entry ids ([0]: frequent value)
  ZodIdMap* entryToBase;         // entry id -> base ids
  TeraAliasMap* aliasMap;        // base id -> (alias base id, penalty)
  TeraAliasMap* reverseAliasMap; // alias base id -> (base id, penalty)
  ZodIdMap* artificialAlias;     // base id -> generated alias base ids
  DastStringStorage* stringStorage;
  DastInfoMap* infoMap;
  DastBaseMethod* baseMethod;
  ZodFile* mapFile;              // the method's mapped file
  bool isMapped;
  bool isDestroyed;
  bool instExtEnabled;
  DastInstantFieldExt* instFieldExt;

  DastBaseField();
  // Shares every part of `orig` (see `copy`).
  explicit DastBaseField(const DastBaseField* orig);
  ~DastBaseField() override;

  // ---- configuration ----
  // Takes over the parts of `orig` (shared, one more info-map reference);
  // only the generator configuration is copied.
  void copy(const DastBaseField* orig);
  // A copy of `name` for a field without a name; -1 when it has one.
  int set_name(const char* name);
  // Kept only by advanced fields; null clears. 0.
  int set_collation(const char* name);
  void set_type(int type) { fieldType = type; }
  // The partial frequency kept (0 without FIELD_PARTIAL or for pf <= 0).
  int set_partial_freq(int pf);
  // The field owns the reader from then on (the old one is deleted).
  TeraAliasReader* set_global_alias(TeraAliasReader* reader);
  TeraAliasReader* set_anti_alias(TeraAliasReader* reader);
  // A new generator configuration with copies of the texts; generic unless
  // `type` is "scripting". 0.
  int set_alias_gen(const char* type, const char* name, const char* options,
                    const char* configure_cmd, const char* generate_cmd);
  // -2 for null; a field without a method takes it (0); else -1 for another
  // magic code or what the own method's reconfigure answers.
  int reconfigure(DastBaseMethod* method);
  // 1 when a method was deleted, else 0.
  int delete_method();
  int print(ZodReporter* rep) const;

  // ---- info maps ----
  // Without a map: takes `map` (one reference), sets FIELD_FOREIGN_INTERVAL,
  // 1. With one: chains the two, 0 (-1 when chaining fails).
  int expand_intervals(DastInfoMap* map);
  // -1 when the field has a map; else takes `map` (one reference), 0.
  int add_foreign_interval(DastInfoMap* map);

  // ---- lifecycle ----
  // Back to the configured state; 0.
  int clean();

  // ---- field section and method files ----
  int save(ZodFile* file) const;
  // 0, or a negative code (reported) for a bad section.
  int read(ZodFile* file);
  // "<dir>/<name>.tera" owned by `at`; null for a null directory or when the
  // name cannot be a file name (see dast_path_component_ok).
  char* get_tera_name(const char* dir, ZodAttach* at) const;
  int make_method(const char* dir, int option, ZodReporter* rep);
  int load_method(const char* file_name, int mode, ZodReporter* rep);
  int dump_method(const char* file_name, ZodReporter* rep) const;
  // The information lines of the memory report; 0.
  int print_information(ZodFile* file) const;
  // The distinct values of an advanced field with a strings file; 0.
  int dump_tera_file(FieldWriter* writer);

  // ---- build: value entry, statistics, termination (dast_base_field_build.cpp) ----
  typedef DastBaseEntryStats::Field EntryField;
  typedef DastBaseStats::Field StatsField;
  // 1 when an entry was entered, 0 when the record continues the current
  // entry, -1 on failure. `text` is split in place.
  int enter(EntryField* field, char* text, Large record_id, FieldWriter* writer, int force);
  // Before `num` records from `first_id` on are entered in order: writes
  // the entry map's slots they may take, all still empty. A slot read
  // first maps the shared zero page, whose first write then copies the
  // page and stops every thread of the process to flush it.
  void ready_entries(EntryField* field, Large first_id, Large num) const;
  int enter_basic(Large entry_id, int n, char** values, EntryField* field, FieldWriter* writer);
  int enter_advanced(Large entry_id, int n, char** values, EntryField* field);
  static int add_contrib_abstr(EntryField* field, DastInterval* interval);
  static int prepare_interval(EntryField* field);
  int compile_stats(EntryField* field, StatsField* stats, Large num_records, const char* base_name,
                    const char* cache_dir, ZodReporter* rep);
  int prepare_advanced_features(EntryField* field, StatsField* stats, Large num_records);
  int prepare_string_storage(StatsField* stats);
  int prepare_numeric_storage(ZodBSInterface* values, Large num_entries, Huge max_numeric);
  int prepare_partials(ZodBSInterface* values, ZodBSInterface* partials);
  int disable_partials(EntryField* field, ZodBSInterface* partials);
  int make_frequent_entry(EntryField* field, const char* value, int force, ZodReporter* rep);
  int terminate(EntryField* field, Large num_records, FieldWriter* writer, ZodReporter* rep);
  int terminate_advanced(EntryField* field, ZodReporter* rep);
  int terminate_order(const DastBaseField* other) const;

  // ---- build: aliases (dast_base_field_alias.cpp) ----
  AliasSet* generate_aliases(ZodBSInterface* values, DastAliasGenerator* generator,
                             ZodReporter* rep);
  int add_alias(EntryField* field, const char* from, const char* to, int penalty);
  int global_alias_worker(EntryField* field, TeraAliasReader* reader, int is_anti_alias);
  int finish_aliases(EntryField* field);

  // ---- lookups by string (dast_base_field_lookup.cpp) ----
  // Base ids answer 0xFFFFFFFF for "none"; arrays and lists live in `at`.
  // The base id of a value (0 for "" in an advanced field); `offset`, when
  // given, becomes 0.
  Large get_base_id(const char* str, Large* offset, ZodReporter* rep) const override;
  // The records holding a value, ascending; -1 when the field cannot look up.
  int get_records_by_string(const char* str, Large** records, ZodAttach* at,
                                    ZodReporter* rep) const override;
  // The same with the records of instant entries; null when the field
  // cannot look up.
  DastInfoList* get_records_by_string_ext(const char* str, ZodAttach* merge,
                                          ZodReporter* rep) const;
  // A new candidate of the value (the caller deletes it), representation
  // "str|query" in `at`; null for no value or the empty value.
  TeraCand* get_initial_candidate(const char* str, const char* query, ZodAttach* at,
                                          ZodReporter* rep) const override;
  // A new candidate (or two chained) of the empty value; arrays in `at`.
  TeraCand* get_empty_candidate(ZodAttach* at) const override;
  int scan_empty_string(int quality, TeraResult* result, const char* query) const override;
  int scan_empty_string(int quality, TeraScanGraph* graph) const;
  // Candidates (count as info) of main and instant base ids in sort order;
  // 0 without an enabled extension that keeps a string index.
  int get_cross_count_candidates_ext(const Large* counts, Large length, TeraResult* result,
                                     int reverse, int no_blank) const;
  // The ids of the 255-quality groups of every edge result, ascending
  // (duplicates kept), in `at`; their number.
  static int get_exact_hit_summary(TeraScanGraph* graph, Large** ids, ZodAttach* at);

  // ---- limits and id mappings (dast_base_field_limits.cpp) ----
  // Strings of ids; each belongs to `at` or to the field's storage.
  const char* get_string_by_entry_id(Large entry_id, ZodAttach* at) const;
  const char* get_string_by_recordid(Large record_id, Large* from, Large* to,
                                             ZodAttach* at, AliasDisplay display) const override;
  // The record's value with every alias joined ('|'), or null.
  const char* get_content(Large record_id, ZodAttach* at) const;
  const char* get_alias_string(Large alias_base_id, Large main_base_id, ZodAttach* at) const;
  const char* get_base_alias_string(Large alias_id, ZodAttach* at) const;
  // Entries (or records with intervals) of a value; -1 (warned) for fields
  // without base-to-entry map and strings.
  int get_total_count(const char* entry_string, ZodReporter* rep) const override;
  // 0xFFFFFFFF for a record the field does not know.
  Large get_entry_id_by_rec_id(Large record_id) const override;
  // Basic field: the entry itself and its alias base ids, ascending; -1
  // when the entry has no alias.
  VInt get_base_ids_by_entry_basic(Large entry_id, Large** base_ids, ZodAttach* at) const;
  // The same into a caller's buffer, cut at `num_usable`; the number written.
  int get_base_ids_arr_basic(Large entry_id, int num_usable, Large* usable) const;
  virtual int get_base_ids_arr_int(Large entry_id, int num_usable, Large* usable) const;
  // The entry ids of a base id (pointing into the map, or into `at`).
  VInt get_entry_ids(Large base_id, const Large** entry_ids, ZodAttach* at) const;
  VInt get_artificial_aliases(Large base_id, const Large** ids) const;
  int is_empty_string_by_entry_id(Large entry_id) const;
  int is_empty_string(Large record_id) const override;
  // The records of a candidate as a list placed in `at`.
  DastInfoList* get_info_list(const TeraCand* cand, ZodAttach* at) const override;
  // The iterator of that list (the caller deletes it); null for no list.
  DastInfoIterator* create_info_iterator(const TeraCand* cand, ZodAttach* at) const override;
  // Limits: the number added; words and list in the container's owner.
  int get_limits(LimitsContainer* limits, const char* limit_str, ZodAttach* at) const override;
  int limit_query(LimitStruct* limit) const;
  int limit_query(const char* query, Large* from, Large* to) const;
  // The base id of a limit word (round -1 down, 1 up, 0 exact); 0xFFFFFFFF.
  Large get_limit_item(const char* ref, int round, int prefix) const override;
  // 1 with [*from, *to) set, 0 without strings, -1 when the field cannot.
  int get_initial_range(const char* initial, Large* from, Large* to) const;
  int get_initial_ranges(const char* initial, Large** from, Large** to,
                                 ZodAttach* at) const override;
  // A new candidate of the context's entries inside the limit, or null.
  TeraCand* limit_cand(DastInfoListCache* context, const LimitStruct* limit,
                               ZodAttach* at) const override;

  // ---- sort keys and comparison (dast_base_field_sort.cpp) ----
  // Key functions of a SortKey; a negative key means "no key" (sorts last).
  // The entry-to-base map's first base id of a record.
  static int sort_info_key(Large record, void* entry_to_base);
  // The method's first item id of a record, 0 when none.
  static int sort_method_key(Large record, void* method);
  // A key precomputed into a TwoStepArray<int>; 0 for a record never written.
  static int sort_step_key(Large record, void* step_keys);
  // The field's record key: get_lexicographic_sort_key(record, ...).
  static int sort_field_key(Large record, void* field);
  // The sort key of `records` (n ascending record ids), owned by `at`; null
  // when the field cannot sort, for n < 1, or when no key can be made (an
  // info map that is not COARSER with neither a sorter nor an abstraction
  // mode). `sorter`, when given, stays the caller's.
  SortKey* get_sort_key(const Large* records, int n, ZodAttach* at, int mode,
                        ContextSorter* sorter, DastContextMap* context_map) const;
  // The sort key wrapped in a comparison object owned by `at`; null without a key.
  ZodCompareFunction* get_compare_function(const Large* records, int n, ZodAttach* at,
                                                   int mode, ContextSorter* sorter,
                                                   DastContextMap* context_map,
                                                   ZodReporter* rep) const override;
  // A new sorter for the abstraction modes 2, 4 and 8; null otherwise.
  static ContextSorter* get_context_sorter(int mode);
  // Hands the sorter the field's maps, method and `mapping` (which it takes over).
  void init_context_sorter(ContextSorter* sorter, AbstractionsMapping* mapping) const;
  // The key of a base id: itself, or its place among main and instant
  // values while the extension is enabled.
  virtual Huge get_lexicographic_sort_key(Large base_id) const;
  // The key of a record; [*from, *to) becomes the records of its entry when
  // both are given. 0xFFFFFFFF when the record has no value.
  Huge get_lexicographic_sort_key(Large record, Large* from, Large* to, ZodAttach* at,
                                          ZodReporter* rep) const override;
  // -1, 0 or 1 by the first values of the two records.
  int compare_lexicographic(Large record_id_1, Large record_id_2) const override;
  // The first base id of a record's entry (the entry id without an
  // entry-to-base map); 0xFFFFFFFF when none.
  Large get_first_base_by_rec_id(Large record) const;
  // -1, 0 or 1 by the sort order of two base ids.
  int comp_lex_by_base_id(Large base_id_1, Large base_id_2) const;

  // ---- instant-update hooks (dast_base_field_instant.cpp) ----
  // The extension's part first, then the method's; a missing extension
  // contributes nothing. Answers add up; release answers 0, or -1 (reported)
  // when either part fails.
  int snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;
  // 0, or negative (reported) when the extension or the method cannot create.
  int instant_ext_create() override;
  // 0, or -1 (reported) when the extension or the method cannot attach.
  int instant_ext_load() override;
  // Enabling a field without extension warns and answers -1; a method that
  // refuses leaves the flag as it was (-1, reported).
  int set_instant_enabled(bool value) override;
  // The extension's record limit; a basic field's method gets the
  // extension's base-id limit. 0, or -1 (reported) when a part refuses.
  int set_from_limit(Large record_id) override;
  // Makes the extension (through the registered maker) with the base's
  // record count; new entry and base ids continue the field's (base ids
  // after allBaseIDs, aliases included). Then the method extends itself from
  // the same first base id. 0, or -1 (reported) without maker
  // or extension, or when the method fails. The third number is not used.
  int instant_extend(ZodFileMapMem* mem, Large num_records, Large unused) override;
  // Instant base ids in sort order with their main positions; -1 at the end.
  VInt get_first_sort_ids(Large* pos) const;
  VInt get_next_sort_ids(Large* pos) const;
  // The extension's answer; -1 with a warning without extension.
  int append_entry(Large record_id, const char* text, ZodReporter* rep);
  // New entries reach `detector`; the extension's answer, -1 without one.
  int notice_instant_detector(DastDetector* detector);

  // ---- field recall (dast_base_field_recall.cpp) ----
  TeraAmortizedQuery* create_amortized_query(DastOptions::Call mode,
                                             TeraScanGraph* graph) const override;
  int get_num_entries(DastInfoListCache* context) const override;
  int get_cands(DastInfoListCache* context, int max_iteration, TeraResult* result, int blank,
                int sep) const override;
  TeraScanGraph* detect(const char* query, DastOptions::Call mode,
                        ZodReporter* rep) const override;
  TeraScanGraph* full_scan_resolve(DastOptions::Call mode, const char* query,
                                   DastQualityCache* qcache, int force_exact, int empty_qual,
                                   ZodReporter* rep) const override;
  TeraQuery* eval(const char* query, DastOptions::Call mode, int force_exact,
                  ZodReporter* rep) const override;
  int fs_resolve(TeraResult** result, DastFlexCache* flex_cache, int from, int to,
                 int amortized) const override;
  int fs_resolve_apart(TeraResult** result, DastFlexHits* hits, int from, int to,
                       int amortized) const override;
  int can_count() const override;
  // The method's unresolved hits of `query` (a query with an unescaped '|'
  // looked up part by part), the instant hits and the empty value at
  // `empty_qual` added; null without an index or on failure (reported).
  TeraScanGraph* full_scan(const char* query, DastOptions::Call mode, int empty_qual,
                           ZodReporter* rep) const;
  // One edge per '|'-separated part, nodes at the parts' character
  // positions; null (reported) when a part's lookup fails.
  TeraScanGraph* multi_parts_scan(const char* query, DastOptions::Call mode,
                                  ZodReporter* rep) const;
  // The method's single-word detection; null (warned) unless the field is
  // BASIC with INDEXED strings.
  TeraScanGraph* detect_single(const char* query, DastOptions::Call mode, ZodReporter* rep) const;
  // Resolves every edge of `graph` in place and marks it resolved; 0, or -1
  // (reported). `ahead`: what the recall's making tasks resolved already.
  int resolve(TeraScanGraph* graph, DastQualityCache* cache, Large offset,
              DastResolveAhead* ahead = nullptr) const;
  // fs_resolve with base ids shifted by `offset`; the hits go to `hits`
  // when given (`flex_cache` unused), else to `flex_cache` (null: none).
  int fs_resolve_internal(TeraResult** result, DastFlexCache* flex_cache, int from, int to,
                          int amortized, Large offset, DastFlexHits* hits = nullptr) const;
  // Adds to `result` the entries sharing a value with the base ids of
  // `count_result`'s first candidate. 0; -1 (warned) on a field without both
  // advanced maps, -1 (reported) when a step fails.
  int widen(TeraResult* result, TeraResult* count_result, int num_entry, int unroll) const;
  // One candidate "WIDEN" of the built entries (and, while the instant
  // extension is in force, the entries below `num_entry`) that hold a
  // marked base id; 1 when added.
  int collect_widened_records(const ZodFlags* marked, Large num_entry, TeraResult* result) const;
  // Every candidate's entry ids replaced by their records (COARSER map). 0.
  int unroll_result(TeraResult* result) const;
  // The entry's value evaluated into `result` (split at `sep` when not 0);
  // 1 when a candidate was added. An empty value is skipped (status bit 1)
  // unless `blank` or empty values are indexed. (`class` declares the set's
  // type here without a header.)
  int add_cand(Large entry_id, TeraResult* result, class TeraQualSet* set, int blank, int sep,
               int* status) const;
  // The base id's value as a candidate of info 0 at 255, not evaluated.
  int add_base_cand(Large base_id, TeraResult* result, int blank, int* status) const;
  // At most `max_iteration` values spread evenly over the base ids; the
  // status bits.
  int add_base_cands(int max_iteration, TeraResult* result, int blank, int status) const;

  // ---- resolving method hits (dast_base_field_resolve.cpp) ----
  // Every edge result of `graph` is resolved in place (method ids to entry
  // ids); a given `cache` learns the qualities of the hits, base ids moved by
  // `offset`. 0, or -1 (reported) with the edges resolved so far.
  int resolve_graph_basic(TeraScanGraph* graph, DastQualityCache* cache, Large offset) const;
  int resolve_graph_advanced(TeraScanGraph* graph, DastQualityCache* cache, Large offset,
                             DastResolveAhead* ahead = nullptr) const;
  // `unresolved` itself when only strings change, else a new result.
  TeraResult* resolve_basic(TeraResult* unresolved) const;
  // Where the base ids of the one result of a graph go: the quality cache
  // (none: nowhere), offset as the graph's.
  struct CacheTarget {
    DastQualityCache* cache;
    Large offset;
  };
  // A new result; `tree` gathers the best quality of every base id met and
  // may be shared by several results of one graph. With `straight` (for a
  // graph's only result) the tree stays empty: the base ids go to its cache.
  // With `dropping` (the caller deletes `unresolved` next), a resolution in
  // tasks deletes its candidates side by side, leaving its groups empty.
  TeraResult* resolve_advanced(TeraResult* unresolved, DastBaseIdTree* tree,
                               const CacheTarget* straight = nullptr, bool dropping = false,
                               DastResolveAhead* ahead = nullptr) const;
  // `resolve_advanced` of a large result in tasks, where pieces of it cannot
  // meet: 1 with *resolved set, 0 when not taken (nothing done), -1 failed.
  // The pieces `ahead` resolved are taken where they stand for `unresolved`.
  int resolve_advanced_apart(TeraResult* unresolved, DastBaseIdTree* tree, const CacheTarget* straight,
                             TeraResult** resolved, bool dropping = false,
                             DastResolveAhead* ahead = nullptr) const;
  // The part of `resolve_advanced_apart` that takes the pieces of `ahead`:
  // 1 with *resolved set, 0 when they do not stand for `unresolved`, -1
  // when one failed.
  int resolve_ahead(TeraResult* unresolved, DastResolveAhead* ahead, const CacheTarget* straight,
                    TeraResult** resolved, bool dropping) const;
  int resolve_basic_cand(TeraResult* resolved, const TeraCand* cand, int qual, int keep_strings,
                         Large first_instant_id) const;
  int resolve_basic_coll_cand(TeraResult* resolved, const TeraCand* cand, int qual,
                              Large first_instant_id) const;
  // Alias ids (and instant ids at or above `first_instant_id`) to entry ids
  // in `out` (room for n); consecutive duplicates dropped; their number.
  int resolve_basic_alias_ids(Large* out, const Large* ids, int n) const;
  int resolve_basic_alias_inst(Large* out, const Large* ids, int n, Large first_instant_id) const;
  int basic_replace_strings(TeraResult* result) const;
  int resolve_advanced_cand(TeraResult* resolved, const TeraCand* cand, int qual,
                            Large first_instant_id, int keep_strings,
                            AliasCollector* collector) const;
  int resolve_advanced_coll_cand(TeraResult* resolved, const TeraCand* cand, int qual,
                                 Large first_instant_id, AliasCollector* collector) const;
  // The entries of one base id into `resolved` at `qual` under `rep`.
  int resolve_base_id(TeraResult* resolved, Large base_id, int qual, Large first_instant_id,
                      const char* rep) const;
  // The same under the base id's own string; main entries only below
  // `num_main_base_ids`.
  int resolve_advanced_base_id(TeraResult* resolved, Large base_id, int qual,
                               Large num_main_base_ids) const;
  // Representation strings, placed in `result`'s memory.
  const char* find_cand_rep(const TeraCand* cand, TeraResult* result) const;
  const char* find_cand_rep(Large base_id, const char* rep, TeraResult* result) const;
  // Candidates with more than `max_len` records become frequent. 0 or -1.
  int make_partial(TeraScanGraph* graph, int max_len) const;
  int make_partial(TeraResult* result, int max_len) const;
  int make_result_partial(TeraResult* result, int max_len, int mean_len) const;
  // One id 0: a frequent candidate; one other id: a single-id candidate;
  // else a candidate of the list; added at `qual`. 1 when added, else 0.
  // With `borrow` the list is taken as it is (it must outlive the result:
  // the field's own maps do), else copied into the result.
  int add_resolved_candidate(const Large* ids, int n, TeraResult* result, int qual,
                             const char* rep, bool borrow = false) const;

  // ---- hit lists (dast_base_field_hitlist.cpp) ----
  HitList* create_hitlist(int* num_infos, const TeraCand* cand, int quality, int diff, Mask flag,
                          int fid, int qid, Large dup_id, int true_single,
                          bool is_filter) const override;

  // ---- count sizes and iterators (dast_count_iterator.cpp) ----
  // The number of base ids counts run over (instant ones included while
  // the extension is enabled).
  Large get_count_size() const;
  // The base ids of an entry (in the map, the extension or `at`); 0 when
  // the field keeps none.
  VInt get_count_aliases(Large entry_id, const Large** aliases, ZodAttach* at) const;
  // The count iterator of a cross count under a limit query (null or empty:
  // none) or the result's single query; the caller deletes it.
  CountIterator* create_iterator(const char* limit_query, TeraResult* result) const;

  // ---- answers of the field itself ----
  Large get_num_entry_ids() const override;
  Large get_num_base_ids() const override { return numBaseIDs; }
  Large get_all_base_ids() const override;
  const TeraMap* get_method_map() const override;
  const char* get_method_name() const override;
  bool recalls_every_value() const override;
  // Made on first need for the first map asked; none with an instant
  // extension (its texts change) or without string storage.
  DastBaseIdTokens* base_id_tokens(const TeraMap* map) const override;
  bool is_alias_cand(Large base_id) const override;
  const char* get_name() const override { return fieldName; }
  int get_type() const override { return fieldType; }
  bool has_array_reeval() const override;
  bool has_intervals() const override;
  bool has_data_loaded() const override;
  bool is_basic() const override { return (fieldType & FIELD_BASIC) != 0; }
  bool has_in_index_storage() const override { return (fieldType & FIELD_IN_INDEX) != 0; }
  int is_numeric() const override;
  int get_cand_record_offset(const TeraCand*) const override { return 0; }
  bool is_parallelizable() const override;
  bool has_global_aliases() const override;
  // The plain field numbers its aliases as its own base ids: *offset is 0.
  TeraAliasList get_global_aliases(Large base_id, Large* offset) const override;
  int can_sort() const override;
  VInt get_base_ids(Large record_id, Large** base_ids, ZodAttach* at, Large* usable,
                    int num_usable, Large* from, Large* to, int no_artificial) const override;
  const char* get_string_by_baseid(Large base_id, ZodAttach* at) const override;
  int compare_collation(const char* s1, const char* s2, int prefix) const override;

  // The base ids of one entry and their count: in the caller's buffer
  // `usable` of `num_usable` places when they fit, else in an array of `at`.
  // Without generated aliases when `no_artificial` is set.
  VInt get_base_ids_by_entry_id(Large entry_id, Large** base_ids, ZodAttach* at,
                                Large* usable, int num_usable, int no_artificial) const;
  DastBaseMethod* get_method() const { return baseMethod; }
  DastInfoMap* get_info_map() const { return infoMap; }
  // The record to base id table `get_base_ids` reads first, for the field's
  // maps as they are now (made on first need); null when it does not pay or
  // the maps do not allow it.
  const DastRecordBaseIds* record_ids() const;

private:
  struct RecordIds;

  // The process-wide recall timer named after the field, looked up once:
  // the registry takes a lock, recalls must not.
  mutable std::atomic<ZodTimer*> recallTimer{nullptr};
  // The record to base id table of `get_base_ids` (dast_record_base_ids.h),
  // made on first need from the maps it names. Maps changed since make a
  // new one; the older ones stay for readers that still hold them, until
  // the field frees or rebuilds a map (no search reads it then) or ends.
  mutable std::atomic<RecordIds*> recordIds{nullptr};
  // The base ids' token strings (dast_base_id_tokens.h) for the texts as
  // they are now; older ones stay, as older record tables do, and go with
  // the record tables.
  struct IdTokens;
  mutable std::atomic<IdTokens*> idTokens{nullptr};
  bool nameOwned = false;       // fieldName is ours to free
  bool collationOwned = false;  // collationName is ours to free

  void free_texts();
  const DastRecordBaseIds* make_record_ids() const;
  // Drops the record table and the base ids' token strings.
  void drop_record_ids();
  int read_section(ZodFile* file);
  ZodTimer* recall_timer() const;
  int read_parts(ZodFile* file, int flags);
};

// Whether `name` may be joined into a path as one file name: not empty, at
// most 255 bytes, without '/', without "..", without control characters.
bool dast_path_component_ok(const char* name);

#endif
