// DareSessionConfig: the configuration half of a search session: the session
// fields (at most 128, in session order), the named field combinations with
// the active one, the decision rules, the sort order of suggestions, the run
// time, the sequencing mode and the settings the session's commands read.
// A template reads it from a session configuration text (`config_session`);
// a live session gets a copy of its template's (the clone constructor).
//
// Text format: lines of KEYWORD TAB value; "#" lines are comments at the top
// level; the blocks FIELDS, COMBINATIONS and SORT_ORDER run to a line whose
// first character after leading TABs is "}". A text that ends inside one of
// these blocks is refused.
//
// Ownership: owns its session fields, its combinations and (in `memAt`) its
// strings, combination list, sort arrays and copied deletion set. Holds one
// reference on the base, on the external-object registry and on the rule
// configuration, which clones share; the last holder deletes them.
// Threads: configured by one thread; afterwards one caller at a time drives
// the session that owns it.
#ifndef DARE_SESSION_CONFIG_H
#define DARE_SESSION_CONFIG_H

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

class DareField;
class DareHistory;
class DareSessionExternal;
class DareSessionField;
class DareSessionSort;
class DareTolveConfig;
class DastBaseRecall;
class DastCombination;
class DastInfoList;
class DastResult;
class ZodReader;
class ZodReporter;
class ZodWrap;

class DareSessionConfig {
public:
  // Global keywords of a session configuration text, in table order.
  enum ConfigKeyword {
    RUNTIME = 0,
    RULE_FILE = 1,
    RANDOM = 2,
    SCRIPT = 3,
    ASSESS_ID_FIELD = 4,
    SORT_ORDER = 5,
    FIELDS = 6,
    COMBINATIONS = 7,
    NUM_KEYWORDS = 8,
  };
  // Modes of a sort criterion.
  enum SortMode { LEXICAL = 2, QUALITY = 3, REVERSE = 4 };
  // Bits of get_field_properties.
  enum FieldProperty {
    NO_SELECT = 0x1,
    NO_SUGGEST = 0x2,
    HAS_ALIAS = 0x4,
    BEST_ALIAS_ONLY = 0x8,
    IS_SECONDARY = 0x10,  // never set here
    IS_VIRTUAL = 0x20,    // never set here
    IS_NUMERIC = 0x40,
    IS_INTERVAL = 0x80,
    HAS_PRIMARY_INDEX = 0x100,
    HAS_PARTIAL_INDEX = 0x200,
    IN_CROSS_INDEX = 0x400,  // never set here
    IS_COUNTABLE = 0x800,
    LATE_LINK = 0x1000,
    BIAS = 0x2000,  // never set here
    IS_SORTABLE = 0x4000,
    IS_HIERARCHY = 0x8000,
    IS_DEFAULT_ABSTRACTION = 0x10000,
  };
  // Result type bits.
  enum ResultType { RESULT_NONE = 0, RESULT_STRINGS = 1, RESULT_QUALITIES = 2, RESULT_CANDS = 4 };
  static constexpr int MAX_SESSION_FIELDS = 128;
  static constexpr int MAX_SORT_FIELDS = 128;

  ZodAttach memAt;
  DastBaseRecall* origBase;
  DastInfoList* delSet = nullptr;  // records that count as deleted; null for none
  int numRecords;
  unsigned char numSesFields = 0;
  DareSessionField* fieldArr[MAX_SESSION_FIELDS] = {};
  DastCombination* activeCombination = nullptr;
  DastCombination** combinationList = nullptr;  // entry 0: the default combination
  int numCombinations = 0;
  DareTolveConfig* ruleEngineConfig = nullptr;  // shared by clones; null for none
  const char* ruleFile = nullptr;
  const char* assessIdField = nullptr;
  int resultType = RESULT_STRINGS;
  int randomMode = 0;  // DareSessionSort::RandomMode
  int sampleSize = 100;
  const char* scriptSearchFunction = nullptr;
  const char* templateName = nullptr;  // not copied into clones
  DareSessionExternal* extObjects = nullptr;
  int numSortFields = 0;
  int* sortFields = nullptr;  // per criterion the session field's array id
  int* sortModes = nullptr;   // per criterion a SortMode
  int isAuto = 0;
  Mask defAbstraction = 0;  // bit n: base field n
  int runTime = 10000;      // milliseconds

  // Takes a reference on `base` (which must not be null).
  explicit DareSessionConfig(DastBaseRecall* base);
  // The configuration of a clone of `orig` (see the class comment).
  DareSessionConfig(const DareSessionConfig* orig, ZodReporter* rep);
  DareSessionConfig(const DareSessionConfig&) = delete;
  DareSessionConfig& operator=(const DareSessionConfig&) = delete;
  ~DareSessionConfig();

  // ---- configuration text ----
  // The whole text: 0, or -1 (reported) when any part fails. A null or empty
  // text answers -1 without a message. Throws a ZodException for a bad
  // RUNTIME value and for a 129th session field.
  int config_session(const char* text, ZodReporter* rep);
  int config_global_keyword(const char* keyword, const char* value, ZodReader* input,
                            ZodReporter* rep);
  int config_session_fields(ZodReader* input, ZodReporter* rep);
  int config_combinations(ZodReader* input, ZodReporter* rep);
  int config_sort_order(ZodReader* input, ZodReporter* rep);
  int configure_sort_criterion(int* sort_field, int* sort_mode, ZodReader* input, ZodReporter* rep);

