// The wide node of the library's large sorted string trees.
//
// A node is one 16,040-byte block: up to 999 maps (a key with a value in a
// leaf, a key with a child node in an inner node) in ascending key order, and
// the bytes of their keys, packed from the end of the map array downward:
//
//     firstMap[0] firstMap[1] ... firstMap[numMaps-1] | room | key bytes ...
//     ^ front                                          lastString    heap end ^
//
// A key of up to 999 characters is copied into that string area while there
// is room; a longer one, or one that does not fit, is an attached copy owned
// by the node (its `ZodAttach` base). The node carries the whole algorithm of
// a B-tree over such nodes; the tree object (`ZodBigTree`, zod_bigtree.h) only
// holds the root, the comparator and the memory count.
//
// Two layers:
// - `ZodBigNode`: everything that does not depend on the value type, compiled
//   once (zod_bigtree_template.cpp). A value is an 8-byte word it only zeroes
//   and moves.
// - `ZodBigSet<V>`: the typed node, for any V of 8 bytes (integers, pointers).
//   It adds typed value addresses, typed walks and `create_new_set`.
//
// How a tree drives its root (the root object stays the same for the tree's
// whole life):
//     CompareFunc cmpFunc;                           // owned by the tree
//     ZodBigSet<V>* root = new ZodBigSet<V>(1, &cmpFunc);
//     root->root_init();                             // the empty key, value 0
//     Huge memoryUsage = ZodBigNode::NODE_BYTES;
//   insert:  ZodBigSet<V>* low = nullptr; ZodBigSet<V>* high = nullptr;
//            V* v = root->insert_worker(key, alt_key, &low, &high, &memoryUsage);
//            if (high) root->root_split(low, high);
//   search:  root->search(key);   destroy: root->destroy(key, &memoryUsage);
//   reset:   root->remove(); root->root_init(); memoryUsage = NODE_BYTES;
//   walks:   root->action(&fn) ... ; an iterator reads the nodes through
//            is_leaf(), get_num_maps(), get_next(i), get_key(i), get_val(i).
// A derived node class (the node of a tree ordered through a character map)
// derives from `ZodBigSet<V>` and overrides `create_new_set` to return a node
// of its own class, so that every split produces nodes of that class; its
// memory still counts as `NODE_BYTES`.
//
// Ownership: a node owns its attached key copies, never its values, and never
// frees a child in its destructor: children are freed by the operations that
// say so (`insert_worker` after a child's split, `destroy` of an emptied child,
// `remove`, `remove(func)`, `back_remove(func)`). Nodes come from the general
// heap (plain new/delete), not from the block allocator's pools.
//
// Thread rules: no locks; one caller at a time per tree.
//
// Invariants of a tree between operations:
//  1. the keys of a node ascend strictly; no two leaf keys compare equal;
//  2. the key of map i of an inner node orders at or before every key of
//     child i's subtree and after every key of child i - 1's subtree; a key
//     ordering before map 0's key (after removals) is absent below the node,
//     and an insertion of it lowers map 0's key to it;
//  3. all leaves lie at the same depth; an inner node holds at least one map;
//  4. a node holds at most 999 maps: an insertion needs 17 bytes of room.
//
// Value addresses and key pointers stay valid until the node holding them
// changes: an insertion into or removal from the same leaf moves them, a
// split leaves them in the old node, which the parent then frees.
#ifndef ZOD_BIGTREE_TEMPLATE_H
#define ZOD_BIGTREE_TEMPLATE_H

#include <functional>
#include <new>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

// The comparator of the large string sets and trees: negative, 0 or positive
// as `a` orders before, equal to or after `b`. Every call passes the sought (or
// new) form first and a stored key second. An empty function object throws
// `std::bad_function_call` at the first comparison.
typedef std::function<int(const char* a, const char* b)> CompareFunc;

class ZodBigNode;

// One entry of a node (16 bytes). The value word is raw storage for the typed
// layer's V, so this layer can zero and move it without knowing V.
struct ZodBigMap {
    const char* key;
    union {
        alignas(8) unsigned char value[8];  // in a leaf
        ZodBigNode* next;                   // in an inner node: the child
    };
};

static_assert(sizeof(ZodBigMap) == 16, "a map is a key pointer and one word");

