// The node of the library's height-balanced (AVL) search trees, carrying all
// of their algorithms: search, find-or-attach, insertion and deletion with
// rebalancing, ordered walks and the freeing of whole subtrees.
//
// A tree is nothing but a pointer to its root node. The containers of
// zod_avl.h own that pointer, the element count and the comparator and pass
// them in; the operations that may change the root take its address.
//
// Ownership: a node owns the nodes of its two subtrees. It owns neither what
// its key nor what its value points to; it never copies or frees either.
// Nodes take their memory from the block allocator (`ZodCheckType`), or from
// slabs where `zod_avl_slab_nodes` says so, and may be freed by another
// thread than the one that created them.
//
// Thread rules: none of the operations locks; one caller at a time per tree.
//
// Invariants of a tree between operations:
//  1. every key of a node's `down` subtree orders before the node's key, every
//     key of its `up` subtree after it; no two keys compare equal;
//  2. the heights of a node's two subtrees differ by at most one and `bal`
//     names the higher side;
//  3. no node is marked AVL_NEW;
//  4. a node's `parent` is the node whose `down` or `up` holds it; the root's
//     `parent` is null.
//
// Rotations and deletions relink nodes and never move keys or values, so a
// pointer to a node stays valid until that very node is deleted.
#ifndef ZOD_AVL_NODE_H
#define ZOD_AVL_NODE_H

#include <climits>
#include <cstdint>
#include <functional>
#include <type_traits>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_slab.h"

// Three-way comparator: negative, 0 or positive as a orders before, equal to
// or after b. Lookups pass the sought key first and insertions the stored
// key first, so the sign must be antisymmetric.
template <class K>
using AVLCompare = int (*)(K a, K b);

// Trees of these values are built in bulk and dropped whole within one
// operation (a resolution's base ids): their nodes come from slabs, so
// walks in creation order stream.
template <class V>
inline constexpr bool zod_avl_slab_nodes = false;

