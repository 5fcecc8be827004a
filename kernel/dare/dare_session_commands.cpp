// The session commands: what a face calls on a live session (search,
// update, select, clear, suggest, view, undo, assess, copy and context
// operations, abstraction and combination changes, timer and small services).
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/dare/dare_combination.h"
#include "kernel/dare/dare_evaluate.h"
#include "kernel/dare/dare_field.h"
#include "kernel/dare/dare_session_field.h"
#include "kernel/dare/dare_tolve.h"
#include "kernel/dare/dare_tolve_config.h"
#include "kernel/dare/dare_result.h"
#include "kernel/dare/dare_session.h"
#include "kernel/dast/dast_base_recall.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_teaser.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_task_pool.h"
#include "kernel/zod/zod_time.h"

namespace {

// A command's time-analysis section: the field's name first when the
// command addresses one field, then the command's mark, closed with
// "---END---" on every way out.
class CommandMark {
public:
  explicit CommandMark(const char* name, const char* field = nullptr, bool with_field = false) {
    if (with_field) time_analysis_print(0, 0, "%s", field != nullptr ? field : "");
    time_analysis_open(name, 0, 0, 0);
  }
  ~CommandMark() { time_analysis_close(0, 0); }
  CommandMark(const CommandMark&) = delete;
  CommandMark& operator=(const CommandMark&) = delete;
};

void warn_unknown_field(const char* name) {
  ZodReporter::ev_wprintf(ZodReporter::use_default(), "Unrecognized session field: %s",
                          name != nullptr ? name : "");
}

}  // namespace

// ---------------------------------------------------------------- search

DastResult* DastSession::search(const DareMultiQuery* mquery, int no_transform) {
  tHistory.stamp(0);
  return run_search(mquery, no_transform);
}

DastResult* DastSession::run_search(const DareMultiQuery* mquery, int no_transform) {
  // What an evaluation in parts leaves for the helpers to free goes to them
  // once the result is built: freed while the search still ran, it held the
  // allocator's locks this thread wanted. (Back to back, the next search
  // meets those frees at its start: the gain is then smaller.)
  const ZodHeldPosts frees_after_result;
  CommandMark mark("SEARCH_COMMAND");
  ZodReporter* rep = ZodReporter::use_default();
  drop_result();
  sesConfig.clear_temp_fields();
  if (mquery == nullptr || mquery->get_num_fields() != get_num_fields()) return nullptr;
  // As synchronize_fields, without its own stamp: a combination switched
  // just before belongs to the same command.
  for (int i = 0; i < get_num_fields(); ++i) {
    DareSessionField* f = get_field(i);
    sync_field(f, mquery->get_query(i), mquery->get_mode(i), f->needs_free_search());
  }
  TeraResult* evaluation = top_level_evaluation(nullptr, rep);
  if (evaluation == nullptr)
    return (DastResult*)ZOD_ERROR("top_level_evaluation(nullptr, rep)", -1, nullptr);
  if (update_status(DareSessionField::NARROWED) < 0) {
    delete evaluation;
    return (DastResult*)ZOD_ERROR("update_status(NARROWED)", -1, nullptr);
  }
  DastResult* res = build_result(evaluation, no_transform, 0, -1);
  delete evaluation;
  return res;
}

DastResult* DastSession::search_combination(const DareMultiQuery* mquery,
                                            const char* combination) {
  tHistory.stamp(0);
  return run_search_combination(mquery, combination);
}

DastResult* DastSession::run_search_combination(const DareMultiQuery* mquery,
                                                const char* combination) {
  sesGlobals.reset();
  int id = combination != nullptr ? sesConfig.get_combi_id(combination) : -1;
  if (id < 0 || switch_combination(id) < 0)
    return (DastResult*)ZOD_ERROR("switch_combination(id)", id, nullptr);
  return run_search(mquery, 0);
}

// ---------------------------------------------------------------- update

