// Flexform collection: hit iterators and the sweep that turns them into
// candidate record intervals.
#include "kernel/dare/dare_flexform_collect.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <typeinfo>
#include <vector>

#include "kernel/dare/dare_flex_config.h"
#include "kernel/dast/dast_base_recall.h"
#include "kernel/dast/dast_info_iterator.h"
#include "kernel/zod/zod_prefetch.h"
#include "kernel/zod/zod_time.h"

namespace {

constexpr Large kEnd = DareFlexIterator::END;
constexpr int kStartRoom = 64;

Mask part_bit(int qi) { return Mask(1) << (qi & 63); }

int missing_weight(const DareFlexEvalConfig* config, int bfid) {
  if (config->missingFieldWeights == nullptr || bfid < 0 || bfid >= config->numBaseFields)
    return 0;
  return config->missingFieldWeights[bfid];
}

int part_potential(const DareFlexEvalConfig* config, int qi) {
  if (config->queryPartPotentials == nullptr || qi < 0 || qi >= config->numQueryParts) return 0;
  return config->queryPartPotentials[qi];
}

}  // namespace

// ---------------------------------------------------------------- iterators

namespace {

// The plain single-id iterator at its first id, not a class derived from it
// (which may step differently).
const DastInfoSingleIterator* fresh_single_list(const DastInfoIterator* it) {
  if (it == nullptr || typeid(*it) != typeid(DastInfoSingleIterator)) return nullptr;
  const auto* single = static_cast<const DastInfoSingleIterator*>(it);
  return single->curPos == 0 ? single : nullptr;
}

}  // namespace

DareFlexIterator::DareFlexIterator(DastInfoIterator* info_iter, int weight, int max_contrib,
                                   int bfid, Large* dup_id, int query_index)
    : infoIter(info_iter),
      sortBias(info_iter != nullptr && !info_iter->is_single() ? OPEN_INTERVAL : SINGLE_RECORD),
      nextRecord(info_iter != nullptr ? info_iter->get_record() : END),
      weightContrib(weight),
      maximumContrib(max_contrib),
      fieldIndex(bfid),
      dupId(dup_id),
      queryIndex(query_index) {
  if (const DastInfoSingleIterator* list = fresh_single_list(info_iter)) {
    idBegin = idPos = list->infoList;
    idEnd = list->infoList + list->numInfos;
    idOffset = list->offsetVal;
    nextRecord = idPos < idEnd ? *idPos + idOffset : END;
    if (idPos < idEnd) lastRecord = idEnd[-1] + idOffset;
  }
}

DareFlexIterator::DareFlexIterator(const DareFlexIterator* reference, Large context_start,
                                   ZodAttach* at, const Large* list_from)
    : infoIter(reference->infoIter != nullptr && reference->idBegin == nullptr
                   ? reference->infoIter->clone(context_start, at, 0)
                   : nullptr),
      sortBias(reference->sortBias),
      nextRecord(infoIter != nullptr ? infoIter->get_record() : END),
      weightContrib(reference->weightContrib),
      maximumContrib(reference->maximumContrib),
      fieldIndex(reference->fieldIndex),
      dupId(reference->dupId),
      queryIndex(reference->queryIndex),
      debugString(reference->debugString) {
  if (reference->idBegin != nullptr) {
    const Large* first = list_from != nullptr ? list_from : reference->list_start(context_start);
    if (first < reference->idEnd) {
      idBegin = idPos = first;
      idEnd = reference->idEnd;
      idOffset = reference->idOffset;
      lastRecord = reference->lastRecord;
      nextRecord = *idPos + idOffset;
    }
  }
}

DareFlexIterator::~DareFlexIterator() { delete infoIter; }

const Large* DareFlexIterator::list_start(Large context_start) const {
  // The ids from the context start on, as the list's own clone takes them.
  if (context_start <= idOffset) return idBegin;
  return std::lower_bound(idBegin, idEnd, context_start - idOffset);
}

void DareFlexIterator::list_starts(size_t n, const DareFlexIterator* const* lists,
                                   const Large* context_starts, const Large** firsts) {
  // The searches of a group go in lock step, each step's probe fetched
  // ahead: the lists are cold, and one search alone waits for every miss in
  // turn, where a group's misses overlap.
  constexpr size_t kGroup = 16;
  const Large* base[kGroup];
  size_t len[kGroup];
  Large key[kGroup];
  for (size_t g = 0; g < n; g += kGroup) {
    const size_t m = std::min(kGroup, n - g);
    bool more = false;
    for (size_t i = 0; i < m; ++i) {
      const DareFlexIterator* list = lists[g + i];
      const Large start = context_starts[g + i];
      base[i] = list->idBegin;
      len[i] = start <= list->idOffset ? 0 : static_cast<size_t>(list->idEnd - list->idBegin);
      key[i] = start - list->idOffset;
      if (len[i] > 0) {
        zod_prefetch(base[i] + len[i] / 2);
        more = true;
      }
    }
    while (more) {
      more = false;
      for (size_t i = 0; i < m; ++i) {
        if (len[i] == 0) continue;
        // As std::lower_bound: the first id not below the key lies in
        // [base, base + len].
        const size_t half = len[i] / 2;
        const bool below = base[i][half] < key[i];
        base[i] += below ? half + 1 : 0;
        len[i] = below ? len[i] - half - 1 : half;
        if (len[i] > 0) {
          zod_prefetch(base[i] + len[i] / 2);
          more = true;
        }
      }
    }
    for (size_t i = 0; i < m; ++i)
      firsts[g + i] = base[i];
  }
}

uint32_t DareFlexIterator::get_full_contrib(int) const { return 0; }
int DareFlexIterator::get_weight(int) const { return weightContrib; }
int DareFlexIterator::get_max_contrib(int) const { return maximumContrib; }

DareFlexIterator* DareFlexIterator::create_flex_iterator(DastInfoIterator* info_iter, int weight,
                                                         int max_contrib, int qual, int from,
                                                         int len, int field_id, bool is_amortized,
                                                         ZodAttach* at) {
  uint32_t w = dare_flex_word::make(field_id, qual, 0);
  if (is_amortized)
    return new AmortizedIterator(info_iter, weight, max_contrib, field_id, from, len,
                                 w + static_cast<uint32_t>(weight & 0xFFFF));
  if (len < 2)
    return new SingleIterator(info_iter, weight, max_contrib, field_id, from,
                              w + static_cast<uint32_t>(weight & 0xFFFF));
  int* weights = static_cast<int*>(at->alloc(sizeof(int) * static_cast<size_t>(len)));
  int* max_weights = static_cast<int*>(at->alloc(sizeof(int) * static_cast<size_t>(len)));
  auto* words = static_cast<uint32_t*>(at->alloc(sizeof(uint32_t) * static_cast<size_t>(len)));
  for (int i = 0; i < len; ++i) {
    weights[i] = weight / len;
    max_weights[i] = max_contrib / len;
  }
  // What the division leaves goes to the first part, so the parts add up.
  weights[0] += weight % len;
  max_weights[0] += max_contrib % len;
  for (int i = 0; i < len; ++i) words[i] = w + static_cast<uint32_t>(weights[i] & 0xFFFF);
  return new MultiIterator(info_iter, weight, max_contrib, field_id, from, len, weights,
                           max_weights, words);
}

