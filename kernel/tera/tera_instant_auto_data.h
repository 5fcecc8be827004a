// The instant automaton data: the automaton walks of the static index run
// over an instant trie. Trie nodes are the states, a node's visible children
// its transitions, the running entry counts their index values, so a path
// index is an entry's rank among the visible entries.
//
// The walks expect transition blocks laid out as in a double array (the
// transition for token t at the state's base + t). `InstantTransCache` builds
// these blocks on first use, one cache per snapshot record: the record keeps
// the cache's pointer, every later activation of the record reuses it.
//
// Ownership: `TeraAutoInstantData` owns every cache it built, whether it is
// the active one or one held by a record; a record's cache is deleted by the
// record's `clean_snapshot` or with the object, exactly once. A cache pointer
// in a record that this object did not build, or no longer holds, is
// ignored. Texts and id arrays come from the caller's owners.
//
// Threads: one writer appends (`append_entry`, open view); a data object is
// walked and changes snapshots on one thread at a time, since the cache is
// built lazily without a lock. Readers in other processes use their own
// objects on the same file map.
//
// The walks need an active snapshot: without one there is no cache, no
// number is a state (`is_state` is false), `get_index` answers -1 and
// `consume_tokens` FM_NONE. `exact_stateless`, `get_infos_for_token_string`,
// `get_string` and `append_entry` need none.
#ifndef TERA_INSTANT_AUTO_DATA_H
#define TERA_INSTANT_AUTO_DATA_H

#include <cstdint>
#include <vector>

#include "kernel/tera/tera_auto_data_interface.h"
#include "kernel/tera/tera_instant_trie.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_types.h"

class TeraCand;
class TeraResult;
class ZodReporter;
template <class T>
class TwoStepArray;

class InstantTransCache {
public:
    // Records of one block of the transition array.
    static constexpr Large TRANS_ARRAY_SIZE = 16384;
    // A state's transitions lie within this distance of its base.
    static constexpr Large STATE_SPAN = 256;

    ZodAttach memAt;          // the state table, the long-value tables, block records
    ZodAttach transArrayMem;  // the transition blocks
    const TeraInstantTrie* instantTrie;  // not owned
    uint16_t numLongSuffixes;  // entries of longSuffixValues in use
    int* longSuffixValues;     // LONG_VALUES long index values of the current block
    TwoStepArray<TeraAutoTrans*>* transRefArray;  // per state its first transition
    Large transArraySize;
    TeraAutoTrans* transArray;       // the current block
    unsigned char* transArrayInfo;   // per position of the block: 1 where a base lies
    Large currentInsertPos;          // first position after the last transition
    Large nextInitPosTransArray;     // zeroing frontiers of the block and its marks
    Large nextInitPosInfoArray;
    // The view the cache was built for (the trie's node and suffix limits).
    Large viewNodeLimit;
    Large viewSuffixLimit;

    // A cache for the states 0 .. max_node_index of the trie's active view.
    InstantTransCache(const TeraInstantTrie* instant_trie, Large max_node_index);
    virtual ~InstantTransCache();
    InstantTransCache(const InstantTransCache&) = delete;
    InstantTransCache& operator=(const InstantTransCache&) = delete;

    // The first transition of a state, built on first request. Never null: a
    // state that cannot be built (outside the cache, an end node, a damaged
    // trie) answers a dead state that leads nowhere and accepts only the
    // value FM_NONE, which names no entry.
    const TeraAutoTrans* get_base(Large node_id);
    // Builds a state; its first transition, or null.
    TeraAutoTrans* create_trans(Large node_id);
    // Reserves a base for a state whose first transition has this token.
    TeraAutoTrans* get_new_base_pos(Token current_token);
    // The index value of a transition of this cache.
    int get_suffix_value(const TeraAutoTrans* trans) const;
    // The state of an entry's last token (its first transition accepts);
    // FM_NONE when the string is empty or no visible entry.
    Large consume_tokens(const Token* token_str);
    void print(ZodReporter* rep, Large state_id, int offset);

    // The dead state's first record.
    static const TeraAutoTrans* dead_state();

private:
    // A transition block and the long index values of its transitions.
    struct Block {
        const TeraAutoTrans* start;
        int* longValues;
    };
    // Starts a new block with a fresh long-value table; false when memory
    // runs out.
    bool new_block();
    // Zeroes the block and its marks up to `end` (256 positions at a time).
    void zero_upto(Large end);
    std::vector<Block> blocks;  // ordered by start address
};

class TeraAutoInstantData : public TeraAutoDataInterface, public ZodSnapshotInterface {
public:
    TeraInstantTrie instantTrie;
    VInt numNodes;                  // 0
    InstantTransCache* transCache;  // of the active snapshot; null while open

    // A null map stands for the identity map (byte b is token b).
    TeraAutoInstantData(const TeraMap* map_config, ZodFileMapMem* mem);
    ~TeraAutoInstantData() override;

    // ---- the automaton interface ----
    int for_each(const GetEntry& func) const override;  // -1: not offered
    VInt get_num_paths() const override;
    VInt get_num_nodes() const override { return numNodes; }
    int get_longest_path() const override;
    bool is_state(Large state) const override;
    char* get_literal_string(int index, ZodAttach* at) const override;
    // The end node the walk passed as accept value.
    Large get_internal_id(Large path_index, Large accept_value, const char* text) const override;
    const TeraAutoTrans* get_base(Large state) const override;
    int get_index(const TeraAutoTrans* trans) const override;

    // ---- snapshots: the trie's five words and the cache pointer ----
    int snapshot_len() const override;
    int create_snapshot(SnapshotIter* iter) const override;
    int activate_snapshot(SnapshotIter* iter) override;
    int release_snapshot() override;
    int clean_snapshot(SnapshotIter* iter) override;
    virtual int set_from_limit(Large from_limit);

    // ---- storage ----
    // Creates (mode New; 0 or -1) or attaches (negative on failure) the
    // trie's shared items.
    int ext_create();
    int ext_load();
    // Inserts the entry with the id; its end node or FM_NONE.
    Large append_entry(Large external_id, const Token* entry_str);
    Large get_node_index(const Token* token_string) const;
    // The text of a visible id's entry / of the entry ending at a node.
    char* get_string(int info, ZodAttach* at) const;
    char* get_string_by_index(int node_index, ZodAttach* at) const;
    // The visible ids of an entry, oldest first; their number.
    int get_infos_for_token_string(const Token* token_string, Large** infos, ZodAttach* at) const;
    // The rank of an id's entry through the trie / through the cache's walk
    // (-1 without an active snapshot or for an invisible id).
    Large get_internal_id(Large external_id) const;
    int get_internal_id_by_cache(Large external_id) const;
    Large get_array_size() const;
    bool has_trans_cache() const { return transCache != nullptr; }
    // Exact lookup without cache: 1 and one candidate of quality 255 with the
    // entry's visible ids (resolved), or 0.
    int exact_stateless(TeraResult* result, int options);
    // Sets a candidate's ids from its text through the cache; -1 for null.
    int resolve_cand(TeraCand* tera_cand, ZodAttach* at);

private:
    // Whether this object built the cache and still holds it.
    bool owns(const InstantTransCache* cache) const;
    void forget(const InstantTransCache* cache);
    std::vector<InstantTransCache*> ownedCaches;
};

#endif
