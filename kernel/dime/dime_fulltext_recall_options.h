// DimeFulltextRecallOptions: the recall options of the full-text field method
// ("FULLTEXT"): the common limits, the scoring weights of ranked recall
// (sequence bonus, proximity, word position factors, term-frequency
// normalisation), the teaser's length and match markers, the weight of the
// literal recall beside phonetics, and the comparison algorithm and score
// model of single-word recall. They answer the settings of every call mode
// and are saved in the method's block under the magic "FTROP".
//
// Ownership: the marker texts belong to `memAt`; a marker answered by the
// options lives as long as the options (or until the next `apply`,
// `configure` or `read`).
//
// Threads: `apply`, `configure` and `read` change the options: one caller,
// while no recall reads them. The getters only read and may be called from
// any number of threads; the detect modes read the process-wide detect table
// at every call. The process-wide option parser is parsed under
// `DimeParseHold`.
#ifndef DIME_FULLTEXT_RECALL_OPTIONS_H
#define DIME_FULLTEXT_RECALL_OPTIONS_H

#include "kernel/dast/dast_options.h"
#include "kernel/dime/dime_recall_options.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/zod/zod_alloc.h"

class ZodFile;
class ZodOptionsParser;
class ZodReporter;

class DimeFulltextRecallOptions {
public:
  ZodAttach memAt;
  DimeRecallOptions primaryOptions;
  bool normTermFrequency = false;  // term frequency divided by document length
  bool doDecompose = false;        // try to split query words
  bool doCompletion = false;       // complete the last query word; no option sets it
  bool noTranspose = false;        // non-detect modes: pure Levenshtein
  int sequenceBonus = 5;
  int maxProximity = 16;
  int firstWordFactor = 5;  // percent
  int positionFactor = 5;   // percent
  int teaserLength = 32768;
  int origWeight = 50;  // literal recall beside phonetics, percent
  // Owned by memAt unless the default literal; null (no marker) only after
  // reading a block that saved none.
  const char* prefixMarker = "<b>";
  const char* postfixMarker = "</b>";
  TeraEval::Model evalModel = TeraEval::REDUNDANT;
  TeraEval::Mode evalAlgorithm = TeraEval::LEVENSHTEIN;

  DimeFulltextRecallOptions() = default;
  DimeFulltextRecallOptions(const DimeFulltextRecallOptions&) = delete;
  DimeFulltextRecallOptions& operator=(const DimeFulltextRecallOptions&) = delete;

  // Parses `config_string` with the parser registered under "FULLTEXT";
  // every option not named takes its default again. 0, or -1 (reported,
  // options unchanged) for a string the parser refuses, an unknown model or
  // algorithm name, or a value out of bounds: the scoring values and
  // `origWeight` must lie within +-1,000,000, `teaserLength` in 0..2^30.
  int apply(const char* config_string, ZodReporter* rep = nullptr);
  // Copies every member of `other`, the markers as copies. 0; -1 for null.
  int configure(const DimeFulltextRecallOptions* other);
  // The "FTROP" block. `read` answers 0, or -1 (reported, options unchanged)
  // for another magic, a short block, or model and algorithm numbers or
  // values (bounds as for `apply`) no recall could use.
  int save(ZodFile* file) const;
  int read(ZodFile* file);

  // ---- settings of a call mode: DETECT0..DETECT9 answer from the detect
  // table's row (the limits only where the row holds a value), every other
  // mode from the options.
  int get_min_value(DastOptions::Call mode) const;
  int get_max_dist(DastOptions::Call mode) const;
  int get_num_cands(DastOptions::Call mode) const;
  TeraEval::Model get_eval_model(DastOptions::Call mode) const;
  TeraEval::Mode get_eval_algorithm(DastOptions::Call mode) const;
  // Detect modes: the row's flag (transpositions on where the row leaves it
  // unset); other modes: not `noTranspose`.
  bool get_transpose(DastOptions::Call mode) const;
  // True for COMPLETE or when `doCompletion` is set.
  bool get_completion(DastOptions::Call mode) const;

  // The process-wide parser, built from default options on first use.
  static ZodOptionsParser* get_parser();

private:
  const char* keep(const char* text);
};

#endif
