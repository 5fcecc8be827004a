// Huffman codes over 32-bit symbols and the bit streams that carry them.
//
//   HuffmanStat  symbol -> accumulated frequency; owns its items.
//   HuffmanTree  a prefix code of at most 31 bits per symbol made from the
//                statistics, kept as decoding tables (a main table indexed by
//                up to 8 bits, chained sub-tables of up to 8 bits each); the
//                encoding arrays are derived on first use. Saved as "THUFF".
//   BitStream    packs raw bits or codes into a byte buffer, lowest bit first.
//   BitSource    takes raw bits or decodes symbols from such a buffer, forward
//                or backward, or draws random symbols.
//
// Ownership: a tree owns its tables unless it was read from a mapped file or
// an in-memory buffer (`fileMapped`), whose memory must then outlive it. The
// streams and sources point into the caller's buffer and own nothing.
// A decoding source may take the byte after the last byte holding code bits:
// buffers must extend one byte past their data.
//
// Threads: a finished tree may decode in several threads at once (each with
// its own BitSource) once its encoding arrays exist or while nobody encodes;
// the first `search` or `length` builds them without a lock. `rnd` draws from
// the process-wide `rand()`.
#ifndef ZOD_HUFFMAN_H
#define ZOD_HUFFMAN_H

#include <cstdint>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_types.h"

class ZodFile;
class ZodReporter;
template <class T>
class DynHeap;

typedef uint32_t Bit;  // a symbol

// A node of the code tree while it is built.
class HuffmanItem : public ZodCheckType<HuffmanItem> {
public:
    int bitWord;            // the symbol (leaves); 0 in inner nodes
    int codeDepth;          // height: 0 for a leaf
    HuffmanItem* leftSon;   // both null in a leaf
    HuffmanItem* rightSon;
    VInt totalFreq;         // the symbol's frequency, or the children's sum

    explicit HuffmanItem(int word)
        : bitWord(word), codeDepth(0), leftSon(nullptr), rightSon(nullptr), totalFreq(0) {}

    // A new inner node: left this node, right `item`.
    HuffmanItem* merge(HuffmanItem* item);
    // Counts the leaves per depth into `counts` and frees every inner node.
    void count(int* counts, int depth);
    // The tree rebuilt from `leaves` (in the order they left the heap) with
    // the same number of leaves per depth; inner nodes before leaves.
    HuffmanItem* reorg(HuffmanItem** leaves);
    // Sub-table entries the subtree needs (`depth` bits into a table of `max`).
    int measure(int depth, int max) const;
    // Frees the node and everything below it.
    static void free_tree(HuffmanItem* item);

    // 1, -1 or 0 by totalFreq.
    static int cmp_items(HuffmanItem* a, HuffmanItem* b);
};

class HuffmanStat {
public:
    VInt numInserts = 0;               // sum of all frequencies inserted
    AVLMap<HuffmanItem*> codeSet;      // sign-extended symbol -> its leaf

    HuffmanStat() : codeSet(nullptr) {}
    ~HuffmanStat() { clean(); }
    HuffmanStat(const HuffmanStat&) = delete;
    HuffmanStat& operator=(const HuffmanStat&) = delete;

    // Adds `freq` to the symbol; a frequency below 1 is ignored. 0.
    int insert(Bit word, VInt freq);
    // Moves every item (ascending symbols as signed 32-bit values) into the
    // heap, which the caller then owns; the sum of their frequencies.
    VInt collect(DynHeap<HuffmanItem*>* heap);
    // The number of symbols; -1 (reported) when the walk fails.
    int stat();
    // Frees every item.
    void clean();
};

typedef int HuffmanFunc(Bit word, Bit code, int length, void* arg);

class HuffmanTree {
public:
    enum {
        SUB_TREE = 128,  // help value flag: the entry leads to a sub-table
        USED_BITS = 31   // longest code
    };

