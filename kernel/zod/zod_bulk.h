// Id lists that grow in a pool, and bump allocators for one building step.
//
// `ZodBulk` keeps growable lists of 32-bit ids. Each list is one block: its
// length followed by its ids, in the smallest size class (1, 2, 3, 4, 6, 8,
// 12, ... ids) that holds them. An append that fills a class moves the list
// into the next one, so the caller's list pointer changes. Every block is owned
// by the pool (its `ZodAttach`) and lives until the pool dies; blocks put back
// are reused for lists of the same class.
//
// `ZodContainer` carves 8-byte aligned items downward from blocks that double
// up to 10,000,000 bytes; `ZodTypeContainer` serves items of one size from it
// and takes them back onto a free list. Both own their blocks.
//
// Threads: none of these classes locks; one thread at a time uses an object.
#ifndef ZOD_BULK_H
#define ZOD_BULK_H

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

class ZodBulk : public ZodAttach {
public:
    // One block of the pool: `num` ids follow the length directly. The block
    // may hold more (the capacity of its class). Lists of the pool are only
    // 4-byte aligned.
    struct List {
        Large num;
        Large array[];

        Large len() const { return num; }
        Large* get_array() { return array; }
        const Large* get_array() const { return array; }
        Large* begin() { return array; }
        Large* end() { return array + num; }
        const Large* begin() const { return array; }
        const Large* end() const { return array + num; }

        // The first difference of the ids as unsigned numbers decides; equal
        // over the shorter length answers 0. A null list counts as empty.
        static int cmp(const List* l1, const List* l2);
        // The shorter list first, equal lengths by `cmp`.
        static int cmp_len(const List* l1, const List* l2);
    };

    // A handle of one list; null is the empty list.
    struct Array {
        List* list = nullptr;

        bool empty() const { return list == nullptr || list->num == 0; }
        Large len() const { return list == nullptr ? 0 : list->num; }
        Large* begin() const { return list == nullptr ? nullptr : list->array; }
        Large* end() const { return list == nullptr ? nullptr : list->array + list->num; }
        // Requires: i < len().
        Large& operator[](Large i) const { return list->array[i]; }
        // Forgets the list; its block stays with the pool.
        void del() { list = nullptr; }

        static int cmp(const Array* a1, const Array* a2) { return List::cmp(a1->list, a2->list); }
        static int cmp_len(const Array* a1, const Array* a2) {
            return List::cmp_len(a1->list, a2->list);
        }
    };

    static constexpr int kNumClasses = 64;
    // Lists up to this length are carved from the heap blocks; longer ones get
    // a block of their own from the owner.
    static constexpr int kHeapListMax = 2048;
    // The longest list: the largest class whose size map still fits an int.
    static constexpr int kLongestList = 1610612736;

    // Heap blocks of max(len, 10,000) words; the first is taken at once.
    explicit ZodBulk(VInt len);
    ~ZodBulk();

    // A block of the class of `len` with num = len (ids not set). Null for a
    // length outside 0 .. kLongestList, or after `clean`.
    List* get(int len);
    // Puts the list's block on its class's free list and nulls the caller's
    // pointer; nothing for null. Returns 0.
    int put(List*& list);
    // Appends `id`; the caller's pointer follows a move. Returns the list, or
    // null with the list unchanged when it cannot grow (at kLongestList ids,
    // or after `clean`).
    List* inc(List*& list, Large id);
    // Frees the size map: the pool hands out no list afterwards, but its
    // lists stay readable until it dies. Returns 0.
    int clean();

    List* get(Array& a, int len) { return a.list = get(len); }
    int put(Array& a) { return put(a.list); }
    List* inc(Array& a, Large id) { return inc(a.list, id); }

    int maxSize;         // the longest length the size map covers
    VInt nextFree;       // next free word of the current heap block
    VInt bulkSize;       // words per heap block
    VUint totalAlloc;    // words taken from the owner
    VUint totalUsage;    // ids in the lists handed out and not put back
    Large* bulkHeap;     // the current heap block
    int* sizeMap;        // class of each length 0 .. maxSize; [maxSize + 1] = 0
    VInt sizeArray[kNumClasses];  // capacity in ids of each class
    List* freeList[kNumClasses];  // returned blocks, linked through their first 8 bytes

private:
    void grow_map(int len);
    List* carve(int c, int len);
};

// Saved and mapped id maps read lists as a length word and the ids after it.
static_assert(sizeof(ZodBulk::List) == sizeof(Large), "a list is its length word and its ids");

// Bump allocator: items are carved from the end of the current block
// downward; a block's first 8 bytes link to the previous block.
class ZodContainer {
public:
    // heapSize = (space + 15) rounded down to 8; no block yet.
    explicit ZodContainer(VInt space);
    ~ZodContainer();
    ZodContainer(const ZodContainer&) = delete;
    ZodContainer& operator=(const ZodContainer&) = delete;

    // `size` rounded up to 8 bytes, 8-byte aligned; null for a negative size
    // or one the next block could not hold.
    void* get(VInt size);
    // Gives back the newest `size` bytes (rounded up to 8): 0, or -1 with
    // nothing changed when that would pass the block's end.
    int unget(VInt size);
    // Estimate of the bytes held: the used part of the current block and
    // each older block at half the size of the one after it. 0 with no block.
    VInt used_mem() const;
    // Frees every block, halving heapSize per block so that a new start
    // grows again from the old size. Returns `used_mem` as it was.
    VInt release();
    // Frees every block but the newest, which is all free again: a container
    // filled and emptied over and over keeps writing memory it has touched.
    void rewind();

    VInt heapSize;   // bytes of the current block, or of the next to take
    VInt nextFree;   // offset of the lowest item of the current block
    char* currHeap;  // the current block, null before the first
    bool writeAhead;  // the block's lines below the items are fetched for writing

private:
    // The block was taken, or rewound, on this thread: whether to fetch ahead.
    void choose_write_ahead();
};

// Items of one size from a `ZodContainer`, with a free list of returned ones.
class ZodTypeContainer {
public:
    // `type_name` is kept, not copied. `space` starts the container.
    ZodTypeContainer(const char* type_name, int type_size, VInt space);
    ~ZodTypeContainer();
    ZodTypeContainer(const ZodTypeContainer&) = delete;
    ZodTypeContainer& operator=(const ZodTypeContainer&) = delete;

    // An item of `typeSize` bytes (at least 8: a returned item holds the free
    // list link); null for any other size.
    void* get(VInt size);
    // Returns an item of this container; nothing for null.
    void put(void* item);

    ZodTypeContainer* nextType;  // link to another type container
    ZodContainer memContainer;
    void* freeList;              // returned items, linked through their first 8 bytes
    const char* typeName;
    int typeSize;
    int inUse;                   // handed out and not returned
};

#endif
