#include "kernel/dast/dast_detector.h"

#include <cstring>
#include <string>

#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_build_dir.h"
#include "kernel/dast/dast_detector_ext.h"
#include "kernel/dast/dast_detector_reader.h"
#include "kernel/dast/dast_method.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_rand.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_token_word.h"
#include "kernel/tera/tera_word.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"

namespace {

DastInstantDetectExtMaker* detect_ext_maker = nullptr;

int fail(int line, const char* statement, int code, int ret) {
  return zod_error("dast_detector.cpp", line, statement, code, 0, ret);
}

// First position in [lo, n) whose id is >= value.
int lower_bound(const Large* ids, int lo, int n, Large value) {
  int hi = n;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (ids[mid] < value)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

}  // namespace

DastInstantDetectExtMaker* DastInstantDetectExt::set_maker(DastInstantDetectExtMaker* maker) {
  DastInstantDetectExtMaker* old = detect_ext_maker;
  detect_ext_maker = maker;
  return old;
}

DastInstantDetectExtMaker* DastInstantDetectExt::get_maker() { return detect_ext_maker; }

// ---- construction and configuration ----

DastDetector::DastDetector()
    : fieldFlag(0),
      reevalFlag(0),
      detectorName(nullptr),
      extraFile(nullptr),
      detectorFields(nullptr),
      intDetector(nullptr),
      numFields(0),
      specialReader(nullptr),
      detectorOptions(0),
      instExt(nullptr),
      instExtEnabled(false),
      detectorFeatures(0) {}

DastDetector::DastDetector(const char* name, int num_fields, Mask reeval_mask,
                           const char* extra_file, int no_field_data)
    : DastDetector() {
  detectorName = memAt.attach(name);
  extraFile = memAt.attach(extra_file);
  reevalFlag = reeval_mask;
  if (no_field_data) detectorOptions |= NO_FIELD_DATA;
  if (extra_file != nullptr) detectorFeatures |= EXTRA_FILE;
  if (num_fields > 0 && num_fields <= MAX_FIELDS) {
    numFields = num_fields;
    detectorFields = (DetectorField*)memAt.calloc(sizeof(DetectorField) * numFields);
    for (int i = 0; i < numFields; ++i) detectorFields[i].baseFieldId = -1;
  }
}

DastDetector::~DastDetector() { clean(); }

int DastDetector::assign_field(int index, int base_field_id, const char* field_name,
                               const char* tera_name, const char* prefix, const char* suffix,
                               int initials) {
  if (index < 0 || index >= numFields || base_field_id < -1 || base_field_id >= MAX_FIELDS)
    return -1;
  DetectorField& f = detectorFields[index];
  f.baseFieldId = base_field_id;
  f.optionFlags = initials ? DetectorField::USE_INITIALS : 0;
  f.idOffset = 0;
  f.fieldName = memAt.attach(field_name);
  f.teraName = memAt.attach(tera_name);
  f.preFix = memAt.attach(prefix);
  f.sufFix = memAt.attach(suffix);
  if (base_field_id >= 0) fieldFlag |= (Mask)1 << base_field_id;
  return 0;
}

int DastDetector::assign_pattern(const char* const* fields, const int* bfield_ids,
                                 int num_fields) {
  if (num_fields < 0 || num_fields > numFields || (num_fields > 0 && (!fields || !bfield_ids)))
    return -1;
  for (int i = 0; i < num_fields; ++i) {
    int id = bfield_ids[i] >= 0 && bfield_ids[i] < MAX_FIELDS ? bfield_ids[i] : -1;
    assign_field(i, id, fields[i], nullptr, nullptr, nullptr, 0);
    detectorFields[i].idOffset = (Large)i;
  }
  return 0;
}

int DastDetector::configure(DastDetectorInterface* det) {
  if (det != intDetector) delete intDetector;
  intDetector = det;
  detectorFeatures |= INT_DETECTOR;
  return 0;
}

int DastDetector::configure_method(DastDetectorInterface* method) {
  configure(method);
  detectorOptions |= IS_INDEX;
  return 0;
}

int DastDetector::configure_pattern(DastDetectorInterface* det) {
  configure(det);
  detectorOptions &= ~IS_INDEX;
  return 0;
}

int DastDetector::reconfigure(DastDetector* other) {
  if (other == nullptr) return -2;
  detectorOptions = other->detectorOptions;
  if (intDetector == nullptr || other->intDetector == nullptr) return 0;
  if (intDetector->magic() != other->intDetector->magic()) return -1;
  return intDetector->reconfigure(other->intDetector);
}

void DastDetector::set_special_reader(TeraReader* reader) {
  if (reader != specialReader) delete specialReader;
  specialReader = reader;
}

// ---- building ----

int DastDetector::make(const char* tmp_file_stem, ZodReporter* rep, const char* base_dir) {
  if (intDetector == nullptr) return -1;
  TeraRandScope draws;  // the same detector whatever was built before or beside it
  TeraReader* reader = specialReader;
  specialReader = nullptr;
  DetectorReader* own = nullptr;
  if (reader == nullptr) {
    bool no_data = detectorOptions & NO_FIELD_DATA;
    own = new DetectorReader(no_data ? 0 : numFields, no_data ? nullptr : detectorFields,
                             extraFile, rep, base_dir);
    reader = own;
    if (own->has_failed()) {
      delete own;
      return fail(__LINE__, "reader = new DetectorReader(...)", -1, -1);
    }
  }
  // Temporary files of the build get a private directory of their own
  // instead of a name anyone could guess beside the base.
  DastBuildDir tmp_dir;
  ZodAttach at;
  const char* stem = nullptr;
  if (tmp_file_stem != nullptr) {
    if (tmp_dir.create(tmp_file_stem) < 0) {
      delete reader;
      return fail(__LINE__, "tmp_dir.create(tmp_file_stem)", -1, -1);
    }
    std::string leaf = std::string(ZodFile::get_filename(tmp_file_stem)) + "." +
                       (detectorName ? detectorName : "") + ".det.tmp";
    stem = tmp_dir.path(leaf.c_str(), &at);
    if (stem == nullptr) stem = tmp_dir.path("detector.det.tmp", &at);
  }
  int rc;
  try {
    rc = intDetector->make(reader, 0, rep, stem);
  } catch (const ZodException&) {
    rc = -1;
  }
  bool refused = own != nullptr && own->has_failed();
  delete reader;
  if (refused) return fail(__LINE__, "reader->open_next()", -1, -1);
  if (rc < 0) return fail(__LINE__, "intDetector->make(reader, 0, rep, stem)", rc, rc);
  return rc;
}

int DastDetector::delete_internal() {
  detectorFeatures &= ~INT_DETECTOR;
  if (intDetector == nullptr) return 0;
  delete intDetector;
  intDetector = nullptr;
  return 1;
}

int DastDetector::clean() {
  detectorFeatures = 0;
  for (int i = 0; i < numFields; ++i) {
    DetectorField& f = detectorFields[i];
    f.fieldName = f.teraName = f.preFix = f.sufFix = nullptr;
  }
  detectorFields = nullptr;
  numFields = 0;
  detectorName = extraFile = nullptr;
  fieldFlag = reevalFlag = 0;
  detectorOptions = 0;
  if (intDetector != nullptr) {
    intDetector->clean();
    delete intDetector;
    intDetector = nullptr;
  }
  delete specialReader;
  specialReader = nullptr;
  delete instExt;
  instExt = nullptr;
  instExtEnabled = false;
  memAt.release();
  return 0;
}

// ---- detection ----

TeraScanGraph* DastDetector::lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) {
  if (intDetector == nullptr) return nullptr;
  ZodTimeSection section("DETECTOR_DETECT");
  return intDetector->lookup(query, mode, rep);
}

