#include "kernel/dime/dime_prune_recall_options.h"

#include "kernel/dime/dime_method_common.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_report.h"

namespace {

const char kFile[] = "dime_prune_recall_options";

int fail(int line, const char* statement, int code = -1) { return dime_fail(kFile, line, statement, code); }

// A mode the filter method can be asked in: any call mode but NOOP.
bool usable_mode(int mode) { return mode >= 0 && mode < DastOptions::NUM_CALLS; }

}  // namespace

ZodOptionsParser* DimePruneRecallOptions::get_parser() {
  static ZodOptionsParser* parser = [] {
    DimePruneRecallOptions defaults;
    auto* p = new ZodOptionsParser();
    p->add_int_option("weight", defaults.evalWeight, "Weight of the evaluation method in percent (0-100)");
    p->add_string_option("sub_mode", DastOptions::get_call_string(defaults.subMode),
                         "Recall mode for use on the sub-method in DETECT-mode");
    defaults.primaryOptions.append(p);
    return p;
  }();
  return parser;
}

int DimePruneRecallOptions::apply(const char* config_string, ZodReporter* rep) {
  if (rep == nullptr) rep = ZodReporter::use_default();
  ZodOptionsParser* parser = get_parser();
  DimeParseHold hold;
  if (parser->parse(config_string, rep) < 0) return fail(__LINE__, "parser->parse(config_string, rep)");
  DimePruneRecallOptions in;
  in.evalWeight = parser->get_int_value("weight");
  const char* name = parser->get_string_value("sub_mode");
  const int mode = DastOptions::get_call_mode(name);
  if (!usable_mode(mode)) {
    ZodReporter::ev_wprintf(rep,
                            "Unknown sub_mode '%s': expected a call mode such as exact, complete, approx, "
                            "detect or detect0 to detect9\n",
                            name ? name : "");
    return fail(__LINE__, "sub_mode names a call mode");
  }
  in.subMode = (DastOptions::Call)mode;
  in.primaryOptions.assign(parser);
  *this = in;
  return 0;
}

int DimePruneRecallOptions::configure(const DimePruneRecallOptions* other) {
  if (other == nullptr) return -1;
  *this = *other;
  return 0;
}

int DimePruneRecallOptions::save(ZodFile* file) const {
  file->put_magic("PSROP");
  if (primaryOptions.save(file) < 0) return fail(__LINE__, "primaryOptions.save(file)");
  file->put_int(evalWeight);
  file->put_int((int)subMode);
  return 0;
}

int DimePruneRecallOptions::read(ZodFile* file) {
  try {
    const int version = file->get_magic("PSROP");
    if (version != 0) return fail(__LINE__, "version = file->get_magic(\"PSROP\")", version);
    DimePruneRecallOptions in;
    if (in.primaryOptions.read(file) < 0) return fail(__LINE__, "primaryOptions.read(file)");
    in.evalWeight = file->get_int();
    const int mode = file->get_int();
    if (file->has_failed()) return fail(__LINE__, "file->get_int()");
    if (!usable_mode(mode)) return fail(__LINE__, "subMode in range", mode);
    in.subMode = (DastOptions::Call)mode;
    *this = in;
  } catch (const ZodException&) {
    return fail(__LINE__, "file->read(...)");
  }
  return 0;
}

namespace {

// Registered at library load, so the defaults are known before any strategy exists.
[[maybe_unused]] const bool registered =
    dast_recall_options_parser("PRUNE", DimePruneRecallOptions::get_parser()) != nullptr;

}  // namespace
