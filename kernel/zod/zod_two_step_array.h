// TwoStepArray: a sparse array over the indices minValue .. maxValue, kept
// as a master array of block pointers and blocks of 256 elements. A block is
// made on the first write into it, as a copy of the default block; reading
// an index whose block is absent (or an index outside the range) gives the
// default element without making anything, so a large span costs memory only
// where it was written.
//
// Ownership: the master array, the default block and every block come from
// the `ZodAttach` given at construction and live until it is released; the
// array itself holds nothing else and needs no destructor, so it may be
// placed in that owner too. `T` is trivially copyable.
//
// Threads: one writer; concurrent readers only once writing has ended.
#ifndef ZOD_TWO_STEP_ARRAY_H
#define ZOD_TWO_STEP_ARRAY_H

#include <cstring>
#include <type_traits>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

template <class T>
class TwoStepArray {
  static_assert(std::is_trivially_copyable_v<T>, "blocks are copied as bytes");

public:
  static constexpr int BLOCK_BITS = 8;
  static constexpr Large BLOCK_SIZE = (Large)1 << BLOCK_BITS;

  T** masterArray;
  Large minValue;
  Large maxValue;
  T* defArray;       // the default block
  ZodAttach* memAt;  // owner of every block

  // Requires: `at` is not null and min_value <= max_value.
  TwoStepArray(Large min_value, Large max_value, const T& def, ZodAttach* at)
      : minValue(min_value), maxValue(max_value), memAt(at) {
    Large blocks = ((max_value - min_value) >> BLOCK_BITS) + 1;
    masterArray = (T**)at->calloc(sizeof(T*) * (size_t)blocks);
    defArray = (T*)at->alloc(sizeof(T) * BLOCK_SIZE);
    for (Large i = 0; i < BLOCK_SIZE; ++i) defArray[i] = def;
  }
  TwoStepArray(const TwoStepArray&) = delete;
  TwoStepArray& operator=(const TwoStepArray&) = delete;

  bool in_range(Large index) const { return index >= minValue && index <= maxValue; }

  // The element at `index`; the default outside the range or in an absent block.
  T get(Large index) const {
    if (!in_range(index)) return defArray[0];
    Large off = index - minValue;
    const T* block = masterArray[off >> BLOCK_BITS];
    return block ? block[off & (BLOCK_SIZE - 1)] : defArray[off & (BLOCK_SIZE - 1)];
  }

  // False (nothing written) for an index outside the range.
  bool set(Large index, const T& value) {
    if (!in_range(index)) return false;
    Large off = index - minValue;
    T*& block = masterArray[off >> BLOCK_BITS];
    if (block == nullptr) {
      block = (T*)memAt->alloc(sizeof(T) * BLOCK_SIZE);
      memcpy((void*)block, (const void*)defArray, sizeof(T) * BLOCK_SIZE);
    }
    block[off & (BLOCK_SIZE - 1)] = value;
    return true;
  }

  // Whether the block holding `index` has been made.
  bool has_block(Large index) const {
    return in_range(index) && masterArray[(index - minValue) >> BLOCK_BITS] != nullptr;
  }
};

#endif
