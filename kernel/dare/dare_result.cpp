#include "kernel/dare/dare_result.h"

#include <cctype>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <new>

#include "kernel/tera/tera_base.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_sort.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_time.h"

namespace {

// Byte order with a null string as "".
int str_order(const char* a, const char* b) {
    return strcmp(a ? a : "", b ? b : "");
}

// Descending order of two values: negative when `a` is the larger.
int desc(int a, int b) {
    return (a < b) - (a > b);
}

int clock_stamp() {
    return (int)(unsigned)clock();
}

Tiny low_quality(int quality) {
    return quality < 0 ? 0 : (Tiny)quality;
}

}  // namespace

// ---------------------------------------------------------------------------
// DastStatus

void DastStatus::copy(const DastStatus* s, ZodAttach* at) {
    *this = *s;
    fieldName = at->attach(s->fieldName);
    queryString = at->attach(s->queryString);
}

void DastStatus::update(int status, Tiny best) {
    if (status > matchStatus) matchStatus = status;
    if (best > bestCand) bestCand = best;
}

void DastStatus::merge(int status, Tiny best, int num) {
    update(status, best);
    numRecords += num;
}

// ---------------------------------------------------------------------------
// DastCandidate

void DastCandidate::copy(const DastCandidate* val, ZodAttach* at) {
    *this = *val;
    repObj = at->attach(val->repObj);
}

void DastCandidate::add(const DastCandidate* other) {
    if (other->candStatus > candStatus) candStatus = other->candStatus;
    add_num_hits(other->numHits);
}

int DastCandidate::deduplicate(DastCandidate* cands, int num_cands) {
    if (cands == nullptr || num_cands <= 0) return 0;
    int last = 0;
    for (int i = 1; i < num_cands; i++) {
        if (str_order(cands[i].repObj, cands[last].repObj) == 0) {
            cands[last].add_num_hits(cands[i].numHits);
        } else {
            cands[++last] = cands[i];
        }
    }
    return last + 1;
}

int DastCandidate::cmp_quality(const DastCandidate* a, const DastCandidate* b) {
    if (int c = desc(a->candStatus, b->candStatus)) return c;
    if (int c = desc(a->compQuality, b->compQuality)) return c;
    return str_order(a->repObj, b->repObj);
}

int DastCandidate::cmp(const DastCandidate* a, const DastCandidate* b) {
    return cmp_quality(a, b);
}

int DastCandidate::cmp_freq(const DastCandidate* a, const DastCandidate* b) {
    if (int c = desc(a->candStatus, b->candStatus)) return c;
    if (int c = desc(a->compQuality, b->compQuality)) return c;
    return desc(a->numHits, b->numHits);
}

int DastCandidate::cmp_collation(const DastCandidate* a, const DastCandidate* b) {
    if (int c = str_order(a->repObj, b->repObj)) return c;
    if (int c = desc(a->candStatus, b->candStatus)) return c;
    return desc(a->compQuality, b->compQuality);
}

int DastCandSet::cmp(DastCandidate* a, DastCandidate* b) {
    if (int c = desc(a->compQuality, b->compQuality)) return c;
    return str_order(a->repObj, b->repObj);
}

// ---------------------------------------------------------------------------
// DastRecord

Large DastRecord::str_room(const char* s) {
    return s ? (Large)strlen(s) + 1 : 0;
}

DastRecord::DastRecord(Tiny num) : numStrings(num) {}

DastRecord::DastRecord(const char* str, char sep, int num) {
    if (str == nullptr || num <= 0) return;
    if (num > 255) num = 255;
    char* text = attach(str);
    const char** words = (const char**)calloc(sizeof(const char*) * (size_t)num);
    numStrings = (Tiny)strsplit(text, sep, words, num);
    recordStrings = words;
    totalLength = (Large)strlen(str) + 1;
}

