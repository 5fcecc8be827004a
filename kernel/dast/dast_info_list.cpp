// Record-id lists: forms, pairwise combination through the TeraIntersect
// kernels, complements, shifts, and the main/incremental split cache.
#include "kernel/dast/dast_info_list.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "kernel/dast/dast_info_iterator.h"
#include "kernel/tera/tera_intersect.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_time.h"

namespace {

// Walks a set list of any form as runs [from, to) with 64-bit ends (an id
// 0xFFFFFFFF has the end 2^32); empty runs are passed over.
class RunWalk {
public:
    explicit RunWalk(const DastInfoList& l)
        : list(l.infoList), refs(l.refList), type(l.listType),
          num(l.infoList != nullptr && l.infoLength > 0 ? l.infoLength : 0) {
        if (type == DastInfoList::FROM_TO)
            num &= ~1;
        if (type == DastInfoList::REFERENCE && refs == nullptr)
            num = 0;
    }

    bool next(uint64_t* from, uint64_t* to) {
        while (pos < num) {
            switch (type) {
            case DastInfoList::SINGLE:
                *from = list[pos];
                *to = *from + 1;
                pos += 1;
                break;
            case DastInfoList::FROM_TO:
                *from = list[pos];
                *to = list[pos + 1];
                pos += 2;
                break;
            case DastInfoList::REFERENCE:
                *from = refs[list[pos]];
                *to = refs[list[pos] + 1];
                pos += 1;
                break;
            default:
                return false;
            }
            if (*to > *from)
                return true;
        }
        return false;
    }

private:
    const Large* list;
    const Large* refs;
    DastInfoList::Type type;
    int num;
    int pos = 0;
};

// Pairs (a, b), (b, c) become (a, c) and empty pairs go, in place; the new
// length. Fewer than 3 entries stay as they are.
int compress_pairs(Large* borders, int n) {
    if (n < 3)
        return n;
    int w = 0;
    for (int r = 0; r + 1 < n; r += 2) {
        Large f = borders[r], t = borders[r + 1];
        if (t <= f)
            continue;
        if (w > 0 && borders[w - 1] == f)
            borders[w - 1] = t;
        else {
            borders[w++] = f;
            borders[w++] = t;
        }
    }
    return w;
}

int list_len(const DastInfoList* l) { return l->infoList != nullptr && l->infoLength > 0 ? l->infoLength : 0; }

}  // namespace

// ---------------------------------------------------------------- construction

DastInfoList::DastInfoList(int n, const Large* infos, const Large* ref_list)
    : infoList(infos), refList(ref_list), infoLength(n), listType(ref_list ? REFERENCE : SINGLE) {}

DastInfoList::DastInfoList(int n, const Large* infos, bool from_to)
    : infoList(infos), infoLength(n), listType(from_to ? FROM_TO : SINGLE) {}

DastInfoList::DastInfoList(const TeraCand* cand) : infoLength(0), listType(SINGLE) {
    if (cand == nullptr || !cand->has_values())
        return;
    const Large* ids = nullptr;
    int n = cand->get(&ids);
    if (ids == nullptr || n <= 0)
        return;
    if (n >= 3 && ids[0] == 0) {
        infoList = ids + 1;
        infoLength = n - 1;
        listType = FROM_TO;
    } else {
        infoList = ids;
        infoLength = n;
    }
}

void DastInfoList::set_cand(DastInfoList* list, TeraCand* cand, const char* shown, ZodAttach* at) {
    const Large* mapped = nullptr;
    int k = list != nullptr && list->ensure_no_reference(at) == 0 ? list->get(&mapped) : 0;
    Large* ids_out;
    if (k > 0 && list->listType == FROM_TO) {
        ids_out = (Large*)at->alloc(sizeof(Large) * ((size_t)k + 1));
        ids_out[0] = 0;
        memcpy(ids_out + 1, mapped, sizeof(Large) * (size_t)k);
        ++k;
    } else if (k > 0) {
        ids_out = const_cast<Large*>(mapped);
    } else {
        k = 0;
        ids_out = (Large*)at->alloc(sizeof(Large));
    }
    cand->set(k, ids_out, shown);
}

