// SortHead: orders records so that records sharing descriptors lie next to
// each other, recursively. The descriptor of highest priority gathers every
// record carrying it into one group; inside that group the same is repeated
// with the descriptors counted within the group only. A descriptor stands for
// a string (a field value, a word) with the number of records it will be
// attached to and an added priority. The sorter never sees record data: each
// record carries an old index (a byte offset or any number of the caller).
//
// Use: SortHead(n, rep, w); init(refs, descs, n); make_desc(...) for every
// descriptor, then one terminal descriptor make_desc(0, "<TERM>", 0); for
// every record begin_record, add_rec_ref per descriptor, finish_record;
// finish_build; sort; clean_temp; then read the order from start_record()
// along next_record().
//
// Ownership: descriptors, links and heaps live in the sorter's own ZodAttach
// (`temp`) and go with clean_temp(); the records live in a block of their own
// and go with clean() or the destructor. Descriptor strings are not copied
// and must outlive the sorter's use of them (they are only kept for debugging).
//
// Thread rules: one caller at a time.
#ifndef TERA_SORT_HEAD_H
#define TERA_SORT_HEAD_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_heap.h"
#include "kernel/zod/zod_prefetch.h"
#include "kernel/zod/zod_types.h"

class ZodReporter;

class SortRecord {
public:
    // While building: the first record-reference slot of the record (its
    // references run up to the next record's refOffset). After
    // set_new_order: the record's position in the new order.
    Large refOffset;
    Huge oldIndex;  // the caller's identification of the record
    // Order list: the record after r in the order is r->prevRecord; the
    // terminal record heads the list.
    SortRecord* prevRecord;
    SortRecord* nextRecord;
};

// One cache line each: grouping touches a descriptor per link moved. Final,
// so that the heap's comparisons call less() directly.
class alignas(64) SortDesc final : public HeapEntry {
public:
    VInt refOffset = 0;  // first slot of the descriptor in descRef
    Large descFreq = 0;  // links held: the descFreq slots from refOffset on
    SortDesc* nextLevel = nullptr;  // same string one level down, made on demand
    VInt addPrio = 0;
    const char* debugString = nullptr;  // not owned

    VInt priority() const { return static_cast<VInt>(descFreq) + addPrio; }
    // Nonzero when this priority is at least the other's.
    int less(HeapEntry* other) const override;
};

// A max-heap of descriptors by priority that keeps each entry's priority
// beside its slot, so that comparisons read the heap's own array and touch
// no descriptor (grouping is bound by memory latency). Its moves, ties and
// positions are those of IndexHeap<SortDesc> with SortDesc::less: the pop
// order is the same. An entry's heapIndex names its slot. The kept priority
// is taken at push and relax: call one of them after changing descFreq.
class SortDescHeap {
public:
    struct Slot {
        VInt key;
        SortDesc* desc;
    };

    SortDescHeap() = default;
    SortDescHeap(const SortDescHeap&) = delete;
    SortDescHeap& operator=(const SortDescHeap&) = delete;

    // Inserts an entry that is in no heap, or re-positions one already here.
    // 1 when it moved, 0 when not, -1 when the heap cannot grow.
    int push(SortDesc* e) {
        if (e->heapIndex != -1)
            return relax(e);
        VInt i = static_cast<VInt>(slots.topPos);
        if (slots.push(Slot{e->priority(), e}) < 0)
            return -1;
        e->heapIndex = i;
        return fall_down(i);
    }
    // Re-positions `e` after its priority changed, if it is in this heap.
    int relax(SortDesc* e) {
        VInt i = e->heapIndex;
        if (i < 0 || i >= static_cast<VInt>(slots.topPos) || slots.elemArray[i].desc != e)
            return 0;
        slots.elemArray[i].key = e->priority();
        if (fall_down(i) == 0)
            push_up(slots.elemArray[i], i);
        return 1;
    }
    // Fetches ahead the slots relax(e) reads: e's own, its parent's and its
    // children's.
    void prefetch(const SortDesc* e) const {
        VInt i = e->heapIndex;
        if (i < 0 || i >= static_cast<VInt>(slots.topPos))
            return;
        zod_prefetch(&slots.elemArray[i]);
        zod_prefetch(&slots.elemArray[(i - 1) / 2]);
        zod_prefetch(&slots.elemArray[2 * i + 1]);
    }
    // The entry of highest priority, taken out; null on an empty heap.
    SortDesc* pop() {
        if (slots.topPos == 0)
            return nullptr;
        Large n = --slots.topPos;
        Slot* a = slots.elemArray;
        SortDesc* top = a[n].desc;
        if (n > 0) {
            Slot last = a[n];
            top = a[0].desc;
            a[n] = a[0];
            push_up(last, 0);
        }
        top->heapIndex = -1;
        return top;
    }
    Large get_size() const { return slots.topPos; }
    SortDesc* operator[](Large i) const { return slots.elemArray[i].desc; }
    // Marks the entries left as in no heap and empties the heap.
    void clear() {
        for (Large i = 0; i < slots.topPos; ++i)
            slots.elemArray[i].desc->heapIndex = -1;
        slots.clear();
    }

private:
    // Moves the slot at `i` toward the root while its parent's priority is
    // lower; 1 when it moved.
    int fall_down(VInt i) {
        Slot* a = slots.elemArray;
        Slot x = a[i];
        if (i == 0 || a[(i - 1) / 2].key >= x.key)
            return 0;
        while (i > 0) {
            VInt parent = (i - 1) / 2;
            if (a[parent].key >= x.key)
                break;
            place(a[parent], i);
            i = parent;
        }
        place(x, i);
        return 1;
    }
    // Places `e` at `i` and moves children of higher priority up past it
    // (the left one on a tie).
    void push_up(Slot e, VInt i) {
        Slot* a = slots.elemArray;
        VInt n = static_cast<VInt>(slots.topPos);
        for (VInt child = 2 * i + 1; child < n; child = 2 * i + 1) {
            if (child + 1 < n && a[child].key < a[child + 1].key)
                ++child;
            if (e.key >= a[child].key)
                break;
            place(a[child], i);
            i = child;
        }
        place(e, i);
    }
    void place(Slot e, VInt i) {
        slots.elemArray[i] = e;
        e.desc->heapIndex = i;
    }

