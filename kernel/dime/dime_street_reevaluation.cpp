#include "kernel/dime/dime_street_reevaluation.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "kernel/dime/dime_recall_options_words.h"
#include "kernel/dime/dime_street_method.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_synonym.h"
#include "kernel/tera/tera_word.h"

namespace {

constexpr Large kNoId = 0xFFFFFFFFU;

// The affix graph the method scans affixes into.
constexpr int kAffixGraphOptions = TeraScanGraph::NO_ALIAS_STRINGS | TeraScanGraph::CHAR_POSITIONS;
constexpr int kAffixGraphMin = 160;
constexpr int kAffixGraphCands = 5000;
constexpr int kAffixGraphDist = 255;

// Completing comparison: a missing end of the text costs nothing.
constexpr int kCompleteOptions = (int)TeraTokenWord::DELETE_SUFFIX | (int)TeraEval::NO_GLOB;

int leven(const char* word, const char* text, const TeraMap* map, TeraEval::Model model,
          int options) {
  if (word == nullptr || text == nullptr || map == nullptr) return 0;
  TeraWord w(word, map, (options & TeraEval::NO_GLOB) != 0);
  const int quality = w.leven(text, TeraEval::get_model_func(model, 0), options);
  return quality < 0 ? 0 : quality;
}

// Byte offsets at which a character starts (UTF-8 continuation bytes are
// no place to cut a query).
bool starts_char(const char* text, size_t pos) { return ((unsigned char)text[pos] & 0xC0) != 0x80; }

}  // namespace

// ---------------------------------------------------------------- queries

DimeStreetQuery::DimeStreetQuery(const char* query, const DimeStreetMethod* street_method,
                                 const DimeStreetRecallOptions* recall_opts, int affix_position,
                                 bool complete)
    : recallOpts(recall_opts),
      queryString(query ? memAt.attach(query) : nullptr),
      streetMethod(street_method),
      affixPosition(affix_position),
      affixGraph(new TeraScanGraph(kAffixGraphOptions, queryString, kAffixGraphMin, kAffixGraphCands,
                                   kAffixGraphDist, 0)),
      doCompletion(complete) {}

DimeStreetQuery::~DimeStreetQuery() {
  // The graph keeps the query copy without owning it: it goes first.
  if (affixGraph != nullptr) affixGraph->unref();
  affixGraph = nullptr;
  memAt.release();
}

int DimeStreetQuery::compare(Large base_id) {
  if (queryString == nullptr || streetMethod == nullptr || recallOpts == nullptr) return -1;
  DimeStreetEvaluator ev(base_id, queryString, recallOpts, affixPosition, doCompletion, streetMethod);
  if (!ev.has_stem()) return -1;
  int quality = ev.reevaluate_affix_graph(affixGraph);
  if (quality <= 254) quality = std::max(quality, ev.reevaluate_base_id());
  return quality;
}

DimeStreetExactQuery::DimeStreetExactQuery(const char* query, const DimeStreetMethod* street_method,
                                           const DimeStreetRecallOptions* recall_opts,
                                           int affix_position)
    : DimeStreetQuery(query, street_method, recall_opts, affix_position, false) {}

int DimeStreetExactQuery::compare(Large base_id) {
  return DimeStreetQuery::compare(base_id) == 255 ? 255 : 0;
}

// ---------------------------------------------------------------- evaluator

DimeStreetEvaluator::DimeStreetEvaluator(Large base_id, const char* query,
                                         const DimeStreetRecallOptions* recall_opts,
                                         int affix_position, bool complete,
                                         const DimeStreetMethod* method)
    : baseId(base_id),
      affixId(method->get_affix_id(base_id)),
      stemId(method->get_stem_id(base_id)),
      queryString(query),
      affixWeight(recall_opts->get_affix_weight()),
      affixPosition(affix_position),
      doCompletion(complete),
      affixIsSuffix(false),
      autoMap(method->get_map()),
      streetMethod(method) {
  if (stemId != kNoId) stemString = method->get_stem_string(stemId, &memAt);
  if (affixId != kNoId) affixString = method->get_affix_string(affixId, &memAt);
  if (doCompletion && affixString != nullptr && affixString[0] != 0)
    affixIsSuffix = method->affix_is_suffix(affixString, base_id);
}

