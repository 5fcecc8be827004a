#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernel/tera/tera_street_abbrev.h"
#include "kernel/tera/tera_street_graph.h"

namespace {

typedef std::vector<std::pair<std::string, int>> Variants;  // text, penalty

Variants variants_of(const StreetGraph& g) {
  ZodAttach at;
  StreetEdgePath* paths = nullptr;
  int n = g.walk(&paths, &at, false);
  Variants v;
  for (int i = 0; i < n; i++) v.push_back({paths[i].to_string(&at), paths[i].penalty});
  std::sort(v.begin(), v.end());
  return v;
}

// A name of stems joined by separators with the affix right behind the last
// stem, and its one path: STEM SEP STEM ... STEM AFFIX.
struct Street {
  std::vector<std::string> stems;
  std::string seps;  // one per gap
  std::string affix;
  std::string name() const {
    std::string s;
    for (size_t i = 0; i < stems.size(); i++) s += (i ? std::string(1, seps[i - 1]) : "") + stems[i];
    return s + affix;
  }
  void fill(StreetGraph& g) const {
    int pos = 0;
    for (size_t i = 0; i < stems.size(); i++) {
      if (i) {
        g.create_edge(pos, pos + 1, SEPARATOR);
        pos++;
      }
      g.create_edge(pos, pos + (int)stems[i].size(), STEM);
      pos += (int)stems[i].size();
    }
    if (!affix.empty()) g.create_edge(pos, pos + (int)affix.size(), AFFIX);
  }
};

}  // namespace

TEST(StreetAbbreviator, AbbreviatesFirstCharacterUnlessDone) {
  struct Case {
    const char* rep;
    bool made;
    const char* buf;
  } cases[] = {{"Main", true, "M."},  {"M", false, ""},     {"M.", false, ""},
               {"", false, ""},       {"Ärger", true, "Ä."}, {"Ä", false, ""},
               {"\xC3", false, ""},   {"\xE2\x82", false, ""}, {"12", true, "1."},
               {"\xF0\x9F\x98\x80x", true, "\xF0\x9F\x98\x80."}};
  for (const Case& c : cases) {
    char buf[6] = "zzzz";
    EXPECT_EQ(StreetPathAbbreviator::abbreviate_string(c.rep, buf), c.made) << c.rep;
    EXPECT_STREQ(buf, c.buf) << c.rep;
  }
}

TEST(StreetAbbreviator, OneAliasPerStemBeforeTheLast) {
  Street s{{"Karl", "Theodor", "Heuss"}, "--", "str"};
  StreetGraph g(s.name().c_str());
  s.fill(g);
  StreetPathAbbreviator ab(&g, 10, 4, 255, 0, false, false, false);
  ab.abbreviate();
  std::vector<std::pair<int, std::string>> aliases;
  for (int n = 0; n <= g.numNodes; n++)
    for (const StreetEdge* e : g.streetNodes[n].edgeList)
      if (e->edgeType == ALIAS) {
        aliases.push_back({e->fromIndex, e->repString});
        EXPECT_EQ(e->edgePenalty, 10);
        EXPECT_EQ(e->stepPenalty, 4);
      }
  EXPECT_EQ(aliases, (std::vector<std::pair<int, std::string>>{{0, "K."}, {5, "T."}}));
  EXPECT_EQ(variants_of(g), (Variants{{"K.-T.-Heussstr", 14},
                                      {"K.-Theodor-Heussstr", 10},
                                      {"Karl-T.-Heussstr", 10},
                                      {"Karl-Theodor-Heussstr", 0}}));
  // A second run adds nothing: the stems are known.
  ZodAttach at;
  StreetEdgePath* paths = nullptr;
  g.walk(&paths, &at, false);
  EXPECT_EQ(ab.abbreviate_stem_edges(&paths[0]), 0);
}

TEST(StreetAbbreviator, UnifiedAliasSpansFirstToLastStem) {
  Street s{{"Karl", "T.", "X", "Heuss"}, " - ", "weg"};
  StreetGraph g(s.name().c_str());
  s.fill(g);
  StreetPathAbbreviator ab(&g, 7, 99, 255, 0, false, true, false);
  ab.abbreviate();
  // "T." and "X" keep their text; only "Karl" is abbreviated.
  EXPECT_EQ(variants_of(g), (Variants{{"K. T.-X Heussweg", 7}, {"Karl T.-X Heussweg", 0}}));
}

TEST(StreetAbbreviator, PenaltyLimitsTurnVariantsOff) {
  struct Case {
    int abbrev, skip;
    size_t variants;
  } cases[] = {{255, 255, 1}, {254, 255, 2}, {255, 254, 2}, {254, 254, 3},
               {-1, 0, 2},    {0, -5, 2},    {1000, 254, 2}};
  for (const Case& c : cases) {
    Street s{{"Alte", "Mühle"}, " ", "weg"};
    StreetGraph g(s.name().c_str());
    s.fill(g);
    StreetPathAbbreviator ab(&g, c.abbrev, 0, c.skip, 0, false, false, false);
    ab.abbreviate();
    EXPECT_EQ(variants_of(g).size(), c.variants) << c.abbrev << "/" << c.skip;
  }
}

