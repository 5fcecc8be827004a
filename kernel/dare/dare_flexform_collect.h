// Flexform collection: the record intervals of a flexform evaluation and the
// sweep that makes them.
//
// DareFlexInterval: a run of records that received one assignment of query
// parts to base fields, with its query, match and entry lengths and a
// quality. DareFlexIntervalHeap: intervals bucketed by quality, handed out
// best bucket first. DareFlexIterator: one hit (a candidate's records) as
// a stream of record events. DareFlexHeap: the iterators of one collection
// part, swept upward by record id into intervals; DareFlexKeyHeap and
// DareFlexListBatch order their events.
//
// Packed query-part word: bits 24-31 the base field id (read unsigned),
// bits 16-23 the quality, bits 0-15 the weight added to the match length;
// 0 for an unassigned part.
//
// Ownership: intervals live in their heap's block allocator and are freed
// only with the heap, so a heap merged into another must outlive it. A
// DareFlexHeap owns its iterators (and their record iterators), field
// stacks and duplicate array.
// Threads: a DareFlexHeap belongs to one collection task. An interval heap
// is filled by one task; `get_best` alone takes its lock, so several
// evaluation tasks may take buckets from one shared heap.
#ifndef DARE_FLEXFORM_COLLECT_H
#define DARE_FLEXFORM_COLLECT_H

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "kernel/tera/tera_eval.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_heap.h"
#include "kernel/zod/zod_types.h"

class DareFlexEvalConfig;
class DastBaseRecall;
class DastInfoIterator;
class ZodAttach;
class ZodReporter;

// Packed query-part words.
namespace dare_flex_word {
constexpr uint32_t make(int bfid, int qual, int weight) {
  return (static_cast<uint32_t>(bfid & 0xFF) << 24) + (static_cast<uint32_t>(qual & 0xFF) << 16) +
         static_cast<uint32_t>(weight & 0xFFFF);
}
constexpr int field(uint32_t w) { return static_cast<int>(w >> 24); }
constexpr int quality(uint32_t w) { return static_cast<int>((w >> 16) & 0xFF); }
constexpr int weight(uint32_t w) { return static_cast<int>(w & 0xFFFF); }
}  // namespace dare_flex_word

class DareFlexInterval {
public:
  static constexpr int MAX_PARTS = 64;

  DareFlexInterval* next;
  Large fromRecord;
  Large toRecord;
  int queryWeight;
  int matchWeight;
  int entryWeight;
  int currentQual;
  int currentPotential;
  Mask hitQueryParts;
  Mask hitFields;
  Mask amortizedParts;
  uint32_t queryPartWeights[MAX_PARTS];

  // Bytes of the header (everything before the packed words).
  static constexpr size_t header_size() { return offsetof(DareFlexInterval, queryPartWeights); }
  // Bytes of an item holding `num_parts` packed words (0..64).
  static size_t item_size(int num_parts);
  // This interval into `to` (an item of `bytes`, the header's and its parts'),
  // field by field and word by word: the sweep writes an interval one field
  // at a time just before it copies it, and a wide copy's loads over such
  // stores wait until they are written. (A field added to the header must
  // be added here.)
  void copy_to(DareFlexInterval* to, size_t bytes) const {
    static_assert(header_size() == 8 + 4 * 8 + 3 * sizeof(Mask));
    to->next = next;
    to->fromRecord = fromRecord;
    to->toRecord = toRecord;
    to->queryWeight = queryWeight;
    to->matchWeight = matchWeight;
    to->entryWeight = entryWeight;
    to->currentQual = currentQual;
    to->currentPotential = currentPotential;
    to->hitQueryParts = hitQueryParts;
    to->hitFields = hitFields;
    to->amortizedParts = amortizedParts;
    for (size_t k = 0, n = (bytes - header_size()) / sizeof(uint32_t); k < n; ++k)
      to->queryPartWeights[k] = queryPartWeights[k];
  }

