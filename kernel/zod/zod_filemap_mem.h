// File-map memory: a growing memory area kept in chunk files "NAME#k.zds"
// that every process maps shared, so that all of them work on the same bytes.
//
// Positions inside a map are 32-bit unit offsets (units of 2^allocLog2
// bytes), never addresses: each process maps the chunk files where it likes
// and translates an offset with `map_offset`. Chunk k holds S << k units
// (S = `iniSize`), so a translation is one bit scan and one table load, and
// no chunk ever moves. FM_NONE (0xFFFFFFFF) means "no offset" and is the
// failure value of an allocation.
//
// Every structure in a map begins with a `SharedItem`; the items form one
// chain in creation order. The process that finds the map empty creates the
// items (`create_item`), every other process attaches to them in the same
// order (`attach_item`); `commit` closes or checks the chain.
//
// Ownership: the object owns its mappings and descriptors; the chunk files
// stay on disk after it is destroyed. Addresses from `map_offset` stay valid
// until the object is destroyed.
//
// Threads and processes:
// - Any number of processes map one map. `alloc_bytes` takes no lock: the
//   header's `memNext` changes only by compare-and-swap, so allocations from
//   any thread or process never overlap.
// - `map_offset` is safe from any number of threads: the chunk table is a
//   fixed table whose entries are published once and never move; mapping a
//   missing chunk takes a process-local lock.
// - Creating, attaching and committing items run on one thread, once per
//   map object (they move the process-local `atPoint`).
// - Opening takes an exclusive `flock` on chunk 0 while it reads or writes
//   the header, so two processes never both initialise one map.
//
// Failures: a chunk that cannot be opened, sized or mapped throws
// `ZodException`; an exhausted map answers FM_NONE (`alloc_bytes`,
// `alloc_mem`) or null (`create_item`) and writes nothing.
#ifndef ZOD_FILEMAP_MEM_H
#define ZOD_FILEMAP_MEM_H

#include <cstddef>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

class ZodLock;

typedef unsigned char Tiny;

// No offset, no id, no node; the failure value of an allocation.
constexpr Large FM_NONE = 0xFFFFFFFFu;

// Words of a map that another process may write or read at the same time.
// The writer stores with release order after everything the word makes
// reachable is complete; the reader loads with acquire order before it
// follows the word.
inline Large shared_load_acquire(const volatile Large* word) {
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}
inline void shared_store_release(volatile Large* word, Large value) {
    __atomic_store_n(word, value, __ATOMIC_RELEASE);
}

// The first 8 bytes of every item in a map.
struct SharedItem {
    Large nextItem;   // the next item's offset; its own offset when last; 0 until linked
    Large itemMagic;  // magic code of the item type's tag

    // The code of the empty name.
    static Large magic();
    // Zeroes `byte_size` bytes from the item's start (its own fields and
    // what a derived type adds) and sets `itemMagic` to `item_magic`.
    void init(Large item_magic, size_t byte_size) volatile;
};

// Bytes 8 to 11 of the map header.
union FileMapVersion {
    struct Version {
        Tiny majVer;
        Tiny minVer;
        Tiny allocLog;  // binary logarithm of the unit in bytes
        Tiny sizeLog;   // binary logarithm of chunk 0's size in units
    };
    Large vMagic;
    Version version;

    explicit FileMapVersion(Large v) : vMagic(v) {}
    FileMapVersion(Tiny maj, Tiny min, Tiny alloc_log, Tiny size_log)
        : version{maj, min, alloc_log, size_log} {}
};

// The header at offset 0 of chunk 0 (16 bytes; the area reserved for it is
// 56 bytes, so the first item of a map starts at unit 14).
struct FileMapMemMan : public SharedItem {
    FileMapVersion memVersion;
    Large memNext;  // the first unit not yet allocated

    // The code of "MEMAN".
    static Large magic();
    // A non-zero version tags the header "MEMAN", stores the version and
    // sets `memNext` to 0; version 0 only tags it with the empty name, so
    // that the next opening initialises the map anew. `nextItem` stays.
    void init(FileMapVersion version) volatile;
};

static_assert(sizeof(SharedItem) == 8, "item head layout");
static_assert(sizeof(FileMapMemMan) == 16, "map header layout");

// One chunk file mapped in this process. Immutable once constructed.
class FileMapChunk {
public:
    // Opens (creating with mode 0600, never through a symbolic link) and
    // maps `file_name`, growing the file to `size` << `alloc_log2` bytes
    // when it is shorter; a file is never shortened. Throws ZodException.
    FileMapChunk(const char* file_name, Large size, Large alloc_log2);
    ~FileMapChunk();
    FileMapChunk(const FileMapChunk&) = delete;
    FileMapChunk& operator=(const FileMapChunk&) = delete;

