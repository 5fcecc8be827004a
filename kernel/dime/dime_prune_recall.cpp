// Recall and evaluation of the PRUNE strategy: the filter method's candidates
// re-scored by a PruneQuery and cut by the strategy's limits; in the scan
// modes the filter method's graph re-scored edge by edge, with a filter
// transformation first mapped back onto the words of the original query.
#include <climits>
#include <cstring>
#include <vector>

#include "kernel/dime/dime_detect_mode.h"
#include "kernel/dime/dime_method_common.h"
#include "kernel/dime/dime_prune_strategy.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_scan_split.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_trace.h"

namespace {

const char kFile[] = "dime_prune_recall";

int fail(int line, const char* statement, int code = -1) { return dime_fail(kFile, line, statement, code); }
std::nullptr_t fail_null(int line, const char* statement) { return dime_fail_null(kFile, line, statement); }

int filter_only_switch() {
  static int value = ZodTracer::announce("PRUNE_USE_FILTER_ONLY", &value, __FILE__, __LINE__);
  return value;
}

// The text a candidate without original strings is compared by: its own
// text as printed, up to its first '|' (all of it when it begins with one).
const char* cand_text(const TeraCand* cand, ZodAttach* at) {
  const char* text = TeraCand::shown(cand->repString);
  const char* bar = strchr(text, '|');
  if (bar == nullptr || bar == text) return text;
  return at->attach(text, bar - text);
}

// The first result of the first edge of the first node; null when the graph
// has none.
TeraResult* first_result(TeraScanGraph* graph) {
  if (graph == nullptr || graph->get_num_nodes() <= 0) return nullptr;
  TeraScanGraph::Node* node = graph->get_node(0);
  TeraScanGraph::Edge* edge = node ? node->get_first_edge() : nullptr;
  return edge ? edge->get_result() : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- options

DimePruneRecallOptions DimePruneStrategy::options_of(DastOptions::Call mode) const {
  if (mode >= DastOptions::DETECT0 && mode <= DastOptions::DETECT9)
    return DetectModeResource<DimePruneRecallOptions>::get_detect_opts(mode - DastOptions::DETECT0);
  return recallOpts;
}

DastOptions::Call DimePruneStrategy::sub_mode_of(DastOptions::Call mode, const DimePruneRecallOptions& opts) {
  if (mode == DastOptions::EXACT || mode == DastOptions::COMPLETE || mode == DastOptions::DETECT) return mode;
  return opts.subMode;
}

// ---------------------------------------------------------------- query object

PruneQuery::PruneQuery(TeraQuery* primary_query, TeraQuery* evaluation_query, int weight,
                       std::shared_ptr<DimePruneStrategy::Keeper> parts)
    : primary(primary_query), evaluation(evaluation_query), primaryTrans(parts ? parts->transform : nullptr),
      evalWeight(weight), keeper(std::move(parts)) {}

PruneQuery::~PruneQuery() {
  if (primary != nullptr) primary->unref();
  if (evaluation != nullptr) evaluation->unref();
}

int PruneQuery::compare(const char* ref) {
  if (ref == nullptr) return 0;
  const int w = evalWeight < 0 ? 0 : evalWeight > 100 ? 100 : evalWeight;
  const bool filter_only = filter_only_switch() != 0;
  int p = 0;
  if (filter_only || w < 100) {
    ZodAttach at;
    const char* filter_str = DimePruneStrategy::filter_form(primaryTrans, ref, &at);
    p = primary ? primary->compare(filter_str) : 0;
    if (p < 0) p = 0;
  }
  if (filter_only) return p;
  int e = 0;
  if (w > 0) {
    e = evaluation ? evaluation->compare(ref) : 0;
    if (e < 0) e = 0;
  }
  return (w * e + (100 - w) * p) / 100;
}

const char* PruneQuery::display(const char* ref, ZodAttach* at) {
  return primary ? primary->display(ref, at) : ref;
}

TeraQuery* DimePruneStrategy::eval(DastOptions::Call mode, const char* query, ZodReporter* rep) {
  if (query == nullptr) query = "";
  const DimePruneRecallOptions opts = options_of(mode);
  const DastOptions::Call sub_mode = sub_mode_of(mode, opts);
  ZodAttach at;
  TeraQuery* primary = nullptr;
  TeraQuery* evaluation = nullptr;
  if (filterMethod != nullptr) primary = filterMethod->eval(sub_mode, filter_form(filterTransform, query, &at), rep);
  if (evaluationMethod != nullptr) evaluation = evaluationMethod->eval(sub_mode, query, rep);
  if (primary == nullptr) primary = new FalseQuery;
  if (evaluation == nullptr) evaluation = new FalseQuery;
  return new PruneQuery(primary, evaluation, opts.evalWeight, keeper);
}

// ---------------------------------------------------------------- re-scoring

// The state of one re-scoring walk.
struct DimePruneStrategy::Walk {
  TeraResult* result;
  TeraQuery* query;
  const char* queryText;
  const DimePruneRecallOptions* opts;
  bool literal;
  int best;         // B: the best quality accepted, starting at the minimum
  int kept;         // K: candidates accepted
  int evaluations;  // comparisons made

  bool passes(int q) const {
    return q >= opts->primaryOptions.minValue && kept < opts->primaryOptions.numCands &&
           best - q <= opts->primaryOptions.maxDist && result->accept(q);
  }
  const char* kept_text(const char* text) const {
    return literal ? strjoin(text, queryText, '|', result) : result->attach(text);
  }
  void took(int q) {
    ++kept;
    if (q > best) best = q;
  }
};

void DimePruneStrategy::rescore_entries(Walk* w, const TeraCand* cand) {
  const Large* ids = nullptr;
  const int n = cand->has_values() ? cand->get(&ids) : 0;
  for (int i = 0; i < n; ++i) {
    if (i > 0 && ids[i] == ids[i - 1]) continue;
    const char* orig = get_orig_string(ids[i], w->result);
    if (orig == nullptr) continue;
    ++w->evaluations;
    int q = w->query->compare(orig);
    if (q < 0) q = 0;
    if (!w->passes(q)) continue;
    w->result->add(q, new TeraCand(ids[i], w->kept_text(orig)));
    w->took(q);
  }
}

void DimePruneStrategy::rescore_cand(Walk* w, const TeraCand* cand) {
  int q = 0;
  const char* text = nullptr;  // the text the candidate is kept with
  if (origStrings == nullptr) {
    ZodAttach at;
    ++w->evaluations;
    q = w->query->compare(cand_text(cand, &at));
    text = cand->repString;
  } else {
    // The best original string of the candidate's records, the first to reach it.
    const Large* ids = nullptr;
    const int n = cand->has_values() ? cand->get(&ids) : 0;
    for (int i = 0; i < n && q < 255; ++i) {
      const char* orig = get_orig_string(ids[i], w->result);
      if (orig == nullptr) continue;
      ++w->evaluations;
      const int got = w->query->compare(orig);
      if (text == nullptr || got > q) {
        q = got;
        text = orig;
      }
    }
    if (text != nullptr) text = w->kept_text(text);
  }
  if (q < 0) q = 0;
  if (!w->passes(q)) return;
  auto* made = new TeraCand(*cand);
  made->nextCand = nullptr;
  made->repString = text;
  w->result->add(q, made);
  w->took(q);
}

TeraResult* DimePruneStrategy::evaluate_result(const char* query, DastOptions::Call mode,
                                               const DimePruneRecallOptions& opts, TeraResult* filter_result,
                                               bool literal, ZodReporter* rep) {
  ZodTimeSection section("PRUNE_EVALUATE_RESULT");
  const DimeRecallOptions& limits = opts.primaryOptions;
  auto* final_result = new TeraResult(query, limits.minValue, limits.numCands, limits.maxDist, nullptr);
  // The filter candidates' texts live in the filter result's memory.
  final_result->merge(filter_result);
  TeraQuery* final_query = eval(mode, query, rep);
  if (final_result->add_query(final_query, 1) < 0) {
    delete final_result;
    return fail_null(__LINE__, "final_result->add_query(final_query, 1)");
  }
  if (filter_result->is_artificial_cands()) final_result->set_artificial_cands();
  time_analysis_message("Evaluation of candidates", 0, 0, 0, 1, 0);
  filter_result->high_first();
  Walk w{final_result, final_query, final_result->get_string(), &opts, literal, limits.minValue, 0, 0};
  for (TeraCandGroup* g = filter_result->get_first_group(); g != nullptr; g = g->nextGroup)
    for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
      if (filterTransform != nullptr)
        rescore_entries(&w, c);
      else
        rescore_cand(&w, c);
    }
  time_analysis_print(0, 0, "Evaluations: %i", w.evaluations);
  time_analysis_print(0, 0, "Filtered candidates: %i", final_result->num_cands());
  return final_result;
}

TeraResult* DimePruneStrategy::scan(const char* query, DastOptions::Call mode, ZodReporter* rep) {
  ZodTimeSection section("PRUNE_RECALL");
  if (filterMethod == nullptr || evaluationMethod == nullptr) return fail_null(__LINE__, "filterMethod && evaluationMethod");
  const DimePruneRecallOptions opts = options_of(mode);
  const DastOptions::Call sub_mode = sub_mode_of(mode, opts);
  time_analysis_message("Recall on filter method", 0, 0, 0, 1, 0);
  ZodAttach at;
  const char* q = filter_form(filterTransform, query, &at);
  TeraScanGraph* graph = filterMethod->lookup(q, sub_mode, rep);
  if (graph == nullptr) return fail_null(__LINE__, "graph = filterMethod->lookup(q, sub_mode, rep)");
  TeraResult* filter_result = first_result(graph);
  TeraResult* final_result = nullptr;
  if (filter_result != nullptr) {
    final_result = evaluate_result(query, mode, opts, filter_result, false, rep);
    if (final_result == nullptr) {
      graph->unref();
      return fail_null(__LINE__, "final_result = evaluate_result(query, mode, opts, filter_result, false, rep)");
    }
    // Texts of candidates may also live in the graph's own memory.
    final_result->merge(graph);
  } else {
    // A filter graph without a first edge found nothing: an empty answer.
    const DimeRecallOptions& limits = opts.primaryOptions;
    final_result = new TeraResult(query, limits.minValue, limits.numCands, limits.maxDist, eval(mode, query, rep));
  }
  graph->unref();
  return final_result;
}

int DimePruneStrategy::evaluate_graph(TeraScanGraph* graph, DastOptions::Call mode, ZodReporter* rep) {
  if (graph == nullptr) return fail(__LINE__, "graph");
  const DimePruneRecallOptions opts = options_of(mode);
  const int last = graph->get_num_nodes() - 1;
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = graph->get_node(i)->get_first_edge(); e != nullptr; e = e->get_next()) {
      TeraResult* result = e->get_result();
      if (result == nullptr) continue;
      const DastOptions::Call eval_mode =
          mode == DastOptions::FS_COMPLETE && e->get_target() == last ? DastOptions::COMPLETE : DastOptions::APPROX;
      TeraResult* final_result = evaluate_result(result->get_string(), eval_mode, opts, result, true, rep);
      if (final_result == nullptr)
        return fail(__LINE__, "final_result = evaluate_result(result->get_string(), eval_mode, opts, result, true, rep)");
      if (e->replace_result(final_result) < 0) return fail(__LINE__, "edge->replace_result(final_result)");
    }
  return 0;
}

