// File-map arrays: growable arrays of plain elements kept in a file map,
// written by one writer while readers in any process read them without locks.
//
// Elements live in data blocks of 2^numBits elements, allocated in the map
// when first written and filled with the default value before they become
// reachable. Blocks are found through a chain of offset blocks of 4, 8, 16 ...
// entries: offset block 0 is inside the array's root item ("ARRAR"), every
// later one ("OFBLK") is linked from the `nextItem` of the one before. Nothing
// written is ever moved, so a reader needs at most two table lookups.
//
// Publication, which readers rely on (release stores by the writer, acquire
// loads by readers): an offset block is zeroed and tagged before it is
// linked; a data block is filled with default values before its entry is
// stored; an element is written before the count is raised past it. A
// reader loads the count first, then the entries, then the element.
//
// Threads and processes:
// - One writer per array (`set`, `append`) across all processes; it takes
//   no lock. Overwriting an element below the count is a plain store: a
//   reader may see the old or the new value (or, wider than 32 bits, a mix).
// - Any number of reader threads: the process-local caches are fixed tables
//   of stable blocks whose entries are published once and never move.
//
// Failures: `create` and `set` answer -1 and `append` FM_NONE when the map is
// exhausted; nothing is written through a missing block and the count stays.
// `load` warns and answers -1 (its owner adds the `zod_error` line naming the
// array). Reading never fails: indices at or beyond the count and absent
// blocks read as the default value (`get`) or null (`get_ref`). A chunk that
// cannot be mapped throws the map's ZodException.
//
// Readers trust nothing they take from the map: an offset block counts only
// when it is tagged "OFBLK", lies behind the one before it and inside one
// chunk's allocated units; a data block only when it lies inside one chunk's
// allocated units, aligned to its elements. Anything else reads as absent.
//
// Element types: plain, trivially copyable types. The built-in types below
// have their tags here; any other element type names its tag with a static
// member `arrayTag` (a five-character text), or with a specialisation of
// FileMapArrayTag.
#ifndef ZOD_FILEMAP_ARRAY_H
#define ZOD_FILEMAP_ARRAY_H

#include <cstring>
#include <type_traits>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_types.h"

// An offset block of n entries (8 + 4n bytes). The struct shows the 4 entries
// of the root's `firstBlock`; later blocks carry more behind them, reached
// through `entries()`.
struct OffsetBlock : public SharedItem {
    Large offsetArr[4];  // a block's offset; 0 while absent; FM_NONE: no storage

    // The code of "OFBLK".
    static Large magic();
    static Large size_of(Large num_entries) { return 8 + 4 * num_entries; }
    volatile Large* entries() volatile {
        return reinterpret_cast<volatile Large*>(reinterpret_cast<volatile char*>(this) + sizeof(SharedItem));
    }
};

// The root item of an array (40 bytes, "ARRAR").
struct FileMapArrayRoot : public SharedItem {
    Large numItems;          // the published element count
    Large typeSign;          // the magic code of the element type's tag
    OffsetBlock firstBlock;  // offset block 0

    // The code of "ARRAR".
    static Large magic();
};

static_assert(sizeof(OffsetBlock) == 24, "offset block 0 layout");
static_assert(sizeof(FileMapArrayRoot) == 40, "array root layout");

// The tag of an element type (checked on load as the root's `typeSign`).
template <class T>
struct FileMapArrayTag {
    static const char* name() { return T::arrayTag; }
};
template <> struct FileMapArrayTag<char> { static const char* name() { return "ARRAC"; } };
template <> struct FileMapArrayTag<unsigned char> { static const char* name() { return "ARRAT"; } };
template <> struct FileMapArrayTag<unsigned short> { static const char* name() { return "ARRAS"; } };
template <> struct FileMapArrayTag<int> { static const char* name() { return "ARRAI"; } };
template <> struct FileMapArrayTag<unsigned int> { static const char* name() { return "ARRAL"; } };
template <> struct FileMapArrayTag<long> { static const char* name() { return "ARRAH"; } };
template <> struct FileMapArrayTag<unsigned long> { static const char* name() { return "ARRAU"; } };
template <> struct FileMapArrayTag<double> { static const char* name() { return "ARRAD"; } };

