// The STREET field method: build from generated street names with a small
// affix file and grammar file, the build options, the lookups of a record,
// the saved section byte for byte through every way of reading, refused
// sections, recall of misspelt and abbreviated streets under suffix and
// prefix grammars, the worked numbers of the stem minimum quality and the
// affix scan options, and lookups on several threads.
#include "kernel/dime/dime_street_method.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/dime/dime_street_alias_gen.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/dime/test/dime_street_support.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_map_config.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_options_parser.h"

using dime_test::Hits;
using dime_test::Lines;

namespace {

using namespace dime_street_test;

// Generated street names: one or two stems of random syllables, mostly with
// a suffix affix written apart or joined; ids from 1 with gaps.
Lines generated_streets(int n, unsigned seed) {
  static const char* const kSyllables[] = {"ber", "lin", "ha", "mo", "ster", "gar", "ten", "ro",
                                           "sen", "kir", "che", "tal", "feld", "bach", "dorf", "au"};
  static const char* const kAffixes[] = {"strasse", "weg", "gasse", "platz", "allee"};
  std::mt19937 rng(seed);
  auto word = [&rng] {
    std::string w;
    const int parts = 2 + (int)(rng() % 2);
    for (int i = 0; i < parts; ++i) w += kSyllables[rng() % 16];
    w[0] = (char)(w[0] - 'a' + 'A');
    return w;
  };
  std::set<std::string> seen;
  Lines out;
  Large id = 1;
  while ((int)out.size() < n) {
    std::string name = word();
    if (rng() % 4 == 0) name += " " + word();
    const unsigned kind = rng() % 5;
    const std::string affix = kAffixes[rng() % 5];
    if (kind == 0)
      name += " " + std::string(1, (char)(affix[0] - 'a' + 'A')) + affix.substr(1);
    else if (kind != 4)
      name += affix;
    if (!seen.insert(name).second) continue;
    out.push_back({name, id});
    id += 1 + (Large)(rng() % 3 == 0);
  }
  return out;
}

// The hits of one recall as record -> quality.
Hits recall(DimeStreetMethod* m, const std::string& query, DastOptions::Call mode = DastOptions::APPROX) {
  return dime_test::lookup_hits(m, query, mode);
}

int quality_of(const Hits& hits, Large id) {
  auto found = hits.find(id);
  return found == hits.end() ? -1 : found->second;
}

// ---------------------------------------------------------------- numbers

TEST(StreetMethodNumbers, StemMinimumQuality) {
  struct Row {
    int minQual, affixQual, affixWeight, want;
  };
  const Row rows[] = {
      {190, 255, 20, 173},   // (19000 - 5100) / 80
      {190, 255, 100, 190},  // the affix weighs all: the minimum itself
      {190, 0, 100, 190},
      {190, 0, 20, 237},     // no affix raises the bar above the minimum
      {190, 170, 20, 195},   // (19000 - 3400) / 80
      {100, 255, 50, 0},     // never below 0
      {200, 255, 0, 200},
      {255, 255, 20, 255},
  };
  for (const Row& r : rows)
    EXPECT_EQ(DimeStreetMethod::compute_stem_min_quality(r.minQual, r.affixQual, r.affixWeight), r.want)
        << r.minQual << " " << r.affixQual << " " << r.affixWeight;
}

TEST(StreetMethodNumbers, AffixScanOptions) {
  struct Row {
    DimeStreetMethod::AffixPosition position;
    int plain, complete;
  };
  const Row rows[] = {
      {DimeStreetMethod::AFFIX_NONE, 0x8, 0x1008},
      {DimeStreetMethod::AFFIX_PREFIX, 0x8008, 0x9008},
      {DimeStreetMethod::AFFIX_SUFFIX, 0x30008, 0x21008},
      {DimeStreetMethod::AFFIX_PREFIX_SUFFIX, 0x38008, 0x29008},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(DimeStreetMethod::affix_scan_options(r.position, false), r.plain) << r.position;
    EXPECT_EQ(DimeStreetMethod::affix_scan_options(r.position, true), r.complete) << r.position;
  }
}

TEST(StreetMethodNumbers, AffixPositionOfTheGrammar) {
  struct Row {
    const char* grammar;
    DimeStreetMethod::AffixPosition want;
  };
  const Row rows[] = {
      {"STEM AFFIX\nSTEM\n", DimeStreetMethod::AFFIX_SUFFIX},
      {"AFFIX STEM\nSTEM\n", DimeStreetMethod::AFFIX_PREFIX},
      {"AFFIX STEM\nSTEM AFFIX\n", DimeStreetMethod::AFFIX_PREFIX_SUFFIX},
      {"STEM\nSTEM STEM\n", DimeStreetMethod::AFFIX_NONE},
  };
  for (const Row& r : rows) {
    GrammarFiles files(kSuffixAffixes, r.grammar);
    auto m = build(files, kStreets);
    EXPECT_EQ(m->get_affix_position(), r.want) << r.grammar;
  }
}

// ---------------------------------------------------------------- configuration

TEST(StreetMethodConfig, PenaltiesAndLegacyOptions) {
  struct Row {
    const char* options;
    int abbrev, abbrevStep, skip, skipStep;
  };
  const Row rows[] = {
      {"", 10, 10, 20, 20},
      {"-abbrev_penalty 4 -skip_penalty 7", 4, 10, 7, 20},
      {"-skip_step_penalty 3 -abbrev_step_penalty 2", 10, 2, 20, 3},
      // A legacy value overrides both of its penalties, given or not.
      {"-alias_skip_penalty 30 -skip_penalty 5", 10, 10, 30, 30},
      {"-alias_abbrev_penalty 15 -abbrev_step_penalty 1", 15, 15, 20, 20},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.options);
    DimeStreetMethod m;
    ASSERT_EQ(m.configure_build_options(r.options, street_map()), 0);
    EXPECT_EQ(m.abbrevPenalty, r.abbrev);
    EXPECT_EQ(m.abbrevStepPenalty, r.abbrevStep);
    EXPECT_EQ(m.skipPenalty, r.skip);
    EXPECT_EQ(m.skipStepPenalty, r.skipStep);
    EXPECT_FALSE(m.lastStemOnly || m.unifiedSkipEdge || m.pruneAny);
    EXPECT_EQ(m.stemAliasFile, nullptr);
  }
  DimeStreetMethod flags;
  ASSERT_EQ(flags.configure_build_options(
                "-alias_last_stem_only -alias_unified_edge -prune_any -stem_alias_file s.txt "
                "-affix_alias_file a.txt -affix_file x.txt -grammar_file g.dat",
                street_map()),
            0);
  EXPECT_TRUE(flags.lastStemOnly && flags.unifiedSkipEdge && flags.pruneAny);
  EXPECT_STREQ(flags.stemAliasFile, "s.txt");
  EXPECT_STREQ(flags.affixAliasFile, "a.txt");
  EXPECT_STREQ(flags.parserConfig.get_affix_file(), "x.txt");
  EXPECT_STREQ(flags.parserConfig.get_grammar_file(), "g.dat");
  zod_test::ScopedCollect quiet;
  DimeStreetMethod bad;
  EXPECT_LT(bad.configure_build_options("-no_such_option 1", street_map()), 0);
  EXPECT_GT(quiet.collect.errors(), 0);
}

