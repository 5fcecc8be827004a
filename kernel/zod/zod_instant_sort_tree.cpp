#include "kernel/zod/zod_instant_sort_tree.h"

#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_filemap_struct.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

Large ZodInstantSortTreeRoot::magic() {
    static const Large code = static_cast<Large>(magic_number("STRER"));
    return code;
}

template <class T, class V>
ZodInstantSortTree<T, V>::ZodInstantSortTree(ZodFileMapMem* mem, T* cmp_arg, Large index_offset,
                                             Large key_bucket_size)
    : mapMem(mem), nodeArray(mem, NODES_PER_BLOCK, ZodInstantSortTreeNode(FM_NONE, FM_NONE, FM_NONE)),
      rootItem(nullptr), cmpArg(cmp_arg), rootIndex(FM_NONE), nodeLimit(FM_NONE), indexOffset(index_offset),
      nodeStack(STACK_SIZE), walkLimit(0), walkLeft(0), keyBucketSize(key_bucket_size), sortKeyCache(nullptr),
      sortKeyCacheSize(0) {}

template <class T, class V>
ZodInstantSortTree<T, V>::~ZodInstantSortTree() {
    free_cache();
}

template <class T, class V>
int ZodInstantSortTree<T, V>::create() {
    if (nodeArray.create() < 0)
        return ZOD_ERROR("nodeArray.create()", -1, -1);
    volatile ZodInstantSortTreeRoot* item = mapMem->create_item<ZodInstantSortTreeRoot>();
    if (item == nullptr)
        return ZOD_ERROR("rootItem = mapMem->create_item<ZodInstantSortTreeRoot>()", -1, -1);
    item->init(ZodInstantSortTreeRoot::magic(), sizeof(ZodInstantSortTreeRoot));
    item->minValIndex = FM_NONE;
    item->maxValIndex = FM_NONE;
    item->insertMode = ZodInstantSortTreeRoot::UNSORTED;
    shared_store_release(&item->rootIndex, FM_NONE);
    rootItem = item;
    return 0;
}

template <class T, class V>
int ZodInstantSortTree<T, V>::load() {
    if (nodeArray.load() < 0)
        return ZOD_ERROR("nodeArray.load()", -1, -1);
    rootItem = mapMem->attach_item<ZodInstantSortTreeRoot>();
    if (rootItem == nullptr)
        return ZOD_ERROR("rootItem = mapMem->attach_item<ZodInstantSortTreeRoot>()", -1, -1);
    return 0;
}

template <class T, class V>
Large ZodInstantSortTree<T, V>::append_new_node(Large new_data) {
    Large idx = nodeArray.get_num_items();
    if (idx == FM_NONE || nodeArray.set(idx, ZodInstantSortTreeNode(new_data, FM_NONE, FM_NONE)) < 0)
        return ZOD_ERROR("nodeArray.set(idx, ZodInstantSortTreeNode(new_data, FM_NONE, FM_NONE))", -1, FM_NONE);
    return idx;
}

template <class T, class V>
Large ZodInstantSortTree<T, V>::insert(Large value, V repr) {
    if (rootItem == nullptr)
        return ZOD_ERROR("rootItem", -1, FM_NONE);
    Large result;
    Large mode = rootItem->insertMode;
    if (mode == ZodInstantSortTreeRoot::ASCENDING &&
        cmpArg->cmp(repr, index_int2ext(rootItem->maxValIndex)) >= 0) {
        result = insert_ascending(value, repr);
    } else if (mode == ZodInstantSortTreeRoot::DESCENDING &&
               cmpArg->cmp(repr, index_int2ext(rootItem->minValIndex)) < 0) {
        result = insert_descending(value, repr);
    } else {
        if (mode != ZodInstantSortTreeRoot::UNSORTED)
            rootItem->insertMode = ZodInstantSortTreeRoot::UNSORTED;
        result = insert_std(value, repr);
    }
    if (result != FM_NONE && shared_load_acquire(&rootItem->rootIndex) == FM_NONE) {
        rootItem->minValIndex = result;
        rootItem->maxValIndex = result;
        shared_store_release(&rootItem->rootIndex, result);
    }
    return result;
}

