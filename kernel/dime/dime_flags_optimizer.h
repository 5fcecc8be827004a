// The flag-domain optimiser: regroups the labels of one default domain of a
// FLAGS build into smaller domains so that the index has fewer combinations
// and shorter hit lists.
//
// It splits the domain into one domain per label, then merges pairs of
// domains greedily while a merge lowers the total cost ("fitness", lower is
// better). Pairs are ordered by a closed-form estimate of the change; only
// the pair on top of the heap is merged for real, and the best exact merge of
// a bounded lookahead list is accepted.
//
// `FlagOptiConfig` holds the level and the weights; the FLAGS method keeps
// one, sets it from its build option and saves it behind "FLOPC".
//
// Ownership: an optimiser holds one reference on every live domain
// (`labelDomains`) and each `DomainPair` one on each of its domains and on
// its merged domain. `save_domains` hands the live domains' references to the
// `FlagStats`; whatever is still held is released by the destructor. The
// configuration is not owned and must outlive the optimiser.
//
// Threads: one caller at a time; an optimiser serves one domain on the build
// thread. The trace switches are read through their registered sites.
#ifndef DIME_FLAGS_OPTIMIZER_H
#define DIME_FLAGS_OPTIMIZER_H

#include <climits>

#include "kernel/dime/dime_flags.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_heap.h"

class ZodBulk;
class ZodFile;
class ZodReporter;

class FlagOptiConfig {
public:
  // Optimisation levels of the build option "optimization".
  enum Type {
    NOT_AT_ALL = 0,            // no optimisation at all
    FAVOR_QUALITY = 1,         // optimistic estimates
    BALANCED = 2,              // the default
    FAVOR_SPEED = 3,           // pre-split large domains, bounded lookahead
    STRONGLY_FAVOR_SPEED = 4,  // smaller buckets, pessimistic estimates
  };

  int doOptimization = 1;               // 0: the build skips optimisation
  double wNumCombinations = 50.0;       // weight of the number of combinations
  double wNumValues = 50.0;             // weight of the number of values
  double wMaxGlobalListLength = 30.0;   // weight of the longest global hit list
  double wMaxLocalListLength = 10.0;    // weight of the longest local hit list
  double corrBonus = -5.0;              // per combination holding both labels of a pair
  int lookAheadSize = 5;                // slots of the lookahead list
  int estimatePessimism = 50;           // percent of the pessimistic estimate; not saved
  int maxLookAhead = INT_MAX;           // exact merges after which a cluster is accepted
  int bucketThresh = 0;                 // pre-split threshold in labels; <= 0: none
  FlagBucket::Type bucketType = FlagBucket::BUCKET_FREQ;

  // The defaults, then the settings of BALANCED and the trace switches.
  FlagOptiConfig();

  // Applies the settings of `level` (null or empty: BALANCED; fields the
  // level does not name keep their value), then the trace switches; 0.
  // Throws ZodException for an unknown level.
  int init(const char* level);
  // The level of that exact name; null or empty gives BALANCED. Throws
  // ZodException for anything else (lower case included).
  static Type parse_enum(const char* text);

  // Writes the "FLOPC" block; 0.
  int save(ZodFile* file) const;
  // Reads a "FLOPC" block; 0, or -1 (reported, nothing changed) for another
  // magic, a short block or values no optimiser can run with.
  // `estimatePessimism` keeps its value.
  int read(ZodFile* file);

  // The largest lookahead list a saved block may ask for.
  enum { MAX_LOOKAHEAD_SIZE = 1 << 16 };
};

// A candidate merge of two domains, an entry of the optimiser's heap.
// Requires: `firstDom` has the larger domain ID.
class DomainPair : public HeapEntry {
public:
  FlagDomain* firstDom;     // the domain with the larger domain ID
  double firstFit;          // fitness of firstDom
  FlagDomain* secondDom;    // the domain with the smaller domain ID
  double secFit;            // fitness of secondDom
  FlagDomain* mergedDom;    // the merged domain once computed, else null
  double mergedEstimate;    // estimated fitness of the merged domain
  double mergedExact;       // exact fitness of the merged domain
  double changeEstimate;    // mergedEstimate - (firstFit + secFit)
  double changeExact;       // mergedExact - (firstFit + secFit)
  int hasExact;             // 1 once merged for real

