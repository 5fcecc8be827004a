// The recall side of the SWITCH strategy: pattern recall, the parallel
// sub-recalls and their combination, detection, and the re-evaluation query.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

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
#include "kernel/zod/zod_task_pool.h"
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

int trace_min_slack() {
  static int micros = ZodTracer::announce("SWITCH_RECALL_MIN_SLACK_US", &micros, __FILE__, __LINE__);
  return micros;
}

// Announced at library load, before recalls on several threads read them.
[[maybe_unused]] const int kThreadsAnnounced = trace_threads();
[[maybe_unused]] const int kSlackAnnounced = trace_min_slack();

// Helpers asleep need about this long to start here (a wake-up is a system
// call for the waker and a scheduling delay for the woken).
constexpr long kDefaultMinSlackUs = 100;

unsigned smoothed(unsigned old, long long sample) {
  return old / 8 * 7 + (unsigned)std::clamp<long long>(sample, 0, 1ll << 30) / 8;
}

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

namespace {

// A candidate of a sub-result, taken out of its group, with its biased
// quality and where its shown string lies in SubAnswer::names.
struct PreparedCand {
  TeraCand* cand;  // owned until handed to the merged result
  int quality;
  size_t name;
  size_t nameLen;  // without the NUL
};

// What one asked sub-method answered, prepared on the thread that recalled
// it, so that the caller only adds candidates in order: the cache misses of
// the biases and of the candidates' values fall on the sub-recalls'
// threads, and the candidates move instead of being copied.
struct SubAnswer {
  TeraResult* result = nullptr;      // without groups once prepared; owned
  std::vector<PreparedCand> cands;   // the reading order of the groups and lists
  std::vector<char> names;           // the candidates' shown strings, each NUL-terminated
  size_t used = 0;                   // cands handed on or deleted

  void clear() {
    for (; used < cands.size(); ++used) delete cands[used].cand;
    delete result;
    result = nullptr;
    cands.clear();
    names.clear();
    used = 0;
  }
};

// The answers of the scans running on this thread, one set per nesting
// level (a sub-method may be a strategy itself), kept from call to call so
// that their vectors keep their room.
class ScanScratch {
public:
  ScanScratch() {
    if (levels.size() <= depth) levels.emplace_back(new std::vector<SubAnswer>);
    answers = levels[depth++].get();
  }
  ~ScanScratch() {
    for (SubAnswer& a : *answers) a.clear();
    --depth;
  }
  ScanScratch(const ScanScratch&) = delete;
  ScanScratch& operator=(const ScanScratch&) = delete;

  std::vector<SubAnswer>* answers;

private:
  static thread_local std::vector<std::unique_ptr<std::vector<SubAnswer>>> levels;
  static thread_local size_t depth;
};

thread_local std::vector<std::unique_ptr<std::vector<SubAnswer>>> ScanScratch::levels;
thread_local size_t ScanScratch::depth = 0;

// Moves the candidates with values of `a.result` into `a.cands` in reading
// order and deletes its groups and the candidates without values.
void prepare(const DimeSwitchStrategy& s, SubAnswer& a) {
  TeraCandGroup* groups = a.result->detach_group_list();
  while (groups != nullptr) {
    TeraCandGroup* g = groups;
    groups = g->nextGroup;
    const int value = g->candValue;
    TeraCand* c = g->detach_cand_list();
    delete g;
    try {
      while (c != nullptr) {
        TeraCand* next = c->nextCand;
        if (c->has_values()) {
          const char* shown = TeraCand::shown(c->get_string());
          const size_t len = strlen(shown);
          const size_t at = a.names.size();
          a.names.insert(a.names.end(), shown, shown + len + 1);
          a.cands.push_back({c, s.get_bias(c->get_resolved(), value), at, len});
          c->nextCand = nullptr;
          c->repString = shown;
        } else {
          delete c;
        }
        c = next;
      }
    } catch (...) {
      while (c != nullptr) {
        TeraCand* next = c->nextCand;
        delete c;
        c = next;
      }
      while (groups != nullptr) {
        TeraCandGroup* rest = groups->nextGroup;
        delete groups;
        groups = rest;
      }
      throw;
    }
  }
}

// Indices into `asked` by descending recent cost. The costs are read once:
// other scans update them meanwhile, and a sort whose order changes under it
// may run off the array.
void longest_first(size_t* order, const int* asked, size_t n, const std::atomic<unsigned>* costs) {
  unsigned cost[DimeSwitchStrategy::MAX_SUB_METHODS];
  for (size_t k = 0; k < n; ++k) {
    order[k] = k;
    cost[k] = costs[asked[k]].load(std::memory_order_relaxed);
  }
  std::stable_sort(order, order + n, [&](size_t a, size_t b) { return cost[a] > cost[b]; });
}

// Adds the prepared candidates to `combined` in sub-method order, as the
// sequential merge did, and hands the strings every sub-method but the
// first delivered to the query's display index.
void merge_answers(TeraResult* combined, SwitchQuery* query, std::vector<SubAnswer>& answers, const int* asked,
                   size_t num_asked) {
  std::vector<std::pair<const PreparedCand*, size_t>> delivered;  // with the index into `asked`
  size_t delivered_bytes = 0;
  for (size_t k = 0; k < num_asked; ++k) {
    SubAnswer& a = answers[k];
    if (a.result == nullptr) continue;
    // The candidates' strings and id arrays stay in the slot's memory.
    combined->merge(a.result);
    while (a.used < a.cands.size()) {
      const PreparedCand& p = a.cands[a.used++];
      if (!combined->accept(p.quality)) {
        delete p.cand;
        continue;
      }
      if (combined->add(p.quality, p.cand) == 1 && asked[k] > 0) {
        delivered.emplace_back(&p, k);
        delivered_bytes += p.nameLen + 1;
      }
    }
  }
  if (delivered.empty()) return;
  // The query may outlive the result: the strings are copied into its
  // memory, and the index is built when first displayed.
  char* to = (char*)query->alloc(delivered_bytes);
  query->pendingIndex.reserve(delivered.size());
  for (const auto& [p, k] : delivered) {
    memcpy(to, answers[k].names.data() + p->name, p->nameLen + 1);
    query->pendingIndex.emplace_back(to, 1ul << asked[k]);
    to += p->nameLen + 1;
  }
}

}  // namespace

