// ZodBigTree: a large ordered map from C strings to word-sized values.
//
// A B-tree of `ZodBigSet` nodes (zod_bigtree_template.h): every node is one
// 16,040-byte block whose 16,000-byte map area also holds the key bytes, so a
// tree of millions of keys costs one allocation per node, not per key. The
// tree adds the comparator, a root node that never moves, the empty sentinel
// key, the count of node memory, whole-tree walks, an iterator and, for
// `long` values, a saved form.
//
// Invariants between operations:
//   1. The empty key is always present, with the value it was last given; it
//      orders first under the comparator and `destroy` refuses it.
//   2. `rootSet` is the same node object from `init` to the destructor.
//   3. `memoryUsage` is 16,040 per node plus length + 1 of every key of more
//      than 1,000 characters inserted since the last reset.
//
// Ownership: the tree owns its nodes and, through them, copies of its keys;
// callers need not keep key strings alive. It never reads or frees what a
// value points to: a tree of pointers is emptied by its owner with
// `remove(fn)` or `back_remove(fn)`. A value address from `insert`, `search`
// or an iterator is valid only until the next insertion, removal or reset.
//
// Threads: one caller at a time; no operation takes a lock. An iterator or a
// walk is invalidated by any change of the tree.
//
// Derived trees that order keys differently (through a character map) build
// with `ZodBigTree(false)`, install their comparator and root with `init`, and
// override `insert`, `search` and `destroy` to call the workers with the
// converted key as the compared form.
//
// This header is also the home of the integer-keyed B-trees (`BSet`, `BTree`,
// `BMap`, zod_btree.h), which live beside the string trees.
#ifndef ZOD_BIGTREE_H
#define ZOD_BIGTREE_H

#include <cstring>
#include <functional>

#include "kernel/zod/zod_bigtree_template.h"
#include "kernel/zod/zod_btree.h"
#include "kernel/zod/zod_types.h"

class ZodFile;

template <class V>
class ZodBigTree {
public:
  typedef ZodBigSet<V> Set;
  typedef std::function<long(const char*, V*)> ActionFunc;
  typedef std::function<long(const char*, const V*)> ConstActionFunc;

  // Default comparator (strcmp), a root leaf holding only the empty key.
  ZodBigTree() { init(); }
  virtual ~ZodBigTree();
  ZodBigTree(const ZodBigTree&) = delete;
  ZodBigTree& operator=(const ZodBigTree&) = delete;

  // The value address of `key`; a new key gets the value 0. Null for a null key.
  virtual V* insert(const char* key) { return insert_worker(key, key); }
  // The value address of `key`, or null when absent (or for a null key).
  virtual V* search(const char* key) { return search_worker(key, nullptr); }
  // 0 for the empty key (refused), -1 when absent (or for a null key), else
  // the positive count of maps left in the uppermost node that lost one.
  virtual int destroy(const char* key) { return destroy_worker(key); }

  // Requires: `key` is not null.
  V& operator[](const char* key) { return *insert(key); }

  // Entries, the empty key included.
  int size() const { return rootSet->size(); }

  // Walks call fn(key, value address) on every entry and answer the sum of
  // the results; no result stops them.
  VInt action(ActionFunc fn);
  VInt const_action(ConstActionFunc fn) const { return rootSet->const_action(&fn); }
  VInt const_action(ConstActionFunc* fn) const { return rootSet->const_action(fn); }
  VInt back(ActionFunc fn) { return rootSet->back(&fn); }
  // Walk and free every node, then reset: the tree holds only the empty key
  // (value 0). Also reset when fn throws, before the exception passes on.
  VInt remove(ActionFunc fn);
  VInt back_remove(ActionFunc fn);
  // Reset without a walk. 0.
  int remove();

  Set* get_root_set() const { return rootSet; }
  Huge get_memory_usage() const { return memoryUsage; }

  // Saved form, for `long` values only (other value types do not compile):
  // the entry count as a 32-bit int, then per entry in ascending order the
  // key as a text and the value as a 64-bit int. Write failures throw from
  // `ZodFile`. 0.
  VInt save(ZodFile* file) const = delete;
  // Adds the entries of a saved form (a key present gets the value read).
  // Trusts nothing: a short or corrupt image answers a negative code with one
  // failure line, keeping the entries read before the fault. 0 on success.
  VInt read(ZodFile* file) = delete;

  // Find-or-insert comparing `alt_key` and storing a copy of `key`.
  V* insert_worker(const char* key, const char* alt_key);
  // `norm` is passed to the node search unchanged (null from every caller).
  V* search_worker(const char* key, const char** norm) {
    return key ? rootSet->search(key, norm) : nullptr;
  }
  int destroy_worker(const char* key);

  // Ascending (or, built with `backwards`, descending) iterator over the
  // entries, reading the leaves in place. Requires: the tree holds at most 7
  // inner levels (a deeper tree throws `ZodException` at construction).
  class Iter {
  public:
    explicit Iter(ZodBigTree* tree, bool backwards = false);
    // Moves to the following entry: 1, or 0 when the iteration has ended.
    int next();
    int more() const { return leafSet != nullptr; }
    // The current entry; null once the iteration has ended.
    const char* key() const { return leafSet ? leafSet->get_key(leafPos) : nullptr; }
    V* value() const { return leafSet ? leafSet->get_val(leafPos) : nullptr; }

  private:
    static constexpr int kStackSize = 8;

    int start_pos(Set* node) const { return backWards ? node->get_num_maps() - 1 : 0; }
    bool step(int* pos, const Set* node) const {
      return backWards ? --*pos >= 0 : ++*pos < node->get_num_maps();
    }

