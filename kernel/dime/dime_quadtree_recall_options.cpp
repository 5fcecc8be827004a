#include "kernel/dime/dime_quadtree_recall_options.h"

#include "kernel/dime/dime_method_common.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_report.h"

namespace {

const char kFile[] = "dime_quadtree_recall_options";

int fail(int line, const char* statement, int code = -1) { return dime_fail(kFile, line, statement, code); }

bool usable(const DimeGeoHit& hit) { return hit.hitCircle >= 0 && hit.halfVal >= 0; }

// Saved as half distance, then hit circle.
void save_hit(ZodFile* file, const DimeGeoHit& hit) {
  file->put_int(hit.halfVal);
  file->put_int(hit.hitCircle);
}

DimeGeoHit read_hit(ZodFile* file) {
  DimeGeoHit hit;
  hit.halfVal = file->get_int();
  hit.hitCircle = file->get_int();
  return hit;
}

}  // namespace

ZodOptionsParser* DimeQuadTreeRecallOptions::get_parser() {
  static ZodOptionsParser* parser = [] {
    DimeQuadTreeRecallOptions defaults;
    auto* p = new ZodOptionsParser();
    p->add_int_option("half_approx", defaults.approxHit.halfVal, "Half distance in units to use in approx mode");
    p->add_int_option("half_complete", defaults.completeHit.halfVal,
                      "Half distance in units to use in complete mode");
    p->add_int_option("half_detect", defaults.detectHit.halfVal, "Half distance in units to use in detect mode");
    p->add_int_option("hitcircle_approx", defaults.approxHit.hitCircle,
                      "Distance in units that is still a perfect hit in approx mode");
    p->add_int_option("hitcircle_complete", defaults.completeHit.hitCircle,
                      "Distance in units that is still a perfect hit in complete mode");
    p->add_int_option("hitcircle_detect", defaults.detectHit.hitCircle,
                      "Distance in units that is still a perfect hit in detect mode");
    defaults.primaryOptions.append(p);
    return p;
  }();
  return parser;
}

int DimeQuadTreeRecallOptions::parse_options(const char* config_string, ZodReporter* rep) {
  if (rep == nullptr) rep = ZodReporter::use_default();
  ZodOptionsParser* parser = get_parser();
  DimeParseHold hold;
  if (parser->parse(config_string, rep) < 0) return fail(__LINE__, "parser->parse(config_string, rep)");
  DimeQuadTreeRecallOptions in;
  in.approxHit = {parser->get_int_value("hitcircle_approx"), parser->get_int_value("half_approx")};
  in.completeHit = {parser->get_int_value("hitcircle_complete"), parser->get_int_value("half_complete")};
  in.detectHit = {parser->get_int_value("hitcircle_detect"), parser->get_int_value("half_detect")};
  in.primaryOptions.assign(parser);
  if (!usable(in.approxHit) || !usable(in.completeHit) || !usable(in.detectHit)) {
    ZodReporter::ev_wprintf(rep, "Refused: half distances and hit circles must not be negative\n");
    return fail(__LINE__, "half distances and hit circles at least 0");
  }
  *this = in;
  return 0;
}

int DimeQuadTreeRecallOptions::configure(const DimeQuadTreeRecallOptions* other) {
  if (other == nullptr) return -1;
  primaryOptions = other->primaryOptions;
  approxHit = other->approxHit;
  completeHit = other->completeHit;
  detectHit = other->detectHit;
  return 0;
}

int DimeQuadTreeRecallOptions::save(ZodFile* file) const {
  file->put_magic("QTROP");
  if (primaryOptions.save(file) < 0) return fail(__LINE__, "primaryOptions.save(file)");
  save_hit(file, approxHit);
  save_hit(file, completeHit);
  save_hit(file, detectHit);
  return 0;
}

int DimeQuadTreeRecallOptions::read(ZodFile* file) {
  const int version = file->get_magic("QTROP");
  if (version != 0) return fail(__LINE__, "version = file->get_magic(\"QTROP\")", version);
  DimeQuadTreeRecallOptions in;
  if (in.primaryOptions.read(file) < 0) return fail(__LINE__, "primaryOptions.read(file)");
  in.approxHit = read_hit(file);
  in.completeHit = read_hit(file);
  in.detectHit = read_hit(file);
  if (file->has_failed()) return fail(__LINE__, "file->get_int()");
  if (!usable(in.approxHit) || !usable(in.completeHit) || !usable(in.detectHit))
    return fail(__LINE__, "half distances and hit circles at least 0");
  *this = in;
  return 0;
}

DimeGeoHit DimeQuadTreeRecallOptions::get_quad_hit(DastOptions::Call mode) const {
  switch (mode) {
  case DastOptions::EXACT: return exactHit;
  case DastOptions::COMPLETE: return completeHit;
  case DastOptions::DETECT: return detectHit;
  default: break;
  }
  if (mode >= DastOptions::DETECT0 && mode <= DastOptions::DETECT9)
    return geo_detect_hit_value((int)mode - (int)DastOptions::DETECT0);
  return approxHit;
}

namespace {

// Registered at library load, so the defaults are known before any method exists.
[[maybe_unused]] const bool registered =
    dast_recall_options_parser("QUADTREE", DimeQuadTreeRecallOptions::get_parser()) != nullptr;

}  // namespace
