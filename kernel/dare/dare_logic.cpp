#include "kernel/dare/dare_logic.h"

#include <sys/stat.h>

#include <atomic>
#include <cassert>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/dast/dast_info_list.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_heap.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"

namespace {

std::atomic<int> logic_plus_weight{80};

// Deeper expressions are refused: the parser and the tree walks recurse once
// per level, and a query string must not be able to exhaust the stack.
constexpr int MAX_PARSE_DEPTH = 400;

bool is_operator(char c) { return c == '&' || c == '|' || c == ':'; }

// A field name ends at the first of these characters.
bool ends_name(char c) {
  return c == '\0' || c == '(' || c == ')' || c == ',' || is_operator(c);
}

DareLogicConfig::Type operator_type(char c) {
  return c == '&' ? DareLogicConfig::AND : c == '|' ? DareLogicConfig::OR : DareLogicConfig::PLUS_OR;
}

bool is_union(DareLogicConfig::Type t) {
  return t == DareLogicConfig::OR || t == DareLogicConfig::PLUS_OR;
}

// The first '(' without a partner or a ')' closing none; null when balanced.
const char* unbalanced_at(const char* text) {
  const char* open = nullptr;
  int depth = 0;
  for (const char* p = text; *p; ++p) {
    if (*p == '(') {
      if (depth++ == 0) open = p;
    } else if (*p == ')') {
      if (--depth < 0) return p;
    }
  }
  return depth > 0 ? open : nullptr;
}

const char* type_name(DareLogicConfig::Type t) {
  switch (t) {
    case DareLogicConfig::INVALID: return "INVALID";
    case DareLogicConfig::AND: return "AND";
    case DareLogicConfig::OR: return "OR";
    case DareLogicConfig::PLUS_OR: return "PLUS_OR";
    case DareLogicConfig::PLUS_AND: return "PLUS_AND";
    case DareLogicConfig::NOT: return "NOT";
    default: return "???";
  }
}

}  // namespace

// ---------------------------------------------------------------- Node

DareLogicConfig::Node::Node(const Node* orig, Node* parent, ZodAttach* at)
    : nodeType(orig->nodeType),
      numChildren(orig->numChildren),
      parentNode(parent),
      fieldName(at->attach(orig->fieldName)),
      logicId(orig->logicId) {
  Node** tail = &firstChild;
  for (const Node* c = orig->firstChild; c; c = c->nextNode) {
    *tail = new Node(c, this, at);
    tail = &(*tail)->nextNode;
  }
}

void DareLogicConfig::Node::destroy_recursive() {
  Node* n = this;
  while (n) {
    Node* next = n->nextNode;
    if (n->firstChild) n->firstChild->destroy_recursive();
    delete n;
    n = next;
  }
}

int DareLogicConfig::Node::set_logic_id(int id, Node* parent) {
  // The siblings take consecutive ids; then the children are numbered from
  // the last sibling back to the first, as the recursion over the sibling
  // list would do, but without one stack frame per sibling.
  std::vector<Node*> run;
  for (Node* n = this; n; n = n->nextNode) {
    n->logicId = id++;
    n->parentNode = parent;
    run.push_back(n);
  }
  for (size_t i = run.size(); i-- > 0;)
    if (run[i]->firstChild) id = run[i]->firstChild->set_logic_id(id, run[i]);
  return id;
}

int DareLogicConfig::Node::get_slots_needed(GrandMask used, GrandMask* needed) const {
  if (nodeType == FIELD) return used.is_set(logicId) ? 1 : 0;
  if (nodeType == INVALID) return 0;
  int sum = 0;
  for (const Node* c = firstChild; c; c = c->nextNode) sum += c->get_slots_needed(used, needed);
  if (sum == 0) return 0;
  needed->set(logicId);
  return sum + 1;
}

// ---------------------------------------------------------------- NodeIterator

DareLogicConfig::NodeIterator::NodeIterator(Node* root) : nodeStack(new DynStack<Node*>(16)) {
  if (root) nodeStack->push(root);
}

DareLogicConfig::NodeIterator::~NodeIterator() { delete nodeStack; }

bool DareLogicConfig::NodeIterator::has_next() const { return !nodeStack->empty(); }

DareLogicConfig::Node* DareLogicConfig::NodeIterator::get_next() {
  Node* n = nodeStack->pop();
  if (n)
    for (Node* c = n->firstChild; c; c = c->nextNode) nodeStack->push(c);
  return n;
}

