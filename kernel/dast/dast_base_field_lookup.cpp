// Exact lookups of a field by string: the base id of a value, the records
// holding it, ready-made candidates of a value and of the empty value, and
// the candidates of a cross count over main and instant values.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_instant_ext.h"
#include "kernel/dast/dast_interval.h"
#include "kernel/dast/dast_method.h"
#include "kernel/dast/dast_string_storage.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bit.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_id_map.h"

namespace {

constexpr Large kNone = 0xFFFFFFFFu;

struct GraphDeleter {
  void operator()(TeraScanGraph* g) const { g->unref(); }
};
using GraphPtr = std::unique_ptr<TeraScanGraph, GraphDeleter>;

// The values a candidate holds, as an unresolved lookup gives them.
void cand_ids(const TeraCand* c, std::vector<Large>* out) {
  if (c->is_inline()) {
    out->push_back(c->infoValue);
  } else if (c->infoArray != nullptr) {
    out->insert(out->end(), c->infoArray, c->infoArray + c->entryNumber);
  } else if (c->entryNumber > 0) {
    out->push_back((Large)c->entryNumber);
  }
}

void exact_hits(TeraScanGraph* graph, std::vector<Large>* ids) {
  for (int i = 0; i < graph->get_num_nodes(); ++i) {
    for (TeraScanGraph::Edge* e = graph->get_node(i)->get_first_edge(); e; e = e->get_next()) {
      TeraResult* r = e->get_result();
      if (r == nullptr || r->num_cands() == 0) continue;
      r->high_first();
      TeraCandGroup* best = r->get_first_group();
      if (best == nullptr || best->candValue != 255) continue;
      for (TeraCand* c = best->candList; c; c = c->nextCand) cand_ids(c, ids);
    }
  }
  std::sort(ids->begin(), ids->end());
}

bool has_table(const DastStringStorage* st) {
  return st != nullptr && (st->type == DastStringStorage::ARRAY ||
                           st->type == DastStringStorage::NUMERIC);
}

// A list of single ids (sorted, each once) in `at`.
DastInfoList* single_list(std::vector<Large> ids, ZodAttach* at) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  Large* arr = (Large*)at->alloc(sizeof(Large) * std::max<size_t>(ids.size(), 1));
  if (!ids.empty()) memcpy(arr, ids.data(), sizeof(Large) * ids.size());
  return DastInfoList::create(at, DastInfoList((int)ids.size(), arr, nullptr));
}

// Sorted (from, to) ranges joined where they meet or overlap, as a FROM_TO
// list in `at`.
DastInfoList* range_list(std::vector<std::pair<Large, Large>> ranges, ZodAttach* at) {
  std::sort(ranges.begin(), ranges.end());
  std::vector<Large> flat;
  for (const auto& r : ranges) {
    if (r.first >= r.second) continue;
    if (!flat.empty() && r.first <= flat.back())
      flat.back() = std::max(flat.back(), r.second);
    else {
      flat.push_back(r.first);
      flat.push_back(r.second);
    }
  }
  Large* arr = (Large*)at->alloc(sizeof(Large) * std::max<size_t>(flat.size(), 1));
  if (!flat.empty()) memcpy(arr, flat.data(), sizeof(Large) * flat.size());
  return DastInfoList::create(at, DastInfoList((int)flat.size(), arr, true));
}

}  // namespace

int DastBaseField::get_exact_hit_summary(TeraScanGraph* graph, Large** ids, ZodAttach* at) {
  *ids = nullptr;
  if (graph == nullptr || at == nullptr) return 0;
  std::vector<Large> hits;
  exact_hits(graph, &hits);
  if (hits.empty()) return 0;
  Large* out = (Large*)at->alloc(sizeof(Large) * hits.size());
  memcpy(out, hits.data(), sizeof(Large) * hits.size());
  *ids = out;
  return (int)hits.size();
}

