#include "kernel/zod/zod_instant_info.h"

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

// ---- ZodInstMultiInfo ----

ZodInstMultiInfo::ZodInstMultiInfo(ZodFileMapMem* mem, Large offset)
    : ZodFileMapMultiInfo(mem),
      idxOffset(offset),
      maxInfo(FM_NONE),
      stateTo(FM_NONE),
      itemsTo(FM_NONE),
      valueLimit(0) {}

ZodInstMultiInfo::~ZodInstMultiInfo() = default;

void ZodInstMultiInfo::trace(const char* operation, Large state_to, Large items_to, Large max_info) const {
    static int verbose = ZodTracer::announce("INSTANT_UPDATE_VERBOSE", &verbose, __FILE__, __LINE__);
    if (!verbose)
        return;
    ZodReporter* rep = ZodReporter::use_default();
    rep->printf("[IU_VERBOSE] %s ZodInstMultiInfo::stateTo = %u", operation, state_to);
    rep->printf("[IU_VERBOSE] %s ZodInstMultiInfo::itemsTo = %u", operation, items_to);
    rep->printf("[IU_VERBOSE] %s ZodInstMultiInfo::maxInfo = %u", operation, max_info);
}

int ZodInstMultiInfo::append(Large index, Large info) {
    if (index == FM_NONE || index < idxOffset)
        return -1;
    return ZodFileMapMultiInfo::append(index - idxOffset, info);
}

Large ZodInstMultiInfo::get_num_items(bool total) const {
    if (!total && itemsTo != FM_NONE)
        return itemsTo;
    return startArray.get_num_items();
}

Large ZodInstMultiInfo::value_at(Large pos) const {
    const volatile Item* item = infoList.get_ref(pos);
    return item != nullptr ? item->itemValue : FM_NONE;
}

Large ZodInstMultiInfo::visible_start(Large index, bool* skipped) const {
    Large pos = index >= idxOffset ? start_of(index - idxOffset) : FM_NONE;
    // Items at or beyond the snapshot's limit were appended after it.
    while (pos != FM_NONE && pos >= stateTo) {
        pos = next_item(pos);
        *skipped = true;
    }
    return pos;
}

Large ZodInstMultiInfo::get_size_and_pos(Large index, Large* start_pos, bool* is_artificial) const {
    if (index == FM_NONE)
        return FM_NONE;
    bool skipped = false;
    Large pos = visible_start(index, &skipped);
    Large count = 0;
    for (Large p = pos; p != FM_NONE; p = next_item(p)) {
        if (value_at(p) < valueLimit) {
            skipped = true;
            break;
        }
        ++count;
    }
    if (start_pos != nullptr)
        *start_pos = pos;
    if (is_artificial != nullptr)
        *is_artificial = count == 0 && !skipped;
    return count;
}

Large ZodInstMultiInfo::get_size(Large index, bool* is_artificial) const {
    Large pos;
    return get_size_and_pos(index, &pos, is_artificial);
}

void ZodInstMultiInfo::fill_backwards(Large pos, Large n, Large* out) const {
    for (Large i = n; i > 0; --i) {
        out[i - 1] = value_at(pos);
        pos = next_item(pos);
    }
}

Large ZodInstMultiInfo::get_forward(Large index, const Large** infos, ZodAttach* at, bool* is_artificial) const {
    Large pos = FM_NONE;
    Large n = get_size_and_pos(index, &pos, is_artificial);
    if (n == FM_NONE) {
        *infos = nullptr;
        return FM_NONE;
    }
    Large* values = static_cast<Large*>(at->alloc(static_cast<size_t>(n) * sizeof(Large)));
    fill_backwards(pos, n, values);
    *infos = values;
    return n;
}

Large ZodInstMultiInfo::copy_forward(Large index, Large* usable, Large num_usable, bool* is_artificial) const {
    Large pos = FM_NONE;
    Large n = get_size_and_pos(index, &pos, is_artificial);
    if (n == FM_NONE)
        return 0;
    // Keep the oldest values: skip the newest ones that do not fit.
    for (; n > num_usable; --n)
        pos = next_item(pos);
    fill_backwards(pos, n, usable);
    return n;
}

