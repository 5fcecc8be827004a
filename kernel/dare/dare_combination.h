// DastCombination: one named way in which a search session turns the
// queries of several session fields into ranked record suggestions: a fixed
// form (weighted input fields joined by a logic expression, DareFixedConfig)
// or a flexform (one free text over several output fields, DareFlexConfig).
// Both configurations are always present; the type says which one is
// active. Combinations are read from the "COMBINATIONS" block of a session
// configuration file (`configure`) and changed through the faces.
//
// Ownership: every object owns its strings and arrays (`memAt`); copies
// duplicate them, so a copy never depends on its source.
// Threads: configured before sessions run and only read afterwards; one
// writer at a time.
#ifndef DARE_COMBINATION_H
#define DARE_COMBINATION_H

#include "kernel/dare/dare_flex_config.h"
#include "kernel/dare/dare_logic.h"
#include "kernel/dast/dast_options.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

class DastBaseRecall;
class DareConfigLine;
class ZodReader;
class ZodReporter;

class DareFixedConfig {
public:
  // Larger field counts from a caller are refused (no form comes near it).
  static constexpr int MAX_FIELDS = 65536;

  class InputField {
  public:
    const char* fieldName = nullptr;  // owned by the configuration's memAt
    DastOptions::Call defaultMode = DastOptions::EMPTY;
    const char* defaultString = nullptr;  // owned by the configuration's memAt
    int fieldWeight = 0;                  // 0..255

    // A weight outside 0..255 is refused with a warning to `rep` (the
    // default reporter when null): -1. Else 0.
    int set_field_weight(int weight, ZodReporter* rep);
    // Reads the field's block up to its closing line, strings into `at`.
    // -1 after a refused line; the block is still read to its end.
    int configure_input_field(ZodReader* input, ZodAttach* at, ZodReporter* rep);
  };

  ZodAttach memAt;
  int numFields = 0;
  InputField* inputFields = nullptr;
  int defaultWeight = 20;  // kept and copied, not applied
  Mask fieldMask = 0;      // bit i mod 64 for each field of non-zero weight
  int minValue = 190;
  int maxDistance = 50;
  int numSuggestions = 100;
  int sumWeights = 0;
  const char* logicString = nullptr;
  DareLogicConfig booleanLogic;
  int contextField = -1;
  DastOptions::Call contextMode = DastOptions::EMPTY;
  const char* contextString = nullptr;

  DareFixedConfig() = default;
  // `num` fields named "0", "1", ... (none beyond MAX_FIELDS); a weight
  // outside 0..255 draws the weight message and gives the field weight 0.
  DareFixedConfig(int num, const int* weights, int min, int max_dist, int num_sugg, int context);
  DareFixedConfig(const DareFixedConfig&) = delete;
  DareFixedConfig& operator=(const DareFixedConfig&) = delete;
  ~DareFixedConfig() = default;

  // New fields named by their index with the given weights; the first weight
  // outside 0..255 answers -1 and leaves it and the fields behind it at
  // weight 0. A null weight array with fields wanted, or more than
  // MAX_FIELDS fields: -1, nothing changed.
  int set(int num, const int* weights, int min, int max_dist, int num_sugg);
  // Everything of `other`, strings duplicated, the logic parsed again; 0.
  int copy(const DareFixedConfig* other, ZodReporter* rep);
  // Appends n fields of weight 100; the new number of fields, -1 for n < 1
  // or beyond MAX_FIELDS fields.
  int add_fields(int n);
  int set_field_name(int i, const char* name);
  int set_field_weight(int i, int weight);
  int get_field_index(const char* name) const;
  int get_field_weight(const char* name) const;
  int get_defaults(const char** query, DastOptions::Call* mode, const char* name) const;
  // -1 for an index outside the fields (nothing changed); else 0.
  int set_default_mode(int i, DastOptions::Call mode);
  int set_default_string(int i, const char* value);
  // Parses `logic` strictly. On failure (-1) the form holds no logic, so a
  // wrong tree is never evaluated.
  int set_logic(const char* logic, ZodReporter* rep);
  int get_logic_fields(const char** names) const;

  // Reads a fixed-form block up to its closing line; 0 or -1.
  int configure(ZodReader* input, const char* const* fieldnames, ZodReporter* rep);

private:
  int configure_option(const DareConfigLine& line, ZodReader* input, const char* const* fieldnames,
                       ZodReporter* rep);
  int configure_input(ZodReader* input, ZodReporter* rep);
  int configure_context(ZodReader* input, const char* const* fieldnames, ZodReporter* rep);
  void clear_fields();
  void grow_fields(int count);
  void recount();
  void clear_logic();
};

