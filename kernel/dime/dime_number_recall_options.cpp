#include "kernel/dime/dime_number_recall_options.h"

#include "kernel/dast/dast_options.h"
#include "kernel/dime/dime_method_common.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_report.h"

namespace {

const char kFile[] = "dime_number_recall_options";

int fail(int line, const char* statement) { return dime_fail(kFile, line, statement); }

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
    dime_add_eval_options(p, defaults.evalAlgorithm, defaults.evalModel, defaults.primaryOptions);
    return p;
  }();
  return parser;
}

int DimeNumberRecallOptions::apply(const char* config_string) {
  ZodOptionsParser* parser = get_parser();
  DimeParseHold hold;
  if (dime_parse_options(parser, config_string, ZodReporter::use_default(), &evalAlgorithm, &evalModel,
                         &primaryOptions) < 0)
    return fail(__LINE__, "dime_parse_options(parser, config_string)");
  doTranspose = parser->get_bool_value("do_transpose");
  noNormalization = parser->get_bool_value("no_normalization");
  allowWildcards = parser->get_bool_value("allow_wildcards");
  return 0;
}

int DimeNumberRecallOptions::configure(const DimeNumberRecallOptions* other) {
  if (other == nullptr) return -1;
  *this = *other;
  return 0;
}

int DimeNumberRecallOptions::save(ZodFile* file) const {
  if (dime_save_options_head(file, "NUROP", primaryOptions) < 0) return fail(__LINE__, "save head");
  file->put_bool(doTranspose);
  file->put_bool(noNormalization);
  file->put_bool(allowWildcards);
  dime_save_eval(file, evalAlgorithm, evalModel);
  return 0;
}

int DimeNumberRecallOptions::read(ZodFile* file) {
  DimeNumberRecallOptions in;
  if (dime_read_options_head(file, "NUROP", &in.primaryOptions) < 0) return fail(__LINE__, "read head");
  in.doTranspose = file->get_bool();
  in.noNormalization = file->get_bool();
  in.allowWildcards = file->get_bool();
  if (dime_read_eval(file, &in.evalAlgorithm, &in.evalModel) < 0)
    return fail(__LINE__, "dime_read_eval(file)");
  *this = in;
  return 0;
}

namespace {

// Registered at library load, so the defaults are known before any method exists.
[[maybe_unused]] const bool registered =
    dast_recall_options_parser("NUMBER", DimeNumberRecallOptions::get_parser()) != nullptr;

}  // namespace
