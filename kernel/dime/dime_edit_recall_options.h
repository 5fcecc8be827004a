// DimeEditRecallOptions: the recall options of the EDIT field method and the
// settings each call mode recalls with. The options come from an option
// string through the process-wide parser registered under "EDIT"; a recall
// asks for its limits, comparison algorithm, score model and transposition by
// call mode, the detect modes reading the current row of the edit-detection
// table at every call.
//
// Ownership: a plain value; owns nothing. The parser belongs to the process.
// Threads: a value, read by any number of recalls at once. `apply` and
// `configure` change it and need it to themselves; parses of different
// option objects are serialised inside `apply`.
#ifndef DIME_EDIT_RECALL_OPTIONS_H
#define DIME_EDIT_RECALL_OPTIONS_H

#include "kernel/dast/dast_options.h"
#include "kernel/dime/dime_recall_options.h"
#include "kernel/tera/tera_eval.h"

class ZodFile;
class ZodOptionsParser;

// The comparison mode named `name` in any letter case ("BLOCK" for
// BLOCKEDIT); UNDEF for null or an unknown name. Unlike TeraEval::get_mode it
// never substitutes a default, so a misspelt option can be refused.
TeraEval::Mode dime_eval_mode_by_name(const char* name);
// The score model named `name`; UNKNOWN for null or an unknown name.
TeraEval::Model dime_eval_model_by_name(const char* name);

class DimeEditRecallOptions {
public:
  DimeRecallOptions primaryOptions;
  bool noGlob = false;
  bool noTranspose = false;
  bool subsetCont = false;      // kept and saved; no recall reads it
  bool allowWildcards = false;  // read by `eval` only
  int origWeight = 50;          // weight of the literal recall beside phonetics
  TeraEval::Model evalModel = TeraEval::REDUNDANT;
  TeraEval::Mode evalAlgorithm = TeraEval::LEVENSHTEIN;

  // Parses `config_string` with the "EDIT" parser; options not given get
  // their defaults back. 0, or -1 (reported; the options stay as they were)
  // for a bad option string or an unknown algorithm or model name.
  int apply(const char* config_string);
  int configure(const DimeEditRecallOptions* other);
  // Magic "EDROP", the common three, four flags, weight, algorithm, model.
  int save(ZodFile* file) const;
  // 0, or -1 (reported) for another magic, a short block or values out of range.
  int read(ZodFile* file);

  // Settings of a recall in call mode `mode`.
  int get_min_value(int mode) const;
  int get_max_dist(int mode) const;
  int get_num_cands(int mode) const;
  TeraEval::Model get_eval_model(int mode) const;
  TeraEval::Mode get_eval_algorithm(int mode) const;
  bool get_no_transpose(int mode) const;
  int get_orig_weight() const { return origWeight; }

  // The process-wide parser, built on first use from a default object.
  static ZodOptionsParser* get_parser();
};

#endif
