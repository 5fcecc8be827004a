// Count workers: per value (base id) of a count field, a count or an
// aggregate of related values, fed by a context walk one call per (record,
// base id, weight) and read afterwards by the candidate creator.
//
//   MinimalCountWorker  what a plain walk needs (init, count, sizes, total);
//   FullCountWorker     adds aggregates, qualities, hits, strings, candidates;
//   Dense*/Sparse*      the base workers: one int cell per base id in an
//                       array, or one node per counted base id in a tree;
//   WrapCountWorker     forwards to a worker it owns: dedup wrappers, the
//                       complex counters (qualities and hit records), the
//                       instant group view and the field method's worker;
//   MarkingCountWorker  keeps the first record of every new value.
//
// Cells of the dense workers: -1 disabled, -2 (relation workers) enabled
// without a value, otherwise the count or aggregate. Disabled cells are never
// counted into.
//
// Ownership: a wrapper owns the worker it wraps and deletes it; arrays and
// lists belong to the worker that made them. Strings and hit arrays answered
// go to the caller's `ZodAttach`.
//
// Threads: none; one worker serves one count on one thread.
#ifndef DAST_COUNT_WORKER_H
#define DAST_COUNT_WORKER_H

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_bit.h"
#include "kernel/zod/zod_types.h"

class CountCandCreator;
class DastBaseFieldRecall;
class TeraResult;
class ZodContainer;

class MinimalCountWorker {
public:
  MinimalCountWorker() = default;
  virtual ~MinimalCountWorker() = default;
  MinimalCountWorker(const MinimalCountWorker&) = delete;
  MinimalCountWorker& operator=(const MinimalCountWorker&) = delete;

  // Prepares `size` values; the size in use, -1 when there is none.
  virtual int init(int size) = 0;
  // One occurrence of `base_id` in `record`: 1 counted, 0 skipped.
  virtual int count(VInt record, Large base_id, int weight) = 0;
  // Distinct values counted.
  virtual int get_num() = 0;
  // Values (base ids) covered.
  virtual int get_size() = 0;
  // Sum of the weights counted (aggregate total for relation workers).
  virtual int get_total() = 0;
};

class FullCountWorker : public MinimalCountWorker {
public:
  // Merges `weight` into the aggregate `old_val`.
  virtual int update(int old_val, int weight) = 0;
  // Quality 0..255 of a value.
  virtual int get_qual(Large base_id) = 0;
  // A copy of the records counted for the value in `at`; their number, 0
  // (and null) when none are kept.
  virtual int get_hits(Large base_id, Large** ids, ZodAttach* at) = 0;
  // Count or aggregate of a value; negative when there is none.
  virtual int get_count(Large base_id) = 0;
  // Whether a count or aggregate makes a candidate.
  virtual int accept(int val) = 0;
  virtual int is_disabled(Large idx) = 0;
  // Hands every acceptable value to the creator's `create_single_cand`;
  // the number of candidates made.
  virtual int create_cands(CountCandCreator* creator) = 0;
  // The value's string, null when the field has none.
  virtual const char* get_string(Large idx, ZodAttach* at) = 0;
};

// What the array and tree workers share: the size, the tallies and the
// field that names the values.
class CellCountWorker : public FullCountWorker {
public:
  explicit CellCountWorker(const DastBaseFieldRecall* field) : countField(field) {}

  int get_num() override { return countNum; }
  int get_size() override { return get_size_const(); }
  int get_total() override { return countTotal; }
  int update(int old_val, int weight) override;
  int get_hits(Large base_id, Large** ids, ZodAttach* at) override;
  int accept(int val) override { return val > 0; }
  const char* get_string(Large idx, ZodAttach* at) override;

protected:
  int get_size_const() const { return countSize < 0 ? 0 : countSize; }

  int countSize = -1;
  int countNum = 0;
  int countTotal = 0;
  const DastBaseFieldRecall* countField;
};

