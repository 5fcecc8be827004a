#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "kernel/tera/tera_street_grammar.h"
#include "kernel/tera/tera_street_graph.h"
#include "kernel/zod/zod_file.h"

namespace {

// "STEM AFFIX" style listing of a path's tags.
std::string tags_of(const StreetEdgePath& p) {
  static const char* kNames[] = {"UNDEF", "STEM", "AFFIX", "SEPARATOR", "SKIP", "ALIAS", "IGNORED"};
  std::string s;
  for (int i = 0; i < p.numEdges; i++) {
    if (i) s += ' ';
    s += kNames[p.edgeList[i]->edgeType];
  }
  return s;
}

std::vector<std::string> walk_tags(const StreetGraph& g, bool prune_any) {
  ZodAttach at;
  StreetEdgePath* paths = nullptr;
  int n = g.walk(&paths, &at, prune_any);
  std::vector<std::string> out;
  for (int i = 0; i < n; i++) out.push_back(tags_of(paths[i]));
  return out;
}

// A grammar file in a private temporary file, removed with the object.
struct TempFile {
  std::string path;
  explicit TempFile(const std::string& text) {
    char templ[] = "/tmp/tera_street_XXXXXX";
    int fd = mkstemp(templ);
    path = templ;
    if (fd >= 0) {
      if (write(fd, text.data(), text.size()) != (ssize_t)text.size()) path.clear();
      close(fd);
    }
  }
  ~TempFile() { unlink(path.c_str()); }
};

}  // namespace

TEST(StreetGraph, CreateEdgeRefusesEmptyAndOutOfRangeSpans) {
  struct Case {
    int from, to;
    bool made;
  } cases[] = {{3, 3, false}, {-1, 2, false}, {0, 9, false}, {5, 4, false},
               {0, 8, true},  {7, 8, true},   {2, 5, true}};
  for (const Case& c : cases) {
    StreetGraph g("Hauptstr");
    StreetEdge* e = g.create_edge(c.from, c.to, STEM);
    EXPECT_EQ(e != nullptr, c.made) << c.from << ".." << c.to;
    EXPECT_EQ(g.num_edges(), c.made ? 1 : 0);
    if (e) {
      EXPECT_EQ(std::string(e->repString), std::string("Hauptstr").substr(c.from, c.to - c.from));
      EXPECT_EQ(e->edgePenalty, 0);
      EXPECT_EQ(e->stepPenalty, 0);
    }
  }
  StreetGraph g("ab");
  EXPECT_EQ(g.add_skip_edge(1, 1, 3, 3), nullptr);
  EXPECT_EQ(g.create_alias(0, 3, "x", 1), nullptr);
  EXPECT_TRUE(g.is_empty());
}

TEST(StreetGraph, StemAffixPathPickedByFirstRule) {
  StreetGraph g("Hauptstr");
  g.create_edge(0, 5, STEM);
  g.create_edge(5, 8, AFFIX);
  ZodAttach at;
  StreetEdgePath* paths = nullptr;
  ASSERT_EQ(g.walk(&paths, &at, false), 1);
  EXPECT_EQ(tags_of(paths[0]), "STEM AFFIX");
  EXPECT_EQ(paths[0].penalty, 0);

  TempFile f("STEM AFFIX\nSTEM\n");
  TeraStreetGrammar gr;
  ASSERT_EQ(gr.read_from_file(f.path.c_str()), 0);
  ASSERT_EQ(gr.get_num_rules(), 2);
  EXPECT_EQ(gr.get_best_path(paths, 1), &paths[0]);
  EXPECT_EQ(gr.get_valid_path(paths, 1, gr.grammarRules[1]), nullptr);
  EXPECT_FALSE(gr.has_prefix_affixes());
  EXPECT_TRUE(gr.has_suffix_affixes());
}

