// The session object: construction on a base and as a clone, instant-update
// snapshots, deletion sets, configuration and the settings.
#include "kernel/dare/dare_session.h"

#include <cstring>

#include "kernel/dare/dare_combination.h"
#include "kernel/dare/dare_field.h"
#include "kernel/dare/dare_session_field.h"
#include "kernel/dare/dare_result.h"
#include "kernel/dast/dast_base_recall.h"
#include "kernel/dast/dast_context_sorter.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_snapshot.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

namespace {

bool iu_verbose() {
  static int verbose = ZodTracer::announce("INSTANT_UPDATE_VERBOSE", &verbose, __FILE__, __LINE__);
  return verbose != 0;
}

#define IU_TRACE(...)                                            \
  do {                                                           \
    if (iu_verbose()) ZodReporter::use_default()->printf(__VA_ARGS__); \
  } while (0)

const char* yes_no(bool b) { return b ? "true" : "false"; }

// Closes a time-analysis mark on every way out of a scope.
class TimeMark {
public:
  explicit TimeMark(const char* name) { time_analysis_open(name, 0, 0, 0); }
  ~TimeMark() { time_analysis_close(0, 0); }
  TimeMark(const TimeMark&) = delete;
  TimeMark& operator=(const TimeMark&) = delete;
};

constexpr int kAllResultBits = DareSessionConfig::RESULT_STRINGS |
                               DareSessionConfig::RESULT_QUALITIES |
                               DareSessionConfig::RESULT_CANDS;

}  // namespace

void DastSession::DareSessionGlobals::reset() {
  fieldWeights = nullptr;
  numWeights = 0;
  minValue = maxDistance = numSuggs = -1;
}

// ---------------------------------------------------------------- lifetime

DastSession::DastSession(DastBaseRecall* base, bool instant)
    : sesConfig(base),
      dataBase(base),
      tContext(base->get_num_records() - 1),
      commandTimer("session", sesConfig.get_run_time()),
      instExtEnabled(instant) {
  IU_TRACE("[IU_VERBOSE] Constructing session %p", (void*)this);
  activate_instant_snapshot();
  if (base->has_instant_loaded()) {
    sesConfig.set_num_records((int)base->get_num_records());
    update_all_status(DareSessionField::NARROWED);
  }
  IU_TRACE("[IU_VERBOSE] Finished constructing session %p with instant loaded status %s",
           (void*)this, yes_no(base->has_instant_loaded()));
}

DastSession::DastSession(DastSession* orig, ZodReporter* rep)
    : sesConfig(&orig->sesConfig, rep),
      dataBase(orig->dataBase),
      tContext(orig->tContext),
      commandTimer("session", sesConfig.get_run_time()),
      instExtEnabled(orig->instExtEnabled) {
  TimeMark mark("SESSION_CLONE");
  if (sesConfig.defAbstraction != 0) set_abstraction(sesConfig.defAbstraction);
  IU_TRACE("[IU_VERBOSE] Constructed session %p according to reference session %p", (void*)this,
           (void*)orig);
}

DastSession::~DastSession() {
  drop_result();
  if (contextSortKeys != nullptr) {
    contextSortKeys->for_each([](const char*, ContextSorter* s) {
      delete s;
      return 0;
    });
    delete contextSortKeys;
    contextSortKeys = nullptr;
  }
  if (instSnapshot != nullptr)
    IU_TRACE("[IU_VERBOSE] Session %p decrements ref count of snapshot %p", (void*)this,
             (void*)instSnapshot);
  else
    IU_TRACE("[IU_VERBOSE] Session %p has no snapshot to clean up", (void*)this);
  release_snapshot();
}

DastSession* DastSession::clone(bool keep_instant_snapshot, ZodReporter* rep) {
  IU_TRACE("[IU_VERBOSE] Clone session %p. Keep snapshot %p: %s", (void*)this,
           (void*)instSnapshot, yes_no(keep_instant_snapshot));
  DastSession* copy = new DastSession(this, rep);
  if (keep_instant_snapshot) {
    if (instSnapshot != nullptr)
      copy->instSnapshot = sesConfig.origBase->incr_instant_snapshot_ref_count(instSnapshot);
    copy->activate_instant_snapshot();
  } else {
    copy->initialize_instant(&tContext.infoSlots[0]);
  }
  return copy;
}