// The array workers. Requires for counting: `init` and `enable` first.
class DenseCountWorker : public CellCountWorker {
public:
  enum Cell {
    DISABLED = -1,  // the value takes no part
    NO_VALUE = -2,  // relation workers: enabled, nothing aggregated yet
  };

  using CellCountWorker::CellCountWorker;

  int init(int size) override;
  int get_qual(Large base_id) override;
  int get_count(Large base_id) override;
  int is_disabled(Large idx) override;
  int create_cands(CountCandCreator* creator) override;

  // Ranges are cut to the worker's size; [from, to).
  virtual void enable(Large from, Large to);
  virtual void disable(Large from, Large to);
  virtual void enable(Large idx);
  virtual void disable(Large idx);

  // The raw cell; DISABLED outside the worker.
  int cell(Large idx) const { return idx < (Large)get_size_const() ? countArray[idx] : DISABLED; }
  // The cells [0, num_cells()) in place, for scans over all of them.
  const int* cells() const { return countArray; }
  Large num_cells() const { return (Large)get_size_const(); }

protected:
  // The value an enabled cell starts with.
  virtual int enabled_cell() const { return 0; }

  ZodAttach memAt;
  int* countArray = nullptr;
};

class DenseAddCountWorker : public DenseCountWorker {
public:
  using DenseCountWorker::DenseCountWorker;
  int count(VInt record, Large base_id, int weight) override;
};

class DenseIncrementCountWorker : public DenseCountWorker {
public:
  using DenseCountWorker::DenseCountWorker;
  int count(VInt record, Large base_id, int weight) override;
};

// Cells start without a value; the aggregate may be 0.
class DenseRelationCountWorker : public DenseCountWorker {
public:
  using DenseCountWorker::DenseCountWorker;
  int get_count(Large base_id) override { return cell(base_id); }
  int accept(int val) override { return val >= 0; }

protected:
  int enabled_cell() const override { return NO_VALUE; }
};

class DenseSumRelationCountWorker : public DenseRelationCountWorker {
public:
  using DenseRelationCountWorker::DenseRelationCountWorker;
  int count(VInt record, Large base_id, int weight) override;
  int update(int old_val, int weight) override;
};

class DenseMinRelationCountWorker : public DenseRelationCountWorker {
public:
  using DenseRelationCountWorker::DenseRelationCountWorker;
  int count(VInt record, Large base_id, int weight) override;
  int update(int old_val, int weight) override;
};

class DenseMaxRelationCountWorker : public DenseRelationCountWorker {
public:
  using DenseRelationCountWorker::DenseRelationCountWorker;
  int count(VInt record, Large base_id, int weight) override;
  int update(int old_val, int weight) override;
};

// The tree workers: a cell per counted base id. Nothing is disabled.
class SparseCountWorker : public CellCountWorker {
public:
  SparseCountWorker(const DastBaseFieldRecall* field, int new_cell)
      : CellCountWorker(field), countArray(new_cell) {}

  int init(int size) override;
  int get_qual(Large base_id) override;
  int get_count(Large base_id) override;
  int is_disabled(Large) override { return 0; }
  int create_cands(CountCandCreator* creator) override;

  // Counted base ids (cells made).
  int num_cells() const { return countArray.num_elements(); }

protected:
  // Missing entries read as, and new ones start with, the constructor's cell.
  AVLMap<int> countArray;
};

class SparseAddCountWorker : public SparseCountWorker {
public:
  explicit SparseAddCountWorker(const DastBaseFieldRecall* field) : SparseCountWorker(field, 0) {}
  int count(VInt record, Large base_id, int weight) override;
};

class SparseIncrementCountWorker : public SparseCountWorker {
public:
  explicit SparseIncrementCountWorker(const DastBaseFieldRecall* field)
      : SparseCountWorker(field, 0) {}
  int count(VInt record, Large base_id, int weight) override;
};

