// Sort keys and comparison of a field: the key of a record is the first
// base id of its entry (an advanced field's base ids follow its sorted
// string table), or the first item id of a method that can sort. While the
// instant extension is enabled, main base ids are spread out (shifted left
// by 6) so that instant values slot in between them.
#include <climits>

#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_context_sorter.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_instant_ext.h"
#include "kernel/dast/dast_method.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_search.h"
#include "kernel/zod/zod_sort.h"
#include "kernel/zod/zod_two_step_array.h"

namespace {

constexpr Large NO_ID = 0xFFFFFFFFU;

// A key of a SortKey: -1 for "no key"; keys beyond int saturate.
int key_of(Huge key) {
  if (key < 0 || key >= (Huge)NO_ID) return -1;
  return key > INT_MAX ? INT_MAX : (int)key;
}

int max_key_of(Huge key) {
  if (key < 0) return 0;
  return key > INT_MAX ? INT_MAX : (int)key;
}

bool instant_on(const DastBaseField* f) { return f->instExtEnabled && f->instFieldExt != nullptr; }

// The method's first item id of `id`, 0 when it gives none.
Large method_first_item(DastBaseMethod* method, Large id) {
  if (method == nullptr) return 0;
  ZodAttach lat;
  Large* items = nullptr;
  int n = method->get_items(id, &items, &lat);
  return (n > 0 && items != nullptr) ? items[0] : 0;
}

// The entry of a record, main or instant; [*from, *to) its records when
// both are given. NO_ID when the record has none.
Large entry_of_record(const DastBaseField* f, Large record, Large* from, Large* to) {
  Large entry = record;
  if (instant_on(f) && f->infoMap) {
    Large lf = 0, lt = 0;
    entry = f->instFieldExt->get_entry_id_ext(record, &lf, &lt, f->infoMap);
    if (from && to) {
      *from = lf;
      *to = lt;
    }
  } else if (f->infoMap) {
    f->infoMap->get_range(record, &entry, from, to);
  } else if (from && to) {
    *from = record;
    *to = record + 1;
  }
  return entry;
}

// The first base id of an entry through the entry-to-base map (the
// extension beyond it while enabled). Requires: the field has that map.
Large first_base_of_entry(const DastBaseField* f, Large entry) {
  if (entry < f->entryToBase->numKeys || !instant_on(f)) return f->entryToBase->get_first(entry);
  return f->instFieldExt->get_first_base_id(entry);
}

}  // namespace

// ---- key functions ----

int DastBaseField::sort_info_key(Large record, void* entry_to_base) {
  return key_of(static_cast<const ZodIdMap*>(entry_to_base)->get_first(record));
}

int DastBaseField::sort_method_key(Large record, void* method) {
  return key_of(method_first_item(static_cast<DastBaseMethod*>(method), record));
}

int DastBaseField::sort_step_key(Large record, void* step_keys) {
  return static_cast<const TwoStepArray<int>*>(step_keys)->get(record);
}

int DastBaseField::sort_field_key(Large record, void* field) {
  const DastBaseField* f = static_cast<const DastBaseField*>(field);
  return key_of(f->get_lexicographic_sort_key(record, nullptr, nullptr, nullptr, nullptr));
}

// ---- sort keys ----

SortKey* DastBaseField::get_sort_key(const Large* records, int n, ZodAttach* at, int mode,
                                     ContextSorter* sorter, DastContextMap* context_map) const {
  if (!can_sort() || n < 1 || records == nullptr || at == nullptr) return nullptr;
  if (instant_on(this)) {
    Large count = instFieldExt->get_num_base_ids();
    Huge top = count ? instFieldExt->get_sort_key_from_main_bid(count - 1) : 0;
    return new (at) SortKey{sort_field_key, (void*)this, max_key_of(top)};
  }
  int max_key;
  if (entryToBase)
    max_key = max_key_of(entryToBase->maxValue);
  else
    max_key = baseMethod ? max_key_of(baseMethod->get_num_items()) : 0;

  if (sorter == nullptr && infoMap == nullptr) {
    if (entryToBase) return new (at) SortKey{sort_info_key, entryToBase, max_key};
    if (baseMethod) return new (at) SortKey{sort_method_key, baseMethod, max_key};
    return nullptr;
  }

  // Keys precomputed over the span of the records.
  Large low = records[0], high = records[0];
  for (int i = 1; i < n; ++i) {
    if (records[i] < low) low = records[i];
    if (records[i] > high) high = records[i];
  }
  bool intervals = infoMap && infoMap->get_level() == DastInfoMap::COARSER;
  ContextSorter* use = sorter;
  if (use == nullptr && !intervals) {
    use = get_context_sorter(mode);
    if (use == nullptr) return nullptr;
  }
  TwoStepArray<int>* keys = new (at) TwoStepArray<int>(low, high, 0, at);
  if (use == nullptr) {
    // An entry covers a run of records: look it up only when a record
    // leaves the run of the one before.
    Large entry = NO_ID, from = 0, to = 0;
    for (int i = 0; i < n; ++i) {
      Large r = records[i];
      if (entry == NO_ID || r < from || r >= to) {
        entry = NO_ID;
        infoMap->get_range(r, &entry, &from, &to);
      }
      int key;
      if (entry == NO_ID)
        key = -1;
      else if (entryToBase)
        key = key_of(entryToBase->get_first(entry));
      else
        key = key_of(method_first_item(baseMethod, entry));
      keys->set(r, key);
    }
  } else {
    init_context_sorter(use, context_map ? new AbstractionsMapping(context_map) : nullptr);
    for (int i = 0; i < n; ++i) keys->set(records[i], key_of(use->get_key(records[i])));
    if (use != sorter) delete use;
  }
  return new (at) SortKey{sort_step_key, keys, max_key};
}

