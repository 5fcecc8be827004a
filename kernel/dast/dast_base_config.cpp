// Configuration of a record base: storage types, methods, detectors,
// abstractions, ID fields, and the two text renderings of a base.
#include <cstring>
#include <string>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_detector.h"
#include "kernel/dast/dast_method.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_report.h"

namespace {

// The alias-file reader of a name; null for a null or empty name.
TeraAliasReader* alias_file_reader(const char* name) {
  if (name == nullptr || name[0] == 0) return nullptr;
  return new TeraAliasFileReader(name);
}

}  // namespace

int DastBase::assign(const char* fieldname, const char* type, int partial_freq,
                     const char* collation, const char* global_alias, const char* anti_alias,
                     const char* alias_generator_type, const char* alias_generator_name,
                     const char* alias_generator_options, const char* alias_generator_configure_cmd,
                     const char* alias_generator_generate_cmd, int abstraction, ZodReporter* rep,
                     int do_index_empty) {
  TeraAliasReader* global_reader = nullptr;
  TeraAliasReader* anti_reader = nullptr;
  try {
    global_reader = alias_file_reader(global_alias);
    anti_reader = alias_file_reader(anti_alias);
  } catch (const ZodException&) {
    delete global_reader;
    return zod_error("dast_base", __LINE__, "new TeraAliasFileReader(alias_file)", -1, 0, -1);
  }
  return assign_reader(fieldname, type, partial_freq, collation, global_reader, anti_reader,
                       alias_generator_type, alias_generator_name, alias_generator_options,
                       alias_generator_configure_cmd, alias_generator_generate_cmd, abstraction, rep,
                       do_index_empty);
}

int DastBase::assign_reader(const char* fieldname, const char* type, int partial_freq,
                            const char* collation, TeraAliasReader* global_alias,
                            TeraAliasReader* anti_alias, const char* alias_generator_type,
                            const char* alias_generator_name, const char* alias_generator_options,
                            const char* alias_generator_configure_cmd,
                            const char* alias_generator_generate_cmd, int abstraction,
                            ZodReporter* rep, int do_index_empty) {
  int i = get_field_index(fieldname);
  const char* explain = nullptr;
  int word = i < 0 ? -1 : gen_storage_type(type, &explain);
  if (word < 0) {
    delete global_alias;
    delete anti_alias;
    if (i < 0) return zod_reason(-1, "Unknown field '%s'", fieldname ? fieldname : "(null)");
    ZodReporter::printf(rep ? rep : ZodReporter::use_default(),
                        "Field %d, %s with %s cannot be assigned!\n%s\n", i, fieldname,
                        type ? type : "(null)", explain);
    return -1;
  }
  DastBaseField* f = fieldComp[i];
  f->set_type(word | (do_index_empty ? FIELD_INDEX_EMPTY : 0));
  if (f->fieldType & FIELD_PARTIAL) f->set_partial_freq(partial_freq);
  if (collation) f->set_collation(collation);
  f->set_global_alias(global_alias);
  f->set_anti_alias(anti_alias);
  if (alias_generator_name || alias_generator_type)
    f->set_alias_gen(alias_generator_type, alias_generator_name, alias_generator_options,
                     alias_generator_configure_cmd, alias_generator_generate_cmd);
  if (abstraction >= 0 && abstraction < numAbstractions) fieldToAbstr[i] = abstraction;
  return 0;
}

int DastBase::set_index_fields(const int* primary_fields, int num_primary_fields,
                               const int* secondary_fields, int num_secondary_fields) {
  if (num_primary_fields < 0 || num_primary_fields > DAST_MAX_FIELDS || num_secondary_fields < 0 ||
      num_secondary_fields > DAST_MAX_FIELDS)
    return -1;
  if (num_primary_fields == 0 && num_secondary_fields == 0) {
    primIndexFields = secIndexFields = nullptr;
    numPrimIndexFields = numSecIndexFields = 0;
    return 0;
  }
  if (num_primary_fields == 0) return zod_reason(-1, "Secondary index fields need primary ones");
  // Checked before anything changes, so a refused call leaves the lists as they were.
  for (int k = 0; k < num_primary_fields; ++k)
    if (primary_fields[k] < 0 || primary_fields[k] >= numFields)
      return zod_reason(-1, "Index field %d is no field of the base", primary_fields[k]);
  for (int k = 0; k < num_secondary_fields; ++k)
    if (secondary_fields[k] < 0 || secondary_fields[k] >= numFields)
      return zod_reason(-1, "Index field %d is no field of the base", secondary_fields[k]);
  primIndexFields = (int*)memAt.alloc(sizeof(int) * num_primary_fields);
  memcpy(primIndexFields, primary_fields, sizeof(int) * num_primary_fields);
  secIndexFields = nullptr;
  if (num_secondary_fields > 0) {
    secIndexFields = (int*)memAt.alloc(sizeof(int) * num_secondary_fields);
    memcpy(secIndexFields, secondary_fields, sizeof(int) * num_secondary_fields);
  }
  numPrimIndexFields = num_primary_fields;
  numSecIndexFields = num_secondary_fields;
  return 0;
}

int DastBase::configure_field(const char* fieldname, DastBaseMethod* method) {
  int i = get_field_index(fieldname);
  if (i < 0) return zod_reason(-1, "Unknown field '%s'", fieldname ? fieldname : "(null)");
  return access(i, method);
}

int DastBase::access(int field, DastBaseMethod* method) {
  DastBaseField* f = get_base_field(field);
  if (f == nullptr) return -1;
  int rc = f->reconfigure(method);
  if (rc < 0) return zod_error("dast_base", __LINE__, "fieldComp[field]->reconfigure(method)", rc, 0, -1);
  return field;
}

