// Compressed byte tries.
//
// `ZodVTrie` keeps NUL-terminated keys in a trie whose edges carry whole
// strings and whose nodes may carry a value pointer. It answers exact
// look-ups, finds every key occurring inside a text (`localize`, optionally
// only between separators), and finds the keys whose bytes occur in order in
// a query (`sequence`). A node whose capacity of follows reaches
// `indexedAccessThreshold` gets a 256-entry index by first byte; smaller
// nodes are scanned, or binary-searched after `sort()`.
//
// `ZodStringTrie` is a trie of string values that is saved as a file of its
// own under the magic code "ATRIE" and re-created through the factory
// registry (`ZodWrap::factory`).
//
// Ownership: node strings (and the value copies of `ZodStringTrie`) belong to
// `memAt`; nodes, follows arrays and indexes are freed by `del_node` and the
// destructor. `ZodVTrie` never frees the values it holds. Match and candidate
// lists, and the keys they carry, belong to the caller's `ZodAttach`.
// A trie read from a file copies every key and value, so it never points into
// the file's mapping or buffer.
//
// Threads: `search`, `localize` and `sequence` may run concurrently on a trie
// that is not being changed; insertion, `sort` and `read` need exclusive use.
#ifndef ZOD_TRIE_H
#define ZOD_TRIE_H

#include <cstdint>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"
#include "kernel/zod/zod_wrap.h"

class ZodFile;

class ZodVTrie {
public:
  struct Node : ZodCheckType<Node> {
    char* string = nullptr;    // the edge text into this node; "" only at the root
    void* value = nullptr;     // the value of the key ending here, or null
    Node** follows = nullptr;  // children; first bytes distinct
    int16_t* index = nullptr;  // 256 child numbers by first byte (-1 none), or null
    uint8_t num_follows = 0;   // at most 255: a key byte is never NUL
    uint16_t size_follows = 0; // capacity: 0, 2, 4, ... 256

    // The first bytes of the two nodes' strings as signed bytes.
    static int cmp(const void* a, const void* b);
  };

  // An occurrence of a key in a text: bytes [from, to).
  struct Match {
    Match* next;
    void* value;
    VInt from;
    VInt to;
  };

  // A key whose bytes occur in order in a query.
  struct Candidate {
    Candidate* next;
    char* key;    // the whole key, owned by the caller's owner
    void* value;
    int entry;    // twice the key length minus one
    int match;    // 2 for each byte found right after the previous, else 1
  };

  ZodAttach memAt;
  Node* rootNode = nullptr;  // null for an empty trie
  int isSorted = 0;          // 1 after sort(), cleared by any change of follows
  Large numKeys = 0;
  int indexedAccessThreshold;

  explicit ZodVTrie(int indexed_access_threshold);
  virtual ~ZodVTrie();
  ZodVTrie(const ZodVTrie&) = delete;
  ZodVTrie& operator=(const ZodVTrie&) = delete;

  // The node where `key` ends, created when missing; null for a null key.
  Node* insert(const char* key);
  // 0, or -1 when the key's node holds a value already (it stays) or the key
  // is null. A null value only makes the node.
  int insert(const char* key, void* value);
  // The key's value; null when absent or without a value.
  void* search(const char* key) const;
  // Orders the follows of every node without an index by first byte: 1, or
  // the current isSorted for an empty or already sorted trie.
  int sort();

  // Every occurrence of a key in `text`, the last found first. With
  // `pre_sep` a key starts only at 0 or after a marked byte; with `post_sep`
  // it ends only at the text's end or before a marked byte (maps of 256
  // entries, nonzero marks). Null for an empty trie, a null or empty text or
  // a null owner; otherwise `*num_matches` (when given) is the count.
  Match* localize(const char* text, ZodAttach* at, const Token* pre_sep, const Token* post_sep,
                  int* num_matches) const;
  // Every key whose bytes occur in order in `string`, whose first `seq_req`
  // bytes equal the first bytes of `string`; the last found first. `*query`
  // (when given) is 2 * strlen(string) - 1, or 0 for a null or empty string.
  Candidate* sequence(const char* string, int seq_req, ZodAttach* at, int* query) const;

  // ---- node maintenance ----
  Node* new_node();
  // Frees the subtree, its follows arrays and indexes; strings stay with
  // memAt. Requires: no node outside the subtree still points into it.
  void del_node(Node* node);
  void add_follow(Node* node, Node* new_follow);
  // Requires: `target` has no follows.
  void move_follows(Node* source, Node* target);
  // `node` keeps the first `pos` bytes of its string; a new node takes the
  // rest, the follows and the value and becomes node's only follow.
  // Requires: 0 < pos < strlen(node->string).
  void split_node(Node* node, int pos);
  // A new leaf below `node` with a copy of `key`. Requires: key not empty.
  Node* add_target(Node* node, const char* key);
  // The follow whose string starts with `c`, or null.
  Node* find_follow(const Node* node, char c) const;

protected:
  // Deletes every node and string: an empty trie.
  void clear();

  // Pre-order over the subtree of `node` (a node before its follows, follows
  // in array order); visit(key, value) for each node with a value, the key
  // being `prefix` and the node strings. The number of such nodes.
  template <class Visit>
  VInt walk(const Node* node, const char* prefix, Visit&& visit) const;
};

class ZodStringTrie : public ZodWrap, public ZodVTrie {
public:
  typedef int SaveFunc(const char* key, const char* value, void* arg);

  ZodStringTrie();
  ~ZodStringTrie() override;

  Node* insert(const char* key) { return ZodVTrie::insert(key); }
  // Copies `value` into memAt: 0, or -1 when the key has a value already or
  // is null.
  int insert(const char* key, const char* value);
  const char* search(const char* key) const { return static_cast<const char*>(ZodVTrie::search(key)); }
  // Every key and value of `source`; keys that have a value keep theirs.
  // The number of values added.
  int copy(const ZodStringTrie* source);
  using ZodWrap::copy;

  // The saved form: magic "ATRIE", sorted flag, pair count, the pairs (key,
  // value) in pre-order. `read` replaces the contents; 0, or -1 (reported,
  // the trie left empty) for a wrong magic code or a corrupt or short image.
  VInt read(ZodFile* file) override;
  VInt save(ZodFile* file) const override;
  // Calls func(key, value, arg) in pre-order for the subtree of `node`, the
  // key built from `key` (null: empty) and the node strings, allocated
  // through `at`. The number of calls.
  VInt save(SaveFunc* func, const Node* node, const char* key, ZodAttach* at, void* arg) const;

private:
  int read_pairs(ZodFile* file);
};

// Registry functions: the trie when the next value is the magic code of
// "ATRIE" and the image reads cleanly, else null (a failed read leaves the
// file at the magic code, failed, and frees the trie). A new empty trie.
ZodWrap* ZodStringTriefactory(ZodFile* file);
ZodWrap* ZodStringTriefactoryCreate();

#endif
