// DastMultiBase: a main base and a smaller incremental base (built from
// newer records) presented as one base through the base recall interface.
// Every operation forwards to one or both bases and combines the answers in
// one id space in which the incremental base's ids follow the main base's:
// incremental record x is union record x + M - 1 (M: the main base's
// `get_num_records()`); entry and base ids of each field follow as the
// union fields say (dast_multi_base_field.h).
//
// Ownership: the view holds one reference of each base (dropped by its
// destructor), owns its union fields, its context map and one reference of
// each abstract copy it made. Snapshot handles it answers are multi
// snapshots (a pair of the two bases' snapshots), freed by
// `decr_instant_snapshot_ref_count`. Results, graphs and lists belong to the
// caller as for any base.
//
// Threads: as a base: the recall operations only read and may run on any
// number of threads; `make_abstract_copy` fills a cache without a lock, and
// `activate_instant_snapshot` / `update_num_ids` rewrite the offsets every
// other operation reads, so they run while no recall runs on the view.
#ifndef DAST_MULTI_BASE_H
#define DAST_MULTI_BASE_H

#include "kernel/dast/dast_base_recall.h"
#include "kernel/tera/tera_query.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

class DastBase;
class DastMultiBaseField;
template <class V>
class AVLMap;

// The re-evaluation query of a merged result: ids below `numMainBaseIds`
// go to the main side's query, the others (lowered) to the incremental
// side's. Holds one reference on each present sub-query.
class IncrementalTeraQuery : public TeraQuery {
public:
  TeraQuery* mainQuery;  // may be null
  TeraQuery* incrQuery;  // may be null
  Large numMainBaseIds;

  // A new query (the caller holds its reference) over the two; references
  // are taken on both.
  static IncrementalTeraQuery* create_incremental_query(TeraQuery* main_query, TeraQuery* incr_query,
                                                        Large num_main_ids);
  ~IncrementalTeraQuery() override;
  // -1 without a query for that side.
  int compare(const char* ref) override;
  int compare(Large id) override;
  const char* display(const char* ref, ZodAttach* at) override;

private:
  IncrementalTeraQuery(TeraQuery* main_query, TeraQuery* incr_query, Large num_main_ids);
};

class DastMultiBase : public DastBaseRecall {
public:
  ZodAttach memAt;
  int numFields;
  Large numRecords;
  Large numOrigRecords;
  Large numMainRecords;      // M
  Large numOrigMainRecords;
  DastBase* mainBase;        // one reference held
  DastBase* incrBase;        // one reference held
  DastContextMap* contextMap;  // owned, or null
  AVLMap<DastMultiBase*>* abstrBases;  // by field mask, made on first use
  DastMultiBaseField* fieldComp[64];

  // Requires: `check_bases(main, incr)` answered 0 (use `create`).
  DastMultiBase(DastBase* main, DastBase* incr);
  ~DastMultiBase() override;

  // 0 when the two bases can form a view: both given, the same number of
  // fields, and every field of the same name and type; else -1 (reported).
  static int check_bases(const DastBase* main, const DastBase* incr);
  // A new view (one reference, the caller's), or null (reported) when the
  // bases do not fit.
  static DastMultiBase* create(DastBase* main, DastBase* incr);

  // ---- merging answers of the two sides (dast_multi_base_merge.cpp) ----
  // Moves the incremental result's candidates into the main result; the
  // caller still deletes the emptied incremental result. -1 for a null
  // argument (nothing changed), else 0.
  static int merge_results(TeraResult* main_result, TeraResult* incr_result, Large num_main_ids);
  // Moves the incremental graph's edges into the main graph (same node
  // layout); the caller still frees the emptied incremental graph. 0; -1
  // for a null argument.
  static int merge_graphs(TeraScanGraph* main_graph, TeraScanGraph* incr_graph, Large num_main_ids);
  // merge_graphs, then gives the incremental graph back; graphs of
  // different node layouts join over the union of their positions. 0, -1
  // for a null argument.
  static int join_graphs(TeraScanGraph* main_graph, TeraScanGraph* incr_graph, Large num_main_ids);
  // The same for graphs whose edges belong to several fields: an edge of
  // origin o joins with num_main_ids_by_origin[o] (o within 0 .. n - 1;
  // -1 for the others).
  static int merge_graphs(TeraScanGraph* main_graph, TeraScanGraph* incr_graph,
                          const Large* num_main_ids_by_origin, int n);
  static int join_graphs(TeraScanGraph* main_graph, TeraScanGraph* incr_graph,
                         const Large* num_main_ids_by_origin, int n);
  // Merges two count results of `field` into `result`, ascending by the
  // field's collation (descending with `reverse`), equal values summed. 0.
  int combine_count_results(int field, TeraResult* result, TeraResult* main_result,
                            TeraResult* incr_result, int reverse) const;
  // Refreshes the record counts and every union field's offsets. 0.
  int update_num_ids();

