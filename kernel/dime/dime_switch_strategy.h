// DimeSwitchStrategy: the field method "SWITCH" (magic "SWTCH"), made of
// other field methods, its sub-methods. At build time every entry gets a
// category (from a classification file or a classification function) and is
// routed by ascending category thresholds to exactly one sub-method, which is
// built from its own entries. Optionally the category lifts the quality of
// the entry's candidates at recall (bias), and optionally a pattern index, an
// edit-distance dictionary of the entries normalised by a pattern map whose
// ids are the masks of the sub-methods holding that pattern, decides which
// sub-methods a query is sent to. The allowed sub-methods recall in parallel
// (when all of them and their transformations allow it, and recent calls
// had enough work beside their longest sub-recall to repay waking helpers)
// and their candidates are merged into one result, identical to the
// sequential merge. Registered as a field method and as
// a detector, its recall-option parser under "SWITCH".
//
// Sub-methods are reached only through `DastBaseMethod` and re-created from
// their magic codes on `read`, so strategies nest; reading stops at a fixed
// nesting depth. A strategy holds at most 32 sub-methods (the masks are 32
// bits): more are refused at construction (the strategy stays empty and
// unusable) and at reading.
//
// Ownership: the strategy owns its sub-methods, transformations,
// classification, pattern map and index and its instant-update extension.
// The sub-methods and transformations are shared with the `SwitchQuery`
// objects the strategy answers, which keep them alive after the strategy is
// gone (a sub-query refers to its method's map). Scan graphs,
// results and queries answered belong to the caller. A strategy read from a
// mapped file points into the mapping (thresholds, biases), which must
// outlive it.
//
// Threads: configuration, `make`, `read`, `clean`, `instant_extend` and the
// snapshot operations on one thread while no recall runs. Afterwards
// `lookup`, `eval` and `show` only read and may run on any number of threads
// when `is_parallelizable` answers true. `add_instant_item` is the writer's.
#ifndef DIME_SWITCH_STRATEGY_H
#define DIME_SWITCH_STRATEGY_H

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kernel/dast/dast_method.h"
#include "kernel/dime/dime_switch_recall_options.h"
#include "kernel/dime/dime_switch_strategy_extension.h"
#include "kernel/tera/tera_query.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_bigtree.h"

class TeraAliasReader;
class TeraEdit;
class TeraMap;
class TeraResult;
class TeraTransform;

// The per-sub-method transformations, shared by a strategy and its queries.
class SwitchTransforms {
public:
  std::vector<TeraTransform*> trafos;  // one per sub-method, null allowed; owned

  explicit SwitchTransforms(std::vector<TeraTransform*> owned) : trafos(std::move(owned)) {}
  ~SwitchTransforms();
  SwitchTransforms(const SwitchTransforms&) = delete;
  SwitchTransforms& operator=(const SwitchTransforms&) = delete;

  TeraTransform* get(int i) const { return i >= 0 && i < (int)trafos.size() ? trafos[i] : nullptr; }
  // `text` as sub-method i sees it: its transformation's first alternative
  // (cut at the first '|'), or `text` itself. Owned by `at` when changed.
  const char* apply(int i, const char* text, ZodAttach* at) const;
};

// The sub-methods of a strategy, shared with its queries: a query's
// sub-queries refer to their methods (maps, tables), so the methods live
// until the strategy and every query it answered are gone.
class SwitchSubMethods {
public:
  std::vector<DastBaseMethod*> methods;  // owned

  explicit SwitchSubMethods(std::vector<DastBaseMethod*> owned) : methods(std::move(owned)) {}
  ~SwitchSubMethods();
  SwitchSubMethods(const SwitchSubMethods&) = delete;
  SwitchSubMethods& operator=(const SwitchSubMethods&) = delete;
};

// The classification of entries: a file of (category, entry) lines read into
// a tree, or a function of the entry; the function wins.
class SwitchClassify {
public:
  ZodAttach memAt;
  char* classificationFile = nullptr;          // owned by memAt
  TeraTransform* classificationFunc = nullptr;  // owned
  ZodBigTree<long> classifyTree;               // entry -> category

  SwitchClassify() = default;
  // Copies the file name and takes the function over.
  SwitchClassify(const char* class_file, TeraTransform* class_func);
  ~SwitchClassify();
  SwitchClassify(const SwitchClassify&) = delete;
  SwitchClassify& operator=(const SwitchClassify&) = delete;