DastInfoList::DastInfoList(const DastInfoList& orig, ZodAttach* at)
    : refList(orig.refList), infoLength(orig.infoLength), listType(orig.listType) {
    int n = list_len(&orig);
    if (n > 0) {
        Large* copy = static_cast<Large*>(at->alloc((size_t)n * sizeof(Large)));
        std::memcpy(copy, orig.infoList, (size_t)n * sizeof(Large));
        infoList = copy;
    }
    if (listType == NOT_USED)
        infoLength = -1;
    else if (n == 0)
        infoLength = 0;
}

DastInfoList* DastInfoList::create(ZodAttach* at) { return new (at->alloc(sizeof(DastInfoList))) DastInfoList(); }

DastInfoList* DastInfoList::create(ZodAttach* at, const DastInfoList& init) {
    return new (at->alloc(sizeof(DastInfoList))) DastInfoList(init);
}

int DastInfoList::init_from_to(int n, const Large* array) {
    *this = DastInfoList(n, array, true);
    return 0;
}

int DastInfoList::reset() {
    *this = DastInfoList();
    return 0;
}

// ---------------------------------------------------------------- access

int DastInfoList::get(const Large** array) const {
    if (infoLength < 0) {
        *array = nullptr;
        return -1;
    }
    *array = infoList;
    return infoLength;
}

VInt DastInfoList::get_size() const {
    if (listType == NOT_USED)
        return -1;
    if (listType == SINGLE)
        return list_len(this);
    VInt size = 0;
    RunWalk w(*this);
    uint64_t f, t;
    while (w.next(&f, &t))
        size += (VInt)(t - f);
    return size;
}

int DastInfoList::has(Large id) const {
    int n = list_len(this);
    if (n == 0)
        return 0;
    if (listType == SINGLE)
        return std::binary_search(infoList, infoList + n, id) ? 1 : 0;
    if (listType == FROM_TO) {
        // An odd number of borders at or below the id: it lies in a pair.
        VInt k = std::upper_bound(infoList, infoList + (n & ~1), id) - infoList;
        return (k & 1) ? 1 : 0;
    }
    return 0;
}

int DastInfoList::has_intersection(const DastInfoList* other) const {
    if (other == nullptr || listType == NOT_USED || other->listType == NOT_USED)
        return 0;
    RunWalk a(*this), b(*other);
    uint64_t af, at, bf, bt;
    bool ha = a.next(&af, &at), hb = b.next(&bf, &bt);
    while (ha && hb) {
        if (at <= bf)
            ha = a.next(&af, &at);
        else if (bt <= af)
            hb = b.next(&bf, &bt);
        else
            return 1;
    }
    return 0;
}

VInt DastInfoList::get_single(Large** array, ZodAttach* at) const {
    VInt size = get_size();
    if (size <= 0)
        return size;
    if (size > INT_MAX)
        return ZOD_ERROR("get_single(array, at)", -1, -1);
    Large* out = static_cast<Large*>(at->alloc((size_t)size * sizeof(Large)));
    VInt k = 0;
    RunWalk w(*this);
    uint64_t f, t;
    while (w.next(&f, &t))
        for (uint64_t id = f; id < t; ++id)
            out[k++] = (Large)id;
    *array = out;
    return k;
}

VInt DastInfoList::get_single(const Large** array, ZodAttach* at) const {
    if (listType == SINGLE && infoLength > 0) {
        *array = infoList;
        return infoLength;
    }
    Large* out = nullptr;
    VInt n = get_single(&out, at);
    if (n > 0)
        *array = out;
    return n;
}

DastInfoIterator* DastInfoList::create_iterator() const {
    if (listType == NOT_USED)
        return nullptr;
    if (infoLength < 1 || infoList == nullptr)
        return DastInfoIterator::create_empty_iterator();
    switch (listType) {
    case SINGLE:
        return new DastInfoSingleIterator(infoLength, infoList, 0);
    case FROM_TO:
        return new DastInfoFromToIterator(infoLength & ~1, infoList);
    case REFERENCE:
        return new DastInfoExpandIterator(infoLength, infoList, refList);
    default:
        return nullptr;
    }
}

