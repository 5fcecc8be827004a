#include "kernel/dime/dime_recall_options_words.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "kernel/dime/dime_edit_recall_options.h"
#include "kernel/dime/dime_method_common.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_report.h"

namespace {

const char kFile[] = "dime_recall_options_words";

ZodReporter* reporter_or_default(ZodReporter* rep) {
  return rep ? rep : ZodReporter::use_default();
}

// Parses with the shared parser; the caller holds a DimeParseHold.
int parse(ZodOptionsParser* parser, const char* config_string, ZodReporter* rep) {
  if (parser->parse(config_string, reporter_or_default(rep)) < 0)
    return dime_fail(kFile, __LINE__, "parser->parse(config_string, rep)");
  return 0;
}

bool known_model(int model) { return TeraEval::get_model_name(model) != nullptr; }
bool known_mode(int mode) { return TeraEval::get_mode_name(mode) != nullptr; }

char* copy_text(ZodAttach* at, const char* text) { return text ? at->attach(text) : nullptr; }

// The parsers, registered by method name at library load.
ZodOptionsParser* const kWordsParser =
    dast_recall_options_parser("WORDS", DimeWordsRecallOptions::get_parser());
ZodOptionsParser* const kStreetParser =
    dast_recall_options_parser("STREET", DimeStreetRecallOptions::get_parser());
ZodOptionsParser* const kPremiseParser =
    dast_recall_options_parser("PREMISE", DimePremiseRecallOptions::get_parser());
ZodOptionsParser* const kPostCodeParser =
    dast_recall_options_parser("POSTCODE", DimePostCodeRecallOptions::get_parser());

}  // namespace

// ---------------------------------------------------------------- WORDS

ZodOptionsParser* DimeWordsRecallOptions::get_parser() {
  static ZodOptionsParser* parser = [] {
    auto* p = new ZodOptionsParser();
    DimeWordsRecallOptions d;
    p->add_flag_option("reeval", "Ensure all words are hit approximately");
    p->add_flag_option("no_teaser", "Do not generate a teaser");
    p->add_flag_option("split_unmapped", "In scan mode, use unmapped characters as separators");
    p->add_flag_option("decompose", "Trigger decomposition of single words");
    p->add_flag_option("no_transpose",
                       "Disables transpositions use pure levenshtein distance instead");
    p->add_int_option("single_minqual", d.singleMinQual,
                      "Minimum quality during single word recall");
    p->add_int_option("single_maxedit", d.singleMaxEdit,
                      "Maximum edit distance during automaton single word recall");
    p->add_int_option("orig_weight", d.origWeight,
                      "Weight of the literal index as percentage when combining with phonetic hit");
    p->add_string_option("complete_markers", nullptr, "Markers for word completion");
    p->add_string_option("model", TeraEval::get_model_name(d.evalModel),
                         "Evaluation model during intersection of single word hits");
    p->add_string_option("det_model", TeraEval::get_model_name(d.detModel),
                         "Evaluation model during intersection of single word hits in detection");
    p->add_string_option("eval_mode", TeraEval::get_mode_name(d.evalMode),
                         "Evaluation mode to be used in single words recall");
    d.primaryOptions.append(p);
    return p;
  }();
  return parser;
}

int DimeWordsRecallOptions::apply(const char* config_string, ZodReporter* rep) {
  ZodOptionsParser* p = get_parser();
  DimeParseHold hold;
  if (parse(p, config_string, rep) < 0) return -1;
  TeraEval::Model model = dime_eval_model_by_name(p->get_string_value("model"));
  TeraEval::Model det_model = dime_eval_model_by_name(p->get_string_value("det_model"));
  TeraEval::Mode mode = dime_eval_mode_by_name(p->get_string_value("eval_mode"));
  if (model == TeraEval::UNKNOWN || det_model == TeraEval::UNKNOWN)
    return dime_fail(kFile, __LINE__, "model names a known model");
  if (mode == TeraEval::UNDEF) return dime_fail(kFile, __LINE__, "eval_mode names a known mode");
  doReeval = p->get_bool_value("reeval");
  noTeaser = p->get_bool_value("no_teaser");
  splitAtUnmapped = p->get_bool_value("split_unmapped");
  doDecompose = p->get_bool_value("decompose");
  noTranspose = p->get_bool_value("no_transpose");
  singleMinQual = p->get_int_value("single_minqual");
  singleMaxEdit = p->get_int_value("single_maxedit");
  origWeight = p->get_int_value("orig_weight");
  completeMarkers = copy_text(&memAt, p->get_string_value("complete_markers"));
  evalModel = model;
  detModel = det_model;
  evalMode = mode;
  primaryOptions.assign(p);
  return 0;
}