void DastSession::release_snapshot() {
  if (instSnapshot == nullptr) return;
  // The base that gave the snapshot takes it back (the configuration holds
  // a reference on it until the session is gone).
  sesConfig.origBase->decr_instant_snapshot_ref_count(instSnapshot);
  instSnapshot = nullptr;
}

// ---------------------------------------------------------------- instant updates

int DastSession::activate_instant_snapshot() {
  TimeMark mark("ACTIVATE_INSTANT_SNAPSHOT");
  IU_TRACE("[IU_VERBOSE] Session %p activates instant snapshot %p and sets instant enabled "
           "status %s",
           (void*)this, (void*)instSnapshot, yes_no(instExtEnabled));
  // The snapshot belongs to the base the session was built on; an
  // abstraction view keeps no instant state of its own.
  DastBaseRecall* base = sesConfig.origBase;
  return base->activate_instant_snapshot(instExtEnabled, instSnapshot, base->get_to_block_id());
}

int DastSession::initialize_instant(DastInfoList* current_context) {
  IU_TRACE("[IU_VERBOSE] Session %p starts initializing instant update", (void*)this);
  DastBaseRecall* base = sesConfig.origBase;
  if (instExtEnabled) {
    // A second initialisation must not keep the first snapshot's reference.
    release_snapshot();
    instSnapshot = base->get_instant_snapshot();
  } else {
    IU_TRACE("[IU_VERBOSE] No snapshot retrieved since the extension is not enabled");
  }
  activate_instant_snapshot();
  if (instSnapshot != nullptr) {
    ZodAttach at;
    DastInfoList* result = nullptr;
    if (current_context != nullptr && current_context->get_type() != DastInfoList::NOT_USED) {
      Large from = base->get_num_orig_records(), to = base->get_num_records();
      DastInfoList added;
      if (to > from) {
        Large* borders = (Large*)at.alloc(2 * sizeof(Large));
        borders[0] = from;
        borders[1] = to;
        added = DastInfoList(2, borders, true);
      } else {
        added = DastInfoList(0, (Large*)at.alloc(sizeof(Large)), true);
      }
      result = DastInfoList::create(&at, *current_context);
      result->union_with(&added, &at);
      IU_TRACE("[IU_VERBOSE] Created union of original context and instant interval from %u to "
               "%u of size %d",
               (unsigned)from, (unsigned)to, (int)result->get_size());
    }
    DastInfoList* deleted = base->make_instant_delset(&at);
    if (deleted != nullptr && !deleted->is_empty() && deleted->get_type() != DastInfoList::NOT_USED) {
      IU_TRACE("[IU_VERBOSE] Apply %d deletions", (int)deleted->get_size());
      DastInfoList* kept = DastInfoList::create(&at);
      kept->invert(deleted, base->get_num_records(), &at);
      if (result != nullptr)
        result->intersect_with(kept, &at);
      else
        result = kept;
    }
    if (result != nullptr && result->get_type() != DastInfoList::NOT_USED) {
      tContext.clear_default_context();
      tContext.set_default_context(result);
      IU_TRACE("[IU_VERBOSE] Resulting context has size %d", (int)result->get_size());
    }
  }
  if (base->has_instant_loaded()) {
    sesConfig.set_num_records((int)base->get_num_records());
    IU_TRACE("[IU_VERBOSE] Set num records to %d", sesConfig.numRecords);
    update_all_status(DareSessionField::NARROWED);
  }
  IU_TRACE("[IU_VERBOSE] Session %p finished initializing instant update", (void*)this);
  return 0;
}

// ---------------------------------------------------------------- default context

int DastSession::set_default_context(DastInfoList* def_context) {
  drop_result();
  int rc = def_context != nullptr ? tContext.set_default_context(def_context)
                                  : tContext.clear_default_context();
  if (rc < 0) return ZOD_ERROR("tContext.set_default_context(def_context)", rc, -1);
  update_all_status(-1);
  return 0;
}

