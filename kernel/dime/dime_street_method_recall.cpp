// Recall of the street method: a query becomes a scan graph of affix hits
// and stem hits, and every reading "stem + affix" of it is scored as a form
// of two fields against the records.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/dime/dime_method_common.h"
#include "kernel/dime/dime_street_detector.h"
#include "kernel/dime/dime_street_method.h"
#include "kernel/dime/dime_street_reevaluation.h"
#include "kernel/tera/tera_auto_recall_basic.h"
#include "kernel/tera/tera_flex_form.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_split.h"
#include "kernel/zod/zod_time.h"

namespace {

const char kFile[] = "dime_street_method";

// Options of every graph of the recall.
constexpr int kGraphOptions = TeraScanGraph::NO_ALIAS_STRINGS;
// Weight of the literal pass of affix and stem scans.
constexpr int kAffixWeight = 50;
constexpr int kStemWeight = 100;
// Penalty per unexplained character of the form evaluation.
constexpr int kDefaultFieldWeight = 20;

// Marks of the stem split: a stem may end, or start, at a position.
constexpr Token kMayEnd = 1;
constexpr Token kMayStart = 2;

// A quality-0 group with the always-hits candidate after the worst group:
// an affix edge never excludes a record, it only scores.
void add_always_hits(TeraResult* result) {
  result->high_first();
  TeraCandGroup* worst = nullptr;
  for (TeraCandGroup* g = result->candGroups; g != nullptr; g = g->nextGroup) worst = g;
  auto* group = new TeraCandGroup(0);
  group->add_cand(TeraCand::create_always_hits_cand(result->queryString));
  group->betterCands = worst != nullptr ? worst->betterCands : 0;
  if (worst != nullptr)
    worst->nextGroup = group;
  else
    result->candGroups = group;
  result->low_first();
}

// Drops the candidates of an edge; the emptied edge goes with the next
// removal of empty edges.
void empty_edge(TeraScanGraph::Edge* edge) { delete edge->detach_result(); }

// Recall options come from users and saved files: the affix share is a
// percentage, and an automaton walk grows steeply with its edits.
constexpr int kMaxEdits = 5;
int affix_weight_of(const DimeStreetRecallOptions& opts) { return std::clamp(opts.get_affix_weight(), 0, 100); }
int max_edits_of(const DimeStreetRecallOptions& opts) { return std::clamp(opts.get_max_edits(), 0, kMaxEdits); }

bool has_suffixes(DimeStreetMethod::AffixPosition position) {
  return position == DimeStreetMethod::AFFIX_SUFFIX ||
         position == DimeStreetMethod::AFFIX_PREFIX_SUFFIX;
}

}  // namespace

// ---------------------------------------------------------------- pure parts

int DimeStreetMethod::compute_stem_min_quality(int min_qual, int affix_qual, int affix_weight) {
  if (affix_weight >= 100) return min_qual;
  affix_weight = std::max(affix_weight, 0);
  const int64_t rest = (int64_t)min_qual * 100 - (int64_t)affix_qual * affix_weight;
  return (int)std::clamp<int64_t>(rest / (100 - affix_weight), 0, INT32_MAX);
}

DimeStreetMethod::AffixPosition DimeStreetMethod::get_affix_position(const TeraStreetParser& parser) {
  const bool prefix = parser.has_prefix_affixes();
  const bool suffix = parser.has_suffix_affixes();
  if (prefix && suffix) return AFFIX_PREFIX_SUFFIX;
  if (prefix) return AFFIX_PREFIX;
  if (suffix) return AFFIX_SUFFIX;
  return AFFIX_NONE;
}

int DimeStreetMethod::affix_scan_options(AffixPosition affix_position, bool complete) {
  int options = TeraEval::DONT_RESOLVE;
  if (affix_position == AFFIX_PREFIX || affix_position == AFFIX_PREFIX_SUFFIX)
    options |= TeraAutoRecall::FRONT_MODE;
  if (has_suffixes(affix_position))
    options |= complete ? TeraAutoRecall::INWORD_SUFFIX | TeraAutoRecall::COMPLETE_QUERY
                        : TeraAutoRecall::BACK_MODE | TeraAutoRecall::INWORD_SUFFIX;
  else if (complete)
    options |= TeraAutoRecall::COMPLETE_QUERY;
  return options;
}

// ---------------------------------------------------------------- entry points

