// DareEvaluate: one fixed-form evaluation. It turns the candidates of a
// combination's fields into hit lists, sweeps them per record part into
// scored intervals (HitSlotsHeap), takes the best intervals first,
// re-evaluates the fields the hit lists did not settle (splitting intervals
// at the field's string runs), and fills the caller's TeraResult with the
// best records, within a time limit, on one or several parallel parts.
//
// Ownership: the fields, the logic, the context list and the result belong
// to the caller (the session); the evaluation owns its heaps, the interval
// store, the logic evaluator, the collector and the deduplication set.
// Threads: with several parts, one task per part makes its hit lists (in
// its own memory, `partAt`) and collects them, and one task per part
// evaluates, each on clones of the fields (sharing the quality caches of
// fields without aliases, in their concurrent mode), taking from the
// interval store and keeping its put-backs in a store of its own; the
// result, collector and deduplication set change only under the
// process-wide result mutex. What the parts leave (their clones, stores
// and memories) the pool's helpers free after the evaluation, while the
// search goes on (`ZodTaskPool::post`).
//
// Determinism: the suggestions and their order do not depend on the number
// of parts or on timing. Candidates of one quality are ordered by record id;
// deduplication keeps per display string the best quality and, among equal
// qualities, the smallest record id; records of one display run that a
// sequential sweep holds in one interval are reported once even when a part
// border cuts that interval. The scoring loop ends early, before the store
// is empty, only where that is exact: when every field's base value bounds
// what its re-evaluation can give a record no hit list holds (no pessimism,
// no frequent values above the base, recalls that reach every value above
// their refused ones), the best interval left plus the rounding slack of the
// logic (`stopSlack`) bounds every record still to come (a part: the best of
// its take and of its own put-backs). Exceptions: the time limit, a quality
// group that passes the result's biggest-group size (it keeps the first
// records found), and the trace switch EVALUATE_ALLOW_COLLECTOR_BREAKS.
#ifndef DARE_EVALUATE_H
#define DARE_EVALUATE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kernel/dare/dare_grand_mask.h"
#include "kernel/dare/dare_hit_slots.h"
#include "kernel/zod/zod_alloc.h"

class DareField;
class DareLogicConfig;
class DareLogicEval;
class DastBaseField;
class DastBaseRecall;
class DastInfoList;
class DastInterval;
class DastRecordBaseIds;
class TeraResult;
class ZodContainer;
class ZodTimer;
struct DareSharedRuns;
template <class V> class StrAvlTree;

// Guards results, collectors and deduplication sets of parallel parts.
extern std::mutex result_mutex;

// Records per quality, for results that carry no strings: one candidate per
// quality at the end instead of one per record.
class QualCandCollector {
public:
  int qual_cand_num[256];
  int qual_cand_size[256];
  Large* qual_cand_list[256];

  QualCandCollector();
  ~QualCandCollector();
  QualCandCollector(const QualCandCollector&) = delete;
  QualCandCollector& operator=(const QualCandCollector&) = delete;

  // 0, or -1 for a quality outside 0..255 or no memory.
  int add_hit(int qual, Large record);
  int get_num_cands(int qual) const { return qual_cand_num[qual]; }
  // One candidate per accepted quality, best first; 0 or -1.
  int create_candidate(TeraResult* final_result);
  int merge(const QualCandCollector* other);
};

class DareEvaluate final : private HitSlotsHeap::PartMaker {
public:
  // Cache lines of its own: each part writes its state at every interval.
  struct alignas(64) EvalData {
    int partIndex = 0;
    int isFinished = 0;
    int numFields = 0;
    DareField** dareFields = nullptr;
    HitSlots* workList = nullptr;
    // Blocks taken at once and not begun yet (a parallel part's take).
    static constexpr int TAKE_BLOCKS = 16;
    HitSlots* taken[TAKE_BLOCKS] = {};
    int numTaken = 0, nextTaken = 0;
    ZodContainer* memContainer = nullptr;
    int blockValue = 0;  // root value of the first block of the last take
    // A parallel part's put-backs, taken again by the part alone.
    HitSlotsHeap::IntersectedHeap* ownStore = nullptr;
    // Per field of runs: the records [from, to) last re-evaluated as one
    // value (none when their bounds were not asked for), their slot value,
    // and the base id it is the value of.
    struct RunValue {
      Large from = 0, to = 0;
      int value = 0;
      bool byBaseId = false;  // the value is that of base id `baseId`
      Large baseId = 0;
    };
    std::vector<RunValue> runValues;
    // Per field: its table of one base id per record, looked up on the
    // field's first re-evaluation (null: the field has none).
    struct RecordTable {
      bool known = false;
      const DastBaseField* field = nullptr;
      const DastRecordBaseIds* table = nullptr;
    };
    std::vector<RecordTable> recordTables;
    // The distinct tables known so far (fields read crosswise share one).
    std::vector<const DastRecordBaseIds*> distinctTables;
  };

