// DimeGeoRecallOptions: the recall options of the GEOMETRIC method: the grid
// units a distance is measured in, and per call mode the {hit circle, half
// distance} of the distance-to-quality rule. The detect modes DETECT0 to
// DETECT9 read the process-wide rows of `geo_detect_hits` (dime_geo.h).
// Saved in the method's block under "GOROP"; the latitude is kept and saved
// but matching does not use it (the geometry is planar).
//
// Ownership: a plain value; owns nothing.
//
// Threads: `apply`, `configure` and `read` change the options: one caller,
// while no query reads them. The getters only read and may run on any
// number of threads. The process-wide parser is parsed under the shared
// parse lock of the field methods.
#ifndef DIME_GEO_RECALL_OPTIONS_H
#define DIME_GEO_RECALL_OPTIONS_H

#include "kernel/dast/dast_options.h"
#include "kernel/dime/dime_geo.h"

class ZodFile;
class ZodOptionsParser;
class ZodReporter;

class DimeGeoRecallOptions {
public:
  DimeCord unitCord{100, 100};        // grid units: x from xunit, y from yunit
  DimeGeoHit approxHit{0, 100};
  DimeGeoHit detectHit{0, 1000};
  DimeGeoHit completeHit{0, 500};
  static constexpr DimeGeoHit exactHit{0, 0};
  double lattitude = 0.0;             // degrees; not used in matching

  // Parses with the parser registered under "GEO"; options not named take
  // their defaults again. 0, or -1 (reported, options unchanged) for a
  // string the parser refuses or a grid unit not above 0 (with the warning
  // "Grid sizes must be positive but grid is  of size %i x %i").
  int apply(const char* config_string, ZodReporter* rep = nullptr);
  // Copies units, the three settable hits and the latitude; -1 for null.
  int configure(const DimeGeoRecallOptions* other);
  // The "GOROP" record; `read` answers -1 (reported, options unchanged) for
  // another magic, a short record or a grid unit not above 0.
  int save(ZodFile* file) const;
  int read(ZodFile* file);

  const DimeCord& get_unit_coords() const { return unitCord; }
  // EXACT: {0, 0}; COMPLETE, APPROX, DETECT: their own hits; DETECT0 to
  // DETECT9: row n of `geo_detect_hits`; every other mode: approxHit.
  DimeGeoHit get_geo_hit(DastOptions::Call mode) const;

  // The process-wide parser, built from the defaults on first use.
  static ZodOptionsParser* get_parser();
};

#endif
