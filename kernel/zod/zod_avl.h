// Ordered maps and sets on the height-balanced tree nodes of zod_avl_node.h:
//   AVLTree<K, V>   map from any key type, ordered by a comparator;
//   AVLMap<V>       map from signed 64-bit keys compared directly;
//   AVLSet<K>       set of keys ordered by a comparator;
//   StrAvlTree<V>   map from C strings that keeps its own copies of the keys;
//   AvlIntSet       set of signed 64-bit keys;
//   AvlBaseSet      the membership test shared by AVLMap and AvlIntSet.
//
// Ownership: a container owns its nodes. It owns neither its keys nor what its
// values point to (StrAvlTree alone copies its keys into blocks of its own),
// and it never frees a value: owners that keep pointers as values free them
// with `remove(func)` or `for_each` before clearing the container.
//
// The selected node is a one-entry cache of the node last found or inserted;
// it is null or a node of the tree, never a freed node. Because lookups write
// it, even `operator()` and `search` change the container.
//
// Thread rules: no locks. One caller at a time per container, lookups
// included; only `has`, `contains` and the constant lookups of StrAvlTree
// write nothing.
//
// Walks call back in ascending key order (`back`: descending), stop at the
// first negative result and return it, otherwise return the sum of the
// results. A null or empty function throws `std::bad_function_call`, except
// for `remove(func)`, which takes null as "no callback". `remove(func)` leaves
// the container empty whatever the callback returns.
#ifndef ZOD_AVL_H
#define ZOD_AVL_H

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "kernel/zod/zod_avl_node.h"
#include "kernel/zod/zod_types.h"

inline int avl_cmp_vint(VInt a, VInt b) { return a > b ? 1 : (a < b ? -1 : 0); }

// Orders by address, compared as unsigned numbers.
template <class T>
inline int avl_cmp_ptr(T* a, T* b) {
    uintptr_t x = reinterpret_cast<uintptr_t>(a);
    uintptr_t y = reinterpret_cast<uintptr_t>(b);
    return x > y ? 1 : (x < y ? -1 : 0);
}

namespace zod_avl_detail {

// The order of the integer containers, inlined instead of called through a
// pointer.
struct VIntOrder {
    int operator()(VInt a, VInt b) const { return a > b ? 1 : (a < b ? -1 : 0); }
};

template <class F>
inline void require_func(const F* f) {
    if (f == nullptr || !*f)
        throw std::bad_function_call();
}

}  // namespace zod_avl_detail

// The membership test of AVLMap and AvlIntSet, so that a caller can test ids
// without knowing which of the two it holds. Not deletable through this base.
class AvlBaseSet {
public:
    virtual int has(VInt key) const = 0;

protected:
    AvlBaseSet() = default;
    AvlBaseSet(const AvlBaseSet&) = default;
    ~AvlBaseSet() = default;
};

// The entries shared by AVLTree and AVLMap: the root, the selected node, the
// count and the default value, with the walks and the freeing operations.
// Not used on its own.
template <class K, class V>
class AvlEntries {
public:
    typedef AVLNode<K, V> Node;
    typedef std::function<int(K, V)> Func;

    int numElements;
    Node* rootNode;
    Node* selectNode;
    V errValue;

    int for_each(const Func* func) const {
        if (rootNode == nullptr)
            return 0;
        zod_avl_detail::require_func(func);
        typename Node::ConstFunc cb = [func](const Node* n) { return (*func)(n->avlKey, n->avlValue); };
        return rootNode->action(&cb);
    }

    int back(const Func* func) const {
        if (rootNode == nullptr)
            return 0;
        zod_avl_detail::require_func(func);
        typename Node::ConstFunc cb = [func](const Node* n) { return (*func)(n->avlKey, n->avlValue); };
        return rootNode->back(&cb);
    }
    int back(Func func) const { return back(&func); }

    // Frees every node; the container is empty afterwards.
    void remove() {
        Node* root = detach();
        if (root)
            root->remove();
    }

    // Calls func (when not null) for the entries in ascending order while
    // freeing the nodes; the container is empty afterwards whatever func
    // returns.
    int remove(const Func* func) {
        if (func && !*func)
            throw std::bad_function_call();
        Node* root = detach();
        if (root == nullptr)
            return 0;
        if (func == nullptr)
            return root->remove(nullptr);
        typename Node::ConstFunc cb = [func](const Node* n) { return (*func)(n->avlKey, n->avlValue); };
        return root->remove(&cb);
    }
    int remove(Func func) { return remove(&func); }

