// The build-time model of a FLAGS field: the registry of the domains met in
// one build (`FlagStats`), the domains (`FlagDomain`), their labels
// (`FlagLabel`), the labels' values (`FlagValue`) and the combinations, lists
// of flags (`FlagRef`) each with the record ids that carry it. The same
// classes are finished for the index (names, global flag ids, bit vectors
// over the combinations, record lists by combination number) and
// restructured before that (split per label, merge of two domains, pre-split
// buckets; declared in dime_flags_split.h).
//
// Ownership:
//   - `FlagStats` holds one reference on each registered domain.
//   - A domain holds one reference on each of its labels and owns its
//     combination lists; a label owns its values; a value owns its bit
//     vector. `FlagDomain` and `FlagLabel` count their holders in `refCount`:
//     `ref` raises it, `destroy` lowers it and deletes the object at 0. Never
//     `delete` a domain or a label directly.
//   - Deleting the head of a `FlagRef` list deletes the whole list. Record
//     lists live in the build's `ZodBulk` pool and are never freed here.
//   - Names and written forms live in the `ZodAttach` given when the element
//     was made (`FlagStats::memAt` for everything the registry makes).
//
// Label counts: entry lengths and label counts of the index are unsigned
// 16-bit numbers. `FlagRef::count_labels` and `FlagDomain::get_num_labels`
// answer that type and saturate at `FLAG_MAX_LABELS`; callers that must not
// accept a cut number use `count_labels_checked` / `get_num_labels_checked`,
// which answer the whole count, and reject counts above `FLAG_MAX_LABELS`.
//
// Threads: one build thread; nothing here locks or may be shared.
#ifndef DIME_FLAGS_H
#define DIME_FLAGS_H

#include <cstdint>

#include "kernel/tera/tera_count.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_heap.h"
#include "kernel/zod/zod_types.h"

class TeraCount;
class TeraIndex;
class TeraMap;
class ZodReporter;
template <class V>
class ZodBigTree;

class CorrMatrix;
class FlagBucket;
class FlagDomain;
class FlagLabel;
class FlagValue;
class FlagRef;
struct DomainCreator;
struct DomainHitIterator;
template <class A, class B>
struct Tuple;

// Largest label count an index entry can hold.
constexpr int FLAG_MAX_LABELS = 65535;

// Written forms of a label or value with their numbers of occurrences,
// ordered byte-wise. Keys are copied into the element's owner, so a form
// costs its own bytes only.
typedef AVLTree<const char*, long> FlagRepStrings;

// Counters of `FlagDomain::assign_ids`.
struct IDHelper {
    int label_id = 0;
    int value_id = 0;
};

// Working state of `FlagDomain::compute_longest_hitlists`.
struct HitListLength {
    int longestCombi = -1;
    int longestValue = -1;
    AVLTree<FlagValue*, long> maxLength;  // per value: combinations holding it

    HitListLength();
    // Sets longestValue to the largest count in maxLength (-1 when empty).
    int get_max_value_list();
};

// Shared numbering state of `FlagDomain::compile`, filled by the caller.
struct OffsetHelper {
    int currID = 1;                  // next global flag id
    int currLabel = 0;               // next global label position
    char** labelNames = nullptr;     // one entry per label position, plus one
    int* labelOffsets = nullptr;     // one entry per label position, plus one
    // Entries of labelNames and labelOffsets; compile fails instead of
    // writing past them. Negative: not checked (the caller sized them from
    // the label counts).
    int labelCapacity = -1;
    TeraIndex* valueHeap = nullptr;  // string per global flag id
    const char* labelPrefix = nullptr;
    ZodBigTree<long>* flagsTree = nullptr;  // flag name -> global flag id
    int domainOffset = 0;
    ZodAttach* extAt = nullptr;      // owner of labelNames strings and flag names
};

// One alias entry as handed to the labels of a domain.
struct AliasPair {
    const char* fromValue = nullptr;  // normalized alias value
    const char* fromRep = nullptr;    // the alias value as written
    const char* toLabel = nullptr;    // normalized target label, or null
    const char* toValue = nullptr;    // normalized target value
    ZodAttach* pairAt = nullptr;      // owner of new values
};

class FlagValue {
public:
    char* valueString;
    int valueID;
    FlagLabel* parentLabel;
    VBit* bitVector;  // one bit per combination; null until made
    FlagRepStrings origStrings;
    ZodAttach* repAt;  // owner of the written forms' copies

    // A search key: the name is not copied.
    explicit FlagValue(const char* name);
    FlagValue(const char* name, FlagLabel* label, ZodAttach* at);
    ~FlagValue();
    FlagValue(const FlagValue&) = delete;
    FlagValue& operator=(const FlagValue&) = delete;

