#include "kernel/dime/dime_street_method_extension.h"

#include <cstring>
#include <memory>

#include "kernel/dime/dime_method_common.h"
#include "kernel/tera/tera_auto_recall_basic.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_time.h"

namespace {

const char kFile[] = "dime_street_method_extension";

// Weight of the literal pass of a stem scan, as in the method's own scan.
constexpr int kStemWeight = 100;

constexpr uint32_t kUnset = 0xFFFFFFFFU;

// The token string of a text under the map; empty when it has no tokens.
const Token* tokens_of(const TeraMap* map, const char* text, ZodAttach* at) {
  static const Token none[1] = {0};
  const Token* tokens = map != nullptr ? map->convert(text, true, at) : nullptr;
  return tokens != nullptr ? tokens : none;
}

bool same_tokens(const Token* a, const Token* b) {
  return std::strcmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b)) == 0;
}

}  // namespace

DimeStreetMethodExt::DimeStreetMethodExt(ZodFileMapMem* mem, Large first_base_id, Large first_stem_id,
                                         const TeraMap* auto_map)
    : stemAuto(auto_map, mem, TeraAutoInstant::CREATE_INST_BACK_AUTO, nullptr),
      stringStore(mem, first_base_id),
      stemStrings(mem, first_stem_id),
      affixByBaseId(mem, INT_BLOCK_SIZE, -1),
      // Keyed from 0: records of stems the built method knows are listed too.
      baseIdByStem(mem, 0),
      stemByBaseId(mem, INT_BLOCK_SIZE, -1),
      firstBaseId(first_base_id),
      wordMap(auto_map != nullptr ? auto_map : TeraMap::get_ident_map()) {}

DimeStreetMethodExt::~DimeStreetMethodExt() = default;

// ---------------------------------------------------------------- items

int DimeStreetMethodExt::create() {
  if (stemAuto.ext_create() < 0) return dime_fail(kFile, __LINE__, "stemAuto.ext_create()");
  if (stringStore.create() < 0) return dime_fail(kFile, __LINE__, "stringStore.create()");
  if (stemStrings.create() < 0) return dime_fail(kFile, __LINE__, "stemStrings.create()");
  if (affixByBaseId.create() < 0) return dime_fail(kFile, __LINE__, "affixByBaseId.create()");
  if (baseIdByStem.create() < 0) return dime_fail(kFile, __LINE__, "baseIdByStem.create()");
  if (stemByBaseId.create() < 0) return dime_fail(kFile, __LINE__, "stemByBaseId.create()");
  return 0;
}

int DimeStreetMethodExt::load() {
  if (stemAuto.ext_load() < 0) return dime_fail(kFile, __LINE__, "stemAuto.ext_load()");
  if (stringStore.load() < 0) return dime_fail(kFile, __LINE__, "stringStore.load()");
  if (stemStrings.load() < 0) return dime_fail(kFile, __LINE__, "stemStrings.load()");
  if (affixByBaseId.load() < 0) return dime_fail(kFile, __LINE__, "affixByBaseId.load()");
  if (baseIdByStem.load() < 0) return dime_fail(kFile, __LINE__, "baseIdByStem.load()");
  if (stemByBaseId.load() < 0) return dime_fail(kFile, __LINE__, "stemByBaseId.load()");
  return 0;
}

// ---------------------------------------------------------------- writer

Large DimeStreetMethodExt::append_stem(const char* stem) {
  if (stem == nullptr) return dime_fail(kFile, __LINE__, "stem != nullptr"), FM_NONE;
  const Large id = stemStrings.append_string(stem);
  if (id == FM_NONE) return dime_fail(kFile, __LINE__, "stemStrings.append_string(stem)"), FM_NONE;
  // A stem without tokens can never be recalled; the automaton refuses it.
  ZodAttach at;
  if (*tokens_of(wordMap, stem, &at) == 0) return id;
  if (stemAuto.append_entry(id, stem) == FM_NONE)
    return dime_fail(kFile, __LINE__, "stemAuto.append_entry(stem_id, stem)"), FM_NONE;
  return id;
}

