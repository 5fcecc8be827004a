// Interval collection and record evaluation of the multi-word recall.
#include <algorithm>
#include <climits>

#include "kernel/tera/tera_multi_eval.h"
#include "kernel/tera/tera_multi_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"

// ---- collector

IntervalCollector::IntervalCollector(int num_parts, TeraMultiEval* eval_struct)
    : numParts(num_parts), evalStruct(eval_struct), stacks(num_parts) {}

void IntervalCollector::initialize(Large from, const int* base_values, const int* word_weights) {
    Huge base = 0;
    for (int i = 0; i < numParts; ++i)
        base += static_cast<Huge>(base_values[i]) * word_weights[i] * 4096;
    dynInterval = TeraMultiInterval{from, from, base, 0};
}

int IntervalCollector::add_interval(TeraMultiIntervalHeap* heap, Large method_id) {
    TeraMultiInterval& cur = dynInterval;
    if (cur.queryFlag != 0 && cur.intervalStart < method_id) {
        TeraMultiInterval kept = cur;
        kept.intervalEnd = method_id;
        // Re-evaluation may still raise the records of the interval.
        Huge reachable = kept.totalWeight + evalStruct->reeval_slack(kept.queryFlag);
        if (evalStruct->accept_interval(&kept.intervalStart, &kept.intervalEnd, reachable)) {
            if (heap->add(kept) < 0)
                return -1;
            numRecordsAdded += static_cast<int>(kept.intervalEnd - kept.intervalStart);
            ++numIntervalsAdded;
        }
    }
    cur.intervalStart = method_id;
    return 0;
}

void IntervalCollector::update(int index, Huge weight) {
    std::vector<Huge>& stack = stacks.queryStacks[index];
    bool was_hit = !stack.empty();
    dynInterval.totalWeight += TeraMultiWeightStacks::update_stack(stack, weight);
    if (was_hit != !stack.empty())
        dynInterval.queryFlag ^= Mask{1} << index;
}

// ---- the sweep

template <class Collector, class Heap>
int TeraMultiEval::sweep(Collector* coll, Heap* out, IntervalIteratorHeap* in, bool use_dedup) {
    Large limit = get_num_records();
    int events = 0;
    while (!in->empty()) {
        TeraMultiIterator* t = in->get_min();
        Large e = t->nextRecord;
        Large start = coll->dynInterval.intervalStart;
        ++events;
        if (e >= limit && !t->inInterval) {
            // Nothing enters any more; what is still inside ends with the records.
            if (start < limit && coll->add_interval(out, limit) < 0)
                return -1;
            in->del_all();
            break;
        }
        if (e > limit) {
            if (start < limit && coll->add_interval(out, limit) < 0)
                return -1;
        } else if (e != start && coll->add_interval(out, e) < 0) {
            return -1;
        }
        Huge c = t->advance();
        prefetch_length(t->nextRecord);
        if (!use_dedup || t->dedupId == nullptr) {
            coll->update(t->queryIndex, c);
        } else if (t->inInterval) {
            // One record word serves one query word at a time.
            Mask& mask = *t->dedupId;
            const std::vector<Huge>& stack = coll->stacks.queryStacks[t->queryIndex];
            if ((mask == 0 || mask == t->queryFlag) && (stack.empty() || stack.back() < c)) {
                mask = t->queryFlag;
                t->onStack = true;
                coll->update(t->queryIndex, c);
            }
        } else if (t->onStack) {
            t->onStack = false;
            *t->dedupId = 0;
            coll->update(t->queryIndex, c);
        }
        if (t->nextRecord == TeraMultiIterator::END && !t->inInterval) {
            in->take_min();
            delete t;
        } else {
            in->sink_min();
        }
    }
    return events;
}

template int TeraMultiEval::sweep<IntervalCollector, TeraMultiIntervalHeap>(IntervalCollector*,
                                                                           TeraMultiIntervalHeap*,
                                                                           IntervalIteratorHeap*, bool);
template int TeraMultiEval::sweep<IntervalCollectorDetect, TeraMultiIntervalDetectHeap>(
    IntervalCollectorDetect*, TeraMultiIntervalDetectHeap*, IntervalIteratorHeap*, bool);

// ---- recall

int TeraMultiEval::evaluate(TeraResult* final_result, ZodReporter* rep) {
    int parts = scanGraph->get_num_nodes() - 1;
    if (parts > MAX_PARTS) {
        ZodReporter::ev_wprintf(rep ? rep : ZodReporter::use_default(),
                                "Query is too long for words method. Cutting off at %d words. Use detectors to "
                                "handle longer queries.",
                                MAX_PARTS);
        parts = MAX_PARTS;
    }
    if (parts <= 0 || initialize(0) == 0)
        return 0;
    IntervalIteratorHeap input_heap(2 * parts);
    int n = create_iterators(&input_heap, parts, 0);
    if (n <= 0)
        return 0;
    time_analysis_print(0, 0, "Overall number of Iterators: %d", n);
    TeraMultiIntervalHeap output_heap;
    if (collect_intervals(&output_heap, &input_heap, final_result->get_min_value(), parts) < 0)
        return 0;
    evaluate_intervals(final_result, &output_heap, parts);
    return 0;
}

