// Interval evaluation of the multi-word recall: turns the record candidates of
// a scan graph (per edge, candidates whose id lists are the record numbers that
// hold a matching word) into scored records.
//
// All hit lists are walked at once in record-number order, one
// `TeraMultiIterator` per (candidate, query word), from an iterator heap. For
// every stretch of record numbers with a constant set of active words (an
// interval) the matched weight is known; intervals that can still reach the
// wanted quality for some record length are kept, and their records are then
// decoded and scored one by one, heaviest intervals first. Detection scores
// every run of consecutive text words (a span) instead of the whole query and
// handles long texts in overlapping regions of at most 64 words.
//
// Weights are fixed point: value x 4096. The low 12 bits carry a signed length
// correction of alias matches: (w + 2047) >> 12 is the matched weight,
// ((w + 2047) & 4095) - 2047 the correction. They are kept in 64 bits: a word
// weight times 255 times 4096 passes 32 bits for long words.
//
// Ownership: nothing given to the constructor is owned (graph, query, query
// words, token lengths, extension, duplicate record); `memAt` owns the
// minimum-weight cache. Iterator heaps own their iterators, interval heaps
// their intervals. Record texts of candidates live in the result (or the
// detection graph's edge results) they are added to.
//
// Threads: one evaluator per recall, used by one thread; the index and its
// extension are only read (the extension through the caller's snapshot).
#ifndef TERA_MULTI_EVAL_H
#define TERA_MULTI_EVAL_H

#include <vector>

#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_get_string.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_heap.h"
#include "kernel/zod/zod_prefetch.h"
#include "kernel/zod/zod_types.h"

class DupRemoval;
class MultiQuery;
class TeraCand;
class TeraMultiExt;
class TeraResult;
class ZodReporter;

// One cursor over one id list: plain ascending record numbers, or an interval
// list (a leading 0, then (first, end) pairs). The list is not owned.
class TeraMultiIterator {
public:
    static constexpr Large END = 0xFFFFFFFFU;

    Large nextRecord;    // next event: entry when outside, (exclusive) end when inside; END when exhausted
    int isInterval = 0;  // 1 for an interval list
    int curIndex = 0;
    int maxIndex;
    const Large* infoList;
    int queryIndex;       // the query word (part) served
    Mask queryFlag;       // bit queryIndex; alias candidates with a shared string: every part of the edge
    Huge weightContrib;   // fixed-point weight added while inside
    int sortBias;         // the candidate's quality
    int inInterval = 0;   // 1 while inside a record or range
    bool onStack = false; // whether it currently contributes (shared strings)
    Mask* dedupId;        // the shared-string mask slot, or null
    const char* refString = nullptr;  // not read by the evaluation
    int origWeight = 0;
    int origQual = 0;
    Large seqNum = 0;     // creation order: the last tie-break of `key`

    // Positioned before the first record or range of `list` (n values).
    TeraMultiIterator(const Large* list, int n, int query_index, Mask flag, Huge weight, int bias, Mask* dedup);

    // Heap order (negative puts a first): smaller nextRecord; at equal record
    // leaving before entering; larger sortBias; larger weightContrib; smaller
    // queryIndex; older iterator. Inline: the sweep compares in its inner loop.
    static int key(TeraMultiIterator* a, TeraMultiIterator* b) {
        if (a->nextRecord != b->nextRecord)
            return a->nextRecord < b->nextRecord ? -1 : 1;
        if (a->inInterval != b->inInterval)
            return a->inInterval ? -1 : 1;
        if (a->sortBias != b->sortBias)
            return a->sortBias > b->sortBias ? -1 : 1;
        if (a->weightContrib != b->weightContrib)
            return a->weightContrib > b->weightContrib ? -1 : 1;
        if (a->queryIndex != b->queryIndex)
            return a->queryIndex < b->queryIndex ? -1 : 1;
        if (a->seqNum != b->seqNum)
            return a->seqNum < b->seqNum ? -1 : 1;
        return 0;
    }
    // Applies the event at nextRecord and moves on; the signed contribution
    // (+weightContrib entering, -weightContrib leaving). Inline: once per event.
    Huge advance() {
        if (!inInterval) {
            inInterval = 1;
            if (!isInterval || dedupId != nullptr) {
                // A list that ends at a record number cannot be walked past it.
                nextRecord = nextRecord == END ? END : nextRecord + 1;
            } else {
                ++curIndex;
                nextRecord = curIndex < maxIndex ? infoList[curIndex] : END;
            }
            return weightContrib;
        }
        inInterval = 0;
        if (isInterval && dedupId != nullptr) {
            // Walks its range one record at a time, so that the shared-string
            // mask is decided per record.
            Large range_end = curIndex + 1 < maxIndex ? infoList[curIndex + 1] : END;
            if (nextRecord < range_end && nextRecord != END)
                return -weightContrib;
            curIndex += 2;
        } else {
            ++curIndex;
        }
        nextRecord = curIndex < maxIndex ? infoList[curIndex] : END;
        return -weightContrib;
    }
};

