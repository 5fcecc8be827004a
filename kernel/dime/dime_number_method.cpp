#include "kernel/dime/dime_number_method.h"

#include <cstring>
#include <memory>

#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/dime_method_common.h"
#include "kernel/tera/tera_map_config.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_wrap.h"

namespace {

const char kFile[] = "dime_number_method";
// Build settings of the dictionary of padded strings.
constexpr int kFilter = 3;
constexpr int kRefine = 400;
// Weight of the literal recall: the method has no phonetics.
constexpr int kWeight = 100;

int fail(int line, const char* statement, int code = -1) {
  return dime_fail(kFile, line, statement, code);
}

std::nullptr_t fail_null(int line, const char* statement, int code = -1) {
  return dime_fail_null(kFile, line, statement, code);
}

bool valid_padding(int digits, char leading) {
  return digits >= 0 && digits <= DimeNumberMethod::MAX_DIGITS && leading != 0;
}

// The fixed map of the method: digits and A to F, look-alike letters read as
// digits, lower case as upper case. The caller owns it; null on failure.
TeraMap* number_map() {
  try {
    TeraMapConfig config("ascii");
    config.set_tokens("0-9A-F");
    config.map_digits();
    config.map_upper();
    return config.compile();
  } catch (const ZodException&) {
    return nullptr;
  }
}

}  // namespace

ZodOptionsParser* DimeNumberMethod::get_build_parser() {
  static ZodOptionsParser* parser = [] {
    DimeNumberMethod defaults;
    ZodOptionsParser* p = new ZodOptionsParser();
    p->add_int_option("num_digits", defaults.numDigits,
                      "String length to which strings have to be filled up to");
    p->add_char_option("leading", defaults.leadingChar, "Character to be used to fill prefix");
    return p;
  }();
  return parser;
}

const char* DimeNumberMethod::add_leading(const char* str, ZodAttach* at) const {
  if (str == nullptr) return nullptr;
  size_t len = strlen(str);
  if (len >= (size_t)numDigits) return str;
  size_t pad = (size_t)numDigits - len;
  char* out = (char*)at->alloc((size_t)numDigits + 1);
  memset(out, leadingChar, pad);
  memcpy(out + pad, str, len + 1);
  return out;
}

// ---------------------------------------------------------------- options

int DimeNumberMethod::parse_options(const char* config_string) {
  ZodOptionsParser* parser = get_build_parser();
  DimeParseHold hold;
  if (parser->parse(config_string, ZodReporter::use_default()) < 0)
    return fail(__LINE__, "parser->parse(config_string, rep)");
  int digits = parser->get_int_value("num_digits");
  char leading = parser->get_char_value("leading");
  if (!valid_padding(digits, leading)) return fail(__LINE__, "num_digits in 0..1024, leading not NUL");
  numDigits = digits;
  leadingChar = leading;
  return 0;
}

int DimeNumberMethod::configure_build_options(const char* config_string, TeraMap*) {
  if (parse_options(config_string) < 0) return fail(__LINE__, "parse_options(config_string)");
  return 0;
}

int DimeNumberMethod::configure_recall_options(const char* config_string) {
  return recallOpts.apply(config_string);
}

int DimeNumberMethod::reconfigure(DastBaseMethod* method) {
  const DimeNumberMethod* config_method = dynamic_cast<const DimeNumberMethod*>(method);
  if (config_method == nullptr)
    return fail(__LINE__, "config_method = dynamic_cast <const DimeNumberMethod*> (method)");
  numberFeatures = config_method->numberFeatures;
  if (recallOpts.configure(&(config_method->recallOpts)) < 0)
    return fail(__LINE__, "recallOpts.configure(&(config_method->recallOpts))");
  return 0;
}

// ---------------------------------------------------------------- build

int LeadingReader::get_line(const char** string, Large* info, VInt* line_num) {
  int rc = origReader->get_line(string, info, line_num);
  if (rc == 1) {
    memAt.release();
    *string = refConfig->add_leading(*string, &memAt);
  }
  return rc;
}

int DimeNumberMethod::make(TeraReader* reader, int field_type, ZodReporter* rep, const char*) {
  std::unique_ptr<TeraMap> map(number_map());
  if (!map) return fail(__LINE__, "map = mconfig.compile()");
  LeadingReader lreader(this, reader);
  int type = (field_type & FIELD_IN_INDEX) ? TeraEdit::REVERSE : 0;
  int rc = editStruct.make(&lreader, map.get(), kFilter, kRefine, type, 0, rep, nullptr);
  if (rc < 0) return fail(__LINE__, "rc = editStruct.make(&lreader, map, 3, 400, type, 0, rep, nullptr)", rc);
  return rc;
}

int DimeNumberMethod::magic() const {
  static const int code = magic_number("MNUMB");
  return code;
}

// ---------------------------------------------------------------- file

VInt DimeNumberMethod::save(ZodFile* file) const {
  file->put_int(numberFeatures);
  file->mem_point("Main Structure");
  VInt rc = editStruct.save(file);
  if (rc < 0) return fail(__LINE__, "rc = editStruct.save(file)", (int)rc);
  file->put_int(numDigits);
  file->put_char(leadingChar);
  if (recallOpts.save(file) < 0) return fail(__LINE__, "recallOpts.save(file)");
  return 0;
}

