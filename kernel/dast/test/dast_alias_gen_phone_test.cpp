// The EMAIL and TELEPHONE alias generators: local parts, country codes by
// zone, German area codes of two to five digits, and the generated tables.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "kernel/dast/dast_alias_gens.h"
#include "kernel/dast/test/dast_alias_gen_fixture.h"

using dast_test::AliasList;
using dast_test::aliases_for;
using dast_test::make_kind;
using dast_test::sorted;

TEST(DastEmailAliasGenerator, Cases) {
    struct Case {
        const char* value;
        AliasList expect;
    };
    const Case cases[] = {
        {"john.smith@example.com", {{"john.smith", 5}}},
        {"   john.smith@example.com", {{"john.smith", 5}}},
        {"john smith@example.com", {}},
        {"@example.com", {}},
        {"  @example.com", {}},
        {"john.smith@", {}},
        {"john@smith@example.com", {}},
        {"john@ example.com", {}},
        {"john@example com", {{"john", 5}}},
        {"john.smith", {}},
        {"", {}},
    };
    auto gen = make_kind("email", "");
    ASSERT_NE(gen, nullptr);
    for (const Case& c : cases) {
        int answer = -1;
        EXPECT_EQ(aliases_for(gen.get(), c.value, &answer), c.expect) << c.value;
        EXPECT_EQ(answer, (int)c.expect.size()) << c.value;
    }
    auto seven = make_kind("EMAIL", "-alias_penalty 7");
    EXPECT_EQ(aliases_for(seven.get(), "a@b"), (AliasList{{"a", 7}}));
    std::unique_ptr<DastAliasGenerator> copy(seven->clone());
    EXPECT_EQ(aliases_for(copy.get(), "a@b"), (AliasList{{"a", 7}}));
    EXPECT_STREQ(DastAliasGenerator::get_defaults("Email"), "-alias_penalty 5");
    EXPECT_EQ(seven->configure("-alias_penalty x", ZodReporter::null()), -1);
}

TEST(DastTelephoneAliasGenerator, Cases) {
    const std::string s = "1234567";  // subscriber number
    struct Case {
        std::string value;
        AliasList expect;
        int answer;
    };
    const Case cases[] = {
        {"+4144" + s, {{"44" + s, 5}}, 1},
        {"004144" + s, {{"44" + s, 5}}, 1},
        {"+4930" + s, {{"30" + s, 5}, {s, 5}}, 2},
        {"004930" + s, {{"30" + s, 5}, {s, 5}}, 2},
        {"030" + s, {{s, 5}}, 1},
        {"089/" + s, {{s, 5}}, 1},
        {"033051" + s, {{s, 5}}, 1},
        {"+222" + s, {{s, 5}}, 1},
        {"+280" + s, {}, 0},
        {"4930" + s, {}, 0},
        {"00", {}, 0},
        {"  030" + s, {{s, 5}}, 1},
        // German mobile and four-digit codes.
        {"01511" + s, {{s, 5}}, 1},
        {"+491512" + s, {{"1512" + s, 5}, {s, 5}}, 2},
        {"02041" + s, {{s, 5}}, 1},
        {"09978" + s, {{s, 5}}, 1},
        {"039999" + s, {{s, 5}}, 1},
        // No German code: only the country code goes.
        {"+4910" + s, {{"10" + s, 5}}, 1},
        {"010" + s, {}, 0},
        {"+49", {}, 0},
        {"+1", {}, 0},
        {"+1555" + s, {{"555" + s, 5}}, 1},
        {"+7495" + s, {{"495" + s, 5}}, 1},
        {"+0123", {}, 0},
        {"+", {}, 0},
        {"", {}, 0},
        {"   ", {}, 0},
        {"0", {}, 0},
    };
    auto gen = make_kind("telephone", "");
    ASSERT_NE(gen, nullptr);
    for (const Case& c : cases) {
        AliasList expect;
        for (const auto& a : c.expect)
            if (!a.first.empty()) expect.push_back(a);
        int answer = -1;
        EXPECT_EQ(aliases_for(gen.get(), c.value.c_str(), &answer), sorted(expect)) << c.value;
        EXPECT_EQ(answer, c.answer) << c.value;
    }
    EXPECT_STREQ(DastAliasGenerator::get_defaults("TELEPHONE"), "-alias_penalty 5");
}