// ---------------------------------------------------------------- the tree

DareLogicConfig::DareLogicConfig()
    : rootNode(new Node()), numNodes(1), plusWeight(logic_plus_weight.load()) {
  rootNode->fieldName = memAt.attach("root");
}

DareLogicConfig::DareLogicConfig(const DareLogicConfig& other)
    : rootNode(nullptr), numNodes(0), plusWeight(other.plusWeight) {
  copy(&other);
}

DareLogicConfig::~DareLogicConfig() {
  if (rootNode) rootNode->destroy_recursive();
}

int DareLogicConfig::copy(const DareLogicConfig* other) {
  if (other == this) return 0;
  clear();
  if (other == nullptr) return 0;
  // The names are copied into this tree's owner: a copy outlives its source.
  rootNode = other->rootNode ? new Node(other->rootNode, nullptr, &memAt) : nullptr;
  numNodes = other->numNodes;
  plusWeight = other->plusWeight;
  return 0;
}

int DareLogicConfig::clear() {
  if (rootNode) rootNode->destroy_recursive();
  rootNode = nullptr;
  memAt.release();
  numNodes = 0;
  plusWeight = logic_plus_weight.load();
  return 0;
}

int DareLogicConfig::set_plus_weight(int weight) {
  if (weight >= 0 && weight <= 100) logic_plus_weight.store(weight);
  return logic_plus_weight.load();
}

int DareLogicConfig::test_default_plus_weight() { return logic_plus_weight.load(); }

DareLogicConfig::NodeIterator* DareLogicConfig::get_node_iter() const {
  return new NodeIterator(rootNode);
}

namespace {

const DareLogicConfig::Node* find_name(const DareLogicConfig::Node* n, const char* name) {
  if (n->fieldName && strcmp(n->fieldName, name) == 0) return n;
  for (const DareLogicConfig::Node* c = n->firstChild; c; c = c->nextNode)
    if (const DareLogicConfig::Node* f = find_name(c, name)) return f;
  return nullptr;
}

}  // namespace

int DareLogicConfig::get_logic_id(const char* name) const {
  if (rootNode == nullptr || name == nullptr) return -1;
  const Node* n = find_name(rootNode, name);
  return n ? n->logicId : -1;
}

int DareLogicConfig::get_logic_fields(const char** names) const {
  if (rootNode == nullptr || numNodes <= 0) return 0;
  std::vector<const char*> by_id(numNodes, nullptr);
  NodeIterator it(rootNode);
  while (it.has_next()) {
    Node* n = it.get_next();
    if (n->nodeType == FIELD && n->logicId >= 0 && n->logicId < numNodes)
      by_id[n->logicId] = n->fieldName ? n->fieldName : "";
  }
  int count = 0;
  for (const char* s : by_id)
    if (s) names[count++] = s;
  return count;
}

DareLogicConfig::Node* DareLogicConfig::add_child(Node* node, const char* name) {
  if (node == nullptr) return nullptr;
  if (name && get_logic_id(name) >= 0) return nullptr;
  Node* child = new Node();
  child->fieldName = memAt.attach(name);
  child->parentNode = node;
  Node** tail = &node->firstChild;
  while (*tail) tail = &(*tail)->nextNode;
  *tail = child;
  node->numChildren++;
  numNodes++;
  return child;
}

// ---------------------------------------------------------------- parsing

struct DareLogicConfig::ParseState {
  const char* logic;  // the whole text, for messages
  bool permissive;
  ZodReporter* rep;
};