  // Assigns the parts of the non-empty `position` to `bfid` with a total
  // `weight` at quality `qual`; a quality of 0 or less assigns nothing. 0.
  int update(Mask position, int weight, int qual, int bfid);
  int update_amortized(Mask position, int weight, int qual, int bfid);
  int update_region(int max_weight, int max_value, int bfid);
  bool field_is_hit(int bfid) const;
  // Parts below `num_parts` assigned to `bfid` into *hit_parts; how many.
  int get_parts_for_field(Mask* hit_parts, int num_parts, int bfid) const;
  // Weights of the parts offset .. offset + num_parts - 1 held by `bfid`
  // into array[part - offset]; the mask of those parts (absolute bits).
  Mask extract_amortized_array(int* array, int offset, int num_parts, int bfid) const;
  bool accept_interval(int threshold) const {
    return fromRecord < toRecord && (matchWeight > threshold || amortizedParts != 0);
  }
  // Stores and returns the quality.
  int calculate_score(TeraEval::Eval* eval_func, int amortized_potential) {
    int p = currentPotential;
    if (amortizedParts != 0) p += amortized_potential;
    currentQual = eval_func(queryWeight + p, matchWeight + p, entryWeight + p);
    return currentQual;
  }
  int remove_potentials(int num_parts, const int* missing_query_weights, const int* potentials);
  int add_missing_field_penalties(const int* missing_field_weights, int num_fields,
                                  Mask reeval_fields, Mask hard_mandatory,
                                  const DastBaseRecall* base);
  int add_missing_field_penalties_region(const int* missing_field_weights, int num_fields,
                                         Mask hard_mandatory, const DastBaseRecall* base);

  void set_next(DareFlexInterval* n) { next = n; }
  DareFlexInterval* get_next() const { return next; }
  int get_quality() const { return currentQual; }
  Large get_first_record() const { return fromRecord; }
  Large get_last_record() const { return toRecord; }
  void set_records(Large from, Large to) {
    fromRecord = from;
    toRecord = to;
  }
  Mask get_field_mask() const { return hitFields; }
  Mask get_amortized_parts() const { return amortizedParts; }
  int get_potential() const { return currentPotential; }

  // Trace of an interval holding the configuration's verbose record.
  void verbose_output(ZodReporter* rep, const DareFlexEvalConfig* eval_config,
                      int num_base_fields, const char* const* field_names,
                      const char* const* query_parts, TeraEval::Model model) const;
  // The parts whose session field differs from the one showing their field;
  // the number of such parts (printed when any).
  int print_field_swaps(ZodReporter* rep, const int* query_to_session,
                        const int* base_to_session, int num_parts) const;
};

class DareFlexIntervalHeap {
public:
  static constexpr int NUM_BUCKETS = 256;
  static constexpr VInt BLOCK_SIZE = 10000;

  DareFlexInterval* intervalList[NUM_BUCKETS];
  // Last interval of each bucket, so that merging parts appends in constant
  // time.
  DareFlexInterval* intervalTail[NUM_BUCKETS];
  int maxValue = 0;
  size_t intervalSize;
  ZodContainer intervalMem;
  std::mutex heapLock;
  VInt numAdded = 0;  // intervals added, for the trace

  DareFlexIntervalHeap();
  DareFlexIntervalHeap(const DareFlexIntervalHeap&) = delete;
  DareFlexIntervalHeap& operator=(const DareFlexIntervalHeap&) = delete;
  ~DareFlexIntervalHeap() = default;

  void set_interval_size(size_t size) { intervalSize = size; }
  size_t get_interval_size() const { return intervalSize; }
  // Items of the current item size; std::bad_alloc when memory is exhausted.
  DareFlexInterval* new_interval();
  DareFlexInterval* clean_interval(Large rec);
  DareFlexInterval* copy_interval(const DareFlexInterval* interval);
  DareFlexInterval* interval_to_record(Large rec, DareFlexInterval* interval);
  void add_interval(DareFlexInterval* interval);
  // A copy of `interval` added; the copy. Its bucket comes from the
  // original, not from the copy just being written.
  DareFlexInterval* add_copy(const DareFlexInterval* interval);
  // The list of the best bucket above 0 (under the lock); null when none.
  DareFlexInterval* get_best();
  void merge(DareFlexIntervalHeap* source);
  bool is_empty() const { return maxValue == 0; }

  void verbose_output(ZodReporter* rep, const DareFlexEvalConfig* eval_config,
                      int num_base_fields, const char* const* field_names,
                      const char* const* query_parts, TeraEval::Model model) const;
  int print_field_swaps(ZodReporter* rep, const int* query_to_session,
                        const int* base_to_session, int num_parts) const;

private:
  // Into the bucket of `quality`.
  void link(DareFlexInterval* interval, int quality);
};

