#include "kernel/dare/dare_ldb_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_report.h"

namespace {

constexpr int kLineBuffer = 16384;

struct OneKey {
  const char* key;
  const char* DareLdbFile::*value;
};

struct ListKey {
  const char* key;
  const char** DareLdbFile::*values;
  int DareLdbFile::*count;
};

const OneKey kOneKeys[] = {
    {"main_zdd", &DareLdbFile::mainZdd},  {"main_cfg", &DareLdbFile::mainCfg},
    {"main_zds", &DareLdbFile::mainZds},  {"insert_zdd", &DareLdbFile::incZdd},
    {"insert_zds", &DareLdbFile::incZds}, {"delete_bin", &DareLdbFile::binDelSet},
};

const ListKey kListKeys[] = {
    {"main_zdfs", &DareLdbFile::mainZdf, &DareLdbFile::numMainZdf},
    {"ses", &DareLdbFile::sesFiles, &DareLdbFile::numSesFiles},
    {"sss", &DareLdbFile::sssFiles, &DareLdbFile::numSssFiles},
    {"ebd", &DareLdbFile::ebdFiles, &DareLdbFile::numEbdFiles},
    {"managed", &DareLdbFile::managedFiles, &DareLdbFile::numManagedFiles},
    {"sss_dependencies", &DareLdbFile::sssDependencies, &DareLdbFile::numSssDependencies},
};

// Why `name` cannot name a file of the deployment directory; null when it can.
const char* name_fault(const char* name) {
  if (name[0] == '/') return "an absolute name";
  for (const char* p = name; *p;) {
    const char* end = p;
    while (*end && *end != '/') ++end;
    if (end - p == 2 && p[0] == '.' && p[1] == '.') return "'..' is not allowed in the name";
    p = *end ? end + 1 : end;
  }
  return nullptr;
}

// False (warned) for a value no deployment file may have.
bool name_allowed(const char* key, const char* value) {
  const char* fault = name_fault(value);
  if (fault == nullptr) return true;
  ZodReporter::use_default()->ev_wprintf("File name '%s' of '%s' in the ldb file refused: %s", value, key,
                                         fault);
  return false;
}

// A regular file opened for reading, or null: a FIFO under the name cannot
// stall the reader.
FILE* open_regular(const char* path) {
  int fd = ZodFile::open_regular(path, O_RDONLY);
  if (fd < 0) return nullptr;
  FILE* stream = fdopen(fd, "r");
  if (stream == nullptr) close(fd);
  return stream;
}

// A realpath result as a string; empty when the path cannot be resolved
// (errno tells why).
std::string real_path(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::string();
  std::string found(real);
  free(real);
  return found;
}

}  // namespace

int DareLdbFile::read_from_file(const char* ldb_name, const char* build_path, const char* run_path) {
  if (ldbName != nullptr) return -1;
  FILE* stream = nullptr;
  if (ldb_name != nullptr && ldb_name[0] != 0) {
    ZodAttach paths;
    for (const char* dir : {run_path, build_path})
      if (stream == nullptr && dir != nullptr && dir[0] != 0)
        stream = open_regular(ZodFile::join_path(dir, ldb_name, &paths));
    if (stream == nullptr) stream = open_regular(ldb_name);
  }
  if (stream == nullptr) {
    ZodReporter::use_default()->ev_wprintf("Cannot open ldb file '%s'. File does not exist",
                                           ldb_name ? ldb_name : "");
    return -1;
  }
  ldbName = memAt.attach(ldb_name);
  allFiles = nullptr;
  numAllFiles = 0;

  ZodFileInput input(ldb_name, kLineBuffer, true, stream);
  std::vector<const char*> parts;
  int assigned = 0;
  char* line = nullptr;
  VInt line_num = 0;
  VInt len;
  while ((len = input.read_line(&line, &line_num)) >= 0) {
    if (len == 0 || line[0] == '#') continue;
    // A NUL would cut a key or name short without a trace.
    if ((VInt)strlen(line) != len) {
      ZodReporter::use_default()->ev_wprintf("Line %lld of ldb file '%s' holds a NUL byte",
                                             (long long)line_num + 1, ldb_name);
      return zod_error("dare_ldb", __LINE__, "line without NUL bytes", -1, 0, -1);
    }
    parts.assign(1, line);
    for (char* p = strchr(line, '\t'); p != nullptr; p = strchr(p, '\t')) {
      *p++ = 0;
      parts.push_back(p);
    }
    if (parts.size() < 2) continue;
    if (parts.size() > (size_t)INT_MAX)
      return zod_error("dare_ldb", __LINE__, "num_parts <= INT_MAX", -1, 0, -1);
    int rc = assign_var(parts.data(), (int)parts.size());
    if (rc < 0) return zod_error("dare_ldb", __LINE__, "assign_var(parts, num_parts)", rc, 0, -1);
    ++assigned;
  }
  return assigned;
}

