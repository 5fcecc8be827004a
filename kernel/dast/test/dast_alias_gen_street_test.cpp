// The STREET alias generator: variants of the street graph walked once each,
// the stem-only variant under "skip_affix_penalty", the legacy penalty
// options, and a parser that stays once made.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "kernel/dast/dast_alias_gens.h"
#include "kernel/dast/test/dast_alias_gen_fixture.h"
#include "kernel/tera/tera_street_abbrev.h"
#include "kernel/tera/tera_street_graph.h"
#include "kernel/tera/tera_street_parser.h"
#include "kernel/zod/test/zod_test_support.h"

using dast_test::AliasList;
using dast_test::aliases_for;
using dast_test::make_kind;
using dast_test::sorted;

namespace {

// Affix and grammar files of German-like street names.
struct StreetFiles {
    zod_test::TempDir dir;
    std::string affix = dir.file("affix.txt");
    std::string grammar = dir.file("grammar.dat");
    StreetFiles() {
        zod_test::spit(affix, "strasse\nstra\xC3\x9F" "e\nstr\nweg\nplatz\n");
        zod_test::spit(grammar, "STEM AFFIX\nSTEM AFFIX STEM\nSTEM STEM AFFIX\nSTEM STEM AFFIX STEM\n"
                                "STEM\nSTEM STEM\nSTEM STEM STEM\n");
    }
    std::string options(const std::string& more = "") const {
        return "-affix_file {" + affix + "} -grammar_file {" + grammar + "}" + (more.empty() ? "" : " " + more);
    }
};

// The variants as the machinery gives them, first path of a text winning;
// the value itself and, with a stem penalty, the stems without affixes.
AliasList reference(const StreetFiles& files, const char* value, const DastStreetAliasGenerator& g) {
    TeraStreetParserConfig config(files.affix.c_str(), files.grammar.c_str());
    TeraStreetParser parser(config, g.pruneAny, ZodReporter::null());
    EXPECT_EQ(parser.prepare(nullptr, ZodReporter::null()), 0);
    StreetGraph graph(value);
    parser.parse(&graph, ZodReporter::null());
    StreetPathAbbreviator ab(&graph, g.stemAbbrevPenalty, g.abbrevStepPenalty, g.skipStemPenalty,
                             g.skipStepPenalty, !g.partialStemSkip, !g.abbreviateSingle, g.pruneAny);
    ab.abbreviate();
    ZodAttach at;
    StreetEdgePath* paths = nullptr;
    int n = graph.walk(&paths, &at, g.pruneAny);
    std::map<std::string, int> first;
    first[value] = -1;
    AliasList out;
    for (int i = 0; i < n; ++i) {
        std::string text = paths[i].to_string(&at);
        if (first.emplace(text, paths[i].penalty).second) out.push_back({text, paths[i].penalty});
        if (g.skipAffixPenalty >= 0 && paths[i].numEdges > 1) {
            std::string stem = paths[i].get_stem(&at, true);
            if (!stem.empty() && first.emplace(stem, 0).second)
                out.push_back({stem, g.skipAffixPenalty + paths[i].penalty});
        }
    }
    return sorted(out);
}

}  // namespace

TEST(DastStreetAliasGenerator, VariantsAgainstTheStreetMachinery) {
    StreetFiles files;
    const char* names[] = {"Hauptstrasse",  "Alte Hauptstr. 5", "Karl-Theodor-Heuss-Weg",
                           "Am Markt",      "Lange Gasse 7",    "Hans Albers Platz",
                           "Stra\xC3\x9F\x65", "A", "Kurze Str", "Am Alten Markt"};
    // The last set walks "Am Alten Markt" to one text over two paths.
    for (const char* more : {"", "-skip_affix_penalty 0", "-skip_affix_penalty 3 -abbreviate_penalty 4",
                             "-partial_stem_skip -abbreviate_single -prune_any -abbrev_step_penalty 3"}) {
        auto gen = make_kind("STREET", files.options(more).c_str());
        ASSERT_NE(gen, nullptr);
        auto* street = static_cast<DastStreetAliasGenerator*>(gen.get());
        for (const char* name : names) {
            int answer = -2;
            AliasList got = aliases_for(gen.get(), name, &answer);
            AliasList want = reference(files, name, *street);
            EXPECT_EQ(got, want) << name << " with '" << more << "'";
            for (const auto& a : got) EXPECT_NE(a.first, name);
            EXPECT_GE(answer, 0);
            EXPECT_LE(answer, (int)got.size());
        }
    }
}

