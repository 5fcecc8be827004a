// Hit lists and context lists: record events of candidates in record order.
#include "kernel/dast/dast_hitlist.h"

#include <algorithm>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_instant_ext.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_bit.h"
#include "kernel/zod/zod_prefetch.h"
#include "kernel/zod/zod_report.h"

namespace {

// Hits end at most here, so that no waiting hit carries NO_RECORD as its end
// (which would read as "inside a hit"): an open range such as the always-hits
// candidate's stops one short of the side record.
constexpr uint64_t MAX_END = HitList::SIDE_RECORD;
// A line of ids ahead (measured: two lines ahead gained less).
constexpr int kIdsAhead = 64 / sizeof(Large);
// Positions a skip tests one by one before it gallops.
constexpr int kWalkFirst = 16;
// Entries a skip over a merged list is expected to pass before it guesses.
constexpr int kGuessFrom = 32;

inline uint64_t view_end(const HitList* l) {
  return std::min<uint64_t>(l->maxRecord, MAX_END);
}

inline void exhaust(HitList* l) {
  l->nextRecord = HitList::NO_RECORD;
  l->nextEnd = HitList::NO_RECORD;
}

// The first position in [lo, hi) where `before` turns false (it is true
// on a prefix): a few positions by `walk` (as walk_of walks them), then
// steps doubling, then halving. Most jumps of a sweep are short; a walk
// over them mispredicts once where halving mispredicts at every other step.
template <class Before, class Walk>
int gallop_with(int lo, int hi, Before before, Walk walk) {
  const int near = std::min(hi, lo + kWalkFirst);
  lo = walk(lo, near);
  if (lo < near || lo >= hi || !before(lo))
    return lo;
  // before(lo) holds; the answer lies in (lo, bound].
  int step = 1, bound = lo + 1;
  while (bound < hi && before(bound)) {
    lo = bound;
    step *= 2;
    bound = hi - lo > step ? lo + step : hi;
  }
  lo += 1;
  hi = std::min(bound, hi);
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (before(mid))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// The first of [lo, near) where `before` is false, or near: one by one.
template <class Before>
auto walk_of(Before before) {
  return [before](int lo, int near) {
    for (; lo < near; ++lo)
      if (!before(lo))
        return lo;
    return near;
  };
}

template <class Before>
int gallop(int lo, int hi, Before before) {
  return gallop_with(lo, hi, before, walk_of(before));
}

// As gallop over entries that ascend by record and spread over the records
// [from, end), for a skip to `first`: where the skip is expected to pass
// many of them, it starts at the entry in proportion to the records, and
// the search reads a few entries there instead of a walk's and a gallop's.
template <class Before>
int guessed_gallop(int lo, int hi, uint64_t from, uint64_t first, uint64_t end, Before before) {
  const int left = hi - lo;
  if (left < kGuessFrom || from >= first || first >= end ||
      uint64_t(left) * (first - from) < uint64_t(kGuessFrom) * (end - from))
    return gallop(lo, hi, before);
  const int guess = lo + int(uint64_t(left - 1) * (first - from) / (end - from));
  if (before(guess))
    return gallop(guess + 1, hi, before);
  // The answer lies in [lo, guess]: steps doubling down from the guess.
  int upper = guess, at = guess - 1, step = 1;
  while (at >= lo && !before(at)) {
    upper = at;
    step *= 2;
    at = upper - step;
  }
  at = std::max(at, lo - 1);
  while (upper - at > 1) {
    const int mid = at + (upper - at) / 2;
    if (before(mid))
      at = mid;
    else
      upper = mid;
  }
  return upper;
}

// Ends the walk at id position `index`; false.
inline bool exhaust_at(HitList* l, int index) {
  l->curIndex = index;
  exhaust(l);
  return false;
}

// The hit [from, to) of id position `index` waits to start; true.
inline bool wait_at(HitList* l, int index, uint64_t from, uint64_t to) {
  l->curIndex = index;
  l->nextRecord = (Large)from;
  l->nextEnd = (Large)to;
  return true;
}

// A range start: the list moves inside its hit; the candidate weighs once
// per query bit.
inline int take_start(HitList* l, Mask* flags) {
  l->nextRecord = l->nextEnd;
  l->nextEnd = HitList::NO_RECORD;
  if (*flags & l->queryFlag)
    return 0;
  *flags |= l->queryFlag;
  return l->weightContrib;
}

// The answer of a range end. A list without query bit removes the weight its
// start added, whatever its kind (a start without bit always adds it).
inline int end_answer(const HitList* l, Mask* flags) {
  if (l->queryFlag == 0)
    return -l->weightContrib;
  if (*flags & l->queryFlag) {
    *flags &= ~l->queryFlag;
    return -l->weightContrib;
  }
  return 0;
}

// The promote of a range list: a waiting start is taken; an end moves the
// list on by `seek_next` to its next hit.
template <class SeekNext>
inline int range_promote(HitList* l, Mask* flags, SeekNext seek_next) {
  if (l->nextEnd != HitList::NO_RECORD)
    return take_start(l, flags);
  if (l->nextRecord == HitList::NO_RECORD)
    return 0;
  seek_next();
  return end_answer(l, flags);
}

// A point event: the weight once per query bit.
inline int point_answer(const HitList* l, Mask* flags) {
  if (*flags & l->queryFlag)
    return 0;
  *flags |= l->queryFlag;
  return l->weightContrib;
}

void set_common(HitList* l, int quality, int weight, Mask flag, int field_index, int query_index,
                Large dup_id) {
  l->origQuality = quality;
  l->weightContrib = weight;
  l->sortWeight = weight;
  l->queryFlag = flag;
  l->fieldIndex = field_index;
  l->queryIndex = query_index;
  l->dupId = dup_id;
}

template <class T>
inline int cmp_desc(T a, T b) {
  return a > b ? -1 : (a < b ? 1 : 0);
}

}  // namespace

// ---------------------------------------------------------------- HitList

HitList::~HitList() = default;

void HitList::skip(Large* context_start) {
  Mask scratch = 0;
  promote(&scratch, context_start);
  promote(&scratch, context_start);
}

int HitList::promote(Mask* flags, Large*) { return promote(flags); }

int HitList::skip_to(Large) { return nextRecord == NO_RECORD ? 0 : 1; }

int HitList::cmp_tie(const HitList* a, const HitList* b) {
  int c = cmp_desc(a->nextEnd, b->nextEnd);
  return c != 0 ? c : cmp_fixed(a, b);
}

int HitList::cmp_fixed(const HitList* a, const HitList* b) {
  const FixedKey ka = fixed_key(a), kb = fixed_key(b);
  return ka > kb ? -1 : (kb > ka ? 1 : 0);
}

HitList* HitList::make_hit_iterator(const TeraCand* cand, Large offset,
                                    const DastInfoMap* info_map,
                                    const DastInstantFieldExt* field_ext, int quality, int weight,
                                    Mask flag, int field_index, int query_index, Large dup_id,
                                    int true_single, bool is_filter) {
  if (cand == nullptr || !cand->has_values())
    return nullptr;
  const Large* ids = nullptr;
  int n = cand->get(&ids);
  if (n <= 0 || ids == nullptr)
    return nullptr;
  HitList* l = nullptr;
  if (n >= 3 && ids[0] == 0) {
    // Record ranges after the leading 0; they are records already.
    l = new HitListGroup(ids + 1, n - 1);
    set_common(l, quality, weight, flag, field_index, query_index, 0);
    return l;
  }
  bool single = true_single && !is_filter;
  if (info_map == nullptr) {
    if (single)
      l = new HitListSingleNew(ids, n, offset);
    else
      l = new HitListSingle(ids, n, offset);
  } else {
    DastInfoMap::FieldLevel level = info_map->get_level();
    const DastInterval* runs = level == DastInfoMap::COARSER ? info_map->get_intervals() : nullptr;
    if (runs != nullptr && runs->get_array() != nullptr) {
      Large first_inst = field_ext != nullptr ? info_map->get_num_entries() : NO_RECORD;
      if (ids[0] >= first_inst)
        l = new HitListInstantOnlyInterval(ids, n, offset, field_ext);
      else if (ids[n - 1] >= first_inst)
        l = new HitListInstantInterval(ids, n, runs->get_array(), runs->numInts, offset,
                                       first_inst, field_ext);
      else {
        auto* r = new HitListInterval(ids, n, runs->get_array(), runs->numInts, offset);
        r->longestRun = runs->longest_run();
        l = r;
      }
    } else if (level == DastInfoMap::SIMILAR || level == DastInfoMap::FINER ||
               level == DastInfoMap::COARSER) {
      // A COARSER map without run list still maps entries to records.
      if (single)
        l = new HitListAbstractionSingle(ids, n, info_map, offset);
      else
        l = new HitListAbstraction(ids, n, info_map, offset);
    } else {
      ZodReporter::use_default()->ev_wprintf(
          "Unexpected list configuration for HitList::make_hit_iterator");
      return nullptr;
    }
  }
  set_common(l, quality, weight, flag, field_index, query_index, dup_id);
  return l;
}

HitList* HitList::make_context_list(const DastInfoList* list) {
  if (list == nullptr || list->get_type() == DastInfoList::NOT_USED)
    return nullptr;
  int n = std::max(list->get_length(), 0);
  const Large* ids = n > 0 ? list->infoList : nullptr;
  if (ids == nullptr)
    n = 0;
  HitList* l = nullptr;
  switch (list->get_type()) {
  case DastInfoList::SINGLE:
    l = new ContextListSingle(ids, n);
    break;
  case DastInfoList::FROM_TO:
    l = new ContextListGroup(ids, n);
    break;
  default: {
    // Runs named by index into the shared borders become pairs of our own.
    ContextListGroup* g = new ContextListGroup(nullptr, 0);
    if (n > 0 && list->refList != nullptr) {
      Large* pairs = static_cast<Large*>(g->memAt.alloc((size_t)n * 2 * sizeof(Large)));
      for (int k = 0; k < n; ++k) {
        pairs[2 * k] = list->refList[ids[k]];
        pairs[2 * k + 1] = list->refList[ids[k] + 1];
      }
      g->fromTo = pairs;
      g->maxIndex = 2 * n;
      g->curIndex = 1;
      g->nextRecord = HitList::NO_RECORD;
      g->nextEnd = HitList::NO_RECORD;
      g->set_view(0, HitList::NO_RECORD);
    }
    l = g;
    break;
  }
  }
  return l;
}

// ---------------------------------------------------------- HitListSingle

HitListSingle::HitListSingle(const Large* ids, int n, Large offset)
    : indexList(ids), offsetVal(offset) {
  maxIndex = n;
  sortBias = 0;
  seek(0, 0);
}

bool HitListSingle::seek(int from, uint64_t min_record) {
  uint64_t end = view_end(this);
  for (int i = from; i < maxIndex; ++i) {
    uint64_t rec = (uint64_t)offsetVal + indexList[i];
    if (rec < min_record)
      continue;  // repeats, overlaps and records before the context
    if (rec >= end)
      break;
    // A sweep steps hundreds of lists in turn, too many streams for the
    // hardware to follow: the line a list reads next is fetched now.
    if (i + kIdsAhead < maxIndex) zod_prefetch(indexList + i + kIdsAhead);
    return wait_at(this, i, rec, rec + 1);
  }
  return exhaust_at(this, maxIndex);
}

int HitListSingle::set_view(Large first, Large end) {
  maxRecord = end;
  curIndex = 0;
  return skip_to(first);
}

namespace {

#if defined(__x86_64__)
const bool kWide = zod_cpu_vbmi2();

// The first of ids[lo, hi) (at most sixteen) not below `bound`, or hi: one
// compare of sixteen lanes instead of a walk that mispredicts its end.
ZOD_TARGET_VBMI2 int first_not_below(const Large* ids, int lo, int hi, Large bound) {
  const __mmask16 in = __mmask16((1u << (hi - lo)) - 1);
  const __m512i v = _mm512_maskz_loadu_epi32(in, ids + lo);
  const __mmask16 below = _mm512_mask_cmplt_epu32_mask(in, v, _mm512_set1_epi32(int(bound)));
  const unsigned not_below = unsigned(~below) & in;
  return not_below != 0 ? lo + __builtin_ctz(not_below) : hi;
}

const bool kAvx2 = zod_cpu_avx2();

// The same with two compares of eight lanes. The lanes past `hi` are masked
// off and not read.
ZOD_TARGET_AVX2 int first_not_below_avx2(const Large* ids, int lo, int hi, Large bound) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  // Unsigned order as signed order, by the top bit flipped.
  const __m256i flip = _mm256_set1_epi32(int(0x80000000u));
  const __m256i limit = _mm256_xor_si256(_mm256_set1_epi32(int(bound)), flip);
  for (int at = lo; at < hi; at += 8) {
    const __m256i in = _mm256_cmpgt_epi32(_mm256_set1_epi32(hi - at), lanes);
    const __m256i v = _mm256_xor_si256(_mm256_maskload_epi32(reinterpret_cast<const int*>(ids + at), in), flip);
    // Lanes not below the bound, inside the range.
    const __m256i not_below = _mm256_andnot_si256(_mm256_cmpgt_epi32(limit, v), in);
    const unsigned bits = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(not_below)));
    if (bits != 0)
      return at + __builtin_ctz(bits);
  }
  return hi;
}
#endif

}  // namespace

