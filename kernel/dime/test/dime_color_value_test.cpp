// Colour values: the notations and their failure texts, the HSV cone over
// every RGB colour against the textbook conversion written here, the way
// back within a stated bound, printing, the distance and its quality, and
// the two readers.
#include "kernel/dime/dime_color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernel/dime/test/dime_color_support.h"
#include "kernel/tera/tera_auto.h"
#include "kernel/tera/test/tera_edit_support.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_except.h"

namespace {

using tera_edit_test::AliasPair;
using tera_edit_test::VectorAliasReader;

struct Coords {
  int x, y, z, w;
};

Coords coords(Large c) {
  Coords k;
  color_decode(c, &k.x, &k.y, &k.z, &k.w);
  return k;
}

// The texts of the exception `init` throws; empty when it reads.
std::string failure(const char* text, int cs) {
  DimeColor c;
  try {
    c.init(text, cs);
  } catch (const ZodException& e) {
    return std::string(e.get_cond()) + "|" + (e.get_info() ? e.get_info() : "");
  }
  return "";
}

TEST(DimeColorValue, PackedWord) {
  EXPECT_EQ(color_encode(1, 2, 3, 4), 0x01020304u);
  const Coords k = coords(0xFF800001u);
  EXPECT_EQ(k.x, 255);
  EXPECT_EQ(k.y, 128);
  EXPECT_EQ(k.z, 0);
  EXPECT_EQ(k.w, 1);
  DimeColor c(0x0A0B0C0Du);
  EXPECT_EQ(c.get_x(), 10);
  EXPECT_EQ(c.get_y(), 11);
  EXPECT_EQ(c.get_z(), 12);
  EXPECT_EQ(c.get_weight(), 13);
}

struct NotationCase {
  const char* text;
  int cs;
  Large want;  // 0: fails
};

TEST(DimeColorValue, Notations) {
  const NotationCase cases[] = {
      {"#ff8000", 1, 0xFF800001u},   {"#ff8000", 2, 0xFF800001u}, {"#ff8000zz", 1, 0xFF800001u},
      {"#FF8000", 4, 0xFF800001u},   {"ff8000", 1, 0xFF800001u},  {"^0,100,100", 1, 0xFF80FF02u},
      {"^180,100,100", 1, 0x0080FF02u}, {"0,100,100", 2, 0xFF80FF02u}, {"^0,0,0", 1, 0x80800002u},
      {"^90,100,100", 1, 0x80FFFF02u}, {"^270,100,100", 2, 0x8000FF02u}, {"#f80", 1, 0},
      {"ff8000", 2, 0}, {"ff8000", 4, 0}, {"^361,50,50", 1, 0}, {"^-1,50,50", 1, 0},
      {"^120,101,50", 1, 0}, {"^120,50", 1, 0}, {"^120,50,50x", 1, 0}, {"^,50,50", 1, 0},
      {"^120,,50", 1, 0}, {"#-1-1-1", 1, 0}, {"# ff00ff", 1, 0}, {"", 1, 0}, {"", 2, 0}};
  for (const NotationCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " cs " + std::to_string(c.cs));
    DimeColor v(0x12345678u);
    if (c.want == 0) {
      EXPECT_THROW(v.init(c.text, c.cs), ZodException);
      EXPECT_EQ(v.get_color(), 0x12345678u);  // unchanged
    } else {
      v.init(c.text, c.cs);
      EXPECT_EQ(v.get_color(), c.want);
    }
  }
}

