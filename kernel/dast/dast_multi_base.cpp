// The main-plus-incremental view: construction and checks, the answers
// taken from the main base, counts over a context split at the main base's
// record count, detection on both sides, abstraction levels and abstract
// copies.
#include "kernel/dast/dast_multi_base.h"

#include <climits>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/dast/dast_abstract_base.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_base_field.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/dast_info_map.h"
#include "kernel/dast/dast_multi_base_field.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_avl.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_time.h"

namespace {

constexpr Large kNone = 0xFFFFFFFFu;

bool part_empty(const DastInfoListCache* part) {
  return part != nullptr && part->get_full_list() != nullptr && part->get_full_list()->is_empty();
}

// The ids of `list` within [from, to), moved by `shift`, free of references;
// null for an unset list or on failure.
DastInfoList* cut_and_shift(const DastInfoList* list, Large from, Large to, int shift, ZodAttach* at) {
  if (list == nullptr || list->get_type() == DastInfoList::NOT_USED) return nullptr;
  DastInfoList* part = DastInfoList::create(at, *list);
  Large range[2] = {from, to};
  DastInfoList cut(2, range, true);
  if (part->ensure_no_reference(at) < 0 || part->intersect_with(&cut, at) < 0) return nullptr;
  if (shift != 0 && part->apply_offset(shift, at) < 0) return nullptr;
  return part;
}

// Moves `list` through the map (up or down); the list itself without map.
DastInfoList* through_map(const DastInfoMap* map, bool up, DastInfoList* list, ZodAttach* at) {
  if (map == nullptr || list == nullptr) return list;
  DastInfoList* out = up ? map->up(list, at) : map->down(list, at);
  if (out == nullptr || out->ensure_no_reference(at) < 0) return nullptr;
  return out;
}

}  // namespace

// ---- construction ----

int DastMultiBase::check_bases(const DastBase* main, const DastBase* incr) {
  if (main == nullptr || incr == nullptr) return ZOD_ERROR("main != nullptr && incr != nullptr", -1, -1);
  if (main->get_num_fields() != incr->get_num_fields() || main->get_num_fields() > 64)
    return ZOD_ERROR("main->get_num_fields() == incr->get_num_fields()", -1, -1);
  // Abstraction bits differ between copies made for different masks.
  const int config = FIELD_CONFIG_MASK & ~FIELD_ABSTRACTION;
  for (int i = 0; i < main->get_num_fields(); ++i) {
    const DastBaseField* a = main->get_base_field(i);
    const DastBaseField* b = incr->get_base_field(i);
    if (a == nullptr || b == nullptr) return ZOD_ERROR("main and incr field present", i, -1);
    const char* na = a->get_name() ? a->get_name() : "";
    const char* nb = b->get_name() ? b->get_name() : "";
    if (strcmp(na, nb) != 0) return ZOD_ERROR("same field names of main and incr", i, -1);
    if ((a->get_type() & config) != (b->get_type() & config))
      return ZOD_ERROR("same field types of main and incr", i, -1);
  }
  return 0;
}

DastMultiBase* DastMultiBase::create(DastBase* main, DastBase* incr) {
  if (check_bases(main, incr) < 0) return nullptr;
  return new DastMultiBase(main, incr);
}

DastMultiBase::DastMultiBase(DastBase* main, DastBase* incr)
    : numFields(main->get_num_fields()),
      numRecords(0),
      numOrigRecords(0),
      numMainRecords(main->get_num_records()),
      numOrigMainRecords(main->get_num_orig_records()),
      mainBase(main),
      incrBase(incr),
      contextMap(nullptr),
      abstrBases(nullptr),
      fieldComp{} {
  mainBase->incr_ref_count();
  incrBase->incr_ref_count();
  for (int i = 0; i < numFields; ++i)
    fieldComp[i] = new DastMultiBaseField(main->get_base_field(i), incr->get_base_field(i),
                                          (int)numMainRecords, (int)numOrigMainRecords);
  if (main->get_context_map() != nullptr || incr->get_context_map() != nullptr)
    contextMap = new DastBaseRecallContextMap(this);
  numRecords = numMainRecords - 1 + incrBase->get_num_records();
  numOrigRecords = numOrigMainRecords - 1 + incrBase->get_num_orig_records();
}

