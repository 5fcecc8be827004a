// A small set of byte patterns written as one string in a compact tree
// notation, asked whether a text is a whole pattern, a prefix of one, an
// extension of one, or either. A '?' in a pattern matches any byte.
//
// Notation: the string is a depth-first walk. A byte other than '<' adds a
// new child for that byte in front of the current node's children and
// descends into it; '<' climbs one level; a '<' at the root ends the string.
// "ab<c" holds ab and ac, "ab<<cd" holds ab and cd. Children are never
// shared ("ab<<ac" holds two branches for 'a'), and only leaves end patterns
// (ab is not a pattern of "abc").
//
// Ownership: the trie owns its nodes (one pool, freed by the destructor).
//
// Threads: built by one thread; afterwards the questions only read and may
// be asked from any number of threads.
#ifndef TERA_STRING_TRIE_H
#define TERA_STRING_TRIE_H

#include "kernel/zod/zod_bulk.h"

class StringTrie {
public:
    struct Node {
        enum {
            PREFIX = 1,      // a text ending inside the trie counts
            EXTEND = 2,      // a text going on past a leaf counts
            DELIMITER = 60,  // '<': climbs one level
        };

        Node* nextNode;  // next sibling (older)
        Node* sonNode;   // first child (newest)
        int transToken;  // the byte of this node

        // The bytes of `s` matched on a path from this node, as the flags ask;
        // `level` counts the bytes matched before this node. 0 when no path
        // answers.
        int traverse(const unsigned char* s, int flags, int level) const;
    };

    explicit StringTrie(const char* patterns);
    ~StringTrie() = default;
    StringTrie(const StringTrie&) = delete;
    StringTrie& operator=(const StringTrie&) = delete;

    // The length of `s` when it follows a path from the root to a leaf; else 0.
    int is_exact(const char* s) const { return ask(s, 0); }
    // The length of `s` when it follows a path from the root; else 0.
    int is_prefix(const char* s) const { return ask(s, Node::PREFIX); }
    // The length of the pattern `s` begins with (the whole of `s` when it is
    // a pattern); else 0.
    int is_extension(const char* s) const { return ask(s, Node::EXTEND); }
    // is_prefix or is_extension, whichever answers.
    int is_part(const char* s) const { return ask(s, Node::PREFIX | Node::EXTEND); }

private:
    int ask(const char* s, int flags) const;

    ZodContainer nodeContainer;
    Node rootNode;
};

#endif
