// Id maps: the compact, saved form of a map from 32-bit keys to lists of
// 32-bit ids, built once and then only read.
//
// `build` picks the layout with the fewest 32-bit words among
//   DENSE         one offset per key into the ids;
//   SPARSE        the keys with ids, searched by halving, and their offsets;
//   MIXED         one primary word per key: the single id itself, "none", or
//                 a reference to a side entry with offsets for two or more ids;
//   SPARSE_MIXED  the keys with ids and their primary words;
// and, for more than 65,535 keys with few distinct lists, shares identical
// lists among keys through a dedup array (key -> list number). The reverse
// mapping (id -> key) is optional (`build_reverse`).
//
// Offsets are 64-bit values: with 2^32 ids or more the 32-bit offset array
// holds offsets relative to sections whose 64-bit bases are kept apart; the
// sections are cut so that every relative offset fits 32 bits.
//
// Ownership: every array belongs to the map (general heap, zod_alloc) unless
// `fileMapped` is set: the arrays then point into a mapped file or buffer,
// which must outlive the map. Lookups return pointers into the map's arrays,
// valid while the map is neither cleaned, rebuilt nor read again.
//
// Threads: a map being built or read is used by one thread; a finished map
// is only read, and any number of threads may look up at once.
#ifndef ZOD_ID_MAP_H
#define ZOD_ID_MAP_H

#include <cstdint>

#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_types.h"

class ZodBits;
class BlockIndex;
class ZodFile;
class ZodReporter;
template <class V>
class BMap;

// The ids of one key; `values` is null when `length` is 0.
struct IdList {
    Large length;
    const Large* values;
};

// Statistics of a set of lists, and the size of each layout over them.
class ZodIdMapStats {
public:
    enum Mode {
        DENSE = 0,
        MIXED = 1,
        SPARSE = 2,
        SINGLE = 3,  // never built
        SPARSE_MIXED = 4,
    };

    Large numUsedKeys = 0;   // keys with at least one id
    Large numMultiKeys = 0;  // keys with two or more
    Large highestUsedKey = 0;
    Large maxValue = 0;      // largest id
    VInt totalValues = 0;    // all ids
    VInt multiValues = 0;    // ids of the keys with two or more

    // Nothing for a null or empty list.
    void add(Large key, const ZodBulk::List* list);
    // 32-bit words of the layout; w = highestUsedKey + 1.
    VInt size(Mode mode) const;
    // Every single id stays below the side references.
    bool mixed_possible() const;
};

class ZodIdMap {
public:
    // A primary entry v at or above `sideThreshold` (and not 0xFFFFFFFF)
    // refers to side entry SIDE_MARKER - v.
    static constexpr Large SIDE_MARKER = 0xFFFFFFFEU;
    // An answer of the Large look-ups meaning "none".
    static constexpr Large NONE = 0xFFFFFFFFU;

    Large numKeys = 0;        // keys 0 .. numKeys-1 are answerable
    Large arraySize = 0;      // entries of the per-entry arrays
    Large maxValue = 0;       // the largest id
    VInt totalValues = 0;     // ids in valueArray
    Large numSideKeys = 0;    // mixed: entries with two or more ids
    Large sideThreshold = 0;  // mixed: 0xFFFFFFFF - numSideKeys
    uint16_t* dedupArray = nullptr;     // shared lists: key -> list number
    uint8_t* dedupTinyArray = nullptr;  // the same with 8-bit numbers
    Large* keyArray = nullptr;          // sparse: the keys with ids, ascending
    Large* primArray = nullptr;         // mixed: primary entry of each entry
    Large* offsetArray = nullptr;       // offsets (relative to their section)
    Huge* sectionBase = nullptr;        // 64-bit base of each section
    Large numSections = 0;              // 0: offsets are absolute
    int sectionShift = 0;               // offset index i lies in section i >> sectionShift
    Large* valueArray = nullptr;        // the ids, list after list
    ZodBits* reverseInfo = nullptr;     // id (or its dense number) -> key
    BlockIndex* blockIndex = nullptr;   // dense numbers of the ids, when sparse
    int fileMapped = 0;                 // arrays point into a file's memory