int DastSession::load_delset(const char* filename) {
  if (filename == nullptr) return ZOD_ERROR("filename", -1, -1);
  DastBaseRecall* base = sesConfig.origBase;
  // The context keeps its own copy; the lists here die with `at`.
  ZodAttach at;
  DastInfoList* deleted = base->load_delset(filename, &at);
  // An unreadable set must not widen the session to deleted records.
  if (deleted == nullptr) return ZOD_ERROR("base->load_delset(filename)", -1, -1);
  DastInfoList* kept = DastInfoList::create(&at);
  if (kept->invert(deleted, base->get_num_records(), &at) < 0)
    return ZOD_ERROR("kept->invert(deleted)", -1, -1);
  return set_default_context(kept);
}

// ---------------------------------------------------------------- configuration

void DastSession::take_first_logic() {
  DastCombination* first = sesConfig.get_combination(0);
  if (first == nullptr || first->combinationType == DastCombination::FLEX_FORM) return;
  tContext.add_logic(first->get_logic_config());
}

int DastSession::config_session(const char* config_string, ZodReporter* rep) {
  int rc;
  try {
    rc = sesConfig.config_session(config_string, rep);
  } catch (const ZodException& e) {
    e.print(rep);
    rc = -1;
  }
  if (rc < 0) return ZOD_ERROR("sesConfig.config_session(config_string)", rc, -1);
  take_first_logic();
  for (int i = 0; i < sesConfig.get_num_fields(); ++i) {
    DareField* primary = sesConfig.get_session_field(i)->get_primary();
    if (primary != nullptr) primary->update_num_records(dataBase, tContext.contextCache);
  }
  if (sesConfig.defAbstraction != 0) set_abstraction(sesConfig.defAbstraction);
  return 0;
}

int DastSession::add_session_field(const char* field_name, const char* index_field) {
  return sesConfig.add_session_field(field_name, index_field);
}

DastCombination* DastSession::create_default_combination(ZodReporter* rep) {
  DastCombination* comb = sesConfig.create_default_combination(rep);
  take_first_logic();
  return comb;
}

// ---------------------------------------------------------------- limits and weights

int* DastSession::make_weights() {
  int n = sesConfig.get_num_fields();
  int* w = (int*)memAt.alloc(sizeof(int) * (n > 0 ? n : 1));
  const DastCombination* comb = sesConfig.activeCombination;
  // A flexform combination weighs no session field: its entries stay -1.
  bool fixed = comb != nullptr && comb->combinationType == DastCombination::FIXED_FORM;
  for (int i = 0; i < n; ++i)
    w[i] = fixed ? comb->get_fixed_config()->get_field_weight(sesConfig.get_field_name(i)) : -1;
  return w;
}

int DastSession::set_globals(const char* combination, const int* weights, int min_value,
                             int max_dist, int num_suggs) {
  if (combination != nullptr) {
    int id = sesConfig.get_combi_id(combination);
    if (id < 0 || sesConfig.switch_combination(id, &tHistory) < 0)
      return ZOD_ERROR("sesConfig.switch_combination(combination)", id, -1);
  }
  drop_result();
  if (weights != nullptr) {
    int n = sesConfig.get_num_fields();
    int* w = (int*)memAt.alloc(sizeof(int) * (n > 0 ? n : 1));
    memcpy(w, weights, sizeof(int) * n);
    sesGlobals.fieldWeights = w;
    sesGlobals.numWeights = n;
  } else {
    sesGlobals.fieldWeights = nullptr;
    sesGlobals.numWeights = 0;
  }
  sesGlobals.minValue = min_value;
  sesGlobals.maxDistance = max_dist;
  sesGlobals.numSuggs = num_suggs;
  return 0;
}

int DastSession::set_min_conf(int value) {
  drop_result();
  return sesGlobals.minValue = value;
}

int DastSession::set_max_dist(int value) {
  drop_result();
  return sesGlobals.maxDistance = value;
}

int DastSession::set_num_suggs(int value) {
  drop_result();
  return sesGlobals.numSuggs = value;
}

int DastSession::get_min_conf() const {
  if (sesGlobals.minValue >= 0) return sesGlobals.minValue;
  return sesConfig.activeCombination ? sesConfig.activeCombination->get_min_conf() : -1;
}

int DastSession::get_max_dist() const {
  if (sesGlobals.maxDistance >= 0) return sesGlobals.maxDistance;
  return sesConfig.activeCombination ? sesConfig.activeCombination->get_max_dist() : -1;
}

