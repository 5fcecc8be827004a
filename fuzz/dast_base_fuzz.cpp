// Fuzz target: the base file ("BASE6" with its field sections "BFLD1",
// detectors, intervals and info maps) and a field section alone, read from
// the input as a buffer, a stream and a mapping. An input that starts with
// the version magic is a base image, anything else a field section. What
// reads must answer its accessors and save again, its info maps must stay
// within its records; the sources must agree.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_detector.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/test/dast_test_method.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"

namespace {

// A read base's info maps stay within its records; a small base's maps are
// used in full (forward map, runs expanded), so a map whose claims passed
// the reader would show here as a slow or huge input.
void walk_map(const DastInfoMap* m, Large num_records, std::vector<std::string>* got) {
  if (m == nullptr) return;
  zod_fuzz::check(DastInfoMap::fits_records(m, num_records), "a read info map fits the records");
  if (num_records > 4096) return;  // the cost follows the record count
  if (const ZodIdMap* fwd = m->get_entries())
    zod_fuzz::check(fwd->numKeys <= num_records, "a forward map stays within the records");
  ZodAttach at;
  VInt sum = 0;
  for (Large r = 0; r < num_records && r < 64; ++r) {
    Large e = 0, from = 0, to = 0;
    sum += m->up(r) & 0xff;
    m->range(r, &e, &from, &to);
  }
  Large entries = m->get_num_entries();
  for (Large e = 0; e < entries && e < 64; ++e) {
    DastInfoList* l = m->down(e, &at);
    Large* ids = nullptr;
    if (l != nullptr) sum += l->get_single(&ids, &at);
  }
  got->push_back(std::to_string(sum));
}

void walk_field(const DastBaseField* f, std::vector<std::string>* got) {
  ZodAttach at;
  got->push_back(f->get_name() ? f->get_name() : "<null>");
  got->push_back(std::to_string(f->get_type()));
  for (Large id = 0; id < 4; ++id) {
    const char* s = f->get_string_by_baseid(id, &at);
    got->push_back(s ? s : "<null>");
    Large* ids = nullptr;
    f->get_base_ids(id, &ids, &at, nullptr, 0, nullptr, nullptr, 0);
  }
  f->is_alias_cand(0);
  f->has_intervals();
  f->compare_collation("a", "b", 0);
  ZodFile counter;
  counter.scan("fuzz");
  zod_fuzz::check(f->save(&counter) == 0, "a read field saves again");
}

std::vector<std::string> read_base(ZodFile* file) {
  std::vector<std::string> got;
  zod_fuzz::check(file->get_int() == (int)ZodFile::get_version_magic(), "version magic");
  DastBase* b = new DastBase();
  VInt rc = b->read(file);
  got.push_back(rc < 0 ? "refused" : std::to_string(rc));
  if (rc == 0) {
    ZodAttach at;
    got.push_back(b->configString);
    for (int i = -1; i <= b->get_num_fields(); ++i) {
      b->get_field_type(i);
      b->get_field_tera_name(i, &at);
      b->get_field_num_unique(i);
      if (DastBaseField* f = b->get_base_field(i)) {
        walk_field(f, &got);
        walk_map(f->infoMap, b->get_num_records(), &got);
      }
    }
    walk_map(b->masterInterval, b->get_num_records(), &got);
    for (int i = -1; i <= b->get_num_detectors(); ++i) {
      b->get_detector_mask(i);
      b->get_detector_bin_name(i, &at);
    }
    for (int i = -1; i <= b->get_num_abstractions(); ++i) b->get_abstraction(i);
    Large parts[5];
    b->get_record_ranges(4, parts);
    ZodFile counter;
    counter.scan();
    zod_fuzz::check(b->save(&counter) == 0, "a read base saves again");
  }
  b->destroy();
  return got;
}

std::vector<std::string> read_field(ZodFile* file) {
  std::vector<std::string> got;
  DastBaseField f;
  int rc = f.read(file);
  got.push_back(rc < 0 ? "refused" : std::to_string(rc));
  if (rc == 0) walk_field(&f, &got);
  return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  uint32_t first = 0;
  if (size >= 4) memcpy(&first, data, 4);
  bool base = size >= 4 && first == (uint32_t)ZodFile::get_version_magic();
  zod_fuzz::same_from_every_source(data, size, [&](ZodFile* file, bool) {
    return base ? read_base(file) : read_field(file);
  });
  return 0;
}