  ZodAttach memAt;
  int numParts = 1;
  Large* partOffsets = nullptr;
  const DareLogicConfig* logicConfig;
  DareLogicEval* evalLogic = nullptr;
  DareField** dareFields;
  int* logicToField = nullptr;
  int numFields;
  const DastInfoList* contextList;
  GrandMask filterFields;
  HitListHeap** hitHeap = nullptr;
  int* contextStart = nullptr;
  HitList** contextLists = nullptr;
  HitSlotsHeap* intervalHeap = nullptr;
  int curThreshold;
  int threadSafeMode = 0;
  // One part's evaluation, which the collection's tasks run as their
  // sweeps end; set while they may.
  struct PartTask {
    virtual void run(size_t part) = 0;

  protected:
    ~PartTask() = default;
  };
  PartTask* partTask = nullptr;
  TeraResult* finalResult;
  QualCandCollector* qualCands = nullptr;
  // Display string -> best quality << 32 | (0xFFFFFFFF - record id): the
  // larger value wins, so equal qualities keep the smallest record id.
  StrAvlTree<VInt>* dedupRecs = nullptr;
  int totalWeight = 0;
  int* primaryOnlyValue = nullptr;
  GrandMask fieldIsInterval, fieldIsSingle, fieldIsSecondary, fieldIsPrimaryOnly,
      fieldIsReevalAlways, fieldIsCacheReevalOnly, fieldHasQuery, fieldInhibitEval,
      fieldIsDisplayed, fieldHasRuns;
  int hasAbstraction;
  int hitSize = -1;
  // Counts for the time analysis; parts add to them at once.
  std::atomic<int> longestInfoList{0};
  std::atomic<int> numInfoLists{0};
  char fieldSep = ';';
  int representHits = 1;
  std::atomic<int> numHitLists{0};
  int numLogicNodes = 0;          // entries of logicToField
  // The re-evaluation order as the re-evaluation walks it: per leaf its
  // slot, the value that leaves it unset, its logic id and its field (-1
  // without one); and per logic id its step, -1 outside the order.
  struct ReevalStep {
    int slot;
    int base;
    int lid;
    int field;
    int64_t half;  // drop_below of the field
  };
  std::vector<ReevalStep> reevalSteps;
  std::vector<int> reevalStepOf;
  // Half a field's weighted base: a value below it drops a record's
  // prospects in `simple_reeval`; no value drops below a leaf without one.
  static int64_t drop_below(const DareField* f);
  DastInfoList** partFilters = nullptr;  // per part: its record list, or null
  // Per part: the owner of what its hit lists and record list read (parts
  // prepare their lists at once, each in its own task), each on cache lines
  // of its own.
  struct alignas(64) PartAttach {
    ZodAttach at;
  };
  PartAttach* partAt = nullptr;
  // A part's store and memory, left to be freed after the evaluation.
  struct PartsLeft {
    std::vector<HitSlotsHeap::IntersectedHeap*> stores;
    std::unique_ptr<PartAttach[]> parts;
    std::shared_ptr<DareSharedRuns> gathered;  // the gathering's bits, freed with the rest
    // Part p's, on any thread; the others' are untouched.
    void free_part(size_t p) {
      delete stores[p];
      stores[p] = nullptr;
      parts[p].at.release();
    }
    ~PartsLeft() {
      for (HitSlotsHeap::IntersectedHeap* s : stores)
        delete s;
    }
  };
  // The parts' clones of the fields, left to be freed after the evaluation.
  struct ClonesLeft {
    std::vector<DareField*> clones;  // by part, then field
    size_t perPart = 0;
    // Part p's clones, on any thread; the others' are untouched.
    void free_part(size_t p);
    ~ClonesLeft();
  };
  // With deduplication: distinct strings per best quality, the result's
  // limits applied to them (see dedup_min_value).
  int* dedupCount = nullptr;
  int dedupMinValue = 0;
  // What may still be added to the best stored value by re-evaluation; -1
  // while the early stop of the scoring loop is not exact (set by
  // optimize_logic).
  int stopSlack = -1;

