#include "kernel/dime/dime_street_alias_gen.h"

#include <memory>

#include "kernel/dime/dime_method_common.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/zod_except.h"

namespace {

const char kFile[] = "dime_street_method";

// The alias automaton of the generator: capacity 100, no options.
constexpr int kCapacity = 100;

}  // namespace

// ---------------------------------------------------------------- lists

int street_alias_link(ZodBulk* bulk, BMap<ZodBulk::List*>* lists, Large from, Large to, int penalty) {
  ZodBulk::List** slot = lists->insert((VInt)from);
  if (bulk->inc(*slot, to) == nullptr || bulk->inc(*slot, (Large)penalty) == nullptr)
    return dime_fail(kFile, __LINE__, "zodBulk.inc(list, id)");
  return 0;
}

TeraAliasMap* street_alias_map(BMap<ZodBulk::List*>* lists) {
  if (lists->size() == 0) return nullptr;
  auto map = std::make_unique<TeraAliasMap>();
  if (map->build(lists, nullptr) < 0) return dime_fail_null(kFile, __LINE__, "map->build(lists, nullptr)");
  return map.release();
}

// ---------------------------------------------------------------- reader

int StreetIndexReader::get_line(const char** string, Large* info, VInt* line_num) {
  while (nextLine < (Large)stringsIndex->numEntry) {
    const Large line = nextLine++;
    const char* text = stringsIndex->get_line(line, nullptr);
    // Line 0 is the empty stem or affix, which no automaton holds.
    if (text == nullptr || text[0] == 0) continue;
    *string = text;
    *info = line;
    *line_num = (VInt)line;
    return 1;
  }
  return 0;
}

VInt StreetIndexReader::get_estimate() { return (VInt)stringsIndex->numEntry; }

// ---------------------------------------------------------------- generator

StreetAliasGenerator::StreetAliasGenerator(const TeraMap* map, const TeraIndex* index,
                                           const char* alias_file, ZodReporter* rep)
    : autoMap(map), zodBulk(10000), teraAuto(map, nullptr), stringsIndex(index),
      aliasFile(alias_file) {
  StreetIndexReader reader(index);
  isReady = teraAuto.make(&reader, map, kCapacity, 0, rep ? rep : ZodReporter::null(), nullptr,
                          nullptr) >= 0;
  if (!isReady) dime_fail(kFile, __LINE__, "teraAuto.make(&reader, map, 100, 0, rep, nullptr, nullptr)");
}

int StreetAliasGenerator::find_stems(const char* text, std::vector<Large>* ids) const {
  ids->clear();
  if (text == nullptr || text[0] == 0 || !isReady) return 0;
  TeraResult result(text, 255, 250, 255, nullptr);
  if (teraAuto.exact(&result, TeraEval::NO_GLOB) < 0)
    return dime_fail(kFile, __LINE__, "teraAuto.exact(&result, TeraEval::NO_GLOB)");
  if (!result.is_resolved() && teraAuto.resolve(&result) < 0)
    return dime_fail(kFile, __LINE__, "teraAuto.resolve(&result)");
  for (const TeraCandGroup* g = result.get_first_group(); g != nullptr; g = g->nextGroup)
    for (const TeraCand* c = g->candList; c != nullptr; c = c->nextCand) {
      const Large* values = nullptr;
      const int n = c->has_values() ? c->get(&values) : 0;
      for (int i = 0; i < n; ++i)
        if (values[i] < (Large)stringsIndex->numEntry) ids->push_back(values[i]);
    }
  return 0;
}

int StreetAliasGenerator::generate_aliases() {
  if (aliasFile == nullptr) return 0;
  if (!isReady) return -1;
  std::unique_ptr<TeraAliasFileReader> reader;
  try {
    reader = std::make_unique<TeraAliasFileReader>(aliasFile);
  } catch (const ZodException&) {
    return dime_fail(kFile, __LINE__, "TeraAliasFileReader(aliasFile)");
  }
  std::vector<Large> sources, targets;
  const char* to = nullptr;
  const char* from = nullptr;
  VInt line = 0;
  int rc;
  while ((rc = reader->read_entry(&to, &from, &aliasPenalty, &line)) >= 1) {
    if (to == nullptr || from == nullptr || to[0] == 0 || from[0] == 0) continue;
    fromString = from;
    toString = to;
    if (find_stems(fromString, &sources) < 0 || find_stems(toString, &targets) < 0) return -1;
    for (Large s : sources) {
      fromId = s;
      for (Large t : targets) {
        toId = t;
        if (link(&aliasMap, fromId, toId, aliasPenalty) < 0 ||
            link(&revAliasMap, toId, fromId, aliasPenalty) < 0)
          return -1;
      }
    }
  }
  fromString = toString = nullptr;
  if (rc < 0) return dime_fail(kFile, __LINE__, "reader->read_entry(&to, &from, &penalty, &line)");
  return 0;
}

int StreetAliasGenerator::generate_additional_aliases(const std::pair<const char*, int>& alias,
                                                      Large orig_id) {
  std::vector<Large> found;
  if (find_stems(alias.first, &found) < 0) return -1;
  aliasPenalty = alias.second;
  toId = orig_id;
  for (Large id : found) {
    // A shortened form that reads as the stem itself links nothing.
    if (id == orig_id) continue;
    fromId = id;
    if (link(&aliasMap, fromId, toId, aliasPenalty) < 0 ||
        link(&aliasMap, toId, fromId, aliasPenalty) < 0 ||
        link(&revAliasMap, fromId, toId, aliasPenalty) < 0 ||
        link(&revAliasMap, toId, fromId, aliasPenalty) < 0)
      return -1;
  }
  return 0;
}

TeraAliasMap* StreetAliasGenerator::get_stem_alias_map() { return street_alias_map(&aliasMap); }

TeraAliasMap* StreetAliasGenerator::get_reversed_alias_map() { return street_alias_map(&revAliasMap); }
