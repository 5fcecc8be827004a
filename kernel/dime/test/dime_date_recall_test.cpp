// DATE recall: the quality and tolerance rules, every call mode, relative
// lookups, detection in free text, string recall, threads, and a comparison
// with a plain scorer that rates every record.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <set>

#include "kernel/dime/dime_date.h"
#include "kernel/dime/dime_date_query.h"
#include "kernel/dime/test/dime_date_support.h"
#include "kernel/dime/test/dime_instant_support.h"
#include "kernel/tera/tera_result.h"

namespace {

using namespace dime_date_test;
using DR = DimeDateRecallOptions;

TEST(DateRecallRule, DistanceValueTable) {
  struct Row {
    int diff, minimum;
    DR::DateDistModel model;
    float scale;
    int quality;
  } rows[] = {
      {0, 190, DR::LINEAR, 1.0f, 255},   {65, 190, DR::LINEAR, 1.0f, 190},
      {66, 190, DR::LINEAR, 1.0f, 0},    {10, 0, DR::LINEAR, 2.0f, 235},
      {1, 190, DR::LOG, 1.0f, 254},      {2, 190, DR::LOG, 1.0f, 253},
      {1000, 190, DR::LOG, 1.0f, 244},   {0, 190, DR::LOG, 1.0f, 255},
      {3, 190, DR::SQUARED, 1.0f, 246},  {8, 190, DR::SQUARED, 1.0f, 191},
      {9, 190, DR::SQUARED, 1.0f, 0},    {0, 190, DR::LINEAR, 0.0f, 255},
      {1, 0, DR::LINEAR, 0.0005f, 0},    {300, 0, DR::LINEAR, 1.0f, 0},
      {-5, 0, DR::LINEAR, 1.0f, 250},
  };
  for (const Row& r : rows)
    EXPECT_EQ(DimeDateMethod::get_distance_val(r.diff, r.minimum, r.model, r.scale), r.quality)
        << r.diff << " " << r.model << " " << r.scale;
}

TEST(DateRecallRule, ToleranceTable) {
  struct Row {
    const char* options;
    int tolerance;
  } rows[] = {
      {"", 66},
      {"-dist LOG", INT_MAX},
      {"-dist SQUARED", 9},
      {"-scale_factor 2", 33},
      {"-scale_factor 0", 0},
      {"-min_value 255", 1},
      {"-dist LOG -min_value 250", 17},
  };
  for (const Row& r : rows) {
    DimeDateRecallOptions o;
    ASSERT_EQ(o.apply(r.options), 0) << r.options;
    EXPECT_EQ(DimeDateMethod::get_tolerance(&o), r.tolerance) << r.options;
  }
}

// Days of 2020 around 1 June (slot 152) plus a few far ones.
Lines days_around_june() {
  return {{"2020-6-1", 1},  {"2020-3-28", 2}, {"2020-3-27", 3}, {"2020-6-2", 4},
          {"2021-1-1", 5},  {"2020-6", 6},    {"2020", 7},      {"2023-6-1", 8},
          {"nodate", 9},    {"2020-6-1", 10}, {"2020-4-27", 11}};
}

TEST(DateRecall, DefaultToleranceIsSixtySixDays) {
  auto m = build(days_around_june());
  // 28 March is 65 slots before 1 June (rates 190); 27 March is 66 away.
  Hits h = hits(m.get(), "2020-6-1", DastOptions::APPROX);
  EXPECT_EQ(h[1], 255);
  EXPECT_EQ(h[10], 255);
  EXPECT_EQ(h[2], 190);
  EXPECT_EQ(h[4], 254);
  EXPECT_EQ(h[11], 220);
  EXPECT_EQ(h.count(3), 0u);
  EXPECT_EQ(h.count(6), 0u) << "a month date is never near a day date";
  EXPECT_EQ(h.count(7), 0u);
  EXPECT_EQ(h.count(9), 0u);
}

TEST(DateRecall, LogModelVisitsEveryEntry) {
  auto m = build(days_around_june(), "", "-dist LOG");
  Hits h = hits(m.get(), "2020-6-1", DastOptions::APPROX);
  EXPECT_EQ(h[4], 254);
  // 2023-6-1 is 3 * 366 slots away: log2(2196) + 0.5 = 11.6.
  EXPECT_EQ(h[8], 255 - 11);
  EXPECT_EQ(h.count(6), 0u);
}

TEST(DateRecall, RangeRatesInsideAtTopAndOutsideByNearerBound) {
  auto m = build(days_around_june());
  Hits h = hits(m.get(), "2020-4-1;2020-5-31", DastOptions::APPROX);
  EXPECT_EQ(h[11], 255);
  EXPECT_EQ(h[2], 251);
  EXPECT_EQ(h[3], 250);
  EXPECT_EQ(h[1], 254);
  EXPECT_EQ(h[4], 253);
  EXPECT_EQ(h.count(5), 0u);
  EXPECT_EQ(hits(m.get(), "2020-5-31;2020-4-1", DastOptions::APPROX), h) << "reversed bounds";
  // A leading ';' makes no range: the text is read as one date at most.
  Hits single = hits(m.get(), ";2020-5-31", DastOptions::APPROX);
  EXPECT_NE(single[11], 255);
  EXPECT_NE(single, h);
}

TEST(DateRecall, WholeYearRange) {
  Lines lines;
  for (int d = 1; d <= 28; ++d) lines.push_back({"2020-2-" + std::to_string(d), (Large)d});
  lines.push_back({"2019-12-31", 100});
  lines.push_back({"2021-1-10", 101});
  auto m = build(lines);
  Hits h = hits(m.get(), "2020-01-01;2020-12-31", DastOptions::APPROX);
  for (int d = 1; d <= 28; ++d) EXPECT_EQ(h[(Large)d], 255);
  EXPECT_EQ(h[100], 254);
  EXPECT_EQ(h[101], 245);
  EXPECT_EQ(hits(m.get(), "2020-12-31;2020-01-01", DastOptions::APPROX), h);
}

TEST(DateRecall, SwitchedDayAndMonth) {
  Lines lines = {{"03.04.2020", 1}, {"04.03.2020", 2}, {"03.05.2020", 3}};
  auto m = build(lines, "-mode OFFICIAL_EUR", "-switched");
  Hits h = hits(m.get(), "03.04.2020", DastOptions::APPROX);
  EXPECT_EQ(h[1], 255);
  EXPECT_EQ(h[2], 235);
  EXPECT_EQ(h[3], 225);
  auto off = build(lines, "-mode OFFICIAL_EUR", "");
  Hits plain = hits(off.get(), "03.04.2020", DastOptions::APPROX);
  EXPECT_EQ(plain[2], 225);
  // 13.04.2020 has no exchanged date (month 13): as without the switch.
  EXPECT_EQ(hits(m.get(), "13.04.2020", DastOptions::APPROX),
            hits(off.get(), "13.04.2020", DastOptions::APPROX));
}

TEST(DateRecall, OpenEndedModesGiveOneFrequentCandidate) {
  auto m = build(days_around_june());
  auto s = strings(m.get(), "2020-06-01", DastOptions::COMPLETE);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s.begin()->first, "2020-6-1");
  EXPECT_EQ(s.begin()->second, 255);
  TeraScanGraph* g = m->lookup("2020-06-01", DastOptions::COMPLETE, ZodReporter::null());
  ASSERT_NE(g, nullptr);
  TeraResult* r = g->get_node(0)->get_first_edge()->get_result();
  ASSERT_NE(r->candGroups, nullptr);
  EXPECT_TRUE(r->candGroups->candList->is_frequent());
  ASSERT_NE(r->singleQuery, nullptr);
  // The query object rates: on or after is perfect.
  EXPECT_EQ(r->singleQuery->compare("2021-1-1"), 255);
  EXPECT_EQ(r->singleQuery->compare("2020-5-1"), 224);
  g->unref();
  // A leading '-': on or before.
  g = m->lookup("-2020-06-01", DastOptions::APPROX, ZodReporter::null());
  ASSERT_NE(g, nullptr);
  r = g->get_node(0)->get_first_edge()->get_result();
  EXPECT_EQ(r->singleQuery->compare("2020-5-1"), 255);
  EXPECT_EQ(r->singleQuery->compare("2021-1-1"), 41);
  g->unref();
  EXPECT_TRUE(strings(m.get(), "nodate", DastOptions::DETECT).empty());
}

