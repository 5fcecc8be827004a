// The flag-domain model and its compilation for the index.
#include "kernel/dime/dime_flags.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_report.h"

namespace {

int cmp_rep(const char* a, const char* b) { return strcmp(a, b); }

const char* safe_name(const char* s) { return s ? s : ""; }

// Counts one occurrence of a written form; the first occurrence copies the
// form into the element's owner.
void count_rep_string(FlagRepStrings* reps, ZodAttach* at, const char* rep) {
    if (rep == nullptr || at == nullptr)
        return;
    FlagRepStrings::Node* n = reps->search(rep);
    if (n == nullptr)
        n = reps->insert(at->attach(rep));
    ++n->avlValue;
}

// The most frequent written form; a tie goes to the form first in byte order,
// no form gives "".
const char* best_rep_string(const FlagRepStrings* reps) {
    const char* best = "";
    long best_count = -1;
    reps->for_each([&best, &best_count](const char* form, long count) {
        if (count > best_count) {
            best = form;
            best_count = count;
        }
        return 0;
    });
    return best;
}

// Label name, '=' and value name; the value alone without a label prefix.
char* make_flag_name(const char* prefix, const char* value, ZodAttach* at) {
    if (prefix == nullptr || *prefix == '\0')
        return at->attach(value);
    size_t lp = strlen(prefix);
    size_t lv = strlen(value);
    char* s = static_cast<char*>(at->alloc(lp + lv + 2));
    memcpy(s, prefix, lp);
    s[lp] = '=';
    memcpy(s + lp + 1, value, lv + 1);
    return s;
}

int enter_flag(OffsetHelper* h, const char* value_name) {
    if (h->valueHeap && h->valueHeap->update(static_cast<Large>(h->currID), value_name, -1) < 0)
        return ZOD_ERROR("valueHeap->update(currID, value)", -1, -1);
    if (h->flagsTree) {
        if (h->extAt == nullptr)
            return ZOD_ERROR("extAt", -2, -1);
        char* flag = make_flag_name(h->labelPrefix, value_name, h->extAt);
        long* slot = h->flagsTree->insert(flag);
        if (slot == nullptr)
            return ZOD_ERROR("flagsTree->insert(flag)", -3, -1);
        *slot = h->currID;
    }
    return 0;
}

// Splits "x:label=value" after the first ':' into label (null when there is
// no '=') and value, in place.
void split_alias_side(char* text, char** label, char** value) {
    char* colon = strchr(text, ':');
    char* rest = colon ? colon + 1 : text;
    char* eq = strchr(rest, '=');
    if (eq) {
        *eq = '\0';
        *label = rest;
        *value = eq + 1;
    } else {
        *label = nullptr;
        *value = rest;
    }
}

}  // namespace

// ---------------------------------------------------------------- HitListLength

HitListLength::HitListLength() : maxLength(FlagValue::cmp, 0) {}

int HitListLength::get_max_value_list() {
    long best = -1;
    maxLength.for_each([&best](FlagValue*, long count) {
        best = std::max(best, count);
        return 0;
    });
    longestValue = static_cast<int>(std::min<long>(best, INT32_MAX));
    return longestValue;
}

// ---------------------------------------------------------------- FlagValue

FlagValue::FlagValue(const char* name)
    : valueString(const_cast<char*>(safe_name(name))), valueID(0), parentLabel(nullptr), bitVector(nullptr),
      origStrings(cmp_rep, 0), repAt(nullptr) {}

FlagValue::FlagValue(const char* name, FlagLabel* label, ZodAttach* at)
    : valueString(at ? at->attach(safe_name(name)) : const_cast<char*>(safe_name(name))), valueID(0),
      parentLabel(label), bitVector(nullptr), origStrings(cmp_rep, 0), repAt(at) {}

FlagValue::~FlagValue() { zod_delete(bitVector); }

int FlagValue::cmp_name(FlagValue* a, FlagValue* b) { return strcmp(a->valueString, b->valueString); }

