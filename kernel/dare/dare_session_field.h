// DareSessionFieldConfig: the static configuration of one session field
// that the evaluation engines read (name, position in the session,
// re-evaluation mode, how its values are displayed, its transformations and
// its own flexform settings). Fixed once the session template is configured.
//
// DareSessionField: one input slot of a session. It holds its configuration,
// its evaluation fields (entry 0 on the field's own base field, further ones
// for free-search fields), the current query with its transformed form and
// call mode, the context event, the free-search switch, the result graph and
// the context status. Every change that undo must take back is recorded in
// the session's DareHistory by the setters below.
//
// Ownership: the configuration owns the name copy and both transformations.
// A session field owns its evaluation fields, its query strings (library
// allocator) and one holder's share of its graph (given back through
// TeraScanGraph::unref). Strings returned into a caller's `ZodAttach` belong
// to that owner; `build_query` answers the field's own cached string, valid
// until the next query change.
// Threads: one caller at a time drives a field; the session's parallel field
// tasks each work on a different field with their own history.
#ifndef DARE_SESSION_FIELD_H
#define DARE_SESSION_FIELD_H

#include <memory>
#include <vector>

#include "kernel/dare/dare_flex_config.h"
#include "kernel/dare/dare_grand_mask.h"
#include "kernel/dast/dast_options.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

class DareField;
class DareHistory;
class DastBaseFieldRecall;
class DastBaseRecall;
class DastContext;
class DastFlexCache;
class DastInfoList;
class DastStatus;
class TeraCand;
class TeraQuery;
class TeraResult;
class TeraScanGraph;
class TeraTransform;
class ZodReader;
class ZodReporter;

class DareSessionFieldConfig {
public:
  enum ReevalMode { ON_DEMAND = 0, PRIMARY_ONLY = 1, SECONDARY_ONLY = 2, CACHED = 3 };
  // Session fields are numbered into 128-bit masks.
  static constexpr int MAX_FIELDS = 128;

  ZodAttach memAt;
  const char* fieldName = nullptr;
  TeraTransform* queryTransform = nullptr;   // owned; null for none
  TeraTransform* resultTransform = nullptr;  // owned; null for none
  DareFlexConfig flexConfig;
  ReevalMode reevalMode = ON_DEMAND;
  DastOptions::AliasDisplay aliasDisplay = DastOptions::ALL;
  int arrayId = -1;
  int baseId = -1;
  int logicID = -1;
  int optionFlags = 0;    // bits of DareSessionField::Options
  int numDareFields = 1;  // evaluation fields of the session field

  // Copies the name (null as empty); no transformations, default flexform
  // settings. Throws a ZodException ("Field index out of range") for an
  // array id outside 0..127.
  DareSessionFieldConfig(const char* name, int session_id, int base_id, int logic_id,
                         int num_fields = 1);
  // The configuration of a clone: name, settings and flexform settings
  // copied, transformations cloned. Requires: `orig` is not null.
  explicit DareSessionFieldConfig(const DareSessionFieldConfig* orig);
  DareSessionFieldConfig(const DareSessionFieldConfig&) = delete;
  DareSessionFieldConfig& operator=(const DareSessionFieldConfig&) = delete;
  ~DareSessionFieldConfig();

  // ALL for a field without base field.
  DastOptions::AliasDisplay get_display() const {
    return baseId < 0 ? DastOptions::ALL : aliasDisplay;
  }
  // "PRIMARY_ONLY"/"NEVER", "ON_DEMAND"/"ALWAYS", "SECONDARY_ONLY", "CACHED"
  // (case-sensitive): 0; any other name is reported and answers -1 with the
  // mode unchanged.
  int set_reeval_mode(const char* name);
};

