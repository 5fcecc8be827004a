// StreetPathAbbreviator: adds to a parsed and pruned street graph the
// variants under which a street is often written: stems before the last one
// abbreviated to their initial and a full stop (ALIAS edges), and stems left
// out (SKIP edges), each with its penalty.
//
// Ownership: the graph is the caller's and receives the new edges (its
// memory owns them); the abbreviator keeps only sets of edges it handled.
// Threads: one caller at a time; one abbreviator per graph.
#ifndef TERA_STREET_ABBREV_H
#define TERA_STREET_ABBREV_H

#include <set>

#include "kernel/tera/tera_street_graph.h"

class StreetPathAbbreviator {
public:
  // A penalty outside 0..254 turns its variant off.
  static constexpr int MAX_PENALTY = 254;

  int stemAbbrevPenalty;
  int abbrevStepPenalty;  // from the second alias on a path
  int stemSkipPenalty;
  int skipStepPenalty;    // from the second skip on a path
  bool keepLastStemOnly;  // one skip over all stems before the last
  bool unifiedAbbrevEdge;  // one alias over all stems before the last
  bool pruneAny;           // for the walk of the graph
  StreetGraph* workingGraph;  // not owned
  std::set<const StreetEdge*, StreetEdgeLess> abbreviatedEdges;
  std::set<const StreetEdge*, StreetEdgeLess> skippedEdges;

  StreetPathAbbreviator(StreetGraph* graph, int stem_abbrev_penalty, int abbrev_step_penalty,
                        int stem_skip_penalty, int skip_step_penalty, bool keep_last_stem_only,
                        bool unified_abbrev_edge, bool prune_any);

  // Applies abbreviate_path to every path the graph has now.
  void abbreviate();
  int abbreviate_path(const StreetEdgePath* path);
  int abbreviate_unified(const StreetEdgePath* path);
  int abbreviate_stem_edges(const StreetEdgePath* path);
  int abbreviate_stem_edge(const StreetEdge* edge);
  int skip_stem_edges(const StreetEdgePath* path);

  // The first character of `rep` and '.' into `buf` (at least 6 bytes);
  // false, `buf` empty, for a text of one character or one already
  // abbreviated.
  static bool abbreviate_string(const char* rep, char* buf);

private:
  static bool in_range(int penalty) { return penalty >= 0 && penalty <= MAX_PENALTY; }
};

#endif