// One hit as a stream of record events, ordered in its heap by `compare`.
class DareFlexIterator {
public:
  enum SortBias {
    UNKNWON = 0,
    SINGLE_RECORD = 1,
    OPEN_INTERVAL = 2,
    CLOSE_INTERVAL = 3,
    FILTER_CONTEXT = 4
  };
  static constexpr Large END = 0xFFFFFFFFU;
  // The concrete class, so that the sweep calls its accessors directly.
  // Other kinds go through the virtual calls.
  enum Kind : unsigned char { KIND_OTHER, KIND_SINGLE, KIND_MULTI, KIND_AMORTIZED, KIND_FILTER };

  DastInfoIterator* infoIter;        // owned
  const Large* contextStart = nullptr;  // the owning heap's
  SortBias sortBias;
  Large nextRecord;
  int weightContrib;
  int maximumContrib;
  int fieldIndex;
  Large* dupId = nullptr;  // slot of the part's duplicate array, or null
  int queryIndex;
  const char* debugString = nullptr;
  Kind kind = KIND_OTHER;  // set by each class's constructors
  // Built in a block its owner frees as a whole: the heap that holds it ends
  // it without deleting it.
  bool inBlock = false;
  // A plain list of single ids is read here directly, not through its
  // record iterator: the sweep's most frequent step, and a clone needs no
  // record iterator of its own. Null for every other kind of list.
  const Large* idPos = nullptr;    // the current id
  const Large* idEnd = nullptr;
  const Large* idBegin = nullptr;  // the whole list, for clones
  Large idOffset = 0;              // added to every id
  // The record of the list's last id, read once when the list is made: its
  // copies in every part need it and would each miss the cache for it.
  Large lastRecord = 0;

  DareFlexIterator(DastInfoIterator* info_iter, int weight, int max_contrib, int bfid,
                   Large* dup_id, int query_index);
  // A copy whose record iterator is the reference's cloned from
  // `context_start`; exhausted when that clone is empty. A plain id list
  // reads from `list_from` when given (the reference's `list_start` of
  // `context_start`), else looks it up.
  DareFlexIterator(const DareFlexIterator* reference, Large context_start, ZodAttach* at,
                   const Large* list_from = nullptr);
  DareFlexIterator(const DareFlexIterator&) = delete;
  DareFlexIterator& operator=(const DareFlexIterator&) = delete;
  virtual ~DareFlexIterator();

  // A copy as the constructor above makes it; `list_from` as there (null:
  // looked up).
  virtual DareFlexIterator* clone(Large context_start, ZodAttach* at,
                                  const Large* list_from) const = 0;
  virtual uint32_t get_full_contrib(int qi) const;
  // Moves past the current event; 1 when the iterator presents another part
  // on the same record, else 0.
  virtual int promote(bool added) = 0;
  virtual bool is_amortized() const { return false; }
  virtual int get_weight(int qi) const;
  virtual int get_max_contrib(int qi) const;

  static DareFlexIterator* create_flex_iterator(DastInfoIterator* info_iter, int weight,
                                                int max_contrib, int qual, int from, int len,
                                                int field_id, bool is_amortized, ZodAttach* at);
  // Over the caller's arrays (not copied), `len` entries each.
  static DareFlexIterator* create_multi_iterator(DastInfoIterator* info_iter, int weight,
                                                 int max_contrib, int from, int len,
                                                 const int* weights, const int* max_weights,
                                                 const uint32_t* full_contrib, int field_id);
  // Negative when i1 comes first.
  static int compare(DareFlexIterator* i1, DareFlexIterator* i2);

  void get_next_record();
  void get_next_record(bool added);
  // As `promote`, for a list whose ids the sweep reads itself (a plain id
  // list of a single, multi or amortized hit): everything but the step to
  // the next id.
  int promote_in_place(bool added);
  // A clone of this plain id list (`is_listed`) built in `mem`, room for
  // any kind (`kListedCloneBytes`, aligned for it), marked `inBlock`;
  // `list_from` as for `clone`.
  DareFlexIterator* clone_listed_into(void* mem, Large context_start,
                                      const Large* list_from) const;
  static const size_t kListedCloneBytes;
  // Where a clone from `context_start` starts reading this plain id list
  // (idBegin set): the first id at or past it, or idEnd.
  const Large* list_start(Large context_start) const;
  // `list_start` of `context_starts[i]` in `lists[i]` into `firsts[i]`, for
  // `n` lists at once.
  static void list_starts(size_t n, const DareFlexIterator* const* lists,
                          const Large* context_starts, const Large** firsts);
  // Read by the sweep itself: a plain id list whose every id is one event.
  bool is_listed() const {
    return idPos != nullptr && sortBias == SINGLE_RECORD &&
           (kind == KIND_SINGLE || kind == KIND_MULTI || kind == KIND_AMORTIZED);
  }