int DastSession::update(const char* field_name, const char* query, DastOptions::Call recall_mode,
                        int force) {
  CommandMark mark("UPDATE_COMMAND", field_name, true);
  DareSessionField* field = field_name != nullptr ? get_field(field_name) : nullptr;
  if (field == nullptr) {
    warn_unknown_field(field_name);
    return -1;
  }
  tHistory.stamp(0);
  const bool free_search =
      recall_mode == DastOptions::FS_DETECT || recall_mode == DastOptions::FS_COMPLETE;
  field->sync_query(query, recall_mode, free_search, &tHistory);
  if (recall_mode == DastOptions::EMPTY) {
    drop_result();
    return clear_field(field, 0);
  }
  int focus = sesConfig.get_field_index(field_name);
  if (force || field->has_state(DareSessionField::NEED_REBUILD)) {
    int change = context_release(field, nullptr);
    drop_result();
    if (process_query(field, ZodReporter::use_default()) < 0)
      return ZOD_ERROR("process_query(field)", -1, -1);
    update_status(change);
  } else {
    update_status(DareSessionField::SAME);
  }
  set_input_focus(focus);
  return 0;
}

DastResult* DastSession::update_result(const char* field_name, const char* query,
                                       DastOptions::Call recall_mode) {
  if (update(field_name, query, recall_mode, 0) < 0)
    return (DastResult*)ZOD_ERROR("update(field_name, query, recall_mode, 0)", -1, nullptr);
  if (recall_mode == DastOptions::EMPTY) return generate_sample(field_name);
  time_analysis_print(0, 0, "Building Result");
  DastResult* res = sesConfig.create_empty_result();
  DareSessionField* field = get_field(field_name);
  result_build_alts(res, field, 0);
  result_build_status(res);
  res->set_field_sort(field->get_array_id(), DastResult::SORT_QUALITY);
  return res;
}

// ---------------------------------------------------------------- select and release

int DastSession::select(const char* field_name) {
  CommandMark mark("SELECT_COMMAND", field_name, true);
  DareSessionField* field = field_name != nullptr ? get_field(field_name) : nullptr;
  if (field == nullptr) {
    warn_unknown_field(field_name);
    return -1;
  }
  // An already selected field: no change, so no undo step either.
  if (field->get_event() > 0) return 0;
  tHistory.stamp(0);
  return select_field(field);
}

int DastSession::select_field(DareSessionField* field) {
  if (field->get_event() > 0) return 0;
  int change = context_set(field, 1);
  if (change == DareSessionField::EMPTY_CONTEXT) change = DareSessionField::NARROWED;
  if (update_status(change) < 0) return ZOD_ERROR("update_status(change)", change, -1);
  return 0;
}

int DastSession::deselect(int num_fields, const char** field_names) {
  CommandMark mark("DESELECT_COMMAND");
  drop_result();
  tHistory.stamp(0);
  if (num_fields > 0 && field_names == nullptr) return ZOD_ERROR("field_names", num_fields, -1);
  for (int i = 0; i < num_fields; ++i) {
    DareSessionField* field = field_names[i] != nullptr ? get_field(field_names[i]) : nullptr;
    if (field == nullptr) return -1;
    context_release(field, nullptr);
  }
  update_status(DareSessionField::NARROWED);
  return 0;
}

int DastSession::clear(DareSessionField* field, int reselect_volatile) {
  if (field == nullptr) return ZOD_ERROR("field", -1, -1);
  tHistory.stamp(0);
  return clear_field(field, reselect_volatile);
}

int DastSession::clear_field(DareSessionField* field, int reselect_volatile) {
  GrandMask released;
  if (field->get_event() > 0) {
    int change = context_release(field, &released);
    if (change != DareSessionField::SAME) update_status(change);
  }
  field->clear(&tHistory);
  if (!reselect_volatile) return 0;
  ZodReporter* rep = ZodReporter::use_default();
  for (int i = 0; i < get_num_fields(); ++i) {
    DareSessionField* f = get_field(i);
    if (!released.is_set(f->get_logic_id()) || f->get_mode() <= DastOptions::EMPTY) continue;
    if (process_query(f, rep) < 0) return ZOD_ERROR("process_query(f)", i, -1);
    CommandMark mark("SELECT_COMMAND", f->get_name(), true);
    if (select_field(f) < 0) return ZOD_ERROR("select_field(f)", i, -1);
  }
  return 0;
}

