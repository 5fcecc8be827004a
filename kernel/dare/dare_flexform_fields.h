// Flexform fields and iterator creation.
//
// DareFlexInputField: one session field that delivers free text: its scan
// graph, the evaluation fields of the base fields searched with it, their
// output weights and the absolute number of its first query part.
// DareFlexOutputField: one base field a record is matched on; it scores
// records from the linked evaluation fields' flexform caches and builds the
// field's display text. DareFlexOutputCache: the per-part dynamic caches of
// one output, one per linked input.
// DareFlexIteratorCreator: turns every hit of the scan graphs into iterators
// placed in the collection heaps, with duplicate ids, filters, multi-word
// runs, skip-word base values and the collection threshold.
//
// Query parts are counted over the whole text (input part p is absolute part
// p + wordsOffset); masks of parts use bit p, masks of base fields bit
// (id mod 64); the evaluation refuses ids that would share a bit.
//
// Ownership: inputs own their arrays and amortized query, not the scan graph
// or the evaluation fields. Outputs own their link arrays. An output cache
// owns its dynamic caches. The creator owns only its own arrays and trees;
// iterators belong to the heaps, their arrays and info iterators to `extAt`.
// Threads: inputs and outputs are read by parallel parts; `amortize_hit`
// and the lookups write only to the caller's interval and dynamic cache.
// A creator runs on the evaluator's thread before the parts start.
// DareFlexPartFeed: what a creator would place into the heaps of several
// parts, for each part to place in its own task.
#ifndef DARE_FLEXFORM_FIELDS_H
#define DARE_FLEXFORM_FIELDS_H

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kernel/dare/dare_flexform_collect.h"
#include "kernel/dast/dast_options.h"
#include "kernel/dast/dast_string_slots.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_synonym.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

class DareField;
class DareFlexEvalConfig;
class DareFlexformRegion;
class DastBaseFieldRecall;
class DastBaseRecall;
class DastDynFlexCache;
class DastInfoIterator;
class DastInfoList;
class TeraAmortizedQuery;
class TeraCand;
class TeraResult;
class ZodReporter;

class DareFlexInputField {
public:
  ZodAttach memAt;
  TeraScanGraph* flexGraph = nullptr;
  TeraAmortizedQuery* amortizeQuery = nullptr;  // owned
  DareField** flexFields = nullptr;             // not owned
  int numFields = 0;
  int* outputWeights = nullptr;
  Large wordsOffset = 0;
  int sessionFieldID = -1;
  DastOptions::Call freeSearchMode = DastOptions::NOOP;

  DareFlexInputField() = default;
  DareFlexInputField(const DareFlexInputField&) = delete;
  DareFlexInputField& operator=(const DareFlexInputField&) = delete;
  ~DareFlexInputField();

  int configure_field(TeraScanGraph* graph, int num_fields, DareField** fields, Large offset,
                      DastOptions::Call mode, int session_field_id);
  int finalize(class DareFlexOutputField* output_fields, int num_outputs);
  int get_first_base_field_id() const;
  DareField* get_dare_field(int bfid) const;
  // Position of the field on `bfid`, or -1 (reported through `rep`).
  int get_field_idx(int bfid, ZodReporter* rep) const;
  DareField* get_dare_field_and_weight(int* weight, int bfid, ZodReporter* rep) const;
  // The typed text of absolute parts from .. to - 1, owned by `at`.
  const char* get_query_word(int from, int to, ZodAttach* at) const;
  int set_query_part_lengths(int* weights, int extra_weight) const;
  // quals: one row per absolute part, one column per base field id.
  int calculate_quals_matrix(int** quals, ZodReporter* rep) const;
  int create_amortized_query();
  int amortize_hit(DareFlexInterval* interval, int num_query_parts, DastDynFlexCache* dyn_cache,
                   DareFlexEvalConfig* eval_config) const;
  int add_reevaluated_cands(int node, TeraScanGraph::Edge* edges);

  TeraScanGraph* get_graph() const { return flexGraph; }
  int get_num_fields() const { return numFields; }
  DareField* get_field(int i) const { return flexFields[i]; }
  Large get_words_offset() const { return wordsOffset; }
  int get_session_field_id() const { return sessionFieldID; }
  bool has_amortized_query() const { return amortizeQuery != nullptr; }
  // Query parts of the input (graph nodes - 1), 0 without a graph.
  int get_num_parts() const;
};

