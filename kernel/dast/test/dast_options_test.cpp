#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kernel/dast/dast_options.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_options_parser.h"

namespace {

struct CallCase {
    const char* text;
    int mode;
};

TEST(DastCallMode, TextsAndTokensParseToTheirModes) {
    const CallCase cases[] = {
        {"complete", 3},   {"COMPLETE", 3},  {">", 3},          {"Complete", -1},
        {">>", -1},        {"detect7", 13},  {"DETECT", 5},     {"DETECTx", -1},
        {"detect3abc", 9}, {"Detect3", -1},  {"#", -1},         {"null", 0},
        {"NULL", 0},       {"none", -1},     {"NOOP", -1},      {"noop", -1},
        {"", -1},          {"-", 0},         {"!", 2},          {"?", 4},
        {"<", 5},          {"0", 6},         {"9", 15},         {"+", 16},
        {"*", 17},         {"arrayop", 1},   {"ARRAYOP", 1},    {"fs_detect", 16},
        {"FS_COMPLETE", 17}, {"exact ", -1}, {"x", -1},         {"detect10", 7},
    };
    for (const CallCase& c : cases)
        EXPECT_EQ(DastOptions::get_call_mode(c.text), c.mode) << '"' << c.text << '"';
    EXPECT_EQ(DastOptions::get_call_mode(nullptr), -1);
}

TEST(DastCallMode, EveryModeRoundTripsThroughNameAndToken) {
    EXPECT_STREQ(DastOptions::modeCode, "-#!>?<0123456789+*");
    for (int m = 0; m < DastOptions::NUM_CALLS; ++m) {
        const char* name = DastOptions::get_call_string(m);
        ASSERT_NE(name, nullptr) << m;
        EXPECT_EQ(DastOptions::get_call_mode(name), m) << name;
        std::string upper(name);
        for (char& c : upper) c = (char)toupper((unsigned char)c);
        EXPECT_EQ(DastOptions::get_call_mode(upper.c_str()), m) << upper;
        EXPECT_EQ(DastOptions::get_call_from_token(DastOptions::modeCode[m]), m);
    }
    EXPECT_EQ(DastOptions::get_call_from_token('#'), DastOptions::ARRAYOP);
    EXPECT_EQ(DastOptions::get_call_from_token('\0'), -1);
    EXPECT_EQ(DastOptions::get_call_from_token('a'), -1);
    EXPECT_STREQ(DastOptions::get_call_string(-1), "noop");
    EXPECT_EQ(DastOptions::get_call_string(18), nullptr);
    EXPECT_EQ(DastOptions::get_call_string(-2), nullptr);
}

TEST(DastCallMode, AvailableModesListNoopThenEveryName) {
    ZodAttach at;
    const char** names = nullptr;
    ASSERT_EQ(DastOptions::get_available_modes(&names, &at), 19);
    EXPECT_STREQ(names[0], "noop");
    for (int m = 0; m < DastOptions::NUM_CALLS; ++m)
        EXPECT_STREQ(names[m + 1], DastOptions::get_call_string(m));
    EXPECT_EQ(DastOptions::get_available_modes(nullptr, &at), -1);
}

TEST(DastAliasDisplay, NamesMatchInAnyCase) {
    const CallCase cases[] = {{"ALL", 1},  {"all", 1},   {"First", 2},      {"best", 3},
                              {"NONE", 4}, {"everything", 5}, {"Hit", 6}, {"HITS", 0},
                              {"", 0},     {"UNKNOWN", 0}};
    for (const CallCase& c : cases)
        EXPECT_EQ(DastOptions::get_alias_display(c.text), c.mode) << c.text;
    EXPECT_EQ(DastOptions::get_alias_display(nullptr), DastOptions::UNKNOWN);
    EXPECT_STREQ(DastOptions::get_alias_display_string(DastOptions::EVERYTHING), "EVERYTHING");
    EXPECT_STREQ(DastOptions::get_alias_display_string(DastOptions::ALL), "ALL");
    EXPECT_EQ(DastOptions::get_alias_display_string(DastOptions::UNKNOWN), nullptr);
    EXPECT_EQ(DastOptions::get_alias_display_string(7), nullptr);
    EXPECT_EQ(DastOptions::get_alias_display_string(-1), nullptr);
}

// Registered parsers stay linked for the life of the process, as the
// methods' static parsers do.
ZodOptionsParser* registered_recall_parser() {
    static ZodOptionsParser* parser = [] {
        auto* p = new ZodOptionsParser;
        p->add_int_option("n", 2, "a count");
        p->add_string_option("s", nullptr, "a text");
        p->add_flag_option("v", "a flag");
        return dast_recall_options_parser("DTESTAUTO", p);
    }();
    return parser;
}

TEST(DastOptionParsers, LookupUpperCasesTheName) {
    ZodOptionsParser* parser = registered_recall_parser();
    ASSERT_NE(parser, nullptr);
    EXPECT_EQ(dast_recall_options_parser("dtestauto", nullptr), parser);
    EXPECT_EQ(dast_recall_options_parser("DTestAuto", nullptr), parser);
    EXPECT_EQ(dast_recall_options_parser("DTESTAUT", nullptr), nullptr);
    EXPECT_EQ(dast_recall_options_parser(nullptr, nullptr), nullptr);
    // The build registry is a list of its own.
    EXPECT_EQ(dast_build_options_parser("DTESTAUTO", nullptr), nullptr);
}

TEST(DastOptionParsers, ParserIsRegisteredOnlyOnce) {
    ZodOptionsParser* parser = registered_recall_parser();
    EXPECT_EQ(dast_recall_options_parser("DTESTOTHER", parser), nullptr);
    EXPECT_EQ(dast_build_options_parser("DTESTOTHER", parser), nullptr);
    EXPECT_EQ(dast_recall_options_parser("DTESTOTHER", nullptr), nullptr);
}

TEST(DastOptionParsers, NewestRegistrationOfANameWins) {
    static ZodOptionsParser older;
    static ZodOptionsParser newer;
    static bool done = false;
    if (!done) {
        older.add_int_option("a", 1, "old");
        newer.add_int_option("b", 2, "new");
        ASSERT_EQ(dast_build_options_parser("DTESTTWICE", &older), &older);
        ASSERT_EQ(dast_build_options_parser("DTESTTWICE", &newer), &newer);
        done = true;
    }
    EXPECT_EQ(dast_build_options_parser("dtesttwice", nullptr), &newer);
    EXPECT_STREQ(get_build_options_defaults("dtesttwice"), "-b 2");
}

TEST(DastOptionParsers, DefaultsStringOfARegisteredMethod) {
    registered_recall_parser();
    EXPECT_STREQ(get_recall_options_defaults("dtestauto"), "-n 2 -s {}");
    EXPECT_STREQ(get_recall_options_defaults("DTESTNONE"), "");
    EXPECT_STREQ(get_build_options_defaults("DTESTAUTO"), "");
    EXPECT_STREQ(get_recall_options_defaults(nullptr), "");
}

// Each test of the table starts from the initial rows and leaves them so.
class EditDetectTable : public ::testing::Test {
protected:
    void SetUp() override { memcpy(saved, edit_detect_settings, sizeof saved); }
    void TearDown() override { memcpy(edit_detect_settings, saved, sizeof saved); }

