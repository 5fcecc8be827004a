// DareDataManager: serves the deployment an ldb file describes. It loads the
// record bases (a base file named by several deployments is loaded once and
// shared through the cache), reconfigures and combines them, registers the
// external and managed files, sources the server-side scripts and fills a
// session manager with one session template per session file and its
// variants. Bases stay alive while a deployment, a lock or a session holds
// them; `maintenance` drops the cached bases nothing references.
//
// A load is built aside and takes over only when every step succeeded: a
// failed load leaves the previous deployment (served base, templates,
// external objects, instant state) as it was.
//
// Ownership: the manager holds one reference on every cached base, one on
// the served base (or owns the main-plus-incremental view it serves), one per
// `lock`, and one on its external-object registry. The session manager and
// the script engine stay the caller's.
// Threads: no lock is taken; one caller at a time loads, locks, unlocks or
// drops bases. Sessions on other threads keep their own base references.
#ifndef DARE_DATA_MANAGER_H
#define DARE_DATA_MANAGER_H

#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_string.h"
#include "kernel/zod/zod_types.h"

class DareLdbFile;
class DareSessionExternal;
class DastBase;
class DastBaseRecall;
class DastInfoList;
class DastSession;
class DastSessionManager;
class ScriptEngine;
class ZodAttach;

// Collects the warnings of one diff for its caller while passing every text
// on to the reporter it wraps (null: the texts go nowhere else).
class ZodReporterCollectWarnings : public ZodReporter {
 public:
  ZodString warningMsg;     // "warning\t<text>\n" per warning
  int warningCounter = 0;   // events whose code begins with 'w'
  ZodReporter* delegateRep;  // not owned

  explicit ZodReporterCollectWarnings(ZodReporter* delegate) : delegateRep(delegate) {}
  int report_func(const char* text) override;
  int event_func(const char* text, const char* event_code) override;
};

class DareDataManager {
 public:
  // Result codes: 0 or one of these.
  enum Code {
    SUCCESS = 0,
    MISSING_FILE = -5,      // session file (or deletion set) missing or empty
    INVALID_FILENAME = -6,  // late-link, external or managed name of the wrong form
    INVALID_LDB = -11,      // no "main_zdd"
    VERSION_MISMATCH_MAJOR = -12,
    VERSION_MISMATCH_MINOR = -13,
    BINARY_MISMATCH = -14,
    BINARY_INCOMPATIBILITY = -15,  // base file that cannot be read
    MEMORY_MAP_ERROR = -16,
    MEMORY_LOCK_ERROR = -17,  // mapping failed with load mode 2
    MISSING_BASE_FILE = -18,  // base file that cannot be opened (or a refused name)
    WRONG_BYTE_ORDER = -19,
    BASE_CONFIG_ERROR = -20,      // "main_cfg" cannot reconfigure the main base
    SESSION_CONFIG_ERROR = -21,   // session text (or its rule file) does not configure
    SESSION_MANAGER_ERROR = -22,  // template refused by the session manager
    SCRIPT_INIT_ERROR = -24,      // script file fails to source
    EXTERNAL_FILE_MISSING = -26,
    EXTERNAL_FILE_LOAD_ERROR = -27,
    INSTANT_ACTIVATION_ERROR = -31,  // instant asked for without "main_zds" / "insert_zds"
    INSTANT_LOAD_ERROR = -32,
    INSTANT_TRANSFER_ERROR = -33,
    INVALID_DIFF_MSG = -41,
    NO_MAIN_BASE = -42,
    NO_INSTANT_LOADED = -43,
    BLOCK_FAILED = -44,
    SM_APPLY_DIFF = -45,
    OUT_OF_MEMORY = -46,
    INVALID_INSTANT = -47,
    INVALID_BLOCK_ID = -48,
    NUM_BASE_FIELDS_MISMATCH = -49,
  };

  // How a session template sees instant updates.
  enum InstantFlag {
    NO_INSTANT = 0,
    LOAD_INSTANT = 1,  // works on instant-update snapshots
    ONLY_INSTANT = 2,  // sees only the records added by instant updates
  };

  DastBaseRecall* recallBase = nullptr;         // served base or view; null before the first load
  StrAvlTree<DastBase*> zddTree;                // resolved path -> base; null once dropped
  ZodReporter* zodRep;                          // every message; not owned
  DareSessionExternal* externalData = nullptr;  // one reference held; null for none
  int instantLoaded = 0;                        // 1 when the served load attached the extension

  // `rep` (null: the default reporter at each message) receives every line.
  explicit DareDataManager(ZodReporter* rep);
  DareDataManager(const DareDataManager&) = delete;
  DareDataManager& operator=(const DareDataManager&) = delete;
  // Releases the served base, the locks and every cached base, then the
  // registry.
  virtual ~DareDataManager();

  // Loads the deployment of `ldb` (already read) from `local_dir` into the
  // cache and `manager`; `map` is the ZodWrap::load mode of base files,
  // `instant` asks for the instant-update extension, `engine` (null: no
  // scripts) sources the scripts. 0 or a negative Code; on failure the
  // previous deployment stays served.
  int load(DareLdbFile* ldb, int map, const char* local_dir, int instant,
           DastSessionManager* manager, ScriptEngine* engine);
  // One more reference on the main base of `ldb`, loaded when not cached.
  // 0, -11 without "main_zdd", or the base-file code.
  int lock(DareLdbFile* ldb, int map, const char* local_dir);
  // Gives back one reference a `lock` of that main base added; never the
  // cache's own. 0, -11 without "main_zdd".
  int unlock(DareLdbFile* ldb, const char* local_dir);

