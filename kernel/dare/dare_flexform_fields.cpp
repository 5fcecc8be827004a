// Flexform input fields, output fields and their per-part dynamic caches.
#include "kernel/dare/dare_flexform_fields.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/dare/dare_field.h"
#include "kernel/dare/dare_flex_config.h"
#include "kernel/dast/dast_base_recall.h"
#include "kernel/dast/dast_flex_cache.h"
#include "kernel/tera/tera_amortized_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_str_util.h"
#include "kernel/zod/zod_trace.h"

namespace {

// Base ids of a record fetched without allocation; longer lists go to the
// caller's local owner.
constexpr int kRecordIds = 256;

// Query-part masks hold 64 parts; a shift by more would be undefined.
constexpr Large kMaskBits = 64;

int flexform_verbose() {
  static int v = ZodTracer::announce("FLEXFORM_VERBOSE", &v, __FILE__, __LINE__);
  return v;
}

bool is_blank(unsigned char c) { return c == 32 || (c >= 9 && c <= 13); }

Mask field_bit(int bfid) { return Mask(1) << (bfid & 63); }

// The record's base ids through `bfield`: their count (negative on failure)
// and *ids pointing into `buf` or into `at`.
VInt record_base_ids(const DastBaseFieldRecall* bfield, Large record, Large* buf, Large** ids,
                     ZodAttach* at) {
  *ids = nullptr;
  VInt n = bfield->get_base_ids(record, ids, at, buf, kRecordIds, nullptr, nullptr, 0);
  if (n > 0 && *ids == nullptr) return 0;
  return n;
}

// Frees a detached edge list that no graph takes over.
void delete_edge_list(TeraScanGraph::Edge* edges) {
  while (edges != nullptr) {
    TeraScanGraph::Edge* next = edges->nextEdge;
    edges->nextEdge = nullptr;
    delete edges;
    edges = next;
  }
}

}  // namespace

// ================================================================ input field

DareFlexInputField::~DareFlexInputField() { delete amortizeQuery; }

int DareFlexInputField::configure_field(TeraScanGraph* graph, int num_fields, DareField** fields,
                                        Large offset, DastOptions::Call mode,
                                        int session_field_id) {
  flexGraph = graph;
  numFields = num_fields > 0 && fields != nullptr ? num_fields : 0;
  flexFields = fields;
  wordsOffset = offset;
  freeSearchMode = mode;
  sessionFieldID = session_field_id;
  outputWeights = numFields > 0
                      ? static_cast<int*>(memAt.calloc(sizeof(int) * static_cast<size_t>(numFields)))
                      : nullptr;
  return 0;
}

int DareFlexInputField::finalize(DareFlexOutputField* output_fields, int num_outputs) {
  if (numFields <= 0 || output_fields == nullptr || num_outputs <= 0) return 0;
  for (int i = 0; i < numFields; ++i) {
    int bfid = flexFields[i]->get_bfield_id();
    for (int o = 0; o < num_outputs; ++o) {
      if (output_fields[o].get_base_field_id() != bfid) continue;
      output_fields[o].set_input(wordsOffset, flexFields[i]);
      outputWeights[i] = output_fields[o].get_output_weight();
    }
  }
  return 0;
}

int DareFlexInputField::get_first_base_field_id() const {
  return numFields > 0 ? flexFields[0]->get_bfield_id() : -1;
}

DareField* DareFlexInputField::get_dare_field(int bfid) const {
  for (int i = 0; i < numFields; ++i)
    if (flexFields[i]->get_bfield_id() == bfid) return flexFields[i];
  return nullptr;
}

int DareFlexInputField::get_field_idx(int bfid, ZodReporter* rep) const {
  for (int i = 0; i < numFields; ++i)
    if (flexFields[i]->get_bfield_id() == bfid) return i;
  ZodReporter::ev_wprintf(rep, "ERROR! Cannot assign output field for base field ID %d", bfid);
  return -1;
}

DareField* DareFlexInputField::get_dare_field_and_weight(int* weight, int bfid,
                                                         ZodReporter* rep) const {
  int idx = get_field_idx(bfid, rep);
  if (idx < 0) return nullptr;
  if (weight != nullptr) *weight = outputWeights[idx];
  return flexFields[idx];
}

