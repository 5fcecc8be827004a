// The block allocator: size classes carved from chunks, one administration
// per registered thread, blocks of other threads handed back through a
// lock-free list, and the owners built on the same blocks.
#include "kernel/zod/zod_alloc.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"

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

namespace {

constexpr int HEAP_SIZE = 16000;       // 32-bit words of a chunk's heap
constexpr int HEADER_BYTES = 16;
constexpr int MAX_POOLED = 63980;      // leaves room for one block in a chunk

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
    Large chunkHeap[HEAP_SIZE];
};
static_assert(sizeof(ZodChunk) == 64056, "a chunk is 64,056 bytes");

// A size class.
struct ZodHead {
    ZodChunk* freeChunks;  // chunks with room, doubly linked
    ZodHead* next;         // all classes of the administration, newest first
    int chopSize;          // block size in words, header included
    ZodAdmin* globalAdmin; // the owning administration
    int inUse;             // scratch of the statistics
    char* printName;       // owned copy
    int numAlloc;
    int maxAlloc;
};

// The administration of one thread. Only its thread touches it, apart from
// `foreignMark` (pushed by any thread) and, while it is parked, the cleaning
// under the stack's mutex.
struct ZodAdmin {
    ZodAdmin* nextFree;    // stack of parked administrations
    int maxSize;           // largest pooled size; negative while pooling is off
    ZodHead** sizeMap;     // maxSize + 1 entries
    ZodHead* allHeads;
    ZodChunk* allChunks;
    ZodChunk* freeChunks;  // chunks without a block in use, through nextFree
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
};

