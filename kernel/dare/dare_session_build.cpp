// Result building of DastSession: the evaluation's TeraResult together with
// the session fields' state becomes the DastResult a command answers: one
// status per field, candidate lists, and record suggestions in the session's
// sort order within the requested window.
#include "kernel/dare/dare_session.h"

#include <algorithm>
#include <new>
#include <vector>

#include "kernel/dare/dare_field.h"
#include "kernel/dare/dare_session_field.h"
#include "kernel/dare/dare_session_sort.h"
#include "kernel/dare/dare_result.h"
#include "kernel/dast/dast_base_recall.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

namespace {

// Entries of the flex-cache table (one per base field id) and places per entry.
constexpr int kFlexTableSize = 64;
constexpr int kFlexPerField = 128;
// Values a sample lists at most.
constexpr int kSampleValues = 100;

bool is_fs_mode(int mode) { return mode == DastOptions::FS_DETECT || mode == DastOptions::FS_COMPLETE; }

bool shows_best(const DareSessionField* f) {
  DastOptions::AliasDisplay d = f->get_config()->get_display();
  return d == DastOptions::BEST || d == DastOptions::HIT;
}

// A candidate whose single inline value is the invalid id refers to no record.
bool refers_to_no_record(const TeraCand* c) {
  return c->entryNumber == -1 && c->infoValue == TeraCand::INVALID_ID;
}

// Calls `fn(group, cand)` for every candidate of every group of `r`.
template <class Fn>
void for_each_cand(const TeraResult* r, Fn fn) {
  for (const TeraCandGroup* g = r->get_first_group(); g != nullptr; g = g->nextGroup)
    for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) fn(g, c);
}

// Calls `fn(edge)` for every edge of `graph` that holds a result.
template <class Fn>
void for_each_result_edge(const TeraScanGraph* graph, Fn fn) {
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = graph->get_node(i)->get_first_edge(); e != nullptr; e = e->get_next())
      if (e->get_result() != nullptr) fn(e);
}

// The base field an edge's candidates belong to.
int edge_base_id(const TeraScanGraph::Edge* e, int own_base) {
  return e->get_origin() < 0 ? own_base : e->get_origin();
}

}  // namespace

// ============================================================ whole result

DastResult* DastSession::build_result(TeraResult* tresult, int no_transform, int from, int to) {
  ZodTimeSection section("BUILDING_RESULT");
  const int num_suggs = get_num_suggs();
  DastResult* result =
      new DastResult((Tiny)get_num_fields(), get_min_conf(), get_max_dist(), num_suggs);
  result_build_status(result);
  result_build_suggs(result, tresult, num_suggs, no_transform, from, to);
  if (sesConfig.resultType & DareSessionConfig::RESULT_CANDS) {
    for (int i = 0; i < get_num_fields(); ++i) {
      DareSessionField* field = get_field(i);
      const int mode = field->get_mode();
      if (field->get_query() != nullptr && mode >= DastOptions::ARRAYOP && mode <= DastOptions::DETECT9)
        result_build_alts(result, field, 0);
      else
        add_flex_candidates(result, i, field);
    }
  }
  // The cache keeps the requested suggestions only, not the extra one that
  // tells the caller more are available.
  DastResult* cached = new DastResult(result, 0, num_suggs > 0 ? num_suggs : 0);
  drop_result();
  currentResult = cached;
  for (int i = 0; i < get_num_fields(); ++i) result->set_field_sort(i, DastResult::SORT_QUALITY);
  return result;
}

int DastSession::best_cand_for(int bfid) const {
  int best = 0;
  for (int j = 0; j < get_num_fields(); ++j) best = std::max(best, get_field(j)->get_best_cand(bfid));
  return best;
}

