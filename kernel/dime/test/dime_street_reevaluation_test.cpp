// Re-evaluation queries of the STREET method: the combined quality's worked
// number, streets with and without affix, affixes found as prefix and as
// suffix, one-character queries, aliases, the affix graph the method fills,
// the exact query, agreement with the method's recall on perfect matches,
// and several threads sharing one query.
#include "kernel/dime/dime_street_reevaluation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dime/dime_street_method.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/dime/test/dime_street_support.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_map_config.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/tera/tera_word.h"
#include "kernel/zod/test/zod_test_support.h"

using dime_test::Lines;

namespace {

using namespace dime_street_test;

// A query as the method's eval makes it: the affix graph scanned.
std::unique_ptr<DimeStreetQuery> street_query(const DimeStreetMethod& m, const char* q, bool complete) {
  auto query = std::make_unique<DimeStreetQuery>(q, &m, &m.recallOpts, (int)m.get_affix_position(), complete);
  EXPECT_EQ(m.scan_affixes(query->affixGraph, m.get_affix_position(), m.recallOpts.get_max_edits(), complete), 0);
  return query;
}

int plain(const DimeStreetMethod& m, const char* a, const char* b) {
  TeraWord w(a, m.get_map(), false);
  return std::max(0, w.leven(b, TeraEval::get_model_func(TeraEval::REDUNDANT, 0), 0));
}

TEST(StreetReevaluation, CombinedQuality) {
  GrammarFiles g(kSuffixAffixes, kSuffixGrammar);
  auto m = build(g, kStreets, "", "-affix_weight 30");
  DimeStreetEvaluator ev(1, "Hauptstrasse", &m->recallOpts, DimeStreetMethod::AFFIX_SUFFIX, false, m.get());
  EXPECT_EQ(ev.affixWeight, 30);
  EXPECT_EQ(ev.compute_quality(255, 200), 238);
  EXPECT_EQ(ev.compute_quality(255, 255), 255);
  EXPECT_EQ(ev.compute_quality(0, 255), 76);
  EXPECT_STREQ(ev.stemString, "Haupt");
  EXPECT_STREQ(ev.affixString, "strasse");
}

TEST(StreetReevaluation, WithoutStem) {
  GrammarFiles g(kSuffixAffixes, kSuffixGrammar);
  auto m = build(g, kStreets);
  // Record 9 was never given; 99 lies beyond the build.
  for (Large id : {(Large)9, (Large)99}) {
    DimeStreetQuery q("Hauptstrasse", m.get(), &m->recallOpts, DimeStreetMethod::AFFIX_SUFFIX, false);
    EXPECT_EQ(q.compare(id), -1) << id;
    DimeStreetExactQuery e("Hauptstrasse", m.get(), &m->recallOpts, DimeStreetMethod::AFFIX_SUFFIX);
    EXPECT_EQ(e.compare(id), 0) << id;
  }
}

TEST(StreetReevaluation, StreetWithoutAffixComparesByStem) {
  GrammarFiles g(kSuffixAffixes, kSuffixGrammar);
  auto m = build(g, kStreets);
  ASSERT_EQ((int)m->get_affix_id(5), -1);
  auto q = street_query(*m, "Am Markt", false);
  EXPECT_EQ(q->compare((Large)5), 255);
  auto typo = street_query(*m, "Am Markd", false);
  EXPECT_EQ(typo->compare((Large)5), plain(*m, "Am Markd", "Am Markt"));
  EXPECT_LT(typo->compare((Large)5), 255);
}

// Every stored name is found again at 255, by recall and by re-evaluation.
TEST(StreetReevaluation, AgreesWithRecallOnStoredNames) {
  for (int grammar = 0; grammar < 2; ++grammar) {
    GrammarFiles g(grammar ? kPrefixAffixes : kSuffixAffixes, grammar ? kPrefixGrammar : kSuffixGrammar);
    const Lines& lines = grammar ? kRues : kStreets;
    auto m = build(g, lines);
    for (const auto& [name, id] : lines) {
      SCOPED_TRACE(name);
      dime_test::Hits h = dime_test::lookup_hits(m.get(), name, DastOptions::APPROX);
      ASSERT_FALSE(h.empty());
      auto q = street_query(*m, name.c_str(), false);
      EXPECT_EQ(q->compare(id), 255);
      DimeStreetExactQuery e(name.c_str(), m.get(), &m->recallOpts, (int)m->get_affix_position());
      EXPECT_EQ(e.compare(id), 255);
      auto c = street_query(*m, name.c_str(), true);
      EXPECT_EQ(c->compare(id), 255);
    }
  }
}

// The method's eval hands out these queries: EXACT the exact one, other
// modes the street query with its affix graph filled.
TEST(StreetReevaluation, MethodEvalMakesTheQueries) {
  GrammarFiles g(kSuffixAffixes, kSuffixGrammar);
  auto m = build(g, kStreets);
  for (DastOptions::Call mode : {DastOptions::APPROX, DastOptions::COMPLETE, DastOptions::EXACT}) {
    SCOPED_TRACE(DastOptions::get_call_string(mode));
    std::unique_ptr<TeraQuery> q(m->eval(mode, "Bahnhofstrasse", nullptr));
    ASSERT_NE(q, nullptr);
    auto* street = dynamic_cast<DimeStreetQuery*>(q.get());
    ASSERT_NE(street, nullptr);
    EXPECT_EQ(dynamic_cast<DimeStreetExactQuery*>(q.get()) != nullptr, mode == DastOptions::EXACT);
    EXPECT_EQ(street->doCompletion, mode == DastOptions::COMPLETE);
    EXPECT_EQ(q->compare((Large)2), 255);
    // The method's recall agrees on the perfect record.
    const dime_test::Hits h = dime_test::lookup_hits(m.get(), "Bahnhofstrasse", mode);
    ASSERT_TRUE(h.count(2));
    EXPECT_EQ(h.at(2), 255);
    std::unique_ptr<TeraQuery> typo(m->eval(mode, "Bahnhofstrase", nullptr));
    const int quality = typo->compare((Large)2);
    if (mode == DastOptions::EXACT)
      EXPECT_EQ(quality, 0);
    else
      EXPECT_LT(quality, 255);
  }
  auto* approx = dynamic_cast<DimeStreetQuery*>(m->eval(DastOptions::APPROX, "Bahnhofstrasse", nullptr));
  ASSERT_NE(approx, nullptr);
  EXPECT_GT(dime_test::hits_of(approx->affixGraph).size(), 0u);
  approx->unref();
}

TEST(StreetReevaluation, MisspeltQueriesScoreBelowPerfect) {
  GrammarFiles g(kSuffixAffixes, kSuffixGrammar);
  auto m = build(g, kStreets);
  auto q = street_query(*m, "Hauptstrase", false);
  const int typo = q->compare((Large)1);
  EXPECT_GT(typo, 200);
  EXPECT_LT(typo, 255);
  // Another street scores lower.
  EXPECT_LT(q->compare((Large)2), typo);
  DimeStreetExactQuery e("Hauptstrase", m.get(), &m->recallOpts, DimeStreetMethod::AFFIX_SUFFIX);
  EXPECT_EQ(e.compare((Large)1), 0);
  // The stem with another affix still carries the stem's share.
  auto other = street_query(*m, "Hauptweg", false);
  EXPECT_GE(other->compare((Large)1), (100 - m->recallOpts.get_affix_weight()) * 255 / 100 - 1);
}

// Completion: a query ending inside the stem scores the affix still to come.
TEST(StreetReevaluation, CompletionOfTheLastWord) {
  GrammarFiles g(kSuffixAffixes, kSuffixGrammar);
  auto m = build(g, kStreets);
  auto plain_q = street_query(*m, "Bahnho", false);
  auto complete_q = street_query(*m, "Bahnho", true);
  EXPECT_GT(complete_q->compare((Large)2), plain_q->compare((Large)2));
  DimeStreetEvaluator ev(2, "Bahnhof", &m->recallOpts, DimeStreetMethod::AFFIX_SUFFIX, true, m.get());
  EXPECT_TRUE(ev.affixIsSuffix);
  ev.stemAlias = ev.stemString;
  ev.complete_stem_suffix();
  // Stem perfect, affix 255 less its length 7.
  EXPECT_EQ(ev.maxQuality, ev.compute_quality(255, 255 - 7));
}

TEST(StreetReevaluation, OneCharacterQueries) {
  GrammarFiles g(kSuffixAffixes, kSuffixGrammar);
  auto m = build(g, kStreets);
  DimeStreetEvaluator ev(1, "H", &m->recallOpts, DimeStreetMethod::AFFIX_PREFIX_SUFFIX, false, m.get());
  ev.affixAlias = "strasse";
  int pos = -5, qual = -5;
  ev.localize_prefix(&pos, &qual);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(qual, 0);
  ev.localize_suffix(&pos, &qual);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(qual, -1);
  ev.localize_suffix_complete(&pos, &qual);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(qual, -1);
  DimeStreetQuery q("H", m.get(), &m->recallOpts, DimeStreetMethod::AFFIX_PREFIX_SUFFIX, false);
  const int quality = q.compare((Large)1);
  EXPECT_GE(quality, 0);
  EXPECT_LT(quality, 255);
}

// Localisation: the best place, the longest on ties, against a brute force.
TEST(StreetReevaluation, LocalisationAgainstBruteForce) {
  GrammarFiles g(kSuffixAffixes, kSuffixGrammar);
  auto m = build(g, kStreets);
  for (const char* query : {"Hauptstrasse", "strasse Haupt", "Haupt str", "xx", "Weg am weg"}) {
    for (const char* affix : {"strasse", "weg", "str."}) {
      SCOPED_TRACE(std::string(query) + " / " + affix);
      DimeStreetEvaluator ev(1, query, &m->recallOpts, DimeStreetMethod::AFFIX_PREFIX_SUFFIX, false,
                             m.get());
      ev.affixAlias = affix;
      const std::string q = query;
      int want_pos = 0, want = -1;
      for (size_t i = q.size() - 1; i >= 1; --i) {
        const int p = plain(*m, q.substr(0, i).c_str(), affix);
        if (p > want) want = p, want_pos = (int)i;
      }
      int pos, qual;
      ev.localize_prefix(&pos, &qual);
      EXPECT_EQ(pos, want_pos);
      EXPECT_EQ(qual, want);
      want_pos = 0, want = -1;
      for (size_t i = 1; i < q.size(); ++i) {
        const int s = plain(*m, q.substr(i).c_str(), affix);
        if (s > want) want = s, want_pos = (int)i;
      }
      ev.localize_suffix(&pos, &qual);
      EXPECT_EQ(pos, want_pos);
      EXPECT_EQ(qual, want);
    }
  }
}

// With affixes on both sides the better placement counts.
TEST(StreetReevaluation, PrefixAndSuffixBothTried) {
  GrammarFiles g(kSuffixAffixes, kSuffixGrammar);
  auto m = build(g, kStreets);
  for (const char* query : {"Hauptstrasse", "strasse Haupt", "Hauptstrase", "Strasse Haupd"}) {
    SCOPED_TRACE(query);
    int best[5] = {};
    for (int pos : {DimeStreetMethod::AFFIX_PREFIX, DimeStreetMethod::AFFIX_SUFFIX,
                    DimeStreetMethod::AFFIX_PREFIX_SUFFIX}) {
      DimeStreetQuery q(query, m.get(), &m->recallOpts, pos, false);
      best[pos] = q.compare((Large)1);
    }
    EXPECT_EQ(best[DimeStreetMethod::AFFIX_PREFIX_SUFFIX],
              std::max(best[DimeStreetMethod::AFFIX_PREFIX], best[DimeStreetMethod::AFFIX_SUFFIX]));
  }
  DimeStreetQuery prefix("strasse Haupt", m.get(), &m->recallOpts, DimeStreetMethod::AFFIX_PREFIX, false);
  DimeStreetQuery suffix("strasse Haupt", m.get(), &m->recallOpts, DimeStreetMethod::AFFIX_SUFFIX, false);
  EXPECT_GT(prefix.compare((Large)1), suffix.compare((Large)1));
}

TEST(StreetReevaluation, PrefixGrammar) {
  GrammarFiles g(kPrefixAffixes, kPrefixGrammar);
  auto m = build(g, kRues);
  ASSERT_EQ(m->get_affix_position(), DimeStreetMethod::AFFIX_PREFIX);
  auto q = street_query(*m, "Rue Roiale", false);
  const int quality = q->compare((Large)1);
  EXPECT_GT(quality, 200);
  EXPECT_LT(quality, 255);
  EXPECT_LT(q->compare((Large)2), quality);
}

// Affix aliases read from a file: "str." stands for "strasse".
TEST(StreetReevaluation, AffixAliases) {
  GrammarFiles g(kSuffixAffixes, kSuffixGrammar);
  const std::string aliases = g.file("affix_aliases.txt", "strasse\tstr.\t10\n");
  auto with = build(g, kStreets, "-affix_alias_file " + aliases);
  auto without = build(g, kStreets);
  ASSERT_GT(with->get_affix_aliases(with->get_affix_id(1)).size() +
                with->get_affix_aliases(with->get_affix_id("str.")).size(),
            0);
  DimeStreetQuery a("Hauptstr.", with.get(), &with->recallOpts, DimeStreetMethod::AFFIX_SUFFIX, false);
  DimeStreetQuery b("Hauptstr.", without.get(), &without->recallOpts, DimeStreetMethod::AFFIX_SUFFIX, false);
  EXPECT_GE(a.compare((Large)1), b.compare((Large)1));
}

// A street with a suffix affix and no aliases, an empty affix graph, no
// completion: the best of the stem alone and the best suffix placement.
int reference_suffix(const DimeStreetMethod& m, const std::string& q, const std::string& stem,
                     const std::string& affix, int w) {
  auto combine = [w](int st, int af) { return (af * w + (100 - w) * st) / 100; };
  int best = combine(plain(m, stem.c_str(), q.c_str()), 0);
  int pos = 0, sq = -1;
  for (size_t i = 1; i < q.size(); ++i) {
    const int s = plain(m, q.substr(i).c_str(), affix.c_str());
    if (s > sq) sq = s, pos = (int)i;
  }
  best = std::max(best, combine(plain(m, q.substr(0, (size_t)pos).c_str(), stem.c_str()), std::max(0, sq)));
  return std::min(best, 255);
}

// The same with a prefix affix: the best prefix placement, the longest on ties.
int reference_prefix(const DimeStreetMethod& m, const std::string& q, const std::string& stem,
                     const std::string& affix, int w) {
  auto combine = [w](int st, int af) { return (af * w + (100 - w) * st) / 100; };
  int best = combine(plain(m, stem.c_str(), q.c_str()), 0);
  int pos = 0, pq = q.size() < 2 ? 0 : -1;
  for (size_t i = q.size() - 1; i >= 1 && q.size() >= 2; --i) {
    const int p = plain(m, q.substr(0, i).c_str(), affix.c_str());
    if (p > pq) pq = p, pos = (int)i;
  }
  best = std::max(best, combine(plain(m, q.substr((size_t)pos).c_str(), stem.c_str()), pq));
  return std::min(best, 255);
}

TEST(StreetReevaluation, MatchesThePlainReferenceOnPrefixTypos) {
  GrammarFiles g(kPrefixAffixes, kPrefixGrammar);
  auto m = build(g, kRues, "", "-affix_weight 25");
  std::mt19937 rng(13);
  int checked = 0;
  for (const auto& [name, id] : kRues) {
    ZodAttach at;
    const Large stem_id = m->get_stem_id(id);
    const Large affix_id = m->get_affix_id(id);
    if ((int)affix_id <= 0 || m->get_stem_aliases(stem_id, &at).size() > 0 ||
        m->get_affix_aliases(affix_id).size() > 0)
      continue;
    const std::string stem = m->get_stem_string(stem_id, &at);
    const std::string affix = m->get_affix_string(affix_id, &at);
    for (int k = 0; k < 25; ++k) {
      std::string q = name;
      if (k > 0) q[rng() % q.size()] = "aeiourv"[rng() % 7];
      SCOPED_TRACE(name + " / " + q);
      DimeStreetQuery query(q.c_str(), m.get(), &m->recallOpts, DimeStreetMethod::AFFIX_PREFIX, false);
      EXPECT_EQ(query.compare(id), reference_prefix(*m, q, stem, affix, 25));
      ++checked;
    }
  }
  EXPECT_GT(checked, 50);
}

TEST(StreetReevaluation, MatchesThePlainReferenceOnTypos) {
  GrammarFiles g(kSuffixAffixes, kSuffixGrammar);
  auto m = build(g, kStreets, "", "-affix_weight 35");
  std::mt19937 rng(12);
  int checked = 0;
  for (const auto& [name, id] : kStreets) {
    ZodAttach at;
    const Large stem_id = m->get_stem_id(id);
    const Large affix_id = m->get_affix_id(id);
    if ((int)affix_id <= 0 || m->get_stem_aliases(stem_id, &at).size() > 0 ||
        m->get_affix_aliases(affix_id).size() > 0)
      continue;
    const std::string stem = m->get_stem_string(stem_id, &at);
    const std::string affix = m->get_affix_string(affix_id, &at);
    for (int k = 0; k < 25; ++k) {
      std::string q = name;
      const int edits = (int)(rng() % 3);
      for (int e = 0; e < edits && q.size() > 2; ++e) {
        const size_t at_pos = rng() % q.size();
        switch (rng() % 3) {
        case 0: q.erase(at_pos, 1); break;
        case 1: q[at_pos] = "aeioustr"[rng() % 8]; break;
        default: q.insert(at_pos, 1, "aeioustr"[rng() % 8]); break;
        }
      }
      SCOPED_TRACE(name + " / " + q);
      DimeStreetQuery query(q.c_str(), m.get(), &m->recallOpts, DimeStreetMethod::AFFIX_SUFFIX, false);
      EXPECT_EQ(query.compare(id), reference_suffix(*m, q, stem, affix, 35));
      ++checked;
    }
  }
  EXPECT_GT(checked, 50);
}

// Several threads share one query: each answers as one thread does.
TEST(StreetReevaluation, ThreadsAnswerAsOne) {
  GrammarFiles g(kSuffixAffixes, kSuffixGrammar);
  auto m = build(g, kStreets);
  auto q = street_query(*m, "Hauptstrase", true);
  std::vector<int> want;
  for (const auto& [name, id] : kStreets) want.push_back(q->compare(id));
  std::vector<int> bad(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round)
        for (size_t i = 0; i < kStreets.size(); ++i)
          if (q->compare(kStreets[i].second) != want[i]) ++bad[(size_t)t];
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad, std::vector<int>(8, 0));
}

}  // namespace
