// The data manager: loading a deployment aside and serving it, the base
// cache with its reference counts, locks, and attaching the instant-update
// extensions (diffs and transfers: dare_data_manager_instant.cpp).
#include "kernel/dare/dare_data_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kernel/dare/dare_script_engine.h"
#include "kernel/dare/dare_session_external.h"
#include "kernel/dare/dare_ldb_file.h"
#include "kernel/dare/dare_session.h"
#include "kernel/dare/dare_session_manager.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_multi_base.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_managed_files.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"

// Everything a load builds before it is served. Until `commit` takes the
// parts over, the destructor gives them all back, so a failed (or throwing)
// load leaves nothing behind but unreferenced cache entries.
struct DareDataManager::Deployment {
  ZodAttach at;                      // paths, names, session texts, the deletion set
  const char* mainPath = nullptr;    // its cache key
  DastBase* mainBase = nullptr;      // cached; the cache's reference
  DastBase* insertBase = nullptr;    // cached; null without "insert_zdd"
  DastBaseRecall* recall = nullptr;  // one reference held (or the view, owned)
  int instant = 0;
  DareSessionExternal* external = nullptr;                      // one reference held
  std::vector<std::pair<const char*, const char*>> managed;     // access name, path
  std::vector<std::pair<const char*, DastSession*>> templates;  // name, session (owned)
  std::vector<DastBase*> attached;  // extensions this load attached first

  Deployment() = default;
  Deployment(const Deployment&) = delete;
  Deployment& operator=(const Deployment&) = delete;
  ~Deployment() {
    for (auto& t : templates) delete t.second;
    // A cached base may serve the previous deployment: a failed load leaves
    // its instant reading off again.
    for (DastBase* b : attached) b->set_instant_enabled(false);
    if (recall != nullptr) recall->destroy();
    if (external != nullptr) external->unref();
  }

  // The path registered under `access` by this load, else the registry's.
  const char* managed_file(const char* access) const {
    for (auto it = managed.rbegin(); it != managed.rend(); ++it)
      if (strcmp(it->first, access) == 0) return it->second;
    return zod_get_managed_file(access);
  }
};