TEST(DateRecall, ExactComparesWholeValues) {
  auto m = build(days_around_june());
  EXPECT_EQ(show_hits(hits(m.get(), "2020-6-1", DastOptions::EXACT)), "1:255 10:255 ");
  EXPECT_EQ(show_hits(hits(m.get(), "2020-6", DastOptions::EXACT)), "6:255 ");
  EXPECT_EQ(show_hits(hits(m.get(), "2020", DastOptions::EXACT)), "7:255 ");
  EXPECT_TRUE(hits(m.get(), "nodate", DastOptions::EXACT).empty());
  EXPECT_TRUE(hits(m.get(), "2020-6-3", DastOptions::EXACT).empty());
  EXPECT_EQ(show_hits(hits(m.get(), "2020-?-01", DastOptions::EXACT)), "1:255 10:255 ");
  EXPECT_TRUE(hits(m.get(), "", DastOptions::EMPTY).empty());
}

TEST(DateRecall, StringSearchFindsOddlyWrittenDates) {
  Lines lines = {{"2020-6-1", 1}, {"about 1999", 2}, {"2020-6-11", 3}};
  auto m = build(lines, "", "-smth STRING");
  Hits h = hits(m.get(), "about 1998", DastOptions::APPROX);
  EXPECT_GT(h[2], 0);
  auto both = build(lines, "", "-smth STRING_TIME");
  Hits hb = hits(both.get(), "2020-6-1", DastOptions::APPROX);
  EXPECT_EQ(hb[1], 255);
  EXPECT_GT(hb[3], 0);
  // Exact string search in STRING mode.
  EXPECT_EQ(show_hits(hits(m.get(), "about 1999", DastOptions::EXACT)), "2:255 ");
  // Without string structures the string search finds nothing, and fails nothing.
  auto none = build(lines, "-no_string_recall", "-smth STRING");
  EXPECT_TRUE(hits(none.get(), "about 1999", DastOptions::APPROX).empty());
}

