// Info maps: translation of ids and id lists by the three kinds, counting,
// the orientation-free operations and the saved form.
#include "kernel/dast/dast_info_map.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"

namespace {

constexpr Large kNoId = DastInfoMap::NO_ID;

Large* alloc_ids(ZodAttach* at, VInt n) {
    return n > 0 ? static_cast<Large*>(at->alloc((size_t)n * sizeof(Large))) : nullptr;
}

int usable_len(const DastInfoList* l) { return l->infoList != nullptr && l->infoLength > 0 ? l->infoLength : 0; }

// Ascending ids without repeats, in place; the new length. Maps whose lists
// are not ordered (chained or updated relations) can give any order.
int make_single(Large* ids, int n) {
    bool ordered = true;
    for (int i = 1; i < n && ordered; ++i)
        ordered = ids[i - 1] < ids[i];
    if (ordered)
        return n;
    std::sort(ids, ids + n);
    return (int)(std::unique(ids, ids + n) - ids);
}

// Pairs ascending and disjoint, in place: pairs that overlap or touch merge,
// empty pairs go. The new length.
int make_from_to(Large* borders, int n) {
    int pairs = n / 2;
    bool ordered = true;
    for (int p = 0; p < pairs && ordered; ++p)
        ordered = borders[2 * p] < borders[2 * p + 1] && (p == 0 || borders[2 * p - 1] < borders[2 * p]);
    if (ordered)
        return pairs * 2;
    std::vector<std::pair<Large, Large>> v;
    v.reserve((size_t)pairs);
    for (int p = 0; p < pairs; ++p)
        if (borders[2 * p] < borders[2 * p + 1])
            v.emplace_back(borders[2 * p], borders[2 * p + 1]);
    std::sort(v.begin(), v.end());
    int w = 0;
    for (auto& [f, t] : v) {
        if (w > 0 && f <= borders[w - 1]) {
            borders[w - 1] = std::max(borders[w - 1], t);
        } else {
            borders[w++] = f;
            borders[w++] = t;
        }
    }
    return w;
}

// An input list as SINGLE or FROM_TO: a REFERENCE list converted into `at`.
bool plain_input(const DastInfoList* input, ZodAttach* at, DastInfoList* out) {
    if (input == nullptr || input->listType == DastInfoList::NOT_USED)
        return false;
    *out = *input;
    return out->ensure_no_reference(at) == 0;
}

// A copy of the map's list for `key` as a SINGLE list in `at`.
DastInfoList* id_map_list(const ZodIdMap* map, Large key, ZodAttach* at) {
    IdList l = map != nullptr ? map->get(key) : IdList{0, nullptr};
    Large* ids = alloc_ids(at, l.length);
    if (l.length > 0)
        std::memcpy(ids, l.values, (size_t)l.length * sizeof(Large));
    int n = make_single(ids, (int)l.length);
    return DastInfoList::create(at, DastInfoList(n, ids, false));
}

Large first_of(const ZodIdMap* map, Large key) { return map != nullptr ? map->get_first(key) : kNoId; }

}  // namespace

// ---------------------------------------------------------------- base

DastInfoMap::~DastInfoMap() = default;

int DastInfoMap::unref() {
    // acq_rel: the deleting holder sees every other holder's use as done.
    int left = refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0 && isMapped == 0)
        delete this;
    return left;
}

DastInfoList* DastInfoMap::new_list(ZodAttach* at, int n, const Large* ids, int type, const Large* ref_list) {
    DastInfoList* l = DastInfoList::create(at);
    l->infoList = n > 0 ? ids : nullptr;
    l->infoLength = n;
    l->listType = (DastInfoList::Type)type;
    l->refList = type == DastInfoList::REFERENCE ? ref_list : nullptr;
    return l;
}

VInt DastInfoMap::get_num_entries(const DastInfoList* context) const {
    return context != nullptr ? context->get_size() : -1;
}

int DastInfoMap::up(int input_len, const Large* input, Large** output, int has_intervals, ZodAttach* at) const {
    DastInfoList in(input_len, input, has_intervals != 0);
    DastInfoList* out = up(&in, at);
    if (out == nullptr || out->ensure_no_reference(at) < 0)
        return -1;
    *output = const_cast<Large*>(out->infoList);
    return std::max(out->infoLength, 0);
}

