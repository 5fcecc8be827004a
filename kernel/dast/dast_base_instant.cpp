// Instant updates of a served base: attaching the shared file map, the
// snapshots that readers follow, and the diffs a writer applies.
//
// Writers of one base take turns through an exclusive lock on chunk 0 of the
// map (flock on a descriptor each base object keeps open, plus a mutex for
// the threads of a process): the first attachment, every diff and every
// publication run under it, in whatever process or thread. Readers
// take no lock: a publication writes the buffer of the next sign and stores
// the sign after it, and a reader copies a buffer between two equal reads of
// the sign.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_detector.h"
#include "kernel/dast/dast_detector_ext.h"
#include "kernel/dast/dast_instant_base_ext.h"
#include "kernel/dast/dast_instant_ext.h"
#include "kernel/dast/dast_method.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

namespace {

constexpr Large NO_SIGN = 0xFFFFFFFFu;
constexpr Large NO_ID = 0xFFFFFFFFu;

int verbose() {
  static int on = ZodTracer::announce("INSTANT_UPDATE_VERBOSE", &on, __FILE__, __LINE__);
  return on;
}

// "[IU_VERBOSE]" lines, printed only under the trace switch.
void trace_to(ZodReporter* rep, const char* format, ...) __attribute__((format(printf, 2, 3)));
void trace_to(ZodReporter* rep, const char* format, ...) {
  if (!verbose()) return;
  va_list ap;
  va_start(ap, format);
  ZodReporter::vprintf(rep, format, ap, nullptr, 0);
  va_end(ap);
}

void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void trace(const char* format, ...) {
  if (!verbose()) return;
  va_list ap;
  va_start(ap, format);
  ZodReporter::vprintf(ZodReporter::use_default(), format, ap, nullptr, 0);
  va_end(ap);
}

const char* yes_no(bool b) { return b ? "true" : "false"; }

int fail(int line, const char* what, int code) {
  return zod_error("dast_base_instant", line, what, code, 0, -1);
}

// The words of a snapshot for a trace line.
std::string words_of(const Snapshot* s) {
  std::string out;
  if (s == nullptr) return out;
  for (Large i = 0; i < s->get_num_items(); ++i) {
    if (i) out += ' ';
    out += std::to_string(s->get_array()[i]);
  }
  return out;
}

std::string joined(const char* const* strs, int n, char sep) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += sep;
    out += strs[i] ? strs[i] : "";
  }
  return out;
}

// The base's writer lock for a scope.
class WriterLock {
public:
  explicit WriterLock(DastBase* b) : base(b), ok(b->lock_instant_writer() == 0) {}
  ~WriterLock() {
    if (ok) base->unlock_instant_writer();
  }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;
  bool held() const { return ok; }

private:
  DastBase* base;
  bool ok;
};

// The trace switch VERBOSE_ERRORS on for a scope, its value restored after
// (also when a chunk cannot be mapped and the scope is left by a throw).
class VerboseErrors {
public:
  VerboseErrors() : saved(ZodTracer::get_flag("VERBOSE_ERRORS")) {
    ZodTracer::set("VERBOSE_ERRORS", 1);
  }
  ~VerboseErrors() { ZodTracer::set("VERBOSE_ERRORS", saved); }
  VerboseErrors(const VerboseErrors&) = delete;
  VerboseErrors& operator=(const VerboseErrors&) = delete;

private:
  int saved;
};

}  // namespace

Large SnapshotSharedItem::magic() { return static_cast<Large>(magic_number("SNAPB")); }

// ---- attaching ----

int DastBase::load_instant_extension(const char* filename, bool del_only) {
  trace("[IU_VERBOSE] Load instant extension for base %p. Deletions only: %s", (void*)this,
           yes_no(del_only));
  if (mapMem == nullptr) {
    if (filename == nullptr || filename[0] == '\0') return fail(__LINE__, "filename", -1);
    mapMem = new ZodFileMapMem(filename, INSTANT_MAP_SIZE);
    int rc;
    try {
      WriterLock lock(this);
      rc = lock.held() ? attach_instant_locked(del_only) : fail(__LINE__, "flock(chunk 0)", -1);
    } catch (...) {
      drop_instant_extension();
      throw;
    }
    // Undone, so that a later call tries again instead of serving a half
    // attached map.
    if (rc < 0) {
      drop_instant_extension();
      return rc;
    }
  }
  if (set_instant_enabled(true) < 0) {
    drop_instant_extension();
    return fail(__LINE__, "set_instant_enabled(true)", -1);
  }
  return 0;
}