int DareLogicConfig::parse(const char* logic, bool permissive, ZodReporter* rep) {
  if (logic == nullptr || strlen(logic) < 3) return -1;
  if (rep == nullptr) rep = ZodReporter::use_default();
  clear();
  rootNode = new Node();
  rootNode->nodeType = AND;
  rootNode->fieldName = memAt.attach("root");
  numNodes = 1;

  // Trailing blanks and line ends are no part of the expression.
  std::string body = logic;
  while (!body.empty() && isspace((unsigned char)body.back())) body.pop_back();
  std::string text = permissive ? "(" + body + ")" : body;
  if (const char* bad = unbalanced_at(logic)) {
    ZodReporter::ev_wprintf(rep,
                            "Unbalanced parenthesis at '%s' in logic string '%s'. Please check your "
                            "logic string.\n",
                            bad, logic);
    return -1;
  }
  ParseState ps{logic, permissive, rep};
  int consumed = parse_recursive(rootNode, text.c_str(), &ps, 0);
  if (consumed < 0) return ZOD_ERROR("parse_recursive(rootNode, logic, permissive, rep)", consumed, -1);
  if ((size_t)consumed < text.size()) {
    // Only one expression is read; anything behind it would be lost silently.
    ZodReporter::ev_wprintf(rep,
                            "Unexpected text '%s' after the end of logic string '%s'. Please check "
                            "your logic string.\n",
                            text.c_str() + consumed, logic);
    return -1;
  }
  numNodes = rootNode->set_logic_id(0, nullptr);
  if (numNodes > MAX_MASK_NODES)
    ZodReporter::ev_wprintf(rep, "Too many logic nodes found. Some fields might not work properly\n");
  return 0;
}

int DareLogicConfig::parse_recursive(Node* node, const char* text, ParseState* ps, int depth) {
  if (depth > MAX_PARSE_DEPTH) {
    ZodReporter::ev_wprintf(ps->rep, "Logic string nested more than %d levels deep: '%s'.\n",
                            MAX_PARSE_DEPTH, ps->logic);
    return -1;
  }
  Node* cur = node;  // a plus group's PLUS_OR node takes over from `node`
  const bool opened = text[0] == '(';
  int pos = 0;
  for (;;) {
    const char c = text[pos];
    if (c == '\0') {
      if (pos == 0) {
        ZodReporter::ev_wprintf(ps->rep, "Operand expected at the end of logic string '%s'.\n",
                                ps->logic);
        return -1;
      }
      // The text is balanced, so an opened group has met its ')' before.
      assert(!opened);
      return pos;
    }
    if (pos > 0 && c != ')' && !is_operator(c)) {
      // After an operand only an operator or the closing parenthesis fits; a
      // second operand would be dropped or would turn the group into a leaf.
      ZodReporter::ev_wprintf(ps->rep,
                              "Operator expected at '%s' in logic string '%s'. Please check your "
                              "logic string.\n",
                              text + pos, ps->logic);
      return -1;
    }
    if (c == '(') {
      Node* child = add_child(cur, nullptr);
      int consumed = parse_recursive(child, text + pos + 1, ps, depth + 1);
      if (consumed < 0)
        return ZOD_ERROR("consumed = parse_recursive(child, next, permissive, rep)", consumed, -1);
      pos += 1 + consumed;
      continue;
    }
    if (is_operator(c)) {
      if (pos == 0) {
        ZodReporter::ev_wprintf(ps->rep, "Operand expected at '%s' in logic string '%s'.\n", text + pos,
                                ps->logic);
        return -1;
      }
      Type t = operator_type(c);
      if (cur->nodeType == INVALID) {
        if (t == PLUS_OR) {
          Node* x = new Node();
          x->nodeType = PLUS_OR;
          x->fieldName = memAt.attach("<PLUS_OR>");
          x->firstChild = cur->firstChild;
          x->numChildren = cur->numChildren;
          for (Node* k = x->firstChild; k; k = k->nextNode) k->parentNode = x;
          x->parentNode = cur;
          cur->nodeType = PLUS_AND;
          cur->fieldName = memAt.attach("<PLUS_AND>");
          cur->firstChild = x;
          cur->numChildren = 1;
          numNodes++;
          cur = x;
        } else {
          cur->nodeType = t;
        }
      } else if (cur->nodeType != t) {
        ZodReporter::ev_wprintf(ps->rep,
                                "Type of node changed while parsing logic string '%s'. Please check "
                                "your logic string.\n",
                                text);
        if (!ps->permissive) return -1;
        cur->nodeType = t;
      }
      Node* child = add_child(cur, nullptr);
      int consumed = parse_recursive(child, text + pos + 1, ps, depth + 1);
      if (consumed < 0)
        return ZOD_ERROR("consumed = parse_recursive(child, next, permissive, rep)", consumed, -1);
      pos += 1 + consumed;
      continue;
    }
    if (c == '!') {
      cur->nodeType = NOT;
      Node* child = add_child(cur, nullptr);
      int consumed = parse_recursive(child, text + pos + 1, ps, depth + 1);
      if (consumed < 0)
        return ZOD_ERROR("consumed = parse_recursive(child, next, permissive, rep)", consumed, -1);
      return 1 + consumed;
    }
    if (c == ')') {
      if (!opened || cur->numChildren == 0) {
        ZodReporter::ev_wprintf(ps->rep, "Operand expected at '%s' in logic string '%s'.\n", text + pos,
                                ps->logic);
        return -1;
      }
      if (cur->numChildren == 1 && cur->nodeType != PLUS_AND && cur->nodeType != NOT) {
        Node* only = cur->firstChild;
        cur->nodeType = only->nodeType;
        cur->numChildren = only->numChildren;
        cur->fieldName = only->fieldName;
        cur->firstChild = only->firstChild;
        for (Node* k = cur->firstChild; k; k = k->nextNode) k->parentNode = cur;
        only->firstChild = nullptr;
        only->destroy_recursive();
        numNodes--;
      }
      return pos + 1;
    }
    // A field name; one leading blank is not part of it.
    int start = pos;
    if (c == ' ') start = ++pos;
    while (!ends_name(text[pos])) ++pos;
    cur->nodeType = FIELD;
    cur->fieldName = memAt.attach(text + start, pos - start);
    return pos;
  }
}