class DastCombination {
public:
  enum CombinationType { FIXED_FORM = 0, FLEX_FORM = 1 };

  ZodAttach memAt;
  DareFixedConfig fixedConfig;
  DareFlexConfig flexConfig;
  CombinationType combinationType = FIXED_FORM;
  const char* combinationName = nullptr;
  int groupId = -1;
  int collectThreshold = -1;

  DastCombination() = default;
  DastCombination(int idx, int num, const int* weights, int min, int max_dist, int num_sugg,
                  int collect, int context);
  // The type, group id and collect threshold of `other` and a copy of its
  // active configuration; no name.
  DastCombination(const DastCombination* other, ZodReporter* rep);
  DastCombination(const DastCombination&) = delete;
  DastCombination& operator=(const DastCombination&) = delete;
  ~DastCombination() = default;

  // A copy of `value` in `at`; one enclosing pair of braces removed when the
  // value begins with "{". Null for null.
  static char* get_def_string(const char* value, ZodAttach* at);
  // The default lines every context block knows ("DEF_MODE", "DEF_STRING");
  // any other keyword is warned about. 0, or -1 for an unknown keyword.
  static int read_context_default(const DareConfigLine& line, DastOptions::Call* mode,
                                  const char** string, ZodAttach* at, ZodReporter* rep);
  // After a refused line of a field block: reads over the rest of the block
  // up to its closing line (and over the nested block the refused line
  // opened, if any), so that the closing line does not close the enclosing
  // block. 0, -1 at the end of the input.
  static int skip_failed_block(ZodReader* input, const char* failed_value);

  int get_min_conf() const;
  int get_max_dist() const;
  int get_num_suggs() const;
  // Stored in both configurations; the value.
  int set_min_conf(int v);
  int set_max_dist(int v);
  int set_num_suggs(int v);
  const char* get_type() const;

  int get_id() const { return groupId; }
  void set_id(int id) { groupId = id; }
  int get_collect_thresh() const { return collectThreshold; }
  void set_collect_thresh(int t) { collectThreshold = t; }
  const char* get_name() const { return combinationName; }
  void set_name(const char* name);
  void set_type(CombinationType type) { combinationType = type; }
  const DareLogicConfig* get_logic_config() const { return &fixedConfig.booleanLogic; }
  const DareFixedConfig* get_fixed_config() const { return &fixedConfig; }
  const DareFlexConfig* get_flex_config() const { return &flexConfig; }
  DareFixedConfig* get_fixed_config_object() { return &fixedConfig; }
  DareFlexConfig* get_flex_config_object() { return &flexConfig; }
  int get_sum_weights() const { return fixedConfig.sumWeights; }
  int get_num_fields() const { return fixedConfig.numFields; }
  // -1 or null outside the fixed form's fields.
  int get_field_weight(int i) const;
  const char* get_field_name(int i) const;
  const char* get_logic() const { return fixedConfig.logicString; }

  int get_defaults(const char** query, DastOptions::Call* mode, int sfid) const;
  int get_logic_fields(const char** names) const;
  // The one-character call-mode token (unknown: NOOP) as the default mode
  // of session field `sfid` in the active configuration.
  int set_default_mode(int sfid, char token);
  int set_default_string(int sfid, const char* value);
  int init_fields(int n, const char* const* names);
  int set(int idx, int num, const int* weights, int min, int max_dist, int num_sugg, int collect);
  int set_field_name(int i, const char* name);
  int set_field_weight(int i, int weight);
  int set_logic(const char* logic, ZodReporter* rep);
  // The type, collect threshold and name of `other` (not its group id) and
  // a copy of its configuration of that type.
  int copy(const DastCombination* other, ZodReporter* rep);

  // Reads one combination block up to its closing line. `fieldnames` (null
  // terminated, at most 128 used) are the session's field names. 0 or -1.
  int configure(ZodReader* input, const DastBaseRecall* base, const char* const* fieldnames,
                ZodReporter* rep);

private:
  int configure_option(const DareConfigLine& line, ZodReader* input, const DastBaseRecall* base,
                       const char* const* fieldnames, ZodReporter* rep);
};

#endif
