// The instant trie: the storage of an instantly updatable automaton index, a
// file-map trie of token strings with ids that readers see through snapshot
// limits.
//
// One writer appends entries to the shared trie (`insert`); readers in this
// or other processes activate a snapshot record and then see exactly the
// entries that existed when it was taken. Everything in the trie is only
// ever appended, so the three limits of a record (highest node, highest
// suffix item, highest id) cut it at that moment: newer nodes have higher
// indexes, newer counts sit in newer suffix items, newer ids are higher.
// Besides lookups the trie answers what an automaton walk needs: the
// transitions leaving a node, the entries below each transition, the rank of
// an entry and the ids of an entry.
//
// Ownership: the object owns only its process-local array tables; arrays and
// texts it answers belong to the caller's `ZodAttach` or `DynArray`.
//
// Threads: the limits are fields of the object, so all users of one object
// share its active snapshot and one thread at a time changes snapshots; the
// lookups are const and may run on several threads under one view. No lock
// is taken: the writer publishes with release stores (see zod_filemap_trie.h).
//
// Readers trust nothing of the shared file: every node, suffix item and id
// is checked against what the map holds, sibling lists are followed only
// while their tokens ascend, and parent, version and id chains only while
// they lead somewhere new, so a damaged file gives a wrong answer, never a
// crash or a hang.
#ifndef TERA_INSTANT_TRIE_H
#define TERA_INSTANT_TRIE_H

#include <cstdint>

#include "kernel/zod/zod_filemap_trie.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_types.h"

class TeraMap;
class ZodReporter;
struct TeraAutoTrans;
template <class T>
class DynArray;

// The base trie is inherited privately: its lookups ignore the limits, so
// code holding the object must not reach them through a base reference.
class TeraInstantTrie : public ZodSnapshotInterface, private ZodFileMapTrie {
public:
    typedef ZodFileMapTrie::TrieNode TrieNode;
    typedef volatile TrieNode* TrieNodePtr;

    // Index values of transitions: below the threshold stored directly, from
    // it on a reference into a table of LONG_VALUES entries.
    static constexpr Large LONG_THRESHOLD = 60000;
    static constexpr Large LONG_VALUES = 5536;

    // The view; FM_NONE means no limit.
    Large nodeLimitTo;        // highest visible node index
    Large suffixLimitTo;      // highest visible suffix item index
    Large idLimitFrom;        // lowest visible id (independent of snapshots)
    Large idLimitTo;          // highest visible id
    Large maxBranchLengthTo;  // longest entry at snapshot time
    Large numAcceptingNodes;  // entries at snapshot time, the empty one included

    // The open view; nothing is mapped until create or load.
    explicit TeraInstantTrie(ZodFileMapMem* mem);
    ~TeraInstantTrie() override;

    // The shared items (see zod_filemap_trie.h); the writer's insert.
    using ZodFileMapTrie::create;
    using ZodFileMapTrie::insert;
    using ZodFileMapTrie::load;
    // Raw shared state, for the tools that check or damage a trie.
    using ZodFileMapTrie::idArray;
    using ZodFileMapTrie::nodeArray;
    using ZodFileMapTrie::sharedRoot;
    using ZodFileMapTrie::suffixArray;

    // ---- snapshots: five words, maxLeafIdx, maxSuffixIdx, maxIdArrayIdx,
    // maxBranchLength, numAcceptingNodes of the shared root ----
    int snapshot_len() const override;
    int create_snapshot(SnapshotIter* iter) const override;
    // A null cursor changes nothing; 5 either way.
    int activate_snapshot(SnapshotIter* iter) override;
    // The open view (idLimitFrom stays); 0.
    int release_snapshot() override;
    int clean_snapshot(SnapshotIter* iter) override;
    // Hides the ids below `from_limit`; 0.
    virtual int set_from_limit(Large from_limit);

