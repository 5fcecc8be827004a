// DimeSwitchRecallOptions: the recall options of the SWITCH strategy. They
// steer the pattern recall that picks the sub-methods able to hold a query
// (mode, model, limits, whether only the best pattern counts and whether the
// query is cut to the part the pattern matched) and the call mode the
// sub-methods are asked with in DETECT mode. The strategy's own result limits
// come from its sub-methods, so the common "min_value", "max_dist" and
// "num_cands" options are not offered; the pattern recall's three limits are.
// Saved under "SWROP", the three pattern limits last.
//
// Ownership: a plain value; owns nothing.
//
// Threads: `apply`, `configure` and `read` change the options: one caller,
// while no recall reads them. Readers take copies. The process-wide parser is
// parsed under the shared parse lock of the field methods.
#ifndef DIME_SWITCH_RECALL_OPTIONS_H
#define DIME_SWITCH_RECALL_OPTIONS_H

#include "kernel/dast/dast_options.h"
#include "kernel/dime/dime_recall_options.h"
#include "kernel/tera/tera_eval.h"

class ZodFile;
class ZodOptionsParser;
class ZodReporter;

class DimeSwitchRecallOptions {
public:
  bool bestPattern = false;      // DETECT modes: only the best pattern candidate's sub-methods
  bool localizePattern = false;  // DETECT modes: cut the query to what the best pattern matched
  TeraEval::Mode patternMode = TeraEval::LEVENSHTEIN;
  TeraEval::Model patternModel = TeraEval::REDUNDANT;
  DimeRecallOptions patternOpts;  // limits of the pattern recall
  DastOptions::Call subMode = DastOptions::APPROX;  // sub-methods' mode for DETECT

  // Parses with the parser registered under "SWITCH"; options not named take
  // their defaults again. 0, or -1 (reported, options unchanged) for a string
  // the parser refuses or an unknown mode, model or call-mode name.
  int apply(const char* config_string, ZodReporter* rep = nullptr);
  int configure(const DimeSwitchRecallOptions* other);
  void set(bool best_pat, bool localize_pat, TeraEval::Mode pat_mode, TeraEval::Model pat_model,
           DastOptions::Call sub_mode);
  // The "SWROP" block; `read` answers -1 (reported, options unchanged) for
  // another magic, a short block or numbers no recall could use.
  int save(ZodFile* file) const;
  int read(ZodFile* file);

  // The process-wide parser, built from the defaults on first use.
  static ZodOptionsParser* get_parser();
};

#endif
