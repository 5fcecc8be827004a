// Flexform hit caches of one field and their per-worker dynamic twins.
#include "kernel/dast/dast_flex_cache.h"

#include <cstring>
#include <string>

#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_rescale.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_two_step_array.h"

namespace {

typedef TwoStepArray<CacheEntry*> HeadArray;

constexpr int kMaxPosition = 0xFFFF;
constexpr int kMaxLength = 0xFF;
constexpr uint32_t kWeightBits = 0xFFFF;

// A hit's fields fit the entry's widths; a quality above 255 counts as 255.
bool fit_hit(int quality, int position, int length, int* clamped) {
  if (quality < 0 || position < 0 || position > kMaxPosition || length < 0 || length > kMaxLength)
    return false;
  *clamped = quality > 255 ? 255 : quality;
  return true;
}

// The bits of positions pos .. pos + len - 1 that a mask can hold.
Mask position_bits(int pos, int len) {
  Mask m = 0;
  for (int p = pos < 0 ? 0 : pos; p < pos + len && p < DastFlexCache::MAX_POSITIONS; ++p)
    m |= (Mask)1 << p;
  return m;
}

int rescaled(const TeraRescale* rescale, int quality) {
  return rescale != nullptr ? rescale->rescale(quality) : quality;
}

// The gain of one entry over the part weights; positions the same output
// field holds count nothing.
int64_t entry_gain(const CacheEntry* e, int value, const uint32_t* part_weights, int weight,
                   int field_id) {
  int64_t share = (int64_t)weight * value / e->hitLength;
  int64_t gain = 0;
  int end = e->hitPosition + e->hitLength;
  for (int p = e->hitPosition; p < end && p < DastFlexCache::MAX_POSITIONS; ++p) {
    uint32_t word = part_weights[p];
    if (word != 0 && (int)(word >> 24) == field_id) continue;
    int64_t d = share - (int64_t)(word & kWeightBits);
    if (d >= 0) gain += d;
  }
  return gain;
}

// Step of the scoring lookup over one list, continuing the best so far.
void score_list(const CacheEntry* list, Mask* mask, const uint32_t* part_weights, int weight,
                const TeraRescale* rescale, int field_id, int64_t* best_gain, int* best_qual) {
  for (const CacheEntry* e = list; e != nullptr; e = e->next) {
    if (e->hitLength == 0) continue;
    int value = rescaled(rescale, e->hitQuality);
    int64_t gain = entry_gain(e, value, part_weights, weight, field_id);
    if (gain > 0 && gain > *best_gain) {
      *best_gain = gain;
      *best_qual = value;
      *mask = position_bits(e->hitPosition, e->hitLength);
    }
  }
}

int best_plain(const CacheEntry* list, int best) {
  for (const CacheEntry* e = list; e != nullptr; e = e->next)
    if (e->hitQuality > best) best = e->hitQuality;
  return best;
}

// Frequent candidates, interval lists and candidates without ids name no
// base ids; a candidate of one index entry names that entry.
int base_ids_of(const TeraCand* cand, const Large** ids, Large* single) {
  if (cand->is_frequent()) return 0;
  if (!cand->is_inline() && cand->infoArray == nullptr) {
    if (cand->entryNumber <= 0) return 0;
    *single = (Large)cand->entryNumber;
    *ids = single;
    return 1;
  }
  if (!cand->has_values()) return 0;
  int n = cand->get(ids);
  if (n <= 0 || *ids == nullptr) return 0;
  if (n >= 3 && (*ids)[0] == 0) return 0;
  return n;
}

bool bad_span(int from, int to) {
  return from < 0 || from > kMaxPosition || to < from || to - from > kMaxLength;
}

}  // namespace

// ---------------------------------------------------------------- QueryCache

int QueryCache::compare(Large base_id, const DastFlexCache* cache, DastDynFlexCache* dyn,
                        int field_id) {
  if (queryObj == nullptr || dyn == nullptr) return 0;
  const char* str = nullptr;
  int q = queryObj->compare(base_id);
  if (q < 0) {
    str = cache->get_string(base_id, dyn->get_local_attach());
    if (str == nullptr) return 0;
    q = queryObj->compare(str);
  }
  q -= detectorPenalty;
  if (q < 1) return q;
  if (q > 255) q = 255;
  if (str == nullptr) str = cache->get_string(base_id, dyn->get_local_attach());
  // A hit the graph cannot record is reported there and still counts now.
  dyn->insert(base_id, q, hitPos, hitLen, str, detectorQuery, field_id);
  return q;
}