int DastSession::clear(const char* field_name, int reselect_volatile) {
  CommandMark mark("CLEAR_COMMAND", field_name, true);
  drop_result();
  DareSessionField* field = field_name != nullptr ? get_field(field_name) : nullptr;
  if (field == nullptr) return -1;
  tHistory.stamp(0);
  return clear_field(field, reselect_volatile);
}

int DastSession::clear_all() {
  CommandMark mark("CLEAR_ALL_COMMAND");
  tHistory.stamp(0);
  for (int i = 0; i < get_num_fields(); ++i) {
    DareSessionField* f = get_field(i);
    if (f->get_event() > 0) f->set_event(0, &tHistory);
    f->clear(&tHistory);
  }
  drop_result();
  tContext.clear();
  return 0;
}

// ---------------------------------------------------------------- results

DastResult* DastSession::suggest(int no_transform, const char* logic, int from, int to) {
  if (currentResult != nullptr)
    return new DastResult(currentResult, from < 0 ? 0 : from, to < 0 ? -1 : to);
  // As a search's: what the parts leave goes to the helpers after the result.
  const ZodHeldPosts frees_after_result;
  tHistory.stamp(0);
  TeraResult* evaluation =
      top_level_evaluation(logic != nullptr && *logic != '\0' ? logic : nullptr,
                           ZodReporter::use_default());
  if (evaluation == nullptr)
    return (DastResult*)ZOD_ERROR("top_level_evaluation(logic, rep)", -1, nullptr);
  DastResult* res = build_result(evaluation, no_transform, from, to);
  delete evaluation;
  if (res != nullptr)
    for (int i = 0; i < get_num_fields(); ++i) res->set_field_sort(i, DastResult::SORT_QUALITY);
  return res;
}

DastResult* DastSession::view(int from, int to) {
  time_analysis_print(0, 1, "%s:%d", "view", 1145);
  DastResult* res = nullptr;
  if (currentResult != nullptr) {
    if (from < 1 && to == -1) {
      res = currentResult;
      currentResult = nullptr;
    } else {
      res = new DastResult(currentResult, from < 0 ? 0 : from, to < 0 ? -1 : to);
    }
  }
  time_analysis_close(0, 0);
  return res;
}

DastResult* DastSession::result() {
  DastResult* res = sesConfig.create_empty_result();
  result_build_status(res);
  return res;
}

int DastSession::cache(DastResult* result) {
  if (result != currentResult) drop_result();
  currentResult = result;
  return 0;
}

DastResult* DastSession::get_cached_result() {
  DastResult* res = currentResult;
  currentResult = nullptr;
  return res;
}

void DastSession::drop_empty_steps() {
  // A command that changed nothing leaves its marker on top; undo would
  // spend itself on that marker instead of the last real command.
  while (tHistory.undoStack != nullptr && tHistory.undoStack->is_stop()) tHistory.step(1);
}

DastResult* DastSession::undo(int suggest) {
  drop_result();
  drop_empty_steps();
  return history_walk(1, suggest, ZodReporter::use_default());
}

DastResult* DastSession::redo(int suggest) {
  drop_result();
  return history_walk(0, suggest, ZodReporter::use_default());
}

int DastSession::can_undo() const { return tHistory.stackSize; }

int DastSession::can_redo() const { return tHistory.can_redo() ? 1 : 0; }

// ---------------------------------------------------------------- field results

