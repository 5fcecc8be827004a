// Score models, their forms and names, the length pruning helpers, the
// phonetic blend, the tuning of the adjustable models and the load-time tables.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel/tera/tera_eval.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_trace.h"

namespace {

using E = TeraEval;
using Eval = TeraEval::Eval;

// Restores the process-wide tuning a test changes.
class TeraEvalTuning : public ::testing::Test {
protected:
    void SetUp() override {
        std::memcpy(savedBias, E::bias_length_bias, sizeof(savedBias));
        savedBase = E::get_model_name(E::get_bias_base_model());
        savedVar = E::get_var_model();
    }
    void TearDown() override {
        std::memcpy(E::bias_length_bias, savedBias, sizeof(savedBias));
        ASSERT_EQ(E::set_var_model("union"), 0);
        ASSERT_EQ(E::set_bias_base_model(savedBase.c_str()), 0);
        ASSERT_EQ(E::set_var_model(savedVar.c_str()), 0);
    }
    int savedBias[256];
    std::string savedBase, savedVar;
};

struct Case {
    E::Model model;
    int q, m, c;
    int quality;
};

// Plain forms, with the default tuning (bias base MAXIMUM, VAR over UNION).
const Case kPlainCases[] = {
    {E::QUERY, 4, 3, 9, 191},        {E::QUERY, 7, 7, 2, 255},
    {E::QUERY_RAW, 5, 3, 9, 253},    {E::QUERY_RAW, 3, 5, 1, 257},  // raw: not clamped
    {E::SHORT, 4, 4, 20, 243},       {E::SHORT, 5, 3, 9, 147},       {E::SHORT, 2, 2, 300, 227},
    {E::EM_QUERY, 4, 3, 9, 165},     {E::MEAN, 4, 3, 9, 117},        {E::EM_ENTRY, 4, 3, 9, 91},
    {E::LONG, 20, 4, 4, 243},        {E::LONG, 9, 3, 5, 147},        {E::ENTRY, 4, 3, 9, 85},
    {E::ENTRY_RAW, 5, 3, 9, 249},    {E::UNION, 4, 3, 9, 76},        {E::MAXIMUM, 4, 3, 9, 85},
    {E::MAXIMUM, 2, 1, 2, 127},      {E::MINIMUM, 4, 3, 9, 191},     {E::PRODUCT, 4, 3, 9, 63},
    {E::GEO, 4, 3, 9, 127},          {E::GEO, 2, 2, 8, 127},
    {E::ERRORS, 4, 3, 9, 191},       {E::ERRORS, 9, 2, 4, 198},      {E::ERRORS, 9, 0, 12, 0},
    {E::ERRORS, 6, 1, 8, 42},        {E::ERRORS, 5, -3, 9, -153},
    {E::RAW, 4, 3, 9, 249},          {E::REDUNDANT, 4, 3, 9, 98},    {E::REDUNDANT, 1, 1, 1, 255},
    {E::REDUNDANT, 10, 5, 10, 146},  {E::REDUNDANT, 256, 3, 3, 0},
    {E::PARTIAL, 32, 32, 33, 255},   {E::PARTIAL, 3, 3, 5, 247},     {E::PARTIAL, 4, 3, 4, 195},
    {E::PARTIAL, 9, 8, 9, 230},      {E::BIAS, 2, 1, 2, 163},        {E::BIAS, 4, 3, 9, 85},
    {E::BIAS, 3, 0, 3, 60},          {E::SWAP_BIAS, 2, 1, 2, 163},   {E::SWAP_BIAS, 9, 3, 4, 85},
    {E::VAR, 4, 3, 9, 88},           {E::VAR, 3, 3, 3, 255},         {E::VAR, 256, 1, 1, 0},
};

TEST(TeraEval, PlainModelsScoreByTheirFormulas) {
    for (const Case& k : kPlainCases) {
        Eval* f = E::get_model_func(k.model, 0);
        ASSERT_NE(f, nullptr) << k.model;
        EXPECT_EQ(f(k.q, k.m, k.c), k.quality)
            << E::get_model_name(k.model) << "(" << k.q << ", " << k.m << ", " << k.c << ")";
    }
}

// Fine forms: lengths in units of 255 per token (256 where a table is read).
const Case kFineCases[] = {
    {E::QUERY_RAW, 1020, 765, 2295, 248}, {E::QUERY_RAW, 765, 765, 765, 249},
    {E::ENTRY_RAW, 1020, 765, 2295, 243}, {E::RAW, 1020, 765, 2295, 249},
    {E::SHORT, 1020, 1020, 5100, 243},    {E::SHORT, 1000, 900, 5000, 217},
    {E::LONG, 5100, 1020, 1020, 243},     {E::PARTIAL, 8160, 8160, 8415, 255},
    {E::PARTIAL, 765, 765, 1275, 247},    {E::REDUNDANT, 1024, 768, 2304, 97},
    {E::REDUNDANT, 70000, 35000, 70000, 127},  // beyond the table: 255 m / L
    {E::BIAS, 512, 256, 512, 163},        {E::BIAS, 1024, 768, 2304, 85},
    {E::SWAP_BIAS, 512, 256, 512, 163},   {E::SWAP_BIAS, 2304, 768, 1024, 85},
    {E::VAR, 1024, 768, 2304, 86},        {E::VAR, 16 * 65536, 16 * 32768, 16 * 65536, 118},
    {E::MAXIMUM, 1020, 510, 765, 127},  // ratio models serve as their own fine form
};

TEST(TeraEval, FineModelsScoreByTheirFormulas) {
    for (const Case& k : kFineCases) {
        Eval* f = E::fine_model_func(E::get_model_func(k.model, 0));
        EXPECT_EQ(f(k.q, k.m, k.c), k.quality)
            << E::get_model_name(k.model) << "(" << k.q << ", " << k.m << ", " << k.c << ")";
    }
}

// Reductions and scores of single model calls.
TEST(TeraEval, ModelScoresOfSingleCalls) {
    EXPECT_EQ(E::eval_partial(32, 32, 33), 255);  // SR(32) = SR(33) = 64, m = shorter length
    EXPECT_EQ(E::strong_reduction(32), 64);
    EXPECT_EQ(E::strong_reduction(33), 64);
    EXPECT_EQ(E::eval_partial(3, 3, 5), (255 - 20) * 3 / 3 + 12);
    EXPECT_EQ(E::eval_short(4, 4, 20), 255 - E::length_reduction(16));
    EXPECT_EQ(E::eval_short(4, 4, 20), 243);
    EXPECT_EQ(E::eval_bias(2, 1, 2), 163);  // o = 127, b = 100, 227 * 255 / 355
    EXPECT_EQ(E::phone_eval(200, 100, 50), 185);
    EXPECT_EQ(E::length_reduction(8193), 48);
    EXPECT_EQ(E::strong_reduction(513), 128);
    EXPECT_EQ(E::get_length_bias(300), E::get_length_bias(255));
}

TEST(TeraEval, PartialKeeps255ForPerfectHits) {
    EXPECT_EQ(E::eval_partial(2, 2, 2), 255);  // 247 * 2 / 2 + 8
    EXPECT_EQ(E::eval_partial(3, 2, 2), 251);  // 243 * 2 / 2 + 8
    // A match value above the shorter length pushes r past 255: capped to 254.
    EXPECT_EQ(E::eval_partial(3, 4, 3), 254);
    EXPECT_EQ(E::fine_eval_partial(765, 1020, 765), 254);
}

struct Reduction {
    int x, lr, sr;
};

TEST(TeraEval, LengthAndStrongReductionAtEveryBoundary) {
    const Reduction cases[] = {
        {-5, 0, 0},    {0, 0, 0},      {1, 1, 4},      {8, 8, 32},    {9, 8, 34},
        {16, 12, 48},  {17, 12, 49},   {32, 16, 64},   {33, 16, 64},  {64, 20, 80},
        {65, 20, 80},  {128, 24, 96},  {129, 24, 96},  {256, 28, 112}, {257, 28, 112},
        {512, 32, 128}, {513, 32, 128}, {1024, 36, 128}, {1025, 36, 128}, {2048, 40, 128},
        {4096, 44, 128}, {8192, 48, 128}, {8193, 48, 128}, {INT_MAX, 48, 128},
    };
    for (const Reduction& r : cases) {
        EXPECT_EQ(E::length_reduction(r.x), r.lr) << r.x;
        EXPECT_EQ(E::strong_reduction(r.x), r.sr) << r.x;
    }
    EXPECT_EQ(E::length_reduction(INT_MIN), 0);
}

// ------------------------------------------------------------------ forms

const int kGrid[] = {0, 1, 2, 3, 5, 8, 13, 40};

TEST(TeraEval, InverseIsTheCostOfThePlainQuality) {
    for (int model = 0; model < E::NUM_MODELS; ++model) {
        if (model == E::QUERY_RAW || model == E::ENTRY_RAW || model == E::RAW)
            continue;
        Eval* plain = E::get_model_func((E::Model)model, 0);
        Eval* neg = E::get_model_func((E::Model)model, 1);
        ASSERT_NE(plain, neg);
        for (int q : kGrid)
            for (int c : kGrid)
                for (int m = 0; m <= q && m <= c; ++m)
                    ASSERT_EQ(neg(q, m, c), 255 - plain(q, m, c))
                        << E::get_model_name((E::Model)model) << " " << q << " " << m << " " << c;
    }
    // The raw models count the unmatched positions.
    EXPECT_EQ(E::neg_eval_query_raw(9, 4, 1), 5);
    EXPECT_EQ(E::neg_eval_entry_raw(1, 4, 9), 5);
    EXPECT_EQ(E::neg_eval_raw(3, 4, 9), 5);
    EXPECT_EQ(E::neg_fine_eval_query_raw(2550, 510, 0), 8);
    EXPECT_EQ(E::neg_fine_eval_entry_raw(0, 510, 2550), 8);
    EXPECT_EQ(E::neg_fine_eval_raw(2550, 510, 10), 8);
}

TEST(TeraEval, FineInverseForms) {
    struct FineCost {
        Eval* f;
        int q, m, c, cost;
    };
    const FineCost cases[] = {
        {E::neg_fine_eval_short, 1020, 765, 2295, 69},   // w = 191 - 5
        {E::neg_fine_eval_short, 765, 1020, 765, 0},     // w >= 256
        {E::neg_fine_eval_long, 1020, 765, 2295, 165},   // w = 85 + 5
        {E::neg_fine_eval_long, 0, 0, 765, 252},         // w = 0 + 3
        {E::neg_fine_eval_partial, 1020, 765, 2295, 69},
        {E::neg_fine_eval_partial, 2295, 765, 1020, 69},
        {E::neg_fine_eval_short, 255, 0, 2550, 255},     // w < 0
    };
    for (const FineCost& k : cases)
        EXPECT_EQ(k.f(k.q, k.m, k.c), k.cost) << k.q << " " << k.m << " " << k.c;
    // The others are 255 minus their fine quality.
    EXPECT_EQ(E::neg_fine_eval_redundant(1024, 768, 2304), 255 - 97);
    EXPECT_EQ(E::neg_fine_eval_bias(512, 256, 512), 255 - 163);
    EXPECT_EQ(E::neg_fine_eval_swap_bias(2304, 768, 1024), 255 - 85);
    EXPECT_EQ(E::neg_fine_eval_var(1024, 768, 2304), 255 - 86);
}

TEST(TeraEval, FineFormsAgreeWithPlainFormsOnWholeTokens) {
    for (int q : kGrid)
        for (int c : kGrid)
            for (int m = 0; m <= q && m <= c; ++m) {
                int fq = 255 * q, fm = 255 * m, fc = 255 * c;
                ASSERT_EQ(E::fine_eval_short(fq, fm, fc), E::eval_short(q, m, c));
                ASSERT_EQ(E::fine_eval_long(fq, fm, fc), E::eval_long(q, m, c));
                ASSERT_EQ(E::fine_eval_partial(fq, fm, fc), E::eval_partial(q, m, c));
                ASSERT_EQ(E::fine_eval_raw(fq, fm, fc), E::eval_raw(q, m, c));
                // Table lookups take 256 units per token.
                int tq = 256 * q, tm = 256 * m, tc = 256 * c;
                ASSERT_EQ(E::fine_eval_bias(tq, tm, tc), E::eval_bias(q, m, c));
                ASSERT_EQ(E::fine_eval_swap_bias(tq, tm, tc), E::eval_swap_bias(q, m, c));
                ASSERT_NEAR(E::fine_eval_redundant(tq, tm, tc), E::eval_redundant(q, m, c), 3);
                ASSERT_NEAR(E::fine_eval_var(tq, tm, tc), E::eval_var(q, m, c), 3);
            }
}

TEST(TeraEval, FineRawFormsAddTheMatchToTheLength) {
    // Plain fine forms: 255 - (length + match) / 255; inverse: (length - match) / 255.
    EXPECT_EQ(E::fine_eval_query_raw(765, 765, 0), 249);
    EXPECT_EQ(E::fine_eval_query_raw(765, 0, 0), 252);
    EXPECT_EQ(E::neg_fine_eval_query_raw(765, 510, 0), 1);
    EXPECT_EQ(E::fine_eval_entry_raw(0, 255, 765), 251);
    EXPECT_EQ(E::neg_fine_eval_entry_raw(0, 255, 765), 2);
}

TEST(TeraEval, SwappedModelsScoreTheExchangedComparison) {
    for (int model = 0; model < E::NUM_MODELS; ++model) {
        E::Model swapped = E::get_swap_model((E::Model)model);
        ASSERT_EQ(E::get_swap_model(swapped), model);
        for (int form = 0; form < 2; ++form) {
            Eval* f = E::get_model_func((E::Model)model, form);
            Eval* g = E::get_model_func(swapped, form);
            ASSERT_EQ(E::swap_model_func(f), g) << model << " " << form;
            ASSERT_EQ(E::swap_model_func(E::fine_model_func(f)), E::fine_model_func(g));
            if (model == E::ERRORS)
                continue;  // maps to itself without being symmetric
            for (int q : kGrid)
                for (int c : kGrid)
                    for (int m = 0; m <= q && m <= c; ++m)
                        ASSERT_EQ(f(q, m, c), g(c, m, q))
                            << E::get_model_name((E::Model)model) << " " << q << " " << m << " "
                            << c;
        }
    }
    EXPECT_EQ(E::get_swap_model(E::ERRORS), E::ERRORS);
    EXPECT_EQ(E::get_swap_model(E::UNKNOWN), E::UNKNOWN);
    EXPECT_EQ(E::get_swap_model(E::NUM_MODELS), E::UNKNOWN);
    EXPECT_EQ(E::get_swap_model(E::CUSTOM_MODEL), E::UNKNOWN);
}

int custom(int, int m, int) { return m; }

TEST(TeraEval, FunctionLookups) {
    EXPECT_EQ(E::get_model_func(E::QUERY, 0), &E::eval_query);
    EXPECT_EQ(E::get_model_func(E::QUERY, -1), &E::neg_eval_query);
    EXPECT_EQ(E::get_model_func(E::VAR, 1), &E::neg_eval_var);
    EXPECT_EQ(E::get_model_func(E::UNKNOWN, 0), nullptr);
    EXPECT_EQ(E::get_model_func(E::NUM_MODELS, 0), nullptr);
    EXPECT_EQ(E::get_model_func(E::CUSTOM_MODEL, 0), nullptr);

    struct FinePair {
        Eval* from;
        Eval* to;
    };
    const FinePair fine[] = {
        {E::eval_query_raw, E::fine_eval_query_raw},
        {E::neg_eval_query_raw, E::neg_fine_eval_query_raw},
        {E::eval_short, E::fine_eval_short},         {E::neg_eval_short, E::neg_fine_eval_short},
        {E::eval_long, E::fine_eval_long},           {E::neg_eval_long, E::neg_fine_eval_long},
        {E::eval_entry_raw, E::fine_eval_entry_raw}, {E::eval_raw, E::fine_eval_raw},
        {E::eval_redundant, E::fine_eval_redundant}, {E::eval_partial, E::fine_eval_partial},
        {E::eval_bias, E::fine_eval_bias},           {E::eval_swap_bias, E::fine_eval_swap_bias},
        {E::eval_var, E::fine_eval_var},             {E::neg_eval_var, E::neg_fine_eval_var},
        {E::fine_eval_var, E::fine_eval_var},        // already fine
        {E::eval_maximum, E::eval_maximum},          {E::neg_eval_union, E::neg_eval_union},
        {E::eval_geo, E::eval_geo},                  {custom, custom},
    };
    for (const FinePair& p : fine)
        EXPECT_EQ(E::fine_model_func(p.from), p.to);

    EXPECT_EQ(E::swap_model_func(custom), &custom);
    EXPECT_EQ(E::swap_model_func(nullptr), nullptr);
    EXPECT_EQ(E::swap_model_func(E::eval_swap_bias), &E::eval_bias);
    EXPECT_EQ(E::swap_model_func(E::neg_eval_long), &E::neg_eval_short);

    EXPECT_EQ(E::needs_entry_length(E::eval_query), 0);
    EXPECT_EQ(E::needs_entry_length(E::neg_eval_query), 1);
    EXPECT_EQ(E::needs_entry_length(E::eval_entry), 1);
    EXPECT_EQ(E::needs_entry_length(custom), 1);
}

// ------------------------------------------------------------------ empty sides and bad input

TEST(TeraEval, ZeroDenominatorScoresNothingOrAPerfectEmptyMatch) {
    // Every ratio model: an empty side scores 0, two empty sides 255.
    for (E::Model model : {E::QUERY, E::EM_QUERY, E::MEAN, E::EM_ENTRY, E::ENTRY, E::UNION,
                           E::MAXIMUM, E::MINIMUM, E::PRODUCT, E::GEO, E::ERRORS, E::REDUNDANT,
                           E::VAR, E::BIAS, E::SWAP_BIAS}) {
        Eval* f = E::get_model_func(model, 0);
        Eval* neg = E::get_model_func(model, 1);
        EXPECT_EQ(f(0, 0, 0), 255) << E::get_model_name(model);
        EXPECT_EQ(neg(0, 0, 0), 0) << E::get_model_name(model);
        Eval* fine = E::fine_model_func(f);
        EXPECT_EQ(fine(0, 0, 0), 255) << E::get_model_name(model);
    }
    const Case oneSide[] = {
        {E::QUERY, 0, 0, 5, 0},   {E::ENTRY, 5, 0, 0, 0},    {E::EM_QUERY, 0, 0, 0, 255},
        {E::MINIMUM, 0, 0, 3, 0}, {E::MAXIMUM, 0, 0, 3, 0},  {E::PRODUCT, 0, 0, 3, 0},
        {E::GEO, 3, 0, 0, 0},     {E::ERRORS, 0, 0, 4, 0},   {E::ERRORS, 0, 2, -3, 0},
        {E::UNION, 2, 2, 0, 0},   {E::MEAN, 2, 0, -2, 0},    {E::EM_ENTRY, -7, 0, 1, 0},
    };
    for (const Case& k : oneSide)
        EXPECT_EQ(E::get_model_func(k.model, 0)(k.q, k.m, k.c), k.quality)
            << E::get_model_name(k.model) << "(" << k.q << ", " << k.m << ", " << k.c << ")";
    // The guarded models keep their own zero rules.
    EXPECT_EQ(E::eval_short(0, 0, 0), 0);
    EXPECT_EQ(E::neg_eval_short(0, 0, 3), 255);
    EXPECT_EQ(E::eval_long(4, 0, 0), 0);
    EXPECT_EQ(E::eval_partial(0, 0, 4), 0);
    EXPECT_EQ(E::neg_eval_partial(0, 0, 4), 255);
    // Fine inverse forms agree with the plain inverse ones on an empty side.
    EXPECT_EQ(E::neg_fine_eval_short(0, 0, 765), 255);
    EXPECT_EQ(E::neg_fine_eval_long(765, 0, 0), 255);
    EXPECT_EQ(E::neg_fine_eval_partial(0, 0, 765), 255);
    // Below the fine table's first step: the plain length ratio.
    EXPECT_EQ(E::fine_eval_redundant(10, 10, 10), 255);
    EXPECT_EQ(E::fine_eval_redundant(8, 4, 0), 127);
}

TEST(TeraEval, LengthsBeyondTheTablesCostTheMost) {
    // A quality of 0 is a cost of 255, so a minimiser never prefers them.
    EXPECT_EQ(E::eval_redundant(300, 300, 300), 0);
    EXPECT_EQ(E::neg_eval_redundant(300, 300, 300), 255);
    EXPECT_EQ(E::neg_eval_var(300, 300, 300), 255);
    EXPECT_EQ(E::fine_eval_redundant(70000, 35000, 70000), 127);
    EXPECT_EQ(E::neg_fine_eval_redundant(70000, 35000, 70000), 128);
    // Negative lengths never index a table.
    EXPECT_EQ(E::eval_redundant(-1, 0, 3), 0);
    EXPECT_EQ(E::eval_var(3, -1, 3), 0);
    EXPECT_EQ(E::fine_eval_var(3, -1, 3), 0);
    EXPECT_EQ(E::neg_fine_eval_var(3, -1, 3), 255);
    EXPECT_EQ(E::eval_bias(2, 1, -2), E::eval_bias(2, 1, 0));
    EXPECT_EQ(E::eval_swap_bias(-9, 1, 2), E::eval_swap_bias(0, 1, 2));
    EXPECT_EQ(E::fine_eval_bias(512, 256, -70000), E::fine_eval_bias(512, 256, 0));
}

TEST_F(TeraEvalTuning, LargeFineLengthsDoNotOverflow) {
    // 20 tokens in fine units: 255 m^2 passes 32 bits.
    EXPECT_EQ(E::eval_product(5100, 5100, 5100), 255);
    EXPECT_EQ(E::eval_product(5100, 2550, 5100), 63);
    EXPECT_EQ(E::eval_product(INT_MAX, INT_MAX, INT_MAX), 255);
    EXPECT_EQ(E::eval_query(INT_MAX, INT_MAX, 1), 255);
    EXPECT_EQ(E::eval_mean(INT_MAX, INT_MAX, INT_MAX), 255);
    EXPECT_EQ(E::eval_geo(1, INT_MAX, 1), INT_MAX);
    // VAR over PRODUCT squares redundant weights of up to 372,095.
    ASSERT_EQ(E::set_var_model("product"), 0);
    EXPECT_EQ(E::fine_eval_var(65535, 65535, 65535), 255);
    EXPECT_EQ(E::eval_var(255, 255, 255), 255);
    ASSERT_EQ(E::set_var_model("union"), 0);
}

TEST(TeraEval, EveryFormSurvivesExtremeInput) {
    // Run under the sanitizers: no table is read out of range, no division by
    // zero, no signed overflow.
    const int values[] = {INT_MIN, -65536, -256, -1, 0, 1, 15, 16, 255, 256, 65535, 65536, INT_MAX};
    long long sum = 0;
    for (int model = 0; model < E::NUM_MODELS; ++model)
        for (int form = 0; form < 2; ++form) {
            Eval* f = E::get_model_func((E::Model)model, form);
            Eval* fine = E::fine_model_func(f);
            for (int q : values)
                for (int m : values)
                    for (int c : values)
                        sum += (long long)f(q, m, c) + fine(q, m, c);
        }
    EXPECT_NE(sum, 0);
}

// ------------------------------------------------------------------ names and options

struct ModeName {
    const char* name;
    E::Mode mode;
    E::Model model;
};

TEST(TeraEval, ModeNamesParseWithTheirDefaultModels) {
    const ModeName cases[] = {
        {"exact", E::EXACT, E::MAXIMUM},         {"levenshtein", E::LEVENSHTEIN, E::MAXIMUM},
        {"Prefix", E::PREFIX, E::SHORT},         {"abbrev", E::PREFIX, E::SHORT},
        {"suffix", E::SUFFIX, E::SHORT},         {"factor", E::FACTOR, E::SHORT},
        {"INFIX", E::FACTOR, E::SHORT},          {"cover", E::COVER, E::LONG},
        {"close", E::CLOSE, E::LONG},            {"extend", E::EXTEND, E::LONG},
        {"position", E::POSITION, E::MAXIMUM},   {"bipos", E::BIPOS, E::MAXIMUM},
        {"seq", E::SEQ, E::MAXIMUM},             {"lcs", E::SEQ, E::MAXIMUM},
        {"biseq", E::BISEQ, E::MAXIMUM},         {"wildcard", E::WILDCARD, E::QUERY},
        {"front", E::FRONT, E::PARTIAL},         {"back", E::BACK, E::PARTIAL},
        {"mid", E::MID, E::PARTIAL},             {"bigrams", E::BIGRAMS, E::MAXIMUM},
        {"subset", E::SUBSET, E::QUERY},         {"superset", E::SUPERSET, E::ENTRY},
        {"block", E::BLOCKEDIT, E::PARTIAL},     {"BlockEdit", E::BLOCKEDIT, E::PARTIAL},
        {"subword", E::SUBWORD, E::ENTRY},       {"scan", E::SCAN, E::MAXIMUM},
    };
    zod_test::ScopedCollect quiet;
    for (const ModeName& k : cases) {
        E::Model model = E::UNKNOWN;
        EXPECT_EQ(E::get_mode(k.name, &model), k.mode) << k.name;
        EXPECT_EQ(model, k.model) << k.name;
        EXPECT_EQ(E::get_mode(k.name, nullptr), k.mode);
    }
    EXPECT_TRUE(quiet.collect.texts.empty());
}

TEST(TeraEval, NullAndUnknownModesFallBackToLevenshtein) {
    zod_test::ScopedCollect collect;
    E::Model model = E::UNKNOWN;
    EXPECT_EQ(E::get_mode(nullptr, &model), E::LEVENSHTEIN);
    EXPECT_EQ(model, E::MAXIMUM);
    EXPECT_TRUE(collect.collect.texts.empty());

    model = E::UNKNOWN;
    EXPECT_EQ(E::get_mode("Prefixx", &model), E::LEVENSHTEIN);
    EXPECT_EQ(model, E::MAXIMUM);
    ASSERT_EQ(collect.collect.texts.size(), 1u);
    EXPECT_EQ(collect.collect.texts[0], "No such mode: 'Prefixx' taking default levenshtein\n");
    EXPECT_EQ(collect.collect.codes[0], "wQELT_0000");

    // A name is cut to 255 characters before it is compared.
    std::string longName = "prefix" + std::string(300, ' ');
    EXPECT_EQ(E::get_mode(longName.c_str(), nullptr), E::LEVENSHTEIN);
    EXPECT_EQ(E::get_mode("", nullptr), E::LEVENSHTEIN);
}

TEST(TeraEval, ModeAndModelDisplayNames) {
    for (int i = 0; i <= E::SCAN; ++i) {
        ASSERT_NE(E::get_mode_name((E::Mode)i), nullptr);
        EXPECT_EQ(E::get_mode(E::get_mode_name((E::Mode)i), nullptr), i);
    }
    for (int i = 0; i < E::NUM_MODELS; ++i)
        EXPECT_EQ(E::get_model_enum(E::get_model_name((E::Model)i)), i);
    EXPECT_STREQ(E::get_mode_name(E::BLOCKEDIT), "BLOCK");
    EXPECT_STREQ(E::get_mode_name(E::LEVENSHTEIN), "LEVENSHTEIN");
    EXPECT_STREQ(E::get_mode_name(E::SCAN), "SCAN");
    EXPECT_EQ(E::get_mode_name(E::UNDEF), nullptr);
    EXPECT_EQ(E::get_mode_name((E::Mode)22), nullptr);
    EXPECT_STREQ(E::get_model_name(E::ERRORS), "ERROR");
    EXPECT_STREQ(E::get_model_name(E::SWAP_BIAS), "SWAP_BIAS");
    EXPECT_EQ(E::get_model_name(E::UNKNOWN), nullptr);
    EXPECT_EQ(E::get_model_name(E::NUM_MODELS), nullptr);
    EXPECT_EQ(E::modeNames[22], nullptr);
    EXPECT_EQ(E::modelNames[21], nullptr);
}

TEST(TeraEval, ModelNamesParseInAnyCase) {
    struct Name {
        const char* name;
        E::Model model;
    };
    const Name cases[] = {
        {"query", E::QUERY},         {"MATCH", E::QUERY},          {"query_raw", E::QUERY_RAW},
        {"Raw_Query", E::QUERY_RAW}, {"short", E::SHORT},          {"em_query", E::EM_QUERY},
        {"query_em", E::EM_QUERY},   {"mean", E::MEAN},            {"dice", E::MEAN},
        {"em_entry", E::EM_ENTRY},   {"entry_em", E::EM_ENTRY},    {"long", E::LONG},
        {"entry", E::ENTRY},         {"candidate", E::ENTRY},      {"entry_raw", E::ENTRY_RAW},
        {"raw_entry", E::ENTRY_RAW}, {"union", E::UNION},          {"jaccard", E::UNION},
        {"Tanimoto", E::UNION},      {"maximum", E::MAXIMUM},      {"minimum", E::MINIMUM},
        {"product", E::PRODUCT},     {"geo", E::GEO},              {"error", E::ERRORS},
        {"ERRORS", E::ERRORS},       {"raw", E::RAW},              {"redundant", E::REDUNDANT},
        {"partial", E::PARTIAL},     {"bias", E::BIAS},            {"swap_bias", E::SWAP_BIAS},
        {"var", E::VAR},             {"", E::UNKNOWN},             {"max", E::UNKNOWN},
        {"query ", E::UNKNOWN},
    };
    for (const Name& k : cases)
        EXPECT_EQ(E::get_model_enum(k.name), k.model) << k.name;
    EXPECT_EQ(E::get_model_enum(nullptr), E::MAXIMUM);
}

TEST(TeraEval, OptionBitsAndChunking) {
    EXPECT_EQ(E::NO_GLOB, 1 << E::BIT_NO_GLOB);
    EXPECT_EQ(E::TRANSPOSE, 1 << E::BIT_TRANSPOSE);
    EXPECT_EQ(E::NO_ALIAS, 1 << E::BIT_NO_ALIAS);
    EXPECT_EQ(E::DONT_RESOLVE, 1 << E::BIT_DONT_RESOLVE);
    EXPECT_EQ(E::SPLIT_AT_UNMAPPED, 1 << E::BIT_SPLIT_AT_UNMAPPED);
    EXPECT_EQ(E::COMMON_OPT, (1 << E::NUM_BITS) - 1);
    EXPECT_EQ(E::COMMON_OPT, 31);
    EXPECT_EQ(E::B4SIZE, 4 * E::BISIZE);
    EXPECT_EQ(E::BMASK, (1 << E::BISIZE) - 1);
    EXPECT_EQ(E::NUM_REASONS, 9);
    EXPECT_EQ(E::ABBREVIATION, 8);
}

// ------------------------------------------------------------------ tables

TEST(TeraEval, WeightTablesBuiltAtLoad) {
    EXPECT_EQ(E::sInitialized, 1);
    const int first[] = {0, 253, 501, 742, 971, 1189};
    for (int j = 0; j <= 5; ++j)
        EXPECT_EQ(E::redundant_length[j], first[j]) << j;
    EXPECT_EQ(E::redundant_length[10], 2064);
    EXPECT_EQ(E::redundant_length[255], 23096);
    EXPECT_EQ(E::fine_red_length[0], 0);
    EXPECT_EQ(E::fine_red_length[16], 4070);
    EXPECT_EQ(E::fine_red_length[4095], 372095);
    for (int j = 1; j < 256; ++j) {
        ASSERT_GT(E::redundant_length[j], E::redundant_length[j - 1]);
        // Entry 16 j of the fine table is close to 16 times entry j.
        ASSERT_NEAR(E::fine_red_length[16 * j] / 16.0, E::redundant_length[j],
                    0.03 * E::redundant_length[j])
            << j;
    }
    EXPECT_EQ(E::redundant(-1), 0);
    EXPECT_EQ(E::redundant(3), 742);
    EXPECT_EQ(E::redundant(1000), 23096);
    EXPECT_EQ(E::init(), 1);  // running it again changes nothing
    EXPECT_EQ(E::redundant_length[255], 23096);
}

TEST(TeraEval, BitTablesAndOperations) {
    for (int i = 0; i < 8192; ++i) {
        ASSERT_EQ(E::sCount[i], std::popcount((unsigned)i)) << i;
        ASSERT_EQ(E::sFirst[i], i ? std::countr_zero((unsigned)i) : 255) << i;
    }
    for (int i = 0; i < 256; ++i)
        for (int b = 0; b < 8; ++b)
            ASSERT_EQ((E::sFlip[i] >> b) & 1, (i >> (7 - b)) & 1);

    std::mt19937_64 rng(7);
    for (int n = 0; n < 2000; ++n) {
        uint64_t x = rng() >> (n % 64);
        uint64_t y = rng() & (rng() | rng());
        ASSERT_EQ(E::count(x), std::popcount(x));
        ASSERT_EQ(E::count((uint32_t)x), std::popcount((uint32_t)x));
        ASSERT_EQ(E::count(QuadBit(x, y)), std::popcount(x) + std::popcount(y));
        ASSERT_EQ(E::first_bit(x), x ? std::countr_zero(x) : -1);
        ASSERT_EQ(E::first(QuadBit(0, x)), x ? 64 + std::countr_zero(x) : -1);
        ASSERT_EQ(E::first(QuadBit(y, x)), y ? std::countr_zero(y) : x ? 64 + std::countr_zero(x) : -1);
        uint64_t flipped = E::flip(x);
        for (int b = 0; b < 64; b += 7)
            ASSERT_EQ((flipped >> b) & 1, (x >> (63 - b)) & 1);
    }
    EXPECT_EQ(E::count(~(uint64_t)0), 64);
    EXPECT_EQ(E::first_bit((uint64_t)1 << 63), 63);
    EXPECT_EQ(E::first_bit(0), -1);
    EXPECT_EQ(E::flip((unsigned char)1), 128);
}

// ------------------------------------------------------------------ tuning

TEST_F(TeraEvalTuning, LengthBias) {
    const int defaults[] = {0, 100, 100, 80, 40, 20, 0};
    for (int i = 0; i <= 6; ++i)
        EXPECT_EQ(E::get_length_bias(i), defaults[i]);
    EXPECT_EQ(E::get_length_bias(-1), -1);

    EXPECT_EQ(E::set_length_bias(2, 4, 50), 50);
    EXPECT_EQ(E::get_length_bias(1), 100);
    EXPECT_EQ(E::get_length_bias(2), 50);
    EXPECT_EQ(E::get_length_bias(3), 50);
    EXPECT_EQ(E::get_length_bias(4), 40);
    EXPECT_EQ(E::set_length_bias(7, -1, 9), 9);  // negative to: one entry
    EXPECT_EQ(E::get_length_bias(7), 9);
    EXPECT_EQ(E::get_length_bias(8), 0);
    EXPECT_EQ(E::set_length_bias(-5, 1, 3), 3);  // negative from: 0
    EXPECT_EQ(E::get_length_bias(0), 3);
    EXPECT_EQ(E::set_length_bias(250, 1000, -100), -100);
    EXPECT_EQ(E::get_length_bias(255), -100);
    EXPECT_EQ(E::get_length_bias(300), -100);
    EXPECT_EQ(E::set_length_bias(9, 9, 7), 7);  // empty range
    EXPECT_EQ(E::get_length_bias(9), 0);
    EXPECT_EQ(E::set_length_bias(300, -1, 7), 7);
    EXPECT_EQ(E::set_length_bias(INT_MAX, -1, 7), 7);
    EXPECT_EQ(E::get_length_bias(255), -100);
    EXPECT_EQ(E::set_length_bias(0, 256, 256), -1);
    EXPECT_EQ(E::set_length_bias(0, 256, -101), -1);
    EXPECT_EQ(E::get_length_bias(2), 50);

    // Lengths above 255 (above 65,535 in fine units) read entry 255.
    EXPECT_EQ(E::set_length_bias(255, 256, 50), 50);
    EXPECT_EQ(E::eval_bias(1000, 500, 1000), 147);  // o = 127, b = 50: 177 * 255 / 305
    EXPECT_EQ(E::fine_eval_bias(256000, 128000, 70000), 147);
    EXPECT_EQ(E::eval_swap_bias(1000, 500, 1000), 147);

    // A negative bias lowers BIAS; o <= -b scores 0.
    EXPECT_EQ(E::set_length_bias(3, 4, -100), -100);
    EXPECT_EQ(E::eval_bias(3, 1, 3), 0);                       // o = 85
    EXPECT_EQ(E::eval_bias(3, 3, 3), (255 - 100) * 255 / 155);  // 255
    EXPECT_EQ(E::neg_eval_bias(3, 1, 3), 255);
    EXPECT_EQ(E::eval_swap_bias(3, 2, 4), E::eval_bias(4, 2, 3));
}

TEST_F(TeraEvalTuning, BiasBaseModel) {
    EXPECT_EQ(E::get_bias_base_model(), E::MAXIMUM);
    EXPECT_EQ(E::set_bias_base_model("query"), 0);
    EXPECT_EQ(E::get_bias_base_model(), E::QUERY);
    // o = QUERY(4, 3, 9) = 191, b = bias[9] = 0.
    EXPECT_EQ(E::eval_bias(4, 3, 9), 191);
    EXPECT_EQ(E::eval_swap_bias(9, 3, 4), 191);
    EXPECT_EQ(E::set_bias_base_model("short"), 0);
    EXPECT_EQ(E::bias_base_fine_func, &E::fine_eval_short);
    EXPECT_EQ(E::fine_eval_bias(1020, 1020, 5100), 243);  // bias[19] = 0
    EXPECT_EQ(E::set_bias_base_model(nullptr), 0);
    EXPECT_EQ(E::get_bias_base_model(), E::MAXIMUM);
    for (const char* refused : {"bias", "SWAP_BIAS", "nonsense", ""}) {
        EXPECT_EQ(E::set_bias_base_model(refused), -1) << refused;
        EXPECT_EQ(E::get_bias_base_model(), E::MAXIMUM);
    }
}

TEST_F(TeraEvalTuning, VarModel) {
    EXPECT_STREQ(E::get_var_model(), "UNION");
    EXPECT_EQ(E::set_var_model("maximum"), 0);
    EXPECT_STREQ(E::get_var_model(), "MAXIMUM");
    // 255 * R[3] / R[9]
    EXPECT_EQ(E::eval_var(4, 3, 9), 255 * 742 / E::redundant_length[9]);
    EXPECT_EQ(E::neg_eval_var(4, 3, 9), 255 - 255 * 742 / E::redundant_length[9]);
    for (const char* refused : {(const char*)nullptr, "var", "VAR", "nonsense", ""}) {
        EXPECT_EQ(E::set_var_model(refused), -1);
        EXPECT_STREQ(E::get_var_model(), "MAXIMUM");
    }
}

TEST_F(TeraEvalTuning, BiasAndVarCannotCallEachOtherForever) {
    ASSERT_EQ(E::set_var_model("bias"), 0);
    EXPECT_EQ(E::set_bias_base_model("var"), -1);
    EXPECT_EQ(E::get_bias_base_model(), E::MAXIMUM);
    EXPECT_EQ(E::eval_var(4, 3, 9), E::eval_bias(E::redundant_length[4], E::redundant_length[3],
                                                 E::redundant_length[9]));
    ASSERT_EQ(E::set_var_model("union"), 0);
    ASSERT_EQ(E::set_bias_base_model("var"), 0);
    EXPECT_EQ(E::set_var_model("swap_bias"), -1);
    EXPECT_STREQ(E::get_var_model(), "UNION");
    EXPECT_EQ(E::eval_bias(4, 3, 9), 88);  // VAR(4, 3, 9) with bias[9] = 0
    EXPECT_EQ(E::fine_eval_bias(1024, 768, 2304), 86);
}

// ------------------------------------------------------------------ pruning and blending

TEST(TeraEval, Overlap) {
    EXPECT_EQ(E::overlap(E::eval_maximum, 0, 4, 2, 10), 255 * 2 / 8);
    EXPECT_EQ(E::overlap(E::eval_query, 0, 4, 2, 10), 255 * 2 / 4);
    EXPECT_EQ(E::overlap(E::eval_maximum, 0, 4, 4, 10), 0);  // touching
    EXPECT_EQ(E::overlap(E::eval_maximum, 0, 0, 0, 10), 0);  // empty
    EXPECT_EQ(E::overlap(E::eval_maximum, 5, 3, 0, 10), 0);  // reversed
    EXPECT_EQ(E::overlap(E::eval_maximum, 3, 6, 3, 6), 255);
    EXPECT_EQ(E::overlap(nullptr, 0, 4, 2, 10), 2);  // no model: the raw overlap
}

TEST(TeraEval, CanSatisfyAndLimitLengths) {
    EXPECT_EQ(E::can_satisfy(E::eval_maximum, 4, 5, 204), 1);  // 255 * 4 / 5 = 204
    EXPECT_EQ(E::can_satisfy(E::eval_maximum, 4, 5, 205), 0);
    EXPECT_EQ(E::can_satisfy(E::eval_query, 4, 40, 255), 1);

    int lo = 0, hi = 20;
    E::limit_lengths(E::eval_maximum, 4, 200, lo, hi);  // 1020 / c >= 200: c <= 5; c >= 4
    EXPECT_EQ(lo, 4);
    EXPECT_EQ(hi, 5);
    lo = 0, hi = 20;
    E::limit_lengths(E::eval_maximum, 4, 256, lo, hi);  // nothing can
    EXPECT_EQ(hi, 0);
    EXPECT_EQ(lo, 0);
    lo = 0, hi = 20;
    E::limit_lengths(E::eval_query, 4, 255, lo, hi);
    EXPECT_EQ(lo, 4);
    EXPECT_EQ(hi, 20);
}

TEST(TeraEval, MinHitsAndMaxQuery) {
    // MAXIMUM, q = 10, c = 8: 255 m / 10 >= 200 needs m >= 8; then minus q - c.
    EXPECT_EQ(E::get_min_hits(E::eval_maximum, 10, 8, 200), 6);
    EXPECT_EQ(E::get_min_hits(E::eval_maximum, 8, 10, 200), 8);
    EXPECT_EQ(E::get_min_hits(E::eval_maximum, 8, 10, 255), 8);
    EXPECT_EQ(E::get_min_hits(E::eval_maximum, 3, 3, 10), 1);
    // A clamped model accepts every match value at threshold 0: the walk
    // stops at 0 (it used never to end).
    EXPECT_EQ(E::get_min_hits(E::eval_short, 5, 5, 0), 1);
    EXPECT_EQ(E::get_min_hits(E::eval_short, 5, 5, -10), 1);
    EXPECT_EQ(E::get_min_hits(nullptr, 5, 7, 3), 3);

    // MAXIMUM: 255 c / q >= 200 for q up to 1.275 c.
    EXPECT_EQ(E::get_max_query(E::eval_maximum, 8, 200, 100), 10);
    EXPECT_EQ(E::get_max_query(E::eval_maximum, 8, 200, 9), 9);
    EXPECT_EQ(E::get_max_query(E::eval_maximum, 8, 256, 100), 8);
    EXPECT_EQ(E::get_max_query(E::eval_maximum, 8, 0, 5), 8);
    EXPECT_EQ(E::get_max_query(nullptr, 8, 8, 12), 12);
}

TEST(TeraEval, PhoneticBlend) {
    // D = 30: p = max(o - 30, phone), o' = max(p - 30, o).
    EXPECT_EQ(E::phone_eval(200, 100, 50), 185);
    EXPECT_EQ(E::phone_eval(200, -1, 100), 200);
    EXPECT_EQ(E::phone_eval(200, -1, 0), 170);
    EXPECT_EQ(E::phone_eval(100, 255, 0), 255);
    EXPECT_EQ(E::phone_eval(100, 255, 50), (255 + 225) / 2);
    ZodTracer::set("MAX_PHONETIC_DIFF", 10);
    EXPECT_EQ(E::phone_eval(200, 100, 50), (190 + 200) / 2);
    EXPECT_EQ(E::phone_eval(100, 255, 100), 245);
    ZodTracer::set("MAX_PHONETIC_DIFF", 0);
    EXPECT_EQ(E::phone_eval(200, 100, 50), 185);
}

// ------------------------------------------------------------------ explanations

std::vector<std::string> explain(E::Model model, int qual, int q, int m, int e, int* ret) {
    zod_test::CollectReporter rep;
    *ret = E::print_fine_eval_model(model, &rep, qual, q, m, e);
    for (const std::string& code : rep.codes)
        EXPECT_EQ(code, "iQELT_0000");
    return rep.texts;
}

TEST(TeraEval, ExplainsEveryModel) {
    int ret = -1;
    auto lines = explain(E::QUERY, 191, 1020, 765, 2295, &ret);
    EXPECT_EQ(ret, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "QUERY model to calculate final score: quality (191) = (255 * match length (765))  / "
              "query length (1020)");

    lines = explain(E::SHORT, 243, 1020, 1020, 5100, &ret);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1],
              "Length reduction (x = 16) = 12 => x for x <= 8 decreasing cost for x > 8 to a "
              "maximum of 48.");

    lines = explain(E::LONG, 243, 5100, 1020, 1020, &ret);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("length reduction (12) ((query length (5100)"), std::string::npos);

    lines = explain(E::ERRORS, 0, 2295, 0, 3060, &ret);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ERROR model to calculate final score:");
    lines = explain(E::ERRORS, 0, 510, 0, 510, &ret);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "effective length (0) <= 0 : quality = 0");

    lines = explain(E::REDUNDANT, 97, 1024, 768, 2304, &ret);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Redundant match length (" + std::to_string(E::fine_red_length[48]) +
                            ") = redundant (match length (768))");
    lines = explain(E::REDUNDANT, 127, 70000, 35000, 70000, &ret);  // beyond the table
    EXPECT_EQ(lines[0], "Redundant match length (35000) = redundant (match length (35000))");

    lines = explain(E::PARTIAL, 254, 765, 1020, 765, &ret);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[4], "Reduced final quality to 254 to indicate it is not a perfect hit");
    lines = explain(E::PARTIAL, 247, 765, 765, 1275, &ret);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3],
              "Quality (247) = (255 - entry reduction (20)) * match length (765) / query length "
              "(765) + query reduction(12)");

    lines = explain(E::BIAS, 163, 512, 256, 512, &ret);
    EXPECT_EQ(ret, 163);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "reduced length (2) = entry length (512) / 256");
    EXPECT_EQ(lines[3], "Bias length (100) for reduced entry length (2)");
    lines = explain(E::SWAP_BIAS, 85, 2304, 768, 1024, &ret);
    EXPECT_EQ(ret, 85);
    EXPECT_EQ(lines[0], "SWAP BIAS model to calculate final score");
    EXPECT_EQ(lines[1], "reduced length (9) = query length (2304) / 256");

    lines = explain(E::VAR, 86, 1024, 768, 2304, &ret);
    EXPECT_EQ(ret, 0);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4], "Final score calculated by the internal model of the redundant lengths:");
    EXPECT_EQ(lines[5].rfind("UNION model", 0), 0u);

    lines = explain(E::GEO, 127, 4, 3, 9, &ret);
    EXPECT_NE(lines[0].find("(square root = 6.00)"), std::string::npos);

    lines = explain(E::CUSTOM_MODEL, 1, 2, 3, 4, &ret);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Unknown or user specified model used to calculate final score.");

    // Every model explains itself in at least one line; a null reporter prints nothing.
    for (int model = 0; model < E::NUM_MODELS; ++model) {
        EXPECT_FALSE(explain((E::Model)model, 100, 1020, 510, 765, &ret).empty());
        E::print_fine_eval_model((E::Model)model, nullptr, 100, 1020, 510, 765);
        E::print_fine_eval_model((E::Model)model, nullptr, 0, 0, 0, 0);
        E::print_fine_eval_model((E::Model)model, nullptr, 0, -5, INT_MIN, INT_MAX);
    }
}