int DareLdbFile::assign_var(const char* const* parts, int num_parts) {
  if (parts == nullptr || num_parts < 2 || parts[0] == nullptr) return 0;
  const char* key = parts[0];
  for (const OneKey& k : kOneKeys) {
    if (strcmp(key, k.key) != 0) continue;
    const char* value = parts[1];
    bool given = value != nullptr && value[0] != 0;
    if (given && !name_allowed(key, value)) return -2;
    this->*k.value = given ? memAt.attach(value) : nullptr;
    allFiles = nullptr;
    numAllFiles = 0;
    return given ? 1 : 0;
  }
  for (const ListKey& k : kListKeys) {
    if (strcmp(key, k.key) != 0) continue;
    std::vector<const char*> given;
    for (int i = 1; i < num_parts; ++i) {
      const char* value = parts[i];
      if (value == nullptr || value[0] == 0) continue;
      if (!name_allowed(key, value)) return -2;
      given.push_back(value);
    }
    int n = (int)given.size();
    this->*k.values = n > 0 ? const_cast<const char**>(memAt.attach_arr(given.data(), n)) : nullptr;
    this->*k.count = n;
    allFiles = nullptr;
    numAllFiles = 0;
    return n;
  }
  return -1;
}

int DareLdbFile::get_file_list(const char*** list) {
  if (allFiles == nullptr) {
    std::vector<const char*> names;
    auto one = [&](const char* name) {
      if (name != nullptr) names.push_back(name);
    };
    auto many = [&](const char* const* arr, int n) {
      for (int i = 0; i < n; ++i) one(arr[i]);
    };
    one(ldbName);
    one(mainZdd);
    one(mainCfg);
    many(mainZdf, numMainZdf);
    one(mainZds);
    one(incZdd);
    one(incZds);
    one(binDelSet);
    many(sesFiles, numSesFiles);
    many(sssFiles, numSssFiles);
    many(ebdFiles, numEbdFiles);
    many(managedFiles, numManagedFiles);
    many(sssDependencies, numSssDependencies);
    if (!names.empty()) {
      // The strings already belong to memAt: the list only points at them.
      allFiles = static_cast<const char**>(memAt.alloc(names.size() * sizeof(const char*)));
      memcpy(allFiles, names.data(), names.size() * sizeof(const char*));
      numAllFiles = (int)names.size();
    }
  }
  if (list != nullptr) *list = allFiles;
  return numAllFiles;
}

char* DareLdbFile::resolve_path(const char* local_dir, const char* name, ZodAttach* at, ZodReporter* rep) {
  if (rep == nullptr) rep = ZodReporter::use_default();
  const char* shown = name ? name : "";
  auto refuse = [&](const char* why) -> char* {
    rep->ev_wprintf("File name '%s' refused: %s", shown, why);
    return nullptr;
  };
  if (at == nullptr) return refuse("no owner for the path");
  if (name == nullptr || name[0] == 0) return refuse("no file name");
  if (const char* fault = name_fault(name)) return refuse(fault);
  // An absent directory is the working directory: joining to "" would make
  // every name absolute.
  const char* dir = local_dir && local_dir[0] ? local_dir : ".";
  const std::string root = real_path(dir);
  if (root.empty()) {
    rep->ev_wprintf("File name '%s' refused: the deployment directory '%s' cannot be resolved (%s)", shown,
                    dir, strerror(errno));
    return nullptr;
  }
  const std::string joined = root + "/" + name;
  std::string found = real_path(joined);
  if (found.empty()) {
    int err = errno;
    struct stat st;
    if (lstat(joined.c_str(), &st) == 0)
      return refuse(S_ISLNK(st.st_mode) ? "a dangling symbolic link or a link loop" : strerror(err));
    if (errno != ENOENT) return refuse(strerror(errno));
    // A file still to be made: its directory exists and decides where it lies.
    size_t slash = joined.find_last_of('/');
    const std::string last = joined.substr(slash + 1);
    if (last.empty() || last == ".") return refuse("a directory that does not exist");
    const std::string parent = real_path(joined.substr(0, slash));
    if (parent.empty()) return refuse("its directory does not exist");
    found = parent == "/" ? "/" + last : parent + "/" + last;
  }
  if (found == root) return refuse("it names the deployment directory itself");
  bool inside = root == "/" || (found.compare(0, root.size(), root) == 0 && found[root.size()] == '/');
  if (!inside) return refuse("it leads outside the deployment directory");
  return at->attach(found.c_str());
}
