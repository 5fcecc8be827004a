// Evaluation fields: qualities of base ids (cached per query), slot values of
// records, display strings of record runs, base values and the flexform
// cache of one session field.
#include "kernel/dare/dare_field.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "kernel/dast/dast_base_id_tokens.h"
#include "kernel/dast/dast_base_recall.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_quality_cache.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_synonym.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

namespace {

// Base ids of one record fetched into a stack buffer before spilling into
// an owner.
constexpr int kRecordIds = 256;

// Per base field id, the percentage by which base values are lowered. Atomic
// cells: the faces write while evaluations read without a lock.
std::atomic<int> base_value_pessimism[DareField::NUM_PESSIMISM] = {};

bool words_warning_disabled() {
  static int value =
      ZodTracer::announce("DISABLE_WORDS_SECONDARY_WARNING", &value, __FILE__, __LINE__);
  return value != 0;
}

bool reevaluate_quality_disabled() {
  static int value =
      ZodTracer::announce("RESULT_DISABLE_REEVALUATE_QUALITY", &value, __FILE__, __LINE__);
  return value != 0;
}

bool alias_quality_disabled() {
  static int value =
      ZodTracer::announce("RESULT_DISABLE_GLOBAL_ALIAS_QUALITY", &value, __FILE__, __LINE__);
  return value != 0;
}

// The best quality of a frequent candidate over the edge results of nodes
// 0 .. n-2, and through `next_value` the lowest quality a result refused
// (left alone when the graph has no result).
int graph_best_frequent(const TeraScanGraph* graph, int* next_value) {
  int best = 0;
  bool any = false;
  int lowest = 0;
  for (int i = 0; i + 1 < graph->get_num_nodes(); ++i) {
    for (const TeraScanGraph::Edge* e = graph->get_node(i)->get_first_edge(); e != nullptr;
         e = e->get_next()) {
      const TeraResult* r = e->get_result();
      if (r == nullptr) continue;
      best = std::max(best, r->get_best_frequent());
      lowest = any ? std::min(lowest, r->next_value()) : r->next_value();
      any = true;
    }
  }
  if (any) *next_value = lowest;
  return best;
}

}  // namespace

// ---------------------------------------------------------------- construction

DareField::DareField(int base_id, DastBaseFieldRecall* base_field,
                     const DareSessionFieldConfig* config, int num_records)
    : bfieldID(base_id), bField(base_field), sessionFieldConfig(config), numRecords(num_records) {
  rescaleConfig.rescaleThreshold = 190;
}

DareField::DareField(const DareField* orig)
    : DareField(orig->bfieldID, orig->bField, orig->sessionFieldConfig, orig->numRecords) {
  const TeraRescaleConfig& src = orig->rescaleConfig;
  rescaleConfig.shapeConf = src.shapeConf;
  rescaleConfig.rescalePenalty = src.rescalePenalty;
  rescaleConfig.rescaleThreshold = src.rescaleThreshold;
  rescaleConfig.keepPerfect = src.keepPerfect;
  if (src.customShape != nullptr) {
    // The copy keeps its own values: the original may be reconfigured or
    // deleted first.
    int* values = (int*)rescaleConfig.alloc(sizeof(int) * TeraRescaleConfig::NUM_VALUES);
    memcpy(values, src.customShape, sizeof(int) * TeraRescaleConfig::NUM_VALUES);
    rescaleConfig.customShape = values;
  }
  copy(orig);
}

DareField::~DareField() {
  if (!cacheShared) delete qualCache;
  if (flexCache != nullptr) flexCache->destroy();
  if (!rescaleShared) delete rescaleShape;
  if (singleCompare != nullptr && !compareShared) singleCompare->unref();
}

void DareField::copy(const DareField* orig) {
  if (orig == nullptr || orig == this) return;
  // Caches of this field's former query would leak if simply overwritten.
  clean_cache();
  cacheAt.release();
  bfieldID = orig->bfieldID;
  bField = orig->bField;
  fieldWeight = orig->fieldWeight;
  logicId = orig->logicId;
  baseValue = orig->baseValue;
  rawBase = orig->rawBase;
  numRecords = orig->numRecords;
  inhibitEval = orig->inhibitEval;
  emptyQual = orig->emptyQual;
  sessionFieldConfig = orig->sessionFieldConfig;
  fieldGraph = nullptr;
  cachedString = nullptr;
  reevalCount = 0;
  cacheMisses = 0;
  cachedDisplay = DastOptions::ALL;
  cachedBegin = 0;
  cachedEnd = 0;
}

