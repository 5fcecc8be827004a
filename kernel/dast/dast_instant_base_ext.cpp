// _DastInstantBaseExt: shared items, record ids, journal, deletions, limits
// and snapshot words of a base's instant-update extension.
#include "kernel/dast/dast_instant_base_ext.h"

#include <algorithm>

#include "kernel/dast/dast_info_list.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

namespace {

int instant_verbose() {
    static int verbose = ZodTracer::announce("INSTANT_UPDATE_VERBOSE", &verbose, __FILE__, __LINE__);
    return verbose;
}

const JournalItem NO_JOURNAL_ITEM = {_DastInstantBaseExt::NO_BLOCK, FM_NONE, FM_NONE};

// Block ids are unsigned 64-bit numbers carried in a signed type.
VUint block_of(Huge block_id) { return static_cast<VUint>(block_id); }

}  // namespace

volatile Large* DastDeletionArray::reserve(Large idx) {
    if (sharedRoot == nullptr || idx == FM_NONE)
        return nullptr;
    volatile char* block = write_block(idx >> numBits);
    return block ? reinterpret_cast<volatile Large*>(block) + (idx & bitMask) : nullptr;
}

Large DastDeletionArray::get_stored(Large idx) const {
    volatile Large* at = get_ref(idx);
    if (at != nullptr)
        return *at;
    if (sharedRoot == nullptr || idx == FM_NONE)
        return FM_NONE;
    // The writer stores the element before it links the tree node that
    // names it (a release store), so a reader that came through the node
    // finds it here.
    volatile char* block = read_block(idx >> numBits);
    if (block == nullptr)
        return FM_NONE;
    return __atomic_load_n(reinterpret_cast<volatile Large*>(block) + (idx & bitMask), __ATOMIC_ACQUIRE);
}

int DelIdCompare::cmp(Large value, Large key) {
    Large record_id = delArr->get_stored(key);
    return value < record_id ? -1 : (value > record_id ? 1 : 0);
}

Large _DastInstantBaseExt::Control::magic() {
    return static_cast<Large>(magic_number("BCNTR"));
}

_DastInstantBaseExt::_DastInstantBaseExt(ZodFileMapMem* mem, Large first_record_id)
    : mapMem(mem),
      sharedData(nullptr),
      blockArr(mem, JOURNAL_PER_BLOCK, NO_JOURNAL_ITEM),
      delArr(mem, DELETIONS_PER_BLOCK),
      delIdCmp(&delArr),
      delIdTree(mem, &delIdCmp),
      firstRecordId(first_record_id),
      fromRecordId(0),
      fromDeleteId(0),
      toRecordId(FM_NONE),
      toDeleteId(FM_NONE) {}

DastInstantBaseExt* dast_make_instant_base_ext(ZodFileMapMem* mem, Large first_record_id) {
    return new _DastInstantBaseExt(mem, first_record_id);
}

int _DastInstantBaseExt::create() {
    volatile Control* control = mapMem->create_item<Control>();
    if (control == nullptr)
        return ZOD_ERROR("sharedData = mapMem->create_item<Control>()", -1, -1);
    control->init(Control::magic(), sizeof(Control));
    control->maxRecordId = firstRecordId - 1;
    control->stateSign = 0;
    sharedData = control;
    if (blockArr.create() < 0)
        return ZOD_ERROR("blockArr.create()", -1, -1);
    if (delArr.create() < 0)
        return ZOD_ERROR("delArr.create()", -1, -1);
    if (delIdTree.create() < 0)
        return ZOD_ERROR("delIdTree.create()", -1, -1);
    return 0;
}

int _DastInstantBaseExt::load() {
    sharedData = mapMem->attach_item<Control>();
    if (sharedData == nullptr)
        return ZOD_ERROR("sharedData = mapMem->attach_item<Control>()", -1, -1);
    if (blockArr.load() < 0)
        return ZOD_ERROR("blockArr.load()", -1, -1);
    if (delArr.load() < 0)
        return ZOD_ERROR("delArr.load()", -1, -1);
    if (delIdTree.load() < 0)
        return ZOD_ERROR("delIdTree.load()", -1, -1);
    return 0;
}

Large _DastInstantBaseExt::get_next_record_id() {
    if (sharedData == nullptr)
        return ZOD_ERROR("sharedData", -1, FM_NONE);
    Large max_id = shared_load_acquire(&sharedData->maxRecordId);
    for (;;) {
        Large before = zod_compare_and_swap(&sharedData->maxRecordId, max_id + 1, max_id);
        if (before == max_id)
            return max_id + 1;
        max_id = before;
    }
}