Large DastBaseField::get_base_id(const char* str, Large* offset, ZodReporter* rep) const {
  if (str == nullptr) return ZOD_ERROR("str", -1, kNone);
  if (offset) *offset = 0;
  bool ext = instExtEnabled && instFieldExt;
  if (fieldType & FIELD_ADVANCED) {
    if (str[0] == 0) return 0;
    if (has_table(stringStorage)) {
      VInt id = stringStorage->get_id(str, 0, 0);
      if (id >= 0) return (Large)id;
      return ext ? instFieldExt->get_base_id(str) : kNone;
    }
  }
  if (!(fieldType & FIELD_INDEXED) || baseMethod == nullptr) return kNone;
  GraphPtr graph(baseMethod->lookup(str, DastOptions::EXACT, rep));
  if (!graph) return ZOD_ERROR("graph = baseMethod->lookup(str, DastOptions::EXACT, rep)", -1, kNone);
  if (ext && !baseMethod->is_extendable()) instFieldExt->scan(graph.get());
  std::vector<Large> hits;
  exact_hits(graph.get(), &hits);
  return hits.empty() ? kNone : hits.front();
}

int DastBaseField::get_records_by_string(const char* str, Large** records, ZodAttach* at,
                                         ZodReporter* rep) const {
  *records = nullptr;
  if (str == nullptr || at == nullptr) return -1;
  const Large* entries = nullptr;
  VInt n = 0;
  std::vector<Large> recalled;
  if (fieldType & FIELD_ADVANCED) {
    Large base_id = get_base_id(str, nullptr, rep);
    if (base_id == kNone) return 0;
    n = get_entry_ids(base_id, &entries, at);
  } else {
    // A basic field's method knows entry and alias ids: its resolved exact
    // recall gives the entries.
    if (!(fieldType & FIELD_INDEXED) || baseMethod == nullptr) return -1;
    GraphPtr graph(full_scan_resolve(DastOptions::EXACT, str, nullptr, 0, 0, rep));
    if (!graph) return -1;
    for (int i = 0; i < graph->get_num_nodes(); ++i)
      for (TeraScanGraph::Edge* e = graph->get_node(i)->get_first_edge(); e; e = e->get_next()) {
        if (e->get_result() == nullptr) continue;
        Large* ids = nullptr;
        Tiny* quals = nullptr;
        int k = e->get_result()->get_summary(&ids, &quals);
        if (k > 0 && ids != nullptr) recalled.insert(recalled.end(), ids, ids + k);
      }
    std::sort(recalled.begin(), recalled.end());
    // A frequent value's records are not listed.
    if (!recalled.empty() && recalled.back() == kNone) return -1;
    entries = recalled.data();
    n = (VInt)recalled.size();
  }
  if (n <= 0) return n < 0 ? -1 : 0;
  // A frequent value's records are not listed.
  if (n == 1 && entries[0] == 0) return -1;
  if (infoMap == nullptr) {
    Large* out = (Large*)at->alloc(sizeof(Large) * (size_t)n);
    memcpy(out, entries, sizeof(Large) * (size_t)n);
    *records = out;
    return (int)n;
  }
  const DastInterval* runs = infoMap->get_intervals();
  DastInfoList* list = nullptr;
  if (runs != nullptr && infoMap->get_level() == DastInfoMap::COARSER) {
    // Entry e covers the records from border e to border e + 1.
    std::vector<Large> known;
    for (VInt i = 0; i < n; ++i)
      if (entries[i] + 1 < runs->numInts) known.push_back(entries[i]);
    Large* refs = (Large*)at->alloc(sizeof(Large) * std::max<size_t>(known.size(), 1));
    if (!known.empty()) memcpy(refs, known.data(), sizeof(Large) * known.size());
    list = DastInfoList::create(at, DastInfoList((int)known.size(), refs, runs->get_array()));
  } else {
    DastInfoList plain((int)n, entries, nullptr);
    list = infoMap->entry2abstraction(&plain, at);
  }
  if (list == nullptr) return -1;
  Large* out = nullptr;
  VInt count = list->get_single(&out, at);
  if (count < 0) return -1;
  *records = out;
  return (int)count;
}

