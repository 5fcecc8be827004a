// The scoring loop of the fixed-form evaluation: best intervals first,
// re-evaluation of the fields the hit lists left open (record by record for
// single fields, by string runs for interval fields), put-backs of intervals
// whose value dropped, and the reporting of finished intervals.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <vector>

#include "kernel/dare/dare_evaluate.h"
#include "kernel/dare/dare_field.h"
#include "kernel/dare/dare_logic_eval.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_base_recall.h"
#include "kernel/dast/dast_record_base_ids.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_prefetch.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_task_pool.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_timer.h"
#include "kernel/zod/zod_trace.h"

namespace {

constexpr int TIME_CHECK_EVERY = 1000;
// A parallel part takes blocks until they hold this many intervals: the
// best buckets are small, and each take meets the other parts at the
// store's lock (with 128 and eight blocks at most, eight parts at 150 spent
// about 0.7 % of their processor time polling for it).
constexpr int TAKE_INTERVALS = 256;

int trace_collector_breaks() {
  static int v = ZodTracer::announce("EVALUATE_ALLOW_COLLECTOR_BREAKS", &v, __FILE__, __LINE__);
  return v;
}

void mark(const char* text) { time_analysis_message(text, 0, 0, 0, 1, 0); }

int clamp_int(int64_t v) { return int(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)); }

}  // namespace

// ---------------------------------------------------------- shared state

// A part's stop flag is written by its own task and, when the start of the
// tasks fails, by the starting thread; relaxed order is enough because the
// flag only ends a loop early.
bool DareEvaluate::is_finished(const EvalData* part) const {
  return std::atomic_ref<int>(const_cast<int&>(part->isFinished)).load(std::memory_order_relaxed) != 0;
}

void DareEvaluate::set_finished(EvalData* part) {
  std::atomic_ref<int>(part->isFinished).store(1, std::memory_order_relaxed);
}

// Every part refreshes the threshold from the shared result; it only rises,
// and a stale value costs only work, never a record.
int DareEvaluate::cur_threshold() const {
  return std::atomic_ref<int>(const_cast<int&>(curThreshold)).load(std::memory_order_relaxed);
}

void DareEvaluate::refresh_threshold() {
  int t = clamp_int(int64_t(result_min_value()) * totalWeight);
  std::atomic_ref<int> cell(curThreshold);
  int cur = cell.load(std::memory_order_relaxed);
  while (t > cur && !cell.compare_exchange_weak(cur, t, std::memory_order_relaxed)) {
  }
}

int DareEvaluate::result_min_value() const { return resultMin.load(std::memory_order_relaxed); }

// The parts add records to the result one at a time, each hold a string's
// making: a part that found the lock taken slept and waited for its
// wake-up, several times a search at eight parts.
std::unique_lock<std::mutex> DareEvaluate::hold_result() const {
  if (!threadSafeMode)
    return {};
  return zod_hold_polling(result_mutex);
}

// --------------------------------------------------------------- values

namespace {

// A served base's instant records go through the field's extension.
bool instant_ids(const DastBaseField* f) { return f->instExtEnabled && f->instFieldExt != nullptr; }

}  // namespace

// The base field's own look-up answers from the same table, after a virtual
// call and a check that the table still fits the field's maps: an
// evaluation would pay both at every record it re-evaluates.
// Inline in its callers here, which ask at every field value; the table is
// found at the first.
inline Large DareEvaluate::table_base_id(EvalData* part, int i, Large r) {
  if (size_t(i) >= part->recordTables.size())
    return DastRecordBaseIds::ASK;
  EvalData::RecordTable& t = part->recordTables[size_t(i)];
  if (!t.known)
    find_record_table(part, i);
  if (t.table == nullptr || instant_ids(t.field))
    return DastRecordBaseIds::ASK;
  return t.table->base_id(r);
}

void DareEvaluate::find_record_table(EvalData* part, int i) {
  EvalData::RecordTable& t = part->recordTables[size_t(i)];
  t.known = true;
  // Fields of other kinds have look-ups of their own.
  const DastBaseFieldRecall* bf = part->dareFields[i]->get_base_field();
  if (bf != nullptr && typeid(*bf) == typeid(DastBaseField)) {
    t.field = static_cast<const DastBaseField*>(bf);
    if (!instant_ids(t.field))
      t.table = t.field->record_ids();
  }
  // Fields read crosswise share their base field's table: fetched ahead once.
  if (t.table != nullptr &&
      std::find(part->distinctTables.begin(), part->distinctTables.end(), t.table) == part->distinctTables.end())
    part->distinctTables.push_back(t.table);
}

