// Info iterators: single ids, from-to pairs, runs of a border array, and
// unions and intersections of those walks.
#include "kernel/dast/dast_info_iterator.h"

#include <algorithm>
#include <cstring>

#include "kernel/tera/tera_intersect.h"
#include "kernel/zod/zod_alloc.h"

namespace {

constexpr Large kEnd = DastInfoIterator::END;

// The one pair of the iterator that lets every record pass.
const Large kFrequentPair[2] = {0, kEnd};

// Index of the sub-iterator with the smallest record; on equal records the
// first one whose inside flag equals `prefer_inside`, else the first.
int smallest(DastInfoIterator* const* subs, const bool* inside, int n, bool prefer_inside) {
    int best = 0;
    for (int i = 1; i < n; ++i) {
        Large r = subs[i]->get_record(), b = subs[best]->get_record();
        if (r < b || (r == b && r != kEnd && inside[i] == prefer_inside && inside[best] != prefer_inside))
            best = i;
    }
    return best;
}

DastInfoIterator** copy_subs(int num, DastInfoIterator* const* iterators) {
    auto** subs = new DastInfoIterator*[num > 0 ? num : 1];
    for (int i = 0; i < num; ++i)
        subs[i] = iterators[i];
    return subs;
}

bool* new_flags(int num) { return new bool[num > 0 ? num : 1](); }

// The union and the intersection iterator hold the same members and differ
// only in how they count the members inside a run; these are their common steps.

template <class Combined>
void start_walk(Combined& c) {
    if (c.numIterators == 0)
        c.nextRecord = kEnd;
    else
        c.promote();
}

template <class Combined>
void free_subs(Combined& c) {
    for (int i = 0; i < c.numIterators; ++i)
        delete c.subIterators[i];
    delete[] c.subIterators;
    delete[] c.subInside;
}

template <class Combined>
void restart_walk(Combined& c) {
    for (int i = 0; i < c.numIterators; ++i) {
        c.subIterators[i]->reset();
        c.subInside[i] = false;
    }
    c.curActive = 0;
    c.endDue = 0;
    c.nextRecord = 0;
    start_walk(c);
}

// What promote() answers before any member moves: the run end left due by
// promote(context_start), or the end when there are no members; 0: neither.
template <class Combined>
int pending_answer(Combined& c) {
    if (c.endDue != 0) {
        c.nextRecord = c.endDue;
        c.endDue = 0;
        return +1;
    }
    if (c.numIterators == 0) {
        c.nextRecord = kEnd;
        return -1;
    }
    return 0;
}

// Moves the member with the smallest record past it and makes that record
// the current one; false when every member is at the end.
template <class Combined>
bool step_smallest(Combined& c, bool prefer_inside, int* answer) {
    int k = smallest(c.subIterators, c.subInside, c.numIterators, prefer_inside);
    DastInfoIterator* sub = c.subIterators[k];
    c.nextRecord = sub->get_record();
    if (c.nextRecord == kEnd)
        return false;
    *answer = sub->promote();
    c.subInside[k] = *answer > 0;
    return true;
}

template <class Combined>
Large promote_past(Combined& c, Large context_start) {
    if (c.nextRecord == kEnd)
        return kEnd;
    if (c.nextRecord >= context_start) {
        c.promote();
        return c.nextRecord;
    }
    int answer = -1;
    while (c.nextRecord != kEnd &&
           (c.nextRecord < context_start || (answer > 0 && c.nextRecord == context_start)))
        answer = c.promote();
    if (c.nextRecord != kEnd && answer > 0) {
        c.endDue = c.nextRecord;
        c.nextRecord = context_start;
    }
    return c.nextRecord;
}

}  // namespace

// ---------------------------------------------------------------- base

DastInfoIterator::~DastInfoIterator() = default;

DastInfoIterator* DastInfoIterator::create_empty_iterator() { return new DastInfoSingleIterator(0, nullptr, 0); }

DastInfoIterator* DastInfoIterator::create_frequent_iterator() {
    return new DastInfoFromToIterator(2, kFrequentPair);
}

bool DastInfoIterator::is_frequent() const {
    auto* ft = dynamic_cast<const DastInfoFromToIterator*>(this);
    return ft != nullptr && dynamic_cast<const DastInfoLimitFromToIterator*>(this) == nullptr &&
           ft->numInfos == 2 && ft->intervalList[0] == 0 && ft->intervalList[1] == kEnd;
}