TEST(DimeColorValue, FailureTexts) {
  EXPECT_EQ(failure("#f80", 1), "Can't construct coordinate.|string:'f80'\nFormat:'#RRGGBB' (hex)");
  EXPECT_EQ(failure("ff80", 1), "Can't construct coordinate.|string:'ff80'\nFormat:'#RRGGBB' (hex)");
  EXPECT_EQ(failure("ff8000", 4), "Can't construct coordinate.|string:'ff8000'");
  EXPECT_EQ(failure("^1,2", 1),
            "Can't construct coordinate.|string:'1,2'\nFormat: '^HUE,SAT,VAL' (0-360, 0-100, 0-100)");
  EXPECT_EQ(failure("ff8000", 2),
            "Can't construct coordinate.|string:'ff8000'\nFormat: '^HUE,SAT,VAL' (0-360, 0-100, 0-100)");
  EXPECT_EQ(failure(nullptr, 1), "No color string to parse|");
}

// The textbook conversion, written apart: the hue in degrees from the
// sector formula in exact integer arithmetic, rounded half up, a negative
// sector value wrapped by 360 and its ties rounded down; saturation times
// value is (max - min) / 255; the cone coordinate 128 + offset, rounded
// half up, 255 once the offset passes 127.
Large textbook_cone(int r, int g, int b) {
  const int mx = std::max({r, g, b});
  const int mn = std::min({r, g, b});
  const int delta = mx - mn;
  const int z = (int)std::floor(255.0 * mx / 255.0 + 0.5);
  if (delta == 0) return color_encode(128, 128, (Large)z, 0);
  int num;  // hue = 60 * num / delta degrees before wrapping
  if (mx == r) num = g - b;
  else if (mx == g) num = b - r + 2 * delta;
  else num = r - g + 4 * delta;
  int hue;
  if (num >= 0) {
    hue = (120 * num + delta) / (2 * delta);  // floor(60 num / delta + 1/2)
  } else {
    // ceil(60 num / delta + 359.5) = ceil((120 num + 719 delta) / (2 delta))
    const int n = 120 * num + 719 * delta;
    hue = (n + 2 * delta - 1) / (2 * delta);
  }
  const double sv = delta / 255.0;
  const double rad = hue * 3.14159265358979323846 / 180.0;
  auto axis = [](double t) { return t > 127.0 ? 255 : (int)std::floor(t + 128.5); };
  return color_encode((Large)axis(128.0 * sv * std::cos(rad)), (Large)axis(128.0 * sv * std::sin(rad)), (Large)z, 0);
}

// Every one of the 2^24 RGB colours: the cone point equals the textbook
// one exactly, and the way back is off by at most kBackBound per channel.
TEST(DimeColorValue, ConeOverEveryRgbColour) {
  constexpr int kBackBound = 4;  // measured: the cut at 127 and whole-degree hues
  int mismatches = 0;
  int worst = 0;
  Large first_bad = 0;
  for (Large rgb = 0; rgb < (1u << 24); ++rgb) {
    const int r = (int)(rgb >> 16), g = (int)((rgb >> 8) & 255), b = (int)(rgb & 255);
    const Large packed = color_encode((Large)r, (Large)g, (Large)b, 7);
    const Large cone = rgb2hsv(packed);
    if ((cone & ~(Large)255) != textbook_cone(r, g, b) || (cone & 255) != 7) {
      if (mismatches++ == 0) first_bad = rgb;
    }
    const Large back = hsv2rgb(cone);
    const Coords k = coords(back);
    worst = std::max({worst, std::abs(k.x - r), std::abs(k.y - g), std::abs(k.z - b)});
    ASSERT_EQ(k.w, 7);
  }
  EXPECT_EQ(mismatches, 0) << "first at " << std::hex << first_bad;
  EXPECT_LE(worst, kBackBound);
}

