// DareFlexConfig: what a flexform combination is configured with (the
// word-evaluation model, the result limits, the switches, the default input
// fields that feed the free text, the output fields it is assigned to, and
// a context), read from a "FLEX_CONFIG" block of a session configuration
// file or set through the faces.
//
// DareFlexEvalConfig: the parameters of one flexform evaluation, taken from
// a DareFlexConfig and completed during the run (query parts, weights,
// field masks, OR filters, potentials).
//
// Ownership: each object owns every string and array it holds (`memAt`);
// copies duplicate the strings, so a copy never depends on its source.
// A DareFlexEvalConfig is reference counted: made and copied with one
// reference, `destroy` drops one and deletes it at none.
// Threads: a DareFlexConfig is configured before sessions run and only read
// afterwards. A DareFlexEvalConfig is shared by the parts of one evaluation
// (the reference count is atomic); a part that writes takes a clone.
#ifndef DARE_FLEX_CONFIG_H
#define DARE_FLEX_CONFIG_H

#include <atomic>

#include "kernel/dast/dast_options.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

class DastBaseRecall;
class DareConfigLine;
class ZodReader;
class ZodReporter;

class DareFlexConfig {
public:
  enum ConfigFlags { COMPLETE = 1, USE_DUPLICATES = 2, REGION_DETECT = 4 };
  enum FlexMandatory { FF_OPTIONAL = 0, FF_MANDATORY = 1, FF_ABSOLUTE = 2 };
  enum FlexEvaluation { FF_ON_DEMAND = 0, FF_PRIMARY = 1, FF_SECONDARY = 2 };

  static constexpr int MAX_OUTPUTS = 64;
  static constexpr int MAX_INPUTS = 128;
  // Session field names are looked up among the first this many.
  static constexpr int MAX_SESSION_FIELDS = 128;

  class OutputConfig {
  public:
    const char* fieldName = nullptr;  // owned by the configuration's memAt
    int baseId = -1;
    FlexMandatory relevanceLevel = FF_OPTIONAL;
    FlexEvaluation evaluationType = FF_ON_DEMAND;
    bool isAdditive = false;
    int outputWeight = 100;

    // "OPTIONAL", "MANDATORY" or "ABSOLUTE" in any case; 0, or -1 with a
    // message to the default reporter.
    int set_relevance(const char* level);
    // Reads the output's block up to its closing line; 0 or -1.
    int configure_output_field(ZodReader* input, ZodReporter* rep);

  private:
    int configure_relevance(const char* value, ZodReporter* rep);
    int configure_evaluation(const char* value, ZodReporter* rep);
  };

  class InputConfig {
  public:
    const char* fieldName = nullptr;  // owned by the configuration's memAt
    int arrayId = -1;                 // session field index
    DastOptions::Call defaultMode = DastOptions::EMPTY;
    const char* defaultString = nullptr;

    // Reads the input's block up to its closing line, strings into `at`;
    // 0, or -1 after an unknown keyword (the block is still read to its end).
    int configure_input_field(ZodReader* input, ZodAttach* at, ZodReporter* rep);
  };

  ZodAttach memAt;
  TeraEval::Model evalModel = TeraEval::MEAN;
  int minValue = 190;
  int maxDistance = 65;
  int numSuggestions = 2500;
  int flexFlags = 0;
  int numRegions = 0;
  int frequentPenalty = 5;  // "PESSIMISM"
  int extraCharWeight = 5;
  int numOutputs = 0;
  int numInputs = 0;
  OutputConfig* outputArray = nullptr;
  InputConfig* inputArray = nullptr;
  const char* contextName = nullptr;
  int contextField = -1;
  DastOptions::Call contextMode = DastOptions::EMPTY;
  const char* contextString = nullptr;

  DareFlexConfig() = default;
  DareFlexConfig(int min, int max_dist, int num_cands, int context);
  DareFlexConfig(const DareFlexConfig& other);
  DareFlexConfig& operator=(const DareFlexConfig&) = delete;
  ~DareFlexConfig() = default;