DareField* DareField::clone(bool with_cache) const {
  DareField* c = new DareField(this);
  c->fieldGraph = fieldGraph;
  c->singleCompare = singleCompare;
  c->compareShared = true;
  // The clone scores as its original does: with its table, which only
  // reads, else with one of its own (a failed table is reported there).
  if (rescaleShape != nullptr) {
    c->rescaleShape = rescaleShape;
    c->rescaleShared = true;
  } else {
    c->update_rescale();
  }
  if (with_cache) c->copy_cache_of(this);
  if (flexCache != nullptr) c->flexCache = flexCache->reference();
  return c;
}

void DareField::copy_cache_of(const DareField* orig) {
  if (orig->qualCache != nullptr && qualCache == nullptr) qualCache = new DastQualityCache(orig->qualCache);
}

void DareField::share_cache_of(DareField* orig) {
  if (orig->qualCache == nullptr) orig->create_qual_cache();
  if (!cacheShared) delete qualCache;
  qualCache = orig->qualCache;
  cacheShared = true;
}

int DareField::merge_eval(DareField* other, bool with_cache) {
  if (other == nullptr || other == this) return 0;
  reevalCount += other->reevalCount;
  cacheMisses += other->cacheMisses;
  if (with_cache && other->qualCache != nullptr && other->qualCache != qualCache) {
    if (qualCache == nullptr)
      qualCache = new DastQualityCache(other->qualCache);
    else if (qualCache->merge(other->qualCache) < 0)
      return zod_error(__FILE__, __LINE__, "qualCache->merge(other->qualCache)", -1, 0, -1);
  }
  if (flexCache != nullptr && other->flexCache != nullptr && flexCache->merge(other->flexCache) < 0)
    return zod_error(__FILE__, __LINE__, "flexCache->merge(other->flexCache)", -1, 0, -1);
  return 0;
}

void DareField::clean() {
  baseValue = -1;
  reevalCount = 0;
  cacheMisses = 0;
  reevalAt.release();
  cacheAt.release();
  cachedString = nullptr;
  cachedBegin = 0;
  cachedEnd = 0;
  cachedDisplay = DastOptions::ALL;
  if (singleCompare != nullptr && !compareShared) singleCompare->unref();
  singleCompare = nullptr;
  compareShared = false;
  // The base field may drop its tables before the next search.
  reevalTokens = nullptr;
}

int DareField::clean_cache() {
  if (!cacheShared) delete qualCache;
  qualCache = nullptr;
  cacheShared = false;
  if (flexCache != nullptr) flexCache->destroy();
  flexCache = nullptr;
  return 0;
}

// ---------------------------------------------------------------- settings

const char* DareField::get_shape_name() const {
  return TeraRescaleConfig::shape_name(rescaleConfig.shapeConf);
}

int DareField::get_array_id() const {
  return sessionFieldConfig != nullptr ? sessionFieldConfig->arrayId : -1;
}

const char* DareField::get_session_name() const {
  return sessionFieldConfig != nullptr ? sessionFieldConfig->fieldName : nullptr;
}

int DareField::get_reeval_mode() const {
  return sessionFieldConfig != nullptr ? sessionFieldConfig->reevalMode
                                       : DareSessionFieldConfig::ON_DEMAND;
}

DastOptions::AliasDisplay DareField::get_display() const {
  return sessionFieldConfig != nullptr ? sessionFieldConfig->get_display() : DastOptions::ALL;
}

int DareField::set_shape_name(const char* name) {
  TeraRescaleConfig::RescaleShape shape = TeraRescaleConfig::enum_from_str(name);
  if (shape == TeraRescaleConfig::UNKNOWN) return -1;
  rescaleConfig.shapeConf = shape;
  return 0;
}

int DareField::set_custom_shape(const char* values) {
  return rescaleConfig.parse_custom_shape(values);
}

int DareField::update_base_field(DastBaseFieldRecall* bfield) {
  bField = bfield;
  reevalTokens = nullptr;
  return 1;
}

int DareField::set_base_field(int id, DastBaseFieldRecall* bfield) {
  bfieldID = id;
  bField = bfield;
  reevalTokens = nullptr;
  return 0;
}

// ---------------------------------------------------------------- query and shape

