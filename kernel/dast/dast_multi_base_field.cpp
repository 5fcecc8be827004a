// The union field of the main-plus-incremental view: id translation between
// the two fields, recall and resolution of both sides merged into one graph,
// candidates, limits and lookups of a context split at the main base's
// record count.
#include "kernel/dast/dast_multi_base_field.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_flex_cache.h"
#include "kernel/dast/dast_hitlist.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_multi_base.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_synonym.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_timer.h"
#include "kernel/zod/zod_trace.h"

namespace {

constexpr Large kNone = 0xFFFFFFFFu;

int instant_verbose() {
  static int verbose = ZodTracer::announce("INSTANT_UPDATE_VERBOSE", &verbose, __FILE__, __LINE__);
  return verbose;
}

TeraScanGraph* no_graph(int line, const char* statement) {
  zod_error(__FILE__, line, statement, -1, 0, -1);
  return nullptr;
}

// Runs the named timer for one scope while its trace switch is on.
class ScopedTimer {
public:
  explicit ScopedTimer(ZodTimer* timer) : timer_(timer && timer->traceValue ? timer : nullptr) {
    if (timer_) timer_->start();
  }
  ~ScopedTimer() {
    if (timer_) timer_->stop();
  }
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;

private:
  ZodTimer* timer_;
};

// The two parts of a context split at the main base's record count; both
// null for a null context (the whole base on either side).
struct SplitContext {
  DastInfoListCache* main = nullptr;
  DastInfoListCache* incr = nullptr;
  bool ok = true;
};

SplitContext split_context(DastInfoListCache* context, Large num_main_records) {
  SplitContext s;
  if (context == nullptr) return s;
  if (context->set_split((int)num_main_records) < 0 || context->cut() < 0) {
    s.ok = false;
    return s;
  }
  s.main = context->get_main_cache();
  s.incr = context->get_incr_cache();
  return s;
}

// A part counts as empty only when it restricts to no record.
bool part_empty(const DastInfoListCache* part) {
  return part != nullptr && part->get_full_list() != nullptr && part->get_full_list()->is_empty();
}

bool is_group_ids(int n, const Large* ids) { return n >= 3 && ids != nullptr && ids[0] == 0; }

void drop_ref(DastInfoMap* map) {
  if (map != nullptr) map->unref();
}

}  // namespace

// ---- amortized query ----

TeraMultiAmortizedQuery::~TeraMultiAmortizedQuery() {
  delete mainQuery;
  delete incrQuery;
}

int TeraMultiAmortizedQuery::get_quality(const int* hit_quals, unsigned base_id, int weight) const {
  if (base_id < numMainBaseIDs) return mainQuery ? mainQuery->get_quality(hit_quals, base_id, weight) : 0;
  return incrQuery ? incrQuery->get_quality(hit_quals, (unsigned)(base_id - numMainBaseIDs), weight) : 0;
}

// ---- construction and offsets ----

DastMultiBaseField::DastMultiBaseField(DastBaseField* main, DastBaseField* incr,
                                       int num_main_records, int num_orig_main_records)
    : mainBaseField(main),
      incrBaseField(incr),
      mainInfoMap(main->get_info_map()),
      incrInfoMap(incr->get_info_map()),
      numMainRecords((Large)num_main_records),
      numMainEntries((Large)num_orig_main_records),
      numMainBaseIDs(0),
      recallTimer(main->get_name() ? ZodTimer::get(main->get_name(), 0) : nullptr) {
  update_num_ids((Large)num_main_records, (Large)num_orig_main_records);
  if (mainInfoMap) mainInfoMap->ref();
  if (incrInfoMap) incrInfoMap->ref();
}

DastMultiBaseField::~DastMultiBaseField() {
  drop_ref(mainInfoMap);
  drop_ref(incrInfoMap);
}

int DastMultiBaseField::update_num_ids(Large num_main_records, Large num_orig_main_records) {
  numMainBaseIDs = mainBaseField->get_all_base_ids();
  numMainEntries = std::max(mainBaseField->get_num_entry_ids(), num_orig_main_records);
  numMainRecords = num_main_records;
  if (instant_verbose())
    ZodReporter::use_default()->printf(
        "[IU_VERBOSE] Updated number of records (%u, %u, %u) for multi base field '%s'",
        (unsigned)numMainRecords, (unsigned)numMainEntries, (unsigned)numMainBaseIDs,
        mainBaseField->get_name() ? mainBaseField->get_name() : "");
  return 0;
}

