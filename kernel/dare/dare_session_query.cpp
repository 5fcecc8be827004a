// Query processing of a session: how the queries of a command reach the
// session fields, how one field's query runs (base fields recall, control
// fields evaluate a combination or a record-id list), the evaluation of the
// active combination, selecting and releasing fields in the context, and
// the replay of the history for undo and redo.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/dare/dare_combination.h"
#include "kernel/dare/dare_evaluate.h"
#include "kernel/dare/dare_field.h"
#include "kernel/dare/dare_flexform.h"
#include "kernel/dare/dare_hit_query.h"
#include "kernel/dare/dare_session_field.h"
#include "kernel/dare/dare_result.h"
#include "kernel/dare/dare_session.h"
#include "kernel/dast/dast_base_recall.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_parallel.h"
#include "kernel/dast/dast_true_query.h"
#include "kernel/tera/tera_intersect.h"
#include "kernel/tera/tera_rescale.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_task_pool.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

namespace {

using Call = DastOptions::Call;
using SF = DareSessionField;

ZodReporter* reporter(ZodReporter* rep) { return rep ? rep : ZodReporter::use_default(); }

bool cache_control_disabled() {
  static int off =
      ZodTracer::announce("RESULT_DISABLE_CACHE_CONTROL", &off, __FILE__, __LINE__);
  return off != 0;
}

// Record-id lists longer than this are refused on bases below
// kBigBase records; bigger bases allow a third of their records.
constexpr int kHitListCap = 1000000;
constexpr Large kBigBase = 3000000;
// Names of a flexform input list.
constexpr int kMaxInputFields = 128;

const char* skip_blanks(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// One item of a record-id list, "n" or "n-m" (blanks allowed around the
// numbers): 1 with *lo and *hi set, 0 for an empty item, -1 for anything
// else (a stray character would otherwise read as id 0 and vanish).
int parse_id_range(const char* text, unsigned long* lo, unsigned long* hi) {
  const char* p = skip_blanks(text);
  if (*p == '\0') return 0;
  if (*p < '0' || *p > '9') return -1;
  char* end = nullptr;
  *lo = *hi = strtoul(p, &end, 10);
  p = skip_blanks(end);
  if (*p == '-') {
    p = skip_blanks(p + 1);
    if (*p < '0' || *p > '9') return -1;
    *hi = strtoul(p, &end, 10);
    p = skip_blanks(end);
  }
  return *p == '\0' ? 1 : -1;
}

bool is_search_mode(Call m) { return m >= DastOptions::ARRAYOP && m <= DastOptions::DETECT9; }

// Some edge of the graph holds a result with candidates.
bool graph_has_cands(TeraScanGraph* g) {
  if (g == nullptr) return false;
  for (int i = 0; i < g->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = g->get_node(i)->edgeList; e != nullptr; e = e->nextEdge)
      if (e->hitResult != nullptr && e->hitResult->candGroups != nullptr) return true;
  return false;
}

bool field_swap_trace() {
  static int on = ZodTracer::announce("FLEXFORM_FIELD_SWAP | FLEXFORM_FIELD_SWAP_VERBOSE", &on,
                                      __FILE__, __LINE__);
  return on != 0;
}

int flexform_verbose_record() {
  static int record = ZodTracer::announce("FLEXFORM_VERBOSE", &record, __FILE__, __LINE__);
  return record;
}

// The parts of an alternatives query, split at every '|'.
std::vector<std::string> split_alternatives(const std::string& query) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    const size_t bar = query.find('|', at);
    parts.push_back(query.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
    if (bar == std::string::npos) return parts;
    at = bar + 1;
  }
}

// What one run of flexform alternatives leaves to merge; everything still
// here when it goes out of scope is given back.
struct AlternativeRuns {
  std::vector<TeraResult*> results;
  std::vector<DareField*> controlClones;
  std::vector<TeraScanGraph*> inputGraphs;
  std::vector<std::vector<DareField*>> inputClones;  // per input evaluation field

  explicit AlternativeRuns(int num_input_fields) : inputClones((size_t)num_input_fields) {}
  AlternativeRuns(const AlternativeRuns&) = delete;
  AlternativeRuns& operator=(const AlternativeRuns&) = delete;
  ~AlternativeRuns() {
    for (TeraResult* r : results) delete r;
    for (DareField* f : controlClones) delete f;
    for (TeraScanGraph* g : inputGraphs)
      if (g != nullptr) g->unref();
    for (auto& clones : inputClones)
      for (DareField* f : clones) delete f;
  }
};

}  // namespace

// ---------------------------------------------------------------- synchronising

int DastSession::synchronize_fields(const DareMultiQuery* mquery) {
  if (mquery == nullptr) return ZOD_ERROR("mquery", -1, -1);
  drop_result();
  tHistory.stamp(0);
  for (int i = 0; i < get_num_fields(); ++i) {
    DareSessionField* f = get_field(i);
    bool known = mquery->bound_check(i);
    sync_field(f, known ? mquery->get_query(i) : nullptr,
               known ? mquery->get_mode(i) : DastOptions::EMPTY, f->needs_free_search());
  }
  return 0;
}

int DastSession::sync_field(DareSessionField* field, const char* query, DastOptions::Call mode,
                            bool needs_free_search) {
  if (field == nullptr) return ZOD_ERROR("field", -1, SF::SAME);
  if (field->sync_query(query, mode, needs_free_search, &tHistory) == 0) return SF::SAME;
  return context_release(field, nullptr);
}

void DastSession::field_sync_defaults(DareSessionField* field,
                                      const DareFixedConfig* fixed_config) {
  const char* query = nullptr;
  Call mode = DastOptions::EMPTY;
  if (field == nullptr) return;
  if (fixed_config == nullptr || fixed_config->get_defaults(&query, &mode, field->get_name()) < 0) {
    query = nullptr;
    mode = DastOptions::EMPTY;
  }
  sync_field(field, query, mode, false);
}

// ---------------------------------------------------------------- one field's query

int DastSession::run_base_query(DareSessionField* field, ZodReporter* rep) {
  if (field->needs_free_search()) return field->process_fs_query(&tHistory, dataBase, rep);
  return field->process_fixed_query(&tContext, &tHistory, rep);
}