Large _DastInstantBaseExt::get_next_delete_id() const {
    return delArr.get_num_items();
}

VInt _DastInstantBaseExt::update_journal(Huge block_id, Large record_id, Large delete_id) {
    Large n = blockArr.get_num_items();
    if (n > 0) {
        VUint last = blockArr.get(n - 1).blockId;
        if (last == block_of(block_id))
            return n - 1;
        // A lower block id would leave the journal unordered, and its binary
        // searches wrong.
        if (block_of(block_id) < last)
            return ZOD_ERROR("block_id >= blockArr.get(n - 1).blockId", -1, -1);
    }
    JournalItem item = {block_of(block_id), record_id, delete_id};
    if (blockArr.set(n, item) < 0)
        return ZOD_ERROR("blockArr.set(n, item)", -1, -1);
    return n;
}

VInt _DastInstantBaseExt::append_deletion(Large record_id) {
    Large i = delArr.get_num_items();
    // The element is stored first and counted last: the tree can take its
    // node before anything is counted, and a node the map cannot supply
    // leaves no deletion counted that the tree lacks.
    volatile Large* slot = delArr.reserve(i);
    if (slot == nullptr)
        return ZOD_ERROR("delArr.reserve(i)", -1, -1);
    // Release: the tree's links that reach node i are stored after this.
    __atomic_store_n(slot, record_id, __ATOMIC_RELEASE);
    if (delIdTree.insert(i, record_id) < 0)
        return ZOD_ERROR("delIdTree.insert(i, record_id)", -1, -1);
    delArr.raise_count(i);
    return i;
}

bool _DastInstantBaseExt::has_deletion(Large record_id) const {
    if (delArr.get_num_items() == 0)
        return false;
    return delIdTree.search(record_id) != FM_NONE;
}

Large _DastInstantBaseExt::record_limit() const {
    if (toRecordId != FM_NONE)
        return toRecordId;
    return sharedData ? shared_load_acquire(&sharedData->maxRecordId) + 1 : firstRecordId;
}

Large _DastInstantBaseExt::delete_limit() const {
    Large count = delArr.get_num_items();
    return toDeleteId < count ? toDeleteId : count;
}

Large _DastInstantBaseExt::get_max_record_id() const {
    return record_limit() - 1;
}

Large _DastInstantBaseExt::get_num_records() const {
    Large limit = record_limit();
    Large lower = std::max(fromRecordId, firstRecordId);
    // An empty built base starts at id 0 with the limit 0 (the highest id
    // handed out wraps to 0xFFFFFFFF).
    return limit > lower ? limit - lower : 0;
}

VInt _DastInstantBaseExt::get_journal_item(Huge block_id, JournalItem* item) const {
    VUint wanted = block_of(block_id);
    const Large n = get_num_journal_items();
    Large lo = 0;
    Large hi = n;
    while (lo < hi) {
        Large mid = lo + (hi - lo) / 2;
        if (blockArr.get(mid).blockId < wanted)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo >= n)
        return -1;
    *item = blockArr.get(lo);
    return lo;
}

Large _DastInstantBaseExt::get_from_record_id(Huge block_id) const {
    JournalItem item;
    if (block_id == 0 || get_journal_item(block_id, &item) < 0)
        return FM_NONE;
    return item.recordId;
}

Huge _DastInstantBaseExt::get_block_id(Large record_id) const {
    // The first entry whose record id is above `record_id`; the one before it.
    Large lo = 0;
    Large hi = get_num_journal_items();
    while (lo < hi) {
        Large mid = lo + (hi - lo) / 2;
        if (blockArr.get(mid).recordId <= record_id)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 0)
        return static_cast<Huge>(NO_BLOCK);
    return static_cast<Huge>(blockArr.get(lo - 1).blockId);
}

void _DastInstantBaseExt::trace_from(const char* why) const {
    if (!instant_verbose())
        return;
    ZodReporter* rep = ZodReporter::use_default();
    rep->printf("[IU_VERBOSE] Blend DastInstantBaseExt::fromRecordId = %u (%s)", fromRecordId, why);
    rep->printf("[IU_VERBOSE] Blend DastInstantBaseExt::fromDeleteId = %u (%s)", fromDeleteId, why);
}

