#include "kernel/dast/dast_base_field.h"

#include <algorithm>
#include <cstring>

#include "kernel/dast/dast_alias_gen.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_instant_ext.h"
#include "kernel/dast/dast_method.h"
#include "kernel/dast/dast_string_storage.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_synonym.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bit.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"

namespace {

char* copy_text(const char* text) {
  size_t n = strlen(text) + 1;
  char* c = new char[n];
  memcpy(c, text, n);
  return c;
}

}  // namespace

bool dast_path_component_ok(const char* name) {
  if (name == nullptr || name[0] == 0) return false;
  size_t n = strnlen(name, 256);
  if (n > 255) return false;
  if (strstr(name, "..") != nullptr) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = (unsigned char)name[i];
    if (c == '/' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

DastBaseField::DastBaseField()
    : fieldName(nullptr),
      partialFreq(0),
      fieldType(0),
      collationName(nullptr),
      numEntryIDs(1),
      numBaseIDs(0),
      allBaseIDs(0),
      globalAlias(nullptr),
      antiAlias(nullptr),
      aliasGenerator(nullptr),
      aliasBits(nullptr),
      compAliasArray(nullptr),
      baseToEntry(nullptr),
      entryToBase(nullptr),
      aliasMap(nullptr),
      reverseAliasMap(nullptr),
      artificialAlias(nullptr),
      stringStorage(nullptr),
      infoMap(nullptr),
      baseMethod(nullptr),
      mapFile(nullptr),
      isMapped(false),
      isDestroyed(false),
      instExtEnabled(false),
      instFieldExt(nullptr) {}

DastBaseField::DastBaseField(const DastBaseField* orig) : DastBaseField() { copy(orig); }

DastBaseField::~DastBaseField() {
  drop_record_ids();
  if (isDestroyed) {
    // A sharing copy: everything but these two belongs to the original.
    if (infoMap) infoMap->unref();
    delete aliasGenerator;
    return;
  }
  clean();
  free_texts();
  delete baseMethod;
  if (infoMap) infoMap->unref();
  delete globalAlias;
  delete antiAlias;
  delete aliasGenerator;
}

void DastBaseField::free_texts() {
  if (nameOwned) delete[] fieldName;
  if (collationOwned) delete[] collationName;
  fieldName = collationName = nullptr;
  nameOwned = collationOwned = false;
}

void DastBaseField::copy(const DastBaseField* orig) {
  fieldName = orig->fieldName;
  partialFreq = orig->partialFreq;
  fieldType = orig->fieldType;
  collationName = orig->collationName;
  globalAlias = orig->globalAlias;
  antiAlias = orig->antiAlias;
  numEntryIDs = orig->numEntryIDs;
  aliasBits = orig->aliasBits;
  compAliasArray = orig->compAliasArray;
  baseToEntry = orig->baseToEntry;
  entryToBase = orig->entryToBase;
  aliasMap = orig->aliasMap;
  reverseAliasMap = orig->reverseAliasMap;
  stringStorage = orig->stringStorage;
  baseMethod = orig->baseMethod;
  mapFile = orig->mapFile;
  isMapped = orig->isMapped;
  if (infoMap) infoMap->unref();
  infoMap = orig->infoMap;
  if (infoMap) infoMap->ref();
  numBaseIDs = orig->numBaseIDs;
  allBaseIDs = orig->allBaseIDs;
  artificialAlias = orig->artificialAlias;
  delete aliasGenerator;
  aliasGenerator = AliasGenConfig::copy(orig->aliasGenerator);
  // The texts stay the original's.
  nameOwned = collationOwned = false;
}

int DastBaseField::set_name(const char* name) {
  if (fieldName != nullptr) return -1;
  if (name != nullptr) {
    fieldName = copy_text(name);
    nameOwned = true;
  }
  return 0;
}

int DastBaseField::set_collation(const char* name) {
  if (collationOwned) delete[] collationName;
  collationName = nullptr;
  collationOwned = false;
  if ((fieldType & FIELD_ADVANCED) && name != nullptr) {
    collationName = copy_text(name);
    collationOwned = true;
  }
  return 0;
}

int DastBaseField::set_partial_freq(int pf) {
  if (!(fieldType & FIELD_PARTIAL) || pf <= 0) {
    fieldType &= ~FIELD_PARTIAL;
    pf = 0;
  }
  partialFreq = pf;
  return pf;
}

TeraAliasReader* DastBaseField::set_global_alias(TeraAliasReader* reader) {
  if (reader != globalAlias) delete globalAlias;
  globalAlias = reader;
  return reader;
}

TeraAliasReader* DastBaseField::set_anti_alias(TeraAliasReader* reader) {
  if (reader != antiAlias) delete antiAlias;
  antiAlias = reader;
  return reader;
}

int DastBaseField::set_alias_gen(const char* type, const char* name, const char* options,
                                 const char* configure_cmd, const char* generate_cmd) {
  delete aliasGenerator;
  aliasGenerator = new AliasGenConfig();
  bool generic = type == nullptr || strcmp(type, "scripting") != 0;
  aliasGenerator->assign(name, options, configure_cmd, generate_cmd, generic);
  return 0;
}

int DastBaseField::reconfigure(DastBaseMethod* method) {
  if (method == nullptr) return -2;
  if (baseMethod == nullptr) {
    baseMethod = method;
    return 0;
  }
  if (baseMethod->magic() != method->magic()) return -1;
  return baseMethod->reconfigure(method);
}

int DastBaseField::delete_method() {
  if (baseMethod == nullptr) return 0;
  delete baseMethod;
  baseMethod = nullptr;
  return 1;
}

int DastBaseField::print(ZodReporter* rep) const {
  rep = rep ? rep : ZodReporter::use_default();
  rep->printf("FIELD\t%s\n", fieldName ? fieldName : "");
  rep->printf((fieldType & FIELD_ADVANCED) ? "TYPE\tRepeating values\n" : "TYPE\t(Almost) unique values\n");
  rep->printf((aliasBits || compAliasArray) ? "ALIASES\tYes\n" : "ALIASES\tNo\n");
  return 0;
}

int DastBaseField::expand_intervals(DastInfoMap* map) {
  if (infoMap == nullptr) {
    if (map) map->ref();
    infoMap = map;
    fieldType |= FIELD_FOREIGN_INTERVAL;
    return 1;
  }
  DastInfoMap* chained = DastInfoMap::make_chained_map(infoMap, map, false);
  if (chained == nullptr) return -1;
  infoMap->unref();
  infoMap = chained;
  return 0;
}

int DastBaseField::add_foreign_interval(DastInfoMap* map) {
  if (infoMap != nullptr) return -1;
  if (map) map->ref();
  infoMap = map;
  return 0;
}

int DastBaseField::clean() {
  // Before the maps go: a new map may take a freed one's address.
  drop_record_ids();
  if (infoMap) infoMap->unref();
  infoMap = nullptr;
  // A sharing copy holds nothing else of its own.
  if (isDestroyed) return 0;
  // The method may point into the mapped file: clean it first.
  if (baseMethod) baseMethod->clean();
  if (mapFile) {
    mapFile->close();
    delete mapFile;
    mapFile = nullptr;
  }
  delete aliasBits;
  aliasBits = nullptr;
  delete compAliasArray;
  compAliasArray = nullptr;
  delete baseToEntry;
  baseToEntry = nullptr;
  delete entryToBase;
  entryToBase = nullptr;
  delete stringStorage;
  stringStorage = nullptr;
  delete aliasMap;
  aliasMap = nullptr;
  delete reverseAliasMap;
  reverseAliasMap = nullptr;
  delete artificialAlias;
  artificialAlias = nullptr;
  delete instFieldExt;
  instFieldExt = nullptr;
  instExtEnabled = false;
  return 0;
}

// ---- answers of the field itself ----

Large DastBaseField::get_num_entry_ids() const {
  // The extension counts the built entries too.
  if (instExtEnabled && instFieldExt)
    return std::max(numEntryIDs, instFieldExt->get_num_entry_ids());
  return numEntryIDs;
}

Large DastBaseField::get_all_base_ids() const {
  // The extension's count runs from its first base id on. A damaged map
  // may claim a count below that start: it adds nothing then, rather than
  // wrapping the sum round to a count below the built base ids.
  if (instExtEnabled && instFieldExt) {
    const Large num = instFieldExt->get_num_base_ids();
    const Large first = instFieldExt->get_first_base_id();
    const VUint all = VUint{allBaseIDs} + (num > first ? num - first : 0);
    return all < VUint{0xFFFFFFFFu} ? static_cast<Large>(all) : 0xFFFFFFFEu;
  }
  return allBaseIDs;
}

const TeraMap* DastBaseField::get_method_map() const {
  return baseMethod ? baseMethod->get_map() : nullptr;
}

const char* DastBaseField::get_method_name() const {
  return baseMethod ? baseMethod->get_name() : "";
}

bool DastBaseField::recalls_every_value() const {
  return baseMethod == nullptr || baseMethod->recalls_every_value();
}

bool DastBaseField::is_alias_cand(Large base_id) const {
  if (!(fieldType & FIELD_ADVANCED) || base_id < numBaseIDs) return false;
  return instFieldExt == nullptr || base_id < instFieldExt->get_first_base_id();
}

bool DastBaseField::has_array_reeval() const {
  return stringStorage && (stringStorage->stringArray || stringStorage->numericArray);
}

bool DastBaseField::has_intervals() const {
  return (fieldType & FIELD_ABSTRACTION) || (infoMap && infoMap->get_level() == DastInfoMap::COARSER);
}

bool DastBaseField::has_data_loaded() const {
  if (fieldType & FIELD_HAS_VALUES) return true;
  return instExtEnabled && instFieldExt && instFieldExt->has_data_loaded();
}

int DastBaseField::is_numeric() const {
  if (fieldType & FIELD_NUMERIC) return 1;
  return collationName && strstr(collationName, "numeric") ? 1 : 0;
}

bool DastBaseField::is_parallelizable() const {
  return baseMethod ? baseMethod->is_parallelizable() : true;
}

bool DastBaseField::has_global_aliases() const { return !is_basic() && reverseAliasMap != nullptr; }

TeraAliasList DastBaseField::get_global_aliases(Large base_id, Large* offset) const {
  *offset = 0;
  if ((fieldType & FIELD_ADVANCED) && reverseAliasMap) return reverseAliasMap->get_aliases(base_id);
  return TeraAliasList();
}

int DastBaseField::can_sort() const {
  if (fieldType & FIELD_NO_STRINGS) return 0;
  // Strings kept in the method's index do not order the instant values.
  if (entryToBase != nullptr)
    return (fieldType & FIELD_IN_INDEX) && instExtEnabled && instFieldExt ? 0 : 1;
  return baseMethod ? baseMethod->can_sort() : 0;
}

int DastBaseField::compare_collation(const char* s1, const char* s2, int prefix) const {
  return stringStorage ? stringStorage->compare(s1, s2, prefix) : 0;
}
