// Form detection: which spans of the query each record explains well enough.
#include <cstring>

#include "kernel/tera/tera_flex_form.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_time.h"

// ---------------------------------------------------------------- parameters

void DetectParameters::collect_iterators(const TeraFlexInterval* interval) {
    std::memset(dedupArray, 0, static_cast<size_t>(numDups + 1) * sizeof *dedupArray);
    std::memset(iteratorsArray, 0, sizeof iteratorsArray);
    matchWeight = queryWeight = entryWeight = 0;
    hitFields = 0;
    setup_iterators(interval);
    for (int p = startPos; p < endPos; ++p) {
        const TeraFlexIterator* it = iteratorsArray[p];
        if (it == nullptr) {
            queryWeight += static_cast<Large>(defQueryWeights[p]);
            continue;
        }
        queryWeight += static_cast<Large>(it->get_full_weight(p));
        entryWeight += static_cast<Large>(it->get_full_weight(p));
        matchWeight += static_cast<Large>(it->get_match_weight(p));
        hitFields |= flex_bit(it->get_field_index());
    }
}

void DetectParameters::setup_iterators(const TeraFlexInterval* interval) {
    for (int p = startPos; p < endPos; ++p) {
        TeraFlexIterator* it = interval->get_iterator(p);
        if (it == nullptr)
            continue;
        int first = it->get_first_part();
        int count = it->get_query_parts();
        if (first < startPos || p + count > endPos)
            continue;
        int dup = it->get_dup_id();
        if (dup < 1 || (dup <= numDups && dedupArray[dup] < count))
            add_iterator(it);
    }
}

void DetectParameters::add_iterator(TeraFlexIterator* it) {
    int dup = it->get_dup_id();
    if (dup > 0)
        remove_iterator(dup);
    int first = it->get_first_part();
    for (int p = first; p < first + it->get_query_parts() && p < endPos; ++p)
        iteratorsArray[p] = it;
    if (dup >= 0 && dup <= numDups)
        dedupArray[dup] = it->get_query_parts();
}

void DetectParameters::remove_iterator(int dup_id) {
    for (int p = startPos; p < endPos; ++p)
        if (iteratorsArray[p] != nullptr && iteratorsArray[p]->get_dup_id() == dup_id)
            iteratorsArray[p] = nullptr;
}

int DetectParameters::get_quality() {
    for (int f = 0; f < numFields; ++f) {
        if (!(mandatoryFields & flex_bit(f)) || (hitFields & flex_bit(f)))
            continue;
        entryWeight += static_cast<Large>(mandatoryWeights[f]);
        if (mandatoryQueryFields & flex_bit(f))
            queryWeight += static_cast<Large>(mandatoryWeights[f]);
    }
    return flex_score(evalFunc, queryWeight, matchWeight, entryWeight);
}

// ---------------------------------------------------------------- detection

int TeraFlexForm::detect(TeraScanGraph* graph, const FlexStringGetter& getter) {
    if (graph == nullptr || usedOnce)
        return -1;
    usedOnce = true;
    ZodTimeSection section("TERA_FLEX_DETECT");
    create_iterators();
    iteratorHeap.prepare_detection();
    iteratorHeap.collect_intervals(&intervalHeap, false);
    if (has_caches())
        evaluate_intervals_detect();
    return fill_graph(graph, getter);
}

void TeraFlexForm::evaluate_intervals_detect() {
    ZodTimeSection section("TERA_FLEX_EVAL_INTERVALS");
    while (!intervalHeap.empty() && intervalHeap.get_min()->get_potential() > 0) {
        TeraFlexInterval* top = intervalHeap.get_min();
        evaluate_interval(top);
        top->finalize(iteratorHeap.get_eval_func());
        intervalHeap.sink_top();
    }
}