  DareEvaluate(TeraResult* final_result, int num_fields, DareField** fields,
               const DareLogicConfig* logic_conf, int has_abstraction, const DastInfoList* context,
               GrandMask filter_fields, bool create_strings);
  ~DareEvaluate();
  DareEvaluate(const DareEvaluate&) = delete;
  DareEvaluate& operator=(const DareEvaluate&) = delete;

  int init_parallel_parts(const DastBaseRecall* base);
  // 0, or -1 on failure; `run_limit` in seconds.
  int do_evaluation(int run_limit);

  // ---- steps, in the order do_evaluation calls them
  int prepare();
  int prepare_field(int index);
  int optimize_logic();
  int init_logic_field(int index, DareLogicEval* logic);
  // Whether no record that a field's hit lists leave at the field's base
  // value can be re-evaluated above that base value.
  bool base_values_bound() const;
  int push_and_collect();
  // Gathers the ids of the large candidate groups of run fields once, for
  // every part's hit lists to read: at once for one task, else in the
  // tasks of the parts (one each, make_part).
  void gather_shared_runs(int tasks);
  // The groups and stretches of the gathering, over the fields that
  // gather_shared_runs marked.
  void set_up_shared_runs(DareSharedRuns* shared);
  // The runs of field i when its candidates' ids may be gathered, else null.
  const DastInterval* shared_runs_of(int i) const;
  int prepare_hitlist_heap(HitSlots* no_filter_hit, int part);
  // With `kept` (and no heap) the lists go there instead, in heap order.
  int push_hitlist(HitListHeap* heap, int field_index, Large from, Large to, int dense_index,
                   DastInfoList* filter_list, ZodAttach* at, std::vector<HitList*>* kept = nullptr);
  // With `maker`, each part's sweep task makes the part's lists first.
  int collect_intervals(HitSlots* no_filter_hit, HitSlotsHeap::PartMaker* maker = nullptr);
  int evaluate_intervals(ZodTimer* timer, int run_limit, EvalData* part_data);
  int finish_evaluation(int orig_min, int orig_cands);
  // Adds every deduplicated display string to the result once, at its best
  // quality with its smallest record of that quality (the records were kept
  // out of the result during the evaluation, so the limits need no
  // widening; the arguments are the limits before the evaluation).
  int dedup_records(int orig_min_value, int orig_num_cands);

  // ---- interval evaluation
  // The slot value of a record in field `field` (0 for an index outside the
  // fields).
  // A field of runs finds the run of the record only with `run_bounds`.
  int field_value(EvalData* part_data, int field, Large record_id, bool run_bounds = true);
  // Fetches what re-evaluating the field of logic id `lid` at `record_id`
  // reads first, as far as the record's base id is known from its table.
  void prefetch_entry(EvalData* part_data, int lid, Large record_id);
  // Puts an interval back into the store (a parallel part: into its own).
  int put_back(EvalData* part_data, HitSlots* hit, int value);
  // A parallel part's next fresh block (see the definition), null when
  // neither store 0 nor its own store holds one.
  HitSlots* take_parallel(EvalData* part_data);
  int simple_reeval(HitSlots* hit, EvalData* part_data, int lid, int* values);
  // The first step of the order from `from` on whose leaf is unset in
  // `values`, or -1.
  int next_reeval_step(const int* values, size_t from = 0) const {
    for (size_t k = from; k < reevalSteps.size(); ++k)
      if (values[reevalSteps[k].slot] == reevalSteps[k].base)
        return int(k);
    return -1;
  }
  int complex_reeval(HitSlots* hit, EvalData* part_data, int lid, HitSlots* working_hit,
                     int* working_values);
  // Reports a completed interval: with an abstraction every record, else
  // the first record of every run of equal display strings inside it.
  int finish_interval(HitSlots* hit, EvalData* part_data, int* values);
  // 1 when the runs of every displayed field from `record_id` end at the
  // same record (a field answering no run end is not compared), else 0.
  int is_equal_intervals(EvalData* part_data, Large record_id);
  const char* get_string(EvalData* part_data, Large record_id, GrandMask is_displayed,
                         ZodAttach* at);
  int add_hit_interval(EvalData* part_data, Large from_rec, Large to_rec, int qual);
  int add_hit_single(EvalData* part_data, Large record_id, int qual);
  int add_record(EvalData* part_data, Large record_id, int qual);

