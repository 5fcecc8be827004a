// The recall options of the word and address methods: WORDS
// (`DimeWordsRecallOptions`, "WOROP"), STREET (`DimeStreetRecallOptions`,
// "STROP"), PREMISE (`DimePremiseRecallOptions`, "PREOP") and POSTCODE
// (`DimePostCodeRecallOptions`, "PCROP"). Each set is filled from an option
// string (`apply`), copied from a set of its own class (`configure`) and
// saved behind its tag in the method's block; every set but PREMISE holds
// the common limits (defaults 190, 255, 2500).
//
// Ownership: texts belong to the set's `memAt`; a text answered by a getter
// lives as long as the set (or until its next `apply`, `configure` or
// `read`).
//
// Threads: `apply`, `configure`, `read` and `set_weights` change a set: one
// caller, while no recall reads it. Getters only read and may run on any
// number of threads; WORDS reads the process-wide detect table at each call
// of a detect mode. Each class's parser is built once per process and parsed
// under `DimeParseHold`.
#ifndef DIME_RECALL_OPTIONS_WORDS_H
#define DIME_RECALL_OPTIONS_WORDS_H

#include "kernel/dast/dast_options.h"
#include "kernel/dime/dime_recall_options.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/zod/zod_alloc.h"

class ZodFile;
class ZodOptionsParser;
class ZodReporter;

class DimeWordsRecallOptions {
public:
  ZodAttach memAt;
  DimeRecallOptions primaryOptions;
  bool doReeval = false;
  bool noTeaser = false;
  bool splitAtUnmapped = false;
  bool doDecompose = false;
  bool noTranspose = false;
  int singleMinQual = 165;
  int singleMaxEdit = 3;
  int origWeight = 50;
  const char* completeMarkers = nullptr;  // owned by memAt; null when none
  TeraEval::Model evalModel = TeraEval::SHORT;
  TeraEval::Model detModel = TeraEval::SHORT;
  TeraEval::Mode evalMode = TeraEval::LEVENSHTEIN;

  DimeWordsRecallOptions() = default;
  DimeWordsRecallOptions(const DimeWordsRecallOptions&) = delete;
  DimeWordsRecallOptions& operator=(const DimeWordsRecallOptions&) = delete;

  // 0, or -1 (reported, set unchanged) for a string the parser refuses or an
  // unknown model or mode name. Options not named take their defaults.
  int apply(const char* config_string, ZodReporter* rep = nullptr);
  // 0; -1 for null.
  int configure(const DimeWordsRecallOptions* other);
  int save(ZodFile* file) const;
  // 0, or -1 (reported, set unchanged) for another tag, a short block or
  // model and mode numbers no recall could use.
  int read(ZodFile* file);

  // ---- per call mode: DETECT0..DETECT9 answer from the detect table's row
  // (limits only where the row holds a value), every other mode the set.
  TeraEval::Mode get_eval_mode(DastOptions::Call mode) const;
  TeraEval::Model get_eval_model(DastOptions::Call mode) const;
  bool do_transpose(DastOptions::Call mode) const;
  int get_min_value(DastOptions::Call mode) const;
  int get_max_dist(DastOptions::Call mode) const;
  int get_num_cands(DastOptions::Call mode) const;

  bool do_reeval() const { return doReeval; }
  bool no_teaser() const { return noTeaser; }
  bool split_at_unmapped() const { return splitAtUnmapped; }
  bool do_decompose() const { return doDecompose; }
  bool no_transpose() const { return noTranspose; }
  int get_single_min_qual() const { return singleMinQual; }
  int get_single_max_edit() const { return singleMaxEdit; }
  int get_orig_weight() const { return origWeight; }
  const char* get_complete_markers() const { return completeMarkers; }
  TeraEval::Model get_det_model() const { return detModel; }

  static ZodOptionsParser* get_parser();
};

class DimeStreetRecallOptions {
public:
  DimeRecallOptions primaryOptions;
  int affixWeight = 20;
  int maxEdits = 3;

  DimeStreetRecallOptions() = default;
  DimeStreetRecallOptions(const DimeStreetRecallOptions&) = delete;
  DimeStreetRecallOptions& operator=(const DimeStreetRecallOptions&) = delete;