bool DastMultiBaseField::is_incr(const TeraCand* cand) { return cand != nullptr && cand->shiftVal != 0; }

void DastMultiBaseField::raise_range(Large* from, Large* to) const {
  if (from) *from += incr_record_offset();
  if (to) *to += incr_record_offset();
}

// ---- the extension interface: the main field's ----

int DastMultiBaseField::snapshot_len() const { return mainBaseField->snapshot_len(); }
int DastMultiBaseField::create_snapshot(SnapshotIter* iter) const {
  return mainBaseField->create_snapshot(iter);
}
int DastMultiBaseField::activate_snapshot(SnapshotIter* iter) {
  return mainBaseField->activate_snapshot(iter);
}
int DastMultiBaseField::release_snapshot() {
  int rc = mainBaseField->release_snapshot();
  if (rc < 0) return ZOD_ERROR("mainBaseField->release_snapshot()", rc, -1);
  return 0;
}
int DastMultiBaseField::clean_snapshot(SnapshotIter* iter) {
  return mainBaseField->clean_snapshot(iter);
}
int DastMultiBaseField::instant_ext_create() { return mainBaseField->instant_ext_create(); }
int DastMultiBaseField::instant_ext_load() { return mainBaseField->instant_ext_load(); }
int DastMultiBaseField::set_instant_enabled(bool value) {
  return mainBaseField->set_instant_enabled(value);
}
int DastMultiBaseField::set_from_limit(Large base_id) { return mainBaseField->set_from_limit(base_id); }
int DastMultiBaseField::instant_extend(ZodFileMapMem* mem, Large num_records, Large) {
  return mainBaseField->instant_extend(mem, num_records, 0);
}

// ---- answers of the field ----

Large DastMultiBaseField::get_num_entry_ids() const {
  return mainBaseField->get_num_entry_ids() + incrBaseField->get_num_entry_ids() - 1;
}
Large DastMultiBaseField::get_num_base_ids() const {
  return mainBaseField->get_num_base_ids() + incrBaseField->get_num_base_ids();
}
Large DastMultiBaseField::get_all_base_ids() const {
  return mainBaseField->get_all_base_ids() + incrBaseField->get_all_base_ids();
}
const TeraMap* DastMultiBaseField::get_method_map() const { return mainBaseField->get_method_map(); }
const char* DastMultiBaseField::get_method_name() const { return mainBaseField->get_method_name(); }
bool DastMultiBaseField::recalls_every_value() const {
  return mainBaseField->recalls_every_value() && incrBaseField->recalls_every_value();
}
bool DastMultiBaseField::is_alias_cand(Large base_id) const {
  if (base_id < numMainBaseIDs) return mainBaseField->is_alias_cand(base_id);
  return incrBaseField->is_alias_cand(base_id - numMainBaseIDs);
}
const char* DastMultiBaseField::get_name() const { return mainBaseField->get_name(); }
int DastMultiBaseField::get_type() const { return mainBaseField->get_type(); }
bool DastMultiBaseField::has_array_reeval() const { return mainBaseField->has_array_reeval(); }
bool DastMultiBaseField::has_intervals() const { return mainBaseField->has_intervals(); }
bool DastMultiBaseField::has_data_loaded() const {
  return mainBaseField->has_data_loaded() || incrBaseField->has_data_loaded();
}
bool DastMultiBaseField::is_basic() const { return mainBaseField->is_basic(); }
bool DastMultiBaseField::has_in_index_storage() const { return mainBaseField->has_in_index_storage(); }
int DastMultiBaseField::is_numeric() const { return mainBaseField->is_numeric(); }
int DastMultiBaseField::get_cand_record_offset(const TeraCand* cand) const {
  return is_incr(cand) ? (int)incr_record_offset() : 0;
}
bool DastMultiBaseField::has_global_aliases() const {
  return mainBaseField->has_global_aliases() || incrBaseField->has_global_aliases();
}
TeraAliasList DastMultiBaseField::get_global_aliases(Large base_id, Large* offset) const {
  if (base_id < numMainBaseIDs) return mainBaseField->get_global_aliases(base_id, offset);
  Large inner = 0;
  TeraAliasList list = incrBaseField->get_global_aliases(base_id - numMainBaseIDs, &inner);
  if (offset) *offset = inner + numMainBaseIDs;
  return list;
}
int DastMultiBaseField::can_sort() const { return mainBaseField->can_sort(); }
int DastMultiBaseField::can_count() const { return mainBaseField->can_count(); }
int DastMultiBaseField::compare_collation(const char* s1, const char* s2, int prefix) const {
  return mainBaseField->compare_collation(s1, s2, prefix);
}
Large DastMultiBaseField::get_limit_item(const char* ref, int round, int prefix) const {
  return mainBaseField->get_limit_item(ref, round, prefix);
}
TeraQuery* DastMultiBaseField::eval(const char* query, DastOptions::Call mode, int force_exact,
                                    ZodReporter* rep) const {
  return mainBaseField->eval(query, mode, force_exact, rep);
}