TEST(StreetAbbreviator, SkippedStemTakesItsSeparator) {
  Street s{{"Alte", "Mühle"}, "-", "weg"};
  StreetGraph g(s.name().c_str());
  s.fill(g);
  StreetPathAbbreviator ab(&g, 255, 0, 30, 5, false, false, false);
  ab.abbreviate();
  ASSERT_EQ(g.streetNodes[0].get_num_edges(), 2);
  const StreetEdge* skip = g.streetNodes[0].edgeList[1];
  EXPECT_EQ(skip->edgeType, SKIP);
  EXPECT_EQ(skip->targetIndex, 5);
  EXPECT_EQ(skip->edgePenalty, 30);
  EXPECT_EQ(skip->stepPenalty, 5);
  EXPECT_EQ(variants_of(g), (Variants{{"Alte-Mühleweg", 0}, {"Mühleweg", 30}}));
}

TEST(StreetAbbreviator, NumericLastStemAndShortPaths) {
  // "Alte Mühle 12": the numeric stem is passed over, "Mühle" is the last stem.
  StreetGraph g("Alte Mühle 12");
  g.create_edge(0, 4, STEM);
  g.create_edge(4, 5, SEPARATOR);
  g.create_edge(5, 11, STEM);
  g.create_edge(11, 12, SEPARATOR);
  g.create_edge(12, 14, STEM);
  StreetPathAbbreviator ab(&g, 10, 0, 255, 0, false, false, false);
  ab.abbreviate();
  EXPECT_EQ(variants_of(g), (Variants{{"A. Mühle 12", 10}, {"Alte Mühle 12", 0}}));

  StreetGraph one("Hauptstrasse");
  one.create_edge(0, 12, STEM);
  StreetPathAbbreviator ab1(&one, 0, 0, 0, 0, false, false, false);
  ab1.abbreviate();
  EXPECT_EQ(one.num_edges(), 1);

  // Only the first edge is a stem: no last stem, nothing to add.
  StreetGraph two("Ring 7");
  two.create_edge(0, 4, STEM);
  two.create_edge(4, 5, SEPARATOR);
  two.create_edge(5, 6, STEM);
  StreetPathAbbreviator ab2(&two, 0, 0, 0, 0, true, true, false);
  ab2.abbreviate();
  EXPECT_EQ(two.num_edges(), 3);

  StreetPathAbbreviator none(nullptr, 0, 0, 0, 0, false, false, false);
  none.abbreviate();
}

// Every variant the graph offers after abbreviation against a plain list of
// the variants a name of k stems has: leading stems left out (with their
// separators), the other stems before the last written whole or as initials.
namespace {

std::string initial(const std::string& stem) {
  char buf[8];
  return StreetPathAbbreviator::abbreviate_string(stem.c_str(), buf) ? buf : stem;
}

Variants model(const Street& s, int ap, int as, int sp, int ss, bool keep_last, bool unified) {
  const int k = (int)s.stems.size();
  Variants v;
  auto tail = [&]() { return s.stems[k - 1] + s.affix; };
  auto sep = [&](int i) { return std::string(1, s.seps[i]); };
  if (unified) {
    v.push_back({s.name(), 0});
    if (k >= 2) {
      std::string text;
      int pen = 0;
      for (int i = 0; i < k - 1; i++) {
        std::string a = initial(s.stems[i]);
        if (a != s.stems[i]) pen += ap;
        text += a + sep(i);
      }
      v.push_back({text + tail(), pen});
    }
  } else {
    // Leading skips j, then each stem before the last whole or abbreviated.
    for (int j = 0; j <= std::max(0, k - 1); j++) {
      if (j > 0 && keep_last && j != k - 1) continue;
      for (unsigned mask = 0; mask < (1u << std::max(0, k - 1 - j)); mask++) {
        std::string text;
        int aliases = 0;
        bool dup = false;
        for (int i = j; i < k - 1; i++) {
          bool abbr = mask & (1u << (i - j));
          std::string a = initial(s.stems[i]);
          if (abbr && a == s.stems[i]) dup = true;  // no alias for this stem
          if (abbr) aliases++;
          text += (abbr ? a : s.stems[i]) + sep(i);
        }
        if (dup) continue;
        int pen = aliases ? ap + (aliases - 1) * as : 0;
        if (j > 0) pen += keep_last ? (k - 2) * ss + sp : sp + (j - 1) * ss;
        v.push_back({text + tail(), pen});
      }
    }
  }
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

TEST(StreetAbbreviator, VariantsMatchPlainEnumeration) {
  std::mt19937 rng(2024);
  const char* letters = "abcKLMÄ";
  for (int round = 0; round < 400; round++) {
    Street s;
    int k = 1 + (int)(rng() % 4);
    for (int i = 0; i < k; i++) {
      int len = 1 + (int)(rng() % 4);
      std::string w;
      for (int c = 0; c < len; c++) {
        int pick = (int)(rng() % 7);
        w += pick == 6 ? std::string("\xC3\x84") : std::string(1, letters[pick]);
      }
      if (rng() % 6 == 0 && len > 1) w = w.substr(0, w[0] & 0x80 ? 2 : 1) + ".";
      s.stems.push_back(w);
      if (i) s.seps += (rng() % 2) ? '-' : ' ';
    }
    s.affix = "str";
    int ap = (int)(rng() % 20), as = (int)(rng() % 5), sp = (int)(rng() % 30), ss = (int)(rng() % 7);
    bool keep_last = rng() % 2, unified = rng() % 2;
    bool skip_on = !unified;  // the model covers skips beside per-stem aliases
    StreetGraph g(s.name().c_str());
    s.fill(g);
    StreetPathAbbreviator ab(&g, ap, as, skip_on ? sp : 255, ss, keep_last, unified, false);
    ab.abbreviate();
    Variants want = skip_on ? model(s, ap, as, sp, ss, keep_last, false) : model(s, ap, as, sp, ss, false, true);
    ASSERT_EQ(variants_of(g), want) << s.name() << " keep_last " << keep_last << " unified " << unified;
  }
}