// ---------------------------------------------------------------- combining

int DastInfoList::take_result(int rc, Large* out, Type type, const char* what) {
    if (rc < 0)
        return ZOD_ERROR(what, rc, -1);
    infoList = rc > 0 ? out : nullptr;
    infoLength = rc;
    listType = type;
    refList = nullptr;
    return 0;
}

int DastInfoList::intersect_with(const DastInfoList* other, ZodAttach* at) {
    if (listType == NOT_USED)
        return 0;
    if (other == nullptr || other->listType == NOT_USED)
        return reset();
    const Large* a = infoList;
    const Large* b = other->infoList;
    int na = list_len(this), nb = list_len(other);
    Large* out = nullptr;
    int rc;
    switch (listType * 4 + other->listType) {
    case SINGLE * 4 + SINGLE:
        rc = TeraIntersect::cut_single_single(&out, na, a, 0, nb, b, 0, at);
        return take_result(rc, out, SINGLE, "TeraIntersect::cut_single_single");
    case SINGLE * 4 + FROM_TO:
        rc = TeraIntersect::cut_single_fromto(&out, na, a, 0, nb, b, 0, at);
        return take_result(rc, out, SINGLE, "TeraIntersect::cut_single_fromto");
    case FROM_TO * 4 + SINGLE:
        rc = TeraIntersect::cut_single_fromto(&out, nb, b, 0, na, a, 0, at);
        return take_result(rc, out, SINGLE, "TeraIntersect::cut_single_fromto");
    case SINGLE * 4 + REFERENCE:
        rc = TeraIntersect::cut_single_reference(&out, na, a, 0, nb, b, other->refList, 0, at);
        return take_result(rc, out, SINGLE, "TeraIntersect::cut_single_reference");
    case REFERENCE * 4 + SINGLE:
        rc = TeraIntersect::cut_single_reference(&out, nb, b, 0, na, a, refList, 0, at);
        return take_result(rc, out, SINGLE, "TeraIntersect::cut_single_reference");
    case FROM_TO * 4 + FROM_TO:
        rc = TeraIntersect::cut_fromto_fromto(&out, na, a, 0, nb, b, 0, at);
        return take_result(rc, out, FROM_TO, "TeraIntersect::cut_fromto_fromto");
    case FROM_TO * 4 + REFERENCE:
        rc = TeraIntersect::cut_fromto_reference(&out, na, a, 0, nb, b, other->refList, 0, at);
        return take_result(rc, out, FROM_TO, "TeraIntersect::cut_fromto_reference");
    case REFERENCE * 4 + FROM_TO:
        rc = TeraIntersect::cut_fromto_reference(&out, nb, b, 0, na, a, refList, 0, at);
        return take_result(rc, out, FROM_TO, "TeraIntersect::cut_fromto_reference");
    case REFERENCE * 4 + REFERENCE:
        rc = TeraIntersect::cut_reference_reference(&out, na, a, refList, 0, nb, b, other->refList, 0,
                                                    at);
        return take_result(rc, out, FROM_TO, "TeraIntersect::cut_reference_reference");
    default:
        return ZOD_ERROR("intersect_with(other, at)", listType, -1);
    }
}

