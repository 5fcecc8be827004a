// DimeQuadTreeRecallOptions: the recall options of the coordinate field
// method QUADTREE: the common limits and, per call mode, the hit circle and
// half distance (in grid cells) of the distance quality. EXACT always takes
// {0, 0}; DETECT0..DETECT9 take the process-wide rows of `geo_detect_hits`.
// Saved in the method's block under "QTROP".
//
// Ownership: a plain value; owns nothing. Threads: `parse_options`,
// `configure` and `read` change the options: one caller while no recall
// reads them; the getters may run on any number of threads. The
// process-wide parser is parsed under the shared parse lock of the field
// methods.
#ifndef DIME_QUADTREE_RECALL_OPTIONS_H
#define DIME_QUADTREE_RECALL_OPTIONS_H

#include "kernel/dast/dast_options.h"
#include "kernel/dime/dime_geo.h"
#include "kernel/dime/dime_recall_options.h"

class ZodFile;
class ZodOptionsParser;
class ZodReporter;

class DimeQuadTreeRecallOptions {
public:
  DimeRecallOptions primaryOptions;
  DimeGeoHit approxHit{0, 100};
  DimeGeoHit detectHit{0, 1000};
  DimeGeoHit completeHit{0, 500};
  static constexpr DimeGeoHit exactHit{0, 0};

  // Parses with the parser registered under "QUADTREE"; options not named
  // take their defaults again. 0, or -1 (reported, options unchanged) for a
  // string the parser refuses or a negative half distance or hit circle.
  int parse_options(const char* config_string, ZodReporter* rep = nullptr);
  // The name the per-detect-mode option sets use.
  int apply(const char* config_string, ZodReporter* rep = nullptr) { return parse_options(config_string, rep); }
  // Copies the common options and the approx, complete and detect settings; 0,
  // -1 for null.
  int configure(const DimeQuadTreeRecallOptions* other);
  // The "QTROP" record; `read` answers -1 (reported, options unchanged) for
  // another magic, a short record or negative values.
  int save(ZodFile* file) const;
  int read(ZodFile* file);

  // The settings of a call mode (a copy: detect rows may change meanwhile).
  DimeGeoHit get_quad_hit(DastOptions::Call mode) const;
  int get_min_value() const { return primaryOptions.minValue; }
  int get_max_dist() const { return primaryOptions.maxDist; }
  int get_num_cands() const { return primaryOptions.numCands; }

  // The process-wide parser, built from the defaults on first use.
  static ZodOptionsParser* get_parser();
};

#endif
