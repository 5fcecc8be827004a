// DastSession: a stateful search session. It holds one configuration
// (session fields, combinations, rules, sort order), the record base it
// recalls from, the records still in play (the context), an undo history, a
// command timer and the cached result of the last evaluation. A template is
// built on a base and configured; live sessions are its clones.
//
// Ownership: the session owns its configuration, context, history, timer,
// the cached result (`currentResult`) and every ContextSorter in
// `contextSortKeys`; `memAt` owns the session's field-weight array. It
// holds one reference on its instant-update snapshot, when it has one. The
// caller owns every session returned by `clone` and every result a command
// returns.
// Threads: one caller at a time drives a session; the session holds no lock
// of its own. Sessions sharing a base share its instant-update state.
#ifndef DAST_SESSION_H
#define DAST_SESSION_H

#include "kernel/dare/dare_session_config.h"
#include "kernel/dare/dare_session_support.h"
#include "kernel/dare/dare_context.h"
#include "kernel/dast/dast_context_sorter.h"
#include "kernel/dast/dast_options.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

class ContextSorter;
class DareField;
class DareFixedConfig;
class DareFlexConfig;
class DareFlexEval;
class DareSessionField;
class DastBaseRecall;
class DastCombination;
class DastFlexCache;
class DastRecord;
class DareSessionSort;
class DastInfoList;
class DastResult;
class DastSuggestion;
class Snapshot;
class TeraResult;
class TeraTransform;
class ZodReporter;
template <class V>
class StrAvlTree;

class DastSession : public ZodAttach {
public:
  // Per-session overrides of the result limits and field weights. A
  // negative value (or no weight array) lets the active combination's apply.
  class DareSessionGlobals {
  public:
    int* fieldWeights = nullptr;  // owned by the session's memAt; null for none
    int numWeights = 0;           // entries of fieldWeights
    int minValue = -1;
    int maxDistance = -1;
    int numSuggs = -1;

    // No weights, the three limits -1 (the weight array stays with memAt).
    void reset();
  };

  ZodAttach memAt;
  DareSessionConfig sesConfig;
  DareSessionGlobals sesGlobals;
  int eventCounter = 1;  // number of the last selection event handed out
  DastBaseRecall* dataBase;  // sesConfig.origBase, or its abstract copy; never null
  DastContext tContext;
  DareHistory tHistory;
  DastResult* currentResult = nullptr;  // owned; null when none
  StrAvlTree<ContextSorter*>* contextSortKeys = nullptr;  // owned with its sorters; made on first use
  int inputFocus = -1;  // field the last result lists candidates of; -1 for none
  DareTimer commandTimer;
  Snapshot* instSnapshot = nullptr;  // one reference held; null when none
  bool instExtEnabled;

  // ---- construction and lifetime ----
  // A template on `base` (not null): no fields, no combinations, an
  // unrestricted context over the base's records.
  DastSession(DastBaseRecall* base, bool instant);
  // A copy of `orig` for `clone`: configuration and context copied, its
  // overrides, history, result and sort keys not.
  DastSession(DastSession* orig, ZodReporter* rep);
  DastSession(const DastSession&) = delete;
  DastSession& operator=(const DastSession&) = delete;
  ~DastSession() override;

  // A new session from this template (the caller's). With
  // `keep_instant_snapshot` it shares this session's snapshot, else it
  // takes a fresh one and rebuilds its default context from this session's
  // current context.
  DastSession* clone(bool keep_instant_snapshot, ZodReporter* rep);
  // The base's answer.
  int activate_instant_snapshot();
  // Extends `current_context` (may be null or unset) by the records added
  // through instant updates, removes those deleted, and installs the
  // result as default context. 0.
  int initialize_instant(DastInfoList* current_context);
  // Installs a copy of `def_context` (null: removes the default context)
  // and updates every field's status. 0, or -1 (reported) when the context
  // refuses the list.
  int set_default_context(DastInfoList* def_context);
  // The records not in the deletion set `filename` become the default
  // context. 0; -1 (reported, the previous default context kept) when the
  // base cannot read the file.
  int load_delset(const char* filename);

