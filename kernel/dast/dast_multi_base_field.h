// DastMultiBaseField: one field of the main-plus-incremental view
// (dast_multi_base.h). It joins field i of a main base and field i of an
// incremental base behind the field recall interface, so that callers see
// one field whose ids continue from the main field's into the incremental
// field's:
//   record id x of the incremental field  ->  x + M - 1
//   entry id  x                           ->  x + E - 1
//   base id   x                           ->  x + B   (0 stays the empty value)
// with M the main base's record count, E the larger of the main field's
// entry count and the main base's original record count, and B the main
// field's base-id count. Candidates of the incremental side carry a
// non-zero shift (`TeraCand::shiftVal`); that is how every operation tells
// them from main candidates.
//
// Ownership: the two fields stay their bases'; the union field holds one
// reference of each field's info map. Graphs, results, lists and iterators
// it answers belong to the caller (or to the `ZodAttach` passed in);
// amortized queries are the caller's to delete.
//
// Threads: the operations only read both fields and may run on any number
// of threads, except `update_num_ids`, which the view calls while no recall
// runs (after both bases switched snapshots). `is_parallelizable` is false:
// a union field is recalled by one thread at a time.
#ifndef DAST_MULTI_BASE_FIELD_H
#define DAST_MULTI_BASE_FIELD_H

#include "kernel/dast/dast_base_recall.h"
#include "kernel/tera/tera_amortized_query.h"
#include "kernel/zod/zod_types.h"

class DastBaseField;
class DastInfoMap;
class ZodTimer;
struct SortKey;

// The amortized query of a union field: base ids below `numMainBaseIDs` go
// to the main field's query, the others (lowered) to the incremental one's.
class TeraMultiAmortizedQuery : public TeraAmortizedQuery {
public:
  TeraAmortizedQuery* mainQuery;  // owned, may be null
  TeraAmortizedQuery* incrQuery;  // owned, may be null
  Large numMainBaseIDs;

  TeraMultiAmortizedQuery(TeraAmortizedQuery* main, TeraAmortizedQuery* incr, Large num_main)
      : mainQuery(main), incrQuery(incr), numMainBaseIDs(num_main) {}
  ~TeraMultiAmortizedQuery() override;
  // 0 for a side without query.
  int get_quality(const int* hit_quals, unsigned base_id, int weight) const override;
};

class DastMultiBaseField : public DastBaseFieldRecall {
public:
  DastBaseField* mainBaseField;  // not owned
  DastBaseField* incrBaseField;  // not owned
  DastInfoMap* mainInfoMap;      // one reference held, or null
  DastInfoMap* incrInfoMap;      // one reference held, or null
  Large numMainRecords;          // M
  Large numMainEntries;          // E
  Large numMainBaseIDs;          // B
  ZodTimer* recallTimer;         // named after the main field; looked up once

  // Requires: both fields are not null (the view checks them first).
  DastMultiBaseField(DastBaseField* main, DastBaseField* incr, int num_main_records,
                     int num_orig_main_records);
  ~DastMultiBaseField() override;

  // Recomputes M, E and B from the fields and the main base's counts. 0.
  int update_num_ids(Large num_main_records, Large num_orig_main_records);

  // Whether a candidate comes from the incremental side.
  static bool is_incr(const TeraCand* cand);
  // The record offset of the incremental side in union record ids.
  Large incr_record_offset() const { return numMainRecords - 1; }
  Large incr_entry_offset() const { return numMainEntries - 1; }

  // ---- the extension interface: the main field's ----
  int snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  // 0, or -1 (reported) when the main field refuses.
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;
  int instant_ext_create() override;
  int instant_ext_load() override;
  int set_instant_enabled(bool value) override;
  int set_from_limit(Large base_id) override;
  int instant_extend(ZodFileMapMem* mem, Large num_records, Large unused) override;

  // ---- answers of the field ----
  Large get_num_entry_ids() const override;
  Large get_num_base_ids() const override;
  Large get_all_base_ids() const override;
  const TeraMap* get_method_map() const override;
  const char* get_method_name() const override;
  bool recalls_every_value() const override;
  bool is_alias_cand(Large base_id) const override;
  const char* get_name() const override;
  int get_type() const override;
  bool has_array_reeval() const override;
  bool has_intervals() const override;
  bool has_data_loaded() const override;
  bool is_basic() const override;
  bool has_in_index_storage() const override;
  int is_numeric() const override;
  int get_cand_record_offset(const TeraCand* cand) const override;
  bool is_parallelizable() const override { return false; }
  bool has_global_aliases() const override;
  TeraAliasList get_global_aliases(Large base_id, Large* offset) const override;
  int can_sort() const override;
  int can_count() const override;
  VInt get_base_ids(Large record_id, Large** base_ids, ZodAttach* at, Large* usable,
                    int num_usable, Large* from, Large* to, int no_artificial) const override;
  const char* get_string_by_baseid(Large base_id, ZodAttach* at) const override;
  int compare_collation(const char* s1, const char* s2, int prefix) const override;

