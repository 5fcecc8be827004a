#include "kernel/dare/dare_logic_eval.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kernel/dare/dare_logic.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_trace.h"

namespace {

typedef DareLogicConfig::Node Node;
typedef DareLogicEval::Slot Slot;

// Products of weights and values need more than 32 bits; results are kept in
// the int range rather than wrapped into nonsense.
int clamp_int(int64_t v) {
  return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v));
}

// A child that takes part in a group's weight.
bool counts_for_weight(const Slot& s) {
  return s.nodeType == DareLogicConfig::FIELD ? (s.slotOpts & DareLogicEval::HAS_QUERY) != 0
                                              : s.nodeWeight > 0;
}

// A child that takes part in a group's value (a weight to divide by).
bool counts_for_value(const Slot& s) {
  return s.nodeWeight > 0 &&
         (s.nodeType != DareLogicConfig::FIELD || (s.slotOpts & DareLogicEval::HAS_QUERY) != 0);
}

// What `weight` makes of a child value of weight `child_weight`.
int contribution(int weight, int value, int child_weight) {
  // Alternatives of the group's own weight keep their value.
  if (weight == child_weight) return value;
  return clamp_int(static_cast<int64_t>(weight) * value / child_weight);
}

bool is_inner_type(int type) {
  return type == DareLogicConfig::AND || type == DareLogicConfig::OR ||
         type == DareLogicConfig::PLUS_OR || type == DareLogicConfig::PLUS_AND ||
         type == DareLogicConfig::NOT;
}

int* copy_ints(ZodAttach* at, const int* src, int n) {
  if (!src) return nullptr;
  int* dst = static_cast<int*>(at->alloc(sizeof(int) * (n > 0 ? n : 1)));
  if (n > 0) memcpy(dst, src, sizeof(int) * n);
  return dst;
}

// Length of an order array including its -1 end.
int order_length(const int* order, int bound) {
  int n = 0;
  while (n < bound && order[n] >= 0) n++;
  return n + 1;
}

}  // namespace

DareLogicEval::DareLogicEval(const DareLogicEval& other)
    : maxLogicId(other.maxLogicId),
      numSlots(other.numSlots),
      numUnoptimized(other.numUnoptimized),
      plusWeight(other.plusWeight) {
  if (other.slotArray) {
    slotArray = static_cast<Slot*>(memAt.alloc(sizeof(Slot) * (numSlots > 0 ? numSlots : 1)));
    if (numSlots > 0) memcpy(slotArray, other.slotArray, sizeof(Slot) * numSlots);
  }
  childWeights = copy_ints(&memAt, other.childWeights, numSlots);
  logicToSlot = copy_ints(&memAt, other.logicToSlot, numUnoptimized);
  if (other.reevalOrder) {
    const int n = order_length(other.reevalOrder, numSlots);
    reevalOrder = copy_ints(&memAt, other.reevalOrder, n);
    reevalSlots = copy_ints(&memAt, other.reevalSlots, n);
  }
  if (other.reevalAlwaysOrder)
    reevalAlwaysOrder = copy_ints(&memAt, other.reevalAlwaysOrder,
                                  order_length(other.reevalAlwaysOrder, numSlots));
  andParent = copy_ints(&memAt, other.andParent, numSlots);
  orParent = copy_ints(&memAt, other.orParent, numSlots);
}

DareLogicEval::~DareLogicEval() = default;

DareLogicEval* DareLogicEval::clone() const { return new DareLogicEval(*this); }

void DareLogicEval::reset_build() {
  memAt.release();
  maxLogicId = -1;
  numSlots = 0;
  slotArray = nullptr;
  childWeights = nullptr;
  logicToSlot = nullptr;
  numUnoptimized = 0;
  plusWeight = -1;
  reevalOrder = nullptr;
  reevalAlwaysOrder = nullptr;
  reevalSlots = nullptr;
  andParent = nullptr;
  orParent = nullptr;
}

// ---------------------------------------------------------------- build