const char* DareFlexInputField::get_query_word(int from, int to, ZodAttach* at) const {
  if (flexGraph == nullptr) return nullptr;
  int offset = static_cast<int>(wordsOffset);
  return flexGraph->get_orig_query_part(from - offset, to - offset, at);
}

int DareFlexInputField::get_num_parts() const {
  if (flexGraph == nullptr || flexGraph->get_num_nodes() < 1) return 0;
  return flexGraph->get_num_nodes() - 1;
}

int DareFlexInputField::set_query_part_lengths(int* weights, int extra_weight) const {
  int num_parts = get_num_parts();
  if (num_parts == 0) return 0;
  const char* text = flexGraph->get_orig_query();
  long text_len = text != nullptr ? static_cast<long>(std::strlen(text)) : 0;
  for (int j = 0; j < num_parts; ++j) {
    // Positions come from the caller; never read outside the text.
    long from = std::clamp<long>(flexGraph->get_node(j)->get_char_position(), 0, text_len);
    long to = std::clamp<long>(flexGraph->get_node(j + 1)->get_char_position(), 0, text_len);
    int count = 0;
    for (long c = from; c < to; ++c)
      if (!is_blank(static_cast<unsigned char>(text[c]))) ++count;
    weights[wordsOffset + j] = extra_weight * count * 255;
  }
  return num_parts;
}

int DareFlexInputField::calculate_quals_matrix(int** quals, ZodReporter* rep) const {
  if (flexGraph == nullptr) return 0;
  flexGraph->high_first();
  int num_nodes = flexGraph->get_num_nodes();
  for (int i = 0; i + 1 < num_nodes; ++i) {
    for (const TeraScanGraph::Edge* e = flexGraph->get_node(i)->get_first_edge(); e != nullptr;
         e = e->get_next()) {
      if (e->get_result() == nullptr) continue;
      int bfid = e->get_origin();
      int m = e->get_result()->get_max_value_with_hitlist();
      int idx = get_field_idx(bfid, rep);
      if (idx < 0) return zod_error(__FILE__, __LINE__, "idx = get_field_idx(bfid, rep)", idx, 0, -1);
      int value = m * m * outputWeights[idx];
      for (int j = i; j < e->get_target(); ++j) {
        int& cell = quals[wordsOffset + j][bfid];
        cell = std::max(cell, value);
      }
    }
  }
  return 0;
}

int DareFlexInputField::create_amortized_query() {
  if (flexGraph == nullptr || flexGraph->get_num_nodes() < 2 || numFields <= 0) return 0;
  DastBaseFieldRecall* bfield = flexFields[0]->get_base_field();
  if (bfield == nullptr) return 0;
  delete amortizeQuery;
  amortizeQuery = bfield->create_amortized_query(freeSearchMode, flexGraph);
  return amortizeQuery != nullptr ? outputWeights[0] * 255 : 0;
}

int DareFlexInputField::amortize_hit(DareFlexInterval* interval, int num_query_parts,
                                     DastDynFlexCache* dyn_cache,
                                     DareFlexEvalConfig* eval_config) const {
  if (amortizeQuery == nullptr || numFields <= 0) return 0;
  DastBaseFieldRecall* bfield = flexFields[0]->get_base_field();
  if (bfield == nullptr) return 0;
  Large record = interval->get_first_record();
  Large buf[kRecordIds];
  Large* ids = nullptr;
  ZodAttach local;
  VInt n = record_base_ids(bfield, record, buf, &ids, &local);
  int w = outputWeights[0];
  int bfid = flexFields[0]->get_bfield_id();

  int hits[DareFlexInterval::MAX_PARTS] = {};
  int offset = static_cast<int>(wordsOffset);
  int count = std::min(num_query_parts, DareFlexInterval::MAX_PARTS) - offset;
  Mask positions = count > 0 ? interval->extract_amortized_array(hits, offset, count, bfid) : 0;

  int best = -1;
  for (VInt i = 0; i < n; ++i) {
    int q = amortizeQuery->get_quality(hits, static_cast<unsigned>(ids[i]), w);
    if (dyn_cache != nullptr) dyn_cache->insert(ids[i], q, 0, 1);
    best = std::max(best, q);
  }
  if (flexform_verbose() && eval_config != nullptr && record == eval_config->verboseRecord)
    eval_config->set_verbose_amortized_qual(best, bfid);
  interval->update_amortized(positions, w, best, bfid);
  return 0;
}