TEST(StreetGraph, SkipAndAliasPenaltiesCountFirstThenSteps) {
  StreetGraph g("abcdef");
  g.add_skip_edge(0, 1, 10, 3);
  g.add_skip_edge(1, 2, 10, 3);
  g.create_alias(2, 6, "X", 20);
  ZodAttach at;
  StreetEdgePath* paths = nullptr;
  ASSERT_EQ(g.walk(&paths, &at, false), 1);
  EXPECT_EQ(tags_of(paths[0]), "SKIP SKIP ALIAS");
  EXPECT_EQ(paths[0].penalty, 10 + 3 + 20);
  // A second alias costs its step penalty.
  StreetEdge* a = g.streetNodes[2].edgeList[0];
  StreetGraph h("abcdef");
  StreetEdge* stem = h.create_edge(0, 3, STEM);
  h.create_alias(stem, "a.", 20, 5);
  StreetEdge* stem2 = h.create_edge(3, 6, STEM);
  h.create_alias(stem2, "d.", 20, 5);
  EXPECT_EQ(a->edgePenalty, 20);
  StreetEdgePath* hp = nullptr;
  ASSERT_EQ(h.walk(&hp, &at, false), 3);  // STEM STEM is refused
  EXPECT_EQ(tags_of(hp[0]), "STEM ALIAS");
  EXPECT_EQ(hp[0].penalty, 20);
  EXPECT_EQ(tags_of(hp[2]), "ALIAS ALIAS");
  EXPECT_EQ(hp[2].penalty, 20 + 5);
}

TEST(StreetGraph, SkipWalkRules) {
  struct Case {
    const char* what;
    std::vector<StreetTag> tags;  // one edge per byte, in path order
    bool prune_any;
    bool walked;
  } cases[] = {
      {"skip after stem", {STEM, SKIP}, false, false},
      {"skip after stem, prune any", {STEM, SKIP}, true, true},
      {"two skips in a row", {SKIP, SKIP}, false, true},
      {"skip after separator after stem", {STEM, SEPARATOR, SKIP}, false, false},
      {"skip after alias then separator", {ALIAS, SEPARATOR, SKIP}, false, false},
      {"skip after affix at level 1", {AFFIX, SKIP}, false, true},
      {"skip after affix, separator", {AFFIX, SEPARATOR, SKIP}, false, true},
      {"stem after stem", {STEM, STEM}, false, false},
      {"stem after ignored after stem", {STEM, IGNORED, STEM}, false, false},
      {"skip after ignored after stem", {STEM, IGNORED, SKIP}, false, false},
  };
  for (const Case& c : cases) {
    std::string name(c.tags.size(), 'x');
    StreetGraph g(name.c_str());
    for (size_t i = 0; i < c.tags.size(); i++) {
      if (c.tags[i] == SKIP)
        g.add_skip_edge((int)i, (int)i + 1, 1, 1);
      else
        g.create_edge((int)i, (int)i + 1, c.tags[i]);
    }
    EXPECT_EQ(walk_tags(g, c.prune_any).size(), c.walked ? 1u : 0u) << c.what;
  }
}

