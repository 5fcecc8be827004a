// Fuzz target: JSON values and the JSON and JSON-lines readers of data
// preparation. Byte 0 holds the options (bits 0-2: error correction, bit 3:
// JSON lines, bit 4: read a header first, bits 5-6: one of four sets of
// record and field JMESPaths), the rest is the file. Parsing must refuse or
// give a value that its writer writes as JSON that reads back as the same
// value and text; the readers must end every file with records, -2 or
// ZodException (never a crash, a hang or a null field in a delivered record).
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_image.h"
#include "kernel/damo/damo_input.h"
#include "kernel/damo/damo_input_json.h"
#include "kernel/damo/damo_json.h"
#include "kernel/zod/zod_except.h"

namespace {

struct PathSet {
  const char* record;
  const char* fields[3];
};

const PathSet PATH_SETS[] = {
    {"items", {"name", "tags", "addr.city"}},
    {"@", {"@", "[0]", "keys(@)"}},
    {"[*].a[]", {"b", "sort_by(@, &a)[0]", "length(@)"}},
    {"values(@)", {"*.x | [0]", "to_string(@)", "[?a > `1`].b"}},
};

void check_value(const uint8_t* data, size_t size) {
  DamoJsonValue v;
  if (damo_json_parse((const char*)data, size, &v, nullptr) < 0) return;
  std::string text = v.to_json();
  DamoJsonValue again;
  zod_fuzz::check(damo_json_parse(text.data(), text.size(), &again, nullptr) == 0, "written JSON does not read back");
  zod_fuzz::check(again == v, "written JSON reads back as another value");
  zod_fuzz::check(again.to_json() == text, "the writer is not stable");
}

void read_file(const char* path, const PathSet& p, int options) {
  int corr = options & 7;
  std::unique_ptr<DamoInput> in;
  try {
    if (options & 8)
      in.reset(DamoJsonLinesInput(path, p.fields, 3, nullptr));
    else
      in.reset(DamoJsonInput(path, p.record, p.fields, 3, nullptr));
  } catch (const ZodException&) {
    return;  // the document or its records refused at creation
  }
  in->set_error_correction(corr, corr & 4 ? "?" : nullptr, nullptr);
  try {
    VInt num;
    if (options & 16) in->read_header(&num);
    for (long records = 0;; ++records) {
      VInt r = in->read_line(&num, 0);
      zod_fuzz::check(r >= -2, "an answer below -2");
      if (r == -1) {
        zod_fuzz::check(in->eof() != 0, "the end without eof");
        break;
      }
      if (r == -2) break;
      for (int i = 0; i < in->get_num_fields(); ++i)
        zod_fuzz::check(in->get_field(i) != nullptr, "a missing field in a delivered record");
      zod_fuzz::check(records < (1 << 20), "endless records");
    }
  } catch (const ZodException&) {
    zod_fuzz::check(options & 16, "an exception outside the header");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  if (size < 1) return 0;
  check_value(data + 1, size - 1);
  const char* path = zod_fuzz::mem_file().set(data + 1, size - 1);
  read_file(path, PATH_SETS[(data[0] >> 5) & 3], data[0]);
  return 0;
}