int DastSession::copy_result(const char* field_from, const char* field_to) {
  CommandMark mark("COPY_RESULT_COMMAND", field_to, true);
  DareSessionField* from = field_from != nullptr ? get_field(field_from) : nullptr;
  DareSessionField* to = field_to != nullptr ? get_field(field_to) : nullptr;
  if (from == nullptr || to == nullptr || from == to) return -1;
  tHistory.stamp(0);
  if (to->sync_query(from->get_query(), from->get_mode(), false, &tHistory) == 0) return 0;
  time_analysis_print(0, 0, "Releasing Context");
  context_release(to, nullptr);
  if (!to->can_copy_result(from)) return -1;
  time_analysis_print(0, 0, "Copying Result");
  TeraScanGraph* graph = from->get_graph();
  if (graph != nullptr) graph->incr_ref();
  GrandMask pattern = from->get_volatile_pattern();
  if (!pattern.is_empty()) {
    // A local graph is no undoable change of its own: the history records
    // the result the target had before.
    tHistory.append(DareHistory::Elem::make_int(to->get_array_id(), DareHistory::HAS_RESULT,
                                                to->get_graph() != nullptr ? 1 : 0, 1));
    to->set_local_graph(graph, pattern);
  } else {
    to->set_global_graph(graph, &tHistory);
  }
  // The copied graph is the target's result: nothing left to rebuild.
  if (graph != nullptr) to->clear_state(DareSessionField::NEED_REBUILD);
  return 0;
}

int DastSession::persist_result(const char* field_name) {
  DareSessionField* field = field_name != nullptr ? get_field(field_name) : nullptr;
  if (field == nullptr) return -1;
  if (field->get_graph() == nullptr) return 0;
  // The field holds a result before and after: undo has nothing to take
  // back, so nothing is recorded (a recorded 0 -> 1 would clear it).
  TeraScanGraph* graph = field->detach_graph();
  field->set_global_graph(graph, nullptr);
  return 0;
}

// ---------------------------------------------------------------- assess

DastResult* DastSession::reeval(const DastResult* in, const char* combination) {
  ZodReporter* rep = ZodReporter::use_default();
  const int id = combination != nullptr ? sesConfig.get_combi_id(combination) : -1;
  DastCombination* comb = id >= 0 ? sesConfig.get_combination(id) : nullptr;
  if (comb == nullptr) return (DastResult*)ZOD_ERROR("get_combi_id(combination)", id, nullptr);
  if (comb->combinationType != DastCombination::FIXED_FORM)
    return (DastResult*)ZOD_ERROR("comb->combinationType == FIXED_FORM", comb->combinationType,
                                  nullptr);
  // The records to score again: those the inner result suggests.
  ZodAttach at;
  std::vector<Large> ids;
  const Large limit = dataBase->get_num_records();
  for (int i = 0; in != nullptr && i < in->get_num_suggs(); ++i) {
    Large r = in->get_sugg(i)->get_record_id();
    if (r > 0 && r < limit) ids.push_back(r);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.empty()) return result();

  // The limits of the result are the combination's, so it is active while
  // the result is built; the one active before comes back on every way out.
  class ActiveAgain {
  public:
    ActiveAgain(DastSession* s, const DastCombination* c) : s_(s), id_(c ? c->get_id() : -1) {}
    ~ActiveAgain() {
      if (id_ >= 0) s_->switch_combination(id_);
    }
    ActiveAgain(const ActiveAgain&) = delete;
    ActiveAgain& operator=(const ActiveAgain&) = delete;

  private:
    DastSession* s_;
    int id_;
  } active_again(this, sesConfig.activeCombination);
  if (switch_combination(id) < 0) return (DastResult*)ZOD_ERROR("switch_combination(id)", id, nullptr);
  const DareFixedConfig* fixed = comb->get_fixed_config();
  std::unique_ptr<TeraResult> evaluation(new TeraResult(
      combination, fixed->minValue, fixed->numSuggestions, fixed->maxDistance, nullptr));
  set_field_weights(fixed);
  Large* id_arr = (Large*)at.alloc(sizeof(Large) * ids.size());
  std::copy(ids.begin(), ids.end(), id_arr);
  DastInfoList* records = DastInfoList::create(&at, DastInfoList((int)ids.size(), id_arr, nullptr));
  const DastInfoList* pre =
      get_preselect(fixed->contextField, &at, fixed->contextMode, fixed->contextString, rep);
  if (pre != nullptr && pre->get_type() != DastInfoList::NOT_USED) records->intersect_with(pre, &at);
  const DareLogicConfig* logic = &fixed->booleanLogic;
  std::vector<DareField*> fields((size_t)logic->get_num_slots() + 1, nullptr);
  int n = prepare_eval_fields(logic, fields.data(), fixed, rep);
  int rc = n;
  if (n >= 0) {
    int budget = commandTimer.is_running() ? commandTimer.get_usable_time() / 1000 : 10;
    DareEvaluate ev(evaluation.get(), n, fields.data(), logic, dataBase->get_abstraction() != 0, records,
                    get_filter_fields(), false);
    rc = ev.init_parallel_parts(dataBase);
    if (rc >= 0) rc = ev.do_evaluation(budget);
  }
  if (rc < 0) return (DastResult*)ZOD_ERROR("re-evaluation of the suggested records", rc, nullptr);
  return build_result(evaluation.get(), 0, 0, -1);
}

