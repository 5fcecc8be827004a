// HitSlotsHeap: the interval store of the fixed-form evaluation.
//
// Collection: per record part, the hit lists of the queried fields are
// swept in record order (merged in a heap by `HitList::cmp`); the logic
// slots of the current position are kept up to date and every maximal run
// of records over which no hit list changes state ("interval") whose root
// value reaches the threshold is stored with a copy of its slot values.
// Priority store: intervals sit in buckets by root value (a two-step table
// over [minValue, maxValue], 256 buckets per block, blocks made on first
// write); the evaluation takes the best bucket's intervals in blocks of up
// to MAX_HEAD_SLOTS and puts re-evaluated intervals back with their new
// value.
//
// Ownership: intervals and list heads live in bump allocators (10,000-byte
// blocks) that are freed with the store.
// Values outside [minValue, maxValue] go to the nearest end bucket: an
// interval keeps its own slot values, so only its place in the order is
// approximate, and the bucket table is never indexed outside its range.
// More than 64 dense fields do not fit the 64-bit masks: such a store
// refuses to collect (`collect_intervals` answers -1).
// Threads: collection runs a task per part on the process's task pool, each
// writing its own store; a task whose part is done sweeps pieces split off
// the parts still running into its own store too. The stores are merged
// into store 0 when all are done. During a parallel evaluation tasks take
// from store 0 under `heapMutex` (several small blocks at a time,
// `take_blocks`) and put back into stores of their own (`make_own_store`),
// which they take from while these hold the best they can see
// (`best_left`): a put-back is taken again by the task that made it, whose
// core holds it, and the tasks meet at the lock only for store 0's blocks.
#ifndef DARE_HIT_SLOTS_H
#define DARE_HIT_SLOTS_H

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kernel/dast/dast_hitlist.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_heap.h"

class DareLogicEval;
class ZodContainer;
template <class T> class TwoStepArray;

// The merge heap of one part's hit lists, smallest next record on top.
typedef DynHeap<HitList*> HitListHeap;
int dare_hitlist_cmp(HitList* a, HitList* b);
// The ids of the set bits of words[0, n), word k holding the ids from
// base + 64 k, ascending into `out`, which has room for `room` ids (at least
// the bits set); their number.
size_t dare_ids_of_bits(const uint64_t* words, size_t n, Large base, Large* out, size_t room);
// The ways dare_ids_of_bits may go on this machine, the plain one first
// (for tests: each must answer alike).
typedef size_t (*DareIdsOfBits)(const uint64_t* words, size_t n, Large base, Large* out, size_t room);
std::vector<DareIdsOfBits> dare_ids_of_bits_kernels();
// The set bits of words[0, n).
size_t dare_count_bits(const uint64_t* words, size_t n);
// `ids` made ascending and distinct, ids at or above `universe` dropped:
// through a bitmap over the ids' range when that is small beside them, else
// by sorting. Merged run lists take their entries so (a walk skips a
// repeated entry, and one without run).
void dare_distinct_ids(std::vector<Large>* ids, Large universe);
// `ids` made ascending, repeats kept: from 64 ids on through a bitmap where
// they are dense in their range and none repeats, else a radix sort.
void dare_sort_ids(std::vector<Large>* ids);
// The same for ids that are `pieces` pieces one after another: one
// ascending piece is left as it is.
void dare_sort_pieces(std::vector<Large>* ids, size_t pieces);

// One interval [from, to) followed by the values of the logic evaluation
// (one per slot and the trailing flag).
struct HitSlots {
  HitSlots* next;
  Large from;
  Large to;

  static size_t get_size(int num_slots) {
    return sizeof(HitSlots) + sizeof(int) * static_cast<size_t>(num_slots + 1);
  }
  int* get_slots() { return reinterpret_cast<int*>(this + 1); }
  const int* get_slots() const { return reinterpret_cast<const int*>(this + 1); }
};

class HitSlotsHeap {
public:
  // Intervals of one block at most: a part takes whole blocks, and the
  // many intervals of one value would go to one part while the others
  // wait. Blocks keep the order of one large block.
  static constexpr int MAX_HEAD_SLOTS = 64;
  static constexpr int CONTAINER_BLOCK = 10000;

  class IntersectedHeap {
  public:
    struct ListHead {
      HitSlots* slotList;
      ListHead* nextHead;
      ListHead* endHead;
      int slotCount;
    };