DastRecord::DastRecord(const char** strings, Tiny num, int ref) : numStrings(num) {
    if (ref) {
        recordStrings = strings;
        for (int i = 0; strings && i < num; i++) totalLength += str_room(strings[i]);
        return;
    }
    if (num == 0) return;
    recordStrings = (const char**)calloc(sizeof(const char*) * num);
    if (strings == nullptr) return;
    for (int i = 0; i < num; i++) totalLength += str_room(strings[i]);
    char* block = (char*)alloc(totalLength > 0 ? totalLength : 1);
    for (int i = 0; i < num; i++) {
        if (strings[i] == nullptr) continue;
        recordStrings[i] = block;
        block += strcopy(block, strings[i]) + 1;
    }
}

DastRecord::DastRecord(const DastRecord* orig)
    : numStrings(orig->numStrings),
      combinedQuality(orig->combinedQuality),
      totalLength(orig->totalLength) {
    recordInfo = attach(orig->recordInfo);
    if (orig->singleQuality && numStrings > 0) {
        singleQuality = (Tiny*)alloc(numStrings);
        memcpy(singleQuality, orig->singleQuality, numStrings);
    }
    if (orig->recordStrings && numStrings > 0) {
        recordStrings = (const char**)calloc(sizeof(const char*) * numStrings);
        Large room = 0;
        for (int i = 0; i < numStrings; i++) room += str_room(orig->recordStrings[i]);
        char* block = (char*)alloc(room > 0 ? room : 1);
        for (int i = 0; i < numStrings; i++) {
            if (orig->recordStrings[i] == nullptr) continue;
            recordStrings[i] = block;
            block += strcopy(block, orig->recordStrings[i]) + 1;
        }
    }
    if (orig->fieldInfos && numStrings > 0) {
        fieldInfos = (const char**)calloc(sizeof(const char*) * numStrings);
        for (int i = 0; i < numStrings; i++) fieldInfos[i] = attach(orig->fieldInfos[i]);
    }
}

const char* DastRecord::get_field(int idx) const {
    if (recordStrings == nullptr || idx < 0 || idx >= numStrings) return nullptr;
    return recordStrings[idx] ? recordStrings[idx] : "";
}

const char* DastRecord::get_field_info(int idx) const {
    if (idx < 0 || idx >= numStrings) return nullptr;
    if (fieldInfos == nullptr || fieldInfos[idx] == nullptr) return "";
    return fieldInfos[idx];
}

int DastRecord::ensure_strings() {
    if (recordStrings == nullptr)
        recordStrings = (const char**)calloc(sizeof(const char*) * numStrings);
    return 0;
}

int DastRecord::set_string(int idx, const char* string) {
    if (idx < 0 || idx >= numStrings) return -1;
    ensure_strings();
    totalLength -= str_room(recordStrings[idx]);
    totalLength += str_room(string);
    recordStrings[idx] = string;
    return 0;
}

int DastRecord::set_field_info(int idx, const char* info) {
    if (idx < 0 || idx >= numStrings) return -1;
    if (fieldInfos == nullptr)
        fieldInfos = (const char**)calloc(sizeof(const char*) * numStrings);
    fieldInfos[idx] = attach(info);
    return 0;
}

int DastRecord::set_record_info(const char* info) {
    recordInfo = attach(info);
    return 0;
}

int DastRecord::append_record_info(const char* info) {
    if (info == nullptr || *info == 0) return 0;
    if (recordInfo && *recordInfo)
        recordInfo = strjoin(recordInfo, info, ' ', this);
    else
        recordInfo = attach(info);
    return 0;
}

int DastRecord::set_quality(int quality) {
    if (quality < 0 || quality > 255) return -1;
    combinedQuality = (Tiny)quality;
    return quality;
}

int DastRecord::set_quality(int idx, int quality) {
    if (idx < 0 || idx >= numStrings || quality < 0 || quality > 255) return -1;
    if (singleQuality == nullptr) singleQuality = (Tiny*)calloc(numStrings);
    singleQuality[idx] = (Tiny)quality;
    return 0;
}

