// The quality cache of one field during one evaluation.
#include "kernel/dast/dast_quality_cache.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>

#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_two_step_array.h"

namespace {

const DastCacheElement kUnset;

// Frequent candidates, interval lists and candidates without ids name no
// base ids.
bool lists_base_ids(const TeraCand* cand, const Large** ids, int* n) {
  if (!cand->has_values() || cand->is_frequent()) return false;
  *n = cand->get(ids);
  if (*n <= 0 || *ids == nullptr) return false;
  return !(*n >= 3 && (*ids)[0] == 0);
}

}  // namespace

DastQualityCache::DastQualityCache(Large num_base_ids) { init(num_base_ids); }

DastQualityCache::DastQualityCache(const DastQualityCache* other) {
  // A flat cache is copied whole below.
  init(other->maxEntryIdx, other->intSimpleCache == nullptr);
  maxQual = other->maxQual;
  if (other->avlCache) {
    other->avlCache->for_each([this](VInt key, DastCacheElement e) {
      DastCacheElement& mine = (*avlCache)[key];
      mine = e;
      return 0;
    });
  } else if (other->intSimpleCache) {
    memcpy((void*)intSimpleCache, (const void*)other->intSimpleCache,
           sizeof(DastCacheElement) * (size_t)maxEntryIdx);
  } else if (other->intArrayCache) {
    const TwoStepArray<DastCacheElement>* src = other->intArrayCache;
    memcpy((void*)intArrayCache->defArray, (const void*)src->defArray,
           sizeof(DastCacheElement) * TwoStepArray<DastCacheElement>::BLOCK_SIZE);
    Large blocks = num_blocks();
    for (Large b = 0; b < blocks; ++b) {
      if (src->masterArray[b] == nullptr) continue;
      DastCacheElement* block = (DastCacheElement*)memAt->alloc(
          sizeof(DastCacheElement) * TwoStepArray<DastCacheElement>::BLOCK_SIZE);
      memcpy((void*)block, (const void*)src->masterArray[b],
             sizeof(DastCacheElement) * TwoStepArray<DastCacheElement>::BLOCK_SIZE);
      intArrayCache->masterArray[b] = block;
    }
  }
}

DastQualityCache::~DastQualityCache() {
  delete avlCache;
  ::operator delete[](intSimpleCache);
  // The two-step array and its blocks live in memAt.
  delete memAt;
}

void DastQualityCache::init(Large num_base_ids, bool unset) {
  maxEntryIdx = num_base_ids;
  maxQual = 0;
  intArrayCache = nullptr;
  intSimpleCache = nullptr;
  avlCache = nullptr;
  memAt = nullptr;
  if (num_base_ids == TREE_SIZE) {
    avlCache = new DastBaseIdTree(kUnset);
  } else if (num_base_ids >= TWO_STEP_FROM) {
    memAt = new ZodAttach();
    intArrayCache = new (memAt->alloc(sizeof(TwoStepArray<DastCacheElement>)))
        TwoStepArray<DastCacheElement>(0, num_base_ids, kUnset, memAt);
  } else {
    // An unset element is all ones: a date's tens of thousands of base ids
    // are filled at once rather than an element at a time.
    static_assert(sizeof(DastCacheElement) == 2 * sizeof(int16_t) && DastCacheElement{}.cachedQual == -1 &&
                  DastCacheElement{}.origQual == -1 && std::is_trivially_copyable_v<DastCacheElement>);
    const size_t bytes = size_t(num_base_ids > 0 ? num_base_ids : 1) * sizeof(DastCacheElement);
    intSimpleCache = static_cast<DastCacheElement*>(::operator new[](bytes));
    if (unset || num_base_ids <= 0)
      std::memset(static_cast<void*>(intSimpleCache), 0xFF, bytes);
  }
}

Large DastQualityCache::num_blocks() const {
  if (intArrayCache == nullptr) return 0;
  return ((intArrayCache->maxValue - intArrayCache->minValue) >>
          TwoStepArray<DastCacheElement>::BLOCK_BITS) + 1;
}