int DastSession::process_query(DareSessionField* field, ZodReporter* rep) {
  if (field == nullptr) return ZOD_ERROR("field", -1, -1);
  ZodTimeSection mark(field->get_name());
  int rc = field->is_control_field() ? control_query(field, rep) : run_base_query(field, rep);
  if (rc < 0) return ZOD_ERROR("process_query(field)", rc, -1);
  return 0;
}

TeraResult* DastSession::control_result(DareSessionField* field, const char* query,
                                        bool create_strings, ZodReporter* rep) {
  Call mode = field->get_mode();
  if (mode == DastOptions::ARRAYOP || mode == DastOptions::EXACT)
    return special_recall(mode, query);
  if (mode == DastOptions::APPROX) {
    // The query is a logic expression over session fields.
    DastCombination* def = sesConfig.get_default_combination();
    if (def == nullptr) return (TeraResult*)ZOD_ERROR("default combination", -1, (void*)nullptr);
    if (def->combinationType == DastCombination::FLEX_FORM) {
      // A flexform default combination has no fixed form to evaluate.
      ZodReporter::ev_wprintf(reporter(rep),
                              "Control field '%s': the default combination '%s' is no fixed form",
                              field->get_name(), def->get_name() ? def->get_name() : "");
      return (TeraResult*)ZOD_ERROR("default combination is a fixed form", -1, (void*)nullptr);
    }
    return fixedform(def->get_fixed_config(), query, create_strings, rep);
  }
  if (mode == DastOptions::COMPLETE || (mode >= DastOptions::DETECT && mode <= DastOptions::DETECT9))
    return flexform(field->get_flex_config(), query, create_strings, rep);
  return (TeraResult*)ZOD_ERROR("control field mode", mode, (void*)nullptr);
}

int DastSession::install_control_graph(DareSessionField* field, TeraResult* result) {
  TeraScanGraph* graph = new TeraScanGraph(result, nullptr, -1);
  // Control results list records of the session's level.
  graph->stateFlags |= TeraScanGraph::IS_ABSTRACT;
  if ((result->stateFlags & TeraResult::IS_RESOLVED) != 0) graph->set_resolved();
  if (tContext.numRestrict > 0 && field->get_mode() != DastOptions::EXACT)
    return field->set_local_graph(graph, tContext.restrictPattern);
  return field->set_global_graph(graph, &tHistory);
}

int DastSession::control_query(DareSessionField* field, ZodReporter* rep) {
  if (field == nullptr) return ZOD_ERROR("field", -1, -1);
  ZodTimeSection mark("CONTROL_QUERY");
  if (field->has_state(SF::IS_REBUILDING)) {
    ZodReporter::ev_wprintf(
        reporter(rep),
        "Field '%s' is already being processed. Check your logic for an endless recursion",
        field->get_name());
    return 0;
  }
  Call mode = field->get_mode();
  if (mode == DastOptions::NOOP || mode == DastOptions::EMPTY || mode == DastOptions::FS_DETECT ||
      mode == DastOptions::FS_COMPLETE) {
    field->clear_state(SF::NEED_REBUILD | SF::IS_REBUILDING);
    return 0;
  }
  // A refused query fails the search; the field keeps NEED_REBUILD.
  if (field->query_refused()) return ZOD_ERROR("field->build_query()", -1, -1);
  field->clear_state(SF::NEED_REBUILD);
  field->set_state(SF::IS_REBUILDING);
  const char* built = field->build_query();
  std::string query = built != nullptr ? built : "";
  TeraResult* result =
      control_result(field, built != nullptr ? query.c_str() : nullptr, !field->is_quality_cands(), rep);
  if (result == nullptr) {
    // The next command tries again instead of meeting the guard.
    field->clear_state(SF::IS_REBUILDING);
    field->set_state(SF::NEED_REBUILD);
    return ZOD_ERROR("control_result(field)", -1, -1);
  }
  if (!cache_control_disabled() && field->get_primary() != nullptr)
    field->get_primary()->cache_control_result(result);
  if (result->singleQuery == nullptr) result->add_query(new TrueQuery(), 0);
  install_control_graph(field, result);
  const char* rq = result->queryString;
  if (rq != nullptr && query != rq && (built != nullptr || *rq != '\0'))
    field->set_query(rq, &tHistory);
  field->clear_state(SF::IS_REBUILDING);
  return field->get_event() > 0 ? 1 : 0;
}

// ---------------------------------------------------------------- record-id lists

int DastSession::hit_list_limit() const {
  Large n = dataBase->get_num_records();
  return n < kBigBase ? kHitListCap : (int)(n / 3);
}

int DastSession::string_to_hit_list(const char* query, unsigned** recs, ZodAttach* at, int limit) {
  if (query == nullptr || recs == nullptr || at == nullptr)
    return ZOD_ERROR("query && recs && at", -1, -1);
  if (*query == '\0') {
    *recs = nullptr;
    return 0;
  }
  const unsigned long n = dataBase->get_num_records();
  std::vector<std::pair<Large, Large>> ranges;
  unsigned long long total = 0;
  for (const char* item = query; item != nullptr;) {
    const char* bar = strchr(item, '|');
    std::string text = bar ? std::string(item, (size_t)(bar - item)) : std::string(item);
    item = bar ? bar + 1 : nullptr;
    unsigned long lo = 0, hi = 0;
    int parsed = parse_id_range(text.c_str(), &lo, &hi);
    if (parsed == 0) continue;  // an empty item
    if (parsed < 0) {
      ZodReporter::ev_wprintf(ZodReporter::use_default(),
                              "Record id list item '%s' is no id or range of ids", text.c_str());
      return ZOD_ERROR("string_to_hit_list: parsable ids", -1, -1);
    }
    if (hi < lo) std::swap(lo, hi);
    // Record ids run from 1 to n - 1.
    if (lo >= n || hi == 0) continue;
    if (lo == 0) lo = 1;
    if (hi >= n) hi = n - 1;
    ranges.emplace_back((Large)lo, (Large)hi);
    total += hi - lo + 1;
  }
  if ((limit > 0 && total > (unsigned long long)limit) || total > (unsigned long long)INT32_MAX) {
    ZodReporter::ev_wprintf(ZodReporter::use_default(),
                            "Record id list of %llu ids exceeds the limit of %d ids", total,
                            limit > 0 ? limit : INT32_MAX);
    return ZOD_ERROR("string_to_hit_list: ids within the limit", -1, -1);
  }
  Large* ids = static_cast<Large*>(at->alloc(sizeof(Large) * (size_t)(total > 0 ? total : 1)));
  int count = 0;
  bool sorted = true;
  for (const auto& r : ranges)
    for (unsigned long id = r.first; id <= r.second; ++id) {
      if (count > 0 && (Large)id < ids[count - 1]) sorted = false;
      ids[count++] = (Large)id;
    }
  if (!sorted) std::sort(ids, ids + count);
  *recs = ids;
  return count;
}

