// ZodFile: static path helpers.
#include "kernel/zod/zod_file.h"

#include <cstring>

#include "kernel/zod/zod_alloc.h"

namespace {

// "<first><sep><second>" in a block of the owner.
char* join_with(const char* first, char sep, const char* second, ZodAttach* owner) {
  if (!first || !second) return nullptr;
  size_t len1 = strlen(first);
  size_t len2 = strlen(second);
  char* joined = static_cast<char*>(owner->alloc(len1 + len2 + 2));
  memcpy(joined, first, len1);
  joined[len1] = sep;
  memcpy(joined + len1 + 1, second, len2 + 1);
  return joined;
}

}  // namespace

const char* ZodFile::get_filename(const char* path) {
  if (!path) return nullptr;
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

char* ZodFile::get_filename(const char* path, ZodAttach* owner) {
  return owner->attach(get_filename(path), -1);
}

char* ZodFile::get_dirname(const char* path, ZodAttach* owner) {
  if (!path) return nullptr;
  const char* slash = strrchr(path, '/');
  return owner->attach(path, slash ? (int)(slash - path) : 0);
}

char* ZodFile::join_path(const char* directory, const char* name, ZodAttach* owner) {
  return join_with(directory, '/', name, owner);
}

char* ZodFile::join_ext(const char* name, const char* extension, ZodAttach* owner) {
  return join_with(name, '.', extension, owner);
}

FILE* ZodFile::open(const char* name, const char* mode) {
  if (!name || !mode) return nullptr;
  return fopen(name, mode);
}

int ZodFile::exists(const char* name) {
  FILE* stream = open(name, "r");
  if (!stream) return 0;
  fclose(stream);
  return 1;
}