TeraScanGraph* DimePruneStrategy::lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) {
  if (query == nullptr) return fail_null(__LINE__, "query");
  if (mode == DastOptions::FS_DETECT || mode == DastOptions::FS_COMPLETE) return detect(query, mode, rep);
  TeraResult* res = scan(query, mode, rep);
  if (res == nullptr) return fail_null(__LINE__, "res = scan(query, mode, rep)");
  return new TeraScanGraph(res, query, -1);
}

// ---------------------------------------------------------------- detection

// A detection with a filter transformation: the filter method detects in the
// transformed query, and its graph is mapped back onto the words of the
// original query through sync points (transformed node -> literal node).
class DimePruneStrategy::DetectTransform {
public:
  DetectTransform(DimePruneStrategy* strategy, const char* query, DastOptions::Call mode, ZodReporter* rep)
      : pruneStrategy(strategy), filterTransform(strategy->filterTransform), filterMethod(strategy->filterMethod),
        origQuery(query), zodRep(rep), recallMode(mode) {}
  ~DetectTransform() {
    if (literalGraph != nullptr) literalGraph->unref();
    if (transformedGraph != nullptr) transformedGraph->unref();
  }
  DetectTransform(const DetectTransform&) = delete;
  DetectTransform& operator=(const DetectTransform&) = delete;