TEST(StreetMethodConfig, RegistrationAndMethodAnswers) {
  std::unique_ptr<DastBaseMethod> made(MagicConstructor<DastBaseMethod>::produce(magic_number("MSTR2")));
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->get_name(), "STREET");
  EXPECT_EQ(made->magic(), magic_number("MSTR2"));
  EXPECT_TRUE(made->is_parallelizable());
  EXPECT_TRUE(made->is_extendable());
  EXPECT_EQ(made->can_sort(), 0);
  EXPECT_EQ(made->get_num_items(), -1);
  Large* items = nullptr;
  EXPECT_EQ(made->get_items(1, &items, nullptr), -1);
  EXPECT_EQ(made->get_item(1, nullptr), nullptr);
  EXPECT_EQ(dast_build_options_parser("STREET", nullptr), DimeStreetMethod::get_build_parser());
  EXPECT_NE(std::string(get_build_options_defaults("STREET")).find("skip_penalty"), std::string::npos);
  EXPECT_EQ(DimeStreetMethod_init(), 1);

  // Recall options travel with reconfigure; a method of another kind is refused.
  DimeStreetMethod a, b;
  ASSERT_EQ(a.configure_recall_options("-affix_weight 35 -max_edits 1 -min_value 170"), 0);
  ASSERT_EQ(b.reconfigure(static_cast<DastBaseMethod*>(&a)), 0);
  EXPECT_EQ(b.recallOpts.get_affix_weight(), 35);
  EXPECT_EQ(b.recallOpts.get_max_edits(), 1);
  EXPECT_EQ(b.recallOpts.get_min_value(), 170);
  std::unique_ptr<DastBaseMethod> other(MagicConstructor<DastBaseMethod>::produce(magic_number("PCODE")));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(b.reconfigure(other.get()), -1);

  // No instant extension yet: enabling is refused with a warning.
  zod_test::CollectReporter rep;
  {
    zod_test::ScopedDefault scoped(&rep);
    EXPECT_EQ(a.set_instant_enabled(true), -1);
  }
  EXPECT_TRUE(rep.has("Street method has no instant extension.\n"));
  EXPECT_EQ(a.set_instant_enabled(false), 0);
  zod_test::ScopedCollect quiet;
  EXPECT_EQ((int)a.add_instant_item(40, "Neuer Weg", ZodReporter::null()), -1);
}