int HitListSingle::skip_to(Large first) {
  const uint64_t off = offsetVal;
  auto before = [&](int i) { return off + indexList[i] < first; };
#if defined(__x86_64__)
  static_assert(kWalkFirst <= 16, "one compare of sixteen lanes walks the first positions");
  if (kWide || kAvx2) {
    // No id lies below `first` when the offset reaches it.
    if (first <= off)
      return seek(curIndex, first) ? 1 : 0;
    const Large bound = Large(first - off);
    const int pos = gallop_with(curIndex, maxIndex, before, [&](int lo, int near) {
      if (lo >= near)
        return near;
      return kWide ? first_not_below(indexList, lo, near, bound) : first_not_below_avx2(indexList, lo, near, bound);
    });
    return seek(pos, first) ? 1 : 0;
  }
#endif
  return seek(gallop(curIndex, maxIndex, before), first) ? 1 : 0;
}

std::vector<HitListFirstNotBelow> hitlist_first_not_below_kernels() {
  std::vector<HitListFirstNotBelow> kernels{[](const Large* ids, int lo, int hi, Large bound) {
    return walk_of([&](int i) { return ids[i] < bound; })(lo, hi);
  }};
#if defined(__x86_64__)
  if (kAvx2)
    kernels.push_back(first_not_below_avx2);
  if (kWide)
    kernels.push_back(first_not_below);
#endif
  return kernels;
}

