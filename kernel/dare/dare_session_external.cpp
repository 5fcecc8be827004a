#include "kernel/dare/dare_session_external.h"

#include <cstring>

#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_wrap.h"

DareSessionExternal::~DareSessionExternal() {
  extObjects.remove([](const char*, ExternalObj* e) {
    if (e) delete e->obj;
    delete e;
    return 0;
  });
}

DareSessionExternal* DareSessionExternal::ref() {
  refCount.fetch_add(1, std::memory_order_relaxed);
  return this;
}

int DareSessionExternal::unref() {
  // acq_rel: the holder that destroys the registry must see every write the
  // other holders made before letting go.
  int before = refCount.fetch_sub(1, std::memory_order_acq_rel);
  if (before <= 1) {
    delete this;
    return 0;
  }
  return before - 1;
}

namespace {

// The object saved in `filename` and its type name; null (reported) when the
// file is no saved object or one that the factories do not know.
ZodWrap* load_object(const char* filename, const char** type_name) {
  ZodFile file;
  if (file.prep(filename, nullptr) < 0) return (ZodWrap*)ZOD_ERROR("file.prep(filename)", -2, (void*)nullptr);
  ZodWrap* made = nullptr;
  try {
    if ((Large)file.preview_int() != ZodFile::get_version_magic() || file.has_failed()) {
      zod_error_msg(__FILE__, __LINE__, "file starts with the version magic", -1);
    } else {
      made = ZodWrap::factory(&file, type_name);
      if (made == nullptr) {
        zod_error_msg(__FILE__, __LINE__, "ZodWrap::factory(&file, type_name)", -1);
      } else if (!file.is_fully_read()) {
        // Bytes behind the object: not the file that was saved.
        delete made;
        made = (ZodWrap*)ZOD_ERROR("file.is_fully_read()", -1, (void*)nullptr);
      }
    }
  } catch (const ZodException&) {
    delete made;
    made = (ZodWrap*)ZOD_ERROR("ZodWrap::factory(&file, type_name)", -1, (void*)nullptr);
  }
  file.close();
  return made;
}

}  // namespace

int DareSessionExternal::add(const char* identifier, const char* filename) {
  if (identifier == nullptr || filename == nullptr) return ZOD_ERROR("identifier && filename", -1, -1);
  const char* type_name = nullptr;
  ZodWrap* obj = load_object(filename, &type_name);
  if (obj == nullptr) return -1;
  if (extObjects.contains(identifier)) {
    delete obj;
    return ZOD_ERROR("!extObjects.contains(identifier)", -1, -1);
  }
  ExternalObj* entry = new ExternalObj{obj, type_name};
  try {
    extObjects.insert(identifier) = entry;
  } catch (...) {
    delete obj;
    delete entry;
    throw;
  }
  return 0;
}

ZodWrap* DareSessionExternal::get(const char* identifier, const char* type) const {
  if (identifier == nullptr) return nullptr;
  const ExternalObj* e = extObjects.search(identifier);
  if (e == nullptr) return nullptr;
  if (e->type && (type == nullptr || strcmp(e->type, type) != 0)) return nullptr;
  return e->obj;
}