  // The minimum quality the result still takes (thread-safe read).
  int result_min_value() const;
  // result_mutex held in a parallel evaluation, nothing otherwise.
  std::unique_lock<std::mutex> hold_result() const;
  // Orders every quality group's candidates by record id.
  int order_candidates();

  // Tests compare the loop with and without its early stop.
  void test_allow_early_stop(bool allowed) { earlyStopAllowed = allowed; }
  // Candidate groups of at least this many gather their ids for all parts
  // (gather_shared_runs); tests lower it to reach small groups.
  static constexpr size_t SHARED_RUNS_MIN_CANDS = 256;
  void test_share_runs_from(size_t min_cands) { shareRunsFrom = min_cands; }
  // The groups the last gathering made usable for the parts.
  int test_shared_groups() const { return sharedGroups; }
  // A gathering task takes a group's candidates this many at least; tests
  // lower it to split small groups.
  static constexpr size_t GATHER_STRETCH = 64;
  void test_gather_stretch(size_t min_cands) { gatherStretch = min_cands > 0 ? min_cands : GATHER_STRETCH; }
  // A run list of at most this many entries is checked whole for ascending
  // entries before a part takes those of its view; a longer one is
  // searched. Tests lower it to reach the search.
  static constexpr int WHOLE_CHECK = 64;
  void test_whole_check(int entries) { wholeCheck = entries; }
  // The entries of a quality cache one task merges from every part; a
  // cache of fewer than twice as many merges whole. Tests lower it.
  static constexpr Large MERGE_RANGE = 8192;
  void test_merge_range(Large entries) { mergeRange = entries > 0 ? entries : MERGE_RANGE; }
  // Parts copy every quality cache and merge the copies back, as for the
  // fields that cannot share theirs; tests reach the merges so.
  void test_share_caches(bool allowed) { shareCaches = allowed; }
  // The fields whose cache the parts of the last evaluation shared.
  int test_shared_caches() const { return sharedCaches; }

private:
  // Part `part`'s hit lists, in its sweep task.
  int make_part(int part) override;
  // Part `part`'s evaluation (`partTask`), in the task that swept it.
  int evaluate_part(int part) override;
  bool is_finished(const EvalData* part) const;
  void set_finished(EvalData* part);
  int cur_threshold() const;
  void refresh_threshold();
  // The end of the run of records from `record` that show the same strings
  // in every displayed field; *begin: where that run starts.
  Large display_run(EvalData* part_data, Large record, Large* begin);
  // Whether a sequential sweep holds `record` (the first of a part) in one
  // interval with the record before it.
  bool continues_part(Large record, Large run_begin) const;
  // Whether any interval may continue one of the part before (whatever its
  // display run): with parts, where no queried field has single hits.
  bool parts_may_continue() const;
  int primary_break(int bound, int primary_weight);
  // Record `record`'s base id in field `index` from the field's table of one
  // base id per record; DastRecordBaseIds::ASK when the field has no table
  // or the record's ids need the field's maps.
  Large table_base_id(EvalData* part, int index, Large record);
  // The part's table of field `index`, at table_base_id's first question.
  [[gnu::noinline]] void find_record_table(EvalData* part, int index);
  void add_dedup(Large record_id, const char* str, int qual);
  int dedup_min_value() const;
  int run_parallel(ZodTimer* timer, int run_limit, EvalData* parts);
  // Whether the parts share field `index`'s quality cache; when they do, the
  // cache is switched to its concurrent mode.
  bool shares_cache(int index);
  // Whether the parts may prepare their hit lists at once: no field reads
  // a filter's records (those fetch through shared results).
  bool parts_prepare_apart() const;
  mutable std::atomic<int> resultMin{0};
  bool earlyStopAllowed = true;
  // What gather_shared_runs found; null before.
  std::unique_ptr<DareSharedRuns> sharedRuns;
  size_t shareRunsFrom = SHARED_RUNS_MIN_CANDS;
  Large mergeRange = MERGE_RANGE;
  int sharedGroups = 0;
  size_t gatherStretch = GATHER_STRETCH;
  int wholeCheck = WHOLE_CHECK;
  bool shareCaches = true;
  int sharedCaches = 0;
};

#endif
