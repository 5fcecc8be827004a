// DareField: the evaluation state of one session field during a search.
// It binds the session field to a base field (`bField`, not owned), keeps
// the score table that maps a quality 0..255 to the field's score, caches
// qualities per base id and flexform hits, holds the query that
// re-evaluates single records, and caches the display string of the last
// run of records it was asked for.
//
// Ownership: owns the score table, the quality cache and its memory
// owners; holds one reference on the flexform cache and one on the
// evaluation query. The base field, the session field configuration and
// the scan graph outlive it.
// Threads: one thread at a time; parallel parts work on clones that are
// merged back (a clone shares the flexform cache and the evaluation query,
// which are only read while the parts run, and may share the quality cache,
// which then takes concurrent raises). The pessimism table is
// process-wide: written by the faces, read during evaluations without a lock.
//
// StrFetcher: the string source a flexform cache uses for the base ids of
// this field's base field.
#ifndef DARE_FIELD_H
#define DARE_FIELD_H

#include "kernel/dare/dare_session_field.h"
#include "kernel/dast/dast_flex_cache.h"
#include "kernel/dast/dast_options.h"
#include "kernel/tera/tera_rescale.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_alloc.h"

class DastBaseFieldRecall;
class DastBaseIdTokens;
class DastBaseRecall;
class DastInfoListCache;
class DastQualityCache;
class TeraQuery;
class TeraResult;
class ZodReporter;

class DareField {
public:
  static constexpr int NUM_PESSIMISM = 64;
  // Slot value of a filter field without a match.
  static constexpr int FILTER_MISS = -1000000;

  int bfieldID;
  DastBaseFieldRecall* bField;
  TeraRescale* rescaleShape = nullptr;
  int inhibitEval = 0;
  int16_t emptyQual = 0;
  const DareSessionFieldConfig* sessionFieldConfig;
  TeraRescaleConfig rescaleConfig;
  ZodAttach reevalAt;
  TeraScanGraph* fieldGraph = nullptr;
  DastQualityCache* qualCache = nullptr;
  bool cacheShared = false;  // qualCache is the original's (share_cache_of)
  bool rescaleShared = false;  // rescaleShape is the original's (a clone's)
  bool compareShared = false;  // singleCompare is the original's (a clone's)
  DastFlexCache* flexCache = nullptr;
  TeraQuery* singleCompare = nullptr;
  DastBaseIdTokens* reevalTokens = nullptr;  // the token table the last miss read
  // Whether bField's method is a words method, as compared for this base
  // field (null: not yet): a miss asked it at every base id.
  const DastBaseFieldRecall* wordsCheckedFor = nullptr;
  bool wordsMethod = false;
  int fieldWeight = 100;
  int logicId = -1;
  int baseValue = -1;
  int rawBase = -1;
  int reevalCount = 0;
  int cacheMisses = 0;
  int numRecords;
  ZodAttach cacheAt;
  const char* cachedString = nullptr;
  DastOptions::AliasDisplay cachedDisplay = DastOptions::ALL;
  Large cachedBegin = 0;
  Large cachedEnd = 0;

  DareField(int base_id, DastBaseFieldRecall* base_field, const DareSessionFieldConfig* config,
            int num_records);
  explicit DareField(const DareField* orig);
  DareField(const DareField&) = delete;
  DareField& operator=(const DareField&) = delete;
  ~DareField();

  void copy(const DareField* orig);
  // A copy for a parallel part. Without `with_cache` its quality cache is
  // made later by copy_cache_of, which only reads the original: the parts
  // then copy their caches side by side. The copy reads the original's
  // rescale table and evaluation query, which it holds no reference on: it
  // must not outlive the original. Without a flex cache, whose count it
  // raises, it only reads the original: the parts may clone side by side.
  DareField* clone(bool with_cache = true) const;
  void copy_cache_of(const DareField* orig);
  // Uses the original's quality cache instead of a copy (its concurrent
  // mode is the caller's to set); the clone neither merges nor deletes it.
  void share_cache_of(DareField* orig);
  // Takes a part's counts and caches; without `with_cache` all but the
  // quality cache, which the caller merges itself.
  int merge_eval(DareField* other, bool with_cache = true);
  void clean();
  int clean_cache();

  // ---- accessors
  int get_bfield_id() const { return bfieldID; }
  DastBaseFieldRecall* get_base_field() const { return bField; }
  TeraScanGraph* get_field_graph() const { return fieldGraph; }
  int get_weight() const { return fieldWeight; }
  int get_logic_id() const { return logicId; }
  int get_base_value() const { return baseValue; }
  int get_raw_base() const { return rawBase; }
  int get_num_records() const { return numRecords; }
  int get_empty_qual() const { return emptyQual; }
  int get_inhibit_eval() const { return inhibitEval; }
  DastQualityCache* get_qual_cache() const { return qualCache; }
  DastFlexCache* get_flex_cache() const { return flexCache; }
  TeraQuery* get_eval_query() const { return singleCompare; }
  const TeraRescale* get_rescale() const { return rescaleShape; }
  int get_reeval_count() const { return reevalCount; }
  int get_cache_misses() const { return cacheMisses; }
  Large get_cache_end() const { return cachedEnd; }
  const char* get_cached_string() const { return cachedString; }
  const char* get_shape_name() const;
  int get_rescale_type() const { return rescaleConfig.shapeConf; }
  int get_rescale_threshold() const { return rescaleConfig.rescaleThreshold; }
  int get_rescale_penalty() const { return rescaleConfig.rescalePenalty; }
  int get_array_id() const;
  const char* get_session_name() const;
  int get_reeval_mode() const;
  DastOptions::AliasDisplay get_display() const;

