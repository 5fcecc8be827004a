// Flexform evaluation: set-up, collection in record-range parts and
// re-evaluation in quality-group parts.
#include "kernel/dare/dare_flexform.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

#include "kernel/dare/dare_field.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_base_recall.h"
#include "kernel/dast/dast_parallel.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_task_pool.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

namespace {

constexpr int kMaxParts = 64;
constexpr int kIteratorLeadMicros = 500;
constexpr int kBaseIdBuffer = 256;
// Packed words keep the base field id in 8 bits.
constexpr int kMaxPackedFieldId = 255;

int clamp_parts(int n) { return std::clamp(n, 1, kMaxParts); }

// Runs task(k) for every part k on the process's task pool, on at most
// `threads` threads (one per part by default). Every task ends before the
// first exception (in part order) is re-thrown; answers[k] is -1 for a task
// that threw. The parts never wait for one another, so a part may run after
// its siblings on one thread.
template <class Task>
void run_parts(int n, int* answers, const Task& task, int threads = 0) {
  std::vector<std::exception_ptr> failures(static_cast<size_t>(n));
  ZodTaskPool::get().run(static_cast<size_t>(n), threads > 0 ? threads : n, [&](size_t k) {
    try {
      answers[k] = task(static_cast<int>(k));
    } catch (...) {
      answers[k] = -1;
      failures[k] = std::current_exception();
    }
  });
  for (std::exception_ptr& failure : failures)
    if (failure) {
      zod_release_thread_local_mem();
      std::rethrow_exception(failure);
    }
}

// While it lives, a region run's configuration counts the region's query
// parts only: the iterators number them from the region's start, so the
// collection must see the region's part lengths at those numbers too.
class RegionPartsView {
public:
  RegionPartsView(DareFlexEvalConfig* cfg, const DareFlexformRegion* region) : config(cfg) {
    if (region == nullptr || cfg->queryPartWeights == nullptr)
      return;
    savedParts = cfg->numQueryParts;
    savedWeights = cfg->queryPartWeights;
    int start = std::clamp(region->startPos, 0, savedParts);
    int end = std::clamp(region->endPos, start, savedParts);
    cfg->queryPartWeights = savedWeights + start;
    cfg->numQueryParts = std::min(end - start, kMaxParts);
    active = true;
  }
  ~RegionPartsView() {
    if (!active)
      return;
    config->numQueryParts = savedParts;
    config->queryPartWeights = savedWeights;
  }
  RegionPartsView(const RegionPartsView&) = delete;
  RegionPartsView& operator=(const RegionPartsView&) = delete;

private:
  DareFlexEvalConfig* config;
  int savedParts = 0;
  int* savedWeights = nullptr;
  bool active = false;
};

}  // namespace

// ---------------------------------------------------------------- run data

DareFlexData::DareFlexData(const DareFlexformRegion* region, DareFlexEvalConfig* config,
                           TeraResult* result)
    : currentRegion(region), evalConfig(config), flexformResult(result) {}

DareFlexData::~DareFlexData() {
  for (int i = 0; i < numCaches; ++i)
    delete dynCaches[i];
  if (evalConfig != nullptr)
    evalConfig->destroy();
}

void DareFlexData::init_dyn_caches(int n) {
  for (int i = 0; i < numCaches; ++i)
    delete dynCaches[i];
  numCaches = std::max(n, 0);
  dynCaches = static_cast<DareFlexOutputCache**>(
      memAt.calloc(sizeof(DareFlexOutputCache*) * static_cast<size_t>(std::max(numCaches, 1))));
}

FlexEvalData::FlexEvalData(int outputs, int inputs, const int* base_field_ids,
                           DareFlexIntervalHeap* heap, DareFlexOutputCache** caches)
    : numInputs(inputs), numOutputs(outputs), baseFieldIds(base_field_ids), acceptHeap(heap),
      dynCaches(caches) {}

FlexEvalData::~FlexEvalData() {
  if (!ownsCaches || dynCaches == nullptr)
    return;
  for (int i = 0; i < numOutputs; ++i)
    delete dynCaches[i];
}