int DastSession::result_build_status(DastResult* result) {
  if (result == nullptr) return 0;
  ZodTimeSection section("RESULT_BUILD_STATUS");
  const int n = get_num_fields();
  DastStatus* status = (DastStatus*)zod_alloc(sizeof(DastStatus) * (n > 0 ? n : 1));
  for (int i = 0; i < n; ++i) new (&status[i]) DastStatus();
  for (int i = 0; i < n; ++i) {
    DareSessionField* field = get_field(i);
    field->fill_status(&status[i], result);
    const int mode = field->get_mode();
    if (field->get_query() == nullptr || mode == DastOptions::NOOP || mode == DastOptions::EMPTY ||
        is_fs_mode(mode)) {
      const int best = best_cand_for(field->get_base_id());
      status[i].update_status((Tiny)std::clamp(best, 0, 255));
    }
    status[i].combineWeight = get_field_weight(i);
  }
  result->set_status((Tiny)n, status);
  result->sizeContext = (int)get_context_size();
  result->canRedo = tHistory.can_redo() ? 1 : 0;
  result->canUndo = tHistory.can_undo() ? 1 : 0;
  result->currentField = inputFocus;
  return 0;
}

// ============================================================ suggestions

int DastSession::get_flex_caches(const DastFlexCache*** flex_caches, ZodAttach* at) {
  if (flex_caches == nullptr || at == nullptr) return 0;
  for (int i = 0; i < get_num_fields(); ++i) {
    DareSessionField* field = get_field(i);
    for (int k = 0; k < field->get_num_dyn_fields(); ++k) {
      DareField* df = field->get_dare_field(k);
      if (df == nullptr || df->get_flex_cache() == nullptr) continue;
      const int bfid = df->get_bfield_id();
      if (bfid < 0 || bfid >= kFlexTableSize) continue;
      const DastFlexCache**& entry = flex_caches[bfid];
      // One place more than can be filled keeps the array null-terminated.
      if (entry == nullptr)
        entry = (const DastFlexCache**)at->calloc(sizeof(DastFlexCache*) * (kFlexPerField + 1));
      for (int p = 0; p < kFlexPerField; ++p) {
        if (entry[p] == df->get_flex_cache()) break;
        if (entry[p] == nullptr) {
          entry[p] = df->get_flex_cache();
          break;
        }
      }
    }
  }
  return 0;
}

void DastSession::make_sort_record(DastRecord* record, unsigned record_id, int no_transform,
                                   const DastFlexCache* const* const* flex_caches,
                                   const DareSessionSort* sort_obj, ZodAttach* at) {
  if (record == nullptr || sort_obj == nullptr) return;
  for (int i = 0; i < get_num_fields() && i < record->get_num_strings(); ++i) {
    const bool qual = sort_obj->field_is_qual_sort(i);
    const bool str = sort_obj->field_is_string_sort(i);
    if (!qual && !str) continue;
    DareSessionField* field = get_field(i);
    int best_alias = -1;
    if (qual || shows_best(field))
      record->set_quality(i, field->get_quality(record_id, flex_caches, &best_alias, at));
    if (str) record->set_string(i, field->get_string(record_id, no_transform, best_alias, record));
  }
}

void DastSession::make_record(DastRecord* record, unsigned record_id, int no_transform,
                              const DastFlexCache* const* const* flex_caches,
                              const DareSessionSort* sort_obj, ZodAttach* at) {
  if (record == nullptr) return;
  const int type = sesConfig.resultType;
  for (int i = 0; i < get_num_fields() && i < record->get_num_strings(); ++i) {
    DareSessionField* field = get_field(i);
    const bool qual_crit = sort_obj != nullptr && sort_obj->field_is_qual_sort(i);
    const bool str_crit = sort_obj != nullptr && sort_obj->field_is_string_sort(i);
    const bool want_qual = (type & DareSessionConfig::RESULT_QUALITIES) || qual_crit || shows_best(field);
    const bool want_str = (type & DareSessionConfig::RESULT_STRINGS) || str_crit;
    int best_alias = -1;
    if (want_qual)
      record->set_quality(i, field->get_quality(record_id, flex_caches, &best_alias, at));
    // A string the sort record already holds was made the same way.
    const bool has_str = record->has_strings() && record->recordStrings[i] != nullptr;
    if (want_str && !has_str)
      record->set_string(i, field->get_string(record_id, no_transform, best_alias, record));
  }
}