int DastBase::attach_instant_locked(bool del_only) {
  instDelOnly = del_only;
  // Another opener may have made the chain between our opening and the
  // lock, or may have written the header and not yet the chain: whoever
  // holds the lock and finds no item creates them.
  bool empty = mapMem->get_mem_next() <= mapMem->header_units();
  if (empty && !mapMem->is_new()) mapMem->take_new();
  if (!empty && mapMem->is_new()) mapMem->clear_new();
  // A creator that died before committing leaves a chain no one could ever
  // load (every loader checks the mark) and no snapshot anyone read: made
  // anew rather than refused for good.
  if (!empty && mapMem->is_unfinished()) {
    ZodReporter::use_default()->ev_wprintf(
        "Instant extension '%s' was left unfinished by its creator; it is created anew.\n",
        mapMem->get_name());
    mapMem->restart_unfinished();
  }

  if (instant_extend(mapMem, 0, 0) < 0) return fail(__LINE__, "instant_extend(mapMem, 0, 0)", -1);
  if (!mapMem->is_new()) {
    int rc;
    {
      VerboseErrors loud;
      rc = instant_ext_load();
    }
    if (rc < 0) return fail(__LINE__, "instant_ext_load()", rc);
  } else {
    // Before the commit: a failed creation must not close the chain.
    int rc = instant_ext_create();
    if (rc < 0) return fail(__LINE__, "instant_ext_create()", rc);
  }
  int rc = mapMem->commit();
  if (rc < 0) {
    ZodReporter::use_default()->ev_wprintf(
        "Shared memory structure incompatibility (different number of sub-structures).\n");
    return rc;
  }
  return 0;
}

void DastBase::drop_instant_extension() {
  instExtEnabled = false;
  if (mapMem == nullptr && instBaseExt == nullptr) return;
  if (snapMan.snapCache) {
    Snapshot* cache = snapMan.snapCache;
    snapMan.snapCache = nullptr;
    decr_instant_snapshot_ref_count(cache);
  }
  if (!instDelOnly) {
    // Methods first switched off: their extensions point into the map.
    for (int i = 0; i < numFields && fieldComp; ++i) {
      DastBaseField* f = fieldComp[i];
      if (f == nullptr) continue;
      f->set_instant_enabled(false);
      delete f->instFieldExt;
      f->instFieldExt = nullptr;
    }
    for (int i = 0; i < numDetectors; ++i) {
      DastDetector* d = detectorArray[i];
      if (d == nullptr) continue;
      d->set_instant_enabled(false);
      delete d->instExt;
      d->instExt = nullptr;
    }
  }
  delete instBaseExt;
  instBaseExt = nullptr;
  snapMan = SnapshotMan();
  delete mapMem;
  mapMem = nullptr;
  instUnpublished = 0;
  // Closing the descriptor drops a lock still held (a parent's copy keeps
  // the parent's); a holder's unlock then only releases the mutex.
  if (instLockFd >= 0) close(instLockFd);
  instLockFd = -1;
  instLockDepth = 0;
  instKnownValid = false;
}

int DastBase::instant_extend(ZodFileMapMem* mem, Large, Large) {
  trace("[IU_VERBOSE] Create Instant RAM structure for base %p", (void*)this);
  DastInstantBaseExt* ext = dast_make_instant_base_ext(mem, numRecords);
  if (ext == nullptr) return fail(__LINE__, "dast_make_instant_base_ext(mem, numRecords)", -1);
  delete instBaseExt;
  instBaseExt = ext;
  int rc = 0;
  if (!instDelOnly) {
    for (int i = 0; i < numFields; ++i)
      if (fieldComp[i]->instant_extend(mem, numRecords, 0) < 0) rc = -1;
    for (int i = 0; i < numDetectors; ++i) {
      DastDetector* d = detectorArray[i];
      if (d == nullptr) continue;
      Large first = 1;
      int n = d->get_num_fields();
      if (n > 0) {
        const DetectorField* last = d->get_field(n - 1);
        DastBaseField* bf = get_base_field(last->baseFieldId);
        first = last->idOffset + (bf ? bf->get_all_base_ids() : 0);
      }
      if (d->instant_extend(mem, first, 0) < 0) rc = -1;
      DastDetectorInterface* inner = d->get_interface();
      if (inner == nullptr || !inner->is_extendable()) continue;
      for (int f = 0; f < numFields; ++f)
        if (d->contains_field(f)) fieldComp[f]->notice_instant_detector(d);
    }
  }
  trace("[IU_VERBOSE] Finished creating Instant RAM structure for base %p", (void*)this);
  // A part without its extension would leave its items out of the chain.
  return rc;
}

int DastBase::instant_ext_create() {
  trace("[IU_VERBOSE] Start creating instant extension for base %p", (void*)this);
  snapMan = SnapshotMan();
  Large len = (Large)snapshot_len();
  if (instBaseExt == nullptr || instBaseExt->create() < 0)
    return fail(__LINE__, "instBaseExt->create()", -1);
  volatile SnapshotSharedItem* item = mapMem->create_item<SnapshotSharedItem>(8 * len);
  if (item == nullptr) return fail(__LINE__, "mapMem->create_item<SnapshotSharedItem>()", -1);
  item->init(SnapshotSharedItem::magic(), SnapshotSharedItem::byte_size(len));
  snapMan.snapShare = item;
  snapMan.snapLen = len;
  if (!instDelOnly) {
    for (int i = 0; i < numFields; ++i)
      if (fieldComp[i]->instant_ext_create() < 0)
        return fail(__LINE__, "fieldComp[i]->instant_ext_create()", -1);
    for (int i = 0; i < numDetectors; ++i)
      if (detectorArray[i] && detectorArray[i]->instant_ext_create() < 0)
        return fail(__LINE__, "detectorArray[i]->instant_ext_create()", -1);
  }
  Snapshot first(len);
  SnapshotIter it(&first);
  create_snapshot(&it);
  write_snapshot(&first);
  trace("[IU_VERBOSE] Finished creating instant extension for base %p", (void*)this);
  return 0;
}

