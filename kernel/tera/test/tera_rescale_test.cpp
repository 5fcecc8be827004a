// Score rescaling: every shape on sample qualities, the warnings and
// failures of create_rescale, shape names, custom value lists, qualities out
// of range, and penalties at the ends of int.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "kernel/tera/tera_rescale.h"
#include "kernel/zod/test/zod_test_support.h"

namespace {

typedef TeraRescaleConfig Conf;
constexpr int F = TeraRescale::FILTERED;

std::unique_ptr<TeraRescale> make(Conf::RescaleShape shape, int penalty, int threshold,
                                  int keep_perfect) {
    Conf conf;
    conf.shapeConf = shape;
    conf.rescalePenalty = penalty;
    conf.rescaleThreshold = threshold;
    conf.keepPerfect = keep_perfect;
    return std::unique_ptr<TeraRescale>(TeraRescale::create_rescale(&conf, 1));
}

TEST(TeraRescale, EachShapeMapsSampleQualities) {
    const struct {
        Conf::RescaleShape shape;
        int penalty, threshold, keep;
        int quality, want;
    } cases[] = {
        {Conf::IDENTITY, 10, 0, 0, 5, 0},       {Conf::IDENTITY, 10, 0, 0, 100, 90},
        {Conf::IDENTITY, 10, 0, 1, 255, 255},   {Conf::IDENTITY, 10, 0, 0, 255, 245},
        {Conf::IDENTITY, 0, 200, 0, 10, 10},     // no threshold
        {Conf::MANDATORY, 0, 128, 0, 127, 0},   {Conf::MANDATORY, 0, 128, 0, 128, 128},
        {Conf::OPTIONAL, 20, 200, 0, 0, 180},   {Conf::OPTIONAL, 20, 200, 0, 199, 180},
        {Conf::OPTIONAL, 20, 200, 0, 230, 210},
        {Conf::FILTER, 0, 150, 0, 149, F},      {Conf::FILTER, 0, 150, 0, 150, 150},
        {Conf::FILTER, 0, 256, 1, 254, F},      {Conf::FILTER, 0, 256, 1, 255, 255},
        {Conf::NOT, 5, 100, 0, 99, 250},        {Conf::NOT, 5, 100, 0, 100, F},
        {Conf::NOT, 5, 100, 1, 255, F},          // keepPerfect not honoured
        {Conf::NOT, -10, 100, 0, 0, 265},        // not clamped
        {Conf::RESCALE, 0, 55, 0, 54, 0},       {Conf::RESCALE, 0, 55, 0, 55, 0},
        {Conf::RESCALE, 0, 55, 0, 155, 127},    {Conf::RESCALE, 0, 55, 0, 255, 255},
        {Conf::RESCALE, -7, 55, 0, 55, 7},      {Conf::RESCALE, 0, 300, 0, 255, 0},
        {Conf::MANDATORY, 0, -5, 0, 0, 0},      {Conf::MANDATORY, 3, -5, 0, 10, 7},
    };
    for (const auto& c : cases) {
        auto r = make(c.shape, c.penalty, c.threshold, c.keep);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->get_type(), c.shape);
        EXPECT_EQ(r->rescale(c.quality), c.want)
            << "shape " << c.shape << " penalty " << c.penalty << " threshold " << c.threshold
            << " quality " << c.quality;
    }
}

TEST(TeraRescale, CustomShape) {
    Conf conf;
    conf.shapeConf = Conf::CUSTOM;
    conf.rescalePenalty = 5;
    std::string text;
    for (int i = 0; i < 256; ++i)
        text += std::to_string(i == 7 ? 300 : 255 - i) + ";";
    ASSERT_EQ(conf.parse_custom_shape(text.c_str()), 0);
    EXPECT_EQ(conf.customShape[7], 255);
    std::unique_ptr<TeraRescale> r(TeraRescale::create_rescale(&conf, 1));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->get_type(), Conf::CUSTOM);
    EXPECT_EQ(r->rescale(0), 250);
    EXPECT_EQ(r->rescale(7), 250);
    EXPECT_EQ(r->rescale(250), 0);
    EXPECT_EQ(r->check_monotonicity(), 0);
}

