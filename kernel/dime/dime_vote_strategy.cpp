#include "kernel/dime/dime_vote_strategy.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "kernel/dast/dast_build_dir.h"
#include "kernel/dime/dime_detect_mode.h"
#include "kernel/dime/dime_method_common.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_scan_split.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"
#include "kernel/zod/zod_wrap.h"

namespace {

const char kFile[] = "dime_vote_strategy";

// A sub-method the call mode table does not ask.
constexpr int kSkip = -2;

int fail(int line, const char* statement, int code = -1) { return dime_fail(kFile, line, statement, code); }

DastBaseMethod* construct_method() { return new DimeVoteStrategy; }

MagicConstructor<DastBaseMethod> vote_method_constructor(construct_method);

// Strategies being read on this thread, one inside the other.
thread_local int readDepth = 0;

bool is_detect_n(DastOptions::Call mode) { return mode >= DastOptions::DETECT0 && mode <= DastOptions::DETECT9; }

// The call mode sub-method i gets in a recall.
int recall_mode(DastOptions::Call mode, int i, const DimeVoteRecallOptions& o) {
  switch (mode) {
    case DastOptions::NOOP:
      return kSkip;
    case DastOptions::EMPTY:
    case DastOptions::ARRAYOP:
      return DastOptions::NOOP;
    case DastOptions::EXACT:
    case DastOptions::COMPLETE:
    case DastOptions::DETECT:
      return mode;
    default:
      return o.get_sub_mode(i);
  }
}

// The call mode of sub-method i in `eval` and re-evaluation: nothing is
// compared for the modes that recall nothing, nor by a sub-method set to NOOP.
int eval_mode(DastOptions::Call mode, int i, const DimeVoteRecallOptions& o) {
  if (mode == DastOptions::NOOP || mode == DastOptions::EMPTY || mode == DastOptions::ARRAYOP) return kSkip;
  const int sub = recall_mode(mode, i, o);
  return sub == DastOptions::NOOP ? kSkip : sub;
}

// (q + b) * 255 / (b + 255) for q above -b, else 0; wide, since biases are
// any int.
long long biased(long long q, long long b) {
  if (q <= -b || b + 255 <= 0) return 0;
  return (q + b) * 255 / (b + 255);
}

int clamp_quality(long long q) { return (int)std::min<long long>(255, std::max<long long>(0, q)); }

// Text cut at its first '|', in place.
char* first_alternative(char* text) {
  if (text != nullptr) {
    char* bar = strchr(text, '|');
    if (bar != nullptr) *bar = 0;
  }
  return text;
}

// The transformation of `text` cut at its first '|', in `at`.
const char* transformed(TeraTransform* trafo, const char* text, ZodAttach* at) {
  if (trafo == nullptr || text == nullptr) return text;
  return first_alternative(trafo->code(text, at));
}

enum StringFlags { IS_MAPPED = 1, IS_BAD_REP = 2, IS_TRANSFORMED = 4 };

// One sub-method's vote for one record, in the order the votes were cast.
struct Vote {
  Large id;
  int seq;
  int sub;
  int flags;  // StringFlags of rep
  long long vote;
  const char* rep;
};

// The collected state of one record during a combination.
struct PHit {
  Large id;
  const char* rep;  // the chosen display string
  int repFlags;     // StringFlags of rep
  long long qual;
};

// The edges of a merged detection graph that join the same two nodes.
struct EdgeCluster {
  EdgeCluster* nextCluster;
  TeraResult** resultArray;  // one entry per sub-method
  int edgeOptions;
  int fromNode;
  int toNode;
};

// Takes every edge out of the graph, grouped by start and end node.
EdgeCluster* get_edge_cluster(TeraScanGraph* graph, int num_methods, ZodAttach* at) {
  EdgeCluster* list = nullptr;
  for (int j = 0; j + 1 < graph->get_num_nodes(); ++j) {
    TeraScanGraph::Node* node = graph->get_node(j);
    TeraScanGraph::Edge* edges = node->detach_edge_list();
    while (edges != nullptr) {
      auto* c = static_cast<EdgeCluster*>(at->calloc(sizeof(EdgeCluster)));
      c->resultArray = static_cast<TeraResult**>(at->calloc(sizeof(TeraResult*) * (size_t)num_methods));
      c->fromNode = j;
      c->toNode = edges->get_target();
      TeraScanGraph::Edge* rest = nullptr;
      for (TeraScanGraph::Edge* e = edges; e != nullptr;) {
        TeraScanGraph::Edge* next = e->get_next();
        e->nextEdge = nullptr;
        if (e->get_target() != c->toNode) {
          e->nextEdge = rest;
          rest = e;
        } else {
          const int origin = e->get_origin();
          TeraResult* r = e->detach_result();
          if (origin >= 0 && origin < num_methods && r != nullptr && c->resultArray[origin] == nullptr) {
            c->resultArray[origin] = r;
          } else if (origin >= 0 && origin < num_methods && r != nullptr) {
            TeraResult* one[1] = {r};
            if (c->resultArray[origin]->merge_by_string(1, one) < 0)
              fail(__LINE__, "results[index]->merge_by_string(1, &result)");
            delete r;
          } else {
            delete r;
          }
          c->edgeOptions |= e->get_options();
          delete e;
        }
        e = next;
      }
      edges = rest;
      c->nextCluster = list;
      list = c;
    }
  }
  return list;
}

// Where, in the text one sub-method got, each word of the reference text
// lies: row r for sub-method r, the last row for the reference text.
class CharacterIntervalMatrix {
public:
  struct CharacterInterval {
    int start;
    int end;  // inclusive
  };

  int numRows;
  int numColumns;
  std::vector<std::vector<CharacterInterval>> rows;
  std::vector<int> sharedWith;  // row whose intervals this row uses, or -1

