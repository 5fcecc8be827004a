// Region-by-region flexform evaluation: a text of more query parts than one
// run can hold is split into the stretches where the output fields score
// best, each stretch is evaluated as a run of its own, and the runs' results
// and caches are merged on the calling thread.
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "kernel/dare/dare_flexform.h"
#include "kernel/dast/dast_parallel.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_heap.h"
#include "kernel/zod/zod_task_pool.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

namespace {

// A run holds one packed word per query part and 64-bit part masks.
constexpr int MAX_RUN_PARTS = 64;
constexpr int DEFAULT_REGION_SIZE = 20;
// Packed part words keep the base field id in 8 bits.
constexpr int MAX_FIELD_IDS = 256;

struct DetectLimits {
  int maxSize;
  int padding;
  int maxRegions;  // below 1: no limit
};

DetectLimits detect_limits(const DareFlexConfig* flex_config) {
  static int max_region_size =
      ZodTracer::announce("MAX_REGION_SIZE", &max_region_size, __FILE__, __LINE__);
  static int region_padding =
      ZodTracer::announce("REGION_PADDING", &region_padding, __FILE__, __LINE__);
  static int fed_max_region =
      ZodTracer::announce("FED_MAX_REGION", &fed_max_region, __FILE__, __LINE__);
  DetectLimits lim;
  lim.maxSize = max_region_size;
  if (lim.maxSize == 0)
    lim.maxSize = DEFAULT_REGION_SIZE;
  else if (lim.maxSize > MAX_RUN_PARTS)
    lim.maxSize = MAX_RUN_PARTS;
  lim.padding = region_padding;
  if (lim.maxSize + 2 * lim.padding > MAX_RUN_PARTS)
    lim.padding = (MAX_RUN_PARTS - lim.maxSize) / 2;
  if (fed_max_region != 0)
    lim.maxRegions = fed_max_region;
  else if (flex_config != nullptr && flex_config->get_num_regions() != 0)
    lim.maxRegions = flex_config->get_num_regions();
  else
    lim.maxRegions = 1;
  return lim;
}

// The typed text of every query part, for the region prints.
std::vector<std::string> part_texts(DareFlexEval* eval, int num_parts) {
  std::vector<std::string> texts(static_cast<size_t>(num_parts));
  ZodAttach at;
  for (int i = 0; i < eval->get_num_inputs(); ++i) {
    DareFlexInputField* input = eval->get_input(i);
    TeraScanGraph* graph = input->get_graph();
    if (graph == nullptr)
      continue;
    long offset = static_cast<long>(input->get_words_offset());
    for (int j = 0; j < input->get_num_parts(); ++j) {
      long t = offset + j;
      if (t >= num_parts)
        continue;
      const char* text = graph->get_orig_query_part(j, j + 1, &at);
      texts[size_t(t)] = text != nullptr ? text : "";
    }
  }
  return texts;
}

void print_quals(DareFlexEval* eval, int* const* quals, int num_parts, int num_base_fields) {
  ZodReporter* out = ZodReporter::use_default();
  for (int t = 0; t < num_parts; ++t) {
    std::string columns = ":";
    for (int k = 0; k < eval->get_num_outputs(); ++k) {
      int bfid = eval->get_output(k)->get_base_field_id();
      char cell[16];
      snprintf(cell, sizeof cell, " %10i",
               bfid >= 0 && bfid < num_base_fields ? quals[t][bfid] : 0);
      columns += cell;
    }
    ZodReporter::printf(out, "[REGION] quals(%3i) |%s|\n", t, columns.c_str());
  }
}

void print_region(const DareFlexformRegion* region, int* const* quals, int num_base_fields,
                  const std::vector<std::string>& texts, ZodReporter* rep) {
  ZodReporter::printf(rep, "Found a region from %i to %i with quality %i and flags 0x%lX\n",
                      region->startPos, region->endPos, region->sumValue,
                      static_cast<unsigned long>(region->baseFlag));
  std::string joined;
  for (int t = region->startPos; t <= region->endPos; ++t) {
    if (t > region->startPos)
      joined += ' ';
    joined += texts[size_t(t)];
  }
  ZodReporter::printf(rep, "Query string over the region: %s\n", joined.c_str());
  for (int t = region->startPos; t <= region->endPos; ++t) {
    long row = 0;
    for (int f = 0; f < num_base_fields; ++f)
      row += quals[t][f];
    ZodReporter::printf(rep, "Query Part (%i) with quality %ld: %s\n", t, row,
                        texts[size_t(t)].c_str());
  }
}

}  // namespace