FlexEvalData* FlexEvalData::clone(ZodAttach* at, DareFlexIntervalHeap* heap) const {
  auto copy = std::make_unique<FlexEvalData>(numOutputs, numInputs, baseFieldIds, heap, nullptr);
  copy->dynCaches = static_cast<DareFlexOutputCache**>(
      at->calloc(sizeof(DareFlexOutputCache*) * static_cast<size_t>(std::max(numOutputs, 1))));
  copy->ownsCaches = true;
  for (int i = 0; i < numOutputs; ++i)
    if (dynCaches != nullptr && dynCaches[i] != nullptr)
      copy->dynCaches[i] = dynCaches[i]->clone();
  return copy.release();
}

DastDynFlexCache* FlexEvalData::get_dyn_cache(int bfid) const {
  for (int i = 0; i < numOutputs; ++i) {
    if (baseFieldIds[i] != bfid)
      continue;
    if (dynCaches == nullptr || dynCaches[i] == nullptr)
      return nullptr;
    return dynCaches[i]->get_dyn_cache(0);
  }
  return nullptr;
}

void FlexEvalData::merge_back(FlexEvalData* other) {
  numReevaluated += other->numReevaluated;
  numAccepted += other->numAccepted;
  acceptHeap->merge(other->acceptHeap);
  if (other->dynCaches == nullptr)
    return;
  for (int i = 0; i < other->numOutputs; ++i) {
    DareFlexOutputCache* c = other->dynCaches[i];
    if (c == nullptr)
      continue;
    if (dynCaches != nullptr && i < numOutputs && dynCaches[i] != nullptr)
      dynCaches[i]->merge(c);
    // Merged (or without a slot here): the other's copy is done with.
    if (other->ownsCaches)
      delete c;
    other->dynCaches[i] = nullptr;
  }
}

// ---------------------------------------------------------------- set-up

DareFlexEval::DareFlexEval(const DareFlexConfig* ffc, int num_base_fields, unsigned num_records,
                           DastBaseRecall* base, const DastInfoList* context, bool create_strings)
    : evalConfig(new DareFlexEvalConfig(num_base_fields, num_records, ffc)), dataBase(base),
      flexConfig(ffc), currentContext(context), noStrings(!create_strings) {}

DareFlexEval::~DareFlexEval() {
  delete[] inputFields;
  delete[] outputFields;
  evalConfig->destroy();
}

int DareFlexEval::init_input_fields(int num_inputs) {
  delete[] inputFields;
  inputFields = nullptr;
  numInputFields = std::max(num_inputs, 0);
  if (numInputFields > 0)
    inputFields = new DareFlexInputField[static_cast<size_t>(numInputFields)];
  for (int i = 0; i < numOutputFields; ++i)
    outputFields[i].init_input_arrays(numInputFields);
  return 0;
}

int DareFlexEval::configure_input_field(int index, TeraScanGraph* graph, int num_fields,
                                        DareField** fields, Large offset, DastOptions::Call mode,
                                        int session_id, int is_amortized, ZodReporter* rep) {
  if (index < 0 || index >= numInputFields) {
    ZodReporter::ev_wprintf(rep, "Flexform input %d does not exist (%d inputs)", index,
                            numInputFields);
    return ZOD_ERROR("configure_input_field: index outside the inputs", index, -1);
  }
  inputFields[index].configure_field(graph, num_fields, fields, offset, mode, session_id);
  if (is_amortized != 0 && num_fields > 0 && fields != nullptr && fields[0] != nullptr)
    evalConfig->amortizedHits |= DareFlexEvalConfig::field_bit(fields[0]->get_bfield_id());
  if (graph != nullptr && graph->get_num_nodes() > 0)
    evalConfig->numQueryParts += graph->get_num_nodes() - 1;
  return 0;
}