int DimeStreetMethodExt::append_item(StreetItem* item, Large base_id) {
  if (item == nullptr || item->streetName == nullptr)
    return dime_fail(kFile, __LINE__, "item->streetName != nullptr");
  const Large index = array_index(base_id);
  Large next = next_base_id();
  // The name's id must be base_id: a lower one is taken.
  if (index == FM_NONE || base_id < next) return dime_fail(kFile, __LINE__, "base_id >= stringStore next id");
  for (; next < base_id; ++next)
    if (stringStore.append_string("") != next) return dime_fail(kFile, __LINE__, "stringStore.append_string(\"\")");
  if (stringStore.append_string(item->streetName) != base_id)
    return dime_fail(kFile, __LINE__, "stringStore.append_string(item->streetName)");

  if (item->stemId == kUnset && item->stemString != nullptr) {
    const Large stem_id = append_stem(item->stemString);
    if (stem_id == FM_NONE) return dime_fail(kFile, __LINE__, "append_stem(item->stemString)");
    item->stemId = stem_id;
  }
  if (affixByBaseId.set(index, static_cast<int>(item->affixId)) < 0)
    return dime_fail(kFile, __LINE__, "affixByBaseId.set(index, item->affixId)");
  if (item->stemId != kUnset && baseIdByStem.append(item->stemId, base_id) < 0)
    return dime_fail(kFile, __LINE__, "baseIdByStem.append(item->stemId, base_id)");
  if (stemByBaseId.set(index, static_cast<int>(item->stemId)) < 0)
    return dime_fail(kFile, __LINE__, "stemByBaseId.set(index, item->stemId)");
  return 0;
}

int DimeStreetMethodExt::add_stem_alias(const char* stem, const char* alias, int penalty) {
  if (stem == nullptr || alias == nullptr) return dime_fail(kFile, __LINE__, "stem != nullptr && alias != nullptr");
  if (std::strcmp(stem, alias) == 0) return 0;
  ZodAttach at;
  const Token* stem_tokens = tokens_of(wordMap, stem, &at);
  const Token* alias_tokens = tokens_of(wordMap, alias, &at);
  // One automaton entry already: a pair would only link it to itself.
  // Without tokens either side has no entry to link.
  if (*stem_tokens == 0 || *alias_tokens == 0 || same_tokens(stem_tokens, alias_tokens)) return 0;
  if (!stemStrings.contains(alias) && append_stem(alias) == FM_NONE)
    return dime_fail(kFile, __LINE__, "append_stem(alias)");
  if (stemAuto.insert_alias_pair(stem, alias, penalty) < 0)
    return dime_fail(kFile, __LINE__, "stemAuto.insert_alias_pair(stem, alias, penalty)");
  if (stemAuto.insert_alias_pair(alias, stem, penalty) < 0)
    return dime_fail(kFile, __LINE__, "stemAuto.insert_alias_pair(alias, stem, penalty)");
  return 0;
}

// ---------------------------------------------------------------- lookups

Large DimeStreetMethodExt::array_index(Large base_id) const {
  return base_id < firstBaseId || base_id == FM_NONE ? FM_NONE : base_id - firstBaseId;
}

char* DimeStreetMethodExt::get_street_string(Large base_id, ZodAttach* at) const {
  return stringStore.get_string_copy(base_id, at);
}

char* DimeStreetMethodExt::get_street_string_copy(Large base_id, ZodAttach* at) const {
  return stringStore.get_string_copy(base_id, at);
}

char* DimeStreetMethodExt::get_stem_string(Large stem_id, ZodAttach* at) const {
  return stemStrings.get_string_copy(stem_id, at);
}

int DimeStreetMethodExt::get_stem_id(Large base_id) const {
  const Large index = array_index(base_id);
  return index == FM_NONE ? -1 : stemByBaseId.get(index);
}

int DimeStreetMethodExt::get_affix_id(Large base_id) const {
  const Large index = array_index(base_id);
  return index == FM_NONE ? -1 : affixByBaseId.get(index);
}

Large DimeStreetMethodExt::get_stem_id(const char* stem) const {
  if (stem == nullptr) return FM_NONE;
  ZodAttach at;
  Large* infos = nullptr;
  const int n = stemAuto.get_infos_in_open_snapshot(stem, &infos, &at);
  return n > 0 && infos != nullptr ? infos[0] : FM_NONE;
}

TeraAliasList DimeStreetMethodExt::get_alias_list(Large stem_id, ZodAttach* at) const {
  return stemAuto.get_alias_list(stem_id, at);
}

// ---------------------------------------------------------------- recall