bool QueryCache::accept(const uint32_t* part_weights, int weight, int value) const {
  int64_t limit = (int64_t)weight * value;
  for (int p = hitPos; p < hitPos + hitLen; ++p) {
    if (p < 0 || p >= DastFlexCache::MAX_POSITIONS) continue;
    if ((int64_t)part_weights[p] >= limit) return false;
  }
  return true;
}

int QueryCache::lookup(Large base_id, Mask* mask, const uint32_t* part_weights, int weight,
                       const DastFlexCache* cache, DastDynFlexCache* dyn,
                       const TeraRescale* rescale, int field_id, int* best_qual) {
  int q = compare(base_id, cache, dyn, field_id);
  if (q < 1) return -1;
  int value = rescaled(rescale, q);
  if (value <= *best_qual || !accept(part_weights, weight, value)) return -1;
  *best_qual = value;
  *mask = position_bits(hitPos, hitLen);
  return value;
}

int QueryCache::lookup(Large base_id, const DastFlexCache* cache, DastDynFlexCache* dyn,
                       int field_id, int* best_qual) {
  int q = compare(base_id, cache, dyn, field_id);
  if (q < 1) return -1;
  if (q > *best_qual) *best_qual = q;
  return q;
}

void QueryCache::drop(QueryCache* node) {
  // Iterative, so that a long chain cannot exhaust the stack.
  while (node != nullptr && --node->refCount <= 0) {
    QueryCache* next = node->nextQuery;
    if (node->queryObj) node->queryObj->unref();
    delete node;
    node = next;
  }
}

// ---------------------------------------------------------------- RangeCache

int RangeCache::lookup(Large base_id, Mask* mask, const uint32_t* part_weights, int weight,
                       const TeraRescale* rescale, int field_id, int64_t* best_gain,
                       int* best_qual) const {
  (void)field_id;
  if (!holds(base_id) || hitQual < *best_qual) return -1;
  if (queryPos < 0 || queryPos >= DastFlexCache::MAX_POSITIONS) return -1;
  int value = rescaled(rescale, hitQual);
  if (value <= 0) return -1;
  int64_t gain = (int64_t)weight * value - (int64_t)(part_weights[queryPos] & kWeightBits);
  if (gain <= 0 || gain <= *best_gain) return -1;
  *best_gain = gain;
  *best_qual = value;
  *mask = (Mask)1 << queryPos;
  return value;
}

int RangeCache::lookup(Large base_id, int* best_qual) const {
  if (holds(base_id) && hitQual > *best_qual) *best_qual = hitQual;
  return *best_qual;
}

void RangeCache::drop(RangeCache* node) {
  while (node != nullptr && --node->refCount <= 0) {
    RangeCache* next = node->nextRange;
    delete node;
    node = next;
  }
}

// ---------------------------------------------------------------- DastFlexCache

DastFlexCache::DastFlexCache(Large num_base_ids) : maxEntryIdx(num_base_ids) {
  if (num_base_ids >= TWO_STEP_FROM) {
    intArrayCache = new (memAt.alloc(sizeof(HeadArray)))
        HeadArray(0, num_base_ids, (CacheEntry*)nullptr, &memAt);
  } else {
    size_t n = num_base_ids > 0 ? (size_t)num_base_ids : 1;
    intSimpleCache = (CacheEntry**)memAt.calloc(n * sizeof(CacheEntry*));
  }
}

DastFlexCache::~DastFlexCache() {
  // The heads, blocks and entries live in memAt, released with it.
  intArrayCache = nullptr;
  intSimpleCache = nullptr;
  delete strFetcher;
  QueryCache::drop(queryList);
  RangeCache::drop(rangeList);
}

DastFlexCache* DastFlexCache::reference() {
  ++refCount;
  return this;
}

int DastFlexCache::destroy() {
  int left = --refCount;
  if (left <= 0) {
    delete this;
    return 0;
  }
  return left;
}

Large DastFlexCache::num_blocks() const {
  if (intArrayCache == nullptr) return 0;
  return ((intArrayCache->maxValue - intArrayCache->minValue) >> HeadArray::BLOCK_BITS) + 1;
}

const CacheEntry* DastFlexCache::get_list(Large base_id) const {
  if (base_id >= maxEntryIdx) return nullptr;
  if (intSimpleCache) return intSimpleCache[base_id];
  return intArrayCache->get(base_id);
}

