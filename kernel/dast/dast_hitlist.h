// Hit lists: iterators that turn one resolved candidate (or a context list)
// into a stream of record events in ascending record order, so that a sweep
// merging many lists in a heap (ordered by `HitList::cmp`) can keep the
// running weight of every record.
//
// Events: a range kind waits at the start of a hit (`nextEnd` is the hit's
// exclusive end), a start moves it inside the hit (`nextRecord` becomes the
// end, `nextEnd` 0xFFFFFFFF), an end moves it to the next hit. Range kinds
// keep one query bit per candidate in the caller's flag word, so several
// candidates answering one query bit weigh once. Point kinds deliver each
// record once and have no end events. `nextRecord` 0xFFFFFFFF: exhausted.
//
// Ownership: lists come from the library's pool allocator and are deleted
// by their user through the virtual destructor. The id lists a list walks
// belong to the candidate (or the context list) and must outlive it; group
// lists keep viewed bounds, abstraction lists the record lists they fetch,
// in their own owner.
//
// Threads: no locks; a list belongs to the one evaluation that made it.
#ifndef DAST_HITLIST_H
#define DAST_HITLIST_H

#include <cstdint>
#include <tuple>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

class TeraCand;
class DastInfoList;
class DastInfoMap;
class DastInstantFieldExt;

class HitList : public ZodCheckType<HitList> {
public:
  static constexpr Large NO_RECORD = 0xFFFFFFFFU;
  // The context start of an exhausted context list.
  static constexpr Large SIDE_RECORD = 0xFFFFFFFEU;

  Large nextRecord = NO_RECORD;  // record of the next event
  Large nextEnd = NO_RECORD;     // end of the hit waiting to start; NO_RECORD inside a hit
  int origQuality = 0;
  int weightContrib = 0;         // added by a start, removed by an end
  int sortWeight = 0;
  Mask queryFlag = 0;            // the query bit of the candidate
  int queryIndex = -1;
  int fieldIndex = -1;
  int curIndex = 0;              // position in the id list
  int maxIndex = 0;              // length of the id list
  int sortBias = 0;              // kind rank for `cmp`
  Large dupId = 0;
  Large maxRecord = NO_RECORD;   // end of the view
  Large uniqueId = 0;
  int sweepRank = 0;             // place in the `cmp_fixed` order, set by a sweep
  const char* dbgString = nullptr;

  HitList() = default;
  virtual ~HitList();
  HitList(const HitList&) = delete;
  HitList& operator=(const HitList&) = delete;

  // Restricts the list to the records [first, end) and positions it at its
  // first hit there: 1, or 0 (exhausted) when there is none.
  virtual int set_view(Large first, Large end) = 0;
  virtual int get_qual(int) { return origQuality; }
  // The weight change of the next event.
  virtual int get_weight(int) { return nextEnd == NO_RECORD ? -weightContrib : weightContrib; }
  virtual bool is_multi() { return false; }
  // Passes the current hit without touching the caller's flags.
  virtual void skip(Large* context_start);
  // Takes the next event; the weight change it brings.
  virtual int promote(Mask* flags) = 0;
  // Whether a waiting list can jump ahead with `skip_to`.
  virtual bool can_skip() const { return false; }
  // A waiting list moves to its first hit that ends after `first`, that hit
  // cut to start there: 1, or 0 (exhausted). Only where `can_skip`.
  virtual int skip_to(Large first);
  // The same; lists that can, skip hits before `*context_start`, and
  // context lists write the next context start after an end.
  virtual int promote(Mask* flags, Large* context_start);
  // Ends the id list (`maxIndex`) at the first id from the current one on
  // whose hit lies past the view: a part's lists hold the ids of the parts
  // after it, which a sweep would count and merge. Lists that do not know
  // where their ids lie keep them all.
  virtual void cut_to_view() {}

  // What `other` weighs and ranks by (all but its position and view): a
  // list made to stand for others takes it so.
  void take_attributes_of(const HitList* other) {
    origQuality = other->origQuality;
    weightContrib = other->weightContrib;
    sortWeight = other->sortWeight;
    queryFlag = other->queryFlag;
    queryIndex = other->queryIndex;
    fieldIndex = other->fieldIndex;
    sortBias = other->sortBias;
    dupId = other->dupId;
    uniqueId = other->uniqueId;
    sweepRank = other->sweepRank;
  }
  void set_sort_weight(int w) { sortWeight = w; }
  void set_unique_id(Large id) { uniqueId = id; }
  bool is_exhausted() const { return nextRecord == NO_RECORD; }

