// The working side of a session field: recall of its query into a scan
// graph, limits of the context by value ranges, the query object that the
// record evaluation re-scores with, single-field qualities of records, the
// field's records as one list and the field's values within a context; and
// the query classes these operations make.
#include "kernel/dare/dare_session_field_eval.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <exception>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "kernel/dare/dare_field.h"
#include "kernel/dare/dare_session_field.h"
#include "kernel/dare/dare_session_support.h"
#include "kernel/dare/dare_context.h"
#include "kernel/dast/dast_base_recall.h"
#include "kernel/dast/dast_base_types.h"
#include "kernel/dast/dast_flex_cache.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_parallel.h"
#include "kernel/dast/dast_quality_cache.h"
#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_held_reporter.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_task_pool.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_timer.h"
#include "kernel/zod/zod_trace.h"

namespace {

// Flex caches a base field's entry of the table can hold.
constexpr int kMaxFlexCaches = 128;
// Values of a record listed in place.
constexpr int kRecordValues = 256;
// A free-search graph: nodes at character positions, results that may
// compress big groups and keep literal matches.
constexpr int kFlexScanOptions = TeraScanGraph::CHAR_POSITIONS | TeraScanGraph::ALLOW_COLLECTIONS |
                                 TeraScanGraph::ADD_LITERAL_MATCH;
// Quality of an initial when the trace switch does not set one.
constexpr int kInitialsQuality = 250;

Mask field_bit(int bfid) { return Mask(1) << (bfid & 63); }

// Bytes of the first UTF-8 character of a non-empty text (a broken lead
// byte counts as one).
size_t utf8_char_length(const std::string& text) {
  const unsigned char c = (unsigned char)text[0];
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (n > text.size()) n = text.size();
  for (size_t i = 1; i < n; ++i)
    if (((unsigned char)text[i] >> 6) != 2) return 1;
  return n;
}

ZodReporter* reporter(ZodReporter* rep) { return rep ? rep : ZodReporter::use_default(); }

// Whether two of the fields search one base field.
bool shares_base_field(DareField* const* fields, int n) {
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < i; ++k)
      if (fields[i]->get_bfield_id() >= 0 && fields[i]->get_bfield_id() == fields[k]->get_bfield_id())
        return true;
  return false;
}

bool show_query_strings() {
  static int value =
      ZodTracer::announce("TIME_ANALYSIS_QUERY_STRINGS", &value, __FILE__, __LINE__);
  return value != 0;
}

// A query as the time analysis may show it.
const char* shown_query(const char* q, ZodAttach* at) {
  if (q == nullptr) return "";
  return show_query_strings() ? q : TeraUtf::anonymize(q, at);
}

void print_query_line(const char* field, const char* query, DastOptions::Call mode) {
  ZodAttach scratch;
  const char* mode_name = DastOptions::get_call_string(mode);
  time_analysis_print(0, 0, "Querying field %s with query: '%s' (Mode: %s)", field ? field : "",
                      shown_query(query, &scratch), mode_name ? mode_name : "");
}

// The limit query of a parsed container: null for no limit, a range query
// for one, a copy of all of them for several.
TeraQuery* make_limit_query(DastBaseFieldRecall* bfield, const LimitsContainer* limits) {
  if (limits->numLimits <= 0) return nullptr;
  if (limits->numLimits == 1)
    return new DareLimitQuery(bfield, limits->limitList[0].fromBaseID,
                              limits->limitList[0].toBaseID);
  return new DareMultiLimitQuery(bfield, limits);
}

// The evaluation field of an edge's origin (the graph's default origin for
// NO_ORIGIN); null when the session field has none on that base field.
DareField* edge_field(const DareSessionField* field, const TeraScanGraph* graph,
                      const TeraScanGraph::Edge* edge) {
  int origin = edge->get_origin();
  if (origin == TeraScanGraph::NO_ORIGIN) origin = graph->get_default_origin_id();
  return origin >= 0 ? field->get_dare_field_by_base(origin) : nullptr;
}

}  // namespace

// ================================================================ fixed form