    volatile char* get_address() const { return viewAddress; }
    Large get_size() const { return viewSize; }
    int get_file() const { return fileHandle; }

private:
    int fileHandle;              // open as long as the chunk is mapped
    Large allocLog2;
    Large viewSize;              // units; 0 until mapped
    volatile char* viewAddress;  // start of the mapping
};

enum class FileMapMode : int {
    New = 0,    // this object initialised the header
    Mapped = 1  // the map existed
};

class ZodFileMapMem {
public:
    // At most 32 - L chunks exist for chunk 0 of 2^L units.
    static constexpr int MAX_CHUNKS = 32;
    // Bytes reserved for the header in a new map.
    static constexpr Large HEADER_BYTES = 56;

    // Opens or creates the map `name` (chunk files "name#k.zds"). `size` is
    // chunk 0's size in units for a new map, taken as the power of two at or
    // below it, at least 16 and at most 2^30; an existing map keeps the size
    // recorded in its header, whatever is passed. Throws ZodException when
    // chunk 0 cannot be opened or mapped or its header is not usable.
    ZodFileMapMem(const char* name, Large size);
    // Unmaps every chunk; the files stay.
    ~ZodFileMapMem();
    ZodFileMapMem(const ZodFileMapMem&) = delete;
    ZodFileMapMem& operator=(const ZodFileMapMem&) = delete;

    // "name#k.zds", owned by `at`.
    const char* chunk_name(Large k, ZodAttach* at) const;
    Large chunk_size(Large k) const { return iniSize << k; }
    Large chunk_base(Large k) const { return (iniSize << k) - iniSize; }
    // Requires: offset + iniSize fits in 32 bits (every allocated offset does).
    Large chunk_from(Large offset) const {
        VUint pos = static_cast<VUint>(offset) + iniSize;
        return static_cast<Large>(63 - __builtin_clzll(pos)) - iniLog2;
    }

    // Maps chunks until chunk `k` is mapped; `k` 0 maps one more chunk.
    // Chunks beyond the last possible one are not mapped. Returns the number
    // of mapped chunks. Throws ZodException when a chunk cannot be mapped.
    Large expand_chunk(Large k);

    // The local address of an offset, mapping missing chunks; null for
    // FM_NONE or an offset beyond the unit space. May throw as expand_chunk.
    template <class T>
    volatile T* map_offset(Large offset) {
        return reinterpret_cast<volatile T*>(map_address(offset));
    }
    volatile char* map_address(Large offset) {
        VUint pos = static_cast<VUint>(offset) + iniSize;
        if (offset == FM_NONE || (pos >> 32) != 0)
            return nullptr;
        Large k = static_cast<Large>(63 - __builtin_clzll(pos)) - iniLog2;
        // Acquire: the chunk object is complete before its entry is published.
        FileMapChunk* chunk = __atomic_load_n(&chunkArr[k], __ATOMIC_ACQUIRE);
        if (chunk == nullptr)
            chunk = map_chunk(k);
        return chunk->get_address() + ((pos - (static_cast<VUint>(iniSize) << k)) << allocLog2);
    }

    // Reserves `byte_size` bytes aligned to `byte_align` bytes (at least 1);
    // the offset of the first unit, or FM_NONE (nothing changed) when the
    // unit space cannot hold them. An allocation never crosses a chunk end.
    Large alloc_bytes(Large byte_size, Tiny byte_align);
    // For tests, process-wide: the next `n` calls of `alloc_bytes` in any
    // map allocate as usual, every later one answers FM_NONE as an exhausted
    // map does (a new map's header is reserved all the same). A negative `n`
    // switches this off.
    static void fail_allocations_after(long n);
    // `num` elements of T, aligned to T; FM_NONE when they do not fit.
    template <class T>
    Large alloc_mem(Large num) {
        VUint bytes = static_cast<VUint>(num) * sizeof(T);
        if ((bytes >> 32) != 0)
            return FM_NONE;
        return alloc_bytes(static_cast<Large>(bytes), static_cast<Tiny>(alignof(T)));
    }

