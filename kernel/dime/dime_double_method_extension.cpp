#include "kernel/dime/dime_double_method_extension.h"

#include <algorithm>

#include "kernel/dime/dime_double.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

namespace {

const char kFile[] = "dime_double_method_extension";

int fail(int line, const char* statement) { return zod_error(kFile, line, statement, -1, 0, -1); }

int instant_verbose() {
  static int verbose = ZodTracer::announce("INSTANT_UPDATE_VERBOSE", &verbose, __FILE__, __LINE__);
  return verbose;
}

void trace_limit(const char* operation, Large value_limit) {
  if (!instant_verbose()) return;
  ZodReporter::use_default()->printf("[IU_VERBOSE] %s DimeDoubleMethodExt::valueLimitTo = %u", operation,
                                     value_limit);
}

}  // namespace

DimeDoubleMethodExt::DimeDoubleMethodExt(ZodFileMapMem* mem, Large first_item_id, Large first_base_id,
                                         bool reverse)
    : valueStorage(mem, BLOCK_SIZE, 0.0),
      hitList(mem, first_item_id),
      revList(reverse ? std::make_unique<ZodInstMultiInfo>(mem, first_base_id) : nullptr),
      firstItemId(first_item_id),
      firstBaseId(first_base_id) {}

DimeDoubleMethodExt::~DimeDoubleMethodExt() = default;

int DimeDoubleMethodExt::create() {
  if (valueStorage.create() < 0) return fail(__LINE__, "valueStorage.create()");
  if (hitList.create() < 0) return fail(__LINE__, "hitList.create()");
  if (revList != nullptr && revList->create() < 0) return fail(__LINE__, "revList->create()");
  return 0;
}

int DimeDoubleMethodExt::load() {
  if (valueStorage.load() < 0) return fail(__LINE__, "valueStorage.load()");
  if (hitList.load() < 0) return fail(__LINE__, "hitList.load()");
  if (revList != nullptr && revList->load() < 0) return fail(__LINE__, "revList->load()");
  return 0;
}

Large DimeDoubleMethodExt::visible(Large num) const {
  return valueStorage.get_num_backed(std::min(num, valueStorage.get_num_items()));
}

Large DimeDoubleMethodExt::append_item(double value) {
  if (valueStorage.get_root() == nullptr)
    return zod_error(kFile, __LINE__, "valueStorage created or loaded", -1, 0, FM_NONE);
  // One item per distinct value: NaN equals nothing and always gets a new one.
  const Large count = valueStorage.get_num_items();
  const Large known = visible(count);
  double block[BLOCK_SIZE];
  for (Large i = 0; i < known;) {
    const Large n = valueStorage.get(i, std::min<Large>(known - i, BLOCK_SIZE), block);
    if (n == 0) break;
    for (Large k = 0; k < n; ++k)
      if (block[k] == value) return i + k + firstItemId;
    i += n;
  }
  if (count >= FM_NONE - firstItemId)
    return zod_error(kFile, __LINE__, "item id below FM_NONE", -1, 0, FM_NONE);
  // `set` writes the value before it raises the shared count.
  if (valueStorage.set(count, value) < 0)
    return zod_error(kFile, __LINE__, "valueStorage.set(index, value)", -1, 0, FM_NONE);
  return count + firstItemId;
}

int DimeDoubleMethodExt::add_hit(Large base_id, Large item_id) {
  if (hitList.append(item_id, base_id) < 0) return fail(__LINE__, "hitList.append(item_id, base_id)");
  if (revList != nullptr && revList->append(base_id, item_id) < 0)
    return fail(__LINE__, "revList->append(base_id, item_id)");
  return 0;
}