int DareSessionField::process_fixed_query(const DastContext* context, DareHistory* history,
                                          ZodReporter* rep) {
  if (is_control_field())
    return zod_error(__FILE__, __LINE__, "is_control_field()", fieldConf.baseId, 0, -1);
  ZodTimeSection section("FIELD_FIXED_QUERY");
  const char* query = recallMode == DastOptions::NOOP ? nullptr : build_query();
  if (query == nullptr) {
    // A refused query must not leave the field out of the search unseen.
    if (recallMode != DastOptions::NOOP && query_refused())
      return zod_error(__FILE__, __LINE__, "build_query()", -1, 0, -1);
    clear_state(NEED_REBUILD);
    return 0;
  }
  print_query_line(fieldConf.fieldName, query, recallMode);
  DareField* primary = dynFields[0];
  const int need_cache = primary->create_qual_cache();
  const int type = get_type(0);
  const bool recall_empty = query[0] != 0 || (type & FIELD_INDEX_EMPTY) != 0;

  if (recallMode == DastOptions::ARRAYOP) {
    if (recall_empty) {
      TeraScanGraph* graph = limit_context(context, query, 0);
      if (graph == nullptr) {
        // No graph may stand for limits that were never applied: the field
        // keeps NEED_REBUILD and the caller learns of the failure.
        clear_field_graph();
        return zod_error(__FILE__, __LINE__, "limit_context(context, query, 0)", -1, 0, -1);
      }
      graph->set_abstract();
      set_local_graph(graph, context != nullptr ? context->restrictPattern : GrandMask());
    }
  } else {
    primary->insert_empty();
    if (fieldConf.reevalMode != DareSessionFieldConfig::SECONDARY_ONLY && recall_empty) {
      // A field without an index keeps just the blank entry inserted above.
      if (type & FIELD_INDEXED) {
        TeraScanGraph* graph = process_fixed_primary_access(query, need_cache, rep);
        if (graph == nullptr)
          return zod_error(__FILE__, __LINE__, "process_fixed_primary_access(query, need_cache, rep)",
                           -1, 0, -1);
        set_global_graph(graph, history);
      }
    }
  }
  clear_state(NEED_REBUILD);
  return contextEvent > 0 ? 1 : 0;
}

void DareSessionField::prepare_primary_eval(int min_value, ZodReporter* rep) {
  DareField* p = get_primary();
  if (p == nullptr) return;
  p->clean();
  if (!needs_free_search()) {
    TeraQuery* q = nullptr;
    if (get_graph() != nullptr) {
      q = get_graph()->create_merged_query();
    } else {
      const char* built = build_query();
      if (built != nullptr && *built != '\0' && get_mode() != DastOptions::NOOP) q = single_eval(rep);
    }
    if (q != nullptr) p->set_eval_query(q);
  }
  p->recalculate_base_val(min_value);
}

TeraScanGraph* DareSessionField::process_fixed_primary_access(const char* query, int need_cache,
                                                              ZodReporter* rep) {
  DareField* primary = dynFields[0];
  DastBaseFieldRecall* bfield = primary->get_base_field();
  if (bfield == nullptr)
    return static_cast<TeraScanGraph*>(
        zod_error(__FILE__, __LINE__, "primary->get_base_field()", -1, 0, (void*)nullptr));
  TeraScanGraph* graph = bfield->full_scan_resolve(
      recallMode, query, need_cache ? primary->get_qual_cache() : nullptr,
      is_force_exact() ? 1 : 0, primary->get_empty_qual(), reporter(rep));
  if (graph == nullptr)
    return static_cast<TeraScanGraph*>(zod_error(
        __FILE__, __LINE__, "bfield->full_scan_resolve(...)", -1, 0, (void*)nullptr));
  graph->set_edge_origin(primary->get_bfield_id());
  return graph;
}

// ================================================================ free search

int DareSessionField::process_fs_query(DareHistory* history, DastBaseRecall* base,
                                       ZodReporter* rep) {
  if (is_control_field())
    return zod_error(__FILE__, __LINE__, "is_control_field()", fieldConf.baseId, 0, -1);
  ZodTimeSection section("FIELD_FS_QUERY");
  if (prepare_fs_cache() < 0) return zod_error(__FILE__, __LINE__, "prepare_fs_cache()", -1, 0, -1);
  const char* query = recallMode == DastOptions::NOOP ? nullptr : build_fs_query();
  if (query == nullptr) {
    if (recallMode != DastOptions::NOOP && query_refused())
      return zod_error(__FILE__, __LINE__, "build_fs_query()", -1, 0, -1);
    clear_state(NEED_REBUILD);
    return 0;
  }
  print_query_line(fieldConf.fieldName, query, recallMode);
  TeraScanGraph* graph = fs_scan(base, query, recallMode, rep);
  if (graph == nullptr)
    return zod_error(__FILE__, __LINE__, "fs_scan(base, query, recallMode, rep)", -1, 0, -1);
  set_global_graph(graph, history);
  if (fs_resolve() < 0) return zod_error(__FILE__, __LINE__, "fs_resolve()", -1, 0, -1);
  clear_state(NEED_REBUILD);
  return contextEvent > 0 ? 1 : 0;
}

int DareSessionField::prepare_fs_cache() {
  for (int i = 0; i < numDynFields; ++i)
    if (dynFields[i]->create_flex_cache() < 0)
      return zod_error(__FILE__, __LINE__, "dynFields[i]->create_flex_cache()", -1, 0, -1);
  return 0;
}

