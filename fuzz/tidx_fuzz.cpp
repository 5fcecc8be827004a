// Fuzz target: the saved string table ("TIDX", with its "COMP" compressor),
// read from the input as a buffer, a stream and a mapping. A table that
// reads must answer every access within its data; the sources must agree on
// the outcome and on the strings; a refused table must be empty.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/tera/tera_index.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_file.h"

namespace {

// Entries walked per input: a table may claim many entries in few bytes.
constexpr Large kMaxWalk = 2000;

std::vector<std::string> walk(const TeraIndex& t) {
  std::vector<std::string> out;
  ZodAttach at;
  std::vector<const char*> block(t.blockSize);
  Large n = t.numEntry < kMaxWalk ? t.numEntry : kMaxWalk;
  for (Large i = 0; i < n; ++i) {
    const char* s = t.get_line(i, &at);
    out.push_back(s ? s : "<null>");
    t.get_line_copy(i, &at);
    t.get_line_len(i);
    t.get_heap_pos(i);
    if (i % t.blockSize == 0) {
      Large got = t.get_block(i, block.data(), t.blockSize, &at);
      zod_fuzz::check(got == 0xFFFFFFFFu || got <= (Large)t.blockSize, "get_block count");
    }
    at.release();
  }
  zod_fuzz::check(t.get_line(t.numEntry, &at) == nullptr, "entry past the end");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  zod_fuzz::same_from_every_source(data, size, [&](ZodFile* file, bool) {
    TeraIndex t(0, 0);
    VInt rc = t.read(file);
    std::vector<std::string> got{std::to_string(rc)};
    if (rc == 0) {
      std::vector<std::string> lines = walk(t);
      got.insert(got.end(), lines.begin(), lines.end());
      if (t.numEntry > 0 && t.get_collation() != nullptr) {
        Large hit = t.search(lines[0].c_str(), 1, 0);
        got.push_back(std::to_string(hit));
        got.push_back(std::to_string(t.search_interval(lines[0].c_str(), -1, 0)));
      }
    } else {
      zod_fuzz::check(t.numEntry == 0 && t.entryBuffer == nullptr && t.compHandle == nullptr,
                      "a refused table is not empty");
    }
    return got;
  });
  return 0;
}
