#include "kernel/tera/tera_sort_head.h"

#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_prefetch.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_task_pool.h"
#include "kernel/zod/zod_trace.h"

namespace {

// Next-level descriptors come in blocks of this many.
constexpr Large LEVEL_BLOCK = 1024;

}  // namespace

// One open group: its records count and its depth; the group's heap is the
// level's heap of the lane.
struct SortHead::Frame {
    Large size;
    Large level;
};

// What one thread of grouping works with: the head its records are gathered
// behind, where next-level descriptors come from and one reusable heap per
// level. A lane that sorts top-level groups beside others records their
// progress steps instead of reporting them and keeps its own next level of
// each top-level descriptor.
struct SortHead::Lane {
    SortRecord* head = nullptr;
    ZodAttach* store = nullptr;
    SortDesc* levelBlock = nullptr;  // next-level descriptors: current block
    Large levelUsed = 0;             // entries of levelBlock in use
    DynStack<DescHeap*> heaps{0};
    std::vector<uint32_t>* steps = nullptr;  // non-null: progress goes here
    // By top-level descriptor index: this lane's next level of it.
    std::vector<SortDesc*> topNext;
    // No group is sorted beside this one: the descriptor chains the debug
    // look-ups walk are whole.
    bool alone = true;

    Lane() = default;
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;
    ~Lane() { free_heaps(); }

    // A fresh next-level descriptor of `p`, from this lane's current block.
    SortDesc* new_level_desc(const SortDesc* p) {
        if (levelBlock == nullptr || levelUsed == LEVEL_BLOCK) {
            levelBlock = aligned_descs(store, LEVEL_BLOCK);
            levelUsed = 0;
        }
        SortDesc* q = new (&levelBlock[levelUsed++]) SortDesc;
        q->addPrio = p->addPrio;
        q->debugString = p->debugString;
        return q;
    }

    // Entries left in a heap (after a failure) are marked as in no heap, so
    // that a later push does not take them for members of a heap that is gone.
    void free_heaps() {
        while (!heaps.empty()) {
            DescHeap* h = heaps.pop();
            h->clear();
            delete h;
        }
    }
};

// A link moved out of the top level: its descriptor there and the slot it
// went to, the first slot of the descriptor's next level.
struct SortHead::Move {
    SortDesc* desc;
    VInt slot;
};

// A top-level group sorted on its own: its records lie behind its own head
// until they are spliced into the order. The thread that sorts it first
// moves its links into its own next levels, in the order they left the top.
struct SortHead::Group {
    SortRecord head{};
    Large size = 0;
    std::vector<Move> moves;
    // A large group's moves instead, in the groups' shared array.
    const Move* largeMoves = nullptr;
    size_t numLargeMoves = 0;
    std::vector<uint32_t> steps;
    SortRecord* first = nullptr;
    SortRecord* last = nullptr;
    std::vector<uint32_t> order;  // array slots of its records in order
};

// The top-level groups of a sort with workers. One thread at a time forms
// groups (the top level's heap order depends on every group formed before);
// the others sort the groups formed.
struct SortHead::Groups {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Group*> ready;
    size_t maxReady = 0;
    bool producing = false;
    bool producedAll = false;
    bool failed = false;
    // The top level's progress steps in order, each with the group it made.
    std::vector<std::pair<Large, Group*>> events;
    std::vector<std::unique_ptr<Group>> all;
    // The large groups' moves, one after another: tens of megabytes written
    // once at random, on huge pages (each fresh small page costs a fault).
    std::unique_ptr<Move[]> largeMoves;
};

int SortDesc::less(HeapEntry* other) const {
    return priority() >= static_cast<const SortDesc*>(other)->priority();
}

SortHead::SortHead(Large num_records, ZodReporter* reporter, Large prio_weight)
    : maxRecords(num_records == UINT32_MAX ? UINT32_MAX : num_records + 1),
      nextUnsorted(maxRecords),
      prioWeight(prio_weight),
      rep(reporter) {}

SortHead::~SortHead() { clean(); }

SortDesc* SortHead::aligned_descs(ZodAttach* store, size_t n) {
    char* raw = static_cast<char*>(store->alloc(n * sizeof(SortDesc) + alignof(SortDesc)));
    uintptr_t at = (reinterpret_cast<uintptr_t>(raw) + alignof(SortDesc) - 1) & ~uintptr_t(alignof(SortDesc) - 1);
    return reinterpret_cast<SortDesc*>(at);
}

