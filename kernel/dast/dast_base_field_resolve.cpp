// Resolution of method hits: the ids a field method indexed (entry and alias
// ids of a basic field, base ids of an advanced one) become entry ids, with
// aliases, anti-aliases, representation strings and the cut of over-long
// record lists.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/dast/dast_alias_collector.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_instant_ext.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/dast/dast_quality_cache.h"
#include "kernel/dast/dast_resolve_ahead.h"
#include "kernel/dast/dast_string_storage.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_result_heap.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_synonym.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bit.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_task_pool.h"
#include "kernel/zod/zod_trace.h"

namespace {

constexpr Large kNone = 0xFFFFFFFFu;

// A result resolves on a thread for each this many candidates at most.
constexpr size_t kMinCandsPerTask = 512;
// Pieces a thread resolves on average: each costs its own result, collector
// and bitmap, and two a thread were slower than one.
constexpr size_t kPiecesPerThread = 1;
// The walk over a result's candidates tells the pieces how far it is after
// this many.
constexpr size_t kWalkPublish = 64;

// The ids of a candidate that has infos: not empty, not frequent, not an
// interval list (three or more ids led by 0). False for every other kind.
bool cand_infos(const TeraCand* cand, const Large** ids, int* n) {
  if (!cand->has_values() || cand->is_frequent()) return false;
  *n = cand->get(ids);
  if (*n <= 0 || *ids == nullptr) return false;
  return !(*n >= 3 && (*ids)[0] == 0);
}

// A copy of a candidate without infos, taken over unchanged.
int copy_cand(TeraResult* resolved, const TeraCand* cand, int qual) {
  TeraCand* copy = new TeraCand(*cand);
  copy->nextCand = nullptr;
  return resolved->add(qual, copy);
}

// A new result for the resolved candidates of `unresolved`: same query and
// settings, one more reference on its query object.
TeraResult* new_resolved_result(TeraResult* unresolved) {
  TeraResult* resolved = new TeraResult(unresolved->queryString, unresolved);
  if (unresolved->singleQuery) resolved->add_query(unresolved->singleQuery->ref(), 0);
  return resolved;
}

// Whether resolved candidates keep the strings found: the field stores none
// of its own to show instead.
int keeps_strings(const DastStringStorage* storage) {
  return storage == nullptr || storage->type == DastStringStorage::EMPTY ||
         storage->type == DastStringStorage::INDEX;
}

// One candidate into `resolved`: one without infos is taken over as it is,
// the others go to `coll` (collections) or `single`.
template <class Coll, class Single>
int resolve_cand(TeraResult* resolved, const TeraCand* c, int q, Coll coll, Single single) {
  const Large* ids = nullptr;
  int n = 0;
  if (!cand_infos(c, &ids, &n)) return copy_cand(resolved, c, q) < 0 ? -1 : 0;
  return c->is_collection() ? coll() : single();
}

// `resolved`, or null after a failure (`rc` negative), which drops it.
TeraResult* kept_or_dropped(TeraResult* resolved, int rc) {
  if (rc >= 0) return resolved;
  delete resolved;
  return nullptr;
}

// Calls f(edge, result) for every edge of `graph` holding a result; the
// first negative answer ends the walk and is returned.
template <class F>
int for_each_edge_result(TeraScanGraph* graph, F f) {
  for (int i = 0; i < graph->numNodes; ++i) {
    for (TeraScanEdge* e = graph->nodeArray[i].edgeList; e; e = e->nextEdge) {
      if (e->hitResult == nullptr) continue;
      int rc = f(e, e->hitResult);
      if (rc < 0) return rc;
    }
  }
  return 0;
}

// Notes a hit of base id `b` at `qual` in the collector's cache. Its cache
// element when the hit brings news; null when an anti-alias holds the id or
// the cache has it at that quality already.
DastCacheElement* note_hit(AliasCollector* collector, Large b, int qual, const char* rep) {
  DastCacheElement* element = nullptr;
  AliasCollector::AntiAliasElement* anti = collector->held_by(b, &element);
  DastCacheElement& e = *element;
  if (anti != nullptr) {
    if (e.origQual < qual) e.origQual = (int16_t)std::min<int>(qual, anti->limitVal);
    collector->note_capped_hit(anti, qual, rep, 0);
    return nullptr;
  }
  int16_t was_orig = e.origQual;
  if (e.origQual < qual) e.origQual = (int16_t)qual;
  if (e.cachedQual >= qual && was_orig >= qual) return nullptr;
  return &e;
}

// `value` joined to the method's representation: what follows its first
// '|', or else the result's query when the result shows literal matches.
const char* join_rep(const char* value, const char* method_rep, TeraResult* result) {
  const char* bar = method_rep ? strchr(method_rep, '|') : nullptr;
  const char* tail = nullptr;
  if (bar != nullptr)
    tail = bar + 1;
  else if (result->has_literal_matches() && result->queryString != nullptr)
    tail = result->queryString;
  if (tail == nullptr) return value;
  const size_t a = strlen(value), b = strlen(tail);
  char* joined = static_cast<char*>(result->alloc(a + b + 2));
  memcpy(joined, value, a);
  joined[a] = '|';
  memcpy(joined + a + 1, tail, b + 1);
  return joined;
}

}  // namespace

// ---- representations ----

const char* DastBaseField::find_cand_rep(Large base_id, const char* rep, TeraResult* result) const {
  if (base_id == 0) return join_rep(TeraCand::BLANK_STRING, rep, result);
  const char* s = get_string_by_baseid(base_id, result);
  if (s == nullptr) return TeraCand::shown(rep);
  return join_rep(s, rep, result);
}

