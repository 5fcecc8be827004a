// The block allocator: size classes carved from chunks, one administration
// per registered thread, a process-wide map of the chunks' places that lets a
// free find its chunk by address, blocks of other threads handed back through
// a lock-free list, and the owners built on the same blocks.
#include "kernel/zod/zod_alloc.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_prefetch.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_slab.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Free pooled bytes are poisoned so that AddressSanitizer still sees a use of
// a freed block until the block is handed out again.
#define ZOD_POISON(addr, size) ASAN_POISON_MEMORY_REGION(addr, size)
#define ZOD_UNPOISON(addr, size) ASAN_UNPOISON_MEMORY_REGION(addr, size)
#else
#define ZOD_POISON(addr, size) ((void)(addr), (void)(size))
#define ZOD_UNPOISON(addr, size) ((void)(addr), (void)(size))
#endif

#define ZOD_LIKELY(x) __builtin_expect(!!(x), 1)
#define ZOD_NOINLINE __attribute__((noinline))

namespace {

constexpr int HEAP_SIZE = 16000;       // 32-bit words of a chunk's heap
constexpr int HEADER_BYTES = 16;
constexpr int MAX_POOLED = 63980;      // leaves room for one block in a chunk
// Sizes below SMALL_SIZES find their class in a map inside the administration
// with one entry per 8 bytes (all standard classes end on multiples of 8), so
// that the map of the sizes in use takes few cache lines.
constexpr int SMALL_SIZES = 1025;
constexpr int SMALL_WORDS = (SMALL_SIZES + 6) / 8 + 1;

}  // namespace

struct ZodAdmin;

// A slab of one size class, carved from the end of its heap toward the start.
struct ZodChunk {
    ZodMark* freeList;     // freed blocks ready for reuse
    ZodChunk* next;        // all chunks of the administration
    ZodChunk* nextFree;    // class list of chunks with room; FULL when full
    ZodChunk* prevFree;
    ZodHead* memHead;      // the class served
    ZodMark* invalidChunk; // the constant -1
    int curChop;           // words at the start of the heap not yet carved
    int numAlloc;          // blocks in use, counting blocks on hand-back lists
                           // (while the chunk is its class's first: in the class)
    Large chunkHeap[HEAP_SIZE];
};
static_assert(sizeof(ZodChunk) == 64056, "a chunk is 64,056 bytes");

// A size class. Allocated on a cache line boundary, the fields the fast paths
// use first, so that taking and freeing a block touch one line of it.
struct ZodHead {
    ZodChunk* freeChunks;  // chunks with room, doubly linked
    // The free list and the count of blocks in use of the first chunk with
    // room are kept here; that chunk's own freeList and numAlloc are stale
    // meanwhile (set_first and sync_first write them back).
    ZodMark* firstFree;
    int firstAlloc;
    // The class's blocks in use (numAlloc) are firstAlloc + otherAlloc, and
    // firstPeak is maxAlloc - otherAlloc: a block taken from or freed into
    // the first chunk changes one counter, and a new peak shows as firstAlloc
    // passing firstPeak.
    int firstPeak;
    ZodAdmin* globalAdmin; // the owning administration
    int chopSize;          // block size in words, header included
    int maxAlloc;          // the highest number of blocks in use seen
    int otherAlloc;        // blocks in use in the class's other chunks
    ZodHead* next;         // all classes of the administration, newest first
    char* printName;       // owned copy
    ZodChunk* emptyChunk;  // a chunk of the administration's freeChunks that last served this class
    int inUse;             // scratch of the statistics
};

// The administration of one thread. Only its thread touches it, apart from
// `foreignMark` (pushed by any thread) and, while it is parked, the cleaning
// under the stack's mutex. Cache-line aligned, so that the fields the fast
// paths read share no line with another thread's data.
struct alignas(64) ZodAdmin {
    ZodAdmin* nextFree;    // stack of parked administrations
    int maxSize;           // largest pooled size; negative while pooling is off
    ZodHead** sizeMap;     // maxSize + 1 entries
    size_t poolEnd;        // sizes below it are pooled: maxSize + 1 while on, else 0
    size_t smallEnd;       // sizes below it are looked up in smallMap (0: none)
    ZodHead* smallMap[SMALL_WORDS];  // the class of sizes 8i-7 .. 8i at i
    bool exactSizes;       // debug classes of single sizes: sizeMap only
    ZodHead* allHeads;
    ZodChunk* allChunks;
    ZodChunk* freeChunks;  // chunks without a block in use, through nextFree (and prevFree)
    int numMalloc;
    int numFree;
    Huge mallocSize;
    Huge warningSize;
    ZodMark* foreignMark;  // hand-back list; only through atomic operations
    int isActive;
    int arrayMemCheck;
    int typeMemCheck;
    unsigned char lastMark;
    unsigned char chunkMap[HEAP_SIZE];
    ZodSlabCursor slab;    // the slab records of this administration's threads
};

namespace {

// Constant-initialised, so that allocations from other libraries' static
// initialisers find the main administration ready (pooling off).
constinit ZodAdmin global_admin = {
    .nextFree = nullptr, .maxSize = -1, .sizeMap = nullptr, .poolEnd = 0, .smallEnd = 0,
    .smallMap = {}, .exactSizes = false, .allHeads = nullptr,
    .allChunks = nullptr, .freeChunks = nullptr, .numMalloc = 0, .numFree = 0,
    .mallocSize = 0, .warningSize = 0, .foreignMark = nullptr, .isActive = 1,
    .arrayMemCheck = 0, .typeMemCheck = 0, .lastMark = 255, .chunkMap = {},
    .slab = {}};

// Every thread starts on the main administration; registration replaces it,
// termination leaves null. Every allocation and free reads it, so it uses the
// initial-exec model: one %fs-relative load instead of a call of
// __tls_get_addr. A library loaded later by dlopen takes its 8 bytes from the
// static TLS reserve that the dynamic loader keeps for this.
constinit thread_local ZodAdmin* thread_admin __attribute__((tls_model("initial-exec"))) = &global_admin;

struct ThreadAdminStack {
    int numAdmins = 0;     // created for threads
    int numFree = 0;       // of those, parked
    ZodAdmin* freeAdmins = nullptr;
    std::mutex threadAdminMutex;

