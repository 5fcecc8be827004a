// Field recall: a query through the field's method into a resolved scan
// graph, detection lookups, re-evaluation queries, the values of a field
// inside a context, and widening of a context by shared values.
#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_flex_cache.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_instant_ext.h"
#include "kernel/dast/dast_method.h"
#include "kernel/dast/dast_quality_cache.h"
#include "kernel/dast/dast_resolve_ahead.h"
#include "kernel/dast/dast_true_query.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_result_qual.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bit.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_timer.h"
#include "kernel/zod/zod_trace.h"

namespace {

constexpr Large kNone = 0xFFFFFFFFu;
// Base ids of one entry looked at while widening.
constexpr int kMaxWidenBaseIds = 256;
// Records visited by a context walk between releases of its scratch memory.
constexpr int kScratchRecords = 4096;

int max_info_list_length() {
  static int value = ZodTracer::announce("MAX_INFO_LIST_LENGTH", &value, __FILE__, __LINE__);
  return value;
}

int print_field_resolve() {
  static int value = ZodTracer::announce("PRINT_FIELD_RESOLVE", &value, __FILE__, __LINE__);
  return value;
}

TeraScanGraph* no_graph(int line, const char* statement) {
  zod_error(__FILE__, line, statement, -1, 0, -1);
  return nullptr;
}

int clamp_int(VInt n) { return n > INT_MAX ? INT_MAX : (int)n; }

// The field's named timer, running for one scope while its trace switch
// is on.
class FieldTimer {
public:
  explicit FieldTimer(ZodTimer* timer) : timer_(timer) {
    if (timer_ != nullptr && timer_->traceValue)
      timer_->start();
    else
      timer_ = nullptr;
  }
  ~FieldTimer() {
    if (timer_ != nullptr) timer_->stop();
  }
  FieldTimer(const FieldTimer&) = delete;
  FieldTimer& operator=(const FieldTimer&) = delete;

private:
  ZodTimer* timer_;
};

// A writable copy of `query` without its escape characters.
std::unique_ptr<char[]> unescaped_copy(const char* query) {
  size_t n = strlen(query) + 1;
  std::unique_ptr<char[]> copy(new char[n]);
  memcpy(copy.get(), query, n);
  remove_escape_char(copy.get(), '\\');
  return copy;
}

// A method may keep the text it was asked for as the graph's query; that
// text is a copy that dies with the recall, so the graph gets its own.
void own_query(TeraScanGraph* graph, const char* text, size_t len) {
  const char* q = graph->origQuery;
  std::less_equal<const char*> le;
  if (q != nullptr && le(text, q) && le(q, text + len)) graph->origQuery = graph->attach(q);
}

// The values a candidate holds (an unresolved one-entry candidate holds its
// entry number).
void cand_values(const TeraCand* c, std::vector<Large>* out) {
  if (c->is_inline()) {
    out->push_back(c->infoValue);
  } else if (c->infoArray != nullptr) {
    out->insert(out->end(), c->infoArray, c->infoArray + std::max(c->entryNumber, 0));
  } else if (c->entryNumber > 0) {
    out->push_back((Large)c->entryNumber);
  }
}

TeraCand* first_cand(const TeraResult* result) {
  for (const TeraCandGroup* g = result->get_first_group(); g != nullptr; g = g->nextGroup)
    if (g->candList != nullptr) return g->candList;
  return nullptr;
}

}  // namespace

// ---- recall ----

ZodTimer* DastBaseField::recall_timer() const {
  ZodTimer* timer = recallTimer.load(std::memory_order_acquire);
  if (timer == nullptr && fieldName != nullptr) {
    // Racing threads find the same registered timer.
    timer = ZodTimer::get(fieldName, 0);
    recallTimer.store(timer, std::memory_order_release);
  }
  return timer;
}

TeraScanGraph* DastBaseField::full_scan_resolve(DastOptions::Call mode, const char* query,
                                                DastQualityCache* qcache, int force_exact,
                                                int empty_qual, ZodReporter* rep) const {
  ZodTimeSection section("FULL_SCAN");
  FieldTimer timer(recall_timer());
  // One lookup's candidates may be resolved in the tasks that make them;
  // the resolution takes them where they are what the lookup left.
  DastResolveAhead ahead(this);
  TeraScanGraph* graph = nullptr;
  {
    const bool one_lookup = query != nullptr && strcount_escaped(query, '|', '\\') == 0;
    TeraMadeHook::Scope scope(one_lookup && ahead.wanted() ? &ahead : nullptr);
    graph = full_scan(query, mode, empty_qual, rep);
  }
  if (graph == nullptr) return no_graph(__LINE__, "graph = full_scan(query, mode, empty_qual, rep)");
  if (resolve(graph, qcache, 0, &ahead) < 0) {
    graph->unref();
    return no_graph(__LINE__, "resolve(graph, qcache)");
  }
  // An exact recall offers no second-best quality.
  if (mode == DastOptions::EXACT) graph->set_next_value(0);
  if (force_exact) graph->force_exact();
  return graph;
}

