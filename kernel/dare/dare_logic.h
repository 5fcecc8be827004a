// DareLogicConfig: the logic expression of a fixed-form combination, such
// as (name&(street|city)&(zip:phone)), parsed into a tree of numbered nodes
// (logic ids, root 0). It answers which logic id a field has, which fields
// the tree names, which nodes an evaluation over some fields needs, which
// fields share a group with a selected one, and how per-field record lists
// combine along the tree (the session's context selection).
//
// Ownership: the tree owns its nodes and its field-name strings; copies
// duplicate the names, so a copy never depends on its source.
// Nodes are allocated one by one (new) and freed by `destroy_recursive`.
// Threads: a parsed tree is only read during evaluations and may be read by
// several threads at once; narrow, release and select change only the
// caller's lists (one caller at a time per list array). The process-wide
// plus weight is an atomic setting.
#ifndef DARE_LOGIC_H
#define DARE_LOGIC_H

#include "kernel/dare/dare_grand_mask.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

class DastInfoList;
class ZodReporter;
template <class T> class DynStack;

class DareLogicConfig {
public:
  enum Type { INVALID = 0, FIELD = 1, AND = 2, OR = 3, PLUS_OR = 4, PLUS_AND = 5, NOT = 6 };
  // Above this many nodes the masks cannot tell logic ids apart.
  static constexpr int MAX_MASK_NODES = 128;

  class Node {
  public:
    Type nodeType = INVALID;
    int numChildren = 0;
    Node* parentNode = nullptr;
    Node* nextNode = nullptr;
    Node* firstChild = nullptr;
    const char* fieldName = nullptr;  // owned by the tree's memAt
    int logicId = 0;

    Node() = default;
    // A deep copy of `orig` and its subtree (not its siblings) under
    // `parent`, names copied into `at`.
    Node(const Node* orig, Node* parent, ZodAttach* at);
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // Frees the following siblings and the children, then the node.
    void destroy_recursive();
    // Numbers this node `id`, its following siblings id + 1, ..., then the
    // children; the next free id.
    int set_logic_id(int id, Node* parent);
    int get_slots_needed(GrandMask used, GrandMask* needed) const;
  };

  // Pops a node and pushes its children first to last: the root first,
  // then the subtree of its last child, and so on.
  class NodeIterator {
  public:
    explicit NodeIterator(Node* root);
    ~NodeIterator();
    NodeIterator(const NodeIterator&) = delete;
    NodeIterator& operator=(const NodeIterator&) = delete;
    bool has_next() const;
    Node* get_next();

  private:
    DynStack<Node*>* nodeStack;
  };

  ZodAttach memAt;       // owner of the field names
  Node* rootNode;
  int numNodes;
  int plusWeight;        // 0..100, taken from the process-wide setting

  DareLogicConfig();
  DareLogicConfig(const DareLogicConfig& other);
  DareLogicConfig& operator=(const DareLogicConfig&) = delete;
  ~DareLogicConfig();

  // A deep copy of `other` (this tree cleared first); 0.
  int copy(const DareLogicConfig* other);
  // No root, numNodes 0, plusWeight from the process-wide setting; 0.
  int clear();
  // Parses `logic` (strict: one parenthesised '&' group; permissive: the
  // text is wrapped in parentheses). 0, or -1 with warnings to `rep` (null:
  // the default reporter). Both modes fail on unbalanced parentheses, on
  // text after the expression, on a missing operand or operator and on
  // nesting deeper than 400 levels; trailing blanks are ignored. A failed
  // parse leaves a partial tree: parse again or clear before using it.
  int parse(const char* logic, bool permissive, ZodReporter* rep);

  int get_logic_id(const char* name) const;
  // Names of the FIELD nodes by increasing logic id into `names` (room for
  // numNodes entries; the strings belong to the tree); their number.
  int get_logic_fields(const char** names) const;
  int get_plus_weight() const { return plusWeight; }
  int get_num_slots() const { return numNodes; }
  // A new iterator from the root; the caller deletes it.
  NodeIterator* get_node_iter() const;
  // Appends a new last child (INVALID, named `name` when given); null when
  // another node already carries that name.
  Node* add_child(Node* node, const char* name);

  // `select` plus the fields that follow a selected node within its
  // top-level group (those reached through a node that is not AND);
  // `root` (may be null): that group's id, 0 for several groups, -1 for none.
  GrandMask get_select_fields(GrandMask select, int* root) const;
  // Adds to `needed` the used leaves, the root and every inner node with a
  // used leaf below it; their number (0 for an empty `used`).
  int get_slots_needed(GrandMask used, GrandMask* needed) const;

  // Record-list selection along the tree. `existing` holds one list pointer
  // per logic id (numNodes entries), owned by the caller; a null entry is
  // filled with a new list from `at`. Computed lists live in `at`; a NOT
  // node holds the ids 1..max_record its child lacks. The answers are the
  // masks of logic ids whose lists are valid afterwards.
  // narrow: field `lid` gets a copy of `list`; empty when no leaf has `lid`.
  GrandMask narrow(DastInfoList** existing, GrandMask selected, int lid, const DastInfoList* list,
                   Large max_record, ZodAttach* at) const;
  // release: field `lid` loses its list; an unselected `lid` changes nothing.
  GrandMask release(DastInfoList** existing, GrandMask selected, int lid, Large max_record,
                    ZodAttach* at) const;
  // select: recomputes every inner list from the fields in `selmask`.
  GrandMask select(DastInfoList** existing, GrandMask selmask, Large max_record,
                   ZodAttach* at) const;

  // The process-wide plus weight: a value in 0..100 is taken; either way
  // the current value is returned.
  static int set_plus_weight(int weight);
  // The process-wide plus weight, for tests that restore it.
  static int test_default_plus_weight();

  // The tree in Graphviz dot form, for debugging: into "<path>/logic.dot"
  // when `path` is a directory, else into `path`, which must end in ".dot".
  // Nothing else is written or run. 0, or -1 (reported).
  int write_dot(const char* path) const;

private:
  struct ParseState;
  // Fills `node` from the start of `text`; the characters consumed, or -1.
  int parse_recursive(Node* node, const char* text, ParseState* ps, int depth);
};

#endif
