#include "kernel/dime/dime_street_method.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "kernel/dime/dime_method_common.h"
#include "kernel/dime/dime_street_alias_gen.h"
#include "kernel/tera/tera_collation.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_street_abbrev.h"
#include "kernel/tera/tera_street_graph.h"
#include "kernel/zod/zod_btree.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_report.h"

namespace {

const char kFile[] = "dime_street_method";
const char kSeparators[] = " -";

// Automata of stems and affixes: capacity 99, with back automata so that
// suffixes inside words are found.
constexpr int kAutoCapacity = 99;

DastBaseMethod* construct_method() { return new DimeStreetMethod; }

MagicConstructor<DastBaseMethod> street_method_constructor(construct_method);
ZodOptionsParser* const kBuildRegistered =
    dast_build_options_parser("STREET", DimeStreetMethod::get_build_parser());

bool is_empty_option(const char* text) {
  return text == nullptr || text[0] == 0 || (text[0] == '{' && text[1] == '}' && text[2] == 0);
}

// The converted form of a text under the map: the key affixes are grouped by.
std::string converted(const TeraMap& map, const char* text) {
  ZodAttach at;
  const Token* tokens = map.convert(text, true, &at);
  return tokens != nullptr ? std::string(reinterpret_cast<const char*>(tokens)) : std::string();
}

// A tree of id lists whose keys are passed through the map first; a key not
// entered answers the empty list.
class TransformedStringTree {
public:
  explicit TransformedStringTree(const TeraMap* map) : transformMap(map) {}

  void append(const char* key, Large id) { lists[converted(*transformMap, key)].push_back(id); }
  const std::vector<Large>& get(const char* key) const {
    auto found = lists.find(converted(*transformMap, key));
    return found == lists.end() ? empty : found->second;
  }

private:
  const TeraMap* transformMap;
  std::map<std::string, std::vector<Large>> lists;
  std::vector<Large> empty;
};

// Lists of (id, penalty) pairs per key, made into an alias map.
class AliasLists {
public:
  AliasLists() : bulk(1000) {}

  int add(Large key, Large id, int penalty) { return street_alias_link(&bulk, &lists, key, id, penalty); }
  // A new map (the caller's); null without lists. `*failed` when the map
  // could not be built.
  TeraAliasMap* make(bool* failed) {
    TeraAliasMap* map = street_alias_map(&lists);
    *failed = map == nullptr && lists.size() > 0;
    return map;
  }

private:
  ZodBulk bulk;
  BMap<ZodBulk::List*> lists;
};

// An automaton over the lines of a string table, with the aliases of a map
// listed back as string pairs from the same table.
class AutomatonBuilder {
public:
  AutomatonBuilder(const TeraIndex* table, const TeraAliasMap* aliases) : reader(table) {
    if (aliases != nullptr)
      aliasReader = std::make_unique<AliasMapReader>(
          aliases, [table](unsigned id, ZodAttach* at) { return table->get_line(id, at); });
  }
  int build_automaton(TeraAuto* automaton, const TeraMap* map, ZodReporter* rep) {
    return automaton->make(&reader, map, kAutoCapacity, TeraAuto::BIDIRECT, rep, aliasReader.get(), nullptr);
  }

private:
  StreetIndexReader reader;
  std::unique_ptr<AliasMapReader> aliasReader;
};

// A table of plain lines with the collation a read gives a table saved
// without one, so that a read table saves the bytes of the built one.
int make_lines(TeraIndex* table, Large n, const char* const* lines, ZodReporter* rep) {
  if (table->make(n, lines, false, 0, rep) < 0) return -1;
  table->colFacet = TeraCollation::factory("ascii");
  return table->colFacet != nullptr ? 0 : -1;
}

// A string table of a sorted set of texts; line 0 is the empty text.
int make_table(TeraIndex* table, const std::set<std::string>& texts, ZodReporter* rep) {
  std::vector<const char*> lines;
  lines.reserve(texts.size());
  for (const std::string& text : texts) lines.push_back(text.c_str());
  return make_lines(table, (Large)lines.size(), lines.data(), rep);
}

// The readings of a graph: the stem and affix as written.
struct Reading {
  std::string stem;
  std::string affix;
};

// The first record id of an exact entry of the automaton; -1 when none.
Large first_info(const TeraAuto& automaton, const char* text) {
  if (text == nullptr || text[0] == 0 || !automaton.has_data()) return (Large)-1;
  int num_infos = 0;
  const Large* infos = nullptr;
  if (automaton.get_infos(text, &num_infos, &infos) <= 0 || num_infos <= 0 || infos == nullptr)
    return (Large)-1;
  return infos[0];
}

}  // namespace

int DimeStreetMethod_init() { return 1; }

// The transient state of one build.
struct DimeStreetMethod::Build {
  ZodReporter* rep = nullptr;
  std::vector<std::unique_ptr<StreetGraph>> graphs;  // ascending record ids
  std::vector<Large> ids;
  std::vector<Reading> readings;      // per graph: the stem and affix of its hit list
  std::vector<std::string> stems;     // stem texts, in stem id order
  std::unique_ptr<TransformedStringTree> affixTree;