  SortBias get_sort_bias() const { return sortBias; }
  void set_sort_bias(SortBias b) { sortBias = b; }
  void set_context_start(const Large* cs) { contextStart = cs; }
  int get_query_index() const { return queryIndex; }
  void set_query_index(int qi) { queryIndex = qi; }
  void set_dup_reference(Large* slot) { dupId = slot; }
  Large* get_dup_reference() const { return dupId; }
  int get_weight_contrib() const { return weightContrib; }
  int get_field_index() const { return fieldIndex; }
  Large get_next_record_id() const { return nextRecord; }
  void set_debug_string(const char* s) { debugString = s; }

  // Whether another hit of the same duplicate key was added at `rec` or
  // later. A slot holds the record plus one, so a zeroed slot reads as never
  // marked even for record 0.
  bool dup_added_since(Large rec) const { return dupId != nullptr && *dupId > rec; }

protected:
  // Stores the record at which the iterator was added into its duplicate slot.
  void mark_dup() {
    if (dupId != nullptr) *dupId = nextRecord + 1;
  }
};

// A hit on one query part.
class SingleIterator : public DareFlexIterator {
public:
  uint32_t fullContrib;  // packed word

  SingleIterator(DastInfoIterator* info_iter, int weight, int max_contrib, int bfid,
                 int query_index, uint32_t full_contrib);
  SingleIterator(const SingleIterator* reference, Large context_start, ZodAttach* at,
                 const Large* list_from = nullptr);

  DareFlexIterator* clone(Large context_start, ZodAttach* at,
                          const Large* list_from) const override;
  uint32_t get_full_contrib(int qi) const override;
  int promote(bool added) override;
};

// A hit spread over the parts startPos .. endPos - 1, presented one after the
// other on each record. The arrays are indexed by part - startPos and are not
// owned (clones share them).
class MultiIterator : public DareFlexIterator {
public:
  int startPos;
  int endPos;
  const int* singleWeights;
  const int* maximumWeights;
  const uint32_t* fullContrib;

  MultiIterator(DastInfoIterator* info_iter, int weight, int max_contrib, int bfid, int from,
                int len, const int* weights, const int* max_weights, const uint32_t* full_contrib);
  MultiIterator(const MultiIterator* reference, Large context_start, ZodAttach* at,
                const Large* list_from = nullptr);

  DareFlexIterator* clone(Large context_start, ZodAttach* at,
                          const Large* list_from) const override;
  uint32_t get_full_contrib(int qi) const override;
  int promote(bool added) override;
  int get_weight(int qi) const override;
  int get_max_contrib(int qi) const override;
};

// A hit of an amortized field over the parts startPos .. endPos - 1: it adds
// no lengths itself, the evaluation scores the field once per record.
class AmortizedIterator : public DareFlexIterator {
public:
  uint32_t fullContrib;  // packed word, the same for every part
  int startPos;
  int endPos;

  AmortizedIterator(DastInfoIterator* info_iter, int weight, int max_contrib, int bfid, int from,
                    int len, uint32_t full_contrib);
  AmortizedIterator(const AmortizedIterator* reference, Large context_start, ZodAttach* at,
                    const Large* list_from = nullptr);

  DareFlexIterator* clone(Large context_start, ZodAttach* at,
                          const Large* list_from) const override;
  uint32_t get_full_contrib(int qi) const override;
  int promote(bool added) override;
  bool is_amortized() const override { return true; }
  int get_weight(int) const override { return 0; }
  int get_max_contrib(int) const override { return 0; }
};

// The part's allowed record ranges: at the end of a range it moves the
// heap's context start to the start of the next one.
class FilterIterator : public DareFlexIterator {
public:
  Large* contextStart;  // the heap's, written by `promote`

  FilterIterator(DastInfoIterator* info_iter, Large* context_start);

  // A filter is never cloned: null.
  DareFlexIterator* clone(Large context_start, ZodAttach* at,
                          const Large* list_from) const override;
  int promote(bool added) override;
};

