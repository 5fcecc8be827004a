// B-trees with wide nodes for large numbers of keys:
//   BSet<K, V>  one node of up to 1,000 sorted entries; carries the algorithms;
//   BTree<K, V> a map over BSet nodes, ordered by a comparison of its owner,
//               whose root always holds the minimum key as a real entry;
//   BMap<V>     a map keyed by signed 64-bit integers, without nodes until its
//               first insertion;
//   BIter<K, V> an iterator over the entries in key order, both ways.
//
// Keys and values are small plain values (numbers, pointers), copied by value;
// a new entry's value is zero, so find-or-insert also tells the caller whether
// the key was new. The trees never own, copy or free what keys and values point
// to. Entries are never removed one by one: a tree only grows until it is
// emptied as a whole.
//
// Comparisons answer like strcmp and are called with the sought key first.
// Walks visit every entry whatever the callback returns and answer the sum of
// the results. An empty comparison or callback throws `std::bad_function_call`.
//
// Thread rules: no locks; one caller at a time per tree, lookups included.
#ifndef ZOD_BTREE_H
#define ZOD_BTREE_H

#include <cassert>
#include <cstring>
#include <functional>
#include <type_traits>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

template <class K, class V>
class BIter;

// A node. Nodes are plain global allocations of their full size (each an owner
// of memory blocks, released when the node is freed). In an inner node, entry
// i's key is not above any key of child i's subtree, and every key of that
// subtree is below entry i + 1's key; all leaves are at the same depth; every
// node but the root holds 500 to 1,000 entries, an inner root at least 2.
template <class K, class V>
class BSet : public ZodAttach {
    static_assert(std::is_trivially_copyable_v<K> && std::is_trivially_copyable_v<V>,
                  "entries are moved by block copies");

public:
    static constexpr int maxMaps = 1000;
    typedef std::function<int(K, K)> Cmp;
    typedef std::function<long(K, V*)> Func;

    struct Map {
        K key;
        union {
            V value;     // in a leaf
            BSet* next;  // in an inner node: the child
        };
    };

    int isLeaf;
    int numMaps;
    Map firstMap[maxMaps];

    explicit BSet(int leaf) : isLeaf(leaf), numMaps(0) {}
    BSet(const BSet&) = delete;
    BSet& operator=(const BSet&) = delete;

    // Find-or-insert in this subtree: the key's value slot (zero when new).
    // When this node had to split, `*low` and `*high` receive the two new
    // nodes that replace it and this node is left unchanged for the caller to
    // free; otherwise `*high` stays null. Callers pass both as null.
    V* insert(K key, BSet** low, BSet** high, Cmp* cmp) {
        bool found = false;
        int p = find(key, *cmp, &found);
        if (isLeaf) {
            if (found)
                return &firstMap[p].value;
            if (numMaps < maxMaps)
                return new_value(p + 1, key);
            split(low, high);
            int half = numMaps / 2;
            return p < half ? (*low)->new_value(p + 1, key) : (*high)->new_value(p + 1 - half, key);
        }
        if (p < 0) {
            firstMap[0].key = key;
            p = 0;
        }
        BSet* child = firstMap[p].next;
        V* slot = child->insert(key, low, high, cmp);
        if (*high == nullptr)
            return slot;
        BSet* childLow = *low;
        BSet* childHigh = *high;
        if (numMaps < maxMaps) {
            free_node(child);
            firstMap[p].next = childLow;
            new_child(p + 1, childHigh);
            *high = nullptr;
            return slot;
        }
        // Split before anything changes, so that running out of memory leaves
        // this subtree as it was.
        try {
            split(low, high);
        } catch (...) {
            delete childLow;
            delete childHigh;
            throw;
        }
        free_node(child);
        int half = numMaps / 2;
        BSet* into = p < half ? *low : *high;
        int at = p < half ? p : p - half;
        into->firstMap[at].next = childLow;
        into->new_child(at + 1, childHigh);
        return slot;
    }

