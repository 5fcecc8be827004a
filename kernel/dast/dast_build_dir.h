// DastBuildDir: the private directory of one base build, where the build's
// temporary files (spill files of the statistics, per-thread files, partial
// lists) live. Made with mkdtemp (mode 0700) beside the base's output files,
// since spill files can be large, or under $TMPDIR or /tmp when that place is
// not writable. Destroying the object removes every file in the directory
// and the directory itself, working through the directory's descriptor: no
// link is followed and nothing outside the directory is touched.
//
// Ownership: the object owns the directory and its descriptor; texts it
// answers through a `ZodAttach*` belong to that owner.
// Threads: create and remove on one thread; `path` and `get_dir` may be
// called by any thread while the object lives.
#ifndef DAST_BUILD_DIR_H
#define DAST_BUILD_DIR_H

#include <string>

class ZodAttach;

class DastBuildDir {
public:
  DastBuildDir() = default;
  ~DastBuildDir();
  DastBuildDir(const DastBuildDir&) = delete;
  DastBuildDir& operator=(const DastBuildDir&) = delete;

  // Makes the directory beside `stem` (the directory part of the path; the
  // working directory when it has none). 0, or -1 (reported) when no place
  // takes it.
  int create(const char* stem);
  // The directory's path; null before create.
  const char* get_dir() const { return dirPath.empty() ? nullptr : dirPath.c_str(); }
  // "<dir>/<name>" owned by `at`; null before create or when `name` cannot
  // be a single path component (dast_path_component_ok).
  char* path(const char* name, ZodAttach* at) const;
  // The base name handed to the build statistics: "<dir>/<last component of
  // stem>", or "<dir>/base" when that component cannot name a file.
  char* stats_basename(const char* stem, ZodAttach* at) const;
  // Removes the directory's files and the directory. 0, or -1 (reported)
  // when something stays behind. Also done by the destructor.
  int remove();

private:
  int try_create(const std::string& parent);

  std::string dirPath;   // "<parent>/zandrel-build-XXXXXX"
  int parentFd = -1;     // the directory holding dirPath
  int dirFd = -1;        // dirPath itself
};

#endif
