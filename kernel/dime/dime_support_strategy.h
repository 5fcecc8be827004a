// DimeSupportStrategy: the field method "SUPPORT" (magic "SPPRT"), a primary
// method backed by string transformations. The build builds the primary
// method from the field's entries and, for every transformation, an
// edit-distance dictionary of the transformed entries (first alternative
// only). A recall asks the primary method and every transformation index;
// the qualities the transformations give a record are combined (MAXIMUM,
// MEAN, CASCADE or PLUS) into a support value that is blended with the
// primary quality, and records only the transformations found are added
// after re-evaluation against the primary query. Re-evaluation
// (`SupportQuery`) scores stored strings the same way.
//
// The strategy reaches its primary method only through `DastBaseMethod`; it
// saves it behind its magic code and re-creates it through the method
// registry, so strategies nest. At most MAX_TRANS transformations; nested
// reading stops at MAX_NESTING levels.
//
// Instant updates: `instant_extend` gives every transformation an instant
// dictionary in the field's file map (after the primary method's own
// extension); records added are appended there, and transformation recalls
// join their hits from then on. `set_from_limit` goes to the primary method
// and hides instant hits of records below the limit.
//
// Ownership: the field owns the strategy; the strategy owns the primary
// method, the transformations and their indexes, shared with the queries it
// answers, so a query stays usable after the strategy is gone. Graphs and
// queries answered belong to the caller; texts to the `ZodAttach` given.
//
// Threads: configuration, `make`, `read`, `clean`, `instant_extend` and the
// snapshot operations on one thread while nothing recalls. `lookup`, `scan`
// and `eval` only read and allocate per call: several threads may recall at
// once when `is_parallelizable` answers true. `add_instant_item` is the one
// writer's, in the open view.
#ifndef DIME_SUPPORT_STRATEGY_H
#define DIME_SUPPORT_STRATEGY_H

#include <memory>
#include <vector>

#include "kernel/dast/dast_method.h"
#include "kernel/dime/dime_support_recall_options.h"
#include "kernel/tera/tera_query.h"

class TeraEdit;
class TeraInstEdit;
class TeraMap;
class TeraResult;
class TeraTransform;

// What recalls read and the queries they make keep alive.
struct SupportParts {
  std::shared_ptr<DastBaseMethod> primary;
  std::vector<std::shared_ptr<TeraTransform>> trans;
  std::vector<std::shared_ptr<TeraEdit>> index;       // one per transformation
  std::vector<std::shared_ptr<TeraInstEdit>> inst;    // empty until instant_extend
};

class DimeSupportStrategy : public DastBaseMethod {
public:
  // Combinations beyond this cannot be told apart in a sub-method mask.
  static constexpr int MAX_TRANS = 32;
  // Nesting of strategies a saved base may hold.
  static constexpr int MAX_NESTING = 16;

  int numTrans = 0;
  bool instEnabled = false;
  Large fromLimit = 0;  // instant hits below it are the rebuilt base's
  DimeSupportRecallOptions recallOpts;

  // The empty object of the method registry; `read` fills it.
  DimeSupportStrategy();
  // From a primary method and `num_trans` transformation descriptions.
  // Throws ZodException ("No primary method given!", "No transform given!",
  // "Empty transform given!", "Invalid transform '%s' given!", or more than
  // MAX_TRANS); takes the primary method over only when it succeeds.
  DimeSupportStrategy(DastBaseMethod* primary, int num_trans, const char* const* descriptions);
  ~DimeSupportStrategy() override;
  DimeSupportStrategy(const DimeSupportStrategy&) = delete;
  DimeSupportStrategy& operator=(const DimeSupportStrategy&) = delete;

  DastBaseMethod* get_primary() const { return parts->primary.get(); }
  TeraTransform* get_transform(int i) const;
  TeraEdit* get_trans_index(int i) const;
  TeraInstEdit* get_inst_index(int i) const;

  // ---- snapshots: the primary method, then each instant index
  int snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

  // ---- instant updates
  int instant_ext_create() override;
  int instant_ext_load() override;
  // Switching on without instant indexes warns "Vote strategy has no
  // instant extension.\n" and answers -1; else the primary method's answer.
  int set_instant_enabled(bool value) override;
  // The primary method's answer; instant hits below `base_id` are dropped.
  int set_from_limit(Large base_id) override;
  bool is_extendable() const override;
  int instant_extend(ZodFileMapMem* mem, Large first_base_id, Large field_type) override;