DastMultiBase::~DastMultiBase() {
  for (int i = 0; i < numFields; ++i) delete fieldComp[i];
  if (abstrBases) {
    abstrBases->for_each([](VInt, DastMultiBase* view) {
      if (view) view->destroy();
      return 0;
    });
    abstrBases->remove();
    delete abstrBases;
  }
  delete contextMap;
  mainBase->destroy();
  incrBase->destroy();
}

DastMultiBaseField* DastMultiBase::union_field(int i) const {
  return i >= 0 && i < numFields ? fieldComp[i] : nullptr;
}

// ---- what the view shows: the main base's ----

Mask DastMultiBase::get_abstraction() const { return mainBase->get_abstraction(); }
Mask DastMultiBase::get_all_abstraction() const { return mainBase->get_all_abstraction(); }
const char* DastMultiBase::get_base_name() const { return mainBase->get_base_name(); }
const char* DastMultiBase::get_encoding() const { return mainBase->get_encoding(); }
int DastMultiBase::get_num_abstractions() const { return mainBase->get_num_abstractions(); }
int DastMultiBase::get_num_detectors() const { return mainBase->get_num_detectors(); }
int DastMultiBase::get_num_hierarchies() const { return mainBase->get_num_hierarchies(); }
int DastMultiBase::is_utf() const { return mainBase->is_utf(); }
Mask DastMultiBase::get_detector_mask() const { return mainBase->get_detector_mask(); }
int DastMultiBase::get_field_index(const char* name) const { return mainBase->get_field_index(name); }
int DastMultiBase::get_field_type(int i) const { return mainBase->get_field_type(i); }
Mask DastMultiBase::get_abstraction(int i) const { return mainBase->get_abstraction(i); }
DastBaseFieldRecall* DastMultiBase::get_field(int i) const { return union_field(i); }

VInt DastMultiBase::get_field_num_unique(int i) const {
  VInt a = mainBase->get_field_num_unique(i);
  VInt b = incrBase->get_field_num_unique(i);
  if (a < 0 || b < 0) return -1;
  return a + b;
}

int DastMultiBase::get_record_ranges(int num_parts, Large* part_offsets) const {
  if (num_parts <= 0 || part_offsets == nullptr) return 0;
  part_offsets[0] = 0;
  if (num_parts == 1) {
    part_offsets[1] = numRecords;
    return 1;
  }
  Large incr_records = incrBase->get_num_records();
  if (incr_records <= 1) return mainBase->get_record_ranges(num_parts, part_offsets);
  int k = (int)((VUint)num_parts * incr_records / (numRecords ? numRecords : 1));
  k = std::max(1, std::min(k, num_parts - 1));
  int main_parts = num_parts - k;
  if (mainBase->get_record_ranges(main_parts, part_offsets) < 0 ||
      incrBase->get_record_ranges(k, part_offsets + main_parts) < 0)
    return -1;
  for (int p = main_parts; p <= num_parts; ++p) part_offsets[p] += numMainRecords - 1;
  return num_parts;
}

int DastMultiBase::get_single_field(int field, Large record_id, const char** desc_content,
                                    ZodAttach* at) const {
  if (union_field(field) == nullptr) return -1;
  if (record_id < numMainRecords) return mainBase->get_single_field(field, record_id, desc_content, at);
  return incrBase->get_single_field(field, record_id - (numMainRecords - 1), desc_content, at);
}

// ---- counts over a split context ----

namespace {

// The context's two parts; both null for a null context.
bool split_at(DastInfoListCache* context, Large split, DastInfoListCache** main_part,
              DastInfoListCache** incr_part) {
  *main_part = *incr_part = nullptr;
  if (context == nullptr) return true;
  if (context->set_split((int)split) < 0 || context->cut() < 0) return false;
  *main_part = context->get_main_cache();
  *incr_part = context->get_incr_cache();
  return true;
}

// An empty result like `model`, with its re-evaluation query referenced.
TeraResult* temp_result_like(TeraResult* model) {
  auto* r = new TeraResult(model->get_string(), model);
  if (model->get_query() != nullptr) r->add_query(model->get_query()->ref(), 1);
  return r;
}

}  // namespace