// ---- ids of records and values ----

VInt DastMultiBaseField::get_base_ids(Large record_id, Large** base_ids, ZodAttach* at,
                                      Large* usable, int num_usable, Large* from, Large* to,
                                      int no_artificial) const {
  if (is_main_record(record_id))
    return mainBaseField->get_base_ids(record_id, base_ids, at, usable, num_usable, from, to,
                                       no_artificial);
  if (base_ids == nullptr || at == nullptr) return -1;
  Large* inner = nullptr;
  VInt n = incrBaseField->get_base_ids(to_incr_record(record_id), &inner, at, nullptr, 0, from, to,
                                       no_artificial);
  raise_range(from, to);
  if (n <= 0 || inner == nullptr) {
    *base_ids = inner;
    return n;
  }
  // The caller's buffer only when every id fits: a cut list would lose values.
  Large* out = usable != nullptr && num_usable >= n ? usable
                                                    : (Large*)at->alloc(sizeof(Large) * (size_t)n);
  for (VInt k = 0; k < n; ++k) {
    Large b = inner[k];
    out[k] = b == 0 || b == kNone ? b : b + numMainBaseIDs;
  }
  *base_ids = out;
  return n;
}

const char* DastMultiBaseField::get_string_by_baseid(Large base_id, ZodAttach* at) const {
  if (base_id == 0) return "";
  if (base_id < numMainBaseIDs) return mainBaseField->get_string_by_baseid(base_id, at);
  return incrBaseField->get_string_by_baseid(base_id - numMainBaseIDs, at);
}

const char* DastMultiBaseField::get_string_by_recordid(Large record_id, Large* from, Large* to,
                                                       ZodAttach* at, AliasDisplay display) const {
  if (is_main_record(record_id))
    return mainBaseField->get_string_by_recordid(record_id, from, to, at, display);
  const char* s = incrBaseField->get_string_by_recordid(to_incr_record(record_id), from, to, at, display);
  raise_range(from, to);
  return s;
}

Large DastMultiBaseField::get_entry_id_by_rec_id(Large record_id) const {
  if (is_main_record(record_id)) return mainBaseField->get_entry_id_by_rec_id(record_id);
  Large e = incrBaseField->get_entry_id_by_rec_id(to_incr_record(record_id));
  return e == kNone ? kNone : e + incr_entry_offset();
}

int DastMultiBaseField::is_empty_string(Large record_id) const {
  if (is_main_record(record_id)) return mainBaseField->is_empty_string(record_id);
  return incrBaseField->is_empty_string(to_incr_record(record_id));
}

int DastMultiBaseField::get_total_count(const char* entry_string, ZodReporter* rep) const {
  int a = mainBaseField->get_total_count(entry_string, rep);
  if (a < 0) return a;
  int b = incrBaseField->get_total_count(entry_string, rep);
  if (b < 0) return b;
  return a + b;
}

Large DastMultiBaseField::get_base_id(const char* str, Large* offset, ZodReporter* rep) const {
  if (offset) *offset = 0;
  Large id = mainBaseField->get_base_id(str, nullptr, rep);
  if (id != kNone) return id;
  id = incrBaseField->get_base_id(str, nullptr, rep);
  if (id == 0 || id == kNone) return id;
  if (offset) *offset = numMainBaseIDs;
  return id + numMainBaseIDs;
}