    ZodContainer* memContainer = nullptr;
    DynHeap<int64_t>* integerHeap = nullptr;  // values with a bucket, largest on top
    TwoStepArray<ListHead*>* intervalList = nullptr;  // index value - minValue
    int slotSize;
    Large numHeld = 0;  // intervals in the buckets (`take_blocks` sizes its takes by it)
    int minValue;
    int maxValue;
    ZodAttach tableAt;  // owner of the bucket table

    // A max_value below min_value is taken as min_value.
    IntersectedHeap(int min_value, int max_value, int slot_size);
    ~IntersectedHeap();
    IntersectedHeap(const IntersectedHeap&) = delete;
    IntersectedHeap& operator=(const IntersectedHeap&) = delete;

    // Makes the container, the value heap and the bucket table unless made
    // already; 0, -1 when they cannot be had.
    int init();
    bool is_empty() const;
    // `value` moved into [minValue, maxValue].
    int clamp_value(int value) const {
      return value < minValue ? minValue : (value > maxValue ? maxValue : value);
    }
    // The first head of the bucket of `value` (clamped), or null.
    ListHead* get_head(int value) const;
    HitSlots* copy_slot(const HitSlots* slots, ZodContainer* container) const;
    // Adds the interval to the bucket of `value` (clamped into the table),
    // copied into this store unless `no_copy`. 0, -1 out of memory.
    int add(HitSlots* slots, int value, bool no_copy);
    // Adds the `count` intervals linked from `first` to `last` through
    // `next` (at most MAX_HEAD_SLOTS, not copied) to the bucket of `value`.
    // 0, -1 out of memory.
    int add_chain(HitSlots* first, HitSlots* last, int count, int value);
    // The first head's list of the best bucket (value above 0), or null;
    // *value receives the bucket's value, *count the list's length.
    HitSlots* take_best(int* value, int* count = nullptr);
    // The value of the best bucket, INT_MIN when there is none.
    int best_value() const;
    // Moves every bucket of `other` here (other's chains in front); the
    // intervals stay in other's memory. 0, -1 out of memory.
    int merge(IntersectedHeap* other);
    void print_analysis() const;

  private:
    void set_head(int value, ListHead* head);
  };

  ZodAttach memAt;
  int numHeaps;
  const DareLogicEval* collectLogic;
  IntersectedHeap** slotsHeap;
  int slotSize;
  uint64_t singleFields;
  const int* denseToLid;
  int numDenseFields;
  std::mutex heapMutex;
  bool argsValid;  // false: collection refused (see above)
  // Records: the least rest of a part that is split; 0 never splits. New
  // stores take the process's default.
  static constexpr Large MIN_SPLIT = 4096;
  static std::atomic<Large> defaultMinSplit;
  Large minSplit = defaultMinSplit.load(std::memory_order_relaxed);
  int lastSplits = 0;  // pieces split off in the last collection
  // Set before a collection in parts: the stores of the parts' tasks stay
  // apart (stores 0 .. takeStores - 1, each under a lock of its own), and a
  // thread takes from the store its own sweep filled first, then from
  // whichever holds the best intervals left.
  bool keepStores = false;
  int takeStores = 1;
  // Set with `keepStores` before a collection with a maker: each part's
  // task, once it has swept, evaluates (`PartMaker::evaluate_part`) while
  // other parts still sweep, which spares the evaluation a wait for the
  // slowest sweep. Takes then draw from the stores swept so far, and a
  // thread with none to take waits for the others while every task runs.
  // Until every store is swept, `best_left` is unknown (INT_MAX).
  bool evaluateInTasks = false;

  // `dense_to_lid` (num_dense entries) is copied. A part count below 1
  // keeps one store but refuses collection.
  HitSlotsHeap(int min_value, int max_value, int num_parts, const DareLogicEval* logic,
               uint64_t single_fields, const int* dense_to_lid, int num_dense);
  ~HitSlotsHeap();
  HitSlotsHeap(const HitSlotsHeap&) = delete;
  HitSlotsHeap& operator=(const HitSlotsHeap&) = delete;

  // Makes a part's heap, context list and context start (the entries
  // `collect_intervals` reads for it) in the task that then sweeps the part.
  class PartMaker {
  public:
    // 0, -1 on failure; a part without hits leaves its heap null.
    virtual int make_part(int part) = 0;
    // With `evaluateInTasks`: the part's evaluation, in the task that swept
    // it, once its sweeps are done. 0, -1 on failure.
    virtual int evaluate_part(int part) {
      (void)part;
      return 0;
    }

