#include "kernel/dast/dast_count_worker.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "kernel/dast/dast_base_recall.h"
#include "kernel/dast/dast_count_cand.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_time.h"

namespace {

// Sums saturate: a wrapped aggregate would read as a disabled or empty cell.
inline int sat_add(int a, int b) {
  int r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT_MAX : INT_MIN;
  return r;
}

inline int plain_update(int old_val, int weight) {
  return (old_val < 0 || weight <= 0) ? old_val : sat_add(old_val, weight);
}
inline int sum_update(int old_val, int weight) {
  return old_val >= 0 ? sat_add(old_val, weight) : weight;
}
inline int min_update(int old_val, int weight) {
  if (old_val <= 0) return weight;
  return weight >= 0 ? std::min(old_val, weight) : weight;
}
inline int max_update(int old_val, int weight) {
  return weight >= 0 ? std::max(old_val, weight) : old_val;
}

// Appends `record` to a list whose room doubles whenever its length reaches
// a power of two (a list of one starts with room for one).
void append_hit(Large** list, int* len, Large record) {
  int n = *len;
  if (n == 0 || (n & (n - 1)) == 0) {
    Large* grown = (Large*)zod_alloc(sizeof(Large) * (size_t)(n == 0 ? 1 : 2 * n));
    if (n > 0) std::memcpy(grown, *list, sizeof(Large) * (size_t)n);
    zod_delete(*list);
    *list = grown;
  }
  (*list)[n] = record;
  *len = n + 1;
}

int copy_hits(const Large* list, int len, Large** ids, ZodAttach* at) {
  *ids = nullptr;
  if (list == nullptr || len <= 0 || at == nullptr) return 0;
  Large* out = (Large*)at->alloc(sizeof(Large) * (size_t)len);
  std::memcpy(out, list, sizeof(Large) * (size_t)len);
  *ids = out;
  return len;
}

// The rating of a value by the result's single query: by base id, else by
// its string; 0 without a query or for a failed comparison.
int rate_value(TeraResult* result, FullCountWorker* delegate, Large base_id) {
  TeraQuery* query = result ? result->singleQuery : nullptr;
  if (query == nullptr) return 0;
  int q = query->compare(base_id);
  if (q < 0 && delegate != nullptr) {
    ZodAttach at;
    const char* s = delegate->get_string(base_id, &at);
    q = s ? query->compare(s) : -1;
  }
  return q < 0 ? 0 : std::min(q, 255);
}

// One occurrence into an enabled cell `c`, kept with the worker's tallies.
// Shared by the array and tree workers; inline, so the per-record call stays
// a single virtual `count`.
inline void add_cell(int& c, int& num, int& total, int weight) {
  if (c == 0 && weight > 0) ++num;
  c = sat_add(c, weight);
  total = sat_add(total, weight);
}

inline void increment_cell(int& c, int& num, int& total) {
  if (c == 0) ++num;
  if (c < INT_MAX) ++c;
  if (total < INT_MAX) ++total;
}

inline void sum_cell(int& c, int& num, int& total, int weight) {
  if (c == DenseCountWorker::NO_VALUE) {
    c = weight;
    ++num;
  } else {
    c = sat_add(c, weight);
  }
  total = sat_add(total, weight);
}

// Min or max: the total follows the cell's change.
template <bool Min>
inline void pick_cell(int& c, int& num, int& total, int weight) {
  if (c == DenseCountWorker::NO_VALUE) {
    c = weight;
    ++num;
    total = sat_add(total, weight);
  } else {
    total = sat_add(total, -c);
    c = Min ? std::min(c, weight) : std::max(c, weight);
    total = sat_add(total, c);
  }
}

}  // namespace

// ---- CellCountWorker ----

int CellCountWorker::update(int old_val, int weight) { return plain_update(old_val, weight); }

int CellCountWorker::get_hits(Large, Large** ids, ZodAttach*) {
  *ids = nullptr;
  return 0;
}

const char* CellCountWorker::get_string(Large idx, ZodAttach* at) {
  return countField ? countField->get_string_by_baseid(idx, at) : nullptr;
}

// ---- DenseCountWorker ----

