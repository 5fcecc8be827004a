#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/dare/dare_logic.h"
#include "kernel/dare/test/dare_list_model.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/zod/test/zod_test_support.h"

namespace {

using zod_test::CollectReporter;
using zod_test::ScopedCollect;
using zod_test::TempDir;
using zod_test::slurp;

typedef DareLogicConfig::Node Node;

const char* kind(int t) {
  static const char* names[] = {"INVALID", "FIELD", "AND", "OR", "PLUS_OR", "PLUS_AND", "NOT"};
  return t >= 0 && t <= 6 ? names[t] : "?";
}

// FIELD nodes as their quoted-free name, inner nodes as TYPE(children).
std::string shape(const Node* n) {
  if (n == nullptr) return "<none>";
  if (n->nodeType == DareLogicConfig::FIELD) return n->fieldName ? n->fieldName : "<null>";
  std::string s = kind(n->nodeType);
  s += "(";
  for (const Node* c = n->firstChild; c; c = c->nextNode) s += (c == n->firstChild ? "" : ",") + shape(c);
  return s + ")";
}

// Every node's parent link, child count and id range after numbering.
void expect_consistent(const DareLogicConfig& t) {
  std::vector<int> seen(t.numNodes, 0);
  DareLogicConfig::NodeIterator it(t.rootNode);
  int count = 0;
  while (it.has_next()) {
    const Node* n = it.get_next();
    ++count;
    ASSERT_GE(n->logicId, 0);
    ASSERT_LT(n->logicId, t.numNodes);
    ++seen[n->logicId];
    int kids = 0;
    for (const Node* c = n->firstChild; c; c = c->nextNode, ++kids) EXPECT_EQ(c->parentNode, n);
    EXPECT_EQ(kids, n->numChildren);
    EXPECT_NE(n->nodeType, DareLogicConfig::INVALID);
  }
  EXPECT_EQ(count, t.numNodes);
  for (int s : seen) EXPECT_EQ(s, 1);
  EXPECT_EQ(t.rootNode->parentNode, nullptr);
}

const char* kExample = "(name&(street|city)&(zip:phone))";

TEST(DareLogic, ParseBuildsTheDocumentedTrees) {
  struct Case {
    const char* logic;
    bool permissive;
    const char* shape;  // null: the parse fails
    const char* warning;  // a text the reporter must have received, or null for none
  } cases[] = {
      {kExample, false, "AND(name,OR(street,city),PLUS_AND(PLUS_OR(zip,phone)))", nullptr},
      {"(a&b|c)", false, nullptr, "Type of node changed"},
      {"(a&b|c)", true, "OR(a,b,c)", "Type of node changed"},
      {"(a:b)", false, nullptr, "Type of node changed"},
      {"(a:b)", true, "PLUS_AND(PLUS_OR(a,b))", nullptr},
      {"(a:b:c)", true, "PLUS_AND(PLUS_OR(a,b,c))", nullptr},
      {"(a & b)", false, "AND(a ,b)", nullptr},
      {"(!a&b)", false, "AND(NOT(a),b)", nullptr},
      {"(a&!(b|c))", false, "AND(a,NOT(OR(b,c)))", nullptr},
      {"(a)", false, "a", nullptr},
      {"abc", false, "abc", nullptr},
      {"(a&(b|(c|d)))", false, "AND(a,OR(b,OR(c,d)))", nullptr},
      {"((a))", false, "a", nullptr},
      {"a&b", true, "AND(a,b)", nullptr},
      {"a|b", true, "OR(a,b)", "Type of node changed"},
      {"(a|b)", true, "OR(a,b)", nullptr},
      {"(a&b) \n", false, "AND(a,b)", nullptr},
      // Strictness: nothing of the text may be dropped or guessed.
      {"a&b", false, nullptr, "Unexpected text '&b'"},
      {"(a&b)c", false, nullptr, "Unexpected text 'c'"},
      {"(a&b)&c", false, nullptr, "Unexpected text '&c'"},
      {"(a&b", false, nullptr, "Unbalanced parenthesis"},
      {"(a&b", true, nullptr, "Unbalanced parenthesis"},
      {"(a&b))", false, nullptr, "Unbalanced parenthesis"},
      {"a)&(b", true, nullptr, "Unbalanced parenthesis"},
      {"((a)(b))", false, nullptr, "Operator expected"},
      {"((a)(b))", true, nullptr, "Operator expected"},
      {"((a)b)", true, nullptr, "Operator expected"},
      {"(a&)", false, nullptr, "Operand expected"},
      {"(a&&b)", true, nullptr, "Operand expected"},
      {"(&a)", false, nullptr, "Operand expected"},
      {"(())", true, nullptr, "Operand expected"},
      {"!! ", false, nullptr, "Operand expected"},
      {"(a&!)", true, nullptr, "Operand expected"},
  };
  ScopedCollect scoped;  // the failure chain of zod_error
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.logic) + (c.permissive ? " permissive" : " strict"));
    CollectReporter rep;
    DareLogicConfig t;
    int rc = t.parse(c.logic, c.permissive, &rep);
    if (c.shape == nullptr) {
      EXPECT_EQ(rc, -1);
    } else {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(shape(t.rootNode), c.shape);
      expect_consistent(t);
    }
    if (c.warning)
      EXPECT_TRUE(rep.has(c.warning)) << (rep.texts.empty() ? "<nothing>" : rep.texts[0]);
    else
      EXPECT_TRUE(rep.texts.empty()) << rep.texts[0];
  }
}

