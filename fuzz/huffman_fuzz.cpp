// Fuzz target: the saved Huffman tree ("THUFF"), read from the input as a
// buffer, a stream and a mapping; the bytes after a clean image are decoded
// as a bit stream. The sources must agree on the outcome and the symbols;
// every decoded symbol must have a code, and encoding the symbols again
// must decode to the same symbols.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_huffman.h"

namespace {

// A decoder may read a few bytes past the last code bit.
constexpr size_t kSlack = 16;
constexpr int kMaxSymbols = 4096;

std::vector<Bit> decode(const HuffmanTree& tree, const uint8_t* bits, size_t size) {
  std::vector<uint8_t> buf(bits, bits + size);
  buf.resize(size + kSlack, 0);
  std::vector<Bit> out;
  if (tree.numCodes == 0) return out;  // a tree of no symbols decodes nothing
  BitSource in(buf.data(), 0);
  while (in.curPos < buf.data() + size && (int)out.size() < kMaxSymbols) {
    out.push_back(in.get(&tree));
    if (tree.codeDepth == 0) break;  // a code without bits takes no byte
  }
  return out;
}

void check_codes(HuffmanTree* tree, const std::vector<Bit>& symbols) {
  std::vector<uint8_t> buf(symbols.size() * 4 + kSlack, 0);
  BitStream out(buf.data());
  for (Bit s : symbols) {
    Bit code = 0;
    int len = tree->search(s, &code);
    zod_fuzz::check(len >= 0 && len <= HuffmanTree::USED_BITS, "a decoded symbol has no code");
    zod_fuzz::check(tree->length(s) == len, "search and length disagree");
    zod_fuzz::check(out.put(tree, s) == len, "put of a decoded symbol");
  }
  out.end();
  BitSource in(buf.data(), 0);
  for (Bit s : symbols) zod_fuzz::check(in.get(tree) == s, "re-encoded symbols decode differently");
  int calls = 0;
  tree->action(
      [](Bit, Bit, int length, void* arg) {
        zod_fuzz::check(length >= 0 && length <= HuffmanTree::USED_BITS, "code length in a walk");
        ++*static_cast<int*>(arg);
        return 0;
      },
      &calls);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  zod_fuzz::same_from_every_source(data, size, [&](ZodFile* file, bool first) {
    HuffmanTree tree;
    int rc = tree.read(file);
    std::vector<Bit> got{(Bit)rc};
    if (rc == 0) {
      Huge used = file->get_pos();
      zod_fuzz::check(used >= 0 && (size_t)used <= size, "position outside the image");
      std::vector<Bit> symbols = decode(tree, data + used, size - (size_t)used);
      if (first) check_codes(&tree, symbols);
      got.insert(got.end(), symbols.begin(), symbols.end());
    } else {
      zod_fuzz::check(tree.helpArray == nullptr && tree.arraySize == 0, "a failed tree is not empty");
    }
    return got;
  });
  return 0;
}
