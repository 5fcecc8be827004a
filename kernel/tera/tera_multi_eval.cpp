// Interval evaluator: iterators over hit lists, their set-up from the scan
// graph, and the weight arithmetic.
#include "kernel/tera/tera_multi_eval.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "kernel/tera/tera_multi_extension.h"
#include "kernel/tera/tera_multi_query.h"
#include "kernel/tera/tera_multi_recall.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

// ---- iterators

TeraMultiIterator::TeraMultiIterator(const Large* list, int n, int query_index, Mask flag, Huge weight, int bias,
                                     Mask* dedup)
    : nextRecord(END), maxIndex(n < 0 ? 0 : n), infoList(list), queryIndex(query_index), queryFlag(flag),
      weightContrib(weight), sortBias(bias), dedupId(dedup) {
    if (list == nullptr || maxIndex == 0)
        return;
    if (list[0] != 0) {
        nextRecord = list[0];
        return;
    }
    if (maxIndex < 2)
        return;
    isInterval = 1;
    curIndex = 1;
    nextRecord = list[1];
}

IntervalIteratorHeap::IntervalIteratorHeap(int size) {
    slots.reserve(static_cast<size_t>(std::max(size, 1)));
}

int IntervalIteratorHeap::add(TeraMultiIterator* it) {
    try {
        slots.push_back(Slot{rank(it), it});
    } catch (const std::bad_alloc&) {
        delete it;
        return -1;
    }
    // Up while the parent stands after it; equal elements keep their places.
    Slot* a = slots.data();
    size_t i = slots.size() - 1;
    Slot x = a[i];
    while (i > 0) {
        size_t parent = (i - 1) / 2;
        if (!after(a[parent], x))
            break;
        a[i] = a[parent];
        i = parent;
    }
    a[i] = x;
    return 0;
}

TeraMultiIterator* IntervalIteratorHeap::take_min() {
    if (slots.empty())
        return nullptr;
    TeraMultiIterator* min = slots[0].it;
    Slot last = slots.back();
    slots.pop_back();
    if (!slots.empty())
        sift_root(last, slots.size());
    return min;
}

Large IntervalIteratorHeap::get_array(TeraMultiIterator*** out) {
    view.clear();
    for (const Slot& s : slots)
        view.push_back(s.it);
    *out = view.data();
    return static_cast<Large>(view.size());
}

int IntervalIteratorHeap::del_all() {
    int n = 0;
    for (const Slot& s : slots) {
        if (s.it != nullptr) {
            delete s.it;
            ++n;
        }
    }
    slots.clear();
    return n;
}

int TeraMultiInterval::cmp(TeraMultiInterval* a, TeraMultiInterval* b) {
    if (a->totalWeight == b->totalWeight)
        return 0;
    return a->totalWeight > b->totalWeight ? -1 : 1;
}

int TeraMultiIntervalDetect::cmp(TeraMultiIntervalDetect* a, TeraMultiIntervalDetect* b) {
    return TeraMultiInterval::cmp(a, b);
}

// ---- weight stacks

TeraMultiWeightStacks::TeraMultiWeightStacks(int num_parts) : queryStacks(num_parts < 0 ? 0 : num_parts) {
    for (auto& s : queryStacks)
        s.reserve(32);
}

Huge TeraMultiWeightStacks::update_stack(std::vector<Huge>& stack, Huge w) {
    Huge old_top = stack.empty() ? 0 : stack.back();
    if (w > 0) {
        stack.insert(std::upper_bound(stack.begin(), stack.end(), w), w);
    } else {
        auto it = std::find(stack.begin(), stack.end(), -w);
        if (it == stack.end())
            return 0;
        stack.erase(it);
    }
    return (stack.empty() ? 0 : stack.back()) - old_top;
}

// ---- the evaluator

TeraMultiEval::TeraMultiEval(TeraScanGraph* graph, MultiQuery* mquery, const char** qword,
                             const Small* token_lengths, Large num_records, int max_line_length,
                             GetString str_fetcher, TeraMultiExt* inst_extension, int reeval,
                             DupRemoval* dup_remove)
    : scanGraph(graph), multiQuery(mquery), queryParts(qword), doReeval(reeval != 0), tokenLengths(token_lengths),
      dupRemove(dup_remove), strFetcher(std::move(str_fetcher)), numRecords(num_records),
      maxLineLength(max_line_length + 1), instExt(inst_extension) {
    std::memset(baseVal, 0, sizeof(baseVal));
}