  CharacterIntervalMatrix(int num_rows, const TeraScanGraph* ref)
      : numRows(num_rows),
        numColumns(std::max(0, ref->get_num_nodes() - 1)),
        rows((size_t)num_rows),
        sharedWith((size_t)num_rows, -1) {
    for (int c = 0; c < numColumns; ++c)
      add_interval(num_rows - 1, c, ref->get_node(c)->get_char_position(),
                   ref->get_node(c + 1)->get_char_position() - 1);
  }
  void add_interval(int row, int column, int start, int end) {
    std::vector<CharacterInterval>& r = rows[(size_t)row];
    if (r.empty()) r.assign((size_t)numColumns, CharacterInterval{-1, -2});
    r[(size_t)column] = CharacterInterval{start, end};
  }
  void share_row(int source, int target) { sharedWith[(size_t)target] = source; }
  // The column holding `pos`; numColumns past the last one, -1 for none.
  int get_interval_column(int row, int pos) const {
    const int src = sharedWith[(size_t)row] >= 0 ? sharedWith[(size_t)row] : row;
    const std::vector<CharacterInterval>& r = rows[(size_t)src];
    if (r.empty() || numColumns == 0) return -1;
    if (pos > r[(size_t)numColumns - 1].end) return numColumns;
    for (int c = 0; c < numColumns; ++c)
      if (r[(size_t)c].start <= pos && pos <= r[(size_t)c].end) return c;
    return -1;
  }
};

// The results of all sub-methods for one span of the reference text.
struct ResultCluster {
  std::vector<TeraResult*> results;
  int from = 0;
  int to = 0;
  bool artificial = false;

  explicit ResultCluster(int num) : results((size_t)num, nullptr) {}
  int add_result(TeraResult* result, int index) {
    if (result == nullptr) return -1;
    if (result->is_artificial_cands()) artificial = true;
    if (results[(size_t)index] != nullptr) {
      TeraResult* one[1] = {result};
      const int rc = results[(size_t)index]->merge_by_string(1, one);
      delete result;
      if (rc < 0) return fail(__LINE__, "results[index]->merge_by_string(1, &result)");
      return 0;
    }
    results[(size_t)index] = result;
    return 0;
  }
};

}  // namespace

int DimeVoteStrategy_init() { return 1; }

// ---------------------------------------------------------------- parts

DimeVoteParts::~DimeVoteParts() {
  for (DastBaseMethod* m : methods) delete m;
  for (TeraTransform* t : trafos) delete t;
}

// ---------------------------------------------------------------- extension

int DimeVoteStrategyExt::snapshot_len() const {
  int sum = 0;
  for (int i = 0; i < numMethods; ++i)
    if (subMethods[i]) sum += subMethods[i]->snapshot_len();
  return sum;
}

int DimeVoteStrategyExt::create_snapshot(SnapshotIter* iter) const {
  int sum = 0;
  for (int i = 0; i < numMethods; ++i)
    if (subMethods[i]) sum += subMethods[i]->create_snapshot(iter);
  return sum;
}

int DimeVoteStrategyExt::activate_snapshot(SnapshotIter* iter) {
  int sum = 0;
  for (int i = 0; i < numMethods; ++i)
    if (subMethods[i]) sum += subMethods[i]->activate_snapshot(iter);
  return sum;
}

int DimeVoteStrategyExt::release_snapshot() {
  int sum = 0;
  bool failed = false;
  for (int i = 0; i < numMethods; ++i) {
    if (subMethods[i] == nullptr) continue;
    const int rc = subMethods[i]->release_snapshot();
    if (rc < 0) failed = true;
    sum += rc;
  }
  return failed ? -1 : sum;
}

int DimeVoteStrategyExt::clean_snapshot(SnapshotIter* iter) {
  int sum = 0;
  for (int i = 0; i < numMethods; ++i)
    if (subMethods[i]) sum += subMethods[i]->clean_snapshot(iter);
  return sum;
}

int DimeVoteStrategyExt::create() {
  for (int i = 0; i < numMethods; ++i)
    if (subMethods[i] && subMethods[i]->instant_ext_create() < 0)
      return fail(__LINE__, "subMethods[i]->instant_ext_create()", i);
  return 0;
}

int DimeVoteStrategyExt::load() {
  for (int i = 0; i < numMethods; ++i)
    if (subMethods[i] && subMethods[i]->instant_ext_load() < 0)
      return fail(__LINE__, "subMethods[i]->instant_ext_load()", i);
  return 0;
}

int DimeVoteStrategyExt::set_from_limit(Large base_id) {
  for (int i = 0; i < numMethods; ++i)
    if (subMethods[i] && subMethods[i]->set_from_limit(base_id) < 0)
      return fail(__LINE__, "subMethods[i]->set_from_limit(base_id)", i);
  return 0;
}

// ---------------------------------------------------------------- query

VoteQuery::VoteQuery(std::vector<TeraQuery*> queries, std::shared_ptr<const DimeVoteParts> shared,
                     const DimeVoteRecallOptions& opts)
    : numQueries((int)queries.size()),
      subQueries(std::move(queries)),
      parts(std::move(shared)),
      recallOpts(opts),
      candIndex(0) {}

VoteQuery::~VoteQuery() {
  for (TeraQuery* q : subQueries)
    if (q) q->unref();
}

void VoteQuery::set_sub_query(int i, TeraQuery* q) {
  if (i < 0 || i >= numQueries) {
    if (q) q->unref();
    return;
  }
  if (subQueries[(size_t)i]) subQueries[(size_t)i]->unref();
  subQueries[(size_t)i] = q;
}

