// Word results: what every recall of the word layer delivers.
//
// A `TeraResult` holds its query, the limits that decide which candidates stay
// (a quality threshold that rises while better candidates arrive, a distance
// below the best quality, a wanted number of candidates, a largest group size)
// and one `TeraCandGroup` per quality 0..255. While a result fills, its groups
// run worst first; `high_first` turns them best first for reading. A group's
// `betterCands` counts the candidates of all better groups.
//
// A `TeraCand` holds a representative string and, in one of three forms, the
// values behind it (entry numbers of a word index before resolution, record
// ids after):
//   1. entryNumber -1: one inline value in `infoValue`;
//   2. entryNumber n >= 0 and `infoArray` set: n values in `infoArray`;
//   3. entryNumber e >= 0 and `infoArray` null: the single index entry e (e 0
//      also serves as the null candidate without ids).
// Id lists are ascending; {0} stands for every record; three or more values
// led by 0 are (from, to) pairs of an interval list.
//
// Ownership: a result owns its groups and candidates (pooled objects) and, as a
// `ZodMerge`, the memory of its query copy, copied strings and resolved id
// arrays; merging results merges that memory. Candidates never own their
// strings or arrays: these live in a result's memory, in a string table, in an
// id map or are literals, and must outlive the candidate. A result holds one
// reference of its query object (tera_query.h). Summary arrays belong to the
// result.
//
// Merging moves candidates between results (only `merge_unresolved`,
// `merge_quality_cands` and `expand` make new ones): every candidate ends in
// exactly one group of one result or is deleted. An
// operation that takes another result's memory (`merge_by_string`,
// `dedup_merge`, `merge_quality_cands`, `add_cands_from`) leaves that result
// without groups and without memory of its own; its owner still deletes it,
// and nothing read from it before (query text, summary) may be used after
// the receiving result is gone.
//
// Threads: none. A result, its groups and candidates belong to one thread at a
// time; the trace switches BIGGEST_GROUP and SEQUENCING_RANDOM_SEED are read
// without locks. `randomize_groups` draws from the C library's `rand`; in
// SHUFFLE mode it seeds that generator with SEQUENCING_RANDOM_SEED first.
//
// Printing: `print(table)` writes a debugging listing to standard output;
// `print(reporter, source)` an XML-like dump through a reporter. Wherever
// results are printed or compared, a null string reads as "%%%UNDEF%%%" and an
// empty one as "-BLANK-".
#ifndef TERA_RESULT_H
#define TERA_RESULT_H

#include <functional>

#include "kernel/tera/tera_get_string.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_slab.h"
#include "kernel/zod/zod_types.h"

class TeraIndex;
class TeraQuery;
class TeraQualSet;
class ZodIdMap;
class ZodInstMultiInfo;
class ZodReporter;
template <class V>
class ZodBigTree;

typedef unsigned char Tiny;

// Record ids of a word-index entry: their number (negative on failure), with
// `*ids` pointing at them. The answered array is taken without copying and
// must live as long as the result that takes it.
typedef std::function<int(Large entry, const Large** ids)> GetInfoArray;

// The percentage 0..100 of alias overlap that the edit-distance dictionary
// and the field methods read; process-wide, 0 at start, safe from any thread.
// set_alias_overlap answers -1 and changes nothing outside 0..100, else 0.
int set_alias_overlap(int percent);
int get_alias_overlap();

// A recall makes thousands and frees them together: from slabs, they lie in
// the order they were made, so every walk over a result streams.
class TeraCand : public ZodSlabType<TeraCand> {
public:
    enum {
        IS_ARTIFICIAL = 1,  // made up, not found in an index
        IS_COLLECTION = 2,  // stands for a whole compressed group
        IS_SECONDARY = 4,
        IS_INITIAL = 8,
    };
    // The invalid id; as the inline value it marks an entry too frequent to
    // list its records.
    static constexpr Large INVALID_ID = 0xFFFFFFFFU;
    static constexpr const char* UNDEF_STRING = "%%%UNDEF%%%";
    static constexpr const char* BLANK_STRING = "-BLANK-";

