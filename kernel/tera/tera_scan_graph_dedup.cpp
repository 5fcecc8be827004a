// Scan graphs: deduplication of keys seen on overlapping edges, resolution to
// record ids and the settings applied to every edge or candidate.
#include <algorithm>
#include <deque>
#include <vector>

#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_task_pool.h"
#include "kernel/zod/zod_time.h"

// ---------------------------------------------------------------- spans

bool EdgeRange::has_overlap(int from, int to) const {
    if (fromPos >= to && fromPos > from)
        return false;
    if (toPos <= from && toPos < to)
        return false;
    return true;
}

void EdgeRange::update(int qual, int start, int target, bool keep_longest) {
    if (qual > hitQual) {
        fromPos = start;
        toPos = target;
        hitQual = qual;
    } else if (qual == hitQual) {
        if (keep_longest) {
            fromPos = std::min(fromPos, start);
            toPos = std::max(toPos, target);
        } else {
            fromPos = std::max(fromPos, start);
            toPos = std::min(toPos, target);
        }
    }
}

bool EdgeRange::is_longer(int from, int to) const {
    return (from < fromPos && to >= toPos) || (from == fromPos && to > toPos);
}

bool EdgeRange::is_broken(int qual, int from, int to, bool keep_longer) const {
    for (const EdgeRange* r = this; r != nullptr; r = r->nextRange) {
        if (r->hitQual < qual || !r->has_overlap(from, to))
            continue;
        if (r->hitQual > qual)
            return !(keep_longer && r->is_longer(from, to));
        return r->fromPos != from || r->toPos != to;
    }
    return false;
}

// ---------------------------------------------------------------- span lists by key

EdgeRange*& EdgeRangeMap::operator[](Large key) {
    if (2 * (used + 1) > slots.size())
        grow();
    const size_t mask = slots.size() - 1;
    size_t h = mix(key) & mask;
    for (; slots[h].key != kFree; h = (h + 1) & mask)
        if (slots[h].key == key)
            return slots[h].head;
    slots[h].key = key;
    ++used;
    return slots[h].head;
}

const EdgeRange* EdgeRangeMap::find(Large key) const {
    const size_t mask = slots.size() - 1;
    for (size_t h = mix(key) & mask; slots[h].key != kFree; h = (h + 1) & mask)
        if (slots[h].key == key)
            return slots[h].head;
    return nullptr;
}

void EdgeRangeMap::grow() {
    std::vector<Slot> old(2 * slots.size());
    old.swap(slots);
    const size_t mask = slots.size() - 1;
    for (const Slot& o : old) {
        if (o.key == kFree)
            continue;
        size_t h = mix(static_cast<Large>(o.key)) & mask;
        while (slots[h].key != kFree)
            h = (h + 1) & mask;
        slots[h] = o;
    }
}

// ---------------------------------------------------------------- deduplication

Large TeraScanGraph::entry_key(const TeraCand* cand) {
    return static_cast<Large>(cand->entryNumber);
}

Large TeraScanGraph::record_key(const TeraCand* cand) {
    return cand->get_resolved();
}

namespace {

// First pass: folds every occurrence of a key into the spans of its list.
void register_spans(EdgeRangeMap* map, std::deque<EdgeRange>* ranges, TeraResult* result, int from, int to,
                    GetInfo get_info, bool keep_longer) {
    result->high_first();
    for (TeraCandGroup* g = result->get_first_group(); g != nullptr; g = g->nextGroup) {
        int q = g->candValue;
        for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
            EdgeRange*& head = (*map)[get_info(c)];
            bool overlapped = false;
            for (EdgeRange* r = head; r != nullptr; r = r->nextRange) {
                if (r->has_overlap(from, to)) {
                    r->update(q, from, to, keep_longer);
                    overlapped = true;
                }
            }
            if (!overlapped)
                head = &ranges->emplace_back(from, to, q, head, 0, nullptr);
        }
    }
}

}  // namespace

int TeraScanGraph::Edge::dedup(EdgeRangeMap* map, int from, GetInfo get_info, bool keep_longer) {
    if (hitResult == nullptr)
        return -1;
    hitResult->high_first();
    TeraCandGroup* groups = hitResult->detach_group_list();
    hitResult->low_first();
    while (groups != nullptr) {
        TeraCandGroup* g = groups;
        groups = g->nextGroup;
        int q = g->candValue;
        TeraCand* c = g->detach_cand_list();
        while (c != nullptr) {
            TeraCand* next = c->nextCand;
            c->nextCand = nullptr;
            const EdgeRange* spans = map->find(get_info(c));
            if (spans != nullptr && spans->is_broken(q, from, toTarget, keep_longer))
                delete c;
            else
                hitResult->add(q, c);
            c = next;
        }
        delete g;
    }
    return 0;
}

int TeraScanGraph::dedup(GetInfo get_info, bool keep_longer) {
    if (numNodes < 2)
        return 0;
    // The spans live as long as the map; one block holds many.
    std::deque<EdgeRange> spans;
    EdgeRangeMap map;
    for (int n = 0; n < numNodes; ++n)
        for (Edge* e = nodeArray[n].edgeList; e != nullptr; e = e->nextEdge)
            if (e->hitResult != nullptr)
                register_spans(&map, &spans, e->hitResult, n, e->toTarget, get_info, keep_longer);
    for (int n = 0; n < numNodes; ++n)
        for (Edge* e = nodeArray[n].edgeList; e != nullptr; e = e->nextEdge)
            e->dedup(&map, n, get_info, keep_longer);
    return 0;
}

