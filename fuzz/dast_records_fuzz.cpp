// Fuzz target: record files built into a base of three fields (an interval
// field, a field with '|' aliases, a plain field) by DastBase::make, sorted
// fully, partially or not at all, on one or two build worker threads (the
// first byte chooses). A build either fails, leaving no strings file behind,
// or gives a base whose every record can be read back; no temporary
// directory stays either way. Input that is not a record file (wrong field
// counts, binary bytes, long lines) must not crash, hang or leak.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_parallel.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_report.h"

namespace {

const char* const kNames[] = {"CITY", "FIRST", "NO"};
const char* const kTypes[] = {"ADVANCED|OPTIMIZED|FULL|ORIGINAL", "ADVANCED|CHANGING|FULL|ORIGINAL",
                              "BASIC|CHANGING|FULL|ORIGINAL"};

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.emplace_back(e->d_name);
    closedir(d);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  if (size < 1) return 0;
  const char* sorts[] = {"FULL", "PARTIAL", "NONE", "FULL"};
  const char* sort = sorts[data[0] & 3];
  int workers = (data[0] & 4) ? 2 : 1;
  const char* path = zod_fuzz::mem_file().set(data + 1, size - 1);

  char tmpl[] = "/tmp/dast_records_fuzz.XXXXXX";
  zod_fuzz::check(mkdtemp(tmpl) != nullptr, "mkdtemp");
  std::string dir = tmpl;
  std::string out = dir + "/base";

  DastParallelResource::set_build_worker_threads(workers);
  DastBase* base = new DastBase(3, kNames, nullptr, "unset", dir.c_str(), "utf-8", 0, 0, "f", 0, 0);
  for (int i = 0; i < 3; ++i)
    base->assign(kNames[i], kTypes[i], 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                 nullptr, nullptr, -1, ZodReporter::null(), 0);
  int rc;
  try {
    rc = base->make(path, sort, nullptr, out.c_str(), nullptr, ZodReporter::null());
  } catch (const ZodException&) {
    rc = -1;
  }
  DastParallelResource::set_build_worker_threads(1);

  std::vector<std::string> left = entries(dir);
  if (rc == 0) {
    zod_fuzz::check(base->numRecords >= 1, "a built base counts its records");
    ZodAttach at;
    for (Large r = 1; r < base->numRecords; ++r, at.release())
      for (int f = 0; f < 3; ++f) base->get_base_field(f)->get_content(r, &at);
    for (const std::string& name : left)
      zod_fuzz::check(name.size() > 5 && name.compare(name.size() - 5, 5, ".tera") == 0,
                      "only strings files stay after a build");
  } else {
    zod_fuzz::check(left.empty(), "a failed build leaves nothing behind");
  }
  base->destroy();
  for (const std::string& name : left) unlink((dir + "/" + name).c_str());
  rmdir(dir.c_str());
  return 0;
}
