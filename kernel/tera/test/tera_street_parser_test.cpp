#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <iterator>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/tera/tera_street_graph.h"
#include "kernel/tera/tera_street_parser.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"

#ifndef ZANDREL_RESOURCE_DIR
#error "the tests need the resource directory of the source tree"
#endif

namespace {

const char* const kResources = ZANDREL_RESOURCE_DIR;

// Collects warning events, forwards nothing.
class CollectReporter : public ZodReporter {
public:
  std::vector<std::string> events;
  int report_func(const char*) override { return 0; }
  int event_func(const char* text, const char*) override {
    events.push_back(text);
    return 0;
  }
};

typedef std::tuple<int, int, int, std::string> EdgeRow;  // from, to, tag, text

std::set<EdgeRow> edges_of(const StreetGraph& g) {
  std::set<EdgeRow> out;
  for (int n = 0; n <= g.numNodes; n++)
    for (const StreetEdge* e : g.streetNodes[n].edgeList)
      out.insert({e->fromIndex, e->targetIndex, e->edgeType, e->repString});
  return out;
}

// The pruned graph's one path as (tag, text), separators and ignored pieces
// left out; empty when the graph has no path.
typedef std::vector<std::pair<int, std::string>> Decomposition;

Decomposition decomposition(const StreetGraph& g) {
  ZodAttach at;
  StreetEdgePath* paths = nullptr;
  int n = g.walk(&paths, &at, false);
  Decomposition d;
  if (n != 1) return d;
  for (int i = 0; i < paths[0].numEdges; i++) {
    const StreetEdge* e = paths[0].edgeList[i];
    if (e->edgeType != SEPARATOR && e->edgeType != IGNORED) d.push_back({e->edgeType, e->repString});
  }
  return d;
}

std::string temp_file(const std::string& text) {
  char templ[] = "/tmp/tera_street_parser_XXXXXX";
  int fd = mkstemp(templ);
  if (fd >= 0) {
    if (write(fd, text.data(), text.size()) != (ssize_t)text.size()) templ[0] = 0;
    close(fd);
  }
  return templ;
}

const char* kEnglishAffixes[] = {"street", "st", "road", "rd", "avenue", "ave", "lane"};

// An English parser: suffix affixes, stems before them, house numbers after.
struct EnglishParser {
  TeraStreetParser parser{const_cast<char**>(kEnglishAffixes), 7, nullptr, false};
  EnglishParser() {
    parser.streetGrammar.add_rule(2, STEM, AFFIX);
    parser.streetGrammar.add_rule(3, STEM, AFFIX, STEM);
    parser.streetGrammar.add_rule(3, STEM, STEM, AFFIX);
    parser.streetGrammar.add_rule(1, STEM);
    parser.streetGrammar.add_rule(2, STEM, STEM);
    EXPECT_EQ(parser.prepare(nullptr, nullptr), 0);
  }
};

}  // namespace

TEST(StreetParser, TagsStemsSeparatorsAndAffixesBeforePruning) {
  EnglishParser en;
  struct Case {
    const char* name;
    std::set<EdgeRow> edges;
  } cases[] = {
      {"Mainly", {{0, 6, STEM, "Mainly"}}},
      {"Main Hill", {{0, 4, STEM, "Main"}, {4, 5, SEPARATOR, " "}, {5, 9, STEM, "Hill"}}},
      {"Oak-Hill", {{0, 3, STEM, "Oak"}, {3, 4, SEPARATOR, "-"}, {4, 8, STEM, "Hill"}}},
      {"Oak Street",
       {{0, 3, STEM, "Oak"}, {3, 4, SEPARATOR, " "}, {4, 10, AFFIX, "Street"}, {4, 10, STEM, "Street"}}},
      {"Oakroad", {{0, 3, STEM, "Oak"}, {3, 7, AFFIX, "road"}, {0, 7, STEM, "Oakroad"}}},
      // A hit followed by text without tokens before the separator.
      {"Oak Ave. 5",
       {{0, 3, STEM, "Oak"}, {3, 4, SEPARATOR, " "}, {4, 7, AFFIX, "Ave"}, {7, 8, IGNORED, "."},
        {4, 8, STEM, "Ave."}, {8, 9, SEPARATOR, " "}, {9, 10, STEM, "5"}}},
      // Each separator byte is its own edge: no stem starts with a blank.
      {"A - B", {{0, 1, STEM, "A"}, {1, 2, SEPARATOR, " "}, {2, 3, SEPARATOR, "-"},
                 {3, 4, SEPARATOR, " "}, {4, 5, STEM, "B"}}},
  };
  for (const Case& c : cases) {
    StreetGraph g(c.name);
    ASSERT_EQ(en.parser.parse_no_prune(&g), 0);
    EXPECT_EQ(edges_of(g), c.edges) << c.name;
  }
  StreetGraph empty("");
  EXPECT_EQ(en.parser.parse_no_prune(&empty), 0);
  EXPECT_TRUE(empty.is_empty());
  EXPECT_EQ(en.parser.parse(nullptr, nullptr), 0);
}