    // ---- lookups, within the limits ----
    // The end node of an entry; FM_NONE for null, no entry or not visible.
    Large get_node_index(const Token* token_string) const;
    // The newest id of a visible end node (not compared with the id limits).
    Large get_data_by_index(Large node_index) const;
    Large get_data_by_string(const Token* token_string) const;
    // The visible ids of an end node, oldest first, owned by `at`; null with
    // a count of 0 when none is visible (an open view answers an empty
    // array for an entry without ids).
    Large* get_id_array(Large node_index, int* num_entries, ZodAttach* at) const;
    // The visible ids, newest first, from position 0 of the array; their
    // number.
    long get_data_array_by_index(Large node_index, DynArray<Large>* id_array) const;
    long get_data_array_by_string(const Token* token_string, DynArray<Large>* id_array) const;
    // The end node of a visible id; FM_NONE otherwise.
    Large get_node_index_by_id(Large id) const;
    // The rank of the entry an id belongs to among the visible entries (the
    // empty entry is 0); FM_NONE when not visible or not readable.
    Large get_internal_id(Large external_id) const;
    // The entry's text through the map's reverse conversion, owned by `at`;
    // null when not visible or the path is broken.
    char* get_entry_by_node_index(Large node_index, const TeraMap* tera_map, ZodAttach* at) const;
    // Entries and the longest entry of the view; never more than the nodes
    // the map holds.
    Large get_num_accepting_nodes() const;
    Large get_longest_path() const;
    // Node indexes a reader may meet: the view's limit + 1, never more than
    // the nodes the map holds.
    Large get_array_size() const;

    // ---- walking ----
    // The stored first child, without limits; FM_NONE beyond the array.
    Large get_first_child_index(Large node_index) const;
    // The first visible child of a node (none for an end node) and the next
    // visible sibling; FM_NONE or null when none.
    Large get_first_child_index(TrieNodePtr parent_node) const;
    Large get_sibling_index(TrieNodePtr trie_node) const;
    TrieNodePtr get_sibling(TrieNodePtr trie_node) const;
    // The visible entry count of a suffix item's chain; 0 when none.
    Large get_num_suffixes(Large suffix_array_index) const;
    // current_level plus the steps up to a node without parent; -1 for a
    // broken chain.
    int get_level(TrieNodePtr trie_node, int current_level) const;
    // The node heading the transitions of a state (node 0 for state 0, else
    // its first visible child) with its token; FM_NONE when the state has
    // no transition.
    Large get_transition_start_node(Large node_id, Token* start_token) const;
    // Writes the transitions of state `node_index` at `base_trans` + token
    // (see tera_auto_data_interface.h); sums of LONG_THRESHOLD and more go
    // to `long_suffix_values` at `*num_long_suffixes`, which grows. The last
    // transition written; null when the state has none or the table of
    // LONG_VALUES entries is full (what was written is then not a state).
    TeraAutoTrans* create_trans(Large node_index, TeraAutoTrans* base_trans, uint16_t* num_long_suffixes,
                                int* long_suffix_values) const;
    // Dumps the visible nodes of the list from `node_index` and below.
    void print(ZodReporter* rep, Large node_index, int offset) const;

private:
    // The node if it exists and is visible.
    TrieNodePtr visible_node(Large idx) const;
    bool node_visible(Large idx) const { return nodeLimitTo == FM_NONE || idx <= nodeLimitTo; }
    bool id_visible(Large id) const { return id >= idLimitFrom && (idLimitTo == FM_NONE || id <= idLimitTo); }
    // The first node of a list, seen from the node owning it (FM_NONE: the
    // top level).
    Large list_start(Large parent) const;
    // The next node of a list after `node`, FM_NONE at its end or where the
    // tokens stop ascending.
    Large next_in_list(TrieNodePtr node) const;
    // The first visible node of the list from `idx` on.
    Large first_visible_from(Large idx) const;
    // The same among the nodes that name `owner` as their parent: the
    // transitions of a state then form a tree however a map is damaged.
    Large first_member_from(Large idx, Large owner) const;
    // The visible entries under a node.
    Large visible_count(TrieNodePtr node) const;
    // The next older id of an end node's list; FM_NONE at the end or where
    // the item is missing or names another node.
    Large next_id(Large node_index, Large id) const;
    // The newest id of an end node's list, checked like next_id.
    Large first_id(Large node_index) const;
    // Walks the id list of a visible end node newest first: skips ids above
    // idLimitTo, ends below idLimitFrom; calls f for each other id.
    template <class F>
    Large walk_ids(Large node_index, F f) const;
    void trace_limits(const char* what) const;
};

#endif
