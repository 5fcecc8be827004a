// DimeSupportRecallOptions: the recall options of the SUPPORT strategy: the
// common limits, the weight of the primary method's quality beside the
// support of the transformations, how the transformations' qualities are
// combined, the comparison mode and model of the transformation indexes, and
// the call mode the primary method is recalled in. Saved in the strategy's
// block under the magic "SUROP".
//
// Ownership: a plain value; owns nothing.
//
// Threads: `apply`, `configure` and `read` change the options: one caller,
// while no recall reads them (recalls take a copy). The getters only read.
// The process-wide parser is parsed under the shared parse lock of the field
// methods.
#ifndef DIME_SUPPORT_RECALL_OPTIONS_H
#define DIME_SUPPORT_RECALL_OPTIONS_H

#include "kernel/dast/dast_options.h"
#include "kernel/dime/dime_recall_options.h"
#include "kernel/tera/tera_eval.h"

class ZodFile;
class ZodOptionsParser;
class ZodReporter;

class DimeSupportRecallOptions {
public:
  // How the qualities the transformations give one record are combined.
  enum SupportCombiType : int {
    MAXIMUM = 0,  // the best one
    MEAN = 1,     // the mean, a transformation without the record at its own minimum
    CASCADE = 2,  // each one raises the quality so far toward 255
    PLUS = 3,     // 80% the best, 20% the mean
    NUM_TYPES = 4,
  };
  // The names of the combinations, by value.
  static const char* const combination_names[NUM_TYPES];

  DimeRecallOptions primaryOptions;
  int origWeight = 50;  // percent, 0..100
  SupportCombiType combiType = MAXIMUM;
  TeraEval::Mode transMode = TeraEval::LEVENSHTEIN;
  TeraEval::Model transModel = TeraEval::REDUNDANT;
  DastOptions::Call subMode = DastOptions::APPROX;

  int get_orig_weight() const { return origWeight; }
  SupportCombiType get_combination() const { return combiType; }
  int get_min_value() const { return primaryOptions.get_min_value(); }
  int get_num_cands() const { return primaryOptions.get_num_cands(); }
  int get_max_dist() const { return primaryOptions.get_max_dist(); }
  TeraEval::Mode get_trans_mode() const { return transMode; }
  TeraEval::Model get_trans_model() const { return transModel; }
  DastOptions::Call get_sub_mode() const { return subMode; }

  // Parses with the parser registered under "SUPPORT"; options not named
  // take their defaults again. 0, or -1 (reported, options unchanged) for a
  // string the parser refuses, an unknown combination, mode, model or call
  // mode name, or a weight outside 0..100.
  int apply(const char* config_string, ZodReporter* rep = nullptr);
  // Copies every field; 0, -1 for null.
  int configure(const DimeSupportRecallOptions* other);
  // The "SUROP" block: the common three, then weight, sub-mode, combination,
  // mode and model. `read` answers -1 (reported, options unchanged) for
  // another magic, a short block or values `apply` would refuse.
  int save(ZodFile* file) const;
  int read(ZodFile* file);

  // The combination of a name in any letter case; MAXIMUM for null and
  // unknown names.
  static SupportCombiType get_combination_type(const char* name);
  // -1 for null and unknown names.
  static int find_combination(const char* name);
  // Null outside 0..NUM_TYPES-1.
  static const char* get_combination_name(SupportCombiType type);
  // The process-wide parser, built from the defaults on first use.
  static ZodOptionsParser* get_parser();

private:
  bool usable() const;
};

#endif
