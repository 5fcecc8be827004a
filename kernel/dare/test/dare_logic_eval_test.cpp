// Tests of DareLogicEval: the slot layout built from a logic tree, the node
// formulas on hand-computed cases, the debugging dot file, and the main
// check: random trees and random update sequences against a plain recursive
// evaluator over the uncompressed tree.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/dare/dare_logic.h"
#include "kernel/dare/dare_logic_eval.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

namespace {

typedef DareLogicConfig::Node Node;

constexpr int RESET = INT_MIN;  // a step that resets the leaf
constexpr int FILTER_FAIL = -1000000;

struct Leaf {
  std::string name;
  int weight;
  int base;         // base value (weight x base quality)
  int opts = 0;     // SlotOptions other than HAS_QUERY
};

// Sets the process-wide plus weight for one scope.
class PlusWeightScope {
public:
  explicit PlusWeightScope(int p) : saved(DareLogicConfig::test_default_plus_weight()) {
    DareLogicConfig::set_plus_weight(p);
  }
  ~PlusWeightScope() { DareLogicConfig::set_plus_weight(saved); }

private:
  int saved;
};

class TwoStepScope {
public:
  explicit TwoStepScope(int on) { ZodTracer::set("TWO_STEP_PLUS_LOGIC", on); }
  ~TwoStepScope() { ZodTracer::set("TWO_STEP_PLUS_LOGIC", 0); }
};

// A parsed tree and its evaluator over the given leaves.
struct Built {
  DareLogicConfig tree;
  DareLogicEval eval;
  int total = 0;
  std::vector<int> values;

