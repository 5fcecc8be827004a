// Untrusted bytes through both string passes of the Java face: once as UTF-8
// text, once as UTF-16 units (little-endian byte pairs). Each pass must agree
// with the plain reference coder and write nothing past its counted length
// (the buffers are sized exactly, so the sanitizer sees an overrun); a
// disagreement traps.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/jie/jie_convert.h"
#include "support/jie/test/jie_plain_coder.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void as_utf8(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t len = jie_utf8_to_utf16_length(text.c_str());
  std::vector<jchar> units(len);
  check(jie_utf8_to_utf16(text.c_str(), units.data()) == len);
  std::vector<uint16_t> expect = jie_plain::utf8_to_utf16(text);
  check(expect.size() == len);
  check(len == 0 || memcmp(expect.data(), units.data(), len * sizeof(jchar)) == 0);
}

void as_utf16(const uint8_t* data, size_t size) {
  std::vector<jchar> units(size / 2);
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<jchar>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  size_t len = jie_utf16_to_utf8_length(units.data(), units.size());
  std::vector<char> bytes(len + 1);
  check(jie_utf16_to_utf8(units.data(), units.size(), bytes.data()) == len);
  check(bytes[len] == '\0');
  std::string expect = jie_plain::utf16_to_utf8(std::vector<uint16_t>(units.begin(), units.end()));
  check(expect.size() == len && memcmp(expect.data(), bytes.data(), len) == 0);
  // The bytes written read back to the units up to the first 0, with every
  // unpaired high surrogate as U+FFFD.
  std::vector<jchar> back(jie_utf8_to_utf16_length(bytes.data()));
  jie_utf8_to_utf16(bytes.data(), back.data());
  size_t k = 0;
  for (size_t i = 0; i < units.size() && units[i] != 0; ++i, ++k) {
    check(k < back.size());
    bool high = units[i] >= 0xD800 && units[i] <= 0xDBFF;
    bool paired = high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF;
    if (paired) {
      check(back[k] == units[i] && k + 1 < back.size() && back[k + 1] == units[i + 1]);
      ++i;
      ++k;
    } else {
      check(back[k] == (high ? 0xFFFD : units[i]));
    }
  }
  check(k == back.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  as_utf8(data, size);
  as_utf16(data, size);
  return 0;
}
