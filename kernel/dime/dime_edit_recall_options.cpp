#include "kernel/dime/dime_edit_recall_options.h"

#include <strings.h>

#include "kernel/dime/dime_method_common.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_report.h"

namespace {

const char kFile[] = "dime_edit_recall_options";

int fail(int line, const char* statement) { return dime_fail(kFile, line, statement); }

bool is_detect_row(int mode) { return mode >= DastOptions::DETECT0 && mode <= DastOptions::DETECT9; }

const int* detect_row(int mode) { return edit_detect_settings[mode - DastOptions::DETECT0]; }

// A row value, unless the row leaves the option in charge.
int row_or(int mode, int column, int option) {
  int value = detect_row(mode)[column];
  return value >= 0 ? value : option;
}

}  // namespace

TeraEval::Mode dime_eval_mode_by_name(const char* name) {
  if (name == nullptr) return TeraEval::UNDEF;
  for (int m = TeraEval::EXACT; m <= TeraEval::SCAN; ++m) {
    const char* known = TeraEval::get_mode_name((TeraEval::Mode)m);
    if (known && strcasecmp(known, name) == 0) return (TeraEval::Mode)m;
  }
  return TeraEval::UNDEF;
}

TeraEval::Model dime_eval_model_by_name(const char* name) {
  if (name == nullptr || *name == 0) return TeraEval::UNKNOWN;
  return TeraEval::get_model_enum(name);
}

ZodOptionsParser* DimeEditRecallOptions::get_parser() {
  static ZodOptionsParser* parser = [] {
    DimeEditRecallOptions defaults;
    ZodOptionsParser* p = new ZodOptionsParser();
    p->add_flag_option("no_glob", "Do not interpret wildcards or local alternatives");
    p->add_flag_option("no_transpose", "Do not use transpose operations");
    p->add_flag_option("subset_cont",
                       "Use subset with completion (only available for SUBSET, SUPERSET or BLOCK)");
    p->add_flag_option("allow_wildcards", "Flag to allow wildcard queries");
    p->add_int_option("orig_weight", defaults.origWeight,
                      "The weight of the literal string recall when using phonetics");
    dime_add_eval_options(p, defaults.evalAlgorithm, defaults.evalModel, defaults.primaryOptions);
    return p;
  }();
  return parser;
}

int DimeEditRecallOptions::apply(const char* config_string) {
  ZodOptionsParser* parser = get_parser();
  DimeParseHold hold;
  if (dime_parse_options(parser, config_string, ZodReporter::use_default(), &evalAlgorithm, &evalModel,
                         &primaryOptions) < 0)
    return fail(__LINE__, "dime_parse_options(parser, config_string)");
  noGlob = parser->get_bool_value("no_glob");
  noTranspose = parser->get_bool_value("no_transpose");
  subsetCont = parser->get_bool_value("subset_cont");
  allowWildcards = parser->get_bool_value("allow_wildcards");
  origWeight = parser->get_int_value("orig_weight");
  return 0;
}

int DimeEditRecallOptions::configure(const DimeEditRecallOptions* other) {
  if (other == nullptr) return -1;
  *this = *other;
  return 0;
}

int DimeEditRecallOptions::save(ZodFile* file) const {
  if (dime_save_options_head(file, "EDROP", primaryOptions) < 0) return fail(__LINE__, "save head");
  file->put_bool(noGlob);
  file->put_bool(noTranspose);
  file->put_bool(subsetCont);
  file->put_bool(allowWildcards);
  file->put_int(origWeight);
  dime_save_eval(file, evalAlgorithm, evalModel);
  return 0;
}

int DimeEditRecallOptions::read(ZodFile* file) {
  DimeEditRecallOptions in;
  if (dime_read_options_head(file, "EDROP", &in.primaryOptions) < 0) return fail(__LINE__, "read head");
  in.noGlob = file->get_bool();
  in.noTranspose = file->get_bool();
  in.subsetCont = file->get_bool();
  in.allowWildcards = file->get_bool();
  in.origWeight = file->get_int();
  if (dime_read_eval(file, &in.evalAlgorithm, &in.evalModel) < 0)
    return fail(__LINE__, "dime_read_eval(file)");
  *this = in;
  return 0;
}

int DimeEditRecallOptions::get_min_value(int mode) const {
  if (mode == DastOptions::EXACT) return 255;
  if (is_detect_row(mode)) return row_or(mode, EDIT_DETECT_MIN, primaryOptions.minValue);
  return primaryOptions.minValue;
}

int DimeEditRecallOptions::get_max_dist(int mode) const {
  if (mode == DastOptions::EXACT) return 1;
  if (is_detect_row(mode)) return row_or(mode, EDIT_DETECT_DIST, primaryOptions.maxDist);
  return primaryOptions.maxDist;
}

int DimeEditRecallOptions::get_num_cands(int mode) const {
  if (is_detect_row(mode)) return row_or(mode, EDIT_DETECT_CANDS, primaryOptions.numCands);
  return primaryOptions.numCands;
}

TeraEval::Model DimeEditRecallOptions::get_eval_model(int mode) const {
  switch (mode) {
  case DastOptions::EXACT: return TeraEval::MAXIMUM;
  case DastOptions::COMPLETE: return TeraEval::SHORT;
  case DastOptions::DETECT: return TeraEval::LONG;
  default:
    if (is_detect_row(mode)) return (TeraEval::Model)detect_row(mode)[EDIT_DETECT_MODEL];
    return evalModel;
  }
}

TeraEval::Mode DimeEditRecallOptions::get_eval_algorithm(int mode) const {
  switch (mode) {
  case DastOptions::EXACT: return TeraEval::WILDCARD;
  case DastOptions::COMPLETE: return TeraEval::PREFIX;
  case DastOptions::DETECT: return TeraEval::COVER;
  default:
    if (is_detect_row(mode)) return (TeraEval::Mode)detect_row(mode)[EDIT_DETECT_MODE];
    return evalAlgorithm;
  }
}

bool DimeEditRecallOptions::get_no_transpose(int mode) const {
  if (is_detect_row(mode)) return detect_row(mode)[EDIT_DETECT_TRANSPOSE] == 0;
  return noTranspose;
}

namespace {

// Registered at library load, so the defaults are known before any method exists.
[[maybe_unused]] const bool registered = dast_recall_options_parser("EDIT", DimeEditRecallOptions::get_parser()) != nullptr;

}  // namespace