TEST(DimeColorValue, ConversionExamples) {
  EXPECT_EQ(rgb2hsv(color_encode(255, 0, 0, 1)), color_encode(255, 128, 255, 1));
  EXPECT_EQ(rgb2hsv(color_encode(0, 255, 255, 1)), color_encode(0, 128, 255, 1));
  for (Large g : {0u, 1u, 77u, 128u, 254u, 255u}) EXPECT_EQ(rgb2hsv(color_encode(g, g, g, 3)), color_encode(128, 128, g, 3));
  EXPECT_EQ(hsv2rgb(color_encode(0, 128, 255, 1)), color_encode(0, 255, 255, 1));
  EXPECT_EQ(hsv2rgb(color_encode(128, 128, 77, 2)), color_encode(77, 77, 77, 2));
  // Grey keeps every value; primaries come back exactly.
  for (Large g = 0; g < 256; ++g) EXPECT_EQ(hsv2rgb(rgb2hsv(color_encode(g, g, g, 0))), color_encode(g, g, g, 0));
  // Cyan and blue lie on the cone's rim exactly; red's x offset is cut at
  // 127 and comes back with a little white.
  for (Large c : {0x00FFFF00u, 0x0000FF00u}) EXPECT_EQ(hsv2rgb(rgb2hsv(c)), c) << std::hex << c;
  EXPECT_EQ(hsv2rgb(rgb2hsv(0xFF000000u)), color_encode(255, 2, 2, 0));
  // Off the axis at value 0 is outside the cone: black.
  EXPECT_EQ(hsv2rgb(color_encode(200, 128, 0, 0)), 0u);
  DimeColor w(color_encode(0, 255, 255, 9));
  w.warp(-1);
  EXPECT_EQ(w.get_color(), color_encode(0, 128, 255, 9));
  w.warp(1);
  EXPECT_EQ(w.get_color(), color_encode(0, 255, 255, 9));
  w.warp(3);
  EXPECT_EQ(w.get_color(), color_encode(0, 255, 255, 9));
}

TEST(DimeColorValue, Printing) {
  ZodAttach at;
  EXPECT_STREQ(DimeColor::print(&at, 0, 128, 255, 2), "(180,100,100)");
  EXPECT_STREQ(DimeColor::print(&at, 0, 128, 255, 1), "#0080ff");
  EXPECT_STREQ(DimeColor::print(&at, 128, 128, 77, 2), "(0,0,30)");
  // An offset of 127 reads as saturation 127/128.
  EXPECT_STREQ(DimeColor::print(&at, 255, 128, 255, 2), "(0,99,100)");
  EXPECT_STREQ(DimeColor::print(&at, 128, 255, 255, 2), "(90,99,100)");
  EXPECT_STREQ(DimeColor::print(&at, 128, 0, 255, 2), "(270,100,100)");
  EXPECT_STREQ(DimeColor::print(&at, 255, 255, 0, 2), "(45,100,0)");
  EXPECT_STREQ(DimeColor(0xABCDEF01u).print(&at, 4), "#abcdef");
  EXPECT_EQ(DimeColor::print(nullptr, 1, 2, 3, 1), nullptr);
}

struct QualityCase {
  double dist;
  int half;
  int hit;
  int want;
};

TEST(DimeColorValue, DistanceQuality) {
  const QualityCase cases[] = {
      // The colour method's modes: EXACT (half 1), APPROX (32, 10).
      {0, 1, 0, 255},   {1, 1, 0, 93},     {2, 1, 0, 4},      {0, 32, 10, 255},
      {10, 32, 10, 255}, {42, 32, 10, 127}, {10.5, 32, 10, 254},
      // The coordinate rule's table at half distance 100, with and without a hit circle.
      {1, 100, 0, 254}, {10, 100, 0, 253}, {50, 100, 0, 214}, {100, 100, 0, 127}, {200, 100, 0, 15},
      {300, 100, 0, 0}, {1, 100, 30, 255}, {10, 100, 30, 255}, {50, 100, 30, 248}, {100, 100, 30, 181},
      {200, 100, 30, 34}, {300, 100, 30, 1},
      // Half distance 0: everything past the circle scores 0.
      {1, 0, 0, 0},     {3, 0, 5, 255}};
  for (const QualityCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.dist) + " " + std::to_string(c.half) + " " + std::to_string(c.hit));
    EXPECT_EQ(DimeColor::dist2cred(c.dist * c.dist, DimeColor::sigma_of(c.half), c.hit), c.want);
  }
  EXPECT_EQ(DimeColor::sigma_of(1), 1.0);
  EXPECT_EQ(DimeColor::sigma_of(32), 1477.0);
  // A positive distance outside the circle never scores 255.
  for (int d2 = 1; d2 < 2000; ++d2) ASSERT_LT(DimeColor::dist2cred(d2, 1e9, 0), 255);
}

