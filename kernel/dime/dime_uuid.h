// Uuid: a 128-bit identifier as two unsigned 64-bit halves, the first half
// holding the first 16 hexadecimal digits of its text, the second the last
// 16. A new value is the nil value (all zero). Values order by the first
// half, then the second, both unsigned.
//
// Reading takes every hexadecimal digit of a text in turn and skips every
// other character, so "01234567-89ab-...", the 32 digits alone, capital
// digits and a leading brace read alike; exactly 32 digits are needed, and
// after the 32nd any further character makes the text too long. Writing
// gives 32 digits, cut 8-4-4-4-12 by '-' unless asked without separators.
// Every value but the nil value has a text.
//
// Ownership: a plain value. Texts `show` answers belong to the owner given.
// Threads: a value; reading and writing different values never interact.
// The values of a shared map are compared through `equal(volatile)`.
#ifndef DIME_UUID_H
#define DIME_UUID_H

#include <cstdint>

#include "kernel/zod/zod_types.h"

class ZodAttach;

class Uuid {
public:
  // Element tag of a file-map array of values.
  static constexpr const char arrayTag[] = "ARRUU";
  // Characters of the text with separators, without the terminator.
  static constexpr int TEXT_LENGTH = 36;
  // Hexadecimal digits of a value.
  static constexpr int NUM_DIGITS = 32;

  uint64_t valueArray[2];

  constexpr Uuid() : valueArray{0, 0} {}
  constexpr Uuid(uint64_t first, uint64_t second) : valueArray{first, second} {}

  // Reads a text form; 0. A null or empty text: -1 without a message. Fewer
  // than 32 digits warn "Too short UUID: '%s'", more "Too long UUID: '%s'"
  // (default reporter), both -1. The value is zeroed first and holds the
  // digits read so far after a failure.
  int init(const char* text);
  // The text form in `owner`; null for the nil value or a null owner.
  char* show(bool capital, bool no_separator, ZodAttach* owner) const;
  // The text form into `out` (at least TEXT_LENGTH + 1 bytes); false, with
  // `out` empty, for the nil value.
  bool write(bool capital, bool no_separator, char* out) const;

  bool is_nil() const { return valueArray[0] == 0 && valueArray[1] == 0; }
  bool equal(const Uuid& other) const {
    return valueArray[0] == other.valueArray[0] && valueArray[1] == other.valueArray[1];
  }
  // A value of a shared map: each half is read once.
  bool equal(const volatile Uuid& other) const {
    return valueArray[0] == other.valueArray[0] && valueArray[1] == other.valueArray[1];
  }
  // False when the text does not read.
  bool equal(const char* text) const;
  // -1, 0 or 1 by the ordering above.
  int compare(const Uuid& other) const {
    for (int i = 0; i < 2; ++i)
      if (valueArray[i] != other.valueArray[i]) return valueArray[i] < other.valueArray[i] ? -1 : 1;
    return 0;
  }
  bool operator<(const Uuid& other) const { return compare(other) < 0; }
  bool operator==(const Uuid& other) const { return equal(other); }
};

static_assert(sizeof(Uuid) == 16, "values are saved as 16 raw bytes");

// The nil value, the default of unwritten instant slots.
extern const Uuid uuidNil;

#endif