    // How a string reads when printed or compared.
    static const char* shown(const char* s) { return s == nullptr ? UNDEF_STRING : (*s ? s : BLANK_STRING); }

    TeraCand* nextCand = nullptr;
    const char* repString;
    union {
        const Large* infoArray;
        Large infoValue;
    };
    int entryNumber;
    Small stateFlags = 0;
    Small mappedLen = 0;  // set by producers (length up to the first '|')
    Large shiftVal = 0;   // added to every value read as a record id

    // Form 2 (array given) or form 3 (array null).
    TeraCand(int num, const Large* array, const char* string);
    // Form 1.
    TeraCand(Large value, const char* string);
    // A candidate of one word-index entry: form 3, or form 1 for an entry
    // beyond the range of entryNumber.
    static TeraCand* for_entry(Large entry, const char* string);
    // Deletes `list` and every candidate linked after it.
    static void delete_chain(TeraCand* list);
    // Deletes a candidate among many: as `delete`, into `frees`.
    static void delete_into(const TeraCand* c, ZodSlabFrees* frees) {
        c->~TeraCand();
        frees->free(c);
    }
    // The word-index entry an unresolved candidate stands for: the entry
    // number of form 3, the inline value of form 1. A candidate of several
    // entries has none (-1) and is never taken for a duplicate.
    VInt single_entry() const;
    // Every field, the list link included; the caller relinks the copy.
    TeraCand(const TeraCand& other) = default;
    TeraCand& operator=(const TeraCand&) = delete;

    // Iterates over a candidate's values.
    class Info {
    public:
        const Large* infoArray;  // current position; null when exhausted
        int posCount;            // values left

        explicit Info(const TeraCand* cand);
        Info(const Info& other) = default;
        Info(int count, const Large* array);
        // The current value, INVALID_ID when exhausted.
        Large get() const { return infoArray ? *infoArray : INVALID_ID; }
        // Moves on: 0, or INVALID_ID (position nulled) when no value is left.
        Large next();
    };

    static TeraCand* create_frequent_cand(const char* rep);
    static TeraCand* create_collection_cand(const char* rep, int num, const Large* ids);
    static TeraCand* create_null_cand(const char* rep);
    static TeraCand* create_always_hits_cand(const char* rep);

    // The count and, through `array`, the values: 1 and &infoValue in form 1,
    // n and infoArray in form 2, e and null in form 3.
    int get(const Large** array) const;
    bool is_inline() const { return entryNumber < 0; }
    // The one value is the invalid id, inline or as a one-value list (as a
    // lookup may answer it).
    bool is_frequent() const {
        return entryNumber < 0 ? infoValue == INVALID_ID
                               : entryNumber == 1 && infoArray != nullptr && infoArray[0] == INVALID_ID;
    }
    // The values a reader may look at: forms 1 and 2 with a count above 0.
    bool has_values() const { return entryNumber < 0 || (infoArray != nullptr && entryNumber > 0); }
    const char* get_string() const { return repString; }