int DastBase::instant_ext_load() {
  trace("[IU_VERBOSE] Load existing instant extension for base %p", (void*)this);
  if (instBaseExt == nullptr || instBaseExt->load() < 0)
    return fail(__LINE__, "instBaseExt->load()", -1);
  // Sized before it is attached: the item must hold both buffers.
  Large len = (Large)snapshot_len();
  Large at = mapMem->attach_item_bytes(SnapshotSharedItem::magic(),
                                       SnapshotSharedItem::byte_size(len));
  if (at == FM_NONE) {
    snapMan.snapShare = nullptr;
    return fail(__LINE__, "snapMan.snapShare = mapMem->attach_item<SnapshotSharedItem>()", -1);
  }
  snapMan.snapShare = mapMem->map_offset<SnapshotSharedItem>(at);
  snapMan.snapCache = nullptr;
  snapMan.snapSignApplied = 0;
  if (!instDelOnly) {
    for (int i = 0; i < numFields; ++i)
      if (fieldComp[i]->instant_ext_load() < 0)
        return fail(__LINE__, "base_field->instant_ext_load()", -1);
    for (int i = 0; i < numDetectors; ++i)
      if (detectorArray[i] && detectorArray[i]->instant_ext_load() < 0)
        return fail(__LINE__, "detector->instant_ext_load()", -1);
  }
  snapMan.snapLen = len;
  trace("[IU_VERBOSE] Attached snapshot buffer with sign %u for base %p",
           shared_load_acquire(&snapMan.snapShare->snapSign), (void*)this);
  trace("[IU_VERBOSE] Finished loading existing instant extension for base %p", (void*)this);
  return 0;
}

int DastBase::set_instant_enabled(bool value) {
  trace("[IU_VERBOSE] Set instant enabled to %s for base %p", yes_no(value), (void*)this);
  if (value && instBaseExt == nullptr) {
    ZodReporter::use_default()->ev_wprintf("Base has no instant extension.\n");
    return -1;
  }
  instExtEnabled = value;
  if (!instDelOnly) {
    for (int i = 0; i < numFields; ++i)
      if (fieldComp[i]->set_instant_enabled(value) < 0)
        return fail(__LINE__, "fieldComp[i]->set_instant_enabled(value)", -1);
    for (int i = 0; i < numDetectors; ++i)
      if (detectorArray[i] && detectorArray[i]->set_instant_enabled(value) < 0)
        return fail(__LINE__, "detectorArray[i]->set_instant_enabled(value)", -1);
  }
  trace("[IU_VERBOSE] Finished setting instant enabled to %s for base %p", yes_no(value),
           (void*)this);
  return 0;
}

bool DastBase::is_instant_new() const { return instBaseExt && mapMem && mapMem->is_new(); }

void DastBase::clear_instant_new() {
  if (mapMem) mapMem->clear_new();
}

bool DastBase::is_instant_valid() const {
  if (instBaseExt == nullptr || snapMan.snapShare == nullptr) return false;
  trace("[IU_VERBOSE] Start Instant validity check for base %p", (void*)this);
  Large len = (Large)snapshot_len();
  Snapshot now(len);
  SnapshotIter it(&now);
  bool valid = (Large)create_snapshot(&it) == len && len == snapMan.snapLen;
  if (valid) {
    std::vector<Large> published(len);
    copy_published(published.data());
    valid = std::memcmp(published.data(), now.get_array(), sizeof(Large) * len) == 0;
  }
  trace("[IU_VERBOSE] Finished Instant validity check for base %p: %s", (void*)this,
           valid ? "valid" : "error");
  return valid;
}

// ---- snapshot composites ----

int DastBase::snapshot_len() const {
  if (instBaseExt == nullptr) return 0;
  trace("[IU_VERBOSE] Determining snapshot length for base %p", (void*)this);
  int n = instBaseExt->snapshot_len();
  if (!instDelOnly) {
    for (int i = 0; i < numFields; ++i) n += fieldComp[i]->snapshot_len();
    for (int i = 0; i < numDetectors; ++i)
      if (detectorArray[i]) n += detectorArray[i]->snapshot_len();
  }
  trace("[IU_VERBOSE] Finished determining snapshot length for base %p: %u", (void*)this,
           (Large)n);
  return n;
}

int DastBase::create_snapshot(SnapshotIter* iter) const {
  if (instBaseExt == nullptr) return 0;
  trace("[IU_VERBOSE] Creating snapshot for base %p", (void*)this);
  int n = instBaseExt->create_snapshot(iter);
  if (!instDelOnly) {
    for (int i = 0; i < numFields; ++i) n += fieldComp[i]->create_snapshot(iter);
    for (int i = 0; i < numDetectors; ++i)
      if (detectorArray[i]) n += detectorArray[i]->create_snapshot(iter);
  }
  trace("[IU_VERBOSE] Finished creating snapshot for base %p", (void*)this);
  return n;
}