int SortHead::init(VInt num_refs, Large num_descs, Large num_records) {
    if (descRef != nullptr || recArray != nullptr)
        return ZOD_ERROR("init(called twice)", -1, -1);
    // A slot or link number must stay below USED_UP.
    if (num_refs < 0 || num_refs >= static_cast<VInt>(USED_UP) || num_descs == UINT32_MAX ||
        num_records >= maxRecords)
        return ZOD_ERROR("init(num_refs,num_descs,num_records)", -1, -1);
    // Record indexes are kept in 32 bits per link.
    if (maxRecords > static_cast<Large>(UINT32_MAX))
        return ZOD_ERROR("init(more than 2^32 - 1 records)", -1, -1);
    try {
        size_t refs = static_cast<size_t>(num_refs > 0 ? num_refs : 1);
        descRef = static_cast<uint32_t*>(temp.alloc(refs * sizeof(uint32_t)));
        recRef = static_cast<uint32_t*>(temp.alloc(refs * sizeof(uint32_t)));
        descArray = aligned_descs(&temp, static_cast<size_t>(num_descs) + 1);
        descStart = static_cast<VInt*>(temp.alloc((static_cast<size_t>(num_descs) + 1) * sizeof(VInt)));
        recStart = static_cast<Large*>(temp.alloc(static_cast<size_t>(maxRecords) * sizeof(Large)));
        refRecord = static_cast<uint32_t*>(temp.alloc(refs * sizeof(uint32_t)));
        linkDesc = static_cast<SortDesc**>(temp.alloc(refs * sizeof(SortDesc*)));
        recArray = static_cast<SortRecord*>(zod_alloc(static_cast<size_t>(maxRecords) * sizeof(SortRecord), 0));
        // Grouping reads and writes these at random, a link at a time.
        zod_advise_huge_pages(descRef, refs * sizeof(uint32_t));
        zod_advise_huge_pages(recRef, refs * sizeof(uint32_t));
        zod_advise_huge_pages(refRecord, refs * sizeof(uint32_t));
        zod_advise_huge_pages(linkDesc, refs * sizeof(SortDesc*));
        zod_advise_huge_pages(recArray, static_cast<size_t>(maxRecords) * sizeof(SortRecord));
    } catch (const std::bad_alloc&) {
        clean();
        return ZOD_ERROR("init(alloc)", -1, -1);
    }
    refCapacity = num_refs;
    descCapacity = num_descs + 1;
    return 0;
}

SortDesc* SortHead::make_desc(VInt refs, const char* string, VInt add_freq) {
    if (descArray == nullptr || built || numDescs >= descCapacity || refs < 0 || refs > UINT32_MAX ||
        refs > refCapacity - numDrefs)
        return static_cast<SortDesc*>(ZOD_ERROR("make_desc(refs,string,add_freq)", -1, nullptr));
    VInt weighted = static_cast<VInt>(static_cast<VUint>(refs) * prioWeight / 100);
    VInt prio;
    if (__builtin_add_overflow(add_freq, weighted, &prio) || prio > INT64_MAX - UINT32_MAX || prio < INT64_MIN / 2)
        return static_cast<SortDesc*>(ZOD_ERROR("make_desc(add_freq)", -1, nullptr));
    SortDesc* d = new (&descArray[numDescs]) SortDesc;
    d->refOffset = numDrefs;
    descStart[numDescs] = numDrefs;
    d->addPrio = prio;
    d->debugString = string;
    ++numDescs;
    numDrefs += refs;
    return d;
}

SortRecord* SortHead::begin_record(Huge old_index) {
    // One slot must stay free for the terminal record.
    if (recArray == nullptr || built || numRecords + 1 >= nextUnsorted)
        return static_cast<SortRecord*>(ZOD_ERROR("begin_record(old_index)", -1, nullptr));
    recStart[numRecords] = numRrefs;
    SortRecord* r = &recArray[numRecords++];
    r->refOffset = numRrefs;
    r->oldIndex = old_index;
    r->prevRecord = nullptr;
    r->nextRecord = nullptr;
    curRecord = r;
    return r;
}

VInt SortHead::reserved_refs(const SortDesc* desc) const {
    // descStart keeps every descriptor's first slot densely: the next
    // descriptor's own cache line is not touched.
    Large i = static_cast<Large>(desc - descArray);
    VInt end = i + 1 < numDescs ? descStart[i + 1] : numDrefs;
    return end - desc->refOffset;
}

int SortHead::add_rec_ref(SortDesc* desc) {
    if (curRecord == nullptr || built || desc < descArray || desc >= descArray + numDescs)
        return ZOD_ERROR("add_rec_ref(desc)", -1, -1);
    if (desc->descFreq > 0 && descRef[desc->refOffset + desc->descFreq - 1] >= curRecord->refOffset)
        return 0;
    // More links than reserved would overwrite the next descriptor's slots.
    if (desc->descFreq >= reserved_refs(desc) || numRrefs >= refCapacity || numRrefs == UINT32_MAX)
        return ZOD_ERROR("add_rec_ref(more links than reserved)", -1, -1);
    VInt slot = desc->refOffset + desc->descFreq;
    descRef[slot] = numRrefs;
    recRef[numRrefs] = static_cast<uint32_t>(slot);
    refRecord[numRrefs] = static_cast<uint32_t>(curRecord - recArray);
    linkDesc[numRrefs] = desc;
    ++desc->descFreq;
    ++numRrefs;
    return 0;
}

int SortHead::finish_record() {
    if (curRecord == nullptr)
        return ZOD_ERROR("finish_record(no record begun)", -1, -1);
    SortRecord* r = curRecord;
    if (r->refOffset == numRrefs) {
        Huge old_index = r->oldIndex;
        --numRecords;
        SortRecord* moved = &recArray[--nextUnsorted];
        moved->refOffset = 0;
        moved->oldIndex = old_index;
        moved->prevRecord = nullptr;
        moved->nextRecord = nullptr;
        curRecord = nullptr;
    }
    return 0;
}