int ZodInstMultiInfo::get_forward(Large index, const ZodIdMap* info_handle, const Large** infos, ZodAttach* at,
                                  bool* is_artificial) const {
    const Large* saved = nullptr;
    Large m = info_handle != nullptr ? info_handle->get_array(index, &saved) : 0;
    Large n = get_size(index, is_artificial);
    if (info_handle == nullptr) {
        if (n == FM_NONE) {
            *infos = static_cast<Large*>(at->alloc(0));
            return 0;
        }
        Large* values = static_cast<Large*>(at->alloc(static_cast<size_t>(n) * sizeof(Large)));
        n = copy_forward(index, values, n, nullptr);
        *infos = values;
        return static_cast<int>(n);
    }
    if ((n == FM_NONE || n == 0) && m > 0) {
        *infos = saved;
        return static_cast<int>(m);
    }
    if (n == FM_NONE) {
        *infos = static_cast<Large*>(at->alloc(0));
        return 0;
    }
    Large* values = static_cast<Large*>(at->alloc((static_cast<size_t>(m) + n) * sizeof(Large)));
    if (m > 0)
        info_handle->get_array_copy(index, values, m);
    n = copy_forward(index, values + m, n, nullptr);
    *infos = values;
    return static_cast<int>(m + n);
}

Large ZodInstMultiInfo::get_first(Large index) const {
    if (index == FM_NONE)
        return FM_NONE;
    bool skipped = false;
    Large pos = visible_start(index, &skipped);
    if (pos == FM_NONE || value_at(pos) < valueLimit)
        return FM_NONE;
    for (Large next = next_item(pos); next != FM_NONE && value_at(next) >= valueLimit; next = next_item(pos))
        pos = next;
    return value_at(pos);
}

Large ZodInstMultiInfo::get_max_info() {
    if (maxInfo != FM_NONE)
        return maxInfo;
    Large result = valueLimit;
    // The key count comes from the map or the snapshot and may be anything
    // up to 2^32: only start blocks the map holds are read, and the walks
    // past items newer than the snapshot share one budget, as in a sound map
    // every item lies in one key's list only.
    Large num = get_num_items(false);
    Large total = startArray.get_num_items();
    if (num > total)
        num = total;
    startArray.update_offsets();
    VUint reach = static_cast<VUint>(startArray.get_num_knowns()) << startArray.get_num_bits();
    if (reach < num)
        num = static_cast<Large>(reach);
    Large budget = infoList.get_num_backed(infoList.get_num_items());
    const Large block = Large{1} << startArray.get_num_bits();
    const Large* absent = startArray.get_def_value();
    for (Large first = 0; first < num;) {
        Large span = block - (first & (block - 1));
        if (span > num - first)
            span = num - first;
        const volatile Large* starts = startArray.get(first, span);
        if (starts == nullptr)
            break;
        if (starts != absent + (first & (block - 1))) {
            for (Large i = 0; i < span; ++i) {
                Large pos = start_of(first + i);
                while (pos != FM_NONE && pos >= stateTo && budget > 0) {
                    pos = next_item(pos);
                    --budget;
                }
                if (pos != FM_NONE && pos < stateTo && value_at(pos) > result)
                    result = value_at(pos);
            }
        }
        first += span;
    }
    maxInfo = result;
    return maxInfo;
}

int ZodInstMultiInfo::set_from_limit(Large value_limit) {
    if (value_limit != valueLimit) {
        valueLimit = value_limit;
        maxInfo = FM_NONE;
    }
    static int verbose = ZodTracer::announce("INSTANT_UPDATE_VERBOSE", &verbose, __FILE__, __LINE__);
    if (verbose) {
        ZodReporter* rep = ZodReporter::use_default();
        rep->printf("[IU_VERBOSE] Blend ZodInstMultiInfo::valueLimit = %u", valueLimit);
        rep->printf("[IU_VERBOSE] Blend ZodInstMultiInfo::maxInfo = %u", maxInfo);
    }
    return static_cast<int>(valueLimit);
}

int ZodInstMultiInfo::snapshot_len() const { return 2; }

int ZodInstMultiInfo::create_snapshot(SnapshotIter* iter) const {
    if (iter == nullptr)
        return 0;
    // The counts are published after the items they cover are complete.
    Large items = infoList.get_num_items();
    Large keys = startArray.get_num_items();
    iter->append(items);
    iter->append(keys);
    trace("Create", items, keys, maxInfo);
    return 2;
}