DareFlexIterator* DareFlexIterator::create_multi_iterator(DastInfoIterator* info_iter, int weight,
                                                          int max_contrib, int from, int len,
                                                          const int* weights,
                                                          const int* max_weights,
                                                          const uint32_t* full_contrib,
                                                          int field_id) {
  return new MultiIterator(info_iter, weight, max_contrib, field_id, from, len, weights,
                           max_weights, full_contrib);
}

int DareFlexIterator::compare(DareFlexIterator* i1, DareFlexIterator* i2) {
  if (i1->nextRecord != i2->nextRecord) return i1->nextRecord < i2->nextRecord ? -1 : 1;
  if (i1->sortBias != i2->sortBias) return i1->sortBias > i2->sortBias ? -1 : 1;
  if (i1->weightContrib != i2->weightContrib) return i1->weightContrib > i2->weightContrib ? -1 : 1;
  return 0;
}

void DareFlexIterator::get_next_record() {
  if (infoIter == nullptr || nextRecord == END) {
    nextRecord = END;
    return;
  }
  infoIter->promote();
  nextRecord = infoIter->get_record();
}

void DareFlexIterator::get_next_record(bool added) {
  Large ctx = contextStart != nullptr ? *contextStart : 0;
  if (sortBias == OPEN_INTERVAL && nextRecord >= ctx) {
    if (added) {
      sortBias = CLOSE_INTERVAL;
      mark_dup();
    } else if (infoIter != nullptr) {
      // Refused: step over the whole interval.
      infoIter->promote(ctx);
    }
  } else if (sortBias == CLOSE_INTERVAL) {
    sortBias = OPEN_INTERVAL;
    if (added) mark_dup();
  } else if (added) {
    mark_dup();
  }
  if (idPos != nullptr) {
    // As the list's own promote: the next id at or past the context start.
    if (idPos < idEnd) ++idPos;
    while (idPos < idEnd && *idPos + idOffset < ctx) ++idPos;
    nextRecord = idPos < idEnd ? *idPos + idOffset : END;
    // The sweep comes back to this list only after hundreds of others, too
    // many streams for the hardware to follow: the next id's line is
    // fetched now, to wait in the second-level cache.
    zod_prefetch<0, 2>(idPos + 1);
    return;
  }
  nextRecord = infoIter != nullptr ? infoIter->promote(ctx) : END;
}

SingleIterator::SingleIterator(DastInfoIterator* info_iter, int weight, int max_contrib, int bfid,
                               int query_index, uint32_t full_contrib)
    : DareFlexIterator(info_iter, weight, max_contrib, bfid, nullptr, query_index),
      fullContrib(full_contrib) {
  kind = KIND_SINGLE;
}

SingleIterator::SingleIterator(const SingleIterator* reference, Large context_start,
                               ZodAttach* at, const Large* list_from)
    : DareFlexIterator(reference, context_start, at, list_from),
      fullContrib(reference->fullContrib) {
  kind = KIND_SINGLE;
}

DareFlexIterator* SingleIterator::clone(Large context_start, ZodAttach* at,
                                        const Large* list_from) const {
  return new SingleIterator(this, context_start, at, list_from);
}

const size_t DareFlexIterator::kListedCloneBytes =
    (std::max({sizeof(SingleIterator), sizeof(MultiIterator), sizeof(AmortizedIterator)}) +
     alignof(std::max_align_t) - 1) /
    alignof(std::max_align_t) * alignof(std::max_align_t);

DareFlexIterator* DareFlexIterator::clone_listed_into(void* mem, Large context_start,
                                                      const Large* list_from) const {
  DareFlexIterator* it = nullptr;
  switch (kind) {
    case KIND_SINGLE:
      it = new (mem) SingleIterator(static_cast<const SingleIterator*>(this), context_start,
                                    nullptr, list_from);
      break;
    case KIND_MULTI:
      it = new (mem) MultiIterator(static_cast<const MultiIterator*>(this), context_start,
                                   nullptr, list_from);
      break;
    case KIND_AMORTIZED:
      it = new (mem) AmortizedIterator(static_cast<const AmortizedIterator*>(this),
                                       context_start, nullptr, list_from);
      break;
    default:
      return nullptr;
  }
  it->inBlock = true;
  return it;
}

uint32_t SingleIterator::get_full_contrib(int) const { return fullContrib; }

int SingleIterator::promote(bool added) {
  get_next_record(added);
  return 0;
}

MultiIterator::MultiIterator(DastInfoIterator* info_iter, int weight, int max_contrib, int bfid,
                             int from, int len, const int* weights, const int* max_weights,
                             const uint32_t* full_contrib)
    : DareFlexIterator(info_iter, weight, max_contrib, bfid, nullptr, from),
      startPos(from),
      endPos(from + len),
      singleWeights(weights),
      maximumWeights(max_weights),
      fullContrib(full_contrib) {
  kind = KIND_MULTI;
}

MultiIterator::MultiIterator(const MultiIterator* reference, Large context_start,
                             ZodAttach* at, const Large* list_from)
    : DareFlexIterator(reference, context_start, at, list_from),
      startPos(reference->startPos),
      endPos(reference->endPos),
      singleWeights(reference->singleWeights),
      maximumWeights(reference->maximumWeights),
      fullContrib(reference->fullContrib) {
  kind = KIND_MULTI;
  queryIndex = startPos;
}

DareFlexIterator* MultiIterator::clone(Large context_start, ZodAttach* at,
                                       const Large* list_from) const {
  return new MultiIterator(this, context_start, at, list_from);
}

uint32_t MultiIterator::get_full_contrib(int qi) const { return fullContrib[qi - startPos]; }
int MultiIterator::get_weight(int qi) const { return singleWeights[qi - startPos]; }
int MultiIterator::get_max_contrib(int qi) const { return maximumWeights[qi - startPos]; }

int MultiIterator::promote(bool added) {
  if (queryIndex + 1 < endPos) {
    if (added) mark_dup();
    ++queryIndex;
    return 1;
  }
  queryIndex = startPos;
  get_next_record(added);
  return 0;
}

AmortizedIterator::AmortizedIterator(DastInfoIterator* info_iter, int weight, int max_contrib,
                                     int bfid, int from, int len, uint32_t full_contrib)
    : DareFlexIterator(info_iter, weight, max_contrib, bfid, nullptr, from),
      fullContrib(full_contrib),
      startPos(from),
      endPos(from + len) {
  kind = KIND_AMORTIZED;
}