int DareField::set_eval_query(TeraQuery* query) {
  if (query == nullptr) {
    if (fieldGraph == nullptr) return -1;
    query = fieldGraph->create_merged_query();
    if (query == nullptr) return -1;
  }
  // A query still held would lose its reference; a clone's borrowed one
  // has none to give back.
  if (singleCompare != query) {
    if (singleCompare != nullptr && !compareShared) singleCompare->unref();
    compareShared = false;
  }
  singleCompare = query;
  return 0;
}

int DareField::update_rescale() {
  if (!rescaleShared) delete rescaleShape;
  rescaleShared = false;
  rescaleShape = TeraRescale::create_rescale(&rescaleConfig, 0);
  if (rescaleShape == nullptr)
    return zod_error(__FILE__, __LINE__,
                     "rescaleShape = TeraRescale::create_rescale(&rescaleConfig)", -1, 0, -1);
  return 0;
}

int DareField::get_empty_conf() const { return emptyQual < 1 ? emptyQual : reshape(emptyQual); }

// ---------------------------------------------------------------- base value

int DareField::compute_base_value(const TeraScanGraph* graph, int partial_factor) {
  if (graph == nullptr) return 0;
  int next = 0;
  int best = graph_best_frequent(graph, &next);
  if (best != 0 && partial_factor != 255) best = partial_factor * best / 255;
  return std::max(best, next);
}

int DareField::recalculate_base_val(int min_conf) {
  if (fieldGraph == nullptr) {
    baseValue = 0;
    rawBase = 0;
    return 1;
  }
  int next = 0;
  int best_frequent = graph_best_frequent(fieldGraph, &next);
  rawBase = get_reeval_mode() == DareSessionFieldConfig::PRIMARY_ONLY
                ? 0
                : compute_base_value(fieldGraph, min_conf);
  baseValue = reshape(rawBase);
  if (baseValue < 0 && best_frequent > 0) baseValue = 0;
  int p = get_field_pessimism(bfieldID);
  if (p != 0) baseValue -= baseValue * p / 100;
  return 1;
}

// ---------------------------------------------------------------- quality cache

int DareField::create_qual_cache() {
  if (!cacheShared) delete qualCache;
  cacheShared = false;
  qualCache = new DastQualityCache(bField != nullptr ? bField->get_all_base_ids()
                                                     : DastQualityCache::TREE_SIZE);
  return 1;
}

int DareField::cache_control_result(TeraResult* result) {
  if (result == nullptr) return -1;
  if (qualCache == nullptr) create_qual_cache();
  qualCache->cache_primary_result(result, 0);
  return 0;
}

int DareField::insert_empty() {
  if (emptyQual <= 0) return 0;
  if (qualCache == nullptr) create_qual_cache();
  qualCache->insert(0, emptyQual, emptyQual);
  return 0;
}

// ---------------------------------------------------------------- qualities of base ids

int DareField::lookup_basic_empty(Large base_id) {
  if (bField == nullptr || qualCache == nullptr || emptyQual <= 0 || !bField->is_basic()) return -1;
  int c = qualCache->lookup(0);
  if (c <= 0) return -1;
  const char* s = bField->get_string_by_baseid(base_id, &reevalAt);
  bool empty = s != nullptr ? s[0] == 0 : bField->has_in_index_storage();
  if (!empty) return -1;
  qualCache->insert_own(base_id, (int16_t)c);
  return c;
}

int DareField::reevaluate_internal(Large base_id) {
  if (singleCompare == nullptr) return -1;
  if (bField != nullptr && !words_warning_disabled()) {
    if (wordsCheckedFor != bField) {
      const char* method = bField->get_method_name();
      wordsMethod = method != nullptr && strcmp(method, "WORDS") == 0;
      wordsCheckedFor = bField;
    }
    if (wordsMethod)
      ZodReporter::ev_wprintf(
          ZodReporter::use_default(),
          "A words method is used with secondary reevaluation on field %s. It is strongly "
          "recommended to use a words method as primary only.\nDisable this warning by setting "
          "the trace DISABLE_WORDS_SECONDARY_WARNING",
          bField->get_name() != nullptr ? bField->get_name() : "");
  }
  if (qualCache == nullptr) create_qual_cache();
  ++cacheMisses;
  int q = singleCompare->compare(base_id);
  if (q < 0) {
    // A base id met before, in this search or an earlier one, has its
    // tokens at hand: neither its text nor the conversion is needed again.
    const TeraMap* map = singleCompare->token_map();
    DastBaseIdTokens* table = map != nullptr && bField != nullptr ? bField->base_id_tokens(map) : nullptr;
    reevalTokens = table;
    DastBaseIdTokens::Tokens tokens;
    // Without a table every base id goes the way of a text too long to keep.
    const DastBaseIdTokens::State known =
        table != nullptr ? table->get(base_id, &tokens) : DastBaseIdTokens::LONG;
    if (known == DastBaseIdTokens::NO_TEXT) return q;
    if (known == DastBaseIdTokens::TOKENS) {
      q = singleCompare->compare_tokens(tokens.text);
    } else {
      const char* s = bField != nullptr ? bField->get_string_by_baseid(base_id, &reevalAt) : nullptr;
      if (known == DastBaseIdTokens::UNKNOWN) table->put(base_id, s);
      if (s == nullptr || s[0] == 0) return q;
      q = singleCompare->compare(s);
    }
    if (q < 0) return q;
  }
  q = std::min(q, 255);
  qualCache->insert_own(base_id, (int16_t)q);
  return q;
}