TeraScanGraph* DastBaseField::full_scan(const char* query, DastOptions::Call mode, int empty_qual,
                                        ZodReporter* rep) const {
  if (!(fieldType & FIELD_INDEXED) || query == nullptr || baseMethod == nullptr) return nullptr;
  TeraScanGraph* graph = nullptr;
  if (strcount_escaped(query, '|', '\\') > 0) {
    graph = multi_parts_scan(query, mode, rep);
    if (graph == nullptr) return no_graph(__LINE__, "graph = multi_parts_scan(query, mode, rep)");
  } else {
    std::unique_ptr<char[]> str = unescaped_copy(query);
    graph = baseMethod->lookup(str.get(), mode, rep);
    if (graph == nullptr) return no_graph(__LINE__, "graph = baseMethod->lookup(str, mode, rep)");
    own_query(graph, str.get(), strlen(query));
  }
  if (instExtEnabled && instFieldExt && !baseMethod->is_extendable() &&
      instFieldExt->scan(graph) < 0) {
    graph->unref();
    return no_graph(__LINE__, "instFieldExt->scan(graph)");
  }
  if (empty_qual > 0 && empty_qual >= graph->get_min_value()) scan_empty_string(empty_qual, graph);
  return graph;
}

TeraScanGraph* DastBaseField::multi_parts_scan(const char* query, DastOptions::Call mode,
                                               ZodReporter* rep) const {
  if (query == nullptr || baseMethod == nullptr) return nullptr;
  TeraScanGraph* graph =
      new TeraScanGraph(TeraScanGraph::ALLOW_COLLECTIONS, nullptr, 0, 0x7FFFFFFF, 255, -1);
  graph->origQuery = graph->attach(query);
  graph->set_has_char_pos();
  // Escaped bars split here too: only the decision to split honours them.
  size_t len = strlen(query);
  std::vector<char> buf(query, query + len + 1);
  int max_parts = strcount(query, '|') + 1;
  std::vector<char*> parts((size_t)max_parts);
  int n = strsplit(buf.data(), '|', parts.data(), max_parts);
  graph->init(n + 1);
  graph->set_char_pos(n, (int)len);
  int pos = 0;
  for (int i = 0; i < n; ++i) {
    remove_escape_char(parts[i], '\\');
    graph->set_char_pos(i, pos);
    pos += (int)strlen(parts[i]) + 1;
  }
  for (int i = 0; i < n; ++i) {
    TeraScanGraph* sub = baseMethod->lookup(parts[i], mode, rep);
    if (sub == nullptr) {
      graph->unref();
      return no_graph(__LINE__, "sub_graph = baseMethod->lookup(sub_queries[i], mode, rep)");
    }
    TeraScanGraph::Node* first = sub->get_node(0);
    if (sub->get_num_nodes() > 1 && first != nullptr && first->get_first_edge() != nullptr) {
      TeraResult* r = first->get_first_edge()->detach_result();
      if (r != nullptr) graph->get_node(i)->add(new TeraScanGraph::Edge(i + 1, r, -1, 0, 0));
    }
    // The detached result may point into the part graph's memory.
    graph->merge(sub);
    sub->unref();
  }
  return graph;
}

TeraScanGraph* DastBaseField::detect(const char* query, DastOptions::Call mode,
                                     ZodReporter* rep) const {
  ZodTimeSection section("FIELD_DETECT");
  TeraScanGraph* graph =
      baseMethod != nullptr && query != nullptr ? baseMethod->lookup(query, mode, rep) : nullptr;
  if (graph == nullptr) {
    const char* name = DastOptions::get_call_string(mode);
    ZodReporter::ev_wprintf(rep ? rep : ZodReporter::use_default(),
                            "No graph returned for detect query with mode '%s' on field '%s'\n",
                            name ? name : "", fieldName ? fieldName : "");
  }
  return graph;
}

