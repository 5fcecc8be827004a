// Form evaluation: intervals, their re-evaluation from caches, delivery.
#include "kernel/tera/tera_flex_form.h"

#include <cstring>

#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_time.h"

// ---------------------------------------------------------------- intervals

int TeraFlexInterval::cmp(TeraFlexInterval* a, TeraFlexInterval* b) {
    if (a->queryPotential != b->queryPotential)
        return a->queryPotential > b->queryPotential ? -1 : 1;
    if (a->qualEstimate != b->qualEstimate)
        return a->qualEstimate > b->qualEstimate ? -1 : 1;
    if (a->matchWeight != b->matchWeight)
        return a->matchWeight > b->matchWeight ? -1 : 1;
    if (a->fromRecord != b->fromRecord)
        return a->fromRecord < b->fromRecord ? -1 : 1;
    if (a->hitQueryParts != b->hitQueryParts)
        return a->hitQueryParts > b->hitQueryParts ? -1 : 1;
    return 0;
}

void TeraFlexInterval::clear() {
    fromRecord = FLEX_NO_RECORD;
    toRecord = FLEX_NO_RECORD;
    queryWeight = 0;
    matchWeight = 0;
    entryWeight = 0;
    qualEstimate = 0;
    queryPotential = 0;
    hitFields = 0;
    hitQueryParts = 0;
    std::memset(iteratorsArray, 0, sizeof iteratorsArray);
}

int TeraFlexInterval::estimate_quality(int parts, const int* potentials, TeraEval::Eval* eval) {
    queryPotential = 0;
    Large q = queryWeight, m = matchWeight, e = entryWeight;
    for (int p = 0; p < parts; ++p) {
        int pot = potentials[p];
        if (pot <= 0)
            continue;
        if (part_hit(p) && iteratorsArray[p] != nullptr) {
            int h = iteratorsArray[p]->get_weight();
            if (pot > h) {
                queryPotential += pot - h;
                m += static_cast<Large>(pot - h);
            }
        } else if (!part_hit(p)) {
            queryPotential += pot;
            q += static_cast<Large>(pot);
            m += static_cast<Large>(pot);
            e += static_cast<Large>(pot);
        }
    }
    qualEstimate = flex_score(eval, q, m, e);
    return qualEstimate;
}

void TeraFlexInterval::add_missing_fields_potential(uint64_t reeval, const int* missing, int fields) {
    for (int f = 0; f < fields; ++f)
        if ((reeval & flex_bit(f)) && !(hitFields & flex_bit(f)))
            queryPotential += missing[f];
}

void TeraFlexInterval::reevaluate(const CacheEntry* entries, int field, const TeraFlexForm* form,
                                  ZodContainer* container, int offset) {
    int weight = form->flexConfig->get_field_weight(field);
    int parts = form->evalConfig.get_num_query_parts();
    for (const CacheEntry* e = entries; e != nullptr; e = e->nextEntry)
        if (accept_entry(e, weight, offset, parts))
            apply_entry(e, field, form, container, offset);
}

bool TeraFlexInterval::accept_entry(const CacheEntry* entry, int field_weight, int offset, int parts) const {
    int r = entry->hitPosition - offset;
    int len = entry->hitLength;
    // A hit outside the evaluated query, or over no part, explains nothing.
    if (r < 0 || len < 1 || r + len > FLEX_MAX_PARTS || r + len > parts)
        return false;
    int w = flex_weight(field_weight, entry->hitQuality);
    for (int p = r; p < r + len; ++p)
        if (part_hit(p) && iteratorsArray[p] != nullptr && w < iteratorsArray[p]->get_weight())
            return false;
    return true;
}

void TeraFlexInterval::apply_entry(const CacheEntry* entry, int field, const TeraFlexForm* form,
                                   ZodContainer* container, int offset) {
    int weight = form->flexConfig->get_field_weight(field);
    int dup = form->flexConfig->get_field_additive(field) ? 0 : field + 1;
    TeraFlexIterator* it = TeraFlexIterator::create_reeval_iterator(entry, field, weight, dup, offset, container);
    if (it == nullptr)
        return;
    int first = entry->hitPosition - offset;
    for (int p = first; p < first + entry->hitLength; ++p) {
        if (part_hit(p))
            replace_query_part(p);
        hitQueryParts |= flex_bit(p);
        iteratorsArray[p] = it;
    }
    entryWeight += static_cast<Large>(flex_weight(weight, 255));
    queryWeight += static_cast<Large>(flex_weight(weight, 255));
    matchWeight += static_cast<Large>(flex_weight(weight, entry->hitQuality));
    hitFields |= flex_bit(field);
}