int DareFlexEval::make_output_fields() {
  const int n = flexConfig->get_num_outputs();
  numOutputFields = n;
  if (n < 1)
    return n;
  delete[] outputFields;
  outputFields = new DareFlexOutputField[static_cast<size_t>(n)];
  for (int i = 0; i < n; ++i) {
    int bfid = flexConfig->get_base_field_id(i);
    Mask bit = DareFlexEvalConfig::field_bit(bfid);
    switch (flexConfig->get_relevance_level(i)) {
      case DareFlexConfig::FF_MANDATORY:
        evalConfig->mandatoryFields |= bit;
        break;
      case DareFlexConfig::FF_ABSOLUTE:
        evalConfig->mandatoryFields |= bit;
        evalConfig->hardMandatoryFields |= bit;
        break;
      default:
        break;
    }
    if (flexConfig->get_output_additive(i) != 0)
      evalConfig->additiveHits |= bit;
    if (flexConfig->get_evaluation_type(i) == DareFlexConfig::FF_SECONDARY)
      evalConfig->forcedSecondary |= bit;
    outputFields[i].configure_field(bfid, flexConfig->get_output_weight(i));
    outputMask |= bit;
  }
  return numOutputFields;
}

int DareFlexEval::configure_output_field(int base_id, int session_id) {
  for (int i = 0; i < numOutputFields; ++i)
    if (outputFields[i].get_base_field_id() == base_id) {
      outputFields[i].set_session_id(session_id);
      return i;
    }
  return -1;
}

void DareFlexEval::set_verbose_record(unsigned rec) { evalConfig->set_verbose_record(rec); }

const char* DareFlexEval::set_query_string(TeraResult* result, const char* const* fieldnames,
                                           int num_inputs) {
  if (result == nullptr)
    return nullptr;
  char* text = strjoin(num_inputs, fieldnames, '|', result);
  result->queryString = text;
  queryString = text;
  return text;
}

namespace {

// The base field ids an evaluation assigns parts to must stay apart in the
// 64-bit masks and fit the 8 bits of a packed word. 0, or -1 (reported).
int check_field_id(int bfid, int* owner_of_bit, ZodReporter* rep) {
  char text[160];
  if (bfid < 0 || bfid > kMaxPackedFieldId) {
    snprintf(text, sizeof text, "Flexform base field id %d is outside 0..%d", bfid,
             kMaxPackedFieldId);
    ZodReporter::ev_wprintf(rep, "%s", text);
    return ZOD_ERROR(text, bfid, -1);
  }
  int& owner = owner_of_bit[bfid & 63];
  if (owner >= 0 && owner != bfid) {
    snprintf(text, sizeof text, "Flexform base field ids %d and %d share the mask bit %d", owner,
             bfid, bfid & 63);
    ZodReporter::ev_wprintf(rep, "%s", text);
    return ZOD_ERROR(text, bfid, -1);
  }
  owner = bfid;
  return 0;
}

}  // namespace

int DareFlexEval::initialize(ZodReporter* rep) {
  if (numInputFields < 1 || numOutputFields < 1)
    return 0;
  int owner_of_bit[kMaxParts];
  std::fill(owner_of_bit, owner_of_bit + kMaxParts, -1);
  for (int i = 0; i < numOutputFields; ++i)
    if (check_field_id(outputFields[i].get_base_field_id(), owner_of_bit, rep) < 0)
      return -1;
  for (int k = 0; k < numInputFields; ++k) {
    const DareFlexInputField& in = inputFields[k];
    for (int j = 0; j < in.get_num_fields(); ++j)
      if (in.get_field(j) != nullptr &&
          check_field_id(in.get_field(j)->get_bfield_id(), owner_of_bit, rep) < 0)
        return -1;
  }

  evalConfig->initialize(numInputFields);
  for (int k = 0; k < numInputFields; ++k) {
    inputFields[k].finalize(outputFields, numOutputFields);
    inputFields[k].set_query_part_lengths(evalConfig->queryPartWeights,
                                          evalConfig->extraCharWeight);
  }
  static int no_warning = ZodTracer::announce("DISABLE_MISSING_OUTPUT_FIELD_WARNINGS", &no_warning,
                                              __FILE__, __LINE__);
  for (int i = 0; i < numOutputFields; ++i) {
    const DareFlexOutputField& out = outputFields[i];
    int bfid = out.get_base_field_id();
    if ((evalConfig->mandatoryFields & DareFlexEvalConfig::field_bit(bfid)) != 0 &&
        bfid < evalConfig->numBaseFields)
      evalConfig->missingFieldWeights[bfid] = out.get_output_weight() * 255;
    if (out.get_num_fields() < 1 && no_warning == 0) {
      const DastBaseFieldRecall* field = dataBase != nullptr ? dataBase->get_field(bfid) : nullptr;
      ZodReporter::ev_wprintf(
          rep,
          "Output Field '%s' is participating in FlexForm without having any input linked to "
          "it. Disable this warning by setting the trace 'DISABLE_MISSING_OUTPUT_FIELD_WARNINGS'",
          field != nullptr ? field->get_name() : "");
    }
  }
  return 0;
}

