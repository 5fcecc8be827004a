// TeraBigTree: the comparator and the sought form of its keys, and the
// instances the library uses.
#include "kernel/tera/tera_bigtree_template.h"

#include <cstring>

#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_scan.h"
#include "kernel/zod/zod_alloc.h"

namespace {

// Token order of a sought token string and a stored text read literally.
// Every token is itself here: a map may give an ordinary character the
// wildcard's code (the identity maps do), and a wildcard that matched any
// token would make the order non-transitive and the tree lose keys.
int literal_compare(const TeraMap* map, const Token* sought, const char* stored) {
    // Bytes that give one token or none are read straight from the byte
    // table (most keys hold nothing else); the scanner takes over at the
    // first other byte, where it would stand with nothing pending.
    const TeraMap::Sequence* table = map->tokenMap;
    const Token* p = sought;
    const char* s = stored;
    for (;; ++s) {
        const Token c = (Token)*s;
        if (c == 0)
            return *p == 0 ? 0 : 1;
        const Large e = table[c];
        if (e == 0)
            continue;
        if ((e & 0xFF) == 0 || (e & 0xFF00) != 0)
            break;
        if (*p == 0)
            return -1;
        if (*p != (Token)e)
            return (int)*p - (int)(Token)e;
        ++p;
    }
    TeraScan scan(map, s, true);
    for (;; ++p) {
        Token t = scan.get_next_token(0);
        if (*p == 0)
            return t == 0 ? 0 : -1;
        if (t == 0)
            return 1;
        if (*p != t)
            return (int)*p - (int)t;
    }
}

}  // namespace

CompareFunc tera_bigtree_compare(const TeraMap* map, int no_glob) {
    if (!map)
        return [](const char* a, const char* b) { return strcmp(a, b); };
    if (no_glob)
        return [map](const char* a, const char* b) {
            return literal_compare(map, reinterpret_cast<const Token*>(a), b);
        };
    return [map](const char* a, const char* b) {
        return map->compare(reinterpret_cast<const Token*>(a), b, false);
    };
}

const char* tera_bigtree_key(const TeraMap* map, int no_glob, const char* key, ZodAttach* at) {
    if (!map || !key)
        return key;
    return reinterpret_cast<const char*>(map->convert(key, no_glob != 0, at));
}

template class TeraBigTree<long>;
template class TeraBigTree<ZodBulk::List*>;
