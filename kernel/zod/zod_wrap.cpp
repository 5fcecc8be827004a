#include "kernel/zod/zod_wrap.h"

#include <unistd.h>

#include <cstring>
#include <memory>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_mem_point.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"

template <class T>
MagicFactory<T>* MagicFactory<T>::factoryList = nullptr;

template <class T>
MagicFactory<T>::MagicFactory(MagicFunc* func, CreateFunc* cfunc, const char* type_name)
    : nextFactory(factoryList), magicFunc(func), create(cfunc), typeName(type_name) {
  factoryList = this;
}

template <class T>
T* MagicFactory<T>::produce(ZodFile* file, const char** type_name) {
  if (file == nullptr) return nullptr;
  try {
    int version = file->get_int();
    if ((Large)version != ZodFile::get_version_magic() || file->has_failed()) return nullptr;
    for (MagicFactory* f = factoryList; f; f = f->nextFactory) {
      T* made = f->magicFunc(file);
      if (made) {
        if (type_name) *type_name = f->typeName;
        return made;
      }
    }
  } catch (const ZodException&) {
    // A mapped or buffered image shorter than its values says.
    return (T*)ZOD_ERROR("f->magicFunc(file)", -1, (void*)nullptr);
  }
  return nullptr;
}

template class MagicFactory<ZodWrap>;

const char* MagicConstructorBase::keep_name(const char* name) {
  zod_string_init();
  if (name == nullptr) return nullptr;
  // Plain new: this runs in static initialisers, possibly before the block
  // allocator is set up.
  char* copy = new char[strlen(name) + 1];
  strcpy(copy, name);
  return copy;
}

char* MagicConstructorBase::upper_name(const char* name) {
  char* copy = new char[strlen(name) + 1];
  strcpy(copy, name);
  return strtoupper(copy);
}

void MagicConstructorBase::drop_name(char* name) { delete[] name; }

bool MagicConstructorBase::same_name(const char* a, const char* b) {
  return a != nullptr && b != nullptr && strcmp(a, b) == 0;
}

ZodWrap::ZodWrap() : mapFile(nullptr), staticBuffer(nullptr) {}

ZodWrap::~ZodWrap() {
  delete mapFile;
  zod_delete(staticBuffer);
}

VInt ZodWrap::save_with_magic(ZodFile* file) const {
  file->put_int(ZodFile::get_version_magic());
  return save(file);
}

VInt ZodWrap::dump(const char* filename, ZodReporter* rep) const {
  if (rep) {
    VInt sz = size();
    if (sz < 0) return -1;
    ZodReporter::pscale(rep, sz, "");
  }
  // The file replaces an older one only when it is complete.
  VInt rc = ZodFile::save_whole(filename, rep, [this](ZodFile* file) { return save_with_magic(file); });
  if (rc < 0) ZOD_ERROR("save_with_magic(&file)", (int)rc, 0);
  return rc;
}

VInt ZodWrap::size() const {
  ZodFile file;
  file.scan();
  VInt rc = save_with_magic(&file);
  if (rc < 0) return ZOD_ERROR("save_with_magic(&file)", (int)rc, -1);
  return file.get_pos();
}

VInt ZodWrap::copy(ZodAlloc* _alloc) const {
  VInt sz = size();
  if (sz < 0) return -1;
  char* buffer = _alloc ? (char*)_alloc((size_t)sz + 1) : nullptr;
  ZodFile file;
  if (buffer == nullptr || file.init_write(buffer, sz) < 0)
    return ZOD_ERROR("file.init_write(buffer,sz)", -1, -1);
  VInt rc;
  try {
    rc = save_with_magic(&file);
  } catch (const ZodException&) {
    rc = -1;  // the second pass wrote more than the first measured
  }
  if (rc < 0 || file.get_pos() != sz) return ZOD_ERROR("save_with_magic(&file)", (int)rc, -1);
  return sz;
}

VInt ZodWrap::collect(char* buffer, Huge sz) const {
  ZodFile file;
  if (buffer == nullptr || sz < 0 || file.init_write(buffer, sz) < 0)
    return ZOD_ERROR("file.init_write(buffer,sz)", -1, -1);
  VInt rc;
  try {
    rc = save_with_magic(&file);
  } catch (const ZodException&) {
    rc = -1;  // the image does not fit: the buffer refused the write
  }
  if (rc < 0) return ZOD_ERROR("save_with_magic(&file)", (int)rc, -1);
  return file.get_pos();
}

ZodMemPoint* ZodWrap::memory_usage(const char* title) const {
  ZodFile file;
  if (file.scan(title) < 0) return (ZodMemPoint*)ZOD_ERROR("file.scan(title)", -1, (void*)nullptr);
  VInt rc = save_with_magic(&file);
  if (rc < 0) {
    ZodMemPoint::remove(file.get_points());
    return (ZodMemPoint*)ZOD_ERROR("save_with_magic(&file)", (int)rc, (void*)nullptr);
  }
  file.mem_point("END_OF_OBJECT");
  return file.get_points();
}