  // Everything of `other`, strings duplicated; 0.
  int copy(const DareFlexConfig* other);

  // Reads a flexform block up to its closing line. `fieldnames` (null
  // terminated, may be null) are the session's field names; `base` looks up
  // the output fields. 0 or -1; settings read before a failure stay.
  int configure(ZodReader* input, const DastBaseRecall* base, const char* const* fieldnames,
                ZodReporter* rep);

  // The index of `name` among the first 128 names; -1 when absent or when
  // there are no names.
  static int get_session_field_index(const char* name, const char* const* fieldnames);

  // ---- settings by name ----
  int set_eval_model(const char* model_name);
  int set_output_weight(const char* name, int weight);
  int set_output_additive(const char* name, bool additive);
  // 0, or -1 for an unknown output or level (nothing changed).
  int set_output_relevance(const char* name, const char* level);
  int set_input_mode(const char* name, DastOptions::Call mode);
  int set_input_string(const char* name, const char* value);

  // ---- settings by index; -1 for an index outside the entries ----
  int set_input_mode(int index, DastOptions::Call mode);
  int set_input_string(int index, const char* value);
  int set_output_weight(int index, int weight);
  int set_output_relevance(int index, FlexMandatory level);
  int set_output_additive(int index, bool additive);

  // ---- by session field id ----
  InputConfig* get_input_field(int sfid) const;
  // 0 with the input's default string and mode; -1 (outputs untouched)
  // when the session field is no input.
  int get_defaults(const char** query, DastOptions::Call* mode, int sfid) const;
  int set_default_mode(int sfid, DastOptions::Call mode);
  int set_default_string(int sfid, const char* value);

  // "OPTIONAL", "MANDATORY" or "ABSOLUTE"; null outside the outputs.
  const char* get_relevance_string(int i) const;
  Mask get_primary_fields() const;
  int get_index(const char* name) const;
  int get_default_inputs(int* ids) const;
  int get_output_fields(const char** names) const;
  int fill_output_to_session(int* output_index, const int* base_field_ids,
                             int num_session_fields) const;
  // Replaces the outputs by the fields named in `names` (separated by single
  // blanks, at most 64; the caller's string is not changed). 0, or -1 for no
  // name, too many names, an unknown field (the outputs before it are set)
  // or a null base.
  int set_output_fields(const char* names, const DastBaseRecall* base);
  // Looks the inputs and the context up again among the session field names.
  int finalize(const char* const* fieldnames);

  // ---- plain accessors ----
  TeraEval::Model get_eval_model() const { return evalModel; }
  const char* get_eval_model_name() const { return TeraEval::get_model_name(evalModel); }
  int get_min_value() const { return minValue; }
  int get_num_cands() const { return numSuggestions; }
  int get_max_dist() const { return maxDistance; }
  int get_frequent_penalty() const { return frequentPenalty; }
  int get_extra_char_weight() const { return extraCharWeight; }
  bool use_region_detect() const { return (flexFlags & REGION_DETECT) != 0; }
  int get_num_regions() const { return numRegions; }
  bool do_dedup() const { return (flexFlags & USE_DUPLICATES) == 0; }
  bool do_completion() const { return (flexFlags & COMPLETE) != 0; }
  int get_num_outputs() const { return numOutputs; }
  int get_num_inputs() const { return numInputs; }
  // Per output or input; -1 or null outside the entries.
  int get_base_field_id(int i) const;
  int get_output_weight(int i) const;
  int get_relevance_level(int i) const;
  int get_output_additive(int i) const;
  int get_evaluation_type(int i) const;
  const char* get_output_name(int i) const;
  const char* get_input_name(int i) const;
  int get_input_mode(int i) const;
  const char* get_input_string(int i) const;
  // The context input as configured; read by tests only.
  const char* test_context_name() const { return contextName; }
  int test_context_field() const { return contextField; }
  DastOptions::Call test_context_mode() const { return contextMode; }
  const char* test_context_string() const { return contextString; }

