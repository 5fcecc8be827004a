// Texts from a face through the transliteration tables and pinyin: the first
// byte picks the kind (a language of TranslitTransform, or pinyin), the rest
// is the text. Malformed UTF-8 may throw ZodException; nothing else may fail.
#include <cstdint>
#include <cstring>
#include <string>

#include "kernel/tera/tera_translit.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_except.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int kinds = TranslitTransform::NUM_LANGUAGES + 1;
  const int kind = data[0] % kinds;
  // The text ends at the first zero byte, as a C string would.
  std::string text((const char*)data + 1, size - 1);
  text.resize(strlen(text.c_str()));
  TranslitTransform translit(kind);
  PinyinTransform pinyin;
  TeraTransform& t = kind < TranslitTransform::NUM_LANGUAGES ? (TeraTransform&)translit : pinyin;
  ZodAttach at;
  try {
    const char* out = t.code(text.c_str(), &at);
    if (out == nullptr) __builtin_trap();
    // Every character is either kept or replaced: an empty text stays empty.
    if (text.empty() && *out) __builtin_trap();
  } catch (const ZodException&) {
    // Malformed UTF-8.
  }
  return 0;
}