TeraScanGraph* DareSessionField::fs_scan(DastBaseRecall* base, const char* query,
                                         DastOptions::Call mode, ZodReporter* rep) {
  ZodTimeSection section("FLEX_SCAN");
  TeraScanGraph* graph = new TeraScanGraph(kFlexScanOptions, nullptr, 0, INT_MAX, 255, -1);
  // The field's query cache changes with the next query; the graph keeps
  // its own copy of the text.
  if (query != nullptr) graph->origQuery = graph->attach(query);
  TeraScanGraph* retired = std::exchange(retiredGraph, nullptr);
  std::vector<std::unique_ptr<ZodAttach[]>> arrays = std::exchange(retiredArrays, {});
  if (query == nullptr || query[0] == 0 || numDynFields == 0 || base == nullptr) {
    let_go(retired);
    return graph;
  }

  DareField* primary = dynFields[0];
  const bool single = is_detect_single();
  Mask search = 0;
  for (int i = 0; i < numDynFields; ++i)
    if (dynFields[i]->get_bfield_id() >= 0) search |= field_bit(dynFields[i]->get_bfield_id());
  if (single && primary->get_bfield_id() >= 0) search &= ~field_bit(primary->get_bfield_id());

  // The detectors (task numDynFields) and every field detect on their own;
  // the graphs join in the order of the calls made one after another.
  Mask initials = 0;
  TeraScanGraph* detected = nullptr;
  std::vector<TeraScanGraph*> own((size_t)numDynFields, nullptr);
  auto detect = [&](int i, ZodReporter* r) {
    if (i == numDynFields) {
      detected = base->detector_detect(query, search, mode, &initials, r);
      return;
    }
    const int bfid = dynFields[i]->get_bfield_id();
    if (bfid >= 0)
      own[(size_t)i] = i == 0 && single ? base->single_detect(bfid, query, mode, r)
                                        : base->field_detect(bfid, query, mode, r);
  };
  // A failing detection leaves nothing behind: the graphs go, the failure
  // goes on to the caller.
  auto fail = [&](std::exception_ptr failure) {
    if (detected != nullptr) detected->unref();
    for (TeraScanGraph* g : own)
      if (g != nullptr) g->unref();
    graph->unref();
    std::rethrow_exception(failure);
  };
  // A free text's parts may also spread its field scans; a base field met
  // twice keeps its calls on one thread.
  const int threads = DastParallelResource::get_flexform_collect_parts();
  ZodTaskBudget budget(threads);
  if (threads > 1 && !shares_base_field(dynFields, numDynFields)) {
    std::vector<ZodHeldReporter> held((size_t)numDynFields + 1);
    std::vector<std::exception_ptr> failures(held.size());
    // The old graph and arrays are freed in a task of their own, the last.
    const size_t tasks = held.size() + (retired != nullptr || !arrays.empty() ? 1 : 0);
    // The scan that took longest last time goes first: the calling thread
    // starts on it at once, where a helper joins a little later.
    scanMicros.resize(held.size(), 0.0);
    std::vector<size_t> order(tasks);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.begin() + (std::ptrdiff_t)held.size(),
                     [this](size_t a, size_t b) { return scanMicros[a] > scanMicros[b]; });
    ZodTaskPool::get().run(tasks, threads, [&](size_t t) {
      const size_t k = order[t];
      if (k == held.size()) {
        let_go(std::exchange(retired, nullptr));
        arrays.clear();
        return;
      }
      ZodTaskBudget inner(threads);
      const auto start = std::chrono::steady_clock::now();
      try {
        detect((int)k, &held[k]);
      } catch (...) {
        failures[k] = std::current_exception();
      }
      scanMicros[k] =
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    });
    held.back().pass_on(reporter(rep));
    for (int i = 0; i < numDynFields; ++i) held[(size_t)i].pass_on(reporter(rep));
    for (const std::exception_ptr& failure : failures)
      if (failure) fail(failure);
  } else {
    let_go(std::exchange(retired, nullptr));
    try {
      detect(numDynFields, reporter(rep));
      for (int i = 0; i < numDynFields; ++i) detect(i, reporter(rep));
    } catch (...) {
      fail(std::current_exception());
    }
  }
  if (detected != nullptr) graph->merge_nodes(detected);
  for (int i = 0; i < numDynFields; ++i) {
    TeraScanGraph* g = own[(size_t)i];
    if (g == nullptr) continue;
    g->set_edge_origin(dynFields[i]->get_bfield_id());
    graph->merge_nodes(g);
  }
  if (initials != 0) add_initials(base, graph, initials, rep);
  const int made = make_eval_queries(mode, graph, rep);
  time_analysis_print(0, 0,
                      "Created Query objects for %d secondary fields, that need to be reevaluated",
                      made);
  return graph;
}