int VoteQuery::compare(const char* ref) {
  long long total = 0;
  long long sum = 0;
  long long best = 0;
  bool any = false;
  ZodAttach at;
  for (int i = 0; i < numQueries; ++i) {
    TeraQuery* q = subQueries[(size_t)i];
    if (q == nullptr) continue;
    any = true;
    const long long w = recallOpts.get_weight(i);
    total += w;
    const char* text = transformed(parts ? parts->trafo(i) : nullptr, ref, &at);
    const long long c = q->compare(text);
    const long long vote = biased(c, recallOpts.get_bias(i)) - recallOpts.get_penalty(i);
    if (recallOpts.useWeights)
      sum += w * vote;
    else
      best = std::max(best, vote);
  }
  if (!any) return 0;
  if (!recallOpts.useWeights) return clamp_quality(best);
  // Weights that add up to nothing give no mean.
  return total > 0 ? clamp_quality(sum / total) : 0;
}

const char* VoteQuery::display(const char* ref, ZodAttach* at) {
  if (ref == nullptr || ref[0] == 0) return ref;
  // Only read here: queries may display from several threads.
  const StrAvlTree<unsigned long>& index = candIndex;
  unsigned long mask = index.search(ref);
  if (mask == 0) mask = ~0UL;
  for (int i = 0; i < numQueries && i < 64; ++i) {
    if (((mask >> i) & 1) == 0 || subQueries[(size_t)i] == nullptr) continue;
    const char* shown = subQueries[(size_t)i]->display(ref, at);
    if (shown != nullptr && strcmp(shown, ref) != 0) return at ? at->attach(shown) : shown;
  }
  return ref;
}

// ---------------------------------------------------------------- construction

DimeVoteStrategy::DimeVoteStrategy() = default;

DimeVoteStrategy::DimeVoteStrategy(int num_methods, DastBaseMethod* const* methods,
                                   TeraTransform* const* transformations) {
  const int limit = transformations ? MAX_TRANSFORMED : MAX_METHODS;
  if (methods == nullptr || num_methods < 1 || num_methods > limit) {
    fail(__LINE__, "numMethods within the sub-method limit", num_methods);
    return;
  }
  auto fresh = std::make_shared<DimeVoteParts>();
  fresh->methods.assign(methods, methods + num_methods);
  if (transformations) {
    fresh->trafos.assign(transformations, transformations + num_methods);
    voteFeatures |= TRANSFORMATION;
  }
  set_parts(std::move(fresh));
}

DimeVoteStrategy::DimeVoteStrategy(int num_methods, DastBaseMethod* const* methods,
                                   TeraTransform* const* transformations, const char* submodes, const char* weights,
                                   const char* biases, const char* penalties)
    : DimeVoteStrategy(num_methods, methods, transformations) {
  recallOpts.set_submodes(submodes);
  recallOpts.set_weights(weights);
  recallOpts.set_biases(biases);
  recallOpts.set_penalties(penalties);
}

DimeVoteStrategy::~DimeVoteStrategy() { clean(); }

void DimeVoteStrategy::set_parts(std::shared_ptr<DimeVoteParts> fresh) {
  parts = std::move(fresh);
  numMethods = parts ? (int)parts->methods.size() : 0;
  subMethods = parts && numMethods > 0 ? parts->methods.data() : nullptr;
  strTransforms = parts && !parts->trafos.empty() ? parts->trafos.data() : nullptr;
}

void DimeVoteStrategy::detach() {
  if (parts == nullptr) return;
  std::fill(parts->methods.begin(), parts->methods.end(), nullptr);
  std::fill(parts->trafos.begin(), parts->trafos.end(), nullptr);
}

int DimeVoteStrategy::clean() {
  // The extension borrows the parts: it goes first.
  set_extension(nullptr);
  instEnabled = false;
  set_parts(nullptr);
  isSecMethod = 0;
  return 0;
}

int DimeVoteStrategy::magic() const { return magic_number("VOTE"); }

const TeraMap* DimeVoteStrategy::get_map() const {
  for (int i = 0; i < numMethods; ++i)
    if (subMethods[i] && subMethods[i]->get_map()) return subMethods[i]->get_map();
  return nullptr;
}

bool DimeVoteStrategy::is_parallelizable() const {
  for (int i = 0; i < numMethods; ++i) {
    if (trafo(i) && !trafo(i)->is_parallelizable()) return false;
    if (subMethods[i] && !subMethods[i]->is_parallelizable()) return false;
  }
  return true;
}

bool DimeVoteStrategy::is_extendable() const {
  for (int i = 0; i < numMethods; ++i)
    if (subMethods[i] == nullptr || !subMethods[i]->is_extendable()) return false;
  return true;
}

bool DimeVoteStrategy::needs_trafo() const {
  for (int i = 0; i < numMethods; ++i)
    if (trafo(i)) return true;
  return false;
}

int DimeVoteStrategy::sub_returns_bad_strings(int index) const {
  if (index < 0 || index >= numMethods || subMethods[index] == nullptr) return -1;
  // Filled once per process (thread-safe static), only read afterwards.
  static const std::vector<int> bad_magics = [] {
    std::vector<int> m{magic_number("MAUTO"), magic_number("FULL2")};
    std::sort(m.begin(), m.end());
    return m;
  }();
  return std::binary_search(bad_magics.begin(), bad_magics.end(), subMethods[index]->magic()) ? 1 : 0;
}

// ---------------------------------------------------------------- configuration

int DimeVoteStrategy::configure_recall_options(const char* config_string) {
  return recallOpts.apply(config_string, ZodReporter::use_default());
}

int DimeVoteStrategy::configure_build_options(const char*, TeraMap*) { return -1; }