TEST(StreetGraph, StemsAffixesAndNumericEdges) {
  StreetGraph g("Am Markt 12a");
  // Edge texts decide the numeric test; spans are only for the path.
  struct Num {
    const char* text;
    bool numeric;
  } nums[] = {{"12", true}, {"", true}, {"A12", false}, {" -7", true}, {"12 ", false}, {"+", false}};
  for (const Num& n : nums) {
    StreetEdge e{0, 1, const_cast<char*>(n.text), STEM, 0, 0};
    EXPECT_EQ(e.is_numeric(), n.numeric) << '"' << n.text << '"';
  }

  StreetEdge* am = g.create_edge(0, 2, AFFIX);
  StreetEdge* s1 = g.create_edge(2, 3, SEPARATOR);
  StreetEdge* markt = g.create_edge(3, 8, STEM);
  StreetEdge* s2 = g.create_edge(8, 9, SEPARATOR);
  StreetEdge* num = g.create_edge(9, 11, STEM);
  StreetEdge* tail = g.create_edge(11, 12, IGNORED);
  StreetEdge* all[] = {am, s1, markt, s2, num, tail};
  StreetEdgePath p{all, 6, 0};
  ZodAttach at;
  EXPECT_EQ(p.get_first_stem(), 2);
  EXPECT_EQ(p.get_last_stem(), 2);  // "12" is numeric
  EXPECT_STREQ(p.get_stem(&at, false), " Markt 12a");
  EXPECT_STREQ(p.get_stem(&at, true), " Markt 12");
  EXPECT_STREQ(p.get_affix(&at), "Am");
  EXPECT_STREQ(p.to_string(&at), "Am Markt 12a");
  EXPECT_TRUE(p.is_orig_path());

  StreetEdge* only[] = {markt, s2};
  StreetEdgePath first_only{only, 2, 0};
  EXPECT_EQ(first_only.get_first_stem(), 0);
  EXPECT_EQ(first_only.get_last_stem(), -1);  // the first edge is never the last stem
  StreetEdge* none[] = {am};
  StreetEdgePath affix_only{none, 1, 0};
  EXPECT_STREQ(affix_only.get_stem(&at, true), "");
  EXPECT_STREQ(StreetEdgePath({only, 2, 0}).get_affix(&at), "");

  StreetEdge* alias = g.create_alias(markt, "M.", 20, 5);
  StreetEdge* with_alias[] = {am, s1, alias};
  EXPECT_FALSE(StreetEdgePath({with_alias, 3, 0}).is_orig_path());
}