void SortHead::insert_first(SortRecord* r, SortRecord* head) {
    if (head->prevRecord == r)
        return;
    if (r->nextRecord != nullptr) {
        r->nextRecord->prevRecord = r->prevRecord;
        if (r->prevRecord != nullptr)
            r->prevRecord->nextRecord = r->nextRecord;
    }
    r->prevRecord = head->prevRecord;
    if (r->prevRecord != nullptr)
        r->prevRecord->nextRecord = r;
    head->prevRecord = r;
    r->nextRecord = head;
}

int SortHead::finish_build() {
    if (recArray == nullptr || built)
        return ZOD_ERROR("finish_build()", -1, -1);
    SortRecord* head = &recArray[numRecords];
    head->refOffset = numRrefs;
    head->oldIndex = numRecords;
    if (recStart != nullptr)
        recStart[numRecords] = numRrefs;
    head->prevRecord = nullptr;
    head->nextRecord = nullptr;
    for (Large i = maxRecords - 1; i >= nextUnsorted; --i)
        insert_first(&recArray[i], head);
    for (Large i = numRecords; i-- > 0;)
        insert_first(&recArray[i], head);
    built = true;
    curRecord = nullptr;
    return 0;
}

SortRecord* SortHead::get_record(VInt ref) const {
    if (recStart == nullptr || numRecords == 0 || ref < 0 || ref >= static_cast<VInt>(numRrefs))
        return nullptr;
    // The last kept record whose refOffset is at most ref.
    const Large* first = recStart;
    Large n = numRecords;
    while (n > 1) {
        Large half = n / 2;
        if (first[half] <= ref)
            first += half;
        n -= half;
    }
    return *first <= ref ? &recArray[first - recStart] : nullptr;
}

SortDesc* SortHead::get_desc(VInt ref) const {
    if (descStart == nullptr || numDescs == 0 || ref < 0 || ref >= numDrefs)
        return nullptr;
    const VInt* first = descStart;
    Large n = numDescs;
    while (n > 1) {
        Large half = n / 2;
        if (first[half] <= ref)
            first += half;
        n -= half;
    }
    SortDesc* p = &descArray[first - descStart];
    while (p != nullptr && ref >= p->refOffset + static_cast<VInt>(p->descFreq))
        p = p->nextLevel;
    return p;
}

void SortHead::swap_desc_refs(Large k, VInt a, VInt b) {
    // Slot a holds link k (recRef[k] == a): its slot is not read, only written.
    assert(descRef[a] == static_cast<VInt>(k) && recRef[k] == a);
    const uint32_t rb = descRef[b];
    descRef[a] = rb;
    descRef[b] = static_cast<uint32_t>(k);
    recRef[rb] = static_cast<uint32_t>(a);
    recRef[k] = static_cast<uint32_t>(b);
}

SortDesc* SortHead::next_level_of(SortDesc* p, Lane* lane) {
    SortDesc* q = p->nextLevel;
    if (q == nullptr) {
        q = lane->new_level_desc(p);
        p->nextLevel = q;
    } else if (q->descFreq != 0) {
        return q;
    }
    q->refOffset = p->refOffset + p->descFreq;
    return q;
}

void SortHead::use_up(SortDesc* t) {
    VInt end = t->refOffset + t->descFreq;
    for (VInt j = t->refOffset; j < end; ++j)
        recRef[descRef[j]] = USED_UP;
    t->descFreq = 0;
}

SortHead::DescHeap* SortHead::heap_at(Lane* lane, Large level) {
    while (lane->heaps.get_size() <= level) {
        DescHeap* h = new DescHeap();
        if (lane->heaps.push(h) < 0) {
            delete h;
            throw std::bad_alloc();
        }
    }
    return lane->heaps[level];
}

int SortHead::progress(Large refs, ZodReporter* rep_arg) {
    processedRefs += refs;
    if (nextReport < processedRefs) {
        if (ZodReporter::pset(rep_arg, nextReport / 1000, "") < 0)
            return ZOD_ERROR("rep_arg->pset(nextReport/1000)", -1, -1);
        nextReport = nextReport <= UINT32_MAX - 100000 ? nextReport + 100000 : UINT32_MAX;
    }
    return 0;
}

int SortHead::progress(Large refs, ZodReporter* rep_arg, Lane* lane) {
    if (lane->steps == nullptr)
        return progress(refs, rep_arg);
    lane->steps->push_back(static_cast<uint32_t>(refs));
    return 0;
}