  // The literal graph, now the caller's; null on failure (reported).
  TeraScanGraph* detect() {
    if (transform_query() < 0) return fail_null(__LINE__, "transform_query()");
    transformedGraph = filterMethod->lookup(transformedQuery, recallMode, zodRep);
    if (transformedGraph == nullptr)
      return fail_null(__LINE__, "transformedGraph = filterMethod->lookup(transformedQuery, recallMode, zodRep)");
    TeraSplitter splitter(nullptr, nullptr, filterMethod->get_map(), TeraSplitter::START_AT_BLANK);
    TeraSplitResult split_res(origQuery);
    if (splitter.convert(&split_res, nullptr) < 0) return fail_null(__LINE__, "splitter.convert(&split_res)");
    literalGraph = new TeraScanGraph(0, origQuery, 128, 5000, 255, -1);
    // The graph keeps the query text it is given: keep a copy of its own.
    literalGraph->origQuery = literalGraph->attach(origQuery);
    if (literalGraph->init(&split_res, TeraScanGraph::NO_ORIGIN, 0) < 0)
      return fail_null(__LINE__, "literalGraph->init(&split_res)");
    get_sync_points(split_res);
    if (merge_graphs(split_res) < 0) return fail_null(__LINE__, "merge_graphs(&split_res)");
    if (evaluate() < 0) return fail_null(__LINE__, "evaluate()");
    TeraScanGraph* out = literalGraph;
    literalGraph = nullptr;
    return out;
  }

private:
  int transform_query() {
    if (filterTransform == nullptr) return fail(__LINE__, "filterTransform");
    transformedQuery = filter_form(filterTransform, origQuery, &memAt);
    return transformedQuery ? 0 : fail(__LINE__, "transformedQuery");
  }