// ---------------------------------------------------------------- build

TEST(StreetMethodBuild, RecordLookups) {
  GrammarFiles files(kSuffixAffixes, kSuffixGrammar);
  Lines lines = kStreets;
  lines.push_back({"Eins Zwei Drei Vier", 14});  // fits no rule
  auto m = build(files, lines);
  ZodAttach at;
  EXPECT_EQ(m->numEntries, 15u);
  // Written stems and affixes, and the completion quality of the affix.
  struct Row {
    Large id;
    const char* stem;
    const char* affix;  // null: none
    int completion;
  };
  const Row rows[] = {
      {1, "Haupt", "strasse", 248},       {3, "Linden", "weg", 252},
      {4, "Goethe ", "platz", 250},       {5, "Am Markt", nullptr, -1},
      {11, "Hans Sachs ", "strasse", 248}, {14, "Eins Zwei Drei Vier", nullptr, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    EXPECT_STREQ(m->get_stem_string(m->get_stem_id(r.id), &at), r.stem);
    const Large affix = m->get_affix_id(r.id);
    if (r.affix == nullptr) {
      EXPECT_EQ((int32_t)affix, -1);
    } else {
      EXPECT_STREQ(m->get_affix_string(affix, &at), r.affix);
      EXPECT_EQ(m->get_affix_id(r.affix), affix);
      EXPECT_TRUE(m->affix_is_suffix(r.affix, r.id));
    }
    EXPECT_EQ(m->get_completion_quality(r.id), r.completion);
    EXPECT_EQ(m->get_stem_id(m->get_stem_string(m->get_stem_id(r.id), &at)), m->get_stem_id(r.id));
  }
  EXPECT_FALSE(m->affix_is_suffix("weg", 1));
  // Skipped ids read as empty names without affix; id 0 of both tables is empty.
  for (Large skipped : {0u, 9u, 12u, 13u}) {
    EXPECT_STREQ(m->show(skipped, &at), "") << skipped;
    EXPECT_EQ((int32_t)m->get_affix_id(skipped), -1) << skipped;
    EXPECT_EQ(m->get_completion_quality(skipped), -1) << skipped;
  }
  EXPECT_STREQ(m->get_stem_string(0, &at), "");
  EXPECT_STREQ(m->get_affix_string(0, &at), "");
  // Beyond the build without instant use: nothing.
  EXPECT_EQ(m->show(15, &at), nullptr);
  EXPECT_EQ(m->get_street_string_copy(99, &at), nullptr);
  EXPECT_EQ((int32_t)m->get_stem_id(Large{15}), -1);
  EXPECT_EQ((int32_t)m->get_affix_id(Large{15}), -1);
  EXPECT_EQ(m->get_stem_string(100000, &at), nullptr);
  EXPECT_EQ(m->get_affix_string(100000, &at), nullptr);
  EXPECT_EQ((int32_t)m->get_stem_id("Nirgendwo"), -1);
  EXPECT_EQ((int32_t)m->get_affix_id("damm"), -1);
  EXPECT_STREQ(m->get_street_string_copy(2, &at), "Bahnhofstrasse");
  // The full string carries the query under literal matches.
  TeraResult plain("Hauptstr", 190, 10, 255, nullptr);
  EXPECT_STREQ(m->get_full_string(1, &plain), "Hauptstrasse");
  TeraResult literal("Hauptstr", 190, 10, 255, nullptr);
  literal.stateFlags |= TeraResult::ADD_LITERAL_MATCH;
  EXPECT_STREQ(m->get_full_string(1, &literal), "Hauptstrasse|Hauptstr");
  EXPECT_EQ(m->get_full_string(15, &literal), nullptr);
}

TEST(StreetMethodBuild, RepeatedIdKeepsTheLastName) {
  GrammarFiles files(kSuffixAffixes, kSuffixGrammar);
  auto m = build(files, {{"Hauptstrasse", 1}, {"Lindenweg", 2}, {"Rosenweg", 2}});
  ZodAttach at;
  EXPECT_STREQ(m->show(2, &at), "Rosenweg");
  EXPECT_EQ(recall(m.get(), "Lindenweg").count(2), 0u);
  EXPECT_EQ(quality_of(recall(m.get(), "Rosenweg"), 2), 255);
}

TEST(StreetMethodBuild, EmptyInput) {
  GrammarFiles files(kSuffixAffixes, kSuffixGrammar);
  auto m = build(files, {});
  EXPECT_EQ(m->numEntries, 0u);
  // No reporter: the build reports to nobody.
  DimeStreetMethod quiet;
  ASSERT_EQ(quiet.configure_build_options(files.options().c_str(), street_map()), 0);
  dime_test::VectorReader reader(kStreets);
  EXPECT_EQ(quiet.make(&reader, 0, nullptr, nullptr), 0);
  EXPECT_EQ(quality_of(recall(&quiet, "Kirchgasse"), 6), 255);
  EXPECT_TRUE(recall(m.get(), "Hauptstrasse").empty());
  ZodAttach at;
  EXPECT_EQ(m->show(0, &at), nullptr);
}

TEST(StreetMethodBuild, AffixAliases) {
  GrammarFiles files(kSuffixAffixes, kSuffixGrammar);
  // Only spellings of one form: ignored, no maps.
  const std::string same = files.file("same.txt", "Strasse\tSTRASSE\nweg\t5\tWEG\n");
  auto m = build(files, kStreets, "-affix_alias_file " + same);
  EXPECT_EQ(m->affixAliasMap, nullptr);
  EXPECT_EQ(m->revAffixAliasMap, nullptr);
  EXPECT_TRUE(m->get_affix_aliases(1).size() == 0);

  const std::string real = files.file("real.txt", "strasse\t10\tstr.\n");
  auto a = build(files, kStreets, "-affix_alias_file " + real);
  ASSERT_NE(a->affixAliasMap, nullptr);
  ASSERT_NE(a->revAffixAliasMap, nullptr);
  const Large strasse = a->get_affix_id("strasse");
  const Large str = a->get_affix_id("str.");
  ASSERT_NE((int32_t)strasse, -1);
  ASSERT_NE((int32_t)str, -1);
  // Forward: the source lists the target; reverse: the target lists the source.
  TeraAliasList forward = a->affixAliasMap->get_aliases(str);
  ASSERT_EQ(forward.size(), 1);
  EXPECT_EQ(forward.begin()->ID, strasse);
  EXPECT_EQ(forward.begin()->penalty, 10);
  TeraAliasList reverse = a->get_affix_aliases(strasse);
  ASSERT_EQ(reverse.size(), 1);
  EXPECT_EQ(reverse.begin()->ID, str);
  // The abbreviated affix now finds the street better than without the alias.
  auto plain = build(files, kStreets);
  EXPECT_GT(quality_of(recall(a.get(), "Hauptstr."), 1), quality_of(recall(plain.get(), "Hauptstr."), 1));
}

TEST(StreetMethodBuild, StemAliases) {
  GrammarFiles files(kSuffixAffixes, kSuffixGrammar);
  // "Hans Sachs Strasse" abbreviates to the stem of "H. Sachs Weg"; the
  // alias file names two spellings of one form as its source.
  const std::string stems = files.file("stems.txt", "Mueller\t5\tMuller\n");
  const Lines lines = {{"Hans Sachs Strasse", 1}, {"H. Sachs Weg", 2}, {"Mullerweg", 3},
                       {"MULLERgasse", 4},        {"Muellerstrasse", 5}};
  auto m = build(files, lines, "-stem_alias_file " + stems);
  ZodAttach at;
  auto has_alias = [&](const TeraAliasMap* map, Large from, Large to, int penalty) {
    for (const TeraAlias& a : map->get_aliases(from))
      if (a.ID == to && a.penalty == penalty) return true;
    return false;
  };
  ASSERT_NE(m->stemAliasMap, nullptr);
  ASSERT_NE(m->revStemAliasMap, nullptr);
  const Large hans = m->get_stem_id(Large{1});
  const Large h = m->get_stem_id(Large{2});
  EXPECT_STREQ(m->get_stem_string(h, &at), "H. Sachs ");
  for (const TeraAliasMap* map : {m->stemAliasMap, m->revStemAliasMap}) {
    EXPECT_TRUE(has_alias(map, hans, h, m->abbrevPenalty));
    EXPECT_TRUE(has_alias(map, h, hans, m->abbrevPenalty));
  }
  const Large mueller = m->get_stem_id(Large{5});
  for (Large id : {3u, 4u}) {
    const Large muller = m->get_stem_id(id);
    EXPECT_TRUE(has_alias(m->stemAliasMap, muller, mueller, 5)) << id;
    EXPECT_TRUE(has_alias(m->revStemAliasMap, mueller, muller, 5)) << id;
  }
  EXPECT_GE(m->get_stem_aliases(mueller, &at).size(), 2);
  EXPECT_NE(m->get_stem_id(Large{3}), m->get_stem_id(Large{4}));
  // Each spelling is found through the alias.
  const Hits hits = recall(m.get(), "Muellerstrasse");
  EXPECT_EQ(quality_of(hits, 5), 255);
}

TEST(StreetMethodAliasGenerator, LinksByMappedForm) {
  TeraIndex table;
  const char* stems[] = {"", "Alt", "ALT", "Neu"};
  ASSERT_EQ(table.make(4, stems, false, 0, ZodReporter::null()), 0);
  StreetAliasGenerator generator(street_map(), &table, nullptr);
  ASSERT_TRUE(generator.ready());
  EXPECT_EQ(generator.generate_aliases(), 0);  // no file: nothing
  EXPECT_EQ(generator.get_stem_alias_map(), nullptr);
  ASSERT_EQ(generator.generate_additional_aliases({"alt", 7}, 3), 0);
  ASSERT_EQ(generator.generate_additional_aliases({"Nirgends", 7}, 3), 0);
  std::unique_ptr<TeraAliasMap> forward(generator.get_stem_alias_map());
  std::unique_ptr<TeraAliasMap> reverse(generator.get_reversed_alias_map());
  ASSERT_NE(forward, nullptr);
  ASSERT_NE(reverse, nullptr);
  for (const TeraAliasMap* map : {forward.get(), reverse.get()}) {
    std::set<Large> of_neu;
    for (const TeraAlias& a : map->get_aliases(3)) of_neu.insert(a.ID);
    EXPECT_EQ(of_neu, (std::set<Large>{1, 2}));
    for (Large alt : {1u, 2u}) {
      ASSERT_EQ(map->get_aliases(alt).size(), 1);
      EXPECT_EQ(map->get_aliases(alt).begin()->ID, 3u);
      EXPECT_EQ(map->get_aliases(alt).begin()->penalty, 7);
    }
  }
  StreetIndexReader reader(&table);
  const char* text = nullptr;
  Large info = 0;
  VInt line = 0;
  std::vector<Large> infos;
  while (reader.get_line(&text, &info, &line) == 1) infos.push_back(info);
  EXPECT_EQ(infos, (std::vector<Large>{1, 2, 3}));
}

TEST(StreetMethodBuild, MissingFilesFail) {
  GrammarFiles files(kSuffixAffixes, kSuffixGrammar);
  zod_test::ScopedCollect quiet;
  for (const char* option : {"-stem_alias_file /nonexistent/stems.txt", "-affix_alias_file /nonexistent/a.txt"}) {
    DimeStreetMethod m;
    ASSERT_EQ(m.configure_build_options(files.options(option).c_str(), street_map()), 0);
    dime_test::VectorReader reader(kStreets);
    EXPECT_EQ(m.make(&reader, 0, ZodReporter::null(), nullptr), -1) << option;
  }
  DimeStreetMethod m;
  EXPECT_EQ(m.make(nullptr, 0, ZodReporter::null(), nullptr), -1);
  dime_test::VectorReader invalid({{"Hauptstrasse", 0xFFFFFFFFu}});
  EXPECT_EQ(m.make(&invalid, 0, ZodReporter::null(), nullptr), -1);
  EXPECT_TRUE(quiet.collect.has("TeraAliasFileReader(stemAliasFile)"));
}

// ---------------------------------------------------------------- recall

TEST(StreetMethodRecall, SuffixGrammar) {
  GrammarFiles files(kSuffixAffixes, kSuffixGrammar);
  const std::string aliases = files.file("affix_alias.txt", "strasse\t10\tstr.\n");
  auto m = build(files, kStreets, "-affix_alias_file " + aliases);
  struct Row {
    const char* query;
    Large id;
    int atLeast;
  };
  const Row rows[] = {
      {"Hauptstrasse", 1, 255},        {"Hauptstrase", 1, 230},    // typo in the affix
      {"Haupstrasse", 1, 200},         {"Bahnhofstr.", 2, 210},    // abbreviated affix
      {"Banhofstrasse", 2, 200},       {"Lindenweg", 3, 255},      // typo in the stem
      {"Linden", 3, 190},              {"Goethe Platz", 4, 255},   // stem only
      {"Goethe Plat", 4, 220},         {"Am Markt", 5, 255},
      {"Hans Sachs Strasse", 11, 255}, {"H. Sachs Strasse", 11, 220},  // abbreviated stem
      {"Sachs Strasse", 11, 200},      {"Muehlenstr.", 10, 210},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.query);
    const Hits hits = recall(m.get(), r.query);
    EXPECT_GE(quality_of(hits, r.id), r.atLeast) << dime_test::show(hits);
    for (const auto& [id, q] : hits) EXPECT_GE(q, m->recallOpts.get_min_value());
  }
}

