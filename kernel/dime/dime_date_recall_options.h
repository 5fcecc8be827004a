// DimeDateRecallOptions: the recall options of a DATE field: the common
// limits, the second search with day and month exchanged and its penalty,
// whether dates are searched as values, as raw texts or both, and how a
// difference in days becomes a quality. Saved in the method's block under
// the magic "DAROP"; the option parser is registered under "DATE".
//
// Ownership: a plain set of values (`memAt` is kept for the layout only).
//
// Threads: `apply`, `configure` and `read` change the options: one caller,
// while no recall reads them. The getters may be called from any number of
// threads. The process-wide parser is made once and used under its own lock.
#ifndef DIME_DATE_RECALL_OPTIONS_H
#define DIME_DATE_RECALL_OPTIONS_H

#include "kernel/dime/dime_recall_options.h"
#include "kernel/zod/zod_alloc.h"

class ZodFile;
class ZodOptionsParser;
class ZodReporter;

class DimeDateRecallOptions {
public:
  enum DateSearchMethod {
    TIME = 0,         // dates as values
    STRING = 1,       // the raw texts through the string automaton
    STRING_TIME = 2,  // both, merged
  };
  static constexpr int NUM_SEARCH_METHODS = 3;

  // How a difference in days becomes a quality.
  enum DateDistModel {
    LINEAR = 0,
    LOG = 1,
    SQUARED = 2,
  };
  static constexpr int NUM_DIST_MODELS = 3;

  // Name tables, indexed by the enumerators.
  static const char* const search_mode[NUM_SEARCH_METHODS];
  static const char* const dist_model[NUM_DIST_MODELS];

  ZodAttach memAt;
  DimeRecallOptions primaryOptions{190, 255, 2500};
  bool switchDayMonth = false;
  int switchPenalty = 20;
  DateSearchMethod searchMethod = TIME;
  DateDistModel distModel = LINEAR;
  float scaleFactor = 1.0f;
  int editDistance = 3;

  DimeDateRecallOptions() = default;
  DimeDateRecallOptions(const DimeDateRecallOptions&) = delete;
  DimeDateRecallOptions& operator=(const DimeDateRecallOptions&) = delete;

  // The process-wide parser, filled once from a fresh options object.
  static ZodOptionsParser* get_parser();

  // Parses `config_string`; options not named return to their defaults.
  // 0, or -1 (reported, options unchanged) for a string the parser refuses
  // or an unknown `dist` or `smth` name (the message names the choices).
  int apply(const char* config_string, ZodReporter* rep = nullptr);
  // Copies every field of `other`; 0, -1 for null.
  int configure(const DimeDateRecallOptions* other);
  // "DAROP", three common ints, the switch byte, then the own fields;
  // 0, or -1 (reported).
  int save(ZodFile* file) const;
  // 0, or -1 (reported, options unchanged) for another magic, a short block
  // or values no recall can use.
  int read(ZodFile* file);

  // Null and unknown names give TIME / LINEAR.
  static DateSearchMethod get_search_method(const char* name);
  static DateDistModel get_dist_model(const char* name);
  // The same, but -1 for an unknown name (null still gives the default).
  static int find_search_method(const char* name);
  static int find_dist_model(const char* name);

  bool get_switched() const { return switchDayMonth; }
  int get_switch_penalty() const { return switchPenalty; }
  DateSearchMethod get_search_method() const { return searchMethod; }
  DateDistModel get_dist_model() const { return distModel; }
  float get_scale_factor() const { return scaleFactor; }
  int get_edit_distance() const { return editDistance; }
  int get_min_value() const { return primaryOptions.get_min_value(); }
  int get_max_dist() const { return primaryOptions.get_max_dist(); }
  int get_num_cands() const { return primaryOptions.get_num_cands(); }

private:
  int read_block(ZodFile* file);
};

#endif