    constexpr ThreadAdminStack() = default;
    ~ThreadAdminStack();
};

constinit ThreadAdminStack thread_admins;

ZodChunk* full_mark() { return reinterpret_cast<ZodChunk*>(~uintptr_t(0)); }

// Block headers may sit at 4-byte boundaries (classes of an odd number of
// words), so their words are read and written bytewise.
ZodMark* link_of(const ZodMark* b) {
    ZodMark* v;
    memcpy(&v, reinterpret_cast<const char*>(b), sizeof v);
    return v;
}
void set_link(ZodMark* b, ZodMark* v) { memcpy(reinterpret_cast<char*>(b), &v, sizeof v); }
ZodChunk* chunk_of(const ZodMark* b) {
    ZodChunk* v;
    memcpy(&v, reinterpret_cast<const char*>(b) + 8, sizeof v);
    return v;
}
void set_chunk(ZodMark* b, ZodChunk* c) { memcpy(reinterpret_cast<char*>(b) + 8, &c, sizeof c); }
void* user_of(ZodMark* b) { return reinterpret_cast<char*>(b) + HEADER_BYTES; }
ZodMark* header_of(void* p) { return reinterpret_cast<ZodMark*>(static_cast<char*>(p) - HEADER_BYTES); }
int user_size(const ZodHead* h) { return h->chopSize * 4 - HEADER_BYTES; }

// ---- size classes ----

void set_pool_end(ZodAdmin* a, size_t end) {
    a->poolEnd = end;
    a->smallEnd = a->exactSizes ? 0 : (end < size_t(SMALL_SIZES) ? end : size_t(SMALL_SIZES));
}

// A class for one size alone breaks the 8-byte steps of smallMap.
void set_exact_class(ZodAdmin* a, int size, ZodHead* h) {
    a->sizeMap[size] = h;
    a->exactSizes = true;
    a->smallEnd = 0;
}

ZodHead* make_head(ZodAdmin* a, const char* name, int size) {
    size_t len = strlen(name);
    char* copy = static_cast<char*>(malloc(len + 1));
    if (copy == nullptr)
        throw std::bad_alloc();
    memcpy(copy, name, len + 1);
    void* mem = nullptr;
    if (posix_memalign(&mem, 64, sizeof(ZodHead)) != 0) {
        free(copy);
        throw std::bad_alloc();
    }
    ZodHead* h = static_cast<ZodHead*>(mem);
    *h = ZodHead{.freeChunks = nullptr, .firstFree = nullptr, .firstAlloc = 0, .firstPeak = 0,
                 .globalAdmin = a, .chopSize = (size + 19) / 4, .maxAlloc = 0, .otherAlloc = 0,
                 .next = a->allHeads,
                 .printName = copy, .emptyChunk = nullptr, .inUse = 0};
    a->allHeads = h;
    return h;
}

void build_classes(ZodAdmin* a, int m) {
    ZodHead** map = static_cast<ZodHead**>(calloc(size_t(m) + 1, sizeof(ZodHead*)));
    if (map == nullptr)
        throw std::bad_alloc();
    map[0] = make_head(a, "marks", 0);
    map[8] = make_head(a, "normal", 8);
    // 16, 24, 32, 48, 64, 96, ...: each size twice the one before the previous.
    for (int s = 16, next = 24; s < m;) {
        map[s] = make_head(a, "normal", s);
        int after = 2 * s;
        s = next;
        next = after;
    }
    map[m] = make_head(a, "maximum", m);
    for (int s = m - 1; s > 0; s--)
        if (map[s] == nullptr)
            map[s] = map[s + 1];
    a->sizeMap = map;
    for (int i = 0; i < SMALL_WORDS && 8 * i - 7 <= m; i++)
        a->smallMap[i] = map[8 * i < m ? 8 * i : m];
    a->maxSize = m;
    set_pool_end(a, size_t(m) + 1);
}

// Whether `size` comes from the pools of `a` (null: a thread that has
// terminated, served unpooled).
inline bool pooled(const ZodAdmin* a, size_t size) { return a != nullptr && size < a->poolEnd; }

// ---- chunks ----

// The class map. Each chunk lies in a slot of 64 KiB, an aligned piece of the
// address space that holds no other chunk, at a place that follows from the
// slot's address, and the map names, for every slot of the user address
// space, the class that the chunk lying in it serves (null for none).
// Freeing then finds a block's class from the block's address alone, without
// reading its header, whose line is often no longer cached when a block is
// freed, nor the chunk's. The map only speeds freeing up: a block that it
// does not place is freed through its header as before. Leaves (4 GiB of
// address space each) are made once and kept for the life of the process.
constexpr int SLOT_SHIFT = 16;
constexpr size_t SLOT_BYTES = size_t(1) << SLOT_SHIFT;
constexpr int LEAF_SHIFT = 32;
constexpr size_t LEAF_SLOTS = size_t(1) << (LEAF_SHIFT - SLOT_SHIFT);
constexpr size_t MAP_LEAVES = size_t(1) << (47 - LEAF_SHIFT);  // user space below 2^47
// The memory taken for a chunk starts at a slot's beginning. It stays short
// of the whole slot: the system allocator serves an aligned request from its
// own pools only while the request and its alignment stay below its limit for
// mapping memory of its own (128 KiB in glibc), and mapped memory goes back
// by unmapping, which stalls every thread of the process whenever a
// registered thread ends. The rest of the slot may hold other memory of the
// system allocator, so the map also checks that a block lies in the part
// taken; everything else of that part is the chunk's own.
constexpr size_t SLOT_TAKEN = SLOT_BYTES - 128;
// A chunk starts at one of these line offsets into its memory (1 to
// SLOT_PLACES lines), so that the first blocks carved in the chunks of
// different classes, which are the ones taken again and again, do not all
// fall into the same sets of the processor's caches. Never at the slot's
// beginning, where the end of another allocation may point.
constexpr size_t SLOT_PLACES = (SLOT_TAKEN - sizeof(ZodChunk)) / 64;
constexpr size_t PLACE_STRIDE = 5;  // shares no factor with SLOT_PLACES
static_assert(SLOT_PLACES > 1 && SLOT_PLACES % PLACE_STRIDE != 0, "every place is used in turn");
static_assert(sizeof(ZodChunk) + SLOT_PLACES * 64 <= SLOT_TAKEN, "a chunk fits in its slot");
static_assert(SLOT_BYTES + SLOT_TAKEN + 128 <= (size_t(128) << 10), "an aligned request below 128 KiB");

// The chunk of the slot that holds `p`: neighbouring slots PLACE_STRIDE
// places apart. On a line boundary, so that the fields every block touches
// share one line.
inline ZodChunk* chunk_in_slot(const void* p) {
    uintptr_t slot = reinterpret_cast<uintptr_t>(p) >> SLOT_SHIFT;
    size_t place = (slot * PLACE_STRIDE % SLOT_PLACES + 1) * 64;
    return reinterpret_cast<ZodChunk*>((slot << SLOT_SHIFT) + place);
}

struct ChunkMap {
    ZodHead** leaves[MAP_LEAVES];   // read and written atomically
    std::mutex leafMutex;           // makes leaves
};

// Kept through the static destructors, which still free chunks.
static_assert(std::is_trivially_destructible_v<ChunkMap>);
constinit ChunkMap chunk_map{};

// Enters the class `h` (null: none) of chunk `c`. A chunk that cannot be
// entered (its address lies beyond the map, or no memory for a leaf) stays
// unknown to the map, and its blocks are freed through their headers.
void map_chunk(ZodChunk* c, ZodHead* h) {
    uintptr_t addr = reinterpret_cast<uintptr_t>(c);
    size_t leaf_index = addr >> LEAF_SHIFT;
    if (leaf_index >= MAP_LEAVES)
        return;
    ZodHead** leaf = __atomic_load_n(&chunk_map.leaves[leaf_index], __ATOMIC_ACQUIRE);
    if (leaf == nullptr) {
        if (h == nullptr)
            return;
        std::lock_guard<std::mutex> guard(chunk_map.leafMutex);
        leaf = __atomic_load_n(&chunk_map.leaves[leaf_index], __ATOMIC_ACQUIRE);
        if (leaf == nullptr) {
            leaf = static_cast<ZodHead**>(calloc(LEAF_SLOTS, sizeof(ZodHead*)));
            if (leaf == nullptr)
                return;
            __atomic_store_n(&chunk_map.leaves[leaf_index], leaf, __ATOMIC_RELEASE);
        }
    }
    // Relaxed: a thread that frees a block of this chunk got the block after
    // the chunk took its class, through whatever ordered that hand-over; a
    // chunk changes class only while no block of it is in use, and its slot is
    // cleared before its memory goes back to the system.
    __atomic_store_n(&leaf[(addr >> SLOT_SHIFT) & (LEAF_SLOTS - 1)], h, __ATOMIC_RELAXED);
}

// Gives chunk `c` to class `h`.
void set_class(ZodChunk* c, ZodHead* h) {
    c->memHead = h;
    map_chunk(c, h);
}

// The class of the block with user pointer `p` when the map knows it, else
// null. A user pointer lies in the slot of its header. A null pointer gives
// null: no chunk lies in the lowest slot, whose beginning is the null address.
inline ZodHead* mapped_class(const void* p) {
    uintptr_t addr = reinterpret_cast<uintptr_t>(p);
    size_t leaf_index = addr >> LEAF_SHIFT;
    if (__builtin_expect(leaf_index >= MAP_LEAVES, 0))
        return nullptr;
    ZodHead* const* leaf = __atomic_load_n(&chunk_map.leaves[leaf_index], __ATOMIC_ACQUIRE);
    if (__builtin_expect(leaf == nullptr || (addr & (SLOT_BYTES - 1)) >= SLOT_TAKEN, 0))
        return nullptr;
    return __atomic_load_n(&leaf[(addr >> SLOT_SHIFT) & (LEAF_SLOTS - 1)], __ATOMIC_RELAXED);
}

// Whether `p` lies in the slot of chunk `c`.
inline bool in_slot(const void* p, const ZodChunk* c) {
    return ((reinterpret_cast<uintptr_t>(p) ^ reinterpret_cast<uintptr_t>(c)) >> SLOT_SHIFT) == 0;
}

ZodChunk* new_chunk(ZodAdmin* a) {
    void* slot = nullptr;
    if (posix_memalign(&slot, SLOT_BYTES, SLOT_TAKEN) != 0)
        throw std::bad_alloc();
    ZodChunk* c = chunk_in_slot(slot);
    c->freeList = nullptr;
    c->next = a->allChunks;
    c->nextFree = nullptr;
    c->prevFree = nullptr;
    c->memHead = nullptr;
    c->invalidChunk = reinterpret_cast<ZodMark*>(~uintptr_t(0));
    c->curChop = HEAP_SIZE;
    c->numAlloc = 0;
    ZOD_POISON(c->chunkHeap, sizeof c->chunkHeap);
    a->allChunks = c;
    return c;
}

void release_chunk(ZodChunk* c) {
    void* slot = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(c) & ~(SLOT_BYTES - 1));
    map_chunk(c, nullptr);
    ZOD_UNPOISON(c, sizeof(ZodChunk));
    free(slot);
}