    std::vector<int> row(int n) const {
        return std::vector<int>(edit_detect_settings[n], edit_detect_settings[n] + EDIT_DETECT_COLUMNS);
    }

    int saved[EDIT_DETECT_ROWS][EDIT_DETECT_COLUMNS];
};

TEST_F(EditDetectTable, InitialRows) {
    const int modes[] = {TeraEval::SEQ,    TeraEval::BLOCKEDIT, TeraEval::MID,    TeraEval::EXTEND,
                         TeraEval::CLOSE,  TeraEval::FACTOR,    TeraEval::SUFFIX, TeraEval::POSITION,
                         TeraEval::SUBSET, TeraEval::SUPERSET};
    const int models[] = {TeraEval::MAXIMUM, TeraEval::PARTIAL, TeraEval::PARTIAL, TeraEval::LONG,
                          TeraEval::LONG,    TeraEval::SHORT,   TeraEval::SHORT,   TeraEval::MAXIMUM,
                          TeraEval::QUERY,   TeraEval::ENTRY};
    for (int n = 0; n < EDIT_DETECT_ROWS; ++n)
        EXPECT_EQ(row(n), (std::vector<int>{modes[n], models[n], -1, -1, -1, 1, 1})) << n;
}

TEST_F(EditDetectTable, AdjustCopiesModeModelAndOnlyTheSetValues) {
    int mode = -5, model = -5, min = 100, dist = 20, cands = 7, transpose = 0, phonetics = 0;
    EXPECT_EQ(adjust_edit_detect_options(DastOptions::DETECT8, &mode, &model, &min, &dist, &cands,
                                         &transpose, &phonetics),
              8);
    EXPECT_EQ(mode, TeraEval::SUBSET);
    EXPECT_EQ(model, TeraEval::QUERY);
    EXPECT_EQ(min, 100);
    EXPECT_EQ(dist, 20);
    EXPECT_EQ(cands, 7);
    EXPECT_EQ(transpose, 1);
    EXPECT_EQ(phonetics, 1);

    ASSERT_EQ(set_edit_detect_min(8, 200), 0);
    ASSERT_EQ(set_edit_detect_cands(8, 3), 0);
    ASSERT_EQ(set_edit_detect_option_transpose(8, 0), 0);
    EXPECT_EQ(adjust_edit_detect_options(DastOptions::DETECT8, nullptr, nullptr, &min, &dist,
                                         &cands, &transpose, nullptr),
              8);
    EXPECT_EQ(min, 200);
    EXPECT_EQ(dist, 20);
    EXPECT_EQ(cands, 3);
    EXPECT_EQ(transpose, 0);
}

TEST_F(EditDetectTable, AdjustOutsideTheDetectModesChangesNothing) {
    for (int mode : {(int)DastOptions::APPROX, (int)DastOptions::DETECT, (int)DastOptions::FS_DETECT,
                     -1, 100}) {
        int values[8] = {11, 12, 13, 14, 15, 16, 17};
        EXPECT_EQ(adjust_edit_detect_options(mode, &values[0], &values[1], &values[2], &values[3],
                                             &values[4], &values[5], &values[6]),
                  -1);
        for (int k = 0; k < 7; ++k) EXPECT_EQ(values[k], 11 + k);
    }
}

TEST_F(EditDetectTable, SettersCheckRowAndRange) {
    std::vector<int> before = row(3);
    EXPECT_EQ(set_edit_detect_min(3, 256), -1);
    EXPECT_EQ(set_edit_detect_dist(3, 256), -1);
    // Below -1 no value means anything.
    EXPECT_EQ(set_edit_detect_min(3, -2), -1);
    EXPECT_EQ(set_edit_detect_dist(3, -7), -1);
    EXPECT_EQ(set_edit_detect_cands(3, -2), -1);
    EXPECT_EQ(row(3), before);
    EXPECT_EQ(set_edit_detect_cands(3, 100000), 0);
    EXPECT_EQ(row(3)[EDIT_DETECT_CANDS], 100000);
    EXPECT_EQ(set_edit_detect_cands(3, -1), 0);
    EXPECT_EQ(set_edit_detect_min(3, 255), 0);
    EXPECT_EQ(set_edit_detect_min(3, -1), 0);
    EXPECT_EQ(row(3), before);
    EXPECT_EQ(set_edit_detect_option_phonetics(3, 42), 0);
    EXPECT_EQ(row(3)[EDIT_DETECT_PHONETICS], 1);
    EXPECT_EQ(set_edit_detect_option_phonetics(3, 0), 0);
    EXPECT_EQ(row(3)[EDIT_DETECT_PHONETICS], 0);

    for (int n : {-1, 10}) {
        EXPECT_EQ(set_edit_detect_min(n, 1), -1);
        EXPECT_EQ(set_edit_detect_dist(n, 1), -1);
        EXPECT_EQ(set_edit_detect_cands(n, 1), -1);
        EXPECT_EQ(set_edit_detect_option_transpose(n, 1), -1);
        EXPECT_EQ(set_edit_detect_option_phonetics(n, 1), -1);
        EXPECT_EQ(set_edit_detect_algorithm(n, "levenshtein", nullptr), -1);
        EXPECT_EQ(set_edit_detect_algorithm_enum(n, TeraEval::EXACT, TeraEval::QUERY), -1);
    }
    for (int n = 0; n < EDIT_DETECT_ROWS; ++n) {
        if (n != 3) {
            EXPECT_EQ(row(n), std::vector<int>(saved[n], saved[n] + EDIT_DETECT_COLUMNS));
        }
    }
}

TEST_F(EditDetectTable, AlgorithmFromTexts) {
    // A mode alone also sets the model it implies.
    TeraEval::Model implied = TeraEval::UNKNOWN;
    TeraEval::Mode prefix = TeraEval::get_mode("prefix", &implied);
    ASSERT_EQ(set_edit_detect_algorithm(2, "prefix", nullptr), 0);
    EXPECT_EQ(row(2)[EDIT_DETECT_MODE], prefix);
    EXPECT_EQ(row(2)[EDIT_DETECT_MODEL], implied);

    // A model alone leaves the mode.
    ASSERT_EQ(set_edit_detect_algorithm(2, nullptr, "mean"), 0);
    EXPECT_EQ(row(2)[EDIT_DETECT_MODE], prefix);
    EXPECT_EQ(row(2)[EDIT_DETECT_MODEL], TeraEval::MEAN);

    ASSERT_EQ(set_edit_detect_algorithm(2, "exact", "long"), 0);
    EXPECT_EQ(row(2)[EDIT_DETECT_MODE], TeraEval::EXACT);
    EXPECT_EQ(row(2)[EDIT_DETECT_MODEL], TeraEval::LONG);

    std::vector<int> before = row(2);
    EXPECT_EQ(set_edit_detect_algorithm(2, nullptr, nullptr), -1);
    // A model name that names no model would leave a row nothing can score.
    EXPECT_EQ(set_edit_detect_algorithm(2, "exact", "nosuchmodel"), -1);
    EXPECT_EQ(row(2), before);
}

TEST_F(EditDetectTable, AlgorithmFromEnumerations) {
    ASSERT_EQ(set_edit_detect_algorithm_enum(9, TeraEval::WILDCARD, TeraEval::REDUNDANT), 0);
    EXPECT_EQ(row(9)[EDIT_DETECT_MODE], TeraEval::WILDCARD);
    EXPECT_EQ(row(9)[EDIT_DETECT_MODEL], TeraEval::REDUNDANT);
    std::vector<int> before = row(9);
    EXPECT_EQ(set_edit_detect_algorithm_enum(9, 22, TeraEval::QUERY), -1);
    EXPECT_EQ(set_edit_detect_algorithm_enum(9, TeraEval::EXACT, -1), -1);
    EXPECT_EQ(set_edit_detect_algorithm_enum(9, TeraEval::EXACT, 21), -1);
    EXPECT_EQ(row(9), before);
}

// Random setter calls against a plain model of the table; after each call
// every mode adjusts the caller's values as the model says.
TEST_F(EditDetectTable, RandomSettersAgreeWithAModel) {
    std::vector<std::vector<int>> model;
    for (int n = 0; n < EDIT_DETECT_ROWS; ++n) model.push_back(row(n));
    std::mt19937 rng(20);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int step = 0; step < 3000; ++step) {
        int n = pick(-2, 11);
        bool row_ok = n >= 0 && n < EDIT_DETECT_ROWS;
        int op = pick(0, 5);
        int value = pick(-3, 300);
        int rc = 0, column = -1, expect_value = value;
        bool ok = row_ok;
        switch (op) {
        case 0: rc = set_edit_detect_min(n, value); column = EDIT_DETECT_MIN; ok &= value >= -1 && value <= 255; break;
        case 1: rc = set_edit_detect_dist(n, value); column = EDIT_DETECT_DIST; ok &= value >= -1 && value <= 255; break;
        case 2: rc = set_edit_detect_cands(n, value); column = EDIT_DETECT_CANDS; ok &= value >= -1; break;
        case 3: rc = set_edit_detect_option_transpose(n, value); column = EDIT_DETECT_TRANSPOSE; expect_value = value != 0; break;
        case 4: rc = set_edit_detect_option_phonetics(n, value); column = EDIT_DETECT_PHONETICS; expect_value = value != 0; break;
        case 5: {
            int mode = pick(-1, 22), mdl = pick(-1, 21);
            rc = set_edit_detect_algorithm_enum(n, mode, mdl);
            ok &= mode >= 0 && mode <= 21 && mdl >= 0 && mdl <= 20;
            if (ok) {
                model[n][EDIT_DETECT_MODE] = mode;
                model[n][EDIT_DETECT_MODEL] = mdl;
            }
            break;
        }
        }
        ASSERT_EQ(rc, ok ? 0 : -1) << "step " << step << " op " << op << " row " << n << " value " << value;
        if (ok && column >= 0) model[n][column] = expect_value;
        for (int k = 0; k < EDIT_DETECT_ROWS; ++k) ASSERT_EQ(row(k), model[k]) << "step " << step;
    }
    for (int mode = -1; mode < DastOptions::NUM_CALLS; ++mode) {
        int v[7] = {-9, -9, 70, 8, 30, 0, 0};
        int got = adjust_edit_detect_options(mode, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]);
        int r = mode - DastOptions::DETECT0;
        if (r < 0 || r >= EDIT_DETECT_ROWS) {
            EXPECT_EQ(got, -1);
            EXPECT_EQ(std::vector<int>(v, v + 7), (std::vector<int>{-9, -9, 70, 8, 30, 0, 0}));
            continue;
        }
        EXPECT_EQ(got, r);
        const int defaults[7] = {0, 0, 70, 8, 30, 0, 0};
        for (int c = 0; c < 7; ++c) {
            int want = c < 2 || model[r][c] != -1 ? model[r][c] : defaults[c];
            EXPECT_EQ(v[c], want) << "mode " << mode << " column " << c;
        }
    }
}

