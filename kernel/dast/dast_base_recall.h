// The recall interfaces of a record base and of its fields: what search
// sessions, counts and abstraction views ask of a base (`DastBaseRecall`)
// and of a field (`DastBaseFieldRecall`). Three kinds of object answer the
// base interface: a record base, an abstraction view of one, and the view of
// a main plus an incremental base; callers never need to know which.
//
// Ownership: a base is reference counted: it is made holding one reference,
// `incr_ref_count` adds one and `destroy` drops one, deleting the base at 0.
// Objects answered by the accessors belong to the base; graphs, lists and
// query objects that operations make belong to the caller or to the owner
// (`ZodAttach`) the caller passes.
//
// Threads: the reference count is atomic, so sessions on several threads may
// share and drop one base. The recall operations only read the base, take
// no locks and start no threads: any number of threads may call them on a
// built or read base (each with its own results, lists and owners). The
// instant-update operations are the exception: snapshot fetching,
// activation and reference counting change process-local state, so the
// threads of one process serialise them per base; writers of one base take
// turns across processes (see dast_base.h).
#ifndef DAST_BASE_RECALL_H
#define DAST_BASE_RECALL_H

#include <atomic>

#include "kernel/dast/dast_field_limits.h"
#include "kernel/dast/dast_method_ext.h"
#include "kernel/dast/dast_options.h"
#include "kernel/zod/zod_types.h"

class ZodAttach;
class TeraCand;
class TeraMap;
class TeraAliasList;
class DastInfoList;
class DastInfoMap;
class DastContextMap;
class DastBaseFieldRecall;
class DastBaseIdTokens;
class DastInfoIterator;
class DastInfoListCache;
class DastQualityCache;
class DastFlexCache;
class DastFlexHits;
class HitList;
class LimitsContainer;
struct LimitStruct;
class ContextSorter;
class TeraAmortizedQuery;
class TeraQuery;
class TeraResult;
class TeraScanGraph;
class ZodCompareFunction;
class ZodReporter;
class Snapshot;

class DastBaseRecall : public DastExtensionInterface {
public:
  DastBaseRecall() = default;
  ~DastBaseRecall() override = default;
  DastBaseRecall(const DastBaseRecall&) = delete;
  DastBaseRecall& operator=(const DastBaseRecall&) = delete;