  int lid(const std::string& name) const { return tree.get_logic_id(name.c_str()); }
};

std::unique_ptr<Built> build(const std::string& expr, bool permissive,
                             const std::vector<Leaf>& leaves) {
  auto b = std::make_unique<Built>();
  EXPECT_EQ(0, b->tree.parse(expr.c_str(), permissive, ZodReporter::null())) << expr;
  GrandMask used;
  for (const Leaf& l : leaves) {
    EXPECT_GE(b->lid(l.name), 0) << l.name;
    used.set(b->lid(l.name));
  }
  EXPECT_EQ(0, b->eval.build(&b->tree, used));
  for (const Leaf& l : leaves) {
    EXPECT_EQ(0, b->eval.init_slot(b->lid(l.name), l.base, l.weight, l.opts | DareLogicEval::HAS_QUERY));
  }
  EXPECT_EQ(0, b->eval.calc_node_weights(&b->total));
  EXPECT_EQ(0, b->eval.compute_reeval_order());
  b->values.assign(b->eval.get_values_size(), 0);
  b->eval.init_slots(b->values.data());
  return b;
}

int set_leaf(Built* b, const std::string& name, int value) {
  if (value == RESET) {
    EXPECT_EQ(0, b->eval.reset_leaf(b->values.data(), b->lid(name)));
    return b->eval.get_total_value(b->values.data());
  }
  return b->eval.update_leaf(b->values.data(), b->lid(name), value);
}

// ---------------------------------------------------------------- formulas

struct Step {
  const char* leaf;
  int value;
  int root;  // expected root value afterwards
};

struct FormulaCase {
  const char* what;
  const char* expr;
  bool permissive;
  int plusWeight;
  int twoStep;
  std::vector<Leaf> leaves;
  int total;
  int initRoot;
  std::vector<Step> steps;
};

TEST(DareLogicEval, NodeFormulasGiveTheHandComputedValues) {
  const std::vector<FormulaCase> cases = {
      {"AND adds the leaves; both perfect reach total x 255", "(a&b)", false, 80, 0,
       {{"a", 100, 0}, {"b", 50, 0}}, 150, 0,
       {{"a", 100 * 255, 100 * 255}, {"b", 50 * 255, 150 * 255}}},
      {"OR scales a child to its own weight and rescans when the best drops", "(c&(a|b))", false,
       80, 0, {{"c", 10, 0}, {"a", 100, 0}, {"b", 50, 0}}, 110, 0,
       {{"b", 10000, 20000}, {"a", 15000, 20000}, {"a", 21000, 21000}, {"a", 0, 20000},
        {"b", 0, 2}, {"b", RESET, 1}}},
      {"a value equal to the base value is stored one above it", "(a&b)", false, 80, 0,
       {{"a", 100, 5000}, {"b", 50, 0}}, 150, 5000,
       {{"a", 5000, 5001}, {"a", RESET, 5000}}},
      {"NOT: no match, a failed filter and a perfect match", "(c&!a)", false, 80, 0,
       {{"c", 10, 0}, {"a", 100, 9000}}, 110, 100 * 255,
       {{"a", 0, 100 * 255}, {"a", FILTER_FAIL, 100 * 255}, {"a", 100 * 255, 1},
        {"a", RESET, 100 * 255}}},
      {"plus group mixes its best member and the members' mean", "(x&(a:b))", false, 80, 0,
       {{"x", 10, 0}, {"a", 100, 0}, {"b", 50, 0}}, 105, 0,
       {{"a", 20000, 17733}, {"b", 12750, 23528}}},
      {"plus group in two steps adds truncated differences", "(x&(a:b))", false, 80, 1,
       {{"x", 10, 0}, {"a", 100, 0}, {"b", 50, 0}}, 105, 0,
       {{"a", 20000, 17732}, {"b", 12750, 23527}}},
      {"a plus root left with one member passes it through", "(a:b)", true, 80, 0,
       {{"a", 40, 0}}, 40, 0,
       {{"a", 7000, 7000}, {"a", RESET, 0}}},
      {"a field root", "(a)", false, 80, 0, {{"a", 30, 300}}, 30, 300, {{"a", 600, 600}}},
      {"a filter leaf pulls an AND far down", "(a&b)", false, 80, 0,
       {{"a", 100, 0}, {"b", 50, 0}}, 150, 0,
       {{"a", FILTER_FAIL, FILTER_FAIL}, {"b", 100, FILTER_FAIL + 100}, {"a", RESET, 100}}},
  };
  for (const FormulaCase& c : cases) {
    SCOPED_TRACE(c.what);
    PlusWeightScope plus(c.plusWeight);
    TwoStepScope two_step(c.twoStep);
    auto b = build(c.expr, c.permissive, c.leaves);
    EXPECT_EQ(c.total, b->total);
    EXPECT_EQ(c.initRoot, b->eval.get_total_value(b->values.data()));
    for (const Step& s : c.steps) {
      int got = set_leaf(b.get(), s.leaf, s.value);
      EXPECT_EQ(s.root, got) << s.leaf << " := " << s.value;
      EXPECT_EQ(s.root, b->eval.get_total_value(b->values.data()));
    }
  }
}

TEST(DareLogicEval, OrGroupWeightIsItsHeaviestChild) {
  auto b = build("(c&(a|b))", false, {{"c", 10, 0}, {"a", 100, 0}, {"b", 50, 0}});
  const int or_lid = 2;  // ids: root 0, c 1, OR 2, a 3, b 4
  ASSERT_GE(b->eval.get_slot(or_lid), 0);
  EXPECT_EQ(100, b->eval.slotArray[b->eval.get_slot(or_lid)].nodeWeight);
  b->eval.update_leaf(b->values.data(), b->lid("b"), 10000);
  EXPECT_EQ(20000, b->eval.get_val_by_logic_id(b->values.data(), or_lid));
}

TEST(DareLogicEval, PlusGroupWeightMixesHeaviestAndMeanMember) {
  PlusWeightScope plus(80);
  auto b = build("(x&(a:b))", false, {{"x", 10, 0}, {"a", 100, 0}, {"b", 50, 0}});
  // ids: root 0, x 1, PLUS_AND 2, PLUS_OR 3, a 4, b 5
  int s = b->eval.get_slot(2);
  ASSERT_GE(s, 0);
  EXPECT_EQ(DareLogicConfig::PLUS_AND, b->eval.slotArray[s].nodeType);
  EXPECT_EQ((100 * 80 + 20 * 75) / 100, b->eval.slotArray[s].nodeWeight);
  EXPECT_EQ(95, b->eval.slotArray[s].nodeWeight);
  EXPECT_EQ(150, b->eval.childWeights[b->eval.get_slot(3)]);
}

TEST(DareLogicEval, SettingALeafToItsBaseStillMarksItSet) {
  auto b = build("(a&b)", false, {{"a", 100, 5000}, {"b", 50, 0}});
  int s = b->eval.get_slot(b->lid("a"));
  EXPECT_FALSE(b->eval.slot_is_set(s, b->values.data()));
  b->eval.update_leaf(b->values.data(), b->lid("a"), 5000);
  EXPECT_EQ(5001, b->eval.get_val_by_logic_id(b->values.data(), b->lid("a")));
  EXPECT_TRUE(b->eval.slot_is_set(s, b->values.data()));
}

TEST(DareLogicEval, LeafBelowNotStartsFromZero) {
  auto b = build("(c&!(a|d))", false, {{"c", 10, 700}, {"a", 100, 9000}, {"d", 20, 300}});
  EXPECT_EQ(700, b->eval.slotArray[b->eval.get_slot(b->lid("c"))].baseValue);
  EXPECT_EQ(0, b->eval.slotArray[b->eval.get_slot(b->lid("a"))].baseValue);
  EXPECT_EQ(0, b->eval.slotArray[b->eval.get_slot(b->lid("d"))].baseValue);
}


TEST(DareLogicEval, LeafTakesTheGivenOptionsButNeverPrimary) {
  const int all = DareLogicEval::HAS_QUERY | DareLogicEval::HAS_INTERVALS | DareLogicEval::CAN_ARRAY_REEVAL |
                  DareLogicEval::CAN_METHOD_REEVAL | DareLogicEval::IS_SECONDARY | DareLogicEval::HAS_RESULT |
                  DareLogicEval::IS_REEVAL_ALWAYS | DareLogicEval::IS_CACHE_REEVAL;
  auto b = build("(a&b)", false, {{"a", 10, 0}, {"b", 10, 0}});
  const int a = b->eval.get_slot(b->lid("a"));
  for (int opts : {int(DareLogicEval::HAS_QUERY), DareLogicEval::HAS_QUERY | DareLogicEval::IS_CACHE_REEVAL,
                   DareLogicEval::IS_SECONDARY | DareLogicEval::HAS_INTERVALS, all}) {
    ASSERT_EQ(0, b->eval.init_slot(b->lid("a"), 40, 7, opts));
    EXPECT_EQ(opts, b->eval.slotArray[a].slotOpts);
    EXPECT_EQ(7, b->eval.slotArray[a].nodeWeight);
    EXPECT_EQ(40, b->eval.slotArray[a].baseValue);
  }
  ASSERT_EQ(0, b->eval.init_slot(b->lid("a"), 40, 7, all | DareLogicEval::IS_PRIMARY));
  EXPECT_EQ(all, b->eval.slotArray[a].slotOpts);
}
// ---------------------------------------------------------------- layout

TEST(DareLogicEval, SingleChildChainsCollapseIntoTheTopSlot) {
  // ids: root 0, c 1, OR 2, a 3, b 4
  auto b = build("(c&(a|b))", false, {{"a", 100, 0}});
  EXPECT_EQ(2, b->eval.numSlots);
  EXPECT_EQ(-1, b->eval.get_slot(2));
  EXPECT_EQ(1, b->eval.get_slot(3));
  EXPECT_EQ(-1, b->eval.get_slot(1));
  EXPECT_EQ(DareLogicConfig::FIELD, b->eval.slotArray[1].nodeType);
  EXPECT_EQ(3, b->eval.slotArray[1].logicId);
  EXPECT_EQ(0, b->eval.slotArray[1].parentSlot);
  EXPECT_EQ(3, b->eval.maxLogicId);
  EXPECT_EQ(5, b->eval.numUnoptimized);

  // A chain of three single children ends in one slot; NOT keeps its own.
  auto d = build("(c&((a|b)&e)&!(f|g))", false, {{"a", 100, 0}, {"f", 10, 0}});
  EXPECT_EQ(4, d->eval.numSlots);  // root, a, NOT, f
  EXPECT_EQ(DareLogicConfig::NOT, d->eval.slotArray[d->eval.slotArray[0].firstChild + 1].nodeType);
}

TEST(DareLogicEval, EmptyUseGivesNoSlots) {
  DareLogicConfig tree;
  ASSERT_EQ(0, tree.parse("(a&b)", false, ZodReporter::null()));
  DareLogicEval eval;
  ASSERT_EQ(0, eval.build(&tree, GrandMask()));
  int total = -5;
  EXPECT_EQ(0, eval.calc_node_weights(&total));
  EXPECT_EQ(0, total);
  EXPECT_EQ(0, eval.compute_reeval_order());
  std::vector<int> values(eval.get_values_size(), 7);
  EXPECT_EQ(0, eval.init_slots(values.data()));
  EXPECT_EQ(-1, eval.choose_reeval_field(values.data()));
  EXPECT_EQ(-1, eval.get_next_sec_only(values.data()));
  EXPECT_EQ(-1, eval.build(nullptr, GrandMask::mask_i(1)));
  EXPECT_EQ(0, eval.numSlots);
  // The same evaluator built again starts from scratch.
  ASSERT_EQ(0, eval.build(&tree, GrandMask::mask_i(tree.get_logic_id("b"))));
  EXPECT_EQ(2, eval.numSlots);
  EXPECT_EQ(1, eval.get_slot(tree.get_logic_id("b")));
  EXPECT_EQ(-1, eval.get_slot(tree.get_logic_id("a")));
}

// Logic ids that are out of range, unused, or name an inner node must not
// write anywhere.
TEST(DareLogicEval, LogicIdWithoutLeafSlotChangesNothing) {
  // ids: root 0, c 1, OR 2, d 3, a 4, b 5; c is not used.
  auto b = build("(c&(a|b)&d)", false, {{"a", 100, 0}, {"b", 50, 10}, {"d", 20, 30}});
  const int or_lid = 2;
  ASSERT_GE(b->eval.get_slot(or_lid), 0);
  ASSERT_EQ(-1, b->eval.get_slot(b->lid("c")));
  const int canary = 0x5a5a5a5a;
  std::vector<int> values(b->eval.get_values_size() + 4, canary);
  b->eval.init_slots(values.data());
  b->eval.update_leaf(values.data(), b->lid("a"), 1000);
  std::vector<int> before = values;
  int root = b->eval.get_total_value(values.data());
  for (int lid : {-1, -1000, b->lid("c"), 0, or_lid, b->tree.numNodes, 5000, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(lid);
    EXPECT_EQ(root, b->eval.update_leaf(values.data(), lid, 777));
    EXPECT_EQ(-1, b->eval.reset_leaf(values.data(), lid));
    EXPECT_EQ(-1, b->eval.init_slot(lid, 1, 1, DareLogicEval::HAS_QUERY));
    if (b->eval.get_slot(lid) < 0) {
      EXPECT_EQ(0, b->eval.get_val_by_logic_id(values.data(), lid));
    }
    EXPECT_EQ(before, values);
  }
  EXPECT_FALSE(b->eval.slot_is_set(-1, values.data()));
  EXPECT_FALSE(b->eval.slot_is_set(b->eval.numSlots, values.data()));
  int idx[2] = {b->lid("c"), -7};
  EXPECT_EQ(0, b->eval.reset_singles(values.data(), 3, idx, 2));
  EXPECT_EQ(before, values);
}

TEST(DareLogicEval, ResetSinglesResetsOnlyTheMarkedLeaves) {
  auto b = build("(a&b&c&d)", false, {{"a", 10, 1}, {"b", 20, 2}, {"c", 30, 3}, {"d", 40, 4}});
  for (const char* n : {"a", "b", "c", "d"}) b->eval.update_leaf(b->values.data(), b->lid(n), 500);
  std::vector<int> index_to_lid(70, b->lid("d"));
  index_to_lid[0] = b->lid("a");
  index_to_lid[1] = b->lid("b");
  index_to_lid[2] = b->lid("c");
  // bits 0 and 2; num 1 excludes bit 2, then num 70 is cut at 64 bits.
  EXPECT_EQ(0, b->eval.reset_singles(b->values.data(), 0b101, index_to_lid.data(), 1));
  EXPECT_EQ(1, b->eval.get_val_by_logic_id(b->values.data(), b->lid("a")));
  EXPECT_EQ(500, b->eval.get_val_by_logic_id(b->values.data(), b->lid("c")));
  EXPECT_EQ(0, b->eval.reset_singles(b->values.data(), 0b100, index_to_lid.data(), 70));
  EXPECT_EQ(3, b->eval.get_val_by_logic_id(b->values.data(), b->lid("c")));
  EXPECT_EQ(500, b->eval.get_val_by_logic_id(b->values.data(), b->lid("b")));
  EXPECT_EQ(500, b->eval.get_val_by_logic_id(b->values.data(), b->lid("d")));
  EXPECT_EQ(1 + 500 + 3 + 500, b->eval.get_total_value(b->values.data()));
  EXPECT_EQ(-1, b->eval.reset_singles(b->values.data(), 1, nullptr, 1));
}

// ---------------------------------------------------------------- re-evaluation order

TEST(DareLogicEval, ReevaluationOrderFollowsTheLeafOptions) {
  using E = DareLogicEval;
  auto b = build("(p&q&r&s&t&u&v&w)", false,
                 {{"s", 100, 100},
                  {"u", 200, 0, E::IS_SECONDARY},
                  {"t", 95, 9000},
                  {"r", 50, 0, E::CAN_ARRAY_REEVAL},
                  {"q", 10, 0, E::IS_CACHE_REEVAL},
                  {"v", 10, 0, E::IS_REEVAL_ALWAYS | E::IS_SECONDARY},
                  {"p", 5, 0, E::HAS_INTERVALS},
                  {"w", 10, 0, E::IS_REEVAL_ALWAYS | E::HAS_INTERVALS}});
  auto names = [&](const int* order) {
    std::string out;
    for (; *order >= 0; order++)
      for (const char* n : {"p", "q", "r", "s", "t", "u", "v", "w"})
        if (b->lid(n) == *order) out += n;
    return out;
  };
  EXPECT_EQ("pqrtsu", names(b->eval.reevalOrder));
  EXPECT_EQ("wv", names(b->eval.reevalAlwaysOrder));

  int* values = b->values.data();
  std::string chosen;
  for (int lid; (lid = b->eval.choose_reeval_field(values)) >= 0;) {
    chosen += names(std::vector<int>{lid, -1}.data());
    b->eval.update_leaf(values, lid, 0);
  }
  EXPECT_EQ("pqrtsu", chosen);

  EXPECT_EQ(b->lid("w"), b->eval.get_next_sec_only(values));
  b->eval.update_leaf(values, b->lid("w"), 5);
  b->eval.update_leaf(values, b->lid("v"), 5);
  EXPECT_EQ(-1, b->eval.get_next_sec_only(values));
  EXPECT_EQ(1, b->eval.reset_secondary_only(values));
  EXPECT_FALSE(b->eval.slot_is_set(b->eval.get_slot(b->lid("w")), values));
  EXPECT_FALSE(b->eval.slot_is_set(b->eval.get_slot(b->lid("v")), values));
  EXPECT_TRUE(b->eval.slot_is_set(b->eval.get_slot(b->lid("p")), values));
  EXPECT_EQ(b->lid("w"), b->eval.get_next_sec_only(values));
  b->eval.update_leaf(values, b->lid("w"), 5);
  EXPECT_EQ(b->lid("v"), b->eval.get_next_sec_only(values));
  b->eval.update_leaf(values, b->lid("v"), 5);
  EXPECT_EQ(-2, b->eval.get_next_sec_only(values));
  EXPECT_EQ(0, b->eval.reset_secondary_only(values));
  EXPECT_TRUE(b->eval.slot_is_set(b->eval.get_slot(b->lid("v")), values));
  // A new record starts with the flag clear.
  b->eval.init_slots(values);
  EXPECT_EQ(b->lid("w"), b->eval.get_next_sec_only(values));
  EXPECT_EQ(b->lid("p"), b->eval.choose_reeval_field(values));
}

// Weights within 10 of each other fall back to the base value, so the order
// is not transitive; every leaf must still appear once.
TEST(DareLogicEval, IntransitiveReevaluationOrderKeepsEveryLeaf) {
  std::vector<Leaf> leaves;
  std::string expr = "(";
  for (int i = 0; i < 40; i++) {
    std::string n = "f" + std::to_string(i);
    expr += (i ? "&" : "") + n;
    leaves.push_back({n, (i * 8) % 50, 1000 - i * 7});
  }
  expr += ")";
  auto b = build(expr, false, leaves);
  std::vector<int> seen;
  for (const int* o = b->eval.reevalOrder; *o >= 0; o++) seen.push_back(*o);
  std::sort(seen.begin(), seen.end());
  std::vector<int> want;
  for (const Leaf& l : leaves) want.push_back(b->lid(l.name));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(want, seen);
}

// ---------------------------------------------------------------- dot file

class TempDir {
public:
  TempDir() {
    char templ[] = "/tmp/dare_logic_eval_XXXXXX";
    path = mkdtemp(templ) ? templ : "";
  }
  ~TempDir() {
    for (const std::string& f : files()) unlink((path + "/" + f).c_str());
    rmdir(path.c_str());
  }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) out.push_back(e->d_name);
      closedir(d);
    }
    return out;
  }
  std::string path;
};

