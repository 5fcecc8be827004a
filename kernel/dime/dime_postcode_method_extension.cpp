#include "kernel/dime/dime_postcode_method_extension.h"

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "kernel/tera/tera_instant_auto_data.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_report.h"

namespace {

const char kFile[] = "dime_postcode_extension";

int fail(int line, const char* statement) { return zod_error(kFile, line, statement, -1, 0, -1); }

// The text a candidate shows: "%%%UNDEF%%%" for null, "-BLANK-" for empty.
std::string shown(const TeraCand* cand) { return TeraCand::shown(cand->get_string()); }

}  // namespace

Large AutoIdCountShare::magic() {
  static const Large code = static_cast<Large>(magic_number("AIDCN"));
  return code;
}

DimePostCodeExt::DimePostCodeExt(ZodFileMapMem* mem, Large num_items, Large num_infos,
                                 const TeraMap* tera_map, int build_options)
    : mapMem(mem),
      instAuto(tera_map, mem, build_options, nullptr),
      autoToBase(mem, 0),
      baseToAuto(mem, 0),
      aliasIndicator(mem, BLOCK_SIZE, UNSET_ID),
      postcodeMap(tera_map),
      firstItemId(num_items),
      firstBaseId(num_infos) {}

DimePostCodeExt::~DimePostCodeExt() = default;

int DimePostCodeExt::create() {
  isValid = false;
  if (mapMem == nullptr) return fail(__LINE__, "mapMem");
  if (instAuto.ext_create() < 0) return fail(__LINE__, "instAuto.ext_create()");
  if (autoToBase.create() < 0) return fail(__LINE__, "autoToBase.create()");
  if (baseToAuto.create() < 0) return fail(__LINE__, "baseToAuto.create()");
  if (aliasIndicator.create() < 0) return fail(__LINE__, "aliasIndicator.create()");
  volatile AutoIdCountShare* counter = mapMem->create_item<AutoIdCountShare>();
  if (counter == nullptr)
    return fail(__LINE__, "sharedAutoId = mapMem->create_item<AutoIdCountShare>()");
  counter->init(AutoIdCountShare::magic(), sizeof(AutoIdCountShare));
  sharedAutoId = counter;
  isValid = true;
  return 0;
}

int DimePostCodeExt::load() {
  isValid = false;
  if (mapMem == nullptr) return fail(__LINE__, "mapMem");
  if (instAuto.ext_load() < 0) return fail(__LINE__, "instAuto.ext_load()");
  if (autoToBase.load() < 0) return fail(__LINE__, "autoToBase.load()");
  if (baseToAuto.load() < 0) return fail(__LINE__, "baseToAuto.load()");
  if (aliasIndicator.load() < 0) return fail(__LINE__, "aliasIndicator.load()");
  sharedAutoId = mapMem->attach_item<AutoIdCountShare>();
  if (sharedAutoId == nullptr)
    return fail(__LINE__, "sharedAutoId = mapMem->attach_item<AutoIdCountShare>()");
  isValid = true;
  return 0;
}

// ---------------------------------------------------------------- writing

int DimePostCodeExt::append_item(Large base_id, const char* item_str) {
  if (!isValid || item_str == nullptr || postcodeMap == nullptr)
    return fail(__LINE__, "isValid && item_str");
  ZodAttach at;
  // Glob characters are taken literally: a stored postcode has none.
  const char* postcode = postcodeMap->normalize(item_str, true, &at);
  if (postcode == nullptr) return fail(__LINE__, "postcode = normalize(item_str)");
  if (insert_postcode(base_id, postcode, POSTCODE_ID) < 0)
    return fail(__LINE__, "insert_postcode(base_id, postcode, 0)");
  if (postcode[0] == '0' && std::strlen(postcode) >= 3 &&
      insert_postcode(base_id, postcode + 1, ALIAS_ID) < 0)
    return fail(__LINE__, "insert_postcode(base_id, leading_zero_alias, 1)");
  return 0;
}

Large DimePostCodeExt::draw_auto_id() {
  Large last = shared_load_acquire(&sharedAutoId->lastAutoId);
  for (;;) {
    if (last >= FM_NONE - 1) return FM_NONE;
    const Large seen = zod_compare_and_swap(&sharedAutoId->lastAutoId, last + 1, last);
    if (seen == last) return last + 1;
    last = seen;
  }
}

int DimePostCodeExt::insert_postcode(Large base_id, const char* postcode_str, IdType id_type) {
  if (!isValid || postcode_str == nullptr) return -1;
  // Ids stored before, whatever snapshot this process has active.
  ZodAttach at;
  Large* known = nullptr;
  const int num_known = instAuto.get_infos_in_open_snapshot(postcode_str, &known, &at);
  if (num_known > 2) {
    ZodReporter::ev_wprintf(ZodReporter::use_default(), "ambiguous auto ids in postcode extension");
    return -1;
  }
  Large auto_id = FM_NONE;
  for (int i = 0; i < num_known && known != nullptr; ++i)
    if (aliasIndicator.get(known[i]) == id_type) {
      auto_id = known[i];
      break;
    }
  const bool is_new = auto_id == FM_NONE;
  if (is_new) {
    auto_id = draw_auto_id();
    if (auto_id == FM_NONE) return fail(__LINE__, "draw_auto_id()");
    if (instAuto.append_entry(auto_id, postcode_str) == FM_NONE)
      return fail(__LINE__, "instAuto.append_entry(orig_auto_id, postcode_str)");
  }
  if (autoToBase.append(auto_id, base_id) < 0) return fail(__LINE__, "autoToBase.append(auto_id, base_id)");
  if (baseToAuto.append(base_id, auto_id) < 0) return fail(__LINE__, "baseToAuto.append(base_id, auto_id)");
  // The kind's array raises its count only after the kind is written.
  if (is_new && aliasIndicator.set(auto_id, static_cast<unsigned char>(id_type)) < 0)
    return fail(__LINE__, "aliasIndicator.set(auto_id, id_type)");
  return 0;
}