AmortizedIterator::AmortizedIterator(const AmortizedIterator* reference, Large context_start,
                                     ZodAttach* at, const Large* list_from)
    : DareFlexIterator(reference, context_start, at, list_from),
      fullContrib(reference->fullContrib),
      startPos(reference->startPos),
      endPos(reference->endPos) {
  kind = KIND_AMORTIZED;
}

DareFlexIterator* AmortizedIterator::clone(Large context_start, ZodAttach* at,
                                           const Large* list_from) const {
  return new AmortizedIterator(this, context_start, at, list_from);
}

uint32_t AmortizedIterator::get_full_contrib(int) const { return fullContrib; }

int AmortizedIterator::promote(bool added) {
  if (queryIndex + 1 < endPos) {
    ++queryIndex;
    return 1;
  }
  queryIndex = startPos;
  get_next_record(added);
  return 0;
}

FilterIterator::FilterIterator(DastInfoIterator* info_iter, Large* context_start)
    : DareFlexIterator(info_iter, 0, 0, -1, nullptr, -1), contextStart(context_start) {
  sortBias = FILTER_CONTEXT;
  kind = KIND_FILTER;
}

DareFlexIterator* FilterIterator::clone(Large, ZodAttach*, const Large*) const { return nullptr; }

int FilterIterator::promote(bool) {
  get_next_record();
  *contextStart = nextRecord;
  if (nextRecord != END) get_next_record();
  return 0;
}

int DareFlexIterator::promote_in_place(bool added) {
  if (kind == KIND_MULTI) {
    auto* m = static_cast<MultiIterator*>(this);
    if (queryIndex + 1 < m->endPos) {
      if (added) mark_dup();
      ++queryIndex;
      return 1;
    }
    queryIndex = m->startPos;
  } else if (kind == KIND_AMORTIZED) {
    auto* a = static_cast<AmortizedIterator*>(this);
    if (queryIndex + 1 < a->endPos) {
      ++queryIndex;
      return 1;
    }
    queryIndex = a->startPos;
  }
  // What get_next_record does for a single-record event before it steps.
  if (added) mark_dup();
  return 0;
}

// ---------------------------------------------------------------- query-part heaps

int DareFlexHeap::QueryPartHeap::insert_iterator(DareFlexIterator* it, ZodAttach* at) {
  if (heapSize == heapSpace) {
    int room = heapSpace > 0 ? heapSpace * 2 : kStartRoom;
    auto** list = static_cast<DareFlexIterator**>(
        at->alloc(sizeof(DareFlexIterator*) * static_cast<size_t>(room)));
    if (heapSize > 0)
      std::memcpy(list, iteratorList, sizeof(DareFlexIterator*) * static_cast<size_t>(heapSize));
    iteratorList = list;
    heapSpace = room;
  }
  // Below every iterator of equal or higher weight: the one that came first
  // keeps the part on ties.
  int pos = heapSize;
  while (pos > 0 && iteratorList[pos - 1]->weightContrib >= it->weightContrib) {
    iteratorList[pos] = iteratorList[pos - 1];
    --pos;
  }
  iteratorList[pos] = it;
  ++heapSize;
  return pos == heapSize - 1 ? heapSize : 0;
}

int DareFlexHeap::QueryPartHeap::remove_iterator(DareFlexIterator* it) {
  int pos = get_iterator_pos(it);
  if (pos < 0) return -1;
  int before = heapSize;
  for (int i = pos; i + 1 < heapSize; ++i) iteratorList[i] = iteratorList[i + 1];
  --heapSize;
  return pos == before - 1 ? before : 0;
}

int DareFlexHeap::QueryPartHeap::get_iterator_pos(const DareFlexIterator* it) const {
  for (int i = heapSize - 1; i >= 0; --i)
    if (iteratorList[i] == it) return i;
  return -1;
}

// ---------------------------------------------------------------- field stacks

namespace {

using FieldStack = DareFlexHeap::FieldStack;

// State every stack shares: its field's bit and missing-field weight, and
// the heap's two working intervals.
class StackBase : public FieldStack {
protected:
  StackBase(DareFlexInterval* single, DareFlexInterval* dyn, int default_weight, Mask entry_flag)
      : singleInterval(single), dynInterval(dyn), defaultWeight(default_weight),
        entryFlag(entry_flag) {}

  void count_hit(DareFlexInterval* in) const {
    in->entryWeight -= defaultWeight;
    in->hitFields ^= entryFlag;
  }
  void count_missing(DareFlexInterval* in) const {
    in->entryWeight += defaultWeight;
    in->hitFields ^= entryFlag;
  }

public:
  void add_frequent() override {
    dynInterval->entryWeight -= defaultWeight;
    defaultWeight = 0;
  }

protected:
  DareFlexInterval* singleInterval;
  DareFlexInterval* dynInterval;
  int defaultWeight;
  Mask entryFlag;
};

// One candidate per record; an interval hit stays for the rest of the sweep.
class ExclusiveSingleFieldStack : public StackBase {
public:
  ExclusiveSingleFieldStack(DareFlexInterval* single, DareFlexInterval* dyn, int default_weight,
                            Mask entry_flag)
      : StackBase(single, dyn, default_weight, entry_flag) {}

  int add_single_iterator(DareFlexIterator* it) override {
    if (activeIterator != nullptr && it->nextRecord == nextRecord)
      return it == activeIterator ? 1 : 0;
    activeIterator = it;
    nextRecord = it->nextRecord;
    if (alwaysHit == nullptr) count_hit(singleInterval);
    return 1;
  }
  int add_interval_iterator(DareFlexIterator* it) override {
    if (alwaysHit == nullptr) {
      alwaysHit = it;
      count_hit(dynInterval);
      return 1;
    }
    return it == alwaysHit ? 1 : 0;
  }
  int remove_iterator(DareFlexIterator*) override { return -1; }
  void remove_interval_from_leaf() override { count_missing(singleInterval); }

private:
  DareFlexIterator* alwaysHit = nullptr;
  DareFlexIterator* activeIterator = nullptr;
  Large nextRecord = kEnd;
};

// One interval hit at a time, counted once per query part it holds.
class ExclusiveIntervalFieldStack : public StackBase {
public:
  ExclusiveIntervalFieldStack(DareFlexInterval* single, DareFlexInterval* dyn, int default_weight,
                              Mask entry_flag)
      : StackBase(single, dyn, default_weight, entry_flag) {}