    int set(int num, const Large* array, const char* string);
    int set(Large value, const char* string);
    int set_info(int num, const Large* array);
    int set_info(Large value);
    // Shares the other's count and values; replaces the string when given.
    int sub_info(const TeraCand* other, const char* string);
    // Advances the string by one byte; -1 for no string or an empty one.
    int skip_char();
    // Drops the first array value; -1 without an array value.
    int skip_info();
    // Stores e in entryNumber (forms 1 and 2); -1 without change in form 3 and
    // wherever e would claim values the candidate does not hold (e < 0, or e
    // above the count; form 1 takes only 0, which leaves the null candidate,
    // or 1, which changes nothing).
    int set_entry(int e);
    bool has_info(Large id) const;
    // The first value plus the shift; INVALID_ID without a value.
    Large get_resolved() const;
    // "string#entryNumber#first value" in memory of `at`.
    char* identify(ZodAttach* at) const;
    // Fills a missing string with line entryNumber of the string table; the
    // line lives in the table or in `at`.
    int add_string(ZodAttach* at, const TeraIndex* table);
    // Maps every value (form 3: the entry number) through `func`; form 2 into
    // a new array from `at`. 1 or the count; -1 without change when a mapped
    // entry number of form 3 does not fit the form.
    int action(const std::function<Large(Large)>& func, ZodAttach* at);
    // Entry numbers to record ids through `lookup`; arrays from `at`, strings
    // from the table when missing. The new count, or -1 (entries kept).
    int resolve(const GetInfoArray& lookup, ZodAttach* at, const TeraIndex* table);
    // One line per value to standard output for this candidate and the rest
    // of its list, ranks counting on by one per candidate; the candidates.
    int print(int rank, int quality, const TeraIndex* table) const;

    static bool equals(const TeraCand* a, const TeraCand* b);
    // Total order used by merging: more values first, then by shift and
    // values (larger first), then by string. Negative puts `left` first.
    static int cmp_cand(const TeraCand* left, const TeraCand* right);

    bool is_artificial() const { return stateFlags & IS_ARTIFICIAL; }
    bool is_collection() const { return stateFlags & IS_COLLECTION; }
    bool is_secondary() const { return stateFlags & IS_SECONDARY; }
    bool is_initial() const { return stateFlags & IS_INITIAL; }
    void make_artificial() { stateFlags |= IS_ARTIFICIAL; }
    void make_secondary() { stateFlags |= IS_SECONDARY; }
    void make_initial() { stateFlags |= IS_INITIAL; }

private:
    int resolve_single(Large entry, const GetInfoArray& lookup);
    int resolve_multi(const GetInfoArray& lookup, ZodAttach* at);
    // The values of the entry list of an unresolved candidate: form 1 its
    // inline value, form 2 its array, form 3 its entry number.
    int entry_values(const Large** array, Large* single) const;
    friend class TeraCandGroup;
};

class TeraCandGroup : public ZodCheckType<TeraCandGroup> {
public:
    TeraCandGroup* nextGroup = nullptr;
    Tiny candValue;
    int betterCands = 0;  // candidates of all better groups of the result
    int numCands = 0;
    TeraCand* candList = nullptr;  // newest first

    explicit TeraCandGroup(Tiny value) : candValue(value) {}
    // Deletes every candidate of the list (not their strings or arrays).
    ~TeraCandGroup();
    TeraCandGroup(const TeraCandGroup&) = delete;
    TeraCandGroup& operator=(const TeraCandGroup&) = delete;

    int add_cand(TeraCand* cand);
    TeraCand* detach_cand_list();
    TeraCand* detach_duplicate(int entry);
    // Sum of |entryNumber| over the candidates.
    VInt get_num_infos() const;
    // On the worst group of a worst-first list: sets betterCands of every
    // group; the total number of candidates.
    int recount_low_first();
    // On the best group of a best-first list: this group gets `better`, each
    // later one the sum before it; this group's betterCands + numCands.
    int recount_high_first(int better);
    // This group and all later ones, ranks running on; the number printed by
    // this group.
    int print(int rank, const TeraIndex* table) const;
    // Joins candidates of equal (shown) strings; the new count.
    int deduplicate(ZodAttach* at);
    // Replace a group reaching `biggest_group` (by its own or its better
    // count) by one collection candidate: 1 compressed, 0 not, -1 (nothing
    // changed) when the joined list would not fit a candidate.
    int compress_unresolved(ZodAttach* at, int biggest_group);
    int compress_resolved(ZodAttach* at, int biggest_group);

private:
    // Puts the collection of `ids` (sorted and deduplicated here) at the head.
    void finish_compression(ZodAttach* at, Large* ids, VInt num_ids);
};

