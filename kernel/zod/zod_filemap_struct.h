// Growing structures of a file map that find ids by key: the balanced tree
// `ZodFileMapTree` and the string index `ZodFileMapIndex` built on it.
//
// `ZodFileMapTree<T, V>` is a height-balanced binary search tree of 32-bit ids
// kept in a file map. It stores no keys: `cmpArg->cmp(key, id)` compares a key
// with the item an id names in the owner's storage (strcmp-like). It only
// grows, and it never rewrites a node a reader may stand on: a rotation
// appends a copy of the node that moves down and redirects one link to it.
//
// `ZodFileMapIndex` is an append-only table of strings: id to string through
// an array of start offsets into a character array, string to id through a
// `ZodFileMapTree` whose comparison is the index's own (virtual) `cmp`.
//
// Invariants once an insertion has completed:
//  1. Every node reachable from the root orders its left subtree before and
//     its right subtree after itself; no two reachable nodes compare equal.
//  2. Reachable heights are exact and differ by at most 1 under every node.
//  3. A node's `nodeValue` never changes; nodes are never freed or moved.
//     Nodes that rotations replaced stay readable with a consistent subtree.
//
// Threads and processes: one writer (one thread of one process) per
// structure, without locks; any number of readers in any thread or process,
// also while the writer works. Publication order: a node is written and the
// node count raised (compare-and-swap) before a link or the root is stored
// with release order; readers load the root, links and counts with acquire
// order. The string index publishes a string by a release store of its
// string count, after its bytes, offsets and tree node.
//
// Ownership: the structures own only process-local caches; their items stay
// in the map. Texts answered as pointers into the map live as long as the
// map object; copies belong to the caller's owner.
//
// Failures: `load` reports each failing step with `zod_error` and answers -1.
// An exhausted map makes `create`, `insert` and `append` answer -1 (FM_NONE)
// after a `zod_error` line, without writing through a missing block.
#ifndef ZOD_FILEMAP_STRUCT_H
#define ZOD_FILEMAP_STRUCT_H

#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_filemap_array.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_types.h"

class ZodAttach;

// A node of the balanced tree (16 bytes in the map).
struct ZodFileMapTreeNode {
    static constexpr const char* arrayTag = "ARRAE";

    Large nodeValue;  // the id; written once
    int nodeHeight;   // 1 for a leaf; read by the writer only
    Large leftChild;  // FM_NONE for none
    Large rightChild;

    ZodFileMapTreeNode() = default;
    ZodFileMapTreeNode(Large value, int height, Large left, Large right)
        : nodeValue(value), nodeHeight(height), leftChild(left), rightChild(right) {}
};

static_assert(sizeof(ZodFileMapTreeNode) == 16, "tree node layout");

// The tree's root item "TREER" (12 bytes).
struct ZodFileMapTreeRoot : public SharedItem {
    Large rootIdx;  // FM_NONE while the tree is empty

    // The code of "TREER".
    static Large magic();
};

static_assert(sizeof(ZodFileMapTreeRoot) == 12, "tree root layout");

// The comparison class T offers `int cmp(V key, Large id)`; the order must be
// total over the stored items and never change.
template <class T, class V>
class ZodFileMapTree {
public:
    static constexpr Large NODES_PER_BLOCK = 1024;
    // Nodes a search visits at most. A balanced tree of fewer than 2^32
    // nodes is at most 45 high, and a reader overlapping a rotation may
    // step once more through a copy; a longer path runs through damaged
    // links (a node of zeros is its own child), so the search ends there.
    static constexpr int MAX_SEARCH_STEPS = 96;

    // Nothing is mapped or written yet.
    ZodFileMapTree(ZodFileMapMem* mem, T* cmp_arg)
        : mapMem(mem), treeArr(mem, NODES_PER_BLOCK, ZodFileMapTreeNode(FM_NONE, 0, FM_NONE, FM_NONE)),
          cmpArg(cmp_arg), sharedRoot(nullptr) {}
    ZodFileMapTree(const ZodFileMapTree&) = delete;
    ZodFileMapTree& operator=(const ZodFileMapTree&) = delete;