Large DastInfoIterator::get_sort_size() const {
    if (is_single())
        return (Large)get_size();
    if (dynamic_cast<const DastInfoFromToIterator*>(this) != nullptr)
        return kEnd;
    return 0;
}

// ---------------------------------------------------------------- single ids

DastInfoSingleIterator::DastInfoSingleIterator(int num, const Large* ids, Large offset)
    : numInfos(ids != nullptr && num > 0 ? num : 0), infoList(ids), offsetVal(offset) {
    reset();
}

void DastInfoSingleIterator::reset() {
    curPos = 0;
    nextRecord = numInfos > 0 ? id_at(0) : kEnd;
}

int DastInfoSingleIterator::promote() {
    if (nextRecord == kEnd)
        return -1;
    if (nextRecord == id_at(curPos)) {
        nextRecord = id_at(curPos) + 1;
        return +1;
    }
    ++curPos;
    nextRecord = curPos < numInfos ? id_at(curPos) : kEnd;
    return -1;
}

Large DastInfoSingleIterator::promote(Large context_start) {
    if (nextRecord == kEnd)
        return kEnd;
    // A run here is one record: the next position on is always a start.
    ++curPos;
    while (curPos < numInfos && id_at(curPos) < context_start)
        ++curPos;
    nextRecord = curPos < numInfos ? id_at(curPos) : kEnd;
    return nextRecord;
}

DastInfoIterator* DastInfoSingleIterator::clone(Large context_start, ZodAttach*, Large end_record) const {
    if (numInfos == 0 || id_at(numInfos - 1) < context_start)
        return nullptr;
    const Large* first = infoList;
    const Large* last = infoList + numInfos;
    if (context_start > offsetVal)
        first = std::lower_bound(infoList, last, context_start - offsetVal);
    if (end_record != 0)
        last = end_record > offsetVal ? std::lower_bound(first, last, end_record - offsetVal) : first;
    if (last <= first)
        return nullptr;
    return new DastInfoSingleIterator((int)(last - first), first, offsetVal);
}

int DastInfoSingleIterator::merge(const DastInfoSingleIterator* other, ZodAttach* at) {
    if (other == nullptr)
        return -1;
    Large* out = nullptr;
    int n = TeraIntersect::uni_single_single(&out, numInfos, infoList, offsetVal, other->numInfos,
                                             other->infoList, other->offsetVal, at);
    if (n < 0)
        return -1;
    infoList = out;
    numInfos = n;
    offsetVal = 0;
    reset();
    return n;
}

int DastInfoSingleIterator::intersect(const DastInfoIterator* other, ZodAttach* at) {
    Large* out = nullptr;
    int n;
    if (auto* s = dynamic_cast<const DastInfoSingleIterator*>(other)) {
        n = TeraIntersect::cut_single_single(&out, numInfos, infoList, offsetVal, s->numInfos, s->infoList,
                                             s->offsetVal, at);
    } else if (auto* ft = dynamic_cast<const DastInfoFromToIterator*>(other)) {
        const Large* borders = ft->intervalList;
        if (auto* lim = dynamic_cast<const DastInfoLimitFromToIterator*>(other); lim && lim->numInfos > 0) {
            // The limit replaces the last border: cut against a copy that holds it.
            Large* copy = static_cast<Large*>(at->alloc((size_t)lim->numInfos * sizeof(Large)));
            std::memcpy(copy, borders, (size_t)lim->numInfos * sizeof(Large));
            copy[lim->numInfos - 1] = lim->endRecord;
            borders = copy;
        }
        n = TeraIntersect::cut_single_fromto(&out, numInfos, infoList, offsetVal, ft->numInfos, borders, 0, at);
    } else {
        return -1;
    }
    if (n < 0)
        return -1;
    infoList = out;
    numInfos = n;
    offsetVal = 0;
    reset();
    return n;
}

// ---------------------------------------------------------------- from-to pairs

DastInfoFromToIterator::DastInfoFromToIterator(int num, const Large* borders)
    : intervalList(borders), numInfos(borders != nullptr && num > 0 ? num & ~1 : 0) {
    nextRecord = numInfos > 0 ? intervalList[0] : kEnd;
}

DastInfoLimitFromToIterator::DastInfoLimitFromToIterator(int num, const Large* borders, Large end_record)
    : DastInfoFromToIterator(num, borders), endRecord(end_record) {}

