// The recall side of the SWITCH strategy: pattern recall, the parallel
// sub-recalls and their combination, detection, and the re-evaluation query.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "kernel/dime/dime_detect_mode.h"
#include "kernel/dime/dime_method_common.h"
#include "kernel/dime/dime_switch_strategy.h"
#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/tera/tera_word.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

namespace {

const char kFile[] = "dime_switch_recall";

// What every sub-recall of one scan reads; shared, never written.
struct SubScanWorker {
  const char* queryString;
  const SwitchTransforms* strTransforms;
  DastOptions::Call queryMode;
  int allowedSearch;
  DastBaseMethod* const* subMethods;
};

bool allowed(int mask, int i) { return ((unsigned)mask >> i & 1) != 0; }

// The sub-method mask a pattern candidate stands for: the union of its ids.
unsigned cand_mask(const TeraCand* c) {
  if (c->is_inline()) return (unsigned)c->infoValue;
  const Large* ids = nullptr;
  const int n = c->get(&ids);
  unsigned mask = 0;
  for (int k = 0; ids != nullptr && k < n; ++k) mask |= (unsigned)ids[k];
  return mask;
}

// Options of the word comparison's localisation for a pattern mode: where
// the match may leave a prefix or a suffix of the query aside.
int localize_options(TeraEval::Mode mode) {
  constexpr int kBase = 1;
  switch (mode) {
  case TeraEval::PREFIX:
  case TeraEval::EXTEND:
  case TeraEval::FRONT:
  case TeraEval::BIGRAMS:
    return kBase | TeraWord::DELETE_SUFFIX;
  case TeraEval::SUFFIX:
  case TeraEval::CLOSE:
  case TeraEval::BACK:
    return kBase | TeraWord::DELETE_PREFIX;
  case TeraEval::FACTOR:
  case TeraEval::COVER:
  case TeraEval::MID:
    return kBase | TeraWord::DELETE_PREFIX | TeraWord::DELETE_SUFFIX;
  default:
    return kBase;
  }
}

int trace_threads() {
  static int threads = ZodTracer::announce("NUM_THREADS_SWITCH_RECALL", &threads, __FILE__, __LINE__);
  return threads;
}

// Announced at library load, before recalls on several threads read it.
[[maybe_unused]] const int kThreadsAnnounced = trace_threads();

// Workers kept for the sub-recalls of every strategy of the process. A
// recall of a few milliseconds cannot afford to start and register threads
// (a parallel map does both on every call); these start once, register
// once and wait for work. A recall hands out its sub-methods one at a time:
// the calling thread takes part, helpers join while any are left, and the
// call returns once every helper that joined has finished.
class SubRecallPool {
public:
  static constexpr int MAX_HELPERS = 63;

  static SubRecallPool& get() {
    // Never destroyed: idle helpers may still wait when the process ends.
    static SubRecallPool* pool = new SubRecallPool;
    return *pool;
  }

  // fn(0) .. fn(n - 1) on `threads` threads at most, this one included.
  // Rethrows the first exception of any task after all have ended.
  void run(size_t n, int threads, const std::function<void(size_t)>& fn) {
    // A forked child has none of the parent's helpers.
    if (threads <= 1 || n <= 1 || getpid() != owner) {
      for (size_t i = 0; i < n; ++i) fn(i);
      return;
    }
    const int helpers = std::min<int>({threads - 1, (int)n - 1, MAX_HELPERS});
    Batch batch(fn, n);
    {
      std::lock_guard<std::mutex> hold(lock);
      while ((int)workers.size() < helpers) workers.emplace_back([this] { serve(); });
      batch.slots = helpers;
      pending.push_back(&batch);
    }
    wake.notify_all();
    work_on(&batch);
    std::unique_lock<std::mutex> hold(lock);
    // No helper joins after this; wait for those that did.
    pending.erase(std::remove(pending.begin(), pending.end(), &batch), pending.end());
    done.wait(hold, [&] { return batch.active == 0; });
    if (batch.failure) std::rethrow_exception(batch.failure);
  }

private:
  struct Batch {
    Batch(const std::function<void(size_t)>& f, size_t count) : fn(f), n(count) {}
    const std::function<void(size_t)>& fn;
    size_t n;
    std::atomic<size_t> next{0};
    int slots = 0;   // helpers that may still join; under the lock
    int active = 0;  // helpers working on it; under the lock
    std::exception_ptr failure;  // under the lock
  };

