#include "kernel/dime/dime_date_method_extension.h"

#include <algorithm>
#include <cstdlib>

#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/dime_date.h"
#include "kernel/dime/dime_date_recall_options.h"
#include "kernel/dime/dime_method_common.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

namespace {

const char kFile[] = "dime_date_method_extension";

// Differences at or above it are not rated: no date is that far from another
// of the same precision.
constexpr long kMaxDiff = 0x7FFFFF;

bool verbose_on() {
  static int verbose = ZodTracer::announce("INSTANT_UPDATE_VERBOSE", &verbose, __FILE__, __LINE__);
  return verbose != 0;
}

void trace_limit(const char* operation, unsigned limit) {
  if (verbose_on())
    ZodReporter::use_default()->printf("[IU_VERBOSE] %s DimeDateMethodExt::valueLimitTo = %u",
                                       operation, limit);
}

}  // namespace

DimeDateMethodExt::DimeDateMethodExt(ZodFileMapMem* mem, Large first_item, Large first_base,
                                     bool has_reverse, bool has_strings,
                                     const TeraMap* string_map)
    : valueStorage(mem, BLOCK_SIZE, -1),
      instantAuto(has_strings ? std::make_unique<TeraAutoInstant>(string_map, mem, 0, nullptr)
                              : nullptr),
      hitList(mem, first_item),
      revList(has_reverse ? std::make_unique<ZodInstMultiInfo>(mem, first_base) : nullptr),
      firstItemId(first_item),
      firstBaseId(first_base) {}

DimeDateMethodExt::~DimeDateMethodExt() = default;

int DimeDateMethodExt::create() {
  isValid = false;
  knownValues.clear();
  knownCount = 0;
  if (valueStorage.create() < 0) return dime_fail(kFile, __LINE__, "valueStorage.create()");
  if (hitList.create() < 0) return dime_fail(kFile, __LINE__, "hitList.create()");
  if (revList != nullptr && revList->create() < 0)
    return dime_fail(kFile, __LINE__, "revList->create()");
  if (instantAuto != nullptr && instantAuto->ext_create() < 0)
    return dime_fail(kFile, __LINE__, "instantAuto->ext_create()");
  isValid = true;
  return 0;
}

int DimeDateMethodExt::load() {
  isValid = false;
  knownValues.clear();
  knownCount = 0;
  if (valueStorage.load() < 0) return dime_fail(kFile, __LINE__, "valueStorage.load()");
  if (hitList.load() < 0) return dime_fail(kFile, __LINE__, "hitList.load()");
  if (revList != nullptr && revList->load() < 0) return dime_fail(kFile, __LINE__, "revList->load()");
  if (instantAuto != nullptr && instantAuto->ext_load() < 0)
    return dime_fail(kFile, __LINE__, "instantAuto->ext_load()");
  isValid = true;
  return 0;
}

// ---------------------------------------------------------------- writer

Large DimeDateMethodExt::append_item(int value) {
  if (!isValid) return zod_error(kFile, __LINE__, "isValid", -1, 0, FM_NONE);
  // Learn what any writer appended since the last call; the scan is bounded
  // by the blocks the map really holds.
  const Large stored = valueStorage.get_num_backed(valueStorage.get_num_items());
  for (; knownCount < stored; ++knownCount)
    knownValues.emplace(valueStorage.get(knownCount), knownCount);
  const auto known = knownValues.find(value);
  if (known != knownValues.end()) return firstItemId + known->second;
  const Large idx = valueStorage.append(value);
  if (idx == FM_NONE || idx >= FM_NONE - firstItemId)
    return zod_error(kFile, __LINE__, "valueStorage.append(value)", -1, 0, FM_NONE);
  return firstItemId + idx;
}

