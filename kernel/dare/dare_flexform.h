// Flexform evaluation: one free text, typed into one or several session
// fields (the inputs), matched against several base fields (the outputs) at
// once. DareFlexEval assigns every query part to a field or to none: it
// has the iterators made, collects record intervals in parallel parts by
// record range, re-scores them in parallel parts by quality group, and
// turns the accepted intervals into candidates. Texts of more than 64 query
// parts are evaluated region by region (FlexformRegionEval).
//
// A session drives it: construct, make_output_fields, init_input_fields,
// configure_input_field per input, set_query_string, initialize, then
// evaluate (with a DareFlexData) and merge_back_caches, or evaluate_region.
//
// Ownership: the evaluator owns its inputs, outputs, evaluation
// configuration and regions; the base, the flexform configuration, the
// context list, the scan graphs and the evaluation fields are the caller's
// and outlive it. A DareFlexData holds one reference on its configuration
// and owns its output caches.
// Threads: tasks exist only inside `evaluate` and `evaluate_region`; they run
// on the process's task pool (ZodTaskPool), the starting thread taking part,
// and it waits for all of them before it re-throws a task's exception. No
// task waits for a sibling. The collected interval heap's lock is the only
// lock. A collection part clones its iterators in its own task from
// references no task moves (DareFlexPartFeed).
#ifndef DARE_FLEXFORM_H
#define DARE_FLEXFORM_H

#include "kernel/dare/dare_flex_config.h"
#include "kernel/dare/dare_flexform_collect.h"
#include "kernel/dare/dare_flexform_fields.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_types.h"

class DastBaseRecall;
class DastInfoList;
class TeraResult;
class ZodReporter;

// A stretch of query parts evaluated as a run of its own.
class DareFlexformRegion {
public:
  DareFlexformRegion* nextRegion = nullptr;
  int startPos;
  int endPos;  // inclusive while detecting; one past the last once found
  int sumValue;
  Mask baseFlag;

  DareFlexformRegion(int start, int end, int sum, Mask flags)
      : startPos(start), endPos(end), sumValue(sum), baseFlag(flags) {}
  explicit DareFlexformRegion(const DareFlexformRegion* other)
      : startPos(other->startPos), endPos(other->endPos), sumValue(other->sumValue),
        baseFlag(other->baseFlag) {}

  // 0 when nothing changed, else the number of changes.
  int separate(const int* covered);
  void add_padding(int padding, int qlen);
  bool is_empty() const { return endPos < startPos; }
};

int compare_region(DareFlexformRegion* a, DareFlexformRegion* b);

// The data of one run: the whole query, or one region.
class DareFlexData {
public:
  ZodAttach memAt;
  const DareFlexformRegion* currentRegion;
  DareFlexEvalConfig* evalConfig;  // one reference held
  TeraResult* flexformResult;      // not owned
  DareFlexOutputCache** dynCaches = nullptr;
  int numCaches = 0;

  // Takes over one reference on `config` (the caller adds it or clones).
  DareFlexData(const DareFlexformRegion* region, DareFlexEvalConfig* config, TeraResult* result);
  DareFlexData(const DareFlexData&) = delete;
  DareFlexData& operator=(const DareFlexData&) = delete;
  ~DareFlexData();

  void init_dyn_caches(int n);
};

// The state of one re-evaluation part.
class FlexEvalData {
public:
  int numInputs;
  int numOutputs;
  const int* baseFieldIds;  // per output, shared
  DareFlexIntervalHeap* acceptHeap;
  DareFlexOutputCache** dynCaches;  // per output, or null entries
  VInt numReevaluated = 0;
  VInt numAccepted = 0;
  bool ownsCaches = false;  // a clone's caches are its own until merged back

  FlexEvalData(int outputs, int inputs, const int* base_field_ids, DareFlexIntervalHeap* heap,
               DareFlexOutputCache** caches);
  FlexEvalData(const FlexEvalData&) = delete;
  FlexEvalData& operator=(const FlexEvalData&) = delete;
  ~FlexEvalData();

  FlexEvalData* clone(ZodAttach* at, DareFlexIntervalHeap* heap) const;
  DastDynFlexCache* get_dyn_cache(int bfid) const;
  void merge_back(FlexEvalData* other);
};

// The record ids of one candidate, in the result's memory.
class DareFlexInfoList {
public:
  TeraResult* infoRes;
  Large* infoList;
  int numInfos = 0;
  int infoSpace;

  DareFlexInfoList(int length, TeraResult* result);
  DareFlexInfoList(const DareFlexInfoList&) = delete;
  DareFlexInfoList& operator=(const DareFlexInfoList&) = delete;

  void add_info(Large info);
  // Adds the candidate (ids sorted) with quality `qual`, deletes `info_list`;
  // the number of ids, 0 for an empty string (the list is deleted too).
  static int add_candidate(const char* string, DareFlexInfoList* info_list, int qual);
};

class DareFlexEval {
public:
  ZodAttach memAt;
  DareFlexEvalConfig* evalConfig;  // the evaluator's reference
  DastBaseRecall* dataBase;
  const DareFlexConfig* flexConfig;
  DareFlexInputField* inputFields = nullptr;
  int numInputFields = 0;
  DareFlexOutputField* outputFields = nullptr;
  int numOutputFields = 0;
  const char* queryString = nullptr;
  const DastInfoList* currentContext;
  Mask outputMask = 0;
  char fieldSep = ';';
  bool noStrings;
  // What `evaluate`'s parts made their iterators' references in, left for
  // the caller to free after the search.
  std::vector<std::unique_ptr<ZodAttach[]>> partArrays;
  // Amortized queries made once for several region runs.
  bool amortizedPrepared = false;
  int amortizedPreparedPotential = 0;