class SparseRelationCountWorker : public SparseCountWorker {
public:
  explicit SparseRelationCountWorker(const DastBaseFieldRecall* field)
      : SparseCountWorker(field, -2) {}
  int init(int size) override;
  int get_count(Large base_id) override;
  int accept(int val) override { return val >= 0; }

protected:
  // Makes the cells of [from, to) (or of idx) exist without a value.
  void enable(Large from, Large to);
  void enable(Large idx) { enable(idx, idx + 1); }
};

class SparseSumRelationCountWorker : public SparseRelationCountWorker {
public:
  using SparseRelationCountWorker::SparseRelationCountWorker;
  int count(VInt record, Large base_id, int weight) override;
  int update(int old_val, int weight) override;
};

class SparseMinRelationCountWorker : public SparseRelationCountWorker {
public:
  using SparseRelationCountWorker::SparseRelationCountWorker;
  int count(VInt record, Large base_id, int weight) override;
  int update(int old_val, int weight) override;
  using SparseRelationCountWorker::enable;
};

class SparseMaxRelationCountWorker : public SparseRelationCountWorker {
public:
  using SparseRelationCountWorker::SparseRelationCountWorker;
  int count(VInt record, Large base_id, int weight) override;
  int update(int old_val, int weight) override;
  using SparseRelationCountWorker::enable;
};

// Forwards everything to `delegateCount`, which it owns, except `init`
// (-1) and `count`, which each wrapper defines. Without a delegate the
// forwarded operations answer "none".
class WrapCountWorker : public FullCountWorker {
public:
  explicit WrapCountWorker(FullCountWorker* delegate) : delegateCount(delegate) {}
  ~WrapCountWorker() override { delete delegateCount; }

  int init(int) override { return -1; }
  int get_num() override { return delegateCount ? delegateCount->get_num() : 0; }
  int get_size() override { return delegateCount ? delegateCount->get_size() : 0; }
  int get_total() override { return delegateCount ? delegateCount->get_total() : 0; }
  int update(int old_val, int weight) override {
    return delegateCount ? delegateCount->update(old_val, weight) : old_val;
  }
  int get_qual(Large base_id) override { return delegateCount ? delegateCount->get_qual(base_id) : 0; }
  int get_hits(Large base_id, Large** ids, ZodAttach* at) override;
  int get_count(Large base_id) override { return delegateCount ? delegateCount->get_count(base_id) : -1; }
  int accept(int val) override { return delegateCount ? delegateCount->accept(val) : 0; }
  int is_disabled(Large idx) override { return delegateCount ? delegateCount->is_disabled(idx) : 1; }
  int create_cands(CountCandCreator* creator) override;
  const char* get_string(Large idx, ZodAttach* at) override {
    return delegateCount ? delegateCount->get_string(idx, at) : nullptr;
  }

  FullCountWorker* get_delegate() const { return delegateCount; }

protected:
  FullCountWorker* delegateCount;
};

// Counts a record for a value only when it differs from the record counted
// last for that value. Its own `init` forwards.
class DenseDedupCountWorker : public WrapCountWorker {
public:
  using WrapCountWorker::WrapCountWorker;
  int init(int size) override;
  int count(VInt record, Large base_id, int weight) override;

private:
  ZodAttach memAt;
  VInt* lastRecord = nullptr;
  int lastSize = 0;
};

class SparseDedupCountWorker : public WrapCountWorker {
public:
  explicit SparseDedupCountWorker(FullCountWorker* delegate)
      : WrapCountWorker(delegate), lastRecord(-1) {}
  int init(int size) override;
  int count(VInt record, Large base_id, int weight) override;

private:
  AVLMap<VInt> lastRecord;
};

// Qualities (rated by the result's single query) and hit records over arrays
// indexed by base id. Requires: the delegate is `init`ed before the lists
// are made.
class DenseComplexCounter : public WrapCountWorker {
public:
  DenseComplexCounter(FullCountWorker* delegate, TeraResult* target, int first_hit_only);
  ~DenseComplexCounter() override;

