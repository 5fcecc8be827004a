#include "kernel/dast/dast_detector_resolve.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_base_types.h"
#include "kernel/dast/dast_detector.h"
#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

namespace {

int verbose() {
  static int value = ZodTracer::announce("DETECTOR_RESOLVE_VERBOSE", &value, __FILE__, __LINE__);
  return value;
}

int show_queries() {
  static int value =
      ZodTracer::announce("TIME_ANALYSIS_QUERY_STRINGS", &value, __FILE__, __LINE__);
  return value;
}

void trace_edge(bool recall, const char* q, const DastBaseField* field) {
  if (!verbose()) return;
  ZodAttach at;
  const char* shown = show_queries() ? q : TeraUtf::anonymize(q ? q : "", &at);
  if (shown == nullptr) shown = "";
  const char* name = field->get_name() ? field->get_name() : "";
  if (recall)
    time_analysis_print(0, 0, "Recall edge %s on Field %s", shown, name);
  else
    time_analysis_print(0, 0, "Evaluate edge %s on Field %s", shown, name);
}

// The ids of a candidate, ascending (a sorted copy in `at` when the
// candidate's own list is not); their number.
int sorted_ids(const TeraCand* c, const Large** ids, Large* single, ZodAttach* at) {
  if (c->is_inline()) {
    *single = c->infoValue;
    *ids = single;
    return 1;
  }
  if (c->infoArray == nullptr) {
    // One index entry; entry 0 without a list is the null candidate.
    if (c->entryNumber <= 0) return 0;
    *single = (Large)c->entryNumber;
    *ids = single;
    return 1;
  }
  int n = c->entryNumber;
  if (std::is_sorted(c->infoArray, c->infoArray + n)) {
    *ids = c->infoArray;
    return n;
  }
  Large* copy = (Large*)at->alloc(sizeof(Large) * (size_t)n);
  memcpy(copy, c->infoArray, sizeof(Large) * (size_t)n);
  std::sort(copy, copy + n);
  *ids = copy;
  return n;
}

bool holds_no_id(const TeraCand* c) { return !c->is_inline() && c->entryNumber == 0; }

TeraScanEdge* find_or_create(TeraScanGraph* g, int b, int t, const char* q, int f, int o, int st) {
  TeraScanEdge* e = g->get_edge(b, t, f, o, st);
  return e ? e : g->create_edge(b, t, q, f, o, st);
}

// "<text>|<part>" in the result's memory.
const char* joined(TeraResult* r, const char* text, const char* part) {
  std::string s = TeraCand::shown(text);
  s += '|';
  s += part ? part : "";
  return r->attach(s.c_str(), (long)s.size());
}

// Every candidate of every group, best group first, moved out of `from`.
struct Moved {
  int quality;
  TeraCand* cand;
};
std::vector<Moved> take_cands(TeraResult* from) {
  std::vector<Moved> out;
  from->high_first();
  TeraCandGroup* g = from->detach_group_list();
  while (g != nullptr) {
    TeraCandGroup* next = g->nextGroup;
    TeraCand* c = g->detach_cand_list();
    std::vector<TeraCand*> list;
    for (; c != nullptr; c = c->nextCand) list.push_back(c);
    // The list runs newest first: re-add in arrival order.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      (*it)->nextCand = nullptr;
      out.push_back({g->candValue, *it});
    }
    delete g;
    g = next;
  }
  return out;
}

}  // namespace

DetectorResolve::DetectorResolve(DastDetector* detector, DastBaseField* const* base_fields,
                                 int num_fields, Mask search_fields, ZodReporter* rep)
    : indDetector(detector), baseFields(base_fields), hitFields(0), zodRep(rep) {
  Mask base = num_fields >= 64 ? ~(Mask)0 : (num_fields > 0 ? ((Mask)1 << num_fields) - 1 : 0);
  if (detector != nullptr && base_fields != nullptr)
    hitFields = search_fields & detector->get_field_mask() & base;
}

int DetectorResolve::lower_quality(int g, int penalty) {
  int q = g - penalty;
  return q < 0 ? 0 : (q > 255 ? 255 : q);
}