TeraScanGraph* DimeStreetMethod::lookup(const char* query, DastOptions::Call mode, ZodReporter*) {
  if (query == nullptr || mode == DastOptions::NOOP || mode == DastOptions::EMPTY ||
      mode == DastOptions::ARRAYOP)
    return nullptr;
  if (mode < 0 || mode >= DastOptions::NUM_CALLS) return dime_fail_null(kFile, __LINE__, "mode", (int)mode);
  if (mode == DastOptions::FS_DETECT || mode == DastOptions::FS_COMPLETE) {
    TeraScanGraph* graph = detect(mode, query);
    if (graph == nullptr) return dime_fail_null(kFile, __LINE__, "graph = detect(mode, query)");
    return graph;
  }
  TeraResult* result = scan(mode, query);
  if (result == nullptr) return dime_fail_null(kFile, __LINE__, "result = scan(mode, query)");
  return new TeraScanGraph(result, query, -1);
}

TeraScanGraph* DimeStreetMethod::detect(DastOptions::Call mode, const char* query) {
  ZodTimeSection section("STREET_DETECT");
  StreetDetector detector(this, query, &recallOpts, mode == DastOptions::FS_COMPLETE);
  TeraScanGraph* graph = detector.detect();
  if (graph == nullptr) return dime_fail_null(kFile, __LINE__, "graph = detector.detect()");
  return graph;
}

TeraQuery* DimeStreetMethod::eval(DastOptions::Call mode, const char* query, ZodReporter*) {
  ZodTimeSection section("CREATE_STREET_QUERY");
  if (query == nullptr) return nullptr;
  const AffixPosition position = get_affix_position();
  if (mode == DastOptions::EXACT) return new DimeStreetExactQuery(query, this, &recallOpts, position);
  const bool complete = mode == DastOptions::COMPLETE;
  auto* q = new DimeStreetQuery(query, this, &recallOpts, position, complete);
  if (scan_affixes(q->affixGraph, position, max_edits_of(recallOpts), complete) < 0) {
    q->unref();
    return dime_fail_null(kFile, __LINE__, "scan_affixes(q->affixGraph, affix_pos, max_edits, complete)");
  }
  return q;
}

int DimeStreetMethod::init_affix_cache(TeraFlexCache* cache, bool complete) const {
  cache->emptyHook = [this](Large record) { return (int32_t)get_affix_id(record) < 0; };
  if (complete)
    cache->set_completion_hook([this](Large record) { return get_completion_quality(record); });
  if (cache->init((Large)affixStrings.numEntry, [this](Large record) { return get_affix_id(record); }) < 0)
    return dime_fail(kFile, __LINE__, "affix_cache.init(num_affixes, get_affix_id)");
  return 0;
}

TeraResult* DimeStreetMethod::scan(DastOptions::Call mode, const char* query) {
  ZodTimeSection section("STREET_RECALL");
  const DimeStreetRecallOptions& o = recallOpts;
  const bool exact = mode == DastOptions::EXACT;
  const bool complete = mode == DastOptions::COMPLETE;
  std::unique_ptr<TeraResult> result =
      exact ? std::make_unique<TeraResult>(query, 255, o.get_num_cands(), 1, nullptr)
            : std::make_unique<TeraResult>(query, o.get_min_value(), o.get_num_cands(), o.get_max_dist(),
                                           nullptr);
  // Nothing to split: no street is named.
  if (query[0] == 0 || !stemAuto.has_data()) return result.release();
  const int affix_edits = exact ? 0 : max_edits_of(o);

  auto affix_graph = std::make_unique<TeraScanGraph>(kGraphOptions, query, AFFIX_GRAPH_MIN,
                                                     AFFIX_GRAPH_CANDS, 255, AFFIX);
  if (scan_affixes(affix_graph.get(), get_affix_position(), affix_edits, complete) < 0)
    return dime_fail_null(kFile, __LINE__, "scan_affixes(&affix_graph, affix_pos, auto_max_edit, complete)");
  TeraScanGraph graph(kGraphOptions, query, MAIN_GRAPH_MIN, MAIN_GRAPH_CANDS, 255, STEM);
  graph.merge_nodes(affix_graph.release());

  int max_qual = 0;
  for (int n = 0; n < graph.get_num_nodes(); ++n)
    for (const TeraScanGraph::Edge* e = graph.get_node(n)->get_first_edge(); e != nullptr; e = e->get_next())
      if (e->get_origin() == AFFIX && e->get_result() != nullptr)
        max_qual = std::max(max_qual, (int)e->get_result()->get_max_value());
  if (scan_stems(&graph, &recallOpts, max_qual, false, complete) < 0)
    return dime_fail_null(kFile, __LINE__, "scan_stems(&graph, &recallOpts, max_qual, false, complete)");

  TeraFlexCache affix_cache(nullptr);
  if (init_affix_cache(&affix_cache, complete) < 0 || affix_cache.cache_graph(&graph, AFFIX) < 0)
    return dime_fail_null(kFile, __LINE__, "affix_cache.cache_graph(&graph, DimeStreetMethod::AFFIX)");
  if (evaluate(result.get(), &graph, &affix_cache, affix_weight_of(o), complete) < 0)
    return dime_fail_null(kFile, __LINE__, "evaluate(result, &graph, &affix_cache, affix_weight, complete)");
  return result.release();
}