int DareFlexInputField::add_reevaluated_cands(int node, TeraScanGraph::Edge* edges) {
  // Edges that no graph takes over are freed here: the list is ours.
  TeraScanGraph::Node* target = nullptr;
  if (flexGraph != nullptr) {
    flexGraph->low_first();
    target = flexGraph->get_node(node);
  }
  if (target == nullptr) {
    delete_edge_list(edges);
    return 0;
  }
  int num_nodes = flexGraph->get_num_nodes();
  while (edges != nullptr) {
    TeraScanGraph::Edge* next = edges->nextEdge;
    edges->nextEdge = nullptr;
    // An edge must end on a later node of this graph.
    if (edges->get_target() > node && edges->get_target() < num_nodes)
      target->add_and_dedup(edges);
    else
      delete edges;
    edges = next;
  }
  return 0;
}

// ================================================================ output cache

DareFlexOutputCache::DareFlexOutputCache(int num_inputs, Large max_entries, int num_parts) {
  if (num_inputs <= 0) return;
  numCaches = num_inputs;
  dynCaches = static_cast<DastDynFlexCache**>(
      memAt.calloc(sizeof(DastDynFlexCache*) * static_cast<size_t>(numCaches)));
  for (int i = 0; i < numCaches; ++i) dynCaches[i] = new DastDynFlexCache(max_entries, num_parts);
}

DareFlexOutputCache::~DareFlexOutputCache() {
  for (int i = 0; i < numCaches; ++i) delete dynCaches[i];
}

DareFlexOutputCache* DareFlexOutputCache::clone() const {
  DareFlexOutputCache* copy = new DareFlexOutputCache();
  if (numCaches <= 0) return copy;
  copy->numCaches = numCaches;
  copy->dynCaches = static_cast<DastDynFlexCache**>(
      copy->memAt.calloc(sizeof(DastDynFlexCache*) * static_cast<size_t>(numCaches)));
  for (int i = 0; i < numCaches; ++i)
    copy->dynCaches[i] = dynCaches[i] != nullptr ? dynCaches[i]->clone() : nullptr;
  return copy;
}

DastDynFlexCache* DareFlexOutputCache::get_dyn_cache(int i) const {
  return i >= 0 && i < numCaches ? dynCaches[i] : nullptr;
}

int DareFlexOutputCache::get_quality(Large base_id, int i) const {
  DastDynFlexCache* dyn = get_dyn_cache(i);
  if (dyn == nullptr) return -1;
  int best = -1;
  for (const CacheEntry* e = dyn->lookup(base_id); e != nullptr; e = e->next)
    best = std::max(best, static_cast<int>(e->hitQuality));
  return best;
}

void DareFlexOutputCache::merge(DareFlexOutputCache* other) {
  if (other == nullptr || other == this) return;
  int n = std::min(numCaches, other->numCaches);
  for (int i = 0; i < n; ++i)
    if (dynCaches[i] != nullptr && other->dynCaches[i] != nullptr)
      dynCaches[i]->merge(other->dynCaches[i]);
}

// ================================================================ output field

int DareFlexOutputField::init_input_arrays(int num_inputs) {
  numInputs = num_inputs > 0 ? num_inputs : 0;
  numFields = 0;
  flexFields = nullptr;
  inputOffsets = nullptr;
  if (numInputs == 0) return 0;
  flexFields = static_cast<DareField**>(
      memAt.calloc(sizeof(DareField*) * static_cast<size_t>(numInputs)));
  inputOffsets =
      static_cast<Large*>(memAt.calloc(sizeof(Large) * static_cast<size_t>(numInputs)));
  return 0;
}

void DareFlexOutputField::configure_field(int bfid, int weight) {
  numFields = 0;
  outputWeight = weight;
  baseFieldID = bfid;
}

