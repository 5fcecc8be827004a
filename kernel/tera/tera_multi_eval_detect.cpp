// Interval evaluation for detection: records found inside a longer text, per
// span of consecutive text words, in overlapping regions of at most 64 words.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/tera/tera_multi_eval.h"
#include "kernel/tera/tera_multi_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

namespace {

constexpr int DEFAULT_MAX_GAP = 3;
constexpr int DEFAULT_MIN_WORDS = 1;

int setting(int value, int def) {
    return value == 0 ? def : value;
}

// Detected records of one (quality, span) with WORDS_DETECTOR_COLLECTION_ONLY.
struct CollCandKey {
    int qual;
    int from;
    int to;
    bool operator<(const CollCandKey& o) const { return std::tie(qual, from, to) < std::tie(o.qual, o.from, o.to); }
};

}  // namespace

// ---- collector

IntervalCollectorDetect::IntervalCollectorDetect(int num_parts, int min_qual, TeraMultiEval* eval_struct,
                                                 TeraEval::Eval* eval_func)
    : numParts(std::clamp(num_parts, 0, TeraMultiEval::MAX_PARTS)), minQual(min_qual), evalStruct(eval_struct),
      evalFunc(eval_func), stacks(numParts) {
    static int max_gap = ZodTracer::announce("WORDS_DETECTOR_MAX_GAP", &max_gap, __FILE__, __LINE__);
    static int min_words = ZodTracer::announce("WORDS_DETECTOR_MIN_WORDS", &min_words, __FILE__, __LINE__);
    detectGap = setting(max_gap, DEFAULT_MAX_GAP);
    detectMinWords = setting(min_words, DEFAULT_MIN_WORDS);
    std::fill(std::begin(queryWeights), std::end(queryWeights), 0);
    std::fill(std::begin(skipWeights), std::end(skipWeights), 0);
}

void IntervalCollectorDetect::initialize(Large from, const int* base_values, const int* word_weights, int offset,
                                         bool do_reeval) {
    dynInterval = TeraMultiInterval{from, from, 0, 0};
    skipFlag = 0;
    for (int i = 0; i < numParts; ++i) {
        queryWeights[i] = word_weights[offset + i] * 255;
        skipWeights[i] = 0;
        if (!do_reeval && base_values[i] > 0) {
            skipFlag |= Mask{1} << i;
            skipWeights[i] = static_cast<Huge>(base_values[i]) * word_weights[offset + i] * 4096;
        }
    }
}

void IntervalCollectorDetect::update(int index, Huge weight) {
    std::vector<Huge>& stack = stacks.queryStacks[index];
    bool was_hit = !stack.empty();
    dynInterval.totalWeight += TeraMultiWeightStacks::update_stack(stack, weight);
    if (was_hit != !stack.empty())
        dynInterval.queryFlag ^= Mask{1} << index;
}

int IntervalCollectorDetect::add_span(TeraMultiIntervalDetectHeap* heap, Large end, int s, int e, int o, Huge v) {
    int m = static_cast<int>((v + 2048) >> 12);
    auto passes = [&](Large r) {
        Huge c = ((v + evalStruct->get_multiword_length(r)) & 4095) * 255;
        return evalFunc(o, m, static_cast<int>(c)) >= minQual;
    };
    Large start = dynInterval.intervalStart;
    while (start < end && !passes(start))
        ++start;
    if (start >= end)
        return 0;
    while (end - 1 > start && !passes(end - 1))
        --end;
    TeraMultiIntervalDetect iv;
    iv.intervalStart = start;
    iv.intervalEnd = end;
    iv.totalWeight = v;
    iv.queryFlag = dynInterval.queryFlag;
    iv.queryPos = s * 65536 + e + 1;
    iv.detectWeight = o;
    if (heap->add(iv) < 0)
        return -1;
    numRecordsAdded += static_cast<int>(end - start);
    ++numIntervalsAdded;
    return 0;
}

