// A plain reference coder for the two string passes of the Java face: code
// units to code points to bytes and back, written for clarity, not speed.
// The tests and the fuzz target compare the library's passes with it.
#ifndef JIE_PLAIN_CODER_H
#define JIE_PLAIN_CODER_H

#include <cstdint>
#include <string>
#include <vector>

namespace jie_plain {

inline void put_code_point(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// UTF-16 units (up to a unit 0) to UTF-8: pairs join, an unpaired high
// surrogate is U+FFFD, every other unit stands for itself.
inline std::string utf16_to_utf8(const std::vector<uint16_t>& units) {
  std::vector<uint32_t> points;
  for (size_t i = 0; i < units.size(); ++i) {
    uint16_t u = units[i];
    if (u == 0) break;
    bool high = u >= 0xD800 && u < 0xDC00;
    bool next_low = i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000;
    if (high && next_low) {
      points.push_back(0x10000 + (uint32_t(u - 0xD800) << 10) + uint32_t(units[i + 1] - 0xDC00));
      ++i;
    } else if (high) {
      points.push_back(0xFFFD);
    } else {
      points.push_back(u);
    }
  }
  std::string out;
  for (uint32_t cp : points) put_code_point(&out, cp);
  return out;
}

// Leading one bits of a byte.
inline int leading_ones(unsigned char b) {
  int n = 0;
  while (n < 8 && (b & (0x80 >> n)) != 0) ++n;
  return n;
}

// UTF-8 bytes (up to a NUL) to UTF-16 units, leniently: a lead decides the
// length, continuation bytes give their low 6 bits untested, other bytes are
// skipped, a sequence cut by the NUL ends the text.
inline std::vector<uint16_t> utf8_to_utf16(const std::string& text) {
  std::vector<uint16_t> out;
  size_t end = text.find('\0');
  if (end == std::string::npos) end = text.size();
  size_t i = 0;
  while (i < end) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    int ones = leading_ones(b);
    size_t len;
    uint32_t cp;
    if (ones == 0) {
      len = 1;
      cp = b;
    } else if (ones >= 2 && ones <= 4) {
      len = static_cast<size_t>(ones);
      cp = b & (0x7Fu >> ones);
    } else {
      ++i;
      continue;
    }
    if (i + len > end) break;
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    if (len == 4 && cp >= 0x10000) {
      uint32_t v = cp - 0x10000;
      out.push_back(static_cast<uint16_t>(0xD800 + ((v >> 10) & 0x3FF)));
      out.push_back(static_cast<uint16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<uint16_t>(cp & 0xFFFF));
    }
    i += len;
  }
  return out;
}

}  // namespace jie_plain

#endif
