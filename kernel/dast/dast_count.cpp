// Value counts of one field over a context: facet counts, deduplication
// and widening of the context.
#include "kernel/dast/dast_count.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_base_types.h"
#include "kernel/dast/dast_count_cand.h"
#include "kernel/dast/dast_count_worker.h"
#include "kernel/dast/dast_field_limits.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_instant_ext.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/dast/dast_method.h"
#include "kernel/dast/dast_string_storage.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

namespace {

constexpr Large NO_ID = 0xFFFFFFFFU;
constexpr int MAX_IDS = 256;          // values of one entry taken into a count
constexpr int MAX_LIMIT_ITEMS = 64;
constexpr int MAX_ITEM_BORDERS = 65;
constexpr int MAX_FIXED_GROUPS = 64;
constexpr VInt PRIMARY_CONTEXT = 1000000;  // above this a query is recalled once

int sparse_switch() {
  static int value = ZodTracer::announce("SPARSE_COUNT_WORKER", &value, __FILE__, __LINE__);
  return value;
}

int max_actions_switch() {
  static int value = ZodTracer::announce("MAX_COUNT_ACTIONS", &value, __FILE__, __LINE__);
  return value;
}

void ta_point(const char* text) { time_analysis_message(text, 0, 0, 0, 1, 0); }

const DastInstantFieldExt* ext_of(const DastBaseField* f) {
  return f->instExtEnabled ? f->instFieldExt : nullptr;
}

// Entries of the built part: the key count of the entry-to-base map, or the
// entry count without one.
Large main_entries(const DastBaseField* f) {
  return f->entryToBase ? f->entryToBase->numKeys : f->numEntryIDs;
}

bool whole_base(const DastInfoList* ctx) {
  return ctx == nullptr || ctx->get_type() == DastInfoList::NOT_USED;
}

// Runs [from, to) of the context records below `limit`, ascending: single
// ids one by one, ranges (and referenced runs) as they are.
template <class F>
void for_each_run(const DastInfoList* ctx, Large limit, F f) {
  int n = ctx->get_length();
  const Large* ids = ctx->infoList;
  if (n <= 0 || ids == nullptr)
    return;
  auto run = [&](Large a, Large b) {
    b = std::min(b, limit);
    if (a < b)
      f(a, b);
  };
  switch (ctx->get_type()) {
  case DastInfoList::SINGLE:
    for (int i = 0; i < n; ++i)
      if (ids[i] < limit)
        f(ids[i], ids[i] + 1);
    break;
  case DastInfoList::FROM_TO:
    for (int i = 0; i + 1 < n; i += 2)
      run(ids[i], ids[i + 1]);
    break;
  case DastInfoList::REFERENCE:
    if (ctx->refList != nullptr)
      for (int i = 0; i < n; ++i)
        run(ctx->refList[ids[i]], ctx->refList[ids[i] + 1]);
    break;
  default:
    break;
  }
}

// The entry of a record in a field with an info map (or the extension) and
// the records [*from, *to) of that entry; false when the field cannot place
// the record.
bool entry_of(const DastBaseField* f, Large rec, Large* entry, Large* from, Large* to) {
  *entry = NO_ID;
  if (const DastInstantFieldExt* ext = ext_of(f))
    *entry = ext->get_entry_id_ext(rec, from, to, f->infoMap);
  else if (f->infoMap == nullptr || f->infoMap->get_range(rec, entry, from, to) < 0)
    return false;
  return *entry != NO_ID && *from <= rec && rec < *to;
}

// The related value of a record: the relation field's number (numeric
// storage) or first base id; records of one entry share one lookup.
class RelatedValue {
public:
  static constexpr VInt NONE = -1;

  explicit RelatedValue(const DastBaseField* field)
      : relField(field), infoMap(field->get_info_map()), recToBase(field->entryToBase),
        strStore(field->stringStorage) {
    const DastInstantFieldExt* ext = ext_of(field);
    numMainBaseId = ext ? ext->get_first_base_id() : NO_ID;
    numeric = strStore != nullptr && strStore->type == DastStringStorage::NUMERIC;
  }
  RelatedValue(const RelatedValue&) = delete;
  RelatedValue& operator=(const RelatedValue&) = delete;