  int add_single_iterator(DareFlexIterator*) override { return -1; }
  int add_interval_iterator(DareFlexIterator* it) override {
    if (activeIterator == nullptr) {
      activeIterator = it;
      numActiveParts = 1;
      count_hit(dynInterval);
      return 1;
    }
    if (it == activeIterator) return ++numActiveParts;
    return -1;
  }
  int remove_iterator(DareFlexIterator*) override {
    if (--numActiveParts <= 0) {
      numActiveParts = 0;
      activeIterator = nullptr;
      count_missing(dynInterval);
    }
    return numActiveParts;
  }
  void remove_interval_from_leaf() override {
    if (numActiveParts == 1) count_missing(singleInterval);
  }

private:
  DareFlexIterator* activeIterator = nullptr;
  int numActiveParts = 0;
};

// Several hits add up; one entry (duplicate key) counts once per record.
class AdditiveSingleFieldStack : public StackBase {
public:
  AdditiveSingleFieldStack(DareFlexInterval* single, DareFlexInterval* dyn, int default_weight,
                           Mask entry_flag)
      : StackBase(single, dyn, default_weight, entry_flag) {
    activeIterators.reserve(kStartRoom);
  }

  int add_single_iterator(DareFlexIterator* it) override {
    Large rec = it->nextRecord;
    if (activeIterators.empty() || rec != nextRecord) {
      activeIterators.assign(1, it);
      nextRecord = rec;
      if (numAlwaysHits == 0) count_hit(singleInterval);
      return 1;
    }
    if (std::find(activeIterators.begin(), activeIterators.end(), it) != activeIterators.end())
      return 1;
    if (it->dup_added_since(rec)) return 0;
    // The list grows as needed: many hits of one field can share a record.
    activeIterators.push_back(it);
    return 1;
  }
  int add_interval_iterator(DareFlexIterator*) override {
    if (++numAlwaysHits == 1) count_hit(dynInterval);
    return numAlwaysHits;
  }
  int remove_iterator(DareFlexIterator*) override {
    if (numAlwaysHits > 0 && --numAlwaysHits == 0) count_missing(dynInterval);
    return numAlwaysHits;
  }
  void remove_interval_from_leaf() override {
    if (numAlwaysHits == 1) count_missing(singleInterval);
  }

private:
  std::vector<DareFlexIterator*> activeIterators;
  int numAlwaysHits = 0;
  Large nextRecord = kEnd;
};

// Several interval hits add up; one entry counts once while its list lasts.
class AdditiveIntervalFieldStack : public StackBase {
public:
  AdditiveIntervalFieldStack(DareFlexInterval* single, DareFlexInterval* dyn, int default_weight,
                             Mask entry_flag)
      : StackBase(single, dyn, default_weight, entry_flag) {
    activeIterators.reserve(kStartRoom);
  }

  int add_single_iterator(DareFlexIterator*) override { return -1; }
  int add_interval_iterator(DareFlexIterator* it) override {
    if (activeIterators.empty()) {
      activeIterators.assign(1, it);
      numActiveParts = 1;
      nextRecord = it->nextRecord;
      count_hit(dynInterval);
      return 1;
    }
    if (is_listed(it)) return ++numActiveParts;
    if (it->dup_added_since(nextRecord)) return 0;
    // The list grows as needed: many hits of one field can be open at once.
    activeIterators.push_back(it);
    return ++numActiveParts;
  }
  int remove_iterator(DareFlexIterator* it) override {
    // A hit declined as a duplicate never raised the count: it must not
    // lower it, or the field would count as missing while hits are open.
    if (!is_listed(it)) return 0;
    if (--numActiveParts <= 0) {
      numActiveParts = 0;
      activeIterators.clear();
      count_missing(dynInterval);
    }
    return 0;
  }
  void remove_interval_from_leaf() override {
    if (numActiveParts == 1) count_missing(singleInterval);
  }

private:
  bool is_listed(const DareFlexIterator* it) const {
    return std::find(activeIterators.begin(), activeIterators.end(), it) != activeIterators.end();
  }

  std::vector<DareFlexIterator*> activeIterators;
  int numActiveParts = 0;
  Large nextRecord = kEnd;  // where the list was started
};

}  // namespace

// ---------------------------------------------------------------- keyed heap

void DareFlexKeyHeap::build(DareFlexIterator* const* its, const uint64_t* places, size_t n) {
  numSlots = n;
  slots.resize(n + 1);
  for (size_t i = 0; i < n; ++i)
    slots[i] = Slot{make_key(its[i]->nextRecord, its[i]->sortBias, places[i]), its[i]};
  // Ascending keys are a heap.
  std::sort(slots.begin(), slots.begin() + static_cast<std::ptrdiff_t>(n),
            [](const Slot& a, const Slot& b) { return a.key < b.key; });
  slots[n] = Slot{UINT64_MAX, nullptr};
}

// ---------------------------------------------------------------- list batch

bool DareFlexListBatch::add(DareFlexIterator* it, uint64_t place) {
  if (lists.size() >= kMaxLists) return false;
  lists.push_back(it);
  lowKeys.push_back(DareFlexKeyHeap::make_key(0, DareFlexIterator::SINGLE_RECORD, place));
  quietIn.push_back(0);
  return true;
}

Large DareFlexListBatch::first_record() const {
  Large least = kEnd;
  for (const DareFlexIterator* it : lists)
    if (it->idPos < it->idEnd) least = std::min<Large>(least, *it->idPos + it->idOffset);
  return least;
}

namespace {
constexpr size_t kTarget = 8192;  // events per window: its arrays stay in the L2 cache
constexpr uint64_t kMinWidth = 256;
constexpr uint64_t kMaxWidth = uint64_t(1) << 16;  // offsets take 16 bits
}  // namespace

void DareFlexListBatch::start(Large context_start, Large limit) {
  endRecord = static_cast<uint64_t>(limit);
  // The first window's width from the lists' density from their first id
  // to their last; later windows adapt to what the last one held.
  Large first = kEnd;
  Large last = 0;
  uint64_t ids = 0;
  for (const DareFlexIterator* it : lists) {
    if (it->idPos >= it->idEnd) continue;
    first = std::min<Large>(first, *it->idPos + it->idOffset);
    last = std::max<Large>(last, it->lastRecord);
    ids += static_cast<uint64_t>(it->idEnd - it->idPos);
  }
  nextStart = first;
  if (ids > 0 && last >= first)
    width = std::clamp<uint64_t>((uint64_t(last - first) + 1) * kTarget / ids, kMinWidth, kMaxWidth);
  fill(context_start, Sieve{});
}