void DastFlexCache::set_list(Large base_id, CacheEntry* list) {
  if (intSimpleCache)
    intSimpleCache[base_id] = list;
  else
    intArrayCache->set(base_id, list);
}

CacheEntry* DastFlexCache::new_entry(CacheEntry* next, int quality, int position, int length) {
  CacheEntry* e = (CacheEntry*)memAt.alloc(sizeof(CacheEntry));
  e->next = next;
  e->hitPosition = (uint16_t)position;
  e->hitLength = (uint8_t)length;
  e->hitQuality = (uint8_t)quality;
  return e;
}

int DastFlexCache::insert(Large base_id, int quality, int position, int length) {
  int q = 0;
  if (base_id >= maxEntryIdx || !fit_hit(quality, position, length, &q)) return 0;
  set_list(base_id, new_entry(const_cast<CacheEntry*>(get_list(base_id)), q, position, length));
  return 1;
}

CacheEntry* DastFlexCache::merge_entry(CacheEntry* list, const CacheEntry* entry) {
  for (CacheEntry* e = list; e != nullptr; e = e->next) {
    if (e->hitPosition == entry->hitPosition && e->hitLength == entry->hitLength) {
      if (entry->hitQuality > e->hitQuality) e->hitQuality = entry->hitQuality;
      return list;
    }
  }
  return new_entry(list, entry->hitQuality, entry->hitPosition, entry->hitLength);
}

CacheEntry* DastFlexCache::merge_entry_list(CacheEntry* list, const CacheEntry* other,
                                            const CacheEntry* stop) {
  for (const CacheEntry* e = other; e != nullptr && e != stop; e = e->next)
    list = merge_entry(list, e);
  return list;
}

void DastFlexCache::insert_cache_entry(Large base_id, const CacheEntry* list) {
  if (list == nullptr || base_id >= maxEntryIdx) return;
  CacheEntry* mine = const_cast<CacheEntry*>(get_list(base_id));
  set_list(base_id, merge_entry_list(mine, list, nullptr));
}

int DastFlexHits::add_primary_results(const TeraResult* result, int from, int to,
                                      Large offset) {
  if (result == nullptr) return 0;
  if (bad_span(from, to)) return ZOD_ERROR("0 <= from <= to <= from + 255", -1, -1);
  for (const TeraCandGroup* g = result->candGroups; g; g = g->nextGroup) {
    for (const TeraCand* c = g->candList; c; c = c->nextCand) {
      const Large* ids = nullptr;
      Large single = 0;
      int n = base_ids_of(c, &ids, &single);
      for (int i = 0; i < n; ++i) hits.push_back({ids[i] + offset, g->candValue, from, to - from});
    }
  }
  return 0;
}

int DastFlexHits::add_primary_results(const DastBaseIdTree* tree, int from, int to,
                                      Large offset) {
  if (tree == nullptr) return 0;
  if (bad_span(from, to)) return ZOD_ERROR("0 <= from <= to <= from + 255", -1, -1);
  tree->for_each([&](VInt key, DastCacheElement e) {
    // What DastFlexCache::exec inserts.
    if (e.cachedQual >= 1) hits.push_back({(Large)key + offset, e.cachedQual, from, to - from});
    return 0;
  });
  return 0;
}

void DastFlexHits::write_to(DastFlexCache* cache) const {
  for (const Hit& h : hits) cache->insert(h.baseId, h.quality, h.position, h.length);
}

namespace {

// The hits of `source` through a list of their own, as a resolution kept
// apart writes them.
template <class Source>
int cache_through_hits(DastFlexCache* cache, const Source* source, int from, int to,
                       Large offset) {
  DastFlexHits hits;
  if (hits.add_primary_results(source, from, to, offset) < 0) return -1;
  hits.write_to(cache);
  return 0;
}

}  // namespace

int DastFlexCache::cache_primary_results(const TeraResult* result, int from, int to,
                                         Large offset) {
  return cache_through_hits(this, result, from, to, offset);
}

int DastFlexCache::cache_primary_results(const DastBaseIdTree* tree, int from, int to,
                                         Large offset) {
  return cache_through_hits(this, tree, from, to, offset);
}

int DastFlexCache::exec(Large base_id, DastCacheElement element, Large offset, int position,
                        int length) {
  if (element.cachedQual >= 1) insert(base_id + offset, element.cachedQual, position, length);
  return 0;
}

