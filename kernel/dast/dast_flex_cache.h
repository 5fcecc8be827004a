// Flexform hit caches: per field of one flexform request, which query
// positions each base id of the field was found at and with what quality,
// so that scoring a candidate record only has to look its base ids up.
//
// DastFlexCache holds the primary recall hits of every query part, base-id
// ranges that count as hits of one query position, and detection queries
// evaluated lazily for base ids the recall did not find. DastDynFlexCache is
// a small per-worker cache of hits computed during an evaluation, with its
// own re-evaluation scan graph; its hits are merged back into the field's
// DastFlexCache.
//
// Ownership: a DastFlexCache is reference counted (`reference`, `destroy`);
// its entries live in its `memAt` and are never freed singly; it owns its
// string fetcher, the two-step array and one reference of every cached
// query. A DastDynFlexCache owns its entries, the strings fetched during
// lookups (`locAt`) and its re-evaluation graph. Entries merged from another
// cache are copied, so neither cache ever points into the other's memory.
//
// Threads: no lock. Lookups do not change a DastFlexCache (what its query
// nodes compute goes into the caller's DastDynFlexCache), so several workers
// may look one cache up at once, each with its own dynamic cache, as far as
// the cached queries and the string fetcher allow concurrent calls; filling
// and merging take one caller at a time. A DastDynFlexCache belongs to one
// worker.
#ifndef DAST_FLEX_CACHE_H
#define DAST_FLEX_CACHE_H

#include <cstdint>
#include <vector>

#include "kernel/dast/dast_quality_cache.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_types.h"

class TeraQuery;
class TeraRescale;
class TeraResult;
class TeraScanGraph;
template <class T> class TwoStepArray;

// One hit of a base id; the hits of a base id form a list, newest first.
// Two entries are the same hit when position and length are equal.
struct CacheEntry {
  CacheEntry* next;
  uint16_t hitPosition;  // first query position covered
  uint8_t hitLength;     // number of query positions covered
  uint8_t hitQuality;    // 0..255
};

// Gives the field string of a base id, in memory owned by `at`; null when
// the base id has none.
class CacheStrFetcher {
public:
  virtual ~CacheStrFetcher() = default;
  virtual const char* get_str(Large base_id, ZodAttach* at) = 0;
};

class DastDynFlexCache;
class DastFlexCache;

// A detection query that re-evaluates base ids the recall did not find.
class QueryCache {
public:
  QueryCache* nextQuery;
  TeraQuery* queryObj;        // one reference owned by the node
  int hitPos;                 // first query position
  int hitLen;                 // positions covered
  int detectorPenalty;        // subtracted from every quality the query gives
  const char* detectorQuery;  // the query text, not owned
  int refCount;               // 1 at creation

  QueryCache(QueryCache* next, TeraQuery* query, int pos, int len, const char* text, int penalty)
      : nextQuery(next), queryObj(query), hitPos(pos), hitLen(len), detectorPenalty(penalty),
        detectorQuery(text), refCount(1) {}
  QueryCache(const QueryCache&) = delete;
  QueryCache& operator=(const QueryCache&) = delete;

  // The quality the query gives `base_id` after the penalty (the field
  // string fetched by `cache` into `dyn`'s owner when the query cannot
  // compare ids); a positive quality is recorded in `dyn`. 0 or below: none.
  int compare(Large base_id, const DastFlexCache* cache, DastDynFlexCache* dyn, int field_id);
  // Scoring form: the rescaled value when it beats *best_qual and `accept`
  // holds (then *best_qual and *mask are set), else -1.
  int lookup(Large base_id, Mask* mask, const uint32_t* part_weights, int weight,
             const DastFlexCache* cache, DastDynFlexCache* dyn, const TeraRescale* rescale,
             int field_id, int* best_qual);
  // Plain form: raises *best_qual to the penalised quality; that quality, or
  // -1 for none.
  int lookup(Large base_id, const DastFlexCache* cache, DastDynFlexCache* dyn, int field_id,
             int* best_qual);
  // Every position the node covers holds a part-weight word below
  // weight * value.
  bool accept(const uint32_t* part_weights, int weight, int value) const;
  // Drops one reference; at 0 releases the query, passes the drop on to the
  // next node and frees this one.
  static void drop(QueryCache* node);
};

