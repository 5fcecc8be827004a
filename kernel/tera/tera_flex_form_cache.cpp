// Hit caches of re-evaluated fields, and the creation of the hit iterators.
#include <cstring>

#include "kernel/tera/tera_flex_form.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_error.h"

namespace {

// Three or more ids led by 0 are (first, end) record ranges.
bool is_range_list(const TeraCand* cand) {
    const Large* ids = nullptr;
    int n = cand->has_values() ? cand->get(&ids) : 0;
    return n > 2 && ids != nullptr && ids[0] == 0;
}

}  // namespace

// ---------------------------------------------------------------- cache

TeraFlexCache::TeraFlexCache(FlexEmptyHook empty_hook) : emptyHook(std::move(empty_hook)) {}

int TeraFlexCache::init(Large n, InfoResolve entry_to_field) {
    memAt.release();
    cacheEntries = nullptr;
    numEntries = 0;
    bestQuality = 0;
    entryToField = std::move(entry_to_field);
    if (n == 0)
        return 0;
    cacheEntries = static_cast<CacheEntry**>(memAt.calloc(static_cast<size_t>(n) * sizeof(CacheEntry*)));
    if (cacheEntries == nullptr)
        return zod_error(__FILE__, __LINE__, "memAt.calloc(n)", -1, 0, -1);
    numEntries = n;
    return 0;
}

int TeraFlexCache::add_entry(Large index, int position, int length, int quality) {
    if (index >= numEntries)
        return -1;
    // The entry's widths: a hit it cannot hold is refused, never cut.
    if (position < 0 || position > 0xFFFF || length < 0 || length > 0xFF || quality < 0 || quality > 255)
        return -1;
    CacheEntry* e = static_cast<CacheEntry*>(memAt.alloc(sizeof(CacheEntry)));
    if (e == nullptr)
        return -1;
    e->nextEntry = cacheEntries[index];
    e->hitPosition = static_cast<uint16_t>(position);
    e->hitLength = static_cast<uint8_t>(length);
    e->hitQuality = static_cast<uint8_t>(quality);
    cacheEntries[index] = e;
    if (quality > bestQuality)
        bestQuality = static_cast<uint8_t>(quality);
    return 0;
}

int TeraFlexCache::cache_result(const TeraResult* result, int first, int target) {
    if (result == nullptr)
        return 0;
    for (const TeraCandGroup* g = result->candGroups; g != nullptr; g = g->nextGroup) {
        for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
            if (!c->has_values() || is_range_list(c))
                continue;
            const Large* infos = nullptr;
            int n = c->get(&infos);
            for (int i = 0; i < n; ++i) {
                int start = first, len = target - first, qual = g->candValue;
                if (add_entry(infos[i] + c->shiftVal, start, len, qual) < 0)
                    return zod_error(__FILE__, __LINE__, "add_entry(infos[i], start, len, qual)", -1, 0, -1);
            }
        }
    }
    return 0;
}

int TeraFlexCache::cache_graph(const TeraScanGraph* graph, int field) {
    if (graph == nullptr)
        return 0;
    for (int i = 0; i + 1 < graph->get_num_nodes(); ++i) {
        for (const TeraScanGraph::Edge* e = graph->get_node(i)->get_first_edge(); e != nullptr; e = e->get_next()) {
            if (e->get_origin() != field)
                continue;
            int target = e->get_target();
            int rc = cache_result(e->get_result(), i, target);
            if (rc < 0)
                return zod_error(__FILE__, __LINE__, "cache_result(result, i, target)", rc, 0, -1);
        }
    }
    return 0;
}

const CacheEntry* TeraFlexCache::get_cached_entries(Large record) const {
    Large index = get_field_id(record);
    return index < numEntries ? cacheEntries[index] : nullptr;
}

// ---------------------------------------------------------------- iterators

IteratorCreator::IteratorCreator(const TeraFlexEvalConfig* config, TeraFlexIteratorHeap* heap)
    : flexConfig(config->get_flex_config()), inputGraph(config->get_graph()), iteratorHeap(heap), dupIdSet(-1),
      queryOffset(config->get_offset()), reevalFields(config->get_reeval_fields()) {}

