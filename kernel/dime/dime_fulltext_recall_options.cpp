#include "kernel/dime/dime_fulltext_recall_options.h"

#include "kernel/dime/dime_edit_recall_options.h"
#include "kernel/dime/dime_method_common.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_report.h"

namespace {

const char kFile[] = "dime_fulltext_recall_options";

// The parser registered under "FULLTEXT" at library load.
ZodOptionsParser* const kRegistered =
    dast_recall_options_parser("FULLTEXT", DimeFulltextRecallOptions::get_parser());

// Bounds of the scoring values: the recall multiplies them by word counts
// and distances in int arithmetic, so larger ones are refused rather than
// left to overflow there.
constexpr int kMaxWeight = 1000000;
constexpr int kMaxTeaser = 1 << 30;

// sequenceBonus, maxProximity, firstWordFactor, positionFactor, teaserLength,
// origWeight in that order.
bool usable_values(const int* v) {
  for (int k : {0, 1, 2, 3, 5})
    if (v[k] < -kMaxWeight || v[k] > kMaxWeight) return false;
  return v[4] >= 0 && v[4] <= kMaxTeaser;
}

bool is_detect_mode(DastOptions::Call mode) {
  return mode >= DastOptions::DETECT0 && mode <= DastOptions::DETECT9;
}

}  // namespace

ZodOptionsParser* DimeFulltextRecallOptions::get_parser() {
  static ZodOptionsParser* parser = [] {
    auto* p = new ZodOptionsParser();
    DimeFulltextRecallOptions d;
    p->add_flag_option("norm_tf", "Normalize term frequency by document length");
    p->add_flag_option("do_decompose", "Try to decompose query words");
    p->add_flag_option("no_transpose", "Disable transpositions and use pure levenshtein distance");
    p->add_int_option("sequence_bonus", d.sequenceBonus,
                      "Bonus applied if query words hit in sequence");
    p->add_int_option("max_prox", d.maxProximity,
                      "Maximum distance to receive a fraction of the sequence bonus");
    p->add_int_option("first_word_factor", d.firstWordFactor,
                      "Penalty applied if a word is far in a document");
    p->add_int_option("position_factor", d.positionFactor,
                      "Penalty applied if a word is far within the query");
    p->add_int_option("teaser_length", d.teaserLength, "Maximum length of teaser");
    p->add_int_option("orig_weight", d.origWeight,
                      "The weight of the literal string recall when using phonetics");
    p->add_string_option("prefix", d.prefixMarker,
                         "Define a string that will be attached to the front of each marked match");
    p->add_string_option("postfix", d.postfixMarker,
                         "Define a string that will be attached to the end of each marked match");
    p->add_string_option("eval_model", TeraEval::get_model_name(d.evalModel),
                         "Defines the model to be used for single recall or single scan recall "
                         "types");
    p->add_string_option("eval_mode", TeraEval::get_mode_name(d.evalAlgorithm),
                         "Defines the algorithm to be used for single recall or single scan recall "
                         "types");
    d.primaryOptions.append(p);
    return p;
  }();
  return parser;
}

const char* DimeFulltextRecallOptions::keep(const char* text) {
  return text ? memAt.attach(text) : nullptr;
}

int DimeFulltextRecallOptions::apply(const char* config_string, ZodReporter* rep) {
  ZodOptionsParser* p = get_parser();
  // One parser serves every FULLTEXT method of the process.
  DimeParseHold hold;
  if (p->parse(config_string, rep ? rep : ZodReporter::use_default()) < 0)
    return dime_fail(kFile, __LINE__, "parser->parse(config_string, rep)");
  // A misspelt name is refused, not replaced by a default: the single-word
  // recalls would silently compare another way.
  TeraEval::Model model = dime_eval_model_by_name(p->get_string_value("eval_model"));
  if (model == TeraEval::UNKNOWN)
    return dime_fail(kFile, __LINE__, "TeraEval::get_model_enum(eval_model)");
  TeraEval::Mode algorithm = dime_eval_mode_by_name(p->get_string_value("eval_mode"));
  if (algorithm == TeraEval::UNDEF)
    return dime_fail(kFile, __LINE__, "TeraEval::get_mode(eval_mode)");
  const int ints[6] = {p->get_int_value("sequence_bonus"),    p->get_int_value("max_prox"),
                       p->get_int_value("first_word_factor"), p->get_int_value("position_factor"),
                       p->get_int_value("teaser_length"),     p->get_int_value("orig_weight")};
  if (!usable_values(ints)) return dime_fail(kFile, __LINE__, "usable_values(ints)");
  normTermFrequency = p->get_bool_value("norm_tf");
  doDecompose = p->get_bool_value("do_decompose");
  noTranspose = p->get_bool_value("no_transpose");
  sequenceBonus = ints[0];
  maxProximity = ints[1];
  firstWordFactor = ints[2];
  positionFactor = ints[3];
  teaserLength = ints[4];
  origWeight = ints[5];
  prefixMarker = keep(p->get_string_value("prefix"));
  postfixMarker = keep(p->get_string_value("postfix"));
  evalModel = model;
  evalAlgorithm = algorithm;
  primaryOptions.assign(p);
  return 0;
}

