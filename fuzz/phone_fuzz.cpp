// Texts from a face coded by every phonetic code type: the first byte picks
// the code type, the rest is the text (also read as lines through the
// reader of coded lines).
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel/tera/tera_phone.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_report.h"

namespace {

// Swallows the reports of malformed UTF-8.
class QuietReporter : public ZodReporter {
public:
  int report_func(const char*) override { return 0; }
  int event_func(const char*, const char*) override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietReporter quiet;
  quiet.set_as_default();
  if (size == 0) return 0;
  int code_type = data[0] % PhoneTransform::NUM_CODE_TYPES;
  std::vector<char> text(data + 1, data + size);
  text.push_back(0);
  PhoneTransform t(code_type);
  ZodAttach at;
  t.code(text.data(), &at);
  // The UTF-8 variant sees the same bytes too.
  PhoneTransform other(code_type ^ 1);
  other.code(text.data(), &at);
  ZodBufferInput input(text.data(), false);
  PhoneReader reader(&input, &t);
  const char* line = nullptr;
  Large info = 0;
  VInt num = 0;
  for (int guard = 0; guard < 100000 && reader.get_line(&line, &info, &num) != 0; ++guard) {
  }
  return 0;
}
