// Pieces the field methods of this directory share: error reports that
// answer -1 or null, the lock every process-wide option parser is parsed
// under, and the comparison algorithm and score model that recall options
// offer, parse and save.
//
// Ownership: nothing is owned. Threads: the functions may be called from any
// thread; a parse of a shared parser holds a `DimeParseHold` while it runs and
// while its values are read.
#ifndef DIME_METHOD_COMMON_H
#define DIME_METHOD_COMMON_H

#include <cstddef>

#include "kernel/tera/tera_eval.h"

class DimeRecallOptions;
class ZodFile;
class ZodOptionsParser;
class ZodReporter;

// Report `statement` of `file` as failed through zod_error; -1, or null for
// a function that answers a pointer.
int dime_fail(const char* file, int line, const char* statement, int code = -1);
std::nullptr_t dime_fail_null(const char* file, int line, const char* statement, int code = -1);

// A parser keeps the values of its last parse: one parse at a time, in all
// parsers of the field methods, from the parse until its values are read.
class DimeParseHold {
public:
  DimeParseHold();
  ~DimeParseHold();
  DimeParseHold(const DimeParseHold&) = delete;
  DimeParseHold& operator=(const DimeParseHold&) = delete;
};

// Offers "eval_type" and "eval_model" with these defaults, then the common
// three limits of `limits`.
void dime_add_eval_options(ZodOptionsParser* parser, TeraEval::Mode algorithm,
                           TeraEval::Model model, const DimeRecallOptions& limits);
// Parses `config_string` with `parser` and takes the algorithm, model and
// limits it gives; -1 (reported, nothing written) for a string the parser
// refuses or an unknown algorithm or model name. The caller holds a
// `DimeParseHold` from before the call until it has read its own options.
int dime_parse_options(ZodOptionsParser* parser, const char* config_string, ZodReporter* rep,
                       TeraEval::Mode* algorithm, TeraEval::Model* model,
                       DimeRecallOptions* limits);
// Whether saved numbers name an algorithm and a model a recall can use.
bool dime_known_eval(int algorithm, int model);

// The head of a saved recall options block: its magic code, then the limits.
int dime_save_options_head(ZodFile* file, const char* magic, const DimeRecallOptions& limits);
// 0, or -1 (reported) for another magic or a short block.
int dime_read_options_head(ZodFile* file, const char* magic, DimeRecallOptions* limits);
// The tail of a block: algorithm, then model. `read` answers -1 (reported,
// nothing written) for a short block or numbers no recall could use.
void dime_save_eval(ZodFile* file, TeraEval::Mode algorithm, TeraEval::Model model);
int dime_read_eval(ZodFile* file, TeraEval::Mode* algorithm, TeraEval::Model* model);

#endif
