// The integer set and the tree instances that many parts of the library share.
#include "kernel/zod/zod_avl.h"

template class AVLNode<VInt, void*>;
template class AVLNode<VInt, int>;
template class AVLTree<const char*, int>;
template class AVLMap<int>;
template class AVLMap<unsigned int>;
template class AVLMap<long>;
template class StrAvlTree<int>;

AvlIntSet::~AvlIntSet() {
    if (rootNode)
        rootNode->remove();
}

int AvlIntSet::has(VInt key) const {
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

int AvlIntSet::put(VInt key) {
    int before = numElems;
    Node::insert(&rootNode, key, avl_cmp_vint, &numElems);
    return numElems != before;
}

int AvlIntSet::action(const std::function<int(const Node*)>* func) const {
    if (rootNode == nullptr)
        return 0;
    zod_avl_detail::require_func(func);
    return rootNode->action(func);
}

int AvlIntSet::fill(Large* arr, bool remove) {
    if (rootNode == nullptr)
        return 0;
    Large* out = arr;
    std::function<int(const Node*)> write = [&out](const Node* n) {
        *out++ = static_cast<Large>(n->avlKey);
        return 1;
    };
    if (!remove)
        return rootNode->action(&write);
    Node* root = rootNode;
    rootNode = nullptr;
    numElems = 0;
    return root->remove(&write);
}

int AvlIntSet::merge_with(const AvlIntSet* other) {
    if (other == nullptr || other->rootNode == nullptr)
        return 0;
    std::function<int(const Node*)> add = [this](const Node* n) {
        put(n->avlKey);
        return 1;
    };
    return other->rootNode->action(&add);
}