int IntervalCollectorDetect::add_interval(TeraMultiIntervalDetectHeap* heap, Large method_id) {
    if (dynInterval.queryFlag != 0 && dynInterval.intervalStart < method_id) {
        Huge value[TeraMultiEval::MAX_PARTS] = {};
        int last = -1;
        for (int i = 0; i < numParts; ++i) {
            bool has = !stacks.empty(i);
            value[i] = stacks.top(i);
            if (skipFlag & (Mask{1} << i)) {
                value[i] += skipWeights[i];
                has = true;
            }
            if (has)
                last = i;
        }
        Mask usable = dynInterval.queryFlag | skipFlag;
        for (int s = 0; s <= last - detectMinWords + 1; ++s) {
            if (!(usable & (Mask{1} << s)))
                continue;
            int o = 0;
            int hits = 0;
            int gaps = 0;
            Huge v = 0;
            for (int e = s; e <= last; ++e) {
                if (gaps > detectGap || hits + (last + 1 - e) < detectMinWords)
                    break;
                o += queryWeights[e];
                if (!(usable & (Mask{1} << e))) {
                    ++gaps;
                    continue;
                }
                ++hits;
                v += value[e];
                if (hits >= detectMinWords && add_span(heap, method_id, s, e, o, v) < 0)
                    return -1;
            }
        }
    }
    dynInterval.intervalStart = method_id;
    return 0;
}

// ---- regions

int TeraMultiEval::evaluate_detect(TeraScanGraph* detect_graph) {
    ZodTimeSection section("TERA_MULTI_EVAL");
    static int overlap_setting = ZodTracer::announce("WORDS_DETECTOR_OVERLAP", &overlap_setting, __FILE__, __LINE__);
    int overlap = region_overlap(overlap_setting);
    int n = scanGraph->get_num_nodes() - 1;
    if (n <= 0)
        return 0;
    int offset = 0;
    int num_parts = std::min(n, MAX_PARTS);
    int rc = evaluate_region(detect_graph, num_parts, offset, 0);
    while (rc >= 0 && offset + MAX_PARTS < n) {
        offset += MAX_PARTS - overlap;
        num_parts = std::min(MAX_PARTS, n - offset);
        rc = evaluate_region(detect_graph, num_parts, offset, overlap + 1);
    }
    if (rc < 0)
        return zod_error("tera_multi_eval_detect", __LINE__,
                         "rc = evaluate_region(detect_graph, num_parts, offset, offset?(overlap+1):0)", rc, 0, -1);
    return 0;
}

int TeraMultiEval::evaluate_region(TeraScanGraph* detect_graph, int num_parts, int offset, int minimum_end) {
    if (initialize(offset) == 0)
        return 0;
    IntervalIteratorHeap input_heap(2 * std::max(num_parts, 1));
    int rc = create_iterators(&input_heap, num_parts, offset);
    if (rc < 0)
        return zod_error("tera_multi_eval_detect", __LINE__, "create_iterators(&input_heap, num_parts, offset)", rc, 0, -1);
    TeraMultiIntervalDetectHeap output_heap;
    rc = collect_intervals_detect(&output_heap, &input_heap, detect_graph->get_min_value(), num_parts, offset);
    if (rc < 0)
        return zod_error("tera_multi_eval_detect", __LINE__,
                         "collect_intervals_detect(&output_heap, &input_heap, detect_graph->get_min_value(), "
                         "num_parts, offset)",
                         rc, 0, -1);
    rc = evaluate_intervals_detect(detect_graph, &output_heap, offset, minimum_end);
    if (rc < 0)
        return zod_error("tera_multi_eval_detect", __LINE__,
                         "evaluate_intervals_detect(detect_graph, &output_heap, offset, minimum_end)", rc, 0, -1);
    return 0;
}

int TeraMultiEval::collect_intervals_detect(TeraMultiIntervalDetectHeap* output_heap,
                                            IntervalIteratorHeap* input_heap, int min_qual, int num_parts,
                                            int offset) {
    ZodTimeSection section("MULTI_COLLECT_INTERVALS_DETECT");
    if (input_heap->empty())
        return 0;
    IntervalCollectorDetect coll(num_parts, min_qual, this, multiQuery->evalFunc);
    coll.initialize(input_heap->get_min()->nextRecord, baseVal, multiQuery->wordWeight, offset, doReeval);
    int events = sweep(&coll, output_heap, input_heap, false);
    if (events < 0)
        return -1;
    time_analysis_print(0, 0, "Evaluated %d interval candidates", events);
    time_analysis_print(0, 0, "Found %d hit intervals which contain %d records", coll.numIntervalsAdded,
                        coll.numRecordsAdded);
    return events;
}

namespace {

// The edge of a span on the detection graph, made with the span text when missing.
TeraScanGraph::Edge* span_edge(TeraScanGraph* graph, int from, int to, const char* span_text) {
    TeraScanGraph::Edge* edge =
        graph->get_edge(from, to, TeraScanGraph::NO_ORIGIN, TeraScanGraph::UNIFY_HITS, 0);
    if (edge == nullptr)
        edge = graph->create_edge(from, to, span_text, TeraScanGraph::NO_ORIGIN, TeraScanGraph::UNIFY_HITS, 0);
    return edge;
}

std::string span_text(const char** words, int from, int to) {
    std::string text;
    for (int i = from; i < to; ++i) {
        if (i > from)
            text += ' ';
        text += words && words[i] ? words[i] : "";
    }
    return text;
}

}  // namespace