TEST(DareLogicEval, DotFileGoesOnlyIntoTheNamedDirectory) {
  auto b = build("(c&(a|b))", false, {{"c", 10, 0}, {"a", 100, 0}, {"b", 50, 0}});
  b->eval.update_leaf(b->values.data(), b->lid("b"), 10000);
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  ASSERT_EQ(0, b->eval.write_dot(b->values.data(), 7, dir.path.c_str()));
  EXPECT_EQ(std::vector<std::string>{"record_7.dot"}, dir.files());
  std::ifstream in(dir.path + "/record_7.dot");
  std::stringstream text;
  text << in.rdbuf();
  int c = b->eval.get_slot(b->lid("c")), a = b->eval.get_slot(b->lid("a"));
  int bs = b->eval.get_slot(b->lid("b")), o = b->eval.slotArray[a].parentSlot;
  char want[1024];
  snprintf(want, sizeof(want),
           "digraph Boolean_Logic {\n"
           "0 [shape=box, label=\"AND/slot(0)/value(20000)/weight(110)\"];\n"
           "%i [shape=box, label=\"FIELD/slot(%i)/field(%i)/value(0)/base-value(0)/weight(10)\"];\n"
           "%i [shape=box, label=\"OR/slot(%i)/value(20000)/weight(100)\"];\n"
           "%i [shape=box, label=\"FIELD/slot(%i)/field(%i)/value(0)/base-value(0)/weight(100)\"];\n"
           "%i [shape=box, label=\"FIELD/slot(%i)/field(%i)/value(10000)/base-value(0)/weight(50)\"];\n"
           "0 -> %i;\n0 -> %i;\n%i -> %i;\n%i -> %i;\n}\n",
           c, c, b->lid("c"), o, o, a, a, b->lid("a"), bs, bs, b->lid("b"), c, o, o, a, o, bs);
  EXPECT_EQ(want, text.str());

  EXPECT_EQ(-1, b->eval.write_dot(b->values.data(), 8, (dir.path + "/missing").c_str()));
  EXPECT_EQ(-1, b->eval.write_dot(b->values.data(), 8, nullptr));
  EXPECT_EQ(-1, b->eval.write_dot(b->values.data(), 8, ""));
  EXPECT_EQ(std::vector<std::string>{"record_7.dot"}, dir.files());
}