int DimeVoteStrategy::reconfigure(DastBaseMethod* method) {
  if (method == nullptr || method->magic() != magic()) return -1;
  const auto* src = dynamic_cast<const DimeVoteStrategy*>(method);
  if (src == nullptr) return fail(__LINE__, "src = dynamic_cast <const DimeVoteStrategy*> (method)");
  if (recallOpts.configure(&src->recallOpts) < 0) return fail(__LINE__, "recallOpts.configure(&src->recallOpts)");
  voteFeatures = src->voteFeatures;
  return 0;
}

int DimeVoteStrategy::get_items(Large, Large**, ZodAttach*) { return -1; }
int DimeVoteStrategy::get_num_items() { return -1; }
char* DimeVoteStrategy::get_item(Large, ZodAttach*) { return nullptr; }

const DimeVoteRecallOptions& DimeVoteStrategy::options_for(DastOptions::Call mode, DimeVoteRecallOptions* copy) const {
  if (!is_detect_n(mode)) return recallOpts;
  *copy = DetectModeResource<DimeVoteRecallOptions>::get_detect_opts(mode - DastOptions::DETECT0);
  return *copy;
}

const char* DimeVoteStrategy::sub_query(int i, const char* query, ZodAttach* at) const {
  return transformed(trafo(i), query, at);
}

// ---------------------------------------------------------------- recall

TeraScanGraph* DimeVoteStrategy::lookup(const char* query, DastOptions::Call mode, ZodReporter* rep) {
  if (mode == DastOptions::FS_DETECT || mode == DastOptions::FS_COMPLETE) {
    TeraScanGraph* graph = detect(mode, query, rep);
    if (graph == nullptr) return dime_fail_null(kFile, __LINE__, "graph = detect(mode, query, rep)");
    return graph;
  }
  TeraResult* result = scan(mode, query, rep);
  if (result == nullptr) return dime_fail_null(kFile, __LINE__, "result = scan(mode, query, rep)");
  return new TeraScanGraph(result, query, -1);
}

TeraResult* DimeVoteStrategy::scan(DastOptions::Call mode, const char* query, ZodReporter* rep) {
  ZodTimeSection section("VOTE_RECALL");
  DimeVoteRecallOptions copy;
  const DimeVoteRecallOptions& o = options_for(mode, &copy);
  std::vector<TeraResult*> results((size_t)numMethods, nullptr);
  time_analysis_message("Main recalls", 0, 0, 0, 1, 0);
  int min_value = 255;
  int num_cands = 1;
  bool artificial = false;
  ZodAttach at;
  for (int i = 0; i < numMethods; ++i) {
    const int sub_mode = recall_mode(mode, i, o);
    if (is_secondary(i) || sub_mode == kSkip || subMethods[i] == nullptr) continue;
    TeraScanGraph* graph = subMethods[i]->lookup(sub_query(i, query, &at), (DastOptions::Call)sub_mode, rep);
    if (graph == nullptr) continue;
    // A graph without nodes or edges contributes nothing.
    TeraScanGraph::Node* first = graph->get_node(0);
    TeraScanGraph::Edge* edge = first ? first->get_first_edge() : nullptr;
    TeraResult* r = edge ? edge->detach_result() : nullptr;
    graph->unref();
    if (r == nullptr) continue;
    results[(size_t)i] = r;
    min_value = std::min(min_value, r->get_min_value());
    num_cands = std::max(num_cands, r->get_num_cands());
    if (r->is_artificial_cands()) artificial = true;
    r->high_first();
    const TeraCandGroup* best = r->get_best_group();
    if (!o.useWeights && o.stopThreshold > 0 && best != nullptr && best->candValue >= o.stopThreshold) break;
  }
  TeraResult* answer = combine_results(query, min_value, num_cands, mode, artificial, results.data(), false, rep);
  for (TeraResult* r : results) delete r;
  return answer;
}