ZodCompareFunction* DastBaseField::get_compare_function(const Large* records, int n, ZodAttach* at,
                                                        int mode, ContextSorter* sorter,
                                                        DastContextMap* context_map,
                                                        ZodReporter*) const {
  SortKey* key = get_sort_key(records, n, at, mode, sorter, context_map);
  if (key == nullptr) return nullptr;
  return new (at) ZodKeyWrapperCompare(key);
}

ContextSorter* DastBaseField::get_context_sorter(int mode) {
  return dast_make_context_sorter(mode);
}

void DastBaseField::init_context_sorter(ContextSorter* sorter, AbstractionsMapping* mapping) const {
  if (sorter == nullptr) {
    delete mapping;
    return;
  }
  sorter->init(infoMap, mapping, entryToBase, baseMethod);
}

// ---- lexicographic keys and comparison ----

Huge DastBaseField::get_lexicographic_sort_key(Large base_id) const {
  if (!instant_on(this)) return base_id;
  if (base_id < instFieldExt->get_first_base_id())
    return instFieldExt->get_sort_key_from_main_bid(base_id);
  return instFieldExt->get_lexicographic_sort_key(base_id);
}

Huge DastBaseField::get_lexicographic_sort_key(Large record, Large* from, Large* to, ZodAttach*,
                                               ZodReporter*) const {
  Large entry = entry_of_record(this, record, from, to);
  if (entry == NO_ID) return NO_ID;
  if (entryToBase) {
    Large base = first_base_of_entry(this, entry);
    if (base == NO_ID) return NO_ID;
    return instant_on(this) ? get_lexicographic_sort_key(base) : base;
  }
  if (baseMethod && baseMethod->can_sort()) return method_first_item(baseMethod, entry);
  return entry;
}

Large DastBaseField::get_first_base_by_rec_id(Large record) const {
  Large entry = entry_of_record(this, record, nullptr, nullptr);
  if (entryToBase == nullptr || entry == NO_ID) return entry;
  return first_base_of_entry(this, entry);
}

int DastBaseField::compare_lexicographic(Large record_id_1, Large record_id_2) const {
  return comp_lex_by_base_id(get_first_base_by_rec_id(record_id_1),
                             get_first_base_by_rec_id(record_id_2));
}

int DastBaseField::comp_lex_by_base_id(Large b1, Large b2) const {
  if (instant_on(this)) {
    Large first = instFieldExt->get_first_base_id();
    if (b1 >= first || b2 >= first) {
      // An instant value stands at its place in the main index; at the same
      // place the strings decide.
      Large p1 = b1 >= first ? instFieldExt->get_main_index_pos(b1) : b1;
      Large p2 = b2 >= first ? instFieldExt->get_main_index_pos(b2) : b2;
      if (p1 != p2) return p1 < p2 ? -1 : 1;
      ZodAttach lat;
      const char* s1 =
          b1 >= first ? instFieldExt->get_string(b1, &lat) : get_string_by_baseid(b1, &lat);
      const char* s2 =
          b2 >= first ? instFieldExt->get_string(b2, &lat) : get_string_by_baseid(b2, &lat);
      int c = compare_collation(s1, s2, 0);
      return (c > 0) - (c < 0);
    }
  }
  if (!(fieldType & FIELD_ADVANCED) && baseMethod && baseMethod->can_sort()) {
    b1 = method_first_item(baseMethod, b1);
    b2 = method_first_item(baseMethod, b2);
  }
  return b1 < b2 ? -1 : (b1 > b2 ? 1 : 0);
}
