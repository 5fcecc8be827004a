// Fuzz target: the saved string compressor ("COMP"), read from the input as
// a buffer, a stream and a mapping; the bytes after a clean image are
// decoded as a stream of strings, bounded by their end. The sources must
// agree; every string decoded must code again and decode to itself.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/tera/tera_string_comp.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_huffman.h"

namespace {

constexpr size_t kSlack = 16;  // a decoder may look a few bytes past its end
constexpr int kMaxStrings = 64;

std::vector<std::string> decode_all(const StringComp& comp, const uint8_t* bytes, size_t size) {
  std::vector<char> buf(bytes, bytes + size);
  buf.resize(size + kSlack, 0);
  const char* end = buf.data() + size;
  std::vector<std::string> out;
  ZodAttach at;
  BitSource in(reinterpret_cast<const uint8_t*>(buf.data()), 0);
  BitSource skipper(reinterpret_cast<const uint8_t*>(buf.data()), 0);
  for (int i = 0; i < kMaxStrings && reinterpret_cast<const char*>(in.curPos) < end; ++i) {
    char* s = nullptr;
    VInt len = comp.decode(&in, &s, &at, end);
    VInt skipped = comp.skip(&skipper, end);
    if (s == nullptr) {
      out.push_back(len == -1 ? "<null>" : "<fail>");
      if (len != -1 || skipped != -1)
        break;
      continue;
    }
    zod_fuzz::check(skipped == len, "skip and decode disagree");
    out.emplace_back(s, (size_t)len);
    at.release();
  }
  return out;
}

void check_recode(const StringComp& comp, const std::vector<std::string>& strings) {
  ZodAttach at;
  for (const std::string& s : strings) {
    if (s == "<null>" || s == "<fail>" || s.size() > 4096)
      continue;
    std::vector<char> buf((s.size() + 1) * 4 + kSlack, 0);
    VInt n = comp.code(s.data(), (VInt)s.size(), buf.data());
    zod_fuzz::check(n >= 0, "a decoded string does not code");
    VInt consumed = 0;
    char* back = comp.decode(buf.data(), nullptr, &at, &consumed, buf.data() + n);
    zod_fuzz::check(back != nullptr && std::string(back, s.size()) == s, "re-coded string differs");
    at.release();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  zod_fuzz::same_from_every_source(data, size, [&](ZodFile* file, bool first) {
    StringComp comp;
    VInt rc = comp.read(file);
    std::vector<std::string> got{std::to_string(rc)};
    if (rc == 0) {
      Huge used = file->get_pos();
      zod_fuzz::check(used >= 0 && (size_t)used <= size, "position outside the image");
      std::vector<std::string> strings = decode_all(comp, data + used, size - (size_t)used);
      if (first)
        check_recode(comp, strings);
      got.insert(got.end(), strings.begin(), strings.end());
    } else {
      zod_fuzz::check(comp.lengthTree == nullptr && comp.tokenTree == nullptr, "a failed compressor is not empty");
    }
    return got;
  });
  return 0;
}