int DareLogicEval::build(const DareLogicConfig* tree, GrandMask used) {
  reset_build();
  if (!tree) return ZOD_ERROR("tree", -1, -1);
  plusWeight = tree->plusWeight;
  numUnoptimized = tree->numNodes > 0 ? tree->numNodes : 0;
  logicToSlot = static_cast<int*>(memAt.alloc(sizeof(int) * (numUnoptimized + 1)));
  for (int i = 0; i < numUnoptimized; i++) logicToSlot[i] = -1;
  if (used.is_empty() || !tree->rootNode || numUnoptimized == 0) return 0;
  int rc = make_slots(tree, used);
  if (rc < 0) {
    int keep_plus = plusWeight;
    int keep_nodes = numUnoptimized;
    reset_build();
    plusWeight = keep_plus;
    numUnoptimized = keep_nodes;
    logicToSlot = static_cast<int*>(memAt.alloc(sizeof(int) * (numUnoptimized + 1)));
    for (int i = 0; i < numUnoptimized; i++) logicToSlot[i] = -1;
    return ZOD_ERROR("make_slots(tree, used)", rc, -1);
  }
  compress_paths();
  for (int lid = 0; lid < numUnoptimized; lid++)
    if (logicToSlot[lid] >= 0) maxLogicId = lid;
  andParent = static_cast<int*>(memAt.alloc(sizeof(int) * (numSlots > 0 ? numSlots : 1)));
  for (int s = 0; s < numSlots; s++) {
    const int p = slotArray[s].parentSlot;
    andParent[s] = p < 0 ? -2 : slotArray[p].nodeType == DareLogicConfig::AND ? p : -1;
  }
  return 0;
}

// The root, the used leaves and every inner node with a used leaf below get
// a slot, numbered in logic id order, so that parents precede their children
// and the children of a node are consecutive.
int DareLogicEval::make_slots(const DareLogicConfig* tree, GrandMask used) {
  struct Item {
    const Node* node;
    int parent;  // index into items, -1 for the root
    bool hasSlot;
  };
  std::vector<Item> items;
  std::vector<std::pair<const Node*, int>> stack;
  stack.emplace_back(tree->rootNode, -1);
  // Pre-order: every child lands after its parent.
  while (!stack.empty()) {
    auto [node, parent] = stack.back();
    stack.pop_back();
    if (static_cast<int>(items.size()) >= numUnoptimized)
      return ZOD_ERROR("more nodes than numNodes", -2, -1);
    int index = static_cast<int>(items.size());
    items.push_back({node, parent, false});
    if (is_inner_type(node->nodeType))
      for (const Node* c = node->firstChild; c; c = c->nextNode) stack.emplace_back(c, index);
  }
  int count = 0;
  for (int i = static_cast<int>(items.size()) - 1; i >= 0; i--) {
    Item& it = items[i];
    if (i == 0 || (it.node->nodeType == DareLogicConfig::FIELD && used.is_set(it.node->logicId)))
      it.hasSlot = true;
    if (!it.hasSlot) continue;
    if (it.parent >= 0) items[it.parent].hasSlot = true;
    int lid = it.node->logicId;
    if (lid < 0 || lid >= numUnoptimized || logicToSlot[lid] >= 0)
      return ZOD_ERROR("logic ids of the tree", -3, -1);
    logicToSlot[lid] = 0;  // taken; the real index follows
    count++;
  }
  std::vector<int> order;  // item indices by logic id
  for (int i = 0; i < static_cast<int>(items.size()); i++)
    if (items[i].hasSlot) order.push_back(i);
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    return items[a].node->logicId < items[b].node->logicId;
  });
  std::vector<int> item_slot(items.size(), -1);
  for (int s = 0; s < count; s++) {
    item_slot[order[s]] = s;
    logicToSlot[items[order[s]].node->logicId] = s;
  }
  numSlots = count;
  slotArray = static_cast<Slot*>(memAt.alloc(sizeof(Slot) * count));
  childWeights = static_cast<int*>(memAt.calloc(sizeof(int) * count));
  std::vector<int> low(count, INT_MAX), high(count, -1);
  for (int s = 0; s < count; s++) {
    const Item& it = items[order[s]];
    Slot& slot = slotArray[s];
    slot.nodeType = it.node->nodeType;
    slot.logicId = it.node->logicId;
    slot.numChildren = 0;
    slot.firstChild = -1;
    slot.parentSlot = it.parent >= 0 ? item_slot[it.parent] : -1;
    slot.baseValue = -1;
    slot.slotOpts = 0;
    slot.nodeWeight = 0;
    if (slot.parentSlot >= 0) {
      int p = slot.parentSlot;
      slotArray[p].numChildren++;
      low[p] = std::min(low[p], s);
      high[p] = std::max(high[p], s);
    }
  }
  // Children are one range of the values array; a tree numbered otherwise
  // would make a group read foreign slots.
  for (int s = 0; s < count; s++) {
    Slot& slot = slotArray[s];
    if (slot.numChildren == 0) continue;
    if (high[s] - low[s] + 1 != slot.numChildren)
      return ZOD_ERROR("children of a node are not numbered consecutively", -4, -1);
    slot.firstChild = low[s];
  }
  return 0;
}