TeraResult* DastSession::special_recall(DastOptions::Call mode, const char* query) {
  if (mode != DastOptions::ARRAYOP && mode != DastOptions::EXACT)
    return (TeraResult*)ZOD_ERROR("special_recall mode", mode, (void*)nullptr);
  const int limit = hit_list_limit();
  TeraResult* result = new TeraResult(query, 255, 1, 1, nullptr);
  unsigned* ids = nullptr;
  int num = query != nullptr ? string_to_hit_list(query, &ids, result, limit) : 0;
  if (num < 0) {
    delete result;
    return (TeraResult*)ZOD_ERROR("string_to_hit_list(query)", num, (void*)nullptr);
  }
  const char* rep_string = "RECORD_LIST";
  if (mode == DastOptions::EXACT) {
    Large* full = nullptr;
    int num_full = 0;
    bool empty_query = query == nullptr || *query == '\0';
    if (empty_query || num > 0) {
      if (tContext.numRestrict > 0 && tContext.get_size() > limit) {
        delete result;
        ZodReporter::ev_wprintf(ZodReporter::use_default(),
                                "Context of %d records exceeds the limit of %d ids",
                                tContext.get_size(), limit);
        return (TeraResult*)ZOD_ERROR("context list within the limit", -1, (void*)nullptr);
      }
      num_full = tContext.get_full_list(&full, sesConfig.numRecords - 1, result, limit);
      if (num_full < 0) {
        delete result;
        return (TeraResult*)ZOD_ERROR("tContext.get_full_list", num_full, (void*)nullptr);
      }
    }
    if (num > 0) {
      Large* cut = nullptr;
      num = TeraIntersect::cut_single_single(&cut, num, ids, 0, num_full, full, 0, result);
      if (num < 0) {
        delete result;
        return (TeraResult*)ZOD_ERROR("cut_single_single(ids, context)", num, (void*)nullptr);
      }
      ids = cut;
    } else if (empty_query) {
      num = num_full;
      ids = full;
    }
    rep_string = empty_query ? "CONTEXT_LIST" : result->attach(query);
  }
  if (ids == nullptr) ids = static_cast<Large*>(result->alloc(sizeof(Large)));
  result->add(255, new TeraCand(num, ids, rep_string));
  result->stateFlags |= TeraResult::IS_RESOLVED;
  result->add_query(new DareHitQuery(num, ids), 1);
  return result;
}

// ---------------------------------------------------------------- evaluation

TeraResult* DastSession::top_level_evaluation(const char* query, ZodReporter* rep) {
  ZodTimeSection mark("TOP_LEVEL_EVALUATION");
  DastCombination* comb = sesConfig.activeCombination;
  if (comb == nullptr) return (TeraResult*)ZOD_ERROR("active combination", -1, (void*)nullptr);
  time_analysis_print(0, 0, "Using combination '%s'", comb->get_name() ? comb->get_name() : "");
  TeraResult* result = comb->combinationType == DastCombination::FLEX_FORM
                           ? flexform(comb->get_flex_config(), query, false, rep)
                           : fixedform(comb->get_fixed_config(), query, false, rep);
  if (result == nullptr) return (TeraResult*)ZOD_ERROR("top level evaluation", -1, (void*)nullptr);
  return result;
}

TeraResult* DastSession::fixedform(const DareFixedConfig* fixed_config, const char* query,
                                   bool create_strings, ZodReporter* rep) {
  ZodTimeSection mark("FIXEDFORM");
  if (fixed_config == nullptr) return (TeraResult*)ZOD_ERROR("fixed_config", -1, (void*)nullptr);
  // The session's own limits apply to its active combination.
  int min_value = fixed_config->minValue, num_suggs = fixed_config->numSuggestions,
      max_dist = fixed_config->maxDistance;
  DastCombination* active = sesConfig.activeCombination;
  if (active != nullptr && fixed_config == active->get_fixed_config()) {
    if (sesGlobals.minValue >= 0) min_value = sesGlobals.minValue;
    if (sesGlobals.numSuggs >= 0) num_suggs = sesGlobals.numSuggs;
    if (sesGlobals.maxDistance >= 0) max_dist = sesGlobals.maxDistance;
  }
  // A search in parts runs a series of short batches on the task pool (the
  // fields' recall, hit lists, sweep, evaluation, merge): its helpers stay
  // awake from one to the next.
  ZodTaskAwake awake(DastParallelResource::get_multifield_eval_parts());
  // Owned here until returned: a field's recall may also throw.
  std::unique_ptr<TeraResult> result(
      new TeraResult(query ? query : "", min_value, num_suggs, max_dist, nullptr));
  set_field_weights(fixed_config);

  ZodAttach scratch;
  const int pfield = fixed_config->contextField;
  const DastInfoList* preselect =
      get_preselect(pfield, &scratch, fixed_config->contextMode, fixed_config->contextString, rep);
  if (preselect == nullptr && pfield >= 0 &&
      (pfield >= get_num_fields() || get_field(pfield)->has_state(SF::NEED_REBUILD)))
    return (TeraResult*)ZOD_ERROR("get_preselect(context field)", -1, (void*)nullptr);

  const DareLogicConfig* logic = &fixed_config->booleanLogic;
  DareLogicConfig parsed;
  if (query != nullptr && *query != '\0') {
    time_analysis_print(0, 0, "Build Logic from control field string");
    if (parsed.parse(query, true, rep) < 0)
      return (TeraResult*)ZOD_ERROR("parse(control field logic)", -1, (void*)nullptr);
    logic = &parsed;
  }
  std::vector<DareField*> fields((size_t)logic->get_num_slots() + 1, nullptr);
  int n = prepare_eval_fields(logic, fields.data(), fixed_config, rep);
  if (n < 0) return (TeraResult*)ZOD_ERROR("prepare_eval_fields", n, (void*)nullptr);
  time_analysis_print(0, 0, "Cross Correlation");
  int budget = commandTimer.is_running() ? commandTimer.get_usable_time() / 1000 : 10;
  DareEvaluate eval(result.get(), n, fields.data(), logic, dataBase->get_abstraction() != 0, preselect,
                    get_filter_fields(), create_strings);
  if (eval.init_parallel_parts(dataBase) < 0 || eval.do_evaluation(budget) < 0)
    return (TeraResult*)ZOD_ERROR("DareEvaluate::do_evaluation", -1, (void*)nullptr);
  return result.release();
}

