// Hit iterators of the form evaluation and the walk that collects intervals.
#include "kernel/tera/tera_flex_form_iter.h"

#include <cstring>
#include <new>

#include "kernel/tera/tera_flex_form.h"
#include "kernel/tera/tera_result.h"

namespace {

// A hit over n parts: the first part takes w / n plus the remainder.
inline int first_share(int w, int n) {
    return w / n + w % n;
}

// One field's hit on one query part: what every hit iterator answers alike.
// Without records of its own (a cached hit) it never moves.
class HitFlexIterator : public TeraFlexIterator {
public:
    int origQuality;
    int weightContrib;
    int fullWeight;
    int queryIndex;
    int fieldIndex;
    int dupId;

    HitFlexIterator(int quality, int weight, int full, int part, int field, int dup)
        : origQuality(quality), weightContrib(weight), fullWeight(full), queryIndex(part), fieldIndex(field),
          dupId(dup) {}

    void promote() override {}
    bool advance() override { return false; }
    bool is_single() const override { return true; }
    bool is_active() const override { return false; }
    Large get_record() const override { return FLEX_NO_RECORD; }
    int get_dup_id() const override { return dupId; }
    int get_quality() const override { return origQuality; }
    int get_field_index() const override { return fieldIndex; }
    int get_weight() const override { return weightContrib; }
    int get_query_index() const override { return queryIndex; }
    int get_query_parts() const override { return 1; }
    int get_full_weight(int) const override { return fullWeight; }
    int get_match_weight(int) const override { return weightContrib; }
    int get_first_part() const override { return queryIndex; }
};

// The quality a match weight stands for.
inline int quality_of(int weight, int full) {
    return full / 255 != 0 ? weight / (full / 255) : 0;
}

class TeraSingleFlexIterator : public HitFlexIterator {
public:
    Large nextRecord;
    const Large* infoList;
    int numInfos;
    int curPos;

    TeraSingleFlexIterator(const Large* ids, int count, int weight, int full, int part, int field, int dup)
        : HitFlexIterator(quality_of(weight, full), weight, full, part, field, dup),
          nextRecord(count > 0 ? ids[0] : FLEX_NO_RECORD), infoList(ids), numInfos(count), curPos(0) {}

    void promote() override {
        if (curPos < numInfos)
            ++curPos;
        nextRecord = curPos < numInfos ? infoList[curPos] : FLEX_NO_RECORD;
    }
    Large get_record() const override { return nextRecord; }
};

// Pairs (first, end): a start event at first, an end event (active) at end.
class TeraIntervalFlexIterator : public HitFlexIterator {
public:
    Large nextRecord;
    Large nextEnd;
    const Large* infoList;  // the pairs, without the leading 0
    int numInfos;           // number of pairs
    int curPos;             // pair index
    bool atEnd = false;

    TeraIntervalFlexIterator(const Large* pairs, int num_pairs, int weight, int full, int part, int field, int dup)
        : HitFlexIterator(quality_of(weight, full), weight, full, part, field, dup),
          nextRecord(num_pairs > 0 ? pairs[0] : FLEX_NO_RECORD), nextEnd(num_pairs > 0 ? pairs[1] : FLEX_NO_RECORD),
          infoList(pairs), numInfos(num_pairs), curPos(0) {}

    void promote() override {
        if (curPos >= numInfos) {
            nextRecord = FLEX_NO_RECORD;
            return;
        }
        if (!atEnd) {
            atEnd = true;
            nextRecord = nextEnd;
            return;
        }
        atEnd = false;
        ++curPos;
        nextRecord = curPos < numInfos ? infoList[2 * curPos] : FLEX_NO_RECORD;
        nextEnd = curPos < numInfos ? infoList[2 * curPos + 1] : FLEX_NO_RECORD;
    }
    bool is_single() const override { return false; }
    bool is_active() const override { return atEnd; }
    Large get_record() const override { return nextRecord; }
};

// Wraps an iterator of one part so that it covers parts up to endQueryPart-1.
class TeraSpanningFlexIterator : public TeraFlexIterator {
public:
    TeraFlexIterator* subIterator;
    int queryIndex;
    int endQueryPart;
    int firstWeight;
    int otherWeight;
    int firstFullWeight;
    int otherFullWeight;