// A slot with a single child takes the child's place (a NOT, and a plus
// group over its PLUS_OR, keep theirs); then the freed slots are squeezed out.
void DareLogicEval::compress_paths() {
  std::vector<char> removed(numSlots, 0);
  for (int s = numSlots - 1; s >= 1; s--) {
    Slot& slot = slotArray[s];
    if (slot.numChildren != 1 || slot.nodeType == DareLogicConfig::NOT) continue;
    const Slot& child = slotArray[slot.firstChild];
    if (slot.nodeType == DareLogicConfig::PLUS_AND && child.nodeType == DareLogicConfig::PLUS_OR)
      continue;
    int c = slot.firstChild;
    logicToSlot[slot.logicId] = -1;
    logicToSlot[child.logicId] = s;
    slot.firstChild = child.firstChild;
    slot.numChildren = child.numChildren;
    slot.nodeType = child.nodeType;
    slot.logicId = child.logicId;
    slot.slotOpts = child.slotOpts;
    for (int g = 0; g < slot.numChildren; g++) slotArray[slot.firstChild + g].parentSlot = s;
    removed[c] = 1;
  }
  std::vector<int> renumber(numSlots, -1);
  int kept = 0;
  for (int s = 0; s < numSlots; s++)
    if (!removed[s]) renumber[s] = kept++;
  if (kept == numSlots) return;
  for (int s = 0; s < numSlots; s++) {
    if (removed[s]) continue;
    Slot slot = slotArray[s];
    if (slot.parentSlot >= 0) slot.parentSlot = renumber[slot.parentSlot];
    if (slot.firstChild >= 0) slot.firstChild = renumber[slot.firstChild];
    slotArray[renumber[s]] = slot;
    childWeights[renumber[s]] = childWeights[s];
  }
  for (int lid = 0; lid < numUnoptimized; lid++)
    if (logicToSlot[lid] >= 0) logicToSlot[lid] = renumber[logicToSlot[lid]];
  numSlots = kept;
}

// ---------------------------------------------------------------- set-up

int DareLogicEval::init_slot(int lid, int base_value, int weight, int slot_opts) {
  int s = leaf_slot(lid);
  if (s < 0) return -1;
  Slot& slot = slotArray[s];
  // A leaf below a NOT starts from "no match", whatever its field expects.
  bool under_not = false;
  for (int p = slot.parentSlot; p >= 0; p = slotArray[p].parentSlot)
    if (slotArray[p].nodeType == DareLogicConfig::NOT) under_not = true;
  slot.baseValue = under_not ? 0 : base_value;
  slot.nodeWeight = weight;
  slot.slotOpts = slot_opts & LEAF_OPTIONS;
  // The ORs' weights are calc_node_weights' again.
  orParent = nullptr;
  return 0;
}

void DareLogicEval::plus_members(int plus_and, int* first, int* num, int* or_slot) const {
  const Slot& slot = slotArray[plus_and];
  if (slot.numChildren == 1 && slotArray[slot.firstChild].nodeType == DareLogicConfig::PLUS_OR) {
    const Slot& group = slotArray[slot.firstChild];
    *first = group.firstChild;
    *num = group.numChildren;
    *or_slot = slot.firstChild;
  } else {
    // The root keeps its type when a single member is left under it.
    *first = slot.firstChild;
    *num = slot.numChildren;
    *or_slot = -1;
  }
}

