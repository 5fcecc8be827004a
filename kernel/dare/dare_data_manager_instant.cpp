// The data manager's instant-update service: applying blocks of diff lines
// to the served base (`diff`), carrying instant-update records over into a
// newly loaded deployment (`transfer`), and the reporter that collects the
// warnings of a diff for its caller.
#include <cstdarg>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>

#include "kernel/dare/dare_data_manager.h"
#include "kernel/dare/dare_ldb_file.h"
#include "kernel/dast/dast_base.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_timer.h"
#include "kernel/zod/zod_trace.h"

namespace {

// Below this many free bytes in the extension no further line is applied.
constexpr Huge MIN_FREE_MEMORY = 32768;

// A served base's writer lock over a block of lines, released at the end of
// the block or when an exception leaves it. Views and combined bases take
// the lock per line inside their bases.
class BlockWriterLock {
public:
  explicit BlockWriterLock(DastBase* b) : base(b) {
    if (base != nullptr && base->lock_instant_writer() < 0) base = nullptr;
  }
  ~BlockWriterLock() { release(); }
  BlockWriterLock(const BlockWriterLock&) = delete;
  BlockWriterLock& operator=(const BlockWriterLock&) = delete;
  void release() {
    if (base != nullptr) base->unlock_instant_writer();
    base = nullptr;
  }

private:
  DastBase* base;
};
// Lines of a block split without allocating their table.
constexpr int FIXED_LINES = 64;

int verbose() {
  static int on = ZodTracer::announce("INSTANT_UPDATE_VERBOSE", &on, __FILE__, __LINE__);
  return on;
}

void trace(ZodReporter* rep, const char* format, ...) __attribute__((format(printf, 2, 3)));
void trace(ZodReporter* rep, const char* format, ...) {
  if (!verbose()) return;
  va_list ap;
  va_start(ap, format);
  ZodReporter::vprintf(rep, format, ap, nullptr, 0);
  va_end(ap);
}

// A block id: decimal digits only (no sign, no blank) of a value the
// kernel's signed 64-bit block ids hold. False for anything else, an empty
// text included.
bool parse_block_id(const char* text, Huge* out) {
  if (text == nullptr || text[0] == '\0') return false;
  constexpr VUint MAX_ID = (VUint)INT64_MAX;
  VUint value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    VUint digit = (VUint)(*p - '0');
    if (value > (MAX_ID - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *out = (Huge)value;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- collecting reporter

int ZodReporterCollectWarnings::report_func(const char* text) {
  return delegateRep != nullptr ? delegateRep->report_func(text) : 0;
}

int ZodReporterCollectWarnings::event_func(const char* text, const char* event_code) {
  if (event_code != nullptr && event_code[0] == 'w') {
    ++warningCounter;
    warningMsg.print("warning\t%s\n", text != nullptr ? text : "");
  }
  return delegateRep != nullptr ? delegateRep->event_func(text, event_code) : 0;
}

// ---------------------------------------------------------------- diff

int DareDataManager::diff(const char* msg, int* used_time, Huge* used_mem, int* num_applied,
                          int* num_warnings, char** warnings, char** exceptions, ZodAttach* at) {
  if (recallBase == nullptr) {
    ZodReporter::printf(rep(), "Cannot apply instant updates: no base is served\n");
    return NO_MAIN_BASE;
  }
  if (!instantLoaded || !recallBase->is_instant_active()) {
    ZodReporter::printf(rep(), "Cannot apply instant updates: no instant extension is loaded\n");
    return NO_INSTANT_LOADED;
  }
  // Checked before anything is written: a view's second base refusing
  // after the first took a line would leave half a diff behind.
  if (!recallBase->is_instant_valid()) {
    ZodReporter::printf(rep(),
                        "Cannot apply instant updates: the instant extension is not valid\n");
    return INVALID_INSTANT;
  }
  if (msg == nullptr || msg[0] == '\0') {
    ZodReporter::printf(rep(), "Cannot apply instant updates: the message is empty\n");
    return INVALID_DIFF_MSG;
  }
  ZodReporterCollectWarnings collector(rep());
  ZodString exceptionMsg;
  ZodTimer watch(0, "INSERT INSTANT");
  watch.start();

  // A served base keeps its writer lock over the whole block: one lock
  // and one validity check for all its lines and the publication.
  BlockWriterLock block_lock(dynamic_cast<DastBase*>(recallBase));
  if (recallBase->set_open_snapshot_environment() < 0)
    trace(rep(), "[IU_VERBOSE] Not able to open snapshot!\n");

  ZodAttach local;
  char* text = strnew(msg, nullptr, &local);
  int max_lines = strcount(text, '\n') + 1;
  char* fixed[FIXED_LINES];
  char** lines = max_lines <= FIXED_LINES ? fixed : (char**)local.alloc(sizeof(char*) * max_lines);
  int num_lines = strsplit(text, '\n', lines, max_lines);
  trace(rep(), "[IU_VERBOSE] Received %d line(s) to apply\n", num_lines);

  const int num_fields = recallBase->get_num_fields();
  int rc = 0;
  int applied = 0;
  for (int i = 0; i < num_lines; ++i) {
    char* line = lines[i];
    trace(rep(), "[IU_VERBOSE] Line %d: %s\n", i + 1, line);
    if (line[0] == '\0') continue;
    // Every part counts: a line with more parts than the base takes is
    // refused, never cut to fit.
    int num_parts = strcount(line, '\t') + 1;
    if (num_parts != num_fields + 1) {
      ZodReporter::ev_wprintf(&collector,
                              "Couldn't insert record to shared memory: number of fields (%d) "
                              "differs to base (%d)",
                              num_parts - 1, num_fields);
      rc = NUM_BASE_FIELDS_MISMATCH;
      continue;
    }
    if (recallBase->get_instant_free_memory() < MIN_FREE_MEMORY) {
      ZodReporter::printf(rep(), "Cannot apply instant updates: the instant extension is full\n");
      rc = OUT_OF_MEMORY;
      break;
    }
    const char* parts[DAST_MAX_FIELDS + 1];
    strsplit(line, '\t', parts, num_fields + 1);
    Huge block_id = 0;
    if (!parse_block_id(parts[0], &block_id) || block_id == 0) {
      ZodReporter::ev_wprintf(&collector,
                              "Couldn't insert record to shared memory: invalid block id '%s'",
                              parts[0]);
      rc = INVALID_BLOCK_ID;
      continue;
    }
    trace(rep(), "[IU_VERBOSE] Line %d: Block id %llu\n", i + 1, (unsigned long long)block_id);
    try {
      int code = recallBase->apply_instant_diff(parts + 1, block_id, &collector);
      if (code < 0) {
        ZodReporter::ev_wprintf(&collector,
                                "Couldn't insert record to shared memory: internal error code %d",
                                code);
        rc = applied == 0 ? BLOCK_FAILED : SM_APPLY_DIFF;
        break;
      }
    } catch (const ZodException& e) {
      const char* what = e.what(&local);
      exceptionMsg.print("%s\n", what != nullptr ? what : "");
      rc = SM_APPLY_DIFF;
      break;
    }
    ++applied;
  }

  // Unpublished lines are never acknowledged: the base refuses to publish
  // a torn diff, and the caller must not take the block for applied.
  if (recallBase->create_and_publish_snapshot() < 0) {
    ZodReporter::ev_wprintf(&collector,
                            "Couldn't publish the instant updates: the instant extension is not "
                            "valid");
    rc = INVALID_INSTANT;
  }
  block_lock.release();
  trace(rep(), "[IU_VERBOSE] Applied %d of %d instant updates\n", applied, num_lines);
  watch.stop();

  if (used_time != nullptr) {
    double micro = watch.get_sec() * 1000000.0;
    *used_time = micro <= 0 ? 0 : micro >= (double)INT_MAX ? INT_MAX : (int)micro;
  }
  if (used_mem != nullptr) *used_mem = recallBase->get_instant_memory_usage();
  if (warnings != nullptr) *warnings = at != nullptr ? collector.warningMsg.string(at) : nullptr;
  if (exceptions != nullptr) *exceptions = at != nullptr ? exceptionMsg.string(at) : nullptr;
  if (num_applied != nullptr) *num_applied = applied;
  if (num_warnings != nullptr) *num_warnings = collector.warningCounter;
  return rc;
}

// ---------------------------------------------------------------- transfer

DastBase* DareDataManager::cached_base(const char* name, const char* local_dir) const {
  if (name == nullptr) return nullptr;
  ZodAttach at;
  const char* path = resolve(local_dir, name, &at);
  return path != nullptr ? zddTree.search(path) : nullptr;
}

int DareDataManager::transfer_records(DastBase* from, DastBaseRecall* to, Huge limit,
                                      const char* what) {
  if (!to->is_instant_valid()) {
    ZodReporter::printf(rep(),
                        "Cannot transfer Instant Update records from %s: the target extension is "
                        "not valid\n",
                        what);
    return INVALID_INSTANT;
  }
  int count = from->transfer_instant_records(to, limit, rep());
  if (count < 0) {
    ZodReporter::printf(rep(), "Error while transferring Instant Update records from %s: %d\n",
                        what, count);
    return INSTANT_TRANSFER_ERROR;
  }
  ZodReporter::printf(rep(), "Total number of Instant Update records transferred from %s: %d\n",
                      what, count);
  return 0;
}

int DareDataManager::transfer(DareLdbFile* ldb, const char* pre_ldb, const char* local_dir,
                              const char* build_dir, int map) {
  if (!instantLoaded || pre_ldb == nullptr || pre_ldb[0] == '\0') return 0;
  if (ldb == nullptr || recallBase == nullptr) return INVALID_LDB;
  DastBase* main = cached_base(ldb->mainZdd, local_dir);
  DastBase* insert = cached_base(ldb->incZdd, local_dir);
  if (main == nullptr || !main->is_instant_active()) {
    ZodReporter::printf(rep(), "No served main base with an instant extension for %s\n",
                        ldb->ldbName ? ldb->ldbName : "");
    return INVALID_LDB;
  }
  const Huge main_block = main->get_to_block_id();
  const Huge insert_block = insert != nullptr ? insert->get_to_block_id() : 0;
  const Huge limit = main_block > insert_block ? main_block : insert_block;

  if (main->is_instant_new() &&
      (insert == nullptr || (limit >= 1 && main_block < insert_block))) {
    DareLdbFile previous;
    int rc = previous.read_from_file(pre_ldb, build_dir, local_dir);
    if (rc < 0 || previous.mainZdd == nullptr) {
      ZodReporter::printf(rep(), "Could not read previous ldb file '%s': %d\n", pre_ldb,
                          rc < 0 ? rc : INVALID_LDB);
      return INVALID_LDB;
    }
    ZodAttach at;
    const char* path = nullptr;
    DastBase* prev_main = nullptr;
    rc = load_main_base(&previous, map, local_dir, &at, &path, &prev_main);
    if (rc != 0) return rc;
    const char* ext = previous.mainZds != nullptr
                          ? instant_path(previous.mainZds, local_dir, &at)
                          : nullptr;
    // The same base file serves both deployments: its records are there.
    if (prev_main == main) {
      ZodReporter::printf(rep(),
                          "Total number of Instant Update records transferred from previous main "
                          "base: 0\n");
    } else if (ext == nullptr || attach_instant_extension(prev_main, ext, false) < 0) {
      ZodReporter::printf(rep(),
                          "Unable to load previous Instant Update Base Extension '%s#0.zds'\n",
                          ext != nullptr ? ext : (previous.mainZds ? previous.mainZds : ""));
      return INSTANT_LOAD_ERROR;
    } else {
      ZodReporter::printf(rep(), "Instant Update Base Extension '%s#0.zds' successfully loaded\n",
                          ext);
      rc = transfer_records(prev_main, recallBase, limit, "previous main base");
      if (rc != 0) return rc;
    }
    if (insert == nullptr) return 0;
  } else if (insert == nullptr) {
    return 0;
  }
  if (insert->is_instant_new())
    return transfer_records(main, insert, limit, "main to incremental base");
  return 0;
}