    // New map: the node array's root item, then the tree root "TREER".
    // 0, or -1 when the map cannot hold them.
    int create();
    // Existing map: attaches the node array and the tree root; 0 or -1.
    int load();

    // Enters `value` under the key `repr`; an equal key leaves the tree as
    // it is. 0, or -1 when the map could not supply the new node (the tree
    // is unchanged then). A rotation whose copy cannot be had is skipped:
    // the tree stays correct, only less balanced.
    // Requires: one writer; a created or loaded tree.
    int insert(Large value, V repr);
    // The id stored under a key equal to `value`, or FM_NONE (also when the
    // path is longer than any balanced tree has). Safe from any thread or
    // process at any time.
    Large search(V value) const;

    // The node at `idx`, or null when it is not below the node count.
    volatile ZodFileMapTreeNode* get_node(Large idx) const { return treeArr.get_ref(idx); }
    Large get_num_nodes() const { return treeArr.get_num_items(); }
    Large get_root_idx() const { return sharedRoot ? shared_load_acquire(&sharedRoot->rootIdx) : FM_NONE; }

    // The recursive step: inserts into the subtree at `node_idx` and answers
    // the subtree's root afterwards (FM_NONE when a new leaf could not be had
    // in an empty subtree).
    Large insert(V new_repr, Large new_value, Large node_idx) { return insert_at(new_repr, new_value, node_idx, 0); }
    static int node_height(const volatile ZodFileMapTreeNode* node) { return node ? node->nodeHeight : 0; }
    // Requires: the node has a left (right) child. Answers the new subtree
    // root; `node_idx` itself when the copy could not be appended.
    Large rotate_right(Large node_idx);
    Large rotate_left(Large node_idx);

private:
    // Writes a node at the count, then raises the count; its index or FM_NONE.
    Large append_node(const ZodFileMapTreeNode& node);
    // The recursive step at `depth` below the root. A path longer than any
    // balanced tree has runs through damaged links: nothing is inserted.
    Large insert_at(V new_repr, Large new_value, Large node_idx, int depth);

    ZodFileMapMem* mapMem;  // not owned
    ZodFileMapArray<ZodFileMapTreeNode> treeArr;
    T* cmpArg;  // not owned
    volatile ZodFileMapTreeRoot* sharedRoot;
};

template <class T, class V>
int ZodFileMapTree<T, V>::create() {
    if (treeArr.create() < 0)
        return ZOD_ERROR("treeArr.create()", -1, -1);
    volatile ZodFileMapTreeRoot* root = mapMem->create_item<ZodFileMapTreeRoot>();
    if (root == nullptr)
        return ZOD_ERROR("sharedRoot = mapMem->create_item<ZodFileMapTreeRoot>()", -1, -1);
    root->init(ZodFileMapTreeRoot::magic(), sizeof(ZodFileMapTreeRoot));
    shared_store_release(&root->rootIdx, FM_NONE);
    sharedRoot = root;
    return 0;
}

template <class T, class V>
int ZodFileMapTree<T, V>::load() {
    if (treeArr.load() < 0)
        return ZOD_ERROR("treeArr.load()", -1, -1);
    sharedRoot = mapMem->attach_item<ZodFileMapTreeRoot>();
    if (sharedRoot == nullptr)
        return ZOD_ERROR("sharedRoot = mapMem->attach_item<ZodFileMapTreeRoot>()", -1, -1);
    return 0;
}

template <class T, class V>
Large ZodFileMapTree<T, V>::append_node(const ZodFileMapTreeNode& node) {
    Large idx = treeArr.get_num_items();
    if (idx == FM_NONE || treeArr.set(idx, node) < 0)
        return FM_NONE;
    return idx;
}

template <class T, class V>
int ZodFileMapTree<T, V>::insert(Large value, V repr) {
    if (sharedRoot == nullptr)
        return ZOD_ERROR("sharedRoot", -1, -1);
    Large before = treeArr.get_num_items();
    Large root = shared_load_acquire(&sharedRoot->rootIdx);
    Large new_root = insert(repr, value, root);
    if (new_root != root)
        shared_store_release(&sharedRoot->rootIdx, new_root);
    // No node appended: either an equal key exists or the leaf was refused.
    if (treeArr.get_num_items() == before && search(repr) == FM_NONE)
        return ZOD_ERROR("append_node(ZodFileMapTreeNode(value, 1, FM_NONE, FM_NONE))", -1, -1);
    return 0;
}