int DimeDateMethodExt::add_hit(Large base_id, Large item) {
  if (!isValid) return dime_fail(kFile, __LINE__, "isValid");
  if (hitList.append(item, base_id) < 0) return dime_fail(kFile, __LINE__, "hitList.append(item, base_id)");
  if (revList != nullptr && revList->append(base_id, item) < 0)
    return dime_fail(kFile, __LINE__, "revList->append(base_id, item)");
  return 0;
}

int DimeDateMethodExt::append_string(Large base_id, const char* text) {
  if (!isValid) return dime_fail(kFile, __LINE__, "isValid");
  if (instantAuto == nullptr || text == nullptr || *text == 0) return 0;
  if (instantAuto->append_entry(base_id, text) == FM_NONE)
    return dime_fail(kFile, __LINE__, "instantAuto->append_entry(base_id, text)");
  return 0;
}

int DimeDateMethodExt::set_from_limit(Large base_id) {
  if (instantAuto != nullptr) instantAuto->set_from_limit(base_id);
  hitList.set_from_limit(base_id);
  return 0;
}

// ---------------------------------------------------------------- readers

Large DimeDateMethodExt::get_num_items() const {
  const Large stored = valueStorage.get_num_items();
  return valueLimitTo == NO_LIMIT ? stored : std::min<Large>(valueLimitTo, stored);
}

Large DimeDateMethodExt::item_of(Large base_id) const {
  if (revList == nullptr || base_id < firstBaseId || base_id == FM_NONE) return FM_NONE;
  return revList->get_first(base_id);
}

const volatile int* DimeDateMethodExt::show(Large base_id) const {
  const Large item = item_of(base_id);
  if (item == FM_NONE || item < firstItemId) return nullptr;
  const Large idx = item - firstItemId;
  if (valueLimitTo != NO_LIMIT && idx >= valueLimitTo) return nullptr;
  return get_item(item);
}

int DimeDateMethodExt::get_date(Large base_id) const {
  const volatile int* cell = show(base_id);
  return cell == nullptr ? -1 : *cell;
}

const volatile int* DimeDateMethodExt::get_item(Large item) const {
  if (item < firstItemId || item == FM_NONE) return nullptr;
  const Large idx = item - firstItemId;
  if (idx >= valueStorage.get_num_items()) return nullptr;
  return valueStorage.get_ref(idx);
}

int DimeDateMethodExt::get_items(Large base_id, Large** items, ZodAttach* at) const {
  const Large item = item_of(base_id);
  if (item == FM_NONE || items == nullptr || at == nullptr) return 0;
  *items = static_cast<Large*>(at->alloc(sizeof(Large)));
  **items = item;
  return 1;
}

Large DimeDateMethodExt::visible_items() const {
  // A count another process wrote is trusted only as far as its blocks go.
  const Large n = get_num_items();
  return valueStorage.get_num_backed(n);
}

int DimeDateMethodExt::add_cand(int value, Large index, int quality, int format,
                                TeraResult* result) const {
  if (result == nullptr || !result->accept(quality)) return 0;
  const Large* ids = nullptr;
  const Large n = hitList.get_forward(firstItemId + index, &ids, result);
  if (n == 0 || n == FM_NONE || ids == nullptr) return 0;
  char buffer[DimeDateMethod::PRINT_BUFFER];
  DimeDateMethod::print_time(value, buffer, static_cast<DimeDateMethod::DateFormat>(format));
  const char* text = result->attach(buffer);
  TeraCand* cand = n == 1 ? new TeraCand(ids[0], text) : new TeraCand(static_cast<int>(n), ids, text);
  result->add(quality, cand);
  return 0;
}

int DimeDateMethodExt::exact_query(int value, int format, TeraResult* result) const {
  return exact_values(&value, 1, format, result);
}

int DimeDateMethodExt::exact_values(const int* values, int count, int format,
                                    TeraResult* result) const {
  if (result == nullptr || (values == nullptr && count > 0))
    return dime_fail(kFile, __LINE__, "result && values");
  if (count <= 0) return 0;
  const int* end = values + count;
  const Large n = visible_items();
  for (Large i = 0; i < n; ++i) {
    const int value = valueStorage.get(i);
    if (value > 0 && std::binary_search(values, end, value)) add_cand(value, i, 255, format, result);
  }
  return 0;
}