int DareFlexEval::prepare_amortized_queries() {
  int potential = 0;
  for (int k = 0; k < numInputFields; ++k) {
    int bfid = inputFields[k].get_first_base_field_id();
    if (bfid >= 0 && (evalConfig->amortizedHits & DareFlexEvalConfig::field_bit(bfid)) != 0)
      potential += inputFields[k].create_amortized_query();
  }
  amortizedPreparedPotential = potential;
  amortizedPrepared = true;
  return potential;
}

void DareFlexEval::merge_back_caches(DareFlexOutputCache** dyn_caches) {
  if (dyn_caches == nullptr)
    return;
  for (int i = 0; i < numOutputFields; ++i)
    if (dyn_caches[i] != nullptr)
      outputFields[i].merge_back_cache(dyn_caches[i], inputFields, numInputFields);
}

// ---------------------------------------------------------------- one run

int DareFlexEval::evaluate(DareFlexData* flex_data, ZodReporter* rep) {
  ZodTimeSection section("FLEXFORM_EVALUATE");
  DareFlexEvalConfig* cfg = flex_data->evalConfig;
  int num_parts = cfg->numQueryParts;
  if (num_parts < 1)
    return 0;
  if (num_parts > kMaxParts && flex_data->currentRegion == nullptr) {
    ZodReporter::ev_wprintf(rep,
                            "ERROR! Query is too long. Can only handle %d query words. To search "
                            "for hits in longer queries use FlexForm with FED",
                            kMaxParts);
    return -1;
  }
  if (dataBase == nullptr)
    return ZOD_ERROR("evaluate: no base", -1, -1);
  RegionPartsView region_parts(cfg, flex_data->currentRegion);
  static int no_parallel = ZodTracer::announce("NO_FLEX_COLLECT_PARALLELISATION", &no_parallel,
                                               __FILE__, __LINE__);
  const int threads =
      no_parallel != 0 ? 1 : clamp_parts(DastParallelResource::get_flexform_collect_parts());
  // One range of records per thread: every range costs each list a look-up
  // and a copy, and the helpers are awake when the sweep starts, so smaller
  // ranges for the threads done early cost more than they balance.
  const int n = threads;
  std::vector<Large> offsets(static_cast<size_t>(n) + 1);
  if (dataBase->get_record_ranges(n, offsets.data()) < 0)
    return ZOD_ERROR("dataBase->get_record_ranges(num_collect_parts, part_offsets)", -1, -1);

  // The parts' helpers wake while the iterators are made (about half a
  // millisecond here): a helper woken by the batch itself starts a wake-up's
  // latency late, and its range waits for it (or for a thread done early).
  if (n > 1) ZodTaskPool::get().expect(threads, kIteratorLeadMicros);
  // Declared before the heaps: the iterators keep their arrays here.
  ZodAttach lat;
  // Several parts clone their iterators in their own tasks.
  std::unique_ptr<DareFlexPartFeed> feed(n > 1 ? new DareFlexPartFeed(n) : nullptr);
  std::vector<std::unique_ptr<DareFlexHeap>> heaps;
  std::vector<DareFlexHeap*> heap_ptrs;
  for (int k = 0; k < n; ++k) {
    heaps.push_back(std::make_unique<DareFlexHeap>(cfg, offsets[static_cast<size_t>(k)]));
    heap_ptrs.push_back(heaps.back().get());
    if (heaps.back()->init(dataBase) < 0)
      return ZOD_ERROR("iterator_heaps[part]->init(base)", -1, -1);
  }
  if (create_iterators(heap_ptrs.data(), n, offsets.data(), flex_data, rep, &lat, feed.get(), threads) < 0)
    return ZOD_ERROR(
        "create_iterators(iterator_heaps, num_collect_parts, part_offsets, flex_data, rep, &lat)",
        -1, -1);

  if (cfg->amortizedHits != 0)
    cfg->amortizedPotential +=
        amortizedPrepared ? amortizedPreparedPotential : prepare_amortized_queries();

  // After the iterators: making them may mark amortized hits.
  const int groups = readable_groups(flex_data);
  for (std::unique_ptr<DareFlexHeap>& heap : heaps)
    heap->limit_groups(groups);

  std::vector<std::unique_ptr<DareFlexIntervalHeap>> interval_heaps;
  // Items hold only the run's parts: collected intervals are copied whole,
  // and most texts have a handful of words.
  const size_t item = DareFlexInterval::item_size(cfg->numQueryParts);
  for (int k = 0; k < n; ++k) {
    interval_heaps.push_back(std::make_unique<DareFlexIntervalHeap>());
    interval_heaps.back()->set_interval_size(item);
  }

  if (n == 1) {
    if (heaps[0]->collect_intervals(interval_heaps[0].get()) < 0)
      return ZOD_ERROR("iterator_heaps[0]->collect_intervals(interval_heap)", -1, -1);
  } else {
    std::vector<int> collect_rc(static_cast<size_t>(n));
    feed->seal();
    run_parts(n, collect_rc.data(), [&heaps, &interval_heaps, &feed](int k) {
      std::unique_ptr<DareFlexHeap>& heap = heaps[static_cast<size_t>(k)];
      feed->place(k, heap.get());
      const int rc = heap->collect_intervals(interval_heaps[static_cast<size_t>(k)].get());
      // Its intervals are copied out: ending the part's iterators and what
      // its placing made here keeps their destruction off the calling thread.
      heap.reset();
      feed->release_part(k);
      return rc;
    }, threads);
    zod_release_thread_local_mem();
    for (int k = 0; k < n; ++k)
      if (collect_rc[static_cast<size_t>(k)] < 0)
        return ZOD_ERROR("collect_rc[part].get()", collect_rc[static_cast<size_t>(k)], -1);
    for (int k = 1; k < n; ++k)
      interval_heaps[0]->merge(interval_heaps[static_cast<size_t>(k)].get());
  }

  if (evaluate_intervals(flex_data, interval_heaps[0].get(), flex_data->currentRegion, rep) < 0)
    return ZOD_ERROR("evaluate_intervals(flex_data, interval_heap, flex_data->currentRegion, rep)",
                     -1, -1);
  time_analysis_message("calling destructors", 0, 0, 0, 1, 0);
  heaps.clear();
  interval_heaps.clear();
  if (feed != nullptr)
    for (std::unique_ptr<ZodAttach[]>& made : feed->take_made()) partArrays.push_back(std::move(made));
  return 0;
}