class DareFlexOutputCache {
public:
  ZodAttach memAt;
  int numCaches = 0;
  DastDynFlexCache** dynCaches = nullptr;  // owned entries

  DareFlexOutputCache(int num_inputs, Large max_entries, int num_parts);
  DareFlexOutputCache(const DareFlexOutputCache&) = delete;
  DareFlexOutputCache& operator=(const DareFlexOutputCache&) = delete;
  ~DareFlexOutputCache();

  DareFlexOutputCache* clone() const;
  DastDynFlexCache* get_dyn_cache(int i) const;
  int get_quality(Large base_id, int i) const;
  void merge(DareFlexOutputCache* other);

private:
  DareFlexOutputCache() = default;
};

class DareFlexOutputField {
public:
  // get_best_alias of an empty alias list.
  static constexpr Large kNoAlias = 0xFFFFFFFFU;

  ZodAttach memAt;
  DareField** flexFields = nullptr;
  Large* inputOffsets = nullptr;
  int numFields = 0;
  int numInputs = 0;
  int outputWeight = 0;
  int baseFieldID = -1;
  int sessionFieldID = -1;

  DareFlexOutputField() = default;
  DareFlexOutputField(const DareFlexOutputField&) = delete;
  DareFlexOutputField& operator=(const DareFlexOutputField&) = delete;
  ~DareFlexOutputField() = default;

  int init_input_arrays(int num_inputs);
  void configure_field(int bfid, int weight);
  void set_input(Large offset, DareField* field);
  void set_session_id(int session_id) { sessionFieldID = session_id; }
  DastBaseFieldRecall* get_first_base_field() const;
  bool needs_reeval_region() const;
  DareFlexOutputCache* create_dyn_cache(Mask secondary_fields, int num_parts) const;
  int merge_back_cache(DareFlexOutputCache* dyn_field, DareFlexInputField* inputs,
                       int num_inputs) const;
  int cache_lookup(DareFlexInterval* record, bool additive, DareFlexOutputCache* dyn_field) const;
  int cache_lookup_region(const Large* base_ids, int num_base_ids, DareFlexInterval* record,
                          DareFlexOutputCache* dyn_field) const;
  int get_alias_qual(DareFlexOutputCache* dyn_cache, Large base_id, Mask primary_fields) const;
  Large get_best_alias(DareFlexOutputCache* dyn_cache, const TeraAliasList& aliases,
                       Large offset, Mask primary_fields) const;
  const char* get_string_by_base_id(DareFlexOutputCache* dyn_cache, Large base_id,
                                    DastBaseFieldRecall* bfield, ZodAttach* at,
                                    Mask primary_fields) const;
  // The record's texts joined by '|'; "" without links; null when the base
  // ids cannot be read (reported).
  const char* get_field_rep(DareFlexOutputCache* dyn_cache, Large rec, ZodAttach* at,
                            Mask primary_fields) const;

  int get_base_field_id() const { return baseFieldID; }
  int get_output_weight() const { return outputWeight; }
  int get_num_fields() const { return numFields; }
  int get_session_id() const { return sessionFieldID; }
};

// The query parts at which one multi-word entry was found, so that one
// iterator per run of covered parts spans them.
class DareFlexMultiWordHit {
public:
  struct MultiHit {
    MultiHit* next;
    int from;
    int to;
    int qual;
  };

  MultiHit* multiHit = nullptr;
  int fieldWeight;
  int dupId;
  DareField* dareField;
  TeraCand* multiCand;

  DareFlexMultiWordHit(int from, int to, int qual, int weight, int dup_id, DareField* dfield,
                       TeraCand* cand);
  DareFlexMultiWordHit(const DareFlexMultiWordHit&) = delete;
  DareFlexMultiWordHit& operator=(const DareFlexMultiWordHit&) = delete;
  ~DareFlexMultiWordHit();

  void add_hit_positions(int from, int to, int qual);
  int create_multi_iterators(class DareFlexIteratorCreator* creator, ZodAttach* at,
                             DareFlexEvalConfig* eval_config, ZodReporter* rep);
  DareFlexIterator* add_multiword_iterator(int start, int target, const int* weights,
                                           const int* max_quals, ZodAttach* at,
                                           DareFlexEvalConfig* eval_config, ZodReporter* rep);
};

