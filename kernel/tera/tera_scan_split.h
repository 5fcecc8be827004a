// TeraSplitter: splits a query of several words while converting it through a
// character map.
//
// The split result (`TeraSplitter::Result`, also `TeraSplitResult`) keeps the
// literal query, its token string, one logical position per token (a set of
// local alternatives is one position), a mark byte per position and the
// nodes: the boundaries between words, each with its token and literal
// positions on both sides. Node 0 lies before the first word, the last node
// at the end; scan graphs take their nodes from here and word indexes read the
// words and literal texts between nodes.
//
// Limits: node positions and literal offsets are 16-bit (`NodePos`), so a
// query of MAX_QUERY_LEN + 1 bytes or more, or one with more logical
// positions than that, is refused (-1, reported); the result is then broken
// (`logLen` -1).
//
// Ownership: a result owns everything it points at (it is its own
// `ZodAttach`); texts returned through another `ZodAttach*` belong to that
// owner. Releasing the whole result empties it; after `acquire` by another
// owner it is empty as well.
//
// Threads: a result belongs to one caller. A splitter is a small value that
// only reads its map; one splitter may convert on several threads at once.
#ifndef TERA_SCAN_SPLIT_H
#define TERA_SCAN_SPLIT_H

#include <cstdint>

#include "kernel/tera/tera_base.h"
#include "kernel/zod/zod_alloc.h"

class TeraMap;
class TeraScan;
class ZodReporter;

class TeraSplitter {
public:
    // Splitter options; the low five bits are the comparison options of
    // TeraEval (NO_GLOB 1 reads the query without glob syntax,
    // SPLIT_AT_UNMAPPED 16 ends words at characters without tokens).
    enum Options {
        START_AT_BLANK = 32,       // blank is a separator
        SPLIT_NUMERIC_TRANS = 64,  // digits form a word state of their own
        COMPLETE_EOS = 128,        // the end of the query is a completion marker
        INWORD_SUFFIX = 256,       // every token position is a node
    };

    // Marks of a logical position: the boundary just before its token.
    enum Mark {
        WORD_END = 1,
        WORD_START = 2,
        COMPLETE = 4,     // a completion marker or '*' was met here
        NODE_START = 8,   // in-side of a node forced by an extra mark
        NODE_END = 16,    // out-side of a node (always set at the end)
    };

    // Flags of `charMark`.
    enum CharFlag {
        SEPARATOR = 1,
        COMPLETE_MARKER = 4,
    };

    // Longest query (in bytes) and most logical positions a result holds.
    static constexpr int MAX_QUERY_LEN = 32767;

    // One node: where the next word starts and where the previous one ended.
    struct NodePos {
        int16_t tokOut;  // logical position where the next word starts
        int16_t tokIn;   // logical position where the previous word ends
        int16_t litOut;  // byte offset of the next word in the literal text
        int16_t litIn;   // byte offset where the previous word ends
    };

    class Result : public ZodAttach {
    public:
        int litLen;          // byte length of the literal query
        const char* litStr;  // copy of the literal query
        Token genMark;       // OR of the marks of all positions
        int tokLen;          // tokens in tokStr, set brackets included
        Token* tokStr;       // the token string ('*' not stored), ended by 0
        int logLen;          // logical positions; -1 for a broken result
        Token** tokPos;      // logLen + 1 starts in tokStr (the last: the end)
        Token* tokMark;      // logLen + 1 marks
        int* nodeNum;        // logLen + 1: node of a position, -1 inside a word
        int numNodes;
        NodePos* nodePos;    // the nodes, left to right

        // Empty: no query, nothing split.
        Result();
        // Holds a copy of `query`, not yet split (for TeraSplitter::convert).
        explicit Result(const char* query);
        // Copies `query` and splits it with a splitter of `add_seps`,
        // `comp_marks`, `map` and (options & 31) | START_AT_BLANK; on failure
        // (reported) `logLen` is -1.
        Result(const char* query, int options, const TeraMap* map, const char* add_seps,
               const char* comp_marks);
        ~Result() override;