// ---------------------------------------------------------------- regions

int DareFlexformRegion::separate(const int* covered) {
  if (is_empty())
    return 0;
  int n = 0;
  while (covered[startPos]) {
    ++startPos;
    ++n;
    if (is_empty()) {
      sumValue = -1;
      return n;
    }
  }
  while (covered[endPos]) {
    --endPos;
    ++n;
    if (is_empty()) {
      sumValue = -1;
      return n;
    }
  }
  int c = 0;
  for (int t = startPos + 1; t < endPos; ++t)
    if (covered[t])
      ++c;
  if (c > 0) {
    // An accepted region lies inside this one: it cannot be trimmed.
    endPos = startPos - 1;
    sumValue = -1;
    return n + c;
  }
  if (n > 0) {
    sumValue = -1;
    return n;
  }
  return 0;
}

void DareFlexformRegion::add_padding(int padding, int qlen) {
  startPos = startPos - padding > 0 ? startPos - padding : 0;
  endPos = endPos + padding < qlen - 1 ? endPos + padding : qlen - 1;
}

int compare_region(DareFlexformRegion* a, DareFlexformRegion* b) {
  return b->sumValue - a->sumValue;
}

// ---------------------------------------------------------------- detection

int DareFlexEval::calculate_region(DareFlexformRegion* region, int* const* quals) {
  if (region->sumValue >= 0)
    return region->sumValue;
  int num_base_fields = evalConfig->numBaseFields;
  int best[MAX_FIELD_IDS];
  for (int k = 0; k < numOutputFields; ++k) {
    int bfid = outputFields[k].get_base_field_id();
    if (bfid >= 0 && bfid < MAX_FIELD_IDS)
      best[bfid] = 0;
  }
  region->sumValue = 0;
  for (int t = region->startPos; t <= region->endPos; ++t) {
    const int* row = quals[t];
    for (int k = 0; k < numOutputFields; ++k) {
      int bfid = outputFields[k].get_base_field_id();
      if (bfid < 0 || bfid >= MAX_FIELD_IDS || bfid >= num_base_fields)
        continue;
      int v = row[bfid];
      if (v >= best[bfid]) {
        region->sumValue += v - best[bfid];
        best[bfid] = v;
        if (v != 0)
          region->baseFlag |= DareFlexEvalConfig::field_bit(bfid);
      }
    }
  }
  return region->sumValue;
}

