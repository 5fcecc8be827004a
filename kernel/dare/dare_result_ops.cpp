// Operations of DastResult that rebuild a whole list: stable re-sorting,
// cuts, deduplication, grouping, enlarging and combining two results.
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/dare/dare_result.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_search.h"
#include "kernel/zod/zod_time.h"

namespace {

const char* str_or_empty(const char* s) {
    return s ? s : "";
}

void phase_mark(const char* name) {
    time_analysis_message(name, 0, 0, 0, 1, 0);
}

Tiny clamp_quality(int quality) {
    return quality < 0 ? 0 : quality > 255 ? 255 : (Tiny)quality;
}

// Stable sort with one scratch array from the library allocator.
template <class T>
void stable_sort(T* arr, int n, int (*cmp)(const T*, const T*)) {
    if (arr == nullptr || n < 2) return;
    T* scratch = (T*)zod_alloc(sizeof(T) * (size_t)n);
    mergesort_internal(arr, 0, n, cmp, scratch);
    zod_delete(scratch);
}

// A suggestion's string in `field`; "" without one.
const char* sugg_field(const DastSuggestion* s, int field) {
    return str_or_empty(s->get_field(field));
}

DastSuggestion* new_sugg_array(int n) {
    DastSuggestion* suggs = (DastSuggestion*)zod_alloc(sizeof(DastSuggestion) * (size_t)(n > 0 ? n : 1));
    for (int i = 0; i < n; i++) new (&suggs[i]) DastSuggestion();
    return suggs;
}

// K's parts, then O's parts not taken yet, joined by '|'.
std::string union_value(const char* keep, const char* other) {
    std::string_view k(str_or_empty(keep));
    std::string_view o(str_or_empty(other));
    if (o.empty()) return std::string(k);
    if (k.empty()) return std::string(o);
    std::vector<std::string_view> taken;
    auto split = [](std::string_view v, auto&& each) {
        size_t start = 0;
        for (;;) {
            size_t bar = v.find('|', start);
            each(v.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
            if (bar == std::string_view::npos) break;
            start = bar + 1;
        }
    };
    split(k, [&](std::string_view part) { taken.push_back(part); });
    std::string out(k);
    split(o, [&](std::string_view part) {
        for (std::string_view t : taken)
            if (t == part) return;
        taken.push_back(part);
        out += '|';
        out.append(part);
    });
    return out;
}

// Joins later candidates with the string of an earlier one (first one kept);
// their hits are added when known and positive, an unknown count makes the
// kept one unknown. The new count.
int join_equal_strings(DastCandidate* cands, int n) {
    StrAvlTree<int> first(-1);
    int kept = 0;
    for (int i = 0; i < n; i++) {
        int& pos = first.insert(str_or_empty(cands[i].repObj));
        if (pos < 0) {
            pos = kept;
            cands[kept++] = cands[i];
            continue;
        }
        int hits = cands[i].numHits;
        if (hits < 0)
            cands[pos].numHits = -1;
        else if (hits > 0)
            cands[pos].add_num_hits(hits);
    }
    return kept;
}

}  // namespace

// ---------------------------------------------------------------------------
// Sorting

int DastResult::resort_suggs() {
    if (numRecords > 1) stable_sort(currentSuggs, numRecords, DastSuggestion::cmp_quality);
    return 0;
}

int DastResult::resort() {
    ZodTimeSection section("RESORT_RESULT");
    phase_mark("Sort Suggestions");
    resort_suggs();
    phase_mark("Sort Candidates");
    for (int f = 0; f < numFields; f++) {
        if (fieldAlts[f] != nullptr && fieldCands[f] > 1)
            stable_sort(fieldAlts[f], fieldCands[f], sort_cmp(fieldSort[f]));
    }
    return 0;
}

int DastResult::resort_cands(int sort_freq) {
    for (int f = 0; f < numFields; f++) {
        DastCandidate* alts = fieldAlts[f];
        if (alts == nullptr || fieldCands[f] <= 0) continue;
        stable_sort(alts, fieldCands[f], DastCandidate::cmp);
        inputStatus[f].bestCand = clamp_quality(alts[0].compQuality);
        fieldCands[f] = DastCandidate::deduplicate(alts, fieldCands[f]);
        if (sort_freq && fieldCands[f] > 1) stable_sort(alts, fieldCands[f], DastCandidate::cmp_freq);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Cuts

int DastResult::cut(int size) {
    ZodTimeSection section("CUT_RESULT");
    if (size < 0) {
        ZodReporter::ev_wprintf(ZodReporter::use_default(),
                                "DastResult::cut was called with invalid length '%i'. Size must "
                                "be a positive number.",
                                size);
        return 0;
    }
    if (size > numRecords) return 0;
    for (int i = size; i < numRecords; i++) currentSuggs[i].delete_rep();
    int removed = numRecords - size;
    numRecords = size;
    maxRecords = size;
    return removed;
}

void DastResult::cut_suggs(int num, int dist) {
    if (numRecords <= 0 || num < 0) return;
    int d = num < numRecords ? num : numRecords;
    if (d > 0 && d < numRecords &&
        currentSuggs[d - 1].get_quality() == currentSuggs[d].get_quality())
        d++;
    if (dist >= 0 && d >= 2) {
        // Trailing suggestions too far below the first go; two always stay.
        int threshold = currentSuggs[0].get_quality() - dist;
        while (d > 2 && currentSuggs[d - 1].get_quality() < threshold) d--;
    }
    for (int i = d; i < numRecords; i++) currentSuggs[i].delete_rep();
    numRecords = d;
    maxRecords = d;
}

int DastResult::cut_cands(int field, int n) {
    if (!valid_field(field) || n < 0 || n >= fieldCands[field]) return 0;
    DastCandidate* former = fieldAlts[field];
    if (n > 0) {
        DastCandidate* cands = new DastCandidate[n];
        for (int i = 0; i < n; i++) cands[i] = former[i];
        fieldAlts[field] = cands;
    } else {
        fieldAlts[field] = nullptr;
    }
    fieldCands[field] = n;
    delete[] former;
    return 0;
}

// ---------------------------------------------------------------------------
// Deduplication and grouping

int DastResult::dedup_cands(int field) {
    if (field < 0) field = currentField;
    if (!valid_field(field)) return -1;
    int n = fieldCands[field];
    DastCandidate* former = fieldAlts[field];
    if (n <= 0 || former == nullptr) return 0;
    ZodTimeSection section("DEDUP_CANDS");
    stable_sort(former, n, DastCandidate::cmp_quality);
    StrAvlTree<int> seen(0);
    DastCandidate* cands = new DastCandidate[n];
    int kept = 0;
    for (int i = 0; i < n; i++) {
        int& was = seen.insert(str_or_empty(former[i].repObj));
        if (was) continue;
        was = 1;
        cands[kept++].copy(&former[i], this);
    }
    fieldAlts[field] = cands;
    fieldCands[field] = kept;
    delete[] former;
    return kept;
}

int DastResult::dedup_suggs(int field) {
    if (field < 0) field = currentField;
    if (!valid_field(field)) return -1;
    if (numRecords <= 0) return 0;
    ZodTimeSection section("DEDUP_SUGGS");
    StrAvlTree<int> best(INT_MIN);
    for (int i = 0; i < numRecords; i++) {
        int& b = best.insert(sugg_field(&currentSuggs[i], field));
        if (currentSuggs[i].get_quality() > b) b = currentSuggs[i].get_quality();
    }
    DastSuggestion* suggs = new_sugg_array(numRecords);
    int kept = 0;
    for (int i = 0; i < numRecords; i++) {
        DastSuggestion* s = &currentSuggs[i];
        int& b = best.insert(sugg_field(s, field));
        if (s->get_quality() < b) {
            s->delete_rep();
            continue;
        }
        // Every later suggestion with this string now falls below.
        b = INT_MAX;
        suggs[kept++] = *s;
    }
    zod_delete(currentSuggs);
    currentSuggs = suggs;
    numRecords = kept;
    maxRecords = kept;
    return kept;
}

int DastResult::group_suggs(int field) {
    if (field < 0) field = currentField;
    if (!valid_field(field)) return -1;
    if (numRecords <= 0) return 0;
    ZodTimeSection section("GROUP_SUGGS");
    StrAvlTree<int> group(-1);
    int groups = 0;
    for (int i = 0; i < numRecords; i++) {
        DastSuggestion s = currentSuggs[i];
        int& pos = group.insert(sugg_field(&s, field));
        if (pos < 0) {
            pos = groups;
            currentSuggs[groups++] = s;
            continue;
        }
        DastSuggestion* entry = &currentSuggs[pos];
        DastSuggestion other = *entry;
        DastSuggestion keeper = s;
        if (entry->get_quality() >= s.get_quality()) {
            keeper = *entry;
            other = s;
        }
        for (int f = 0; f < numFields; f++) {
            std::string value = union_value(keeper.get_field(f), other.get_field(f));
            const char* now = keeper.get_field(f);
            if (now == nullptr || value != now) keeper.set_rep(f, value.c_str());
        }
        other.delete_rep();
        *entry = keeper;
    }
    numRecords = groups;
    maxRecords = groups;
    return groups;
}

// ---------------------------------------------------------------------------
// Enlarging

int DastResult::add_cands(int field, int num) {
    if (!valid_field(field) || fieldAlts == nullptr || num < 0) return -1;
    ZodTimeSection section("ADD_CANDS");
    DastCandidate* former = fieldAlts[field];
    int former_count = former ? fieldCands[field] : 0;
    int size = former_count + num;
    DastCandidate* cands = nullptr;
    if (size > 0) {
        cands = new DastCandidate[size];
        for (int i = 0; i < former_count; i++) cands[i] = former[i];
        for (int i = former_count; i < size; i++) cands[i].set(0, "", 0, 0);
    }
    fieldAlts[field] = cands;
    fieldCands[field] = size;
    delete[] former;
    return former_count;
}

int DastResult::add_suggs(int num, int position) {
    if (num < 0) return -1;
    ZodTimeSection section("ADD_SUGGS");
    int at = position < 0 || position > numRecords ? numRecords : position;
    int size = (position > numRecords ? position : numRecords) + num;
    int fresh = size - numRecords;
    DastSuggestion* suggs = new_sugg_array(size);
    try {
        for (int i = at; i < at + fresh; i++) {
            suggs[i].set(0, new DastRecord(numFields), 0);
            suggs[i].set_quality(0);
        }
    } catch (...) {
        for (int i = at; i < at + fresh; i++) suggs[i].delete_rep();
        zod_delete(suggs);
        throw;
    }
    for (int i = 0; i < at; i++) suggs[i] = currentSuggs[i];
    for (int i = at; i < numRecords; i++) suggs[i + fresh] = currentSuggs[i];
    zod_delete(currentSuggs);
    currentSuggs = suggs;
    numRecords = size;
    maxRecords = size;
    return size;
}

// ---------------------------------------------------------------------------
// Combining two results

namespace {

// A new array of a's then b's candidates (shared strings); null when empty.
DastCandidate* join_cands(const DastCandidate* a, int na, const DastCandidate* b, int nb) {
    if (na + nb <= 0) return nullptr;
    DastCandidate* cands = new DastCandidate[na + nb];
    for (int i = 0; i < na; i++) cands[i] = a[i];
    for (int i = 0; i < nb; i++) cands[na + i] = b[i];
    return cands;
}

// Merges two lists by quality, a's first on equal quality.
DastCandidate* merge_cands(const DastCandidate* a, int na, const DastCandidate* b, int nb) {
    DastCandidate* cands = new DastCandidate[na + nb];
    int i = 0, j = 0, o = 0;
    while (i < na && j < nb)
        cands[o++] = a[i].compQuality >= b[j].compQuality ? a[i++] : b[j++];
    while (i < na) cands[o++] = a[i++];
    while (j < nb) cands[o++] = b[j++];
    return cands;
}

int field_count(const int* counts, DastCandidate* const* alts, int f) {
    return counts && alts && alts[f] ? counts[f] : 0;
}

}  // namespace

// A result combined with itself would be deleted under its own call.
bool DastResult::combinable(const DastResult* other) const {
    return other != nullptr && other != this && other->numFields == numFields;
}

void DastResult::take_current_field(const DastResult* other) {
    if (currentField == -1 && other->currentField != -1) currentField = other->currentField;
}

void DastResult::merge_status(const DastResult* other) {
    phase_mark("Merge Status");
    for (int f = 0; f < numFields; f++) inputStatus[f].merge(&other->inputStatus[f]);
}

void DastResult::finish_combine(DastResult* other) {
    phase_mark("Merge Memory");
    ZodMerge::merge(other);
    delete other;
}

int DastResult::merge(DastResult* other) {
    if (!combinable(other)) return -1;
    ZodTimeSection section("MERGE_RESULT");
    merge_status(other);
    phase_mark("Merge Candidates");
    bool sort_again = false;
    for (int f = 0; f < numFields; f++) {
        int t = field_count(fieldCands, fieldAlts, f);
        int o = field_count(other->fieldCands, other->fieldAlts, f);
        DastCandidate* cands;
        int count = t + o;
        if (t == 0 || o == 0) {
            cands = join_cands(fieldAlts[f], t, other->fieldAlts[f], o);
        } else {
            cands = merge_cands(fieldAlts[f], t, other->fieldAlts[f], o);
            count = join_equal_strings(cands, count);
            sort_again = true;
        }
        delete[] fieldAlts[f];
        fieldAlts[f] = cands;
        fieldCands[f] = count;
    }
    take_current_field(other);

    phase_mark("Merge Suggestions");
    if (other->rawStrings) rawStrings = 1;
    int nt = currentSuggs ? numRecords : 0;
    int no = other->currentSuggs ? other->numRecords : 0;
    DastSuggestion* suggs = new_sugg_array(nt + no);
    AvlIntSet taken;
    int i = 0, j = 0, kept = 0;
    while (i < nt || j < no) {
        DastSuggestion* s;
        if (j >= no || (i < nt && currentSuggs[i].get_quality() >= other->currentSuggs[j].get_quality()))
            s = &currentSuggs[i++];
        else
            s = &other->currentSuggs[j++];
        if (s->recordIndex != 0 && !taken.put((VInt)s->recordIndex)) {
            s->delete_rep();
            continue;
        }
        suggs[kept++] = *s;
    }
    zod_delete(other->currentSuggs);
    other->currentSuggs = nullptr;
    other->numRecords = 0;
    zod_delete(currentSuggs);
    currentSuggs = suggs;
    numRecords = kept;
    maxRecords = kept;

    finish_combine(other);
    if (sort_again) resort();
    return 0;
}

int DastResult::concat(DastResult* other) {
    if (!combinable(other)) return -1;
    ZodTimeSection section("CONCAT_RESULT");
    merge_status(other);
    phase_mark("Merge Candidates");
    for (int f = 0; f < numFields; f++) {
        int t = field_count(fieldCands, fieldAlts, f);
        int o = field_count(other->fieldCands, other->fieldAlts, f);
        DastCandidate* cands = join_cands(fieldAlts[f], t, other->fieldAlts[f], o);
        delete[] fieldAlts[f];
        fieldAlts[f] = cands;
        fieldCands[f] = cands ? join_equal_strings(cands, t + o) : 0;
    }
    take_current_field(other);

    phase_mark("Merge Suggestions");
    int nt = currentSuggs ? numRecords : 0;
    int no = other->currentSuggs ? other->numRecords : 0;
    DastSuggestion* suggs = new_sugg_array(nt + no);
    for (int i = 0; i < nt; i++) suggs[i] = currentSuggs[i];
    for (int i = 0; i < no; i++) suggs[nt + i] = other->currentSuggs[i];
    zod_delete(other->currentSuggs);
    other->currentSuggs = nullptr;
    other->numRecords = 0;
    zod_delete(currentSuggs);
    currentSuggs = suggs;
    numRecords = nt + no;
    maxRecords = nt + no;

    finish_combine(other);
    return 0;
}

void DastResult::add_cands_of(DastResult* other) {
    phase_mark("Merge Candidates");
    if (other->fieldCands == nullptr) return;
    for (int f = 0; f < numFields; f++) {
        int o = field_count(other->fieldCands, other->fieldAlts, f);
        if (o <= 0) continue;
        int t = field_count(fieldCands, fieldAlts, f);
        if (t <= 0) {
            delete[] fieldAlts[f];
            fieldAlts[f] = other->fieldAlts[f];
            fieldCands[f] = o;
            other->fieldAlts[f] = nullptr;
            other->fieldCands[f] = 0;
            continue;
        }
        DastCandSet set;
        for (int i = 0; i < t; i++) set.insert(&fieldAlts[f][i]);
        for (int i = 0; i < o; i++) {
            DastCandidate* c = &other->fieldAlts[f][i];
            DastCandidate* member = set.insert(c)->avlKey;
            if (member != c) member->add(c);
        }
        DastCandidate* cands = new DastCandidate[set.numElements];
        int n = 0;
        set.for_each([&](DastCandidate* c) {
            cands[n++].copy(c, this);
            return 0;
        });
        delete[] fieldAlts[f];
        fieldAlts[f] = cands;
        fieldCands[f] = n;
    }
}

void DastResult::add_suggs_of(DastResult* other) {
    phase_mark("Merge Suggestions");
    int nt = currentSuggs ? numRecords : 0;
    int no = other->currentSuggs ? other->numRecords : 0;
    if (no == 0) return;
    if (nt == 0) {
        zod_delete(currentSuggs);
        currentSuggs = other->currentSuggs;
        numRecords = no;
        maxRecords = no;
        other->currentSuggs = nullptr;
        other->numRecords = 0;
        return;
    }
    int limit = suggMaxNum < other->suggMaxNum ? suggMaxNum : other->suggMaxNum;
    int dist = suggMaxDist < other->suggMaxDist ? suggMaxDist : other->suggMaxDist;
    if (limit > nt + no) limit = nt + no;
    if (limit < 0) limit = 0;
    int first_t = currentSuggs[0].get_quality();
    int first_o = other->currentSuggs[0].get_quality();
    int threshold = (first_t > first_o ? first_t : first_o) - dist;
    DastSuggestion* suggs = new_sugg_array(limit);
    int i = 0, j = 0, kept = 0;
    while (kept < limit && (i < nt || j < no)) {
        bool mine = j >= no ||
                    (i < nt && currentSuggs[i].get_quality() >= other->currentSuggs[j].get_quality());
        DastSuggestion* s = mine ? &currentSuggs[i] : &other->currentSuggs[j];
        if (s->get_quality() < threshold) break;
        suggs[kept++] = *s;
        if (mine)
            i++;
        else
            j++;
    }
    for (; i < nt; i++) currentSuggs[i].delete_rep();
    for (; j < no; j++) other->currentSuggs[j].delete_rep();
    zod_delete(other->currentSuggs);
    other->currentSuggs = nullptr;
    other->numRecords = 0;
    zod_delete(currentSuggs);
    currentSuggs = suggs;
    numRecords = kept;
    maxRecords = kept;
}

int DastResult::add(DastResult* other) {
    if (!combinable(other)) return -1;
    ZodTimeSection section("ADD_RESULT");
    long long size = (long long)sizeContext + other->sizeContext;
    sizeContext = size < 0 || size > INT_MAX ? -1 : (int)size;
    maxRecords += other->maxRecords;
    merge_status(other);
    add_cands_of(other);
    add_suggs_of(other);
    finish_combine(other);
    resort();
    return 0;
}

int DastResult::sum_alt_hits(int field) {
    if (field < 0) field = currentField;
    if (!valid_field(field)) return -1;
    int sum = 0;
    for (int i = 0; fieldAlts[field] && i < fieldCands[field]; i++) {
        int hits = fieldAlts[field][i].numHits;
        if (hits < 0) return -1;
        sum += hits;
    }
    return sum;
}
