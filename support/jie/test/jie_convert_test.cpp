// The two string passes of the Java face, against worked examples and a
// plain reference coder over random units and bytes.
#include "support/jie/jie_convert.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "support/jie/test/jie_plain_coder.h"

namespace {

std::string to_utf8(const std::vector<uint16_t>& units) {
  std::vector<jchar> in(units.begin(), units.end());
  size_t len = jie_utf16_to_utf8_length(in.data(), in.size());
  std::string out(len + 1, '\x7F');
  size_t written = jie_utf16_to_utf8(in.data(), in.size(), out.data());
  EXPECT_EQ(written, len);
  EXPECT_EQ(out[len], '\0');
  out.resize(len);
  // The owner form gives the same bytes.
  ZodAttach owner;
  char* owned = jie_utf16_to_utf8(in.data(), in.size(), &owner);
  EXPECT_EQ(std::string(owned), out.substr(0, out.find('\0')));
  return out;
}

std::vector<uint16_t> to_utf16(const std::string& bytes) {
  size_t len = jie_utf8_to_utf16_length(bytes.c_str());
  std::vector<jchar> out(len + 1, 0xBEEF);
  size_t written = jie_utf8_to_utf16(bytes.c_str(), out.data());
  EXPECT_EQ(written, len);
  EXPECT_EQ(out[len], 0xBEEF) << "a write past the counted length";
  return std::vector<uint16_t>(out.begin(), out.begin() + static_cast<long>(len));
}

std::string hex(const std::string& s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    snprintf(buf, sizeof buf, "%02X", c);
    if (!out.empty()) out += ' ';
    out += buf;
  }
  return out;
}

struct Utf16Case {
  std::vector<uint16_t> units;
  std::string bytes;
};

TEST(JieStringPass, Utf16ToUtf8Examples) {
  const Utf16Case cases[] = {
      {{0x0061, 0x20AC}, "\x61\xE2\x82\xAC"},
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {{0xD800}, "\xEF\xBF\xBD"},
      {{0xDC00}, "\xED\xB0\x80"},
      {{0xD800, 0x0041}, "\xEF\xBF\xBD\x41"},
      {{0xD800, 0xD800, 0xDC00}, "\xEF\xBF\xBD\xF0\x90\x80\x80"},
      {{0x00E9}, "\xC3\xA9"},
      {{0x07FF, 0x0800, 0xFFFF}, "\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {{0x0041, 0x0000, 0x0042}, "\x41"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(to_utf8(c.units)), hex(c.bytes));
  }
}

struct Utf8Case {
  std::string bytes;
  std::vector<uint16_t> units;
};

TEST(JieStringPass, Utf8ToUtf16Examples) {
  const Utf8Case cases[] = {
      {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
      {"a\x80"
       "b",
       {0x61, 0x62}},
      {"\xC3\xA9", {0x00E9}},
      {"\xE2\x82\xAC", {0x20AC}},
      {"\xF8z", {0x7A}},
      {"ab\xE2\x82", {0x61, 0x62}},
      // Bytes behind a lead are not tested: only their low 6 bits count.
      {"\xC3\x29", {0x00E9}},
      // A 4-byte sequence at or below 0xFFFF stays one unit.
      {"\xF0\x80\x81\x81", {0x0041}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_utf16(c.bytes), c.units) << hex(c.bytes);
  }
}

TEST(JieStringPass, RandomUnitsMatchThePlainCoder) {
  std::mt19937 rng(4242);
  // Units drawn to hit every class often: ASCII, 2-byte, 3-byte, both
  // surrogate halves and 0.
  const uint16_t ranges[][2] = {{0x01, 0x7F}, {0x80, 0x7FF}, {0x800, 0xD7FF}, {0xD800, 0xDBFF},
                                {0xDC00, 0xDFFF}, {0xE000, 0xFFFF}, {0, 0}};
  for (int round = 0; round < 20000; ++round) {
    std::vector<uint16_t> units(rng() % 12);
    for (auto& u : units) {
      const auto& r = ranges[rng() % 7];
      u = static_cast<uint16_t>(r[0] + rng() % (r[1] - r[0] + 1u));
    }
    ASSERT_EQ(hex(to_utf8(units)), hex(jie_plain::utf16_to_utf8(units)));
  }
}

TEST(JieStringPass, RandomBytesMatchThePlainCoder) {
  std::mt19937 rng(777);
  const unsigned char picks[] = {0x41, 0x7F, 0x80, 0xBF, 0xC3, 0xDF, 0xE2, 0xEF, 0xF0, 0xF4, 0xF7, 0xF8, 0xFF, 0x00};
  for (int round = 0; round < 20000; ++round) {
    std::string bytes(rng() % 14, '\0');
    for (auto& b : bytes) {
      b = static_cast<char>(rng() % 2 ? picks[rng() % sizeof picks] : rng() % 256);
    }
    ASSERT_EQ(to_utf16(bytes.c_str()), jie_plain::utf8_to_utf16(bytes)) << hex(bytes);
  }
}

TEST(JieStringPass, ValidTextRoundTrips) {
  std::mt19937 rng(99);
  for (int round = 0; round < 5000; ++round) {
    std::vector<uint16_t> units;
    int n = static_cast<int>(rng() % 10);
    for (int i = 0; i < n; ++i) {
      uint32_t cp;
      do {
        cp = 1 + rng() % 0x10FFFF;
      } while (cp >= 0xD800 && cp <= 0xDFFF);
      if (cp >= 0x10000) {
        units.push_back(static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        units.push_back(static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
      } else {
        units.push_back(static_cast<uint16_t>(cp));
      }
    }
    ASSERT_EQ(to_utf16(to_utf8(units)), units);
  }
}

}  // namespace