int FlagValue::cmp_label(FlagValue* a, FlagValue* b) {
    if (a->parentLabel != b->parentLabel) {
        if (a->parentLabel == nullptr || b->parentLabel == nullptr)
            return a->parentLabel == nullptr ? -1 : 1;
        int c = FlagLabel::cmp(a->parentLabel, b->parentLabel);
        if (c != 0)
            return c;
    }
    return strcmp(a->valueString, b->valueString);
}

int FlagValue::cmp(FlagValue* a, FlagValue* b) { return cmp_label(a, b); }

void FlagValue::add_rep_string(const char* rep) { count_rep_string(&origStrings, repAt, rep); }

int FlagValue::assign_id(IDHelper* ids) {
    valueID = ids->value_id++;
    return 0;
}

FlagDomain* FlagValue::get_domain() const { return parentLabel ? parentLabel->parentDomain : nullptr; }

int FlagValue::choose_rep_string(ZodAttach* at) {
    valueString = at->attach(best_rep_string(&origStrings));
    return 0;
}

int FlagValue::collect_offsets(OffsetHelper* helper) {
    if (enter_flag(helper, valueString) < 0)
        return -1;
    valueID = helper->currID - helper->domainOffset;
    ++helper->currID;
    return 1;
}

int FlagValue::create_bit_vector(int* num_words) {
    zod_delete(bitVector);
    // One word at least, so that a vector exists even without combinations.
    size_t words = static_cast<size_t>(std::max(*num_words, 1));
    bitVector = static_cast<VBit*>(zod_alloc(words * sizeof(VBit), 0));
    return 1;
}

void FlagValue::set_bit(long n) {
    if (bitVector && n >= 0)
        bitVector[n >> 6] |= VBit(1) << (n & 63);
}

int FlagValue::add_to_matrix(TeraCount* matrix) {
    if (bitVector == nullptr)
        return ZOD_ERROR("bitVector", -1, -1);
    return matrix->set_flags_vertical(valueID, bitVector);
}

// ---------------------------------------------------------------- FlagLabel

FlagLabel::FlagLabel(const char* name)
    : labelName(const_cast<char*>(safe_name(name))), numValues(0), valueSet(FlagValue::cmp_name),
      parentDomain(nullptr), labelID(-1), isArtificial(0), origStrings(cmp_rep, 0), numericBits(-1), refCount(1),
      repAt(nullptr) {}

FlagLabel::FlagLabel(const char* name, FlagDomain* parent, int ignore_name, ZodAttach* at)
    : labelName(at ? at->attach(safe_name(name)) : const_cast<char*>(safe_name(name))), numValues(0),
      valueSet(FlagValue::cmp_name), parentDomain(parent), labelID(-1), isArtificial(ignore_name),
      origStrings(cmp_rep, 0), numericBits(-1), refCount(1), repAt(at) {}

FlagLabel::~FlagLabel() {
    valueSet.remove([](FlagValue* v) {
        delete v;
        return 0;
    });
}

int FlagLabel::cmp_name(FlagLabel* a, FlagLabel* b) { return strcmp(a->labelName, b->labelName); }

int FlagLabel::cmp(FlagLabel* a, FlagLabel* b) {
    const char* da = a->parentDomain ? a->parentDomain->domainName : "";
    const char* db = b->parentDomain ? b->parentDomain->domainName : "";
    int c = strcmp(safe_name(da), safe_name(db));
    return c != 0 ? c : strcmp(a->labelName, b->labelName);
}

int FlagLabel::destroy() {
    int left = --refCount;
    if (left <= 0)
        delete this;
    return left;
}

FlagValue* FlagLabel::get_value(const char* name, ZodAttach* at) {
    FlagValue key(name);
    AVLSet<FlagValue*>::Node* n = valueSet.search(&key);
    if (n)
        return n->avlKey;
    FlagValue* v = new FlagValue(name, this, at);
    valueSet.insert(v);
    ++numValues;
    return v;
}

int FlagLabel::has_value(const char* name) {
    FlagValue key(name);
    return valueSet.search(&key) ? 1 : 0;
}

void FlagLabel::add_rep_string(const char* rep) { count_rep_string(&origStrings, repAt, rep); }

