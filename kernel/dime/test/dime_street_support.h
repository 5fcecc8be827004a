// Test helpers of the STREET method: the field map, German (suffix) and
// French (prefix) street grammars written to temporary files, a method
// built over given names, and small street lists.
//
// Test-only; single-threaded helpers.
#ifndef DIME_STREET_SUPPORT_H
#define DIME_STREET_SUPPORT_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kernel/dime/dime_street_method.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_map_config.h"
#include "kernel/zod/test/zod_test_support.h"

namespace dime_street_test {

using dime_test::Lines;

// Upper-case letters, digits and the blank, umlauts expanded.
inline TeraMap* street_map() {
  static TeraMap* map = [] {
    TeraMapConfig config("utf-8");
    config.set_tokens("0-9A-Z");
    config.map_upper();
    config.expand_umlauts();
    config.map_glob_chars(1);
    return config.compile();
  }();
  return map;
}

inline constexpr char kSuffixAffixes[] = "strasse\nstr.\nweg\ngasse\nplatz\nallee\n";
inline constexpr char kSuffixGrammar[] = "STEM AFFIX\nSTEM STEM AFFIX\nSTEM\nSTEM STEM\n";
inline constexpr char kPrefixAffixes[] = "rue\navenue\nav.\nboulevard\nplace\n";
inline constexpr char kPrefixGrammar[] = "AFFIX STEM\nAFFIX STEM STEM\nSTEM\n";

// The files of one street grammar, removed with the fixture.
struct GrammarFiles {
  zod_test::TempDir dir;
  std::string affixes;
  std::string grammar;
  GrammarFiles(const char* affix_text, const char* grammar_text)
      : affixes(dir.file("affixes.txt")), grammar(dir.file("grammar.dat")) {
    zod_test::spit(affixes, affix_text);
    zod_test::spit(grammar, grammar_text);
  }
  std::string file(const std::string& name, const std::string& text) const {
    zod_test::spit(dir.file(name), text);
    return dir.file(name);
  }
  std::string options(const std::string& more = "") const {
    return "-affix_file " + affixes + " -grammar_file " + grammar + (more.empty() ? "" : " " + more);
  }
};

// A method with the grammar's files and `more` build options over `lines`.
inline std::unique_ptr<DimeStreetMethod> build(const GrammarFiles& files, const Lines& lines,
                                               const std::string& more = "", const char* recall = "") {
  auto m = std::make_unique<DimeStreetMethod>();
  EXPECT_EQ(m->configure_build_options(files.options(more).c_str(), street_map()), 0);
  EXPECT_EQ(m->configure_recall_options(recall), 0);
  dime_test::VectorReader reader(lines);
  EXPECT_EQ(m->make(&reader, 0, ZodReporter::null(), nullptr), 0);
  return m;
}

inline const Lines kStreets = {
    {"Hauptstrasse", 1}, {"Bahnhofstrasse", 2}, {"Lindenweg", 3},     {"Goethe Platz", 4},
    {"Am Markt", 5},     {"Kirchgasse", 6},     {"Schillerallee", 7}, {"Rosenweg", 8},
    {"Muehlenstrasse", 10}, {"Hans Sachs Strasse", 11},
};

inline const Lines kRues = {
    {"Rue Royale", 1}, {"Avenue Foch", 2}, {"Place Vendome", 3}, {"Boulevard Raspail", 4}};

}  // namespace dime_street_test

#endif