namespace {

// Constant-initialised, so that allocations from other libraries' static
// initialisers find the main administration ready (pooling off).
constinit ZodAdmin global_admin = {
    .nextFree = nullptr, .maxSize = -1, .sizeMap = nullptr, .allHeads = nullptr,
    .allChunks = nullptr, .freeChunks = nullptr, .numMalloc = 0, .numFree = 0,
    .mallocSize = 0, .warningSize = 0, .foreignMark = nullptr, .isActive = 1,
    .arrayMemCheck = 0, .typeMemCheck = 0, .lastMark = 255, .chunkMap = {}};

// Every thread starts on the main administration; registration replaces it,
// termination leaves null.
constinit thread_local ZodAdmin* thread_admin = &global_admin;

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

ZodHead* make_head(ZodAdmin* a, const char* name, int size) {
    size_t len = strlen(name);
    char* copy = static_cast<char*>(malloc(len + 1));
    if (copy == nullptr)
        throw std::bad_alloc();
    memcpy(copy, name, len + 1);
    ZodHead* h = static_cast<ZodHead*>(malloc(sizeof(ZodHead)));
    if (h == nullptr) {
        free(copy);
        throw std::bad_alloc();
    }
    *h = ZodHead{nullptr, a->allHeads, (size + 19) / 4, a, 0, copy, 0, 0};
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
    a->maxSize = m;
}

bool pooling(const ZodAdmin* a, size_t size) {
    return a != nullptr && a->maxSize >= 0 && size <= size_t(a->maxSize);
}

// ---- chunks ----

ZodChunk* new_chunk(ZodAdmin* a) {
    ZodChunk* c = static_cast<ZodChunk*>(malloc(sizeof(ZodChunk)));
    if (c == nullptr)
        throw std::bad_alloc();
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
    ZOD_UNPOISON(c, sizeof(ZodChunk));
    free(c);
}

// The class's first chunk with room: its own, an empty chunk of the
// administration, or a new one.
ZodChunk* chunk_with_room(ZodHead* h) {
    ZodChunk* c = h->freeChunks;
    if (c != nullptr)
        return c;
    ZodAdmin* a = h->globalAdmin;
    c = a->freeChunks;
    if (c != nullptr) {
        a->freeChunks = c->nextFree;
        if (c->memHead != h) {
            c->freeList = nullptr;
            c->curChop = HEAP_SIZE;
            c->numAlloc = 0;
            c->memHead = h;
            ZOD_POISON(c->chunkHeap, sizeof c->chunkHeap);
        }
    } else {
        c = new_chunk(a);
        c->memHead = h;
    }
    c->nextFree = nullptr;
    c->prevFree = nullptr;
    h->freeChunks = c;
    return c;
}

ZodMark* take_block(ZodHead* h) {
    for (;;) {
        ZodChunk* c = chunk_with_room(h);
        ZodMark* b = c->freeList;
        if (b != nullptr) {
            c->freeList = link_of(b);
            ZOD_UNPOISON(user_of(b), user_size(h));
        } else if (c->curChop > h->chopSize) {
            c->curChop -= h->chopSize;
            b = reinterpret_cast<ZodMark*>(&c->chunkHeap[c->curChop]);
            ZOD_UNPOISON(b, size_t(h->chopSize) * 4);
            set_chunk(b, c);
        } else {
            h->freeChunks = c->nextFree;
            if (c->nextFree != nullptr)
                c->nextFree->prevFree = nullptr;
            c->nextFree = full_mark();
            c->prevFree = nullptr;
            continue;
        }
        c->numAlloc++;
        if (++h->numAlloc > h->maxAlloc)
            h->maxAlloc = h->numAlloc;
        set_link(b, nullptr);
        return b;
    }
}

ZodMark* system_block(ZodAdmin* a, size_t size) {
    // Warn before touching any state: the reporter may allocate.
    if (a != nullptr && a->warningSize > 0 && size > size_t(a->warningSize))
        ZodReporter::ev_wprintf(ZodReporter::use_default(),
                                "Allocation of %ld bytes crossing limit of %ld bytes!\n", long(size),
                                long(a->warningSize));
    if (size > SIZE_MAX - HEADER_BYTES)
        throw std::bad_alloc();
    ZodMark* b = static_cast<ZodMark*>(malloc(size + HEADER_BYTES));
    if (b == nullptr)
        throw std::bad_alloc();
    if (a != nullptr) {
        a->numMalloc++;
        a->mallocSize += Huge(size);
    }
    set_link(b, nullptr);
    set_chunk(b, nullptr);
    return b;
}

// A block of `size` user bytes on the administration `a` (null: a thread that
// has terminated, served unpooled and uncounted rather than crashing).
ZodMark* new_block(ZodAdmin* a, size_t size) {
    return pooling(a, size) ? take_block(a->sizeMap[size]) : system_block(a, size);
}

// ---- freeing ----

void local_free(ZodAdmin* a, ZodChunk* c, ZodMark* b) {
    ZodHead* h = c->memHead;
    ZOD_POISON(user_of(b), user_size(h));
    set_link(b, c->freeList);
    c->freeList = b;
    c->numAlloc--;
    h->numAlloc--;
    if (c->nextFree == full_mark()) {
        c->prevFree = nullptr;
        c->nextFree = h->freeChunks;
        if (h->freeChunks != nullptr)
            h->freeChunks->prevFree = c;
        h->freeChunks = c;
    } else if (c->numAlloc == 0) {
        if (c->prevFree != nullptr)
            c->prevFree->nextFree = c->nextFree;
        else
            h->freeChunks = c->nextFree;
        if (c->nextFree != nullptr)
            c->nextFree->prevFree = c->prevFree;
        c->prevFree = nullptr;
        c->nextFree = a->freeChunks;
        a->freeChunks = c;
    }
}

void hand_back(ZodAdmin* owner, ZodMark* b) {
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

// Frees a block as seen from the administration `self` (null for a thread
// that has terminated: every pooled block is then foreign).
void free_block(ZodAdmin* self, ZodMark* b) {
    ZodChunk* c = chunk_of(b);
    if (c == nullptr) {
        if (self != nullptr)
            self->numFree++;
        free(b);
        return;
    }
    ZodAdmin* owner = c->memHead->globalAdmin;
    if (owner == self)
        local_free(self, c, b);
    else
        hand_back(owner, b);
}

void free_run(ZodAdmin* self, ZodMark* b) {
    while (b != nullptr) {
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
    if (a->freeChunks == nullptr)
        return;
    for (ZodChunk* c = a->freeChunks; c != nullptr; c = c->nextFree)
        c->curChop = -1;  // marks the chunks to drop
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

void* zod_alloc(size_t size) { return user_of(new_block(thread_admin, size)); }

void* zod_alloc(size_t size, int fill) {
    void* p = zod_alloc(size);
    memset(p, fill, size);
    return p;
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

void zod_delete(void* p) {
    if (p != nullptr)
        free_block(thread_admin, header_of(p));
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
    size_t need = pooling(a, size) ? size_t(a->sizeMap[size]->chopSize) : (size + 19) / 4;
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
    } else if (a->maxSize > 0) {
        a->maxSize = -a->maxSize;
    } else if (a->sizeMap == nullptr) {
        a->maxSize = -1;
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
        a->sizeMap[s] = make_head(a, name, s);
    }
    return 0;
}

int zod_alloc_show(ZodReporter* rep) {
    ZodAdmin* a = thread_admin;
    if (a == nullptr)
        return 0;
    ZodReporter::printf(rep, "No debug info for malloc ready\n");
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
    ZodReporter::printf(rep, "SYSTEM\t%ld\tbytes\t%d\tmallocs\t%d\tfrees\t(%d resident)\n",
                        long(a->mallocSize), a->numMalloc, a->numFree, a->numMalloc - a->numFree);
    ZodReporter::printf(rep, "ACEMEM\t%d\tbytes in use\t%d\tblocks out of\t%d\ttotal\n", 0, used, total);
    return 0;
}

int zod_alloc_in_use(void (*visit)(void* arg, const char* name, long size, long count), void* arg) {
    ZodAdmin* a = thread_admin;
    if (a == nullptr)
        return 0;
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
    void* p = alloc(size);
    memset(p, 0, size);
    return p;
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

int ZodAttach::release() {
    ZodMark* run = memList;
    memList = nullptr;
    free_run(thread_admin, run);
    return 0;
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

int ZodAttach::release_before(ZodMark* mark) { return release_between(mark, nullptr); }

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
    if (other == nullptr || other == this)
        return 0;
    while (other->memList != nullptr) {
        ZodMark* b = other->memList;
        other->memList = link_of(b);
        set_link(b, memList);
        memList = b;
    }
    return 0;
}

ZodMerge::ZodMerge() : firstMark(mark()) {}

ZodMerge::~ZodMerge() {
    firstMark = nullptr;
    ZodAttach::release();
}

int ZodMerge::release() {
    ZodAttach::release();
    firstMark = mark();
    return 0;
}

int ZodMerge::merge(ZodMerge* other) {
    if (other == nullptr || other == this)
        return 0;
    // An empty list means the first mark went with a release through the
    // base class: start the list again rather than link behind a freed mark.
    if (memList == nullptr)
        firstMark = mark();
    if (other->memList == nullptr) {
        other->firstMark = other->mark();
        return 0;
    }
    set_link(firstMark, other->memList);
    firstMark = other->firstMark;
    other->memList = nullptr;
    other->firstMark = other->mark();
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
