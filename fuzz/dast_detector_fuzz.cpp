// Fuzz target: the detector section "DTCT1" and the detector extra file. An
// input that starts with the version magic is a dumped detector, read from
// the input as a buffer, a stream and a mapping (the sources must agree); a
// detector that reads must translate ids within its own fields and save
// again. Any other input is an extra file: a detector of three fields is
// made from it, and every entry it delivers must carry an extra id of one
// of those fields with a penalty of 0 to 255.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/dast/dast_detector.h"
#include "kernel/dast/test/dast_detector_fixture.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_file.h"

namespace {

// A private directory for the extra file, removed at exit.
const std::string& dir() {
  static std::string made_dir;
  if (made_dir.empty()) {
    char tmpl[] = "/dev/shm/zandrel-detector-XXXXXX";
    char fallback[] = "/tmp/zandrel-detector-XXXXXX";
    char* made = mkdtemp(tmpl);
    if (!made) made = mkdtemp(fallback);
    zod_fuzz::check(made != nullptr, "mkdtemp");
    made_dir = made;
    atexit([] {
      unlink((made_dir + "/extra").c_str());
      rmdir(made_dir.c_str());
    });
  }
  return made_dir;
}

std::vector<std::string> read_detector(ZodFile* file) {
  std::vector<std::string> got;
  zod_fuzz::check(file->get_int() == (int)ZodFile::get_version_magic(), "version magic");
  DastDetector d;
  VInt rc = d.read(file);
  got.push_back(rc < 0 ? "refused" : std::to_string(rc));
  if (rc != 0) return got;
  zod_fuzz::check(d.numFields >= 0 && d.numFields <= DastDetector::MAX_FIELDS, "field count");
  got.push_back(d.detectorName ? d.detectorName : "<null>");
  Large ids[] = {0, 1, 256, 300, 1025, 1030, 5000, 0x7fffffff, 0xfffffffe};
  ZodAttach at;
  for (int f = -1; f <= d.numFields; ++f) {
    Large* out = nullptr;
    int n = d.get_info_list(&out, f, 9, ids, &at);
    zod_fuzz::check(n <= 9, "more base ids than ids");
    got.push_back(std::to_string(n));
    d.get_end_position(ids, 9, f);
    d.get_bfid(f);
  }
  for (Large id : ids) {
    int f = d.info_to_field(id);
    zod_fuzz::check(d.numFields == 0 || (f >= 0 && f < d.numFields), "field of an id");
    d.get_base_id(f, id);
    d.get_extra_origin(id);
  }
  d.get_initials_fields();
  ZodFile counter;
  counter.scan();
  zod_fuzz::check(d.save(&counter) == 0, "a read detector saves again");
  return got;
}

void make_from_extra(const uint8_t* data, size_t size) {
  std::string path = dir() + "/extra";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), (std::streamsize)size);
  }
  DastDetector d("fuzz", 3, 0, "extra", 0);
  const char* names[] = {"a", "b", "c"};
  for (int k = 0; k < 3; ++k) d.assign_field(k, k, names[k], nullptr, nullptr, nullptr, 0);
  auto* impl = new dast_detector_test::TestDetector();
  d.configure_method(impl);
  int rc = d.make(nullptr, nullptr, dir().c_str());
  zod_fuzz::check(rc == (int)impl->entries.size(), "make counts the entries");
  zod_fuzz::check(d.get_num_extra_infos() == 5 * 256 + 1, "the first field's offset");
  for (const auto& e : impl->entries) {
    Large field = e.second / 256;
    zod_fuzz::check(field >= 1 && field <= 3, "an extra id names a detector field");
    zod_fuzz::check(e.second < d.get_num_extra_infos(), "extra ids lie below the fields");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  uint32_t first = 0;
  if (size >= 4) memcpy(&first, data, 4);
  if (size >= 4 && first == (uint32_t)ZodFile::get_version_magic())
    zod_fuzz::same_from_every_source(data, size,
                                     [&](ZodFile* file, bool) { return read_detector(file); });
  else
    make_from_extra(data, size);
  return 0;
}