// ---------------------------------------------------------------- questions

int DareLogicConfig::get_slots_needed(GrandMask used, GrandMask* needed) const {
  if (used.is_empty() || rootNode == nullptr) return 0;
  *needed |= used;
  needed->set(0);
  int count = 1;
  for (const Node* c = rootNode->firstChild; c; c = c->nextNode) count += c->get_slots_needed(used, needed);
  return count;
}

namespace {

// The fields of a group that follow a selected member: those reached through
// some node that is not AND.
GrandMask get_group_fields(const DareLogicConfig::Node* node, int mark) {
  if (node->nodeType == DareLogicConfig::FIELD)
    return mark ? GrandMask::mask_i(node->logicId) : GrandMask::no_select();
  GrandMask out;
  for (const DareLogicConfig::Node* c = node->firstChild; c; c = c->nextNode) {
    if (c->nodeType == DareLogicConfig::FIELD) {
      if (mark) out.set(c->logicId);
    } else {
      out |= get_group_fields(c, c->nodeType == DareLogicConfig::AND ? mark : 1);
    }
  }
  return out;
}

}  // namespace

GrandMask DareLogicConfig::get_select_fields(GrandMask select, int* root) const {
  GrandMask out = select;
  int group_id = -1, changes = 0;
  if (rootNode) {
    NodeIterator it(rootNode);
    while (it.has_next()) {
      const Node* n = it.get_next();
      if (!select.is_set(n->logicId)) continue;
      const Node* group = n;
      while (group != rootNode && group->parentNode && group->parentNode != rootNode)
        group = group->parentNode;
      out |= get_group_fields(group, 0);
      if (group->logicId != group_id) {
        group_id = group->logicId;
        ++changes;
      }
    }
  }
  if (root) *root = changes == 0 ? -1 : changes == 1 ? group_id : 0;
  return out;
}

// ---------------------------------------------------------------- record lists

namespace {

struct ListWalk {
  DastInfoList** existing;
  int numNodes;
  Large maxRecord;
  ZodAttach* at;
  std::vector<const DastInfoList*> scratch;