// A min-heap of iterators by `TeraMultiIterator::key`, owning them. Every
// slot keeps the iterator's record and state as one number beside its
// pointer, so that the sweep's sift, run once per event, mostly compares
// numbers in one array; the full key settles only their ties. The order is
// the key's: with the distinct creation numbers of one evaluator the
// sequence of minima is fixed.
class IntervalIteratorHeap {
public:
    explicit IntervalIteratorHeap(int size);
    ~IntervalIteratorHeap() { del_all(); }
    IntervalIteratorHeap(const IntervalIteratorHeap&) = delete;
    IntervalIteratorHeap& operator=(const IntervalIteratorHeap&) = delete;

    // Takes over `it` (deleted when it cannot be stored): 0, or -1.
    int add(TeraMultiIterator* it);
    // A minimum; null on an empty heap.
    TeraMultiIterator* get_min() const { return slots.empty() ? nullptr : slots[0].it; }
    bool empty() const { return slots.empty(); }
    Large get_size() const { return static_cast<Large>(slots.size()); }
    // The iterators in heap order (valid until the heap changes); their number.
    Large get_array(TeraMultiIterator*** out);
    // Deletes every iterator; how many.
    int del_all();
    // Restores the order after the minimum moved on (its key grew).
    void sink_min() {
        if (slots.size() >= 2)
            sift_root(Slot{rank(slots[0].it), slots[0].it}, slots.size());
    }
    // Removes a minimum and answers it; null on an empty heap.
    TeraMultiIterator* take_min();

private:
    struct Slot {
        uint64_t rank;  // nextRecord, then inside before outside
        TeraMultiIterator* it;
    };
    std::vector<Slot> slots;
    std::vector<TeraMultiIterator*> view;  // get_array's copy

    static uint64_t rank(const TeraMultiIterator* it) {
        return (static_cast<uint64_t>(it->nextRecord) << 1) | (it->inInterval ? 0U : 1U);
    }
    // Whether a stands after b.
    static bool after(const Slot& a, const Slot& b) {
        return a.rank != b.rank ? a.rank > b.rank : TeraMultiIterator::key(a.it, b.it) > 0;
    }
    // Places x from the root down within the first n slots (a tie takes the
    // left child and stops above an equal one).
    void sift_root(Slot x, size_t n) {
        Slot* a = slots.data();
        size_t i = 0;
        for (size_t child = 1; child < n; child = 2 * i + 1) {
            if (child + 1 < n && after(a[child], a[child + 1]))
                ++child;
            if (!after(x, a[child]))
                break;
            a[i] = a[child];
            i = child;
        }
        a[i] = x;
    }
};

// Records [intervalStart, intervalEnd) with one set of hit parts.
class TeraMultiInterval {
public:
    Large intervalStart;
    Large intervalEnd;
    Huge totalWeight;  // fixed point
    Mask queryFlag;    // parts hit

    // Larger totalWeight first.
    static int cmp(TeraMultiInterval* a, TeraMultiInterval* b);
};

// The intervals of one span of a detection region.
class TeraMultiIntervalDetect : public TeraMultiInterval {
public:
    int queryPos;      // first part of the span x 65536 + one past its last part
    int detectWeight;  // the span's query weight x 255

    static int cmp(TeraMultiIntervalDetect* a, TeraMultiIntervalDetect* b);
};

// Intervals in a container, ordered heaviest first.
template <class I>
class TeraMultiIntervalHeapOf {
public:
    ZodContainer memCon;
    DynHeap<I*> intervalHeap;

