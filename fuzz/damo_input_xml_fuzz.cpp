// Fuzz target: the XML reader of data preparation. Byte 0 holds the options
// (bits 0-2: error correction, bits 3-4: one of four sets of record and
// field XPaths), the rest is the document. The reader must end every
// document with records, -2 or ZodException (never a crash, a hang or a
// value holding TAB, CR or LF), and must not expand entities.
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_image.h"
#include "kernel/damo/damo_input.h"
#include "kernel/damo/damo_input_xml.h"
#include "kernel/zod/zod_except.h"

namespace {

struct PathSet {
  const char* record;
  const char* fields[4];
  int numFields;
  const char* namespaces[2];
  int nsLength;
};

const PathSet PATH_SETS[] = {
    {"//book", {"title", "@id", "author", ""}, 4, {nullptr, nullptr}, 0},
    {"/r/x", {".", "@*", "*", "text()"}, 4, {nullptr, nullptr}, 0},
    {"//b:e", {"b:t", "namespace::*", "..", "comment()"}, 4, {"b", "urn:b"}, 2},
    {"//*[@k]", {"string(.)", "node()", "processing-instruction()", "count(*)"}, 4, {nullptr, nullptr}, 0},
};

void read_document(const char* path, const PathSet& p, int corr) {
  std::unique_ptr<DamoInput> in;
  try {
    in.reset(DamoXmlInput(path, p.record, p.fields, p.numFields, p.nsLength ? p.namespaces : nullptr,
                          p.nsLength, nullptr));
  } catch (const ZodException&) {
    return;  // a fault before the first record
  }
  in->set_error_correction(corr, corr & 4 ? "?" : nullptr, nullptr);
  try {
    for (long records = 0;; ++records) {
      VInt num;
      VInt r = in->read_line(&num, 0);
      zod_fuzz::check(r >= -2, "an answer below -2");
      if (r == -1) {
        zod_fuzz::check(in->eof() != 0, "the end without eof");
        break;
      }
      // A refused record stays current.
      if (r == -2) break;
      zod_fuzz::check(num == records + 1 || corr & 1, "records not numbered from 1");
      for (int i = 0; i < p.numFields; ++i) {
        const char* f = in->get_field(i);
        zod_fuzz::check(f != nullptr, "a missing field in a delivered record");
        zod_fuzz::check(strpbrk(f, "\t\r\n") == nullptr, "a TAB or line break in a value");
      }
      zod_fuzz::check(records < (1 << 20), "endless records");
    }
  } catch (const ZodException&) {
    zod_fuzz::check(in->eof() != 0, "a fault without the end");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  if (size < 1) return 0;
  int corr = data[0] & 7;
  const PathSet& p = PATH_SETS[(data[0] >> 3) & 3];
  const char* path = zod_fuzz::mem_file().set(data + 1, size - 1);
  read_document(path, p, corr);
  return 0;
}