bool DastDetector::is_parallelizable() const {
  return intDetector == nullptr || intDetector->is_parallelizable();
}

const TeraMap* DastDetector::get_map() const {
  return intDetector ? intDetector->get_map() : nullptr;
}

// ---- the id space ----

bool DastDetector::instant_in_force() const { return instExtEnabled && instExt != nullptr; }

Large DastDetector::get_num_extra_infos() const {
  return numFields > 0 ? detectorFields[0].idOffset : 0;
}

int DastDetector::get_extra_origin(Large info) const {
  Large k = info / 256;
  if (k < 1 || k > (Large)numFields) return -1;
  return detectorFields[k - 1].baseFieldId;
}

int DastDetector::get_end_position(const Large* infos, int num_infos, int field) const {
  if (field < 0 || field >= numFields || num_infos < 0 || (num_infos > 0 && infos == nullptr))
    return -1;
  if (field + 1 < numFields)
    return lower_bound(infos, 0, num_infos, detectorFields[field + 1].idOffset);
  if (instant_in_force()) {
    int pos = instExt->get_first_instant_info_pos(infos, num_infos);
    if (pos >= 0) return pos;
  }
  return num_infos;
}

int DastDetector::get_info_list(Large** new_list, int field, int num_infos, const Large* infos,
                                ZodAttach* at) const {
  if (new_list == nullptr || at == nullptr || field < 0 || field >= numFields ||
      num_infos < 0 || (num_infos > 0 && infos == nullptr))
    return -1;
  *new_list = nullptr;
  Large o = detectorFields[field].idOffset;
  int start = lower_bound(infos, 0, num_infos, o);
  int count = 0;
  Large* own = nullptr;
  if (start < num_infos) {
    int end = get_end_position(infos, num_infos, field);
    if (end > start) {
      own = (Large*)at->alloc(sizeof(Large) * (size_t)(end - start));
      for (int i = start; i < end; ++i) own[count++] = infos[i] - o;
    }
  }
  if (instant_in_force()) {
    Large* inst = nullptr;
    int n = instExt->get_inst_info_list(&inst, infos, num_infos, field, at);
    if (n > 0 && inst != nullptr) {
      if (count == 0) {
        *new_list = inst;
        return n;
      }
      Large* both = (Large*)at->alloc(sizeof(Large) * (size_t)(count + n));
      memcpy(both, own, sizeof(Large) * (size_t)count);
      memcpy(both + count, inst, sizeof(Large) * (size_t)n);
      *new_list = both;
      return count + n;
    }
  }
  *new_list = own;
  return count;
}