TEST(DareLogic, ShortStringsFailSilentlyAndKeepTheTree) {
  ScopedCollect scoped;
  DareLogicConfig t;
  ASSERT_EQ(t.parse("(a&b)", false, nullptr), 0);
  EXPECT_EQ(t.parse("ab", false, nullptr), -1);
  EXPECT_EQ(t.parse(nullptr, true, nullptr), -1);
  EXPECT_TRUE(scoped.collect.texts.empty());
  EXPECT_EQ(shape(t.rootNode), "AND(a,b)");
}

TEST(DareLogic, FailuresReportEveryLevelAndTheTreeParsesAgain) {
  ScopedCollect scoped;  // zod_error lines go to the default reporter
  CollectReporter rep;
  DareLogicConfig t;
  EXPECT_EQ(t.parse("(a&(b|(c&)))", false, &rep), -1);
  EXPECT_TRUE(rep.has("Operand expected"));
  EXPECT_EQ(scoped.collect.errors(), 4);  // three nested levels and the top
  ASSERT_EQ(t.parse("(a&b)", false, &rep), 0);
  EXPECT_EQ(shape(t.rootNode), "AND(a,b)");
  EXPECT_EQ(t.numNodes, 3);
}

TEST(DareLogic, DeepNestingIsRefused) {
  ScopedCollect scoped;
  std::string deep = std::string(5000, '(') + "a&b" + std::string(5000, ')');
  CollectReporter rep;
  DareLogicConfig t;
  EXPECT_EQ(t.parse(deep.c_str(), true, &rep), -1);
  EXPECT_TRUE(rep.has("nested more than"));
  std::string fine = std::string(100, '(') + "a&b" + std::string(100, ')');
  EXPECT_EQ(t.parse(fine.c_str(), false, &rep), 0);
  EXPECT_EQ(shape(t.rootNode), "AND(a,b)");
}

