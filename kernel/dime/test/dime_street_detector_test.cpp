// StreetDetector: street names found inside a longer text, with the stretch
// of text each was found at; texts of more than 59 nodes evaluated in
// windows; affixes scanned in suffix mode under a prefix grammar;
// completion of the last word; empty texts.
#include "kernel/dime/dime_street_detector.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "kernel/dime/dime_street_method.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/dime/test/dime_street_support.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_map_config.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/test/zod_test_support.h"

using dime_test::Lines;

namespace {

using namespace dime_street_test;

// Record -> (best quality, text stretches it was found at).
struct Found {
  int quality = 0;
  std::set<std::string> at;
};

std::map<Large, Found> detect(const DimeStreetMethod& m, const std::string& text, bool complete) {
  StreetDetector d(&m, text.c_str(), &m.recallOpts, complete);
  TeraScanGraph* g = d.detect();
  std::map<Large, Found> out;
  EXPECT_NE(g, nullptr);
  if (g == nullptr) return out;
  ZodAttach at;
  for (int i = 0; i < g->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = g->get_node(i)->get_first_edge(); e; e = e->get_next()) {
      const TeraResult* r = e->get_result();
      if (r == nullptr) continue;
      dime_test::Hits h;
      for (TeraCandGroup* grp = r->candGroups; grp; grp = grp->nextGroup)
        for (TeraCand* c = grp->candList; c; c = c->nextCand) dime_test::add_cand_ids(c, grp->candValue, &h);
      const char* part = g->get_orig_query_part(i, e->get_target(), &at);
      for (const auto& [id, q] : h) {
        Found& f = out[id];
        f.quality = std::max(f.quality, q);
        // A stretch runs up to the next node: trailing blanks are cut.
        if (part != nullptr) {
          std::string stretch = part;
          while (!stretch.empty() && stretch.back() == ' ') stretch.pop_back();
          f.at.insert(stretch);
        }
      }
    }
  g->unref();
  return out;
}

bool found_at(const std::map<Large, Found>& hits, Large id, const std::string& stretch) {
  auto it = hits.find(id);
  return it != hits.end() && it->second.at.count(stretch) > 0;
}

TEST(StreetDetector, FindsStreetsInsideAText) {
  GrammarFiles g(kSuffixAffixes, kSuffixGrammar);
  auto m = build(g, kStreets);
  auto hits = detect(*m, "Ich wohne in der Hauptstrasse 12 in Berlin", false);
  ASSERT_TRUE(hits.count(1)) << hits.size();
  EXPECT_EQ(hits[1].quality, 255);
  EXPECT_TRUE(found_at(hits, 1, "Hauptstrasse"));
  // Two streets in one text, one misspelt, one of two stem words.
  hits = detect(*m, "von Lindenweg bis Hans Sachs Strase", false);
  EXPECT_TRUE(found_at(hits, 3, "Lindenweg"));
  ASSERT_TRUE(hits.count(11));
  EXPECT_LT(hits[11].quality, 255);
  // Nothing that reads as a street.
  hits = detect(*m, "xyz qqq", false);
  EXPECT_TRUE(hits.empty());
}

TEST(StreetDetector, EmptyTexts) {
  GrammarFiles g(kSuffixAffixes, kSuffixGrammar);
  auto m = build(g, kStreets);
  for (const char* text : {"", " ", "   "}) EXPECT_TRUE(detect(*m, text, false).empty()) << "'" << text << "'";
  StreetDetector d(m.get(), nullptr, &m->recallOpts, false);
  TeraScanGraph* graph = d.detect();
  ASSERT_NE(graph, nullptr);
  graph->unref();
  // A text beyond what a split holds ends cleanly with no street.
  std::string huge;
  while (huge.size() < 40000) huge += "Hauptstrasse ";
  zod_test::ScopedCollect quiet;
  EXPECT_TRUE(detect(*m, huge, false).empty());
}

// The method's lookup in the detect modes answers the detector's graph.
TEST(StreetDetector, MethodLookupDetects) {
  GrammarFiles g(kSuffixAffixes, kSuffixGrammar);
  auto m = build(g, kStreets);
  const std::string text = "Treffpunkt Kirchgasse 3";
  for (bool complete : {false, true}) {
    TeraScanGraph* graph =
        m->lookup(text.c_str(), complete ? DastOptions::FS_COMPLETE : DastOptions::FS_DETECT, nullptr);
    ASSERT_NE(graph, nullptr);
    const dime_test::Hits hits = dime_test::hits_of(graph);
    graph->unref();
    std::map<Large, int> want;
    for (const auto& [id, f] : detect(*m, text, complete)) want[id] = f.quality;
    EXPECT_EQ(hits, want);
    EXPECT_EQ(hits.count(6), 1u);
  }
}

// A text of more than 59 nodes is evaluated in overlapping windows: streets
// near the start, in the middle and at the end are all found.
TEST(StreetDetector, LongTextsInWindows) {
  GrammarFiles g(kSuffixAffixes, kSuffixGrammar);
  auto m = build(g, kStreets);
  std::string text = "Kirchgasse";
  for (int i = 0; i < 70; ++i) {
    text += " w" + std::to_string(i);
    if (i == 55) text += " Lindenweg";
    if (i == 60) text += " Rosenweg";
  }
  text += " Schillerallee";
  StreetDetector d(m.get(), text.c_str(), &m->recallOpts, false);
  auto hits = detect(*m, text, false);
  EXPECT_TRUE(found_at(hits, 6, "Kirchgasse"));
  EXPECT_TRUE(found_at(hits, 3, "Lindenweg"));
  EXPECT_TRUE(found_at(hits, 8, "Rosenweg"));
  EXPECT_TRUE(found_at(hits, 7, "Schillerallee"));
  EXPECT_EQ(hits[7].quality, 255);
  // The same streets in short texts score the same.
  for (const auto& [id, name] : std::vector<std::pair<Large, std::string>>{{6, "Kirchgasse"}, {7, "Schillerallee"}}) {
    auto alone = detect(*m, "bei " + name + " vorbei", false);
    EXPECT_EQ(alone[id].quality, hits[id].quality) << name;
  }
}

// With a prefix grammar the affix scan still runs in suffix mode.
TEST(StreetDetector, PrefixGrammar) {
  GrammarFiles g(kPrefixAffixes, kPrefixGrammar);
  auto m = build(g, kRues);
  ASSERT_EQ(m->get_affix_position(), DimeStreetMethod::AFFIX_PREFIX);
  auto hits = detect(*m, "nous habitons Rue Royale a Paris", false);
  ASSERT_TRUE(hits.count(1));
  EXPECT_TRUE(found_at(hits, 1, "Rue Royale"));
  hits = detect(*m, "Boulevard Raspail", false);
  EXPECT_TRUE(found_at(hits, 4, "Boulevard Raspail"));
}

// The last word of the text may be the start of a street.
TEST(StreetDetector, CompletesTheLastWord) {
  GrammarFiles g(kSuffixAffixes, kSuffixGrammar);
  auto m = build(g, kStreets);
  for (const auto& [id, text, stretch] : std::vector<std::tuple<Large, std::string, std::string>>{
           {2, "wohnt im Bahnho", "Bahnho"}, {3, "in Lindenw", "Lindenw"}, {7, "im Schillera", "Schillera"}}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(detect(*m, text, false).count(id));
    auto complete = detect(*m, text, true);
    EXPECT_TRUE(found_at(complete, id, stretch));
    EXPECT_LT(complete[id].quality, 255);
  }
  // A completed street in the middle of the text is not completed.
  EXPECT_FALSE(detect(*m, "Bahnho im Norden", true).count(2));
}

// A detector answers as the method's lookup would: several detectors on one
// method, one per call.
TEST(StreetDetector, RepeatedDetectionsAgree) {
  GrammarFiles g(kSuffixAffixes, kSuffixGrammar);
  auto m = build(g, kStreets);
  const std::string text = "Muehlenstrasse 4 und Goethe Platz 1";
  auto first = detect(*m, text, false);
  EXPECT_TRUE(found_at(first, 10, "Muehlenstrasse"));
  EXPECT_TRUE(first.count(4));
  for (int i = 0; i < 3; ++i) {
    auto again = detect(*m, text, false);
    ASSERT_EQ(again.size(), first.size());
    for (const auto& [id, f] : first) {
      EXPECT_EQ(again[id].quality, f.quality);
      EXPECT_EQ(again[id].at, f.at);
    }
  }
}

// Detectors on several threads over one method answer as one thread does.
TEST(StreetDetector, ThreadsAnswerAsOne) {
  GrammarFiles g(kSuffixAffixes, kSuffixGrammar);
  auto m = build(g, kStreets);
  const std::vector<std::string> texts = {"Ich wohne in der Hauptstrasse 12", "von Lindenweg bis Hans Sachs Strase",
                                          "Muehlenstrasse 4 und Goethe Platz 1", "wohnt im Bahnho"};
  std::vector<dime_test::Hits> want;
  for (const std::string& t : texts) {
    TeraScanGraph* graph = m->lookup(t.c_str(), DastOptions::FS_COMPLETE, nullptr);
    ASSERT_NE(graph, nullptr);
    want.push_back(dime_test::hits_of(graph));
    graph->unref();
  }
  std::vector<int> bad(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round)
        for (size_t i = 0; i < texts.size(); ++i) {
          StreetDetector d(m.get(), texts[i].c_str(), &m->recallOpts, true);
          TeraScanGraph* graph = d.detect();
          if (graph == nullptr || dime_test::hits_of(graph) != want[i]) ++bad[(size_t)t];
          if (graph != nullptr) graph->unref();
        }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad, std::vector<int>(8, 0));
}

}  // namespace