int DastRecord::get_quality(int idx) const {
    if (singleQuality == nullptr || idx < 0 || idx >= numStrings) return -1;
    return singleQuality[idx];
}

// Infos and qualities move with their strings so every field keeps its own.
int DastRecord::drop_head() {
    if (numStrings == 0) return -1;
    if (recordStrings) {
        totalLength -= str_room(recordStrings[0]);
        recordStrings++;
    }
    if (fieldInfos) fieldInfos++;
    if (singleQuality) singleQuality++;
    numStrings--;
    return 0;
}

int DastRecord::drop_tail() {
    if (numStrings == 0) return -1;
    if (recordStrings) totalLength -= str_room(recordStrings[numStrings - 1]);
    numStrings--;
    return 0;
}

char* DastRecord::get_full_string(char sep, ZodAttach* at) const {
    if (numStrings == 0) return at->attach("");
    if (recordStrings) return strjoin(numStrings, recordStrings, sep, at);
    ZodAttach scratch;
    const char** none = (const char**)scratch.calloc(sizeof(const char*) * numStrings);
    return strjoin(numStrings, none, sep, at);
}

// ---------------------------------------------------------------------------
// DastSuggestion

int DastSuggestion::copy(const DastSuggestion* s) {
    if (s == nullptr || s->repObj == nullptr) return -1;
    if (repObj && repObj->numStrings != s->repObj->numStrings) return -1;
    DastRecord* fresh = new DastRecord(s->repObj);
    delete repObj;
    repObj = fresh;
    recordIndex = s->recordIndex;
    rawStrings = s->rawStrings;
    return 0;
}

void DastSuggestion::delete_rep() {
    delete repObj;
    repObj = nullptr;
}

int DastSuggestion::set_rep(int idx, const char* new_rep) {
    if (repObj == nullptr || idx < 0 || idx >= repObj->numStrings) return -1;
    return repObj->set_string(idx, repObj->attach(new_rep));
}

const char* DastSuggestion::get_record_info() const {
    return repObj && repObj->recordInfo ? repObj->recordInfo : "";
}

int DastSuggestion::cmp_quality(const DastSuggestion* lhs, const DastSuggestion* rhs) {
    return rhs->get_quality() - lhs->get_quality();
}

// ---------------------------------------------------------------------------
// DastResult: construction, copying, destruction

DastResult::DastResult(Tiny num_fields, int min_qual, int max_dist, int num_suggs)
    : suggMinQual(min_qual), suggMaxDist(max_dist), suggMaxNum(num_suggs) {
    timeStamp = clock_stamp();
    numFields = num_fields;
    decisionReason = attach("ALL_OK");
    if (num_fields == 0) return;
    // The per-field arrays live in this owner's memory, which the base frees
    // should the status array's allocation throw.
    fieldCands = (int*)calloc(sizeof(int) * num_fields);
    fieldAlts = (DastCandidate**)calloc(sizeof(DastCandidate*) * num_fields);
    fieldSort = (int*)calloc(sizeof(int) * num_fields);
    inputStatus = (DastStatus*)zod_alloc(sizeof(DastStatus) * num_fields);
    for (int i = 0; i < num_fields; i++) new (&inputStatus[i]) DastStatus();
}