int DastMultiBase::count_context(int field, TeraResult* result, DastInfoListCache* context,
                                 DastOptions::Call field_mode, int group, int disable_blank,
                                 int dedup_aliases, int group_equidistant, int collapse,
                                 int enforce_groups, int remove_empty, const char* limit,
                                 int rel_op, int rel_field_id, ZodReporter* rep) const {
  if (union_field(field) == nullptr || result == nullptr) return -1;
  DastInfoListCache *main_part, *incr_part;
  if (!split_at(context, numMainRecords, &main_part, &incr_part)) return -1;
  bool main_empty = part_empty(main_part), incr_empty = part_empty(incr_part);
  auto count = [&](const DastBase* base, TeraResult* into, DastInfoListCache* part) {
    return base->count_context(field, into, part, field_mode, group, disable_blank, dedup_aliases,
                               group_equidistant, collapse, enforce_groups, remove_empty, limit,
                               rel_op, rel_field_id, rep);
  };
  if (main_empty && incr_empty) return 0;
  if (incr_empty) return count(mainBase, result, main_part);
  if (main_empty) return count(incrBase, result, incr_part);
  std::unique_ptr<TeraResult> main_temp(temp_result_like(result));
  std::unique_ptr<TeraResult> incr_temp(temp_result_like(result));
  int a = count(mainBase, main_temp.get(), main_part);
  if (a < 0) return a;
  int b = count(incrBase, incr_temp.get(), incr_part);
  if (b < 0) return b;
  ZodTimeSection section("COMBINE_COUNT_RESULTS");
  if (combine_count_results(field, result, main_temp.get(), incr_temp.get(), 0) < 0) return -1;
  return a + b;
}

int DastMultiBase::cross_count(int num, const int* fields, const char* const* limits,
                               TeraResult** results, DastInfoListCache* context, const int* reverse,
                               int no_blank) const {
  if (num < 0 || num > 64 || (num > 0 && (fields == nullptr || results == nullptr))) return -1;
  for (int i = 0; i < num; ++i)
    if (union_field(fields[i]) == nullptr || results[i] == nullptr) return -1;
  DastInfoListCache *main_part, *incr_part;
  if (!split_at(context, numMainRecords, &main_part, &incr_part)) return -1;
  bool main_empty = part_empty(main_part), incr_empty = part_empty(incr_part);
  if (main_empty && incr_empty) return 0;
  if (incr_empty) return mainBase->cross_count(num, fields, limits, results, main_part, reverse, no_blank);
  if (main_empty) return incrBase->cross_count(num, fields, limits, results, incr_part, reverse, no_blank);
  std::vector<std::unique_ptr<TeraResult>> owned;
  TeraResult* main_temps[64];
  TeraResult* incr_temps[64];
  int zeros[64] = {0};
  for (int i = 0; i < num; ++i) {
    const char* q = limits ? limits[i] : nullptr;
    for (TeraResult** slot : {&main_temps[i], &incr_temps[i]}) {
      auto* r = new TeraResult(q, 0, TeraResult::MAX_NUM_CANDS, 255, nullptr);
      r->set_biggest_group(INT_MAX);
      owned.emplace_back(r);
      *slot = r;
    }
  }
  int a = mainBase->cross_count(num, fields, limits, main_temps, main_part, zeros, no_blank);
  if (a < 0) return a;
  int b = incrBase->cross_count(num, fields, limits, incr_temps, incr_part, zeros, no_blank);
  if (b < 0) return b;
  ZodTimeSection section("COMBINE_COUNT_RESULTS");
  for (int i = 0; i < num; ++i)
    if (combine_count_results(fields[i], results[i], main_temps[i], incr_temps[i],
                              reverse ? reverse[i] : 0) < 0)
      return -1;
  return a + b;
}