TEST(DareLogic, NumbersSiblingsFirstAndTheLastChildsSubtreeNext) {
  DareLogicConfig t;
  ASSERT_EQ(t.parse(kExample, false, nullptr), 0);
  EXPECT_EQ(t.numNodes, 9);
  EXPECT_EQ(t.get_num_slots(), 9);
  struct Case {
    const char* name;
    int id;
  } cases[] = {{"root", 0},  {"name", 1},   {"<PLUS_AND>", 3}, {"<PLUS_OR>", 4}, {"zip", 5},
               {"phone", 6}, {"street", 7}, {"city", 8},       {"nope", -1},     {"", -1}};
  for (const Case& c : cases) EXPECT_EQ(t.get_logic_id(c.name), c.id) << c.name;
  EXPECT_EQ(t.get_logic_id(nullptr), -1);

  std::vector<const char*> names(t.numNodes);
  ASSERT_EQ(t.get_logic_fields(names.data()), 5);
  std::vector<std::string> got(names.begin(), names.begin() + 5);
  EXPECT_EQ(got, (std::vector<std::string>{"name", "zip", "phone", "street", "city"}));

  std::unique_ptr<DareLogicConfig::NodeIterator> it(t.get_node_iter());
  std::vector<int> order;
  std::vector<std::string> types;
  while (it->has_next()) {
    const Node* n = it->get_next();
    order.push_back(n->logicId);
    types.push_back(kind(n->nodeType));
  }
  EXPECT_EQ(order, (std::vector<int>{0, 3, 4, 6, 5, 2, 8, 7, 1}));
  EXPECT_EQ(types[5], "OR");
}

TEST(DareLogic, OneElementGroupCollapsesIntoTheRoot) {
  DareLogicConfig t;
  ASSERT_EQ(t.parse("(a)", false, nullptr), 0);
  EXPECT_EQ(t.numNodes, 1);
  EXPECT_EQ(t.get_logic_id("a"), 0);
  EXPECT_EQ(t.get_logic_id("root"), -1);
  const char* names[1];
  ASSERT_EQ(t.get_logic_fields(names), 1);
  EXPECT_STREQ(names[0], "a");
  GrandMask needed;
  EXPECT_EQ(t.get_slots_needed(GrandMask::mask_i(0), &needed), 1);
  EXPECT_EQ(needed, GrandMask::mask_i(0));
}

TEST(DareLogic, DefaultAndClearedTrees) {
  DareLogicConfig t;
  EXPECT_EQ(t.numNodes, 1);
  EXPECT_EQ(t.rootNode->nodeType, DareLogicConfig::INVALID);
  EXPECT_EQ(t.get_logic_id("root"), 0);
  const char* names[1];
  EXPECT_EQ(t.get_logic_fields(names), 0);
  EXPECT_EQ(t.clear(), 0);
  EXPECT_EQ(t.numNodes, 0);
  EXPECT_EQ(t.rootNode, nullptr);
  EXPECT_EQ(t.get_logic_id("root"), -1);
  EXPECT_EQ(t.get_logic_fields(names), 0);
  GrandMask needed;
  EXPECT_EQ(t.get_slots_needed(GrandMask::mask_i(1), &needed), 0);
  int root = 5;
  EXPECT_EQ(t.get_select_fields(GrandMask::mask_i(1), &root), GrandMask::mask_i(1));
  EXPECT_EQ(root, -1);
  std::unique_ptr<DareLogicConfig::NodeIterator> it(t.get_node_iter());
  EXPECT_FALSE(it->has_next());
}

TEST(DareLogic, AddChildRefusesANameTheTreeCarries) {
  DareLogicConfig t;
  ASSERT_EQ(t.parse("(a&b)", false, nullptr), 0);
  EXPECT_EQ(t.add_child(t.rootNode, "a"), nullptr);
  EXPECT_EQ(t.add_child(nullptr, "c"), nullptr);
  Node* c = t.add_child(t.rootNode, "c");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->nodeType, DareLogicConfig::INVALID);
  EXPECT_EQ(t.rootNode->numChildren, 3);
  EXPECT_EQ(t.numNodes, 4);
  EXPECT_NE(t.add_child(t.rootNode, nullptr), nullptr);
  EXPECT_EQ(t.numNodes, 5);
}