  // ---- configuration ----
  // 0, or -1 (reported) when the text fails; a failed session is discarded
  // by its caller.
  int config_session(const char* config_string, ZodReporter* rep);
  int add_session_field(const char* field_name, const char* index_field);
  DastCombination* create_default_combination(ZodReporter* rep);

  // ---- settings ----
  // Setters that change what an evaluation gives drop the cached result.
  // `weights` (one per session field) or null; 0, or -1 (reported, nothing
  // changed) for an unknown combination name.
  int set_globals(const char* combination, const int* weights, int min_value, int max_dist,
                  int num_suggs);
  int set_min_conf(int value);
  int set_max_dist(int value);
  int set_num_suggs(int value);
  // The session's value when 0 or more, else the active combination's; -1
  // without a combination.
  int get_min_conf() const;
  int get_max_dist() const;
  int get_num_suggs() const;
  // `value`, or -1 (reported) for an index outside the fields.
  int set_field_weight(int field_index, int value);
  int get_field_weight(int field_index) const;
  int get_field_weight(const char* field_name) const;
  // The configured run time after the change (0 or less changes nothing).
  int set_run_time(int run_time);
  // `type`, or -1 (reported) for bits outside RESULT_STRINGS |
  // RESULT_QUALITIES | RESULT_CANDS.
  int set_result_type(int type);
  int set_random_mode(const char* random);
  // `focus`, or -1 (reported) for an index outside -1 .. fields - 1.
  int set_input_focus(int focus);
  // 1, or -1 (reported) for an unknown field or one without evaluation
  // field; set_field_def_value also for a value outside 0..255.
  int set_field_penalty(const char* name, int penalty);
  int set_field_def_value(const char* name, short value);
  // The field takes over `trafo` on success; on -1 (unknown field,
  // reported) the caller keeps it.
  int set_query_transform(const char* name, TeraTransform* trafo);
  int set_result_transform(const char* name, TeraTransform* trafo);
  int set_field_force_exact(const char* name);
  int set_field_shape(const char* name, const char* shape);
  int set_field_custom_shape(const char* name, const char* shape);
  // 0, or -1 for a null or empty order, one that names no usable field or
  // one the configuration refuses; on -1 the session keeps its sort order.
  int set_sort_order(const char* order);
  int set_flexform_fields(const char* name, int num, const char** fields);
  int set_alias_display(const char* name, DastOptions::AliasDisplay display);
  const char* get_field_display(const char* name) const;

  // ---- queries of the base ----
  int get_build_index(const char* name) const;
  int get_num_build_fields() const;
  Large get_num_records() const;
  const char* get_encoding() const;
  // -1 (reported) for an unknown field or one without base field.
  VInt get_field_num_unique(const char* name) const;
  int get_field_type(int field_index) const;
  int get_field_rescale(int field_index) const;
  // Records in context; the base's record count - 1 when unrestricted.
  Large get_context_size();

  // ---- forwarded to the configuration ----
  const char* get_name() const { return sesConfig.get_name(); }
  // Null when the configuration names none.
  const char* get_script_function() const { return sesConfig.scriptSearchFunction; }
  const char* get_rule_file() const { return sesConfig.ruleFile; }
  int get_num_fields() const { return sesConfig.get_num_fields(); }
  int get_field_index(const char* name) const { return sesConfig.get_field_index(name); }
  const char* get_field_name(int i) const { return sesConfig.get_field_name(i); }
  const char* get_field_query(int i) const { return sesConfig.get_field_query(i); }
  const char* get_field_mode(int i) const { return sesConfig.get_field_mode(i); }
  DareSessionField* get_field(int i) const { return sesConfig.get_session_field(i); }
  // Keeps get_field(0) from reading as a null name.
  DareSessionField* get_field(int i) { return sesConfig.get_session_field(i); }
  DareSessionField* get_field(const char* name) { return sesConfig.get_session_field(name); }
  DastCombination* get_combination(const char* name) const { return sesConfig.get_combination(name); }
  DastCombination* get_active_combination() const { return sesConfig.activeCombination; }
  int get_run_time() const { return sesConfig.get_run_time(); }
  int get_result_type() const { return sesConfig.resultType; }
  // The focus field's index (-1 for none); read by tests only.
  int test_input_focus() const { return inputFocus; }
  int get_random_mode() const { return sesConfig.get_random_mode(); }