DastBaseField* DetectorResolve::field(int f) const {
  if (f < 0 || f >= 64 || !((hitFields >> f) & 1)) return nullptr;
  return baseFields[f];
}

// ---- step 1: the detection graph ----

int DetectorResolve::resolve_detect_graph(TeraScanGraph* detect_graph,
                                          TeraScanGraph* recall_graph) {
  ZodTimeSection section("RESOLVE_DETECT_GRAPH");
  for (int b = 0; b < detect_graph->get_num_nodes(); ++b) {
    TeraScanEdge* e = detect_graph->get_node(b)->detach_edge_list();
    while (e != nullptr) {
      TeraScanEdge* next = e->nextEdge;
      e->nextEdge = nullptr;
      if (TeraResult* r = e->get_result()) {
        const char* q = r->get_string();
        int o = e->get_options(), t = e->get_target(), st = e->get_state();
        for (TeraCandGroup* g = r->get_first_group(); g; g = g->nextGroup) {
          for (TeraCand* c = g->candList; c; c = c->nextCand) {
            if (!c->is_frequent()) {
              resolve_candidate(detect_graph, recall_graph, b, t, o, q, g->candValue, c);
              continue;
            }
            // A value too frequent to list is looked up in every hit field.
            for (int f = 0; f < 64; ++f) {
              if (field(f) == nullptr) continue;
              TeraScanEdge* re = find_or_create(recall_graph, b, t, q, f, o, st | 5);
              if (re) re->add_cand(g->candValue, TeraCand::create_frequent_cand(c->get_string()));
            }
          }
        }
        // Strings and arrays of the copied candidates live on with the graph.
        detect_graph->merge(r);
      }
      delete e;
      e = next;
    }
  }
  return 0;
}

void DetectorResolve::resolve_candidate(TeraScanGraph* detect_graph, TeraScanGraph* recall_graph,
                                        int b, int t, int o, const char* q, int v,
                                        const TeraCand* c) {
  Large single = 0;
  const Large* ids = nullptr;
  int n = sorted_ids(c, &ids, &single, detect_graph);
  if (!indDetector->is_index()) {
    for (int i = 0; i < n; ++i) {
      int f = indDetector->get_bfid(ids[i] < 64 ? (int)ids[i] : -1);
      if (field(f) == nullptr) continue;
      int st = indDetector->needs_field_eval(f) ? 7 : 3;
      TeraScanEdge* re = find_or_create(recall_graph, b, t, q, f, o, st);
      if (re == nullptr) continue;
      TeraCand* copy = new TeraCand(*c);
      copy->nextCand = nullptr;
      re->add_cand(v, copy);
    }
    return;
  }
  Large extra = indDetector->get_num_extra_infos();
  for (int i = 0; i < n; ++i) {
    Large x = ids[i];
    if (x >= extra) {
      resolve_real_infos(detect_graph, recall_graph, b, t, o, q, v, c, ids, n);
      return;
    }
    int f = indDetector->get_extra_origin(x);
    if (field(f) == nullptr) continue;
    int quality = v - (int)(x & 255);
    if (quality <= 0) continue;
    TeraScanEdge* de = find_or_create(detect_graph, b, t, q, f, o, 0);
    // The extra entry marks the part as the field's without narrowing records.
    if (de) de->add_cand(quality, TeraCand::create_always_hits_cand(c->get_string()));
  }
}

void DetectorResolve::resolve_real_infos(TeraScanGraph* detect_graph, TeraScanGraph* recall_graph,
                                         int b, int t, int o, const char* q, int v,
                                         const TeraCand* c, const Large* ids, int n) {
  for (int k = 0; k < indDetector->get_num_fields(); ++k) {
    int f = indDetector->get_bfid(k);
    if (field(f) == nullptr) continue;
    bool eval = indDetector->needs_field_eval(f);
    TeraScanGraph* g = eval ? recall_graph : detect_graph;
    Large* base_ids = nullptr;
    int count = indDetector->get_info_list(&base_ids, k, n, ids, g);
    if (count <= 0) continue;
    TeraCand* cand = c->is_collection()
                         ? TeraCand::create_collection_cand(c->get_string(), count, base_ids)
                         : new TeraCand(count, base_ids, c->get_string());
    TeraScanEdge* e = find_or_create(g, b, t, q, f, o, eval ? DastDetector::NEEDS_FIELD_EVAL : 0);
    if (e)
      e->add_cand(v, cand);
    else
      delete cand;
  }
}