  Large stem_id(const std::string& stem) const {
    auto found = std::lower_bound(stems.begin(), stems.end(), stem);
    return found != stems.end() && *found == stem ? (Large)(found - stems.begin()) : (Large)-1;
  }
};

// ---------------------------------------------------------------- object

DimeStreetMethod::DimeStreetMethod()
    : parserConfig(nullptr, nullptr),
      streetParser(nullptr, 0, nullptr, false),
      affixAuto(nullptr, nullptr),
      stemAuto(nullptr, nullptr) {}

DimeStreetMethod::DimeStreetMethod(const TeraMap* map, const TeraStreetParserConfig& config,
                                   const char* stem_alias_file, const char* affix_alias_file)
    : parserConfig(config),
      streetParser(nullptr, 0, nullptr, false),
      affixAuto(nullptr, nullptr),
      stemAuto(nullptr, nullptr) {
  stemAliasFile = stem_alias_file != nullptr ? memAt.attach(stem_alias_file) : nullptr;
  affixAliasFile = affix_alias_file != nullptr ? memAt.attach(affix_alias_file) : nullptr;
  init(map);
}

DimeStreetMethod::~DimeStreetMethod() { clean(); }

int DimeStreetMethod::magic() const { return magic_number("MSTR2"); }

ZodOptionsParser* DimeStreetMethod::get_build_parser() {
  static ZodOptionsParser* parser = [] {
    const DimeStreetMethod defaults;
    auto* p = new ZodOptionsParser();
    p->add_flag_option("alias_last_stem_only", "Keep only the last stem when generating aliases");
    p->add_flag_option("alias_unified_edge", "Create an alias edge instead of partial edges");
    p->add_flag_option("prune_any", "Allows skipping of any combination of stem parts");
    p->add_int_option("alias_abbrev_penalty", -1, "Legacy option for compatibility");
    p->add_int_option("alias_skip_penalty", -1, "Legacy option for compatibility");
    p->add_int_option("abbrev_penalty", defaults.abbrevPenalty, "Penalty for abbreviation aliases");
    p->add_int_option("skip_penalty", defaults.skipPenalty, "Penalty for skip aliases");
    p->add_int_option("skip_step_penalty", defaults.skipStepPenalty,
                      "Penalty for consequent skip aliases");
    p->add_int_option("abbrev_step_penalty", defaults.abbrevStepPenalty,
                      "Penalty for consequent abbreviation aliases");
    p->add_string_option("affix_file", nullptr, "File containing street affixes");
    p->add_string_option("grammar_file", nullptr, "File containing the street grammar");
    p->add_string_option("affix_alias_file", nullptr,
                         "File containing aliases for the affix strings");
    p->add_string_option("stem_alias_file", nullptr, "File containing aliases for street stems");
    return p;
  }();
  return parser;
}

int DimeStreetMethod::parse_options(const char* config_string) {
  ZodOptionsParser* parser = get_build_parser();
  DimeParseHold hold;
  if (parser->parse(config_string, ZodReporter::use_default()) < 0)
    return dime_fail(kFile, __LINE__, "parser->parse(config_string, rep)");
  lastStemOnly = parser->get_bool_value("alias_last_stem_only");
  unifiedSkipEdge = parser->get_bool_value("alias_unified_edge");
  pruneAny = parser->get_bool_value("prune_any");
  abbrevPenalty = parser->get_int_value("abbrev_penalty");
  skipPenalty = parser->get_int_value("skip_penalty");
  skipStepPenalty = parser->get_int_value("skip_step_penalty");
  abbrevStepPenalty = parser->get_int_value("abbrev_step_penalty");
  // The legacy options come last: each overrides both of its penalties.
  const int legacy_abbrev = parser->get_int_value("alias_abbrev_penalty");
  if (legacy_abbrev != -1) abbrevPenalty = abbrevStepPenalty = legacy_abbrev;
  const int legacy_skip = parser->get_int_value("alias_skip_penalty");
  if (legacy_skip != -1) skipPenalty = skipStepPenalty = legacy_skip;
  auto text = [parser](const char* name) -> const char* {
    const char* value = parser->get_string_value(name);
    return is_empty_option(value) ? nullptr : value;
  };
  parserConfig.init(text("affix_file"), text("grammar_file"));
  const char* stem_alias = text("stem_alias_file");
  const char* affix_alias = text("affix_alias_file");
  stemAliasFile = stem_alias != nullptr ? memAt.attach(stem_alias) : nullptr;
  affixAliasFile = affix_alias != nullptr ? memAt.attach(affix_alias) : nullptr;
  return 0;
}

int DimeStreetMethod::init(const TeraMap* map) {
  autoMap.copy(map != nullptr ? map : TeraMap::get_ident_map());
  affixAuto.init(&autoMap, nullptr);
  stemAuto.init(&autoMap, nullptr);
  return 0;
}

int DimeStreetMethod::configure_build_options(const char* config_string, TeraMap* map) {
  if (parse_options(config_string) < 0) return dime_fail(kFile, __LINE__, "parse_options(config_string)");
  return init(map);
}