int DenseCountWorker::init(int size) {
  ZodTimeSection section("COUNT_WORKER_INIT");
  if (size <= 0) return -1;
  memAt.release();
  countArray = (int*)memAt.alloc(sizeof(int) * (size_t)size);
  // Every cell starts disabled, so that a worker never reads a cell no
  // enable has written.
  std::fill(countArray, countArray + size, (int)DISABLED);
  countSize = size;
  return size;
}

int DenseCountWorker::get_qual(Large base_id) { return cell(base_id) < 0 ? 0 : 255; }

int DenseCountWorker::get_count(Large base_id) {
  int c = cell(base_id);
  return c < 0 ? -1 : c;
}

int DenseCountWorker::is_disabled(Large idx) { return cell(idx) == DISABLED ? 1 : 0; }

int DenseCountWorker::create_cands(CountCandCreator* creator) {
  int made = 0;
  for (int b = countSize - 1; b >= 0; --b) {
    int c = countArray[b];
    if (accept(c)) made += std::max(0, creator->create_single_cand(b, c));
  }
  return made;
}

void DenseCountWorker::enable(Large from, Large to) {
  Large end = std::min(to, (Large)get_size_const());
  if (from < end) std::fill(countArray + from, countArray + end, enabled_cell());
}

void DenseCountWorker::disable(Large from, Large to) {
  Large end = std::min(to, (Large)get_size_const());
  if (from < end) std::fill(countArray + from, countArray + end, (int)DISABLED);
}

void DenseCountWorker::enable(Large idx) {
  if (idx < (Large)get_size_const()) countArray[idx] = enabled_cell();
}

void DenseCountWorker::disable(Large idx) {
  if (idx < (Large)get_size_const()) countArray[idx] = DISABLED;
}

// ---- dense counting ----

int DenseAddCountWorker::count(VInt, Large base_id, int weight) {
  if (base_id >= (Large)get_size_const() || countArray[base_id] < 0) return 0;
  add_cell(countArray[base_id], countNum, countTotal, weight);
  return 1;
}

int DenseIncrementCountWorker::count(VInt, Large base_id, int) {
  if (base_id >= (Large)get_size_const() || countArray[base_id] < 0) return 0;
  increment_cell(countArray[base_id], countNum, countTotal);
  return 1;
}

int DenseSumRelationCountWorker::count(VInt, Large base_id, int weight) {
  if (base_id >= (Large)get_size_const() || countArray[base_id] == DISABLED) return 0;
  sum_cell(countArray[base_id], countNum, countTotal, weight);
  return 1;
}

int DenseSumRelationCountWorker::update(int old_val, int weight) { return sum_update(old_val, weight); }

int DenseMinRelationCountWorker::count(VInt, Large base_id, int weight) {
  if (base_id >= (Large)get_size_const() || countArray[base_id] == DISABLED) return 0;
  pick_cell<true>(countArray[base_id], countNum, countTotal, weight);
  return 1;
}

int DenseMinRelationCountWorker::update(int old_val, int weight) { return min_update(old_val, weight); }

int DenseMaxRelationCountWorker::count(VInt, Large base_id, int weight) {
  if (base_id >= (Large)get_size_const() || countArray[base_id] == DISABLED) return 0;
  pick_cell<false>(countArray[base_id], countNum, countTotal, weight);
  return 1;
}

int DenseMaxRelationCountWorker::update(int old_val, int weight) { return max_update(old_val, weight); }

// ---- SparseCountWorker ----

int SparseCountWorker::init(int size) {
  ZodTimeSection section("COUNT_WORKER_INIT");
  countSize = size;
  return size <= 0 ? -1 : size;
}

int SparseRelationCountWorker::init(int size) {
  ZodTimeSection section("COUNT_WORKER_INIT");
  countSize = size;
  return size;
}

int SparseCountWorker::get_qual(Large base_id) {
  AVLMap<int>::Node* n = countArray.search(base_id);
  return (n == nullptr || n->avlValue < 0) ? 0 : 255;
}

int SparseCountWorker::get_count(Large base_id) {
  AVLMap<int>::Node* n = countArray.search(base_id);
  return (n == nullptr || n->avlValue < 1) ? -1 : n->avlValue;
}

