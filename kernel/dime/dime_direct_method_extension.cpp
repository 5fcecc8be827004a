#include "kernel/dime/dime_direct_method_extension.h"

#include "kernel/dime/dime_direct.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

namespace {

const char kFile[] = "dime_direct_method_extension";

int fail(int line, const char* statement) { return zod_error(kFile, line, statement, -1, 0, -1); }

int instant_verbose() {
  static int verbose = ZodTracer::announce("INSTANT_UPDATE_VERBOSE", &verbose, __FILE__, __LINE__);
  return verbose;
}

}  // namespace

DimeDirectMethodExt::DimeDirectMethodExt(ZodFileMapMem* mem, Large first_item_id, Large first_base_id,
                                         bool reverse)
    : idxStorage(std::make_unique<InstIntArray>(mem, BLOCK_SIZE, -1)),
      hitList(first_base_id != 0 ? std::make_unique<ZodInstMultiInfo>(mem, 0) : nullptr),
      revList(reverse ? std::make_unique<ZodInstMultiInfo>(mem, first_base_id) : nullptr),
      firstItemId(first_item_id),
      firstBaseId(first_base_id) {}

DimeDirectMethodExt::~DimeDirectMethodExt() = default;

int DimeDirectMethodExt::create() {
  if (idxStorage->create() < 0) return fail(__LINE__, "idxStorage->create()");
  if (hitList != nullptr && hitList->create() < 0) return fail(__LINE__, "hitList->create()");
  if (revList != nullptr && revList->create() < 0) return fail(__LINE__, "revList->create()");
  return 0;
}

int DimeDirectMethodExt::load() {
  // The array's load prints which of the three checks failed.
  if (idxStorage->load() < 0) return fail(__LINE__, "idxStorage->load()");
  if (hitList != nullptr && hitList->load() < 0) return fail(__LINE__, "hitList->load()");
  if (revList != nullptr && revList->load() < 0) return fail(__LINE__, "revList->load()");
  fill_speedup_structure();
  return 0;
}

void DimeDirectMethodExt::fill_speedup_structure() {
  const Large n = visible_keys();
  for (Large i = 0; i < n; ++i) {
    const int key = idxStorage->get(i);
    if (key >= 0) idByItem[key] = i + firstItemId;
  }
  ZodReporter::ev_iprintf(ZodReporter::use_default(),
                          "Filled direct method speedup structure with %i entries", (int)n);
}

Large DimeDirectMethodExt::append_item(int key) {
  unsigned int& entry = idByItem[key];
  if (entry != FM_NONE) return entry;
  const Large idx = idxStorage->get_num_items();
  if (idx >= FM_NONE - firstItemId) {
    idByItem.erase(key);
    return zod_error(kFile, __LINE__, "item id range", -1, 0, FM_NONE);
  }
  // The array writes the key before it raises the shared count past it.
  if (idxStorage->set(idx, key) < 0) {
    idByItem.erase(key);
    return zod_error(kFile, __LINE__, "idxStorage->set(idx, key)", -1, 0, FM_NONE);
  }
  idByItem[key] = idx + firstItemId;
  return idx + firstItemId;
}

int DimeDirectMethodExt::add_hit(Large base_id, Large item_id) {
  if (hitList == nullptr) return 0;
  if (hitList->append(item_id, base_id) < 0) return fail(__LINE__, "hitList->append(item_id, base_id)");
  if (revList != nullptr && revList->append(base_id, item_id) < 0)
    return fail(__LINE__, "revList->append(base_id, item_id)");
  return 0;
}

Large DimeDirectMethodExt::visible_keys() const {
  Large n = idxStorage->get_num_items();
  if (toItemId != FM_NONE && toItemId < n) n = toItemId;
  // A damaged map may claim more keys than its blocks hold.
  return idxStorage->get_num_backed(n);
}

Large DimeDirectMethodExt::get_num_items() const {
  return toItemId != FM_NONE ? toItemId : idxStorage->get_num_items();
}