TeraCand* DastMultiBaseField::get_initial_candidate(const char* str, const char* query,
                                                    ZodAttach* at, ZodReporter* rep) const {
  if (str == nullptr || at == nullptr) return nullptr;
  std::string joined = std::string(str) + '|' + (query ? query : "");
  const char* shown = at->attach(joined.c_str(), (long)joined.size());
  Large main_id = mainBaseField->get_base_id(str, nullptr, rep);
  Large incr_id = incrBaseField->get_base_id(str, nullptr, rep);
  TeraCand* first = nullptr;
  if (main_id != 0 && main_id != kNone) first = new TeraCand(main_id, shown);
  if (incr_id != 0 && incr_id != kNone) {
    TeraCand* c = new TeraCand(incr_id, shown);
    c->shiftVal = numMainBaseIDs;
    if (first)
      first->nextCand = c;
    else
      first = c;
  }
  return first;
}

int DastMultiBaseField::get_records_by_string(const char* str, Large** records, ZodAttach* at,
                                              ZodReporter* rep) const {
  if (records == nullptr || at == nullptr) return -1;
  ZodAttach scratch;
  Large* main_recs = nullptr;
  Large* incr_recs = nullptr;
  int a = mainBaseField->get_records_by_string(str, &main_recs, &scratch, rep);
  if (a < 0) return a;
  int b = incrBaseField->get_records_by_string(str, &incr_recs, &scratch, rep);
  if (b < 0) return b;
  Large* out = (Large*)at->alloc(sizeof(Large) * (size_t)std::max(a + b, 1));
  if (a > 0) memcpy(out, main_recs, sizeof(Large) * (size_t)a);
  for (int k = 0; k < b; ++k) out[a + k] = incr_recs[k] + incr_record_offset();
  *records = out;
  return a + b;
}

int DastMultiBaseField::get_initial_ranges(const char* initial, Large** from, Large** to,
                                           ZodAttach* at) const {
  if (from == nullptr || to == nullptr || at == nullptr) return -1;
  Large* f = (Large*)at->alloc(sizeof(Large) * 2);
  Large* t = (Large*)at->alloc(sizeof(Large) * 2);
  int n = 0;
  Large lo = 0, hi = 0;
  if (mainBaseField->get_initial_range(initial, &lo, &hi) > 0) {
    f[n] = lo;
    t[n] = hi;
    ++n;
  }
  if (incrBaseField->get_initial_range(initial, &lo, &hi) > 0) {
    f[n] = lo + numMainBaseIDs;
    t[n] = hi + numMainBaseIDs;
    ++n;
  }
  *from = f;
  *to = t;
  return n;
}

// ---- record lists and hit lists of candidates ----

DastInfoList* DastMultiBaseField::incr_info_list(const TeraCand* cand, ZodAttach* at) const {
  DastInfoList* list = incrBaseField->get_info_list(cand, at);
  if (list == nullptr) return nullptr;
  if (list->ensure_no_reference(at) < 0 || list->apply_offset((int)incr_record_offset(), at) < 0)
    return nullptr;
  return list;
}

DastInfoList* DastMultiBaseField::get_info_list(const TeraCand* cand, ZodAttach* at) const {
  if (at == nullptr) return nullptr;
  const Large* ids = nullptr;
  int n = cand ? cand->get(&ids) : 0;
  if (cand == nullptr || n <= 0 || !cand->has_values())
    return DastInfoList::create(at, DastInfoList(0, (Large*)at->alloc(sizeof(Large)), nullptr));
  if (is_incr(cand)) return incr_info_list(cand, at);
  if (mainInfoMap == nullptr && incrInfoMap == nullptr) {
    Large* copy = (Large*)at->alloc(sizeof(Large) * (size_t)n);
    memcpy(copy, ids, sizeof(Large) * (size_t)n);
    if (is_group_ids(n, copy)) return DastInfoList::create(at, DastInfoList(n - 1, copy + 1, true));
    return DastInfoList::create(at, DastInfoList(n, copy, nullptr));
  }
  if (is_group_ids(n, ids) || cand->is_frequent()) return mainBaseField->get_info_list(cand, at);
  // Union entry ids: the main ones first, the incremental ones above E - 1.
  const Large* split = std::upper_bound(ids, ids + n, incr_entry_offset());
  int num_main = (int)(split - ids);
  TeraCand main_part(num_main, num_main > 0 ? ids : nullptr, cand->get_string());
  DastInfoList* out = num_main > 0 ? mainBaseField->get_info_list(&main_part, at)
                                   : DastInfoList::create(at, DastInfoList(0, (Large*)at->alloc(sizeof(Large)), nullptr));
  if (out == nullptr || incrInfoMap == nullptr || num_main == n) return out;
  int rest = n - num_main;
  Large* lowered = (Large*)at->alloc(sizeof(Large) * (size_t)rest);
  for (int k = 0; k < rest; ++k) lowered[k] = split[k] - incr_entry_offset();
  DastInfoList entries(rest, lowered, nullptr);
  DastInfoList* recs = incrInfoMap->entry2abstraction(&entries, at);
  if (recs == nullptr || recs->ensure_no_reference(at) < 0 ||
      recs->apply_offset((int)incr_record_offset(), at) < 0 || out->union_with(recs, at) < 0)
    return nullptr;
  return out;
}

