#include "kernel/dast/dast_abstract_base.h"

#include <algorithm>
#include <cstring>

#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

namespace {

// The trace switches read here, announced once.
int speedup_switch() {
  static int value = ZodTracer::announce("BUILD_INTERVAL_SPEEDUP", &value, __FILE__, __LINE__);
  return value;
}

bool keep_alias_duplicates() {
  static int value = ZodTracer::announce("NO_ABSTRACTION_ALIAS_DEDUPE", &value, __FILE__, __LINE__);
  return value != 0;
}

DastInfoMap::Speedup speedup_mode() {
  int v = speedup_switch();
  return v >= DastInfoMap::SPEEDUP_AUTOMATIC && v <= DastInfoMap::SPEEDUP_NEVER
             ? (DastInfoMap::Speedup)v
             : DastInfoMap::SPEEDUP_AUTOMATIC;
}

// The map from a field's entries to the view's records when the field's own
// map has no run list to overlap with the view's runs. `own` is the view's
// map over `runs` (base record -> view record). Null when neither rule fits.
DastInfoMap* view_map_without_runs(DastInfoMap* field_map, const DastInterval* runs, DastInfoMap* own) {
  if (const auto* offset = dynamic_cast<const DastOffsetInfoMap*>(field_map)) {
    // Entry e is record e + shift: the view's runs moved into entry ids.
    // Entry 0 and the entries before record 1 stay in the reserved run 0.
    VInt shift = field_map->get_level() == DastInfoMap::COARSER ? -(VInt)offset->offsetVal
                                                                : (VInt)offset->offsetVal;
    DastInterval moved;
    for (Large x = 0; x < runs->numInts; ++x) {
      VInt b = x == 0 ? 0 : std::clamp<VInt>((VInt)runs->intList[x] - shift, 1, DastInfoMap::NO_ID - 1);
      moved.add((Large)b, 1);
    }
    return new DastSingleInfoMap(&moved, DastInfoMap::SPEEDUP_AUTOMATIC, DastInfoMap::FINER);
  }
  if (own == nullptr || dynamic_cast<const DastIntervalInfoMap*>(field_map) == nullptr) return nullptr;
  // Entries to base records (a COARSER map holds them the other way round),
  // then through the view's map to view records.
  DastInfoMap* turned = field_map->get_level() == DastInfoMap::COARSER ? field_map->make_reverse() : nullptr;
  DastInfoMap* made = DastInfoMap::make_chained_map(turned ? turned : field_map, own, true);
  if (turned) turned->unref();
  return made;
}

// Sorted ascending without duplicates, unless the switch keeps the order
// and duplicates in which the ids were gathered; the new length.
VInt dedupe(Large* ids, VInt n) {
  if (keep_alias_duplicates() || n < 2) return n;
  std::sort(ids, ids + n);
  return std::unique(ids, ids + n) - ids;
}

}  // namespace

// ---- the base's cache of views ----

DastBaseRecall* DastBase::make_abstract_copy(Mask fields) {
  if (fields == 0) return nullptr;
  ZodTimeSection section("MAKE_ABSTRACT_BASE");
  if (abstrBases == nullptr) abstrBases = new AVLMap<DastBase*>(nullptr);
  if (AVLMap<DastBase*>::Node* n = abstrBases->search((VInt)fields)) return n->avlValue;
  DastBase* view = new DastAbstractBase(this, fields);
  (*abstrBases)[(VInt)fields] = view;
  return view;
}

// ---- field views ----

DastAbstractBaseField::DastAbstractBaseField(const DastBaseField* orig,
                                             const DastInterval* abstraction,
                                             DastInfoMap* single_map)
    : DastBaseField(orig) {
  isDestroyed = true;
  if (infoMap != nullptr) {
    if (abstraction != nullptr) {
      DastInfoMap* made = nullptr;
      bool hierarchical = infoMap->is_hierarchical_to(abstraction);
      if (hierarchical) made = infoMap->make_hierarchical_copy(abstraction);
      if (made != nullptr) {
        fieldType |= FIELD_ABSTRACTION;
      } else {
        made = infoMap->get_intervals() != nullptr
                   ? DastInfoMap::make_map(abstraction, infoMap, DastInfoMap::SPEEDUP_AUTOMATIC,
                                           DastInfoMap::SIMILAR)
                   : view_map_without_runs(infoMap, abstraction, single_map);
        fieldType &= ~FIELD_ABSTRACTION;
      }
      if (made != nullptr) {
        infoMap->unref();
        infoMap = made;
      }
    }
  } else {
    if (single_map) single_map->ref();
    infoMap = single_map;
    fieldType &= ~FIELD_ABSTRACTION;
  }
  fieldType |= FIELD_MULTI_VALUE;
}

DastAbstractBaseField::DastAbstractBaseField(const DastBaseField* orig, DastInfoMap* single_map)
    : DastBaseField(orig) {
  isDestroyed = true;
  if (infoMap != nullptr) {
    DastInfoMap* chained = DastInfoMap::make_chained_map(infoMap, single_map, false);
    if (chained != nullptr) {
      infoMap->unref();
      infoMap = chained;
    }
  } else if (single_map != nullptr) {
    single_map->ref();
    infoMap = single_map;
  }
  fieldType &= ~FIELD_ABSTRACTION;
  fieldType |= FIELD_MULTI_VALUE;
}

