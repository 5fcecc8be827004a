#include "kernel/dime/dime_direct_recall_options.h"

#include "kernel/dast/dast_options.h"
#include "kernel/dime/dime_method_common.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_report.h"

namespace {

const char kFile[] = "dime_direct_recall_options";

int fail(int line, const char* statement) { return dime_fail(kFile, line, statement); }

}  // namespace

ZodOptionsParser* DimeDirectRecallOptions::get_parser() {
  static ZodOptionsParser* parser = [] {
    DimeDirectRecallOptions defaults;
    ZodOptionsParser* p = new ZodOptionsParser();
    p->add_int_option("log_max", defaults.logMax, "Value that should definitely be mapped to 255");
    p->add_int_option("factor", defaults.scaleFactor, "Scaling factor before further processing");
    defaults.primaryOptions.append(p);
    return p;
  }();
  return parser;
}

int DimeDirectRecallOptions::apply(const char* config_string) {
  ZodOptionsParser* parser = get_parser();
  ZodReporter* rep = ZodReporter::use_default();
  DimeParseHold hold;
  if (parser->parse(config_string, rep) < 0) {
    ZodReporter::ev_wprintf(rep,
                            "DIRECT recall options are log_max, factor, min_value, max_dist "
                            "and num_cands\n");
    return fail(__LINE__, "parser->parse(config_string, rep)");
  }
  logMax = parser->get_int_value("log_max");
  scaleFactor = parser->get_int_value("factor");
  primaryOptions.assign(parser);
  return 0;
}

int DimeDirectRecallOptions::configure(const DimeDirectRecallOptions* other) {
  if (other == nullptr) return -1;
  *this = *other;
  return 0;
}

int DimeDirectRecallOptions::save(ZodFile* file) const {
  file->put_magic("DIROP");
  if (primaryOptions.save(file) < 0) return fail(__LINE__, "primaryOptions.save(file)");
  file->put_int(logMax);
  file->put_int(scaleFactor);
  return 0;
}

int DimeDirectRecallOptions::read(ZodFile* file) {
  DimeDirectRecallOptions in;
  try {
    int version = file->get_magic("DIROP");
    if (version != 0) return dime_fail(kFile, __LINE__, "version = file->get_magic(\"DIROP\")", version);
    in.primaryOptions.read(file);
    in.logMax = file->get_int();
    in.scaleFactor = file->get_int();
  } catch (const ZodException&) {
    return fail(__LINE__, "primaryOptions.read(file)");
  }
  if (file->has_failed()) return fail(__LINE__, "primaryOptions.read(file)");
  *this = in;
  return 0;
}

namespace {

// Registered at library load, so the defaults are known before any method exists.
[[maybe_unused]] const bool registered =
    dast_recall_options_parser("DIRECT", DimeDirectRecallOptions::get_parser()) != nullptr;

}  // namespace
