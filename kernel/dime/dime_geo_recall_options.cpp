#include "kernel/dime/dime_geo_recall_options.h"

#include "kernel/dime/dime_method_common.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_report.h"

namespace {

const char kFile[] = "dime_geo_recall_options";

int fail(int line, const char* statement, int code = -1) { return dime_fail(kFile, line, statement, code); }

// A distance is divided by the units: neither may be 0 or below.
bool units_usable(const DimeCord& unit) { return unit.xPos > 0 && unit.yPos > 0; }

void put_hit(ZodFile* file, const DimeGeoHit& hit) {
  file->put_int(hit.halfVal);
  file->put_int(hit.hitCircle);
}

DimeGeoHit get_hit(ZodFile* file) {
  DimeGeoHit hit;
  hit.halfVal = file->get_int();
  hit.hitCircle = file->get_int();
  return hit;
}

}  // namespace

ZodOptionsParser* DimeGeoRecallOptions::get_parser() {
  static ZodOptionsParser* parser = [] {
    DimeGeoRecallOptions d;
    auto* p = new ZodOptionsParser();
    p->add_int_option("xunit", d.unitCord.xPos, "Size of the grid, i.e. number of units in the x direction");
    p->add_int_option("yunit", d.unitCord.yPos, "Size of the grid, i.e. number of units in the y direction");
    p->add_int_option("half_approx", d.approxHit.halfVal, "Half distance in units to use in approx mode");
    p->add_int_option("half_complete", d.completeHit.halfVal, "Half distance in units to use in complete mode");
    p->add_int_option("half_detect", d.detectHit.halfVal, "Half distance in units to use in detect mode");
    p->add_int_option("hitcircle_approx", d.approxHit.hitCircle,
                      "Distance in units that is still a perfect hit in approx mode");
    p->add_int_option("hitcircle_complete", d.completeHit.hitCircle,
                      "Distance in units that is still a perfect hit in complete mode");
    p->add_int_option("hitcircle_detect", d.detectHit.hitCircle,
                      "Distance in units that is still a perfect hit in detect mode");
    p->add_double_option("latitude", d.lattitude,
                         "Central Latitude of the data if using spherical coordinates on earth in degree "
                         "floating-point");
    return p;
  }();
  return parser;
}

int DimeGeoRecallOptions::apply(const char* config_string, ZodReporter* rep) {
  if (rep == nullptr) rep = ZodReporter::use_default();
  ZodOptionsParser* parser = get_parser();
  DimeParseHold hold;
  if (parser->parse(config_string, rep) < 0) return fail(__LINE__, "parser->parse(config_string, rep)");
  DimeGeoRecallOptions in;
  in.unitCord.set(parser->get_int_value("xunit"), parser->get_int_value("yunit"));
  in.approxHit = {parser->get_int_value("hitcircle_approx"), parser->get_int_value("half_approx")};
  in.completeHit = {parser->get_int_value("hitcircle_complete"), parser->get_int_value("half_complete")};
  in.detectHit = {parser->get_int_value("hitcircle_detect"), parser->get_int_value("half_detect")};
  in.lattitude = parser->get_double_value("latitude");
  if (!units_usable(in.unitCord)) {
    ZodReporter::ev_wprintf(rep, "Grid sizes must be positive but grid is  of size %i x %i", in.unitCord.xPos,
                            in.unitCord.yPos);
    return fail(__LINE__, "unitCord.get_x() > 0 && unitCord.get_y() > 0");
  }
  *this = in;
  return 0;
}

int DimeGeoRecallOptions::configure(const DimeGeoRecallOptions* other) {
  if (other == nullptr) return -1;
  *this = *other;
  return 0;
}

int DimeGeoRecallOptions::save(ZodFile* file) const {
  file->put_magic("GOROP");
  if (unitCord.save(file) < 0) return fail(__LINE__, "unitCord.save(file)");
  put_hit(file, approxHit);
  put_hit(file, completeHit);
  put_hit(file, detectHit);
  file->put_double(lattitude);
  return 0;
}

int DimeGeoRecallOptions::read(ZodFile* file) {
  DimeGeoRecallOptions in;
  try {
    const int version = file->get_magic("GOROP");
    if (version != 0) return fail(__LINE__, "version = file->get_magic(\"GOROP\")", version);
    if (in.unitCord.read(file) < 0) return fail(__LINE__, "unitCord. read(file)");
    in.approxHit = get_hit(file);
    in.completeHit = get_hit(file);
    in.detectHit = get_hit(file);
    in.lattitude = file->get_double();
  } catch (const ZodException&) {
    return fail(__LINE__, "file->get_double()");
  }
  if (file->has_failed()) return fail(__LINE__, "file->get_double()");
  if (!units_usable(in.unitCord)) return fail(__LINE__, "unitCord.get_x() > 0 && unitCord.get_y() > 0");
  *this = in;
  return 0;
}

DimeGeoHit DimeGeoRecallOptions::get_geo_hit(DastOptions::Call mode) const {
  switch (mode) {
  case DastOptions::EXACT: return exactHit;
  case DastOptions::COMPLETE: return completeHit;
  case DastOptions::APPROX: return approxHit;
  case DastOptions::DETECT: return detectHit;
  default: break;
  }
  DimeGeoHit row = approxHit;
  if (mode >= DastOptions::DETECT0 && mode <= DastOptions::DETECT9)
    get_geo_detect_hit((int)mode - (int)DastOptions::DETECT0, &row);
  return row;
}

namespace {

// Registered at library load, so the defaults are known before any method exists.
[[maybe_unused]] const bool registered =
    dast_recall_options_parser("GEO", DimeGeoRecallOptions::get_parser()) != nullptr;

}  // namespace
