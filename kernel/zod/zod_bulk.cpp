#include "kernel/zod/zod_bulk.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "kernel/zod/zod_prefetch.h"
#include "kernel/zod/zod_task_pool.h"

namespace {

// Capacities 1, 2, 3, then twice the class two places below.
constexpr VInt class_capacity(int c) {
    if (c < 3) return c + 1;
    return 2 * class_capacity(c - 2);
}

static_assert(class_capacity(60) == ZodBulk::kLongestList, "longest list is a class capacity");
static_assert(class_capacity(61) > INT_MAX - 2, "the next class would overflow the size map");
static_assert(class_capacity(63) == (VInt)1 << 32, "64 classes");

// Free blocks are linked through their first 8 bytes, which are only
// 4-byte aligned inside a heap block.
ZodBulk::List* next_free(const ZodBulk::List* block) {
    ZodBulk::List* next;
    memcpy(&next, block, sizeof next);
    return next;
}

void set_next_free(ZodBulk::List* block, ZodBulk::List* next) {
    memcpy(static_cast<void*>(block), &next, sizeof next);  // the link lives in the free block
}

}  // namespace

ZodBulk::ZodBulk(VInt len)
    : maxSize(kHeapListMax),
      nextFree(0),
      bulkSize(len < 10000 ? 10000 : len),
      totalAlloc(0),
      totalUsage(0),
      bulkHeap(nullptr),
      sizeMap(nullptr) {
    bulkHeap = static_cast<Large*>(alloc(static_cast<size_t>(bulkSize) * sizeof(Large)));
    totalAlloc += static_cast<VUint>(bulkSize);
    for (int c = 0; c < kNumClasses; c++) {
        sizeArray[c] = class_capacity(c);
        freeList[c] = nullptr;
    }
    sizeMap = static_cast<int*>(zod_alloc(sizeof(int) * static_cast<size_t>(maxSize + 2)));
    int c = 0;
    for (int n = 0; n <= maxSize; n++) {
        while (sizeArray[c] < n) c++;
        sizeMap[n] = c;
    }
    sizeMap[maxSize + 1] = 0;
}

ZodBulk::~ZodBulk() {
    zod_delete(sizeMap);
}

void ZodBulk::grow_map(int len) {
    int c = 0;
    while (sizeArray[c] < len) c++;
    int new_max = static_cast<int>(sizeArray[c]);
    int* map = static_cast<int*>(zod_alloc(sizeof(int) * (static_cast<size_t>(new_max) + 2)));
    memcpy(map, sizeMap, sizeof(int) * (static_cast<size_t>(maxSize) + 1));
    c = sizeMap[maxSize];
    for (int n = maxSize + 1; n <= new_max; n++) {
        while (sizeArray[c] < n) c++;
        map[n] = c;
    }
    map[new_max + 1] = 0;
    zod_delete(sizeMap);
    sizeMap = map;
    maxSize = new_max;
}

ZodBulk::List* ZodBulk::carve(int c, int len) {
    VInt words = sizeArray[c] + 1;
    if (len > kHeapListMax) {
        totalAlloc += static_cast<VUint>(words);
        return static_cast<List*>(alloc(static_cast<size_t>(words) * sizeof(Large)));
    }
    if (bulkSize - nextFree < words) {
        // The rest of the old heap block is abandoned.
        bulkHeap = static_cast<Large*>(alloc(static_cast<size_t>(bulkSize) * sizeof(Large)));
        totalAlloc += static_cast<VUint>(bulkSize);
        nextFree = 0;
    }
    List* list = reinterpret_cast<List*>(bulkHeap + nextFree);
    nextFree += words;
    return list;
}

ZodBulk::List* ZodBulk::get(int len) {
    if (sizeMap == nullptr || len < 0 || len > kLongestList) return nullptr;
    if (len > maxSize) grow_map(len);
    int c = sizeMap[len];
    List* list = freeList[c];
    if (list != nullptr)
        freeList[c] = next_free(list);
    else
        list = carve(c, len);
    list->num = static_cast<Large>(len);
    totalUsage += static_cast<VUint>(len);
    return list;
}

int ZodBulk::put(List*& list) {
    if (list == nullptr) return 0;
    if (sizeMap != nullptr) {
        Large n = list->num;
        int c = sizeMap[n];
        totalUsage -= n;
        set_next_free(list, freeList[c]);
        freeList[c] = list;
    }
    list = nullptr;
    return 0;
}

ZodBulk::List* ZodBulk::inc(List*& list, Large id) {
    if (sizeMap == nullptr) return nullptr;
    if (list == nullptr) {
        List* fresh = get(1);
        fresh->array[0] = id;
        list = fresh;
        return fresh;
    }
    Large n = list->num;
    // The sentinel after maxSize never matches a class: a full list moves.
    if (sizeMap[n + 1] == sizeMap[n]) {
        list->array[n] = id;
        list->num = n + 1;
        // Counted, or a later `put` of the longer list would take more off
        // the usage than was ever added.
        totalUsage++;
        return list;
    }
    if (n >= static_cast<Large>(kLongestList)) return nullptr;
    List* grown = get(static_cast<int>(n + 1));
    memcpy(grown->array, list->array, sizeof(Large) * n);
    put(list);
    grown->array[n] = id;
    list = grown;
    return grown;
}

int ZodBulk::clean() {
    zod_delete(sizeMap);
    sizeMap = nullptr;
    return 0;
}