  // Takes a reference on both domains and estimates the merge.
  DomainPair(FlagDomain* first, FlagDomain* second, const FlagOptiConfig* conf,
             const CorrMatrix* corr);
  // Releases the references on the two domains and the merged one.
  ~DomainPair() override;
  DomainPair(const DomainPair&) = delete;
  DomainPair& operator=(const DomainPair&) = delete;

  // The heap key: the exact change once known, else the estimate; negative
  // is an improvement.
  double key() const { return hasExact ? changeExact : changeEstimate; }
  int less(HeapEntry* other) const override;

  // The cost of one domain under the weights of `conf`.
  static double fitness_single(FlagDomain* dom, const FlagOptiConfig* conf);
  // Prints the four statistics of `dom` and their weighted terms; 0.
  static int explain_fitness(FlagDomain* dom, const FlagOptiConfig* conf, ZodReporter* rep);
  // Sets mergedEstimate and changeEstimate from the closed form; 0.
  int estimate_fitness(const FlagOptiConfig* conf, const CorrMatrix* corr);
  // Merges the two domains for real and sets the exact change; 0.
  int calculate_fitness(const FlagOptiConfig* conf, ZodBulk* pool);
};

class FlagOptimizer {
public:
  ZodAttach memAt;                // owner of the arrays below
  CorrMatrix labelCorr;           // label pair and single counts, by label ID
  int numCombinations = -1;       // combinations of the domain; -1 before statistics
  int numLabels = -1;             // labels of the domain; -1 before statistics
  int numRemaining = 0;           // domains still in play
  FlagDomain** labelDomains = nullptr;  // live domains by ID; null once merged away
  DomainPair** lookAhead = nullptr;     // sorted ascending by key
  int numLookAhead = 0;
  int lookAheadMerges = 0;        // exact merges since the last acceptance
  DomainPair*** domainPairs = nullptr;  // row i holds the pairs (i, j) for j < i
  IndexHeap<DomainPair> domainHeap;     // pairs under consideration, best key on top
  FlagOptiConfig* fitnessConf;    // not owned

  explicit FlagOptimizer(FlagOptiConfig* conf);
  ~FlagOptimizer();
  FlagOptimizer(const FlagOptimizer&) = delete;
  FlagOptimizer& operator=(const FlagOptimizer&) = delete;

  // The steps the FLAGS build calls, in this order. A null reporter means
  // the default one. Each answers 0.
  int collect_statistics(FlagDomain* dom, ZodReporter* rep);
  // Writes "labels.csv" into the working directory; a failure to write it is
  // reported and does not fail the build.
  int print_corr();
  // Requires: collect_statistics of the same domain. Empties `dom`.
  int optimize_clustering(FlagDomain* dom, ZodBulk* pool, ZodReporter* rep);
  // Registers every live domain under the next free "Autogenerated Domain #%i"
  // and hands its reference to `stats`.
  int save_domains(FlagStats* stats);

  // Internal steps.
  int init_clustering(FlagDomain* dom, ZodBulk* pool, ZodReporter* rep);
  // The new number of entries; a pair with a positive key is dropped.
  int add_to_lookahead(DomainPair* pair);
  // 1 when a cluster was accepted, 0 with an empty lookahead list.
  int accept_cluster(ZodReporter* rep);
  int remove_pairs(DomainPair* pair);
  int remove_pairs(int id);
  int create_new_pairs(FlagDomain* merged);
  // Destroys every pair still held.
  int clean();

private:
  int lookahead_slots() const;
  // Makes the pair of the live domains `hi` > `lo` into its slot and the heap.
  void make_pair(FlagDomain* hi, FlagDomain* lo);
  void accept(ZodReporter* rep);
  void print_exact_merge(DomainPair* pair, ZodReporter* rep);
};

#endif
