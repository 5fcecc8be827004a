// DimeFlagsMethod: the field method "FLAGS" (magic "FLAGS") for fields whose
// values are sets of labelled flags ("color=red&size=XL", numeric labels,
// "domain:" prefixes; grammar in dime_flags_grammar.h).
//
// Model: every flag (label, value) has a global id from 1 (0 is the empty
// item); ids are consecutive per domain, per label inside a domain. Inside a
// domain (`FlagsDomain`) every distinct combination of flags that records
// carry is stored once as a row of a bit matrix (`TeraCount`, one column per
// local flag id) with a `ZodIdMap` from combination to the entries carrying
// it (and back). A numeric label of highest bit n owns the n + 1 flags
// "B00".."Bnn"; a value v is stored as the set bits of v + 1.
//
// Recall scores, per touched domain, the combinations by how many query
// labels they satisfy (`TeraCount::match`), merges the domains' hits entry by
// entry in a heap sweep and groups entries with equal matched flags into one
// candidate; facet and cross counts walk flags -> combinations -> entries.
//
// Instant updates: `instant_extend` gives the method a `DimeFlagsMethodExt`
// and every domain a `FlagsDomainExt` in the field's file map; new records
// either reuse a combination or append one to the domain's bit index.
//
// Ownership: the field owns the method; the method owns its domains, arrays
// and extensions, except arrays that point into a mapped base file
// (`fileMapped`, `isMapped`), which must outlive it. Results, graphs, queries
// and workers it answers belong to the caller; texts and arrays to the
// `ZodAttach` given. A `FlagsQuery` points into the method and must not
// outlive it.
//
// Threads: configuration, `make`, `read`, `clean`, `instant_extend` and the
// snapshot operations on one thread while no recall runs. Afterwards
// `lookup`, `scan`, `eval`, `show`, the counts and the queries only read, so
// any number of threads may call them at once within the snapshot the owner
// activated (EXACT recall also notes the domains' least entry lengths, in
// atomic cells). `add_instant_item` is the single writer's.
#ifndef DIME_FLAGS_METHOD_H
#define DIME_FLAGS_METHOD_H

#include <atomic>
#include <memory>
#include <vector>

#include "kernel/dast/dast_count_worker.h"
#include "kernel/dast/dast_method.h"
#include "kernel/dime/dime_flags_grammar.h"
#include "kernel/dime/dime_flags_method_extension.h"
#include "kernel/dime/dime_flags_optimizer.h"
#include "kernel/dime/dime_flags_recall_options.h"
#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_count.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_query.h"

class DimeFlagsMethod;
class FlagDomain;
class FlagStats;
class TeraResult;
class TeraStandardQuery;
class TeraTransform;
class ZodIdMap;
class ZodOptionsParser;
template <class T> class StrAvlTree;
struct FlagHolder;
struct FlagsCrossCountIterator;

// Built entries below `numEntries` whose length (`lengths`) exceeds
// `maxLength` can reach no accepted quality: a recall leaves them out when
// it resolves combinations to entries.
// With `within`, built entries whose bit (of `withinWords` words) is not set
// are left out as well: a domain that every accepted entry needs missed them.
struct FlagsLengthBound {
  const Small* lengths = nullptr;
  Large numEntries = 0;
  int maxLength = 0;
  const uint64_t* within = nullptr;
  size_t withinWords = 0;
  // With `labels` (per built combination the labels it holds), a candidate's
  // combinations are not read when their labels plus the labels an accepted
  // entry of the candidate's weight w holds in other domains (at least
  // `elsewhere` - w) exceed `maxLength`.
  const Small* labels = nullptr;
  int elsewhere = 0;
};

// The kept entries of one resolved built combination of a bounded recall
// (ascending), with the quality of its candidate.
struct FlagsEntryRun {
  const Large* ids = nullptr;
  int num = 0;
  int combination = -1;  // -1 when the domain's map cannot confirm it
  int quality = 0;
};

// One domain of a built method: combinations as bit-matrix rows, entries per
// combination, and the domain's instant extension.
class FlagsDomain : public DastExtensionInterface {
public:
  ZodAttach memAt;                   // owns `domainStr`
  TeraCount* bitCount = nullptr;     // row = combination, column = local flag id
  ZodIdMap* infoHandle = nullptr;    // combination -> entries, with the reverse
  char* domainStr = nullptr;         // null for an artificial domain
  int numRecords = -1;               // records the build counted
  int numEntry = 0;                  // built combinations
  int flagOffset = 0;                // global id of local flag 0
  int numFlags = 0;                  // flags (values) of the domain
  int isMapped = 0;                  // read from a mapped file
  bool instEnabled = false;          // instant combinations and hits visible
  FlagsDomainExt* instExt = nullptr; // owned