// The iterators a creator makes for a run in several parts, kept so that
// each part clones its copies into its own heap in its own task. Made on
// one thread, the parts' copies lay side by side in memory and the parts'
// sweeps kept writing to shared cache lines; cloned in the task, they lie
// in that thread's memory, and the cloning runs in parallel too.
// Ownership: the references (never swept), the filters not yet placed and
// the attaches of references made on other threads (their arrays, which the
// copies read too); the last part to place its copies deletes the
// references (no part reads them any more), so that they are not deleted on
// the calling thread.
// Threads: filled by one creator; then `place` may run for every part at
// once (it only reads the references), each part once.
class DareFlexPartFeed {
public:
  explicit DareFlexPartFeed(int num_parts);
  DareFlexPartFeed(const DareFlexPartFeed&) = delete;
  DareFlexPartFeed& operator=(const DareFlexPartFeed&) = delete;
  ~DareFlexPartFeed();

  // The part's context start before its filter goes in. The parts cover
  // consecutive ranges: a part ends where the next one starts.
  void set_part_start(int part, Large start) { starts[(size_t)part] = start; }
  // `dup_id` is 0, or a valid slot number of every part's duplicate array.
  void add(DareFlexIterator* reference, int dup_id);
  // The same with the record of a plain id list's first id (`first_record`,
  // read where the list was made).
  void add(DareFlexIterator* reference, int dup_id, Large first_record);
  // The record of a plain id list's first id, END for an empty one.
  static Large first_record(const DareFlexIterator* reference);
  // The parts' filters (null: the part is out of context) go in after the
  // iterators added so far; taken over.
  void set_filters(const std::vector<DastInfoIterator*>& part_filters);
  // After the last `add`, before the first `place`: the order the parts
  // place their copies in.
  void seal();
  // `n` attaches that live as long as the feed, for arrays of the
  // references made on other threads (one attach is not for several).
  ZodAttach* attaches(size_t n);
  // Part `part`'s copies into `heap`, from the context starts that direct
  // placement would give: the first part open to an iterator gets it whole
  // (as direct placement hands that part the original), the others from
  // their context start. The filter goes in first, then the copies in the
  // sweep's order of equal events, so that no part sorts them again.
  // std::bad_alloc when memory is exhausted.
  void place(int part, DareFlexHeap* heap);
  // Frees what part `part`'s placing made, once the heap it placed into
  // and the heap's iterators are gone: on the part's own thread, which
  // made it, rather than on the caller's when the feed goes.
  void release_part(int part) { partAt[(size_t)part]->release(); }
  // The arrays the references were made in, once every part has ended: for
  // the caller to free off the search's path (a tenth of a millisecond for
  // a long text's hundreds of references).
  std::vector<std::unique_ptr<ZodAttach[]>> take_made() {
    delete_references();  // left when a part did not place; they read the arrays
    return std::exchange(madeAt, {});
  }
  int size() const { return static_cast<int>(entries.size()); }

private:
  struct Entry {
    DareFlexIterator* reference;
    int dupId;
    // A plain id list's first and last record (END and 0 for an empty
    // list): most lists (of rare words) have no id in most parts' ranges,
    // which these tell without reading the reference or its list.
    Large firstRecord;
    Large lastRecord;
    bool listed;
  };
  void delete_references();

  std::vector<Entry> entries;
  size_t numListed = 0;
  std::atomic<int> placed{0};  // parts whose `place` has ended
  std::vector<size_t> order;  // entries in the sweep's order of equal events
  size_t filterAt;  // entries before it went in before the filter
  std::vector<DastInfoIterator*> filters;
  // Context starts before and after the filter, for every part: read by
  // every part, so never taken from a heap or filter another part moves.
  std::vector<Large> starts;
  std::vector<Large> filterStarts;
  // A part's clones keep their arrays in its own attach: one attach is not
  // for several threads.
  std::vector<std::unique_ptr<ZodAttach>> partAt;
  std::vector<std::unique_ptr<ZodAttach[]>> madeAt;
};

class DareFlexIteratorCreator {
public:
  static constexpr int MAX_PARTS = 64;

