// DareLogicEval: the logic tree of one fixed-form evaluation as a compact
// array of slots (only the nodes its fields need, single-child chains
// compressed, siblings contiguous) and the incremental scoring of a record
// on it. A record's state is a values array owned by the caller: one
// integer per slot and one flag after them (secondary-only leaves reset).
// Setting a leaf recomputes only the path from that leaf to the root.
//
// Values are in weight x quality units; integer arithmetic throughout. Every
// slot's value is a function of the current leaf values alone (init_slots
// and the updates use the same node formulas), so a record scores the same
// whatever order its leaves were set in; only the "TWO_STEP_PLUS_LOGIC"
// trace switch makes plus groups add truncated differences instead.
//
// Ownership: all arrays belong to memAt; values arrays belong to the caller.
// Threads: built once, then only read; parallel parts share it, each with
// its own values arrays.
#ifndef DARE_LOGIC_EVAL_H
#define DARE_LOGIC_EVAL_H

#include <climits>
#include <cstdint>

#include "kernel/dare/dare_grand_mask.h"
#include "kernel/dare/dare_logic.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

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
    // What init_slot takes: every option but IS_PRIMARY.
    LEAF_OPTIONS = HAS_QUERY | HAS_INTERVALS | CAN_ARRAY_REEVAL | CAN_METHOD_REEVAL | IS_SECONDARY |
                   HAS_RESULT | IS_REEVAL_ALWAYS | IS_CACHE_REEVAL,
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
  int* reevalSlots = nullptr;        // the slots of reevalOrder, ended by -1
  // Per slot: its parent when that is an AND, -2 at the root, -1 else. A
  // change goes up through ANDs, most of a tree, by one array.
  int* andParent = nullptr;
  // Per slot: its parent when that is an OR of members that all count at
  // its own weight (the best member's value is its value), else -1; null
  // before calc_node_weights. The names' OR above their ANDs takes most of
  // a sweep's leaf changes.
  int* orParent = nullptr;

  DareLogicEval() = default;
  DareLogicEval(const DareLogicEval& other);
  DareLogicEval& operator=(const DareLogicEval&) = delete;
  ~DareLogicEval();
  DareLogicEval* clone() const;

  // Slots for the leaves in `used` and their ancestors; 0, or -1 (reported,
  // no slots) for a null tree or one not numbered as a parse numbers it.
  int build(const DareLogicConfig* tree, GrandMask used);
  // The leaf of `lid` (a base value of 0 below a NOT) with the SlotOptions
  // bits of `slot_opts` (IS_PRIMARY is dropped); 0, -1 without a leaf slot.
  int init_slot(int lid, int base_value, int weight, int slot_opts);
  // Inner weights; *total = the root's weight (0 without slots). 0.
  int calc_node_weights(int* total);
  int compute_reeval_order();

  // numSlots + 1 values.
  int get_values_size() const { return numSlots + 1; }
  // Every leaf at its base value, inner slots computed, the reset flag
  // cleared; the root value.
  int init_slots(int* values) const;
  // Sets the leaf of `lid` (its base value is stored as base + 1); the new
  // root value. A lid without a leaf slot changes nothing. Inline, as
  // reset_leaf: a sweep sets leaves at every step.
  int update_leaf(int* values, int lid, int value) const { return update_leaf_slot(values, leaf_slot(lid), value); }
  // The same for the leaf slot `s` (-1: none) that leaf_slot gave.
  int update_leaf_slot(int* values, int s, int value) const {
    if (s < 0) return get_total_value(values);
    const int base = slotArray[s].baseValue;
    // A set leaf must differ from its base value.
    if (value == base) value = base == INT_MAX ? base - 1 : base + 1;
    const int prev = values[s];
    if (value == prev) return values[0];
    values[s] = value;
    propagate(values, s, prev);
    return values[0];
  }
  // Back to the base value; -1 when `lid` has no slot, else 0.
  int reset_leaf(int* values, int lid) const { return reset_leaf_slot(values, leaf_slot(lid)); }
  int reset_leaf_slot(int* values, int s) const {
    if (s < 0) return -1;
    const int prev = values[s];
    if (prev == slotArray[s].baseValue) return 0;
    values[s] = slotArray[s].baseValue;
    propagate(values, s, prev);
    return 0;
  }
  // Resets the leaf of index_to_lid[i] for every set bit i < num (at most
  // 64) of `singles`; 0, -1 without index_to_lid.
  int reset_singles(int* values, uint64_t singles, const int* index_to_lid, int num) const;
  // 1 when the secondary-only leaves were reset now, 0 when already done.
  int reset_secondary_only(int* values) const;

  int get_total_value(const int* values) const { return numSlots > 0 ? values[0] : 0; }
  // The slot of `lid` when it is a leaf, else -1: a sweep sets the same
  // leaves at every step and looks them up once.
  int leaf_slot(int lid) const {
    const int s = get_slot(lid);
    return s >= 0 && is_leaf(s) ? s : -1;
  }
  // How much the root can rise above its value when every leaf that still
  // stands at its base value is set to a value no higher than that base (a
  // leaf set to its base is stored one higher, and integer divisions
  // round): 0 without slots, INT_MAX when nothing bounds it (two-step plus
  // groups). Requires: calc_node_weights has run.
  int max_raise() const;
  // Whether raising a leaf never lowers the root: no NOT node, and plus
  // groups computed in one step (two-step differences drift).
  bool is_monotone() const;
  // How much the root can rise when the leaf of `lid` rises by d: at most
  // (d * *scale + 65535) / 65536 + *slack (the roundings of the groups on
  // the way). False when a group on the way is neither an AND nor an OR, or
  // the leaf does not count.
  static constexpr int GAIN_ONE = 65536;
  bool root_gain(int lid, int64_t* scale, int* slack) const;
  int get_val_by_logic_id(const int* values, int lid) const;
  // The value of `slot` differs from its base value (false for no slot).
  bool slot_is_set(int slot, const int* values) const {
    return slot >= 0 && slot < numSlots && values[slot] != slotArray[slot].baseValue;
  }
  // The first unset leaf in re-evaluation order, or -1.
  int choose_reeval_field(const int* values) const;
  // The first unset always-re-evaluated leaf; -1 when all are set and the
  // reset flag is clear, -2 when it is set.
  int get_next_sec_only(const int* values) const;
  // The slot of `lid`, -1 when it has none.
  int get_slot(int lid) const {
    return lid >= 0 && lid < numUnoptimized ? logicToSlot[lid] : -1;
  }

  // Writes the slots of one record as "record_<id>.dot" into the existing
  // directory `dir` (for debugging; nothing else is written); 0 or -1.
  int write_dot(const int* values, Large record_id, const char* dir) const;