int DimeStreetMethod::configure_recall_options(const char* config_string) {
  return recallOpts.apply(config_string, ZodReporter::use_default());
}

int DimeStreetMethod::reconfigure(DastBaseMethod* method) {
  if (method == nullptr || method->magic() != magic()) return -1;
  const auto* other = static_cast<const DimeStreetMethod*>(method);
  if (recallOpts.configure(&other->recallOpts) < 0)
    return dime_fail(kFile, __LINE__, "recallOpts.configure(&other->recallOpts)");
  return 0;
}

int DimeStreetMethod::set_instant_enabled(bool value) {
  if (value && instExt == nullptr) {
    ZodReporter::ev_wprintf(ZodReporter::use_default(), "Street method has no instant extension.\n");
    return -1;
  }
  instEnabled = value;
  return 0;
}

int DimeStreetMethod::instant_extend(ZodFileMapMem* mem, Large first_base_id, Large) {
  if (mem == nullptr) return dime_fail(kFile, __LINE__, "mem != nullptr");
  set_extension(new DimeStreetMethodExt(mem, first_base_id, (Large)stemStrings.numEntry, &autoMap));
  return 0;
}

int DimeStreetMethod::instant_ext_create() {
  if (instExt != nullptr && instExt->create() < 0) return dime_fail(kFile, __LINE__, "instExt->create()");
  return 0;
}

Large DimeStreetMethod::find_item_stem(const char* stem) const {
  // Line 0 of the built stems is the empty stem.
  if (stem[0] == 0 && stemStrings.numEntry > 0) return 0;
  const Large id = first_info(stemAuto, stem);
  if (id != (Large)-1) return id;
  return instExt->get_stem_id(stem);
}

int DimeStreetMethod::add_instant_stem_aliases(StreetGraph* graph, const char* stem) {
  StreetPathAbbreviator abbreviator(graph, abbrevPenalty, abbrevStepPenalty, skipPenalty, skipStepPenalty,
                                    lastStemOnly, unifiedSkipEdge, pruneAny);
  abbreviator.abbreviate();
  ZodAttach at;
  StreetEdgePath* paths = nullptr;
  const int num_paths = graph->walk(&paths, &at, pruneAny);
  // One alias per spelling, at its least penalty, in the order of the paths.
  std::vector<std::pair<std::string, int>> aliases;
  for (int p = 0; p < num_paths; ++p) {
    const char* path_stem = paths[p].get_stem(&at, false);
    const std::string text = path_stem != nullptr ? path_stem : "";
    auto same = std::find_if(aliases.begin(), aliases.end(), [&text](const auto& a) { return a.first == text; });
    if (same == aliases.end())
      aliases.emplace_back(text, paths[p].penalty);
    else
      same->second = std::min(same->second, paths[p].penalty);
  }
  for (const auto& [alias, penalty] : aliases)
    if (instExt->add_stem_alias(stem, alias.c_str(), penalty) < 0)
      return dime_fail(kFile, __LINE__, "instExt->add_stem_alias(stem, alias, penalty)");
  return 0;
}

Large DimeStreetMethod::add_instant_item(Large base_id, const char* entry_str, ZodReporter*) {
  if (instExt == nullptr) return (Large)dime_fail(kFile, __LINE__, "instExt != nullptr");
  // A missing value is stored as the empty name.
  StreetGraph graph(entry_str != nullptr ? entry_str : "");
  streetParser.parse(&graph, nullptr);
  ZodAttach at;
  StreetEdgePath* paths = nullptr;
  const int num_paths = graph.walk(&paths, &at, pruneAny);
  std::string stem;
  std::string affix;
  if (num_paths > 0) {
    const char* path_stem = paths[0].get_stem(&at, false);
    const char* path_affix = paths[0].get_affix(&at);
    stem = path_stem != nullptr ? path_stem : "";
    affix = path_affix != nullptr ? path_affix : "";
  } else {
    stem = graph.get_street_name();
  }
  StreetItem item;
  item.streetName = graph.get_street_name();
  item.stemString = stem.c_str();
  item.affixString = affix.empty() ? nullptr : affix.c_str();
  item.stemId = (uint32_t)find_item_stem(item.stemString);
  item.affixId = affix.empty() ? 0xFFFFFFFFU : (uint32_t)get_affix_id(item.affixString);
  const bool new_stem = item.stemId == 0xFFFFFFFFU;
  if (instExt->append_item(&item, base_id) < 0)
    return (Large)dime_fail(kFile, __LINE__, "instExt->append_item(&item, base_id)");
  if (new_stem && num_paths > 0 && add_instant_stem_aliases(&graph, item.stemString) < 0)
    return (Large)dime_fail(kFile, __LINE__, "add_instant_stem_aliases(&graph, stem)");
  return base_id;
}

void DimeStreetMethod::drop_alias_maps() {
  delete affixAliasMap;
  delete stemAliasMap;
  delete revAffixAliasMap;
  delete revStemAliasMap;
  affixAliasMap = stemAliasMap = revAffixAliasMap = revStemAliasMap = nullptr;
}

void DimeStreetMethod::free_affix_array() {
  if (!isMapped) delete[] affixByBaseId;
  affixByBaseId = nullptr;
}