// No squared distance beyond the reach of a minimum scores that minimum.
TEST(DimeColorValue, ReachBoundsTheQuality) {
  for (int half : {0, 1, 8, 32, 128})
    for (int hit : {0, 10})
      for (int min_value : {1, 4, 93, 127, 190, 254, 255}) {
        const double sigma = DimeColor::sigma_of(half);
        const double reach = DimeColor::reach_sqrd(min_value, sigma, hit);
        for (int d2 = 0; d2 <= 3 * 256 * 256; d2 += (d2 < 2000 ? 1 : 97)) {
          if (DimeColor::dist2cred(d2, sigma, hit) >= min_value) {
            ASSERT_LE(d2, reach) << half << " " << hit << " " << min_value;
          }
        }
      }
  EXPECT_EQ(DimeColor::reach_sqrd(0, 1.0, 0), HUGE_VAL);
}

TEST(DimeColorValue, LuminanceWeight) {
  const Large a = color_encode(10, 20, 30, 1), b = color_encode(13, 24, 130, 1);
  for (int lw : {0, 60, 100, 250}) EXPECT_EQ(DimeColor::dist_sqrd(a, b, lw, 1), 9.0 + 16.0 + 10000.0);
  EXPECT_EQ(DimeColor::dist_sqrd(a, b, 0, 2), 25.0);
  EXPECT_EQ(DimeColor::dist_sqrd(a, b, 60, 2), 25.0 + 3600.0);
  EXPECT_EQ(DimeColor::dist_sqrd(a, b, 100, 2), 25.0 + 10000.0);
}

TEST(DimeColorValue, SaveRead) {
  const std::string bytes = zod_test::image_of([](ZodFile* f) { DimeColor(0x11223344u).save(f); });
  ASSERT_EQ(bytes.size(), 4u);
  ZodFile in;
  ASSERT_EQ(in.init_read(bytes.data(), (VInt)bytes.size()), 0);
  DimeColor c;
  EXPECT_EQ(c.read(&in), 0);
  EXPECT_EQ(c.get_color(), 0x11223344u);
  ZodFile shorter;
  ASSERT_EQ(shorter.init_read(bytes.data(), 2), 0);
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(dime_test::guarded_read(&c, &shorter), -1);
}

// A dictionary of two names, one of which reads as a notation too.
class ColorDict : public ::testing::Test {
protected:
  void SetUp() override {
    VectorAliasReader aliases({{"#ff0000", "red", 0}, {"#00ff00", "ff8000", 0}, {"^240,100,100", "blue", 0}});
    DastColorDictReader reader(&aliases, 1);
    ASSERT_GT(dict.make(&reader, nullptr, 100, TeraAuto::INWORD, ZodReporter::null(), nullptr, nullptr), 0);
  }
  TeraAuto dict{nullptr, nullptr};
};