    bool empty() const { return numElements == 0; }
    int num_elements() const { return numElements; }

protected:
    explicit AvlEntries(V def) : numElements(0), rootNode(nullptr), selectNode(nullptr), errValue(def) {}
    ~AvlEntries() {
        if (rootNode)
            rootNode->remove();
    }
    AvlEntries(const AvlEntries&) = delete;
    AvlEntries& operator=(const AvlEntries&) = delete;

private:
    // Empties the container first, so that a callback that throws can leak
    // nodes but never leave it pointing at freed ones.
    Node* detach() {
        Node* root = rootNode;
        rootNode = nullptr;
        selectNode = nullptr;
        numElements = 0;
        return root;
    }
};

// A map from K to V ordered by a comparator. Keys are stored as given (a
// pointer key stays the caller's and must outlive its entry). New keys get a
// copy of the default value, which failed lookups also return.
template <class K, class V>
class AVLTree : public AvlEntries<K, V> {
    typedef AvlEntries<K, V> Base;

public:
    typedef typename Base::Node Node;
    typedef typename Base::Func Func;
    typedef std::function<int(K, V&)> ModifyFunc;
    using Base::errValue;
    using Base::numElements;
    using Base::rootNode;
    using Base::selectNode;
    using Base::for_each;

    AVLCompare<K> cmpKey;

    explicit AVLTree(AVLCompare<K> cmp, V def = V()) : Base(def), cmpKey(cmp) {}

    // Inner steps of the operations below.

    // The node of key, found or new (value: the default); it becomes the
    // selected node. Requires: a comparator.
    Node* insert(K key) {
        int before = numElements;
        Node* n = Node::insert(&rootNode, key, cmpKey, &numElements);
        if (numElements != before)
            n->avlValue = errValue;
        selectNode = n;
        return n;
    }

    // The node of key or null; selects it or clears the selection.
    Node* search(K key) {
        if (is_select(key))
            return selectNode;
        selectNode = rootNode && cmpKey ? rootNode->search(key, cmpKey) : nullptr;
        return selectNode;
    }

    // Removes a node of this tree; -1 for null.
    int del(Node* current) {
        if (current == nullptr)
            return -1;
        current->del(&rootNode);
        --numElements;
        selectNode = nullptr;
        return 0;
    }

    Node* minimum() const { return rootNode ? rootNode->minimum() : nullptr; }
    Node* maximum() const { return rootNode ? rootNode->maximum() : nullptr; }

    int is_select(K k) const { return selectNode && cmpKey && cmpKey(selectNode->avlKey, k) == 0; }

    // Lookups.

    // The value of k, inserting k with the default value when absent. The
    // reference lives until the entry is erased or the tree cleared.
    V& operator[](K k) {
        if (is_select(k))
            return selectNode->avlValue;
        return insert(k)->avlValue;
    }

    // The value of k, or the default value; inserts nothing.
    V operator()(K k) {
        Node* n = search(k);
        return n ? n->avlValue : errValue;
    }

    bool contains(K key) const {
        return rootNode && cmpKey && rootNode->search(key, cmpKey) != nullptr;
    }

    // 0 when key was present and removed, -1 when absent.
    int erase(K key) {
        Node* n = rootNode && cmpKey ? rootNode->search(key, cmpKey) : nullptr;
        if (n == nullptr) {
            selectNode = nullptr;
            return -1;
        }
        selectNode = n;
        return del(n);
    }

    // The least (greatest) key, whose node becomes the selected node;
    // err_value on an empty tree.
    K min_key(K err_value) {
        if (rootNode == nullptr)
            return err_value;
        selectNode = rootNode->minimum();
        return selectNode->avlKey;
    }
    K max_key(K err_value) {
        if (rootNode == nullptr)
            return err_value;
        selectNode = rootNode->maximum();
        return selectNode->avlKey;
    }

    // Makes the entry equal to key hold the pointer key itself, so that an
    // owner can swap a stored record for an equal one; with delete_old the
    // stored key is first given back to the block allocator. -1 when absent.
    int replace_key_pointer(K key, bool delete_old) {
        Node* n = search(key);
        if (n == nullptr)
            return -1;
        if constexpr (std::is_pointer_v<K>) {
            if (delete_old && n->avlKey && n->avlKey != key)
                zod_delete(const_cast<void*>(static_cast<const volatile void*>(n->avlKey)));
        }
        n->avlKey = key;
        return 0;
    }

    // Walks.