    static int cmp_name(FlagValue* a, FlagValue* b);
    static int cmp_label(FlagValue* a, FlagValue* b);
    static int cmp(FlagValue* a, FlagValue* b);

    void add_rep_string(const char* rep);
    int assign_id(IDHelper* ids);
    const char* get_name() const { return valueString; }
    int get_id() const { return valueID; }
    void set_id(int id) { valueID = id; }
    FlagLabel* get_label() const { return parentLabel; }
    FlagDomain* get_domain() const;

    // Finishing for the index.
    int choose_rep_string(ZodAttach* at);
    int collect_offsets(OffsetHelper* helper);
    int create_bit_vector(int* num_words);
    void set_bit(long n);
    int add_to_matrix(TeraCount* matrix);
};

class FlagLabel {
public:
    char* labelName;
    int numValues;
    AVLSet<FlagValue*> valueSet;
    FlagDomain* parentDomain;
    int labelID;
    int isArtificial;
    FlagRepStrings origStrings;
    int numericBits;
    int refCount;
    ZodAttach* repAt;  // owner of names and written forms made by the label

    // A search key: the name is not copied.
    explicit FlagLabel(const char* name);
    FlagLabel(const char* name, FlagDomain* parent, int ignore_name, ZodAttach* at);
    FlagLabel(const FlagLabel&) = delete;
    FlagLabel& operator=(const FlagLabel&) = delete;

    static int cmp_name(FlagLabel* a, FlagLabel* b);
    // Domain names first (a label without domain counts as ""), then names.
    static int cmp(FlagLabel* a, FlagLabel* b);

    void ref() { ++refCount; }
    // Drops one reference; deletes the label at 0. Answers the count left.
    int destroy();

    FlagValue* get_value(const char* name, ZodAttach* at);
    int has_value(const char* name);
    void add_rep_string(const char* rep);
    int get_num_values() const { return numericBits >= 0 ? numericBits + 1 : numValues; }
    const char* get_name() const { return labelName; }
    int get_id() const { return labelID; }
    FlagDomain* get_domain() const { return parentDomain; }
    void set_domain(FlagDomain* d) { parentDomain = d; }
    void set_numeric_bits(int bits) { numericBits = bits; }

    // Finishing for the index.
    int add_aliases(AliasPair* pair);
    int choose_rep_string(ZodAttach* at);
    int collect_offsets(OffsetHelper* helper);
    int create_bitvector(int* num_words);
    int fill_matrix(TeraCount* matrix);

    // Public for search keys; a held label goes through `destroy`.
    ~FlagLabel();
};

class FlagRef {
public:
    FlagRef* nextValue;
    int negSign;
    FlagValue* globalValue;
    int combinationID;
    ZodBulk::List* hitList;

    FlagRef(FlagValue* value, int neg);
    FlagRef(const FlagRef* orig, int id);
    // Deletes the rest of the list too.
    ~FlagRef();
    FlagRef(const FlagRef&) = delete;
    FlagRef& operator=(const FlagRef&) = delete;

    static int cmp_label(FlagRef* a, FlagRef* b);
    static int cmp_value(FlagRef* a, FlagRef* b);

    static FlagRef* enter(FlagValue* value, int neg, FlagRef* list);
    static FlagRef* copy_flags(const FlagRef* list, int id);
    static FlagRef* concat_flags(const FlagRef* first, const FlagRef* second, int id);

    // Distinct labels of the list, saturated at FLAG_MAX_LABELS.
    uint16_t count_labels() const;
    // Distinct labels of the list, not cut.
    int count_labels_checked() const;
    int has_label(const FlagLabel* label) const;
    void add_info(Large id, ZodBulk* bulk);
    int get_num_hits() const { return hitList ? static_cast<int>(hitList->num) : 0; }
    int get_hitlist(Large** ids) const;
    int sort_infos();
    int fill_correlation(CorrMatrix* matrix);
    void print(ZodReporter* rep) const;

    FlagRef* get_next() const { return nextValue; }
    void set_next(FlagRef* next) { nextValue = next; }
    void clear_next() { nextValue = nullptr; }
    FlagValue* get_value() const { return globalValue; }
    FlagLabel* get_label() const { return globalValue->parentLabel; }
    FlagDomain* get_domain() const { return globalValue->get_domain(); }
    int get_id() const { return combinationID; }

    // Finishing for the index.
    static int set_bits(FlagRef* list, long* counter);
    int get_info_lists(ZodBulk::List** lists);
};

