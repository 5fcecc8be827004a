// Form evaluation: one query typed into a single input, scored against a form
// of several fields.
//
// The query has been scanned part by part against each field's index into a
// scan graph whose edges carry each field's candidates (edge origin = field
// number). `TeraFlexForm` decides for every record which hits explain which
// query parts, weighs what is explained and what is missing, and delivers the
// best records into a `TeraResult` (`evaluate`), or marks in a scan graph the
// spans of the query a record explains well enough (`detect`). A secondary
// field is not walked hit by hit: its hits are kept per field entry in a
// `TeraFlexCache` and a record is scored against them on demand.
//
// Ownership: the evaluator owns its heaps, iterators and intervals; the form,
// the caches and the scan graph are the caller's and must outlive it.
// Candidate strings are copied into the memory of the result they go to.
//
// Threads: one evaluator per evaluation and thread. Forms and caches, once
// filled, may be read by any number of evaluators at once; `evaluate` only
// reads its graph, so evaluators may share one; `detect` writes its graph.
#ifndef TERA_FLEX_FORM_H
#define TERA_FLEX_FORM_H

#include <cstdint>
#include <functional>

#include "kernel/tera/tera_flex_form_config.h"
#include "kernel/tera/tera_flex_form_iter.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_types.h"

class TeraCand;
class TeraResult;
class TeraScanGraph;

// One cached hit of a field entry: 16 bytes. The base layer's cache has a
// CacheEntry of its own: the namespace keeps the two types apart across
// the library.
namespace tera_flex {
class CacheEntry {
public:
    CacheEntry* nextEntry;  // the next hit of the same entry, older
    uint16_t hitPosition;   // graph node where the hit starts
    uint8_t hitLength;      // query parts covered
    uint8_t hitQuality;
};
}  // namespace tera_flex
using tera_flex::CacheEntry;

// Record id to field entry index; a result that is no index (such as a
// negative value) reads as an entry beyond the cache.
typedef std::function<Large(Large record)> InfoResolve;
// Whether a record's value of the field is empty.
typedef std::function<bool(Large record)> FlexEmptyHook;
// The quality with which a record's value completes the query; negative: none.
typedef std::function<int(Large record)> FlexCompletionHook;

// The hits of one re-evaluated field, per field entry, newest first.
// Filled by one thread, then only read.
class TeraFlexCache {
public:
    ZodAttach memAt;
    Large numEntries = 0;
    CacheEntry** cacheEntries = nullptr;
    InfoResolve entryToField;
    FlexEmptyHook emptyHook;
    FlexCompletionHook completionHook;
    uint8_t bestQuality = 0;

    explicit TeraFlexCache(FlexEmptyHook empty_hook);
    TeraFlexCache(const TeraFlexCache&) = delete;
    TeraFlexCache& operator=(const TeraFlexCache&) = delete;

    // n empty entry lists; drops what was cached before. 0, or -1 (reported)
    // when the lists cannot be had.
    int init(Large n, InfoResolve entry_to_field);
    void set_completion_hook(FlexCompletionHook hook) { completionHook = std::move(hook); }
    // Puts a hit in front of the entry's list: 0, or -1 for an index at or
    // beyond numEntries (or a position, length or quality the entry cannot
    // hold).
    int add_entry(Large index, int position, int length, int quality);
    // Every record id of every candidate (ranges excepted) as a hit over
    // first..target-1 with the group's quality. 0, or -1 (reported).
    int cache_result(const TeraResult* result, int first, int target);
    // cache_result of every edge of the field. 0, or -1 (reported).
    int cache_graph(const TeraScanGraph* graph, int field);

    Large get_field_id(Large record) const { return entryToField ? entryToField(record) : record; }
    // Null when the record's entry lies beyond the cache.
    const CacheEntry* get_cached_entries(Large record) const;
    bool is_empty(Large record) const { return emptyHook ? emptyHook(record) : false; }
    // 0 without a hook: a completion of quality 0.
    int get_complete_quality(Large record) const { return completionHook ? completionHook(record) : 0; }
    int get_max_quality() const { return bestQuality; }
};

// Turns every candidate of every field edge into a hit iterator, after giving
// each a duplicate id: 0 never a duplicate, 1..numFields a non-additive
// field (field + 1), higher ids one string repeated in additive fields.
class IteratorCreator {
public:
    const TeraFlexConfig* flexConfig;
    const TeraScanGraph* inputGraph;
    TeraFlexIteratorHeap* iteratorHeap;
    StrAvlTree<int> dupIdSet;
    int numDups = 0;
    int queryOffset;
    int uniqueId = 0;
    int fieldId = 0;
    int startPos = 0;
    int endPos = 0;
    int fieldWeight = 0;
    int iterWeight = 0;
    int maxWeight = 0;
    uint64_t reevalFields;  // fields with a cache: only they raise potentials

