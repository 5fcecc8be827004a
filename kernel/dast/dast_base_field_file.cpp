// The field section "BFLD1" of a base file, the field's method files and the
// path of its strings file.
#include <unistd.h>

#include <climits>
#include <cstring>

#include "kernel/dast/dast_alias_gen.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_method.h"
#include "kernel/dast/dast_string_storage.h"
#include "kernel/tera/tera_rand.h"
#include "kernel/tera/tera_synonym.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bit.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_wrap.h"

namespace {

constexpr const char* kSource = "dast_base_field";

constexpr int kKnownFlags = DastBaseField::BASE_METHOD | DastBaseField::ALIAS_ARRAY |
                            DastBaseField::ALIAS_BITS | DastBaseField::COMP_ALIAS |
                            DastBaseField::BASE_TO_REC | DastBaseField::REC_TO_BASE |
                            DastBaseField::STRING_STORAGE | DastBaseField::INFO_MAP |
                            DastBaseField::REVERSE_ALIAS | DastBaseField::ALIAS_GEN_NEW |
                            DastBaseField::HAS_HIDDEN_ALIAS | DastBaseField::HAS_ALIAS_GEN;

int fail(int line, const char* expression, int code, int ret) {
  return zod_error(kSource, line, expression, code, 0, ret);
}

int clamp_code(VInt rc) { return rc < INT_MIN ? INT_MIN : (int)rc; }

// Reads one id map into *slot (made first, so a throwing read leaks nothing).
template <class M>
int read_map_part(ZodFile* file, M** slot, int line, const char* expression) {
  *slot = new M();
  VInt rc = (*slot)->read(file);
  return rc < 0 ? fail(line, expression, clamp_code(rc), -1) : 0;
}

}  // namespace

// ---- section ----

int DastBaseField::save(ZodFile* file) const {
  file->mem_point("DastBaseField");
  print_information(file);
  int flags = ALIAS_GEN_NEW;
  if (baseMethod) flags |= BASE_METHOD;
  if (aliasMap) flags |= ALIAS_ARRAY;
  if (aliasBits) flags |= ALIAS_BITS;
  if (compAliasArray) flags |= COMP_ALIAS;
  if (baseToEntry) flags |= BASE_TO_REC;
  if (entryToBase) flags |= REC_TO_BASE;
  if (stringStorage) flags |= STRING_STORAGE;
  if (infoMap && !(fieldType & FIELD_FOREIGN_INTERVAL)) flags |= INFO_MAP;
  if (reverseAliasMap) flags |= REVERSE_ALIAS;
  if (artificialAlias) flags |= HAS_HIDDEN_ALIAS;
  if (aliasGenerator) flags |= HAS_ALIAS_GEN;

  file->put_magic("BFLD1");
  file->put_string(fieldName);
  file->put_string(collationName);
  file->put_int(partialFreq);
  file->put_int(flags);
  file->put_int(numEntryIDs);
  file->put_int(fieldType);
  if (baseMethod) {
    file->mem_open("Access Method");
    file->put_int(baseMethod->magic());
    VInt rc = baseMethod->save(file);
    file->mem_close();
    if (rc < 0) return fail(__LINE__, "baseMethod->save(file)", clamp_code(rc), -1);
  }
  int bad = 0;
  if (aliasBits) {
    file->mem_point("Alias Bit Mask");
    bad |= aliasBits->save(file) < 0;
  }
  if (compAliasArray) {
    file->mem_point("Compressed Alias Array");
    bad |= compAliasArray->save(file) < 0;
  }
  if (baseToEntry) {
    file->mem_point("Mapping BaseID to RecordID");
    bad |= baseToEntry->save(file) < 0;
  }
  if (entryToBase) {
    file->mem_point("Mapping RecordID to BaseID");
    bad |= entryToBase->save(file) < 0;
  }
  if (stringStorage) {
    file->mem_point("String Storage");
    bad |= stringStorage->save(file) < 0;
  }
  if (flags & INFO_MAP) {
    file->mem_point("Interval Array");
    bad |= DastInfoMap::save_map(infoMap, file) < 0;
  } else if (infoMap) {
    file->mem_point("Not saving foreign info map");
  }
  if (aliasMap) {
    file->mem_point("Global and Anti Aliases");
    bad |= aliasMap->save(file) < 0;
  }
  if (reverseAliasMap) {
    file->mem_point("Global and Anti Aliases (reverse)");
    bad |= reverseAliasMap->save(file) < 0;
  }
  file->put_int(numBaseIDs);
  file->put_int(allBaseIDs);
  if (artificialAlias) {
    file->mem_point("Artificial alias generation list");
    bad |= artificialAlias->save(file) < 0;
  }
  if (aliasGenerator) bad |= aliasGenerator->save(file) < 0;
  return bad ? -1 : 0;
}