  // The caller's slot; a missing one is made in `at`.
  DastInfoList* slot(const DareLogicConfig::Node* n) {
    DastInfoList*& s = existing[n->logicId];
    if (s == nullptr) s = DastInfoList::create(at);
    return s;
  }
  bool valid_id(const DareLogicConfig::Node* n) const {
    return n->logicId >= 0 && n->logicId < numNodes;
  }
  // Ids 1..maxRecord not in `child`.
  void invert(DastInfoList* own, const DastInfoList* child) {
    Large n = maxRecord == UINT32_MAX ? maxRecord : maxRecord + 1;
    if (own->invert(child, n, at) < 0) zod_error_msg(__FILE__, __LINE__, "own->invert(child, n, at)", -1);
  }
  // The lists of the children in `sel` into the scratch array; their number.
  // `changed` (when given and selected) comes first.
  int gather(const DareLogicConfig::Node* n, GrandMask sel) {
    int k = 0;
    for (const DareLogicConfig::Node* c = n->firstChild; c; c = c->nextNode)
      if (valid_id(c) && sel.is_set(c->logicId)) scratch[k++] = slot(c);
    return k;
  }
  void combine_all(const DareLogicConfig::Node* n, int k) {
    DastInfoList* own = slot(n);
    int rc = is_union(n->nodeType) ? own->union_lists(k, scratch.data(), at)
                                   : own->intersect_lists(k, scratch.data(), at);
    if (rc < 0) zod_error_msg(__FILE__, __LINE__, "own->union_lists|intersect_lists(k, scratch.data(), at)", rc);
  }
  void combine_one(const DareLogicConfig::Node* n, const DareLogicConfig::Node* changed) {
    DastInfoList* own = slot(n);
    int rc = is_union(n->nodeType) ? own->union_with(slot(changed), at)
                                   : own->intersect_with(slot(changed), at);
    if (rc < 0) zod_error_msg(__FILE__, __LINE__, "own->union_with|intersect_with(slot(changed), at)", rc);
  }
  // One selected child: NOT inverts, the rest copy.
  void take_single(const DareLogicConfig::Node* n) {
    if (n->nodeType == DareLogicConfig::NOT)
      invert(slot(n), scratch[0]);
    else
      *slot(n) = *scratch[0];
  }

  GrandMask narrow(const DareLogicConfig::Node* n, GrandMask* sel, int lid, const DastInfoList* list,
                   int* more, int* less);
  GrandMask release(const DareLogicConfig::Node* n, GrandMask* sel, int lid, GrandMask* released,
                    int* more, int* less);
  bool select(const DareLogicConfig::Node* n, GrandMask mask, GrandMask* valid);
};

GrandMask ListWalk::narrow(const DareLogicConfig::Node* n, GrandMask* sel, int lid,
                           const DastInfoList* list, int* more, int* less) {
  if (!valid_id(n)) return GrandMask();
  if (n->nodeType == DareLogicConfig::FIELD) {
    if (n->logicId != lid) return GrandMask();
    *slot(n) = DastInfoList(*list, at);
    *more = sel->is_set(lid) ? 1 : 0;
    *less = 1;
    sel->set(lid);
    return GrandMask::mask_i(lid);
  }
  for (const DareLogicConfig::Node* c = n->firstChild; c; c = c->nextNode) {
    GrandMask path = narrow(c, sel, lid, list, more, less);
    if (path.is_empty()) continue;
    sel->set(n->logicId);
    int k = gather(n, *sel);
    if (k == 1) {
      if (n->nodeType == DareLogicConfig::NOT) {
        const DastInfoList* own = slot(n);
        if (own->get_type() == DastInfoList::NOT_USED) {
          *less = 1;
          *more = 0;
        } else if (own->is_empty()) {
          *less = 1;
        } else {
          std::swap(*more, *less);
        }
      }
      take_single(n);
    } else if (!is_union(n->nodeType)) {
      if (*more)
        combine_all(n, k);
      else
        combine_one(n, c);
    } else {
      *more = 1;
      if (*less)
        combine_all(n, k);
      else
        combine_one(n, c);
    }
    return path | GrandMask::mask_i(n->logicId);
  }
  return GrandMask();
}

GrandMask ListWalk::release(const DareLogicConfig::Node* n, GrandMask* sel, int lid,
                            GrandMask* released, int* more, int* less) {
  if (!valid_id(n)) return GrandMask();
  if (n->nodeType == DareLogicConfig::FIELD) {
    if (n->logicId != lid) return GrandMask();
    slot(n)->reset();
    *more = *less = 1;
    sel->unset(lid);
    released->set(lid);
    return GrandMask::mask_i(lid);
  }
  for (const DareLogicConfig::Node* c = n->firstChild; c; c = c->nextNode) {
    GrandMask path = release(c, sel, lid, released, more, less);
    if (path.is_empty()) continue;
    int k = gather(n, *sel);
    if (k == 0) {
      slot(n)->reset();
      sel->unset(n->logicId);
      released->set(n->logicId);
    } else if (k == 1) {
      if (n->nodeType == DareLogicConfig::NOT) std::swap(*more, *less);
      take_single(n);
    } else if (!is_union(n->nodeType)) {
      if (*more)
        combine_all(n, k);
      else
        combine_one(n, c);
    } else {
      if (!*less && sel->is_set(c->logicId))
        combine_one(n, c);
      else
        combine_all(n, k);
    }
    return path | GrandMask::mask_i(n->logicId);
  }
  return GrandMask();
}

bool ListWalk::select(const DareLogicConfig::Node* n, GrandMask mask, GrandMask* valid) {
  if (!valid_id(n)) return false;
  if (n->nodeType == DareLogicConfig::FIELD) {
    bool on = mask.is_set(n->logicId) && existing[n->logicId] &&
              existing[n->logicId]->get_type() != DastInfoList::NOT_USED;
    if (on) valid->set(n->logicId);
    return on;
  }
  bool any = false;
  for (const DareLogicConfig::Node* c = n->firstChild; c; c = c->nextNode) any |= select(c, mask, valid);
  if (!any) {
    if (existing[n->logicId]) existing[n->logicId]->reset();
    return false;
  }
  int k = gather(n, *valid);
  if (k == 1)
    take_single(n);
  else
    combine_all(n, k);
  valid->set(n->logicId);
  return true;
}

}  // namespace

