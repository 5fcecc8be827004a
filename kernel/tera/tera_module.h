// Bit columns of the edit-distance dictionary and its filter, and the query
// planes made from them.
//
// TeraModule: the bit column of one token, a run of 64-bit words laid out by
// its owner (the dictionary gives each section one word per token position).
// A column is plain (the words themselves, as 32-bit halves, low half first,
// so the array reads directly as 64-bit words) or Huffman-compressed with one
// of five fixed code trees built once per process; in a compressed column the
// symbol 0xFFFFFFFF escapes to the next literal word of `fullWords`.
//
// TeraModuleCache: turns a query token string into one plane per query
// position over a window of `moduleLen` words of the columns, fetching each
// token's window once and sharing an all-zero and an all-ones plane.
//
// Ownership: the owner of a column calls `clean` to free its arrays, never
// for a column read from a mapped file (its arrays point into the mapping);
// the destructor frees only the decoded copy of `decode_all`, which the
// column always owns. Every plane a cache creates (and every window
// decoded for it) belongs to the cache and lives until it is released; plain
// windows point into the columns. Planes handed out are shared: read only.
//
// Trust: `read` checks every count against the bytes left in the file and
// refuses a foreign header with -1; decoding a compressed stream stops with
// -1 (null from `get`) when the stream or the escaped words run out.
//
// Threads: the code trees are built without a lock by the first TeraModule
// constructed: construct or read the first dictionary or filter before
// several threads construct columns. Columns are read-only while served (the
// decoded copy is made by the reading thread, before any query); a cache
// belongs to one query on one thread.
#ifndef TERA_MODULE_H
#define TERA_MODULE_H

#include <cstdint>

#include "kernel/tera/tera_proc.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

class HuffmanTree;
class ZodFile;

class TeraModule {
public:
    // The code trees, by the column kinds they suit.
    enum {
        STANDARD_SPARSE = 0,
        STANDARD_DENSE = 1,
        FILTER_SPARSE = 2,
        FILTER_MEDIUM = 3,
        FILTER_DENSE = 4,
        NUM_TREES = 5,
    };
    static constexpr Bit ESCAPE = 0xFFFFFFFFU;  // symbol: a literal word follows in fullWords

    int streamLen;     // bytes of the compressed stream; 0 for a plain column
    uint8_t* bitStream;  // the compressed stream; null for a plain column
    int numWords;      // 32-bit words in fullWords
    Bit* fullWords;    // plain: the column; compressed: the escaped words in order
    int compType;      // tree of the stream, 0 to 4; -1 when none was chosen
    int bitDensity;    // set bits per 1024 bits, filled by comp_type
    // A compressed column decoded once at load, so that a window is not
    // decoded from the stream's start on every get; owned, never saved.
    VBit* decoded = nullptr;
    int decodedWords = 0;  // 64-bit words in decoded

    static HuffmanTree global_comp_tree[NUM_TREES];
    static int init_comp_tree;  // 1 once the trees are built

    TeraModule();
    ~TeraModule();
    TeraModule(const TeraModule&) = delete;
    TeraModule& operator=(const TeraModule&) = delete;

    // A zeroed plain column of `words` 64-bit words, unless one exists. 0.
    int init(int words);
    // 0 (freeing an all-zero plain array) when the column holds nothing;
    // 1 when it is compressed or has a set bit.
    int clear_empty();
    // Frees both arrays (and the decoded copy). 0.
    int clean();
    // Decodes a compressed column of `words` 64-bit words once, for every
    // later get within them; 0, or -1 (no copy kept: get decodes as before)
    // when the stream does not hold them. A plain column needs none: 0.
    int decode_all(int words);
    const char* comp_desc() const;
    // Chooses the cheapest tree for the first module_len 32-bit words. 0.
    int comp_type(int module_len);
    // Decodes the first module_len 32-bit words into `module`; module_len,
    // or -1 when the stream or the escaped words run out.
    int decompress(Bit* module, int module_len) const;
    // The window of 64-bit words first .. first + module_len - 1: a pointer
    // into a plain column (null without an array), or a decoded copy owned by
    // `at` (null when the column cannot be decoded).
    VBit* get(int module_len, int first, ZodAttach* at) const;
    // The column block. 0; read: -1 for a header no writer makes or counts
    // beyond the bytes left.
    int save(ZodFile* file) const;
    int read(ZodFile* file);
    static int build_comp_trees();

    bool is_compressed() const { return bitStream != nullptr; }
    int get_comp_size() const { return streamLen; }
    int get_full_size() const { return 4 * numWords; }
    // Requires: a plain array of more than pos 64-bit words.
    void set_full(int pos, VBit mask) { reinterpret_cast<VBit*>(fullWords)[pos] |= mask; }
    VBit get_full(int pos, VBit mask) const { return reinterpret_cast<const VBit*>(fullWords)[pos] & mask; }
};

class TeraModuleCache : public ZodAttach {
public:
    enum {
        EMPTY = 256,  // shared all-zero plane
        FULL = 257,   // shared all-ones plane
        CACHE = 258,  // size of tokenCache
    };

    int moduleLen;             // words of every plane of the window
    VBit* tokenCache[CACHE];   // token windows once fetched, then EMPTY and FULL

    explicit TeraModuleCache(int len);

    // One plane per query position; `modules` indexed by token code.
    VBit** prepare(TeraModule* modules, Token const* query, int num_pos, int first);
    // As prepare, plus one half plane per position through *halfrc; `half`
    // indexed by token code, null entries for tokens without a half column.
    VBit** prepare_half(TeraModule* modules, Token const* query, int num_pos, int first,
                        TeraModule** half, VBit*** halfrc);
    // One plane per token of a segment query; `control` gets the chunk list
    // ended by 0 (room for one item per query byte plus 2 is enough).
    // Null for a malformed segment query.
    VBit** segments(TeraModule* modules, Token const* query, int first, int* control,
                    int max_control);
    // One plane per fixed run of a query with sequence wildcards, all against
    // one start word; *nmod runs, *lump the common offset.
    VBit** wildcard(TeraModule* modules, VBit* position_marker, Token const* query, int first,
                    int* nmod, int* lump);

private:
    VBit* token_plane(TeraModule* modules, Token c, int first);
    VBit* full_plane();
    VBit* empty_plane();
    VBit* new_plane(int len);
    // Plane of the set of alternatives opening at *pos; *pos moves past it.
    VBit* set_plane(TeraModule* modules, Token const** pos, int first, bool segment_rules);
};

#endif