int DareField::reevaluate_aliases(Large base_id, int eval) {
  if (bField == nullptr) return -1;
  Large offset = 0;
  TeraAliasList aliases = bField->get_global_aliases(base_id, &offset);
  if (!aliases) return -1;
  int best = -1;
  int cap = 255;
  for (const TeraAlias& a : aliases) {
    const Large id = a.ID + offset;
    int g = qualCache != nullptr ? qualCache->lookup_orig_qual(id) : -1;
    if (g < 0 && eval) g = reevaluate_internal(id);
    // An alias of unknown quality neither raises nor caps the answer.
    if (g < 0) continue;
    if (a.penalty >= 0)
      best = std::max(best, g - a.penalty);
    else
      cap = std::min(cap, TeraAlias::anti_alias_limit(g, a.penalty));
  }
  int answer = std::min(best, cap);
  if (answer >= 0) {
    if (qualCache == nullptr) create_qual_cache();
    qualCache->insert(base_id, (int16_t)answer, 0);
  }
  return answer;
}

void DareField::prefetch_entry(Large base_id) const {
  if (qualCache != nullptr) qualCache->prefetch(base_id);
  if (reevalTokens != nullptr) reevalTokens->prefetch(base_id);
}

int DareField::reevaluate_entry(Large base_id, bool cache_only) {
  if (bField == nullptr) return -1;
  int q = qualCache != nullptr ? qualCache->lookup(base_id) : -1;
  if (q >= 0) return q;
  q = lookup_basic_empty(base_id);
  if (q < 0 && !cache_only) q = reevaluate_internal(base_id);
  if (!bField->is_basic() && bField->has_global_aliases())
    q = std::max(q, reevaluate_aliases(base_id, !cache_only));
  return q;
}

int DareField::get_quality(Large base_id, int eval, int alias) {
  int q = -1;
  if (qualCache != nullptr) {
    q = qualCache->lookup(base_id);
    if (q >= 0) return q;
  }
  if (bField == nullptr) return q;
  q = lookup_basic_empty(base_id);
  if (q < 0) {
    if (eval && !reevaluate_quality_disabled())
      q = reevaluate_internal(base_id);
    else
      eval = 0;
  }
  if (alias == 0 && !bField->is_basic() && bField->has_global_aliases() &&
      (qualCache != nullptr || singleCompare != nullptr) && !alias_quality_disabled())
    q = std::max(q, reevaluate_aliases(base_id, eval));
  return q;
}

// ---------------------------------------------------------------- scores of records

int DareField::record_base_ids(Large record_id, Large* buf, Large** ids, ZodAttach* at, Large* from,
                               Large* to) const {
  *ids = nullptr;
  if (from != nullptr && to != nullptr) *from = *to = 0;
  if (bField == nullptr) return 0;
  VInt n = bField->get_base_ids(record_id, ids, at, buf, kRecordIds, from, to, 0);
  if (n <= 0 || *ids == nullptr) return 0;
  return n > 0x7FFFFFFF ? 0x7FFFFFFF : (int)n;
}

bool DareField::has_empty_value(const Large* ids, int n, ZodAttach* at) const {
  if (n == 0) return true;
  for (int i = 0; i < n; ++i) {
    if (ids[i] == 0) return true;
    const char* s = bField->get_string_by_baseid(ids[i], at);
    if (s == nullptr || s[0] == 0) return true;
  }
  return false;
}

int DareField::reevaluate(Large record_id, bool cache_only, Large* run_from, Large* run_to) {
  Large buf[kRecordIds];
  Large* ids = nullptr;
  ZodAttach at;
  int n = record_base_ids(record_id, buf, &ids, &at, run_from, run_to);
  return reevaluate_ids(ids, n, cache_only);
}

