#include "kernel/dime/dime_street_detector.h"

#include "kernel/dime/dime_method_common.h"
#include "kernel/dime/dime_street_method.h"
#include "kernel/tera/tera_auto_recall.h"
#include "kernel/tera/tera_flex_form.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_time.h"

namespace {

const char kFile[] = "dime_street_method";

// The affix scan of detection: every position of the text may end an affix.
constexpr int kAffixGraphOptions = TeraScanGraph::NO_ALIAS_STRINGS;
constexpr int kAffixGraphMin = 170;
constexpr int kAffixGraphCands = 5000;
constexpr int kAffixWeight = 50;
// Penalty per unexplained character of the form evaluation.
constexpr int kDefaultFieldWeight = 20;

constexpr int kStreetGraphOptions = TeraScanGraph::NO_ALIAS_STRINGS | TeraScanGraph::CHAR_POSITIONS;

bool has_cands(const TeraScanGraph::Edge* e) {
  return e->get_result() != nullptr && e->get_result()->num_cands() > 0;
}

}  // namespace

StreetDetector::StreetDetector(const DimeStreetMethod* method, const char* query,
                               const DimeStreetRecallOptions* recall_opts, bool complete_last)
    : streetMethod(method),
      recallOpts(recall_opts),
      splitRes(std::make_unique<TeraSplitResult>(query != nullptr ? query : "")),
      completeLast(complete_last),
      affixCache(std::make_unique<TeraFlexCache>(nullptr)) {
  int options = TeraSplitter::START_AT_BLANK;
  if (completeLast) options |= TeraSplitter::COMPLETE_EOS;
  TeraSplitter splitter(nullptr, nullptr, method->get_map(), options);
  streetGraph = new TeraScanGraph(kStreetGraphOptions, splitRes->litStr, recall_opts->get_min_value(),
                                  recall_opts->get_num_cands(), recall_opts->get_max_dist(),
                                  DimeStreetMethod::STEM);
  if (query != nullptr && splitter.convert(splitRes.get(), nullptr) >= 0)
    streetGraph->init(splitRes.get(), DimeStreetMethod::STEM, 0);
}

StreetDetector::~StreetDetector() {
  if (finalGraph != nullptr) finalGraph->unref();
  if (streetGraph != nullptr) streetGraph->unref();
}

TeraScanGraph* StreetDetector::detect() {
  if (streetGraph->get_num_nodes() < 2) {
    // Nothing to split: an empty answer.
    finalGraph = new TeraScanGraph(streetGraph, true);
  } else {
    if (scan_affixes() < 0) return dime_fail_null(kFile, __LINE__, "scan_affixes()");
    if (streetMethod->scan_stems(streetGraph, recallOpts, 255, true, completeLast) < 0)
      return dime_fail_null(kFile, __LINE__,
                            "streetMethod->scan_stems(&streetGraph, recallOpts, 255, true, completeLast)");
    if (evaluate() < 0) return dime_fail_null(kFile, __LINE__, "evaluate()");
    if (finalGraph->prune(splitRes.get()) < 0)
      return dime_fail_null(kFile, __LINE__, "finalGraph->prune(&splitRes)");
    finalGraph->dedup_resolved(true);
    finalGraph->set_unify();
  }
  // The handed-out graph keeps its own copy of the text.
  finalGraph->origQuery = finalGraph->attach(splitRes->litStr ? splitRes->litStr : "");
  TeraScanGraph* graph = finalGraph;
  finalGraph = nullptr;
  return graph;
}