const char* DastBaseField::find_cand_rep(const TeraCand* cand, TeraResult* result) const {
  const Large* ids = nullptr;
  int n = cand->get(&ids);
  for (int i = 0; ids != nullptr && i < n; ++i) {
    if (ids[i] == 0) {
      if (i == 0) return join_rep(TeraCand::BLANK_STRING, cand->repString, result);
      continue;
    }
    const char* s = get_string_by_baseid(ids[i], result);
    if (s != nullptr) return join_rep(s, cand->repString, result);
  }
  return TeraCand::shown(cand->repString);
}

// ---- candidates ----

int DastBaseField::add_resolved_candidate(const Large* ids, int n, TeraResult* result, int qual,
                                          const char* rep, bool borrow) const {
  TeraCand* cand = nullptr;
  if (n <= 0) {
    cand = TeraCand::create_null_cand(rep);
  } else if (n == 1 && ids[0] == 0) {
    cand = TeraCand::create_frequent_cand(rep);
  } else if (n == 1) {
    cand = new TeraCand(ids[0], rep);
  } else if (borrow) {
    cand = new TeraCand(n, ids, rep);
  } else {
    Large* copy = (Large*)result->alloc(sizeof(Large) * (size_t)n);
    memcpy(copy, ids, sizeof(Large) * (size_t)n);
    cand = new TeraCand(n, copy, rep);
  }
  return result->add(qual, cand);
}

// ---- basic feature set ----

int DastBaseField::resolve_basic_alias_ids(Large* out, const Large* ids, int n) const {
  int m = 0;
  VInt num_aliases = compAliasArray ? compAliasArray->numIndices : 0;
  for (int i = 0; i < n; ++i) {
    if (ids[i] < numEntryIDs) continue;
    VInt pos = (VInt)(ids[i] - numEntryIDs);
    // An id the alias array does not know names no entry.
    if (pos >= num_aliases) continue;
    Large entry = (Large)compAliasArray->get(pos);
    if (m > 0 && out[m - 1] == entry) continue;
    out[m++] = entry;
  }
  return m;
}

int DastBaseField::resolve_basic_alias_inst(Large* out, const Large* ids, int n,
                                            Large first_instant_id) const {
  int k = (int)(std::lower_bound(ids, ids + n, first_instant_id) - ids);
  int m = compAliasArray ? resolve_basic_alias_ids(out, ids, k) : 0;
  bool ext = instExtEnabled && instFieldExt;
  for (int i = k; ext && i < n; ++i) {
    Large entry = instFieldExt->get_entry_by_base_id(ids[i]);
    if (entry == kNone) continue;
    if (m > 0 && out[m - 1] == entry) continue;
    out[m++] = entry;
  }
  return m;
}

int DastBaseField::basic_replace_strings(TeraResult* result) const {
  if (stringStorage == nullptr || stringStorage->type == DastStringStorage::EMPTY ||
      stringStorage->type == DastStringStorage::INDEX)
    return 0;
  for (TeraCandGroup* g = result->candGroups; g; g = g->nextGroup)
    for (TeraCand* c = g->candList; c; c = c->nextCand) {
      const Large* ids = nullptr;
      int n = 0;
      if (c->is_artificial() || !cand_infos(c, &ids, &n)) continue;
      c->repString = find_cand_rep(c, result);
    }
  return 0;
}

int DastBaseField::resolve_basic_cand(TeraResult* resolved, const TeraCand* cand, int qual,
                                      int keep_strings, Large first_instant_id) const {
  const char* rep = keep_strings || cand->is_artificial() ? TeraCand::shown(cand->repString)
                                                          : find_cand_rep(cand, resolved);
  const Large* ids = nullptr;
  int n = cand->get(&ids);
  if (n <= 0 || ids == nullptr) return 0;
  int k = (int)(std::lower_bound(ids, ids + n, numEntryIDs) - ids);
  if (k < n) {
    std::vector<Large> out((size_t)(n - k));
    int m = 0;
    if (instExtEnabled && instFieldExt && ids[n - 1] >= first_instant_id)
      m = resolve_basic_alias_inst(out.data(), ids + k, n - k, first_instant_id);
    else
      m = resolve_basic_alias_ids(out.data(), ids + k, n - k);
    if (m > 0) add_resolved_candidate(out.data(), m, resolved, qual, rep);
  }
  if (k > 0) add_resolved_candidate(ids, k, resolved, qual, rep);
  return 0;
}

int DastBaseField::resolve_basic_coll_cand(TeraResult* resolved, const TeraCand* cand, int qual,
                                           Large first_instant_id) const {
  const char* rep = TeraCand::shown(cand->repString);
  const Large* ids = nullptr;
  int n = cand->get(&ids);
  if (n <= 0 || ids == nullptr) return 0;
  int k = (int)(std::lower_bound(ids, ids + n, numEntryIDs) - ids);
  if (k == n) return copy_cand(resolved, cand, qual) >= 0 ? 0 : -1;
  bool ext = instExtEnabled && instFieldExt;
  std::vector<Large> out((size_t)n);
  if (k == 0 && ids[n - 1] >= first_instant_id) {
    int m = resolve_basic_alias_inst(out.data(), ids, n, first_instant_id);
    if (m > 0) add_resolved_candidate(out.data(), m, resolved, qual, rep);
    return 0;
  }
  int m = ext ? resolve_basic_alias_inst(out.data(), ids + k, n - k, first_instant_id)
              : resolve_basic_alias_ids(out.data(), ids + k, n - k);
  memcpy(out.data() + m, ids, sizeof(Large) * (size_t)k);
  m += k;
  std::sort(out.begin(), out.begin() + m);
  m = (int)(std::unique(out.begin(), out.begin() + m) - out.begin());
  if (m == 0) return 0;
  Large* list = (Large*)resolved->alloc(sizeof(Large) * (size_t)m);
  memcpy(list, out.data(), sizeof(Large) * (size_t)m);
  resolved->add(qual, TeraCand::create_collection_cand(rep, m, list));
  return 0;
}

