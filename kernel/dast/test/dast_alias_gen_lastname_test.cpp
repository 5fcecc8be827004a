// The LASTNAME alias generator: words without skip words and the phrase
// after the last skip word, skip words from the built-in list (an automaton
// over a folding UTF-8 map) or from a file, a file that cannot be read, and
// values that end inside a UTF-8 character.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dast/dast_alias_gens.h"
#include "kernel/dast/test/dast_alias_gen_fixture.h"
#include "kernel/tera/tera_auto.h"
#include "kernel/zod/test/zod_test_support.h"

using dast_test::AliasList;
using dast_test::aliases_for;
using dast_test::make_kind;
using dast_test::sorted;

TEST(DastLastnameAliasGenerator, BuiltInListCases) {
    struct Case {
        const char* value;
        AliasList expect;
    };
    const Case cases[] = {
        {"Mueller", {}},
        {"Mueller Schmidt", {{"Mueller", 5}, {"Schmidt", 5}}},
        {"Mueller-Luedenscheidt", {{"Mueller", 5}, {"Luedenscheidt", 5}}},
        {"van der Berg", {{"Berg", 5}}},
        {"VAN DER BERG", {{"BERG", 5}}},
        {"Graf von Mueller Schmidt",
         {{"Graf", 5}, {"Mueller", 5}, {"Schmidt", 5}, {"Mueller Schmidt", 5}}},
        {"Dr. Hans Mueller", {{"Hans", 5}, {"Mueller", 5}, {"Hans Mueller", 5}}},
        {"Mueller Schmidt jun", {{"Mueller", 5}, {"Schmidt", 5}, {"Mueller Schmidt", 5}}},
        // The first entry of the list is a skip word too.
        {"aan den Berg", {{"Berg", 5}}},
        {"Aan Berg", {{"Berg", 5}}},
        {"zurd Berg", {{"Berg", 5}}},
        {"  --van der Berg", {{"Berg", 5}}},
        {"- Mueller Schmidt", {{"Mueller", 5}, {"Schmidt", 5}}},
        // Case, accents and umlauts fold: "Für" is "fuer".
        {"F\xC3\xBCr Berg", {{"Berg", 5}}},
        {"D\xC3\xA9 Berg", {{"Berg", 5}}},
        {"Berg van", {{"Berg", 5}}},
        {"", {}},
        // No word is a skip word because it begins like one.
        {"Vandenberg Mueller", {{"Vandenberg", 5}, {"Mueller", 5}}},
        {"Aa Berg", {{"Aa", 5}, {"Berg", 5}}},
    };
    auto gen = make_kind("lastname", "");
    ASSERT_NE(gen, nullptr);
    for (const Case& c : cases) {
        int answer = -2;
        EXPECT_EQ(aliases_for(gen.get(), c.value, &answer), sorted(c.expect)) << c.value;
        EXPECT_EQ(answer, 0);
    }
}

TEST(DastLastnameAliasGenerator, EveryBuiltInWordIsASkipWord) {
    auto gen = make_kind("LASTNAME", "-alias_penalty 3");
    auto* last = dynamic_cast<DastLastnameAliasGenerator*>(gen.get());
    ASSERT_NE(last, nullptr);
    std::set<std::string> words;
    for (int i = 0; i < DastLastnameAliasGenerator::NUM_BUILTIN_SKIPWORDS; ++i) {
        std::string w = DastLastnameAliasGenerator::builtin_skipword(i);
        words.insert(w);
        EXPECT_TRUE(last->is_skipword(w.c_str(), 0, (int)w.size())) << w;
        std::string upper = w;
        for (char& ch : upper) ch = (char)toupper(ch);
        EXPECT_TRUE(last->is_skipword(upper.c_str(), 0, (int)upper.size())) << upper;
        std::string value = w + " Berg";
        EXPECT_EQ(aliases_for(gen.get(), value.c_str()), (AliasList{{"Berg", 3}})) << value;
    }
    EXPECT_EQ(DastLastnameAliasGenerator::builtin_skipword(171), nullptr);
    EXPECT_EQ(words.size(), 170u);  // "fuer" stands twice
    // Characters outside the map are not looked at.
    EXPECT_TRUE(last->is_skipword("Dr.", 0, 3));
    for (const char* w : {"a", "aa", "vo", "mue", "berg", "", "vann", "d-x"})
        EXPECT_FALSE(last->is_skipword(w, 0, (int)strlen(w))) << w;
}

TEST(DastLastnameAliasGenerator, SkipWordsFromAFile) {
    zod_test::TempDir dir;
    std::string file = dir.file("skip.txt");
    // Hexadecimal info and TAB, or the word alone; empty lines skipped.
    zod_test::spit(file, "00000001\tgraf\n\nfreiherr\nvon\n");
    std::string options = "-skipwords_file {" + file + "}";
    auto gen = make_kind("LASTNAME", options.c_str());
    EXPECT_EQ(aliases_for(gen.get(), "Graf von Mueller Schmidt"),
              sorted({{"Mueller", 5}, {"Schmidt", 5}, {"Mueller Schmidt", 5}}));
    // "van" is no skip word of this file.
    EXPECT_EQ(aliases_for(gen.get(), "van Berg"), sorted({{"van", 5}, {"Berg", 5}}));
    EXPECT_STREQ(static_cast<DastLastnameAliasGenerator*>(gen.get())->skipwordsFile, file.c_str());

    // A clone knows the file; it recognises skip words once configured.
    std::unique_ptr<DastAliasGenerator> copy(gen->clone());
    EXPECT_STREQ(static_cast<DastLastnameAliasGenerator*>(copy.get())->skipwordsFile, file.c_str());
    EXPECT_EQ(copy->configure(options.c_str(), ZodReporter::null()), 0);
    EXPECT_EQ(aliases_for(copy.get(), "Freiherr Berg"), (AliasList{{"Berg", 5}}));
}