int DimeWordsRecallOptions::configure(const DimeWordsRecallOptions* other) {
  if (other == nullptr) return -1;
  if (other == this) return 0;
  primaryOptions.configure(&other->primaryOptions);
  doReeval = other->doReeval;
  noTeaser = other->noTeaser;
  splitAtUnmapped = other->splitAtUnmapped;
  doDecompose = other->doDecompose;
  noTranspose = other->noTranspose;
  singleMinQual = other->singleMinQual;
  singleMaxEdit = other->singleMaxEdit;
  origWeight = other->origWeight;
  completeMarkers = copy_text(&memAt, other->completeMarkers);
  evalModel = other->evalModel;
  detModel = other->detModel;
  evalMode = other->evalMode;
  return 0;
}

int DimeWordsRecallOptions::save(ZodFile* file) const {
  file->put_magic("WOROP");
  if (primaryOptions.save(file) < 0) return dime_fail(kFile, __LINE__, "primaryOptions.save(file)");
  file->put_bool(doReeval);
  file->put_bool(noTeaser);
  file->put_bool(splitAtUnmapped);
  file->put_bool(noTranspose);
  file->put_string(completeMarkers);
  file->put_int(singleMinQual);
  file->put_int(singleMaxEdit);
  file->put_int(origWeight);
  file->put_int((int)evalModel);
  file->put_int((int)detModel);
  file->put_int((int)evalMode);
  file->put_bool(doDecompose);
  return 0;
}

int DimeWordsRecallOptions::read(ZodFile* file) {
  int version = file->get_magic("WOROP");
  if (version != 0) return dime_fail(kFile, __LINE__, "version = file->get_magic(\"WOROP\")", version);
  DimeRecallOptions primary;
  if (primary.read(file) < 0) return dime_fail(kFile, __LINE__, "primaryOptions.read(file)");
  bool reeval = file->get_bool();
  bool no_teaser = file->get_bool();
  bool split = file->get_bool();
  bool no_transpose = file->get_bool();
  ZodAttach texts;
  char* markers = file->get_string(&texts);
  int min_qual = file->get_int();
  int max_edit = file->get_int();
  int orig_weight = file->get_int();
  int model = file->get_int();
  int det_model = file->get_int();
  int mode = file->get_int();
  bool decompose = file->get_bool();
  if (file->has_failed()) return dime_fail(kFile, __LINE__, "file->get_int()");
  if (!known_model(model) || !known_model(det_model) || !known_mode(mode))
    return dime_fail(kFile, __LINE__, "known evalModel, detModel and evalMode");
  primaryOptions.configure(&primary);
  doReeval = reeval;
  noTeaser = no_teaser;
  splitAtUnmapped = split;
  noTranspose = no_transpose;
  completeMarkers = copy_text(&memAt, markers);
  singleMinQual = min_qual;
  singleMaxEdit = max_edit;
  origWeight = orig_weight;
  evalModel = (TeraEval::Model)model;
  detModel = (TeraEval::Model)det_model;
  evalMode = (TeraEval::Mode)mode;
  doDecompose = decompose;
  return 0;
}