int DimeStreetMethod::clean() {
  set_extension(nullptr);
  instEnabled = false;
  affixAuto.clean();
  stemAuto.clean();
  stringStore.clean();
  stemStrings.clean();
  affixStrings.clean();
  drop_alias_maps();
  free_affix_array();
  baseIdByStem.clean();
  numEntries = 0;
  isMapped = 0;
  return 0;
}

// ---------------------------------------------------------------- build

int DimeStreetMethod::make(TeraReader* reader, int, ZodReporter* rep, const char*) {
  if (reader == nullptr) return dime_fail(kFile, __LINE__, "reader != nullptr");
  // The automaton builds below report through the reporter unchecked.
  if (rep == nullptr) rep = ZodReporter::null();
  clean();
  Build build;
  build.rep = rep;

  ZodReporter::psect(rep, 5, "Prepare Affixes");
  if (prepare_affixes(&build) < 0) return dime_fail(kFile, __LINE__, "prepare_affixes()");
  streetParser.clean();
  streetParser.sepChars = streetParser.attach(kSeparators);
  if (streetParser.init(parserConfig, pruneAny, rep) < 0)
    return dime_fail(kFile, __LINE__, "streetParser.init(parserConfig, pruneAny, rep)");
  if (streetParser.prepare(&autoMap, rep) < 0)
    return dime_fail(kFile, __LINE__, "streetParser.prepare(&autoMap, rep)");
  ZodReporter::pstop(rep, "Prepare Affixes");

  ZodReporter::psect(rep, 40, "Reading street data");
  ZodReporter::pscale(rep, reader->get_estimate(), "Reading street data");
  {
    const char* string = nullptr;
    Large id = 0;
    VInt line = 0;
    int rc;
    while ((rc = reader->get_line(&string, &id, &line)) != 0) {
      if (rc < 0 || string == nullptr) continue;
      auto graph = std::make_unique<StreetGraph>(string);
      streetParser.parse(graph.get(), nullptr);
      build.graphs.push_back(std::move(graph));
      build.ids.push_back(id);
      ZodReporter::ppset(rep, (Huge)build.ids.size(), "Reading street data");
    }
  }
  ZodReporter::pstop(rep, "Reading street data");
  // A repeated record id keeps its last name.
  {
    std::vector<size_t> order(build.ids.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&build](size_t a, size_t b) { return build.ids[a] < build.ids[b]; });
    std::vector<std::unique_ptr<StreetGraph>> graphs;
    std::vector<Large> ids;
    for (size_t k = 0; k < order.size(); ++k) {
      if (k + 1 < order.size() && build.ids[order[k + 1]] == build.ids[order[k]]) continue;
      graphs.push_back(std::move(build.graphs[order[k]]));
      ids.push_back(build.ids[order[k]]);
    }
    build.graphs = std::move(graphs);
    build.ids = std::move(ids);
  }

  // The invalid id would leave no room for numEntries.
  if (!build.ids.empty() && build.ids.back() == TeraCand::INVALID_ID)
    return dime_fail(kFile, __LINE__, "base_id < 0xFFFFFFFF");
  ZodReporter::psect(rep, 70, "Building street index");
  numEntries = build.ids.empty() ? 0 : build.ids.back() + 1;
  if (create_string_storage(&build) < 0) return dime_fail(kFile, __LINE__, "create_string_storage()");
  if (prepare_stems(&build) < 0) return dime_fail(kFile, __LINE__, "prepare_stems()");
  if (make_hit_lists(&build) < 0) return dime_fail(kFile, __LINE__, "make_hit_lists()");
  ZodReporter::pstop(rep, "Building street index");
  build.graphs.clear();
  return build_automata(rep);
}

int DimeStreetMethod::prepare_affixes(Build* build) {
  ZodAttach at;
  std::vector<char*> affixes;
  if (parserConfig.get_affixes(affixes, &at) < 0)
    return dime_fail(kFile, __LINE__, "parserConfig.get_affixes(affixes, &at)");
  std::set<std::string> texts{""};
  for (const char* affix : affixes) texts.insert(affix);

  // Both passes over the alias file see the same pairs.
  auto for_each_alias = [this](const std::function<int(const char*, const char*, int)>& fn) {
    std::unique_ptr<TeraAliasFileReader> reader;
    try {
      reader = std::make_unique<TeraAliasFileReader>(affixAliasFile);
    } catch (const ZodException&) {
      return dime_fail(kFile, __LINE__, "TeraAliasFileReader(affixAliasFile)");
    }
    const char* to = nullptr;
    const char* from = nullptr;
    int penalty = 0;
    VInt line = 0;
    int rc;
    while ((rc = reader->read_entry(&to, &from, &penalty, &line)) >= 1) {
      if (to == nullptr || from == nullptr) continue;
      if (fn(to, from, penalty) < 0) return -1;
    }
    return rc < 0 ? dime_fail(kFile, __LINE__, "reader->read_entry(&to, &from, &penalty, &line)") : 0;
  };

  if (affixAliasFile != nullptr && for_each_alias([&texts](const char* to, const char* from, int) {
        texts.insert(to);
        texts.insert(from);
        return 0;
      }) < 0)
    return -1;
  if (make_table(&affixStrings, texts, build->rep) < 0)
    return dime_fail(kFile, __LINE__, "affixStrings.make(n, strings, false, 0, rep)");
  build->affixTree = std::make_unique<TransformedStringTree>(&autoMap);
  Large id = 0;
  for (const std::string& text : texts) {
    if (id > 0) build->affixTree->append(text.c_str(), id);
    ++id;
  }
  if (affixAliasFile == nullptr) return 0;

  AliasLists forward, reverse;
  if (for_each_alias([&](const char* to, const char* from, int penalty) {
        const std::vector<Large>& sources = build->affixTree->get(from);
        const std::vector<Large>& targets = build->affixTree->get(to);
        // Two spellings of one form are one affix already.
        if (&sources == &targets) return 0;
        for (Large s : sources)
          for (Large t : targets)
            if (forward.add(s, t, penalty) < 0 || reverse.add(t, s, penalty) < 0) return -1;
        return 0;
      }) < 0)
    return -1;
  bool failed = false;
  affixAliasMap = forward.make(&failed);
  if (failed) return -1;
  revAffixAliasMap = reverse.make(&failed);
  return failed ? -1 : 0;
}