  // One more holder; the new count.
  int incr_ref_count() { return refCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  int get_ref_count() const { return refCount.load(std::memory_order_relaxed); }
  // One holder less; the object is deleted when none is left. The new count.
  int destroy();

  // ---- what the view shows ----
  // The field set of the view: 0 for a full base.
  virtual Mask get_abstraction() const = 0;
  // The fields with record intervals (FIELD_ABSTRACTION).
  virtual Mask get_all_abstraction() const = 0;
  virtual const char* get_base_name() const = 0;
  virtual const char* get_encoding() const = 0;
  virtual int get_num_abstractions() const = 0;
  virtual int get_num_detectors() const = 0;
  virtual int get_num_fields() const = 0;
  virtual int get_num_hierarchies() const = 0;
  virtual Large get_num_orig_records() const = 0;
  // One more than the highest record id visible now.
  virtual Large get_num_records() const = 0;
  // 1 for the encoding "utf-8", else 0.
  virtual int is_utf() const = 0;
  // part_offsets[0 .. num_parts]: even parts of the records; num_parts.
  virtual int get_record_ranges(int num_parts, Large* part_offsets) const = 0;
  virtual Mask get_detector_mask() const = 0;
  // -1 for no such field or a null name.
  virtual int get_field_index(const char* name) const = 0;
  // -1 outside the fields.
  virtual VInt get_field_num_unique(int i) const = 0;
  // The type bits; FIELD_NO_STRINGS for a negative index, -1 beyond the last.
  virtual int get_field_type(int i) const = 0;
  // The pattern of stored abstraction level i; 0 out of range.
  virtual Mask get_abstraction(int i) const = 0;
  // Between the view's records and the base's; null for a full base.
  virtual DastContextMap* get_context_map() const = 0;
  // Null outside the fields.
  virtual DastBaseFieldRecall* get_field(int i) const = 0;

  // ---- records ----
  // The field's stored string of the record into *desc_content (owned by
  // `at`, null without content); 0, or -1 for a field or record outside the
  // base.
  virtual int get_single_field(int field, Large record_id, const char** desc_content,
                               ZodAttach* at) const = 0;
  // Value counts of fields[i] into results[i] over the context, each under
  // the limits (limit query strings, or null) of the other fields; values
  // ascending by base id, descending where reverse[i] is set (reverse may be
  // null). A null context or an unset list covers the whole base. 0.
  virtual int cross_count(int num, const int* fields, const char* const* limits,
                          TeraResult** results, DastInfoListCache* context, const int* reverse,
                          int no_blank) const = 0;
  // Sorts rec_ids in place by the key fields field[k] (-2: a key that adds
  // nothing), ascending or descending (bit 1 of sort_mode[k]), through the
  // abstraction sort modes (bits 2, 4, 8) or context_sorter[k] (the array
  // may be null; its sorters stay the caller's). Not stable. 0; -1 for no
  // key, a key outside the fields or a field that cannot sort (ids untouched).
  // The one operation the interface implements itself (dast_record_sort.cpp).
  int sort_records(int num_fields, const int* field, const int* sort_mode, Large* rec_ids,
                   Large num_recs, ContextSorter* const* context_sorter, ZodReporter* rep) const;
  // Counts, deduplication and widening of a field over a context; what the
  // count answers, -1 for a field (or a relation field other than -1)
  // outside the base.
  virtual int count_context(int field, TeraResult* result, DastInfoListCache* context,
                            DastOptions::Call field_mode, int group, int disable_blank,
                            int dedup_aliases, int group_equidistant, int collapse,
                            int enforce_groups, int remove_empty, const char* limit, int rel_op,
                            int rel_field_id, ZodReporter* rep) const = 0;
  virtual int dedup_context(int field, TeraResult* result, DastInfoListCache* context) const = 0;
  virtual int widen_context(int field, TeraResult* result, DastInfoListCache* context,
                            int unroll, ZodReporter* rep) const = 0;

  // ---- abstraction levels ----
  // The context in the view's records (abstract) or the base's (unabstract),
  // owned by `at`; null without a map between the two.
  virtual DastInfoList* abstract_context(const DastInfoList* context, ZodAttach* at) const = 0;
  virtual DastInfoList* unabstract_context(const DastInfoList* context, ZodAttach* at) const = 0;
  // Every candidate of the graph moved into the view's records (or back), in
  // place; 0.
  virtual int abstract_result(TeraScanGraph* graph) const = 0;
  virtual int unabstract_result(TeraScanGraph* graph) const = 0;

  // ---- detection ----
  // Graphs owned by the caller; null on failure or for an index outside the
  // base. `initial_fields` (may be null) collects the fields that want
  // initials.
  virtual TeraScanGraph* field_detect(int field, const char* query, DastOptions::Call mode,
                                      ZodReporter* rep) const = 0;
  virtual TeraScanGraph* detector_detect(const char* query, Mask search_fields,
                                         DastOptions::Call mode, Mask* initial_fields,
                                         ZodReporter* rep) const = 0;
  virtual TeraScanGraph* single_detect(int field, const char* query, DastOptions::Call mode,
                                       ZodReporter* rep) const = 0;

  // Instant reading on or off; every implementer answers it itself.
  int set_instant_enabled(bool value) override = 0;

  // ---- views, deletion sets, instant updates ----
  // The view of a field set, made once per mask and kept by the base; null
  // for mask 0.
  virtual DastBaseRecall* make_abstract_copy(Mask fields) = 0;
  // A deletion-set file as a list of single ids in `at`; null on failure.
  virtual DastInfoList* load_delset(const char* file_name, ZodAttach* at) = 0;
  virtual Huge get_to_block_id() const = 0;
  // Instant-update snapshots. A view without instant updates keeps none:
  // no snapshot, nothing to count, nothing to activate.
  // The current snapshot with one reference taken for the caller; null.
  virtual Snapshot* get_instant_snapshot() { return nullptr; }
  // One more reference on `snapshot` (may be null); the snapshot.
  virtual Snapshot* incr_instant_snapshot_ref_count(Snapshot* snapshot) { return snapshot; }
  // One reference less on `snapshot` (may be null; the last one frees it);
  // the references left, 0 for null.
  virtual int decr_instant_snapshot_ref_count(Snapshot* /*snapshot*/) { return 0; }
  // Makes the base serve `snapshot` (null: its newest state) with its
  // instant extension enabled or not, up to block `to_block`. 0, negative
  // on failure.
  virtual int activate_instant_snapshot(bool /*enabled*/, Snapshot* /*snapshot*/,
                                        Huge /*to_block*/) {
    return 0;
  }
  // Makes every part follow `snapshot` and hides the instant records older
  // than block `block_id`. 0; -1 without an instant extension.
  virtual int apply_instant_range(Snapshot* /*snapshot*/, Huge /*block_id*/) { return -1; }
  // The instant extension's deletion set while it is enabled, else null.
  virtual DastInfoList* make_instant_delset(ZodAttach* at) = 0;
  // The writer's view: instant reading on, no snapshot active. 0; -1
  // without an instant extension.
  virtual int set_open_snapshot_environment() { return -1; }
  // Publishes the current state as the next snapshot. 0; -1 without an
  // instant extension or when the state holds changes of a writer that did
  // not publish them.
  virtual int create_and_publish_snapshot() { return -1; }
  // One record of update block `block_id`: one string per field in field
  // order (null or "" for no value; '|' separates several values). Adds,
  // replaces or deletes a record; readers see it after the next
  // publication. 0; -1 on failure (warnings to `rep`).
  virtual int apply_instant_diff(const char* const* /*field_strs*/, Huge /*block_id*/,
                                 ZodReporter* /*rep*/) {
    return -1;
  }
  // apply_instant_diff and a publication in one step. 0 or -1.
  virtual int apply_instant_diff_snapshotted(const char* const* /*field_strs*/,
                                             Huge /*block_id*/, ZodReporter* /*rep*/) {
    return -1;
  }
  // Replays the published instant records of block `block_id` and later
  // into `other`; the number replayed, or the other base's failure.
  virtual int transfer_instant_records(DastBaseRecall* /*other*/, Huge /*block_id*/,
                                       ZodReporter* /*rep*/) {
    return 0;
  }
  // The instant file map was made by this object and not yet marked old.
  virtual bool is_instant_new() const { return false; }
  // The last published snapshot equals the current state of every part.
  virtual bool is_instant_valid() const { return false; }
  // An instant extension is attached.
  virtual bool is_instant_active() const { return false; }
  virtual void clear_instant_new() {}
  // Bytes used and still free in the instant-update file map; 0 without one.
  virtual Huge get_instant_memory_usage() const = 0;
  virtual Huge get_instant_free_memory() const = 0;
  virtual bool has_instant_loaded() const = 0;
  virtual bool get_instant_enabled() const = 0;

private:
  std::atomic<int> refCount{1};
};

class DastBaseFieldRecall : public DastExtensionInterface {
public:
  DastBaseFieldRecall() = default;
  ~DastBaseFieldRecall() override = default;
  DastBaseFieldRecall(const DastBaseFieldRecall&) = delete;
  DastBaseFieldRecall& operator=(const DastBaseFieldRecall&) = delete;