  // ---- building a session field by field ----
  // 0; -1 (reported, nothing added) when the base has no field `index_field`.
  int add_session_field(const char* field_name, const char* index_field);
  // A new fixed-form combination named `name` at the end of the list.
  DastCombination* add_combination(const char* name);
  // Null when the first combination is a flexform combination.
  DastCombination* create_default_combination(ZodReporter* rep);
  // `names[0..num-1]` become the field order (unknown names new control
  // fields); criteria of fields left out are dropped. 0, or -1 for num above
  // MAX_SESSION_FIELDS or null names with num > 0.
  int reorder(unsigned char num, const char* const* names);

  // ---- settings ----
  // "field[:QUALITY|:REVERSE]|..."; 0, or -1 (reported, order unchanged) for
  // more than MAX_SORT_FIELDS criteria.
  int set_sort_order(const char* order);
  int set_random_mode(const char* name);
  int set_run_time(int ms);
  int set_sample_size(int n) { return sampleSize = n; }
  int set_script_function(const char* name);
  int set_assess_id_field(const char* name);
  int set_external_objects(DareSessionExternal* ext);
  int set_name(const char* name);
  int set_num_records(int n) { return numRecords = n; }
  int set_result_type(int type) { return resultType = type; }
  int set_auto(int a) { return isAuto = a; }
  // Blank-separated session field names, optionally in braces; 0, or -1
  // (reported, unchanged) for more than MAX_SESSION_FIELDS names.
  int set_def_abstraction(const char* names);
  // Bit n for each named session field on base field n whose type allows
  // abstraction (interval bit); other names add nothing.
  Mask get_abstraction_pattern(int num, const char* const* names) const;
  // Parses `rule_file` into the shared rule configuration (replacing one
  // held before); 0, or -1 (reported, the old one kept) when it fails.
  int load_assess_logic(const char* rule_file, ZodReporter* rep);

  int get_num_fields() const { return numSesFields; }
  int get_run_time() const { return runTime; }
  int get_random_mode() const { return randomMode; }
  const char* get_name() const { return templateName; }

  // ---- fields ----
  DareSessionField* get_session_field(const char* name);
  const DareSessionField* get_session_field(const char* name) const;
  DareSessionField* get_session_field(int i) const;
  // Keeps get_session_field(0) from reading as a null name.
  DareSessionField* get_session_field(int i) { return static_cast<const DareSessionConfig*>(this)->get_session_field(i); }
  int get_field_index(const char* name) const;
  const char* get_field_name(int i) const;
  const char* get_field_query(int i) const;
  const char* get_field_mode(int i) const;
  const char* get_field_method(int i) const;
  const char* get_field_method(const char* name) const;
  int get_related_index(const char* name) const;
  int get_field_properties(const DareSessionField* field) const;
  int get_field_properties(int i) const;
  int get_field_properties(const char* name) const;
  int get_field_penalty(const char* name) const;
  int get_field_rescale(const char* name) const;
  const char* get_field_shape(const char* name) const;
  int set_field_shape(const char* name, const char* shape);
  int set_field_custom_shape(const char* name, const char* shape);
  int set_field_rescale(const char* name, int threshold);
  int set_field_rescales(const int* thresholds);
  DareField* get_dare_field(const char* name, const char* fs_field) const;
  int set_fs_shape(const char* name, const char* fs_field, const char* shape);
  int set_fs_rescale(const char* name, const char* fs_field, int threshold);
  const char* get_free_search_shape(const char* name, const char* fs_field) const;
  int get_free_search_rescale(const char* name, const char* fs_field) const;
  int set_field_force_exact(const char* name);
  int clear_field_force_exact(const char* name);
  int get_field_force_exact(const char* name) const;
  int inhibit_select(const char* name, int value);
  int use_display(const char* name, int value);
  int get_flexform_fields(int i, int** base_ids, ZodAttach* at) const;
  int get_flexform_fields(const char* name, int** base_ids, ZodAttach* at) const;

  // ---- combinations ----
  int get_combi_id(const char* name) const;
  DastCombination* get_combination(const char* name) const;
  DastCombination* get_combination(int i) const;
  DastCombination* get_default_combination() const;
  const char* get_logic() const;
  int set_logic(const char* logic, ZodReporter* rep);
  // 1 switched, 0 already active, -1 for an invalid id (see the source).
  int switch_combination(int id, DareHistory* history);

  // ---- what the session's commands read ----
  ZodWrap* get_external_object(const char* identifier, const char* type) const;
  bool has_deletion(unsigned record_id) const;
  // A new result (the caller's) with the limits of the default combination.
  DastResult* create_empty_result() const;
  int clear_temp_fields();
  // Per field its mode code and query, joined by "."; owned by `at`.
  const char* get_summary(ZodAttach* at) const;
  int prepare_sorting(DareSessionSort* sort) const;
  int prepare_sort_functions(DareSessionSort* sort) const;

private:
  // The current field names, null-terminated, into `names` (129 places).
  void field_names(const char** names) const;
  // Gives `comb` the current field names, growing its field list as needed.
  void name_combination_fields(DastCombination* comb) const;
  void append_combination(DastCombination* comb);
  // A new session field at the next array id; throws beyond 128 fields.
  DareSessionField* new_field(const char* name, int base_id, int logic_id);
  void delete_fields();
  int set_sort_criteria(int num, const int* fields, const int* modes);
  // The named field's evaluation field on base field `fs_field`; reported
  // when there is none.
  DareField* find_dare_field(const char* name, const char* fs_field) const;
  void refresh_weights();
};

#endif