    // The same walk with a reference to each value, which func may assign.
    int for_each(const ModifyFunc* func) { return modify(func); }

    // By value: a callable that takes the value by reference runs the
    // modifying walk, any other the plain one.
    template <class F>
        requires std::is_invocable_r_v<int, F&, K, V>
    int for_each(F&& func) const {
        Func f(std::forward<F>(func));
        return for_each(&f);
    }
    template <class F>
        requires(!std::is_invocable_r_v<int, F&, K, V> && std::is_invocable_r_v<int, F&, K, V&>)
    int for_each(F&& func) {
        ModifyFunc f(std::forward<F>(func));
        return modify(&f);
    }

    int modify(const ModifyFunc* func) {
        if (rootNode == nullptr)
            return 0;
        zod_avl_detail::require_func(func);
        return rootNode->modify(func);
    }
    int modify(ModifyFunc func) { return modify(&func); }

    // Sets every value to v; returns the number of entries.
    int modify(const V& v) {
        if (rootNode == nullptr)
            return 0;
        ModifyFunc set = [&v](K, V& value) {
            value = v;
            return 1;
        };
        return rootNode->modify(&set);
    }
};

// A map from signed 64-bit keys, compared directly as signed numbers.
template <class V>
class AVLMap : public AvlBaseSet, public AvlEntries<VInt, V> {
    typedef AvlEntries<VInt, V> Base;

public:
    typedef typename Base::Node Node;
    typedef typename Base::Func Func;
    using Base::errValue;
    using Base::numElements;
    using Base::rootNode;
    using Base::selectNode;
    using Base::for_each;

    AVLMap() : Base(V()) {}
    explicit AVLMap(V def) : Base(def) {}
    virtual ~AVLMap() = default;

    // 1 when key is present; reads and writes no selection.
    int has(VInt key) const override {
        const Node* n = rootNode;
        while (n) {
            if (n->avlKey < key)
                n = n->up;
            else if (n->avlKey > key)
                n = n->down;
            else
                return 1;
        }
        return 0;
    }

    // The node of key, found or new; it becomes the selected node. A new
    // node's value is constructed first and then set to the default value.
    Node* insert(VInt key) {
        int before = numElements;
        Node* n = Node::insert(&rootNode, key, zod_avl_detail::VIntOrder(), &numElements);
        if (numElements != before)
            n->avlValue = errValue;
        selectNode = n;
        return n;
    }

    Node* search(VInt key) {
        if (is_select(key))
            return selectNode;
        selectNode = rootNode ? rootNode->search(key, zod_avl_detail::VIntOrder()) : nullptr;
        return selectNode;
    }

    int del(Node* current) {
        if (current == nullptr)
            return -1;
        current->del(&rootNode);
        --numElements;
        selectNode = nullptr;
        return 0;
    }

    int erase(VInt key) {
        Node* n = rootNode ? rootNode->search(key, zod_avl_detail::VIntOrder()) : nullptr;
        if (n == nullptr) {
            selectNode = nullptr;
            return -1;
        }
        selectNode = n;
        return del(n);
    }

    int is_select(VInt key) const { return selectNode && selectNode->avlKey == key; }
    Node* minimum() const { return rootNode ? rootNode->minimum() : nullptr; }
    Node* maximum() const { return rootNode ? rootNode->maximum() : nullptr; }
    VInt min_key(VInt err_value) {
        if (rootNode == nullptr)
            return err_value;
        selectNode = rootNode->minimum();
        return selectNode->avlKey;
    }
    VInt max_key(VInt err_value) {
        if (rootNode == nullptr)
            return err_value;
        selectNode = rootNode->maximum();
        return selectNode->avlKey;
    }

    V& operator[](VInt key) {
        if (is_select(key))
            return selectNode->avlValue;
        return insert(key)->avlValue;
    }
    V operator()(VInt key) {
        Node* n = search(key);
        return n ? n->avlValue : errValue;
    }

    // Fills an empty map with `n` entries at once: key_of(i) and value_of(i)
    // for i = 0 .. n - 1, keys strictly ascending. The tree is built
    // balanced in one pass, each node made once, instead of a descent and a
    // rebalancing per key. False, and nothing changed, when the map is not
    // empty.
    template <class KeyOf, class ValueOf>
    bool build_sorted(size_t n, KeyOf key_of, ValueOf value_of) {
        if (rootNode != nullptr)
            return false;
        // The nodes first, so that a failed allocation leaves no tree half
        // linked.
        std::vector<Node*> nodes;
        nodes.reserve(n);
        try {
            for (size_t i = 0; i < n; ++i) {
                nodes.push_back(new Node(key_of(i)));
                nodes.back()->avlValue = value_of(i);
            }
        } catch (...) {
            for (Node* node : nodes)
                delete node;
            throw;
        }
        return take_sorted(nodes.data(), n);
    }