DastResult::DastResult(const DastResult* orig, int from, int to)
    : suggMinQual(orig->suggMinQual), suggMaxDist(orig->suggMaxDist), suggMaxNum(orig->suggMaxNum) {
    ZodTimeSection section("COPY_RESULT");
    try {
        numFields = orig->numFields;
        timeStamp = orig->timeStamp;
        sizeContext = orig->sizeContext;
        canUndo = orig->canUndo;
        canRedo = orig->canRedo;
        currentField = orig->currentField;
        maxRecords = orig->maxRecords;
        resultCategory = orig->resultCategory;
        decisionReason = attach(orig->decisionReason);
        decisionRule = attach(orig->decisionRule);
        time_analysis_message("Copy Candidates", 0, 0, 0, 1, 0);
        if (numFields > 0) {
            fieldCands = (int*)calloc(sizeof(int) * numFields);
            fieldAlts = (DastCandidate**)calloc(sizeof(DastCandidate*) * numFields);
            fieldSort = (int*)calloc(sizeof(int) * numFields);
        }
        for (int f = 0; f < numFields; f++) {
            fieldSort[f] = orig->fieldSort[f];
            int n = orig->fieldCands[f];
            if (orig->fieldAlts[f] == nullptr || n <= 0) continue;
            fieldAlts[f] = new DastCandidate[n];
            fieldCands[f] = n;
            for (int i = 0; i < n; i++) fieldAlts[f][i].copy(&orig->fieldAlts[f][i], this);
        }
        time_analysis_message("Copy Status", 0, 0, 0, 1, 0);
        if (numFields > 0) {
            inputStatus = (DastStatus*)zod_alloc(sizeof(DastStatus) * numFields);
            for (int f = 0; f < numFields; f++) {
                new (&inputStatus[f]) DastStatus();
                inputStatus[f].copy(&orig->inputStatus[f], this);
            }
        }
        time_analysis_message("Copy Suggestions", 0, 0, 0, 1, 0);
        copy_suggs(orig, from, to);
    } catch (...) {
        free_suggs();
        free_alts();
        zod_delete(inputStatus);
        throw;
    }
}

int DastResult::copy_suggs(const DastResult* orig, int from, int to) {
    if (orig->numFields != numFields) {
        ZodReporter::ev_wprintf(ZodReporter::use_default(),
                                "Incompatible number of fields while trying to copy suggestions");
        return -1;
    }
    // The list is expected empty; drop whatever it held rather than leak it.
    free_suggs();
    if (from < 0) from = 0;
    if (from > orig->numRecords) {
        ZodReporter::ev_wprintf(ZodReporter::use_default(),
                                "Invalid range while copying suggestions. From value %i is greater "
                                "than the number of records %i",
                                from, orig->numRecords);
        numRecords = 0;
        rawStrings = 0;
        return 0;
    }
    rawStrings = 0;
    int end = to != -1 && to < orig->numRecords ? to : orig->numRecords;
    if (end <= from) return 0;
    int n = end - from;
    DastSuggestion* suggs = (DastSuggestion*)zod_alloc(sizeof(DastSuggestion) * (size_t)n);
    for (int i = 0; i < n; i++) new (&suggs[i]) DastSuggestion();
    try {
        for (int i = 0; i < n; i++) {
            const DastSuggestion* s = &orig->currentSuggs[from + i];
            if (s->repObj) {
                suggs[i].copy(s);
            } else {
                suggs[i].recordIndex = s->recordIndex;
                suggs[i].rawStrings = s->rawStrings;
            }
            if (s->rawStrings) rawStrings = 1;
        }
    } catch (...) {
        for (int i = 0; i < n; i++) suggs[i].delete_rep();
        zod_delete(suggs);
        throw;
    }
    currentSuggs = suggs;
    numRecords = n;
    return n;
}

void DastResult::free_suggs() {
    if (currentSuggs) {
        for (int i = 0; i < numRecords; i++) currentSuggs[i].delete_rep();
        zod_delete(currentSuggs);
    }
    currentSuggs = nullptr;
    numRecords = 0;
}

void DastResult::free_alts() {
    for (int f = 0; fieldAlts && f < numFields; f++) {
        delete[] fieldAlts[f];
        fieldAlts[f] = nullptr;
        fieldCands[f] = 0;
    }
}

DastResult::~DastResult() {
    zod_delete(inputStatus);
    inputStatus = nullptr;
    free_alts();
    free_suggs();
}

// ---------------------------------------------------------------------------
// Access

int DastResult::set_cur_field(int field) {
    if (field != -1 && !valid_field(field)) return -1;
    currentField = field;
    return 0;
}

int DastResult::set_field_sort(int field, int mode) {
    if (!valid_field(field)) return -1;
    fieldSort[field] = mode;
    return 0;
}