// The administration's empty chunks form a list through nextFree and prevFree.
void push_empty(ZodAdmin* a, ZodChunk* c) {
    c->prevFree = nullptr;
    c->nextFree = a->freeChunks;
    if (a->freeChunks != nullptr)
        a->freeChunks->prevFree = c;
    a->freeChunks = c;
    c->memHead->emptyChunk = c;
}

void unlink_empty(ZodAdmin* a, ZodChunk* c) {
    if (c->prevFree != nullptr)
        c->prevFree->nextFree = c->nextFree;
    else
        a->freeChunks = c->nextFree;
    if (c->nextFree != nullptr)
        c->nextFree->prevFree = c->prevFree;
    if (c->memHead->emptyChunk == c)
        c->memHead->emptyChunk = nullptr;
}

// Makes `c` (null: none) the class's first chunk with room, moving the free
// list of the old first chunk back into it and that of `c` into the class.
void set_first(ZodHead* h, ZodChunk* c) {
    if (h->freeChunks != nullptr) {
        h->freeChunks->freeList = h->firstFree;
        h->freeChunks->numAlloc = h->firstAlloc;
        h->otherAlloc += h->firstAlloc;
    }
    h->freeChunks = c;
    h->firstFree = nullptr;
    h->firstAlloc = 0;
    if (c != nullptr) {
        h->firstFree = c->freeList;
        h->firstAlloc = c->numAlloc;
        h->otherAlloc -= c->numAlloc;
    }
    h->firstPeak = h->maxAlloc - h->otherAlloc;
}

