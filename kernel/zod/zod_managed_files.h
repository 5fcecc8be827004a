// ZodManagedFiles: the process-wide registry of managed files.
//
// A deployment refers to some of its files by access names; each is
// registered once with the path where the file lies at run time, and code
// that needs the file asks the registry for the path. Until the first
// registration through `zod_add_managed_file` the registry is in local mode:
// an access name is itself the path, answered when such a file can be opened
// for reading. The first registration ends local mode for good.
//
// Ownership: registered paths are copied into `memAt`, access names into the
// tree's own blocks; a returned path stays valid until the registry is
// destroyed (re-registering a name keeps the older copy alive too). A lookup
// in local mode returns the caller's own pointer.
//
// Threads: every operation holds the registry's mutex, so registration and
// lookups may come from any thread.
#ifndef ZOD_MANAGED_FILES_H
#define ZOD_MANAGED_FILES_H

#include <mutex>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_avl.h"

class ZodManagedFiles {
public:
  ZodAttach memAt;                    // copies of the registered paths
  StrAvlTree<const char*> fileSet;    // access name -> path; null when absent
  int localDirMode;                   // 1 until the first zod_add_managed_file

  ZodManagedFiles();
  ~ZodManagedFiles();
  ZodManagedFiles(const ZodManagedFiles&) = delete;
  ZodManagedFiles& operator=(const ZodManagedFiles&) = delete;

  // The process-wide registry, built at library load.
  static ZodManagedFiles* get_singleton() { return &singletonObj; }

  // Registers `file_path` under `access_path` (a later registration of the
  // same name wins). The number of access names afterwards; -1 for a null or
  // empty text. Does not change the mode.
  int add_file(const char* file_path, const char* access_path);
  // The path registered under `access_path` (compared byte for byte), or in
  // local mode `access_path` itself when it names a readable file; null
  // otherwise and for a null or empty name.
  const char* get_file(const char* access_path);
  void set_local_mode(int mode);

private:
  static ZodManagedFiles singletonObj;
  std::mutex registryMutex;
};

// Ends local mode of the process-wide registry, then `add_file`.
int zod_add_managed_file(const char* runtime_path, const char* access_name);
// `get_file` of the process-wide registry.
const char* zod_get_managed_file(const char* access_name);

#endif
