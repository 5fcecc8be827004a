// Record-interval lists: the record ids of a base cut into consecutive runs,
// stored as the ascending run borders (run e covers border e <= id < border
// e + 1; equal neighbours make an empty run). Lists made by the build start
// with the borders 0 and 1: run 0 is the reserved entry of record 0.
//
// Used for the runs of a field whose value repeats over consecutive records,
// for the abstractions of a base (saved as "INTER" sections of the base
// file), for the master runs of a multi-table build, and as the run list of
// single info maps.
//
// Ownership: a border array lies either in a reference-counted block of its
// own (grown by `add`, copied, or read from a stream) or in a mapped file or
// read buffer (`isMapped`). Lists that share an array (`duplicate`, the
// sharing copy) share the block, so an info map keeps its run list's borders
// alive after the list that built them is gone. A mapped array lives as long
// as the mapping; a mapped list is read-only.
//
// Threads: built by one thread; afterwards any number of threads may read
// it, and lists sharing a block may be destroyed on different threads.
#ifndef DAST_INTERVAL_H
#define DAST_INTERVAL_H

#include <atomic>

#include "kernel/zod/zod_types.h"

class ZodFile;
class ZodReporter;

class DastInterval {
public:
    struct Block;  // a shared border array with its reference count

    Large* intList = nullptr;  // the borders, ascending
    Large numInts = 0;         // number of borders (runs: numInts - 1)
    Large intSpace = 0;        // capacity of intList
    int isMapped = 0;          // the array lies in a mapped file or buffer

    DastInterval() = default;
    // Counts and capacity = orig's border count; with `use_mem` (or when orig
    // has no array) shares orig's array, else copies the borders.
    DastInterval(const DastInterval* orig, bool use_mem);
    ~DastInterval();
    DastInterval(const DastInterval&) = delete;
    DastInterval& operator=(const DastInterval&) = delete;

    // Shares orig's array, counts and mapped flag; returns the count.
    VInt duplicate(const DastInterval* orig);
    // The union of the borders of 1 to 64 lists that all end with the same
    // border; returns the border count, -1 (reported) for a bad argument.
    VInt make(int num, const DastInterval* const* lists);
    // Borders from a text file, one leading decimal number per non-empty
    // line; returns the border count, -1 (reported) when the file cannot be
    // read or a line holds no number.
    VInt make(const char* filename);

    // The section "INTER"; returns the border count.
    VInt save(ZodFile* file) const;
    // Returns the border count, or -1 (reported; the list is then empty) for
    // a foreign magic, a truncated section or borders that descend.
    VInt read(ZodFile* file);
    int print(ZodReporter* rep) const;

    // Appends a border; a number equal to the last border is appended only
    // with `force`. 0; -1 for a mapped list.
    // Requires: numbers ascending.
    int add(Large number, int force = 0);

    Large get_num_entries() const { return numInts == 0 ? 0 : numInts - 1; }
    const Large* get_array() const { return intList; }
    // Border e (the first record of run e); 0xFFFFFFFF beyond the list.
    Large get_record(Large e) const;
    // Run e as [*from, *to); false (nothing written) unless e < numInts - 1.
    bool get_range(Large e, Large* from, Large* to) const;
    // The run holding the record (0 for record 0); 0xFFFFFFFF without array.
    Large get_entry(Large record) const;
    // The end border of the run holding the record; 0xFFFFFFFF when none.
    Large get_range_end(Large record) const;
    // The last border at or below the record: its run, past any empty runs
    // that start there; 0xFFFFFFFF when the first border lies above it or
    // without array. Long lists answer through a guide table built on first
    // need (any thread), a sixteenth of the list's size.
    Large find_run(Large record) const;
    // The last border; 0 for an empty list.
    Large get_num_records() const { return numInts == 0 ? 0 : intList[numInts - 1]; }
    // The most records of one run (0 for no runs): found on first need (any
    // thread) in one read of the borders, and kept until they change.
    Large longest_run() const;

    // Whether every run of this list is a union of runs of `a`.
    bool can_abstract(const DastInterval* a) const;
    // This list's borders re-expressed as border positions in `a` (a new
    // list, the caller deletes it); null unless can_abstract(a).
    DastInterval* make_abstract(const DastInterval* a) const;

private:
    struct Guide;

    Block* memBlock = nullptr;  // null for a mapped array or none
    // Dropped with every change of the borders, which only the building
    // thread makes.
    mutable std::atomic<Guide*> runGuide{nullptr};
    // longest_run once found; kNoLongest before. Dropped with the guide.
    static constexpr uint64_t kNoLongest = ~uint64_t(0);
    mutable std::atomic<uint64_t> longestRun{kNoLongest};

    const Guide* guide() const;
    void drop_guide();
    void drop();
    void share(const DastInterval* orig);
    // A private array of `space` borders holding the first `keep` ones.
    void grow(Large space, Large keep);
};

#endif