void DareFlexListBatch::fill(Large context_start, Sieve sieve) {
  pos = num = 0;
  // The loop's state in locals: stored through members, every event would
  // write the count back and read the arrays again.
  DareFlexIterator* const* const its = lists.data();
  const size_t numLists = lists.size();
  uint32_t* ev = events.data();
  size_t room = events.size();
  size_t k = 0;
  while (nextStart < endRecord) {
    const uint64_t from = nextStart;
    const uint64_t to = std::min<uint64_t>(from + width, endRecord);
    // The window's records before sieveTo are counted, so that a quiet
    // list's lone events there can be left out; none when no list is quiet.
    const bool sieving = sieve.version != 0 && sieve.version == lastQuiet && sieve.end > from;
    const uint64_t sieveTo = sieving ? std::min<uint64_t>(sieve.end, to) : from;
    if (sieving) {
      if (occ1.empty()) {
        occ1.resize(kMaxWidth / 64);
        occ2.resize(kMaxWidth / 64);
      }
      const size_t words = (sieveTo - from + 63) / 64;
      std::fill_n(occ1.data(), words, 0);
      std::fill_n(occ2.data(), words, 0);
    }
    uint64_t* const once = occ1.data();
    uint64_t* const twice = occ2.data();
    size_t firstQuiet = SIZE_MAX;  // the first event of a quiet list
    uint64_t least = kEnd;
    for (size_t s = 0; s < numLists; ++s) {
      DareFlexIterator* it = its[s];
      const Large* p = it->idPos;
      const Large* const end = it->idEnd;
      const Large off = it->idOffset;
      const size_t k0 = k;
      for (; p < end; ++p) {
        // In the lists' own arithmetic.
        const Large rec = *p + off;
        if (rec >= to) {
          least = std::min<uint64_t>(least, rec);
          break;
        }
        if (rec < context_start) continue;
        if (k == room) {
          events.resize(std::max<size_t>(2 * k, kTarget));
          ev = events.data();
          room = events.size();
        }
        const uint64_t at = rec - from;
        ev[k++] = (static_cast<uint32_t>(at) << 16) | static_cast<uint32_t>(s);
        if (rec < sieveTo) {
          const uint64_t bit = uint64_t(1) << (at & 63);
          twice[at >> 6] |= once[at >> 6] & bit;
          once[at >> 6] |= bit;
        }
      }
      if (sieving && k > k0 && firstQuiet == SIZE_MAX && quietIn[s] == sieve.version) firstQuiet = k0;
      it->idPos = p;
      // The next window starts here: its line waits in the second-level
      // cache by then.
      zod_prefetch<0, 2>(p);
    }
    const size_t read = k;
    if (firstQuiet != SIZE_MAX) k = drop_lone(firstQuiet, k, sieveTo - from, sieve.version);
    num = k;
    nextStart = least;
    windowStart = from;
    const uint64_t used = width;
    // The width follows what was read: the arrays hold that.
    width = std::clamp<uint64_t>(read > 0 ? used * kTarget / read : used * 4, kMinWidth, kMaxWidth);
    if (num > 0) {
      sort_window(to - from);
      set_current();
      return;
    }
  }
  curKey = UINT64_MAX;
  curList = nullptr;
}

size_t DareFlexListBatch::skip_quiet(Large context_start, uint32_t version, Large prev, Large end,
                                     Large* last) {
  if (lastQuiet != version || pos >= num) return 0;
  const uint32_t* ev = events.data();
  const uint32_t* quiet = quietIn.data();
  const uint64_t start = windowStart;
  size_t p = pos;
  Large at_prev = prev;
  for (; p < num; ++p) {
    const uint32_t e = ev[p];
    const Large rec = static_cast<Large>(start + (e >> 16));
    if (rec >= end || rec == at_prev || rec <= context_start || quiet[e & 0xFFFF] != version) break;
    if (p + 1 < num && (ev[p + 1] >> 16) == (e >> 16)) break;
    at_prev = rec;
  }
  const size_t passed = p - pos;
  if (passed == 0) return 0;
  *last = at_prev;
  pos = p;
  if (pos < num)
    set_current();
  else
    fill(context_start, Sieve{version, end});
  return passed;
}

size_t DareFlexListBatch::drop_lone(size_t from_event, size_t num_events, uint64_t sieve_to,
                                    uint32_t version) {
  uint32_t* ev = events.data();
  const uint64_t* twice = occ2.data();
  const uint32_t* quiet = quietIn.data();
  size_t j = from_event;
  for (size_t i = from_event; i < num_events; ++i) {
    const uint32_t e = ev[i];
    const uint32_t at = e >> 16;
    const bool lone = at < sieve_to && ((twice[at >> 6] >> (at & 63)) & 1) == 0;
    if (lone && quiet[e & 0xFFFF] == version) continue;
    ev[j++] = e;
  }
  return j;
}

// Stable radix sort of the window's events on their offsets: lists were
// read in place order, so a record's events stay in that order.
void DareFlexListBatch::sort_window(size_t span) {
  if (scratch.size() < num) scratch.resize(events.size());
  uint32_t* a = events.data();
  uint32_t* t = scratch.data();
  // Both bytes counted in one read: a pass moves the events, not their bytes.
  size_t count[2][256] = {};
  for (size_t i = 0; i < num; ++i) {
    ++count[0][(a[i] >> 16) & 0xFF];
    ++count[1][a[i] >> 24];
  }
  const int passes = span > 256 ? 2 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const int shift = 16 + 8 * pass;
    size_t* c = count[pass];
    if (c[(a[0] >> shift) & 0xFF] == num) continue;
    size_t sum = 0;
    for (int b = 0; b < 256; ++b) {
      const size_t n = c[b];
      c[b] = sum;
      sum += n;
    }
    for (size_t i = 0; i < num; ++i) t[c[(a[i] >> shift) & 0xFF]++] = a[i];
    std::swap(a, t);
  }
  if (a != events.data()) std::swap(events, scratch);
}

// ---------------------------------------------------------------- the heap

DareFlexHeap::DareFlexHeap(const DareFlexEvalConfig* config, Large offset)
    : DynHeap<DareFlexIterator*>(&DareFlexIterator::compare, kStartRoom),
      evalConfig(config),
      numQueryParts(std::clamp(config->numQueryParts, 0, DareFlexInterval::MAX_PARTS)),
      dynInterval(),
      singleInterval(),
      contextStart(offset),
      leafBytes(DareFlexInterval::item_size(numQueryParts)),
      minQuality(config->minQuality) {}

DareFlexHeap::~DareFlexHeap() {
  for (Large i = 0; i < this->topPos; ++i) {
    DareFlexIterator* it = this->elemArray[i];
    if (it == nullptr) continue;
    if (it->inBlock)
      it->~DareFlexIterator();
    else
      delete it;
  }
  this->topPos = 0;
  for (int i = 0; i < numFieldStacks; ++i) delete fieldStacks[i];
  delete[] fieldStacks;
}

int DareFlexHeap::init(const DastBaseRecall* base) {
  int n = base != nullptr ? base->get_num_fields() : 0;
  std::unique_ptr<bool[]> intervals(new bool[n > 0 ? n : 1]());
  for (int i = 0; i < n; ++i) {
    const DastBaseFieldRecall* field = base->get_field(i);
    intervals[i] = field != nullptr && field->has_intervals();
  }
  return init_fields(n, intervals.get());
}