  // Sync points: the first literal span after the last one matched whose
  // filter form equals the transformed word of the node.
  void get_sync_points(const TeraSplitResult& split_res) {
    const int num_t = transformedGraph->get_num_nodes();
    const int num_l = literalGraph->get_num_nodes();
    syncNodes.assign(num_t > 0 ? (size_t)num_t : 0, -1);
    if (num_t == 0 || num_l == 0) return;
    syncNodes[0] = 0;
    syncNodes[num_t - 1] = num_l - 1;
    int last_start = 0;
    for (int i = 1; i < num_t - 1; ++i) {
      ZodAttach at;
      const char* word = transformedGraph->get_orig_query_part(i, i + 1, &at);
      if (word == nullptr) continue;
      const int b = get_literal_position(split_res, word, last_start, &at);
      if (b > 0) {
        syncNodes[i] = b;
        last_start = b;
      }
    }
  }

  int get_literal_position(const TeraSplitResult& split_res, const char* word, int last_start, ZodAttach* at) {
    const int num_l = literalGraph->get_num_nodes();
    for (int b = last_start + 1; b <= num_l - 2; ++b)
      for (int e = b + 1; e <= num_l - 1; ++e) {
        const char* lit = split_res.get_lit_string(b, e, at);
        const char* coded = filter_form(filterTransform, lit, at);
        if (coded != nullptr && strcmp(coded, word) == 0) return b;
      }
    return -1;
  }