  // ---- abstraction level (dare_session_abstraction.cpp) ----
  // Moves the session to the abstract copy of its base for `new_pattern`
  // (0: records seen individually). Stamps the history and records the
  // change; 0, or -1 (reported) when the context cannot be moved.
  int set_abstraction(Mask new_pattern);

  // ---- query processing and evaluation control (dare_session_query.cpp) ----
  // Drops the cached result, stamps the history and syncs field i to
  // position i of `mquery` (fields beyond it to no query, EMPTY); 0.
  int synchronize_fields(const DareMultiQuery* mquery);
  // A context change code: WIDENED when the field changed and was
  // selected (its selection is released), else SAME.
  int sync_field(DareSessionField* field, const char* query, DastOptions::Call mode,
                 bool needs_free_search);
  // Syncs the field to the form's default query and mode (none: null, EMPTY).
  void field_sync_defaults(DareSessionField* field, const DareFixedConfig* fixed_config);
  // Runs one field's query; 0, or -1 (reported).
  int process_query(DareSessionField* field, ZodReporter* rep);
  // Runs a control field's query: 1 when the field is selected, 0 when not
  // (or nothing to do), -1 (reported) on failure.
  int control_query(DareSessionField* field, ZodReporter* rep);
  // Record-id list recall (ARRAYOP, EXACT) into a new result (the caller's);
  // null (reported) for another mode, an unparsable list or one over the
  // cap.
  TeraResult* special_recall(DastOptions::Call mode, const char* query);
  // Parses "a-b|c|..." into ascending ids in `*recs` (owned by `at`); their
  // count, 0 for an empty query, -1 (reported) for a null query, an item
  // that is no id or range, or a list of more than a positive `limit` ids
  // (`*recs` then unset).
  int string_to_hit_list(const char* query, unsigned** recs, ZodAttach* at, int limit);
  // The active combination evaluated into a new result (the caller's);
  // null (reported) on failure.
  TeraResult* top_level_evaluation(const char* query, ZodReporter* rep);
  // A new result (the caller's) of the fixed form; a non-empty `query`
  // replaces the form's logic. Null (reported) on failure.
  TeraResult* fixedform(const DareFixedConfig* fixed_config, const char* query, bool create_strings,
                        ZodReporter* rep);
  // A new result (the caller's) of one flexform evaluation over the input
  // fields that `query` names ('|'-separated; null or empty: the
  // configuration's default inputs). Null (reported) when the fields cannot
  // be made or the evaluation fails; null also, without starting the engine,
  // for a base without fields or with fewer than two records, an empty
  // preselection or no input or output field.
  TeraResult* flexform(const DareFlexConfig* flex_config, const char* query, bool create_strings,
                       ZodReporter* rep);
  // Gives `flex_eval` its output fields and, after running their free-search
  // queries, its input fields; sets the query string of `result` and
  // initialises the engine. The number of inputs, 0 without input or output
  // field, -1 (reported) on failure (an amortized-hits input whose base
  // field another input searches, a refused query string, a failed
  // initialisation).
  // `first_input`, when given, receives the first input field.
  int make_fields(DareFlexEval* flex_eval, TeraResult* result, const char* control_query,
                  ZodReporter* rep, DareSessionField** first_input = nullptr);
  // The records an evaluation is limited to: the preselect field's list
  // narrowed to the context (built in `at`), or the context's slot 0 (null
  // for none). Null (reported) also when the field's query fails.
  const DastInfoList* get_preselect(int preselect_field, ZodAttach* at,
                                    DastOptions::Call preselect_mode,
                                    const char* preselect_string, ZodReporter* rep);
  // Fills `dare_fields` (room for the logic's fields) with the fields'
  // primary evaluation fields (null for a field without logic id); the
  // number of logic fields, or -1 (reported).
  int prepare_eval_fields(const DareLogicConfig* logic, DareField** dare_fields,
                          const DareFixedConfig* fixed_config, ZodReporter* rep);
  void set_field_weights(const DareFixedConfig* fixed_config);
  // Bit i for session field i whose primary field's shape is FILTER.
  GrandMask get_filter_fields();
  // A control field's own flexform settings (the field's); null for a base
  // field or a bad index.
  DareFlexConfig* get_flex_config(int field_index);
  // Input field ids of a flexform query into `input_fields` (room for 128);
  // their count.
  int get_ff_input_fields(int* input_fields, const char* query, const DareFlexConfig* flex_config,
                          ZodReporter* rep);
  // Selects the field's group into the context: SAME, NARROWED or EMPTY
  // (a context code of DareSessionField::ContextChange).
  int context_set(DareSessionField* field, int create_event);
  // Releases a field's selection (and those depending on it; their logic
  // ids added to `volatile_fields` when given): SAME or WIDENED.
  int context_release(DareSessionField* field, GrandMask* volatile_fields);
  // Releases every restriction: SAME or WIDENED.
  int clear_context();
  // Rebuilds the context by replaying the selections in event order; 1, or
  // -1 (reported) when a field's query fails.
  int context_rebuild_forward(ZodReporter* rep);
  // Every field updates its status with `changed`; 0.
  int update_status(int changed);
  // Applies the old (`back`) or new value of one change; 1 when the context
  // must be rebuilt, else 0.
  int history_action(DareHistory::Elem* elem, int back);
  // Undo (`back` 1) or redo (0) of one command; a new result (the
  // caller's), or null (reported) when there is nothing to walk or the
  // result cannot be made.
  DastResult* history_walk(int back, int create_suggs, ZodReporter* rep);
  // Runs the control field's flexform once per '|'-alternative of the input
  // field's query (at most MAX_QUERY_PARTS) in the free-search mode of
  // `mode` and merges the results into the control field's graph and the
  // graphs into the input field's: the number of alternatives, 1 for a query
  // without '|', -1 (reported) for a missing field or query, an unknown
  // mode, too many alternatives or a failed evaluation.
  int evaluate_flexform_alternatives(const char* cfield, const char* ifield, const char* mode,
                                     ZodReporter* rep);
  // (query processing end)