TEST(StreetParser, ConnectionEdgeIsIgnoredWithoutTokens) {
  EnglishParser en;
  StreetGraph g("Oakst.!");
  struct Case {
    int from, to;
    int tag;  // -1: no edge
  } cases[] = {{5, 7, IGNORED}, {2, 4, STEM}, {7, 7, -1}, {-1, 3, -1}, {3, 8, -1}};
  for (const Case& c : cases) {
    int before = g.num_edges();
    en.parser.create_connection_edge(&g, c.from, c.to);
    if (c.tag < 0) {
      EXPECT_EQ(g.num_edges(), before) << c.from << ".." << c.to;
    } else {
      ASSERT_EQ(g.num_edges(), before + 1);
      EXPECT_EQ(g.streetNodes[c.from].edgeList.back()->edgeType, c.tag);
    }
  }
}

TEST(StreetParser, PrunesToGrammarPath) {
  TeraStreetParserConfig cfg(kResources, TeraStreetParserConfig::GERMAN);
  CollectReporter rep;
  TeraStreetParser de(cfg, false, &rep);
  EXPECT_TRUE(rep.events.empty());
  ASSERT_EQ(de.prepare(nullptr, &rep), 0);
  EXPECT_TRUE(de.has_suffix_affixes());
  EXPECT_FALSE(de.has_prefix_affixes());
  struct Case {
    const char* name;
    Decomposition parts;
  } cases[] = {
      {"Hauptstr", {{STEM, "Haupt"}, {AFFIX, "str"}}},
      {"Hauptstraße 12", {{STEM, "Haupt"}, {AFFIX, "straße"}, {STEM, "12"}}},
      {"Alte Hauptstr. 5a", {{STEM, "Alte"}, {STEM, "Haupt"}, {AFFIX, "str"}, {STEM, "5a"}}},
      {"Berliner Ring", {{STEM, "Berliner"}, {AFFIX, "Ring"}}},
      {"Weg", {{STEM, "Weg"}}},
      {"Am Markt", {{STEM, "Am"}, {STEM, "Markt"}}},
      {"Müller-Gasse", {{STEM, "Müller"}, {AFFIX, "Gasse"}}},
  };
  for (const Case& c : cases) {
    StreetGraph g(c.name);
    ASSERT_EQ(de.parse(&g, &rep), 0);
    EXPECT_EQ(decomposition(g), c.parts) << c.name;
  }
  EXPECT_TRUE(rep.events.empty());

  // No rule for four stems in a row.
  StreetGraph none("Am Alten Neuen Markt");
  de.parse(&none, &rep);
  EXPECT_TRUE(none.is_empty());
  ASSERT_EQ(rep.events.size(), 1u);
  EXPECT_EQ(rep.events[0], "Street name 'Am Alten Neuen Markt' does not match any known grammar rule\n");
}