    // As build_sorted with the nodes made by the caller (`new Node(key)`,
    // values set, keys strictly ascending), which the map then owns. False,
    // and nothing taken, when the map is not empty.
    bool take_sorted(Node* const* nodes, size_t n) {
        if (rootNode != nullptr)
            return false;
        int height = 0;
        rootNode = link_range(nodes, 0, n, nullptr, &height);
        numElements = static_cast<int>(n);
        selectNode = nullptr;
        return true;
    }

    // The value of the selected node, or the default value when none is.
    V operator*() const { return selectNode ? selectNode->avlValue : errValue; }

    int for_each(Func func) const { return for_each(&func); }

private:
    // Links nodes[lo, hi) as a balanced subtree under `parent`.
    static Node* link_range(Node* const* nodes, size_t lo, size_t hi, Node* parent, int* height) {
        if (lo >= hi) {
            *height = 0;
            return nullptr;
        }
        const size_t mid = lo + (hi - lo) / 2;
        Node* n = nodes[mid];
        n->parent = parent;
        int below = 0, above = 0;
        n->down = link_range(nodes, lo, mid, n, &below);
        n->up = link_range(nodes, mid + 1, hi, n, &above);
        // Halves differ by at most one node, so their heights by at most one.
        n->bal = below > above ? Node::AVL_DOWN : below < above ? Node::AVL_UP : Node::AVL_EVEN;
        *height = 1 + (below > above ? below : above);
        return n;
    }
};

// A set of keys ordered by a comparator; its nodes carry an unused value.
template <class K>
class AVLSet {
public:
    typedef AVLNode<K, void*> Node;
    typedef std::function<int(K)> Func;

    int numElements;
    Node* rootNode;
    Node* selectNode;
    AVLCompare<K> cmpKey;

    explicit AVLSet(AVLCompare<K> cmp) : numElements(0), rootNode(nullptr), selectNode(nullptr), cmpKey(cmp) {}
    ~AVLSet() {
        if (rootNode)
            rootNode->remove();
    }
    AVLSet(const AVLSet&) = delete;
    AVLSet& operator=(const AVLSet&) = delete;

    // Adds key when no equal key is present; the node holding the equal key
    // becomes the selected node. Requires: a comparator.
    Node* insert(K key) {
        selectNode = Node::insert(&rootNode, key, cmpKey, &numElements);
        return selectNode;
    }

    Node* search(K key) {
        if (is_select(key))
            return selectNode;
        selectNode = rootNode && cmpKey ? rootNode->search(key, cmpKey) : nullptr;
        return selectNode;
    }

    int is_select(K key) const { return selectNode && cmpKey && cmpKey(selectNode->avlKey, key) == 0; }

    bool contains(K key) const {
        return rootNode && cmpKey && rootNode->search(key, cmpKey) != nullptr;
    }

    // The stored key equal to k, inserting k first when there is none.
    K operator[](K k) {
        if (is_select(k))
            return selectNode->avlKey;
        return insert(k)->avlKey;
    }
    // The stored key equal to k, or a null key.
    K operator()(K k) {
        Node* n = search(k);
        return n ? n->avlKey : K();
    }
    // The key of the selected node, or a null key.
    K operator*() const { return selectNode ? selectNode->avlKey : K(); }

    // Makes the member equal to key be key itself, inserting key when there
    // is none, so an owner can put an equal record in place of the stored
    // one; the node becomes the selected node. 1 when key was new, else 0.
    // The key it replaces is not freed: keys belong to the caller.
    // Requires: a comparator.
    int set(K key) {
        int before = numElements;
        insert(key)->avlKey = key;
        return numElements > before ? 1 : 0;
    }

    int del(Node* current) {
        if (current == nullptr)
            return -1;
        current->del(&rootNode);
        --numElements;
        selectNode = nullptr;
        return 0;
    }

    // 0 when removed, -1 when absent.
    int erase(K key) {
        Node* n = rootNode && cmpKey ? rootNode->search(key, cmpKey) : nullptr;
        if (n == nullptr) {
            selectNode = nullptr;
            return -1;
        }
        selectNode = n;
        return del(n);
    }