int DimeDateMethodExt::rate_items(int start, int end, int format, int minimum, int penalty,
                                  TeraResult* result, const DimeDateRecallOptions* options) const {
  if (result == nullptr || options == nullptr) return dime_fail(kFile, __LINE__, "result && options");
  const Large n = visible_items();
  for (Large i = 0; i < n; ++i) {
    const int value = valueStorage.get(i);
    // Records whose text is no date hold 0: no query finds them.
    if (value <= 0) continue;
    long diff = 0;
    if (value < start) diff = static_cast<long>(start) - value;
    else if (value > end) diff = static_cast<long>(value) - end;
    if (diff >= kMaxDiff) continue;
    const int quality = DimeDateMethod::get_distance_val(diff, minimum, options->get_dist_model(),
                                                         options->get_scale_factor()) -
                        penalty;
    if (quality >= 1) add_cand(value, i, quality, format, result);
  }
  return 0;
}

int DimeDateMethodExt::approx_query(int value, int format, int minimum, int penalty,
                                    TeraResult* result, const DimeDateRecallOptions* options) const {
  return rate_items(value, value, format, minimum, penalty, result, options);
}

int DimeDateMethodExt::range_query(int start, int end, int format, int minimum, TeraResult* result,
                                   const DimeDateRecallOptions* options, int penalty) const {
  if (start > end) std::swap(start, end);
  return rate_items(start, end, format, minimum, penalty, result, options);
}

int DimeDateMethodExt::exact_string(const char* query, TeraResult* result) const {
  if (result == nullptr || query == nullptr) return dime_fail(kFile, __LINE__, "query && result");
  if (instantAuto == nullptr) return 0;
  std::unique_ptr<TeraResult> found(new TeraResult(query, result));
  if (instantAuto->exact(found.get(), TeraEval::NO_GLOB) < 0)
    return dime_fail(kFile, __LINE__, "instantAuto->exact(&string_res, 0)");
  TeraResult* parts[1] = {found.get()};
  if (result->merge_by_string(1, parts) < 0)
    return dime_fail(kFile, __LINE__, "result->merge_by_string(1, &string_res)");
  return 0;
}

int DimeDateMethodExt::auto_recall(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model,
                                   int options, int max_edit, int alias_penalty, ZodReporter* rep,
                                   int weight) const {
  if (instantAuto == nullptr || result == nullptr)
    return dime_fail(kFile, __LINE__, "instantAuto && result");
  // The writer's open view has nothing to walk: its records are recalled
  // once a snapshot shows them.
  if (instantAuto->is_open()) return 0;
  if (instantAuto->recall(result, mode, model, options, max_edit, alias_penalty, rep, weight) < 0)
    return dime_fail(kFile, __LINE__,
                     "instantAuto->recall(result, mode, model, options, max_edit, alias_penalty, "
                     "rep, weight)");
  return 0;
}

int DimeDateMethodExt::merge(TeraResult* result, TeraResult* other) {
  if (result == nullptr) return -1;
  if (other == nullptr || other == result) return 0;
  other->high_first();
  TeraCandGroup* groups = other->detach_group_list();
  while (groups != nullptr) {
    TeraCandGroup* group = groups;
    groups = group->nextGroup;
    TeraCand* cand = group->detach_cand_list();
    while (cand != nullptr) {
      TeraCand* next = cand->nextCand;
      cand->nextCand = nullptr;
      result->add(group->candValue, cand);
      cand = next;
    }
    delete group;
  }
  // The moved candidates' texts and id arrays live in the other's memory.
  result->ZodMerge::merge(other);
  return 0;
}

// ---------------------------------------------------------------- snapshots