    TeraMultiIntervalHeapOf() : memCon(10000), intervalHeap(I::cmp, 1000) {}
    // A copy of `iv` in the heap: 0, or -1 when memory is exhausted.
    int add(const I& iv) {
        I* copy = static_cast<I*>(memCon.get(static_cast<VInt>(sizeof(I))));
        if (copy == nullptr)
            return -1;
        *copy = iv;
        return intervalHeap.insert(copy);
    }
    // The heaviest interval, taken out; null when none is left.
    I* take() { return intervalHeap.empty() ? nullptr : intervalHeap.del_min(); }
    Large size() const { return intervalHeap.get_size(); }
};
typedef TeraMultiIntervalHeapOf<TeraMultiInterval> TeraMultiIntervalHeap;
typedef TeraMultiIntervalHeapOf<TeraMultiIntervalDetect> TeraMultiIntervalDetectHeap;

class TeraMultiEval;

// Per part, the contributions of the iterators of that part that are inside,
// ascending; the top is the part's best active contribution.
class TeraMultiWeightStacks {
public:
    std::vector<std::vector<Huge>> queryStacks;

    explicit TeraMultiWeightStacks(int num_parts);
    // Adds w > 0 or removes -w (w < 0); the change of the top.
    static Huge update_stack(std::vector<Huge>& stack, Huge w);
    bool empty(int part) const { return queryStacks[part].empty(); }
    Huge top(int part) const { return queryStacks[part].empty() ? 0 : queryStacks[part].back(); }
};

// Cuts the record numbers into intervals while the recall's sweep runs.
class IntervalCollector {
public:
    int numParts;
    TeraMultiEval* evalStruct;
    TeraMultiWeightStacks stacks;
    TeraMultiInterval dynInterval{};
    int numRecordsAdded = 0;
    int numIntervalsAdded = 0;

    IntervalCollector(int num_parts, TeraMultiEval* eval_struct);
    // The first interval starts at `from` with the base weights of the parts.
    void initialize(Large from, const int* base_values, const int* word_weights);
    // Closes the current interval at `method_id` (kept when it hits a part and
    // passes `accept_interval`) and restarts it there. 0, or -1 when memory
    // is exhausted.
    int add_interval(TeraMultiIntervalHeap* heap, Large method_id);
    // Applies a contribution of part `index` to the current interval.
    void update(int index, Huge weight);
};

// The detection twin: each interval is scored per span of text words.
class IntervalCollectorDetect {
public:
    int numParts;
    int minQual;
    TeraMultiEval* evalStruct;
    int queryWeights[64];  // word weight x 255
    Huge skipWeights[64];  // base value x word weight x 4096, parts with a base value
    int detectGap;
    int detectMinWords;
    Mask skipFlag = 0;
    TeraEval::Eval* evalFunc;
    TeraMultiWeightStacks stacks;
    TeraMultiInterval dynInterval{};
    int numRecordsAdded = 0;
    int numIntervalsAdded = 0;

    IntervalCollectorDetect(int num_parts, int min_qual, TeraMultiEval* eval_struct, TeraEval::Eval* eval_func);
    void initialize(Large from, const int* base_values, const int* word_weights, int offset, bool do_reeval);
    int add_interval(TeraMultiIntervalDetectHeap* heap, Large method_id);
    void update(int index, Huge weight);

private:
    // Stores the records of [start, end) that can reach minQual for one span.
    int add_span(TeraMultiIntervalDetectHeap* heap, Large end, int s, int e, int o, Huge v);
};

class TeraMultiEval {
public:
    static constexpr int MAX_PARTS = 64;

    ZodAttach memAt;  // owns cachedMinWeight
    TeraScanGraph* scanGraph;
    MultiQuery* multiQuery;
    const char** queryParts;
    bool doReeval;
    const Small* tokenLengths;
    int indexedWeight = 0;
    int baseVal[MAX_PARTS];
    DupRemoval* dupRemove;
    GetString strFetcher;  // record text with its leading separator
    int* cachedMinWeight = nullptr;
    Large numRecords;
    int maxLineLength;  // longest record line + 1
    TeraMultiExt* instExt;
    int cachedMinSize = 0;  // entries of cachedMinWeight (token lengths 0 .. size - 1)
    int cachedQual = 0;     // the quality cachedMinWeight was made for
    int cachedQueryWeight = 0;
    int cachedNumParts = 0; // parts of the recall the cache serves
    Large nextSeq = 0;      // creation order of iterators

    TeraMultiEval(TeraScanGraph* graph, MultiQuery* mquery, const char** qword, const Small* token_lengths,
                  Large num_records, int max_line_length, GetString str_fetcher, TeraMultiExt* inst_extension,
                  int reeval, DupRemoval* dup_remove);
    TeraMultiEval(const TeraMultiEval&) = delete;
    TeraMultiEval& operator=(const TeraMultiEval&) = delete;