// Gathers the records linked to t in front of the order behind `head` and
// moves their other links one level down into sub_heap. With `moves` (a top-
// level group formed for another thread) the links only leave t's level:
// where each went is listed for the thread that makes the next level.
int SortHead::form_group(SortDesc* t, DescHeap* heap, DescHeap* sub_heap, Lane* lane, SortRecord* head,
                         std::vector<Move>* moves) {
    VInt first = t->refOffset;
    VInt end = first + t->descFreq;
    // The links of t reach records and descriptors all over memory: the
    // records of later links are fetched ahead in stages (their record
    // index, the record, its links, its links' descriptors), so that the
    // misses overlap instead of following one another. Fetching ahead
    // changes nothing that is read.
    constexpr VInt kAhead = 4;
    auto record_of = [this](VInt slot) { return &recArray[refRecord[descRef[slot]]]; };
    auto fetch = [&](VInt j) {
        if (j + 4 * kAhead < end)
            zod_prefetch(&refRecord[descRef[j + 4 * kAhead]]);
        if (j + 3 * kAhead < end)
            zod_prefetch(record_of(j + 3 * kAhead));
        if (j + 2 * kAhead < end) {
            const SortRecord* n = record_of(j + 2 * kAhead);
            zod_prefetch(&recRef[n->refOffset]);
            zod_prefetch(n->prevRecord);
            zod_prefetch(n->nextRecord);
        }
        if (j + 2 * kAhead < end)
            zod_prefetch(&linkDesc[record_of(j + 2 * kAhead)->refOffset]);
        if (j + kAhead < end) {
            const SortRecord* n = record_of(j + kAhead);
            for (Large k = n->refOffset; k < n[1].refOffset; ++k) {
                const uint32_t d = recRef[k];
                if (d != USED_UP) {
                    zod_prefetch(linkDesc[k]);
                    zod_prefetch<1>(&descRef[d]);
                }
            }
        }
        // The next level of each descriptor, where its link will go, and
        // the descriptor's last slot, which the link swaps into (later
        // links to the same descriptor only move it down by one).
        if (j + 2 < end) {
            const SortRecord* n = record_of(j + 2);
            for (Large k = n->refOffset; k < n[1].refOffset; ++k) {
                const SortDesc* p = recRef[k] != USED_UP ? linkDesc[k] : nullptr;
                if (p == nullptr || p->descFreq == 0)
                    continue;
                VInt last = p->refOffset + static_cast<VInt>(p->descFreq) - 1;
                zod_prefetch(&descRef[last]);
                // A group formed for another thread leaves it to that one.
                if (moves == nullptr && p->nextLevel != nullptr)
                    zod_prefetch(p->nextLevel);
            }
        }
        // The link held by that last slot, whose back reference the swap
        // rewrites.
        if (j + 1 < end) {
            const SortRecord* n = record_of(j + 1);
            for (Large k = n->refOffset; k < n[1].refOffset; ++k) {
                const SortDesc* p = recRef[k] != USED_UP ? linkDesc[k] : nullptr;
                if (p == nullptr || p->descFreq == 0)
                    continue;
                const uint32_t rb = descRef[p->refOffset + static_cast<VInt>(p->descFreq) - 1];
                if (rb < numRrefs)
                    zod_prefetch<1>(&recRef[rb]);
            }
        }
    };
    for (VInt j = first; j < end; ++j) {
        const uint32_t ref = descRef[j];
        if (ref >= numRrefs)
            return ZOD_ERROR("get_record(descRef[j])", -1, -1);
        fetch(j);
        SortRecord* r = &recArray[refRecord[ref]];
        assert(r == get_record(ref));
        insert_first(r, head);
        // The next kept record, or the terminal; beside r in memory.
        Large k_end = r[1].refOffset;
        assert(k_end == recStart[r - recArray + 1]);
        for (Large k = r->refOffset; k < k_end; ++k) {
            const uint32_t d = recRef[k];
            if (d == USED_UP)
                continue;
            if (d == j) {
                recRef[k] = USED_UP;
                --t->descFreq;
                continue;
            }
            SortDesc* p = linkDesc[k];
            assert(!lane->alone || p == get_desc(d));
            if (p == nullptr || p->descFreq == 0)
                return ZOD_ERROR("get_desc(d)", -1, -1);
            if (moves != nullptr) {
                --p->descFreq;
                VInt slot = p->refOffset + static_cast<VInt>(p->descFreq);
                swap_desc_refs(k, d, slot);
                heap->relax(p);
                moves->push_back(Move{p, slot});
                continue;
            }
            SortDesc* q = next_level_of(p, lane);
            --p->descFreq;
            --q->refOffset;
            ++q->descFreq;
            // p's last slot passes to q; slot d stays p's.
            linkDesc[k] = q;
            swap_desc_refs(k, d, q->refOffset);
            heap->relax(p);
            if (sub_heap->push(q) < 0)
                return ZOD_ERROR("new_heap.push(q)", -1, -1);
        }
    }
    return 0;
}

// Groups inside groups are handled with an explicit stack rather than by
// recursion: their nesting can be as deep as the most links of one record.
int SortHead::sub_sort(ZodReporter* rep_arg, Lane* lane, Large size, Large level) {
    DynStack<Frame> frames(0);
    if (frames.push(Frame{size, level}) < 0)
        return -1;
    while (!frames.empty()) {
        Frame fr = frames[frames.get_size() - 1];
        DescHeap* heap = heap_at(lane, fr.level);
        SortDesc* t = heap->pop();
        if (t == nullptr) {
            frames.pop();
            continue;
        }
        Large f = t->descFreq;
        if (f == 0)
            continue;
        if (f == 1 || f == fr.size) {
            // Cannot split the group.
            use_up(t);
            if (progress(f, rep_arg, lane) < 0)
                return -1;
            continue;
        }
        DescHeap* sub_heap = heap_at(lane, fr.level + 1);
        if (form_group(t, heap, sub_heap, lane, lane->head, nullptr) < 0 || progress(f, rep_arg, lane) < 0)
            return -1;
        if (frames.push(Frame{f, fr.level + 1}) < 0)
            return -1;
    }
    return 0;
}

