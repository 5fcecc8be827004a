// Magic codes: packing words into six-bit fields and back.
#include "kernel/zod/zod_magic.h"

#include <cstdio>

#include "kernel/zod/zod_trace.h"

namespace {

const int kMaxChars = 5;
const int kFirst = '0';
const int kLast = 'o';

}  // namespace

int magic_number(const char* string) {
  int code = 0;
  for (int i = 0; string && i < kMaxChars; ++i) {
    int c = (unsigned char)string[i];
    if (c == '\0' || c == '.') break;
    if (c < kFirst || c > kLast) {
      static int verbose = ZodTracer::announce("VERBOSE_ERRORS", &verbose, __FILE__, __LINE__);
      if (verbose) printf("'%s' is not magic\n", string);
      return -1;
    }
    code |= (c - kFirst) << (1 + 6 * i);
  }
  return code | 1;
}

char* magic_string(int number, char* string) {
  if (number < 0 || (number & 1) == 0) {
    static int verbose = ZodTracer::announce("VERBOSE_ERRORS", &verbose, __FILE__, __LINE__);
    if (verbose) printf("%x is not magic\n", (unsigned int)number);
    return nullptr;
  }
  int len = 0;
  for (int i = 0; i < kMaxChars; ++i) {
    int field = (number >> (1 + 6 * i)) & 0x3F;
    if (field == 0) break;
    string[len++] = (char)(kFirst + field);
  }
  string[len] = '\0';
  return string;
}
