// DimeGeoMethod: the field method GEOMETRIC (magic "GEO2"), which compares
// coordinates "x,y". It is always secondary: it builds no index, recalls
// nothing (`lookup` null, `make` -2) and keeps no instant extension; it only
// re-evaluates stored coordinate strings against a query point or box
// through `GeoQuery`. The distance is measured in grid units of the recall
// options and turned into a quality by the hit circle and half distance of
// the call mode (`DimeCord::dist2cred`). The geometry is planar.
//
// A coordinate text that does not read (no digits on a side, no comma,
// anything after the second number) is never taken as a point: a stored one
// scores 0, and a query that does not read scores every string 0.
//
// Registered at library load under its magic code and name; its recall
// option parser under "GEO"; it has no build options.
//
// Ownership: the field owns the method. A query answered by `eval` belongs
// to the caller and holds copies of what it needs (it does not refer to the
// method). Texts of `display` belong to the `ZodAttach` given.
//
// Threads: configuration, `read` and `reconfigure` need exclusive use; then
// any number of threads may `eval` and compare at once.
#ifndef DIME_GEO_METHOD_H
#define DIME_GEO_METHOD_H

#include "kernel/dast/dast_method.h"
#include "kernel/dime/dime_geo.h"
#include "kernel/dime/dime_geo_recall_options.h"
#include "kernel/tera/tera_query.h"
#include "kernel/zod/zod_alloc.h"

class DimeGeoMethod : public DastBaseMethod {
public:
  int geoFeatures = 0;  // saved and copied; no bit is defined
  DimeGeoRecallOptions recallOpts;

  DimeGeoMethod() = default;
  ~DimeGeoMethod() override = default;
  DimeGeoMethod(const DimeGeoMethod&) = delete;
  DimeGeoMethod& operator=(const DimeGeoMethod&) = delete;

  // ---- detector operations: no index
  TeraScanGraph* lookup(const char*, DastOptions::Call, ZodReporter*) override { return nullptr; }
  int make(TeraReader*, int, ZodReporter*, const char*) override { return -2; }
  using DastBaseMethod::make;
  int clean() override { return 0; }
  int magic() const override;
  const char* get_name() const override { return "GEOMETRIC"; }
  const TeraMap* get_map() const override { return nullptr; }
  // The features, then the "GOROP" record; 0, or -1 (reported, method
  // unchanged) for a short or damaged section.
  VInt read(ZodFile* file) override;
  VInt save(ZodFile* file) const override;
  bool is_parallelizable() const override { return true; }

  // ---- field-method operations
  using DastBaseMethod::reconfigure;
  // Takes the features and recall options of another GEOMETRIC method.
  int reconfigure(DastBaseMethod* method) override;
  // Messages go to the default reporter; 0 or -1.
  int configure_recall_options(const char* config_string) override;
  // There are no build options: the text is ignored; 0.
  int configure_build_options(const char*, TeraMap*) override { return 0; }
  // A new GeoQuery for the call mode's hit and the query point or box.
  TeraQuery* eval(DastOptions::Call mode, const char* query, ZodReporter* rep) override;
  char* show(Large, ZodAttach*) const override { return nullptr; }
  int get_items(Large, Large**, ZodAttach*) override { return -1; }
  int get_num_items() override { return -1; }
  int can_sort() const override { return 0; }
  char* get_item(Large, ZodAttach*) override { return nullptr; }
};

// The re-evaluation query of a GEOMETRIC field: a box (a point is a box of
// one point) and the distance rule of one call mode.
class GeoQuery : public TeraQuery, public ZodAttach {
public:
  double sigmaSqrd = 0.0;  // from the half distance, not truncated
  int distOffset = 0;      // the hit circle, in grid units
  DimeBox queryBox;
  DimeCord unitCord{100, 100};  // copied from the method's recall options
  bool queryRead = false;       // false: the query text did not read

  // Requires: both units above 0 (the recall options ensure it).
  GeoQuery(const DimeGeoHit& hit, const DimeCord& units, const char* query, ZodReporter* rep);

  using TeraQuery::compare;
  // 0 for a null, empty or malformed string and for a query that did not
  // read; otherwise the quality of the distance to the box.
  int compare(const char* ref) override;
  // The distance in grid units, "%.2f", in memory of `at`; null where
  // `compare` gives 0 for want of a point, or without `at`.
  const char* display(const char* ref, ZodAttach* at) override;

  // The squared distance of a stored text to the box in grid units; false
  // when there is nothing to measure (see `compare`).
  bool dist_sqrd(const char* ref, double* out) const;
};

// Keeps the method and its registration in a static link; 1.
int DimeGeoMethod_init();

#endif
