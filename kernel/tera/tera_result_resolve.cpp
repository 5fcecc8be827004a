// Word results: resolution to record ids, compression, summaries, cached
// evaluation of stored strings, and the merge heap of id lists.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_result_heap.h"
#include "kernel/tera/tera_result_qual.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_heap.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_instant_info.h"
#include "kernel/zod/zod_sort.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

// ---------------------------------------------------------------- resolution

int TeraResult::resolve(const GetInfoArray& lookup, const TeraIndex* table) {
    TimerScope mark("TERA_RESULT_RESOLVE", 1);
    if (stateFlags & IS_RESOLVED)
        return -1;
    for (TeraCandGroup* g = candGroups; g != nullptr; g = g->nextGroup) {
        for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
            int rc = c->resolve(lookup, this, table);
            if (c->is_frequent() && g->candValue > bestFrequent)
                bestFrequent = g->candValue;
            if (rc < 0)
                break;
        }
    }
    stateFlags |= IS_RESOLVED;
    if (stateFlags & USE_COLLECTION)
        compress();
    return 0;
}

GetInfoArray TeraResult::map_lookup(const ZodIdMap* map) {
    return [map](Large entry, const Large** ids) {
        Large n = map->get_array(entry, ids);
        // A count beyond the int range cannot be held by a candidate.
        return n > static_cast<Large>(INT_MAX) ? -1 : static_cast<int>(n);
    };
}

int TeraResult::resolve(const ZodIdMap* map, const TeraIndex* table) {
    if (map == nullptr)
        return -1;
    return resolve(map_lookup(map), table);
}

int TeraResult::resolve_ext(const ZodIdMap* map, const ZodInstMultiInfo* ext) {
    if (ext == nullptr)
        return resolve(map, nullptr);
    return resolve([this, map, ext](Large entry, const Large** ids) { return ext->get_forward(entry, map, ids, this, nullptr); },
                   nullptr);
}

int TeraResult::compress() {
    if (!(stateFlags & USE_COLLECTION) || candGroups == nullptr)
        return 0;
    low_first();
    const bool resolved = stateFlags & IS_RESOLVED;
    TimerScope mark(resolved ? "COMPRESS_RESOLVED_RESULT" : "COMPRESS_UNRESOLVED_RESULT", 1);
    for (TeraCandGroup* group = candGroups; group != nullptr; group = group->nextGroup) {
        int rc;
        if (resolved) {
            rc = group->compress_resolved(this, biggestGroup);
            if (rc < 0)
                return zod_error("tera_result", __LINE__, "rc = group->compress_resolved(this, biggestGroup)", rc, 0, -1);
        } else {
            rc = group->compress_unresolved(this, biggestGroup);
            if (rc < 0)
                return zod_error("tera_result", __LINE__, "rc = group->compress_unresolved(this, biggestGroup)", rc, 0,
                                 -1);
        }
        if (rc > 0)
            stateFlags |= HAS_COLLECTION;
    }
    candGroups->recount_low_first();
    stateFlags |= FINAL_COLLECTION;
    return 0;
}

// ---------------------------------------------------------------- summaries

namespace {

struct MergeList {
    Large nextRecord;
    TeraCand::Info infoIter;
    int candValue;
    Large offsetVal;
};

// Ascending records; of equal records the better quality comes first.
int cmp_merge(MergeList* a, MergeList* b) {
    if (a->nextRecord != b->nextRecord)
        return a->nextRecord < b->nextRecord ? -1 : 1;
    return b->candValue - a->candValue;
}

struct FromToIter {
    Large nextRecord;
    Large curIndex;
    Large maxIndex;
    const Large* fromTo;
    int inInterval;  // 0: the next value opens an interval, 1: closes one
    Large offsetVal;
};

// Ascending records; at equal records intervals open before others close, so
// that touching intervals join.
int cmp_from_to(FromToIter* a, FromToIter* b) {
    if (a->nextRecord != b->nextRecord)
        return a->nextRecord < b->nextRecord ? -1 : 1;
    return a->inInterval - b->inInterval;
}

}  // namespace

bool TeraResult::counts_for_summary(const TeraCand* cand) const {
    const Large* ids = nullptr;
    int n = cand->get(&ids);
    // An unresolved entry has no id list to read.
    if (cand->is_frequent() || n <= 0 || ids == nullptr)
        return false;
    return infoMode == INFO_GROUP || n < 3 || ids[0] != 0;
}

