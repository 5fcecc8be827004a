// Magic codes: words of up to five characters from '0' to 'o', packed six bits
// each from bit 1 upward with bit 0 set, into one positive 32-bit number that
// tags a saved structure, a section or a file-map item.
//
// A word ends at its NUL or its first '.'; characters after the fifth are
// ignored. '0' packs to 0, so "A0" and "A" share a code. Both functions keep
// no state and are safe from any thread (the only output is the diagnostic
// line on standard output under the trace switch VERBOSE_ERRORS).
#ifndef ZOD_MAGIC_H
#define ZOD_MAGIC_H

// The code of a word: 1 for the empty word, -1 for a word holding a
// character outside '0'..'o' (which is never a valid code).
int magic_number(const char* string);

// Writes the word of `number` into `string` (at least 6 bytes) and returns
// it; null for a negative or even number.
char* magic_string(int number, char* string);

#endif
