#include "kernel/tera/tera_street_abbrev.h"

#include <string>

#include "kernel/tera/tera_base.h"

StreetPathAbbreviator::StreetPathAbbreviator(StreetGraph* graph, int stem_abbrev_penalty,
                                             int abbrev_step_penalty, int stem_skip_penalty,
                                             int skip_step_penalty, bool keep_last_stem_only,
                                             bool unified_abbrev_edge, bool prune_any)
    : stemAbbrevPenalty(stem_abbrev_penalty), abbrevStepPenalty(abbrev_step_penalty),
      stemSkipPenalty(stem_skip_penalty), skipStepPenalty(skip_step_penalty),
      keepLastStemOnly(keep_last_stem_only), unifiedAbbrevEdge(unified_abbrev_edge),
      pruneAny(prune_any), workingGraph(graph) {}

bool StreetPathAbbreviator::abbreviate_string(const char* rep, char* buf) {
  buf[0] = 0;
  if (!rep || !rep[0]) return false;
  // A lead byte promising more bytes than the text holds ends at the text's end.
  int len = 1;
  const int size = TeraUtf::char_size(rep[0]);
  while (len < size && rep[len] != 0) len++;
  if (rep[len] == 0 || rep[len] == '.') return false;
  for (int i = 0; i < len; i++) buf[i] = rep[i];
  buf[len] = '.';
  buf[len + 1] = 0;
  return true;
}

void StreetPathAbbreviator::abbreviate() {
  if (!workingGraph) return;
  ZodAttach scratch;
  StreetEdgePath* paths = nullptr;
  int n = workingGraph->walk(&paths, &scratch, pruneAny);
  for (int i = 0; i < n; i++) abbreviate_path(&paths[i]);
}

int StreetPathAbbreviator::abbreviate_path(const StreetEdgePath* path) {
  if (path->numEdges < 2) return 0;
  int sum = 0;
  if (in_range(stemAbbrevPenalty))
    sum += unifiedAbbrevEdge ? abbreviate_unified(path) : abbreviate_stem_edges(path);
  if (in_range(stemSkipPenalty)) sum += skip_stem_edges(path);
  return sum;
}

int StreetPathAbbreviator::abbreviate_unified(const StreetEdgePath* path) {
  const int first = path->get_first_stem();
  const int last = path->get_last_stem();
  if (first < 0 || last < 0 || first >= last) return 0;
  std::string text;
  int penalty = 0;
  char buf[8];
  for (int i = first; i < last; i++) {
    const StreetEdge* e = path->edgeList[i];
    if (e->edgeType == STEM && abbreviate_string(e->repString, buf)) {
      text += buf;
      penalty += stemAbbrevPenalty;
    } else {
      text += e->repString;
    }
  }
  workingGraph->create_alias(path->edgeList[first]->fromIndex, path->edgeList[last]->fromIndex,
                             text.c_str(), penalty);
  return 1;
}

int StreetPathAbbreviator::abbreviate_stem_edges(const StreetEdgePath* path) {
  const int last = path->get_last_stem();
  if (last < 0) return 0;
  int count = 0;
  for (int i = last - 1; i >= 0; i--) count += abbreviate_stem_edge(path->edgeList[i]);
  return count;
}

int StreetPathAbbreviator::abbreviate_stem_edge(const StreetEdge* edge) {
  if (edge->edgeType != STEM || abbreviatedEdges.count(edge)) return 0;
  abbreviatedEdges.insert(edge);
  char buf[8];
  if (abbreviate_string(edge->repString, buf))
    workingGraph->create_alias(edge, buf, stemAbbrevPenalty, abbrevStepPenalty);
  return 1;
}

int StreetPathAbbreviator::skip_stem_edges(const StreetEdgePath* path) {
  const int first = path->get_first_stem();
  const int last = path->get_last_stem();
  if (first < 0 || last < 0 || first >= last) return 0;
  int count = 0;
  int stems_left_out = 0;
  for (int i = first; i < last; i++) {
    const StreetEdge* e = path->edgeList[i];
    if (e->edgeType != STEM) continue;
    stems_left_out++;
    if (skippedEdges.count(e)) continue;
    skippedEdges.insert(e);
    count++;
    if (keepLastStemOnly) continue;
    int to = e->targetIndex;
    if (i + 1 < path->numEdges && path->edgeList[i + 1]->edgeType == SEPARATOR)
      to = path->edgeList[i + 1]->targetIndex;
    workingGraph->add_skip_edge(e->fromIndex, to, stemSkipPenalty, skipStepPenalty);
  }
  if (!keepLastStemOnly) return count;
  // The penalty counts the stems this edge leaves out on this path, also when
  // an earlier path already counted them.
  const int penalty = (stems_left_out - 1) * skipStepPenalty + stemSkipPenalty;
  workingGraph->add_skip_edge(path->edgeList[first]->fromIndex, path->edgeList[last]->fromIndex,
                              penalty, penalty);
  return 1;
}