namespace {

// The raising rule: an unset quality takes anything, a set one only a
// greater quality that is not negative.
void raise(int16_t* stored, int16_t q) {
  if (*stored == -1 || (q >= 0 && q > *stored)) *stored = q;
}

// `e` with both qualities raised.
DastCacheElement raised(DastCacheElement e, int16_t qual, int16_t orig_qual) {
  raise(&e.cachedQual, qual);
  raise(&e.origQual, orig_qual);
  return e;
}

bool same(DastCacheElement a, DastCacheElement b) { return a.cachedQual == b.cachedQual && a.origQual == b.origQual; }

// Raises both qualities of `place`; `max_qual` follows a cached quality
// above 0 that rose past it.
void raise_element(DastCacheElement* place, int16_t qual, int16_t orig_qual, int16_t* max_qual) {
  int16_t before = place->cachedQual;
  raise(&place->cachedQual, qual);
  if (place->cachedQual != before && place->cachedQual > 0 && place->cachedQual > *max_qual)
    *max_qual = place->cachedQual;
  raise(&place->origQual, orig_qual);
}

// Raises `dst[i]` by every `src[i]` with a cached quality, as
// `raise_element` would one by one. The parts of an evaluation score most
// of a field's values apart, so their copies differ nearly everywhere: the
// rule is taken without branches.
void raise_all(DastCacheElement* dst, const DastCacheElement* src, Large n, int16_t* max_qual) {
  int top = 0;
  for (Large i = 0; i < n; ++i) {
    const int sc = src[i].cachedQual, so = src[i].origQual;
    const int dc = dst[i].cachedQual, dor = dst[i].origQual;
    const bool take = sc >= 0;
    // With a quality of 0 or more to give, raising takes the greater one.
    const bool up = take & (sc > dc);
    const bool orig_up = take & ((dor == -1) | ((so >= 0) & (so > dor)));
    dst[i].cachedQual = int16_t(up ? sc : dc);
    dst[i].origQual = int16_t(orig_up ? so : dor);
    top = std::max(top, up ? sc : 0);
  }
  if (top > *max_qual) *max_qual = int16_t(top);
}

}  // namespace

bool DastQualityCache::set_concurrent(bool on) {
  if (avlCache != nullptr) return false;
  concurrent = on;
  return true;
}

DastCacheElement* DastQualityCache::concurrent_block(Large entry) {
  constexpr Large kBlock = TwoStepArray<DastCacheElement>::BLOCK_SIZE;
  std::atomic_ref<DastCacheElement*> slot(
      intArrayCache->masterArray[(entry - intArrayCache->minValue) >> TwoStepArray<DastCacheElement>::BLOCK_BITS]);
  DastCacheElement* block = slot.load(std::memory_order_acquire);
  if (block != nullptr) return block;
  std::lock_guard<std::mutex> lock(blockMutex);
  block = slot.load(std::memory_order_relaxed);
  if (block == nullptr) {
    block = (DastCacheElement*)memAt->alloc(sizeof(DastCacheElement) * kBlock);
    memcpy((void*)block, (const void*)intArrayCache->defArray, sizeof(DastCacheElement) * kBlock);
    slot.store(block, std::memory_order_release);
  }
  return block;
}

DastCacheElement* DastQualityCache::concurrent_place(Large entry) {
  return intSimpleCache != nullptr
             ? &intSimpleCache[entry]
             : concurrent_block(entry) +
                   ((entry - intArrayCache->minValue) & (TwoStepArray<DastCacheElement>::BLOCK_SIZE - 1));
}

void DastQualityCache::raise_max_concurrent(DastCacheElement before, DastCacheElement after) {
  if (after.cachedQual <= 0 || after.cachedQual == before.cachedQual) return;
  std::atomic_ref<int16_t> top(maxQual);
  int16_t cur = top.load(std::memory_order_relaxed);
  while (after.cachedQual > cur && !top.compare_exchange_weak(cur, after.cachedQual, std::memory_order_relaxed)) {
  }
}

// Every thread that finds an id unset computes the same qualities for it,
// so whichever raise lands first, the element ends as one thread alone
// would leave it.
int DastQualityCache::insert_concurrent(Large entry, int16_t qual, int16_t orig_qual) {
  if (entry >= maxEntryIdx) return 0;
  std::atomic_ref<DastCacheElement> cell(*concurrent_place(entry));
  DastCacheElement before = cell.load(std::memory_order_relaxed);
  DastCacheElement after;
  do {
    after = raised(before, qual, orig_qual);
    if (same(after, before)) return 0;
  } while (!cell.compare_exchange_weak(before, after, std::memory_order_relaxed));
  raise_max_concurrent(before, after);
  return 0;
}

int DastQualityCache::insert_own(Large entry, int16_t qual) {
  if (!concurrent) return insert(entry, qual, qual);
  if (entry >= maxEntryIdx) return 0;
  std::atomic_ref<DastCacheElement> cell(*concurrent_place(entry));
  const DastCacheElement before = cell.load(std::memory_order_relaxed);
  const DastCacheElement after = raised(before, qual, qual);
  if (same(after, before)) return 0;
  cell.store(after, std::memory_order_relaxed);
  raise_max_concurrent(before, after);
  return 0;
}

