#include "kernel/dime/dime_uuid.h"

#include <cstring>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_report.h"

namespace {

// The value of each hexadecimal digit, 16 for every other character: one
// look-up a character instead of three ranges that mispredict.
constexpr struct HexTable {
  unsigned char value[256];
  constexpr HexTable() : value() {
    for (int c = 0; c < 256; ++c) value[c] = 16;
    for (int c = '0'; c <= '9'; ++c) value[c] = (unsigned char)(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) value[c] = (unsigned char)(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) value[c] = (unsigned char)(c - 'A' + 10);
  }
} kHex;

// The two digits of every byte value.
struct HexPairs {
  char digits[256][2];
  constexpr explicit HexPairs(const char* hex) : digits() {
    for (int b = 0; b < 256; ++b) {
      digits[b][0] = hex[b >> 4];
      digits[b][1] = hex[b & 15];
    }
  }
};
constexpr HexPairs kLowerPairs("0123456789abcdef");
constexpr HexPairs kUpperPairs("0123456789ABCDEF");

Uuid read_nil() {
  Uuid nil;
  nil.init("00000000-0000-0000-0000-000000000000");
  return nil;
}

}  // namespace

const Uuid uuidNil = read_nil();

int Uuid::init(const char* text) {
  valueArray[0] = 0;
  valueArray[1] = 0;
  if (text == nullptr || text[0] == 0) return -1;
  // The halves grow in registers; the value takes them when reading ends.
  uint64_t half[2] = {0, 0};
  int digits = 0;
  for (const char* p = text; *p != 0; ++p) {
    if (digits == NUM_DIGITS) {
      valueArray[0] = half[0];
      valueArray[1] = half[1];
      ZodReporter::ev_wprintf(ZodReporter::use_default(), "Too long UUID: '%s'", text);
      return -1;
    }
    const unsigned v = kHex.value[(unsigned char)*p];
    if (v == 16) continue;
    if (digits < 16)
      half[0] = (half[0] << 4) | v;
    else
      half[1] = (half[1] << 4) | v;
    ++digits;
  }
  valueArray[0] = half[0];
  valueArray[1] = half[1];
  if (digits < NUM_DIGITS) {
    ZodReporter::ev_wprintf(ZodReporter::use_default(), "Too short UUID: '%s'", text);
    return -1;
  }
  return 0;
}

bool Uuid::write(bool capital, bool no_separator, char* out) const {
  out[0] = 0;
  if (is_nil()) return false;
  // "%016llx%016llx" (or "%016llX%016llX"), without the formatter's cost
  // on every recalled candidate: two digits a byte from a table.
  const HexPairs& pairs = capital ? kUpperPairs : kLowerPairs;
  int to = 0;
  for (int b = 0; b < NUM_DIGITS / 2; ++b) {
    // Groups of 8, 4, 4, 4 and 12 digits.
    if (!no_separator && (b == 4 || b == 6 || b == 8 || b == 10)) out[to++] = '-';
    const unsigned byte = (unsigned)(valueArray[b / 8] >> (56 - 8 * (b % 8))) & 0xff;
    memcpy(out + to, pairs.digits[byte], 2);
    to += 2;
  }
  out[to] = 0;
  return true;
}

char* Uuid::show(bool capital, bool no_separator, ZodAttach* owner) const {
  if (owner == nullptr) return nullptr;
  char text[TEXT_LENGTH + 1];
  if (!write(capital, no_separator, text)) return nullptr;
  return owner->attach(text, no_separator ? NUM_DIGITS : TEXT_LENGTH);
}

bool Uuid::equal(const char* text) const {
  Uuid other;
  return other.init(text) == 0 && equal(other);
}
