// MD5 (RFC 1321): the compression function and the three-call interface.
#include "kernel/zod/zod_md5.h"

#include <cstdio>
#include <cstring>

#include "kernel/zod/zod_alloc.h"

namespace {

// Rotation amounts of the four rounds.
const int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The sines table: floor(abs(sin(i + 1)) * 2^32).
const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

inline uint32_t rotate_left(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Decodes a block into little-endian words; on x86-64 this is a plain copy.
void decode(const unsigned char* bytes, uint32_t* words) {
  for (int i = 0; i < 16; ++i)
    words[i] = (uint32_t)bytes[4 * i] | (uint32_t)bytes[4 * i + 1] << 8 |
               (uint32_t)bytes[4 * i + 2] << 16 | (uint32_t)bytes[4 * i + 3] << 24;
}

// Processes every complete 64-byte block of `data`; returns the end of the last one.
const unsigned char* body(MD5_CTX* ctx, const unsigned char* data, uint64_t size) {
  uint32_t a = ctx->a, b = ctx->b, c = ctx->c, d = ctx->d;
  for (; size >= 64; size -= 64, data += 64) {
    decode(data, ctx->block);
    const uint32_t* x = ctx->block;
    uint32_t aa = a, bb = b, cc = c, dd = d;
    for (int i = 0; i < 64; ++i) {
      uint32_t f;
      int g;
      switch (i >> 4) {
        case 0: f = (b & c) | (~b & d); g = i; break;
        case 1: f = (d & b) | (~d & c); g = (5 * i + 1) & 15; break;
        case 2: f = b ^ c ^ d; g = (3 * i + 5) & 15; break;
        default: f = c ^ (b | ~d); g = (7 * i) & 15; break;
      }
      uint32_t next = b + rotate_left(a + f + kSine[i] + x[g], kShift[i >> 4][i & 3]);
      a = d;
      d = c;
      c = b;
      b = next;
    }
    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
  ctx->a = a;
  ctx->b = b;
  ctx->c = c;
  ctx->d = d;
  return data;
}

}  // namespace

void MD5_Init(MD5_CTX* ctx) {
  ctx->a = 0x67452301;
  ctx->b = 0xefcdab89;
  ctx->c = 0x98badcfe;
  ctx->d = 0x10325476;
  ctx->lo = 0;
  ctx->hi = 0;
}

void MD5_Update(MD5_CTX* ctx, const void* data, uint64_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  uint32_t used = ctx->lo & 0x3f;
  // hi holds the count from bit 29 upward, so the count runs modulo 2^61.
  uint64_t total = ((uint64_t)ctx->hi << 29 | ctx->lo) + size;
  ctx->lo = (uint32_t)(total & 0x1fffffff);
  ctx->hi = (uint32_t)(total >> 29);
  if (size == 0) return;
  if (used) {
    uint32_t free = 64 - used;
    if (size < free) {
      memcpy(ctx->buffer + used, bytes, size);
      return;
    }
    memcpy(ctx->buffer + used, bytes, free);
    bytes += free;
    size -= free;
    body(ctx, ctx->buffer, 64);
  }
  if (size >= 64) {
    bytes = body(ctx, bytes, size & ~(uint64_t)0x3f);
    size &= 0x3f;
  }
  memcpy(ctx->buffer, bytes, size);
}

void MD5_Final(unsigned char* result, MD5_CTX* ctx) {
  uint32_t used = ctx->lo & 0x3f;
  ctx->buffer[used++] = 0x80;
  uint32_t free = 64 - used;
  if (free < 8) {
    memset(ctx->buffer + used, 0, free);
    body(ctx, ctx->buffer, 64);
    used = 0;
    free = 64;
  }
  memset(ctx->buffer + used, 0, free - 8);
  uint64_t bits = ((uint64_t)ctx->hi << 29 | ctx->lo) << 3;
  for (int i = 0; i < 8; ++i) ctx->buffer[56 + i] = (unsigned char)(bits >> (8 * i));
  body(ctx, ctx->buffer, 64);
  const uint32_t words[4] = {ctx->a, ctx->b, ctx->c, ctx->d};
  for (int w = 0; w < 4; ++w)
    for (int i = 0; i < 4; ++i) result[4 * w + i] = (unsigned char)(words[w] >> (8 * i));
  memset(ctx, 0, sizeof(*ctx));
}

char* MD5_from_string(const char* data_string, ZodAttach* at) {
  if (!data_string) return nullptr;
  MD5_CTX ctx;
  MD5_Init(&ctx);
  MD5_Update(&ctx, data_string, strlen(data_string));
  unsigned char sum[16];
  MD5_Final(sum, &ctx);
  char* text = static_cast<char*>(at->alloc(33));
  for (int i = 0; i < 16; ++i) snprintf(text + 2 * i, 3, "%02X", sum[i]);
  return text;
}