    // ---- set-up and weights
    // Base values and indexed weight of the parts from node `offset`; the
    // number of candidates (0: nothing to evaluate).
    int initialize(int offset);
    // Iterators of every edge leaving the parts 0 .. num_parts - 1 (nodes from
    // `offset`); their number, or -1 when memory is exhausted.
    int create_iterators(IntervalIteratorHeap* heap, int num_parts, int offset);
    int create_edge_iterators(IntervalIteratorHeap* heap, TeraScanGraph::Edge* edge, int from, int to, int offset);
    int add_alias_iterator(IntervalIteratorHeap* heap, int qual, TeraCand* cand, int from, int to, int offset);
    // Least matched weight that lets a record of entry weight ew reach quality
    // q for a query of weight qw; INT_MAX when unreachable.
    int get_minimum_weight(int query_weight, int entry_weight, int min_qual) const;
    int get_query_weight(Mask query_flag, int num_parts, int offset, int* start, int* to) const;
    Small get_multiword_length(Large id) const;
    // Starts loading the token length of record `id`, which the sweep asks
    // for a while later; lengths are read in scattered order.
    void prefetch_length(Large id) const {
        if (tokenLengths != nullptr && id < numRecords)
            zod_prefetch(tokenLengths + id);
    }
    Large get_num_records() const;
    int get_part_weight(int i, int offset) const;
    // The least weight an interval needs for a record of token length `len`
    // without length correction: the model's bound, lowered to the least
    // weight the evaluation function itself accepts where the bound is
    // higher, so that no record that reaches the minimum is refused.
    int min_weight_for_length(int len) const;
    // The least matched weight with which the evaluation function gives a
    // record of `len` tokens the wanted quality; INT_MAX when none does.
    int exact_min_weight(int len) const;
    // What re-evaluation may still add to an interval of these hit parts, in
    // fixed point (0 without re-evaluation).
    Huge reeval_slack(Mask query_flag) const;

    // ---- recall
    // Scores the records the graph's candidates hit into final_result; 0.
    int evaluate(TeraResult* final_result, ZodReporter* rep);
    int collect_intervals(TeraMultiIntervalHeap* output_heap, IntervalIteratorHeap* input_heap, int min_qual,
                          int num_parts);
    int evaluate_intervals(TeraResult* final_result, TeraMultiIntervalHeap* interval_heap, int num_parts);
    // A record's quality as stored: above 255 is 254, and so is 255 where the
    // model also wants the record's length `len` to equal the query's.
    int capped_quality(int qual, int len, int total_weight) const;
    // 1 when some record of [start, end) can reach the minimum (the range
    // narrowed to the passing records at both ends), else 0.
    int accept_interval(Large* start, Large* end, Huge total_weight) const;

    // ---- detection
    // Adds the records found in spans of the text as edges of detect_graph; 0 or -1.
    int evaluate_detect(TeraScanGraph* detect_graph);
    int evaluate_region(TeraScanGraph* detect_graph, int num_parts, int offset, int minimum_end);
    int collect_intervals_detect(TeraMultiIntervalDetectHeap* output_heap, IntervalIteratorHeap* input_heap,
                                 int min_qual, int num_parts, int offset);
    int evaluate_intervals_detect(TeraScanGraph* detect_graph, TeraMultiIntervalDetectHeap* interval_heap,
                                  int offset, int minimum_end);

    // The overlap of detection regions: "WORDS_DETECTOR_OVERLAP" (default 3)
    // kept below 64 so that every region advances.
    static int region_overlap(int setting);

private:
    // Fills cachedMinWeight for the query weight and quality.
    void make_min_weights(int query_weight, int qual);
    // The sweep over all iterators in record order, shared by recall and
    // detection (`use_dedup`: one record word serves one query word); the
    // number of events, or -1 when memory is exhausted.
    template <class Collector, class Heap>
    int sweep(Collector* coll, Heap* out, IntervalIteratorHeap* in, bool use_dedup);
    // Pushes one iterator per part from..to-1 that the quality still raises.
    int push_part_iterators(IntervalIteratorHeap* heap, const TeraCand* cand, int q, int from, int to, int offset,
                            Mask* dedup, Mask flag_extra, const int* shares);
    Mask* dedup_mask(const char* text, int len);
};

#endif