int TeraMultiEval::collect_intervals(TeraMultiIntervalHeap* output_heap, IntervalIteratorHeap* input_heap,
                                     int min_qual, int num_parts) {
    ZodTimeSection section("MULTI_COLLECT_INTERVALS");
    make_min_weights(indexedWeight * 255, min_qual);
    cachedNumParts = std::clamp(num_parts, 0, MAX_PARTS);
    if (input_heap->empty())
        return 0;
    IntervalCollector coll(num_parts, this);
    coll.initialize(input_heap->get_min()->nextRecord, baseVal, multiQuery->wordWeight);
    int events = sweep(&coll, output_heap, input_heap, true);
    time_analysis_print(0, 0, "Evaluated %d interval candidates", events);
    time_analysis_print(0, 0, "Found %d hit intervals which contain %d records", coll.numIntervalsAdded,
                        coll.numRecordsAdded);
    return events;
}

int TeraMultiEval::accept_interval(Large* start, Large* end, Huge total_weight) const {
    Huge m = (total_weight + 2048) >> 12;
    int corr = static_cast<int>(((total_weight + 2047) & 4095) - 2047);
    int matched = static_cast<int>((total_weight + 2047) >> 12);
    int q = multiQuery->totalWeight * 255;
    auto passes = [&](Large r) {
        int len = get_multiword_length(r);
        if (corr == 0)
            return m >= min_weight_for_length(len);
        // An alias correction changes the record's length: score it as the
        // evaluation will.
        int l = len + corr;
        if (l <= 0)
            l = -corr / 2;
        return multiQuery->evalFunc(q, matched, l * 255) >= cachedQual;
    };
    Large s = *start;
    while (s < *end && !passes(s))
        ++s;
    if (s >= *end) {
        *start = *end;
        return 0;
    }
    *start = s;
    Large last = s;
    for (Large r = *end - 1; r > s; --r) {
        if (passes(r)) {
            last = r;
            break;
        }
    }
    // The records behind the last passing one cannot reach the minimum.
    *end = last + 1;
    return 1;
}

namespace {

// Models whose 255 needs equal lengths as well as a full match.
bool needs_equal_length(TeraEval::Model model) {
    return model >= TeraEval::UNION && model <= TeraEval::REDUNDANT;
}

}  // namespace

int TeraMultiEval::capped_quality(int qual, int len, int total_weight) const {
    if (qual > 255)
        return 254;
    if (qual == 255 && len != total_weight && needs_equal_length(multiQuery->evalModel))
        return 254;
    return qual;
}

int TeraMultiEval::evaluate_intervals(TeraResult* final_result, TeraMultiIntervalHeap* interval_heap,
                                      int num_parts) {
    ZodTimeSection section("MULTI_EVAL_INTERVALS");
    int total_weight = multiQuery->totalWeight;
    int q = total_weight * 255;
    TeraEval::Eval* f = multiQuery->evalFunc;
    int parts = std::clamp(num_parts, 0, MAX_PARTS);
    Huge prev_m = LLONG_MIN;
    int iterations = 0;
    int added = 0;
    ZodAttach scratch;
    while (TeraMultiInterval* iv = interval_heap->take()) {
        Huge w = iv->totalWeight;
        int m = static_cast<int>((w + 2047) >> 12);
        int corr = static_cast<int>(((w + 2047) & 4095) - 2047);
        if (m != prev_m)
            time_analysis_print(0, 0, "After %d records now evaluating quality %d", iterations, m);
        prev_m = m;
        for (Large r = iv->intervalStart; r < iv->intervalEnd; ++r) {
            ++iterations;
            int len = get_multiword_length(r);
            int l = len + corr;
            if (l <= 0)
                l = -corr / 2;
            // Without re-evaluation the quality needs no text: a record the
            // result refuses without a trace (its quality at most the best
            // refused one) is not decoded at all.
            if (!doReeval) {
                int qual = capped_quality(f(q, m, l * 255), l, total_weight);
                if (qual < final_result->get_min_value() && qual <= final_result->next_value())
                    continue;
            }
            scratch.release();
            const char* text = strFetcher(r, &scratch);
            if (text == nullptr)
                continue;
            int matched = m;
            if (doReeval) {
                for (int i = 0; i < parts; ++i) {
                    if (iv->queryFlag & (Mask{1} << i))
                        continue;
                    int wi = multiQuery->wordWeight[i];
                    if (wi <= 0)
                        matched -= wi * baseVal[i];
                    else
                        matched += multiQuery->match_single(i, text, baseVal[i], len);
                }
            }
            int qual = capped_quality(f(q, matched, l * 255), l, total_weight);
            if (!final_result->accept(qual))
                continue;
            const char* copy = final_result->attach(*text ? text + 1 : text);
            if (final_result->add(qual, TeraCand::for_entry(r, copy)) > 0)
                ++added;
        }
    }
    time_analysis_print(0, 0, "Evaluation took %d iterations and added %d candidates", iterations, added);
    return added;
}