// The element-type-free part of an array: root, offset blocks, data blocks,
// caches and the count. Element positions are handled as bytes.
class FileMapArrayCore {
public:
    // Offset blocks 0 .. 30 cover every block number below 2^32.
    static constexpr int MAX_OFFSET_BLOCKS = 32;

    static Large offset_block_size(Large k) { return 4u << k; }
    static Large offset_block_base(Large k) { return (4u << k) - 4; }
    static Large offset_block_idx(Large b) {
        return static_cast<Large>(63 - __builtin_clzll(static_cast<VUint>(b) + 4)) - 2;
    }

    // Mode New: links the root item; -1 when the map is exhausted.
    int create();
    // Mode Mapped: attaches the root item and checks its element type; 0, or
    // -1 after a warning.
    int load();

    // The published count; 0 before create or load.
    Large get_num_items() const {
        return sharedRoot == nullptr ? 0 : shared_load_acquire(&sharedRoot->numItems);
    }
    // How many of the first `num` elements lie in data blocks that are
    // present one behind the other in the map: counted from block 0 up to
    // the first block that is absent, refused, or not placed after the block
    // before it. An array only ever appended to at its count allocates its
    // blocks in that order, so for it this is every element below the count;
    // a reader of a damaged map that bounds a walk or an allocation by it
    // does no more work than the map's own blocks justify.
    Large get_num_backed(Large num) const;
    Large get_num_offset_blocks() const { return __atomic_load_n(&numOffsetBlocks, __ATOMIC_ACQUIRE); }
    // Data blocks the known offset blocks can address.
    Large get_num_knowns() const {
        Large n = get_num_offset_blocks();
        return n >= MAX_OFFSET_BLOCKS - 1 ? FM_NONE : offset_block_base(n);
    }
    Large get_num_bits() const { return numBits; }
    volatile FileMapArrayRoot* get_root() const { return sharedRoot; }

    // Learns the offset blocks linked since the last call.
    void update_offsets() const;
    // The address of data block b, creating it when `create` is set; null
    // when it is absent, its offset block is not linked yet or the map is
    // exhausted.
    volatile char* update_offset(Large b, bool create) const;
    // Creates the offset blocks up to the one that holds block b's entry,
    // then `update_offset(b, force)`; null when the map is exhausted or the
    // array was neither created nor loaded.
    volatile char* expand_offset(Large b, bool force);
    // One data block from the map; FM_NONE when exhausted.
    Large get_new_block() const;
    // Maps a new block at `offset` and fills it with the default block.
    volatile char* solve_new_block(Large offset) const;
    // The highest offset block this array can need: the one that holds the
    // entry of the block of element 2^32 - 2.
    Large get_max_offset_block() const { return offset_block_idx((FM_NONE - 1) >> numBits); }

protected:
    FileMapArrayCore(ZodFileMapMem* mem, Large block_size, const void* def_value, Large elem_size,
                     Large elem_align, const char* type_tag);
    ~FileMapArrayCore();
    FileMapArrayCore(const FileMapArrayCore&) = delete;
    FileMapArrayCore& operator=(const FileMapArrayCore&) = delete;

    // Reading: the cached address of block b, or a lookup that never creates.
    volatile char* read_block(Large b) const {
        Large k = offset_block_idx(b);
        volatile char** level = __atomic_load_n(&knownBlocks[k], __ATOMIC_ACQUIRE);
        if (level != nullptr) {
            volatile char* block = __atomic_load_n(&level[b - offset_block_base(k)], __ATOMIC_ACQUIRE);
            if (block != nullptr)
                return block;
        }
        return update_offset(b, false);
    }
    // Writing: the address of block b, created when missing; null when the
    // map is exhausted.
    volatile char* write_block(Large b);
    // Raises the count past `idx` (compare-and-swap; a higher count stays).
    void raise_count(Large idx);
    // The element-type-free bodies of set, bulk append and the copying get.
    int set_bytes(Large idx, const void* value);
    Large append_bytes(const char* items, Large num);
    Large copy_out(Large idx, Large num, char* dest) const;
    // The magic code of a tag.
    static Large tag_magic(const char* tag);

