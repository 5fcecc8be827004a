// FLAGS recall: per-domain recall on the bit matrices, the entry sweep that
// merges the domains' hits, the grouping of entries by their matched flags
// into candidates, and the recall over the flag names.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/dime/dime_flags_method.h"
#include "kernel/tera/tera_proc.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_heap.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_prefetch.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_sort.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_time.h"

namespace {

// Signatures and entry lists of one recall come from one pool.
constexpr VInt SIGNATURE_BLOCK = 10000;

// Reads far apart (bits, lengths of scattered entries) are fetched this many
// entries ahead: a recall on cold caches waits on memory, and many reads in
// flight hide most of it.
constexpr VInt FETCH_AHEAD = 128;

bool is_detect_mode(int mode) { return mode >= DastOptions::DETECT0 && mode <= DastOptions::DETECT9; }

ZodReporter* reporter(ZodReporter* rep) { return rep != nullptr ? rep : ZodReporter::use_default(); }

// The values of a candidate: its array, or the single entry of the forms
// that keep it inline or as the entry number.
int cand_values(const TeraCand* cand, const Large** values, Large* single) {
  const Large* array = nullptr;
  const int n = cand->get(&array);
  if (array != nullptr || cand->is_inline()) {
    *values = array;
    return n;
  }
  *single = (Large)n;
  *values = single;
  return 1;
}

// Ascending entries without repeats, in place; the new count. Entries that
// lie close together (the union of many combinations' lists) go through a
// bit set over their range, which costs a pass instead of a sort.
int sort_unique(Large* ids, int n) {
  if (n < 64) {
    std::sort(ids, ids + n);
    return dedup(ids, n);
  }
  const auto [low, high] = std::minmax_element(ids, ids + n);
  const Large first = *low;
  const size_t words = (size_t)((*high - first) >> 6) + 1;
  if (words > (size_t)n * 4) {
    std::sort(ids, ids + n);
    return dedup(ids, n);
  }
  std::vector<uint64_t> bits(words, 0);
  for (int i = 0; i < n; ++i) {
    const Large d = ids[i] - first;
    bits[d >> 6] |= (uint64_t)1 << (d & 63);
  }
  int out = 0;
  for (size_t w = 0; w < words; ++w)
    for (uint64_t b = bits[w]; b != 0; b &= b - 1)
      ids[out++] = first + (Large)((w << 6) + (size_t)__builtin_ctzll(b));
  return out;
}

// The local id of a query value's flag, a negated value as the complement.
int local_flag(int id, int offset) { return id >= 0 ? id - offset : ~(~id - offset); }

// The least sum of weights with which an entry of any length can reach
// `min_value` under `score`; 1 when the model gives no such bound. Only the
// maximum model is bounded here: its score never exceeds that at length q
// and grows with the sum.
int least_accepted_sum(TeraEval::Eval* score, int query_len, int max_sum, int min_value) {
  if (score != &TeraEval::eval_maximum || query_len < 1) return 1;
  for (int m = 1; m <= max_sum; ++m)
    if (std::clamp(score(query_len, m, query_len), 0, 255) >= min_value) return m;
  return max_sum + 1;
}

// The greatest entry length with which a sum of at most `max_sum` can reach
// `min_value` under `score`, or -1 when no length is bounded. Only the
// maximum model: its score stays the same below length q and does not grow
// above it.
int max_accepted_length(TeraEval::Eval* score, int query_len, int max_sum, int min_value) {
  constexpr int kLongest = 65535;  // lengths are 16-bit
  if (score != &TeraEval::eval_maximum || query_len < 1 || max_sum < 1 || min_value < 1) return -1;
  auto accepted = [&](int length) { return std::clamp(score(query_len, max_sum, length), 0, 255) >= min_value; };
  if (!accepted(query_len)) return -1;
  // Near 255 * max_sum / min_value, then settled by the score itself.
  int c = (int)std::clamp<long long>(255LL * max_sum / min_value, query_len, kLongest);
  while (c > query_len && !accepted(c)) --c;
  while (c < kLongest && accepted(c + 1)) ++c;
  return c >= kLongest ? -1 : c;
}

// Whether a hit of the query label shows that the entry holds the label:
// plain values only (a negated value or a numeric comparison also hits
// entries without it).
bool hit_holds_label(const FlagsLabel* label) {
  if (label == nullptr || label->numericIdx >= 0 || label->numValues < 1) return false;
  for (int v = 0; v < label->numValues; ++v) {
    const FlagsValue* value = label->flagValues.elemArray[v];
    if (value == nullptr || value->valID <= 0 || value->cmpType != FlagsValue::NOT_NUMERIC) return false;
  }
  return true;
}

// The key (combination) of ascending ids of one domain's id map.
class AscendingIndex {
public:
  AscendingIndex() = default;
  explicit AscendingIndex(const ZodIdMap* map) : map(map) {}

  Large get(Large id) { return map != nullptr ? map->get_index(id, &hint) : ZodIdMap::NONE; }

private:
  const ZodIdMap* map = nullptr;
  VInt hint = 0;  // where the previous id was found
};

// One candidate's entries as walked by the sweep.
struct EntryCursor {
  const Large* ids;
  int pos;
  int num;
  int weight;
  int slot;              // the domain minus the recall's lowest domain
  int combination = -1;  // the built combination of every entry, when known
};

int cmp_cursor(EntryCursor* a, EntryCursor* b) {
  const Large x = a->ids[a->pos];
  const Large y = b->ids[b->pos];
  return x < y ? -1 : (x > y ? 1 : 0);
}

int cmp_signature(ZodBulk::List* a, ZodBulk::List* b) { return ZodBulk::List::cmp(a, b); }

// A bit per entry, over scratch words of this thread that are all 0
// between uses: the bits set are recorded and cleared again on destruction,
// which costs the entries marked instead of the whole range.
class EntryMarks {
public:
  EntryMarks() {
    if (!spare().empty()) {
      words = std::move(spare().back().words);
      marked = std::move(spare().back().marked);
      spare().pop_back();
    }
  }
  ~EntryMarks() {
    clear();
    if (marked.capacity() > kKeptMarks) std::vector<Large>().swap(marked);
    spare().push_back(Scratch{std::move(words), std::move(marked)});
  }
  EntryMarks(const EntryMarks&) = delete;
  EntryMarks& operator=(const EntryMarks&) = delete;

