// Slabs for small records that are made in bulk and die together, such as a
// recall's thousands of candidates.
//
// Pooled blocks come back from free lists in the order they were freed, so
// after a few queries neighbouring records lie all over memory and every
// walk over a list of them misses once per record. A slab instead hands out
// the next bytes of its thread's current chunk of 64 KiB: records made one
// after another lie side by side, and neither making nor freeing one touches
// a free list. A chunk is reused once every record in it has been freed, so
// a record that lives long keeps its whole chunk.
//
// Thread rules as for `zod_alloc`: the cursor belongs to the calling
// thread's administration; `zod_slab_delete` accepts a record of any thread.
// While pooling is off (or in the allocator's debug mode), or where the
// system refuses the address range, records come from `zod_alloc`.
#ifndef ZOD_SLAB_H
#define ZOD_SLAB_H

#include <cstddef>
#include <cstdint>

// The calling administration's place in its current chunk.
struct ZodSlabCursor {
    char* next;     // the next free byte
    char* end;      // the end of the chunk; both null before the first
    int64_t made;   // records made in the chunk
    bool writeAhead;  // the chunk's lines are fetched ahead for writing
};

constexpr size_t ZOD_SLAB_MAX_SIZE = 512;

// `size` bytes aligned to 8 (sizes above ZOD_SLAB_MAX_SIZE: from zod_alloc).
void* zod_slab_alloc(size_t size);
// Frees a record of `zod_slab_alloc` of that `size`; null is ignored.
void zod_slab_delete(void* p, size_t size);

// Frees slab records of one size, each as `zod_slab_delete` would, but
// changes a chunk's count once for a run of records that lie in it: records
// made one after another (a recall's thousands of candidates) lie in a few
// chunks, and an atomic count change per record was half of freeing them
// (a result's candidates, a date's thousands dropped after resolving). A run's
// count changes when a record of another chunk comes, at `flush` and at the
// end. Thread rules as for `zod_slab_delete`; one object per thread.
class ZodSlabFrees {
public:
    explicit ZodSlabFrees(size_t size) : size_(size) {}
    ~ZodSlabFrees() { flush(); }
    ZodSlabFrees(const ZodSlabFrees&) = delete;
    ZodSlabFrees& operator=(const ZodSlabFrees&) = delete;

    // Null is ignored.
    void free(const void* p);
    void flush();

private:
    void* chunk_ = nullptr;  // of the run
    int64_t count_ = 0;
    size_t size_;
};

// Chunks in use, the current ones included (for tests).
long zod_slab_chunks_in_use();

// The calling thread's cursor; null while records are not to come from
// slabs (kept in the administration by zod_alloc.cpp).
ZodSlabCursor* zod_slab_cursor();

// Empty base that takes a record type's memory from slabs, as
// `ZodCheckType` takes it from the block allocator.
template <class T>
class ZodSlabType {
public:
    static void* operator new(size_t size) { return zod_slab_alloc(size); }
    static void operator delete(void* p, size_t size) noexcept { zod_slab_delete(p, size); }
    // Class-level operators hide the global placement form.
    static void* operator new(size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}
};

#endif