void DareEvaluate::prefetch_entry(EvalData* part, int lid, Large r) {
  const int i = lid < numLogicNodes ? logicToField[lid] : -1;
  if (i < 0 || fieldIsPrimaryOnly.is_set(i))
    return;
  const Large b = table_base_id(part, i, r);
  if (b != DastRecordBaseIds::ASK)
    part->dareFields[i]->prefetch_entry(b);
}

int DareEvaluate::field_value(EvalData* part, int i, Large r, bool run_bounds) {
  if (i < 0 || i >= numFields)
    return 0;
  DareField* f = part->dareFields[i];
  const DastBaseFieldRecall* bf = f->get_base_field();
  int v = primaryOnlyValue[i];
  if (fieldHasRuns.is_set(i) && size_t(i) < part->runValues.size()) {
    // Re-evaluation meets a run's records one after another (an interval's
    // pieces, the records of a taken block): the run's value is found once.
    EvalData::RunValue& run = part->runValues[size_t(i)];
    if (r < run.from || r >= run.to) {
      Large from = 0, to = 0;
      const Large b = table_base_id(part, i, r);
      if (b == DastRecordBaseIds::ASK) {
        run.value = f->reevaluate(r, false, &from, &to);
        run.byBaseId = false;
      } else {
        // The records of a base id share its value wherever they lie (the
        // records of a block mostly lie apart); the run's bounds are found
        // for a caller that cuts by them.
        if (!run.byBaseId || run.baseId != b) {
          run.value = f->reevaluate_ids(&b, 1, false);
          run.baseId = b;
          run.byBaseId = true;
        }
        if (run_bounds)
          part->recordTables[size_t(i)].table->run(r, &from, &to);
      }
      const bool holds = from <= r && r < to;
      run.from = holds ? from : 0;
      run.to = holds ? to : 0;
    }
    v = run.value;
  } else if (!fieldIsPrimaryOnly.is_set(i)) {
    if (bf != nullptr) {
      const Large b = table_base_id(part, i, r);
      v = b != DastRecordBaseIds::ASK ? f->reevaluate_ids(&b, 1, fieldIsCacheReevalOnly.is_set(i))
                                      : f->reevaluate(r, fieldIsCacheReevalOnly.is_set(i));
    }
  } else {
    int e = f->get_empty_conf();
    if (e > 0 && bf != nullptr && bf->is_empty_string(r))
      v = clamp_int(int64_t(e) * f->get_weight());
  }
  if (v < 1 && filterFields.is_set(f->get_array_id()))
    v = DareField::FILTER_MISS;
  return v;
}

// ------------------------------------------------------------------ loop