// What the virtual accessors answer, by the iterator's kind without a
// virtual call: the sweep asks them for every hit it adds.
namespace dare_flex_iter {
inline uint32_t full_contrib(const DareFlexIterator* it, int qi) {
  switch (it->kind) {
    case DareFlexIterator::KIND_SINGLE:
      return static_cast<const SingleIterator*>(it)->fullContrib;
    case DareFlexIterator::KIND_MULTI: {
      const auto* m = static_cast<const MultiIterator*>(it);
      return m->fullContrib[qi - m->startPos];
    }
    case DareFlexIterator::KIND_AMORTIZED:
      return static_cast<const AmortizedIterator*>(it)->fullContrib;
    case DareFlexIterator::KIND_FILTER:
      return 0;
    default:
      return it->get_full_contrib(qi);
  }
}
inline int weight(const DareFlexIterator* it, int qi) {
  switch (it->kind) {
    case DareFlexIterator::KIND_SINGLE:
    case DareFlexIterator::KIND_FILTER:
      return it->weightContrib;
    case DareFlexIterator::KIND_MULTI: {
      const auto* m = static_cast<const MultiIterator*>(it);
      return m->singleWeights[qi - m->startPos];
    }
    case DareFlexIterator::KIND_AMORTIZED:
      return 0;
    default:
      return it->get_weight(qi);
  }
}
inline int max_contrib(const DareFlexIterator* it, int qi) {
  switch (it->kind) {
    case DareFlexIterator::KIND_SINGLE:
    case DareFlexIterator::KIND_FILTER:
      return it->maximumContrib;
    case DareFlexIterator::KIND_MULTI: {
      const auto* m = static_cast<const MultiIterator*>(it);
      return m->maximumWeights[qi - m->startPos];
    }
    case DareFlexIterator::KIND_AMORTIZED:
      return 0;
    default:
      return it->get_max_contrib(qi);
  }
}
// The sweep's order of iterators whose events fall on one record with one
// bias: filters first, then heavier before lighter; a stable sort keeps the
// order they were added in among equals.
inline bool comes_before(const DareFlexIterator* a, const DareFlexIterator* b) {
  const bool fa = a->sortBias == DareFlexIterator::FILTER_CONTEXT;
  const bool fb = b->sortBias == DareFlexIterator::FILTER_CONTEXT;
  if (fa != fb) return fa;
  return a->weightContrib > b->weightContrib;
}
inline bool is_amortized(const DareFlexIterator* it) {
  return it->kind == DareFlexIterator::KIND_AMORTIZED ||
         (it->kind == DareFlexIterator::KIND_OTHER && it->is_amortized());
}
}  // namespace dare_flex_iter

// The iterators of a collection with their order cached beside them, so
// that a sift compares integers and touches no iterator. A slot's key is
// the record (high 32 bits), 7 - bias (3 bits) and the iterator's place
// among all of the collection's in dare_flex_iter::comes_before's order
// (29 bits): keys compare as DareFlexIterator::compare does and no two are
// equal, so the sweep's order does not depend on how the heap got there,
// nor on the part a record falls in.
class DareFlexKeyHeap {
public:
  struct Slot {
    uint64_t key;
    DareFlexIterator* it;
  };

  // Takes `n` iterators with their places (below 2^29).
  void build(DareFlexIterator* const* its, const uint64_t* places, size_t n);
  Large size() const { return static_cast<Large>(numSlots); }
  DareFlexIterator* top() const { return slots[0].it; }
  // The top's key; UINT64_MAX when the heap is empty.
  uint64_t top_key() const { return slots[0].key; }
  // Re-keys the top from its iterator (record and bias; its place never
  // changes) and sifts it down: the smaller child moves up while it is
  // below the top. The child is picked without a branch: which one is
  // smaller is a coin toss.
  void demote_top() {
    Slot* a = slots.data();
    const size_t n = numSlots;
    Slot x = a[0];
    x.key = make_key(x.it->nextRecord, x.it->sortBias, x.key & kPlaceMask);
    size_t i = 0;
    // a[n] is a sentinel that no key exceeds: a lone left child is taken.
    for (size_t c = 1; c < n; c = 2 * i + 1) {
      c += a[c].key > a[c + 1].key;
      if (x.key <= a[c].key) break;
      a[i] = a[c];
      i = c;
    }
    a[i] = x;
  }