std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
    char buf[1000];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return buf;
}

// Every explanation event is one whole line of the published wording, without
// a line feed of its own: the reporter's host lays the events out as lines.
TEST(TeraEval, ExplanationLinesAreTheExactTexts) {
    const std::string len_red = "Length reduction (x = %d) = %d => x for x <= 8 decreasing cost for x > 8 to a "
                                "maximum of 48.";
    const int q = 1020, m = 765, e = 2295, qual = 100;
    struct Case {
        E::Model model;
        int q, m, e, qual;
        std::vector<std::string> lines;
    };
    const int o = E::bias_base_fine_func(512, 256, 512);
    const int b = E::bias_length_bias[2];
    const Case cases[] = {
        {E::QUERY, q, m, e, qual,
         {fmt("QUERY model to calculate final score: quality (%d) = (255 * match length (%d))  / query "
              "length (%d)",
              qual, m, q)}},
        {E::QUERY_RAW, q, m, e, qual,
         {fmt("QUERY RAW model to calculate final score: quality (%d) = 255 - (query length (%d) + match "
              "length (%d)) / 255",
              qual, q, m)}},
        {E::SHORT, q, m, e, qual,
         {fmt("SHORT model to calculate final score: quality (%d) = (255 * match length (%d))  / query "
              "length (%d) - length reduction ((entry length (%d) - match_length (%d)) / 255)",
              qual, m, q, e, m),
          fmt(len_red.c_str(), 6, 6)}},
        {E::EM_QUERY, q, m, e, qual,
         {fmt("EM_QUERY model to calculate final score: quality (%d) = (255 * 8 * match length (%d))  / "
              "(7 * query length(%d) + entry length (%d))",
              qual, m, q, e)}},
        {E::MEAN, q, m, e, qual,
         {fmt("MEAN model to calculate final score: quality (%d) = (255 * 2 * match length (%d))  / "
              "(query length (%d) + entry length (%d))",
              qual, m, q, e)}},
        {E::LONG, q, m, e, qual,
         {fmt("LONG model to calculate final score: quality (%d) = (255 * match length(%d))  / entry "
              "length(%d) - length reduction (%d) ((query length (%d) - match_length(%d)) / 255)",
              qual, m, e, 1, q, m),
          fmt(len_red.c_str(), 1, 1)}},
        {E::ENTRY, q, m, e, qual,
         {fmt("ENTRY model to calculate final score: quality (%d) = (255 * match length(%d))  / entry "
              "length (%d)",
              qual, m, e)}},
        {E::ENTRY_RAW, q, m, e, qual,
         {fmt("ENTRY_RAW model to calculate final score: quality(%d) = 255 - (entry length(%d) + match "
              "length(%d)) / 255",
              qual, e, m)}},
        {E::UNION, q, m, e, qual,
         {fmt("UNION model to calculate final score: quality (%d) = (255 * match length(%d))  / (query "
              "length (%d) + entry length (%d) - match length (%d))",
              qual, m, q, e, m)}},
        {E::MAXIMUM, q, m, e, qual,
         {fmt("MAXIMUM model to calculate final score: quality (%d) = (255 * match length (%d))  / "
              "MAXIMUM(query length(%d), entry length(%d)) (MAX = %d)",
              qual, m, q, e, e)}},
        {E::MINIMUM, q, m, e, qual,
         {fmt("MINIMUM model to calculate final score: quality (%d) = (255 * match length (%d))  / "
              "MINIMUM(query length (%d), entry length (%d)) (MIN = %d)",
              qual, m, q, e, q)}},
        {E::PRODUCT, q, m, e, qual,
         {fmt("PRODUCT model to calculate final score: quality (%d) = (255 * match length (%d) * match "
              "length (%d))  / (query length (%d) * entry length (%d))",
              qual, m, m, q, e)}},
        {E::GEO, 4, 3, 9, qual,
         {fmt("GEO model to calculate final score: quality (%d) = (255 * match length(%d))  / square "
              "root(query length (%d) * entry length(%d)) (square root = 6.00)",
              qual, 3, 4, 9)}},
        {E::ERRORS, q, m, e, qual,
         {"ERROR model to calculate final score:",
          fmt("query length (%d) < entry length (%d) : quality (%d) = (255 * match length (%d))  / query "
              "length (%d)",
              q, e, qual, m, q)}},
        {E::ERRORS, e, m, q, qual,
         {"ERROR model to calculate final score:",
          fmt("effective length (%d) = query length (%d) - entry length (%d) + match length (%d)", e - q + m,
              e, q, m),
          fmt("quality (%d) = 255 * effective length (%d) / query length (%d)", qual, e - q + m, e)}},
        {E::RAW, q, m, e, qual,
         {fmt("RAW model to calculate final score: quality (%d) = 255 - (MAXIMUM(query length (%d), entry "
              "length (%d)) (MAX = %d) - match length (%d)) / 255",
              qual, q, e, e, m)}},
        {E::REDUNDANT, 1024, 768, 2304, 97,
         {fmt("Redundant match length (%d) = redundant (match length (%d))", E::fine_red_length[48], 768),
          fmt("Maximum redundant length (%d) = redundant(MAXIMUM(query length (%d), entry length (%d) (MAX "
              "= %d))) ",
              E::fine_red_length[144], 1024, 2304, 2304),
          fmt("REDUNDANT model to calculate final score: quality (%d) = (255 * redundant match length (%d)) "
              "/ (maximum redundant length  (%d)))",
              97, E::fine_red_length[48], E::fine_red_length[144])}},
        {E::PARTIAL, 765, 765, 1275, 247,
         {"PARTIAL model to calculate final score. Strong reduction 4 points for x <= 8 and up to a maximum "
          "of 128.",
          "Entry reduction (20): strong reduction (entry length (1275) / 255)",
          "Query reduction (12): strong reduction (query length (765) / 255)",
          "Quality (247) = (255 - entry reduction (20)) * match length (765) / query length (765) + query "
          "reduction(12)"}},
        {E::PARTIAL, 1020, 765, 765, 254,
         {"PARTIAL model to calculate final score. Strong reduction 4 points for x <= 8 and up to a maximum "
          "of 128.",
          "Entry reduction (12): strong reduction (entry length (765) / 255)",
          "Query reduction (16): strong reduction (query length (1020) / 255)",
          fmt("Quality (%d) = (255 - query reduction (16)) * match length (765) / entry length (765) + entry "
              "reduction(12)",
              (255 - 16) * 765 / 765 + 12)}},
        {E::BIAS, 512, 256, 512, 0,
         {"BIAS model to calculate final score", "reduced length (2) = entry length (512) / 256",
          fmt("original length (%d) = 255 * match_weight (%d) / (MAXIMUM(query length (%d), entry length "
              "(%d)) (MAX = %d) )",
              o, 256, 512, 512, 512),
          fmt("Bias length (%d) for reduced entry length (2)", b)}},
        {E::SWAP_BIAS, 512, 256, 512, 0,
         {"SWAP BIAS model to calculate final score", "reduced length (2) = query length (512) / 256",
          fmt("original length (%d) = 255 * match_weight (%d) / (MAXIMUM(query length (%d), entry length "
              "(%d)) (MAX = %d) )",
              o, 256, 512, 512, 512),
          fmt("Bias length (%d) for reduced query length (2)", b)}},
        {E::CUSTOM_MODEL, q, m, e, qual, {"Unknown or user specified model used to calculate final score."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(E::get_model_name(c.model));
        int ret = -1;
        EXPECT_EQ(explain(c.model, c.qual, c.q, c.m, c.e, &ret), c.lines);
    }

    // VAR names its redundant lengths and then explains its inner model.
    int ret = -1;
    auto lines = explain(E::VAR, 86, 1024, 768, 2304, &ret);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "VAR model to calculate final score");
    EXPECT_EQ(lines[1].rfind("Redundant query length (", 0), 0u);
    EXPECT_NE(lines[1].find(") = redundant (query length (1024))"), std::string::npos);
    EXPECT_NE(lines[3].find(") = redundant (entry length (2304))"), std::string::npos);
    EXPECT_EQ(lines[4], "Final score calculated by the internal model of the redundant lengths:");

    // No model writes a line feed into an event.
    for (int model = 0; model < E::NUM_MODELS; ++model)
        for (const std::string& line : explain((E::Model)model, 100, 1020, 510, 765, &ret))
            EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

}  // namespace