void HitListSingle::cut_to_view() {
  const uint64_t off = offsetVal, end = view_end(this);
  maxIndex = gallop(curIndex, maxIndex, [&](int i) { return off + indexList[i] < end; });
}

int HitListSingle::promote(Mask* flags) {
  return range_promote(this, flags, [this] { seek(curIndex + 1, nextRecord); });
}

int HitListSingle::promote(Mask* flags, Large* context_start) {
  return range_promote(this, flags,
                       [&] { seek(curIndex + 1, std::max(nextRecord, *context_start)); });
}

HitListSingleNew::HitListSingleNew(const Large* ids, int n, Large offset)
    : HitListSingle(ids, n, offset) {
  sortBias = 1;
}

int HitListSingleNew::promote(Mask* flags) {
  if (nextRecord == NO_RECORD)
    return 0;
  int w = point_answer(this, flags);
  seek(curIndex + 1, (uint64_t)nextRecord + 1);
  return w;
}

int HitListSingleNew::promote(Mask* flags, Large* context_start) {
  if (nextRecord == NO_RECORD)
    return 0;
  int w = point_answer(this, flags);
  seek(curIndex + 1, std::max<uint64_t>((uint64_t)nextRecord + 1, *context_start));
  return w;
}

// -------------------------------------------------------- HitListInterval