  FlagsDomain() = default;
  ~FlagsDomain() override;
  FlagsDomain(const FlagsDomain&) = delete;
  FlagsDomain& operator=(const FlagsDomain&) = delete;

  // ---- build and storage
  // Fills the domain from a compiled build domain; 0, or -1 (reported).
  int make(DimeFlagsMethod* method, FlagDomain* build_domain, const char* alias_file,
           ZodReporter* rep);
  // Joins alias columns to their targets in the bit matrix.
  int add_aliases(const char* alias_file, DimeFlagsMethod* method);
  VInt save(ZodFile* file) const;
  VInt read(ZodFile* file);
  // Frees the matrix, the id map and the extension.
  void clean();

  // ---- instant updates (forwarded to `instExt`)
  int snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;
  int instant_ext_create() override;
  int instant_ext_load() override;
  int set_instant_enabled(bool value) override;
  int set_from_limit(Large base_id) override;
  int instant_extend(ZodFileMapMem* mem, Large first_base_id, Large field_type) override;

  // ---- reading
  // The combination of `entry` in this domain (built or instant, as the
  // method's snapshot shows it), or -1.
  int get_combination(const DimeFlagsMethod* method, Large entry) const;
  // Recall of one domain query into `result` (combinations resolved to
  // entries); the number of the query's labels, or -1. Candidates of groups
  // below `min_quality` keep their built combinations unresolved (the caller
  // skips them); with `bound`, resolved candidates leave out its entries.
  // With `bound` and `runs`, resolved candidates are left empty and their
  // entries go to `runs`, one run per combination (allocated in `result`).
  int recall(TeraResult* result, const FlagsRecall* query, TeraEval::Model model,
             FlagHolder* holder, ZodReporter* rep, int min_quality = 0,
             const FlagsLengthBound* bound = nullptr,
             std::vector<FlagsEntryRun>* runs = nullptr) const;
  // A cross-count iterator for the flags [first_id, end_id) of one label.
  FlagsCrossCountIterator* create_cross_count_iterator(int first_id, int end_id,
                                                              const FlagsLabel* query_label,
                                                              FullCountWorker* counter) const;
  // Per built combination the least length (`bound->lengths`) of its
  // entries, those at or above `bound->numEntries` counted as 0, plus 1
  // (at most 65535); 0 while not known. Bounded recalls fill in what they
  // read and skip combinations whose every entry the bound leaves out.
  // Created on first use (2 bytes per combination); threads read and write
  // its cells atomically. Null without the map or when the lengths were
  // taken for another bound.
  Small* least_entry_lengths(const FlagsLengthBound* bound) const;
  // Per built combination the number of labels it holds, from the matrix
  // (the labels of `method`); made on first use (2 bytes per combination).
  // Null without the matrix or label ranges, with aliases (which give
  // combinations flags their records do not hold), or with label names that
  // are not distinct (entry lengths count equal names once).
  const Small* combination_labels(const DimeFlagsMethod* method) const;
  // Per local flag the built entries listed by the combinations that hold
  // it: the flag's weight over a context that gives every entry weight 1.
  // Made on first use (8 bytes per flag); null without matrix or id map.
  const int64_t* flag_entry_counts() const;
  // The built combination of each of `n` entries, as the id map's
  // `get_indexes` answers (ZodIdMap::NONE where none). Where the map numbers
  // its ids through a key list or blocks, a rank over that numbering is made
  // on first use (a bit per id up to the map's largest and a count per 64
  // ids, about 190 KB per million ids), so that an entry's number is two
  // reads instead of a search; otherwise (ids numbered as themselves, or a
  // numbering not in ascending id order) the map answers itself.
  void entry_combinations(const Large* entries, VInt n, Large* combis) const;

private:
  struct LeastLengths {
    const Small* lengths;  // the bound's lengths and limit they were taken for
    Large numEntries;
    std::unique_ptr<Small[]> least;  // numEntry cells
  };
  struct CombinationLabels {
    const TeraCount* matrix;  // the matrix they were counted in
    std::unique_ptr<Small[]> labels;  // numEntry cells, or null for none
  };
  struct FlagEntryCounts {
    const TeraCount* matrix;  // the matrix and map they were counted in
    const ZodIdMap* map;
    std::unique_ptr<int64_t[]> counts;  // numFlags cells
  };
  struct EntryRanks {
    const ZodIdMap* map;  // the map whose numbering they rank
    size_t words = 0;     // 0: the numbering cannot be ranked
    std::unique_ptr<uint64_t[]> bits;    // id e numbered: bit e
    std::unique_ptr<uint32_t[]> before;  // numbered ids below each word
  };
  mutable std::atomic<LeastLengths*> leastLengths{nullptr};  // owned; dropped by clean()
  mutable std::atomic<CombinationLabels*> combinationLabels{nullptr};  // owned; dropped by clean()
  mutable std::atomic<FlagEntryCounts*> flagEntryCounts{nullptr};  // owned; dropped by clean()
  mutable std::atomic<EntryRanks*> entryRanks{nullptr};  // owned; dropped by clean()
};

