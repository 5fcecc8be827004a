// DimeVoteRecallOptions: the recall options of the VOTE strategy: whether a
// record's quality is the weighted mean of its sub-methods' votes or their
// maximum, the quality at which recall stops asking further sub-methods, and
// four lists with one entry per sub-method (call mode, weight, bias,
// penalty). The options hold no common recall limits: the strategy takes
// those from its sub-methods' results. Saved under "VSROP".
//
// Ownership: a copyable value; the lists are its own (copied with it), so a
// per-detect-mode record can be handed out as a copy.
//
// Threads: `apply`, `configure`, the setters and `read` change the options:
// one caller, while no recall reads them. The getters only read. The
// process-wide parser is parsed under the shared parse lock of the field
// methods.
#ifndef DIME_VOTE_RECALL_OPTIONS_H
#define DIME_VOTE_RECALL_OPTIONS_H

#include <vector>

#include "kernel/dast/dast_options.h"

class ZodFile;
class ZodOptionsParser;
class ZodReporter;

class DimeVoteRecallOptions {
public:
  bool useWeights = false;  // weighted mean instead of the maximum
  int stopThreshold = 0;    // recall stops at a candidate this good; 0: never
  std::vector<DastOptions::Call> subModes;
  std::vector<int> weights;
  std::vector<int> biases;
  std::vector<int> penalties;

  // Entry i of a list, or its default: APPROX, weight 1, bias 0, penalty 0.
  DastOptions::Call get_sub_mode(int i) const;
  int get_weight(int i) const;
  int get_bias(int i) const;
  int get_penalty(int i) const;
  int get_stop_threshold() const { return stopThreshold; }
  bool get_combination() const { return useWeights; }
  int num_submodes() const { return (int)subModes.size(); }
  int num_weights() const { return (int)weights.size(); }
  int num_biases() const { return (int)biases.size(); }
  int num_penalties() const { return (int)penalties.size(); }

  // Parses with the parser registered under "VOTE" (options not named take
  // their defaults, but a list not named keeps its entries). 0, or -1
  // (reported, options unchanged) for a string the parser refuses, a
  // combination other than MAXIMUM or MEAN, or a list word that is no number
  // (weights, biases, penalties) or no call mode (sub-modes).
  int apply(const char* config_string, ZodReporter* rep = nullptr);
  // Replace one list from its text; a null text changes nothing. 0, or -1
  // (nothing changed) for a word the list cannot take.
  int set_submodes(const char* text);
  int set_weights(const char* text);
  int set_biases(const char* text);
  int set_penalties(const char* text);
  int configure(const DimeVoteRecallOptions* other);
  // The "VSROP" block; `read` answers -1 (reported, options unchanged) for
  // another magic, a negative count or lists longer than the bytes left.
  int save(ZodFile* file) const;
  int read(ZodFile* file);

  // Blank-separated decimal numbers (blanks trimmed, repeats ignored); the
  // number of words, 0 for a null or empty text (`out` untouched), -1 for a
  // word that is no number.
  static int string_to_ints(const char* text, std::vector<int>* out);
  // Blank-separated call-mode names or tokens ("approx", "~", "noop"); the
  // number of words as above, -1 for a word that names no mode.
  static int string_to_modes(const char* text, std::vector<DastOptions::Call>* out);
  // The process-wide parser, built on first use.
  static ZodOptionsParser* get_parser();
};

// Keeps the options and their parser registration in a static link; 1.
int DimeVoteRecallOptions_init();

#endif
