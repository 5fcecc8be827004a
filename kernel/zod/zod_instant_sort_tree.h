// The instant sort tree: the items of a growing file-map index in key order,
// so that readers can walk them in order and give each a sort key, as of
// their snapshot.
//
// A plain binary search tree in a file map with one node per item: node i
// stands for item i + `indexOffset` and carries a 32-bit data value chosen by
// the caller. Nodes are only ever attached as leaves and links only change
// from FM_NONE to a node, so the subtree of a node holds only later nodes and
// a view limited to the first n nodes is exactly the tree as it was at n
// nodes. Sorted input (either direction) is appended at the remembered end
// without a descent.
//
// Snapshot words (2): the shared root, then the node count.
//
// Threads and processes: one writer (one thread of one process) inserts; it
// writes a node and raises the count (compare-and-swap) before the release
// store of the link or root that attaches it. Readers in any process read
// without locks. The view (`rootIndex`, `nodeLimit`), the iteration stack and
// the sort-key cache belong to this object: one thread at a time iterates,
// asks for sort keys or changes snapshots through one object.
//
// Ownership: the object owns its stack and cache; its items stay in the map.
//
// Readers trust no link: a child counts only when it is a later node (as the
// layout promises) inside the view, and a walk visits no more nodes than the
// view holds, so a damaged map ends a walk early instead of looping. The view
// never reaches past the node blocks the map really holds (get_num_backed),
// which also bounds the sort-key cache.
#ifndef ZOD_INSTANT_SORT_TREE_H
#define ZOD_INSTANT_SORT_TREE_H

#include "kernel/zod/zod_filemap_array.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_heap.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_types.h"

// A node of the sort tree (12 bytes in the map).
struct ZodInstantSortTreeNode {
    static constexpr const char* arrayTag = "ARRAQ";

    Large nodeData;    // the caller's data; written once
    Large leftChild;   // first node of the items ordered before; FM_NONE for none
    Large rightChild;  // first node of the items ordered after or equal

    ZodInstantSortTreeNode() = default;
    ZodInstantSortTreeNode(Large data, Large left, Large right)
        : nodeData(data), leftChild(left), rightChild(right) {}
};

static_assert(sizeof(ZodInstantSortTreeNode) == 12, "sort tree node layout");

// The root item "STRER" (24 bytes).
struct ZodInstantSortTreeRoot : public SharedItem {
    // Which end the latest insertion extended; the next key is tried
    // against that end first.
    enum InsertMode : Large {
        UNSORTED = 0,
        ASCENDING = 1,   // the maximum
        DESCENDING = 2   // the minimum
    };

    Large rootIndex;    // FM_NONE while empty
    Large minValIndex;  // leftmost node
    Large maxValIndex;  // rightmost node
    InsertMode insertMode;

    // The code of "STRER".
    static Large magic();
};

static_assert(sizeof(ZodInstantSortTreeRoot) == 24, "sort tree root layout");

// T offers `int cmp(V key, Large item_id)`. The one instance orders the
// strings of a file-map string index (T = ZodFileMapIndex, V = const char*).
template <class T, class V>
class ZodInstantSortTree : public ZodSnapshotInterface {
public:
    static constexpr Large NODES_PER_BLOCK = 1024;
    static constexpr Large STACK_SIZE = 1024;

    // Nothing is mapped or written yet; the live view.
    ZodInstantSortTree(ZodFileMapMem* mem, T* cmp_arg, Large index_offset, Large key_bucket_size);
    ~ZodInstantSortTree() override;
    ZodInstantSortTree(const ZodInstantSortTree&) = delete;
    ZodInstantSortTree& operator=(const ZodInstantSortTree&) = delete;

    // New map: the node array's root item, then the root item "STRER".
    // 0, or -1 when the map cannot hold them.
    int create();
    // Existing map: attaches the same two items; 0 or -1.
    int load();

    Large index_ext2int(Large id) const { return id - indexOffset; }
    Large index_int2ext(Large idx) const { return idx + indexOffset; }