class DareSessionField : public ZodAttach {
public:
  enum Options {
    INHIBIT_SELECT = 1,  // never selected into the context
    USE_DISPLAY = 8,     // result strings rendered through the query objects
    FORCE_EXACT = 16,    // a perfect match needs the stored string to equal the query
    DETECT_SINGLE = 256, // own base field searched by single-field detection in free search
    QUALITY_CANDS = 512, // control query evaluated without creating strings
  };
  enum State {
    NEED_REBUILD = 256,        // query, mode or free search changed since processing
    IS_REBUILDING = 512,       // the session is processing the field
    WAS_REBUILT = 1024,        // status recomputed only for the context changes that matter
    NEEDS_FREE_SEARCH = 2048,  // processed as a free-search field
  };
  enum QueryStatus { MODE_CHANGED = 1, QUERY_CHANGED = 2, FREE_SEARCH_CHANGED = 4 };
  // Context change codes passed to update_status.
  enum ContextChange { SAME = 0, NARROWED = 1, WIDENED = 2, NEW = 3, EMPTY_CONTEXT = 4 };
  // Context status codes (those of DastStatus).
  enum MatchStatus {
    EMPTY = 0,
    NOTHING = 1,
    NO_CONTEXT = 2,
    OUT_CONTEXT = 3,
    IN_CONTEXT = 4,
    IS_CONTEXT = 5,
  };
  // Field keywords of a field block, in table order.
  enum SessionFieldKeyword {
    BUILD_FIELD = 0,
    COMMENT = 1,
    SHAPE = 2,
    CUSTOM = 3,
    QUERY_NORM = 4,
    SUGG_NORM = 5,
    RESCALE = 6,
    REEVAL = 7,
    PENALTY = 8,
    KEEP_PERFECT = 9,
    NO_SELECT = 10,
    SHOW_ALIAS = 11,
    CONTROL_CANDS = 12,
    KW_USE_DISPLAY = 13,
    KW_FORCE_EXACT = 14,
    DEF_VALUE = 15,
    KW_DETECT_SINGLE = 16,
    FS_FIELDS = 17,
    FLEX_CONFIG = 18,
    MIN_CONF = 19,
    MAX_DIST = 20,
    NUM_CANDS = 21,
    NUM_KEYWORDS = 22,
  };
  // Queries are cut to this many bytes.
  static constexpr int MAX_QUERY_LEN = 8192;
  // A query of this many "|"-separated parts or more is refused.
  static constexpr int MAX_QUERY_PARTS = 256;
  // Free-search fields of one session field.
  static constexpr int MAX_FREE_SEARCH = 64;

  DareSessionFieldConfig fieldConf;
  ZodAttach memAt;                   // owner of the dynFields array
  DareField** dynFields = nullptr;   // owned; entry 0 the primary evaluation field
  int numDynFields = 0;
  char* queryString = nullptr;       // library allocator; null: no query
  char* recallString = nullptr;      // transformed query cache; null when not built
  DastOptions::Call recallMode = DastOptions::EMPTY;
  int contextEvent = 0;
  GrandMask volatilePattern;
  TeraScanGraph* fieldGraph = nullptr;
  // A free search's former graph, this field its last holder: the next
  // detection's helpers free it beside the field scans. Null otherwise.
  TeraScanGraph* retiredGraph = nullptr;
  // The arrays a free search on parts made its iterators in, freed like the
  // former graph; a later search's arrays free the earlier ones at once.
  std::vector<std::unique_ptr<ZodAttach[]>> retiredArrays;
  // How long each free-text scan task took last time (fields, then the
  // detectors): the longest starts first.
  std::vector<double> scanMicros;
  // How long its last recall beside the other fields took: the longest
  // starts first, where it would otherwise wait for a free thread.
  double recallMicros = 0;
  int stateFlags = 0;
  int contextStatus = EMPTY;

  // A control field when `bfield` is null (its base id is taken as given).
  DareSessionField(const char* name, int session_id, int base_id, DastBaseFieldRecall* bfield,
                   int logic_id);
  // The field of a clone: configuration, state bits and evaluation fields
  // copied; no query, no result. Requires: `orig` is not null.
  explicit DareSessionField(const DareSessionField* orig);
  DareSessionField(const DareSessionField&) = delete;
  DareSessionField& operator=(const DareSessionField&) = delete;
  ~DareSessionField() override;

