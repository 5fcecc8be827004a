// Facet and cross counts of the FLAGS method: the count machinery counts
// entries in a primary worker; these workers turn entry counts into flag
// counts, walking flags -> combinations -> entries (facets) or the queried
// domains' combinations -> entries against the selections of a cross query
// (built entries; instant ones entry by entry). A context that gives every
// entry one weight but a few is read as list lengths; where a cross count's
// other selections and the context leave few entries, those entries' own
// combinations are looked up instead.
//
// An instant entry is seen only as the reader's snapshot shows it: entries
// hidden by the from limit have no combination, and a combination read from
// the map counts only below the built ones plus the snapshot's new ones.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "kernel/dime/dime_flags_method.h"
#include "kernel/dime/dime_method_common.h"
#include "kernel/tera/tera_intersect.h"
#include "kernel/zod/zod_bit.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_prefetch.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"

namespace {

const char kFile[] = "dime_flags_count.cpp";

int fail(int line, const char* statement, int code = -1) {
  return dime_fail(kFile, line, statement, code);
}

// Items of a count: flag ids 1 .. numFlags and the empty item 0.
int count_size(const DimeFlagsMethod* method) {
  return std::max(method->get_num_flags(), 0) + 1;
}

// The combination of an instant entry in `dom`, or -1: none, an entry past
// the snapshot's entries or hidden by the from limit, or a number beyond
// what this reader's snapshot knows.
int instant_combination(const DimeFlagsMethod* method, const FlagsDomain* dom, Large entry) {
  const FlagsDomainExt* ext = dom->instExt;
  if (!dom->instEnabled || ext == nullptr || method->instExt == nullptr) return -1;
  const Large first = method->instExt->get_first_item_id();
  if (entry < first || entry - first >= method->instExt->get_num_items()) return -1;
  if (entry < ext->hitList.valueLimit) return -1;
  const Large combi = ext->get_combi_id(entry);
  if (combi == FM_NONE || combi >= ext->get_num_combis() || combi > (Large)INT_MAX) return -1;
  return (int)combi;
}

// The combination of a built entry in `dom`, or -1.
int built_combination(const FlagsDomain* dom, Large entry) {
  if (dom->infoHandle == nullptr) return -1;
  const Large combi = dom->infoHandle->get_index(entry);
  if (combi == ZodIdMap::NONE || combi >= (Large)std::max(dom->numEntry, 0)) return -1;
  return (int)combi;
}

int entry_combination(const DimeFlagsMethod* method, const FlagsDomain* dom, Large entry) {
  return method->is_instant_entry(entry) ? instant_combination(method, dom, entry)
                                         : built_combination(dom, entry);
}

// The global flag ids of a combination, at most `room`; the count.
int combination_flags(const FlagsDomain* dom, int combi, int* out, int room) {
  if (combi < 0 || room <= 0) return 0;
  if (combi < dom->numEntry)
    return dom->bitCount != nullptr ? dom->bitCount->get_flags(combi, room, out, dom->flagOffset) : 0;
  return dom->instExt != nullptr ? dom->instExt->get_flags((Large)combi, out, room, dom->flagOffset) : 0;
}

// The summed positive weights of listed entries (disabled ones add nothing).
// A dense primary worker is read by cell: there a positive cell is exactly a
// positive count of an enabled entry.
int64_t sum_weights(FullCountWorker* primary, const DenseCountWorker* dense, const Large* entries,
                    Large num) {
  int64_t sum = 0;
  if (dense != nullptr) {
    for (Large i = 0; i < num; ++i) {
      const int weight = dense->cell(entries[i]);
      if (weight > 0) sum += weight;
    }
    return sum;
  }
  for (Large i = 0; i < num; ++i) {
    const Large e = entries[i];
    if (primary->is_disabled(e)) continue;
    const int weight = primary->get_count(e);
    if (weight > 0) sum += weight;
  }
  return sum;
}

// The cells of a dense worker over the built entries [0, end) when all but a
// few hold one positive weight (a context of every record): a combination's
// weight is then that weight times its list length, corrected for the few.
class UniformCells {
public:
  // Scans the cells; false (nothing kept) when they are not uniform.
  bool find(const DenseCountWorker* dense, Large end) {
    exceptions.clear();
    weight = 0;
    if (dense == nullptr || end < 1) return false;
    const int w = dense->cell(end - 1);
    if (w <= 0) return false;
    // Cells past the worker read as disabled: each one differs.
    const Large size = std::min(end, dense->num_cells());
    if ((Large)kMaxExceptions < end - size) return false;
    const int* cells = dense->cells();
    constexpr Large kBlock = 4096;
    for (Large from = 0; from < size; from += kBlock) {
      const Large to = std::min(size, from + kBlock);
      // Any difference in the block: a fixed count of lanes, so that the
      // compiler vectorises the scan (it reads the whole context).
      unsigned differ = 0;
      if (to - from == kBlock) {
        const int* block = cells + from;
        for (int i = 0; i < (int)kBlock; ++i) differ |= (unsigned)(block[i] ^ w);
      } else {
        for (Large e = from; e < to; ++e) differ |= (unsigned)(cells[e] ^ w);
      }
      if (differ == 0) continue;
      for (Large e = from; e < to; ++e) {
        if (cells[e] == w) continue;
        if (exceptions.size() == kMaxExceptions) return false;
        exceptions.emplace_back(e, cells[e]);
      }
    }
    for (Large e = size; e < end; ++e) exceptions.emplace_back(e, (int)DenseCountWorker::DISABLED);
    weight = w;
    return true;
  }