// The base ids fromBid .. toBid - 1 count as hits of one query position.
class RangeCache {
public:
  RangeCache* nextRange;
  Large fromBid;
  Large toBid;
  int hitQual;
  int queryPos;
  int refCount;  // 1 at creation

  RangeCache(RangeCache* next, Large from, Large to, int qual, int pos)
      : nextRange(next), fromBid(from), toBid(to), hitQual(qual), queryPos(pos), refCount(1) {}
  RangeCache(const RangeCache&) = delete;
  RangeCache& operator=(const RangeCache&) = delete;

  bool holds(Large base_id) const { return base_id >= fromBid && base_id < toBid; }
  // Scoring form: the rescaled value when the range scores better than the
  // best so far (then best gain, quality and mask are set), else -1.
  int lookup(Large base_id, Mask* mask, const uint32_t* part_weights, int weight,
             const TeraRescale* rescale, int field_id, int64_t* best_gain, int* best_qual) const;
  // Plain form: inside the range a better hitQual becomes the best.
  int lookup(Large base_id, int* best_qual) const;
  static void drop(RangeCache* node);
};

// The hits a resolution would cache, kept to be written into a cache
// later and in a set order: edges resolved side by side write theirs in the
// edges' order, as one resolution after another would.
class DastFlexHits {
public:
  // What DastFlexCache::cache_primary_results inserts, in its order. 0, or
  // -1 (reported, nothing kept) for a span the cache cannot hold.
  int add_primary_results(const TeraResult* result, int from, int to, Large offset);
  int add_primary_results(const DastBaseIdTree* tree, int from, int to, Large offset);
  // Inserts the hits into `cache` in the order they came.
  void write_to(DastFlexCache* cache) const;
  size_t size() const { return hits.size(); }

private:
  struct Hit {
    Large baseId;
    int quality;
    int position;
    int length;
  };
  std::vector<Hit> hits;
};

class DastFlexCache {
public:
  // From this many base ids on the heads live in a two-step array.
  static constexpr Large TWO_STEP_FROM = 500000;
  // Query positions a position mask can hold.
  static constexpr int MAX_POSITIONS = 64;

  ZodMerge memAt;
  Large maxEntryIdx;
  CacheStrFetcher* strFetcher = nullptr;
  TwoStepArray<CacheEntry*>* intArrayCache = nullptr;
  CacheEntry** intSimpleCache = nullptr;
  QueryCache* queryList = nullptr;
  RangeCache* rangeList = nullptr;
  int refCount = 1;

  explicit DastFlexCache(Large num_base_ids);
  DastFlexCache(const DastFlexCache&) = delete;
  DastFlexCache& operator=(const DastFlexCache&) = delete;

  // One more reference; this cache.
  DastFlexCache* reference();
  // Drops one reference, deleting the cache at zero; the remaining count.
  int destroy();

  // A new entry at the head of the base id's list (no check for an equal
  // hit). 1; 0 (nothing stored) for a base id outside the cache.
  int insert(Large base_id, int quality, int position, int length);
  // Merges `list` (copied) into the base id's list; nothing for an empty
  // list or a base id outside the cache.
  void insert_cache_entry(Large base_id, const CacheEntry* list);
  // The list with `entry` merged in: an equal hit keeps the better quality,
  // else a copy of the entry heads the list.
  CacheEntry* merge_entry(CacheEntry* list, const CacheEntry* entry);
  // Every entry of `other` up to (not including) `stop` (null: all) merged
  // into `list`, in order; the new head.
  CacheEntry* merge_entry_list(CacheEntry* list, const CacheEntry* other, const CacheEntry* stop);

  // A query part's primary hits for positions from .. to - 1, base ids
  // shifted by offset. 0.
  int cache_primary_results(const TeraResult* result, int from, int to, Large offset);
  int cache_primary_results(const DastBaseIdTree* tree, int from, int to, Large offset);
  // Inserts the element's cached quality when it is at least 1. 0.
  int exec(Large base_id, DastCacheElement element, Large offset, int position, int length);