  // ---- configuration ----
  // The field's block up to its "}" line; 0, or -1 after the first failing
  // keyword (the rest of the block is still read).
  int config_session_field(ZodReader* input, DastBaseRecall* base, ZodReporter* rep);
  // One field keyword (any case) with its value ("{}" counts as empty);
  // block keywords read their block from `input` unless the value is "{}".
  // 0 or -1.
  int config_field(const char* keyword, const char* value, ZodReader* input,
                   DastBaseRecall* base, ZodReporter* rep);
  // The FS_FIELDS block; -1 unless the field has only its primary
  // evaluation field (the block is then still read to its end).
  int config_free_search(ZodReader* input, DastBaseRecall* base, ZodReporter* rep);
  // Free-search fields from base field names: `num`, or -1 (nothing changed).
  int init_free_search_fields(int num, const char* const* names, DastBaseRecall* base);
  int set_base_field(int base_id, DastBaseFieldRecall* bfield);
  // Take ownership, deleting the previous one; 0.
  int set_query_transform(TeraTransform* trafo);
  int set_result_transform(TeraTransform* trafo);
  int set_eval_query(TeraQuery* query);
  void set_reeval_mode(DareSessionFieldConfig::ReevalMode mode) { fieldConf.reevalMode = mode; }
  int set_field_rescale(int threshold);
  int get_field_rescale() const;
  int recalculate_base_val(int min_conf);
  void clean_dynamic_info();

  // ---- options and plain settings ----
  bool has_option(int option) const { return (fieldConf.optionFlags & option) != 0; }
  void set_option(int option, bool on) {
    fieldConf.optionFlags = on ? fieldConf.optionFlags | option : fieldConf.optionFlags & ~option;
  }
  int get_options() const { return fieldConf.optionFlags; }
  bool is_inhibit_select() const { return has_option(INHIBIT_SELECT); }
  bool is_use_display() const { return has_option(USE_DISPLAY); }
  bool is_force_exact() const { return has_option(FORCE_EXACT); }
  bool is_detect_single() const { return has_option(DETECT_SINGLE); }
  bool is_quality_cands() const { return has_option(QUALITY_CANDS); }
  void set_inhibit_select(bool on) { set_option(INHIBIT_SELECT, on); }
  void set_use_display(bool on) { set_option(USE_DISPLAY, on); }
  void set_force_exact(bool on) { set_option(FORCE_EXACT, on); }
  void set_detect_single(bool on) { set_option(DETECT_SINGLE, on); }
  void set_quality_cands(bool on) { set_option(QUALITY_CANDS, on); }
  DastOptions::AliasDisplay get_alias_display() const { return fieldConf.aliasDisplay; }
  void set_alias_display(DastOptions::AliasDisplay d) { fieldConf.aliasDisplay = d; }
  DareSessionFieldConfig::ReevalMode get_reeval_mode() const { return fieldConf.reevalMode; }
  const char* get_name() const { return fieldConf.fieldName; }
  int get_array_id() const { return fieldConf.arrayId; }
  int get_base_id() const { return fieldConf.baseId; }
  bool is_control_field() const { return fieldConf.baseId < 0; }
  int get_logic_id() const { return fieldConf.logicID; }
  void set_logic_id(int lid) { fieldConf.logicID = lid; }
  DareFlexConfig* get_flex_config() { return &fieldConf.flexConfig; }
  TeraTransform* get_query_transform() const { return fieldConf.queryTransform; }
  TeraTransform* get_result_transform() const { return fieldConf.resultTransform; }
  const DareSessionFieldConfig* get_config() const { return &fieldConf; }

  // ---- state ----
  const char* get_query() const { return queryString; }
  DastOptions::Call get_mode() const { return recallMode; }
  int get_event() const { return contextEvent; }
  TeraScanGraph* get_graph() const { return fieldGraph; }
  GrandMask get_volatile_pattern() const { return volatilePattern; }
  int get_status() const { return contextStatus; }
  void set_status(int status) { contextStatus = status; }
  int get_state() const { return stateFlags; }
  bool has_state(int bits) const { return (stateFlags & bits) != 0; }
  void set_state(int bits) { stateFlags |= bits; }
  void clear_state(int bits) { stateFlags &= ~bits; }
  bool needs_free_search() const { return has_state(NEEDS_FREE_SEARCH); }
  int get_num_dyn_fields() const { return numDynFields; }
  DareField* get_primary() const { return numDynFields > 0 ? dynFields[0] : nullptr; }