  bool is_ready() const { return classificationFile != nullptr || classificationFunc != nullptr; }
  bool is_parallelizable() const;
  // Reads the classification file into the tree (nothing without one); 0,
  // or -1 (reported) when it cannot be opened.
  int read_classify_file(ZodReporter* rep);
  long get_category(const char* entry) const;
  int save(ZodFile* file) const;
  int read(ZodFile* file);
  int clean();
  // Forgets file name and function without deleting the function.
  void detach();
};

class DimeSwitchStrategy : public DastBaseMethod {
public:
  enum SwitchFeatures {
    USE_BIAS = 1,           // categories lift their entries' qualities
    TRANSFORM_QUERY = 2,    // per-sub-method transformations present
    USE_PATTERN_INDEX = 4,  // pattern index built or read
    HAS_PATTERN_MAP = 8,    // pattern map present
  };
  static constexpr int MAX_SUB_METHODS = 32;
  // Strategies nested deeper than this are refused when read.
  static constexpr int MAX_NESTING = 8;

  ZodAttach memAt;
  int switchFeatures = 0;
  int numMethods = 0;
  std::vector<DastBaseMethod*> subMethods;  // owned through methodOwner
  std::shared_ptr<SwitchSubMethods> methodOwner;  // shared with the queries; null without sub-methods
  const int* subThresholds = nullptr;       // numMethods; in memAt or a mapping
  unsigned numBias = 0;
  const unsigned char* biasValues = nullptr;  // numBias; in memAt or a mapping; null without
  std::shared_ptr<const SwitchTransforms> strTransforms;  // null without TRANSFORM_QUERY
  SwitchClassify classifyObject;
  std::unique_ptr<TeraMap> patternMap;
  std::unique_ptr<TeraEdit> patternIndex;
  char* patternAliases = nullptr;  // owned by memAt
  DimeSwitchRecallOptions recallOpts;
  bool instExtEnabled = false;
  std::unique_ptr<DimeSwitchStrategyExtension> instExt;

  // The empty strategy the registry makes before `read`.
  DimeSwitchStrategy();
  // Takes the sub-methods, the transformations and the function over.
  // `thresholds` null: every threshold 255. More than MAX_SUB_METHODS
  // methods are refused (reported): everything given is deleted and the
  // strategy stays empty and unusable (`is_valid` false).
  DimeSwitchStrategy(int num_methods, DastBaseMethod* const* methods, const int* thresholds,
                     TeraTransform* const* transforms, const char* class_file, TeraTransform* class_func,
                     int use_bias, const TeraMap* pattern, const char* pattern_aliases);
  ~DimeSwitchStrategy() override;
  DimeSwitchStrategy(const DimeSwitchStrategy&) = delete;
  DimeSwitchStrategy& operator=(const DimeSwitchStrategy&) = delete;

  bool is_valid() const { return !refused; }

  // ---- snapshots and instant updates: sub-methods first, then the extension
  int snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;
  int instant_ext_create() override;
  int instant_ext_load() override;
  int set_instant_enabled(bool value) override;
  int set_from_limit(Large limit) override;
  bool is_extendable() const override;
  int instant_extend(ZodFileMapMem* mem, Large first_base_id, Large options) override;