DastInfoList* DastBaseField::get_records_by_string_ext(const char* str, ZodAttach* merge,
                                                       ZodReporter* rep) const {
  if (str == nullptr || merge == nullptr) return nullptr;
  bool ext = instExtEnabled && instFieldExt;
  std::vector<Large> built, instant;  // entries
  if (fieldType & FIELD_ADVANCED) {
    if (stringStorage == nullptr) return nullptr;
    std::vector<Large> base_ids;
    if (has_table(stringStorage)) {
      VInt id = stringStorage->get_id(str, 0, 0);
      Large b = id >= 0 ? (Large)id : (ext ? instFieldExt->get_base_id(str) : kNone);
      if (b != kNone) base_ids.push_back(b);
    } else {
      Large b = get_limit_item(str, 0, 0);
      if (b != kNone) {
        base_ids.push_back(b);
      } else if (baseMethod && baseMethod->is_extendable()) {
        GraphPtr graph(baseMethod->lookup(str, DastOptions::EXACT, rep));
        if (!graph) return nullptr;
        exact_hits(graph.get(), &base_ids);
      } else if (ext) {
        b = instFieldExt->get_base_id(str);
        if (b != kNone) base_ids.push_back(b);
      }
    }
    for (Large b : base_ids) {
      if (baseToEntry && b < baseToEntry->numKeys) {
        const Large* e = nullptr;
        Large n = baseToEntry->get_array(b, &e);
        // A frequent value's records are not listed.
        if (n == 1 && e[0] == 0) return nullptr;
        built.insert(built.end(), e, e + n);
      }
      if (ext) {
        const Large* e = nullptr;
        Large n = instFieldExt->get_entry_ids(b, &e, merge);
        if (n != kNone && e != nullptr) instant.insert(instant.end(), e, e + n);
      }
    }
    std::sort(instant.begin(), instant.end());
  } else if ((fieldType & FIELD_BASIC) && (fieldType & FIELD_INDEXED) && baseMethod) {
    GraphPtr graph(baseMethod->lookup(str, DastOptions::EXACT, rep));
    if (!graph) return nullptr;
    if (ext && !baseMethod->is_extendable()) instFieldExt->scan(graph.get());
    std::vector<Large> hits;
    exact_hits(graph.get(), &hits);
    for (Large id : hits) {
      if (id < numEntryIDs) {
        built.push_back(id);
      } else if (id < allBaseIDs) {
        VInt pos = (VInt)(id - numEntryIDs);
        if (compAliasArray && pos < compAliasArray->numIndices)
          built.push_back((Large)compAliasArray->get(pos));
      } else if (ext) {
        Large e = instFieldExt->get_entry_by_base_id(id);
        if (e != kNone) instant.push_back(e);
      }
    }
  } else {
    return nullptr;
  }
  std::sort(built.begin(), built.end());
  built.erase(std::unique(built.begin(), built.end()), built.end());
  if (infoMap == nullptr) {
    built.insert(built.end(), instant.begin(), instant.end());
    return single_list(std::move(built), merge);
  }
  std::vector<std::pair<Large, Large>> ranges;
  const DastInterval* runs = infoMap->get_intervals();
  if (runs != nullptr && infoMap->get_level() == DastInfoMap::COARSER) {
    for (Large e : built) {
      Large from, to;
      if (runs->get_range(e, &from, &to)) ranges.emplace_back(from, to);
    }
  } else if (!built.empty()) {
    ZodAttach tmp;
    DastInfoList plain((int)built.size(), built.data(), nullptr);
    DastInfoList* recs = infoMap->entry2abstraction(&plain, &tmp);
    Large* ids = nullptr;
    VInt n = recs ? recs->get_single(&ids, &tmp) : 0;
    for (VInt i = 0; i < n; ++i) ranges.emplace_back(ids[i], ids[i] + 1);
  }
  for (Large e : instant) {
    Large from = instFieldExt->get_start_record_id(e);
    Large to = instFieldExt->get_end_record_id(e);
    if (from != kNone && to != kNone) ranges.emplace_back(from, to);
  }
  return range_list(std::move(ranges), merge);
}