template <class K, class V>
class AVLNode : public std::conditional_t<zod_avl_slab_nodes<V>, ZodSlabType<AVLNode<K, V>>,
                                          ZodCheckType<AVLNode<K, V>>> {
public:
    enum Balance : uint32_t {
        AVL_NEW = 0,   // attached by `enter`, not yet counted nor rebalanced
        AVL_DOWN = 1,  // the `down` subtree is one level higher
        AVL_EVEN = 2,  // both subtrees have the same height
        AVL_UP = 3,    // the `up` subtree is one level higher
    };

    typedef std::function<int(const AVLNode*)> ConstFunc;
    typedef std::function<int(AVLNode*)> NodeFunc;
    typedef std::function<int(K, V&)> ModifyFunc;
    typedef std::function<int(K, V)> PairFunc;
    typedef std::function<int(K)> KeyFunc;

    K avlKey;
    V avlValue;
    AVLNode* down;
    AVLNode* up;
    AVLNode* parent;
    Balance bal;

    // The caller sets `parent` and links the node.
    explicit AVLNode(K k)
        : avlKey(k), avlValue(), down(nullptr), up(nullptr), parent(nullptr), bal(AVL_NEW) {}
    AVLNode(const AVLNode&) = delete;
    AVLNode& operator=(const AVLNode&) = delete;

    const K& get() const { return avlKey; }
    K& get() { return avlKey; }
    V& value() { return avlValue; }
    const V& value() const { return avlValue; }
    V get_value() const { return avlValue; }
    int exec(const PairFunc* func) const { return (*func)(avlKey, avlValue); }
    int exec_key(const KeyFunc* func) const { return (*func)(avlKey); }
    int is_down(const AVLNode* son) const { return son != nullptr && down == son; }
    int is_up(const AVLNode* son) const { return son != nullptr && up == son; }

    // The least (greatest) key of the subtree below this node.
    AVLNode* minimum() {
        AVLNode* n = this;
        while (n->down)
            n = n->down;
        return n;
    }
    const AVLNode* minimum() const { return const_cast<AVLNode*>(this)->minimum(); }
    AVLNode* maximum() {
        AVLNode* n = this;
        while (n->up)
            n = n->up;
        return n;
    }
    const AVLNode* maximum() const { return const_cast<AVLNode*>(this)->maximum(); }

    // The node of this subtree whose key equals `key`, or null.
    // `cmp(key, node key)` is any three-way comparator, an `AVLCompare`
    // included; the integer containers pass an inline one.
    template <class Cmp>
    AVLNode* search(K key, Cmp cmp) {
        AVLNode* n = this;
        while (n) {
            int c = cmp(key, n->avlKey);
            if (c == 0)
                return n;
            n = c < 0 ? n->down : n->up;
        }
        return nullptr;
    }
    template <class Cmp>
    const AVLNode* search(K key, Cmp cmp) const {
        return const_cast<AVLNode*>(this)->search(key, cmp);
    }

    // The node with a key equal to k, or a new leaf marked AVL_NEW. Counts
    // nothing and rebalances nothing; the new node is allocated before it is
    // linked, so a failed allocation leaves the tree as it was.
    template <class Cmp>
    AVLNode* enter(K k, Cmp compare) {
        AVLNode* n = this;
        for (;;) {
            int c = compare(n->avlKey, k);
            if (c == 0)
                return n;
            AVLNode** link = c > 0 ? &n->down : &n->up;
            if (*link == nullptr) {
                AVLNode* leaf = new AVLNode(k);
                leaf->parent = n;
                *link = leaf;
                return leaf;
            }
            n = *link;
        }
    }

    // The node holding k, found or new; `*count` grows by one for a new node.
    // The only operation that accepts an empty tree.
    template <class Cmp>
    static AVLNode* insert(AVLNode** root, K k, Cmp compare, int* count) {
        if (*root == nullptr) {
            AVLNode* n = new AVLNode(k);
            *root = n;
            ++*count;
            n->bal = AVL_EVEN;
            return n;
        }
        AVLNode* n = (*root)->enter(k, compare);
        if (n->bal != AVL_NEW)
            return n;
        ++*count;
        n->bal = AVL_EVEN;
        n->rebal(root);
        return n;
    }

    // Restores the balance after this new leaf, already marked AVL_EVEN, was
    // attached. Returns the number of rotations (0 or 1).
    int rebal(AVLNode** root) {
        AVLNode* c = this;
        for (AVLNode* p = c->parent; p != nullptr; c = p, p = p->parent) {
            if (p->down == c) {
                if (p->bal == AVL_EVEN) {
                    p->bal = AVL_DOWN;
                    continue;
                }
                if (p->bal == AVL_UP) {
                    p->bal = AVL_EVEN;
                    return 0;
                }
                if (c->bal == AVL_DOWN) {
                    lift_down(root, p);
                    p->bal = AVL_EVEN;
                    c->bal = AVL_EVEN;
                } else {
                    AVLNode* g = c->up;
                    lift_up(root, c);
                    lift_down(root, p);
                    mark_double(g, c, p);
                }
                return 1;
            }
            if (p->bal == AVL_EVEN) {
                p->bal = AVL_UP;
                continue;
            }
            if (p->bal == AVL_DOWN) {
                p->bal = AVL_EVEN;
                return 0;
            }
            if (c->bal == AVL_UP) {
                lift_up(root, p);
                p->bal = AVL_EVEN;
                c->bal = AVL_EVEN;
            } else {
                AVLNode* g = c->down;
                lift_down(root, c);
                lift_up(root, p);
                mark_double(g, p, c);
            }
            return 1;
        }
        return 0;
    }

    // Takes this node out of the tree `*root`, frees it and rebalances.
    // A node with a `down` subtree is replaced by its in-order predecessor
    // node itself (relinked, never copied), so every other node keeps its
    // address, key and value. Returns 0.
    int del(AVLNode** root) {
        AVLNode* x = this;
        AVLNode* start;
        bool down_shorter;
        if (x->down) {
            AVLNode* q = x->down->maximum();
            AVLNode* p = q->parent;
            AVLNode* s = q->down;
            replace(root, x, q);
            q->up = x->up;
            if (q->up)
                q->up->parent = q;
            q->bal = x->bal;
            if (q == x->down) {
                start = q;
                down_shorter = true;
            } else {
                p->up = s;
                if (s)
                    s->parent = p;
                q->down = x->down;
                q->down->parent = q;
                start = p;
                down_shorter = false;
            }
        } else {
            AVLNode* xp = x->parent;
            if (xp == nullptr) {
                *root = x->up;
                if (x->up)
                    x->up->parent = nullptr;
                delete x;
                return 0;
            }
            down_shorter = xp->down == x;
            replace(root, x, x->up);
            start = xp;
        }
        delete x;
        shrink(root, start, down_shorter);
        return 0;
    }

    // Walks. A negative callback result ends the walk at once and is
    // returned; otherwise the sum of all results (capped at INT_MAX instead
    // of overflowing). `func` must not be null; an empty one throws
    // `std::bad_function_call`.

    // Ascending key order.
    int action(const ConstFunc* func) const {
        return walk<true>(this, [func](const AVLNode* n) { return (*func)(n); });
    }

    // Ascending key order; the callback may change the node's value.
    int action(const NodeFunc* func) {
        return walk<true>(this, [func](AVLNode* n) { return (*func)(n); });
    }

    // Ascending key order with the key and a reference to the value.
    int modify(const ModifyFunc* func) {
        return walk<true>(this, [func](AVLNode* n) { return (*func)(n->avlKey, n->avlValue); });
    }

    // Descending key order.
    int back(const ConstFunc* func) const {
        return walk<false>(this, [func](const AVLNode* n) { return (*func)(n); });
    }

    // Ascending walk that frees every node after its `down` subtree and its
    // own call; `func` may be null. A negative result ends the calls, but the
    // nodes not yet reached are freed all the same, so the subtree is gone
    // whatever the result. A callback sees its node still allocated and must
    // not touch other nodes.
    int remove(const ConstFunc* func) {
        int sum = 0;
        if (down) {
            int r = down->remove(func);
            down = nullptr;
            if (r < 0)
                return drop_rest(r);
            sum = r;
        }
        if (func) {
            int c = (*func)(this);
            if (c < 0)
                return drop_rest(c);
            sum = walk_sum(sum, c);
        }
        if (up) {
            int r = up->remove(func);
            up = nullptr;
            if (r < 0)
                return drop_rest(r);
            sum = walk_sum(sum, r);
        }
        delete this;
        return sum;
    }

    // Frees this node and both subtrees, children before their parent.
    // Keys and values are not touched. Returns 0.
    int remove() {
        if (down)
            down->remove();
        if (up)
            up->remove();
        delete this;
        return 0;
    }

private:
    static int walk_sum(int a, int b) { return a > INT_MAX - b ? INT_MAX : a + b; }

    // In-order walk (descending when not `Ascending`): stops at the first
    // negative result and returns it, otherwise the saturated sum.
    template <bool Ascending, class N, class Visit>
    static int walk(N* node, const Visit& visit) {
        N* first = Ascending ? node->down : node->up;
        N* second = Ascending ? node->up : node->down;
        int sum = 0;
        if (first) {
            int r = walk<Ascending>(first, visit);
            if (r < 0)
                return r;
            sum = r;
        }
        int c = visit(node);
        if (c < 0)
            return c;
        sum = walk_sum(sum, c);
        if (second) {
            int r = walk<Ascending>(second, visit);
            if (r < 0)
                return r;
            sum = walk_sum(sum, r);
        }
        return sum;
    }

    int drop_rest(int result) {
        if (up)
            up->remove();
        delete this;
        return result;
    }

    // Puts `to` (possibly null) where `from` hangs: under `from`'s parent or
    // as the root.
    static void replace(AVLNode** root, AVLNode* from, AVLNode* to) {
        AVLNode* p = from->parent;
        if (to)
            to->parent = p;
        if (p == nullptr)
            *root = to;
        else if (p->down == from)
            p->down = to;
        else
            p->up = to;
    }

    // Single rotation: n's `down` child takes n's place, n becomes its `up`.
    static void lift_down(AVLNode** root, AVLNode* n) {
        AVLNode* d = n->down;
        n->down = d->up;
        if (d->up)
            d->up->parent = n;
        replace(root, n, d);
        d->up = n;
        n->parent = d;
    }

    // Single rotation: n's `up` child takes n's place, n becomes its `down`.
    static void lift_up(AVLNode** root, AVLNode* n) {
        AVLNode* u = n->up;
        n->up = u->down;
        if (u->down)
            u->down->parent = n;
        replace(root, n, u);
        u->down = n;
        n->parent = u;
    }

    // Marks after a double rotation that left g on top of `lo` (its `down`)
    // and `hi` (its `up`); the same table serves insertion and deletion.
    static void mark_double(AVLNode* g, AVLNode* lo, AVLNode* hi) {
        lo->bal = g->bal == AVL_UP ? AVL_DOWN : AVL_EVEN;
        hi->bal = g->bal == AVL_DOWN ? AVL_UP : AVL_EVEN;
        g->bal = AVL_EVEN;
    }

    // Rebalancing after a deletion: one side of p has just lost a level.
    // May rotate at every level up to the root.
    static void shrink(AVLNode** root, AVLNode* p, bool down_shorter) {
        for (;;) {
            AVLNode* top;
            if (down_shorter) {
                if (p->bal == AVL_EVEN) {
                    p->bal = AVL_UP;
                    return;
                }
                if (p->bal == AVL_DOWN) {
                    p->bal = AVL_EVEN;
                    top = p;
                } else {
                    AVLNode* s = p->up;
                    if (s->bal == AVL_EVEN) {
                        lift_up(root, p);
                        s->bal = AVL_DOWN;
                        return;
                    }
                    if (s->bal == AVL_UP) {
                        lift_up(root, p);
                        p->bal = AVL_EVEN;
                        s->bal = AVL_EVEN;
                        top = s;
                    } else {
                        AVLNode* g = s->down;
                        lift_down(root, s);
                        lift_up(root, p);
                        mark_double(g, p, s);
                        top = g;
                    }
                }
            } else {
                if (p->bal == AVL_EVEN) {
                    p->bal = AVL_DOWN;
                    return;
                }
                if (p->bal == AVL_UP) {
                    p->bal = AVL_EVEN;
                    top = p;
                } else {
                    AVLNode* s = p->down;
                    if (s->bal == AVL_EVEN) {
                        lift_down(root, p);
                        s->bal = AVL_UP;
                        return;
                    }
                    if (s->bal == AVL_DOWN) {
                        lift_down(root, p);
                        p->bal = AVL_EVEN;
                        s->bal = AVL_EVEN;
                        top = s;
                    } else {
                        AVLNode* g = s->up;
                        lift_up(root, s);
                        lift_down(root, p);
                        mark_double(g, s, p);
                        top = g;
                    }
                }
            }
            AVLNode* pp = top->parent;
            if (pp == nullptr)
                return;
            down_shorter = pp->down == top;
            p = pp;
        }
    }
};

#endif