int DareFlexEval::create_iterators(DareFlexHeap** heaps, int num_parts, const Large* part_offsets,
                                   DareFlexData* flex_data, ZodReporter* rep, ZodAttach* at,
                                   DareFlexPartFeed* feed, int threads) {
  ZodTimeSection section("CREATE_ITERATORS");
  DareFlexIteratorCreator creator(flex_data->evalConfig, flex_data->currentRegion, heaps,
                                  num_parts, at);
  creator.set_part_feed(feed);
  creator.set_tasks(threads);
  if (creator.init_iterator_heaps(outputFields, numOutputFields, dataBase) < 0)
    return ZOD_ERROR("creator.init_iterator_heaps(outputFields, numOutputFields, base)", -1, -1);
  if (flexConfig->do_dedup() && creator.calculate_dup_ids(inputFields, numInputFields) < 0)
    return ZOD_ERROR("creator.calculate_dup_ids(inputFields, numInputFields)", -1, -1);
  if (creator.add_context_filter(inputFields, numInputFields, part_offsets, dataBase,
                                 currentContext) < 0)
    return ZOD_ERROR("creator.add_context_filter(...)", -1, -1);
  for (int k = 0; k < numInputFields; ++k)
    if (creator.create_field_iterators(&inputFields[k], outputMask, rep) < 0)
      return ZOD_ERROR("creator.create_field_iterators(input, outputMask, rep)", -1, -1);
  creator.compute_threshold();
  int num = creator.get_num_iterators();
  time_analysis_print(0, 0, "Created %d iterators", num);
  return num;
}

