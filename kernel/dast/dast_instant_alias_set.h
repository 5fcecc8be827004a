// The alias set of a served field: one artificial base id per distinct pair
// (alias string, penalty), the same in every process that serves the base.
//
// Shared part (in the base's file map): a string index of the alias strings
// (ids from 0, main position 0, "ascii" order) and a multi-map from a
// string's id to its pairs, stored as two consecutive values: penalty, then
// artificial base id, in insertion order. Local part: an ordered tree from
// (string, penalty) to the id, rebuilt by `load` and kept up to date by
// `addAlias`; a pair this process does not know yet is looked up in the
// shared part before it is called unknown, so that a pair another process
// added is never given a second id.
//
// Items, created and attached in this order: the seven items of the string
// index, then the multi-map's two array roots ("ARRAM", then "ARRAL"). No
// snapshot words.
//
// Threads and processes: one writer per base adds pairs; the tree is
// process-local and unlocked, and `getID` writes it (its remembered node and
// cached hits): one thread at a time per object.
//
// Ownership: the object owns its entries and their string copies (`memAt`);
// the shared items stay in the map.
#ifndef DAST_INSTANT_ALIAS_SET_H
#define DAST_INSTANT_ALIAS_SET_H

#include "kernel/dast/dast_instant_index.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_instant_info.h"
#include "kernel/zod/zod_types.h"

class ZodFileMapMem;

// A key of the local tree.
struct AliasEntry {
    const char* aliasString;  // owned by the alias set's `memAt`
    int penalty;

    // Byte order of the strings, then left penalty minus right penalty.
    static int compare(AliasEntry* left, AliasEntry* right);
};

class InstantAliasSet {
public:
    // Process-local set-up; nothing is mapped or written.
    explicit InstantAliasSet(ZodFileMapMem* mem);
    // Frees the tree, the entries and the local parts of the index and the
    // multi-map; the shared items stay.
    ~InstantAliasSet();
    InstantAliasSet(const InstantAliasSet&) = delete;
    InstantAliasSet& operator=(const InstantAliasSet&) = delete;

    // New map: the nine items; 0, or -1 when the map cannot hold them.
    int create();
    // Existing map: attaches the items and rebuilds the tree; 0 or -1.
    int load();

    // The artificial base id of the pair; FM_NONE when neither this process
    // nor the shared part knows it (also for a null alias).
    Large getID(const char* alias, int penalty);
    // Records the pair's id, shared and local; 0, or -1 (after `zod_error`)
    // when the map cannot take it: then no pair is published.
    // Requires: one writer; `getID` answered FM_NONE for the pair.
    int addAlias(const char* alias, int penalty, Large ID);

    // Distinct alias strings in the shared index.
    Large get_num_strings() const { return stringIndex.get_size(); }

private:
    // The id of the pair in the shared part, FM_NONE when absent; the
    // newest pair of the string with that penalty wins, as in `load`.
    Large find_shared(const char* alias, int penalty);
    // Sets the tree's value of (copy of alias, penalty) to `id`.
    void remember(const char* alias, int penalty, Large id);
    // The pairs of string `i` as values penalty, id, ...; the number of
    // values of whole pairs.
    Large get_pairs(Large i, const Large** values, ZodAttach* at) const;

    ZodAttach memAt;
    DastFileMapIndex stringIndex;
    ZodInstMultiInfo penaltyIDs;
    AVLTree<AliasEntry*, Large> aliasSet;
    bool sharedBroken;  // a failed publication left a list that cannot be extended safely
};

#endif