int DastMultiBase::dedup_context(int field, TeraResult* result, DastInfoListCache* context) const {
  const DastMultiBaseField* f = union_field(field);
  if (f == nullptr || result == nullptr) return -1;
  DastInfoListCache *main_part, *incr_part;
  if (!split_at(context, numMainRecords, &main_part, &incr_part)) return -1;
  int total = 0;
  if (!part_empty(main_part)) {
    int a = mainBase->dedup_context(field, result, main_part);
    if (a < 0) return a;
    total += a;
  }
  if (part_empty(incr_part)) return total;
  std::unique_ptr<TeraResult> temp(temp_result_like(result));
  int b = incrBase->dedup_context(field, temp.get(), incr_part);
  if (b < 0) return b;
  total += b;
  ZodAttach scratch;
  std::set<std::string> seen;
  for (TeraCandGroup* g = result->get_first_group(); g != nullptr; g = g->nextGroup)
    for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand)
      for (TeraCand::Info it(c); it.get() != kNone; it.next()) {
        const char* s = f->mainBaseField->get_string_by_recordid(it.get(), nullptr, nullptr, &scratch,
                                                                 ALIAS_DISPLAY_ALL);
        seen.insert(s ? s : "");
      }
  result->low_first();
  for (TeraCandGroup* g = temp->get_first_group(); g != nullptr; g = g->nextGroup)
    for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand)
      for (TeraCand::Info it(c); it.get() != kNone; it.next()) {
        Large r = it.get();
        const char* s = f->incrBaseField->get_string_by_recordid(r, nullptr, nullptr, &scratch,
                                                                 ALIAS_DISPLAY_ALL);
        std::string value = s ? s : "";
        if (!seen.insert(value).second) continue;
        const char* rep = result->attach(value.c_str(), (long)value.size());
        result->add(g->candValue, new TeraCand(r + numMainRecords - 1, rep));
      }
  return total;
}

int DastMultiBase::widen_context(int field, TeraResult* result, DastInfoListCache* context,
                                 int unroll, ZodReporter* rep) const {
  const DastMultiBaseField* f = union_field(field);
  if (f == nullptr || result == nullptr) return -1;
  DastInfoListCache *main_part, *incr_part;
  if (!split_at(context, numMainRecords, &main_part, &incr_part)) return -1;
  int total = 0;
  if (!part_empty(main_part)) {
    int a = mainBase->widen_context(field, result, main_part, unroll, rep);
    if (a < 0) return a;
    total += a;
  }
  if (part_empty(incr_part)) return total;
  std::unique_ptr<TeraResult> temp(temp_result_like(result));
  int b = incrBase->widen_context(field, temp.get(), incr_part, unroll, rep);
  if (b < 0) return b;
  total += b;
  const TeraCand* first = nullptr;
  for (TeraCandGroup* g = result->get_first_group(); g != nullptr && first == nullptr; g = g->nextGroup)
    first = g->candList;
  std::string shown = first ? TeraCand::shown(first->get_string()) : "WIDEN";
  const char* rep_string = result->attach(shown.c_str(), (long)shown.size());
  Large shift = unroll ? numMainRecords - 1 : f->mainBaseField->get_num_entry_ids() - 1;
  result->low_first();
  temp->low_first();
  TeraCandGroup* groups = temp->detach_group_list();
  for (TeraCandGroup* g = groups; g != nullptr;) {
    TeraCandGroup* next_group = g->nextGroup;
    for (TeraCand* c = g->detach_cand_list(); c != nullptr;) {
      TeraCand* next = c->nextCand;
      c->nextCand = nullptr;
      c->repString = rep_string;
      c->shiftVal = shift;
      result->add(g->candValue, c);
      c = next;
    }
    delete g;
    g = next_group;
  }
  result->merge(temp.get());
  return total;
}

// ---- detection ----

TeraScanGraph* DastMultiBase::merge_detect(TeraScanGraph* main_graph, TeraScanGraph* incr_graph,
                                           int field) const {
  if (incr_graph == nullptr) return main_graph;
  Large offset = fieldComp[field]->numMainBaseIDs;
  incr_graph->set_cand_offset(offset);
  if (main_graph == nullptr) return incr_graph;
  if (join_graphs(main_graph, incr_graph, offset) < 0) {
    main_graph->unref();
    return (TeraScanGraph*)ZOD_ERROR("DastMultiBase::merge_graphs(main_graph, incr_graph, B)", -1,
                                     (void*)nullptr);
  }
  return main_graph;
}