int DareField::reevaluate_ids(const Large* ids, int n, bool cache_only) {
  if (qualCache == nullptr) create_qual_cache();
  int best = -1;
  for (int i = 0; i < n; ++i) {
    if (ids[i] == 0) continue;
    ++reevalCount;
    best = std::max(best, reevaluate_entry(ids[i], cache_only));
  }
  if (best > 0) return reshape(best) * fieldWeight;
  if (singleCompare != nullptr && singleCompare->is_empty()) {
    ZodAttach at;
    return reshape(has_empty_value(ids, n, &at) ? 255 : 0) * fieldWeight;
  }
  if (best == 0 || (best < 0 && n > 0 && ids[0] != 0)) return reshape(0) * fieldWeight;
  int empty = get_empty_conf();
  return (empty < 0 ? FILTER_MISS : empty) * fieldWeight;
}

// ---------------------------------------------------------------- display strings

Large DareField::update_string_cache(Large record_id, DastOptions::AliasDisplay display) {
  if (record_id >= cachedBegin && record_id < cachedEnd && display == cachedDisplay)
    return cachedEnd;
  cacheAt.release();
  cachedString = nullptr;
  // A run the field does not report is the record alone, so callers always
  // move on.
  Large from = record_id, to = record_id + 1;
  if (bField != nullptr)
    cachedString = bField->get_string_by_recordid(record_id, &from, &to, &cacheAt,
                                                  static_cast<AliasDisplay>(display));
  if (!(from <= record_id && record_id < to)) {
    from = record_id;
    to = record_id + 1;
  }
  cachedBegin = from;
  cachedEnd = to;
  cachedDisplay = display;
  return cachedEnd;
}

const char* DareField::get_entry(Large record_id, ZodAttach* at, int* qual, int* best_alias) {
  if (bField == nullptr) {
    if (qual != nullptr) *qual = 0;
    if (best_alias != nullptr) *best_alias = -1;
    return "";
  }
  const char* s = bField->get_string_by_recordid(record_id, nullptr, nullptr, at,
                                                 static_cast<AliasDisplay>(get_display()));
  if (qual == nullptr && best_alias == nullptr) return s;
  Large buf[kRecordIds];
  Large* ids = nullptr;
  ZodAttach local;
  int n = record_base_ids(record_id, buf, &ids, &local);
  int best = 0, index = -1;
  for (int i = 0; i < n; ++i) {
    int q = get_quality(ids[i], 0, 0);
    if (q > best) {
      best = q;
      index = i;
    }
  }
  if (qual != nullptr) *qual = best;
  if (best_alias != nullptr) *best_alias = index;
  return s;
}