  // Per built combination of `dom` what its exceptions change; false when
  // the domain cannot say which combination holds an entry.
  bool corrections(const FlagsDomain* dom, std::vector<int64_t>* delta) const {
    delta->assign((size_t)std::max(dom->numEntry, 0), 0);
    if (exceptions.empty()) return true;
    if (dom->infoHandle == nullptr || dom->infoHandle->reverseInfo == nullptr) return false;
    for (const auto& [entry, cell] : exceptions) {
      const Large combi = dom->infoHandle->get_index(entry);
      if (combi != ZodIdMap::NONE && combi < (Large)delta->size())
        (*delta)[(size_t)combi] += (int64_t)std::max(cell, 0) - weight;
    }
    return true;
  }

  // The same as pairs of a combination and what its exceptions change, only
  // for the combinations they change, without a cell per combination.
  bool sparse_corrections(const FlagsDomain* dom, std::vector<std::pair<Large, int64_t>>* deltas) const {
    deltas->clear();
    if (exceptions.empty()) return true;
    if (dom->infoHandle == nullptr || dom->infoHandle->reverseInfo == nullptr) return false;
    for (const auto& [entry, cell] : exceptions) {
      const Large combi = dom->infoHandle->get_index(entry);
      if (combi != ZodIdMap::NONE && combi < (Large)std::max(dom->numEntry, 0))
        deltas->emplace_back(combi, (int64_t)std::max(cell, 0) - weight);
    }
    // Exceptions in one combination add up, as in `corrections`.
    std::sort(deltas->begin(), deltas->end());
    size_t kept = 0;
    for (size_t i = 0; i < deltas->size(); ++i)
      if (kept > 0 && (*deltas)[kept - 1].first == (*deltas)[i].first)
        (*deltas)[kept - 1].second += (*deltas)[i].second;
      else
        (*deltas)[kept++] = (*deltas)[i];
    deltas->resize(kept);
    return true;
  }

  int weight = 0;  // 0: not uniform

private:
  static constexpr size_t kMaxExceptions = 256;
  std::vector<std::pair<Large, int>> exceptions;  // entry, its cell
};

// The highest built entry any domain lists, plus one.
Large listed_end(const DimeFlagsMethod* method) {
  Large end = 0;
  for (int d = 0; d < method->numDomains; ++d) {
    const ZodIdMap* map = method->flagDomains[d]->infoHandle;
    if (map != nullptr && map->totalValues > 0) end = std::max(end, map->maxValue + 1);
  }
  return end;
}

// Entry weights summed per combination of one domain, each combination's
// entries read once however many counted flags it holds. Adding the sum once
// gives the flag the same count, number and total as adding every entry:
// the weights are positive and the counter saturates. With uniform cells the
// built entries are not read at all.
class CombinationWeights {
public:
  CombinationWeights(FullCountWorker* primary, const FlagsDomain* dom, const FlagsDomainExt* ext,
                     const UniformCells* uniform)
      : primary(primary), dense(dynamic_cast<const DenseCountWorker*>(primary)), dom(dom), ext(ext),
        sums((size_t)(ext != nullptr ? ext->get_num_combis() : (Large)std::max(dom->numEntry, 0)),
             kUnknown) {
    // Uniform weights: every built combination's weight in one ascending pass.
    if (uniform != nullptr && uniform->weight > 0 && dom->infoHandle != nullptr &&
        uniform->corrections(dom, &built)) {
      uniformWeight = uniform->weight;
      for (size_t c = 0; c < built.size(); ++c)
        built[c] += (int64_t)uniformWeight * (int64_t)dom->infoHandle->get((Large)c).length;
    }
  }

  // Every built combination's weight when known in advance (uniform weights,
  // no instant entries), else null.
  const int64_t* known() const { return uniformWeight > 0 && ext == nullptr ? built.data() : nullptr; }

  // The weight of `combi` (built entries, then instant entries it gained).
  int64_t get(Large combi, ZodAttach* scratch) {
    if (combi >= (Large)sums.size()) return 0;
    int64_t& sum = sums[(size_t)combi];
    if (sum != kUnknown) return sum;
    sum = 0;
    const Large* entries = nullptr;
    if (combi < (Large)std::max(dom->numEntry, 0) && dom->infoHandle != nullptr) {
      if (uniformWeight > 0) {
        sum += built[(size_t)combi];
      } else {
        const Large n = dom->infoHandle->get_array(combi, &entries);
        sum += sum_weights(primary, dense, entries, n);
      }
    }
    if (ext != nullptr) {
      const Large n = ext->resolve(combi, &entries, scratch);
      sum += sum_weights(primary, dense, entries, n);
    }
    return sum;
  }

private:
  static constexpr int64_t kUnknown = -1;
  FullCountWorker* primary;
  const DenseCountWorker* dense;
  const FlagsDomain* dom;
  const FlagsDomainExt* ext;
  std::vector<int64_t> sums;
  int uniformWeight = 0;
  std::vector<int64_t> built;  // with uniformWeight: per built combination its weight
};

void count_weight(DenseAddCountWorker* target, int flag, int64_t weight) {
  if (weight > 0) target->count(-1, (Large)flag, (int)std::min<int64_t>(weight, INT_MAX));
}

// The method label whose name is `name`, or -1. A configured name may
// carry a domain prefix.
int find_label(const DimeFlagsMethod* method, const char* name) {
  if (name == nullptr || method->labelName == nullptr || method->labelOffset == nullptr) return -1;
  for (int l = 0; l < method->numLabels; ++l) {
    const char* label = nullptr;
    if (method->useFixedPos) {
      if (method->labelPos == nullptr) return -1;
      const int pos = method->labelPos[l];
      if (pos < 0 || pos >= method->numLabels) continue;
      label = method->labelName[pos];
    } else {
      label = method->labelName[l];
    }
    if (label == nullptr || *label == '\0') continue;
    if (strcmp(label, name) == 0) return l;
    const char* colon = strchr(label, ':');
    if (colon != nullptr && strcmp(colon + 1, name) == 0) return l;
  }
  return -1;
}

// Counts one entry of a cross count against the iterators, each already
// collected for the entry.
void cross_count_entry(FlagsCrossCountIterator* const* iters, int num_iters, Large entry,
                       FullCountWorker* weights, FullCountWorker* target) {
  int unsatisfied = -1;
  for (int i = 0; i < num_iters; ++i) {
    if (iters[i]->satisfied()) continue;
    if (unsatisfied >= 0) return;
    unsatisfied = i;
  }
  const int weight = weights->get_count(entry);
  if (weight <= 0) return;
  for (int i = 0; i < num_iters; ++i) {
    if (unsatisfied >= 0 && i != unsatisfied) continue;
    const FlagsCrossCountIterator* it = iters[i];
    for (int k = 0; k < it->numEntryFlags; ++k)
      target->count(-1, (Large)(it->flagOffset + it->flagValueIDs[it->entryValuesIdx[k]]), weight);
  }
}

}  // namespace

