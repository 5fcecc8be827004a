// Fuzz target: line input (ZodInput). The first byte holds the options
// (bit 0: skip empty lines; bits 1 to 3: the number of parts; the rest: the
// buffer size), the remaining bytes are the text. A file read with a small
// buffer, with a large one, through a caller's stream and in parts must give
// the same lines; a text without NUL bytes read in memory must too; reading
// again after rewind must repeat the lines.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/zod/zod_input.h"

namespace {

typedef std::vector<std::string> Lines;

Lines read_all(ZodInput* in, Huge end = -1) {
  Lines out;
  char* line = nullptr;
  VInt len;
  while ((end < 0 || in->get_pos() < end) && (len = in->read_line(&line, nullptr)) >= 0) {
    zod_fuzz::check(line != nullptr, "a line without text");
    out.emplace_back(line, (size_t)len);
    zod_fuzz::check(out.size() <= (1u << 20), "endless lines");
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  if (size == 0) return 0;
  bool skip_empty = data[0] & 1;
  int parts = 1 + ((data[0] >> 1) & 3);
  int small = 1 + (data[0] >> 3);
  const uint8_t* text = data + 1;
  size_t text_size = size - 1;
  const char* path = zod_fuzz::mem_file().set(text, text_size);

  ZodFileInput whole(path, small, skip_empty);
  Lines expect = read_all(&whole);
  zod_fuzz::check(whole.rewind() == 0, "rewind of a file");
  zod_fuzz::check(read_all(&whole) == expect, "a file read again after rewind differs");

  ZodFileInput large(path, 10240, skip_empty);
  zod_fuzz::check(read_all(&large) == expect, "buffer sizes give other lines");

  FILE* channel = fopen(path, "rb");
  zod_fuzz::check(channel != nullptr, "fopen");
  ZodFileInput taken(nullptr, small, skip_empty, channel);
  zod_fuzz::check(read_all(&taken) == expect, "a caller's stream gives other lines");

  Lines joined;
  for (int part = 0; part < parts; ++part) {
    ZodFileInput piece(path, small, skip_empty);
    Huge end = piece.partition(part, parts);
    Lines got = read_all(&piece, end);
    joined.insert(joined.end(), got.begin(), got.end());
  }
  zod_fuzz::check(joined == expect, "the parts do not add up to the file");

  if (memchr(text, 0, text_size) == nullptr) {
    std::vector<char> buf(text, text + text_size);
    buf.push_back(0);
    ZodBufferInput memory(buf.data(), skip_empty);
    zod_fuzz::check(read_all(&memory) == expect, "memory text gives other lines");
    zod_fuzz::check(memory.rewind() == 0, "rewind of memory text");
    zod_fuzz::check(read_all(&memory) == expect, "memory text read again after rewind differs");
  }

  ZodFileInput skipper(path, small, skip_empty);
  for (int i = 0; i < 64; ++i) {
    Huge before = skipper.get_pos();
    skipper.skip();
    char* line = nullptr;
    if (skipper.read_line(&line, nullptr) < 0) break;
    zod_fuzz::check(skipper.get_pos() > before, "skip and read do not move forward");
  }
  return 0;
}
