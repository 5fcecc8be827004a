// Alias maps: every dictionary entry of a word index may carry a list of
// alias entries, each with a penalty. After a recall the index widens its
// word result (or every edge result of a scan graph) by the aliases of the
// candidates found: an alias enters as a candidate of its own, its quality
// the source's lowered by the alias penalty and the index's global penalty.
// A negative penalty makes an anti-alias, which adds nothing but caps the
// quality its target may reach later in the same expansion.
//
// `TeraAliasMap` is the static form kept in index files (an id map of word
// pairs ID, penalty); `TeraInstantAliasMap` the instantly updatable form in
// an instant file; `AliasMapReader` hands a static map out again as alias
// pairs for another index build.
//
// Ownership: an alias list points into the map (or into the owner passed to
// `get_aliases` / `merge`) and lives as long as it. Alias candidates belong
// to the result they were added to, their strings to that result's memory.
// Strings handed out by an `AliasMapReader` live in the reader until
// `rewind` or its destruction.
//
// Threads: a static map is read-only; any number of threads may look up at
// once. An expansion works on one result or graph, driven by one caller. The
// instant map has one writer; readers go through the instant file's
// snapshots.
#ifndef TERA_SYNONYM_H
#define TERA_SYNONYM_H

#include <cstdint>
#include <functional>

#include "kernel/tera/tera_get_string.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_instant_info.h"
#include "kernel/zod/zod_types.h"

class TeraResult;
class TeraScanGraph;
class ZodFileMapMem;

// One alias, laid out as the word pair (ID, penalty) of the saved lists.
struct TeraAlias {
    Large ID;         // entry number of the alias target
    int32_t penalty;  // >= 0 an ordinary alias, < 0 an anti-alias

    // The cap an anti-alias of penalty p found at source quality q puts on
    // its target: 510 - (q - p), clamped into 0..255.
    static int anti_alias_limit(int quality, int penalty);
};

static_assert(sizeof(TeraAlias) == 2 * sizeof(Large), "aliases are pairs of 32-bit words");

class TeraAliasList {
public:
    const TeraAlias* aliasList = nullptr;  // not owned
    int numAliases = 0;                    // empty when 0 or less

    TeraAliasList() = default;
    TeraAliasList(const TeraAlias* list, int num) : aliasList(list), numAliases(num) {}
    // Both lists in one: see `merge`.
    TeraAliasList(const TeraAliasList& first, const TeraAliasList& second, ZodAttach* at);

    // The aliases of both lists in one array: the other list's own array
    // when one is empty, else a new array from `at`, first's aliases then
    // second's.
    static const TeraAlias* merge(const TeraAliasList& first, const TeraAliasList& second, ZodAttach* at);

    int size() const { return numAliases > 0 ? numAliases : 0; }
    const TeraAlias* begin() const { return aliasList; }
    const TeraAlias* end() const { return aliasList + size(); }
    explicit operator bool() const { return numAliases > 0 && aliasList != nullptr; }
};

// The aliases of an entry.
using GetAlias = std::function<TeraAliasList(unsigned int)>;

// The static map: entry number -> words ID0, penalty0, ID1, penalty1, ...
// Built and saved by the word index as an id map; read here.
class TeraAliasMap : public ZodIdMap {
public:
    // The entry's list (word count / 2 aliases; a trailing odd word is not
    // an alias). Empty for an entry without list.
    TeraAliasList get_aliases(Large entry) const;
    int get_num_aliases(Large entry) const;
    // A hook bound to this map; the map must outlive it.
    GetAlias get_alias_hook() const;

    // Widens an unresolved word result by the aliases of its candidates.
    // Every candidate re-enters through `TeraResult::add`, so the result's
    // limits apply; each entry keeps one candidate, the first that reached
    // its best quality. Candidates that stand for no single entry pass
    // unchanged. 0.
    static int add_aliases(TeraResult* result, const GetAlias& get_alias, const GetString& get_string,
                           int global_penalty);
    // The same over every edge result of a graph: groups are expanded best
    // value first (longer edge first among equal values), and an anti-alias
    // caps its target only over spans overlapping its source edge. In each
    // edge result every candidate of an entry at the entry's best value
    // stays. 0.
    static int add_aliases(TeraScanGraph* graph, const GetAlias& get_alias, const GetString& get_string,
                           int global_penalty);
};

// The instant map: under the key of a source entry, the appended values
// to0, penalty0, to1, penalty1, ... in a multi-value store of the instant
// file.
class TeraInstantAliasMap : public ZodSnapshotInterface {
public:
    ZodInstMultiInfo aliasInfo;

    // Keys below `key_offset` belong to the static map. The store is
    // created or loaded by the owner (`aliasInfo.create()` / `load()`).
    TeraInstantAliasMap(ZodFileMapMem* mem, Large key_offset);
    ~TeraInstantAliasMap() override;
    TeraInstantAliasMap(const TeraInstantAliasMap&) = delete;
    TeraInstantAliasMap& operator=(const TeraInstantAliasMap&) = delete;

    // Appends to, then penalty, under `from`. 1; -1 when the store refuses
    // a value (key below the offset, exhausted map).
    int add_alias(Large from, Large to, int penalty);
    // The entry's visible values copied into `at`, in the order appended, as
    // count / 2 aliases; empty without values.
    TeraAliasList get_aliases(Large entry, ZodAttach* at) const;

    // Forwarded to `aliasInfo` (2 words).
    int snapshot_len() const override;
    int create_snapshot(SnapshotIter* iter) const override;
    int activate_snapshot(SnapshotIter* iter) override;
    int release_snapshot() override;
    int clean_snapshot(SnapshotIter* iter) override;
};

// A static map read back as alias pairs (target, source, penalty) in key
// index order and, within an entry, in list order. Strings come from the
// hook and live in `memAt` until `rewind` or destruction.
class AliasMapReader : public TeraAliasReader {
public:
    ZodAttach memAt;
    GetString getString;
    const TeraAliasMap* internalMap;  // not owned
    Large maxEntry;                   // key slots of the map
    Large currentEntry = 0;           // next key index
    VInt lineNum = 0;                 // pairs handed out so far
    Large currentKey = 0;
    TeraAliasList aliasList;          // the list of currentKey
    int aliasArrPos = 0;

    // Requires: `map` outlives the reader.
    AliasMapReader(const TeraAliasMap* map, GetString get_string);
    ~AliasMapReader() override;
    AliasMapReader(const AliasMapReader&) = delete;
    AliasMapReader& operator=(const AliasMapReader&) = delete;

    // 1 with a pair; 0 (to and from null, penalty 0) at the end, and again
    // on every later call until `rewind`. `penalty` and `line_num` may be
    // null.
    int read_entry(const char** to, const char** from, int* penalty, VInt* line_num) override;
    // Frees every string handed out and starts over; 0.
    int rewind() override;
};

#endif