int SparseRelationCountWorker::get_count(Large base_id) {
  AVLMap<int>::Node* n = countArray.search(base_id);
  return n == nullptr ? -2 : n->avlValue;
}

int SparseCountWorker::create_cands(CountCandCreator* creator) {
  int made = 0;
  // Cells without an acceptable value (a relation cell still empty) make no
  // candidate, as in the dense twin.
  AVLMap<int>::Func walk = [&](VInt key, int c) {
    if (accept(c)) made += std::max(0, creator->sparse_create_func(key, c));
    return 0;
  };
  countArray.for_each(&walk);
  return made;
}

void SparseRelationCountWorker::enable(Large from, Large to) {
  Large end = std::min(to, (Large)get_size());
  for (Large b = from; b < end; ++b) countArray[b] = DenseCountWorker::NO_VALUE;
}

// ---- sparse counting ----

int SparseAddCountWorker::count(VInt, Large base_id, int weight) {
  if (base_id >= (Large)get_size_const()) return 0;
  add_cell(countArray[base_id], countNum, countTotal, weight);
  return 1;
}

int SparseIncrementCountWorker::count(VInt, Large base_id, int) {
  if (base_id >= (Large)get_size_const()) return 0;
  increment_cell(countArray[base_id], countNum, countTotal);
  return 1;
}

int SparseSumRelationCountWorker::count(VInt, Large base_id, int weight) {
  if (base_id >= (Large)get_size_const()) return 0;
  sum_cell(countArray[base_id], countNum, countTotal, weight);
  return 1;
}

int SparseSumRelationCountWorker::update(int old_val, int weight) { return sum_update(old_val, weight); }

int SparseMinRelationCountWorker::count(VInt, Large base_id, int weight) {
  if (base_id >= (Large)get_size_const()) return 0;
  pick_cell<true>(countArray[base_id], countNum, countTotal, weight);
  return 1;
}

int SparseMinRelationCountWorker::update(int old_val, int weight) { return min_update(old_val, weight); }

int SparseMaxRelationCountWorker::count(VInt, Large base_id, int weight) {
  if (base_id >= (Large)get_size_const()) return 0;
  pick_cell<false>(countArray[base_id], countNum, countTotal, weight);
  return 1;
}

int SparseMaxRelationCountWorker::update(int old_val, int weight) { return max_update(old_val, weight); }

// ---- WrapCountWorker ----

int WrapCountWorker::get_hits(Large base_id, Large** ids, ZodAttach* at) {
  if (delegateCount) return delegateCount->get_hits(base_id, ids, at);
  *ids = nullptr;
  return 0;
}

int WrapCountWorker::create_cands(CountCandCreator* creator) {
  return delegateCount ? delegateCount->create_cands(creator) : 0;
}

// ---- dedup wrappers ----

int DenseDedupCountWorker::init(int size) {
  {
    ZodTimeSection section("INIT_DEDUP_WORKER");
    memAt.release();
    lastRecord = nullptr;
    lastSize = 0;
    if (size > 0) {
      lastRecord = (VInt*)memAt.alloc(sizeof(VInt) * (size_t)size);
      std::fill(lastRecord, lastRecord + size, (VInt)-1);
      lastSize = size;
    }
  }
  return delegateCount ? delegateCount->init(size) : -1;
}

int DenseDedupCountWorker::count(VInt record, Large base_id, int weight) {
  if (base_id >= (Large)lastSize || delegateCount == nullptr) return 0;
  if (lastRecord[base_id] == record) return 0;
  lastRecord[base_id] = record;
  return delegateCount->count(record, base_id, weight);
}

int SparseDedupCountWorker::init(int size) { return delegateCount ? delegateCount->init(size) : -1; }

int SparseDedupCountWorker::count(VInt record, Large base_id, int weight) {
  if (delegateCount == nullptr) return 0;
  VInt& last = lastRecord[base_id];
  if (last == record) return 0;
  last = record;
  return delegateCount->count(record, base_id, weight);
}

// ---- DenseComplexCounter ----