int DareEvaluate::evaluate_intervals(ZodTimer* timer, int run_limit, EvalData* part) {
  ZodTimeSection section("EVALUATE_INTERVALS");
  if (part == nullptr || evalLogic == nullptr || intervalHeap == nullptr || totalWeight <= 0)
    return 0;
  const GrandMask evaluated = fieldHasQuery & ~fieldInhibitEval;
  const int primary = (evaluated & ~fieldIsPrimaryOnly).is_empty() ? totalWeight : 0;
  HitSlots* work = static_cast<HitSlots*>(part->memContainer->get(hitSize));
  if (work == nullptr)
    return ZOD_ERROR("memContainer->get(hitSize)", -1, -1);
  int* work_values = work->get_slots();
  evalLogic->init_slots(work_values);
  int iterations = 0;
  // A part re-evaluates in a hit's own slots, which a sweep on another core
  // wrote: fetched for writing, a line comes over once instead of shared
  // first and owned at the first write.
  const bool write_ahead = threadSafeMode && zod_cpu_prefetchw();
  while (!is_finished(part)) {
    if (part->workList == nullptr) {
      HitSlots* block = nullptr;
      bool fresh = true;
      if (!threadSafeMode) {
        block = intervalHeap->take_best(false);
      } else if (part->nextTaken < part->numTaken) {
        block = part->taken[part->nextTaken++];
        fresh = false;
      } else {
        block = take_parallel(part);
      }
      if (block == nullptr)
        break;
      part->workList = block;
      // A take's later blocks are not the best the part knows of: its
      // put-backs since the take may lie above them. The first block's value
      // bounds them all and stays the part's bound until the next take.
      if (!fresh)
        continue;
      part->blockValue = evalLogic->get_total_value(block->get_slots());
      // What the part put back can lie above a block of store 0, and what
      // another store holds above the one taken from.
      if (part->ownStore != nullptr)
        part->blockValue = std::max(part->blockValue, part->ownStore->best_value());
      if (threadSafeMode)
        part->blockValue = std::max(part->blockValue, intervalHeap->best_left());
      // The store hands out its best value first: when that, raised by what
      // re-evaluation can still add, cannot reach the result any more,
      // nothing left in it can.
      refresh_threshold();
      if (stopSlack >= 0 && int64_t(part->blockValue) + stopSlack < cur_threshold()) {
        mark("Breaking evaluation (no interval above threshold)");
        break;
      }
      if (primary != 0 && primary_break(part->blockValue, primary)) {
        mark("Breaking evaluation (enough candiates on primary only fields)");
        break;
      }
    }
    HitSlots* hit = part->workList;
    part->workList = hit->next;
    // The slots of a block lie apart in the store, and a hit's round reads
    // its slots first, then its record's base ids, then the quality and the
    // tokens of a base id: the slots are fetched three hits ahead, the base
    // ids two hits ahead (from slots fetched the round before), the quality
    // and tokens one hit ahead (from base ids fetched the round before).
    HitSlots* const n1 = hit->next;
    if (HitSlots* n2 = n1 != nullptr ? n1->next : nullptr) {
      if (HitSlots* n3 = n2->next) {
        const char* at = reinterpret_cast<const char*>(n3);
        if (write_ahead)
          for (int b = 0; b < hitSize + 63; b += 64)
            zod_prefetch_write(at + b);
        else
          for (int b = 0; b < hitSize + 63; b += 64)
            zod_prefetch(at + b);
      }
      for (const DastRecordBaseIds* t : part->distinctTables)
        t->prefetch(n2->from);
    }
    ++iterations;
    if (iterations % TIME_CHECK_EVERY == 0 && timer != nullptr && timer->get_sec() > run_limit) {
      ZodReporter::use_default()->ev_wprintf("Breaking evaluation of query. Time limit has been reached.");
      mark("Breaking evaluation (time limit reached)");
      break;
    }
    // Record 0 is no record of a base.
    if (hit->from == 0)
      hit->from = 1;
    if (hit->from >= hit->to)
      continue;
    int* values = hit->get_slots();
    const int step = next_reeval_step(values);
    int lid = step >= 0 ? reevalSteps[size_t(step)].lid : -1;
    if (lid < 0) {
      if (fieldIsReevalAlways.is_empty()) {
        finish_interval(hit, part, values);
        continue;
      }
      lid = evalLogic->get_next_sec_only(values);
      if (lid == -1) {
        evalLogic->reset_secondary_only(values);
        lid = evalLogic->get_next_sec_only(values);
      }
      if (lid < 0) {
        finish_interval(hit, part, values);
        continue;
      }
    }
    // The next hit of the block mostly re-evaluates the same field first.
    if (n1 != nullptr)
      prefetch_entry(part, lid, n1->from);
    if (hit->to - hit->from == 1)
      simple_reeval(hit, part, lid, values);
    else
      complex_reeval(hit, part, lid, work, work_values);
  }
  time_analysis_print(0, 0, "Number of iterations: %i", iterations);
  return 0;
}

// With only primary-only fields the interval values are final: once the
// result holds more than it wants and the best interval left is below its
// worst group, no further record can stay in it.
int DareEvaluate::primary_break(int bound, int primary_weight) {
  const std::unique_lock<std::mutex> lock = hold_result();
  const TeraCandGroup* low = finalResult->candGroups;
  if (low == nullptr)
    return 0;
  // While the result fills its groups run worst first.
  if (finalResult->stateFlags & TeraResult::HIGH_FIRST)
    while (low->nextGroup != nullptr)
      low = low->nextGroup;
  return low->betterCands + low->numCands > finalResult->numCands && bound / primary_weight < low->candValue;
}