int DastInfoList::union_with(const DastInfoList* other, ZodAttach* at) {
    if (other == nullptr || other->listType == NOT_USED)
        return 0;
    if (listType == NOT_USED) {
        *this = DastInfoList(*other, at);
        return 0;
    }
    const Large* a = infoList;
    const Large* b = other->infoList;
    int na = list_len(this), nb = list_len(other);
    Large* out = nullptr;
    int rc;
    switch (listType * 4 + other->listType) {
    case SINGLE * 4 + SINGLE:
        rc = TeraIntersect::uni_single_single(&out, na, a, 0, nb, b, 0, at);
        return take_result(rc, out, SINGLE, "TeraIntersect::uni_single_single");
    case SINGLE * 4 + FROM_TO:
        rc = TeraIntersect::uni_single_fromto(&out, na, a, 0, nb, b, 0, at);
        return take_result(rc, out, SINGLE, "TeraIntersect::uni_single_fromto");
    case FROM_TO * 4 + SINGLE:
        rc = TeraIntersect::uni_single_fromto(&out, nb, b, 0, na, a, 0, at);
        return take_result(rc, out, SINGLE, "TeraIntersect::uni_single_fromto");
    case SINGLE * 4 + REFERENCE:
        rc = TeraIntersect::uni_single_reference(&out, na, a, 0, nb, b, other->refList, 0, at);
        return take_result(rc, out, SINGLE, "TeraIntersect::uni_single_reference");
    case REFERENCE * 4 + SINGLE:
        rc = TeraIntersect::uni_single_reference(&out, nb, b, 0, na, a, refList, 0, at);
        return take_result(rc, out, SINGLE, "TeraIntersect::uni_single_reference");
    case FROM_TO * 4 + FROM_TO:
        rc = TeraIntersect::uni_fromto_fromto(&out, na, a, 0, nb, b, 0, at);
        return take_result(rc, out, FROM_TO, "TeraIntersect::uni_fromto_fromto");
    case FROM_TO * 4 + REFERENCE:
        rc = TeraIntersect::uni_fromto_reference(&out, na, a, 0, nb, b, other->refList, 0, at);
        return take_result(rc, out, FROM_TO, "TeraIntersect::uni_fromto_reference");
    case REFERENCE * 4 + FROM_TO:
        rc = TeraIntersect::uni_fromto_reference(&out, nb, b, 0, na, a, refList, 0, at);
        return take_result(rc, out, FROM_TO, "TeraIntersect::uni_fromto_reference");
    case REFERENCE * 4 + REFERENCE:
        rc = TeraIntersect::uni_reference_reference(&out, na, a, refList, 0, nb, b, other->refList, 0,
                                                    at);
        return take_result(rc, out, FROM_TO, "TeraIntersect::uni_reference_reference");
    default:
        return ZOD_ERROR("union_with(other, at)", listType, -1);
    }
}

namespace {

// Shortest first (a negative length counting as 0), keeping the given order
// among equals so that results do not depend on the sort.
void order_by_length(int n, const DastInfoList** lists) {
    std::stable_sort(lists, lists + n, [](const DastInfoList* x, const DastInfoList* y) {
        return std::max(x->infoLength, 0) < std::max(y->infoLength, 0);
    });
}

template <class Combine>
int combine_lists(DastInfoList* self, int n, const DastInfoList* const* lists, ZodAttach* at,
                  Combine&& combine) {
    if (n < 1 || lists == nullptr)
        return ZOD_ERROR("combine_lists(n, lists)", n, -1);
    for (int i = 0; i < n; ++i)
        if (lists[i] == nullptr)
            return ZOD_ERROR("lists[i]", i, -1);
    const DastInfoList** order = static_cast<const DastInfoList**>(at->alloc((size_t)n * sizeof(void*)));
    std::copy(lists, lists + n, order);
    if (n > 2)
        order_by_length(n, order);
    DastInfoList result = *order[0];
    for (int i = 1; i < n; ++i)
        if (combine(&result, order[i]) < 0)
            return -1;
    *self = result;
    return 0;
}

}  // namespace

int DastInfoList::intersect_lists(int n, const DastInfoList* const* lists, ZodAttach* at) {
    ZodTimeSection section("INFO_LIST_INTERSECT");
    return combine_lists(this, n, lists, at,
                         [at](DastInfoList* r, const DastInfoList* l) { return r->intersect_with(l, at); });
}

int DastInfoList::union_lists(int n, const DastInfoList* const* lists, ZodAttach* at) {
    ZodTimeSection section("INFO_LIST_COLLATE");
    return combine_lists(this, n, lists, at,
                         [at](DastInfoList* r, const DastInfoList* l) { return r->union_with(l, at); });
}