// Pops the top level until it forms a group, which gets its own head, next
// levels and heaps. The top level's records of the group leave the order
// list for the group's own. 1 with the group appended to gs->all, 0 when
// the top level is done, -1.
int SortHead::form_next_top_group(Lane* top, Groups* gs) {
    DescHeap* heap = heap_at(top, 0);
    for (;;) {
        SortDesc* t = heap->pop();
        if (t == nullptr)
            return 0;
        Large f = t->descFreq;
        if (f == 0)
            continue;
        if (f == 1 || f == numRecords) {
            use_up(t);
            gs->events.emplace_back(f, nullptr);
            continue;
        }
        auto g = std::make_unique<Group>();
        g->size = f;
        if (form_group(t, heap, nullptr, top, &g->head, &g->moves) < 0)
            return -1;
        gs->events.emplace_back(f, g.get());
        gs->all.push_back(std::move(g));
        return 1;
    }
}

// While the top level's next group is large, it is formed by all workers
// together, as form_group would form it alone: ranges of its links gather
// their records (each range chained in order) and list the other links in
// order; then one worker takes the links off their descriptors in that
// order (counts and heap, so the next group is the one popped alone) while
// the others give the moves their slots and swap them there, split by
// descriptor (a swap touches only its descriptor's slots and links, and
// each descriptor's moves keep their order). The records taken leave the
// order list at the end, in one pass. 0, or -1 after a report.
int SortHead::form_large_top_groups(Lane* top, Groups* gs, int workers) {
    if (workers < 2)
        return 0;
    DescHeap* heap = heap_at(top, 0);
    auto large_next = [&] {
        if (heap->get_size() == 0)
            return false;
        Large f = (*heap)[0]->descFreq;
        return f >= largeTopGroup && f > 1 && f != numRecords;
    };
    if (!large_next())
        return 0;
    SortRecord* head = top->head;
    // The list's order before grouping, to rebuild it from the records left.
    std::vector<uint32_t> order;
    for (SortRecord* r = head->prevRecord; r != nullptr; r = r->prevRecord)
        order.push_back(static_cast<uint32_t>(r - recArray));
    std::vector<uint8_t> taken(static_cast<size_t>(maxRecords), 0);

    struct Pending {
        uint32_t desc;
        uint32_t link;
    };
    struct Part {
        SortRecord* first = nullptr;
        SortRecord* last = nullptr;
        std::vector<Pending> moves;
        // Per bucket of descriptors, where their moves lie in `moves`.
        std::vector<std::vector<uint32_t>> owned;
        Large toTop = 0;  // links to the group's descriptor
        bool bad = false;
    };
    const size_t ranges = static_cast<size_t>(workers) * 4;
    std::vector<Part> parts(ranges);
    std::vector<Large> startFreq(static_cast<size_t>(numDescs));
    // A link moves at most once here: its record joins one group.
    gs->largeMoves.reset(new Move[numRrefs]);
    zod_advise_huge_pages(gs->largeMoves.get(), static_cast<size_t>(numRrefs) * sizeof(Move));
    size_t used = 0;
    // The bucket whose worker swaps a descriptor's moves. Workers take
    // buckets as they come free, the one that keeps the counts and the heap
    // once it is done with them: the swaps are about twice the counts' work.
    const uint32_t buckets = static_cast<uint32_t>(workers) * 4;
    std::vector<uint32_t> bucketOf(static_cast<size_t>(numDescs));
    for (Large d = 0; d < numDescs; ++d)
        bucketOf[static_cast<size_t>(d)] = static_cast<uint32_t>(d % buckets);
    ZodTaskPool& pool = ZodTaskPool::get();
    while (large_next()) {
        SortDesc* t = heap->pop();
        const Large f = t->descFreq;
        const VInt first = t->refOffset;
        auto g = std::make_unique<Group>();
        g->size = f;
        pool.run(ranges, workers, [&](size_t p) {
            Part& part = parts[p];
            part = Part();
            part.owned.resize(buckets);
            const VInt from = first + static_cast<VInt>(f * p / ranges);
            const VInt to = first + static_cast<VInt>(f * (p + 1) / ranges);
            constexpr VInt kAhead = 8;
            SortRecord* prev = nullptr;
            for (VInt j = from; j < to; ++j) {
                if (j + 2 * kAhead < to)
                    zod_prefetch(&refRecord[descRef[j + 2 * kAhead]]);
                if (j + kAhead < to)
                    zod_prefetch(&recArray[refRecord[descRef[j + kAhead]]]);
                if (j + kAhead / 2 < to) {
                    const SortRecord* n = &recArray[refRecord[descRef[j + kAhead / 2]]];
                    zod_prefetch(&recRef[n->refOffset]);
                    zod_prefetch(&linkDesc[n->refOffset]);
                }
                const uint32_t ref = descRef[j];
                if (ref >= numRrefs) {
                    part.bad = true;
                    return;
                }
                SortRecord* r = &recArray[refRecord[ref]];
                taken[static_cast<size_t>(r - recArray)] = 1;
                r->prevRecord = prev;
                if (prev != nullptr)
                    prev->nextRecord = r;
                else
                    part.first = r;
                prev = r;
                for (Large k = r->refOffset, k_end = r[1].refOffset; k < k_end; ++k) {
                    if (recRef[k] == USED_UP)
                        continue;
                    SortDesc* d = linkDesc[k];
                    if (d == t) {
                        recRef[k] = USED_UP;
                        ++part.toTop;
                        continue;
                    }
                    const uint32_t di = static_cast<uint32_t>(d - descArray);
                    if (di >= static_cast<uint32_t>(numDescs)) {
                        part.bad = true;
                        return;
                    }
                    part.owned[bucketOf[di]].push_back(static_cast<uint32_t>(part.moves.size()));
                    part.moves.push_back(Pending{di, static_cast<uint32_t>(k)});
                }
            }
            part.last = prev;
        });
        // The group's chain in the order of its links, behind its head.
        SortRecord* last = nullptr;
        Large to_top = 0;
        size_t num_moves = 0;
        for (Part& part : parts) {
            if (part.bad)
                return ZOD_ERROR("get_record(descRef[j])", -1, -1);
            to_top += part.toTop;
            num_moves += part.moves.size();
            if (part.first == nullptr)
                continue;
            part.first->prevRecord = last;
            if (last != nullptr)
                last->nextRecord = part.first;
            last = part.last;
        }
        if (to_top != f)
            return ZOD_ERROR("get_desc(d)", -1, -1);
        g->head.prevRecord = last;
        last->nextRecord = &g->head;
        t->descFreq = 0;
        // The counts before any link is taken off (read in one sweep, not at
        // each move): a descriptor's moves, in order, take its last slots
        // one by one.
        for (Large d = 0; d < numDescs; ++d)
            startFreq[static_cast<size_t>(d)] = descArray[d].descFreq;
        if (num_moves > static_cast<size_t>(numRrefs) - used)
            return ZOD_ERROR("room of the large groups' moves", -1, -1);
        Move* moves = gs->largeMoves.get() + used;
        used += num_moves;
        g->largeMoves = moves;
        g->numLargeMoves = num_moves;
        std::atomic<bool> bad{false};
        // Task 0 takes the links off their descriptors in order (counts and
        // heap); the others meanwhile give each move its slot and swap it
        // there, a bucket of descriptors at a time, and task 0 joins them
        // when done. Neither reads what the other writes.
        std::atomic<uint32_t> next_bucket{0};
        pool.run(static_cast<size_t>(workers), workers, [&](size_t w) {
            if (w == 0) {
                for (const Part& part : parts) {
                    // Descriptors and their heap slots fetched ahead: a chain
                    // of misses per link otherwise.
                    const size_t n = part.moves.size();
                    const Pending* m = part.moves.data();
                    constexpr size_t kAhead = 8;
                    for (size_t i = 0; i < n; ++i) {
                        if (i + 2 * kAhead < n)
                            zod_prefetch(&descArray[m[i + 2 * kAhead].desc]);
                        if (i + kAhead < n)
                            heap->prefetch(&descArray[m[i + kAhead].desc]);
                        SortDesc* p = &descArray[m[i].desc];
                        if (p->descFreq == 0) {
                            bad = true;
                            return;
                        }
                        --p->descFreq;
                        heap->relax(p);
                    }
                }
            }
            std::vector<std::pair<uint32_t, VInt>> links;  // link, slot
            for (uint32_t b; !bad && (b = next_bucket.fetch_add(1, std::memory_order_relaxed)) < buckets;) {
                links.clear();
                size_t base = 0;  // the part's first move in the group's order
                for (const Part& part : parts) {
                    for (uint32_t j : part.owned[b]) {
                        const Pending& m = part.moves[j];
                        SortDesc* p = &descArray[m.desc];
                        Large& left = startFreq[m.desc];
                        if (left == 0) {
                            bad = true;
                            return;
                        }
                        --left;
                        const VInt slot = p->refOffset + static_cast<VInt>(left);
                        moves[base + j] = Move{p, slot};
                        links.emplace_back(m.link, slot);
                    }
                    base += part.moves.size();
                }
                constexpr size_t kAhead = 8;
                for (size_t n = 0; n < links.size(); ++n) {
                    if (n + 2 * kAhead < links.size())
                        zod_prefetch(&recRef[links[n + 2 * kAhead].first]);
                    if (n + kAhead < links.size()) {
                        zod_prefetch<1>(&descRef[recRef[links[n + kAhead].first]]);
                        zod_prefetch(&descRef[links[n + kAhead].second]);
                    }
                    if (n + 2 < links.size()) {
                        const uint32_t rb = descRef[links[n + 2].second];
                        if (rb < numRrefs)
                            zod_prefetch<1>(&recRef[rb]);
                    }
                    Large k = links[n].first;
                    swap_desc_refs(k, recRef[k], links[n].second);
                }
            }
        });
        if (bad)
            return ZOD_ERROR("get_desc(d)", -1, -1);
        gs->events.emplace_back(f, g.get());
        gs->all.push_back(std::move(g));
    }
    // The order list keeps the records left, in their order.
    SortRecord* prev = head;
    for (uint32_t i : order) {
        if (taken[i])
            continue;
        SortRecord* r = &recArray[i];
        prev->prevRecord = r;
        r->nextRecord = prev;
        prev = r;
    }
    prev->prevRecord = nullptr;
    return 0;
}

