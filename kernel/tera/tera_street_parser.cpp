#include "kernel/tera/tera_street_parser.h"

#include <cstring>
#include <memory>

#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_map_config.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_scan_split.h"
#include "kernel/tera/tera_street_graph.h"
#include "kernel/zod/zod_error.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_report.h"

namespace {

constexpr int kLineBuffer = 10000;
constexpr const char* kSeparators = " -";

struct LanguageFiles {
  const char* affix;
  const char* grammar;
};

constexpr LanguageFiles kLanguageFiles[] = {
    {"de/geo_de_street_suffix.txt", "de/geo_de_street_grammar.dat"},
    {"fr/fr_prefix_gen.dat.txt", "fr/geo_fr_street_grammar.dat"},
    {"it/it_prefix_gen.dat.txt", "it/geo_it_street_grammar.dat"},
};

}  // namespace

// ---------------------------------------------------------------- config

TeraStreetParserConfig::TeraStreetParserConfig(const char* resources_directory, int lang)
    : affixFile(nullptr), grammarFile(nullptr) {
  if (lang < GERMAN || lang > ITALIAN)
    throw ZodException("Cannot instantiate parser config: Language parameter unknown");
  affixFile = ZodFile::join_path(resources_directory, kLanguageFiles[lang].affix, this);
  grammarFile = ZodFile::join_path(resources_directory, kLanguageFiles[lang].grammar, this);
}

TeraStreetParserConfig::TeraStreetParserConfig(const char* affix_file, const char* grammar_file)
    : affixFile(attach(affix_file)), grammarFile(attach(grammar_file)) {}

TeraStreetParserConfig::TeraStreetParserConfig(const TeraStreetParserConfig& cfg)
    : ZodAttach(), affixFile(attach(cfg.affixFile)), grammarFile(attach(cfg.grammarFile)) {}

void TeraStreetParserConfig::init(const char* affix_file, const char* grammar_file) {
  // Copy first: the new names may point into the old ones.
  ZodAttach fresh;
  char* a = fresh.attach(affix_file);
  char* g = fresh.attach(grammar_file);
  release();
  acquire(&fresh);
  affixFile = a;
  grammarFile = g;
}

void TeraStreetParserConfig::clean() {
  release();
  affixFile = grammarFile = nullptr;
}

int TeraStreetParserConfig::read(ZodFile* file) {
  char* a = file->get_string(this);
  char* g = file->get_string(this);
  if (file->has_failed()) return ZOD_ERROR("file->get_string(this)", -1, -1);
  affixFile = a;
  grammarFile = g;
  return 0;
}

int TeraStreetParserConfig::save(ZodFile* file) const {
  file->put_string(affixFile);
  file->put_string(grammarFile);
  return 0;
}

int TeraStreetParserConfig::get_affixes(std::vector<char*>& affixes, ZodAttach* at) const {
  if (!affixFile) return 0;
  try {
    ZodFileInput input(affixFile, kLineBuffer, true);
    char* line = nullptr;
    while (input.read_line(&line, nullptr) >= 0)
      if (line[0] != 0 && line[0] != '#') affixes.push_back(at->attach(line));
  } catch (const ZodException& e) {
    e.print(ZodReporter::use_default());
    return ZOD_ERROR("get_affixes(affixes, at)", -1, -1);
  }
  return 0;
}

int TeraStreetParserConfig::get_affixes(char*** affixes, ZodAttach* at) const {
  std::vector<char*> list;
  get_affixes(list, at);
  *affixes = nullptr;
  if (list.empty()) return 0;
  *affixes = (char**)at->alloc(sizeof(char*) * list.size());
  for (size_t i = 0; i < list.size(); i++) (*affixes)[i] = list[i];
  return (int)list.size();
}

// ---------------------------------------------------------------- tag reader

StreetTagReader::~StreetTagReader() = default;

int StreetTagReader::get_line(const char** string, Large* info, VInt* line_num) {
  if (affixPos >= numAffixes) return 0;
  *string = affixStrings[affixPos];
  *info = AFFIX;
  *line_num = affixPos++;
  return 1;
}

int StreetTagReader::rewind() {
  affixPos = 0;
  return 0;
}

VInt StreetTagReader::get_estimate() { return numAffixes; }

// ---------------------------------------------------------------- parser

TeraStreetParser::TeraStreetParser(char** affixes, int num_affixes, const char* grammar_file,
                                   bool prune_any)
    : affixStrings(nullptr), numAffixes(0), tagAuto(nullptr, nullptr), sepChars(attach(kSeparators)),
      pruneAny(prune_any) {
  set_affixes(affixes, num_affixes);
  if (grammar_file) streetGrammar.read_from_file(grammar_file);
}

TeraStreetParser::TeraStreetParser(const TeraStreetParserConfig& cfg, bool prune_any,
                                   ZodReporter* rep)
    : affixStrings(nullptr), numAffixes(0), tagAuto(nullptr, nullptr), sepChars(attach(kSeparators)),
      pruneAny(prune_any) {
  init(cfg, prune_any, rep);
}