void TeraFlexInterval::replace_query_part(int part) {
    TeraFlexIterator* old = iteratorsArray[part];
    if (old == nullptr)
        return;
    entryWeight -= static_cast<Large>(old->get_full_weight(part));
    queryWeight -= static_cast<Large>(old->get_full_weight(part));
    matchWeight -= static_cast<Large>(old->get_match_weight(part));
    iteratorsArray[part] = nullptr;
}

bool TeraFlexInterval::needs_completion(int parts) const {
    return parts > 0 && part_hit(parts - 1);
}

void TeraFlexInterval::set_complete_quality(int quality, int field, int field_weight) {
    entryWeight += static_cast<Large>(flex_weight(field_weight, 255));
    queryWeight += static_cast<Large>(flex_weight(field_weight, 255));
    matchWeight += static_cast<Large>(flex_weight(field_weight, quality));
    hitFields |= flex_bit(field);
}

void TeraFlexInterval::add_missing_query_penalty(const int* defaults, const int* potentials, int parts) {
    for (int p = 0; p < parts; ++p)
        if (potentials[p] > 0 && !part_hit(p))
            queryWeight += static_cast<Large>(defaults[p]);
}

void TeraFlexInterval::add_missing_fields_penalty(uint64_t reeval, const int* missing, int fields,
                                                  const TeraFlexConfig* form) {
    for (int f = 0; f < fields; ++f) {
        if (!(reeval & flex_bit(f)) || (hitFields & flex_bit(f)))
            continue;
        entryWeight += static_cast<Large>(missing[f]);
        if (form->get_query_mandatory(f))
            queryWeight += static_cast<Large>(missing[f]);
    }
}

void TeraFlexInterval::finalize(TeraEval::Eval* eval) {
    queryPotential = 0;
    qualEstimate = flex_score(eval, queryWeight, matchWeight, entryWeight);
}

TeraCand* TeraFlexInterval::create_cand(const FlexStringGetter& getter, TeraResult* result) const {
    const char* shown = getter ? getter(fromRecord) : nullptr;
    const char* rep;
    if ((result->stateFlags & TeraResult::ADD_LITERAL_MATCH) && result->queryString != nullptr)
        rep = strjoin(shown ? shown : "", result->queryString, '|', result);
    else
        rep = result->attach(shown);
    Large count = toRecord - fromRecord;
    if (count <= 1)
        return new TeraCand(fromRecord, rep);
    Large* ids = static_cast<Large*>(result->alloc(static_cast<size_t>(count) * sizeof(Large)));
    for (Large k = 0; k < count; ++k)
        ids[k] = fromRecord + k;
    return new TeraCand(static_cast<int>(count), ids, rep);
}

bool TeraFlexInterval::get_next_start(int* start, int parts) const {
    for (int p = *start + 1; p < parts; ++p) {
        if (part_hit(p)) {
            *start = p;
            return true;
        }
    }
    return false;
}

bool TeraFlexInterval::get_next_end(int* end, int parts) const {
    int p = *end;
    if (p >= parts)
        return false;
    if (part_hit(p)) {
        *end = p + 1;
        return true;
    }
    while (p < parts && !part_hit(p))
        ++p;
    if (p == parts)
        return false;
    while (p < parts && part_hit(p))
        ++p;
    *end = p;
    return true;
}

TeraFlexIntervalHeap::TeraFlexIntervalHeap()
    : ZodContainer(10000), DynHeap<TeraFlexInterval*>(TeraFlexInterval::cmp, 64) {}

int TeraFlexIntervalHeap::add_interval(const TeraFlexInterval* interval) {
    void* mem = get(static_cast<VInt>(sizeof(TeraFlexInterval)));
    if (mem == nullptr)
        return -1;
    TeraFlexInterval* copy = static_cast<TeraFlexInterval*>(mem);
    *copy = *interval;
    return insert(copy);
}