int DastQualityCache::insert(Large entry, int16_t qual, int16_t orig_qual) {
  if (concurrent) return insert_concurrent(entry, qual, orig_qual);
  DastCacheElement e;
  DastCacheElement* place = nullptr;
  if (avlCache) {
    place = &avlCache->insert((VInt)entry)->avlValue;
  } else {
    if (entry >= maxEntryIdx) return 0;
    if (intSimpleCache) {
      place = &intSimpleCache[entry];
    } else {
      e = intArrayCache->get(entry);
      place = &e;
    }
  }
  raise_element(place, qual, orig_qual, &maxQual);
  if (place == &e) intArrayCache->set(entry, e);
  return 0;
}

int DastQualityCache::insert_element_apart(Large entry, DastCacheElement e, int16_t* top) {
  if (intSimpleCache == nullptr || concurrent) return -1;
  if (entry < maxEntryIdx)
    raise_element(&intSimpleCache[entry], e.cachedQual > 0 ? e.cachedQual : -1, e.origQual > 0 ? e.origQual : -1,
                  top);
  return 0;
}

int DastQualityCache::insert_array(const Large* ids, int n, int16_t qual, int16_t orig_qual,
                                   Large offset) {
  for (int i = 0; i < n; ++i) insert(offset + ids[i], qual, orig_qual);
  return 0;
}

DastCacheElement DastQualityCache::lookup_elem(Large entry) {
  if (avlCache) return avlCache->insert((VInt)entry)->avlValue;
  if (entry >= maxEntryIdx) return kUnset;
  // Relaxed loads cost a plain load: the same code serves the concurrent mode.
  if (intSimpleCache)
    return std::atomic_ref<DastCacheElement>(intSimpleCache[entry]).load(std::memory_order_relaxed);
  const Large off = entry - intArrayCache->minValue;
  DastCacheElement* block =
      std::atomic_ref<DastCacheElement*>(intArrayCache->masterArray[off >> TwoStepArray<DastCacheElement>::BLOCK_BITS])
          .load(std::memory_order_acquire);
  DastCacheElement& e = (block != nullptr ? block : intArrayCache->defArray)[off & (TwoStepArray<DastCacheElement>::BLOCK_SIZE - 1)];
  return std::atomic_ref<DastCacheElement>(e).load(std::memory_order_relaxed);
}

int DastQualityCache::cache_primary_result(const TeraResult* result, Large offset) {
  if (result == nullptr) return 0;
  for (const TeraCandGroup* g = result->candGroups; g; g = g->nextGroup) {
    int16_t q = (int16_t)g->candValue;
    for (const TeraCand* c = g->candList; c; c = c->nextCand) {
      const Large* ids = nullptr;
      int n = 0;
      if (lists_base_ids(c, &ids, &n)) insert_array(ids, n, q, q, offset);
    }
  }
  return 0;
}

int DastQualityCache::cache_base_ids(const DastBaseIdTree* tree, Large offset) {
  if (tree == nullptr) return 0;
  tree->for_each(
      [this, offset](VInt key, DastCacheElement e) { return insert_element(offset + (Large)key, e); });
  return 0;
}

int DastQualityCache::merge_range(const DastQualityCache* other, Large from, Large to, int16_t* top) {
  if (other == nullptr || intSimpleCache == nullptr || other->intSimpleCache == nullptr) return -1;
  to = std::min({to, maxEntryIdx, other->maxEntryIdx});
  if (from < to) raise_all(intSimpleCache + from, other->intSimpleCache + from, to - from, top);
  return 0;
}

int DastQualityCache::merge(const DastQualityCache* other) {
  if (other == nullptr) return 0;
  if (other->avlCache) {
    if (avlCache == nullptr) return -1;
    other->avlCache->for_each([this](VInt key, DastCacheElement e) {
      insert((Large)key, e.cachedQual, e.origQual);
      return 0;
    });
  } else if (other->intSimpleCache) {
    if (intSimpleCache == nullptr) return -1;
    Large n = other->maxEntryIdx < maxEntryIdx ? other->maxEntryIdx : maxEntryIdx;
    raise_all(intSimpleCache, other->intSimpleCache, n, &maxQual);
  } else if (other->intArrayCache) {
    if (intArrayCache == nullptr) return -1;
    const TwoStepArray<DastCacheElement>* src = other->intArrayCache;
    constexpr Large kBlock = TwoStepArray<DastCacheElement>::BLOCK_SIZE;
    Large blocks = std::min(other->num_blocks(), num_blocks());
    for (Large b = 0; b < blocks; ++b) {
      const DastCacheElement* block = src->masterArray[b];
      if (block == nullptr) continue;
      if (DastCacheElement* mine = intArrayCache->masterArray[b]) {
        // As `insert`, nothing past the last id.
        raise_all(mine, block, std::min(kBlock, maxEntryIdx - b * kBlock), &maxQual);
        continue;
      }
      for (Large i = 0; i < kBlock; ++i)
        if (block[i].cachedQual >= 0) insert(b * kBlock + i, block[i].cachedQual, block[i].origQual);
    }
  }
  return 0;
}