// ---------------------------------------------------------------- reference

// The plain evaluator: the uncompressed tree, pruned to the used leaves,
// every node computed from its children on each call.
class Reference {
public:
  struct RNode {
    int type;
    int lid;
    std::vector<int> kids;  // indices into nodes
    int weight = 0;
    int value = 0;  // leaves: the current value
    int base = 0;
  };

  Reference(const DareLogicConfig& tree, const std::vector<int>& used_lids, int plus_weight)
      : p(plus_weight) {
    add(tree.rootNode, used_lids, true);
  }

  // -1 when the node has no used leaf below it.
  int add(const Node* n, const std::vector<int>& used, bool root) {
    RNode r;
    r.type = n->nodeType;
    r.lid = n->logicId;
    bool present = root;
    if (n->nodeType == DareLogicConfig::FIELD) {
      present = present || std::find(used.begin(), used.end(), n->logicId) != used.end();
    } else if (n->nodeType != DareLogicConfig::INVALID) {
      int at = static_cast<int>(nodes.size());
      nodes.push_back(r);
      for (const Node* c = n->firstChild; c; c = c->nextNode) {
        int k = add(c, used, false);
        if (k >= 0) nodes[at].kids.push_back(k);
      }
      if (nodes[at].kids.empty() && !root) {
        nodes.pop_back();
        return -1;
      }
      return at;
    }
    if (!present) return -1;
    nodes.push_back(r);
    return static_cast<int>(nodes.size()) - 1;
  }