TeraScanGraph* DastBaseField::detect_single(const char* query, DastOptions::Call mode,
                                            ZodReporter* rep) const {
  if (!(fieldType & FIELD_BASIC) || !(fieldType & FIELD_IN_INDEX)) {
    ZodReporter::ev_wprintf(
        rep ? rep : ZodReporter::use_default(),
        "ERROR! Cannot detect single words on field %s.\nDetection of single words only works on "
        "a single words field with INDEXED string storage and BASIC feature set.\n The field must "
        "not be used in a detector.",
        fieldName ? fieldName : "");
    return nullptr;
  }
  if (baseMethod == nullptr || query == nullptr) return nullptr;
  return baseMethod->detect_single(query, mode, rep);
}

int DastBaseField::resolve(TeraScanGraph* graph, DastQualityCache* cache, Large offset,
                           DastResolveAhead* ahead) const {
  if (graph == nullptr) return ZOD_ERROR("graph", -1, -1);
  if (baseToEntry != nullptr) {
    if (resolve_graph_advanced(graph, cache, offset, ahead) < 0)
      return ZOD_ERROR("resolve_graph_advanced(graph, cache, offset)", -1, -1);
  } else if (resolve_graph_basic(graph, cache, offset) < 0) {
    return ZOD_ERROR("resolve_graph_basic(graph, cache, offset)", -1, -1);
  }
  graph->set_resolved();
  int max_len = max_info_list_length();
  if (max_len > 1 && make_partial(graph, max_len) < 0)
    return ZOD_ERROR("make_partial(graph, max_len)", -1, -1);
  if (print_field_resolve()) graph->print(ZodReporter::use_default(), fieldName);
  return 0;
}

int DastBaseField::fs_resolve(TeraResult** result, DastFlexCache* flex_cache, int from, int to,
                              int amortized) const {
  return fs_resolve_internal(result, flex_cache, from, to, amortized, 0);
}

int DastBaseField::fs_resolve_apart(TeraResult** result, DastFlexHits* hits, int from, int to,
                                    int amortized) const {
  return fs_resolve_internal(result, nullptr, from, to, amortized, 0, hits);
}

int DastBaseField::fs_resolve_internal(TeraResult** result, DastFlexCache* flex_cache, int from,
                                       int to, int amortized, Large offset,
                                       DastFlexHits* hits) const {
  if (result == nullptr || *result == nullptr) return ZOD_ERROR("*result", -1, -1);
  TeraResult* old = *result;
  TeraResult* resolved = nullptr;
  const bool caching = flex_cache != nullptr || hits != nullptr;
  // Into the hits kept apart when given, else into the cache.
  auto cache = [&](const auto* source) {
    return hits != nullptr ? hits->add_primary_results(source, from, to, offset)
                           : flex_cache->cache_primary_results(source, from, to, offset);
  };
  // A cache that could not take the hits fails the call; the result is
  // resolved all the same.
  int rc = 0;
  if (baseToEntry != nullptr || entryToBase != nullptr) {
    DastBaseIdTree base_id_cache(DastCacheElement{0, 0});
    resolved = resolve_advanced(old, &base_id_cache);
    if (resolved == nullptr) return ZOD_ERROR("resolved = resolve_advanced(*result, &base_id_cache)", -1, -1);
    // The tree holds the qualities the base ids reached, aliases included.
    if (caching && cache(&base_id_cache) < 0)
      rc = ZOD_ERROR("flex_cache->cache_primary_results(&base_id_cache, from, to, offset)", -1, -1);
  } else {
    // Amortized hits are resolved by the multi-word index itself.
    if (caching && !amortized && cache(old) < 0)
      rc = ZOD_ERROR("flex_cache->cache_primary_results(*result, from, to, offset)", -1, -1);
    resolved = resolve_basic(old);
    if (resolved == nullptr) return ZOD_ERROR("resolved = resolve_basic(*result)", -1, -1);
  }
  if (resolved != old) {
    // The new candidates may keep strings of the old result.
    resolved->merge(old);
    delete old;
  }
  resolved->set_resolved();
  *result = resolved;
  int max_len = max_info_list_length();
  if (max_len > 1 && make_partial(resolved, max_len) < 0)
    return ZOD_ERROR("make_partial(resolved, max_len)", -1, -1);
  if (print_field_resolve()) resolved->print(ZodReporter::use_default(), fieldName);
  return rc;
}