TeraCand* DastBaseField::get_initial_candidate(const char* str, const char* query, ZodAttach* at,
                                               ZodReporter* rep) const {
  if (str == nullptr || at == nullptr) return nullptr;
  Large base_id = get_base_id(str, nullptr, rep);
  if (base_id == kNone || base_id == 0) return nullptr;
  std::string shown = str;
  if (query) shown += std::string("|") + query;
  return new TeraCand(base_id, at->attach(shown.c_str(), (long)shown.size()));
}

TeraCand* DastBaseField::get_empty_candidate(ZodAttach* at) const {
  if (!(fieldType & FIELD_ADVANCED) || at == nullptr)
    return TeraCand::create_frequent_cand(TeraCand::BLANK_STRING);
  const Large* entries = nullptr;
  VInt n = get_entry_ids(0, &entries, at);
  if (n == 1 && entries[0] == 0) return TeraCand::create_frequent_cand(TeraCand::BLANK_STRING);
  Large* own = nullptr;
  if (n > 0) {
    own = (Large*)at->alloc(sizeof(Large) * (size_t)n);
    memcpy(own, entries, sizeof(Large) * (size_t)n);
  }
  TeraCand* cand = new TeraCand((int)std::max<VInt>(n, 0), own, TeraCand::BLANK_STRING);
  if (instExtEnabled && instFieldExt) {
    const Large* inst = nullptr;
    Large k = instFieldExt->get_entry_ids(0, &inst, at);
    if (k != kNone && k > 0 && inst != nullptr)
      cand->nextCand = new TeraCand((int)k, inst, TeraCand::BLANK_STRING);
  }
  return cand;
}

int DastBaseField::scan_empty_string(int quality, TeraResult* result, const char* query) const {
  if (result == nullptr) return 0;
  const char* shown = "";
  if (result->has_literal_matches()) {
    std::string joined = std::string(TeraCand::BLANK_STRING) + '|' + (query ? query : "");
    shown = result->attach(joined.c_str(), (long)joined.size());
  }
  result->low_first();
  result->add(quality, new TeraCand((Large)0, shown));
  return 0;
}

int DastBaseField::scan_empty_string(int quality, TeraScanGraph* graph) const {
  if (graph == nullptr) return 0;
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = graph->get_node(i)->get_first_edge(); e; e = e->get_next()) {
      TeraResult* r = e->get_result();
      if (r != nullptr && r->accept(quality)) scan_empty_string(quality, r, r->get_string());
    }
  return 0;
}

int DastBaseField::get_cross_count_candidates_ext(const Large* counts, Large length,
                                                  TeraResult* result, int reverse,
                                                  int no_blank) const {
  if (!instExtEnabled || instFieldExt == nullptr || !instFieldExt->has_string_index()) return 0;
  if (counts == nullptr || result == nullptr) return 0;
  std::vector<std::pair<Large, Large>> inst;  // (instant base id, main position)
  Large pos = kNone;
  for (VInt b = instFieldExt->get_first_base_id_ext(&pos); b >= 0 && (Large)b != kNone;
       b = instFieldExt->get_next_base_id_ext(&pos)) {
    inst.emplace_back((Large)b, pos);
    // The walk never yields more ids than the extension holds.
    if (inst.size() > (size_t)instFieldExt->get_num_base_ids() + allBaseIDs) break;
  }
  if (inst.empty()) return 0;
  std::vector<Large> order;
  order.reserve(allBaseIDs + inst.size());
  size_t k = 0;
  for (Large b = 0; b < allBaseIDs; ++b) {
    order.push_back(b);
    while (k < inst.size() && inst[k].second == b) order.push_back(inst[k++].first);
  }
  for (; k < inst.size(); ++k) order.push_back(inst[k].first);
  size_t first = no_blank ? 1 : 0;
  int added = 0;
  auto visit = [&](Large id) {
    if (id >= length || counts[id] == 0) return;
    const char* s = get_string_by_baseid(id, result);
    if (result->add(255, new TeraCand(counts[id], s)) > 0) ++added;
  };
  if (reverse) {
    for (size_t i = first; i < order.size(); ++i) visit(order[i]);
  } else {
    for (size_t i = order.size(); i > first; --i) visit(order[i - 1]);
  }
  return added;
}