bool DimeStreetEvaluator::has_stem() const { return stemId != kNoId && stemString != nullptr; }

int DimeStreetEvaluator::compute_quality(int stem_qual, int affix_qual) const {
  return (affix_qual * affixWeight + (100 - affixWeight) * stem_qual) / 100;
}

int DimeStreetEvaluator::plain(const char* a, const char* b) const {
  return leven(a, b, autoMap, TeraEval::REDUNDANT, 0);
}

int DimeStreetEvaluator::completing(const char* a, const char* b) const {
  return leven(a, b, autoMap, TeraEval::SHORT, kCompleteOptions);
}

void DimeStreetEvaluator::candidate(int quality) {
  if (quality > 255) quality = 255;
  if (quality > maxQuality) maxQuality = quality;
}

int DimeStreetEvaluator::reevaluate_affix_graph(const TeraScanGraph* graph) {
  if (graph == nullptr) return maxQuality;
  for (int i = 0; i < graph->get_num_nodes() && !perfect(); ++i)
    for (const TeraScanGraph::Edge* e = graph->get_node(i)->get_first_edge(); e && !perfect();
         e = e->get_next()) {
      const TeraResult* result = e->get_result();
      if (result == nullptr) continue;
      const TeraCandGroup* best = result->get_best_group();
      if (best == nullptr || best->numCands <= 0) continue;
      stemAlias = stemString;
      stemPenalty = 0;
      affixAlias = result->queryString;
      affixPenalty = 255 - get_affix_qual();
      evaluate_affix();
    }
  return maxQuality;
}

int DimeStreetEvaluator::reevaluate_base_id() {
  if (affixId == 0 || affixId == kNoId) {
    evaluate_stem_only();
    return maxQuality;
  }
  stemAlias = stemString;
  affixAlias = affixString;
  stemPenalty = 0;
  affixPenalty = 0;
  evaluate_stem();
  if (perfect()) return maxQuality;
  evaluate_affix();
  if (perfect()) return maxQuality;
  for (const TeraAlias& alias : streetMethod->get_affix_aliases(affixId)) {
    evaluate_affix_alias(alias);
    if (perfect()) return maxQuality;
  }
  for (const TeraAlias& alias : streetMethod->get_stem_aliases(stemId, &memAt)) {
    evaluate_stem_alias(alias);
    if (perfect()) return maxQuality;
  }
  return maxQuality;
}

int DimeStreetEvaluator::get_affix_qual() const {
  if (affixAlias == nullptr || affixString == nullptr) return 0;
  if (doCompletion && affixIsSuffix) return completing(affixAlias, affixString);
  return plain(affixAlias, affixString);
}

void DimeStreetEvaluator::evaluate_stem_only() {
  stemAlias = stemString;
  stemPenalty = 0;
  evaluate_stem_only_alias();
  if (perfect()) return;
  for (const TeraAlias& alias : streetMethod->get_stem_aliases(stemId, &memAt)) {
    stemAlias = streetMethod->get_stem_string(alias.ID, &memAt);
    stemPenalty = alias.penalty;
    evaluate_stem_only_alias();
    if (perfect()) return;
  }
}

void DimeStreetEvaluator::evaluate_stem_only_alias() {
  candidate(plain(queryString, stemAlias) - stemPenalty);
  if (doCompletion) candidate(completing(queryString, stemAlias) - stemPenalty);
}

void DimeStreetEvaluator::evaluate_stem() {
  candidate(compute_quality(plain(stemAlias, queryString) - stemPenalty, 0));
}

void DimeStreetEvaluator::evaluate_affix() {
  if (affixPosition == DimeStreetMethod::AFFIX_PREFIX ||
      affixPosition == DimeStreetMethod::AFFIX_PREFIX_SUFFIX)
    evaluate_prefix();
  if (affixPosition == DimeStreetMethod::AFFIX_SUFFIX ||
      affixPosition == DimeStreetMethod::AFFIX_PREFIX_SUFFIX)
    evaluate_suffix();
}