    int for_each(const Func* func) const {
        if (rootNode == nullptr)
            return 0;
        zod_avl_detail::require_func(func);
        typename Node::ConstFunc cb = [func](const Node* n) { return (*func)(n->avlKey); };
        return rootNode->action(&cb);
    }
    int for_each(Func func) const { return for_each(&func); }

    int back(const Func* func) const {
        if (rootNode == nullptr)
            return 0;
        zod_avl_detail::require_func(func);
        typename Node::ConstFunc cb = [func](const Node* n) { return (*func)(n->avlKey); };
        return rootNode->back(&cb);
    }
    int back(Func func) const { return back(&func); }

    void clear() {
        Node* root = detach();
        if (root)
            root->remove();
    }
    void remove() { clear(); }
    int remove(const Func* func) {
        if (func && !*func)
            throw std::bad_function_call();
        Node* root = detach();
        if (root == nullptr)
            return 0;
        if (func == nullptr)
            return root->remove(nullptr);
        typename Node::ConstFunc cb = [func](const Node* n) { return (*func)(n->avlKey); };
        return root->remove(&cb);
    }
    int remove(Func func) { return remove(&func); }

    bool empty() const { return numElements == 0; }
    int num_elements() const { return numElements; }

private:
    Node* detach() {
        Node* root = rootNode;
        rootNode = nullptr;
        selectNode = nullptr;
        numElements = 0;
        return root;
    }
};

// A map from C strings (ordered by strcmp) that copies every new key into
// large blocks of its own, so callers may pass keys from short-lived buffers.
// Copies are packed from the end of each block toward its start. A copy lives
// until the tree is cleared or destroyed, even when its entry is erased; the
// tree stays usable after `remove`.
template <class V>
class StrAvlTree {
public:
    typedef AVLTree<const char*, V> StrAvl;
    typedef typename StrAvl::Node Node;
    typedef typename StrAvl::Func Func;
    typedef typename StrAvl::ModifyFunc ModifyFunc;

    struct BlockList {
        BlockList* nextBlock;  // the older record
        char* blockPtr;        // the block this record owns
    };

    static constexpr int BLOCK_SIZE = 65520;

    StrAvl avlTree;
    BlockList* blockList;
    char* currentBlock;
    int leftSpace;
    int heapSize;
    V errValue;

    static int cmp(const char* s1, const char* s2) { return strcmp(s1, s2); }

    explicit StrAvlTree(V def = V())
        : avlTree(cmp, def), blockList(nullptr), currentBlock(nullptr), leftSpace(0), heapSize(0),
          errValue(def) {}
    // Blocks first, then (by the member's destructor) the nodes.
    ~StrAvlTree() { free_blocks(); }
    StrAvlTree(const StrAvlTree&) = delete;
    StrAvlTree& operator=(const StrAvlTree&) = delete;

    // Sets the default value for new keys and failed lookups.
    void init(V def) {
        errValue = def;
        avlTree.errValue = def;
    }

    // The value of key, inserting a copy of key with the default value when
    // absent. The node becomes the selected node. Requires: key not null.
    V& insert(const char* key) { return insert(key, nullptr); }
    // The same; *stored_key (when not null) receives the tree's copy.
    V& insert(const char* key, const char** stored_key) {
        int before = avlTree.numElements;
        Node* n = avlTree.insert(key);
        if (n->avlKey == key) {
            try {
                n->avlKey = copy(key);
            } catch (...) {
                // A new entry must not keep the caller's pointer.
                if (avlTree.numElements != before)
                    avlTree.del(n);
                throw;
            }
        }
        if (stored_key)
            *stored_key = n->avlKey;
        return n->avlValue;
    }
    V& operator[](const char* key) { return insert(key); }

    // The value of key, or the default value. The non-constant forms select
    // the node found or clear the selection.
    V search(const char* key) {
        Node* n = avlTree.rootNode ? avlTree.rootNode->search(key, cmp) : nullptr;
        avlTree.selectNode = n;
        return n ? n->avlValue : errValue;
    }
    V search(const char* key) const {
        const Node* n = avlTree.rootNode ? avlTree.rootNode->search(key, cmp) : nullptr;
        return n ? n->avlValue : errValue;
    }
    V operator()(const char* key) { return search(key); }
    V operator()(const char* key) const { return search(key); }

    bool contains(const char* key) const { return avlTree.contains(key); }