    int leafPos;                   // entry in the current leaf
    Set* leafSet;                  // current leaf; null when ended
    Set* setStack[kStackSize];     // leaf's parent first, the root, then null
    int posStack[kStackSize];      // child taken in each stacked node
    int numLevel;                  // inner levels above the leaves
    bool backWards;
  };

protected:
  // With `do_init` false: no comparator, no root; the derived constructor
  // then calls `init(func, root)`.
  explicit ZodBigTree(bool do_init) {
    if (do_init) init();
  }
  // Requires: no root yet.
  void init();
  // Takes `func` as the comparator and seeds `root` (null: a new plain node)
  // with the empty key. Requires: no root yet; `root` was made with the
  // address of `cmpFunc`.
  void init(CompareFunc func, Set* root);

  CompareFunc cmpFunc;        // every node points at this one object
  Set* rootSet = nullptr;
  int numActions = 0;         // ascending walks under way
  Huge memoryUsage = 0;
};

// ---------------------------------------------------------------- tree

template <class V>
ZodBigTree<V>::~ZodBigTree() {
  if (!rootSet) return;
  rootSet->remove();
  delete rootSet;
}

template <class V>
void ZodBigTree<V>::init() {
  init([](const char* a, const char* b) { return strcmp(a, b); }, nullptr);
}

template <class V>
void ZodBigTree<V>::init(CompareFunc func, Set* root) {
  cmpFunc = std::move(func);
  rootSet = root ? root : new Set(1, &cmpFunc);
  rootSet->root_init();
  numActions = 0;
  memoryUsage = Set::NODE_BYTES;
}

template <class V>
V* ZodBigTree<V>::insert_worker(const char* key, const char* alt_key) {
  if (!key || !alt_key) return nullptr;
  Set* low = nullptr;
  Set* high = nullptr;
  V* val = rootSet->insert_worker(key, alt_key, &low, &high, &memoryUsage);
  // The root object stays; it becomes the inner node over its two halves.
  if (high) rootSet->root_split(low, high);
  return val;
}

template <class V>
int ZodBigTree<V>::destroy_worker(const char* key) {
  if (!key) return -1;
  if (!*key) return 0;  // the sentinel stays
  return rootSet->destroy(key, &memoryUsage);
}

template <class V>
VInt ZodBigTree<V>::action(ActionFunc fn) {
  // Restored on every exit, exceptions of any kind included.
  struct Count {
    int* n;
    explicit Count(int* c) : n(c) { ++*n; }
    ~Count() { --*n; }
  } count(&numActions);
  return rootSet->action(&fn);
}

namespace zod_bigtree_detail {

// Resets a tree when a freeing walk ends, also by an exception: a walk cut
// short leaves maps whose children are already freed.
template <class Tree>
struct ResetOnExit {
  Tree* tree;
  ~ResetOnExit() { tree->remove(); }
};

}  // namespace zod_bigtree_detail

template <class V>
VInt ZodBigTree<V>::remove(ActionFunc fn) {
  zod_bigtree_detail::ResetOnExit<ZodBigTree> reset{this};
  return rootSet->remove(&fn);
}

template <class V>
VInt ZodBigTree<V>::back_remove(ActionFunc fn) {
  zod_bigtree_detail::ResetOnExit<ZodBigTree> reset{this};
  return rootSet->back_remove(&fn);
}

template <class V>
int ZodBigTree<V>::remove() {
  if (!rootSet->is_leaf()) rootSet->remove();
  rootSet->root_init();
  memoryUsage = Set::NODE_BYTES;
  return 0;
}

// The saved form exists for `long` values; defined in zod_bigtree.cpp.
template <>
VInt ZodBigTree<long>::save(ZodFile* file) const;
template <>
VInt ZodBigTree<long>::read(ZodFile* file);

// ---------------------------------------------------------------- iterator

namespace zod_bigtree_detail {

// Throws `ZodException` for a tree deeper than the iterator's stacks.
[[noreturn]] void throw_too_deep();

}  // namespace zod_bigtree_detail

template <class V>
ZodBigTree<V>::Iter::Iter(ZodBigTree* tree, bool backwards)
    : leafPos(0), leafSet(nullptr), setStack(), posStack(), numLevel(0), backWards(backwards) {
  Set* node = tree->rootSet;
  while (!node->is_leaf()) {
    if (numLevel == kStackSize - 1) zod_bigtree_detail::throw_too_deep();
    memmove(setStack + 1, setStack, numLevel * sizeof(setStack[0]));
    memmove(posStack + 1, posStack, numLevel * sizeof(posStack[0]));
    setStack[0] = node;
    posStack[0] = start_pos(node);
    ++numLevel;
    node = node->get_next(posStack[0]);
  }
  setStack[numLevel] = nullptr;
  leafSet = node;
  leafPos = start_pos(node);
  if (leafPos < 0 || leafPos >= node->get_num_maps()) next();
}

template <class V>
int ZodBigTree<V>::Iter::next() {
  if (!leafSet) return 0;
  if (step(&leafPos, leafSet)) return 1;
  // Climb to the nearest level with a further child, then descend to its
  // first (last) leaf; only a leaf without maps sends the walk round again.
  for (;;) {
    int level = 0;
    for (;; ++level) {
      if (!setStack[level]) {
        leafSet = nullptr;
        return 0;
      }
      if (step(&posStack[level], setStack[level])) break;
    }
    for (int j = level; j >= 1; --j) {
      Set* child = setStack[j]->get_next(posStack[j]);
      setStack[j - 1] = child;
      posStack[j - 1] = start_pos(child);
    }
    leafSet = setStack[0]->get_next(posStack[0]);
    leafPos = start_pos(leafSet);
    if (leafPos >= 0 && leafPos < leafSet->get_num_maps()) return 1;
  }
}

#endif
