// Sorting across the two sides of a union field: every record gets a main
// key in the main field's key space (an incremental value takes the key of
// the main value it equals or follows) and a sub-key that orders the
// incremental values falling between two main values.
#include <cstring>

#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_multi_base_field.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_search.h"
#include "kernel/zod/zod_sort.h"
#include "kernel/zod/zod_two_step_array.h"

namespace {

constexpr Large kNone = 0xFFFFFFFFu;

const char* or_empty(const char* s) { return s ? s : ""; }

}  // namespace

int DastMultiBaseField::sort_step_key(Large record, void* array) {
  return DastBaseField::sort_step_key(record, array);
}

Large DastMultiBaseField::get_incremental_sort_key(Large record, Large* from, Large* to,
                                                   Large* main_key, ZodReporter* rep) const {
  Large incr_record = to_incr_record(record);
  Large sub_key =
      (Large)incrBaseField->get_lexicographic_sort_key(incr_record, from, to, nullptr, rep);
  raise_range(from, to);
  // The value the incremental key stands for: a record's first value (all
  // of them joined would be a string neither side holds).
  ZodAttach at;
  const char* s = incrBaseField->get_string_by_recordid(incr_record, nullptr, nullptr, &at,
                                                        ALIAS_DISPLAY_FIRST);
  if (s == nullptr) return 0;
  Large known = mainBaseField->get_base_id(s, nullptr, rep);
  if (known != 0 && known != kNone) {
    Large key = (Large)mainBaseField->get_lexicographic_sort_key(known);
    if (key != 0) {
      *main_key = key;
      return 0;
    }
  }
  Large item = mainBaseField->get_limit_item(s, -1, 0);
  if (item == kNone) {
    *main_key = s[0] != 0 && numMainBaseIDs > 0
                    ? (Large)mainBaseField->get_lexicographic_sort_key(numMainBaseIDs - 1)
                    : 0;
    return sub_key;
  }
  *main_key = (Large)mainBaseField->get_lexicographic_sort_key(item);
  if (mainBaseField->get_type() & FIELD_IN_INDEX) {
    const char* main_string = mainBaseField->get_string_by_baseid(item, &at);
    if (main_string != nullptr && strcmp(main_string, s) == 0) sub_key = 0;
  }
  return sub_key;
}

void DastMultiBaseField::get_sort_keys(Large record, Large* from, Large* to, ZodAttach* at,
                                       Large* main_key, Large* incr_key, ZodReporter* rep) const {
  if (is_main_record(record)) {
    *main_key = (Large)mainBaseField->get_lexicographic_sort_key(record, from, to, at, rep);
    *incr_key = 0;
    return;
  }
  *main_key = 0;
  *incr_key = get_incremental_sort_key(record, from, to, main_key, rep);
}

Huge DastMultiBaseField::get_lexicographic_sort_key(Large record, Large* from, Large* to,
                                                    ZodAttach* at, ZodReporter* rep) const {
  Large main_key = 0, sub_key = 0;
  get_sort_keys(record, from, to, at, &main_key, &sub_key, rep);
  return ((Huge)main_key << 32) + sub_key;
}

int DastMultiBaseField::compare_lexicographic(Large record_id_1, Large record_id_2) const {
  bool main_1 = is_main_record(record_id_1), main_2 = is_main_record(record_id_2);
  if (main_1 && main_2) return mainBaseField->compare_lexicographic(record_id_1, record_id_2);
  if (!main_1 && !main_2)
    return incrBaseField->compare_lexicographic(to_incr_record(record_id_1),
                                                to_incr_record(record_id_2));
  ZodAttach at;
  const char* s1 = get_string_by_recordid(record_id_1, nullptr, nullptr, &at, ALIAS_DISPLAY_FIRST);
  const char* s2 = get_string_by_recordid(record_id_2, nullptr, nullptr, &at, ALIAS_DISPLAY_FIRST);
  return compare_collation(or_empty(s1), or_empty(s2), 0);
}

SortKey* DastMultiBaseField::create_main_incr_sort_keys(const Large* recs, int num, ZodAttach* at,
                                                        ZodReporter* rep) const {
  if (recs == nullptr || num < 1 || at == nullptr) return nullptr;
  Large low = recs[0], high = recs[0];
  for (int i = 1; i < num; ++i) {
    low = std::min(low, recs[i]);
    high = std::max(high, recs[i]);
  }
  auto* main_keys = new (at) TwoStepArray<int>(low, high, 0, at);
  auto* sub_keys = new (at) TwoStepArray<int>(low, high, 0, at);
  int max_main = 0, max_sub = 0;
  for (int i = 0; i < num; ++i) {
    Large main_key = 0, sub_key = 0;
    get_sort_keys(recs[i], nullptr, nullptr, at, &main_key, &sub_key, rep);
    main_keys->set(recs[i], (int)main_key);
    sub_keys->set(recs[i], (int)sub_key);
    max_main = std::max(max_main, (int)main_key);
    max_sub = std::max(max_sub, (int)sub_key);
  }
  auto* keys = (SortKey*)at->alloc(sizeof(SortKey) * 2);
  keys[0] = SortKey{sort_step_key, main_keys, max_main};
  keys[1] = SortKey{sort_step_key, sub_keys, max_sub};
  return keys;
}

ZodCompareFunction* DastMultiBaseField::get_compare_function(const Large* records, int n,
                                                             ZodAttach* at, int, ContextSorter*,
                                                             DastContextMap*,
                                                             ZodReporter* rep) const {
  SortKey* keys = create_main_incr_sort_keys(records, n, at, rep);
  if (keys == nullptr) return nullptr;
  auto** funcs = (ZodCompareFunction**)at->alloc(sizeof(ZodCompareFunction*) * 2);
  funcs[0] = new (at) ZodKeyWrapperCompare(&keys[0]);
  funcs[1] = new (at) ZodKeyWrapperCompare(&keys[1]);
  return new (at) ZodMultiCompare(funcs, 2);
}