const char* DareField::get_control_entry(Large record_id, ZodAttach* at) {
  if (fieldGraph == nullptr || at == nullptr) return nullptr;
  for (int i = 0; i < fieldGraph->get_num_nodes(); ++i) {
    for (const TeraScanGraph::Edge* e = fieldGraph->get_node(i)->get_first_edge(); e != nullptr;
         e = e->get_next()) {
      const TeraResult* r = e->get_result();
      if (r == nullptr) continue;
      for (const TeraCandGroup* g = r->candGroups; g != nullptr; g = g->nextGroup) {
        for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
          if (c->is_frequent()) continue;
          for (TeraCand::Info it(c); it.infoArray != nullptr; it.next())
            if (it.get() + c->shiftVal == record_id)
              return at->attach(TeraCand::shown(c->repString));
        }
      }
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------- context sizes

int DareField::get_num_entries(DastInfoListCache* context) const {
  if (bField != nullptr) {
    int n = bField->get_num_entries(context);
    return n < 0 ? -1 : n;
  }
  const DastInfoList* full = context != nullptr ? context->get_full_list() : nullptr;
  if (full != nullptr && full->get_type() != DastInfoList::NOT_USED) {
    VInt size = full->get_size();
    return size > 0x7FFFFFFF ? 0x7FFFFFFF : (int)size;
  }
  return numRecords - 1;
}

int DareField::update_num_records(const DastBaseRecall* base, DastInfoListCache* context) {
  int n = get_num_entries(context);
  if (n < 0 && base != nullptr) {
    Large records = base->get_num_records();
    n = records == 0 ? 0 : (int)std::min<Large>(records - 1, 0x7FFFFFFF);
  }
  // Without a count and without a base the old number stays.
  if (n >= 0) numRecords = n;
  return numRecords;
}

// ---------------------------------------------------------------- flexform cache

int DareField::create_flex_cache() {
  if (bField == nullptr) return zod_error(__FILE__, __LINE__, "bField", -1, 0, -1);
  if (flexCache != nullptr) flexCache->destroy();
  flexCache = new DastFlexCache(bField->get_all_base_ids());
  return 0;
}

int DareField::cache_query(int from, int len, const char* query, int penalty,
                           DastOptions::Call mode, ZodReporter* rep) {
  if (bField == nullptr || flexCache == nullptr || query == nullptr)
    return zod_error(__FILE__, __LINE__, "flexCache", -1, 0, -1);
  TeraQuery* q = bField->eval(query, mode, 0, rep);
  if (q == nullptr)
    return zod_error(__FILE__, __LINE__, "bField->eval(query, mode, 0, rep)", -1, 0, -1);
  if (flexCache->get_str_fetcher() == nullptr) flexCache->set_str_fetcher(new StrFetcher(bField));
  // The cache keeps the text but does not own it: it lives in the cache's
  // memory, which every holder of the cache keeps alive.
  flexCache->cache_query(q, from, len, flexCache->memAt.attach(query), penalty);
  return 0;
}

int DareField::add_range_query(int from, int to, int quality, int position) {
  if (flexCache == nullptr) return -1;
  flexCache->add_range((Large)from, (Large)to, quality, position);
  return 0;
}

int DareField::flex_cache_insert(Large base_id, int quality, int position, int length) {
  if (flexCache == nullptr) return -1;
  return flexCache->insert(base_id, quality, position, length);
}

int DareField::merge_back_dyn_cache(DastDynFlexCache* dyn) {
  if (flexCache == nullptr || dyn == nullptr) return -1;
  return dyn->merge_back_cache(flexCache);
}

int DareField::flexform_resolve(TeraScanGraph::Edge* edge, int from) {
  DastFlexHits hits;
  const int rc = flexform_resolve_apart(edge, from, &hits);
  cache_flex_hits(hits);
  return rc;
}

int DareField::flexform_resolve_apart(TeraScanGraph::Edge* edge, int from, DastFlexHits* hits) {
  if (edge == nullptr || hits == nullptr) return -1;
  TeraResult* result = edge->detach_result();
  if (result == nullptr) return 0;
  if (bField == nullptr || flexCache == nullptr) {
    edge->replace_result(result);
    return zod_error(__FILE__, __LINE__, "flexCache", -1, 0, -1);
  }
  time_analysis_message(bField->get_name() != nullptr ? bField->get_name() : "", 1, 0, 0, 1, 0);
  int rc = bField->fs_resolve_apart(&result, hits, from, edge->get_target(),
                                    edge->get_options() & TeraScanGraph::AMORTIZE_HITS);
  int put = edge->replace_result(result);
  if (rc < 0)
    return zod_error(__FILE__, __LINE__,
                     "bField->fs_resolve_apart(&result, hits, from, to, amortize)", rc, 0, -1);
  return put;
}

void DareField::cache_flex_hits(const DastFlexHits& hits) {
  if (flexCache != nullptr) hits.write_to(flexCache);
}

// ---------------------------------------------------------------- pessimism

int DareField::set_field_pessimism(int base_field_id, int percentage) {
  if (percentage < 0 || percentage > 100) {
    ZodReporter::ev_wprintf(ZodReporter::use_default(),
                            "Pessimism %i is not within valid range 0 <= pessimism <= 100",
                            percentage);
    return -1;
  }
  // The table holds the fields of a base of at most 64 fields.
  if (base_field_id < 0 || base_field_id >= NUM_PESSIMISM) {
    ZodReporter::ev_wprintf(ZodReporter::use_default(),
                            "Field id %i is not within valid range 0 <= id < %i", base_field_id,
                            NUM_PESSIMISM);
    return -1;
  }
  base_value_pessimism[base_field_id].store(percentage, std::memory_order_relaxed);
  return 0;
}

int DareField::get_field_pessimism(int base_field_id) {
  if (base_field_id < 0 || base_field_id >= NUM_PESSIMISM) return 0;
  return base_value_pessimism[base_field_id].load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------- StrFetcher

const char* StrFetcher::get_str(Large base_id, ZodAttach* at) {
  return baseField != nullptr ? baseField->get_string_by_baseid(base_id, at) : nullptr;
}
