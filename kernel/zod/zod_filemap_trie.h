// File-map trie: a trie of token strings in a file map, grown by one writer
// while readers in other processes walk it.
//
// Every stored key ends in a terminal node (token 0) that carries the list of
// user-data ids inserted with the key; every node carries the number of keys
// that pass through it, its suffix count. Counts are never overwritten: a
// change appends a new version that points back to the previous one, so a
// reader bound to a snapshot (a limit L on suffix items) reads the count that
// was valid then by following the versions down to the first at or below L.
// Tokens compare as unsigned bytes; sibling lists ascend by token, so a
// terminal node always heads its list.
//
// Items in the map, in order: the node array's root ("ARRAR"/"ARR1X"), the
// trie root ("TRIER"), the id array's root ("ARRAR"/"ARRAY"), the suffix
// array's root ("ARRAR"/"ARRAZ").
//
// Ownership: the object owns only its process-local array tables; strings
// from `get_string_by_index` belong to the caller's owner.
//
// Threads and processes: one inserting thread of one process at a time,
// without a lock; readers in any process walk without locks. Invariants the
// readers rely on:
//   1. A published node, id item or suffix item is never rewritten, except
//      the link fields (`firstChild`, `nextSibling`, `parentNode`,
//      `suffixIndex`) and the root counters.
//   2. A new branch is built completely, bottom-up, and becomes reachable
//      through one final release store of a link field.
//   3. Every item an insert needs is allocated before that store, so an
//      insert that fails (exhausted map) leaves the reachable trie unchanged.
// Links are stored with release order and loaded with acquire order.
//
// Readers trust no link or counter of the map, which another process or a
// damaged file may have written: walks are bounded by the nodes and items
// the map holds, never by a length or count read there (see print and
// get_string_by_index).
#ifndef ZOD_FILEMAP_TRIE_H
#define ZOD_FILEMAP_TRIE_H

#include "kernel/zod/zod_filemap_array.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_types.h"

class ZodAttach;

// The trie's shared item (32 bytes, "TRIER").
struct ZodFileMapTrieRoot : public SharedItem {
    Large rootIdx;            // first node of the top-level sibling list
    Large maxLeafIdx;         // topmost node written by the latest insert that created nodes
    Large maxSuffixIdx;       // highest suffix item written by the latest insert that made some
    Large maxIdArrayIdx;      // user data of the latest insert
    Large maxBranchLength;    // tokens of the longest key inserted
    Large numAcceptingNodes;  // terminal nodes, that is distinct keys

    // The code of "TRIER".
    static Large magic();
};

static_assert(sizeof(ZodFileMapTrieRoot) == 32, "trie root layout");

class ZodFileMapTrie {
public:
    // Elements per data block of the three arrays.
    static constexpr Large BLOCK_SIZE = 1024;
    // A sibling list holds distinct tokens: at most 256 nodes.
    static constexpr Large MAX_SIBLINGS = 256;

    struct TrieNode {
        static constexpr const char* arrayTag = "ARR1X";
        Token transToken;       // token on the edge into the node; 0: terminal
        Token alignBytes[3];    // without meaning
        Large suffixIndex;      // the node's newest suffix item
        Large firstChild;       // first child; for a terminal node its newest id
        Large nextSibling;
        Large parentNode;       // FM_NONE in the top-level list
        TrieNode() = default;
        TrieNode(Token token, Large first_child, Large next_sibling, Large parent, Large suffix)
            : transToken(token), alignBytes{0, 0, 0}, suffixIndex(suffix), firstChild(first_child),
              nextSibling(next_sibling), parentNode(parent) {}
    };
    // Indexed by the user-data id.
    struct IdItem {
        static constexpr const char* arrayTag = "ARRAY";
        Large nodeIndex;  // the terminal node whose list holds the id
        Large nextId;     // the next (older) id of that list
        IdItem() = default;
        IdItem(Large node, Large next) : nodeIndex(node), nextId(next) {}
    };
    struct SuffixItem {
        static constexpr const char* arrayTag = "ARRAZ";
        Large suffixNumber;  // keys whose path runs through the node
        Large nextItem;      // the previous version; always a lower index
        SuffixItem() = default;
        SuffixItem(Large number, Large next) : suffixNumber(number), nextItem(next) {}
    };

    // Nothing is mapped or written.
    explicit ZodFileMapTrie(ZodFileMapMem* mem);
    ~ZodFileMapTrie();
    ZodFileMapTrie(const ZodFileMapTrie&) = delete;
    ZodFileMapTrie& operator=(const ZodFileMapTrie&) = delete;

