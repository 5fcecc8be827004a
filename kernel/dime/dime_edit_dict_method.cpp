#include "kernel/dime/dime_edit_dict_method.h"

#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/dime_method_common.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_report.h"

namespace {

const char kFile[] = "dime_edit_dict_method";

// Reports the failed statement; the failure value of an instant item.
Large fail_item(int line, const char* statement, int code = -1) {
  dime_fail(kFile, line, statement, code);
  return FM_NONE;
}

}  // namespace

DimeEditDictMethod::~DimeEditDictMethod() {
  // The extension refers to the dictionary's phonetic transformation.
  set_extension(nullptr);
  editStruct.clean();
}

int DimeEditDictMethod::clean() { return editStruct.clean(); }

int DimeEditDictMethod::set_instant_enabled(bool value) {
  if (value && instExt == nullptr) {
    ZodReporter::ev_wprintf(ZodReporter::use_default(), "Edit method has no instant extension.\n");
    return -1;
  }
  instEnabled = value;
  return 0;
}

int DimeEditDictMethod::instant_extend(ZodFileMapMem* mem, Large first_base_id, Large field_type) {
  if (mem == nullptr) return dime_fail(kFile, __LINE__, "mem");
  set_extension(new DimeEditMethodExt(mem, static_cast<Large>(editStruct.get_num_entries()),
                                      first_base_id, (field_type & FIELD_IN_INDEX) != 0,
                                      editStruct.get_tera_map(), editStruct.get_phonetics()));
  return 0;
}

Large DimeEditDictMethod::add_instant_item(Large base_id, const char* entry_str, ZodReporter* rep) {
  if (instExt == nullptr) return fail_item(__LINE__, "instExt");
  if (entry_str == nullptr) return fail_item(__LINE__, "entry_str");
  ZodAttach at;
  const char* text = stored_string(entry_str, &at);
  // A build leaves a value without a token out; so does the extension.
  if (editStruct.get_tera_map()->alt_len(text, true) <= 0) return base_id;
  TeraResult probe(text, 255, 1, 255, nullptr);
  const int options = TeraEval::NO_GLOB | TeraEval::NO_ALIAS | TeraEval::DONT_RESOLVE;
  int rc = editStruct.recall(&probe, TeraEval::EXACT, TeraEval::QUERY, 0, 0, options, 100, rep);
  if (rc < 0)
    return fail_item(__LINE__,
                     "editStruct.recall(&probe, TeraEval::EXACT, TeraEval::QUERY, 0, 0, 13, 100, rep)",
                     rc);
  probe.high_first();
  const TeraCandGroup* best = probe.get_first_group();
  const VInt entry =
      best != nullptr && best->candList != nullptr ? best->candList->single_entry() : -1;
  if (entry >= 0) {
    if (instExt->add_hit(base_id, static_cast<Large>(entry)) < 0)
      return fail_item(__LINE__, "instExt->add_hit(base_id, entry)");
    return base_id;
  }
  if (instExt->append_item(base_id, text) == FM_NONE)
    return fail_item(__LINE__, "instExt->append_item(base_id, entry_str)");
  return base_id;
}

char* DimeEditDictMethod::show(Large base_id, ZodAttach* at) const {
  if (at == nullptr) return nullptr;
  // The texts lie in `at`, which the caller owns.
  if (instant_on() && base_id >= instExt->get_first_base_id()) {
    const Large entry = instExt->get_item(base_id);
    if (entry == FM_NONE) return nullptr;
    if (entry < instExt->get_first_method_id())
      return const_cast<char*>(editStruct.get_entry(entry, at));
    return const_cast<char*>(instExt->get_entry(entry, at));
  }
  return const_cast<char*>(editStruct.get_string(base_id, at));
}

void DimeEditDictMethod::add_static_strings(TeraResult* result) const {
  if (editStruct.get_string_handle() == nullptr) return;
  for (TeraCandGroup* g = result->get_first_group(); g != nullptr; g = g->nextGroup)
    for (TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
      if (c->repString != nullptr) continue;
      const VInt slot = c->single_entry();
      if (slot >= 0) c->repString = editStruct.get_entry(static_cast<Large>(slot), result);
    }
}

int DimeEditDictMethod::join_instant_hits(TeraResult* result, TeraEval::Mode mode,
                                          TeraEval::Model model, int options, int orig_weight,
                                          ZodReporter* rep) const {
  TeraResult inst_result(result->get_string(), result);
  TeraQuery* query = result->get_query();
  if (query != nullptr) inst_result.add_query(query->ref(), 0);
  inst_result.use_collection();
  int rc = instExt->recall(&inst_result, mode, model, options, orig_weight, rep);
  if (rc < 0) return rc;
  add_static_strings(result);
  result->add_cands_from(&inst_result);
  // Entries below the extension's first entry number come from the hit
  // lists, the others from the extension; a static entry may have both.
  result->resolve_ext(editStruct.get_info_handle(), instExt->get_info_handle());
  return 0;
}

int DimeEditDictMethod::join_instant_edges(TeraScanGraph* graph, TeraSplitResult* split,
                                           int options, int orig_weight) const {
  TeraScanGraph* inst_graph =
      new TeraScanGraph(graph->get_options(), graph->get_orig_query(), graph->get_min_value(),
                        graph->get_num_cands(), graph->get_max_dist(),
                        graph->get_default_origin_id());
  inst_graph->init(split, TeraScanGraph::NO_ORIGIN, 0);
  int rc = instExt->scan(inst_graph, TeraEval::REDUNDANT, options, split, orig_weight);
  if (rc < 0) {
    inst_graph->unref();
    return rc;
  }
  for (int n = 0; n < graph->get_num_nodes(); ++n)
    for (TeraScanGraph::Edge* e = graph->get_node(n)->get_first_edge(); e != nullptr;
         e = e->get_next())
      if (e->hitResult != nullptr) add_static_strings(e->hitResult);
  graph->merge_edges(inst_graph);
  inst_graph->unref();
  graph->clear_resolved();
  graph->resolve_ext(editStruct.get_info_handle(), instExt->get_info_handle());
  return 0;
}