int DareFlexHeap::init_fields(int num_fields, const bool* has_intervals) {
  for (int i = 0; i < numFieldStacks; ++i) delete fieldStacks[i];
  delete[] fieldStacks;
  numFieldStacks = num_fields > 0 ? num_fields : 0;
  fieldStacks = new FieldStack*[numFieldStacks > 0 ? numFieldStacks : 1]();
  Mask additive = evalConfig->additiveHits | evalConfig->amortizedHits;
  int entry = 0;
  for (int i = 0; i < numFieldStacks; ++i) {
    fieldStacks[i] = create_field_stack(has_intervals[i],
                                        (additive & DareFlexEvalConfig::field_bit(i)) != 0, i);
    entry += missing_weight(evalConfig, i);
  }
  queryPartHeaps = static_cast<QueryPartHeap*>(
      calloc(sizeof(QueryPartHeap) * static_cast<size_t>(numQueryParts > 0 ? numQueryParts : 1)));
  int query = 0;
  for (int p = 0; p < numQueryParts; ++p) {
    int w = evalConfig->queryPartWeights != nullptr ? evalConfig->queryPartWeights[p] : 0;
    new (&queryPartHeaps[p]) QueryPartHeap();
    queryPartHeaps[p].defWeight = w;
    query += w;
  }
  dynInterval.entryWeight = entry;
  dynInterval.queryWeight = query;
  dynInterval.toRecord = DareFlexIterator::END;
  return 0;
}

DareFlexHeap::FieldStack* DareFlexHeap::create_field_stack(bool has_intervals, bool is_additive,
                                                           int bfid) {
  int weight = missing_weight(evalConfig, bfid);
  Mask flag = DareFlexEvalConfig::field_bit(bfid);
  if (has_intervals) {
    if (is_additive) return new AdditiveIntervalFieldStack(&singleInterval, &dynInterval, weight, flag);
    return new ExclusiveIntervalFieldStack(&singleInterval, &dynInterval, weight, flag);
  }
  if (is_additive) return new AdditiveSingleFieldStack(&singleInterval, &dynInterval, weight, flag);
  return new ExclusiveSingleFieldStack(&singleInterval, &dynInterval, weight, flag);
}

void DareFlexHeap::add_filter(DastInfoIterator* info_iter) {
  auto* filter = new FilterIterator(info_iter, &contextStart);
  contextStart = filter->nextRecord;
  if (contextStart != DareFlexIterator::END) filter->get_next_record();
  add_iterator(filter);
}

void DareFlexHeap::add_iterator(DareFlexIterator* it) {
  it->set_context_start(&contextStart);
  // The sweep keys its own heap: the plain heap's order is never needed.
  if (DynStack<DareFlexIterator*>::push(it) < 0) throw std::bad_alloc();
}

Large* DareFlexHeap::initialize_dup_array(int num_dups) {
  size_t n = static_cast<size_t>(num_dups > 0 ? num_dups : 1);
  dedupArray = static_cast<Large*>(calloc(sizeof(Large) * n));
  return dedupArray;
}

namespace {

// The iterator's own promote, called directly.
int promote_direct(DareFlexIterator* it, bool added) {
  switch (it->kind) {
    case DareFlexIterator::KIND_SINGLE:
      return static_cast<SingleIterator*>(it)->SingleIterator::promote(added);
    case DareFlexIterator::KIND_MULTI:
      return static_cast<MultiIterator*>(it)->MultiIterator::promote(added);
    case DareFlexIterator::KIND_AMORTIZED:
      return static_cast<AmortizedIterator*>(it)->AmortizedIterator::promote(added);
    default:
      return it->promote(added);
  }
}

DareFlexHeap::FieldStack* stack_of(const DareFlexHeap* heap, const DareFlexIterator* it) {
  int f = it->fieldIndex;
  return f >= 0 && f < heap->numFieldStacks ? heap->fieldStacks[f] : nullptr;
}

}  // namespace

void DareFlexHeap::prepare_intersection() {
  for (int p = 0; p < numQueryParts; ++p) {
    int potential = part_potential(evalConfig, p);
    if (potential == 0) continue;
    Mask bit = part_bit(p);
    reevalParts |= bit;
    dynInterval.currentPotential += potential;
    if ((dynInterval.hitQueryParts & bit) == 0) dynInterval.queryWeight -= queryPartHeaps[p].defWeight;
    queryPartHeaps[p].defWeight = 0;
  }
  amortizedFields = evalConfig->amortizedHits;
  for (int f = 0; f < numFieldStacks; ++f)
    if ((evalConfig->reevalFields & DareFlexEvalConfig::field_bit(f)) != 0)
      fieldStacks[f]->add_frequent();
  if (amortizedFields != 0) amortizedPotential = evalConfig->amortizedPotential;
  singleInterval.fromRecord = DareFlexIterator::END;
}

void DareFlexHeap::add_interval_iterator(DareFlexIterator* it, int qi) {
  Mask bit = part_bit(qi);
  dynInterval.hitQueryParts |= bit;
  if (dare_flex_iter::is_amortized(it)) dynInterval.amortizedParts |= bit;
  dynInterval.queryPartWeights[qi] = dare_flex_iter::full_contrib(it, qi);
  if ((reevalParts & bit) != 0)
    dynInterval.currentPotential -= std::min(it->weightContrib, part_potential(evalConfig, qi));
  int max_contrib = dare_flex_iter::max_contrib(it, qi);
  dynInterval.queryWeight += max_contrib;
  dynInterval.entryWeight += max_contrib;
  dynInterval.matchWeight += dare_flex_iter::weight(it, qi);
}

void DareFlexHeap::remove_interval_iterator(DareFlexIterator* it, int qi) {
  Mask bit = part_bit(qi);
  dynInterval.hitQueryParts &= ~bit;
  dynInterval.amortizedParts &= ~bit;
  dynInterval.queryPartWeights[qi] = 0;
  if ((reevalParts & bit) != 0)
    dynInterval.currentPotential += std::min(it->weightContrib, part_potential(evalConfig, qi));
  int max_contrib = dare_flex_iter::max_contrib(it, qi);
  dynInterval.queryWeight -= max_contrib;
  dynInterval.entryWeight -= max_contrib;
  dynInterval.matchWeight -= dare_flex_iter::weight(it, qi);
}

void DareFlexHeap::remove_interval_from_leaf(DareFlexIterator* it, int qi) {
  if (FieldStack* stack = stack_of(this, it)) stack->remove_interval_from_leaf();
  leave_leaf(it, qi);
}

void DareFlexHeap::leave_leaf(DareFlexIterator* it, int qi) {
  Mask bit = part_bit(qi);
  singleInterval.hitQueryParts &= ~bit;
  singleInterval.amortizedParts &= ~bit;
  if ((reevalParts & bit) != 0)
    singleInterval.currentPotential += std::min(it->weightContrib, part_potential(evalConfig, qi));
  int max_contrib = dare_flex_iter::max_contrib(it, qi);
  singleInterval.queryWeight -= max_contrib;
  singleInterval.entryWeight -= max_contrib;
  singleInterval.matchWeight -= dare_flex_iter::weight(it, qi);
}