  void set_option(ConfigFlags flag, bool on);
  int set_num_regions(int n) { return numRegions = n; }
  int set_min_value(int v) { return minValue = v; }
  int set_max_dist(int v) { return maxDistance = v; }
  int set_num_cands(int v) { return numSuggestions = v; }
  int set_pessimism(int v) { return frequentPenalty = v; }
  int set_extra_weight(int v) { return extraCharWeight = v; }

private:
  int configure_option(const DareConfigLine& line, ZodReader* input, const DastBaseRecall* base,
                       const char* const* fieldnames, ZodReporter* rep);
  int configure_flag(ConfigFlags flag, const DareConfigLine& line, ZodReporter* rep);
  int configure_input(ZodReader* input, const char* const* fieldnames, ZodReporter* rep);
  int configure_output(ZodReader* input, const DastBaseRecall* base, ZodReporter* rep);
  int configure_context(ZodReader* input, const char* const* fieldnames, ZodReporter* rep);
  int set_output(int i, const DastBaseRecall* base, int bfid, const char* fallback_name);
};

class DareFlexEvalConfig {
public:
  ZodAttach memAt;
  int extraCharWeight;
  int minQuality;
  int frequentPenalty;
  TeraEval::Eval* evalFunc;
  unsigned numRecords;
  int numBaseFields;
  int numQueryParts = 0;
  int* queryPartWeights = nullptr;     // per query part
  int* missingFieldWeights = nullptr;  // per base field
  Mask mandatoryFields = 0;
  Mask hardMandatoryFields = 0;
  Mask filterFields = 0;
  int numFilters = 0;
  Mask* orFilters = nullptr;
  Mask forcedSecondary = 0;
  Mask secondaryFields = 0;
  Mask primaryFields = 0;
  Mask additiveHits = 0;
  Mask amortizedHits = 0;
  int amortizedPotential = 0;
  int numInputs = 0;
  Mask reevalFields = 0;
  int collectThreshold = 0;
  int* queryPartPotentials = nullptr;  // per query part
  unsigned verboseRecord = 0;
  int* verboseAmortizedQual = nullptr;  // per base field, while tracing
  std::atomic<int> refCount{1};

  // Requires: `config` is not null.
  DareFlexEvalConfig(int num_base_fields, unsigned num_records, const DareFlexConfig* config);
  DareFlexEvalConfig(const DareFlexEvalConfig& other);
  DareFlexEvalConfig& operator=(const DareFlexEvalConfig&) = delete;

  // A new copy with one reference.
  DareFlexEvalConfig* clone() const { return new DareFlexEvalConfig(*this); }
  // Zeroed per-base-field and per-query-part arrays, once the query parts
  // are counted; 0.
  int initialize(int num_inputs);
  void init_or_filters(int num_inputs);
  int set_threshold(int t) { return collectThreshold = t; }
  void set_reeval_field(int field_id);
  void set_verbose_amortized_qual(int quality, int field_id);
  void set_verbose_record(unsigned record_id) { verboseRecord = record_id; }
  // Query parts from <= i < to (cut to the parts there are).
  void add_frequent_potential(int field_id, int from, int to, int qual, int weight);
  void add_secondary_potential(int field_id, int from, int to, int weight);
  // Keeps the OR filters free of redundant masks.
  void add_or_filter(Mask fields);
  bool check_filters(Mask hit_fields) const;

  void incr_ref() { refCount.fetch_add(1, std::memory_order_relaxed); }
  // One reference less; deletes the object at none. The references left.
  int destroy();

  static Mask field_bit(int field_id) { return Mask(1) << (field_id & 63); }

private:
  ~DareFlexEvalConfig() = default;
  int filterRoom = 0;
  void raise_potentials(int from, int to, int value);
};

#endif