  static constexpr uint64_t kPlaceBits = 29;
  static constexpr uint64_t kPlaceMask = (uint64_t(1) << kPlaceBits) - 1;
  static uint64_t make_key(Large rec, int bias, uint64_t place) {
    return (static_cast<uint64_t>(rec) << 32) |
           (static_cast<uint64_t>(7 - bias) << kPlaceBits) | place;
  }

private:
  std::vector<Slot> slots{Slot{UINT64_MAX, nullptr}};  // numSlots iterators and the sentinel
  size_t numSlots = 0;
};

// The plain id lists of a collection (nearly all of its events), read a
// window of records at a time into one array sorted by key, instead of a
// heap round per id. Ids below the context start are skipped as the
// lists' own stepping skips them.
class DareFlexListBatch {
public:
  static constexpr size_t kMaxLists = size_t(1) << 16;

  // Adds a list (is_listed()) with its place as DareFlexKeyHeap keys it;
  // false when kMaxLists are taken.
  bool add(DareFlexIterator* it, uint64_t place);
  // The least current id of any list, skipped or not (END when none).
  Large first_record() const;
  // Reads the first window. No window reaches `limit`: a part's sweep ends
  // at its range's end, and events past it would be read for nothing.
  void start(Large context_start, Large limit);
  // The current event's key (as DareFlexKeyHeap's), UINT64_MAX when none.
  uint64_t key() const { return curKey; }
  DareFlexIterator* list() const { return curList; }
  // The current event's list: its index in the order lists were added.
  size_t list_index() const { return events[pos] & 0xFFFF; }
  size_t num_lists() const { return lists.size(); }
  Large record() const { return static_cast<Large>(curKey >> 32); }
  // Whether the next event (if any) falls on a later record than the
  // current one.
  bool next_is_later() const {
    return pos + 1 >= num || (events[pos + 1] >> 16) != (events[pos] >> 16);
  }
  // Past the current event; the next window is read when this one is done.
  void next(Large context_start) {
    if (++pos < num)
      set_current();
    else
      fill(context_start, Sieve{});
  }

  // Which lone events a window may leave out: those of a list marked quiet
  // in `version` on records before `end`. The sweep knows that such an event
  // would change nothing: no other event shares its record and, until the
  // open intervals change (at `end`), neither the record nor the open
  // intervals' own interval would be kept.
  struct Sieve {
    uint32_t version = 0;
    Large end = 0;
  };
  void quiet(size_t list, uint32_t version) {
    quietIn[list] = version;
    lastQuiet = version;
  }
  // As next(), `sieve()` asked only when a window is to be read.
  template <class SieveFn>
  void next(Large context_start, SieveFn&& sieve) {
    if (++pos < num)
      set_current();
    else
      fill(context_start, sieve());
  }

  // Past the lone events, from the current one on, that a sieve of
  // `version` up to `end` would have left out had their list been quiet when
  // the window was read: on records after `prev` and `context_start`, each
  // the only event of its record in the window. How many were passed; the
  // last one's record in `*last`. The next window is read (with that sieve)
  // when this one is done.
  size_t skip_quiet(Large context_start, uint32_t version, Large prev, Large end, Large* last);

private:
  void fill(Large context_start, Sieve sieve);
  // The events of quiet lists that no other event meets, before
  // `sieve_to` (an offset in the window), left out; how many remain.
  size_t drop_lone(size_t from_event, size_t num_events, uint64_t sieve_to, uint32_t version);
  void sort_window(size_t span);  // span: the records the window covers
  void set_current() {
    const uint32_t e = events[pos];
    curList = lists[e & 0xFFFF];
    curKey = ((windowStart + (e >> 16)) << 32) | lowKeys[e & 0xFFFF];
  }

  std::vector<DareFlexIterator*> lists;
  std::vector<uint64_t> lowKeys;  // bias and place of each list
  std::vector<uint32_t> quietIn;  // the version each list was last quiet in
  uint32_t lastQuiet = 0;
  // A sieved window's records met by one event (occ1) and by more (occ2).
  std::vector<uint64_t> occ1, occ2;
  // A window's events: offset in the window (high 16 bits), list (low 16).
  std::vector<uint32_t> events;
  std::vector<uint32_t> scratch;
  size_t pos = 0;
  size_t num = 0;
  uint64_t windowStart = 0;
  uint64_t nextStart = 0;  // the least id not yet read
  uint64_t endRecord = UINT64_MAX;  // the first record no window holds
  uint64_t width = 4096;   // records per window, adapted to the density
  uint64_t curKey = UINT64_MAX;
  DareFlexIterator* curList = nullptr;
};

