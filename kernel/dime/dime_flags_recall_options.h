// DimeFlagsRecallOptions: the recall options of the FLAGS field method: the
// common limits, whether transpositions are refused, whether candidates show
// all their flags, and the comparison mode and score model of approximate
// flag recall. The options come from an option string through the
// process-wide parser registered under "FLAGS"; a recall asks for its
// settings by call mode, the detect modes reading the current row of the
// edit-detection table at every call. Saved in the method's block under
// "FLROP".
//
// Ownership: `memAt` owns nothing the options hold today; the parser belongs
// to the process.
// Threads: a value, read by any number of recalls at once. `apply`,
// `configure` and `read` change it and need it to themselves; parses of
// different option objects are serialised inside `apply`.
#ifndef DIME_FLAGS_RECALL_OPTIONS_H
#define DIME_FLAGS_RECALL_OPTIONS_H

#include "kernel/dast/dast_options.h"
#include "kernel/dime/dime_recall_options.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/zod/zod_alloc.h"

class ZodFile;
class ZodOptionsParser;

class DimeFlagsRecallOptions {
public:
  ZodAttach memAt;
  DimeRecallOptions primaryOptions;
  bool noTranspose = false;
  bool fullCands = false;
  TeraEval::Model evalModel = TeraEval::UNION;
  TeraEval::Mode evalMode = TeraEval::LEVENSHTEIN;

  DimeFlagsRecallOptions() = default;
  DimeFlagsRecallOptions(const DimeFlagsRecallOptions& other) { configure(&other); }
  DimeFlagsRecallOptions& operator=(const DimeFlagsRecallOptions& other) {
    configure(&other);
    return *this;
  }

  // Parses `config_string` with the "FLAGS" parser; options not given get
  // their defaults back. 0, or -1 (reported; the options stay as they were)
  // for a string the parser refuses or an unknown model name; an unknown
  // mode name warns and reads as LEVENSHTEIN. A `recall_type` other than
  // "deprecated" draws a warning and is ignored.
  int apply(const char* config_string);
  // Copies the limits, both switches, the model and the mode; -1 for null.
  int configure(const DimeFlagsRecallOptions* other);
  // Magic "FLROP", the common three, model, mode, noTranspose, fullCands.
  int save(ZodFile* file) const;
  // 0, or -1 (reported; options unchanged) for another magic, a short block
  // or a mode or model no recall can use.
  int read(ZodFile* file);

  // Settings of a recall in call mode `mode` (DastOptions::Call).
  int get_min_value(int mode) const;
  int get_max_dist(int mode) const;
  int get_num_cands(int mode) const;
  TeraEval::Model get_eval_model(int mode) const;
  TeraEval::Mode get_eval_mode(int mode) const;
  // Whether transpositions count as one edit.
  bool get_transpose(int mode) const;
  bool get_full_cands() const { return fullCands; }

  // The process-wide parser, built on first use from a default object.
  static ZodOptionsParser* get_parser();
};

#endif