void DareFlexOutputField::set_input(Large offset, DareField* field) {
  // The arrays hold one link per input; a further link has no place.
  if (numFields >= numInputs) {
    zod_error_msg(__FILE__, __LINE__, "numFields < numInputs", numFields);
    return;
  }
  flexFields[numFields] = field;
  inputOffsets[numFields] = offset;
  ++numFields;
}

DastBaseFieldRecall* DareFlexOutputField::get_first_base_field() const {
  return numFields > 0 ? flexFields[0]->get_base_field() : nullptr;
}

bool DareFlexOutputField::needs_reeval_region() const {
  for (int j = 0; j < numFields; ++j) {
    const DastFlexCache* cache = flexFields[j]->get_flex_cache();
    if (cache != nullptr && cache->has_queries()) return true;
  }
  return false;
}

DareFlexOutputCache* DareFlexOutputField::create_dyn_cache(Mask secondary_fields,
                                                           int num_parts) const {
  if (numFields <= 0) return nullptr;
  if ((secondary_fields & field_bit(flexFields[0]->get_bfield_id())) == 0) return nullptr;
  DastBaseFieldRecall* bfield = get_first_base_field();
  if (bfield == nullptr) return nullptr;
  return new DareFlexOutputCache(numFields, bfield->get_all_base_ids(), num_parts);
}

int DareFlexOutputField::merge_back_cache(DareFlexOutputCache* dyn_field,
                                          DareFlexInputField* inputs, int num_inputs) const {
  if (dyn_field == nullptr) return 0;
  for (int i = 0; i < numFields; ++i) {
    DastDynFlexCache* d = dyn_field->get_dyn_cache(i);
    if (d == nullptr) continue;
    if (flexFields[i]->get_flex_cache() != nullptr) flexFields[i]->merge_back_dyn_cache(d);
    TeraScanGraph* graph = d->get_graph();
    if (graph == nullptr || inputs == nullptr) continue;
    // The dynamic graph lays the inputs' nodes one after another; each input
    // starts at the node where the previous one ended.
    int k = 0;
    int s = 0;
    int num_nodes = graph->get_num_nodes();
    for (int j = 0; j + 1 < num_nodes; ++j) {
      while (k < num_inputs) {
        TeraScanGraph* own = inputs[k].get_graph();
        int e = own != nullptr ? s + own->get_num_nodes() - 1 : s;
        if (j != e) break;
        ++k;
        s = j;
      }
      // Nodes beyond the inputs have no owner: leave their edges in the graph.
      if (k >= num_inputs) break;
      // Targets count in the whole graph; the input counts from its start.
      TeraScanGraph::Edge* edges = graph->get_node(j)->detach_edge_list();
      for (TeraScanGraph::Edge* e = edges; e != nullptr; e = e->get_next())
        e->set_target(e->get_target() - s);
      inputs[k].add_reevaluated_cands(j - s, edges);
    }
  }
  return 0;
}

int DareFlexOutputField::cache_lookup(DareFlexInterval* record, bool additive,
                                      DareFlexOutputCache* dyn_field) const {
  if (numFields <= 0) return 0;
  DastBaseFieldRecall* bfield = get_first_base_field();
  if (bfield == nullptr) return -1;
  Large buf[kRecordIds];
  Large* ids = nullptr;
  ZodAttach local;
  VInt n = record_base_ids(bfield, record->get_first_record(), buf, &ids, &local);
  if (n <= 0) return -1;

  int best_weight = -1;
  int best_qual = 0;
  Mask best_mask = 0;
  for (VInt b = 0; b < n; ++b) {
    for (int j = 0; j < numFields; ++j) {
      const DastFlexCache* cache = flexFields[j]->get_flex_cache();
      if (cache == nullptr || inputOffsets[j] >= kMaskBits) continue;
      Mask covered = 0;
      DastDynFlexCache* dyn = dyn_field != nullptr ? dyn_field->get_dyn_cache(j) : nullptr;
      int q = cache->lookup(ids[b], &covered, record->queryPartWeights + inputOffsets[j],
                            outputWeight, dyn, flexFields[j]->get_rescale(), baseFieldID);
      if (q <= 0 || covered == 0) continue;
      int weight = q * outputWeight;
      Mask absolute = covered << inputOffsets[j];
      if (additive) record->update(absolute, weight, q, baseFieldID);
      if (weight > best_weight) {
        best_weight = weight;
        best_qual = q;
        best_mask = absolute;
      }
    }
  }
  if (!additive && best_weight >= 0) record->update(best_mask, best_weight, best_qual, baseFieldID);
  return best_weight;
}