  SubRecallPool() : owner(getpid()) {}

  void work_on(Batch* b) {
    for (size_t i; (i = b->next.fetch_add(1)) < b->n;) {
      try {
        b->fn(i);
      } catch (...) {
        std::lock_guard<std::mutex> hold(lock);
        if (!b->failure) b->failure = std::current_exception();
      }
    }
  }

  void serve() {
    ZodThreadSafe registered;  // own allocator administration, once
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      wake.wait(hold, [&] { return !pending.empty(); });
      Batch* b = pending.front();
      if (--b->slots == 0) pending.pop_front();
      ++b->active;
      hold.unlock();
      work_on(b);
      hold.lock();
      if (--b->active == 0) done.notify_all();
    }
  }

  const pid_t owner;
  std::mutex lock;
  std::condition_variable wake;
  std::condition_variable done;
  std::deque<Batch*> pending;
  std::vector<std::thread> workers;
};

}  // namespace

// ---------------------------------------------------------------- options and pattern recall

DimeSwitchRecallOptions DimeSwitchStrategy::options_for(DastOptions::Call mode) const {
  const int n = (int)mode - (int)DastOptions::DETECT0;
  if (n >= 0 && n < DetectModeResource<DimeSwitchRecallOptions>::NUM_MODES)
    return DetectModeResource<DimeSwitchRecallOptions>::get_detect_opts(n);
  return recallOpts;
}

int DimeSwitchStrategy::pattern_recall(const DimeSwitchRecallOptions& opts, const char*& query, ZodAttach* at,
                                       ZodReporter* rep) const {
  if ((switchFeatures & USE_PATTERN_INDEX) == 0 || patternIndex == nullptr) return -1;
  time_analysis_message("Pattern index", 0, 0, 0, 1, 0);
  const DimeRecallOptions& p = opts.patternOpts;
  TeraResult result(query, p.minValue, p.numCands, p.maxDist, nullptr);
  if (patternIndex->recall(&result, opts.patternMode, opts.patternModel, 0, 0, TeraEval::TRANSPOSE, 100, rep) < 0)
    zod_error(kFile, __LINE__, "patternIndex->recall(result, mode, model, 0, 0, TRANSPOSE, 100, rep)", -1, 0, -1);
  if (instant_on()) instExt->pattern_recall(&result, opts.patternMode, opts.patternModel, rep);
  result.high_first();
  const unsigned all = numMethods >= 32 ? ~0u : (1u << numMethods) - 1;
  unsigned mask = 0;
  bool first = true;
  for (TeraCandGroup* g = result.candGroups; g; g = g->nextGroup)
    for (TeraCand* c = g->candList; c; c = c->nextCand) {
      mask |= cand_mask(c);
      if (first && opts.localizePattern && patternMap != nullptr && at != nullptr) {
        // The query becomes the part the best pattern matched.
        TeraWord word(TeraCand::shown(c->get_string()), patternMap.get(), false);
        TeraWordResult placed;
        char* prefix = nullptr;
        char* infix = nullptr;
        char* suffix = nullptr;
        if (word.localize(query, localize_options(opts.patternMode), &placed) == 0 &&
            word.cut(query, placed.deletePrefix, placed.deleteSuffix, 0, at, &prefix, &infix, &suffix) == 0 &&
            infix != nullptr && infix[0] != 0)
          query = infix;
      }
      first = false;
      if (opts.bestPattern || opts.localizePattern || (mask & all) == all) return (int)mask;
    }
  return (int)mask;
}

int DimeSwitchStrategy::recall_threads() const {
  // Concurrent sub-recalls need every sub-method and transformation to
  // allow them.
  if (!is_parallelizable()) return 1;
  const int threads = zod_get_trace_num_threads(trace_threads());
  return std::max(1, std::min(threads, numMethods));
}

// ---------------------------------------------------------------- recall

