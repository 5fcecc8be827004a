#include "kernel/dast/dast_context_sorter.h"

#include "kernel/dast/dast_abstract_base.h"
#include "kernel/dast/dast_field_limits.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_method.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_id_map.h"

// ---- AbstractionsMapping ----

int AbstractionsMapping::get_entry_ids(Large logic_id, ZodAttach* at) {
  recordId = logic_id;
  entryIdx = 0;
  numEntryIds = 0;
  entryIds = nullptr;
  if (abstractionMap == nullptr || at == nullptr) return -1;
  Large* one = (Large*)at->alloc(sizeof(Large));
  one[0] = logic_id;
  DastInfoList* single = DastInfoList::create(at, DastInfoList(1, one, false));
  DastInfoList* mapped = abstractionMap->reverse(single, at);
  if (mapped == nullptr || mapped->get_type() == DastInfoList::NOT_USED) return -1;
  Large* ids = nullptr;
  VInt n = mapped->get_single(&ids, at);
  if (n < 0) return -1;
  entryIds = ids;
  numEntryIds = (int)n;
  return numEntryIds;
}

Large AbstractionsMapping::get_next_entry_id() {
  if (entryIdx >= numEntryIds) return 0xFFFFFFFFU;
  return entryIds[entryIdx++];
}

// ---- ContextSorter ----

ContextSorter::~ContextSorter() {
  clear_limits();
  delete abstractionMap;
}

void ContextSorter::init(DastInfoMap* info_map, AbstractionsMapping* abstraction_map,
                         ZodIdMap* entry_to_base, DastBaseMethod* base_method) {
  infoMap = info_map;
  if (abstraction_map != abstractionMap) delete abstractionMap;
  abstractionMap = abstraction_map;
  entryToBase = entry_to_base;
  baseMethod = base_method;
}

void ContextSorter::clear_limits() {
  delete limitStruct;
  limitStruct = nullptr;
}

int ContextSorter::get_items(Large entry, const Large** items, ZodAttach* at) const {
  *items = nullptr;
  if (entryToBase) return (int)entryToBase->get_array(entry, items);
  if (baseMethod == nullptr) return 0;
  Large* ids = nullptr;
  int n = baseMethod->get_items(entry, &ids, at);
  if (n <= 0 || ids == nullptr) return 0;
  *items = ids;
  return n;
}

bool ContextSorter::is_admitted(Large base_id) const {
  return limitStruct == nullptr || limitStruct->is_allowed(base_id);
}

Large ContextSorter::first_admitted(Large entry) const {
  ZodAttach lat;
  const Large* items = nullptr;
  int n = get_items(entry, &items, &lat);
  for (int i = 0; i < n; ++i)
    if (is_admitted(items[i])) return items[i];
  return NO_KEY;
}

// ---- sorters ----

Large LimitSorter::get_key(Large record) {
  if (contextList && !contextList->has(record)) return NO_KEY;
  Large entry = infoMap ? infoMap->up(record) : record;
  if (entry == DastInfoMap::NO_ID) return NO_KEY;
  return first_admitted(entry);
}

Large AbstractionSorter::get_key(Large logic_id) {
  if (abstractionMap == nullptr) return NO_KEY;
  ZodAttach lat;
  int n = abstractionMap->get_entry_ids(logic_id, &lat);
  if (n < 0)
    return zod_error("dast_context_sorter", __LINE__,
                     "abstractionMap->get_entry_ids(logic_id, &lat)", n, 0, NO_KEY);
  // A map that is not FINER reaches the field's entry from the logical id
  // itself; the base records then only decide membership in the context.
  bool through_map = infoMap && infoMap->get_level() != DastInfoMap::FINER;
  bool stop_after_first = infoMap && infoMap->get_level() == DastInfoMap::COARSER;
  Large key = NO_KEY;
  for (Large id = abstractionMap->get_next_entry_id(); id != NO_KEY;
       id = abstractionMap->get_next_entry_id()) {
    if (contextList && !contextList->has(id)) continue;
    Large entry = through_map ? infoMap->reverse(logic_id) : id;
    if (entry == DastInfoMap::NO_ID) continue;
    ZodAttach items_at;
    const Large* items = nullptr;
    int num = get_items(entry, &items, &items_at);
    for (int i = 0; i < num; ++i) {
      Large item = items[i];
      if (item == NO_KEY || !is_admitted(item)) continue;
      if (pickMode == FIRST) return item;
      if (key == NO_KEY || (pickMode == MIN ? item < key : item > key)) key = item;
    }
    if (pickMode != FIRST && stop_after_first) break;
  }
  return key;
}

ContextSorter* dast_make_context_sorter(int mode) {
  switch (mode) {
    case SORT_ABSTR_FIRST:
      return new FirstAbstractionSorter();
    case SORT_ABSTR_MIN:
      return new MinAbstractionSorter();
    case SORT_ABSTR_MAX:
      return new MaxAbstractionSorter();
    default:
      return nullptr;
  }
}