template <class T, class V>
Large ZodInstantSortTree<T, V>::insert_ascending(Large new_data, V) {
    volatile ZodInstantSortTreeNode* max_node = nodeArray.get_ref(rootItem->maxValIndex);
    if (max_node == nullptr)
        return ZOD_ERROR("nodeArray.get_ref(rootItem->maxValIndex)", -1, FM_NONE);
    Large idx = append_new_node(new_data);
    if (idx == FM_NONE)
        return FM_NONE;
    shared_store_release(&max_node->rightChild, idx);
    rootItem->maxValIndex = idx;
    return idx;
}

template <class T, class V>
Large ZodInstantSortTree<T, V>::insert_descending(Large new_data, V) {
    volatile ZodInstantSortTreeNode* min_node = nodeArray.get_ref(rootItem->minValIndex);
    if (min_node == nullptr)
        return ZOD_ERROR("nodeArray.get_ref(rootItem->minValIndex)", -1, FM_NONE);
    Large idx = append_new_node(new_data);
    if (idx == FM_NONE)
        return FM_NONE;
    shared_store_release(&min_node->leftChild, idx);
    rootItem->minValIndex = idx;
    return idx;
}

template <class T, class V>
Large ZodInstantSortTree<T, V>::insert_std(Large new_data, V new_repr) {
    Large n = shared_load_acquire(&rootItem->rootIndex);
    if (n == FM_NONE)
        return append_new_node(new_data);
    for (;;) {
        volatile ZodInstantSortTreeNode* node = nodeArray.get_ref(n);
        if (node == nullptr)
            return ZOD_ERROR("nodeArray.get_ref(n)", -1, FM_NONE);
        // Equal keys go right, after the items already stored.
        bool before = cmpArg->cmp(new_repr, index_int2ext(n)) < 0;
        volatile Large* link = before ? &node->leftChild : &node->rightChild;
        Large next = *link;
        if (next != FM_NONE) {
            // Children are later nodes; anything else is damage and would
            // lead the descent in circles.
            if (next <= n)
                return ZOD_ERROR("next > n", -1, FM_NONE);
            n = next;
            continue;
        }
        Large idx = append_new_node(new_data);
        if (idx == FM_NONE)
            return FM_NONE;
        shared_store_release(link, idx);
        if (before && n == rootItem->minValIndex) {
            rootItem->insertMode = ZodInstantSortTreeRoot::DESCENDING;
            rootItem->minValIndex = idx;
        } else if (!before && n == rootItem->maxValIndex) {
            rootItem->insertMode = ZodInstantSortTreeRoot::ASCENDING;
            rootItem->maxValIndex = idx;
        }
        return idx;
    }
}

template <class T, class V>
Large ZodInstantSortTree<T, V>::get_data(Large id) const {
    if (id == FM_NONE)
        return FM_NONE;
    Large idx = index_ext2int(id);
    if (!in_view(idx))
        return FM_NONE;
    volatile ZodInstantSortTreeNode* node = nodeArray.get_ref(idx);
    return node ? node->nodeData : FM_NONE;
}

template <class T, class V>
Large ZodInstantSortTree<T, V>::view_start() const {
    if (rootIndex != FM_NONE)
        return rootIndex;
    return rootItem ? shared_load_acquire(&rootItem->rootIndex) : FM_NONE;
}

template <class T, class V>
void ZodInstantSortTree<T, V>::stack_left_branch(Large start_index, DynStack<unsigned int>* node_stack) const {
    stack_branch(start_index, node_stack, nodeLimit);
}