    // The key's value slot, or null when the key is absent.
    V* search(K key, Cmp* cmp) {
        BSet* n = this;
        for (;;) {
            bool found = false;
            int p = n->find(key, *cmp, &found);
            if (p < 0)
                return nullptr;
            if (n->isLeaf)
                return found ? &n->firstMap[p].value : nullptr;
            n = n->firstMap[p].next;
        }
    }

    // Entries in the leaves of this subtree.
    int size() const {
        if (isLeaf)
            return numMaps;
        int sum = 0;
        for (int i = 0; i < numMaps; ++i)
            sum += firstMap[i].next->size();
        return sum;
    }

    // Calls `func` on every entry in ascending key order (`back`: descending).
    // The callback is shared by the whole walk, so a stateful one keeps its
    // state from leaf to leaf.
    VInt action(const Func& func) {
        VInt sum = 0;
        for (int i = 0; i < numMaps; ++i)
            sum += isLeaf ? func(firstMap[i].key, &firstMap[i].value) : firstMap[i].next->action(func);
        return sum;
    }
    VInt back(const Func& func) {
        VInt sum = 0;
        for (int i = numMaps - 1; i >= 0; --i)
            sum += isLeaf ? func(firstMap[i].key, &firstMap[i].value) : firstMap[i].next->back(func);
        return sum;
    }

    // Frees every node below this one; this node keeps its (now dangling)
    // entries, so an owner that keeps it must reset it.
    int remove() {
        if (isLeaf)
            return 0;
        for (int i = 0; i < numMaps; ++i) {
            BSet* child = firstMap[i].next;
            child->remove();
            free_node(child);
        }
        return 0;
    }

    // Calls `func` on every entry while freeing the nodes below this one: the
    // children of an inner node from the last to the first, each freed after
    // its subtree was visited, the entries of a leaf in ascending order.
    VInt remove(const Func& func) {
        VInt sum = 0;
        if (isLeaf) {
            for (int i = 0; i < numMaps; ++i)
                sum += func(firstMap[i].key, &firstMap[i].value);
            return sum;
        }
        for (int i = numMaps - 1; i >= 0; --i) {
            BSet* child = firstMap[i].next;
            sum += child->remove(func);
            free_node(child);
        }
        return sum;
    }

    // The node becomes a leaf with the single entry (key, zero).
    void root_init(K key) {
        isLeaf = 1;
        numMaps = 1;
        firstMap[0].key = key;
        firstMap[0].value = V{};
    }

    // The root, split into `low` and `high`, becomes in place an inner node
    // with two entries: the root object never moves.
    void root_split(BSet* low, BSet* high) {
        isLeaf = 0;
        numMaps = 2;
        firstMap[0].key = low->firstMap[0].key;
        firstMap[0].next = low;
        firstMap[1].key = high->firstMap[0].key;
        firstMap[1].next = high;
    }