TeraStreetParser::~TeraStreetParser() = default;

void TeraStreetParser::set_affixes(char** affixes, int num_affixes) {
  numAffixes = affixes && num_affixes > 0 ? num_affixes : 0;
  affixStrings = nullptr;
  if (numAffixes == 0) return;
  affixStrings = (char**)alloc(sizeof(char*) * (size_t)numAffixes);
  for (int i = 0; i < numAffixes; i++) affixStrings[i] = affixes[i];
}

int TeraStreetParser::init(const TeraStreetParserConfig& cfg, bool prune_any, ZodReporter* rep) {
  pruneAny = prune_any;
  char** affixes = nullptr;
  int n = cfg.get_affixes(&affixes, this);
  set_affixes(affixes, n);
  if (numAffixes == 0)
    ZodReporter::ev_wprintf(rep, "No street affixes defined in configured affix file '%s'\n",
                            cfg.get_affix_file() ? cfg.get_affix_file() : "");
  if (cfg.get_grammar_file()) streetGrammar.read_from_file(cfg.get_grammar_file());
  if (streetGrammar.get_num_rules() == 0)
    ZodReporter::ev_wprintf(rep, "No street grammar rules defined in configured grammar file '%s'\n",
                            cfg.get_grammar_file() ? cfg.get_grammar_file() : "");
  return 0;
}

int TeraStreetParser::prepare(const TeraMap* external_map, ZodReporter* rep) {
  std::unique_ptr<TeraMap> own;
  const TeraMap* map = external_map;
  if (!map) {
    TeraMapConfig config("utf-8");
    config.set_tokens("0-9A-Z");
    config.map_upper();
    config.expand_umlauts();
    own.reset(config.compile());
    map = own.get();
  }
  tagAuto.init(map, nullptr);
  StreetTagReader reader(affixStrings, numAffixes);
  if (tagAuto.make(&reader, map, 100, 0, rep, nullptr, nullptr) < 0)
    return ZOD_ERROR("tagAuto.make(&reader, map, 100, 0, rep, nullptr, nullptr)", -1, -1);
  return 0;
}

bool TeraStreetParser::is_sep(unsigned char c) const {
  return c != 0 && sepChars && strchr(sepChars, c) != nullptr;
}

int TeraStreetParser::get_next_end(int cur_node, const TeraScanGraph* graph,
                                   const char* street_name) const {
  int n = graph->get_num_nodes();
  if (n == 0) return 0;
  for (int i = cur_node < 0 ? 0 : cur_node; i + 1 < n; i++) {
    int from = graph->get_node(i)->get_char_position();
    int to = graph->get_node(i + 1)->get_char_position();
    for (int p = from; p < to; p++)
      if (is_sep((unsigned char)street_name[p])) return p;
  }
  return graph->get_node(n - 1)->get_char_position();
}

void TeraStreetParser::create_connection_edge(StreetGraph* graph, int from_char, int to_char) const {
  if (from_char >= to_char || from_char < 0 || to_char > graph->get_num_nodes()) return;
  StreetEdge* e = graph->create_edge(from_char, to_char, STEM);
  if (!e) return;
  TeraScan scanner(tagAuto.get_tera_map(), e->repString, true);
  if (scanner.get_next_token(0) == 0) e->edgeType = IGNORED;
}

namespace {

// The distinct street tags among the values of a hit result, as bits.
unsigned tags_of_result(const TeraResult* result) {
  unsigned tags = 0;
  for (const TeraCandGroup* g = result->get_first_group(); g; g = g->nextGroup)
    for (const TeraCand* c = g->candList; c; c = c->nextCand) {
      if (!c->has_values()) continue;
      const Large* values = nullptr;
      int n = c->get(&values);
      // Values that are no tag of an edge (a damaged saved automaton) are left out.
      for (int i = 0; i < n; i++)
        if (values[i] >= STEM && values[i] <= IGNORED) tags |= 1u << values[i];
    }
  return tags;
}

}  // namespace

