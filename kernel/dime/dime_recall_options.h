// DimeRecallOptions: the three limits every field method puts on its recall:
// the lowest quality a candidate may have, how far below the best candidate
// it may lie, and how many candidates the recall aims to keep. A method's
// recall options hold one by value, offer its options in the method's
// parser, save it first in their block and hand it to every recall's result,
// which clamps the values.
//
// Ownership: a plain value; owns nothing. Threads: a value, no sharing.
#ifndef DIME_RECALL_OPTIONS_H
#define DIME_RECALL_OPTIONS_H

class ZodFile;
class ZodOptionsParser;

class DimeRecallOptions {
public:
  int minValue;
  int maxDist;
  int numCands;

  DimeRecallOptions() : minValue(190), maxDist(255), numCands(2500) {}
  DimeRecallOptions(int min_value, int max_dist, int num_cands)
      : minValue(min_value), maxDist(max_dist), numCands(num_cands) {}

  int get_min_value() const { return minValue; }
  int get_max_dist() const { return maxDist; }
  int get_num_cands() const { return numCands; }

  // "min_value", "max_dist" and "num_cands", with the current values as defaults.
  void append(ZodOptionsParser* parser) const;
  // Takes the three values from a parser that has parsed an option string.
  void assign(const ZodOptionsParser* parser);
  int configure(const DimeRecallOptions* other);
  // Three ints, no magic code of their own.
  int save(ZodFile* file) const;
  int read(ZodFile* file);
};

#endif