HitListInterval::HitListInterval(const Large* ids, int n, const Large* from_to, Large num_borders,
                                 Large offset)
    : indexList(ids), fromTo(from_to), numBorders(num_borders), offsetVal(offset) {
  maxIndex = n;
  sortBias = 3;
  seek(0, 0);
}

bool HitListInterval::instant_range(Large entry, uint64_t* from, uint64_t* to) const {
  if (fieldExt == nullptr)
    return false;
  Large f = fieldExt->get_start_record_id(entry);
  Large t = fieldExt->get_end_record_id(entry);
  if (f == NO_RECORD || t == NO_RECORD || t < f)
    return false;
  *from = f;
  *to = t;
  return true;
}

bool HitListInterval::seek(int pos, uint64_t min) {
  uint64_t end = view_end(this);
  for (int i = pos; i < maxIndex; ++i) {
    uint64_t f, t;
    if (!entry_range(indexList[i], &f, &t))
      continue;
    f = std::max<uint64_t>(f + offsetVal, min);
    t = std::min<uint64_t>(t + offsetVal, end);
    if (f >= end)
      break;
    if (f >= t)
      continue;  // a repeated entry, an empty run, or one before the view
    // The next run's borders are read at this hit's end, after the sweep
    // has visited the other lists: fetch them now.
    if (i + 1 < maxIndex && fromTo != nullptr && (uint64_t)indexList[i + 1] + 1 < numBorders)
      zod_prefetch(fromTo + indexList[i + 1]);
    return wait_at(this, i, f, t);
  }
  return exhaust_at(this, maxIndex);
}