  DareFlexEval(const DareFlexConfig* ffc, int num_base_fields, unsigned num_records,
               DastBaseRecall* base, const DastInfoList* context, bool create_strings);
  DareFlexEval(const DareFlexEval&) = delete;
  DareFlexEval& operator=(const DareFlexEval&) = delete;
  ~DareFlexEval();

  int init_input_fields(int num_inputs);
  // 0, or -1 (reported) for an index outside the inputs.
  int configure_input_field(int index, TeraScanGraph* graph, int num_fields, DareField** fields,
                            Large offset, DastOptions::Call mode, int session_id,
                            int is_amortized, ZodReporter* rep = nullptr);
  int make_output_fields();
  int configure_output_field(int base_id, int session_id);
  void set_verbose_record(unsigned rec);
  const char* set_query_string(TeraResult* result, const char* const* fieldnames, int num_inputs);
  // 0, or -1 (reported) when two base fields of the evaluation share a mask
  // bit or a base field id exceeds 255.
  int initialize(ZodReporter* rep);
  int evaluate(DareFlexData* flex_data, ZodReporter* rep);
  int evaluate_region(TeraResult* result, ZodReporter* rep);
  void merge_back_caches(DareFlexOutputCache** dyn_caches);
  // Makes the amortized queries of the inputs once, on the driving thread,
  // so that later runs only add their potential; the potential.
  int prepare_amortized_queries();

  DareFlexEvalConfig* get_eval_config() const { return evalConfig; }
  const DareFlexConfig* get_flex_config() const { return flexConfig; }
  bool needs_no_strings() const { return noStrings; }
  int get_num_inputs() const { return numInputFields; }
  int get_num_outputs() const { return numOutputFields; }
  DareFlexInputField* get_input(int i) { return &inputFields[i]; }
  DareFlexOutputField* get_output(int i) { return &outputFields[i]; }

  // ---- steps of a run
  // With a `feed`, the iterators go there for the parts to place, made by
  // up to `threads` threads.
  int create_iterators(DareFlexHeap** heaps, int num_parts, const Large* part_offsets,
                       DareFlexData* flex_data, ZodReporter* rep, ZodAttach* at,
                       DareFlexPartFeed* feed = nullptr, int threads = 1);
  int evaluate_intervals(DareFlexData* flex_data, DareFlexIntervalHeap* interval_heap,
                         const DareFlexformRegion* current_region, ZodReporter* rep);
  VInt reevaluate_interval(FlexEvalData* eval_data, DareFlexInterval* interval);
  VInt reevaluate_interval_region(FlexEvalData* eval_data, DareFlexInterval* interval);
  Mask get_reeval_fields_region() const;

  // ---- candidates
  // How many of the best quality groups create_flex_cands may read of what
  // this run collects; 0 when it, or a step before it, reads every interval.
  int readable_groups(const DareFlexData* flex_data) const;
  int create_flex_cands(DareFlexData* flex_data, DareFlexIntervalHeap* final_intervals,
                        ZodReporter* rep);
  int create_flex_collection_cands(DareFlexData* flex_data,
                                   DareFlexIntervalHeap* final_intervals);
  const char* create_interval_string(DareFlexData* flex_data, const DareFlexInterval* interval,
                                     const int* query_to_session, const int* query_to_input,
                                     ZodAttach* at);
  const char* add_field_tag(const DareFlexInterval* interval, const char* field_string,
                            const int* query_to_session, const int* query_to_input, int bfid,
                            ZodAttach* at);
  int get_session_id_arrays(int** query_to_session, int** base_to_session, int** query_to_input,
                            ZodAttach* at);
  void print_field_swap_verbose(int** query_to_session, int** base_to_session,
                                int** query_to_input, ZodAttach* at, ZodReporter* rep,
                                DareFlexIntervalHeap* intervals);
  void print_verbose_output(ZodReporter* rep, DareFlexIntervalHeap* intervals);

  // ---- regions
  // Appends the regions found to *region_list; their number, or -1.
  int detect_region(DareFlexformRegion** region_list, ZodReporter* rep);
  int calculate_region(DareFlexformRegion* region, int* const* quals);
};

// One region-by-region evaluation.
class FlexformRegionEval {
public:
  DareFlexEval* flexEval;
  DareFlexEvalConfig* evalConfig;
  ZodAttach memAt;
  TeraResult* finalResult;
  DareFlexformRegion* regionList = nullptr;
  int numRegions = -1;
  DareFlexData** flexData = nullptr;

  FlexformRegionEval(DareFlexEval* flex_eval, TeraResult* result, DareFlexEvalConfig* config);
  FlexformRegionEval(const FlexformRegionEval&) = delete;
  FlexformRegionEval& operator=(const FlexformRegionEval&) = delete;
  ~FlexformRegionEval();

  int evaluate(ZodReporter* rep);
  int evaluate_parallel();
  void merge_result(DareFlexData* flex_data);
  void merge_caches();
};

#endif