  int apply(const char* config_string, ZodReporter* rep = nullptr);
  int configure(const DimeStreetRecallOptions* other);
  int save(ZodFile* file) const;
  int read(ZodFile* file);

  int get_min_value() const { return primaryOptions.get_min_value(); }
  int get_max_dist() const { return primaryOptions.get_max_dist(); }
  int get_num_cands() const { return primaryOptions.get_num_cands(); }
  int get_affix_weight() const { return affixWeight; }
  int get_max_edits() const { return maxEdits; }

  static ZodOptionsParser* get_parser();
};

class DimePremiseRecallOptions {
public:
  int missingExtension = 20;
  int incorrectExtension = 50;
  int boundaryFault = 60;
  int parityFault = 30;
  int minDisplay = 0;
  bool penalizeExtensionInRange = false;
  bool useLcs = false;

  DimePremiseRecallOptions() = default;
  DimePremiseRecallOptions(const DimePremiseRecallOptions&) = delete;
  DimePremiseRecallOptions& operator=(const DimePremiseRecallOptions&) = delete;

  int apply(const char* config_string, ZodReporter* rep = nullptr);
  int configure(const DimePremiseRecallOptions* other);
  int save(ZodFile* file) const;
  int read(ZodFile* file);

  int get_missing_extension() const { return missingExtension; }
  int get_incorrect_extension() const { return incorrectExtension; }
  int get_boundary_fault() const { return boundaryFault; }
  int get_parity_fault() const { return parityFault; }
  int get_min_display() const { return minDisplay; }
  bool penalize_extension_in_range() const { return penalizeExtensionInRange; }
  bool use_lcs() const { return useLcs; }

  // A process-wide default set, made on first use, for exact comparisons.
  static const DimePremiseRecallOptions* get_exact_opt();
  static ZodOptionsParser* get_parser();
};

class DimePostCodeRecallOptions {
public:
  static constexpr int MAX_WEIGHTS = 32;

  DimeRecallOptions primaryOptions;
  bool noGlob = false;
  bool noTranspose = false;
  bool levenComp = false;
  int autoMaxEdit = 3;
  int restrictedLength = 2;
  int leadZeroPenalty = 20;
  int lengthPenalty = 0;
  TeraEval::Mode evalMode = TeraEval::LEVENSHTEIN;
  int expectedLen = 5;    // weights given
  int totalWeight = 15;   // their sum; not saved, not copied
  int weightsArray[MAX_WEIGHTS] = {5, 4, 3, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                   1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

  DimePostCodeRecallOptions() = default;
  DimePostCodeRecallOptions(const DimePostCodeRecallOptions&) = delete;
  DimePostCodeRecallOptions& operator=(const DimePostCodeRecallOptions&) = delete;

  // Also sets the weights from "weight_str"; a refused weight string gives
  // -1 (reported) and leaves the whole set unchanged.
  int apply(const char* config_string, ZodReporter* rep = nullptr);
  // Every member but `totalWeight`. 0; -1 for null.
  int configure(const DimePostCodeRecallOptions* other);
  int save(ZodFile* file) const;
  // Refuses a weight count outside 1..32 and negative weights.
  int read(ZodFile* file);

  // Weights from "w1-w2-...": the number of weights, or -1 (set unchanged)
  // for a null text, a field that is no decimal number or is negative, or a
  // total below 1. Positions after the last given weight repeat it; fields
  // beyond 32 are ignored.
  int set_weights(const char* weight_str);

  int get_min_value() const { return primaryOptions.get_min_value(); }
  int get_max_dist() const { return primaryOptions.get_max_dist(); }
  int get_num_cands() const { return primaryOptions.get_num_cands(); }
  bool no_glob() const { return noGlob; }
  bool no_transpose() const { return noTranspose; }
  bool leven_comp() const { return levenComp; }
  int get_auto_max_edit() const { return autoMaxEdit; }
  int get_restricted_length() const { return restrictedLength; }
  int get_lead_zero_penalty() const { return leadZeroPenalty; }
  int get_length_penalty() const { return lengthPenalty; }
  TeraEval::Mode get_eval_mode() const { return evalMode; }
  int get_expected_len() const { return expectedLen; }
  int get_total_weight() const { return totalWeight; }
  const int* get_weights() const { return weightsArray; }

  static ZodOptionsParser* get_parser();
};

#endif