// ---------------------------------------------------------------- worker choice

MethodCountWorker* DimeFlagsMethod::create_method_count_worker(const char* query,
                                                               DastOptions::Call mode,
                                                               bool decompose) {
  if (decompose) return new FlagsDecomposeCountWorker(this);
  if (mode == DastOptions::EMPTY) return new FlagsCountWorker(this, nullptr);
  if (mode == DastOptions::DETECT0) return new FlagsCrossCountWorker(this, query);
  if (mode >= DastOptions::EXACT && mode <= DastOptions::DETECT9)
    return new FlagsCountWorker(this, query);
  return nullptr;
}

// ---------------------------------------------------------------- facet counts

FlagsCountWorker::FlagsCountWorker(const DimeFlagsMethod* method, const char* query)
    : flagsMethod(method), internalCount(new DenseAddCountWorker(nullptr)) {
  delegateCount = internalCount;
  if (query == nullptr || *query == '\0') return;
  // What a query that fails to parse stored before the failure still selects.
  FlagsDecomposeRecall decomposer(method, true, false);
  decomposer.decompose_string(query, ZodReporter::use_default());
  const FlagsRecall* list = decomposer.get_flags_list();
  int total = 0;
  for (int l = 0; l < list->numLabels; ++l) total += std::max(list->flagLabels[l]->numValues, 0);
  if (total == 0) return;
  queryFlags = (int*)memAt.alloc(sizeof(int) * (size_t)total);
  for (int l = 0; l < list->numLabels; ++l) {
    const FlagsLabel* label = list->flagLabels[l];
    for (int v = 0; v < label->numValues; ++v) queryFlags[numQueryFlags++] = label->flagValues[v]->valID;
  }
}

FlagsCountWorker::~FlagsCountWorker() {
  if (primaryWorker != delegateCount) delete primaryWorker;
}

void FlagsCountWorker::set_primary_worker(FullCountWorker* worker) {
  if (primaryWorker != worker && primaryWorker != delegateCount) delete primaryWorker;
  primaryWorker = worker;
}

const char* FlagsCountWorker::get_string(Large item, ZodAttach* at) {
  return flagsMethod->get_flag_text(item, at);
}

int FlagsCountWorker::count_items() {
  if (primaryWorker == nullptr) return fail(__LINE__, "primaryWorker");
  const int size = count_size(flagsMethod);
  internalCount->init(size);
  internalCount->enable(0, (Large)size);

  // Query flags as a membership table; a negated id selects nothing.
  std::vector<bool> selected;
  if (numQueryFlags > 0) {
    selected.assign((size_t)size, false);
    for (int i = 0; i < numQueryFlags; ++i)
      if (queryFlags[i] > 0 && queryFlags[i] < size) selected[(size_t)queryFlags[i]] = true;
  }
  const bool method_instant = flagsMethod->instEnabled && flagsMethod->instExt != nullptr;
  UniformCells uniform;
  uniform.find(dynamic_cast<const DenseCountWorker*>(primaryWorker), listed_end(flagsMethod));
  ZodAttach scratch;
  std::vector<std::pair<Large, int64_t>> deltas;
  for (int d = 0; d < flagsMethod->numDomains; ++d) {
    const FlagsDomain* dom = flagsMethod->flagDomains[d];
    const FlagsDomainExt* ext = method_instant && dom->instEnabled ? dom->instExt : nullptr;
    // Uniform weights over built entries only: a flag's weight is that
    // weight times the entries its combinations list, counted once per
    // domain, plus what the few exceptions change in its combinations.
    const int64_t* listed = uniform.weight > 0 && ext == nullptr ? dom->flag_entry_counts() : nullptr;
    if (listed != nullptr && uniform.sparse_corrections(dom, &deltas)) {
      const TeraCount* bits = dom->bitCount;
      for (int k = 0; k < dom->numFlags; ++k) {
        const int flag = dom->flagOffset + k;
        if (flag <= 0 || flag >= size) continue;
        if (!selected.empty() && !selected[(size_t)flag]) continue;
        int64_t weight = (int64_t)uniform.weight * listed[k];
        for (const auto& [c, delta] : deltas)
          if (bits->get_numeric_flag((int)c, k, 0) != 0) weight += delta;
        count_weight(internalCount, flag, weight);
      }
      continue;
    }
    CombinationWeights weights(primaryWorker, dom, ext, &uniform);
    for (int k = 0; k < dom->numFlags; ++k) {
      const int flag = dom->flagOffset + k;
      if (flag <= 0 || flag >= size) continue;
      if (!selected.empty() && !selected[(size_t)flag]) continue;
      scratch.release();
      int64_t weight = 0;
      // The flag's column of combinations, read in place.
      const TeraCount* bits = dom->bitCount;
      const VBit* column = bits != nullptr && bits->bitArray != nullptr && k < bits->numValues ? bits->bitArray[k]
                                                                                              : nullptr;
      const int64_t* known = weights.known();
      const Large num_known = known != nullptr ? (Large)std::max(dom->numEntry, 0) : 0;
      for (int w = 0; column != nullptr && w < bits->numWords; ++w)
        for (VBit b = column[w]; b != 0; b &= b - 1) {
          const Large c = (Large)w * 64 + (Large)__builtin_ctzll(b);
          weight += known != nullptr ? (c < num_known ? known[c] : 0) : weights.get(c, &scratch);
        }
      if (ext != nullptr) {
        Large* instant = nullptr;
        const int num_instant = ext->get_all_combis(k, &instant, &scratch);
        for (int c = 0; c < num_instant; ++c)
          if (instant[c] >= ext->firstCombiId) weight += weights.get(instant[c], &scratch);
      }
      count_weight(internalCount, flag, weight);
    }
  }
  return 0;
}

