// Test helpers for the AVL trees: a full invariant check and a compact shape.
#ifndef ZOD_TEST_AVL_CHECK_H
#define ZOD_TEST_AVL_CHECK_H

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <type_traits>

namespace avl_check {

template <class Node>
std::string key_text(const Node* n) {
    std::ostringstream out;
    if constexpr (std::is_arithmetic_v<std::decay_t<decltype(n->avlKey)>>)
        out << n->avlKey;
    else if constexpr (std::is_same_v<std::decay_t<decltype(n->avlKey)>, const char*>)
        out << '"' << n->avlKey << '"';
    else
        out << static_cast<const void*>(n);
    return out.str();
}

// Height of the subtree, or -1 after recording a broken invariant. lo and hi
// are the nearest ancestors the subtree's keys must order after and before.
template <class Node, class Cmp>
int height(const Node* n, const Node* parent, const Node* lo, const Node* hi, Cmp& cmp, int* count,
           std::string* err) {
    if (n == nullptr)
        return 0;
    ++*count;
    if (n->parent != parent)
        *err += "wrong parent link at " + key_text(n) + "; ";
    if ((lo && cmp(lo->avlKey, n->avlKey) >= 0) || (hi && cmp(n->avlKey, hi->avlKey) >= 0))
        *err += "order broken at " + key_text(n) + "; ";
    int hd = height(n->down, n, lo, n, cmp, count, err);
    int hu = height(n->up, n, n, hi, cmp, count, err);
    if (hd < 0 || hu < 0)
        return -1;
    if (hd > hu + 1 || hu > hd + 1) {
        *err += "unbalanced at " + key_text(n) + "; ";
        return -1;
    }
    auto want = hd == hu ? Node::AVL_EVEN : (hd > hu ? Node::AVL_DOWN : Node::AVL_UP);
    if (n->bal != want)
        *err += "mark " + std::to_string(n->bal) + " instead of " + std::to_string(want) + " at " +
                key_text(n) + "; ";
    if (!err->empty())
        return -1;
    return 1 + std::max(hd, hu);
}

// Order, balance, marks (no AVL_NEW), parent links and the node count.
template <class Node, class Cmp>
::testing::AssertionResult valid(const Node* root, Cmp cmp, long expected_count) {
    std::string err;
    int count = 0;
    if (root && root->parent != nullptr)
        err += "root has a parent; ";
    height(root, static_cast<const Node*>(nullptr), static_cast<const Node*>(nullptr),
           static_cast<const Node*>(nullptr), cmp, &count, &err);
    if (err.empty() && count != expected_count)
        err = "count " + std::to_string(count) + " instead of " + std::to_string(expected_count);
    if (!err.empty())
        return ::testing::AssertionFailure() << err;
    return ::testing::AssertionSuccess();
}

// "4E(2E(1E,3E),6E(5E,7E))": key, mark (N new, D down, E even, U up), then
// the (down,up) subtrees when there is any; "-" for an empty link.
template <class Node>
std::string shape(const Node* n) {
    if (n == nullptr)
        return "-";
    static const char marks[] = "NDEU";
    std::string s = key_text(n) + marks[n->bal & 3];
    if (n->down || n->up)
        s += "(" + shape(n->down) + "," + shape(n->up) + ")";
    return s;
}

}  // namespace avl_check

#endif