TeraResult* DimeVoteStrategy::combine_results(const char* query, int min_value, int num_cands, DastOptions::Call mode,
                                              bool artificial, TeraResult** sub_results, bool detect_mode,
                                              ZodReporter* rep) {
  ZodTimeSection section("VOTE_COMBINE_RESULTS");
  DimeVoteRecallOptions copy;
  const DimeVoteRecallOptions& o = options_for(mode, &copy);
  long long w_total = 0;
  auto* final_result = new TeraResult(query, min_value, num_cands, 255, nullptr);
  VoteQuery* final_query = nullptr;
  if (!detect_mode) {
    final_query = make_query(mode, query, o, sub_results, rep);
    final_result->add_query(final_query, 1);
  }
  if (artificial) final_result->set_artificial_cands();

  ZodAttach at;
  time_analysis_message("Combine results", 0, 0, 0, 1, 0);
  // Every vote in sub-method order, folded per record after one sort: the
  // same outcome as taking them one by one, without a tree node per record.
  std::vector<Vote> votes;
  std::vector<Large> ids;
  for (int i = 0; i < numMethods; ++i) {
    if (is_secondary(i) || subMethods[i] == nullptr) continue;
    int flags = 0;
    if (subMethods[i]->get_map() != nullptr) flags |= IS_MAPPED;
    if (trafo(i) != nullptr) flags |= IS_TRANSFORMED;
    if (sub_returns_bad_strings(i) == 1) flags |= IS_BAD_REP;
    const long long b = o.get_bias(i);
    const long long p = o.get_penalty(i);
    const long long w = o.get_weight(i);
    w_total += w;
    TeraResult* r = sub_results[i];
    if (r == nullptr) continue;
    r->high_first();
    final_result->merge(r);
    for (TeraCandGroup* g = r->get_first_group(); g != nullptr; g = g->nextGroup) {
      const long long vote = o.useWeights ? (biased(g->candValue, b) - p) * w : biased(g->candValue, b) - p;
      for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
        const char* s = TeraCand::shown(c->get_string());
        const Large* array = nullptr;
        const int n = c->has_values() ? c->get(&array) : 0;
        ids.assign(array, array + std::max(n, 0));
        if (n > 1 && trafo(i) != nullptr) {
          std::sort(ids.begin(), ids.end());
          ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        }
        for (Large k : ids)
          if (k != TeraCand::INVALID_ID) votes.push_back(Vote{k, (int)votes.size(), i, flags, vote, s});
      }
    }
    if (detect_mode) {
      delete r;
      sub_results[i] = nullptr;
    }
  }
  std::sort(votes.begin(), votes.end(),
            [](const Vote& a, const Vote& b) { return a.id != b.id ? a.id < b.id : a.seq < b.seq; });
  std::vector<PHit> hits;
  for (const Vote& v : votes) {
    if (hits.empty() || hits.back().id != v.id) {
      hits.push_back(PHit{v.id, v.rep, v.flags, v.vote});
      continue;
    }
    PHit& h = hits.back();
    bool raised = true;
    if (o.useWeights)
      h.qual += v.vote;
    else if (v.vote > h.qual)
      h.qual = v.vote;
    else
      raised = false;
    if (final_query != nullptr && v.sub > 0 && raised) final_query->candIndex.insert(v.rep) = 1UL << v.sub;
    if (h.rep == nullptr || v.flags < h.repFlags) {
      h.rep = v.rep;
      h.repFlags = v.flags;
    }
  }
  std::vector<Vote>().swap(votes);

  if (isSecMethod != 0) {
    time_analysis_message("Reevaluate", 0, 0, 0, 1, 0);
    for (int i = 0; i < numMethods; ++i) {
      if (!is_secondary(i) || subMethods[i] == nullptr) continue;
      const long long b = o.get_bias(i);
      const long long p = o.get_penalty(i);
      const long long w = o.get_weight(i);
      w_total += w;
      const int sub_mode = eval_mode(mode, i, o);
      if (sub_mode == kSkip) continue;
      TeraQuery* t = subMethods[i]->eval((DastOptions::Call)sub_mode, sub_query(i, query, &at), rep);
      if (t == nullptr) continue;
      ZodAttach text_at;
      for (PHit& h : hits) {
        if (h.rep == nullptr) continue;
        const long long c = t->compare(transformed(trafo(i), h.rep, &text_at));
        text_at.release();
        const long long vote = biased(c, b) - p;
        if (o.useWeights)
          h.qual += vote * w;
        else if (vote > h.qual)
          h.qual = vote;
      }
      t->unref();
    }
  }

  time_analysis_message("Generate candidates", 0, 0, 0, 1, 0);
  const long long divisor = o.useWeights ? w_total : 0;
  for (const PHit& h : hits) {
    long long q = h.qual;
    if (divisor > 0) q /= divisor;
    // Quality 0 is no match; above 255 counts as 255.
    const int quality = q > 255 ? 255 : (q < 0 ? 0 : (int)q);
    if (quality > 0 && final_result->accept(quality)) final_result->add(quality, new TeraCand(h.id, h.rep));
  }
  return final_result;
}

VoteQuery* DimeVoteStrategy::make_query(DastOptions::Call mode, const char* query, const DimeVoteRecallOptions& opts,
                                        TeraResult* const* sub_results, ZodReporter* rep) {
  std::vector<TeraQuery*> queries((size_t)numMethods, nullptr);
  ZodAttach at;
  for (int i = 0; i < numMethods; ++i) {
    // A sub-result's own query stands for the sub-method: no second one is made.
    TeraResult* r = sub_results && !is_secondary(i) ? sub_results[i] : nullptr;
    if (r != nullptr && r->get_query() != nullptr) {
      queries[(size_t)i] = r->get_query()->ref();
      continue;
    }
    const int sub_mode = eval_mode(mode, i, opts);
    if (sub_mode == kSkip || subMethods[i] == nullptr) continue;
    queries[(size_t)i] = subMethods[i]->eval((DastOptions::Call)sub_mode, sub_query(i, query, &at), rep);
  }
  return new VoteQuery(std::move(queries), parts, opts);
}

TeraQuery* DimeVoteStrategy::eval(DastOptions::Call mode, const char* query, ZodReporter* rep) {
  DimeVoteRecallOptions copy;
  return make_query(mode, query, options_for(mode, &copy), nullptr, rep);
}

char* DimeVoteStrategy::show(Large base_id, ZodAttach* at) const {
  if (at == nullptr) return nullptr;
  ZodAttach tmp;
  const char* normalized = nullptr;
  const char* transformed_rep = nullptr;
  const char* poor = nullptr;
  for (int i = 0; i < numMethods; ++i) {
    if (subMethods[i] == nullptr) continue;
    const char* s = subMethods[i]->show(base_id, &tmp);
    if (s == nullptr) continue;
    if (sub_returns_bad_strings(i) == 1) {
      poor = s;
    } else if (trafo(i) != nullptr) {
      transformed_rep = s;
    } else {
      const TeraMap* map = subMethods[i]->get_map();
      if (map == nullptr || !map->is_normalized(s)) return at->attach(s);
      normalized = s;
    }
  }
  const char* best = normalized ? normalized : (transformed_rep ? transformed_rep : poor);
  return best ? at->attach(best) : nullptr;
}

// ---------------------------------------------------------------- detection