class TeraResult : public ZodMerge, public ZodCheckType<TeraResult> {
public:
    enum Flags {
        HIGH_FIRST = 1,         // groups run best first (else worst first)
        IS_RESOLVED = 2,        // candidates hold record ids
        HAS_ALIASES = 4,        // alias candidates were added
        IS_UNRELIABLE = 8,      // set by callers; printed
        ARTIFICIAL_CANDS = 16,  // made-up candidates; printed
        HAS_COLLECTION = 32,    // a collection candidate was added or made
        FINAL_COLLECTION = 64,  // compressed
        STATE_FLAGS = 65535,
        USE_COLLECTION = 65536,      // compress too big groups, keep the threshold
        ADD_LITERAL_MATCH = 131072,  // phonetic candidates carry "|query"
        NO_ALIAS_STRINGS = 262144,
        CONFIG_FLAGS = -65536,
    };
    enum InfoMode {
        INFO_CONCAT = 0,  // summary: values in list order, duplicates kept
        INFO_SORT = 1,    // ascending, each id once with its best quality
        INFO_GROUP = 2,   // union of (from, to) intervals
    };
    enum GroupOrder { KEEP_ORDER = 0, ROUND_ROBIN = 1, SHUFFLE = 2, SORT = 3 };
    static constexpr int DEFAULT_BIGGEST_GROUP = 10000;
    static constexpr int MAX_NUM_CANDS = 1000000;

    int minValue;
    int nextValue;
    int maxDist;
    int numCands;
    int biggestGroup;
    int infoMode;
    int stateFlags;
    TeraCandGroup* candGroups = nullptr;
    const char* queryString = nullptr;
    TeraQuery* singleQuery = nullptr;
    TeraCand* summaryCand = nullptr;
    Large* summaryInfos = nullptr;
    Tiny* summaryQual = nullptr;
    int summarySize = 0;
    Tiny summaryFlag = 0;
    int bestFrequent = 0;

    // Limits clamped: num_cands into 1..1,000,000, a negative max_dist to
    // 255, min_value above 255 to 255. The query object's reference passes to
    // the result.
    TeraResult(const char* query, int min_value, int num_cands, int max_dist, TeraQuery* q);
    // Empty, with the other's limits, info mode and configuration flags.
    TeraResult(const char* query, const TeraResult* other);
    ~TeraResult();
    TeraResult(const TeraResult&) = delete;
    TeraResult& operator=(const TeraResult&) = delete;

    // ---- filling
    bool accept(int quality);
    // The filling rule; 1 kept, 0 refused (the candidate is then deleted).
    // Qualities above 255 count as 255.
    int add(int quality, TeraCand* cand);
    // A new form-3 candidate of the entry when accepted (form 1 for entries
    // beyond the int range); 0.
    int add(int quality, Large entry);
    // Candidates of one quality linked newest first, as a group holds them,
    // from `newest` to `oldest`; `firstFlagged` counts from the oldest to the
    // first frequent or collection candidate (`count` when there is none).
    struct CandRun {
        int quality;
        TeraCand* newest;
        TeraCand* oldest;
        int count;
        int firstFlagged;
    };
    // Leaves the result as add() would, given the runs' candidates one by
    // one, each run oldest first, run after run: the same groups, order,
    // limits and flags. A run is linked in whole or cut once: only the
    // candidates refused, and runs with flagged ones, are visited. For a
    // result without groups that stands worst first and runs whose
    // qualities do not rise; false, nothing taken, otherwise (also for a
    // quality above 255).
    bool add_runs(const CandRun* runs, size_t n);
    // Scores the reference (or `cmp`) by the query object (255 without one)
    // and adds it with the id when accepted; the quality, 0 when refused.
    int eval(const char* ref, Large id, const char* cmp);
    int allow(int min_value, int count);
    int cut(int value);
    void update_min_value(int best);
    int add_query(TeraQuery* q, int force);
    TeraQuery* detach_query();
    TeraCandGroup* detach_group_list();
    int set_flags(const TeraResult* other);
    int set_info_mode(int mode);
    int set_incr_shift(Large shift);
    int truncate_query(char sep);