TEST(StreetMethodRecall, PrefixGrammar) {
  GrammarFiles files(kPrefixAffixes, kPrefixGrammar);
  const std::string aliases = files.file("affix_alias.txt", "avenue\t10\tav.\n");
  const Lines lines = {{"Rue Lafayette", 1}, {"Avenue Foch", 2}, {"Place Vendome", 3},
                       {"Boulevard Voltaire", 4}, {"Rue de Rivoli", 5}};
  auto m = build(files, lines, "-affix_alias_file " + aliases);
  EXPECT_EQ(m->get_affix_position(), DimeStreetMethod::AFFIX_PREFIX);
  ZodAttach at;
  EXPECT_STREQ(m->get_affix_string(m->get_affix_id(Large{2}), &at), "avenue");
  EXPECT_EQ(m->get_completion_quality(2), 0);  // the affix opens the name
  struct Row {
    const char* query;
    Large id;
    int atLeast;
  };
  const Row rows[] = {
      {"Rue Lafayette", 1, 255}, {"Rue Lafayete", 1, 220}, {"Av. Foch", 2, 210},
      {"Avenue Foch", 2, 255},   {"Vendome", 3, 190},      {"Bulevard Voltaire", 4, 210},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.query);
    const Hits hits = recall(m.get(), r.query);
    EXPECT_GE(quality_of(hits, r.id), r.atLeast) << dime_test::show(hits);
  }
}