int DimeFulltextRecallOptions::configure(const DimeFulltextRecallOptions* other) {
  if (other == nullptr) return -1;
  if (other == this) return 0;
  primaryOptions.configure(&other->primaryOptions);
  normTermFrequency = other->normTermFrequency;
  doDecompose = other->doDecompose;
  doCompletion = other->doCompletion;
  noTranspose = other->noTranspose;
  sequenceBonus = other->sequenceBonus;
  maxProximity = other->maxProximity;
  firstWordFactor = other->firstWordFactor;
  positionFactor = other->positionFactor;
  teaserLength = other->teaserLength;
  origWeight = other->origWeight;
  prefixMarker = keep(other->prefixMarker);
  postfixMarker = keep(other->postfixMarker);
  evalModel = other->evalModel;
  evalAlgorithm = other->evalAlgorithm;
  return 0;
}

int DimeFulltextRecallOptions::save(ZodFile* file) const {
  file->put_magic("FTROP");
  if (primaryOptions.save(file) < 0) return dime_fail(kFile, __LINE__, "primaryOptions.save(file)");
  file->put_bool(normTermFrequency);
  file->put_bool(doDecompose);
  file->put_bool(doCompletion);
  file->put_bool(noTranspose);
  file->put_int(sequenceBonus);
  file->put_int(maxProximity);
  file->put_int(firstWordFactor);
  file->put_int(positionFactor);
  file->put_int(teaserLength);
  file->put_int(origWeight);
  file->put_string(prefixMarker);
  file->put_string(postfixMarker);
  file->put_int((int)evalAlgorithm);
  file->put_int((int)evalModel);
  return 0;
}

int DimeFulltextRecallOptions::read(ZodFile* file) {
  int version = file->get_magic("FTROP");
  if (version != 0)
    return dime_fail(kFile, __LINE__, "version = file->get_magic(\"FTROP\")", version);
  // Everything is read into locals first so a short or bad block leaves the
  // options as they were.
  DimeRecallOptions primary;
  if (primary.read(file) < 0) return dime_fail(kFile, __LINE__, "primaryOptions.read(file)");
  bool norm_tf = file->get_bool();
  bool decompose = file->get_bool();
  bool completion = file->get_bool();
  bool no_transpose = file->get_bool();
  int ints[6];
  for (int& value : ints) value = file->get_int();
  ZodAttach texts;
  char* prefix = file->get_string(&texts);
  char* postfix = file->get_string(&texts);
  TeraEval::Mode algorithm = TeraEval::LEVENSHTEIN;
  TeraEval::Model model = TeraEval::REDUNDANT;
  if (file->has_failed()) return dime_fail(kFile, __LINE__, "file->get_int()");
  if (dime_read_eval(file, &algorithm, &model) < 0)
    return dime_fail(kFile, __LINE__, "dime_read_eval(file, &evalAlgorithm, &evalModel)");
  if (!usable_values(ints)) return dime_fail(kFile, __LINE__, "usable_values(ints)");
  primaryOptions.configure(&primary);
  normTermFrequency = norm_tf;
  doDecompose = decompose;
  doCompletion = completion;
  noTranspose = no_transpose;
  sequenceBonus = ints[0];
  maxProximity = ints[1];
  firstWordFactor = ints[2];
  positionFactor = ints[3];
  teaserLength = ints[4];
  origWeight = ints[5];
  prefixMarker = keep(prefix);
  postfixMarker = keep(postfix);
  evalAlgorithm = algorithm;
  evalModel = model;
  return 0;
}

int DimeFulltextRecallOptions::get_min_value(DastOptions::Call mode) const {
  int value = primaryOptions.get_min_value();
  adjust_edit_detect_options(mode, nullptr, nullptr, &value, nullptr, nullptr, nullptr, nullptr);
  return value;
}

int DimeFulltextRecallOptions::get_max_dist(DastOptions::Call mode) const {
  int value = primaryOptions.get_max_dist();
  adjust_edit_detect_options(mode, nullptr, nullptr, nullptr, &value, nullptr, nullptr, nullptr);
  return value;
}

int DimeFulltextRecallOptions::get_num_cands(DastOptions::Call mode) const {
  int value = primaryOptions.get_num_cands();
  adjust_edit_detect_options(mode, nullptr, nullptr, nullptr, nullptr, &value, nullptr, nullptr);
  return value;
}

TeraEval::Model DimeFulltextRecallOptions::get_eval_model(DastOptions::Call mode) const {
  int value = evalModel;
  adjust_edit_detect_options(mode, nullptr, &value, nullptr, nullptr, nullptr, nullptr, nullptr);
  return (TeraEval::Model)value;
}

TeraEval::Mode DimeFulltextRecallOptions::get_eval_algorithm(DastOptions::Call mode) const {
  int value = evalAlgorithm;
  adjust_edit_detect_options(mode, &value, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  return (TeraEval::Mode)value;
}

bool DimeFulltextRecallOptions::get_transpose(DastOptions::Call mode) const {
  if (!is_detect_mode(mode)) return !noTranspose;
  int value = 1;
  adjust_edit_detect_options(mode, nullptr, nullptr, nullptr, nullptr, nullptr, &value, nullptr);
  return value != 0;
}

bool DimeFulltextRecallOptions::get_completion(DastOptions::Call mode) const {
  return mode == DastOptions::COMPLETE || doCompletion;
}