int DareFlexEval::detect_region(DareFlexformRegion** region_list, ZodReporter* rep) {
  ZodTimeSection section("DETECT_REGION");
  static int print_regions =
      ZodTracer::announce("PRINT_FLEX_REGIONS", &print_regions, __FILE__, __LINE__);
  const DetectLimits lim = detect_limits(flexConfig);
  const int p = evalConfig->numQueryParts;
  const int num_base_fields = evalConfig->numBaseFields;
  if (p < 1)
    return 0;

  ZodAttach at;
  int** quals = static_cast<int**>(at.alloc(sizeof(int*) * size_t(p)));
  int* cells = static_cast<int*>(
      at.calloc(sizeof(int) * size_t(p) * size_t(num_base_fields > 0 ? num_base_fields : 1)));
  for (int t = 0; t < p; ++t)
    quals[t] = cells + size_t(t) * size_t(num_base_fields);
  for (int i = 0; i < numInputFields; ++i)
    if (inputFields[i].calculate_quals_matrix(quals, rep) < 0)
      return ZOD_ERROR("inputFields[i].calculate_quals_matrix(quals, rep)", -1, -1);

  std::vector<std::string> texts;
  if (print_regions) {
    texts = part_texts(this, p);
    print_quals(this, quals, p, num_base_fields);
  }

  // Every stretch of 3 to s parts that scores and meets the filters.
  DynHeap<DareFlexformRegion*> heap(compare_region, 0);
  if (lim.maxSize > 2) {
    for (int i = 0; i < p; ++i)
      for (int j = i + 2; j < p && j < i + lim.maxSize; ++j) {
        DareFlexformRegion probe(i, j, -1, 0);
        if (calculate_region(&probe, quals) == 0 || !evalConfig->check_filters(probe.baseFlag))
          continue;
        if (heap.insert(new (at.alloc(sizeof(DareFlexformRegion))) DareFlexformRegion(&probe)) < 0)
          return ZOD_ERROR("heap.insert(region)", -1, -1);
      }
  }

  DareFlexformRegion** tail = region_list;
  while (*tail != nullptr)
    tail = &(*tail)->nextRegion;
  int* covered = static_cast<int*>(at.calloc(sizeof(int) * size_t(p)));
  int accepted = 0;
  while (!heap.empty()) {
    DareFlexformRegion* top = heap.del_min();
    if (top->separate(covered) != 0) {
      if (top->is_empty() || calculate_region(top, quals) == 0)
        continue;
      if (heap.insert(top) < 0)
        return ZOD_ERROR("heap.insert(region)", -1, -1);
      continue;
    }
    if (print_regions)
      print_region(top, quals, num_base_fields, texts, rep);
    for (int t = top->startPos; t <= top->endPos; ++t)
      covered[t] = 1;
    if (lim.padding > 0)
      top->add_padding(lim.padding, p);
    top->endPos += 1;
    *tail = new (memAt.alloc(sizeof(DareFlexformRegion))) DareFlexformRegion(top);
    tail = &(*tail)->nextRegion;
    ++accepted;
    if (lim.maxRegions > 0 && accepted >= lim.maxRegions)
      break;
  }
  return accepted;
}

// ---------------------------------------------------------------- evaluation

int DareFlexEval::evaluate_region(TeraResult* result, ZodReporter* rep) {
  ZodTimeSection section("EVALUATE_REGION_DETECT");
  FlexformRegionEval region_eval(this, result, evalConfig);
  return region_eval.evaluate(rep);
}

FlexformRegionEval::FlexformRegionEval(DareFlexEval* flex_eval, TeraResult* result,
                                       DareFlexEvalConfig* config)
    : flexEval(flex_eval), evalConfig(config), finalResult(result) {}

FlexformRegionEval::~FlexformRegionEval() {
  if (flexData != nullptr) {
    for (int i = 0; i < numRegions; ++i) {
      DareFlexData* data = flexData[i];
      if (data == nullptr)
        continue;
      // A region's own result is ours until it is merged.
      if (data->flexformResult != finalResult)
        delete data->flexformResult;
      delete data;
    }
    flexData = nullptr;
  }
  memAt.release();
}

namespace {

// One run over the whole text or one region, into `result`, on the shared
// configuration; its caches are merged back.
int run_shared(DareFlexEval* eval, DareFlexEvalConfig* config, const DareFlexformRegion* region,
               TeraResult* result, ZodReporter* rep) {
  config->incr_ref();
  DareFlexData flex_data(region, config, result);
  if (eval->evaluate(&flex_data, rep) < 0)
    return ZOD_ERROR("flexEval->evaluate(&flex_data, rep)", -1, -1);
  eval->merge_back_caches(flex_data.dynCaches);
  return 0;
}

}  // namespace