void DastFlexCache::add_range(Large from_bid, Large to_bid, int quality, int query_pos) {
  rangeList = new RangeCache(rangeList, from_bid, to_bid, quality, query_pos);
}

void DastFlexCache::cache_query(TeraQuery* query, int from, int len, const char* query_text,
                                int penalty) {
  queryList = new QueryCache(queryList, query, from, len, query_text, penalty);
}

const char* DastFlexCache::get_string(Large base_id, ZodAttach* at) const {
  return strFetcher != nullptr ? strFetcher->get_str(base_id, at) : nullptr;
}

void DastFlexCache::set_str_fetcher(CacheStrFetcher* fetcher) {
  if (fetcher == strFetcher) return;
  delete strFetcher;
  strFetcher = fetcher;
}

int DastFlexCache::lookup(Large base_id, Mask* mask, const uint32_t* part_weights, int weight,
                          DastDynFlexCache* dyn, const TeraRescale* rescale, int field_id) const {
  int best_qual = -1;
  int64_t best_gain = 0;
  Mask found = 0;
  score_list(get_list(base_id), &found, part_weights, weight, rescale, field_id, &best_gain,
             &best_qual);
  for (const RangeCache* r = rangeList; r != nullptr; r = r->nextRange)
    r->lookup(base_id, &found, part_weights, weight, rescale, field_id, &best_gain, &best_qual);
  if (best_qual <= 0 && dyn != nullptr) {
    score_list(dyn->lookup(base_id), &found, part_weights, weight, rescale, field_id, &best_gain,
               &best_qual);
    if (best_qual <= 0)
      for (QueryCache* q = queryList; q != nullptr; q = q->nextQuery)
        q->lookup(base_id, &found, part_weights, weight, this, dyn, rescale, field_id, &best_qual);
  }
  if (mask != nullptr) *mask = found;
  return best_qual;
}

int DastFlexCache::lookup(Large base_id, DastDynFlexCache* dyn, int field_id) const {
  int best = best_plain(get_list(base_id), -1);
  for (const RangeCache* r = rangeList; r != nullptr; r = r->nextRange) r->lookup(base_id, &best);
  if (best <= 0 && dyn != nullptr) {
    best = best_plain(dyn->lookup(base_id), best);
    if (best <= 0)
      for (QueryCache* q = queryList; q != nullptr; q = q->nextQuery)
        q->lookup(base_id, this, dyn, field_id, &best);
  }
  return best;
}

int DastFlexCache::merge(DastFlexCache* other) {
  if (other == nullptr || other == this) return 0;
  if (is_two_step() && other->is_two_step()) return merge_two_step(other);
  if (is_two_step() != other->is_two_step() || maxEntryIdx != other->maxEntryIdx)
    return ZOD_ERROR("maxEntryIdx == other->maxEntryIdx", -1, -1);
  for (Large b = 0; b < maxEntryIdx; ++b)
    if (other->intSimpleCache[b] != nullptr)
      intSimpleCache[b] = merge_entry_list(intSimpleCache[b], other->intSimpleCache[b], nullptr);
  return 0;
}

int DastFlexCache::merge_two_step(DastFlexCache* other) {
  const HeadArray* src = other->intArrayCache;
  HeadArray* dst = intArrayCache;
  if (src->minValue != dst->minValue || src->maxValue != dst->maxValue)
    return ZOD_ERROR(
        "this->intArrayCache->merge(other->intArrayCache, [&](CacheEntry* vala, CacheEntry* valb, "
        "CacheEntry *def){ return merge_entry_list(vala, valb,def); })",
        -1, -1);
  Large blocks = num_blocks();
  for (Large b = 0; b < blocks; ++b) {
    CacheEntry** theirs = src->masterArray[b];
    if (theirs == nullptr) continue;
    CacheEntry**& mine = dst->masterArray[b];
    if (mine == nullptr) {
      // Copies of the other's lists, so that neither cache points into the
      // other's memory.
      mine = (CacheEntry**)memAt.alloc(sizeof(CacheEntry*) * HeadArray::BLOCK_SIZE);
      memcpy((void*)mine, (const void*)dst->defArray, sizeof(CacheEntry*) * HeadArray::BLOCK_SIZE);
    }
    for (Large i = 0; i < HeadArray::BLOCK_SIZE; ++i)
      if (theirs[i] != nullptr) mine[i] = merge_entry_list(mine[i], theirs[i], nullptr);
  }
  return 0;
}