  // ---- detector operations
  TeraScanGraph* lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) override;
  int make(TeraReader* reader, int field_type, ZodReporter* rep, const char* filename) override;
  using DastBaseMethod::make;
  int clean() override;
  int magic() const override;
  const char* get_name() const override { return "SWITCH"; }
  const TeraMap* get_map() const override;
  VInt read(ZodFile* file) override;
  VInt save(ZodFile* file) const override;
  bool is_parallelizable() const override;
  Large add_instant_item(Large base_id, const char* entry_str, ZodReporter* rep) override;

  // ---- field-method operations
  using DastBaseMethod::reconfigure;
  int reconfigure(DastBaseMethod* method) override;
  int configure_recall_options(const char* config_string) override;
  int configure_build_options(const char* config_string, TeraMap* map) override;
  TeraQuery* eval(DastOptions::Call mode, const char* query, ZodReporter* rep) override;
  char* show(Large base_id, ZodAttach* at) const override;
  int get_items(Large base_id, Large** method_ids, ZodAttach* at) override;
  int get_num_items() override;
  int can_sort() const override;
  char* get_item(Large method_id, ZodAttach* at) override;

  // ---- the strategy's own
  int get_submethod(long category) const;
  // `value` lifted by the bias of entry `info`.
  int get_bias(Large info, int value) const;
  bool pattern_exists(const char* entry, int sub_idx, ZodReporter* rep) const;
  // Forgets sub-methods, classification and transformations without
  // deleting them. Requires: no query of the strategy is alive.
  void detach();
  // The options a call in `mode` uses: the detect-mode set for DETECT0 to
  // DETECT9, else the strategy's own.
  DimeSwitchRecallOptions options_for(DastOptions::Call mode) const;
  // The mask of the sub-methods the pattern index allows for `query`; -1
  // for all (no index), 0 for none. With localize_pattern `query` may be
  // cut to the matched part (its text then lives in `at`).
  int pattern_recall(const DimeSwitchRecallOptions& opts, const char*& query, ZodAttach* at,
                     ZodReporter* rep) const;
  // The merged result of the allowed sub-methods; owned by the caller.
  TeraResult* scan(DastOptions::Call mode, const char* query, ZodReporter* rep);
  TeraScanGraph* detect(DastOptions::Call mode, const char* query, ZodReporter* rep);
  // Threads the sub-recalls may use: 1 unless every sub-method and
  // transformation is parallelisable.
  int recall_threads() const;

private:
  bool refused = false;  // construction refused: nothing may be built or recalled
  // Recent duration of each sub-method's recall (nanoseconds, smoothed):
  // parallel sub-recalls start with the longest, as one long sub-recall
  // begun last would hold the whole call. Written by concurrent recalls
  // without order (a lost update only delays the estimate).
  std::atomic<unsigned> subRecallCost[MAX_SUB_METHODS] = {};
  // Recent time of a call's sub-recalls beside its longest one (nanoseconds,
  // smoothed; the start value lets the first calls fan out): the most that
  // helpers can take off the caller. Below the trace switch
  // SWITCH_RECALL_MIN_SLACK_US (0: 100; negative: no limit) waking them
  // costs more than they save, and the call stays on one thread.
  std::atomic<unsigned> parallelSlack{1000000};
  bool instant_on() const { return instExtEnabled && instExt != nullptr; }
  int build_files(TeraReader* reader, int field_type, ZodReporter* rep, const char* filename);
  void add_alias_patterns(TeraAliasReader* aliases, std::map<std::string, unsigned>* patterns,
                          ZodReporter* rep) const;
  int build_pattern_index(const char* list, TeraAliasReader* aliases, ZodReporter* rep);
  VInt read_body(ZodFile* file);
};

// The re-evaluation query of a SWITCH strategy: the sub-methods' queries,
// compared through each sub-method's transformation; `display` tries the
// sub-methods that delivered the string. Holds one reference of every
// sub-query and shares the sub-methods and transformations, so it may
// outlive its strategy. The first `display` builds the index of delivered
// strings; concurrent first calls build it once.
class SwitchQuery : public TeraQuery, public ZodAttach {
public:
  int numQueries;
  std::vector<TeraQuery*> subQueries;  // one reference each; null allowed
  std::shared_ptr<const SwitchTransforms> strTransforms;  // may be null
  std::shared_ptr<const SwitchSubMethods> keepMethods;    // what the sub-queries refer to
  int allowedSearch;                   // mask of allowed sub-methods; -1 all
  StrAvlTree<unsigned long> candIndex;  // shown string -> sub-methods that delivered it
  // (shown string in this query's memory, sub-method bit) as the recall
  // delivered them; `display` builds candIndex from them once, as most
  // answered queries are never displayed.
  std::vector<std::pair<const char*, unsigned long>> pendingIndex;

  SwitchQuery(int num_queries, std::shared_ptr<const SwitchTransforms> transforms,
              std::shared_ptr<const SwitchSubMethods> methods, int allowed);
  ~SwitchQuery() override;

  // Takes one reference of `q` for slot i, giving back the one held before.
  void set_sub_query(int i, TeraQuery* q);

  using TeraQuery::compare;
  int compare(const char* ref) override;
  const char* display(const char* ref, ZodAttach* at) override;

private:
  std::once_flag indexOnce;
};

// Keeps the strategy and its registrations in a static link; 1.
int DimeSwitchStrategy_init();

#endif