    TeraSpanningFlexIterator(TeraFlexIterator* sub, int end) : subIterator(sub), queryIndex(sub->get_query_index()),
                                                               endQueryPart(end) {
        int n = end - queryIndex;
        int w = sub->get_weight();
        int full = sub->get_full_weight(queryIndex);
        firstWeight = first_share(w, n);
        otherWeight = w / n;
        firstFullWeight = first_share(full, n);
        otherFullWeight = full / n;
    }

    void promote() override { subIterator->promote(); }
    bool advance() override {
        if (queryIndex + 1 < endQueryPart) {
            ++queryIndex;
            return true;
        }
        queryIndex = subIterator->get_first_part();
        return false;
    }
    bool is_single() const override { return subIterator->is_single(); }
    bool is_active() const override { return subIterator->is_active(); }
    Large get_record() const override { return subIterator->get_record(); }
    int get_dup_id() const override { return subIterator->get_dup_id(); }
    int get_quality() const override { return subIterator->get_quality(); }
    int get_field_index() const override { return subIterator->get_field_index(); }
    int get_weight() const override { return subIterator->get_weight(); }
    int get_query_index() const override { return queryIndex; }
    int get_query_parts() const override { return endQueryPart - subIterator->get_first_part(); }
    int get_full_weight(int part) const override {
        return part == subIterator->get_first_part() ? firstFullWeight : otherFullWeight;
    }
    int get_match_weight(int part) const override {
        return part == subIterator->get_first_part() ? firstWeight : otherWeight;
    }
    int get_first_part() const override { return subIterator->get_first_part(); }
};

// A cached hit of several parts.
class SpanningReevalIterator : public HitFlexIterator {
public:
    int queryLength;
    int firstWeight;
    int otherWeight;
    int firstFullWeight;
    int otherFullWeight;

    SpanningReevalIterator(int quality, int weight, int full, int part, int field, int len, int dup)
        : HitFlexIterator(quality, weight, full, part, field, dup), queryLength(len),
          firstWeight(first_share(weight, len)), otherWeight(weight / len), firstFullWeight(first_share(full, len)),
          otherFullWeight(full / len) {}