TEST(StreetParser, FrenchPrefixAffixes) {
  TeraStreetParserConfig cfg(kResources, TeraStreetParserConfig::FRENCH);
  TeraStreetParser fr(cfg, false, nullptr);
  ASSERT_EQ(fr.prepare(nullptr, nullptr), 0);
  EXPECT_TRUE(fr.has_prefix_affixes());
  struct Case {
    const char* name;
    Decomposition parts;
  } cases[] = {
      {"Rue de la Paix", {{AFFIX, "Rue"}, {STEM, "de"}, {STEM, "la"}, {STEM, "Paix"}}},
      {"12 avenue Foch", {{STEM, "12"}, {AFFIX, "avenue"}, {STEM, "Foch"}}},
      {"Allée Verte", {{AFFIX, "Allée"}, {STEM, "Verte"}}},
  };
  for (const Case& c : cases) {
    StreetGraph g(c.name);
    fr.parse(&g, nullptr);
    EXPECT_EQ(decomposition(g), c.parts) << c.name;
  }
}

TEST(StreetParserConfig, LanguagesFilesAndWarnings) {
  TeraStreetParserConfig de("/res", TeraStreetParserConfig::GERMAN);
  EXPECT_STREQ(de.get_affix_file(), "/res/de/geo_de_street_suffix.txt");
  EXPECT_STREQ(de.get_grammar_file(), "/res/de/geo_de_street_grammar.dat");
  TeraStreetParserConfig it("/res", TeraStreetParserConfig::ITALIAN);
  EXPECT_STREQ(it.get_affix_file(), "/res/it/it_prefix_gen.dat.txt");
  TeraStreetParserConfig copy(it);
  EXPECT_STREQ(copy.get_grammar_file(), "/res/it/geo_it_street_grammar.dat");
  copy.init(copy.get_grammar_file(), copy.get_affix_file());
  EXPECT_STREQ(copy.get_affix_file(), "/res/it/geo_it_street_grammar.dat");
  copy.clean();
  EXPECT_EQ(copy.get_affix_file(), nullptr);
  for (int lang : {3, -1}) {
    try {
      TeraStreetParserConfig bad("/res", lang);
      ADD_FAILURE() << "no exception for language " << lang;
    } catch (const ZodException& e) {
      ZodAttach at;
      EXPECT_STREQ(e.what(&at), "Cannot instantiate parser config: Language parameter unknown");
    }
  }

  std::string affixes = temp_file("# only a comment\n#second\n");
  std::string grammar = temp_file("# nothing\n");
  TeraStreetParserConfig cfg(affixes.c_str(), grammar.c_str());
  ZodAttach at;
  char** list = nullptr;
  EXPECT_EQ(cfg.get_affixes(&list, &at), 0);
  CollectReporter rep;
  TeraStreetParser p(cfg, false, &rep);
  ASSERT_EQ(rep.events.size(), 2u);
  EXPECT_EQ(rep.events[0], "No street affixes defined in configured affix file '" + affixes + "'\n");
  EXPECT_EQ(rep.events[1], "No street grammar rules defined in configured grammar file '" + grammar + "'\n");
  // Without affixes and rules every name is pruned to nothing, with a warning.
  p.prepare(nullptr, ZodReporter::null());
  StreetGraph g("Main Street");
  EXPECT_EQ(p.parse(&g, &rep), 0);
  EXPECT_TRUE(g.is_empty());
  EXPECT_EQ(rep.events.size(), 3u);

  std::string some = temp_file("weg\n# c\n\nstr.\r\n  gasse\n");
  TeraStreetParserConfig cfg2(some.c_str(), nullptr);
  std::vector<char*> v;
  cfg2.get_affixes(v, &at);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_STREQ(v[1], "str.");
  EXPECT_STREQ(v[2], "  gasse");  // lines stay whole
  unlink(affixes.c_str());
  unlink(grammar.c_str());
  unlink(some.c_str());
}