  void set(Large e) {
    const size_t w = (size_t)(e >> 6);
    if (w >= words.size()) words.resize(std::max(w + 1, 2 * words.size()), 0);
    const uint64_t bit = (uint64_t)1 << (e & 63);
    if ((words[w] & bit) == 0) {
      words[w] |= bit;
      marked.push_back(e);
    }
  }
  bool has(Large e) const {
    const size_t w = (size_t)(e >> 6);
    return w < words.size() && ((words[w] >> (e & 63)) & 1) != 0;
  }
  // Sets `n` ids; their words (far apart) are fetched ahead.
  void set_all(const Large* ids, size_t n) {
    if (n == 0) return;
    marked.reserve(marked.size() + n);
    const size_t need = (size_t)(*std::max_element(ids, ids + n) >> 6) + 1;
    if (need > words.size()) words.resize(std::max(need, 2 * words.size()), 0);
    for (size_t k = 0; k < std::min(n, (size_t)FETCH_AHEAD); ++k) zod_prefetch<1>(words.data() + (ids[k] >> 6));
    for (size_t k = 0; k < n; ++k) {
      if (k + FETCH_AHEAD < n) zod_prefetch<1>(words.data() + (ids[k + FETCH_AHEAD] >> 6));
      set(ids[k]);
    }
  }
  // Keeps the ids that are set, in order; the new count. Their words are
  // fetched ahead.
  size_t keep_set(Large* ids, size_t n) const {
    auto word = [&](size_t k) { return words.data() + std::min((size_t)(ids[k] >> 6), words.size()); };
    for (size_t k = 0; k < std::min(n, (size_t)FETCH_AHEAD); ++k) zod_prefetch(word(k));
    size_t out = 0;
    for (size_t k = 0; k < n; ++k) {
      if (k + FETCH_AHEAD < n) zod_prefetch(word(k + FETCH_AHEAD));
      const Large e = ids[k];
      ids[out] = e;
      out += has(e);
    }
    return out;
  }
  void clear() {
    for (Large e : marked) words[(size_t)(e >> 6)] = 0;
    marked.clear();
  }
  // The entries set, in the order first set.
  const std::vector<Large>& entries() const { return marked; }
  const uint64_t* data() const { return words.data(); }
  size_t size() const { return words.size(); }

private:
  // A record of marks grown past this is given back.
  static constexpr size_t kKeptMarks = (size_t)1 << 18;
  struct Scratch {
    std::vector<uint64_t> words;
    std::vector<Large> marked;
  };
  // Cleared words (and empty records) of this thread's earlier sets.
  static std::vector<Scratch>& spare() {
    thread_local std::vector<Scratch> kept;
    return kept;
  }
  std::vector<uint64_t> words;
  std::vector<Large> marked;
};

// An id vector that keeps its room for this thread's next recall: the
// recall's lists are copied and cut in a few of them, and new ones would
// cost an allocation each time.
class ScratchIds {
public:
  ScratchIds() {
    if (!spare().empty()) {
      ids = std::move(spare().back());
      spare().pop_back();
    }
  }
  ~ScratchIds() {
    ids.clear();
    if (ids.capacity() <= kKeptIds) spare().push_back(std::move(ids));
  }
  ScratchIds(const ScratchIds&) = delete;
  ScratchIds& operator=(const ScratchIds&) = delete;

  std::vector<Large>* get() { return &ids; }

private:
  static constexpr size_t kKeptIds = (size_t)1 << 18;
  static std::vector<std::vector<Large>>& spare() {
    thread_local std::vector<std::vector<Large>> kept;
    return kept;
  }
  std::vector<Large> ids;
};

// The signature lists of one recall, from a pool of this thread that the
// previous recall left with every list put back: a recall files few
// signatures, and a new pool's blocks cost more than the sweep.
class SignaturePool {
public:
  SignaturePool() : pool(std::move(spare())) {
    if (pool == nullptr) pool = std::make_unique<ZodBulk>(SIGNATURE_BLOCK);
  }
  SignaturePool(const SignaturePool&) = delete;
  SignaturePool& operator=(const SignaturePool&) = delete;

  ZodBulk* get() { return pool.get(); }
  // Puts the tree's lists back; a pool left without lists in use (and not
  // grown large) serves the thread's next recall.
  void keep(AVLTree<ZodBulk::List*, ZodBulk::List*>* signatures) {
    signatures->for_each([&](ZodBulk::List* signature, ZodBulk::List* entries) {
      pool->put(signature);
      pool->put(entries);
      return 0;
    });
    if (pool->totalUsage == 0 && pool->totalAlloc <= kKeptWords && spare() == nullptr) spare() = std::move(pool);
  }

private:
  static constexpr VUint kKeptWords = (VUint)1 << 18;
  static std::unique_ptr<ZodBulk>& spare() {
    thread_local std::unique_ptr<ZodBulk> kept;
    return kept;
  }
  std::unique_ptr<ZodBulk> pool;
};

// Cuts the cursors down to the entries that a cursor of every slot in
// `required` holds (their lists ascending); empty cursors go. The cut lists
// live in `storage` (its former ids dropped). Only a shortcut: the sweep
// refuses the dropped entries anyway. Costs the cursors' entries, not the
// range they span.
void keep_common_entries(const std::vector<int>& required, std::vector<EntryCursor>* cursors,
                         std::vector<Large>* storage) {
  // The first slot's entries, then those of them every further slot holds.
  size_t all = 0;
  for (const EntryCursor& c : *cursors) all += (size_t)(c.num - c.pos);
  ScratchIds common_ids;
  std::vector<Large>& common = *common_ids.get();
  std::vector<Large>& pending = *storage;
  pending.clear();
  pending.reserve(all);
  for (const EntryCursor& c : *cursors)
    if (c.slot == required[0]) common.insert(common.end(), c.ids + c.pos, c.ids + c.num);
  for (size_t j = 1; j < required.size() && !common.empty(); ++j) {
    EntryMarks hit;
    pending.clear();
    for (const EntryCursor& c : *cursors)
      if (c.slot == required[j]) pending.insert(pending.end(), c.ids + c.pos, c.ids + c.num);
    hit.set_all(pending.data(), pending.size());
    common.resize(hit.keep_set(common.data(), common.size()));
  }
  EntryMarks keep;
  keep.set_all(common.data(), common.size());
  // Every cursor's entries side by side, cut at once; each cursor's kept
  // entries stay at the front of its range.
  pending.clear();
  std::vector<size_t> ends;
  ends.reserve(cursors->size());
  for (const EntryCursor& c : *cursors) {
    pending.insert(pending.end(), c.ids + c.pos, c.ids + c.num);
    ends.push_back(pending.size());
  }
  std::vector<EntryCursor> out;
  out.reserve(cursors->size());
  size_t begin = 0;
  for (size_t i = 0; i < cursors->size(); ++i) {
    const EntryCursor& c = (*cursors)[i];
    Large* ids = storage->data() + begin;
    const size_t kept = keep.keep_set(ids, ends[i] - begin);
    if (kept > 0) out.push_back(EntryCursor{ids, 0, (int)kept, c.weight, c.slot, c.combination});
    begin = ends[i];
  }
  *cursors = std::move(out);
}

// Publishes `made` in `slot` unless another thread published first; the one
// published, which every caller then keeps.
template <class T>
T* publish_first(std::atomic<T*>& slot, std::unique_ptr<T> made) {
  T* expected = nullptr;
  if (slot.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel, std::memory_order_acquire))
    return made.release();
  return expected;
}

}  // namespace

// ---------------------------------------------------------------- holder

void FlagHolder::add(int local_id) {
  if (numFlags == reservedSpace) {
    const int room = std::max(2 * reservedSpace, 16);
    int* grown = static_cast<int*>(memAt.alloc((size_t)room * sizeof(int)));
    if (numFlags > 0) std::memcpy(grown, flagArr, (size_t)numFlags * sizeof(int));
    flagArr = grown;
    reservedSpace = room;
  }
  flagArr[numFlags++] = local_id;
}

void FlagHolder::finish() {
  if (numFlags < 2) return;
  std::sort(flagArr, flagArr + numFlags);
  numFlags = (int)(std::unique(flagArr, flagArr + numFlags) - flagArr);
}

// ---------------------------------------------------------------- domain recall

int FlagsDomain::get_combination(const DimeFlagsMethod* method, Large entry) const {
  if (method->is_instant_entry(entry)) {
    // Entries below the hit lists' value limit are hidden from this reader.
    if (instExt == nullptr || entry < instExt->hitList.valueLimit) return -1;
    const Large c = instExt->get_combi_id(entry);
    // The number comes from the shared map: only what this reader can see.
    if (c == FM_NONE || c >= instExt->get_num_combis() || c > (Large)INT_MAX) return -1;
    return (int)c;
  }
  if (infoHandle == nullptr) return -1;
  const Large c = infoHandle->get_index(entry);
  if (c == ZodIdMap::NONE || c >= (Large)numEntry) return -1;
  return (int)c;
}

