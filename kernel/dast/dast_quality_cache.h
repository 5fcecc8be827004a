// DastQualityCache: for one field during one evaluation, the quality each
// base id has reached, so that a value already recalled or re-evaluated is
// not compared again. Each base id holds the quality it counts with
// (`cachedQual`, which aliases may raise) and the quality it reached by
// itself (`origQual`); both start unset (-1) and are only ever raised.
//
// Storage by the size given at construction: a tree for 0xFFFFFFFF
// (unknown), a two-step array of 256-element blocks for 50,000 base ids or
// more, a flat array below that.
//
// Ownership: the cache owns its storage. Threads: no lock, one caller at a
// time, except in the concurrent mode of the array kinds, where any number
// of threads look up and insert at once (the parallel parts of an
// evaluation on a field whose qualities do not depend on what was cached
// before them).
#ifndef DAST_QUALITY_CACHE_H
#define DAST_QUALITY_CACHE_H

#include <cstdint>
#include <mutex>

#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_prefetch.h"
#include "kernel/zod/zod_types.h"

class TeraResult;
class ZodAttach;
template <class T> class TwoStepArray;

// One base id's qualities; -1 is unset. The resolution tree starts its
// elements at {0, 0} instead, a negative cachedQual -L there meaning "held
// by an anti-alias of limit L".
// Four-byte aligned: the concurrent mode raises both qualities at once.
struct alignas(4) DastCacheElement {
  int16_t cachedQual = -1;
  int16_t origQual = -1;
};

template <>
inline constexpr bool zod_avl_slab_nodes<DastCacheElement> = true;

typedef AVLMap<DastCacheElement> DastBaseIdTree;

class DastQualityCache {
public:
  static constexpr Large TREE_SIZE = 0xFFFFFFFFu;
  static constexpr Large TWO_STEP_FROM = 50000;

  Large maxEntryIdx;                           // base ids covered; TREE_SIZE for the tree
  int16_t maxQual;                             // highest cached quality above 0 stored
  TwoStepArray<DastCacheElement>* intArrayCache;
  DastCacheElement* intSimpleCache;
  DastBaseIdTree* avlCache;

  explicit DastQualityCache(Large num_base_ids);
  // A copy of the same kind and size with every stored element.
  explicit DastQualityCache(const DastQualityCache* other);
  DastQualityCache(const DastQualityCache&) = delete;
  DastQualityCache& operator=(const DastQualityCache&) = delete;
  ~DastQualityCache();

  // Raises the two qualities of `entry` (an unset one takes any value); an
  // entry beyond the covered base ids is ignored by the array kinds. 0.
  int insert(Large entry, int16_t qual, int16_t orig_qual);
  // As insert(entry, qual, qual), for the quality `entry` has by itself
  // (its comparison with the query). In the concurrent mode the threads
  // that store an entry at once all store it this way and with the same
  // quality: each raises what it read to the same element, so a plain store
  // does what the exchange of `insert` would, without waiting for the line.
  // 0.
  int insert_own(Large entry, int16_t qual);
  // One element of a base-id tree at `entry`, as cache_base_ids takes it:
  // a quality not above 0 stands for none. 0.
  int insert_element(Large entry, DastCacheElement e) {
    return insert(entry, e.cachedQual > 0 ? e.cachedQual : -1, e.origQual > 0 ? e.origQual : -1);
  }
  // As insert_element, into a flat cache (the kind below TWO_STEP_FROM
  // base ids) into which other threads insert other entries at once: the
  // highest quality raised goes to *top, not to this cache (see raise_max).
  // 0, or -1 unless the cache is flat.
  int insert_element_apart(Large entry, DastCacheElement e, int16_t* top);
  // offset + each id. 0.
  int insert_array(const Large* ids, int n, int16_t qual, int16_t orig_qual, Large offset);
  // Switched by one thread while no other uses the cache. False (nothing
  // changed) for the tree kind, whose lookups insert.
  bool set_concurrent(bool on);
  bool is_concurrent() const { return concurrent; }
  // -1 where unset. The tree kind adds an unset element for an absent id.
  int16_t lookup(Large entry) { return lookup_elem(entry).cachedQual; }
  int16_t lookup_orig_qual(Large entry) { return lookup_elem(entry).origQual; }
  DastCacheElement lookup_elem(Large entry);
  // Fetches the element of `entry` ahead of its look-up, in a flat cache
  // (the other kinds would pay a look-up for it).
  void prefetch(Large entry) const {
    if (intSimpleCache != nullptr && entry < maxEntryIdx)
      zod_prefetch(intSimpleCache + entry);
  }
  int16_t get_max_value() const { return maxQual; }
  // Whether the cache took the tree form; read by tests only.
  bool test_is_tree() const { return avlCache != nullptr; }
  bool is_two_step() const { return intArrayCache != nullptr; }
  // Number of block pointers of the two-step kind, else 0.
  Large num_blocks() const;

  // Every id of every listed candidate (not frequent, group or empty), plus
  // offset, at its group's quality as both qualities. 0.
  int cache_primary_result(const TeraResult* result, Large offset);
  // Every element of a resolution tree at base id + offset, qualities of 0
  // or below passed as unset. 0.
  int cache_base_ids(const DastBaseIdTree* tree, Large offset);
  // Raises this cache by every set element of `other` (a copy of the same
  // kind and size). 0, or -1 for a cache of another kind.
  int merge(const DastQualityCache* other);
  // The entries of a flat cache (the kind below TWO_STEP_FROM base ids), 0
  // for the other kinds: a merge of two flat caches may be split into
  // ranges of entries that threads merge side by side.
  Large flat_size() const { return intSimpleCache != nullptr ? maxEntryIdx : 0; }
  // As merge for the entries [from, to) of two flat caches; the highest
  // quality raised goes to *top, not to this cache (see raise_max). 0, or
  // -1 unless both are flat.
  int merge_range(const DastQualityCache* other, Large from, Large to, int16_t* top);
  void raise_max(int16_t q) {
    if (q > maxQual) maxQual = q;
  }

private:
  ZodAttach* memAt;  // owner of the two-step blocks
  bool concurrent = false;
  std::mutex blockMutex;  // a two-step block made in the concurrent mode
  // `unset`: a flat cache's elements start unset; a copy writes them all.
  void init(Large num_base_ids, bool unset = true);
  int insert_concurrent(Large entry, int16_t qual, int16_t orig_qual);
  // The element of `entry` (below maxEntryIdx) in the concurrent mode.
  DastCacheElement* concurrent_place(Large entry);
  // maxQual raised by an element that went from `before` to `after`.
  void raise_max_concurrent(DastCacheElement before, DastCacheElement after);
  // The two-step block of `entry`, made when absent (concurrent mode).
  DastCacheElement* concurrent_block(Large entry);
};

#endif
