// MD5 message digests (RFC 1321): the library's own small implementation with
// the conventional three-call interface.
//
// A context is a plain value owned by its user; one context belongs to one
// thread at a time. `MD5_from_string` returns a text owned by the caller's
// `ZodAttach`.
#ifndef ZOD_MD5_H
#define ZOD_MD5_H

#include <cstdint>

class ZodAttach;

struct MD5_CTX {
  uint32_t lo;             // low 29 bits of the number of bytes hashed
  uint32_t hi;             // the higher bits of that count
  uint32_t a, b, c, d;     // chaining words
  unsigned char buffer[64];  // bytes not yet processed (fewer than a block)
  uint32_t block[16];      // a block as little-endian words where they cannot be read in place
};

void MD5_Init(MD5_CTX* ctx);
void MD5_Update(MD5_CTX* ctx, const void* data, uint64_t size);
// Writes the 16 digest bytes and clears the context; MD5_Init before reuse.
void MD5_Final(unsigned char* result, MD5_CTX* ctx);

// The digest of the text's bytes as 32 upper-case hexadecimal digits in a
// 33-byte block of `at`; null for a null text.
char* MD5_from_string(const char* data_string, ZodAttach* at);

#endif