Small* FlagsDomain::least_entry_lengths(const FlagsLengthBound* bound) const {
  if (bound == nullptr || bound->lengths == nullptr || infoHandle == nullptr || numEntry < 1) return nullptr;
  LeastLengths* have = leastLengths.load(std::memory_order_acquire);
  if (have == nullptr)
    have = publish_first(leastLengths, std::make_unique<LeastLengths>(LeastLengths{
                                           bound->lengths, bound->numEntries, std::make_unique<Small[]>((size_t)numEntry)}));
  return have->lengths == bound->lengths && have->numEntries == bound->numEntries ? have->least.get() : nullptr;
}

const Small* FlagsDomain::combination_labels(const DimeFlagsMethod* method) const {
  if (method == nullptr || bitCount == nullptr || numEntry < 1 || numFlags < 1 || hasstr(method->aliasFile))
    return nullptr;
  CombinationLabels* have = combinationLabels.load(std::memory_order_acquire);
  if (have == nullptr) {
    std::unique_ptr<Small[]> labels;
    // An entry's length counts a run of equal label names once (its flags go
    // domain by domain): with a name in several domains, or labels without
    // one (bare values), the labels held would not bound it.
    std::vector<const char*> names;
    for (int l = 0; l < method->numLabels && method->labelName != nullptr; ++l) names.push_back(method->labelName[l]);
    bool distinct = names.size() == (size_t)method->numLabels &&
                    std::find(names.begin(), names.end(), nullptr) == names.end();
    if (distinct) {
      std::sort(names.begin(), names.end(), [](const char* a, const char* b) { return strcmp(a, b) < 0; });
      distinct = std::adjacent_find(names.begin(), names.end(), [](const char* a, const char* b) {
                   return strcmp(a, b) == 0;
                 }) == names.end();
    }
    if (distinct) {
      labels = std::make_unique<Small[]>((size_t)numEntry);
      ZodAttach at;
      std::vector<int> locals;
      // A label's flags are consecutive: the union of their columns marks the
      // combinations that hold it.
      for (int f = 0; f < numFlags && labels != nullptr;) {
        const int label = method->label_of((Large)(flagOffset + f));
        if (label < 0) {
          labels.reset();
          break;
        }
        locals.clear();
        for (; f < numFlags && method->label_of((Large)(flagOffset + f)) == label; ++f) locals.push_back(f);
        const VBit* rows = bitCount->get_group((int)locals.size(), locals.data(), &at);
        for (int w = 0; rows != nullptr && w < bitCount->numWords; ++w)
          for (VBit b = rows[w]; b != 0; b &= b - 1) {
            const int c = w * 64 + __builtin_ctzll(b);
            if (c < numEntry) ++labels[c];
          }
      }
    }
    // Published also when there are none, so that the names are checked once.
    have = publish_first(combinationLabels,
                         std::make_unique<CombinationLabels>(CombinationLabels{bitCount, std::move(labels)}));
  }
  return have->matrix == bitCount ? have->labels.get() : nullptr;
}

const int64_t* FlagsDomain::flag_entry_counts() const {
  if (bitCount == nullptr || infoHandle == nullptr || numEntry < 1 || numFlags < 1) return nullptr;
  FlagEntryCounts* have = flagEntryCounts.load(std::memory_order_acquire);
  if (have == nullptr) {
    std::vector<int64_t> lengths((size_t)numEntry);
    for (int c = 0; c < numEntry; ++c) lengths[(size_t)c] = (int64_t)infoHandle->get((Large)c).length;
    auto counts = std::make_unique<int64_t[]>((size_t)numFlags);
    ZodAttach at;
    for (int k = 0; k < numFlags; ++k) {
      int* combis = nullptr;
      const int n = bitCount->get_all_combis(k, &combis, &at);
      int64_t sum = 0;
      for (int i = 0; i < n; ++i)
        if (combis[i] < numEntry) sum += lengths[(size_t)combis[i]];
      counts[(size_t)k] = sum;
      at.release();
    }
    have = publish_first(flagEntryCounts,
                         std::make_unique<FlagEntryCounts>(FlagEntryCounts{bitCount, infoHandle, std::move(counts)}));
  }
  return have->matrix == bitCount && have->map == infoHandle ? have->counts.get() : nullptr;
}

void FlagsDomain::entry_combinations(const Large* entries, VInt n, Large* combis) const {
  const ZodIdMap* map = infoHandle;
  if (map == nullptr || n <= 0) {
    std::fill(combis, combis + std::max<VInt>(n, 0), ZodIdMap::NONE);
    return;
  }
  // A key list or blocks number the ids; without keys the map numbers an id
  // as itself and needs no search.
  const BlockIndex* index = map->blockIndex;
  const bool rankable = index != nullptr && index->blockKey != nullptr && map->reverseInfo != nullptr;
  EntryRanks* have = rankable ? entryRanks.load(std::memory_order_acquire) : nullptr;
  if (rankable && have == nullptr) {
    auto made = std::make_unique<EntryRanks>();
    made->map = map;
    // The numbered ids in ascending order: a key list's keys, or each block's
    // run of ids. The ranks stand for the numbers only where the numbers count
    // up from 0 in that order, as the map makes them; a read image that says
    // otherwise keeps the map's own look-up.
    const size_t words = (size_t)map->maxValue / 64 + 1;
    auto bits = std::make_unique<uint64_t[]>(words);
    bool ascending = true;
    bool any = false;
    Large last = 0;
    auto number = [&](Large id) {
      if ((any && id <= last) || id > map->maxValue) return false;
      bits[id >> 6] |= (uint64_t)1 << (id & 63);
      any = true;
      last = id;
      return true;
    };
    if (index->blockStart == nullptr) {
      for (Large i = 0; ascending && i < index->numKeys; ++i) ascending = number(index->blockKey[i]);
    } else {
      ascending = index->blockStart[0] == 0;
      for (Large i = 0; ascending && i < index->numKeys; ++i) {
        const Large len = index->blockStart[i + 1] - index->blockStart[i];
        ascending = index->blockStart[i + 1] > index->blockStart[i];
        for (Large k = 0; ascending && k < len; ++k) ascending = number(index->blockKey[i] + k);
      }
    }
    if (ascending) {
      made->before = std::make_unique<uint32_t[]>(words);
      uint32_t run = 0;
      for (size_t w = 0; w < words; ++w) {
        made->before[w] = run;
        run += (uint32_t)bit_count(bits[w]);
      }
      made->bits = std::move(bits);
      made->words = words;
    }
    have = publish_first(entryRanks, std::move(made));
  }
  if (have == nullptr || have->map != map || have->words == 0) {
    map->get_indexes(entries, n, combis);
    return;
  }
  // Numbers first, then the reverse map's keys read with later ones fetched
  // ahead; a number outside the reverse map, or a key the map does not
  // answer, gives none, as the map's own look-up reads a damaged image.
  const ZodBits* reverse = map->reverseInfo;
  constexpr VInt kChunk = 512;
  constexpr VInt kAhead = 16;
  VInt pos[kChunk];
  for (VInt start = 0; start < n; start += kChunk) {
    const VInt m = std::min(kChunk, n - start);
    for (VInt k = 0; k < m; ++k) {
      const Large e = entries[start + k];
      const size_t w = (size_t)(e >> 6);
      const uint64_t word = w < have->words ? have->bits[w] : 0;
      const uint64_t below = ((uint64_t)1 << (e & 63)) - 1;
      pos[k] = (word >> (e & 63)) & 1 ? (VInt)have->before[w] + (VInt)bit_count(word & below) : -1;
    }
    for (VInt k = 0; k < m; ++k) {
      if (k + kAhead < m) reverse->prefetch(pos[k + kAhead]);
      Large key = ZodIdMap::NONE;
      if (pos[k] >= 0 && pos[k] < reverse->numIndices) {
        const Mask v = reverse->get(pos[k]);
        if (v != reverse->posMask && v < map->numKeys) key = (Large)v;
      }
      combis[start + k] = key;
    }
  }
}