// A file that cannot be read answers -1 instead of throwing out of the
// build worker; the skip words read before stay.
TEST(DastLastnameAliasGenerator, UnreadableFileAnswersMinusOne) {
    zod_test::ScopedCollect quiet;
    auto gen = make_kind("LASTNAME", "");
    EXPECT_EQ(gen->configure("-skipwords_file /nonexistent/skip.txt", ZodReporter::null()), -1);
    EXPECT_EQ(aliases_for(gen.get(), "van Berg"), (AliasList{{"Berg", 5}}));
    std::unique_ptr<DastAliasGenerator> made(DastAliasGenerator::create_generic_generator(
        "LASTNAME", "-skipwords_file /nonexistent/skip.txt", ZodReporter::null()));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(aliases_for(made.get(), "van Berg"), sorted({{"van", 5}, {"Berg", 5}}));
    // A bad option string keeps what was read.
    EXPECT_EQ(gen->configure("-alias_penalty", ZodReporter::null()), -1);
    EXPECT_EQ(aliases_for(gen.get(), "van Berg"), (AliasList{{"Berg", 5}}));
}

TEST(DastLastnameAliasGenerator, Defaults) {
    EXPECT_STREQ(DastAliasGenerator::get_defaults("LastName"), "-alias_penalty 5 -skipwords_file {}");
    std::unique_ptr<DastAliasGenericGenerator> bare(
        DastLastnameAliasGenerator::create_lastname_generator());
    // Not configured: no skip words.
    EXPECT_EQ(aliases_for(bare.get(), "van Berg"), sorted({{"van", 5}, {"Berg", 5}}));
}

TEST(DastLastnameAliasGenerator, CutCharacterAtTheEnd) {
    auto gen = make_kind("LASTNAME", "");
    const char* cut[] = {"van \xC3", "Berg-\xE2\x82", "Dr. Mueller \xF0\x9F", "\xC3", "a.\xF0"};
    for (const char* value : cut) {
        std::string text(value);
        char* copy = new char[text.size() + 1];
        memcpy(copy, text.c_str(), text.size() + 1);
        for (const auto& [alias, penalty] : aliases_for(gen.get(), copy)) {
            EXPECT_NE(text.find(alias), std::string::npos) << value;
            EXPECT_EQ(penalty, 5);
        }
        delete[] copy;
    }
    EXPECT_EQ(aliases_for(gen.get(), "van Berg-\xC3"), sorted({{"Berg", 5}, {"\xC3", 5}, {"Berg-\xC3", 5}}));
}

// Against a plain reference of the rule over random words: the words that
// are no skip words, the phrase between skip words when it has several
// words, and the words after the last skip word.
TEST(DastLastnameAliasGenerator, RandomNamesAgainstAReference) {
    const char* words[] = {"van", "der", "Berg", "Hans", "dr", "Ott", "jun", "Mey"};
    const std::set<std::string> skip = {"van", "der", "dr", "jun"};
    const char seps[] = {' ', '-', '.'};
    auto gen = make_kind("LASTNAME", "");
    std::mt19937 rng(3);
    for (int round = 0; round < 2000; ++round) {
        int n = 1 + (int)(rng() % 5);
        std::string value;
        std::vector<std::pair<int, int>> spans;  // word start, end
        for (int i = 0; i < n; ++i) {
            if (i) value += seps[rng() % 3];
            int start = (int)value.size();
            value += words[rng() % 8];
            spans.push_back({start, (int)value.size()});
        }
        AliasList expect;
        auto add = [&](int from, int to) {
            std::string text = value.substr(from, to - from);
            if (!skip.count(text)) expect.push_back({text, 5});
        };
        if (n > 1) {
            int phrase_start = 0;  // first word after the last skip word
            for (int i = 0; i < n; ++i) {
                std::string w = value.substr(spans[i].first, spans[i].second - spans[i].first);
                if (skip.count(w)) {
                    if (i - phrase_start > 1) add(spans[phrase_start].first, spans[i - 1].second);
                    phrase_start = i + 1;
                } else {
                    add(spans[i].first, spans[i].second);
                }
            }
            if (phrase_start > 0 && phrase_start < n - 1)
                add(spans[phrase_start].first, (int)value.size());
        }
        EXPECT_EQ(aliases_for(gen.get(), value.c_str()), sorted(expect)) << value;
    }
}

// Fields make their generators on build workers at once: several threads
// each building the skip-word automaton and using it, a bounded number of
// rounds, give the answers of one thread.
TEST(DastLastnameAliasGenerator, GeneratorsBuiltOnThreadsAtOnce) {
    const AliasList want = sorted({{"Graf", 5}, {"Mueller", 5}, {"Schmidt", 5}, {"Mueller Schmidt", 5}});
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                std::unique_ptr<DastAliasGenerator> gen(DastAliasGenerator::create_generic_generator(
                    "LASTNAME", "", ZodReporter::null()));
                if (aliases_for(gen.get(), "Graf von Mueller Schmidt jun") != want) ++wrong;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}
