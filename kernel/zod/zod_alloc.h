// The block allocator of the library and the owners of its memory.
//
// Every block carries a 16-byte header (`ZodMark`): word 0 links the block into
// a list (an owner's list, a chunk's free list or a hand-back list), word 1
// names the chunk it was carved from (null for a block of the system
// allocator). Small blocks come from per-thread pools of size classes carved
// out of chunks of 64,056 bytes; larger ones from the system allocator.
//
// Thread rules:
// - Allocation and freeing act on the calling thread's administration and take
//   no lock. A thread registers (`ZodThreadSafe`, zod_parallel.h) before it
//   allocates; an unregistered thread shares the main thread's administration
//   and must not allocate while the main thread does.
// - `zod_delete` accepts a block of any thread: a block of another thread's
//   chunk is handed back to that thread through a lock-free list.
// - Pooling is off at load; `zod_alloc_init` switches it on for the calling
//   thread's administration (threads that register later inherit it).
//
// Owners (`ZodAttach`) keep the blocks they allocate in one list and free them
// all at once; whatever an operation returns through a `ZodAttach*` lives until
// that owner is released. An owner is used by one thread at a time. Owners are
// polymorphic (a derived owner keeps its state through every release), so a
// block header is not an owner: `ZodMark` only mirrors the owner's link word.
#ifndef ZOD_ALLOC_H
#define ZOD_ALLOC_H

#include <concepts>
#include <cstddef>
#include <new>

#include "kernel/zod/zod_types.h"

class ZodReporter;
class ZodMark;
struct ZodChunk;
struct ZodHead;

// An owner of memory blocks: the newest block heads the list, each block's
// header links to the next older one. Not copyable (two owners of one list
// would free it twice). The destructor releases.
//
// Every way of freeing part or all of the list (release, release_before,
// release_after, release_between) goes through the virtual
// `release_between`, and an owner whose whole list another owner takes
// (acquire, ZodMerge::merge) is told through `list_taken`, so that a derived
// owner keeps its own state consistent however it is reached.
class ZodAttach {
public:
    ZodMark* memList = nullptr;

    ZodAttach() = default;
    virtual ~ZodAttach();
    ZodAttach(const ZodAttach&) = delete;
    ZodAttach& operator=(const ZodAttach&) = delete;

    // Blocks linked to this owner; `std::bad_alloc` when memory is exhausted.
    void* alloc(size_t size);
    void* calloc(size_t size);
    template <std::integral S>
    void* alloc(S size) { return alloc(static_cast<size_t>(size)); }
    template <std::integral S>
    void* calloc(S size) { return calloc(static_cast<size_t>(size)); }
    // Requires: `head` is not null and belongs to the calling thread.
    void* alloc(ZodHead* head);
    void* calloc(ZodHead* head);  // clears the class's whole user size

    // A NUL-terminated copy of the first `len` bytes of `text` (negative: up
    // to its NUL); null for a null text.
    char* attach(const char* text, long len = -1);
    // Copies n texts into one block and returns an owned array of n pointers
    // to them; `lens` null (or a negative length): a text up to its NUL; a
    // null text is copied as empty. Null for null `texts` or negative n.
    char** attach_arr(const char* const* texts, long n, const long* lens = nullptr);

    // A mark (a header without user bytes) at the front of the list.
    ZodMark* mark();

    // Frees every block of the list; the owner stays usable.
    int release() { return release_between(nullptr, nullptr); }
    // Frees the run behind `last` (the newer mark; null: the list head) down
    // to `first` inclusive (null: the end of the list). Returns 0.
    virtual int release_between(ZodMark* last, ZodMark* first);
    // Frees everything older than `mark`, keeping `mark` and all newer blocks.
    int release_before(ZodMark* mark) { return release_between(mark, nullptr); }
    // Frees everything newer than `mark`, keeping `mark` itself.
    int release_after(ZodMark* mark);
    // Moves every block of `other` to the front of this list (in reverse
    // order); `other` is left empty. Returns 0.
    int acquire(ZodAttach* other);
    int verify() const { return 1; }

protected:
    // Another owner has just taken this owner's whole list (memList is null).
    virtual void list_taken() {}
    // Frees every block without asking a derived owner (for destructors).
    void free_all();
};

// The header of every block. Never constructed or destroyed as an object:
// the allocator writes it into raw memory. Its first word is the link of
// the owner lists (an owner's `memList` names the newest block, each block's
// `memList` the next older one).
class ZodMark {
public:
    ZodMark* memList;
    ZodChunk* fromChunk;
};

static_assert(sizeof(ZodMark) == 16, "a block header is two 64-bit words");

// An owner whose oldest block is a mark, so that another owner's whole list
// can be appended in constant time. The first mark stays for the owner's
// whole life: releasing frees everything newer and keeps it.
class ZodMerge : public ZodAttach {
public:
    ZodMark* firstMark;

    ZodMerge();
    ~ZodMerge() override;
    ZodMark* get_first() const { return firstMark; }
    // Appends `other`'s list behind this one; `other` is left with only a
    // fresh first mark. Returns 0.
    int merge(ZodMerge* other);
    // As in ZodAttach, except that a run reaching the end of the list stops
    // before the first mark.
    int release_between(ZodMark* last, ZodMark* first) override;

protected:
    void list_taken() override;  // starts again with a fresh first mark
};

