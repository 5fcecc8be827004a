// Instant-update hooks of a field: the field hands every extension and
// snapshot operation to its extension and then to its method, and new values
// to the extension. The extension itself is made by the instant-update
// layer through the maker it registers.
#include <algorithm>
#include <atomic>

#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_instant_ext.h"
#include "kernel/dast/dast_method.h"
#include "kernel/dast/dast_string_storage.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_report.h"

namespace {

std::atomic<DastInstantFieldExtMaker*> fieldExtMaker{nullptr};

int fail(int line, const char* what, int code) {
  return zod_error("dast_base_field_instant", line, what, code, 0, -1);
}

}  // namespace

DastInstantFieldExtMaker* DastInstantFieldExt::set_maker(DastInstantFieldExtMaker* maker) {
  return fieldExtMaker.exchange(maker);
}

DastInstantFieldExtMaker* DastInstantFieldExt::get_maker() { return fieldExtMaker.load(); }

// ---- snapshots ----

int DastBaseField::snapshot_len() const {
  int n = instFieldExt ? instFieldExt->snapshot_len() : 0;
  return n + (baseMethod ? baseMethod->snapshot_len() : 0);
}

int DastBaseField::create_snapshot(SnapshotIter* iter) const {
  int n = instFieldExt ? instFieldExt->create_snapshot(iter) : 0;
  return n + (baseMethod ? baseMethod->create_snapshot(iter) : 0);
}

int DastBaseField::activate_snapshot(SnapshotIter* iter) {
  int n = instFieldExt ? instFieldExt->activate_snapshot(iter) : 0;
  return n + (baseMethod ? baseMethod->activate_snapshot(iter) : 0);
}

int DastBaseField::release_snapshot() {
  int rc = 0;
  if (instFieldExt) {
    int r = instFieldExt->release_snapshot();
    if (r < 0) rc = fail(__LINE__, "instFieldExt->release_snapshot()", r);
  }
  if (baseMethod) {
    int r = baseMethod->release_snapshot();
    if (r < 0) rc = fail(__LINE__, "baseMethod->release_snapshot()", r);
  }
  return rc;
}

int DastBaseField::clean_snapshot(SnapshotIter* iter) {
  int n = instFieldExt ? instFieldExt->clean_snapshot(iter) : 0;
  return n + (baseMethod ? baseMethod->clean_snapshot(iter) : 0);
}

// ---- lifecycle ----

int DastBaseField::instant_ext_create() {
  if (instFieldExt) {
    int r = instFieldExt->create();
    if (r < 0) return fail(__LINE__, "instFieldExt->create()", r);
  }
  if (baseMethod) {
    int r = baseMethod->instant_ext_create();
    if (r < 0) return fail(__LINE__, "baseMethod->instant_ext_create()", r);
  }
  return 0;
}

int DastBaseField::instant_ext_load() {
  if (instFieldExt == nullptr) return fail(__LINE__, "instFieldExt->load()", -1);
  int r = instFieldExt->load();
  if (r < 0) return fail(__LINE__, "instFieldExt->load()", r);
  if (baseMethod) {
    r = baseMethod->instant_ext_load();
    if (r < 0) return fail(__LINE__, "baseMethod->instant_ext_load()", r);
  }
  return 0;
}

int DastBaseField::set_instant_enabled(bool value) {
  if (value && instFieldExt == nullptr) {
    ZodReporter::use_default()->ev_wprintf("Field %s has no instant extension.\n",
                                           fieldName ? fieldName : "");
    return -1;
  }
  if (baseMethod) {
    int r = baseMethod->set_instant_enabled(value);
    if (r < 0) return fail(__LINE__, "baseMethod->set_instant_enabled(value)", r);
  }
  instExtEnabled = value;
  return 0;
}

int DastBaseField::set_from_limit(Large record_id) {
  if (instFieldExt == nullptr) return 0;
  int r = instFieldExt->set_from_limit(record_id);
  if (r < 0) return fail(__LINE__, "instFieldExt->set_from_limit(record_id)", r);
  if ((fieldType & FIELD_BASIC) && baseMethod) {
    r = baseMethod->set_from_limit(instFieldExt->get_from_base_id_limit());
    if (r < 0) return fail(__LINE__, "baseMethod->set_from_limit(limit)", r);
  }
  return 0;
}

int DastBaseField::instant_extend(ZodFileMapMem* mem, Large num_records, Large) {
  DastInstantFieldExtMaker* maker = DastInstantFieldExt::get_maker();
  if (maker == nullptr) return fail(__LINE__, "DastInstantFieldExt::get_maker()", -1);
  TeraCollation* collation = stringStorage ? stringStorage->get_collation() : nullptr;
  // Instant base ids follow every built one, generated aliases included.
  Large first_base = std::max(numBaseIDs, allBaseIDs);
  DastInstantFieldExt* ext =
      maker(mem, this, num_records, numEntryIDs, first_base, collation, aliasGenerator);
  if (ext == nullptr) return fail(__LINE__, "new DastInstantFieldExt(...)", -1);
  if (ext != instFieldExt) delete instFieldExt;
  instFieldExt = ext;
  if (baseMethod) {
    int r = baseMethod->instant_extend(mem, first_base, (Large)fieldType);
    if (r < 0) return fail(__LINE__, "baseMethod->instant_extend(mem, first_base, fieldType)", r);
  }
  return 0;
}

// ---- instant values ----

VInt DastBaseField::get_first_sort_ids(Large* pos) const {
  return instFieldExt ? instFieldExt->get_first_base_id_ext(pos) : -1;
}

VInt DastBaseField::get_next_sort_ids(Large* pos) const {
  return instFieldExt ? instFieldExt->get_next_base_id_ext(pos) : -1;
}

int DastBaseField::append_entry(Large record_id, const char* text, ZodReporter* rep) {
  if (instFieldExt == nullptr) {
    (rep ? rep : ZodReporter::use_default())
        ->ev_wprintf("Field %s: The field is not extended for Instant Update usage.",
                     fieldName ? fieldName : "");
    return -1;
  }
  return instFieldExt->append_entry(record_id, text, rep);
}

int DastBaseField::notice_instant_detector(DastDetector* detector) {
  return instFieldExt ? instFieldExt->add_detector(detector) : -1;
}
