// StreetGraph: the analysis of one street name as a graph over its byte
// positions. Node i stands before byte i, node numNodes after the last byte;
// every edge leads forward and carries a piece of the name (or an alternative
// text) tagged as stem, affix, separator, skip or alias. Paths from node 0 to
// the end, each with a penalty, are the variants of the name.
//
// Ownership: the graph owns its name copy, its edges and their strings
// (`memAt`); paths returned by `walk` and texts made from paths belong to the
// `ZodAttach` the caller passes.
// Threads: one caller at a time per graph.
#ifndef TERA_STREET_GRAPH_H
#define TERA_STREET_GRAPH_H

#include <cstdint>
#include <set>
#include <vector>

#include "kernel/zod/zod_alloc.h"

class TeraStreetGrammar;

enum StreetTag : int32_t {
  UNDEF = 0,
  STEM = 1,       // the proper name part
  AFFIX = 2,      // a street-type word before or after the stem
  SEPARATOR = 3,  // a blank or dash between pieces
  SKIP = 4,       // a piece left out
  ALIAS = 5,      // an alternative text over a piece
  IGNORED = 6,    // a piece without mappable characters
  EOS = 7,        // end of a grammar rule
};

struct StreetEdge {
  int fromIndex;
  int targetIndex;  // the graph's node count stands for the end of the name
  char* repString;
  StreetTag edgeType;
  int edgePenalty;  // when this edge is the first of its kind on a path
  int stepPenalty;  // when an edge of its kind came earlier on the path

  // Difference of the first differing field of from, target, text, type,
  // edge penalty; the step penalty is not compared.
  static int cmp(const StreetEdge* left, const StreetEdge* right);
  // The whole text reads as a decimal integer (blanks and sign in front
  // allowed); the empty text counts as numeric.
  bool is_numeric() const;
};

// Orders edges by StreetEdge::cmp, for sets of edges already handled.
struct StreetEdgeLess {
  bool operator()(const StreetEdge* a, const StreetEdge* b) const {
    return StreetEdge::cmp(a, b) < 0;
  }
};

struct StreetEdgePath {
  StreetEdge** edgeList;  // from node 0 to the end
  int numEdges;
  int penalty;

  int get_first_stem() const;
  // The last non-numeric STEM edge, searched down to the second edge.
  int get_last_stem() const;
  bool is_orig_path() const;
  char* get_stem(ZodAttach* at, bool trim_right) const;
  char* get_affix(ZodAttach* at) const;
  char* to_string(ZodAttach* at) const;
};

class StreetNode {
public:
  std::vector<StreetEdge*> edgeList;  // outgoing edges in the order added

  void add(StreetEdge* edge) { edgeList.push_back(edge); }
  int get_num_edges() const { return (int)edgeList.size(); }
  // Drops every edge not in `keep_edges`; the edges stay in the graph's memory.
  void prune(const std::set<const StreetEdge*>& keep_edges);
};

class PenaltyCalculator {
public:
  StreetEdge** edgeList;
  int numEdges;
  bool openSkip;   // a SKIP edge came earlier
  bool openAlias;  // an ALIAS edge came earlier
  int totalPenalty;

  explicit PenaltyCalculator(const StreetEdgePath* path);
  int calculate_penalty();
};

// Collects the finished paths of one walk.
class StreetEdgePathCollector {
public:
  ZodAttach* extAt;  // receives the paths
  std::vector<StreetEdge*> currentPath;
  int currentLength;
  std::vector<StreetEdgePath> edgeArray;
  bool pruneAny;

  StreetEdgePathCollector(int max_path_len, ZodAttach* at, bool prune_any);
  void add_edge(int index, StreetEdge* edge);
  bool accept_edge(const StreetEdge* edge, StreetTag last_edge, int level) const;
  void accept();
  // All paths in one array from extAt; their number.
  int retrieve(StreetEdgePath** paths);
};

class StreetGraph {
public:
  ZodAttach memAt;  // name copy, edges and their strings
  char* streetName;
  int numNodes;     // byte length of the name
  StreetNode* streetNodes;  // numNodes + 1 nodes

  explicit StreetGraph(const char* name);
  ~StreetGraph();
  StreetGraph(const StreetGraph&) = delete;
  StreetGraph& operator=(const StreetGraph&) = delete;

  const char* get_street_name() const { return streetName; }
  int get_num_nodes() const { return numNodes; }

  // Null (and nothing added) when from < 0, to > numNodes or from >= to.
  StreetEdge* create_edge(int from, int to, StreetTag type);
  StreetEdge* create_alias(int from, int to, const char* alias_string, int penalty);
  // An ALIAS edge over the span of `edge`, its penalties added to the edge's.
  StreetEdge* create_alias(const StreetEdge* edge, const char* alternative_string, int penalty,
                           int step_penalty);
  StreetEdge* add_skip_edge(int from, int to, int penalty, int step_penalty);

  bool is_empty() const;
  int num_edges() const;
  // Every path from node 0 to the end in depth-first order, copied into `at`.
  int walk(StreetEdgePath** paths, ZodAttach* at, bool prune_any) const;
  // Keeps only the edges of the grammar's best path (none when no rule fits).
  void prune(const TeraStreetGrammar& grammar, bool prune_any);

private:
  StreetEdge* new_edge(int from, int to, const char* text, long len, StreetTag type);
};

#endif
