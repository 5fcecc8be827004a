#include "kernel/tera/tera_street_graph.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/tera/tera_street_grammar.h"

// ---- edges and paths ----

int StreetEdge::cmp(const StreetEdge* left, const StreetEdge* right) {
  if (left->fromIndex != right->fromIndex) return left->fromIndex - right->fromIndex;
  if (left->targetIndex != right->targetIndex) return left->targetIndex - right->targetIndex;
  int c = strcmp(left->repString, right->repString);
  if (c != 0) return c;
  if (left->edgeType != right->edgeType) return (int)left->edgeType - (int)right->edgeType;
  return left->edgePenalty - right->edgePenalty;
}

bool StreetEdge::is_numeric() const {
  const char* p = repString;
  if (*p == 0) return true;
  while (isspace((unsigned char)*p)) p++;
  if (*p == '+' || *p == '-') p++;
  if (!isdigit((unsigned char)*p)) return false;
  while (isdigit((unsigned char)*p)) p++;
  return *p == 0;
}

int StreetEdgePath::get_first_stem() const {
  for (int i = 0; i < numEdges; i++)
    if (edgeList[i]->edgeType == STEM) return i;
  return -1;
}

int StreetEdgePath::get_last_stem() const {
  for (int i = numEdges - 1; i >= 1; i--)
    if (edgeList[i]->edgeType == STEM && !edgeList[i]->is_numeric()) return i;
  return -1;
}

bool StreetEdgePath::is_orig_path() const {
  for (int i = 0; i < numEdges; i++) {
    const StreetEdge* e = edgeList[i];
    if (e->edgePenalty > 0 || e->edgeType == SKIP || e->edgeType == ALIAS) return false;
  }
  return true;
}

char* StreetEdgePath::get_stem(ZodAttach* at, bool trim_right) const {
  int end = numEdges;
  if (trim_right) {
    end = 0;
    for (int i = 0; i < numEdges; i++)
      if (edgeList[i]->edgeType == STEM) end = i + 1;
  }
  std::string text;
  for (int i = 0; i < end; i++)
    if (edgeList[i]->edgeType != AFFIX) text += edgeList[i]->repString;
  return at->attach(text.c_str(), (long)text.size());
}

char* StreetEdgePath::get_affix(ZodAttach* at) const {
  for (int i = 0; i < numEdges; i++)
    if (edgeList[i]->edgeType == AFFIX) return at->attach(edgeList[i]->repString);
  return at->attach("");
}

char* StreetEdgePath::to_string(ZodAttach* at) const {
  std::string text;
  for (int i = 0; i < numEdges; i++) text += edgeList[i]->repString;
  return at->attach(text.c_str(), (long)text.size());
}

// ---- nodes ----

void StreetNode::prune(const std::set<const StreetEdge*>& keep_edges) {
  size_t kept = 0;
  for (StreetEdge* e : edgeList)
    if (keep_edges.count(e)) edgeList[kept++] = e;
  edgeList.resize(kept);
}

// ---- penalties ----

PenaltyCalculator::PenaltyCalculator(const StreetEdgePath* path)
    : edgeList(path->edgeList), numEdges(path->numEdges), openSkip(false), openAlias(false),
      totalPenalty(0) {}

int PenaltyCalculator::calculate_penalty() {
  totalPenalty = 0;
  openSkip = openAlias = false;
  for (int i = 0; i < numEdges; i++) {
    const StreetEdge* e = edgeList[i];
    bool* open = e->edgeType == SKIP ? &openSkip : e->edgeType == ALIAS ? &openAlias : nullptr;
    if (!open) continue;
    totalPenalty += *open ? e->stepPenalty : e->edgePenalty;
    *open = true;
  }
  return totalPenalty;
}

// ---- path collection ----

StreetEdgePathCollector::StreetEdgePathCollector(int max_path_len, ZodAttach* at, bool prune_any)
    : extAt(at), currentPath((size_t)(max_path_len > 0 ? max_path_len : 0), nullptr),
      currentLength(0), pruneAny(prune_any) {}

void StreetEdgePathCollector::add_edge(int index, StreetEdge* edge) {
  currentPath[(size_t)index] = edge;
  currentLength = index + 1;
}

bool StreetEdgePathCollector::accept_edge(const StreetEdge* edge, StreetTag last_edge,
                                          int level) const {
  switch (edge->edgeType) {
    case IGNORED:
      return true;
    case STEM:
      return last_edge != STEM;
    case SKIP:
      if (last_edge == SKIP || pruneAny) return true;
      if (last_edge == STEM) return false;
      // A skip may not leave out a piece once a stem or alias stands before
      // the latest edge: the path would lose its name.
      for (int i = 0; level >= 2 && i <= level - 2; i++) {
        StreetTag t = currentPath[(size_t)i]->edgeType;
        if (t == STEM || t == ALIAS) return false;
      }
      return true;
    default:
      return true;
  }
}