template <class T, class V>
Large ZodFileMapTree<T, V>::insert_at(V new_repr, Large new_value, Large node_idx, int depth) {
    volatile ZodFileMapTreeNode* node = get_node(node_idx);
    if (node == nullptr)
        return append_node(ZodFileMapTreeNode(new_value, 1, FM_NONE, FM_NONE));
    int c = cmpArg->cmp(new_repr, node->nodeValue);
    if (c == 0 || depth >= MAX_SEARCH_STEPS)
        return node_idx;
    // The child's new subtree root is complete (and counted) before the link
    // that makes it reachable is stored.
    volatile Large* link = c < 0 ? &node->leftChild : &node->rightChild;
    shared_store_release(link, insert_at(new_repr, new_value, *link, depth + 1));

    Large left_idx = node->leftChild;
    Large right_idx = node->rightChild;
    volatile ZodFileMapTreeNode* left = get_node(left_idx);
    volatile ZodFileMapTreeNode* right = get_node(right_idx);
    int hl = node_height(left);
    int hr = node_height(right);
    node->nodeHeight = (hl > hr ? hl : hr) + 1;
    VInt balance = static_cast<VInt>(hl) - hr;
    if (balance > 1) {
        if (cmpArg->cmp(new_repr, left->nodeValue) > 0)
            shared_store_release(&node->leftChild, rotate_left(left_idx));
        return rotate_right(node_idx);
    }
    if (balance < -1) {
        if (cmpArg->cmp(new_repr, right->nodeValue) < 0)
            shared_store_release(&node->rightChild, rotate_right(right_idx));
        return rotate_left(node_idx);
    }
    return node_idx;
}

template <class T, class V>
Large ZodFileMapTree<T, V>::rotate_right(Large node_idx) {
    volatile ZodFileMapTreeNode* node = get_node(node_idx);
    Large left_idx = node->leftChild;
    volatile ZodFileMapTreeNode* left = get_node(left_idx);
    if (left == nullptr)
        return node_idx;
    Large inner_idx = left->rightChild;
    Large right_idx = node->rightChild;
    int inner_h = node_height(get_node(inner_idx));
    int right_h = node_height(get_node(right_idx));
    int h = (inner_h > right_h ? inner_h : right_h) + 1;
    // The node moving down is copied, never rewritten: a reader standing on
    // it still finds its whole old subtree.
    Large copy = append_node(ZodFileMapTreeNode(node->nodeValue, h, inner_idx, right_idx));
    if (copy == FM_NONE)
        return node_idx;
    shared_store_release(&left->rightChild, copy);
    int outer_h = node_height(get_node(left->leftChild));
    left->nodeHeight = (outer_h > h ? outer_h : h) + 1;
    return left_idx;
}

template <class T, class V>
Large ZodFileMapTree<T, V>::rotate_left(Large node_idx) {
    volatile ZodFileMapTreeNode* node = get_node(node_idx);
    Large right_idx = node->rightChild;
    volatile ZodFileMapTreeNode* right = get_node(right_idx);
    if (right == nullptr)
        return node_idx;
    Large inner_idx = right->leftChild;
    Large left_idx = node->leftChild;
    int inner_h = node_height(get_node(inner_idx));
    int left_h = node_height(get_node(left_idx));
    int h = (left_h > inner_h ? left_h : inner_h) + 1;
    Large copy = append_node(ZodFileMapTreeNode(node->nodeValue, h, left_idx, inner_idx));
    if (copy == FM_NONE)
        return node_idx;
    shared_store_release(&right->leftChild, copy);
    int outer_h = node_height(get_node(right->rightChild));
    right->nodeHeight = (outer_h > h ? outer_h : h) + 1;
    return right_idx;
}