VInt DimeNumberMethod::read(ZodFile* file) {
  int features = file->get_int();
  if (file->has_failed()) return fail(__LINE__, "file->get_int()");
  VInt rc = editStruct.read(file);
  if (rc < 0) return fail(__LINE__, "rc = editStruct.read(file)", (int)rc);
  int digits = file->get_int();
  char leading = file->get_char();
  // Every query is padded to this length: a damaged value must not size it.
  if (file->has_failed() || !valid_padding(digits, leading)) {
    editStruct.clean();
    return fail(__LINE__, "numDigits and leadingChar");
  }
  if (recallOpts.read(file) < 0) {
    editStruct.clean();
    return fail(__LINE__, "recallOpts.read(file)");
  }
  numberFeatures = features;
  numDigits = digits;
  leadingChar = leading;
  return 0;
}

// ---------------------------------------------------------------- recall

TeraScanGraph* DimeNumberMethod::lookup(const char* query, DastOptions::Call mode,
                                        ZodReporter* rep) {
  if (query == nullptr) return fail_null(__LINE__, "query");
  // Call modes come from texts: one outside the table recalls nothing.
  if (mode < 0 || mode >= DastOptions::NUM_CALLS) return fail_null(__LINE__, "mode", mode);
  DimeNumberRecallOptions opts(mode, recallOpts);
  ZodAttach at;
  const char* padded = opts.noNormalization ? query : add_leading(query, &at);
  int options = (opts.doTranspose ? TeraEval::TRANSPOSE : 0) |
                (instant_on() ? TeraEval::DONT_RESOLVE : 0);
  TeraEval::Mode eval_mode = opts.evalAlgorithm;
  TeraEval::Model eval_model = opts.evalModel;
  TeraResult* result =
      new TeraResult(padded, opts.get_min_value(), opts.get_num_cands(), opts.get_max_dist(), nullptr);
  result->stateFlags |= TeraResult::USE_COLLECTION;
  int rc = editStruct.recall(result, eval_mode, eval_model, 0, 0, options, kWeight, rep);
  if (rc < 0) {
    delete result;
    return fail_null(
        __LINE__, "editStruct.recall(result, eval_mode, eval_model, 0, 0, options, 100, rep)", rc);
  }
  if (instant_on()) {
    rc = join_instant_hits(result, eval_mode, eval_model, options, kWeight, rep);
    if (rc < 0) {
      delete result;
      return fail_null(
          __LINE__, "instExt->recall(&inst_result, eval_mode, eval_model, options, 100, rep)", rc);
    }
  }
  TeraQuery* tquery = eval(mode, padded, rep);
  if (tquery == nullptr) {
    delete result;
    return fail_null(__LINE__, "tquery = eval(mode, query, rep)");
  }
  result->add_query(tquery, 1);
  return new TeraScanGraph(result, padded, -1);
}

TeraQuery* DimeNumberMethod::eval(DastOptions::Call mode, const char* query, ZodReporter*) {
  if (query == nullptr) return nullptr;
  TeraEval::Model model = recallOpts.evalModel;
  TeraEval::Mode algorithm = recallOpts.evalAlgorithm;
  bool transpose = recallOpts.doTranspose;
  if (mode == DastOptions::EXACT) {
    algorithm = TeraEval::EXACT;
    transpose = false;
  } else if (mode >= DastOptions::DETECT0 && mode <= DastOptions::DETECT9) {
    const int* row = edit_detect_settings[mode - DastOptions::DETECT0];
    algorithm = (TeraEval::Mode)row[EDIT_DETECT_MODE];
    model = (TeraEval::Model)row[EDIT_DETECT_MODEL];
    transpose = row[EDIT_DETECT_TRANSPOSE] != 0;
  }
  ZodAttach at;
  const char* padded = recallOpts.noNormalization ? query : add_leading(query, &at);
  const TeraMap* map = editStruct.get_tera_map();
  if (recallOpts.allowWildcards && strchr(padded, '*') != nullptr)
    return new LeadingQuery(padded, TeraEval::WILDCARD, TeraEval::QUERY, map, 0, this);
  return new LeadingQuery(padded, algorithm, model, map, transpose ? TeraEval::TRANSPOSE : 0, this);
}

int LeadingQuery::compare(const char* ref) {
  ZodAttach at;
  return TeraStandardQuery::compare(refConfig->add_leading(ref, &at));
}

const char* LeadingQuery::display(const char* ref, ZodAttach* at) {
  if (at == nullptr) return TeraStandardQuery::display(ref, at);
  return TeraStandardQuery::display(refConfig->add_leading(ref, at), at);
}

// ---------------------------------------------------------------- registration

namespace {

MagicConstructor<DastBaseMethod> method_registration(&DimeNumberMethod::construct);
[[maybe_unused]] const bool build_parser_registered =
    dast_build_options_parser("NUMBER", DimeNumberMethod::get_build_parser()) != nullptr;

}  // namespace

int DimeNumberMethod_init() { return 1; }