// Children before parents: slots are numbered parents first.
int DareLogicEval::calc_node_weights(int* total) {
  for (int s = numSlots - 1; s >= 0; s--) {
    Slot& slot = slotArray[s];
    if (slot.nodeType == DareLogicConfig::FIELD) continue;
    int first = slot.firstChild, num = slot.numChildren, or_slot = -1;
    if (slot.nodeType == DareLogicConfig::PLUS_AND) plus_members(s, &first, &num, &or_slot);
    int64_t sum = 0;
    int n = 0, max = 0;
    for (int c = first; c >= 0 && c < first + num; c++) {
      if (!counts_for_weight(slotArray[c])) continue;
      int w = slotArray[c].nodeWeight;
      sum += w;
      max = n == 0 ? w : std::max(max, w);
      n++;
    }
    childWeights[s] = clamp_int(sum);
    switch (slot.nodeType) {
      case DareLogicConfig::AND: slot.nodeWeight = clamp_int(sum); break;
      case DareLogicConfig::OR:
      case DareLogicConfig::PLUS_OR:
      case DareLogicConfig::NOT: slot.nodeWeight = max; break;
      case DareLogicConfig::PLUS_AND:
        slot.nodeWeight =
            n == 0 ? 0
                   : clamp_int((static_cast<int64_t>(max) * plusWeight +
                                (100 - plusWeight) * (sum / n)) / 100);
        break;
      default: slot.nodeWeight = 0; break;
    }
  }
  if (total) *total = numSlots > 0 ? slotArray[0].nodeWeight : 0;
  orParent = static_cast<int*>(memAt.alloc(sizeof(int) * (numSlots > 0 ? numSlots : 1)));
  for (int s = 0; s < numSlots; s++) {
    const int p = slotArray[s].parentSlot;
    bool plain = p >= 0 && slotArray[p].nodeType == DareLogicConfig::OR;
    for (int c = plain ? slotArray[p].firstChild : 0; plain && c < slotArray[p].firstChild + slotArray[p].numChildren;
         c++)
      plain = counts_for_value(slotArray[c]) && slotArray[c].nodeWeight == slotArray[p].nodeWeight;
    orParent[s] = plain ? p : -1;
  }
  return 0;
}

int DareLogicEval::compare_reeval(int a, int b) const {
  const Slot& sa = slotArray[a];
  const Slot& sb = slotArray[b];
  for (int bit : {HAS_INTERVALS, IS_CACHE_REEVAL}) {
    bool ha = (sa.slotOpts & bit) != 0, hb = (sb.slotOpts & bit) != 0;
    if (ha != hb) return ha ? -1 : 1;
  }
  bool secondary_a = (sa.slotOpts & IS_SECONDARY) != 0, secondary_b = (sb.slotOpts & IS_SECONDARY) != 0;
  if (secondary_a != secondary_b) return secondary_a ? 1 : -1;
  bool array_a = (sa.slotOpts & CAN_ARRAY_REEVAL) != 0, array_b = (sb.slotOpts & CAN_ARRAY_REEVAL) != 0;
  if (array_a != array_b) return array_a ? -1 : 1;
  int64_t dw = static_cast<int64_t>(sa.nodeWeight) - sb.nodeWeight;
  if (dw > 10 || dw < -10) return dw > 0 ? -1 : 1;
  if (sa.baseValue != sb.baseValue) return sa.baseValue > sb.baseValue ? -1 : 1;
  return 0;
}

// The weight tolerance makes the comparison intransitive, which a library
// sort may not be given; insertion sort is safe with any comparison.
int DareLogicEval::compute_reeval_order() {
  std::vector<int> normal, always;
  for (int s = 0; s < numSlots; s++) {
    if (!is_leaf(s)) continue;
    (slotArray[s].slotOpts & IS_REEVAL_ALWAYS ? always : normal).push_back(s);
  }
  auto fill = [&](std::vector<int>& leaves) {
    for (size_t i = 1; i < leaves.size(); i++) {
      int x = leaves[i];
      size_t j = i;
      for (; j > 0 && compare_reeval(x, leaves[j - 1]) < 0; j--) leaves[j] = leaves[j - 1];
      leaves[j] = x;
    }
    int* order = static_cast<int*>(memAt.alloc(sizeof(int) * (leaves.size() + 1)));
    for (size_t i = 0; i < leaves.size(); i++) order[i] = slotArray[leaves[i]].logicId;
    order[leaves.size()] = -1;
    return order;
  };
  reevalOrder = fill(normal);
  reevalAlwaysOrder = fill(always);
  reevalSlots = static_cast<int*>(memAt.alloc(sizeof(int) * (normal.size() + 1)));
  for (size_t i = 0; i < normal.size(); i++) reevalSlots[i] = normal[i];
  reevalSlots[normal.size()] = -1;
  return 0;
}