  // ---- sorting (dast_multi_base_field_sort.cpp) ----
  Huge get_lexicographic_sort_key(Large record, Large* from, Large* to, ZodAttach* at,
                                  ZodReporter* rep) const override;
  int compare_lexicographic(Large record_id_1, Large record_id_2) const override;
  // Two-level key comparison; mode, sorter and map are not used.
  ZodCompareFunction* get_compare_function(const Large* records, int n, ZodAttach* at,
                                           int mode, ContextSorter* sorter,
                                           DastContextMap* context_map,
                                           ZodReporter* rep) const override;
  // The main key (in the main field's key space) and the sub-key of a
  // union record.
  void get_sort_keys(Large record, Large* from, Large* to, ZodAttach* at, Large* main_key,
                     Large* incr_key, ZodReporter* rep) const;
  // The sub-key of an incremental record; *main_key becomes its place
  // among the main values (unchanged when the record has no string).
  Large get_incremental_sort_key(Large record, Large* from, Large* to, Large* main_key,
                                 ZodReporter* rep) const;
  // Two keys over `recs` (main keys, then sub-keys), owned by `at`; null
  // for no record.
  SortKey* create_main_incr_sort_keys(const Large* recs, int num, ZodAttach* at,
                                      ZodReporter* rep) const;
  // The key function of those keys: the value stored for a record.
  static int sort_step_key(Large record, void* array);

  // ---- recall (dast_multi_base_field.cpp) ----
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
  TeraCand* get_empty_candidate(ZodAttach* at) const override;
  int scan_empty_string(int qual, TeraResult* result, const char* query) const override;
  Large get_limit_item(const char* ref, int round, int prefix) const override;
  int get_limits(LimitsContainer* limits, const char* limit_str, ZodAttach* at) const override;
  TeraCand* limit_cand(DastInfoListCache* context, const LimitStruct* limit,
                       ZodAttach* at) const override;
  TeraQuery* eval(const char* query, DastOptions::Call mode, int force_exact,
                  ZodReporter* rep) const override;
  int fs_resolve(TeraResult** result, DastFlexCache* flex_cache, int from, int to,
                 int amortized) const override;
  int fs_resolve_apart(TeraResult** result, DastFlexHits* hits, int from, int to,
                       int amortized) const override;

  // ---- lookups and id mappings ----
  TeraCand* get_initial_candidate(const char* str, const char* query, ZodAttach* at,
                                  ZodReporter* rep) const override;
  Large get_base_id(const char* str, Large* offset, ZodReporter* rep) const override;
  const char* get_string_by_recordid(Large record_id, Large* from, Large* to, ZodAttach* at,
                                     AliasDisplay display) const override;
  Large get_entry_id_by_rec_id(Large record_id) const override;
  int is_empty_string(Large record_id) const override;
  int get_total_count(const char* entry_string, ZodReporter* rep) const override;
  int get_initial_ranges(const char* initial, Large** from, Large** to,
                         ZodAttach* at) const override;
  int get_records_by_string(const char* str, Large** records, ZodAttach* at,
                            ZodReporter* rep) const override;
  DastInfoIterator* create_info_iterator(const TeraCand* cand, ZodAttach* at) const override;
  DastInfoList* get_info_list(const TeraCand* cand, ZodAttach* at) const override;
  HitList* create_hitlist(int* num_infos, const TeraCand* cand, int quality, int diff, Mask flag,
                          int fid, int qid, Large dup_id, int true_single,
                          bool is_filter) const override;

private:
  bool is_main_record(Large record_id) const { return record_id < numMainRecords; }
  Large to_incr_record(Large record_id) const { return record_id - (numMainRecords - 1); }
  // Raises the [*from, *to) of an incremental answer into union records.
  void raise_range(Large* from, Large* to) const;
  // The incremental candidate's records as union records, in `at`.
  DastInfoList* incr_info_list(const TeraCand* cand, ZodAttach* at) const;
  // fs_resolve over both sides; the hits go to `hits` when given, else to
  // `flex_cache`.
  int fs_resolve_sides(TeraResult** results, DastFlexCache* flex_cache, DastFlexHits* hits,
                       int from, int to, int amortized) const;
};

#endif