int DastBase::reconfigure_field(int field, DastBaseMethod* primary) {
  DastBaseMethod* own = get_method(field);
  if (own == nullptr || primary == nullptr) return -1;
  return own->reconfigure(primary);
}

int DastBase::configure_detector(int detector, DastDetectorInterface* impl) {
  DastDetector* d = get_detector(detector);
  return d ? d->configure(impl) : -1;
}

int DastBase::reconfigure_detector(int detector, DastDetector* other) {
  DastDetector* d = get_detector(detector);
  return d ? d->reconfigure(other) : -1;
}

int DastBase::reconfigure(const DastBase* other) {
  int rc = 0;
  for (int i = 0; i < numFields; ++i) rc |= reconfigure_field(i, other->get_method(i));
  for (int i = 0; i < numDetectors; ++i) rc |= reconfigure_detector(i, other->get_detector(i));
  return rc;
}

int DastBase::assign_detector(const char* name, int type, const char* extra_file, int num_fields,
                              const char* const* fields, Mask reeval_mask,
                              const char* const* prefix, const char* const* suffix,
                              int no_field_data, const int* initials) {
  if (numDetectors >= DAST_MAX_DETECTORS || num_fields < 0 || num_fields > DAST_MAX_FIELDS ||
      (num_fields > 0 && fields == nullptr))
    return -1;
  int index[DAST_MAX_FIELDS];
  for (int j = 0; j < num_fields; ++j) {
    index[j] = get_field_index(fields[j]);
    // A field detector reads the strings file of each of its fields.
    if (type == INDEX && (index[j] < 0 || !dast_path_component_ok(fields[j]))) return -1;
  }
  DastDetector* d = new DastDetector(name, num_fields, reeval_mask, extra_file, no_field_data);
  if (type == INDEX) {
    ZodAttach at;
    for (int j = 0; j < num_fields; ++j) {
      DastBaseField* f = fieldComp[index[j]];
      f->fieldType |= FIELD_STRINGS_FILE;
      d->assign_field(j, index[j], fields[j], get_field_tera_name(index[j], &at),
                      prefix ? prefix[j] : nullptr, suffix ? suffix[j] : nullptr,
                      initials ? initials[j] : 0);
    }
    d->detectorOptions |= DastDetector::IS_INDEX;
  } else {
    d->assign_pattern(fields, index, num_fields);
    d->detectorOptions &= ~DastDetector::IS_INDEX;
  }
  detectorArray[numDetectors++] = d;
  detectorFieldMask |= d->fieldFlag;
  return 0;
}

int DastBase::add_abstract(int index, int, int num_fields, const char* const* fieldnames) {
  if (num_fields <= 0 || index < 0 || index >= numAbstractions || fieldnames == nullptr) return 0;
  // A field's depth is the hierarchy count less the level index: a count
  // outside the levels a base can hold has no depth to give.
  if (numHierarchies < 0 || numHierarchies > DAST_MAX_ABSTRACTIONS) {
    ZodReporter::use_default()->ev_wprintf(
        "Number of hierarchies %i is not within valid range 0 <= hierarchies <= %i", numHierarchies,
        DAST_MAX_ABSTRACTIONS);
    return -1;
  }
  Mask pattern = 0;
  bool named = false;
  for (int j = 0; j < num_fields; ++j) {
    const char* name = fieldnames[j];
    if (name == nullptr || name[0] == 0) continue;
    int f = get_field_index(name);
    if (f < 0) {
      ZodReporter::use_default()->ev_wprintf("Unknown Field '%s' in abstractions configuration", name);
      return -1;
    }
    int depth = numHierarchies - index;
    if (fieldToHierarchy[f] < depth) fieldToHierarchy[f] = depth;
    pattern |= (Mask)1 << f;
    named = true;
  }
  if (named) abstractionPattern[index] = pattern;
  return 0;
}

int DastBase::set_latelink_field(int field, int latelink) {
  DastBaseField* f = get_base_field(field);
  if (f == nullptr) return -1;
  if (latelink)
    f->fieldType |= FIELD_LATELINK;
  else
    f->fieldType &= ~FIELD_LATELINK;
  return field;
}

int DastBase::set_implicit_delete(int flag) {
  if (flag)
    optionFlags |= HAS_IMPLICIT_DELETE;
  else
    optionFlags &= ~HAS_IMPLICIT_DELETE;
  return 0;
}

int DastBase::set_session(const char* config) {
  sessionConfig = config && config[0] ? memAt.attach(config) : nullptr;
  return 0;
}

int DastBase::set_base_name(const char* name) {
  baseName = memAt.attach(name);
  return 0;
}

int DastBase::set_filename(const char* name) {
  fileName = memAt.attach(name);
  return 0;
}

int DastBase::print(ZodReporter* rep) const {
  rep = rep ? rep : ZodReporter::use_default();
  rep->printf("FILENAMES\t%s\n", fileName ? fileName : "");
  rep->printf("RECORDS\t%d\n", (int)numRecords);
  for (int i = 0; i < numFields; ++i)
    if (fieldComp[i]) fieldComp[i]->print(rep);
  return 0;
}

char* DastBase::config_string(ZodAttach* at) const {
  std::string s = "9-" + std::to_string(numFields) + "-";
  for (int i = 0; i < numFields; ++i) {
    const DastBaseField* f = fieldComp[i];
    s += (f && f->fieldName ? f->fieldName : "");
    s += "-" + std::to_string(f ? f->fieldType : 0) + "-";
  }
  if (sessionConfig) s += std::string(sessionConfig) + "-";
  if (stringEncoding) s += std::string(stringEncoding) + "-";
  s += std::to_string(preSort) + "-" + std::to_string(sortLevel) + "-";
  return at->attach(s.c_str());
}