// The local ids of the flags a domain query mentions; sorted and deduplicated
// after the domain recall, they order the bits of an entry's signature.
struct FlagHolder {
  ZodAttach memAt;
  int numFlags = 0;
  int* flagArr = nullptr;
  int reservedSpace = 0;

  void add(int local_id);
  // Sorts and removes duplicates.
  void finish();
};

class DimeFlagsMethod : public DastBaseMethod {
public:
  // Bits of `flagsFeatures`.
  enum FlagsFeatures {
    FEATURE_EXTRACT = 1,  // an extract transformation is configured
    ENTRY_LENGTH = 2,     // `entryLength` exists
    LABEL_POSITION = 4,   // `labelPos` exists
    LABEL_OFFSET = 8,     // `labelOffset` exists
  };
  // Bits of `buildOptions`.
  enum BuildOptions {
    IGNORE_INVALID = 1,  // skip strings that do not parse
  };
  // Field-type bit that lets the base choose the first instant entry.
  static constexpr Large BASIC_FEATURES = 128;

  ZodAttach memAt;                       // the method's strings and arrays
  int flagsFeatures = 0;
  int useFixedPos = 0;                   // labels are position dependent
  Small numLabels = 0;
  char** labelName = nullptr;            // numLabels (+1) names
  int* labelPos = nullptr;               // per compiled label its position, or -1
  int* labelOffset = nullptr;            // numLabels + 1 first ids; last = end
  TeraAuto flagNames;                    // flag name -> flag ids
  TeraIndex flagHeap;                    // flag id -> value text
  int numFlags = -1;                     // -1 before a build or read
  int numDomains = 0;
  FlagsDomain** flagDomains = nullptr;   // ascending flagOffset; owned
  Small* entryLength = nullptr;          // per entry its labels (no fixed positions)
  Large numCombinations = 0;             // entries: highest built entry + 1
  int buildOptions = 0;
  TeraTransform* featureExtract = nullptr;  // owned
  char* aliasFile = nullptr;
  char* configuredDomains = nullptr;
  char* numericLabelsFile = nullptr;
  TeraIndex numericLabels;               // sorted numeric label names
  int* maxBit = nullptr;                 // per numeric label its highest bit
  FlagOptiConfig optiConfig;
  int fileMapped = 0;
  DimeFlagsMethodExt* instExt = nullptr; // owned
  bool instEnabled = false;
  DimeFlagsRecallOptions recallOpts;

  DimeFlagsMethod();
  ~DimeFlagsMethod() override;
  DimeFlagsMethod(const DimeFlagsMethod&) = delete;
  DimeFlagsMethod& operator=(const DimeFlagsMethod&) = delete;

  static DastBaseMethod* construct() { return new DimeFlagsMethod(); }
  // The process-wide build-option parser, built on first use.
  static ZodOptionsParser* get_build_parser();

  // ---- snapshots and instant updates
  int snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;
  int instant_ext_create() override;
  int instant_ext_load() override;
  int set_instant_enabled(bool value) override;
  int set_from_limit(Large base_id) override;
  bool is_extendable() const override { return true; }
  int instant_extend(ZodFileMapMem* mem, Large first_base_id, Large field_type) override;
  // The entry, or -1 (also when unknown flags were dropped or the map
  // refused an allocation).
  Large add_instant_item(Large base_id, const char* entry_str, ZodReporter* rep) override;
  // The first instant entry (numCombinations without an extension).
  Large first_instant_entry() const;
  // Whether `entry` is read from the instant structures.
  bool is_instant_entry(Large entry) const;