int TeraScanGraph::dedup_unresolved(bool keep_longer, bool edges_unique) {
    if (edges_unique)
        return dedup(entry_key, keep_longer);
    std::vector<TeraResult*> results;
    size_t cands = 0;
    for (int n = 0; n < numNodes; ++n)
        for (Edge* e = nodeArray[n].edgeList; e != nullptr; e = e->nextEdge)
            if (e->hitResult != nullptr) {
                results.push_back(e->hitResult);
                cands += static_cast<size_t>(e->hitResult->num_cands());
            }
    // Each edge owns its result: a long text's edges (thousands of
    // candidates) take their turns side by side on the caller's task budget.
    const int threads =
        cands >= kMinCandsForTasks ? std::min<int>(zod_task_budget(), (int)results.size()) : 1;
    if (threads > 1)
        ZodTaskPool::get().run(results.size(), threads, [&](size_t i) { results[i]->dedup_unresolved(); });
    else
        for (TeraResult* r : results)
            r->dedup_unresolved();
    return dedup(entry_key, keep_longer);
}

int TeraScanGraph::dedup_resolved(bool keep_longer) {
    return dedup(record_key, keep_longer);
}

// ---------------------------------------------------------------- resolution

int TeraScanGraph::resolve(const ZodIdMap* info_handle) {
    TimerScope mark("RESOLVE_GRAPH", 1);
    for (int n = 0; n < numNodes; ++n)
        for (Edge* e = nodeArray[n].edgeList; e != nullptr; e = e->nextEdge)
            if (e->hitResult != nullptr)
                e->hitResult->resolve(info_handle, nullptr);
    stateFlags |= IS_RESOLVED;
    return 0;
}

int TeraScanGraph::resolve_ext(const ZodIdMap* info_handle, const ZodInstMultiInfo* inst_info_handle) {
    for (int n = 0; n < numNodes; ++n)
        for (Edge* e = nodeArray[n].edgeList; e != nullptr; e = e->nextEdge)
            if (e->hitResult != nullptr)
                e->hitResult->resolve_ext(info_handle, inst_info_handle);
    stateFlags |= IS_RESOLVED;
    return 0;
}

int TeraScanGraph::clear_resolved() {
    for (int n = 0; n < numNodes; ++n)
        for (Edge* e = nodeArray[n].edgeList; e != nullptr; e = e->nextEdge)
            if (e->hitResult != nullptr)
                e->hitResult->clear_resolved();
    stateFlags &= ~IS_RESOLVED;
    return stateFlags;
}

// ---------------------------------------------------------------- settings

void TeraScanGraph::set_unify() {
    for (int n = 0; n < numNodes; ++n)
        for (Edge* e = nodeArray[n].edgeList; e != nullptr; e = e->nextEdge)
            e->set_unify();
}

int TeraScanGraph::set_edge_origin(int origin) {
    for (int n = 0; n < numNodes; ++n)
        for (Edge* e = nodeArray[n].edgeList; e != nullptr; e = e->nextEdge)
            e->originId = origin;
    return 0;
}

int TeraScanGraph::set_cand_offset(Large offset) {
    if (offset == 0)
        return 0;
    for (int n = 0; n < numNodes; ++n)
        for (Edge* e = nodeArray[n].edgeList; e != nullptr; e = e->nextEdge)
            if (e->hitResult != nullptr)
                e->hitResult->set_incr_shift(offset);
    return 0;
}

int TeraScanGraph::set_cand_offsets(const Large* offsets_by_bid, int num_offsets) {
    // Checked first, so that a bad origin changes nothing.
    for (int n = 0; n < numNodes; ++n)
        for (const Edge* e = nodeArray[n].edgeList; e != nullptr; e = e->nextEdge)
            if (e->hitResult != nullptr &&
                (offsets_by_bid == nullptr || e->originId < 0 || e->originId >= num_offsets))
                return -1;
    for (int n = 0; n < numNodes; ++n) {
        for (Edge* e = nodeArray[n].edgeList; e != nullptr; e = e->nextEdge) {
            if (e->hitResult == nullptr)
                continue;
            Large d = offsets_by_bid[e->originId];
            if (d != 0)
                e->hitResult->set_incr_shift(d);
        }
    }
    return 0;
}

TeraCand* TeraScanGraph::find_any(const std::function<bool(int, TeraCand*)>& predicate) const {
    for (int n = 0; n < numNodes; ++n) {
        for (const Edge* e = nodeArray[n].edgeList; e != nullptr; e = e->nextEdge) {
            if (e->hitResult == nullptr)
                continue;
            std::function<bool(int, TeraCand*)> copy = predicate;
            if (TeraCand* c = e->hitResult->find_any(copy))
                return c;
        }
    }
    return nullptr;
}

int TeraScanGraph::remove_no_info_cands() {
    TimerScope mark("GRAPH_REMOVE_NO_INFO_CANDS", 1);
    for (int n = 0; n < numNodes; ++n)
        for (Edge* e = nodeArray[n].edgeList; e != nullptr; e = e->nextEdge)
            if (e->hitResult != nullptr)
                e->hitResult->remove_no_info_cands();
    return 0;
}
