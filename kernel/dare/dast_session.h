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
#include "kernel/dare/dast_context.h"
#include "kernel/dast/dast_options.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

class ContextSorter;
class DareSessionField;
class DastBaseRecall;
class DastCombination;
class DastInfoList;
class DastResult;
class Snapshot;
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
  // 0, or -1 for a null or empty order or one the configuration refuses.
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
  int get_input_focus() const { return inputFocus; }
  int get_random_mode() const { return sesConfig.get_random_mode(); }

  // ---- abstraction level (dast_session_abstraction.cpp) ----
  // Moves the session to the abstract copy of its base for `new_pattern`
  // (0: records seen individually). Stamps the history and records the
  // change; 0, or -1 (reported) when the context cannot be moved.
  int set_abstraction(Mask new_pattern);

  // ---- query processing and evaluation control (dast_session_query.cpp) ----
  // (query processing end)

  // ---- result building (dast_session_build.cpp) ----
  // (result building end)

  // ---- session commands (dast_session_commands.cpp) ----
  // (session commands end)

  // ---- counting, rows and multi-select (dast_session_count.cpp) ----
  // (counting end)

private:
  // ---- private: query processing ----
  // (private query processing end)
  // ---- private: result building ----
  // (private result building end)
  // ---- private: session commands ----
  // (private session commands end)
  // ---- private: counting ----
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