TEST(DateRecall, DetectionFindsDatesInText) {
  Lines lines = {{"2020-6-1", 1}, {"2020-6-3", 2}, {"2001-1-1", 3}};
  auto m = build(lines);
  Hits h = hits(m.get(), "born on 2020-06-01 in town", DastOptions::FS_DETECT);
  EXPECT_EQ(h[1], 255);
  EXPECT_EQ(h[2], 253);
  EXPECT_EQ(h.count(3), 0u);
  EXPECT_TRUE(hits(m.get(), "nothing here", DastOptions::FS_DETECT).empty());
}

// A dates file: phrases standing for the reference day, a range and a
// weekday, recalled alone, with typos and inside free text.
class DateRecallExpressions : public ::testing::Test {
protected:
  void SetUp() override {
    pin_tz();
    const std::string name = dir.file("dates.txt");
    FILE* f = fopen(name.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("today|heute\t<DAY>\nnext week\t<DAY+1>;<DAY+7>\nyesterday\t<DAY-1>\n", f);
    fclose(f);
    options = "-dates_file " + name;
    ASSERT_EQ(DimeDateMethod::set_ref_date("2020-6-1", nullptr), 0);
  }
  void TearDown() override { DimeDateMethod::set_ref_date("", nullptr); }

  zod_test::TempDir dir;
  std::string options;
};

TEST_F(DateRecallExpressions, PhrasesBecomeDatesAndRanges) {
  Lines lines = {{"2020-6-1", 1}, {"2020-5-31", 2}, {"2020-6-5", 3}, {"2020-6-20", 4}};
  auto m = build(lines, options.c_str(), "", kPrimary, TeraMap::get_ident_map());
  ASSERT_NE(m->dateTrafo, nullptr);
  EXPECT_EQ(show_hits(hits(m.get(), "today", DastOptions::APPROX)), "1:255 2:254 3:251 4:236 ");
  EXPECT_EQ(show_hits(hits(m.get(), "heute", DastOptions::APPROX)), "1:255 2:254 3:251 4:236 ");
  EXPECT_EQ(show_hits(hits(m.get(), "next week", DastOptions::APPROX)), "1:254 2:253 3:255 4:243 ");
  // A misspelt phrase is found at a lower quality: its penalty lowers the dates.
  Hits typo = hits(m.get(), "yesterdai", DastOptions::APPROX);
  ASSERT_EQ(typo.count(2), 1u);
  EXPECT_LT(typo[2], 255);
  EXPECT_EQ(typo[1], typo[2] - 1);
  // Inside free text the detector of the phrases finds them.
  Hits found = hits(m.get(), "we met today at noon", DastOptions::FS_DETECT);
  EXPECT_EQ(found[1], 255);
  // The extension's records are found through the phrases too.
  dime_instant_test::InstantFile file;
  auto mem = file.open();
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), 1000, kPrimary));
  ASSERT_EQ(m->add_instant_item(1000, "2020-6-2", ZodReporter::null()), 1000u);
  ASSERT_EQ(m->add_instant_item(1001, "2020-6-6", ZodReporter::null()), 1001u);
  {
    dime_instant_test::Snapshots snaps(m.get());
    snaps.take_and_activate();
    EXPECT_EQ(show_hits(hits(m.get(), "today", DastOptions::APPROX)),
              "1:255 2:254 3:251 4:236 1000:254 1001:250 ");
    EXPECT_EQ(hits(m.get(), "next week", DastOptions::APPROX)[1001], 255);
  }
}

