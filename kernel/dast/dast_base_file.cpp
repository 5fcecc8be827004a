// The base's own section "BASE6" of a base file: written by `save`, read by
// `read`. A read trusts nothing in the file: every count is checked against
// the model's limits and the data before it is used, small arrays are copied
// so that a read base can still be configured, and the section must end
// exactly at the end of the file.
#include <cstring>
#include <string>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_detector.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_md5.h"
#include "kernel/zod/zod_time.h"

namespace {

constexpr const char* kSource = "dast_base";

int fail(int line, const char* expression, int code, int ret) {
  return zod_error(kSource, line, expression, code, 0, ret);
}

int clamp_code(VInt rc) { return rc < -0x7fffffff ? -0x7fffffff : (int)rc; }

Mask fields_mask(int num_fields) {
  return num_fields >= 64 ? ~(Mask)0 : (((Mask)1 << num_fields) - 1);
}

// `n` values of T copied into memory of `at`; null (and the file failed)
// when the file holds fewer.
template <class T>
T* read_copy(ZodFile* file, int n, ZodAttach* at) {
  T* stored = nullptr;
  ZodAttach tmp;
  if (file->get_arr(n, &stored, &tmp) < 0 || stored == nullptr) return nullptr;
  T* copy = (T*)at->alloc(sizeof(T) * (size_t)n);
  memcpy(copy, stored, sizeof(T) * (size_t)n);
  return copy;
}

}  // namespace

// ---- save ----

VInt DastBase::save(ZodFile* file) const {
  ZodTimeSection section("SAVE_BASE");
  file->mem_open("DastBase");
  file->mem_info("Encoding: '%s'", stringEncoding ? stringEncoding : "");
  file->mem_info("Number of records: %d", (int)numRecords);
  file->put_magic("BASE6");
  file->put_string(baseName);
  file->put_string(fileName);
  file->put_string(accessDir);
  file->put_int(optionFlags);
  file->put_int(numFields);
  file->put_mask(detectorFieldMask);
  for (int i = 0; i < numFields; ++i) {
    const DastBaseField* f = fieldComp[i];
    file->mem_open(f->fieldName ? f->fieldName : "", 1);
    file->put_int(f->fieldType);
    int rc = f->save(file);
    file->mem_close();
    if (rc < 0) return fail(__LINE__, "fieldComp[i]->save(file)", rc, -1);
  }
  file->put_int(numDetectors);
  for (int i = 0; i < numDetectors; ++i) {
    const DastDetector* d = detectorArray[i];
    file->mem_open(d->detectorName ? d->detectorName : "", 1);
    VInt rc = d->save(file);
    file->mem_close();
    if (rc < 0) return fail(__LINE__, "detectorArray[i]->save(file)", clamp_code(rc), -1);
  }
  file->put_int(numRecords);
  file->mem_point("Config");
  file->put_string(sessionConfig);
  file->put_string(stringEncoding);
  file->put_int(preSort);
  file->put_int(sortLevel);
  file->put_int(numAbstractions);
  if (numAbstractions >= 1) {
    file->put_int(numHierarchies);
    file->mem_open("Abstractions");
    for (int i = 0; i < numAbstractions; ++i) {
      std::string names;
      for (int f = 0; f < numFields; ++f) {
        if (!(abstractionPattern[i] & ((Mask)1 << f))) continue;
        if (!names.empty()) names += "&";
        names += fieldComp[f]->fieldName ? fieldComp[f]->fieldName : "";
      }
      file->mem_point(names.c_str(), 1);
      if (abstractionLevel[i]->save(file) < 0)
        return fail(__LINE__, "abstractionLevel[i]->save(file)", -1, -1);
    }
    file->mem_close();
    if (file->put_arr(numAbstractions, abstractionPattern) < 0)
      return fail(__LINE__, "file->put_arr(numAbstractions, abstractionPattern)", -1, -1);
  }
  if (numFields != 0) {
    file->put_arr(numFields, fieldToAbstr);
    file->put_arr(numFields, fieldToHierarchy);
  }
  file->put_mask(masterIntMask);
  if (masterIntMask != 0) {
    file->mem_point("Shared interval map of master sub table");
    if (masterInterval == nullptr || DastInfoMap::save_map(masterInterval, file) < 0)
      return fail(__LINE__, "DastInfoMap::save_map(masterInterval, file)", -1, -1);
  }
  file->put_int(numPrimIndexFields);
  if (numPrimIndexFields > 0) file->put_arr(numPrimIndexFields, primIndexFields);
  file->put_int(numSecIndexFields);
  if (numSecIndexFields > 0) file->put_arr(numSecIndexFields, secIndexFields);
  file->put_string(versionString);
  file->put_huge(toBlockId);
  file->mem_close();
  return 0;
}