Large _DastInstantBaseExt::set_from_limit(Huge block_id) {
    JournalItem item;
    if (block_id == 0) {
        fromDeleteId = 0;
        fromRecordId = firstRecordId;
        trace_from("no block id");
    } else if (get_journal_item(block_id, &item) >= 0) {
        fromRecordId = item.recordId;
        fromDeleteId = item.deleteId;
        trace_from("from journal");
    } else {
        // Nothing of the extension is newer than the base. Without a
        // snapshot the live limits stand in for the snapshot's, so that
        // records of later blocks are not hidden.
        fromRecordId = record_limit();
        fromDeleteId = delete_limit();
        trace_from("no journal");
    }
    return fromRecordId;
}

DastInfoList* _DastInstantBaseExt::make_delset(ZodAttach* at) {
    Large to = delete_limit();
    Large from = std::min(fromDeleteId, to);
    Large n = to - from;
    // Bounded by the deletions the map really holds, not by its count alone.
    Large backed = delArr.get_num_backed(to);
    if (backed < to)
        n = backed > from ? backed - from : 0;
    // Only records below the limit exist; a deletion naming another is damage.
    const Large records = record_limit();
    Large* ids = static_cast<Large*>(at->alloc(sizeof(Large) * (static_cast<size_t>(n) + 1)));
    Large kept = 0;
    for (Large k = 0; k < n; k++) {
        Large id = delArr.get(from + k);
        if (id < records)
            ids[kept++] = id;
    }
    n = kept;
    std::sort(ids, ids + n);
    Large unique = static_cast<Large>(std::unique(ids, ids + n) - ids);
    DastInfoList* list = DastInfoList::create(at, DastInfoList(static_cast<int>(unique), ids, nullptr));
    const Large hidden_to = std::min(fromRecordId, records);
    if (firstRecordId < hidden_to) {
        // Instant records older than the from limit are hidden: the base
        // already holds them.
        Large* range = static_cast<Large*>(at->alloc(sizeof(Large) * 2));
        range[0] = firstRecordId;
        range[1] = hidden_to;
        DastInfoList hidden(2, range, true);
        if (list->union_with(&hidden, at) < 0)
            return static_cast<DastInfoList*>(ZOD_ERROR("list->union_with(&hidden, at)", -1, nullptr));
    }
    return list;
}

void _DastInstantBaseExt::trace_limits(const char* operation) const {
    if (!instant_verbose())
        return;
    ZodReporter* rep = ZodReporter::use_default();
    rep->printf("[IU_VERBOSE] %s DastInstantBaseExt::toRecordId = %u", operation, toRecordId);
    rep->printf("[IU_VERBOSE] %s DastInstantBaseExt::toDeleteId = %u", operation, toDeleteId);
}

int _DastInstantBaseExt::create_snapshot(SnapshotIter* iter) const {
    // Deletions first: every record a counted deletion names was added
    // before it, so the record limit read after covers them, even when the
    // words are taken while a writer goes on.
    Large count = delArr.get_num_items();
    Large limit = sharedData ? shared_load_acquire(&sharedData->maxRecordId) + 1 : firstRecordId;
    iter->append(limit);
    iter->append(count);
    if (instant_verbose()) {
        ZodReporter* rep = ZodReporter::use_default();
        rep->printf("[IU_VERBOSE] Create DastInstantBaseExt::toRecordId = %u", limit);
        rep->printf("[IU_VERBOSE] Create DastInstantBaseExt::toDeleteId = %u", count);
    }
    return 2;
}

int _DastInstantBaseExt::activate_snapshot(SnapshotIter* iter) {
    Large limit = iter->fetch();
    Large count = iter->fetch();
    // A snapshot was taken from the live words, which only grow: a word
    // beyond what the map holds now is damage and is cut back to it.
    Large lowest = firstRecordId;
    Large highest = sharedData ? shared_load_acquire(&sharedData->maxRecordId) + 1 : firstRecordId;
    if (highest < lowest)
        highest = lowest;
    toRecordId = std::clamp(limit, lowest, highest);
    toDeleteId = std::min(count, delArr.get_num_backed(delArr.get_num_items()));
    trace_limits("Activate");
    return 2;
}

int _DastInstantBaseExt::release_snapshot() {
    toRecordId = FM_NONE;
    toDeleteId = FM_NONE;
    trace_limits("Release");
    return 2;
}

int _DastInstantBaseExt::clean_snapshot(SnapshotIter* iter) {
    Large record_limit = iter->fetch();
    Large delete_count = iter->fetch();
    if (instant_verbose()) {
        ZodReporter* rep = ZodReporter::use_default();
        rep->printf("[IU_VERBOSE] Clean DastInstantBaseExt::toRecordId = %u", record_limit);
        rep->printf("[IU_VERBOSE] Clean DastInstantBaseExt::toDeleteId = %u", delete_count);
    }
    return 2;
}