int TeraMultiEval::evaluate_intervals_detect(TeraScanGraph* detect_graph, TeraMultiIntervalDetectHeap* interval_heap,
                                             int offset, int minimum_end) {
    ZodTimeSection section("MULTI_EVAL_DETECT");
    static int collection_only =
        ZodTracer::announce("WORDS_DETECTOR_COLLECTION_ONLY", &collection_only, __FILE__, __LINE__);
    TeraEval::Eval* f = multiQuery->evalFunc;
    int min_value = detect_graph->get_min_value();
    std::map<CollCandKey, std::vector<Large>> collections;
    Huge prev_w = LLONG_MIN;
    int iterations = 0;
    ZodAttach scratch;
    while (TeraMultiIntervalDetect* iv = interval_heap->take()) {
        Huge w = iv->totalWeight;
        if (w != prev_w)
            time_analysis_print(0, 0, "After %d records now evaluating quality %d", iterations,
                                static_cast<int>((w + 2047) >> 12));
        prev_w = w;
        int first = iv->queryPos >> 16;
        int end = iv->queryPos & 0xFFFF;
        if (end < minimum_end)
            continue;
        int m = static_cast<int>((w + 2047) >> 12);
        int corr = static_cast<int>(((w + 2047) & 4095) - 2047);
        int o = iv->detectWeight;
        int limit = INT_MAX;
        std::string span = span_text(queryParts, offset + first, offset + end);
        for (Large r = iv->intervalStart; r < iv->intervalEnd; ++r) {
            ++iterations;
            int len = get_multiword_length(r);
            int l = len + corr;
            if (l == 0)
                l = -corr / 2;
            if (l > limit)
                continue;
            int matched = m;
            scratch.release();
            const char* text = nullptr;
            if (doReeval) {
                bool inner = r != iv->intervalStart && r + 1 != iv->intervalEnd;
                if (inner && f(o, m, l * 255) < min_value) {
                    limit = l - 1;
                    continue;
                }
                text = strFetcher(r, &scratch);
                if (text == nullptr)
                    continue;
                for (int part = first; part < end; ++part) {
                    if (iv->queryFlag & (Mask{1} << part))
                        continue;
                    if (multiQuery->get_length(offset + part) > 0)
                        matched += multiQuery->match_single(offset + part, text, 0, len);
                }
            }
            int qual = f(o, matched, l * 255);
            if (qual > 255)
                qual = 254;
            if (qual < min_value) {
                if (!doReeval && l < limit)
                    limit = l - 1;
                continue;
            }
            if (collection_only) {
                collections[CollCandKey{qual, first, end}].push_back(r);
                continue;
            }
            if (text == nullptr && (text = strFetcher(r, &scratch)) == nullptr)
                continue;
            TeraScanGraph::Edge* edge = span_edge(detect_graph, offset + first, offset + end, span.c_str());
            if (edge == nullptr || edge->get_result() == nullptr)
                continue;
            std::string cand_text = std::string(*text ? text + 1 : text) + "|" + span;
            const char* copy = edge->get_result()->attach(cand_text.c_str());
            edge->add_cand(qual, TeraCand::for_entry(r, copy));
        }
    }
    time_analysis_print(0, 0, "%d iterations", iterations);
    if (!collections.empty()) {
        ZodTimeSection coll_section("CREATE_COLLECTION_CANDS");
        for (auto& [key, records] : collections) {
            std::sort(records.begin(), records.end());
            records.erase(std::unique(records.begin(), records.end()), records.end());
            std::string span = span_text(queryParts, offset + key.from, offset + key.to);
            TeraScanGraph::Edge* edge = span_edge(detect_graph, offset + key.from, offset + key.to, span.c_str());
            if (edge == nullptr || edge->get_result() == nullptr)
                continue;
            TeraResult* res = edge->get_result();
            char head[64];
            std::snprintf(head, sizeof(head), "<COLLECTION num=%i />", static_cast<int>(records.size()));
            const char* text = res->attach((std::string(head) + "|" + span).c_str());
            auto* ids = static_cast<Large*>(res->alloc(records.size() * sizeof(Large)));
            std::copy(records.begin(), records.end(), ids);
            edge->add_cand(key.qual, TeraCand::create_collection_cand(text, static_cast<int>(records.size()), ids));
        }
    }
    return 0;
}