// Writes the first chunks' counts back, for the walks over all chunks.
void sync_first(ZodAdmin* a) {
    for (ZodHead* h = a->allHeads; h != nullptr; h = h->next)
        if (h->freeChunks != nullptr)
            h->freeChunks->numAlloc = h->firstAlloc;
}

// An idle chunk: the first chunk with room of a class, without a block in
// use, while the class has no other chunk with room. It belongs to the
// administration's empty chunks, but stays in its class until a chunk is
// needed elsewhere or empty chunks are given back, so that a class whose
// only chunk empties and fills again (an owner released and refilled) keeps
// taking its blocks on the fast path. It shows in the statistics as the empty
// chunk it is.
inline bool has_idle_chunk(const ZodHead* h) {
    return h->freeChunks != nullptr && h->firstAlloc == 0 && h->freeChunks->nextFree == nullptr;
}

// Moves an idle chunk of `h` to the administration's empty chunks.
void settle_idle(ZodAdmin* a, ZodHead* h) {
    if (!has_idle_chunk(h))
        return;
    ZodChunk* c = h->freeChunks;
    set_first(h, nullptr);
    push_empty(a, c);
}

void settle_all_idle(ZodAdmin* a) {
    for (ZodHead* h = a->allHeads; h != nullptr; h = h->next)
        settle_idle(a, h);
}

void take_back(ZodAdmin* a);

// The class's first chunk with room: its own, an empty chunk of the
// administration, or a new one. Of the empty chunks, one that last served the
// class comes first: its free list and its blocks' cache lines are ready,
// where a chunk of another class must be carved anew.
ZodChunk* chunk_with_room(ZodHead* h) {
    ZodChunk* c = h->freeChunks;
    if (c != nullptr)
        return c;
    ZodAdmin* a = h->globalAdmin;
    c = h->emptyChunk != nullptr ? h->emptyChunk : a->freeChunks;
    if (c == nullptr) {
        // No new chunk while another class keeps an idle one.
        settle_all_idle(a);
        c = a->freeChunks;
    }
    // Nor while other threads hold back freed blocks of this administration:
    // an owner that never parks (the loading thread beside persistent pool
    // helpers, a helper itself) would otherwise grow without bound. Only the
    // owner runs this, so taking its own list is safe.
    if (c == nullptr && __atomic_load_n(&a->foreignMark, __ATOMIC_RELAXED) != nullptr) {
        take_back(a);
        if (h->freeChunks != nullptr)
            return h->freeChunks;
        settle_all_idle(a);
        c = a->freeChunks;
    }
    if (c != nullptr) {
        unlink_empty(a, c);
        if (c->memHead != h) {
            c->freeList = nullptr;
            c->curChop = HEAP_SIZE;
            c->numAlloc = 0;
            set_class(c, h);
            ZOD_POISON(c->chunkHeap, sizeof c->chunkHeap);
        }
    } else {
        c = new_chunk(a);
        set_class(c, h);
    }
    c->nextFree = nullptr;
    c->prevFree = nullptr;
    set_first(h, c);
    return c;
}

// Counts a block handed out of the first chunk with room of class `h`.
inline void count_taken(ZodHead* h) {
    if (__builtin_expect(++h->firstAlloc > h->firstPeak, 0)) {
        h->firstPeak++;
        h->maxAlloc++;
    }
}

// The general path: finds or makes a chunk with room first.
ZOD_NOINLINE ZodMark* take_block_slow(ZodHead* h) {
    for (;;) {
        ZodChunk* c = chunk_with_room(h);
        ZodMark* b = h->firstFree;
        if (b != nullptr) {
            h->firstFree = link_of(b);
            ZOD_UNPOISON(user_of(b), user_size(h));
        } else if (c->curChop > h->chopSize) {
            c->curChop -= h->chopSize;
            b = reinterpret_cast<ZodMark*>(&c->chunkHeap[c->curChop]);
            ZOD_UNPOISON(b, size_t(h->chopSize) * 4);
            set_chunk(b, c);
        } else {
            ZodChunk* next = c->nextFree;
            set_first(h, next);
            if (next != nullptr)
                next->prevFree = nullptr;
            c->nextFree = full_mark();
            c->prevFree = nullptr;
            continue;
        }
        count_taken(h);
        set_link(b, nullptr);
        return b;
    }
}

// A block of class `h` from the class's first chunk with room, popped from
// its free list or carved; null when there is no such chunk or it is full.
inline ZodMark* pop_block(ZodHead* h) {
    ZodMark* b = h->firstFree;
    if (ZOD_LIKELY(b != nullptr)) {
        h->firstFree = link_of(b);
        // A list freed a query ago threads through cold memory: the next
        // taker's read of its link is started now, not when it comes.
        if (h->firstFree != nullptr)
            zod_prefetch(h->firstFree);
        ZOD_UNPOISON(user_of(b), user_size(h));
    } else {
        ZodChunk* c = h->freeChunks;
        if (c == nullptr || c->curChop <= h->chopSize)
            return nullptr;
        c->curChop -= h->chopSize;
        b = reinterpret_cast<ZodMark*>(&c->chunkHeap[c->curChop]);
        ZOD_UNPOISON(b, size_t(h->chopSize) * 4);
        set_chunk(b, c);
    }
    count_taken(h);
    set_link(b, nullptr);
    return b;
}

inline ZodMark* take_block(ZodHead* h) {
    ZodMark* b = pop_block(h);
    return ZOD_LIKELY(b != nullptr) ? b : take_block_slow(h);
}

// `zeroed`: the block comes from calloc, which takes fresh pages from the
// system without writing them.
ZOD_NOINLINE ZodMark* system_block(ZodAdmin* a, size_t size, bool zeroed = false) {
    // Warn before touching any state: the reporter may allocate.
    if (a != nullptr && a->warningSize > 0 && size > size_t(a->warningSize))
        ZodReporter::ev_wprintf(ZodReporter::use_default(),
                                "Allocation of %ld bytes crossing limit of %ld bytes!\n", long(size),
                                long(a->warningSize));
    if (size > SIZE_MAX - HEADER_BYTES)
        throw std::bad_alloc();
    ZodMark* b = static_cast<ZodMark*>(zeroed ? calloc(1, size + HEADER_BYTES) : malloc(size + HEADER_BYTES));
    if (b == nullptr)
        throw std::bad_alloc();
    if (a != nullptr) {
        // Threads not registered with the allocator share the main
        // administration: its counters take concurrent increments.
        std::atomic_ref<int>(a->numMalloc).fetch_add(1, std::memory_order_relaxed);
        std::atomic_ref<Huge>(a->mallocSize).fetch_add(Huge(size), std::memory_order_relaxed);
    }
    set_link(b, nullptr);
    set_chunk(b, nullptr);
    return b;
}