TEST(TeraRescale, ParseCustomShape) {
    Conf conf;
    std::string v255, v300;
    for (int i = 0; i < 255; ++i)
        v255 += (i ? ";" : "") + std::to_string(i);
    for (int i = 0; i < 300; ++i)
        v300 += (i ? ";" : "") + std::to_string(i % 200);
    EXPECT_EQ(conf.parse_custom_shape(v255.c_str()), -1);
    EXPECT_EQ(conf.customShape, nullptr);
    EXPECT_EQ(conf.parse_custom_shape(nullptr), -1);
    ASSERT_EQ(conf.parse_custom_shape(v300.c_str()), 0);
    EXPECT_EQ(conf.customShape[199], 199);
    EXPECT_EQ(conf.customShape[255], 55);
    // Parts without a number read -1; numbers beyond int saturate before the
    // lowering to 255, a failed parse keeps the values.
    std::string odd = "x;99999999999;-4";
    for (int i = 3; i < 256; ++i)
        odd += ";1";
    ASSERT_EQ(conf.parse_custom_shape(odd.c_str()), 0);
    EXPECT_EQ(conf.customShape[0], -1);
    EXPECT_EQ(conf.customShape[1], 255);
    EXPECT_EQ(conf.customShape[2], -4);
    EXPECT_EQ(conf.parse_custom_shape("1;2"), -1);
    EXPECT_EQ(conf.customShape[1], 255);
}

TEST(TeraRescale, EnumFromStr) {
    const struct {
        const char* text;
        Conf::RescaleShape want;
    } cases[] = {
        {"filter", Conf::FILTER},   {"IDENTITY", Conf::IDENTITY}, {"", Conf::IDENTITY},
        {"UNKNOWN", Conf::UNKNOWN}, {"Rescale", Conf::RESCALE},   {"not", Conf::NOT},
        {"NOTE", Conf::UNKNOWN},    {"NO", Conf::UNKNOWN},        {nullptr, Conf::UNKNOWN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Conf::enum_from_str(c.text), c.want) << (c.text ? c.text : "(null)");
}

TEST(TeraRescale, WarningsAndFailures) {
    zod_test::ScopedCollect scope;
    Conf conf;
    conf.shapeConf = Conf::NOT;
    conf.rescaleThreshold = 100;
    std::unique_ptr<TeraRescale> r(TeraRescale::create_rescale(&conf, 0));
    ASSERT_NE(r, nullptr);  // returned all the same
    EXPECT_TRUE(scope.collect.has("Rescale 'NOT' is not monotonically increasing. This may lead "
                                  "to unexpected behaviour during recall"));
    EXPECT_EQ(scope.collect.codes.back(), "wQELT_0000");
    size_t seen = scope.collect.texts.size();
    r.reset(TeraRescale::create_rescale(&conf, 1));
    EXPECT_EQ(scope.collect.texts.size(), seen);

    conf.shapeConf = Conf::UNKNOWN;
    EXPECT_EQ(TeraRescale::create_rescale(&conf, 0), nullptr);
    EXPECT_TRUE(scope.collect.has("Cannot instantiate rescale: Shape 'UNKNOWN' is unknown"));
    conf.shapeConf = Conf::CUSTOM;
    EXPECT_EQ(TeraRescale::create_rescale(&conf, 0), nullptr);
    EXPECT_TRUE(scope.collect.has("Cannot instantiate custom rescale without rescale values"));
    seen = scope.collect.texts.size();
    conf.shapeConf = (Conf::RescaleShape)9;
    EXPECT_EQ(TeraRescale::create_rescale(&conf, 0), nullptr);
    EXPECT_EQ(TeraRescale::create_rescale(nullptr, 0), nullptr);
    EXPECT_EQ(scope.collect.texts.size(), seen);
}

// A quality outside 0..255 (raw models give such) must not index past the table.
TEST(TeraRescale, QualityOutOfRangeCountsAsNearerEnd) {
    auto r = make(Conf::IDENTITY, 0, 0, 0);
    EXPECT_EQ(r->rescale(-40), 0);
    EXPECT_EQ(r->rescale(300), 255);
    EXPECT_EQ(r->rescale(INT_MIN), 0);
}

TEST(TeraRescale, PenaltyAtTheEndsOfInt) {
    EXPECT_EQ(make(Conf::IDENTITY, INT_MIN, 0, 0)->rescale(3), 255);
    EXPECT_EQ(make(Conf::IDENTITY, INT_MAX, 0, 0)->rescale(200), 0);
    EXPECT_EQ(make(Conf::NOT, INT_MIN, 10, 0)->rescale(0), INT_MAX);
    EXPECT_EQ(make(Conf::RESCALE, INT_MIN, 10, 0)->rescale(10), INT_MAX);
    EXPECT_EQ(make(Conf::OPTIONAL, INT_MAX, 10, 0)->rescale(0), 0);
}

TEST(TeraRescale, CopyKeepsTable) {
    auto r = make(Conf::MANDATORY, 0, 100, 0);
    TeraMandatoryRescale copy(*static_cast<TeraMandatoryRescale*>(r.get()));
    EXPECT_EQ(copy.rescale(99), 0);
    EXPECT_EQ(copy.rescale(100), 100);
    EXPECT_EQ(copy.get_type(), Conf::MANDATORY);
    EXPECT_EQ(TeraRescale().get_type(), -1);
    EXPECT_EQ(copy.check_monotonicity(), 1);
}

}  // namespace