namespace {

// The rows of the built matrix that one numeric query value selects; null
// (warned) for a text that is not a number or an unknown comparison.
VBit* numeric_rows(const TeraCount* bits, const FlagsValue* value, int first, int max_bit, ZodAttach* at,
                   ZodReporter* rep) {
  const char* text = value->valStr != nullptr ? value->valStr : "";
  char* end = nullptr;
  errno = 0;
  const long long number = strtoll(text, &end, 10);
  // value + 1 must fit an int.
  if (end == text || errno == ERANGE || number > (long long)INT_MAX - 1) {
    ZodReporter::ev_wprintf(reporter(rep), "String '%s' is not a valid integer", text);
    return nullptr;
  }
  int v = 0;
  if (number < 0)
    ZodReporter::ev_wprintf(reporter(rep), "Value '%s' is negative. Numeric labels only support non-negative values.",
                            text);
  else
    v = (int)number + 1;
  switch (value->cmpType) {
    case FlagsValue::NUMERIC_EQUAL: return bits->get_numeric_exact(v, first, max_bit, 0, at);
    case FlagsValue::NUMERIC_NOT_EQUAL: {
      // The complement of the equal rows: a number the label's bits cannot
      // hold differs from every stored one (the matrix answers no row for it).
      VBit* rows = bits->get_numeric_exact(v, first, max_bit, 0, at);
      if (rows != nullptr) {
        TeraProc::bit_not(bits->numWords, rows, rows);
        bits->trim_bits(rows);
      }
      return rows;
    }
    case FlagsValue::NUMERIC_GREATER_EQUAL: return bits->get_numeric_geq(v, first, max_bit, at);
    case FlagsValue::NUMERIC_SMALLER: return bits->get_numeric_smaller(v, first, max_bit, at);
    default: return nullptr;
  }
}

// The same over the instant combinations, from the parsed number.
VBit* numeric_inst_rows(const FlagsDomainExt* ext, const FlagsValue* value, int first, int num_bits,
                        ZodAttach* at) {
  const VInt v = std::max(value->valNum, 0);
  switch (value->cmpType) {
    case FlagsValue::NUMERIC_EQUAL: return ext->get_numeric_eq(v, first, num_bits, at);
    case FlagsValue::NUMERIC_NOT_EQUAL: return ext->get_numeric_ne(v, first, num_bits, at);
    case FlagsValue::NUMERIC_GREATER_EQUAL: return ext->get_numeric_ge(v, first, num_bits, at);
    case FlagsValue::NUMERIC_SMALLER: return ext->get_numeric_lt(v, first, num_bits, at);
    default: return nullptr;
  }
}

// One candidate of the instant entries that built combinations gained.
int add_instant_hits(const FlagsDomain* domain, TeraResult* side, int quality, int num_combis, const Large* combis,
                     ZodAttach* at) {
  const FlagsDomainExt* instExt = domain->instExt;
  VInt total = 0;
  for (int i = 0; i < num_combis; ++i) total += instExt->resolve_get_size(combis[i]);
  if (total == 0) return 0;
  Large* entries = static_cast<Large*>(side->alloc((size_t)total * sizeof(Large)));
  VInt filled = 0;
  for (int i = 0; i < num_combis && filled < total; ++i) {
    const Large* items = nullptr;
    const Large num = instExt->resolve(combis[i], &items, at);
    const VInt take = std::min<VInt>(num, total - filled);
    if (take > 0) std::memcpy(entries + filled, items, (size_t)take * sizeof(Large));
    filled += take;
  }
  const int num = sort_unique(entries, (int)filled);
  if (num > 0) side->add(quality, new TeraCand(num, entries, nullptr));
  return 0;
}

// A combination's entry list as a bounded resolve reads it: where it lies in
// the shared array ([begin, end), moved by every pass).
struct ListedCombination {
  const Large* ids;
  VInt num;
  Large combination;
  VInt begin;
  VInt end;
  bool ascending;
};

// Scratch of this thread's bounded resolves, kept between recalls: lists are
// copied and cut there, and only the entries kept go to the result (far
// fewer; a large allocation per candidate costs more than the cut).
struct ResolveScratch {
  // A scratch grown past this many ids or lists is given back after the
  // recall.
  static constexpr size_t kKeptIds = (size_t)1 << 18;
  static constexpr size_t kKeptLists = (size_t)1 << 14;

  std::vector<ListedCombination> lists;
  std::unique_ptr<Large[]> ids;
  size_t room = 0;