void DastInfoFromToIterator::reset() {
    curPos = 0;
    nextRecord = numInfos > 0 ? border(0) : kEnd;
}

int DastInfoFromToIterator::promote() {
    if (nextRecord == kEnd)
        return -1;
    if (++curPos >= numInfos) {
        curPos = numInfos;
        nextRecord = kEnd;
        return -1;
    }
    nextRecord = border(curPos);
    return (curPos & 1) ? +1 : -1;
}

Large DastInfoFromToIterator::promote(Large context_start) {
    if (nextRecord == kEnd)
        return kEnd;
    if (nextRecord >= context_start) {
        promote();
        return nextRecord;
    }
    // An end border equal to context_start does not cover it: go on to the
    // next start.
    while (nextRecord != kEnd && (nextRecord < context_start || ((curPos & 1) && nextRecord == context_start)))
        promote();
    if (nextRecord != kEnd && (curPos & 1)) {
        nextRecord = context_start;
        --curPos;  // the next promote() lands on this run's end again
    }
    return nextRecord;
}

DastInfoIterator* DastInfoFromToIterator::clone(Large context_start, ZodAttach*, Large end_record) const {
    if (numInfos == 0)
        return nullptr;
    // A limited iterator's own end bounds every clone of it.
    Large own_end = border(numInfos - 1);
    if (own_end != intervalList[numInfos - 1] && (end_record == 0 || end_record > own_end))
        end_record = own_end;
    if (own_end <= context_start || (end_record != 0 && end_record <= context_start))
        return nullptr;
    const Large* b = intervalList;
    int n = numInfos;
    // Start at the pair holding context_start, else at the next one.
    int s = (int)(std::upper_bound(b, b + n, context_start) - b);
    if (s & 1)
        --s;
    int e = n;
    Large limit = 0;
    if (end_record != 0) {
        e = (int)(std::lower_bound(b, b + n, end_record) - b);
        if (e & 1) {
            // end_record on an end border keeps that pair; inside a pair it cuts it.
            if (b[e] != end_record)
                limit = end_record;
            ++e;
        }
    }
    if (e <= s)
        return nullptr;
    DastInfoFromToIterator* it = limit != 0 ? new DastInfoLimitFromToIterator(e - s, b + s, limit)
                                            : new DastInfoFromToIterator(e - s, b + s);
    if (it->nextRecord < context_start)
        it->nextRecord = context_start;
    return it;
}

// ---------------------------------------------------------------- runs of a border array

DastInfoExpandIterator::DastInfoExpandIterator(int num, const Large* ids, const Large* ref_list, Large end_limit)
    : infoList(ids), refList(ref_list), numInfos(ids != nullptr && ref_list != nullptr && num > 0 ? num : 0),
      endLimit(end_limit) {
    reset();
}

void DastInfoExpandIterator::reset() {
    curPos = -1;
    nextRecord = 0;
    nextEnd = 0;
    promote();
}

int DastInfoExpandIterator::promote() {
    if (nextRecord == kEnd)
        return -1;
    if (nextEnd != 0) {
        nextRecord = nextEnd;
        nextEnd = 0;
        return +1;
    }
    // Empty runs (equal neighbouring borders) show no border.
    while (++curPos < numInfos) {
        Large from = refList[infoList[curPos]];
        Large to = refList[infoList[curPos] + 1];
        if (endLimit != 0 && to > endLimit)
            to = endLimit;
        if (to > from) {
            nextRecord = from;
            nextEnd = to;
            return -1;
        }
    }
    curPos = numInfos;
    nextRecord = kEnd;
    return -1;
}

Large DastInfoExpandIterator::promote(Large context_start) {
    if (nextRecord == kEnd)
        return kEnd;
    if (nextRecord >= context_start) {
        promote();
        return nextRecord;
    }
    while (nextRecord != kEnd && (nextRecord < context_start || (nextEnd == 0 && nextRecord == context_start)))
        promote();
    if (nextRecord != kEnd && nextEnd == 0) {
        nextEnd = nextRecord;  // that end is due again
        nextRecord = context_start;
    }
    return nextRecord;
}