        // Sizes the arrays for the scanner's text (positions and tokens,
        // rewinding it); the number of positions, or -1 for a broken set.
        int init(TeraScan* scanner);
        // Builds the nodes from the marks; literal start and end offset of
        // every position in `tok_start` and `tok_end`. Their number.
        int generate_nodes(short* tok_start, short* tok_end);
        // This result becomes the mirror of `forward` (positions and nodes
        // from right to left, over the same literal text); -1 for a null or
        // broken `forward`, else 0.
        int init_rev(const Result* forward);
        // The first node at or after position `pos`; -1 when there is none.
        int get_node_num(int pos) const;
        // Copy of the literal text from node `from`'s out-side to node `to`'s
        // in-side (either order); null for a node that does not exist.
        char* get_lit_string(int from, int to, ZodAttach* at) const;
        // The literal words between consecutive nodes, array and texts in
        // `at`; their number, -1 when there are no nodes.
        int get_words(const char*** words, ZodAttach* at) const;
        // Removes inner node `node` (1 to numNodes - 2); 0, or -1.
        int remove_node_data(int node);
        // Keeps only the first and the last node; 0.
        int remove_inner_nodes();
        // The printed form ("Not initialized" before a query is held).
        void print(ZodReporter* rep) const;

        // Frees the blocks; releasing the whole list also empties the result.
        int release_between(ZodMark* last, ZodMark* first) override;

        bool has_completion() const { return (genMark & COMPLETE) != 0; }
        int get_num_words() const { return numNodes > 0 ? numNodes - 1 : 0; }
        // Requires for the node accessors: 0 <= node < numNodes.
        const NodePos& get_node_pos(int node) const { return nodePos[node]; }
        // Token starts and marks from the node's out-side on.
        Token** get_tok_pos(int node) const { return tokPos + nodePos[node].tokOut; }
        Token* get_tok_marks(int node) const { return tokMark + nodePos[node].tokOut; }
        int get_lit_start(int node) const { return nodePos[node].litOut; }
        int get_lit_end(int node) const { return nodePos[node].litIn; }
        // The word after node `node`: the position where it ends and its
        // length in positions. Requires: node + 1 < numNodes.
        int get_word_end(int node) const { return nodePos[node + 1].tokIn; }
        int get_word_len(int node) const { return nodePos[node + 1].tokIn - nodePos[node].tokOut; }
        // Requires: 0 <= pos <= logLen.
        bool is_word_start(int pos) const { return (tokMark[pos] & WORD_START) != 0; }

    protected:
        void list_taken() override;

    private:
        friend class TeraSplitter;
        // Forgets the split (the literal query stays).
        void clear_split();
    };

    Token charMark[256];        // per byte: SEPARATOR, COMPLETE_MARKER
    const TeraMap* convertMap;  // the map the query is read through
    int optionFlags;

    // TAB, LF, VT, FF, CR, the bytes of `add_sep` (and blank with
    // START_AT_BLANK) are separators; each byte of `complete_markers` is a
    // separator and a completion marker. Bytes from 128 are ignored for a
    // Unicode map. Null texts add nothing.
    TeraSplitter(const char* add_sep, const char* complete_markers, const TeraMap* map,
                 int options);

    // Splits `result->litStr`; `add_mark`, when given, holds one extra mark
    // per literal byte (bit 1 a word may end, bit 2 a word may start there).
    // The number of logical positions, or -1 (reported) for an empty or
    // unclosed set, a missing query or map, or a query beyond the limits.
    int convert(Result* result, const Token* add_mark) const;
    // Byte offset of the first separator of `s`, or its length.
    int get_next_sep_pos(const char* s) const;

    bool is_space(unsigned char c) const { return (charMark[c] & SEPARATOR) != 0; }
    bool is_complete(unsigned char c) const { return (charMark[c] & COMPLETE_MARKER) != 0; }
};

typedef TeraSplitter::Result TeraSplitResult;

#endif
