// Bounded sets: count how often each string occurs in a stream of strings
// too large to count in memory.
//
// `ZodBoundedSet` keeps a sorted string tree (key -> count); whenever the
// tree's memory reaches the limit it writes the tree out as a sorted text file
// "<prefix>.<n>.bset" and starts afresh. A reader merges the spill files and
// the tree in one ordered pass, adding up the counts of equal keys: every key
// comes back once, ascending by strcmp, the empty key first.
// `MultiBoundedSet` reads several bounded sets as one.
//
// Spill file lines are "<count>\t<key>\n". Inside a key, a backslash, a line
// feed and a carriage return are written as "\\", "\n" and "\r" so that no
// key can split a line; readers undo this, so any key comes back as given.
//
// Ownership: a set owns its tree, its prefix copy and its spill files (the
// destructor deletes them). `create_reader` returns a new reader the caller
// deletes; the key a reader returns stays valid until its next call.
//
// Threads: nothing locks. A set and its readers are used by one thread at a
// time, and a set must not be updated or flushed while a reader of it is in
// use. Sets with different prefixes are independent.
#ifndef ZOD_BOUNDED_SET_H
#define ZOD_BOUNDED_SET_H

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_heap.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_types.h"

class ZodBSInterface {
public:
    // Adds `count` to the counter of `key`.
    virtual int update(const char* key, VUint count) = 0;
    // An upper estimate of the distinct keys; writes (or adds) a byte estimate to `size`.
    virtual int estimate_heap(Huge* size) = 0;
    // An upper estimate of the distinct keys.
    virtual int estimated_size() = 0;
    // The exact number of distinct keys (a full merge).
    virtual int exact_size() = 0;
    // Every key once, ascending, with its total count; the caller deletes it.
    virtual ZodReader* create_reader() = 0;
    // Writes what is held in memory to a spill file.
    virtual int flush() = 0;
    virtual Huge get_current_memory() = 0;
    virtual Huge get_dumped_mem() = 0;
    virtual ~ZodBSInterface() = default;
};

class ZodBoundedSet : public ZodBSInterface {
public:
    enum : Huge { MIN_MEMORY_LIMIT = 0x100000 };

    // `limit` below MIN_MEMORY_LIMIT counts as MIN_MEMORY_LIMIT.
    ZodBoundedSet(const char* prefix, Huge limit);
    ~ZodBoundedSet() override;
    ZodBoundedSet(const ZodBoundedSet&) = delete;
    ZodBoundedSet& operator=(const ZodBoundedSet&) = delete;

    // A null key: 0, nothing done. -1 when a spill was due and failed (the
    // counts stay in the tree and the next update tries again).
    int update(const char* key, VUint count) override;
    int estimate_heap(Huge* size) override;
    int estimated_size() override;
    int exact_size() override;
    ZodReader* create_reader() override;
    // 0 (also when only the empty key with count 0 is held: no file), or -1
    // (reported) when the spill file cannot be written; the tree then keeps
    // its counts.
    int flush() override;
    Huge get_current_memory() override { return currentTree.get_memory_usage(); }
    Huge get_dumped_mem() override { return dumpedMemory; }

    // Deletes the spill files and empties the tree; the estimates stay. 0.
    int remove();
    // Deletes spill files from .. to - 1; how many were deleted.
    int remove_files(int from, int to);

    const char* get_prefix() const { return filePrefix; }
    int get_num_files() const { return numFiles; }
    ZodBigTree<unsigned long>* get_tree() { return &currentTree; }

    // "<prefix>.<n>.bset", owned by `at`.
    static char* spill_name(const char* prefix, int n, ZodAttach* at);

private:
    ZodAttach memAt;                        // owns filePrefix
    ZodBigTree<unsigned long> currentTree;  // key -> count; holds the empty key
    char* filePrefix;
    Huge memoryLimit;
    int numFiles = 0;
    Huge dumpedMemory = 0;
    int estimatedSize = 0;
};

class MultiBoundedSet : public ZodBSInterface {
public:
    // Takes the parts (copies the array, owns the sets). Parts that are null
    // or not an ZodBoundedSet are left out of the readers.
    MultiBoundedSet(int num_sets, ZodBSInterface* const* part_sets);
    ~MultiBoundedSet() override;
    MultiBoundedSet(const MultiBoundedSet&) = delete;
    MultiBoundedSet& operator=(const MultiBoundedSet&) = delete;

    // The first part's update; -1 without a first part.
    int update(const char* key, VUint count) override;
    // Adds each part's dumped memory to `size` (not reset first).
    int estimate_heap(Huge* size) override;
    int estimated_size() override;
    int exact_size() override;
    ZodReader* create_reader() override;
    int flush() override;
    Huge get_current_memory() override;
    Huge get_dumped_mem() override;

    int get_num_sets() const { return numSets; }
    ZodBSInterface* get_set(int i) const { return partSets[i]; }

private:
    int numSets;
    ZodBSInterface** partSets;
};

// The k-way merge behind the readers. `read_line(&key, &count)` gives the
// next key and, when `count` is not null, its total count stored as an
// unsigned 64-bit value; it returns nonzero (the key's address), or 0 with a
// null key at the end.
class ZodSetReader : public ZodReader {
public:
    // One sorted source of the merge: a spill file or a tree.
    class Stream {
    public:
        ZodAttach memAt;                // owns curKey
        ZodInput* fileInput = nullptr;  // the spill file; null for the tree
        char* curKey = nullptr;         // null when exhausted
        VUint curCount = 0;
        int fileIndex = -1;             // the spill file's number; -1 for the tree
        ZodBigTree<unsigned long>::Iter* treeIter = nullptr;

        Stream() = default;
        ~Stream();
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;

        // Moves to the next key (null at the end).
        void advance();
        // Exhausted streams last; then strcmp; then fileIndex.
        static int cmp(Stream* a, Stream* b);
    };

    ZodSetReader();
    ~ZodSetReader() override;
    ZodSetReader(const ZodSetReader&) = delete;
    ZodSetReader& operator=(const ZodSetReader&) = delete;

    VInt read_line(const char** string, VInt* count) override;
    int rewind() override { return -1; }

protected:
    // Positions the streams of a set's spill files and its tree and adds them.
    void add_set(const char* prefix, int num_files, ZodBigTree<unsigned long>* tree);

    ZodAttach memAt;               // owns the key returned last
    DynHeap<Stream*> streamHeap;
};

class BoundedSetReader : public ZodSetReader {
public:
    // A missing spill file throws ZodException ("File not found").
    BoundedSetReader(const char* prefix, int num_files, ZodBigTree<unsigned long>* tree);
};

class MultiBoundedSetReader : public ZodSetReader {
public:
    MultiBoundedSetReader(int num_sets, ZodBSInterface* const* sets);
};

#endif