Mask DareFlexEval::get_reeval_fields_region() const {
  Mask mask = 0;
  for (int i = 0; i < numOutputFields; ++i)
    if (outputFields[i].needs_reeval_region())
      mask |= DareFlexEvalConfig::field_bit(outputFields[i].get_base_field_id());
  return mask;
}

int DareFlexEval::evaluate_intervals(DareFlexData* flex_data, DareFlexIntervalHeap* interval_heap,
                                     const DareFlexformRegion* current_region, ZodReporter* rep) {
  ZodTimeSection section("EVALUATE_INTERVALS");
  DareFlexEvalConfig* cfg = flex_data->evalConfig;
  if (current_region == nullptr && cfg->reevalFields == 0 && cfg->amortizedHits == 0) {
    if (create_flex_cands(flex_data, interval_heap, rep) < 0)
      return ZOD_ERROR("create_flex_cands(flex_data, interval_heap, rep)", -1, -1);
    return 0;
  }
  int m = clamp_parts(DastParallelResource::get_flexform_eval_parts());
  size_t item = DareFlexInterval::item_size(std::clamp(cfg->numQueryParts, 0, kMaxParts));
  std::vector<std::unique_ptr<DareFlexIntervalHeap>> final_heaps;
  for (int t = 0; t < m; ++t) {
    final_heaps.push_back(std::make_unique<DareFlexIntervalHeap>());
    final_heaps.back()->set_interval_size(item);
  }

  flex_data->init_dyn_caches(numOutputFields);
  Mask cache_mask = cfg->secondaryFields | cfg->amortizedHits;
  if (current_region != nullptr)
    cache_mask |= get_reeval_fields_region();
  time_analysis_print(0, 0, "Creating caches for reeval mask %#016lx",
                      static_cast<unsigned long>(cache_mask));
  ZodAttach eat;
  int* base_field_ids = static_cast<int*>(
      eat.calloc(sizeof(int) * static_cast<size_t>(std::max(numOutputFields, 1))));
  for (int i = 0; i < numOutputFields; ++i) {
    flex_data->dynCaches[i] = outputFields[i].create_dyn_cache(cache_mask, cfg->numQueryParts);
    base_field_ids[i] = outputFields[i].get_base_field_id();
  }

  std::vector<std::unique_ptr<FlexEvalData>> parts;
  parts.push_back(std::make_unique<FlexEvalData>(numOutputFields, numInputFields, base_field_ids,
                                                 final_heaps[0].get(), flex_data->dynCaches));
  for (int t = 1; t < m; ++t)
    parts.emplace_back(parts[0]->clone(&eat, final_heaps[static_cast<size_t>(t)].get()));

  time_analysis_message("Starting reevaluation parts", 0, 0, 0, 1, 0);
  const Mask mandatory = cfg->mandatoryFields;
  auto task = [this, &parts, interval_heap, current_region, mandatory](int t) {
    FlexEvalData* part = parts[static_cast<size_t>(t)].get();
    for (DareFlexInterval* group = interval_heap->get_best(); group != nullptr;
         group = interval_heap->get_best()) {
      DareFlexInterval* next = nullptr;
      for (DareFlexInterval* interval = group; interval != nullptr; interval = next) {
        next = interval->get_next();
        if (current_region != nullptr) {
          part->numReevaluated += reevaluate_interval_region(part, interval);
        } else if (interval->currentPotential != 0 || interval->amortizedParts != 0 ||
                   (mandatory & ~interval->hitFields) != 0) {
          part->numReevaluated += reevaluate_interval(part, interval);
        } else {
          part->acceptHeap->add_interval(interval);
          ++part->numAccepted;
        }
      }
    }
    return 0;
  };
  std::vector<int> eval_rc(static_cast<size_t>(m));
  run_parts(m, eval_rc.data(), task);
  for (int t = 0; t < m; ++t)
    if (eval_rc[static_cast<size_t>(t)] < 0) {
      zod_release_thread_local_mem();
      return ZOD_ERROR("eval_rc[t].get()", eval_rc[static_cast<size_t>(t)], -1);
    }

  time_analysis_message("Merging parts", 0, 0, 0, 1, 0);
  for (int t = 1; t < m; ++t) {
    parts[0]->merge_back(parts[static_cast<size_t>(t)].get());
    parts[static_cast<size_t>(t)].reset();
  }
  zod_release_thread_local_mem();
  time_analysis_print(0, 0, "Added %d intervals and reevaluated %d intervals",
                      static_cast<int>(parts[0]->numAccepted + parts[0]->numReevaluated),
                      static_cast<int>(parts[0]->numReevaluated));
  time_analysis_print(0, 0, "Reeval fields mask is %#016lx",
                      static_cast<unsigned long>(evalConfig->reevalFields));

  if (create_flex_cands(flex_data, final_heaps[0].get(), rep) < 0)
    return ZOD_ERROR("create_flex_cands(flex_data, final_heaps, rep)", -1, -1);
  return 0;
}