int TeraResult::get_summary(Large** ids, Tiny** quals) {
    if (summarySize != 0) {
        *ids = summaryInfos;
        if (quals)
            *quals = summaryQual;
        return summarySize;
    }
    TeraCandGroup* only_group = nullptr;
    TeraCand* only = nullptr;
    VInt num = 0;
    for (TeraCandGroup* g = candGroups; g != nullptr; g = g->nextGroup) {
        for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
            only_group = g;
            only = c;
            ++num;
        }
    }
    if (num == 0)
        return 0;
    int rc;
    if (num == 1)
        rc = summary_single(only_group, only);
    else if (infoMode == INFO_CONCAT)
        rc = summary_concat();
    else if (infoMode == INFO_GROUP)
        rc = summary_group();
    else
        rc = summary_sort();
    if (rc < 0)
        return -1;
    *ids = summaryInfos;
    if (quals)
        *quals = summaryQual;
    return summarySize;
}

int TeraResult::summary_single(TeraCandGroup* group, TeraCand* cand) {
    if (!counts_for_summary(cand))
        return 0;
    const Large* vals = nullptr;
    int n = cand->get(&vals);
    summaryInfos = static_cast<Large*>(alloc(static_cast<size_t>(n) * sizeof(Large)));
    summaryQual = static_cast<Tiny*>(alloc(static_cast<size_t>(n)));
    for (int i = 0; i < n; ++i) {
        summaryInfos[i] = vals[i] + cand->shiftVal;
        summaryQual[i] = group->candValue;
    }
    summaryFlag = static_cast<Tiny>(cand->stateFlags);
    summarySize = n;
    return n;
}

int TeraResult::summary_concat() {
    VInt total = 0;
    for (TeraCandGroup* g = candGroups; g != nullptr; g = g->nextGroup)
        for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand)
            if (counts_for_summary(c))
                total += c->get(nullptr);
    if (total > INT_MAX)
        return -1;
    Large* out = static_cast<Large*>(alloc(static_cast<size_t>(total) * sizeof(Large)));
    Tiny* qual = static_cast<Tiny*>(alloc(static_cast<size_t>(total)));
    int n = 0;
    Tiny flags = 0;
    for (TeraCandGroup* g = candGroups; g != nullptr; g = g->nextGroup) {
        for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
            if (!counts_for_summary(c))
                continue;
            flags |= static_cast<Tiny>(c->stateFlags);
            for (TeraCand::Info it(c); it.infoArray; it.next()) {
                out[n] = it.get() + c->shiftVal;
                qual[n++] = g->candValue;
            }
        }
    }
    summaryInfos = out;
    summaryQual = qual;
    summaryFlag = flags;
    summarySize = n;
    return n;
}

int TeraResult::summary_sort() {
    std::vector<MergeList> lists;
    VInt total = 0;
    Tiny flags = 0;
    for (TeraCandGroup* g = candGroups; g != nullptr; g = g->nextGroup) {
        for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
            if (!counts_for_summary(c))
                continue;
            TeraCand::Info it(c);
            lists.push_back(MergeList{it.get() + c->shiftVal, it, g->candValue, c->shiftVal});
            total += it.posCount;
            flags |= static_cast<Tiny>(c->stateFlags);
        }
    }
    if (total > INT_MAX)
        return -1;
    DynHeap<MergeList*> heap(cmp_merge, static_cast<int>(lists.size()));
    for (MergeList& m : lists)
        heap.push(&m);
    Large* out = static_cast<Large*>(alloc(static_cast<size_t>(total) * sizeof(Large)));
    Tiny* qual = static_cast<Tiny*>(alloc(static_cast<size_t>(total)));
    int n = 0;
    Large last = 0;  // record 0 is never taken
    while (heap.get_size() > 0) {
        MergeList* m = heap.get_min();
        if (m->nextRecord == TeraCand::INVALID_ID)
            break;
        if (m->nextRecord != last) {
            last = m->nextRecord;
            out[n] = last;
            qual[n++] = static_cast<Tiny>(m->candValue);
        }
        m->infoIter.next();
        m->nextRecord = m->infoIter.infoArray ? m->infoIter.get() + m->offsetVal : TeraCand::INVALID_ID;
        heap.demote_min();
    }
    summaryInfos = out;
    summaryQual = qual;
    summaryFlag = flags;
    summarySize = n;
    return n;
}

