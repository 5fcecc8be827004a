// TeraIndex: the numbered string table of the word layer.
//
// Strings are stored under the numbers 0 to n-1 in one contiguous heap,
// either plain (NUL-terminated) or coded by a `StringComp`, optionally in
// blocks of 2 to 32 strings that share one stored offset, and optionally
// sorted by a named collation so that the table can be searched.
//
// Layout invariants:
//   1. `num_blocks()` is ceil(n / blockSize); block b holds the entries
//      b * blockSize .. b * blockSize + blockSize - 1, only the last block
//      may hold fewer.
//   2. Block b starts at heap position entryStart[b], times 4 when
//      `intAligned`; in an int-aligned table every block starts on a 4-byte
//      boundary.
//   3. A plain block is its strings one after the other, each ended by NUL;
//      a compressed block is one bit stream of its strings, ended at a byte
//      boundary. A compressed entry may be null (length code -1).
//
// Ownership: strings returned by `get_line` point into the heap (plain, one
// string per block: valid while the table lives) or belong to the given
// `ZodAttach`; `get_line_copy` always answers memory of the owner. The table
// owns its heap, offsets and compressor unless it was read from a mapped
// file (`fileMapped`), and holds one reference of its shared collation.
//
// Reading a saved table trusts nothing: every count and offset is checked
// against the data; a corrupt or truncated "TIDX" section fails with -1 and
// leaves the table empty.
//
// Threads: a built or read table may be read by any number of threads at
// once, each with its own owner. Builds, updates, `resort`, `reorder` and
// `optimize` need exclusive use.
#ifndef TERA_INDEX_H
#define TERA_INDEX_H

#include <functional>

#include "kernel/zod/zod_types.h"
#include "kernel/zod/zod_wrap.h"

class ZodAttach;
class ZodFile;
class ZodReporter;
class ZodBSInterface;
class StringComp;
class TeraCollation;
class TeraReader;
template <class V>
class ZodBigTree;

class TeraIndex : public ZodWrap {
public:
  TeraCollation* colFacet;    // sort order of the entries; null when unsorted
  int heapMode;               // 1: heap laid out in a set's or tree's key order
  Large numEntry;             // entries n
  Large maxEntry;             // capacity of entryStart in entries
  Large* entryStart;          // one offset per block
  char* entryBuffer;          // the heap
  StringComp* compHandle;     // owned compressor; null for a plain heap
  VInt bufferAllocatedSize;   // heap bytes allocated
  VInt bufferUsedSize;        // heap bytes in use
  int blockSize;              // strings per block: 1, 2, 4, 8, 16 or 32
  int fileMapped;             // offsets and heap point into a mapped file
  bool intAligned;            // offsets count 4-byte words

  // An empty table; `num_entries` reserves zeroed offsets (capacity only),
  // `buf_size` a heap whose first byte is 0.
  explicit TeraIndex(int num_entries = 0, long buf_size = 0);
  ~TeraIndex() override;

  // clean(), then the same reservations as the constructor. 0.
  int init(int num_entries, int buf_size);
  // Frees heap and offsets (unless mapped) and the compressor, drops the
  // collation, and empties the table. 0.
  int clean();

  // ---- read access; out-of-range numbers never fail hard ----
  // The string of entry i; null when i >= n. A compressed null entry reads
  // as the empty string.
  const char* get_line(Large i, ZodAttach* at) const;
  // As get_line, but always a copy owned by `at`; null for a null entry.
  char* get_line_copy(Large i, ZodAttach* at) const;
  // Length of entry i; 0 when i >= n, -1 for a compressed null entry (one
  // string per block).
  VInt get_line_len(Large i) const;
  // Requires: i is the first entry of a block and `strings` has room for
  // `count` rounded up to whole blocks. Fills whole blocks from i until at
  // least `count` strings (clamped to n - i) are filled; that count, or
  // 0xFFFFFFFF when i >= n.
  Large get_block(Large i, const char** strings, Large count, ZodAttach* at) const;
  // Stored offset of entry i (plus i mod blockSize in a block); 0xFFFFFFFF
  // when i >= n.
  Large get_heap_pos(Large i) const;
  // fn(string, number) for every entry in number order.
  void for_each(const std::function<void(const char*, int)>& fn) const;

