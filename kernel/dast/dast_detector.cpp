#include "kernel/dast/dast_detector.h"

#include <cstring>

#include "kernel/dast/dast_method.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_file.h"

DastDetector::DastDetector()
    : detectorName(nullptr),
      numFields(0),
      reevalMask(0),
      extraFile(nullptr),
      detectorOptions(0),
      detectorFeatures(0),
      fieldFlag(0),
      fieldSlots(nullptr),
      numPattern(0),
      patternNames(nullptr),
      patternIndexes(nullptr),
      implementation(nullptr) {}

DastDetector::DastDetector(const char* name, int num_fields, Mask reeval_mask,
                           const char* extra_file, int no_field_data)
    : DastDetector() {
  detectorName = memAt.attach(name);
  numFields = num_fields < 0 ? 0 : (num_fields > MAX_FIELDS ? MAX_FIELDS : num_fields);
  reevalMask = reeval_mask;
  extraFile = memAt.attach(extra_file);
  if (no_field_data) detectorOptions |= NO_FIELD_DATA;
  if (extra_file && extra_file[0]) detectorFeatures |= EXTRA_FILE;
  if (numFields > 0) fieldSlots = (FieldSlot*)memAt.calloc(sizeof(FieldSlot) * numFields);
  // A slot names no field until it is assigned (pattern detectors never are).
  for (int i = 0; i < numFields; ++i) fieldSlots[i].fieldIndex = -1;
}

DastDetector::~DastDetector() { delete implementation; }

void DastDetector::reset() {
  memAt.release();
  detectorName = extraFile = nullptr;
  numFields = numPattern = 0;
  reevalMask = fieldFlag = 0;
  detectorOptions = detectorFeatures = 0;
  fieldSlots = nullptr;
  patternNames = nullptr;
  patternIndexes = nullptr;
}

int DastDetector::assign_field(int slot, int field_index, const char* field_name, const char* path,
                               const char* prefix, const char* suffix, int initials) {
  if (slot < 0 || slot >= numFields || field_index < 0 || field_index >= MAX_FIELDS) return -1;
  FieldSlot& s = fieldSlots[slot];
  s.fieldIndex = field_index;
  s.fieldName = memAt.attach(field_name);
  s.path = memAt.attach(path);
  s.prefix = memAt.attach(prefix);
  s.suffix = memAt.attach(suffix);
  s.initials = initials;
  fieldFlag |= (Mask)1 << field_index;
  return 0;
}

int DastDetector::assign_pattern(const char* const* names, const int* indexes, int count) {
  if (count < 0 || count > MAX_FIELDS) return -1;
  numPattern = count;
  patternNames = count ? memAt.attach_arr(names, count) : nullptr;
  patternIndexes = count ? (int*)memAt.alloc(sizeof(int) * count) : nullptr;
  for (int i = 0; i < count; ++i) {
    patternIndexes[i] = indexes[i];
    if (indexes[i] >= 0 && indexes[i] < MAX_FIELDS) fieldFlag |= (Mask)1 << indexes[i];
  }
  return 0;
}

int DastDetector::configure(DastDetectorInterface* impl) {
  if (impl != implementation) delete implementation;
  implementation = impl;
  return 0;
}

int DastDetector::reconfigure(DastDetector* other) {
  if (other == nullptr || implementation == nullptr || other->implementation == nullptr) return -1;
  return implementation->reconfigure(other->implementation);
}

int DastDetector::make(const char*, ZodReporter*) { return -1; }

int DastDetector::delete_internal() { return implementation ? implementation->clean() : 0; }

int DastDetector::clean() { return delete_internal(); }

VInt DastDetector::save(ZodFile* file) const {
  file->put_magic("DTCT1");
  file->put_string(detectorName);
  file->put_int(numFields);
  file->put_int(detectorOptions);
  file->put_int(detectorFeatures);
  file->put_mask(reevalMask);
  file->put_mask(fieldFlag);
  file->put_string(extraFile);
  for (int i = 0; i < numFields; ++i) {
    const FieldSlot& s = fieldSlots[i];
    file->put_int(s.fieldIndex);
    file->put_string(s.fieldName);
    file->put_string(s.path);
    file->put_string(s.prefix);
    file->put_string(s.suffix);
    file->put_int(s.initials);
  }
  file->put_int(numPattern);
  for (int i = 0; i < numPattern; ++i) {
    file->put_string(patternNames[i]);
    file->put_int(patternIndexes[i]);
  }
  return 1;
}

VInt DastDetector::read(ZodFile* file) {
  reset();
  if (file->get_magic("DTCT1") != 0)
    return zod_error("dast_detector", __LINE__, "file->get_magic(\"DTCT1\")", -1, 0, -1);
  detectorName = file->get_string(&memAt);
  int n = file->get_int();
  detectorOptions = file->get_int();
  detectorFeatures = file->get_int();
  reevalMask = file->get_mask();
  Mask stored_flag = file->get_mask();
  extraFile = file->get_string(&memAt);
  if (file->has_failed() || n < 0 || n > MAX_FIELDS)
    return zod_error("dast_detector", __LINE__, "numFields", n, 0, -1);
  numFields = n;
  fieldSlots = n ? (FieldSlot*)memAt.calloc(sizeof(FieldSlot) * n) : nullptr;
  for (int i = 0; i < n && !file->has_failed(); ++i) {
    FieldSlot& s = fieldSlots[i];
    s.fieldIndex = file->get_int();
    s.fieldName = file->get_string(&memAt);
    s.path = file->get_string(&memAt);
    s.prefix = file->get_string(&memAt);
    s.suffix = file->get_string(&memAt);
    s.initials = file->get_int();
    if (s.fieldIndex < -1 || s.fieldIndex >= MAX_FIELDS)
      return zod_error("dast_detector", __LINE__, "fieldIndex", s.fieldIndex, 0, -1);
    if (s.fieldIndex >= 0) fieldFlag |= (Mask)1 << s.fieldIndex;
  }
  int p = file->get_int();
  if (file->has_failed() || p < 0 || p > MAX_FIELDS)
    return zod_error("dast_detector", __LINE__, "numPattern", p, 0, -1);
  numPattern = p;
  patternNames = p ? (char**)memAt.calloc(sizeof(char*) * p) : nullptr;
  patternIndexes = p ? (int*)memAt.calloc(sizeof(int) * p) : nullptr;
  for (int i = 0; i < p && !file->has_failed(); ++i) {
    patternNames[i] = file->get_string(&memAt);
    patternIndexes[i] = file->get_int();
    if (patternIndexes[i] < -1 || patternIndexes[i] >= MAX_FIELDS)
      return zod_error("dast_detector", __LINE__, "patternIndexes[i]", patternIndexes[i], 0, -1);
    if (patternIndexes[i] >= 0) fieldFlag |= (Mask)1 << patternIndexes[i];
  }
  // The stored mask must be the one the fields give.
  if (file->has_failed() || stored_flag != fieldFlag)
    return zod_error("dast_detector", __LINE__, "fieldFlag", -1, 0, -1);
  return 0;
}