int HitListInterval::set_view(Large first, Large end) {
  maxRecord = end;
  curIndex = 0;
  return skip_to(first);
}

int HitListInterval::skip_to(Large first) {
  // The first entry from the current one whose run ends after `first`;
  // unplaceable entries sort last.
  auto before = [&](int i) {
    uint64_t f, t;
    return entry_range(indexList[i], &f, &t) && t + offsetVal <= first;
  };
  const int pos = entriesAscend ? guessed_gallop(curIndex, maxIndex, nextRecord, first, view_end(this), before)
                                : gallop(curIndex, maxIndex, before);
  return seek(pos, first) ? 1 : 0;
}

void HitListInterval::cut_to_view() {
  if (!can_skip())
    return;
  const uint64_t end = view_end(this);
  maxIndex = gallop(curIndex, maxIndex, [&](int i) {
    uint64_t f, t;
    return entry_range(indexList[i], &f, &t) && f + offsetVal < end;
  });
}

int HitListInterval::promote(Mask* flags) {
  return range_promote(this, flags, [this] { seek(curIndex + 1, nextRecord); });
}

HitListInstantInterval::HitListInstantInterval(const Large* ids, int n, const Large* from_to,
                                               Large num_borders, Large offset,
                                               Large first_inst_id,
                                               const DastInstantFieldExt* ext)
    : HitListInterval(ids, 0, from_to, num_borders, offset) {
  firstInstId = first_inst_id;
  fieldExt = ext;
  maxIndex = n;
  seek(0, 0);
}

