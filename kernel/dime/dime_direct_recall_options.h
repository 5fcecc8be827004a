// DimeDirectRecallOptions: the recall options of the DIRECT field method:
// the three common limits, the largest number that must still fit into the
// quality scale (`logMax`, which picks the width of the compression) and the
// percentage applied to compressed values (`scaleFactor`). Parsed from an
// option string through the process-wide parser registered under "DIRECT";
// saved as the block "DIROP".
//
// Ownership: a plain value; owns nothing. The parser belongs to the process.
// Threads: a value, read by any number of recalls at once. `apply`,
// `configure` and `read` change it and need it to themselves; parses of all
// field-method parsers are serialised inside `apply`.
#ifndef DIME_DIRECT_RECALL_OPTIONS_H
#define DIME_DIRECT_RECALL_OPTIONS_H

#include "kernel/dime/dime_recall_options.h"

class ZodFile;
class ZodOptionsParser;

class DimeDirectRecallOptions {
 public:
  DimeRecallOptions primaryOptions;  // min_value 190, max_dist 255, num_cands 2500
  int logMax = 0;                    // value that should definitely be mapped to 255
  int scaleFactor = 100;             // percent applied to compressed values

  // Parses `config_string`; options not named get their defaults back. 0, or
  // -1 (reported, the options unchanged) for a string the parser refuses,
  // an unknown option name included: the warning then names the options.
  int apply(const char* config_string);
  int configure(const DimeDirectRecallOptions* other);
  // "DIROP", the common three, logMax, scaleFactor: six ints.
  int save(ZodFile* file) const;
  // 0, or -1 (reported, the options unchanged) for another tag or a short block.
  int read(ZodFile* file);

  int get_min_value() const { return primaryOptions.minValue; }
  int get_max_dist() const { return primaryOptions.maxDist; }
  int get_num_cands() const { return primaryOptions.numCands; }

  // The process-wide parser, built on first use from a default object.
  static ZodOptionsParser* get_parser();
};

#endif
