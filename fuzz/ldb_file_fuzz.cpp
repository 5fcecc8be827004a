// Fuzz target: the ldb file reader. The input is read as a whole ldb file.
// Whatever the bytes, the read must answer -1 or a line count, every stored
// name must be non-empty, relative and free of ".." components, the file
// list must hold exactly the stored names in their fixed order, a second
// read must change nothing, and every name must resolve inside the working
// directory or be refused.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/dare/dare_ldb_file.h"

namespace {

bool name_ok(const char* name) {
  if (name == nullptr || name[0] == 0 || name[0] == '/') return false;
  std::string s = "/" + std::string(name) + "/";
  return s.find("/../") == std::string::npos;
}

void add(std::vector<std::string>* names, const char* name) {
  if (name == nullptr) return;
  zod_fuzz::check(name_ok(name), "a refused name was stored");
  names->push_back(name);
}

void add(std::vector<std::string>* names, const char* const* arr, int n) {
  zod_fuzz::check(n >= 0 && (arr == nullptr) == (n == 0), "a list and its count disagree");
  for (int i = 0; i < n; ++i) {
    zod_fuzz::check(arr[i] != nullptr, "a null entry in a list");
    add(names, arr[i]);
  }
}

// The names in file-list order, checked one by one.
std::vector<std::string> stored(const DareLdbFile& f) {
  std::vector<std::string> names;
  if (f.ldbName) names.push_back(f.ldbName);
  add(&names, f.mainZdd);
  add(&names, f.mainCfg);
  add(&names, f.mainZdf, f.numMainZdf);
  add(&names, f.mainZds);
  add(&names, f.incZdd);
  add(&names, f.incZds);
  add(&names, f.binDelSet);
  add(&names, f.sesFiles, f.numSesFiles);
  add(&names, f.sssFiles, f.numSssFiles);
  add(&names, f.ebdFiles, f.numEbdFiles);
  add(&names, f.managedFiles, f.numManagedFiles);
  add(&names, f.sssDependencies, f.numSssDependencies);
  return names;
}

std::vector<std::string> listed(DareLdbFile* f) {
  const char** list = nullptr;
  int n = f->get_file_list(&list);
  zod_fuzz::check(n >= 0 && (list == nullptr) == (n == 0), "a file list and its count disagree");
  return std::vector<std::string>(list, list + n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  const char* path = zod_fuzz::mem_file().set(data, size);
  DareLdbFile f;
  int rc = f.read_from_file(path, nullptr, nullptr);
  zod_fuzz::check(rc >= -1, "read answer");
  zod_fuzz::check(f.ldbName != nullptr && strcmp(f.ldbName, path) == 0, "the ldb name");
  const std::vector<std::string> names = stored(f);
  zod_fuzz::check(listed(&f) == names, "the file list differs from the stored names");

  zod_fuzz::check(f.read_from_file(path, nullptr, nullptr) == -1, "a second read");
  zod_fuzz::check(stored(f) == names && listed(&f) == names, "a second read changed the object");

  char* cwd = realpath(".", nullptr);
  zod_fuzz::check(cwd != nullptr, "realpath of the working directory");
  const std::string root = cwd;
  free(cwd);
  ZodAttach at;
  for (size_t i = 1; i < names.size(); ++i) {
    const char* p = DareLdbFile::resolve_path(nullptr, names[i].c_str(), &at, ZodReporter::null());
    if (p == nullptr) continue;
    const std::string resolved = p;
    zod_fuzz::check(resolved.size() > root.size() && resolved.compare(0, root.size(), root) == 0 &&
                        (root == "/" || resolved[root.size()] == '/'),
                    "a name resolved outside the directory");
  }
  return 0;
}