// ---------------------------------------------------------------- values

int DareLogicEval::or_value(int s, const int* values) const {
  const Slot& slot = slotArray[s];
  bool any = false;
  int best = 0;
  for (int c = slot.firstChild; c >= 0 && c < slot.firstChild + slot.numChildren; c++) {
    if (!counts_for_value(slotArray[c])) continue;
    int v = contribution(slot.nodeWeight, values[c], slotArray[c].nodeWeight);
    best = any ? std::max(best, v) : v;
    any = true;
  }
  return best;
}

// w * (sw * orv * p + ow * (100 - p) * sv) / (sw * ow * 100): the OR part
// (the best member, scaled to the group) and the mean of the members,
// mixed by the plus weight p, in one division.
int DareLogicEval::plus_value(int s, const int* values, int* or_part) const {
  int first, num, or_slot;
  plus_members(s, &first, &num, &or_slot);
  int64_t ow = 0;
  if (or_slot >= 0) {
    ow = slotArray[or_slot].nodeWeight;
  } else {
    for (int c = first; c >= 0 && c < first + num; c++)
      if (counts_for_value(slotArray[c])) ow = std::max<int64_t>(ow, slotArray[c].nodeWeight);
  }
  int64_t sw = 0, sv = 0;
  bool any = false;
  int orv = 0;
  for (int c = first; c >= 0 && c < first + num; c++) {
    const Slot& m = slotArray[c];
    if (!counts_for_value(m)) continue;
    sw += m.nodeWeight;
    sv += values[c];
    if (ow > 0) {
      int v = clamp_int(ow * values[c] / m.nodeWeight);
      orv = any ? std::max(orv, v) : v;
      any = true;
    }
  }
  if (or_part) *or_part = orv;
  if (sw == 0 || ow == 0) return 0;
  int p = plusWeight;
  int64_t w = slotArray[s].nodeWeight;
  // 64 bits hold every value of weights 0..255; the wide form is only for
  // filter values of extreme weights.
  int64_t a, b, n, num64, den;
  if (!__builtin_mul_overflow(sw * orv, int64_t(p), &a) &&
      !__builtin_mul_overflow(ow * (100 - p), sv, &b) && !__builtin_add_overflow(a, b, &n) &&
      !__builtin_mul_overflow(w, n, &num64) && !__builtin_mul_overflow(sw * ow, int64_t(100), &den)) {
    int64_t v = num64 / den;
    return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v));
  }
  __extension__ typedef __int128 Wide;
  Wide num_value = static_cast<Wide>(sw) * orv * p + static_cast<Wide>(ow) * (100 - p) * sv;
  Wide v = static_cast<Wide>(w) * num_value / (static_cast<Wide>(sw) * ow * 100);
  return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v));
}

// A failed filter (negative) and no match count as full absence; a set leaf
// is stored one above its value, hence the + 1.
int DareLogicEval::not_value(int s, int child_value) const {
  int64_t c = static_cast<int64_t>(slotArray[s].nodeWeight) * 255;
  if (child_value < 0) return clamp_int(c);
  return clamp_int(c - child_value + (child_value != 0 ? 1 : 0));
}

int DareLogicEval::compute_slot(int s, const int* values) const {
  const Slot& slot = slotArray[s];
  switch (slot.nodeType) {
    case DareLogicConfig::FIELD: return slot.baseValue;
    case DareLogicConfig::AND: {
      int sum = 0;
      for (int c = slot.firstChild; c >= 0 && c < slot.firstChild + slot.numChildren; c++)
        sum = wrap_add(sum, values[c]);
      return sum;
    }
    case DareLogicConfig::OR:
    case DareLogicConfig::PLUS_OR: return or_value(s, values);
    case DareLogicConfig::PLUS_AND: return plus_value(s, values, nullptr);
    case DareLogicConfig::NOT:
      return not_value(s, slot.numChildren == 1 ? values[slot.firstChild] : 0);
    default: return 0;
  }
}

