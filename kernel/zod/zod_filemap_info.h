// File-map id infos: relations from 32-bit keys to lists of 32-bit values
// kept in a file map, so that one writer adds pairs while readers in other
// processes read the lists. Lists grow at their front: an append costs a few
// array writes, and a reader walks a list from its newest value to its oldest.
//
// - `ZodFileMapSingleInfo`: every value belongs to exactly one key; the list
//   links run through the values themselves (`infoList` is indexed by value),
//   and an optional third array answers the key of a value.
// - `ZodFileMapMultiInfo`: a value may belong to any number of keys; every
//   pair is a list item of its own in `infoList`.
//
// Each array owns one root item in the map's chain, created (`create`) or
// attached (`load`) in member order.
//
// Ownership: the objects own only their process-local array tables; lists
// returned by `get_forward` belong to the caller's owner.
//
// Threads and processes: one writer per info (`append`) across all
// processes; readers in any thread or process read without locks. A new link
// is complete before the key's start moves to it (release store), so a reader
// that finds a start also finds the rest of its list.
//
// Failures: `create` and `append` answer -1 when the map is exhausted or the
// pair is refused; a refused or failed append leaves every list as it was.
//
// Readers trust no link of the map, which another process or a damaged file
// may have written: a multi info's link must lead to an existing older item,
// a single info's list is read up to the first value it meets a second time.
// A damaged list reads as a shorter one, never as a crash, a hang or an
// allocation beyond the entries the map really holds.
#ifndef ZOD_FILEMAP_INFO_H
#define ZOD_FILEMAP_INFO_H

#include "kernel/zod/zod_filemap_array.h"
#include "kernel/zod/zod_types.h"

class ZodAttach;
class ZodFileMapMem;

typedef ZodFileMapArray<unsigned int> InstLargeArray;

// Elements per data block of every array of an info.
constexpr Large FILEMAP_INFO_BLOCK = 1024;

class ZodFileMapSingleInfo {
public:
    // Nothing is written to the map; `use_reverse` adds the key-of-value array.
    ZodFileMapSingleInfo(ZodFileMapMem* mem, bool use_reverse);
    ~ZodFileMapSingleInfo();
    ZodFileMapSingleInfo(const ZodFileMapSingleInfo&) = delete;
    ZodFileMapSingleInfo& operator=(const ZodFileMapSingleInfo&) = delete;

    // Map in mode New: the roots of infoList, startArray, then revArray; 0,
    // or -1 when the map is exhausted.
    int create();
    // Map in mode Mapped: attaches the roots in the same order; 0, or -1
    // after a `zod_error` line naming the first array that failed.
    int load();

    // Adds `info` to the list of `index`; 0, or -1 when the map is exhausted
    // or the pair is refused: FM_NONE as key or value, or a value that was
    // appended before (it would link its list into itself or into another
    // key's list). Without reverse lookup the check walks the key's list
    // and is exact for values of the same key and for values that have a
    // predecessor; a value appended first and alone to another key cannot be
    // told from a new one, so such callers keep values unique themselves.
    int append(Large index, Large info);

    // The number of values of `index`; with values, `*infos` receives them
    // oldest first in an array owned by `at`; without, it is left unchanged.
    // A list that loops (a damaged map) answers its values up to the loop.
    Large get_forward(Large index, Large** infos, ZodAttach* at) const;
    // The key of a value; FM_NONE without reverse lookup or for a value
    // never appended.
    Large get_reverse(Large info) const;
    bool has_reverse() const { return revArray != nullptr; }

    InstLargeArray infoList;   // entry v: the value appended to v's key before v
    InstLargeArray startArray; // entry k: the newest value of key k
    InstLargeArray* revArray;  // entry v: the key of v; owned; null without reverse

private:
    // Whether `info` already lies in the list that starts at `first`.
    bool list_holds(Large first, Large info) const;
};

class ZodFileMapMultiInfo {
public:
    // One (key, value) pair; `nextItem` is the index of the key's previous
    // item, FM_NONE for the oldest. Always lower than the item's own index.
    struct Item {
        static constexpr const char* arrayTag = "ARRAM";
        Large itemValue;
        Large nextItem;
        Item() = default;
        Item(Large value, Large next) : itemValue(value), nextItem(next) {}
    };
    typedef ZodFileMapArray<Item> InstItemArray;

    explicit ZodFileMapMultiInfo(ZodFileMapMem* mem);
    ~ZodFileMapMultiInfo();
    ZodFileMapMultiInfo(const ZodFileMapMultiInfo&) = delete;
    ZodFileMapMultiInfo& operator=(const ZodFileMapMultiInfo&) = delete;

    // As for the single info, with the roots of infoList and startArray.
    int create();
    int load();

    // Adds the pair; 0, or -1 when the map is exhausted or for FM_NONE as
    // key (the key's list is then unchanged).
    int append(Large index, Large info);

    // The number of values of `index`; `*infos` receives them oldest first
    // in an array owned by `at` (an empty block when there is none).
    Large get_forward(Large index, Large** infos, ZodAttach* at) const;

    // The index of the item after `pos` in its list, FM_NONE at the end.
    // A link that does not lead to an older item that exists ends the list,
    // so a damaged map can never make a reader loop or step off its blocks.
    Large next_item(Large pos) const;
    // The item at `pos`; false when it does not exist.
    bool get_item(Large pos, Item* item) const;
    // The newest item of local key `key`; FM_NONE when it has none.
    Large start_of(Large key) const;

    InstItemArray infoList;     // the list items in append order
    InstLargeArray startArray;  // entry k: the newest item of key k
};

static_assert(sizeof(ZodFileMapMultiInfo::Item) == 8, "multi info item layout");

// The element at `idx` read with acquire order (a link another process may
// be rewriting); FM_NONE when it does not exist.
Large filemap_load_link(const InstLargeArray& array, Large idx);

// The number of distinct elements of the list from `first` along `next`
// (FM_NONE ends it), counted up to its end or to the first element it meets
// a second time: a list in a map that another process may have damaged can
// loop. Brent's cycle search takes time linear in those elements and no
// memory, so a caller may size an allocation by the answer when every
// element but the last is an entry the map holds.
template <class Next>
Large filemap_list_length(Large first, Next next) {
    if (first == FM_NONE)
        return 0;
    // Brent: the tortoise waits at powers of two while the hare runs on; the
    // hare meets it only inside a loop, `lambda` being the loop's length.
    Large count = 1;
    Large power = 1;
    Large lambda = 1;
    Large tortoise = first;
    Large hare = next(first);
    while (hare != tortoise) {
        if (hare == FM_NONE)
            return count;
        ++count;
        if (power == lambda) {
            tortoise = hare;
            power *= 2;
            lambda = 0;
        }
        hare = next(hare);
        ++lambda;
    }
    // The loop starts mu elements in: two walkers lambda apart meet there.
    // Bounded by the elements seen, should another writer change the links.
    Large mu = 0;
    tortoise = first;
    hare = first;
    for (Large i = 0; i < lambda; ++i)
        hare = next(hare);
    while (tortoise != hare && mu < count) {
        tortoise = next(tortoise);
        hare = next(hare);
        ++mu;
    }
    return mu + lambda;
}
// Stores a link with release order when the element exists, else sets it
// (the count is raised after the element is written); 0 or -1.
int filemap_store_link(InstLargeArray& array, Large idx, Large value);

#endif