TeraScanGraph* DimeVoteStrategy::detect(DastOptions::Call mode, const char* text, ZodReporter* rep) {
  ZodTimeSection section("VOTE_STRATEGY_DETECT");
  if (needs_trafo()) return lookup_and_transform(text, mode, rep);
  TeraScanGraph* merged = nullptr;
  for (int i = 0; i < numMethods; ++i) {
    if (subMethods[i] == nullptr) continue;
    TeraScanGraph* g = subMethods[i]->lookup(text, mode, rep);
    if (g == nullptr) continue;
    g->set_edge_origin(i);
    g->remove_empty_edges();
    g->remove_empty_nodes(0);
    merged = TeraScanGraph::merge_graphs(merged, g);
  }
  if (merged == nullptr || merged->get_num_nodes() == 0) return merged;
  ZodAttach at;
  const int last = merged->get_num_nodes() - 1;
  for (EdgeCluster* c = get_edge_cluster(merged, numMethods, &at); c != nullptr; c = c->nextCluster) {
    const char* part = merged->get_orig_query_part(c->fromNode, c->toNode, &at);
    const DastOptions::Call sub_mode =
        mode == DastOptions::FS_COMPLETE && c->toNode == last ? DastOptions::COMPLETE : DastOptions::APPROX;
    TeraResult* combined =
        combine_results(part, 0, INT_MAX, sub_mode, merged->is_artificial_cands(), c->resultArray, true, rep);
    for (int i = 0; i < numMethods; ++i) delete c->resultArray[i];
    combined->add_literal_matches();
    merged->get_node(c->fromNode)->add(new TeraScanGraph::Edge(c->toNode, combined, -1, c->edgeOptions, 0));
  }
  return merged;
}

TeraScanGraph* DimeVoteStrategy::lookup_and_transform(const char* text, DastOptions::Call mode, ZodReporter* rep) {
  ZodTimeSection section("VOTE_DETECT_AND_TRANSFORM");
  const int options =
      TeraScanGraph::CHAR_POSITIONS | TeraScanGraph::ALLOW_COLLECTIONS | TeraScanGraph::ADD_LITERAL_MATCH;
  auto* ref = new TeraScanGraph(options, text, 0, INT_MAX, 255, -1);
  if (numMethods == 0 || subMethods[0] == nullptr || text == nullptr) return ref;
  // Words end at blanks, as in the other detectors' splits.
  TeraSplitter splitter(
      nullptr, nullptr, subMethods[0]->get_map(),
      TeraSplitter::START_AT_BLANK | (mode == DastOptions::FS_COMPLETE ? TeraSplitter::COMPLETE_EOS : 0));
  TeraSplitter::Result split(text);
  if (splitter.convert(&split, nullptr) < 0 || ref->init(&split, TeraScanGraph::NO_ORIGIN, 0) < 2) return ref;
  const int num_nodes = ref->get_num_nodes();
  const int num_words = num_nodes - 1;
  CharacterIntervalMatrix matrix(numMethods + 1, ref);
  ZodAttach at;
  std::vector<TeraScanGraph*> graphs((size_t)numMethods, nullptr);
  for (int i = 0; i < numMethods; ++i) {
    if (subMethods[i] == nullptr) continue;
    const char* sub_text = text;
    if (trafo(i) != nullptr) {
      std::string joined;
      for (int c = 0; c < num_words; ++c) {
        const char* word = ref->get_orig_query_part(c, c + 1, &at);
        const char* piece = transformed(trafo(i), word ? word : "", &at);
        const int len = piece ? (int)strlen(piece) : 0;
        const int start = (int)joined.size();
        // The blank after a word belongs to it; the last word has none.
        matrix.add_interval(i, c, start, c + 1 < num_words ? start + len : start + len - 1);
        if (c > 0) joined += ' ';
        if (piece) joined += piece;
      }
      sub_text = at.attach(joined.c_str());
    } else {
      matrix.share_row(numMethods, i);
    }
    graphs[(size_t)i] = subMethods[i]->lookup(sub_text, mode, rep);
  }

  // Edges of every sub-graph gathered by span of reference words.
  struct Element {
    TeraResult* result;
    int method;
  };
  std::map<long long, std::pair<std::pair<int, int>, std::vector<Element>>> spans;
  for (int i = 0; i < numMethods; ++i) {
    TeraScanGraph* g = graphs[(size_t)i];
    if (g == nullptr || g->get_num_nodes() < 2) continue;
    for (int n = 0; n + 1 < g->get_num_nodes(); ++n) {
      const int s = matrix.get_interval_column(i, g->get_node(n)->get_char_position());
      if (s < 0 || s >= num_words) continue;
      for (TeraScanGraph::Edge* e = g->get_node(n)->get_first_edge(); e != nullptr; e = e->get_next()) {
        const TeraScanGraph::Node* target = g->get_node(e->get_target());
        if (target == nullptr) continue;
        const int e_col = matrix.get_interval_column(i, target->get_char_position());
        if (e_col < 0) continue;
        const int v = e_col == s ? s + 1 : e_col;
        if (v <= s || v >= num_nodes) continue;
        TeraResult* r = e->detach_result();
        if (r == nullptr) continue;
        r->high_first();
        auto& slot = spans[(long long)s * num_nodes + v];
        slot.first = {s, v};
        slot.second.push_back(Element{r, i});
      }
    }
  }
  for (auto& [key, span] : spans) {
    ResultCluster cluster(numMethods);
    cluster.from = span.first.first;
    cluster.to = span.first.second;
    for (const Element& el : span.second) cluster.add_result(el.result, el.method);
    const char* part = ref->get_orig_query_part(cluster.from, cluster.to, &at);
    const DastOptions::Call sub_mode =
        mode == DastOptions::FS_COMPLETE && cluster.to == num_nodes - 1 ? DastOptions::COMPLETE : DastOptions::APPROX;
    TeraResult* combined =
        combine_results(part, 0, INT_MAX, sub_mode, cluster.artificial, cluster.results.data(), true, rep);
    for (TeraResult* r : cluster.results) delete r;
    TeraScanGraph::Edge* existing = ref->get_edge(cluster.from, cluster.to, -1, 0, 0);
    if (existing != nullptr) {
      existing->merge_results(combined);
      delete combined;
      if (cluster.artificial && existing->get_result()) existing->get_result()->set_artificial_cands();
    } else {
      ref->get_node(cluster.from)->add(new TeraScanGraph::Edge(cluster.to, combined, -1, 0, 0));
    }
  }
  for (TeraScanGraph* g : graphs) {
    if (g == nullptr) continue;
    ref->merge(g);
    g->unref();
  }
  return ref;
}

