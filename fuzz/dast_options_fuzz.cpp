// Fuzz target: call-mode and alias-display texts, mode tokens, and the
// brace blocks of configuration files. The input (to its first NUL) is one
// text for the name parsers; each byte is tried as a token; the whole input
// is read as lines, the first line being a value that opened a block. Every
// answer must lie in its range and agree with the name tables, and the block
// reader must stop at the end of the input.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_image.h"
#include "kernel/dast/dast_options.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_str_util.h"

namespace {

void check_call_text(const char* text) {
  int mode = DastOptions::get_call_mode(text);
  zod_fuzz::check(mode >= -1 && mode < DastOptions::NUM_CALLS, "call mode out of range");
  if (mode < 0) return;
  const char* name = DastOptions::get_call_string(mode);
  zod_fuzz::check(name != nullptr, "a mode without name");
  zod_fuzz::check(DastOptions::get_call_mode(name) == mode, "a name does not read back");
  if (strlen(text) == 1)
    zod_fuzz::check(DastOptions::modeCode[mode] == text[0], "a token names another mode");
}

void check_display_text(const char* text) {
  int display = DastOptions::get_alias_display(text);
  zod_fuzz::check(display >= 0 && display <= 6, "alias display out of range");
  if (display == DastOptions::UNKNOWN) return;
  const char* name = DastOptions::get_alias_display_string(display);
  zod_fuzz::check(name != nullptr && strlen(name) == strlen(text), "display name length");
  for (size_t i = 0; name[i]; ++i)
    zod_fuzz::check(toupper_C(text[i]) == name[i], "display name differs");
}

void check_block(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  ZodBufferInput input(text.data(), false);
  const char* value = nullptr;
  VInt first = input.read_line(&value, nullptr);
  if (first < 0) return;
  VInt got = read_tcl_multi_line_comment(&input, &value);
  if (got >= 0) {
    zod_fuzz::check((VInt)strlen(value) == got, "block end length");
    zod_fuzz::check(got > 0 && value[got - 1] == '}', "block ends without brace");
  } else {
    const char* more = nullptr;
    zod_fuzz::check(input.read_line(&more, nullptr) < 0, "block failed before the end");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(strlen(text.c_str()));
  check_call_text(text.c_str());
  check_display_text(text.c_str());
  for (size_t i = 0; i < size; ++i) {
    int mode = DastOptions::get_call_from_token((char)data[i]);
    zod_fuzz::check(mode >= -1 && mode < DastOptions::NUM_CALLS, "token mode out of range");
    if (mode >= 0) zod_fuzz::check(DastOptions::modeCode[mode] == (char)data[i], "token table");
  }
  check_block(data, size);
  return 0;
}