TeraResult* DastBaseField::resolve_basic(TeraResult* unresolved) const {
  if (unresolved == nullptr) return nullptr;
  bool ext = instExtEnabled && instFieldExt;
  if (compAliasArray == nullptr && !ext) {
    basic_replace_strings(unresolved);
    return unresolved;
  }
  TeraResult* resolved = new_resolved_result(unresolved);
  Large first_instant_id = numEntryIDs + (Large)(compAliasArray ? compAliasArray->numIndices : 0);
  int keep_strings = keeps_strings(stringStorage);
  int rc = 0;
  for (TeraCandGroup* g = unresolved->candGroups; g && rc >= 0; g = g->nextGroup) {
    int q = g->candValue;
    for (TeraCand* c = g->candList; c && rc >= 0; c = c->nextCand)
      rc = resolve_cand(
          resolved, c, q, [&] { return resolve_basic_coll_cand(resolved, c, q, first_instant_id); },
          [&] { return resolve_basic_cand(resolved, c, q, keep_strings, first_instant_id); });
  }
  return kept_or_dropped(resolved, rc);
}

int DastBaseField::resolve_graph_basic(TeraScanGraph* graph, DastQualityCache* cache,
                                       Large offset) const {
  if (graph == nullptr) return -1;
  return for_each_edge_result(graph, [&](TeraScanEdge* e, TeraResult* result) {
    if (cache) cache->cache_primary_result(result, offset);
    TeraResult* resolved = resolve_basic(result);
    if (resolved == nullptr) return ZOD_ERROR("resolved = resolve_basic(result)", -1, -1);
    if (resolved != result) {
      resolved->set_resolved();
      e->replace_result(resolved);
    }
    return 0;
  });
}

// ---- advanced feature set ----

int DastBaseField::resolve_base_id(TeraResult* resolved, Large base_id, int qual,
                                   Large first_instant_id, const char* rep) const {
  if (base_id < first_instant_id) {
    if (baseToEntry == nullptr) {
      resolved->add(qual, TeraCand::create_frequent_cand(rep));
    } else {
      const Large* entries = nullptr;
      Large n = baseToEntry->get_array(base_id, &entries);
      // The map lives as long as the field, longer than any result of it:
      // its lists are not copied (a common name lists many thousand records).
      if (n > 0 && entries != nullptr) add_resolved_candidate(entries, (int)n, resolved, qual, rep, true);
    }
  }
  if (!(instExtEnabled && instFieldExt)) return 0;
  Large size = instFieldExt->get_entry_ids_size(base_id);
  if (size == kNone) return 0;
  // The count comes from the shared map: no list is longer than all entries.
  size = std::min(size, std::max<Large>(instFieldExt->get_num_entry_ids(), numEntryIDs));
  std::vector<Large> buffer(std::max<Large>(size, 1));
  bool artificial = false;
  Large n = instFieldExt->get_entry_ids(base_id, buffer.data(), size, &artificial);
  if (n == kNone) return 0;
  n = std::min(n, size);
  if (n > 0 || (artificial && base_id >= first_instant_id))
    add_resolved_candidate(buffer.data(), (int)n, resolved, qual, rep);
  return 0;
}

int DastBaseField::resolve_advanced_base_id(TeraResult* resolved, Large base_id, int qual,
                                            Large num_main_base_ids) const {
  const char* rep = base_id == 0 ? "" : get_string_by_baseid(base_id, resolved);
  return resolve_base_id(resolved, base_id, qual, num_main_base_ids, rep);
}

int DastBaseField::resolve_advanced_cand(TeraResult* resolved, const TeraCand* cand, int qual,
                                         Large first_instant_id, int keep_strings,
                                         AliasCollector* collector) const {
  const Large* ids = nullptr;
  int n = cand->get(&ids);
  const char* own = TeraCand::shown(cand->repString);
  for (int i = 0; ids != nullptr && i < n; ++i) {
    Large b = ids[i];
    const char* rep = keep_strings || cand->is_artificial()
                          ? own
                          : find_cand_rep(b, cand->repString, resolved);
    DastCacheElement* e = note_hit(collector, b, qual, rep);
    if (e == nullptr) continue;
    if (e->cachedQual < qual) {
      e->cachedQual = (int16_t)qual;
      if (resolve_base_id(resolved, b, qual, first_instant_id, rep) < 0) return -1;
    }
    collector->expand(b, qual, rep, true);
  }
  return 0;
}

int DastBaseField::resolve_advanced_coll_cand(TeraResult* resolved, const TeraCand* cand,
                                              int qual, Large first_instant_id,
                                              AliasCollector* collector) const {
  const char* rep = TeraCand::shown(cand->repString);
  const Large* ids = nullptr;
  int n = cand->get(&ids);
  if (n <= 0 || ids == nullptr) return 0;
  ZodAttach at;  // instant entry lists, read by the heap until the merge
  TeraInfoListHeap heap;
  bool ext = instExtEnabled && instFieldExt;
  for (int i = 0; i < n; ++i) {
    Large b = ids[i];
    const Large* lists[2] = {nullptr, nullptr};
    Large sizes[2] = {0, 0};
    if (b < first_instant_id && baseToEntry)
      sizes[0] = baseToEntry->get_array(b, &lists[0]);
    if (ext) {
      sizes[1] = instFieldExt->get_entry_ids(b, &lists[1], &at);
      if (sizes[1] == kNone) sizes[1] = 0;
    }
    for (int l = 0; l < 2; ++l) {
      if (sizes[l] == 0 || lists[l] == nullptr) continue;
      if (sizes[l] == 1 && lists[l][0] == 0) {
        resolved->add(qual, TeraCand::create_frequent_cand(rep));
        return 0;
      }
      heap.push(lists[l], (int)sizes[l], 0);
    }
    DastCacheElement* e = note_hit(collector, b, qual, rep);
    if (e == nullptr) continue;
    if (e->cachedQual < qual) e->cachedQual = (int16_t)qual;
    collector->expand(b, qual, rep, false);
  }
  Large* merged = nullptr;
  int m = heap.merge(&merged, resolved);
  if (m < 0) return -1;
  if (m > 0) resolved->add(qual, TeraCand::create_collection_cand(rep, m, merged));
  return 0;
}