int DastSession::make_fields(DareFlexEval* flex_eval, TeraResult* result, const char* control_query,
                             ZodReporter* rep, DareSessionField** first_input) {
  if (flex_eval == nullptr) return ZOD_ERROR("flex_eval", -1, -1);
  ZodTimeSection mark("MAKE_FLEXFORM_FIELDS");
  const DareFlexConfig* config = flex_eval->get_flex_config();
  int inputs[kMaxInputFields];
  const int listed = get_ff_input_fields(inputs, control_query, config, rep);
  // A default input that names no session field of this session is none.
  int num_inputs = 0;
  for (int i = 0; i < listed; ++i)
    if (inputs[i] >= 0 && inputs[i] < get_num_fields()) inputs[num_inputs++] = inputs[i];
  if (num_inputs <= 0) return 0;
  const int num_outputs = flex_eval->make_output_fields();
  if (num_outputs < 0) return ZOD_ERROR("flex_eval->make_output_fields()", num_outputs, -1);
  if (num_outputs == 0) return 0;
  if (field_swap_trace())
    for (int i = 0; i < get_num_fields(); ++i) {
      DareField* p = get_field(i)->get_primary();
      if (p != nullptr && p->get_bfield_id() >= 0)
        flex_eval->configure_output_field(p->get_bfield_id(), i);
    }
  if (flexform_verbose_record() != 0)
    flex_eval->set_verbose_record((unsigned)flexform_verbose_record());
  if (flex_eval->init_input_fields(num_inputs) < 0)
    return ZOD_ERROR("flex_eval->init_input_fields(n)", -1, -1);
  DareFlexEvalConfig* eval_config = flex_eval->get_eval_config();
  eval_config->init_or_filters(num_inputs);

  std::vector<const char*> names((size_t)num_inputs, nullptr);
  Large offset = 0;
  for (int i = 0; i < num_inputs; ++i) {
    DareSessionField* f = get_field(inputs[i]);
    if (i == 0 && first_input != nullptr) *first_input = f;
    names[(size_t)i] = f->get_name();
    eval_config->add_or_filter(f->get_filter_mask());
    const bool amortized = f->is_detect_single();
    if (amortized) {
      const int bfid = f->get_primary() != nullptr ? f->get_primary()->get_bfield_id() : -1;
      for (int k = 0; k < num_inputs; ++k) {
        DareSessionField* other = get_field(inputs[k]);
        if (k == i || other == f || !other->has_dyn_field(bfid)) continue;
        DastBaseFieldRecall* bfield = f->get_primary()->get_base_field();
        ZodReporter::ev_wprintf(reporter(rep),
                                "Amortized Hits Fields must not be a free search field on another "
                                "input field in the same FlexForm!");
        ZodReporter::ev_wprintf(reporter(rep),
                                "Index field '%s' is configured as amortized hits field on input "
                                "field '%s' and as free search field on input field '%s'",
                                bfield != nullptr && bfield->get_name() ? bfield->get_name() : "",
                                f->get_name(), other->get_name());
        return ZOD_ERROR("amortized hits field is no free search field of another input", -1, -1);
      }
    }
    const char* q = f->get_query();
    Call mode = f->get_mode();
    if (mode == DastOptions::EMPTY && config != nullptr)
      config->get_defaults(&q, &mode, f->get_array_id());
    // The field's own string goes away when the sync replaces it.
    const std::string query = q != nullptr ? q : "";
    sync_field(f, q != nullptr ? query.c_str() : nullptr, mode, true);
    if (f->has_state(SF::NEED_REBUILD)) {
      time_analysis_print(0, 0, "%s", f->get_name());
      // A failing field keeps NEED_REBUILD and enters with the graph it has.
      f->process_fs_query(&tHistory, dataBase, rep);
    }
    TeraScanGraph* graph = f->get_graph();
    if (flex_eval->configure_input_field(i, graph, f->get_num_dyn_fields(), f->dynFields, offset,
                                         mode, f->get_array_id(), amortized ? 1 : 0, rep) < 0)
      return ZOD_ERROR("flex_eval->configure_input_field(i, ...)", -1, -1);
    if (graph != nullptr && graph->get_num_nodes() > 1)
      offset += (Large)(graph->get_num_nodes() - 1);
  }
  if (flex_eval->set_query_string(result, names.data(), num_inputs) == nullptr)
    return ZOD_ERROR("flex_eval->set_query_string(result, fieldnames, n)", -1, -1);
  if (flex_eval->initialize(rep) < 0) return ZOD_ERROR("flex_eval->initialize(rep)", -1, -1);
  time_analysis_print(0, 0, "Created and configured %d input fields and %d output fields",
                      num_inputs, num_outputs);
  return num_inputs;
}