// ---- read ----

VInt DastBase::read(ZodFile* file) {
  ZodTimeSection section("READ_BASE");
  int rc;
  try {
    rc = read_body(file);
  } catch (const ZodException&) {
    // Reading past the end of a mapping or buffer.
    rc = fail(__LINE__, "file->read(...)", -1, -1);
  }
  return rc;
}

int DastBase::read_body(ZodFile* file) {
  if (file->get_magic("BASE6") != 0) return fail(__LINE__, "compat = file->get_magic(\"BASE6\")", -1, -1);
  clean();
  isMapped = file->is_mapped() ? 1 : 0;
  configString = configHash = nullptr;
  baseName = file->get_string(&memAt);
  fileName = file->get_string(&memAt);
  accessDir = file->get_string(&memAt);
  optionFlags = file->get_int();
  int rc = read_fields(file);
  if (rc < 0) return rc;
  rc = read_detectors(file);
  if (rc < 0) return rc;
  numRecords = (Large)file->get_int();
  sessionConfig = file->get_string(&memAt);
  stringEncoding = file->get_string(&memAt);
  preSort = file->get_int();
  sortLevel = file->get_int();
  if (file->has_failed() || numRecords == 0) return -1;
  // The fields' maps came before the record count: a map claiming more
  // records than the base holds would size forward maps and expansions.
  for (int i = 0; i < numFields; ++i)
    if (!DastInfoMap::fits_records(fieldComp[i]->infoMap, numRecords))
      return fail(__LINE__, "DastInfoMap::fits_records(fieldComp[i]->infoMap, numRecords)", -1, -1);
  rc = read_abstractions(file);
  if (rc < 0) return rc;
  masterIntMask = file->get_mask();
  if (file->has_failed() || (masterIntMask & ~fields_mask(numFields)) != 0) return -1;
  if (masterIntMask != 0) {
    masterInterval = DastInfoMap::read_map(file);
    if (masterInterval == nullptr) return fail(__LINE__, "DastInfoMap::read_map(file)", -1, -1);
    if (!DastInfoMap::fits_records(masterInterval, numRecords))
      return fail(__LINE__, "DastInfoMap::fits_records(masterInterval, numRecords)", -1, -1);
    for (int i = 0; i < numFields; ++i) {
      if (!(masterIntMask & ((Mask)1 << i))) continue;
      if (fieldComp[i]->add_foreign_interval(masterInterval) < 0)
        return fail(__LINE__, "fieldComp[i]->add_foreign_interval(masterInterval)", -1, -1);
    }
  }
  rc = read_index_fields(file);
  if (rc < 0) return rc;
  versionString = file->get_string(&memAt);
  if (versionString == nullptr) versionString = memAt.attach("");
  toBlockId = (Huge)file->get_huge();
  if (file->has_failed() || !file->is_fully_read()) return -1;
  configString = config_string(&memAt);
  configHash = MD5_from_string(configString, &memAt);
  return 0;
}

