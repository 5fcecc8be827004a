// DimeVoteStrategy: the field method "VOTE" (magic "VOTE"). It combines
// several sub-methods built over the same field: every sub-method recalls
// the query (transformed when it carries a string transformation, first
// alternative only) in its own call mode, and the candidates are merged
// record by record, each sub-method's qualities biased, given a penalty and
// weighted; a record's quality is the maximum of the votes or their weighted
// mean. Sub-methods that build no index of their own (secondary methods)
// re-evaluate the records the others found. Detection lets every sub-method
// detect the text and combines the results of the spans they share.
//
// Limits: at most MAX_METHODS sub-methods (MAX_TRANSFORMED with
// transformations), refused at construction and when read; a saved strategy
// nests at most MAX_NESTING strategies deep.
//
// Ownership: the strategy owns its sub-methods and transformations through
// one shared set (`DimeVoteParts`); a `VoteQuery` it answers holds that set
// and a copy of the options, so a query stays usable after the strategy is
// gone. Results, graphs and queries belong to the caller; strings to the
// `ZodAttach` given. A strategy read from a mapped file may point into the
// mapping, which must outlive it and its queries.
//
// Threads: configuration, `make`, `read`, `clean`, the extension operations
// and `add_instant_item` on one thread while no recall runs. `lookup`,
// `eval`, `show` and the queries only read: any number of threads may call
// them when `is_parallelizable` answers true (every sub-method and every
// transformation allows it). The per-detect-mode options are read as a copy
// under their table's lock.
#ifndef DIME_VOTE_STRATEGY_H
#define DIME_VOTE_STRATEGY_H

#include <memory>
#include <vector>

#include "kernel/dast/dast_method.h"
#include "kernel/dime/dime_vote_recall_options.h"
#include "kernel/tera/tera_query.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_types.h"

class TeraResult;
class TeraTransform;

// The sub-methods and transformations of one strategy, deleted with the last
// holder (the strategy or one of its queries).
class DimeVoteParts {
public:
  std::vector<DastBaseMethod*> methods;  // owned; entries may be null after detach
  std::vector<TeraTransform*> trafos;    // owned; empty without transformations

  DimeVoteParts() = default;
  ~DimeVoteParts();
  DimeVoteParts(const DimeVoteParts&) = delete;
  DimeVoteParts& operator=(const DimeVoteParts&) = delete;

  // Transformation of sub-method i, or null.
  TeraTransform* trafo(int i) const { return i >= 0 && i < (int)trafos.size() ? trafos[(size_t)i] : nullptr; }
};

// The instant-update extension: forwards every operation to each sub-method
// in order. Borrows the strategy's arrays; owned by the strategy.
class DimeVoteStrategyExt : public ZodSnapshotInterface {
public:
  int numMethods;
  DastBaseMethod* const* subMethods;
  TeraTransform* const* subTrafos;  // may be null

  DimeVoteStrategyExt(int num_methods, DastBaseMethod* const* methods, TeraTransform* const* trafos)
      : numMethods(num_methods), subMethods(methods), subTrafos(trafos) {}

  // Sums of the sub-methods' answers; `release_snapshot` fails (-1) when one
  // sub-method fails.
  int snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

  // 0, or -1 (reported) at the first sub-method that fails.
  int create();
  int load();
  int set_from_limit(Large base_id);
};

// The re-evaluation query: asks each sub-method's query and combines the
// answers as the recall combines votes.
class VoteQuery : public TeraQuery {
public:
  int numQueries;
  std::vector<TeraQuery*> subQueries;          // one reference held per non-null entry
  std::shared_ptr<const DimeVoteParts> parts;  // for the transformations
  DimeVoteRecallOptions recallOpts;            // the options in use when made
  StrAvlTree<unsigned long> candIndex;         // candidate string -> mask of the sub-methods showing it

  VoteQuery(std::vector<TeraQuery*> queries, std::shared_ptr<const DimeVoteParts> shared,
            const DimeVoteRecallOptions& opts);
  ~VoteQuery() override;

  using TeraQuery::compare;
  // 0..255; 0 without sub-queries, and under the weighted mean when the
  // weights add up to 0 or less.
  int compare(const char* ref) override;
  const char* display(const char* ref, ZodAttach* at) override;
  // Replaces entry i by `q` (its reference taken over).
  void set_sub_query(int i, TeraQuery* q);
};

class DimeVoteStrategy : public DastExtensionForwardMethod<DimeVoteStrategyExt> {
public:
  enum Features {
    PENALTIES = 1,
    BIAS = 2,
    WEIGHTS = 4,
    TRANSFORMATION = 8,  // a transformation array was given
  };
  // The width of the secondary-method mask and of the saved transformation flags.
  static constexpr int MAX_METHODS = 64;
  static constexpr int MAX_TRANSFORMED = 32;
  // Strategies read inside one another, counted per thread.
  static constexpr int MAX_NESTING = 16;
  // What a sub-method's `make` answers when it builds no index of its own.
  static constexpr int NO_PRIMARY_ACCESS = DastBaseMethod::CANNOT_STORE_STRINGS;

  int voteFeatures = 0;
  int numMethods = 0;
  DastBaseMethod** subMethods = nullptr;  // views into `parts`
  TeraTransform** strTransforms = nullptr;
  Mask isSecMethod = 0;  // bit i: sub-method i is secondary
  int isMapped = 0;
  DimeVoteRecallOptions recallOpts;
  bool instEnabled = false;