int DastBaseField::read(ZodFile* file) {
  try {
    return read_section(file);
  } catch (const ZodException&) {
    // Reading past the end of a mapping or buffer.
    return fail(__LINE__, "file->read(...)", -1, -1);
  }
}

int DastBaseField::read_section(ZodFile* file) {
  // Parts of an earlier section go first, so that nothing read leaks.
  clean();
  free_texts();
  isMapped = file->is_mapped() != 0;
  if (file->get_magic("BFLD1") != 0) return fail(__LINE__, "file->get_magic(\"BFLD1\")", -1, -1);
  fieldName = file->get_string();
  nameOwned = fieldName && !isMapped;
  collationName = file->get_string();
  collationOwned = collationName && !isMapped;
  partialFreq = file->get_int();
  int flags = file->get_int();
  numEntryIDs = (Large)file->get_int();
  fieldType = file->get_int();
  // Only the flags a field writes; an entry-id bound is at least 1.
  if (file->has_failed() || (flags & ~kKnownFlags) != 0 || numEntryIDs == 0 || partialFreq < 0)
    return fail(__LINE__, "file->get_int()", -1, -1);
  if (flags & BASE_METHOD) {
    int magic = file->get_int();
    if (baseMethod != nullptr && baseMethod->magic() != magic)
      return fail(__LINE__, "baseMethod->magic() == magic", -1, -1);
    if (baseMethod == nullptr) {
      baseMethod = MagicConstructor<DastBaseMethod>::produce(magic);
      if (baseMethod == nullptr)
        return fail(__LINE__, "baseMethod = MagicConstructor<DastBaseMethod>::produce(magic)", -1, -1);
    }
    baseMethod->clean();
    VInt rc = baseMethod->read(file);
    if (rc < 0) return fail(__LINE__, "baseMethod->read(file)", clamp_code(rc), clamp_code(rc));
  }
  return read_parts(file, flags);
}

int DastBaseField::read_parts(ZodFile* file, int flags) {
  if ((flags & ALIAS_BITS) && read_map_part(file, &aliasBits, __LINE__, "aliasBits->read(file)") < 0)
    return -1;
  if ((flags & COMP_ALIAS) &&
      read_map_part(file, &compAliasArray, __LINE__, "compAliasArray->read(file)") < 0)
    return -1;
  if ((flags & BASE_TO_REC) &&
      read_map_part(file, &baseToEntry, __LINE__, "baseToEntry->read(file)") < 0)
    return -1;
  if ((flags & REC_TO_BASE) &&
      read_map_part(file, &entryToBase, __LINE__, "entryToBase->read(file)") < 0)
    return -1;
  if (flags & STRING_STORAGE) {
    stringStorage = new DastStringStorage();
    if (stringStorage->read(file, baseMethod) < 0)
      return fail(__LINE__, "stringStorage->read(file, baseMethod)", -1, -1);
  }
  if (flags & INFO_MAP) {
    infoMap = DastInfoMap::read_map(file);
    if (infoMap == nullptr) return fail(__LINE__, "infoMap = DastInfoMap::read_map(file)", -1, -1);
  }
  if ((flags & ALIAS_ARRAY) && read_map_part(file, &aliasMap, __LINE__, "aliasMap->read(file)") < 0)
    return -1;
  if ((flags & REVERSE_ALIAS) &&
      read_map_part(file, &reverseAliasMap, __LINE__, "reverseAliasMap->read(file)") < 0)
    return -1;
  if (flags & ALIAS_GEN_NEW) {
    numBaseIDs = (Large)file->get_int();
    allBaseIDs = (Large)file->get_int();
  } else {
    numBaseIDs = allBaseIDs = 0xFFFFFFFFu;
  }
  if ((flags & HAS_HIDDEN_ALIAS) &&
      read_map_part(file, &artificialAlias, __LINE__, "artificialAlias->read(file)") < 0)
    return -1;
  if (flags & HAS_ALIAS_GEN) {
    delete aliasGenerator;
    aliasGenerator = new AliasGenConfig();
    if (aliasGenerator->read(file) < 0) return fail(__LINE__, "aliasGenerator->read(file)", -1, -1);
  }
  return file->has_failed() ? -1 : 0;
}

// ---- strings file and method files ----