int DareFlexHeap::add_interval(DareFlexIterator* it) {
  FieldStack* stack = stack_of(this, it);
  int qi = it->queryIndex;
  if (stack == nullptr || qi >= numQueryParts) return 0;
  if (stack->add_interval_iterator(it) < 0) return 0;
  if (qi < 0) return 1;
  QueryPartHeap& part = queryPartHeaps[qi];
  DareFlexIterator* previous = part.get_best();
  int size = part.insert_iterator(it, this);
  if (size == 0) {
    stack->remove_iterator(it);
    return 1;
  }
  if (size == 1) {
    dynInterval.queryWeight -= part.defWeight;
  } else {
    if (FieldStack* prev_stack = stack_of(this, previous)) prev_stack->remove_iterator(previous);
    remove_interval_iterator(previous, qi);
  }
  add_interval_iterator(it, qi);
  return 1;
}

int DareFlexHeap::remove_interval(DareFlexIterator* it) {
  FieldStack* stack = stack_of(this, it);
  int qi = it->queryIndex;
  if (qi < 0) {
    if (stack != nullptr) stack->remove_iterator(it);
    return -1;
  }
  if (qi >= numQueryParts) return 0;
  QueryPartHeap& part = queryPartHeaps[qi];
  int size = part.remove_iterator(it);
  if (size <= 0) return 0;
  if (stack != nullptr) stack->remove_iterator(it);
  remove_interval_iterator(it, qi);
  if (size > 1) {
    // The next best whose field takes it inherits the part; the refused
    // ones are dropped so the part heap does not keep them.
    while (DareFlexIterator* next = part.get_best()) {
      FieldStack* next_stack = stack_of(this, next);
      if (next_stack != nullptr && next_stack->add_interval_iterator(next) > 0) {
        add_interval_iterator(next, qi);
        return -1;
      }
      part.remove_iterator(next);
    }
  }
  dynInterval.queryWeight += part.defWeight;
  return -1;
}

int DareFlexHeap::update_leaf(DareFlexIterator* it) {
  Large rec = it->nextRecord;
  if (rec != singleInterval.fromRecord) {
    // Field by field (copy_to): the sweep has just stored some of dyn's
    // fields, and a wide copy reading them back would wait for those stores.
    dynInterval.copy_to(&singleInterval, leafBytes);
    singleInterval.fromRecord = rec;
    singleInterval.toRecord = rec + 1;
    singleInterval.hitQueryParts = 0;
    dynInterval.fromRecord = rec + 1;
  }
  FieldStack* stack = stack_of(this, it);
  if (stack == nullptr) return 0;
  int qi = it->queryIndex;
  if (qi < 0) return stack->add_single_iterator(it);
  if (qi >= numQueryParts) return 0;
  Mask bit = part_bit(qi);
  if ((singleInterval.hitQueryParts & bit) != 0) return 0;
  QueryPartHeap& part = queryPartHeaps[qi];
  if ((dynInterval.hitQueryParts & bit) != 0) {
    DareFlexIterator* holder = part.get_best();
    if (holder != nullptr && it->weightContrib <= holder->weightContrib) return 0;
    if (stack->add_single_iterator(it) == 0) return 0;
    // A hit of the holder's own field keeps the field hit on this record:
    // only the holder's lengths leave.
    if (holder != nullptr && holder->fieldIndex == it->fieldIndex)
      leave_leaf(holder, qi);
    else if (holder != nullptr)
      remove_interval_from_leaf(holder, qi);
  } else {
    if (stack->add_single_iterator(it) == 0) return 0;
    singleInterval.queryWeight -= part.defWeight;
  }
  singleInterval.hitQueryParts |= bit;
  if (dare_flex_iter::is_amortized(it)) singleInterval.amortizedParts |= bit;
  singleInterval.queryPartWeights[qi] = dare_flex_iter::full_contrib(it, qi);
  if ((reevalParts & bit) != 0)
    singleInterval.currentPotential -= std::min(part_potential(evalConfig, qi), it->weightContrib);
  int max_contrib = dare_flex_iter::max_contrib(it, qi);
  singleInterval.queryWeight += max_contrib;
  singleInterval.entryWeight += max_contrib;
  singleInterval.matchWeight += dare_flex_iter::weight(it, qi);
  return 1;
}

void DareFlexHeap::note_group(const DareFlexInterval* added) {
  const int q = std::clamp(added->currentQual, 0, DareFlexIntervalHeap::NUM_BUCKETS - 1);
  if (wantedGroups == 0 || q == 0 || !evalConfig->check_filters(added->hitFields)) return;
  uint64_t& word = groupBits[q / 64];
  const uint64_t bit = uint64_t(1) << (q % 64);
  if ((word & bit) != 0 || ++numGroups < wantedGroups) {
    word |= bit;
    return;
  }
  word |= bit;
  // The wanted-th best group met: an interval below it is never read. The
  // decisions the sweep keeps from before stay right: a higher bar keeps
  // less, and what it kept is only held below the bar.
  int seen = 0;
  for (int w = DareFlexIntervalHeap::NUM_BUCKETS / 64 - 1; w >= 0; --w) {
    uint64_t bits = groupBits[w];
    const int count = __builtin_popcountll(bits);
    if (seen + count < wantedGroups) {
      seen += count;
      continue;
    }
    for (int k = wantedGroups - seen; k > 1; --k)
      bits &= ~(uint64_t(1) << (63 - __builtin_clzll(bits)));
    minQuality = std::max(minQuality, 64 * w + 63 - __builtin_clzll(bits));
    return;
  }
}

int DareFlexHeap::finish_interval(DareFlexIntervalHeap* heap, Large from, Large rec) {
  int added = 0;
  int threshold = evalConfig->collectThreshold;
  dynInterval.toRecord = rec;
  if (from == singleInterval.fromRecord && singleInterval.accept_interval(threshold)) {
    singleInterval.hitQueryParts |= dynInterval.hitQueryParts;
    if (singleInterval.calculate_score(evalConfig->evalFunc, amortizedPotential) >= minQuality) {
      heap->add_copy(&singleInterval);
      note_group(&singleInterval);
      ++added;
    }
  }
  if (dynInterval.fromRecord < contextStart) dynInterval.fromRecord = contextStart;
  if (dynInterval.accept_interval(threshold) &&
      dynInterval.calculate_score(evalConfig->evalFunc, amortizedPotential) >= minQuality) {
    Large last = std::min<Large>(rec, evalConfig->numRecords);
    // Records past the base's end are no candidates; an interval lying
    // wholly there is dropped rather than handed on empty.
    if (dynInterval.fromRecord < last) {
      heap->add_copy(&dynInterval)->toRecord = last;
      note_group(&dynInterval);
      ++added;
    }
  }
  dynInterval.fromRecord = rec;
  return added;
}