int DastBase::activate_snapshot(SnapshotIter* iter) {
  if (instBaseExt == nullptr) return 0;
  ZodTimeSection section("ACTIVATE_SNAPSHOT_BASE");
  trace("[IU_VERBOSE] Activating snapshot for base %p", (void*)this);
  int n = instBaseExt->activate_snapshot(iter);
  if (!instDelOnly) {
    time_analysis_print(0, 0, "Activate the snapshot for %d fields", numFields);
    for (int i = 0; i < numFields; ++i) n += fieldComp[i]->activate_snapshot(iter);
    time_analysis_print(0, 0, "Activate the snapshot for %d detectors", numDetectors);
    for (int i = 0; i < numDetectors; ++i)
      if (detectorArray[i]) n += detectorArray[i]->activate_snapshot(iter);
  }
  trace("[IU_VERBOSE] Finished activating snapshot for base %p", (void*)this);
  return n;
}

int DastBase::release_snapshot() {
  if (instBaseExt == nullptr) return 0;
  trace("[IU_VERBOSE] Releasing snapshot %u on base %p", snapMan.snapSignApplied, (void*)this);
  if (snapMan.snapCache) {
    Snapshot* cache = snapMan.snapCache;
    snapMan.snapCache = nullptr;
    decr_instant_snapshot_ref_count(cache);
  }
  snapMan.snapSignApplied = NO_SIGN;
  if (instBaseExt->release_snapshot() < 0)
    return fail(__LINE__, "instBaseExt->release_snapshot()", -1);
  if (!instDelOnly) {
    for (int i = 0; i < numFields; ++i)
      if (fieldComp[i]->release_snapshot() < 0)
        return fail(__LINE__, "base_field->release_snapshot()", -1);
    for (int i = 0; i < numDetectors; ++i)
      if (detectorArray[i] && detectorArray[i]->release_snapshot() < 0)
        return fail(__LINE__, "detector->release_snapshot()", -1);
  }
  trace("[IU_VERBOSE] Finished releasing snapshot on base %p", (void*)this);
  return 0;
}

int DastBase::clean_snapshot(SnapshotIter* iter) {
  if (instBaseExt == nullptr) return 0;
  trace("[IU_VERBOSE] Cleaning snapshot for base %p", (void*)this);
  int n = instBaseExt->clean_snapshot(iter);
  if (!instDelOnly) {
    for (int i = 0; i < numFields; ++i) n += fieldComp[i]->clean_snapshot(iter);
    for (int i = 0; i < numDetectors; ++i)
      if (detectorArray[i]) n += detectorArray[i]->clean_snapshot(iter);
  }
  trace("[IU_VERBOSE] Finished cleaning snapshot for base %p", (void*)this);
  return n;
}

int DastBase::set_from_limit(Large record_id) {
  if (instDelOnly) return 0;
  for (int i = 0; i < numFields; ++i) {
    trace("[IU_VERBOSE] Blend DastBaseField '%s'",
             fieldComp[i]->fieldName ? fieldComp[i]->fieldName : "");
    fieldComp[i]->set_from_limit(record_id);
  }
  for (int i = 0; i < numDetectors; ++i) {
    DastDetector* d = detectorArray[i];
    if (d == nullptr) continue;
    trace("[IU_VERBOSE] Blend DastDetector '%s'", d->get_name() ? d->get_name() : "");
    d->set_from_limit(record_id);
  }
  return 0;
}

// ---- publishing and fetching ----

void DastBase::write_snapshot(const Snapshot* snapshot) {
  volatile SnapshotSharedItem* item = snapMan.snapShare;
  Large len = snapMan.snapLen;
  Large sign = shared_load_acquire(&item->snapSign) + 1;
  volatile Large* buf = item->buffer(sign & 1, len);
  Large n = snapshot->get_num_items() < len ? snapshot->get_num_items() : len;
  // Release: a reader that copies one of these words and then reads the
  // sign again sees at least the previous sign, so it notices the rewrite.
  __atomic_thread_fence(__ATOMIC_RELEASE);
  for (Large i = 0; i < n; ++i)
    __atomic_store_n(&buf[i], snapshot->get_array()[i], __ATOMIC_RELAXED);
  // Release: the words are in place before the sign names their buffer.
  shared_store_release(&item->snapSign, sign);
  if (verbose())
    trace("[IU_VERBOSE] Wrote snapshot %u on base %p to shared memory: %s", sign, (void*)this,
             words_of(snapshot).c_str());
}

Large DastBase::copy_published(Large* out) const {
  volatile SnapshotSharedItem* item = snapMan.snapShare;
  Large len = snapMan.snapLen;
  for (;;) {
    Large sign = shared_load_acquire(&item->snapSign);
    volatile Large* buf = item->buffer(sign & 1, len);
    for (Large i = 0; i < len; ++i) out[i] = __atomic_load_n(&buf[i], __ATOMIC_RELAXED);
    // Acquire: the second read of the sign comes after the copy. The
    // buffer of `sign` is rewritten only for sign + 2, after sign + 1 was
    // stored; an unchanged sign proves the copy whole.
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    if (__atomic_load_n(&item->snapSign, __ATOMIC_RELAXED) == sign) return sign;
  }
}