TEST(DastStreetAliasGenerator, StemOnlyVariantOnlyWithItsPenalty) {
    StreetFiles files;
    auto off = make_kind("STREET", files.options().c_str());
    auto on = make_kind("STREET", files.options("-skip_affix_penalty 0").c_str());
    AliasList without = aliases_for(off.get(), "Hauptstrasse");
    int answer = -1;
    AliasList with = aliases_for(on.get(), "Hauptstrasse", &answer);
    bool stem_without = false, stem_with = false;
    for (const auto& a : without) stem_without |= a.first == "Haupt";
    for (const auto& a : with) stem_with |= a.first == "Haupt" && a.second == 0;
    EXPECT_FALSE(stem_without);
    EXPECT_TRUE(stem_with);
    // Stems are not counted.
    EXPECT_EQ(answer, (int)with.size() - 1);
}

TEST(DastStreetAliasGenerator, LegacyPenaltiesWin) {
    struct Case {
        const char* options;
        int abbrev, abbrev_step, skip, skip_step;
    };
    const Case cases[] = {
        {"", 10, 10, 20, 20},
        {"-abbrev_penalty 7 -abbreviate_penalty 3 -abbrev_step_penalty 4", 7, 7, 20, 20},
        {"-abbrev_penalty 10 -abbreviate_penalty 3 -abbrev_step_penalty 4", 3, 4, 20, 20},
        {"-skip_stem_penalty 9 -skip_penalty 1 -skip_step_penalty 2", 10, 10, 9, 9},
        {"-skip_stem_penalty 20 -skip_penalty 1 -skip_step_penalty 2", 10, 10, 1, 2},
    };
    for (const Case& c : cases) {
        auto gen = make_kind("Street", c.options);
        auto* s = static_cast<DastStreetAliasGenerator*>(gen.get());
        EXPECT_EQ(s->stemAbbrevPenalty, c.abbrev) << c.options;
        EXPECT_EQ(s->abbrevStepPenalty, c.abbrev_step) << c.options;
        EXPECT_EQ(s->skipStemPenalty, c.skip) << c.options;
        EXPECT_EQ(s->skipStepPenalty, c.skip_step) << c.options;
    }
    EXPECT_STREQ(DastAliasGenerator::get_defaults("street"),
                 "-skip_penalty 20 -abbreviate_penalty 10 -skip_step_penalty 20 "
                 "-skip_affix_penalty -1 -abbrev_step_penalty 10 -affix_file {} -grammar_file {} "
                 "-abbrev_penalty 10 -skip_stem_penalty 20");
}

TEST(DastStreetAliasGenerator, ParserMadeBeforeConfigureStays) {
    StreetFiles files;
    zod_test::ScopedCollect quiet;
    auto gen = make_kind("STREET", "");
    // Without files nothing is an affix: no stem-only variant can appear.
    AliasList plain = aliases_for(gen.get(), "Hauptstrasse");
    auto* s = static_cast<DastStreetAliasGenerator*>(gen.get());
    ASSERT_NE(s->streetParser, nullptr);
    TeraStreetParser* made = s->streetParser;
    EXPECT_EQ(gen->configure(files.options().c_str(), ZodReporter::null()), 0);
    EXPECT_EQ(s->streetParser, made);
    EXPECT_EQ(aliases_for(gen.get(), "Hauptstrasse"), plain);
    // A clone takes the new files and makes its own parser.
    std::unique_ptr<DastAliasGenerator> copy(gen->clone());
    auto fresh = make_kind("STREET", files.options().c_str());
    EXPECT_EQ(aliases_for(copy.get(), "Alte Hauptstr. 5"), aliases_for(fresh.get(), "Alte Hauptstr. 5"));
    // A bad option string changes nothing.
    EXPECT_EQ(gen->configure("-skip_penalty", ZodReporter::null()), -1);
    EXPECT_STREQ(s->parserConfig->get_affix_file(), files.affix.c_str());
}

TEST(DastStreetAliasGenerator, NothingToVary) {
    StreetFiles files;
    auto gen = make_kind("STREET", files.options().c_str());
    int answer = -1;
    EXPECT_EQ(aliases_for(gen.get(), "Markt", &answer), AliasList{});
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(aliases_for(gen.get(), "", &answer), AliasList{});
    EXPECT_EQ(answer, 0);
}