TeraEval::Mode DimeWordsRecallOptions::get_eval_mode(DastOptions::Call mode) const {
  int value = evalMode;
  adjust_edit_detect_options(mode, &value, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  return (TeraEval::Mode)value;
}

TeraEval::Model DimeWordsRecallOptions::get_eval_model(DastOptions::Call mode) const {
  int value = evalModel;
  adjust_edit_detect_options(mode, nullptr, &value, nullptr, nullptr, nullptr, nullptr, nullptr);
  return (TeraEval::Model)value;
}

bool DimeWordsRecallOptions::do_transpose(DastOptions::Call mode) const {
  int value = noTranspose ? 0 : 1;
  adjust_edit_detect_options(mode, nullptr, nullptr, nullptr, nullptr, nullptr, &value, nullptr);
  return value != 0;
}

int DimeWordsRecallOptions::get_min_value(DastOptions::Call mode) const {
  int value = primaryOptions.get_min_value();
  adjust_edit_detect_options(mode, nullptr, nullptr, &value, nullptr, nullptr, nullptr, nullptr);
  return value;
}

int DimeWordsRecallOptions::get_max_dist(DastOptions::Call mode) const {
  int value = primaryOptions.get_max_dist();
  adjust_edit_detect_options(mode, nullptr, nullptr, nullptr, &value, nullptr, nullptr, nullptr);
  return value;
}

int DimeWordsRecallOptions::get_num_cands(DastOptions::Call mode) const {
  int value = primaryOptions.get_num_cands();
  adjust_edit_detect_options(mode, nullptr, nullptr, nullptr, nullptr, &value, nullptr, nullptr);
  return value;
}

// ---------------------------------------------------------------- STREET

ZodOptionsParser* DimeStreetRecallOptions::get_parser() {
  static ZodOptionsParser* parser = [] {
    auto* p = new ZodOptionsParser();
    DimeStreetRecallOptions d;
    p->add_int_option("affix_weight", d.affixWeight, "Weight of the affix of a street name");
    p->add_int_option("max_edits", d.maxEdits, "Maximum number of errors in sub index recall");
    d.primaryOptions.append(p);
    return p;
  }();
  return parser;
}

int DimeStreetRecallOptions::apply(const char* config_string, ZodReporter* rep) {
  ZodOptionsParser* p = get_parser();
  DimeParseHold hold;
  if (parse(p, config_string, rep) < 0) return -1;
  affixWeight = p->get_int_value("affix_weight");
  maxEdits = p->get_int_value("max_edits");
  primaryOptions.assign(p);
  return 0;
}

int DimeStreetRecallOptions::configure(const DimeStreetRecallOptions* other) {
  if (other == nullptr) return -1;
  primaryOptions.configure(&other->primaryOptions);
  affixWeight = other->affixWeight;
  maxEdits = other->maxEdits;
  return 0;
}

int DimeStreetRecallOptions::save(ZodFile* file) const {
  file->put_magic("STROP");
  if (primaryOptions.save(file) < 0) return dime_fail(kFile, __LINE__, "primaryOptions.save(file)");
  file->put_int(affixWeight);
  file->put_int(maxEdits);
  return 0;
}

int DimeStreetRecallOptions::read(ZodFile* file) {
  int version = file->get_magic("STROP");
  if (version != 0) return dime_fail(kFile, __LINE__, "version = file->get_magic(\"STROP\")", version);
  DimeRecallOptions primary;
  if (primary.read(file) < 0) return dime_fail(kFile, __LINE__, "primaryOptions.read(file)");
  int affix_weight = file->get_int();
  int max_edits = file->get_int();
  if (file->has_failed()) return dime_fail(kFile, __LINE__, "file->get_int()");
  primaryOptions.configure(&primary);
  affixWeight = affix_weight;
  maxEdits = max_edits;
  return 0;
}

// ---------------------------------------------------------------- PREMISE

ZodOptionsParser* DimePremiseRecallOptions::get_parser() {
  static ZodOptionsParser* parser = [] {
    auto* p = new ZodOptionsParser();
    DimePremiseRecallOptions d;
    p->add_flag_option("extension_penalty",
                       "Penalize extensions in query if entry contains a range");
    p->add_flag_option("use_lcs", "Use LCS string comparison additionally");
    p->add_int_option("missing_extension", d.missingExtension, "Penalty for a missing extension");
    p->add_int_option("incorrect_extension", d.incorrectExtension,
                      "Penalty for incorrect extension");
    p->add_int_option("boundary_fault", d.boundaryFault,
                      "Penalty for invalid range boundaries: Start and end have different parity");
    p->add_int_option("parity_fault", d.parityFault, "Penalty for incorrect parity in range");
    p->add_int_option("display_minqual", d.minDisplay, "Minimum value for display");
    return p;
  }();
  return parser;
}

const DimePremiseRecallOptions* DimePremiseRecallOptions::get_exact_opt() {
  static const DimePremiseRecallOptions exact;
  return &exact;
}

int DimePremiseRecallOptions::apply(const char* config_string, ZodReporter* rep) {
  ZodOptionsParser* p = get_parser();
  DimeParseHold hold;
  if (parse(p, config_string, rep) < 0) return -1;
  penalizeExtensionInRange = p->get_bool_value("extension_penalty");
  useLcs = p->get_bool_value("use_lcs");
  missingExtension = p->get_int_value("missing_extension");
  incorrectExtension = p->get_int_value("incorrect_extension");
  boundaryFault = p->get_int_value("boundary_fault");
  parityFault = p->get_int_value("parity_fault");
  minDisplay = p->get_int_value("display_minqual");
  return 0;
}

int DimePremiseRecallOptions::configure(const DimePremiseRecallOptions* other) {
  if (other == nullptr) return -1;
  missingExtension = other->missingExtension;
  incorrectExtension = other->incorrectExtension;
  boundaryFault = other->boundaryFault;
  parityFault = other->parityFault;
  minDisplay = other->minDisplay;
  penalizeExtensionInRange = other->penalizeExtensionInRange;
  useLcs = other->useLcs;
  return 0;
}

int DimePremiseRecallOptions::save(ZodFile* file) const {
  file->put_magic("PREOP");
  file->put_int(missingExtension);
  file->put_int(incorrectExtension);
  file->put_int(boundaryFault);
  file->put_int(parityFault);
  file->put_int(minDisplay);
  file->put_bool(penalizeExtensionInRange);
  file->put_bool(useLcs);
  return 0;
}

int DimePremiseRecallOptions::read(ZodFile* file) {
  int version = file->get_magic("PREOP");
  if (version != 0) return dime_fail(kFile, __LINE__, "version = file->get_magic(\"PREOP\")", version);
  int missing = file->get_int();
  int incorrect = file->get_int();
  int boundary = file->get_int();
  int parity = file->get_int();
  int min_display = file->get_int();
  bool penalize = file->get_bool();
  bool lcs = file->get_bool();
  if (file->has_failed()) return dime_fail(kFile, __LINE__, "file->get_int()");
  missingExtension = missing;
  incorrectExtension = incorrect;
  boundaryFault = boundary;
  parityFault = parity;
  minDisplay = min_display;
  penalizeExtensionInRange = penalize;
  useLcs = lcs;
  return 0;
}

// ---------------------------------------------------------------- POSTCODE

ZodOptionsParser* DimePostCodeRecallOptions::get_parser() {
  static ZodOptionsParser* parser = [] {
    auto* p = new ZodOptionsParser();
    DimePostCodeRecallOptions d;
    p->add_flag_option("no_glob", "Don't use '[' and ']' for local alternatives");
    p->add_flag_option("no_transpose", "Deactivate transposition of characters");
    p->add_flag_option("leven_comp", "Use the Levenshtein based variable position comparison");
    p->add_int_option("restricted_length", d.restrictedLength,
                      "Minimum quality during single word recall");
    p->add_int_option("auto_max_edit", d.autoMaxEdit, "Maximum edit distance of the automaton");
    p->add_int_option("lead_zero_pen", d.leadZeroPenalty, "Penalty for leading zero correction");
    p->add_int_option("length_pen", d.lengthPenalty,
                      "Penalty for length differences of query and entry");
    p->add_string_option("eval_mode", TeraEval::get_mode_name(d.evalMode),
                         "Evaluation algorithm to be used in the recall");
    p->add_string_option("weight_str", "5-4-3-2-1",
                         "String representing position weights (example '5-4-3-2-1')");
    d.primaryOptions.append(p);
    return p;
  }();
  return parser;
}

int DimePostCodeRecallOptions::set_weights(const char* weight_str) {
  if (weight_str == nullptr) return -1;
  // Parsed into a copy: a refused string leaves the set as it was.
  int weights[MAX_WEIGHTS];
  int count = 0;
  long long total = 0;
  const char* field = weight_str;
  while (count < MAX_WEIGHTS) {
    const char* end = std::strchr(field, '-');
    size_t len = end ? (size_t)(end - field) : std::strlen(field);
    if (len == 0 || len > 10) return -1;
    long long value = 0;
    for (size_t i = 0; i < len; i++) {
      if (field[i] < '0' || field[i] > '9') return -1;
      value = value * 10 + (field[i] - '0');
    }
    if (value > INT_MAX) return -1;
    weights[count++] = (int)value;
    total += value;
    if (end == nullptr) break;
    field = end + 1;
  }
  if (total < 1 || total > INT_MAX) return -1;
  for (int i = count; i < MAX_WEIGHTS; i++) weights[i] = weights[count - 1];
  std::memcpy(weightsArray, weights, sizeof weights);
  expectedLen = count;
  totalWeight = (int)total;
  return count;
}

int DimePostCodeRecallOptions::apply(const char* config_string, ZodReporter* rep) {
  ZodOptionsParser* p = get_parser();
  DimeParseHold hold;
  if (parse(p, config_string, rep) < 0) return -1;
  TeraEval::Mode mode = dime_eval_mode_by_name(p->get_string_value("eval_mode"));
  if (mode == TeraEval::UNDEF) return dime_fail(kFile, __LINE__, "eval_mode names a known mode");
  // Weights first: a refused weight string changes nothing else either.
  DimePostCodeRecallOptions weights;
  if (weights.set_weights(p->get_string_value("weight_str")) < 0)
    return dime_fail(kFile, __LINE__, "set_weights(weight_str)");
  std::memcpy(weightsArray, weights.weightsArray, sizeof weightsArray);
  expectedLen = weights.expectedLen;
  totalWeight = weights.totalWeight;
  noGlob = p->get_bool_value("no_glob");
  noTranspose = p->get_bool_value("no_transpose");
  levenComp = p->get_bool_value("leven_comp");
  restrictedLength = p->get_int_value("restricted_length");
  autoMaxEdit = p->get_int_value("auto_max_edit");
  leadZeroPenalty = p->get_int_value("lead_zero_pen");
  lengthPenalty = p->get_int_value("length_pen");
  evalMode = mode;
  primaryOptions.assign(p);
  return 0;
}

int DimePostCodeRecallOptions::configure(const DimePostCodeRecallOptions* other) {
  if (other == nullptr) return -1;
  primaryOptions.configure(&other->primaryOptions);
  noGlob = other->noGlob;
  noTranspose = other->noTranspose;
  levenComp = other->levenComp;
  autoMaxEdit = other->autoMaxEdit;
  restrictedLength = other->restrictedLength;
  leadZeroPenalty = other->leadZeroPenalty;
  lengthPenalty = other->lengthPenalty;
  evalMode = other->evalMode;
  expectedLen = other->expectedLen;
  std::memmove(weightsArray, other->weightsArray, sizeof weightsArray);
  return 0;
}

int DimePostCodeRecallOptions::save(ZodFile* file) const {
  file->put_magic("PCROP");
  if (primaryOptions.save(file) < 0) return dime_fail(kFile, __LINE__, "primaryOptions.save(file)");
  file->put_bool(noGlob);
  file->put_bool(noTranspose);
  file->put_bool(levenComp);
  file->put_int(autoMaxEdit);
  file->put_int(restrictedLength);
  file->put_int(leadZeroPenalty);
  file->put_int(lengthPenalty);
  file->put_int((int)evalMode);
  file->put_int(expectedLen);
  for (int weight : weightsArray) file->put_int(weight);
  return 0;
}

int DimePostCodeRecallOptions::read(ZodFile* file) {
  int version = file->get_magic("PCROP");
  if (version != 0) return dime_fail(kFile, __LINE__, "version = file->get_magic(\"PCROP\")", version);
  DimeRecallOptions primary;
  if (primary.read(file) < 0) return dime_fail(kFile, __LINE__, "primaryOptions.read(file)");
  bool no_glob = file->get_bool();
  bool no_transpose = file->get_bool();
  bool leven_comp = file->get_bool();
  int max_edit = file->get_int();
  int restricted = file->get_int();
  int lead_zero = file->get_int();
  int length_pen = file->get_int();
  int mode = file->get_int();
  int expected = file->get_int();
  int weights[MAX_WEIGHTS];
  for (int& weight : weights) weight = file->get_int();
  if (file->has_failed()) return dime_fail(kFile, __LINE__, "file->get_int()");
  if (!known_mode(mode)) return dime_fail(kFile, __LINE__, "known evalMode");
  // The comparison indexes the weights by the expected length.
  if (expected < 1 || expected > MAX_WEIGHTS)
    return dime_fail(kFile, __LINE__, "expectedLen in 1..32");
  for (int weight : weights)
    if (weight < 0) return dime_fail(kFile, __LINE__, "weightsArray not negative");
  primaryOptions.configure(&primary);
  noGlob = no_glob;
  noTranspose = no_transpose;
  levenComp = leven_comp;
  autoMaxEdit = max_edit;
  restrictedLength = restricted;
  leadZeroPenalty = lead_zero;
  lengthPenalty = length_pen;
  evalMode = (TeraEval::Mode)mode;
  expectedLen = expected;
  std::memcpy(weightsArray, weights, sizeof weights);
  return 0;
}