VInt DastAbstractBaseField::get_base_ids(Large record_id, Large** base_ids, ZodAttach* at,
                                         Large* usable, int num_usable, Large* from, Large* to,
                                         int no_artificial) const {
  if (infoMap == nullptr || infoMap->get_level() == DastInfoMap::COARSER)
    return DastBaseField::get_base_ids(record_id, base_ids, at, usable, num_usable, from, to,
                                       no_artificial);
  *base_ids = nullptr;
  if (from && to) {
    *from = record_id;
    *to = record_id + 1;
  }
  if (at == nullptr) return 0;
  const Large* entries = nullptr;
  Large rf, rt;
  int n = infoMap->get_entries(record_id, &entries, &rf, &rt, at);
  if (n <= 0 || entries == nullptr) return 0;
  if (n == 1)
    return get_base_ids_by_entry_id(entries[0], base_ids, at, usable, num_usable, no_artificial);
  VInt room = 2 * (VInt)n, len = 0;
  Large* all = (Large*)at->alloc(sizeof(Large) * room);
  for (int e = 0; e < n; ++e) {
    Large* ids = nullptr;
    VInt k = get_base_ids_by_entry_id(entries[e], &ids, at, nullptr, 0, no_artificial);
    while (len + k > room) {
      Large* bigger = (Large*)at->alloc(sizeof(Large) * room * 2);
      memcpy(bigger, all, sizeof(Large) * len);
      all = bigger;
      room *= 2;
    }
    if (k > 0) memcpy(all + len, ids, sizeof(Large) * k);
    len += k;
  }
  len = dedupe(all, len);
  *base_ids = len ? all : nullptr;
  return len;
}

int DastAbstractBaseField::get_base_ids_arr_int(Large entry_id, int num_usable, Large* usable) const {
  if (usable == nullptr || num_usable <= 0) return 0;
  ZodAttach at;
  if (infoMap == nullptr || infoMap->get_level() == DastInfoMap::COARSER) {
    Large* ids = nullptr;
    VInt k = DastBaseField::get_base_ids(entry_id, &ids, &at, nullptr, 0, nullptr, nullptr, 0);
    k = std::min<VInt>(k, num_usable);
    if (k > 0) memcpy(usable, ids, sizeof(Large) * k);
    return (int)k;
  }
  const Large* entries = nullptr;
  Large rf, rt;
  int n = infoMap->get_entries(entry_id, &entries, &rf, &rt, &at);
  VInt len = 0;
  for (int e = 0; e < n && entries && len < num_usable; ++e) {
    Large* ids = nullptr;
    VInt k = get_base_ids_by_entry_id(entries[e], &ids, &at, nullptr, 0, 0);
    k = std::min<VInt>(k, num_usable - len);
    if (k > 0) memcpy(usable + len, ids, sizeof(Large) * k);
    len += k;
  }
  return (int)dedupe(usable, len);
}

// ---- views ----

void DastAbstractBase::share_detectors(const DastBase* orig) {
  numDetectors = orig->numDetectors;
  for (int i = 0; i < numDetectors; ++i) detectorArray[i] = orig->detectorArray[i];
  detectorFieldMask = orig->detectorFieldMask;
}

DastAbstractBase::DastAbstractBase(const DastBase* orig, Mask pattern)
    : DastBase(orig),
      numAbstrRecords(0),
      ownAbstraction(nullptr),
      ownPattern(pattern),
      ownAbstrMap(nullptr),
      contextMap(nullptr) {
  DastInfoMap::Speedup speedup = speedup_mode();
  ownAbstraction = orig->get_abstr_interval(pattern);
  if (ownAbstraction != nullptr)
    ownAbstrMap = DastInfoMap::make_map(ownAbstraction, nullptr, speedup, DastInfoMap::FINER);
  numAbstrRecords = ownAbstrMap ? (int)ownAbstrMap->get_num_entries() : (int)orig->get_num_records();
  contextMap = new DastBaseRecallContextMap(this);
  for (int i = 0; i < numFields; ++i) {
    time_analysis_print(0, 0, "%s", orig->fieldComp[i]->fieldName ? orig->fieldComp[i]->fieldName : "");
    fieldComp[i] = new DastAbstractBaseField(orig->fieldComp[i], ownAbstraction, ownAbstrMap);
  }
  share_detectors(orig);
}

DastAbstractBase::DastAbstractBase(const DastBase* orig, DastInfoMap* single_map)
    : DastBase(orig),
      numAbstrRecords(0),
      ownAbstraction(nullptr),
      ownPattern(0),
      ownAbstrMap(single_map),
      contextMap(nullptr) {
  if (single_map != nullptr) {
    single_map->ref();
    numAbstrRecords = (int)single_map->get_num_entries();
    contextMap = new DastBaseRecallContextMap(this);
  } else {
    numAbstrRecords = (int)orig->get_num_records();
  }
  for (int i = 0; i < numFields; ++i)
    fieldComp[i] = new DastAbstractBaseField(orig->fieldComp[i], single_map);
  share_detectors(orig);
}

DastAbstractBase::~DastAbstractBase() {
  delete ownAbstraction;
  ownAbstraction = nullptr;
  if (ownAbstrMap) ownAbstrMap->unref();
  ownAbstrMap = nullptr;
  delete contextMap;
  contextMap = nullptr;
  for (int i = 0; i < numFields; ++i) {
    delete fieldComp[i];
    fieldComp[i] = nullptr;
  }
  // The detectors stay with the viewed base.
  for (int i = 0; i < numDetectors; ++i) detectorArray[i] = nullptr;
  numDetectors = 0;
}

DastInfoMap* DastAbstractBase::get_info_map(int i) const {
  if (i < 0 || i >= numFields) return ownAbstrMap;
  return DastBase::get_info_map(i);
}