  Large* reserve(size_t n) {
    if (n > room) {
      room = std::max(n, 2 * room);
      ids = std::make_unique_for_overwrite<Large[]>(room);
    }
    return ids.get();
  }
  void trim() {
    if (lists.capacity() > kKeptLists) std::vector<ListedCombination>().swap(lists);
    if (room <= kKeptIds) return;
    ids.reset();
    room = 0;
  }
};

ResolveScratch& resolve_scratch() {
  thread_local ResolveScratch scratch;
  return scratch;
}

// The entries of a candidate's built combinations (of `weight`) that `bound`
// keeps, side by side in `*entries` (allocated in `result`), each
// combination's as one range of `scratch->lists`; the number kept.
// Combinations whose every entry the bound leaves out (as an earlier recall
// read them) or that hold too many labels for an accepted entry are not read.
VInt bounded_entries(const FlagsDomain* domain, const Large* combis, int num_combis, int weight,
                     const FlagsLengthBound* bound, Small* least, ResolveScratch* scratch, TeraResult* result,
                     Large** entries) {
  const Large numEntry = (Large)domain->numEntry;
  std::vector<ListedCombination>* lists = &scratch->lists;
  lists->clear();
  // The labels an accepted entry holds beside those of its combination here.
  const int elsewhere = std::max(bound->elsewhere - weight, 0);
  VInt total = 0;
  for (int i = 0; i < num_combis; ++i) {
    const Large c = combis[i];
    if (c >= numEntry) continue;
    if (bound->labels != nullptr && (int)bound->labels[c] + elsewhere > bound->maxLength) continue;
    const int known = least != nullptr ? std::atomic_ref<Small>(least[c]).load(std::memory_order_relaxed) : 0;
    if (known != 0 && known - 1 > bound->maxLength) continue;
    const IdList list = domain->infoHandle->get(c);
    if (list.length == 0) continue;
    zod_prefetch(list.values);
    lists->push_back(ListedCombination{list.values, (VInt)list.length, c, total, total + (VInt)list.length, true});
    total += list.length;
  }
  Large* ids = scratch->reserve((size_t)std::max<VInt>(total, 1));
  // The lists side by side, then cut in place by passes over the whole
  // array: what a pass reads far apart (bits, lengths) is fetched ahead
  // across the combinations' borders.
  for (ListedCombination& l : *lists) {
    std::memcpy(ids + l.begin, l.ids, (size_t)l.num * sizeof(Large));
    for (VInt k = l.begin + 1; k < l.end; ++k) l.ascending &= ids[k - 1] < ids[k];
  }
  if (bound->within != nullptr) {
    // Mostly outside the set: its bits first, the lengths only for those
    // inside.
    auto word = [&](VInt k) { return bound->within + std::min((size_t)(ids[k] >> 6), bound->withinWords); };
    for (VInt k = 0; k < std::min(total, FETCH_AHEAD); ++k) zod_prefetch(word(k));
    VInt out = 0;
    for (ListedCombination& l : *lists) {
      const VInt begin = out;
      for (VInt k = l.begin; k < l.end; ++k) {
        if (k + FETCH_AHEAD < total) zod_prefetch(word(k + FETCH_AHEAD));
        const Large e = ids[k];
        const size_t w = (size_t)(e >> 6);
        ids[out] = e;
        out += w < bound->withinWords && ((bound->within[w] >> (e & 63)) & 1) != 0;
      }
      l.begin = begin;
      l.end = out;
    }
    total = out;
  }
  // Without a branch per entry: each is written, the short ones kept.
  auto length_at = [&](VInt k) { return bound->lengths + std::min(ids[k], bound->numEntries); };
  for (VInt k = 0; k < std::min(total, FETCH_AHEAD); ++k) zod_prefetch(length_at(k));
  VInt filled = 0;
  for (ListedCombination& l : *lists) {
    const VInt begin = filled;
    int shortest = INT_MAX;
    for (VInt k = l.begin; k < l.end; ++k) {
      if (k + FETCH_AHEAD < total) zod_prefetch(length_at(k + FETCH_AHEAD));
      const Large e = ids[k];
      const int length = e < bound->numEntries ? (int)bound->lengths[e] : 0;
      ids[filled] = e;
      filled += length <= bound->maxLength;
      shortest = std::min(shortest, length);
    }
    // With `within` not every entry was read: nothing learnt.
    if (least != nullptr && bound->within == nullptr)
      std::atomic_ref<Small>(least[l.combination]).store((Small)(std::min(shortest, 65534) + 1),
                                                         std::memory_order_relaxed);
    l.begin = begin;
    l.end = filled;
  }
  *entries = static_cast<Large*>(result->alloc((size_t)std::max<VInt>(filled, 1) * sizeof(Large)));
  if (filled > 0) std::memcpy(*entries, ids, (size_t)filled * sizeof(Large));
  return filled;
}

// Replaces the combinations of every candidate of a group at or above
// `min_quality` by their built entries; with instant records, the instant
// entries of every candidate's combinations become candidates of the same
// quality beside them (also below `min_quality`, so that the result's groups
// and limits evolve as without the bound).
int resolve_built(const FlagsDomain* domain, TeraResult* result, int num_labels, bool instant, int min_quality,
                  const FlagsLengthBound* bound, std::vector<FlagsEntryRun>* runs) {
  const Large numEntry = (Large)domain->numEntry;
  const ZodIdMap* infoHandle = domain->infoHandle;
  if (bound == nullptr) runs = nullptr;
  // The sweep takes a run's combination as the map's answer for its
  // entries: only where the map answers.
  const bool confirmed = infoHandle != nullptr && infoHandle->reverseInfo != nullptr;
  Small* least = domain->least_entry_lengths(bound);
  TeraResult side(result->get_string(), result);
  ZodAttach at;
  ResolveScratch& scratch = resolve_scratch();
  for (TeraCandGroup* group = result->get_first_group(); group != nullptr; group = group->nextGroup) {
    const bool resolve = group->candValue >= min_quality;
    for (TeraCand* cand = group->candList; cand != nullptr; cand = cand->nextCand) {
      const Large* combis = nullptr;
      Large single = 0;
      const int num_combis = cand_values(cand, &combis, &single);
      if (num_combis < 1) return ZOD_ERROR("candidate without combinations", num_combis, -1);
      if (!resolve) {
        if (instant && add_instant_hits(domain, &side, group->candValue, num_combis, combis, &at) < 0)
          return ZOD_ERROR("add_instant_hits(side, quality, combinations)", -1, -1);
        continue;
      }
      Large* entries = nullptr;
      VInt filled = 0;
      if (bound == nullptr) {
        VInt total = 0;
        for (int i = 0; i < num_combis; ++i)
          if (combis[i] < numEntry) total += infoHandle->get(combis[i]).length;
        entries = static_cast<Large*>(result->alloc((size_t)std::max<VInt>(total, 1) * sizeof(Large)));
        for (int i = 0; i < num_combis; ++i) {
          if (combis[i] >= numEntry) continue;
          const Large* ids = nullptr;
          const Large num = infoHandle->get_array(combis[i], &ids);
          if (num > 0) std::memcpy(entries + filled, ids, num * sizeof(Large));
          filled += num;
        }
      } else {
        filled = bounded_entries(domain, combis, num_combis, num_labels + group->candValue - 255, bound, least,
                                 &scratch, result, &entries);
        // A map keeps each entry in one combination: a run needs no merge
        // with the others, only its own order.
        for (const ListedCombination& l : scratch.lists) {
          if (runs == nullptr || l.end == l.begin) continue;
          const int num = (int)(l.end - l.begin);
          const int kept = l.ascending ? num : sort_unique(entries + l.begin, num);
          runs->push_back(
              FlagsEntryRun{entries + l.begin, kept, confirmed ? (int)l.combination : -1, group->candValue});
        }
      }
      if (instant && add_instant_hits(domain, &side, group->candValue, num_combis, combis, &at) < 0)
        return ZOD_ERROR("add_instant_hits(side, quality, combinations)", -1, -1);
      if (runs != nullptr) {
        cand->set_info(0, nullptr);
        continue;
      }
      const int num = sort_unique(entries, (int)filled);
      cand->set_info(num, num > 0 ? entries : nullptr);
    }
  }
  scratch.trim();
  if (side.num_cands() > 0) result->add_cands_from(&side);
  return 0;
}

// The instant combinations scored as the built ones, resolved to entries.
int recall_instant(const FlagsDomain* domain, TeraResult* result, const FlagsRecall* query, TeraEval::Model model,
                   ZodAttach* at) {
  const FlagsDomainExt* instExt = domain->instExt;
  const int flagOffset = domain->flagOffset;
  const Large numEntry = (Large)domain->numEntry;
  const int n = query->numLabels;
  VBit** groups = static_cast<VBit**>(at->calloc((size_t)n * sizeof(VBit*)));
  for (int j = 0; j < n; ++j) {
    const FlagsLabel* label = query->flagLabels.elemArray[j];
    if (label->numValues < 1) {
      groups[j] = static_cast<VBit*>(at->calloc((size_t)std::max<Large>(instExt->get_num_words(), 1) * sizeof(VBit)));
      continue;
    }
    if (label->numericIdx >= 0) {
      const FlagsValue* value = label->flagValues.elemArray[0];
      const int first = value->valID - flagOffset;
      groups[j] = numeric_inst_rows(instExt, value, first, label->maxBit + 1, at);
      if (groups[j] == nullptr) return ZOD_ERROR("numeric_inst_rows(value)", j, -1);
      if (value->rangeValue != nullptr) {
        VBit* other = numeric_inst_rows(instExt, value->rangeValue, first, label->maxBit + 1, at);
        if (other == nullptr) return ZOD_ERROR("numeric_inst_rows(value->rangeValue)", j, -1);
        if (value->rangeOperation == FlagsValue::INTERSECT)
          instExt->and_bits(groups[j], other);
        else
          instExt->or_bits(groups[j], other);
      }
      continue;
    }
    int* locals = static_cast<int*>(at->alloc((size_t)label->numValues * sizeof(int)));
    for (int v = 0; v < label->numValues; ++v)
      locals[v] = local_flag(label->flagValues.elemArray[v]->valID, flagOffset);
    groups[j] = instExt->get_groups(label->numValues, locals, at);
  }
  TeraResult scratch(result->get_string(), result);
  if (instExt->match(&scratch, n, groups, model) < 0) return ZOD_ERROR("instExt->match(scratch, n, groups, model)", -1, -1);
  scratch.high_first();
  for (TeraCandGroup* group = scratch.get_first_group(); group != nullptr; group = group->nextGroup) {
    for (TeraCand* cand = group->candList; cand != nullptr; cand = cand->nextCand) {
      const Large* combis = nullptr;
      Large single = 0;
      const int num_combis = cand_values(cand, &combis, &single);
      for (int i = 0; i < num_combis; ++i) {
        // Built combinations got their instant entries from the side result.
        if (combis[i] < numEntry) continue;
        const Large* items = nullptr;
        const Large num = instExt->resolve(combis[i], &items, at);
        if (num == 0) continue;
        Large* entries = static_cast<Large*>(result->alloc((size_t)num * sizeof(Large)));
        std::memcpy(entries, items, num * sizeof(Large));
        const int kept = sort_unique(entries, (int)num);
        result->add(group->candValue, new TeraCand(kept, entries, nullptr));
      }
    }
  }
  return 0;
}

// Walks the candidates' entries in ascending order. Every entry sums the
// weights of the domains that hit it, each domain once (its own last-hit
// entry, so no two domains share a slot); an entry whose quality the result
// accepts files its signature: per domain its combination folded over the
// holder's flags (one word 0 when the domain missed it), then its length and
// quality. Entries of equal signatures share one entry list.
int sweep_entries(const DimeFlagsMethod* method, TeraResult* result, const FlagsRecall* query, int min_domain,
                  int span, const FlagHolder* holders, std::vector<EntryCursor>* cursors, TeraEval::Eval* score,
                  ZodBulk* bulk, AVLTree<ZodBulk::List*, ZodBulk::List*>* signatures) {
  time_analysis_message("COLLECT_INTERVALS", 0, 0, 0, 1, 0);
  DynHeap<EntryCursor*> heap(&cmp_cursor, (int)cursors->size());
  for (EntryCursor& cursor : *cursors)
    if (heap.insert(&cursor) < 0) return ZOD_ERROR("heap.insert(cursor)", -1, -1);
  std::vector<VInt> last_hit((size_t)span, -1);
  std::vector<int> last_combination((size_t)span, -1);  // of the entry, by the cursor that hit it
  const int query_len = query->numLabels + query->numInvalid;
  // Accepted entries come ascending: each domain's built combinations are
  // looked up by a cursor.
  std::vector<AscendingIndex> built_index((size_t)span);
  for (int s = 0; s < span; ++s) built_index[(size_t)s] = AscendingIndex(method->flagDomains[min_domain + s]->infoHandle);
  while (!heap.empty()) {
    const Large entry = heap.get_min()->ids[heap.get_min()->pos];
    int sum = 0;
    while (!heap.empty()) {
      EntryCursor* top = heap.get_min();
      if (top->ids[top->pos] != entry) break;
      if (last_hit[top->slot] != (VInt)entry) {
        sum += top->weight;
        last_hit[top->slot] = entry;
        last_combination[top->slot] = top->combination;
      } else if (last_combination[top->slot] < 0) {
        last_combination[top->slot] = top->combination;
      }
      while (top->pos < top->num && top->ids[top->pos] == entry) ++top->pos;
      if (top->pos >= top->num)
        heap.del_min();
      else
        heap.demote_min();
    }
    if (sum <= 0) continue;
    const Small length = method->get_entry_length(entry);
    const int quality = std::clamp(score(query_len, sum, length), 0, 255);
    if (!result->accept(quality)) continue;
    ZodBulk::List* signature = bulk->get(0);
    if (signature == nullptr) return ZOD_ERROR("bulk->get(0)", -1, -1);
    for (int s = 0; s < span && signature != nullptr; ++s) {
      const Large before = signature->num;
      if (last_hit[s] == (VInt)entry) {
        const FlagsDomain* domain = method->flagDomains[min_domain + s];
        const FlagHolder& holder = holders[s];
        int c = -1;
        if (method->is_instant_entry(entry)) {
          c = domain->get_combination(method, entry);
        } else if (last_combination[(size_t)s] >= 0) {
          c = last_combination[(size_t)s];
        } else {
          const Large built = built_index[(size_t)s].get(entry);
          c = built != ZodIdMap::NONE && built < (Large)std::max(domain->numEntry, 0) ? (int)built : -1;
        }
        if (c >= 0 && c < domain->numEntry && domain->bitCount != nullptr)
          signature = domain->bitCount->fold(c, holder.numFlags, holder.flagArr, signature, bulk);
        else if (c >= domain->numEntry && domain->instExt != nullptr)
          signature = domain->instExt->fold((Large)c, holder.numFlags, holder.flagArr, signature, bulk);
      }
      if (signature != nullptr && signature->num == before) bulk->inc(signature, 0);
    }
    if (signature == nullptr || bulk->inc(signature, length) == nullptr || bulk->inc(signature, quality) == nullptr)
      return ZOD_ERROR("bulk->inc(signature)", -1, -1);
    auto* node = signatures->search(signature);
    if (node != nullptr) {
      bulk->put(signature);
      if (bulk->inc(node->avlValue, entry) == nullptr) return ZOD_ERROR("bulk->inc(entries, entry)", -1, -1);
      continue;
    }
    ZodBulk::List* entries = bulk->get(1);
    if (entries == nullptr) return ZOD_ERROR("bulk->get(1)", -1, -1);
    entries->array[0] = entry;
    signatures->insert(signature)->avlValue = entries;
  }
  return 0;
}

}  // namespace

