#include "kernel/dime/dime_color_recall_options.h"

#include <string>

#include "kernel/dime/dime_method_common.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_report.h"

const int color_detect_half_dist[10] = {1, 8, 12, 16, 25, 32, 50, 64, 100, 128};
const int color_detect_hit_circle[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

namespace {

const char kFile[] = "dime_color_recall_options";

int fail(int line, const char* statement, int code = -1) { return dime_fail(kFile, line, statement, code); }

// A refused option string names the options there are.
void report_choices(const ZodOptionsParser* parser, ZodReporter* rep) {
  ZodAttach at;
  const char** lines = nullptr;
  const int n = parser->get_help_strings(&lines, &at);
  std::string text;
  for (int i = 0; i < n; ++i) text += std::string("\n  ") + lines[i];
  ZodReporter::ev_wprintf(rep, "COLOR recall options are:%s\n", text.c_str());
}

}  // namespace

ZodOptionsParser* DimeColorRecallOptions::get_parser() {
  static ZodOptionsParser* parser = [] {
    const DimeColorRecallOptions d;
    auto* p = new ZodOptionsParser();
    p->add_int_option("lum_weight", d.lumWeight, "Luminance (z-axis) weight. only used when matching in HSV or YUV");
    p->add_int_option("half_approx", d.halfApprox, "Half distance in units to use in approx mode");
    p->add_int_option("hitcircle_approx", d.hitApprox, "Distance in units that is still a perfect hit in approx mode");
    p->add_int_option("half_complete", d.halfComplete, "Half distance in units to use in complete mode");
    p->add_int_option("hitcircle_complete", d.hitComplete,
                      "Distance in units that is still a perfect hit in complete mode");
    p->add_int_option("half_detect", d.halfDetect, "Half distance in units to use in detect mode");
    p->add_int_option("hitcircle_detect", d.hitDetect, "Distance in units that is still a perfect hit in detect mode");
    d.primaryOptions.append(p);
    return p;
  }();
  return parser;
}

bool DimeColorRecallOptions::usable() const {
  return lumWeight >= 0 && halfApprox >= 0 && hitApprox >= 0 && halfComplete >= 0 && hitComplete >= 0 &&
         halfDetect >= 0 && hitDetect >= 0;
}

int DimeColorRecallOptions::apply(const char* config_string, ZodReporter* rep) {
  if (rep == nullptr) rep = ZodReporter::use_default();
  ZodOptionsParser* parser = get_parser();
  DimeParseHold hold;
  if (parser->parse(config_string, rep) < 0) {
    report_choices(parser, rep);
    return fail(__LINE__, "parser->parse(config_string, rep)");
  }
  DimeColorRecallOptions in;
  in.lumWeight = parser->get_int_value("lum_weight");
  in.halfApprox = parser->get_int_value("half_approx");
  in.hitApprox = parser->get_int_value("hitcircle_approx");
  in.halfComplete = parser->get_int_value("half_complete");
  in.hitComplete = parser->get_int_value("hitcircle_complete");
  in.halfDetect = parser->get_int_value("half_detect");
  in.hitDetect = parser->get_int_value("hitcircle_detect");
  in.primaryOptions.assign(parser);
  if (!in.usable()) {
    ZodReporter::ev_wprintf(rep, "COLOR recall options: weights, half distances and hit circles must not be negative\n");
    return fail(__LINE__, "lum_weight, half distances and hit circles at least 0");
  }
  *this = in;
  return 0;
}

int DimeColorRecallOptions::configure(const DimeColorRecallOptions* other) {
  if (other == nullptr) return -1;
  *this = *other;
  return 0;
}

int DimeColorRecallOptions::save(ZodFile* file) const {
  if (dime_save_options_head(file, "COROP", primaryOptions) < 0) return fail(__LINE__, "primaryOptions.save(file)");
  for (int v : {lumWeight, halfApprox, hitApprox, halfComplete, hitComplete, halfDetect, hitDetect}) file->put_int(v);
  return 0;
}

int DimeColorRecallOptions::read(ZodFile* file) {
  DimeColorRecallOptions in;
  if (dime_read_options_head(file, "COROP", &in.primaryOptions) < 0)
    return fail(__LINE__, "version = file->get_magic(\"COROP\")");
  for (int* v : {&in.lumWeight, &in.halfApprox, &in.hitApprox, &in.halfComplete, &in.hitComplete, &in.halfDetect,
                 &in.hitDetect})
    *v = file->get_int();
  if (file->has_failed()) return fail(__LINE__, "file->get_int()");
  if (!in.usable()) return fail(__LINE__, "lum_weight, half distances and hit circles at least 0");
  *this = in;
  return 0;
}

int DimeColorRecallOptions::get_half_dist(DastOptions::Call mode) const {
  if (mode >= DastOptions::DETECT0 && mode <= DastOptions::DETECT9) return color_detect_half_dist[mode - DastOptions::DETECT0];
  switch (mode) {
    case DastOptions::EXACT: return 1;
    case DastOptions::COMPLETE: return halfComplete;
    case DastOptions::DETECT: return halfDetect;
    default: return halfApprox;
  }
}

int DimeColorRecallOptions::get_hit_circle(DastOptions::Call mode) const {
  if (mode >= DastOptions::DETECT0 && mode <= DastOptions::DETECT9)
    return color_detect_hit_circle[mode - DastOptions::DETECT0];
  switch (mode) {
    case DastOptions::EXACT: return 0;
    case DastOptions::COMPLETE: return hitComplete;
    case DastOptions::DETECT: return hitDetect;
    default: return hitApprox;
  }
}