int DimeDateMethodExt::snapshot_len() const {
  int n = 1 + hitList.snapshot_len();
  if (instantAuto != nullptr) n += instantAuto->snapshot_len();
  if (revList != nullptr) n += revList->snapshot_len();
  return n;
}

int DimeDateMethodExt::create_snapshot(SnapshotIter* iter) const {
  const Large count = valueStorage.get_num_items();
  iter->append(count);
  trace_limit("Create", count);
  int n = 1;
  if (instantAuto != nullptr) n += instantAuto->create_snapshot(iter);
  n += hitList.create_snapshot(iter);
  if (revList != nullptr) n += revList->create_snapshot(iter);
  return n;
}

int DimeDateMethodExt::activate_snapshot(SnapshotIter* iter) {
  valueLimitTo = iter->fetch();
  trace_limit("Activate", valueLimitTo);
  int n = 1;
  if (instantAuto != nullptr) n += instantAuto->activate_snapshot(iter);
  n += hitList.activate_snapshot(iter);
  if (revList != nullptr) n += revList->activate_snapshot(iter);
  return n;
}

int DimeDateMethodExt::release_snapshot() {
  valueLimitTo = NO_LIMIT;
  trace_limit("Release", valueLimitTo);
  if (instantAuto != nullptr && instantAuto->release_snapshot() < 0)
    return dime_fail(kFile, __LINE__, "instantAuto->release_snapshot()");
  if (hitList.release_snapshot() < 0) return dime_fail(kFile, __LINE__, "hitList.release_snapshot()");
  if (revList != nullptr && revList->release_snapshot() < 0)
    return dime_fail(kFile, __LINE__, "revList->release_snapshot()");
  return 0;
}

int DimeDateMethodExt::clean_snapshot(SnapshotIter* iter) {
  const Large count = iter->fetch();
  trace_limit("Clean", count);
  int n = 1;
  if (instantAuto != nullptr) n += instantAuto->clean_snapshot(iter);
  n += hitList.clean_snapshot(iter);
  if (revList != nullptr) n += revList->clean_snapshot(iter);
  return n;
}

// ---------------------------------------------------------------- method side

int DimeDateMethod::instant_extend(ZodFileMapMem* mem, Large first_base_id, Large field_type) {
  if (mem == nullptr) return dime_fail(kFile, __LINE__, "mem");
  // A field without its own index keeps neither entries nor record ids.
  const bool primary = (field_type & FIELD_INDEXED) != 0;
  const Large first_item = primary ? static_cast<Large>(numEntry) : 0;
  const Large first_base = primary ? first_base_id : 0;
  const bool reverse = primary && (field_type & FIELD_IN_INDEX) != 0;
  const bool strings = (dateFeatures & NO_STRING_RECALL) == 0;
  set_extension(new DimeDateMethodExt(mem, first_item, first_base, reverse, strings,
                                      &prepareMap));
  return 0;
}

int DimeDateMethod::set_instant_enabled(bool value) {
  if (value && instExt == nullptr) {
    ZodReporter::ev_wprintf(ZodReporter::use_default(), "Date method has no instant extension.\n");
    return -1;
  }
  instEnabled = value;
  return 0;
}

Large DimeDateMethod::add_instant_item(Large base_id, const char* entry_str, ZodReporter* rep) {
  if (instExt == nullptr) return static_cast<Large>(dime_fail(kFile, __LINE__, "instExt"));
  const int value = scan_time(entry_str, dateFormat, &monthFinder, rep);
  const Large item = instExt->append_item(value < 0 ? 0 : value);
  if (item == FM_NONE) return static_cast<Large>(dime_fail(kFile, __LINE__, "instExt->append_item(value)"));
  if (instExt->add_hit(base_id, item) < 0)
    return static_cast<Large>(dime_fail(kFile, __LINE__, "instExt->add_hit(base_id, item)"));
  if (instExt->append_string(base_id, entry_str) < 0)
    return static_cast<Large>(dime_fail(kFile, __LINE__, "instExt->append_string(base_id, entry_str)"));
  return base_id;
}