namespace {

// The ids of `c` into `met` (bits over the base ids below `all`), their
// number added to *num_ids: false for a collection, an id met twice or one
// beyond the base ids. A candidate without infos passes.
bool check_cand(const TeraCand* c, Large all, std::vector<uint64_t>* met, size_t* num_ids) {
  const Large* ids = nullptr;
  int n = 0;
  if (!cand_infos(c, &ids, &n)) return true;
  if (c->is_collection()) return false;
  *num_ids += (size_t)n;
  for (int j = 0; j < n; ++j) {
    const Large b = ids[j];
    if (b >= all || ((*met)[b / 64] >> (b % 64) & 1) != 0) return false;
    (*met)[b / 64] |= uint64_t(1) << (b % 64);
  }
  return true;
}

// Whether pieces that each met their base ids once (`met`, bits of equal
// length) met none twice among them.
bool met_apart(const std::vector<const std::vector<uint64_t>*>& met) {
  const size_t words = met.empty() ? 0 : met[0]->size();
  for (size_t w = 0; w < words; ++w) {
    uint64_t seen = 0;
    for (const std::vector<uint64_t>* m : met) {
      if ((seen & (*m)[w]) != 0) return false;
      seen |= (*m)[w];
    }
  }
  return true;
}

// A piece's groups best first as runs: each group's candidates stay linked
// as the piece holds them, and the task, whose cache holds them, notes the
// run's ends and its first frequent or collection candidate.
void piece_runs(TeraResult* piece, std::vector<TeraResult::CandRun>* runs) {
  piece->high_first();
  for (TeraCandGroup* g = piece->candGroups; g; g = g->nextGroup) {
    TeraResult::CandRun run{g->candValue, g->candList, nullptr, 0, 0};
    int flagged = -1;  // counted from the newest
    for (TeraCand* c = g->candList; c; c = c->nextCand, ++run.count) {
      if (c->is_frequent() || c->is_collection()) flagged = run.count;
      run.oldest = c;
    }
    run.firstFlagged = flagged < 0 ? run.count : run.count - 1 - flagged;
    if (run.count > 0) runs->push_back(run);
  }
}

// A piece of a resolution apart: a result of its own that refuses nothing.
TeraResult* new_piece(const TeraResult* unresolved) {
  auto* piece = new TeraResult(unresolved->queryString, unresolved);
  piece->set_min_value(0);
  piece->set_num_cands(TeraResult::MAX_NUM_CANDS);
  piece->set_max_dist(255);
  piece->set_biggest_group(INT_MAX);
  return piece;
}

// The end of a resolution in pieces, each base id met by one piece only:
// the pieces' candidates (which their memories keep) go into a new result
// by `runs`, whose qualities never rise, as one resolution would add them,
// and the pieces' elements are flushed. With `dropping` the unresolved
// candidates are deleted, the k-th piece's by drop(k) in the k-th task.
template <class Drop>
TeraResult* join_pieces(TeraResult* unresolved, const std::vector<TeraResult*>& pieces,
                        const std::vector<AliasCollector*>& collectors, std::vector<TeraResult::CandRun>* runs,
                        const DastBaseField::CacheTarget* straight, bool dropping, int threads, Drop drop) {
  std::unique_ptr<TeraResult> out(new_resolved_result(unresolved));
  for (TeraResult* piece : pieces) {
    for (TeraCandGroup* g = piece->candGroups; g; g = g->nextGroup) g->detach_cand_list();
    // Their strings and arrays live in the piece's memory.
    out->merge(piece);
  }
  // The runs go in whole: each candidate a task made lies in its core's
  // cache, and adding them one by one would fetch every one of them.
  if (!out->add_runs(runs->data(), runs->size())) {
    std::vector<TeraCand*> cands;
    for (const TeraResult::CandRun& r : *runs) {
      cands.clear();
      for (TeraCand* c = r.newest; c != nullptr; c = c->nextCand) cands.push_back(c);
      for (size_t i = cands.size(); i-- > 0;) out->add(r.quality, cands[i]);
    }
  }
  // A result the caller drops next gives up its candidates here, the k-th
  // piece's share in the k-th task: made on other cores, one walk over
  // thousands to free them would fetch every one of them again.
  if (dropping)
    for (TeraCandGroup* g = unresolved->candGroups; g; g = g->nextGroup) g->detach_cand_list();
  const size_t tasks = pieces.size();
  // Each piece's elements are base ids of its own: into a flat cache they
  // go side by side.
  if (straight != nullptr && straight->cache != nullptr && straight->cache->flat_size() > 0 &&
      !straight->cache->is_concurrent()) {
    std::vector<int16_t> tops(tasks, 0);
    ZodTaskPool::get().run(tasks, threads, [&](size_t k) {
      collectors[k]->flush_apart_to_cache(straight->cache, straight->offset, &tops[k]);
      if (dropping) drop(k);
    });
    for (int16_t top : tops) straight->cache->raise_max(top);
    return out.release();
  }
  std::vector<AliasCollector*> others(collectors.begin() + 1, collectors.end());
  if (straight != nullptr)
    collectors[0]->flush_to_cache(straight->cache, straight->offset, others.data(), others.size());
  else
    collectors[0]->flush(others.data(), others.size());
  if (dropping) ZodTaskPool::get().run(tasks, threads, drop);
  return out.release();
}

}  // namespace