    static void free_node(BSet* n) {
        n->release();
        delete n;
    }

private:
    // The last entry whose key is not above `key`, or -1 when it is below all.
    int find(K key, const Cmp& cmp, bool* found) const {
        int lo = 0;
        int hi = numMaps;
        while (lo < hi) {
            int mid = (lo + hi) / 2;
            int c = cmp(key, firstMap[mid].key);
            if (c == 0) {
                *found = true;
                return mid;
            }
            if (c > 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo - 1;
    }

    // Opens slot `at` by moving the later entries up by one.
    Map* open_slot(int at) {
        assert(numMaps < maxMaps && at >= 0 && at <= numMaps);
        std::memmove(static_cast<void*>(firstMap + at + 1), firstMap + at,
                     static_cast<size_t>(numMaps - at) * sizeof(Map));
        ++numMaps;
        return firstMap + at;
    }
    V* new_value(int at, K key) {
        Map* m = open_slot(at);
        m->key = key;
        m->value = V{};
        return &m->value;
    }
    void new_child(int at, BSet* child) {
        Map* m = open_slot(at);
        m->key = child->firstMap[0].key;
        m->next = child;
    }

    // Two new nodes of this node's kind receive its lower and upper halves.
    void split(BSet** low, BSet** high) const {
        BSet* lo = new BSet(isLeaf);
        BSet* hi;
        try {
            hi = new BSet(isLeaf);
        } catch (...) {
            delete lo;
            throw;
        }
        int half = numMaps / 2;
        lo->numMaps = half;
        hi->numMaps = numMaps - half;
        std::memcpy(static_cast<void*>(lo->firstMap), firstMap, static_cast<size_t>(half) * sizeof(Map));
        std::memcpy(static_cast<void*>(hi->firstMap), firstMap + half,
                    static_cast<size_t>(numMaps - half) * sizeof(Map));
        *low = lo;
        *high = hi;
    }
};

// An iterator over a tree's entries in key order. Between the last entry and
// the end it stands past the end (`more` false; `prev` comes back), before the
// first entry before the beginning (`next` comes forward). The path holds at
// most 8 inner levels, more than any tree of these nodes can have in memory.
template <class K, class V>
class BIter {
public:
    static constexpr int maxLevel = 8;

    int leafPos = 0;              // entry position in the current leaf
    BSet<K, V>* leafSet;          // the current leaf; null for an empty map
    BSet<K, V>* setStack[maxLevel];  // inner nodes from the root down
    int posStack[maxLevel];       // the child position taken in each
    int numLevel = 0;

    // Starts on the first entry when `dir` is 0, on the last entry otherwise
    // (for walking down with `prev`). `node` may be null: nothing to visit.
    BIter(BSet<K, V>* node, int dir) : leafSet(node) {
        if (node == nullptr)
            return;
        if (dir == 0)
            descend_first(node);
        else
            descend_last(node);
    }

    // Moves to the following entry; 0 (standing past the end) when there is
    // none.
    int next() {
        if (leafSet == nullptr || leafPos >= leafSet->numMaps)
            return 0;
        if (++leafPos < leafSet->numMaps)
            return 1;
        for (int level = numLevel - 1; level >= 0; --level) {
            BSet<K, V>* n = setStack[level];
            if (posStack[level] + 1 < n->numMaps) {
                numLevel = level + 1;
                descend_first(n->firstMap[++posStack[level]].next);
                return 1;
            }
        }
        return 0;
    }

    // Moves to the preceding entry; 0 (standing before the beginning) when
    // there is none.
    int prev() {
        if (leafSet == nullptr || leafPos < 0)
            return 0;
        if (--leafPos >= 0)
            return 1;
        for (int level = numLevel - 1; level >= 0; --level) {
            if (posStack[level] > 0) {
                numLevel = level + 1;
                descend_last(setStack[level]->firstMap[--posStack[level]].next);
                return 1;
            }
        }
        return 0;
    }

    // Whether an entry is current.
    bool more() const { return leafSet != nullptr && leafPos >= 0 && leafPos < leafSet->numMaps; }

    // Back to the first entry.
    void rewind() {
        if (leafSet == nullptr)
            return;
        BSet<K, V>* root = numLevel > 0 ? setStack[0] : leafSet;
        numLevel = 0;
        descend_first(root);
    }

    // The current entry's key and value; zero when no entry is current.
    K key() const { return more() ? leafSet->firstMap[leafPos].key : K{}; }
    V value() const { return more() ? leafSet->firstMap[leafPos].value : V{}; }
    K item() const { return key(); }
    // Requires: an entry is current.
    V& info() {
        assert(more());
        return leafSet->firstMap[leafPos].value;
    }

private:
    void descend_first(BSet<K, V>* n) {
        while (!n->isLeaf) {
            assert(numLevel < maxLevel);
            setStack[numLevel] = n;
            posStack[numLevel++] = 0;
            n = n->firstMap[0].next;
        }
        leafSet = n;
        leafPos = 0;
    }
    void descend_last(BSet<K, V>* n) {
        while (!n->isLeaf) {
            assert(numLevel < maxLevel);
            setStack[numLevel] = n;
            posStack[numLevel++] = n->numMaps - 1;
            n = n->firstMap[n->numMaps - 1].next;
        }
        leafSet = n;
        leafPos = n->numMaps - 1;
    }
};

// A map whose root always holds `minValue` as an ordinary entry (visited by
// walks, counted by `size`). A key below the minimum is accepted and sorts
// before it. The comparison belongs to the caller and must outlive the tree.
template <class T, class V>
class BTree {
public:
    typedef BSet<T, V> Node;

    Node* rootSet;
    std::function<int(T, T)>* cmpFunc;
    T minValue;

    BTree(std::function<int(T, T)>* cmp, T minVal) : rootSet(new Node(1)), cmpFunc(cmp), minValue(minVal) {
        rootSet->root_init(minValue);
    }
    ~BTree() {
        remove();
        Node::free_node(rootSet);
    }
    BTree(const BTree&) = delete;
    BTree& operator=(const BTree&) = delete;

    // Find-or-insert: the key's value slot, zero for a new key.
    V* insert(T key) {
        Node* low = nullptr;
        Node* high = nullptr;
        V* slot = rootSet->insert(key, &low, &high, cmpFunc);
        if (high != nullptr)
            rootSet->root_split(low, high);
        return slot;
    }
    V& operator[](T key) { return *insert(key); }
    V* search(T key) { return rootSet->search(key, cmpFunc); }
    int size() const { return rootSet->size(); }
    VInt action(const typename Node::Func& func) { return rootSet->action(func); }
    VInt back(const typename Node::Func& func) { return rootSet->back(func); }

    // Empties the tree back to its minimum-key entry.
    int remove() {
        rootSet->remove();
        rootSet->root_init(minValue);
        return 0;
    }
    // The same after calling `func` on every entry (the minimum one included),
    // leaf by leaf from the last leaf to the first.
    VInt remove(const typename Node::Func& func) {
        VInt sum = rootSet->remove(func);
        rootSet->root_init(minValue);
        return sum;
    }

    class Iter : public BIter<T, V> {
    public:
        Iter(BTree* tree, int dir) : BIter<T, V>(tree->rootSet, dir) {}
    };
};

// A map from signed 64-bit keys in plain numeric order; no nodes while empty.
template <class V>
class BMap {
public:
    typedef BSet<VInt, V> Node;

    Node* rootSet = nullptr;
    std::function<int(VInt, VInt)> cmpFunc = [](VInt a, VInt b) { return a > b ? 1 : (a < b ? -1 : 0); };

    BMap() = default;
    ~BMap() { remove(); }
    BMap(const BMap&) = delete;
    BMap& operator=(const BMap&) = delete;

    V* insert(VInt key) {
        if (rootSet == nullptr) {
            rootSet = new Node(1);
            rootSet->root_init(key);
            return &rootSet->firstMap[0].value;
        }
        Node* low = nullptr;
        Node* high = nullptr;
        V* slot = rootSet->insert(key, &low, &high, &cmpFunc);
        if (high != nullptr)
            rootSet->root_split(low, high);
        return slot;
    }
    V& operator[](VInt key) { return *insert(key); }
    V* search(VInt key) { return rootSet == nullptr ? nullptr : rootSet->search(key, &cmpFunc); }
    int size() const { return rootSet == nullptr ? 0 : rootSet->size(); }
    VInt action(const typename Node::Func& func) { return rootSet == nullptr ? 0 : rootSet->action(func); }
    VInt back(const typename Node::Func& func) { return rootSet == nullptr ? 0 : rootSet->back(func); }

    // Frees every node, the root included.
    int remove() {
        if (rootSet != nullptr) {
            rootSet->remove();
            Node::free_node(rootSet);
            rootSet = nullptr;
        }
        return 0;
    }
    VInt remove(const typename Node::Func& func) {
        if (rootSet == nullptr)
            return 0;
        VInt sum = rootSet->remove(func);
        Node::free_node(rootSet);
        rootSet = nullptr;
        return sum;
    }

    class Iter : public BIter<VInt, V> {
    public:
        Iter(BMap* map, int dir) : BIter<VInt, V>(map->rootSet, dir) {}
    };
};

extern template class BSet<VInt, long>;
extern template class BMap<long>;

#endif