DastInfoIterator* DastMultiBaseField::create_info_iterator(const TeraCand* cand, ZodAttach* at) const {
  if (!is_incr(cand)) return mainBaseField->create_info_iterator(cand, at);
  DastInfoList* list = incr_info_list(cand, at);
  return list ? list->create_iterator() : nullptr;
}

HitList* DastMultiBaseField::create_hitlist(int* num_infos, const TeraCand* cand, int quality,
                                            int diff, Mask flag, int fid, int qid, Large dup_id,
                                            int true_single, bool is_filter) const {
  if (!is_incr(cand))
    return mainBaseField->create_hitlist(num_infos, cand, quality, diff, flag, fid, qid, dup_id,
                                         true_single, is_filter);
  int n = cand->has_values() ? cand->get(nullptr) : 0;
  if (num_infos) *num_infos = n;
  if (n <= 0) return nullptr;
  return HitList::make_hit_iterator(cand, incr_record_offset(), incrInfoMap, nullptr, quality, diff,
                                    flag, fid, qid, dup_id, true_single, is_filter);
}

// ---- recall ----

TeraAmortizedQuery* DastMultiBaseField::create_amortized_query(DastOptions::Call mode,
                                                               TeraScanGraph* graph) const {
  TeraAmortizedQuery* a = mainBaseField->create_amortized_query(mode, graph);
  TeraAmortizedQuery* b = incrBaseField->create_amortized_query(mode, graph);
  if (a == nullptr && b == nullptr) return nullptr;
  return new TeraMultiAmortizedQuery(a, b, numMainBaseIDs);
}

int DastMultiBaseField::get_num_entries(DastInfoListCache* context) const {
  SplitContext parts = split_context(context, numMainRecords);
  if (!parts.ok) return -1;
  int a = mainBaseField->get_num_entries(parts.main);
  if (a < 0) return a;
  if (part_empty(parts.incr)) return a;
  int b = incrBaseField->get_num_entries(parts.incr);
  if (b < 0) return b;
  return a + b;
}

int DastMultiBaseField::get_cands(DastInfoListCache* context, int max_iteration, TeraResult* result,
                                  int blank, int sep) const {
  if (result == nullptr) return -1;
  SplitContext parts = split_context(context, numMainRecords);
  if (!parts.ok) return -1;
  int a = part_empty(parts.main) ? 0 : mainBaseField->get_cands(parts.main, max_iteration, result, blank, sep);
  if (a < 0 || (a & 2)) return a;
  if (part_empty(parts.incr)) return a;
  TeraResult temp(nullptr, result);
  int b = incrBaseField->get_cands(parts.incr, max_iteration, &temp, blank, sep);
  if (b < 0) return b;
  temp.set_incr_shift(incr_entry_offset());
  if (DastMultiBase::merge_results(result, &temp, numMainBaseIDs) < 0) return -1;
  return a | b;
}

TeraScanGraph* DastMultiBaseField::detect(const char* query, DastOptions::Call mode,
                                          ZodReporter* rep) const {
  TeraScanGraph* main_graph = mainBaseField->detect(query, mode, rep);
  TeraScanGraph* incr_graph = incrBaseField->detect(query, mode, rep);
  if (incr_graph == nullptr) return main_graph;
  incr_graph->set_cand_offset(numMainBaseIDs);
  if (main_graph == nullptr) return incr_graph;
  if (DastMultiBase::join_graphs(main_graph, incr_graph, numMainBaseIDs) < 0) {
    main_graph->unref();
    return no_graph(__LINE__, "DastMultiBase::join_graphs(main_graph, incr_graph, numMainBaseIDs)");
  }
  return main_graph;
}