TeraResult* DimeSwitchStrategy::scan(DastOptions::Call mode, const char* query, ZodReporter* rep) {
  if (refused || query == nullptr) return nullptr;
  ZodTimeSection section("SWITCH_RECALL");
  const DimeSwitchRecallOptions opts = options_for(mode);
  ZodAttach texts;
  const char* sub_query = query;
  const int mask = pattern_recall(opts, sub_query, &texts, rep);
  const DastOptions::Call sub_mode = mode == DastOptions::DETECT ? opts.subMode : mode;
  std::vector<TeraResult*> slots((size_t)numMethods, nullptr);
  int min_value = 255;
  int num_cands = 1;
  bool artificial = false;
  if (mask != 0 && numMethods > 0) {
    time_analysis_message("Main recalls", 0, 0, 0, 1, 0);
    // Only the allowed sub-methods are handed out, so no worker idles on
    // ruled-out slices and one allowed sub-method runs on this thread.
    std::vector<int> asked;
    for (int i = 0; i < numMethods; ++i)
      if (allowed(mask, i) && sub_mode != DastOptions::EMPTY) asked.push_back(i);
    std::vector<TeraResult*> answers(asked.size(), nullptr);
    const SubScanWorker w{sub_query, strTransforms.get(), sub_mode, mask, subMethods.data()};
    SubRecallPool::get().run(asked.size(), recall_threads(), [&](size_t k) {
      const int i = asked[k];
      ZodAttach at;
      const char* text = w.strTransforms ? w.strTransforms->apply(i, w.queryString, &at) : w.queryString;
      if (text == nullptr) return;
      TeraScanGraph* graph = w.subMethods[i]->lookup(text, w.queryMode, ZodReporter::null());
      if (graph == nullptr) return;
      // A graph without a first edge on its first node gives no result.
      TeraScanGraph::Node* node = graph->get_node(0);
      TeraScanGraph::Edge* edge = node != nullptr ? node->get_first_edge() : nullptr;
      if (edge != nullptr) answers[k] = edge->detach_result();
      graph->unref();
    });
    for (size_t k = 0; k < asked.size(); ++k) slots[(size_t)asked[k]] = answers[k];
    for (const TeraResult* r : slots) {
      if (r == nullptr) continue;
      min_value = std::min(min_value, r->get_min_value());
      num_cands = std::max(num_cands, r->get_num_cands());
      artificial = artificial || r->is_artificial_cands();
    }
  }
  auto* combined = new TeraResult(query, min_value, num_cands, 255, nullptr);
  auto* switch_query = new SwitchQuery(numMethods, strTransforms, methodOwner, mask);
  for (int i = 0; i < numMethods; ++i)
    if (slots[(size_t)i] != nullptr) switch_query->set_sub_query(i, slots[(size_t)i]->get_query());
  combined->add_query(switch_query, 0);
  if (artificial) combined->set_artificial_cands();
  if (mask != 0) time_analysis_message("Combine results", 0, 0, 0, 1, 0);
  for (int i = 0; i < numMethods; ++i) {
    TeraResult* slot = slots[(size_t)i];
    if (slot == nullptr || !allowed(mask, i)) continue;
    // The candidates' strings and id arrays stay in the slot's memory.
    combined->merge(slot);
    for (TeraCandGroup* g = slot->candGroups; g; g = g->nextGroup)
      for (TeraCand* c = g->candList; c; c = c->nextCand) {
        if (!c->has_values()) continue;
        const int quality = get_bias(c->get_resolved(), g->candValue);
        if (!combined->accept(quality)) continue;
        auto* copy = new TeraCand(*c);
        copy->nextCand = nullptr;
        copy->repString = TeraCand::shown(c->get_string());
        if (combined->add(quality, copy) == 1 && i > 0) switch_query->candIndex[copy->repString] |= 1ul << i;
      }
  }
  for (TeraResult* r : slots) delete r;
  return combined;
}

TeraScanGraph* DimeSwitchStrategy::detect(DastOptions::Call mode, const char* query, ZodReporter* rep) {
  ZodTimeSection section("SWITCH_STRATEGY_DETECT");
  TeraScanGraph* answer = nullptr;
  for (DastBaseMethod* m : subMethods) {
    TeraScanGraph* graph = m->lookup(query, mode, rep);
    if (graph == nullptr) continue;
    if (answer == nullptr)
      answer = graph;
    else
      answer->merge_nodes(graph);
  }
  return answer;
}