  // NONE for a record without a related value.
  VInt get(Large record) {
    if ((VInt)record >= lastStart && (VInt)record < lastEnd)
      return lastVal;
    Large entry = record, from = record, to = record + 1;
    const DastInstantFieldExt* ext = ext_of(relField);
    if (ext || infoMap) {
      if (!entry_of(relField, record, &entry, &from, &to)) {
        lastStart = lastEnd = -1;
        return NONE;
      }
    }
    lastStart = from;
    lastEnd = to;
    lastVal = get_first_count(entry);
    return lastVal;
  }

  // The value of an entry.
  VInt get_first_count(Large entry) {
    const DastInstantFieldExt* ext = ext_of(relField);
    Large bid;
    if (ext && entry >= main_entries(relField))
      bid = ext->get_first_base_id(entry);
    else if (recToBase)
      bid = recToBase->get_first(entry);
    else
      bid = entry;
    if (bid == NO_ID)
      return NONE;
    if (!numeric)
      return bid;
    if (ext && bid >= numMainBaseId) {
      memAt.release();
      const char* s = ext->get_string(bid, &memAt);
      if (s == nullptr || *s == '\0')
        return NONE;
      long v = std::strtol(s, nullptr, 10);
      return std::clamp<long>(v, 0, INT_MAX);
    }
    VInt v = strStore ? strStore->get_count_weight(bid) : -1;
    return v < 0 ? NONE : std::min<VInt>(v, INT_MAX);
  }

private:
  ZodAttach memAt;  // instant strings
  const DastBaseField* relField;
  const DastInfoMap* infoMap;
  const ZodIdMap* recToBase;
  const DastStringStorage* strStore;
  VInt lastStart = -1, lastEnd = -1, lastVal = NONE;
  Large numMainBaseId;
  bool numeric;
};

}  // namespace

// ---------------------------------------------------------------- setup

DastCount::DastCount(const DastBaseField* count_field, const DastInfoList* context,
                     Large num_records, int is_utf, DastOptions::Call field_mode, int group,
                     int disable_blank, int dedup_aliases, int group_equidistant, int collapse,
                     int enforce_groups, int remove_empty, const char* limit, int rel_op,
                     int rel_field_id, const DastBaseField* rel_base_field)
    : numRecords(num_records), countField(count_field), contextList(context),
      countOptions(new Config) {
  Config* c = countOptions;
  c->callMode = field_mode;
  // An action outside the four counts as SUM.
  c->relOp = (rel_op >= SUM && rel_op <= DEDUP) ? static_cast<RelatedAction>(rel_op) : SUM;
  c->relFieldID = rel_field_id;
  c->relField = rel_base_field;
  c->limitString = limit;
  if (is_utf) c->optionFlags |= IS_UTF;
  if (group) c->optionFlags |= GROUP;
  if (disable_blank) c->optionFlags |= DISABLE_BLANK;
  if (dedup_aliases || rel_op == DEDUP) c->optionFlags |= INNER_REC_DEDUP;
  if (group_equidistant) c->optionFlags |= GROUP_EQUIDISTANT | GROUP;
  if (collapse) c->optionFlags |= COLLAPSE_ARRAY | GROUP;
  if (enforce_groups > 0) c->optionFlags |= ENFORCE_GROUP_NO | GROUP;
  if (remove_empty) c->optionFlags |= REMOVE_EMPTY;
}

DastCount::~DastCount() {
  delete countOptions->limitStruct;
  delete countOptions;
}

