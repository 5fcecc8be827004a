#include "kernel/dime/dime_support_recall_options.h"

#include <strings.h>

#include "kernel/dime/dime_edit_recall_options.h"
#include "kernel/dime/dime_method_common.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_report.h"

namespace {

const char kFile[] = "dime_support_recall_options";

int fail(int line, const char* statement, int code = -1) { return dime_fail(kFile, line, statement, code); }

bool known_call(int mode) { return mode >= 0 && mode < DastOptions::NUM_CALLS; }

}  // namespace

const char* const DimeSupportRecallOptions::combination_names[NUM_TYPES] = {"MAXIMUM", "MEAN", "CASCADE",
                                                                            "PLUS"};

int DimeSupportRecallOptions::find_combination(const char* name) {
  if (name == nullptr) return -1;
  for (int c = 0; c < NUM_TYPES; ++c)
    if (strcasecmp(name, combination_names[c]) == 0) return c;
  return -1;
}

DimeSupportRecallOptions::SupportCombiType DimeSupportRecallOptions::get_combination_type(const char* name) {
  const int c = find_combination(name);
  return c < 0 ? MAXIMUM : (SupportCombiType)c;
}

const char* DimeSupportRecallOptions::get_combination_name(SupportCombiType type) {
  return type >= 0 && type < NUM_TYPES ? combination_names[type] : nullptr;
}

ZodOptionsParser* DimeSupportRecallOptions::get_parser() {
  static ZodOptionsParser* parser = [] {
    DimeSupportRecallOptions defaults;
    auto* p = new ZodOptionsParser();
    p->add_int_option("orig_weight", defaults.origWeight, "Weight of the filter method in percent");
    p->add_string_option("combination", combination_names[defaults.combiType],
                         "Combination of transformed results. Allowed are: MAXIMUM, MEAN, CASCADE, PLUS");
    p->add_string_option("trans_mode", TeraEval::get_mode_name(defaults.transMode), "Transformation mode, to be used");
    p->add_string_option("trans_model", TeraEval::get_model_name(defaults.transModel),
                         "Transformation model, to be used");
    p->add_string_option("sub_mode", DastOptions::get_call_string(defaults.subMode),
                         "Recall mode for use on the sub-method in DETECT-mode");
    defaults.primaryOptions.append(p);
    return p;
  }();
  return parser;
}

bool DimeSupportRecallOptions::usable() const {
  // A weight outside 0..100 turns the blend of two qualities into a value
  // beyond 0..255; the other values index tables.
  return origWeight >= 0 && origWeight <= 100 && combiType >= 0 && combiType < NUM_TYPES &&
         dime_known_eval(transMode, transModel) && known_call(subMode);
}

int DimeSupportRecallOptions::apply(const char* config_string, ZodReporter* rep) {
  if (rep == nullptr) rep = ZodReporter::use_default();
  ZodOptionsParser* parser = get_parser();
  DimeParseHold hold;
  if (parser->parse(config_string, rep) < 0) return fail(__LINE__, "parser->parse(config_string, nullptr)");
  DimeSupportRecallOptions in;
  in.origWeight = parser->get_int_value("orig_weight");
  const char* sub = parser->get_string_value("sub_mode");
  const int call = DastOptions::get_call_mode(sub);
  if (!known_call(call)) {
    ZodReporter::ev_wprintf(rep, "Unknown sub_mode '%s': expected a call mode such as exact, complete, approx, "
                            "detect or DETECT0..DETECT9\n", sub ? sub : "");
    return fail(__LINE__, "sub_mode names a call mode");
  }
  in.subMode = (DastOptions::Call)call;
  const char* combi = parser->get_string_value("combination");
  const int c = find_combination(combi);
  if (c < 0) {
    ZodReporter::ev_wprintf(rep, "Unknown combination '%s': expected MAXIMUM, MEAN, CASCADE or PLUS\n",
                            combi ? combi : "");
    return fail(__LINE__, "combination names MAXIMUM, MEAN, CASCADE or PLUS");
  }
  in.combiType = (SupportCombiType)c;
  const char* mode = parser->get_string_value("trans_mode");
  in.transMode = dime_eval_mode_by_name(mode);
  if (in.transMode == TeraEval::UNDEF) {
    ZodReporter::ev_wprintf(rep, "Unknown trans_mode '%s': expected a comparison mode such as LEVENSHTEIN\n",
                            mode ? mode : "");
    return fail(__LINE__, "trans_mode names a comparison mode");
  }
  const char* model = parser->get_string_value("trans_model");
  in.transModel = dime_eval_model_by_name(model);
  if (in.transModel == TeraEval::UNKNOWN) {
    ZodReporter::ev_wprintf(rep, "Unknown trans_model '%s': expected a score model such as REDUNDANT or MAXIMUM\n",
                            model ? model : "");
    return fail(__LINE__, "trans_model names a score model");
  }
  in.primaryOptions.assign(parser);
  if (!in.usable()) {
    ZodReporter::ev_wprintf(rep, "Refused: orig_weight %d (0 to 100)\n", in.origWeight);
    return fail(__LINE__, "orig_weight in 0..100");
  }
  *this = in;
  return 0;
}

int DimeSupportRecallOptions::configure(const DimeSupportRecallOptions* other) {
  if (other == nullptr) return -1;
  *this = *other;
  return 0;
}

int DimeSupportRecallOptions::save(ZodFile* file) const {
  file->put_magic("SUROP");
  if (primaryOptions.save(file) < 0) return fail(__LINE__, "primaryOptions.save(file)");
  file->put_int(origWeight);
  file->put_int((int)subMode);
  file->put_int((int)combiType);
  file->put_int((int)transMode);
  file->put_int((int)transModel);
  return 0;
}

int DimeSupportRecallOptions::read(ZodFile* file) {
  const int version = file->get_magic("SUROP");
  if (version != 0) return fail(__LINE__, "version = file->get_magic(\"SUROP\")", version);
  DimeSupportRecallOptions in;
  if (in.primaryOptions.read(file) < 0 || file->has_failed()) return fail(__LINE__, "primaryOptions.read(file)");
  in.origWeight = file->get_int();
  const int sub = file->get_int();
  const int combi = file->get_int();
  const int mode = file->get_int();
  const int model = file->get_int();
  if (file->has_failed()) return fail(__LINE__, "file->get_int()");
  // Checked as integers before they become enumerators.
  if (!known_call(sub) || combi < 0 || combi >= NUM_TYPES || !dime_known_eval(mode, model))
    return fail(__LINE__, "sub mode, combination, mode and model in range");
  in.subMode = (DastOptions::Call)sub;
  in.combiType = (SupportCombiType)combi;
  in.transMode = (TeraEval::Mode)mode;
  in.transModel = (TeraEval::Model)model;
  if (!in.usable()) return fail(__LINE__, "origWeight in 0..100");
  *this = in;
  return 0;
}

namespace {

// Registered at library load, so the defaults are known before any strategy exists.
[[maybe_unused]] const bool registered =
    dast_recall_options_parser("SUPPORT", DimeSupportRecallOptions::get_parser()) != nullptr;

}  // namespace