    int get_query_parts() const override { return queryLength; }
    int get_full_weight(int part) const override { return part == queryIndex ? firstFullWeight : otherFullWeight; }
    int get_match_weight(int part) const override { return part == queryIndex ? firstWeight : otherWeight; }
};

template <class T, class... Args>
T* make_in(ZodContainer* container, Args... args) {
    void* mem = container->get(static_cast<VInt>(sizeof(T)));
    return mem ? new (mem) T(args...) : nullptr;
}

template <class T>
int three_way(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

// ---------------------------------------------------------------- iterators

TeraFlexIterator* TeraFlexIterator::create_iterator(const TeraCand* cand, int weight, int full_weight, int query_start,
                                                    int query_end, int field, int dup_id, int unique_id,
                                                    ZodContainer* container) {
    const Large* ids = nullptr;
    int count = cand->has_values() ? cand->get(&ids) : 0;
    if (count <= 0 || ids == nullptr)
        return nullptr;
    if (cand->shiftVal != 0) {
        // The walk reads ids in place; shifted ids need a list of their own.
        Large* shifted = static_cast<Large*>(container->get(static_cast<VInt>(count * sizeof(Large))));
        if (shifted == nullptr)
            return nullptr;
        bool ranges = count > 2 && ids[0] == 0;
        for (int k = 0; k < count; ++k)
            shifted[k] = (ranges && k == 0) ? 0 : ids[k] + cand->shiftVal;
        ids = shifted;
    }
    TeraFlexIterator* it;
    if (count > 2 && ids[0] == 0)
        it = make_in<TeraIntervalFlexIterator>(container, ids + 1, (count - 1) / 2, weight, full_weight, query_start,
                                               field, dup_id);
    else
        it = make_in<TeraSingleFlexIterator>(container, ids, count, weight, full_weight, query_start, field, dup_id);
    if (it != nullptr && query_start + 1 < query_end)
        it = make_in<TeraSpanningFlexIterator>(container, it, query_end);
    if (it != nullptr)
        it->uniqueId = unique_id;
    return it;
}

TeraFlexIterator* TeraFlexIterator::create_reeval_iterator(const CacheEntry* entry, int field, int field_weight,
                                                           int dup_id, int offset, ZodContainer* container) {
    int full = flex_weight(field_weight, 255);
    int weight = flex_weight(field_weight, entry->hitQuality);
    int part = entry->hitPosition - offset;
    if (entry->hitLength == 0)
        return nullptr;
    if (entry->hitLength == 1)
        return make_in<HitFlexIterator>(container, static_cast<int>(entry->hitQuality), weight, full, part, field,
                                       dup_id);
    return make_in<SpanningReevalIterator>(container, static_cast<int>(entry->hitQuality), weight, full, part, field,
                                           static_cast<int>(entry->hitLength), dup_id);
}

int TeraFlexIterator::cmp(TeraFlexIterator* a, TeraFlexIterator* b) {
    if (int c = three_way(a->get_record(), b->get_record()))
        return c;
    if (a->is_single() != b->is_single())
        return a->is_single() ? 1 : -1;
    if (int c = three_way(b->get_weight(), a->get_weight()))
        return c;
    if (int c = three_way(b->get_query_parts(), a->get_query_parts()))
        return c;
    if (int c = three_way(a->get_query_index(), b->get_query_index()))
        return c;
    if (int c = three_way(a->get_field_index(), b->get_field_index()))
        return c;
    return three_way(a->uniqueId, b->uniqueId);
}

// ---------------------------------------------------------------- heap state

TeraFlexIteratorHeap::TeraFlexIteratorHeap() : ZodContainer(10000), DynHeap<TeraFlexIterator*>(TeraFlexIterator::cmp, 64) {
    std::memset(missedFieldWeights, 0, sizeof missedFieldWeights);
    std::memset(defQueryWeights, 0, sizeof defQueryWeights);
    std::memset(queryPotential, 0, sizeof queryPotential);
    std::memset(queryStacks, 0, sizeof queryStacks);
    std::memset(stackSize, 0, sizeof stackSize);
    std::memset(stackRoom, 0, sizeof stackRoom);
    singleInterval.clear();
    dynInterval.clear();
}

TeraFlexIteratorHeap::~TeraFlexIteratorHeap() {
    for (TeraFlexIterator**& stack : queryStacks)
        delete[] stack;
}

void TeraFlexIteratorHeap::init(const TeraFlexEvalConfig* config) {
    TeraEval::Eval* plain = TeraEval::get_model_func(config->get_eval_model(), 0);
    // A form naming no model is scored as the default model MEAN.
    if (plain == nullptr)
        plain = TeraEval::get_model_func(TeraEval::MEAN, 0);
    evalFunc = TeraEval::fine_model_func(plain);
    minQuality = config->get_min_qual();
    numQueryParts = config->get_num_query_parts();
    numFields = config->get_num_fields();
    reevalFields = config->get_reeval_fields();
    singleInterval.clear();
    dynInterval.clear();
    hitPartsSingle = 0;
    for (int f = 0; f < numFields; ++f) {
        missedFieldWeights[f] = config->get_mandatory(f) ? flex_weight(config->get_field_weight(f), 255) : 0;
        // A mandatory field counts as missing until one of its hits is taken.
        if (!is_reeval(f))
            dynInterval.entryWeight += static_cast<Large>(missedFieldWeights[f]);
    }
    for (int q = 0; q < numQueryParts; ++q) {
        defQueryWeights[q] = flex_weight(config->get_def_weight(q), 255);
        queryPotential[q] = 0;
        stackSize[q] = 0;
    }
}

void TeraFlexIteratorHeap::init_dup_ids(int n) {
    if (n < 0)
        n = 0;
    numDups = n;
    dedupArray = static_cast<Large*>(DynHeap<TeraFlexIterator*>::calloc(static_cast<size_t>(n + 1) * sizeof(Large)));
    if (dedupArray == nullptr)
        numDups = -1;
}

void TeraFlexIteratorHeap::add_potential(int first, int end, int weight) {
    if (first < 0)
        first = 0;
    if (end > numQueryParts)
        end = numQueryParts;
    for (int q = first; q < end; ++q)
        if (queryPotential[q] < weight)
            queryPotential[q] = weight;
}

void TeraFlexIteratorHeap::prepare_detection() {
    for (int q = 0; q < numQueryParts; ++q)
        defQueryWeights[q] = 0;
    dynInterval.queryWeight = 0;
}

// ---------------------------------------------------------------- collection

void TeraFlexIteratorHeap::collect_intervals(TeraFlexIntervalHeap* interval_heap, bool dedup) {
    // A part no secondary hit can explain counts as missing until a hit takes it.
    for (int q = 0; q < numQueryParts; ++q)
        if (queryPotential[q] < 1)
            dynInterval.queryWeight += static_cast<Large>(defQueryWeights[q]);
    if (empty() || get_min()->get_record() == FLEX_NO_RECORD)
        return;
    Large c = get_min()->get_record();
    dynInterval.fromRecord = c;
    for (;;) {
        TeraFlexIterator* d = get_min();
        Large e = d->get_record();
        if (e != c) {
            insert_interval(interval_heap, c);
            dynInterval.fromRecord = e;
            if (e == FLEX_NO_RECORD)
                break;
        }
        if (!(dedup && is_duplicate(d)))
            update(d);
        d->promote();
        demote_min();
        c = e;
    }
}

bool TeraFlexIteratorHeap::is_duplicate(TeraFlexIterator* it) {
    int id = it->get_dup_id();
    if (id <= 0 || id > numDups || dedupArray == nullptr)
        return false;
    Large r = it->get_record();
    if (dedupArray[id] >= r)
        return true;
    dedupArray[id] = r;
    return false;
}

void TeraFlexIteratorHeap::update(TeraFlexIterator* it) {
    do {
        if (it->is_single())
            update_single(it);
        else
            update_interval(it);
    } while (it->advance());
}

// ---------------------------------------------------------------- single hits

void TeraFlexIteratorHeap::update_single(TeraFlexIterator* it) {
    Large r = it->get_record();
    if (r != singleInterval.fromRecord) {
        singleInterval = dynInterval;
        singleInterval.fromRecord = r;
        singleInterval.toRecord = r + 1;
        hitPartsSingle = 0;
    }
    int part = it->get_query_index();
    if (use_single_iterator(it, part))
        apply_single_iterator(it, part);
}

bool TeraFlexIteratorHeap::use_single_iterator(TeraFlexIterator* it, int part) const {
    if (part < 0 || part >= numQueryParts)
        return false;
    if (hitPartsSingle & flex_bit(part))
        return false;
    if (!singleInterval.part_hit(part))
        return true;
    const TeraFlexIterator* holder = singleInterval.iteratorsArray[part];
    return holder == nullptr || it->get_weight() > holder->get_weight();
}

void TeraFlexIteratorHeap::apply_single_iterator(TeraFlexIterator* it, int part) {
    hit_field_sinlge(it->get_field_index());
    hit_part_single(it, part);
    singleInterval.entryWeight += static_cast<Large>(it->get_full_weight(part));
    singleInterval.queryWeight += static_cast<Large>(it->get_full_weight(part));
    singleInterval.matchWeight += static_cast<Large>(it->get_match_weight(part));
    singleInterval.iteratorsArray[part] = it;
}

void TeraFlexIteratorHeap::hit_field_sinlge(int field) {
    if (singleInterval.hitFields & flex_bit(field))
        return;
    singleInterval.hitFields |= flex_bit(field);
    if (!is_reeval(field))
        singleInterval.entryWeight -= static_cast<Large>(missedFieldWeights[field]);
}

void TeraFlexIteratorHeap::hit_part_single(TeraFlexIterator* it, int part) {
    hitPartsSingle |= flex_bit(part);
    if (singleInterval.part_hit(part)) {
        replace_interval_by_single(part, it->get_field_index());
        return;
    }
    singleInterval.hitQueryParts |= flex_bit(part);
    if (queryPotential[part] == 0)
        singleInterval.queryWeight -= static_cast<Large>(defQueryWeights[part]);
}

void TeraFlexIteratorHeap::replace_interval_by_single(int part, int new_field) {
    TeraFlexIterator* old = singleInterval.iteratorsArray[part];
    if (old == nullptr)
        return;
    singleInterval.entryWeight -= static_cast<Large>(old->get_full_weight(part));
    singleInterval.queryWeight -= static_cast<Large>(old->get_full_weight(part));
    singleInterval.matchWeight -= static_cast<Large>(old->get_match_weight(part));
    singleInterval.iteratorsArray[part] = nullptr;
    int field = old->get_field_index();
    // The new hit's field was marked just before; it stays hit.
    if (field == new_field || field_is_hit_single(field, part))
        return;
    singleInterval.hitFields &= ~flex_bit(field);
    if (!is_reeval(field))
        singleInterval.entryWeight += static_cast<Large>(missedFieldWeights[field]);
}

bool TeraFlexIteratorHeap::field_is_hit_single(int field, int part) const {
    for (int p = 0; p < numQueryParts; ++p) {
        const TeraFlexIterator* it = singleInterval.iteratorsArray[p];
        if (p != part && it != nullptr && it->get_field_index() == field)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------- ranges

void TeraFlexIteratorHeap::update_interval(TeraFlexIterator* it) {
    int part = it->get_query_index();
    if (part < 0 || part >= numQueryParts)
        return;
    if (it->is_active()) {
        // The next range on the stack does not take the part over.
        if (remove_from_stack(part, it) == 0)
            remove_interval_iterator(it, part);
        return;
    }
    use_interval_iterator(it, part);
}

void TeraFlexIteratorHeap::use_interval_iterator(TeraFlexIterator* it, int part) {
    if (add_to_stack(part, it) != 0)
        return;
    if (stackSize[part] > 1)
        remove_interval_iterator(queryStacks[part][1], part);
    apply_interval_iterator(it, part);
}

void TeraFlexIteratorHeap::apply_interval_iterator(TeraFlexIterator* it, int part) {
    hit_field_interval(it->get_field_index());
    hit_part_interval(part);
    dynInterval.entryWeight += static_cast<Large>(it->get_full_weight(part));
    dynInterval.queryWeight += static_cast<Large>(it->get_full_weight(part));
    dynInterval.matchWeight += static_cast<Large>(it->get_match_weight(part));
    dynInterval.iteratorsArray[part] = it;
}

void TeraFlexIteratorHeap::hit_field_interval(int field) {
    if (dynInterval.hitFields & flex_bit(field))
        return;
    dynInterval.hitFields |= flex_bit(field);
    if (!is_reeval(field))
        dynInterval.entryWeight -= static_cast<Large>(missedFieldWeights[field]);
}

void TeraFlexIteratorHeap::hit_part_interval(int part) {
    if (dynInterval.part_hit(part))
        return;
    dynInterval.hitQueryParts |= flex_bit(part);
    if (queryPotential[part] == 0)
        dynInterval.queryWeight -= static_cast<Large>(defQueryWeights[part]);
}

void TeraFlexIteratorHeap::remove_interval_iterator(TeraFlexIterator* it, int part) {
    // Only an applied range has a contribution to take back.
    if (dynInterval.iteratorsArray[part] != it)
        return;
    remove_field_interval(it->get_field_index(), part);
    remove_part_interval(part);
    dynInterval.entryWeight -= static_cast<Large>(it->get_full_weight(part));
    dynInterval.queryWeight -= static_cast<Large>(it->get_full_weight(part));
    dynInterval.matchWeight -= static_cast<Large>(it->get_match_weight(part));
    dynInterval.iteratorsArray[part] = nullptr;
}

void TeraFlexIteratorHeap::remove_field_interval(int field, int part) {
    if (field_is_hit(field, part))
        return;
    dynInterval.hitFields &= ~flex_bit(field);
    if (!is_reeval(field))
        dynInterval.entryWeight += static_cast<Large>(missedFieldWeights[field]);
}

void TeraFlexIteratorHeap::remove_part_interval(int part) {
    dynInterval.hitQueryParts &= ~flex_bit(part);
    if (queryPotential[part] == 0)
        dynInterval.queryWeight += static_cast<Large>(defQueryWeights[part]);
}

bool TeraFlexIteratorHeap::field_is_hit(int field, int part) const {
    for (int p = 0; p < numQueryParts; ++p) {
        const TeraFlexIterator* it = dynInterval.iteratorsArray[p];
        if (p != part && it != nullptr && it->get_field_index() == field)
            return true;
    }
    return false;
}

int TeraFlexIteratorHeap::add_to_stack(int part, TeraFlexIterator* it) {
    TeraFlexIterator**& stack = queryStacks[part];
    int n = stackSize[part];
    for (int k = 0; k < n; ++k)
        if (stack[k] == it)
            return -1;  // a range never opens twice
    if (n == stackRoom[part]) {
        int room = n > 0 ? 2 * n : 64;
        TeraFlexIterator** grown = new TeraFlexIterator*[room];
        if (n > 0)
            std::memcpy(grown, stack, static_cast<size_t>(n) * sizeof *grown);
        delete[] stack;
        stack = grown;
        stackRoom[part] = room;
    }
    int pos = 0;
    while (pos < n && stack[pos]->get_weight() >= it->get_weight())
        ++pos;
    std::memmove(stack + pos + 1, stack + pos, static_cast<size_t>(n - pos) * sizeof *stack);
    stack[pos] = it;
    stackSize[part] = n + 1;
    return pos;
}

int TeraFlexIteratorHeap::remove_from_stack(int part, TeraFlexIterator* it) {
    TeraFlexIterator** stack = queryStacks[part];
    int n = stackSize[part];
    for (int pos = 0; pos < n; ++pos) {
        if (stack[pos] != it)
            continue;
        std::memmove(stack + pos, stack + pos + 1, static_cast<size_t>(n - pos - 1) * sizeof *stack);
        stackSize[part] = n - 1;
        return pos;
    }
    return -1;
}

// ---------------------------------------------------------------- finishing

void TeraFlexIteratorHeap::insert_interval(TeraFlexIntervalHeap* interval_heap, Large record) {
    if (record != singleInterval.fromRecord || singleInterval.matchWeight == 0)
        return;
    int estimate = singleInterval.estimate_quality(numQueryParts, queryPotential, evalFunc);
    if (estimate < minQuality)
        return;
    singleInterval.add_missing_fields_potential(reevalFields, missedFieldWeights, numFields);
    interval_heap->add_interval(&singleInterval);
}