int DastSession::result_build_suggs(DastResult* dresult, TeraResult* tresult, int num_suggs,
                                    int no_transform, int view_from, int view_to) {
  if (dresult == nullptr) return 0;
  ZodTimeSection section("RESULT_BUILD_SUGGS");
  const VInt num_infos = tresult != nullptr ? tresult->get_num_infos() : 0;
  time_analysis_print(0, 0, "Number of candidates: %i", num_suggs);

  // The window: `offset` records are skipped, n are wanted after them.
  int n = std::max(num_suggs, 0);
  const int from = std::max(view_from, 0);
  int offset = 0;
  if (from > 0) {
    time_analysis_print(0, 0, "Start candidate: %i", from);
    n = n > from ? n - from : 0;
    offset = from;
  }
  const bool bounded = view_to >= from;
  if (bounded) {
    time_analysis_print(0, 0, "End candidate: %i", view_to);
    n = std::min(n, view_to - from);
  }
  if (n <= 0 || num_infos <= 0) {
    dresult->set_current_suggs(0, nullptr);
    return 0;
  }

  dresult->set_raw_strings(no_transform);
  ZodAttach scratch;  // the flex-cache table and what quality lookups need
  const DastFlexCache** flex_table[kFlexTableSize] = {};
  get_flex_caches(flex_table, &scratch);
  DareSessionSort sort_obj;
  sesConfig.prepare_sorting(&sort_obj);
  tresult->high_first();
  static int sort_limit =
      ZodTracer::announce("RESULT_BUILD_SUGGS_SORT_LIMIT", &sort_limit, __FILE__, __LINE__);

  const Large max_id = (Large)(get_num_records() - 1);
  const Tiny num_fields = (Tiny)get_num_fields();
  // Without an upper bound one suggestion beyond n is prepared, so that the
  // extra one marks that more are available whatever the group borders.
  const size_t wanted = (size_t)n + (bounded ? 0 : 1);
  std::vector<DareSortSuggestion> prepared;
  std::vector<DareSortSuggestion> part;
  std::vector<DareSortSuggestion*> order;
  std::vector<const TeraCand*> cands;

  for (const TeraCandGroup* g = tresult->get_first_group(); g != nullptr && prepared.size() < wanted;
       g = g->nextGroup) {
    // The group's candidates in the order they were added.
    cands.clear();
    for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand) cands.push_back(c);
    std::reverse(cands.begin(), cands.end());
    auto usable = [max_id](Large id) { return id >= 1 && id <= max_id; };
    auto ids_of = [](const TeraCand* c, const Large** ids) {
      int k = c->get(ids);
      return *ids == nullptr ? 0 : k;  // an unresolved entry holds no record ids
    };
    if (offset > 0) {
      Large count = 0;
      for (const TeraCand* c : cands) {
        const Large* ids;
        const int k = ids_of(c, &ids);
        for (int j = 0; j < k; ++j) count += usable(ids[j] + c->shiftVal) ? 1 : 0;
      }
      if ((Large)offset >= count) {
        offset -= (int)count;
        continue;
      }
    }

    // KEEP_ORDER takes only the first id of each candidate once the group
    // holds more than it has to deliver (the records skipped at its front
    // included).
    const size_t group_need = wanted - prepared.size() + (size_t)offset;
    part.clear();
    bool limit_hit = false;
    for (const TeraCand* c : cands) {
      const Large* ids;
      const int k = ids_of(c, &ids);
      for (int j = 0; j < k; ++j) {
        const Large id = ids[j] + c->shiftVal;
        if (!usable(id)) continue;
        if (j > 0 && sort_obj.randomMode == DareSessionSort::KEEP_ORDER && part.size() > group_need)
          break;
        if (sort_limit > 0 && (int)part.size() >= sort_limit) {
          time_analysis_print(0, 0, "Reached %i suggestions, ignoring further suggestions in this group",
                              sort_limit);
          limit_hit = true;
          break;
        }
        DastRecord* rec = new DastRecord(num_fields);
        make_sort_record(rec, (unsigned)id, no_transform, flex_table, &sort_obj, &scratch);
        rec->set_quality(g->candValue);
        part.push_back(DareSortSuggestion{rec, (unsigned)id});
      }
      if (limit_hit) break;
    }
    time_analysis_print(0, 0, "Prepared %i suggestions for reordering", (int)part.size());
    order.resize(part.size());
    for (size_t j = 0; j < part.size(); ++j) order[j] = &part[j];
    sort_obj.sort_suggestions(order.data(), (int)order.size());
    size_t skip = std::min((size_t)offset, order.size());
    for (size_t j = 0; j < skip; ++j) delete order[j]->recordObj;
    offset -= (int)skip;
    for (size_t j = skip; j < order.size(); ++j) prepared.push_back(*order[j]);
  }

  int count = (int)std::min(prepared.size(), (size_t)n);
  if (prepared.size() > (size_t)n && !bounded) count = n + 1;
  DastSuggestion* suggs = nullptr;
  if (count > 0) {
    suggs = (DastSuggestion*)zod_alloc(sizeof(DastSuggestion) * count);
    for (int j = 0; j < count; ++j) {
      new (&suggs[j]) DastSuggestion();
      make_record(prepared[j].recordObj, prepared[j].recordId, no_transform, flex_table, &sort_obj,
                  &scratch);
      suggs[j].set((int)prepared[j].recordId, prepared[j].recordObj, no_transform);
    }
  }
  time_analysis_print(0, 0, "Prepared %i suggestions included in final result", count);
  for (size_t j = (size_t)count; j < prepared.size(); ++j) delete prepared[j].recordObj;
  time_analysis_print(0, 0, "Deleted %i suggestions excluded from final result",
                      (int)(prepared.size() - (size_t)count));
  if (dresult->set_current_suggs(count, suggs) < 0) {
    // A result that holds suggestions already keeps them.
    for (int j = 0; j < count; ++j) suggs[j].delete_rep();
    zod_delete(suggs);
    return 0;
  }
  return count;
}