char* DastBaseField::get_tera_name(const char* dir, ZodAttach* at) const {
  if (dir == nullptr || at == nullptr || !dast_path_component_ok(fieldName)) return nullptr;
  size_t len = strlen(dir) + 1 + strlen(fieldName) + 5;
  if (len >= PATH_MAX) return nullptr;
  char* path = (char*)at->alloc(len + 1);
  snprintf(path, len + 1, "%s%c%s.tera", dir, '/', fieldName);
  return path;
}

int DastBaseField::make_method(const char* dir, int option, ZodReporter* rep) {
  rep = rep ? rep : ZodReporter::use_default();
  ZodAttach at;
  char* name = get_tera_name(dir, &at);
  if (name == nullptr) {
    rep->printf("ERROR: No strings file name for field '%s'\n", fieldName ? fieldName : "");
    return -1;
  }
  if (baseMethod == nullptr) {
    rep->printf("ERROR: No method present to be made for %s\n", fieldName ? fieldName : "");
    return -1;
  }
  // Its own random numbers: the same method whatever was built before or beside it.
  TeraRandScope draws;
  int rc = baseMethod->make(name, option, rep);
  if (rc == DastBaseMethod::CANNOT_STORE_STRINGS && (option & 8)) {
    rep->printf("Cannot make '%s'. So IN_FIELD flag cannot be used", name);
    throw ZodException("Secondary method can not store strings");
  }
  return rc;
}

int DastBaseField::load_method(const char* file_name, int mode, ZodReporter* rep) {
  ZodFile* file = new ZodFile();
  int rc;
  switch (mode) {
  case 0:
    rc = file->prep(file_name, rep);
    if (rc < 0) fail(__LINE__, "file->prep(filename)", rc, -1);
    break;
  case 1:
    rc = file->map(file_name, nullptr, nullptr, 0, nullptr, rep);
    if (rc < 0) fail(__LINE__, "file->map (filename, nullptr, nullptr, 0, nullptr, rep)", rc, -1);
    break;
  case 2:
    rc = file->map(file_name, nullptr, nullptr, -1, nullptr, rep);
    if (rc < 0) fail(__LINE__, "file->map (filename, nullptr, nullptr,-1, nullptr, rep)", rc, -1);
    break;
  case 3:
    rc = file->map(file_name, nullptr, nullptr, (int)getpagesize(), nullptr, rep);
    if (rc < 0)
      fail(__LINE__, "file->map (filename, nullptr, nullptr, getpagesize(), nullptr, rep)", rc, -1);
    break;
  default:
    rc = -1;
  }
  if (rc < 0 || baseMethod == nullptr) {
    delete file;
    return rc < 0 ? rc : -1;
  }
  baseMethod->clean();
  delete mapFile;
  mapFile = nullptr;
  int magic = 0;
  try {
    magic = file->get_int();
  } catch (const ZodException&) {
    // A mapping shorter than the magic: has_failed() tells below.
  }
  if (file->has_failed()) {
    delete file;
    return fail(__LINE__, "file->get_int()", -1, -1);
  }
  if ((Large)magic != ZodFile::get_version_magic()) {
    int reason = ZodFile::get_version_magic_reason(magic);
    delete file;
    return reason > 0 ? -4 - reason : -1;
  }
  VInt read_rc;
  try {
    read_rc = baseMethod->read(file);
  } catch (const ZodException&) {
    read_rc = -1;
  }
  bool complete = read_rc >= 0 && file->is_fully_read();
  if (read_rc >= 0 && !complete)
    ZodReporter::ev_wprintf(rep ? rep : ZodReporter::use_default(),
                            "Could not read file '%s' completely. May be binary incompatibility",
                            file_name);
  if (!complete) {
    // The method's data may point into the file about to go.
    baseMethod->clean();
    delete file;
    return read_rc < 0 ? clamp_code(read_rc) : -1;
  }
  if (mode == 0) {
    delete file;
    return clamp_code(read_rc);
  }
  mapFile = file;
  return clamp_code(read_rc);
}

int DastBaseField::dump_method(const char* file_name, ZodReporter* rep) const {
  if (baseMethod == nullptr || file_name == nullptr) return -1;
  if (rep) {
    ZodFile counter;
    counter.scan();
    if (baseMethod->save(&counter) < 0) return fail(__LINE__, "baseMethod->save(&file)", -1, -1);
    rep->pscale(counter.get_pos() + 4, file_name);
  }
  // The build refuses a link planted where the file is to be, and replaces
  // the file only when it is complete: a mapping of the old one stays whole.
  VInt rc = ZodFile::save_whole(file_name, rep, [this](ZodFile* file) {
    file->put_int(ZodFile::get_version_magic());
    return baseMethod->save(file);
  });
  if (rc < 0) return fail(__LINE__, "baseMethod->save(&file)", clamp_code(rc), -1);
  return clamp_code(rc);
}