int TeraMultiEval::initialize(int offset) {
    ZodTimeSection section("INITIALZE_MULTI_EVAL");
    std::memset(baseVal, 0, sizeof(baseVal));
    indexedWeight = 0;
    int parts = std::clamp(scanGraph->get_num_nodes() - 1 - offset, 0, MAX_PARTS);
    bool counted[MAX_PARTS] = {};
    int num_cands = 0;
    VInt longest = 0;
    VInt total = 0;
    for (int i = 0; i < parts; ++i) {
        const TeraScanGraph::Node* node = scanGraph->get_node(offset + i);
        for (TeraScanGraph::Edge* edge = node ? node->get_first_edge() : nullptr; edge; edge = edge->get_next()) {
            TeraResult* res = edge->get_result();
            int t = edge->get_target() - offset;
            if (res == nullptr || res->get_first_group() == nullptr || t > parts)
                continue;
            for (int j = i; j < t; ++j) {
                if (doReeval)
                    baseVal[j] = std::max(baseVal[j], res->next_value() - 20);
                if (!counted[j]) {
                    counted[j] = true;
                    indexedWeight += multiQuery->wordWeight[offset + j];
                }
            }
            for (TeraCandGroup* g = res->get_first_group(); g; g = g->nextGroup) {
                for (TeraCand* c = g->candList; c; c = c->nextCand) {
                    ++num_cands;
                    if (c->is_frequent()) {
                        time_analysis_print(0, 0, "Found frequent word '%s' with quality %d",
                                            TeraCand::shown(c->get_string()), g->candValue);
                        for (int j = i; j < t; ++j)
                            baseVal[j] = std::max(baseVal[j], static_cast<int>(g->candValue));
                    }
                    const Large* ids = nullptr;
                    int n = c->get(&ids);
                    longest = std::max<VInt>(longest, n);
                    total += n;
                }
            }
        }
    }
    time_analysis_print(0, 0, "Found %d candidates with a total length of %lld", num_cands,
                        static_cast<long long>(total));
    time_analysis_print(0, 0, "Average hit list length is %lld",
                        static_cast<long long>(num_cands ? total / num_cands : 0));
    time_analysis_print(0, 0, "Longest hit list has %lld entries", static_cast<long long>(longest));
    return num_cands;
}

int TeraMultiEval::create_iterators(IntervalIteratorHeap* heap, int num_parts, int offset) {
    ZodTimeSection section("CREATE_MULTI_ITERATORS");
    int parts = std::clamp(num_parts, 0, MAX_PARTS);
    int total = 0;
    for (int part = 0; part < parts; ++part) {
        const TeraScanGraph::Node* node = scanGraph->get_node(offset + part);
        for (TeraScanGraph::Edge* edge = node ? node->get_first_edge() : nullptr; edge; edge = edge->get_next()) {
            int t = edge->get_target() - offset;
            // Parts beyond the region have no weight stack.
            if (edge->get_result() == nullptr || t > parts)
                continue;
            int n = create_edge_iterators(heap, edge, part, t, offset);
            if (n < 0)
                return -1;
            time_analysis_print(0, 0, "Queried edge from %d to %d and created %d iterators", part, t, n);
            total += n;
        }
    }
    time_analysis_print(0, 0, "Created %d Iterators", total);
    return total;
}

Mask* TeraMultiEval::dedup_mask(const char* text, int len) {
    if (dupRemove == nullptr || text == nullptr)
        return nullptr;
    int n = len < 0 ? dupRemove->get_number(text) : dupRemove->get_number(std::string(text, len).c_str());
    return n >= 1 ? dupRemove->get_mask(n) : nullptr;
}

int TeraMultiEval::push_part_iterators(IntervalIteratorHeap* heap, const TeraCand* cand, int q, int from, int to,
                                       int offset, Mask* dedup, Mask flag_extra, const int* shares) {
    const Large* ids = nullptr;
    int n = cand->get(&ids);
    int pushed = 0;
    for (int i = from; i < to; ++i) {
        if (baseVal[i] >= q)
            continue;
        Huge w = static_cast<Huge>(q - baseVal[i]) * multiQuery->wordWeight[offset + i] * 4096;
        if (shares)
            w += shares[i - from];
        auto* it = new TeraMultiIterator(ids, n, i, (Mask{1} << i) | flag_extra, w, q, dedup);
        it->seqNum = nextSeq++;
        if (heap->add(it) < 0)
            return -1;
        ++pushed;
    }
    return pushed;
}

int TeraMultiEval::create_edge_iterators(IntervalIteratorHeap* heap, TeraScanGraph::Edge* edge, int from, int to,
                                         int offset) {
    static int correct_length = ZodTracer::announce("WORDS_CORRECT_ENTRY_LENGTH", &correct_length, __FILE__, __LINE__);
    int pushed = 0;
    for (TeraCandGroup* g = edge->get_result()->get_first_group(); g; g = g->nextGroup) {
        int q = g->candValue;
        for (TeraCand* c = g->candList; c; c = c->nextCand) {
            const Large* ids = nullptr;
            if (c->get(&ids) == 0 || ids == nullptr)
                continue;
            const char* s = c->get_string();
            int n;
            if (correct_length || (s && std::strchr(s, '|')))
                n = add_alias_iterator(heap, q, c, from, to, offset);
            else
                n = push_part_iterators(heap, c, q, from, to, offset, dedup_mask(s, -1), 0, nullptr);
            if (n < 0)
                return -1;
            pushed += n;
        }
    }
    return pushed;
}

