// Date values: packing, reading in every format, printing, the month index
// and the loose reader, with the worked examples as tables and the bounds
// of the conversions (texts longer than the reader's buffers, parts that
// would not fit a printed block).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "kernel/dime/dime_date.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_report.h"

namespace {

using D = DimeDateMethod;

int day_value(int year, int month, int day) {
  return year * 366 + D::month_offset[month - 1] + day - 1;
}

std::string printed(int value, D::DateFormat format) {
  char buf[D::PRINT_BUFFER];
  int n = D::print_time(value, buf, format);
  EXPECT_EQ(n, (int)strlen(buf));
  return buf;
}

// A method with its month index, prepare map and patterns, as a build leaves them.
class DateValueTest : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    ASSERT_EQ(m.init(), 0);
    ASSERT_EQ(D::build_month_finder(&m.monthFinder, ZodReporter::null()), 0);
  }
  int scan(const char* text, D::DateFormat f) {
    return D::scan_time(text, f, &m.monthFinder, ZodReporter::null());
  }
  D m;
};

TEST(DateValue, MakeTimeSlots) {
  struct Case {
    int day, month, year, want;
  } cases[] = {
      {29, 2, 2020, 2020 * 366 + 59},
      {1, 3, 2020, 2020 * 366 + 60},
      {1, 3, 2021, 2021 * 366 + 60},
      {28, 2, 2021, 2021 * 366 + 58},
      {31, 2, 2021, day_value(2021, 3, 2)},  // kept: 31 February is 2 March's slot
      {25, 1, 5, day_value(2005, 1, 25)},
      {1, 1, 29, day_value(2029, 1, 1)},
      {1, 1, 30, day_value(1930, 1, 1)},
      {1, 1, 99, day_value(1999, 1, 1)},
      {1, 1, 100, day_value(100, 1, 1)},
      {0, 5, 2020, (2020 * 366 + 121) | D::DATE_NO_DAY},
      {-3, 5, 2020, (2020 * 366 + 121) | D::DATE_NO_DAY},
      {7, 0, 2020, (2020 * 366) | D::DATE_NO_MONTH},
      {32, 1, 2020, 0},
      {1, 13, 2020, 0},
      {1, 1, 1000000, 0},  // would reach into the precision bits
      {1, 1, -5000, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(D::make_time(c.day, c.month, c.year), c.want)
        << c.day << "." << c.month << "." << c.year;
  for (int m = 1; m <= 12; ++m) EXPECT_EQ(D::month_offset[m] - D::month_offset[m - 1] >= 29, true);
  EXPECT_EQ(D::month_offset[12], 366);
}

TEST(DateValue, DecomposeEveryPrecision) {
  int y, m, d;
  for (int year : {1900, 2020, 2021})
    for (int month = 1; month <= 12; ++month)
      for (int day = 1; day <= 31; ++day) {
        int v = D::make_time(day, month, year);
        D::decompose(v, &y, &m, &d);
        // Slots past a month's end belong to the next month.
        EXPECT_EQ(D::make_time(d, m, y), v);
        if (day <= D::month_offset[month] - D::month_offset[month - 1]) {
          EXPECT_EQ(y, year);
          EXPECT_EQ(m, month);
          EXPECT_EQ(d, day);
        }
      }
  D::decompose(D::make_time(0, 7, 2020), &y, &m, &d);
  EXPECT_EQ(y * 10000 + m * 100 + d, 20200701);
  D::decompose(D::make_time(0, 0, 2020), &y, &m, &d);
  EXPECT_EQ(y * 10000 + m * 100 + d, 20200101);
  D::decompose(D::make_time(5, 5, 2020), nullptr, nullptr, &d);  // null out-pointers
  EXPECT_EQ(d, 5);
}

TEST_F(DateValueTest, ReadsEveryFormat) {
  const int may3 = day_value(2020, 5, 3);
  const int may = D::make_time(0, 5, 2020);
  struct Case {
    D::DateFormat format;
    const char* text;
    int want;
  } cases[] = {
      {D::SIMPLE, "2020-02-29", 2020 * 366 + 59},
      {D::SIMPLE, "2020-03-01", 2020 * 366 + 60},
      {D::SIMPLE, "5-1-25", day_value(2005, 1, 25)},
      {D::SIMPLE, "2020-5", may},
      {D::SIMPLE, "2020", D::make_time(0, 0, 2020)},
      {D::SIMPLE, "5.12", D::make_time(0, 0, 2005)},  // kept: a 4-character text is a year
      {D::SIMPLE, "MAY", 0},
      {D::SIMPLE, "0000", 0},
      {D::SIMPLE, "3.5.2020", 0},
      {D::SHORT_EUR, "3 MAY 2020", may3},
      {D::SHORT_EUR, "MAY 2020", may},
      {D::SHORT_EUR, "3 Juni 2020", day_value(2020, 6, 3)},
      {D::SHORT_EUR, "3 JUNE 2020", day_value(2020, 6, 3)},  // through the month index
      {D::SHORT_EUR, "3 Septembr 2020", day_value(2020, 9, 3)},
      {D::SHORT_EUR, "31 FEB 2021", day_value(2021, 3, 2)},
      {D::SHORT_EUR, "2020-05-03", may3},
      {D::SHORT_US, "MAY 3 2020", may3},
      {D::LONG_EUR, "3. May 2020", may3},
      {D::LONG_US, "May 3rd 2020", may3},
      {D::LONG_US, "May 3 2020", may3},
      {D::LONG_US, "May 2020", may},
      {D::OFFICIAL_EUR, "3.5.2020", may3},
      {D::OFFICIAL_EUR, "03.05.2020", may3},
      {D::OFFICIAL_EUR, "5.2020", may},
      {D::OFFICIAL_US, "5/3/2020", may3},
      {D::OFFICIAL_US, "5/2020", may},
      {D::SIMPLE_0, "2020-05-03", may3},
      {D::OFFICIAL_EUR_0, "03.05.2020", may3},
      {D::SHORT_DE, "2020-5-3", may3},
      {D::SHORT_DE, "3 MAI 2020", 0},
      {D::OFFICIAL_DE, "3.5.2020", 0},
      {D::OFFICIAL_DE, "2020-5-3", may3},
      {D::OFFICIAL_DE, "2020-5", may},
  };
  for (const Case& c : cases)
    EXPECT_EQ(scan(c.text, c.format), c.want) << D::date_format_names[c.format] << " " << c.text;
  EXPECT_EQ(scan(nullptr, D::SIMPLE), 0);
  EXPECT_EQ(scan("", D::SIMPLE), 0);
}

TEST_F(DateValueTest, UnknownWordWithoutIndexIsYear) {
  int day = 0, month = -1, year = 0;
  EXPECT_EQ(D::read_time("3 JUNE 2020", D::SHORT_EUR, nullptr, &day, &month, &year, nullptr),
            D::make_time(0, 0, 2020));
  EXPECT_EQ(month, 0);
  EXPECT_EQ(day, 0);
  day = 0, month = -1, year = 0;
  EXPECT_EQ(D::read_time("no date at all", D::OFFICIAL_EUR, nullptr, &day, &month, &year, nullptr),
            0);
  EXPECT_EQ(day, -1);
  EXPECT_EQ(month, -1);
  EXPECT_EQ(year, -1);
}

// The month word and the ordinal suffix are read into fixed buffers: longer
// texts are refused, never written past them (ASan checks the writes).
TEST_F(DateValueTest, LongWordsStayInTheirBuffers) {
  const std::string long_word(4000, 'Q');
  for (D::DateFormat f : {D::SHORT_EUR, D::SHORT_US, D::LONG_EUR, D::LONG_US}) {
    EXPECT_EQ(scan(("3 " + long_word + " 2020").c_str(), f), 0) << f;
    EXPECT_EQ(scan((long_word + " 3 2020").c_str(), f), 0) << f;
    EXPECT_EQ(scan((long_word + " 2020").c_str(), f), 0) << f;
  }
  // A suffix longer than its buffer is no suffix: the month-date fallback
  // reads "May 3".
  EXPECT_EQ(scan(("May 3" + long_word + " 2020").c_str(), D::LONG_US), D::make_time(0, 5, 3));
  // A word of exactly the buffer's capacity still reads as a (year) date.
  const std::string word255(255, 'Q');
  EXPECT_EQ(scan(("3 " + word255 + " 2020").c_str(), D::SHORT_EUR), D::make_time(0, 0, 2020));
  int dates[2];
  m.dateFormat = D::SIMPLE;
  EXPECT_GE(m.approx_times(("3 " + long_word + " 2020").c_str(), dates, nullptr), 0);
}

TEST(DateValue, PrintsEveryFormat) {
  const int may3 = day_value(2020, 5, 3);
  const int may = D::make_time(0, 5, 2020);
  const struct {
    D::DateFormat format;
    const char* full;
    const char* month;
  } cases[] = {
      {D::SIMPLE, "2020-5-3", "2020-5"},
      {D::SHORT_EUR, "3 MAY 2020", "MAY 2020"},
      {D::SHORT_US, "MAY 3 2020", "MAY 2020"},
      {D::LONG_EUR, "3. May 2020", "May 2020"},
      {D::LONG_US, "May 3rd 2020", "May 2020"},
      {D::OFFICIAL_EUR, "3.5.2020", "5.2020"},
      {D::OFFICIAL_US, "5/3/2020", "5/2020"},
      {D::SIMPLE_0, "2020-05-03", "2020-05"},
      {D::SHORT_EUR_0, "03 MAY 2020", "MAY 2020"},
      {D::SHORT_US_0, "MAY 03 2020", "MAY 2020"},
      {D::LONG_EUR_0, "03. May 2020", "May 2020"},
      {D::LONG_US_0, "May 03rd 2020", "May 2020"},
      {D::OFFICIAL_EUR_0, "03.05.2020", "05.2020"},
      {D::OFFICIAL_US_0, "05/03/2020", "05/2020"},
      {D::SHORT_DE, "3 MAI 2020", "MAI 2020"},
      {D::LONG_DE, "3. Mai 2020", "Mai 2020"},
      {D::OFFICIAL_DE, "3.5.2020", "5.2020"},
  };
  ASSERT_EQ(sizeof cases / sizeof cases[0], (size_t)D::NUM_DATE_MODES);
  for (const auto& c : cases) {
    EXPECT_EQ(printed(may3, c.format), c.full) << D::date_format_names[c.format];
    EXPECT_EQ(printed(may, c.format), c.month) << D::date_format_names[c.format];
    EXPECT_EQ(printed(D::make_time(0, 0, 2020), c.format), "2020");
    EXPECT_EQ(printed(0, c.format), "---");
    EXPECT_EQ(D::get_date_format(D::date_format_names[c.format]), c.format);
  }
  EXPECT_EQ(printed(D::make_time(31, 2, 2021), D::LONG_EUR), "2. March 2021");
  EXPECT_EQ(printed(D::make_time(1, 10, 2020), D::SHORT_DE), "1 OKT 2020");
  EXPECT_EQ(printed(D::make_time(1, 12, 2020), D::LONG_DE), "1. Dezember 2020");
}

// Every date printed in a format that reads its own forms reads back as the
// same value: day dates, month dates and year dates of random years.
TEST_F(DateValueTest, PrintedFormsReadBack) {
  srand(43);
  for (int f = 0; f <= D::OFFICIAL_US_0; ++f) {
    for (int i = 0; i < 300; ++i) {
      const int year = 1900 + rand() % 300;
      const int month = 1 + rand() % 12;
      const int day = 1 + rand() % (D::month_offset[month] - D::month_offset[month - 1]);
      for (int v : {D::make_time(day, month, year), D::make_time(0, month, year),
                    D::make_time(0, 0, year)}) {
        const std::string text = printed(v, (D::DateFormat)f);
        EXPECT_EQ(scan(text.c_str(), (D::DateFormat)f), v)
            << D::date_format_names[f] << " " << text;
      }
    }
  }
}

TEST(DateValue, OrdinalSuffixes) {
  const struct {
    int day;
    const char* text;
  } cases[] = {{1, "May 1st 2020"},   {2, "May 2nd 2020"},   {3, "May 3rd 2020"},
               {4, "May 4th 2020"},   {10, "May 10th 2020"}, {11, "May 11th 2020"},
               {12, "May 12th 2020"}, {13, "May 13th 2020"}, {21, "May 21st 2020"},
               {22, "May 22nd 2020"}, {23, "May 23rd 2020"}, {31, "May 31st 2020"}};
  for (const auto& c : cases) EXPECT_EQ(printed(D::make_time(c.day, 5, 2020), D::LONG_US), c.text);
}

TEST(DateValue, PrintBounds) {
  char buf[D::PRINT_BUFFER];
  EXPECT_EQ(D::print_date(1, 13, 2020, buf, D::SHORT_EUR), 3);  // out-of-range month
  EXPECT_STREQ(buf, "---");
  EXPECT_GT(D::print_date(31, 12, 733000, buf, D::LONG_US), 0);
  EXPECT_LT(strlen(buf), (size_t)D::PRINT_BUFFER);
}

TEST(DateValue, FormatNames) {
  EXPECT_EQ(D::get_date_format(nullptr), D::SIMPLE);
  EXPECT_EQ(D::get_date_format("mode"), D::SIMPLE);
  EXPECT_EQ(D::find_date_format("mode"), -1);
  EXPECT_EQ(D::find_date_format("simple"), -1);
  EXPECT_EQ(D::find_date_format("OFFICIAL_DE"), D::OFFICIAL_DE);
  EXPECT_EQ(D::get_month("Maerz"), 3);
  EXPECT_EQ(D::get_month("MARZ"), 0);
  EXPECT_EQ(D::get_month("Okt"), 10);
  EXPECT_EQ(D::get_month(nullptr), 0);
}

TEST_F(DateValueTest, ExchangedQueryText) {
  ZodAttach at;
  const char* alt =
      D::get_altstring_query("03.04.2020", D::OFFICIAL_EUR, &m.monthFinder, &at, nullptr);
  ASSERT_NE(alt, nullptr);
  EXPECT_STREQ(alt, "04.03.2020");
  EXPECT_STREQ(D::get_altstring_query("2020-4-3", D::SIMPLE, nullptr, &at, nullptr), "04.03.2020");
  EXPECT_EQ(D::get_altstring_query("2020", D::SIMPLE, nullptr, &at, nullptr), nullptr);
  EXPECT_EQ(D::get_altstring_query(nullptr, D::SIMPLE, nullptr, &at, nullptr), nullptr);
  // No date, or parts a date has not: no exchanged text (and no overrun).
  EXPECT_EQ(D::get_altstring_query("hello world", D::OFFICIAL_EUR, nullptr, &at, nullptr), nullptr);
  EXPECT_EQ(D::get_altstring_query("1.1.2000000000", D::OFFICIAL_EUR, nullptr, &at, nullptr),
            nullptr);
  EXPECT_EQ(D::get_altstring_query("-2147483648--2147483648--2147483648", D::SIMPLE, nullptr, &at,
                                   nullptr),
            nullptr);
}

TEST_F(DateValueTest, MonthIndex) {
  const struct {
    const char* word;
    int month;
  } cases[] = {{"MAI", 5}, {"mai", 5}, {"DEZEMBER", 12}, {"OKT", 10}, {"SEPT", 0}, {"XYZ", 0}};
  for (const auto& c : cases) EXPECT_EQ(m.scan_month_name(c.word, nullptr), c.month) << c.word;
}

TEST_F(DateValueTest, Normalize) {
  ZodAttach at;
  EXPECT_STREQ(D::normalize("3.5.2020", D::OFFICIAL_EUR, &m.monthFinder, &at, nullptr), "3.5.2020");
  EXPECT_STREQ(D::normalize("2020-05-03", D::OFFICIAL_EUR, &m.monthFinder, &at, nullptr),
               "3.5.2020");
  EXPECT_STREQ(D::normalize("2020-05-03", D::SIMPLE, nullptr, &at, nullptr), "2020-5-3");
  EXPECT_STREQ(D::normalize("nothing", D::SIMPLE, nullptr, &at, nullptr), "---");
}

TEST_F(DateValueTest, LooseReading) {
  const struct {
    D::DateFormat format;
    const char* query;
    int rc;
    int first;
    int second;
  } cases[] = {
      {D::OFFICIAL_EUR, "03.04.2020", 1, day_value(2020, 4, 3), day_value(2020, 3, 4)},
      {D::OFFICIAL_EUR, "13.04.2020", 1, day_value(2020, 4, 13), 0},
      {D::SIMPLE, "2020", 1, D::make_time(0, 0, 2020), D::make_time(0, 0, 2020)},
      {D::SIMPLE, "MAY", 0, 0, 0},
      {D::SIMPLE, "3 MAY 2020", 1, day_value(2020, 5, 3), day_value(2020, 3, 5)},
      {D::SIMPLE, "MAY 3 2020", 1, day_value(2020, 5, 3), day_value(2020, 3, 5)},
      {D::SIMPLE, "3. Mai 2020", 1, day_value(2020, 5, 3), day_value(2020, 3, 5)},
      {D::SIMPLE, "MAY 32020", 1, day_value(2020, 5, 3), day_value(2020, 3, 5)},
      {D::SIMPLE, "5 2020", 1, day_value(2020, 5, 1), day_value(2020, 1, 5)},
      {D::SIMPLE, "3 4 2020", 1, day_value(2020, 4, 3), day_value(2020, 3, 4)},
      {D::SIMPLE, "2020 4 3", 1, day_value(2020, 4, 3), day_value(2020, 3, 4)},
      {D::SIMPLE, "03042020", 1, day_value(2020, 4, 3), day_value(2020, 3, 4)},
      {D::SIMPLE, "3 4 150", 1, 0, 0},  // years 100..1899 are refused
      {D::SIMPLE, "0 2020", 0, 0, 0},
  };
  for (const auto& c : cases) {
    m.dateFormat = c.format;
    int dates[2] = {-7, -7};
    EXPECT_EQ(m.approx_times(c.query, dates, nullptr), c.rc) << c.query;
    EXPECT_EQ(dates[0], c.first) << c.query;
    EXPECT_EQ(dates[1], c.second) << c.query;
  }
  int dates[2];
  EXPECT_EQ(m.approx_times("", dates, nullptr), -1);
  EXPECT_EQ(m.approx_times(nullptr, dates, nullptr), -1);
}

// Month words longer than the query they are found in: the walk after the
// word stops at the query's end (ASan checks the reads).
TEST_F(DateValueTest, ShortQueriesAroundMonthWords) {
  m.dateFormat = D::SIMPLE;
  for (const char* q : {"JANUAR", "JANUA", "SEPTEMBE", "DEZEMBE", "OKTOBE 2", "NOVEMBE 2020",
                        "x JUL", "AUGUS", "ÄPRIL 3 2020", "3 MAERZZ"}) {
    int dates[2] = {0, 0};
    int rc = m.approx_times(q, dates, nullptr);
    EXPECT_GE(rc, 0) << q;
    EXPECT_GE(dates[0], 0) << q;
  }
}

}  // namespace
