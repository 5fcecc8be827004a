#include "kernel/zod/zod_filemap_info.h"

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_filemap_mem.h"

Large filemap_load_link(const InstLargeArray& array, Large idx) {
    const volatile Large* ref = array.get_ref(idx);
    return ref != nullptr ? shared_load_acquire(ref) : FM_NONE;
}

int filemap_store_link(InstLargeArray& array, Large idx, Large value) {
    volatile Large* ref = array.get_ref(idx);
    if (ref != nullptr) {
        shared_store_release(ref, value);
        return 0;
    }
    return array.set(idx, value);
}

// ---- single info ----

ZodFileMapSingleInfo::ZodFileMapSingleInfo(ZodFileMapMem* mem, bool use_reverse)
    : infoList(mem, FILEMAP_INFO_BLOCK, FM_NONE),
      startArray(mem, FILEMAP_INFO_BLOCK, FM_NONE),
      revArray(use_reverse ? new InstLargeArray(mem, FILEMAP_INFO_BLOCK, FM_NONE) : nullptr) {}

ZodFileMapSingleInfo::~ZodFileMapSingleInfo() { delete revArray; }

int ZodFileMapSingleInfo::create() {
    if (infoList.create() < 0 || startArray.create() < 0)
        return -1;
    if (revArray != nullptr && revArray->create() < 0)
        return -1;
    return 0;
}

int ZodFileMapSingleInfo::load() {
    if (infoList.load() < 0)
        return ZOD_ERROR("infoList.load()", -1, -1);
    if (startArray.load() < 0)
        return ZOD_ERROR("startArray.load()", -1, -1);
    if (revArray != nullptr && revArray->load() < 0)
        return ZOD_ERROR("revArray->load()", -1, -1);
    return 0;
}

bool ZodFileMapSingleInfo::list_holds(Large first, Large info) const {
    Large n = filemap_list_length(first, [this](Large v) { return filemap_load_link(infoList, v); });
    Large v = first;
    for (Large i = 0; i < n; ++i) {
        if (v == info)
            return true;
        v = filemap_load_link(infoList, v);
    }
    return false;
}

int ZodFileMapSingleInfo::append(Large index, Large info) {
    if (index == FM_NONE || info == FM_NONE)
        return -1;
    Large prev = filemap_load_link(startArray, index);
    if (revArray != nullptr) {
        if (filemap_load_link(*revArray, info) != FM_NONE)
            return -1;
    } else if (filemap_load_link(infoList, info) != FM_NONE || list_holds(prev, info)) {
        return -1;
    }
    // The new value's entries are unreachable until the start moves to it,
    // so a failure can take them back.
    if (prev != FM_NONE && infoList.set(info, prev) < 0)
        return -1;
    if (revArray != nullptr && revArray->set(info, index) < 0) {
        filemap_store_link(infoList, info, FM_NONE);
        return -1;
    }
    if (filemap_store_link(startArray, index, info) < 0) {
        filemap_store_link(infoList, info, FM_NONE);
        if (revArray != nullptr)
            filemap_store_link(*revArray, info, FM_NONE);
        return -1;
    }
    return 0;
}

Large ZodFileMapSingleInfo::get_forward(Large index, Large** infos, ZodAttach* at) const {
    Large first = filemap_load_link(startArray, index);
    // The count of a damaged map bounds nothing: a looping list stops at its
    // first repeated value, and every value but the last has its entry in a
    // block the map holds, so the array below is paid for by the map.
    Large n = filemap_list_length(first, [this](Large v) { return filemap_load_link(infoList, v); });
    if (n == 0)
        return 0;
    Large* values = static_cast<Large*>(at->alloc(static_cast<size_t>(n) * sizeof(Large)));
    Large v = first;
    for (Large i = n; i > 0; --i) {
        values[i - 1] = v;
        v = filemap_load_link(infoList, v);
    }
    *infos = values;
    return n;
}

Large ZodFileMapSingleInfo::get_reverse(Large info) const {
    return revArray != nullptr ? filemap_load_link(*revArray, info) : FM_NONE;
}

// ---- multi info ----

ZodFileMapMultiInfo::ZodFileMapMultiInfo(ZodFileMapMem* mem)
    : infoList(mem, FILEMAP_INFO_BLOCK, Item(FM_NONE, FM_NONE)), startArray(mem, FILEMAP_INFO_BLOCK, FM_NONE) {}

ZodFileMapMultiInfo::~ZodFileMapMultiInfo() = default;

int ZodFileMapMultiInfo::create() {
    if (infoList.create() < 0 || startArray.create() < 0)
        return -1;
    return 0;
}

int ZodFileMapMultiInfo::load() {
    if (infoList.load() < 0)
        return ZOD_ERROR("infoList.load()", -1, -1);
    if (startArray.load() < 0)
        return ZOD_ERROR("startArray.load()", -1, -1);
    return 0;
}

int ZodFileMapMultiInfo::append(Large index, Large info) {
    if (index == FM_NONE)
        return -1;
    Large start = start_of(index);
    // The item is complete, link included, before its count is published.
    Large new_index = infoList.append(Item(info, start));
    if (new_index == FM_NONE)
        return -1;
    // A failure here leaves an unreachable item behind; the list is unchanged.
    return filemap_store_link(startArray, index, new_index);
}

bool ZodFileMapMultiInfo::get_item(Large pos, Item* item) const {
    const volatile Item* ref = infoList.get_ref(pos);
    if (ref == nullptr)
        return false;
    item->itemValue = ref->itemValue;
    item->nextItem = ref->nextItem;
    return true;
}

Large ZodFileMapMultiInfo::next_item(Large pos) const {
    const volatile Item* ref = infoList.get_ref(pos);
    if (ref == nullptr)
        return FM_NONE;
    // Items link only to older ones, which exist unless the map is damaged
    // (an index in a block that is absent or refused).
    Large next = ref->nextItem;
    return next < pos && infoList.get_ref(next) != nullptr ? next : FM_NONE;
}

Large ZodFileMapMultiInfo::start_of(Large key) const {
    Large start = filemap_load_link(startArray, key);
    // Items are only ever appended, so every item of a sound map lies in the
    // blocks present in order from block 0; a walk down from such a start
    // visits no more items than the map really holds.
    if (start == FM_NONE || infoList.get_num_backed(start + 1) <= start)
        return FM_NONE;
    return infoList.get_ref(start) != nullptr ? start : FM_NONE;
}

Large ZodFileMapMultiInfo::get_forward(Large index, Large** infos, ZodAttach* at) const {
    Large start = start_of(index);
    Large n = 0;
    for (Large pos = start; pos != FM_NONE; pos = next_item(pos))
        ++n;
    Large* values = static_cast<Large*>(at->alloc(static_cast<size_t>(n) * sizeof(Large)));
    // The same walk again; should the map change in between, the values it
    // no longer finds read as FM_NONE.
    Large pos = start;
    Item item;
    for (Large i = n; i > 0; --i) {
        values[i - 1] = get_item(pos, &item) ? item.itemValue : FM_NONE;
        pos = next_item(pos);
    }
    *infos = values;
    return n;
}