    DynStack<Slot> slots{0};
};

class SortHead {
public:
    typedef SortDescHeap DescHeap;

    // An empty sorter for at most `num_records` records.
    SortHead(Large num_records, ZodReporter* reporter, Large prio_weight);
    ~SortHead();
    SortHead(const SortHead&) = delete;
    SortHead& operator=(const SortHead&) = delete;

    // ---- build ----
    // Room for `num_refs` links, `num_descs` + 1 descriptors and
    // `num_records` + 1 records (at most the constructor's count). 0, or -1
    // after a report (bad sizes, called twice, no memory).
    int init(VInt num_refs, Large num_descs, Large num_records);
    // Appends a descriptor reserving `refs` link slots. Null after a report
    // when init's room for descriptors or links is exhausted.
    SortDesc* make_desc(VInt refs, const char* string, VInt add_freq);
    // Appends a record; null after a report when the constructor's count of
    // records is reached.
    SortRecord* begin_record(Huge old_index);
    // Links the last begun record to `desc` once. 0, or -1 after a report
    // when no record is begun, `desc` is not a descriptor of this sorter, or
    // the descriptor's reserved slots or init's links are used up.
    int add_rec_ref(SortDesc* desc);
    // Fetches ahead what add_rec_ref(desc) will touch besides `desc` itself
    // (which should be in cache already): its next link slot and its
    // reserved end. Reads nothing else.
    void prefetch_link(const SortDesc* desc) const {
        zod_prefetch<1>(&descRef[desc->refOffset + static_cast<VInt>(desc->descFreq)]);
        zod_prefetch(&descStart[desc - descArray + 1]);
    }
    // Moves the last begun record out of the kept records when it got no
    // link. 0.
    int finish_record();
    // Links n records as begin_record(old_indexes[k]), add_rec_ref for each
    // non-null descriptor of descs[k * width ..] in turn and finish_record
    // would, leaving the same state, with the links written side by side on
    // up to `workers` threads. 1 when done; 0 with nothing changed when one
    // of those calls would fail or the batch is not worth the threads: the
    // caller then makes the calls itself, which report the failure.
    int add_records(const Huge* old_indexes, SortDesc* const* descs, size_t n, int width, int workers);
    // Makes the terminal record and the order list: the kept records in the
    // order begun, then the records without link in reverse order. 0, or -1.
    int finish_build();
    // Orders the list. 0; -1 after a report; -(i + 1) when "CHECK_MULTI_DUPS"
    // is on and descriptor i did not get the links it reserved. With
    // `workers` > 1 the groups of the top level are ordered side by side on
    // the task pool (the order and the reports are those of one worker;
    // the progress lines come after the grouping).
    int sort(ZodReporter* rep, int workers = 1);
    // Frees descriptors, links and heaps; the records and their order stay.
    int clean_temp();
    // Also frees the records.
    int clean();