// A block of `size` user bytes on the administration `a` (null: a thread that
// has terminated, served unpooled and uncounted rather than crashing).
ZOD_NOINLINE ZodMark* new_block_slow(ZodAdmin* a, size_t size) {
    return pooled(a, size) ? take_block_slow(a->sizeMap[size]) : system_block(a, size);
}

inline ZodMark* new_block(ZodAdmin* a, size_t size) {
    if (ZOD_LIKELY(a != nullptr && size < a->smallEnd)) {
        ZodMark* b = pop_block(a->smallMap[(size + 7) / 8]);
        if (ZOD_LIKELY(b != nullptr))
            return b;
    }
    return new_block_slow(a, size);
}

// A block of `size` zero bytes. A large one is not written here: a build's
// arrays of many megabytes would otherwise be written twice, the first time
// by one thread faulting in every page.
ZodMark* new_zeroed_block(ZodAdmin* a, size_t size) {
    if (!pooled(a, size))
        return system_block(a, size, true);
    ZodMark* b = new_block(a, size);
    memset(user_of(b), 0, size);
    return b;
}

// ---- freeing ----

// After a local free into `c`: a chunk that was full regains a place in its
// class's list, one that became empty goes to the administration.
ZOD_NOINLINE void chunk_freed(ZodAdmin* a, ZodChunk* c, ZodHead* h) {
    if (c->nextFree == full_mark()) {
        settle_idle(a, h);  // an idle chunk is no longer the only one with room
        ZodChunk* old = h->freeChunks;
        c->prevFree = nullptr;
        c->nextFree = old;
        if (old != nullptr)
            old->prevFree = c;
        set_first(h, c);
    } else if ((c == h->freeChunks ? h->firstAlloc : c->numAlloc) == 0) {
        if (c == h->freeChunks && c->nextFree == nullptr)
            return;  // idle: stays first
        if (c->prevFree != nullptr)
            c->prevFree->nextFree = c->nextFree;
        else
            set_first(h, c->nextFree);
        if (c->nextFree != nullptr)
            c->nextFree->prevFree = c->prevFree;
        push_empty(a, c);
    }
}

// A free into a chunk other than its class's first. A full chunk has an
// empty free list, so a free onto a non-empty list that leaves blocks in use
// changes no list.
ZOD_NOINLINE void other_free(ZodAdmin* a, ZodChunk* c, ZodHead* h, ZodMark* b) {
    ZOD_POISON(user_of(b), user_size(h));
    h->otherAlloc--;
    h->firstPeak++;
    ZodMark* older = c->freeList;
    set_link(b, older);
    c->freeList = b;
    if (--c->numAlloc != 0 && older != nullptr)
        return;
    chunk_freed(a, c, h);
}

// Most classes have one chunk, which is then the first. The first chunk is
// never full (a full chunk leaves the list), so only its emptying changes a
// list.
inline void first_free(ZodAdmin* a, ZodHead* h, ZodMark* b) {
    ZOD_POISON(user_of(b), user_size(h));
    set_link(b, h->firstFree);
    h->firstFree = b;
    if (ZOD_LIKELY(--h->firstAlloc != 0))
        return;
    chunk_freed(a, h->freeChunks, h);
}

inline void local_free(ZodAdmin* a, ZodChunk* c, ZodHead* h, ZodMark* b) {
    if (__builtin_expect(c != h->freeChunks, 0))
        other_free(a, c, h, b);
    else
        first_free(a, h, b);
}

ZOD_NOINLINE void hand_back(ZodAdmin* owner, ZodMark* b) {
    // Relaxed first read: the compare-and-swap (a full barrier) checks it and
    // publishes the link written into the block before it.
    ZodMark* seen = __atomic_load_n(&owner->foreignMark, __ATOMIC_RELAXED);
    for (;;) {
        set_link(b, seen);
        ZodMark* found = zod_compare_and_swap(&owner->foreignMark, b, seen);
        if (found == seen)
            return;
        seen = found;
    }
}

ZOD_NOINLINE void system_free(ZodAdmin* self, ZodMark* b) {
    if (self != nullptr)
        std::atomic_ref<int>(self->numFree).fetch_add(1, std::memory_order_relaxed);
    free(b);
}

// Frees a block as seen from the administration `self` (null for a thread
// that has terminated: every pooled block is then foreign).
inline void free_pooled(ZodAdmin* self, ZodChunk* c, ZodMark* b) {
    ZodHead* h = c->memHead;
    if (ZOD_LIKELY(h->globalAdmin == self))
        local_free(self, c, h, b);
    else
        hand_back(h->globalAdmin, b);
}

inline void free_block(ZodAdmin* self, ZodMark* b) {
    ZodChunk* c = chunk_of(b);
    if (ZOD_LIKELY(c != nullptr))
        free_pooled(self, c, b);
    else
        system_free(self, b);
}

// Frees the list from `b` up to `stop` (exclusive; null: to its end).
void free_run(ZodAdmin* self, ZodMark* b, ZodMark* stop = nullptr) {
    while (b != stop) {
        ZodMark* next = link_of(b);
        free_block(self, b);
        b = next;
    }
}

// Takes the whole hand-back list of `a`; the full barrier of the swap makes
// the pushers' link words visible before they are followed.
void take_back(ZodAdmin* a) {
    ZodMark* seen = __atomic_load_n(&a->foreignMark, __ATOMIC_RELAXED);
    while (seen != nullptr) {
        ZodMark* found = zod_compare_and_swap(&a->foreignMark, static_cast<ZodMark*>(nullptr), seen);
        if (found == seen)
            break;
        seen = found;
    }
    free_run(a, seen);
}