int DareSessionField::add_initials(DastBaseRecall* base, TeraScanGraph* graph, Mask initial_fields,
                                   ZodReporter* rep) {
  ZodTimeSection section("ADD_INITIALS");
  if (graph == nullptr) return 0;
  for (int p = 0; p < graph->get_num_nodes(); ++p) {
    for (TeraScanGraph::Edge* e = graph->get_node(p)->get_first_edge(); e != nullptr;
         e = e->get_next()) {
      TeraResult* result = e->get_result();
      DareField* field = edge_field(this, graph, e);
      if (result == nullptr || field == nullptr || field->get_flex_cache() == nullptr) continue;
      DastBaseFieldRecall* bfield = field->get_base_field();
      if (bfield == nullptr) continue;
      for (TeraCandGroup* g = result->get_first_group(); g != nullptr; g = g->nextGroup)
        for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
          if (!c->is_initial()) continue;
          std::string text = TeraCand::shown(c->get_string());
          const size_t bar = text.find('|');
          if (bar != std::string::npos) text.resize(bar);
          ZodAttach at;
          Large* from = nullptr;
          Large* to = nullptr;
          const int n = bfield->get_initial_ranges(text.c_str(), &from, &to, &at);
          for (int i = 0; i < n; ++i)
            field->add_range_query((int)from[i], (int)to[i], g->candValue, p);
        }
    }
    write_entry_side_initial(base, graph, p, initial_fields, rep);
  }
  return 0;
}

int DareSessionField::write_entry_side_initial(DastBaseRecall* base, TeraScanGraph* graph, int from,
                                               Mask initial_fields, ZodReporter* rep) {
  static int initials_quality =
      ZodTracer::announce("INITIALS_QUALITY", &initials_quality, __FILE__, __LINE__);
  TeraScanGraph::Node* node = graph != nullptr ? graph->get_node(from) : nullptr;
  // The last node starts no edge: it has no text to take an initial from.
  if (node == nullptr || node->get_first_edge() == nullptr || from + 1 >= graph->get_num_nodes())
    return 0;
  const char* edge_query = node->get_first_edge()->get_query();
  if (edge_query == nullptr) return 0;
  std::string text = edge_query;
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return 0;
  text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
  const std::string initial = text.substr(0, utf8_char_length(text));
  const std::string dotted = initial + ".";
  const int quality = initials_quality != 0 ? initials_quality : kInitialsQuality;

  const int num_fields = base->get_num_fields();
  for (int b = 0; b < num_fields && b < 64; ++b) {
    if ((initial_fields & field_bit(b)) == 0) continue;
    DastBaseFieldRecall* bfield = base->get_field(b);
    if (bfield == nullptr) continue;
    TeraScanGraph::Edge* edge = nullptr;
    for (TeraScanGraph::Edge* e = node->get_first_edge(); e != nullptr; e = e->get_next())
      if (e->get_target() == from + 1 && e->get_origin() == b) {
        edge = e;
        break;
      }
    if (edge == nullptr) {
      edge = new TeraScanGraph::Edge(from + 1, nullptr, b, 0, 0);
      node->add(edge);
    }
    if (edge->get_result() == nullptr)
      edge->hitResult = new TeraResult(text.c_str(), 190, 5000, 255, nullptr);
    DareField* field = get_dare_field_by_base(b);
    for (const std::string* s : {&initial, &dotted}) {
      TeraCand* cand =
          bfield->get_initial_candidate(s->c_str(), text.c_str(), graph, reporter(rep));
      if (cand == nullptr) continue;
      const Large* ids = nullptr;
      const bool has_id = cand->get(&ids) > 0 && ids != nullptr;
      const Large id = has_id ? ids[0] : 0;
      edge->get_result()->add(quality, cand);
      if (has_id && field != nullptr) field->flex_cache_insert(id, quality, from, 1);
    }
  }
  return 0;
}

int DareSessionField::make_eval_queries(DastOptions::Call mode, TeraScanGraph* graph,
                                        ZodReporter* rep) {
  if (graph == nullptr) return 0;
  const int last = graph->get_num_nodes() - 1;
  int made = 0;
  for (int f = 0; f < graph->get_num_nodes(); ++f)
    for (TeraScanGraph::Edge* e = graph->get_node(f)->get_first_edge(); e != nullptr;
         e = e->get_next()) {
      TeraResult* result = e->get_result();
      DareField* field = edge_field(this, graph, e);
      if (result == nullptr || field == nullptr || field->get_flex_cache() == nullptr) continue;
      const TeraCandGroup* marked = nullptr;
      for (const TeraCandGroup* g = result->get_first_group(); g != nullptr && marked == nullptr;
           g = g->nextGroup)
        for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand)
          if (c->is_secondary()) {
            marked = g;
            break;
          }
      if (marked == nullptr || e->get_query() == nullptr) continue;
      DastOptions::Call m = mode;
      if (mode == DastOptions::FS_DETECT)
        m = DastOptions::APPROX;
      else if (mode == DastOptions::FS_COMPLETE)
        m = e->get_target() == last ? DastOptions::COMPLETE : DastOptions::APPROX;
      const int t = e->get_target();
      if (field->cache_query(f, t - f, e->get_query(), 255 - marked->candValue, m, rep) == 0)
        ++made;
    }
  return made;
}

