// Fuzz target: saved bit columns of the edit-distance dictionary and its
// filter (TeraModule blocks, plain or Huffman-coded), read one after the
// other from the input as a buffer, a stream and a mapping. The sources must
// agree on every outcome; every window a read column hands out must lie
// inside its arrays (ASan watches them), decoding must stop at the end of a
// damaged stream, query planes made from the columns must stay readable, and
// a column read cleanly must save an image that reads back the same.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/tera/tera_module.h"
#include "kernel/zod/zod_file.h"

namespace {

constexpr int kMaxColumns = 6;
constexpr int kMaxWindow = 48;  // 64-bit words asked for at most

// FNV-1a over the words of a window, or a marker for none.
VInt digest(const VBit* p, int len) {
  if (p == nullptr) return -1;
  uint64_t h = 1469598103934665603ULL;
  for (int i = 0; i < len; ++i) {
    h ^= p[i];
    h *= 1099511628211ULL;
  }
  return (VInt)(h >> 1);
}

// What a column answers: its fields, windows and a decoding.
void probe(TeraModule& col, std::vector<VInt>* out) {
  out->push_back(col.streamLen);
  out->push_back(col.numWords);
  out->push_back(col.compType);
  out->push_back(col.bitDensity);
  ZodAttach at;
  const int lens[] = {0, 1, 3, kMaxWindow};
  for (int len : lens)
    for (int first : {0, 1, 5}) out->push_back(digest(col.get(len, first, &at), len));
  std::vector<Bit> words(2 * kMaxWindow);
  out->push_back(col.is_compressed() ? col.decompress(words.data(), 2 * kMaxWindow) : 0);
}

// Query planes over the columns read, column i standing for token 'a' + i.
std::vector<VInt> planes(std::vector<TeraModule>& mods) {
  std::vector<VInt> out;
  const Token query[] = {'a', 'b', 250, 251, 'c', 'd', 'q', 252, 'e', 'a', 255, 'f', 0};
  for (int first : {0, 2}) {
    TeraModuleCache cache(8);
    VBit** p = cache.prepare(mods.data(), query, 10, first);
    zod_fuzz::check(p != nullptr, "prepare failed");
    for (int i = 0; i < 10; ++i) out.push_back(digest(p[i], 8));
    std::vector<int> control(sizeof query + 2);
    VBit** s = cache.segments(mods.data(), query, first, control.data(), 4);
    out.push_back(s != nullptr);
    std::vector<VBit> marker(9, ~(VBit)0);
    int nmod = 0, lump = 0;
    VBit** w = cache.wildcard(mods.data(), marker.data(), query, first, &nmod, &lump);
    out.push_back(w != nullptr);
    out.push_back(nmod);
  }
  return out;
}

void round_trip(const TeraModule& col, const std::vector<VInt>& expect) {
  ZodFile count;
  count.scan();
  col.save(&count);
  std::vector<uint64_t> image((size_t)count.get_pos() / 8 + 2);
  ZodFile out;
  out.init_write(reinterpret_cast<char*>(image.data()), count.get_pos());
  col.save(&out);
  ZodFile in;
  in.init_read(reinterpret_cast<char*>(image.data()), count.get_pos());
  TeraModule back;
  zod_fuzz::check(back.read(&in) == 0, "a saved column does not read back");
  zod_fuzz::check(in.is_fully_read(), "a saved column leaves bytes over");
  std::vector<VInt> got;
  probe(back, &got);
  zod_fuzz::check(got == expect, "round trip changed the answers");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  // Columns are read as 64-bit words in place: give the buffer their alignment.
  std::vector<uint64_t> aligned(size / 8 + 1);
  if (size) std::memcpy(aligned.data(), data, size);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(aligned.data());
  bool first = true;
  std::vector<VInt> expect;
  zod_fuzz::each_source(bytes, size, [&](ZodFile* file, zod_fuzz::Source source) {
    std::vector<VInt> got;
    // Columns are read in place, column i standing for token 'a' + i.
    std::vector<TeraModule> mods(256);
    int ncols = 0;
    for (int i = 0; i < kMaxColumns; ++i) {
      TeraModule& col = mods['a' + i];
      int rc = col.read(file);
      got.push_back(rc);
      if (rc < 0) {
        if (source == zod_fuzz::STREAM) col.clean();
        break;
      }
      ++ncols;
      std::vector<VInt> answers;
      probe(col, &answers);
      if (first) round_trip(col, answers);
      got.insert(got.end(), answers.begin(), answers.end());
    }
    std::vector<VInt> p = planes(mods);
    got.insert(got.end(), p.begin(), p.end());
    if (source == zod_fuzz::STREAM)
      for (int i = 0; i < ncols; ++i) mods['a' + i].clean();
    if (first) {
      first = false;
      expect = got;
      return;
    }
    zod_fuzz::check(got == expect, "sources disagree");
  });
  return 0;
}