HitListInstantOnlyInterval::HitListInstantOnlyInterval(const Large* ids, int n, Large offset,
                                                       const DastInstantFieldExt* ext)
    : HitListInterval(ids, 0, nullptr, 0, offset) {
  firstInstId = 0;
  fieldExt = ext;
  maxIndex = n;
  seek(0, 0);
}

// ----------------------------------------------------- HitListAbstraction

HitListAbstraction::HitListAbstraction(const Large* ids, int n, const DastInfoMap* map,
                                       Large offset)
    : abstrMap(map), indexList(ids), offsetVal(offset) {
  maxIndex = n;
  sortBias = 0;
  if (n > 0)
    fetch(0);
  seek(0);
}

int HitListAbstraction::fetch(int pos) {
  memAt.release();
  abstrList = nullptr;
  numAbstr = 0;
  curAbstr = 0;
  curIndex = pos;
  DastInfoList one(1, indexList + pos, false);
  const DastInfoList* recs = abstrMap->entry2abstraction(&one, &memAt);
  if (recs == nullptr)
    return 0;
  const Large* arr = nullptr;
  VInt k = recs->get_single(&arr, &memAt);
  if (k <= 0 || arr == nullptr || k > INT32_MAX)
    return 0;
  abstrList = arr;
  numAbstr = (int)k;
  return numAbstr;
}

bool HitListAbstraction::seek(uint64_t min) {
  uint64_t end = view_end(this);
  while (curIndex < maxIndex) {
    for (; curAbstr < numAbstr; ++curAbstr) {
      uint64_t rec = (uint64_t)offsetVal + abstrList[curAbstr];
      if (rec < min)
        continue;
      if (rec >= end) {
        return exhaust_at(this, maxIndex);
      }
      nextRecord = (Large)rec;
      nextEnd = (Large)(rec + 1);
      lastAbstr = nextRecord;
      return true;
    }
    if (curIndex + 1 >= maxIndex)
      break;
    fetch(curIndex + 1);
  }
  return exhaust_at(this, maxIndex);
}

int HitListAbstraction::set_view(Large first, Large end) {
  maxRecord = end;
  lastAbstr = NO_RECORD;
  // The last entry whose first record is not above `first`; entries without
  // records sort last, which only starts the walk earlier.
  int lo = 0, hi = maxIndex;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    uint64_t first_rec = fetch(mid) > 0 ? (uint64_t)offsetVal + abstrList[0] : UINT64_MAX;
    if (first_rec <= first)
      lo = mid + 1;
    else
      hi = mid;
  }
  int start = lo > 0 ? lo - 1 : 0;
  if (start >= maxIndex) {
    exhaust_at(this, maxIndex);
    return 0;
  }
  fetch(start);
  uint64_t off = offsetVal;
  const Large* p = std::lower_bound(abstrList, abstrList + numAbstr, (uint64_t)first,
                                    [off](Large r, uint64_t f) { return off + r < f; });
  curAbstr = (int)(p - abstrList);
  return seek(first) ? 1 : 0;
}

int HitListAbstraction::promote(Mask* flags) {
  return range_promote(this, flags, [this] {
    ++curAbstr;
    seek(nextRecord);
  });
}

HitListAbstractionSingle::HitListAbstractionSingle(const Large* ids, int n,
                                                   const DastInfoMap* map, Large offset)
    : HitListAbstraction(ids, n, map, offset) {
  sortBias = 1;
}

int HitListAbstractionSingle::promote(Mask* flags) {
  if (nextRecord == NO_RECORD)
    return 0;
  int w = point_answer(this, flags);
  ++curAbstr;
  seek((uint64_t)nextRecord + 1);
  return w;
}

// ----------------------------------------------------------- HitListGroup