int DimeDoubleMethodExt::scan(const DoubleQuery* query, TeraResult* result) const {
  // A query that did not read scores every item 0: none can be a candidate.
  if (query == nullptr || query->doubleMethod == nullptr) return 0;
  const DimeDoubleMethod& method = *query->doubleMethod;
  const Large n = visible(get_num_items());
  double block[BLOCK_SIZE];
  for (Large i = 0; i < n;) {
    const Large got = valueStorage.get(i, std::min<Large>(n - i, BLOCK_SIZE), block);
    if (got == 0) break;
    for (Large k = 0; k < got; ++k) {
      const double v = block[k];
      const int quality = method.compare(query->fromQuery, query->toQuery, v, query->evalType);
      // Quality 0 is no match, as in the walk over the built keys.
      if (quality <= 0 || !result->accept(quality)) continue;
      const Large* ids = nullptr;
      const Large num = hitList.get_forward(i + k + firstItemId, &ids, result);
      if (num == 0 || num == FM_NONE || ids == nullptr) continue;
      const char* text = method.print(v, result);
      TeraCand* cand = num == 1 ? new TeraCand(ids[0], text) : new TeraCand((int)num, ids, text);
      result->add(quality, cand);
    }
    i += got;
  }
  return 0;
}

Large DimeDoubleMethodExt::get_num_items() const {
  return valueLimitTo != FM_NONE ? valueLimitTo : valueStorage.get_num_items();
}

bool DimeDoubleMethodExt::get_value(Large item_id, double* value) const {
  if (item_id < firstItemId) return false;
  const Large index = item_id - firstItemId;
  if (index >= std::min(get_num_items(), valueStorage.get_num_items())) return false;
  *value = valueStorage.get(index);
  return true;
}

Large DimeDoubleMethodExt::get_item_of(Large base_id) const {
  if (revList == nullptr || base_id < firstBaseId) return FM_NONE;
  return revList->get_first(base_id);
}

char* DimeDoubleMethodExt::show(Large base_id, const DimeDoubleMethod& method, ZodAttach* at) const {
  double value = 0.0;
  if (!get_value(get_item_of(base_id), &value)) return nullptr;
  return method.print(value, at);
}

int DimeDoubleMethodExt::get_items(Large base_id, Large** items, ZodAttach* at) const {
  const Large item = get_item_of(base_id);
  if (item == FM_NONE) return 0;
  auto* out = static_cast<Large*>(at->alloc(sizeof(Large)));
  out[0] = item;
  *items = out;
  return 1;
}

int DimeDoubleMethodExt::set_from_limit(Large base_id) {
  hitList.set_from_limit(base_id);
  return 0;
}

int DimeDoubleMethodExt::snapshot_len() const {
  return 1 + hitList.snapshot_len() + (revList != nullptr ? revList->snapshot_len() : 0);
}

int DimeDoubleMethodExt::create_snapshot(SnapshotIter* iter) const {
  const Large count = valueStorage.get_num_items();
  iter->append(count);
  trace_limit("Create", count);
  int n = 1 + hitList.create_snapshot(iter);
  if (revList != nullptr) n += revList->create_snapshot(iter);
  return n;
}

int DimeDoubleMethodExt::activate_snapshot(SnapshotIter* iter) {
  valueLimitTo = iter->fetch();
  trace_limit("Activate", valueLimitTo);
  int n = 1 + hitList.activate_snapshot(iter);
  if (revList != nullptr) n += revList->activate_snapshot(iter);
  return n;
}

int DimeDoubleMethodExt::release_snapshot() {
  valueLimitTo = FM_NONE;
  trace_limit("Release", valueLimitTo);
  if (hitList.release_snapshot() < 0) return fail(__LINE__, "hitList.release_snapshot()");
  if (revList != nullptr && revList->release_snapshot() < 0) return fail(__LINE__, "revList->release_snapshot()");
  return 0;
}

int DimeDoubleMethodExt::clean_snapshot(SnapshotIter* iter) {
  const Large skipped = iter->fetch();
  trace_limit("Clean", skipped);
  int n = 1 + hitList.clean_snapshot(iter);
  if (revList != nullptr) n += revList->clean_snapshot(iter);
  return n;
}