VInt DareFlexEval::reevaluate_interval(FlexEvalData* eval_data, DareFlexInterval* interval) {
  DareFlexEvalConfig* cfg = evalConfig;
  VInt counted = 0;
  const Large from = interval->get_first_record();
  const Large to = interval->get_last_record();
  for (Large r = from; r < to; ++r) {
    DareFlexInterval* rec = eval_data->acceptHeap->interval_to_record(r, interval);
    if (rec->currentPotential != 0) {
      for (int i = 0; i < numOutputFields; ++i) {
        int b = outputFields[i].get_base_field_id();
        Mask bit = DareFlexEvalConfig::field_bit(b);
        if ((cfg->reevalFields & bit) == 0)
          continue;
        DareFlexOutputCache* cache = eval_data->dynCaches != nullptr ? eval_data->dynCaches[i]
                                                                     : nullptr;
        if ((cfg->additiveHits & bit) != 0)
          outputFields[i].cache_lookup(rec, true, cache);
        else if (!rec->field_is_hit(b))
          outputFields[i].cache_lookup(rec, false, cache);
      }
    }
    if (rec->amortizedParts != 0) {
      for (int k = 0; k < numInputFields; ++k) {
        const DareFlexInputField& in = inputFields[k];
        if (!in.has_amortized_query())
          continue;
        in.amortize_hit(rec, cfg->numQueryParts,
                        eval_data->get_dyn_cache(in.get_first_base_field_id()), cfg);
      }
    }
    if (!cfg->check_filters(rec->hitFields))
      continue;
    rec->remove_potentials(cfg->numQueryParts, cfg->queryPartWeights, cfg->queryPartPotentials);
    rec->add_missing_field_penalties(cfg->missingFieldWeights, cfg->numBaseFields,
                                     cfg->reevalFields, cfg->hardMandatoryFields, dataBase);
    rec->calculate_score(cfg->evalFunc, 0);
    if (rec->get_quality() >= flexConfig->get_min_value())
      eval_data->acceptHeap->add_interval(rec);
    ++counted;
  }
  return counted;
}

VInt DareFlexEval::reevaluate_interval_region(FlexEvalData* eval_data,
                                              DareFlexInterval* interval) {
  DareFlexEvalConfig* cfg = evalConfig;
  const Large from = interval->get_first_record();
  const Large to = interval->get_last_record();
  for (Large r = from; r < to; ++r) {
    DareFlexInterval* rec = eval_data->acceptHeap->clean_interval(r);
    for (int i = 0; i < numOutputFields; ++i) {
      const DareFlexOutputField& out = outputFields[i];
      DastBaseFieldRecall* bfield = out.get_num_fields() > 0 ? out.get_first_base_field() : nullptr;
      if (bfield == nullptr)
        continue;
      Large buf[kBaseIdBuffer];
      Large* ids = buf;
      ZodAttach lat;
      VInt num = bfield->get_base_ids(r, &ids, &lat, buf, kBaseIdBuffer, nullptr, nullptr, 0);
      DareFlexOutputCache* cache = eval_data->dynCaches != nullptr ? eval_data->dynCaches[i]
                                                                   : nullptr;
      out.cache_lookup_region(ids, static_cast<int>(num), rec, cache);
    }
    if (!cfg->check_filters(rec->hitFields))
      continue;
    rec->add_missing_field_penalties_region(cfg->missingFieldWeights, cfg->numBaseFields,
                                            cfg->hardMandatoryFields, dataBase);
    rec->calculate_score(cfg->evalFunc, 0);
    eval_data->acceptHeap->add_interval(rec);
  }
  return 0;
}
