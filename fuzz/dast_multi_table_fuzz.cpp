// Fuzz target: master, relation and slave files joined into a multi-table
// base of five fields (MID NAME | STREET SID | PHONE), the relation and slave
// files going through the reorder iterators. The input is a control byte
// (bit 0: a slave table, bit 1: two build worker threads, bit 2: the single
// thread switches), then the three files separated by 0x01 bytes. A build
// either fails or gives a base whose master runs cover its records and whose
// every record can be read back; damaged lines, repeated or missing ids must
// not crash, hang or leak.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/dast/dast_parallel.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

namespace {

const char* const kNames[] = {"MID", "NAME", "STREET", "SID", "PHONE"};
const char* const kTypes[] = {"BASIC|CHANGING|FULL|ORIGINAL", "ADVANCED|OPTIMIZED|FULL|ORIGINAL",
                              "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "ADVANCED|CHANGING|NONE|ORIGINAL",
                              "ADVANCED|CHANGING|FULL|ORIGINAL"};

void write_file(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  zod_fuzz::check(f != nullptr, "fopen");
  if (size > 0) zod_fuzz::check(fwrite(data, 1, size, f) == size, "fwrite");
  fclose(f);
}

void remove_all(const std::string& dir) {
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
        unlink((dir + "/" + e->d_name).c_str());
    closedir(d);
  }
  rmdir(dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  if (size < 1) return 0;
  const uint8_t control = data[0];
  std::vector<std::string> parts(3);
  for (size_t i = 1, p = 0; i < size; ++i) {
    if (data[i] == 1 && p < 2)
      ++p;
    else
      parts[p] += (char)data[i];
  }

  char tmpl[] = "/tmp/dast_multi_table_fuzz.XXXXXX";
  zod_fuzz::check(mkdtemp(tmpl) != nullptr, "mkdtemp");
  std::string dir = tmpl;
  const std::string names[] = {dir + "/master", dir + "/relation", dir + "/slave"};
  for (int i = 0; i < 3; ++i)
    write_file(names[i], reinterpret_cast<const uint8_t*>(parts[i].data()), parts[i].size());

  DastParallelResource::set_build_worker_threads((control & 2) ? 2 : 1);
  ZodTracer::set("MULTI_TABLE_SINGLE_THREAD_RELATION", (control & 4) ? 1 : 0);
  ZodTracer::set("MULTI_TABLE_SINGLE_THREAD_SLAVE", (control & 4) ? 1 : 0);
  DastBase* base = new DastBase(5, kNames, nullptr, "unset", dir.c_str(), "utf-8", 0, 0, "f", 0, 0);
  for (int i = 0; i < 5; ++i)
    base->assign(kNames[i], kTypes[i], 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                 nullptr, nullptr, -1, ZodReporter::null(), 0);
  const bool slave = control & 1;
  int rc;
  try {
    rc = base->make_multi_table("MID", 2, names[1].c_str(), 3, slave ? "SID" : nullptr,
                                slave ? names[2].c_str() : nullptr, 3, names[0].c_str(), "NONE",
                                (dir + "/base").c_str(), nullptr, ZodReporter::null());
  } catch (const ZodException&) {
    rc = -1;
  }
  zod_fuzz::check(DastParallelResource::get_build_worker_threads() == ((control & 2) ? 2 : 1),
                  "the worker count comes back");
  zod_fuzz::check(base->numFields == 5, "the full view comes back");
  DastParallelResource::set_build_worker_threads(1);
  if (rc == 0) {
    zod_fuzz::check(base->masterInterval != nullptr, "a joined base has its master map");
    const DastInterval* runs = base->masterInterval->get_intervals();
    zod_fuzz::check(runs != nullptr && runs->numInts >= 2, "master runs");
    zod_fuzz::check(runs->get_array()[runs->numInts - 1] == base->numRecords,
                    "the master runs end at the record count");
    ZodAttach at;
    for (Large r = 1; r < base->numRecords; ++r, at.release())
      for (int f = 0; f < 5; ++f) base->get_base_field(f)->get_content(r, &at);
  }
  base->destroy();
  remove_all(dir);
  return 0;
}