int DastInfoList::ensure_no_reference(ZodAttach* at) {
    if (listType != REFERENCE)
        return 0;
    Large* out = nullptr;
    int rc = TeraIntersect::convert_reference_fromto(&out, list_len(this), infoList, refList, 0, at);
    if (rc < 0)
        return ZOD_ERROR("TeraIntersect::convert_reference_fromto", rc, -1);
    return take_result(compress_pairs(out, rc), out, FROM_TO, "compress_pairs");
}

int DastInfoList::invert(const DastInfoList* other, Large n, ZodAttach* at) {
    if (other == nullptr || other->listType == NOT_USED)
        return 0;
    DastInfoList src = *other;
    if (src.ensure_no_reference(at) < 0)
        return -1;
    // At most one gap before each run and one after the last.
    VInt runs = src.listType == SINGLE ? list_len(&src) : list_len(&src) / 2;
    if (2 * (runs + 1) > INT_MAX)
        return ZOD_ERROR("invert(other, n, at)", -1, -1);
    Large* out = static_cast<Large*>(at->alloc((size_t)(2 * (runs + 1)) * sizeof(Large)));
    int k = 0;
    // Ids below 1, repeated or above n - 1 in `other` are passed over instead
    // of closing a range that runs backwards or past n.
    uint64_t cursor = 1;
    RunWalk w(src);
    uint64_t f, t;
    while (cursor < n && w.next(&f, &t)) {
        if (f >= n)
            break;
        if (f > cursor) {
            out[k++] = (Large)cursor;
            out[k++] = (Large)f;
        }
        cursor = std::max(cursor, t);
    }
    if (cursor < n) {
        out[k++] = (Large)cursor;
        out[k++] = n;
    }
    return take_result(k, out, FROM_TO, "invert(other, n, at)");
}

int DastInfoList::apply_offset(int offset, ZodAttach* at) {
    if (listType == NOT_USED)
        return 0;
    if (ensure_no_reference(at) < 0)
        return -1;
    int n = list_len(this);
    Large* out = n > 0 ? static_cast<Large*>(at->alloc((size_t)n * sizeof(Large))) : nullptr;
    for (int i = 0; i < n; ++i)
        out[i] = infoList[i] + (Large)offset;
    return take_result(n, out, listType, "apply_offset(offset, at)");
}

// ---------------------------------------------------------------- cache

DastInfoListCache::DastInfoListCache(const DastInfoList* full_list) : fullList(full_list) {}

DastInfoListCache::~DastInfoListCache() { invalidate(); }

int DastInfoListCache::set_split(int split_record) {
    if (split_record == splitRecord)
        return 0;
    invalidate();
    splitRecord = split_record;
    return 0;
}

int DastInfoListCache::cut() {
    if (mainCache != nullptr)
        return 0;
    if (splitRecord < 1)
        return ZOD_ERROR("cut()", splitRecord, -1);
    Large s = (Large)splitRecord;
    if (fullList != nullptr && fullList->listType != DastInfoList::NOT_USED) {
        Large main_range[2] = {1, s};
        Large incr_range[2] = {s, 0xFFFFFFFFU};
        DastInfoList main_part(*fullList);
        DastInfoList incr_part(*fullList);
        DastInfoList main_cut(2, main_range, true);
        DastInfoList incr_cut(2, incr_range, true);
        if (main_part.intersect_with(&main_cut, &memAt) < 0 || incr_part.intersect_with(&incr_cut, &memAt) < 0 ||
            incr_part.apply_offset((int)(1 - s), &memAt) < 0) {
            memAt.release();
            return -1;
        }
        // The parts must not point at the stack borders above.
        mainList = DastInfoList(main_part, &memAt);
        incrList = DastInfoList(incr_part, &memAt);
    } else {
        mainList.reset();
        incrList.reset();
    }
    mainCache = new DastInfoListCache(&mainList);
    incrCache = new DastInfoListCache(&incrList);
    return 0;
}

int DastInfoListCache::invalidate() {
    delete mainCache;
    delete incrCache;
    mainCache = nullptr;
    incrCache = nullptr;
    mainList.reset();
    incrList.reset();
    memAt.release();
    return 0;
}
