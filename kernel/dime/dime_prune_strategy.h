// DimePruneStrategy: the field method PRUNE (magic "PRUNE"), made of two
// other field methods. The filter method finds candidates cheaply, possibly
// on a transformed form of the field's strings (a phonetic code, say); the
// evaluation method then scores every candidate on its original string and
// a weight mixes the two qualities (`PruneQuery`). The strategy reaches its
// sub-methods only through `DastBaseMethod`, saves each behind its magic code
// and re-creates it from that code when read, so strategies nest.
//
// Ownership: the strategy owns its sub-methods, the filter transformation,
// the string table of original strings and the instant string index. The
// sub-methods and the transformation are held through a shared keeper that
// every `PruneQuery` of the strategy also holds: a query stays usable after
// its strategy is gone. `detach` hands the sub-methods back to a caller that
// keeps them. Graphs and queries answered belong to the caller; texts belong
// to the `ZodAttach` given.
//
// Threads: configuration, `make`, `read`, `clean`, the instant operations and
// the snapshot operations on one thread while nothing recalls. Afterwards
// `lookup`, `eval`, `show` and the getters may run on several threads at once
// when `is_parallelizable` answers true. In the modes DETECT0 to DETECT9 a
// recall takes a copy of the mode's process-wide option set
// (`DetectModeResource<DimePruneRecallOptions>`), read under its lock.
#ifndef DIME_PRUNE_STRATEGY_H
#define DIME_PRUNE_STRATEGY_H

#include <memory>

#include "kernel/dast/dast_method.h"
#include "kernel/dime/dime_prune_recall_options.h"
#include "kernel/tera/tera_query.h"

class TeraCand;
class TeraIndex;
class TeraResult;
class TeraTransform;
class ZodInstantIndex;

class DimePruneStrategy : public DastBaseMethod {
public:
  enum PruneFeatures {
    FILTER_TRANSFORMATION = 1,  // a filter transformation is set
    STORE_ORIG_STRINGS = 4,     // original strings are kept
  };
  // Strategies inside strategies deeper than this are refused when read: a
  // crafted file cannot recurse without end.
  static constexpr int MAX_READ_DEPTH = 16;

  // The parts a strategy shares with its queries; deletes what it owns.
  struct Keeper {
    TeraTransform* transform = nullptr;
    DastBaseMethod* filter = nullptr;
    DastBaseMethod* evaluation = nullptr;
    bool ownsMethods = true;  // false after `detach`
    Keeper() = default;
    ~Keeper();
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;
  };

  int pruneFeatures = 0;
  TeraTransform* filterTransform = nullptr;   // mirrors keeper->transform
  DastBaseMethod* filterMethod = nullptr;     // mirrors keeper->filter
  DastBaseMethod* evaluationMethod = nullptr; // mirrors keeper->evaluation
  TeraIndex* origStrings = nullptr;           // entry -> original string
  DimePruneRecallOptions recallOpts;
  bool instExtEnabled = false;
  ZodInstantIndex* instExt = nullptr;         // original strings of instant entries

  // The empty strategy the registry makes before `read`.
  DimePruneStrategy();
  // Takes both methods. A non-empty transformation description makes the
  // transformation and keeps original strings; otherwise a non-zero
  // `storage` keeps them. A description nothing accepts is reported and
  // leaves the strategy without transformation (`has_failed` answers true).
  DimePruneStrategy(DastBaseMethod* filter, DastBaseMethod* evaluation, int storage,
                    const char* transformation);
  ~DimePruneStrategy() override;
  DimePruneStrategy(const DimePruneStrategy&) = delete;
  DimePruneStrategy& operator=(const DimePruneStrategy&) = delete;

  // The constructor was given a transformation description it could not make.
  bool has_failed() const { return constructFailed; }
  // Forgets both sub-methods without deleting them.
  void detach();

  // ---- snapshots: the filter method's words, then the instant string index's
  int snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

  // ---- instant updates
  int instant_ext_create() override;
  int instant_ext_load() override;
  int set_instant_enabled(bool value) override;
  int set_from_limit(Large base_id) override;
  bool is_extendable() const override;
  int instant_extend(ZodFileMapMem* mem, Large first_base_id, Large field_type) override;