// ---------------------------------------------------------------- build

int DimeVoteStrategy::write_entry_files(TeraReader* reader, const char* filename, DastBuildDir* dir,
                                        std::vector<const char*>* files, ZodAttach* at, ZodReporter* rep) {
  const bool need_plain = filename == nullptr;
  std::vector<FILE*> open((size_t)numMethods + 1, nullptr);
  auto close_all = [&]() {
    for (FILE*& f : open)
      if (f) {
        fclose(f);
        f = nullptr;
      }
  };
  ZodReporter::pscale(rep, 100, "");
  ZodReporter::psect(rep, 10, "Preparing for writing tera-files");
  for (int i = 0; i <= numMethods; ++i) {
    const bool plain = i == numMethods;
    if (plain ? !need_plain : trafo(i) == nullptr) continue;
    char name[32];
    if (plain)
      snprintf(name, sizeof name, "entries.tera");
    else
      snprintf(name, sizeof name, "sub%d.tera", i);
    char* path = dir->path(name, at);
    open[(size_t)i] = path ? fopen(path, "wb") : nullptr;
    if (open[(size_t)i] == nullptr) {
      ZodReporter::printf(rep ? rep : ZodReporter::use_default(), "Can't open %s\n", path ? path : name);
      close_all();
      ZodReporter::pstop(rep, "Preparing for writing tera-files");
      return fail(__LINE__, "fopen(name, \"wb\")");
    }
    if (plain)
      filename = path;
    else
      (*files)[(size_t)i] = path;
  }
  ZodReporter::pstop(rep, "Preparing for writing tera-files");
  ZodReporter::psect(rep, 25, "Writing tera-files");
  try {
    ZodAttach line_at;
    TeraReaderStream(reader).for_each([&](const char* string, Large id) {
      for (int i = 0; i <= numMethods; ++i) {
        if (open[(size_t)i] == nullptr) continue;
        const char* text = i == numMethods ? string : transformed(trafo(i), string, &line_at);
        tera_simple_print(open[(size_t)i], id, text);
      }
      line_at.release();
      return 1;
    });
  } catch (const ZodException&) {
    close_all();
    ZodReporter::pstop(rep, "Writing tera-files");
    throw;
  }
  ZodReporter::pstop(rep, "Writing tera-files");
  ZodReporter::psect(rep, 30, "Closing files");
  bool closed = true;
  for (FILE*& f : open)
    if (f) {
      closed = fclose(f) == 0 && closed;
      f = nullptr;
    }
  ZodReporter::pstop(rep, "Closing files");
  if (!closed) return fail(__LINE__, "fclose(file)");
  for (int i = 0; i < numMethods; ++i)
    if ((*files)[(size_t)i] == nullptr) (*files)[(size_t)i] = filename;
  return 0;
}

int DimeVoteStrategy::build_sub_methods(const char* const* files, int field_type, ZodReporter* rep) {
  int best = 0;
  for (int j = 0; j < numMethods; ++j) {
    ZodReporter::psect(rep, (Huge)j + 1, "Building sub method");
    const int rc = subMethods[j]->make(files[j], field_type, rep);
    ZodReporter::pstop(rep, "Building sub method");
    if (rc == NO_PRIMARY_ACCESS) {
      isSecMethod |= (Mask)1 << j;
      continue;
    }
    if (rc < 0) return fail(__LINE__, strTransforms ? "num" : "sum", rc);
    best = std::max(best, rc);
  }
  return best;
}

int DimeVoteStrategy::make(TeraReader* reader, int field_type, ZodReporter* rep, const char* filename) {
  isSecMethod = 0;
  if (numMethods < 1) return fail(__LINE__, "numMethods > 0");
  for (int i = 0; i < numMethods; ++i)
    if (subMethods[i] == nullptr) return fail(__LINE__, "subMethods[i]", i);
  // Entry files of this build only; removed on every way out.
  DastBuildDir dir;
  ZodAttach at;
  std::vector<const char*> files((size_t)numMethods, filename);
  if (strTransforms != nullptr || filename == nullptr) {
    if (reader == nullptr) return fail(__LINE__, "reader");
    if (dir.create(filename) < 0) return fail(__LINE__, "dir.create(filename)");
    if (write_entry_files(reader, filename, &dir, &files, &at, rep) < 0) return -1;
  } else {
    ZodReporter::pscale(rep, (Huge)numMethods, "");
  }
  if (strTransforms != nullptr) ZodReporter::psect(rep, 100, "Making methods");
  const int best = build_sub_methods(files.data(), field_type, rep);
  if (strTransforms != nullptr) ZodReporter::pstop(rep, "Making methods");
  if (best < 0) return -1;
  const Mask all = numMethods == 64 ? ~(Mask)0 : (((Mask)1 << numMethods) - 1);
  if ((isSecMethod & all) == all) throw ZodException("Vote strategy must have at least one primary method.");
  return best;
}

// ---------------------------------------------------------------- storage

