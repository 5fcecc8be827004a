#include "kernel/dast/dast_base_id_tokens.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kernel/tera/tera_map.h"
#include "kernel/zod/zod_alloc.h"

namespace {

constexpr uint64_t kUnknown = 0, kNoText = 1, kLong = 2, kFirstCount = 3;

}  // namespace

void DastBaseIdTokens::FreeSlots::operator()(uint64_t* p) const { std::free(p); }

DastBaseIdTokens::DastBaseIdTokens(Large num_ids, const TeraMap* map) : numIds_(num_ids), map_(map) {
  // Zeroed pages cost nothing until a slot on them is filled.
  void* p = std::calloc(size_t(num_ids) + 1, 2 * sizeof(uint64_t));
  if (p == nullptr)
    throw std::bad_alloc();
  slots_.reset(static_cast<uint64_t*>(p));
}

DastBaseIdTokens::State DastBaseIdTokens::get(Large id, Tokens* out) const {
  if (id >= numIds_)
    return UNKNOWN;
  uint64_t* slot = slots_.get() + 2 * size_t(id);
  const uint64_t w0 = std::atomic_ref<uint64_t>(slot[0]).load(std::memory_order_acquire);
  const uint64_t tag = w0 & 0xFF;
  if (tag == kUnknown)
    return UNKNOWN;
  if (tag == kNoText)
    return NO_TEXT;
  if (tag == kLong)
    return LONG;
  const uint64_t w1 = std::atomic_ref<uint64_t>(slot[1]).load(std::memory_order_relaxed);
  const int n = int(tag - kFirstCount);
  for (int k = 0; k < n; ++k)
    out->text[k] = Token(k < 7 ? w0 >> (8 * (k + 1)) : w1 >> (8 * (k - 7)));
  out->text[n] = 0;
  return TOKENS;
}

void DastBaseIdTokens::put(Large id, const char* text) {
  if (id >= numIds_ || map_ == nullptr)
    return;
  uint64_t w0 = kNoText, w1 = 0;
  if (text != nullptr && text[0] != 0) {
    ZodAttach at;
    Token buf[MAX_TOKENS + 2];
    const Token* t = map_->convert(text, true, &at, buf, int(sizeof buf));
    if (t == nullptr)
      return;
    const size_t n = strlen(reinterpret_cast<const char*>(t));
    if (n > size_t(MAX_TOKENS)) {
      w0 = kLong;
    } else {
      w0 = kFirstCount + n;
      for (size_t k = 0; k < n; ++k) {
        if (k < 7)
          w0 |= uint64_t(t[k]) << (8 * (k + 1));
        else
          w1 |= uint64_t(t[k]) << (8 * (k - 7));
      }
    }
  }
  uint64_t* slot = slots_.get() + 2 * size_t(id);
  std::atomic_ref<uint64_t>(slot[1]).store(w1, std::memory_order_relaxed);
  std::atomic_ref<uint64_t>(slot[0]).store(w0, std::memory_order_release);
}