TEST(StreetMethodRecall, ExactAcceptsOnly255) {
  GrammarFiles files(kSuffixAffixes, kSuffixGrammar);
  auto m = build(files, kStreets);
  EXPECT_EQ(recall(m.get(), "Hauptstrasse", DastOptions::EXACT), (Hits{{1, 255}}));
  EXPECT_TRUE(recall(m.get(), "Hauptstrase", DastOptions::EXACT).empty());
  EXPECT_TRUE(recall(m.get(), "Haupstrasse", DastOptions::EXACT).empty());
}

TEST(StreetMethodRecall, CompletionScoresByTheAffixLength) {
  GrammarFiles files(kSuffixAffixes, kSuffixGrammar);
  auto m = build(files, kStreets);
  const Hits hits = recall(m.get(), "Hauptstr", DastOptions::COMPLETE);
  EXPECT_GE(quality_of(hits, 1), m->recallOpts.get_min_value()) << dime_test::show(hits);
  // The affix that completes the last word scores the record nearly whole;
  // the same text without completion explains the rest of it badly or not at all.
  struct Row {
    const char* query;
    Large id;
  };
  for (const Row& r : {Row{"Hauptstr", 1}, Row{"Lindenw", 3}, Row{"Kirchga", 6}}) {
    SCOPED_TRACE(r.query);
    const int completed = quality_of(recall(m.get(), r.query, DastOptions::COMPLETE), r.id);
    EXPECT_GE(completed, 250);
    EXPECT_GT(completed, quality_of(recall(m.get(), r.query), r.id));
  }
  const Hits lindenw = recall(m.get(), "Lindenw", DastOptions::COMPLETE);
  EXPECT_GE(quality_of(lindenw, 3), m->recallOpts.get_min_value()) << dime_test::show(lindenw);
}