// A parallel part takes its own put-backs while they are at least as good
// as the best its next take from the stores would give, else blocks from
// the stores; its own once the stores run out.
HitSlots* DareEvaluate::take_parallel(EvalData* part) {
  HitSlotsHeap::IntersectedHeap* own = part->ownStore;
  const int own_best = own != nullptr ? own->best_value() : INT_MIN;
  if (own_best > 0 && own_best >= intervalHeap->next_take_value())
    return own->take_best(nullptr);
  part->numTaken = intervalHeap->take_blocks(part->taken, EvalData::TAKE_BLOCKS, TAKE_INTERVALS, numParts);
  part->nextTaken = 0;
  if (part->numTaken > 0)
    return part->taken[part->nextTaken++];
  return own_best > 0 ? own->take_best(nullptr) : nullptr;
}

int DareEvaluate::put_back(EvalData* part, HitSlots* hit, int value) {
  if (!threadSafeMode)
    return intervalHeap->add(hit, value);
  if (part->ownStore == nullptr)
    return ZOD_ERROR("put_back: a parallel part without a store", -1, -1);
  return part->ownStore->add(hit, value, false);
}

int DareEvaluate::simple_reeval(HitSlots* hit, EvalData* part, int lid, int* values) {
  const Large r = hit->from;
  // A field's value v is in its leaf: below `half` (drop_below) the
  // record's prospects have dropped, and it goes back into the store or out
  // (1).
  auto dropped = [&](int64_t half, int v) {
    if (v >= half)
      return 0;
    int t = evalLogic->get_total_value(values);
    if (t >= cur_threshold() && put_back(part, hit, t) < 0)
      return ZOD_ERROR("put_back(part, hit, t)", -1, -1);
    return 1;
  };
  // A leaf outside the order (which no choice gives) by its logic id; then
  // the order's steps, their slots and fields looked up once.
  int k = lid >= 0 && size_t(lid) < reevalStepOf.size() ? reevalStepOf[size_t(lid)] : -1;
  if (lid >= 0 && k < 0) {
    int i = lid < numLogicNodes ? logicToField[lid] : -1;
    int v = i >= 0 ? field_value(part, i, r) : 0;
    evalLogic->update_leaf(values, lid, v);
    if (int rc = dropped(drop_below(i >= 0 ? part->dareFields[i] : nullptr), v))
      return rc < 0 ? rc : 0;
    k = next_reeval_step(values);
  }
  // The steps before k are set: the next unset one lies after it.
  for (; k >= 0; k = next_reeval_step(values, size_t(k) + 1)) {
    const ReevalStep& step = reevalSteps[size_t(k)];
    const int v = step.field >= 0 ? field_value(part, step.field, r, false) : 0;
    evalLogic->update_leaf_slot(values, step.slot, v);
    if (int rc = dropped(step.half, v))
      return rc < 0 ? rc : 0;
  }
  if (!fieldIsReevalAlways.is_empty()) {
    evalLogic->reset_secondary_only(values);
    for (lid = evalLogic->get_next_sec_only(values); lid >= 0; lid = evalLogic->get_next_sec_only(values)) {
      int i = lid < numLogicNodes ? logicToField[lid] : -1;
      int v = 0;
      if (i >= 0) {
        DareField* f = part->dareFields[i];
        v = f->get_base_field() != nullptr ? f->reevaluate(r, false) : primaryOnlyValue[i];
        if (v < 1 && filterFields.is_set(f->get_array_id()))
          v = DareField::FILTER_MISS;
      }
      evalLogic->update_leaf(values, lid, v);
    }
  }
  return finish_interval(hit, part, values);
}