TeraResult* DimeSwitchStrategy::scan(DastOptions::Call mode, const char* query, ZodReporter* rep) {
  if (refused || query == nullptr) return nullptr;
  ZodTimeSection section("SWITCH_RECALL");
  const DimeSwitchRecallOptions opts = options_for(mode);
  ZodAttach texts;
  const char* sub_query = query;
  const int mask = pattern_recall(opts, sub_query, &texts, rep);
  const DastOptions::Call sub_mode = mode == DastOptions::DETECT ? opts.subMode : mode;
  ScanScratch scratch;
  std::vector<SubAnswer>& answers = *scratch.answers;
  // Only the allowed sub-methods are handed out, so no worker idles on
  // ruled-out slices and one allowed sub-method runs on this thread.
  int asked[MAX_SUB_METHODS];
  size_t num_asked = 0;
  if (mask != 0 && sub_mode != DastOptions::EMPTY)
    for (int i = 0; i < numMethods; ++i)
      if (allowed(mask, i)) asked[num_asked++] = i;
  if (answers.size() < num_asked) answers.resize(num_asked);
  int min_value = 255;
  int num_cands = 1;
  bool artificial = false;
  if (mask != 0 && numMethods > 0) time_analysis_message("Main recalls", 0, 0, 0, 1, 0);
  if (num_asked > 0) {
    const SubScanWorker w{sub_query, strTransforms.get(), sub_mode, mask, subMethods.data()};
    const int min_slack = trace_min_slack();
    const long long slack_ns = (min_slack == 0 ? kDefaultMinSlackUs : (long long)min_slack) * 1000;
    const bool pays = min_slack < 0 || parallelSlack.load(std::memory_order_relaxed) >= slack_ns;
    const int threads = pays ? recall_threads() : 1;
    long long spent_ns[MAX_SUB_METHODS] = {};
    // Longest expected first; the answers keep their places.
    size_t order[MAX_SUB_METHODS];
    longest_first(order, asked, num_asked, subRecallCost);
    ZodTaskPool::get().run(num_asked, threads, [&](size_t t) {
      const size_t k = order[t];
      const int i = asked[k];
      const auto start = std::chrono::steady_clock::now();
      ZodAttach at;
      const char* text = w.strTransforms ? w.strTransforms->apply(i, w.queryString, &at) : w.queryString;
      if (text == nullptr) return;
      TeraScanGraph* graph = w.subMethods[i]->lookup(text, w.queryMode, ZodReporter::null());
      if (graph == nullptr) return;
      // A graph without a first edge on its first node gives no result.
      TeraScanGraph::Node* node = graph->get_node(0);
      TeraScanGraph::Edge* edge = node != nullptr ? node->get_first_edge() : nullptr;
      answers[k].result = edge != nullptr ? edge->detach_result() : nullptr;
      graph->unref();
      if (answers[k].result != nullptr) prepare(*this, answers[k]);
      spent_ns[k] = std::chrono::nanoseconds(std::chrono::steady_clock::now() - start).count();
      std::atomic<unsigned>& cost = subRecallCost[i];
      cost.store(smoothed(cost.load(std::memory_order_relaxed), spent_ns[k]), std::memory_order_relaxed);
    });
    long long sum = 0, longest = 0;
    for (size_t k = 0; k < num_asked; ++k) {
      sum += spent_ns[k];
      longest = std::max(longest, spent_ns[k]);
    }
    parallelSlack.store(smoothed(parallelSlack.load(std::memory_order_relaxed), sum - longest),
                        std::memory_order_relaxed);
    for (size_t k = 0; k < num_asked; ++k) {
      const TeraResult* r = answers[k].result;
      if (r == nullptr) continue;
      min_value = std::min(min_value, r->get_min_value());
      num_cands = std::max(num_cands, r->get_num_cands());
      artificial = artificial || r->is_artificial_cands();
    }
  }
  std::unique_ptr<TeraResult> combined(new TeraResult(query, min_value, num_cands, 255, nullptr));
  auto* switch_query = new SwitchQuery(numMethods, strTransforms, methodOwner, mask);
  combined->add_query(switch_query, 0);
  for (size_t k = 0; k < num_asked; ++k)
    if (answers[k].result != nullptr) switch_query->set_sub_query(asked[k], answers[k].result->get_query());
  if (artificial) combined->set_artificial_cands();
  if (mask != 0) time_analysis_message("Combine results", 0, 0, 0, 1, 0);
  merge_answers(combined.get(), switch_query, answers, asked, num_asked);
  return combined.release();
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
  std::call_once(indexOnce, [this] {
    for (const auto& [shown, bit] : pendingIndex) candIndex[shown] |= bit;
    pendingIndex.clear();
    pendingIndex.shrink_to_fit();
  });
  unsigned long mask = std::as_const(candIndex).search(ref);
  if (mask == 0) mask = ~0ul;
  for (int i = 0; i < numQueries; ++i) {
    TeraQuery* q = subQueries[(size_t)i];
    if (q == nullptr || (mask >> i & 1) == 0) continue;
    const char* shown = q->display(ref, at);
    if (shown != nullptr && shown != ref) return shown;
  }
  return ref;
}