  int find(int lid) const {
    for (size_t i = 0; i < nodes.size(); i++)
      if (nodes[i].lid == lid) return static_cast<int>(i);
    return -1;
  }

  bool contains(int at, int target) const {
    if (at == target) return true;
    for (int k : nodes[at].kids)
      if (contains(k, target)) return true;
    return false;
  }

  bool under_not(int target) const { return under_not_from(0, target, false); }
  bool under_not_from(int at, int target, bool seen) const {
    if (at == target) return seen;
    for (int k : nodes[at].kids)
      if (under_not_from(k, target, seen || nodes[at].type == DareLogicConfig::NOT)) return true;
    return false;
  }

  std::vector<int> members(int i) const {
    const RNode& n = nodes[i];
    if (n.kids.size() == 1 && nodes[n.kids[0]].type == DareLogicConfig::PLUS_OR)
      return nodes[n.kids[0]].kids;
    return n.kids;
  }

  int weight(int i) {
    RNode& n = nodes[i];
    if (n.type == DareLogicConfig::FIELD) return n.weight;
    for (int k : n.kids) weight(k);
    std::vector<int> ms = n.type == DareLogicConfig::PLUS_AND ? members(i) : n.kids;
    long sum = 0, max = 0, cnt = 0;
    for (int m : ms) {
      bool counted = nodes[m].type == DareLogicConfig::FIELD || nodes[m].weight > 0;
      if (!counted) continue;
      sum += nodes[m].weight;
      max = cnt ? std::max<long>(max, nodes[m].weight) : nodes[m].weight;
      cnt++;
    }
    switch (n.type) {
      case DareLogicConfig::AND: n.weight = sum; break;
      case DareLogicConfig::OR:
      case DareLogicConfig::PLUS_OR:
      case DareLogicConfig::NOT: n.weight = max; break;
      case DareLogicConfig::PLUS_AND: n.weight = cnt ? (max * p + (100 - p) * (sum / cnt)) / 100 : 0; break;
      default: n.weight = 0;
    }
    return n.weight;
  }

  long eval(int i) const {
    const RNode& n = nodes[i];
    switch (n.type) {
      case DareLogicConfig::FIELD: return n.value;
      case DareLogicConfig::AND: {
        long s = 0;
        for (int k : n.kids) s += eval(k);
        return s;
      }
      case DareLogicConfig::OR:
      case DareLogicConfig::PLUS_OR: {
        bool any = false;
        long best = 0;
        for (int k : n.kids) {
          if (nodes[k].weight <= 0) continue;
          long v = long(n.weight) * eval(k) / nodes[k].weight;
          best = any ? std::max(best, v) : v;
          any = true;
        }
        return best;
      }
      case DareLogicConfig::PLUS_AND: {
        std::vector<int> ms = members(i);
        long ow = 0;
        if (n.kids.size() == 1 && nodes[n.kids[0]].type == DareLogicConfig::PLUS_OR)
          ow = nodes[n.kids[0]].weight;
        else
          for (int m : ms) ow = std::max<long>(ow, nodes[m].weight);
        long sw = 0, sv = 0, orv = 0;
        bool any = false;
        for (int m : ms) {
          if (nodes[m].weight <= 0) continue;
          long v = eval(m);
          sw += nodes[m].weight;
          sv += v;
          long c = ow * v / nodes[m].weight;
          orv = any ? std::max(orv, c) : c;
          any = true;
        }
        if (sw == 0 || ow == 0) return 0;
        __extension__ typedef __int128 Wide;
        Wide num = Wide(sw) * orv * p + Wide(ow) * (100 - p) * sv;
        return static_cast<long>(Wide(n.weight) * num / (Wide(sw) * ow * 100));
      }
      case DareLogicConfig::NOT: {
        long c = long(n.weight) * 255;
        long v = eval(n.kids[0]);
        return v < 0 ? c : c - v + (v != 0);
      }
      default: return 0;
    }
  }

  std::vector<RNode> nodes;
  int p;
};

struct RandomTree {
  std::string expr;
  bool permissive = false;
  int numLeaves = 0;
};