// ---------------------------------------------------------------- affixes

int DimeStreetMethod::scan_affixes(TeraScanGraph* affix_graph, AffixPosition affix_position, int max_edit,
                                   bool complete) const {
  ZodTimeSection section("SCAN_AFFIXES");
  const int options = affix_scan_options(affix_position, complete);
  if (!(complete && affix_position == AFFIX_SUFFIX) &&
      affixAuto.scan(affix_graph, TeraEval::REDUNDANT, options, max_edit, kAffixWeight, nullptr, nullptr) < 0)
    return dime_fail(kFile, __LINE__, "affixAuto.scan(affix_graph, TeraEval::REDUNDANT, opts, max_edit)");
  if (complete && affix_position != AFFIX_PREFIX && scan_complete_suffixes(affix_graph, max_edit, options) < 0)
    return dime_fail(kFile, __LINE__, "scan_complete_suffixes(affix_graph, max_edit, opts)");

  const int last = affix_graph->get_num_nodes() - 1;
  if (max_edit == 0 && last > 0) {
    for (int n = 0; n < last; ++n)
      for (TeraScanGraph::Edge* e = affix_graph->get_node(n)->get_first_edge(); e != nullptr; e = e->get_next()) {
        // Without edits a prefix must open the query and a suffix close it.
        if (affix_position == AFFIX_PREFIX && n >= 1) empty_edge(e);
        if (affix_position == AFFIX_SUFFIX && e->get_target() != last) empty_edge(e);
      }
  }
  affix_graph->remove_empty_edges();
  affix_graph->remove_empty_nodes(0);
  if (affixAuto.resolve(affix_graph) < 0) return dime_fail(kFile, __LINE__, "affixAuto.resolve(affix_graph)");
  affix_graph->clear_resolved();

  for (int n = 0; n < affix_graph->get_num_nodes(); ++n)
    for (TeraScanGraph::Edge* e = affix_graph->get_node(n)->get_first_edge(); e != nullptr; e = e->get_next())
      if (e->get_result() != nullptr) add_always_hits(e->get_result());
  return 0;
}

int DimeStreetMethod::scan_complete_suffixes(TeraScanGraph* graph, int max_edit, int options) const {
  const char* query = graph->get_orig_query();
  TeraSplitResult split_res(query);
  if (TeraAutoRecall::create_split(&split_res, options, nullptr, nullptr, &autoMap) < 1 ||
      split_res.numNodes < 2)
    return 0;
  auto complete_graph =
      std::make_unique<TeraScanGraph>(graph->get_options(), query, graph->get_min_value(),
                                      graph->get_num_cands(), graph->get_max_dist(), AFFIX);
  if (complete_graph->init(&split_res, AFFIX, 0) < 0)
    return dime_fail(kFile, __LINE__, "complete_graph.init(&split_res)");
  const int last = complete_graph->get_num_nodes() - 1;
  for (int n = 0; n < last; ++n) {
    ZodAttach at;
    const char* part = complete_graph->get_orig_query_part(n, last, &at);
    if (part == nullptr) continue;
    auto result = std::make_unique<TeraResult>(part, graph->get_min_value(), graph->get_num_cands(),
                                               graph->get_max_dist(), nullptr);
    if (affixAuto.recall(result.get(), TeraEval::PREFIX, TeraEval::SHORT, options, max_edit, 0, nullptr,
                         kAffixWeight) < 0)
      return dime_fail(kFile, __LINE__, "affixAuto.recall(result, PREFIX, SHORT, options, max_edit, 0)");
    if (result->num_cands() == 0) continue;
    TeraScanGraph::Edge* edge = complete_graph->create_edge(n, last, part, AFFIX, 0, 0);
    if (edge != nullptr) edge->replace_result(result.release());
  }
  graph->merge_graph(complete_graph.release());
  return 0;
}