int DastResult::set_reason(const char* text) {
    decisionReason = attach(text);
    return 0;
}

int DastResult::set_rule(const char* text) {
    decisionRule = attach(text);
    return 0;
}

void DastResult::set_time_stamp() {
    timeStamp = clock_stamp();
}

const char* DastResult::set_status_string(int field, const char* string) {
    if (!valid_field(field)) return nullptr;
    inputStatus[field].queryString = attach(string);
    return inputStatus[field].queryString;
}

DastCandidate* DastResult::get_alt(int field, int n) {
    if (!valid_field(field) || n < 0 || n >= fieldCands[field] || fieldAlts[field] == nullptr)
        return nullptr;
    return &fieldAlts[field][n];
}

const DastCandidate* DastResult::get_alt(int field, int n) const {
    return const_cast<DastResult*>(this)->get_alt(field, n);
}

int DastResult::set_rep(DastCandidate* cand, const char* new_rep) {
    if (cand == nullptr) return -1;
    cand->repObj = attach(new_rep);
    return 0;
}

int DastResult::set_quality(DastCandidate* cand, Tiny new_quality) {
    if (cand == nullptr) return -1;
    cand->compQuality = new_quality;
    return 0;
}

int DastResult::set_rep(int field, int cand, const char* new_rep) {
    DastCandidate* c = get_alt(field, cand);
    if (c == nullptr) {
        ZodReporter::ev_wprintf(ZodReporter::use_default(),
                                "Cannot set rep string for candidate '%i' on field '%i'. Wrong "
                                "field index or no such candidate",
                                cand, field);
        return -1;
    }
    return set_rep(c, new_rep);
}

int DastResult::set_quality(int field, int cand, Tiny new_quality) {
    DastCandidate* c = get_alt(field, cand);
    if (c == nullptr) {
        ZodReporter::ev_wprintf(ZodReporter::use_default(),
                                "Cannot set quality for candidate '%i' on field '%i'. Wrong field "
                                "index or no such candidate",
                                cand, field);
        return -1;
    }
    return set_quality(c, new_quality);
}

namespace {
const char* const category_names[] = {"NONE", "SAMPLE", "SUGGEST", "SELECT",
                                      "CONFIRM", "MATCH", "EXACT"};
}

DastResult::Category DastResult::get_category(const char* name) {
    if (name == nullptr) return NONE;
    for (int c = EXACT; c > NONE; c--) {
        if (strcasecmp(name, category_names[c]) == 0) return (Category)c;
    }
    return NONE;
}

const char* DastResult::get_category_name() const {
    int c = (int)resultCategory;
    return c >= NONE && c <= EXACT ? category_names[c] : "NONE";
}

int (*DastResult::sort_cmp(int mode))(const DastCandidate*, const DastCandidate*) {
    switch (mode) {
    case SORT_FREQUENCY: return DastCandidate::cmp_freq;
    case SORT_COLLATION: return DastCandidate::cmp_collation;
    case SORT_QUALITY: return DastCandidate::cmp_quality;
    case -SORT_FREQUENCY: return DastCandidate::cmp_freq_rev;
    case -SORT_COLLATION: return DastCandidate::cmp_collation_rev;
    case -SORT_QUALITY: return DastCandidate::cmp_quality_rev;
    default: return DastCandidate::cmp;
    }
}

// ---------------------------------------------------------------------------
// Filling

namespace {
int cand_ptr_cmp(const void* a, const void* b) {
    return DastCandidate::cmp((const DastCandidate*)a, (const DastCandidate*)b);
}

// Sorts the array by cmp through a pointer permutation.
void sort_cands(DastCandidate* cands, int n) {
    ZodAttach scratch;
    void** order = (void**)scratch.alloc(sizeof(void*) * (size_t)n);
    DastCandidate* copy = (DastCandidate*)scratch.alloc(sizeof(DastCandidate) * (size_t)n);
    for (int i = 0; i < n; i++) {
        new (&copy[i]) DastCandidate(cands[i]);
        order[i] = &copy[i];
    }
    qsortp(order, n, cand_ptr_cmp);
    for (int i = 0; i < n; i++) cands[i] = *(const DastCandidate*)order[i];
}
}  // namespace

