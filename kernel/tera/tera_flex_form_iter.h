// Hit iterators of the form evaluation, the interval record they fill, and the
// heap that walks them in record order.
//
// Every candidate of a field edge becomes one iterator over its record ids
// (or over (first, end) record ranges); a hit over several query parts is
// wrapped so that it reports each part with its share of the weight. The
// iterator heap walks all iterators at once, keeps the running state of the
// open ranges (`dynInterval`) and, per record that single hits reach, an
// interval (`singleInterval`) saying which hit explains which part and what
// the query, match and entry weights are. Finished intervals whose optimistic
// estimate reaches the form's minimum go to the interval heap.
//
// Weights: a hit of quality q of field f gives the match weight q * w_f and
// the full weight 255 * w_f, split over the parts it covers (the first part
// takes the remainder). Weights are unsigned 32-bit sums; a form's weights
// keep them far below overflow.
//
// Ownership: iterators and the copies of intervals live in the containers of
// their heaps and are freed with them, never one by one (they hold nothing
// that needs a destructor). Candidate id lists are read in place: the scan
// graph must outlive the evaluation.
//
// Threads: one evaluation, one thread; nothing here is shared.
#ifndef TERA_FLEX_FORM_ITER_H
#define TERA_FLEX_FORM_ITER_H

#include <cstdint>
#include <functional>

#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_flex_form_config.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_heap.h"
#include "kernel/zod/zod_types.h"

namespace tera_flex {
class CacheEntry;
}
using tera_flex::CacheEntry;
class TeraCand;
class TeraFlexForm;
class TeraFlexIntervalHeap;
class TeraFlexIterator;
class TeraResult;

constexpr Large FLEX_NO_RECORD = 0xFFFFFFFFU;

// The string shown for a record (null allowed).
typedef std::function<const char*(Large record)> FlexStringGetter;

inline uint64_t flex_bit(int i) { return uint64_t{1} << i; }

// A field weight times a quality (or 255), kept modulo 2^32 so that any
// weight a caller sets stays defined.
inline int flex_weight(long long field_weight, long long factor) {
    return static_cast<int>(static_cast<Large>(field_weight * factor));
}

// The score of the three weights of an interval or span, within 0..255.
inline int flex_score(TeraEval::Eval* eval, Large query, Large match, Large entry) {
    int s = eval(static_cast<int>(query), static_cast<int>(match), static_cast<int>(entry));
    return s < 0 ? 0 : (s > 255 ? 255 : s);
}

// The state of one record (or of the open ranges): which hit explains which
// query part, and the three weights of the score.
class TeraFlexInterval {
public:
    Large fromRecord;
    Large toRecord;      // exclusive
    Large queryWeight;   // full weights of explained parts, defaults of the others
    Large matchWeight;   // match weights of the hits
    Large entryWeight;   // full weights of the hits and of missing mandatory fields
    int qualEstimate;    // estimated, then final quality; -1 once delivered
    int queryPotential;  // what re-evaluation could still add; above 0: not final
    uint64_t hitFields;
    uint64_t hitQueryParts;
    TeraFlexIterator* iteratorsArray[FLEX_MAX_PARTS];

    // Negative when a comes first: higher potential, higher estimate, higher
    // match weight, lower first record, larger part mask.
    static int cmp(TeraFlexInterval* a, TeraFlexInterval* b);

    // Records FLEX_NO_RECORD, zero weights, empty masks and slots.
    void clear();

    // Optimistic score: each part with a potential gets what a secondary hit
    // could add. Sets queryPotential and qualEstimate (at most 255).
    int estimate_quality(int parts, const int* potentials, TeraEval::Eval* eval);
    void add_missing_fields_potential(uint64_t reeval, const int* missing, int fields);

    // Re-evaluation of one field from its cached hits (newest first).
    void reevaluate(const CacheEntry* entries, int field, const TeraFlexForm* form, ZodContainer* container,
                    int offset);
    bool accept_entry(const CacheEntry* entry, int field_weight, int offset, int parts) const;
    void apply_entry(const CacheEntry* entry, int field, const TeraFlexForm* form, ZodContainer* container,
                     int offset);
    // Takes the hit explaining `part` out of the weights (the part stays marked).
    void replace_query_part(int part);

    bool needs_completion(int parts) const;
    void set_complete_quality(int quality, int field, int field_weight);
    void add_missing_query_penalty(const int* defaults, const int* potentials, int parts);
    void add_missing_fields_penalty(uint64_t reeval, const int* missing, int fields, const TeraFlexConfig* form);
    void finalize(TeraEval::Eval* eval);

    // A new candidate of the interval's records; its string is the getter's
    // (with "|" and the result's query under ADD_LITERAL_MATCH), copied
    // into the result's memory.
    TeraCand* create_cand(const FlexStringGetter& getter, TeraResult* result) const;

    TeraFlexIterator* get_iterator(int part) const { return iteratorsArray[part]; }
    // Detection: the next explained part after *start; false when none.
    bool get_next_start(int* start, int parts) const;
    // Detection: moves the exclusive span end on (see the form detection).
    bool get_next_end(int* end, int parts) const;