TeraScanGraph* DastMultiBaseField::full_scan_resolve(DastOptions::Call mode, const char* query,
                                                     DastQualityCache* qcache, int force_exact,
                                                     int empty_qual, ZodReporter* rep) const {
  ZodTimeSection section("FULL_SCAN");
  TeraScanGraph* main_graph = nullptr;
  TeraScanGraph* incr_graph = nullptr;
  {
    ScopedTimer timer(recallTimer);
    main_graph = mainBaseField->full_scan(query, mode, empty_qual, rep);
    if (main_graph == nullptr)
      return no_graph(__LINE__, "main_graph = mainBaseField->full_scan(query, mode, empty_qual, rep)");
    incr_graph = incrBaseField->full_scan(query, mode, empty_qual, rep);
    if (incr_graph == nullptr) {
      main_graph->unref();
      return no_graph(__LINE__, "incr_graph = incrBaseField->full_scan(query, mode, empty_qual, rep)");
    }
    // A side that fails to resolve would mix method ids into the answer.
    if (mainBaseField->resolve(main_graph, qcache, 0) < 0 ||
        incrBaseField->resolve(incr_graph, qcache, numMainBaseIDs) < 0) {
      main_graph->unref();
      incr_graph->unref();
      return no_graph(__LINE__, "resolve(graph, qcache, offset)");
    }
    if (mode == DastOptions::EXACT) {
      main_graph->set_next_value(0);
      incr_graph->set_next_value(0);
    }
    if (force_exact) {
      main_graph->force_exact();
      incr_graph->force_exact();
    }
  }
  incr_graph->set_cand_offset(incr_entry_offset());
  if (DastMultiBase::join_graphs(main_graph, incr_graph, incr_entry_offset()) < 0) {
    main_graph->unref();
    return no_graph(__LINE__, "DastMultiBase::join_graphs(main_graph, incr_graph, E - 1)");
  }
  return main_graph;
}

int DastMultiBaseField::fs_resolve(TeraResult** results, DastFlexCache* flex_cache, int from, int to,
                                   int amortized) const {
  return fs_resolve_sides(results, flex_cache, nullptr, from, to, amortized);
}

int DastMultiBaseField::fs_resolve_apart(TeraResult** results, DastFlexHits* hits, int from, int to,
                                         int amortized) const {
  return fs_resolve_sides(results, nullptr, hits, from, to, amortized);
}

int DastMultiBaseField::fs_resolve_sides(TeraResult** results, DastFlexCache* flex_cache,
                                         DastFlexHits* hits, int from, int to, int amortized) const {
  if (results == nullptr || *results == nullptr) return -1;
  TeraResult* main_result = *results;
  TeraResult* incr_result = new TeraResult(main_result->get_string(), main_result);
  incr_result->set_flags(main_result);
  // Shifted candidates move over; a shifted group candidate holds records of
  // the other side's numbering and cannot be resolved there.
  TeraCandGroup* groups = main_result->detach_group_list();
  bool was_high = main_result->is_high_first();
  main_result->low_first();
  incr_result->low_first();
  for (TeraCandGroup* g = groups; g != nullptr;) {
    TeraCandGroup* next_group = g->nextGroup;
    int quality = g->candValue;
    TeraCand* c = g->detach_cand_list();
    while (c != nullptr) {
      TeraCand* next = c->nextCand;
      c->nextCand = nullptr;
      const Large* ids = nullptr;
      int n = c->get(&ids);
      if (!is_incr(c)) {
        main_result->add(quality, c);
      } else if (is_group_ids(n, ids)) {
        delete c;
      } else {
        c->shiftVal = 0;
        incr_result->add(quality, c);
      }
      c = next;
    }
    delete g;
    g = next_group;
  }
  if (was_high) main_result->high_first();
  if (amortized == 0 && mainBaseField->baseToEntry == nullptr) {
    if (hits != nullptr) {
      hits->add_primary_results(main_result, from, to, 0);
      hits->add_primary_results(incr_result, from, to, numMainBaseIDs);
    } else if (flex_cache != nullptr) {
      flex_cache->cache_primary_results(main_result, from, to, 0);
      flex_cache->cache_primary_results(incr_result, from, to, numMainBaseIDs);
    }
  }
  int rc = mainBaseField->fs_resolve_internal(results, flex_cache, from, to, amortized, 0, hits);
  int rc2 = incrBaseField->fs_resolve_internal(&incr_result, flex_cache, from, to, amortized,
                                                numMainBaseIDs, hits);
  if (incr_result != nullptr) {
    incr_result->set_incr_shift(incr_entry_offset());
    if (DastMultiBase::merge_results(*results, incr_result, numMainBaseIDs) < 0) rc = -1;
    delete incr_result;
  }
  return rc | rc2;
}