int DastBase::read_fields(ZodFile* file) {
  int n = file->get_int();
  if (file->has_failed() || n < 0 || n > DAST_MAX_FIELDS) return -1;
  if (numFields == 0 && fieldComp == nullptr)
    make_fields(n, nullptr);
  else if (n != numFields)
    return -1;
  detectorFieldMask = file->get_mask();
  for (int i = 0; i < numFields; ++i) {
    DastBaseField* f = fieldComp[i];
    int stored = file->get_int();
    if (file->has_failed()) return -1;
    if (f->fieldType != 0 && (stored & FIELD_CONFIG_MASK) != (f->fieldType & FIELD_CONFIG_MASK))
      return -1;
    int frc = f->read(file);
    if (frc < 0) return fail(__LINE__, "fieldComp[i]->read(file)", frc, frc);
    // The section repeats the type word written before it.
    if (f->fieldType != stored) return -1;
  }
  return 0;
}

int DastBase::read_detectors(ZodFile* file) {
  int n = file->get_int();
  if (file->has_failed() || n < 0 || n > DAST_MAX_DETECTORS) return -1;
  if (numDetectors == 0) {
    for (int i = 0; i < n; ++i) detectorArray[i] = new DastDetector();
    numDetectors = n;
  } else if (n != numDetectors) {
    return -1;
  }
  Mask all = 0;
  for (int i = 0; i < numDetectors; ++i) {
    VInt rc = detectorArray[i]->read(file);
    if (rc < 0) return fail(__LINE__, "detectorArray[i]->read(file)", clamp_code(rc), clamp_code(rc));
    all |= detectorArray[i]->fieldFlag;
  }
  // Detectors name fields of this base, and the stored mask is theirs.
  if ((all & ~fields_mask(numFields)) != 0 || all != detectorFieldMask) return -1;
  return 0;
}

int DastBase::read_abstractions(ZodFile* file) {
  int n = file->get_int();
  if (file->has_failed() || n < 0 || n > DAST_MAX_ABSTRACTIONS) return -1;
  if (n >= 1) {
    numHierarchies = file->get_int();
    abstractionLevel = (DastInterval**)memAt.calloc(sizeof(DastInterval*) * n);
    numAbstractions = n;
    for (int i = 0; i < n; ++i) {
      abstractionLevel[i] = new DastInterval();
      if (abstractionLevel[i]->read(file) < 0)
        return fail(__LINE__, "abstractionLevel[i]->read(file)", -1, -1);
      if (abstractionLevel[i]->get_num_records() > numRecords) return -1;
    }
    abstractionPattern = read_copy<Mask>(file, n, &memAt);
    if (abstractionPattern == nullptr) return -1;
    for (int i = 0; i < n; ++i)
      if ((abstractionPattern[i] & ~fields_mask(numFields)) != 0) return -1;
  }
  if (numFields > 0) {
    int* to_abstr = read_copy<int>(file, numFields, &memAt);
    int* to_hier = read_copy<int>(file, numFields, &memAt);
    if (to_abstr == nullptr || to_hier == nullptr) return -1;
    for (int i = 0; i < numFields; ++i)
      if (to_abstr[i] < -1 || to_abstr[i] >= numAbstractions || to_hier[i] < 0) return -1;
    fieldToAbstr = to_abstr;
    fieldToHierarchy = to_hier;
  }
  return 0;
}

int DastBase::read_index_fields(ZodFile* file) {
  int counts[2];
  int* lists[2] = {nullptr, nullptr};
  for (int k = 0; k < 2; ++k) {
    counts[k] = file->get_int();
    if (file->has_failed() || counts[k] < 0 || counts[k] > numFields) return -1;
    if (counts[k] == 0) continue;
    lists[k] = read_copy<int>(file, counts[k], &memAt);
    if (lists[k] == nullptr) return -1;
    for (int j = 0; j < counts[k]; ++j)
      if (lists[k][j] < 0 || lists[k][j] >= numFields) return -1;
  }
  // Secondary ID fields only stand beside primary ones.
  if (counts[0] == 0 && counts[1] > 0) return -1;
  primIndexFields = lists[0];
  numPrimIndexFields = counts[0];
  secIndexFields = lists[1];
  numSecIndexFields = counts[1];
  return 0;
}