int TeraResult::summary_group() {
    std::vector<FromToIter> iters;
    VInt total = 0;
    Tiny flags = 0;
    for (TeraCandGroup* g = candGroups; g != nullptr; g = g->nextGroup) {
        for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
            if (!counts_for_summary(c))
                continue;
            const Large* vals = nullptr;
            // Whole pairs only: a lone last value opens nothing it could close.
            Large n = static_cast<Large>(c->get(&vals)) & ~Large(1);
            flags |= static_cast<Tiny>(c->stateFlags);
            if (n == 0)
                continue;
            iters.push_back(FromToIter{vals[0] + c->shiftVal, 0, n, vals, 0, c->shiftVal});
            total += n;
        }
    }
    if (total > INT_MAX)
        return -1;
    DynHeap<FromToIter*> heap(cmp_from_to, static_cast<int>(iters.size()));
    for (FromToIter& it : iters)
        heap.push(&it);
    Large* out = static_cast<Large*>(alloc(static_cast<size_t>(total) * sizeof(Large)));
    int n = 0;
    int depth = 0;
    while (heap.get_size() > 0) {
        FromToIter* it = heap.get_min();
        if (it->nextRecord == TeraCand::INVALID_ID)
            break;
        if (it->inInterval == 0) {
            if (depth++ == 0)
                out[n++] = it->nextRecord;
            it->inInterval = 1;
        } else {
            if (depth-- == 1)
                out[n++] = it->nextRecord;
            it->inInterval = 0;
        }
        ++it->curIndex;
        it->nextRecord = it->curIndex < it->maxIndex ? it->fromTo[it->curIndex] + it->offsetVal : TeraCand::INVALID_ID;
        heap.demote_min();
    }
    // An interval reaching the invalid id closes there.
    if (depth > 0)
        out[n++] = TeraCand::INVALID_ID;
    summaryInfos = out;
    summaryQual = nullptr;
    summaryFlag = flags;
    summarySize = n;
    return n;
}

int TeraResult::read_hit_quality(Large id) const {
    if (summarySize <= 0 || summaryQual == nullptr)
        return 0;
    int pos = zod_bin_search(id, summaryInfos, summarySize);
    return pos >= 0 && summaryInfos[pos] == id ? summaryQual[pos] : 0;
}

int TeraResult::get_hit_quality(Large id) {
    Large* ids = nullptr;
    Tiny* quals = nullptr;
    get_summary(&ids, &quals);
    return read_hit_quality(id);
}

TeraCand* TeraResult::get_summary_cand() {
    if (summaryCand != nullptr)
        return summaryCand;
    Large* ids = nullptr;
    Tiny* quals = nullptr;
    int n = get_summary(&ids, &quals);
    summaryCand = new TeraCand(std::max(n, 0), n > 0 ? ids : nullptr, queryString);
    summaryCand->stateFlags = summaryFlag;
    return summaryCand;
}

int TeraResult::clear_summary_cand() {
    if (summaryCand == nullptr)
        return 0;
    delete summaryCand;
    summaryCand = nullptr;
    summarySize = 0;
    summaryInfos = nullptr;
    summaryQual = nullptr;
    return 0;
}

// ---------------------------------------------------------------- cached evaluation

namespace {

Large capacity_of(int count) {
    Large cap = 1;
    while (cap < static_cast<Large>(count))
        cap <<= 1;
    return cap;
}

}  // namespace

// Arrays grown here always hold the smallest power of two that fits their
// count, so an array is reallocated only when the new values pass it.
// Requires: the candidate's array was made by `eval` or grown here.
void TeraResult::append_id(TeraCand* cand, Large id) {
    const int add = infoMode == INFO_GROUP ? 2 : 1;
    if (!cand->is_inline() && cand->infoArray == nullptr && cand->entryNumber != 0)
        return;  // an unresolved entry has no id list to grow
    int count = cand->is_inline() ? 1 : cand->entryNumber;
    if (count > INT_MAX - add)
        return;
    Large* ids;
    if (count == 0 || static_cast<Large>(count + add) > capacity_of(count)) {
        ids = static_cast<Large*>(alloc(static_cast<size_t>(capacity_of(count + add)) * sizeof(Large)));
        const Large* old = nullptr;
        cand->get(&old);
        if (count > 0)
            std::memcpy(ids, old, static_cast<size_t>(count) * sizeof(Large));
    } else {
        ids = const_cast<Large*>(cand->infoArray);
    }
    ids[count] = id;
    if (add == 2)
        ids[count + 1] = id + 1;
    cand->set_info(count + add, ids);
}