TeraResult* DastSession::flexform(const DareFlexConfig* flex_config, const char* query,
                                  bool create_strings, ZodReporter* rep) {
  ZodTimeSection mark("FLEXFORM");
  if (flex_config == nullptr) return (TeraResult*)ZOD_ERROR("flex_config", -1, (void*)nullptr);
  // As in the fixed form, the session's own limits apply to its active combination.
  int min_value = flex_config->get_min_value(), num_suggs = flex_config->get_num_cands(),
      max_dist = flex_config->get_max_dist();
  DastCombination* active = sesConfig.activeCombination;
  if (active != nullptr && active->combinationType == DastCombination::FLEX_FORM &&
      flex_config == active->get_flex_config()) {
    if (sesGlobals.minValue >= 0) min_value = sesGlobals.minValue;
    if (sesGlobals.numSuggs >= 0) num_suggs = sesGlobals.numSuggs;
    if (sesGlobals.maxDistance >= 0) max_dist = sesGlobals.maxDistance;
  }
  // As in the fixed form: the free search's batches follow each other.
  ZodTaskAwake awake(std::max(DastParallelResource::get_flexform_collect_parts(),
                              DastParallelResource::get_flexform_eval_parts()));
  std::unique_ptr<TeraResult> result(
      new TeraResult(query ? query : "", min_value, num_suggs, max_dist, nullptr));

  ZodAttach scratch;
  const int pfield = flex_config->contextField;
  const DastInfoList* preselect = get_preselect(pfield, &scratch, flex_config->contextMode,
                                                flex_config->contextString, rep);
  if (preselect == nullptr && pfield >= 0 &&
      (pfield >= get_num_fields() || get_field(pfield)->has_state(SF::NEED_REBUILD)))
    return (TeraResult*)ZOD_ERROR("get_preselect(context field)", -1, (void*)nullptr);
  if (preselect != nullptr && preselect->get_type() == DastInfoList::NOT_USED) preselect = nullptr;
  // Nothing to find: the engine is not started (ids run from 1 to count - 1).
  const Large records = sesConfig.numRecords > 0 ? (Large)sesConfig.numRecords - 1 : 0;
  if (dataBase->get_num_fields() <= 0 || records < 2 ||
      (preselect != nullptr && preselect->is_empty()))
    return nullptr;

  DareFlexEval flex_eval(flex_config, dataBase->get_num_fields(), (unsigned)sesConfig.numRecords,
                         dataBase, preselect, create_strings);
  DareSessionField* first_input = nullptr;
  const int num_inputs = make_fields(&flex_eval, result.get(), query, rep, &first_input);
  if (num_inputs < 0) return (TeraResult*)ZOD_ERROR("make_fields", num_inputs, (void*)nullptr);
  if (num_inputs == 0) return nullptr;
  if (flex_config->use_region_detect()) {
    if (flex_eval.evaluate_region(result.get(), rep) < 0)
      return (TeraResult*)ZOD_ERROR("flex_eval.evaluate_region(result, rep)", -1, (void*)nullptr);
    return result.release();
  }
  DareFlexEvalConfig* eval_config = flex_eval.get_eval_config();
  eval_config->incr_ref();
  DareFlexData flex_data(nullptr, eval_config, result.get());
  if (flex_eval.evaluate(&flex_data, rep) < 0)
    return (TeraResult*)ZOD_ERROR("flex_eval.evaluate(&flex_data, rep)", -1, (void*)nullptr);
  flex_eval.merge_back_caches(flex_data.dynCaches);
  // Freeing what the parts made takes a tenth of a millisecond: the input's
  // next detection frees it beside its field scans.
  if (first_input != nullptr) first_input->retiredArrays = std::move(flex_eval.partArrays);
  return result.release();
}

void DastSession::set_field_weights(const DareFixedConfig* fixed_config) {
  for (int i = 0; i < get_num_fields(); ++i) {
    DareSessionField* f = get_field(i);
    DareField* p = f->get_primary();
    if (p == nullptr) continue;
    int w = -1;
    if (sesGlobals.fieldWeights != nullptr && i < sesGlobals.numWeights &&
        sesGlobals.fieldWeights[i] >= 0)
      w = sesGlobals.fieldWeights[i];
    else if (fixed_config != nullptr)
      w = fixed_config->get_field_weight(f->get_name());
    p->set_weight(w);
  }
}

GrandMask DastSession::get_filter_fields() {
  GrandMask mask;
  for (int i = 0; i < get_num_fields() && i < DareSessionFieldConfig::MAX_FIELDS; ++i) {
    DareField* p = get_field(i)->get_primary();
    if (p == nullptr) continue;
    int type = p->get_rescale() != nullptr ? p->get_rescale()->get_type() : p->get_rescale_type();
    if (type == TeraRescaleConfig::FILTER) mask.set(i);
  }
  return mask;
}

const DastInfoList* DastSession::get_preselect(int preselect_field, ZodAttach* at,
                                               DastOptions::Call preselect_mode,
                                               const char* preselect_string, ZodReporter* rep) {
  const DastInfoList* slot0 = tContext.numSlots > 0 ? &tContext.infoSlots[0] : nullptr;
  if (preselect_field < 0) return slot0;
  DareSessionField* f = preselect_field < get_num_fields() ? get_field(preselect_field) : nullptr;
  if (f == nullptr || at == nullptr)
    return (const DastInfoList*)ZOD_ERROR("preselect field", preselect_field, (void*)nullptr);
  if (f->get_mode() == DastOptions::EMPTY) sync_field(f, preselect_string, preselect_mode, false);
  if (f->has_state(SF::NEED_REBUILD)) {
    f->clear_state(SF::NEED_REBUILD);
    int rc = f->is_control_field() ? control_query(f, rep)
                                   : f->process_fixed_query(&tContext, &tHistory, rep);
    if (rc < 0) {
      f->set_state(SF::NEED_REBUILD);
      return (const DastInfoList*)ZOD_ERROR("preselect field query", rc, (void*)nullptr);
    }
  }
  DastInfoList* list = f->get_unified(nullptr);
  if (list == nullptr || list->get_type() == DastInfoList::NOT_USED) return slot0;
  const DastInfoList* context = &tContext.infoSlots[0];
  if (context->get_type() == DastInfoList::NOT_USED) return list;
  // The graph's list stays as it is; the narrowed copy lives in `at`.
  DastInfoList* narrowed = DastInfoList::create(at, DastInfoList(*list, at));
  if (narrowed->intersect_with(context, at) < 0)
    return (const DastInfoList*)ZOD_ERROR("intersect_with(context)", -1, (void*)nullptr);
  return narrowed;
}