  // ---- the extension interface ----
  int snapshot_len() const override { return 0; }
  int create_snapshot(SnapshotIter*) const override { return 0; }
  int activate_snapshot(SnapshotIter*) override { return 0; }
  int release_snapshot() override { return 0; }
  int clean_snapshot(SnapshotIter*) override { return 0; }
  int instant_ext_create() override;
  int instant_ext_load() override;
  int set_instant_enabled(bool value) override;
  int set_from_limit(Large) override { return 0; }
  int instant_extend(ZodFileMapMem* mem, Large first_base_id, Large unused) override;

  // ---- what the view shows ----
  Mask get_abstraction() const override;
  Mask get_all_abstraction() const override;
  const char* get_base_name() const override;
  const char* get_encoding() const override;
  int get_num_abstractions() const override;
  int get_num_detectors() const override;
  int get_num_fields() const override { return numFields; }
  int get_num_hierarchies() const override;
  Large get_num_orig_records() const override { return numOrigRecords; }
  Large get_num_records() const override { return numRecords; }
  int is_utf() const override;
  int get_record_ranges(int num_parts, Large* part_offsets) const override;
  Mask get_detector_mask() const override;
  int get_field_index(const char* name) const override;
  VInt get_field_num_unique(int i) const override;
  int get_field_type(int i) const override;
  Mask get_abstraction(int i) const override;
  DastContextMap* get_context_map() const override { return contextMap; }
  DastBaseFieldRecall* get_field(int i) const override;

  // ---- records and counts ----
  int get_single_field(int field, Large record_id, const char** desc_content,
                       ZodAttach* at) const override;
  int cross_count(int num, const int* fields, const char* const* limits, TeraResult** results,
                  DastInfoListCache* context, const int* reverse, int no_blank) const override;
  int count_context(int field, TeraResult* result, DastInfoListCache* context,
                    DastOptions::Call field_mode, int group, int disable_blank, int dedup_aliases,
                    int group_equidistant, int collapse, int enforce_groups, int remove_empty,
                    const char* limit, int rel_op, int rel_field_id,
                    ZodReporter* rep) const override;
  int dedup_context(int field, TeraResult* result, DastInfoListCache* context) const override;
  int widen_context(int field, TeraResult* result, DastInfoListCache* context, int unroll,
                    ZodReporter* rep) const override;

  // ---- abstraction levels ----
  DastInfoList* abstract_context(const DastInfoList* context, ZodAttach* at) const override;
  DastInfoList* unabstract_context(const DastInfoList* context, ZodAttach* at) const override;
  int abstract_result(TeraScanGraph* graph) const override;
  int unabstract_result(TeraScanGraph* graph) const override;

  // ---- detection ----
  TeraScanGraph* field_detect(int field, const char* query, DastOptions::Call mode,
                              ZodReporter* rep) const override;
  TeraScanGraph* detector_detect(const char* query, Mask search_fields, DastOptions::Call mode,
                                 Mask* initial_fields, ZodReporter* rep) const override;
  TeraScanGraph* single_detect(int field, const char* query, DastOptions::Call mode,
                               ZodReporter* rep) const override;

  // ---- views, deletion sets, instant updates ----
  DastBaseRecall* make_abstract_copy(Mask fields) override;
  DastInfoList* load_delset(const char* file_name, ZodAttach* at) override;
  Huge get_to_block_id() const override;
  Snapshot* get_instant_snapshot() override;
  Snapshot* incr_instant_snapshot_ref_count(Snapshot* snapshot) override;
  int decr_instant_snapshot_ref_count(Snapshot* snapshot) override;
  int activate_instant_snapshot(bool enabled, Snapshot* snapshot, Huge to_block) override;
  // Main with `to_block`, incremental with 0.
  int apply_instant_range(Snapshot* snapshot, Huge to_block) override;
  // The main base's set united with the incremental set in union ids.
  DastInfoList* make_instant_delset(ZodAttach* at) override;
  // Operations on both bases combine their codes with OR (negative when
  // either failed); the bases report their own failures.
  int set_open_snapshot_environment() override;
  int create_and_publish_snapshot() override;
  // Both bases take the same record.
  int apply_instant_diff(const char* const* field_strs, Huge block_id, ZodReporter* rep) override;
  int apply_instant_diff_snapshotted(const char* const* field_strs, Huge block_id,
                                     ZodReporter* rep) override;
  int transfer_instant_records(DastBaseRecall* other, Huge block_id, ZodReporter* rep) override;
  bool is_instant_new() const override { return false; }
  bool is_instant_valid() const override;
  bool is_instant_active() const override;
  void clear_instant_new() override;
  Huge get_instant_memory_usage() const override;
  Huge get_instant_free_memory() const override;
  bool has_instant_loaded() const override;
  bool get_instant_enabled() const override;

private:
  // The union field i, or null outside the fields.
  DastMultiBaseField* union_field(int i) const;
  // Detection of one field on both sides, merged.
  TeraScanGraph* merge_detect(TeraScanGraph* main_graph, TeraScanGraph* incr_graph, int field) const;
};

#endif
