#include "kernel/dime/dime_edit_method_extension.h"

#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_filemap_mem.h"

namespace {

const char kFile[] = "dime_edit_method_extension";

}  // namespace

DimeEditMethodExt::DimeEditMethodExt(ZodFileMapMem* mem, Large num_items, Large num_infos,
                                     bool has_reverse, const TeraMap* edit_map,
                                     const TeraTransform* phone_trans)
    : instEdit(mem, edit_map, num_items, phone_trans),
      infoHandle(mem, 0),
      revList(has_reverse ? new InstLargeArray(mem, REV_BLOCK_SIZE, FM_NONE) : nullptr),
      firstMethodId(num_items),
      firstBaseId(num_infos) {}

DimeEditMethodExt::~DimeEditMethodExt() { delete revList; }

int DimeEditMethodExt::create() {
  if (instEdit.ext_create() < 0) return zod_error(kFile, __LINE__, "instEdit.ext_create()", -1, 0, -1);
  if (infoHandle.create() < 0) return zod_error(kFile, __LINE__, "infoHandle.create()", -1, 0, -1);
  if (revList != nullptr && revList->create() < 0)
    return zod_error(kFile, __LINE__, "revList->create()", -1, 0, -1);
  return 0;
}

int DimeEditMethodExt::load() {
  if (instEdit.ext_load() < 0) return zod_error(kFile, __LINE__, "instEdit.ext_load()", -1, 0, -1);
  if (infoHandle.load() < 0) return zod_error(kFile, __LINE__, "infoHandle.load()", -1, 0, -1);
  if (revList != nullptr && revList->load() < 0)
    return zod_error(kFile, __LINE__, "revList->load()", -1, 0, -1);
  return 0;
}

int DimeEditMethodExt::recall(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model,
                              int options, int orig_weight, ZodReporter* rep) const {
  return instEdit.recall(result, mode, model, options, orig_weight, rep);
}

int DimeEditMethodExt::scan(TeraScanGraph* graph, TeraEval::Model model, int options,
                            TeraSplitResult* split, int orig_weight) const {
  return instEdit.scan(graph, model, options, split, orig_weight, nullptr);
}

Large DimeEditMethodExt::append_item(Large base_id, const char* item_str) {
  Large method_id = instEdit.append_entry(base_id, item_str);
  if (method_id == FM_NONE) return FM_NONE;
  return add_hit(base_id, method_id) < 0 ? FM_NONE : base_id;
}

int DimeEditMethodExt::add_hit(Large base_id, Large method_id) {
  if (base_id == FM_NONE || method_id == FM_NONE) return -1;
  // The record-to-entry array first: nobody looks a record up there before
  // the diff that adds it is published, so a failure below only has to put
  // the element back (its block exists by then: nothing allocates).
  const unsigned int before = revList != nullptr ? revList->get(base_id) : 0;
  if (revList != nullptr && revList->set(base_id, static_cast<unsigned int>(method_id)) < 0)
    return -1;
  if (infoHandle.append(method_id, base_id) < 0) {
    if (revList != nullptr) revList->set(base_id, before);
    return -1;
  }
  return 0;
}

Large DimeEditMethodExt::get_item(Large base_id) const {
  return revList != nullptr ? static_cast<Large>(revList->get(base_id)) : FM_NONE;
}

const char* DimeEditMethodExt::get_entry(Large method_id, ZodAttach* at) const {
  return instEdit.get_entry(method_id, at);
}

int DimeEditMethodExt::set_from_limit(Large base_id) { return infoHandle.set_from_limit(base_id); }

int DimeEditMethodExt::snapshot_len() const {
  return instEdit.snapshot_len() + infoHandle.snapshot_len();
}

int DimeEditMethodExt::create_snapshot(SnapshotIter* iter) const {
  int n = instEdit.create_snapshot(iter);
  return n + infoHandle.create_snapshot(iter);
}

int DimeEditMethodExt::activate_snapshot(SnapshotIter* iter) {
  int n = instEdit.activate_snapshot(iter);
  return n + infoHandle.activate_snapshot(iter);
}

int DimeEditMethodExt::release_snapshot() {
  int a = instEdit.release_snapshot();
  int b = infoHandle.release_snapshot();
  return a < 0 || b < 0 ? -1 : 0;
}

int DimeEditMethodExt::clean_snapshot(SnapshotIter* iter) {
  int n = instEdit.clean_snapshot(iter);
  return n + infoHandle.clean_snapshot(iter);
}