// ============================================================ candidate lists

int DastSession::result_build_alts(DastResult* result, DareSessionField* field, int gfc_status) {
  if (result == nullptr || field == nullptr) return 0;
  ZodTimeSection section("RESULT_BUILD_ALTS");
  static int no_context_status =
      ZodTracer::announce("NO_CONTEXT_STATUS", &no_context_status, __FILE__, __LINE__);
  const bool use_context = no_context_status == 0;
  const bool blank = (gfc_status & 0x1) && !(gfc_status & 0x2);
  const bool incomplete = (gfc_status & 0x2) != 0;
  const bool all_no_context = (gfc_status & 0x6) == 0x6;
  const bool is_volatile = !field->get_volatile_pattern().is_empty();
  const int own_base = field->get_base_id();
  TeraScanGraph* graph = field->get_graph();

  // Counted by walking the lists themselves, so the array always fits them.
  int num_graph = 0;
  if (graph != nullptr)
    for_each_result_edge(graph, [&](const TeraScanGraph::Edge* e) {
      for_each_cand(e->get_result(), [&](const TeraCandGroup*, TeraCand*) { ++num_graph; });
    });
  const int size = num_graph + (blank ? 1 : 0) + (incomplete ? 1 : 0);
  if (size > 0 && (graph != nullptr || blank || incomplete)) {
    DastCandidate* list = new DastCandidate[size];
    int k = 0;
    if (blank) list[k++].set(255, TeraCand::BLANK_STRING, DareSessionField::IN_CONTEXT, 1);
    ZodAttach scratch;
    // The context status of a counted record list.
    auto context_status = [&](const DastInfoList* records, int hits, const TeraCand* c) {
      if (hits == 0 || all_no_context) return (int)DareSessionField::NO_CONTEXT;
      if (!use_context) return (int)DareSessionField::IN_CONTEXT;
      if (refers_to_no_record(c)) return (int)DareSessionField::NO_CONTEXT;
      return tContext.has_intersection(records) ? (int)DareSessionField::IN_CONTEXT
                                                : (int)DareSessionField::OUT_CONTEXT;
    };
    if (graph != nullptr) {
      for_each_result_edge(graph, [&](const TeraScanGraph::Edge* e) {
        const int bfid = edge_base_id(e, own_base);
        for_each_cand(e->get_result(), [&](const TeraCandGroup* g, TeraCand* c) {
          const int quality = g->candValue;
          if (is_volatile && quality == 255) return;
          const char* shown = field->result_transform(TeraCand::shown(c->get_string()), result, 1, -1);
          int status, hits;
          if (!is_volatile) {
            if (bfid != own_base) {
              status = DareSessionField::NO_CONTEXT;
              hits = 0;
            } else {
              const DastInfoList* records = field->get_info_list(c, bfid, &scratch);
              hits = records != nullptr ? (int)records->get_size() : 0;
              if (refers_to_no_record(c) && !field->is_control_field()) hits = 0;
              status = context_status(records, hits, c);
            }
          } else if (all_no_context) {
            status = DareSessionField::NO_CONTEXT;
            hits = -1;
          } else if (incomplete) {
            status = DareSessionField::IN_CONTEXT;
            hits = -1;
          } else {
            const DastInfoList* records = field->get_info_list(c, bfid, &scratch);
            hits = records != nullptr ? (int)records->get_size() : 0;
            status = context_status(records, hits, c);
          }
          list[k++].set(quality, shown, status, hits);
        });
      });
    }
    if (incomplete) list[k++].set(-1, "...", DareSessionField::NO_CONTEXT, -2);
    // Only the filled entries: perfect candidates of a volatile field leave
    // none behind.
    result->set_current_alts(k, list, field->get_array_id(), 0);
  }
  set_input_focus(field->get_array_id());
  return 0;
}