int DimeStreetMethod::create_string_storage(Build* build) {
  std::vector<const char*> names((size_t)numEntries, "");
  for (size_t i = 0; i < build->graphs.size(); ++i)
    names[build->ids[i]] = build->graphs[i]->get_street_name();
  if (make_lines(&stringStore, numEntries, names.data(), build->rep) < 0)
    return dime_fail(kFile, __LINE__, "stringStore.make(numEntries, names, false, 0, rep)");
  stringStore.optimize(build->rep);
  return 0;
}

int DimeStreetMethod::prepare_stems(Build* build) {
  struct AliasRecord {
    size_t graph;
    std::string stem;
    int penalty;
  };
  std::set<std::string> texts{""};
  std::vector<AliasRecord> alias_records;
  std::vector<std::string> written(build->graphs.size());
  std::vector<bool> has_written(build->graphs.size(), false);
  build->readings.assign(build->graphs.size(), Reading());
  for (size_t g = 0; g < build->graphs.size(); ++g) {
    StreetGraph* graph = build->graphs[g].get();
    StreetPathAbbreviator abbreviator(graph, abbrevPenalty, abbrevStepPenalty, skipPenalty,
                                      skipStepPenalty, lastStemOnly, unifiedSkipEdge, pruneAny);
    abbreviator.abbreviate();
    ZodAttach at;
    StreetEdgePath* paths = nullptr;
    const int num_paths = graph->walk(&paths, &at, pruneAny);
    Reading& reading = build->readings[g];
    bool have_reading = false;
    for (int p = 0; p < num_paths; ++p) {
      const StreetEdgePath& path = paths[p];
      const char* stem = path.get_stem(&at, false);
      std::string stem_text = stem != nullptr ? stem : "";
      texts.insert(stem_text);
      if (path.is_orig_path() && !has_written[g]) {
        written[g] = stem_text;
        has_written[g] = true;
      } else if (!path.is_orig_path()) {
        alias_records.push_back({g, stem_text, path.penalty});
      }
      // The hit list takes the first reading without penalty.
      if (!have_reading && path.penalty == 0) {
        const char* affix = path.get_affix(&at);
        reading.stem = stem_text;
        reading.affix = affix != nullptr ? affix : "";
        have_reading = true;
      }
    }
    if (!have_reading) {
      reading.stem = graph->get_street_name();
      reading.affix.clear();
      texts.insert(reading.stem);
    }
  }
  if (stemAliasFile != nullptr) {
    std::unique_ptr<TeraAliasFileReader> reader;
    try {
      reader = std::make_unique<TeraAliasFileReader>(stemAliasFile);
    } catch (const ZodException&) {
      return dime_fail(kFile, __LINE__, "TeraAliasFileReader(stemAliasFile)");
    }
    const char* to = nullptr;
    const char* from = nullptr;
    VInt line = 0;
    int rc;
    while ((rc = reader->read_entry(&to, &from, nullptr, &line)) >= 1) {
      if (to != nullptr) texts.insert(to);
      if (from != nullptr) texts.insert(from);
    }
    if (rc < 0) return dime_fail(kFile, __LINE__, "reader->read_entry(&to, &from, nullptr, &line)");
  }
  if (make_table(&stemStrings, texts, build->rep) < 0)
    return dime_fail(kFile, __LINE__, "stemStrings.make(n, strings, false, 0, rep)");
  build->stems.assign(texts.begin(), texts.end());

  StreetAliasGenerator generator(&autoMap, &stemStrings, stemAliasFile, build->rep);
  if (!generator.ready()) return -1;
  if (generator.generate_aliases() < 0) return dime_fail(kFile, __LINE__, "generator.generate_aliases()");
  for (const AliasRecord& record : alias_records) {
    if (!has_written[record.graph]) continue;
    const Large orig = build->stem_id(written[record.graph]);
    if (orig == (Large)-1) continue;
    if (generator.generate_additional_aliases({record.stem.c_str(), record.penalty}, orig) < 0)
      return dime_fail(kFile, __LINE__, "generator.generate_additional_aliases(alias, orig_id)");
  }
  stemAliasMap = generator.get_stem_alias_map();
  revStemAliasMap = generator.get_reversed_alias_map();
  return 0;
}