// A date two typos away hits thousands of base ids, each resolved on its
// own: without aliases, and where no base id is met twice, pieces of the
// result resolve side by side on the caller's task budget. Each piece goes
// into a result of its own that refuses nothing; the pieces' candidates then
// enter the resolved result in the order one resolution would add them, so
// its limits cut as they would, and the elements met make one flush (into
// a flat cache, one per piece, side by side).
int DastBaseField::resolve_advanced_apart(TeraResult* unresolved, DastBaseIdTree* tree,
                                          const CacheTarget* straight, TeraResult** resolved,
                                          bool dropping, DastResolveAhead* ahead) const {
  // The tree's lookups write to it: the pieces may only read an empty one.
  if (aliasMap != nullptr || (instExtEnabled && instFieldExt) || !tree->empty()) return 0;
  if (ahead != nullptr) {
    const int taken = resolve_ahead(unresolved, ahead, straight, resolved, dropping);
    if (taken != 0) return taken;
  }
  const int budget = zod_task_budget();
  if (budget <= 1) return 0;
  struct Item {
    const TeraCand* cand;
    int qual;
  };
  const size_t total = (size_t)std::max(unresolved->num_cands(), 0);
  const int threads = (int)std::min<size_t>((size_t)budget, total / kMinCandsPerTask);
  if (threads <= 1) return 0;
  // A second meeting of a base id would depend on the first. Where the
  // bitmaps of the base ids are small beside the candidates, each piece
  // checks each of its candidates in a bitmap of its own before it resolves
  // it, and the bitmaps are compared afterwards; else all are checked here
  // first.
  const size_t words = (size_t)allBaseIDs / 64 + 1;
  const bool check_apart = words <= total;
  // The pieces are taken as threads come free, kPiecesPerThread a thread.
  const size_t tasks = (size_t)threads * kPiecesPerThread;
  std::vector<Item> items(total);
  // The candidates' walk, one link after another, runs beside the pieces
  // where they check their own, each piece resolving what the walk has
  // reached (the first piece to start walks, then resolves its own); else
  // it comes first. How far it is, published every so often.
  std::atomic<bool> walk_claimed{false};
  std::atomic<size_t> walked{0};
  // The groups held another count than the result says: set before the
  // walk's last publish, read by pieces the walk may not have reached.
  std::atomic<bool> walk_failed{false};
  auto walk = [&] {
    size_t n = 0;
    bool more = false;  // than the result says
    for (TeraCandGroup* g = unresolved->candGroups; g && !more; g = g->nextGroup)
      for (TeraCand* c = g->candList; c && !(more = n == total); c = c->nextCand) {
        items[n++] = {c, g->candValue};
        if (n % kWalkPublish == 0) walked.store(n, std::memory_order_release);
      }
    if (more || n != total) walk_failed.store(true, std::memory_order_relaxed);
    walked.store(total, std::memory_order_release);
  };
  // Item i of the walk; false when the walk found another count.
  auto reached = [&](size_t i) {
    zod_spin_until([&] { return walked.load(std::memory_order_acquire) > i; });
    return !walk_failed.load(std::memory_order_relaxed);
  };
  std::vector<std::vector<uint64_t>> met(check_apart ? tasks : 1);
  std::vector<size_t> num_ids(met.size(), 0);
  if (!check_apart) {
    walk();
    if (walk_failed.load(std::memory_order_relaxed)) return 0;
    met[0].assign(words, 0);
    for (size_t i = 0; i < total; ++i)
      if (!check_cand(items[i].cand, allBaseIDs, &met[0], &num_ids[0])) return 0;
    // A piece must keep every candidate, whatever its count.
    if (num_ids[0] + total >= (size_t)TeraResult::MAX_NUM_CANDS) return 0;
  }
  std::vector<char> refused(met.size(), 0);

  const int keep_strings = keeps_strings(stringStorage);
  const Large first_instant_id = allBaseIDs;
  std::vector<std::unique_ptr<TeraResult>> pieces(tasks);
  std::vector<std::unique_ptr<AliasCollector>> collectors(tasks);
  std::vector<int> answers(tasks, 0);
  std::vector<std::vector<TeraResult::CandRun>> runs(tasks);
  ZodTaskPool::get().run(tasks, threads, [&](size_t k) {
    if (check_apart && !walk_claimed.exchange(true, std::memory_order_relaxed)) walk();
    TeraResult* piece = new_piece(unresolved);
    pieces[k].reset(piece);
    collectors[k] = std::make_unique<AliasCollector>(this, piece, tree, first_instant_id);
    AliasCollector* collector = collectors[k].get();
    const size_t from = total * k / tasks, to = total * (k + 1) / tasks;
    collector->reserve(to - from);
    if (check_apart) met[k].assign(words, 0);
    int rc = 0;
    // Counted here and stored once: the pieces' counts share cache lines.
    size_t piece_ids = 0;
    for (size_t i = from; i < to && rc >= 0; ++i) {
      if (!reached(i) || (check_apart && !check_cand(items[i].cand, allBaseIDs, &met[k], &piece_ids))) {
        refused[k] = 1;
        return;
      }
      const TeraCand* c = items[i].cand;
      const int q = items[i].qual;
      rc = resolve_cand(
          piece, c, q, [] { return -1; },
          [&] { return resolve_advanced_cand(piece, c, q, first_instant_id, keep_strings, collector); });
    }
    if (check_apart) num_ids[k] = piece_ids;
    if (rc >= 0) {
      // A tree's nodes are made here too: its flush only links them.
      if (straight == nullptr) collector->make_nodes();
      piece_runs(piece, &runs[k]);
    }
    answers[k] = rc;
  });
  if (walk_failed.load(std::memory_order_relaxed) || std::find(refused.begin(), refused.end(), 1) != refused.end())
    return 0;
  if (check_apart) {
    std::vector<const std::vector<uint64_t>*> all_met;
    for (const std::vector<uint64_t>& m : met) all_met.push_back(&m);
    if (!met_apart(all_met)) return 0;
    size_t all_ids = 0;
    for (size_t n : num_ids) all_ids += n;
    if (all_ids + total >= (size_t)TeraResult::MAX_NUM_CANDS) return 0;
  }
  for (int rc : answers)
    if (rc < 0) return -1;

  std::vector<TeraResult*> piece_results;
  std::vector<AliasCollector*> piece_collectors;
  std::vector<TeraResult::CandRun> all;
  for (size_t k = 0; k < tasks; ++k) {
    piece_results.push_back(pieces[k].get());
    piece_collectors.push_back(collectors[k].get());
    all.insert(all.end(), runs[k].begin(), runs[k].end());
  }
  *resolved = join_pieces(unresolved, piece_results, piece_collectors, &all, straight, dropping, threads,
                          [&](size_t k) {
                            const size_t from = total * k / tasks, to = total * (k + 1) / tasks;
                            ZodSlabFrees frees(sizeof(TeraCand));
                            for (size_t i = from; i < to; ++i) TeraCand::delete_into(items[i].cand, &frees);
                          });
  return 1;
}

