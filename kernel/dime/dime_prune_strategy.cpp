#include "kernel/dime/dime_prune_strategy.h"

#include <cstdio>
#include <cstring>

#include "kernel/dast/dast_build_dir.h"
#include "kernel/dime/dime_detect_mode.h"
#include "kernel/dime/dime_method_common.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_instant_index.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_wrap.h"

namespace {

const char kFile[] = "dime_prune_strategy";

int fail(int line, const char* statement, int code = -1) { return dime_fail(kFile, line, statement, code); }

DastBaseMethod* construct_method() { return new DimePruneStrategy; }

MagicConstructor<DastBaseMethod> prune_method_constructor(construct_method);

// Nesting of strategies being read on this thread.
thread_local int read_depth = 0;

class DepthGuard {
public:
  DepthGuard() { ++read_depth; }
  ~DepthGuard() { --read_depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  bool too_deep() const { return read_depth > DimePruneStrategy::MAX_READ_DEPTH; }
};

// The text up to its first '|' (the whole text when it begins with one).
const char* first_alternative(const char* text, ZodAttach* at) {
  if (text == nullptr) return nullptr;
  const char* bar = strchr(text, '|');
  if (bar == nullptr || bar == text) return text;
  return at->attach(text, bar - text);
}

}  // namespace

int DimePruneStrategy_init() { return 1; }

DimePruneStrategy::Keeper::~Keeper() {
  delete transform;
  if (ownsMethods) {
    delete filter;
    delete evaluation;
  }
}

DimePruneStrategy::DimePruneStrategy() : keeper(std::make_shared<Keeper>()) {}

DimePruneStrategy::DimePruneStrategy(DastBaseMethod* filter, DastBaseMethod* evaluation, int storage,
                                     const char* transformation)
    : keeper(std::make_shared<Keeper>()) {
  TeraTransform* transform = nullptr;
  if (transformation != nullptr && transformation[0] != 0) {
    transform = TeraTransform::factory(transformation, nullptr);
    if (transform == nullptr) {
      constructFailed = true;
      fail(__LINE__, "filterTransform = TeraTransform::factory(transformation)");
    }
  }
  set_parts(transform, filter, evaluation);
  if (transform != nullptr)
    pruneFeatures = FILTER_TRANSFORMATION | STORE_ORIG_STRINGS;
  else if (storage != 0)
    pruneFeatures = STORE_ORIG_STRINGS;
  if (pruneFeatures & STORE_ORIG_STRINGS) origStrings = new TeraIndex();
}

DimePruneStrategy::~DimePruneStrategy() { clean(); }

void DimePruneStrategy::set_parts(TeraTransform* transform, DastBaseMethod* filter, DastBaseMethod* evaluation) {
  // Queries made so far keep the old parts alive through their own share.
  keeper = std::make_shared<Keeper>();
  keeper->transform = transform;
  keeper->filter = filter;
  keeper->evaluation = evaluation;
  filterTransform = transform;
  filterMethod = filter;
  evaluationMethod = evaluation;
}

void DimePruneStrategy::detach() {
  keeper->ownsMethods = false;
  keeper->filter = nullptr;
  keeper->evaluation = nullptr;
  filterMethod = nullptr;
  evaluationMethod = nullptr;
}

int DimePruneStrategy::clean() {
  set_parts(nullptr, nullptr, nullptr);
  delete origStrings;
  origStrings = nullptr;
  delete instExt;
  instExt = nullptr;
  instExtEnabled = false;
  return 0;
}

int DimePruneStrategy::magic() const { return magic_number("PRUNE"); }

// ---------------------------------------------------------------- configuration

int DimePruneStrategy::configure_recall_options(const char* config_string) {
  return recallOpts.apply(config_string, ZodReporter::use_default());
}

int DimePruneStrategy::configure_build_options(const char*, TeraMap*) { return -1; }

int DimePruneStrategy::reconfigure(DastBaseMethod* method) {
  if (method == nullptr || method->magic() != magic()) return 0;
  const auto* src = dynamic_cast<const DimePruneStrategy*>(method);
  if (src == nullptr) return fail(__LINE__, "src = dynamic_cast<const DimePruneStrategy*> (method)");
  if (filterMethod == nullptr || src->filterMethod == nullptr ||
      filterMethod->reconfigure(src->filterMethod) < 0)
    return fail(__LINE__, "filterMethod->reconfigure(src->filterMethod)");
  if (evaluationMethod == nullptr || src->evaluationMethod == nullptr ||
      evaluationMethod->reconfigure(src->evaluationMethod) < 0)
    return fail(__LINE__, "evaluationMethod->reconfigure(src->evaluationMethod)");
  if (recallOpts.configure(&src->recallOpts) < 0) return fail(__LINE__, "recallOpts.configure(&src->recallOpts)");
  pruneFeatures = src->pruneFeatures;
  return 0;
}

// ---------------------------------------------------------------- read access

const char* DimePruneStrategy::get_orig_string(Large entry, ZodAttach* at) const {
  if (origStrings == nullptr || at == nullptr) return nullptr;
  if (instExtEnabled && instExt != nullptr && entry >= instExt->get_offset()) return instExt->get_string(entry, at);
  if (entry >= origStrings->numEntry) return nullptr;
  return origStrings->get_line(entry, at);
}

char* DimePruneStrategy::show(Large base_id, ZodAttach* at) const {
  if (at == nullptr) return nullptr;
  if (origStrings != nullptr) {
    const char* s = get_orig_string(base_id, at);
    return s ? at->attach(s) : nullptr;
  }
  return filterMethod ? filterMethod->show(base_id, at) : nullptr;
}

const TeraMap* DimePruneStrategy::get_map() const { return filterMethod ? filterMethod->get_map() : nullptr; }

int DimePruneStrategy::get_items(Large base_id, Large** method_ids, ZodAttach* at) {
  return filterMethod ? filterMethod->get_items(base_id, method_ids, at) : -1;
}

int DimePruneStrategy::get_num_items() { return filterMethod ? filterMethod->get_num_items() : -1; }

int DimePruneStrategy::can_sort() const { return filterMethod ? filterMethod->can_sort() : 0; }

char* DimePruneStrategy::get_item(Large method_id, ZodAttach* at) {
  return filterMethod ? filterMethod->get_item(method_id, at) : nullptr;
}

bool DimePruneStrategy::is_parallelizable() const {
  if (filterTransform != nullptr && !filterTransform->is_parallelizable()) return false;
  return filterMethod != nullptr && evaluationMethod != nullptr && filterMethod->is_parallelizable() &&
         evaluationMethod->is_parallelizable();
}

// ---------------------------------------------------------------- build

const char* DimePruneStrategy::filter_form(const TeraTransform* transform, const char* text, ZodAttach* at) {
  if (transform == nullptr || text == nullptr) return text;
  // `code` is not const in the interface; a transformation is immutable after make.
  const char* coded = const_cast<TeraTransform*>(transform)->code(text, at);
  return first_alternative(coded, at);
}

int DimePruneStrategy::store_strings(TeraReader* reader, const char* filter_file, ZodReporter* rep) {
  FILE* out = nullptr;
  if (filter_file != nullptr) {
    out = fopen(filter_file, "w");
    if (out == nullptr) return fail(__LINE__, "filter_fd = fopen(filter_file, \"w\")");
  }
  ZodAttach at;
  int rc = 0;
  const char* text = nullptr;
  Large info = 0;
  VInt line_num = 0;
  for (int got; rc == 0 && (got = reader->get_line(&text, &info, &line_num)) != 0;) {
    if (got < 0) continue;  // a failed entry is passed over
    if (text == nullptr) text = "";
    if (origStrings->update(info, text) < 0) {
      rc = fail(__LINE__, "origStrings->update(info, string)");
      break;
    }
    if (out != nullptr) {
      const char* filter_str = filter_form(filterTransform, text, &at);
      try {
        if (filter_str != nullptr && filter_str[0] != 0) tera_simple_print(out, info, filter_str);
      } catch (const ZodException&) {
        rc = fail(__LINE__, "tera_simple_print(filter_fd, info, filter_str)");
      }
      at.release();
    }
    if (rc == 0 && ZodReporter::ppset(rep, (Huge)line_num, "") < 0) rc = fail(__LINE__, "rep->ppset(line_num)");
  }
  if (out != nullptr && fclose(out) != 0 && rc == 0) rc = fail(__LINE__, "fclose(filter_fd)");
  return rc;
}

int DimePruneStrategy::make(TeraReader* reader, int field_type, ZodReporter* rep, const char* filename) {
  if (filterMethod == nullptr) return fail(__LINE__, "filterMethod");
  if (reader == nullptr) return fail(__LINE__, "reader");
  if (rep == nullptr) rep = ZodReporter::use_default();
  ZodReporter::pscale(rep, 100, "");
  ZodReporter::psect(rep, 30, "Storing and transforming strings");
  // The transformed word list lives in a directory of this build alone, so
  // nested strategies never write over each other's; it goes on any way out.
  DastBuildDir dir;
  ZodAttach at;
  const char* filter_file = nullptr;
  if (origStrings != nullptr) {
    if (filterTransform != nullptr) {
      if (dir.create(filename ? filename : "field") < 0) return fail(__LINE__, "dir.create(filename)");
      const char* stem = ZodFile::get_filename(filename ? filename : "field");
      const char* name = strext(stem, "trans.tera", &at);
      filter_file = dir.path(name ? name : "trans.tera", &at);
      if (filter_file == nullptr) return fail(__LINE__, "filter_file = dir.path(name)");
    }
    origStrings->clean();
    if (store_strings(reader, filter_file, rep) < 0) return -1;
  }
  ZodReporter::psect(rep, 100, "Building filter method");
  int built = 0;
  if (filter_file != nullptr) {
    built = filterMethod->make(filter_file, field_type, rep);
  } else if (filename != nullptr) {
    built = filterMethod->make(filename, field_type, rep);
  } else {
    // No file to hand on: the filter method reads the field's lines again.
    if (origStrings != nullptr && reader->rewind() < 0) return fail(__LINE__, "reader->rewind()");
    built = filterMethod->make(reader, field_type, rep, nullptr);
  }
  ZodReporter::pstop(rep, "");
  return built;
}

// ---------------------------------------------------------------- storage

VInt DimePruneStrategy::save(ZodFile* file) const {
  if (filterMethod == nullptr || evaluationMethod == nullptr) return fail(__LINE__, "filterMethod && evaluationMethod");
  if ((pruneFeatures & STORE_ORIG_STRINGS) && origStrings == nullptr) return fail(__LINE__, "origStrings");
  if ((pruneFeatures & FILTER_TRANSFORMATION) && filterTransform == nullptr) return fail(__LINE__, "filterTransform");
  try {
    file->put_int(pruneFeatures);
    if (recallOpts.save(file) < 0) return fail(__LINE__, "recallOpts.save(file)");
    file->mem_point("Internal Filter Method");
    file->put_int(filterMethod->magic());
    if (filterMethod->save(file) < 0) return fail(__LINE__, "filterMethod->save(file)");
    file->mem_point("Evaluation Method");
    file->put_int(evaluationMethod->magic());
    if (evaluationMethod->save(file) < 0) return fail(__LINE__, "evaluationMethod->save(file)");
    if (pruneFeatures & STORE_ORIG_STRINGS) {
      file->mem_point("Original Strings");
      if (origStrings->save(file) < 0) return fail(__LINE__, "origStrings->save(file)");
    }
    if (pruneFeatures & FILTER_TRANSFORMATION) {
      file->mem_point("Transformation");
      if (filterTransform->magic_save(file) < 0) return fail(__LINE__, "filterTransform->magic_save(file)");
    }
  } catch (const ZodException&) {
    return fail(__LINE__, "file->write(...)");
  }
  return 0;
}

VInt DimePruneStrategy::read_parts(ZodFile* file, int features) {
  if (recallOpts.read(file) < 0) return fail(__LINE__, "recallOpts.read(file)");
  const int filter_magic = file->get_int();
  if (file->has_failed()) return fail(__LINE__, "filter_magic = file->get_int()");
  DastBaseMethod* filter = MagicConstructor<DastBaseMethod>::produce(filter_magic);
  if (filter == nullptr) return fail(__LINE__, "filterMethod = MagicConstructor<DastBaseMethod>::produce(filter_magic)");
  set_parts(nullptr, filter, nullptr);
  if (filterMethod->read(file) < 0) return fail(__LINE__, "filterMethod->read(file)");
  const int evaluation_magic = file->get_int();
  if (file->has_failed()) return fail(__LINE__, "evaluation_magic = file->get_int()");
  DastBaseMethod* evaluation = MagicConstructor<DastBaseMethod>::produce(evaluation_magic);
  if (evaluation == nullptr)
    return fail(__LINE__, "evaluationMethod = MagicConstructor<DastBaseMethod>::produce(evaluation_magic)");
  keeper->evaluation = evaluation;
  evaluationMethod = evaluation;
  if (evaluationMethod->read(file) < 0) return fail(__LINE__, "evaluationMethod->read(file)");
  if (features & STORE_ORIG_STRINGS) {
    origStrings = new TeraIndex();
    if (origStrings->read(file) < 0) return fail(__LINE__, "origStrings->read(file)");
  }
  if (features & FILTER_TRANSFORMATION) {
    TeraTransform* transform = TeraTransform::magic_read(file);
    if (transform == nullptr) return fail(__LINE__, "filterTransform = TeraTransform::magic_read(file)");
    keeper->transform = transform;
    filterTransform = transform;
  }
  pruneFeatures = features;
  return 0;
}

VInt DimePruneStrategy::read(ZodFile* file) {
  clean();
  DepthGuard depth;
  if (depth.too_deep()) return fail(__LINE__, "strategies nested within the depth limit");
  VInt rc = 0;
  try {
    const int features = file->get_int();
    // A transformation without the original strings could not show a candidate.
    if (file->has_failed() || (features & ~(FILTER_TRANSFORMATION | STORE_ORIG_STRINGS)) != 0 ||
        ((features & FILTER_TRANSFORMATION) && !(features & STORE_ORIG_STRINGS)))
      rc = fail(__LINE__, "pruneFeatures = file->get_int()");
    else
      rc = read_parts(file, features);
  } catch (const ZodException&) {
    rc = fail(__LINE__, "file->read(...)");
  }
  if (rc < 0) {
    clean();
    pruneFeatures = 0;
  }
  return rc;
}

// ---------------------------------------------------------------- instant updates

int DimePruneStrategy::snapshot_len() const {
  return (filterMethod ? filterMethod->snapshot_len() : 0) + (instExt ? instExt->snapshot_len() : 0);
}

int DimePruneStrategy::create_snapshot(SnapshotIter* iter) const {
  int n = filterMethod ? filterMethod->create_snapshot(iter) : 0;
  if (instExt != nullptr) n += instExt->create_snapshot(iter);
  return n;
}

int DimePruneStrategy::activate_snapshot(SnapshotIter* iter) {
  int n = filterMethod ? filterMethod->activate_snapshot(iter) : 0;
  if (instExt != nullptr) n += instExt->activate_snapshot(iter);
  return n;
}

int DimePruneStrategy::release_snapshot() {
  if (filterMethod != nullptr && filterMethod->release_snapshot() < 0)
    return fail(__LINE__, "filterMethod->release_snapshot()");
  if (instExt != nullptr && instExt->release_snapshot() < 0) return fail(__LINE__, "instExt->release_snapshot()");
  return 0;
}

int DimePruneStrategy::clean_snapshot(SnapshotIter* iter) {
  int n = filterMethod ? filterMethod->clean_snapshot(iter) : 0;
  if (instExt != nullptr) n += instExt->clean_snapshot(iter);
  return n;
}

int DimePruneStrategy::instant_ext_create() {
  if (filterMethod != nullptr && filterMethod->instant_ext_create() < 0)
    return fail(__LINE__, "filterMethod->instant_ext_create()");
  if (instExt != nullptr && instExt->create() < 0) return fail(__LINE__, "instExt->create()");
  return 0;
}

int DimePruneStrategy::instant_ext_load() {
  if (filterMethod == nullptr || filterMethod->instant_ext_load() < 0) return fail(__LINE__, "filterMethod->instant_ext_load()");
  if (instExt != nullptr && instExt->load() < 0) return fail(__LINE__, "instExt->load()");
  return 0;
}

int DimePruneStrategy::set_instant_enabled(bool value) {
  if (filterMethod == nullptr || filterMethod->set_instant_enabled(value) < 0)
    return fail(__LINE__, "filterMethod->set_instant_enabled(inst_ext_enabled)");
  instExtEnabled = value;
  return 0;
}

int DimePruneStrategy::set_from_limit(Large base_id) {
  return filterMethod ? filterMethod->set_from_limit(base_id) : 0;
}

bool DimePruneStrategy::is_extendable() const { return filterMethod != nullptr && filterMethod->is_extendable(); }

int DimePruneStrategy::instant_extend(ZodFileMapMem* mem, Large first_base_id, Large field_type) {
  if (filterMethod == nullptr || filterMethod->instant_extend(mem, first_base_id, field_type) < 0)
    return fail(__LINE__, "filterMethod->instant_extend(mem, first_base_id, options)");
  if (origStrings != nullptr) {
    delete instExt;
    instExt = new ZodInstantIndex(mem, first_base_id);
  }
  return 0;
}

Large DimePruneStrategy::add_instant_item(Large base_id, const char* entry_str, ZodReporter* rep) {
  if (filterMethod == nullptr) return (Large)fail(__LINE__, "filterMethod");
  if (instExt == nullptr) return filterMethod->add_instant_item(base_id, entry_str, rep);
  ZodAttach at;
  const char* filter_str = filter_form(filterTransform, entry_str ? entry_str : "", &at);
  if (filterMethod->add_instant_item(base_id, filter_str ? filter_str : "", rep) == (Large)-1)
    return (Large)fail(__LINE__, "filterMethod->add_instant_item(base_id, filter_str, rep)");
  const Large id = instExt->append_string(entry_str ? entry_str : "");
  if (id == FM_NONE) return (Large)fail(__LINE__, "instExt->append_string(entry_str)");
  return id;
}
