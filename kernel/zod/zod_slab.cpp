// Chunks of one reserved address range, so that a free tells a slab record
// from a pooled block by its address alone. Each chunk counts its live
// records in its first cache line. While a chunk is some thread's current
// one the count carries a bias, so frees from other threads never bring it
// to zero; when the thread moves on it takes the bias off less what it made.
#include "kernel/zod/zod_slab.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_prefetch.h"
#include "kernel/zod/zod_task_pool.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define SLAB_POISON(addr, size) ASAN_POISON_MEMORY_REGION(addr, size)
#define SLAB_UNPOISON(addr, size) ASAN_UNPOISON_MEMORY_REGION(addr, size)
#else
#define SLAB_POISON(addr, size) ((void)(addr), (void)(size))
#define SLAB_UNPOISON(addr, size) ((void)(addr), (void)(size))
#endif

namespace {

constexpr size_t CHUNK = size_t(64) << 10;
constexpr size_t HEAD = 64;  // the count's cache line
// Address space only until carved, but it counts against a process's
// address-space limit: room for some 100 million candidates.
constexpr size_t RANGE = size_t(4) << 30;
constexpr size_t COMMIT = 16 * CHUNK;  // made accessible at a time
constexpr int64_t BIAS = int64_t(1) << 48;
// Free chunks beyond this many give their pages back to the system.
constexpr size_t KEEP_FREE = 256;

struct Chunk {
    std::atomic<int64_t> live;
};

// A reused chunk's lines were last written wherever its records were made
// and changed: in a batch that threads share, mostly on other cores. The
// first write to each line then waits for it to come from there, and a
// date's thousands of candidates made in a helper task took twice as long
// as on one thread. A chunk reused in a shared batch has its lines fetched
// for writing ZOD_WRITE_AHEAD ahead of the cursor; a fresh chunk's pages
// are new, and one thread's own lines are at hand.
//
// The cursor moved from `from` to `to` in the chunk ending at `end`: the
// lines that now come that near ahead of it, none beyond the chunk (the
// next one is another thread's).
inline void write_ahead(uintptr_t from, uintptr_t to, uintptr_t end) {
    const uintptr_t stop = std::min(to + ZOD_WRITE_AHEAD, end);
    for (uintptr_t line = (from + ZOD_WRITE_AHEAD + ZOD_LINE - 1) & ~(ZOD_LINE - 1); line < stop; line += ZOD_LINE)
        zod_prefetch_write(reinterpret_cast<const char*>(line));
}

struct Range {
    std::atomic<char*> base{nullptr};
    std::atomic<size_t> size{0};
    std::once_flag reserved;
    // The rest. Held a few instructions at a time (a chunk taken or given
    // back), by several threads at once where parts make their candidates:
    // polled for, not slept on.
    std::mutex lock;
    size_t carved = 0;     // bytes handed out as chunks
    size_t committed = 0;  // bytes made accessible
    std::vector<char*> free;
    long inUse = 0;
};

// Never destroyed: records may be freed by other statics' destructors.
Range& range() {
    static Range* r = new Range;
    return *r;
}

void reserve(Range& r) {
    void* p = mmap(nullptr, RANGE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        return;
    r.base.store(static_cast<char*>(p), std::memory_order_relaxed);
    r.size.store(RANGE, std::memory_order_release);
}

// The chunk of a slab record; null for any other block.
Chunk* chunk_of(const void* p) {
    Range& r = range();
    char* base = r.base.load(std::memory_order_relaxed);
    const uintptr_t off = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(base);
    if (base == nullptr || off >= r.size.load(std::memory_order_relaxed))
        return nullptr;
    return reinterpret_cast<Chunk*>(base + (off & ~(CHUNK - 1)));
}

// A chunk whose every record is freed and that no thread makes records in.
void release(Chunk* c) {
    Range& r = range();
    char* at = reinterpret_cast<char*>(c);
    const std::unique_lock<std::mutex> g = zod_hold_polling(r.lock);
    if (r.free.size() >= KEEP_FREE)
        madvise(at, CHUNK, MADV_DONTNEED);
    SLAB_POISON(at + HEAD, CHUNK - HEAD);
    r.free.push_back(at);
    --r.inUse;
}

// A chunk to make records in, null when the range is used up or refused;
// *reused: it held records before.
Chunk* take(bool* reused) {
    Range& r = range();
    std::call_once(r.reserved, reserve, std::ref(r));
    char* base = r.base.load(std::memory_order_relaxed);
    if (base == nullptr)
        return nullptr;
    const std::unique_lock<std::mutex> g = zod_hold_polling(r.lock);
    char* at = nullptr;
    if (!r.free.empty()) {
        at = r.free.back();
        r.free.pop_back();
        *reused = true;
    } else {
        if (r.carved + CHUNK > RANGE)
            return nullptr;
        if (r.carved + CHUNK > r.committed) {
            if (mprotect(base + r.committed, COMMIT, PROT_READ | PROT_WRITE) != 0)
                return nullptr;
            SLAB_POISON(base + r.committed, COMMIT);
            r.committed += COMMIT;
        }
        at = base + r.carved;
        r.carved += CHUNK;
        SLAB_UNPOISON(at, HEAD);
        new (at) Chunk;
    }
    ++r.inUse;
    Chunk* c = reinterpret_cast<Chunk*>(at);
    c->live.store(BIAS, std::memory_order_relaxed);
    return c;
}

// The cursor's chunk is done with: its count loses the bias.
void retire(ZodSlabCursor* cur) {
    if (cur->end == nullptr)
        return;
    Chunk* c = reinterpret_cast<Chunk*>(cur->end - CHUNK);
    const int64_t off = BIAS - cur->made;
    if (c->live.fetch_sub(off, std::memory_order_acq_rel) == off)
        release(c);
    cur->next = cur->end = nullptr;
    cur->made = 0;
}

bool refill(ZodSlabCursor* cur) {
    retire(cur);
    bool reused = false;
    Chunk* c = take(&reused);
    if (c == nullptr)
        return false;
    char* at = reinterpret_cast<char*>(c);
    cur->next = at + HEAD;
    cur->end = at + CHUNK;
    cur->made = 0;
    cur->writeAhead = reused && zod_cpu_prefetchw() && zod_in_shared_batch();
    if (cur->writeAhead)
        write_ahead(uintptr_t(cur->next) - ZOD_WRITE_AHEAD, uintptr_t(cur->next), uintptr_t(cur->end));
    return true;
}

}  // namespace

void* zod_slab_alloc(size_t size) {
    ZodSlabCursor* cur = size <= ZOD_SLAB_MAX_SIZE ? zod_slab_cursor() : nullptr;
    if (cur == nullptr)
        return zod_alloc(size);
    const size_t n = size == 0 ? 8 : (size + 7) & ~size_t(7);
    if (size_t(cur->end - cur->next) < n && !refill(cur))
        return zod_alloc(size);
    char* p = cur->next;
    cur->next += n;
    ++cur->made;
    // Once a line: a record mostly lies within one.
    if (cur->writeAhead && ((uintptr_t(p) ^ uintptr_t(cur->next)) & ~(ZOD_LINE - 1)) != 0)
        write_ahead(uintptr_t(p), uintptr_t(cur->next), uintptr_t(cur->end));
    SLAB_UNPOISON(p, size);
    return p;
}

void zod_slab_delete(void* p, size_t size) {
    if (p == nullptr)
        return;
    Chunk* c = chunk_of(p);
    if (c == nullptr) {
        zod_delete(p);
        return;
    }
    SLAB_POISON(p, size);
    if (c->live.fetch_sub(1, std::memory_order_acq_rel) == 1)
        release(c);
}

void ZodSlabFrees::free(const void* p) {
    if (p == nullptr)
        return;
    // Mostly of the run's chunk, which its address tells.
    if (chunk_ == nullptr || uintptr_t(p) - uintptr_t(chunk_) >= CHUNK) {
        Chunk* c = chunk_of(p);
        if (c == nullptr) {
            zod_delete(const_cast<void*>(p));
            return;
        }
        flush();
        chunk_ = c;
    }
    SLAB_POISON(p, size_);
    ++count_;
}

void ZodSlabFrees::flush() {
    Chunk* c = static_cast<Chunk*>(chunk_);
    if (c != nullptr && c->live.fetch_sub(count_, std::memory_order_acq_rel) == count_)
        release(c);
    chunk_ = nullptr;
    count_ = 0;
}

long zod_slab_chunks_in_use() {
    Range& r = range();
    const std::unique_lock<std::mutex> g = zod_hold_polling(r.lock);
    return r.inUse;
}