TEST_F(ColorDict, NameWinsOverNotation) {
  DimeColor c;
  c.res_colorname("red", &dict, 1);
  EXPECT_EQ(c.get_color(), color_encode(255, 0, 0, 1));
  c.res_colorname("red", &dict, 2);
  EXPECT_EQ(c.get_color(), color_encode(255, 128, 255, 1));
  // "ff8000" is a name here: never read as hexadecimal.
  c.res_colorname("ff8000", &dict, 1);
  EXPECT_EQ(c.get_color(), color_encode(0, 255, 0, 1));
  // Not found: the notation rules, in the internal space.
  c.res_colorname("#0000ff", &dict, 2);
  EXPECT_EQ(c.get_color(), rgb2hsv(color_encode(0, 0, 255, 1)));
  c.res_colorname("^240,100,100", &dict, 1);
  EXPECT_EQ(c.get_color(), color_encode(0, 0, 255, 2));
  EXPECT_THROW(c.res_colorname("green", &dict, 1), ZodException);
  // An HSV dictionary notation is taken as RGB bytes (the weight says RGB).
  c.res_colorname("blue", &dict, 1);
  int x, y, z, w;
  color_decode(c.get_color(), &x, &y, &z, &w);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(x, 64);  // the cone point (64, 17, 255) of ^240,100,100 read as bytes
  EXPECT_EQ(y, 17);
}

TEST(DimeColorDictReader, LinesAndBadNotation) {
  VectorAliasReader aliases({{"#102030", "dark", 0}, {"#zz0000", "bad", 0}});
  DastColorDictReader reader(&aliases, 1);
  const char* s = nullptr;
  Large info = 0;
  VInt line = -1;
  ASSERT_EQ(reader.get_line(&s, &info, &line), 1);
  EXPECT_STREQ(s, "dark");
  EXPECT_EQ(info, 0x10203001u);
  EXPECT_EQ(line, 0);
  try {
    reader.get_line(&s, &info, &line);
    FAIL() << "no exception";
  } catch (const ZodException& e) {
    EXPECT_STREQ(e.get_cond(), "Can't construct coordinate.");
    EXPECT_EQ(std::string(e.get_info()), "string:'zz0000'\nFormat:'#RRGGBB' (hex)\nError in line 1.\n");
  }
  EXPECT_EQ(reader.get_line(&s, &info, &line), 0);
  EXPECT_EQ(reader.rewind(), 0);
  EXPECT_EQ(reader.get_line(&s, &info, &line), 1);
  EXPECT_EQ(reader.get_estimate(), 0);
}

TEST(DimeColorReaderTest, SkipsWhatIsNoColour) {
  tera_edit_test::VectorReader in({{"#ff8000", 1}, {"", 2}, {"pink", 3}, {"^180,100,100", 4}, {"\x01" "BAD", 5}});
  zod_test::CollectReporter rep;
  DimeColorReader reader(&in, nullptr, 2, &rep);
  const char* s = nullptr;
  Large info = 0;
  VInt line = 0;
  DimeColor c;
  ASSERT_EQ(reader.get_color_line(&s, &info, &c, &line), 1);
  const Large cone = rgb2hsv(0xFF800001u);
  EXPECT_EQ(std::string(s), std::to_string(cone >> 24) + "," + std::to_string((cone >> 16) & 255));
  EXPECT_EQ(info, 1u);
  EXPECT_EQ(c.get_color(), (rgb2hsv(0xFF800001u) & ~(Large)255) | 255);
  ASSERT_EQ(reader.get_color_line(&s, &info, &c, &line), 1);
  EXPECT_STREQ(s, "0,128");
  EXPECT_EQ(info, 4u);
  EXPECT_EQ(c.get_color(), 0x0080FFFFu);
  EXPECT_TRUE(rep.has(" is not a known color name, skipping.\n"));
  EXPECT_TRUE(rep.has("pink is not a known color name, skipping.\n"));
  EXPECT_EQ(rep.texts.size(), 2u);
  // The wrapped reader's failed entry, then its end.
  EXPECT_EQ(reader.get_line(&s, &info, &line), -1);
  EXPECT_EQ(reader.get_line(&s, &info, &line), 0);
  EXPECT_EQ(reader.rewind(), 0);
  ASSERT_EQ(reader.get_line(&s, &info, &line), 1);
  EXPECT_EQ(info, 1u);
  EXPECT_EQ(reader.get_estimate(), 0);
}

}  // namespace