    // ---- order and reading
    int high_first();
    int low_first();
    // Reverses the group list (the flag stays).
    void turn();
    int num_cands() const;
    VInt get_num_infos() const;
    Tiny get_max_value() const;
    Tiny get_max_value_with_hitlist() const;
    Large get_first_info() const;
    TeraCandGroup* get_best_group() const;
    TeraCand* get_best_cand() const;
    TeraCand* get_best_cand(const std::function<TeraCand*(TeraCand*, TeraCand*)>& chooser) const;
    TeraCand* get_cand(const char* string, int quality) const;
    TeraCand* find_any(const std::function<bool(int, TeraCand*)>& pred) const;
    int has_special_cands_only() const;
    int add_strings(const TeraIndex* table);
    int sort_entries(int (*cmp)(const TeraCand*, const TeraCand*, void*), void* arg);
    // Bucket order by entryNumber (0..255) within each group; with `zero`
    // every candidate then gets set_entry(0). -1 without change when an
    // entryNumber lies outside 0..255.
    int sort_entries(bool zero);
    int randomize_groups(int mode);
    int print(const TeraIndex* table);
    int print(ZodReporter* rep, const char* source) const;

    // ---- resolution and summaries
    int resolve(const GetInfoArray& lookup, const TeraIndex* table);
    int resolve(const ZodIdMap* map, const TeraIndex* table);
    // The lookup `resolve` takes through `map` (which must outlive it).
    static GetInfoArray map_lookup(const ZodIdMap* map);
    int resolve_ext(const ZodIdMap* map, const ZodInstMultiInfo* ext);
    int compress();
    // The summary ids and qualities (null quality array under INFO_GROUP);
    // both arrays belong to the result. Their count.
    int get_summary(Large** ids, Tiny** quals);
    int get_hit_quality(Large id);
    int read_hit_quality(Large id) const;
    TeraCand* get_summary_cand();
    int clear_summary_cand();
    // Cached evaluation of a stored string (see tera_result_qual.h).
    int eval(const char* ref, Large id, TeraQualSet* set, const char* cmp);
    int eval_alias(const char* ref, Large id, TeraQualSet* set, char sep);
    int fill_qual_set(TeraQualSet* set) const;
    // Evaluates every (string, id) of the tree; the sum of the qualities.
    VInt eval(ZodBigTree<long>* tree);

    // ---- merging (tera_result_merge.cpp)
    // Moves the candidates of the results into this one, each distinct
    // candidate (`cmp_cand`) once at its best quality under this result's
    // limits, and replaces the query object by a merge query. -1 when a
    // resolved merge meets an unresolved result with candidates: the results
    // merged so far stay merged, the rest untouched. Requires: this result is
    // not among them (-1 and nothing changed otherwise).
    int merge_by_string(int count, TeraResult* const* results);
    // Joins this result's and the other's candidates through a duplicate-free
    // tree, each at its best quality; takes over the other's memory.
    void dedup_merge(TeraResult* other);
    // Fills this fresh result from two unresolved ones (left unchanged): one
    // candidate per entry at its best quality, strings copied; 0, or -1 when
    // this result is one of the two.
    int merge_unresolved(TeraResult* first, TeraResult* second);
    // Keeps one candidate per entry (form 3 its number, form 1 its value),
    // the best; a candidate of several entries is never a duplicate.
    void dedup_unresolved();
    // One candidate per quality, holding the union of the ids of all
    // candidates of that quality here and in the other; takes over the
    // other's memory. Candidates whose values cannot join a plain id list
    // (frequent, interval lists, unresolved entries) stay beside it.
    void merge_quality_cands(TeraResult* other);
    // Puts the candidates of `group` (a group of no result) into this one:
    // 0 refused (group untouched), 1 into an empty result, 2 as new worst
    // group, 3 as a new group elsewhere, 4 into the group of that quality.
    // The group is left empty; the caller deletes it.
    int add_cand_group(TeraCandGroup* group);
    // Moves every candidate of the other result in; takes over its memory.
    void add_cands_from(TeraResult* other);
    // Blends a phonetic recall (values: entry numbers of this index) into
    // this result of form-3 entry candidates; entries found only
    // phonetically are fetched by `str_func` (may be empty) and scored by the
    // query object. The number of phonetic-only entries considered, or -1.
    int add_phonetic(TeraResult* phone, int weight, const GetString& str_func);
    // Every candidate becomes one entry candidate per value; clears
    // IS_RESOLVED; 0.
    int expand();
    // Keeps 255 only for candidates whose string equals the query; the others
    // move to 254; their number.
    int force_exact();
    // Deletes candidates without values (entryNumber 0) and empty groups; 0.
    int remove_no_info_cands();
    // The same groups, each with equal (`TeraCand::equals`) candidates.
    bool equal_cands(TeraResult* other);