TeraScanGraph* DimeSwitchStrategy::lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) {
  if (query == nullptr || refused) return nullptr;
  if (mode < 0 || mode >= DastOptions::NUM_CALLS)
    return (TeraScanGraph*)zod_error(kFile, __LINE__, "mode", (int)mode, 0, (void*)nullptr);
  if (mode == DastOptions::FS_DETECT || mode == DastOptions::FS_COMPLETE) {
    TeraScanGraph* graph = detect(mode, query, rep);
    if (graph == nullptr) return (TeraScanGraph*)zod_error(kFile, __LINE__, "detect(mode, query, rep)", -1, 0, (void*)nullptr);
    return graph;
  }
  TeraResult* result = scan(mode, query, rep);
  if (result == nullptr) return (TeraScanGraph*)zod_error(kFile, __LINE__, "scan(mode, query, rep)", -1, 0, (void*)nullptr);
  return new TeraScanGraph(result, query, -1);
}

TeraQuery* DimeSwitchStrategy::eval(DastOptions::Call mode, const char* query, ZodReporter* rep) {
  if (query == nullptr || refused) return nullptr;
  const DimeSwitchRecallOptions opts = options_for(mode);
  ZodAttach texts;
  const char* sub_query = query;
  const int mask = pattern_recall(opts, sub_query, &texts, rep);
  auto* answer = new SwitchQuery(numMethods, strTransforms, methodOwner, mask);
  for (int i = 0; i < numMethods; ++i) {
    if (!allowed(mask, i)) continue;
    // Sub-method i holds its transformation's output: so is its query.
    ZodAttach at;
    const char* text = strTransforms ? strTransforms->apply(i, sub_query, &at) : sub_query;
    if (text == nullptr) continue;
    TeraQuery* q = subMethods[(size_t)i]->eval(opts.subMode, text, rep);
    if (q == nullptr) continue;
    answer->set_sub_query(i, q);
    q->unref();  // the answer holds its own reference
  }
  return answer;
}

// ---------------------------------------------------------------- re-evaluation query

SwitchQuery::SwitchQuery(int num_queries, std::shared_ptr<const SwitchTransforms> transforms,
                         std::shared_ptr<const SwitchSubMethods> methods, int allowed_mask)
    : numQueries(num_queries),
      subQueries((size_t)std::max(0, num_queries), nullptr),
      strTransforms(std::move(transforms)),
      keepMethods(std::move(methods)),
      allowedSearch(allowed_mask) {}

SwitchQuery::~SwitchQuery() {
  // The sub-queries go before the methods they refer to.
  for (TeraQuery* q : subQueries)
    if (q != nullptr) q->unref();
  subQueries.clear();
}

void SwitchQuery::set_sub_query(int i, TeraQuery* q) {
  if (i < 0 || i >= numQueries) return;
  if (q != nullptr) q->ref();
  if (subQueries[(size_t)i] != nullptr) subQueries[(size_t)i]->unref();
  subQueries[(size_t)i] = q;
}

int SwitchQuery::compare(const char* ref) {
  int best = 0;
  for (int i = 0; i < numQueries; ++i) {
    TeraQuery* q = subQueries[(size_t)i];
    if (q == nullptr || !allowed(allowedSearch, i)) continue;
    ZodAttach at;
    const char* text = strTransforms ? strTransforms->apply(i, ref, &at) : ref;
    if (text == nullptr) continue;
    // "Not supported" (-2) and "not compared" count as no match.
    best = std::max(best, q->compare(text));
  }
  return best;
}

const char* SwitchQuery::display(const char* ref, ZodAttach* at) {
  if (ref == nullptr || ref[0] == 0) return ref;
  unsigned long mask = candIndex.search(ref);
  if (mask == 0) mask = ~0ul;
  for (int i = 0; i < numQueries; ++i) {
    TeraQuery* q = subQueries[(size_t)i];
    if (q == nullptr || (mask >> i & 1) == 0) continue;
    const char* shown = q->display(ref, at);
    if (shown != nullptr && shown != ref) return shown;
  }
  return ref;
}