  // Setters recording their change; `h` must be given where noted.
  int set_query(const char* q, DareHistory* h);  // h required
  int set_event(int e, DareHistory* h);          // h required
  int set_mode(DastOptions::Call m, DareHistory* h);
  int set_free_search(bool b, DareHistory* h);
  int set_global_graph(TeraScanGraph* g, DareHistory* h);
  int set_local_graph(TeraScanGraph* g, GrandMask pattern);
  // With `retire`, a graph the field holds alone waits for the next free
  // search's detection to be freed.
  int clear_result(DareHistory* h, bool retire = false);
  int clear_field_graph();
  TeraScanGraph* detach_graph();
  int clear(DareHistory* h);
  void clear_transformed_string();
  // QueryStatus bits of what changed; 0 when nothing did.
  int sync_query(const char* q, DastOptions::Call mode, bool free_search, DareHistory* h);

  // ---- queries and strings ----
  // The transformed query (the field's cache); null without a query or when
  // the transformation refuses it (query_refused then tells).
  const char* build_query();
  // Whether the field has a query that its transformation refused: a search
  // must then fail rather than go on without the field.
  bool query_refused() { return queryString != nullptr && build_query() == nullptr; }
  // The same with every "|" a blank.
  const char* build_fs_query();
  // Null for null; null (reported) for a query of MAX_QUERY_PARTS parts or
  // more when a transformation is set.
  char* query_transform(const char* s, ZodAttach* at);
  char* result_transform(const char* s, ZodAttach* at, int use_alias, int best_alias);
  // The record's display string for this field, owned by `at`.
  const char* get_string(unsigned record_id, int no_transform, int best_alias, ZodAttach* at);
  char get_mode_code() const;

  // ---- status and lookups ----
  int fill_status(DastStatus* s, ZodAttach* at);
  int get_best_cand(int bfid) const;
  int get_total_count(const char* entry, ZodReporter* rep) const;
  int get_num_records(int bfid) const;
  bool has_dyn_field(int bfid) const;
  DareField* get_dare_field(int i) const;
  DareField* get_dare_field_by_base(int bfid) const;
  int get_dyn_field_index(const char* name, ZodReporter* rep) const;
  int get_flex_fields(int** ids, ZodAttach* at) const;
  Mask get_flex_fields_mask() const;
  Mask get_filter_mask() const;
  bool is_parallelizable() const;
  int get_type(int i) const;
  int get_num_entries(DastContext* c, int i) const;
  const char* get_entry(unsigned record_id, ZodAttach* at, int* qual, int* best_alias, int i);
  int compare_collation(const char* a, const char* b, int i) const;
  // False unless both fields have a query (see the implementation).
  bool can_copy_result(const DareSessionField* other) const;
  DastInfoList* get_info_list(const TeraCand* cand, int bfid, ZodAttach* at) const;

  // ---- context status ----
  int update_status(DastBaseRecall* base, DastContext* context, int changed);
  static int compute_context_status(TeraScanGraph* graph, const DastInfoList* list,
                                    DastBaseFieldRecall* bfield);