// Walk callbacks of the untyped layer: `fn` is the typed layer's callable.
typedef long (*ZodBigVisit)(void* fn, const char* key, void* value);

class ZodBigNode : public ZodAttach {
public:
    static constexpr int MAX_MAPS = 1000;     // size of the map array; 999 in use at most
    static constexpr long AREA_BYTES = 16000; // the map array, shared with the key bytes
    static constexpr long NODE_BYTES = 16040; // what the memory count adds per node
    static constexpr long MAX_IN_NODE = 1000; // largest key copy (NUL included) in the area
    static constexpr long LONG_KEY = 1000;    // longer keys need 17 bytes and are counted
    static constexpr long MAP_ROOM = 17;      // a map and at least one byte to spare

    int isLeaf;
    int numMaps;
    char* lastString;
    ZodBigMap firstMap[MAX_MAPS];
    CompareFunc* cmpFunc;

    // An empty node: no maps, an empty string area, map 0 zeroed.
    ZodBigNode(int leaf, CompareFunc* func);
    ZodBigNode(const ZodBigNode&) = delete;
    ZodBigNode& operator=(const ZodBigNode&) = delete;

    // A new empty node of the receiver's class with the receiver's leaf flag;
    // the caller owns it.
    virtual ZodBigNode* create_new_set(CompareFunc* func) = 0;
    // Releases the attached key copies only.
    virtual ~ZodBigNode();

    int get_num_maps() const { return numMaps; }
    int is_leaf() const { return isLeaf; }
    const char* get_key() const { return firstMap[0].key; }
    const char* get_key(int num) const { return firstMap[num].key; }
    void* get_val(int num) { return firstMap[num].value; }
    ZodBigNode* get_next(int idx) const { return firstMap[idx].next; }

    // Bytes between the end of the maps in use and the string area.
    long room() const;
    // 16 per map in use plus the string area, the bytes of removed keys included.
    long used_bytes() const;
    // Whether `p` lies in this node's string area (else the key is attached).
    bool in_area(const char* p) const;

    // The position of `question`: the map equal to it, else the last map
    // ordering before it, else -1 (no maps, or the first key orders after it).
    int set_search(const char* question) const;

    // Stores a copy of `string` as the key of map `ind`, which `numMaps`
    // already counts: in the area when it fits (at most 1,000 bytes with its
    // NUL), attached otherwise.
    int copy_string(const char* string, int ind);
    // Opens map `ind` (value word zero) by moving the maps behind it up; the
    // caller then sets the key. With no room for one more map, key copies at
    // the bottom of the area are first turned into attached copies.
    // Requires: `numMaps` < 999.
    int add_map(int ind);
    // Copies this node's maps into two new nodes split at half of the used
    // bytes and adds two nodes to `*mem_usage`; this node stays unchanged.
    // Requires: at least two maps.
    int split(ZodBigNode** low, ZodBigNode** high, Huge* mem_usage);

    // Finds or inserts a key below this node and returns its value address.
    // `alt_key` is compared, `key` is stored for a new map. The caller sets
    // `*high` to null; when it comes back set, this node has split into
    // `*low` and `*high` and the caller replaces it by the two.
    void* insert_worker(const char* key, const char* alt_key, ZodBigNode** low, ZodBigNode** high,
                        Huge* mem_usage);
    // The value address of `key` below this node, or null; `*key_ref` (when
    // not null) receives the stored key, or null.
    void* search(const char* key, const char** key_ref) const;
    // Removes `key` below this node: -1 when absent (from any depth),
    // otherwise the map count of the uppermost node that lost a map; 0 tells
    // the parent that this node is empty and must be freed.
    int destroy(const char* key, Huge* mem_usage);

    // Maps in the leaves below this node.
    int size() const;
    // Frees every node below this one; this node keeps its maps. Returns 0.
    int remove();

    // Turns this node into a leaf holding only the empty key with value 0.
    // Requires: the children were freed before (`remove`).
    int root_init();
    // Turns this node into an inner node over `low` and `high`, keyed by
    // copies of their first keys.
    int root_split(ZodBigNode* low, ZodBigNode* high);