int TeraStreetParser::parse_no_prune(StreetGraph* graph) {
  if (!graph) return 0;
  const char* name = graph->get_street_name();
  const int name_len = graph->get_num_nodes();
  TeraSplitter splitter(sepChars, nullptr, tagAuto.get_tera_map(),
                        TeraSplitter::START_AT_BLANK | TeraSplitter::INWORD_SUFFIX);
  TeraSplitResult split(name);
  if (splitter.convert(&split, nullptr) < 0) return 0;
  TeraScanGraph sg(0, name, 128, 5000, 255, -1);
  if (tagAuto.scan(&sg, TeraEval::REDUNDANT, TeraAutoRecall::BACK_MODE, 0, 100, &split) < 0)
    return ZOD_ERROR("tagAuto.scan(&sg, REDUNDANT, BACK_MODE, 0, 100, &split)", -1, -1);
  const int num_nodes = sg.get_num_nodes();
  if (num_nodes == 0) return 0;

  auto next_sep = [&](int pos) { return pos >= name_len ? name_len : pos + splitter.get_next_sep_pos(name + pos); };
  int last_end = 0;
  int next_end = next_sep(0);
  for (int n = 0; n + 1 < num_nodes; n++) {
    const TeraScanGraph::Node* node = sg.get_node(n);
    int from_char = node->get_char_position();
    const int next_pos = sg.get_node(n + 1)->get_char_position();
    if (next_pos > next_end) {
      // Each separator byte before the next node gets its own edge, so no
      // stem starts with a separator.
      while (next_pos > next_end && next_end < name_len) {
        if (last_end < next_end) graph->create_edge(last_end, next_end, STEM);
        graph->create_edge(next_end, next_end + 1, SEPARATOR);
        from_char = last_end = next_end + 1;
        next_end = next_sep(last_end);
      }
      if (node->get_num_edges() == 0) continue;
    } else {
      if (node->get_num_edges() == 0) continue;
      if (from_char > last_end) graph->create_edge(last_end, from_char, STEM);
    }
    for (const TeraScanGraph::Edge* e = node->get_first_edge(); e; e = e->get_next()) {
      if (!e->get_result()) continue;
      const TeraScanGraph::Node* target = sg.get_node(e->get_target());
      if (!target) continue;
      // A node after a separator stands behind it; the hit itself ends where
      // the word before the node ends, so an affix never takes in the blank.
      int to_char = target->get_char_position();
      if (e->get_target() < split.numNodes) to_char = split.get_lit_end(e->get_target());
      if (to_char < next_end) create_connection_edge(graph, to_char, next_end);
      unsigned tags = tags_of_result(e->get_result());
      for (int t = STEM; t <= IGNORED; t++)
        if (tags & (1u << t)) graph->create_edge(from_char, to_char, (StreetTag)t);
    }
  }
  const int end_pos = sg.get_node(num_nodes - 1)->get_char_position();
  if (last_end < end_pos) graph->create_edge(last_end, end_pos, STEM);
  return 0;
}

int TeraStreetParser::parse(StreetGraph* graph, ZodReporter* rep) {
  if (!graph) return 0;
  if (parse_no_prune(graph) < 0) return -1;
  graph->prune(streetGrammar, pruneAny);
  if (graph->is_empty())
    ZodReporter::ev_wprintf(rep, "Street name '%s' does not match any known grammar rule\n",
                            graph->get_street_name());
  return 0;
}

void TeraStreetParser::clean() {
  streetGrammar.clean();
  tagAuto.clean();
  release();
  affixStrings = nullptr;
  numAffixes = 0;
  sepChars = nullptr;
}

int TeraStreetParser::save(ZodFile* file) const {
  file->put_int(numAffixes);
  for (int i = 0; i < numAffixes; i++) file->put_string(affixStrings[i]);
  if (streetGrammar.save(file) < 0)
    return zod_error("tera_street_parser", __LINE__, "streetGrammar.save(file)", -1, 0, -1);
  if (tagAuto.save(file) < 0)
    return zod_error("tera_street_parser", __LINE__, "tagAuto.save(file)", -1, 0, -1);
  file->put_string(sepChars);
  return 0;
}

int TeraStreetParser::read(ZodFile* file) {
  clean();
  // The file layer throws on a read past the end of a mapping or buffer.
  try {
    return read_parts(file);
  } catch (const ZodException&) {
    return zod_error("tera_street_parser", __LINE__, "read(file)", -1, 0, -1);
  }
}

int TeraStreetParser::read_parts(ZodFile* file) {
  int n = file->get_int();
  // A saved text takes at least its 4-byte length: a larger count is damage.
  if (file->has_failed() || n < 0 || (Huge)n > (file->get_size() - file->get_pos()) / 4)
    return zod_error("tera_street_parser", __LINE__, "numAffixes", -1, 0, -1);
  char** affixes = n > 0 ? (char**)alloc(sizeof(char*) * (size_t)n) : nullptr;
  for (int i = 0; i < n; i++) {
    affixes[i] = file->get_string(this);
    if (file->has_failed() || !affixes[i])
      return zod_error("tera_street_parser", __LINE__, "file->get_string(this)", -1, 0, -1);
  }
  affixStrings = affixes;
  numAffixes = n;
  if (streetGrammar.read(file) < 0)
    return zod_error("tera_street_parser", __LINE__, "streetGrammar.read(file)", -1, 0, -1);
  if (tagAuto.read(file) < 0)
    return zod_error("tera_street_parser", __LINE__, "tagAuto.read(file)", -1, 0, -1);
  sepChars = file->get_string(this);
  if (file->has_failed()) return zod_error("tera_street_parser", __LINE__, "sepChars", -1, 0, -1);
  return 0;
}