    // Map in mode New: the four items, then the empty key with user data 0;
    // 0, or -1 when the map is exhausted.
    int create();
    // Map in mode Mapped: attaches the four items; 0, or -1 after a
    // `zod_error` line naming the failing step.
    int load();

    // Stores the key with the user data; the key's terminal node. FM_NONE
    // for a null string, when the map is exhausted (nothing reachable
    // changes), and for user data that is FM_NONE or was inserted before: an
    // id heads at most one id list once (the empty key with 0 included).
    Large insert(const Token* str, Large user_data);
    // The key's terminal node; FM_NONE when not stored or for null.
    Large get_index(const Token* str) const;
    // The newest id of a terminal node; FM_NONE otherwise.
    Large get_data_by_index(Large idx) const;
    Large get_data_by_string(const Token* str) const { return get_data_by_index(get_index(str)); }
    // The key of a node's path (terminal tokens left out), owned by `at`;
    // null for FM_NONE or a broken path (a missing node, or parents that run
    // in a circle).
    Token* get_string_by_index(Large idx, ZodAttach* at) const;
    Large get_max_leaf_index() const;

    // 1 for a terminal node below the node count, else 0.
    int is_accepting(Large idx) const;
    volatile TrieNode* is_accepting_ptr(Large idx) const;
    // The node of the list from `first` whose token is `token`; FM_NONE at
    // the list's end, for FM_NONE, or past the node count.
    Large get_matching_sibling(Large first, Token token) const;
    // Follows the string from the top level; `*rest` receives the first
    // unconsumed position. The deepest matched node, or the key's terminal
    // node when the whole string matched a stored key.
    Large consume_tokens(const Token* str, const Token** rest) const;
    // Links `new_node` (index `new_idx`) behind `node`; the index, or FM_NONE
    // when a node is missing.
    Large insert_sibling(volatile TrieNode* node, volatile TrieNode* new_node, Large new_idx);
    // Links `new_idx` behind the last node of a list; FM_NONE when the node
    // is missing or not the last.
    Large append_sibling(volatile TrieNode* node, Large new_idx);

    // The node's suffix count as seen with suffix items up to `limit`
    // (FM_NONE: the newest); 0 when no version is that old.
    Large get_suffix_count(Large idx, Large limit) const;
    // Prints the node, what lies below it and its later siblings (FM_NONE:
    // the root line and the whole trie) through the default reporter. Each
    // node is printed at most once: a list ends where its tokens stop
    // ascending or a node names another parent, and an id list where an id
    // belongs to another terminal or comes round again.
    void print(Large idx, int level) const;

    ZodFileMapMem* mapMem;  // not owned
    ZodFileMapArray<TrieNode> nodeArray;
    volatile ZodFileMapTrieRoot* sharedRoot;  // null until create or load
    ZodFileMapArray<IdItem> idArray;
    ZodFileMapArray<SuffixItem> suffixArray;

private:
    // A node below the count, or null.
    volatile TrieNode* node_at(Large idx) const { return nodeArray.get_ref(idx); }
    // Builds the rest of a key as an unreachable branch; its topmost
    // node, or FM_NONE when the map is exhausted.
    Large build_branch(const Token* rest, Large user_data, Large* leaf, Large next_sibling, Large parent);
    // Appends the new count version of every path node, not yet switched;
    // the first new item, FM_NONE when exhausted (also for an empty path).
    Large prepare_suffix_values(const Large* path, Large length);
    // Switches every path node to the versions of prepare_suffix_values.
    void update_suffix_values(const Large* path, Large length, Large first_item);
    // Adds `user_data` at the head of a terminal node's id list.
    Large push_id(Large terminal, Large user_data);
    Large insert_walk(const Token* str, Large user_data, Large* path);
    // The parent of a node; FM_NONE for a missing node.
    Large parent_of(Large idx) const;
    // The nodes from `idx` up to the top level; FM_NONE when a node on the
    // way is missing or the parents run in a circle.
    Large path_length(Large idx) const;
    // The nodes of the list from `idx` and everything below them.
    void print_nodes(Large idx, int level) const;
    // One node's line; spends the suffix versions it prints from the budget.
    void print_line(Large idx, int level, Large* suffix_budget) const;
};

static_assert(sizeof(ZodFileMapTrie::TrieNode) == 20, "trie node layout");
static_assert(sizeof(ZodFileMapTrie::IdItem) == 8, "trie id item layout");
static_assert(sizeof(ZodFileMapTrie::SuffixItem) == 8, "trie suffix item layout");

#endif