int TeraMultiEval::add_alias_iterator(IntervalIteratorHeap* heap, int qual, TeraCand* cand, int from, int to,
                                      int offset) {
    static int correct_length = ZodTracer::announce("WORDS_CORRECT_ENTRY_LENGTH", &correct_length, __FILE__, __LINE__);
    int span = to - from;
    if (span <= 0)
        return 0;
    int total = 0;
    for (int i = from; i < to; ++i)
        total += multiQuery->wordWeight[offset + i];
    const char* s = cand->get_string() ? cand->get_string() : "";
    const char* bar = std::strchr(s, '|');
    int before = bar ? static_cast<int>(bar - s) : static_cast<int>(std::strlen(s));
    int d;
    if (correct_length)
        d = total - cand->mappedLen;
    else
        d = bar ? static_cast<int>(std::strlen(bar + 1)) - before : 0;
    int shares[MAX_PARTS] = {};
    if (span == 1 || d == 0 || total == 0) {
        shares[0] = d;
    } else {
        int given = 0;
        int heaviest = 0;
        for (int i = 0; i < span; ++i) {
            int w = multiQuery->wordWeight[offset + from + i];
            shares[i] = static_cast<int>(static_cast<Huge>(d) * w / total);
            given += shares[i];
            if (w > multiQuery->wordWeight[offset + from + heaviest])
                heaviest = i;
        }
        shares[heaviest] += d - given;
    }
    Mask* dedup = dedup_mask(s, before);
    Mask covered = 0;
    if (dedup)
        for (int i = from; i < to; ++i)
            covered |= Mask{1} << i;
    return push_part_iterators(heap, cand, qual, from, to, offset, dedup, covered, shares);
}

// ---- minimum weights

namespace {

// The iteration of SHORT (entry side) and LONG (query side): `side` is the
// length the reductions are taken of, `other` the one the weight is measured
// against. A run that does not settle within the bound answers 1: no interval
// is refused by a bound that was not found.
int reduction_iteration(int q, int side, int other, int qw) {
    constexpr int MAX_STEPS = 1024;
    if (other <= 0)
        return 1;
    Huge m = static_cast<Huge>(q) * other / 255;
    Huge c = q;
    Huge s = other / 255;
    for (int step = 0; step < MAX_STEPS; ++step) {
        int r = TeraEval::length_reduction(static_cast<int>((side - m) / 255));
        if (c - r >= q)
            return static_cast<int>(m);
        Huge d = (q - c + r) * s;
        int r2 = TeraEval::length_reduction(static_cast<int>((side - m - d) / 255));
        Huge next = m + d - (r - r2) * s;
        if (next == m)
            next += (next + 254) / 255;
        c = next * 255 / other;
        if (next > qw)
            return INT_MAX;
        m = next;
    }
    return 1;
}

}  // namespace

