// _DastInstantDetectExt: shared arrays, entries and lookups of a detector's
// instant-update extension.
#include "kernel/dast/dast_instant_detect_ext.h"

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"

namespace {

// Null without a map: there is nothing to extend.
DastInstantDetectExt* make_detect_ext(ZodFileMapMem* mem, Large first_detect_id) {
    return mem ? new _DastInstantDetectExt(mem, first_detect_id) : nullptr;
}

[[maybe_unused]] const bool registered = (DastInstantDetectExt::set_maker(&make_detect_ext), true);

}  // namespace

_DastInstantDetectExt::_DastInstantDetectExt(ZodFileMapMem* mem, Large first_detect_id)
    : firstDetectId(first_detect_id), detectToBase(nullptr), detectToField(nullptr) {
    if (first_detect_id == FM_NONE)
        return;
    detectToBase = new ZodFileMapArray<Large>(mem, ENTRIES_PER_BLOCK, FM_NONE);
    detectToField = new ZodFileMapArray<unsigned char>(mem, ENTRIES_PER_BLOCK, static_cast<unsigned char>(NO_FIELD));
}

_DastInstantDetectExt::~_DastInstantDetectExt() {
    delete detectToBase;
    delete detectToField;
}

int _DastInstantDetectExt::create() {
    if (detectToBase != nullptr && detectToBase->create() < 0)
        return ZOD_ERROR("detectToBase->create()", -1, -1);
    if (detectToField != nullptr && detectToField->create() < 0)
        return ZOD_ERROR("detectToField->create()", -1, -1);
    return 0;
}

int _DastInstantDetectExt::load() {
    if (detectToBase != nullptr && detectToBase->load() < 0)
        return ZOD_ERROR("detectToBase->load()", -1, -1);
    if (detectToField != nullptr && detectToField->load() < 0)
        return ZOD_ERROR("detectToField->load()", -1, -1);
    return 0;
}

Large _DastInstantDetectExt::add_hit(Large base_id, int field) {
    if (detectToBase == nullptr)
        return ZOD_ERROR("detectToBase", -1, FM_NONE);
    Large i = detectToBase->get_num_items();
    if (i >= FM_NONE - firstDetectId)
        return ZOD_ERROR("firstDetectId + i", -1, FM_NONE);
    // The field first: the entry-to-base count makes the entry visible, so
    // it is raised last, and only when both elements are written.
    if (detectToField->set(i, static_cast<unsigned char>(field & 0xFF)) < 0)
        return ZOD_ERROR("detectToField->set(i, field)", -1, FM_NONE);
    if (detectToBase->set(i, base_id) < 0)
        return ZOD_ERROR("detectToBase->set(i, base_id)", -1, FM_NONE);
    return firstDetectId + i;
}

int _DastInstantDetectExt::get_first_instant_info_pos(const Large* ids, int n) const {
    if (n <= 0)
        return 0;
    // The first position not below the first id; for a list with repeats
    // that is the first of them, so none of its entries is passed over.
    int lo = 0;
    int hi = n;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (ids[mid] < firstDetectId)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < n ? lo : -1;
}

int _DastInstantDetectExt::get_inst_info_list(Large** list, const Large* ids, int n, int field,
                                              ZodAttach* at) const {
    int p = get_first_instant_info_pos(ids, n);
    if (p < 0)
        return 0;
    int i = p;
    while (i < n && get_field_id(ids[i]) != field)
        i++;
    if (i >= n)
        return 0;
    Large* out = static_cast<Large*>(at->alloc(sizeof(Large) * static_cast<size_t>(n - i)));
    int count = 0;
    for (; i < n; i++)
        if (get_field_id(ids[i]) == field)
            out[count++] = get_base_id(ids[i]);
    *list = out;
    return count;
}

Large _DastInstantDetectExt::get_base_id(Large detect_id) const {
    if (detectToBase == nullptr || detect_id < firstDetectId)
        return FM_NONE;
    return detectToBase->get(detect_id - firstDetectId);
}

int _DastInstantDetectExt::get_field_id(Large detect_id) const {
    if (detectToField == nullptr || detect_id < firstDetectId)
        return NO_FIELD;
    Large idx = detect_id - firstDetectId;
    // Only counted entries: a field written ahead of a failed base id is not one.
    if (idx >= detectToBase->get_num_items())
        return NO_FIELD;
    return detectToField->get(idx);
}
