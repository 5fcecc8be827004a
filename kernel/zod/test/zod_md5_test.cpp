// MD5 digests against the test suite of RFC 1321.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_md5.h"

namespace {

std::string hex_of(const unsigned char* sum) {
  char text[33];
  for (int i = 0; i < 16; ++i) snprintf(text + 2 * i, 3, "%02x", sum[i]);
  return text;
}

// Feeds `data` in pieces whose sizes cycle through `pieces`.
std::string digest(const std::string& data, const std::vector<size_t>& pieces) {
  MD5_CTX ctx;
  MD5_Init(&ctx);
  size_t at = 0;
  for (size_t k = 0; at < data.size(); ++k) {
    size_t n = pieces.empty() ? data.size() : std::min(pieces[k % pieces.size()], data.size() - at);
    MD5_Update(&ctx, data.data() + at, n);
    at += n;
  }
  unsigned char sum[16];
  MD5_Final(sum, &ctx);
  return hex_of(sum);
}

struct Vector {
  const char* text;
  const char* md5;
};

const Vector kRfcVectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

}  // namespace

TEST(ZodMd5, RfcVectors) {
  for (const Vector& v : kRfcVectors) EXPECT_EQ(digest(v.text, {}), v.md5) << v.text;
}

TEST(ZodMd5, MillionA) {
  EXPECT_EQ(digest(std::string(1000000, 'a'), {4096}), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(ZodMd5, PiecesDoNotMatter) {
  std::mt19937 rng(7);
  std::string data(5000, '\0');
  for (char& c : data) c = (char)rng();
  std::string whole = digest(data, {});
  const std::vector<std::vector<size_t>> splits = {{1}, {63}, {64}, {65}, {128}, {0, 1, 63, 64, 65, 127},
                                                   {55}, {56}, {57}};
  for (const auto& split : splits) EXPECT_EQ(digest(data, split), whole);
  // Lengths around the padding boundary of the last block.
  for (size_t len = 50; len < 140; ++len)
    EXPECT_EQ(digest(data.substr(0, len), {1}), digest(data.substr(0, len), {}));
}

TEST(ZodMd5, FinalClearsContext) {
  MD5_CTX ctx;
  MD5_Init(&ctx);
  MD5_Update(&ctx, "abc", 3);
  unsigned char sum[16];
  MD5_Final(sum, &ctx);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&ctx);
  for (size_t i = 0; i < sizeof(ctx); ++i) ASSERT_EQ(bytes[i], 0) << i;
}

TEST(ZodMd5, FromString) {
  ZodAttach at;
  EXPECT_EQ(MD5_from_string(nullptr, &at), nullptr);
  EXPECT_STREQ(MD5_from_string("", &at), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_STREQ(MD5_from_string("abc", &at), "900150983CD24FB0D6963F7D28E17F72");
}