  int merge_edge(TeraScanGraph::Edge* edge, int node, const TeraSplitResult& split_res) {
    const int literal_origin = syncNodes[node];
    const int target = edge->get_target();
    const int literal_target = target >= 0 && target < (int)syncNodes.size() ? syncNodes[target] : -1;
    if (literal_origin < 0 || literal_target < 0 || literal_origin >= literal_target) return 0;
    TeraResult* result = edge->detach_result();
    const char* literal_str = split_res.get_lit_string(literal_origin, literal_target, literalGraph);
    if (literal_str == nullptr) {
      delete result;
      return fail(__LINE__, "literal_str = split_res->get_lit_string(literal_origin, literal_target, result)");
    }
    result->set_string(literal_str);
    TeraScanGraph::Edge* literal_edge =
        literalGraph->get_edge(literal_origin, literal_target, TeraScanGraph::NO_ORIGIN, 0, 0);
    if (literal_edge == nullptr)
      literal_edge = literalGraph->create_edge(literal_origin, literal_target, literal_str, TeraScanGraph::NO_ORIGIN, 0, 0);
    if (literal_edge == nullptr) {
      delete result;
      return fail(__LINE__, "literal_edge = literalGraph->create_edge(literal_origin, literal_target, literal_str)");
    }
    if (literal_edge->replace_result(result) < 0) return fail(__LINE__, "literal_edge->replace_result(result)");
    return 0;
  }

  int merge_graphs(const TeraSplitResult& split_res) {
    for (int n = 0; n < transformedGraph->get_num_nodes(); ++n)
      for (TeraScanGraph::Edge* e = transformedGraph->get_node(n)->get_first_edge(); e != nullptr; e = e->get_next()) {
        if (e->get_result() == nullptr || e->get_result()->num_cands() == 0) continue;
        if (merge_edge(e, n, split_res) < 0) return fail(__LINE__, "merge_edge(edge, node, split_res)");
      }
    // The moved results' texts live in the transformed graph's memory.
    literalGraph->merge(transformedGraph);
    return 0;
  }

  int evaluate() {
    if (literalGraph == nullptr) return fail(__LINE__, "literalGraph");
    if (pruneStrategy->evaluate_graph(literalGraph, recallMode, zodRep) < 0)
      return fail(__LINE__, "pruneStrategy->evaluate_graph(literalGraph, recallMode, zodRep)");
    return 0;
  }

  ZodAttach memAt;
  DimePruneStrategy* pruneStrategy;
  const TeraTransform* filterTransform;
  DastBaseMethod* filterMethod;
  const char* origQuery;
  const char* transformedQuery = nullptr;
  TeraScanGraph* literalGraph = nullptr;
  TeraScanGraph* transformedGraph = nullptr;
  std::vector<int> syncNodes;
  ZodReporter* zodRep;
  DastOptions::Call recallMode;
};

TeraScanGraph* DimePruneStrategy::detect(const char* query, DastOptions::Call mode, ZodReporter* rep) {
  if (filterMethod == nullptr || evaluationMethod == nullptr) return fail_null(__LINE__, "filterMethod && evaluationMethod");
  if (filterTransform != nullptr) {
    DetectTransform detector(this, query, mode, rep);
    TeraScanGraph* graph = detector.detect();
    if (graph == nullptr) return fail_null(__LINE__, "graph = detector.detect()");
    return graph;
  }
  TeraScanGraph* graph = filterMethod->lookup(query, mode, rep);
  if (graph == nullptr) return fail_null(__LINE__, "graph = filterMethod->lookup(query, mode, rep)");
  if (evaluate_graph(graph, mode, rep) < 0) {
    graph->unref();
    return fail_null(__LINE__, "evaluate_graph(graph, mode, rep)");
  }
  return graph;
}