  virtual Large get_num_entry_ids() const = 0;
  virtual Large get_num_base_ids() const = 0;
  virtual Large get_all_base_ids() const = 0;
  virtual const TeraMap* get_method_map() const = 0;
  virtual const char* get_method_name() const = 0;
  // Whether the field's recall answers every value that reaches its minimum
  // quality (see DastBaseMethod::recalls_every_value).
  virtual bool recalls_every_value() const { return true; }
  // The token strings of the base ids' texts (`get_string_by_baseid`) that
  // `map` converts without glob syntax, as far as they were met; null when
  // the field keeps none for that map.
  virtual DastBaseIdTokens* base_id_tokens(const TeraMap* /*map*/) const { return nullptr; }
  virtual bool is_alias_cand(Large base_id) const = 0;
  virtual const char* get_name() const = 0;
  virtual int get_type() const = 0;
  virtual bool has_array_reeval() const = 0;
  virtual bool has_intervals() const = 0;
  virtual bool has_data_loaded() const = 0;
  virtual bool is_basic() const = 0;
  virtual bool has_in_index_storage() const = 0;
  virtual int is_numeric() const = 0;
  virtual int get_cand_record_offset(const TeraCand* cand) const = 0;
  virtual bool is_parallelizable() const = 0;
  virtual bool has_global_aliases() const = 0;
  // The global aliases that lead to `base_id` (pointing into the field's
  // reverse alias map); empty when none. Each alias's base id is its `ID`
  // plus *offset (a view over several fields numbers their base ids apart);
  // *offset is always written.
  virtual TeraAliasList get_global_aliases(Large base_id, Large* offset) const = 0;
  virtual int can_sort() const = 0;
  // The base ids of a record's values and their count: in the caller's
  // buffer `usable` of `num_usable` places when they fit, else in an array of
  // `at`. [*from, *to) becomes the records of the record's entry.
  virtual VInt get_base_ids(Large record_id, Large** base_ids, ZodAttach* at,
                            Large* usable, int num_usable, Large* from, Large* to,
                            int no_artificial) const = 0;
  // The text of a distinct value; null when the field keeps none.
  virtual const char* get_string_by_baseid(Large base_id, ZodAttach* at) const = 0;
  virtual int compare_collation(const char* s1, const char* s2, int prefix) const = 0;