Snapshot* DastBase::get_instant_snapshot() {
  trace("[IU_VERBOSE] Retrieving snapshot for base %p", (void*)this);
  if (instBaseExt == nullptr) {
    trace("[IU_VERBOSE] Not able to retrieve a snapshot for base %p since there is no base "
             "extension",
             (void*)this);
    return nullptr;
  }
  if (snapMan.snapShare == nullptr) return instBaseExt->get_snapshot();
  Large sign = shared_load_acquire(&snapMan.snapShare->snapSign);
  if (snapMan.snapCache == nullptr || snapMan.snapCache->get_signature() != sign) {
    if (snapMan.snapCache) {
      Snapshot* old = snapMan.snapCache;
      snapMan.snapCache = nullptr;
      decr_instant_snapshot_ref_count(old);
    }
    std::vector<Large> words(snapMan.snapLen);
    sign = copy_published(words.data());
    Snapshot* fresh = new Snapshot(snapMan.snapLen, sign, words.data());
    if (verbose())
      trace("[IU_VERBOSE] Snapshot %p constructed with item array %p of size %u and signature "
               "%u: %s",
               (void*)fresh, (const void*)fresh->get_array(), snapMan.snapLen, sign,
               words_of(fresh).c_str());
    snapMan.snapCache = fresh;
  }
  Snapshot* s = snapMan.snapCache;
  int count = s->incr_ref_count();
  trace("[IU_VERBOSE] Snapshot %p (sign %u) incr ref %d", (void*)s, s->get_signature(), count);
  if (verbose())
    trace("[IU_VERBOSE] Finished retrieving snapshot %u for base %p: %s", s->get_signature(),
             (void*)this, words_of(s).c_str());
  return s;
}

Snapshot* DastBase::incr_instant_snapshot_ref_count(Snapshot* snapshot) {
  if (snapshot == nullptr) return nullptr;
  if (verbose())
    trace("[IU_VERBOSE] Incrementing reference count of snapshot %u for base %p: %s",
             snapshot->get_signature(), (void*)this, words_of(snapshot).c_str());
  if (instBaseExt && snapMan.snapShare == nullptr) return instBaseExt->ref_snapshot(snapshot);
  int count = snapshot->incr_ref_count();
  trace("[IU_VERBOSE] Snapshot %p (sign %u) incr ref %d", (void*)snapshot,
           snapshot->get_signature(), count);
  trace("[IU_VERBOSE] Finished incrementing reference count of snapshot %u for base %p",
           snapshot->get_signature(), (void*)this);
  return snapshot;
}

int DastBase::decr_instant_snapshot_ref_count(Snapshot* snapshot) {
  if (snapshot == nullptr) return 0;
  if (instBaseExt == nullptr) {
    // The extension is gone (the base was cleaned); its snapshots still need
    // their last holder to free them.
    int left = snapshot->decr_ref_count();
    if (left <= 0) delete snapshot;
    return left;
  }
  if (snapMan.snapShare == nullptr) return instBaseExt->unref_snapshot(snapshot);
  if (verbose())
    trace("[IU_VERBOSE] Decrementing reference count of snapshot %u for base %p: %s",
             snapshot->get_signature(), (void*)this, words_of(snapshot).c_str());
  int left = snapshot->decr_ref_count();
  trace("[IU_VERBOSE] Snapshot %p (sign %u) decr ref %d", (void*)snapshot,
           snapshot->get_signature(), left);
  if (left <= 0) free_snapshot(snapshot);
  trace("[IU_VERBOSE] Finished decrementing reference count of snapshot for base %p",
           (void*)this);
  return left;
}

void DastBase::free_snapshot(Snapshot* snapshot) {
  if (snapshot->get_signature() == snapMan.snapSignApplied) {
    trace("[IU_VERBOSE] Invalidate last applied snapshot signature %u",
             snapMan.snapSignApplied);
    snapMan.snapSignApplied = NO_SIGN;
  }
  if (snapshot->get_num_items() == snapMan.snapLen) {
    SnapshotIter it(snapshot);
    clean_snapshot(&it);
  }
  trace("[IU_VERBOSE] Snapshot %p (ref %d, num %u, sign %u) destructor deletes item array",
           (void*)snapshot, snapshot->get_ref_count(), snapshot->get_num_items(),
           snapshot->get_signature());
  delete snapshot;
}

// ---- activation ----