template <class T, class V>
Large ZodInstantSortTree<T, V>::pop_and_stack(Large* data, DynStack<unsigned int>* node_stack) const {
    return pop_branch(data, node_stack, nodeLimit);
}

template <class T, class V>
Large ZodInstantSortTree<T, V>::view_size() const {
    Large count = nodeArray.get_num_items();
    if (nodeLimit != FM_NONE && nodeLimit < count)
        count = nodeLimit;
    return nodeArray.get_num_backed(count);
}

// Links that do not lead to a later node are not followed: they are damage
// (a self-link would grow the stack or repeat a node without end).
template <class T, class V>
void ZodInstantSortTree<T, V>::stack_branch(Large idx, DynStack<unsigned int>* node_stack, Large limit) const {
    for (;;) {
        if (node_stack->push(idx) < 0)
            return;
        volatile ZodInstantSortTreeNode* node = nodeArray.get_ref(idx);
        if (node == nullptr)
            return;
        Large left = shared_load_acquire(&node->leftChild);
        if (!child_in_limit(idx, left, limit))
            return;
        idx = left;
    }
}

template <class T, class V>
Large ZodInstantSortTree<T, V>::pop_branch(Large* data, DynStack<unsigned int>* node_stack, Large limit) const {
    Large idx = node_stack->pop();
    volatile ZodInstantSortTreeNode* node = nodeArray.get_ref(idx);
    if (node == nullptr)
        return idx;
    if (data != nullptr)
        *data = node->nodeData;
    Large right = shared_load_acquire(&node->rightChild);
    if (child_in_limit(idx, right, limit))
        stack_branch(right, node_stack, limit);
    return idx;
}

template <class T, class V>
Large ZodInstantSortTree<T, V>::first_in_order(Large* data) {
    nodeStack.clear();
    // A tree visits each node of the view once; links that lead to a node
    // twice are damage, and the walk stops after as many nodes as a tree has.
    walkLimit = view_size();
    walkLeft = walkLimit;
    Large start = view_start();
    if (!in_limit(start, walkLimit))
        return FM_NONE;
    stack_branch(start, &nodeStack, walkLimit);
    walkLeft--;
    return index_int2ext(pop_branch(data, &nodeStack, walkLimit));
}

template <class T, class V>
Large ZodInstantSortTree<T, V>::get_first_index() {
    return first_in_order(nullptr);
}

template <class T, class V>
Large ZodInstantSortTree<T, V>::get_first_index_and_data(Large* data) {
    return first_in_order(data);
}

template <class T, class V>
Large ZodInstantSortTree<T, V>::get_next_index() {
    return get_next_index_and_data(nullptr);
}

template <class T, class V>
Large ZodInstantSortTree<T, V>::get_next_index_and_data(Large* data) {
    if (nodeStack.empty() || walkLeft == 0)
        return FM_NONE;
    walkLeft--;
    return index_int2ext(pop_branch(data, &nodeStack, walkLimit));
}

template <class T, class V>
void ZodInstantSortTree<T, V>::free_cache() {
    delete[] sortKeyCache;
    sortKeyCache = nullptr;
    sortKeyCacheSize = 0;
}

template <class T, class V>
void ZodInstantSortTree<T, V>::build_cache() {
    // Neither a limit beyond the nodes this map holds (a foreign snapshot)
    // nor a count beyond its node blocks may size the cache.
    Large size = view_size();
    // Nodes counted but not yet linked are outside the walk: FM_NONE.
    sortKeyCache = new Large[size > 0 ? size : 1];
    for (Large i = 0; i < size; ++i)
        sortKeyCache[i] = FM_NONE;
    sortKeyCacheSize = size;

    Large start = view_start();
    if (start == FM_NONE || start >= size)
        return;
    // The walk admits only nodes of the cache: the view, without the nodes
    // a writer links meanwhile.
    DynStack<unsigned int> stack(STACK_SIZE);
    stack_branch(start, &stack, size);
    Large run = 1;
    Large prev_data = 0;
    bool first = true;
    for (Large left = size; left > 0 && !stack.empty(); --left) {
        Large data = FM_NONE;
        Large idx = pop_branch(&data, &stack, size);
        if (!first)
            run = data == prev_data ? run + 1 : 1;
        first = false;
        prev_data = data;
        sortKeyCache[idx] = data * keyBucketSize + run;
    }
}