int FlagLabel::add_aliases(AliasPair* pair) {
    if (pair->toLabel && strcmp(pair->toLabel, labelName) != 0)
        return 0;
    FlagValue key(pair->toValue);
    AVLSet<FlagValue*>::Node* n = valueSet.search(&key);
    if (n == nullptr)
        return 0;
    int target_id = n->avlKey->valueID;
    FlagValue* alias = get_value(pair->fromValue, pair->pairAt);
    alias->add_rep_string(pair->fromRep);
    alias->valueID = target_id;
    return 1;
}

int FlagLabel::choose_rep_string(ZodAttach* at) {
    valueSet.for_each([at](FlagValue* v) { return v->choose_rep_string(at); });
    labelName = at->attach(best_rep_string(&origStrings));
    return 0;
}

int FlagLabel::collect_offsets(OffsetHelper* helper) {
    int pos = helper->currLabel;
    if (helper->labelNames && helper->extAt == nullptr)
        return ZOD_ERROR("extAt", -2, -1);
    // Room for this label and the end mark after it.
    if (helper->labelCapacity >= 0 && pos + 1 >= helper->labelCapacity)
        return ZOD_ERROR("currLabel < labelCapacity", -1, -1);
    if (helper->labelNames)
        helper->labelNames[pos] = isArtificial ? nullptr : helper->extAt->attach(labelName);
    helper->labelPrefix = isArtificial ? nullptr : labelName;
    if (helper->labelOffsets)
        helper->labelOffsets[pos] = helper->currID;
    labelID = pos;
    int sum = 0;
    if (numericBits < 0) {
        sum = valueSet.for_each([helper](FlagValue* v) { return v->collect_offsets(helper); });
        if (sum < 0)
            return sum;
    } else {
        for (int b = 0; b <= numericBits; ++b) {
            char bit_name[16];
            snprintf(bit_name, sizeof bit_name, "B%02i", b);
            if (enter_flag(helper, bit_name) < 0)
                return -1;
            FlagValue key(bit_name);
            AVLSet<FlagValue*>::Node* n = valueSet.search(&key);
            if (n)
                n->avlKey->valueID = helper->currID - helper->domainOffset;
            ++helper->currID;
        }
    }
    ++helper->currLabel;
    return sum;
}

int FlagLabel::create_bitvector(int* num_words) {
    return valueSet.for_each([num_words](FlagValue* v) { return v->create_bit_vector(num_words); });
}

int FlagLabel::fill_matrix(TeraCount* matrix) {
    return valueSet.for_each([matrix](FlagValue* v) { return v->add_to_matrix(matrix); });
}

// ---------------------------------------------------------------- FlagRef

FlagRef::FlagRef(FlagValue* value, int neg)
    : nextValue(nullptr), negSign(neg), globalValue(value), combinationID(-1), hitList(nullptr) {}

FlagRef::FlagRef(const FlagRef* orig, int id)
    : nextValue(nullptr), negSign(orig->negSign), globalValue(orig->globalValue), combinationID(id),
      hitList(nullptr) {}

// Iterative, so that a long list cannot exhaust the stack.
FlagRef::~FlagRef() {
    FlagRef* n = nextValue;
    nextValue = nullptr;
    while (n) {
        FlagRef* next = n->nextValue;
        n->nextValue = nullptr;
        delete n;
        n = next;
    }
}

int FlagRef::cmp_label(FlagRef* a, FlagRef* b) {
    for (; a && b; a = a->nextValue, b = b->nextValue) {
        int c = FlagValue::cmp_label(a->globalValue, b->globalValue);
        if (c != 0)
            return c;
    }
    return 0;
}

int FlagRef::cmp_value(FlagRef* a, FlagRef* b) {
    for (; a && b; a = a->nextValue, b = b->nextValue) {
        int c = FlagValue::cmp_label(a->globalValue, b->globalValue);
        if (c != 0)
            return c;
    }
    if (a)
        return -1;
    return b ? 1 : 0;
}

FlagRef* FlagRef::enter(FlagValue* value, int neg, FlagRef* list) {
    FlagRef* e = new FlagRef(value, neg);
    FlagRef** link = &list;
    while (*link && FlagValue::cmp_label(value, (*link)->globalValue) < 0)
        link = &(*link)->nextValue;
    e->nextValue = *link;
    *link = e;
    return list;
}