TEST(StreetMethodRecall, ExactSuffixesWithoutEdits) {
  GrammarFiles files(kSuffixAffixes, kSuffixGrammar);
  auto m = build(files, kStreets);
  // Affix hits that do not end the query go when no edit is allowed.
  auto affix_edges = [&](int max_edit) -> std::pair<int, int> {
    const char* q = "Weg Haupt";
    TeraScanGraph graph(TeraScanGraph::NO_ALIAS_STRINGS, q, DimeStreetMethod::AFFIX_GRAPH_MIN,
                        DimeStreetMethod::AFFIX_GRAPH_CANDS, 255, DimeStreetMethod::AFFIX);
    EXPECT_EQ(m->scan_affixes(&graph, DimeStreetMethod::AFFIX_SUFFIX, max_edit, false), 0);
    int inner = 0, closing = 0;
    const int last = graph.get_num_nodes() - 1;
    for (int n = 0; n < graph.get_num_nodes(); ++n)
      for (TeraScanGraph::Edge* e = graph.get_node(n)->get_first_edge(); e; e = e->get_next()) {
        ++(e->get_target() == last ? closing : inner);
        // The always-hits group comes last, at quality 0.
        const TeraResult* r = e->get_result();
        EXPECT_FALSE(r->is_resolved());
        TeraCandGroup* worst = r->candGroups;
        EXPECT_TRUE(worst != nullptr && worst->candValue == 0);
      }
    return std::make_pair(inner, closing);
  };
  EXPECT_GT(affix_edges(3).first, 0);
  EXPECT_EQ(affix_edges(0).first, 0);
}

TEST(StreetMethodRecall, LookupModes) {
  GrammarFiles files(kSuffixAffixes, kSuffixGrammar);
  auto m = build(files, kStreets);
  for (DastOptions::Call mode : {DastOptions::NOOP, DastOptions::EMPTY, DastOptions::ARRAYOP})
    EXPECT_EQ(m->lookup("Hauptstrasse", mode, ZodReporter::null()), nullptr) << mode;
  EXPECT_EQ(m->lookup(nullptr, DastOptions::APPROX, ZodReporter::null()), nullptr);
  EXPECT_TRUE(recall(m.get(), "").empty());
  EXPECT_TRUE(recall(m.get(), "---").empty());
  TeraScanGraph* g = m->lookup("Lindenweg", DastOptions::APPROX, ZodReporter::null());
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->get_num_nodes(), 2);
  EXPECT_STREQ(g->get_first_result()->get_best_cand()->get_string(), "Lindenweg");
  g->unref();
}