  // ---- result building (dare_session_build.cpp) ----
  // A new result (the caller's) from `tresult` (may be null): statuses,
  // suggestions from..to (to below from: no upper bound) and, with
  // RESULT_CANDS, candidate lists. Without an upper bound it holds one
  // suggestion more than the limit when more records are available; the
  // session caches a copy holding the limit's number.
  DastResult* build_result(TeraResult* tresult, int no_transform, int from, int to);
  // Fills one status per field and the context, undo and focus data; 0.
  int result_build_status(DastResult* result);
  // Sets the record suggestions of `dresult` (which holds none yet): the
  // window view_from..view_to of the best num_suggs; the number set.
  int result_build_suggs(DastResult* dresult, TeraResult* tresult, int num_suggs,
                         int no_transform, int view_from, int view_to);
  // The field's candidate list from its graph; moves the focus to the field
  // (recorded). `gfc_status`: the bits of get_field_cands. 0.
  int result_build_alts(DastResult* result, DareSessionField* field, int gfc_status);
  // Values free-search fields found for input_field's base field, as the
  // candidates of `field_idx`: their number; -1 for a null argument.
  int add_flex_candidates(DastResult* res, int field_idx, DareSessionField* input_field);
  // The record's strings and qualities per field as the result type and the
  // sort need; strings owned by `record`. `flex_caches`: 64 entries by base
  // field id (get_flex_caches); `sort_obj` may be null.
  void make_record(DastRecord* record, unsigned record_id, int no_transform,
                   const DastFlexCache* const* const* flex_caches,
                   const DareSessionSort* sort_obj, ZodAttach* at);
  // Only what the sort criteria of `sort_obj` need.
  void make_sort_record(DastRecord* record, unsigned record_id, int no_transform,
                        const DastFlexCache* const* const* flex_caches,
                        const DareSessionSort* sort_obj, ZodAttach* at);
  // Fills the caller's 64-entry table with the flexform caches of the
  // evaluation fields by base field id (arrays of 128, owned by `at`); 0.
  int get_flex_caches(const DastFlexCache*** flex_caches, ZodAttach* at);
  // A sample of the field's context values as its candidate list; 0.
  int generate_sample(DastResult* result, DareSessionField* field);
  // A new result (the caller's) holding the sample; null for an unknown field.
  DastResult* generate_sample(const char* field_name);
  // The candidates of `focus_field` and the statuses; 0, -1 for an unknown field.
  int update_focus_result(DastResult* res, const char* focus_field);
  // (result building end)