    int get_potential() const { return queryPotential; }
    Large get_from_record() const { return fromRecord; }
    Large get_to_record() const { return toRecord; }
    int get_quality() const { return qualEstimate; }
    void set_quality(int q) { qualEstimate = q; }
    uint64_t get_hit_fields() const { return hitFields; }
    uint64_t get_hit_parts() const { return hitQueryParts; }
    void set_empty_mandatory(int field) { hitFields |= flex_bit(field); }
    bool part_hit(int part) const { return hitQueryParts & flex_bit(part); }
};

// Base of the hit iterators; allocated from a container, never deleted.
class TeraFlexIterator {
public:
    int uniqueId = 0;  // creation number, the last tie-break

    virtual void promote() = 0;
    virtual bool advance() = 0;
    virtual bool is_single() const = 0;
    virtual bool is_active() const = 0;
    virtual Large get_record() const = 0;
    virtual int get_dup_id() const = 0;
    virtual int get_quality() const = 0;
    virtual int get_field_index() const = 0;
    virtual int get_weight() const = 0;
    virtual int get_query_index() const = 0;
    virtual int get_query_parts() const = 0;
    virtual int get_full_weight(int part) const = 0;
    virtual int get_match_weight(int part) const = 0;
    virtual int get_first_part() const = 0;

    // A range iterator for a candidate holding record ranges, else a single
    // one; wrapped in a spanning iterator when it covers several parts. Null
    // for a candidate without ids.
    static TeraFlexIterator* create_iterator(const TeraCand* cand, int weight, int full_weight, int query_start,
                                             int query_end, int field, int dup_id, int unique_id,
                                             ZodContainer* container);
    // From a cached hit of length 1 or more; null for length 0.
    static TeraFlexIterator* create_reeval_iterator(const CacheEntry* entry, int field, int field_weight, int dup_id,
                                                    int offset, ZodContainer* container);
    // The heap order; negative when a comes first.
    static int cmp(TeraFlexIterator* a, TeraFlexIterator* b);

protected:
    TeraFlexIterator() = default;
    ~TeraFlexIterator() = default;
};

// The heap that walks every iterator in record order and collects intervals.
class TeraFlexIteratorHeap : public ZodContainer, public DynHeap<TeraFlexIterator*> {
public:
    int numQueryParts = 0;
    int numFields = 0;
    Large* dedupArray = nullptr;  // per duplicate id, the last record it was taken at
    int numDups = 0;
    int missedFieldWeights[FLEX_MAX_FIELDS];
    int defQueryWeights[FLEX_MAX_PARTS];
    int queryPotential[FLEX_MAX_PARTS];
    TeraEval::Eval* evalFunc = nullptr;
    int minQuality = -1;
    uint64_t reevalFields = 0;
    uint64_t hitPartsSingle = 0;
    TeraFlexInterval singleInterval;
    TeraFlexInterval dynInterval;
    // Per part, the open range iterators, highest weight first. A stack grows
    // past its first 64 slots when more ranges are open at once.
    TeraFlexIterator** queryStacks[FLEX_MAX_PARTS];
    int stackSize[FLEX_MAX_PARTS];
    int stackRoom[FLEX_MAX_PARTS];

    TeraFlexIteratorHeap();
    ~TeraFlexIteratorHeap();
    TeraFlexIteratorHeap(const TeraFlexIteratorHeap&) = delete;
    TeraFlexIteratorHeap& operator=(const TeraFlexIteratorHeap&) = delete;

    void init(const TeraFlexEvalConfig* config);
    // A zeroed mark array for duplicate ids 0..n.
    void init_dup_ids(int n);
    void add_potential(int first, int end, int weight);
    // Detection scores spans itself: no default weights in the collection.
    void prepare_detection();
    void collect_intervals(TeraFlexIntervalHeap* interval_heap, bool dedup);

    const int* get_missing_field_weights() const { return missedFieldWeights; }
    const int* get_def_query_weights() const { return defQueryWeights; }
    const int* get_query_potentials() const { return queryPotential; }
    TeraEval::Eval* get_eval_func() const { return evalFunc; }
    int get_num_dups() const { return numDups; }
    int get_num_query_parts() const { return numQueryParts; }

private:
    bool is_reeval(int field) const { return reevalFields & flex_bit(field); }
    void update(TeraFlexIterator* it);
    void update_single(TeraFlexIterator* it);
    void update_interval(TeraFlexIterator* it);
    bool use_single_iterator(TeraFlexIterator* it, int part) const;
    void use_interval_iterator(TeraFlexIterator* it, int part);
    void apply_single_iterator(TeraFlexIterator* it, int part);
    void apply_interval_iterator(TeraFlexIterator* it, int part);
    void remove_interval_iterator(TeraFlexIterator* it, int part);
    void hit_field_sinlge(int field);
    void hit_part_single(TeraFlexIterator* it, int part);
    void hit_field_interval(int field);
    void hit_part_interval(int part);
    void remove_field_interval(int field, int part);
    void remove_part_interval(int part);
    void replace_interval_by_single(int part, int new_field);
    int add_to_stack(int part, TeraFlexIterator* it);
    int remove_from_stack(int part, TeraFlexIterator* it);
    bool field_is_hit(int field, int part) const;
    bool field_is_hit_single(int field, int part) const;
    bool is_duplicate(TeraFlexIterator* it);
    void insert_interval(TeraFlexIntervalHeap* interval_heap, Large record);
};

#endif