int FlexformRegionEval::evaluate(ZodReporter* rep) {
  const int p = evalConfig->numQueryParts;
  if (p <= MAX_RUN_PARTS) {
    time_analysis_print(0, 0,
                        "Query is short enough to handle it without region detection. Has only %d parts",
                        p);
    return run_shared(flexEval, evalConfig, nullptr, finalResult, rep);
  }
  numRegions = flexEval->detect_region(&regionList, rep);
  if (numRegions < 0)
    return ZOD_ERROR("numRegions = flexEval->detect_region(&regionList, rep)", -1, -1);
  if (numRegions == 0)
    return 0;
  time_analysis_print(0, 0, "Found %d regions that will now be evaluated", numRegions);
  if (numRegions == 1)
    return run_shared(flexEval, evalConfig, regionList, finalResult, rep);

  // The amortized queries live in the shared input fields: made here once,
  // every run reuses them instead of writing them concurrently.
  if (evalConfig->amortizedHits != 0 && !flexEval->amortizedPrepared)
    flexEval->prepare_amortized_queries();

  if (DastParallelResource::get_flex_region_parallel() != 0) {
    flexData = static_cast<DareFlexData**>(memAt.calloc(sizeof(DareFlexData*) * size_t(numRegions)));
    const DareFlexformRegion* region = regionList;
    for (int i = 0; i < numRegions; ++i, region = region->nextRegion) {
      std::unique_ptr<TeraResult> own;
      if (i > 0)
        own = std::make_unique<TeraResult>(finalResult->get_string(), finalResult);
      TeraResult* result = i > 0 ? own.get() : finalResult;
      flexData[i] = new DareFlexData(region, evalConfig->clone(), result);
      own.release();
    }
    return evaluate_parallel();
  }

  const DareFlexformRegion* region = regionList;
  time_analysis_print(0, 0, "Evaluate first region from %d to %d", region->startPos,
                      region->endPos);
  {
    DareFlexData flex_data(region, evalConfig->clone(), finalResult);
    if (flexEval->evaluate(&flex_data, rep) < 0)
      return ZOD_ERROR("flexEval->evaluate(&flex_data, rep)", -1, -1);
    flexEval->merge_back_caches(flex_data.dynCaches);
  }
  for (region = region->nextRegion; region != nullptr; region = region->nextRegion) {
    std::unique_ptr<TeraResult> own =
        std::make_unique<TeraResult>(finalResult->get_string(), finalResult);
    time_analysis_print(0, 0, "Evaluate region from %d to %d", region->startPos, region->endPos);
    DareFlexData fdata(region, evalConfig->clone(), own.get());
    if (flexEval->evaluate(&fdata, rep) < 0)
      return ZOD_ERROR("flexEval->evaluate(&fdata, rep)", -1, -1);
    flexEval->merge_back_caches(fdata.dynCaches);
    own.release();  // merge_result destroys it
    merge_result(&fdata);
  }
  return 0;
}

int FlexformRegionEval::evaluate_parallel() {
  if (flexData == nullptr || numRegions < 1)
    return 0;
  // Regions never wait for one another; each runs its own parts as a nested
  // batch of the pool.
  std::vector<int> collect_rc(size_t(numRegions), 0);
  std::vector<std::exception_ptr> failures(static_cast<size_t>(numRegions));
  DareFlexEval* eval = flexEval;
  ZodTaskPool::get().run(size_t(numRegions), numRegions, [&](size_t i) {
    try {
      collect_rc[i] = eval->evaluate(flexData[i], ZodReporter::null());
    } catch (...) {
      failures[i] = std::current_exception();
    }
  });
  zod_release_thread_local_mem();
  for (std::exception_ptr& failure : failures)
    if (failure)
      std::rethrow_exception(failure);
  for (int rc : collect_rc)
    if (rc < 0)
      return ZOD_ERROR("collect_rc[i].get()", -1, -1);
  merge_caches();
  for (int i = 1; i < numRegions; ++i)
    merge_result(flexData[i]);
  return 0;
}

void FlexformRegionEval::merge_result(DareFlexData* flex_data) {
  TeraResult* result = flex_data->flexformResult;
  if (result == nullptr || result == finalResult)
    return;
  if (flexEval->needs_no_strings())
    finalResult->merge_quality_cands(result);
  else
    finalResult->dedup_merge(result);
  delete result;
  flex_data->flexformResult = nullptr;
}

void FlexformRegionEval::merge_caches() {
  if (flexData == nullptr)
    return;
  for (int i = 0; i < numRegions; ++i)
    if (flexData[i] != nullptr)
      flexEval->merge_back_caches(flexData[i]->dynCaches);
}
