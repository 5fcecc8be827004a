// Pieces shared by the builds of a base (the plain build and the table
// builds of a multi-table base): the private directory and field writers of
// one build, the file-name swap the statistics need, and the whole-file load
// of a source file.
//
// Ownership: a DastBuildRun owns its directory and writers; the swap owns
// nothing. Threads: the building thread only.
#ifndef DAST_BUILD_RUN_H
#define DAST_BUILD_RUN_H

#include <string>
#include <vector>

#include "kernel/dast/dast_build_dir.h"
#include "kernel/dast/dast_field_writer.h"
#include "kernel/zod/zod_types.h"

class DastBase;
class ZodAttach;
class ZodFile;
class ZodReporter;

// Removes a file the build wrote, but never what else stands at that name
// now (a device such as /dev/full, a link planted since).
void dast_remove_written(const char* name);

// The fields compile their statistics with temporary files named after the
// base's file name: while they do, that name is a stem in the build's
// private directory.
class DastFileNameSwap {
public:
  DastFileNameSwap(char** name, char* temp) : name_(name), saved_(*name) { *name = temp; }
  ~DastFileNameSwap() { *name_ = saved_; }
  DastFileNameSwap(const DastFileNameSwap&) = delete;
  DastFileNameSwap& operator=(const DastFileNameSwap&) = delete;

private:
  char** name_;
  char* saved_;
};

// What one build writes besides its statistics: the private directory of
// its temporary files and one writer per field. Unless the build finished
// (`keep`), the strings files the writers created are removed, so that a
// failed build leaves no half-written base behind; the directory goes with
// its files either way.
class DastBuildRun {
public:
  DastBuildDir dir;
  FieldWriter* writers = nullptr;
  std::vector<std::string> created;
  bool keep = false;

  DastBuildRun() = default;
  ~DastBuildRun();
  DastBuildRun(const DastBuildRun&) = delete;
  DastBuildRun& operator=(const DastBuildRun&) = delete;

  // One writer per field of the base (or of its current view); the fields
  // in `ignore` get an idle writer, since another build owns their files.
  // 0, or -1 (reported).
  int init_writers(const DastBase* base, Mask ignore = 0);
};

// Reads the whole source file into memory owned by `at` and lets `file` read
// from there. 0, or -1.
int dast_load_orig_file(ZodFile* file, const char* filename, ZodAttach* at, ZodReporter* rep);

#endif