// ---- resolution in the making tasks ----

DastResolveAhead::DastResolveAhead(const DastBaseField* f) : field(f), emptyTree(DastCacheElement{0, 0}) {}

DastResolveAhead::~DastResolveAhead() = default;

bool DastResolveAhead::wanted() const {
  return field->baseToEntry != nullptr && field->aliasMap == nullptr &&
         !(field->instExtEnabled && field->instFieldExt);
}

bool DastResolveAhead::start(const TeraResult* r, size_t tasks, size_t cands, int min_value) {
  // Once, for a result made in tasks, whose base ids' bitmaps are small
  // beside its candidates (each piece checks its own in one).
  if (result != nullptr || tasks < 3 || !wanted() || (size_t)field->allBaseIDs / 64 + 1 > cands) return false;
  result = r;
  minValue = min_value;
  pieces.resize(tasks);
  // The making tasks share the candidates about evenly; the last piece
  // takes what they leave, a few.
  itemsPerTask = cands / (tasks - 1) + 1;
  return true;
}

void DastResolveAhead::made(size_t t, TeraCand* c, int q) {
  Piece& p = pieces[t];
  if (p.failed) return;
  try {
    // Taken here, by the task that writes the items: room the caller took
    // was last written on its core, and every first write to a line waited
    // for it to come from there.
    if (p.items.capacity() == 0 && t + 1 < pieces.size()) p.items.reserve(itemsPerTask);
    p.items.push_back({c, q});
  } catch (...) {
    p.failed = true;
  }
}

void DastResolveAhead::done(size_t t) {
  // The last candidates made may be the ones the result refuses (its
  // limits cut behind them): the last making task's last one and the
  // shows after the tasks wait for the resolution, which knows.
  Piece& p = pieces[t];
  size_t n = p.items.size();
  if (t + 1 == pieces.size())
    n = 0;
  else if (t + 2 == pieces.size() && n > 0)
    --n;
  resolve(&p, n);
}

void DastResolveAhead::resolve(Piece* p, size_t n) {
  if (p->failed) return;
  // Nothing to resolve (the shows after the tasks mostly): no piece, which
  // the resolution leaves out.
  if (n == 0) {
    p->done = true;
    return;
  }
  try {
    TeraResult* piece = new_piece(result);
    p->resolved.reset(piece);
    const Large first_instant_id = field->allBaseIDs;
    p->collector = std::make_unique<AliasCollector>(field, piece, &emptyTree, first_instant_id);
    p->collector->reserve(n);
    p->met.assign((size_t)field->allBaseIDs / 64 + 1, 0);
    const int keep_strings = keeps_strings(field->stringStorage);
    int rc = 0;
    // From the last one made back: the result holds a group's candidates
    // newest first, and one resolution meets them so.
    for (size_t i = n; i-- > 0 && rc >= 0;) {
      const TeraCand* c = p->items[i].cand;
      const int q = p->items[i].qual;
      // The recall cuts below its threshold.
      if (q < minValue) continue;
      if (!check_cand(c, field->allBaseIDs, &p->met, &p->numIds)) {
        p->failed = true;
        return;
      }
      rc = resolve_cand(piece, c, q, [] { return -1; }, [&] {
        return field->resolve_advanced_cand(piece, c, q, first_instant_id, keep_strings, p->collector.get());
      });
    }
    p->answer = rc;
    if (rc >= 0) piece_runs(piece, &p->runs);
    for (size_t i = 0; i < n; ++i) {
      const Piece::Item& it = p->items[i];
      if (it.qual < minValue) break;
      if (p->groups.empty() || p->groups.back().qual != it.qual) p->groups.push_back({it.qual, 0, nullptr});
      ++p->groups.back().count;
      p->groups.back().newest = it.cand;
    }
    p->resolvedItems = n;
    p->done = true;
  } catch (...) {
    p->failed = true;
  }
}