TeraScanGraph* DastMultiBase::field_detect(int field, const char* query, DastOptions::Call mode,
                                           ZodReporter* rep) const {
  if (union_field(field) == nullptr) return nullptr;
  return merge_detect(mainBase->field_detect(field, query, mode, rep),
                      incrBase->field_detect(field, query, mode, rep), field);
}

TeraScanGraph* DastMultiBase::single_detect(int field, const char* query, DastOptions::Call mode,
                                            ZodReporter* rep) const {
  if (union_field(field) == nullptr) return nullptr;
  return merge_detect(mainBase->single_detect(field, query, mode, rep),
                      incrBase->single_detect(field, query, mode, rep), field);
}

TeraScanGraph* DastMultiBase::detector_detect(const char* query, Mask search_fields,
                                              DastOptions::Call mode, Mask* initial_fields,
                                              ZodReporter* rep) const {
  Large offsets[64] = {0};
  for (int i = 0; i < numFields; ++i) offsets[i] = fieldComp[i]->numMainBaseIDs;
  TeraScanGraph* answer = nullptr;
  auto fail = [&](TeraScanGraph* a, TeraScanGraph* b, const char* what) {
    if (a) a->unref();
    if (b) b->unref();
    if (answer) answer->unref();
    return (TeraScanGraph*)ZOD_ERROR(what, -1, (void*)nullptr);
  };
  for (int d = 0; d < mainBase->get_num_detectors(); ++d) {
    if ((mainBase->get_detector_mask(d) & search_fields) == 0) continue;
    TeraScanGraph* main_graph =
        mainBase->detector_resolve(d, query, search_fields, mode, initial_fields, rep);
    if (main_graph == nullptr)
      return fail(nullptr, nullptr,
                  "main_graph = mainBase->detector_resolve(i, query, search_fields, mode, initial_fields, rep)");
    TeraScanGraph* incr_graph =
        incrBase->detector_resolve(d, query, search_fields, mode, initial_fields, rep);
    if (incr_graph == nullptr)
      return fail(main_graph, nullptr,
                  "incr_graph = incrBase->detector_resolve(i, query, search_fields, mode, initial_fields, rep)");
    if (incr_graph->set_cand_offsets(offsets, 64) < 0)
      return fail(main_graph, incr_graph, "incr_graph->set_cand_offsets(offsets, 64)");
    // Edges of one detector graph belong to its fields: a field's own base-id
    // count tells its main ids from incremental ones.
    if (join_graphs(main_graph, incr_graph, offsets, 64) < 0)
      return fail(main_graph, nullptr, "DastMultiBase::merge_graphs(main_graph, incr_graph, B)");
    if (answer == nullptr)
      answer = main_graph;
    else
      answer->merge_nodes(main_graph);
  }
  return answer;
}

// ---- abstraction levels ----

DastInfoList* DastMultiBase::abstract_context(const DastInfoList* context, ZodAttach* at) const {
  const DastInfoMap* main_map = mainBase->get_info_map(-1);
  const DastInfoMap* incr_map = incrBase->get_info_map(-1);
  if ((main_map == nullptr && incr_map == nullptr) || context == nullptr || at == nullptr) return nullptr;
  // No restriction stays none on the other level.
  if (context->get_type() == DastInfoList::NOT_USED) return DastInfoList::create(at);
  DastInfoList* main_list =
      through_map(main_map, true, cut_and_shift(context, 1, (Large)numOrigMainRecords, 0, at), at);
  if (main_list == nullptr) return nullptr;
  DastInfoList* incr_list = cut_and_shift(context, numOrigMainRecords, numOrigRecords,
                                          -(int)(numOrigMainRecords - 1), at);
  incr_list = through_map(incr_map, true, incr_list, at);
  if (incr_list == nullptr || incr_list->apply_offset((int)(numMainRecords - 1), at) < 0 ||
      main_list->union_with(incr_list, at) < 0)
    return nullptr;
  return main_list;
}