int DastResult::set_field_alts(int num_cands, DastCandidate* cands, int field, int no_sort) {
    if (!valid_field(field) || num_cands < 0 || (cands == nullptr && num_cands > 0)) return -1;
    DastStatus* status = &inputStatus[field];
    int count = num_cands;
    if (num_cands > 0 && no_sort) {
        for (int i = 0; i < num_cands; i++)
            status->update(cands[i].candStatus, low_quality(cands[i].compQuality));
    } else if (num_cands > 0) {
        sort_cands(cands, num_cands);
        int last = 0;
        for (int i = 1; i < num_cands; i++) {
            if (cands[i].compQuality == cands[last].compQuality &&
                str_order(cands[i].repObj, cands[last].repObj) == 0) {
                cands[last].add(&cands[i]);
            } else {
                cands[++last] = cands[i];
            }
        }
        count = last + 1;
        status->update(cands[0].candStatus, low_quality(cands[0].compQuality));
    }
    DastCandidate* former = fieldAlts[field];
    fieldAlts[field] = cands;
    fieldCands[field] = count;
    if (former != cands) delete[] former;
    return count;
}

int DastResult::set_current_alts(int num_cands, DastCandidate* cands, int cur_field, int no_sort) {
    if (!valid_field(cur_field)) return -1;
    currentField = cur_field;
    return set_field_alts(num_cands, cands, cur_field, no_sort);
}

int DastResult::set_status(Tiny num_fields, DastStatus* input_status) {
    if (input_status == nullptr && num_fields > 0) return -1;
    if (num_fields != numFields) {
        // Per-field arrays sized for the old count would be read past their end.
        int* cands_new = nullptr;
        DastCandidate** alts_new = nullptr;
        int* sort_new = nullptr;
        if (num_fields > 0) {
            cands_new = (int*)calloc(sizeof(int) * num_fields);
            alts_new = (DastCandidate**)calloc(sizeof(DastCandidate*) * num_fields);
            sort_new = (int*)calloc(sizeof(int) * num_fields);
        }
        for (int f = 0; f < numFields; f++) {
            if (f < num_fields) {
                cands_new[f] = fieldCands[f];
                alts_new[f] = fieldAlts[f];
                sort_new[f] = fieldSort[f];
            } else {
                delete[] fieldAlts[f];
            }
        }
        fieldCands = cands_new;
        fieldAlts = alts_new;
        fieldSort = sort_new;
    }
    zod_delete(inputStatus);
    inputStatus = input_status;
    numFields = num_fields;
    return 0;
}

int DastResult::set_current_suggs(int num_records, DastSuggestion* current_suggs) {
    if (currentSuggs != nullptr || num_records < 0 || (current_suggs == nullptr && num_records > 0))
        return -1;
    currentSuggs = current_suggs;
    numRecords = num_records;
    maxRecords = num_records;
    return num_records;
}

// ---------------------------------------------------------------------------
// Edits

int DastResult::remove_cand(int field, int n) {
    if (field < 0) field = currentField;
    if (!valid_field(field) || n < 0 || n >= fieldCands[field]) return -1;
    DastCandidate* alts = fieldAlts[field];
    for (int i = n + 1; i < fieldCands[field]; i++) alts[i - 1] = alts[i];
    return --fieldCands[field];
}

int DastResult::filter_alts(int field, int start, const char* str) {
    if (str == nullptr || !valid_field(field)) return -1;
    if (start < 0) start = 0;
    DastCandidate* alts = fieldAlts[field];
    int kept = start < fieldCands[field] ? start : fieldCands[field];
    int hits = 0;
    for (int i = kept; i < fieldCands[field]; i++) {
        if (str_order(alts[i].repObj, str) == 0 && alts[i].repObj != nullptr) {
            hits = hits < 0 || alts[i].numHits < 0 ? -1 : hits + alts[i].numHits;
        } else {
            alts[kept++] = alts[i];
        }
    }
    fieldCands[field] = kept;
    return hits;
}

