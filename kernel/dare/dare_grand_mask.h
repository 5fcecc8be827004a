// GrandMask: a set of up to 128 small ids (session fields or logic ids),
// passed by value as two 64-bit words. Ids of 128 and more fold into the
// upper word's bits modulo 64 and cannot be told apart.
#ifndef DARE_GRAND_MASK_H
#define DARE_GRAND_MASK_H

#include <cstdint>

struct GrandMask {
  uint64_t lower = 0;  // ids 0..63
  uint64_t upper = 0;  // ids 64..127, bit id - 64

  constexpr GrandMask() = default;
  constexpr GrandMask(uint64_t lo, uint64_t up) : lower(lo), upper(up) {}

  static constexpr GrandMask mask_i(int id) {
    return id < 64 ? GrandMask(uint64_t(1) << (id & 63), 0) : GrandMask(0, uint64_t(1) << (id & 63));
  }
  static constexpr GrandMask no_select() { return GrandMask(); }
  static constexpr GrandMask mask_all() { return GrandMask(~uint64_t(0), ~uint64_t(0)); }

  void set_all() { lower = upper = ~uint64_t(0); }
  void clear() { lower = upper = 0; }
  void set(int id) { *this |= mask_i(id); }
  void unset(int id) { *this &= ~mask_i(id); }
  bool is_set(int id) const {
    return id < 0 ? false : id < 64 ? (lower >> id) & 1 : (upper >> (id & 63)) & 1;
  }
  bool is_empty() const { return (lower | upper) == 0; }

  GrandMask& operator|=(GrandMask o) { lower |= o.lower; upper |= o.upper; return *this; }
  GrandMask& operator&=(GrandMask o) { lower &= o.lower; upper &= o.upper; return *this; }
  GrandMask& operator^=(GrandMask o) { lower ^= o.lower; upper ^= o.upper; return *this; }
  friend GrandMask operator|(GrandMask a, GrandMask b) { return a |= b; }
  friend GrandMask operator&(GrandMask a, GrandMask b) { return a &= b; }
  friend GrandMask operator^(GrandMask a, GrandMask b) { return a ^= b; }
  friend GrandMask operator~(GrandMask a) { return GrandMask(~a.lower, ~a.upper); }
  friend bool operator==(GrandMask a, GrandMask b) { return a.lower == b.lower && a.upper == b.upper; }
  friend bool operator!=(GrandMask a, GrandMask b) { return !(a == b); }
};

#endif