// ---------------------------------------------------------------- cross counts

namespace {

// The weights of built entries summed per label and digit (combination + 1)
// when every label lies in one domain: an entry's digits are its one
// combination, so each combination adds the summed weight of its entries at
// once (with uniform weights its list length times the weight, corrected).
// False when this does not apply (several domains, weights not by cell).
bool sum_single_domain(const std::vector<const FlagsDomain*>& domains, Large built, const DenseCountWorker* cells,
                       const std::vector<std::vector<uint8_t>>& satisfied,
                       std::vector<std::vector<int64_t>>* sums) {
  if (domains.size() != 1 || cells == nullptr) return false;
  const FlagsDomain* dom = domains[0];
  const ZodIdMap* map = dom->infoHandle;
  if (map == nullptr || map->totalValues == 0 || map->maxValue >= built) return false;
  UniformCells uniform;
  std::vector<int64_t> delta;
  const bool is_uniform = uniform.find(cells, map->maxValue + 1) && uniform.corrections(dom, &delta);
  const size_t n = satisfied.size();
  for (int c = 0; c < dom->numEntry; ++c) {
    const size_t g = (size_t)c + 1;
    int unsatisfied = -1, misses = 0;
    for (size_t i = 0; i < n && misses < 2; ++i)
      if (!satisfied[i][g]) {
        unsatisfied = (int)i;
        ++misses;
      }
    if (misses > 1) continue;
    const Large* entries = nullptr;
    const Large num = map->get_array((Large)c, &entries);
    const int64_t weight = is_uniform ? (int64_t)uniform.weight * (int64_t)num + delta[(size_t)c]
                                      : sum_weights(nullptr, cells, entries, num);
    if (weight <= 0) continue;
    for (size_t i = 0; i < n; ++i)
      if (unsatisfied < 0 || (int)i == unsatisfied) (*sums)[i][g] += weight;
  }
  return true;
}

// Bit e of `out` for each cell e of [0, num) that is positive; `out` holds
// (num + 63) / 64 words.
void context_bits(const int* cell, Large num, uint64_t* out) {
  Large from = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  // Sixteen cells at a time: narrowing with saturation keeps each cell's
  // sign and whether it is zero, so one byte compare answers for all.
  auto load = [cell](Large at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(cell + at)); };
  for (; from + 64 <= num; from += 64) {
    uint64_t bits = 0;
    for (int k = 0; k < 64; k += 16) {
      const __m128i low = _mm_packs_epi32(load(from + k), load(from + k + 4));
      const __m128i high = _mm_packs_epi32(load(from + k + 8), load(from + k + 12));
      const __m128i narrow = _mm_packs_epi16(low, high);
      bits |= (uint64_t)(unsigned)_mm_movemask_epi8(_mm_cmpgt_epi8(narrow, zero)) << k;
    }
    out[from >> 6] = bits;
  }
#endif
  for (; from < num; from += 64) {
    const Large to = std::min<Large>(num, from + 64);
    uint64_t bits = 0;
    for (Large e = from; e < to; ++e) bits |= (uint64_t)(cell[e] > 0) << (e - from);
    out[from >> 6] = bits;
  }
}

// A reverse-map search for a scattered entry costs about as much as walking
// this many listed ids in order; reading one scattered cell as scanning this
// many cells in order.
constexpr VInt kLookupsPerListed = 64;
constexpr VInt kScanPerRead = 64;
// How far ahead scattered reads are fetched.
constexpr size_t kFetchAhead = 16;
// Lists read ahead of the one walked, a line of ids at a time.
constexpr size_t kListsAhead = 8;
constexpr Large kLargesPerLine = 64 / sizeof(Large);