int DastResult::remove_sugg(int n) {
    if (n < 0 || n >= numRecords) return -1;
    currentSuggs[n].delete_rep();
    for (int i = n + 1; i < numRecords; i++) currentSuggs[i - 1] = currentSuggs[i];
    numRecords--;
    maxRecords--;
    return numRecords;
}

int DastResult::filter(int field, const char* value) {
    if (!valid_field(field) || value == nullptr) return -1;
    ZodTimeSection section("FILTER_RESULT");
    for (int i = numRecords - 1; i >= 0; i--) {
        const DastRecord* rec = currentSuggs[i].repObj;
        if (rec == nullptr || !rec->has_strings()) continue;
        const char* s = rec->get_field(field);
        if (s && strcmp(s, value) == 0) remove_sugg(i);
    }
    return 0;
}

int DastResult::filter_suggs(int start, Large id) {
    if (start < 0) start = 0;
    for (int i = numRecords - 1; i >= start; i--) {
        if (currentSuggs[i].recordIndex == id) remove_sugg(i);
    }
    return 0;
}

int DastResult::swap_suggs(int first, int second) {
    if (currentSuggs == nullptr || first < 0 || second < 0 || first >= numRecords ||
        second >= numRecords)
        return 0;
    DastSuggestion t = currentSuggs[first];
    currentSuggs[first] = currentSuggs[second];
    currentSuggs[second] = t;
    return 0;
}

int DastResult::move_sugg(int oldpos, int newpos) {
    if (currentSuggs == nullptr || oldpos < 0 || newpos < 0 || oldpos >= numRecords ||
        newpos >= numRecords || oldpos == newpos)
        return 0;
    DastSuggestion taken = currentSuggs[oldpos];
    if (oldpos < newpos) {
        for (int i = oldpos; i < newpos; i++) currentSuggs[i] = currentSuggs[i + 1];
    } else {
        for (int i = oldpos; i > newpos; i--) currentSuggs[i] = currentSuggs[i - 1];
    }
    currentSuggs[newpos] = taken;
    return 0;
}

int DastResult::shuffle_suggs(int from, int to) {
    if (from < 0 || to < from || to > numRecords) return -1;
    int n = to - from;
    for (int k = n; k >= 2; k--) {
        int r = (int)tera_rand((Large)k);
        DastSuggestion t = currentSuggs[from + k - 1];
        currentSuggs[from + k - 1] = currentSuggs[from + r];
        currentSuggs[from + r] = t;
    }
    return n;
}

namespace {
struct SuggSortArg {
    SuggestCmp* cmp;
    void* arg;
};

int sugg_ptr_cmp(const void* a, const void* b, void* arg) {
    const SuggSortArg* s = (const SuggSortArg*)arg;
    return s->cmp((const DastSuggestion*)a, (const DastSuggestion*)b, s->arg);
}
}  // namespace

int DastResult::resort_suggs(SuggestCmp* cmp, void* arg) {
    if (cmp == nullptr || numRecords < 2) return 0;
    ZodAttach scratch;
    void** order = (void**)scratch.alloc(sizeof(void*) * (size_t)numRecords);
    DastSuggestion* copy = (DastSuggestion*)scratch.alloc(sizeof(DastSuggestion) * (size_t)numRecords);
    for (int i = 0; i < numRecords; i++) {
        new (&copy[i]) DastSuggestion(currentSuggs[i]);
        order[i] = &copy[i];
    }
    SuggSortArg sort_arg{cmp, arg};
    qsorta(order, numRecords, sugg_ptr_cmp, &sort_arg);
    for (int i = 0; i < numRecords; i++) currentSuggs[i] = *(const DastSuggestion*)order[i];
    return 0;
}