Large DimeDirectMethodExt::get_hits(Large item_id, const Large** ids, ZodAttach* at) const {
  *ids = nullptr;
  if (hitList == nullptr) return 0;
  Large n = hitList->get_forward(item_id, ids, at);
  return n == FM_NONE ? 0 : n;
}

int DimeDirectMethodExt::scan(const DimeDirectQuery& query, TeraResult* result) const {
  if (idxStorage == nullptr) return -1;
  // Without a hit list no record can be named: item ids are no record ids.
  if (hitList == nullptr) return 0;
  const Large n = visible_keys();
  for (Large i = 0; i < n; ++i) {
    const int key = idxStorage->get(i);
    if (key < 0) continue;
    const int q = query.compare_item(key);
    if (q <= 0 || !result->accept(q)) continue;
    const Large* ids = nullptr;
    const Large num = get_hits(i + firstItemId, &ids, result);
    if (num == 0) continue;
    result->add(q, new TeraCand((int)num, ids, direct_key_text(key, result)));
  }
  return 0;
}

char* DimeDirectMethodExt::get_item(Large item_id, ZodAttach* at) const {
  if (at == nullptr || item_id < firstItemId) return nullptr;
  const Large idx = item_id - firstItemId;
  if (idx >= visible_keys()) return nullptr;
  const int key = idxStorage->get(idx);
  return key < 0 ? nullptr : direct_key_text(key, at);
}

int DimeDirectMethodExt::get_items(Large base_id, Large** items, ZodAttach* at) const {
  *items = nullptr;
  if (revList == nullptr) return 0;
  const Large item = revList->get_first(base_id);
  if (item == FM_NONE) return 0;
  Large* out = static_cast<Large*>(at->alloc(sizeof(Large)));
  out[0] = item;
  *items = out;
  return 1;
}

int DimeDirectMethodExt::set_from_limit(Large base_id) {
  if (hitList != nullptr) hitList->set_from_limit(base_id);
  return 0;
}

void DimeDirectMethodExt::trace(const char* operation) const {
  if (!instant_verbose()) return;
  ZodReporter::use_default()->printf("[IU_VERBOSE] %s DimeDirectMethodExt::toItemId = %u", operation,
                                     toItemId);
}

int DimeDirectMethodExt::snapshot_len() const {
  return 1 + (hitList ? hitList->snapshot_len() : 0) + (revList ? revList->snapshot_len() : 0);
}

int DimeDirectMethodExt::create_snapshot(SnapshotIter* iter) const {
  const Large count = idxStorage->get_num_items();
  iter->append(count);
  if (instant_verbose())
    ZodReporter::use_default()->printf("[IU_VERBOSE] Create DimeDirectMethodExt::toItemId = %u", count);
  int n = 1;
  if (hitList != nullptr) n += hitList->create_snapshot(iter);
  if (revList != nullptr) n += revList->create_snapshot(iter);
  return n;
}

int DimeDirectMethodExt::activate_snapshot(SnapshotIter* iter) {
  toItemId = iter->fetch();
  trace("Activate");
  int n = 1;
  if (hitList != nullptr) n += hitList->activate_snapshot(iter);
  if (revList != nullptr) n += revList->activate_snapshot(iter);
  return n;
}

int DimeDirectMethodExt::release_snapshot() {
  toItemId = FM_NONE;
  trace("Release");
  if (hitList != nullptr) hitList->release_snapshot();
  if (revList != nullptr) revList->release_snapshot();
  return 0;
}

int DimeDirectMethodExt::clean_snapshot(SnapshotIter* iter) {
  const Large count = iter->fetch();
  if (instant_verbose())
    ZodReporter::use_default()->printf("[IU_VERBOSE] Clean DimeDirectMethodExt::toItemId = %u", count);
  int n = 1;
  if (hitList != nullptr) n += hitList->clean_snapshot(iter);
  if (revList != nullptr) n += revList->clean_snapshot(iter);
  return n;
}