  ZodAttach memAt;
  DareFlexHeap** iteratorHeaps;  // not owned
  Large** dedupArrays;
  int numParts;
  DareFlexEvalConfig* evalConfig;
  const DareFlexformRegion* currentRegion;
  // Looked up once per candidate and never walked: hashed.
  DastStringSlots<int>* dupSet = nullptr;  // keys in memAt's blocks
  int numDups = 0;
  char* keyBlock = nullptr;  // the rest of memAt's latest block of keys
  size_t keyRoom = 0;
  int baseValues[MAX_PARTS];
  std::map<std::string, DareFlexMultiWordHit*>* multiHits = nullptr;
  ZodAttach* extAt;

  DareFlexIteratorCreator(DareFlexEvalConfig* config, const DareFlexformRegion* region,
                          DareFlexHeap** heaps, int num_parts, ZodAttach* mem_heap);
  DareFlexIteratorCreator(const DareFlexIteratorCreator&) = delete;
  DareFlexIteratorCreator& operator=(const DareFlexIteratorCreator&) = delete;
  ~DareFlexIteratorCreator();

  int init_iterator_heaps(DareFlexOutputField* output_fields, int num_output_fields,
                          DastBaseRecall* base);
  int calculate_dup_ids(DareFlexInputField* input_fields, int num_input_fields);
  // A copy of `key` that lives as long as memAt.
  const char* keep_key(const std::string& key);
  // The candidate's duplicate key goes to *key.
  int get_dup_id(std::string* key, const TeraCand* cand, int bfid) const;
  int add_context_filter(DareFlexInputField* input_fields, int num_input_fields,
                         const Large* part_offsets, DastBaseRecall* base,
                         const DastInfoList* context);
  // Owned by the caller; null when nothing restricts.
  DastInfoIterator* create_filter_iterator(DastBaseRecall* base,
                                           DastInfoIterator** field_iterators,
                                           const DastInfoList* context);
  DastInfoIterator* create_or_filter(DastInfoIterator** field_iterators, int num_base_fields,
                                     Mask filters);
  VInt create_field_iterators(DareFlexInputField* input_field, Mask output_mask,
                              ZodReporter* rep);
  VInt create_edge_iterators(TeraResult* result, int from, int len, int bfid, int weight,
                             DareField* dfield, bool is_amortized, ZodReporter* rep);
  int add_multiword_hit(TeraResult* result, int from, int len, int bfid, int weight,
                        DareField* dfield, ZodReporter* rep);
  int unify_multiword_hits(ZodReporter* rep);
  int add_iterator(DareFlexIterator* flex_iter, int dup_id);
  // `dup_id` as the part feed takes it: 0 unless a slot of the parts'
  // duplicate arrays.
  int feed_dup_id(int dup_id) const { return dup_id > 0 && dedupArrays != nullptr && dup_id <= numDups ? dup_id : 0; }
  // From now on iterators and the parts' filters go to `feed` (not owned)
  // instead of the heaps.
  void set_part_feed(DareFlexPartFeed* feed);
  // With a feed, an input field's plain candidates have their iterators made
  // by up to `threads` threads of the pool, then fed in the order met.
  void set_tasks(int threads) { numTasks = threads; }
  void compute_threshold();
  int get_num_iterators() const;

private:
  DareFlexPartFeed* partFeed = nullptr;
  int numTasks = 1;

  // A candidate met on the way whose iterator is made later, with the others.
  struct Pending {
    const TeraCand* cand;
    const DastBaseFieldRecall* field;
    int weight;
    int maxContrib;
    int confidence;
    int from;
    int len;
    int bfid;
    bool amortized;
    int dupId;
    DareFlexIterator* iter;
    // Read while the iterator is made, beside the lines it reads.
    int entries;       // |entry number| of the candidate
    Large firstRecord;  // DareFlexPartFeed::first_record of the iterator
  };
  std::vector<Pending> pending;
  // Makes the pending iterators and adds them in order; the sum of their
  // candidates' entry numbers.
  VInt flush_pending();

  // The filter iterator of every filter field (indexed by base field id)
  // from the inputs' hits; null where a field has none.
  void collect_filter_iterators(DareFlexInputField* input_fields, int num_input_fields,
                                DastBaseRecall* base, int context_length,
                                DastInfoIterator** field_iterators);
};

#endif