int DastBaseField::resolve_ahead(TeraResult* unresolved, DastResolveAhead* ahead, const CacheTarget* straight,
                                 TeraResult** resolved, bool dropping) const {
  // A tree of several results is flushed by nodes the pieces did not make.
  if (ahead->result != unresolved || ahead->field != this || straight == nullptr) return 0;
  using Piece = DastResolveAhead::Piece;
  using Item = Piece::Item;
  std::vector<Piece>& pieces = ahead->pieces;
  const int min_value = ahead->minValue;
  // The candidates resolved, each quality best first with its count and its
  // newest candidate, and those left to here, in the order made.
  std::vector<Piece::Group> groups;
  std::vector<Item> left;
  size_t resolved_count = 0, all_ids = 0;
  auto count_in = [&](const Piece::Group& g) {
    if (!groups.empty() && groups.back().qual < g.qual) return false;
    if (groups.empty() || groups.back().qual != g.qual) groups.push_back({g.qual, 0, nullptr});
    groups.back().count += g.count;
    groups.back().newest = g.newest;
    return true;
  };
  for (const Piece& p : pieces) {
    // The tasks that made candidates all ended, each resolving its own.
    if (!p.done || p.failed) return 0;
    for (const Piece::Group& g : p.groups) {
      if (!left.empty() || !count_in(g)) return 0;
      resolved_count += g.count;
    }
    for (size_t i = p.resolvedItems; i < p.items.size(); ++i)
      if (p.items[i].qual >= min_value) left.push_back(p.items[i]);
    all_ids += p.numIds;
  }
  // The result keeps the candidates in the order made up to where its
  // limits cut: all resolved ones and the first of those left.
  const size_t total = (size_t)std::max(unresolved->num_cands(), 0);
  if (total < resolved_count || total - resolved_count > left.size()) return 0;
  left.resize(total - resolved_count);
  for (const Item& it : left)
    if (!count_in({it.qual, 1, it.cand})) return 0;
  // The result must hold just these: each group with its count and newest
  // candidate (a group changed since has another count or another head;
  // the walk over thousands is what the pieces saved).
  size_t k = 0;
  for (const TeraCandGroup* g = unresolved->candGroups; g; g = g->nextGroup, ++k)
    if (k >= groups.size() || g->candValue != groups[k].qual || (size_t)std::max(g->numCands, 0) != groups[k].count ||
        g->candList != groups[k].newest)
      return 0;
  if (k != groups.size()) return 0;
  std::vector<Piece*> all_pieces;
  for (Piece& p : pieces)
    if (p.resolved != nullptr) all_pieces.push_back(&p);
  // Those left resolve here, as the last piece.
  std::vector<Piece> last(left.empty() ? 0 : 1);
  if (!left.empty()) {
    last[0].items = left;
    ahead->resolve(&last[0], left.size());
    if (!last[0].done || last[0].failed) return 0;
    all_ids += last[0].numIds;
    all_pieces.push_back(&last[0]);
  }
  if (all_pieces.empty()) return 0;
  std::vector<const std::vector<uint64_t>*> met;
  for (const Piece* p : all_pieces) met.push_back(&p->met);
  if (!met_apart(met) || all_ids + total >= (size_t)TeraResult::MAX_NUM_CANDS) return 0;
  for (const Piece* p : all_pieces)
    if (p->answer < 0) return -1;
  // A piece's candidates follow the earlier pieces' in each group: a
  // group's runs go in from the last piece, whose oldest candidates one
  // resolution would add first.
  std::vector<std::pair<size_t, size_t>> order;  // piece, run
  for (size_t p = 0; p < all_pieces.size(); ++p)
    for (size_t r = 0; r < all_pieces[p]->runs.size(); ++r) order.push_back({p, r});
  std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    const int qa = all_pieces[a.first]->runs[a.second].quality, qb = all_pieces[b.first]->runs[b.second].quality;
    return qa != qb ? qa > qb : a.first > b.first;
  });
  std::vector<TeraResult::CandRun> runs;
  for (const auto& [p, r] : order) runs.push_back(all_pieces[p]->runs[r]);
  std::vector<TeraResult*> piece_results;
  std::vector<AliasCollector*> piece_collectors;
  for (Piece* p : all_pieces) {
    piece_results.push_back(p->resolved.get());
    piece_collectors.push_back(p->collector.get());
  }
  const int threads = std::max(1, std::min(zod_task_budget(), (int)all_pieces.size()));
  // The result deleted those it refused; the others go by piece.
  *resolved = join_pieces(unresolved, piece_results, piece_collectors, &runs, straight, dropping, threads,
                          [&](size_t p) {
                            const Piece& piece = *all_pieces[p];
                            ZodSlabFrees frees(sizeof(TeraCand));
                            for (size_t i = 0; i < piece.resolvedItems; ++i)
                              if (piece.items[i].qual >= min_value) TeraCand::delete_into(piece.items[i].cand, &frees);
                          });
  ahead->result = nullptr;
  ahead->taken = true;
  return 1;
}