class FlagDomain {
public:
    char* domainName;
    int numValues;
    AVLSet<FlagLabel*> labelSet;
    AVLSet<FlagRef*> combinationSet;
    int domainID;
    int longestCombiHitList;
    int longestValueHitList;
    int isArtificial;
    int domainOffset;
    int numRecords;
    TeraCount::Histo bitHisto;
    int refCount;

    explicit FlagDomain(const char* name, ZodAttach* at = nullptr);
    // Named after the label, holding it; the label's reference count and
    // domain stay as they are.
    FlagDomain(FlagLabel* label, int id, ZodAttach* at);
    FlagDomain(const FlagDomain&) = delete;
    FlagDomain& operator=(const FlagDomain&) = delete;

    static int cmp(FlagDomain* a, FlagDomain* b);

    void ref() { ++refCount; }
    // Drops one reference; deletes the domain at 0. Answers the count left.
    int destroy();

    FlagLabel* get_label(const char* name, int artificial, ZodAttach* at);
    int has_label(const char* name);
    int add_label(FlagLabel* label);
    static int copy_labels(FlagLabel* label, AVLSet<FlagLabel*>* target);
    int add_combination(FlagRef* list, Large id, ZodBulk* bulk);
    int add_combination(FlagRef* list, const Large* ids, int count, ZodBulk* bulk);
    // Counts n records of a combination like list in numRecords and the
    // histogram, without storing anything.
    void count_records(const FlagRef* list, int n);
    int assign_ids(int* labels, int* values, int* combinations);
    int fill_correlation(CorrMatrix* matrix);
    int compute_longest_hitlists();
    int fold_combinations(ZodBulk* bulk);
    int get_num_values();
    void print(ZodReporter* rep) const;

    const char* get_name() const { return domainName; }
    int get_ID() const { return domainID; }
    void set_ID(int id) { domainID = id; }
    int get_offset() const { return domainOffset; }
    int get_num_records() const { return numRecords; }
    // Saturated at FLAG_MAX_LABELS.
    uint16_t get_num_labels() const;
    // Not cut.
    int get_num_labels_checked() const { return labelSet.numElements; }
    int get_num_combinations() const { return combinationSet.numElements; }
    int get_longest_global_hitlist() const { return longestCombiHitList; }
    int get_longest_local_hitlist() const { return longestValueHitList; }
    TeraCount::Histo* get_histo() { return &bitHisto; }
    int is_artificial() const { return isArtificial; }

    // Finishing for the index.
    int add_aliases(const char* file_name, const TeraMap* map, ZodReporter* rep, ZodAttach* at);
    int choose_rep_strings(ZodAttach* at);
    int compile(OffsetHelper* helper);
    int combinations_to_bits();
    int fill_matrix(TeraCount* matrix);
    int get_info_lists(ZodBulk::List** lists);

    // Restructuring (dime_flags_split.cpp).
    int fill_buckets(FlagBucket* bucketer, int type);
    FlagDomain** create_sub_domains(ZodAttach* at, ZodBulk* bulk, ZodReporter* rep);
    FlagDomain* merge(FlagDomain* other, ZodBulk* bulk);
    static int merge_remaining(DynHeap<DomainHitIterator*>* heap, FlagRef** combis, FlagDomain* result,
                               ZodBulk* bulk, AVLTree<Tuple<int, int>*, FlagRef*>* keys, int first);
    static int create_sub_domains_static(FlagLabel* label, DomainCreator* creator);
    static int distribute_combinations(FlagRef* combi, DomainCreator* creator);

    // Public for stack domains of tests; a held domain goes through `destroy`.
    ~FlagDomain();

private:
    void init_histo();
    FlagLabel* find_label(const char* name);
};

class FlagStats {
public:
    ZodAttach memAt;
    StrAvlTree<FlagDomain*> domainSet;
    const TeraMap* strMap;

    explicit FlagStats(const TeraMap* map);
    ~FlagStats();
    FlagStats(const FlagStats&) = delete;
    FlagStats& operator=(const FlagStats&) = delete;

    FlagDomain* get_domain(const char* name);
    int has_domain(const char* name);
    // Takes over the caller's reference; the domain's labels are made to
    // point to it.
    void add_domain(FlagDomain* dom, const char* name);
    int remove_domain(const char* name);
    FlagValue* get(const char* domain, const char* label, const char* value);
    FlagLabel* get_label(const char* domain, const char* label);
    int get_build_domains(FlagDomain*** domains, ZodAttach* at);
};

#include "kernel/dime/dime_flags_split.h"

#endif