TeraQuery* DastBaseField::eval(const char* query, DastOptions::Call mode, int force_exact,
                               ZodReporter* rep) const {
  if (baseMethod == nullptr || query == nullptr) return nullptr;
  std::unique_ptr<char[]> str = unescaped_copy(query);
  TeraQuery* q = baseMethod->eval(mode, str.get(), rep);
  if (q == nullptr || !force_exact) return q;
  // The wrapper reads stored strings through this field: it must not
  // outlive it.
  return new TeraForceExactQuery(q, str.get(), [this](unsigned int base_id, ZodAttach* at) {
    return get_string_by_baseid(base_id, at);
  });
}

TeraAmortizedQuery* DastBaseField::create_amortized_query(DastOptions::Call mode,
                                                          TeraScanGraph* graph) const {
  return baseMethod != nullptr ? baseMethod->create_amortized_query(mode, graph) : nullptr;
}

int DastBaseField::can_count() const {
  return !(fieldType & FIELD_NO_STRINGS) && entryToBase != nullptr ? 1 : 0;
}

// ---- entries and values of a context ----

int DastBaseField::get_num_entries(DastInfoListCache* context) const {
  ZodTimeSection section("GET_NUM_ENTRIES");
  const DastInfoList* list = context != nullptr ? context->get_full_list() : nullptr;
  if (list == nullptr || list->get_type() == DastInfoList::NOT_USED)
    return clamp_int((VInt)get_num_entry_ids() - 1);
  if (infoMap == nullptr) return clamp_int(list->get_size());
  if (!(instExtEnabled && instFieldExt)) return clamp_int(infoMap->get_num_entries(list));
  // Entries are counted in record order: a record inside the range of the
  // entry counted last belongs to that entry.
  const Large* ids = nullptr;
  int n = list->get(&ids);
  Large end = 1;
  VInt count = 0;
  if (list->get_type() == DastInfoList::SINGLE) {
    for (int i = 0; i < n; ++i) {
      if (ids[i] < end) continue;
      Large from = kNone, to = kNone;
      if (instFieldExt->get_entry_id_ext(ids[i], &from, &to, infoMap) == kNone) continue;
      ++count;
      end = to != kNone && to > ids[i] ? to : ids[i] + 1;
    }
  } else if (list->get_type() == DastInfoList::FROM_TO) {
    for (int i = 0; i + 1 < n; i += 2) {
      if (ids[i + 1] <= ids[i] || ids[i + 1] - 1 < end) continue;
      Large first = std::max(ids[i], end), last = ids[i + 1] - 1;
      Large from = kNone, to = kNone;
      Large e1 = instFieldExt->get_entry_id_ext(first, nullptr, nullptr, infoMap);
      Large e2 = instFieldExt->get_entry_id_ext(last, &from, &to, infoMap);
      if (e1 == kNone || e2 == kNone || e2 < e1) continue;
      count += (VInt)(e2 - e1) + 1;
      end = to != kNone && to > last ? to : last + 1;
    }
  } else {
    return -1;
  }
  return clamp_int(count);
}

int DastBaseField::add_cand(Large entry_id, TeraResult* result, TeraQualSet* set, int blank,
                            int sep, int* status) const {
  ZodAttach at;
  const char* s = get_string_by_entry_id(entry_id, &at);
  if (s == nullptr) s = "";
  if (s[0] == 0 && !blank && !(fieldType & FIELD_INDEX_EMPTY)) {
    if (status != nullptr) *status |= 1;
    return 0;
  }
  int before = result->num_cands();
  result->eval_alias(s, entry_id, set, (char)sep);
  return result->num_cands() > before ? 1 : 0;
}

int DastBaseField::add_base_cand(Large base_id, TeraResult* result, int blank, int* status) const {
  ZodAttach at;
  const char* s = base_id == 0 ? "" : get_string_by_baseid(base_id, &at);
  if (s == nullptr) return 0;
  if (s[0] == 0 && !blank && !(fieldType & FIELD_INDEX_EMPTY)) {
    if (status != nullptr) *status |= 1;
    return 0;
  }
  return result->add(255, new TeraCand((Large)0, result->attach(s))) > 0 ? 1 : 0;
}

int DastBaseField::add_base_cands(int max_iteration, TeraResult* result, int blank,
                                  int status) const {
  if (max_iteration < 1) return status | 2;
  Huge n = get_num_base_ids();
  Huge step = (Huge)max_iteration < n ? n / (Huge)max_iteration : 1;
  int added = 0;
  for (Huge b = 1; b < n; b += step) {
    added += add_base_cand((Large)b, result, blank, &status);
    if (added >= max_iteration || !result->accept(255)) {
      status |= 2;
      break;
    }
  }
  return status;
}

