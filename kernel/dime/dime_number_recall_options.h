// DimeNumberRecallOptions: the recall options of the NUMBER field method. The
// options come from an option string through the process-wide parser
// registered under "NUMBER"; the options of one recall are a copy changed for
// its call mode (the mode constructor), the detect modes DETECT1 to DETECT9
// reading the current row of the edit-detection table.
//
// Ownership: a plain value; owns nothing. The parser belongs to the process.
// Threads: a value, read by any number of recalls at once. `apply` and
// `configure` change it and need it to themselves; parses of different
// option objects are serialised inside `apply`.
#ifndef DIME_NUMBER_RECALL_OPTIONS_H
#define DIME_NUMBER_RECALL_OPTIONS_H

#include "kernel/dime/dime_recall_options.h"
#include "kernel/tera/tera_eval.h"

class ZodFile;
class ZodOptionsParser;

class DimeNumberRecallOptions {
public:
  DimeRecallOptions primaryOptions;
  bool doTranspose = false;
  bool noNormalization = false;  // the query is not padded
  bool allowWildcards = false;
  TeraEval::Model evalModel = TeraEval::MAXIMUM;
  TeraEval::Mode evalAlgorithm = TeraEval::SEQ;

  DimeNumberRecallOptions() = default;
  // `options` as changed for a recall in call mode `mode`.
  DimeNumberRecallOptions(int mode, const DimeNumberRecallOptions& options);

  // Parses `config_string` with the "NUMBER" parser; options not given get
  // their defaults back. 0, or -1 (reported; the options stay as they were)
  // for a bad option string or an unknown algorithm or model name.
  int apply(const char* config_string);
  int configure(const DimeNumberRecallOptions* other);
  // Magic "NUROP", the common three, three flags, algorithm, model.
  int save(ZodFile* file) const;
  // 0, or -1 (reported) for another magic, a short block or values out of range.
  int read(ZodFile* file);

  int get_min_value() const { return primaryOptions.minValue; }
  int get_max_dist() const { return primaryOptions.maxDist; }
  int get_num_cands() const { return primaryOptions.numCands; }

  // The process-wide parser, built on first use from a default object.
  static ZodOptionsParser* get_parser();
};

#endif