void StreetEdgePathCollector::accept() {
  StreetEdgePath path;
  path.numEdges = currentLength;
  path.edgeList = (StreetEdge**)extAt->alloc(sizeof(StreetEdge*) * (size_t)(currentLength + 1));
  for (int i = 0; i < currentLength; i++) path.edgeList[i] = currentPath[(size_t)i];
  path.edgeList[currentLength] = nullptr;
  PenaltyCalculator calc(&path);
  path.penalty = calc.calculate_penalty();
  edgeArray.push_back(path);
}

int StreetEdgePathCollector::retrieve(StreetEdgePath** paths) {
  int n = (int)edgeArray.size();
  *paths = (StreetEdgePath*)extAt->alloc(sizeof(StreetEdgePath) * (size_t)(n > 0 ? n : 1));
  for (int i = 0; i < n; i++) (*paths)[i] = edgeArray[(size_t)i];
  return n;
}

// ---- the graph ----

StreetGraph::StreetGraph(const char* name) {
  if (!name) name = "";
  // A node per character: a name beyond the int range keeps its first
  // INT_MAX - 1 characters.
  const size_t n = std::min(strlen(name), size_t(INT_MAX - 1));
  numNodes = int(n);
  streetName = memAt.attach(name, numNodes);
  streetNodes = new StreetNode[n + 1];
}

StreetGraph::~StreetGraph() { delete[] streetNodes; }

StreetEdge* StreetGraph::new_edge(int from, int to, const char* text, long len, StreetTag type) {
  StreetEdge* e = (StreetEdge*)memAt.alloc(sizeof(StreetEdge));
  e->fromIndex = from;
  e->targetIndex = to;
  e->repString = memAt.attach(text ? text : "", text ? len : 0);
  e->edgeType = type;
  e->edgePenalty = 0;
  e->stepPenalty = 0;
  streetNodes[from].add(e);
  return e;
}

static bool valid_span(int from, int to, int num_nodes) {
  return from >= 0 && to <= num_nodes && from < to;
}

StreetEdge* StreetGraph::create_edge(int from, int to, StreetTag type) {
  if (!valid_span(from, to, numNodes)) return nullptr;
  return new_edge(from, to, streetName + from, to - from, type);
}

StreetEdge* StreetGraph::create_alias(int from, int to, const char* alias_string, int penalty) {
  if (!valid_span(from, to, numNodes)) return nullptr;
  StreetEdge* e = new_edge(from, to, alias_string, -1, ALIAS);
  e->edgePenalty = e->stepPenalty = penalty;
  return e;
}

StreetEdge* StreetGraph::create_alias(const StreetEdge* edge, const char* alternative_string,
                                      int penalty, int step_penalty) {
  if (!edge || !valid_span(edge->fromIndex, edge->targetIndex, numNodes)) return nullptr;
  StreetEdge* e = new_edge(edge->fromIndex, edge->targetIndex, alternative_string, -1, ALIAS);
  e->edgePenalty = edge->edgePenalty + penalty;
  e->stepPenalty = edge->stepPenalty + step_penalty;
  return e;
}

StreetEdge* StreetGraph::add_skip_edge(int from, int to, int penalty, int step_penalty) {
  if (!valid_span(from, to, numNodes)) return nullptr;
  StreetEdge* e = new_edge(from, to, "", 0, SKIP);
  e->edgePenalty = penalty;
  e->stepPenalty = step_penalty;
  return e;
}

bool StreetGraph::is_empty() const { return num_edges() == 0; }

int StreetGraph::num_edges() const {
  int n = 0;
  for (int i = 0; i <= numNodes; i++) n += streetNodes[i].get_num_edges();
  return n;
}

int StreetGraph::walk(StreetEdgePath** paths, ZodAttach* at, bool prune_any) const {
  StreetEdgePathCollector collector(numNodes, at, prune_any);
  // Depth-first without recursion: a long name must not exhaust the stack.
  struct Frame {
    int node;
    size_t next;  // next outgoing edge to offer
    StreetTag last;
  };
  std::vector<Frame> stack;
  stack.push_back({0, 0, UNDEF});
  while (!stack.empty()) {
    Frame& f = stack.back();
    const StreetNode& node = streetNodes[f.node];
    if (f.next >= node.edgeList.size()) {
      stack.pop_back();
      continue;
    }
    StreetEdge* e = node.edgeList[f.next++];
    int level = (int)stack.size() - 1;
    if (!collector.accept_edge(e, f.last, level)) continue;
    collector.add_edge(level, e);
    if (e->targetIndex == numNodes) {
      collector.accept();
      continue;
    }
    StreetTag last = e->edgeType == IGNORED ? f.last : e->edgeType;
    stack.push_back({e->targetIndex, 0, last});
  }
  return collector.retrieve(paths);
}

void StreetGraph::prune(const TeraStreetGrammar& grammar, bool prune_any) {
  ZodAttach scratch;
  StreetEdgePath* paths = nullptr;
  int n = walk(&paths, &scratch, prune_any);
  std::set<const StreetEdge*> keep;
  const StreetEdgePath* best = grammar.get_best_path(paths, n);
  if (best)
    for (int i = 0; i < best->numEdges; i++) keep.insert(best->edgeList[i]);
  for (int i = 0; i <= numNodes; i++) streetNodes[i].prune(keep);
}