VInt DimeVoteStrategy::save(ZodFile* file) const {
  file->put_int(voteFeatures);
  file->put_int(numMethods);
  if (recallOpts.save(file) < 0) return fail(__LINE__, "recallOpts.save(file)");
  file->put_mask(isSecMethod);
  if (voteFeatures & TRANSFORMATION) {
    int flags = 0;
    for (int i = 0; i < numMethods; ++i)
      if (trafo(i)) flags |= 1 << (i % 32);
    file->put_int(flags);
    for (int i = 0; i < numMethods; ++i)
      if (trafo(i) && trafo(i)->magic_save(file) < 0) return fail(__LINE__, "strTransforms[i]->magic_save(file)", i);
  }
  for (int i = 0; i < numMethods; ++i) {
    char mark[32];
    snprintf(mark, sizeof mark, "Sub-Method %d", i);
    file->mem_open(mark, 1);
    if (subMethods[i] == nullptr) return fail(__LINE__, "subMethods[i]", i);
    file->put_int(subMethods[i]->magic());
    if (subMethods[i]->save(file) < 0) return fail(__LINE__, "subMethods[i]->save(file)", i);
    file->mem_close();
  }
  return 0;
}

VInt DimeVoteStrategy::read(ZodFile* file) {
  clean();
  if (readDepth >= MAX_NESTING) return fail(__LINE__, "nesting depth below MAX_NESTING", readDepth);
  ++readDepth;
  VInt rc = -1;
  try {
    rc = read_body(file);
  } catch (const ZodException&) {
    rc = fail(__LINE__, "file->read(...)");
  }
  --readDepth;
  if (rc < 0) clean();
  return rc;
}

VInt DimeVoteStrategy::read_body(ZodFile* file) {
  isMapped = file->is_mapped() ? 1 : 0;
  const int features = file->get_int();
  const int num = file->get_int();
  if (file->has_failed() || (features & ~(PENALTIES | BIAS | WEIGHTS | TRANSFORMATION)) != 0)
    return fail(__LINE__, "voteFeatures = file->get_int()", features);
  const bool with_trafos = (features & TRANSFORMATION) != 0;
  if (num < 1 || num > (with_trafos ? MAX_TRANSFORMED : MAX_METHODS))
    return fail(__LINE__, "numMethods within the sub-method limit", num);
  DimeVoteRecallOptions opts;
  if (opts.read(file) < 0) return fail(__LINE__, "recallOpts.read(file)");
  const Mask secondary = file->get_mask();
  const Mask all = num == 64 ? ~(Mask)0 : (((Mask)1 << num) - 1);
  if (file->has_failed() || (secondary & ~all) != 0 || secondary == all)
    return fail(__LINE__, "isSecMethod = file->get_mask()");
  auto fresh = std::make_shared<DimeVoteParts>();
  if (with_trafos) {
    fresh->trafos.assign((size_t)num, nullptr);
    const int flags = file->get_int();
    const unsigned used = num == 32 ? ~0U : ((1U << num) - 1);
    if (file->has_failed() || ((unsigned)flags & ~used) != 0) return fail(__LINE__, "flags = file->get_int()", flags);
    for (int j = 0; j < num; ++j) {
      if (((flags >> (j % 32)) & 1) == 0) continue;
      fresh->trafos[(size_t)j] = TeraTransform::magic_read(file);
      if (fresh->trafos[(size_t)j] == nullptr)
        return fail(__LINE__, "strTransforms[i] = TeraTransform::magic_read(file)", j);
    }
  }
  fresh->methods.assign((size_t)num, nullptr);
  for (int j = 0; j < num; ++j) {
    const int sub_magic = file->get_int();
    if (file->has_failed()) return fail(__LINE__, "magic = file->get_int()", j);
    DastBaseMethod* m = MagicConstructor<DastBaseMethod>::produce(sub_magic);
    if (m == nullptr) return fail(__LINE__, "subMethods[i]->read(file)", j);
    fresh->methods[(size_t)j] = m;
    if (m->read(file) < 0) return fail(__LINE__, "subMethods[i]->read(file)", j);
  }
  voteFeatures = features;
  recallOpts = std::move(opts);
  isSecMethod = secondary;
  set_parts(std::move(fresh));
  return 0;
}

// ---------------------------------------------------------------- instant updates

int DimeVoteStrategy::instant_extend(ZodFileMapMem* mem, Large first_base_id, Large field_type) {
  set_extension(new DimeVoteStrategyExt(numMethods, subMethods, strTransforms));
  for (int i = 0; i < numMethods; ++i)
    if (subMethods[i]->instant_extend(mem, first_base_id, field_type) < 0)
      return fail(__LINE__, "subMethods[i]->instant_extend(mem, first_base_id, field_type)", i);
  return 0;
}

int DimeVoteStrategy::set_instant_enabled(bool value) {
  if (value && instExt == nullptr) {
    ZodReporter::ev_wprintf(ZodReporter::use_default(), "Vote strategy has no instant extension.\n");
    return -1;
  }
  instEnabled = value;
  if (instExt == nullptr) return 0;
  for (int i = 0; i < numMethods; ++i)
    if (subMethods[i]->set_instant_enabled(value) < 0) {
      fail(__LINE__, "subMethods[i]->set_instant_enabled(value)", i);
      break;
    }
  return 0;
}

Large DimeVoteStrategy::add_instant_item(Large base_id, const char* entry_str, ZodReporter* rep) {
  ZodAttach at;
  for (int i = 0; i < numMethods; ++i) {
    const char* text = sub_query(i, entry_str, &at);
    if (text == nullptr || text[0] == 0) continue;
    const Large rc = subMethods[i]->add_instant_item(base_id, text, rep);
    if (rc == TeraCand::INVALID_ID) {
      fail(__LINE__, "subMethods[i]->add_instant_item(base_id, insert_str, rep)", i);
      return rc;
    }
  }
  return base_id;
}