TEST(DareLogic, SlotsNeededCountUsedLeavesAndTheirAncestors) {
  DareLogicConfig t;
  ASSERT_EQ(t.parse(kExample, false, nullptr), 0);
  auto mask = [](std::initializer_list<int> ids) {
    GrandMask m;
    for (int id : ids) m.set(id);
    return m;
  };
  struct Case {
    GrandMask used;
    int count;
    GrandMask needed;
  } cases[] = {
      {mask({}), 0, mask({})},
      {mask({1}), 2, mask({0, 1})},
      {mask({7}), 3, mask({0, 2, 7})},
      {mask({5, 8}), 6, mask({0, 2, 3, 4, 5, 8})},
      {mask({1, 5, 6, 7, 8}), 9, mask({0, 1, 2, 3, 4, 5, 6, 7, 8})},
      // Ids of no leaf join the mask but count nothing.
      {mask({1, 100}), 2, mask({0, 1, 100})},
  };
  for (const Case& c : cases) {
    GrandMask needed;
    EXPECT_EQ(t.get_slots_needed(c.used, &needed), c.count);
    EXPECT_EQ(needed, c.needed);
  }
}

TEST(DareLogic, SelectFieldsAddsGroupMembersBehindANonAndNode) {
  struct Case {
    const char* logic;
    std::vector<const char*> select;
    std::vector<const char*> expect;
    int root;
  } cases[] = {
      {kExample, {"name"}, {"name"}, 1},
      {kExample, {"street"}, {"street"}, 2},
      {kExample, {"zip"}, {"zip", "phone"}, 3},
      {kExample, {"street", "zip"}, {"street", "zip", "phone"}, 0},
      {kExample, {"street", "city"}, {"street", "city"}, 2},
      {kExample, {}, {}, -1},
      {kExample, {"root"}, {"root", "street", "city", "zip", "phone"}, 0},
      {"(a&(b|(c|d)))", {"b"}, {"b", "c", "d"}, 2},
      {"(a&(b|(c&d)))", {"b"}, {"b"}, 2},
      {"(a&(b|((c|e)&d)))", {"d"}, {"d", "c", "e"}, 2},
      {"(a&!(b|c))", {"b"}, {"b", "c"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logic);
    DareLogicConfig t;
    ASSERT_EQ(t.parse(c.logic, false, nullptr), 0);
    GrandMask sel, want;
    for (const char* n : c.select) sel.set(t.get_logic_id(n));
    for (const char* n : c.expect) want.set(t.get_logic_id(n));
    int root = 7;
    EXPECT_EQ(t.get_select_fields(sel, &root), want);
    EXPECT_EQ(root, c.root);
    EXPECT_EQ(t.get_select_fields(sel, nullptr), want);
  }
}

TEST(DareLogic, CopiesOwnTheirNames) {
  auto src = std::make_unique<DareLogicConfig>();
  ASSERT_EQ(src->parse(kExample, false, nullptr), 0);
  src->plusWeight = 33;
  DareLogicConfig by_ctor(*src);
  DareLogicConfig by_copy;
  ASSERT_EQ(by_copy.parse("(x&y)", false, nullptr), 0);
  ASSERT_EQ(by_copy.copy(src.get()), 0);
  ZodAttach node_names;
  std::unique_ptr<Node> sub(new Node(src->rootNode->firstChild->nextNode, nullptr, &node_names));
  sub->firstChild->nextNode->destroy_recursive();  // only the first child is checked below
  sub->firstChild->nextNode = nullptr;

  // The copies hold their own strings, never the source's.
  EXPECT_NE(by_ctor.rootNode->firstChild->fieldName, src->rootNode->firstChild->fieldName);
  EXPECT_NE(sub->firstChild->fieldName, src->rootNode->firstChild->nextNode->firstChild->fieldName);
  src.reset();

  for (DareLogicConfig* t : {&by_ctor, &by_copy}) {
    EXPECT_EQ(shape(t->rootNode), "AND(name,OR(street,city),PLUS_AND(PLUS_OR(zip,phone)))");
    EXPECT_EQ(t->numNodes, 9);
    EXPECT_EQ(t->plusWeight, 33);
    EXPECT_EQ(t->get_logic_id("city"), 8);
    expect_consistent(*t);
  }
  EXPECT_STREQ(sub->firstChild->fieldName, "street");
  EXPECT_EQ(sub->logicId, 2);
  EXPECT_EQ(sub->firstChild->parentNode, sub.get());
  sub->firstChild->destroy_recursive();
  sub->firstChild = nullptr;

  EXPECT_EQ(by_copy.copy(&by_copy), 0);
  EXPECT_EQ(by_copy.numNodes, 9);
}

// Restores the process-wide plus weight however the test ends.
struct PlusWeightGuard {
  int saved = DareLogicConfig::test_default_plus_weight();
  ~PlusWeightGuard() { DareLogicConfig::set_plus_weight(saved); }
};

TEST(DareLogic, PlusWeightIsProcessWideAndTakenAtParse) {
  PlusWeightGuard guard;
  DareLogicConfig before;
  ASSERT_EQ(before.parse(kExample, false, nullptr), 0);
  int old = before.get_plus_weight();
  EXPECT_EQ(old, DareLogicConfig::test_default_plus_weight());
  EXPECT_EQ(DareLogicConfig::set_plus_weight(30), 30);
  EXPECT_EQ(DareLogicConfig::set_plus_weight(101), 30);
  EXPECT_EQ(DareLogicConfig::set_plus_weight(-1), 30);
  EXPECT_EQ(DareLogicConfig::set_plus_weight(0), 0);
  EXPECT_EQ(DareLogicConfig::set_plus_weight(100), 100);
  EXPECT_EQ(DareLogicConfig::set_plus_weight(30), 30);
  EXPECT_EQ(before.get_plus_weight(), old);
  DareLogicConfig after;
  EXPECT_EQ(after.get_plus_weight(), 30);
  DareLogicConfig::set_plus_weight(40);
  ASSERT_EQ(after.parse(kExample, false, nullptr), 0);
  EXPECT_EQ(after.get_plus_weight(), 40);
  ASSERT_EQ(before.clear(), 0);
  EXPECT_EQ(before.get_plus_weight(), 40);
}

TEST(DareLogic, ManyNodesParseWithAWarning) {
  std::string logic = "(f0";
  for (int i = 1; i < 130; ++i) logic += "&f" + std::to_string(i);
  logic += ")";
  CollectReporter rep;
  DareLogicConfig t;
  ASSERT_EQ(t.parse(logic.c_str(), false, &rep), 0);
  EXPECT_EQ(t.numNodes, 131);
  EXPECT_TRUE(rep.has("Too many logic nodes found"));
  EXPECT_EQ(t.get_logic_id("f129"), 130);
}

TEST(DareLogic, DotFileGoesOnlyWhereTheCallerSays) {
  ScopedCollect scoped;
  DareLogicConfig t;
  ASSERT_EQ(t.parse("(name&!(zip|city))", false, nullptr), 0);
  TempDir dir;
  ASSERT_EQ(t.write_dot(dir.path().c_str()), 0);
  std::string dot = slurp(dir.file("logic.dot"));
  EXPECT_EQ(dot.rfind("digraph", 0), 0u);
  for (const char* line : {"0 [shape=box, label=\"AND\"];\n", "1 [shape=circle, label=\"name\"];\n",
                           "2 [shape=box, label=\"NOT\"];\n", "3 [shape=box, label=\"OR\"];\n",
                           "4 [shape=circle, label=\"zip\"];\n", "0 -> 1;\n", "0 -> 2;\n", "2 -> 3;\n",
                           "3 -> 5;\n"})
    EXPECT_NE(dot.find(line), std::string::npos) << line;

  std::string named = dir.file("tree.dot");
  ASSERT_EQ(t.write_dot(named.c_str()), 0);
  EXPECT_EQ(slurp(named), dot);
  // Anything but a dot file is refused.
  EXPECT_EQ(t.write_dot(dir.file("tree.sh").c_str()), -1);
  EXPECT_EQ(t.write_dot(dir.file("missing/x.dot").c_str()), -1);
  EXPECT_EQ(t.write_dot(""), -1);
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    ++files;
    EXPECT_EQ(e.path().extension(), ".dot");
  }
  EXPECT_EQ(files, 2);
}

