// DastResult: what a session command answers. Per session field a status and
// a list of candidate values; for the whole query a ranked list of record
// suggestions, with the limits they were built with, the context size, the
// undo/redo flags, a time stamp, the category and the rule that decided it.
//
// Ownership: the result is a ZodMerge; every string it copies (candidate
// strings set through it, status strings, reason, rule) lives in its memory.
// The status array, each field's candidate array, the suggestion array and
// each suggestion's DastRecord are separate allocations the result owns and
// frees. Whoever receives a result owns it.
//
// Threads: no lock; one thread at a time uses a result. shuffle_suggs draws
// from the process-wide C random source through tera_rand.
#ifndef DAST_RESULT_H
#define DAST_RESULT_H

#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_types.h"

typedef unsigned char Tiny;

// The status of one session field.
class DastStatus {
public:
    const char* fieldName = nullptr;
    int matchStatus = 0;          // context status; combined by maximum
    const char* queryString = nullptr;
    int numRecords = 0;           // records of the field's recall; combined by sum
    char queryMode = 0;           // DastOptions::Call
    Tiny bestCand = 0;            // best candidate quality; combined by maximum
    int combineWeight = 1;        // weight in the active combination

    // Every member of `s`; name and query string copied into `at`.
    void copy(const DastStatus* s, ZodAttach* at);
    void update(int status, Tiny best);
    void merge(int status, Tiny best, int num);
    void merge(const DastStatus* s) { merge(s->matchStatus, s->bestCand, s->numRecords); }
    void update_status(Tiny best) {
        if (best > bestCand) bestCand = best;
    }

    const char* get_field_name() const { return fieldName; }
    const char* get_string() const { return queryString; }
    int get_status() const { return matchStatus; }
    char get_mode() const { return queryMode; }
    int num_records() const { return numRecords; }
    Tiny best_cand() const { return bestCand; }
    int get_weight() const { return combineWeight; }
    // Stores the pointer itself; the caller keeps the text alive.
    void set_string(const char* s) { queryString = s; }
    void set_status(int status) { matchStatus = status; }
    void set_num_records(int num) { numRecords = num; }
    void set_weight(int weight) { combineWeight = weight; }
};

// One candidate value of a field. Arrays of candidates come from new[] (the
// library allocator) and are freed with delete[].
class DastCandidate : public ZodCheckType<DastCandidate> {
public:
    const char* repObj = nullptr;  // shown string; not owned
    int candStatus = 0;            // a higher status sorts first
    int numHits = 0;               // -1: unknown
    int compQuality = 0;           // 0..255

    void set(int quality, const char* rep_string, int status, int num_hits) {
        compQuality = quality;
        repObj = rep_string;
        candStatus = status;
        numHits = num_hits;
    }
    void set(const char* rep_string) { repObj = rep_string; }
    void set_quality(Tiny quality) { compQuality = quality; }
    void set(const DastCandidate* val) { *this = *val; }
    // All members, the string copied into `at`.
    void copy(const DastCandidate* val, ZodAttach* at);
    // Status by maximum, hits summed (unknown when either is unknown).
    void add(const DastCandidate* other);
    // Joins neighbours with equal strings (their hits added, unknown staying
    // unknown) and compacts; the new count.
    // Requires: equal strings are neighbours.
    static int deduplicate(DastCandidate* cands, int num_cands);

    const char* get_rep() const { return repObj; }
    int get_status() const { return candStatus; }
    int get_num_hits() const { return numHits; }
    int get_quality() const { return compQuality; }
    void set_status(int status) { candStatus = status; }
    void set_num_hits(int num) { numHits = num; }
    // An unknown count (negative on either side) stays unknown.
    void add_num_hits(int num) { numHits = numHits < 0 || num < 0 ? -1 : numHits + num; }

    // Three-way comparators; a null string orders as "".
    static int cmp(const DastCandidate* a, const DastCandidate* b);
    static int cmp_rev(const DastCandidate* a, const DastCandidate* b) { return cmp(b, a); }
    static int cmp_quality(const DastCandidate* a, const DastCandidate* b);
    static int cmp_quality_rev(const DastCandidate* a, const DastCandidate* b) {
        return cmp_quality(b, a);
    }
    static int cmp_freq(const DastCandidate* a, const DastCandidate* b);
    static int cmp_freq_rev(const DastCandidate* a, const DastCandidate* b) { return cmp_freq(b, a); }
    static int cmp_collation(const DastCandidate* a, const DastCandidate* b);
    static int cmp_collation_rev(const DastCandidate* a, const DastCandidate* b) {
        return cmp_collation(b, a);
    }
};