// Sorts a formed top-level group below its own head on `lane`: its moved
// links go to the lane's next levels of their top-level descriptors (made
// and reused as one worker's are), then its groups are formed.
int SortHead::sort_one_group(Group* g, Lane* lane) {
    lane->head = &g->head;
    lane->steps = &g->steps;
    DescHeap* sub_heap = heap_at(lane, 1);
    const Move* moves = g->largeMoves != nullptr ? g->largeMoves : g->moves.data();
    const size_t num_moves = g->largeMoves != nullptr ? g->numLargeMoves : g->moves.size();
    for (const Move& m : std::span<const Move>(moves, num_moves)) {
        SortDesc*& q = lane->topNext[static_cast<size_t>(m.desc - descArray)];
        if (q == nullptr)
            q = lane->new_level_desc(m.desc);
        if (q->descFreq == 0)
            q->refOffset = m.slot + 1;
        --q->refOffset;
        ++q->descFreq;
        assert(q->refOffset == m.slot);
        linkDesc[descRef[m.slot]] = q;
        if (sub_heap->push(q) < 0)
            return ZOD_ERROR("new_heap.push(q)", -1, -1);
    }
    std::vector<Move>().swap(g->moves);
    if (sub_sort(nullptr, lane, g->size, 1) < 0)
        return -1;
    SortRecord* r = g->head.prevRecord;
    g->first = r;
    g->order.reserve(static_cast<size_t>(g->size));
    g->order.push_back(static_cast<uint32_t>(r - recArray));
    while (r->prevRecord != nullptr) {
        r = r->prevRecord;
        g->order.push_back(static_cast<uint32_t>(r - recArray));
    }
    g->last = r;
    return 0;
}

