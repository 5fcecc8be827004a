// Building, saving, loading and dropping the field methods ("access") and
// the detectors of a base: which fields and detectors take part, in what
// order, with what progress and messages. The work itself is the field's
// (make_method, dump_method, load_method) and the detector's.
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_detector.h"
#include "kernel/dast/dast_method.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"

namespace {

int as_int(VInt rc) {
  return rc < -0x7fffffff ? -0x7fffffff : (rc > 0x7fffffff ? 0x7fffffff : (int)rc);
}

const char* text_or_empty(const char* s) { return s ? s : ""; }

}  // namespace

int DastBase::make_access(int field, ZodReporter* rep) {
  if (field < 0 || field >= numFields || fieldComp[field] == nullptr) return -1;
  DastBaseField* f = fieldComp[field];
  if (!(f->fieldType & FIELD_INDEXED)) return 0;
  int rc = f->make_method(accessDir, f->fieldType & FIELD_IN_INDEX, rep);
  if (rc == DastBaseMethod::CANNOT_STORE_STRINGS) {
    f->fieldType &= ~FIELD_INDEXED;
    (rep ? rep : ZodReporter::use_default())->printf("Method doesn't support primary access!\n");
  }
  return rc;
}

int DastBase::make_all_access(ZodReporter* rep) {
  ZodTimeSection section("MAKE_ALL_ACCESS");
  ZodReporter* out = rep ? rep : ZodReporter::use_default();
  ZodReporter::psect(rep, 95, "Making Methods");
  ZodReporter::pscale(rep, (Huge)numFields, "Making Methods");
  for (int j = 0; j < numFields; ++j) {
    DastBaseField* f = fieldComp[j];
    if (f == nullptr || !(f->fieldType & FIELD_INDEXED)) continue;
    const char* name = text_or_empty(f->fieldName);
    ZodReporter::pset(rep, (Huge)j, "Making Methods");
    ZodReporter::psect(rep, (Huge)j + 1, name);
    int rc = f->make_method(accessDir, f->fieldType & FIELD_IN_INDEX, rep);
    ZodReporter::pstop(rep, name);
    if (rc == DastBaseMethod::CANNOT_STORE_STRINGS) {
      out->printf("No Primary access for method.");
    } else if (rc < 0) {
      ZodReporter::pstop(rep, "Making Methods");
      return zod_error("dast_base_access", __LINE__, "rc", rc, 0, -1);
    }
  }
  ZodReporter::pset(rep, (Huge)numFields, "Making Methods");
  ZodReporter::pstop(rep, "Making Methods");

  ZodReporter::psect(rep, 95, "Making Detectors");
  ZodReporter::pscale(rep, (Huge)numDetectors, "Making Detectors");
  for (int i = 0; i < numDetectors; ++i) {
    DastDetector* d = detectorArray[i];
    const char* name = d ? text_or_empty(d->detectorName) : "";
    ZodReporter::pset(rep, (Huge)i, "Making Detectors");
    ZodReporter::psect(rep, (Huge)i + 1, name);
    int rc = d ? d->make(fileName, rep, accessDir) : -1;
    ZodReporter::pstop(rep, name);
    if (rc < 0) {
      ZodReporter::pstop(rep, "Making Detectors");
      return zod_error("dast_base_access", __LINE__, "rc", rc, 0, -1);
    }
  }
  ZodReporter::pset(rep, (Huge)numDetectors, "Making Detectors");
  ZodReporter::pstop(rep, "Making Detectors");
  return 0;
}

int DastBase::dump_access(int field, const char* filename, ZodReporter* rep) const {
  ZodTimeSection section("DUMP_ACCESS");
  if (field < 0 || field >= numFields || fieldComp[field] == nullptr) return -1;
  const DastBaseField* f = fieldComp[field];
  if (!(f->fieldType & FIELD_INDEXED)) return 0;
  return f->dump_method(filename, rep);
}

int DastBase::load_field_access(const char* name, const char* filename, int map, ZodReporter* rep) {
  ZodTimeSection section("LOAD_ACCESS");
  int i = get_field_index(name);
  if (i < 0 || fieldComp[i] == nullptr || !(fieldComp[i]->fieldType & FIELD_INDEXED)) {
    (rep ? rep : ZodReporter::use_default())
        ->ev_wprintf("Cannot load access file '%s': '%s' is not recognized as an index field",
                     text_or_empty(filename), text_or_empty(name));
    return -1;
  }
  return fieldComp[i]->load_method(filename, map, rep);
}

int DastBase::load_detector_access(const char* name, const char* filename, int map,
                                   ZodReporter* rep) {
  ZodTimeSection section("LOAD_ACCESS");
  int i = get_detector_index(name);
  if (i < 0 || detectorArray[i] == nullptr) {
    (rep ? rep : ZodReporter::use_default())
        ->ev_wprintf("Cannot load access file '%s': '%s' is not recognized as a detector",
                     text_or_empty(filename), text_or_empty(name));
    return -1;
  }
  return as_int(detectorArray[i]->load(filename, map, rep));
}

int DastBase::del_access(int field) {
  if (field < 0 || field >= numFields || fieldComp[field] == nullptr) return -1;
  DastBaseField* f = fieldComp[field];
  if (!(f->fieldType & FIELD_INDEXED)) return 0;
  return f->delete_method();
}

int DastBase::make_detector(int idx, ZodReporter* rep) {
  ZodTimeSection section("MAKE_DETECTOR");
  DastDetector* d = get_detector(idx);
  if (d == nullptr) return -1;
  return d->make(fileName, rep, accessDir);
}

int DastBase::load_detector(int idx, const char* filename, int map, ZodReporter* rep) {
  ZodTimeSection section("LOAD_DETECTOR");
  DastDetector* d = get_detector(idx);
  if (d == nullptr) return -1;
  return as_int(d->load(filename, map, rep));
}

int DastBase::dump_detector(int idx, const char* filename, ZodReporter* rep) const {
  ZodTimeSection section("DUMP_DETECTOR");
  const DastDetector* d = get_detector(idx);
  if (d == nullptr) return -1;
  return as_int(d->dump(filename, rep));
}

int DastBase::del_detector(int idx) {
  DastDetector* d = get_detector(idx);
  if (d == nullptr) return -1;
  return d->delete_internal();
}
