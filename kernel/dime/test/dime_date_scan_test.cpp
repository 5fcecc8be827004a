// The date wildcard scanner: how a query splits, the days, months and years
// each part allows, the two-digit year rule, and the dates found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/dime/dime_date_scan.h"
#include "kernel/dime/test/dime_date_support.h"
#include "kernel/tera/tera_result.h"

namespace {

using namespace dime_date_test;
using Scanner = DimeDateMethod::WildcardScanner;

// A method with its month index and format, no entries.
std::unique_ptr<DimeDateMethod> method_in(DimeDateMethod::DateFormat format) {
  auto m = std::make_unique<DimeDateMethod>();
  EXPECT_EQ(DimeDateMethod::build_month_finder(&m->monthFinder, ZodReporter::null()), 0);
  m->dateFormat = format;
  return m;
}

std::vector<int> list(const int* values, int n) { return std::vector<int>(values, values + n); }

std::vector<int> range(int from, int to) {
  std::vector<int> out;
  for (int i = from; i <= to; ++i) out.push_back(i);
  return out;
}

struct Parts {
  int days, months, years;
};

// The counts of each part, or -1 at the first failing step.
Parts counts(DimeDateMethod* m, const char* query, Scanner** keep = nullptr) {
  auto* s = new Scanner(query, m, ZodReporter::null());
  Parts p{-1, -1, -1};
  if (s->split_date() == 3 && (p.days = s->numDays = s->get_available_days()) >= 0 &&
      (p.months = s->numMonths = s->get_available_months()) >= 0)
    p.years = s->numYears = s->get_available_years();
  if (keep != nullptr) *keep = s;
  else delete s;
  return p;
}

TEST(DateScanner, PartsByFormatTable) {
  struct Row {
    DimeDateMethod::DateFormat format;
    const char* query;
    int days, months, years;
  } rows[] = {
      {DimeDateMethod::OFFICIAL_EUR, "1?.05.2020", 10, 1, 1},
      {DimeDateMethod::OFFICIAL_EUR, "??.??.2020", 31, 12, 1},
      {DimeDateMethod::OFFICIAL_EUR, "01.01.19??", 1, 1, 100},
      {DimeDateMethod::OFFICIAL_EUR_0, "?1.?1.2020", 4, 2, 1},
      {DimeDateMethod::SIMPLE, "2020-?-01", 1, 12, 1},
      {DimeDateMethod::SIMPLE, "20?0-1?-0?", 9, 3, 10},
      {DimeDateMethod::OFFICIAL_US, "1?/05/2020", 1, 3, 1},
      {DimeDateMethod::SHORT_EUR, "12 MAI 20??", 1, 1, 100},
      {DimeDateMethod::OFFICIAL_EUR, "3?.02.2020", 2, 1, 1},
      {DimeDateMethod::OFFICIAL_EUR, "4?.02.2020", -1, -1, -1},
      {DimeDateMethod::OFFICIAL_EUR, "?.?.?", 31, 12, 100},
      {DimeDateMethod::OFFICIAL_EUR, "01 05 20?0", 1, 1, 10},
      {DimeDateMethod::OFFICIAL_EUR, "1.2.3.4", -1, -1, -1},
      {DimeDateMethod::OFFICIAL_EUR, "1?.05.2020 12:00", 10, 1, -1},
      {DimeDateMethod::OFFICIAL_EUR, "32.05.2020", -1, -1, -1},
      {DimeDateMethod::OFFICIAL_EUR, "1?.13.2020", 10, -1, -1},
      {DimeDateMethod::OFFICIAL_EUR, "1?.05.3001", 10, 1, -1},
      {DimeDateMethod::OFFICIAL_EUR, "1?.05.20a0", 10, 1, -1},
  };
  for (const Row& r : rows) {
    auto m = method_in(r.format);
    Parts p = counts(m.get(), r.query);
    EXPECT_EQ(p.days, r.days) << r.query;
    EXPECT_EQ(p.months, r.months) << r.query;
    EXPECT_EQ(p.years, r.years) << r.query;
  }
}

TEST(DateScanner, DayAndMonthLists) {
  auto m = method_in(DimeDateMethod::OFFICIAL_EUR);
  struct Row {
    const char* query;
    std::vector<int> days, months;
  } rows[] = {
      {"?0.?0.2020", {10, 20, 30}, {10}},
      {"?1.?2.2020", {1, 11, 21, 31}, {2, 12}},
      {"?5.?7.2020", {5, 15, 25}, {7}},
      {"0?.0?.2020", range(1, 9), range(1, 9)},
      {"2?.1?.2020", range(20, 29), {10, 11, 12}},
      {"3?.00.2020", {30, 31}, {0}},
  };
  for (const Row& r : rows) {
    Scanner* s = nullptr;
    counts(m.get(), r.query, &s);
    EXPECT_EQ(list(s->availDays, s->numDays), r.days) << r.query;
    EXPECT_EQ(list(s->availMonths, s->numMonths), r.months) << r.query;
    delete s;
  }
}

TEST(DateScanner, TwoDigitYearsFollowMakeTime) {
  // One rule for single years and patterns: below 30 is 20xx, 30 on 19xx.
  for (int y = 0; y < 100; ++y) {
    const int expected = DimeDateMethod::make_time(1, 1, y) / 366;
    EXPECT_EQ(Scanner::expand_year(y), expected) << y;
  }
  auto m = method_in(DimeDateMethod::OFFICIAL_EUR);
  struct Row {
    const char* year;
    std::vector<int> years;
  } rows[] = {
      {"15", {2015}},
      {"45", {1945}},
      {"29", {2029}},
      {"30", {1930}},
      {"4?", range(1940, 1949)},
      {"2?", range(2020, 2029)},
      {"?5", {1935, 1945, 1955, 1965, 1975, 1985, 1995, 2005, 2015, 2025}},
      {"19?", range(190, 199)},
      {"0??", {}},
      {"201?", range(2010, 2019)},
      {"2020", {2020}},
      {"999", {999}},
  };
  for (const Row& r : rows) {
    Scanner* s = nullptr;
    counts(m.get(), ("01.01." + std::string(r.year)).c_str(), &s);
    EXPECT_EQ(list(s->availYears, s->numYears), r.years) << r.year;
    delete s;
  }
  Scanner* s = nullptr;
  counts(m.get(), "01.01.??", &s);
  EXPECT_EQ(list(s->availYears, s->numYears), range(1930, 2029));
  delete s;
}

TEST(DateScanner, YearResolverCountsLikeAnOdometer) {
  YearWildcardResolver r("1?9?");
  EXPECT_EQ(r.get_num_years(), 100);
  std::vector<int> got;
  for (int y = r.next(); y >= 0; y = r.next()) got.push_back(y);
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(got[0], 1090);
  EXPECT_EQ(got[1], 1091);
  EXPECT_EQ(got[10], 1190);
  EXPECT_EQ(got[99], 1999);
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  YearWildcardResolver none("12345");
  EXPECT_EQ(none.next(), -1);
}

TEST(DateScanner, MonthWords) {
  auto m = method_in(DimeDateMethod::SHORT_EUR);
  Scanner* s = nullptr;
  counts(m.get(), "12 MAI 20??", &s);
  EXPECT_EQ(list(s->availMonths, s->numMonths), std::vector<int>{5});
  delete s;
  counts(m.get(), "12 MXQZ 2020", &s);
  EXPECT_EQ(list(s->availMonths, s->numMonths), std::vector<int>{0});
  delete s;
}

Lines wildcard_lines() {
  return {{"01.05.2020", 1}, {"15.05.2020", 2}, {"19.05.2020", 3}, {"20.05.2020", 4},
          {"01.01.1950", 5}, {"01.01.1999", 6}, {"01.01.2000", 7}, {"01.03.2021", 8},
          {"02.03.2021", 9}, {"2020", 10},      {"05.2020", 11},   {"12.05.2045", 12},
          {"12.05.1945", 13}};
}

TEST(DateScanner, ExactWildcardFindsEveryAllowedDate) {
  auto m = build(wildcard_lines(), "-mode OFFICIAL_EUR");
  struct Row {
    const char* query;
    const char* found;
  } rows[] = {
      {"1?.05.2020", "2:255 3:255 "},
      {"??.??.2020", "1:255 2:255 3:255 4:255 "},
      {"01.01.19??", "5:255 6:255 "},
      // 30 and 31 February are the slots of 1 and 2 March.
      {"3?.02.2021", "8:255 9:255 "},
      {"12.05.45", "13:255 "},
      {"12.05.?5", "13:255 "},
      {"?1.0?.20?0", "1:255 7:255 "},
      {"4?.05.2020", ""},
      {"0?.MXQZ.2020", "10:255 "},
  };
  for (const Row& r : rows)
    EXPECT_EQ(show_hits(hits(m.get(), r.query, DastOptions::EXACT)), r.found) << r.query;
  // A query the scanner cannot split fails the exact search: no hits.
  EXPECT_TRUE(hits(m.get(), "1?.05.2020.12", DastOptions::EXACT).empty());
  Scanner bad("1?.05.2020 12:00", m.get(), ZodReporter::null());
  TeraResult result("q", 255, 10, 1, nullptr);
  EXPECT_EQ(bad.exact_wildcard(&result), -1);
}

TEST(DateScanner, WidestPatternStaysBounded) {
  // 31 days x 12 months x 1,000 years, each date looked up once.
  auto m = build(wildcard_lines(), "-mode OFFICIAL_EUR");
  Scanner s("??.??.1???", m.get(), ZodReporter::null());
  TeraResult result("q", 255, 100, 1, nullptr);
  ASSERT_EQ(s.exact_wildcard(&result), 0);
  EXPECT_EQ(s.numYears, 1000);
  EXPECT_EQ(result.num_cands(), 3);
}

}  // namespace