// ---------------------------------------------------------------- stems

int DimeStreetMethod::resolve_stem_graph(TeraScanGraph* graph) const {
  graph->clear_resolved();
  if (graph->resolve(&baseIdByStem) < 0) return dime_fail(kFile, __LINE__, "stem_graph.resolve(&baseIdByStem)");
  return 0;
}

int DimeStreetMethod::scan_stems(TeraScanGraph* graph, const DimeStreetRecallOptions* opts, int max_affix_qual,
                                 bool detect, bool complete) const {
  ZodTimeSection section("SCAN_STEMS");
  const int min_value = opts->get_min_value();
  const int stem_min =
      std::min(min_value, compute_stem_min_quality(min_value, max_affix_qual, affix_weight_of(*opts)));
  const char* query = graph->get_orig_query();
  auto stem_graph = std::make_unique<TeraScanGraph>(kGraphOptions, query, stem_min, opts->get_num_cands(), 255,
                                                    STEM);

  // Stems end where an affix starts and start where one ends.
  const int len = (int)std::strlen(query);
  std::vector<Token> marks((size_t)len + 1, 0);
  marks[(size_t)len] = kMayEnd;
  const int last = graph->get_num_nodes() - 1;
  for (int n = 1; n <= last; ++n) {
    const TeraScanGraph::Node* node = graph->get_node(n);
    const int pos = node->get_char_position();
    if (node->get_first_edge() != nullptr && pos > 0 && pos <= len) marks[(size_t)pos] = kMayEnd;
  }
  for (int n = 0; n <= last; ++n)
    for (const TeraScanGraph::Edge* e = graph->get_node(n)->get_first_edge(); e != nullptr; e = e->get_next()) {
      if (e->get_origin() != AFFIX || e->get_target() == last) continue;
      const int pos = graph->get_node(e->get_target())->get_char_position();
      if (pos >= 0 && pos <= len) marks[(size_t)pos] = kMayStart;
    }
  TeraSplitResult split_res(query);
  TeraSplitter splitter(nullptr, nullptr, &autoMap, TeraSplitter::START_AT_BLANK);
  if (splitter.convert(&split_res, marks.data()) < 0) return 0;
  time_analysis_print(0, 0, "Scanning on graph for stems with %d number of nodes", graph->get_num_nodes());

  int options = complete ? TeraAutoRecall::COMPLETE_QUERY : 0;
  const int max_edit = max_edits_of(*opts);
  if (detect) {
    if (stemAuto.scan(stem_graph.get(), TeraEval::REDUNDANT, options, max_edit, kStemWeight, &split_res) < 0)
      return dime_fail(kFile, __LINE__,
                       "stemAuto.scan(&stem_graph, TeraEval::REDUNDANT, options, max_edit, 100, &split_res)");
  } else {
    options |= (int)TeraAutoRecallBasic::KEEP_FULL_GRAPH | (int)TeraEval::DONT_RESOLVE | (int)TeraEval::NO_ALIAS;
    if (stemAuto.scan(stem_graph.get(), TeraEval::REDUNDANT, options, max_edit, kStemWeight, &split_res) < 0)
      return dime_fail(kFile, __LINE__,
                       "stemAuto.scan(&stem_graph, TeraEval::REDUNDANT, options, max_edit, 100, &split_res)");
    if (stemAuto.add_aliases(stem_graph.get(), 0) < 0)
      return dime_fail(kFile, __LINE__, "stemAuto.add_aliases(result, 0)");
    if (stemAuto.resolve(stem_graph.get()) < 0) return dime_fail(kFile, __LINE__, "stemAuto.resolve(&stem_graph)");
  }
  stem_graph->remove_empty_edges();
  if (instEnabled && instExt != nullptr) {
    if (instExt->scan_stems(stem_graph.get(), &split_res, max_edit, detect, complete) < 0)
      return dime_fail(kFile, __LINE__, "instExt->scan_stems(&stem_graph, &split_res, max_edit, detect, complete)");
    if (instExt->resolve_stem_graph(stem_graph.get(), &baseIdByStem) < 0)
      return dime_fail(kFile, __LINE__, "instExt->resolve_stem_graph(&stem_graph, &baseIdByStem)");
  } else if (resolve_stem_graph(stem_graph.get()) < 0) {
    return -1;
  }
  if (TeraScanGraph::merge_graphs(graph, stem_graph.release()) == nullptr)
    return dime_fail(kFile, __LINE__, "TeraScanGraph::merge_graphs(graph, &stem_graph)");
  return 0;
}