DastResult* DastSession::assess(const DareMultiQuery* mquery) {
  DastResult* start = result();
  const DareTolveConfig* rules = sesConfig.ruleEngineConfig;
  if (rules == nullptr) return start;
  DareFunctionOperations ops([this]() { return result(); },
                             [this](const DastResult* in, const char* combination) {
                               return reeval(in, combination);
                             },
                             [this](const DareMultiQuery* q, const char* combination) {
                               return run_search_combination(q, combination);
                             });
  tHistory.stamp(0);
  DareTolveEngine engine(rules->get_start_rule(), &ops);
  const int saved_type = sesConfig.resultType;
  set_result_type(DareSessionConfig::RESULT_STRINGS | DareSessionConfig::RESULT_QUALITIES |
                  DareSessionConfig::RESULT_CANDS);
  DastResult* final_res = start;
  int rc;
  try {
    rc = engine.run(&final_res, mquery);
  } catch (...) {
    set_result_type(saved_type);
    delete start;
    throw;
  }
  set_result_type(saved_type);
  if (rc < 0) {
    // Without a decision the run leaves the caller's result in place.
    delete start;
    return (DastResult*)ZOD_ERROR("engine.run(&final_res, mquery)", rc, nullptr);
  }
  if (final_res != start) delete start;
  return final_res;
}

// ---------------------------------------------------------------- transformations

int DastSession::transform_res(DastResult* res) {
  CommandMark mark("TRANSFORM_RESULT");
  if (res == nullptr || (sesConfig.resultType & DareSessionConfig::RESULT_STRINGS) == 0 ||
      !res->is_raw_strings() || res->get_num_suggs() == 0)
    return 0;
  std::vector<DareSessionField*> fields;
  for (int i = 0; i < get_num_fields(); ++i) {
    DareSessionField* f = get_field(i);
    bool use = f->get_result_transform() != nullptr;
    if (!use && f->is_use_display()) {
      DareField* primary = f->get_primary();
      if (primary != nullptr && primary->get_eval_query() != nullptr) {
        use = true;
      } else if (f->get_graph() != nullptr) {
        TeraQuery* merged = f->get_graph()->create_merged_query();
        use = merged != nullptr;
        if (merged != nullptr) merged->unref();
      }
    }
    if (use) fields.push_back(f);
  }
  for (int s = 0; s < res->get_num_suggs(); ++s) {
    DastSuggestion* sugg = res->get_sugg(s);
    DastRecord* record = sugg->get_rep();
    if (!sugg->is_raw_strings() || record == nullptr) continue;
    for (DareSessionField* f : fields) {
      const int pos = f->get_array_id();
      if (pos >= record->get_num_strings() || !record->has_strings() ||
          record->recordStrings[pos] == nullptr)
        continue;
      record->set_string(pos, f->result_transform(record->recordStrings[pos], record, 1, -1));
    }
    sugg->set_raw_strings(0);
  }
  res->set_raw_strings(0);
  return 0;
}

// ---------------------------------------------------------------- context operations

DareSessionField* DastSession::countable_field(const char* name) {
  DareSessionField* field = name != nullptr ? get_field(name) : nullptr;
  if (field == nullptr || field->is_control_field()) return nullptr;
  const int bid = field->get_base_id();
  if (bid >= dataBase->get_num_fields()) return nullptr;
  DastBaseFieldRecall* bf = dataBase->get_field(bid);
  return bf != nullptr && bf->can_count() ? field : nullptr;
}

