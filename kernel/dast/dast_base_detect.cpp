// Detection of fields in a free-text query: through the base's multi-field
// detectors (each detection graph resolved into field results), or with one
// field's own method.
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_base_types.h"
#include "kernel/dast/dast_detector.h"
#include "kernel/dast/dast_detector_resolve.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_time.h"

TeraScanGraph* DastBase::detector_detect(const char* query, Mask search_fields,
                                         DastOptions::Call mode, Mask* initial_fields,
                                         ZodReporter* rep) const {
  TeraScanGraph* result = nullptr;
  for (int i = 0; i < numDetectors; ++i) {
    const DastDetector* d = detectorArray[i];
    if (d == nullptr || !(d->get_field_mask() & search_fields)) continue;
    time_analysis_message(d->get_name() ? d->get_name() : "", 1, 0, 0, 1, 0);
    TeraScanGraph* graph = detector_resolve(i, query, search_fields, mode, initial_fields, rep);
    if (graph == nullptr) {
      zod_error_msg(__FILE__, __LINE__,
                    "graph = detector_resolve(i, query, search_fields, mode, initial_fields, rep)",
                    -1);
      if (result) result->unref();
      return nullptr;
    }
    if (result == nullptr)
      result = graph;
    else
      result->merge_nodes(graph);
  }
  return result;
}

TeraScanGraph* DastBase::detector_resolve(int det_id, const char* query, Mask search_fields,
                                          DastOptions::Call mode, Mask* initial_fields,
                                          ZodReporter* rep) const {
  DastDetector* d = get_detector(det_id);
  if (d == nullptr || query == nullptr) return nullptr;
  TeraScanGraph* graph = d->lookup(query, mode, rep);
  if (graph == nullptr) return nullptr;
  ZodTimeSection section("DETECTOR_RESOLVE");
  DetectorResolve resolver(d, fieldComp, numFields, search_fields, rep);
  TeraScanGraph* recall_graph = new TeraScanGraph(graph, true);
  if (resolver.resolve_detect_graph(graph, recall_graph) < 0) {
    zod_error_msg(__FILE__, __LINE__, "resolver.resolve_detect_graph(graph, &recall_graph)", -1);
    recall_graph->unref();
    graph->unref();
    return nullptr;
  }
  if (resolver.detector_field_resolve(graph, recall_graph, mode) < 0) {
    zod_error_msg(__FILE__, __LINE__,
                  "resolver.detector_field_resolve(graph, &recall_graph, mode)", -1);
    recall_graph->unref();
    graph->unref();
    return nullptr;
  }
  Mask initials = resolver.add_initial_cands(graph);
  if (initial_fields) *initial_fields |= initials;
  // Strings made during resolution must live as long as the returned graph.
  graph->merge(recall_graph);
  recall_graph->unref();
  return graph;
}

TeraScanGraph* DastBase::field_detect(int field, const char* query, DastOptions::Call mode,
                                      ZodReporter* rep) const {
  DastBaseField* f = get_base_field(field);
  if (f == nullptr || ((detectorFieldMask >> field) & 1)) return nullptr;
  time_analysis_message(f->get_name() ? f->get_name() : "", 1, 0, 0, 1, 0);
  return f->detect(query, mode, rep);
}

TeraScanGraph* DastBase::single_detect(int field, const char* query, DastOptions::Call mode,
                                       ZodReporter* rep) const {
  ZodTimeSection section("SINGLE_WORDS_DETECT");
  DastBaseField* f = get_base_field(field);
  if (f == nullptr || !f->has_data_loaded() || !(f->get_type() & FIELD_INDEXED)) return nullptr;
  return f->detect_single(query, mode, rep);
}
