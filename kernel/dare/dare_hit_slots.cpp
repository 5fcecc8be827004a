// The interval store of the fixed-form evaluation: collection sweep, value
// buckets, merge of the part stores, hand-out and put-back of intervals.
#include "kernel/dare/dare_hit_slots.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <tuple>
#include <typeinfo>
#include <utility>
#include <vector>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "kernel/dare/dare_logic_eval.h"
#include "kernel/zod/zod_bit.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_radix.h"
#include "kernel/zod/zod_task_pool.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_two_step_array.h"

namespace {

// A wider value range is refused rather than given a table of block
// pointers that size; the evaluation's range (total weight x 255) is far
// below it.
constexpr int64_t MAX_TABLE_SPAN = int64_t(1) << 28;
constexpr int MAX_DENSE_FIELDS = 64;

// Largest value on top of the min-heap.
int cmp_value_desc(int64_t a, int64_t b) { return a > b ? -1 : (a < b ? 1 : 0); }

// One emitted interval: the working values with their range go into the
// store. Its copy there, null out of memory.
HitSlots* emit(HitSlots* work, Large from, Large to, int value, HitSlotsHeap::IntersectedHeap* dest) {
  work->from = from;
  work->to = to;
  // The sweep has made `dest` ready: the copy goes straight into its bucket.
  HitSlots* copy = dest->copy_slot(work, dest->memContainer);
  if (copy == nullptr)
    return static_cast<HitSlots*>(ZOD_ERROR("copy_slot(work, memContainer)", -1, (void*)nullptr));
  return dest->add_chain(copy, copy, 1, value) < 0 ? nullptr : copy;
}

}  // namespace

int dare_hitlist_cmp(HitList* a, HitList* b) { return HitList::cmp(a, b); }

namespace {

// The ids of one word's set bits from `at`, bit by bit, into `out`; their
// number. The wide forms below take it where `out` has no room for their
// overshoot.
inline size_t word_ids(uint64_t b, Large at, Large* out) {
  size_t m = 0;
  for (; b != 0; b &= b - 1)
    out[m++] = at + Large(__builtin_ctzll(b));
  return m;
}

// One word's ids from `at` into out[m, room), four a step, whatever the
// word holds: a loop per bit would mispredict its end at nearly every word.
// A step writes up to three past the word's ids, so where `out` has no room
// for that the word goes bit by bit. kInstruction: the builtin counts, in a
// caller built for its instruction.
template <bool kInstruction>
inline size_t word_ids_by_four(uint64_t b, Large at, Large* out, size_t m, size_t room) {
  const size_t count = size_t(kInstruction ? __builtin_popcountll(b) : bit_count(b));
  if (m + count + 3 > room)
    return word_ids(b, at, out + m);
  for (size_t k = 0; k < count; k += 4) {
    out[m + k] = at + Large(__builtin_ctzll(b | (uint64_t(1) << 63)));
    b &= b - 1;
    out[m + k + 1] = at + Large(__builtin_ctzll(b | (uint64_t(1) << 63)));
    b &= b - 1;
    out[m + k + 2] = at + Large(__builtin_ctzll(b | (uint64_t(1) << 63)));
    b &= b - 1;
    out[m + k + 3] = at + Large(__builtin_ctzll(b | (uint64_t(1) << 63)));
    b &= b - 1;
  }
  return count;
}

template <bool kInstruction>
inline size_t ids_of_bits(const uint64_t* words, size_t n, Large base, Large* out, size_t room) {
  size_t m = 0;
  for (size_t w = 0; w < n; ++w)
    m += word_ids_by_four<kInstruction>(words[w], Large(base + w * 64), out, m, room);
  return m;
}

// Sparse bits: most words are 0, and a test of each would mispredict at
// nearly every one where a few in ten hold an id (a date's run ids over a
// field's runs do). `nonzero(w)` marks which of words[w, w + 8) are not 0;
// `word(k, m)` writes word k's ids at out[m] and answers their number.
template <class NonZero, class Word>
inline size_t ids_of_sparse_words(const uint64_t* words, size_t n, NonZero nonzero, Word word) {
  size_t m = 0, w = 0;
  for (; w + 8 <= n; w += 8)
    for (unsigned set = nonzero(w); set != 0; set &= set - 1)
      m += word(w + size_t(__builtin_ctz(set)), m);
  for (; w < n; ++w)
    if (words[w] != 0)
      m += word(w, m);
  return m;
}

template <bool kInstruction>
inline size_t ids_of_sparse_bits(const uint64_t* words, size_t n, Large base, Large* out, size_t room) {
  auto nonzero = [words](size_t w) {
    unsigned set = 0;
    for (int k = 0; k < 8; ++k)
      set |= unsigned(words[w + size_t(k)] != 0) << k;
    return set;
  };
  return ids_of_sparse_words(words, n, nonzero, [&](size_t k, size_t m) {
    return word_ids_by_four<kInstruction>(words[k], Large(base + k * 64), out, m, room);
  });
}

template <bool kInstruction>
inline size_t count_bits(const uint64_t* words, size_t n) {
  size_t count = 0;
  for (size_t w = 0; w < n; ++w)
    count += size_t(kInstruction ? __builtin_popcountll(words[w]) : bit_count(words[w]));
  return count;
}

ZOD_TARGET_POPCNT size_t ids_of_bits_popcnt(const uint64_t* words, size_t n, Large base, Large* out, size_t room) {
  return ids_of_bits<true>(words, n, base, out, room);
}

ZOD_TARGET_POPCNT size_t ids_of_sparse_bits_popcnt(const uint64_t* words, size_t n, Large base, Large* out,
                                                   size_t room) {
  return ids_of_sparse_bits<true>(words, n, base, out, room);
}

ZOD_TARGET_POPCNT size_t count_bits_popcnt(const uint64_t* words, size_t n) { return count_bits<true>(words, n); }

#if defined(__x86_64__)
// Quarter Q of a word's compressed positions as sixteen ids from `at`. The
// zero-masked forms: GCC's unmasked ones read an undefined source.
template <int Q>
ZOD_TARGET_VBMI2 inline void put_quarter(Large* out, __m512i positions, __m512i at) {
  const __m128i bytes = _mm512_maskz_extracti32x4_epi32(0xF, positions, Q);
  _mm512_storeu_si512(out + 16 * Q, _mm512_add_epi32(_mm512_maskz_cvtepu8_epi32(0xFFFF, bytes), at));
}

// A word's set bits compressed to their positions (bytes), widened to ids
// sixteen at a time: a few instructions a word instead of a dozen for the
// ten ids of a date's dense word. A word writes up to fifteen past its ids;
// where `out` has no room for that, it goes bit by bit.
ZOD_TARGET_VBMI2 inline size_t word_ids_compressed(uint64_t b, Large at, Large* out, size_t m, size_t room,
                                                   __m512i positions) {
  const size_t count = size_t(__builtin_popcountll(b));
  if (m + ((count + 15) & ~size_t(15)) > room)
    return word_ids(b, at, out + m);
  const __m512i set = _mm512_maskz_compress_epi8(b, positions);
  const __m512i from = _mm512_set1_epi32(int(at));
  put_quarter<0>(out + m, set, from);
  if (count > 16)
    put_quarter<1>(out + m, set, from);
  if (count > 32)
    put_quarter<2>(out + m, set, from);
  if (count > 48)
    put_quarter<3>(out + m, set, from);
  return count;
}

alignas(64) constexpr uint8_t kBytePositions[64] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
    22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
    44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};

ZOD_TARGET_VBMI2 size_t ids_of_bits_vbmi2(const uint64_t* words, size_t n, Large base, Large* out, size_t room) {
  const __m512i positions = _mm512_load_si512(kBytePositions);
  size_t m = 0;
  for (size_t w = 0; w < n; ++w)
    if (words[w] != 0)
      m += word_ids_compressed(words[w], Large(base + w * 64), out, m, room, positions);
  return m;
}

ZOD_TARGET_VBMI2 size_t ids_of_sparse_bits_vbmi2(const uint64_t* words, size_t n, Large base, Large* out,
                                                 size_t room) {
  // As ids_of_sparse_words (a lambda would not take this target).
  const __m512i positions = _mm512_load_si512(kBytePositions);
  size_t m = 0, w = 0;
  for (; w + 8 <= n; w += 8) {
    const __m512i v = _mm512_loadu_si512(words + w);
    for (unsigned set = _mm512_test_epi64_mask(v, v); set != 0; set &= set - 1) {
      const size_t k = w + size_t(__builtin_ctz(set));
      m += word_ids_compressed(words[k], Large(base + k * 64), out, m, room, positions);
    }
  }
  for (; w < n; ++w)
    if (words[w] != 0)
      m += word_ids_compressed(words[w], Large(base + w * 64), out, m, room, positions);
  return m;
}

// The positions of each byte's set bits, lowest first, a byte each.
constexpr uint64_t byte_positions(unsigned byte) {
  uint64_t packed = 0;
  for (unsigned b = 0, k = 0; b < 8; ++b)
    if (byte >> b & 1)
      packed |= uint64_t(b) << (8 * k++);
  return packed;
}

struct BytePositions {
  uint64_t of[256];
  constexpr BytePositions() : of() {
    for (unsigned byte = 0; byte < 256; ++byte)
      of[byte] = byte_positions(byte);
  }
};

// Without AVX-512: a word goes byte by byte, each byte's positions from a
// table widened to eight ids at once, so the word takes eight steps of a few
// instructions, none of which branches on its count: two thirds of the
// popcount form's time where words hold ten ids (a date's do), a third
// where they hold twenty-five, but more where they hold a few. A step
// writes eight ids, so a word writes up to eight past its own; the last
// words, where `out` has no room for that, go bit by bit.
ZOD_TARGET_AVX2 size_t ids_of_bits_avx2(const uint64_t* words, size_t n, Large base, Large* out, size_t room) {
  static constexpr BytePositions kTable;
  const __m256i eight = _mm256_set1_epi32(8);
  size_t m = 0;
  for (size_t w = 0; w < n; ++w) {
    uint64_t b = words[w];
    if (b == 0)
      continue;
    const size_t count = size_t(__builtin_popcountll(b));
    const Large at = Large(base + w * 64);
    if (m + count + 8 > room) {
      m += word_ids(b, at, out + m);
      continue;
    }
    __m256i from = _mm256_set1_epi32(int(at));
    for (int k = 0; k < 8; ++k, b >>= 8, from = _mm256_add_epi32(from, eight)) {
      const unsigned byte = unsigned(b & 0xFF);
      const __m128i positions = _mm_cvtsi64_si128(int64_t(kTable.of[byte]));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + m),
                          _mm256_add_epi32(_mm256_cvtepu8_epi32(positions), from));
      m += size_t(__builtin_popcount(byte));
    }
  }
  return m;
}
#endif

// A date's hit lists write some hundred thousand ids from bits, each word
// counted before its ids: one instruction instead of a dozen.
const bool kPopcount = zod_cpu_popcount();
const bool kAvx2 = zod_cpu_avx2();
const bool kVbmi2 = zod_cpu_vbmi2();

}  // namespace

size_t dare_ids_of_bits(const uint64_t* words, size_t n, Large base, Large* out, size_t room) {
  // Callers give about as much room as the bits hold ids: below one and a
  // half a word, zero words are skipped eight at a time (a test of each
  // word mispredicts there); above, most words hold some.
  const bool sparse = 2 * room < 3 * n;
#if defined(__x86_64__)
  if (kVbmi2)
    return sparse ? ids_of_sparse_bits_vbmi2(words, n, base, out, room)
                  : ids_of_bits_vbmi2(words, n, base, out, room);
  // The bytes pay from five ids a word on.
  if (kAvx2 && room > 5 * n)
    return ids_of_bits_avx2(words, n, base, out, room);
#endif
  if (sparse)
    return kPopcount ? ids_of_sparse_bits_popcnt(words, n, base, out, room)
                     : ids_of_sparse_bits<false>(words, n, base, out, room);
  return kPopcount ? ids_of_bits_popcnt(words, n, base, out, room) : ids_of_bits<false>(words, n, base, out, room);
}