// Every code of the zone table, and its neighbours, against the codes the
// table lists: a listed code is removed whole, a code not listed is not.
TEST(DastTelephoneAliasGenerator, CountryCodesOfEveryZone) {
    std::set<std::string> codes = {"1", "7", "20", "27", "211", "212", "213", "216", "218",
                                   "290", "291", "297", "298", "299", "30", "31", "32", "33",
                                   "34", "36", "39", "40", "41", "420", "421", "423", "81",
                                   "82", "84", "86", "800", "808", "850", "852", "853", "855",
                                   "856", "870", "880", "881", "882", "883", "886", "888",
                                   "90", "91", "92", "93", "94", "95", "98", "670", "690",
                                   "691", "692"};
    auto range = [&](int from, int to) {
        for (int c = from; c <= to; ++c) codes.insert(std::to_string(c));
    };
    range(220, 249), range(250, 258), range(260, 269), range(350, 359), range(370, 378);
    range(380, 383), range(385, 389), range(43, 49), range(51, 58), range(500, 509);
    range(590, 599), range(60, 66), range(672, 679), range(680, 683), range(685, 689);
    range(875, 879), range(960, 968), range(970, 977), range(979, 979), range(991, 996);
    range(998, 998);
    for (int c = 1; c <= 999; ++c) {
        std::string digits = std::to_string(c) + "555";
        // The listed codes are prefix-free: at most one begins the number.
        std::string text = "+" + digits;
        const char* rest = DastTelephoneAliasGenerator::remove_country_prefix(text.c_str());
        std::string expect;
        for (size_t len = 1; len <= 3; ++len)
            if (codes.count(digits.substr(0, len))) {
                expect = digits.substr(0, len);
                break;
            }
        if (expect.empty()) {
            EXPECT_EQ(rest, nullptr) << text;
        } else {
            ASSERT_NE(rest, nullptr) << text;
            EXPECT_EQ(rest - text.c_str(), (long)(1 + expect.size())) << text;
        }
        std::string zeros = "00" + digits;
        const char* rest0 = DastTelephoneAliasGenerator::remove_country_prefix(zeros.c_str());
        EXPECT_EQ(rest0 ? rest0 - zeros.c_str() : -1, rest ? rest - text.c_str() + 1 : -1) << zeros;
    }
    // The code is read from the start only, and a cut code reads no further.
    EXPECT_EQ(DastTelephoneAliasGenerator::remove_country_prefix("4930"), nullptr);
    EXPECT_EQ(DastTelephoneAliasGenerator::remove_country_prefix("+2"), nullptr);
    EXPECT_EQ(DastTelephoneAliasGenerator::remove_country_prefix("+35"), nullptr);
    EXPECT_EQ(DastTelephoneAliasGenerator::remove_country_prefix(nullptr), nullptr);
}

TEST(DastTelephoneAliasGenerator, AreaCodeTables) {
    struct Table {
        const int* codes;
        int count, first, last;
    };
    const Table tables[] = {{dast_area_codes_de_3, 100, 152, 991},
                            {dast_area_codes_de_4, 3883, 1511, 9978},
                            {dast_area_codes_de_5, 1231, 33051, 39999}};
    for (const Table& t : tables) {
        int n = 0;
        while (t.codes[n] >= 0) {
            if (n > 0) {
                EXPECT_LT(t.codes[n - 1], t.codes[n]);
            }
            ++n;
        }
        EXPECT_EQ(n, t.count);
        EXPECT_EQ(t.codes[0], t.first);
        EXPECT_EQ(t.codes[n - 1], t.last);
    }
    EXPECT_EQ(dast_area_codes_de_4[1], 1512);
    EXPECT_EQ(dast_area_codes_de_4[2], 1514);
    EXPECT_EQ(dast_area_codes_de_4[3], 2041);
    for (int c = 0; c < 100; ++c)
        EXPECT_EQ(DastTelephoneAliasGenerator::is_area_code(c, 2), c == 30 || c == 40 || c == 69 || c == 89) << c;
    // Lookups agree with a linear walk of each table.
    for (int digits = 3; digits <= 5; ++digits) {
        const int* t = tables[digits - 3].codes;
        std::set<int> all;
        for (int i = 0; t[i] >= 0; ++i) all.insert(t[i]);
        int lo = digits == 3 ? 100 : digits == 4 ? 1000 : 10000;
        for (int c = lo; c < lo * 10; ++c)
            ASSERT_EQ(DastTelephoneAliasGenerator::is_area_code(c, digits), all.count(c) == 1) << c;
    }
}

TEST(DastTelephoneAliasGenerator, LocalPrefix) {
    struct Case {
        const char* number;
        int skipped;  // -1: none
    };
    const Case cases[] = {{"301234", 2}, {"89/123", 3}, {"/89123", -1}, {"29", -1},
                          {"3305112", 5}, {"1511", 4}, {"15111", 4}, {"151", -1},
                          {"152", 3}, {"", -1}, {"abc", -1}, {"-301", -1}, {"3", -1}};
    for (const Case& c : cases) {
        const char* rest = DastTelephoneAliasGenerator::remove_local_prefix(c.number);
        EXPECT_EQ(rest ? (int)(rest - c.number) : -1, c.skipped) << c.number;
    }
    // A number too long for 64 bits reads as the largest one; the answer
    // stays inside the text.
    const char* huge = "99999999999999999999999";
    const char* rest = DastTelephoneAliasGenerator::remove_local_prefix(huge);
    if (rest) {
        EXPECT_LE(rest - huge, 5);
    }
}