int DastSession::get_num_suggs() const {
  if (sesGlobals.numSuggs >= 0) return sesGlobals.numSuggs;
  return sesConfig.activeCombination ? sesConfig.activeCombination->get_num_suggs() : -1;
}

int DastSession::set_field_weight(int field_index, int value) {
  int n = sesConfig.get_num_fields();
  if (field_index < 0 || field_index >= n) return ZOD_ERROR("field_index", field_index, -1);
  drop_result();
  if (sesGlobals.fieldWeights == nullptr || sesGlobals.numWeights < n) {
    // Fields added after the array was made start from the combination.
    int* w = make_weights();
    for (int i = 0; i < sesGlobals.numWeights && sesGlobals.fieldWeights; ++i)
      w[i] = sesGlobals.fieldWeights[i];
    sesGlobals.fieldWeights = w;
    sesGlobals.numWeights = n;
  }
  return sesGlobals.fieldWeights[field_index] = value;
}

int DastSession::get_field_weight(int field_index) const {
  if (field_index < 0 || field_index >= sesConfig.get_num_fields())
    return ZOD_ERROR("field_index", field_index, -1);
  if (sesGlobals.fieldWeights != nullptr && field_index < sesGlobals.numWeights &&
      sesGlobals.fieldWeights[field_index] >= 0)
    return sesGlobals.fieldWeights[field_index];
  const DastCombination* comb = sesConfig.activeCombination;
  if (comb != nullptr && comb->combinationType == DastCombination::FIXED_FORM)
    return comb->get_field_weight(field_index);
  return -1;
}

int DastSession::get_field_weight(const char* field_name) const {
  int i = sesConfig.get_field_index(field_name);
  if (i < 0) return ZOD_ERROR("sesConfig.get_field_index(field_name)", i, -1);
  return get_field_weight(i);
}

// ---------------------------------------------------------------- other settings

int DastSession::set_run_time(int run_time) {
  drop_result();
  return sesConfig.set_run_time(run_time);
}

int DastSession::set_result_type(int type) {
  if (type < 0 || (type & ~kAllResultBits) != 0) return ZOD_ERROR("type", type, -1);
  if (type == sesConfig.resultType) return type;
  drop_result();
  tHistory.append(DareHistory::Elem::make_int(0, DareHistory::RESULT_TYPE, sesConfig.resultType,
                                              type));
  return sesConfig.set_result_type(type);
}

int DastSession::set_random_mode(const char* random) {
  drop_result();
  return sesConfig.set_random_mode(random);
}

int DastSession::set_input_focus(int focus) {
  if (focus < -1 || focus >= sesConfig.get_num_fields()) return ZOD_ERROR("focus", focus, -1);
  tHistory.append(DareHistory::Elem::make_int(0, DareHistory::FOCUS, inputFocus, focus));
  return inputFocus = focus;
}

DareSessionField* DastSession::field_or_report(const char* name, const char* what) const {
  DareSessionField* f = const_cast<DareSessionConfig&>(sesConfig).get_session_field(name);
  if (f == nullptr) ZOD_ERROR(what, -1, -1);
  return f;
}

int DastSession::set_field_penalty(const char* name, int penalty) {
  DareSessionField* f = field_or_report(name, "set_field_penalty(name)");
  DareField* primary = f ? f->get_primary() : nullptr;
  if (primary == nullptr) return -1;
  drop_result();
  primary->set_reshape_penalty(penalty);
  // A rescaling built before would keep the old penalty.
  if (primary->update_rescale() < 0) return -1;
  return 1;
}

int DastSession::set_field_def_value(const char* name, short value) {
  DareSessionField* f = field_or_report(name, "set_field_def_value(name)");
  DareField* primary = f ? f->get_primary() : nullptr;
  if (primary == nullptr) return -1;
  if (value < 0 || value > 255) return ZOD_ERROR("value", value, -1);
  drop_result();
  primary->set_empty_qual(value);
  return 1;
}

int DastSession::set_query_transform(const char* name, TeraTransform* trafo) {
  DareSessionField* f = field_or_report(name, "set_query_transform(name)");
  if (f == nullptr) return -1;
  drop_result();
  return f->set_query_transform(trafo);
}