int DastCount::parse_limit_string(int do_limit, TeraResult*, ZodAttach* at) const {
  Config* c = countOptions;
  const char* limit = c->limitString;
  if (limit == nullptr)
    return 0;
  if (do_limit) {
    delete c->limitStruct;
    c->limitStruct = new LimitsContainer(at);
    countField->get_limits(c->limitStruct, limit, at);
  }
  const char** groups =
      static_cast<const char**>(at->alloc(sizeof(const char*) * MAX_FIXED_GROUPS));
  int num = 0;
  Mask outer = 0;
  const char* item = limit;
  for (int items = 0; items < MAX_LIMIT_ITEMS && num < MAX_FIXED_GROUPS && *item; ++items) {
    const char* item_end = std::strchr(item, '|');
    size_t item_len = item_end ? (size_t)(item_end - item) : std::strlen(item);
    // Borders of the item.
    const char* b[MAX_ITEM_BORDERS];
    size_t blen[MAX_ITEM_BORDERS];
    int nb = 0;
    const char* p = item;
    const char* stop = item + item_len;
    while (nb < MAX_ITEM_BORDERS) {
      const char* dash = static_cast<const char*>(std::memchr(p, '-', (size_t)(stop - p)));
      b[nb] = p;
      blen[nb] = dash ? (size_t)(dash - p) : (size_t)(stop - p);
      ++nb;
      if (!dash)
        break;
      p = dash + 1;
    }
    auto add = [&](int from, int to) {
      size_t len = blen[from] + 1 + blen[to];
      char* g = static_cast<char*>(at->alloc(len + 1));
      std::memcpy(g, b[from], blen[from]);
      g[blen[from]] = '-';
      std::memcpy(g + blen[from] + 1, b[to], blen[to]);
      g[len] = '\0';
      groups[num++] = g;
    };
    if (item_len > 0) {
      if (nb == 1)
        add(0, 0);
      else
        for (int k = 0; k + 1 < nb && num < MAX_FIXED_GROUPS; ++k)
          add(k, k + 1);
      outer |= (Mask)1 << (num - 1);
    }
    if (!item_end)
      break;
    item = item_end + 1;
  }
  c->groupBorders = groups;
  c->numFixedGroups = num;
  c->isOuterGroup = outer;
  return do_limit;
}

// ---------------------------------------------------------------- workers

FullCountWorker* DastCount::create_count_worker(TeraResult* primary, TeraResult* result,
                                                int count_size,
                                                MethodCountWorker* method_worker) const {
  const Config* c = countOptions;
  bool dense = c->denseCounting != 0;
  ta_point(dense ? "Using count worker for dense counting"
                 : "Using count worker for sparse counting");
  const DastBaseFieldRecall* f = countField;
  FullCountWorker* base = nullptr;
  DenseCountWorker* dense_base = nullptr;
  int action = c->relField ? (int)c->relOp : -1;
  switch (action) {
  case SUM:
    base = dense ? (FullCountWorker*)(dense_base = new DenseSumRelationCountWorker(f))
                 : new SparseSumRelationCountWorker(f);
    break;
  case MIN:
    base = dense ? (FullCountWorker*)(dense_base = new DenseMinRelationCountWorker(f))
                 : new SparseMinRelationCountWorker(f);
    break;
  case MAX:
    base = dense ? (FullCountWorker*)(dense_base = new DenseMaxRelationCountWorker(f))
                 : new SparseMaxRelationCountWorker(f);
    break;
  case DEDUP:
    base = dense ? (FullCountWorker*)(dense_base = new DenseIncrementCountWorker(f))
                 : new SparseIncrementCountWorker(f);
    break;
  default:
    if (countField->has_intervals())
      base = dense ? (FullCountWorker*)(dense_base = new DenseAddCountWorker(f))
                   : new SparseAddCountWorker(f);
    else
      base = dense ? (FullCountWorker*)(dense_base = new DenseIncrementCountWorker(f))
                   : new SparseIncrementCountWorker(f);
    break;
  }
  FullCountWorker* top = base;
  if (c->optionFlags & INNER_REC_DEDUP)
    top = dense ? (FullCountWorker*)new DenseDedupCountWorker(top)
                : (FullCountWorker*)new SparseDedupCountWorker(top);
  // The stack below any method worker is sized by the count size, so that
  // every array exists before it is enabled or counted into.
  top->init(count_size);
  bool method_on_top = method_worker && c->relField && c->relOp == DEDUP;
  if (method_on_top) {
    method_worker->set_primary_worker(top);
    int size = method_worker->get_size();
    method_worker->init(size);
    top = method_worker;
  }

  bool has_limits = c->limitStruct != nullptr && c->limitStruct->numLimits > 0;
  if (dense_base) {
    Large size = (Large)dense_base->get_size();
    if (primary || has_limits) {
      ZodTimeSection section("ENABLE_COUNT_WORKER_PARTS");
      dense_base->disable(0, size);
      for (int i = 0; has_limits && i < c->limitStruct->numLimits; ++i) {
        const LimitStruct& l = c->limitStruct->limitList[i];
        dense_base->enable(l.fromBaseID, std::min(l.toBaseID, size));
      }
    } else {
      ZodTimeSection section("ENABLE_COUNT_WORKER");
      dense_base->enable(0, size);
    }
  }

  bool single_query = result != nullptr && result->get_query() != nullptr;
  // A method worker that wraps the count afterwards rates its own items:
  // sparse counting then does not rate values by the query. One already on
  // top (the DEDUP relation) counts as none here.
  bool rate_sparse = single_query && (method_worker == nullptr || method_on_top);
  bool with_info = (c->optionFlags & WITH_INFO) != 0;
  int first_only = (c->optionFlags & FIRST_INFO) != 0;
  // Every base id the primary result recalled, with the quality of its group.
  auto for_each_primary = [primary](auto f) {
    for (TeraCandGroup* g = primary->get_first_group(); g; g = g->nextGroup)
      for (TeraCand* cand = g->candList; cand; cand = cand->nextCand) {
        if (!cand->has_values())
          continue;
        const Large* ids = nullptr;
        int n = cand->get(&ids);
        for (int i = 0; i < n; ++i) f(ids[i], (int)g->candValue);
      }
  };
  if (dense && (with_info || single_query)) {
    DenseComplexCounter* cc = new DenseComplexCounter(top, result, first_only);
    if (!method_worker && single_query)
      cc->make_qual_list();
    if (with_info)
      cc->make_hit_list();
    if (primary) {
      ZodTimeSection section("CACHE_PRIMARY_RESULT");
      for_each_primary([&](Large b, int q) {
        if (dense_base)
          dense_base->enable(b);
        cc->set_qual(b, q);
      });
    }
    top = cc;
  } else if (dense && primary && dense_base) {
    // Without a complex counter nothing else would enable the recalled
    // values, and the count would stay empty.
    ZodTimeSection section("CACHE_PRIMARY_RESULT");
    for_each_primary([&](Large b, int) { dense_base->enable(b); });
  } else if (!dense && (with_info || rate_sparse)) {
    SparseComplexCounter* cc =
        new SparseComplexCounter(top, result, rate_sparse, with_info, first_only);
    if (primary && rate_sparse) {
      ZodTimeSection section("CACHE_PRIMARY_RESULT");
      for_each_primary([&](Large b, int q) { cc->set_qual(b, q); });
    }
    top = cc;
  }
  return top;
}

