#include "kernel/dime/dime_flags_recall_options.h"

#include <cstring>

#include "kernel/dime/dime_edit_recall_options.h"
#include "kernel/dime/dime_method_common.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_report.h"

namespace {

const char kFile[] = "dime_flags_recall_options";
const char kMagic[] = "FLROP";
const char kNoRecallType[] = "deprecated";

int fail(int line, const char* statement) { return dime_fail(kFile, line, statement); }

bool is_detect_row(int mode) { return mode >= DastOptions::DETECT0 && mode <= DastOptions::DETECT9; }

// The detect table's settings of `mode` over the values given; the table
// leaves a value alone where its row sets none.
struct DetectAdjust {
  int evalMode;
  int evalModel;
  int minValue;
  int maxDist;
  int numCands;
  int transpose;
};

DetectAdjust adjusted(int mode, const DimeFlagsRecallOptions& o, TeraEval::Model model) {
  DetectAdjust a{(int)o.evalMode, (int)model, o.primaryOptions.minValue, o.primaryOptions.maxDist,
                 o.primaryOptions.numCands, o.noTranspose ? 0 : 1};
  adjust_edit_detect_options(mode, &a.evalMode, &a.evalModel, &a.minValue, &a.maxDist, &a.numCands,
                             &a.transpose, nullptr);
  return a;
}

}  // namespace

ZodOptionsParser* DimeFlagsRecallOptions::get_parser() {
  static ZodOptionsParser* parser = [] {
    const DimeFlagsRecallOptions defaults;
    auto* p = new ZodOptionsParser();
    p->add_flag_option("no_transpose", "Do not use transpose operations");
    p->add_flag_option("full_cands", "Produce candidates with all flags displayed");
    p->add_string_option("recall_type", kNoRecallType, "Recall type to be used");
    p->add_string_option("eval_type", TeraEval::get_mode_name(defaults.evalMode),
                         "Evaluation algorithm to be used");
    p->add_string_option("approx_model", TeraEval::get_model_name(defaults.evalModel),
                         "Evaluation model to be applied on the number of queried and matched flags, "
                         "not values in approx mode");
    defaults.primaryOptions.append(p);
    return p;
  }();
  return parser;
}

int DimeFlagsRecallOptions::apply(const char* config_string) {
  ZodOptionsParser* parser = get_parser();
  ZodReporter* rep = ZodReporter::use_default();
  DimeParseHold hold;
  if (parser->parse(config_string, rep) < 0) return fail(__LINE__, "parser->parse(config_string, rep)");
  const char* recall_type = parser->get_string_value("recall_type");
  if (recall_type != nullptr && std::strcmp(recall_type, kNoRecallType) != 0)
    ZodReporter::ev_wprintf(rep, "recall type was replaced by single_flag option");
  // An unknown mode name reads as LEVENSHTEIN, with a warning.
  const TeraEval::Mode mode = TeraEval::get_mode(parser->get_string_value("eval_type"), nullptr);
  // An unknown model name would leave a model no recall can score with.
  const TeraEval::Model model = dime_eval_model_by_name(parser->get_string_value("approx_model"));
  if (model == TeraEval::UNKNOWN || TeraEval::get_model_name(model) == nullptr)
    return fail(__LINE__, "evalModel = approx_model");
  noTranspose = parser->get_bool_value("no_transpose");
  fullCands = parser->get_bool_value("full_cands");
  evalModel = model;
  evalMode = mode;
  primaryOptions.assign(parser);
  return 0;
}

int DimeFlagsRecallOptions::configure(const DimeFlagsRecallOptions* other) {
  if (other == nullptr) return -1;
  primaryOptions.configure(&other->primaryOptions);
  noTranspose = other->noTranspose;
  fullCands = other->fullCands;
  evalModel = other->evalModel;
  evalMode = other->evalMode;
  return 0;
}

int DimeFlagsRecallOptions::save(ZodFile* file) const {
  if (dime_save_options_head(file, kMagic, primaryOptions) < 0) return fail(__LINE__, "primaryOptions.save(file)");
  file->put_int((int)evalModel);
  file->put_int((int)evalMode);
  file->put_bool(noTranspose);
  file->put_bool(fullCands);
  return 0;
}

int DimeFlagsRecallOptions::read(ZodFile* file) {
  if (file->get_magic(kMagic) != 0) return fail(__LINE__, "version = file->get_magic(\"FLROP\")");
  DimeRecallOptions limits;
  if (limits.read(file) < 0 || file->has_failed()) return fail(__LINE__, "primaryOptions.read(file)");
  const int model = file->get_int();
  const int mode = file->get_int();
  const bool no_transpose = file->get_bool();
  const bool full_cands = file->get_bool();
  if (file->has_failed()) return fail(__LINE__, "file->get_int()");
  // Checked as integers before they become enumerators.
  if (!dime_known_eval(mode, model)) return fail(__LINE__, "evalMode and evalModel in range");
  primaryOptions = limits;
  evalModel = (TeraEval::Model)model;
  evalMode = (TeraEval::Mode)mode;
  noTranspose = no_transpose;
  fullCands = full_cands;
  return 0;
}

int DimeFlagsRecallOptions::get_min_value(int mode) const {
  if (mode == DastOptions::EXACT) return 255;
  return adjusted(mode, *this, evalModel).minValue;
}

int DimeFlagsRecallOptions::get_max_dist(int mode) const {
  if (mode == DastOptions::EXACT) return 1;
  return adjusted(mode, *this, evalModel).maxDist;
}

int DimeFlagsRecallOptions::get_num_cands(int mode) const { return adjusted(mode, *this, evalModel).numCands; }

TeraEval::Model DimeFlagsRecallOptions::get_eval_model(int mode) const {
  TeraEval::Model model = evalModel;
  switch (mode) {
  case DastOptions::EXACT: model = TeraEval::MAXIMUM; break;
  case DastOptions::COMPLETE: model = TeraEval::SHORT; break;
  case DastOptions::DETECT: model = TeraEval::ENTRY; break;
  default: break;
  }
  return (TeraEval::Model)adjusted(mode, *this, model).evalModel;
}

TeraEval::Mode DimeFlagsRecallOptions::get_eval_mode(int mode) const {
  return (TeraEval::Mode)adjusted(mode, *this, evalModel).evalMode;
}

bool DimeFlagsRecallOptions::get_transpose(int mode) const {
  if (is_detect_row(mode)) return edit_detect_settings[mode - DastOptions::DETECT0][EDIT_DETECT_TRANSPOSE] != 0;
  return !noTranspose;
}

namespace {

// Registered at library load, so the defaults are known before any method exists.
[[maybe_unused]] const bool registered =
    dast_recall_options_parser("FLAGS", DimeFlagsRecallOptions::get_parser()) != nullptr;

}  // namespace