// A group of 2-4 operands of one operator, a NOT, or a leaf.
std::string random_operand(std::mt19937& rng, int depth, int* leaves) {
  std::uniform_int_distribution<int> pick(0, 9);
  int k = pick(rng);
  if (depth >= 4 || k < 4) return "f" + std::to_string((*leaves)++);
  if (k == 4) return "!" + random_operand(rng, depth + 1, leaves);
  const char ops[] = {'&', '|', ':', ':', '|'};
  char op = ops[k - 5];
  int n = 2 + pick(rng) % 3;
  std::string s = "(";
  for (int i = 0; i < n; i++) {
    if (i) s += op;
    s += random_operand(rng, depth + 1, leaves);
  }
  return s + ")";
}

RandomTree random_tree(std::mt19937& rng) {
  RandomTree t;
  std::uniform_int_distribution<int> pick(0, 9);
  int n = 1 + pick(rng) % 4;
  if (pick(rng) < 2) {
    // Any operator at the top, as a typed query.
    const char ops[] = {'|', ':', '&'};
    char op = ops[pick(rng) % 3];
    t.permissive = true;
    t.expr = "(";
    for (int i = 0; i < n + 1; i++) {
      if (i) t.expr += op;
      t.expr += random_operand(rng, 1, &t.numLeaves);
    }
    t.expr += ")";
    return t;
  }
  t.expr = "(";
  for (int i = 0; i < n; i++) {
    if (i) t.expr += "&";
    t.expr += random_operand(rng, 1, &t.numLeaves);
  }
  t.expr += ")";
  return t;
}

void check_layout(const DareLogicEval& e, const std::vector<int>& used) {
  ASSERT_GT(e.numSlots, 0);
  EXPECT_EQ(-1, e.slotArray[0].parentSlot);
  int leaves = 0;
  for (int s = 0; s < e.numSlots; s++) {
    const DareLogicEval::Slot& slot = e.slotArray[s];
    EXPECT_EQ(s, e.get_slot(slot.logicId)) << "slot " << s;
    if (s > 0) {
      EXPECT_LT(slot.parentSlot, s);
    }
    if (slot.numChildren == 0) {
      EXPECT_EQ(-1, slot.firstChild);
      if (slot.nodeType == DareLogicConfig::FIELD) leaves++;
      continue;
    }
    for (int c = slot.firstChild; c < slot.firstChild + slot.numChildren; c++)
      EXPECT_EQ(s, e.slotArray[c].parentSlot) << "children of slot " << s << " are one range";
    if (s > 0 && slot.numChildren == 1) {
      bool kept = slot.nodeType == DareLogicConfig::NOT ||
                  (slot.nodeType == DareLogicConfig::PLUS_AND &&
                   e.slotArray[slot.firstChild].nodeType == DareLogicConfig::PLUS_OR);
      EXPECT_TRUE(kept) << "slot " << s << " should have been compressed";
    }
  }
  EXPECT_EQ(static_cast<int>(used.size()), leaves);
  for (int lid : used) EXPECT_GE(e.get_slot(lid), 0);
}

// The slots on the way from `slot` to the root.
std::vector<int> path_of(const DareLogicEval& e, int slot) {
  std::vector<int> out;
  for (; slot >= 0; slot = e.slotArray[slot].parentSlot) out.push_back(slot);
  return out;
}

// Random trees, weights, base values and used leaves; every update and
// reset is checked against a fresh evaluation of the plain reference, slot
// by slot, and only the changed leaf's path may change.
TEST(DareLogicEval, IncrementalValuesMatchPlainRecomputation) {
  std::mt19937 rng(20261214);
  int checked = 0, plain_or_members = 0;
  for (int round = 0; round < 400; round++) {
    int p = std::uniform_int_distribution<int>(0, 100)(rng);
    PlusWeightScope plus(p);
    RandomTree t = random_tree(rng);
    SCOPED_TRACE(t.expr + " p=" + std::to_string(p));
    DareLogicConfig tree;
    ASSERT_EQ(0, tree.parse(t.expr.c_str(), t.permissive, ZodReporter::null()));

    std::vector<int> used;
    std::vector<int> leaf_lid(t.numLeaves);
    for (int i = 0; i < t.numLeaves; i++) {
      leaf_lid[i] = tree.get_logic_id(("f" + std::to_string(i)).c_str());
      ASSERT_GE(leaf_lid[i], 0);
      if (rng() % 4 != 0) used.push_back(leaf_lid[i]);
    }
    if (used.empty()) used.push_back(leaf_lid[rng() % t.numLeaves]);
    GrandMask mask;
    for (int lid : used) mask.set(lid);

    DareLogicEval eval;
    ASSERT_EQ(0, eval.build(&tree, mask));
    check_layout(eval, used);
    Reference ref(tree, used, p);
    // A third of the trees weigh every leaf alike: their ORs of leaves and
    // of like groups take the best member as it comes.
    const int alike = round % 3 == 0 ? 1 + int(rng() % 200) : 0;
    for (int lid : used) {
      int w = alike > 0 ? alike : 1 + int(rng() % 200);
      int base = w * static_cast<int>(rng() % 256);
      int opts = DareLogicEval::HAS_QUERY | DareLogicEval::HAS_RESULT;
      for (int bit : {DareLogicEval::IS_SECONDARY, DareLogicEval::HAS_INTERVALS, DareLogicEval::IS_CACHE_REEVAL,
                      DareLogicEval::CAN_ARRAY_REEVAL, DareLogicEval::CAN_METHOD_REEVAL})
        if (rng() % 2) opts |= bit;
      if (rng() % 5 == 0) opts |= DareLogicEval::IS_REEVAL_ALWAYS;
      ASSERT_EQ(0, eval.init_slot(lid, base, w, opts));
      Reference::RNode& r = ref.nodes[ref.find(lid)];
      r.weight = w;
      r.base = ref.under_not(ref.find(lid)) ? 0 : base;
      r.value = r.base;
    }
    int total = 0;
    eval.calc_node_weights(&total);
    eval.compute_reeval_order();
    EXPECT_EQ(ref.weight(0), total);
    for (int s = 0; s < eval.numSlots; s++)
      plain_or_members += eval.orParent[s] >= 0;

    std::vector<int> values(eval.get_values_size());
    auto compare_all = [&](const char* when) {
      EXPECT_EQ(ref.eval(0), eval.get_total_value(values.data())) << when;
      for (int lid = 0; lid < tree.numNodes; lid++) {
        if (eval.get_slot(lid) < 0) continue;
        int r = ref.find(lid);
        ASSERT_GE(r, 0);
        EXPECT_EQ(ref.eval(r), eval.get_val_by_logic_id(values.data(), lid)) << when << " lid " << lid;
      }
    };
    EXPECT_EQ(ref.eval(0), eval.init_slots(values.data()));
    compare_all("init");

    for (int step = 0; step < 60; step++) {
      int lid = used[rng() % used.size()];
      Reference::RNode& r = ref.nodes[ref.find(lid)];
      std::vector<int> before = values;
      int kind = rng() % 10;
      if (kind == 0) {
        ASSERT_EQ(0, eval.reset_leaf(values.data(), lid));
        r.value = r.base;
      } else {
        int v = kind == 1   ? r.base
                : kind == 2 ? FILTER_FAIL
                : kind == 3 ? r.weight * 255
                : kind == 4 ? 0
                            : r.weight * static_cast<int>(rng() % 256);
        int root = eval.update_leaf(values.data(), lid, v);
        r.value = v == r.base ? v + 1 : v;
        EXPECT_EQ(root, eval.get_total_value(values.data()));
        EXPECT_TRUE(eval.slot_is_set(eval.get_slot(lid), values.data()));
      }
      compare_all("step");
      // The choice reads the order's own slots: the first leaf not set.
      int first_unset = -1;
      for (const int* o = eval.reevalOrder; *o >= 0 && first_unset < 0; o++)
        if (!eval.slot_is_set(eval.get_slot(*o), values.data())) first_unset = *o;
      EXPECT_EQ(first_unset, eval.choose_reeval_field(values.data()));
      std::vector<int> path = path_of(eval, eval.get_slot(lid));
      for (int s = 0; s < eval.numSlots; s++) {
        if (values[s] != before[s]) {
          EXPECT_NE(path.end(), std::find(path.begin(), path.end(), s)) << "slot " << s << " off the path";
        }
      }
      if (::testing::Test::HasFailure()) return;
      checked++;
    }
  }
  EXPECT_GT(checked, 20000);
  EXPECT_GT(plain_or_members, 100);
}