// ---------------------------------------------------------------- blocks

struct BlockCase {
    const char* value;       // the value that began with '{'
    const char* rest;        // the following lines of the input
    long answer;
    const char* last;        // the value afterwards
    const char* next_line;   // what the input delivers next; null: the end
};

TEST(DastMultiLineBlock, ReadsUntilALineEndsWithABrace) {
    const BlockCase cases[] = {
        {"{a}", "next\n", 3, "{a}", "next"},
        {"{a", "b\nc}\nnext\n", 2, "c}", "next"},
        {"{a", "\n}\n", 1, "}", nullptr},
        {"{", "x } y\n  }\n", 3, "  }", nullptr},
        {"{a", "b\nc\n", -1, "c", nullptr},   // the input ends inside the block
        {"{a", "", -1, "{a", nullptr},        // nothing follows at all
        {"", "}\n", 1, "}", nullptr},
    };
    for (const BlockCase& c : cases) {
        std::string text(c.rest);
        ZodBufferInput input(text.data(), false);
        const char* value = c.value;
        EXPECT_EQ(read_tcl_multi_line_comment(&input, &value), c.answer) << c.value << "|" << c.rest;
        EXPECT_STREQ(value, c.last) << c.value << "|" << c.rest;
        const char* line = nullptr;
        VInt len = input.read_line(&line, nullptr);
        if (c.next_line)
            EXPECT_STREQ(line, c.next_line);
        else
            EXPECT_LT(len, 0);
    }
}