  // ---- session commands (dare_session_commands.cpp) ----
  // Every command that changes fields stamps the history first, so one undo
  // takes back one command. Every returned result is the caller's.
  // The evaluation of `mquery` (one query per session field); the session
  // caches a copy. Null when the field count differs or evaluation fails.
  DastResult* search(const DareMultiQuery* mquery, int no_transform);
  // `search` with the combination `combination` made active first; null
  // (reported) for an unknown combination.
  DastResult* search_combination(const DareMultiQuery* mquery, const char* combination);
  // One field takes a query and runs it when it changed (or `force`); it
  // becomes the focus. 0, or -1 (warned or reported).
  int update(const char* field_name, const char* query, DastOptions::Call recall_mode, int force);
  // `update`, then the field's candidates (or a sample for mode EMPTY); null
  // on failure.
  DastResult* update_result(const char* field_name, const char* query,
                            DastOptions::Call recall_mode);
  // Selects the field (and its group) into the context. 0, or -1.
  int select(const char* field_name);
  // Releases the named fields in order; -1 at the first unknown name (the
  // fields released before stay released).
  int deselect(int num_fields, const char** field_names);
  // Releases and clears a field; with `reselect_volatile` the fields the
  // release cleared run again and are selected again. 0, or -1 for an
  // unknown name.
  int clear(const char* field_name, int reselect_volatile);
  int clear(DareSessionField* field, int reselect_volatile);
  // Every field cleared, the context cleared. 0.
  int clear_all();
  // The suggestions `from` .. `to` (to < 0: all) of the cached result, or of
  // a new evaluation (`logic` non-empty: that logic instead of the form's).
  DastResult* suggest(int no_transform, const char* logic, int from, int to);
  // The cached result itself for (from < 1, to == -1), the session then
  // forgetting it; else a copy of its window. Null without a cached result.
  DastResult* view(int from, int to);
  // A new empty result holding the field statuses.
  DastResult* result();
  // Takes over `result` as the cached result (null drops it). 0.
  int cache(DastResult* result);
  // The cached result, handed out and forgotten; null when none.
  DastResult* get_cached_result();
  // Take back (undo) or replay (redo) one command; the new result, with
  // suggestions when `suggest` is set.
  DastResult* undo(int suggest);
  DastResult* redo(int suggest);
  // The history's undo count.
  int can_undo() const;
  // 1 when something can be redone, else 0.
  int can_redo() const;
  // The target takes the source's query and mode, and its result graph
  // when it changed and can take it. 0, or -1.
  int copy_result(const char* field_from, const char* field_to);
  // The field's current graph becomes its global graph. 0, or -1.
  int persist_result(const char* field_name);
  // Runs the decision rules over `mquery`; the deciding rule's result with
  // its category, the plain statuses result without rules, null (reported)
  // when no rule decided.
  DastResult* assess(const DareMultiQuery* mquery);
  // Applies the fields' result transformations to a raw result. 0.
  int transform_res(DastResult* res);
  // Lifts the field's restriction of the context (over the base's widening)
  // into `save_field_name` or the field itself. 0, or negative.
  int widen_context(const char* field, const char* save_field_name);
  // Keeps one record per value of the field within the context. 0, or
  // negative.
  int dedup_context(const char* field, int global, const char* save_field_name);
  // The abstraction of the named fields (all: the base's full one). 0, or
  // -1 for an empty mask.
  int set_abstraction(unsigned char num_fields, const char** fieldnames);
  // Names joined by '&'; null or "" for the full abstraction. 0, or -1.
  int set_abstraction_level(const char* name);
  // Records seen individually again. 0.
  int clear_abstraction();
  // 1 switched, 0 already active, -1 for an invalid id (the configuration
  // then falls back to its default) or an unknown name (reported, nothing
  // changed).
  int switch_combination(int id);
  int switch_active_combination(const char* name);
  // The configuration's answer.
  int set_logic(const char* logic, ZodReporter* rep);
  // The command timer (the caller resets it before a command).
  int reset_timer(int precision_level);
  int limit_time(double percent);
  int get_usable_time();
  int get_remaining_time();
  int is_timer_running() const;
  // The field's reshaped quality; -1 for an unknown field.
  int reshape_quality(int session_fid, int qual, int is_empty);
  int reshape_quality(const char* field_name, int qual, int is_empty);
  // Records of the field holding `entry_string`; -1 (warned) for an unknown
  // field.
  int get_total_count(const char* session_field_name, const char* entry_string);
  int get_total_count(int session_field_index, const char* entry_string);
  // The field graph's matches added to `teaser`; their number, 0 without
  // field or graph.
  int fill_teaser(class TeraTeaser* teaser, const char* field_name, int with_alias, int min_val);
  // (session commands end)