  // The list of a resolved candidate: its ids are records shifted by
  // `offset` without info map, else entries of the map (COARSER: runs of
  // records; SIMILAR and FINER: records through the map). `field_ext`, when
  // given, answers the entries beyond the map. Null for a candidate without
  // ids or an unknown map level (warned).
  static HitList* make_hit_iterator(const TeraCand* cand, Large offset, const DastInfoMap* info_map,
                                    const DastInstantFieldExt* field_ext, int quality, int weight,
                                    Mask flag, int field_index, int query_index, Large dup_id,
                                    int true_single, bool is_filter);
  // The context list over the records of `list`; null for an unset list.
  static HitList* make_context_list(const DastInfoList* list);
  // The order of the merge heaps: negative when `a` comes first. Inline for
  // the common case of different records; ties go to `cmp_tie`.
  static int cmp(const HitList* a, const HitList* b) {
    if (a->nextRecord != b->nextRecord)
      return a->nextRecord < b->nextRecord ? -1 : 1;
    return cmp_tie(a, b);
  }
  // The order of two lists at the same record.
  static int cmp_tie(const HitList* a, const HitList* b);
  // The part of that order that does not change while lists walk (all but
  // `nextEnd`): a sweep may rank its lists by it once.
  static int cmp_fixed(const HitList* a, const HitList* b);
  // What `cmp_fixed` compares, in its order, each field descending: a
  // larger key comes first.
  using FixedKey = std::tuple<int, int, int, Mask, int, int, Large, int, Large, Large, uintptr_t>;
  static FixedKey fixed_key(const HitList* h) {
    return FixedKey(h->sortBias, h->origQuality, h->sortWeight, h->queryFlag, h->queryIndex, h->fieldIndex,
                    h->dupId, h->weightContrib, h->maxRecord, h->uniqueId, reinterpret_cast<uintptr_t>(h));
  }
};

// The second base of the context lists.
class ContextHitList {
public:
  virtual ~ContextHitList() = default;
  // The first record of the next context range; SIDE_RECORD when exhausted.
  virtual Large get_context_start() const = 0;
};

// Ascending ids, each id i the one-record hit offsetVal + i (range events).
class HitListSingle : public HitList {
public:
  const Large* indexList;  // not owned
  Large offsetVal;

  HitListSingle(const Large* ids, int n, Large offset);
  int set_view(Large first, Large end) override;
  int promote(Mask* flags) override;
  int promote(Mask* flags, Large* context_start) override;
  bool can_skip() const override { return true; }
  int skip_to(Large first) override;
  void cut_to_view() override;

protected:
  // Moves to the first id at or after `from` whose record is not below
  // `min_record`; false when none is left inside the view.
  bool seek(int from, uint64_t min_record);
};

// The ways HitListSingle::skip_to may find the first of ids[lo, hi) (at
// most sixteen, ascending) that is not below `bound`, hi when none is, on
// this machine: the plain walk first (for tests: each must answer alike).
typedef int (*HitListFirstNotBelow)(const Large* ids, int lo, int hi, Large bound);
std::vector<HitListFirstNotBelow> hitlist_first_not_below_kernels();

// As HitListSingle, with point events.
class HitListSingleNew : public HitListSingle {
public:
  HitListSingleNew(const Large* ids, int n, Large offset);
  int promote(Mask* flags) override;
  int promote(Mask* flags, Large* context_start) override;
};

// Entries of a field with record runs: entry e covers offsetVal + fromTo[e]
// up to offsetVal + fromTo[e + 1]. Entries from `firstInstId` on (none
// unless an instant kind sets it) take their ranges from the extension.
class HitListInterval : public HitList {
public:
  const Large* indexList;  // not owned
  const Large* fromTo;     // the run borders (not owned)
  Large numBorders;        // borders in fromTo
  Large offsetVal;
  Large firstInstId = NO_RECORD;
  const DastInstantFieldExt* fieldExt = nullptr;  // not owned
  // Set by whoever made the entries ascending and distinct (a merged list):
  // then a long skip may start where the records left put `first`.
  bool entriesAscend = false;
  // The most records of one run of `fromTo`; NO_RECORD where not known.
  Large longestRun = NO_RECORD;