template <class T, class V>
Large ZodInstantSortTree<T, V>::get_sort_key(Large id) {
    if (id == FM_NONE)
        return FM_NONE;
    Large idx = index_ext2int(id);
    if (sortKeyCache != nullptr && idx < sortKeyCacheSize)
        return sortKeyCache[idx];
    if (!in_view(idx) || idx >= view_size())
        return FM_NONE;
    // A node of the view that the cache does not know: the cache was built
    // for an earlier live view, so build it again for the current one.
    free_cache();
    build_cache();
    return idx < sortKeyCacheSize ? sortKeyCache[idx] : FM_NONE;
}

template <class T, class V>
void ZodInstantSortTree<T, V>::trace_view(const char* what) const {
    ZodReporter* rep = ZodReporter::use_default();
    rep->printf("[IU_VERBOSE] %s ZodInstantSortTree::rootIndex = %u", what, rootIndex);
    rep->printf("[IU_VERBOSE] %s ZodInstantSortTree::nodeLimit = %u", what, nodeLimit);
    rep->printf("[IU_VERBOSE] %s ZodInstantSortTree::sortKeyCache = %p", what, static_cast<void*>(sortKeyCache));
}

template <class T, class V>
int ZodInstantSortTree<T, V>::create_snapshot(SnapshotIter* iter) const {
    Large root = rootItem ? shared_load_acquire(&rootItem->rootIndex) : FM_NONE;
    Large count = nodeArray.get_num_items();
    iter->append(root);
    iter->append(count);
    static int verbose = ZodTracer::announce("INSTANT_UPDATE_VERBOSE", &verbose, __FILE__, __LINE__);
    if (verbose) {
        ZodReporter* rep = ZodReporter::use_default();
        rep->printf("[IU_VERBOSE] Create ZodInstantSortTree::rootIndex = %u", root);
        rep->printf("[IU_VERBOSE] Create ZodInstantSortTree::nodeLimit = %u", count);
        rep->printf("[IU_VERBOSE] Create ZodInstantSortTree::sortKeyCache = %p", static_cast<void*>(sortKeyCache));
    }
    return 2;
}

template <class T, class V>
int ZodInstantSortTree<T, V>::activate_snapshot(SnapshotIter* iter) {
    if (iter != nullptr) {
        rootIndex = iter->fetch();
        nodeLimit = iter->fetch();
    }
    free_cache();
    static int verbose = ZodTracer::announce("INSTANT_UPDATE_VERBOSE", &verbose, __FILE__, __LINE__);
    if (verbose)
        trace_view("Activate");
    return 2;
}

template <class T, class V>
int ZodInstantSortTree<T, V>::release_snapshot() {
    rootIndex = FM_NONE;
    nodeLimit = FM_NONE;
    static int verbose = ZodTracer::announce("INSTANT_UPDATE_VERBOSE", &verbose, __FILE__, __LINE__);
    if (verbose)
        trace_view("Release");
    return 0;
}

template <class T, class V>
int ZodInstantSortTree<T, V>::clean_snapshot(SnapshotIter* iter) {
    if (iter == nullptr)
        return 0;
    iter->fetch();
    iter->fetch();
    static int verbose = ZodTracer::announce("INSTANT_UPDATE_VERBOSE", &verbose, __FILE__, __LINE__);
    if (verbose)
        trace_view("Clean");
    return 2;
}

template class ZodInstantSortTree<ZodFileMapIndex, const char*>;
