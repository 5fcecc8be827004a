// DareLdbFile: the file names that make up one served deployment (record
// bases, instant-update extensions, session files, scripts, external and
// managed files), read from an ldb file of "key TAB value [TAB value...]"
// lines.
//
// Names are kept as written, relative to the deployment directory. The
// reader refuses an ldb file that names an absolute file or one with a ".."
// component, and `resolve_path` is the one place where a name becomes a path:
// it stays inside the deployment directory, symbolic links included.
//
// Ownership: `memAt` owns the ldb file name, every value, the value arrays
// and the file list; they live until the object is destroyed or `memAt`
// released.
// Threads: one caller at a time; after a read, any number of threads may
// read the members (`get_file_list` builds its cache on first use, so call
// it once before sharing).
#ifndef DAST_LDB_FILE_H
#define DAST_LDB_FILE_H

#include "kernel/zod/zod_alloc.h"

class ZodReporter;

class DareLdbFile {
public:
  ZodAttach memAt;
  const char* ldbName = nullptr;  // as given to read_from_file; set once the file opened
  const char* mainZdd = nullptr;  // "main_zdd": the main record base
  const char* mainCfg = nullptr;  // "main_cfg": a base whose configuration the main base takes
  const char** mainZdf = nullptr; // "main_zdfs": late-link files of the main base
  int numMainZdf = 0;
  const char* mainZds = nullptr;  // "main_zds": first chunk of the main base's instant extension
  const char* incZdd = nullptr;   // "insert_zdd": the insert base
  const char* incZds = nullptr;   // "insert_zds": the insert base's instant extension
  const char* binDelSet = nullptr;  // "delete_bin": deletion set file
  const char** sesFiles = nullptr;  // "ses": session configuration files
  int numSesFiles = 0;
  const char** sssFiles = nullptr;  // "sss": server-side scripts, sourced in order
  int numSssFiles = 0;
  const char** ebdFiles = nullptr;  // "ebd": external data files
  int numEbdFiles = 0;
  const char** managedFiles = nullptr;  // "managed": managed files
  int numManagedFiles = 0;
  const char** sssDependencies = nullptr;  // "sss_dependencies": files the scripts need
  int numSssDependencies = 0;
  const char** allFiles = nullptr;  // the file list, built by get_file_list
  int numAllFiles = 0;

  DareLdbFile() = default;
  DareLdbFile(const DareLdbFile&) = delete;
  DareLdbFile& operator=(const DareLdbFile&) = delete;

  // Opens run_path/ldb_name, else build_path/ldb_name, else ldb_name (an
  // absent or empty path is not tried, so the root directory is never
  // searched), regular files only, and assigns its lines. The number of
  // lines assigned; -1 when the object has read before, when no file opens
  // (warning event "Cannot open ldb file '%s'. File does not exist"), and for
  // a line with an unknown key, a refused file name or a NUL byte (reported;
  // the lines before it stay assigned).
  int read_from_file(const char* ldb_name, const char* build_path, const char* run_path);

  // Assigns one line cut at its TABs: parts[0] is the key, the rest its
  // values (copied into memAt). A key with one value takes the first value;
  // a list key takes all; an empty value names no file and is left out.
  // The line replaces what an earlier line of the same key gave. Answers the
  // number of values taken, 0 for fewer than two parts, -1 for an unknown
  // key, -2 for an absolute name or one with a ".." component (warned;
  // nothing assigned).
  int assign_var(const char* const* parts, int num_parts);

  // The ldb file and every name it gives, in this order whatever the order
  // of the lines: the ldb file, main_zdd, main_cfg, main_zdfs, main_zds,
  // insert_zdd, insert_zds, delete_bin, ses, sss, ebd, managed,
  // sss_dependencies. *list receives the array (owned by memAt); built once
  // and kept until a value changes. 0 and a null list when nothing is named.
  int get_file_list(const char*** list);

  // The path of `name` inside the directory `local_dir` (absent or empty:
  // the working directory), with the directory and every symbolic link
  // resolved; the last component may be missing (a file still to be made),
  // its directory may not. Null, with a warning event on `rep` (null: the
  // default reporter), for an empty or absolute name, a ".." component, a
  // directory that cannot be resolved, a dangling symbolic link, and a path
  // that leads outside the directory or is the directory itself. The path
  // is owned by `at`.
  static char* resolve_path(const char* local_dir, const char* name, ZodAttach* at, ZodReporter* rep);
};

#endif