  HitListInterval(const Large* ids, int n, const Large* from_to, Large num_borders, Large offset);
  int set_view(Large first, Large end) override;
  int promote(Mask* flags) override;
  // Instant entries are not in record order: those lists walk.
  bool can_skip() const override { return firstInstId == NO_RECORD && fieldExt == nullptr; }
  int skip_to(Large first) override;
  // Only where `can_skip`: entries in record order, unplaceable ones last.
  void cut_to_view() override;

  // The records [*from, *to) of an entry (before the offset); false for an
  // entry the list cannot place. Inline: sweeps and jumps read it per hit.
  bool entry_range(Large entry, uint64_t* from, uint64_t* to) const {
    if (entry >= firstInstId)
      return instant_range(entry, from, to);
    if ((uint64_t)entry + 1 >= numBorders || fromTo == nullptr)
      return false;
    *from = fromTo[entry];
    *to = fromTo[entry + 1];
    return true;
  }

protected:
  // entry_range of an instant entry, from the extension.
  bool instant_range(Large entry, uint64_t* from, uint64_t* to) const;
  // Makes the hit at position `pos` or later, starting not below `min`, the
  // next one; false when none is left inside the view.
  bool seek(int pos, uint64_t min);
};

// Main entries below `firstInstId` by their runs, instant entries by the
// extension's record ranges.
class HitListInstantInterval : public HitListInterval {
public:
  HitListInstantInterval(const Large* ids, int n, const Large* from_to, Large num_borders,
                         Large offset, Large first_inst_id, const DastInstantFieldExt* ext);
};

// Instant entries only, ranges from the extension.
class HitListInstantOnlyInterval : public HitListInterval {
public:
  HitListInstantOnlyInterval(const Large* ids, int n, Large offset, const DastInstantFieldExt* ext);
};

// Entries whose records come from the info map; each record one hit (range
// events); a record not above the last one delivered is skipped.
class HitListAbstraction : public HitList {
public:
  ZodAttach memAt;                  // the fetched record list
  const DastInfoMap* abstrMap;      // not owned
  const Large* indexList;           // not owned
  const Large* abstrList = nullptr; // records of the current entry
  Large offsetVal;
  int numAbstr = 0;                 // records in abstrList
  int curAbstr = 0;                 // position in abstrList
  Large lastAbstr = NO_RECORD;      // last record delivered

  HitListAbstraction(const Large* ids, int n, const DastInfoMap* map, Large offset);
  int set_view(Large first, Large end) override;
  int promote(Mask* flags) override;

protected:
  // Fetches the records of the entry at position `pos`; their number.
  int fetch(int pos);
  // Moves to the next record (from the current entry position on) that is
  // at least `min`; false when none is left inside the view.
  bool seek(uint64_t min);
};

// As HitListAbstraction, with point events.
class HitListAbstractionSingle : public HitListAbstraction {
public:
  HitListAbstractionSingle(const Large* ids, int n, const DastInfoMap* map, Large offset);
  int promote(Mask* flags) override;
};

// Record ranges (from, to) given as pairs of borders; the flags are not
// touched. Every range is walked.
class HitListGroup : public HitList {
public:
  ZodAttach memAt;       // the bounds copied by a view
  const Large* fromTo;   // pairs of borders (the candidate's, or a view's copy)

  HitListGroup(const Large* borders, int n);
  int set_view(Large first, Large end) override;
  int promote(Mask* flags) override;

protected:
  // Makes the range ending at `index` (or a later one) the next hit.
  bool seek(int index, uint64_t min);
};

// The record ids of a SINGLE context list.
class ContextListSingle : public HitListSingle, public ContextHitList {
public:
  ContextListSingle(const Large* ids, int n);
  int promote(Mask* flags, Large* context_start) override;
  // Context lists are not viewed: they keep every id.
  void cut_to_view() override {}
  Large get_context_start() const override;
};

// The ranges of a FROM_TO context list.
class ContextListGroup : public HitListGroup, public ContextHitList {
public:
  ContextListGroup(const Large* borders, int n);
  using HitListGroup::promote;
  int promote(Mask* flags, Large* context_start) override;
  Large get_context_start() const override;
};

#endif
