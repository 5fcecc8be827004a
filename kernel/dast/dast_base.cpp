#include "kernel/dast/dast_base.h"

#include <cstdio>
#include <cstring>

#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_detector.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_instant_ext.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_filemap_mem.h"

// ---- reference counting of the recall interface ----

int DastBaseRecall::destroy() {
  int left = refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left <= 0) delete this;
  return left;
}

// ---- construction ----

namespace {

int clamp_count(int n, int max, const char* what) {
  if (n <= max) return n < 0 ? 0 : n;
  zod_error_msg("dast_base", __LINE__, what, n);
  return max;
}

}  // namespace

void DastBase::init_empty() {
  configString = configHash = nullptr;
  optionFlags = HAS_IMPLICIT_DELETE;
  isMapped = 0;
  versionString = baseName = fileName = accessDir = sessionConfig = stringEncoding = nullptr;
  primIndexFields = secIndexFields = nullptr;
  numPrimIndexFields = numSecIndexFields = 0;
  preSort = sortLevel = 0;
  numRecords = 1;
  numFields = 0;
  fieldComp = nullptr;
  numDetectors = 0;
  for (DastDetector*& d : detectorArray) d = nullptr;
  detectorFieldMask = masterIntMask = 0;
  masterInterval = nullptr;
  abstractionLevel = nullptr;
  abstractionPattern = nullptr;
  numAbstractions = numHierarchies = 0;
  fieldToAbstr = fieldToHierarchy = nullptr;
  abstrBases = nullptr;
  toBlockId = 0;
  countState = nullptr;
  mapMem = nullptr;
  instBaseExt = nullptr;
  snapMan = SnapshotMan();
  instExtEnabled = instDelOnly = false;
  instUnpublished = 0;
}

void DastBase::make_fields(int num_fields, const char* const* field_names) {
  numFields = num_fields;
  if (num_fields == 0) return;
  fieldComp = (DastBaseField**)memAt.calloc(sizeof(DastBaseField*) * num_fields);
  fieldToAbstr = (int*)memAt.alloc(sizeof(int) * num_fields);
  fieldToHierarchy = (int*)memAt.calloc(sizeof(int) * num_fields);
  for (int i = 0; i < num_fields; ++i) {
    fieldComp[i] = new DastBaseField();
    if (field_names && field_names[i]) fieldComp[i]->set_name(field_names[i]);
    fieldToAbstr[i] = -1;
  }
}

DastBase::DastBase() { init_empty(); }

DastBase::DastBase(int num_fields, const char* const* field_names, const char* session,
                   const char* filename, const char* access_dir, const char* enc, int presort,
                   int srt, const char* version, int num_abstr, int num_hierarchies) {
  init_empty();
  make_fields(clamp_count(num_fields, DAST_MAX_FIELDS, "num_fields <= 64"), field_names);
  if (session && session[0]) sessionConfig = memAt.attach(session);
  fileName = memAt.attach(filename);
  accessDir = memAt.attach(access_dir);
  stringEncoding = memAt.attach(enc);
  versionString = memAt.attach(version);
  preSort = presort;
  sortLevel = srt;
  num_abstr = clamp_count(num_abstr, DAST_MAX_ABSTRACTIONS, "num_abstr <= 64");
  if (num_abstr > 0) {
    abstractionLevel = (DastInterval**)memAt.calloc(sizeof(DastInterval*) * num_abstr);
    abstractionPattern = (Mask*)memAt.calloc(sizeof(Mask) * num_abstr);
    for (int i = 0; i < num_abstr; ++i) abstractionLevel[i] = new DastInterval();
    numAbstractions = num_abstr;
  }
  numHierarchies = num_hierarchies;
}

DastBase::DastBase(const DastBase* orig) {
  init_empty();
  fileName = memAt.attach(orig->fileName);
  accessDir = memAt.attach(orig->accessDir);
  sessionConfig = memAt.attach(orig->sessionConfig);
  stringEncoding = memAt.attach(orig->stringEncoding);
  versionString = memAt.attach(orig->versionString);
  baseName = memAt.attach(orig->baseName);
  configString = memAt.attach(orig->configString);
  configHash = memAt.attach(orig->configHash);
  numRecords = orig->numRecords;
  numFields = orig->numFields;
  preSort = orig->preSort;
  sortLevel = orig->sortLevel;
  toBlockId = orig->toBlockId;
  optionFlags = orig->optionFlags;
  isMapped = orig->isMapped;
  numDetectors = orig->numDetectors;
  if (numFields > 0) fieldComp = (DastBaseField**)memAt.calloc(sizeof(DastBaseField*) * numFields);
}