FlagRef* FlagRef::copy_flags(const FlagRef* list, int id) { return concat_flags(list, nullptr, id); }

FlagRef* FlagRef::concat_flags(const FlagRef* first, const FlagRef* second, int id) {
    FlagRef* head = nullptr;
    FlagRef** tail = &head;
    for (const FlagRef* part : {first, second}) {
        for (const FlagRef* r = part; r; r = r->nextValue) {
            *tail = new FlagRef(r, id);
            tail = &(*tail)->nextValue;
        }
    }
    return head;
}

int FlagRef::count_labels_checked() const {
    int n = 1;
    for (const FlagRef* r = nextValue, *prev = this; r; prev = r, r = r->nextValue)
        if (strcmp(r->get_label()->labelName, prev->get_label()->labelName) != 0)
            ++n;
    return n;
}

uint16_t FlagRef::count_labels() const {
    return static_cast<uint16_t>(std::min(count_labels_checked(), FLAG_MAX_LABELS));
}

int FlagRef::has_label(const FlagLabel* label) const {
    for (const FlagRef* r = this; r; r = r->nextValue)
        if (strcmp(r->get_label()->labelName, label->labelName) == 0)
            return 1;
    return 0;
}

void FlagRef::add_info(Large id, ZodBulk* bulk) {
    if (bulk->inc(hitList, id) == nullptr)
        zod_error_msg(__FILE__, __LINE__, "bulk->inc(hitList, id)", -1);
}

int FlagRef::get_hitlist(Large** ids) const {
    *ids = hitList ? hitList->array : nullptr;
    return get_num_hits();
}

int FlagRef::sort_infos() {
    if (hitList == nullptr)
        return 0;
    std::sort(hitList->begin(), hitList->end());
    return static_cast<int>(hitList->num);
}

int FlagRef::fill_correlation(CorrMatrix* matrix) {
    if (nextValue == nullptr)
        return 0;
    for (FlagRef* a = this; a; a = a->nextValue) {
        int ia = a->get_label()->labelID;
        for (FlagRef* b = a->nextValue; b; b = b->nextValue) {
            int ib = b->get_label()->labelID;
            if (ia != ib)
                matrix->add(ia, ib);
        }
        matrix->add_single(ia, 1.0);
    }
    return 0;
}

void FlagRef::print(ZodReporter* rep) const {
    std::string line;
    for (const FlagRef* r = this; r; r = r->nextValue) {
        if (r != this)
            line += '&';
        line += r->get_label()->labelName;
        line += '=';
        line += r->globalValue->valueString;
    }
    ZodReporter::printf(rep, "%s (%i hits)\n", line.c_str(), hitList ? static_cast<int>(hitList->num) : -1);
}

int FlagRef::set_bits(FlagRef* list, long* counter) {
    int n = 0;
    for (FlagRef* r = list; r; r = r->nextValue, ++n) {
        r->combinationID = static_cast<int>(*counter);
        r->globalValue->set_bit(*counter);
    }
    ++*counter;
    return n;
}

int FlagRef::get_info_lists(ZodBulk::List** lists) {
    lists[combinationID] = hitList;
    return 1;
}

// ---------------------------------------------------------------- FlagDomain

FlagDomain::FlagDomain(const char* name, ZodAttach* at)
    : domainName(at ? at->attach(safe_name(name)) : const_cast<char*>(safe_name(name))), numValues(-1),
      labelSet(FlagLabel::cmp_name), combinationSet(FlagRef::cmp_value), domainID(-1), longestCombiHitList(0),
      longestValueHitList(0), isArtificial(0), domainOffset(-1), numRecords(0), refCount(1) {
    init_histo();
}

FlagDomain::FlagDomain(FlagLabel* label, int id, ZodAttach* at)
    : domainName(at ? at->attach(label->labelName) : label->labelName), numValues(-1), labelSet(FlagLabel::cmp),
      combinationSet(FlagRef::cmp_value), domainID(id), longestCombiHitList(0), longestValueHitList(0),
      isArtificial(0), domainOffset(-1), numRecords(0), refCount(1) {
    init_histo();
    labelSet.insert(label);
}

