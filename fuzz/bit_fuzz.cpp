// Fuzz target: the saved forms of the bit arrays, flag arrays and block
// indexes, each read from the input as a buffer, a stream and a mapping.
// The sources must agree on the outcome and on every look-up, and a clean
// read must be safe to query everywhere (ASan watches the arrays).
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/zod/zod_bit.h"
#include "kernel/zod/zod_file.h"

namespace {

// Look-ups are probed at the first positions and at the last ones.
constexpr VInt kProbe = 512;

template <class F>
void probe_positions(VInt count, F&& at) {
  for (VInt i = 0; i < count && i < kProbe; ++i) at(i);
  for (VInt i = count > kProbe ? count - kProbe : count; i < count; ++i)
    if (i >= kProbe) at(i);
}

std::vector<VInt> answers_bits(ZodFile* file) {
  ZodBits bits;
  VInt rc = bits.read(file);
  std::vector<VInt> out{rc < 0 ? -1 : rc};
  if (rc < 0) {
    zod_fuzz::check(bits.bitArray == nullptr && bits.numIndices == 0, "failed bit array not empty");
    return out;
  }
  probe_positions(bits.numIndices, [&](VInt i) {
    out.push_back((VInt)bits.get(i));
    out.push_back(bits.get_signed(i));
  });
  out.push_back(bits.search(bits.numIndices > 0 ? bits.get(0) : 0, 1));
  out.push_back(bits.search(~(Mask)0, -1));
  return out;
}

std::vector<VInt> answers_flags(ZodFile* file) {
  ZodFlags flags;
  VInt rc = flags.read(file);
  std::vector<VInt> out{rc < 0 ? -1 : rc};
  if (rc < 0) return out;
  probe_positions(flags.numIndices, [&](VInt i) { out.push_back(flags.get(i)); });
  return out;
}

std::vector<VInt> answers_index(ZodFile* file) {
  BlockIndex index;
  int rc = index.read(file);
  std::vector<VInt> out{rc};
  if (rc < 0) return out;
  Large probes[] = {0, 1, 2, 3, index.maxEntry / 2, index.maxEntry, index.maxEntry + 1u,
                    index.numKeys ? index.blockKey[0] : 7u, 0xFFFFFFFFu};
  for (Large key : probes) {
    out.push_back(index.get_key(key));
    out.push_back(index.get_pos(key, 0));
    out.push_back(index.get_pos(key, 1));
  }
  // The probes at once, as given and ascending, answer as one by one.
  constexpr VInt kProbes = (VInt)(sizeof(probes) / sizeof(probes[0]));
  VInt at_once[kProbes];
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) std::sort(probes, probes + kProbes);
    index.get_keys(probes, kProbes, at_once);
    for (VInt i = 0; i < kProbes; ++i)
      zod_fuzz::check(at_once[i] == index.get_key(probes[i]), "get_keys and get_key disagree");
  }
  probe_positions((VInt)index.blockSize + 1, [&](VInt pos) {
    VInt key = index.get_orig(pos);
    out.push_back(key);
    // A position maps to a key that maps back to it.
    if (key >= 0) zod_fuzz::check(index.get_key((Large)key) == pos, "get_orig and get_key disagree");
  });
  BlockIndex copy;
  zod_fuzz::check(copy.copy(&index) == (VInt)index.blockSize, "copy of a read index");
  return out;
}

template <class Answers>
void compare_sources(const uint8_t* data, size_t size, Answers answers) {
  zod_fuzz::same_from_every_source(data, size, [&](ZodFile* file, bool) { return answers(file); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  compare_sources(data, size, answers_bits);
  compare_sources(data, size, answers_flags);
  compare_sources(data, size, answers_index);
  return 0;
}