int TeraResult::eval(const char* ref, Large id, TeraQualSet* set, const char* cmp) {
    const char* key = ref != nullptr ? ref : "";
    int stored = set->insert(key);
    if (stored == -1) {
        int q = eval(ref, id, cmp);
        set->insert(key) = q;
        return q;
    }
    if (TeraCand* c = get_cand(key, stored))
        append_id(c, id);
    return stored;
}

int TeraResult::eval_alias(const char* ref, Large id, TeraQualSet* set, char sep) {
    if (sep == 0 || ref == nullptr || std::strchr(ref, sep) == nullptr) {
        eval(ref, id, set, nullptr);
        return 1;
    }
    std::string copy(ref);
    int parts = 0;
    size_t from = 0;
    for (;;) {
        size_t to = copy.find(sep, from);
        std::string part = copy.substr(from, to == std::string::npos ? std::string::npos : to - from);
        eval(part.c_str(), id, set, nullptr);
        ++parts;
        if (to == std::string::npos)
            break;
        from = to + 1;
    }
    return parts;
}

int TeraResult::fill_qual_set(TeraQualSet* set) const {
    for (const TeraCandGroup* g = candGroups; g != nullptr; g = g->nextGroup) {
        for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
            int& q = set->insert(TeraCand::shown(c->repString));
            if (g->candValue > q)
                q = g->candValue;
        }
    }
    return 0;
}

VInt TeraResult::eval(ZodBigTree<long>* tree) {
    return tree->action([this](const char* key, long* value) -> long {
        // The tree's empty sentinel key with id 0 names no record.
        if (*key == 0 && *value == 0)
            return 0;
        return eval(key, static_cast<Large>(*value), nullptr);
    });
}

// ---------------------------------------------------------------- merge heap

TeraInfoListHeap::TeraInfoListHeap() : ZodContainer(10000), DynHeap<TeraInfoList*>(cmp_lists, 1000) {}

int TeraInfoListHeap::cmp_lists(TeraInfoList* a, TeraInfoList* b) {
    if (a->nextRecord == b->nextRecord)
        return 0;
    return a->nextRecord < b->nextRecord ? -1 : 1;
}

void TeraInfoListHeap::push(const Large* ids, int count, Large offset) {
    if (ids == nullptr || count <= 0)
        return;
    TeraInfoList* l = static_cast<TeraInfoList*>(ZodContainer::get(sizeof(TeraInfoList)));
    if (l == nullptr)
        throw std::bad_alloc();
    *l = TeraInfoList{ids[0] + offset, ids, count, offset, 0};
    insert(l);
    numInfos = numInfos > 0xFFFFFFFFU - static_cast<Large>(count) ? 0xFFFFFFFFU : numInfos + count;
}

int TeraInfoListHeap::merge(Large** out, ZodAttach* at) {
    static int max_filter = ZodTracer::announce("MAX_FILTER_LIST", &max_filter, __FILE__, __LINE__);
    if (isFrequent || (max_filter > 0 && static_cast<Large>(max_filter) < numInfos)) {
        Large* all = static_cast<Large*>(at->alloc(sizeof(Large)));
        all[0] = 0;
        *out = all;
        return 1;
    }
    if (numInfos == 0)
        return 0;
    if (numInfos > static_cast<Large>(INT_MAX))
        return -1;
    Large* ids = static_cast<Large*>(at->alloc(static_cast<size_t>(numInfos) * sizeof(Large)));
    int n = 0;
    Large last = 0;
    while (get_size() > 0) {
        TeraInfoList* l = get_min();
        if (l->nextRecord == TeraCand::INVALID_ID)
            break;
        if (l->nextRecord != last)
            ids[n++] = last = l->nextRecord;
        ++l->curPos;
        l->nextRecord = l->curPos < l->infoLength ? l->infoArray[l->curPos] + l->offsetVal : TeraCand::INVALID_ID;
        demote_min();
    }
    *out = ids;
    return n;
}