// The same over several domains. An entry counts for a label exactly when
// every other label is satisfied: in the label's domain by the entry's
// combination, in each other domain by what that domain's combination (or
// none) holds. So per domain a bit set marks the entries that satisfy all its
// labels, and each combination of a domain with at most one miss adds the
// weights of its entries that every other domain's set holds.
void sum_domains(const std::vector<const FlagsDomain*>& domains, const std::vector<size_t>& slot, Large built,
                 FullCountWorker* weights, const DenseCountWorker* cells,
                 const std::vector<std::vector<uint8_t>>& satisfied, std::vector<std::vector<int64_t>>* sums) {
  const size_t n = slot.size();
  const size_t words = (size_t)((built + 63) / 64);
  // Per domain: the entries that satisfy all its labels, and how many (an
  // entry lies in one combination of a domain, so the lists' lengths add up
  // to the set's size).
  std::vector<std::vector<uint64_t>> ok(domains.size());
  std::vector<Large> ok_count(domains.size());
  std::vector<std::pair<const Large*, Large>> lists;
  for (size_t d = 0; d < domains.size(); ++d) {
    const FlagsDomain* dom = domains[d];
    auto all_satisfied = [&](size_t g) {
      for (size_t i = 0; i < n; ++i)
        if (slot[i] == d && !satisfied[i][g]) return false;
      return true;
    };
    // Entries without a combination in the domain read as digit 0.
    const bool none_ok = all_satisfied(0);
    ok[d].assign(words, none_ok ? ~(uint64_t)0 : 0);
    // The lists that change the set; each is read ahead while an earlier one
    // is walked, since few of them follow each other in memory.
    lists.clear();
    for (int c = 0; dom->infoHandle != nullptr && c < dom->numEntry; ++c) {
      if (all_satisfied((size_t)c + 1) == none_ok) continue;
      const Large* entries = nullptr;
      const Large num = dom->infoHandle->get_array((Large)c, &entries);
      if (num > 0) lists.emplace_back(entries, num);
    }
    Large changed = 0;
    uint64_t* set = ok[d].data();
    for (size_t j = 0; j < lists.size(); ++j) {
      if (j + kListsAhead < lists.size()) {
        const auto& [ahead, len] = lists[j + kListsAhead];
        for (Large k = 0; k < len; k += kLargesPerLine) zod_prefetch(ahead + k);
      }
      const auto& [entries, num] = lists[j];
      for (Large k = 0; k < num; ++k) {
        const Large e = entries[k];
        if (e >= built) continue;
        ++changed;
        if (none_ok)
          set[e >> 6] &= ~((uint64_t)1 << (e & 63));
        else
          set[e >> 6] |= (uint64_t)1 << (e & 63);
      }
    }
    ok_count[d] = none_ok ? built - changed : changed;
  }
  // A context that weighs few entries, as a bit set: one pass over the
  // cells in order, made when it spares more scattered reads of cells.
  const bool sparse_context = cells != nullptr && (Large)std::max(weights->get_num(), 0) < built / 2;
  std::vector<uint64_t> context;
  std::vector<uint64_t> others(words);
  std::vector<const uint64_t*> sets;
  std::vector<Large> entries;
  // Entries gathered a block at a time; a word adds at most 64.
  constexpr size_t kGatherBlock = 256;
  Large block[kGatherBlock + 64];
  for (size_t d = 0; d < domains.size(); ++d) {
    const FlagsDomain* dom = domains[d];
    if (dom->infoHandle == nullptr) continue;
    // At most this many entries satisfy the other domains.
    Large bound = built;
    for (size_t o = 0; o < domains.size(); ++o)
      if (o != d) bound = std::min(bound, ok_count[o]);
    const bool in_context = sparse_context && bound > built / kScanPerRead;
    if (in_context && context.empty()) {
      context.assign(words, 0);
      context_bits(cells->cells(), std::min(built, cells->num_cells()), context.data());
    }
    // The entries every other domain's set holds (and the context, when read
    // as bits), in one pass: as bits for the lists' walk, and listed for the
    // reverse map while few enough of them for it.
    const size_t listed_max = (size_t)(dom->infoHandle->reverseInfo != nullptr
                                           ? (dom->infoHandle->totalValues + kLookupsPerListed - 1) / kLookupsPerListed
                                           : 0);
    sets.clear();
    for (size_t o = 0; o < domains.size(); ++o)
      if (o != d) sets.push_back(ok[o].data());
    if (in_context) sets.push_back(context.data());
    entries.clear();
    size_t held = 0;
    for (size_t w = 0; w < words; ++w) {
      uint64_t bits = ~(uint64_t)0;
      for (const uint64_t* set : sets) bits &= set[w];
      if (w + 1 == words && (built & 63) != 0) bits &= ((uint64_t)1 << (built & 63)) - 1;
      others[w] = bits;
      if (entries.size() >= listed_max) continue;
      // Most words hold no wanted entry or one: the first is written without
      // a branch and kept when it is there.
      const Large base = (Large)(w * 64);
      block[held] = base + (Large)__builtin_ctzll(bits | (uint64_t)1 << 63);
      held += bits != 0;
      for (bits &= bits - 1; bits != 0; bits &= bits - 1) block[held++] = base + (Large)__builtin_ctzll(bits);
      if (held >= kGatherBlock || w + 1 == words) {
        entries.insert(entries.end(), block, block + held);
        held = 0;
      }
    }
    // Which of the domain's labels a digit's weight goes to: all of them, the
    // one it misses, or none (-2) past one miss.
    auto missed = [&](size_t g) {
      int unsatisfied = -1, misses = 0;
      for (size_t i = 0; i < n && misses < 2; ++i)
        if (slot[i] == d && !satisfied[i][g]) {
          unsatisfied = (int)i;
          ++misses;
        }
      return misses > 1 ? -2 : unsatisfied;
    };
    auto add = [&](size_t g, int unsatisfied, int64_t sum) {
      for (size_t i = 0; i < n; ++i)
        if (slot[i] == d && (unsatisfied < 0 || (int)i == unsatisfied)) (*sums)[i][g] += sum;
    };
    auto weight_of = [&](Large e) { return cells != nullptr ? cells->cell(e) : weights->get_count(e); };
    // When few entries satisfy the other domains, their combinations here
    // come from the reverse map, all at once so that their scattered reads
    // overlap, instead of walking every list of the domain.
    if (entries.size() < listed_max) {
      // The weights too lie scattered: the cells of later entries are
      // fetched while earlier ones are read.
      std::vector<int> entry_weights(entries.size());
      size_t kept = 0;
      for (size_t k = 0; k < entries.size(); ++k) {
        if (cells != nullptr && k + kFetchAhead < entries.size() && entries[k + kFetchAhead] < cells->num_cells())
          zod_prefetch(cells->cells() + entries[k + kFetchAhead]);
        const int weight = weight_of(entries[k]);
        if (weight <= 0) continue;
        entries[kept] = entries[k];
        entry_weights[kept++] = weight;
      }
      entries.resize(kept);
      std::vector<Large> combis(entries.size());
      dom->entry_combinations(entries.data(), (VInt)entries.size(), combis.data());
      const Large num_combis = (Large)std::max(dom->numEntry, 0);
      for (size_t k = 0; k < entries.size(); ++k) {
        const Large c = combis[k];
        if (c == ZodIdMap::NONE || c >= num_combis) continue;
        const int unsatisfied = missed((size_t)c + 1);
        if (unsatisfied != -2) add((size_t)c + 1, unsatisfied, entry_weights[k]);
      }
      continue;
    }
    for (int c = 0; c < dom->numEntry; ++c) {
      const size_t g = (size_t)c + 1;
      const int unsatisfied = missed(g);
      if (unsatisfied == -2) continue;
      const Large* entries = nullptr;
      const Large num = dom->infoHandle->get_array((Large)c, &entries);
      int64_t sum = 0;
      for (Large k = 0; k < num; ++k) {
        const Large e = entries[k];
        if (e >= built || !((others[e >> 6] >> (e & 63)) & 1)) continue;
        const int weight = weight_of(e);
        if (weight > 0) sum += weight;
      }
      if (sum != 0) add(g, unsatisfied, sum);
    }
  }
}