int FlagsDomain::recall(TeraResult* result, const FlagsRecall* query, TeraEval::Model model, FlagHolder* holder,
                        ZodReporter* rep, int min_quality, const FlagsLengthBound* bound,
                        std::vector<FlagsEntryRun>* runs) const {
  ZodTimeSection section("DOMAIN_RECALL");
  time_analysis_print(0, 0, "Current domain '%s'", domainStr != nullptr ? domainStr : "default");
  if (result == nullptr || query == nullptr || holder == nullptr) return ZOD_ERROR("result && query && holder", -1, -1);
  result->use_collection();
  const int n = query->numLabels;
  if (n < 1) return 0;
  ZodAttach at;
  const bool instant = instEnabled && instExt != nullptr;

  // One bit group per label over the built combinations.
  VBit** groups = static_cast<VBit**>(at.calloc((size_t)n * sizeof(VBit*)));
  int* locals = nullptr;
  int room = 0;
  for (int j = 0; j < n; ++j) {
    const FlagsLabel* label = query->flagLabels.elemArray[j];
    if (label->numValues < 1) continue;
    if (label->numericIdx >= 0) {
      const FlagsValue* value = label->flagValues.elemArray[0];
      const int first = value->valID - flagOffset;
      const int passes = value->rangeValue != nullptr ? 2 : 1;
      for (int p = 0; p < passes; ++p)
        for (int b = 0; b <= label->maxBit; ++b) holder->add(first + b);
      if (bitCount == nullptr) continue;
      groups[j] = numeric_rows(bitCount, value, first, label->maxBit, &at, rep);
      if (groups[j] == nullptr) return ZOD_ERROR("numeric_recall(value)", j, -1);
      if (value->rangeValue != nullptr) {
        VBit* other = numeric_rows(bitCount, value->rangeValue, first, label->maxBit, &at, rep);
        if (other == nullptr) return ZOD_ERROR("numeric_recall(value->rangeValue)", j, -1);
        if (value->rangeOperation == FlagsValue::INTERSECT)
          bitCount->intersect(groups[j], other, groups[j]);
        else
          bitCount->bit_union(groups[j], other, groups[j]);
      }
      continue;
    }
    if (label->numValues > room) {
      room = std::max(label->numValues, 2 * room);
      locals = static_cast<int*>(at.alloc((size_t)room * sizeof(int)));
    }
    for (int v = 0; v < label->numValues; ++v) {
      locals[v] = local_flag(label->flagValues.elemArray[v]->valID, flagOffset);
      holder->add(locals[v] < 0 ? ~locals[v] : locals[v]);
    }
    if (bitCount != nullptr) groups[j] = bitCount->get_group(label->numValues, locals, &at);
  }

  if (bitCount != nullptr && bitCount->numEntry > 0) {
    if (bitCount->match(result, n, groups, model) < 0) return ZOD_ERROR("bitCount->match(result, n, groups, model)", -1, -1);
    if (resolve_built(this, result, n, instant, min_quality, bound, runs) < 0)
      return ZOD_ERROR("resolve_built(result, instant)", -1, -1);
  }
  if (instant && instExt->bitIndex.get_num_entries() > 0 &&
      recall_instant(this, result, query, model, &at) < 0)
    return ZOD_ERROR("recall_instant(result, query, model)", -1, -1);
  holder->finish();
  return n;
}