  // ---- sorting ----
  // The key of a record; [*from, *to) becomes the records of its entry when
  // both are given. 0xFFFFFFFF when the record has no value.
  virtual Huge get_lexicographic_sort_key(Large record, Large* from, Large* to, ZodAttach* at,
                                          ZodReporter* rep) const = 0;
  // -1, 0 or 1 by the first values of the two records.
  virtual int compare_lexicographic(Large record_id_1, Large record_id_2) const = 0;
  // Record comparison by this field for sorting `records` (n ascending
  // record ids), owned by `at`; null without a key.
  virtual ZodCompareFunction* get_compare_function(const Large* records, int n, ZodAttach* at,
                                                   int mode, ContextSorter* sorter,
                                                   DastContextMap* context_map,
                                                   ZodReporter* rep) const = 0;

  // ---- recall ----
  // The method's amortized query over `graph`; null when it offers none.
  virtual TeraAmortizedQuery* create_amortized_query(DastOptions::Call mode,
                                                     TeraScanGraph* graph) const = 0;
  // Entries of the field inside a context; -1 for a context it cannot count.
  virtual int get_num_entries(DastInfoListCache* context) const = 0;
  // Lists the field's values inside a context as candidates of `result`.
  // Status bits: 1 an empty value was skipped, 2 the listing stopped early.
  virtual int get_cands(DastInfoListCache* context, int max_iteration, TeraResult* result,
                        int blank, int sep) const = 0;
  // The method's detection graph of `query`, unresolved; null (warned) on failure.
  virtual TeraScanGraph* detect(const char* query, DastOptions::Call mode,
                                ZodReporter* rep) const = 0;
  // The recall of the field: the method's hits resolved into candidates of
  // entry ids; the graph belongs to the caller, null on failure (reported).
  virtual TeraScanGraph* full_scan_resolve(DastOptions::Call mode, const char* query,
                                           DastQualityCache* qcache, int force_exact,
                                           int empty_qual, ZodReporter* rep) const = 0;
  // Candidate of the empty value; arrays in `at`.
  virtual TeraCand* get_empty_candidate(ZodAttach* at) const = 0;
  // Adds the empty value to a result at quality `qual`.
  virtual int scan_empty_string(int qual, TeraResult* result, const char* query) const = 0;