// ---------------------------------------------------------------- evaluation

int DimeStreetMethod::evaluate(TeraResult* result, TeraScanGraph* graph, const TeraFlexCache* affix_cache,
                               int affix_weight, bool complete) const {
  ZodTimeSection section("STREET_EVAL");
  const int last = graph->get_num_nodes() - 1;
  if (last < 1) return 0;
  ZodAttach at;
  for (TeraScanGraph::Edge* e1 = graph->get_node(0)->get_first_edge(); e1 != nullptr; e1 = e1->get_next()) {
    const int middle = e1->get_target();
    if (e1->get_origin() == STEM && middle == last) {
      time_analysis_print(0, 0, "Evaluate stem only");
      const StreetPath path{{0, e1}};
      if (evaluate_path(result, graph, &path, affix_cache, affix_weight, complete) < 0)
        return dime_fail(kFile, __LINE__, "evaluate_path(result, graph, &path, affix_cache, affix_weight, complete)");
    }
    const TeraScanGraph::Node* node = graph->get_node(middle);
    if (node == nullptr) continue;
    for (TeraScanGraph::Edge* e2 = node->get_first_edge(); e2 != nullptr; e2 = e2->get_next()) {
      if (e2->get_origin() == e1->get_origin()) continue;
      if (e1->get_origin() == AFFIX)
        time_analysis_print(0, 0, "Evaluate prefix '%s'", graph->get_orig_query_part(0, middle, &at));
      else
        time_analysis_print(0, 0, "Evaluate suffix '%s'",
                            graph->get_orig_query_part(middle, e2->get_target(), &at));
      const StreetPath path{{0, e1}, {middle, e2}};
      if (evaluate_path(result, graph, &path, affix_cache, affix_weight, complete) < 0)
        return dime_fail(kFile, __LINE__, "evaluate_path(result, graph, &path, affix_cache, affix_weight, complete)");
    }
  }
  return 0;
}

int DimeStreetMethod::evaluate_path(TeraResult* result, TeraScanGraph* graph, const StreetPath* path,
                                    const TeraFlexCache* affix_cache, int affix_weight, bool complete) const {
  TeraScanGraph copy(graph, true);
  copy.stateFlags = graph->stateFlags;
  for (const auto& [start, edge] : *path)
    copy.get_node(start)->add(new TeraScanGraph::Edge(edge->get_target(), edge->get_result(), edge->get_origin(),
                                                      edge->get_options(), edge->get_state()));
  const int rc = evaluate_flexform(result, &copy, affix_cache, affix_weight, complete);
  // The results stay with the main graph.
  for (int n = 0; n < copy.get_num_nodes(); ++n)
    for (TeraScanGraph::Edge* e = copy.get_node(n)->get_first_edge(); e != nullptr; e = e->get_next())
      e->detach_result();
  return rc;
}

int DimeStreetMethod::evaluate_flexform(TeraResult* result, TeraScanGraph* graph, const TeraFlexCache* affix_cache,
                                        int affix_weight, bool complete) const {
  TeraFlexConfig config;
  config.set_num_fields(2);
  config.set_min_qual(result->minValue);
  config.set_def_weight(kDefaultFieldWeight);
  config.evalModel = TeraEval::MEAN;
  config.set_completion(complete);
  affix_weight = std::clamp(affix_weight, 0, 100);
  config.set_field_weight(STEM, 100 - affix_weight);
  config.set_field_weight(AFFIX, affix_weight);
  config.set_field_secondary(AFFIX, true);
  config.set_field_mandatory(AFFIX, true);
  config.set_query_mandatory(AFFIX, true);
  TeraFlexForm form(&config);
  form.init(graph, 0);
  if (form.add_cache(affix_cache, AFFIX) < 0) return dime_fail(kFile, __LINE__, "form.add_cache(affix_cache, 1)");
  ZodAttach names;
  if (form.evaluate(result, [this, &names](Large record) -> const char* { return show(record, &names); }) < 0)
    return dime_fail(kFile, __LINE__, "form.evaluate(result, show)");
  return 0;
}