int DastDetector::info_to_field(Large info) const {
  if (instant_in_force() && info >= instExt->get_first_detect_id()) {
    int f = instExt->get_field_id(info);
    return f >= 0 && f < numFields ? f : -1;
  }
  int field = 0;
  for (int k = 0; k < numFields; ++k)
    if (detectorFields[k].idOffset <= info) field = k;
  return field;
}

Large DastDetector::get_base_id(int field, Large info) const {
  if (instant_in_force() && info >= instExt->get_first_detect_id())
    return instExt->get_base_id(info);
  if (field < 0 || field >= numFields || info < detectorFields[field].idOffset)
    return 0xFFFFFFFFu;
  return info - detectorFields[field].idOffset;
}

// ---- query infixes ----

char* DastDetector::get_rep_infix(const char* query_rep, int field, ZodAttach* at) const {
  if (field < 0 || field >= numFields || intDetector == nullptr) return nullptr;
  const DetectorField& f = detectorFields[field];
  return extract_query_infix(query_rep, f.preFix, f.sufFix, intDetector->get_map(), at);
}

char* DastDetector::extract_query_infix(const char* query, const char* det_prefix,
                                        const char* det_suffix, const TeraMap* tera_map,
                                        ZodAttach* at) {
  bool has_prefix = det_prefix && det_prefix[0];
  bool has_suffix = det_suffix && det_suffix[0];
  if (query == nullptr || tera_map == nullptr || at == nullptr || (!has_prefix && !has_suffix))
    return nullptr;
  ZodAttach local;
  char* norm = tera_map->normalize(query, false, &local);
  if (norm == nullptr) return nullptr;
  int n = tera_map->tok_len(norm, false);
  int p = has_prefix ? tera_map->tok_len(tera_map->normalize(det_prefix, false, &local), false) : 0;
  int s = has_suffix ? tera_map->tok_len(tera_map->normalize(det_suffix, false, &local), false) : 0;
  if (n < 0 || p < 0 || s < 0 || p > n - s) return nullptr;
  char *before = nullptr, *infix = nullptr, *after = nullptr;
  if (tera_map->cut(norm, p, n - s, &local, &before, &infix, &after, false) < 0 || !infix)
    return nullptr;
  TeraWord word(infix, tera_map, false);
  TeraWordResult where;
  if (word.localize(query, TeraTokenWord::DELETE_PREFIX | TeraTokenWord::DELETE_SUFFIX, &where) < 0)
    return nullptr;
  char *head = nullptr, *piece = nullptr, *tail = nullptr;
  if (word.cut(query, where.deletePrefix, where.deleteSuffix, 0, &local, &head, &piece, &tail) < 0 ||
      piece == nullptr)
    return nullptr;
  return at->attach(piece);
}

