// DareLogicEval: the logic tree of one fixed-form evaluation as a compact
// array of slots (only the nodes its fields need, single-child chains
// compressed, siblings contiguous) and the incremental scoring of a record
// on it. A record's state is a values array owned by the caller: one
// integer per slot and one flag after them (secondary-only leaves reset).
// Setting a leaf recomputes only the path from that leaf to the root.
//
// Values are in weight x quality units; integer arithmetic throughout.
// Threads: built once, then only read; parallel parts share it, each with
// its own values arrays.
#ifndef DARE_LOGIC_EVAL_H
#define DARE_LOGIC_EVAL_H

#include <cstdint>

#include "kernel/dare/dare_grand_mask.h"
#include "kernel/zod/zod_alloc.h"

class DareLogicConfig;

class DareLogicEval {
public:
  enum SlotOptions {
    HAS_QUERY = 1,
    HAS_INTERVALS = 2,
    CAN_ARRAY_REEVAL = 4,
    CAN_METHOD_REEVAL = 8,
    IS_SECONDARY = 16,
    IS_PRIMARY = 32,
    HAS_RESULT = 64,
    IS_REEVAL_ALWAYS = 128,
    IS_CACHE_REEVAL = 256,
  };

  struct Slot {
    int32_t nodeType;
    int32_t logicId;
    int32_t numChildren;
    int32_t firstChild;   // -1 for a leaf
    int32_t parentSlot;   // -1 for the root
    int32_t baseValue;    // -1 until set
    int32_t slotOpts;
    int32_t nodeWeight;
  };

  ZodAttach memAt;
  int maxLogicId = -1;
  int numSlots = 0;
  Slot* slotArray = nullptr;
  int* childWeights = nullptr;
  int* logicToSlot = nullptr;   // numUnoptimized entries
  int numUnoptimized = 0;
  int plusWeight = -1;
  int* reevalOrder = nullptr;        // logic ids, ended by -1
  int* reevalAlwaysOrder = nullptr;  // logic ids, ended by -1

  DareLogicEval() = default;
  DareLogicEval(const DareLogicEval& other);
  DareLogicEval& operator=(const DareLogicEval&) = delete;
  ~DareLogicEval();
  DareLogicEval* clone() const;

  // Slots for the leaves in `used` and their ancestors; 0.
  int build(const DareLogicConfig* tree, GrandMask used);
  int init_slot(int lid, int base_value, int weight, bool is_secondary, bool has_query,
                bool has_intervals, bool is_cache_reeval_only, bool can_array_reeval,
                bool can_method_reeval, bool has_result, bool reeval_always);
  // Inner weights; *total = the root's weight (0 without slots). 0.
  int calc_node_weights(int* total);
  int compute_reeval_order();

  // numSlots + 1 values.
  int get_values_size() const { return numSlots + 1; }
  // Every leaf at its base value, inner slots computed; the root value.
  int init_slots(int* values) const;
  // Sets the leaf of `lid`; the new root value.
  int update_leaf(int* values, int lid, int value) const;
  // Back to the base value; -1 when `lid` has no slot, else 0.
  int reset_leaf(int* values, int lid) const;
  int reset_singles(int* values, uint64_t singles, const int* index_to_lid, int num) const;
  // 1 when the secondary-only leaves were reset now, 0 when already done.
  int reset_secondary_only(int* values) const;

  int get_total_value(const int* values) const { return numSlots > 0 ? values[0] : 0; }
  int get_val_by_logic_id(const int* values, int lid) const;
  bool slot_is_set(int slot, const int* values) const {
    return values[slot] != slotArray[slot].baseValue;
  }
  // The first unset leaf in re-evaluation order, or -1.
  int choose_reeval_field(const int* values) const;
  // The first unset always-re-evaluated leaf; -1 when all are set and the
  // reset flag is clear, -2 when it is set.
  int get_next_sec_only(const int* values) const;
  int get_slot(int lid) const {
    return lid >= 0 && lid < numUnoptimized ? logicToSlot[lid] : -1;
  }

  // Writes the slots of one record as "record_<id>.dot" into `dir` (for
  // debugging); 0 or -1.
  int write_dot(const int* values, Large record_id, const char* dir) const;
};

#endif