TEST(DateRecall, EightThreadsEqualOne) {
  std::mt19937 rng(7);
  Lines lines;
  for (Large i = 0; i < 400; ++i) {
    char text[32];
    snprintf(text, sizeof text, "%d-%d-%d", 2000 + (int)(rng() % 30), 1 + (int)(rng() % 12),
             1 + (int)(rng() % 28));
    lines.push_back({text, i});
  }
  auto m = build(lines, "", "-switched -smth STRING_TIME");
  std::vector<std::string> queries = {"2010-5-5", "2011-1-1;2011-3-1", "2015-?-1?", "2001-2-3",
                                      "2020", "-2005-5-5", "2003-12"};
  auto mism = dime_test::threaded_mismatches(
      m.get(), queries,
      {DastOptions::APPROX, DastOptions::EXACT, DastOptions::COMPLETE, DastOptions::DETECT3}, 8);
  for (int n : mism) EXPECT_EQ(n, 0);
}

// Random fields of every precision, random queries: the method's hits equal
// a plain scorer's over every record.
struct Field {
  Lines lines;
  std::vector<std::pair<int, Large>> values;
};

Field random_field(unsigned seed, int n) {
  std::mt19937 rng(seed);
  Field f;
  for (Large id = 0; id < (Large)n; ++id) {
    const int year = 2015 + (int)(rng() % 6);
    const int kind = (int)(rng() % 10);
    const int month = kind == 0 ? 0 : 1 + (int)(rng() % 12);
    const int day = kind <= 1 ? 0 : 1 + (int)(rng() % 28);
    std::string text = std::to_string(year);
    if (month > 0) text += "-" + std::to_string(month);
    if (day > 0) text += "-" + std::to_string(day);
    f.lines.push_back({text, id});
    f.values.push_back({value_of(year, month, day), id});
  }
  return f;
}

void compare_with_scorer(DimeDateMethod* m, const Field& f, const Rule& rule, unsigned seed) {
  std::mt19937 rng(seed);
  for (int k = 0; k < 40; ++k) {
    const int y = 2015 + (int)(rng() % 6), mo = 1 + (int)(rng() % 12), d = 1 + (int)(rng() % 28);
    const std::string q = std::to_string(y) + "-" + std::to_string(mo) + "-" + std::to_string(d);
    const int qv = value_of(y, mo, d);
    EXPECT_EQ(show_hits(hits(m, q, DastOptions::APPROX)), show_hits(scored(f.values, qv, qv, rule))) << q;
    Hits exact;
    for (const auto& [v, id] : f.values)
      if (v == qv) exact[id] = 255;
    EXPECT_EQ(show_hits(hits(m, q, DastOptions::EXACT)), show_hits(exact)) << q;
    const int y2 = 2015 + (int)(rng() % 6), mo2 = 1 + (int)(rng() % 12);
    const std::string q2 = std::to_string(y2) + "-" + std::to_string(mo2) + "-15";
    const int qv2 = value_of(y2, mo2, 15);
    EXPECT_EQ(show_hits(hits(m, q + ";" + q2, DastOptions::APPROX)),
              show_hits(scored(f.values, qv, qv2, rule)))
        << q << ";" << q2;
    // A month date query finds the month dates around it.
    const std::string qm = std::to_string(y) + "-" + std::to_string(mo);
    const int qmv = value_of(y, mo, 0);
    EXPECT_EQ(show_hits(hits(m, qm, DastOptions::APPROX)), show_hits(scored(f.values, qmv, qmv, rule)))
        << qm;
  }
}

TEST(DateRecallCompare, MatchesPlainScorer) {
  struct Config {
    const char* options;
    Rule rule;
  } configs[] = {
      {"", Rule{190, 0, 1.0f}},
      {"-dist LOG -min_value 200", Rule{200, 1, 1.0f}},
      {"-dist SQUARED -min_value 100", Rule{100, 2, 1.0f}},
      {"-scale_factor 0.25 -min_value 150", Rule{150, 0, 0.25f}},
  };
  unsigned seed = 1;
  for (const Config& c : configs) {
    Field f = random_field(seed, 300);
    auto m = build(f.lines, "", c.options);
    compare_with_scorer(m.get(), f, c.rule, seed + 100);
    ++seed;
  }
}

}  // namespace
