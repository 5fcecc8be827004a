// The record operations of a base as its recall interface offers them:
// field strings of records, exact lookups, query objects, the hand-over of
// counts to DastCount, cross counts, abstraction intervals, the mapping of
// contexts and results between abstraction levels, and the memory figures
// of the instant-update map. All of them only read the base.
#include <cstring>
#include <vector>

#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_count.h"
#include "kernel/dast/dast_count_iterator.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_time.h"

namespace {

constexpr Large NO_ID = 0xFFFFFFFFU;
constexpr int NO_REL_FIELD = -1;

const DastInfoList* full_list_of(const DastInfoListCache* context) {
  return context ? context->get_full_list() : nullptr;
}

// A group candidate keeps ranges: a leading 0, then (from, to) borders.
bool is_group(int n, const Large* ids) { return n >= 3 && ids != nullptr && ids[0] == 0; }

// The candidate's ids mapped through the map into the result's memory; the
// string keeps its shown form. Ids that map to ranges (a view record covers
// a run of base records) make a group candidate, and a group's ranges are
// mapped as ranges, never read as single ids. Frequent candidates and
// unresolved entry candidates hold no record ids and keep them.
void map_cand(const DastInfoMap* map, bool up, TeraCand* c, TeraResult* owner) {
  const char* shown = TeraCand::shown(c->get_string());
  const Large* ids = nullptr;
  int n = c->get(&ids);
  if (c->is_frequent() || !c->has_values() || ids == nullptr) {
    c->repString = shown;
    return;
  }
  DastInfoList in = is_group(n, ids) ? DastInfoList(n - 1, ids + 1, true)
                                     : DastInfoList(n, ids, nullptr);
  DastInfoList* out = up ? map->up(&in, owner) : map->down(&in, owner);
  DastInfoList::set_cand(out, c, shown, owner);
}

int map_graph(const DastInfoMap* map, bool up, TeraScanGraph* graph) {
  if (map == nullptr || graph == nullptr) return 0;
  for (int i = 0; i < graph->get_num_nodes(); ++i) {
    for (TeraScanGraph::Edge* e = graph->get_node(i)->get_first_edge(); e; e = e->get_next()) {
      TeraResult* r = e->get_result();
      if (r == nullptr) continue;
      r->clear_summary_cand();
      for (TeraCandGroup* g = r->get_first_group(); g; g = g->nextGroup)
        for (TeraCand* c = g->candList; c; c = c->nextCand) map_cand(map, up, c, r);
    }
  }
  return 0;
}

// A copy of a run list: a shared array keeps its block alive, one in a
// mapping is copied so that the copy outlives the mapping.
DastInterval* copy_runs(const DastInterval* runs) { return new DastInterval(runs, !runs->isMapped); }

}  // namespace

// ---- field strings of records ----

int DastBase::get_line(Large record_id, int* desc_len, const char** desc_content,
                       ZodAttach* at) const {
  if (desc_content == nullptr || at == nullptr || record_id >= get_num_records()) return -1;
  for (int i = 0; i < numFields; ++i) {
    const char* s = fieldComp[i] ? fieldComp[i]->get_content(record_id, at) : nullptr;
    desc_content[i] = s;
    if (s != nullptr && desc_len != nullptr) desc_len[i] = (int)strlen(s);
  }
  return numFields;
}

int DastBase::get_single_field(int field, Large record_id, const char** desc_content,
                               ZodAttach* at) const {
  DastBaseField* f = get_base_field(field);
  if (f == nullptr || desc_content == nullptr || at == nullptr || record_id >= get_num_records())
    return -1;
  *desc_content = f->get_content(record_id, at);
  return 0;
}

// ---- lookups and query objects ----

VInt DastBase::get_exact(int field, const char* str, const Large** infos, ZodAttach* at,
                         ZodReporter* rep) const {
  if (infos != nullptr) *infos = nullptr;
  DastBaseField* f = get_base_field(field);
  if (f == nullptr || str == nullptr || str[0] == 0 || infos == nullptr) return 0;
  Large base_id = f->get_base_id(str, nullptr, rep);
  if (base_id == 0 || base_id == NO_ID) return 0;
  return f->get_entry_ids(base_id, infos, at);
}