int DareFlexHeap::collect_intervals(DareFlexIntervalHeap* output_heap) {
  ZodTimeSection section("COLLECT_INTERVALS");
  prepare_intersection();
  numRounds = 0;
  if (this->topPos == 0) return 0;
  long accepted = 0;
  // Every iterator's place: its index in the sweep's order of equal events
  // (a part's feed adds them in that order already).
  const size_t n = this->topPos;
  std::vector<DareFlexIterator*> ordered(this->elemArray, this->elemArray + n);
  if (!std::is_sorted(ordered.begin(), ordered.end(), dare_flex_iter::comes_before))
    std::stable_sort(ordered.begin(), ordered.end(), dare_flex_iter::comes_before);
  if (n > DareFlexKeyHeap::kPlaceMask + 1) throw std::bad_alloc();
  DareFlexListBatch lists;
  std::vector<DareFlexIterator*> rest;
  std::vector<uint64_t> places;
  for (size_t i = 0; i < n; ++i) {
    DareFlexIterator* it = ordered[i];
    if (it->is_listed() && lists.add(it, i)) continue;
    rest.push_back(it);
    places.push_back(i);
  }
  DareFlexKeyHeap keyed;
  keyed.build(rest.data(), places.data(), rest.size());
  // The first record as the iterators stand, ids below the context start
  // included, as a heap of them all would begin.
  Large b = std::min<Large>(static_cast<Large>(keyed.top_key() >> 32), lists.first_record());
  lists.start(contextStart, std::min<Large>(rangeEnd, kEnd));
  dynInterval.fromRecord = b;
  // A record with the hit of one list and no other event: its single
  // interval is the open intervals' state plus that hit (on every part the
  // list holds), so whether it is taken and whether the record's interval is
  // kept hold for the list until the open intervals change (any event of
  // the heap). Records not kept then cost no interval at all, nor a look at
  // their list; a record kept takes the single interval the verdict's
  // record made, moved to its own record.
  struct Verdict {
    uint32_t version = 0;  // of the open intervals' state it holds for
    bool marked;  // the record marked in the list's duplicate slot
    bool kept;
    Large* dupId;  // the list's
  };
  std::vector<Verdict> verdicts(lists.num_lists());
  // An interval of leafBytes per list, written before a kept verdict reads
  // it; aligned for its fields.
  const size_t leafStride = (leafBytes + 7) & ~size_t(7);
  std::unique_ptr<uint64_t[]> keptLeaves(new uint64_t[verdicts.size() * leafStride / 8]);
  auto kept_leaf = [&](size_t list) {
    return reinterpret_cast<DareFlexInterval*>(reinterpret_cast<char*>(keptLeaves.get()) +
                                               list * leafStride);
  };
  uint32_t version = 1;
  // Likewise whether the open intervals' own interval can be kept at all.
  uint32_t dynVersion = 0;
  bool dynMayKeep = true;
  const int threshold = evalConfig->collectThreshold;
  for (;;) {
    ++numRounds;
    const bool listed = lists.key() < keyed.top_key();
    const Large c = listed ? lists.record() : static_cast<Large>(keyed.top_key() >> 32);
    if (c != b && contextStart < c) {
      if (dynVersion != version) {
        dynVersion = version;
        dynMayKeep = (dynInterval.matchWeight > threshold || dynInterval.amortizedParts != 0) &&
                     dynInterval.calculate_score(evalConfig->evalFunc, amortizedPotential) >=
                         minQuality;
      }
      if (dynMayKeep || b == singleInterval.fromRecord) {
        accepted += finish_interval(output_heap, b, c);
      } else {
        // What finish_interval does when it keeps nothing.
        dynInterval.toRecord = c;
        dynInterval.fromRecord = c;
      }
    }
    if (c == DareFlexIterator::END || contextStart == DareFlexIterator::END) break;
    bool added;
    if (listed) {
      const bool alone = c != b && c >= contextStart && lists.next_is_later() &&
                         static_cast<Large>(keyed.top_key() >> 32) != c;
      Verdict* v = alone ? &verdicts[lists.list_index()] : nullptr;
      if (v != nullptr && v->version == version) {
        if (v->kept) {
          kept_leaf(lists.list_index())->copy_to(&singleInterval, leafBytes);
          singleInterval.fromRecord = c;
          singleInterval.toRecord = c + 1;
        }
        // What update_leaf and the list's promote leave behind that
        // outlasts the record.
        dynInterval.fromRecord = c + 1;
        if (v->marked) *v->dupId = c + 1;
      } else {
        DareFlexIterator* it = lists.list();
        it->nextRecord = c;
        do {
          added = c >= contextStart && update_leaf(it) != 0;
        } while (it->promote_in_place(added) != 0);
        if (v != nullptr) {
          // What finish_interval will decide for this record's interval.
          singleInterval.calculate_score(evalConfig->evalFunc, amortizedPotential);
          // A list of several parts marks the record when any of them was
          // taken; no other event of the record can have marked it.
          Large* dup = it->get_dup_reference();
          *v = {version, dup != nullptr && *dup == c + 1,
                singleInterval.accept_interval(threshold) &&
                    singleInterval.get_quality() >= minQuality,
                dup};
          if (v->kept)
            singleInterval.copy_to(kept_leaf(lists.list_index()), leafBytes);
          else if (!v->marked)
            lists.quiet(lists.list_index(), version);
        }
      }
      // Until the next event of the heap the open intervals stay as they
      // are: while they keep nothing themselves, a quiet list's lone event
      // before it changes nothing.
      lists.next(contextStart, [&] {
        return DareFlexListBatch::Sieve{
            version, dynVersion == version && !dynMayKeep
                         ? static_cast<Large>(keyed.top_key() >> 32) : Large(0)};
      });
      b = c;
      // The window's lone events of lists that turned quiet in it: each
      // would only close the open intervals at its record and drop it, as
      // the sieve does when the window is read. Not after a record whose
      // single interval finish_interval may still keep.
      if (dynVersion == version && !dynMayKeep && b != singleInterval.fromRecord) {
        Large last = 0;
        const size_t passed = lists.skip_quiet(contextStart, version, b,
                                               static_cast<Large>(keyed.top_key() >> 32), &last);
        if (passed != 0) {
          numRounds += static_cast<VInt>(passed);
          dynInterval.toRecord = last;
          dynInterval.fromRecord = last + 1;
          b = last;
        }
      }
      continue;
    }
    ++version;
    DareFlexIterator* top = keyed.top();
    do {
      added = false;
      switch (top->sortBias) {
        case DareFlexIterator::CLOSE_INTERVAL:
          added = remove_interval(top) != 0;
          break;
        case DareFlexIterator::SINGLE_RECORD:
          added = c >= contextStart && update_leaf(top) != 0;
          break;
        case DareFlexIterator::OPEN_INTERVAL:
          added = c >= contextStart && add_interval(top) != 0;
          break;
        default:  // the filter is never added
          break;
      }
    } while (promote_direct(top, added) != 0);
    keyed.demote_top();
    b = c;
  }
  time_analysis_print(0, 0, "Accepted %ld intervals, that will now be evaluated. Took %ld iterations",
                      accepted, static_cast<long>(numRounds));
  return 0;
}
