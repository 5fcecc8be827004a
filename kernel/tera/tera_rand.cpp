#include "kernel/tera/tera_rand.h"

#include <cstring>

#include "kernel/tera/tera_base.h"

namespace {

thread_local TeraRandScope* innermost = nullptr;

uint32_t combine(uint32_t r1, uint32_t r2, uint32_t r3) {
  return ((r1 >> 4) & 0x7FF) | ((r2 >> 4) & 0x7FF) << 11 | ((r3 >> 4) & 0x3FF) << 22;
}

}  // namespace

TeraRandom::TeraRandom(unsigned seed) {
  memset(&state, 0, sizeof state);
  initstate_r(seed, stateBuf, sizeof stateBuf, &state);
}

int32_t TeraRandom::next() {
  int32_t r = 0;
  random_r(&state, &r);
  return r;
}

uint32_t TeraRandom::word() {
  const uint32_t r1 = (uint32_t)next();
  const uint32_t r2 = (uint32_t)next();
  const uint32_t r3 = (uint32_t)next();
  return combine(r1, r2, r3);
}

TeraRandScope::TeraRandScope(unsigned seed) : source(seed), outer(innermost) { innermost = this; }

TeraRandScope::~TeraRandScope() { innermost = outer; }

TeraRandom* TeraRandScope::current() { return innermost ? &innermost->source : nullptr; }

Large tera_rand(Large maxrand) {
  if (maxrand == 0)
    return 0;
  if (TeraRandom* own = TeraRandScope::current())
    return own->word() % maxrand;
  const uint32_t r1 = (uint32_t)rand();
  const uint32_t r2 = (uint32_t)rand();
  const uint32_t r3 = (uint32_t)rand();
  return combine(r1, r2, r3) % maxrand;
}

int tera_shuffle(Large* ids, int num_ids) {
  for (int k = num_ids; k >= 2; --k) {
    Large j = tera_rand((Large)k);
    Large t = ids[k - 1];
    ids[k - 1] = ids[j];
    ids[j] = t;
  }
  return num_ids;
}