int DimeStreetMethodExt::scan_stems(TeraScanGraph* stem_graph, const TeraSplitResult* split_res, int max_edit,
                                    bool detect, bool complete) const {
  ZodTimeSection section("SCAN_INSTANT_STEMS");
  if (stem_graph == nullptr || split_res == nullptr)
    return dime_fail(kFile, __LINE__, "stem_graph != nullptr && split_res != nullptr");
  auto inst_graph = std::make_unique<TeraScanGraph>(stem_graph, false);
  time_analysis_print(0, 0, "Scanning on graph for stems with %d number of nodes", split_res->numNodes);
  int options = complete ? TeraAutoRecall::COMPLETE_QUERY : 0;
  if (detect) {
    // The aliases are added once, below: a scan that added them as well
    // would add the aliases of aliases there.
    options |= (int)TeraEval::NO_ALIAS | (int)TeraEval::DONT_RESOLVE;
    if (stemAuto.scan(inst_graph.get(), TeraEval::REDUNDANT, options, max_edit, kStemWeight, split_res) < 0)
      return dime_fail(kFile, __LINE__,
                       "stemAuto.scan(&inst_graph, TeraEval::REDUNDANT, options, max_edit, 100, split_res)");
    if (stemAuto.add_aliases(inst_graph.get(), 0) < 0)
      return dime_fail(kFile, __LINE__, "stemAuto.add_aliases(&inst_graph, 0)");
  } else {
    options |= (int)TeraAutoRecallBasic::KEEP_FULL_GRAPH | (int)TeraEval::NO_ALIAS | (int)TeraEval::DONT_RESOLVE;
    if (stemAuto.scan(inst_graph.get(), TeraEval::REDUNDANT, options, max_edit, kStemWeight, split_res) < 0)
      return dime_fail(kFile, __LINE__,
                       "stemAuto.scan(&inst_graph, TeraEval::REDUNDANT, options, max_edit, 100, split_res)");
    for (int n = 0; n < inst_graph->get_num_nodes(); ++n)
      for (TeraScanGraph::Edge* e = inst_graph->get_node(n)->get_first_edge(); e != nullptr; e = e->get_next()) {
        TeraResult* result = e->get_result();
        if (result != nullptr && stemAuto.add_aliases(result, 0) < 0)
          return dime_fail(kFile, __LINE__, "stemAuto.add_aliases(result, 0)");
      }
  }
  if (stemAuto.resolve(inst_graph.get()) < 0) return dime_fail(kFile, __LINE__, "stemAuto.resolve(&inst_graph)");
  inst_graph->remove_empty_edges();
  TeraScanGraph::merge_graphs(stem_graph, inst_graph.release());
  return 0;
}

int DimeStreetMethodExt::resolve_stem_graph(TeraScanGraph* graph, const ZodIdMap* main_info) const {
  if (graph == nullptr) return dime_fail(kFile, __LINE__, "graph != nullptr");
  graph->clear_resolved();
  if (graph->resolve_ext(main_info, &baseIdByStem) < 0)
    return dime_fail(kFile, __LINE__, "graph->resolve_ext(main_info, &baseIdByStem)");
  return 0;
}

int DimeStreetMethodExt::set_from_limit(Large base_id) {
  stringStore.set_from_limit(base_id);
  // The lists hold base ids: the records below the limit drop out of recall.
  baseIdByStem.set_from_limit(base_id);
  return 0;
}

// ---------------------------------------------------------------- snapshots

int DimeStreetMethodExt::snapshot_len() const {
  return stemAuto.snapshot_len() + stringStore.snapshot_len() + stemStrings.snapshot_len() +
         baseIdByStem.snapshot_len();
}

int DimeStreetMethodExt::create_snapshot(SnapshotIter* iter) const {
  int n = stemAuto.create_snapshot(iter);
  n += stringStore.create_snapshot(iter);
  n += stemStrings.create_snapshot(iter);
  return n + baseIdByStem.create_snapshot(iter);
}

int DimeStreetMethodExt::activate_snapshot(SnapshotIter* iter) {
  int n = stemAuto.activate_snapshot(iter);
  n += stringStore.activate_snapshot(iter);
  n += stemStrings.activate_snapshot(iter);
  return n + baseIdByStem.activate_snapshot(iter);
}

int DimeStreetMethodExt::release_snapshot() {
  if (stemAuto.release_snapshot() < 0) return dime_fail(kFile, __LINE__, "stemAuto.release_snapshot()");
  if (stringStore.release_snapshot() < 0) return dime_fail(kFile, __LINE__, "stringStore.release_snapshot()");
  if (stemStrings.release_snapshot() < 0) return dime_fail(kFile, __LINE__, "stemStrings.release_snapshot()");
  if (baseIdByStem.release_snapshot() < 0) return dime_fail(kFile, __LINE__, "baseIdByStem.release_snapshot()");
  return 0;
}

int DimeStreetMethodExt::clean_snapshot(SnapshotIter* iter) {
  int n = stemAuto.clean_snapshot(iter);
  n += stringStore.clean_snapshot(iter);
  n += stemStrings.clean_snapshot(iter);
  return n + baseIdByStem.clean_snapshot(iter);
}