// ---------------------------------------------------------------- record lists

using dare_test::Ids;

struct Model {
  const DareLogicConfig* tree;
  Large maxRecord;
  std::map<int, Ids> leafList;  // lists set per leaf id
  GrandMask selected;

  // The list of every node with a selected leaf below it.
  void compute(const Node* n, std::map<int, Ids>* out) const {
    dare_test::combine_lists(
        n, [&](int lid) { return selected.is_set(lid) ? &leafList.at(lid) : nullptr; },
        maxRecord, out);
  }
};

// A wide expression has fewer leaves near the top and larger groups.
std::string random_expr(std::mt19937& rng, int depth, int* fields, bool wide) {
  int pick = (int)(rng() % 10);
  if (depth == 0 || pick < (wide ? 1 : 4)) return "f" + std::to_string((*fields)++);
  if (pick < (wide ? 2 : 5)) return "!" + random_expr(rng, depth - 1, fields, wide);
  const char ops[] = "&|:";
  char op = ops[rng() % 3];
  int n = wide ? 2 + (int)(rng() % 3) : 1 + (int)(rng() % 3);
  std::string s = "(";
  for (int i = 0; i < n; ++i)
    s += (i ? std::string(1, op) : "") + random_expr(rng, depth - 1, fields, wide);
  return s + ")";
}