int DimeStreetMethod::make_hit_lists(Build* build) {
  ZodBulk bulk(10000);
  std::vector<ZodBulk::List*> lists(build->stems.size(), nullptr);
  if (numEntries > 0) {
    affixByBaseId = new int32_t[numEntries];
    std::fill(affixByBaseId, affixByBaseId + numEntries, -1);
  }
  for (size_t g = 0; g < build->graphs.size(); ++g) {
    const Reading& reading = build->readings[g];
    const Large record = build->ids[g];
    const Large stem = build->stem_id(reading.stem);
    if (stem == (Large)-1) return dime_fail(kFile, __LINE__, "stem_id(stem) != -1");
    if (bulk.inc(lists[stem], record) == nullptr) return dime_fail(kFile, __LINE__, "bulk.inc(list, record)");
    if (reading.affix.empty()) continue;
    const std::vector<Large>& affix_ids = build->affixTree->get(reading.affix.c_str());
    if (!affix_ids.empty()) affixByBaseId[record] = (int32_t)affix_ids.front();
  }
  if (!lists.empty() && baseIdByStem.build((Large)lists.size(), lists.data(), build->rep) < 0)
    return dime_fail(kFile, __LINE__, "baseIdByStem.build(num_stems, lists, rep)");
  if (!build->graphs.empty() && baseIdByStem.build_reverse() < 0)
    return dime_fail(kFile, __LINE__, "baseIdByStem.build_reverse()");
  return 0;
}

int DimeStreetMethod::build_automata(ZodReporter* rep) {
  ZodReporter::psect(rep, 80, "Making Affix Automaton");
  AutomatonBuilder affix_builder(&affixStrings, affixAliasMap);
  if (affix_builder.build_automaton(&affixAuto, &autoMap, rep) < 0)
    return dime_fail(kFile, __LINE__, "affix_builder.build_automaton(&affixAuto, &autoMap, rep)");
  ZodReporter::pstop(rep, "Making Affix Automaton");
  ZodReporter::psect(rep, 90, "Making Stem Automaton");
  AutomatonBuilder stem_builder(&stemStrings, stemAliasMap);
  if (stem_builder.build_automaton(&stemAuto, &autoMap, rep) < 0)
    return dime_fail(kFile, __LINE__, "stem_builder.build_automaton(&stemAuto, &autoMap, rep)");
  ZodReporter::pstop(rep, "Making Stem Automaton");
  return 0;
}

// ---------------------------------------------------------------- lookups

char* DimeStreetMethod::show(Large base_id, ZodAttach* at) const {
  return get_street_string(base_id, at);
}

char* DimeStreetMethod::get_street_string(Large base_id, ZodAttach* at) const {
  if (base_id < numEntries) return stringStore.get_line_copy(base_id, at);
  if (in_extension(base_id)) return instExt->get_street_string(base_id, at);
  return nullptr;
}

char* DimeStreetMethod::get_street_string_copy(Large base_id, ZodAttach* at) const {
  if (base_id < numEntries) return stringStore.get_line_copy(base_id, at);
  if (in_extension(base_id)) return instExt->get_street_string_copy(base_id, at);
  return nullptr;
}

const char* DimeStreetMethod::get_full_string(Large base_id, TeraResult* result) const {
  ZodAttach local;
  const char* name = get_street_string(base_id, &local);
  if (name == nullptr) return nullptr;
  if ((result->stateFlags & TeraResult::ADD_LITERAL_MATCH) && result->queryString != nullptr) {
    std::string joined = std::string(name) + "|" + result->queryString;
    return result->attach(joined.c_str());
  }
  return result->attach(name);
}

Large DimeStreetMethod::get_stem_id(Large base_id) const {
  if (base_id < numEntries) return baseIdByStem.get_index(base_id);
  if (in_extension(base_id)) return instExt->get_stem_id(base_id);
  return (Large)-1;
}

Large DimeStreetMethod::get_affix_id(Large base_id) const {
  if (base_id < numEntries) return affixByBaseId != nullptr ? (Large)affixByBaseId[base_id] : (Large)-1;
  if (in_extension(base_id)) return instExt->get_affix_id(base_id);
  return (Large)-1;
}

Large DimeStreetMethod::get_stem_id(const char* stem_string) const {
  const Large id = first_info(stemAuto, stem_string);
  if (id != (Large)-1) return id;
  if (instEnabled && instExt != nullptr) return instExt->get_stem_id(stem_string);
  return (Large)-1;
}

Large DimeStreetMethod::get_affix_id(const char* affix_string) const {
  return first_info(affixAuto, affix_string);
}