  // ---- detector operations
  TeraScanGraph* lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) override;
  int make(TeraReader* reader, int field_type, ZodReporter* rep, const char* filename) override;
  using DastBaseMethod::make;
  int clean() override;
  int magic() const override;
  const char* get_name() const override { return "FLAGS"; }
  const TeraMap* get_map() const override;
  VInt read(ZodFile* file) override;
  VInt save(ZodFile* file) const override;
  bool is_parallelizable() const override;

  // ---- field-method operations
  using DastBaseMethod::reconfigure;
  int reconfigure(DastBaseMethod* method) override;
  int configure_recall_options(const char* config_string) override;
  int configure_build_options(const char* config_string, TeraMap* map) override;
  TeraQuery* eval(DastOptions::Call mode, const char* query, ZodReporter* rep) override;
  char* show(Large base_id, ZodAttach* at) const override;
  int get_items(Large base_id, Large** method_ids, ZodAttach* at) override;
  int get_num_items() override { return numFlags + 1; }
  int can_sort() const override { return 0; }
  char* get_item(Large method_id, ZodAttach* at) override;
  MethodCountWorker* create_method_count_worker(const char* query, DastOptions::Call mode,
                                                bool decompose) override;

  // ---- model
  int init(const TeraMap* map);
  int get_num_flags() const { return numFlags; }
  // Flag ids of `entry` over the given domains, ascending; with show flags
  // only those among them. The count; `*flags` from `at`.
  int get_flags(int** flags, Large entry, int num_show, const int* show_flags, int num_domains,
                FlagsDomain* const* domains, ZodAttach* at) const;
  // Sorted flag ids rendered as a flag string (null without domains).
  char* get_string(int num_flags, const int* flags, int min_groups, ZodAttach* at) const;
  // The text of one flag id ("" for 0).
  char* get_flag_text(Large id, ZodAttach* at) const;
  // Ids stored under a flag name (exact, else its unique completion); the count.
  int get_flag_index(const char* flag_name, const Large** ids) const;
  // Ids stored under "<label>=B00"; the count.
  int get_numeric_index(const char* label, const Large** ids) const;
  // The domain index owning global flag id `id` (binary search on flagOffset).
  int find_domain(int id) const;

  // ---- build
  int parse_options(const char* config_string);
  int assign_labels(const char* labels);
  int read_preconfigured_domains(StrAvlTree<char*>* tree, ZodReporter* rep, ZodAttach* at);
  int read_numeric_labels(ZodReporter* rep);

  // ---- query distribution, exact find, query objects
  int extract_domains(const FlagsRecall* query, FlagsRecall* domain_queries, int* min_domain,
                      int* max_domain) const;
  Small get_entry_length(Large entry) const;
  int find_exact(const FlagsRecall* domain_queries, int min_domain, int max_domain,
                 int* combination_ids, Small* item_length) const;
  Large match_item(const int* combination_ids, Small item_length) const;

  // ---- recall
  TeraResult* scan(const char* query, DastOptions::Call mode, ZodReporter* rep);
  int flags_scan(TeraResult* result, DastOptions::Call mode, ZodReporter* rep);
  int flags_single_recall(TeraResult* result, DastOptions::Call mode);
  int extract_show_flags(int** show_flags, const FlagsRecall* query, ZodAttach* at) const;
  int collect_cand(const ZodBulk::List* signature, const ZodBulk::List* entries, TeraResult* result,
                   int num_show, const int* show_flags, int num_domains,
                   FlagsDomain* const* domains, bool collection) const;

  // ---- counts
  // Cross counts of `query` weighted by `weights` into `target`; the number
  // of query labels, or -1.
  int cross_count(const char* query, FullCountWorker* weights, FullCountWorker* target) const;

private:
  friend class FlagsMethodBuild;
  friend class FlagsDomain;
  // Bit of `mappedArrays` for `maxBit`; the other arrays use their feature bit.
  static constexpr int MAX_BIT_MAPPED = 16;

  ZodAttach labelAt;     // `labelName` and its names; released by `clean`
  int mappedArrays = 0;  // arrays that point into a mapped file (not freed)

  // The label whose ids hold `id`, or -1.
  int label_of(Large id) const;
  // The name a label is shown with (null for none); in fixed-position mode
  // the configured name of its position.
  const char* label_display_name(int label) const;
  // Whether a label's flags are the bits of a number.
  bool is_numeric_label(int label) const;
  // Checks of `read` on the arrays and domains against each other; 0 or -1.
  int check_model() const;
  int read_domains(ZodFile* file);
  void free_arrays();
};