int DastBase::apply_instant_range(Snapshot* snapshot, Huge block_id) {
  ZodTimeSection section("APPLY_INSTANT_RANGE");
  if (verbose())
    trace("[IU_VERBOSE] Start applying snapshot %p and block id %ld for base %p. Expected "
             "snapshot values: %s",
             (void*)snapshot, (long)block_id, (void*)this, words_of(snapshot).c_str());
  if (instBaseExt == nullptr || snapshot == nullptr) return -1;
  if (snapMan.snapShare == nullptr) return instBaseExt->activate_snapshot(true, snapshot, block_id);
  // A snapshot of another base (or none of ours) has other words.
  if (snapshot->get_num_items() != snapMan.snapLen) return fail(__LINE__, "snapshot length", -1);
  Large sign = snapshot->get_signature();
  if (sign == snapMan.snapSignApplied) {
    trace("[IU_VERBOSE] Do not activate a new snapshot since the applied snapshot %u is the "
             "requested snapshot for base %p",
             sign, (void*)this);
  } else {
    trace("[IU_VERBOSE] Activate new snapshot since applied snapshot %u differs to new "
             "snapshot %u for base %p",
             snapMan.snapSignApplied, sign, (void*)this);
    SnapshotIter it(snapshot);
    activate_snapshot(&it);
    snapMan.snapSignApplied = sign;
  }
  if (verbose())
    trace("[IU_VERBOSE] Snapshot %u is active for base %p. Expected snapshot values: %s", sign,
             (void*)this, words_of(snapshot).c_str());
  Large from = instBaseExt->set_from_limit(block_id);
  trace("[IU_VERBOSE] Set from record id to %u according to block id %u for base %p", from,
           (Large)block_id, (void*)this);
  set_from_limit(from);
  return 0;
}

int DastBase::activate_instant_snapshot(bool enabled, Snapshot* snapshot, Huge to_block) {
  // Without an extension there is nothing to serve, and the flag stays as
  // it is: a base shared by many sessions is not written to for nothing.
  if (instBaseExt == nullptr) return 0;
  if (snapMan.snapShare == nullptr) {
    if (instExtEnabled != enabled) instExtEnabled = enabled;
    return instBaseExt->activate_snapshot(enabled, snapshot, to_block);
  }
  trace("[IU_VERBOSE] Start activating snapshot %p for base %p with instant enabled %s",
           (void*)snapshot, (void*)this, yes_no(enabled));
  if (snapshot && enabled && apply_instant_range(snapshot, to_block) < 0)
    return fail(__LINE__, "apply_instant_range(snapshot, to_block_id)", -1);
  if (enabled != instExtEnabled && set_instant_enabled(enabled) < 0)
    return fail(__LINE__, "set_instant_enabled(enabled)", -1);
  trace("[IU_VERBOSE] Finished activating snapshot for base %p", (void*)this);
  return 0;
}

int DastBase::set_open_snapshot_environment() {
  ZodTimeSection section("SET_OPEN_SNAPSHOT_EVNVIRONMENT");
  if (set_instant_enabled(true) < 0) return fail(__LINE__, "set_instant_enabled(true)", -1);
  if (release_snapshot() < 0) return fail(__LINE__, "release_snapshot()", -1);
  // The writer sees every instant record: a reader's from limit would hide
  // older records from the lookups that find the records a diff replaces.
  set_from_limit(instBaseExt->set_from_limit(0));
  return 0;
}

// ---- writers ----

