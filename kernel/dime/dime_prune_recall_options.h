// DimePruneRecallOptions: the recall options of the PRUNE strategy: the
// common limits that cut the re-scored candidates, the weight of the
// evaluation method against the filter method, and the call mode the filter
// method is asked in when the strategy's own mode is not EXACT, COMPLETE or
// DETECT. Saved in the strategy's block under "PSROP".
//
// Ownership: a plain value; owns nothing.
//
// Threads: `apply`, `configure` and `read` change the options: one caller,
// while no recall reads them. The getters only read. The process-wide parser
// is parsed under the shared parse lock of the field methods.
#ifndef DIME_PRUNE_RECALL_OPTIONS_H
#define DIME_PRUNE_RECALL_OPTIONS_H

#include "kernel/dast/dast_options.h"
#include "kernel/dime/dime_recall_options.h"

class ZodFile;
class ZodOptionsParser;
class ZodReporter;

class DimePruneRecallOptions {
public:
  DimeRecallOptions primaryOptions;
  int evalWeight = 100;                         // percent of the evaluation method's quality
  DastOptions::Call subMode = DastOptions::APPROX;  // mode on the filter method

  // Parses with the parser registered under "PRUNE"; options not named take
  // their defaults again. 0, or -1 (reported, options unchanged) for a string
  // the parser refuses or a `sub_mode` that names no call mode.
  int apply(const char* config_string, ZodReporter* rep = nullptr);
  // Copies all five values; -1 for null.
  int configure(const DimePruneRecallOptions* other);
  // The "PSROP" block; `read` answers -1 (reported, options unchanged) for
  // another magic, a short block or a sub mode outside the call modes.
  int save(ZodFile* file) const;
  int read(ZodFile* file);

  // The weight as the mixing uses it: clamped to 0..100.
  int get_weight() const { return evalWeight < 0 ? 0 : evalWeight > 100 ? 100 : evalWeight; }

  // The process-wide parser, built from the defaults on first use.
  static ZodOptionsParser* get_parser();
};

#endif