  // ---- counting, rows and multi-select (dare_session_count.cpp) ----
  // The value counts of a field in context as the field's candidates, the
  // field becoming the focus; a statuses-only result for a field that cannot
  // count; null (reported) on failure, the session unchanged when the field,
  // the related field or the relation is refused. The caller owns the result.
  DastResult* count(const char* field_name, const char* field_datum, DastOptions::Call field_mode,
                    int freq_sort, int reverse, int group, const char* relation,
                    const char* rel_field_name, int disable_blank, int dedup_aliases,
                    int group_equidistant, int collapse, int enforce_groups, int remove_empty,
                    int min_value, int max_alt, int max_dist);
  // One counted candidate list per field of `mquery` with a mode; the
  // per-field flags `freq_sort` and `reverse` may be null. The caller owns it.
  DastResult* cross_count(const DareMultiQuery* mquery, int* freq_sort, int* reverse, int max_alt,
                          int no_blank);
  // One suggestion per listed row (ids of `string`, or the context), sorted
  // by the keys of `sort_field`, in the window [from, to) (-1: not given);
  // records of the deletion set are left out. Null (reported) on failure.
  // The caller owns the result.
  DastResult* get_row(const char* string, const char* sort_field, unsigned from, unsigned to,
                      int reverse, AbstractionSortMode default_sort_mode);
  // The ids of a '|'-separated list of ids and ranges, in order, into
  // `*record_ids` (owned by `at`); their number, -1 (reported) for null
  // arguments or a list too long to count in an int.
  int get_row_records(const char* string, unsigned** record_ids, ZodAttach* at);
  // Selects every field of `record_data` at once, running the recalls of the
  // changed fields in parallel. 0, or -1 (reported).
  int multi_select(const DareMultiQuery* record_data);
  // The sorter of `sort_mode` (none for other modes) under the field name,
  // owned by the session; the number of keys.
  int add_context_sort_key(const char* sort_field, AbstractionSortMode sort_mode);
  // Deletes every context sort key; the number removed.
  int clear_context_sort_key();
  // Re-sorts the suggestions of `result` by the blank-separated field keys
  // and "#QUALITY"; the result's answer, 0 for null keys; -1 (warned, the
  // result unchanged) for an unknown, forbidden or unsortable key.
  int resort(DastResult* result, const char* sort_fields, int reverse);
  // (counting end)

private:
  // ---- private: query processing ----
  // Runs a base field's query (free-search or fixed); 0 or -1.
  int run_base_query(DareSessionField* field, ZodReporter* rep);
  // The result a control field's mode asks for (the caller's), or null.
  TeraResult* control_result(DareSessionField* field, const char* query, bool create_strings,
                             ZodReporter* rep);
  // The field graph of `result` installed as local or global graph.
  int install_control_graph(DareSessionField* field, TeraResult* result);
  // The groups of the field's logic id; empty without one.
  GrandMask select_group(const DareSessionField* field) const;
  // The id cap of a record-id list on this base.
  int hit_list_limit() const;
  // A field to recall and whether it may run on the task pool.
  struct FieldRecall {
    DareSessionField* field;
    bool pooled;
    // Set: a pooled field with a graph once recalled is prepared for an
    // evaluation at this lowest quality (DareSessionField::
    // prepare_primary_eval) in its task, and *prepared becomes true.
    int evalMinValue = -1;
    bool* prepared = nullptr;
  };
  // Recalls each of the `n` fields (its fixed query over the session's
  // context) into a history of its own, merged into the session's in the
  // given order. The pooled ones run side by side on `threads` threads of
  // the task pool, each with a task budget of `budget` threads for its
  // scans; their messages are held and passed on to `rep` in the fields'
  // order when `hold` is set, dropped otherwise. The others run on the
  // calling thread in order, reporting to `rep`, and none after a failure.
  // 0, or -1 (reported) for the first failing field; a task's exception is
  // rethrown after every task has ended.
  int recall_fixed_fields(const FieldRecall* fields, size_t n, int threads, int budget, bool hold,
                          ZodReporter* rep);
  // (private query processing end)
  // ---- private: result building ----
  // The best quality any field's graph holds for base field `bfid`.
  int best_cand_for(int bfid) const;
  // (private result building end)
  // ---- private: session commands ----
  // The records of `in` evaluated with the combination `combination`; a new
  // result (the caller's), null (reported) on failure.
  DastResult* reeval(const DastResult* in, const char* combination);
  // The field's checks for widen/dedup: exists, has a base field, countable.
  DareSessionField* countable_field(const char* name);
  // The bodies of search, search_combination, select and clear without the
  // history stamp, so that a command calling them stays one undo step.
  DastResult* run_search(const DareMultiQuery* mquery, int no_transform);
  DastResult* run_search_combination(const DareMultiQuery* mquery, const char* combination);
  int select_field(DareSessionField* field);
  int clear_field(DareSessionField* field, int reselect_volatile);
  // Drops the markers of commands that changed nothing from the undo stack.
  void drop_empty_steps();
  // (private session commands end)
  // ---- private: counting ----
  // The argument of a suggestion re-sort: per key a session field (null for
  // the quality key) and a reverse flag.
  struct ResortArg {
    int numKeys = 0;
    DareSessionField** keyFields = nullptr;
    int* keyReverse = nullptr;
    static int cmp(const DastSuggestion* a, const DastSuggestion* b, void* arg);
  };
  // The counted candidates of `counted`'s groups as a field's candidate
  // list into `result`; the number of candidates.
  int count_take_cands(DastResult* result, DareSessionField* field, TeraResult* counted,
                       bool all_groups, int quality);
  // Sorts `ids` by the keys of `sort_field`; 0, or -1 (reported).
  int sort_rows(const char* sort_field, Large* ids, Large n, AbstractionSortMode default_mode);
  // One row's record (every field's string, qualities when asked) into `sugg`; 0.
  int make_row(DastSuggestion* sugg, Large record_id);
  // (private counting end)

  // Deletes the cached result.
  void drop_result();
  // Updates the context status of every session field with `change`.
  void update_all_status(int change);
  // The context takes the logic of the first combination (none for a
  // flexform one).
  void take_first_logic();
  // Gives back the snapshot reference, when one is held.
  void release_snapshot();
  // The session field of `name`; reported (with `what`) when there is none.
  DareSessionField* field_or_report(const char* name, const char* what) const;
  // A weight array with the active fixed combination's weight of every field.
  int* make_weights();
};

#endif
