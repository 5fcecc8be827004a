#include "kernel/dime/dime_auto_method_extension.h"

#include <algorithm>
#include <climits>

#include "kernel/tera/tera_instant_auto_data.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_filemap_mem.h"

namespace {

const char kFile[] = "dime_auto_method_extension";

int fail(int line, const char* statement) { return zod_error(kFile, line, statement, -1, 0, -1); }

}  // namespace

DimeAutoMethodExt::DimeAutoMethodExt(ZodFileMapMem* mem, Large num_items, Large num_infos,
                                     bool has_reverse, const TeraMap* tera_map, int build_options,
                                     const TeraTransform* phonetics)
    : instAuto(tera_map, mem, build_options, phonetics),
      hitList(mem, 0),
      revList(has_reverse ? std::make_unique<ZodFileMapArray<unsigned int>>(mem, BLOCK_SIZE, FM_NONE)
                          : nullptr),
      firstItemId(num_items),
      firstBaseId(num_infos) {}

DimeAutoMethodExt::~DimeAutoMethodExt() = default;

int DimeAutoMethodExt::create() {
  isValid = false;
  if (instAuto.ext_create() < 0) return fail(__LINE__, "instAuto.ext_create()");
  if (hitList.create() < 0) return fail(__LINE__, "hitList.create()");
  if (revList != nullptr && revList->create() < 0) return fail(__LINE__, "revList->create()");
  isValid = true;
  return 0;
}

int DimeAutoMethodExt::load() {
  isValid = false;
  if (instAuto.ext_load() < 0) return fail(__LINE__, "instAuto.ext_load()");
  if (hitList.load() < 0) return fail(__LINE__, "hitList.load()");
  if (revList != nullptr && revList->load() < 0) return fail(__LINE__, "revList->load()");
  isValid = true;
  return 0;
}

Large DimeAutoMethodExt::append_item(const char* item_str) {
  if (!isValid || item_str == nullptr)
    return zod_error(kFile, __LINE__, "isValid && item_str", -1, 0, FM_NONE);
  // A string added before keeps its item: one item per distinct string.
  ZodAttach at;
  Large* known = nullptr;
  if (instAuto.get_infos_in_open_snapshot(item_str, &known, &at) > 0 && known != nullptr)
    return known[0];
  // Above every key with hits and every id the automaton holds: an append
  // whose hit failed must not leave its id to the next string.
  Large next = firstItemId + 1;
  const Large keys = hitList.get_num_items(true) + hitList.idxOffset;
  if (keys > 0) next = std::max(next, keys);
  const TeraAutoInstantData* fwd = instAuto.forwardAutoData;
  if (fwd != nullptr && fwd->instantTrie.sharedRoot != nullptr) {
    const Large max_id = shared_load_acquire(&fwd->instantTrie.sharedRoot->maxIdArrayIdx);
    if (max_id != FM_NONE && max_id >= next) next = max_id + 1;
  }
  if (next == FM_NONE) return zod_error(kFile, __LINE__, "next item id", -1, 0, FM_NONE);
  if (instAuto.append_entry(next, item_str) == FM_NONE)
    return zod_error(kFile, __LINE__, "instAuto.append_entry(item_id, item_str)", -1, 0, FM_NONE);
  return next;
}

int DimeAutoMethodExt::add_hit(Large base_id, Large method_id) {
  if (!isValid) return fail(__LINE__, "isValid");
  if (hitList.append(method_id, base_id) < 0) return fail(__LINE__, "hitList.append(method_id, base_id)");
  // The array raises its count only after the element is written.
  if (revList != nullptr && revList->set(base_id, static_cast<unsigned int>(method_id)) < 0)
    return fail(__LINE__, "revList->set(base_id, method_id)");
  return 0;
}

Large DimeAutoMethodExt::get_num_items() const {
  if (instAuto.forwardAutoData == nullptr) return FM_NONE;
  const VInt paths = instAuto.forwardAutoData->get_num_paths();
  return paths > 0 ? static_cast<Large>(paths - 1) : 0;
}

char* DimeAutoMethodExt::get_item_string(Large item_id, ZodAttach* at) const {
  if (item_id > static_cast<Large>(INT_MAX)) return nullptr;
  return instAuto.get_string(static_cast<int>(item_id), at);
}

Large DimeAutoMethodExt::get_item_of(Large base_id) const {
  return revList != nullptr ? revList->get(base_id) : FM_NONE;
}

int DimeAutoMethodExt::set_from_limit(Large base_id) {
  hitList.set_from_limit(base_id);
  instAuto.set_from_limit(0);
  return 0;
}

int DimeAutoMethodExt::snapshot_len() const { return instAuto.snapshot_len() + hitList.snapshot_len(); }

int DimeAutoMethodExt::create_snapshot(SnapshotIter* iter) const {
  int n = instAuto.create_snapshot(iter);
  return n + hitList.create_snapshot(iter);
}

int DimeAutoMethodExt::activate_snapshot(SnapshotIter* iter) {
  int n = instAuto.activate_snapshot(iter);
  return n + hitList.activate_snapshot(iter);
}

int DimeAutoMethodExt::release_snapshot() {
  if (instAuto.release_snapshot() < 0) return fail(__LINE__, "instAuto.release_snapshot()");
  if (hitList.release_snapshot() < 0) return fail(__LINE__, "hitList.release_snapshot()");
  return 0;
}

int DimeAutoMethodExt::clean_snapshot(SnapshotIter* iter) {
  int n = instAuto.clean_snapshot(iter);
  return n + hitList.clean_snapshot(iter);
}