// Per digit (combination + 1, 0 for none) whether the label's selection is
// satisfied there, as `collect` then `satisfied` would answer: the digit's
// combination holds one of the selected values. The matrix keeps each value's
// combinations as a bit column, so only the selected columns are read, not
// every combination's row.
std::vector<uint8_t> satisfying_digits(const FlagsCrossCountIterator* it, size_t digits) {
  std::vector<uint8_t> out(digits, it->numQueryFlags == 0 ? 1 : 0);
  if (it->numQueryFlags == 0 || it->bitMatrix == nullptr) return out;
  const int combis = (int)std::min<size_t>(digits - 1, (size_t)std::max(it->bitMatrix->numEntry, 0));
  ZodAttach at;
  for (int q = 0; q < it->numQueryFlags; ++q) {
    int* held = nullptr;
    const int n = it->bitMatrix->get_all_combis(it->flagValueIDs[0] + it->queryValuesIdx[q], &held, &at);
    for (int k = 0; k < n; ++k)
      if (held[k] >= 0 && held[k] < combis) out[(size_t)held[k] + 1] = 1;
  }
  return out;
}

// Built entries of a cross count, summed per combination: a label's flags
// count an entry when every other queried label is satisfied, and both the
// satisfaction and the flags depend only on the entry's combination in each
// label's domain. So the entries' weights are summed per (label,
// combination), walking the combinations' forward lists, and each is counted
// once with its sum (the same counts, numbers and totals as entry by entry:
// positive weights, a saturating counter).
void cross_count_built(const DimeFlagsMethod* method,
                         const std::vector<FlagsCrossCountIterator*>& iters,
                         FullCountWorker* weights, FullCountWorker* target) {
  const Large built = method->is_instant_entry(method->first_instant_entry())
                          ? std::min(method->numCombinations, method->first_instant_entry())
                          : method->numCombinations;
  std::vector<const FlagsDomain*> domains;
  std::vector<size_t> slot(iters.size());
  for (size_t i = 0; i < iters.size(); ++i) {
    auto at = std::find(domains.begin(), domains.end(), iters[i]->flagDomain);
    slot[i] = (size_t)(at - domains.begin());
    if (at == domains.end()) domains.push_back(iters[i]->flagDomain);
  }
  // Per label: which digits (combination + 1, 0 for none) satisfy its
  // selection, and the summed weights.
  std::vector<std::vector<uint8_t>> satisfied(iters.size());
  std::vector<std::vector<int64_t>> sums(iters.size());
  for (size_t i = 0; i < iters.size(); ++i) {
    const size_t digits_of = (size_t)std::max(iters[i]->flagDomain->numEntry, 0) + 1;
    satisfied[i] = satisfying_digits(iters[i], digits_of);
    sums[i].assign(digits_of, 0);
  }
  const DenseCountWorker* cells = dynamic_cast<const DenseCountWorker*>(weights);
  const size_t n = iters.size();
  if (!sum_single_domain(domains, built, cells, satisfied, &sums))
    sum_domains(domains, slot, built, weights, cells, satisfied, &sums);
  for (size_t i = 0; i < n; ++i) {
    FlagsCrossCountIterator* it = iters[i];
    for (size_t g = 1; g < sums[i].size(); ++g) {
      if (sums[i][g] <= 0) continue;
      it->collect((int)g - 1);
      const int w = (int)std::min<int64_t>(sums[i][g], INT_MAX);
      for (int k = 0; k < it->numEntryFlags; ++k)
        target->count(-1, (Large)(it->flagOffset + it->flagValueIDs[it->entryValuesIdx[k]]), w);
    }
  }
}

}  // namespace