// Candidates ordered by quality (best first), then string; status ignored.
// The set holds pointers only.
class DastCandSet : public AVLSet<DastCandidate*> {
public:
    DastCandSet() : AVLSet<DastCandidate*>(cmp) {}
    static int cmp(DastCandidate* a, DastCandidate* b);
};

// One record of a suggestion: a string per field, optional per-field infos
// and qualities, a record info and a combined quality. Owns the strings it
// copies (its own memory); a record built by reference uses the caller's
// pointer array and strings, which the caller keeps alive.
class DastRecord : public ZodAttach, public ZodCheckType<DastRecord> {
public:
    const char** recordStrings = nullptr;  // null entry: unset field
    const char** fieldInfos = nullptr;     // made on first use
    Tiny* singleQuality = nullptr;         // made on first use
    Tiny numStrings = 0;
    const char* recordInfo = nullptr;
    Tiny combinedQuality = 0;
    Large totalLength = 0;                 // sum of (length + 1) of the set strings

    using ZodCheckType<DastRecord>::operator new;
    using ZodCheckType<DastRecord>::operator delete;

    explicit DastRecord(Tiny num);
    // A copy of `str` cut at `sep` into at most `num` fields (at most 255);
    // a null text gives no fields.
    DastRecord(const char* str, char sep, int num);
    DastRecord(const char** strings, Tiny num, int ref);
    // Deep copy.
    explicit DastRecord(const DastRecord* orig);

    // "" for an unset field; null for a bad index or a record without strings.
    const char* get_field(int idx) const;
    const char* operator[](int idx) const { return get_field(idx); }
    // "" when there is none; null for a bad index.
    const char* get_field_info(int idx) const;
    // Stores `string` itself (not a copy). 0; -1 for a bad index.
    int set_string(int idx, const char* string);
    int set_field_info(int idx, const char* info);
    int set_record_info(const char* info);
    int append_record_info(const char* info);
    // The quality; -1 (nothing stored) outside 0..255.
    int set_quality(int quality);
    // 0; -1 for a bad index or a quality outside 0..255.
    int set_quality(int idx, int quality);
    // Drop the first or last field (with its info and quality); -1 without fields.
    int drop_head();
    int drop_tail();
    // The fields joined by `sep` (unset ones empty), owned by `at`.
    char* get_full_string(char sep, ZodAttach* at) const;

    int get_quality() const { return combinedQuality; }
    // -1 without field qualities or for a bad index.
    int get_quality(int idx) const;
    bool has_strings() const { return recordStrings != nullptr; }
    bool has_qualities() const { return singleQuality != nullptr; }
    bool has_field_infos() const { return fieldInfos != nullptr; }
    bool has_record_info() const { return recordInfo != nullptr; }
    const char* get_record_info() const { return recordInfo; }
    int get_num_strings() const { return numStrings; }

private:
    int ensure_strings();
    static Large str_room(const char* s);
};

// One suggestion. Copying by value shares the record; `copy` makes a new one.
// Arrays of suggestions are plain library-allocator blocks.
class DastSuggestion {
public:
    DastRecord* repObj = nullptr;  // owned by the result that holds the suggestion
    Large recordIndex = 0;         // record id; 0 for one made by hand
    int rawStrings = 0;            // 1 until the result transformations ran

    void set(int idx, DastRecord* record, int raw_strings) {
        recordIndex = (Large)idx;
        repObj = record;
        rawStrings = raw_strings;
    }
    void set(const DastSuggestion* s) { *this = *s; }
    // Deep copy of `s`; -1 (nothing changed) for a null `s`, a source without
    // record or a held record of another field count.
    int copy(const DastSuggestion* s);
    void delete_rep();

    // -1 without record.
    int get_quality() const { return repObj ? repObj->get_quality() : -1; }
    int set_quality(int qual) { return repObj ? repObj->set_quality(qual) : -1; }
    // -1 without record, without field qualities or for a bad index.
    int get_field_quality(int idx) const { return repObj ? repObj->get_quality(idx) : -1; }
    int set_field_quality(int idx, int qual) { return repObj ? repObj->set_quality(idx, qual) : -1; }
    const char* get_field(int idx) const { return repObj ? repObj->get_field(idx) : nullptr; }
    // Copies `new_rep` into the record. -1 without record or for a bad index.
    int set_rep(int idx, const char* new_rep);
    bool has_record_info() const { return repObj && repObj->has_record_info(); }
    const char* get_record_info() const;
    int set_record_info(const char* info) { return repObj ? repObj->set_record_info(info) : -1; }
    int append_record_info(const char* info) { return repObj ? repObj->append_record_info(info) : -1; }
    const char* get_field_info(int idx) const { return repObj ? repObj->get_field_info(idx) : nullptr; }
    int set_field_info(int idx, const char* info) { return repObj ? repObj->set_field_info(idx, info) : -1; }