// ---------------------------------------------------------------- walks

int DastCount::add_count(Large entry_id, MinimalCountWorker* worker, int weight,
                         VInt dedup_id) const {
  Large ids[MAX_IDS];
  int n = countField->get_base_ids_arr_int(entry_id, MAX_IDS, ids);
  VInt rec = dedup_id >= 0 ? dedup_id : (VInt)entry_id;
  for (int i = 0; i < n; ++i) worker->count(rec, ids[i], weight);
  return 0;
}

int DastCount::add_count_ext(Large entry_id, MinimalCountWorker* worker, int weight,
                             VInt dedup_id) const {
  const DastInstantFieldExt* ext = ext_of(countField);
  if (ext == nullptr)
    return 0;
  Large buf[MAX_IDS];
  const Large* ids = nullptr;
  ZodAttach at;
  Large n = ext->get_base_ids(entry_id, &ids, &at, buf, MAX_IDS, false);
  if (n == NO_ID || ids == nullptr)
    return 0;
  n = std::min<Large>(n, MAX_IDS);
  VInt rec = dedup_id >= 0 ? dedup_id : (VInt)entry_id;
  for (Large i = 0; i < n; ++i) worker->count(rec, ids[i], weight);
  return 0;
}

namespace {

// Counts one entry of the built part or of the extension.
struct EntryCounter {
  const DastCount* count;
  Large mainEnd;
  bool hasExt;