FlagsCrossCountWorker::FlagsCrossCountWorker(const DimeFlagsMethod* method, const char* query)
    : flagsMethod(method),
      crossQuery(query != nullptr ? memAt.attach(query) : nullptr),
      internalCount(new DenseAddCountWorker(nullptr)) {
  delegateCount = internalCount;
}

FlagsCrossCountWorker::~FlagsCrossCountWorker() {
  if (primaryWorker != delegateCount) delete primaryWorker;
}

void FlagsCrossCountWorker::set_primary_worker(FullCountWorker* worker) {
  if (primaryWorker != worker && primaryWorker != delegateCount) delete primaryWorker;
  primaryWorker = worker;
}

const char* FlagsCrossCountWorker::get_string(Large item, ZodAttach* at) {
  return flagsMethod->get_flag_text(item, at);
}

int FlagsCrossCountWorker::count_items() {
  if (primaryWorker == nullptr) return fail(__LINE__, "primaryWorker");
  const int size = count_size(flagsMethod);
  internalCount->init(size);
  internalCount->enable(0, (Large)size);
  return flagsMethod->cross_count(crossQuery, primaryWorker, internalCount);
}

int DimeFlagsMethod::cross_count(const char* query, FullCountWorker* weights,
                                 FullCountWorker* target) const {
  ZodTimeSection section("FLAGS_CROSS_COUNT");
  if (weights == nullptr || target == nullptr) return fail(__LINE__, "weights && target");
  FlagsDecomposeRecall decomposer(this, false, false);
  std::vector<FlagsCrossCountIterator*> iters;
  struct Owner {
    std::vector<FlagsCrossCountIterator*>* list;
    ~Owner() {
      for (FlagsCrossCountIterator* it : *list) delete it;
    }
  } owner{&iters};
  int num_labels = 0;
  {
    ZodTimeSection prepare("PREPARE");
    if (decomposer.decompose_string(query, ZodReporter::use_default()) < 0)
      return fail(__LINE__, "decomposer.decompose_string(query, rep)");
    const FlagsRecall* list = decomposer.get_flags_list();
    num_labels = list->numLabels;
    for (int i = 0; i < list->numLabels; ++i) {
      const FlagsLabel* label = list->flagLabels[i];
      if (label->numericIdx >= 0) continue;
      const int l = find_label(this, label->labelName);
      if (l < 0) continue;
      const int first = labelOffset[l];
      const int end = labelOffset[l + 1];
      if (end <= first) continue;
      const int d = find_domain(first);
      if (d < 0 || d >= numDomains) continue;
      const FlagsDomain* dom = flagDomains[d];
      // A label's ids lie inside its domain; a model that says otherwise is skipped.
      if (first < dom->flagOffset || end > dom->flagOffset + dom->numFlags) continue;
      FlagsCrossCountIterator* it = dom->create_cross_count_iterator(first, end, label, target);
      if (it != nullptr) iters.push_back(it);
    }
  }
  if (iters.empty()) return 0;

  ZodTimeSection perform("PERFORM_CROSS_COUNT");
  const int num_iters = (int)iters.size();
  cross_count_built(this, iters, weights, target);
  if (!instEnabled || instExt == nullptr) return num_labels;

  // Instant entries, bounded by the snapshot's entry count.
  std::vector<FlagsInstantCrossCountIterator> wrapped((size_t)num_iters);
  std::vector<FlagsCrossCountIterator*> inst((size_t)num_iters);
  for (int i = 0; i < num_iters; ++i) {
    FlagsCrossCountIterator* orig = iters[(size_t)i];
    FlagsInstantCrossCountIterator& w = wrapped[(size_t)i];
    w.flagDomain = orig->flagDomain;
    w.bitMatrix = orig->bitMatrix;
    w.flagOffset = orig->flagOffset;
    w.numValues = orig->numValues;
    w.flagValueIDs = orig->flagValueIDs;
    w.numQueryFlags = orig->numQueryFlags;
    w.queryValuesIdx = orig->queryValuesIdx;
    w.flagCounter = orig->flagCounter;
    w.numEntryFlags = 0;
    w.entryValuesIdx = orig->entryValuesIdx;
    w.origIter = orig;
    w.domainExtension = orig->flagDomain->instEnabled ? orig->flagDomain->instExt : nullptr;
    w.numMainCombis = orig->flagDomain->numEntry;
    inst[(size_t)i] = &w;
  }
  const Large first = instExt->get_first_item_id();
  const Large num = instExt->get_num_items();
  for (Large k = 0; k < num && first + k >= first && first + k != FM_NONE; ++k) {
    const Large e = first + k;
    for (FlagsCrossCountIterator* it : inst) it->collect(instant_combination(this, it->flagDomain, e));
    cross_count_entry(inst.data(), num_iters, e, weights, target);
  }
  return num_labels;
}