// ---- step 2: the fields ----

int DetectorResolve::detector_field_resolve(TeraScanGraph* detect_graph,
                                            TeraScanGraph* recall_graph, DastOptions::Call mode) {
  ZodTimeSection section("DETECTOR_FIELD_RESOLVE");
  for (int b = 0; b < recall_graph->get_num_nodes(); ++b) {
    TeraScanEdge* e = recall_graph->get_node(b)->detach_edge_list();
    while (e != nullptr) {
      TeraScanEdge* next = e->nextEdge;
      e->nextEdge = nullptr;
      int st = e->get_state();
      if (st & (DastDetector::NEEDS_FIELD_RECALL | DastDetector::NEEDS_TRANSLATION_RECALL))
        field_recall(detect_graph, b, e);
      else if (st & DastDetector::NEEDS_FIELD_EVAL)
        field_eval(detect_graph, b, e, mode);
      if (e->get_result()) detect_graph->merge(e->get_result());
      delete e;
      e = next;
    }
  }
  return 0;
}

int DetectorResolve::field_recall(TeraScanGraph* detect_graph, int b, TeraScanEdge* edge) {
  int f = edge->get_origin(), t = edge->get_target(), o = edge->get_options();
  int st = edge->get_state();
  DastBaseField* fld = field(f);
  TeraResult* hit_result = edge->get_result();
  if (hit_result == nullptr || fld == nullptr)
    return zod_error(__FILE__, __LINE__, "hit_result = edge->get_result()", -1, 0, -1);
  const char* q = hit_result->get_string();
  trace_edge(true, q, fld);
  TeraScanEdge* target = detect_graph->get_edge(b, t, f, o, 0);
  for (TeraCandGroup* g = hit_result->get_first_group(); g; g = g->nextGroup) {
    for (TeraCand* c = g->candList; c; c = c->nextCand) {
      const char* s = c->get_string();
      TeraResult* r = field_result(q, s, g->candValue, f, st);
      if (r != nullptr && target != nullptr) {
        target->merge_results(r);
        delete r;
      } else if (r != nullptr) {
        if (detect_graph->has_literal_matches()) r->add_literal_matches();
        target = new TeraScanEdge(t, r, f, o, 0);
        detect_graph->get_node(b)->add(target);
      } else if (!(fld->get_type() & FIELD_INDEXED)) {
        if (target == nullptr) target = detect_graph->create_edge(b, t, q, f, o, 0);
        if (target == nullptr) continue;
        TeraCand* sub;
        if (fld->is_basic() || !fld->has_data_loaded()) {
          sub = TeraCand::create_always_hits_cand(s);
        } else {
          sub = TeraCand::create_frequent_cand(s);
          sub->make_secondary();
        }
        target->add_cand(g->candValue, sub);
      }
    }
  }
  return 0;
}