class DareFlexHeap : public DynHeap<DareFlexIterator*> {
public:
  class QueryPartHeap {
  public:
    DareFlexIterator** iteratorList = nullptr;  // ascending weightContrib
    int heapSpace = 0;
    int heapSize = 0;
    int defWeight = 0;

    // The new size when `it` became the strictly best, else 0.
    int insert_iterator(DareFlexIterator* it, ZodAttach* at);
    // -1 when absent, the size before removal when `it` was the best, else 0.
    int remove_iterator(DareFlexIterator* it);
    int get_iterator_pos(const DareFlexIterator* it) const;
    DareFlexIterator* get_best() const {
      return heapSize > 0 ? iteratorList[heapSize - 1] : nullptr;
    }
  };

  // What one base field's hits do to the heap's two working intervals.
  class FieldStack {
  public:
    virtual ~FieldStack() = default;
    virtual void add_frequent() = 0;
    virtual void remove_interval_from_leaf() = 0;
    virtual int add_single_iterator(DareFlexIterator* it) = 0;
    virtual int add_interval_iterator(DareFlexIterator* it) = 0;
    virtual int remove_iterator(DareFlexIterator* it) = 0;
  };

  QueryPartHeap* queryPartHeaps = nullptr;
  FieldStack** fieldStacks = nullptr;
  int numFieldStacks = 0;
  const DareFlexEvalConfig* evalConfig;
  int numQueryParts;
  Mask reevalParts = 0;
  Mask amortizedFields = 0;
  int amortizedPotential = 0;
  DareFlexInterval dynInterval;
  DareFlexInterval singleInterval;
  Large contextStart;
  // The first record past the heap's range: its filter has ended the
  // context there.
  Large rangeEnd = DareFlexIterator::END;
  Large* dedupArray = nullptr;
  VInt numRounds = 0;  // sweep rounds, for the trace
  size_t leafBytes;    // what update_leaf copies: the header and the run's words

  DareFlexHeap(const DareFlexEvalConfig* config, Large offset);
  DareFlexHeap(const DareFlexHeap&) = delete;
  DareFlexHeap& operator=(const DareFlexHeap&) = delete;
  ~DareFlexHeap();

  int init(const DastBaseRecall* base);
  // What `init` does for `num_fields` base fields, has_intervals[i] telling
  // whether field i has record intervals.
  int init_fields(int num_fields, const bool* has_intervals);
  FieldStack* create_field_stack(bool has_intervals, bool is_additive, int bfid);
  void add_filter(DastInfoIterator* info_iter);
  // Kept in the order added: of two hits on one record with the same bias
  // and weight, the one added first comes first.
  void add_iterator(DareFlexIterator* it);
  Large* initialize_dup_array(int num_dups);
  Large get_context_start() const { return contextStart; }
  void set_out_of_context() { contextStart = DareFlexIterator::END; }
  void set_range_end(Large end) { rangeEnd = end; }
  // Of what it collects, only the best `groups` quality groups (above 0,
  // of intervals the filters pass) can ever be read; 0: any. Below the
  // worst of them nothing is collected once that many are met.
  void limit_groups(int groups) { wantedGroups = groups; }
  int get_num_iterators() const { return static_cast<int>(this->topPos); }

  int collect_intervals(DareFlexIntervalHeap* output_heap);

  // Steps of the sweep.
  void prepare_intersection();
  int add_interval(DareFlexIterator* it);
  int remove_interval(DareFlexIterator* it);
  int update_leaf(DareFlexIterator* it);
  void add_interval_iterator(DareFlexIterator* it, int qi);
  void remove_interval_iterator(DareFlexIterator* it, int qi);
  void remove_interval_from_leaf(DareFlexIterator* it, int qi);
  int finish_interval(DareFlexIntervalHeap* heap, Large from, Large rec);

private:
  // The lengths, part and potential of `it` leave the single interval.
  void leave_leaf(DareFlexIterator* it, int qi);
  // `added`'s quality group met; raises minQuality once wantedGroups are.
  void note_group(const DareFlexInterval* added);

  int minQuality;  // what the sweep keeps: the configuration's, or raised
  int wantedGroups = 0;
  int numGroups = 0;
  uint64_t groupBits[DareFlexIntervalHeap::NUM_BUCKETS / 64] = {};
};

#endif