TEST(StreetMethodRecall, AgreesWithThePerRecordQuery) {
  GrammarFiles files(kSuffixAffixes, kSuffixGrammar);
  const Lines lines = generated_streets(2000, 5);
  auto m = build(files, lines);
  const int min_value = m->recallOpts.get_min_value();
  const std::vector<std::string> queries = dime_test::typo_queries(lines, 80, 3, "aeiourstn");
  for (const std::string& q : queries) {
    SCOPED_TRACE(q);
    const Hits hits = recall(m.get(), q);
    std::unique_ptr<TeraQuery> query(m->eval(DastOptions::APPROX, q.c_str(), ZodReporter::null()));
    ASSERT_NE(query, nullptr);
    Hits scored;
    for (const auto& [name, id] : lines) {
      const int v = query->compare(id);
      if (v >= min_value) scored[id] = v;
    }
    // The two measures differ in detail (the form evaluation weighs the
    // unexplained rest of the query), but what one finds well the other
    // finds at all.
    for (const auto& [id, v] : hits)
      EXPECT_TRUE(v < 220 || scored.count(id) == 1) << id << ":" << v;
    for (const auto& [id, v] : scored)
      EXPECT_TRUE(v < 245 || hits.count(id) == 1) << id << ":" << v;
  }
  // A written name is its own best record under both.
  for (size_t i = 0; i < lines.size(); i += 97) {
    const Hits hits = recall(m.get(), lines[i].first);
    EXPECT_EQ(quality_of(hits, lines[i].second), 255) << lines[i].first;
  }
}

TEST(StreetMethodRecall, EightThreadsAnswerAsOne) {
  GrammarFiles files(kSuffixAffixes, kSuffixGrammar);
  const Lines lines = generated_streets(400, 9);
  auto m = build(files, lines);
  const std::vector<std::string> queries = dime_test::typo_queries(lines, 12, 4, "aeiourstn");
  const std::vector<int> mismatches = dime_test::threaded_mismatches(
      m.get(), queries, {DastOptions::APPROX, DastOptions::EXACT, DastOptions::COMPLETE}, 8);
  for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[(size_t)t], 0) << "thread " << t;
}

// ---------------------------------------------------------------- saved section

// Equal images, or where they part.
testing::AssertionResult same_bytes(const std::string& got, const std::string& want) {
  if (got == want) return testing::AssertionSuccess();
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size()
                                     << ", first difference at byte " << i;
}

std::string section(const DimeStreetMethod& m) {
  return zod_test::image_of([&](ZodFile* f) { EXPECT_GE(m.save(f), 0); });
}

TEST(StreetMethodSection, SameBytesEveryWay) {
  GrammarFiles files(kSuffixAffixes, kSuffixGrammar);
  const std::string affix_alias = files.file("a.txt", "strasse\t10\tstr.\n");
  const Lines lines = generated_streets(300, 7);
  auto m = build(files, lines, "-skip_penalty 25 -prune_any -affix_alias_file " + affix_alias,
                 "-affix_weight 30 -max_edits 2");
  zod_test::TempDir dir;
  const std::string bytes = zod_test::save_image(dir.file("street"), [&](ZodFile* f) { EXPECT_GE(m->save(f), 0); });
  const std::vector<std::string> queries = dime_test::typo_queries(lines, 6, 8, "aeiourstn");
  std::vector<Hits> want;
  for (const std::string& q : queries) want.push_back(recall(m.get(), q));
  for (zod_test::Mode mode : zod_test::kModes) {
    SCOPED_TRACE(zod_test::mode_name(mode));
    zod_test::Loaded in(mode, dir.next_file(".img"), bytes);
    ASSERT_TRUE(in.ok);
    DimeStreetMethod back;
    ASSERT_EQ(back.read(&in.file), 0);
    EXPECT_TRUE(same_bytes(section(back), bytes));
    EXPECT_EQ(back.isMapped != 0, mode != zod_test::STREAM);
    if (mode == zod_test::MAPPED) {
      EXPECT_TRUE(in.inside(back.affixByBaseId));
    }
    EXPECT_EQ(back.skipPenalty, 25);
    EXPECT_TRUE(back.pruneAny);
    EXPECT_EQ(back.recallOpts.get_affix_weight(), 30);
    EXPECT_STREQ(back.affixAliasFile, affix_alias.c_str());
    for (size_t i = 0; i < queries.size(); ++i) EXPECT_EQ(recall(&back, queries[i]), want[i]) << queries[i];
    ZodAttach at;
    EXPECT_STREQ(back.show(lines[3].second, &at), lines[3].first.c_str());
  }
}