int DareSessionField::fs_resolve() {
  ZodTimeSection section("FLEXFORM_RESOLVE");
  if (fieldGraph == nullptr) return zod_error(__FILE__, __LINE__, "fieldGraph", -1, 0, -1);
  struct Resolution {
    TeraScanGraph::Edge* edge;
    int from;
    DareField* field;
  };
  std::vector<Resolution> edges;
  for (int n = 0; n < fieldGraph->get_num_nodes(); ++n)
    for (TeraScanGraph::Edge* e = fieldGraph->get_node(n)->get_first_edge(); e != nullptr;
         e = e->get_next()) {
      DareField* field = edge_field(this, fieldGraph, e);
      if (field != nullptr) edges.push_back({e, n, field});
    }
  // A free text's edges resolve side by side on its parts' threads (a long
  // field's edges hold hundreds of candidates each); their hits reach the
  // fields' caches in the graph's order, as one resolution after another
  // would write them.
  const int threads =
      std::min(DastParallelResource::get_flexform_collect_parts(), (int)edges.size());
  if (threads <= 1) {
    for (const Resolution& r : edges)
      if (r.field->flexform_resolve(r.edge, r.from) < 0)
        return zod_error(__FILE__, __LINE__, "field->flexform_resolve(edge, n)", -1, 0, -1);
    return 0;
  }
  std::vector<DastFlexHits> hits(edges.size());
  std::vector<int> answers(edges.size(), 0);
  std::vector<std::exception_ptr> failures(edges.size());
  // The largest edges first: the batch lasts about as long as its largest
  // edge, which then starts at once instead of behind short ones.
  std::vector<size_t> order(edges.size());
  std::vector<int> sizes(edges.size());
  for (size_t k = 0; k < edges.size(); ++k) {
    order[k] = k;
    const TeraResult* r = edges[k].edge->get_result();
    sizes[k] = r != nullptr ? r->num_cands() : 0;
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
  ZodTaskPool::get().run(edges.size(), threads, [&](size_t t) {
    const size_t k = order[t];
    try {
      answers[k] = edges[k].field->flexform_resolve_apart(edges[k].edge, edges[k].from, &hits[k]);
    } catch (...) {
      failures[k] = std::current_exception();
    }
  });
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
  for (size_t k = 0; k < edges.size(); ++k) {
    edges[k].field->cache_flex_hits(hits[k]);
    if (answers[k] < 0)
      return zod_error(__FILE__, __LINE__, "field->flexform_resolve_apart(edge, n, hits)", -1, 0,
                       -1);
  }
  return 0;
}


// ================================================================ context limits

TeraScanGraph* DareSessionField::limit_context(const DastContext* context, const char* query,
                                               int index) {
  ZodTimeSection section("LIMIT_CONTEXT");
  DareField* field = get_dare_field(index);
  DastBaseFieldRecall* bfield = field != nullptr ? field->get_base_field() : nullptr;
  if (bfield == nullptr)
    return static_cast<TeraScanGraph*>(
        zod_error(__FILE__, __LINE__, "get_dare_field(index)->get_base_field()", index, 0,
                  (void*)nullptr));
  // Looked up per call: the timer is named after this call's base field.
  ZodTimer* timer = ZodTimer::get(bfield->get_name(), 0);
  const bool timed = timer != nullptr && timer->traceValue != 0;
  if (timed) timer->start();

  // The limit words and the candidates' id arrays live in the result.
  TeraResult* result = new TeraResult(query, 0, 100, 255, nullptr);
  LimitsContainer limits(result);
  int num = bfield->get_limits(&limits, query, result);
  if (num < 0) {
    delete result;
    if (timed) timer->stop();
    return static_cast<TeraScanGraph*>(
        zod_error(__FILE__, __LINE__, "bfield->get_limits(&limits, query, at)", num, 0,
                  (void*)nullptr));
  }
  TeraQuery* limit_query = make_limit_query(bfield, &limits);
  if (limit_query != nullptr) result->add_query(limit_query, 0);

  // Without a context every record is in play.
  DastInfoList everything;
  DastInfoListCache whole(&everything);
  DastInfoListCache* cache = context != nullptr ? context->contextCache : &whole;
  for (int i = 0; i < limits.numLimits; ++i) {
    const LimitStruct* limit = &limits.limitList[i];
    if (limits.numLimits > 1) {
      ZodAttach scratch;
      time_analysis_print(0, 0, "%s", shown_query(limit->limitWord, &scratch));
    }
    TeraCand* cand = bfield->limit_cand(cache, limit, result);
    if (cand == nullptr) continue;
    const Large* ids = nullptr;
    if (cand->get(&ids) > 0 && !cand->is_frequent())
      result->add(255, cand);
    else
      delete cand;
  }
  if (timed) timer->stop();
  TeraScanGraph* graph = new TeraScanGraph(result, query, -1);
  graph->set_resolved();
  return graph;
}

// ================================================================ re-evaluation query

TeraQuery* DareSessionField::single_eval(ZodReporter* rep) {
  if (queryString == nullptr) return nullptr;
  const char* query = build_query();
  if (query == nullptr) return nullptr;
  if (query[0] == 0) {
    switch (recallMode) {
      case DastOptions::COMPLETE:
        return new CompleteQuery();
      case DastOptions::EXACT:
      case DastOptions::APPROX:
        return new BlankQuery();
      default:
        return nullptr;
    }
  }
  if (is_control_field()) return nullptr;
  DastBaseFieldRecall* bfield = dynFields[0]->get_base_field();
  if (bfield == nullptr) return nullptr;
  try {
    if (recallMode == DastOptions::ARRAYOP) {
      ZodAttach at;
      LimitsContainer limits(&at);
      int num = bfield->get_limits(&limits, query, &at);
      if (num < 0)
        return static_cast<TeraQuery*>(zod_error(
            __FILE__, __LINE__, "bfield->get_limits(&limits, query, at)", num, 0, (void*)nullptr));
      return make_limit_query(bfield, &limits);
    }
    if (strcount_escaped(query, '|', '\\') == 0)
      return bfield->eval(query, recallMode, is_force_exact() ? 1 : 0, reporter(rep));

    DareOrQuery* orq = new DareOrQuery();
    char* text = orq->attach(query);
    int num = 1;
    for (const char* p = text; *p; ++p) num += *p == '|';
    std::vector<char*> parts((size_t)num);
    parts[0] = text;
    for (int i = 1, k = 0; text[k]; ++k)
      if (text[k] == '|') {
        text[k] = 0;
        parts[(size_t)i++] = text + k + 1;
      }
    if (num > DareOrQuery::SORTED_PARTS)
      std::stable_sort(parts.begin(), parts.end(),
                       [](const char* a, const char* b) { return strlen(a) < strlen(b); });
    orq->singleQuery = static_cast<TeraQuery**>(orq->calloc(sizeof(TeraQuery*) * (size_t)num));
    if (num > DareOrQuery::SORTED_PARTS) {
      orq->stringLengths = static_cast<int*>(orq->alloc(sizeof(int) * (size_t)num));
      for (int i = 0; i < num; ++i) orq->stringLengths[i] = (int)strlen(parts[(size_t)i]);
    }
    orq->numQueries = num;
    try {
      for (int i = 0; i < num; ++i) {
        if (parts[(size_t)i][0] == 0) continue;
        TeraQuery* q = bfield->eval(parts[(size_t)i], recallMode, 0, reporter(rep));
        orq->singleQuery[i] = q;
        if (q == nullptr || q->compare((Large)0) < 0) orq->idCompare = 0;
      }
    } catch (...) {
      orq->unref();
      throw;
    }
    return orq;
  } catch (const ZodException& e) {
    e.print(reporter(rep));
    return nullptr;
  }
}

// ================================================================ single-field quality

int DareSessionField::get_quality(unsigned record_id,
                                  const DastFlexCache* const* const* flex_caches, int* best_alias,
                                  ZodAttach* at) {
  static int no_flex_cache = ZodTracer::announce("RESULT_DISABLE_FLEX_CACHE_QUALITY",
                                                 &no_flex_cache, __FILE__, __LINE__);
  static int no_flex_graph = ZodTracer::announce("RESULT_DISABLE_FLEX_GRAPH_FIELD_QUALITY",
                                                 &no_flex_graph, __FILE__, __LINE__);
  static int confidences =
      ZodTracer::announce("SINGLE_FIELD_CONFIDENCES", &confidences, __FILE__, __LINE__);
  DareField* primary = dynFields[0];
  DastBaseFieldRecall* bfield = primary->get_base_field();
  const int bfid = primary->get_bfield_id();
  const DastFlexCache* const* caches =
      flex_caches != nullptr && bfid >= 0 ? flex_caches[bfid] : nullptr;

  int quality = -1;
  bool run_values;
  if (is_control_field()) {
    if (fieldGraph == nullptr) return -1;
    quality = primary->get_quality(record_id, 0, 0);
    run_values = bfield != nullptr;
  } else {
    if (fieldConf.aliasDisplay == DastOptions::NONE) return -1;
    run_values = fieldGraph != nullptr || primary->get_eval_query() != nullptr || caches != nullptr;
  }

  bool listed = true;
  if (run_values && bfield != nullptr) {
    ZodAttach local;
    ZodAttach* owner = at != nullptr ? at : &local;
    Large buf[kRecordValues];
    Large* ids = nullptr;
    VInt n = bfield->get_base_ids(record_id, &ids, owner, buf, kRecordValues, nullptr, nullptr, 0);
    listed = n >= 0 && (n == 0 || ids != nullptr);
    for (VInt i = 0; listed && i < n; ++i) {
      int q = primary->get_quality(ids[i], 1, 0);
      if (q == 255 && is_force_exact()) q = force_exact(ids[i]);
      if (!no_flex_cache && caches != nullptr)
        for (int k = 0; k < kMaxFlexCaches && caches[k] != nullptr; ++k)
          q = std::max(q, caches[k]->lookup(ids[i], nullptr, -1));
      if (q > quality) {
        quality = q;
        if (best_alias != nullptr) *best_alias = (int)i;
      }
    }
  } else if (run_values) {
    listed = false;
  }

  if (!no_flex_graph && quality < 0 && fieldGraph != nullptr && fieldGraph->get_num_nodes() > 0) {
    const DastQualityCache* cache = primary->get_qual_cache();
    if (cache == nullptr || cache->get_max_value() <= 0 || !listed) {
      for (int n = 0; n < fieldGraph->get_num_nodes(); ++n)
        for (TeraScanGraph::Edge* e = fieldGraph->get_node(n)->get_first_edge(); e != nullptr;
             e = e->get_next()) {
          int origin = e->get_origin();
          if (origin == TeraScanGraph::NO_ORIGIN) origin = fieldGraph->get_default_origin_id();
          if ((origin != bfid && origin != -1) || e->get_result() == nullptr) continue;
          quality = std::max(quality, e->get_result()->get_hit_quality(record_id));
        }
    }
  }
  if (confidences && quality >= 0) quality = primary->reshape(quality);
  return quality < 0 ? 0 : quality;
}

int DareSessionField::force_exact(unsigned base_id) {
  DastBaseFieldRecall* bfield = dynFields[0]->get_base_field();
  if (bfield == nullptr) return 255;
  ZodAttach at;
  const char* s = bfield->get_string_by_baseid(base_id, &at);
  if (s == nullptr) return 255;
  // The text the base field was asked for: the query after its transformation.
  const char* query = build_query();
  return strcmp(s, query != nullptr ? query : "") == 0 ? 255 : 254;
}

// ================================================================ records and values

DastInfoList* DareSessionField::get_unified(int* is_abstract) {
  if (fieldGraph == nullptr) return nullptr;
  if (is_abstract != nullptr) *is_abstract = fieldGraph->is_abstract() ? 1 : 0;
  DastBaseFieldRecall* bfield = is_control_field() ? nullptr : dynFields[0]->get_base_field();
  DastInfoList* unified = DastInfoList::create(fieldGraph, DastInfoList(0, nullptr, false));
  for (int n = 0; n < fieldGraph->get_num_nodes(); ++n)
    for (TeraScanGraph::Edge* e = fieldGraph->get_node(n)->get_first_edge(); e != nullptr;
         e = e->get_next()) {
      TeraResult* r = e->get_result();
      if (r == nullptr) continue;
      TeraCand* cand = r->get_summary_cand();
      if (cand == nullptr) continue;
      DastInfoList own(cand);
      const DastInfoList* records =
          bfield != nullptr ? bfield->get_info_list(cand, fieldGraph) : &own;
      if (records == nullptr) continue;
      if (unified->union_with(records, fieldGraph) < 0)
        return static_cast<DastInfoList*>(zod_error(
            __FILE__, __LINE__, "unified->union_with(records, at)", -1, 0, (void*)nullptr));
    }
  return unified;
}

int DareSessionField::get_field_cands(const DastContext* context, int max_iteration,
                                      TeraResult* result, int blank, int index) {
  ZodTimeSection section("GET_FIELD_CANDS");
  if (is_control_field())
    return zod_error(__FILE__, __LINE__, "is_control_field()", fieldConf.baseId, 0, -1);
  if (result == nullptr) return zod_error(__FILE__, __LINE__, "result", -1, 0, -1);
  if (context == nullptr) return 0;
  if (context->numRestrict > 0 && context->infoSlots[0].is_empty()) return 0;
  if (get_type(0) & FIELD_NO_STRINGS) return 0;
  DareField* field = get_dare_field(index);
  DastBaseFieldRecall* bfield = field != nullptr ? field->get_base_field() : nullptr;
  if (bfield == nullptr)
    return zod_error(__FILE__, __LINE__, "get_dare_field(index)->get_base_field()", index, 0, -1);
  const int sep = (bfield->get_type() & FIELD_MULTI_VALUE) ? '|' : 0;
  int rc = bfield->get_cands(context->contextCache, max_iteration, result, blank, sep);
  if (rc < 0) return zod_error(__FILE__, __LINE__, "bfield->get_cands(...)", rc, 0, -1);
  return rc;
}

// ================================================================ query classes

DareLimitQuery::~DareLimitQuery() { delete nextQuery; }

int DareLimitQuery::compare(const char* ref) {
  Large id = fieldRef != nullptr ? fieldRef->get_limit_item(ref, 0, 0) : 0xFFFFFFFFu;
  return compare(id);
}

int DareLimitQuery::compare(Large id) {
  for (DareLimitQuery* q = this; q != nullptr; q = q->nextQuery)
    if (id >= q->fromBaseID && id < q->toBaseID) return 255;
  return 0;
}

DareMultiLimitQuery::DareMultiLimitQuery(DastBaseFieldRecall* field,
                                         const LimitsContainer* limits)
    : fieldRef(field) {
  if (limits == nullptr || limits->numLimits <= 0) return;
  limitsObj.reserve(limits->numLimits);
  for (int i = 0; i < limits->numLimits; ++i) {
    const LimitStruct& from = limits->limitList[i];
    LimitStruct* to = limitsObj.append();
    to->limitWord = memAt.attach(from.limitWord);
    to->fromWord = memAt.attach(from.fromWord);
    to->toWord = memAt.attach(from.toWord);
    to->fromBaseID = from.fromBaseID;
    to->toBaseID = from.toBaseID;
  }
}

DareMultiLimitQuery::~DareMultiLimitQuery() { delete nextQuery; }

int DareMultiLimitQuery::compare(const char* ref) {
  Large id = fieldRef != nullptr ? fieldRef->get_limit_item(ref, 0, 0) : 0xFFFFFFFFu;
  return compare(id);
}

int DareMultiLimitQuery::compare(Large id) {
  for (DareMultiLimitQuery* q = this; q != nullptr; q = q->nextQuery)
    if (q->limitsObj.is_allowed(id)) return 255;
  return 0;
}

DareOrQuery::~DareOrQuery() {
  for (int i = 0; i < numQueries; ++i)
    if (singleQuery[i] != nullptr) singleQuery[i]->unref();
}

int DareOrQuery::compare(const char* ref) {
  if (ref == nullptr || ref[0] == 0) return 0;
  auto answer = [&](int i) {
    TeraQuery* q = singleQuery[i];
    return q != nullptr ? std::max(q->compare(ref), 0) : 0;
  };
  int best = 0;
  if (numQueries <= SORTED_PARTS || stringLengths == nullptr) {
    for (int i = 0; i < numQueries && best < 255; ++i) best = std::max(best, answer(i));
    return best;
  }
  // Parts of the string's own length first, then alternately shorter and
  // longer ones.
  const int len = (int)strlen(ref);
  int start = (int)(std::lower_bound(stringLengths, stringLengths + numQueries, len) - stringLengths);
  int down = start - 1, up = start;
  bool take_up = true;
  while (best < 255 && (down >= 0 || up < numQueries)) {
    if ((take_up && up < numQueries) || down < 0)
      best = std::max(best, answer(up++));
    else
      best = std::max(best, answer(down--));
    take_up = !take_up;
  }
  return best;
}

int DareOrQuery::compare(Large id) {
  if (!idCompare) return NOT_SUPPORTED;
  int best = 0;
  for (int i = 0; i < numQueries; ++i) {
    if (singleQuery[i] == nullptr) return NOT_SUPPORTED;
    int q = singleQuery[i]->compare(id);
    if (q < 0) return NOT_SUPPORTED;
    best = std::max(best, q);
  }
  return best;
}

const char* DareOrQuery::display(const char* ref, ZodAttach* at) {
  if (ref == nullptr) return ref;
  std::string joined;
  for (int i = 0; i < numQueries; ++i) {
    if (singleQuery[i] == nullptr) continue;
    const char* s = singleQuery[i]->display(ref, at);
    if (s == nullptr || s[0] == 0 || strcmp(s, ref) == 0) continue;
    if (!joined.empty()) joined += '|';
    joined += s;
  }
  if (joined.empty()) return ref;
  return at != nullptr ? at->attach(joined.c_str(), (long)joined.size()) : ref;
}

int BlankQuery::compare(const char* ref) { return ref == nullptr || ref[0] == 0 ? 255 : 0; }

int CompleteQuery::compare(const char* ref) {
  if (ref == nullptr || ref[0] == 0) return 255;
  size_t len = strlen(ref);
  return len >= 255 ? 0 : 255 - (int)len;
}