int DastSession::prepare_eval_fields(const DareLogicConfig* logic, DareField** dare_fields,
                                     const DareFixedConfig* fixed_config, ZodReporter* rep) {
  if (logic == nullptr || dare_fields == nullptr)
    return ZOD_ERROR("logic && dare_fields", -1, -1);
  ZodTimeSection mark("PREPARE_SINGLE_FIELDS");
  time_analysis_message("Preparing", 0, 0, 0, 1, 0);
  DastCombination* first = sesConfig.get_default_combination();
  const bool own_logic = first != nullptr && logic == first->get_logic_config();
  std::vector<const char*> names((size_t)logic->get_num_slots() + 1, nullptr);
  const int num = logic->get_logic_fields(names.data());
  std::vector<DareSessionField*> fields((size_t)num, nullptr);
  for (int k = 0; k < num; ++k) {
    DareSessionField* f = get_field(names[(size_t)k]);
    if (f == nullptr) {
      ZodReporter::ev_wprintf(reporter(rep), "Logic names no session field '%s'",
                              names[(size_t)k]);
      return ZOD_ERROR("session field of a logic name", -1, -1);
    }
    fields[(size_t)k] = f;
    if (f->get_mode() == DastOptions::EMPTY) field_sync_defaults(f, fixed_config);
    if (f->is_control_field() && f->has_state(SF::NEED_REBUILD) && control_query(f, rep) < 0)
      return ZOD_ERROR("control_query(logic field)", -1, -1);
  }
  // An evaluation in parts recalls its fields side by side first, each free
  // to spread its scan over the parts' threads and prepared for the
  // evaluation in its task; histories and messages keep the fields' order.
  const int min_value = fixed_config != nullptr ? fixed_config->minValue : 0;
  auto logic_id = [&](int k) {
    return own_logic ? fields[(size_t)k]->get_logic_id() : logic->get_logic_id(names[(size_t)k]);
  };
  // By slot: the field was prepared for the evaluation in its recall task.
  std::unique_ptr<bool[]> prepared(new bool[(size_t)std::max(num, 1)]());
  const int parts = DastParallelResource::get_multifield_eval_parts();
  if (parts > 1) {
    std::vector<FieldRecall> recalls;
    for (int k = 0; k < num; ++k) {
      DareSessionField* f = fields[(size_t)k];
      if (f->is_control_field() || !f->has_state(SF::NEED_REBUILD)) continue;
      // A field the logic names twice recalls once, and its later slots
      // prepare it again in order.
      bool listed = false;
      for (const FieldRecall& r : recalls) listed = listed || r.field == f;
      if (listed) continue;
      const bool evaluated = logic_id(k) >= 0 && f->get_primary() != nullptr;
      recalls.push_back(
          {f, f->is_parallelizable(), evaluated ? min_value : -1, evaluated ? &prepared[(size_t)k] : nullptr});
    }
    if (recall_fixed_fields(recalls.data(), recalls.size(), parts, parts, true, reporter(rep)) < 0)
      return ZOD_ERROR("recall_fixed_fields(logic fields)", -1, -1);
  }
  for (int k = 0; k < num; ++k) {
    DareSessionField* f = fields[(size_t)k];
    dare_fields[k] = nullptr;
    if (!f->is_control_field() && f->has_state(SF::NEED_REBUILD) &&
        f->process_fixed_query(&tContext, &tHistory, rep) < 0)
      return ZOD_ERROR("process_fixed_query(logic field)", -1, -1);
    const int lid = logic_id(k);
    DareField* p = f->get_primary();
    if (lid < 0 || p == nullptr) continue;
    if (!prepared[(size_t)k]) f->prepare_primary_eval(min_value, rep);
    p->set_logic_id(lid);
    dare_fields[k] = p;
  }
  return num;
}

DareFlexConfig* DastSession::get_flex_config(int field_index) {
  DareSessionField* f = field_index >= 0 && field_index < get_num_fields() ? get_field(field_index)
                                                                           : nullptr;
  if (f == nullptr || !f->is_control_field()) return nullptr;
  return f->get_flex_config();
}

int DastSession::get_ff_input_fields(int* input_fields, const char* query,
                                     const DareFlexConfig* flex_config, ZodReporter* rep) {
  if (input_fields == nullptr) return ZOD_ERROR("input_fields", -1, 0);
  if (query == nullptr || *query == '\0')
    return flex_config != nullptr ? flex_config->get_default_inputs(input_fields) : 0;
  int count = 0, names = 0;
  for (const char* item = query; item != nullptr && names < kMaxInputFields; ++names) {
    const char* bar = strchr(item, '|');
    std::string name = bar ? std::string(item, (size_t)(bar - item)) : std::string(item);
    item = bar ? bar + 1 : nullptr;
    DareSessionField* f = get_field(name.c_str());
    if (f == nullptr) {
      ZodReporter::ev_wprintf(reporter(rep),
                              "Invalid input field name '%s'! No such field exists in this "
                              "session.\nIgnore this input and continue with the other input "
                              "fields.",
                              name.c_str());
      continue;
    }
    input_fields[count++] = f->get_array_id();
  }
  return count;
}