int DastSession::set_result_transform(const char* name, TeraTransform* trafo) {
  DareSessionField* f = field_or_report(name, "set_result_transform(name)");
  if (f == nullptr) return -1;
  drop_result();
  return f->set_result_transform(trafo);
}

int DastSession::set_field_force_exact(const char* name) {
  drop_result();
  return sesConfig.set_field_force_exact(name);
}

int DastSession::set_field_shape(const char* name, const char* shape) {
  drop_result();
  return sesConfig.set_field_shape(name, shape);
}

int DastSession::set_field_custom_shape(const char* name, const char* shape) {
  drop_result();
  return sesConfig.set_field_custom_shape(name, shape);
}

int DastSession::set_sort_order(const char* order) {
  drop_result();
  if (order == nullptr || *order == '\0') return -1;
  // A text naming no usable field (a typo) must not wipe the order: the
  // arrays of the old one stay in sesConfig.memAt, so they can be put back.
  const int old_num = sesConfig.numSortFields;
  int* const old_fields = sesConfig.sortFields;
  int* const old_modes = sesConfig.sortModes;
  if (sesConfig.set_sort_order(order) < 0) return -1;
  if (sesConfig.numSortFields == 0) {
    sesConfig.numSortFields = old_num;
    sesConfig.sortFields = old_fields;
    sesConfig.sortModes = old_modes;
    return -1;
  }
  return 0;
}

int DastSession::set_flexform_fields(const char* name, int num, const char** fields) {
  DareSessionField* f = field_or_report(name, "set_flexform_fields(name)");
  if (f == nullptr) return -1;
  if (num <= 0 || fields == nullptr) return ZOD_ERROR("num", num, -1);
  drop_result();
  return f->init_free_search_fields(num, fields, sesConfig.origBase);
}

int DastSession::set_alias_display(const char* name, DastOptions::AliasDisplay display) {
  DareSessionField* f = field_or_report(name, "set_alias_display(name)");
  if (f == nullptr) return -1;
  if (DastOptions::get_alias_display_string(display) == nullptr)
    return ZOD_ERROR("display", (int)display, -1);
  drop_result();
  f->set_alias_display(display);
  return 0;
}

const char* DastSession::get_field_display(const char* name) const {
  DareSessionField* f = field_or_report(name, "get_field_display(name)");
  return f ? DastOptions::get_alias_display_string(f->get_alias_display()) : nullptr;
}

// ---------------------------------------------------------------- queries of the base

int DastSession::get_build_index(const char* name) const { return dataBase->get_field_index(name); }

int DastSession::get_num_build_fields() const { return dataBase->get_num_fields(); }

Large DastSession::get_num_records() const { return dataBase->get_num_records(); }

const char* DastSession::get_encoding() const { return dataBase->get_encoding(); }

VInt DastSession::get_field_num_unique(const char* name) const {
  DareSessionField* f = field_or_report(name, "get_field_num_unique(name)");
  if (f == nullptr) return -1;
  if (f->is_control_field()) return ZOD_ERROR("!f->is_control_field()", f->get_base_id(), -1);
  return dataBase->get_field_num_unique(f->get_base_id());
}

int DastSession::get_field_type(int field_index) const {
  DareSessionField* f = sesConfig.get_session_field(field_index);
  if (f == nullptr) return ZOD_ERROR("sesConfig.get_session_field(field_index)", field_index, -1);
  return f->is_control_field() ? 0 : dataBase->get_field_type(f->get_base_id());
}

int DastSession::get_field_rescale(int field_index) const {
  DareSessionField* f = sesConfig.get_session_field(field_index);
  if (f == nullptr) return ZOD_ERROR("sesConfig.get_session_field(field_index)", field_index, -1);
  return f->get_field_rescale();
}

Large DastSession::get_context_size() {
  int size = tContext.get_size();
  if (size >= 0) return (Large)size;
  Large n = dataBase->get_num_records();
  return n > 0 ? n - 1 : 0;
}

// ---------------------------------------------------------------- helpers

void DastSession::drop_result() {
  delete currentResult;
  currentResult = nullptr;
}

void DastSession::update_all_status(int change) {
  for (int i = 0; i < sesConfig.get_num_fields(); ++i)
    sesConfig.get_session_field(i)->update_status(dataBase, &tContext, change);
}