int DastBaseField::get_cands(DastInfoListCache* context, int max_iteration, TeraResult* result,
                             int blank, int sep) const {
  ZodTimeSection section("GET_CANDS");
  if (result == nullptr) return ZOD_ERROR("result", -1, -1);
  const DastInfoList* list = context != nullptr ? context->get_full_list() : nullptr;
  DastInfoList::Type type = list != nullptr ? list->get_type() : DastInfoList::NOT_USED;
  if (!has_data_loaded()) return type != DastInfoList::NOT_USED && list->get_size() == 0 ? 0 : 1;
  if (type != DastInfoList::SINGLE && type != DastInfoList::FROM_TO)
    return add_base_cands(max_iteration, result, blank, 0);
  if (max_iteration < 1) return 2;

  bool ext = instExtEnabled && instFieldExt;
  ZodAttach scratch;
  TeraQualSet set;
  int status = 0, added = 0, visits = 0;
  // Evaluates the entries of one record; false when the listing must stop.
  // `*next` becomes the first record after the entry's range.
  auto visit = [&](Large rec, Large* next) -> bool {
    if (++visits % kScratchRecords == 0) scratch.release();
    Large from = rec, to = rec + 1;
    Large single = rec;
    const Large* entries = &single;
    int n = 1;
    if (ext) {
      single = instFieldExt->get_entry_id_ext(rec, &from, &to, infoMap);
    } else if (infoMap != nullptr) {
      n = infoMap->get_entries(rec, &entries, &from, &to, &scratch);
    }
    *next = to != kNone && to > rec ? to : rec + 1;
    for (int i = 0; i < n && entries != nullptr; ++i) {
      if (entries[i] == kNone) continue;
      added += add_cand(entries[i], result, &set, blank, sep, &status);
      if (added >= max_iteration || !result->accept(255)) {
        status |= 2;
        return false;
      }
    }
    return true;
  };
  const Large* ids = nullptr;
  int n = list->get(&ids);
  Large end = 0;
  if (type == DastInfoList::SINGLE) {
    for (int i = 0; i < n; ++i) {
      if (ids[i] < end) continue;
      if (!visit(ids[i], &end)) break;
    }
  } else {
    bool go = true;
    for (int i = 0; go && i + 1 < n; i += 2)
      for (Large rec = std::max(ids[i], end); go && rec < ids[i + 1]; rec = end)
        go = visit(rec, &end);
  }
  return status;
}

// ---- widening ----

int DastBaseField::widen(TeraResult* result, TeraResult* count_result, int num_entry,
                         int unroll) const {
  if (result == nullptr || count_result == nullptr)
    return ZOD_ERROR("result && count_result", -1, -1);
  // A script can ask any countable field to widen: a refusal, not a broken state.
  if (baseToEntry == nullptr || entryToBase == nullptr) {
    ZodReporter::ev_wprintf(
        ZodReporter::use_default(),
        "Widening of context doesn't work without advanced feature set and primary index!");
    return -1;
  }
  bool coarser = infoMap != nullptr && infoMap->get_level() == DastInfoMap::COARSER;
  if (infoMap != nullptr) num_entry = clamp_int((VInt)infoMap->get_num_entries());
  bool collected = false;
  if (!coarser) {
    ZodFlags marked;
    Large num_base_ids = get_all_base_ids();
    marked.init((VInt)num_base_ids);
    std::vector<Large> base_ids;
    if (const TeraCand* c = first_cand(count_result)) cand_values(c, &base_ids);
    VInt sum = 0;
    ZodAttach at;
    for (Large b : base_ids) {
      if (b >= num_base_ids || marked.get((VInt)b)) continue;
      marked.set((VInt)b);
      const Large* entries = nullptr;
      VInt k = b < baseToEntry->numKeys ? get_entry_ids(b, &entries, &at) : 0;
      if (k <= 0 && instExtEnabled && instFieldExt) {
        Large ext = instFieldExt->get_entry_ids_size(b);
        k = ext == kNone ? 0 : (VInt)ext;
      }
      sum += std::max<VInt>(k, 0);
    }
    if (sum >= num_entry / 10) {
      if (collect_widened_records(&marked, (Large)std::max(num_entry, 0), result) < 0)
        return ZOD_ERROR("collect_widened_records(&marked, num_entry, result)", -1, -1);
      collected = true;
    }
  }
  if (!collected) {
    DastBaseIdTree base_id_cache(DastCacheElement{0, 0});
    TeraResult* resolved = resolve_advanced(count_result, &base_id_cache);
    if (resolved == nullptr) return ZOD_ERROR("resolve_advanced(count_result, &base_id_cache)", -1, -1);
    resolved->set_resolved();
    int rc = result->merge_by_string(1, &resolved);
    delete resolved;
    if (rc < 0) return ZOD_ERROR("result->merge_by_string(1, &resolved)", rc, -1);
  }
  if (unroll && coarser && unroll_result(result) < 0)
    return ZOD_ERROR("unroll_result(result)", -1, -1);
  result->add_query(new TrueQuery(), 1);
  return 0;
}