int DastInfoMap::down(int input_len, const Large* input, Large** output, int has_intervals, ZodAttach* at) const {
    DastInfoList in(input_len, input, has_intervals != 0);
    DastInfoList* out = down(&in, at);
    if (out == nullptr || out->ensure_no_reference(at) < 0)
        return -1;
    *output = const_cast<Large*>(out->infoList);
    return std::max(out->infoLength, 0);
}

DastInfoList* DastInfoMap::entry2abstraction(const DastInfoList* input, ZodAttach* at) const {
    switch (fieldLevel) {
    case COARSER:
        return down(input, at);
    case SIMILAR:
    case FINER:
        return up(input, at);
    default:
        return nullptr;
    }
}

Large DastInfoMap::entry2abstraction(Large id) const {
    switch (fieldLevel) {
    case COARSER:
        return down(id);
    case SIMILAR:
    case FINER:
        return up(id);
    default:
        return 0;
    }
}

DastInfoList* DastInfoMap::reverse(const DastInfoList* input, ZodAttach* at) const {
    switch (fieldLevel) {
    case COARSER:
        return up(input, at);
    case SIMILAR:
    case FINER:
        return down(input, at);
    default:
        return nullptr;
    }
}

Large DastInfoMap::reverse(Large id) const {
    switch (fieldLevel) {
    case COARSER:
        return up(id);
    case SIMILAR:
    case FINER:
        return down(id);
    default:
        return 0;
    }
}