int DareEvaluate::complex_reeval(HitSlots* hit, EvalData* part, int lid, HitSlots* work, int* work_values) {
  refresh_threshold();
  const int i = lid < numLogicNodes ? logicToField[lid] : -1;
  DareField* f = i >= 0 ? part->dareFields[i] : nullptr;
  const size_t size = size_t(hitSize);
  auto put_back_work = [&](HitSlots* w) -> int {
    int t = evalLogic->get_total_value(work_values);
    if (t < cur_threshold())
      return 0;
    if (put_back(part, w, t) < 0)
      return ZOD_ERROR("put_back(part, working_hit, t)", -1, -1);
    return 0;
  };
  if (f == nullptr || f->get_base_field() == nullptr) {
    std::memcpy(static_cast<void*>(work), hit, size);
    evalLogic->update_leaf(work_values, lid, 0);
    return put_back_work(work);
  }
  if (fieldIsSingle.is_set(i)) {
    for (Large r = hit->from; r < hit->to && !is_finished(part); ++r) {
      std::memcpy(static_cast<void*>(work), hit, size);
      work->from = r;
      work->to = r + 1;
      evalLogic->update_leaf(work_values, lid, field_value(part, i, r));
      if (simple_reeval(work, part, evalLogic->choose_reeval_field(work_values), work_values) < 0)
        return -1;
    }
    return 0;
  }
  // Interval field: one piece per run of records sharing the field's string.
  // A field of runs has just found the run of its value: its string's run.
  const bool runs = fieldHasRuns.is_set(i) && size_t(i) < part->runValues.size();
  for (Large s = hit->from; s < hit->to;) {
    Large e = 0;
    int v = 0;
    if (runs) {
      v = field_value(part, i, s);
      e = part->runValues[size_t(i)].to;
    } else {
      e = f->update_string_cache(s, DastOptions::ALL);
      v = field_value(part, i, s);
    }
    // A run must end after its first record; a base that answers otherwise
    // is taken record by record.
    if (e <= s)
      e = s + 1;
    Large piece_end = std::min(e, hit->to);
    std::memcpy(static_cast<void*>(work), hit, size);
    work->from = s;
    work->to = piece_end;
    evalLogic->update_leaf(work_values, lid, v);
    if (put_back_work(work) < 0)
      return -1;
    s = piece_end;
  }
  return 0;
}

// ------------------------------------------------------------- reporting

int DareEvaluate::finish_interval(HitSlots* hit, EvalData* part, int* values) {
  const int m = result_min_value();
  const int q = std::min(evalLogic->get_total_value(values) / totalWeight, 255);
  if (q >= m) {
    if (hasAbstraction)
      return add_hit_interval(part, hit->from, hit->to, q);
    // One record per run of equal display strings inside the interval. A
    // one-record interval is one run: its strings are only read where its
    // run's start may tell that it continues the part before.
    const bool single = hit->to - hit->from == 1 && !parts_may_continue();
    for (Large r = hit->from; r < hit->to && !is_finished(part);) {
      Large begin = 0;
      Large end = single ? r + 1 : display_run(part, r, &begin);
      if (!(r == hit->from && continues_part(r, begin)) && add_hit_single(part, r, q) < 0)
        return -1;
      r = end > r ? std::min(end, hit->to) : r + 1;
    }
  } else if (m > 254 && part->blockValue < clamp_int(int64_t(m) * totalWeight)) {
    // Nothing left in this block or behind it can reach the perfect quality
    // that the result alone still takes.
    mark("Breaking evaluation (minimum value in finish_interval)");
    set_finished(part);
  }
  if (q == 255 && qualCands != nullptr && trace_collector_breaks()) {
    const std::unique_lock<std::mutex> lock = hold_result();
    if (qualCands->get_num_cands(255) > finalResult->biggestGroup) {
      mark("Breaking evaluation (collector has enough)");
      set_finished(part);
    }
  }
  return 0;
}

Large DareEvaluate::display_run(EvalData* part, Large r, Large* begin) {
  Large end = HitList::NO_RECORD;
  Large from = 0;
  for (int i = 0; i < numFields; ++i) {
    if (!fieldIsDisplayed.is_set(i))
      continue;
    DareField* f = part->dareFields[i];
    if (f->get_base_field() == nullptr)
      continue;
    Large e = f->update_string_cache(r, DastOptions::ALL);
    Large b = f->cachedBegin;
    if (e <= r || b > r) {
      e = r + 1;
      b = r;
    }
    end = std::min(end, e);
    from = std::max(from, b);
  }
  *begin = from;
  return end;
}

int DareEvaluate::is_equal_intervals(EvalData* part, Large r) {
  Large end = 0;
  for (int i = 0; i < numFields; ++i) {
    if (!fieldIsDisplayed.is_set(i) || part->dareFields[i]->get_base_field() == nullptr)
      continue;
    Large e = part->dareFields[i]->update_string_cache(r, DastOptions::ALL);
    if (e == 0)
      continue;
    if (end != 0 && e != end)
      return 0;
    end = e;
  }
  return 1;
}

bool DareEvaluate::parts_may_continue() const {
  return numParts > 1 && ((fieldHasQuery & ~fieldInhibitEval) & fieldIsSingle).is_empty();
}