int ZodBulk::List::cmp(const List* l1, const List* l2) {
    Large n1 = l1 == nullptr ? 0 : l1->num;
    Large n2 = l2 == nullptr ? 0 : l2->num;
    Large n = n1 < n2 ? n1 : n2;
    for (Large i = 0; i < n; i++) {
        if (l1->array[i] != l2->array[i]) return l1->array[i] < l2->array[i] ? -1 : 1;
    }
    return 0;
}

int ZodBulk::List::cmp_len(const List* l1, const List* l2) {
    Large n1 = l1 == nullptr ? 0 : l1->num;
    Large n2 = l2 == nullptr ? 0 : l2->num;
    if (n1 != n2) return n1 < n2 ? -1 : 1;
    return cmp(l1, l2);
}

// ---------------------------------------------------------------------------
// ZodContainer

namespace {

constexpr VInt kDoublingLimit = 9999999;  // blocks double while at most this

VInt round8(VInt size) { return (size + 7) & ~static_cast<VInt>(7); }

// A container filled in a batch that threads share (a part's intervals, say)
// takes blocks whose lines were mostly last written on other cores: the
// first write to each line would wait for it to come from there. Its lines
// are then fetched for writing ZOD_WRITE_AHEAD below the lowest item.
//
// The items moved down from `before` to `low` in a block starting at
// `start`: the lines that came that near below them (the first may begin
// before the block: it is the block's first line).
inline void write_ahead(uintptr_t start, uintptr_t before, uintptr_t low) {
    const uintptr_t stop = (before - ZOD_WRITE_AHEAD) & ~(ZOD_LINE - 1);
    for (uintptr_t line = std::max(low - ZOD_WRITE_AHEAD, start) & ~(ZOD_LINE - 1); line < stop; line += ZOD_LINE)
        zod_prefetch_write(reinterpret_cast<const char*>(line));
}

}  // namespace

ZodContainer::ZodContainer(VInt space)
    : heapSize((space + 15) & ~static_cast<VInt>(7)), nextFree(0), currHeap(nullptr), writeAhead(false) {}

void ZodContainer::choose_write_ahead() {
    writeAhead = zod_cpu_prefetchw() && zod_in_shared_batch();
    if (writeAhead)
        write_ahead(uintptr_t(currHeap), uintptr_t(currHeap + nextFree) + ZOD_WRITE_AHEAD, uintptr_t(currHeap + nextFree));
}

ZodContainer::~ZodContainer() { release(); }

void* ZodContainer::get(VInt size) {
    if (size < 0) return nullptr;
    size = round8(size);
    if (currHeap != nullptr && nextFree - size >= 8) {
        const VInt before = nextFree;
        nextFree -= size;
        if (writeAhead)
            write_ahead(uintptr_t(currHeap), uintptr_t(currHeap + before), uintptr_t(currHeap + nextFree));
        return currHeap + nextFree;
    }
    if (heapSize < size) return nullptr;
    VInt block = heapSize <= kDoublingLimit ? 2 * heapSize : heapSize;
    // The link to the previous block takes the first 8 bytes.
    if (size > block - 8) return nullptr;
    heapSize = block;
    char* heap = static_cast<char*>(zod_alloc(static_cast<size_t>(heapSize)));
    memcpy(heap, &currHeap, sizeof currHeap);
    currHeap = heap;
    nextFree = heapSize - size;
    choose_write_ahead();
    return currHeap + nextFree;
}

int ZodContainer::unget(VInt size) {
    if (currHeap == nullptr || size < 0) return -1;
    size = round8(size);
    if (nextFree + size > heapSize) return -1;
    nextFree += size;
    return 0;
}

VInt ZodContainer::used_mem() const {
    if (currHeap == nullptr) return 0;
    VInt total = heapSize - nextFree;
    VInt size = heapSize;
    char* heap;
    memcpy(&heap, currHeap, sizeof heap);
    for (; heap != nullptr; memcpy(&heap, static_cast<const void*>(heap), sizeof heap)) {
        size /= 2;
        total += size;
    }
    return total;
}

VInt ZodContainer::release() {
    VInt used = used_mem();
    while (currHeap != nullptr) {
        char* prev;
        memcpy(&prev, currHeap, sizeof prev);
        zod_delete(currHeap);
        currHeap = prev;
        heapSize /= 2;
    }
    nextFree = 0;
    return used;
}

void ZodContainer::rewind() {
    if (currHeap == nullptr) return;
    char* older;
    memcpy(&older, currHeap, sizeof older);
    while (older != nullptr) {
        char* prev;
        memcpy(&prev, older, sizeof prev);
        zod_delete(older);
        older = prev;
    }
    memcpy(currHeap, &older, sizeof older);
    nextFree = heapSize;
    choose_write_ahead();
}

// ---------------------------------------------------------------------------
// ZodTypeContainer

ZodTypeContainer::ZodTypeContainer(const char* type_name, int type_size, VInt space)
    : nextType(nullptr),
      memContainer(space),
      freeList(nullptr),
      typeName(type_name),
      typeSize(type_size),
      inUse(0) {}

ZodTypeContainer::~ZodTypeContainer() {
    memContainer.release();
    freeList = nullptr;
    inUse = 0;
}

void* ZodTypeContainer::get(VInt size) {
    if (size != typeSize) return nullptr;
    void* item = freeList;
    if (item != nullptr) {
        memcpy(&freeList, item, sizeof freeList);
    } else {
        item = memContainer.get(typeSize < 8 ? 8 : typeSize);
        if (item == nullptr) return nullptr;
    }
    inUse++;
    return item;
}

void ZodTypeContainer::put(void* item) {
    if (item == nullptr) return;
    memcpy(item, &freeList, sizeof freeList);
    freeList = item;
    inUse--;
}