  protected:
    ~PartMaker() = default;
  };

  // Sweeps every part's heap (null: a part without hits) into the stores,
  // one thread per part when there are several, deletes all hit lists and
  // merges the stores into store 0 (unless `keepStores`). `context[p]` is
  // the part's context hit list inside its heap, or null. The parts before
  // the last cut their lists to their views first. With the parts' record
  // ranges (`part_offsets`, parts + 1 borders) a thread whose part is done
  // sweeps the later half of what is left of the piece with the most
  // records left, when that is at least `minSplit` records. With `maker`,
  // each part's task makes the part's heap first: the lists are swept where
  // they were made, and a part sweeps while others still make theirs. 0,
  // -1 on failure.
  int collect_intervals(HitListHeap** hit_heap, int threshold, HitList** context,
                        const int* ctx_starts, const Large* part_offsets = nullptr,
                        PartMaker* maker = nullptr);
  static int collect_intervals_worker(HitListHeap* src, IntersectedHeap* dest,
                                      const DareLogicEval* logic, int threshold, HitList* context,
                                      int slot_size, uint64_t single_fields,
                                      const int* dense_to_lid, int num_dense, int context_start,
                                      bool cut_views = false);
  // Puts an interval back with its new value, copied into store 0.
  // 0, -1 on failure.
  int add(HitSlots* slots, int value);
  // An empty store for a parallel task's put-backs, of store 0's value
  // range and interval size; null without memory.
  std::unique_ptr<IntersectedHeap> make_own_store() const;
  // The next block of best intervals (linked through `next`), or null when
  // the store has none with a value above 0; with `thread_safe` under
  // `heapMutex`.
  HitSlots* take_best(bool thread_safe);
  // As take_best under `heapMutex`, for a parallel part: blocks, best first,
  // until they hold `min_intervals` or `max_blocks` are taken or the store
  // runs out. The tasks meet at the lock once for several small blocks.
  // With `takers` parts taking, a take wants no more than 1 / (2 x takers)
  // of what store 0 still holds, nor fewer than MIN_TAKE intervals: takes
  // shrink as the store empties, so its last intervals spread over the
  // parts instead of keeping one part busy while the others are done.
  // With the stores kept apart, the blocks come from one store (see
  // `keepStores`), the share from what they all hold; evaluated in the
  // tasks, a take with none swept to draw from waits (see
  // `evaluateInTasks`). Returns the number of blocks in `blocks`.
  static constexpr int MIN_TAKE = 16;
  // How long a part polls for the lock before it sleeps on it.
  static constexpr int TAKE_SPIN_MICROS = 100;
  int take_blocks(HitSlots** blocks, int max_blocks, int min_intervals, int takers = 0);
  // The value of store 0's best bucket after the last `take_blocks`
  // (INT_MIN: none left; INT_MAX before the first); with stores kept apart,
  // the best of theirs. Read without the lock: nothing enters those stores
  // while the parts take, so a stale value is never below the true one.
  int best_left() const;
  // The best value the calling thread's next `take_blocks` would hand out,
  // as far as the stores' last takes tell.
  int next_take_value() const;
  // Whether the last collection evaluated in its tasks.
  bool evaluated_in_tasks() const { return evaluatedInTasks; }

private:
  // Blocks from `store`, its lock held.
  int take_locked(IntersectedHeap* store, HitSlots** blocks, int max_blocks, int min_intervals, int takers);
  std::atomic<int> bestLeft{INT_MAX};
  // A store kept apart: its lock and its best value after the last take,
  // on lines of their own (each take writes them).
  struct alignas(64) StoreTake {
    std::mutex mu;
    std::atomic<int> best{INT_MIN};
  };
  std::unique_ptr<StoreTake[]> storeTakes;
  // Intervals the stores kept apart hold, less what their takes took.
  std::atomic<Large> heldLeft{0};
  // Tells the threads of one collection from those of an earlier one.
  uint64_t collection = 0;
  // Of a collection evaluated in its tasks: tasks begun and swept, and
  // whether every store is complete (all swept, the cut intervals joined).
  std::atomic<int> tasksStarted{0}, tasksSwept{0};
  std::atomic<bool> complete{true};
  bool evaluatedInTasks = false;
  // The store the calling thread's sweep filled in this collection, if
  // kept apart and not emptied yet at its last take; else -1.
  int own_store() const;
};

#endif
