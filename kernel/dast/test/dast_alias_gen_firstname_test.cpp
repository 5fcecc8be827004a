// The FIRSTNAME alias generator: parts, hyphen spans and initials with their
// position penalties, its options and defaults, and values that end inside a
// UTF-8 character.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "kernel/dast/dast_alias_gens.h"
#include "kernel/dast/test/dast_alias_gen_fixture.h"

using dast_test::AliasList;
using dast_test::aliases_for;
using dast_test::make_kind;
using dast_test::sorted;

TEST(DastFirstnameAliasGenerator, DefaultsAndCases) {
    struct Case {
        const char* options;
        const char* value;
        AliasList expect;
        int answer;
    };
    const Case cases[] = {
        {"", "Karl", {}, 0},
        {"", "Karl-Heinz", {{"Karl", 5}, {"Heinz", 10}}, 1},
        {"", "Hans Peter", {{"Hans", 5}, {"Peter", 10}}, 1},
        {"", "Anna-Maria Luise", {{"Anna", 5}, {"Anna-Maria", 5}, {"Maria", 10}, {"Luise", 15}}, 2},
        {"", "J. Peter", {{"J.", 5}, {"Peter", 10}}, 1},
        {"-remove_initials", "J. Peter", {{"Peter", 10}}, 1},
        {"", "Karl-H", {{"Karl", 5}, {"H", 10}}, 1},
        {"-remove_initials", "Karl-H", {{"Karl", 5}}, 1},
        {"-generate_initials", "Karl", {{"K.", 15}}, 0},
        {"-generate_initials", "Karl-Heinz",
         {{"Karl", 5}, {"K.", 20}, {"Heinz", 10}, {"H.", 25}, {"K.H.", 15}, {"Karl-H.", 5},
          {"K.-Heinz", 10}},
         1},
        {"-generate_initials -remove_initials", "Karl-Heinz",
         {{"Karl", 5}, {"K.", 20}, {"Heinz", 10}, {"H.", 25}, {"K.H.", 15}, {"Karl-H.", 5},
          {"K.-Heinz", 10}},
         1},
        {"", "  Karl", {}, 0},
        {"-generate_initials", "  Karl", {{"K.", 15}}, 0},
        // Leading and trailing separators change nothing.
        {"", "  Karl-Heinz", {{"Karl", 5}, {"Heinz", 10}}, 1},
        {"", "Anna-Maria  ", {{"Anna", 5}, {"Maria", 10}}, 1},
        {"", "-Anna-Maria Luise ", {{"Anna", 5}, {"Anna-Maria", 5}, {"Maria", 10}, {"Luise", 15}}, 2},
        // A second hyphen in a row of parts ends the span.
        {"", "Anna-Maria-Luise", {{"Anna", 5}, {"Maria", 10}, {"Luise", 15}}, 2},
        {"-alias_penalty 1 -step_penalty 2", "A1 B2 C3", {{"A1", 1}, {"B2", 3}, {"C3", 5}}, 2},
        {"", "", {}, 0},
        {"", "   ", {}, 0},
        // UTF-8 parts and initials keep whole characters.
        {"-generate_initials", "\xC3\x89mile-\xC3\x96zil",
         {{"\xC3\x89mile", 5}, {"\xC3\x89.", 20}, {"\xC3\x96zil", 10}, {"\xC3\x96.", 25},
          {"\xC3\x89.\xC3\x96.", 15}, {"\xC3\x89mile-\xC3\x96.", 5}, {"\xC3\x89.-\xC3\x96zil", 10}},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.value + "' with '" + c.options + "'");
        auto gen = make_kind("FirstName", c.options);
        ASSERT_NE(gen, nullptr);
        int answer = -2;
        EXPECT_EQ(aliases_for(gen.get(), c.value, &answer), sorted(c.expect));
        EXPECT_EQ(answer, c.answer);
    }
}

TEST(DastFirstnameAliasGenerator, OptionsDefaultsAndClone) {
    EXPECT_STREQ(DastAliasGenerator::get_defaults("firstname"),
                 "-alias_penalty 5 -step_penalty 5 -initials_penalty 15");
    auto gen = make_kind("FIRSTNAME", "-generate_initials -alias_penalty 2 -step_penalty 3 -initials_penalty 4");
    auto* first = dynamic_cast<DastFirstnameAliasGenerator*>(gen.get());
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->generateInitials);
    EXPECT_EQ(first->initialPenalty, 4);
    // A bad option string is refused and changes nothing.
    EXPECT_EQ(first->configure("-no_such_option 3", ZodReporter::null()), -1);
    EXPECT_EQ(first->aliasPenalty, 2);
    std::unique_ptr<DastAliasGenerator> copy(gen->clone());
    EXPECT_EQ(aliases_for(copy.get(), "Karl-Heinz"), aliases_for(gen.get(), "Karl-Heinz"));
    EXPECT_TRUE(gen->is_parallelizable());
    DastAliasResult result;
    EXPECT_EQ(gen->activate_cache("/tmp", "x"), -1);
    EXPECT_EQ(gen->alias_cache_lookup("Karl", &result), -1);
    EXPECT_EQ(gen->generate_aliases(nullptr, &result, nullptr), 0);
    EXPECT_EQ(gen->generate_aliases("Karl Otto", nullptr, nullptr), -1);
}

// A value that ends inside a UTF-8 character: every step stops at the
// terminator (under the address sanitizer a step past it is a fault).
TEST(DastFirstnameAliasGenerator, CutCharacterAtTheEnd) {
    const char* cut[] = {"Karl-\xC3", "Karl \xE2\x82", "Anna-Maria \xF0\x9F\x98", "\xC3", "A-\xF0",
                         "K\xC3"};
    for (const char* options : {"", "-generate_initials", "-remove_initials"}) {
        auto gen = make_kind("FIRSTNAME", options);
        for (const char* value : cut) {
            std::string heap(value);  // exactly sized, so an overrun is seen
            char* copy = new char[heap.size() + 1];
            memcpy(copy, heap.c_str(), heap.size() + 1);
            for (const auto& [alias, penalty] : aliases_for(gen.get(), copy)) {
                EXPECT_LE(alias.size(), heap.size() + 2) << value;
                EXPECT_GE(penalty, 5);
            }
            delete[] copy;
        }
    }
    auto gen = make_kind("FIRSTNAME", "");
    EXPECT_EQ(aliases_for(gen.get(), "Karl-\xC3"), (AliasList{{"Karl", 5}, {"\xC3", 10}}));
}

// Random values over a small alphabet with separators: every alias that is
// no initial is a piece of the value, the value itself never is one, and
// penalties follow the positions.
TEST(DastFirstnameAliasGenerator, RandomValuesGivePiecesOfTheValue) {
    std::mt19937 rng(7);
    const char alphabet[] = "ab- .";
    auto gen = make_kind("FIRSTNAME", "-generate_initials");
    for (int round = 0; round < 3000; ++round) {
        std::string value;
        int len = (int)(rng() % 12);
        for (int i = 0; i < len; ++i) value += alphabet[rng() % 5];
        for (const auto& [alias, penalty] : aliases_for(gen.get(), value.c_str())) {
            EXPECT_FALSE(alias.empty()) << value;
            EXPECT_GE(penalty, 5) << value;
            // Initial forms ("K.", "K.H.", "Karl-H.") may spell anything.
            if (alias.find('.') == std::string::npos) {
                EXPECT_NE(alias, value);
                EXPECT_NE(value.find(alias), std::string::npos) << value << " -> " << alias;
            }
        }
    }
}