  void operator()(Large entry, MinimalCountWorker* w, int weight, VInt dedup) const {
    if (entry < mainEnd)
      count->add_count(entry, w, weight, dedup);
    else if (hasExt)
      count->add_count_ext(entry, w, weight, dedup);
  }
};

EntryCounter counter_of(const DastCount* c) {
  return EntryCounter{c, main_entries(c->countField), ext_of(c->countField) != nullptr};
}

// Calls f(record) for every context record (the whole base from record 1).
template <class F>
void for_each_record(const DastInfoList* ctx, Large num_records, F f) {
  if (whole_base(ctx)) {
    for (Large r = 1; r < num_records; ++r) f(r);
    return;
  }
  for_each_run(ctx, num_records, [&](Large a, Large b) {
    for (Large r = a; r < b; ++r) f(r);
  });
}

void report_single(const DastInfoList* ctx) {
  if (ctx != nullptr && ctx->get_type() == DastInfoList::SINGLE)
    time_analysis_print(0, 0, "Context size is %i single records", ctx->get_length());
}

// Calls f(record, value) for every context record with a related value.
template <class F>
void for_each_related(const DastCount* c, F f) {
  report_single(c->contextList);
  RelatedValue rel(c->countOptions->relField);
  for_each_record(c->contextList, c->numRecords, [&](Large r) {
    VInt v = rel.get(r);
    if (v != RelatedValue::NONE)
      f(r, v);
  });
}

}  // namespace

int DastCount::context_normal(MinimalCountWorker* worker) const {
  ZodTimeSection section("COUNT_NORM");
  EntryCounter add = counter_of(this);
  for_each_record(contextList, numRecords, [&](Large r) { add(r, worker, 1, -1); });
  return 0;
}

int DastCount::context_normal_int(MinimalCountWorker* worker) const {
  ZodTimeSection section("COUNT_NORM");
  EntryCounter add = counter_of(this);
  const DastInfoMap* map = countField->get_info_map();
  const DastInstantFieldExt* ext = ext_of(countField);
  if (whole_base(contextList)) {
    // Every entry from 1 with the size of its record run.
    Large num_main = map ? map->get_num_entries() : 0;
    const DastInterval* runs = map ? map->get_intervals() : nullptr;
    ZodAttach at;
    for (Large e = 1; e < num_main; ++e) {
      VInt size = 0;
      Large f, t;
      if (runs) {
        if (runs->get_range(e, &f, &t))
          size = (VInt)t - (VInt)f;
      } else {
        const DastInfoList* recs = map->down(e, &at);
        size = recs ? recs->get_size() : 0;
        at.release();
      }
      if (size > 0)
        add(e, worker, (int)std::min<VInt>(size, INT_MAX), -1);
    }
    if (ext) {
      Large end = ext->get_num_entry_ids();
      for (Large e = std::max<Large>(num_main, 1); e < end; ++e) {
        Large f = ext->get_start_record_id(e), t = ext->get_end_record_id(e);
        if (f != NO_ID && t != NO_ID && t > f)
          add(e, worker, (int)std::min<Large>(t - f, INT_MAX), -1);
      }
    }
    return 0;
  }
  // Runs of context records inside one entry count once, weighted by size.
  Large pending = NO_ID;
  VInt weight = 0;
  auto flush = [&] {
    if (pending != NO_ID && weight > 0)
      add(pending, worker, (int)std::min<VInt>(weight, INT_MAX), -1);
    pending = NO_ID;
    weight = 0;
  };
  for_each_run(contextList, numRecords, [&](Large a, Large b) {
    Large r = a;
    while (r < b) {
      Large entry, f, t;
      if (!entry_of(countField, r, &entry, &f, &t)) {
        ++r;
        continue;
      }
      Large stop = std::min(t, b);
      if (entry != pending)
        flush();
      pending = entry;
      weight += stop - r;
      r = stop;
    }
  });
  flush();
  return 0;
}

int DastCount::context_related(FullCountWorker* worker) const {
  EntryCounter add = counter_of(this);
  for_each_related(this, [&](Large r, VInt v) { add(r, worker, worker->update(0, (int)v), -1); });
  return 0;
}