  // Empty (the registry's form, ready for `read`).
  DimeVoteStrategy();
  // Takes the sub-methods (and the transformations, entries may be null;
  // null for none). More than MAX_METHODS sub-methods, more than
  // MAX_TRANSFORMED with transformations, or a null array are refused
  // (reported): the strategy stays empty and takes nothing over.
  DimeVoteStrategy(int num_methods, DastBaseMethod* const* methods, TeraTransform* const* transformations);
  // The same, then the four list texts (null: list left empty). A list text
  // that is refused leaves that list empty (reported).
  DimeVoteStrategy(int num_methods, DastBaseMethod* const* methods, TeraTransform* const* transformations,
                   const char* submodes, const char* weights, const char* biases, const char* penalties);
  ~DimeVoteStrategy() override;
  DimeVoteStrategy(const DimeVoteStrategy&) = delete;
  DimeVoteStrategy& operator=(const DimeVoteStrategy&) = delete;

  // Forgets the sub-methods and transformations without deleting them (the
  // caller keeps them).
  void detach();

  // ---- instant updates
  int set_instant_enabled(bool value) override;
  bool is_extendable() const override;
  int instant_extend(ZodFileMapMem* mem, Large first_base_id, Large field_type) override;
  Large add_instant_item(Large base_id, const char* entry_str, ZodReporter* rep) override;

  // ---- detector operations
  TeraScanGraph* lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) override;
  // Builds every sub-method from the field's entries (transformed entries in
  // a private build directory, removed on any outcome). The largest build
  // result (at least 0), or -1; throws `ZodException` "Vote strategy must
  // have at least one primary method." when every sub-method is secondary.
  int make(TeraReader* reader, int field_type, ZodReporter* rep, const char* filename) override;
  using DastBaseMethod::make;
  int clean() override;
  int magic() const override;
  const char* get_name() const override { return "VOTE"; }
  const TeraMap* get_map() const override;
  VInt read(ZodFile* file) override;
  VInt save(ZodFile* file) const override;
  bool is_parallelizable() const override;

  // ---- field-method operations
  using DastBaseMethod::reconfigure;
  // -1 for a method of another magic; takes the options and features of
  // another VOTE strategy (not its sub-methods).
  int reconfigure(DastBaseMethod* method) override;
  int configure_recall_options(const char* config_string) override;
  int configure_build_options(const char* config_string, TeraMap* map) override;
  TeraQuery* eval(DastOptions::Call mode, const char* query, ZodReporter* rep) override;
  char* show(Large base_id, ZodAttach* at) const override;
  int get_items(Large base_id, Large** method_ids, ZodAttach* at) override;
  int get_num_items() override;
  int can_sort() const override { return 0; }
  char* get_item(Large method_id, ZodAttach* at) override;

  // ---- recall steps
  // A new result owned by the caller.
  TeraResult* scan(DastOptions::Call mode, const char* query, ZodReporter* rep);
  // Merges the sub-results record by record into a new result. With
  // `detect_mode` no query is attached and the used sub-results are deleted
  // (their entries nulled).
  TeraResult* combine_results(const char* query, int min_value, int num_cands, DastOptions::Call mode, bool artificial,
                              TeraResult** sub_results, bool detect_mode, ZodReporter* rep);
  // 1 when sub-method `index` gives poor display strings (AUTO, FULLTEXT), 0
  // when not, -1 for an index outside the sub-methods.
  int sub_returns_bad_strings(int index) const;

  // ---- detection
  TeraScanGraph* detect(DastOptions::Call mode, const char* text, ZodReporter* rep);
  TeraScanGraph* lookup_and_transform(const char* text, DastOptions::Call mode, ZodReporter* rep);
  bool needs_trafo() const;

  bool is_secondary(int i) const { return i >= 0 && i < 64 && ((isSecMethod >> i) & 1) != 0; }
  TeraTransform* trafo(int i) const { return strTransforms && i >= 0 && i < numMethods ? strTransforms[i] : nullptr; }

private:
  // Installs a new set of parts and the views into it.
  void set_parts(std::shared_ptr<DimeVoteParts> fresh);
  // The options for `mode`: a copy of the detect-mode record for DETECT0..9,
  // else recallOpts.
  const DimeVoteRecallOptions& options_for(DastOptions::Call mode, DimeVoteRecallOptions* copy) const;
  // Sub-method i's query: `query`, or its transformation cut at the first '|'.
  const char* sub_query(int i, const char* query, ZodAttach* at) const;
  // The re-evaluation query; with `sub_results`, a sub-result's query is
  // taken for its sub-method instead of a new one.
  VoteQuery* make_query(DastOptions::Call mode, const char* query, const DimeVoteRecallOptions& opts,
                        TeraResult* const* sub_results, ZodReporter* rep);
  int build_sub_methods(const char* const* files, int field_type, ZodReporter* rep);
  int write_entry_files(TeraReader* reader, const char* filename, class DastBuildDir* dir,
                        std::vector<const char*>* files, ZodAttach* at, ZodReporter* rep);
  VInt read_body(ZodFile* file);

  std::shared_ptr<DimeVoteParts> parts;
};

// Keeps the strategy and its registration in a static link; 1.
int DimeVoteStrategy_init();

#endif