int TeraFlexForm::fill_graph(TeraScanGraph* graph, const FlexStringGetter& getter) {
    ZodTimeSection section("FILL_DETECT_GRAPH");
    int defaults[FLEX_MAX_PARTS];
    const int parts = evalConfig.get_num_query_parts();
    for (int p = 0; p < parts; ++p)
        defaults[p] = flex_weight(evalConfig.get_def_weight(p), 255);
    int added = 0;
    while (!intervalHeap.empty() && intervalHeap.get_min()->get_quality() > 0) {
        TeraFlexInterval* top = intervalHeap.get_min();
        added += process_interval(top, graph, getter, defaults);
        top->set_quality(-1);
        intervalHeap.sink_top();
    }
    return added;
}

void TeraFlexForm::get_mandatory_fields(DetectParameters* params, Large record) const {
    for (int f = 0; f < flexConfig->get_num_fields(); ++f) {
        if (!flexConfig->get_field_mandatory(f))
            continue;
        const TeraFlexCache* cache = get_cache(f);
        if (cache != nullptr && cache->is_empty(record))
            continue;
        params->mandatoryFields |= flex_bit(f);
        if (flexConfig->get_query_mandatory(f))
            params->mandatoryQueryFields |= flex_bit(f);
    }
}

void TeraFlexForm::detect_completion(DetectParameters* params, const TeraFlexInterval* interval) const {
    Large record = interval->get_from_record();
    for (int f = 0; f < flexConfig->get_num_fields(); ++f) {
        const TeraFlexCache* cache = get_cache(f);
        if (cache == nullptr || (params->hitFields & flex_bit(f)))
            continue;
        int c = cache->get_complete_quality(record);
        if (c < 0)
            continue;
        int w = flexConfig->get_field_weight(f);
        params->entryWeight += static_cast<Large>(flex_weight(w, 255));
        params->queryWeight += static_cast<Large>(flex_weight(w, 255));
        params->matchWeight += static_cast<Large>(flex_weight(w, c));
        params->hitFields |= flex_bit(f);
    }
}

int TeraFlexForm::process_interval(const TeraFlexInterval* interval, TeraScanGraph* graph,
                                   const FlexStringGetter& getter, const int* defaults) {
    ZodAttach temp;
    DetectParameters params;
    params.numFields = flexConfig->get_num_fields();
    params.additiveFields = flexConfig->get_additive_fields();
    params.evalFunc = iteratorHeap.get_eval_func();
    params.mandatoryWeights = iteratorHeap.get_missing_field_weights();
    params.numDups = iteratorHeap.get_num_dups() > 0 ? iteratorHeap.get_num_dups() : 0;
    params.defQueryWeights = defaults;
    params.dedupArray = static_cast<int*>(temp.calloc(static_cast<size_t>(params.numDups + 1) * sizeof(int)));
    if (params.dedupArray == nullptr)
        return 0;
    get_mandatory_fields(&params, interval->get_from_record());

    const int parts = evalConfig.get_num_query_parts();
    const int offset = evalConfig.get_offset();
    const int min_qual = flexConfig->get_min_qual();
    int added = 0;
    int start = -1;
    while (interval->get_next_start(&start, parts)) {
        int end = start;
        while (interval->get_next_end(&end, parts)) {
            params.startPos = start;
            params.endPos = end;
            params.collect_iterators(interval);
            if (end == parts && flexConfig->do_completion())
                detect_completion(&params, interval);
            int quality = params.get_quality();
            if (quality < min_qual)
                continue;
            TeraScanGraph::Edge* edge = graph->get_edge(offset + start, offset + end, TeraScanGraph::NO_ORIGIN, 0, 0);
            if (edge == nullptr) {
                const char* text = graph->get_literal_string(offset + start, offset + end);
                if (text != nullptr) {
                    size_t n = std::strlen(text);
                    while (n > 0 && text[n - 1] == ' ')
                        --n;
                    text = graph->attach(text, static_cast<long>(n));
                }
                edge = graph->create_edge(offset + start, offset + end, text, TeraScanGraph::NO_ORIGIN, 0, 0);
            }
            if (edge == nullptr || edge->get_result() == nullptr)
                continue;
            added += edge->add_cand(quality, interval->create_cand(getter, edge->get_result()));
        }
    }
    return added;
}