int DareLogicEval::init_slots(int* values) const {
  for (int s = numSlots - 1; s >= 0; s--) values[s] = compute_slot(s, values);
  values[numSlots] = 0;
  return get_total_value(values);
}

// ---------------------------------------------------------------- updates

// Keeps an OR at the best contribution of its children; rescans only when
// the child that held the best one drops. True when the value changed.
bool DareLogicEval::update_or(int* values, int s, int son, int son_prev) const {
  const Slot& son_slot = slotArray[son];
  if (!counts_for_value(son_slot)) return false;
  int w = slotArray[s].nodeWeight;
  int cur = values[s];
  int nc = contribution(w, values[son], son_slot.nodeWeight);
  if (nc == cur) return false;
  if (nc > cur)
    values[s] = nc;
  else if (cur == contribution(w, son_prev, son_slot.nodeWeight))
    values[s] = or_value(s, values);
  return values[s] != cur;
}

// The plus group follows its OR part and its members' sum by differences.
void DareLogicEval::update_plus_two_step(int* values, int plus_or, int son, int son_prev) const {
  const Slot& son_slot = slotArray[son];
  if (!counts_for_value(son_slot)) return;
  int plus_and = slotArray[plus_or].parentSlot;
  int64_t ow = slotArray[plus_or].nodeWeight;
  int prev_or = values[plus_or];
  int64_t or_diff = 0;
  int nc = clamp_int(static_cast<int64_t>(values[son]) * ow / son_slot.nodeWeight);
  if (nc != prev_or) {
    if (nc > prev_or) {
      values[plus_or] = nc;
      or_diff = static_cast<int64_t>(nc) - prev_or;
    } else if (prev_or == clamp_int(ow * son_prev / son_slot.nodeWeight)) {
      values[plus_or] = or_value(plus_or, values);
      or_diff = static_cast<int64_t>(values[plus_or]) - prev_or;
    }
  }
  int64_t w = slotArray[plus_and].nodeWeight;
  int64_t gc_sum = childWeights[plus_or];
  int p = plusWeight;
  int64_t add = 0;
  if (gc_sum != 0)
    add += w * ((static_cast<int64_t>(values[son]) - son_prev) * (100 - p) / gc_sum) / 100;
  if (ow != 0) add += w * (or_diff * p / ow) / 100;
  values[plus_and] = clamp_int(values[plus_and] + add);
}

namespace {
int& two_step_plus() {
  static int two_step = ZodTracer::announce("TWO_STEP_PLUS_LOGIC", &two_step, __FILE__, __LINE__);
  return two_step;
}
}  // namespace

// Bottom-up over the slots (children come after their parents). A leaf
// rises by at most 1; a group's contribution w * v / cw by w * r / cw plus
// one for the rounding; a NOT at most to its full weight.
int DareLogicEval::max_raise() const {
  if (numSlots <= 0) return 0;
  const bool two_step = two_step_plus();
  std::vector<int64_t> raise(size_t(numSlots), 0);
  __extension__ typedef __int128 Wide;
  auto clamp = [](Wide v) { return int64_t(v > INT_MAX ? Wide(INT_MAX) : v); };
  for (int s = numSlots - 1; s >= 0; s--) {
    const Slot& slot = slotArray[s];
    Wide r = 0;
    switch (slot.nodeType) {
      case DareLogicConfig::FIELD: r = 1; break;
      case DareLogicConfig::AND:
        for (int c = slot.firstChild; c >= 0 && c < slot.firstChild + slot.numChildren; c++) r += raise[c];
        break;
      case DareLogicConfig::OR:
      case DareLogicConfig::PLUS_OR:
        for (int c = slot.firstChild; c >= 0 && c < slot.firstChild + slot.numChildren; c++)
          if (counts_for_value(slotArray[c]))
            r = std::max(r, Wide(slot.nodeWeight) * raise[c] / slotArray[c].nodeWeight + 1);
        break;
      case DareLogicConfig::PLUS_AND: {
        if (two_step) return INT_MAX;
        int first, num, or_slot;
        plus_members(s, &first, &num, &or_slot);
        Wide ow = 0, sw = 0, sr = 0, rmax = 0;
        for (int c = first; c >= 0 && c < first + num; c++)
          if (counts_for_value(slotArray[c])) ow = std::max<Wide>(ow, slotArray[c].nodeWeight);
        if (or_slot >= 0) ow = slotArray[or_slot].nodeWeight;
        for (int c = first; c >= 0 && c < first + num; c++) {
          const Slot& m = slotArray[c];
          if (!counts_for_value(m)) continue;
          sw += m.nodeWeight;
          sr += raise[c];
          rmax = std::max(rmax, ow * raise[c] / m.nodeWeight + 1);
        }
        if (sw > 0 && ow > 0)
          r = Wide(slot.nodeWeight) * (sw * rmax * plusWeight + ow * (100 - plusWeight) * sr) / (sw * ow * 100) + 1;
        break;
      }
      case DareLogicConfig::NOT: r = Wide(slot.nodeWeight) * 255; break;
      default: break;
    }
    raise[size_t(s)] = clamp(r);
  }
  return int(raise[0]);
}