HitListGroup::HitListGroup(const Large* borders, int n) : fromTo(borders) {
  maxIndex = borders != nullptr && n > 0 ? (n & ~1) : 0;
  sortBias = 0;
  seek(1, 0);
}

bool HitListGroup::seek(int index, uint64_t min) {
  uint64_t end = view_end(this);
  for (int i = index; i < maxIndex; i += 2) {
    uint64_t f = std::max<uint64_t>(fromTo[i - 1], min);
    uint64_t t = std::min<uint64_t>(fromTo[i], end);
    if (f >= end)
      break;
    if (f >= t)
      continue;
    return wait_at(this, i, f, t);
  }
  return exhaust_at(this, maxIndex + 1);
}

int HitListGroup::set_view(Large first, Large end) {
  maxRecord = end;
  int npairs = maxIndex / 2;
  // Pairs from the first one ending after `first` to the last one starting
  // before `end`, cut to the view, in the list's own memory.
  int lo = 0, hi = npairs;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (fromTo[2 * mid + 1] <= first)
      lo = mid + 1;
    else
      hi = mid;
  }
  int last = lo;
  while (last < npairs && fromTo[2 * last] < end)
    ++last;
  int keep = last - lo;
  Large* copy = nullptr;
  if (keep > 0) {
    copy = static_cast<Large*>(memAt.alloc((size_t)keep * 2 * sizeof(Large)));
    std::copy(fromTo + 2 * lo, fromTo + 2 * last, copy);
    copy[0] = std::max(copy[0], first);
    copy[2 * keep - 1] = std::min(copy[2 * keep - 1], end);
  }
  fromTo = copy;
  maxIndex = 2 * keep;
  return seek(1, 0) ? 1 : 0;
}

int HitListGroup::promote(Mask*) {
  if (nextEnd != NO_RECORD) {
    nextRecord = nextEnd;
    nextEnd = NO_RECORD;
    return weightContrib;
  }
  if (nextRecord == NO_RECORD)
    return 0;
  seek(curIndex + 2, nextRecord);
  return -weightContrib;
}

// ---------------------------------------------------------- context lists

namespace {
void set_context(HitList* l, int n) {
  l->origQuality = 255;
  l->weightContrib = 1;
  l->sortWeight = 1;
  l->queryFlag = 0;
  l->queryIndex = -1;
  l->fieldIndex = -1;
  l->dupId = 0;
  l->maxIndex = n;
  l->sortBias = 2;
}

// A context list's promote: its base list's, and after an end the start of
// the next context range.
template <class Base, class List>
inline int context_promote(List* l, Mask* flags, Large* context_start) {
  int w = l->Base::promote(flags);
  if (w < 0)
    *context_start = l->get_context_start();
  return w;
}

// The next context start: the waiting hit's record, else the start of the
// range the list is inside (`run_start`, read only then).
template <class RunStart>
inline Large context_start_of(const HitList* l, RunStart run_start) {
  if (l->nextRecord == HitList::NO_RECORD)
    return HitList::SIDE_RECORD;
  return l->nextEnd != HitList::NO_RECORD ? l->nextRecord : run_start();
}
}  // namespace

ContextListSingle::ContextListSingle(const Large* ids, int n) : HitListSingle(ids, n, 0) {
  set_context(this, n);
}

int ContextListSingle::promote(Mask* flags, Large* context_start) {
  return context_promote<HitListSingle>(this, flags, context_start);
}

Large ContextListSingle::get_context_start() const {
  return context_start_of(this, [this] { return indexList[curIndex]; });
}

ContextListGroup::ContextListGroup(const Large* borders, int n) : HitListGroup(borders, n) {
  int k = maxIndex;
  set_context(this, n);
  maxIndex = k;
}

int ContextListGroup::promote(Mask* flags, Large* context_start) {
  return context_promote<HitListGroup>(this, flags, context_start);
}

Large ContextListGroup::get_context_start() const {
  return context_start_of(this, [this] { return fromTo[curIndex - 1]; });
}