  // The base ids from .. to - 1 count as hits of quality `quality` at one
  // query position.
  void add_range(Large from_bid, Large to_bid, int quality, int query_pos);
  // Takes over the caller's reference on `query`.
  void cache_query(TeraQuery* query, int from, int len, const char* query_text, int penalty);
  bool has_queries() const { return queryList != nullptr; }

  // Scoring lookup: the rescaled quality of the hit that gains most over the
  // part weights (one word per query position: low 16 bits the weight given,
  // top 8 bits the holding output field, 0 free); *mask receives that hit's
  // positions. -1 (or a value of 0 or less) when nothing scores.
  // Requires: part_weights holds a word for every position below
  // MAX_POSITIONS that a hit of this cache covers.
  int lookup(Large base_id, Mask* mask, const uint32_t* part_weights, int weight,
             DastDynFlexCache* dyn, const TeraRescale* rescale, int field_id) const;
  // The best plain quality of the base id, -1 for none.
  int lookup(Large base_id, DastDynFlexCache* dyn, int field_id) const;

  // Takes the other cache's hits (copied). 0 (also for itself), or -1
  // (reported, nothing merged) when the two differ in layout.
  int merge(DastFlexCache* other);

  // The string fetcher's answer; null without a fetcher.
  const char* get_string(Large base_id, ZodAttach* at) const;
  // Installs (and takes over) a string fetcher, deleting an earlier one.
  void set_str_fetcher(CacheStrFetcher* fetcher);
  CacheStrFetcher* get_str_fetcher() const { return strFetcher; }

  // The base id's list; null when empty.
  const CacheEntry* get_list(Large base_id) const;
  bool is_two_step() const { return intArrayCache != nullptr; }
  // Block pointers of the two-step kind, else 0.
  Large num_blocks() const;
  // The highest entry index cached; read by tests only.
  Large test_max_entry_idx() const { return maxEntryIdx; }

private:
  ~DastFlexCache();  // through destroy
  void set_list(Large base_id, CacheEntry* list);
  CacheEntry* new_entry(CacheEntry* next, int quality, int position, int length);
  int merge_two_step(DastFlexCache* other);
};

class DastDynFlexCache {
public:
  ZodMerge memAt;
  ZodAttach locAt;
  AVLMap<CacheEntry*> dynCache;
  TeraScanGraph* fieldGraph;
  Large maxEntryIdx;

  // An empty cache with a re-evaluation graph of num_parts + 1 nodes.
  DastDynFlexCache(Large max_entries, int num_parts);
  // An empty cache with a copy of the graph's structure (no edges).
  DastDynFlexCache(Large max_entries, const TeraScanGraph* graph);
  DastDynFlexCache(const DastDynFlexCache&) = delete;
  DastDynFlexCache& operator=(const DastDynFlexCache&) = delete;
  ~DastDynFlexCache();

  // A new empty cache of this count and graph structure (the caller's).
  DastDynFlexCache* clone() const;

  // A new entry at the head of the base id's list. 1.
  int insert(Large base_id, int quality, int position, int length);
  // Records the hit in the re-evaluation graph (a frequent candidate whose
  // string is `str` and the query text joined by '|'), then inserts it. 0,
  // or -1 (reported, nothing inserted).
  int insert(Large base_id, int quality, int position, int length, const char* str,
             const char* query_text, int field_id);
  // Gives the base id `list`, or appends it behind the existing list.
  int insert(Large base_id, CacheEntry* list);
  // The base id's list or null.
  CacheEntry* lookup(Large base_id);

  // Takes every list of `other` (emptied) and its memory. 0.
  int merge(DastDynFlexCache* other);
  // Hands every list to `cache` (equal hits keep the better quality) and
  // empties the tree. 0.
  int merge_back_cache(DastFlexCache* cache);
  // Merges the re-evaluation graph's nodes into `graph`; the new node count.
  int merge_back_graph(TeraScanGraph* graph);

  ZodAttach* get_local_attach() { return &locAt; }
  TeraScanGraph* get_graph() const { return fieldGraph; }
};

#endif