int StreetDetector::scan_affixes() {
  ZodTimeSection section("DETECT_AFFIXES");
  if (streetMethod->init_affix_cache(affixCache.get(), completeLast) < 0)
    return dime_fail(kFile, __LINE__, "affixCache.init(num_affixes, get_affix_id)");
  // Suffix mode whatever the grammar: in a text an affix may stand anywhere.
  int options = TeraAutoRecall::BACK_MODE | TeraAutoRecall::INWORD_SUFFIX | TeraEval::DONT_RESOLVE;
  if (completeLast) options |= TeraAutoRecall::COMPLETE_QUERY;
  auto affix_graph = std::make_unique<TeraScanGraph>(kAffixGraphOptions, splitRes->litStr, kAffixGraphMin,
                                                     kAffixGraphCands, 255, DimeStreetMethod::AFFIX);
  const int max_edit = recallOpts->get_max_edits();
  if (streetMethod->affixAuto.scan(affix_graph.get(), TeraEval::REDUNDANT, options, max_edit, kAffixWeight,
                                   nullptr, nullptr) < 0)
    return dime_fail(kFile, __LINE__, "affix_auto->scan(&affix_graph, TeraEval::REDUNDANT, options , max_edit)");
  if (affix_graph->dedup_unresolved(true) < 0)
    return dime_fail(kFile, __LINE__, "affix_graph.dedup_unresolved()");
  if (streetMethod->affixAuto.resolve(affix_graph.get()) < 0)
    return dime_fail(kFile, __LINE__, "affix_auto->resolve(&affix_graph)");
  affix_graph->remove_empty_edges();
  affix_graph->remove_empty_nodes(0);
  streetGraph->merge_graph(affix_graph.release());
  if (cache_always_hits() < 0) return dime_fail(kFile, __LINE__, "cache_always_hits()");
  if (affixCache->cache_graph(streetGraph, DimeStreetMethod::AFFIX) < 0)
    return dime_fail(kFile, __LINE__, "affixCache.cache_graph(&streetGraph, DimeStreetMethod::AFFIX)");
  return 0;
}

// Wherever an affix was found, every affix counts as present at quality 0:
// an affix scores, it never excludes a street.
int StreetDetector::cache_always_hits() {
  const Large num_affixes = affixCache->numEntries;
  for (int i = 0; i < streetGraph->get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = streetGraph->get_node(i)->get_first_edge(); e; e = e->get_next()) {
      if (e->get_origin() != DimeStreetMethod::AFFIX || !has_cands(e)) continue;
      const int len = e->get_target() - i;
      for (Large affix_id = 0; affix_id < num_affixes; ++affix_id)
        if (affixCache->add_entry(affix_id, i, len, 0) < 0)
          return dime_fail(kFile, __LINE__, "affixCache.add_entry(affix_id, i, len, 0)");
    }
  return 0;
}

int StreetDetector::evaluate() {
  ZodTimeSection section("STREET_DETECTOR_EVALUATION");
  finalGraph = new TeraScanGraph(streetGraph, true);
  finalGraph->optFlags |= TeraScanGraph::ADD_LITERAL_MATCH;
  const int last = streetGraph->get_num_nodes() - 1;
  // The form evaluation covers a limited span of nodes: windows overlap.
  for (int offset = 0; offset < last; offset += WINDOW_STEP)
    if (evaluate_window(offset) < 0) return -1;
  return 0;
}

int StreetDetector::evaluate_window(int offset) {
  const int affix_weight = recallOpts->get_affix_weight();
  TeraFlexConfig config;
  config.set_num_fields(2);
  config.set_min_qual(recallOpts->get_min_value());
  config.set_def_weight(kDefaultFieldWeight);
  config.evalModel = TeraEval::MEAN;
  config.set_completion(completeLast);
  config.set_field_weight(DimeStreetMethod::STEM, 100 - affix_weight);
  config.set_field_mandatory(DimeStreetMethod::STEM, true);
  config.set_query_mandatory(DimeStreetMethod::STEM, true);
  config.set_field_weight(DimeStreetMethod::AFFIX, affix_weight);
  config.set_field_secondary(DimeStreetMethod::AFFIX, true);
  config.set_field_mandatory(DimeStreetMethod::AFFIX, true);
  config.set_query_mandatory(DimeStreetMethod::AFFIX, true);
  TeraFlexForm form(&config);
  form.init(streetGraph, offset);
  if (form.add_cache(affixCache.get(), DimeStreetMethod::AFFIX) < 0)
    return dime_fail(kFile, __LINE__, "form.add_cache(affixCache, 1)");
  ZodAttach names;
  if (form.detect(finalGraph, [this, &names](Large record) -> const char* {
        return streetMethod->show(record, &names);
      }) < 0)
    return dime_fail(kFile, __LINE__, "form.detect(finalGraph, show)");
  return 0;
}