// The top level's groups are independent once formed: each holds its own
// records, its descriptors' slots and its next levels. Forming them stays
// in order on one thread at a time (whichever is free takes it on); the
// groups are sorted as they come. The order list is then the groups, last
// formed first, followed by the records left at the top level, as one
// worker makes it; the progress steps are reported in one worker's order.
int SortHead::sort_groups(ZodReporter* rep_arg, Lane* top, int workers) {
    Groups gs;
    gs.maxReady = static_cast<size_t>(2 * workers);
    if (form_large_top_groups(top, &gs, workers) < 0)
        return -1;
    for (const auto& g : gs.all)
        gs.ready.push_back(g.get());
    auto task = [&](size_t) {
        // Made on the first group this thread sorts.
        std::unique_ptr<ZodAttach> store;
        std::unique_ptr<Lane> lane;
        try {
            std::unique_lock<std::mutex> lock(gs.mu);
            for (;;) {
                if (gs.failed)
                    return;
                if (!gs.producing && !gs.producedAll && gs.ready.size() < gs.maxReady) {
                    gs.producing = true;
                    lock.unlock();
                    int rc;
                    try {
                        rc = form_next_top_group(top, &gs);
                    } catch (...) {
                        rc = -1;
                    }
                    lock.lock();
                    gs.producing = false;
                    if (rc < 0)
                        gs.failed = true;
                    else if (rc == 0)
                        gs.producedAll = true;
                    else
                        gs.ready.push_back(gs.all.back().get());
                    gs.cv.notify_all();
                    continue;
                }
                if (!gs.ready.empty()) {
                    Group* g = gs.ready.front();
                    gs.ready.pop_front();
                    lock.unlock();
                    if (lane == nullptr) {
                        store = std::make_unique<ZodAttach>();
                        lane = std::make_unique<Lane>();
                        lane->store = store.get();
                        lane->alone = false;
                        lane->topNext.assign(static_cast<size_t>(numDescs), nullptr);
                    }
                    int rc = sort_one_group(g, lane.get());
                    lock.lock();
                    if (rc < 0) {
                        gs.failed = true;
                        gs.cv.notify_all();
                    }
                    continue;
                }
                if (gs.producedAll)
                    return;
                // Another thread is forming the next group.
                gs.cv.wait(lock);
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(gs.mu);
            gs.failed = true;
            gs.cv.notify_all();
        }
    };
    ZodTaskPool::get().run(static_cast<size_t>(workers), workers, task);
    if (gs.failed)
        return -1;
    SortRecord* head = top->head;
    SortRecord* rest = head->prevRecord;
    SortRecord* prev = head;
    for (auto it = gs.all.rbegin(); it != gs.all.rend(); ++it) {
        Group* g = it->get();
        prev->prevRecord = g->first;
        g->first->nextRecord = prev;
        prev = g->last;
    }
    prev->prevRecord = rest;
    if (rest != nullptr)
        rest->nextRecord = prev;
    orderSlots.reserve(static_cast<size_t>(numRecords) + (maxRecords - nextUnsorted));
    for (auto it = gs.all.rbegin(); it != gs.all.rend(); ++it) {
        Group* g = it->get();
        orderSlots.insert(orderSlots.end(), g->order.begin(), g->order.end());
        std::vector<uint32_t>().swap(g->order);
    }
    for (SortRecord* r = rest; r != nullptr; r = r->prevRecord)
        orderSlots.push_back(static_cast<uint32_t>(r - recArray));
    for (const auto& [f, g] : gs.events) {
        if (progress(f, rep_arg) < 0)
            return -1;
        if (g != nullptr)
            for (uint32_t step : g->steps)
                if (progress(step, rep_arg) < 0)
                    return -1;
    }
    return 0;
}

int SortHead::sort(ZodReporter* rep_arg, int workers) {
    if (!built || descArray == nullptr)
        return ZOD_ERROR("sort(not built)", -1, -1);
    std::vector<uint32_t>().swap(orderSlots);
    static int check_dups = ZodTracer::announce("CHECK_MULTI_DUPS", &check_dups, __FILE__, __LINE__);
    ZodReporter::printf(rep_arg, "Building initial descriptor heap\n");
    int rc;
    Lane top;
    top.head = &recArray[numRecords];
    top.store = &temp;
    try {
        DescHeap* heap = heap_at(&top, 0);
        for (Large i = 0; i + 1 < numDescs; ++i) {
            SortDesc* d = &descArray[i];
            if (heap->push(d) < 0)
                return ZOD_ERROR("heap.push(desc)", -1, -1);
            if (check_dups) {
                VInt reserved = reserved_refs(d);
                if (d->descFreq != reserved) {
                    ZodReporter::printf(rep_arg,
                                        "ERROR: Cannot sort this structure, because Descriptor %d\n was added %d "
                                        "times instead %ld times\n",
                                        static_cast<int>(i), static_cast<int>(d->descFreq),
                                        static_cast<long>(reserved));
                    return -static_cast<int>(i + 1);
                }
            }
        }
        ZodReporter::pscale(rep_arg, numRrefs / 1000, "");
        rc = workers > 1 ? sort_groups(rep_arg, &top, workers) : sub_sort(rep_arg, &top, numRecords, 0);
    } catch (const std::bad_alloc&) {
        rc = -1;
    }
    top.free_heaps();
    if (rc < 0)
        return ZOD_ERROR("sub_sort(&heap,numRecords,0,rep_l)", rc, -1);
    return 0;
}

int SortHead::clean_temp() {
    temp.release();
    descRef = nullptr;
    recRef = nullptr;
    descArray = nullptr;
    descStart = nullptr;
    recStart = nullptr;
    refRecord = nullptr;
    linkDesc = nullptr;
    std::vector<VInt>().swap(batchSlots);
    refCapacity = 0;
    descCapacity = 0;
    numDescs = 0;
    numDrefs = 0;
    return 0;
}

int SortHead::clean() {
    clean_temp();
    std::vector<uint32_t>().swap(orderSlots);
    zod_delete(recArray);
    recArray = nullptr;
    curRecord = nullptr;
    built = false;
    numRecords = 0;
    numRrefs = 0;
    nextUnsorted = maxRecords;
    processedRefs = 0;
    nextReport = 100000;
    return 0;
}

Large SortHead::set_new_order() {
    Large pos = 0;
    for (SortRecord* r = start_record() ? start_record()->prevRecord : nullptr; r != nullptr; r = r->prevRecord)
        r->refOffset = pos++;
    return pos;
}

Large SortHead::get_new_order(Large i) const {
    if (recArray == nullptr || i >= maxRecords)
        return 0xFFFFFFFF;
    return recArray[i].refOffset;
}

VInt SortHead::find_record(Large* last_low, Large* last_high, Huge old_index) const {
    if (recArray == nullptr)
        return -1;
    Large low = *last_low;
    if (low < maxRecords && recArray[low].oldIndex == old_index) {
        ++*last_low;
        return low;
    }
    Large high = *last_high;
    if (high > 0 && high <= maxRecords && recArray[high - 1].oldIndex == old_index) {
        --*last_high;
        return high - 1;
    }
    return -1;
}

int SortHead::set_old_index(Large i, Huge old_index) {
    if (recArray == nullptr || i >= maxRecords)
        return -1;
    recArray[i].oldIndex = old_index;
    return 0;
}

int SortHead::check_list() const {
    SortRecord* r = start_record();
    if (r == nullptr)
        return -1;
    Large n = 0;
    for (r = r->prevRecord; r != nullptr && n < maxRecords; r = r->prevRecord)
        ++n;
    return n == maxRecords - 1 ? 0 : -1;
}

Large SortHead::debug() const { return descArray != nullptr && numDescs > 0 ? descArray[0].descFreq : 0; }
