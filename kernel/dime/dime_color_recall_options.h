// DimeColorRecallOptions: the recall options of the COLOR field method: the
// common limits, the weight of the luminance axis, and the half distance and
// hit circle of the call modes APPROX, COMPLETE and DETECT. EXACT and
// DETECT0 to DETECT9 take fixed rows. Saved in the method's block under
// "COROP".
//
// Ownership: a plain value; owns nothing.
//
// Threads: `apply`, `configure` and `read` change the options: one caller,
// while no recall reads them. The getters only read and may run on any
// number of threads. The process-wide parser is parsed under the shared
// parse lock of the field methods.
#ifndef DIME_COLOR_RECALL_OPTIONS_H
#define DIME_COLOR_RECALL_OPTIONS_H

#include "kernel/dast/dast_options.h"
#include "kernel/dime/dime_recall_options.h"

class ZodFile;
class ZodOptionsParser;
class ZodReporter;

class DimeColorRecallOptions {
public:
  DimeRecallOptions primaryOptions{190, 65, 250};
  int lumWeight = 60;  // percent weight of the z axis when matching in the cone
  int halfApprox = 32;
  int hitApprox = 10;
  int halfComplete = 36;
  int hitComplete = 12;
  int halfDetect = 48;
  int hitDetect = 16;

  DimeColorRecallOptions() = default;
  virtual ~DimeColorRecallOptions() = default;
  DimeColorRecallOptions(const DimeColorRecallOptions&) = default;
  DimeColorRecallOptions& operator=(const DimeColorRecallOptions&) = default;

  // Parses with the parser registered under "COLOR"; options not named take
  // their defaults again. 0, or -1 (reported, naming the options; options
  // unchanged) for a string the parser refuses or a negative value.
  int apply(const char* config_string, ZodReporter* rep = nullptr);
  // Copies all ten values; -1 for null.
  int configure(const DimeColorRecallOptions* other);
  // Magic "COROP", the three common ints, then lumWeight, halfApprox,
  // hitApprox, halfComplete, hitComplete, halfDetect, hitDetect.
  int save(ZodFile* file) const;
  // -1 (reported, options unchanged) for another magic, a short block or a
  // negative value.
  int read(ZodFile* file);

  // The half distance and hit circle of a call mode.
  int get_half_dist(DastOptions::Call mode) const;
  int get_hit_circle(DastOptions::Call mode) const;

  int get_min_value() const { return primaryOptions.minValue; }
  int get_max_dist() const { return primaryOptions.maxDist; }
  int get_num_cands() const { return primaryOptions.numCands; }
  int get_lum_weight() const { return lumWeight; }

  // The process-wide parser, built from the defaults on first use.
  static ZodOptionsParser* get_parser();

private:
  bool usable() const;
};

// Rows of DETECT0 .. DETECT9.
extern const int color_detect_half_dist[10];
extern const int color_detect_hit_circle[10];

#endif