    // Removes key's entry; *val (when not null) first receives its value, or
    // the default value when absent. The key's bytes stay in their block.
    // 0 when removed, -1 when absent.
    int erase(const char* key, V* val = nullptr) {
        Node* n = avlTree.rootNode ? avlTree.rootNode->search(key, cmp) : nullptr;
        if (val)
            *val = n ? n->avlValue : errValue;
        if (n == nullptr) {
            avlTree.selectNode = nullptr;
            return -1;
        }
        heapSize -= static_cast<int>(strlen(n->avlKey)) + 1;
        return avlTree.del(n);
    }

    int for_each(const Func* func) const { return avlTree.for_each(func); }
    int for_each(const ModifyFunc* func) { return avlTree.modify(func); }
    template <class F>
        requires std::is_invocable_r_v<int, F&, const char*, V>
    int for_each(F&& func) const {
        return avlTree.for_each(std::forward<F>(func));
    }
    template <class F>
        requires(!std::is_invocable_r_v<int, F&, const char*, V> &&
                 std::is_invocable_r_v<int, F&, const char*, V&>)
    int for_each(F&& func) {
        return avlTree.for_each(std::forward<F>(func));
    }
    int modify(const ModifyFunc* func) { return avlTree.modify(func); }
    int modify(ModifyFunc func) { return avlTree.modify(&func); }
    int modify(const V& v) { return avlTree.modify(v); }

    // Frees every entry and every key block; the tree stays usable and the
    // next new key starts a new block.
    void remove() {
        avlTree.remove();
        free_blocks();
    }
    int remove(const Func* func) {
        int rc = avlTree.remove(func);
        free_blocks();
        return rc;
    }
    int remove(Func func) { return remove(&func); }

    int num_strings() const { return avlTree.numElements; }
    bool empty() const { return avlTree.numElements == 0; }
    int heap_size() const { return heapSize; }

private:
    const char* copy(const char* key) {
        size_t len = strlen(key);
        // heapSize and the block sizes are ints: refuse what they cannot count.
        if (len >= static_cast<size_t>(INT_MAX - heapSize))
            throw std::length_error("StrAvlTree: key storage exceeds 2 GB");
        int n = static_cast<int>(len) + 1;
        if (n > leftSpace)
            new_block(n);
        leftSpace -= n;
        char* to = currentBlock + leftSpace;
        memcpy(to, key, static_cast<size_t>(n));
        heapSize += n;
        return to;
    }

    void new_block(int n) {
        long size = BLOCK_SIZE;
        while (size < n)
            size *= 2;
        if (size > INT_MAX)
            throw std::length_error("StrAvlTree: key longer than the largest block");
        char* block = new char[static_cast<size_t>(size)];
        try {
            blockList = new BlockList{blockList, block};
        } catch (...) {
            delete[] block;
            throw;
        }
        currentBlock = block;
        leftSpace = static_cast<int>(size);
    }

    void free_blocks() {
        while (blockList) {
            BlockList* next = blockList->nextBlock;
            delete[] blockList->blockPtr;
            delete blockList;
            blockList = next;
        }
        currentBlock = nullptr;
        leftSpace = 0;
        heapSize = 0;
    }
};

// A set of signed 64-bit keys ordered by avl_cmp_vint.
class AvlIntSet final : public AvlBaseSet {
public:
    typedef AVLNode<VInt, void*> Node;

    Node* rootNode;
    int numElems;

    AvlIntSet() : rootNode(nullptr), numElems(0) {}
    ~AvlIntSet();
    AvlIntSet(const AvlIntSet&) = delete;
    AvlIntSet& operator=(const AvlIntSet&) = delete;

    int has(VInt key) const override;
    // Adds key when absent; 1 for a new member, 0 otherwise.
    int put(VInt key);
    int size() const { return numElems; }
    // Ascending walk; 0 for an empty set.
    int action(const std::function<int(const Node*)>* func) const;
    // Writes the members in ascending order into arr (sized by the caller
    // with size()), each cut to 32 bits; returns how many were written. With
    // remove the nodes are freed while writing and the set is left empty.
    int fill(Large* arr, bool remove);
    // Puts every member of other into this set; returns the number of
    // members of other visited.
    int merge_with(const AvlIntSet* other);
    int merge_with(const AvlIntSet& other) { return merge_with(&other); }
};

// Instances compiled once in zod_avl.cpp.
extern template class AVLNode<VInt, void*>;
extern template class AVLNode<VInt, int>;
extern template class AVLTree<const char*, int>;
extern template class AVLMap<int>;
extern template class AVLMap<unsigned int>;
extern template class AVLMap<long>;
extern template class StrAvlTree<int>;

#endif