  // ---- limits ----
  // The base id of a limit word (round -1 down, 1 up, 0 exact); 0xFFFFFFFF.
  virtual Large get_limit_item(const char* ref, int round, int prefix) const = 0;
  // Parses a limit string into `limits`; the number added.
  virtual int get_limits(LimitsContainer* limits, const char* limit_str, ZodAttach* at) const = 0;
  // A new candidate of the context's entries inside the limit, or null.
  virtual TeraCand* limit_cand(DastInfoListCache* context, const LimitStruct* limit,
                               ZodAttach* at) const = 0;

  // ---- re-evaluation ----
  // A query re-evaluating stored values against `query` (the caller's); null
  // without a method.
  virtual TeraQuery* eval(const char* query, DastOptions::Call mode, int force_exact,
                          ZodReporter* rep) const = 0;
  // Resolves one flexform result in place; 0, or -1 (reported).
  virtual int fs_resolve(TeraResult** result, DastFlexCache* flex_cache, int from, int to,
                         int amortized) const = 0;
  // fs_resolve leaving the cache alone: what it would cache goes to `hits`
  // (DastFlexHits::write_to), so that several results resolve side by side
  // and their hits reach the cache in a set order.
  virtual int fs_resolve_apart(TeraResult** result, DastFlexHits* hits, int from, int to,
                               int amortized) const = 0;

  // ---- capabilities ----
  virtual int can_count() const = 0;

  // ---- lookups and id mappings ----
  virtual TeraCand* get_initial_candidate(const char* str, const char* query, ZodAttach* at,
                                          ZodReporter* rep) const = 0;
  virtual Large get_base_id(const char* str, Large* offset, ZodReporter* rep) const = 0;
  virtual const char* get_string_by_recordid(Large record_id, Large* from, Large* to,
                                             ZodAttach* at, AliasDisplay display) const = 0;
  virtual Large get_entry_id_by_rec_id(Large record_id) const = 0;
  virtual int is_empty_string(Large record_id) const = 0;
  virtual int get_total_count(const char* entry_string, ZodReporter* rep) const = 0;
  virtual int get_initial_ranges(const char* initial, Large** from, Large** to,
                                 ZodAttach* at) const = 0;
  virtual int get_records_by_string(const char* str, Large** records, ZodAttach* at,
                                    ZodReporter* rep) const = 0;
  virtual DastInfoIterator* create_info_iterator(const TeraCand* cand, ZodAttach* at) const = 0;
  virtual DastInfoList* get_info_list(const TeraCand* cand, ZodAttach* at) const = 0;

  // ---- hit lists ----
  // The hit iterator of a resolved candidate (the caller deletes it);
  // `*num_infos` becomes the candidate's number of ids. Null without ids.
  virtual HitList* create_hitlist(int* num_infos, const TeraCand* cand, int quality, int diff,
                                  Mask flag, int fid, int qid, Large dup_id, int true_single,
                                  bool is_filter) const = 0;
  // The same without a field: the candidate's ids are record ids.
  static HitList* create_hitlist_static(int* num_infos, const TeraCand* cand, int quality,
                                        int diff, Mask flag, int fid, int qid, Large dup_id,
                                        int true_single, bool is_filter);
};

#endif
