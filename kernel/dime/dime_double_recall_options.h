// DimeDoubleRecallOptions: the recall options of the floating-point field
// method DOUBLE: the common limits, the distance model, how many quality
// points a unit of distance costs, and how values are printed (digits before
// and after the decimal point). Saved in the method's block under "DOROP".
//
// Ownership: a plain value; owns nothing. Printed values belong to the
// `ZodAttach` given.
//
// Threads: `apply`, `configure` and `read` change the options: one caller,
// while no recall reads them. `print` and the getters only read and may run
// on any number of threads. The process-wide parser is parsed under the
// shared parse lock of the field methods.
#ifndef DIME_DOUBLE_RECALL_OPTIONS_H
#define DIME_DOUBLE_RECALL_OPTIONS_H

#include "kernel/dime/dime_recall_options.h"

class ZodAttach;
class ZodFile;
class ZodOptionsParser;
class ZodReporter;

class DimeDoubleRecallOptions {
public:
  enum EvalMode {
    LINEAR = 0,        // the plain difference
    DIFF_OF_LOGS = 1,  // difference of the natural logarithms above the smallest value
    SQRT_OF_DIFF = 2,  // square root of the difference
    NUM_EVAL_MODES = 3,
  };
  // Longest printed value: a text is cut there.
  static constexpr int MAX_TEXT = 1023;

  DimeRecallOptions primaryOptions;
  EvalMode evalMode = LINEAR;
  int minIntPlaces = 1;
  int numDecPlaces = 4;
  double scaleFactor = 100.0;  // quality points per unit of distance; 0: only equal values score

  // Parses with the parser registered under "DOUBLE"; options not named take
  // their defaults again. 0, or -1 (reported, options unchanged) for a string
  // the parser refuses, an unknown `function` name, a negative `factor` or
  // digit counts whose printed field would pass MAX_TEXT.
  int apply(const char* config_string, ZodReporter* rep = nullptr);
  int configure(const DimeDoubleRecallOptions* other);
  // The "DOROP" block; `read` answers -1 (reported, options unchanged) for
  // another magic, a short block or values `apply` would refuse.
  int save(ZodFile* file) const;
  int read(ZodFile* file);

  // "%0*.*f" with width minIntPlaces + numDecPlaces + 1 and precision
  // numDecPlaces, at most MAX_TEXT characters, copied into `at`; null on a
  // formatting error.
  char* print(double value, ZodAttach* at) const;

  // The mode of a `function` name; -1 for an unknown one.
  static int eval_mode_by_name(const char* name);
  // The process-wide parser, built from the defaults on first use.
  static ZodOptionsParser* get_parser();

private:
  // Whether these values can be used by a recall and a print.
  bool usable() const;
};

#endif
