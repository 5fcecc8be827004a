#include "kernel/dime/dime_number_recall_options.h"

#include <mutex>

#include "kernel/dast/dast_options.h"
#include "kernel/dime/dime_edit_recall_options.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_report.h"

namespace {

const char kFile[] = "dime_number_recall_options";

int fail(int line, const char* statement, int code = -1) {
  return zod_error(kFile, line, statement, code, 0, -1);
}

// The parser keeps the values of its last parse: one parse at a time.
std::mutex& parse_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

DimeNumberRecallOptions::DimeNumberRecallOptions(int mode, const DimeNumberRecallOptions& options)
    : DimeNumberRecallOptions(options) {
  switch (mode) {
  case DastOptions::EXACT:
    doTranspose = false;
    evalModel = TeraEval::MAXIMUM;
    evalAlgorithm = TeraEval::EXACT;
    return;
  case DastOptions::COMPLETE:
    noNormalization = true;
    evalModel = TeraEval::QUERY;
    evalAlgorithm = TeraEval::FACTOR;
    return;
  case DastOptions::DETECT:
    evalModel = TeraEval::ENTRY;
    return;
  default:
    break;
  }
  // DETECT0 keeps the method's own options.
  if (mode < DastOptions::DETECT1 || mode > DastOptions::DETECT9) return;
  const int* row = edit_detect_settings[mode - DastOptions::DETECT0];
  if (row[EDIT_DETECT_MIN] >= 0) primaryOptions.minValue = row[EDIT_DETECT_MIN];
  if (row[EDIT_DETECT_DIST] >= 0) primaryOptions.maxDist = row[EDIT_DETECT_DIST];
  if (row[EDIT_DETECT_CANDS] >= 0) primaryOptions.numCands = row[EDIT_DETECT_CANDS];
  evalAlgorithm = (TeraEval::Mode)row[EDIT_DETECT_MODE];
  evalModel = (TeraEval::Model)row[EDIT_DETECT_MODEL];
  doTranspose = row[EDIT_DETECT_TRANSPOSE] != 0;
}

ZodOptionsParser* DimeNumberRecallOptions::get_parser() {
  static ZodOptionsParser* parser = [] {
    DimeNumberRecallOptions defaults;
    ZodOptionsParser* p = new ZodOptionsParser();
    p->add_flag_option("do_transpose", "Allow transpositions");
    p->add_flag_option("no_normalization", "Do not fill string with leading zeros");
    p->add_flag_option("allow_wildcards", "Allows wildcards in query string");
    p->add_string_option("eval_type", TeraEval::get_mode_name(defaults.evalAlgorithm),
                         "Evaluation algorithm to be used");
    p->add_string_option("eval_model", TeraEval::get_model_name(defaults.evalModel),
                         "Evaluation model to be used");
    defaults.primaryOptions.append(p);
    return p;
  }();
  return parser;
}

int DimeNumberRecallOptions::apply(const char* config_string) {
  ZodOptionsParser* parser = get_parser();
  std::lock_guard<std::mutex> hold(parse_lock());
  if (parser->parse(config_string, ZodReporter::use_default()) < 0)
    return fail(__LINE__, "parser->parse(config_string, rep)");
  TeraEval::Mode algorithm = dime_eval_mode_by_name(parser->get_string_value("eval_type"));
  if (algorithm == TeraEval::UNDEF) return fail(__LINE__, "eval_type names a known algorithm");
  TeraEval::Model model = dime_eval_model_by_name(parser->get_string_value("eval_model"));
  if (model == TeraEval::UNKNOWN) return fail(__LINE__, "eval_model names a known model");
  doTranspose = parser->get_bool_value("do_transpose");
  noNormalization = parser->get_bool_value("no_normalization");
  allowWildcards = parser->get_bool_value("allow_wildcards");
  evalAlgorithm = algorithm;
  evalModel = model;
  primaryOptions.assign(parser);
  return 0;
}

int DimeNumberRecallOptions::configure(const DimeNumberRecallOptions* other) {
  if (other == nullptr) return -1;
  *this = *other;
  return 0;
}

int DimeNumberRecallOptions::save(ZodFile* file) const {
  file->put_magic("NUROP");
  if (primaryOptions.save(file) < 0) return fail(__LINE__, "primaryOptions.save(file)");
  file->put_bool(doTranspose);
  file->put_bool(noNormalization);
  file->put_bool(allowWildcards);
  file->put_int((int)evalAlgorithm);
  file->put_int((int)evalModel);
  return 0;
}

int DimeNumberRecallOptions::read(ZodFile* file) {
  int version = file->get_magic("NUROP");
  if (version != 0) return fail(__LINE__, "version = file->get_magic(\"NUROP\")", version);
  DimeNumberRecallOptions in;
  if (in.primaryOptions.read(file) < 0) return fail(__LINE__, "primaryOptions.read(file)");
  in.doTranspose = file->get_bool();
  in.noNormalization = file->get_bool();
  in.allowWildcards = file->get_bool();
  int algorithm = file->get_int();
  int model = file->get_int();
  if (file->has_failed()) return fail(__LINE__, "file->get_int()");
  // Values a recall would index tables with: refuse what no writer produces.
  if (TeraEval::get_mode_name((TeraEval::Mode)algorithm) == nullptr ||
      TeraEval::get_model_name((TeraEval::Model)model) == nullptr)
    return fail(__LINE__, "evalAlgorithm and evalModel in range");
  in.evalAlgorithm = (TeraEval::Mode)algorithm;
  in.evalModel = (TeraEval::Model)model;
  *this = in;
  return 0;
}

namespace {

// Registered at library load, so the defaults are known before any method exists.
[[maybe_unused]] const bool registered =
    dast_recall_options_parser("NUMBER", DimeNumberRecallOptions::get_parser()) != nullptr;

}  // namespace
