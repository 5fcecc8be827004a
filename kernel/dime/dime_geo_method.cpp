#include "kernel/dime/dime_geo_method.h"

#include <cmath>
#include <cstdio>

#include "kernel/dime/dime_method_common.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_wrap.h"

namespace {

const char kFile[] = "dime_geo_method";

int fail(int line, const char* statement, int code = -1) { return dime_fail(kFile, line, statement, code); }

DastBaseMethod* construct_method() { return new DimeGeoMethod; }

MagicConstructor<DastBaseMethod> geo_method_constructor(construct_method);

// How far v lies outside [low, high], in units of `unit`.
double axis_gap(int v, int low, int high, int unit) {
  if (v > high) return ((double)v - high) / unit;
  if (v < low) return ((double)low - v) / unit;
  return 0.0;
}

}  // namespace

int DimeGeoMethod_init() { return 1; }

int DimeGeoMethod::magic() const { return magic_number("GEO2"); }

// ---------------------------------------------------------------- configuration

int DimeGeoMethod::configure_recall_options(const char* config_string) {
  return recallOpts.apply(config_string, ZodReporter::use_default());
}

int DimeGeoMethod::reconfigure(DastBaseMethod* method) {
  const DimeGeoMethod* config_method = dynamic_cast<const DimeGeoMethod*>(method);
  if (config_method == nullptr) return fail(__LINE__, "config_method = dynamic_cast<const DimeGeoMethod*> (method)");
  if (recallOpts.configure(&config_method->recallOpts) < 0)
    return fail(__LINE__, "recallOpts.configure(&config_method->recallOpts)");
  geoFeatures = config_method->geoFeatures;
  return 0;
}

// ---------------------------------------------------------------- storage

VInt DimeGeoMethod::save(ZodFile* file) const {
  try {
    file->mem_open("Geometric Method");
    file->put_int(geoFeatures);
    if (recallOpts.save(file) < 0) return fail(__LINE__, "recallOpts.save(file)");
    file->mem_close();
  } catch (const ZodException&) {
    return fail(__LINE__, "recallOpts.save(file)");
  }
  return 0;
}

VInt DimeGeoMethod::read(ZodFile* file) {
  int features = 0;
  try {
    features = file->get_int();
  } catch (const ZodException&) {
    return fail(__LINE__, "geoFeatures = file->get_int()");
  }
  // No feature bit is defined: anything else is no section we wrote.
  if (file->has_failed() || features != 0) return fail(__LINE__, "geoFeatures = file->get_int()");
  DimeGeoRecallOptions opts;
  if (opts.read(file) < 0) return fail(__LINE__, "recallOpts.read(file)");
  geoFeatures = features;
  recallOpts = opts;
  return 0;
}

// ---------------------------------------------------------------- evaluation

TeraQuery* DimeGeoMethod::eval(DastOptions::Call mode, const char* query, ZodReporter* rep) {
  return new GeoQuery(recallOpts.get_geo_hit(mode), recallOpts.get_unit_coords(), query, rep);
}

GeoQuery::GeoQuery(const DimeGeoHit& hit, const DimeCord& units, const char* query, ZodReporter* rep)
    : sigmaSqrd(DimeCord::half_to_sigma(hit.halfVal)), distOffset(hit.hitCircle), unitCord(units) {
  queryRead = DimeBox::parse(query, &queryBox, rep) == 0;
}

bool GeoQuery::dist_sqrd(const char* ref, double* out) const {
  if (!queryRead || ref == nullptr || ref[0] == 0) return false;
  DimeCord point;
  if (DimeCord::parse(ref, DimeCord::QUERY_BASE, &point) != 0) return false;
  const double dx = axis_gap(point.xPos, queryBox.get_min_x(), queryBox.get_max_x(), unitCord.xPos);
  const double dy = axis_gap(point.yPos, queryBox.get_min_y(), queryBox.get_max_y(), unitCord.yPos);
  *out = dx * dx + dy * dy;
  return true;
}

int GeoQuery::compare(const char* ref) {
  double d2 = 0.0;
  if (!dist_sqrd(ref, &d2)) return 0;
  return DimeCord::dist2cred_real(d2, sigmaSqrd, distOffset);
}

const char* GeoQuery::display(const char* ref, ZodAttach* at) {
  double d2 = 0.0;
  if (at == nullptr || !dist_sqrd(ref, &d2)) return nullptr;
  char text[64];
  snprintf(text, sizeof text, "%.2f", std::sqrt(d2));
  return at->attach(text);
}