// ---- empty values ----

TeraCand* DastMultiBaseField::get_empty_candidate(ZodAttach* at) const {
  TeraCand* main_cand = mainBaseField->get_empty_candidate(at);
  if (main_cand == nullptr || main_cand->is_frequent()) return main_cand;
  TeraCand* incr_cand = incrBaseField->get_empty_candidate(at);
  if (incr_cand == nullptr) return main_cand;
  for (TeraCand* c = incr_cand; c != nullptr; c = c->nextCand) c->shiftVal = incr_entry_offset();
  TeraCand* last = main_cand;
  while (last->nextCand != nullptr) last = last->nextCand;
  last->nextCand = incr_cand;
  return main_cand;
}

int DastMultiBaseField::scan_empty_string(int qual, TeraResult* result, const char* query) const {
  if (result == nullptr) return 0;
  const char* shown = "";
  if (result->has_literal_matches()) {
    std::string joined = std::string(TeraCand::BLANK_STRING) + '|' + (query ? query : "");
    shown = result->attach(joined.c_str(), (long)joined.size());
  }
  result->low_first();
  result->add(qual, new TeraCand((Large)0, shown));
  TeraCand* incr = new TeraCand((Large)0, shown);
  incr->shiftVal = incr_entry_offset();
  result->add(qual, incr);
  return 0;
}

// ---- limits ----

int DastMultiBaseField::get_limits(LimitsContainer* limits, const char* limit_str, ZodAttach* at) const {
  if (limits == nullptr) return -1;
  if (mainBaseField->get_limits(limits, limit_str, at) < 0)
    return ZOD_ERROR("mainBaseField->get_limits(limits, query, at)", -1, -1);
  int mid = limits->numLimits;
  if (incrBaseField->get_limits(limits, limit_str, at) < 0)
    return ZOD_ERROR("incrBaseField->get_limits(limits, query, at)", -1, -1);
  for (int k = mid; k < limits->numLimits; ++k) {
    limits->limitList[k].fromBaseID += numMainBaseIDs;
    limits->limitList[k].toBaseID += numMainBaseIDs;
  }
  return 0;
}

TeraCand* DastMultiBaseField::limit_cand(DastInfoListCache* context, const LimitStruct* limit,
                                         ZodAttach* at) const {
  if (limit == nullptr) return nullptr;
  SplitContext parts = split_context(context, numMainRecords);
  if (!parts.ok) return nullptr;
  if (limit->toBaseID > numMainBaseIDs) {
    LimitStruct incr_limit = *limit;
    incr_limit.fromBaseID = limit->fromBaseID < numMainBaseIDs ? 0 : limit->fromBaseID - numMainBaseIDs;
    incr_limit.toBaseID = limit->toBaseID - numMainBaseIDs;
    TeraCand* cand = incrBaseField->limit_cand(parts.incr, &incr_limit, at);
    if (cand == nullptr)
      return (TeraCand*)ZOD_ERROR("cand = incrBaseField->limit_cand(incr_context, &incr_limit, at)", -1,
                                  (void*)nullptr);
    cand->shiftVal = incr_entry_offset();
    return cand;
  }
  TeraCand* cand = mainBaseField->limit_cand(parts.main, limit, at);
  if (cand == nullptr)
    return (TeraCand*)ZOD_ERROR("cand = mainBaseField->limit_cand(main_context, limit, at)", -1,
                                (void*)nullptr);
  return cand;
}