FlagDomain::~FlagDomain() {
    labelSet.remove([this](FlagLabel* l) {
        // A label that outlives this domain must not keep pointing to it.
        if (l->parentDomain == this && l->refCount > 1)
            l->parentDomain = nullptr;
        l->destroy();
        return 0;
    });
    combinationSet.remove([](FlagRef* c) {
        delete c;
        return 0;
    });
}

void FlagDomain::init_histo() {
    bitHisto.groupFreq = static_cast<int*>(bitHisto.memAt.calloc(2 * sizeof(int)));
    bitHisto.maxGroups = 1;
    bitHisto.didSum = 0;
}

int FlagDomain::cmp(FlagDomain* a, FlagDomain* b) { return strcmp(a->domainName, b->domainName); }

int FlagDomain::destroy() {
    int left = --refCount;
    if (left <= 0)
        delete this;
    return left;
}

FlagLabel* FlagDomain::find_label(const char* name) {
    FlagLabel key(name);
    if (labelSet.cmpKey == FlagLabel::cmp_name) {
        AVLSet<FlagLabel*>::Node* n = labelSet.search(&key);
        return n ? n->avlKey : nullptr;
    }
    // A set ordered by domain names first cannot be searched by name alone.
    FlagLabel* found = nullptr;
    labelSet.for_each([&found, name](FlagLabel* l) {
        if (strcmp(l->labelName, name) != 0)
            return 0;
        found = l;
        return -1;
    });
    return found;
}

FlagLabel* FlagDomain::get_label(const char* name, int artificial, ZodAttach* at) {
    name = safe_name(name);
    if (FlagLabel* l = find_label(name))
        return l;
    FlagLabel* l = new FlagLabel(name, this, artificial, at);
    labelSet.insert(l);
    return l;
}

int FlagDomain::has_label(const char* name) { return find_label(safe_name(name)) ? 1 : 0; }

int FlagDomain::add_label(FlagLabel* label) {
    int before = labelSet.numElements;
    labelSet.insert(label);
    // A label equal to one already here is not taken, so it gains no holder.
    if (labelSet.numElements != before) {
        label->ref();
        label->parentDomain = this;
    }
    return labelSet.numElements;
}

int FlagDomain::copy_labels(FlagLabel* label, AVLSet<FlagLabel*>* target) {
    int before = target->numElements;
    target->insert(label);
    if (target->numElements != before)
        label->ref();
    return 1;
}

namespace {

// Raises the histogram counter of k labels by n, growing the counters first.
void count_histo(TeraCount::Histo* h, int k, int n) {
    if (k > h->maxGroups) {
        int* grown = static_cast<int*>(h->memAt.calloc((static_cast<size_t>(k) + 1) * sizeof(int)));
        memcpy(grown, h->groupFreq, (static_cast<size_t>(h->maxGroups) + 1) * sizeof(int));
        h->groupFreq = grown;
        h->maxGroups = k;
    }
    h->groupFreq[k] += n;
}

}  // namespace

int FlagDomain::add_combination(FlagRef* list, Large id, ZodBulk* bulk) { return add_combination(list, &id, 1, bulk); }

int FlagDomain::add_combination(FlagRef* list, const Large* ids, int count, ZodBulk* bulk) {
    if (list == nullptr || count < 0)
        return ZOD_ERROR("list && count >= 0", -1, -1);
    count_records(list, count);
    FlagRef* stored = combinationSet[list];
    for (int i = 0; i < count; ++i)
        stored->add_info(ids[i], bulk);
    if (stored != list)
        delete list;
    return 0;
}

void FlagDomain::count_records(const FlagRef* list, int n) {
    numRecords += n;
    count_histo(&bitHisto, list->count_labels_checked(), n);
}

int FlagDomain::assign_ids(int* labels, int* values, int* combinations) {
    *combinations = combinationSet.numElements;
    *labels = labelSet.numElements;
    IDHelper ids;
    labelSet.for_each([&ids](FlagLabel* l) {
        l->labelID = ids.label_id++;
        return l->valueSet.for_each([&ids](FlagValue* v) { return v->assign_id(&ids); });
    });
    *values = ids.value_id;
    return 0;
}