  void set_weight(int w) { fieldWeight = w; }
  void set_logic_id(int lid) { logicId = lid; }
  void set_base_value(int v) { baseValue = v; }
  void set_empty_qual(int q) { emptyQual = static_cast<int16_t>(q); }
  void set_num_records(int n) { numRecords = n; }
  void set_field_config(const DareSessionFieldConfig* c) { sessionFieldConfig = c; }
  void set_field_graph(TeraScanGraph* g) { fieldGraph = g; }
  void set_inhibit_eval(int v) { inhibitEval = v; }
  // Shape setters write the configuration; the table follows at the next
  // update_rescale. set_shape_name: 0, or -1 for an unknown name.
  int set_shape_name(const char* name);
  int set_custom_shape(const char* values);
  void set_keep_perfect(int v) { rescaleConfig.keepPerfect = v; }
  void set_reshape_penalty(int v) { rescaleConfig.rescalePenalty = v; }
  void set_reshape_threhold(int v) { rescaleConfig.rescaleThreshold = v; }
  int update_base_field(DastBaseFieldRecall* bfield);
  int set_base_field(int id, DastBaseFieldRecall* bfield);

  // ---- evaluation query and score shape
  int set_eval_query(TeraQuery* query);
  int update_rescale();
  // Without a table (update_rescale not called, or failed) a quality scores
  // itself, clamped to 0..255.
  int reshape(int quality) const {
    if (rescaleShape != nullptr) return rescaleShape->rescale(quality);
    return quality < 0 ? 0 : quality > 255 ? 255 : quality;
  }
  int get_empty_conf() const;

  // ---- base value
  static int compute_base_value(const TeraScanGraph* graph, int partial_factor);
  int recalculate_base_val(int min_conf);

  // ---- quality cache and qualities of base ids
  int create_qual_cache();
  int cache_control_result(TeraResult* result);
  int insert_empty();
  int lookup_basic_empty(Large base_id);
  int reevaluate_internal(Large base_id);
  int reevaluate_aliases(Large base_id, int eval);
  int reevaluate_entry(Large base_id, bool cache_only);
  int get_quality(Large base_id, int eval, int alias);

  // The slot value of a record in this field. With `run_from` and `run_to`
  // the records [*run_from, *run_to) around it whose base ids it shares, as
  // the base field reports them (for some maps only the span of the value's
  // records; an empty range when it reports none).
  int reevaluate(Large record_id, bool cache_only, Large* run_from = nullptr,
                 Large* run_to = nullptr);
  // The same for a record whose `n` base ids are known.
  int reevaluate_ids(const Large* ids, int n, bool cache_only);
  // Fetches what re-evaluating `base_id` reads first: its cached quality
  // and the tokens a miss compares.
  void prefetch_entry(Large base_id) const;

  // ---- display strings
  Large update_string_cache(Large record_id, DastOptions::AliasDisplay display);
  const char* get_entry(Large record_id, ZodAttach* at, int* qual, int* best_alias);
  const char* get_control_entry(Large record_id, ZodAttach* at);

  // ---- context sizes
  int get_num_entries(DastInfoListCache* context) const;
  int update_num_records(const DastBaseRecall* base, DastInfoListCache* context);

  // ---- flexform cache
  int create_flex_cache();
  int cache_query(int from, int len, const char* query, int penalty, DastOptions::Call mode,
                  ZodReporter* rep);
  int add_range_query(int from, int to, int quality, int position);
  int flex_cache_insert(Large base_id, int quality, int position, int length);
  int merge_back_dyn_cache(DastDynFlexCache* dyn);
  // Resolves the edge's result (in place) and caches its hits; 0, or -1
  // (reported).
  int flexform_resolve(TeraScanGraph::Edge* edge, int from);
  // flexform_resolve leaving the cache alone: the hits go to `hits`, for
  // cache_flex_hits, so that edges of one field resolve side by side.
  int flexform_resolve_apart(TeraScanGraph::Edge* edge, int from, DastFlexHits* hits);
  void cache_flex_hits(const DastFlexHits& hits);

  // The process-wide pessimism of a base field: 0..100 is stored (0),
  // anything else, or a field id outside 0..63, is refused (-1, warned).
  static int set_field_pessimism(int base_field_id, int percentage);
  // 0 for an id outside 0..63.
  static int get_field_pessimism(int base_field_id);

private:
  // The base ids of a record into `buf` (256 places) or `at`; the count,
  // 0 without base field or on failure. `from` and `to` as `reevaluate`'s
  // run.
  int record_base_ids(Large record_id, Large* buf, Large** ids, ZodAttach* at,
                      Large* from = nullptr, Large* to = nullptr) const;
  // Whether any value of the record is empty (base id 0, or no or an empty
  // string), or the record has none.
  bool has_empty_value(const Large* ids, int n, ZodAttach* at) const;
};

// The strings of a base field's base ids, for a flexform cache.
class StrFetcher : public CacheStrFetcher {
public:
  const DastBaseFieldRecall* baseField;  // not owned; outlives the fetcher

  explicit StrFetcher(const DastBaseFieldRecall* field) : baseField(field) {}
  ~StrFetcher() override = default;
  StrFetcher(const StrFetcher&) = delete;
  StrFetcher& operator=(const StrFetcher&) = delete;

  // The base field's string of the base id in `at`; null when it has none.
  const char* get_str(Large base_id, ZodAttach* at) override;
};

#endif