int DastCount::context_related_int(FullCountWorker* worker) const {
  report_single(contextList);
  EntryCounter add = counter_of(this);
  RelatedValue rel(countOptions->relField);
  Large pending = NO_ID, pend_from = 0, pend_to = 0;
  int merged = 0;
  bool any = false;
  auto flush = [&] {
    if (pending != NO_ID && any)
      add(pending, worker, merged, -1);
    pending = NO_ID;
    merged = 0;
    any = false;
  };
  for_each_record(contextList, numRecords, [&](Large r) {
    if (pending == NO_ID || r < pend_from || r >= pend_to) {
      Large entry, f, t;
      if (!entry_of(countField, r, &entry, &f, &t))
        return;
      if (entry != pending)
        flush();
      pending = entry;
      pend_from = f;
      pend_to = t;
    }
    VInt v = rel.get(r);
    if (v == RelatedValue::NONE)
      return;
    merged = worker->update(merged, (int)v);
    any = true;
  });
  flush();
  return 0;
}

int DastCount::context_dedup(FullCountWorker* worker) const {
  EntryCounter add = counter_of(this);
  for_each_related(this, [&](Large r, VInt v) { add(r, worker, 1, v); });
  return 0;
}

int DastCount::context_dedup_int(FullCountWorker* worker) const {
  EntryCounter add = counter_of(this);
  Large entry = NO_ID, from = 0, to = 0;
  for_each_related(this, [&](Large r, VInt v) {
    if (entry == NO_ID || r < from || r >= to) {
      if (!entry_of(countField, r, &entry, &from, &to)) {
        entry = NO_ID;
        return;
      }
    }
    add(entry, worker, 1, v);
  });
  return 0;
}

// ---------------------------------------------------------------- count

namespace {

// Every base id in sort order: main ids 0, 1, ... up to the position each
// instant id follows, then that instant id; the rest after the walk.
std::vector<Large> sorted_base_ids(const DastBaseField* f, Large count_size) {
  std::vector<Large> ids;
  const DastInstantFieldExt* ext = ext_of(f);
  Large num_main = std::min(ext ? ext->get_first_base_id() : count_size, count_size);
  Large next_main = 0;
  Large pos = NO_ID;
  Large walked = 0;
  for (VInt id = f->get_first_sort_ids(&pos); id >= 0 && walked < count_size;
       id = f->get_next_sort_ids(&pos), ++walked) {
    if (pos != NO_ID)
      for (; next_main <= pos && next_main < num_main; ++next_main) ids.push_back(next_main);
    if ((Large)id < count_size && (Large)id >= num_main)
      ids.push_back((Large)id);
  }
  for (; next_main < num_main; ++next_main) ids.push_back(next_main);
  return ids;
}

}  // namespace