DastBase::~DastBase() {
  clean();
  drop_fields_and_detectors();
}

void DastBase::drop_fields_and_detectors() {
  for (int i = 0; i < numFields && fieldComp; ++i) {
    delete fieldComp[i];
    fieldComp[i] = nullptr;
  }
  for (int i = 0; i < DAST_MAX_DETECTORS; ++i) {
    delete detectorArray[i];
    detectorArray[i] = nullptr;
  }
  numDetectors = 0;
}

// ---- storage type ----

int DastBase::gen_storage_type(const char* option_string, const char** explain) {
  static const char* const kIncomplete = "incomplete storage type, must have 4 values";
  *explain = nullptr;
  if (option_string == nullptr) {
    *explain = kIncomplete;
    return -1;
  }
  ZodAttach at;
  char* text = at.attach(option_string);
  for (char* p = text; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = (char)(*p - 'a' + 'A');
  const char* value[4];
  int n = 0;
  for (char* p = text; n < 4;) {
    value[n++] = p;
    char* bar = strchr(p, '|');
    if (bar == nullptr) break;
    *bar = 0;
    p = bar + 1;
  }
  if (n < 4) {
    *explain = kIncomplete;
    return -1;
  }
  int type = 0;
  bool advanced = false;
  if (strcmp(value[0], "BASIC") == 0) {
    type |= FIELD_BASIC;
  } else if (strcmp(value[0], "ADVANCED") == 0) {
    type |= FIELD_ADVANCED;
    advanced = true;
  } else {
    *explain = "unknown option for feature set setting!";
    return -1;
  }
  if (strcmp(value[1], "OPTIMIZED") == 0) {
    type |= FIELD_OPTIMIZED | FIELD_ABSTRACTION;
  } else if (strcmp(value[1], "CHANGING") != 0) {
    *explain = "unknown option for interval setting!";
    return -1;
  }
  bool full = strcmp(value[2], "FULL") == 0;
  bool partial = strcmp(value[2], "PARTIAL") == 0;
  if (full || partial) {
    type |= FIELD_INDEXED | FIELD_STRINGS_FILE;
    if (partial && advanced) type |= FIELD_PARTIAL;
  } else if (strcmp(value[2], "NONE") != 0) {
    *explain = "unknown option for index setting!";
    return -1;
  }
  if (strcmp(value[3], "ORIGINAL") == 0) {
    type |= FIELD_ORIGINAL;
  } else if (strcmp(value[3], "NUMERIC") == 0) {
    type |= FIELD_NUMERIC;
  } else if (strcmp(value[3], "NOT_AT_ALL") == 0) {
    type |= FIELD_NO_STRINGS;
  } else if (strcmp(value[3], "INDEXED") == 0) {
    // Without an index of its own to hold them, the original strings stay.
    type |= full || (partial && !advanced) ? FIELD_IN_INDEX : FIELD_ORIGINAL;
  } else {
    *explain = "unknown option for string storage setting!";
    return -1;
  }
  return type;
}

// ---- lifecycle ----

void DastBase::drop_abstractions() {
  if (abstrBases) {
    abstrBases->for_each([](VInt, DastBase* view) {
      if (view) view->destroy();
      return 0;
    });
    abstrBases->remove();
    delete abstrBases;
    abstrBases = nullptr;
  }
  for (int i = 0; i < numAbstractions && abstractionLevel; ++i) delete abstractionLevel[i];
  numAbstractions = 0;
  abstractionLevel = nullptr;
  abstractionPattern = nullptr;
}

int DastBase::clean() {
  // The snapshot cache is cleaned through the parts, so it goes first.
  drop_instant_extension();
  for (int i = 0; i < numFields && fieldComp; ++i)
    if (fieldComp[i]) fieldComp[i]->clean();
  for (int i = 0; i < numDetectors; ++i)
    if (detectorArray[i]) detectorArray[i]->clean();
  numRecords = 1;
  drop_abstractions();
  fileName = accessDir = nullptr;
  countState = nullptr;
  if (masterInterval) masterInterval->unref();
  masterInterval = nullptr;
  detectorFieldMask = masterIntMask = 0;
  return 0;
}

// ---- accessors ----

Mask DastBase::get_all_abstraction() const {
  Mask m = 0;
  for (int i = 0; i < numFields; ++i)
    if (fieldComp[i] && (fieldComp[i]->fieldType & FIELD_ABSTRACTION)) m |= (Mask)1 << i;
  return m;
}

Large DastBase::get_num_records() const {
  if (instExtEnabled && instBaseExt) return instBaseExt->get_max_record_id() + 1;
  return numRecords;
}

int DastBase::is_utf() const {
  return stringEncoding && strcmp(stringEncoding, "utf-8") == 0 ? 1 : 0;
}

int DastBase::get_record_ranges(int num_parts, Large* part_offsets) const {
  if (num_parts <= 0 || part_offsets == nullptr) return 0;
  VUint records = get_num_records();
  for (int i = 0; i < num_parts; ++i) part_offsets[i] = (Large)((VUint)i * records / (VUint)num_parts);
  part_offsets[num_parts] = (Large)records;
  return num_parts;
}

Mask DastBase::get_detector_mask(int i) const {
  if (i < 0 || i >= numDetectors || detectorArray[i] == nullptr) return 0;
  return detectorArray[i]->fieldFlag;
}

int DastBase::get_field_index(const char* name) const {
  if (name == nullptr) return -1;
  for (int i = 0; i < numFields; ++i)
    if (fieldComp[i] && fieldComp[i]->fieldName && strcmp(fieldComp[i]->fieldName, name) == 0)
      return i;
  return -1;
}

VInt DastBase::get_field_num_unique(int i) const {
  DastBaseField* f = get_base_field(i);
  return f ? (VInt)f->get_all_base_ids() : -1;
}

int DastBase::get_field_type(int i) const {
  if (i < 0) return FIELD_NO_STRINGS;
  if (i >= numFields || fieldComp[i] == nullptr) return -1;
  return fieldComp[i]->fieldType;
}

Mask DastBase::get_abstraction(int i) const {
  if (i < 0 || i >= numAbstractions || abstractionPattern == nullptr) return 0;
  return abstractionPattern[i];
}

DastBaseFieldRecall* DastBase::get_field(int i) const { return get_base_field(i); }

DastBaseField* DastBase::get_base_field(int i) const {
  if (i < 0 || i >= numFields || fieldComp == nullptr) return nullptr;
  return fieldComp[i];
}

DastInfoMap* DastBase::get_info_map(int i) const {
  DastBaseField* f = get_base_field(i);
  return f ? f->infoMap : nullptr;
}

const char* DastBase::get_field_name(int i) const {
  DastBaseField* f = get_base_field(i);
  return f ? f->fieldName : nullptr;
}

DastBaseMethod* DastBase::get_method(int i) const {
  DastBaseField* f = get_base_field(i);
  return f ? f->baseMethod : nullptr;
}

DastDetector* DastBase::get_detector(int i) const {
  if (i < 0 || i >= numDetectors) return nullptr;
  return detectorArray[i];
}

int DastBase::get_detector_index(const char* name) const {
  if (name == nullptr) return -1;
  for (int i = 0; i < numDetectors; ++i)
    if (detectorArray[i] && detectorArray[i]->detectorName &&
        strcmp(detectorArray[i]->detectorName, name) == 0)
      return i;
  return -1;
}

const char* DastBase::get_field_string(int i, Large base_id, ZodAttach* at) const {
  DastBaseField* f = get_base_field(i);
  return f ? f->get_string_by_baseid(base_id, at) : nullptr;
}

char* DastBase::get_field_tera_name(int i, ZodAttach* at) const {
  DastBaseField* f = get_base_field(i);
  if (f == nullptr || at == nullptr) return nullptr;
  if (!(f->fieldType & FIELD_STRINGS_FILE)) return at->attach("");
  return f->get_tera_name(accessDir, at);
}

char* DastBase::get_detector_bin_name(int i, ZodAttach* at) const {
  DastDetector* d = get_detector(i);
  if (d == nullptr || at == nullptr || !dast_path_component_ok(d->detectorName)) return nullptr;
  ZodAttach tmp;
  char* path = ZodFile::join_path(accessDir, d->detectorName, &tmp);
  return ZodFile::join_ext(path, "det.bin", at);
}

int DastBase::compare_collation(int i, const char* s1, const char* s2) const {
  DastBaseField* f = get_base_field(i);
  return f ? f->compare_collation(s1 ? s1 : "", s2 ? s2 : "", 0) : 0;
}

int DastBase::get_latelink_field(int i) const {
  DastBaseField* f = get_base_field(i);
  if (f == nullptr) return -1;
  return (f->fieldType & FIELD_LATELINK) ? 1 : 0;
}