  // ---- field evaluation (dare_session_field_eval.cpp) ----
  // Recalls the fixed-form query against the base field into the field's
  // graph. 1 when the field's context event is above 0, 0 otherwise (also
  // for no query or mode NOOP); -1 (reported, NEED_REBUILD stays set) for a
  // control field, a missing recall graph or a limit the base field cannot
  // parse.
  int process_fixed_query(const DastContext* context, DareHistory* history, ZodReporter* rep);
  // The primary's state for a fixed-form evaluation of the field as it
  // stands: cleaned, its evaluation query (the graph's merged one, else the
  // query's own single evaluation) and its base value at the lowest quality
  // `min_value`. Nothing without a primary.
  void prepare_primary_eval(int min_value, ZodReporter* rep);
  // The primary base field's recall of `query` (edges marked with its id);
  // a new graph owned by the caller, or null (reported).
  TeraScanGraph* process_fixed_primary_access(const char* query, int need_cache, ZodReporter* rep);
  // Free-search processing: the scan of the query becomes the field's
  // graph and is resolved into the evaluation fields' flex caches. 1, 0 or
  // -1 as process_fixed_query.
  int process_fs_query(DareHistory* history, DastBaseRecall* base, ZodReporter* rep);
  // Every evaluation field creates its flex cache; 0, or -1 on failure.
  int prepare_fs_cache();
  // The free-text scan of `query` over the evaluation fields: detector hits,
  // single-field detections, initials and re-evaluation queries. A new graph
  // (the caller's, holding its own copy of the query); empty for an empty
  // query or a field without evaluation fields. Requires: prepare_fs_cache.
  TeraScanGraph* fs_scan(DastBaseRecall* base, const char* query, DastOptions::Call mode,
                         ZodReporter* rep);
  // Initials found by the detectors (`initial_fields`: base field bits) as
  // range queries and entry-side initial candidates; 0.
  int add_initials(DastBaseRecall* base, TeraScanGraph* graph, Mask initial_fields,
                   ZodReporter* rep);
  // The initial of the text starting at node `from` as candidates of the
  // fields of `initial_fields`, entered into their flex caches; 0.
  int write_entry_side_initial(DastBaseRecall* base, TeraScanGraph* graph, int from,
                               Mask initial_fields, ZodReporter* rep);
  // One cached re-evaluation query per edge holding a candidate marked for
  // re-evaluation; the number made (0 without a graph).
  int make_eval_queries(DastOptions::Call mode, TeraScanGraph* graph, ZodReporter* rep);
  // Every edge of the graph resolved into the evaluation field of its
  // origin; 0, or -1 (reported) without a graph or when a resolution fails.
  int fs_resolve();
  // The records in context inside the limits of `query` on evaluation field
  // `index`: a new resolved graph owned by the caller; null (reported) when
  // the base field cannot parse the limits or there is no such field.
  TeraScanGraph* limit_context(const DastContext* context, const char* query, int index);
  // The query object re-scoring records on this field; the caller holds its
  // reference (unref). Null when the query gives none.
  TeraQuery* single_eval(ZodReporter* rep);
  // The field's quality of a record, 0..255, or -1 (a field shown with alias
  // display NONE, a control field without graph). `flex_caches` is indexed
  // by base field id (null entries allowed); `*best_alias` (may be null)
  // receives the position of the best value.
  int get_quality(unsigned record_id, const DastFlexCache* const* const* flex_caches,
                  int* best_alias, ZodAttach* at);
  // 255 when the base id's string equals the query byte for byte (or has no
  // string), else 254.
  int force_exact(unsigned base_id);
  // The union of the records of the graph's edges: a list owned by the
  // graph, or null without a graph. `*is_abstract` (may be null) receives
  // the graph's IS_ABSTRACT bit.
  DastInfoList* get_unified(int* is_abstract);
  // The values of evaluation field `index` within the context into
  // `result`: the base field's status bits (0 when nothing is listed), or -1
  // (reported) for a control field, a null result or a failing base field.
  int get_field_cands(const DastContext* context, int max_iteration, TeraResult* result, int blank,
                      int index);

private:
  // Gives the field's share of `g` back (unref).
  static void let_go(TeraScanGraph* g);
  int config_keyword(int kw, const char* value, bool closed, ZodReader* input,
                     DastBaseRecall* base, ZodReporter* rep);
  // Appends `num` new evaluation fields (taken over) behind the primary.
  void add_free_search_fields(int num, DareField** fields);
  // The display query of result_transform (one reference held), or null.
  TeraQuery* display_query() const;
  // One value rendered through the display query and the result
  // transformation, into `at`.
  char* render_value(const char* s, long len, TeraQuery* query, ZodAttach* at);
};

#endif