int DastSession::evaluate_flexform_alternatives(const char* cfield, const char* ifield,
                                                const char* mode, ZodReporter* rep) {
  DareSessionField* control = cfield ? get_field(cfield) : nullptr;
  if (control == nullptr) return ZOD_ERROR("control field", -1, -1);
  DareSessionField* input = ifield ? get_field(ifield) : nullptr;
  if (input == nullptr) return ZOD_ERROR("input field", -1, -1);
  if (input->get_query() == nullptr) return ZOD_ERROR("input field query", -1, -1);
  if (control->get_primary() == nullptr)
    return ZOD_ERROR("control field's evaluation field", -1, -1);
  const Call call = mode != nullptr ? (Call)DastOptions::get_call_mode(mode) : DastOptions::NOOP;
  if (call == DastOptions::NOOP) return ZOD_ERROR("call mode", -1, -1);
  const Call fs_mode =
      call == DastOptions::COMPLETE ? DastOptions::FS_COMPLETE : DastOptions::FS_DETECT;
  const std::string query = input->get_query();
  const std::vector<std::string> alternatives = split_alternatives(query);
  if ((int)alternatives.size() > SF::MAX_QUERY_PARTS) {
    // Cutting would search for less than was asked.
    ZodReporter::ev_wprintf(reporter(rep),
                            "Input field '%s' holds %d alternatives separated by '|'; at most %d "
                            "are allowed",
                            input->get_name(), (int)alternatives.size(), SF::MAX_QUERY_PARTS);
    return ZOD_ERROR("alternatives within the limit", (int)alternatives.size(), -1);
  }
  control->set_mode(call, &tHistory);
  control->set_query(input->get_name(), &tHistory);
  const bool create_strings = !control->is_quality_cands();
  DareFlexConfig* config = control->get_flex_config();
  const std::string input_name = input->get_name();

  if (alternatives.size() == 1) {
    sync_field(input, query.c_str(), fs_mode, true);
    TeraResult* result = flexform(config, input_name.c_str(), create_strings, rep);
    if (result == nullptr) return ZOD_ERROR("flexform(control config, ifield)", -1, -1);
    control->get_primary()->cache_control_result(result);
    control->set_global_graph(new TeraScanGraph(result, nullptr, -1), &tHistory);
    return 1;
  }

  AlternativeRuns runs(input->get_num_dyn_fields());
  for (const std::string& alternative : alternatives) {
    sync_field(input, alternative.c_str(), fs_mode, true);
    if (input->has_state(SF::NEED_REBUILD) && input->process_fs_query(&tHistory, dataBase, rep) < 0)
      return ZOD_ERROR("input->process_fs_query(alternative)", -1, -1);
    TeraResult* result = flexform(config, input_name.c_str(), create_strings, rep);
    if (result == nullptr) return ZOD_ERROR("flexform(control config, alternative)", -1, -1);
    runs.results.push_back(result);
    DareField* control_clone = control->get_primary()->clone();
    runs.controlClones.push_back(control_clone);
    control_clone->cache_control_result(result);
    runs.inputGraphs.push_back(input->detach_graph());
    for (int k = 0; k < input->get_num_dyn_fields(); ++k)
      runs.inputClones[(size_t)k].push_back(input->get_dare_field(k)->clone());
  }

  input->set_query(query.c_str(), &tHistory);
  TeraScanGraph* merged_graph = new TeraScanGraph(0, nullptr, 128, 5000, 255, -1);
  merged_graph->origQuery = merged_graph->attach(query.c_str());
  for (TeraScanGraph*& g : runs.inputGraphs) {
    merged_graph = TeraScanGraph::merge_graphs(merged_graph, g);
    g = nullptr;  // given to the merged graph
  }
  input->set_global_graph(merged_graph, &tHistory);
  for (int k = 0; k < input->get_num_dyn_fields(); ++k)
    for (DareField* clone : runs.inputClones[(size_t)k])
      if (input->get_dare_field(k)->merge_eval(clone) < 0)
        return ZOD_ERROR("input evaluation field merge_eval(clone)", -1, -1);

  TeraResult* merged = new TeraResult(query.c_str(), runs.results[0]);
  if (merged->merge_by_string((int)runs.results.size(), runs.results.data()) < 0) {
    delete merged;
    return ZOD_ERROR("merged->merge_by_string(alternatives)", -1, -1);
  }
  control->set_global_graph(new TeraScanGraph(merged, nullptr, -1), &tHistory);
  for (DareField* clone : runs.controlClones)
    if (control->get_primary()->merge_eval(clone) < 0)
      return ZOD_ERROR("control evaluation field merge_eval(clone)", -1, -1);
  return (int)alternatives.size();
}

// ---------------------------------------------------------------- selecting and releasing

GrandMask DastSession::select_group(const DareSessionField* field) const {
  int lid = field->get_logic_id();
  if (lid < 0 || tContext.numSlots == 0) return GrandMask();
  return tContext.logicConfig.get_select_fields(GrandMask::mask_i(lid), nullptr);
}

int DastSession::context_set(DareSessionField* field, int create_event) {
  if (field == nullptr) return ZOD_ERROR("field", -1, SF::SAME);
  DastCombination* first = sesConfig.get_default_combination();
  if (field->get_logic_id() < 0 || first == nullptr ||
      first->combinationType == DastCombination::FLEX_FORM)
    return SF::SAME;
  GrandMask sel = select_group(field);
  const int n = get_num_fields();
  for (int i = 0; i < n; ++i) {
    DareSessionField* f = get_field(i);
    if (sel.is_set(f->get_logic_id()) && f->is_inhibit_select()) return SF::SAME;
  }
  for (int i = 0; i < n; ++i) {
    DareSessionField* f = get_field(i);
    Call m = f->get_mode();
    if (sel.is_set(f->get_logic_id()) && (m == DastOptions::NOOP || m == DastOptions::EMPTY))
      sel.unset(f->get_logic_id());
  }
  sel &= ~tContext.restrictPattern;
  if (sel.is_empty()) return SF::SAME;

  const bool narrowing = tContext.numRestrict > 0;
  bool preselected = false;
  for (int i = 0; i < n; ++i) {
    DareSessionField* f = get_field(i);
    int lid = f->get_logic_id();
    if (!sel.is_set(lid)) continue;
    DastInfoList* list = f->get_unified(nullptr);
    int rc = -1;
    if (list != nullptr && list->get_length() >= 0)
      rc = narrowing ? tContext.narrow(lid, list) : tContext.preselect(lid, list);
    if (rc < 0)
      sel.unset(lid);
    else
      preselected = true;
  }
  if (!narrowing && preselected && tContext.select() < 0)
    return ZOD_ERROR("tContext.select()", -1, SF::SAME);
  if (sel.is_empty()) return SF::SAME;

  for (int i = 0; i < n; ++i) {
    DareSessionField* f = get_field(i);
    if (!sel.is_set(f->get_logic_id())) continue;
    f->set_status(SF::IS_CONTEXT);
    if (create_event) f->set_event(++eventCounter, &tHistory);
  }
  if (tContext.numRestrict > 0 && tContext.infoSlots[0].is_empty()) return SF::EMPTY_CONTEXT;
  return SF::NARROWED;
}

int DastSession::context_release(DareSessionField* field, GrandMask* volatile_fields) {
  if (field == nullptr) return ZOD_ERROR("field", -1, SF::SAME);
  if (field->get_event() == 0) return SF::SAME;
  field->set_event(0, &tHistory);
  const int lid = field->get_logic_id();
  if (lid >= 0 && tContext.numSlots > 0) tContext.release(lid);
  field->set_status(SF::EMPTY);
  const GrandMask group = select_group(field);
  if (group.is_empty()) return SF::WIDENED;
  // Collected before any release: a nested release clears the volatile
  // patterns this one reads.
  std::vector<DareSessionField*> affected;
  for (int i = 0; i < get_num_fields(); ++i) {
    DareSessionField* f = get_field(i);
    const int flid = f->get_logic_id();
    if (f == field || flid < 0) continue;
    const bool in_group = group.is_set(flid);
    // A graph computed inside the released restriction no longer holds.
    const bool dependent = !(f->get_volatile_pattern() & group).is_empty();
    if (!in_group && !dependent) continue;
    if (dependent) {
      f->clear_field_graph();
      if (volatile_fields != nullptr) volatile_fields->set(flid);
    }
    affected.push_back(f);
  }
  for (DareSessionField* f : affected) context_release(f, nullptr);
  return SF::WIDENED;
}