// ---------------------------------------------------------------- DastDynFlexCache

DastDynFlexCache::DastDynFlexCache(Large max_entries, int num_parts)
    : dynCache(nullptr), maxEntryIdx(max_entries) {
  fieldGraph = new TeraScanGraph(0, nullptr, 128, TeraResult::MAX_NUM_CANDS, 255, 0);
  fieldGraph->init(num_parts >= 0 ? num_parts + 1 : 1);
}

DastDynFlexCache::DastDynFlexCache(Large max_entries, const TeraScanGraph* graph)
    : dynCache(nullptr), maxEntryIdx(max_entries) {
  if (graph != nullptr) {
    fieldGraph = new TeraScanGraph(graph, true);
  } else {
    fieldGraph = new TeraScanGraph(0, nullptr, 128, TeraResult::MAX_NUM_CANDS, 255, 0);
    fieldGraph->init(1);
  }
}

DastDynFlexCache::~DastDynFlexCache() {
  dynCache.remove();
  fieldGraph->unref();
}

DastDynFlexCache* DastDynFlexCache::clone() const {
  return new DastDynFlexCache(maxEntryIdx, fieldGraph);
}

int DastDynFlexCache::insert(Large base_id, int quality, int position, int length) {
  int q = 0;
  if (!fit_hit(quality, position, length, &q)) return 0;
  CacheEntry*& head = dynCache[(VInt)base_id];
  CacheEntry* e = (CacheEntry*)memAt.alloc(sizeof(CacheEntry));
  e->next = head;
  e->hitPosition = (uint16_t)position;
  e->hitLength = (uint8_t)length;
  e->hitQuality = (uint8_t)q;
  head = e;
  return 1;
}

int DastDynFlexCache::insert(Large base_id, int quality, int position, int length,
                             const char* str, const char* query_text, int field_id) {
  int q = 0;
  if (!fit_hit(quality, position, length, &q)) return ZOD_ERROR("fit_hit(quality, position, length)", -1, -1);
  int to = position + length;
  TeraScanGraph::Edge* edge = fieldGraph->get_edge(position, to, field_id, 0, 0);
  if (edge == nullptr) edge = fieldGraph->create_edge(position, to, query_text, field_id, 0, 0);
  if (edge == nullptr)
    return ZOD_ERROR("edge = fieldGraph->create_edge(position, to, query_text, field_id, 0, 0)",
                     -1, -1);
  TeraResult* res = edge->get_result();
  if (res == nullptr) return ZOD_ERROR("res = edge->get_result()", -1, -1);
  std::string rep = TeraCand::shown(str);
  rep += '|';
  rep += TeraCand::shown(query_text);
  res->add(q, TeraCand::create_frequent_cand(res->attach(rep.c_str(), (long)rep.size())));
  insert(base_id, q, position, length);
  return 0;
}

int DastDynFlexCache::insert(Large base_id, CacheEntry* list) {
  if (list == nullptr) return 0;
  CacheEntry*& head = dynCache[(VInt)base_id];
  if (head == nullptr) {
    head = list;
    return 0;
  }
  CacheEntry* tail = head;
  while (tail->next != nullptr) tail = tail->next;
  tail->next = list;
  return 0;
}

CacheEntry* DastDynFlexCache::lookup(Large base_id) {
  AVLMap<CacheEntry*>::Node* n = dynCache.search((VInt)base_id);
  return n != nullptr ? n->avlValue : nullptr;
}

int DastDynFlexCache::merge(DastDynFlexCache* other) {
  if (other == nullptr || other == this) return 0;
  other->dynCache.remove([this](VInt key, CacheEntry* list) {
    insert((Large)key, list);
    return 0;
  });
  memAt.merge(&other->memAt);
  return 0;
}

int DastDynFlexCache::merge_back_cache(DastFlexCache* cache) {
  if (cache == nullptr) return 0;
  dynCache.remove([cache](VInt key, CacheEntry* list) {
    cache->insert_cache_entry((Large)key, list);
    return 0;
  });
  cache->memAt.merge(&memAt);
  return 0;
}

int DastDynFlexCache::merge_back_graph(TeraScanGraph* graph) {
  if (graph == nullptr || graph == fieldGraph) return 0;
  fieldGraph->incr_ref();
  return graph->merge_nodes(fieldGraph);
}