  Large num_blocks() const {
    return blockSize > 1 ? (Large)(((VUint)numEntry + (VUint)blockSize - 1) / (VUint)blockSize) : numEntry;
  }
  TeraCollation* get_collation() const { return colFacet; }
  // The collation's compare_sort. Requires: a collation.
  int cmp(const char* a, const char* b, int prefix) const;
  bool is_int_aligned() const { return intAligned; }

  // The table's report lines. 0.
  int print(ZodReporter* rep) const;

  // ---- the "TIDX" section ----
  VInt save(ZodFile* file) const override;
  // 0, or -1 (reported; the table empty) for a foreign, short or corrupt
  // section.
  VInt read(ZodFile* file) override;

  // ---- builds (tera_index_make.cpp) ----
  // Lines of a text file: 0, -1 on failure, -2 when the file does not exist.
  int make(const char* filename, bool compress, ZodReporter* rep);
  // n strings (a null string is stored empty, or null when compressed), in
  // blocks of 2^block_log strings for block_log 1 to 5. 0 or -1.
  int make(Large n, const char* const* strings, bool compress, int block_log, ZodReporter* rep);
  // Takes over `heap` (zod_alloc memory, freed by clean); `entries` point
  // into it, a null entry reading as the heap's first string's NUL. 0.
  int heap_make(Large n, char** entries, VInt heap_size, char* heap);
  // Each line's string under its info as entry number; the lines entered.
  VInt reader_make(TeraReader* reader);
  // The set's strings in set order, collation "ascii"; the entries.
  VInt set_make(ZodBSInterface* set);
  // The tree's keys in key order, collation "ascii"; the keys entered. With
  // `remove_tree` the tree is emptied on the way.
  VInt tree_make(ZodBigTree<long>* tree, int remove_tree);
  // Compresses a plain table in blocks of 2^block_log. 0 or -1.
  int compress(int block_log);
  // Entry i becomes entry map[i]; drops the collation. 0 or -1.
  int reorder(const Large* map);
  // Replaces or appends entry i (len <= 0: the string's own length); the
  // entries an append skips over read as empty until they are set. 0 or -1.
  int update(Large i, const char* string, VInt len = 0);
  // Stores equal strings once; the bytes saved.
  VInt optimize(ZodReporter* rep);

  // ---- search (tera_index_search.cpp) ----
  // `round` 0: exact hit only; > 0: else the first entry after the query;
  // < 0: else the last entry before it. 0xFFFFFFFF when not found.
  Large search(const char* query, int round, int prefix) const;
  // The first of a run of entries equal under compare_limit; as search.
  Large search_interval(const char* query, int round, int prefix);
  // Sorts the entries by the named collation (one string per block). 0 or -1.
  int resort(const char* collation);

  // Alignment limit of the heap in bytes (trace switch INDEX_ALIGN_THRESHOLD_KB).
  static VInt align_limit();

private:
  bool heapOwned;     // entryBuffer is ours to free (a copy or a build)
  bool offsetsOwned;  // entryStart is ours to free

  // A heap of `size` bytes (first byte 0) with zeroed bytes behind it, so
  // that decoders and string walks may look a little past its end.
  static char* new_heap(VInt size);
  void set_heap(char* heap, VInt allocated, VInt used);
  void set_offsets(Large* offsets, Large capacity);

  // Heap address of block b.
  const char* block_start(Large b) const;
  // End of the heap's data: decoding never passes it.
  const char* heap_end() const { return entryBuffer + bufferUsedSize; }
  int make_plain(Large n, const char* const* strings, ZodReporter* rep);
  int make_compressed(Large n, const char* const* strings, int block_log, ZodReporter* rep);
  int code_blocks(Large n, const char* const* strings, ZodReporter* rep);
  int make_file_plain(const char* filename, ZodReporter* rep);
  int make_file_compressed(const char* filename, ZodReporter* rep);
  int grow_heap(VInt need);
  // Appends a string of `len` bytes and its NUL to the heap (aligning the
  // table when it passes the limit); its offset into *offset. 0 or -1.
  // Requires: `string` does not lie in the heap.
  int append_string(const char* string, VInt len, Large* offset);
  int grow_offsets(Large need);
  void align_heap();
  int read_section(ZodFile* file);
  int read_heap(ZodFile* file, VInt used, bool plain);
  int check_offsets() const;
  const char* plain_entry(Large i) const;
};

#endif