// A leaf's gain bounds every rise of the root that raising the leaf brings,
// from any state; a path through anything but ANDs and ORs has none.
TEST(DareLogicEval, RootGainBoundsEveryRise) {
  std::mt19937 rng(20261231);
  int checked = 0, without = 0;
  for (int round = 0; round < 300; round++) {
    RandomTree t = random_tree(rng);
    SCOPED_TRACE(t.expr);
    DareLogicConfig tree;
    ASSERT_EQ(0, tree.parse(t.expr.c_str(), t.permissive, ZodReporter::null()));
    std::vector<int> used;
    GrandMask mask;
    for (int i = 0; i < t.numLeaves; i++) {
      used.push_back(tree.get_logic_id(("f" + std::to_string(i)).c_str()));
      mask.set(used.back());
    }
    DareLogicEval eval;
    ASSERT_EQ(0, eval.build(&tree, mask));
    for (int lid : used) {
      int w = 1 + rng() % 200;
      ASSERT_EQ(0, eval.init_slot(lid, w * int(rng() % 256), w, DareLogicEval::HAS_QUERY));
    }
    int total = 0;
    eval.calc_node_weights(&total);
    std::vector<int> values(eval.get_values_size());
    eval.init_slots(values.data());
    for (int lid : used) {
      int64_t scale = 0;
      int slack = 0;
      const bool bounded = eval.root_gain(lid, &scale, &slack);
      bool plain = true;
      for (int s = eval.slotArray[eval.get_slot(lid)].parentSlot; s >= 0; s = eval.slotArray[s].parentSlot)
        plain &= eval.slotArray[s].nodeType == DareLogicConfig::AND || eval.slotArray[s].nodeType == DareLogicConfig::OR;
      if (plain) {
        EXPECT_TRUE(bounded) << "lid " << lid;
      }
      if (!bounded) {
        ++without;
        continue;
      }
      for (int step = 0; step < 20; step++) {
        // Any state of the other leaves, then a rise of this one.
        int other = used[rng() % used.size()];
        eval.update_leaf(values.data(), other, int(rng() % 256) * int(1 + rng() % 200));
        const int s = eval.get_slot(lid);
        const int from = values[s];
        const int by = 1 + int(rng() % 30000);
        const int before = eval.get_total_value(values.data());
        eval.update_leaf(values.data(), lid, from + by);
        const int64_t rise = int64_t(eval.get_total_value(values.data())) - before;
        const int64_t d = values[s] - from;
        EXPECT_LE(rise, (d * scale + DareLogicEval::GAIN_ONE - 1) / DareLogicEval::GAIN_ONE + slack)
            << "lid " << lid << " from " << from << " by " << d;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 5000);
  EXPECT_GT(without, 0);
}

// In two steps a plus group adds truncated differences, so it drifts from a
// fresh value by at most 2 x (weight / 100 + 1) per step through the group;
// its OR part stays exact.
TEST(DareLogicEval, TwoStepPlusGroupsStayWithinTheirRoundingDrift) {
  TwoStepScope two_step(1);
  std::mt19937 rng(7);
  for (int round = 0; round < 200; round++) {
    int p = std::uniform_int_distribution<int>(0, 100)(rng);
    PlusWeightScope plus(p);
    // Plus groups straight under the root; members are leaves or OR/AND groups.
    int leaves = 0;
    std::string expr = "(f" + std::to_string(leaves++);
    int groups = 1 + rng() % 3;
    for (int g = 0; g < groups; g++) {
      expr += "&(";
      int n = 2 + rng() % 3;
      for (int i = 0; i < n; i++) {
        if (i) expr += ":";
        if (rng() % 3 == 0) {
          const char* op = rng() % 2 ? "|" : "&";
          expr += "(f" + std::to_string(leaves) + op + "f" + std::to_string(leaves + 1) + ")";
          leaves += 2;
        } else {
          expr += "f" + std::to_string(leaves++);
        }
      }
      expr += ")";
    }
    expr += ")";
    SCOPED_TRACE(expr);
    std::vector<Leaf> spec;
    for (int i = 0; i < leaves; i++)
      spec.push_back({"f" + std::to_string(i), 1 + static_cast<int>(rng() % 300), 0});
    for (Leaf& l : spec) l.base = l.weight * static_cast<int>(rng() % 256);
    auto b = build(expr, false, spec);
    std::vector<int> used;
    for (const Leaf& l : spec) used.push_back(b->lid(l.name));
    Reference ref(b->tree, used, p);
    for (const Leaf& l : spec) {
      Reference::RNode& r = ref.nodes[ref.find(b->lid(l.name))];
      r.weight = l.weight;
      r.base = r.value = l.base;
    }
    ref.weight(0);
    ASSERT_EQ(ref.eval(0), b->eval.get_total_value(b->values.data()));

    std::vector<int> plus_ands;
    for (size_t i = 0; i < ref.nodes.size(); i++)
      if (ref.nodes[i].type == DareLogicConfig::PLUS_AND) plus_ands.push_back(static_cast<int>(i));
    std::vector<long> drift(plus_ands.size(), 0);
    for (int step = 0; step < 80; step++) {
      const Leaf& l = spec[rng() % spec.size()];
      int lid = b->lid(l.name);
      int v = rng() % 8 == 0 ? FILTER_FAIL : l.weight * static_cast<int>(rng() % 256);
      b->eval.update_leaf(b->values.data(), lid, v);
      ref.nodes[ref.find(lid)].value = v == l.base ? v + 1 : v;
      long root_slack = 0;
      for (size_t g = 0; g < plus_ands.size(); g++) {
        const Reference::RNode& pa = ref.nodes[plus_ands[g]];
        int or_node = pa.kids[0];
        if (b->eval.get_slot(pa.lid) < 0) continue;
        if (ref.contains(plus_ands[g], ref.find(lid))) drift[g] += 2 * (pa.weight / 100 + 1);
        EXPECT_EQ(ref.eval(or_node), b->eval.get_val_by_logic_id(b->values.data(), ref.nodes[or_node].lid));
        long got = b->eval.get_val_by_logic_id(b->values.data(), pa.lid);
        EXPECT_LE(std::labs(got - ref.eval(plus_ands[g])), drift[g]) << "group lid " << pa.lid;
        root_slack += drift[g];
      }
      EXPECT_LE(std::labs(b->eval.get_total_value(b->values.data()) - ref.eval(0)), root_slack);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// ---------------------------------------------------------------- copies

TEST(DareLogicEval, CloneIsAnIndependentEqualCopy) {
  std::mt19937 rng(99);
  for (int round = 0; round < 50; round++) {
    RandomTree t = random_tree(rng);
    SCOPED_TRACE(t.expr);
    std::vector<Leaf> spec;
    for (int i = 0; i < t.numLeaves; i++) {
      int w = 1 + rng() % 100;
      spec.push_back({"f" + std::to_string(i), w, w * static_cast<int>(rng() % 256),
                      static_cast<int>(rng() % 512) & ~DareLogicEval::HAS_QUERY});
    }
    auto b = build(t.expr, t.permissive, spec);
    std::unique_ptr<DareLogicEval> copy(b->eval.clone());
    DareLogicEval second(b->eval);
    for (const DareLogicEval* c : {copy.get(), &second}) {
      ASSERT_EQ(b->eval.numSlots, c->numSlots);
      EXPECT_EQ(b->eval.maxLogicId, c->maxLogicId);
      EXPECT_EQ(b->eval.numUnoptimized, c->numUnoptimized);
      EXPECT_EQ(b->eval.plusWeight, c->plusWeight);
      EXPECT_NE(b->eval.slotArray, c->slotArray);
      EXPECT_EQ(0, memcmp(b->eval.slotArray, c->slotArray,
                          sizeof(DareLogicEval::Slot) * c->numSlots));
      EXPECT_EQ(0, memcmp(b->eval.childWeights, c->childWeights, sizeof(int) * c->numSlots));
      EXPECT_EQ(0, memcmp(b->eval.logicToSlot, c->logicToSlot, sizeof(int) * c->numUnoptimized));
      for (const int* o : {b->eval.reevalOrder, b->eval.reevalAlwaysOrder}) {
        const int* co = o == b->eval.reevalOrder ? c->reevalOrder : c->reevalAlwaysOrder;
        int i = 0;
        for (; o[i] >= 0; i++) EXPECT_EQ(o[i], co[i]);
        EXPECT_EQ(-1, co[i]);
      }
    }
    // The copy scores the same after the source is gone.
    std::vector<std::pair<int, int>> updates;
    for (int i = 0; i < 30; i++) {
      const Leaf& l = spec[rng() % spec.size()];
      updates.push_back({b->lid(l.name), l.weight * static_cast<int>(rng() % 256)});
    }
    std::vector<int> want = b->values;
    for (auto [lid, v] : updates) b->eval.update_leaf(want.data(), lid, v);
    int want_choice = b->eval.choose_reeval_field(want.data());
    b.reset();
    std::vector<int> got(copy->get_values_size());
    copy->init_slots(got.data());
    for (auto [lid, v] : updates) copy->update_leaf(got.data(), lid, v);
    EXPECT_EQ(want, got);
    EXPECT_EQ(want_choice, copy->choose_reeval_field(got.data()));
  }
}

}  // namespace