    DastRecord* get_rep() const { return repObj; }
    Large get_record_id() const { return recordIndex; }
    void set_record_id(Large id) { recordIndex = id; }
    int is_raw_strings() const { return rawStrings; }
    void set_raw_strings(int raw) { rawStrings = raw; }

    // Best quality first.
    static int cmp_quality(const DastSuggestion* lhs, const DastSuggestion* rhs);
};

typedef int SuggestCmp(const DastSuggestion* a, const DastSuggestion* b, void* arg);

class DastResult : public ZodMerge, public ZodCheckType<DastResult> {
public:
    enum Category : int {
        NONE = 0,
        SAMPLE = 1,
        SUGGEST = 2,
        SELECT = 3,
        CONFIRM = 4,
        MATCH = 5,
        EXACT = 6,
        NO_DECISION = 7  // a rule hands the decision on; never final
    };
    // Candidate sort modes; the negatives reverse, any other value sorts by cmp.
    enum { SORT_UNKNOWN = 0, SORT_FREQUENCY = 1, SORT_COLLATION = 2, SORT_QUALITY = 4 };

    int suggMinQual;
    int suggMaxDist;
    int suggMaxNum;
    int sizeContext = -1;
    int canUndo = 1;
    int canRedo = 1;
    int timeStamp = 0;
    Tiny numFields = 0;
    DastStatus* inputStatus = nullptr;
    int currentField = 0;
    int* fieldCands = nullptr;
    DastCandidate** fieldAlts = nullptr;
    int* fieldSort = nullptr;
    int numRecords = 0;
    int maxRecords = 0;
    DastSuggestion* currentSuggs = nullptr;
    Category resultCategory = NONE;
    const char* decisionReason = nullptr;
    const char* decisionRule = nullptr;
    int rawStrings = 0;

    using ZodCheckType<DastResult>::operator new;
    using ZodCheckType<DastResult>::operator delete;

    // Throws std::bad_alloc (nothing left behind) when memory is exhausted.
    DastResult(Tiny num_fields, int min_qual, int max_dist, int num_suggs);
    // Deep copy keeping the suggestions from .. to - 1 (to -1 or beyond the
    // count: to the end).
    DastResult(const DastResult* orig, int from, int to);
    ~DastResult() override;

    // Fills the (empty) suggestion list with deep copies of orig's from .. to-1.
    // The number copied; -1 for another field count.
    int copy_suggs(const DastResult* orig, int from, int to);

    // ---- access ----
    int get_num_fields() const { return numFields; }
    int get_num_suggs() const { return numRecords; }
    int get_max_suggs() const { return maxRecords; }
    int get_curr_field() const { return currentField; }
    int get_size_context() const { return sizeContext; }
    int can_undo() const { return canUndo; }
    int can_redo() const { return canRedo; }
    Category get_category() const { return resultCategory; }
    const char* get_reason() const { return decisionReason; }
    const char* get_rule() const { return decisionRule; }
    int is_raw_strings() const { return rawStrings; }
    int get_num_alts(int field) const { return valid_field(field) ? fieldCands[field] : 0; }
    int get_num_alts() const { return get_num_alts(currentField); }

    void set_max_suggs(int num) { maxRecords = num; }
    void set_size_context(int size) { sizeContext = size; }
    void set_undo_status(int can_undo, int can_redo) {
        canUndo = can_undo;
        canRedo = can_redo;
    }
    // -1 (none) or a field index; -1 and no change otherwise.
    int set_cur_field(int field);
    int set_field_sort(int field, int mode);
    int set_field_sort(int mode) { return set_field_sort(currentField, mode); }
    void set_raw_strings(int raw) { rawStrings = raw; }
    int set_reason(const char* text);
    int set_rule(const char* text);
    int set_category(Category category) {
        resultCategory = category;
        return 0;
    }
    void set_time_stamp();

    DastStatus* get_field_status(int n) { return valid_field(n) ? &inputStatus[n] : nullptr; }
    const DastStatus* get_field_status(int n) const { return valid_field(n) ? &inputStatus[n] : nullptr; }
    const char* set_status_string(int field, const char* string);

    DastCandidate* get_alt(int field, int n);
    const DastCandidate* get_alt(int field, int n) const;
    DastCandidate* get_alt(int n) { return get_alt(currentField, n); }
    const DastCandidate* get_alt(int n) const { return get_alt(currentField, n); }
    DastSuggestion* get_sugg(int n) { return n >= 0 && n < numRecords ? &currentSuggs[n] : nullptr; }
    const DastSuggestion* get_sugg(int n) const {
        return n >= 0 && n < numRecords ? &currentSuggs[n] : nullptr;
    }

