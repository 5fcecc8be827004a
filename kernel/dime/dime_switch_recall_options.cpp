#include "kernel/dime/dime_switch_recall_options.h"

#include "kernel/dime/dime_edit_recall_options.h"
#include "kernel/dime/dime_method_common.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_report.h"

namespace {

const char kFile[] = "dime_switch_recall_options";

int fail(int line, const char* statement, int code = -1) { return dime_fail(kFile, line, statement, code); }

bool is_call_mode(int mode) { return mode >= 0 && mode < DastOptions::NUM_CALLS; }

}  // namespace

ZodOptionsParser* DimeSwitchRecallOptions::get_parser() {
  static ZodOptionsParser* parser = [] {
    DimeSwitchRecallOptions d;
    auto* p = new ZodOptionsParser();
    p->add_flag_option("best_pattern_only", "Just use the best matched pattern in DETECT-mode");
    p->add_flag_option("localize_pattern",
                       "Localize the pattern and just use the matched part as query in DETECT-mode");
    p->add_string_option("pattern_mode", TeraEval::get_mode_name(d.patternMode),
                         "Mode to use for the pattern recall in DETECT-mode");
    p->add_string_option("pattern_model", TeraEval::get_model_name(d.patternModel),
                         "Model to use for the pattern recall in DETECT-mode");
    p->add_string_option("sub_mode", DastOptions::get_call_string(d.subMode),
                         "Recall mode for use on the sub-method in DETECT-mode");
    p->add_int_option("pattern_min_value", d.patternOpts.minValue,
                      "Minimum quality for candidate in result set of the pattern recall");
    p->add_int_option("pattern_max_dist", d.patternOpts.maxDist,
                      "Maximum distance from best candidate for candidate in result set of the pattern recall");
    p->add_int_option("pattern_num_cands", d.patternOpts.numCands,
                      "Target number of candidates of the pattern recall");
    return p;
  }();
  return parser;
}

int DimeSwitchRecallOptions::apply(const char* config_string, ZodReporter* rep) {
  if (rep == nullptr) rep = ZodReporter::use_default();
  ZodOptionsParser* parser = get_parser();
  DimeParseHold hold;
  if (parser->parse(config_string, rep) < 0) return fail(__LINE__, "parser->parse(config_string, rep)");
  DimeSwitchRecallOptions in;
  const char* mode_name = parser->get_string_value("pattern_mode");
  const char* model_name = parser->get_string_value("pattern_model");
  const char* sub_name = parser->get_string_value("sub_mode");
  in.patternMode = dime_eval_mode_by_name(mode_name);
  in.patternModel = dime_eval_model_by_name(model_name);
  const int sub = DastOptions::get_call_mode(sub_name);
  if (in.patternMode == TeraEval::UNDEF) {
    ZodReporter::ev_wprintf(rep, "Unknown pattern_mode '%s': expected a comparison mode such as LEVENSHTEIN\n",
                            mode_name ? mode_name : "");
    return fail(__LINE__, "pattern_mode names a known mode");
  }
  if (in.patternModel == TeraEval::UNKNOWN) {
    ZodReporter::ev_wprintf(rep, "Unknown pattern_model '%s': expected a score model such as REDUNDANT\n",
                            model_name ? model_name : "");
    return fail(__LINE__, "pattern_model names a known model");
  }
  if (!is_call_mode(sub)) {
    ZodReporter::ev_wprintf(rep, "Unknown sub_mode '%s': expected a call mode such as APPROX or EXACT\n",
                            sub_name ? sub_name : "");
    return fail(__LINE__, "sub_mode names a known call mode");
  }
  in.subMode = (DastOptions::Call)sub;
  in.bestPattern = parser->get_bool_value("best_pattern_only");
  in.localizePattern = parser->get_bool_value("localize_pattern");
  in.patternOpts = DimeRecallOptions(parser->get_int_value("pattern_min_value"),
                                     parser->get_int_value("pattern_max_dist"),
                                     parser->get_int_value("pattern_num_cands"));
  *this = in;
  return 0;
}

int DimeSwitchRecallOptions::configure(const DimeSwitchRecallOptions* other) {
  if (other == nullptr) return -1;
  *this = *other;
  return 0;
}

void DimeSwitchRecallOptions::set(bool best_pat, bool localize_pat, TeraEval::Mode pat_mode,
                                  TeraEval::Model pat_model, DastOptions::Call sub_mode) {
  bestPattern = best_pat;
  localizePattern = localize_pat;
  patternMode = pat_mode;
  patternModel = pat_model;
  subMode = sub_mode;
}

int DimeSwitchRecallOptions::save(ZodFile* file) const {
  file->put_magic("SWROP");
  file->put_bool(bestPattern);
  file->put_bool(localizePattern);
  file->put_int((int)subMode);
  file->put_int((int)patternMode);
  file->put_int((int)patternModel);
  if (patternOpts.save(file) < 0) return fail(__LINE__, "patternOpts.save(file)");
  return 0;
}

int DimeSwitchRecallOptions::read(ZodFile* file) {
  const int version = file->get_magic("SWROP");
  if (version != 0) return fail(__LINE__, "version = file->get_magic(\"SWROP\")", version);
  DimeSwitchRecallOptions in;
  in.bestPattern = file->get_bool();
  in.localizePattern = file->get_bool();
  const int sub = file->get_int();
  const int mode = file->get_int();
  const int model = file->get_int();
  if (in.patternOpts.read(file) < 0 || file->has_failed()) return fail(__LINE__, "patternOpts.read(file)");
  // Checked as integers before they become enumerators.
  if (!is_call_mode(sub) || !dime_known_eval(mode, model))
    return fail(__LINE__, "subMode, patternMode and patternModel in range");
  in.subMode = (DastOptions::Call)sub;
  in.patternMode = (TeraEval::Mode)mode;
  in.patternModel = (TeraEval::Model)model;
  *this = in;
  return 0;
}

namespace {

// Registered at library load, so the defaults are known before any strategy exists.
[[maybe_unused]] const bool registered =
    dast_recall_options_parser("SWITCH", DimeSwitchRecallOptions::get_parser()) != nullptr;

}  // namespace
