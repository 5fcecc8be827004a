#include "kernel/dime/dime_uuid_method_extension.h"

#include <algorithm>

#include "kernel/dime/dime_method_common.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

namespace {

const char kFile[] = "dime_uuid_method_extension";

int fail(int line, const char* statement) { return dime_fail(kFile, line, statement); }

Large fail_item(int line, const char* statement) {
  dime_fail(kFile, line, statement);
  return FM_NONE;
}

}  // namespace

DimeUuidMethodExt::DimeUuidMethodExt(ZodFileMapMem* mem, Large first_base_id, const Uuid& nil_value)
    : valueArray(mem, BLOCK_SIZE, nil_value),
      hitList(mem, 0),
      revList(mem, first_base_id),
      firstBaseId(first_base_id),
      fromLimit(first_base_id),
      toItemId(FM_NONE) {}

DimeUuidMethodExt::~DimeUuidMethodExt() = default;

int DimeUuidMethodExt::create() {
  isValid = false;
  if (valueArray.create() < 0) return fail(__LINE__, "valueArray.create()");
  if (hitList.create() < 0) return fail(__LINE__, "hitList.create()");
  if (revList.create() < 0) return fail(__LINE__, "revList.create()");
  isValid = true;
  return 0;
}

int DimeUuidMethodExt::load() {
  isValid = false;
  if (valueArray.load() < 0) return fail(__LINE__, "valueArray.load()");
  if (hitList.load() < 0) return fail(__LINE__, "hitList.load()");
  if (revList.load() < 0) return fail(__LINE__, "revList.load()");
  isValid = true;
  return 0;
}

Large DimeUuidMethodExt::append_item(Large base_id, const Uuid& value) {
  if (!isValid) return fail_item(__LINE__, "isValid");
  // The array raises its length only after the value is written.
  const Large item = valueArray.append(value);
  if (item == FM_NONE) return fail_item(__LINE__, "valueArray.append(value)");
  if (hitList.append(item, base_id) < 0)
    return fail_item(__LINE__, "hitList.append(item, base_id)");
  if (revList.append(base_id, item) < 0)
    return fail_item(__LINE__, "revList.append(base_id, item)");
  return base_id;
}

Large DimeUuidMethodExt::get_num_items() const {
  return toItemId != FM_NONE ? toItemId : valueArray.get_num_items();
}

char* DimeUuidMethodExt::show(Large base_id, bool capital, bool no_separator, ZodAttach* owner) const {
  if (!isValid || fromLimit == FM_NONE || base_id < fromLimit || base_id < firstBaseId) return nullptr;
  const Large item = revList.get_first(base_id);
  if (item == FM_NONE || item >= valueArray.get_num_items()) return nullptr;
  return valueArray.get(item).show(capital, no_separator, owner);
}

int DimeUuidMethodExt::scan(const Uuid& value, const char* text, TeraResult* result) const {
  if (!isValid || fromLimit == FM_NONE || result == nullptr) return 0;
  // A damaged map may claim more items than its blocks hold: walk only those.
  const Large end = valueArray.get_num_backed(std::min(get_num_items(), valueArray.get_num_items()));
  int added = 0;
  // Block by block: one lookup per block, not per value.
  for (Large from = 0; from < end;) {
    const Large in_block = std::min<Large>(end - from, BLOCK_SIZE - (from % BLOCK_SIZE));
    const volatile Uuid* values = valueArray.get(from, in_block);
    for (Large k = 0; k < in_block; ++k) {
      if (values == nullptr || !value.equal(values[k])) continue;
      const Large* ids = nullptr;
      const Large n = hitList.get_forward(from + k, &ids, result);
      if (n == FM_NONE || n == 0 || ids == nullptr || n > (Large)INT32_MAX) continue;
      added += result->add(255, new TeraCand((int)n, ids, text));
    }
    from += in_block;
  }
  return added;
}

int DimeUuidMethodExt::set_from_limit(Large base_id) {
  fromLimit = base_id;
  hitList.set_from_limit(base_id);
  return 0;
}

void DimeUuidMethodExt::trace(const char* operation, Large value) {
  static int verbose = ZodTracer::announce("INSTANT_UPDATE_VERBOSE", &verbose, __FILE__, __LINE__);
  if (!verbose) return;
  ZodReporter::use_default()->printf("[IU_VERBOSE] %s DimeUuidMethodExt::toItemId = %u", operation,
                                     value);
}

int DimeUuidMethodExt::snapshot_len() const {
  return 1 + hitList.snapshot_len() + revList.snapshot_len();
}

int DimeUuidMethodExt::create_snapshot(SnapshotIter* iter) const {
  if (iter == nullptr) return 0;
  const Large items = valueArray.get_num_items();
  iter->append(items);
  trace("Create", items);
  const int n = hitList.create_snapshot(iter);
  return 1 + n + revList.create_snapshot(iter);
}

int DimeUuidMethodExt::activate_snapshot(SnapshotIter* iter) {
  if (iter == nullptr) return 0;
  toItemId = iter->fetch();
  trace("Activate", toItemId);
  const int n = hitList.activate_snapshot(iter);
  return 1 + n + revList.activate_snapshot(iter);
}

int DimeUuidMethodExt::release_snapshot() {
  toItemId = FM_NONE;
  trace("Release", toItemId);
  if (hitList.release_snapshot() < 0) return fail(__LINE__, "hitList.release_snapshot()");
  if (revList.release_snapshot() < 0) return fail(__LINE__, "revList.release_snapshot()");
  return 0;
}

int DimeUuidMethodExt::clean_snapshot(SnapshotIter* iter) {
  if (iter == nullptr) return 0;
  iter->fetch();
  trace("Clean", toItemId);
  const int n = hitList.clean_snapshot(iter);
  return 1 + n + revList.clean_snapshot(iter);
}