TEST(DastMultiLineBlock, EndOfInputStopsEveryTime) {
    // A reader that keeps answering the end must not be asked forever.
    const char* lines[] = {"x"};
    ZodArrayReader input(1, lines);
    const char* value = "{open";
    EXPECT_EQ(read_tcl_multi_line_comment(&input, &value), -1);
    EXPECT_STREQ(value, "x");
    EXPECT_EQ(read_tcl_multi_line_comment(&input, &value), -1);
    EXPECT_EQ(read_tcl_multi_line_comment(nullptr, &value), -1);
    EXPECT_EQ(read_tcl_multi_line_comment(&input, nullptr), -1);
    const char* none = nullptr;
    EXPECT_EQ(read_tcl_multi_line_comment(&input, &none), -1);
}

// Seeds of fuzz/dast_options: the names and tokens the tables give, alias
// display names and configuration blocks; with the environment variable
// ZANDREL_WRITE_SEEDS naming a directory they are also written there as
// <dir>/dast_options/seed-<n>.
TEST(DastOptionsSeeds, NamesOfTheTables) {
    std::vector<std::string> seeds;
    std::string tokens;
    for (int m = -1; m < DastOptions::NUM_CALLS; ++m) {
        const char* name = DastOptions::get_call_string(m);
        ASSERT_NE(name, nullptr);
        seeds.push_back(name);
    }
    seeds.push_back(DastOptions::modeCode);
    for (int d = DastOptions::ALL; d <= DastOptions::HIT; ++d)
        seeds.push_back(DastOptions::get_alias_display_string(d));
    seeds.push_back("{-n 2\n-s {a b}\n}\nnext line\n");
    seeds.push_back("{open\n\nnever closed\n");
    for (const std::string& seed : seeds) {
        int mode = DastOptions::get_call_mode(seed.c_str());
        EXPECT_GE(mode, -1);
        EXPECT_LT(mode, DastOptions::NUM_CALLS);
    }
    const char* root = getenv("ZANDREL_WRITE_SEEDS");
    if (root == nullptr || *root == 0) return;
    std::string target = std::string(root) + "/dast_options";
    std::filesystem::create_directories(target);
    for (size_t i = 0; i < seeds.size(); ++i)
        zod_test::spit(target + "/seed-" + std::to_string(i), seeds[i]);
}

}  // namespace