// ---------------------------------------------------------------- method recall

TeraScanGraph* DimeFlagsMethod::lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) {
  TeraResult* result = scan(query, mode, rep);
  if (result == nullptr) return (TeraScanGraph*)ZOD_ERROR("result = scan(query, mode, rep)", -1, nullptr);
  return new TeraScanGraph(result, query, -1);
}

TeraResult* DimeFlagsMethod::scan(const char* query, DastOptions::Call mode, ZodReporter* rep) {
  if (query == nullptr) return (TeraResult*)ZOD_ERROR("query", -1, nullptr);
  auto* result = new TeraResult(query, recallOpts.get_min_value(mode), recallOpts.get_num_cands(mode),
                                recallOpts.get_max_dist(mode), nullptr);
  if (numLabels == 0 || numDomains < 1 || flagDomains == nullptr) return result;
  if (is_detect_mode(mode)) {
    if (flags_single_recall(result, mode) < 0) {
      delete result;
      return (TeraResult*)ZOD_ERROR("flags_single_recall(result, mode)", -1, nullptr);
    }
  } else if (flags_scan(result, mode, rep) < 0) {
    delete result;
    return (TeraResult*)ZOD_ERROR("flags_scan(result,mode,rep)", -1, nullptr);
  }
  return result;
}

int DimeFlagsMethod::extract_show_flags(int** show_flags, const FlagsRecall* query, ZodAttach* at) const {
  // Room for the query's flags, not the field's.
  int room = 16;
  for (int i = 0; i < query->numLabels; ++i) {
    const FlagsLabel* label = query->flagLabels.elemArray[i];
    room += std::max(label->numericIdx < 0 ? label->numValues : label->maxBit + 1, 0);
  }
  int* flags = static_cast<int*>(at->alloc((size_t)room * sizeof(int)));
  int count = 0;
  auto push = [&](int id) {
    if (count == room) {
      room *= 2;
      int* grown = static_cast<int*>(at->alloc((size_t)room * sizeof(int)));
      std::memcpy(grown, flags, (size_t)count * sizeof(int));
      flags = grown;
    }
    flags[count++] = id;
  };
  for (int i = 0; i < query->numLabels; ++i) {
    const FlagsLabel* label = query->flagLabels.elemArray[i];
    if (label->numericIdx < 0) {
      for (int v = 0; v < label->numValues; ++v) push(label->flagValues.elemArray[v]->valID);
    } else if (label->numValues > 0) {
      const int first = label->flagValues.elemArray[0]->valID;
      for (int b = 0; b <= label->maxBit; ++b) push(first + b);
    }
  }
  std::sort(flags, flags + count);
  *show_flags = flags;
  return count;
}

