#include "kernel/dare/dare_session_sort.h"

#include <cstring>

#include "kernel/dare/dare_result.h"
#include "kernel/dast/dast_base_recall.h"
#include "kernel/tera/tera_base.h"
#include "kernel/zod/zod_sort.h"
#include "kernel/zod/zod_time.h"

namespace {

int record_quality(const DareSortSuggestion* s, int field_id) {
  if (s->recordObj == nullptr || !s->recordObj->has_qualities()) return -1;
  return s->recordObj->get_quality(field_id);
}

const char* record_string(const DareSortSuggestion* s, int field_id) {
  const char* str = s->recordObj ? s->recordObj->get_field(field_id) : nullptr;
  return str ? str : "";
}

}  // namespace

int QualitySortFunc::cmp(const DareSortSuggestion* a, const DareSortSuggestion* b) const {
  return record_quality(b, fieldId) - record_quality(a, fieldId);
}

int BasicLexicalSortFunc::cmp(const DareSortSuggestion* a, const DareSortSuggestion* b) const {
  return strcmp(record_string(a, fieldId), record_string(b, fieldId));
}

int AdvancedLexicalSortFunc::cmp(const DareSortSuggestion* a, const DareSortSuggestion* b) const {
  return baseField->compare_lexicographic((Large)a->recordId, (Large)b->recordId);
}

int ReversedSortFunc::cmp(const DareSortSuggestion* a, const DareSortSuggestion* b) const {
  const int c = internalFunc->cmp(a, b);
  // Negating INT_MIN would overflow; only the sign matters.
  return c < 0 ? 1 : c > 0 ? -1 : 0;
}

DareSessionSort::~DareSessionSort() { delete_functions(); }

void DareSessionSort::delete_functions() {
  for (int i = 0; i < numSortFuncs; ++i) delete sortCmpFuncs[i];
  sortCmpFuncs = nullptr;
  numSortFuncs = 0;
  memAt.release();
}

int DareSessionSort::set_sort_functions(SortFunction** funcs, int n) {
  if (n < 0 || n > MAX_SORT_FUNCS || (n > 0 && funcs == nullptr)) return -1;
  delete_functions();
  if (n == 0) return 0;
  sortCmpFuncs = (SortFunction**)memAt.alloc(sizeof(SortFunction*) * (size_t)n);
  memcpy(sortCmpFuncs, funcs, sizeof(SortFunction*) * (size_t)n);
  numSortFuncs = n;
  return 0;
}

int DareSessionSort::compare_suggs(const DareSortSuggestion* a, const DareSortSuggestion* b) const {
  for (int i = 0; i < numSortFuncs; ++i) {
    const int c = sortCmpFuncs[i]->cmp(a, b);
    if (c != 0) return c;
  }
  return 0;
}

int DareSessionSort::compare_suggestions(const void* a, const void* b, void* sort) {
  return static_cast<const DareSessionSort*>(sort)->compare_suggs(
      static_cast<const DareSortSuggestion*>(a), static_cast<const DareSortSuggestion*>(b));
}

int DareSessionSort::sort_suggestions(DareSortSuggestion** s, int n) {
  if (n <= 1 || s == nullptr) return 0;
  switch (randomMode) {
  case KEEP_ORDER: return 0;
  case ROUND_ROBIN: return round_robin(s, n);
  case SHUFFLE: return shuffle_suggestions(s, n);
  case SORT: return resort_suggestions(s, n);
  default: return -1;
  }
}

int DareSessionSort::resort_suggestions(DareSortSuggestion** s, int n) {
  if (n <= 1 || s == nullptr) return 0;
  ZodTimeSection section("RESORT_SUGGESTIONS");
  return qsorta(reinterpret_cast<void**>(s), n, compare_suggestions, this);
}

int DareSessionSort::shuffle_suggestions(DareSortSuggestion** s, int n) {
  if (n <= 1 || s == nullptr) return 0;
  ZodTimeSection section("SHUFFLE_SUGGESTIONS");
  // Fisher-Yates: position i takes any of the entries 0..i, itself included,
  // so every permutation is equally likely (also for n = 2).
  for (int i = n - 1; i >= 1; --i) {
    const int j = (int)tera_rand((Large)i + 1);
    DareSortSuggestion* t = s[i];
    s[i] = s[j];
    s[j] = t;
  }
  return 0;
}

int DareSessionSort::round_robin(DareSortSuggestion** s, int n) {
  if (n <= 1 || s == nullptr) return 0;
  ZodTimeSection section("ROUND_ROBIN");
  // Any entry, the last included, may become the first.
  const int p = (int)tera_rand((Large)n);
  if (p == 0) return 0;
  ZodAttach at;
  DareSortSuggestion** copy = (DareSortSuggestion**)at.alloc(sizeof(DareSortSuggestion*) * (size_t)n);
  memcpy(copy, s + p, sizeof(DareSortSuggestion*) * (size_t)(n - p));
  memcpy(copy + (n - p), s, sizeof(DareSortSuggestion*) * (size_t)p);
  memcpy(s, copy, sizeof(DareSortSuggestion*) * (size_t)n);
  return 0;
}