// Gives the chunks without a block in use back to the system.
void clean_chunks(ZodAdmin* a) {
    settle_all_idle(a);
    if (a->freeChunks == nullptr)
        return;
    for (ZodChunk* c = a->freeChunks; c != nullptr; c = c->nextFree) {
        c->curChop = -1;  // marks the chunks to drop
        c->memHead->emptyChunk = nullptr;
    }
    a->freeChunks = nullptr;
    ZodChunk** link = &a->allChunks;
    while (*link != nullptr) {
        ZodChunk* c = *link;
        if (c->curChop == -1) {
            *link = c->next;
            release_chunk(c);
        } else {
            link = &c->next;
        }
    }
}

void delete_admin(ZodAdmin* a) {
    for (ZodHead* h = a->allHeads; h != nullptr;) {
        ZodHead* next = h->next;
        free(h->printName);
        free(h);
        h = next;
    }
    free(a->sizeMap);
    delete a;
}

ZodAdmin* create_admin() {
    ZodAdmin* a = new ZodAdmin{};
    a->maxSize = -1;
    a->isActive = 1;
    a->lastMark = 255;
    return a;
}

// At exit: once every thread administration is parked, the empty ones are
// deleted. One that still has blocks in use stays (with its chunks), so that a
// later free from another static destructor finds its owner alive.
ThreadAdminStack::~ThreadAdminStack() {
    for (int tries = 0;; tries++) {
        {
            std::lock_guard<std::mutex> guard(threadAdminMutex);
            if (numFree == numAdmins)
                break;
        }
        if (tries == 9)
            return;
        usleep(100000);
    }
    std::lock_guard<std::mutex> guard(threadAdminMutex);
    for (ZodAdmin* a = freeAdmins; a != nullptr; a = a->nextFree)
        take_back(a);
    ZodAdmin** link = &freeAdmins;
    while (*link != nullptr) {
        ZodAdmin* a = *link;
        clean_chunks(a);
        if (a->allChunks == nullptr && a->foreignMark == nullptr) {
            *link = a->nextFree;
            numAdmins--;
            numFree--;
            delete_admin(a);
        } else {
            link = &a->nextFree;
        }
    }
}

}  // namespace

// ---- allocation ----

namespace {

ZOD_NOINLINE void* alloc_slow(ZodAdmin* a, size_t size) { return user_of(new_block_slow(a, size)); }

}  // namespace

// The most used entry: the pop or carve is inlined, everything else is one
// tail call.
void* zod_alloc(size_t size) {
    ZodAdmin* a = thread_admin;
    if (ZOD_LIKELY(a != nullptr && size < a->smallEnd)) {
        ZodMark* b = pop_block(a->smallMap[(size + 7) / 8]);
        if (ZOD_LIKELY(b != nullptr))
            return user_of(b);
    }
    return alloc_slow(a, size);
}

void* zod_alloc(size_t size, int fill) {
    if (fill == 0)
        return user_of(new_zeroed_block(thread_admin, size));
    void* p = zod_alloc(size);
    memset(p, fill, size);
    return p;
}