// The version magic, the object's `read`, and the check that the image was
// read to its end. Sets *read_ran once `read` has been called: from then on
// the object may point into the image.
static VInt read_checked(ZodWrap* obj, ZodFile* afile, bool* read_ran) {
  *read_ran = false;
  int version;
  try {
    version = afile->get_int();
  } catch (const ZodException&) {
    return ZOD_ERROR("afile->get_int()", -1, -1);
  }
  if (afile->has_failed()) return ZOD_ERROR("afile->get_int()", -1, -1);
  if ((Large)version != ZodFile::get_version_magic())
    return -(4 + ZodFile::get_version_magic_reason(version));
  *read_ran = true;
  VInt rc;
  try {
    rc = obj->read(afile);
  } catch (const ZodException&) {
    rc = -1;  // a count or length that runs past the mapped or copied image
  }
  if (rc < 0) {
    ZOD_ERROR("rc = read(afile)", (int)rc, 0);
    return rc;
  }
  if (!afile->is_fully_read()) return ZOD_ERROR("afile->is_fully_read()", -1, -1);
  return rc;
}

VInt ZodWrap::load(const char* file, int mode, ZodReporter* rep) {
  if (mode < FROM_FILE || mode > FROM_TOUCHED_MAP) return ZOD_ERROR("mode", mode, -1);
  // The data of the earlier image may still be in use.
  if (mapFile || staticBuffer) return ZOD_ERROR("mapFile == nullptr && staticBuffer == nullptr", -1, -1);
  ZodFile* afile = new ZodFile();
  int rc = 0;
  const char* step = nullptr;
  switch (mode) {
  case FROM_FILE:
    rc = afile->prep(file, nullptr);
    step = "afile->prep(file)";
    break;
  case FROM_MAP:
    rc = afile->map(file, nullptr, nullptr, 0, nullptr, rep);
    step = "afile->map (file, nullptr, nullptr, 0, nullptr, rep)";
    break;
  case FROM_LOCKED_MAP:
    rc = afile->map(file, nullptr, nullptr, -1, nullptr, rep);
    step = "afile->map (file, nullptr, nullptr, -1, nullptr, rep)";
    break;
  default:
    rc = afile->map(file, nullptr, nullptr, (int)getpagesize(), nullptr, rep);
    step = "afile->map (file, nullptr, nullptr, getpagesize(), nullptr, rep)";
    break;
  }
  if (rc < 0) {
    delete afile;
    return ZOD_ERROR(step, rc, rc);
  }
  bool read_ran;
  VInt res = read_checked(this, afile, &read_ran);
  if (mode != FROM_FILE && read_ran) {
    // Even a failed read may have left pointers into the mapping.
    mapFile = afile;
  } else {
    delete afile;
  }
  return res;
}

VInt ZodWrap::read_with_magic(const char* buffer, size_t size) {
  if (mapFile || staticBuffer) return ZOD_ERROR("mapFile == nullptr && staticBuffer == nullptr", -1, -1);
  // init_read takes a size of 0 for a NUL-terminated text, so an empty
  // image must not reach it.
  if (buffer == nullptr || size < sizeof(int)) return ZOD_ERROR("size >= sizeof(int)", (int)size, -1);
  staticBuffer = (char*)zod_alloc(size);
  memcpy(staticBuffer, buffer, size);
  ZodFile file;
  file.init_read(staticBuffer, (VInt)size);
  bool read_ran;
  VInt res = read_checked(this, &file, &read_ran);
  file.close();
  if (!read_ran) {
    zod_delete(staticBuffer);
    staticBuffer = nullptr;
  }
  return res;
}

ZodWrap* ZodWrap::factory(ZodFile* file, const char** type_name) {
  return MagicFactory<ZodWrap>::produce(file, type_name);
}

ZodWrap* ZodWrap::factory(const char* filename, const char* expected_type_name) {
  if (filename == nullptr || expected_type_name == nullptr)
    return (ZodWrap*)ZOD_ERROR("expected_type_name", -1, (void*)nullptr);
  ZodFile file;
  if (file.prep(filename, nullptr) < 0) return (ZodWrap*)ZOD_ERROR("file.prep(filename)", -2, (void*)nullptr);
  const char* type_name = nullptr;
  ZodWrap* made = factory(&file, &type_name);
  if (made && !file.is_fully_read()) {
    delete made;
    made = (ZodWrap*)ZOD_ERROR("file.is_fully_read()", -1, (void*)nullptr);
  }
  if (made && (type_name == nullptr || strcmp(type_name, expected_type_name) != 0)) {
    delete made;
    made = nullptr;
  }
  file.close();
  return made;
}

ZodWrap* read_or_decline(ZodFile* file, const char* magic, ZodWrap* (*create)()) {
  if (file == nullptr || file->preview_int() != magic_number(magic))
    return nullptr;
  Huge start = file->get_pos();
  off_t stream_pos = file->streamObj ? ftello(file->streamObj) : 0;
  std::unique_ptr<ZodWrap> made(create());
  if (made->read(file) >= 0)
    return made.release();
  file->currentOffset = start;
  if (file->streamObj)
    fseeko(file->streamObj, stream_pos, SEEK_SET);
  return nullptr;
}