    // ---- reading ----
    // The terminal record heading the order list (null before finish_build).
    SortRecord* start_record() const { return recArray != nullptr && built ? &recArray[numRecords] : nullptr; }
    // The record after `record`; null after the last.
    static SortRecord* next_record(SortRecord* record) { return record != nullptr ? record->prevRecord : nullptr; }
    static Huge get_old_index(const SortRecord* record) { return record->oldIndex; }
    // A sort with workers also lays the order out as array slots, which
    // read without chasing the list (workers make it as they sort): the
    // records in the order, or 0 when it was not made.
    Large get_order_size() const { return static_cast<Large>(orderSlots.size()); }
    // The record at position pos < get_order_size() of the order.
    SortRecord* get_ordered(Large pos) const { return &recArray[orderSlots[pos]]; }
    // Records begun that got links (the records without link are not counted).
    Large get_num_records() const { return numRecords; }
    // The last begun record while it is kept and the build open, or null.
    SortRecord* current_record() const { return curRecord; }
    // Sets every record's refOffset to its position in the order (the first
    // record 0); answers the number of records in the order.
    Large set_new_order();
    // The new position of the record in array slot i; 0xFFFFFFFF for a slot
    // outside the array.
    Large get_new_order(Large i) const;
    // Looks for `old_index` at slot *last_low (then advances it) or else at
    // slot *last_high - 1 (then lowers it). The slot, or -1.
    VInt find_record(Large* last_low, Large* last_high, Huge old_index) const;
    // Sets the old index of array slot i; 0, or -1 for a slot outside.
    int set_old_index(Large i, Huge old_index);
    // The kept record owning record-reference slot `ref`, or null.
    SortRecord* get_record(VInt ref) const;
    // The descriptor (at its current level) owning descriptor slot `ref`,
    // or null.
    SortDesc* get_desc(VInt ref) const;
    // 0 when the list from the head holds every record of the constructor's
    // count, else -1.
    int check_list() const;
    // The first descriptor's descFreq (0 without descriptors).
    Large debug() const;

    // ---- state (read by tests and reports) ----
    VInt numDrefs = 0;        // descriptor slots reserved so far
    Large numRrefs = 0;       // record references added so far
    Large numDescs = 0;       // descriptors made
    Large numRecords = 0;     // records begun and kept
    Large maxRecords;         // record capacity plus one
    Large nextUnsorted;       // lowest slot of the records without link
    // The link arrays are read and written at random a link at a time: 32
    // bits per entry (links stay below 2^32 - 1) keep twice as many of them
    // in the caches as 64 would.
    static constexpr uint32_t USED_UP = 0xFFFFFFFFU;  // a recRef entry whose link is taken
    uint32_t* descRef = nullptr;  // descriptor slot -> record-reference slot
    uint32_t* recRef = nullptr;   // record-reference slot -> descriptor slot, USED_UP used up
    SortDesc* descArray = nullptr;    // descriptors in order of creation
    SortRecord* recArray = nullptr;   // maxRecords entries
    Large processedRefs = 0;
    Large nextReport = 100000;
    Large prioWeight;
    ZodReporter* rep;
    // With workers, a top-level group of at least this many records is
    // formed by all of them together (tests lower it).
    Large largeTopGroup = 16384;

private:
    struct Frame;
    struct Lane;
    struct Move;
    struct Group;
    struct Groups;

    // Room for n descriptors in `store`, on a cache-line boundary.
    static SortDesc* aligned_descs(ZodAttach* store, size_t n);
    int sub_sort(ZodReporter* rep_arg, Lane* lane, Large size, Large level);
    int form_group(SortDesc* t, DescHeap* heap, DescHeap* sub_heap, Lane* lane, SortRecord* head,
                   std::vector<Move>* moves);
    static SortDesc* next_level_of(SortDesc* p, Lane* lane);
    void swap_desc_refs(Large k, VInt a, VInt b);
    static void insert_first(SortRecord* r, SortRecord* head);
    int progress(Large refs, ZodReporter* rep_arg);
    int progress(Large refs, ZodReporter* rep_arg, Lane* lane);
    void use_up(SortDesc* t);
    static DescHeap* heap_at(Lane* lane, Large level);
    VInt reserved_refs(const SortDesc* desc) const;
    int sort_groups(ZodReporter* rep_arg, Lane* top, int workers);
    int form_next_top_group(Lane* top, Groups* gs);
    int form_large_top_groups(Lane* top, Groups* gs, int workers);
    int sort_one_group(Group* g, Lane* lane);

    ZodAttach temp;             // descriptors, links and next levels
    // Dense copies of the records' and descriptors' first slots: the binary
    // searches of get_record and get_desc touch far fewer cache lines than
    // when striding over the records and descriptors themselves.
    Large* recStart = nullptr;  // maxRecords entries
    VInt* descStart = nullptr;  // descCapacity entries
    // Per link the array index of its record and the descriptor (at its
    // level) holding it: grouping reads both in one access per record
    // instead of searching recStart and descStart per link.
    uint32_t* refRecord = nullptr;   // refCapacity entries
    SortDesc** linkDesc = nullptr;   // refCapacity entries
    // add_records: per record range and descriptor its first slot in the
    // batch, then per descriptor its links in the batch; zero between batches.
    std::vector<VInt> batchSlots;
    std::vector<uint32_t> orderSlots;  // see get_order_size
    VInt refCapacity = 0;       // slots of descRef and recRef
    Large descCapacity = 0;     // descriptors descArray can hold
    bool built = false;         // finish_build done
    SortRecord* curRecord = nullptr;  // see current_record
};

#endif
