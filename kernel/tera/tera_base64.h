// Base64 of RFC 4648 (section 4): standard alphabet, '=' padding, no line
// breaks. Used to print token strings as text and read them back.
//
// Ownership: both directions write into caller buffers sized by the length
// functions.
//
// Threads: pure functions; the decoding table is constant.
#ifndef TERA_BASE64_H
#define TERA_BASE64_H

#include "kernel/zod/zod_types.h"

// Buffer size for the text of n bytes, terminator included.
VInt tera_b64_encode_length(VInt n);
// Byte room needed to decode a text of m characters.
VInt tera_b64_decode_length(VInt m);
// Writes the text of `len` bytes (no terminator) and returns its length.
// Requires: `string` holds tera_b64_encode_length(len) - 1 bytes.
VInt tera_b64_encode(VInt len, const void* bytes, char* string);
// Decodes the terminated text into `plain`; the number of bytes, or -1 for a
// malformed text (cut-short group, misplaced '=', a character outside the
// alphabet; the complete groups before the fault are stored). A padded group
// ends the text and is followed by one stored 0 byte. A null text stores one
// 0 byte and gives 0.
// Requires: `plain` holds tera_b64_decode_length(strlen(base64)) bytes, and
// at least 1.
VInt tera_b64_decode(const char* base64, void* plain);

#endif