void DimeStreetEvaluator::localize_prefix(int* pos, int* qual) const {
  *pos = 0;
  *qual = 0;
  const size_t len = std::strlen(queryString);
  if (len < 2) return;
  int best = -1;
  std::string prefix;
  for (size_t i = len - 1; i >= 1; --i) {
    if (!starts_char(queryString, i)) continue;
    prefix.assign(queryString, i);
    const int p = plain(prefix.c_str(), affixAlias);
    // The longest prefix wins a tie.
    if (p > best) {
      best = p;
      *pos = (int)i;
    }
  }
  *qual = best < 0 ? 0 : best;
}

void DimeStreetEvaluator::localize_suffix_with(bool complete, int* pos, int* qual) const {
  *pos = 0;
  *qual = -1;
  const size_t len = std::strlen(queryString);
  if (len < 2) return;
  for (size_t i = 1; i < len; ++i) {
    if (!starts_char(queryString, i)) continue;
    const char* suffix = queryString + i;
    const int s = complete ? completing(suffix, affixAlias) : plain(suffix, affixAlias);
    // The longest suffix wins a tie.
    if (s > *qual) {
      *qual = s;
      *pos = (int)i;
    }
  }
}

void DimeStreetEvaluator::localize_suffix(int* pos, int* qual) const {
  localize_suffix_with(false, pos, qual);
}

void DimeStreetEvaluator::localize_suffix_complete(int* pos, int* qual) const {
  localize_suffix_with(true, pos, qual);
}

void DimeStreetEvaluator::evaluate_prefix() {
  int pos = 0, prefix_qual = 0;
  localize_prefix(&pos, &prefix_qual);
  const char* stem_part = queryString + pos;
  const int prefix_match = prefix_qual - affixPenalty;
  candidate(compute_quality(plain(stem_part, stemAlias) - stemPenalty, prefix_match));
  if (doCompletion)
    candidate(compute_quality(std::max(0, completing(stem_part, stemAlias) - stemPenalty),
                              prefix_match));
}

void DimeStreetEvaluator::evaluate_suffix() {
  if (!doCompletion) {
    evaluate_stem_suffix();
  } else if (affixIsSuffix) {
    complete_stem_suffix();
    evaluate_suffix_complete();
  }
}

void DimeStreetEvaluator::evaluate_stem_suffix() {
  int pos = 0, suffix_qual = -1;
  localize_suffix(&pos, &suffix_qual);
  const std::string stem_part(queryString, (size_t)pos);
  candidate(compute_quality(std::max(0, plain(stem_part.c_str(), stemAlias) - stemPenalty),
                            std::max(0, suffix_qual - affixPenalty)));
}

void DimeStreetEvaluator::evaluate_suffix_complete() {
  int pos = 0, suffix_qual = -1;
  localize_suffix_complete(&pos, &suffix_qual);
  const std::string stem_part(queryString, (size_t)pos);
  const int stem_match = plain(stem_part.c_str(), stemAlias) - stemPenalty;
  if (stem_match >= 0) candidate(compute_quality(stem_match, suffix_qual - affixPenalty));
}

void DimeStreetEvaluator::complete_stem_suffix() {
  const int stem_qual = std::max(
      0, std::max(plain(queryString, stemAlias), completing(queryString, stemAlias)) - stemPenalty);
  const int affix_len = affixString != nullptr ? (int)std::strlen(affixString) : 0;
  const int affix_qual = std::max(0, 255 - affixPenalty - affix_len);
  candidate(compute_quality(stem_qual, affix_qual));
}

void DimeStreetEvaluator::evaluate_affix_alias(const TeraAlias& alias) {
  affixAlias = streetMethod->get_affix_string(alias.ID, &memAt);
  affixPenalty = alias.penalty;
  evaluate_affix();
}

void DimeStreetEvaluator::evaluate_stem_alias(const TeraAlias& alias) {
  stemAlias = streetMethod->get_stem_string(alias.ID, &memAt);
  stemPenalty = alias.penalty;
  evaluate_stem();
  affixPenalty = 0;
  affixAlias = affixString;
  evaluate_affix();
  for (const TeraAlias& affix_alias : streetMethod->get_affix_aliases(affixId))
    evaluate_affix_alias(affix_alias);
}