int DimeFlagsMethod::flags_scan(TeraResult* result, DastOptions::Call mode, ZodReporter* rep) {
  ZodTimeSection section("FLAGS_SCAN");
  const int num_cands = recallOpts.get_num_cands(mode);
  const bool full_cands = recallOpts.get_full_cands();
  TeraEval::Eval* score = TeraEval::get_model_func(recallOpts.get_eval_model(mode), 0);
  if (score == nullptr) return ZOD_ERROR("TeraEval::get_model_func(model)", -1, -1);

  time_analysis_message("EXTRACT_FLAGS", 0, 0, 0, 1, 0);
  // The copies in the domain queries share the decomposer's strings.
  FlagsDecomposeRecall decomposer(this, true, false);
  const FlagsRecall* query = decomposer.get_flags_list();
  if (decomposer.decompose_string(result->get_string(), rep) < 0 || query->numLabels < 1) return 0;
  ZodAttach at;
  int* show_flags = nullptr;
  const int num_show = extract_show_flags(&show_flags, query, &at);
  std::unique_ptr<FlagsRecall[]> domain_queries(new FlagsRecall[size_t(std::max(numDomains, 0))]);
  int lo = INT_MAX;
  int hi = INT_MIN;
  if (extract_domains(query, domain_queries.get(), &lo, &hi) < 0)
    return ZOD_ERROR("extract_domains(query, domain_queries, &lo, &hi)", -1, -1);
  // Copies: to the optimiser any later call might change the escaped ones.
  const int min_domain = lo;
  const int max_domain = hi;
  result->add_query(new FlagsQuery(this, domain_queries.get(), min_domain, max_domain, flagDomains,
                                   query->numLabels, score),
                    1);
  result->use_collection();
  if (max_domain < min_domain) return 0;

  // Domain recall: one result, one holder and one cursor per candidate.
  time_analysis_message("Domain Recall", 0, 0, 0, 1, 0);
  const int span = max_domain - min_domain + 1;
  std::unique_ptr<FlagHolder[]> holders(new FlagHolder[span]);
  std::vector<std::unique_ptr<TeraResult>> domain_results;
  std::vector<FlagsDomain*> recalled;
  std::vector<EntryCursor> cursors;
  std::vector<FlagsEntryRun> runs;
  VInt total = 0;
  int shortest = INT_MAX;
  int longest = 0;
  int domain_labels = 0;
  for (int d = min_domain; d <= max_domain; ++d) domain_labels += std::max(domain_queries[d].numLabels, 0);
  const int needed = least_accepted_sum(score, query->numLabels + query->numInvalid, domain_labels,
                                        result->get_min_value());
  // Entries too long to be accepted are left out of the domains' lists.
  FlagsLengthBound length_bound;
  const int max_length = max_accepted_length(score, query->numLabels + query->numInvalid, domain_labels,
                                             result->get_min_value());
  const bool bounded = max_length >= 0 && !useFixedPos && entryLength != nullptr;
  if (bounded) {
    length_bound.lengths = entryLength;
    length_bound.numEntries = std::min(numCombinations, first_instant_entry());
    length_bound.maxLength = max_length;
  }
  // Query labels whose hit does not show the label held, per domain.
  std::vector<int> loose((size_t)span, 0);
  int loose_labels = 0;
  for (int d = min_domain; d <= max_domain; ++d)
    for (int j = 0; j < domain_queries[d].numLabels; ++j)
      if (!hit_holds_label(domain_queries[d].flagLabels.elemArray[j])) {
        ++loose[d - min_domain];
        ++loose_labels;
      }
  std::vector<int> required;
  for (int d = min_domain; d <= max_domain; ++d)
    if (domain_queries[d].numLabels >= 1 && domain_queries[d].numLabels > domain_labels - needed)
      required.push_back(d - min_domain);
  // The entries of the first required domain: later required domains
  // resolve only those (the rest lacks that domain's hit).
  std::unique_ptr<EntryMarks> within;
  FlagsLengthBound within_bound;
  for (int d = min_domain; d <= max_domain; ++d) {
    const int n = domain_queries[d].numLabels;
    if (n < 1) continue;
    const bool is_required = std::find(required.begin(), required.end(), d - min_domain) != required.end();
    const FlagsLengthBound* domain_bound = bounded ? &length_bound : nullptr;
    if (bounded && is_required && within != nullptr) {
      within_bound = length_bound;
      within_bound.within = within->data();
      within_bound.withinWords = within->size();
      domain_bound = &within_bound;
    }
    FlagsLengthBound labelled_bound;
    if (domain_bound != nullptr) {
      // An accepted entry's labels elsewhere: at least those of its hits
      // there that show their label.
      labelled_bound = *domain_bound;
      labelled_bound.labels = flagDomains[d]->combination_labels(this);
      labelled_bound.elsewhere = needed - (loose_labels - loose[d - min_domain]);
      domain_bound = &labelled_bound;
    }
    const size_t first_cursor = cursors.size();
    auto domain_result = std::make_unique<TeraResult>(result->get_string(), std::max(254 - n / 2, 250), num_cands,
                                                      255, nullptr);
    // The other domains add at most their labels: a weight below this bound
    // leaves every entry of the candidate refused.
    const int min_weight = std::max(needed - (domain_labels - n), 1);
    runs.clear();
    const int rc = flagDomains[d]->recall(domain_result.get(), &domain_queries[d], TeraEval::QUERY_RAW,
                                          &holders[d - min_domain], rep, min_weight + 255 - n, domain_bound,
                                          bounded ? &runs : nullptr);
    if (rc < 0) {
      ZodReporter::ev_wprintf(reporter(rep), "Error during recall on Flags domain\nError code: %i", rc);
      return -1;
    }
    recalled.push_back(flagDomains[d]);
    // Resolved built candidates come as one cursor per combination.
    for (const FlagsEntryRun& run : runs) {
      const int weight = n + run.quality - 255;
      if (weight < min_weight || run.num < 1) continue;
      cursors.push_back(EntryCursor{run.ids, 0, run.num, weight, d - min_domain, run.combination});
      total += run.num;
      shortest = std::min(shortest, run.num);
      longest = std::max(longest, run.num);
    }
    for (TeraCandGroup* group = domain_result->get_first_group(); group != nullptr; group = group->nextGroup) {
      const int weight = n + group->candValue - 255;
      for (TeraCand* cand = group->candList; cand != nullptr; cand = cand->nextCand) {
        const Large* ids = nullptr;
        const int num = cand->has_values() ? cand->get(&ids) : 0;
        if (weight < min_weight || num < 1 || ids == nullptr) continue;
        cursors.push_back(EntryCursor{ids, 0, num, weight, d - min_domain});
        total += num;
        shortest = std::min(shortest, num);
        longest = std::max(longest, num);
      }
    }
    domain_results.push_back(std::move(domain_result));
    if (bounded && is_required && required.size() > 1 && within == nullptr) {
      within = std::make_unique<EntryMarks>();
      ScratchIds scratch;
      std::vector<Large>& ids = *scratch.get();
      size_t all = 0;
      for (size_t c = first_cursor; c < cursors.size(); ++c) all += (size_t)(cursors[c].num - cursors[c].pos);
      ids.reserve(all);
      for (size_t c = first_cursor; c < cursors.size(); ++c)
        ids.insert(ids.end(), cursors[c].ids + cursors[c].pos, cursors[c].ids + cursors[c].num);
      within->set_all(ids.data(), ids.size());
    }
  }
  if (recalled.empty()) return 0;
  time_analysis_print(0, 0, "Created %i hit iterators with a total length of %i entries", (int)cursors.size(),
                      (int)std::min<VInt>(total, INT_MAX));
  time_analysis_print(0, 0, "Shortest list: %i, longest list: %i", cursors.empty() ? 0 : shortest, longest);

  // Domains whose labels outweigh the slack between the labels and the least
  // accepted sum must hit an entry for it to be accepted: the cursors keep
  // only entries every such domain hits.
  ScratchIds kept_entries;
  if (required.size() > 1) keep_common_entries(required, &cursors, kept_entries.get());

  SignaturePool pool;
  AVLTree<ZodBulk::List*, ZodBulk::List*> signatures(&cmp_signature);
  if (sweep_entries(this, result, query, min_domain, span, holders.get(), &cursors, score, pool.get(), &signatures) < 0)
    return ZOD_ERROR("sweep(result, query, holders, cursors)", -1, -1);

  time_analysis_message("GENERATE_CANDIDATES", 0, 0, 0, 1, 0);
  if (!full_cands) result->set_artificial_cands();
  int created = 0;
  signatures.for_each([&](ZodBulk::List* signature, ZodBulk::List* entries) {
    if (full_cands)
      created += collect_cand(signature, entries, result, 0, nullptr, numDomains, flagDomains, false);
    else
      created += collect_cand(signature, entries, result, num_show, show_flags, (int)recalled.size(),
                              recalled.data(), true);
    return 0;
  });
  time_analysis_print(0, 0, "Created %i candidates", created);
  // The candidates hold copies of the entries.
  pool.keep(&signatures);
  return 0;
}

int DimeFlagsMethod::collect_cand(const ZodBulk::List* signature, const ZodBulk::List* entries, TeraResult* result,
                                  int num_show, const int* show_flags, int num_domains, FlagsDomain* const* domains,
                                  bool collection) const {
  const Large len = signature->num;
  if (len < 2 || entries == nullptr || entries->num == 0) return 0;
  const int quality = (int)std::min<Large>(signature->array[len - 1], 255);
  const int min_groups = (int)signature->array[len - 2];
  if (!result->accept(quality)) return 0;
  const Large num = entries->num;
  Large* ids = static_cast<Large*>(result->alloc((size_t)num * sizeof(Large)));
  std::memcpy(ids, entries->array, (size_t)num * sizeof(Large));
  if (num_show > 0 && numFlags > 0) {
    int* flags = nullptr;
    const int count = get_flags(&flags, ids[0], num_show, show_flags, num_domains, domains, result);
    const char* text = get_string(std::max(count, 0), flags, min_groups, result);
    TeraCand* cand = collection ? TeraCand::create_collection_cand(text, (int)num, ids)
                                : new TeraCand((int)num, ids, text);
    result->add(quality, cand);
    return 1;
  }
  for (Large i = 0; i < num; ++i) {
    int* flags = nullptr;
    const int count = get_flags(&flags, ids[i], 0, nullptr, num_domains, domains, result);
    const char* text = get_string(std::max(count, 0), flags, min_groups, result);
    TeraCand* cand = collection ? TeraCand::create_collection_cand(text, 1, ids + i) : new TeraCand(1, ids + i, text);
    result->add(quality, cand);
  }
  return 1;
}

int DimeFlagsMethod::flags_single_recall(TeraResult* result, DastOptions::Call mode) {
  ZodTimeSection section("FLAGS_SINGLE_RECALL");
  const int options = recallOpts.get_transpose(mode) ? TeraEval::TRANSPOSE : 0;
  const TeraEval::Model model = recallOpts.get_eval_model(mode);
  const TeraEval::Mode eval_mode = recallOpts.get_eval_mode(mode);
  result->use_collection();
  if (flagNames.recall(result, eval_mode, model, options, 1, 0, nullptr, 50) < 0)
    return ZOD_ERROR("flagNames.recall(result, eval_mode, eval_model, options_detect, 1, 0, nullptr)", -1, -1);
  result->high_first();
  for (TeraCandGroup* group = result->get_first_group(); group != nullptr; group = group->nextGroup) {
    for (TeraCand* cand = group->candList; cand != nullptr; cand = cand->nextCand) {
      cand->set_info(0, nullptr);
      cand->make_artificial();
    }
  }
  try {
    result->add_query(new SingleFlagsQuery(this, result->get_string(), eval_mode, model, useFixedPos, options,
                                           featureExtract),
                      1);
  } catch (const std::bad_alloc&) {
    return ZOD_ERROR("new SingleFlagsQuery", -1, -1);
  }
  result->set_artificial_cands();
  return 0;
}