    IteratorCreator(const TeraFlexEvalConfig* config, TeraFlexIteratorHeap* heap);

    void calculate_dup_ids();
    void add_field_iterators();
    int get_dup_id(const TeraCand* cand);
    void add_cand(const TeraCand* cand);
    void add_interval_hit(const TeraCand* cand) { add_cand(cand); }
    // "ff representative" (up to its first '|', at most 9,997 bytes) into a
    // buffer of DUP_BUFFER bytes.
    void get_dup_string(char* buffer, const TeraCand* cand) const;

    static constexpr int DUP_BUFFER = 10001;

private:
    bool is_field(int origin) const { return origin >= 0 && origin < flexConfig->get_num_fields(); }
};

// The collected intervals, best first (TeraFlexInterval::cmp).
class TeraFlexIntervalHeap : public ZodContainer, public DynHeap<TeraFlexInterval*> {
public:
    TeraFlexIntervalHeap();
    // Copies the interval into the container and pushes the copy. 0, or -1
    // when no room could be had.
    int add_interval(const TeraFlexInterval* interval);
    // Re-sorts the top after its key changed.
    void sink_top() { demote_min(); }
};

// What one span of one interval scores in detection.
class DetectParameters {
public:
    int startPos = 0;
    int endPos = 0;
    int numFields = 0;
    int* dedupArray = nullptr;  // per duplicate id, the part count of the hit taken
    int numDups = 0;
    TeraFlexIterator* iteratorsArray[FLEX_MAX_PARTS];
    Large matchWeight = 0;
    Large queryWeight = 0;
    Large entryWeight = 0;
    uint64_t hitFields = 0;
    const int* defQueryWeights = nullptr;
    const int* mandatoryWeights = nullptr;
    uint64_t mandatoryFields = 0;
    uint64_t mandatoryQueryFields = 0;
    uint64_t additiveFields = 0;
    TeraEval::Eval* evalFunc = nullptr;

    // Clears marks and slots, takes the span's hits, sums their weights.
    void collect_iterators(const TeraFlexInterval* interval);
    void setup_iterators(const TeraFlexInterval* interval);
    void add_iterator(TeraFlexIterator* it);
    void remove_iterator(int dup_id);
    int get_quality();
};

class TeraFlexForm {
public:
    ZodAttach memAt;
    const TeraFlexConfig* flexConfig;
    const TeraFlexCache** flexCaches = nullptr;  // per field; created on the first add_cache
    TeraFlexEvalConfig evalConfig;
    TeraFlexIteratorHeap iteratorHeap;
    TeraFlexIntervalHeap intervalHeap;

    explicit TeraFlexForm(const TeraFlexConfig* config);
    TeraFlexForm(const TeraFlexForm&) = delete;
    TeraFlexForm& operator=(const TeraFlexForm&) = delete;

    // Binds the scan graph and the node at which the query starts.
    void init(const TeraScanGraph* graph, int offset);
    // Makes the field re-evaluated from the cache. 0, or -1 for a field
    // outside the form.
    int add_cache(const TeraFlexCache* cache, int field);

    // Fills the result with the best records; the number of candidates added.
    // -1 without a result, and for an evaluator that evaluated already.
    int evaluate(TeraResult* result, const FlexStringGetter& getter);
    // Adds every record, for every span of the query it explains well enough,
    // to the default edge over that span. The number of candidates added; -1
    // without a graph, and for an evaluator that evaluated already.
    int detect(TeraScanGraph* graph, const FlexStringGetter& getter);

    void create_iterators();
    void evaluate_intervals();
    void evaluate_interval(TeraFlexInterval* interval);
    void evaluate_completion(TeraFlexInterval* interval);
    int fill_result(TeraResult* result, const FlexStringGetter& getter);
    TeraFlexIteratorHeap* get_iterator_heap() { return &iteratorHeap; }
    TeraFlexIntervalHeap* get_interval_heap() { return &intervalHeap; }
    const TeraFlexCache* get_cache(int field) const { return flexCaches ? flexCaches[field] : nullptr; }
    const TeraFlexEvalConfig* get_eval_config() const { return &evalConfig; }

    // Detection steps.
    void evaluate_intervals_detect();
    int fill_graph(TeraScanGraph* graph, const FlexStringGetter& getter);
    int process_interval(const TeraFlexInterval* interval, TeraScanGraph* graph, const FlexStringGetter& getter,
                         const int* defaults);
    void get_mandatory_fields(DetectParameters* params, Large record) const;
    void detect_completion(DetectParameters* params, const TeraFlexInterval* interval) const;

private:
    bool has_caches() const { return evalConfig.get_reeval_fields() != 0; }
    bool usedOnce = false;
};

#endif