TeraQuery* DastBase::eval_field(int field, const char* query, DastOptions::Call mode,
                                int force_exact, ZodReporter* rep) const {
  DastBaseFieldRecall* f = get_field(field);
  return f ? f->eval(query, mode, force_exact, rep) : nullptr;
}

// ---- counts ----

int DastBase::count_context(int field, TeraResult* result, DastInfoListCache* context,
                            DastOptions::Call field_mode, int group, int disable_blank,
                            int dedup_aliases, int group_equidistant, int collapse,
                            int enforce_groups, int remove_empty, const char* limit, int rel_op,
                            int rel_field_id, ZodReporter* rep) const {
  const DastBaseField* f = get_base_field(field);
  if (f == nullptr || result == nullptr) return -1;
  const DastBaseField* rel = nullptr;
  if (rel_field_id != NO_REL_FIELD) {
    rel = get_base_field(rel_field_id);
    if (rel == nullptr) return -1;
  }
  DastCount count(f, full_list_of(context), get_num_records(), is_utf(), field_mode, group,
                  disable_blank, dedup_aliases, group_equidistant, collapse, enforce_groups,
                  remove_empty, limit, rel_op, rel_field_id, rel);
  return count.count_context(result, rep);
}

int DastBase::dedup_context(int field, TeraResult* result, DastInfoListCache* context) const {
  const DastBaseField* f = get_base_field(field);
  if (f == nullptr || result == nullptr) return -1;
  DastCount count(f, full_list_of(context), get_num_records(), is_utf(), DastOptions::NOOP, 0, 0,
                  0, 0, 0, 0, 0, nullptr, DastCount::SUM, NO_REL_FIELD, nullptr);
  return count.dedup_context(result);
}

int DastBase::widen_context(int field, TeraResult* result, DastInfoListCache* context,
                            int unroll, ZodReporter* rep) const {
  const DastBaseField* f = get_base_field(field);
  if (f == nullptr || result == nullptr) return -1;
  DastCount count(f, full_list_of(context), get_num_records(), is_utf(), DastOptions::NOOP, 0, 0,
                  0, 0, 0, 0, 0, nullptr, DastCount::SUM, NO_REL_FIELD, nullptr);
  return count.widen_context(result, unroll, rep);
}

// ---- abstraction intervals ----

DastInterval* DastBase::get_abstr_interval(Mask fields) const {
  ZodTimeSection section("GET_ABSTRACTION");
  if (fields == 0) return nullptr;
  // Each choice takes at least one bit of `remaining`: at most 64 lists.
  const DastInterval* chosen[DAST_MAX_FIELDS];
  int num_chosen = 0;
  Mask remaining = fields;
  bool exact = false;
  const DastInterval* exact_runs = nullptr;
  auto consider = [&](Mask pattern, const DastInterval* runs) {
    if (runs == nullptr || runs->numInts == 0) return;
    if (pattern == fields) {
      exact = true;
      exact_runs = runs;
    } else if ((pattern & ~fields) == 0 && (pattern & remaining) != 0) {
      chosen[num_chosen++] = runs;
      remaining &= ~pattern;
    }
  };
  for (int i = 0; i < numAbstractions && abstractionLevel && !exact; ++i)
    consider(abstractionPattern[i], abstractionLevel[i]);
  for (int i = 0; i < numFields && !exact; ++i) {
    const DastBaseField* f = fieldComp[i];
    if (f == nullptr || !(f->fieldType & FIELD_ABSTRACTION) || f->infoMap == nullptr) continue;
    consider((Mask)1 << i, f->infoMap->get_intervals());
  }
  if (exact) {
    time_analysis_message("Exact match", 0, 0, 0, 1, 0);
    return copy_runs(exact_runs);
  }
  if (remaining != 0 || num_chosen == 0) return nullptr;
  time_analysis_message("Create new", 0, 0, 0, 1, 0);
  DastInterval* joined = new DastInterval();
  if (joined->make(num_chosen, chosen) < 0) {
    delete joined;
    return nullptr;
  }
  return joined;
}

// ---- contexts and results between abstraction levels ----

DastInfoList* DastBase::abstract_context(const DastInfoList* context, ZodAttach* at) const {
  const DastInfoMap* map = get_info_map(-1);
  return map && at ? map->up(context, at) : nullptr;
}

DastInfoList* DastBase::unabstract_context(const DastInfoList* context, ZodAttach* at) const {
  const DastInfoMap* map = get_info_map(-1);
  return map && at ? map->down(context, at) : nullptr;
}

