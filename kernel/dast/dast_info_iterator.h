// Info iterators: cursors that walk the record ids of a record-id list, or
// of a union or intersection of such walks, in ascending order as a sequence
// of run borders -- the start of a run (its first record), then its end (the
// first record after it), alternating. A single record r is the run [r, r+1).
// The current border is `get_record()`; 0xFFFFFFFF means exhausted. A new
// iterator stands on the start border of its first run.
//
// `promote()` moves to the next border and answers +1 when that border ends
// a run, -1 when it starts one (or the iterator is now exhausted).
// `promote(context_start)` skips ahead to the first covered record not below
// `context_start` and answers the record reached.
//
// Ownership: iterators over lists do not own the lists' arrays, which must
// outlive them (an info map's border array included). Unions and
// intersections own their sub-iterators. `clone` answers a new iterator the
// caller deletes; it shares the id arrays.
//
// Threads: an iterator belongs to one thread; parallel parts clone it.
#ifndef DAST_INFO_ITERATOR_H
#define DAST_INFO_ITERATOR_H

#include "kernel/zod/zod_types.h"

class ZodAttach;

class DastInfoIterator {
public:
    static constexpr Large END = 0xFFFFFFFFU;

    DastInfoIterator() = default;
    DastInfoIterator(const DastInfoIterator&) = delete;
    DastInfoIterator& operator=(const DastInfoIterator&) = delete;

    virtual ~DastInfoIterator();
    // The records from `context_start` up to `end_record` (exclusive; 0: no
    // limit), positioned on the first one not below `context_start`; null
    // when that part is empty.
    virtual DastInfoIterator* clone(Large context_start, ZodAttach* at,
                                    Large end_record) const = 0;
    virtual void reset() = 0;
    virtual bool is_single() const { return false; }
    virtual VInt get_size() const { return -1; }
    virtual Large get_record() const = 0;
    virtual int promote() = 0;
    virtual Large promote(Large context_start) = 0;

    // A single-id iterator over no ids.
    static DastInfoIterator* create_empty_iterator();
    // The from-to iterator over [0, 0xFFFFFFFF): a filter rejecting nothing.
    static DastInfoIterator* create_frequent_iterator();
    bool is_frequent() const;
    // Single-id: its size; from-to: 0xFFFFFFFF; other kinds 0.
    Large get_sort_size() const;
};

class DastInfoSingleIterator : public DastInfoIterator {
public:
    int numInfos;
    const Large* infoList;  // ascending ids, not owned
    int curPos = 0;
    Large offsetVal;        // added to every id
    Large nextRecord;

    DastInfoSingleIterator(int num, const Large* ids, Large offset = 0);

    DastInfoIterator* clone(Large context_start, ZodAttach* at, Large end_record) const override;
    void reset() override;
    bool is_single() const override { return true; }
    VInt get_size() const override { return numInfos; }
    Large get_record() const override { return nextRecord; }
    int promote() override;
    Large promote(Large context_start) override;

    // This iterator's ids become the union with `other`'s (offsets applied,
    // array in `at`), offset 0, back at the first id; the new count, or -1.
    int merge(const DastInfoSingleIterator* other, ZodAttach* at);
    // The ids also in a single-id `other`, or inside a from-to `other`'s
    // runs; the new count. -1 (unchanged) for null or another kind.
    int intersect(const DastInfoIterator* other, ZodAttach* at);

private:
    Large id_at(int pos) const { return infoList[pos] + offsetVal; }
};

class DastInfoFromToIterator : public DastInfoIterator {
public:
    const Large* intervalList;  // (first, end) pairs, not owned
    int numInfos;               // borders, even
    Large nextRecord;
    int curPos = 0;

    DastInfoFromToIterator(int num, const Large* borders);

    DastInfoIterator* clone(Large context_start, ZodAttach* at, Large end_record) const override;
    void reset() override;
    Large get_record() const override { return nextRecord; }
    int promote() override;
    Large promote(Large context_start) override;

protected:
    virtual Large border(int pos) const { return intervalList[pos]; }
};

// A from-to iterator whose last border is `endRecord`.
class DastInfoLimitFromToIterator : public DastInfoFromToIterator {
public:
    Large endRecord;

    DastInfoLimitFromToIterator(int num, const Large* borders, Large end_record);

protected:
    Large border(int pos) const override {
        return pos == numInfos - 1 ? endRecord : intervalList[pos];
    }
};

// Ids standing for runs of a border array: id e is [refList[e], refList[e+1]).
class DastInfoExpandIterator : public DastInfoIterator {
public:
    const Large* infoList;  // ascending run ids, not owned
    const Large* refList;   // borders, not owned
    int numInfos;
    Large nextRecord;
    Large nextEnd = 0;      // end border still due for the current id; 0: none
    int curPos = 0;
    Large endLimit = 0;     // a clone's end record: later records cut off (0: none)

    DastInfoExpandIterator(int num, const Large* ids, const Large* ref_list, Large end_limit = 0);

    DastInfoIterator* clone(Large context_start, ZodAttach* at, Large end_record) const override;
    void reset() override;
    Large get_record() const override { return nextRecord; }
    int promote() override;
    Large promote(Large context_start) override;
};

// The union of several iterators (owned). On equal borders run starts are
// taken before run ends, so runs that touch show as one.
class DastInfoOrIterator : public DastInfoIterator {
public:
    DastInfoIterator** subIterators;  // owned, with the array
    bool* subInside;                  // per sub-iterator: standing on a run's end
    int numIterators;
    Large nextRecord = 0;
    int curActive = 0;  // sub-iterators inside a run
    Large endDue = 0;   // after promote(context_start) into a run: its end; 0: none

    // Takes over the iterators (not the caller's pointer array).
    DastInfoOrIterator(int num, DastInfoIterator* const* iterators);
    ~DastInfoOrIterator() override;

    DastInfoIterator* clone(Large context_start, ZodAttach* at, Large end_record) const override;
    void reset() override;
    Large get_record() const override { return nextRecord; }
    int promote() override;
    Large promote(Large context_start) override;
};

// The intersection of several iterators (owned). On equal borders run ends
// are taken before run starts, so no empty run is shown.
class DastInfoAndIterator : public DastInfoIterator {
public:
    DastInfoIterator** subIterators;  // owned, with the array
    bool* subInside;                  // per sub-iterator: standing on a run's end
    int numIterators;
    int curActive = 0;  // sub-iterators inside a run
    Large nextRecord = 0;
    Large endDue = 0;   // after promote(context_start) into a run: its end; 0: none

    DastInfoAndIterator(int num, DastInfoIterator* const* iterators);
    ~DastInfoAndIterator() override;

    DastInfoIterator* clone(Large context_start, ZodAttach* at, Large end_record) const override;
    void reset() override;
    Large get_record() const override { return nextRecord; }
    int promote() override;
    Large promote(Large context_start) override;
};

#endif