  // Instant updates of the served base (dare_data_manager_instant.cpp).
  // `diff` applies the lines of `msg` ("<block id>\t<value per field>",
  // line feeds between them) and publishes them as one snapshot. -42
  // without a served base, -43 without an extension, -47 when the extension
  // is not valid, -41 for an empty message: then the outputs stay untouched
  // and nothing is applied. Otherwise the outputs are set (each may be null)
  // and the answer is 0 or the last failure code of a line. `warnings` and
  // `exceptions` are owned by `at` (null: not copied).
  int diff(const char* msg, int* used_time, Huge* used_mem, int* num_applied, int* num_warnings,
           char** warnings, char** exceptions, ZodAttach* at);
  // Carries instant-update records the freshly loaded deployment of `ldb`
  // lacks over from the previous deployment `pre_ldb` (and from the main
  // into a new insert base extension). 0 when there is nothing to carry
  // over; -11, -32, -33, -47 (a target extension that is not valid) or a
  // base-file code.
  int transfer(DareLdbFile* ldb, const char* pre_ldb, const char* local_dir, const char* build_dir,
               int map);

  // `delete_unreferenced_bases`; 0.
  int maintenance();
  // Sum over the cached bases of their record count minus 1; -1 when the
  // walk fails.
  VInt get_num_records();
  int has_recall_base() const { return recallBase != nullptr; }
  int has_instant_loaded() const { return instantLoaded; }
  // 1 without a served base or an active extension; otherwise whether the
  // extension is valid.
  int check_instant_consistency() const;
  // The served base's string encoding (the base's); null without one.
  const char* get_base_encoding() const;
  // Drops every cached base held by the cache alone (count 1 or less).
  void delete_unreferenced_bases();
  // Releases the cache's reference of every cached base.
  void delete_bases();

 protected:
  // Attaches the instant-update extension `path` (chunks "<path>#N.zds") to
  // `base`, with `del_only` for deletions only: 0 or more, negative on
  // failure (reported; chunk files that cannot be opened included).
  virtual int attach_instant_extension(DastBase* base, const char* path, bool del_only);
  // The main-plus-incremental view of `main` and `insert` (the caller owns
  // it; it holds one reference on each base), or null (reported) when the
  // bases do not fit.
  virtual DastBaseRecall* make_main_insert_view(DastBase* main, DastBase* insert);

 private:
  struct Deployment;

  StrAvlTree<int> lockTree;  // resolved path -> references added by `lock`

  ZodReporter* rep() const;
  // `name` inside `local_dir`, owned by `at`; null (reported) when refused.
  char* resolve(const char* local_dir, const char* name, ZodAttach* at) const;
  // The cached base of `path`, or a new one loaded with `map` (cached);
  // `late` (null for none) late-link entries loaded into a new base.
  int load_cached(const char* path, int map, DareLdbFile* late, const char* local_dir,
                  DastBase** base);
  // The main base of `ldb` into *base, its resolved path (owned by `at`,
  // null when refused) into *path; 0 or a Code.
  int load_main_base(DareLdbFile* ldb, int map, const char* local_dir, ZodAttach* at,
                     const char** path, DastBase** base);
  // An optional base ("main_cfg", "insert_zdd"): *base null for an absent name.
  int load_base(const char* name, int map, const char* local_dir, DastBase** base);
  int handle_base_load_error(VInt rc, const char* path, int map) const;
  int load_late_link(DastBase* base, DareLdbFile* ldb, int map, const char* local_dir);
  int load_instant(DareLdbFile* ldb, const char* local_dir, Deployment* d);
  int register_external(DareLdbFile* ldb, const char* local_dir, Deployment* d);
  int resolve_managed(DareLdbFile* ldb, const char* local_dir, Deployment* d);
  int source_scripts(DareLdbFile* ldb, const char* local_dir, ScriptEngine* engine, ZodAttach* at);
  int load_session_files(DareLdbFile* ldb, const char* local_dir, ScriptEngine* engine,
                         Deployment* d);
  int create_session_template(const char* name, const char* file, const char* text,
                              DastBaseRecall* base, DastInfoList* deletion_set,
                              ScriptEngine* engine, InstantFlag flag, Deployment* d);
  // The records the template sees: instant additions only, or the base
  // minus the deletion set. 0, or -1 (reported).
  int apply_deletion_set(DastSession* session, DastInfoList* deletion_set, InstantFlag flag);
  // Makes `d` the served deployment.
  int commit(Deployment* d, DastSessionManager* manager);
  void release_locks();
  // The extension name of a "main_zds"/"insert_zds" value (cut at its last
  // '#') inside `local_dir`, owned by `at`; null when refused.
  const char* instant_path(const char* zds, const char* local_dir, ZodAttach* at) const;
  // The cached base of `name` inside `local_dir`; null for none.
  DastBase* cached_base(const char* name, const char* local_dir) const;
  // One record-carrying step of `transfer`: `from` into `to` up to `limit`,
  // `what` naming the direction in its messages. 0 or a Code.
  int transfer_records(DastBase* from, DastBaseRecall* to, Huge limit, const char* what);
};

#endif