    // Walks over the leaf maps below this node, summing the callback results;
    // nothing stops a walk early. The freeing forms free every node below this
    // one right after its subtree has been walked and null its pointer, so a
    // callback that throws leaves a tree that `remove()` can still clear.
    VInt walk_up(ZodBigVisit visit, void* fn);
    VInt walk_down(ZodBigVisit visit, void* fn);
    VInt walk_up_free(ZodBigVisit visit, void* fn);
    VInt walk_down_free(ZodBigVisit visit, void* fn);

private:
    char* heap_end() { return reinterpret_cast<char*>(firstMap + MAX_MAPS); }
    const char* heap_end() const { return reinterpret_cast<const char*>(firstMap + MAX_MAPS); }
    int compare(const char* a, const char* b) const { return (*cmpFunc)(a, b); }
    long map_usage(int ind) const;
    int split_point() const;
    bool make_room(long need);
    void pack_area();
    void erase_map(int ind);
    void* insert_in_leaf(const char* key, const char* alt_key, int ind, ZodBigNode** low,
                         ZodBigNode** high, Huge* mem_usage);
    void* insert_in_inner(const char* key, const char* alt_key, int ind, ZodBigNode** low,
                          ZodBigNode** high, Huge* mem_usage);
};

static_assert(sizeof(ZodBigNode) == ZodBigNode::NODE_BYTES, "a node is one 16,040-byte block");

// The typed node. All nodes of one tree are of the class of its root (or of
// a class derived from it), which makes the downcasts below sound.
template <class V>
class ZodBigSet : public ZodBigNode {
public:
    static_assert(sizeof(V) <= 8 && alignof(V) <= 8, "a value is one machine word");

    typedef std::function<long(const char*, V*)> ActionFunc;
    typedef std::function<long(const char*, const V*)> ConstActionFunc;

    ZodBigSet(int leaf, CompareFunc* func) : ZodBigNode(leaf, func) {}

    ZodBigSet* create_new_set(CompareFunc* func) override { return new ZodBigSet(isLeaf, func); }
    ~ZodBigSet() override = default;

    V* get_val(int num) { return slot(firstMap[num].value); }
    ZodBigSet* get_next(int idx) const { return static_cast<ZodBigSet*>(firstMap[idx].next); }

    V* insert_worker(const char* key, const char* alt_key, ZodBigSet** low, ZodBigSet** high,
                     Huge* mem_usage) {
        ZodBigNode* lo = *low;
        ZodBigNode* hi = *high;
        void* v = ZodBigNode::insert_worker(key, alt_key, &lo, &hi, mem_usage);
        *low = static_cast<ZodBigSet*>(lo);
        *high = static_cast<ZodBigSet*>(hi);
        return slot(v);
    }
    int split(ZodBigSet** low, ZodBigSet** high, Huge* mem_usage) {
        ZodBigNode* lo = nullptr;
        ZodBigNode* hi = nullptr;
        int rc = ZodBigNode::split(&lo, &hi, mem_usage);
        *low = static_cast<ZodBigSet*>(lo);
        *high = static_cast<ZodBigSet*>(hi);
        return rc;
    }
    V* search(const char* key, const char** key_ref = nullptr) const {
        return slot(ZodBigNode::search(key, key_ref));
    }

    // Ascending (descending) walks calling `(*func)(key, value address)`.
    VInt action(ActionFunc* func) { return walk_up(&visit<ActionFunc, V>, func); }
    VInt const_action(ConstActionFunc* func) {
        return walk_up(&visit<ConstActionFunc, const V>, func);
    }
    VInt back(ActionFunc* func) { return walk_down(&visit<ActionFunc, V>, func); }
    // The same walks freeing every node below this one; this node keeps its
    // maps, and the caller resets (`root_init`) or frees it.
    VInt remove(ActionFunc* func) { return walk_up_free(&visit<ActionFunc, V>, func); }
    VInt back_remove(ActionFunc* func) { return walk_down_free(&visit<ActionFunc, V>, func); }
    using ZodBigNode::remove;

private:
    static V* slot(void* p) { return p == nullptr ? nullptr : std::launder(static_cast<V*>(p)); }
    template <class F, class T>
    static long visit(void* fn, const char* key, void* value) {
        return (*static_cast<F*>(fn))(key, std::launder(static_cast<T*>(value)));
    }
};

#endif