TEST(StreetParser, SavedFormParsesAlikeAndRefusesDamage) {
  TeraStreetParserConfig cfg(kResources, TeraStreetParserConfig::GERMAN);
  TeraStreetParser de(cfg, false, nullptr);
  ASSERT_EQ(de.prepare(nullptr, nullptr), 0);
  ZodFile count;
  count.scan();
  ASSERT_EQ(de.save(&count), 0);
  Huge size = count.get_pos();
  std::vector<uint64_t> buf((size_t)size / 8 + 1);
  ZodFile out;
  out.init_write(reinterpret_cast<char*>(buf.data()), size);
  de.save(&out);

  ZodFile in;
  ASSERT_EQ(in.init_read(reinterpret_cast<const char*>(buf.data()), size), 0);
  TeraStreetParser back(nullptr, 0, nullptr, false);
  ASSERT_EQ(back.read(&in), 0);
  EXPECT_EQ(back.numAffixes, de.numAffixes);
  EXPECT_STREQ(back.sepChars, " -");
  for (const char* name : {"Hauptstr. 12", "Alte Hauptstraße 5", "Berliner Ring", "Am Markt"}) {
    StreetGraph a(name), b(name);
    de.parse(&a, nullptr);
    back.parse(&b, nullptr);
    EXPECT_EQ(edges_of(a), edges_of(b)) << name;
  }

  for (Huge len : {size / 2, size - 8, (Huge)4}) {
    ZodFile f;
    ASSERT_EQ(f.init_read(reinterpret_cast<const char*>(buf.data()), len), 0);
    TeraStreetParser p(nullptr, 0, nullptr, false);
    EXPECT_EQ(p.read(&f), -1) << len;
  }
  std::vector<uint64_t> bad = buf;
  reinterpret_cast<int*>(bad.data())[0] = 1 << 30;  // affix count
  ZodFile f;
  ASSERT_EQ(f.init_read(reinterpret_cast<const char*>(bad.data()), size), 0);
  TeraStreetParser p(nullptr, 0, nullptr, false);
  EXPECT_EQ(p.read(&f), -1);
  p.clean();
  EXPECT_EQ(p.sepChars, nullptr);
}

// Generated street names against the decomposition they were built from:
// stems are dictionary words that neither are nor end in an affix, house
// numbers are digits with an optional letter.
namespace {

std::vector<std::string> dictionary_stems(const std::vector<std::string>& affixes) {
  std::vector<std::string> stems;
  std::ifstream in("/usr/share/dict/american-english");
  std::string w;
  while (std::getline(in, w) && stems.size() < 4000) {
    if (w.size() < 3 || w.size() > 12) continue;
    bool alpha = true;
    for (char c : w) alpha = alpha && isalpha((unsigned char)c);
    if (!alpha) continue;
    std::string low = w;
    for (char& c : low) c = (char)tolower((unsigned char)c);
    bool clash = false;
    for (const std::string& a : affixes)
      clash = clash || (low.size() >= a.size() && low.compare(low.size() - a.size(), a.size(), a) == 0);
    if (!clash) stems.push_back(w);
  }
  return stems;
}

}  // namespace