DenseComplexCounter::DenseComplexCounter(FullCountWorker* delegate, TeraResult* target,
                                         int first_hit_only)
    : WrapCountWorker(delegate), firstHitOnly(first_hit_only), targetResult(target) {}

DenseComplexCounter::~DenseComplexCounter() {
  if (hitList)
    for (int b = 0; b < listSize; ++b) zod_delete(hitList[b]);
}

int DenseComplexCounter::make_qual_list() {
  ZodTimeSection section("ALLOCATE_QUAL_LIST");
  int n = listSize > 0 ? listSize : get_size();
  if (n <= 0 || qualList) return qualList ? 0 : -1;
  qualList = (int*)memAt.alloc(sizeof(int) * (size_t)n);
  std::fill(qualList, qualList + n, -1);
  listSize = n;
  return 0;
}

int DenseComplexCounter::make_hit_list() {
  ZodTimeSection section("ALLOCATE_INFO_LIST");
  int n = listSize > 0 ? listSize : get_size();
  if (n <= 0 || hitList) return hitList ? 0 : -1;
  hitList = (Large**)memAt.calloc(sizeof(Large*) * (size_t)n);
  hitListLen = (int*)memAt.calloc(sizeof(int) * (size_t)n);
  listSize = n;
  return 0;
}

int DenseComplexCounter::set_qual(Large base_id, int qual) {
  if (qualList == nullptr || base_id >= (Large)listSize) return -1;
  qualList[base_id] = qual;
  return 0;
}

int DenseComplexCounter::rate(Large base_id) { return rate_value(targetResult, delegateCount, base_id); }

int DenseComplexCounter::count(VInt record, Large base_id, int weight) {
  if (delegateCount == nullptr) return 0;
  bool listed = base_id < (Large)listSize;
  if ((qualList || hitList) && !listed) return 0;
  if (qualList && qualList[base_id] < 0) qualList[base_id] = rate(base_id);
  if (delegateCount->is_disabled(base_id)) return 0;
  if (qualList && !(targetResult && targetResult->accept(qualList[base_id]))) return 0;
  int r = delegateCount->count(record, base_id, weight);
  if (r == 0) return 0;
  if (hitList && !(firstHitOnly && hitListLen[base_id] > 0))
    append_hit(&hitList[base_id], &hitListLen[base_id], (Large)record);
  return r;
}

int DenseComplexCounter::get_qual(Large base_id) {
  if (qualList == nullptr) return WrapCountWorker::get_qual(base_id);
  return base_id < (Large)listSize ? qualList[base_id] : 0;
}

int DenseComplexCounter::get_hits(Large base_id, Large** ids, ZodAttach* at) {
  *ids = nullptr;
  if (hitList == nullptr || base_id >= (Large)listSize) return 0;
  return copy_hits(hitList[base_id], hitListLen[base_id], ids, at);
}

// ---- SparseComplexCounter ----

SparseComplexCounter::SparseComplexCounter(FullCountWorker* delegate, TeraResult* target,
                                           int with_qual, int with_info, int first_hit_only)
    : WrapCountWorker(delegate),
      hitMem(new ZodContainer(10000)),
      countHits(nullptr),
      withQual(with_qual),
      withInfo(with_info),
      firstHitOnly(first_hit_only),
      targetResult(target) {}

SparseComplexCounter::~SparseComplexCounter() {
  countHits.remove([](VInt, CountHit* h) {
    zod_delete(h->list);
    return 0;
  });
  delete hitMem;
}

CountHit* SparseComplexCounter::new_hit(int qual) {
  CountHit* h = (CountHit*)hitMem->get(sizeof(CountHit));
  if (h == nullptr) throw std::bad_alloc();
  h->len = 0;
  h->list = nullptr;
  h->qual = qual;
  return h;
}

int SparseComplexCounter::set_qual(Large base_id, int qual) {
  CountHit*& h = countHits[base_id];
  if (h == nullptr)
    h = new_hit(qual);
  else
    h->qual = qual;
  return 0;
}

int SparseComplexCounter::rate(Large base_id) { return rate_value(targetResult, delegateCount, base_id); }