DastInfoList random_list(std::mt19937& rng, Large max_record, ZodAttach* at, Ids* ids) {
  ids->clear();
  int density = (int)(rng() % 4);
  for (Large id = 1; id <= max_record; ++id)
    if ((int)(rng() % 4) < density) ids->insert(id);
  if (rng() % 2) {
    Large* a = static_cast<Large*>(at->alloc(sizeof(Large) * (ids->size() + 1)));
    int k = 0;
    for (Large id : *ids) a[k++] = id;
    return DastInfoList(k, a, false);
  }
  std::vector<Large> pairs;
  for (Large id : *ids) {
    if (!pairs.empty() && pairs.back() == id)
      pairs.back() = id + 1;
    else
      pairs.insert(pairs.end(), {id, id + 1});
  }
  Large* a = static_cast<Large*>(at->alloc(sizeof(Large) * (pairs.size() + 1)));
  std::copy(pairs.begin(), pairs.end(), a);
  return DastInfoList((int)pairs.size(), a, true);
}

Ids ids_of(const DastInfoList* l, ZodAttach* at) {
  Large* a = nullptr;
  VInt n = l->get_single(&a, at);
  return n > 0 ? Ids(a, a + n) : Ids();
}

TEST(DareLogic, NarrowReleaseAndSelectMatchASetModel) {
  std::mt19937 rng(2317);
  const Large max_record = 40;
  int upper_word_trees = 0;  // trees with logic ids beyond 63
  for (int round = 0; round < 200; ++round) {
    int fields = 0;
    bool wide = round % 4 == 3;
    std::string logic = "(" + random_expr(rng, 3, &fields, wide);
    int top = (int)(rng() % 3);
    for (int i = 0; i < top; ++i) logic += "&" + random_expr(rng, 3, &fields, wide);
    logic += ")";
    SCOPED_TRACE(logic);
    DareLogicConfig t;
    ASSERT_EQ(t.parse(logic.c_str(), false, nullptr), 0);
    if (t.numNodes > DareLogicConfig::MAX_MASK_NODES) continue;
    upper_word_trees += t.numNodes > 64;
    std::vector<int> leaves;
    for (int f = 0; f < fields; ++f) leaves.push_back(t.get_logic_id(("f" + std::to_string(f)).c_str()));

    ZodAttach at;
    std::vector<DastInfoList*> existing(t.numNodes, nullptr);
    Model model{&t, max_record, {}, GrandMask()};
    GrandMask selected;
    for (int step = 0; step < 40; ++step) {
      int op = (int)(rng() % 6);
      int lid = leaves[rng() % leaves.size()];
      GrandMask answer;
      std::string what;
      if (op < 3) {
        Ids ids;
        DastInfoList l = random_list(rng, max_record, &at, &ids);
        answer = t.narrow(existing.data(), selected, lid, &l, max_record, &at);
        model.leafList[lid] = ids;
        model.selected.set(lid);
        what = "narrow " + std::to_string(lid);
      } else if (op < 5) {
        answer = t.release(existing.data(), selected, lid, max_record, &at);
        if (model.selected.is_set(lid)) model.leafList.erase(lid);
        model.selected.unset(lid);
        what = "release " + std::to_string(lid);
      } else {
        GrandMask mask;
        for (int leaf : leaves)
          if (rng() % 3) mask.set(leaf);
        answer = t.select(existing.data(), mask, max_record, &at);
        model.selected.clear();
        for (int leaf : leaves)
          if (mask.is_set(leaf) && model.leafList.count(leaf)) model.selected.set(leaf);
        what = "select";
      }
      SCOPED_TRACE(what + " at step " + std::to_string(step));
      std::map<int, Ids> want;
      model.compute(t.rootNode, &want);
      GrandMask want_mask;
      for (const auto& [id, ids] : want) want_mask.set(id);
      ASSERT_EQ(answer, want_mask);
      for (const auto& [id, ids] : want) {
        ASSERT_NE(existing[id], nullptr);
        ASSERT_NE(existing[id]->get_type(), DastInfoList::NOT_USED) << "node " << id;
        ASSERT_EQ(ids_of(existing[id], &at), ids) << "node " << id;
      }
      selected = answer;
    }
  }
  EXPECT_GE(upper_word_trees, 5);
}