char* DimeStreetMethod::get_stem_string(Large stem_id, ZodAttach* at) const {
  if (stem_id == 0) return at->attach("");
  if (stem_id < (Large)stemStrings.numEntry) return stemStrings.get_line_copy(stem_id, at);
  if (instEnabled && instExt != nullptr) return instExt->get_stem_string(stem_id, at);
  return nullptr;
}

char* DimeStreetMethod::get_affix_string(Large affix_id, ZodAttach* at) const {
  if (affix_id == 0) return at->attach("");
  if (affix_id < (Large)affixStrings.numEntry) return affixStrings.get_line_copy(affix_id, at);
  return nullptr;
}

bool DimeStreetMethod::affix_is_suffix(const char* affix_string, Large base_id) const {
  if (affix_string == nullptr) return false;
  ZodAttach at;
  const char* name = get_street_string(base_id, &at);
  if (name == nullptr) return false;
  const Token* affix = autoMap.convert(affix_string, true, &at);
  const Token* whole = autoMap.convert(name, true, &at);
  if (affix == nullptr || whole == nullptr) return false;
  const size_t affix_len = std::strlen(reinterpret_cast<const char*>(affix));
  const size_t whole_len = std::strlen(reinterpret_cast<const char*>(whole));
  // A free prefix and no edit: the affix's tokens close the name's tokens.
  return affix_len > 0 && affix_len <= whole_len &&
         std::memcmp(whole + whole_len - affix_len, affix, affix_len) == 0;
}

int DimeStreetMethod::get_completion_quality(Large base_id) const {
  const Large affix_id = get_affix_id(base_id);
  if ((int32_t)affix_id < 0) return -1;
  ZodAttach at;
  const char* affix = get_affix_string(affix_id, &at);
  if (affix == nullptr) return -1;
  if (!affix_is_suffix(affix, base_id)) return 0;
  return 255 - (int)std::strlen(affix);
}

TeraAliasList DimeStreetMethod::get_stem_aliases(Large stem_id, ZodAttach* at) const {
  TeraAliasList own = revStemAliasMap != nullptr ? revStemAliasMap->get_aliases(stem_id) : TeraAliasList();
  if (!instEnabled || instExt == nullptr) return own;
  return TeraAliasList(own, instExt->get_alias_list(stem_id, at), at);
}

TeraAliasList DimeStreetMethod::get_affix_aliases(Large affix_id) const {
  return revAffixAliasMap != nullptr ? revAffixAliasMap->get_aliases(affix_id) : TeraAliasList();
}

// ---------------------------------------------------------------- storage

VInt DimeStreetMethod::save(ZodFile* file) const {
  try {
    file->put_magic("MSTR2");
    Mask mask = 0;
    if (affixAliasMap != nullptr) mask |= HAS_AFFIX_ALIAS;
    if (stemAliasMap != nullptr) mask |= HAS_STEM_ALIAS;
    if (revAffixAliasMap != nullptr) mask |= HAS_REV_AFFIX_ALIAS;
    if (revStemAliasMap != nullptr) mask |= HAS_REV_STEM_ALIAS;
    file->put_mask(mask);
    file->mem_point("Configuration of method");
    if (autoMap.save(file) < 0) return dime_fail(kFile, __LINE__, "autoMap.save(file)");
    if (parserConfig.save(file) < 0) return dime_fail(kFile, __LINE__, "parserConfig.save(file)");
    if (streetParser.save(file) < 0) return dime_fail(kFile, __LINE__, "streetParser.save(file)");
    file->put_int(abbrevPenalty);
    file->put_int(skipPenalty);
    file->put_int(skipStepPenalty);
    file->put_int(abbrevStepPenalty);
    file->put_bool(lastStemOnly);
    file->put_bool(unifiedSkipEdge);
    file->put_bool(pruneAny);
    file->put_string(stemAliasFile);
    file->put_string(affixAliasFile);
    file->put_int(numEntries);
    file->mem_point("Stem automaton");
    if (stemAuto.save(file) < 0) return dime_fail(kFile, __LINE__, "stemAuto.save(file)");
    if (affixAuto.save(file) < 0) return dime_fail(kFile, __LINE__, "affixAuto.save(file)");
    file->mem_point("String store");
    if (stringStore.save(file) < 0) return dime_fail(kFile, __LINE__, "stringStore.save(file)");
    if (affixStrings.save(file) < 0) return dime_fail(kFile, __LINE__, "affixStrings.save(file)");
    if (stemStrings.save(file) < 0) return dime_fail(kFile, __LINE__, "stemStrings.save(file)");
    file->mem_point("Alias Maps");
    for (const TeraAliasMap* map : {affixAliasMap, stemAliasMap, revAffixAliasMap, revStemAliasMap})
      if (map != nullptr && map->save(file) < 0) return dime_fail(kFile, __LINE__, "aliasMap->save(file)");
    file->mem_point("Hit Lists");
    file->put_arr((VInt)numEntries, affixByBaseId);
    if (baseIdByStem.save(file) < 0) return dime_fail(kFile, __LINE__, "baseIdByStem.save(file)");
    file->mem_point("Recall options");
    if (recallOpts.save(file) < 0) return dime_fail(kFile, __LINE__, "recallOpts.save(file)");
  } catch (const ZodException&) {
    return dime_fail(kFile, __LINE__, "file->write(...)");
  }
  return 0;
}