int SparseComplexCounter::count(VInt record, Large base_id, int weight) {
  if (delegateCount == nullptr) return 0;
  CountHit* h = countHits(base_id);
  if (withQual) {
    if (h == nullptr) {
      h = new_hit(rate(base_id));
      countHits[base_id] = h;
    } else if (h->qual == -1) {
      h->qual = rate(base_id);
    }
  }
  if (delegateCount->is_disabled(base_id)) return 0;
  if (withQual && !(targetResult && targetResult->accept(h->qual))) return 0;
  int r = delegateCount->count(record, base_id, weight);
  if (r == 0) return 0;
  if (withInfo) {
    if (h == nullptr) {
      h = new_hit(-1);
      countHits[base_id] = h;
    }
    if (!(firstHitOnly && h->len > 0)) append_hit(&h->list, &h->len, (Large)record);
  }
  return r;
}

int SparseComplexCounter::get_qual(Large base_id) {
  if (!withQual) return WrapCountWorker::get_qual(base_id);
  CountHit* h = countHits(base_id);
  return h ? h->qual : -1;
}

int SparseComplexCounter::get_hits(Large base_id, Large** ids, ZodAttach* at) {
  *ids = nullptr;
  if (!withInfo) return 0;
  CountHit* h = countHits(base_id);
  return h ? copy_hits(h->list, h->len, ids, at) : 0;
}

// ---- InstantGroupWorker ----

InstantGroupWorker::InstantGroupWorker(FullCountWorker* delegate, const Large* sort_ids, int num)
    : WrapCountWorker(delegate) {
  if (sort_ids != nullptr && num > 0) {
    sortArr = (Large*)memAt.alloc(sizeof(Large) * (size_t)num);
    std::memcpy(sortArr, sort_ids, sizeof(Large) * (size_t)num);
    sortSize = num;
  }
}

int InstantGroupWorker::get_qual(Large pos) {
  return pos < (Large)sortSize ? WrapCountWorker::get_qual(sortArr[pos]) : 0;
}

int InstantGroupWorker::get_hits(Large pos, Large** ids, ZodAttach* at) {
  if (pos < (Large)sortSize) return WrapCountWorker::get_hits(sortArr[pos], ids, at);
  *ids = nullptr;
  return 0;
}

int InstantGroupWorker::get_count(Large pos) {
  return pos < (Large)sortSize ? WrapCountWorker::get_count(sortArr[pos]) : -1;
}

int InstantGroupWorker::is_disabled(Large pos) {
  return pos < (Large)sortSize ? WrapCountWorker::is_disabled(sortArr[pos]) : 1;
}

const char* InstantGroupWorker::get_string(Large pos, ZodAttach* at) {
  return pos < (Large)sortSize ? WrapCountWorker::get_string(sortArr[pos], at) : nullptr;
}

int InstantGroupWorker::create_cands(CountCandCreator* creator) {
  int made = 0;
  for (int pos = sortSize - 1; pos >= 0; --pos) {
    int c = get_count((Large)pos);
    if (accept(c)) made += std::max(0, creator->create_single_cand(pos, c));
  }
  return made;
}

// ---- MarkingCountWorker ----

int MarkingCountWorker::init(int size) {
  if (size < 0) return -1;
  bidArray.init(size);
  memAt.release();
  recArray = (Large*)memAt.alloc(sizeof(Large) * (size_t)std::max(maxRecs, 1));
  numRecs = 0;
  return 0;
}

int MarkingCountWorker::count(VInt record, Large base_id, int) {
  if (recArray == nullptr || (VInt)base_id >= bidArray.get_num_ind()) return 0;
  if (bidArray.get(base_id)) return 0;
  if (numRecs > 0 && recArray[numRecs - 1] == (Large)record) return 0;
  if (numRecs >= maxRecs) return 0;
  recArray[numRecs++] = (Large)record;
  bidArray.set(base_id);
  return 1;
}

// ---- MethodCountWorker ----

int MethodCountWorker::count(VInt, Large, int) {
  throw ZodException("Count function of method count worker may not be directly called");
}

void MethodCountWorker::set_primary_worker(FullCountWorker* worker) {
  if (worker != delegateCount) delete delegateCount;
  delegateCount = worker;
  primaryWorker = worker;
}

int MethodCountWorker::count_items() { return 0; }