    // Mode New: allocates an item of type T plus `add_bytes` bytes and links
    // it behind the current item; the caller initialises it. Null, with the
    // chain unchanged, when the map is exhausted.
    template <class T>
    volatile T* create_item(Large add_bytes = 0) {
        VUint bytes = static_cast<VUint>(sizeof(T)) + add_bytes;
        if ((bytes >> 32) != 0)
            return nullptr;
        return map_offset<T>(create_item_bytes(static_cast<Large>(bytes), static_cast<Tiny>(alignof(T))));
    }
    // Mode Mapped: moves to the next item of the chain when its tag is T's
    // (`T::magic()`); otherwise warns and answers null, staying in place.
    template <class T>
    volatile T* attach_item() {
        return map_offset<T>(attach_item_bytes(T::magic(), static_cast<Large>(sizeof(T))));
    }
    // The untyped steps: the new item's offset, or FM_NONE.
    Large create_item_bytes(Large byte_size, Tiny byte_align);
    Large attach_item_bytes(Large item_magic, Large byte_size);

    // Whether `byte_size` bytes (at least one unit) from `offset` are
    // allocated units of one chunk: below the header's `memNext`, inside the
    // unit space and not across a chunk end, as every allocation is. Readers
    // check each offset they take from the map with it before mapping it:
    // another process or a damaged file may link anywhere.
    bool holds(Large offset, VUint byte_size) const;

    // Mode New: marks the current item as the last; 0. Mode Mapped: 0 when
    // every item was attached, -1 when the map holds more.
    int commit();

    // Units the header takes; a map holds items when `memNext` is above.
    Large header_units() const {
        return static_cast<Large>((HEADER_BYTES + (VUint{1} << allocLog2) - 1) >> allocLog2);
    }
    // Whether the chain ends in a link still 0: the opener that created the
    // items stopped before `commit`. A chain marked last, a map without
    // items and a damaged link (which a reader refuses) answer false.
    bool is_unfinished();
    // For a map `is_unfinished` names, under the caller's exclusion of other
    // openers: zeroes every unit allocated behind the header, gives them
    // back and takes mode New, so that the caller creates the chain anew on
    // the bytes a fresh map would have.
    void restart_unfinished();

    bool is_new() const { return iniMode == FileMapMode::New; }
    void clear_new() { iniMode = FileMapMode::Mapped; }
    // Mode New for an opener that found the header written but no item yet;
    // the caller keeps other openers out while it creates the chain. A
    // header whose `memNext` lies below its own units gets them first.
    void take_new();
    // The next opening of the map initialises it anew.
    void reset();

    const char* get_name() const { return fileName; }
    Large get_ini_size() const { return iniSize; }
    Tiny get_ini_log2() const { return iniLog2; }
    Tiny get_alloc_log2() const { return allocLog2; }
    Large get_at_point() const { return atPoint; }
    volatile FileMapMemMan* get_header() const { return memMngr; }
    // The current `memNext` of the header.
    Large get_mem_next() const { return shared_load_acquire(&memMngr->memNext); }
    // Bytes allocated so far in every process, the header's included.
    Huge get_byte_size() const { return static_cast<Huge>(get_mem_next()) << allocLog2; }
    // Bytes the unit space can still allocate (an allocation ends at most
    // S units below 2^32, see alloc_bytes).
    Huge get_free_bytes() const {
        VUint max_end = VUint{0xFFFFFFFFu} - iniSize;
        VUint next = get_mem_next();
        return next >= max_end ? 0 : static_cast<Huge>((max_end - next) << allocLog2);
    }
    // Chunks mapped in this process.
    Large get_num_chunks() const { return __atomic_load_n(&numChunks, __ATOMIC_ACQUIRE); }
    const FileMapChunk* get_chunk(Large k) const {
        return k < MAX_CHUNKS ? __atomic_load_n(&chunkArr[k], __ATOMIC_ACQUIRE) : nullptr;
    }

private:
    // `alloc_bytes` without the test hook.
    Large reserve_bytes(Large byte_size, Tiny byte_align);
    // Slow path of map_address: maps chunks up to k under the chunk lock.
    FileMapChunk* map_chunk(Large k);
    // Reads an existing header of chunk 0 through `fd` before anything is
    // mapped; true when it holds a usable "MEMAN" header (sizes taken).
    bool read_existing_header(int fd);

    ZodAttach memAt;                    // owns the name
    const char* fileName;
    Large iniSize;                      // S, chunk 0's size in units
    Tiny iniLog2;                       // L
    Tiny allocLog2;
    Large atPoint;                      // offset of the current item of the chain
    FileMapMode iniMode;
    // Fixed table: entries are published once and never move, so readers
    // need no lock. Entries 0 .. numChunks - 1 are mapped.
    FileMapChunk* chunkArr[MAX_CHUNKS];
    Large numChunks;
    ZodLock* chunkLock;                 // serialises mapping in this process
    volatile FileMapMemMan* memMngr;    // the header in chunk 0
};

#endif