    int codeDepth = 0;              // bits indexing the main table (0..8)
    int accessMask = 0;             // 2^codeDepth - 1
    int arraySize = 0;              // entries of all tables
    uint8_t* helpArray = nullptr;   // code bits taken in this table, or SUB_TREE + width
    uint32_t* infoArray = nullptr;  // the symbol, or a sub-table's first entry
    int numInserts = 0;             // total frequency, held at INT32_MAX when larger
    VInt numBits = 0;               // encoded length of that input in bits
    int numCodes = 0;               // symbols with a code
    Bit* searchBit = nullptr;       // the symbols ascending (built on first use)
    Bit* bitCode = nullptr;         // their codes, first bit in bit 0
    uint8_t* codeLength = nullptr;  // their lengths
    int fileMapped = 0;             // the tables lie in a mapped file

    HuffmanTree() = default;
    ~HuffmanTree() { clean(); }
    HuffmanTree(const HuffmanTree&) = delete;
    HuffmanTree& operator=(const HuffmanTree&) = delete;

    // Builds the code from the statistics (which it empties): numBits, or -1
    // when a code would pass 31 bits.
    VInt make(HuffmanStat* stat);
    // The code length of the symbol and its code; -1 without a code.
    int search(Bit word, Bit* code);
    int length(Bit word);
    // The symbol whose code starts at the first bit of pos[0].
    Bit first(const uint8_t* pos) const;
    // fn(symbol, code, length, arg) for every symbol in table order; 0.
    int action(HuffmanFunc* fn, void* arg) const;
    VInt print(ZodReporter* rep) const;
    int write(ZodReporter* rep) const;

    int save(ZodFile* file) const;
    // 0, or -1 (reported, the tree empty) for a foreign or corrupt image.
    int read(ZodFile* file);

private:
    void clean();
    void clean_codes();
    void enter(HuffmanItem* item, int w, int offset, Bit word, int len);
    int prepare();
    // Walks every code: fn(offset of its entry, its code, its length).
    template <class F>
    void walk(int offset, int w, Bit word, int len, F& fn) const;
    int check_table(int offset, int w, int used, int* next) const;
};

class BitStream {
public:
    uint32_t bitPat = 0;  // pending bits, the oldest in bit 0
    int bitPos = 0;       // number of pending bits
    uint8_t* curPos;      // next byte to write
    uint8_t* bufBeg;      // start of the current segment

    explicit BitStream(uint8_t* buffer) : curPos(buffer), bufBeg(buffer) {}

    // Replaces the pending bits by the low n bits of `word`. 0.
    int set(uint32_t word, int n);
    // Appends the low n bits (1 <= n <= 32) of `word`, the first in bit 0; n.
    int put(uint32_t word, int n);
    // Appends the symbol's code: its length, or -1 (nothing written).
    int put(HuffmanTree* tree, Bit word);
    // Writes the pending bits as whole bytes and starts a new segment: the
    // length of the segment closed.
    VInt end();
    // end(), then reverses that segment's bytes for reading backward.
    VInt rev();

private:
    void put_byte(uint8_t b) { *curPos++ = b; }
};

class BitSource {
public:
    uint32_t bitPat = 0;      // held bits, the next in bit 0
    int16_t bitPos = 0;       // number of held bits
    int16_t revFlag = 0;      // nonzero: read backward
    const uint8_t* curPos = nullptr;
    const uint8_t* bufBeg = nullptr;

    BitSource() = default;
    // A backward source starts just past its data.
    BitSource(const uint8_t* position, int rev) { init(position, rev); }
    void init(const uint8_t* position, int rev);
    void init(const BitSource& other) { *this = other; }

    // The next n bits (1 <= n <= 32), the first read in bit 0.
    uint32_t get(int n);
    // The next symbol.
    Bit get(const HuffmanTree* tree);
    // A symbol drawn with probability 2^-(its code length).
    Bit rnd(const HuffmanTree* tree);
    // Bytes consumed (whole bytes still held do not count); resets the source.
    VInt end();

private:
    uint32_t next_byte() { return revFlag ? *--curPos : *curPos++; }
};

#endif
