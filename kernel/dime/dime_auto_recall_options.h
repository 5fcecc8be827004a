// DimeAutoRecallOptions: the recall options of the automaton field method
// ("AUTO"): the common limits, glob, transposition and separator switches,
// the completion markers, the phonetic weight, the edit budget and the
// comparison model and algorithm of approximate recall. They answer the
// settings of every call mode (`get_eval_model`, `get_eval_mode` and the
// limits) and are saved in the method's block under the magic "AUROP".
//
// Ownership: the two strings belong to `memAt`; the strings answered by the
// getters live as long as the options (or until the next `apply` or
// `configure`).
//
// Threads: `apply`, `configure` and `read` change the options: one caller,
// while no recall reads them. The getters only read and may be called from
// any number of threads; the detect modes read the process-wide detect table
// at every call. The process-wide option parser is used under its own lock.
#ifndef DIME_AUTO_RECALL_OPTIONS_H
#define DIME_AUTO_RECALL_OPTIONS_H

#include "kernel/dast/dast_options.h"
#include "kernel/dime/dime_recall_options.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/zod/zod_alloc.h"

class ZodFile;
class ZodOptionsParser;
class ZodReporter;

class DimeAutoRecallOptions {
public:
  ZodAttach memAt;
  DimeRecallOptions primaryOptions;
  bool noGlob = false;
  bool noTranspose = false;
  bool splitAtUnmapped = false;
  const char* completeMarkers = "";  // owned by memAt unless the empty literal
  const char* addSeparators = "";
  int origWeight = 50;
  int maxEdit = 2;
  TeraEval::Model evalModel = TeraEval::REDUNDANT;
  TeraEval::Mode evalMode = TeraEval::LEVENSHTEIN;

  DimeAutoRecallOptions() = default;
  DimeAutoRecallOptions(const DimeAutoRecallOptions&) = delete;
  DimeAutoRecallOptions& operator=(const DimeAutoRecallOptions&) = delete;

  // Parses `config_string` with the parser registered under "AUTO"; every
  // option not named takes its default again. 0, or -1 (reported, options
  // unchanged) for a string the parser refuses or an unknown algorithm or
  // model name.
  int apply(const char* config_string, ZodReporter* rep = nullptr);
  // Copies every member of `other`, the strings as copies. 0, -1 for null.
  int configure(const DimeAutoRecallOptions* other);
  // The "AUROP" block; 0, or -1 (reported). `read` refuses another magic
  // and values no recall could use (unknown model or algorithm numbers).
  int save(ZodFile* file) const;
  int read(ZodFile* file);

  // ---- settings of a call mode
  // EXACT: 255; every other mode the common option.
  int get_min_value(DastOptions::Call mode) const;
  int get_max_dist(DastOptions::Call mode) const;
  int get_num_cands(DastOptions::Call mode) const;
  // EXACT: MAXIMUM, EXACT; COMPLETE: SHORT, PREFIX; APPROX: the options;
  // DETECT: REDUNDANT, COVER; DETECT0..DETECT9: the detect table's row; any
  // other mode MAXIMUM, LEVENSHTEIN.
  TeraEval::Model get_eval_model(DastOptions::Call mode) const;
  TeraEval::Mode get_eval_mode(DastOptions::Call mode) const;

  // The option word of a recall: NO_GLOB, TRANSPOSE and SPLIT_AT_UNMAPPED
  // as the switches say.
  int get_options() const;

  // The process-wide parser, built from default options on first use.
  static ZodOptionsParser* get_parser();

private:
  const char* keep(const char* text);
};

#endif