DastInfoIterator* DastInfoExpandIterator::clone(Large context_start, ZodAttach*, Large end_record) const {
    if (endLimit != 0 && (end_record == 0 || end_record > endLimit))
        end_record = endLimit;
    if (numInfos == 0 || (end_record != 0 && end_record <= context_start))
        return nullptr;
    const Large* ids = infoList;
    const Large* refs = refList;
    // The runs ascend with their ids: the first one ending after
    // context_start, the first one starting at or after end_record.
    const Large* first =
        std::partition_point(ids, ids + numInfos, [&](Large id) { return refs[id + 1] <= context_start; });
    const Large* last = ids + numInfos;
    if (end_record != 0)
        last = std::partition_point(first, last, [&](Large id) { return refs[id] < end_record; });
    if (last <= first)
        return nullptr;
    auto* it = new DastInfoExpandIterator((int)(last - first), first, refs, end_record);
    if (it->nextRecord == kEnd) {
        delete it;
        return nullptr;
    }
    if (it->nextRecord < context_start)
        it->promote(context_start);
    return it;
}

// ---------------------------------------------------------------- unions

DastInfoOrIterator::DastInfoOrIterator(int num, DastInfoIterator* const* iterators)
    : subIterators(copy_subs(num, iterators)), subInside(new_flags(num)), numIterators(num > 0 ? num : 0) {
    start_walk(*this);
}

DastInfoOrIterator::~DastInfoOrIterator() { free_subs(*this); }

void DastInfoOrIterator::reset() { restart_walk(*this); }

int DastInfoOrIterator::promote() {
    if (int pending = pending_answer(*this))
        return pending;
    int answer = 0;
    for (;;) {
        if (!step_smallest(*this, false, &answer))
            return -1;
        if (curActive == 0) {
            curActive = 1;
            return -1;
        }
        curActive += answer;
        if (curActive == 0)
            return +1;
    }
}

Large DastInfoOrIterator::promote(Large context_start) { return promote_past(*this, context_start); }

DastInfoIterator* DastInfoOrIterator::clone(Large context_start, ZodAttach* at, Large end_record) const {
    size_t slots = (size_t)(numIterators > 0 ? numIterators : 1);
    auto** clones = static_cast<DastInfoIterator**>(at->alloc(slots * sizeof(void*)));
    int n = 0;
    for (int i = 0; i < numIterators; ++i)
        if (DastInfoIterator* c = subIterators[i]->clone(context_start, at, end_record))
            clones[n++] = c;
    if (n == 0)
        return nullptr;
    auto* it = new DastInfoOrIterator(n, clones);
    if (it->nextRecord < context_start)
        it->promote(context_start);
    return it;
}

// ---------------------------------------------------------------- intersections

DastInfoAndIterator::DastInfoAndIterator(int num, DastInfoIterator* const* iterators)
    : subIterators(copy_subs(num, iterators)), subInside(new_flags(num)), numIterators(num > 0 ? num : 0) {
    start_walk(*this);
}

DastInfoAndIterator::~DastInfoAndIterator() { free_subs(*this); }

void DastInfoAndIterator::reset() { restart_walk(*this); }

int DastInfoAndIterator::promote() {
    if (int pending = pending_answer(*this))
        return pending;
    int answer = 0;
    for (;;) {
        if (!step_smallest(*this, true, &answer))
            return -1;
        if (curActive == numIterators) {
            curActive = numIterators - 1;
            return +1;
        }
        curActive += answer;
        if (curActive == numIterators)
            return -1;
    }
}

Large DastInfoAndIterator::promote(Large context_start) { return promote_past(*this, context_start); }

DastInfoIterator* DastInfoAndIterator::clone(Large context_start, ZodAttach* at, Large end_record) const {
    size_t slots = (size_t)(numIterators > 0 ? numIterators : 1);
    auto** clones = static_cast<DastInfoIterator**>(at->alloc(slots * sizeof(void*)));
    for (int i = 0; i < numIterators; ++i) {
        clones[i] = subIterators[i]->clone(context_start, at, end_record);
        if (clones[i] == nullptr) {
            for (int j = 0; j < i; ++j)
                delete clones[j];
            return nullptr;
        }
    }
    if (numIterators == 0)
        return nullptr;
    auto* it = new DastInfoAndIterator(numIterators, clones);
    if (it->nextRecord < context_start)
        it->promote(context_start);
    // Members that each hold records may still share none.
    if (it->nextRecord == kEnd) {
        delete it;
        return nullptr;
    }
    return it;
}