int DareFlexOutputField::cache_lookup_region(const Large* base_ids, int num_base_ids,
                                             DareFlexInterval* record,
                                             DareFlexOutputCache* dyn_field) const {
  if (num_base_ids <= 0) return -1;
  int best = -1;
  for (int b = 0; b < num_base_ids; ++b) {
    for (int j = 0; j < numFields; ++j) {
      const DastFlexCache* cache = flexFields[j]->get_flex_cache();
      if (cache == nullptr) continue;
      DastDynFlexCache* dyn = dyn_field != nullptr ? dyn_field->get_dyn_cache(j) : nullptr;
      int q = cache->lookup(base_ids[b], dyn, baseFieldID);
      if (q >= 0) best = std::max(best, q * outputWeight);
    }
  }
  if (best >= 0) record->update_region(outputWeight * 255, best, baseFieldID);
  return best;
}

int DareFlexOutputField::get_alias_qual(DareFlexOutputCache* dyn_cache, Large base_id,
                                        Mask primary_fields) const {
  if ((primary_fields & field_bit(baseFieldID)) != 0) return 0;
  if (numFields <= 0) return -1;
  int best = -1;
  for (int j = 0; j < numFields; ++j) {
    const DareField* field = flexFields[j];
    if (field->get_flex_cache() != nullptr) {
      int q = field->get_flex_cache()->lookup(base_id, nullptr, -1);
      if (q >= 0) best = std::max(best, field->reshape(q));
    }
    if (dyn_cache != nullptr) {
      int q = dyn_cache->get_quality(base_id, j);
      if (q >= 0) best = std::max(best, field->reshape(q));
    }
  }
  return best;
}

Large DareFlexOutputField::get_best_alias(DareFlexOutputCache* dyn_cache,
                                          const TeraAliasList& aliases, Large offset,
                                          Mask primary_fields) const {
  Large best = kNoAlias;
  int best_qual = 0;
  for (const TeraAlias& alias : aliases) {
    Large cand = offset + alias.ID;
    int q = get_alias_qual(dyn_cache, cand, primary_fields);
    if (best == kNoAlias || q > best_qual) {
      best = cand;
      best_qual = q;
    }
  }
  return best;
}

const char* DareFlexOutputField::get_string_by_base_id(DareFlexOutputCache* dyn_cache,
                                                       Large base_id, DastBaseFieldRecall* bfield,
                                                       ZodAttach* at, Mask primary_fields) const {
  if (bfield == nullptr) return nullptr;
  if (bfield->is_alias_cand(base_id)) {
    Large offset = 0;
    TeraAliasList aliases = bfield->get_global_aliases(base_id, &offset);
    // Without aliases the entry shows its own text.
    if (aliases) return bfield->get_string_by_baseid(
                      get_best_alias(dyn_cache, aliases, offset, primary_fields), at);
  }
  return bfield->get_string_by_baseid(base_id, at);
}

const char* DareFlexOutputField::get_field_rep(DareFlexOutputCache* dyn_cache, Large rec,
                                               ZodAttach* at, Mask primary_fields) const {
  if (numFields <= 0) return "";
  DastBaseFieldRecall* bfield = get_first_base_field();
  if (bfield == nullptr) return "";
  Large buf[kRecordIds];
  Large* ids = nullptr;
  ZodAttach local;
  VInt n = record_base_ids(bfield, rec, buf, &ids, &local);
  if (n < 0) {
    zod_error_msg(__FILE__, __LINE__, "num_base_ids", static_cast<int>(n));
    return nullptr;
  }
  if (n == 0) return "";
  std::vector<const char*> texts;
  for (VInt i = 0; i < n; ++i) {
    if (get_alias_qual(dyn_cache, ids[i], primary_fields) < 0) continue;
    const char* s = get_string_by_base_id(dyn_cache, ids[i], bfield, &local, primary_fields);
    if (s != nullptr) texts.push_back(s);
  }
  return strjoin(static_cast<int>(texts.size()), texts.data(), '|', at);
}