    // ---- flags and fields
    void set_resolved() { stateFlags |= IS_RESOLVED; }
    void clear_resolved() { stateFlags &= ~IS_RESOLVED; }
    void set_aliases() { stateFlags |= HAS_ALIASES; }
    void set_unreliable() { stateFlags |= IS_UNRELIABLE; }
    void set_artificial_cands() { stateFlags |= ARTIFICIAL_CANDS; }
    void use_collection(bool on = true) { set_flag(USE_COLLECTION, on); }
    void add_literal_matches(bool on = true) { set_flag(ADD_LITERAL_MATCH, on); }
    void set_no_alias_strings(bool on = true) { set_flag(NO_ALIAS_STRINGS, on); }
    bool is_resolved() const { return stateFlags & IS_RESOLVED; }
    bool has_aliases() const { return stateFlags & HAS_ALIASES; }
    bool is_unreliable() const { return stateFlags & IS_UNRELIABLE; }
    bool is_artificial_cands() const { return stateFlags & ARTIFICIAL_CANDS; }
    bool does_use_collection() const { return stateFlags & USE_COLLECTION; }
    bool has_collection() const { return stateFlags & HAS_COLLECTION; }
    bool has_literal_matches() const { return stateFlags & ADD_LITERAL_MATCH; }
    bool is_high_first() const { return stateFlags & HIGH_FIRST; }

    int get_min_value() const { return minValue; }
    void set_min_value(int v) { minValue = v; }
    int get_max_dist() const { return maxDist; }
    void set_max_dist(int d) { maxDist = d; }
    int get_num_cands() const { return numCands; }
    void set_num_cands(int n) { numCands = n; }
    int get_biggest() const { return biggestGroup; }
    void set_biggest_group(int n) { biggestGroup = n; }
    int get_info_mode() const { return infoMode; }
    const char* get_string() const { return queryString; }
    // Copies the query into the result's memory.
    void set_string(const char* query);
    int next_value() const { return nextValue; }
    void set_next_value(int v) { nextValue = v; }
    int get_best_frequent() const { return bestFrequent; }
    void set_best_frequent(int q) { bestFrequent = q; }
    TeraQuery* get_query() const { return singleQuery; }
    TeraCandGroup* get_first_group() const { return candGroups; }

private:
    void set_flag(int flag, bool on) { stateFlags = on ? (stateFlags | flag) : (stateFlags & ~flag); }
    TeraCandGroup* last_group() const;
    // Deletes the groups below `value` (either order); nextValue takes the
    // best deleted quality.
    void drop_below(int value);
    int add_worst_first(int quality, TeraCand* cand);
    void recount();
    int summary_single(TeraCandGroup* group, TeraCand* cand);
    int summary_concat();
    int summary_sort();
    int summary_group();
    bool counts_for_summary(const TeraCand* cand) const;
    void append_id(TeraCand* cand, Large id);
};

#endif
