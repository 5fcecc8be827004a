// Fuzz target: logic expressions, which users also type as query control
// strings. The input (to its first NUL) is parsed strictly and permissively;
// a parsed tree must be well formed, its questions must stay inside it, its
// copies must outlive it, and the record-list selection must run over it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_image.h"
#include "kernel/dare/dare_logic.h"
#include "kernel/dast/dast_info_list.h"

namespace {

typedef DareLogicConfig::Node Node;

std::string shape(const Node* n) {
  std::string s = std::to_string((int)n->nodeType) + ":" + std::to_string(n->logicId);
  if (n->fieldName) s += "'" + std::string(n->fieldName) + "'";
  if (n->firstChild) {
    s += "(";
    for (const Node* c = n->firstChild; c; c = c->nextNode) s += shape(c) + ",";
    s += ")";
  }
  return s;
}

void check_tree(const DareLogicConfig& t) {
  zod_fuzz::check(t.rootNode != nullptr && t.numNodes >= 1, "a parsed tree has a root");
  zod_fuzz::check(t.rootNode->logicId == 0 && t.rootNode->parentNode == nullptr, "the root is 0");
  std::vector<int> seen(t.numNodes, 0);
  DareLogicConfig::NodeIterator it(t.rootNode);
  int count = 0;
  while (it.has_next()) {
    const Node* n = it.get_next();
    zod_fuzz::check(++count <= t.numNodes, "more nodes than numNodes");
    zod_fuzz::check(n->logicId >= 0 && n->logicId < t.numNodes, "logic id out of range");
    zod_fuzz::check(seen[n->logicId]++ == 0, "logic id given twice");
    zod_fuzz::check(n->nodeType != DareLogicConfig::INVALID, "an untyped node in a parsed tree");
    int kids = 0;
    for (const Node* c = n->firstChild; c; c = c->nextNode, ++kids)
      zod_fuzz::check(c->parentNode == n, "parent link");
    zod_fuzz::check(kids == n->numChildren, "child count");
    zod_fuzz::check((n->nodeType == DareLogicConfig::FIELD) == (kids == 0), "leaves are fields");
    zod_fuzz::check(n->nodeType != DareLogicConfig::NOT || kids == 1, "NOT takes one operand");
  }
  zod_fuzz::check(count == t.numNodes, "fewer nodes than numNodes");
}

void exercise(const DareLogicConfig& t) {
  std::vector<const char*> names(t.numNodes);
  int n = t.get_logic_fields(names.data());
  zod_fuzz::check(n >= 1 && n <= t.numNodes, "field count");
  GrandMask used;
  std::vector<int> leaves;
  for (int i = 0; i < n; ++i) {
    int lid = t.get_logic_id(names[i]);
    zod_fuzz::check(lid >= 0 && lid < t.numNodes, "a listed field has no id");
    used.set(lid);
    leaves.push_back(lid);
  }
  GrandMask needed;
  int slots = t.get_slots_needed(used, &needed);
  zod_fuzz::check(slots >= 1 && slots <= t.numNodes, "slots needed");
  for (int lid : leaves) {
    int root = -5;
    GrandMask sel = t.get_select_fields(GrandMask::mask_i(lid), &root);
    zod_fuzz::check(sel.is_set(lid) && root >= 0 && root < t.numNodes, "select fields");
  }

  // Record lists of ids 1..16 along the tree.
  ZodAttach at;
  std::vector<DastInfoList*> existing(t.numNodes, nullptr);
  GrandMask selected;
  Large range[2] = {1, 1};
  for (size_t i = 0; i < leaves.size() && i < 64; ++i) {
    range[0] = 1 + (Large)(i % 7);
    range[1] = range[0] + 5;
    DastInfoList l(2, range, true);
    selected = t.narrow(existing.data(), selected, leaves[i], &l, 16, &at);
  }
  selected = t.select(existing.data(), used, 16, &at);
  for (size_t i = 0; i < leaves.size() && i < 64; ++i)
    selected = t.release(existing.data(), selected, leaves[i], 16, &at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zod_fuzz::quiet();
  std::string text(reinterpret_cast<const char*>(data), size);
  for (bool permissive : {false, true}) {
    auto t = std::make_unique<DareLogicConfig>();
    int rc = t->parse(text.c_str(), permissive, nullptr);
    zod_fuzz::check(rc == 0 || rc == -1, "parse answer");
    if (rc < 0) continue;
    check_tree(*t);
    exercise(*t);
    std::string before = shape(t->rootNode);
    DareLogicConfig by_ctor(*t);
    DareLogicConfig by_copy;
    by_copy.copy(t.get());
    t.reset();  // the copies must not lean on the source's names
    zod_fuzz::check(shape(by_ctor.rootNode) == before, "copy constructor");
    zod_fuzz::check(shape(by_copy.rootNode) == before, "copy");
    exercise(by_copy);
  }
  return 0;
}