int DastBase::lock_instant_writer() {
  if (mapMem == nullptr) return -1;
  const pid_t self = zod_process_id();
  const pid_t opener = instLockPid.load(std::memory_order_relaxed);
  if (opener != 0 && opener != self) {
    // A forked child (one thread): the mutex may have been taken by a
    // parent's thread that does not exist here, and flock locks belong to
    // an open file description the child shares with its parent. Both are
    // made anew; the parent's lock stays with the parent's copy.
    new (&instLockMutex) std::recursive_mutex();
    if (instLockFd >= 0) close(instLockFd);
    instLockFd = -1;
    instLockDepth = 0;
    instLockPid.store(0, std::memory_order_relaxed);
  }
  instLockMutex.lock();
  if (instLockDepth > 0) {
    ++instLockDepth;
    return 0;
  }
  if (instLockFd < 0) {
    ZodAttach at;
    instLockFd = open(mapMem->chunk_name(0, &at), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (instLockFd >= 0) instLockPid.store(self, std::memory_order_relaxed);
  }
  if (instLockFd < 0) {
    instLockMutex.unlock();
    return -1;
  }
  int rc;
  while ((rc = flock(instLockFd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    instLockMutex.unlock();
    return -1;
  }
  instLockDepth = 1;
  instKnownValid = false;
  return 0;
}

void DastBase::unlock_instant_writer() {
  if (instLockDepth > 0 && --instLockDepth == 0) {
    instKnownValid = false;
    if (instLockFd >= 0) flock(instLockFd, LOCK_UN);
  }
  instLockMutex.unlock();
}

bool DastBase::writable_state() {
  if (instUnpublished < 0) return false;  // this object tore a diff
  if (instUnpublished > 0 || instKnownValid) return true;
  // Rebuilding the words is the costly part: once per holding of the lock.
  instKnownValid = is_instant_valid();
  return instKnownValid;
}

int DastBase::create_and_publish_snapshot() {
  if (instBaseExt == nullptr || snapMan.snapShare == nullptr) return -1;
  WriterLock lock(this);
  if (!lock.held()) return fail(__LINE__, "flock(chunk 0)", -1);
  return publish_locked();
}

int DastBase::publish_locked() {
  ZodTimeSection section("CREATE_AND_PUBLISH_SNAPSHOT");
  // What differs from the last publication must be whole diffs of this
  // object; anything else (a writer that died inside a diff) stays
  // unpublished.
  if (!writable_state()) {
    ZodReporter::use_default()->ev_wprintf(
        "Instant extension not valid: it holds changes that were never published.\n");
    return -1;
  }
  Large len = snapMan.snapLen;
  Snapshot snap(len);
  trace("[IU_VERBOSE] Snapshot %p constructed with item array %p of size %u and signature 0. "
           "Item array has not been initialized.",
           (void*)&snap, (const void*)snap.get_array(), len);
  SnapshotIter it(&snap);
  int n = create_snapshot(&it);
  if (verbose()) {
    if ((Large)n == len)
      trace("[IU_VERBOSE] Base %p created new snapshot of length %d", (void*)this, n);
    else
      ZodReporter::use_default()->ev_wprintf(
          "[IU_VERBOSE] Base %p expected snapshot of length %u but created snapshot of length %d",
          (void*)this, len, n);
  }
  write_snapshot(&snap);
  instUnpublished = 0;
  instKnownValid = true;
  trace("[IU_VERBOSE] Snapshot %p (ref %d, num %u, sign %u) destructor deletes item array",
           (void*)&snap, snap.get_ref_count(), snap.get_num_items(), snap.get_signature());
  return 0;
}

int DastBase::apply_instant_diff(const char* const* field_strs, Huge block_id, ZodReporter* rep) {
  if (instBaseExt == nullptr || mapMem == nullptr) return -1;
  WriterLock lock(this);
  if (!lock.held()) return fail(__LINE__, "flock(chunk 0)", -1);
  return apply_diff_locked(field_strs, block_id, rep);
}

int DastBase::apply_diff_locked(const char* const* field_strs, Huge block_id, ZodReporter* rep) {
  if (field_strs == nullptr) return -1;
  if (!writable_state()) {
    ZodReporter::ev_wprintf(
        rep, "Instant extension not valid: it holds changes that were never published.\n");
    return -1;
  }
  ZodTimeSection section("INST_APPLY_DIFF");
  trace("[IU_VERBOSE] Applying diff on %s base %p", instDelOnly ? "incremental" : "main",
           (void*)this);
  // Refused before anything is reserved: the journal keeps block ids in order.
  // Block ids are unsigned 64-bit values carried in a signed type.
  const Huge next_block = static_cast<Huge>(static_cast<VUint>(block_id) + 1);
  if (block_id != ~Huge{0} && instBaseExt->get_from_record_id(next_block) != NO_ID) {
    ZodReporter::ev_wprintf(rep, "Block id %llu is older than the last applied block.\n",
                            (unsigned long long)block_id);
    return -1;
  }
  // A null string is an empty value: every field then gets its entry.
  const char* strs[DAST_MAX_FIELDS];
  for (int i = 0; i < numFields; ++i) strs[i] = field_strs[i] ? field_strs[i] : "";

  Large record_id = numRecords;
  if (!instDelOnly) {
    record_id = instBaseExt->get_next_record_id();
    if (record_id == NO_ID) return fail(__LINE__, "instBaseExt->get_next_record_id()", -1);
  }
  // From here on the shared state changes; a failure of the base extension
  // leaves a torn diff that this object never publishes.
  ++instUnpublished;
  if (instBaseExt->update_journal(block_id, record_id, instBaseExt->get_next_delete_id()) < 0) {
    instUnpublished = -1;
    return fail(__LINE__, "instBaseExt->update_journal(block_id, record_id, delete_id)", -1);
  }

  Mask values = 0;
  for (int i = 0; i < numFields; ++i)
    if (strs[i][0]) values |= (Mask)1 << i;
  for (int k = 0; k < numPrimIndexFields; ++k)
    if (primIndexFields[k] >= 0 && primIndexFields[k] < DAST_MAX_FIELDS)
      values &= ~((Mask)1 << primIndexFields[k]);
  for (int k = 0; k < numSecIndexFields; ++k)
    if (secIndexFields[k] >= 0 && secIndexFields[k] < DAST_MAX_FIELDS)
      values &= ~((Mask)1 << secIndexFields[k]);
  bool explicit_delete = values == 0 && numFields > 1;

  int result = 0;
  if (explicit_delete || has_implicit_delete()) {
    ZodTimeSection del_section("INST_DEL_SET");
    ZodAttach at;
    Large* ids = nullptr;
    int n = get_del_ids(strs, &ids, &at, rep);
    if (n < 0) {
      if (verbose())
        trace_to(rep, "[IU_VERBOSE] Determining deleted records for '%s' failed with error code %d",
                 joined(strs, numFields, '|').c_str(), n);
      ZodReporter::ev_wprintf(rep, "wIUPD::Not able to determine deleted records");
      result = -1;
    } else {
      trace("[IU_VERBOSE] Found %d deleted record%s%s", n, n == 1 ? "" : "s", n == 0 ? "" : ":");
      if (verbose()) {
        std::string list;
        for (int k = 0; k < n; ++k) list += (k ? "," : "") + std::to_string(ids[k]);
        trace("[IU_VERBOSE] %s", list.c_str());
      }
      // Newest first; older records of the ID went with the first deleted one.
      for (int k = n - 1; k >= 0; --k) {
        if (instBaseExt->has_deletion(ids[k])) break;
        trace("[IU_VERBOSE] Delete record %u on base %p: %s deletion", ids[k], (void*)this,
                 explicit_delete ? "Explicit" : "Implicit");
        if (instBaseExt->append_deletion(ids[k]) < 0) {
          instUnpublished = -1;
          return fail(__LINE__, "instBaseExt->append_deletion(id)", -1);
        }
      }
    }
  }
  if (instDelOnly) return result;

  ZodTimeSection insert_section("INST_INSERT_RECORD");
  for (int i = 0; i < numFields; ++i) {
    const char* name = fieldComp[i]->fieldName ? fieldComp[i]->fieldName : "";
    trace("[IU_VERBOSE] Insert entry '%s' (%u) to field %s on base %p", strs[i], record_id, name,
             (void*)this);
    if (fieldComp[i]->append_entry(record_id, strs[i], rep) < 0) {
      ZodReporter::ev_wprintf(rep, "Field %s: '%s' couldn't be inserted.", name, strs[i]);
      result = -1;
    }
  }
  if (explicit_delete) {
    trace("[IU_VERBOSE] Delete record %u on base %p", record_id, (void*)this);
    if (instBaseExt->append_deletion(record_id) < 0) {
      instUnpublished = -1;
      return fail(__LINE__, "instBaseExt->append_deletion(record_id)", -1);
    }
  }
  return result;
}

int DastBase::apply_instant_diff_snapshotted(const char* const* field_strs, Huge block_id,
                                             ZodReporter* rep) {
  ZodTimeSection section("SNAP_INST_APPLY_DIFF");
  if (set_open_snapshot_environment() < 0)
    return fail(__LINE__, "set_open_snapshot_environment()", -1);
  if (snapMan.snapShare == nullptr) return -1;
  WriterLock lock(this);
  if (!lock.held()) return fail(__LINE__, "flock(chunk 0)", -1);
  int before = instUnpublished;
  int rc = apply_diff_locked(field_strs, block_id, rep);
  // A whole diff with a refused value is published all the same, so that
  // the map stays valid for every writer; a refused or torn one is not.
  if (instUnpublished != before + 1)
    return fail(__LINE__, "apply_instant_diff(field_strs, to_block_id, rep)", -1);
  if (publish_locked() < 0) return fail(__LINE__, "create_and_publish_snapshot()", -1);
  if (rc < 0) return fail(__LINE__, "apply_instant_diff(field_strs, to_block_id, rep)", -1);
  return 0;
}

int DastBase::transfer_instant_records(DastBaseRecall* other, Huge block_id, ZodReporter* rep) {
  trace("[IU_VERBOSE] Start transfering instant records from base %p to base %p (block %ld)",
           (void*)this, (void*)other, (long)block_id);
  if (other == nullptr) return -1;
  if (instBaseExt == nullptr || snapMan.snapShare == nullptr) return 0;
  other->clear_instant_new();
  set_open_snapshot_environment();
  other->set_open_snapshot_environment();
  Large from = instBaseExt->get_from_record_id(block_id);
  if (from == NO_ID) {
    trace("[IU_VERBOSE] No records to transfer");
    return 0;
  }
  // Only what was published: a writer may be inside a diff right now.
  std::vector<Large> published(snapMan.snapLen);
  copy_published(published.data());
  Large limit = published[0];  // highest published record id + 1
  int count = 0;
  const char* strs[DAST_MAX_FIELDS];
  for (Large r = from; r < limit; ++r) {
    ZodAttach at;
    for (int i = 0; i < numFields; ++i) {
      DastBaseField* f = fieldComp[i];
      Large usable[16];
      Large* ids = nullptr;
      Large lo = 0, hi = 0;
      VInt n = f->get_base_ids(r, &ids, &at, usable, 16, &lo, &hi, 1);
      std::string value;
      bool any = false;
      for (VInt k = 0; k < n && ids; ++k) {
        const char* s = f->get_string_by_baseid(ids[k], &at);
        if (s == nullptr) continue;
        if (any) value += '|';
        value += s;
        any = true;
      }
      strs[i] = at.attach(value.c_str());
    }
    Huge block = instBaseExt->get_block_id(r);
    if (verbose())
      trace("[IU_VERBOSE] Transfer record: %s", joined(strs, numFields, '\t').c_str());
    int rc = other->apply_instant_diff(strs, block, rep);
    if (rc < 0)
      return zod_error("dast_base_instant", __LINE__,
                       "other_base->apply_instant_diff(field_strs, block_id, rep)", rc, 0, rc);
    ++count;
  }
  if (other->create_and_publish_snapshot() < 0)
    return fail(__LINE__, "other_base->create_and_publish_snapshot()", -1);
  trace("[IU_VERBOSE] Transfer instant records finished");
  return count;
}