TEST(DareLogic, NarrowUnderNotGrowsTheNotList) {
  DareLogicConfig t;
  ASSERT_EQ(t.parse("(a&!b)", false, nullptr), 0);
  int a = t.get_logic_id("a"), b = t.get_logic_id("b");
  int not_id = 2;
  ASSERT_EQ(t.rootNode->firstChild->nextNode->nodeType, DareLogicConfig::NOT);
  ZodAttach at;
  std::vector<DastInfoList*> existing(t.numNodes, nullptr);
  Large wide[] = {1, 9};
  Large narrow_ids[] = {2, 4};
  DastInfoList l1(2, wide, true), l2(2, narrow_ids, true);
  GrandMask sel = t.narrow(existing.data(), GrandMask(), b, &l1, 10, &at);
  EXPECT_EQ(ids_of(existing[not_id], &at), (Ids{9, 10}));
  sel = t.narrow(existing.data(), sel, b, &l2, 10, &at);
  EXPECT_EQ(ids_of(existing[not_id], &at), (Ids{1, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_TRUE(sel.is_set(0) && sel.is_set(not_id) && sel.is_set(b) && !sel.is_set(a));
  EXPECT_EQ(ids_of(existing[0], &at), ids_of(existing[not_id], &at));
  // A name no leaf carries selects nothing.
  EXPECT_TRUE(t.narrow(existing.data(), sel, 17, &l1, 10, &at).is_empty());
  EXPECT_TRUE(t.select(existing.data(), GrandMask(), 10, &at).is_empty());
  // Releasing the only leaf releases its ancestors.
  EXPECT_TRUE(t.release(existing.data(), sel, b, 10, &at).is_empty());
  EXPECT_EQ(existing[0]->get_type(), DastInfoList::NOT_USED);
  // An unselected leaf changes nothing.
  EXPECT_EQ(t.release(existing.data(), sel, a, 10, &at), sel);
}

}  // namespace