// Declared here for the code that only names them; their templates and
// classes live in their own headers so that this one stays light:
// DynArray and DynStack (growable arrays on zod_alloc blocks) in
// kernel/zod/zod_heap.h, the leak detector ZodSnapShot (counts of this
// allocator's size classes) in kernel/zod/zod_leak.h.
template <class T>
class DynArray;
template <class T>
class DynStack;
class ZodSnapShot;

// Allocation on the calling thread's administration. Every form throws
// `std::bad_alloc` when memory is exhausted and never returns null.
void* zod_alloc(size_t size);
void* zod_alloc(size_t size, int fill);
void* zod_alloc(size_t size, ZodMark* mark);             // linked behind `mark`
void* zod_alloc(size_t size, ZodMark* mark, int fill);
// Advises the whole 2 MiB pages inside [p, p + size) onto huge pages: for
// arrays of many megabytes read at random, far fewer reads miss the page
// tables. A hint; the system may ignore it.
void zod_advise_huge_pages(void* p, size_t size);
template <std::integral S>
inline void* zod_alloc(S size) { return zod_alloc(static_cast<size_t>(size)); }
template <std::integral S>
inline void* zod_alloc(S size, int fill) { return zod_alloc(static_cast<size_t>(size), fill); }
template <std::integral S>
inline void* zod_alloc(S size, ZodMark* mark) { return zod_alloc(static_cast<size_t>(size), mark); }
template <std::integral S>
inline void* zod_alloc(S size, ZodMark* mark, int fill) {
    return zod_alloc(static_cast<size_t>(size), mark, fill);
}
ZodMark* zod_alloc();                 // a mark, returned as itself
ZodMark* zod_alloc(ZodMark* mark);    // a mark linked behind `mark`

// A class of the caller's own for blocks of `size` user bytes (null when
// `size` is not below the largest pooled size, or while pooling is off).
ZodHead* zod_head(const char* name, size_t size);
// Requires: `head` is not null and belongs to the calling thread.
void* zod_alloc(ZodHead* head);
void* zod_alloc(ZodHead* head, int fill);

// Frees a block of `zod_alloc` from any thread; null is ignored.
void zod_delete(void* p);
// Frees the blocks behind `last` down to `first` inclusive (null: to the end
// of the list); `last` then links to what followed `first`.
void zod_delete(ZodMark* last, ZodMark* first);
// Moves the blocks behind `last` down to `first` inclusive behind `to`.
void zod_move(ZodMark* last, ZodMark* first, ZodMark* to);
// Resizes a block that belongs to no list (null for a linked block, or when
// the system cannot resize; a null block is allocated anew).
void* zod_realloc(void* p, size_t size);
template <std::integral S>
inline void* zod_realloc(void* p, S size) { return zod_realloc(p, static_cast<size_t>(size)); }

// Administration of the calling thread.
int zod_alloc_init(int n);             // n > 0 pooling on (max(n, 64)), else off
Huge zod_alloc_warning(Huge limit);    // warn above `limit` bytes; 0 never
int zod_alloc_debug(int n);
int zod_alloc_show(ZodReporter* rep);  // the "HEAD", "SYSTEM", "ACEMEM" lines
// The blocks in use of each size class of the calling thread's
// administration, as zod_alloc_show counts them: visit(arg, class name, user
// size, count) for every class with blocks in use, newest class first. The
// visitor must not allocate through zod_alloc. Returns the number of calls.
int zod_alloc_in_use(void (*visit)(void* arg, const char* name, long size, long count), void* arg);
int zod_alloc_clean();
int zod_set_array_mem_check(int flag);
int zod_is_array_mem_check();
int zod_set_type_mem_check(int flag);
int zod_is_type_mem_check();
int zod_alloc_check(void* p);

// Threads (called by `ZodThreadSafe` and after parallel work has ended).
int zod_alloc_thread_local();
int zod_alloc_terminate_thread();
int zod_release_thread_local_mem();

// Placement in an owner: the owner frees the memory but runs no destructor.
// Requires: `at` is not null.
void* operator new(size_t size, ZodAttach* at);
void* operator new[](size_t size, ZodAttach* at);
// Used only when a constructor throws: frees at once when `at` is null,
// otherwise the block stays with its owner.
void operator delete(void* p, ZodAttach* at) noexcept;
void operator delete[](void* p, ZodAttach* at) noexcept;

// Empty base that takes a record type's memory from the block allocator.
template <class T>
class ZodCheckType {
public:
    static void* operator new(size_t size) { return zod_alloc(size); }
    static void* operator new[](size_t size) {
        void* p = zod_alloc(size);
        if (p == nullptr)
            throw std::bad_alloc();
        return p;
    }
    static void operator delete(void* p) noexcept { zod_delete(p); }
    static void operator delete[](void* p) noexcept { zod_delete(p); }
    static void operator delete[](void* p, size_t) noexcept { zod_delete(p); }

    // Class-level operators hide the global placement forms; these keep
    // construction in a given block or in an owner possible.
    static void* operator new(size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}
    static void* operator new(size_t size, ZodAttach* at) { return ::operator new(size, at); }
    static void operator delete(void* p, ZodAttach* at) noexcept { ::operator delete(p, at); }
};

#endif
