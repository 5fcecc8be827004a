#include "kernel/dime/dime_auto_recall_options.h"

#include "kernel/dime/dime_method_common.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_report.h"

namespace {

const char* const kFile = "dime_auto_recall_options";

bool is_empty_text(const char* text) { return text == nullptr || text[0] == 0; }

// The parser registered under "AUTO" at library load.
ZodOptionsParser* const kRegistered =
    dast_recall_options_parser("AUTO", DimeAutoRecallOptions::get_parser());

}  // namespace

ZodOptionsParser* DimeAutoRecallOptions::get_parser() {
  static ZodOptionsParser* parser = [] {
    auto* p = new ZodOptionsParser();
    DimeAutoRecallOptions defaults;
    p->add_flag_option("no_glob", "Do not interpret wildcards or local alternatives");
    p->add_flag_option("no_transpose", "Do not use transpose operations");
    p->add_flag_option("split_unmapped", "In scan mode, use unmapped characters as separators");
    p->add_int_option("orig_weight", defaults.origWeight,
                      "The weight of the literal string recall when using phonetics");
    p->add_int_option("max_edit", defaults.maxEdit,
                      "Maximum number of edit operations to allow, should be between 1 and 3 "
                      "inclusive");
    p->add_string_option("complete_markers", "",
                         "If one of these characters is at the end of a query word try to "
                         "complete this word");
    p->add_string_option("add_seps", "",
                         "Separators within a string that make parts standalone access keys");
    p->add_string_option("eval_type", TeraEval::get_mode_name(defaults.evalMode),
                         "Algorithm used for recall");
    p->add_string_option("eval_model", TeraEval::get_model_name(defaults.evalModel),
                         "Evaluation model used for recall");
    defaults.primaryOptions.append(p);
    return p;
  }();
  return parser;
}

const char* DimeAutoRecallOptions::keep(const char* text) {
  return is_empty_text(text) ? "" : memAt.attach(text);
}

int DimeAutoRecallOptions::apply(const char* config_string, ZodReporter* rep) {
  ZodOptionsParser* parser = get_parser();
  // The parser is shared by every AUTO method of the process; fields may be
  // configured from several build threads.
  DimeParseHold hold;
  if (dime_parse_options(parser, config_string, rep ? rep : ZodReporter::use_default(), &evalMode,
                         &evalModel, &primaryOptions) < 0)
    return zod_error(kFile, __LINE__, "dime_parse_options(parser, config_string)", -1, 0, -1);
  noGlob = parser->get_bool_value("no_glob");
  noTranspose = parser->get_bool_value("no_transpose");
  splitAtUnmapped = parser->get_bool_value("split_unmapped");
  origWeight = parser->get_int_value("orig_weight");
  maxEdit = parser->get_int_value("max_edit");
  completeMarkers = keep(parser->get_string_value("complete_markers"));
  addSeparators = keep(parser->get_string_value("add_seps"));
  return 0;
}

int DimeAutoRecallOptions::configure(const DimeAutoRecallOptions* other) {
  if (other == nullptr) return -1;
  if (other == this) return 0;
  primaryOptions.configure(&other->primaryOptions);
  noGlob = other->noGlob;
  noTranspose = other->noTranspose;
  splitAtUnmapped = other->splitAtUnmapped;
  completeMarkers = keep(other->completeMarkers);
  addSeparators = keep(other->addSeparators);
  origWeight = other->origWeight;
  maxEdit = other->maxEdit;
  evalModel = other->evalModel;
  evalMode = other->evalMode;
  return 0;
}

int DimeAutoRecallOptions::save(ZodFile* file) const {
  if (dime_save_options_head(file, "AUROP", primaryOptions) < 0)
    return zod_error(kFile, __LINE__, "save head", -1, 0, -1);
  file->put_bool(noGlob);
  file->put_bool(noTranspose);
  file->put_bool(splitAtUnmapped);
  file->put_string(completeMarkers);
  file->put_string(addSeparators);
  file->put_int(origWeight);
  file->put_int(maxEdit);
  file->put_int((int)evalModel);
  file->put_int((int)evalMode);
  return 0;
}

int DimeAutoRecallOptions::read(ZodFile* file) {
  DimeRecallOptions primary;
  if (dime_read_options_head(file, "AUROP", &primary) < 0)
    return zod_error(kFile, __LINE__, "read head", -1, 0, -1);
  bool no_glob = file->get_bool();
  bool no_transpose = file->get_bool();
  bool split = file->get_bool();
  ZodAttach texts;
  char* markers = file->get_string(&texts);
  char* seps = file->get_string(&texts);
  int orig_weight = file->get_int();
  int max_edit = file->get_int();
  int model = file->get_int();
  int mode = file->get_int();
  if (file->has_failed()) return zod_error(kFile, __LINE__, "file->get_int()", -1, 0, -1);
  if (!dime_known_eval(mode, model))
    return zod_error(kFile, __LINE__, "dime_known_eval(evalMode, evalModel)", -1, 0, -1);
  primaryOptions.configure(&primary);
  noGlob = no_glob;
  noTranspose = no_transpose;
  splitAtUnmapped = split;
  completeMarkers = keep(markers);
  addSeparators = keep(seps);
  origWeight = orig_weight;
  maxEdit = max_edit;
  evalModel = (TeraEval::Model)model;
  evalMode = (TeraEval::Mode)mode;
  return 0;
}

int DimeAutoRecallOptions::get_min_value(DastOptions::Call mode) const {
  return mode == DastOptions::EXACT ? 255 : primaryOptions.get_min_value();
}

int DimeAutoRecallOptions::get_max_dist(DastOptions::Call mode) const {
  return mode == DastOptions::EXACT ? 255 : primaryOptions.get_max_dist();
}

int DimeAutoRecallOptions::get_num_cands(DastOptions::Call) const {
  return primaryOptions.get_num_cands();
}

TeraEval::Model DimeAutoRecallOptions::get_eval_model(DastOptions::Call mode) const {
  switch (mode) {
  case DastOptions::EXACT: return TeraEval::MAXIMUM;
  case DastOptions::COMPLETE: return TeraEval::SHORT;
  case DastOptions::APPROX: return evalModel;
  case DastOptions::DETECT: return TeraEval::REDUNDANT;
  default: break;
  }
  int model = TeraEval::MAXIMUM;
  if (adjust_edit_detect_options(mode, nullptr, &model, nullptr, nullptr, nullptr, nullptr,
                                 nullptr) >= 0)
    return (TeraEval::Model)model;
  return TeraEval::MAXIMUM;
}

TeraEval::Mode DimeAutoRecallOptions::get_eval_mode(DastOptions::Call mode) const {
  switch (mode) {
  case DastOptions::EXACT: return TeraEval::EXACT;
  case DastOptions::COMPLETE: return TeraEval::PREFIX;
  case DastOptions::APPROX: return evalMode;
  case DastOptions::DETECT: return TeraEval::COVER;
  default: break;
  }
  int eval_mode = TeraEval::LEVENSHTEIN;
  if (adjust_edit_detect_options(mode, &eval_mode, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr) >= 0)
    return (TeraEval::Mode)eval_mode;
  return TeraEval::LEVENSHTEIN;
}

int DimeAutoRecallOptions::get_options() const {
  int options = 0;
  if (noGlob) options |= TeraEval::NO_GLOB;
  if (!noTranspose) options |= TeraEval::TRANSPOSE;
  if (splitAtUnmapped) options |= TeraEval::SPLIT_AT_UNMAPPED;
  return options;
}