// Re-evaluates stored entries against a decomposed query.
class FlagsQuery : public TeraQuery {
public:
  ZodAttach memAt;
  const DimeFlagsMethod* flagsMethod;
  FlagsDomain* const* flagsDomains;
  int minDomain;
  int maxDomain;
  int* numDomFlags = nullptr;
  int** domFlags = nullptr;
  int** domLabels = nullptr;
  FlagsRecall** numericFlags = nullptr;
  int origLen;
  TeraEval::Eval* evalFunc;

  FlagsQuery(const DimeFlagsMethod* method, const FlagsRecall* domain_queries, int min_domain,
             int max_domain, FlagsDomain* const* domains, int orig_len, TeraEval::Eval* eval_func);
  ~FlagsQuery() override;
  using TeraQuery::compare;
  int compare(Large entry) override;
  // The number of query labels the entry satisfies.
  int matched_labels(Large entry) const;
};

// Re-evaluates stored strings by the flag names closest to a query text.
class SingleFlagsQuery : public TeraQuery {
public:
  const DimeFlagsMethod* refConfig;
  TeraStandardQuery* singleQuery;
  int usePos;
  const TeraTransform* featureExtract;

  SingleFlagsQuery(const DimeFlagsMethod* method, const char* query, TeraEval::Mode mode,
                   TeraEval::Model model, int use_pos, int options, const TeraTransform* extract);
  ~SingleFlagsQuery() override;
  using TeraQuery::compare;
  int compare(const char* ref) override;
};

// Facet counts of all flags or of the query's flags.
class FlagsCountWorker : public MethodCountWorker {
public:
  ZodAttach memAt;
  const DimeFlagsMethod* flagsMethod;
  DenseAddCountWorker* internalCount;  // also the delegate
  int numQueryFlags = 0;
  int* queryFlags = nullptr;           // null: every flag

  FlagsCountWorker(const DimeFlagsMethod* method, const char* query);
  // Deletes the primary worker; the base deletes the internal counter.
  ~FlagsCountWorker() override;
  const char* get_string(Large item, ZodAttach* at) override;
  // Keeps `worker` as the entry counts (owned); the internal counter stays
  // the delegate.
  void set_primary_worker(FullCountWorker* worker) override;
  int count_items() override;
};

// Cross counts for several facet selections at once.
class FlagsCrossCountWorker : public MethodCountWorker {
public:
  ZodAttach memAt;
  const DimeFlagsMethod* flagsMethod;
  char* crossQuery;
  DenseAddCountWorker* internalCount;  // also the delegate

  FlagsCrossCountWorker(const DimeFlagsMethod* method, const char* query);
  // Deletes the primary worker; the base deletes the internal counter.
  ~FlagsCrossCountWorker() override;
  const char* get_string(Large item, ZodAttach* at) override;
  // As FlagsCountWorker's.
  void set_primary_worker(FullCountWorker* worker) override;
  int count_items() override;
};

// Splits every counted entry into its flags while the base counts.
class FlagsDecomposeCountWorker : public MethodCountWorker {
public:
  ZodAttach memAt;
  const DimeFlagsMethod* flagsMethod;
  int* flagMem = nullptr;
  int sizeFlagMem = 0;

  explicit FlagsDecomposeCountWorker(const DimeFlagsMethod* method);
  ~FlagsDecomposeCountWorker() override;
  int init(int size) override;
  int count(VInt record, Large entry, int weight) override;
  int get_size() override;
  const char* get_string(Large item, ZodAttach* at) override;
  void set_primary_worker(FullCountWorker* worker) override;
  int count_items() override;
};

// One facet label of a cross query over the built combinations.
struct FlagsCrossCountIterator {
  ZodAttach memAt;
  const FlagsDomain* flagDomain;
  const TeraCount* bitMatrix;
  int flagOffset;
  int numValues;
  int* flagValueIDs;     // local ids of the label's flags, ascending
  int numQueryFlags;
  int* queryValuesIdx;   // selected values as indices into flagValueIDs, ascending
  FullCountWorker* flagCounter;
  int numEntryFlags;
  int* entryValuesIdx;   // the entry's flags of the label (indices), ascending

  virtual ~FlagsCrossCountIterator() = default;
  // Lists the label's flags of the built combination `combination` (-1: none).
  virtual int collect(int combination);
  bool satisfied() const;
};

// The same for instant entries: combinations past the built ones are read
// from the domain's bit index.
struct FlagsInstantCrossCountIterator : public FlagsCrossCountIterator {
  FlagsCrossCountIterator* origIter;
  const FlagsDomainExt* domainExtension;
  int numMainCombis;

  int collect(int combination) override;
};

// Keeps the registration of the method linked; 1.
int DimeFlagsMethod_init();

#endif
