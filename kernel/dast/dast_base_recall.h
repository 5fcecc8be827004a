// The recall interfaces of a record base and of its fields: what search
// sessions, counts and abstraction views ask of a base (`DastBaseRecall`)
// and of a field (`DastBaseFieldRecall`). The base and field answer the
// structural questions themselves (dast_base.h, dast_base_field.h); the
// recall operations proper (recall through fields, counts, sorting,
// detection, instant snapshots) join these interfaces with the recall layer.
//
// Ownership: a base is reference counted: it is made holding one reference,
// `ref` adds one and `destroy` drops one, deleting the base at 0. Objects
// answered by the accessors belong to the base.
//
// Threads: the reference count is atomic, so sessions on several threads may
// share and drop one base; the accessors are const and may run concurrently
// on a built or read base.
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
class DastInfoIterator;
class DastInfoListCache;
class DastQualityCache;
class DastFlexCache;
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

class DastBaseRecall : public DastExtensionInterface {
public:
  DastBaseRecall() = default;
  ~DastBaseRecall() override = default;
  DastBaseRecall(const DastBaseRecall&) = delete;
  DastBaseRecall& operator=(const DastBaseRecall&) = delete;

  // One more holder; the new count.
  int ref() { return refCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  // One holder less; the base is deleted when none is left. The new count.
  int destroy();
  int get_ref_count() const { return refCount.load(std::memory_order_relaxed); }

  virtual Mask get_abstraction() const = 0;
  virtual Mask get_all_abstraction() const = 0;
  virtual const char* get_base_name() const = 0;
  virtual const char* get_encoding() const = 0;
  virtual int get_num_abstractions() const = 0;
  virtual int get_num_detectors() const = 0;
  virtual int get_num_fields() const = 0;
  virtual int get_num_hierarchies() const = 0;
  virtual Large get_num_orig_records() const = 0;
  virtual Large get_num_records() const = 0;
  virtual int is_utf() const = 0;
  virtual int get_record_ranges(int num_parts, Large* part_offsets) const = 0;
  virtual Mask get_detector_mask() const = 0;
  virtual int get_field_index(const char* name) const = 0;
  virtual VInt get_field_num_unique(int i) const = 0;
  virtual int get_field_type(int i) const = 0;
  virtual Mask get_abstraction(int i) const = 0;
  virtual DastContextMap* get_context_map() const = 0;
  virtual DastBaseFieldRecall* get_field(int i) const = 0;
  // Contexts moved into an abstraction view and back; answered by the recall
  // layer (null until then).
  virtual DastInfoList* abstract_context(DastInfoList* list, ZodAttach* at);
  virtual DastInfoList* unabstract_context(DastInfoList* list, ZodAttach* at);
  virtual DastBaseRecall* make_abstract_copy(Mask fields) = 0;
  virtual Huge get_to_block_id() const = 0;
  virtual bool has_instant_loaded() const = 0;
  virtual bool get_instant_enabled() const = 0;
  virtual DastInfoMap* get_info_map(int i) const = 0;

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
  // reverse alias map); empty when none.
  virtual TeraAliasList get_global_aliases(Large base_id) const = 0;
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
