// The multi-key record sort shared by every base view: each key field hands
// over a comparator of two record ids, and a stable merge sort orders the ids
// through the chain of them.
#include "kernel/dast/dast_record_sort.h"

#include <algorithm>

#include "kernel/dast/dast_base_recall.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_search.h"

namespace {

// A key of this field index orders nothing; the other keys decide.
constexpr int PLACEHOLDER_KEY = -2;
constexpr int DESCENDING = 1;
// The abstraction sort modes; the descending bit stays with the sort.
constexpr int FIELD_MODE_MASK = 0xE;

}  // namespace

int record_cmp_func(Large a, Large b, ZodCompareFunction* const* chain) {
  for (; *chain != nullptr; ++chain) {
    int r = (*chain)->cmp(a, b);
    if (r != 0) return r;
  }
  return 0;
}

// Sessions page through sorted rows and promise ties in record order, and a
// script controls the key order: a merge sort is stable and never quadratic,
// where a middle-pivot quicksort degrades on some key orders.
void record_sort(Large* rec_ids, Large num_recs, ZodCompareFunction* const* chain) {
  std::stable_sort(rec_ids, rec_ids + num_recs,
                   [chain](Large a, Large b) { return record_cmp_func(a, b, chain) < 0; });
}

int DastBaseRecall::sort_records(int num_fields, const int* field, const int* sort_mode,
                                 Large* rec_ids, Large num_recs,
                                 ContextSorter* const* context_sorter, ZodReporter* rep) const {
  if (num_fields < 1 || field == nullptr || sort_mode == nullptr) return -1;
  if (num_recs == 0) return 0;
  // The field comparators take the record count as an int.
  if (rec_ids == nullptr || num_recs > (Large)INT32_MAX) return -1;

  DastContextMap* context_map = get_context_map();
  // Comparators and their key tables live here and go with the call.
  ZodAttach at;
  ZodCompareFunction** chain =
      (ZodCompareFunction**)at.calloc(sizeof(ZodCompareFunction*) * ((size_t)num_fields + 1));
  int len = 0;
  const int fields = get_num_fields();
  for (int k = 0; k < num_fields; ++k) {
    if (field[k] == PLACEHOLDER_KEY) continue;
    if (field[k] < 0 || field[k] >= fields) return -1;
    DastBaseFieldRecall* f = get_field(field[k]);
    if (f == nullptr) return -1;
    ZodCompareFunction* cmp = f->get_compare_function(
        rec_ids, (int)num_recs, &at, sort_mode[k] & FIELD_MODE_MASK,
        context_sorter ? context_sorter[k] : nullptr, context_map, rep);
    if (cmp == nullptr) return -1;
    if (sort_mode[k] & DESCENDING) cmp = new (&at) ZodReverseCompare(cmp);
    chain[len++] = cmp;
  }
  record_sort(rec_ids, num_recs, chain);
  return 0;
}