int DastCount::count_context(TeraResult* result, ZodReporter* rep) const {
  ZodTimeSection section("COUNT_CONTEXT");
  Config* c = countOptions;
  if (result == nullptr || countField == nullptr)
    return 0;
  if (c->relField && c->relOp != DEDUP && !c->relField->is_numeric())
    return 0;
  VInt size = whole_base(contextList) ? -1 : contextList->get_size();
  if (size == 0)
    return 0;
  Large count_size = countField->get_count_size();
  if (size != -1 && size < (VInt)(count_size / 1000))
    c->denseCounting = 0;
  if (sparse_switch())
    c->denseCounting = 0;

  int max_actions = max_actions_switch();
  if (max_actions > 0 && c->denseCounting) {
    VInt estimate = 2 * (VInt)count_size + (size > 0 ? size : 0);
    if (size == -1)
      estimate += countField->has_intervals() ? (VInt)countField->numEntryIDs - 1
                                              : (VInt)numRecords - 1;
    if (estimate > max_actions) {
      ZodReporter::use_default()->ev_wprintf(
          "Estimated number of %i count actions crosses limit of %i. Breaking counting.",
          (int)std::min<VInt>(estimate, INT_MAX), max_actions);
      return 0;
    }
  }

  bool rel_dedup = c->relField != nullptr && c->relOp == DEDUP;
  const char* query = result->get_string();
  DastBaseMethod* method = countField->get_method();
  MethodCountWorker* mworker =
      method ? method->create_method_count_worker(query, c->callMode, rel_dedup) : nullptr;

  TeraResult* primary = nullptr;
  if ((size == -1 || size > PRIMARY_CONTEXT) &&
      (c->denseCounting || result->get_query() != nullptr) && query && *query &&
      c->callMode >= DastOptions::EXACT && !mworker) {
    TeraScanGraph* graph = countField->full_scan(query, c->callMode, 0, rep);
    if (graph) {
      // The result takes over the graph's memory: candidates may point into it.
      primary = graph->merge_to_result();
      if (primary)
        primary->merge(graph);
      graph->unref();
    }
  }

  ZodAttach limit_mem;  // limits and fixed groups live for this count
  int type = countField->get_type();
  if (c->limitString && (type & FIELD_ADVANCED) && (type & (FIELD_NUMERIC | FIELD_ORIGINAL)))
    parse_limit_string(c->callMode == DastOptions::ARRAYOP, result, &limit_mem);

  FullCountWorker* worker = create_count_worker(primary, result, (int)std::min<Large>(count_size, INT_MAX), mworker);
  bool method_on_top = mworker && rel_dedup;
  ta_point("Counting");

  bool with_map = countField->get_info_map() != nullptr;
  if (c->relField) {
    if (c->relOp == DEDUP)
      with_map ? context_dedup_int(worker) : context_dedup(worker);
    else
      with_map ? context_related_int(worker) : context_related(worker);
  } else {
    with_map ? context_normal_int(worker) : context_normal(worker);
  }

  if (mworker && !method_on_top) {
    mworker->set_primary_worker(worker);
    mworker->count_items();
    worker = mworker;
  }

  const DastInstantFieldExt* ext = ext_of(countField);
  if (ext && ext->has_string_index() && !mworker) {
    std::vector<Large> order = sorted_base_ids(countField, count_size);
    worker = new InstantGroupWorker(worker, order.data(), (int)order.size());
  }

  int made;
  {
    CountCandCreator creator(worker, result, countField, c);
    made = creator.generate_cands();
  }

  ta_point("Cleaning up");
  delete worker;
  delete primary;
  delete c->limitStruct;
  c->limitStruct = nullptr;
  c->groupBorders = nullptr;
  c->numFixedGroups = 0;
  c->isOuterGroup = 0;
  return made;
}

int DastCount::dedup_context(TeraResult* result) const {
  ZodTimeSection section("DEDUPLICATE");
  VInt size = whole_base(contextList) ? -1 : contextList->get_size();
  time_analysis_print(0, 0, "Deduplicating context of size %i", (int)std::min<VInt>(size, INT_MAX));
  if (size > 0) {
    if (countField->get_info_map() != nullptr)
      throw ZodException("Deduplication of context doesn't work on interval fields!\n");
    // One mark per value the walk can meet, instant values and aliases included.
    Large marks = std::max<Large>(countField->get_num_base_ids(), countField->get_count_size());
    MarkingCountWorker worker((int)std::min<VInt>(size, INT_MAX));
    worker.init((int)std::min<Large>(marks, INT_MAX));
    context_normal(&worker);
    int kept = worker.get_num();
    if (kept > 0 && result != nullptr) {
      Large* ids = static_cast<Large*>(result->alloc(sizeof(Large) * (size_t)kept));
      std::memcpy(ids, worker.get_records(), sizeof(Large) * (size_t)kept);
      TeraCand* cand = kept == 1 ? new TeraCand(ids[0], result->attach("DEDUP"))
                                 : new TeraCand(kept, ids, result->attach("DEDUP"));
      result->add(255, cand);
    }
    time_analysis_print(0, 0, "Deduplicated context to %i records", kept);
  } else if (size == -1) {
    ZodReporter::use_default()->ev_wprintf("Trying to deduplicate without a context");
  }
  return 0;
}

int DastCount::widen_context(TeraResult* result, int unroll, ZodReporter* rep) const {
  ZodTimeSection section("WIDEN");
  if (contextList == nullptr || contextList->get_type() == DastInfoList::NOT_USED ||
      contextList->get_length() <= 0)
    return 0;
  TeraResult local("WIDEN", 190, INT_MAX, 255, nullptr);
  local.set_biggest_group(INT_MAX);
  countOptions->optionFlags |= WITH_INFO | FIRST_INFO | INFO_BASE_ID | COMBINE_CANDS;
  countOptions->callMode = DastOptions::NOOP;
  count_context(&local, rep);
  if (local.get_first_group() == nullptr)
    return 0;
  return countField->widen(result, &local, numRecords, unroll);
}
