#include "kernel/dime/dime_uuid.h"

#include <cstring>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_report.h"

namespace {

// The value of a hexadecimal digit, -1 for any other character.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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
  int digits = 0;
  for (const char* p = text; *p != 0; ++p) {
    if (digits == NUM_DIGITS) {
      ZodReporter::ev_wprintf(ZodReporter::use_default(), "Too long UUID: '%s'", text);
      return -1;
    }
    const int v = hex_value(*p);
    if (v < 0) continue;
    uint64_t& half = valueArray[digits / 16];
    half = (half << 4) | (uint64_t)v;
    ++digits;
  }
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
  // on every recalled candidate.
  const char* hex = capital ? "0123456789ABCDEF" : "0123456789abcdef";
  char digits[NUM_DIGITS + 1];
  for (int i = 0; i < NUM_DIGITS; ++i)
    digits[i] = hex[(valueArray[i / 16] >> (60 - 4 * (i % 16))) & 0xf];
  digits[NUM_DIGITS] = 0;
  if (no_separator) {
    memcpy(out, digits, sizeof digits);
    return true;
  }
  // Groups of 8, 4, 4, 4 and 12 digits.
  static const int kGroups[] = {8, 4, 4, 4, 12};
  int from = 0;
  int to = 0;
  for (int g = 0; g < 5; ++g) {
    if (g > 0) out[to++] = '-';
    memcpy(out + to, digits + from, (size_t)kGroups[g]);
    from += kGroups[g];
    to += kGroups[g];
  }
  out[to] = 0;
  return true;
}

char* Uuid::show(bool capital, bool no_separator, ZodAttach* owner) const {
  if (owner == nullptr) return nullptr;
  char text[TEXT_LENGTH + 1];
  if (!write(capital, no_separator, text)) return nullptr;
  return owner->attach(text);
}

bool Uuid::equal(const char* text) const {
  Uuid other;
  return other.init(text) == 0 && equal(other);
}