TeraResult* DastBaseField::resolve_advanced(TeraResult* unresolved, DastBaseIdTree* tree,
                                            const CacheTarget* straight, bool dropping,
                                            DastResolveAhead* ahead) const {
  if (unresolved == nullptr || tree == nullptr) return nullptr;
  unresolved->high_first();
  TeraResult* apart = nullptr;
  const int taken = resolve_advanced_apart(unresolved, tree, straight, &apart, dropping, ahead);
  if (taken != 0) return taken > 0 ? apart : nullptr;
  TeraResult* resolved = new_resolved_result(unresolved);
  int keep_strings = keeps_strings(stringStorage);
  Large first_instant_id = allBaseIDs;
  AliasCollector collector(this, resolved, tree, first_instant_id);
  collector.reserve((size_t)std::max(unresolved->num_cands(), 0));
  int rc = 0;
  for (TeraCandGroup* g = unresolved->candGroups; g && rc >= 0; g = g->nextGroup) {
    int q = g->candValue;
    // Aliases queued by instant entries count even without a static alias map.
    if (aliasMap != nullptr || collector.anyQueued) rc = collector.finish_quality_group((int16_t)q);
    for (TeraCand* c = g->candList; c && rc >= 0; c = c->nextCand)
      rc = resolve_cand(
          resolved, c, q,
          [&] { return resolve_advanced_coll_cand(resolved, c, q, first_instant_id, &collector); },
          [&] {
            return resolve_advanced_cand(resolved, c, q, first_instant_id, keep_strings, &collector);
          });
  }
  if (rc >= 0 && (aliasMap != nullptr || collector.anyQueued)) {
    rc = collector.finish_quality_group(0);
    if (rc >= 0) rc = collector.resolve_aliases();
  }
  // A failed resolution leaves the cache as the tree's would: untaught.
  if (straight != nullptr)
    collector.flush_to_cache(rc >= 0 ? straight->cache : nullptr, straight->offset);
  else
    collector.flush();
  return kept_or_dropped(resolved, rc);
}

int DastBaseField::resolve_graph_advanced(TeraScanGraph* graph, DastQualityCache* cache, Large offset,
                                          DastResolveAhead* ahead) const {
  if (graph == nullptr) return -1;
  DastBaseIdTree tree(DastCacheElement{0, 0});
  // The tree is shared by a graph's results and then copied into the cache:
  // a graph of one result (a date, a name) gives its base ids to the cache
  // straight, without the tree's nodes, their links and the walk over them.
  int results = 0;
  for_each_edge_result(graph, [&](TeraScanEdge*, TeraResult*) { return ++results, 0; });
  const CacheTarget target{cache, offset};
  const CacheTarget* straight = results == 1 ? &target : nullptr;
  int rc = for_each_edge_result(graph, [&](TeraScanEdge* e, TeraResult* result) {
    TeraResult* resolved = resolve_advanced(result, &tree, straight, true, ahead);
    if (resolved == nullptr)
      return ZOD_ERROR("resolved = resolve_advanced(result, &base_id_cache)", -1, -1);
    resolved->set_resolved();
    e->replace_result(resolved);
    return 0;
  });
  if (rc < 0) return rc;
  if (straight == nullptr && cache && cache->cache_base_ids(&tree, offset) < 0)
    return ZOD_ERROR("cache->cache_base_ids(&base_id_cache, offset)", -1, -1);
  return 0;
}

// ---- partial lists ----

namespace {

int mean_records_per_entry(const DastBaseField* f) {
  if (f->infoMap == nullptr) return 1;
  if (f->instExtEnabled && f->instFieldExt) {
    Large entries = f->instFieldExt->get_num_entry_ids();
    Large end = entries > 0 ? f->instFieldExt->get_end_record_id(entries - 1) : kNone;
    if (entries > 0 && end != kNone && end > 0) return (int)((end - 1) / entries + 1);
  }
  Large entries = f->infoMap->get_num_entries();
  if (entries == 0) return 1;
  Large highest = 0;
  const DastInterval* runs = f->infoMap->get_intervals();
  if (runs != nullptr) {
    Large records = runs->get_num_records();
    highest = records > 0 ? records - 1 : 0;
  } else {
    highest = f->infoMap->entry2abstraction(entries - 1);
    if (highest == kNone) highest = entries;
  }
  return (int)(highest / entries + 1);
}

}  // namespace

int DastBaseField::make_result_partial(TeraResult* result, int max_len, int mean_len) const {
  if (result == nullptr) return -1;
  static int precise = ZodTracer::announce("CHECK_INFO_LIST_PRECISE", &precise, __FILE__, __LINE__);
  for (TeraCandGroup* g = result->candGroups; g; g = g->nextGroup) {
    for (TeraCand* c = g->candList; c; c = c->nextCand) {
      const Large* ids = nullptr;
      int n = 0;
      if (!cand_infos(c, &ids, &n) || ids[0] == 0) continue;
      bool frequent = n > max_len;
      if (!frequent && infoMap != nullptr) {
        bool small = n < max_len / 4 && (VInt)n * mean_len < max_len / 2;
        if (precise || !small) {
          ZodAttach at;
          DastInfoList* list = get_info_list(c, &at);
          frequent = list != nullptr && list->get_size() > max_len;
        }
      }
      if (!frequent) continue;
      c->set_info(TeraCand::INVALID_ID);
      if (g->candValue > result->bestFrequent) result->bestFrequent = g->candValue;
    }
  }
  return 0;
}

int DastBaseField::make_partial(TeraResult* result, int max_len) const {
  return make_result_partial(result, max_len, mean_records_per_entry(this));
}

int DastBaseField::make_partial(TeraScanGraph* graph, int max_len) const {
  if (graph == nullptr) return -1;
  int mean_len = mean_records_per_entry(this);
  for (int i = 0; i < graph->numNodes; ++i)
    for (TeraScanEdge* e = graph->nodeArray[i].edgeList; e; e = e->nextEdge) {
      if (e->hitResult == nullptr) continue;
      if (make_result_partial(e->hitResult, max_len, mean_len) < 0)
        return ZOD_ERROR("make_result_partial(result, max_len, mean_int_size)", -1, -1);
    }
  return 0;
}
