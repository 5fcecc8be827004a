// Instant updates through the main-plus-incremental view: both bases take
// every diff, snapshots travel as pairs (a multi snapshot), and the view's
// id offsets follow the bases' record counts after each activation.
#include <algorithm>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_multi_base.h"
#include "kernel/dast/dast_multi_base_field.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

namespace {

int instant_verbose() {
  static int verbose = ZodTracer::announce("INSTANT_UPDATE_VERBOSE", &verbose, __FILE__, __LINE__);
  return verbose;
}

// The view's snapshot handle: one snapshot of each base. It carries no
// words of its own; callers only pass it back to the view.
class DastMultiSnapshot : public Snapshot {
public:
  Snapshot* mainSnapshot;
  Snapshot* incrSnapshot;

  DastMultiSnapshot(Snapshot* main, Snapshot* incr)
      : Snapshot(0), mainSnapshot(main), incrSnapshot(incr) {}
};

DastMultiSnapshot* as_multi(Snapshot* snapshot) { return static_cast<DastMultiSnapshot*>(snapshot); }

}  // namespace

int DastMultiBase::update_num_ids() {
  ZodTimeSection section("UPDATE_NUM_IDS");
  numMainRecords = mainBase->get_num_records();
  numOrigMainRecords = mainBase->get_num_orig_records();
  numRecords = numMainRecords - 1 + incrBase->get_num_records();
  numOrigRecords = numOrigMainRecords - 1 + incrBase->get_num_orig_records();
  time_analysis_print(0, 0, "Update the number of IDs for %d fields", numFields);
  for (int i = 0; i < numFields; ++i) fieldComp[i]->update_num_ids(numMainRecords, numOrigMainRecords);
  if (instant_verbose())
    ZodReporter::use_default()->printf(
        "[IU_VERBOSE] Updated number of records (%u, %u, %u, %u) for multi base %p",
        (unsigned)numMainRecords, (unsigned)numOrigMainRecords, (unsigned)numRecords,
        (unsigned)numOrigRecords, (void*)this);
  return 0;
}

// ---- the extension interface ----

int DastMultiBase::instant_ext_create() {
  if (instant_verbose()) ZodReporter::use_default()->printf("[IU_VERBOSE] Create extension");
  int rc = mainBase->instant_ext_create();
  if (rc < 0) return ZOD_ERROR("mainBase->instant_ext_create()", rc, -1);
  rc = incrBase->instant_ext_create();
  if (rc < 0) return ZOD_ERROR("incrBase->instant_ext_create()", rc, -1);
  return 0;
}

int DastMultiBase::instant_ext_load() {
  int rc = mainBase->instant_ext_load();
  if (rc < 0) return ZOD_ERROR("mainBase->instant_ext_load()", rc, -1);
  rc = incrBase->instant_ext_load();
  if (rc < 0) return ZOD_ERROR("incrBase->instant_ext_load()", rc, -1);
  return 0;
}

int DastMultiBase::set_instant_enabled(bool value) {
  return mainBase->set_instant_enabled(value) | incrBase->set_instant_enabled(value);
}

int DastMultiBase::instant_extend(ZodFileMapMem* mem, Large first_base_id, Large) {
  return mainBase->instant_extend(mem, first_base_id, 0) | incrBase->instant_extend(mem, first_base_id, 0);
}

// ---- snapshots ----

Huge DastMultiBase::get_to_block_id() const {
  return std::max(mainBase->get_to_block_id(), incrBase->get_to_block_id());
}

Snapshot* DastMultiBase::get_instant_snapshot() {
  if (instant_verbose())
    ZodReporter::use_default()->printf("[IU_VERBOSE] Creating multi snapshot for multi base %p", (void*)this);
  auto* multi = new DastMultiSnapshot(mainBase->get_instant_snapshot(), incrBase->get_instant_snapshot());
  if (instant_verbose())
    ZodReporter::use_default()->printf(
        "[IU_VERBOSE] Finished creating multi snapshot %p (main %p, incr %p) for multi base %p",
        (void*)multi, (void*)multi->mainSnapshot, (void*)multi->incrSnapshot, (void*)this);
  return multi;
}

Snapshot* DastMultiBase::incr_instant_snapshot_ref_count(Snapshot* snapshot) {
  if (snapshot == nullptr) return nullptr;
  DastMultiSnapshot* old = as_multi(snapshot);
  auto* multi = new DastMultiSnapshot(mainBase->incr_instant_snapshot_ref_count(old->mainSnapshot),
                                      incrBase->incr_instant_snapshot_ref_count(old->incrSnapshot));
  if (instant_verbose())
    ZodReporter::use_default()->printf(
        "[IU_VERBOSE] Created multi snapshot %p (main %p, incr %p) from snapshot %p for multi base %p",
        (void*)multi, (void*)multi->mainSnapshot, (void*)multi->incrSnapshot, (void*)snapshot,
        (void*)this);
  return multi;
}