// ---- initials ----

Mask DastDetector::needs_initial_cands(const TeraScanGraph* graph, Mask search_fields,
                                       Mask* initial_fields) const {
  if (graph == nullptr) return 0;
  Mask detector_bits = 0;
  for (int k = 0; k < numFields; ++k) {
    const DetectorField& f = detectorFields[k];
    if (!(f.optionFlags & DetectorField::USE_INITIALS) || f.baseFieldId < 0) continue;
    Mask bit = (Mask)1 << f.baseFieldId;
    if (!(search_fields & bit)) continue;
    if (initial_fields) *initial_fields |= bit;
    detector_bits |= (Mask)1 << k;
  }
  return detector_bits;
}

Mask DastDetector::get_initials_fields() const {
  Mask m = 0;
  for (int k = 0; k < numFields; ++k)
    if ((detectorFields[k].optionFlags & DetectorField::USE_INITIALS) &&
        detectorFields[k].baseFieldId >= 0)
      m |= (Mask)1 << detectorFields[k].baseFieldId;
  return m;
}

// ---- instant updates ----

VInt DastDetector::add_instant_item(const DastBaseField* base_field, Large base_id,
                                    const char* entry_str, ZodReporter* rep) {
  const char* name = base_field ? base_field->get_name() : nullptr;
  if (name == nullptr) return -1;
  int k = -1;
  for (int i = 0; i < numFields && k < 0; ++i)
    if (detectorFields[i].fieldName && strcmp(detectorFields[i].fieldName, name) == 0) k = i;
  if (k < 0 || detectorFields[k].baseFieldId < 0 || instExt == nullptr) return -1;
  Large detect_id = instExt->add_hit(base_id, k);
  // An exhausted map counts no entry: the inner detector must not get one.
  if (detect_id == 0xFFFFFFFFu) return fail(__LINE__, "instExt->add_hit(base_id, k)", -1, -1);
  if (intDetector == nullptr) return (VInt)detect_id;
  return (VInt)intDetector->add_instant_item(detect_id, entry_str, rep);
}

