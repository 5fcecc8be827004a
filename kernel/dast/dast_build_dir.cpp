#include "kernel/dast/dast_build_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/dast/dast_base_field.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_file.h"

DastBuildDir::~DastBuildDir() { remove(); }

int DastBuildDir::try_create(const std::string& parent) {
  std::string templ = parent;
  if (templ.empty()) templ = ".";
  if (templ.back() != '/') templ += '/';
  templ += "zandrel-build-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back(0);
  if (mkdtemp(buf.data()) == nullptr) return -1;
  // Every later step works through descriptors, so a directory renamed or
  // replaced under our feet cannot redirect the removal.
  int dfd = open(buf.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) {
    rmdir(buf.data());
    return -1;
  }
  std::string parent_dir(buf.data());
  parent_dir.erase(parent_dir.rfind('/'));
  if (parent_dir.empty()) parent_dir = "/";
  parentFd = open(parent_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  dirFd = dfd;
  dirPath = buf.data();
  return 0;
}

int DastBuildDir::create(const char* stem) {
  if (dirFd >= 0) return ZOD_ERROR("dirFd < 0", -1, -1);
  ZodAttach at;
  const char* dir = stem ? ZodFile::get_dirname(stem, &at) : "";
  if (try_create(dir[0] ? dir : ".") == 0) return 0;
  const char* tmp = getenv("TMPDIR");
  if (tmp != nullptr && tmp[0] != 0 && try_create(tmp) == 0) return 0;
  if (try_create("/tmp") == 0) return 0;
  return ZOD_ERROR("mkdtemp(templ)", errno, -1);
}

char* DastBuildDir::path(const char* name, ZodAttach* at) const {
  if (dirFd < 0 || at == nullptr || !dast_path_component_ok(name)) return nullptr;
  return ZodFile::join_path(dirPath.c_str(), name, at);
}

char* DastBuildDir::stats_basename(const char* stem, ZodAttach* at) const {
  const char* name = stem ? ZodFile::get_filename(stem) : nullptr;
  if (!dast_path_component_ok(name)) name = "base";
  return path(name, at);
}

int DastBuildDir::remove() {
  if (dirFd < 0) return 0;
  int rc = 0;
  // Names first, removal after: the listing is not changed while it is read.
  std::vector<std::string> names;
  int list_fd = dup(dirFd);
  DIR* d = list_fd >= 0 ? fdopendir(list_fd) : nullptr;
  if (d == nullptr) {
    if (list_fd >= 0) ::close(list_fd);
    rc = ZOD_ERROR("fdopendir(dirFd)", errno, -1);
  } else {
    while (dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
      names.emplace_back(e->d_name);
    }
    closedir(d);
  }
  for (const std::string& n : names) {
    struct stat st;
    if (fstatat(dirFd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // The build makes no directories here: one that appears is left alone
    // (and keeps the directory from going), never walked into.
    if (S_ISDIR(st.st_mode) || unlinkat(dirFd, n.c_str(), 0) != 0)
      rc = ZOD_ERROR("unlinkat(dirFd, name, 0)", errno, -1);
  }
  ::close(dirFd);
  dirFd = -1;
  const char* leaf = ZodFile::get_filename(dirPath.c_str());
  int removed = parentFd >= 0 ? unlinkat(parentFd, leaf, AT_REMOVEDIR) : rmdir(dirPath.c_str());
  if (removed != 0) rc = ZOD_ERROR("rmdir(dirPath)", errno, -1);
  if (parentFd >= 0) ::close(parentFd);
  parentFd = -1;
  dirPath.clear();
  return rc;
}