std::vector<DareIdsOfBits> dare_ids_of_bits_kernels() {
  std::vector<DareIdsOfBits> kernels{ids_of_bits<false>, ids_of_sparse_bits<false>};
  if (kPopcount) {
    kernels.push_back(ids_of_bits_popcnt);
    kernels.push_back(ids_of_sparse_bits_popcnt);
  }
#if defined(__x86_64__)
  if (kAvx2)
    kernels.push_back(ids_of_bits_avx2);
  if (kVbmi2) {
    kernels.push_back(ids_of_bits_vbmi2);
    kernels.push_back(ids_of_sparse_bits_vbmi2);
  }
#endif
  return kernels;
}

size_t dare_count_bits(const uint64_t* words, size_t n) {
  return kPopcount ? count_bits_popcnt(words, n) : count_bits<false>(words, n);
}

namespace {

// `ids` ascending through a bitmap over their range [base, hi], when none
// repeats; false, `ids` untouched, when one does.
bool sort_by_bits(std::vector<Large>* ids, Large base, Large hi) {
  std::vector<uint64_t> bits(size_t(hi - base) / 64 + 1, 0);
  uint64_t repeated = 0;
  for (Large id : *ids) {
    uint64_t& w = bits[(id - base) >> 6];
    const uint64_t m = uint64_t(1) << ((id - base) & 63);
    repeated |= w & m;
    w |= m;
  }
  if (repeated != 0)
    return false;
  dare_ids_of_bits(bits.data(), bits.size(), base, ids->data(), ids->size());
  return true;
}

// The smallest and the largest of n ids (n at least 1).
inline void id_range(const Large* ids, size_t n, Large* lo, Large* hi) {
  Large l = ids[0], h = ids[0];
  for (size_t i = 1; i < n; ++i) {
    l = std::min(l, ids[i]);
    h = std::max(h, ids[i]);
  }
  *lo = l;
  *hi = h;
}

#if defined(__x86_64__)
// Sixteen lanes a step: the baseline instruction set has no unsigned
// 32-bit minimum, and the scalar loop costs a sort of thousands of ids a
// pass of its own.
ZOD_TARGET_VBMI2 void id_range_wide(const Large* ids, size_t n, Large* lo, Large* hi) {
  id_range(ids, n % 16 == 0 ? 1 : n % 16, lo, hi);
  // The zero-masked forms, and the lanes reduced by hand: GCC's plain ones
  // read an undefined source.
  const __mmask16 all = 0xFFFF;
  __m512i l = _mm512_set1_epi32(int(*lo)), h = _mm512_set1_epi32(int(*hi));
  for (size_t i = n % 16; i < n; i += 16) {
    const __m512i x = _mm512_loadu_si512(ids + i);
    l = _mm512_maskz_min_epu32(all, l, x);
    h = _mm512_maskz_max_epu32(all, h, x);
  }
  alignas(64) Large lanes[2][16];
  _mm512_store_si512(lanes[0], l);
  _mm512_store_si512(lanes[1], h);
  Large unused = 0;
  id_range(lanes[0], 16, lo, &unused);
  id_range(lanes[1], 16, &unused, hi);
}
#endif

}  // namespace

void dare_sort_ids(std::vector<Large>* ids) {
  // Only a few dozen ids take std::sort: in the search its compares, hard
  // to predict, cost a part's group of names (100-250 ids from up to thirty
  // pieces) 16-20 ns an id, the radix sort's passes some 4.
  if (ids->size() < 64) {
    std::sort(ids->begin(), ids->end());
    return;
  }
  // Where the ids are dense in their range (a date's thousands of records
  // spread over a base), a bit set for each and the bits read back cost
  // less than the radix sort's passes of scattered writes. A repeated id
  // needs the sort.
  Large lo = 0, hi = 0;
#if defined(__x86_64__)
  if (kVbmi2)
    id_range_wide(ids->data(), ids->size(), &lo, &hi);
  else
#endif
    id_range(ids->data(), ids->size(), &lo, &hi);
  const Large base = lo & ~Large(63);
  if (size_t(hi - base) / 64 <= ids->size() / 2 && sort_by_bits(ids, base, hi))
    return;
  zod_radix_sort(ids, [](Large id) { return id; }, lo, hi);
}

void dare_sort_pieces(std::vector<Large>* ids, size_t pieces) {
  // Several pieces go through the sort: merging even two or four ascending
  // ones, pairwise without a branch per id, took longer in the search than
  // the sort's passes.
  if (pieces <= 1 && std::is_sorted(ids->begin(), ids->end()))
    return;
  dare_sort_ids(ids);
}

void dare_distinct_ids(std::vector<Large>* ids, Large universe) {
  // The bitmap spans only the ids' own range below the universe.
  Large lo = universe, hi = 0;
  for (Large id : *ids)
    if (id < universe) {
      lo = std::min(lo, id);
      hi = std::max(hi, id);
    }
  if (lo > hi) {
    ids->clear();
    return;
  }
  const Large base = lo & ~Large(63);
  const Large span = hi - base + 1;
  if (span / 64 <= 8 * ids->size()) {
    std::vector<uint64_t> bits(size_t(span) / 64 + 1);
    for (Large id : *ids)
      if (id < universe)
        bits[(id - base) >> 6] |= uint64_t(1) << (id & 63);
    // The distinct ids are at most all of them: written over them in place.
    ids->resize(dare_ids_of_bits(bits.data(), bits.size(), base, ids->data(), ids->size()));
    return;
  }
  // Few ids over a wide range (a group of a few dozen dates over a million
  // runs): the radix sort's passes.
  dare_sort_ids(ids);
  ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
  ids->erase(std::lower_bound(ids->begin(), ids->end(), universe), ids->end());
}

namespace {

// The store a thread's sweep filled last, and in which collection.
struct SweptStore {
  uint64_t collection = 0;
  int store = -1;
};
thread_local SweptStore t_swept;
std::atomic<uint64_t> g_collections{0};

// Puts the lists in the order of `HitList::cmp_fixed`, the long tail of a
// tie, and numbers them so, so the sweep compares two numbers instead. The
// keys are read once: the lists lie all over memory.
void rank_lists(HitList** lists, Large n) {
  std::vector<HitList::FixedKey> keys(n);
  for (Large i = 0; i < n; ++i)
    keys[i] = HitList::fixed_key(lists[i]);
  std::sort(keys.begin(), keys.end(), std::greater<>());
  for (Large i = 0; i < n; ++i) {
    // The last field of a key is its list.
    lists[i] = reinterpret_cast<HitList*>(std::get<std::tuple_size_v<HitList::FixedKey> - 1>(keys[i]));
    lists[i]->sweepRank = int(i);
  }
}

// Whether a range list is inside a hit (its next event an end).
int is_inside(const HitList* h) {
  return h->nextEnd == HitList::NO_RECORD && h->nextRecord != HitList::NO_RECORD;
}

// A min-heap of lists in the order of `before`, each list's key kept in the
// heap beside its number: a sift reads one small array instead of the
// lists, which lie all over memory. Ids are 32 bits wide, so record, end
// and rank fit one 128-bit key.
class SweepHeap {
public:
  using Key = unsigned __int128;

  // Empty until a first `assign`.
  SweepHeap() = default;
  // The heap of `lists`, in the storage it has: entering and leaving long
  // runs, a sweep changes its heaps some hundred times a search.
  void assign(HitList* const* lists, Large n) {
    lists_ = lists;
    keys_.resize(n);
    for (Large i = 0; i < n; ++i)
      keys_[i] = key_of(lists[i], i);
    for (Large i = n / 2; i-- > 0;)
      sink(i, keys_[i]);
    top_ = n > 0 ? keys_[0] : NONE;
  }
  bool empty() const { return keys_.empty(); }
  // The top list's key; above every list's key when the heap is empty.
  Key top_key() const { return top_; }
  // The top list's next record, from its key (NO_RECORD when empty, which
  // no record waits before).
  Large top_record() const { return Large(top_ >> 96); }
  HitList* top() const { return lists_[uint32_t(top_)]; }
  // Calls `f` with every list whose next event lies at record `r`. A child's
  // record is never below its parent's, so only nodes up to `r` can lead to
  // one at `r`: a settle visits the few lists at its record, not the heap.
  template <class F>
  void for_each_at(Large r, F f) const {
    const size_t n = keys_.size();
    if (n == 0 || top_record() > r)
      return;
    size_t stack[64];  // above a heap's depth plus one
    size_t depth = 0;
    stack[depth++] = 0;
    while (depth > 0) {
      const size_t i = stack[--depth];
      const Large at = Large(keys_[i] >> 96);
      if (at > r)
        continue;
      if (at == r)
        f(lists_[uint32_t(keys_[i])]);
      for (size_t c = 2 * i + 1; c <= 2 * i + 2 && c < n; ++c)
        stack[depth++] = c;
    }
  }
  // The top list moved on: its new key goes down to its place.
  void top_moved() { top_ = sink(0, key_of(top(), uint32_t(top_))); }

private:
  static constexpr Key NONE = ~Key(0);

  static Key key_of(const HitList* h, uint32_t i) {
    // A later end sorts first, so the end goes in complemented.
    uint64_t event = uint64_t(h->nextRecord) << 32 | uint32_t(~h->nextEnd);
    uint64_t tie = uint64_t(uint32_t(h->sweepRank)) << 32 | i;
    return Key(event) << 64 | tie;
  }
  // Puts `x` at node i and lets it go down to its place; the key node i
  // then holds (x, or the child that rose).
  Key sink(size_t i, Key x) {
    const size_t n = keys_.size();
    Key* k = keys_.data();
    Key at_i = x;
    for (size_t child = 2 * i + 1, first = i; child < n; child = 2 * i + 1) {
      if (child + 1 < n && k[child + 1] < k[child])
        ++child;
      if (!(k[child] < x))
        break;
      if (i == first)
        at_i = k[child];
      k[i] = k[child];
      i = child;
    }
    k[i] = x;
    return at_i;
  }

  HitList* const* lists_ = nullptr;
  std::vector<Key> keys_;
  // keys_[0], kept beside the heap: a sweep compares the tops of its heaps
  // at every event.
  Key top_ = NONE;
};

// Leaving lists out of the essential heap: the records a sweep must visit
// are the hits of the essential lists, so a choice is better the fewer
// events those lists have left. Every choice keeps the bound of the left-out
// lists (each field at the best weight of its left-out lists, the others at
// their base) below the threshold, so a record without an essential hit
// cannot reach it.
// Inside the hits of some lists (`known`) the choice is made for the records
// of those hits: each known list's field stands at the best weight of the
// field's lists, and those lists stay essential.
class EssentialChoice {
public:
  EssentialChoice(HitList* const* lists, Large n, const DareLogicEval* logic, int threshold,
                  std::vector<const HitList*> known = {})
      : lists_(lists), n_(n), logic_(logic), threshold_(threshold), known_(std::move(known)) {
    for (Large i = 0; i < n; ++i)
      ranks_ = std::max(ranks_, size_t(lists[i]->sweepRank) + 1);
  }

  // The lists that can be left out at all: the logic is monotone and every
  // list answers for one field with a leaf; only lists that can jump ahead
  // are left out. False: all lists are essential.
  bool collect() {
    if (!logic_->is_monotone())
      return false;
    for (Large i = 0; i < n_; ++i) {
      HitList* h = lists_[i];
      if (h->queryFlag == 0 || (h->queryFlag & (h->queryFlag - 1)) != 0 || logic_->get_slot(h->fieldIndex) < 0)
        return false;
    }
    start_ = empty_bound();
    std::vector<int> known_best(known_.size(), INT_MIN);
    skippable_.reserve(size_t(n_));
    for (Large i = 0; i < n_; ++i) {
      HitList* h = lists_[i];
      bool known = false;
      for (size_t k = 0; k < known_.size(); ++k) {
        if (h->queryFlag == known_[k]->queryFlag) {
          known_best[k] = std::max(known_best[k], h->weightContrib);
          known = true;
        }
      }
      if (!known && h->can_skip())
        skippable_.push_back(h);
    }
    for (size_t k = 0; k < known_.size(); ++k)
      set_leaf(&start_, known_[k], known_best[k]);
    return !skippable_.empty();
  }