template <class T, class V>
Large ZodFileMapTree<T, V>::search(V value) const {
    if (sharedRoot == nullptr)
        return FM_NONE;
    Large idx = shared_load_acquire(&sharedRoot->rootIdx);
    for (int step = 0; idx != FM_NONE && step < MAX_SEARCH_STEPS; ++step) {
        volatile ZodFileMapTreeNode* node = get_node(idx);
        if (node == nullptr)
            return FM_NONE;
        Large id = node->nodeValue;
        int c = cmpArg->cmp(value, id);
        if (c == 0)
            return id;
        idx = shared_load_acquire(c < 0 ? &node->leftChild : &node->rightChild);
    }
    return FM_NONE;
}

// The string index's share item "IDXSH" (12 bytes).
struct ZodFileMapIndexShare : public SharedItem {
    Large numItems;  // published strings

    // The code of "IDXSH".
    static Large magic();
};

static_assert(sizeof(ZodFileMapIndexShare) == 12, "index share layout");

typedef ZodFileMapArray<char> InstCharArray;
typedef ZodFileMapArray<unsigned int> InstLargeArray;

class ZodFileMapIndex {
public:
    static constexpr Large CHARS_PER_BLOCK = 16384;
    static constexpr Large OFFSETS_PER_BLOCK = 1024;

    // Nothing is mapped or written yet.
    explicit ZodFileMapIndex(ZodFileMapMem* mem);
    virtual ~ZodFileMapIndex();
    ZodFileMapIndex(const ZodFileMapIndex&) = delete;
    ZodFileMapIndex& operator=(const ZodFileMapIndex&) = delete;

    // New map: the character array, the offset array, the tree's two items
    // and the share item, in this order. 0, or -1 when the map is exhausted.
    virtual int create();
    // Existing map: attaches the same items in the same order; 0 or -1.
    virtual int load();

    // Stores the string (its NUL included) under the next id and publishes
    // it; an equal string is stored again under a new id, and `search` keeps
    // answering the first. The new id, or FM_NONE for a null string, an
    // exhausted map, or an index that an earlier failed append left with
    // unpublished data (further appends are refused).
    // Requires: one writer.
    virtual Large append(const char* str);

    // Published strings.
    Large get_size() const { return sharedItem ? shared_load_acquire(&sharedItem->numItems) : 0; }

    // The text of a stored id: a pointer into the map when it lies in one
    // character block, else a copy owned by `at`. An id without a stored
    // string answers the empty string of the index.
    // Requires: `at` is not null.
    const char* get_string(Large id, ZodAttach* at) const;
    // Always a copy owned by `at` (the empty string for an id without one).
    char* get_string_copy(Large id, ZodAttach* at) const;
    // As above for published ids; otherwise an empty string owned by the
    // index (get_line) or by `at` (get_line_copy).
    const char* get_line(Large id, ZodAttach* at) const;
    char* get_line_copy(Large id, ZodAttach* at) const;

    // The id of an equal string through the tree; FM_NONE when absent or null.
    Large search(const char* str) const;
    // The smallest id of an equal string by a linear scan; FM_NONE when none.
    Large search_unsorted(const char* str) const;

    // strcmp of the string with the id's text, and of two ids' texts.
    virtual int cmp(const char* str, Large id);
    virtual int cmp(Large id1, Large id2);

    // The tree, for owners that inspect it.
    const ZodFileMapTree<ZodFileMapIndex, const char*>& get_tree() const { return searchTree; }

private:
    // Start and end (NUL included) of a stored string; false when the id has
    // none (the offsets are absent or do not fit the characters).
    bool string_range(Large id, Large* from, Large* end) const;
    // The text's length from `from`: up to its first NUL before `end`, and
    // no further than `end` or the character blocks present in the map.
    Large text_length(Large from, Large end) const;
    // Copies the text from `from` (see text_length) with a NUL into a new
    // block of `at`.
    char* copy_range(Large from, Large end, ZodAttach* at) const;

    ZodFileMapMem* mapMem;  // not owned
    InstCharArray strBuffer;
    InstLargeArray offsArray;
    ZodFileMapTree<ZodFileMapIndex, const char*> searchTree;
    volatile ZodFileMapIndexShare* sharedItem;
};

extern template class ZodFileMapTree<ZodFileMapIndex, const char*>;

#endif