namespace {

// The file name of `entry` without directory and extension, a leading '.'
// skipped; owned by `at`.
const char* core_name(const char* entry, ZodAttach* at) {
  const char* name = ZodFile::get_basename(entry, at);
  return name[0] == '.' ? name + 1 : name;
}

// The whole file into `at` (NUL-terminated); null when it cannot be opened
// or is no regular file (a pipe would stall the load).
char* read_text(const char* path, ZodAttach* at, size_t* len) {
  int fd = ZodFile::open_regular(path, O_RDONLY);
  FILE* f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
  if (f == nullptr) {
    if (fd >= 0) close(fd);
    return nullptr;
  }
  std::string text;
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  bool failed = ferror(f) != 0;
  fclose(f);
  if (failed) return nullptr;
  *len = text.size();
  char* out = (char*)at->alloc(text.size() + 1);
  memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

}  // namespace

DareDataManager::DareDataManager(ZodReporter* rep) : zddTree(nullptr), zodRep(rep), lockTree(0) {}

DareDataManager::~DareDataManager() {
  if (recallBase != nullptr) recallBase->destroy();
  recallBase = nullptr;
  release_locks();
  delete_bases();
  if (externalData != nullptr) externalData->unref();
  externalData = nullptr;
}

ZodReporter* DareDataManager::rep() const {
  return zodRep != nullptr ? zodRep : ZodReporter::use_default();
}

char* DareDataManager::resolve(const char* local_dir, const char* name, ZodAttach* at) const {
  return DareLdbFile::resolve_path(local_dir, name, at, rep());
}

// ---------------------------------------------------------------- base files

int DareDataManager::handle_base_load_error(VInt rc, const char* path, int map) const {
  switch (rc) {
  case -8:
    ZodReporter::printf(rep(), "Cannot load data file %s because of wrong byte order\n", path);
    return WRONG_BYTE_ORDER;
  case -7:
    ZodReporter::printf(rep(), "Cannot load data file %s because of binary format mismatch\n",
                        path);
    return BINARY_MISMATCH;
  case -6:
    ZodReporter::printf(rep(), "Cannot load data file %s because of wrong minor version\n", path);
    return VERSION_MISMATCH_MINOR;
  case -5:
    ZodReporter::printf(rep(), "Cannot load data file %s because of wrong major version\n", path);
    return VERSION_MISMATCH_MAJOR;
  case -3:
    ZodReporter::printf(rep(), "Cannot load data file %s due to memory mapping problem\n", path);
    return map == ZodWrap::FROM_LOCKED_MAP ? MEMORY_LOCK_ERROR : MEMORY_MAP_ERROR;
  case -2:
    ZodReporter::printf(rep(), "File %s could not be opened.\n", path);
    return MISSING_BASE_FILE;
  case -1:
    ZodReporter::printf(rep(), "Can't load data %s file (maybe due to binary incompatibility)\n",
                        path);
    return BINARY_INCOMPATIBILITY;
  default:
    return -1;
  }
}

int DareDataManager::load_cached(const char* path, int map, DareLdbFile* late,
                                 const char* local_dir, DastBase** base) {
  ZodReporter::printf(rep(), "Loading base file %s\n", path);
  DastBase* cached = zddTree.search(path);
  if (cached == nullptr) {
    cached = new DastBase();
    VInt rc = cached->load(path, map, rep());
    if (rc < 0) {
      cached->destroy();
      return handle_base_load_error(rc, path, map);
    }
    if (late != nullptr) {
      int lrc = load_late_link(cached, late, map, local_dir);
      if (lrc < 0) {
        cached->destroy();
        return lrc;
      }
    }
    zddTree.insert(path) = cached;
  }
  ZodReporter::printf(rep(), "Base file %s successfully loaded.\n", path);
  *base = cached;
  return 0;
}

int DareDataManager::load_main_base(DareLdbFile* ldb, int map, const char* local_dir, ZodAttach* at,
                                    const char** path_out, DastBase** base) {
  const char* path = resolve(local_dir, ldb->mainZdd, at);
  *path_out = path;
  if (path == nullptr) {
    ZodReporter::printf(rep(), "File %s could not be opened.\n", ldb->mainZdd);
    return MISSING_BASE_FILE;
  }
  return load_cached(path, map, ldb, local_dir, base);
}

int DareDataManager::load_base(const char* name, int map, const char* local_dir, DastBase** base) {
  *base = nullptr;
  if (name == nullptr) return 0;
  ZodAttach at;
  const char* path = resolve(local_dir, name, &at);
  if (path == nullptr) {
    ZodReporter::printf(rep(), "File %s could not be opened.\n", name);
    return MISSING_BASE_FILE;
  }
  return load_cached(path, map, nullptr, local_dir, base);
}

int DareDataManager::load_late_link(DastBase* base, DareLdbFile* ldb, int map,
                                    const char* local_dir) {
  for (int i = 0; i < ldb->numMainZdf; ++i) {
    const char* entry = ldb->mainZdf[i];
    ZodAttach at;
    const char* path = resolve(local_dir, entry, &at);
    const char* shown = path != nullptr ? path : entry;
    // The name is "<anything>.<field or detector>.<kind>.<anything>", at
    // most 31 parts (a 32nd means too many).
    const char* parts[32];
    int num = strsplit(at.attach(entry), '.', parts, 32);
    if (path == nullptr || num < 3 || num > 31) {
      ZodReporter::printf(rep(), "Could not load field %s due to invalid filename\n", shown);
      return INVALID_FILENAME;
    }
    const char* name = parts[num - 3];
    const char* kind = parts[num - 2];
    int rc;
    if (strcmp(kind, "det") == 0) {
      rc = base->load_detector_access(name, path, map, rep());
    } else if (strcmp(kind, "tera") == 0) {
      rc = base->load_field_access(name, path, map, rep());
    } else {
      ZodReporter::printf(rep(),
                          "Late-Link file '%s' is not recognized, is neither a detector nor a "
                          "field.\n",
                          path);
      continue;
    }
    if (rc < 0) return handle_base_load_error(rc, path, map);
    ZodReporter::printf(rep(), "Field %s successfully loaded\n", path);
  }
  return 0;
}

// ---------------------------------------------------------------- the rest of a load

int DareDataManager::attach_instant_extension(DastBase* base, const char* path, bool del_only) {
  try {
    return base->load_instant_extension(path, del_only);
  } catch (const ZodException& e) {
    // Chunk files that cannot be opened or mapped; the base undid the rest.
    ZodAttach text;
    const char* what = e.what(&text);
    ZodReporter::printf(rep(), "%s\n", what != nullptr ? what : "");
    return -1;
  }
}

DastBaseRecall* DareDataManager::make_main_insert_view(DastBase* main, DastBase* insert) {
  DastBaseRecall* view = DastMultiBase::create(main, insert);
  if (view == nullptr)
    ZodReporter::printf(rep(),
                        "Cannot serve the main base with the insert base: they do not fit\n");
  return view;
}

const char* DareDataManager::instant_path(const char* zds, const char* local_dir,
                                          ZodAttach* at) const {
  // Chunk files are "<name>#<n>.zds": the name is what comes before the last '#'.
  const char* hash = strrchr(zds, '#');
  std::string name = hash != nullptr ? std::string(zds, hash) : std::string(zds);
  return resolve(local_dir, name.c_str(), at);
}

int DareDataManager::load_instant(DareLdbFile* ldb, const char* local_dir, Deployment* d) {
  struct Side {
    const char* zds;
    DastBase* base;
    bool delOnly;
    const char* what;
  };
  Side sides[2] = {{ldb->mainZds, d->mainBase, false, "Base"},
                   {ldb->incZds, d->insertBase, true, "DelSet"}};
  for (int s = 0; s < (d->insertBase != nullptr ? 2 : 1); ++s) {
    const Side& side = sides[s];
    if (side.zds == nullptr) {
      ZodReporter::printf(rep(), "Instant update requested, but the ldb file names no %s\n",
                          s == 0 ? "main_zds" : "insert_zds");
      return INSTANT_ACTIVATION_ERROR;
    }
    ZodReporter::printf(rep(), "Loading instant extension %s\n", side.zds);
    const char* path = instant_path(side.zds, local_dir, &d->at);
    // A cached base keeps the map it was attached to; serving it under
    // another name would put the diffs where this ldb file does not say.
    const ZodFileMapMem* held = side.base->mapMem;
    if (path != nullptr && held != nullptr && strcmp(held->get_name(), path) != 0) {
      ZodReporter::printf(rep(), "Base is already served with Instant Update Extension '%s#0.zds'\n",
                          held->get_name());
      ZodReporter::printf(rep(), "Unable to load Instant Update %s Extension '%s#0.zds'\n",
                          side.what, path);
      return INSTANT_LOAD_ERROR;
    }
    if (path != nullptr && !side.base->is_instant_active()) d->attached.push_back(side.base);
    if (path == nullptr || attach_instant_extension(side.base, path, side.delOnly) < 0) {
      ZodReporter::printf(rep(), "Unable to load Instant Update %s Extension '%s#0.zds'\n",
                          side.what, path != nullptr ? path : side.zds);
      return INSTANT_LOAD_ERROR;
    }
    ZodReporter::printf(rep(), "Instant Update %s Extension '%s#0.zds' successfully loaded\n",
                        side.what, path);
  }
  return 0;
}

int DareDataManager::register_external(DareLdbFile* ldb, const char* local_dir, Deployment* d) {
  if (ldb->numEbdFiles == 0) return 0;
  // A registry of this load's own: a reload of the same files does not
  // collide with the identifiers of the served one.
  d->external = new DareSessionExternal();
  for (int i = 0; i < ldb->numEbdFiles; ++i) {
    const char* entry = ldb->ebdFiles[i];
    const char* path = resolve(local_dir, entry, &d->at);
    if (path == nullptr || !ZodFile::exists(path)) {
      ZodReporter::printf(rep(), "External data file %s not found\n",
                          path != nullptr ? path : entry);
      return EXTERNAL_FILE_MISSING;
    }
    const char* identifier = core_name(entry, &d->at);
    if (identifier[0] == '\0') {
      ZodReporter::printf(rep(), "Skipping external base file %s because of invalid filename\n",
                          path);
      return INVALID_FILENAME;
    }
    if (d->external->add(identifier, path) < 0) {
      ZodReporter::printf(rep(), "Failed to load external data file %s\n", path);
      return EXTERNAL_FILE_LOAD_ERROR;
    }
    ZodReporter::printf(rep(), "Registered external data file %s\n", path);
  }
  return 0;
}

int DareDataManager::resolve_managed(DareLdbFile* ldb, const char* local_dir, Deployment* d) {
  for (int i = 0; i < ldb->numManagedFiles; ++i) {
    const char* entry = ldb->managedFiles[i];
    const char* dot = strchr(entry, '.');
    if (dot == nullptr || dot[1] == '\0') {
      ZodReporter::printf(rep(), "Managed file %s has no access name\n", entry);
      return INVALID_FILENAME;
    }
    const char* path = resolve(local_dir, entry, &d->at);
    if (path == nullptr) {
      ZodReporter::printf(rep(), "Managed file %s refused\n", entry);
      return INVALID_FILENAME;
    }
    d->managed.emplace_back(dot + 1, path);
  }
  return 0;
}

int DareDataManager::source_scripts(DareLdbFile* ldb, const char* local_dir, ScriptEngine* engine,
                                    ZodAttach* at) {
  for (int i = 0; i < ldb->numSssFiles; ++i) {
    const char* entry = ldb->sssFiles[i];
    const char* path = resolve(local_dir, entry, at);
    if (path == nullptr) {
      ZodReporter::printf(rep(), "Script file %s refused\n", entry);
      return SCRIPT_INIT_ERROR;
    }
    try {
      if (engine->source(path, nullptr) < 0) {
        ZodReporter::printf(rep(), "Script file %s could not be sourced\n", entry);
        return SCRIPT_INIT_ERROR;
      }
    } catch (const ZodException& e) {
      ZodAttach text;
      const char* what = e.what(&text);
      ZodReporter::printf(rep(), "%s\n", what != nullptr ? what : "");
      return SCRIPT_INIT_ERROR;
    }
    ZodReporter::printf(rep(), "Script file %s successfully sourced.\n", entry);
    // A jar carries the whole scripting of a deployment.
    if (strcmp(ZodFile::get_extension(entry), "jar") == 0) break;
  }
  return 0;
}

// ---------------------------------------------------------------- session templates

int DareDataManager::apply_deletion_set(DastSession* session, DastInfoList* deletion_set,
                                        InstantFlag flag) {
  DastBaseRecall* base = session->sesConfig.origBase;
  ZodAttach at;
  DastInfoList* visible = nullptr;
  if (flag == ONLY_INSTANT) {
    Large* range = (Large*)at.alloc(2 * sizeof(Large));
    range[0] = base->get_num_orig_records();
    range[1] = base->get_num_records();
    visible = DastInfoList::create(&at, DastInfoList(range[1] > range[0] ? 2 : 0, range, true));
  } else if (deletion_set != nullptr) {
    visible = DastInfoList::create(&at);
    if (visible->invert(deletion_set, session->get_num_records(), &at) < 0)
      return ZOD_ERROR("visible->invert(deletion_set)", -1, -1);
  } else {
    return 0;
  }
  return session->set_default_context(visible);
}

int DareDataManager::create_session_template(const char* name, const char* file, const char* text,
                                             DastBaseRecall* base, DastInfoList* deletion_set,
                                             ScriptEngine* engine, InstantFlag flag,
                                             Deployment* d) {
  DastSession* session = new DastSession(base, flag != NO_INSTANT);
  if (session->config_session(text, rep()) != 0) {
    ZodReporter::printf(rep(), "Couldn't create session from %s\n", file);
    delete session;
    return SESSION_CONFIG_ERROR;
  }
  // Owned by the deployment from here on, so a failure or a throwing hook
  // below frees it.
  d->templates.emplace_back(nullptr, session);
  session->sesConfig.set_external_objects(d->external);
  if (apply_deletion_set(session, deletion_set, flag) != 0) {
    ZodReporter::printf(rep(), "Couldn't create session from %s\n", file);
    return SESSION_CONFIG_ERROR;
  }
  if (const char* rules = session->sesConfig.ruleFile) {
    const char* path = d->managed_file(rules);
    if (path == nullptr || session->sesConfig.load_assess_logic(path, rep()) != 0) {
      ZodReporter::printf(rep(), "Couldn't load rule file %s of session %s from %s\n", rules, name,
                          file);
      return SESSION_CONFIG_ERROR;
    }
  }
  if (engine != nullptr) engine->session_init(session);
  d->templates.back().first = strnew(name, nullptr, &d->at);
  ZodReporter::printf(rep(), "Session template '%s' from '%s' successfully loaded\n", name, file);
  return 0;
}

int DareDataManager::load_session_files(DareLdbFile* ldb, const char* local_dir,
                                        ScriptEngine* engine, Deployment* d) {
  DastInfoList* deleted = nullptr;
  if (ldb->binDelSet != nullptr) {
    const char* path = resolve(local_dir, ldb->binDelSet, &d->at);
    deleted = path != nullptr ? d->mainBase->load_delset(path, &d->at) : nullptr;
    // Serving without it would show deleted records.
    if (deleted == nullptr) {
      ZodReporter::printf(rep(), "Couldn't load deletion set %s\n", ldb->binDelSet);
      return MISSING_FILE;
    }
    ZodReporter::printf(rep(), "Loaded deletion set %s\n", ldb->binDelSet);
  }
  const bool ins = d->insertBase != nullptr, ext = d->instant != 0;
  for (int i = 0; i < ldb->numSesFiles; ++i) {
    const char* entry = ldb->sesFiles[i];
    if (entry == nullptr || entry[0] == '\0') continue;
    const char* path = resolve(local_dir, entry, &d->at);
    size_t len = 0;
    const char* text = path != nullptr ? read_text(path, &d->at, &len) : nullptr;
    if (text == nullptr || len == 0) {
      ZodReporter::printf(rep(), "File %s not found, no session created.\n",
                          path != nullptr ? path : entry);
      return MISSING_FILE;
    }
    const char* session = core_name(entry, &d->at);
    if (session[0] == '\0') {
      ZodReporter::printf(rep(), "Skipping session file %s because of invalid filename\n", path);
      return INVALID_FILENAME;
    }
    struct Variant {
      const char* suffix;
      DastBaseRecall* base;
      DastInfoList* deleted;
      InstantFlag flag;
      bool made;
    };
    const Variant variants[] = {
        {nullptr, d->recall, deleted, ext ? LOAD_INSTANT : NO_INSTANT, true},
        {"main", d->mainBase, nullptr, NO_INSTANT, ins || ext},
        {"ext", d->mainBase, nullptr, ONLY_INSTANT, ext},
        {"ins", d->insertBase, nullptr, NO_INSTANT, ins},
        {"main.ext", d->mainBase, nullptr, LOAD_INSTANT, ins && ext},
        {"main.ins", d->recall, deleted, NO_INSTANT, ins && ext},
    };
    for (const Variant& v : variants) {
      if (!v.made) continue;
      std::string name = v.suffix != nullptr ? std::string(session) + "." + v.suffix : session;
      int rc =
          create_session_template(name.c_str(), path, text, v.base, v.deleted, engine, v.flag, d);
      if (rc != 0) return rc;
    }
  }
  if (d->templates.empty()) {
    int rc =
        create_session_template("default", d->mainPath, d->mainBase->get_session_config(),
                                d->recall, deleted, engine, ext ? LOAD_INSTANT : NO_INSTANT, d);
    if (rc != 0) return rc;
  }
  ZodReporter::printf(rep(), "Created %d session(s)\n", (int)d->templates.size());
  return 0;
}

// ---------------------------------------------------------------- load

int DareDataManager::load(DareLdbFile* ldb, int map, const char* local_dir, int instant,
                          DastSessionManager* manager, ScriptEngine* engine) {
  if (ldb == nullptr) return ZOD_ERROR("ldb", INVALID_LDB, INVALID_LDB);
  ZodReporter::printf(rep(), "Loading ldb file %s\n", ldb->ldbName ? ldb->ldbName : "");
  if (ldb->mainZdd == nullptr) {
    ZodReporter::printf(rep(), "The ldb file names no main_zdd\n");
    return INVALID_LDB;
  }
  if (manager == nullptr) {
    ZodReporter::printf(rep(), "No session manager to load the sessions into\n");
    return SESSION_MANAGER_ERROR;
  }
  delete_unreferenced_bases();
  int rc;
  try {
    Deployment d;
    rc = load_main_base(ldb, map, local_dir, &d.at, &d.mainPath, &d.mainBase);
    DastBase* config = nullptr;
    if (rc == 0) rc = load_base(ldb->mainCfg, map, local_dir, &config);
    if (rc == 0 && config != nullptr) {
      if (d.mainBase->reconfigure(config) != 0) {
        ZodReporter::printf(rep(), "Main base could not be reconfigured from %s\n", ldb->mainCfg);
        rc = BASE_CONFIG_ERROR;
      } else {
        ZodReporter::printf(rep(), "Main base successfully reconfigured\n");
      }
    }
    if (rc == 0) rc = load_base(ldb->incZdd, map, local_dir, &d.insertBase);
    if (rc == 0) {
      if (d.insertBase != nullptr) {
        d.recall = make_main_insert_view(d.mainBase, d.insertBase);
        if (d.recall == nullptr) rc = -1;
      } else {
        d.mainBase->incr_ref_count();
        d.recall = d.mainBase;
      }
    }
    if (rc == 0 && instant) {
      rc = load_instant(ldb, local_dir, &d);
      if (rc == 0) d.instant = 1;
    }
    if (rc == 0) rc = register_external(ldb, local_dir, &d);
    if (rc == 0) rc = resolve_managed(ldb, local_dir, &d);
    if (rc == 0 && engine != nullptr) rc = source_scripts(ldb, local_dir, engine, &d.at);
    if (rc == 0) rc = load_session_files(ldb, local_dir, engine, &d);
    if (rc == 0) rc = commit(&d, manager);
  } catch (...) {
    // A script engine's exception passes on; the bases it left are dropped.
    delete_unreferenced_bases();
    throw;
  }
  // A failed load's bases are held by the cache alone now.
  delete_unreferenced_bases();
  if (rc == 0)
    ZodReporter::printf(rep(), "Successfully loaded %s\n", ldb->ldbName ? ldb->ldbName : "");
  return rc;
}

int DareDataManager::commit(Deployment* d, DastSessionManager* manager) {
  d->attached.clear();
  if (recallBase != nullptr) recallBase->destroy();
  recallBase = d->recall;
  d->recall = nullptr;
  instantLoaded = d->instant;
  if (externalData != nullptr) externalData->unref();
  externalData = d->external;
  d->external = nullptr;
  for (const auto& m : d->managed) {
    zod_add_managed_file(m.second, m.first);
    ZodReporter::printf(rep(), "Managing file '%s' as '%s'\n", m.second, m.first);
  }
  manager->clean_all_templates();
  int rc = 0;
  for (auto& t : d->templates) {
    DastSession* session = t.second;
    t.second = nullptr;
    if (manager->add_template(t.first, session, true) < 0) {
      ZodReporter::printf(rep(), "Error adding session %s\n", t.first);
      delete session;
      rc = SESSION_MANAGER_ERROR;
    }
  }
  return rc;
}

// ---------------------------------------------------------------- locks and the cache

int DareDataManager::lock(DareLdbFile* ldb, int map, const char* local_dir) {
  if (ldb == nullptr || ldb->mainZdd == nullptr) return INVALID_LDB;
  ZodAttach at;
  const char* path = nullptr;
  DastBase* base = nullptr;
  int rc = load_main_base(ldb, map, local_dir, &at, &path, &base);
  if (rc != 0) {
    ZodReporter::printf(rep(), "File %s could not be locked. Couldn't load files\n", ldb->mainZdd);
    return rc;
  }
  int count = base->incr_ref_count();
  ++lockTree.insert(path);
  ZodReporter::printf(rep(), "Successfully locked file %s, reference count: %d\n", ldb->mainZdd,
                      count);
  return 0;
}

int DareDataManager::unlock(DareLdbFile* ldb, const char* local_dir) {
  if (ldb == nullptr || ldb->mainZdd == nullptr) return INVALID_LDB;
  ZodAttach at;
  const char* path = resolve(local_dir, ldb->mainZdd, &at);
  DastBase* base = path != nullptr ? zddTree.search(path) : nullptr;
  // Only references a lock added go: the cache's own and the served
  // deployment's stay, so no entry ever points at a deleted base.
  if (base == nullptr || lockTree.search(path) <= 0) {
    ZodReporter::printf(rep(), "Successfully unlocked file '%s', no reference found\n",
                        ldb->mainZdd);
    return 0;
  }
  --lockTree.insert(path);
  int count = base->destroy();
  ZodReporter::printf(rep(), "Successfully unlocked file '%s', reference count: %d\n", ldb->mainZdd,
                      count);
  return 0;
}

void DareDataManager::release_locks() {
  lockTree.for_each([this](const char* path, int& count) {
    DastBase* base = zddTree.search(path);
    for (; count > 0 && base != nullptr; --count) base->destroy();
    count = 0;
    return 0;
  });
}

void DareDataManager::delete_unreferenced_bases() {
  int rc = zddTree.for_each([this](const char* path, DastBase*& base) {
    if (base != nullptr && base->get_ref_count() <= 1) {
      ZodReporter::printf(rep(), "Deleting unreferenced base '%s'\n", path);
      base->destroy();
      base = nullptr;
    }
    return 0;
  });
  if (rc < 0)
    zod_error("kernel/zod/zod_avl", __LINE__, "rc = rootNode->action(&int_func)", rc, 0, -1);
}

void DareDataManager::delete_bases() {
  int rc = zddTree.for_each([this](const char* path, DastBase*& base) {
    if (base != nullptr && base->destroy() <= 0)
      ZodReporter::printf(rep(), "Deleting base '%s'\n", path);
    base = nullptr;
    return 0;
  });
  if (rc < 0)
    zod_error("kernel/zod/zod_avl", __LINE__, "rc = rootNode->action(&int_func)", rc, 0, -1);
}

int DareDataManager::maintenance() {
  delete_unreferenced_bases();
  return 0;
}

VInt DareDataManager::get_num_records() {
  VInt sum = 0;
  int rc = zddTree.for_each([&sum](const char*, DastBase* base) {
    if (base != nullptr) sum += (VInt)base->get_num_records() - 1;
    return 0;
  });
  if (rc < 0)
    return zod_error("kernel/zod/zod_avl", __LINE__, "rc = rootNode->action(&int_func)", rc, 0, -1);
  return sum;
}

int DareDataManager::check_instant_consistency() const {
  if (recallBase == nullptr || !recallBase->is_instant_active()) return 1;
  return recallBase->is_instant_valid() ? 1 : 0;
}

const char* DareDataManager::get_base_encoding() const {
  return recallBase != nullptr ? recallBase->get_encoding() : nullptr;
}