int DastInfoMap::get_range(Large rid, Large* entry_id, Large* from, Large* to) const {
    switch (fieldLevel) {
    case COARSER:
        return range(rid, entry_id, from, to);
    case SIMILAR:
    case FINER:
        if (entry_id != nullptr)
            *entry_id = rid;
        if (from != nullptr && to != nullptr) {
            *from = rid;
            *to = rid + 1;
        }
        return 0;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------- saved form

int DastInfoMap::save_map(const DastInfoMap* map, ZodFile* file) {
    if (map == nullptr)
        return ZOD_ERROR("save_map(map, file)", -1, -1);
    file->put_int((int)map->fieldLevel);
    if (map->save(file) < 0)
        return ZOD_ERROR("save(file)", -1, -1);
    return 0;
}

DastInfoMap* DastInfoMap::read_map(ZodFile* file) {
    int level, kind;
    try {
        level = file->get_int();
        kind = file->get_int();
    } catch (ZodException&) {
        return (DastInfoMap*)ZOD_ERROR("file->get_int()", -1, (void*)nullptr);
    }
    if (file->has_failed())
        return (DastInfoMap*)ZOD_ERROR("file->get_int()", -1, (void*)nullptr);
    if (level < SIMILAR || level > FINER)
        return (DastInfoMap*)ZOD_ERROR("level = file->get_int()", level, (void*)nullptr);
    DastInfoMap* map;
    switch (kind) {
    case SINGLE_MAP:
        map = new DastSingleInfoMap((FieldLevel)level);
        break;
    case INTERVAL_MAP:
        map = new DastIntervalInfoMap((FieldLevel)level);
        break;
    case OFFSET_MAP:
        map = new DastOffsetInfoMap(0, (FieldLevel)level);
        break;
    default:
        return (DastInfoMap*)ZOD_ERROR("kind = file->get_int()", kind, (void*)nullptr);
    }
    if (map->read(file) < 0) {
        delete map;
        return (DastInfoMap*)ZOD_ERROR("map->read(file)", -1, (void*)nullptr);
    }
    return map;
}

namespace {

// Whether the id map has at most `max_keys` keys and every id it holds is
// below `id_end`. Walks the stored lists only, so the cost follows the data.
bool id_map_fits(const ZodIdMap* m, VUint max_keys, VUint id_end) {
    if (m == nullptr)
        return true;
    if (m->numKeys > max_keys)
        return false;
    for (Large index = 0;; ++index) {
        const Large* values = nullptr;
        VInt n = m->get_by_index(index, nullptr, &values);
        if (n < 0)
            return true;
        for (VInt i = 0; i < n && values != nullptr; ++i)
            if (values[i] >= id_end)
                return false;
    }
}

}  // namespace

bool DastInfoMap::fits_records(const DastInfoMap* map, Large num_records) {
    if (map == nullptr)
        return true;
    if (const auto* o = dynamic_cast<const DastOffsetInfoMap*>(map))
        return (VInt)o->offsetVal >= -(VInt)num_records && (VInt)o->offsetVal <= (VInt)num_records;
    if (const auto* s = dynamic_cast<const DastSingleInfoMap*>(map)) {
        const DastInterval* runs = s->singleReverse;
        if (runs->get_num_records() > num_records)
            return false;
        // A saved forward map: fine ids of the runs, real coarse ids only.
        return id_map_fits(s->singleForward.load(std::memory_order_acquire), runs->get_num_records(),
                           runs->get_num_entries());
    }
    if (const auto* m = dynamic_cast<const DastIntervalInfoMap*>(map))
        // Both sides number records or runs of records: at most one key per
        // border, ids below the record count.
        return id_map_fits(m->intForward, (VUint)num_records + 1, num_records) &&
               id_map_fits(m->intReverse, (VUint)num_records + 1, num_records);
    return false;
}

// ---------------------------------------------------------------- offset map

int DastOffsetInfoMap::read(ZodFile* file) {
    try {
        offsetVal = file->get_int();
    } catch (ZodException&) {
        return ZOD_ERROR("offsetVal = file->get_int()", -1, -1);
    }
    return file->has_failed() ? ZOD_ERROR("offsetVal = file->get_int()", -1, -1) : 0;
}

int DastOffsetInfoMap::save(ZodFile* file) const {
    file->put_int((int)OFFSET_MAP);
    file->put_int(offsetVal);
    return 0;
}

int DastOffsetInfoMap::range(Large rid, Large* entry_id, Large* from, Large* to) const {
    if (entry_id != nullptr)
        *entry_id = rid - (Large)offsetVal;
    if (from != nullptr && to != nullptr) {
        *from = rid;
        *to = rid + 1;
    }
    return 0;
}

DastInfoList* DastOffsetInfoMap::up(const DastInfoList* input, ZodAttach* at) const {
    DastInfoList in;
    if (!plain_input(input, at, &in))
        return DastInfoList::create(at);
    int n = usable_len(&in);
    if (in.listType == DastInfoList::FROM_TO)
        n &= ~1;
    Large* out = alloc_ids(at, n);
    for (int i = 0; i < n; ++i)
        out[i] = in.infoList[i] + (Large)offsetVal;
    return new_list(at, n, out, in.listType);
}

DastInfoList* DastOffsetInfoMap::down(const DastInfoList* input, ZodAttach* at) const {
    DastInfoList in;
    if (!plain_input(input, at, &in))
        return DastInfoList::create(at);
    int n = usable_len(&in);
    VInt off = offsetVal;
    int k = 0;
    Large* out;
    if (in.listType == DastInfoList::SINGLE) {
        out = alloc_ids(at, n);
        for (int i = 0; i < n; ++i)
            if ((VInt)in.infoList[i] > off)
                out[k++] = (Large)(in.infoList[i] - off);
    } else {
        n &= ~1;
        out = alloc_ids(at, n);
        for (int i = 0; i < n; i += 2) {
            VInt f = in.infoList[i], t = in.infoList[i + 1];
            if (t <= off + 1)
                continue;
            out[k++] = f > off ? (Large)(f - off) : 1;
            out[k++] = (Large)(t - off);
        }
    }
    return new_list(at, k, out, in.listType);
}

DastInfoList* DastOffsetInfoMap::up(Large id, ZodAttach* at) const {
    Large* out = alloc_ids(at, 1);
    out[0] = up(id);
    return new_list(at, 1, out, DastInfoList::SINGLE);
}

DastInfoList* DastOffsetInfoMap::down(Large id, ZodAttach* at) const {
    Large* out = alloc_ids(at, 1);
    out[0] = (VInt)id > (VInt)offsetVal ? down(id) : 0;
    return new_list(at, 1, out, DastInfoList::SINGLE);
}

int DastOffsetInfoMap::up(int input_len, const Large* input, Large** output, int, ZodAttach* at) const {
    int n = input != nullptr && input_len > 0 ? input_len : 0;
    Large* out = alloc_ids(at, n);
    for (int i = 0; i < n; ++i)
        out[i] = input[i] + (Large)offsetVal;
    *output = out;
    return n;
}

int DastOffsetInfoMap::get_entries(Large rec, const Large** entries, Large* rec_from, Large* rec_to,
                                   ZodAttach* at) const {
    Large* out = alloc_ids(at, 1);
    out[0] = rec - (Large)offsetVal;
    *entries = out;
    if (rec_from != nullptr)
        *rec_from = rec - (Large)offsetVal;
    if (rec_to != nullptr)
        *rec_to = rec - (Large)offsetVal + 1;
    return 1;
}

DastInfoMap* DastOffsetInfoMap::make_reverse() const { return new DastOffsetInfoMap(-offsetVal, SIMILAR); }

// ---------------------------------------------------------------- single map

DastSingleInfoMap::DastSingleInfoMap(FieldLevel level)
    : DastInfoMap(level), singleReverse(new DastInterval()), speedUp(SPEEDUP_AUTOMATIC) {}

DastSingleInfoMap::~DastSingleInfoMap() {
    delete singleForward.load(std::memory_order_acquire);
    delete singleReverse;
}

const ZodIdMap* DastSingleInfoMap::get_entries() const {
    // Several readers may ask at once on a shared map: one builds, the
    // others wait in call_once and then see the finished map.
    std::call_once(forwardOnce, [this] { build_forward(); });
    return singleForward.load(std::memory_order_acquire);
}

Large DastSingleInfoMap::get_num_entries() const { return singleReverse->numInts == 0 ? 0 : singleReverse->numInts - 1; }

Large DastSingleInfoMap::up(Large id) const {
    if (const ZodIdMap* fwd = singleForward.load(std::memory_order_acquire))
        return fwd->get_first(id);
    // As in the forward id map, ids of the reserved entry 0 and beyond the
    // last run have no entry: a map answers the same before and after the
    // forward id map is built.
    if (id >= singleReverse->get_num_records())
        return kNoId;
    // Past empty runs (equal borders) to the run that really holds the id.
    Large e = singleReverse->find_run(id);
    return e == 0 || e + 1 >= singleReverse->numInts ? kNoId : e;
}

Large DastSingleInfoMap::down(Large id) const { return singleReverse->get_record(id); }

int DastSingleInfoMap::range(Large rid, Large* entry_id, Large* from, Large* to) const {
    Large e = up(rid);
    if (entry_id != nullptr)
        *entry_id = e;
    if (from != nullptr && to != nullptr && !singleReverse->get_range(e, from, to))
        *from = *to = kNoId;
    return 0;
}

DastInfoList* DastSingleInfoMap::up(Large id, ZodAttach* at) const {
    if (const ZodIdMap* fwd = singleForward.load(std::memory_order_acquire))
        return id_map_list(fwd, id, at);
    Large e = up(id);
    if (e == kNoId)
        return new_list(at, 0, nullptr, DastInfoList::SINGLE);
    Large* out = alloc_ids(at, 1);
    out[0] = e;
    return new_list(at, 1, out, DastInfoList::SINGLE);
}

DastInfoList* DastSingleInfoMap::down(Large id, ZodAttach* at) const {
    // An id beyond the run list would reference borders that do not exist.
    if (id >= get_num_entries())
        return new_list(at, 0, nullptr, DastInfoList::REFERENCE, singleReverse->intList);
    Large* out = alloc_ids(at, 1);
    out[0] = id;
    return new_list(at, 1, out, DastInfoList::REFERENCE, singleReverse->intList);
}

DastInfoList* DastSingleInfoMap::up(const DastInfoList* input, ZodAttach* at) const {
    ZodTimeSection section("SINGLE_INFOMAP_UP");
    DastInfoList in;
    if (!plain_input(input, at, &in))
        return DastInfoList::create(at);
    Large* out = nullptr;
    int n = up(usable_len(&in), in.infoList, &out, in.listType == DastInfoList::FROM_TO, at);
    return new_list(at, n, out, in.listType);
}

int DastSingleInfoMap::up(int input_len, const Large* input, Large** output, int has_intervals,
                          ZodAttach* at) const {
    int n = input != nullptr && input_len > 0 ? input_len : 0;
    Large* out = alloc_ids(at, n);
    int k = 0;
    if (!has_intervals) {
        for (int i = 0; i < n; ++i) {
            Large e = up(input[i]);
            if (e != kNoId && (k == 0 || out[k - 1] != e))
                out[k++] = e;
        }
        k = make_single(out, k);
    } else {
        // Records beyond the run list have no entry: pairs are cut there.
        Large records = singleReverse->get_num_records();
        for (int i = 0; i + 1 < n; i += 2) {
            Large f = input[i], t = std::min(input[i + 1], records);
            if (f >= t)
                continue;
            Large ef = up(f), el = up(t - 1);
            if (ef == kNoId || el == kNoId)
                continue;
            out[k++] = ef;
            out[k++] = el + 1;
        }
        // Pairs inside one run meet in one entry: they merge.
        k = make_from_to(out, k);
    }
    *output = out;
    return k;
}

DastInfoList* DastSingleInfoMap::down(const DastInfoList* input, ZodAttach* at) const {
    DastInfoList in;
    if (!plain_input(input, at, &in))
        return DastInfoList::create(at);
    const Large* borders = singleReverse->intList;
    Large runs = get_num_entries();
    int n = usable_len(&in);
    if (in.listType == DastInfoList::SINGLE) {
        // The caller's ids become references to the runs, without a copy;
        // ids beyond the run list are cut off.
        int k = (int)(std::lower_bound(in.infoList, in.infoList + n, runs) - in.infoList);
        return new_list(at, k, in.infoList, DastInfoList::REFERENCE, borders);
    }
    n &= ~1;
    Large* out = alloc_ids(at, n);
    int k = 0;
    for (int i = 0; i < n; i += 2) {
        Large f = in.infoList[i], t = std::min(in.infoList[i + 1], runs);
        if (f >= t || borders[f] >= borders[t])
            continue;
        out[k++] = borders[f];
        out[k++] = borders[t];
    }
    k = make_from_to(out, k);
    return new_list(at, k, out, DastInfoList::FROM_TO);
}

int DastSingleInfoMap::get_entries(Large rec, const Large** entries, Large* rec_from, Large* rec_to,
                                   ZodAttach* at) const {
    if (fieldLevel == COARSER) {
        Large* out = alloc_ids(at, 1);
        out[0] = up(rec);
        *entries = out;
        Large from = kNoId, to = kNoId;
        singleReverse->get_range(out[0], &from, &to);
        if (rec_from != nullptr)
            *rec_from = from;
        if (rec_to != nullptr)
            *rec_to = to;
        return 1;
    }
    DastInfoList* l = down(rec, at);
    const Large* ids = nullptr;
    VInt n = l->get_single(&ids, at);
    *entries = n > 0 ? ids : nullptr;
    if (rec_from != nullptr)
        *rec_from = rec;
    if (rec_to != nullptr)
        *rec_to = rec + 1;
    return (int)std::max<VInt>(n, 0);
}

VInt DastSingleInfoMap::get_num_entries(const DastInfoList* context) const {
    ZodTimeSection section("SINGLE_MAP_GET_NUM_ENTRIES");
    const DastInterval* runs = singleReverse;
    Large records = runs->get_num_records();
    DastInfoList::Type type = context != nullptr ? context->listType : DastInfoList::NOT_USED;
    if (type == DastInfoList::NOT_USED)
        return runs->numInts < 2 ? 0 : runs->numInts - 2;
    int n = usable_len(context);
    const Large* ids = context->infoList;
    VInt count = 0;
    if (type == DastInfoList::SINGLE) {
        ZodTimeSection mark("Single Context");
        Large end = 0;
        for (int i = 0; i < n && ids[i] < records; ++i) {
            if (ids[i] < end)
                continue;
            Large e = runs->get_entry(ids[i]);
            end = runs->get_record(e + 1);
            ++count;
        }
        return count;
    }
    if (type == DastInfoList::FROM_TO) {
        ZodTimeSection mark("Interval Context");
        Large last = 0, end = 0;
        bool counted = false;
        for (int i = 0; i + 1 < n; i += 2) {
            Large f = ids[i], t = std::min(ids[i + 1], records);
            if (f >= t)
                continue;
            if (!counted || f >= end) {
                last = runs->get_entry(f);
                end = runs->get_record(last + 1);
                ++count;
                counted = true;
            }
            if (t > end) {
                Large e = runs->get_entry(t - 1);
                count += e - last;
                last = e;
                end = runs->get_record(e + 1);
            }
        }
        return count;
    }
    ZodReporter::use_default()->ev_wprintf(
        "Unexpected type for context list in DastSingleInfoMap::get_num_entries(context).");
    return -1;
}

bool DastSingleInfoMap::is_hierarchical_to(const DastInterval* a) const { return singleReverse->can_abstract(a); }

int DastSingleInfoMap::save(ZodFile* file) const {
    const ZodIdMap* fwd = singleForward.load(std::memory_order_acquire);
    file->put_int((int)SINGLE_MAP);
    file->put_int(fwd != nullptr ? 1 : 0);
    if (fwd != nullptr && fwd->save(file) < 0)
        return ZOD_ERROR("singleForward->save(file)", -1, -1);
    singleReverse->save(file);
    file->put_int((int)speedUp);
    return 0;
}

int DastSingleInfoMap::read(ZodFile* file) {
    try {
        int flag = file->get_int();
        if (file->has_failed() || (flag != 0 && flag != 1))
            return ZOD_ERROR("flag = file->get_int()", flag, -1);
        if (flag) {
            auto* fwd = new ZodIdMap();
            if (fwd->read(file) < 0) {
                delete fwd;
                return ZOD_ERROR("singleForward->read(file)", -1, -1);
            }
            delete singleForward.exchange(fwd);
        }
        if (singleReverse->read(file) < 0)
            return ZOD_ERROR("singleReverse->read(file)", -1, -1);
        int speed = file->get_int();
        if (file->has_failed() || speed < SPEEDUP_AUTOMATIC || speed > SPEEDUP_NEVER)
            return ZOD_ERROR("speedUp = file->get_int()", speed, -1);
        speedUp = (Speedup)speed;
        return 0;
    } catch (ZodException&) {
        return ZOD_ERROR("DastSingleInfoMap::read(file)", -1, -1);
    }
}

// ---------------------------------------------------------------- interval map

DastIntervalInfoMap::DastIntervalInfoMap(FieldLevel level)
    : DastInfoMap(level), intForward(new ZodIdMap()), intReverse(new ZodIdMap()) {}

DastIntervalInfoMap::DastIntervalInfoMap(ZodIdMap* fwd, ZodIdMap* rev, FieldLevel abstr_level)
    : DastInfoMap(abstr_level), intForward(fwd != nullptr ? fwd : new ZodIdMap()),
      intReverse(rev != nullptr ? rev : new ZodIdMap()) {}

DastIntervalInfoMap::~DastIntervalInfoMap() {
    delete intForward;
    delete intReverse;
}

Large DastIntervalInfoMap::get_num_entries() const { return intReverse->numKeys; }

Large DastIntervalInfoMap::up(Large id) const { return first_of(intForward, id); }

Large DastIntervalInfoMap::down(Large id) const { return first_of(intReverse, id); }

int DastIntervalInfoMap::range(Large rid, Large* entry_id, Large* from, Large* to) const {
    Large e = first_of(intReverse, rid);
    if (entry_id != nullptr)
        *entry_id = e;
    if (from != nullptr && to != nullptr) {
        IdList l = intForward->get(e);
        if (l.length == 0) {
            *from = *to = kNoId;
        } else {
            *from = l.values[0];
            *to = l.values[l.length - 1] + 1;
        }
    }
    return 0;
}

DastInfoList* DastIntervalInfoMap::up(Large id, ZodAttach* at) const { return id_map_list(intForward, id, at); }

DastInfoList* DastIntervalInfoMap::down(Large id, ZodAttach* at) const { return id_map_list(intReverse, id, at); }

DastInfoList* DastIntervalInfoMap::up(const DastInfoList* input, ZodAttach* at) const {
    ZodTimeSection section("INTERVAL_INFOMAP_UP");
    DastInfoList in;
    if (!plain_input(input, at, &in))
        return DastInfoList::create(at);
    int n = usable_len(&in);
    Large* out = alloc_ids(at, n);
    int k = 0;
    if (in.listType == DastInfoList::SINGLE) {
        for (int i = 0; i < n; ++i) {
            Large e = up(in.infoList[i]);
            if (e != kNoId && (k == 0 || out[k - 1] != e))
                out[k++] = e;
        }
        k = make_single(out, k);
    } else {
        for (int i = 0; i + 1 < n; i += 2) {
            Large f = in.infoList[i], t = in.infoList[i + 1];
            if (f >= t)
                continue;
            Large ef = up(f), el = up(t - 1);
            if (ef == kNoId || el == kNoId || el < ef)
                continue;
            out[k++] = ef;
            out[k++] = el + 1;
        }
        k = make_from_to(out, k);
    }
    return new_list(at, k, out, in.listType);
}

DastInfoList* DastIntervalInfoMap::down(const DastInfoList* input, ZodAttach* at) const {
    ZodTimeSection section("INTERVAL_INFOMAP_DOWN");
    DastInfoList in;
    if (!plain_input(input, at, &in))
        return DastInfoList::create(at);
    int n = usable_len(&in);
    if (in.listType == DastInfoList::SINGLE) {
        VInt total = 0;
        for (int i = 0; i < n; ++i)
            total += intReverse->get(in.infoList[i]).length;
        if (total > INT_MAX)
            return (DastInfoList*)ZOD_ERROR("DastIntervalInfoMap::down(input, at)", -1, (void*)nullptr);
        Large* out = alloc_ids(at, total);
        int k = 0;
        for (int i = 0; i < n; ++i) {
            IdList l = intReverse->get(in.infoList[i]);
            if (l.length > 0)
                std::memcpy(out + k, l.values, (size_t)l.length * sizeof(Large));
            k += (int)l.length;
        }
        std::sort(out, out + k);
        k = (int)(std::unique(out, out + k) - out);
        return new_list(at, k, out, DastInfoList::SINGLE);
    }
    n &= ~1;
    Large* out = alloc_ids(at, n);
    int k = 0;
    for (int i = 0; i < n; i += 2) {
        Large f = first_of(intReverse, in.infoList[i]);
        Large t = first_of(intReverse, in.infoList[i + 1]);
        if (f == kNoId)
            continue;
        if (t <= f)
            t = t + 1;
        // An end still not above the start would make a backward pair.
        if (t <= f)
            t = f + 1;
        out[k++] = f;
        out[k++] = t;
    }
    k = make_from_to(out, k);
    return new_list(at, k, out, DastInfoList::FROM_TO);
}

int DastIntervalInfoMap::get_entries(Large rec, const Large** entries, Large* rec_from, Large* rec_to,
                                     ZodAttach*) const {
    IdList l = intReverse->get(rec);
    *entries = l.values;
    if (rec_from != nullptr)
        *rec_from = rec;
    if (rec_to != nullptr)
        *rec_to = rec + 1;
    return (int)l.length;
}

int DastIntervalInfoMap::save(ZodFile* file) const {
    file->put_int((int)INTERVAL_MAP);
    if (intForward->save(file) < 0)
        return ZOD_ERROR("intForward->save(file)", -1, -1);
    if (intReverse->save(file) < 0)
        return ZOD_ERROR("intReverse->save(file)", -1, -1);
    return 0;
}

int DastIntervalInfoMap::read(ZodFile* file) {
    try {
        if (intForward->read(file) < 0)
            return ZOD_ERROR("intForward->read(file)", -1, -1);
        if (intReverse->read(file) < 0)
            return ZOD_ERROR("intReverse->read(file)", -1, -1);
    } catch (ZodException&) {
        return ZOD_ERROR("DastIntervalInfoMap::read(file)", -1, -1);
    }
    return 0;
}