int DastSession::widen_context(const char* field_name, const char* save_field_name) {
  CommandMark mark("WIDEN_COMMAND", field_name, true);
  DareSessionField* field = countable_field(field_name);
  if (field == nullptr) return -1;
  tHistory.stamp(0);
  DareSessionField* target = field;
  if (save_field_name != nullptr) {
    target = get_field(save_field_name);
    if (target == nullptr) return -1;
    target->clear_result(&tHistory);
  }
  // The selections stay until the base has widened the context they make.
  field->sync_query(nullptr, DastOptions::EMPTY, false, &tHistory);
  target->sync_query("COUNT_WIDEN", DastOptions::ARRAYOP, false, &tHistory);
  field->clear_result(&tHistory);
  TeraResult* widened = new TeraResult("WIDEN", 190, 100, 255, nullptr);
  int rc;
  try {
    rc = dataBase->widen_context(field->get_base_id(), widened, tContext.contextCache,
                                 save_field_name != nullptr ? 1 : 0, ZodReporter::use_default());
  } catch (const ZodException& e) {
    e.print(ZodReporter::use_default());
    rc = -1;
  }
  if (rc < 0) {
    delete widened;
    return ZOD_ERROR("dataBase->widen_context(field)", rc, rc);
  }
  TeraScanGraph* graph = new TeraScanGraph(widened, "WIDEN", -1);
  clear_context();
  target->set_global_graph(graph, &tHistory);
  // The graph is the field's result of its query: nothing to rebuild.
  target->clear_state(DareSessionField::NEED_REBUILD);
  update_status(context_set(target, 1));
  return 0;
}

int DastSession::dedup_context(const char* field_name, int global, const char* save_field_name) {
  CommandMark mark("DEDUPLICATE_COMMAND", field_name, true);
  DareSessionField* field = countable_field(field_name);
  if (field == nullptr) return -1;
  DareSessionField* target = field;
  if (save_field_name != nullptr) {
    target = get_field(save_field_name);
    if (target == nullptr) return -1;
  }
  // Deduplicated already: no change, so no undo step either.
  if (field->get_mode() == DastOptions::ARRAYOP && field->get_query() != nullptr &&
      strcmp(field->get_query(), "COUNT_DEDUP") == 0)
    return 0;
  tHistory.stamp(0);
  // The selections stay: the base deduplicates the context they make.
  field->sync_query("COUNT_DEDUP", DastOptions::ARRAYOP, false, &tHistory);
  TeraResult* dedup = new TeraResult("DEDUP", 190, 100, 255, nullptr);
  int rc;
  try {
    rc = dataBase->dedup_context(field->get_base_id(), dedup, tContext.contextCache);
  } catch (const ZodException& e) {
    e.print(ZodReporter::use_default());
    rc = -1;
  }
  if (rc < 0) {
    delete dedup;
    return ZOD_ERROR("dataBase->dedup_context(field)", rc, rc);
  }
  TeraScanGraph* graph = new TeraScanGraph(dedup, "DEDUP", -1);
  if (target != field) target->clear_result(&tHistory);
  if (global || tContext.numRestrict == 0) {
    target->set_global_graph(graph, &tHistory);
  } else {
    target->set_local_graph(graph, tContext.restrictPattern);
  }
  target->clear_state(DareSessionField::NEED_REBUILD);
  update_status(context_set(target, 1));
  return 0;
}

// ---------------------------------------------------------------- abstraction and combinations

int DastSession::set_abstraction(unsigned char num_fields, const char** fieldnames) {
  Mask mask = num_fields > 0 && fieldnames != nullptr
                  ? sesConfig.get_abstraction_pattern(num_fields, fieldnames)
                  : sesConfig.origBase->get_all_abstraction();
  if (mask == 0) return ZOD_ERROR("abstraction mask of the fields", 0, -1);
  return set_abstraction(mask);
}