// A part border cuts intervals that a single part would sweep as one. The
// record right after the border continues such an interval when the record
// before it shows the same strings (so the same hits of every field with a
// base field) and both lie in the records the parts evaluate; fields whose
// hits are single records (or that have no base field) end every interval
// anyway.
bool DareEvaluate::continues_part(Large r, Large run_begin) const {
  if (r == 0 || run_begin >= r || !parts_may_continue())
    return false;
  const Large* first = partOffsets;
  const Large* end = first + numParts + 1;
  const Large* at = std::lower_bound(first + 1, end - 1, r);
  if (at == end - 1 || *at != r)
    return false;
  // r opens part `after`; r - 1 closes the part before it.
  int after = int(at - first);
  int before = after - 1;
  if (contextStart[before] < 0 || contextStart[after] < 0)
    return false;
  if (partFilters[before] != nullptr && !partFilters[before]->has(r - 1))
    return false;
  if (partFilters[after] != nullptr && !partFilters[after]->has(r))
    return false;
  return true;
}

const char* DareEvaluate::get_string(EvalData* part, Large r, GrandMask mask, ZodAttach* at) {
  std::vector<const char*> texts(size_t(numFields), "");
  for (int i = 0; i < numFields; ++i) {
    if (!mask.is_set(i))
      continue;
    DareField* f = part->dareFields[i];
    if (f->get_base_field() == nullptr)
      continue;
    f->update_string_cache(r, f->get_display());
    const char* s = f->get_cached_string();
    texts[size_t(i)] = s != nullptr ? s : "";
  }
  return strjoin(numFields, texts.data(), fieldSep, at);
}

int DareEvaluate::add_hit_interval(EvalData* part, Large from, Large to, int q) {
  if (from >= to)
    return 0;
  const std::unique_lock<std::mutex> lock = hold_result();
  for (Large r = from; r < to && !is_finished(part); ++r) {
    int rc = qualCands != nullptr ? qualCands->add_hit(q, r) : add_record(part, r, q);
    if (rc < 0)
      return ZOD_ERROR("add_hit_interval: add", -1, -1);
  }
  return 0;
}

int DareEvaluate::add_hit_single(EvalData* part, Large r, int q) { return add_hit_interval(part, r, r + 1, q); }

// Requires: result_mutex held in a parallel evaluation.
int DareEvaluate::add_record(EvalData* part, Large r, int q) {
  GrandMask mask = representHits ? fieldIsDisplayed : GrandMask::no_select();
  if (dedupRecs != nullptr) {
    // Kept out of the result until the end, so that a string found several
    // times never takes more than one place of the result's limits.
    if (!finalResult->accept(q) || q < dedupMinValue)
      return 0;
    ZodAttach scratch;
    const char* s = get_string(part, r, mask, &scratch);
    if (s == nullptr)
      return -1;
    add_dedup(r, s, q);
    return 0;
  }
  if (!finalResult->accept(q))
    return 0;
  const char* s = get_string(part, r, mask, finalResult);
  if (s == nullptr)
    return -1;
  finalResult->add(q, new TeraCand(r, s));
  resultMin.store(finalResult->minValue, std::memory_order_relaxed);
  if (finalResult->minValue > 255) {
    mark("Breaking evaluation (minimum value in add_record)");
    set_finished(part);
  }
  return 0;
}

void DareEvaluate::add_dedup(Large r, const char* s, int q) {
  const VInt packed = (VInt(q) << 32) | VInt(0xFFFFFFFFU - r);
  VInt& cur = dedupRecs->insert(s);
  if (packed <= cur)
    return;
  const int old_q = cur >= 0 ? int(cur >> 32) : -1;
  cur = packed;
  if (old_q == q)
    return;
  if (old_q >= 0)
    --dedupCount[old_q];
  ++dedupCount[q];
  dedupMinValue = dedup_min_value();
  resultMin.store(std::max(finalResult->minValue, dedupMinValue), std::memory_order_relaxed);
}

// The minimum the result would have if it held the distinct strings at
// their best qualities: the distance below the best, and the worst group
// kept while the better ones hold fewer than the wanted candidates.
int DareEvaluate::dedup_min_value() const {
  int min = finalResult->minValue;
  int best = -1, better = 0, last_kept = -1;
  for (int q = 255; q >= 0; --q) {
    if (dedupCount[q] <= 0)
      continue;
    if (best < 0)
      best = q;
    if (better >= finalResult->numCands) {
      min = std::max(min, last_kept);
      break;
    }
    last_kept = q;
    better += dedupCount[q];
  }
  if (best >= 0)
    min = std::max(min, best - finalResult->maxDist);
  return min;
}