TeraResult* DetectorResolve::field_result(const char* q, const char* s, int v, int f, int st) {
  DastBaseField* fld = field(f);
  if (fld == nullptr || !fld->has_data_loaded()) return nullptr;
  std::string text, part;
  const char* bar = s ? strchr(s, '|') : nullptr;
  bool evaluated = st & DastDetector::NEEDS_FIELD_EVAL;
  if (evaluated && !(st & DastDetector::NEEDS_TRANSLATION_RECALL)) {
    text = q ? q : "";
    part = text;
  } else if (bar != nullptr) {
    text.assign(s, (size_t)(bar - s));
    part = bar + 1;
  } else {
    text = s ? s : "";
    part = evaluated ? text : (q ? q : "");
  }
  TeraResult* lookup = base_field_lookup(f, text.c_str());
  if (lookup == nullptr) return nullptr;
  std::vector<Moved> cands = take_cands(lookup);
  if (cands.empty()) {
    delete lookup;
    return nullptr;
  }
  int penalty = 255 - v;
  int min_value = lookup->get_min_value();
  for (const Moved& m : cands) min_value = std::min(min_value, lower_quality(m.quality, penalty));
  TeraResult* r = new TeraResult(q, lookup);
  // The candidates' arrays and strings live in the lookup's memory.
  r->merge(lookup);
  r->set_min_value(min_value);
  int best = cands.front().quality;
  bool best_only = !evaluated && indDetector->is_index();
  for (const Moved& m : cands) {
    if ((!evaluated && holds_no_id(m.cand)) || (best_only && m.quality != best)) {
      delete m.cand;
      continue;
    }
    m.cand->repString = joined(r, m.cand->get_string(), part.c_str());
    r->add(lower_quality(m.quality, penalty), m.cand);
  }
  delete lookup;
  if (r->num_cands() == 0) {
    delete r;
    return nullptr;
  }
  r->set_string(q);
  return r;
}

TeraResult* DetectorResolve::base_field_lookup(int f, const char* text) {
  DastBaseField* fld = field(f);
  if (fld == nullptr) return nullptr;
  TeraScanGraph* g = fld->full_scan(text, DastOptions::APPROX, 0, zodRep);
  if (g == nullptr) return nullptr;
  TeraResult* r = g->merge_to_result();
  if (r != nullptr) r->merge(g);
  g->unref();
  return r;
}

int DetectorResolve::field_eval(TeraScanGraph* detect_graph, int b, TeraScanEdge* edge,
                                DastOptions::Call mode) {
  int f = edge->get_origin(), t = edge->get_target(), o = edge->get_options();
  DastBaseField* fld = field(f);
  TeraResult* result = edge->get_result();
  if (result == nullptr || fld == nullptr)
    return zod_error(__FILE__, __LINE__, "result = edge->get_result()", -1, 0, -1);
  const char* q = result->get_string();
  trace_edge(false, q, fld);
  DastOptions::Call eval_mode = mode;
  if (mode == DastOptions::FS_DETECT)
    eval_mode = DastOptions::APPROX;
  else if (mode == DastOptions::FS_COMPLETE)
    eval_mode = t < detect_graph->get_num_nodes() - 1 ? DastOptions::APPROX : DastOptions::COMPLETE;
  TeraScanEdge* target = find_or_create(detect_graph, b, t, q, f, o, 0);
  if (target == nullptr || target->get_result() == nullptr)
    return zod_error(__FILE__, __LINE__, "target = detect_graph->create_edge(...)", -1, 0, -1);
  TeraQuery* query = fld->eval(q, eval_mode, 0, zodRep);
  // Without a query object there is nothing to score the values with.
  if (query == nullptr) return zod_error(__FILE__, __LINE__, "query = field->eval(...)", -1, 0, -1);
  TeraResult* to = target->get_result();
  std::vector<Moved> cands = take_cands(result);
  ZodAttach ids_at;
  for (const Moved& m : cands) {
    Large single = 0;
    const Large* ids = nullptr;
    int n = sorted_ids(m.cand, &ids, &single, &ids_at);
    for (int i = 0; i < n; ++i) {
      Large x = ids[i];
      const char* value = fld->get_string_by_baseid(x + m.cand->shiftVal, to);
      if (value == nullptr) continue;
      int quality = query->compare(value);
      if (quality < 0) continue;
      TeraCand* nc = new TeraCand(x, joined(to, value, to->get_string()));
      nc->shiftVal = m.cand->shiftVal;
      to->add(quality, nc);
    }
    delete m.cand;
  }
  query->unref();
  return 0;
}

Mask DetectorResolve::add_initial_cands(TeraScanGraph* graph) {
  Mask initials = 0;
  indDetector->needs_initial_cands(graph, hitFields, &initials);
  return initials;
}