  // ---- detector operations
  // FS_DETECT and FS_COMPLETE: the filter method's graph re-scored edge by
  // edge; every other mode: a one-edge graph of `scan`. Null (reported) on
  // failure.
  TeraScanGraph* lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) override;
  // Stores the original strings (and writes the transformed word list in a
  // build directory of its own, removed on any outcome), then builds the
  // filter method; its answer.
  int make(TeraReader* reader, int field_type, ZodReporter* rep, const char* filename) override;
  using DastBaseMethod::make;
  int clean() override;
  int magic() const override;
  const char* get_name() const override { return "PRUNE"; }
  const TeraMap* get_map() const override;
  VInt read(ZodFile* file) override;
  VInt save(ZodFile* file) const override;
  bool is_parallelizable() const override;
  Large add_instant_item(Large base_id, const char* entry_str, ZodReporter* rep) override;

  // ---- field-method operations
  using DastBaseMethod::reconfigure;
  // 0 without change for a method of another magic.
  int reconfigure(DastBaseMethod* method) override;
  int configure_recall_options(const char* config_string) override;
  // -1: a strategy takes no build options.
  int configure_build_options(const char* config_string, TeraMap* map) override;
  // A PruneQuery; never null.
  TeraQuery* eval(DastOptions::Call mode, const char* query, ZodReporter* rep) override;
  char* show(Large base_id, ZodAttach* at) const override;
  int get_items(Large base_id, Large** method_ids, ZodAttach* at) override;
  int get_num_items() override;
  int can_sort() const override;
  char* get_item(Large method_id, ZodAttach* at) override;

  // ---- recall
  // The filter method's candidates re-scored: a new result, or null (reported).
  TeraResult* scan(const char* query, DastOptions::Call mode, ZodReporter* rep);
  // A new result of the filter result's candidates re-scored for `mode`;
  // with `literal` the texts carry '|' and the query. Null on failure.
  TeraResult* evaluate_result(const char* query, DastOptions::Call mode, const DimePruneRecallOptions& opts,
                              TeraResult* filter_result, bool literal, ZodReporter* rep);
  // Replaces the result of every edge by its re-scored result; 0 or -1.
  int evaluate_graph(TeraScanGraph* graph, DastOptions::Call mode, ZodReporter* rep);
  // The graph of FS_DETECT or FS_COMPLETE; null on failure.
  TeraScanGraph* detect(const char* query, DastOptions::Call mode, ZodReporter* rep);

  // The original string of `entry`; null without a string table or for an
  // entry it does not hold.
  const char* get_orig_string(Large entry, ZodAttach* at) const;
  // The options of a call in `mode` (a detect-mode set in DETECT0..9).
  DimePruneRecallOptions options_of(DastOptions::Call mode) const;
  // The mode the filter method is asked in.
  static DastOptions::Call sub_mode_of(DastOptions::Call mode, const DimePruneRecallOptions& opts);
  // The filter form of a text: the transformation's text cut at its first
  // '|', or the text itself; in `at`.
  static const char* filter_form(const TeraTransform* transform, const char* text, ZodAttach* at);

private:
  class DetectTransform;
  void set_parts(TeraTransform* transform, DastBaseMethod* filter, DastBaseMethod* evaluation);
  int store_strings(TeraReader* reader, const char* filter_file, ZodReporter* rep);
  VInt read_parts(ZodFile* file, int features);
  // Adds the re-scored candidates of one filter candidate; see evaluate_result.
  struct Walk;
  void rescore_entries(Walk* w, const TeraCand* cand);
  void rescore_cand(Walk* w, const TeraCand* cand);

  std::shared_ptr<Keeper> keeper;
  bool constructFailed = false;
};

// The query of a PRUNE strategy: the evaluation quality E of a string mixed
// with the filter quality P of its filter form. Holds one reference on each
// sub-query and a share of the strategy's parts; safe from several threads
// when its sub-queries are.
class PruneQuery : public TeraQuery {
public:
  TeraQuery* primary;                        // the filter method's query
  TeraQuery* evaluation;                     // the evaluation method's query
  const TeraTransform* primaryTrans;         // the strategy's filter transformation
  int evalWeight;                            // percent

  // Takes over one reference of each query.
  PruneQuery(TeraQuery* primary_query, TeraQuery* evaluation_query, int weight,
             std::shared_ptr<DimePruneStrategy::Keeper> parts);
  ~PruneQuery() override;

  using TeraQuery::compare;
  // Weight w clamped to 0..100: w = 100 gives E, w = 0 gives P, otherwise
  // (w*E + (100-w)*P) / 100; P alone under the trace switch
  // PRUNE_USE_FILTER_ONLY. 0 for a null string.
  int compare(const char* ref) override;
  const char* display(const char* ref, ZodAttach* at) override;

private:
  std::shared_ptr<DimePruneStrategy::Keeper> keeper;
};

// Keeps the strategy and its registration in a static link; 1.
int DimePruneStrategy_init();

#endif