GrandMask DareLogicConfig::narrow(DastInfoList** existing, GrandMask selected, int lid,
                                  const DastInfoList* list, Large max_record, ZodAttach* at) const {
  ZodTimeSection ts("SELECT");
  if (rootNode == nullptr || existing == nullptr || list == nullptr || at == nullptr) return GrandMask();
  ListWalk w{existing, numNodes, max_record, at, std::vector<const DastInfoList*>(numNodes)};
  GrandMask sel = selected;
  int more = 0, less = 0;
  GrandMask path = w.narrow(rootNode, &sel, lid, list, &more, &less);
  if (path.is_empty()) return GrandMask();
  return selected | path;
}

GrandMask DareLogicConfig::release(DastInfoList** existing, GrandMask selected, int lid,
                                   Large max_record, ZodAttach* at) const {
  ZodTimeSection ts("SELECT");
  if (rootNode == nullptr || existing == nullptr || at == nullptr || !selected.is_set(lid))
    return selected;
  ListWalk w{existing, numNodes, max_record, at, std::vector<const DastInfoList*>(numNodes)};
  GrandMask sel = selected, released;
  int more = 1, less = 1;
  w.release(rootNode, &sel, lid, &released, &more, &less);
  return selected & ~released;
}

GrandMask DareLogicConfig::select(DastInfoList** existing, GrandMask selmask, Large max_record,
                                  ZodAttach* at) const {
  ZodTimeSection ts("SELECT");
  if (selmask.is_empty() || rootNode == nullptr || existing == nullptr || at == nullptr)
    return GrandMask();
  ListWalk w{existing, numNodes, max_record, at, std::vector<const DastInfoList*>(numNodes)};
  GrandMask valid;
  w.select(rootNode, selmask, &valid);
  return valid;
}

// ---------------------------------------------------------------- dot

int DareLogicConfig::write_dot(const char* path) const {
  if (path == nullptr || *path == '\0') return ZOD_ERROR("write_dot(path)", -1, -1);
  std::string file = path;
  struct stat st;
  if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
    file += "/logic.dot";
  } else if (file.size() < 4 || file.compare(file.size() - 4, 4, ".dot") != 0) {
    // Only a dot file is ever written.
    return ZOD_ERROR("file name ends in .dot", -1, -1);
  }
  FILE* f = fopen(file.c_str(), "w");
  if (f == nullptr) return ZOD_ERROR("f = fopen(file, \"w\")", -1, -1);
  fprintf(f, "digraph Boolean_Logic {\n");
  NodeIterator it(rootNode);
  while (it.has_next()) {
    const Node* n = it.get_next();
    if (n->nodeType == FIELD)
      fprintf(f, "%ld [shape=%s, label=\"%s\"];\n", (long)n->logicId, "circle",
              n->fieldName ? n->fieldName : "");
    else
      fprintf(f, "%ld [shape=%s, label=\"%s\"];\n", (long)n->logicId, "box", type_name(n->nodeType));
    for (const Node* c = n->firstChild; c; c = c->nextNode)
      fprintf(f, "%ld -> %ld;\n", (long)n->logicId, (long)c->logicId);
  }
  fprintf(f, "}\n");
  if (fclose(f) != 0) return ZOD_ERROR("fclose(f)", -1, -1);
  return 0;
}