void IteratorCreator::get_dup_string(char* buffer, const TeraCand* cand) const {
    buffer[0] = static_cast<char>('0' + fieldId / 10);
    buffer[1] = static_cast<char>('0' + fieldId % 10);
    buffer[2] = ' ';
    const char* rep = cand->get_string();
    if (rep == nullptr)
        rep = TeraCand::UNDEF_STRING;
    else if (*rep == '\0')
        rep = TeraCand::BLANK_STRING;
    size_t n = 0;
    while (n < DUP_BUFFER - 4 && rep[n] != '\0' && rep[n] != '|')
        ++n;
    std::memcpy(buffer + 3, rep, n);
    buffer[3 + n] = '\0';
}

void IteratorCreator::calculate_dup_ids() {
    numDups = flexConfig->get_num_fields();
    char buffer[DUP_BUFFER];
    const int nodes = inputGraph ? inputGraph->get_num_nodes() : 0;
    for (int i = 0; i < nodes; ++i) {
        for (const TeraScanGraph::Edge* e = inputGraph->get_node(i)->get_first_edge(); e; e = e->get_next()) {
            fieldId = e->get_origin();
            if (!is_field(fieldId) || !flexConfig->get_field_additive(fieldId) || e->get_result() == nullptr)
                continue;
            for (const TeraCandGroup* g = e->get_result()->candGroups; g; g = g->nextGroup) {
                for (const TeraCand* c = g->candList; c; c = c->nextCand) {
                    get_dup_string(buffer, c);
                    int& id = dupIdSet.insert(buffer);
                    if (id == -1)
                        id = 0;  // seen once
                    else if (id == 0)
                        id = ++numDups;  // seen again: a group of its own
                }
            }
        }
    }
    iteratorHeap->init_dup_ids(numDups);
}

int IteratorCreator::get_dup_id(const TeraCand* cand) {
    if (flexConfig->get_no_dedup())
        return 0;
    if (!flexConfig->get_field_additive(fieldId))
        return fieldId + 1;
    char buffer[DUP_BUFFER];
    get_dup_string(buffer, cand);
    return dupIdSet.search(buffer);
}

void IteratorCreator::add_cand(const TeraCand* cand) {
    TeraFlexIterator* it = TeraFlexIterator::create_iterator(cand, iterWeight, maxWeight, startPos, endPos, fieldId,
                                                             get_dup_id(cand), uniqueId, iteratorHeap);
    if (it == nullptr)
        return;
    ++uniqueId;
    iteratorHeap->insert(it);
}

void IteratorCreator::add_field_iterators() {
    if (inputGraph == nullptr)
        return;
    const int nodes = inputGraph->get_num_nodes();
    for (startPos = 0; startPos < FLEX_MAX_PARTS && startPos < nodes - queryOffset; ++startPos) {
        const TeraScanGraph::Node* node = inputGraph->get_node(queryOffset + startPos);
        if (node == nullptr)
            continue;
        for (const TeraScanGraph::Edge* e = node->get_first_edge(); e != nullptr; e = e->get_next()) {
            endPos = e->get_target() - queryOffset;
            fieldId = e->get_origin();
            // Edges of no field of the form (detection spans among them)
            // carry no hits to walk.
            if (endPos > FLEX_MAX_PARTS || endPos <= startPos || !is_field(fieldId) || e->get_result() == nullptr)
                continue;
            fieldWeight = flexConfig->get_field_weight(fieldId);
            maxWeight = flex_weight(fieldWeight, 255);
            const bool secondary = flexConfig->get_field_secondary(fieldId);
            // Only a field with a cache can still explain a part later; without
            // one, a potential would keep its intervals from ever being final.
            const bool reevaluated = reevalFields & (uint64_t{1} << fieldId);
            for (const TeraCandGroup* g = e->get_result()->candGroups; g; g = g->nextGroup) {
                iterWeight = flex_weight(fieldWeight, g->candValue);
                for (const TeraCand* c = g->candList; c; c = c->nextCand) {
                    if (secondary) {
                        // Scored later from the field's cache; ranges are walked.
                        if (reevaluated)
                            iteratorHeap->add_potential(startPos, endPos, iterWeight);
                        if (is_range_list(c))
                            add_interval_hit(c);
                        continue;
                    }
                    // A candidate without record id is passed over alone.
                    if (!c->has_values())
                        continue;
                    const Large* ids = nullptr;
                    if (c->get(&ids) == 1 && ids[0] == TeraCand::INVALID_ID)
                        continue;
                    add_cand(c);
                }
            }
        }
    }
}