int DastSession::add_flex_candidates(DastResult* res, int field_idx, DareSessionField* input_field) {
  if (res == nullptr || input_field == nullptr) return -1;
  const int target = input_field->get_base_id();
  std::vector<DastCandidate> found;
  for (int i = 0; i < get_num_fields(); ++i) {
    DareSessionField* f = get_field(i);
    if (!is_fs_mode(f->get_mode()) || f->get_graph() == nullptr) continue;
    for_each_result_edge(f->get_graph(), [&](const TeraScanGraph::Edge* e) {
      if (e->get_origin() != target) return;
      for_each_cand(e->get_result(), [&](const TeraCandGroup* g, TeraCand* c) {
        int hits = c->entryNumber < 0 ? -c->entryNumber : c->entryNumber;
        if (c->entryNumber == -1) {
          hits = 1;
        } else if (hits > 2) {
          const Large* ids;
          c->get(&ids);
          if (ids != nullptr && ids[0] == 0) hits = 1;
        }
        DastCandidate d;
        d.set(g->candValue, res->attach(TeraCand::shown(c->get_string())), DareSessionField::NO_CONTEXT, hits);
        found.push_back(d);
      });
    });
  }
  if (found.empty()) return 0;
  DastCandidate* list = new DastCandidate[found.size()];
  for (size_t j = 0; j < found.size(); ++j) list[j] = found[j];
  const int rc = res->set_field_alts((int)found.size(), list, field_idx, 0);
  if (rc < 0) {
    delete[] list;
    return -1;
  }
  res->set_field_sort(field_idx, DastResult::SORT_UNKNOWN);
  return (int)found.size();
}

// ============================================================ samples and focus

int DastSession::generate_sample(DastResult* result, DareSessionField* field) {
  if (result == nullptr || field == nullptr) return 0;
  if (field->is_control_field()) return result_build_alts(result, field, 0);
  DareField* primary = field->get_primary();
  TeraResult* sample = new TeraResult("", 255, 1, 0, nullptr);
  sample->set_biggest_group(sesConfig.sampleSize);
  TeraScanGraph* graph = new TeraScanGraph(sample, "", primary->get_bfield_id());
  const int blank = primary->get_empty_qual() > 0 ? 1 : 0;
  int status = field->get_field_cands(&tContext, kSampleValues, sample, blank, 0);
  if (status < 0) status = 0;
  // The field's own graph is set aside for the sample and put back after.
  const GrandMask pattern = field->get_volatile_pattern();
  TeraScanGraph* own = field->detach_graph();
  field->set_local_graph(graph, GrandMask::no_select());
  result_build_alts(result, field, status);
  field->clear_field_graph();
  if (own != nullptr) field->set_local_graph(own, pattern);
  return 0;
}

DastResult* DastSession::generate_sample(const char* field_name) {
  DareSessionField* field = field_name != nullptr ? get_field(field_name) : nullptr;
  if (field == nullptr) return nullptr;
  DastResult* result = sesConfig.create_empty_result();
  generate_sample(result, field);
  result_build_status(result);
  return result;
}

int DastSession::update_focus_result(DastResult* res, const char* focus_field) {
  DareSessionField* field = focus_field != nullptr ? get_field(focus_field) : nullptr;
  if (field == nullptr || res == nullptr) return -1;
  result_build_alts(res, field, 0);
  result_build_status(res);
  return 0;
}
