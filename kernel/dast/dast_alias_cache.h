// The alias cache of a script-defined alias generator, and the set in which
// a base field collects the aliases generated for its distinct values.
//
// `DastAliasGenCache` keeps, per source value, the aliases a generator made
// for it in an earlier build; its file "<dir>/<stem>.alias.cache" holds one
// line per value: the value, then TAB, alias, TAB, penalty per alias.
// Backslash, TAB, LF and CR inside a value or an alias are written as "\\",
// "\t", "\n" and "\r", so any text round-trips; a line without backslashes
// reads as it is written.
//
// `AliasSet` orders generated aliases by text, then penalty; each element
// heads the chain (through `next`) of all aliases equal to it.
//
// Ownership: the cached alias texts and arrays live in the memory owner
// handed to `read` (the generator's `memAt`); the cache owns its tree (with
// copies of the values) and its open file. The set owns the alias nodes handed to it, never their
// texts. `create_mapping` allocates from the pool it is given.
//
// Threads: a cache and a set serve one thread at a time (the worker of one
// field).
#ifndef DAST_ALIAS_CACHE_H
#define DAST_ALIAS_CACHE_H

#include <cstdio>

#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_types.h"

class ZodAttach;
class DastAliasResult;
class DastStringStorage;
struct GeneratedAlias;
template <class V>
class ZodBigTree;
template <class V>
class BMap;
template <class K>
class AVLSet;

// The cached aliases of one source value, in file order.
struct AliasCacheResult {
    int numAlias = 0;
    int* aliasPenalties = nullptr;
    char** aliasStrings = nullptr;
};

class DastAliasGenCache {
public:
    // Fields of one cache line at most: the value and 256 aliases.
    static constexpr int kMaxFields = 513;

    FILE* cacheFile = nullptr;                    // open for appending, or none
    ZodBigTree<AliasCacheResult*>* cacheTree;     // source value -> its aliases

    DastAliasGenCache();
    // Closes the file and frees the tree (not the results: their owner's).
    ~DastAliasGenCache();
    DastAliasGenCache(const DastAliasGenCache&) = delete;
    DastAliasGenCache& operator=(const DastAliasGenCache&) = delete;

    // The cache file of `stem` in `dir`, owned by `at`; null (reported) for
    // a null directory or a stem that cannot be a file name.
    static char* file_name(const char* dir, const char* stem, ZodAttach* at);

    // Adds the lines of `file` to the cache, the texts owned by `owner`; a
    // missing file adds nothing. A malformed line (even field count, more
    // than kMaxFields fields, a penalty that is not a number 0 .. INT_MAX,
    // an empty value, a NUL byte) is skipped and reading goes on; a last
    // line without its line end was never finished and is ignored. A later
    // line of the same value replaces the earlier one. The tree's entry
    // count (its empty root key included).
    int read(const char* file, ZodAttach* owner);
    // 0 with the cached aliases added to `result` (texts stay the owner's),
    // -1 for a value not cached.
    int lookup(const char* string, DastAliasResult* result);
    // Appends the line of `string` and its result (in list order) to the
    // open file: 1. 0 when no file is open, and for a line `read` would
    // skip (an empty value, more than 256 aliases, a negative penalty): the
    // value is then generated again next time. -1 (reported) when the write
    // fails; the file is closed then.
    int add(const char* string, DastAliasResult* result);
    // Opens `file` for appending (created 0666 & ~umask when missing),
    // refusing a symbolic link and anything but a regular file, and cuts an
    // unfinished last line: 0, or -1 (nothing will be written).
    int open_cache_file(const char* file);
    // 0, or -1 (reported) when the buffered lines cannot be written; the
    // file is closed then.
    int flush();
};

// Generated aliases of a field ordered by `GeneratedAlias::compare`.
class AliasSet {
public:
    AVLSet<GeneratedAlias*>* aliasSet;  // elements: chain heads, owned
    Large numEntries = 0;               // element count of the last create_mapping lists

    AliasSet();
    // Frees every element with its chain (never the texts).
    ~AliasSet();
    AliasSet(const AliasSet&) = delete;
    AliasSet& operator=(const AliasSet&) = delete;

    // Puts `alias` into the set: behind the equal element in its chain (0),
    // or as a new element (1).
    int add(GeneratedAlias* alias);
    int num_elements() const;
    // Calls fn on every element in ascending order; stops at and answers the
    // first negative answer, else 0.
    template <class F>
    int for_each(F fn) const;

    // Numbers the elements in ascending order from `start_id` (every alias
    // of a chain gets its element's number); appends (number, penalty) to the
    // list of the alias text's storage entry in `alias_map`, and the number
    // to the list of each source value's entry in the answered array of
    // `storage->numEntries` lists (their count also in `numEntries`),
    // allocated from `bulk`. Null (reported) when the array cannot be had.
    // Aliases whose text or source value the storage does not hold are left
    // out of the lists.
    ZodBulk::List** create_mapping(Large start_id, DastStringStorage* storage, ZodBulk* bulk,
                                   BMap<ZodBulk::List*>* alias_map);

private:
    int walk(int (*fn)(GeneratedAlias*, void*), void* arg) const;
};

template <class F>
int AliasSet::for_each(F fn) const {
    return walk([](GeneratedAlias* a, void* arg) { return (*static_cast<F*>(arg))(a); }, &fn);
}

#endif