TEST(StreetGraph, EdgeOrder) {
  char a[] = "ab", b[] = "ac";
  StreetEdge base{1, 3, a, STEM, 5, 0};
  struct Case {
    StreetEdge other;
    int sign;
  } cases[] = {{{0, 3, a, STEM, 5, 0}, 1},  {{1, 4, a, STEM, 5, 0}, -1},
               {{1, 3, b, STEM, 5, 0}, -1}, {{1, 3, a, AFFIX, 5, 0}, -1},
               {{1, 3, a, STEM, 2, 0}, 1},  {{1, 3, a, STEM, 5, 9}, 0}};
  for (const Case& c : cases) {
    int r = StreetEdge::cmp(&base, &c.other);
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
}

TEST(StreetGrammar, ReadsRulesAndRefusesUnknownWords) {
  struct Case {
    const char* text;
    int rc;
    int rules;
    bool prefix, suffix;
  } cases[] = {
      {"STEM AFFIX\nSTEM\n", 0, 2, false, true},
      {"# STEM  AFFIX bad words ignored\nAFFIX STEM\n", 0, 1, true, false},
      {"STEM\nSTEM  AFFIX\nAFFIX\n", -1, 1, false, false},
      {"STEM \n", -1, 0, false, false},
      {"STEM\r\n\r\nAFFIX SEPARATOR STEM\r\n", 0, 2, true, false},
      {"STEM stem\n", -1, 0, false, false},
      {"", 0, 0, false, false},
  };
  for (const Case& c : cases) {
    TempFile f(c.text);
    TeraStreetGrammar gr;
    EXPECT_EQ(gr.read_from_file(f.path.c_str()), c.rc) << c.text;
    EXPECT_EQ(gr.get_num_rules(), c.rules) << c.text;
    EXPECT_EQ(gr.has_prefix_affixes(), c.prefix) << c.text;
    EXPECT_EQ(gr.has_suffix_affixes(), c.suffix) << c.text;
  }
  TeraStreetGrammar gr;
  EXPECT_EQ(gr.read_from_file("/nonexistent/street_grammar.dat"), -1);
}

TEST(StreetGrammar, LongestRuleKeepsRestOfLineInLastWord) {
  std::string line;
  for (int i = 0; i < 255; i++) line += i ? " STEM" : "STEM";
  TempFile ok(line + "\n");
  TeraStreetGrammar gr;
  ASSERT_EQ(gr.read_from_file(ok.path.c_str()), 0);
  int len = 0;
  while (gr.grammarRules[0][len] != EOS) len++;
  EXPECT_EQ(len, 255);
  TempFile over(line + " STEM\n");  // the 255th word is "STEM STEM"
  TeraStreetGrammar gr2;
  EXPECT_EQ(gr2.read_from_file(over.path.c_str()), -1);
}

TEST(StreetGrammar, RuleWithSeparatorNeverMatches) {
  StreetGraph g("a b");
  g.create_edge(0, 1, STEM);
  g.create_edge(1, 2, SEPARATOR);
  g.create_edge(2, 3, AFFIX);
  TeraStreetGrammar gr;
  gr.add_rule(3, STEM, SEPARATOR, AFFIX);
  gr.add_rule(1, STEM);
  ZodAttach at;
  StreetEdgePath* paths = nullptr;
  int n = g.walk(&paths, &at, false);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(gr.get_best_path(paths, n), nullptr);
  g.prune(gr, false);
  EXPECT_TRUE(g.is_empty());
}

TEST(StreetGrammar, PruneKeepsBestPathByRulePriorityThenWalkOrder) {
  // "Ringweg": stem over everything, or stem "Ring" + affix "weg".
  StreetGraph g("Ringweg");
  g.create_edge(0, 7, STEM);
  g.create_edge(0, 4, STEM);
  g.create_edge(4, 7, AFFIX);
  g.create_edge(4, 7, STEM);
  TeraStreetGrammar gr;
  gr.add_rule(2, STEM, AFFIX);
  gr.add_rule(1, STEM);
  g.prune(gr, false);
  EXPECT_EQ(walk_tags(g, false), std::vector<std::string>{"STEM AFFIX"});
  EXPECT_EQ(g.num_edges(), 2);

  StreetGraph h("Ringweg");
  h.create_edge(0, 7, STEM);
  h.create_edge(0, 4, STEM);
  h.create_edge(4, 7, AFFIX);
  TeraStreetGrammar only_stem;
  only_stem.add_rule(1, STEM);
  h.prune(only_stem, false);
  ASSERT_EQ(h.num_edges(), 1);
  EXPECT_EQ(h.streetNodes[0].edgeList[0]->targetIndex, 7);
}

TEST(StreetGrammar, SavedFormRoundTripsAndRefusesDamage) {
  TeraStreetGrammar gr;
  gr.add_rule(2, STEM, AFFIX);
  gr.add_rule(0);
  gr.add_rule(3, AFFIX, SEPARATOR, STEM);
  ZodFile count;
  count.scan();
  gr.save(&count);
  Huge size = count.get_pos();
  EXPECT_EQ(size, (Huge)4 * (1 + 1 + 2 + 1 + 1 + 3));
  std::vector<int> buf((size_t)size / 4 + 2);
  ZodFile out;
  out.init_write(reinterpret_cast<char*>(buf.data()), size);
  gr.save(&out);

  ZodFile in;
  ASSERT_EQ(in.init_read(reinterpret_cast<const char*>(buf.data()), size), 0);
  TeraStreetGrammar back;
  ASSERT_EQ(back.read(&in), 0);
  ASSERT_EQ(back.get_num_rules(), 3);
  EXPECT_TRUE(back.has_prefix_affixes());
  EXPECT_TRUE(back.has_suffix_affixes());
  EXPECT_EQ(back.grammarRules[1][0], EOS);
  EXPECT_EQ(back.grammarRules[2][2], STEM);
  EXPECT_EQ(back.grammarRules[2][3], EOS);

  struct Damage {
    const char* what;
    size_t index;
    int value;
    Huge len;
  } damages[] = {
      {"rule count beyond the data", 0, 1000000, size},
      {"negative rule count", 0, -1, size},
      {"rule length beyond the data", 1, 500, size},
      {"tag out of range", 2, 99, size},
      {"EOS inside a rule", 2, EOS, size},
      {"truncated", 0, 3, size - 4},
  };
  for (const Damage& d : damages) {
    std::vector<int> bad = buf;
    bad[d.index] = d.value;
    ZodFile f;
    ASSERT_EQ(f.init_read(reinterpret_cast<const char*>(bad.data()), d.len), 0);
    TeraStreetGrammar g;
    EXPECT_EQ(g.read(&f), -1) << d.what;
  }
  back.clean();
  EXPECT_EQ(back.get_num_rules(), 0);
  EXPECT_TRUE(back.has_prefix_affixes());  // flags stay
}

// The walk against a plain recursive enumeration of the rules for accepting
// edges and the penalty sums, over random small graphs.
namespace {

struct Model {
  const StreetGraph& g;
  bool pruneAny;
  std::vector<std::vector<const StreetEdge*>> paths;
  std::vector<const StreetEdge*> cur;

  bool ok(const StreetEdge* e, StreetTag last) const {
    StreetTag t = e->edgeType;
    if (t == IGNORED) return true;
    if (t == STEM) return last != STEM;
    if (t != SKIP) return true;
    if (last == SKIP || pruneAny) return true;
    if (last == STEM) return false;
    for (size_t i = 0; i + 1 < cur.size(); i++)
      if (cur[i]->edgeType == STEM || cur[i]->edgeType == ALIAS) return false;
    return true;
  }
  void go(int node, StreetTag last) {
    for (const StreetEdge* e : g.streetNodes[node].edgeList) {
      if (!ok(e, last)) continue;
      cur.push_back(e);
      if (e->targetIndex == g.numNodes)
        paths.push_back(cur);
      else
        go(e->targetIndex, e->edgeType == IGNORED ? last : e->edgeType);
      cur.pop_back();
    }
  }
  static int penalty(const std::vector<const StreetEdge*>& p) {
    int sum = 0, skips = 0, aliases = 0;
    for (const StreetEdge* e : p) {
      if (e->edgeType == SKIP) sum += skips++ ? e->stepPenalty : e->edgePenalty;
      if (e->edgeType == ALIAS) sum += aliases++ ? e->stepPenalty : e->edgePenalty;
    }
    return sum;
  }
};

}  // namespace

TEST(StreetGraph, WalkMatchesRecursiveEnumeration) {
  std::mt19937 rng(1234);
  const StreetTag kTags[] = {STEM, AFFIX, SEPARATOR, SKIP, ALIAS, IGNORED};
  for (int round = 0; round < 300; round++) {
    int len = 1 + (int)(rng() % 7);
    std::string name(len, 'a');
    StreetGraph g(name.c_str());
    int edges = (int)(rng() % 14);
    for (int k = 0; k < edges; k++) {
      int from = (int)(rng() % len);
      int to = from + 1 + (int)(rng() % (len - from));
      StreetTag t = kTags[rng() % 6];
      int p = (int)(rng() % 20), s = (int)(rng() % 5);
      if (t == SKIP)
        g.add_skip_edge(from, to, p, s);
      else if (t == ALIAS)
        g.create_alias(from, to, "z", p);
      else
        g.create_edge(from, to, t);
    }
    for (bool prune_any : {false, true}) {
      Model m{g, prune_any, {}, {}};
      m.go(0, UNDEF);
      ZodAttach at;
      StreetEdgePath* paths = nullptr;
      int n = g.walk(&paths, &at, prune_any);
      ASSERT_EQ(n, (int)m.paths.size()) << "round " << round;
      for (int i = 0; i < n; i++) {
        ASSERT_EQ(paths[i].numEdges, (int)m.paths[i].size());
        for (int j = 0; j < paths[i].numEdges; j++) ASSERT_EQ(paths[i].edgeList[j], m.paths[i][j]);
        EXPECT_EQ(paths[i].penalty, Model::penalty(m.paths[i]));
      }
    }
  }
}