int TeraMultiEval::get_minimum_weight(int query_weight, int entry_weight, int min_qual) const {
    Huge qw = query_weight;
    Huge ew = entry_weight;
    Huge q = min_qual;
    switch (multiQuery->evalModel) {
    case TeraEval::QUERY:
        return static_cast<int>(q * qw / 255);
    case TeraEval::SHORT:
        return reduction_iteration(min_qual, entry_weight, query_weight, query_weight);
    case TeraEval::EM_QUERY:
        return static_cast<int>(q * (ew + 7 * qw) / 2040);
    case TeraEval::MEAN:
    case TeraEval::ENTRY:
        return static_cast<int>(ew * q / 255);
    case TeraEval::EM_ENTRY:
        return static_cast<int>(q * (qw + 7 * ew) / 2040);
    case TeraEval::LONG:
        if (ew * q / 255 == 0)
            return INT_MAX;
        return reduction_iteration(min_qual, query_weight, entry_weight, query_weight);
    case TeraEval::UNION:
        return static_cast<int>((qw + ew) * 255 / (q + 255));
    case TeraEval::MAXIMUM:
        return static_cast<int>(q * std::max(qw, ew) / 255);
    case TeraEval::MINIMUM:
        return static_cast<int>(q * std::min(qw, ew) / 255);
    case TeraEval::PRODUCT:
        return static_cast<int>(std::sqrt(static_cast<double>(qw) * static_cast<double>(ew) * q / 255.0));
    case TeraEval::GEO:
        return static_cast<int>(std::sqrt(static_cast<double>(qw) * static_cast<double>(ew)) / 255.0);
    case TeraEval::ERRORS:
        return static_cast<int>(q * qw / 255 + (qw >= ew ? ew - qw : 0));
    case TeraEval::RAW: {
        Huge r = std::max(qw, ew) - 255 * (255 - q);
        return r < 0 ? 1 : static_cast<int>(r);
    }
    default:
        break;
    }
    TeraEval::Eval* f = multiQuery->evalFunc;
    if (f == nullptr || f(query_weight, query_weight, entry_weight) < min_qual)
        return INT_MAX;
    if (f(query_weight, 1, entry_weight) >= min_qual)
        return 1;
    int lo = 1;  // fails
    int hi = query_weight;  // passes
    while (hi - lo > 1) {
        int mid = lo + (hi - lo) / 2;
        if (f(query_weight, mid, entry_weight) >= min_qual)
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

int TeraMultiEval::get_query_weight(Mask query_flag, int num_parts, int offset, int* start, int* to) const {
    int lo = -1;
    int hi = 0;
    for (int i = 0; i < num_parts && i < MAX_PARTS; ++i) {
        if (query_flag & (Mask{1} << i)) {
            if (lo < 0)
                lo = i;
            hi = i + 1;
        }
    }
    if (num_parts >= 0 && num_parts < MAX_PARTS && (query_flag & (Mask{1} << num_parts)))
        hi = num_parts + 1;
    if (lo < 0)
        lo = hi;
    *start = lo;
    *to = hi;
    int sum = 0;
    for (int i = lo; i < hi; ++i)
        sum += multiQuery->wordWeight[offset + i];
    return 255 * sum;
}

Small TeraMultiEval::get_multiword_length(Large id) const {
    if (id < numRecords)
        return tokenLengths ? tokenLengths[id] : 0;
    if (instExt == nullptr)
        return 0;
    int len = instExt->get_token_length(id);
    return static_cast<Small>(std::clamp(len, 0, 65535));
}

Large TeraMultiEval::get_num_records() const {
    if (instExt == nullptr)
        return numRecords;
    return numRecords + static_cast<Large>(std::max(0, instExt->get_num_records()));
}

int TeraMultiEval::get_part_weight(int i, int offset) const {
    return multiQuery->wordWeight[i + offset];
}

void TeraMultiEval::make_min_weights(int query_weight, int qual) {
    // A character may map to several tokens, so a record can have more
    // tokens than its line has bytes: the cache is sized by tokens.
    VInt size = std::min<VInt>(static_cast<VInt>(std::max(maxLineLength, 1)) * 4 + 1, 65536);
    if (cachedMinWeight == nullptr || cachedMinSize < size) {
        cachedMinWeight = static_cast<int*>(memAt.alloc(static_cast<size_t>(size) * sizeof(int)));
        cachedMinSize = static_cast<int>(size);
    }
    std::fill(cachedMinWeight, cachedMinWeight + cachedMinSize, INT_MIN);
    cachedQual = qual;
    cachedQueryWeight = query_weight;
}

int TeraMultiEval::exact_min_weight(int len) const {
    TeraEval::Eval* f = multiQuery->evalFunc;
    int q = multiQuery->totalWeight * 255;
    int e = len * 255;
    if (f == nullptr || f(q, q, e) < cachedQual)
        return INT_MAX;
    if (f(q, 0, e) >= cachedQual)
        return 0;
    int lo = 0;  // fails
    int hi = q;  // passes
    while (hi - lo > 1) {
        int mid = lo + (hi - lo) / 2;
        if (f(q, mid, e) >= cachedQual)
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

int TeraMultiEval::min_weight_for_length(int len) const {
    auto bound = [&] { return std::min(get_minimum_weight(cachedQueryWeight, len, cachedQual), exact_min_weight(len)); };
    if (cachedMinWeight == nullptr || len < 0 || len >= cachedMinSize)
        return bound();
    int& slot = cachedMinWeight[len];
    if (slot == INT_MIN)
        slot = bound();
    return slot;
}

Huge TeraMultiEval::reeval_slack(Mask query_flag) const {
    if (!doReeval)
        return 0;
    Huge slack = 0;
    for (int i = 0; i < cachedNumParts; ++i) {
        if (query_flag & (Mask{1} << i))
            continue;
        int w = multiQuery->wordWeight[i];
        slack += w > 0 ? static_cast<Huge>(255 - baseVal[i]) * w : -static_cast<Huge>(w) * baseVal[i];
    }
    return slack * 4096;
}

int TeraMultiEval::region_overlap(int setting) {
    int overlap = setting == 0 ? 3 : setting;
    return std::clamp(overlap, 0, MAX_PARTS - 1);
}