bool DareLogicEval::is_monotone() const {
  if (two_step_plus()) return false;
  for (int s = 0; s < numSlots; s++)
    if (slotArray[s].nodeType == DareLogicConfig::NOT) return false;
  return true;
}

// Along the path the propagation takes: an AND passes a change as it comes,
// an OR (a plus OR outside a plus group is one) at most scaled to its own
// weight and rounded.
bool DareLogicEval::root_gain(int lid, int64_t* scale, int* slack) const {
  int s = leaf_slot(lid);
  if (s < 0 || !counts_for_value(slotArray[s]))
    return false;
  int64_t g = GAIN_ONE;
  int64_t r = 0;
  for (int p = slotArray[s].parentSlot; p >= 0; s = p, p = slotArray[p].parentSlot) {
    const Slot& parent = slotArray[p];
    if (parent.nodeType == DareLogicConfig::AND)
      continue;
    const bool plus_group = parent.nodeType == DareLogicConfig::PLUS_OR && parent.parentSlot >= 0 &&
                            slotArray[parent.parentSlot].nodeType == DareLogicConfig::PLUS_AND &&
                            slotArray[parent.parentSlot].numChildren == 1;
    if ((parent.nodeType != DareLogicConfig::OR && parent.nodeType != DareLogicConfig::PLUS_OR) || plus_group ||
        !counts_for_value(slotArray[s]))
      return false;
    const int64_t w = parent.nodeWeight, cw = slotArray[s].nodeWeight;
    if (w != cw) {
      g = (g * w + cw - 1) / cw;
      r = (r * w + cw - 1) / cw + 1;
    }
    // A bound this loose would not leave anything behind; a small scale
    // keeps its products with 32-bit rises in 64 bits.
    if (g > (int64_t(1) << 24) || r > INT_MAX / 2)
      return false;
  }
  *scale = g;
  *slack = int(r);
  return true;
}

void DareLogicEval::propagate_groups(int* values, int s, int prev) const {
  for (;;) {
    int p = slotArray[s].parentSlot;
    if (p < 0) return;
    const Slot& parent = slotArray[p];
    int old = values[p];
    // AND groups make up most of a tree and take a change as it comes (so
    // it always changes them): a plain branch ahead of the switch's
    // indirect jump.
    if (parent.nodeType == DareLogicConfig::AND) {
      values[p] = wrap_add(old, static_cast<int64_t>(values[s]) - prev);
      s = p;
      prev = old;
      continue;
    }
    switch (parent.nodeType) {
      case DareLogicConfig::OR:
        update_or(values, p, s, prev);
        break;
      case DareLogicConfig::PLUS_OR: {
        int a = parent.parentSlot;
        if (a < 0 || slotArray[a].nodeType != DareLogicConfig::PLUS_AND ||
            slotArray[a].numChildren != 1) {
          update_or(values, p, s, prev);  // a PLUS_OR outside a plus group is an OR
          break;
        }
        int old_a = values[a];
        if (two_step_plus()) {
          update_plus_two_step(values, p, s, prev);
        } else {
          int orv;
          values[a] = plus_value(a, values, &orv);
          values[p] = orv;
        }
        if (values[a] == old_a) return;
        s = a;
        prev = old_a;
        continue;
      }
      case DareLogicConfig::PLUS_AND:  // the root over a single member
        values[p] = plus_value(p, values, nullptr);
        break;
      case DareLogicConfig::NOT:
        values[p] = not_value(p, values[s]);
        break;
      default: return;
    }
    if (values[p] == old) return;
    s = p;
    prev = old;
  }
}

