#include "kernel/dime/dime_date_recall_options.h"

#include <cmath>
#include <cstring>

#include "kernel/dast/dast_options.h"
#include "kernel/dime/dime_method_common.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_report.h"

namespace {

const char* const kFile = "dime_date_recall_options";

// The index of `name` in `table`; `def` for null, -1 for an unknown name.
int find_name(const char* name, const char* const* table, int num, int def) {
  if (name == nullptr) return def;
  for (int i = 0; i < num; ++i)
    if (strcmp(name, table[i]) == 0) return i;
  return -1;
}

ZodOptionsParser* const kRegistered =
    dast_recall_options_parser("DATE", DimeDateRecallOptions::get_parser());

}  // namespace

const char* const DimeDateRecallOptions::search_mode[NUM_SEARCH_METHODS] = {"TIME", "STRING",
                                                                            "STRING_TIME"};
const char* const DimeDateRecallOptions::dist_model[NUM_DIST_MODELS] = {"LINEAR", "LOG", "SQUARED"};

ZodOptionsParser* DimeDateRecallOptions::get_parser() {
  static ZodOptionsParser* parser = [] {
    auto* p = new ZodOptionsParser();
    DimeDateRecallOptions defaults;
    p->add_flag_option("switched", "Flag that allows additional search with switched day/month");
    p->add_int_option("switch_penalty", defaults.switchPenalty,
                      "Penalty for the search with switched day/month");
    p->add_int_option("edit_distance", defaults.editDistance,
                      "Maximum edit distance for the automaton");
    p->add_float_option("scale_factor", defaults.scaleFactor,
                        "Factor that scales the difference in days");
    p->add_string_option("dist", dist_model[defaults.distModel],
                         "Distance model (how to penalize distances) Choices are: LINEAR, LOG and "
                         "SQUARED");
    p->add_string_option("smth", search_mode[defaults.searchMethod],
                         "Default search mode for the dates. Choices are: TIME, STRING and "
                         "STRING_TIME");
    defaults.primaryOptions.append(p);
    return p;
  }();
  return parser;
}

DimeDateRecallOptions::DateSearchMethod DimeDateRecallOptions::get_search_method(const char* name) {
  int v = find_search_method(name);
  return v < 0 ? TIME : (DateSearchMethod)v;
}

DimeDateRecallOptions::DateDistModel DimeDateRecallOptions::get_dist_model(const char* name) {
  int v = find_dist_model(name);
  return v < 0 ? LINEAR : (DateDistModel)v;
}

int DimeDateRecallOptions::find_search_method(const char* name) {
  return find_name(name, search_mode, NUM_SEARCH_METHODS, TIME);
}

int DimeDateRecallOptions::find_dist_model(const char* name) {
  return find_name(name, dist_model, NUM_DIST_MODELS, LINEAR);
}

int DimeDateRecallOptions::apply(const char* config_string, ZodReporter* rep) {
  ZodOptionsParser* parser = get_parser();
  DimeParseHold hold;
  if (parser->parse(config_string, rep ? rep : ZodReporter::use_default()) < 0)
    return zod_error(kFile, __LINE__, "parser->parse(string, rep)", -1, 0, -1);
  // A misspelt name would silently search or rate otherwise than asked.
  int model = find_dist_model(parser->get_string_value("dist"));
  if (model < 0)
    return zod_error(kFile, __LINE__, "dist is one of LINEAR, LOG, SQUARED", -1, 0, -1);
  int method = find_search_method(parser->get_string_value("smth"));
  if (method < 0)
    return zod_error(kFile, __LINE__, "smth is one of TIME, STRING, STRING_TIME", -1, 0, -1);
  primaryOptions.assign(parser);
  switchDayMonth = parser->get_bool_value("switched");
  switchPenalty = parser->get_int_value("switch_penalty");
  editDistance = parser->get_int_value("edit_distance");
  scaleFactor = parser->get_float_value("scale_factor");
  distModel = (DateDistModel)model;
  searchMethod = (DateSearchMethod)method;
  return 0;
}

int DimeDateRecallOptions::configure(const DimeDateRecallOptions* other) {
  if (other == nullptr) return -1;
  if (other == this) return 0;
  primaryOptions.configure(&other->primaryOptions);
  switchDayMonth = other->switchDayMonth;
  switchPenalty = other->switchPenalty;
  searchMethod = other->searchMethod;
  distModel = other->distModel;
  scaleFactor = other->scaleFactor;
  editDistance = other->editDistance;
  return 0;
}

int DimeDateRecallOptions::save(ZodFile* file) const {
  if (dime_save_options_head(file, "DAROP", primaryOptions) < 0)
    return zod_error(kFile, __LINE__, "primaryOptions.save(file)", -1, 0, -1);
  file->put_bool(switchDayMonth);
  file->put_int(switchPenalty);
  file->put_int((int)searchMethod);
  file->put_int((int)distModel);
  file->put_float(scaleFactor);
  file->put_int(editDistance);
  return 0;
}

int DimeDateRecallOptions::read(ZodFile* file) {
  try {
    return read_block(file);
  } catch (const ZodException&) {
    return zod_error(kFile, __LINE__, "file->read(...)", -1, 0, -1);
  }
}

int DimeDateRecallOptions::read_block(ZodFile* file) {
  int version = file->get_magic("DAROP");
  if (version != 0)
    return zod_error(kFile, __LINE__, "version = file->get_magic(\"DAROP\")", version, 0, -1);
  DimeRecallOptions primary;
  if (primary.read(file) < 0)
    return zod_error(kFile, __LINE__, "primaryOptions.read(file)", -1, 0, -1);
  char switched = file->get_char();
  int penalty = file->get_int();
  int method = file->get_int();
  int model = file->get_int();
  float scale = file->get_float();
  int edit = file->get_int();
  if (file->has_failed()) return zod_error(kFile, __LINE__, "file->get_int()", -1, 0, -1);
  // Values no writer produces would index the name tables or poison every
  // distance: the block is damaged.
  if ((switched != 0 && switched != 1) || method < 0 || method >= NUM_SEARCH_METHODS || model < 0 ||
      model >= NUM_DIST_MODELS || !std::isfinite(scale))
    return zod_error(kFile, __LINE__, "saved options in range", -1, 0, -1);
  primaryOptions.configure(&primary);
  switchDayMonth = switched != 0;
  switchPenalty = penalty;
  searchMethod = (DateSearchMethod)method;
  distModel = (DateDistModel)model;
  scaleFactor = scale;
  editDistance = edit;
  return 0;
}