int DastDetector::instant_extend(ZodFileMapMem* mem, Large first_base_id, Large) {
  DastInstantDetectExtMaker* maker = DastInstantDetectExt::get_maker();
  if (maker == nullptr) return fail(__LINE__, "DastInstantDetectExt::get_maker()", -1, -1);
  DastInstantDetectExt* ext = maker(mem, first_base_id);
  if (ext == nullptr) return fail(__LINE__, "maker(mem, first_base_id)", -1, -1);
  delete instExt;
  instExt = ext;
  if (intDetector != nullptr &&
      intDetector->instant_extend(mem, first_base_id == 0xFFFFFFFFu ? 0 : first_base_id, 0) < 0)
    return fail(__LINE__, "intDetector->instant_extend(mem, first_base_id, 0)", -1, -1);
  return 0;
}

int DastDetector::instant_ext_create() {
  if (instExt != nullptr && instExt->create() < 0) return fail(__LINE__, "instExt->create()", -1, -1);
  if (intDetector != nullptr && intDetector->instant_ext_create() < 0)
    return fail(__LINE__, "intDetector->instant_ext_create()", -1, -1);
  return 0;
}

int DastDetector::instant_ext_load() {
  if (instExt != nullptr && instExt->load() < 0) return fail(__LINE__, "instExt->load()", -1, -1);
  if (intDetector != nullptr && intDetector->instant_ext_load() < 0)
    return fail(__LINE__, "intDetector->instant_ext_load()", -1, -1);
  return 0;
}

int DastDetector::set_instant_enabled(bool value) {
  if (value && instExt == nullptr) {
    ZodReporter::use_default()->ev_wprintf("Detector has no instant extension.\n");
    return -1;
  }
  instExtEnabled = value;
  if (intDetector != nullptr) {
    int rc = intDetector->set_instant_enabled(value);
    if (rc < 0) return fail(__LINE__, "intDetector->set_instant_enabled(value)", rc, -1);
  }
  return 0;
}

int DastDetector::snapshot_len() const {
  return (instExt ? instExt->snapshot_len() : 0) + (intDetector ? intDetector->snapshot_len() : 0);
}

int DastDetector::create_snapshot(SnapshotIter* iter) const {
  return (instExt ? instExt->create_snapshot(iter) : 0) +
         (intDetector ? intDetector->create_snapshot(iter) : 0);
}

int DastDetector::activate_snapshot(SnapshotIter* iter) {
  return (instExt ? instExt->activate_snapshot(iter) : 0) +
         (intDetector ? intDetector->activate_snapshot(iter) : 0);
}

int DastDetector::release_snapshot() {
  if (instExt != nullptr && instExt->release_snapshot() < 0)
    return fail(__LINE__, "instExt->release_snapshot()", -1, -1);
  if (intDetector != nullptr && intDetector->release_snapshot() < 0)
    return fail(__LINE__, "intDetector->release_snapshot()", -1, -1);
  return 0;
}

int DastDetector::clean_snapshot(SnapshotIter* iter) {
  return (instExt ? instExt->clean_snapshot(iter) : 0) +
         (intDetector ? intDetector->clean_snapshot(iter) : 0);
}

int DastDetector::set_from_limit(Large) { return 0; }

// ---- the section "DTCT1" ----

VInt DastDetector::save(ZodFile* file) const {
  ZodTimeSection section("SAVE_DETECTOR");
  file->put_magic("DTCT1");
  file->put_int(detectorFeatures);
  file->put_string(detectorName);
  file->put_mask(fieldFlag);
  file->put_mask(reevalFlag);
  file->put_int(detectorOptions);
  file->put_int(numFields);
  for (int i = 0; i < numFields; ++i) {
    const DetectorField& f = detectorFields[i];
    file->put_int(f.baseFieldId);
    file->put_int(f.optionFlags);
    file->put_int(f.idOffset);
    file->put_string(f.fieldName);
    file->put_string(f.teraName);
    file->put_string(f.preFix);
    file->put_string(f.sufFix);
  }
  if (detectorFeatures & INT_DETECTOR) {
    if (intDetector == nullptr) return fail(__LINE__, "intDetector", -1, -1);
    file->put_int(intDetector->magic());
    VInt rc = intDetector->save(file);
    if (rc < 0) return fail(__LINE__, "intDetector->save(file)", (int)rc, -1);
  }
  if (detectorFeatures & EXTRA_FILE) file->put_string(extraFile);
  return 0;
}