int DastMultiBase::decr_instant_snapshot_ref_count(Snapshot* snapshot) {
  if (snapshot == nullptr) return 0;
  DastMultiSnapshot* multi = as_multi(snapshot);
  int left = mainBase->decr_instant_snapshot_ref_count(multi->mainSnapshot);
  incrBase->decr_instant_snapshot_ref_count(multi->incrSnapshot);
  if (instant_verbose())
    ZodReporter::use_default()->printf("[IU_VERBOSE] Deleted multi snapshot %p for multi base %p",
                                       (void*)snapshot, (void*)this);
  delete multi;
  return left;
}

int DastMultiBase::activate_instant_snapshot(bool enabled, Snapshot* snapshot, Huge to_block) {
  ZodTimeSection section("ACTIVATE_SNAPSHOT_MULTI_BASE");
  if (instant_verbose())
    ZodReporter::use_default()->printf("[IU_VERBOSE] Activating multi snapshot %p on multi base %p",
                                       (void*)snapshot, (void*)this);
  Snapshot* main_snapshot = snapshot ? as_multi(snapshot)->mainSnapshot : nullptr;
  Snapshot* incr_snapshot = snapshot ? as_multi(snapshot)->incrSnapshot : nullptr;
  int rc = mainBase->activate_instant_snapshot(enabled, main_snapshot, to_block) |
           incrBase->activate_instant_snapshot(enabled, incr_snapshot, 0);
  update_num_ids();
  if (instant_verbose())
    ZodReporter::use_default()->printf(
        "[IU_VERBOSE] Finished activating multi snapshot %p on multi base %p", (void*)snapshot,
        (void*)this);
  return rc;
}

int DastMultiBase::apply_instant_range(Snapshot* snapshot, Huge block_id) {
  Snapshot* main_snapshot = snapshot ? as_multi(snapshot)->mainSnapshot : nullptr;
  Snapshot* incr_snapshot = snapshot ? as_multi(snapshot)->incrSnapshot : nullptr;
  return mainBase->apply_instant_range(main_snapshot, block_id) |
         incrBase->apply_instant_range(incr_snapshot, 0);
}

// ---- deletions and diffs ----

DastInfoList* DastMultiBase::make_instant_delset(ZodAttach* at) {
  if (at == nullptr) return nullptr;
  DastInfoList* main_set = mainBase->make_instant_delset(at);
  DastInfoList* incr_set = incrBase->make_instant_delset(at);
  if (incr_set == nullptr) return main_set;
  if (incr_set->ensure_no_reference(at) < 0 || incr_set->apply_offset((int)(numMainRecords - 1), at) < 0)
    return main_set;
  if (main_set == nullptr) return incr_set;
  if (main_set->union_with(incr_set, at) < 0) return nullptr;
  return main_set;
}

int DastMultiBase::set_open_snapshot_environment() {
  return mainBase->set_open_snapshot_environment() | incrBase->set_open_snapshot_environment();
}

int DastMultiBase::create_and_publish_snapshot() {
  return mainBase->create_and_publish_snapshot() | incrBase->create_and_publish_snapshot();
}

int DastMultiBase::apply_instant_diff(const char* const* field_strs, Huge block_id, ZodReporter* rep) {
  if (instant_verbose())
    ZodReporter::use_default()->printf("[IU_VERBOSE] Applying diff on multi base %p", (void*)this);
  int rc = mainBase->apply_instant_diff(field_strs, block_id, rep) |
           incrBase->apply_instant_diff(field_strs, block_id, rep);
  if (instant_verbose())
    ZodReporter::use_default()->printf("[IU_VERBOSE] Finished applying diff on multi base %p", (void*)this);
  return rc;
}

int DastMultiBase::apply_instant_diff_snapshotted(const char* const* field_strs, Huge block_id,
                                                  ZodReporter* rep) {
  if (instant_verbose())
    ZodReporter::use_default()->printf("[IU_VERBOSE] Applying diff on multi base %p (snapshotted)",
                                       (void*)this);
  int rc = mainBase->apply_instant_diff_snapshotted(field_strs, block_id, rep) |
           incrBase->apply_instant_diff_snapshotted(field_strs, block_id, rep);
  if (instant_verbose())
    ZodReporter::use_default()->printf(
        "[IU_VERBOSE] Finished applying diff on multi base %p (snapshotted)", (void*)this);
  return rc;
}

int DastMultiBase::transfer_instant_records(DastBaseRecall* other, Huge block_id, ZodReporter* rep) {
  return mainBase->transfer_instant_records(other, block_id, rep);
}

bool DastMultiBase::is_instant_valid() const {
  return mainBase->is_instant_valid() && incrBase->is_instant_valid();
}

bool DastMultiBase::is_instant_active() const {
  return mainBase != nullptr && incrBase != nullptr && mainBase->is_instant_active() &&
         incrBase->is_instant_active();
}

void DastMultiBase::clear_instant_new() {
  mainBase->clear_instant_new();
  incrBase->clear_instant_new();
}

// ---- memory and state ----

Huge DastMultiBase::get_instant_memory_usage() const {
  return mainBase->get_instant_memory_usage() + incrBase->get_instant_memory_usage();
}

Huge DastMultiBase::get_instant_free_memory() const { return mainBase->get_instant_free_memory(); }

bool DastMultiBase::has_instant_loaded() const { return mainBase->has_instant_loaded(); }

bool DastMultiBase::get_instant_enabled() const { return mainBase->get_instant_enabled(); }