    ZodFileMapMem* mapMem;  // not owned
    // Local addresses of the offset blocks known so far (entry 0 is the
    // root's firstBlock) and their offsets in the map (entry 0: the root's).
    // Fixed tables: entries are published once, before the count.
    mutable volatile OffsetBlock* offsetBlocks[MAX_OFFSET_BLOCKS];
    mutable Large offsetBlockAt[MAX_OFFSET_BLOCKS];
    mutable Large numOffsetBlocks;
    // Cache of data block addresses: level k is a stable block of the
    // 4 << k addresses of offset block k's blocks; null where unknown.
    mutable volatile char** knownBlocks[MAX_OFFSET_BLOCKS];
    Large numBits;
    Large bitMask;
    Large elemSize;
    Large elemAlign;
    Large typeSign;
    ZodAttach memAt;  // owns the default block
    char* defBlock;   // 2^numBits copies of the default value
    volatile FileMapArrayRoot* sharedRoot;
    // Leading data blocks found present in ascending order (get_num_backed);
    // only grows.
    mutable Large backedBlocks;

private:
    volatile OffsetBlock* learn_offset_block(Large k, Large offset) const;
    // Offset block 0 is the root's, at the map's current item.
    void learn_root(volatile FileMapArrayRoot* root);
    // Entries of offset block k that this array can use: 4 << k, or fewer
    // for the last block that element numbers below 2^32 reach.
    Large level_size(Large k) const;
    // The entry of data block b (0, FM_NONE or an offset); 0 when its
    // offset block is not known.
    Large block_entry(Large b) const;
    // A data block at `offset`: allocated units of one chunk, aligned.
    bool valid_block(Large offset) const;
};

template <class T>
class ZodFileMapArray : public FileMapArrayCore {
    static_assert(std::is_trivially_copyable_v<T>, "elements are copied byte by byte");

public:
    // `block_size` elements per block (a power of two; other values are taken
    // as the power of two below). Nothing is written to the map.
    ZodFileMapArray(ZodFileMapMem* mem, Large block_size, T def_value)
        : FileMapArrayCore(mem, block_size, &def_value, sizeof(T), alignof(T), FileMapArrayTag<T>::name()) {}

    // The code of T's tag.
    static Large magic() { return tag_magic(FileMapArrayTag<T>::name()); }

    const T* get_def_value() const { return reinterpret_cast<const T*>(defBlock); }

    // The element, or the default value.
    T get(Large idx) const {
        T value;
        const volatile T* at = get_ref(idx);
        std::memcpy(static_cast<void*>(&value), at ? const_cast<const T*>(at) : get_def_value(), sizeof(T));
        return value;
    }
    // The element's address; null at or beyond the count or in an absent block.
    volatile T* get_ref(Large idx) const {
        if (idx >= get_num_items())
            return nullptr;
        volatile char* block = read_block(idx >> numBits);
        return block ? reinterpret_cast<volatile T*>(block) + (idx & bitMask) : nullptr;
    }
    // The address of `num` elements from `idx` when all are below the count
    // and in one block (the default block when that block is absent); null
    // otherwise.
    const volatile T* get(Large idx, Large num) const {
        VUint end = static_cast<VUint>(idx) + num;
        if (num == 0 || end > get_num_items() || ((end - 1) >> numBits) != (idx >> numBits))
            return nullptr;
        volatile char* block = read_block(idx >> numBits);
        if (block == nullptr)
            return get_def_value() + (idx & bitMask);
        return reinterpret_cast<volatile T*>(block) + (idx & bitMask);
    }
    // Copies from `idx` on, up to `num` elements or the end of the block
    // holding the last element below the count; elements at or beyond the
    // count are copied as the default value. The number copied.
    Large get(Large idx, Large num, T* dest) const {
        return copy_out(idx, num, reinterpret_cast<char*>(dest));
    }

    // Writes element `idx`, creating what is missing, and raises the count
    // past it; 0, or -1 (nothing written) when the map is exhausted.
    int set(Large idx, T value) { return set_bytes(idx, &value); }
    int set(Large idx, const volatile T* value_ptr) {
        return set_bytes(idx, const_cast<const T*>(value_ptr));
    }
    // Writes at the count; the index, or FM_NONE.
    Large append(T value) { return append(&value, 1); }
    Large append(const volatile T* value_ptr) { return append(const_cast<const T*>(value_ptr), 1); }
    // Writes `num` elements behind the count and publishes the count once;
    // the first new index, or FM_NONE with the count unchanged.
    Large append(const T* items, Large num) {
        return append_bytes(reinterpret_cast<const char*>(items), num);
    }
};

#endif