int FlagDomain::fill_correlation(CorrMatrix* matrix) {
    return combinationSet.for_each([matrix](FlagRef* c) { return c->fill_correlation(matrix); });
}

int FlagDomain::compute_longest_hitlists() {
    HitListLength h;
    combinationSet.for_each([&h](FlagRef* c) {
        h.longestCombi = std::max(h.longestCombi, c->get_num_hits());
        for (FlagRef* r = c; r; r = r->nextValue)
            ++h.maxLength[r->globalValue];
        return 0;
    });
    h.get_max_value_list();
    longestCombiHitList = h.longestCombi;
    longestValueHitList = h.longestValue;
    return 0;
}

int FlagDomain::fold_combinations(ZodBulk* bulk) {
    return combinationSet.for_each([bulk](FlagRef* c) { return FlagBucket::fold_combinations(c, bulk); });
}

int FlagDomain::get_num_values() {
    if (numValues < 0)
        numValues = labelSet.for_each([](FlagLabel* l) { return l->get_num_values(); });
    return numValues;
}

void FlagDomain::print(ZodReporter* rep) const {
    if (rep == nullptr)
        rep = ZodReporter::use_default();
    ZodReporter::printf(rep, "Flags in domain '%s' (autogenerated=%i)\n", domainName, isArtificial);
    combinationSet.for_each([rep](FlagRef* c) {
        c->print(rep);
        return 0;
    });
}

uint16_t FlagDomain::get_num_labels() const {
    return static_cast<uint16_t>(std::min(labelSet.numElements, FLAG_MAX_LABELS));
}

int FlagDomain::add_aliases(const char* file_name, const TeraMap* map, ZodReporter* rep, ZodAttach* at) {
    if (rep == nullptr)
        rep = ZodReporter::use_default();
    TeraAliasFileReader reader(file_name);
    ZodAttach work;  // the split and normalized texts of one entry
    const char* to = nullptr;
    const char* from = nullptr;
    VInt line = 0;
    int total = 0;
    auto norm = [map, &work](const char* s) -> const char* {
        if (s == nullptr)
            return nullptr;
        char* n = map ? map->normalize(s, true, &work) : nullptr;
        return n ? n : work.attach(s);
    };
    while (reader.read_entry(&to, &from, nullptr, &line) > 0) {
        if (to == nullptr || from == nullptr)
            continue;
        char* to_label = nullptr;
        char* to_value = nullptr;
        char* from_label = nullptr;
        char* from_value = nullptr;
        split_alias_side(work.attach(to), &to_label, &to_value);
        split_alias_side(work.attach(from), &from_label, &from_value);
        // A source label must name the target's label; a target without
        // label cannot confirm it, so such an entry is refused as well.
        if (from_label && (to_label == nullptr || strcmp(from_label, to_label) != 0)) {
            ZodReporter::ev_wprintf(rep, "Cannot create alias from '%s' <- '%s':\nLabels are not matching", to,
                                    from);
            work.release();
            continue;
        }
        AliasPair pair;
        pair.toLabel = norm(to_label);
        pair.toValue = norm(to_value);
        pair.fromValue = norm(from_value);
        pair.fromRep = from_value;
        pair.pairAt = at;
        total += labelSet.for_each([&pair](FlagLabel* l) { return l->add_aliases(&pair); });
        work.release();
    }
    if (total > 0) {
        numValues = -1;
        get_num_values();
    }
    return total;
}

int FlagDomain::choose_rep_strings(ZodAttach* at) {
    return labelSet.for_each([at](FlagLabel* l) { return l->choose_rep_string(at); });
}

int FlagDomain::compile(OffsetHelper* helper) {
    domainOffset = helper->currID;
    helper->domainOffset = helper->currID;
    int sum = labelSet.for_each([helper](FlagLabel* l) { return l->collect_offsets(helper); });
    if (sum < 0)
        return ZOD_ERROR("label->collect_offsets(helper)", sum, -1);
    if (helper->labelCapacity >= 0 && helper->currLabel >= helper->labelCapacity)
        return ZOD_ERROR("currLabel < labelCapacity", -2, -1);
    if (helper->labelOffsets)
        helper->labelOffsets[helper->currLabel] = helper->currID;
    return sum;
}

