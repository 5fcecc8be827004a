#include "kernel/dime/dime_method_common.h"

#include <mutex>

#include "kernel/dime/dime_edit_recall_options.h"
#include "kernel/dime/dime_recall_options.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_options_parser.h"

namespace {

const char kFile[] = "dime_method_common";

std::mutex& parse_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

int dime_fail(const char* file, int line, const char* statement, int code) {
  return zod_error(file, line, statement, code, 0, -1);
}

std::nullptr_t dime_fail_null(const char* file, int line, const char* statement, int code) {
  zod_error(file, line, statement, code, 0, (void*)nullptr);
  return nullptr;
}

DimeParseHold::DimeParseHold() { parse_lock().lock(); }

DimeParseHold::~DimeParseHold() { parse_lock().unlock(); }

void dime_add_eval_options(ZodOptionsParser* parser, TeraEval::Mode algorithm,
                           TeraEval::Model model, const DimeRecallOptions& limits) {
  parser->add_string_option("eval_type", TeraEval::get_mode_name(algorithm),
                            "Evaluation algorithm to be used");
  parser->add_string_option("eval_model", TeraEval::get_model_name(model),
                            "Evaluation model to be used");
  limits.append(parser);
}

int dime_parse_options(ZodOptionsParser* parser, const char* config_string, ZodReporter* rep,
                       TeraEval::Mode* algorithm, TeraEval::Model* model,
                       DimeRecallOptions* limits) {
  if (parser->parse(config_string, rep) < 0)
    return dime_fail(kFile, __LINE__, "parser->parse(config_string, rep)");
  // A misspelt name is refused rather than replaced by a default: an unknown
  // model has no score function, and another algorithm recalls other values.
  TeraEval::Mode a = dime_eval_mode_by_name(parser->get_string_value("eval_type"));
  if (a == TeraEval::UNDEF) return dime_fail(kFile, __LINE__, "eval_type names a known algorithm");
  TeraEval::Model m = dime_eval_model_by_name(parser->get_string_value("eval_model"));
  if (m == TeraEval::UNKNOWN) return dime_fail(kFile, __LINE__, "eval_model names a known model");
  *algorithm = a;
  *model = m;
  limits->assign(parser);
  return 0;
}

bool dime_known_eval(int algorithm, int model) {
  // Values a recall would index tables with: refuse what no writer produces.
  // The integers are checked before they become enumerators: a value
  // outside an enumeration's range is no value of its type.
  return TeraEval::get_mode_name(algorithm) != nullptr && TeraEval::get_model_name(model) != nullptr;
}

int dime_save_options_head(ZodFile* file, const char* magic, const DimeRecallOptions& limits) {
  file->put_magic(magic);
  if (limits.save(file) < 0) return dime_fail(kFile, __LINE__, "limits.save(file)");
  return 0;
}

int dime_read_options_head(ZodFile* file, const char* magic, DimeRecallOptions* limits) {
  int version = file->get_magic(magic);
  if (version != 0) return dime_fail(kFile, __LINE__, "version = file->get_magic(magic)", version);
  if (limits->read(file) < 0) return dime_fail(kFile, __LINE__, "limits->read(file)");
  return 0;
}

void dime_save_eval(ZodFile* file, TeraEval::Mode algorithm, TeraEval::Model model) {
  file->put_int((int)algorithm);
  file->put_int((int)model);
}

int dime_read_eval(ZodFile* file, TeraEval::Mode* algorithm, TeraEval::Model* model) {
  int a = file->get_int();
  int m = file->get_int();
  if (file->has_failed()) return dime_fail(kFile, __LINE__, "file->get_int()");
  if (!dime_known_eval(a, m)) return dime_fail(kFile, __LINE__, "algorithm and model in range");
  *algorithm = (TeraEval::Mode)a;
  *model = (TeraEval::Model)m;
  return 0;
}