// ---------------------------------------------------------------- reading

TeraResult* DimePostCodeExt::resolve_auto_to_base(TeraResult* auto_result) const {
  if (auto_result == nullptr) return nullptr;
  auto result = std::make_unique<TeraResult>(auto_result->queryString, auto_result);
  auto_result->high_first();
  std::string text;
  for (TeraCandGroup* group = auto_result->candGroups; group != nullptr; group = group->nextGroup) {
    const int quality = group->candValue;
    for (TeraCand* cand = group->candList; cand != nullptr; cand = cand->nextCand) {
      if (!cand->has_values()) continue;
      for (TeraCand::Info it(cand); it.infoArray != nullptr; it.next()) {
        const Large auto_id = it.get();
        if (!result->accept(quality)) continue;
        const Large* ids = nullptr;
        const Large n = autoToBase.get_forward(auto_id, &ids, result.get());
        if (n == FM_NONE || n == 0 || n > static_cast<Large>(INT_MAX) || ids == nullptr) continue;
        const std::string string = shown(cand);
        if (aliasIndicator.get(auto_id) == ALIAS_ID) {
          // An empty artificial collection marks the alias hit.
          result->add(quality, TeraCand::create_collection_cand(nullptr, 0, nullptr));
          text = "0" + string.substr(0, string.find('|')) + "|" + string;
        } else {
          text = string;
        }
        result->add(quality, new TeraCand(static_cast<int>(n), ids, result->attach(text.c_str())));
      }
    }
  }
  result->set_resolved();
  return result.release();
}

int DimePostCodeExt::resolve_auto_to_base(TeraScanGraph* graph) const {
  if (graph == nullptr) return -1;
  for (int n = 0; n < graph->get_num_nodes(); ++n)
    for (TeraScanGraph::Edge* edge = graph->get_node(n)->get_first_edge(); edge != nullptr;
         edge = edge->get_next()) {
      TeraResult* old = edge->get_result();
      if (old == nullptr) continue;
      edge->replace_result(resolve_auto_to_base(old));
    }
  graph->set_resolved();
  return 0;
}

int DimePostCodeExt::merge(TeraResult* result, TeraResult* inst_result) {
  if (result == nullptr) return -1;
  if (inst_result == nullptr) return 0;
  // The moved candidates' strings and arrays live in inst_result's memory.
  result->merge(inst_result);
  inst_result->high_first();
  for (TeraCandGroup* group = inst_result->candGroups; group != nullptr; group = group->nextGroup) {
    TeraCand* next;
    for (TeraCand* cand = group->detach_cand_list(); cand != nullptr; cand = next) {
      next = cand->nextCand;
      cand->nextCand = nullptr;
      result->add(group->candValue, cand);
    }
    group->numCands = 0;
  }
  return 0;
}

Large DimePostCodeExt::get_num_items() const {
  if (instAuto.forwardAutoData == nullptr) return FM_NONE;
  const VInt paths = instAuto.forwardAutoData->get_num_paths();
  return paths > 0 ? static_cast<Large>(paths - 1) : 0;
}

char* DimePostCodeExt::get_item_string(Large item_id, ZodAttach* at) const {
  if (item_id < firstItemId) return nullptr;
  const Large auto_id = item_id - firstItemId + 1;
  if (auto_id > static_cast<Large>(INT_MAX)) return nullptr;
  return instAuto.get_string(static_cast<int>(auto_id), at);
}

int DimePostCodeExt::set_from_limit(Large base_id) {
  autoToBase.set_from_limit(base_id);
  instAuto.set_from_limit(0);
  return 0;
}

// ---------------------------------------------------------------- snapshots

int DimePostCodeExt::snapshot_len() const {
  return instAuto.snapshot_len() + autoToBase.snapshot_len() + baseToAuto.snapshot_len();
}

int DimePostCodeExt::create_snapshot(SnapshotIter* iter) const {
  int n = instAuto.create_snapshot(iter);
  n += autoToBase.create_snapshot(iter);
  return n + baseToAuto.create_snapshot(iter);
}

int DimePostCodeExt::activate_snapshot(SnapshotIter* iter) {
  int n = instAuto.activate_snapshot(iter);
  n += autoToBase.activate_snapshot(iter);
  return n + baseToAuto.activate_snapshot(iter);
}

int DimePostCodeExt::release_snapshot() {
  if (instAuto.release_snapshot() < 0) return fail(__LINE__, "instAuto.release_snapshot()");
  if (autoToBase.release_snapshot() < 0) return fail(__LINE__, "autoToBase.release_snapshot()");
  if (baseToAuto.release_snapshot() < 0) return fail(__LINE__, "baseToAuto.release_snapshot()");
  return 0;
}

int DimePostCodeExt::clean_snapshot(SnapshotIter* iter) {
  int n = instAuto.clean_snapshot(iter);
  n += autoToBase.clean_snapshot(iter);
  return n + baseToAuto.clean_snapshot(iter);
}