TEST(StreetMethodSection, MaskNamesTheAliasMaps) {
  GrammarFiles files(kSuffixAffixes, "STEM\n");
  // No affixes in the grammar and a single stem per name: nothing to alias.
  auto m = build(files, {{"Lindenweg", 1}, {"Rosenweg", 2}});
  ASSERT_EQ(m->stemAliasMap, nullptr);
  ASSERT_EQ(m->affixAliasMap, nullptr);
  const std::string bytes = section(*m);
  Mask mask = 1;
  memcpy(&mask, bytes.data() + 8, sizeof mask);
  EXPECT_EQ(mask, 0u);
  DimeStreetMethod back;
  {
    zod_test::Loaded in(zod_test::BUFFER, "", bytes);
    ASSERT_EQ(back.read(&in.file), 0);
  }
  EXPECT_EQ(back.stemAliasMap, nullptr);
  EXPECT_EQ(back.revStemAliasMap, nullptr);

  GrammarFiles suffix(kSuffixAffixes, kSuffixGrammar);
  const std::string a = suffix.file("a.txt", "strasse\t10\tstr.\n");
  auto full = build(suffix, kStreets, "-affix_alias_file " + a);
  const std::string all = section(*full);
  memcpy(&mask, all.data() + 8, sizeof mask);
  EXPECT_EQ(mask, (Mask)(DimeStreetMethod::HAS_AFFIX_ALIAS | DimeStreetMethod::HAS_STEM_ALIAS |
                         DimeStreetMethod::HAS_REV_AFFIX_ALIAS | DimeStreetMethod::HAS_REV_STEM_ALIAS));
  zod_test::Loaded in(zod_test::BUFFER, "", all);
  DimeStreetMethod again;
  ASSERT_EQ(again.read(&in.file), 0);
  EXPECT_NE(again.affixAliasMap, nullptr);
  EXPECT_NE(again.revStemAliasMap, nullptr);
}

// A section in an 8-byte aligned buffer that lives as long as the program:
// a method read from it points into it.
VInt read_section(DimeStreetMethod* m, const std::string& bytes) {
  static std::deque<std::vector<uint64_t>> kept;
  kept.emplace_back(bytes.size() / 8 + 1, 0);
  memcpy(kept.back().data(), bytes.data(), bytes.size());
  ZodFile f;
  if (f.init_read(reinterpret_cast<const char*>(kept.back().data()), (VInt)bytes.size()) != 0) return -9;
  return dime_test::guarded_read(m, &f);
}

TEST(StreetMethodSection, DamagedSectionsAreRefused) {
  GrammarFiles files(kSuffixAffixes, kSuffixGrammar);
  auto m = build(files, kStreets);
  const std::string bytes = section(*m);
  zod_test::ScopedCollect quiet;
  for (size_t n = 0; n < bytes.size(); n += 5) {
    DimeStreetMethod back;
    EXPECT_LT(read_section(&back, bytes.substr(0, n)), 0) << n;
    EXPECT_EQ(back.numEntries, 0u);
    EXPECT_TRUE(recall(&back, "Hauptstrasse").empty());
  }
  // Another magic, an unknown mask bit, a record count beyond the strings.
  std::string other = bytes;
  other[0] ^= 1;
  DimeStreetMethod back;
  EXPECT_EQ(read_section(&back, other), -1);
  std::string mask = bytes;
  mask[8] |= 0x10;
  EXPECT_EQ(read_section(&back, mask), -1);
  // A method stays usable after a refused read.
  ASSERT_EQ(read_section(&back, bytes), 0);
  EXPECT_EQ(quality_of(recall(&back, "Hauptstrasse"), 1), 255);
}

// Sections as a field stores them (magic, then the section). With
// ZANDREL_WRITE_SEEDS naming a directory they are written to
// <dir>/dime_street_method/seed-<n>.
TEST(StreetMethodSection, FuzzSeedsReadBack) {
  std::vector<std::string> seeds;
  {
    GrammarFiles files(kSuffixAffixes, kSuffixGrammar);
    const std::string a = files.file("a.txt", "strasse\t10\tstr.\n");
    auto m = build(files, kStreets, "-affix_alias_file " + a);
    seeds.push_back(dime_test::section_image(*m));
    GrammarFiles prefix(kPrefixAffixes, kPrefixGrammar);
    auto p = build(prefix, {{"Rue Lafayette", 1}, {"Avenue Foch", 3}});
    seeds.push_back(dime_test::section_image(*p));
    auto e = build(files, {});
    seeds.push_back(dime_test::section_image(*e));
  }
  for (const std::string& seed : seeds) {
    auto reread = dime_test::reread(seed);
    ASSERT_NE(reread, nullptr);
    EXPECT_TRUE(same_bytes(dime_test::section_image(*reread), seed));
  }
  const char* root = getenv("ZANDREL_WRITE_SEEDS");
  if (root != nullptr)
    for (size_t i = 0; i < seeds.size(); ++i)
      zod_test::spit(std::string(root) + "/dime_street_method/seed-" + std::to_string(i), seeds[i]);
}

}  // namespace
