// Snapshots: one consistent view over many structures that grow in a file
// map while other threads and processes read them.
//
// A `Snapshot` is a short sequence of 32-bit words, typically the published
// item counts (limits) of every growing structure at one moment. The owner
// of the structures sizes it with the sum of their `snapshot_len`, lets each
// structure append its words through one `SnapshotIter` (`create_snapshot`),
// and later has each structure read its words back in the same order
// (`activate_snapshot`, `clean_snapshot`). A pointer takes two words, low
// half first; it means something only in the process that stored it.
//
// Ownership: a Snapshot owns its words (zod_alloc). `get_string` answers
// text owned by the caller's owner. An iterator owns nothing.
//
// Threads: snapshots are process-local; reference counts are plain integers
// and an iterator is a plain cursor, so the owner of the structures
// serialises every snapshot operation.
#ifndef ZOD_SNAPSHOT_H
#define ZOD_SNAPSHOT_H

#include "kernel/zod/zod_types.h"

class ZodAttach;

class Snapshot {
public:
    // `num` words, not initialised; reference count 1, signature 0.
    explicit Snapshot(Large num);
    // A copy of `num` words (for instance a publication in a file map)
    // written under signature `sign`; reference count 1.
    Snapshot(Large num, Large sign, const volatile Large* words);
    ~Snapshot();
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    // The new count.
    int incr_ref_count();
    int decr_ref_count();

    int get_ref_count() const { return refCount; }
    Large get_num_items() const { return numItems; }
    Large get_signature() const { return writeSign; }
    const Large* get_array() const { return itemArr; }

    // Same number of words and same words; signatures are not compared.
    bool operator==(const Snapshot& other) const;

    // The words in decimal, one blank between each two; owned by `at`.
    char* get_string(ZodAttach* at) const;

private:
    friend class SnapshotIter;

    int refCount;
    Large numItems;
    Large writeSign;  // signature of the publication copied; 0 when built here
    Large* itemArr;
};

// A cursor over a snapshot's words. No bounds checks: whoever builds a
// snapshot sizes it with the sum of the snapshot lengths first.
class SnapshotIter {
public:
    explicit SnapshotIter(Snapshot* snapshot) : currPos(snapshot->itemArr) {}

    Large fetch() { return *currPos++; }
    void* fetch_pointer() {
        void* p = peek_pointer();
        currPos += pointer_len();
        return p;
    }
    void append(Large word) { *currPos++ = word; }
    void append_pointer(void* pointer);
    Large peek() const { return *currPos; }
    void* peek_pointer() const;
    // Overwrites the pointer just fetched or appended; the position stays.
    void replace_pointer(void* pointer);

    static int pointer_len() { return 2; }

private:
    static void put_pointer(Large* at, void* pointer);

    Large* currPos;  // the next word to read or write
};

// What a structure with instant data contributes to a snapshot. A structure
// without instant data implements every operation as doing nothing and
// answering 0. A composite calls its parts in one fixed order and answers
// the sum; its release fails when one part fails.
class ZodSnapshotInterface {
public:
    // The number of words the structure contributes; fixed for its life.
    virtual int snapshot_len() const = 0;
    // Appends the current limits; the number of words appended.
    virtual int create_snapshot(SnapshotIter* iter) const = 0;
    // Fetches the words and adopts them as the visible limits; the number of
    // words fetched.
    virtual int activate_snapshot(SnapshotIter* iter) = 0;
    // Back to the unlimited view; 0, or negative on failure.
    virtual int release_snapshot() = 0;
    // Fetches and discards the words of a snapshot being deleted, freeing
    // process-local objects they point to; the number of words fetched.
    virtual int clean_snapshot(SnapshotIter* iter) = 0;
    virtual ~ZodSnapshotInterface() = default;
};

#endif