int FlagDomain::combinations_to_bits() {
    int words = (combinationSet.numElements + 63) >> 6;
    labelSet.for_each([&words](FlagLabel* l) { return l->create_bitvector(&words); });
    long counter = 0;
    combinationSet.for_each([&counter](FlagRef* c) {
        FlagRef::set_bits(c, &counter);
        return 0;
    });
    return words;
}

int FlagDomain::fill_matrix(TeraCount* matrix) {
    return labelSet.for_each([matrix](FlagLabel* l) { return l->fill_matrix(matrix); });
}

int FlagDomain::get_info_lists(ZodBulk::List** lists) {
    int n = combinationSet.numElements;
    // Ids outside the caller's slots mean the combinations were not numbered.
    int rc = combinationSet.for_each([lists, n](FlagRef* c) {
        if (c->combinationID < 0 || c->combinationID >= n)
            return -1;
        return c->get_info_lists(lists);
    });
    if (rc < 0)
        return ZOD_ERROR("combinationID < numCombinations", -1, -1);
    return n;
}

// ---------------------------------------------------------------- FlagStats

FlagStats::FlagStats(const TeraMap* map) : domainSet(nullptr), strMap(map) {}

FlagStats::~FlagStats() {
    domainSet.remove([](const char*, FlagDomain* d) {
        d->destroy();
        return 0;
    });
}

FlagDomain* FlagStats::get_domain(const char* name) {
    name = safe_name(name);
    FlagDomain*& slot = domainSet.insert(name);
    if (slot == nullptr)
        slot = new FlagDomain(name, &memAt);
    return slot;
}

int FlagStats::has_domain(const char* name) { return domainSet.search(safe_name(name)) ? 1 : 0; }

void FlagStats::add_domain(FlagDomain* dom, const char* name) {
    FlagDomain*& slot = domainSet.insert(safe_name(name));
    FlagDomain* old = slot;
    slot = dom;
    // The registry holds one reference per name: the one it had on a
    // replaced domain is given back (on dom itself, the caller's is dropped).
    if (old)
        old->destroy();
    // Labels regrouped into dom may still point to their former domain,
    // which the build removes afterwards.
    dom->labelSet.for_each([dom](FlagLabel* l) {
        l->parentDomain = dom;
        return 0;
    });
}

int FlagStats::remove_domain(const char* name) {
    FlagDomain* d = nullptr;
    if (domainSet.erase(safe_name(name), &d) < 0)
        return 0;
    if (d)
        d->destroy();
    return 1;
}

FlagValue* FlagStats::get(const char* domain, const char* label, const char* value) {
    if (value == nullptr)
        return nullptr;
    FlagDomain* d = get_domain(domain);
    ZodAttach work;
    auto norm = [this, &work](const char* s) {
        char* n = strMap ? strMap->normalize(s, true, &work) : nullptr;
        return n ? n : work.attach(s);
    };
    bool has_label = label && *label;
    const char* norm_value = norm(value);
    FlagLabel* l = has_label ? d->get_label(norm(label), 0, &memAt) : d->get_label(norm_value, 1, &memAt);
    FlagValue* v = l->get_value(norm_value, &memAt);
    if (has_label)
        l->add_rep_string(label);
    v->add_rep_string(value);
    return v;
}

FlagLabel* FlagStats::get_label(const char* domain, const char* label) {
    if (label == nullptr || *label == '\0')
        return nullptr;
    FlagDomain* d = get_domain(domain);
    ZodAttach work;
    char* n = strMap ? strMap->normalize(label, true, &work) : nullptr;
    return d->get_label(n ? n : label, 0, &memAt);
}

int FlagStats::get_build_domains(FlagDomain*** domains, ZodAttach* at) {
    int n = domainSet.num_strings();
    FlagDomain** arr = static_cast<FlagDomain**>(at->calloc(static_cast<size_t>(std::max(n, 1)) * sizeof(FlagDomain*)));
    int pos = 0;
    domainSet.for_each([arr, &pos](const char*, FlagDomain* d) {
        if (d && d->labelSet.numElements > 0)
            arr[pos++] = d;
        return 0;
    });
    *domains = arr;
    return n;
}