// ---------------------------------------------------------------- cross-count iterators

FlagsCrossCountIterator* FlagsDomain::create_cross_count_iterator(int first_id, int end_id,
                                                                  const FlagsLabel* query_label,
                                                                  FullCountWorker* counter) const {
  if (end_id <= first_id || first_id < flagOffset || end_id > flagOffset + numFlags) return nullptr;
  FlagsCrossCountIterator* it = new FlagsCrossCountIterator();
  it->flagDomain = this;
  it->bitMatrix = bitCount;
  it->flagOffset = flagOffset;
  it->numValues = end_id - first_id;
  it->flagValueIDs = (int*)it->memAt.alloc(sizeof(int) * (size_t)it->numValues);
  for (int i = 0; i < it->numValues; ++i) it->flagValueIDs[i] = first_id - flagOffset + i;
  it->entryValuesIdx = (int*)it->memAt.alloc(sizeof(int) * (size_t)it->numValues);
  it->numEntryFlags = 0;
  it->flagCounter = counter;
  // Selected values as indices; unknown and negated values have no place
  // among the label's flags and select nothing.
  const int num_query = query_label != nullptr ? std::max(query_label->numValues, 0) : 0;
  it->queryValuesIdx = (int*)it->memAt.alloc(sizeof(int) * (size_t)std::max(num_query, 1));
  it->numQueryFlags = 0;
  for (int v = 0; v < num_query; ++v) {
    const int id = query_label->flagValues[v]->valID;
    if (id >= first_id && id < end_id) it->queryValuesIdx[it->numQueryFlags++] = id - first_id;
  }
  std::sort(it->queryValuesIdx, it->queryValuesIdx + it->numQueryFlags);
  it->numQueryFlags = (int)(std::unique(it->queryValuesIdx, it->queryValuesIdx + it->numQueryFlags) -
                            it->queryValuesIdx);
  return it;
}

int FlagsCrossCountIterator::collect(int combination) {
  numEntryFlags = 0;
  if (combination < 0 || bitMatrix == nullptr || combination >= bitMatrix->numEntry) return 0;
  // The label's flags are consecutive columns: read up to 31 at a time.
  for (int start = 0; start < numValues; start += 31) {
    const int width = std::min(30, numValues - start - 1);
    const int bits = bitMatrix->get_numeric_flag(combination, flagValueIDs[0] + start, width);
    for (int b = 0; b <= width; ++b)
      if ((bits >> b) & 1) entryValuesIdx[numEntryFlags++] = start + b;
  }
  return numEntryFlags;
}

bool FlagsCrossCountIterator::satisfied() const {
  if (numQueryFlags == 0) return true;
  // Indices are not negative: the lists read the same as unsigned ids.
  return TeraIntersect::has_intersection_single_single(
      numQueryFlags, reinterpret_cast<const Large*>(queryValuesIdx), 0, numEntryFlags,
      reinterpret_cast<const Large*>(entryValuesIdx), 0);
}

int FlagsInstantCrossCountIterator::collect(int combination) {
  numEntryFlags = 0;
  if (combination < 0) return 0;
  if (combination < numMainCombis) {
    numEntryFlags = origIter->collect(combination);
    return numEntryFlags;
  }
  if (domainExtension == nullptr) return 0;
  const Large pos = (Large)combination - domainExtension->firstCombiId;
  if ((Large)combination < domainExtension->firstCombiId ||
      (Large)combination >= domainExtension->get_num_combis())
    return 0;
  for (int i = 0; i < numValues; ++i)
    if (domainExtension->bitIndex.is_set(flagValueIDs[i], pos)) entryValuesIdx[numEntryFlags++] = i;
  return numEntryFlags;
}

// ---------------------------------------------------------------- decomposing worker

FlagsDecomposeCountWorker::FlagsDecomposeCountWorker(const DimeFlagsMethod* method)
    : flagsMethod(method), sizeFlagMem(count_size(method)) {
  flagMem = (int*)memAt.alloc(sizeof(int) * (size_t)sizeFlagMem);
}

FlagsDecomposeCountWorker::~FlagsDecomposeCountWorker() {
  // The delegate is the primary worker: the base deletes it once.
  primaryWorker = nullptr;
}

int FlagsDecomposeCountWorker::init(int size) {
  return delegateCount != nullptr ? delegateCount->init(size) : -1;
}

int FlagsDecomposeCountWorker::count(VInt record, Large entry, int weight) {
  if (flagsMethod->numDomains <= 0 || delegateCount == nullptr) return 0;
  int n = 0;
  for (int d = 0; d < flagsMethod->numDomains && n < sizeFlagMem; ++d) {
    const FlagsDomain* dom = flagsMethod->flagDomains[d];
    n += combination_flags(dom, entry_combination(flagsMethod, dom, entry), flagMem + n,
                           sizeFlagMem - n);
  }
  for (int i = 0; i < n; ++i) delegateCount->count(record, (Large)flagMem[i], weight);
  return n;
}

int FlagsDecomposeCountWorker::get_size() { return count_size(flagsMethod); }

const char* FlagsDecomposeCountWorker::get_string(Large item, ZodAttach* at) {
  return flagsMethod->get_flag_text(item, at);
}

void FlagsDecomposeCountWorker::set_primary_worker(FullCountWorker* worker) {
  if (delegateCount != worker) delete delegateCount;
  delegateCount = worker;
  primaryWorker = worker;
}

int FlagsDecomposeCountWorker::count_items() { return -1; }
