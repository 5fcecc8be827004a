// The registry of managed files.
#include "kernel/zod/zod_managed_files.h"

#include <cstdio>

#include "kernel/zod/zod_file.h"

ZodManagedFiles ZodManagedFiles::singletonObj;

ZodManagedFiles::ZodManagedFiles() : fileSet(nullptr), localDirMode(1) {}

ZodManagedFiles::~ZodManagedFiles() {
  fileSet.remove();
  memAt.release();
}

int ZodManagedFiles::add_file(const char* file_path, const char* access_path) {
  if (!file_path || !*file_path || !access_path || !*access_path) return -1;
  std::lock_guard<std::mutex> guard(registryMutex);
  fileSet.insert(access_path) = memAt.attach(file_path, -1);
  return fileSet.num_strings();
}

const char* ZodManagedFiles::get_file(const char* access_path) {
  if (!access_path || !*access_path) return nullptr;
  std::lock_guard<std::mutex> guard(registryMutex);
  if (!localDirMode) return fileSet.search(access_path);
  FILE* stream = ZodFile::open(access_path, "r");
  if (!stream) return nullptr;
  fclose(stream);
  return access_path;
}

void ZodManagedFiles::set_local_mode(int mode) {
  std::lock_guard<std::mutex> guard(registryMutex);
  localDirMode = mode;
}

int zod_add_managed_file(const char* runtime_path, const char* access_name) {
  ZodManagedFiles* registry = ZodManagedFiles::get_singleton();
  registry->set_local_mode(0);
  return registry->add_file(runtime_path, access_name);
}

const char* zod_get_managed_file(const char* access_name) {
  return ZodManagedFiles::get_singleton()->get_file(access_name);
}