private:
  bool is_leaf(int s) const {
    return slotArray[s].nodeType == DareLogicConfig::FIELD && slotArray[s].numChildren == 0;
  }
  // AND slots add and subtract their children's values; modular arithmetic
  // keeps the incremental sum equal to a fresh one even past the int range.
  static int wrap_add(int a, int64_t b) { return static_cast<int>(static_cast<uint32_t>(a + b)); }
  void reset_build();
  int make_slots(const DareLogicConfig* tree, GrandMask used);
  void compress_paths();
  // Value of an inner slot from its children's current values.
  int compute_slot(int slot, const int* values) const;
  int or_value(int slot, const int* values) const;
  int plus_value(int slot, const int* values, int* or_value) const;
  int not_value(int slot, int child_value) const;
  // The slots of the members of the plus group of `plus_and`.
  void plus_members(int plus_and, int* first, int* num, int* or_slot) const;
  // Carries the change of `slot` (from `prev`) up towards the root: inline
  // through the ANDs above it (an AND takes a change as it comes, and ANDs
  // make up most of a tree), out of line from the first other group on.
  void propagate(int* values, int s, int prev) const {
    if (andParent == nullptr)
      return propagate_groups(values, s, prev);
    for (;;) {
      int a = andParent[s];
      for (; a >= 0; a = andParent[s]) {
        const int old = values[a];
        values[a] = wrap_add(old, static_cast<int64_t>(values[s]) - prev);
        s = a;
        prev = old;
      }
      if (a != -1)
        return;
      const int o = orParent != nullptr ? orParent[s] : -1;
      if (o < 0)
        return propagate_groups(values, s, prev);
      // As update_or: a member that rises above the best is the best; the
      // best falling, the members are read again.
      const int old = values[o];
      const int v = values[s];
      if (v > old)
        values[o] = v;
      else if (v < old && prev == old)
        values[o] = or_value(o, values);
      if (values[o] == old)
        return;
      s = o;
      prev = old;
    }
  }
  void propagate_groups(int* values, int slot, int prev) const;
  bool update_or(int* values, int slot, int son, int son_prev) const;
  void update_plus_two_step(int* values, int plus_or, int son, int son_prev) const;
  int compare_reeval(int slot_a, int slot_b) const;
};

#endif