DastInfoList* DastMultiBase::unabstract_context(const DastInfoList* context, ZodAttach* at) const {
  const DastInfoMap* main_map = mainBase->get_info_map(-1);
  const DastInfoMap* incr_map = incrBase->get_info_map(-1);
  if ((main_map == nullptr && incr_map == nullptr) || context == nullptr || at == nullptr) return nullptr;
  // No restriction stays none on the other level.
  if (context->get_type() == DastInfoList::NOT_USED) return DastInfoList::create(at);
  DastInfoList* main_list =
      through_map(main_map, false, cut_and_shift(context, 1, numMainRecords, 0, at), at);
  if (main_list == nullptr) return nullptr;
  DastInfoList* incr_list =
      cut_and_shift(context, numMainRecords, numRecords, -(int)(numMainRecords - 1), at);
  incr_list = through_map(incr_map, false, incr_list, at);
  if (incr_list == nullptr || incr_list->apply_offset((int)(numOrigMainRecords - 1), at) < 0 ||
      main_list->union_with(incr_list, at) < 0)
    return nullptr;
  return main_list;
}

namespace {

// Every candidate's records replaced by their image through `move`.
template <class Move>
int move_graph(TeraScanGraph* graph, Move move) {
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = graph->get_node(i)->get_first_edge(); e; e = e->get_next()) {
      TeraResult* r = e->get_result();
      if (r == nullptr) continue;
      r->clear_summary_cand();
      for (TeraCandGroup* g = r->get_first_group(); g; g = g->nextGroup)
        for (TeraCand* c = g->candList; c; c = c->nextCand) {
          const char* shown = TeraCand::shown(c->get_string());
          const Large* ids = nullptr;
          int n = c->get(&ids);
          if (c->is_frequent() || !c->has_values() || ids == nullptr || n <= 0) {
            c->repString = shown;
            continue;
          }
          bool group = n >= 3 && ids[0] == 0;
          // A shifted candidate's ids are records of the incremental side.
          Large* own = (Large*)r->alloc(sizeof(Large) * (size_t)n);
          for (int k = 0; k < n; ++k) own[k] = group && k == 0 ? 0 : ids[k] + c->shiftVal;
          DastInfoList in = group ? DastInfoList(n - 1, own + 1, true) : DastInfoList(n, own, nullptr);
          DastInfoList* out = move(&in, r);
          c->shiftVal = 0;
          DastInfoList::set_cand(out, c, shown, r);
        }
    }
  return 0;
}

}  // namespace

int DastMultiBase::abstract_result(TeraScanGraph* graph) const {
  if (mainBase->get_info_map(-1) == nullptr || graph == nullptr || graph->get_num_nodes() == 0) return 0;
  return move_graph(graph, [this](DastInfoList* in, ZodAttach* at) { return abstract_context(in, at); });
}

int DastMultiBase::unabstract_result(TeraScanGraph* graph) const {
  if (mainBase->get_info_map(-1) == nullptr || graph == nullptr || graph->get_num_nodes() == 0) return 0;
  return move_graph(graph, [this](DastInfoList* in, ZodAttach* at) { return unabstract_context(in, at); });
}

// ---- abstract copies and deletion sets ----

DastBaseRecall* DastMultiBase::make_abstract_copy(Mask fields) {
  if (fields == 0) return nullptr;
  if (abstrBases == nullptr) abstrBases = new AVLMap<DastMultiBase*>(nullptr);
  if (AVLMap<DastMultiBase*>::Node* n = abstrBases->search((VInt)fields)) return n->avlValue;
  auto* main_copy = dynamic_cast<DastBase*>(mainBase->make_abstract_copy(fields));
  auto* incr_copy = dynamic_cast<DastBase*>(incrBase->make_abstract_copy(fields));
  if (main_copy == nullptr || incr_copy == nullptr) return nullptr;
  DastMultiBase* view = create(main_copy, incr_copy);
  if (view == nullptr) return nullptr;
  (*abstrBases)[(VInt)fields] = view;
  return view;
}

DastInfoList* DastMultiBase::load_delset(const char* file_name, ZodAttach* at) {
  return mainBase->load_delset(file_name, at);
}