  // By rank: whether the better of the two choices below leaves a list out.
  std::vector<char> best() const {
    std::vector<char> left_out = by_length();
    std::vector<char> levels = by_field_levels();
    if (essential_events(levels) < essential_events(left_out))
      left_out.swap(levels);
    return left_out;
  }

  // Lists one by one, most walked first, as long as the bound stays below.
  std::vector<char> by_length() const {
    // Sorted by counts read once: the lists lie all over memory. Ties keep
    // the skippable lists' order (by place: no stable sort's buffer).
    std::vector<std::pair<int64_t, size_t>> by_events;
    by_events.reserve(skippable_.size());
    for (size_t k = 0; k < skippable_.size(); ++k)
      by_events.emplace_back(events(skippable_[k]), k);
    std::sort(by_events.begin(), by_events.end(),
              [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
    int best[64];
    std::fill(best, best + 64, INT_MIN);
    std::vector<int> bound = start_;
    std::vector<int> trial;
    std::vector<char> left_out(ranks_, 0);
    for (const auto& [walked, k] : by_events) {
      HitList* h = skippable_[k];
      int d = __builtin_ctzll(h->queryFlag);
      if (h->weightContrib > best[d]) {
        trial = bound;
        set_leaf(&trial, h, h->weightContrib);
        if (logic_->get_total_value(trial.data()) >= threshold_)
          continue;
        bound.swap(trial);
        best[d] = h->weightContrib;
      }
      left_out[size_t(h->sweepRank)] = 1;
    }
    return left_out;
  }

  // Whole weight levels per field: a field's lists are left out from its
  // weakest up to a cut, and each step takes the cut, over all fields, that
  // leaves out the most events per unit of bound it adds. This finds that
  // a field of many short lists (dates a few typos away) is better left out
  // whole than one list at a time.
  std::vector<char> by_field_levels() const {
    // The lists in one array by field, each field's by weight, weakest first
    // (the skippable lists' order among equals), with what a cut writes to
    // the bound: one trial is a copy of the bound and one leaf's update.
    struct Ordered {
      int field;
      HitList* list;
      size_t place;  // in `skippable_`, which breaks ties (no stable sort's buffer)
    };
    std::vector<Ordered> order;
    order.reserve(skippable_.size());
    for (size_t k = 0; k < skippable_.size(); ++k)
      order.push_back({__builtin_ctzll(skippable_[k]->queryFlag), skippable_[k], k});
    std::sort(order.begin(), order.end(), [](const Ordered& a, const Ordered& b) {
      if (a.field != b.field)
        return a.field < b.field;
      if (a.list->weightContrib != b.list->weightContrib)
        return a.list->weightContrib < b.list->weightContrib;
      return a.place < b.place;
    });
    const size_t n = order.size();
    std::vector<int> leaf(n), value(n);  // as set_leaf sets them
    for (size_t k = 0; k < n; ++k) {
      const HitList* h = order[k].list;
      leaf[k] = logic_->leaf_slot(h->fieldIndex);
      value[k] = leaf_value(h, h->weightContrib);
    }
    struct Field {
      size_t begin, end;  // its lists in `order`
      size_t walked;      // walked[walked + k]: the events of its first k lists
      size_t cut;         // the first `cut` lists are left out
    };
    std::vector<Field> fields;
    fields.reserve(n);
    std::vector<int64_t> walked;
    walked.reserve(2 * n);
    for (size_t k = 0; k < n;) {
      Field f{k, k, walked.size(), 0};
      walked.push_back(0);
      for (; f.end < n && order[f.end].field == order[k].field; ++f.end)
        walked.push_back(walked.back() + events(order[f.end].list));
      fields.push_back(f);
      k = f.end;
    }
    std::vector<int> bound = start_;
    int total = logic_->get_total_value(bound.data());
    std::vector<int> trial;
    // Every cut taken keeps the bound below the threshold, so the search
    // may stop at any step: many fields of many levels stop it early.
    long trials_left = MAX_LEVEL_TRIALS;
    while (trials_left > 0) {
      Field* pick = nullptr;
      size_t pick_cut = 0;
      double pick_ratio = -1;
      for (Field& f : fields) {
        const size_t m = f.end - f.begin;
        for (size_t k = f.cut + 1; k <= m; ++k) {
          const size_t at = f.begin + k - 1;
          // Only whole levels: lists of equal weight leave together.
          if (k < m && order[at + 1].list->weightContrib == order[at].list->weightContrib)
            continue;
          trial = bound;
          logic_->update_leaf_slot(trial.data(), leaf[at], value[at]);
          --trials_left;
          const int t = logic_->get_total_value(trial.data());
          if (t >= threshold_)
            break;  // the bound only grows with the cut
          const double ratio = double(walked[f.walked + k] - walked[f.walked + f.cut]) / double(std::max(1, t - total));
          if (ratio > pick_ratio) {
            pick = &f;
            pick_cut = k;
            pick_ratio = ratio;
          }
        }
      }
      if (pick == nullptr)
        break;
      // The bound of the trial taken, made again.
      pick->cut = pick_cut;
      const size_t at = pick->begin + pick_cut - 1;
      logic_->update_leaf_slot(bound.data(), leaf[at], value[at]);
      total = logic_->get_total_value(bound.data());
    }
    std::vector<char> left_out(ranks_, 0);
    for (const Field& f : fields)
      for (size_t k = 0; k < f.cut; ++k)
        left_out[size_t(order[f.begin + k].list->sweepRank)] = 1;
    return left_out;
  }

  // Events the essential lists of a choice have left.
  int64_t essential_events(const std::vector<char>& left_out) const {
    int64_t sum = 0;
    for (Large i = 0; i < n_; ++i)
      if (!left_out[size_t(lists_[i]->sweepRank)])
        sum += events(lists_[i]);
    return sum;
  }

private:
  static constexpr long MAX_LEVEL_TRIALS = 20000;

  static int64_t events(const HitList* h) { return int64_t(h->maxIndex) - h->curIndex; }

  std::vector<int> empty_bound() const {
    std::vector<int> bound(size_t(logic_->get_values_size()));
    logic_->init_slots(bound.data());
    return bound;
  }
  // A set leaf lies one above its base at least.
  int leaf_value(const HitList* h, int weight) const {
    const int base = logic_->slotArray[logic_->get_slot(h->fieldIndex)].baseValue;
    return std::max(weight, base == INT_MAX ? base : base + 1);
  }
  void set_leaf(std::vector<int>* slots, const HitList* h, int weight) const {
    logic_->update_leaf(slots->data(), h->fieldIndex, leaf_value(h, weight));
  }

  HitList* const* lists_;
  Large n_;
  const DareLogicEval* logic_;
  int threshold_;
  std::vector<const HitList*> known_;
  size_t ranks_ = 0;        // above every list's rank
  std::vector<int> start_;  // the bound with no list left out
  std::vector<HitList*> skippable_;
};

// The lists of one field that weigh alike walk as one list over their
// merged ids, so a jump moves one list instead of thousands (a date field
// two typos away, a name of hundreds of similar names, has that many).
// This answers as the lists would: their hits are the same or disjoint
// (runs of one map, or single records), and a start (or a point event) sets
// the field's leaf to the common weight unless the field's bit is already
// set. Where several lists of a field start together, the first in rank
// order wins: a group agrees in everything the rank order compares before
// its last tie-breaks, so no other list ranks between its members, and the
// merged list, in the place of its first, wins where any of them would.
class AlikeLists {
public:
  // `lists`, in rank order, with every group of alike lists replaced by
  // its merged list. Alike lists neighbour in rank order (a list between two
  // of them would agree with them in all it ranks by, and weigh the same
  // where it wins).
  std::vector<HitList*> merge(HitList* const* lists, Large n) {
    std::vector<HitList*> out;
    out.reserve(size_t(n));
    std::vector<HitList*> group;
    Key key{};
    auto flush = [&] {
      if (!group.empty())
        out.push_back(group.size() > 1 ? merged(group) : group[0]);
      group.clear();
    };
    for (Large i = 0; i < n; ++i) {
      HitList* h = lists[i];
      if (kind_of(h) == NONE) {
        out.push_back(h);
        continue;
      }
      Key k = key_of(h);
      if (group.empty() || k != key) {
        flush();
        key = k;
      }
      group.push_back(h);
    }
    flush();
    return out;
  }

private:
  enum Kind { NONE, SINGLE, INTERVAL, POINT };
  using Key = std::tuple<int, HitList::FixedKey, Large, const Large*, Large>;

  static Kind kind_of(const HitList* h) {
    if (h->queryFlag == 0 || h->is_exhausted())
      return NONE;
    // Exactly these classes: the instant kinds walk otherwise.
    if (typeid(*h) == typeid(HitListSingle))
      return SINGLE;
    if (typeid(*h) == typeid(HitListSingleNew))
      return POINT;
    if (typeid(*h) == typeid(HitListInterval) && h->can_skip())
      return INTERVAL;
    return NONE;
  }
  // The fields of `HitList::cmp_fixed` but the last tie-breaks, and where
  // the list reads its hits.
  static Key key_of(const HitList* h) {
    Kind k = kind_of(h);
    const Large* runs = nullptr;
    Large borders = 0, offset = 0;
    if (k == INTERVAL) {
      const auto* l = static_cast<const HitListInterval*>(h);
      runs = l->fromTo;
      borders = l->numBorders;
      offset = l->offsetVal;
    } else {
      offset = static_cast<const HitListSingle*>(h)->offsetVal;
    }
    HitList::FixedKey fixed = HitList::fixed_key(h);
    std::get<9>(fixed) = 0;   // the unique id and
    std::get<10>(fixed) = 0;  // the list itself, the last tie-breaks
    return Key(int(k), fixed, offset, runs, borders);
  }

  // One list over the ids the group has left, placed where the first of
  // them waits; it takes the place of the group's first in rank order.
  HitList* merged(const std::vector<HitList*>& group) {
    auto ids = std::make_unique<std::vector<Large>>();
    Large start = HitList::NO_RECORD;
    for (HitList* h : group) {
      const Large* from = kind_of(h) == INTERVAL ? static_cast<HitListInterval*>(h)->indexList
                                                 : static_cast<HitListSingle*>(h)->indexList;
      ids->insert(ids->end(), from + h->curIndex, from + h->maxIndex);
      start = std::min(start, h->nextRecord);
    }
    const HitList* first = group.front();
    if (kind_of(first) == INTERVAL)
      dare_distinct_ids(ids.get(), static_cast<const HitListInterval*>(first)->numBorders);
    else
      dare_sort_ids(ids.get());
    HitList* m;
    if (kind_of(first) == INTERVAL) {
      const auto* l = static_cast<const HitListInterval*>(first);
      auto* runs = new HitListInterval(ids->data(), int(ids->size()), l->fromTo, l->numBorders, l->offsetVal);
      runs->entriesAscend = true;
      runs->longestRun = l->longestRun;
      m = runs;
    } else {
      // A point list skips an id repeated by two of the group, as the
      // second of them would give nothing once the first set the bit.
      const Large offset = static_cast<const HitListSingle*>(first)->offsetVal;
      m = kind_of(first) == POINT ? new HitListSingleNew(ids->data(), int(ids->size()), offset)
                                  : new HitListSingle(ids->data(), int(ids->size()), offset);
    }
    m->take_attributes_of(first);
    m->set_view(start, first->maxRecord);
    ids_.push_back(std::move(ids));
    lists_.emplace_back(m);
    return m;
  }

  // The lists walk the id arrays: arrays are freed after the lists.
  std::vector<std::unique_ptr<std::vector<Large>>> ids_;
  std::vector<std::unique_ptr<HitList>> lists_;
};

// Puts the essential lists first and answers their number: of the two
// choices above, the one whose essential lists have fewer events left. The
// lists must be ranked (rank_lists); both parts stay in rank order.
Large partition_essential(HitList** lists, Large n, const DareLogicEval* logic, int threshold) {
  EssentialChoice choice(lists, n, logic, threshold);
  if (!choice.collect())
    return n;
  std::vector<char> left_out = choice.best();
  return std::stable_partition(lists, lists + n, [&](const HitList* h) { return !left_out[size_t(h->sweepRank)]; }) -
         lists;
}

// Essential lists whose hits are long runs (a street of many thousand
// records, a city within it): inside such hits the sweep would walk every
// other list record by record, though few records there reach the threshold.
// Inside the hits of some of them the sweep is driven by the lists essential
// there (EssentialChoice with those lists known), a choice per set of lists
// the sweep stands inside, made when first needed.
class InnerChoices {
public:
  struct Choice {
    std::vector<HitList*> ess;  // the lists of the set among them
    std::vector<HitList*> other;
  };

  InnerChoices(const std::vector<HitList*>& essentials, const std::vector<HitList*>& others, Large num_ranks,
               const DareLogicEval* logic, int threshold)
      : logic_(logic), threshold_(threshold), of_rank_(size_t(num_ranks), -1) {
    all_ = essentials;
    all_.insert(all_.end(), others.begin(), others.end());
    // A switch of heaps reads every list: only runs long beside that count.
    const int64_t min_run = std::max<int64_t>(MIN_RUN, int64_t(all_.size()));
    std::vector<std::pair<int64_t, HitList*>> longest;
    longest.reserve(essentials.size());
    for (HitList* h : essentials) {
      int64_t covered = covered_records(h, min_run);
      int64_t runs = int64_t(h->maxIndex) - h->curIndex;
      if (covered > 0 && covered >= min_run * runs)
        longest.emplace_back(covered, h);
    }
    std::sort(longest.begin(), longest.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    if (longest.size() > MAX_LISTS)
      longest.resize(MAX_LISTS);
    for (const auto& [covered, h] : longest) {
      of_rank_[size_t(h->sweepRank)] = int(lists_.size());
      lists_.push_back(h);
    }
    choices_.resize(size_t(1) << lists_.size());
    made_.assign(choices_.size(), 0);
  }

  // The bit of `h` in a set, 0 for a list with short runs.
  unsigned bit_of(const HitList* h) const {
    int k = of_rank_[size_t(h->sweepRank)];
    return k < 0 ? 0 : 1u << k;
  }
  // The choice inside the hits of the lists of `set` (not empty), or null
  // when the lists outside cannot be chosen from.
  const Choice* of(unsigned set) {
    if (!made_[set]) {
      made_[set] = 1;
      std::vector<const HitList*> known;
      known.reserve(lists_.size());
      for (size_t k = 0; k < lists_.size(); ++k)
        if (set >> k & 1)
          known.push_back(lists_[k]);
      EssentialChoice choice(all_.data(), Large(all_.size()), logic_, threshold_, std::move(known));
      if (choice.collect()) {
        std::vector<char> left_out = choice.best();
        // The long-run lists stay essential in every choice: their starts
        // and ends are what changes the set.
        for (const HitList* h : lists_)
          left_out[size_t(h->sweepRank)] = 0;
        auto c = std::make_unique<Choice>();
        // Room for every list in each: a few pointers more, no pass to count.
        c->other.reserve(all_.size());
        c->ess.reserve(all_.size());
        for (HitList* x : all_)
          (left_out[size_t(x->sweepRank)] ? c->other : c->ess).push_back(x);
        choices_[set] = std::move(c);
      }
    }
    return choices_[set].get();
  }

private:
  static constexpr int64_t MIN_RUN = 64;
  static constexpr size_t MAX_LISTS = 8;

  // Records in the hits a range list has left; 0 for other kinds, and for
  // a list none of whose runs has `min_run` records, which cannot cover
  // that many a hit (a date's runs, of a record or two, over thousands of
  // hits: their walk reads a line each).
  static int64_t covered_records(const HitList* h, int64_t min_run) {
    if (typeid(*h) != typeid(HitListInterval) || !h->can_skip() || h->queryFlag == 0)
      return 0;
    const auto* l = static_cast<const HitListInterval*>(h);
    if (l->longestRun < min_run)
      return 0;
    int64_t sum = 0;
    for (int j = l->curIndex; j < l->maxIndex; ++j) {
      uint64_t f, t;
      if (l->entry_range(l->indexList[j], &f, &t) && t > f)
        sum += int64_t(t - f);
    }
    return sum;
  }

  const DareLogicEval* logic_;
  int threshold_;
  std::vector<HitList*> all_;
  std::vector<int> of_rank_;     // index in `lists_` by the list's rank, -1: none
  std::vector<HitList*> lists_;  // the long-run lists, longest first
  std::vector<std::unique_ptr<Choice>> choices_;  // by set, made on first use
  std::vector<char> made_;
};

}  // namespace

// ------------------------------------------------------- IntersectedHeap

HitSlotsHeap::IntersectedHeap::IntersectedHeap(int min_value, int max_value, int slot_size)
    : slotSize(slot_size), minValue(min_value), maxValue(max_value < min_value ? min_value : max_value) {}

HitSlotsHeap::IntersectedHeap::~IntersectedHeap() {
  delete memContainer;
  delete integerHeap;
  // The table and its blocks belong to tableAt.
}

int HitSlotsHeap::IntersectedHeap::init() {
  if (intervalList != nullptr)
    return 0;
  int64_t span = int64_t(maxValue) - int64_t(minValue);
  if (span >= MAX_TABLE_SPAN || slotSize < int(sizeof(HitSlots)))
    return ZOD_ERROR("IntersectedHeap::init: value range or slot size", -1, -1);
  try {
    if (memContainer == nullptr) {
      // A block must hold at least one interval and its link.
      int space = CONTAINER_BLOCK > slotSize + 16 ? CONTAINER_BLOCK : slotSize + 16;
      memContainer = new ZodContainer(space);
    }
    if (integerHeap == nullptr)
      integerHeap = new DynHeap<int64_t>(cmp_value_desc, 2);
    void* place = tableAt.alloc(sizeof(TwoStepArray<ListHead*>));
    if (place == nullptr)
      return ZOD_ERROR("tableAt.alloc(sizeof(TwoStepArray))", -1, -1);
    intervalList = new (place) TwoStepArray<ListHead*>(0, Large(span), nullptr, &tableAt);
  } catch (const std::bad_alloc&) {
    return ZOD_ERROR("IntersectedHeap::init()", -1, -1);
  }
  return 0;
}

bool HitSlotsHeap::IntersectedHeap::is_empty() const {
  return integerHeap == nullptr || integerHeap->empty();
}

HitSlotsHeap::IntersectedHeap::ListHead* HitSlotsHeap::IntersectedHeap::get_head(int value) const {
  if (intervalList == nullptr)
    return nullptr;
  return intervalList->get(Large(int64_t(clamp_value(value)) - minValue));
}

void HitSlotsHeap::IntersectedHeap::set_head(int value, ListHead* head) {
  // Clamped values always lie inside the table.
  intervalList->set(Large(int64_t(value) - minValue), head);
}

HitSlots* HitSlotsHeap::IntersectedHeap::copy_slot(const HitSlots* slots, ZodContainer* container) const {
  HitSlots* copy = static_cast<HitSlots*>(container->get(slotSize));
  if (copy != nullptr)
    std::memcpy(static_cast<void*>(copy), slots, size_t(slotSize));
  return copy;
}

int HitSlotsHeap::IntersectedHeap::add(HitSlots* slots, int value, bool no_copy) {
  if (init() < 0)
    return -1;
  HitSlots* item = slots;
  if (!no_copy && (item = copy_slot(slots, memContainer)) == nullptr)
    return ZOD_ERROR("copy_slot(slots, memContainer)", -1, -1);
  return add_chain(item, item, 1, value);
}

int HitSlotsHeap::IntersectedHeap::add_chain(HitSlots* first, HitSlots* last, int count, int value) {
  if (count < 1 || count > MAX_HEAD_SLOTS)
    return ZOD_ERROR("IntersectedHeap::add_chain: count", -1, -1);
  if (init() < 0)
    return -1;
  int v = clamp_value(value);
  ListHead* head = get_head(v);
  if (head == nullptr || head->slotCount + count > MAX_HEAD_SLOTS) {
    ListHead* front = static_cast<ListHead*>(memContainer->get(sizeof(ListHead)));
    if (front == nullptr)
      return ZOD_ERROR("memContainer->get(sizeof(ListHead))", -1, -1);
    if (head == nullptr && integerHeap->push(v) < 0)
      return ZOD_ERROR("integerHeap->push(v)", -1, -1);
    front->slotList = nullptr;
    front->slotCount = 0;
    front->nextHead = head;
    front->endHead = head != nullptr ? head->endHead : front;
    set_head(v, front);
    head = front;
  }
  last->next = head->slotList;
  head->slotList = first;
  head->slotCount += count;
  numHeld += count;
  return 0;
}

int HitSlotsHeap::IntersectedHeap::best_value() const {
  return is_empty() ? INT_MIN : int(integerHeap->get_min());
}

HitSlots* HitSlotsHeap::IntersectedHeap::take_best(int* value, int* count) {
  if (is_empty())
    return nullptr;
  int v = int(integerHeap->get_min());
  if (v <= 0)
    return nullptr;
  ListHead* head = get_head(v);
  if (head == nullptr) {
    // Cannot happen while every heap value has a bucket; drop the value.
    integerHeap->del_min();
    return nullptr;
  }
  ListHead* next = head->nextHead;
  if (next != nullptr)
    next->endHead = head->endHead;  // only a bucket's first head keeps it current
  else
    integerHeap->del_min();
  set_head(v, next);
  if (value != nullptr)
    *value = v;
  if (count != nullptr)
    *count = head->slotCount;
  numHeld -= head->slotCount;
  return head->slotList;
}

int HitSlotsHeap::IntersectedHeap::merge(IntersectedHeap* other) {
  if (other == nullptr || other == this || other->is_empty())
    return 0;
  if (init() < 0)
    return -1;
  int64_t* values = nullptr;
  Large n = other->integerHeap->get_array(&values);
  for (Large i = 0; i < n; ++i) {
    int ov = int(values[i]);
    ListHead* chain = other->get_head(ov);
    if (chain == nullptr)
      continue;
    other->set_head(ov, nullptr);
    int v = clamp_value(ov);
    ListHead* mine = get_head(v);
    if (mine != nullptr) {
      chain->endHead->nextHead = mine;
      chain->endHead = mine->endHead;
    } else if (integerHeap->push(v) < 0) {
      other->set_head(ov, chain);
      return ZOD_ERROR("integerHeap->push(v)", -1, -1);
    }
    set_head(v, chain);
  }
  numHeld += other->numHeld;
  other->numHeld = 0;
  other->integerHeap->clear();
  return 0;
}

void HitSlotsHeap::IntersectedHeap::print_analysis() const {
  if (!use_time_analysis(0))
    return;
  time_analysis_message("IntersectedHeap", 0, 0, 0, 1, 0);
  if (intervalList == nullptr)
    return;
  // Only blocks that were ever written can hold a bucket.
  for (int64_t v = maxValue; v >= minValue; --v) {
    Large index = Large(v - minValue);
    if (!intervalList->has_block(index)) {
      v -= int64_t(index & (TwoStepArray<ListHead*>::BLOCK_SIZE - 1));
      continue;
    }
    ListHead* head = intervalList->get(index);
    if (head != nullptr)
      time_analysis_print(0, 0, "For value %i slot count %i", int(v), head->slotCount);
  }
}

// ---------------------------------------------------------- HitSlotsHeap

HitSlotsHeap::HitSlotsHeap(int min_value, int max_value, int num_parts, const DareLogicEval* logic,
                           uint64_t single_fields, const int* dense_to_lid, int num_dense)
    : numHeaps(num_parts > 0 ? num_parts : 1),
      collectLogic(logic),
      slotsHeap(nullptr),
      slotSize(int(HitSlots::get_size(logic != nullptr ? logic->numSlots : 0))),
      singleFields(single_fields),
      denseToLid(nullptr),
      numDenseFields(num_dense),
      argsValid(num_parts > 0 && logic != nullptr && num_dense >= 0 &&
                num_dense <= MAX_DENSE_FIELDS && (num_dense == 0 || dense_to_lid != nullptr)) {
  if (argsValid && num_dense > 0) {
    int* copy = static_cast<int*>(memAt.alloc(sizeof(int) * size_t(num_dense)));
    std::memcpy(copy, dense_to_lid, sizeof(int) * size_t(num_dense));
    denseToLid = copy;
  }
  slotsHeap = static_cast<IntersectedHeap**>(memAt.calloc(sizeof(IntersectedHeap*) * size_t(numHeaps)));
  for (int i = 0; i < numHeaps; ++i)
    slotsHeap[i] = new IntersectedHeap(min_value, max_value, slotSize);
}

HitSlotsHeap::~HitSlotsHeap() {
  for (int i = 0; i < numHeaps; ++i)
    delete slotsHeap[i];
}

namespace {

// A part's lists as every sweep of the part reads them: ranked, the
// essential ones first, alike ones merged.
struct PartLists {
  AlikeLists alike;  // the merged lists
  std::vector<HitList*> essentials, others;
  Large numRanks = 0;
  // Whether a piece of the part can sweep copies of the lists: every list
  // that has hits left is of a kind that jumps, and there is no context.
  bool copyable = false;
  // The lists with hits left when the sweep began, the ones a piece
  // copies: the sweep's own lists change under it.
  std::vector<const HitList*> copyEssentials, copyOthers;
};

bool copyable_kind(const HitList* h) {
  if (h->is_exhausted())
    return true;
  if (h->queryFlag == 0)
    return false;
  const std::type_info& t = typeid(*h);
  return t == typeid(HitListSingle) || t == typeid(HitListSingleNew) ||
         (t == typeid(HitListInterval) && h->can_skip());
}

void set_up(PartLists* pl, HitListHeap* src, const DareLogicEval* logic, int threshold, HitList* context,
            bool cut_views) {
  HitList** heap = nullptr;
  const Large n = src->get_array(&heap);
  // A part's lists end at its view: the choice of essential lists counts
  // the ids left, and alike lists merge them.
  if (cut_views)
    for (Large i = 0; i < n; ++i)
      heap[i]->cut_to_view();
  // The heap's array is reordered: from here on it is only deleted.
  rank_lists(heap, n);
  Large ne = context == nullptr ? partition_essential(heap, n, logic, threshold) : n;
  pl->essentials = pl->alike.merge(heap, ne);
  pl->others = pl->alike.merge(heap + ne, n - ne);
  pl->numRanks = n;
  pl->copyable = context == nullptr &&
                 std::all_of(pl->essentials.begin(), pl->essentials.end(), copyable_kind) &&
                 std::all_of(pl->others.begin(), pl->others.end(), copyable_kind);
  if (!pl->copyable)
    return;
  for (const HitList* h : pl->essentials)
    if (!h->is_exhausted())
      pl->copyEssentials.push_back(h);
  for (const HitList* h : pl->others)
    if (!h->is_exhausted())
      pl->copyOthers.push_back(h);
}

// A copy of a list of a copyable kind, placed at its first hit from `from`
// on. It reads only what a sweep of the list leaves alone.
HitList* copy_list(const HitList* h, Large from) {
  HitList* c;
  if (typeid(*h) == typeid(HitListInterval)) {
    const auto* l = static_cast<const HitListInterval*>(h);
    auto* runs = new HitListInterval(l->indexList, l->maxIndex, l->fromTo, l->numBorders, l->offsetVal);
    runs->entriesAscend = l->entriesAscend;
    runs->longestRun = l->longestRun;
    c = runs;
  } else {
    const auto* l = static_cast<const HitListSingle*>(h);
    c = typeid(*h) == typeid(HitListSingleNew) ? new HitListSingleNew(l->indexList, l->maxIndex, l->offsetVal)
                                               : new HitListSingle(l->indexList, l->maxIndex, l->offsetVal);
  }
  c->take_attributes_of(h);
  c->set_view(from, h->maxRecord);
  return c;
}

// The pieces the parts' records are swept in. A part is one piece at first;
// a thread whose part is done splits the later half of the rest off the
// piece with the most records left and sweeps it on copies of that part's
// lists. The work of a query gathers where its neighbours lie, so a part's
// share of the records says little of its share of the work. An owner
// claims the records ahead of it in steps, so a split never takes what it
// has reached.
class SweepPieces {
public:
  // What a piece emitted at its ends, for joining the interval a split cut,
  // with their values. A piece split off keeps its first interval out of
  // the store, and a piece that ends cut its last (`firstHeld`,
  // `lastHeld`), until the pieces are joined: an interval a split cut must
  // not be evaluated in halves.
  struct Ends {
    HitSlots* first = nullptr;
    HitSlots* last = nullptr;
    int firstValue = 0, lastValue = 0;
    bool firstHeld = false, lastHeld = false;
    // The last interval ends at the piece's limit, and no list changes
    // state there: a sweep of the whole part would have gone on.
    bool lastCut = false;
  };

  SweepPieces(const Large* part_offsets, int parts, Large min_split)
      : offsets_(part_offsets, part_offsets + parts + 1),
        lists_(size_t(parts), nullptr),
        users_(size_t(parts), 0),
        minSplit_(min_split) {}

  // The part's lists are set up: its piece, the part's records, opens; it
  // is swept into store `store`.
  int open(int part, PartLists* lists, int store) {
    const std::unique_lock<std::mutex> lock = hold();
    lists_[size_t(part)] = lists;
    users_[size_t(part)] = 1;
    pieces_.push_back(Piece{part, offsets_[size_t(part)], HitList::NO_RECORD, offsets_[size_t(part) + 1],
                            HitList::NO_RECORD, Ends(), store});
    return int(pieces_.size()) - 1;
  }

  // The piece's sweep ended: nothing is left to split off it.
  void close(int piece, const Ends& ends) {
    const std::unique_lock<std::mutex> lock = hold();
    Piece& p = pieces_[size_t(piece)];
    p.claim = p.limit;
    p.ends = ends;
  }

  // The owner stands at record `r`, at or past its claim: the new claim, a
  // record above `r`. At or below `r`: the piece ends there (NO_RECORD: at
  // the end of its lists).
  Large claim(int piece, Large r) {
    const std::unique_lock<std::mutex> lock = hold();
    Piece& p = pieces_[size_t(piece)];
    if (r >= p.limit) {
      p.claim = p.limit;
      return p.limit;
    }
    const Large end = std::min(p.limit, p.end);
    if (r >= end) {
      // Events at the part's end (runs cut there) are the owner's.
      p.claim = end;
      return HitList::NO_RECORD;
    }
    const Large least = std::max<Large>(MIN_STEP, (p.end - offsets_[size_t(p.part)]) / PART_STEPS);
    p.claim = r + std::min(end - r, std::max<Large>(least, (end - r) / STEPS));
    return p.claim;
  }

  // A new piece split off the one with the most records left, to be swept
  // into store `store`: its index, its first record in `*from`, its part in
  // `*part`; -1 when no piece has `minSplit_` records left.
  int split(Large* from, int* part, int store) {
    const std::unique_lock<std::mutex> lock = hold();
    int best = -1;
    Large most = 0;
    for (size_t i = 0; i < pieces_.size(); ++i) {
      const Piece& p = pieces_[i];
      const Large end = std::min(p.limit, p.end);
      if (end > p.claim && end - p.claim > most && lists_[size_t(p.part)]->copyable) {
        best = int(i);
        most = end - p.claim;
      }
    }
    // Both halves keep a record at least: no two pieces begin at one record.
    if (best < 0 || most < std::max<Large>(minSplit_, 2))
      return -1;
    const Piece p = pieces_[size_t(best)];
    const Large mid = p.claim + most / 2;
    pieces_[size_t(best)].limit = mid;
    pieces_.push_back(Piece{p.part, mid, p.limit, p.end, mid, Ends(), store});
    ++users_[size_t(p.part)];
    *from = mid;
    *part = p.part;
    return int(pieces_.size()) - 1;
  }

  // A piece of the part is done: whether it was the part's last.
  bool release(int part) {
    const std::unique_lock<std::mutex> lock = hold();
    return --users_[size_t(part)] == 0;
  }

  // Once all pieces are swept: every interval cut where a piece was split
  // off, the same on both sides, becomes one again, as a sweep of the whole
  // part would have emitted it (the evaluation takes a one-record interval
  // apart from longer ones); the right one is left empty. The number of
  // pieces split off.
  int join_cuts(int slot_bytes) {
    std::vector<const Piece*> split_off;
    std::vector<Piece*> by_limit;
    for (Piece& p : pieces_) {
      if (p.start != HitList::NO_RECORD)
        split_off.push_back(&p);
      if (p.limit != HitList::NO_RECORD)
        by_limit.push_back(&p);
    }
    // Right to left: an interval may run through a piece and be joined on
    // from its right before it is joined to its left.
    std::sort(split_off.begin(), split_off.end(), [](const Piece* a, const Piece* b) { return a->start > b->start; });
    std::sort(by_limit.begin(), by_limit.end(), [](const Piece* a, const Piece* b) { return a->limit < b->limit; });
    for (const Piece* right : split_off) {
      const Large at = right->start;
      auto it = std::lower_bound(by_limit.begin(), by_limit.end(), at,
                                 [](const Piece* p, Large r) { return p->limit < r; });
      if (it == by_limit.end() || (*it)->limit != at)
        continue;
      HitSlots* l = (*it)->ends.last;
      HitSlots* r = right->ends.first;
      if (!(*it)->ends.lastCut || l == nullptr || r == nullptr || l->to != at || r->from != at ||
          std::memcmp(l->get_slots(), r->get_slots(), size_t(slot_bytes)) != 0)
        continue;
      l->to = r->to;
      r->from = r->to;
    }
    return int(split_off.size());
  }

  // Once joined: every interval held out of the stores that is not empty,
  // with its value and the store its piece was swept into, to `store_in`
  // (0, or -1 on failure, which ends it). 0 or -1.
  template <class StoreIn>
  int store_held(StoreIn store_in) {
    for (const Piece& p : pieces_) {
      const Ends& e = p.ends;
      if (e.firstHeld && e.first->from < e.first->to && store_in(p.store, e.first, e.firstValue) < 0)
        return -1;
      if (e.lastHeld && !(e.firstHeld && e.last == e.first) && e.last->from < e.last->to &&
          store_in(p.store, e.last, e.lastValue) < 0)
        return -1;
    }
    return 0;
  }

private:
  // Claims step an eighth of the records left, at least MIN_STEP and a
  // PART_STEPS-th of the part's records: each claim takes the lock of
  // every part's sweep, whose line then moves between the cores (steps of
  // 256 records had eight parts of a million records claim some 560 times a
  // search, a 32nd of their parts some 270 times).
  static constexpr Large MIN_STEP = 256;
  static constexpr Large STEPS = 8;
  static constexpr Large PART_STEPS = 32;

  struct Piece {
    int part;
    Large claim;  // records below it are the owner's
    Large limit;  // the piece ends here; NO_RECORD: where its lists end
    Large end;    // the part's end
    Large start;  // where a piece split off begins; NO_RECORD: a part's own
    Ends ends;
    int store;  // the store it is swept into
  };

  // Owners claim while other threads split and close pieces, each holding
  // the lock for a few instructions: a thread that found it taken would
  // sleep and wait for a wake-up many times as long (a system call on
  // either side), so it polls.
  std::unique_lock<std::mutex> hold() { return zod_hold_polling(mu_); }

  std::mutex mu_;
  std::vector<Large> offsets_;
  std::vector<PartLists*> lists_;  // by part
  std::vector<int> users_;         // pieces of the part not done
  std::vector<Piece> pieces_;
  Large minSplit_;
};

// The fields of a sweep's late lists (see `sweep`) and the bound of a record
// over them: the root as it stands, raised by what each field starting at
// the record or late can add at most.
class LateFields {
public:
  // Late lists only where the bound holds: a monotone logic of ANDs and
  // ORs, and lists of one field each. `allowed`: not with a context.
  LateFields(const std::vector<HitList*>& essentials, const std::vector<HitList*>& others,
             const DareLogicEval* logic, bool allowed)
      : usable_(allowed && logic->is_monotone()) {
    for (const std::vector<HitList*>* v : {&essentials, &others})
      for (const HitList* x : *v) {
        if (x->queryFlag == 0 || (x->queryFlag & (x->queryFlag - 1)) != 0) {
          usable_ = false;
          continue;
        }
        Field& f = fields_[__builtin_ctzll(x->queryFlag)];
        if (f.lid == -1) {
          f.lid = x->fieldIndex;
          f.slot = logic->get_slot(f.lid);
          if (f.slot < 0 || !logic->root_gain(f.lid, &f.scale, &f.slack))
            usable_ = false;
          else
            f.base = logic->slotArray[f.slot].baseValue;
          f.unit = f.scale == DareLogicEval::GAIN_ONE && f.slack == 0;
        } else if (f.lid != x->fieldIndex) {
          usable_ = false;
        }
      }
  }

  // Late lists come in tiers, moved on in turn while the record may still
  // reach the threshold: a field each, by what they can add, the last tier
  // all the rest.
  static constexpr int TIERS = 3;

  // The lists of `o` into those that move at every jump (the field that
  // can add most) and the tiers of late ones, each in the order of `o`.
  void split(const std::vector<HitList*>& o, std::vector<HitList*>* eager, std::vector<HitList*>* late) {
    eager->clear();
    for (int t = 0; t < TIERS; ++t) {
      late[t].clear();
      tier_[t] = 0;
      from_[t] = 0;
    }
    Mask present = 0;
    if (usable_)
      for (const HitList* x : o) {
        const int d = __builtin_ctzll(x->queryFlag);
        const int w = stored(x->weightContrib, fields_[d].base);
        lateBest_[d] = present >> d & 1 ? std::max(lateBest_[d], w) : w;
        present |= x->queryFlag;
      }
    if ((present & (present - 1)) == 0) {
      *eager = o;
      return;
    }
    // A late field may also stand at its base, which a hit can lie below,
    // while its leaf still holds a hit that ended behind.
    std::vector<std::pair<int64_t, int>>& by_gain = byGain_;
    by_gain.clear();
    by_gain.reserve(size_t(__builtin_popcountll(present)));
    for (Mask m = present; m != 0; m &= m - 1) {
      const int d = __builtin_ctzll(m);
      lateBest_[d] = std::max(lateBest_[d], fields_[d].base);
      by_gain.emplace_back(-int64_t(std::max(0, lateBest_[d] - fields_[d].base)) * fields_[d].scale, d);
    }
    std::sort(by_gain.begin(), by_gain.end());
    for (size_t k = 1; k < by_gain.size(); ++k)
      tier_[std::min<size_t>(k - 1, TIERS - 1)] |= Mask(1) << by_gain[k].second;
    for (HitList* x : o) {
      int t = 0;
      while (t < TIERS && (tier_[t] & x->queryFlag) == 0)
        ++t;
      // Room for all at the first list: a sweep splits its lists again at
      // every change of heaps, into the same vectors.
      std::vector<HitList*>& to = t < TIERS ? late[t] : *eager;
      if (to.capacity() == 0)
        to.reserve(o.size());
      to.push_back(x);
    }
    for (int t = TIERS; t-- > 0;)
      from_[t] = tier_[t] | from_[t + 1];
  }

  void clear_raises() { raised_ = 0; }
  // An event at the record: a start may raise its field to the list's
  // weight, an end to the field's base, which a hit can lie below.
  void raise(const HitList* x) {
    if (!usable_)
      return;
    const int d = __builtin_ctzll(x->queryFlag);
    const int base = fields_[d].base;
    const int w = x->nextEnd == HitList::NO_RECORD ? base : stored(x->weightContrib, base);
    raise_[d] = raised_ >> d & 1 ? std::max(raise_[d], w) : w;
    raised_ |= x->queryFlag;
  }
  // The root with every raised field and every field of the tiers from
  // `tier` on at its highest.
  int64_t bound(const int* values, int tier) const {
    const Mask lagging = from_[tier];
    int64_t t = values[0];
    for (Mask m = raised_ | lagging; m != 0; m &= m - 1) {
      const int d = __builtin_ctzll(m);
      const Mask bit = Mask(1) << d;
      int w = raised_ & bit ? raise_[d] : INT_MIN;
      if (lagging & bit)
        w = std::max(w, lateBest_[d]);
      const Field& f = fields_[d];
      const int64_t up = int64_t(w) - values[f.slot];
      if (up > 0)
        t += f.unit ? up : (up * f.scale + DareLogicEval::GAIN_ONE - 1) / DareLogicEval::GAIN_ONE + f.slack;
    }
    return t;
  }

private:
  struct Field {
    int lid = -1;
    int slot = -1;
    int base = 0;
    int64_t scale = 0;
    int slack = 0;
    bool unit = false;  // the root rises as the leaf does
  };
  // What a start of weight `w` sets the leaf to: a weight equal to the
  // base is stored one above it.
  static int stored(int w, int base) { return w == base && base != INT_MAX ? base + 1 : w; }

  bool usable_;
  Field fields_[64];
  Mask tier_[TIERS] = {};      // the late fields of each tier
  Mask from_[TIERS + 1] = {};  // of the tiers from each on
  int lateBest_[64];           // their best weights, or their bases
  Mask raised_ = 0;            // fields with an event at the record
  int raise_[64];              // the highest those events set
  std::vector<std::pair<int64_t, int>> byGain_;  // split's, kept between calls
};

struct SweepArgs {
  const DareLogicEval* logic;
  int threshold;
  int slotSize;
  uint64_t singleFields;
  const int* denseToLid;
  int numDense;
};

// The sweep of one piece from where its lists stand, into `dest`: like a
// part, from its first event on (the threshold lies above a record without
// hits). Without `pieces` the sweep goes to the end of its lists.
int sweep(const SweepArgs& a, const std::vector<HitList*>& essentials, const std::vector<HitList*>& others,
          Large num_ranks, HitList* context, int context_start, HitSlotsHeap::IntersectedHeap* dest,
          SweepPieces* pieces, int piece, bool split_off) {
  if (dest->init() < 0)
    return -1;
  HitSlots* work = static_cast<HitSlots*>(zod_alloc(size_t(a.slotSize), 0));
  if (work == nullptr)
    return ZOD_ERROR("zod_alloc(slot_size, 0)", -1, -1);
  const DareLogicEval* logic = a.logic;
  const int threshold = a.threshold;
  const uint64_t single_fields = a.singleFields;
  int* values = work->get_slots();
  logic->init_slots(values);
  time_analysis_print(0, 0, "First context starts after %i records", context_start);

  int rc = 0;
  int inside = context == nullptr ? 1 : 0;
  Mask active = 0;
  Large from = HitList::NO_RECORD;
  Large ctx_start = context_start > 0 ? Large(context_start) : 0;
  Large claim = pieces != nullptr ? 0 : HitList::NO_RECORD;
  SweepPieces::Ends ends;
  // In pieces the newest interval waits for the next one before it enters
  // the store: the last may be held (see `Ends`).
  auto held = [&] { return ends.firstHeld && ends.last == ends.first; };
  auto put = [&](Large to, int t) {
    if (pieces == nullptr)
      return emit(work, from, to, t, dest) != nullptr;
    work->from = from;
    work->to = to;
    HitSlots* copy = dest->copy_slot(work, dest->memContainer);
    if (copy == nullptr) {
      ZOD_ERROR("copy_slot(work, memContainer)", -1, -1);
      return false;
    }
    if (ends.first == nullptr) {
      ends.first = copy;
      ends.firstValue = t;
      ends.firstHeld = split_off;
    } else if (!held() && dest->add_chain(ends.last, ends.last, 1, ends.lastValue) < 0) {
      return false;
    }
    ends.last = copy;
    ends.lastValue = t;
    return true;
  };
  // Two heaps: the essential lists, one of which every record that can
  // reach the threshold has a hit of, and the others, which are moved on by
  // binary search over stretches without an essential hit. Both are
  // SweepHeaps: the list heap's own sift calls its compare through a
  // pointer and reads the lists, which dominates a sweep over many hits.
  // Alike lists of a field go into either heap as one.
  SweepHeap ess, other;
  int ess_inside = 0;  // essential range lists inside a hit
  // Inside hits of lists with long runs (`inside_set`, a set of them) the
  // heaps hold the lists essential there; the lists the heaps' choice knows
  // (`known`: the set, or none when it had no choice) are not counted as
  // inside, and each start or end of theirs changes the heaps.
  InnerChoices inner_choices(essentials, others, num_ranks, logic, threshold);
  unsigned inside_set = 0, known = 0;
  // Of the lists the heaps do not drive, those of every field but the one
  // that can add most are late, in tiers: at a record an essential list
  // brings, a tier moves there only when the record can reach the
  // threshold with that tier and the ones after it at their best
  // (`settle`), else those tiers stay behind until a record can. Most such
  // records cannot, and the late lists are most of the jumps. Lists of one
  // field are late or not together: the first of them in rank order sets
  // the field's leaf.
  constexpr int TIERS = LateFields::TIERS;
  SweepHeap late[TIERS];
  int lag_from = TIERS;  // the tiers from here on stay behind
  int late_end = 0;  // the tiers from here on are empty (0: no late lists)
  LateFields late_fields(essentials, others, logic, context == nullptr);
  std::vector<HitList*> eager_lists, late_lists[TIERS];
  auto use_heaps = [&](const std::vector<HitList*>& e, const std::vector<HitList*>& o) {
    late_fields.split(o, &eager_lists, late_lists);
    ess.assign(e.data(), Large(e.size()));
    other.assign(eager_lists.data(), Large(eager_lists.size()));
    late_end = 0;
    for (int t = 0; t < TIERS; ++t) {
      late[t].assign(late_lists[t].data(), Large(late_lists[t].size()));
      if (!late[t].empty())
        late_end = t + 1;
    }
    ess_inside = 0;
    for (const HitList* x : e)
      ess_inside += (inner_choices.bit_of(x) & known) == 0 && is_inside(x);
  };
  auto enter_set = [&](unsigned set) {
    inside_set = set;
    const InnerChoices::Choice* c = set != 0 ? inner_choices.of(set) : nullptr;
    known = c != nullptr ? set : 0;
    if (c != nullptr)
      use_heaps(c->ess, c->other);
    else
      use_heaps(essentials, others);
  };
  // A range hit of one record (a date's run mostly is one) is taken as a
  // point: its start sets the leaf, the list moves on to its next hit at
  // once, and at the next position the leaf is reset (`pending`) as the
  // end would reset it there, without the end's turn through the heap.
  Mask pending = 0;
  // By rank: the lists whose hits end by an event of their own. Read per
  // event, so typeid (a string compare between unlike types) is asked once.
  // Not with a context: an end would seek from the context start of its own
  // time.
  // By rank as well: the list's class where it is one of the three a sweep
  // meets at nearly every event, whose steps it then calls directly: through
  // the virtual table a run list's step took two calls, and the classes'
  // mix made the calls' targets mispredict.
  enum Kind : char { OTHER_KIND, SINGLE, POINT, RUNS };
  std::vector<char> has_ends(size_t(num_ranks), 0), kind(size_t(num_ranks), OTHER_KIND);
  for (const std::vector<HitList*>* v : {&essentials, &others})
    for (const HitList* x : *v) {
      const std::type_info& t = typeid(*x);
      const Kind k = t == typeid(HitListSingleNew) ? POINT
                     : t == typeid(HitListSingle)  ? SINGLE
                     : t == typeid(HitListInterval) ? RUNS
                                                    : OTHER_KIND;
      kind[size_t(x->sweepRank)] = k;
      has_ends[size_t(x->sweepRank)] = context == nullptr && x->queryFlag != 0 && (k == RUNS || k == SINGLE);
    }
  auto is_point = [&](const HitList* x) { return kind[size_t(x->sweepRank)] == POINT; };
  auto promote = [&](HitList* x, Mask* flags) __attribute__((always_inline)) {
    switch (kind[size_t(x->sweepRank)]) {
    case POINT:
      return static_cast<HitListSingleNew*>(x)->HitListSingleNew::promote(flags, &ctx_start);
    case SINGLE:
      return static_cast<HitListSingle*>(x)->HitListSingle::promote(flags, &ctx_start);
    case RUNS:
      // A run list takes no context start.
      return static_cast<HitListInterval*>(x)->HitListInterval::promote(flags);
    default:
      return x->promote(flags, &ctx_start);
    }
  };
  auto skip_to = [&](HitList* x, Large to) __attribute__((always_inline)) {
    switch (kind[size_t(x->sweepRank)]) {
    case POINT:
    case SINGLE:
      return static_cast<HitListSingle*>(x)->HitListSingle::skip_to(to);
    case RUNS:
      return static_cast<HitListInterval*>(x)->HitListInterval::skip_to(to);
    default:
      return x->skip_to(to);
    }
  };
  // The leaf slots the lists set (by rank) and the single fields reset (by
  // dense index), looked up once instead of from the logic id at every event.
  std::vector<int> leaf_of(size_t(num_ranks), -1);
  for (const std::vector<HitList*>* v : {&essentials, &others})
    for (const HitList* x : *v)
      leaf_of[size_t(x->sweepRank)] = logic->leaf_slot(x->fieldIndex);
  int single_leaf[MAX_DENSE_FIELDS];
  for (int d = 0; d < MAX_DENSE_FIELDS; ++d)
    single_leaf[d] = a.denseToLid != nullptr && d < a.numDense ? logic->leaf_slot(a.denseToLid[d]) : -1;
  auto one_record = [&](const HitList* x) {
    return x->nextEnd == x->nextRecord + 1 && has_ends[size_t(x->sweepRank)];
  };
  auto pass_end = [&](HitList* x) {
    Mask scratch = x->queryFlag;
    promote(x, &scratch);
    pending |= x->queryFlag;
  };
  use_heaps(essentials, others);
  // Where few records leave a tier behind (a low threshold), the tests cost
  // more than the late lists save: after every 128 tests the sweep may stop
  // testing, and the late lists then move as the others do.
  long tested = 0, hopeless = 0;
  bool testing = true;
  // A record that cannot reach the threshold, found so by `settle`, whose
  // events are all of that record alone (points, hits of one record): its
  // lists pass it without touching the leaves, which would be set there
  // and reset at the next record only for an interval left unstored.
  Large lost = HitList::NO_RECORD;
  // `update` and `move_to` run at nearly every event: left to itself GCC
  // calls them.
  auto update = [&](HitList* h, int w) __attribute__((always_inline)) {
    if (h->queryFlag != 0) {
      // A single field's hit outside the context cannot be emitted; its bit
      // is cleared with the other singles at the next position.
      bool skip = (h->queryFlag & single_fields) != 0 && inside <= 0;
      if (!skip && w != 0) {
        const int s = leaf_of[size_t(h->sweepRank)];
        if (active & h->queryFlag)
          logic->update_leaf_slot(values, s, w);
        else
          logic->reset_leaf_slot(values, s);
      }
    } else {
      inside += w;
    }
  };
  // Moves the lists of `heap` waiting before `to` on to `to`; ends pass as
  // usual.
  auto move_to = [&](SweepHeap* heap, Large to) __attribute__((always_inline)) {
    while (heap->top_record() < to) {
      HitList* x = heap->top();
      do {
        if (x->nextEnd == HitList::NO_RECORD)
          update(x, promote(x, &active));
        else
          skip_to(x, to);
      } while (x->nextRecord < to);
      heap->top_moved();
    }
  };
  // Settles which tiers stay behind at record `r` (no event there taken
  // yet), the tiers before `first` standing there already: a tier moves to
  // `r` while the record may reach the threshold with it and the tiers
  // after it at their best. It may not only when no essential list is
  // inside a hit and those starting at `r` are points (they change nothing
  // after `r`): each field then rises at most to the best weight of its
  // lists at `r` or of its tier. True when a tier moved.
  auto settle = [&](Large r, int first) {
    int k = first;
    bool all = !testing;  // every tier moves
    if (testing) {
      if ((++tested & 127) == 0 && hopeless * 3 < tested)
        testing = false;
      late_fields.clear_raises();
      // Whether every event at `r` so far is of that record alone.
      bool alone = true;
      auto raise = [&](const HitList* x) {
        alone &= x->nextEnd != HitList::NO_RECORD && (one_record(x) || is_point(x));
        late_fields.raise(x);
      };
      ess.for_each_at(r, [&](const HitList* x) {
        if (inner_choices.bit_of(x) != 0)
          all = true;
        raise(x);
      });
      all |= !alone;
      if (!all) {
        other.for_each_at(r, raise);
        for (int t = 0; t < first; ++t)
          late[t].for_each_at(r, raise);
        while (k < TIERS && late_fields.bound(values, k) >= threshold) {
          move_to(&late[k], r);
          late[k].for_each_at(r, raise);
          ++k;
        }
        hopeless += k < TIERS;
        if (k < TIERS && alone)
          lost = r;
      }
    }
    if (all)
      for (; k < TIERS; ++k)
        move_to(&late[k], r);
    lag_from = k;
    return k > first;
  };
  while (!essentials.empty() || !others.empty()) {
    SweepHeap* oh = &other;
    // An empty heap's top lies above every list's.
    SweepHeap::Key first = other.top_key();
    const int lagging = std::min(lag_from, late_end);
    for (int t = 0; t < lagging; ++t) {
      const SweepHeap::Key k = late[t].top_key();
      if (k < first) {
        first = k;
        oh = &late[t];
      }
    }
    const bool from_other = first < ess.top_key();
    HitList* h = from_other ? oh->top() : ess.empty() ? nullptr : ess.top();
    Large r = from_other ? oh->top_record() : ess.top_record();
    const bool new_position = r != from;
    bool last = false;
    if (r >= claim && pieces != nullptr) {
      // Past the records claimed: claim more, or end where the piece ends.
      claim = pieces->claim(piece, r);
      if (r >= claim) {
        // A pending one-record hit ending at the claim keeps its set leaf
        // in the last interval, which then never equals the next piece's.
        ends.lastCut = r > claim;
        r = claim;
        last = true;
      }
    }
    if (r != from) {
      // Pending one-record hits end at from + 1 whether or not their bit is
      // still set: an end splits the interval there.
      Mask singles = (single_fields | pending) & active;
      if (singles != 0 || pending != 0) {
        int t = logic->get_total_value(values);
        if (inside > 0 && t >= threshold && !put(from + 1, t)) {
          rc = -1;
          break;
        }
        ++from;
        pending = 0;
        if (singles != 0) {
          for (Mask m = singles; m != 0; m &= m - 1)
            logic->reset_leaf_slot(values, single_leaf[__builtin_ctzll(m)]);
          active &= ~singles;
        }
      }
      if (from < r) {
        int t = logic->get_total_value(values);
        if (inside > 0 && t >= threshold && !put(r, t)) {
          rc = -1;
          break;
        }
      }
      if (from_other && ess_inside == 0 && r != HitList::NO_RECORD && !last) {
        // Nothing essential before `to`: no record there reaches the
        // threshold. Ends pass as usual, waiting hits jump to `to`.
        Large to = ess.top_record();
        if (to == HitList::NO_RECORD)
          break;
        move_to(&other, to);
        if (late_end > 0)
          settle(to, 0);
        from = to;
        continue;
      }
    }
    if (last || r == HitList::NO_RECORD)
      break;
    if (lag_from < TIERS && new_position && settle(r, lag_from)) {
      // The tiers moved may have events at `r` that go before the one taken.
      from = r;
      continue;
    }
    if (r == lost) {
      // The lists leave the values as they were before `r`, which lie
      // below the threshold too (the bound includes them).
      auto pass = [&](SweepHeap* heap) {
        while (heap->top_record() == r) {
          HitList* x = heap->top();
          const bool point = is_point(x);
          Mask scratch = 0;
          promote(x, &scratch);
          if (!point)
            promote(x, &scratch);  // the hit's end at r + 1
          heap->top_moved();
        }
      };
      pass(&ess);
      pass(&other);
      for (int t = 0; t < lag_from; ++t)
        pass(&late[t]);
      lost = HitList::NO_RECORD;
      from = r;
      continue;
    }
    from = r;
    if (from_other) {
      const bool one = one_record(h);
      update(h, promote(h, &active));
      if (one)
        pass_end(h);
      oh->top_moved();
    } else {
      const unsigned bit = inner_choices.bit_of(h);
      const bool counted = (bit & known) == 0;
      if (counted)
        ess_inside -= is_inside(h);
      const bool one = bit == 0 && one_record(h);
      update(h, promote(h, &active));
      if (one)
        pass_end(h);
      if (counted)
        ess_inside += is_inside(h);
      ess.top_moved();
      const unsigned set = is_inside(h) ? inside_set | bit : inside_set & ~bit;
      if (set != inside_set)
        enter_set(set);
    }
  }
  if (pieces != nullptr && ends.last != nullptr && !held()) {
    if (ends.lastCut)
      ends.lastHeld = true;
    else if (dest->add_chain(ends.last, ends.last, 1, ends.lastValue) < 0)
      rc = -1;
  }
  if (pieces != nullptr)
    pieces->close(piece, ends);
  zod_delete(work);
  return rc;
}

// Sweeps a piece split off a part on copies of the part's lists.
int sweep_split(const SweepArgs& a, const PartLists& pl, HitSlotsHeap::IntersectedHeap* dest, Large from,
                SweepPieces* pieces, int piece) {
  std::vector<std::unique_ptr<HitList>> owned;
  owned.reserve(pl.copyEssentials.size() + pl.copyOthers.size());
  auto copies = [&](const std::vector<const HitList*>& lists) {
    std::vector<HitList*> out;
    out.reserve(lists.size());
    for (const HitList* h : lists) {
      owned.emplace_back(copy_list(h, from));
      out.push_back(owned.back().get());
    }
    return out;
  };
  const std::vector<HitList*> ess = copies(pl.copyEssentials);
  const std::vector<HitList*> others = copies(pl.copyOthers);
  return sweep(a, ess, others, pl.numRanks, nullptr, 0, dest, pieces, piece, true);
}

}  // namespace

std::atomic<Large> HitSlotsHeap::defaultMinSplit{HitSlotsHeap::MIN_SPLIT};

int HitSlotsHeap::collect_intervals_worker(HitListHeap* src, IntersectedHeap* dest,
                                           const DareLogicEval* logic, int threshold,
                                           HitList* context, int slot_size, uint64_t single_fields,
                                           const int* dense_to_lid, int num_dense,
                                           int context_start, bool cut_views) {
  PartLists pl;
  set_up(&pl, src, logic, threshold, context, cut_views);
  const SweepArgs a{logic, threshold, slot_size, single_fields, dense_to_lid, num_dense};
  return sweep(a, pl.essentials, pl.others, pl.numRanks, context, context_start, dest, nullptr, 0, false);
}

int HitSlotsHeap::collect_intervals(HitListHeap** hit_heap, int threshold, HitList** context,
                                    const int* ctx_starts, const Large* part_offsets, PartMaker* maker) {
  int parts = numHeaps;
  auto delete_lists = [&] {
    if (hit_heap == nullptr)
      return;
    for (int p = 0; p < parts; ++p)
      if (hit_heap[p] != nullptr)
        hit_heap[p]->del_all();
  };
  if (!argsValid || hit_heap == nullptr) {
    delete_lists();
    return ZOD_ERROR("HitSlotsHeap: parts, logic or dense fields (at most 64)", -1, -1);
  }
  collection = g_collections.fetch_add(1, std::memory_order_relaxed) + 1;
  takeStores = 1;
  storeTakes.reset();
  evaluatedInTasks = false;
  complete.store(true, std::memory_order_relaxed);
  ZodTimeSection section("COLLECT_INTERVALS");
  time_analysis_message("Intersection", 0, 0, 0, 1, 0);
  auto ctx_of = [&](int p) { return context != nullptr ? context[p] : nullptr; };
  auto start_of = [&](int p) { return ctx_starts != nullptr ? ctx_starts[p] : 0; };
  const SweepArgs args{collectLogic, threshold, slotSize, singleFields, denseToLid, numDenseFields};
  lastSplits = 0;

  int rc = 0;
  if (parts == 1 && maker != nullptr && maker->make_part(0) < 0) {
    delete_lists();
    return ZOD_ERROR("maker->make_part(0)", -1, -1);
  }
  if (parts == 1) {
    if (hit_heap[0] != nullptr)
      rc = collect_intervals_worker(hit_heap[0], slotsHeap[0], collectLogic, threshold, ctx_of(0), slotSize,
                                    singleFields, denseToLid, numDenseFields, start_of(0), false);
    delete_lists();
  } else {
    // The parts' sweeps never wait for one another: the process's task pool
    // runs them, each into its own store, and a thread whose part is done
    // takes on pieces of the others' (into its own store).
    std::vector<int> part_of;
    for (int p = 0; p < parts; ++p)
      if (maker != nullptr || hit_heap[p] != nullptr)
        part_of.push_back(p);
    const int stores = static_cast<int>(part_of.size());
    std::vector<int> results(static_cast<size_t>(stores), 0);
    // Stores kept apart open to takes one by one (`open_store`); evaluated
    // in the tasks, each as its task has swept, so they are there, empty,
    // before the first is.
    const bool apart = keepStores && stores > 1;
    const bool in_tasks = apart && evaluateInTasks && maker != nullptr;
    if (apart) {
      takeStores = stores;
      storeTakes = std::make_unique<StoreTake[]>(size_t(stores));
      heldLeft.store(0, std::memory_order_relaxed);
    }
    if (in_tasks) {
      evaluatedInTasks = true;
      tasksSwept.store(0, std::memory_order_relaxed);
      complete.store(false, std::memory_order_release);
    }
    std::vector<std::unique_ptr<PartLists>> lists(static_cast<size_t>(parts));  // by part
    std::unique_ptr<SweepPieces> pieces;
    if (part_offsets != nullptr && minSplit > 0 && stores > 1)
      pieces = std::make_unique<SweepPieces>(part_offsets, parts, minSplit);
    std::atomic<int>& started = tasksStarted;
    started.store(0, std::memory_order_relaxed);
    // A task whose sweeps are done leaves its store to wait (`waiting`, one
    // store at most) or, finding one there, merges the two outside the lock
    // and tries again with the merged store, while other parts still
    // sweep: pairs merge side by side, and the store left at the end holds
    // them all. (Merged one after another into the first done, seven
    // stores at eight parts ran in a row: some 60 us at 150.)
    std::mutex merging;
    int waiting = -1;
    // The last piece of a part frees its lists, in its own task.
    auto done_with = [&](int p) {
      if (pieces != nullptr && !pieces->release(p))
        return;
      lists[size_t(p)].reset();
      hit_heap[p]->del_all();
    };
    // A store kept apart opens to takes with what it holds (`h` null), or
    // takes in interval `h`; its best value is published. Under its lock,
    // as takes may already draw.
    auto open_store = [&](int s, HitSlots* h, int value) {
      StoreTake& st = storeTakes[size_t(s)];
      zod_lock_polling(st.mu, TAKE_SPIN_MICROS);
      std::lock_guard<std::mutex> lock(st.mu, std::adopt_lock);
      if (h == nullptr) {
        heldLeft.fetch_add(slotsHeap[s]->numHeld, std::memory_order_relaxed);
      } else {
        if (slotsHeap[s]->add_chain(h, h, 1, value) < 0)
          return -1;
        heldLeft.fetch_add(1, std::memory_order_relaxed);
      }
      st.best.store(slotsHeap[s]->best_value(), std::memory_order_relaxed);
      return 0;
    };
    // The intervals held out of the stores, joined where a split cut them,
    // go to the stores their pieces were swept into, or to the merged one.
    auto store_held = [&] {
      return pieces->store_held([&](int store, HitSlots* h, int value) {
        return apart ? open_store(store, h, value) : slotsHeap[0]->add_chain(h, h, 1, value);
      });
    };
    // Evaluated in the tasks: a task's store opens once it has swept; the
    // last task swept joins the intervals the splits cut and completes the
    // stores.
    std::atomic<int> held_failed{0};
    auto swept = [&](size_t s, bool* counted) {
      *counted = true;
      open_store(int(s), nullptr, 0);
      if (tasksSwept.fetch_add(1, std::memory_order_acq_rel) + 1 < stores)
        return;
      if (pieces != nullptr) {
        lastSplits = pieces->join_cuts(slotSize - int(sizeof(HitSlots)));
        if (store_held() < 0)
          held_failed.store(1, std::memory_order_relaxed);
      }
      complete.store(true, std::memory_order_release);
    };
    ZodTaskPool::get().run(static_cast<size_t>(stores), stores, [&](size_t s) {
      bool counted = false;
      // Every task counts swept, failed or not: the others wait for all.
      struct CountSwept {
        decltype(swept)& mark;
        size_t s;
        bool* counted;
        bool on;
        ~CountSwept() {
          if (on && !*counted)
            mark(s, counted);
        }
      } count_swept{swept, s, &counted, in_tasks};
      started.fetch_add(1, std::memory_order_relaxed);
      t_swept = SweptStore{collection, int(s)};
      const int p = part_of[s];
      try {
        if (maker != nullptr && maker->make_part(p) < 0) {
          results[s] = -1;
          return;
        }
        if (hit_heap[p] != nullptr) {
          lists[size_t(p)] = std::make_unique<PartLists>();
          PartLists* own = lists[size_t(p)].get();
          set_up(own, hit_heap[p], collectLogic, threshold, ctx_of(p), p + 1 < parts);
          const int piece = pieces != nullptr ? pieces->open(p, own, int(s)) : 0;
          results[s] = sweep(args, own->essentials, own->others, own->numRanks, ctx_of(p), start_of(p),
                             slotsHeap[s], pieces.get(), piece, false);
          done_with(p);
        }
        // Splits only once every part has begun: a part not begun yet is
        // the pool's next task.
        Large from = 0;
        int other = 0, k = 0;
        while (results[s] >= 0 && pieces != nullptr && started.load(std::memory_order_relaxed) == stores &&
               (k = pieces->split(&from, &other, int(s))) >= 0) {
          results[s] = sweep_split(args, *lists[size_t(other)], slotsHeap[s], from, pieces.get(), k);
          done_with(other);
        }
        if (in_tasks) {
          swept(s, &counted);
          if (results[s] >= 0 && maker->evaluate_part(p) < 0)
            results[s] = -1;
        }
        for (int mine = int(s); results[s] >= 0 && !keepStores;) {
          int other = -1;
          {
            zod_lock_polling(merging);
            const std::lock_guard<std::mutex> hold(merging, std::adopt_lock);
            if (waiting < 0) {
              waiting = mine;
              break;
            }
            other = std::exchange(waiting, -1);
          }
          // A merge walks the buckets of the store it takes in.
          if (slotsHeap[mine]->numHeld < slotsHeap[other]->numHeld)
            std::swap(mine, other);
          if (slotsHeap[mine]->merge(slotsHeap[other]) < 0)
            results[s] = -1;
        }
      } catch (...) {
        results[s] = -1;
      }
    });
    if (pieces != nullptr && !in_tasks)
      lastSplits = pieces->join_cuts(slotSize - int(sizeof(HitSlots)));
    delete_lists();
    zod_release_thread_local_mem();
    for (int s = 0; s < stores; ++s)
      if (results[size_t(s)] < 0)
        rc = ZOD_ERROR("collect_intervals_worker(part)", results[size_t(s)], -1);
    if (held_failed.load(std::memory_order_relaxed) != 0)
      rc = ZOD_ERROR("store_held", -1, -1);
    // Every store went into the one left waiting; it becomes store 0.
    if (rc == 0 && waiting > 0)
      std::swap(slotsHeap[0], slotsHeap[waiting]);
    for (int s = 0; rc == 0 && apart && !in_tasks && s < stores; ++s)
      open_store(s, nullptr, 0);
    if (rc == 0 && pieces != nullptr && !in_tasks && store_held() < 0)
      rc = ZOD_ERROR("store_held", -1, -1);
  }
  slotsHeap[0]->print_analysis();
  return rc;
}

int HitSlotsHeap::add(HitSlots* slots, int value) {
  if (slots == nullptr)
    return ZOD_ERROR("HitSlotsHeap::add(null)", -1, -1);
  return slotsHeap[0]->add(slots, value, false);
}

std::unique_ptr<HitSlotsHeap::IntersectedHeap> HitSlotsHeap::make_own_store() const {
  const IntersectedHeap* first = slotsHeap[0];
  std::unique_ptr<IntersectedHeap> own(new (std::nothrow) IntersectedHeap(first->minValue, first->maxValue, slotSize));
  if (own == nullptr || own->init() < 0)
    return nullptr;
  return own;
}

HitSlots* HitSlotsHeap::take_best(bool thread_safe) {
  HitSlots* block = nullptr;
  if (thread_safe)
    return take_blocks(&block, 1, 1) == 1 ? block : nullptr;
  return slotsHeap[0]->take_best(nullptr);
}

int HitSlotsHeap::take_locked(IntersectedHeap* store, HitSlots** blocks, int max_blocks, int min_intervals,
                              int takers) {
  if (takers > 0) {
    // Of what all stores hold: a part's take of its own store must leave
    // the others their share of the last intervals.
    const Large held = takeStores > 1 ? heldLeft.load(std::memory_order_relaxed) : store->numHeld;
    const Large share = held / (2 * Large(takers));
    min_intervals = int(std::clamp<Large>(share, std::min(MIN_TAKE, min_intervals), min_intervals));
  }
  int n = 0, taken = 0;
  while (n < max_blocks && taken < min_intervals) {
    int count = 0;
    HitSlots* block = store->take_best(nullptr, &count);
    if (block == nullptr)
      break;
    blocks[n++] = block;
    taken += count;
  }
  if (takeStores > 1)
    heldLeft.fetch_sub(taken, std::memory_order_relaxed);
  return n;
}

int HitSlotsHeap::take_blocks(HitSlots** blocks, int max_blocks, int min_intervals, int takers) {
  // Each take holds the lock for a few blocks' lines from other cores
  // (1.5 us on average at eight parts and 150, where the takes hold it over
  // half of the evaluation): a part polling 20 us slept there about once a
  // search, and a wake-up costs more than polling on.
  if (takeStores <= 1) {
    zod_lock_polling(heapMutex, TAKE_SPIN_MICROS);
    std::lock_guard<std::mutex> lock(heapMutex, std::adopt_lock);
    const int n = take_locked(slotsHeap[0], blocks, max_blocks, min_intervals, takers);
    bestLeft.store(slotsHeap[0]->best_value(), std::memory_order_relaxed);
    return n;
  }
  // The store this thread's sweep filled while it holds intervals: their
  // slots lie in this core's cache, where the intervals of other stores
  // are fetched from the cores that wrote them (measured: 4-5 % a search
  // at 150 with four and eight parts, 1-2.5 % at 160). Then the store
  // with the best intervals left; one that another part emptied meanwhile
  // says so now, and the next is tried.
  for (unsigned waits = 0;;) {
    int s = own_store();
    if (s < 0)
      for (int k = 0, best = 0; k < takeStores; ++k) {
        const int b = storeTakes[k].best.load(std::memory_order_relaxed);
        if (b > best) {
          best = b;
          s = k;
        }
      }
    // Only values above 0 are taken. Stores not swept yet fill while every
    // task runs; a task not begun may be this thread's next.
    if (s < 0) {
      if (complete.load(std::memory_order_acquire) ||
          tasksStarted.load(std::memory_order_relaxed) < takeStores)
        return 0;
      zod_spin_pause(++waits);
      continue;
    }
    zod_lock_polling(storeTakes[s].mu, TAKE_SPIN_MICROS);
    std::lock_guard<std::mutex> lock(storeTakes[s].mu, std::adopt_lock);
    const int n = take_locked(slotsHeap[s], blocks, max_blocks, min_intervals, takers);
    storeTakes[s].best.store(slotsHeap[s]->best_value(), std::memory_order_relaxed);
    if (n > 0)
      return n;
  }
}

int HitSlotsHeap::best_left() const {
  if (takeStores <= 1)
    return bestLeft.load(std::memory_order_relaxed);
  if (!complete.load(std::memory_order_acquire))
    return INT_MAX;
  int best = INT_MIN;
  for (int k = 0; k < takeStores; ++k)
    best = std::max(best, storeTakes[k].best.load(std::memory_order_relaxed));
  return best;
}

int HitSlotsHeap::own_store() const {
  const SweptStore& mine = t_swept;
  if (takeStores <= 1 || mine.collection != collection || mine.store < 0 || mine.store >= takeStores)
    return -1;
  return storeTakes[mine.store].best.load(std::memory_order_relaxed) > 0 ? mine.store : -1;
}

int HitSlotsHeap::next_take_value() const {
  const int own = own_store();
  return own >= 0 ? storeTakes[own].best.load(std::memory_order_relaxed) : best_left();
}