    // Appends the node of the next item (data `value`, key `repr`) and links
    // it in; the new node's index, or FM_NONE when the map cannot supply the
    // node (nothing is linked then, and the node of this item is missing:
    // the owner must stop inserting into this tree).
    // Requires: one writer; called once per item, in item order.
    Large insert(Large value, V repr);
    Large insert_std(Large new_data, V new_repr);
    // The end shortcuts, for a key not below the maximum (not above the
    // minimum) in the matching mode.
    Large insert_ascending(Large new_data, V new_repr);
    Large insert_descending(Large new_data, V new_repr);
    Large append_new_node(Large new_data);
    // Makes the map hold the block of node `idx`, so that inserting that
    // node cannot fail for want of space; 0, or -1 when the map is exhausted.
    int reserve_node(Large idx) {
        nodeArray.update_offsets();
        return nodeArray.expand_offset(idx >> nodeArray.get_num_bits(), true) ? 0 : -1;
    }

    // The data of an item in the view; FM_NONE outside it.
    Large get_data(Large id) const;

    // In-order iteration over the view: item ids, FM_NONE at the end. The
    // data of the item answered is stored through `data` when not null.
    Large get_first_index();
    Large get_first_index_and_data(Large* data);
    Large get_next_index();
    Large get_next_index_and_data(Large* data);
    void stack_left_branch(Large start_index, DynStack<unsigned int>* node_stack) const;
    Large pop_and_stack(Large* data, DynStack<unsigned int>* node_stack) const;

    // data * keyBucketSize + r, r counting equal data in order from 1, for
    // the view; FM_NONE for the id FM_NONE and for items outside the view
    // or not reached by its walk.
    Large get_sort_key(Large id);

    int snapshot_len() const override { return 2; }
    int create_snapshot(SnapshotIter* iter) const override;
    int activate_snapshot(SnapshotIter* iter) override;
    int release_snapshot() override;
    int clean_snapshot(SnapshotIter* iter) override;

    Large get_num_nodes() const { return nodeArray.get_num_items(); }
    // Entries of the sort-key cache; 0 while there is none.
    Large get_sort_key_cache_size() const { return sortKeyCacheSize; }
    volatile ZodInstantSortTreeNode* get_node(Large idx) const { return nodeArray.get_ref(idx); }
    volatile ZodInstantSortTreeRoot* get_root_item() const { return rootItem; }

private:
    static bool in_limit(Large idx, Large limit) { return idx != FM_NONE && (limit == FM_NONE || idx < limit); }
    bool in_view(Large idx) const { return in_limit(idx, nodeLimit); }
    // A child link that a walk follows: a later node below the limit.
    static bool child_in_limit(Large parent, Large child, Large limit) {
        return child > parent && in_limit(child, limit);
    }
    void stack_branch(Large idx, DynStack<unsigned int>* node_stack, Large limit) const;
    Large pop_branch(Large* data, DynStack<unsigned int>* node_stack, Large limit) const;
    Large view_start() const;
    // Nodes of the view that lie in node blocks the map holds.
    Large view_size() const;
    Large first_in_order(Large* data);
    void free_cache();
    void build_cache();
    void trace_view(const char* what) const;

    ZodFileMapMem* mapMem;  // not owned
    ZodFileMapArray<ZodInstantSortTreeNode> nodeArray;
    volatile ZodInstantSortTreeRoot* rootItem;
    T* cmpArg;          // not owned
    Large rootIndex;    // root of the view; FM_NONE: the shared root
    Large nodeLimit;    // nodes at or above it are invisible; FM_NONE: none
    Large indexOffset;  // item id of node 0
    DynStack<unsigned int> nodeStack;
    Large walkLimit;   // view size of the running iteration
    Large walkLeft;    // nodes the running iteration may still visit
    Large keyBucketSize;
    Large* sortKeyCache;  // per node of the view; null until needed
    Large sortKeyCacheSize;
};

class ZodFileMapIndex;
extern template class ZodInstantSortTree<ZodFileMapIndex, const char*>;

#endif