int DastSession::set_abstraction_level(const char* name) {
  if (name == nullptr || *name == '\0') return set_abstraction((unsigned char)0, nullptr);
  std::vector<std::string> parts;
  for (const char* p = name;;) {
    const char* amp = strchr(p, '&');
    parts.emplace_back(p, amp != nullptr ? (size_t)(amp - p) : strlen(p));
    if (amp == nullptr) break;
    p = amp + 1;
  }
  if (parts.size() > DareSessionConfig::MAX_SESSION_FIELDS)
    return ZOD_ERROR("field names of the level", (int)parts.size(), -1);
  std::vector<const char*> names;
  for (const std::string& s : parts) names.push_back(s.c_str());
  return set_abstraction((unsigned char)names.size(), names.data());
}

int DastSession::clear_abstraction() {
  tHistory.stamp(0);
  drop_result();
  return set_abstraction((Mask)0);
}

int DastSession::switch_combination(int id) { return sesConfig.switch_combination(id, &tHistory); }

int DastSession::switch_active_combination(const char* name) {
  const int id = name != nullptr ? sesConfig.get_combi_id(name) : -1;
  // The configuration falls back to its default combination for a bad id;
  // an unknown name must leave the active one in force.
  if (id < 0) return ZOD_ERROR("sesConfig.get_combi_id(name)", id, -1);
  return switch_combination(id);
}

int DastSession::set_logic(const char* logic, ZodReporter* rep) {
  drop_result();
  return sesConfig.set_logic(logic, rep);
}

// ---------------------------------------------------------------- timer

int DastSession::reset_timer(int precision_level) {
  commandTimer.reset_timer(precision_level);
  return 0;
}

int DastSession::limit_time(double percent) { return commandTimer.limit_time(percent); }

int DastSession::get_usable_time() { return commandTimer.get_usable_time(); }

int DastSession::get_remaining_time() { return commandTimer.get_remaining_time(); }

int DastSession::is_timer_running() const { return commandTimer.is_running(); }

// ---------------------------------------------------------------- small services

int DastSession::reshape_quality(int session_fid, int qual, int is_empty) {
  DareSessionField* field = sesConfig.get_session_field(session_fid);
  DareField* primary = field != nullptr ? field->get_primary() : nullptr;
  if (primary == nullptr) return -1;
  if (is_empty && primary->get_empty_conf() > 0) return primary->get_empty_conf();
  return primary->reshape(qual);
}

int DastSession::reshape_quality(const char* field_name, int qual, int is_empty) {
  int i = field_name != nullptr ? sesConfig.get_field_index(field_name) : -1;
  return i < 0 ? -1 : reshape_quality(i, qual, is_empty);
}

int DastSession::get_total_count(const char* session_field_name, const char* entry_string) {
  DareSessionField* field = session_field_name != nullptr ? get_field(session_field_name) : nullptr;
  if (field == nullptr) {
    ZodReporter::ev_wprintf(ZodReporter::use_default(), "Session field '%s' could not be found.",
                            session_field_name != nullptr ? session_field_name : "");
    return -1;
  }
  return field->get_total_count(entry_string, ZodReporter::use_default());
}

int DastSession::get_total_count(int session_field_index, const char* entry_string) {
  DareSessionField* field = sesConfig.get_session_field(session_field_index);
  if (field == nullptr) {
    ZodReporter::ev_wprintf(ZodReporter::use_default(),
                            "Session field with index %i could not be found.", session_field_index);
    return -1;
  }
  return field->get_total_count(entry_string, ZodReporter::use_default());
}

int DastSession::fill_teaser(TeraTeaser* teaser, const char* field_name, int with_alias,
                             int min_val) {
  DareSessionField* field = field_name != nullptr ? get_field(field_name) : nullptr;
  if (teaser == nullptr || field == nullptr || field->get_graph() == nullptr) return 0;
  const int before = teaser->num_matches();
  const int rc = teaser->add_graph_matches(field->get_graph(), with_alias != 0, min_val);
  return rc < 0 ? rc : teaser->num_matches() - before;
}