int DastBaseField::collect_widened_records(const ZodFlags* marked, Large num_entry,
                                           TeraResult* result) const {
  if (marked == nullptr || result == nullptr) return -1;
  // An info map that keeps no entry count (an offset map) leaves the
  // field's own.
  Large built = infoMap != nullptr && infoMap->get_num_entries() > 0 ? infoMap->get_num_entries()
                                                                       : numEntryIDs;
  // Entries beyond the built ones exist only while the instant extension is
  // in force.
  Large end = instExtEnabled && instFieldExt ? std::max(num_entry, built) : built;
  std::vector<Large> kept;
  Large buf[kMaxWidenBaseIds];
  for (Large e = 1; e < end; ++e) {
    Large* ids = nullptr;
    VInt n = get_base_ids_by_entry_id(e, &ids, nullptr, buf, kMaxWidenBaseIds, 0);
    n = std::min<VInt>(n, kMaxWidenBaseIds);
    for (VInt i = 0; i < n && ids != nullptr; ++i) {
      if (ids[i] < (Large)marked->get_num_ind() && marked->get((VInt)ids[i])) {
        kept.push_back(e);
        break;
      }
    }
  }
  if (kept.empty()) return 0;
  Large* arr = (Large*)result->alloc(sizeof(Large) * kept.size());
  memcpy(arr, kept.data(), sizeof(Large) * kept.size());
  return result->add(255, new TeraCand((int)kept.size(), arr, "WIDEN")) > 0 ? 1 : 0;
}

int DastBaseField::unroll_result(TeraResult* result) const {
  if (infoMap == nullptr || result == nullptr) return 0;
  Large built = infoMap->get_num_entries();
  bool ext = instExtEnabled && instFieldExt;
  for (TeraCandGroup* g = result->get_first_group(); g != nullptr; g = g->nextGroup) {
    for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
      if (!c->has_values() || c->is_frequent()) continue;
      const Large* ids = nullptr;
      int n = c->get(&ids);
      // Ids led by 0 stand for every record or for record ranges already.
      if (n < 1 || ids[0] == 0) continue;
      std::vector<Large> main, records;
      for (int i = 0; i < n; ++i) {
        if (ids[i] < built) {
          main.push_back(ids[i]);
        } else if (ext) {
          Large from = instFieldExt->get_start_record_id(ids[i]);
          Large to = instFieldExt->get_end_record_id(ids[i]);
          for (Large r = from; from != kNone && to != kNone && r < to; ++r) records.push_back(r);
        }
      }
      if (!main.empty()) {
        std::sort(main.begin(), main.end());
        main.erase(std::unique(main.begin(), main.end()), main.end());
        ZodAttach at;
        DastInfoList entries((int)main.size(), main.data(), nullptr);
        DastInfoList* recs = infoMap->entry2abstraction(&entries, &at);
        Large* out = nullptr;
        VInt k = recs != nullptr ? recs->get_single(&out, &at) : -1;
        if (k < 0) return ZOD_ERROR("infoMap->entry2abstraction(&entries, &at)", -1, -1);
        records.insert(records.end(), out, out + k);
      }
      std::sort(records.begin(), records.end());
      records.erase(std::unique(records.begin(), records.end()), records.end());
      Large* arr = (Large*)result->alloc(sizeof(Large) * std::max<size_t>(records.size(), 1));
      if (!records.empty()) memcpy(arr, records.data(), sizeof(Large) * records.size());
      c->set_info((int)records.size(), arr);
    }
  }
  result->clear_summary_cand();
  return 0;
}
