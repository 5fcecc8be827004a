// DetectorResolve: turns the detection graph of one multi-field detector into
// field results. After resolution every edge of the graph stands for one base
// field (its origin is the base field id) and carries that field's candidates
// for its part of the query: base ids of the field's values, or substitute
// candidates (always-hits for extra entries and fields without index,
// frequent ones for values too frequent to list).
//
// Use: construct for one detector and one query, then call
// `resolve_detect_graph`, `detector_field_resolve` and `add_initial_cands` in
// this order. Work that needs the fields themselves collects in a recall
// graph (the detection graph's layout without edges) whose edge states are
// `DastDetector::SpecialOrigin` bits; its memory goes to the detection graph
// at the end, so every string made here lives as long as that graph.
//
// Qualities: a field result found at group quality g for a detector hit of
// quality v ends at g - (255 - v), and an extra entry of penalty p found at
// quality v at v - p; neither goes below 0 (a weak hit never wraps into a
// strong one), and an extra entry at 0 or below is dropped.
//
// Ownership: the resolver reads the detector and the fields and owns nothing.
// Threads: short-lived, one thread; the base and fields are only read.
#ifndef DAST_DETECTOR_RESOLVE_H
#define DAST_DETECTOR_RESOLVE_H

#include "kernel/dast/dast_options.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_types.h"

class ZodReporter;
class TeraCand;
class TeraResult;
class DastBaseField;
class DastDetector;

class DetectorResolve {
public:
  DastDetector* indDetector;
  DastBaseField* const* baseFields;  // indexed by base field id
  Mask hitFields;                    // search fields covered by the detector and the base
  ZodReporter* zodRep;

  // Fields outside 0 .. num_fields - 1 never take part.
  DetectorResolve(DastDetector* detector, DastBaseField* const* base_fields, int num_fields,
                  Mask search_fields, ZodReporter* rep);

  // The detection graph's candidates sorted into field edges and recall
  // work. 0.
  int resolve_detect_graph(TeraScanGraph* detect_graph, TeraScanGraph* recall_graph);
  // The recall work done against the fields. 0.
  int detector_field_resolve(TeraScanGraph* detect_graph, TeraScanGraph* recall_graph,
                             DastOptions::Call mode);
  // The base fields of hitFields whose detector field wants initials.
  Mask add_initial_cands(TeraScanGraph* graph);

  // g - penalty kept within 0 .. 255.
  static int lower_quality(int g, int penalty);

private:
  DastBaseField* field(int f) const;
  void resolve_candidate(TeraScanGraph* detect_graph, TeraScanGraph* recall_graph, int b, int t,
                         int o, const char* q, int v, const TeraCand* c);
  void resolve_real_infos(TeraScanGraph* detect_graph, TeraScanGraph* recall_graph, int b,
                          int t, int o, const char* q, int v, const TeraCand* c,
                          const Large* ids, int n);
  int field_recall(TeraScanGraph* detect_graph, int b, TeraScanEdge* edge);
  int field_eval(TeraScanGraph* detect_graph, int b, TeraScanEdge* edge, DastOptions::Call mode);
  TeraResult* field_result(const char* q, const char* s, int v, int f, int st);
  TeraResult* base_field_lookup(int f, const char* text);
};

#endif