int DareLogicEval::reset_singles(int* values, uint64_t singles, const int* index_to_lid,
                                 int num) const {
  if (!index_to_lid) return singles ? -1 : 0;
  if (num < 64) singles &= (uint64_t(1) << std::max(num, 0)) - 1;
  for (; singles != 0; singles &= singles - 1) reset_leaf(values, index_to_lid[__builtin_ctzll(singles)]);
  return 0;
}

int DareLogicEval::reset_secondary_only(int* values) const {
  if (values[numSlots]) return 0;
  for (const int* lid = reevalAlwaysOrder; lid && *lid >= 0; lid++) reset_leaf(values, *lid);
  values[numSlots] = 1;
  return 1;
}

int DareLogicEval::get_val_by_logic_id(const int* values, int lid) const {
  int s = get_slot(lid);
  return s < 0 ? 0 : values[s];
}

int DareLogicEval::choose_reeval_field(const int* values) const {
  if (reevalSlots == nullptr) return -1;
  for (int i = 0; reevalOrder[i] >= 0; i++)
    if (values[reevalSlots[i]] == slotArray[reevalSlots[i]].baseValue) return reevalOrder[i];
  return -1;
}

int DareLogicEval::get_next_sec_only(const int* values) const {
  for (const int* lid = reevalAlwaysOrder; lid && *lid >= 0; lid++)
    if (!slot_is_set(get_slot(*lid), values)) return *lid;
  return values[numSlots] ? -2 : -1;
}

// ---------------------------------------------------------------- debugging

int DareLogicEval::write_dot(const int* values, Large record_id, const char* dir) const {
  if (!values) return ZOD_ERROR("values", -1, -1);
  if (!dir || !*dir) return ZOD_ERROR("dir", -1, -1);
  char name[32];
  snprintf(name, sizeof(name), "record_%u.dot", static_cast<unsigned>(record_id));
  ZodAttach at;
  const char* path = ZodFile::join_path(dir, name, &at);
  FILE* f = fopen(path, "w");
  if (!f) return ZOD_ERROR("fopen(path, \"w\")", errno, -1);
  fprintf(f, "digraph Boolean_Logic {\n");
  char label[160];
  for (int s = 0; s < numSlots; s++) {
    const Slot& slot = slotArray[s];
    if (slot.nodeWeight == 0) continue;
    const char* type = nullptr;
    switch (slot.nodeType) {
      case DareLogicConfig::FIELD:
        snprintf(label, sizeof(label), "FIELD/slot(%i)/field(%i)/value(%i)/base-value(%i)/weight(%i)",
                 s, slot.logicId, values[s], slot.baseValue, slot.nodeWeight);
        break;
      case DareLogicConfig::AND: type = "AND"; break;
      case DareLogicConfig::OR: type = "OR"; break;
      case DareLogicConfig::NOT: type = "NOT"; break;
      case DareLogicConfig::PLUS_OR:
      case DareLogicConfig::PLUS_AND: type = "HALF_OR"; break;
      default: snprintf(label, sizeof(label), "INVALID/slot(%i)", s); break;
    }
    if (type)
      snprintf(label, sizeof(label), "%s/slot(%i)/value(%i)/weight(%i)", type, s, values[s],
               slot.nodeWeight);
    fprintf(f, "%i [shape=box, label=\"%s\"];\n", s, label);
  }
  for (int s = 1; s < numSlots; s++) {
    int p = slotArray[s].parentSlot;
    if (p >= 0 && slotArray[s].nodeWeight != 0 && slotArray[p].nodeWeight != 0)
      fprintf(f, "%i -> %i;\n", p, s);
  }
  fprintf(f, "}\n");
  bool failed = ferror(f) != 0;
  if (fclose(f) != 0) failed = true;
  if (failed) return ZOD_ERROR("fclose(f)", errno, -1);
  return 0;
}