int DastDetector::read_fields(ZodFile* file, int n) {
  detectorFields = n ? (DetectorField*)memAt.calloc(sizeof(DetectorField) * n) : nullptr;
  numFields = n;
  Mask fields = 0;
  Large previous = 0;
  for (int i = 0; i < n; ++i) {
    DetectorField& f = detectorFields[i];
    f.baseFieldId = file->get_int();
    f.optionFlags = file->get_int();
    f.idOffset = file->get_large();
    f.fieldName = file->get_string(&memAt);
    f.teraName = file->get_string(&memAt);
    f.preFix = file->get_string(&memAt);
    f.sufFix = file->get_string(&memAt);
    if (file->has_failed()) return fail(__LINE__, "file->get_string(&memAt)", -1, -1);
    if (f.baseFieldId < -1 || f.baseFieldId >= MAX_FIELDS)
      return fail(__LINE__, "baseFieldId", f.baseFieldId, -1);
    if (f.optionFlags & ~DetectorField::USE_INITIALS)
      return fail(__LINE__, "optionFlags", f.optionFlags, -1);
    // Offsets rise with the fields: the id space is cut by bisection.
    if (f.idOffset < previous) return fail(__LINE__, "idOffset", -1, -1);
    previous = f.idOffset;
    if (f.baseFieldId >= 0) fields |= (Mask)1 << f.baseFieldId;
  }
  if (fields != fieldFlag) return fail(__LINE__, "fieldFlag", -1, -1);
  return 0;
}

VInt DastDetector::read(ZodFile* file) {
  ZodTimeSection section("READ_DETECTOR");
  // A mapping or buffer read past its end throws: a short section is damage.
  try {
    return read_section(file);
  } catch (const ZodException&) {
    return fail(__LINE__, "read_section(file)", -1, -1);
  }
}

VInt DastDetector::read_section(ZodFile* file) {
  int compat = file->get_magic("DTCT1");
  if (compat != 0) return fail(__LINE__, "compat = file->get_magic(\"DTCT1\")", compat, -1);
  clean();
  int features = file->get_int();
  detectorName = file->get_string(&memAt);
  fieldFlag = file->get_mask();
  reevalFlag = file->get_mask();
  detectorOptions = file->get_int();
  int n = file->get_int();
  if (file->has_failed()) return fail(__LINE__, "file->get_int()", -1, -1);
  if (features & ~(INT_DETECTOR | EXTRA_FILE)) return fail(__LINE__, "features", features, -1);
  if (detectorOptions & ~(NO_FIELD_DATA | IS_INDEX))
    return fail(__LINE__, "detectorOptions", detectorOptions, -1);
  if (n < 0 || n > MAX_FIELDS) return fail(__LINE__, "numFields", n, -1);
  if (read_fields(file, n) < 0) return -1;
  if (features & INT_DETECTOR) {
    int magic = file->get_int();
    if (file->has_failed()) return fail(__LINE__, "magic = file->get_int()", -1, -1);
    intDetector = MagicConstructor<DastDetectorInterface>::produce(magic);
    if (intDetector == nullptr)
      return fail(__LINE__, "intDetector = MagicConstructor<DastDetectorInterface>::produce(magic)",
                  -1, -1);
    VInt rc = intDetector->read(file);
    if (rc < 0) {
      delete intDetector;
      intDetector = nullptr;
      return fail(__LINE__, "intDetector->read(file)", (int)rc, rc < -0x7fffffff ? -1 : (int)rc);
    }
  }
  if (features & EXTRA_FILE) {
    extraFile = file->get_string(&memAt);
    if (file->has_failed()) return fail(__LINE__, "extraFile = file->get_string(&memAt)", -1, -1);
  }
  detectorFeatures = features;
  return 0;
}
