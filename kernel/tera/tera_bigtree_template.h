// TeraBigTree: the large string tree of the word layer, ordered through a
// character map.
//
// The tree stores each key as the text it was given but orders and finds
// keys by the token strings the map makes of them, so texts the map treats as
// equal (case, accents, spacing, as it is configured) are one key, which keeps
// the text inserted first. It is a `ZodBigTree` (zod_bigtree.h) whose nodes
// are `TeraBigSet`s and whose comparator reads a sought token string against
// a stored text through `TeraMap::compare`; without a map it is byte order.
// Everything but `insert`, `search` and `destroy` (walks, the iterator, the
// resets, the memory count, the saved form of `long` trees) is the base's.
//
// Glob reading: `noGlob` set, the map's query syntax characters are left out
// of both the sought and the stored forms, and tokens compare strictly (a
// token with the wildcard's code, which a map may give an ordinary character,
// matches only itself); unset, both forms read them as their reserved tokens
// (a set of alternatives as its bracket tokens, '?' as the wildcard that
// matches any one token, which makes the order a pattern order). The sought
// form is always made with the setting the comparator reads stored texts
// with, so a text is always found as itself.
//
// A text whose token string is empty (no character of it has a token) finds
// the empty sentinel key: `insert` and `search` answer its value address,
// `destroy` refuses it (0).
//
// Ownership: the tree owns its nodes and the copies of its keys, never what
// values point to; the map is not owned and must outlive the tree. Value
// addresses are valid until the next insertion, removal or reset.
//
// Threads: one caller at a time; no locks. The map is only read.
#ifndef TERA_BIGTREE_TEMPLATE_H
#define TERA_BIGTREE_TEMPLATE_H

#include "kernel/tera/tera_base.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_bulk.h"

class TeraMap;

// The node of a `TeraBigTree`: a `ZodBigSet` that also carries the tree's
// map and glob setting, so that every node a split makes is one of its kind.
// Its memory counts as `NODE_BYTES` like any node.
template <class V>
class TeraBigSet : public ZodBigSet<V> {
public:
    const TeraMap* teraMap;  // not owned; may be null
    int noGlob;

    TeraBigSet(int leaf, CompareFunc* func, const TeraMap* map, int no_glob)
        : ZodBigSet<V>(leaf, func), teraMap(map), noGlob(no_glob) {}
    ~TeraBigSet() override = default;

    TeraBigSet* create_new_set(CompareFunc* func) override {
        return new TeraBigSet(this->isLeaf, func, teraMap, noGlob);
    }
};

// The comparator of a tree over `map`: `a` a sought token string, `b` a
// stored text read through the map with glob setting `no_glob` (literal:
// strict token order; else `TeraMap::compare`); strcmp without a map.
CompareFunc tera_bigtree_compare(const TeraMap* map, int no_glob);
// The sought form of `key` in `at`: its token string read with `no_glob`
// (the key itself without a map); null for a null key.
const char* tera_bigtree_key(const TeraMap* map, int no_glob, const char* key, ZodAttach* at);

template <class V>
class TeraBigTree : public ZodBigTree<V> {
public:
    // An empty tree (the empty key only) ordered through `map` (may be null:
    // byte order) with the glob setting `no_glob`.
    TeraBigTree(const TeraMap* map, int no_glob);
    ~TeraBigTree() override = default;

    // As in `ZodBigTree`, the key converted by the map first. Null key: null
    // from `insert` and `search`, -1 from `destroy`; a text without tokens:
    // the sentinel's value address, 0 from `destroy`.
    V* insert(const char* key) override;
    V* search(const char* key) override;
    int destroy(const char* key) override;

    // The search of a key already converted to a token string (read with
    // this tree's glob setting); `norm` (when not null) receives the stored
    // text found, or null.
    V* tok_search(const Token* tokens, const char** norm = nullptr) {
        return this->search_worker(reinterpret_cast<const char*>(tokens), norm);
    }

    const TeraMap* get_map() const { return teraMap; }
    int get_no_glob() const { return noGlob; }

private:
    const TeraMap* teraMap;
    int noGlob;
};

template <class V>
TeraBigTree<V>::TeraBigTree(const TeraMap* map, int no_glob)
    : ZodBigTree<V>(false), teraMap(map), noGlob(no_glob != 0) {
    this->init(tera_bigtree_compare(map, noGlob),
               new TeraBigSet<V>(1, &this->cmpFunc, map, noGlob));
}

template <class V>
V* TeraBigTree<V>::insert(const char* key) {
    ZodAttach at;
    return this->insert_worker(key, tera_bigtree_key(teraMap, noGlob, key, &at));
}

template <class V>
V* TeraBigTree<V>::search(const char* key) {
    ZodAttach at;
    return this->search_worker(tera_bigtree_key(teraMap, noGlob, key, &at), nullptr);
}

template <class V>
int TeraBigTree<V>::destroy(const char* key) {
    // The worker refuses the empty sought form, so the sentinel also stays
    // when a non-empty text reads as no tokens.
    ZodAttach at;
    return this->destroy_worker(tera_bigtree_key(teraMap, noGlob, key, &at));
}

extern template class TeraBigTree<long>;
extern template class TeraBigTree<ZodBulk::List*>;

#endif