    ZodIdMap() = default;
    ~ZodIdMap() { clean(); }
    ZodIdMap(const ZodIdMap&) = delete;
    ZodIdMap& operator=(const ZodIdMap&) = delete;

    // Builds from one list per key (null or empty: no ids). 0 keys: 0 and
    // the map as it was; null lists: -1 and the map as it was. Otherwise the
    // map is rebuilt; -1 (map cleaned) when no layout can be built.
    int build(Large num_keys, ZodBulk::List* const* lists, ZodReporter* rep);
    // Builds the sparse layout from a B-tree of key -> list. -1 (map as it
    // was) for a null or empty tree or a key outside 0 .. 0xFFFFFFFE.
    int build(BMap<ZodBulk::List*>* map, ZodReporter* rep);
    // Adds the reverse mapping. -1 when an id occurs twice or lies above
    // maxValue, or the dense numbering fails; the map is then unchanged.
    int build_reverse();

    IdList get(Large key) const;
    // The number of ids of the key; `*values` is set to them (null: none).
    Large get_array(Large key, const Large** values) const;
    // Copies the ids into `target`; their number, or -1 (nothing copied)
    // when there are more than `num_max`.
    VInt get_array_copy(Large key, Large* target, VInt num_max) const;
    // The first id, or NONE.
    Large get_first(Large key) const;
    // Stored entry `index` (a position of keyArray, or else a key): its
    // number of ids, `*key` and `*values`; -1 with `*values` null beyond the
    // end. `key` may be null.
    VInt get_by_index(Large index, Large* key, const Large** values) const;
    // keyArray[index], or index itself without keyArray; NONE beyond the end.
    Large get_key(Large index) const;
    // The key whose list holds the id; NONE without the reverse mapping or
    // when no key holds it.
    Large get_index(Large id) const;
    // get_index for ids met mostly in ascending order: `*hint` (0 at first)
    // keeps the last lookup's place in a sparse map's id index.
    Large get_index(Large id, VInt* hint) const;
    // get_index of `n` ids into `keys`. Ids in ascending order walk the id
    // index forward, and the reverse map's words of the ids a few ahead are
    // fetched meanwhile: scattered ids overlap their memory reads. Any order
    // gives get_index's answers.
    void get_indexes(const Large* ids, VInt n, Large* keys) const;

    // Start of the ids of offset index i (64-bit: sections added).
    // Requires: i is an offset index of the map.
    Huge offset(VInt i) const {
        return numSections ? sectionBase[i >> sectionShift] + (Huge)offsetArray[i] : (Huge)offsetArray[i];
    }
    // Turns offsetArray, holding on entry the lengths of the `num_offsets` - 1
    // entries (its last word unused), into the offsets of those entries;
    // `total` is their sum. Above 0xFFFFFFFF ids sections are set up (the
    // old ones freed) so that every offset fits 32 bits relative to its
    // section's base. Returns 0.
    int prepare_sections(VInt num_offsets, Huge total);

    // 0; -1 when the reverse mapping or its block index fails to save.
    // Write failures of the file throw ZodException.
    int save(ZodFile* file) const;
    // 0; -1 (reported) for a foreign, truncated or inconsistent image: the
    // map is then empty, or holds the main part without the reverse mapping
    // when only that failed.
    int read(ZodFile* file);
    int print(ZodReporter* rep) const;
    // Frees what the map owns and empties it. Returns 0.
    int clean();

private:
    IdList resolve(Large entry) const;
    // The key stored at a dense position of the reverse mapping; NONE
    // outside it or for no key. Requires: the reverse mapping.
    Large key_at(VInt pos) const;
    int build_layout(ZodIdMapStats::Mode mode, Large num_entries, ZodBulk::List* const* lists);
    int build_dense(Large num_entries, ZodBulk::List* const* lists);
    int build_sparse(Large num_entries, ZodBulk::List* const* lists);
    int build_mixed(Large num_entries, ZodBulk::List* const* lists, bool sparse);
    int read_main(ZodFile* file);
    int read_reverse(ZodFile* file);
    int check_image() const;
    void drop_reverse();
};

#endif