  // ---- detector operations
  TeraScanGraph* lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) override;
  int make(TeraReader* reader, int field_type, ZodReporter* rep, const char* filename) override;
  using DastBaseMethod::make;
  int clean() override;
  int magic() const override;
  const char* get_name() const override { return "SUPPORT"; }
  const TeraMap* get_map() const override;
  VInt read(ZodFile* file) override;
  VInt save(ZodFile* file) const override;
  bool is_parallelizable() const override;
  // The primary method's add (its answer ignored), then the first
  // alternative of every transformation appended to its instant index.
  // `base_id`, or -1 (reported) without instant indexes or when an index
  // refuses the append.
  Large add_instant_item(Large base_id, const char* entry_str, ZodReporter* rep) override;

  // ---- field-method operations
  using DastBaseMethod::reconfigure;
  int reconfigure(DastBaseMethod* method) override;
  int configure_recall_options(const char* config_string) override;
  // Not supported: -1.
  int configure_build_options(const char* config_string, TeraMap* map) override;
  // EXACT: the primary method's query answering unchanged (kept alive with
  // the parts); otherwise a SupportQuery. Null for a null query.
  TeraQuery* eval(DastOptions::Call mode, const char* query, ZodReporter* rep) override;
  char* show(Large base_id, ZodAttach* at) const override;
  int get_items(Large base_id, Large** method_ids, ZodAttach* at) override;
  int get_num_items() override;
  int can_sort() const override { return 0; }
  char* get_item(Large method_id, ZodAttach* at) override;

  // The primary method's text of a record, in `at`.
  char* get_string(Large base_id, ZodAttach* at) const;

  // ---- recall steps
  // A new result owned by the caller, or null (reported).
  TeraResult* scan(const char* query, DastOptions::Call mode, ZodReporter* rep);
  // The primary method's exact result, or null.
  TeraResult* scan_exact(const char* query, ZodReporter* rep);
  // Fills `final_result` from the primary result (may be null) and the
  // numTrans transformation results; 0.
  int combine_results(TeraResult* final_result, TeraResult* primary, TeraResult* const* trans_results,
                      const DimeSupportRecallOptions* opts) const;
  // Every record of `result` as a candidate of its own with the primary
  // method's string; 0.
  int transform_result(TeraResult* final_result, TeraResult* result) const;
  // Joins the hits of instant index `inst` for the result's query into it.
  // 0, or -1 (reported).
  int inst_trans_recall(TeraResult* trans_result, const TeraInstEdit* inst, TeraEval::Mode mode,
                        TeraEval::Model model, ZodReporter* rep) const;

  // The options a recall in `mode` takes: the detect-mode set for DETECT0 to
  // DETECT9, else the strategy's own.
  DimeSupportRecallOptions options_of(DastOptions::Call mode) const;

private:
  std::shared_ptr<SupportParts> parts;
  int read_parts(ZodFile* file);
  void set_parts(std::shared_ptr<SupportParts> fresh);
};

// The re-evaluation query of a SUPPORT field: the primary query's answer
// blended with the combination of the transformations' answers. Keeps the
// strategy's parts it reads alive.
class SupportQuery : public TeraQuery {
public:
  const TeraMap* usedMapping;  // process-wide map of the transformation queries
  TeraQuery* primaryQuery;     // one reference held; may be null
  std::vector<TeraQuery*> transQuery;  // one reference held per non-null entry
  std::shared_ptr<const SupportParts> parts;
  int numTrans;
  int origWeight;
  DimeSupportRecallOptions::SupportCombiType combiType;

  // Takes over one reference of `primary`; every transformation query starts null.
  SupportQuery(TeraQuery* primary, std::shared_ptr<const SupportParts> shared, int weight,
               DimeSupportRecallOptions::SupportCombiType combi);
  ~SupportQuery() override;
  SupportQuery(const SupportQuery&) = delete;
  SupportQuery& operator=(const SupportQuery&) = delete;

  using TeraQuery::compare;
  int compare(const char* ref) override;
  const char* display(const char* ref, ZodAttach* at) override;

  // The combination of the transformations' answers (a missing query counts 0).
  static int combine(const int* values, int n, DimeSupportRecallOptions::SupportCombiType combi);
  // The map the transformation queries compare through: utf-8, upper case.
  static const TeraMap* trans_map();
};

// Keeps the strategy and its registrations in a static link; 1.
int DimeSupportStrategy_init();

#endif