void zod_advise_huge_pages(void* p, size_t size) {
    constexpr uintptr_t kHuge = uintptr_t(1) << 21;
    uintptr_t from = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    uintptr_t to = (reinterpret_cast<uintptr_t>(p) + size) & ~(kHuge - 1);
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

void* zod_alloc(size_t size, ZodMark* mark) {
    ZodMark* b = new_block(thread_admin, size);
    if (mark != nullptr) {
        set_link(b, link_of(mark));
        set_link(mark, b);
    }
    return user_of(b);
}

void* zod_alloc(size_t size, ZodMark* mark, int fill) {
    void* p = zod_alloc(size, mark);
    memset(p, fill, size);
    return p;
}

ZodMark* zod_alloc() { return new_block(thread_admin, 0); }

ZodSlabCursor* zod_slab_cursor() {
    ZodAdmin* a = thread_admin;
    return a != nullptr && a->maxSize >= 0 && !a->exactSizes ? &a->slab : nullptr;
}

ZodMark* zod_alloc(ZodMark* mark) {
    ZodMark* b = new_block(thread_admin, 0);
    if (mark != nullptr) {
        set_link(b, link_of(mark));
        set_link(mark, b);
    }
    return b;
}

ZodHead* zod_head(const char* name, size_t size) {
    ZodAdmin* a = thread_admin;
    if (a == nullptr || a->maxSize < 0 || size >= size_t(a->maxSize) || name == nullptr)
        return nullptr;
    int chop = int((size + 19) / 4);
    for (ZodHead* h = a->allHeads; h != nullptr; h = h->next)
        if (h->chopSize == chop && strcmp(h->printName, name) == 0)
            return h;
    return make_head(a, name, int(size));
}

void* zod_alloc(ZodHead* head) { return user_of(take_block(head)); }

void* zod_alloc(ZodHead* head, int fill) {
    void* p = zod_alloc(head);
    memset(p, fill, user_size(head));
    return p;
}

// ---- freeing and moving ----

namespace {

ZOD_NOINLINE void free_by_header(void* p) {
    if (p != nullptr)
        free_block(thread_admin, header_of(p));
}

}  // namespace

// A single free finds the class through the class map; a list walk reads
// every header anyway and takes the chunk from there.
void zod_delete(void* p) {
    ZodHead* h = mapped_class(p);
    if (__builtin_expect(h == nullptr, 0)) {
        free_by_header(p);
        return;
    }
    ZodAdmin* self = thread_admin;
    ZodMark* b = header_of(p);
    if (__builtin_expect(h->globalAdmin != self, 0))
        hand_back(h->globalAdmin, b);
    else if (ZOD_LIKELY(in_slot(p, h->freeChunks)))
        first_free(self, h, b);
    else
        other_free(self, chunk_in_slot(p), h, b);
}

void zod_delete(ZodMark* last, ZodMark* first) {
    if (last == nullptr)
        return;
    ZodMark* run = link_of(last);
    if (first != nullptr) {
        set_link(last, link_of(first));
        set_link(first, nullptr);
    } else {
        set_link(last, nullptr);
    }
    free_run(thread_admin, run);
}

void zod_move(ZodMark* last, ZodMark* first, ZodMark* to) {
    if (last == nullptr || to == nullptr)
        return;
    ZodMark* run = link_of(last);
    if (run == nullptr)
        return;
    if (first == nullptr) {
        first = run;
        while (link_of(first) != nullptr)
            first = link_of(first);
    }
    set_link(last, link_of(first));
    set_link(first, link_of(to));
    set_link(to, run);
}

void* zod_realloc(void* p, size_t size) {
    if (p == nullptr)
        return zod_alloc(size);
    ZodMark* b = header_of(p);
    if (link_of(b) != nullptr)
        return nullptr;
    ZodChunk* c = chunk_of(b);
    if (c == nullptr) {
        if (size > SIZE_MAX - HEADER_BYTES)
            return nullptr;
        void* m = realloc(static_cast<void*>(b), size + HEADER_BYTES);
        return m == nullptr ? nullptr : user_of(static_cast<ZodMark*>(m));
    }
    ZodAdmin* a = thread_admin;
    int have = c->memHead->chopSize;
    size_t need = pooled(a, size) ? size_t(a->sizeMap[size]->chopSize) : (size + 19) / 4;
    if (size_t(have) >= need)
        return p;
    void* q = zod_alloc(size);
    size_t keep = size_t(user_size(c->memHead));
    memcpy(q, p, keep < size ? keep : size);
    free_block(a, b);
    return q;
}

// ---- administration ----

int zod_alloc_init(int n) {
    ZodAdmin* a = thread_admin;
    if (a == nullptr)
        return 0;
    if (n > 0) {
        if (a->sizeMap == nullptr)
            build_classes(a, n < 64 ? 64 : (n > MAX_POOLED ? MAX_POOLED : n));
        else if (a->maxSize < 0)
            a->maxSize = -a->maxSize;
        set_pool_end(a, size_t(a->maxSize) + 1);
    } else {
        if (a->maxSize > 0)
            a->maxSize = -a->maxSize;
        else if (a->sizeMap == nullptr)
            a->maxSize = -1;
        set_pool_end(a, 0);
    }
    // Switching off twice keeps the remembered size: once the classes exist,
    // -1 would make the next switch-on build them a second time.
    return 0;
}

Huge zod_alloc_warning(Huge limit) {
    if (thread_admin != nullptr)
        thread_admin->warningSize = limit;
    return limit;
}

int zod_alloc_debug(int n) {
    ZodAdmin* a = thread_admin;
    if (a == nullptr || n <= 1 || a->maxSize <= 2)
        return 0;
    int top = n < a->maxSize - 1 ? n : a->maxSize - 1;
    char name[32];
    for (int s = 1; s < top; s++) {
        if (a->sizeMap[s] != a->sizeMap[s + 1])
            continue;
        snprintf(name, sizeof name, "debug%04d", s);
        set_exact_class(a, s, make_head(a, name, s));
    }
    return 0;
}

int zod_alloc_show(ZodReporter* rep) {
    ZodAdmin* a = thread_admin;
    if (a == nullptr)
        return 0;
    ZodReporter::printf(rep, "No debug info for malloc ready\n");
    sync_first(a);
    int used = 0, total = 0;
    for (ZodChunk* c = a->allChunks; c != nullptr; c = c->next) {
        total++;
        if (c->numAlloc > 0) {
            used++;
            c->memHead->inUse += c->numAlloc;
        }
    }
    for (ZodHead* h = a->allHeads; h != nullptr; h = h->next) {
        if (h->inUse <= 0)
            continue;
        ZodReporter::printf(rep, "HEAD\t%s\tsize:\t%d\tin use:\t%d\tmax:\t%d\n", h->printName,
                            user_size(h), h->inUse, h->maxAlloc);
        h->inUse = 0;
    }
    const Huge bytes = std::atomic_ref<Huge>(a->mallocSize).load(std::memory_order_relaxed);
    const int mallocs = std::atomic_ref<int>(a->numMalloc).load(std::memory_order_relaxed);
    const int frees = std::atomic_ref<int>(a->numFree).load(std::memory_order_relaxed);
    ZodReporter::printf(rep, "SYSTEM\t%ld\tbytes\t%d\tmallocs\t%d\tfrees\t(%d resident)\n",
                        long(bytes), mallocs, frees, mallocs - frees);
    ZodReporter::printf(rep, "ACEMEM\t%d\tbytes in use\t%d\tblocks out of\t%d\ttotal\n", 0, used, total);
    return 0;
}

int zod_alloc_in_use(void (*visit)(void* arg, const char* name, long size, long count), void* arg) {
    ZodAdmin* a = thread_admin;
    if (a == nullptr)
        return 0;
    sync_first(a);
    // An empty chunk may keep no class.
    for (ZodChunk* c = a->allChunks; c != nullptr; c = c->next)
        if (c->numAlloc > 0)
            c->memHead->inUse += c->numAlloc;
    int visited = 0;
    for (ZodHead* h = a->allHeads; h != nullptr; h = h->next) {
        int count = h->inUse;
        h->inUse = 0;
        if (count <= 0)
            continue;
        visit(arg, h->printName, user_size(h), count);
        visited++;
    }
    return visited;
}

int zod_alloc_clean() {
    if (thread_admin != nullptr)
        clean_chunks(thread_admin);
    return 0;
}

int zod_set_array_mem_check(int flag) {
    if (thread_admin != nullptr)
        thread_admin->arrayMemCheck = flag;
    return 0;
}

int zod_is_array_mem_check() { return thread_admin != nullptr ? thread_admin->arrayMemCheck : 0; }

int zod_set_type_mem_check(int flag) {
    if (thread_admin != nullptr)
        thread_admin->typeMemCheck = flag;
    return 0;
}

int zod_is_type_mem_check() { return thread_admin != nullptr ? thread_admin->typeMemCheck : 0; }

int zod_alloc_check(void*) { return 1; }

// ---- threads ----

int zod_alloc_thread_local() {
    ZodAdmin* a;
    bool fresh = false;
    {
        std::lock_guard<std::mutex> guard(thread_admins.threadAdminMutex);
        a = thread_admins.freeAdmins;
        if (a != nullptr) {
            thread_admins.freeAdmins = a->nextFree;
            thread_admins.numFree--;
            a->nextFree = nullptr;
            a->isActive = 1;
        } else {
            a = create_admin();
            thread_admins.numAdmins++;
            fresh = true;
        }
    }
    // The main administration's size is set before workers start, so reading
    // it here without a lock is ordered by the thread's creation.
    if (fresh && global_admin.maxSize > 0)
        build_classes(a, global_admin.maxSize);
    thread_admin = a;
    return 0;
}

int zod_alloc_terminate_thread() {
    ZodAdmin* a = thread_admin;
    // The main administration is never parked: a thread that never got one
    // of its own has nothing to give back.
    if (a == nullptr || a == &global_admin)
        return 0;
    take_back(a);
    clean_chunks(a);
    {
        std::lock_guard<std::mutex> guard(thread_admins.threadAdminMutex);
        a->isActive = 0;
        a->nextFree = thread_admins.freeAdmins;
        thread_admins.freeAdmins = a;
        thread_admins.numFree++;
    }
    // The loading thread goes back to the main administration it started
    // with; any other thread must not allocate any more.
    thread_admin = zod_is_main_thread() ? &global_admin : nullptr;
    return 0;
}

int zod_release_thread_local_mem() {
    // The caller's own list first: with helpers that never park, the
    // condition for the main administration below never holds.
    if (thread_admin != nullptr)
        take_back(thread_admin);
    std::lock_guard<std::mutex> guard(thread_admins.threadAdminMutex);
    // Two rounds: a block of one parked administration found on another's
    // list during the first round reaches its chunk in the second.
    for (int round = 0; round < 2; round++)
        for (ZodAdmin* a = thread_admins.freeAdmins; a != nullptr; a = a->nextFree)
            take_back(a);
    for (ZodAdmin* a = thread_admins.freeAdmins; a != nullptr; a = a->nextFree)
        clean_chunks(a);
    if (thread_admins.numFree == thread_admins.numAdmins)
        take_back(&global_admin);
    return 0;
}

// ---- owners ----

void* ZodAttach::alloc(size_t size) {
    ZodMark* b = new_block(thread_admin, size);
    set_link(b, memList);
    memList = b;
    return user_of(b);
}

void* ZodAttach::calloc(size_t size) {
    ZodMark* b = new_zeroed_block(thread_admin, size);
    set_link(b, memList);
    memList = b;
    return user_of(b);
}

void* ZodAttach::alloc(ZodHead* head) {
    ZodMark* b = take_block(head);
    set_link(b, memList);
    memList = b;
    return user_of(b);
}

void* ZodAttach::calloc(ZodHead* head) {
    void* p = alloc(head);
    memset(p, 0, user_size(head));
    return p;
}

char* ZodAttach::attach(const char* text, long len) {
    if (text == nullptr)
        return nullptr;
    size_t n = len < 0 ? strlen(text) : size_t(len);
    char* copy = static_cast<char*>(alloc(n + 1));
    memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

char** ZodAttach::attach_arr(const char* const* texts, long n, const long* lens) {
    if (texts == nullptr || n < 0)
        return nullptr;
    if (n == 0)
        return static_cast<char**>(alloc(size_t(0)));
    // A null text counts as empty rather than being read; a negative length
    // means up to the NUL, as in attach().
    auto length = [&](long i) -> size_t {
        if (texts[i] == nullptr)
            return 0;
        return lens != nullptr && lens[i] >= 0 ? size_t(lens[i]) : strlen(texts[i]);
    };
    size_t total = 0;
    for (long i = 0; i < n; i++)
        total += length(i) + 1;
    char* pool = static_cast<char*>(alloc(total));
    char** arr = static_cast<char**>(alloc(size_t(n) * sizeof(char*)));
    for (long i = 0; i < n; i++) {
        size_t len = length(i);
        arr[i] = pool;
        if (len > 0)
            memcpy(pool, texts[i], len);
        pool[len] = '\0';
        pool += len + 1;
    }
    return arr;
}

ZodMark* ZodAttach::mark() {
    ZodMark* b = new_block(thread_admin, 0);
    set_link(b, memList);
    memList = b;
    return b;
}

ZodAttach::~ZodAttach() { free_all(); }

void ZodAttach::free_all() {
    ZodMark* run = memList;
    memList = nullptr;
    free_run(thread_admin, run);
}

int ZodAttach::release_between(ZodMark* last, ZodMark* first) {
    ZodMark* run = last != nullptr ? link_of(last) : memList;
    ZodMark* after = first != nullptr ? link_of(first) : nullptr;
    if (last != nullptr)
        set_link(last, after);
    else
        memList = after;
    if (first != nullptr)
        set_link(first, nullptr);
    free_run(thread_admin, run);
    return 0;
}

int ZodAttach::release_after(ZodMark* mark) {
    if (mark == nullptr)
        return release();
    if (memList == mark)
        return 0;
    ZodMark* newest_kept = memList;
    while (newest_kept != nullptr && link_of(newest_kept) != mark)
        newest_kept = link_of(newest_kept);
    if (newest_kept == nullptr)
        return 0;  // not this owner's mark
    return release_between(nullptr, newest_kept);
}

int ZodAttach::acquire(ZodAttach* other) {
    if (other == nullptr || other == this || other->memList == nullptr)
        return 0;
    while (other->memList != nullptr) {
        ZodMark* b = other->memList;
        other->memList = link_of(b);
        set_link(b, memList);
        memList = b;
    }
    other->list_taken();
    return 0;
}

ZodMerge::ZodMerge() : firstMark(mark()) {}

ZodMerge::~ZodMerge() {
    firstMark = nullptr;
    free_all();
}

int ZodMerge::release_between(ZodMark* last, ZodMark* first) {
    if (first != nullptr && first != firstMark)
        return ZodAttach::release_between(last, first);
    // The run reaches the end of the list, whose last block is the first
    // mark: everything newer goes, the mark stays.
    if (last == firstMark)
        return 0;
    ZodMark* run = last != nullptr ? link_of(last) : memList;
    if (last != nullptr)
        set_link(last, firstMark);
    else
        memList = firstMark;
    free_run(thread_admin, run, firstMark);
    return 0;
}

void ZodMerge::list_taken() { firstMark = mark(); }

int ZodMerge::merge(ZodMerge* other) {
    if (other == nullptr || other == this)
        return 0;
    set_link(firstMark, other->memList);
    firstMark = other->firstMark;
    other->memList = nullptr;
    other->list_taken();
    return 0;
}

// ---- placement in an owner ----

void* operator new(size_t size, ZodAttach* at) {
    return at != nullptr ? at->alloc(size) : zod_alloc(size);
}

void* operator new[](size_t size, ZodAttach* at) {
    return at != nullptr ? at->alloc(size) : zod_alloc(size);
}

void operator delete(void* p, ZodAttach* at) noexcept {
    if (at == nullptr)
        zod_delete(p);
}

void operator delete[](void* p, ZodAttach* at) noexcept {
    if (at == nullptr)
        zod_delete(p);
}