TEST(StreetParser, GeneratedNamesDecomposeAsBuilt) {
  EnglishParser en;
  std::vector<std::string> affixes(std::begin(kEnglishAffixes), std::end(kEnglishAffixes));
  std::vector<std::string> stems = dictionary_stems(affixes);
  if (stems.size() < 100) GTEST_SKIP() << "wamerican is not installed";
  std::mt19937 rng(77);
  const char* shown[] = {"Street", "St", "Road", "Rd", "Avenue", "Ave", "Lane"};
  for (int round = 0; round < 600; round++) {
    const std::string stem = stems[rng() % stems.size()];
    const std::string stem2 = stems[rng() % stems.size()];
    const std::string affix = shown[rng() % 7];
    const std::string number = std::to_string(1 + rng() % 300) + (rng() % 3 == 0 ? "b" : "");
    std::string name;
    Decomposition want;
    switch (round % 5) {
      case 0:  // "Oak Street"
        name = stem + " " + affix;
        want = {{STEM, stem}, {AFFIX, affix}};
        break;
      case 1:  // "Oakroad 12"
        name = stem + affix + " " + number;
        want = {{STEM, stem}, {AFFIX, affix}, {STEM, number}};
        break;
      case 2:  // "Oak Hill Rd."
        name = stem + " " + stem2 + " " + affix + ".";
        want = {{STEM, stem}, {STEM, stem2}, {AFFIX, affix}};
        break;
      case 3:  // "Oak-Hill"
        name = stem + "-" + stem2;
        want = {{STEM, stem}, {STEM, stem2}};
        break;
      default:  // "Oak  Street 7" with a double blank
        name = stem + "  " + affix + " " + number;
        want = {{STEM, stem}, {AFFIX, affix}, {STEM, number}};
        break;
    }
    StreetGraph g(name.c_str());
    ASSERT_EQ(en.parser.parse(&g, ZodReporter::null()), 0);
    ASSERT_EQ(decomposition(g), want) << name;
    // The kept path spells the name.
    ZodAttach at;
    StreetEdgePath* paths = nullptr;
    ASSERT_EQ(g.walk(&paths, &at, false), 1);
    EXPECT_STREQ(paths[0].to_string(&at), name.c_str());
  }
}

// Seeds of fuzz/street_grammar: a selector byte (0 grammar text, 1 saved
// grammar, 2 saved parser) before bytes our own writers produce. With
// ZANDREL_WRITE_SEEDS naming a directory they are written to
// <dir>/street_grammar/seed-<n>.
namespace {

std::string saved_bytes(const std::function<void(ZodFile*)>& save) {
  ZodFile count;
  count.scan();
  save(&count);
  Huge size = count.get_pos();
  std::vector<uint64_t> buf((size_t)size / 8 + 1);
  ZodFile out;
  out.init_write(reinterpret_cast<char*>(buf.data()), size);
  save(&out);
  return std::string(reinterpret_cast<const char*>(buf.data()), (size_t)size);
}

}  // namespace

TEST(StreetGrammarSeeds, WrittenByOwnWriters) {
  TeraStreetParserConfig cfg(kResources, TeraStreetParserConfig::GERMAN);
  TeraStreetParser de(cfg, false, nullptr);
  ASSERT_EQ(de.prepare(nullptr, nullptr), 0);
  std::ifstream text(cfg.get_grammar_file());
  std::string grammar_text((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(grammar_text.empty());
  const std::string seeds[] = {
      std::string(1, '\0') + grammar_text,
      std::string(1, '\0') + "AFFIX STEM\n# c\nSTEM  AFFIX\n",
      std::string(1, '\1') + saved_bytes([&](ZodFile* f) { de.streetGrammar.save(f); }),
      std::string(1, '\2') + saved_bytes([&](ZodFile* f) { de.save(f); }),
  };
  // The saved seeds read back whole.
  for (size_t i = 2; i < std::size(seeds); i++) {
    std::vector<uint64_t> buf(seeds[i].size() / 8 + 1);
    memcpy(buf.data(), seeds[i].data() + 1, seeds[i].size() - 1);
    ZodFile f;
    ASSERT_EQ(f.init_read(reinterpret_cast<const char*>(buf.data()), (VInt)seeds[i].size() - 1), 0);
    if (i == 2) {
      TeraStreetGrammar g;
      EXPECT_EQ(g.read(&f), 0);
      EXPECT_EQ(g.get_num_rules(), de.streetGrammar.get_num_rules());
    } else {
      TeraStreetParser p(nullptr, 0, nullptr, false);
      EXPECT_EQ(p.read(&f), 0);
    }
    EXPECT_TRUE(f.is_fully_read());
  }
  const char* root = getenv("ZANDREL_WRITE_SEEDS");
  if (root == nullptr || *root == 0) return;
  std::string target = std::string(root) + "/street_grammar";
  mkdir(root, 0777);
  mkdir(target.c_str(), 0777);
  for (size_t i = 0; i < std::size(seeds); ++i) {
    std::ofstream out(target + "/seed-" + std::to_string(i), std::ios::binary);
    out << seeds[i];
  }
}