int DastBase::abstract_result(TeraScanGraph* graph) const {
  return map_graph(get_info_map(-1), true, graph);
}

int DastBase::unabstract_result(TeraScanGraph* graph) const {
  return map_graph(get_info_map(-1), false, graph);
}

// ---- the instant-update map ----

Huge DastBase::get_instant_memory_usage() const { return mapMem ? mapMem->get_byte_size() : 0; }

Huge DastBase::get_instant_free_memory() const { return mapMem ? mapMem->get_free_bytes() : 0; }

// ---- cross counts ----

namespace {

// Positions every iterator on the record and counts it for every field it
// passes, or for the one field it fails alone; a record that fails two
// fields counts for none, so asking stops at the second failure.
void cross_count_record(CountIterator* const* its, int num, Large record) {
  int failed = -1, num_failed = 0;
  for (int i = 0; i < num && num_failed < 2; ++i) {
    if (its[i] == nullptr || its[i]->set_position(record) != 0) continue;
    failed = i;
    ++num_failed;
  }
  if (num_failed == 0) {
    for (int i = 0; i < num; ++i)
      if (its[i]) its[i]->increment();
  } else if (num_failed == 1) {
    its[failed]->increment();
  }
}

// The counts of one field as candidates "value" with the count as info,
// at 255, ascending by base id (descending with `reverse`).
void cross_count_cands(const DastBaseField* f, CountIterator* it, TeraResult* result, int reverse,
                       int no_blank) {
  int* counts = nullptr;
  int n = it->get_count_array(&counts);
  if (counts == nullptr || n <= 0) return;
  // A value outside the limits that no record raised still holds the
  // template's -1: it was counted 0 times.
  for (int b = 0; b < n; ++b)
    if (counts[b] < 0) counts[b] = 0;
  if (f->get_cross_count_candidates_ext(reinterpret_cast<const Large*>(counts), (Large)n, result,
                                        reverse, no_blank))
    return;
  // Each quality keeps its newest candidate first: add in the opposite order.
  for (int k = 0; k < n; ++k) {
    Large b = reverse ? (Large)k : (Large)(n - 1 - k);
    if (counts[b] <= 0) continue;
    const char* s = f->get_string_by_baseid(b, result);
    if (no_blank && (s == nullptr || s[0] == 0)) continue;
    result->add(255, new TeraCand((Large)counts[b], s));
  }
}

}  // namespace

int DastBase::cross_count(int num, const int* fields, const char* const* limits,
                          TeraResult** results, DastInfoListCache* context, const int* reverse,
                          int no_blank) const {
  ZodTimeSection section("CROSS_COUNT");
  if (num <= 0 || fields == nullptr || results == nullptr) return 0;
  // Runs of a shared border array are written out as (from, to) pairs
  // first: their raw array holds run numbers, not records.
  ZodAttach at;
  const DastInfoList* full = full_list_of(context);
  DastInfoList walk;
  if (full != nullptr) walk = *full;
  if (walk.get_type() == DastInfoList::REFERENCE && walk.ensure_no_reference(&at) < 0) return -1;

  std::vector<CountIterator*> its((size_t)num, nullptr);
  for (int i = 0; i < num; ++i) {
    const DastBaseField* f = get_base_field(fields[i]);
    if (f == nullptr || results[i] == nullptr || !f->can_count()) continue;
    its[i] = f->create_iterator(limits ? limits[i] : nullptr, results[i]);
  }

  if (walk.get_type() == DastInfoList::NOT_USED) {
    for (Large r = 0, end = get_num_records(); r < end; ++r) cross_count_record(its.data(), num, r);
  } else {
    const Large* ids = nullptr;
    int len = walk.get(&ids);
    if (walk.get_type() == DastInfoList::SINGLE) {
      for (int k = 0; k < len; ++k) cross_count_record(its.data(), num, ids[k]);
    } else {
      for (int k = 0; k + 1 < len; k += 2)
        for (Large r = ids[k]; r < ids[k + 1]; ++r) cross_count_record(its.data(), num, r);
    }
  }

  for (int i = 0; i < num; ++i) {
    if (its[i] == nullptr) continue;
    cross_count_cands(get_base_field(fields[i]), its[i], results[i], reverse ? reverse[i] : 0,
                      no_blank);
    delete its[i];
  }
  return 0;
}