// ---------------------------------------------------------------- evaluator

TeraFlexForm::TeraFlexForm(const TeraFlexConfig* config) : flexConfig(config) {
    evalConfig.init(config, nullptr, 0);
}

void TeraFlexForm::init(const TeraScanGraph* graph, int offset) {
    evalConfig.init(flexConfig, graph, offset);
}

int TeraFlexForm::add_cache(const TeraFlexCache* cache, int field) {
    if (field < 0 || field >= flexConfig->get_num_fields())
        return -1;
    if (flexCaches == nullptr) {
        flexCaches = static_cast<const TeraFlexCache**>(
            memAt.calloc(static_cast<size_t>(flexConfig->get_num_fields()) * sizeof(TeraFlexCache*)));
        if (flexCaches == nullptr)
            return -1;
    }
    flexCaches[field] = cache;
    evalConfig.add_reeval_field(field);
    return 0;
}

void TeraFlexForm::create_iterators() {
    iteratorHeap.init(&evalConfig);
    IteratorCreator creator(&evalConfig, &iteratorHeap);
    if (!flexConfig->get_no_dedup())
        creator.calculate_dup_ids();
    creator.add_field_iterators();
}

int TeraFlexForm::evaluate(TeraResult* result, const FlexStringGetter& getter) {
    if (result == nullptr || usedOnce)
        return -1;
    usedOnce = true;
    ZodTimeSection section("TERA_FLEX_EVAL");
    create_iterators();
    iteratorHeap.collect_intervals(&intervalHeap, true);
    if (has_caches())
        evaluate_intervals();
    return fill_result(result, getter);
}

void TeraFlexForm::evaluate_intervals() {
    ZodTimeSection section("TERA_FLEX_EVAL_INTERVALS");
    const int parts = evalConfig.get_num_query_parts();
    while (!intervalHeap.empty() && intervalHeap.get_min()->get_potential() > 0) {
        TeraFlexInterval* top = intervalHeap.get_min();
        evaluate_interval(top);
        if (flexConfig->do_completion() && top->needs_completion(parts))
            evaluate_completion(top);
        top->add_missing_query_penalty(iteratorHeap.get_def_query_weights(), iteratorHeap.get_query_potentials(),
                                       parts);
        top->add_missing_fields_penalty(evalConfig.get_reeval_fields(), iteratorHeap.get_missing_field_weights(),
                                        flexConfig->get_num_fields(), flexConfig);
        top->finalize(iteratorHeap.get_eval_func());
        intervalHeap.sink_top();
    }
}

void TeraFlexForm::evaluate_interval(TeraFlexInterval* interval) {
    Large record = interval->get_from_record();
    for (int f = 0; f < flexConfig->get_num_fields(); ++f) {
        const TeraFlexCache* cache = get_cache(f);
        if (cache == nullptr)
            continue;
        interval->reevaluate(cache->get_cached_entries(record), f, this, &intervalHeap, evalConfig.get_offset());
        // An empty value cannot be missing.
        if (cache->is_empty(record))
            interval->set_empty_mandatory(f);
    }
}

void TeraFlexForm::evaluate_completion(TeraFlexInterval* interval) {
    Large record = interval->get_from_record();
    for (int f = 0; f < flexConfig->get_num_fields(); ++f) {
        const TeraFlexCache* cache = get_cache(f);
        if (cache == nullptr || (interval->get_hit_fields() & flex_bit(f)))
            continue;
        int c = cache->get_complete_quality(record);
        if (c >= 0)
            interval->set_complete_quality(c, f, flexConfig->get_field_weight(f));
    }
}

int TeraFlexForm::fill_result(TeraResult* result, const FlexStringGetter& getter) {
    int added = 0;
    while (!intervalHeap.empty()) {
        TeraFlexInterval* top = intervalHeap.get_min();
        int quality = top->get_quality();
        if (quality < 1 || !result->accept(quality))
            break;
        added += result->add(quality, top->create_cand(getter, result));
        top->set_quality(-1);
        intervalHeap.sink_top();
    }
    return added;
}