    int set_rep(DastCandidate* cand, const char* new_rep);
    int set_quality(DastCandidate* cand, Tiny new_quality);
    int set_rep(int field, int cand, const char* new_rep);
    int set_quality(int field, int cand, Tiny new_quality);

    static Category get_category(const char* name);
    const char* get_category_name() const;

    // ---- filling ----
    // Takes over `cands` (from new[]) as the field's candidates; the new
    // count. -1 (array not taken) for a bad field, a negative count or a null
    // array with a positive count.
    int set_field_alts(int num_cands, DastCandidate* cands, int field, int no_sort);
    int set_current_alts(int num_cands, DastCandidate* cands, int cur_field, int no_sort);
    // Takes over `input_status` (zod_alloc, num_fields entries). A new field
    // count resizes the per-field arrays; fields beyond it lose their candidates.
    // -1 (nothing taken) for a null array with a positive count.
    int set_status(Tiny num_fields, DastStatus* input_status);
    // Takes over the suggestion array (zod_alloc; records owned with it).
    // -1 (nothing taken) when the result already has one, for a negative count
    // or a null array with a positive count.
    int set_current_suggs(int num_records, DastSuggestion* current_suggs);

    // ---- edits ----
    int remove_cand(int n) { return remove_cand(currentField, n); }
    int remove_cand(int field, int n);
    // The hits of the removed candidates (-1 when one is unknown); -1 for a
    // null string or a bad field.
    int filter_alts(int field, int start, const char* str);
    int filter_alts(int start, const char* str) { return filter_alts(currentField, start, str); }
    int remove_sugg(int n);
    int filter(int field, const char* value);
    int filter_suggs(int start, Large id);
    int swap_suggs(int first, int second);
    int move_sugg(int oldpos, int newpos);
    // to - from; -1 (nothing moved) unless 0 <= from <= to <= count.
    int shuffle_suggs(int from, int to);
    int resort_suggs(SuggestCmp* cmp, void* arg);

    // The comparator of a sort mode.
    static int (*sort_cmp(int mode))(const DastCandidate*, const DastCandidate*);

    // ---- whole-list operations (dare_result_ops.cpp) ----
    // Every sort is stable: equal elements keep their order.
    // Suggestions by quality, each field's candidates by its sort mode; 0.
    int resort();
    int resort_suggs();
    // Per field: sort by cmp, best quality from the first, join equal
    // strings, then by frequency when `sort_freq`; 0.
    int resort_cands(int sort_freq);
    // Keeps the first `size` suggestions; the number removed, 0 when nothing
    // is removed or `size` is negative (reported).
    int cut(int size);
    // Keeps `num` suggestions (one more on a quality tie at the border), fewer
    // when those behind fall more than `dist` below the first (dist >= 0).
    void cut_suggs(int num, int dist);
    // Keeps the first n candidates of the field; 0. A bad field or n does nothing.
    int cut_cands(int field, int n);
    // A negative field means the current one. The new count; -1 for a bad field.
    int dedup_cands(int field);
    int dedup_suggs(int field);
    int group_suggs(int field);
    // Appends num empty candidates; the former count, -1 for a bad field,
    // a result without candidate arrays or a negative num.
    int add_cands(int field, int num);
    int add_cands(int num) { return add_cands(currentField, num); }
    // Inserts num new empty suggestions at `position` (negative: at the end);
    // the new count, -1 for a negative num.
    int add_suggs(int num, int position);
    // The memory merge of the base stays reachable beside the result merge.
    using ZodMerge::merge;
    // Combine `other` into this result and delete it; -1 (both unchanged,
    // `other` still the caller's) when the field counts differ, for a null
    // `other` or for this result itself.
    int merge(DastResult* other);
    int concat(DastResult* other);
    int add(DastResult* other);
    // The field's hit sum (-1 when one is unknown); -1 for a bad field.
    int sum_alt_hits(int field);

private:
    bool valid_field(int field) const { return field >= 0 && field < numFields; }
    void free_suggs();
    void free_alts();
    // Steps shared by merge, concat and add.
    bool combinable(const DastResult* other) const;
    void take_current_field(const DastResult* other);
    void merge_status(const DastResult* other);
    void add_cands_of(DastResult* other);
    void add_suggs_of(DastResult* other);
    // Takes over other's memory and deletes it.
    void finish_combine(DastResult* other);
};

#endif
