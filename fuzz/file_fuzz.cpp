// Fuzz target: ZodFile's readers. The input is a script and an image: the
// first byte gives the number of script bytes that follow, the rest is the
// image, read by the script through a buffer, a stream and a mapping.
// Buffer and mapping must give the same transcript; the stream must give it
// too up to the step where the in-memory readers throw (a read past the
// end), and fail at that step itself. Text lines are read differently by
// streams and memory, so the stream is compared only up to the first one.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"

namespace {

enum Op {
  GET_BOOL, GET_CHAR, GET_SMALL, GET_INT, GET_LARGE, GET_FLOAT, GET_HUGE, GET_MASK, GET_DOUBLE,
  GET_VINT, GET_STRING_OWNED, GET_STRING, PREVIEW_INT, GET_MAGIC, READ, READ_OWNED, COPY, GET_ARR,
  FULLY_READ, GET_LINE, REWIND, NUM_OPS
};

// A step that moves past data: the stream must fail where memory throws.
bool consumes(int op) { return op != PREVIEW_INT && op != FULLY_READ && op != REWIND && op != GET_LINE; }

struct Transcript {
  std::vector<std::string> steps;
  std::vector<bool> failed;  // has_failed() after each step
  int thrown_at = -1;        // step that threw; -1 none
  int line_at = -1;          // first text-line step
};

template <class T>
std::string bytes_of(const T& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

std::string run_step(ZodFile* file, int op, int arg, char* scratch, ZodAttach* at) {
  int align = 1 << (arg & 3);
  VInt count = arg >> 2;
  switch (op) {
  case GET_BOOL: return bytes_of(file->get_bool());
  case GET_CHAR: return bytes_of(file->get_char());
  case GET_SMALL: return bytes_of(file->get_small());
  case GET_INT: return bytes_of(file->get_int());
  case GET_LARGE: return bytes_of(file->get_large());
  case GET_FLOAT: return bytes_of(file->get_float());
  case GET_HUGE: return bytes_of(file->get_huge());
  case GET_MASK: return bytes_of(file->get_mask());
  case GET_DOUBLE: return bytes_of(file->get_double());
  case GET_VINT: return bytes_of(file->get_vint());
  case GET_STRING_OWNED: {
    char* s = file->get_string(at);
    return s ? "s:" + std::string(s) : "null";
  }
  case GET_STRING: {
    char* s = file->get_string();
    std::string out = s ? "s:" + std::string(s) : "null";
    if (s && !file->is_mapped()) delete[] s;
    return out;
  }
  case PREVIEW_INT: return bytes_of(file->preview_int());
  case GET_MAGIC: return bytes_of(file->get_magic("IDMAP", "ATRIE", nullptr, "THUFF"));
  case READ: {
    char* p = file->read(count, align);
    std::string out = p ? "r:" + std::string(p, (size_t)count) : "null";
    if (p && !file->is_mapped()) delete[] p;
    return out;
  }
  case READ_OWNED: {
    char* p = file->read(count, at, align);
    return p ? "r:" + std::string(p, (size_t)count) : "null";
  }
  case COPY: {
    Huge n = file->copy(count, scratch, align);
    return n < 0 ? "fail" : "c:" + std::string(scratch, (size_t)n);
  }
  case GET_ARR: {
    Large* arr = nullptr;
    int rc = file->get_arr(count, &arr, at);
    return rc < 0 ? "fail" : "a:" + std::string(reinterpret_cast<const char*>(arr), (size_t)count * 4);
  }
  case FULLY_READ: return file->is_fully_read() ? "full" : "more";
  case GET_LINE: {
    char* line = nullptr;
    VInt n = file->get_line(&line, at, (arg & 1) ? -1 : count);
    return n < 0 ? "end" : "l:" + std::string(line, (size_t)n);
  }
  default: file->rewind(); return "rewound";
  }
}

Transcript run(ZodFile* file, const uint8_t* script, size_t length) {
  Transcript t;
  char scratch[256];
  ZodAttach at;
  for (size_t i = 0; i + 1 < length; i += 2) {
    int op = script[i] % NUM_OPS;
    int arg = script[i + 1];
    if (op == GET_LINE && t.line_at < 0) t.line_at = (int)t.steps.size();
    try {
      t.steps.push_back(run_step(file, op, arg, scratch, &at));
    } catch (const ZodException&) {
      t.thrown_at = (int)t.steps.size();
      t.steps.push_back("threw");
      return t;
    }
    t.failed.push_back(file->has_failed());
    zod_fuzz::check(file->get_pos() >= 0, "negative position");
  }
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  if (size == 0) return 0;
  size_t script_length = data[0] < size - 1 ? data[0] : size - 1;
  const uint8_t* script = data + 1;
  const uint8_t* image = script + script_length;
  size_t image_size = size - 1 - script_length;
  std::vector<Transcript> t;
  std::vector<zod_fuzz::Source> sources;
  zod_fuzz::each_source(image, image_size, [&](ZodFile* file, zod_fuzz::Source source) {
    t.push_back(run(file, script, script_length));
    sources.push_back(source);
  });
  if (t.size() < 3) return 0;  // an empty image has only the stream
  const Transcript& buffer = t[0];
  const Transcript& stream = t[1];
  const Transcript& mapping = t[2];
  zod_fuzz::check(buffer.steps == mapping.steps, "buffer and mapping disagree");
  zod_fuzz::check(stream.thrown_at < 0, "a stream threw");
  size_t same = buffer.steps.size();
  if (buffer.thrown_at >= 0) same = (size_t)buffer.thrown_at;
  if (buffer.line_at >= 0 && (size_t)buffer.line_at < same) same = (size_t)buffer.line_at;
  for (size_t i = 0; i < same; ++i)
    zod_fuzz::check(stream.steps[i] == buffer.steps[i], "stream and buffer disagree");
  if (buffer.thrown_at >= 0 && (size_t)buffer.thrown_at == same) {
    int op = script[2 * buffer.thrown_at] % NUM_OPS;
    if (consumes(op))
      zod_fuzz::check(stream.failed[buffer.thrown_at], "the stream read on where memory threw");
  }
  return 0;
}
