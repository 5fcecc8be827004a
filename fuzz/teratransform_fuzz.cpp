// Saved transformation records read through the registry from a buffer; an
// object that reads is used, copied and saved again.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"

namespace {

// Swallows the failure lines of corrupt records.
class QuietReporter : public ZodReporter {
public:
  int report_func(const char*) override { return 0; }
  int event_func(const char*, const char*) override { return 0; }
};

void exercise(TeraTransform* t) {
  static const char* const kQueries[] = {
      "", "  hello   big world  ", "zhongguo|x\t...", "\xD0\x96\xD1\x83\xD0\xBA \xCE\x98",
      "\xC3\xA4\xC3\xB6\xC3\xBC\xFF\xD0", "\xD8\xAB\xD7\x91\xD6\xB3"};
  ZodAttach at;
  for (const char* q : kQueries) {
    t->code(q, &at);
    char** out = nullptr;
    t->code(q, &out, &at);
    t->eval(q);
  }
  t->needs_map();
  t->is_parallelizable();
  std::unique_ptr<TeraTransform> copy(t->copy());
  ZodFile count;
  count.scan();
  t->magic_save(&count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietReporter quiet;
  quiet.set_as_default();
  // The reader aligns values from the first byte of the buffer; a size of 0
  // would mean a NUL-terminated text.
  if (size == 0) return 0;
  std::vector<char> buffer(data, data + size);
  ZodFile in;
  in.init_read(buffer.data(), (VInt)buffer.size());
  try {
    std::unique_ptr<TeraTransform> t(TeraTransform::magic_read(&in));
    if (t) exercise(t.get());
  } catch (const ZodException&) {
    // A read past the end of the buffer.
  }
  return 0;
}