int ZodInstMultiInfo::activate_snapshot(SnapshotIter* iter) {
    if (iter == nullptr)
        return 0;
    Large state_to = iter->fetch();
    Large items_to = iter->fetch();
    if (state_to != stateTo)
        maxInfo = FM_NONE;
    stateTo = state_to;
    itemsTo = items_to;
    trace("Activate", stateTo, itemsTo, maxInfo);
    return 2;
}

int ZodInstMultiInfo::release_snapshot() {
    maxInfo = FM_NONE;
    stateTo = FM_NONE;
    itemsTo = FM_NONE;
    trace("Release", stateTo, itemsTo, maxInfo);
    return 0;
}

int ZodInstMultiInfo::clean_snapshot(SnapshotIter* iter) {
    if (iter == nullptr)
        return 0;
    iter->fetch();
    iter->fetch();
    trace("Clean", stateTo, itemsTo, maxInfo);
    return 2;
}

// ---- ZodInstantInfo ----

ZodInstantInfo::ZodInstantInfo(ZodFileMapMem* mem, Large offset)
    : forwardInfo(mem, offset), reverseInfo(mem, 0), fromLimit(FM_NONE) {}

ZodInstantInfo::~ZodInstantInfo() = default;

int ZodInstantInfo::put(Large internal_id, Large external_id) {
    Large local = internal_id - forwardInfo.idxOffset;
    Large before = forwardInfo.start_of(local);
    if (forwardInfo.append(internal_id, external_id) < 0)
        return -1;
    if (reverseInfo.append(external_id, internal_id) < 0) {
        // Half a pair must not stay visible: the key's start goes back to its
        // old list, and the new item stays behind, unreachable.
        filemap_store_link(forwardInfo.startArray, local, before);
        return -1;
    }
    return 0;
}

Large ZodInstantInfo::get_forward(Large index, const Large** infos, ZodAttach* at) const {
    return forwardInfo.get_forward(index, infos, at, nullptr);
}

Large ZodInstantInfo::get_reverse(Large index, const Large** infos, ZodAttach* at) const {
    return reverseInfo.get_forward(index, infos, at, nullptr);
}

Large ZodInstantInfo::get_first_forward(Large index) const { return forwardInfo.get_first(index); }

Large ZodInstantInfo::get_reverse(Large index) const {
    if (index < fromLimit)
        return FM_NONE;
    return reverseInfo.get_first(index);
}

Large ZodInstantInfo::get_num_keys() const { return forwardInfo.get_num_keys(); }

int ZodInstantInfo::set_from_limit(Large value_limit) {
    fromLimit = value_limit;
    return forwardInfo.set_from_limit(value_limit);
}

int ZodInstantInfo::create() {
    if (forwardInfo.create() < 0 || reverseInfo.create() < 0)
        return -1;
    return 0;
}

int ZodInstantInfo::load() {
    if (forwardInfo.load() < 0)
        return ZOD_ERROR("forwardInfo.load()", -1, -1);
    if (reverseInfo.load() < 0)
        return ZOD_ERROR("reverseInfo.load()", -1, -1);
    return 0;
}

int ZodInstantInfo::snapshot_len() const { return forwardInfo.snapshot_len() + reverseInfo.snapshot_len(); }

int ZodInstantInfo::create_snapshot(SnapshotIter* iter) const {
    int n = forwardInfo.create_snapshot(iter);
    return n + reverseInfo.create_snapshot(iter);
}

int ZodInstantInfo::activate_snapshot(SnapshotIter* iter) {
    int n = forwardInfo.activate_snapshot(iter);
    return n + reverseInfo.activate_snapshot(iter);
}

int ZodInstantInfo::release_snapshot() {
    int rc = 0;
    if (forwardInfo.release_snapshot() < 0)
        rc = ZOD_ERROR("forwardInfo.release_snapshot()", -1, -1);
    if (reverseInfo.release_snapshot() < 0)
        rc = ZOD_ERROR("reverseInfo.release_snapshot()", -1, -1);
    return rc;
}

int ZodInstantInfo::clean_snapshot(SnapshotIter* iter) {
    int n = forwardInfo.clean_snapshot(iter);
    return n + reverseInfo.clean_snapshot(iter);
}