  // One quality per base id, all "not rated yet"; 0, -1 without values.
  int make_qual_list();
  // One empty record list per base id; 0, -1 without values.
  int make_hit_list();
  // Presets the quality of a value (-1 when it lies outside the lists).
  int set_qual(Large base_id, int qual);

  int count(VInt record, Large base_id, int weight) override;
  int get_qual(Large base_id) override;
  int get_hits(Large base_id, Large** ids, ZodAttach* at) override;

private:
  int rate(Large base_id);

  ZodAttach memAt;
  int listSize = 0;
  int* qualList = nullptr;
  Large** hitList = nullptr;
  int* hitListLen = nullptr;
  int firstHitOnly;
  TeraResult* targetResult;
};

// Per value of a sparse complex counter.
struct CountHit {
  int len;
  Large* list;  // room: the next power of two at or above len
  int qual;     // -1 until rated
};

class SparseComplexCounter : public WrapCountWorker {
public:
  SparseComplexCounter(FullCountWorker* delegate, TeraResult* target, int with_qual,
                       int with_info, int first_hit_only);
  ~SparseComplexCounter() override;

  // Presets the quality of a value; 0.
  int set_qual(Large base_id, int qual);

  int count(VInt record, Large base_id, int weight) override;
  int get_qual(Large base_id) override;
  int get_hits(Large base_id, Large** ids, ZodAttach* at) override;

private:
  CountHit* new_hit(int qual);
  int rate(Large base_id);

  ZodContainer* hitMem;
  AVLMap<CountHit*> countHits;
  int withQual;
  int withInfo;
  int firstHitOnly;
  TeraResult* targetResult;
};

// A finished count seen in sort order: every base-id operation takes a
// sorted position and asks the delegate about the base id at it.
class InstantGroupWorker : public WrapCountWorker {
public:
  // Copies `num` base ids (one per sorted position).
  InstantGroupWorker(FullCountWorker* delegate, const Large* sort_ids, int num);

  int init(int) override { return -1; }
  int count(VInt, Large, int) override { return -1; }
  int get_size() override { return sortSize; }
  int get_qual(Large pos) override;
  int get_hits(Large pos, Large** ids, ZodAttach* at) override;
  int get_count(Large pos) override;
  int is_disabled(Large pos) override;
  int create_cands(CountCandCreator* creator) override;
  const char* get_string(Large pos, ZodAttach* at) override;

private:
  ZodAttach memAt;
  Large* sortArr = nullptr;
  int sortSize = 0;
};

// Keeps a record when it carries a value not met before and is not the
// record kept last (context deduplication).
class MarkingCountWorker : public MinimalCountWorker {
public:
  explicit MarkingCountWorker(int max_recs) : maxRecs(max_recs < 0 ? 0 : max_recs) {}

  // `size` mark bits and room for the records; 0, -1 for a negative size.
  int init(int size) override;
  int count(VInt record, Large base_id, int weight) override;
  int get_num() override { return numRecs; }
  int get_size() override { return (int)bidArray.get_num_ind(); }
  int get_total() override { return 0; }

  // The kept records in the order they were counted.
  const Large* get_records() const { return recArray; }

private:
  ZodAttach memAt;
  ZodFlags bidArray;
  Large* recArray = nullptr;
  int numRecs = 0;
  int maxRecs;
};

// The worker a field method supplies for its own counting. `count` throws
// unless the method's worker replaces it.
class MethodCountWorker : public WrapCountWorker {
public:
  MethodCountWorker() : WrapCountWorker(nullptr) {}

  int count(VInt record, Large base_id, int weight) override;
  // Takes over `worker` (the one that counted the context) as its delegate.
  virtual void set_primary_worker(FullCountWorker* worker);
  // The method's own counting over the primary worker; 0 by default.
  virtual int count_items();

protected:
  FullCountWorker* primaryWorker = nullptr;
};

#endif