int DastSession::clear_context() {
  if (tContext.restrictPattern.is_empty()) return SF::SAME;
  const GrandMask former = tContext.restrictPattern;
  tContext.clear();
  for (int i = 0; i < get_num_fields(); ++i) {
    DareSessionField* f = get_field(i);
    if (!(f->get_volatile_pattern() & former).is_empty()) f->clear_field_graph();
    if (f->get_event() == 0) continue;
    if (f->get_mode() == DastOptions::EMPTY)
      f->set_status(SF::EMPTY);
    else
      f->set_status(graph_has_cands(f->get_graph()) ? SF::IN_CONTEXT : SF::NOTHING);
    f->set_event(0, &tHistory);
  }
  return SF::WIDENED;
}

int DastSession::context_rebuild_forward(ZodReporter* rep) {
  tContext.clear();
  std::vector<DareSessionField*> selected;
  for (int i = 0; i < get_num_fields(); ++i)
    if (get_field(i)->get_event() != 0) selected.push_back(get_field(i));
  std::stable_sort(selected.begin(), selected.end(), [](DareSessionField* a, DareSessionField* b) {
    return a->get_event() < b->get_event();
  });
  for (DareSessionField* f : selected) {
    if (f->get_graph() == nullptr) {
      ZodTimeSection mark(f->get_name());
      f->clear_result(&tHistory);
      int rc = f->is_control_field() ? control_query(f, rep) : run_base_query(f, rep);
      if (rc < 0) return ZOD_ERROR("rerun of a selected field", rc, -1);
    }
    context_set(f, 0);
  }
  return 1;
}

int DastSession::update_status(int changed) {
  ZodTimeSection mark("UPDATE_STATUS");
  for (int i = 0; i < get_num_fields(); ++i) {
    DareSessionField* f = get_field(i);
    ZodTimeSection field_mark(f->get_name());
    f->update_status(dataBase, &tContext, changed);
  }
  return 0;
}

// ---------------------------------------------------------------- undo and redo

int DastSession::history_action(DareHistory::Elem* elem, int back) {
  if (elem == nullptr) return 0;
  const DareHistory::Value& v = back ? elem->oldValue : elem->newValue;
  DareSessionField* f = elem->fieldId >= 0 && elem->fieldId < get_num_fields()
                            ? get_field(elem->fieldId)
                            : nullptr;
  // A graph found for the other query does not belong to the restored one:
  // the field runs again (or is re-selected from a new run).
  const bool changes_query = elem->paramType == DareHistory::QUERY ||
                             elem->paramType == DareHistory::MODE ||
                             elem->paramType == DareHistory::FREE_SEARCH;
  if (changes_query && f != nullptr) {
    f->clear_field_graph();
    f->set_state(SF::NEED_REBUILD);
  }
  switch (elem->paramType) {
  case DareHistory::QUERY:
    if (f != nullptr) f->set_query(v.str, &tHistory);
    return 0;
  case DareHistory::MODE:
    if (f != nullptr) f->set_mode(v.mode, &tHistory);
    return 0;
  case DareHistory::FREE_SEARCH:
    if (f != nullptr) f->set_free_search(v.num != 0, &tHistory);
    return 0;
  case DareHistory::EVENT:
    if (f == nullptr) return 0;
    f->set_event(v.num, &tHistory);
    return 1;
  case DareHistory::HAS_RESULT:
    if (f == nullptr) return 0;
    f->clear_result(&tHistory);
    if (v.num != 0)
      f->set_state(SF::NEED_REBUILD);
    else
      f->clear_state(SF::NEED_REBUILD);
    return 0;
  case DareHistory::COMBI:
    // The configuration's switch: a session command would stamp the history.
    sesConfig.switch_combination(v.num, &tHistory);
    drop_result();
    return 0;
  case DareHistory::FOCUS:
    set_input_focus(v.num);
    return 0;
  case DareHistory::RESULT_TYPE:
    set_result_type(v.num);
    return 0;
  case DareHistory::ABSTR_LEVEL:
    set_abstraction(v.mask);
    return 0;
  default:
    return 0;
  }
}

DastResult* DastSession::history_walk(int back, int create_suggs, ZodReporter* rep) {
  DareHistory::Elem*& top = back ? tHistory.undoStack : tHistory.redoStack;
  // A marker without changes above it takes back nothing: skip it.
  while (top != nullptr && top->is_stop()) tHistory.step(back);
  // With nothing to walk the answer is a result of the unchanged state.
  bool walk = top != nullptr && (back ? tHistory.can_undo() : tHistory.can_redo());
  tHistory.sleep();
  // The whole command is taken off first: a setter that stamps the history
  // must not cut the walk short.
  std::vector<DareHistory::Elem*> elems;
  if (walk) {
    tHistory.stamp(back);
    for (DareHistory::Elem* e = tHistory.step(back); e != nullptr; e = tHistory.step(back))
      elems.push_back(e);
  }
  drop_result();
  bool rebuild = false;
  for (DareHistory::Elem* e : elems) rebuild |= history_action(e, back) == 1;
  if (rebuild && context_rebuild_forward(rep) < 0) {
    tHistory.wake_up();
    return (DastResult*)ZOD_ERROR("context_rebuild_forward", -1, (void*)nullptr);
  }
  for (int i = 0; i < get_num_fields(); ++i) {
    DareSessionField* f = get_field(i);
    if (f->get_primary() != nullptr) f->get_primary()->set_inhibit_eval(is_search_mode(f->get_mode()) ? 0 : 1);
    if (f->has_state(SF::NEED_REBUILD)) process_query(f, rep);
  }
  for (int i = 0; i < get_num_fields(); ++i) {
    DareSessionField* f = get_field(i);
    if (!f->is_control_field() || !f->has_state(SF::NEED_REBUILD)) continue;
    ZodTimeSection mark(f->get_name());
    control_query(f, rep);
  }
  update_status(SF::NEW);
  DastResult* result = create_suggs ? suggest(0, nullptr, 0, -1) : sesConfig.create_empty_result();
  if (result == nullptr) {
    tHistory.wake_up();
    return (DastResult*)ZOD_ERROR("result of the walk", -1, (void*)nullptr);
  }
  if (inputFocus >= 0 && inputFocus < get_num_fields()) {
    DareSessionField* focus = get_field(inputFocus);
    if (focus->get_query() != nullptr)
      result_build_alts(result, focus, 0);
    else
      generate_sample(result, focus);
  }
  result_build_status(result);
  tHistory.wake_up();
  return result;
}