int DimeStreetMethod::read_alias_map(ZodFile* file, TeraAliasMap** map) {
  auto read = std::make_unique<TeraAliasMap>();
  if (read->read(file) < 0) return -1;
  *map = read.release();
  return 0;
}

int DimeStreetMethod::read_affix_array(ZodFile* file) {
  if (numEntries == 0) return 0;
  const Huge bytes = (Huge)numEntries * sizeof(int32_t);
  // The block starts at the next multiple of 8.
  const Huge pos = (file->get_pos() + 7) & ~(Huge)7;
  if (pos > file->get_size() || file->get_size() - pos < bytes) return -1;
  if (file->is_mapped()) {
    affixByBaseId = reinterpret_cast<int32_t*>(file->read((VInt)bytes, 8));
    return affixByBaseId != nullptr ? 0 : -1;
  }
  affixByBaseId = new int32_t[numEntries];
  if (file->copy(bytes, affixByBaseId, 8) != bytes) return -1;
  return 0;
}

VInt DimeStreetMethod::read_body(ZodFile* file) {
  const Mask mask = file->get_mask();
  if (file->has_failed() || (mask & ~(Mask)15) != 0) return dime_fail(kFile, __LINE__, "file->get_mask()");
  if (autoMap.read(file) < 0) return dime_fail(kFile, __LINE__, "autoMap.read(file)");
  if (parserConfig.read(file) < 0) return dime_fail(kFile, __LINE__, "parserConfig.read(file)");
  if (streetParser.read(file) < 0) return dime_fail(kFile, __LINE__, "streetParser.read(file)");
  abbrevPenalty = file->get_int();
  skipPenalty = file->get_int();
  skipStepPenalty = file->get_int();
  abbrevStepPenalty = file->get_int();
  lastStemOnly = file->get_bool();
  unifiedSkipEdge = file->get_bool();
  pruneAny = file->get_bool();
  const char* stem_alias = file->get_string(&memAt);
  const char* affix_alias = file->get_string(&memAt);
  const Large num_entries = file->get_large();
  if (file->has_failed()) return dime_fail(kFile, __LINE__, "file->get_int()");
  stemAliasFile = stem_alias;
  affixAliasFile = affix_alias;
  if (stemAuto.read(file) < 0) return dime_fail(kFile, __LINE__, "stemAuto.read(file)");
  if (affixAuto.read(file) < 0) return dime_fail(kFile, __LINE__, "affixAuto.read(file)");
  if (stringStore.read(file) < 0) return dime_fail(kFile, __LINE__, "stringStore.read(file)");
  if (affixStrings.read(file) < 0) return dime_fail(kFile, __LINE__, "affixStrings.read(file)");
  if (stemStrings.read(file) < 0) return dime_fail(kFile, __LINE__, "stemStrings.read(file)");
  // Every record id has its line in the string store.
  if ((Large)stringStore.numEntry != num_entries)
    return dime_fail(kFile, __LINE__, "stringStore.numEntry == numEntries");
  TeraAliasMap** maps[] = {&affixAliasMap, &stemAliasMap, &revAffixAliasMap, &revStemAliasMap};
  for (int i = 0; i < 4; ++i)
    if ((mask & ((Mask)1 << i)) && read_alias_map(file, maps[i]) < 0)
      return dime_fail(kFile, __LINE__, "aliasMap->read(file)");
  numEntries = num_entries;
  if (read_affix_array(file) < 0) {
    numEntries = 0;
    return dime_fail(kFile, __LINE__, "file->get_arr(numEntries, &affixByBaseId)");
  }
  const VInt num_affixes = (VInt)affixStrings.numEntry;
  for (Large i = 0; i < numEntries; ++i)
    if (affixByBaseId[i] < -1 || affixByBaseId[i] >= num_affixes)
      return dime_fail(kFile, __LINE__, "affixByBaseId[i] < affixStrings.numEntry");
  if (baseIdByStem.read(file) < 0) return dime_fail(kFile, __LINE__, "baseIdByStem.read(file)");
  if (baseIdByStem.numKeys > (Large)stemStrings.numEntry)
    return dime_fail(kFile, __LINE__, "baseIdByStem.numKeys <= stemStrings.numEntry");
  if (recallOpts.read(file) < 0) return dime_fail(kFile, __LINE__, "recallOpts.read(file)");
  return 0;
}

VInt DimeStreetMethod::read(ZodFile* file) {
  clean();
  isMapped = file->is_mapped() ? 1 : 0;
  VInt rc;
  try {
    if (file->get_magic("MSTR2") != 0) {
      isMapped = 0;
      return dime_fail(kFile, __LINE__, "file->get_magic(\"MSTR2\")");
    }
    rc = read_body(file);
  } catch (const ZodException&) {
    rc = dime_fail(kFile, __LINE__, "file->read(...)");
  }
  if (rc < 0) {
    clean();
    // Nothing of the failed read is kept: the map and parser start over.
    streetParser.clean();
    streetParser.sepChars = streetParser.attach(kSeparators);
    init(&autoMap);
  }
  return rc;
}
