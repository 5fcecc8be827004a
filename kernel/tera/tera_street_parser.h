// TeraStreetParser: tags the pieces of a street name. The street affixes
// (street-type words, one per line in an affix file) are compiled into a
// small automaton word index, the tag automaton; scanning a name with it
// finds the affixes, the separators " -" cut the rest into stems, and the
// street grammar prunes the filled StreetGraph to its best path.
// `TeraStreetParserConfig` names the affix and grammar files, directly or
// from a resource directory and a language.
//
// Ownership: the config and the parser own their strings and arrays (their
// `ZodAttach` base), except the affix strings handed to the array
// constructor, which stay the caller's and must outlive the parser. Graphs
// belong to the caller.
// Threads: a parser is configured and prepared by one thread; after that any
// number of threads may parse, each into its own graph.
#ifndef TERA_STREET_PARSER_H
#define TERA_STREET_PARSER_H

#include <vector>

#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_street_grammar.h"
#include "kernel/zod/zod_alloc.h"

class StreetGraph;
class TeraMap;
class TeraScanGraph;
class ZodFile;
class ZodReporter;

class TeraStreetParserConfig : public ZodAttach {
public:
  enum Language { GERMAN = 0, FRENCH = 1, ITALIAN = 2 };

  char* affixFile;
  char* grammarFile;

  // Throws ZodException for a language outside the enumeration.
  TeraStreetParserConfig(const char* resources_directory, int lang);
  TeraStreetParserConfig(const char* affix_file, const char* grammar_file);
  explicit TeraStreetParserConfig(const TeraStreetParserConfig& cfg);
  TeraStreetParserConfig& operator=(const TeraStreetParserConfig&) = delete;

  void init(const char* affix_file, const char* grammar_file);
  void clean();
  const char* get_affix_file() const { return affixFile; }
  const char* get_grammar_file() const { return grammarFile; }
  int read(ZodFile* file);
  int save(ZodFile* file) const;

  // Appends the affixes of the affix file, copied into `at`; nothing without
  // an affix file. 0, or -1 (reported) when the file cannot be read.
  int get_affixes(std::vector<char*>& affixes, ZodAttach* at) const;
  // Their number; the array (and texts) in `at`, null when there is none.
  int get_affixes(char*** affixes, ZodAttach* at) const;
};

// The affixes of a parser as a word list, each with the info AFFIX.
class StreetTagReader : public TeraReader {
public:
  ZodAttach memAt;
  char** affixStrings;  // the parser's
  int numAffixes;
  int affixPos;  // next affix

  StreetTagReader(char** affix_strings, int num_affixes)
      : affixStrings(affix_strings), numAffixes(num_affixes), affixPos(0) {}
  ~StreetTagReader() override;
  int get_line(const char** string, Large* info, VInt* line_num) override;
  int rewind() override;
  VInt get_estimate() override;
};

class TeraStreetParser : public ZodAttach {
public:
  char** affixStrings;
  int numAffixes;
  TeraStreetGrammar streetGrammar;
  TeraAuto tagAuto;  // every entry carries the info AFFIX
  char* sepChars;    // " -" unless read from a saved form
  bool pruneAny;

  // The array is copied, the strings are not.
  TeraStreetParser(char** affixes, int num_affixes, const char* grammar_file, bool prune_any);
  TeraStreetParser(const TeraStreetParserConfig& cfg, bool prune_any, ZodReporter* rep);
  ~TeraStreetParser() override;
  TeraStreetParser(const TeraStreetParser&) = delete;
  TeraStreetParser& operator=(const TeraStreetParser&) = delete;

  int init(const TeraStreetParserConfig& cfg, bool prune_any, ZodReporter* rep);
  // Builds the tag automaton over the affixes; with `external_map` null a
  // map of the digits and upper-case Latin letters is compiled. 0, or -1.
  int prepare(const TeraMap* external_map, ZodReporter* rep);
  // Fills the graph with every tagging and prunes it with the grammar.
  int parse(StreetGraph* graph, ZodReporter* rep);
  int parse_no_prune(StreetGraph* graph);
  void clean();

  int read(ZodFile* file);
  int save(ZodFile* file) const;

  bool has_prefix_affixes() const { return streetGrammar.has_prefix_affixes(); }
  bool has_suffix_affixes() const { return streetGrammar.has_suffix_affixes(); }

  // Byte position of the first separator between the positions of the
  // consecutive nodes from `cur_node` on; the last node's position when none.
  int get_next_end(int cur_node, const TeraScanGraph* graph, const char* street_name) const;
  void create_connection_edge(StreetGraph* graph, int from_char, int to_char) const;

private:
  void set_affixes(char** affixes, int num_affixes);
  bool is_sep(unsigned char c) const;
  int read_parts(ZodFile* file);
};

#endif
