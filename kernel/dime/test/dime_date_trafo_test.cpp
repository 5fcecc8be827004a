// Relative date expressions: the dates file, the phrase automaton, every
// kind of token against times computed by hand, the reference date (set
// while other threads read it), and the saved section byte for byte.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dime/dime_date.h"
#include "kernel/dime/dime_date_trafo.h"
#include "kernel/tera/tera_map_config.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"

namespace {

using T = DimeDateTransformation;

time_t local_midnight(int year, int month, int day) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_isdst = -1;
  return mktime(&t);
}

std::string ymd(time_t t) {
  struct tm tm;
  localtime_r(&t, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

const char kDates[] =
    "heute|today\t<DAY>\n"
    "gestern|yesterday\t<DAY-1>\n"
    "no tab on this line\n"
    "naechster monat|next month\t<MONTH+1>\n"
    "freitag|friday\t<FRI>\n"
    "dieses jahr|this year\t2020-01-01;2020-12-31\n"
    "naechste woche|next week\t<DAY>;<WEEK+1>\n"
    "weihnachten|christmas\t<NEXT=12-25>\n"
    "kaputt|broken\t<DAY+99999999999999999999>\n";

// A TeraMap as the field gives one: upper case, blanks kept.
class DateTrafoTest : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    saved = T::externalReference.load();
    TeraMapConfig config("utf-8");
    config.set_tokens("0-9A-Z ");
    config.map_upper();
    config.compile_map(&map);
    path = zod_test::temp_path("dime_date_trafo_test_dates.txt");
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(kDates, f);
    fclose(f);
  }
  void TearDown() override {
    T::externalReference.store(saved);
    remove(path.c_str());
  }
  // The expression found for a phrase, read into times.
  int phrase_times(const T& trafo, const char* phrase, time_t* start, time_t* end) {
    TeraResult result(phrase, 200, 5, 0, nullptr);
    EXPECT_EQ(trafo.scan(&result), 0);
    result.high_first();
    if (result.candGroups == nullptr || result.candGroups->candList == nullptr) return -9;
    return trafo.read_time(result.candGroups->candList, start, end);
  }
  time_t saved = 0;
  TeraMap map;
  std::string path;
};

TEST_F(DateTrafoTest, BuildsFromTheDatesFile) {
  T trafo(&map, path.c_str());
  ASSERT_EQ(trafo.make(ZodReporter::null()), 0);
  EXPECT_EQ(trafo.numStrings, 8);
  TeraCand first((Large)1, "x"), sixth((Large)6, "x"), beyond((Large)9, "x"), none((Large)0, "x");
  EXPECT_STREQ(trafo.get_trafo_string(&first), "<DAY>");
  EXPECT_STREQ(trafo.get_trafo_string(&sixth), "<DAY>;<WEEK+1>");
  EXPECT_EQ(trafo.get_trafo_string(&beyond), nullptr);
  EXPECT_EQ(trafo.get_trafo_string(&none), nullptr);
}

TEST_F(DateTrafoTest, MakeFailsWithItsCause) {
  T trafo(&map, (path + ".missing").c_str());
  EXPECT_EQ(trafo.make(ZodReporter::null()), -1);
  T unnamed(&map, nullptr);
  EXPECT_EQ(unnamed.make(ZodReporter::null()), -1);
}

TEST_F(DateTrafoTest, PhrasesGiveTimes) {
  ASSERT_EQ(DimeDateMethod::set_ref_date("2021-01-31", nullptr), 0);
  T trafo(&map, path.c_str());
  ASSERT_EQ(trafo.make(ZodReporter::null()), 0);
  const struct {
    const char* phrase;
    int rc;
    const char* start;
    const char* end;
  } cases[] = {
      {"today", 1, "2021-01-31", ""},
      {"heute", 1, "2021-01-31", ""},
      {"yesterday", 1, "2021-01-30", ""},
      {"next month", 1, "2021-02-28", ""},
      {"friday", 1, "2021-02-05", ""},
      {"this year", 2, "2020-01-01", "2020-12-31"},
      {"next week", 2, "2021-01-31", "2021-02-07"},
      {"christmas", 1, "2021-12-25", ""},
      {"gesstern", 1, "2021-01-30", ""},  // error-tolerant
      {"broken", -1, "", ""},             // an offset beyond int
  };
  for (const auto& c : cases) {
    time_t start = 0, end = 0;
    EXPECT_EQ(phrase_times(trafo, c.phrase, &start, &end), c.rc) << c.phrase;
    if (c.rc >= 1) {
      EXPECT_EQ(ymd(start), c.start) << c.phrase;
    }
    if (c.rc == 2) {
      EXPECT_EQ(ymd(end), c.end) << c.phrase;
    }
  }
}

TEST_F(DateTrafoTest, Tokens) {
  // 1 January 2021 is a Friday.
  T::externalReference.store(local_midnight(2021, 1, 1));
  const struct {
    const char* token;
    int rc;
    const char* date;
  } cases[] = {
      {"<DAY>", 1, "2021-01-01"},
      {"<DAY+1>", 1, "2021-01-02"},
      {"<DAY-1>", 1, "2020-12-31"},
      {"text before <WEEK-2>", 1, "2020-12-18"},
      {"<FRI>", 1, "2021-01-01"},
      {"<SAT>", 1, "2021-01-02"},
      {"<THU>", 1, "2021-01-07"},
      {"<MONTH+1>", 1, "2021-02-01"},
      {"<MONTH-13>", 1, "2019-12-01"},
      {"<YEAR+1>", 1, "2022-01-01"},
      {"<NEXT=1>", 1, "2021-01-01"},
      {"<NEXT=15>", 1, "2021-01-15"},
      {"<NEXT=2-29>", 1, "2024-02-29"},
      {"<NEXT=2-30>", -1, ""},
      {"<NEXT=13-1>", -1, ""},
      {"<NEXT=32>", -1, ""},
      {"<NEXT>", -1, ""},
      {"<DAY+>", -1, ""},
      {"<DAY+1x>", -1, ""},
      {"<DAY", -1, ""},
      {"<FOO>", -1, ""},
      {"<MONTHS>", -1, ""},
      {"<DAY+99999999999>", -1, ""},
      {"<DAY+2147483648>", -1, ""},
      {"<DAY--5>", -1, ""},
      {"<YEAR+2147483647>", -1, ""},
      {"2020-2-29", 1, "2020-02-29"},
      {"2020-02-29;2020-03-01", 1, "2020-02-29"},
      {"2020-02", -1, ""},
      {"2020-02-29-1", -1, ""},
      {"x-y-z", -1, ""},
      {"-2147483648-1-1", -1, ""},
      {"2020--2147483648-1", -1, ""},
      {"", -1, ""},
  };
  for (const auto& c : cases) {
    time_t t = 0;
    EXPECT_EQ(T::parse_token(c.token, &t), c.rc) << c.token;
    if (c.rc == 1) {
      EXPECT_EQ(ymd(t), c.date) << c.token;
    }
  }
  EXPECT_EQ(T::parse_token(nullptr, nullptr), -1);
  const time_t kept = T::externalReference.load();
  EXPECT_EQ(T::set_reference_date(1, INT_MIN, 2020), -1);
  EXPECT_EQ(T::set_reference_date(1, 1, INT_MIN), -1);
  EXPECT_EQ(T::externalReference.load(), kept);
}

TEST_F(DateTrafoTest, MonthOffsets) {
  const struct {
    int y, m, d;
    long months;
    const char* want;
  } cases[] = {{2021, 1, 31, 1, "2021-02-28"},   {2020, 1, 31, 1, "2020-02-29"},
               {2021, 3, 31, -1, "2021-02-28"},  {2021, 1, 15, -1, "2020-12-15"},
               {2021, 1, 15, -25, "2018-12-15"}, {2000, 1, 31, 1, "2000-02-29"},
               {1900, 1, 31, 1, "1900-02-28"},   {2021, 12, 31, 2, "2022-02-28"}};
  for (const auto& c : cases)
    EXPECT_EQ(ymd(T::include_month_offset(c.months, local_midnight(c.y, c.m, c.d))), c.want);
  EXPECT_EQ(T::include_month_offset(2147483647L * 12, local_midnight(2021, 1, 1)), (time_t)-1);
  EXPECT_EQ(T::num_days_of_month(1, 2000), 29);
  EXPECT_EQ(T::num_days_of_month(1, 1900), 28);
  EXPECT_EQ(T::num_days_of_month(11, 2021), 31);
  EXPECT_TRUE(T::is_leap_year(2024));
  EXPECT_FALSE(T::is_leap_year(2100));
}

TEST_F(DateTrafoTest, ReferenceDate) {
  ASSERT_EQ(DimeDateMethod::set_ref_date("2021-3-4", nullptr), 0);
  EXPECT_EQ(T::reference_time(), local_midnight(2021, 3, 4));
  // A year or a month stands for its first day.
  ASSERT_EQ(DimeDateMethod::set_ref_date("2020", nullptr), 0);
  EXPECT_EQ(T::reference_time(), local_midnight(2020, 1, 1));
  ASSERT_EQ(DimeDateMethod::set_ref_date("2020-05", nullptr), 0);
  EXPECT_EQ(T::reference_time(), local_midnight(2020, 5, 1));
  // A bad text answers -1 and keeps the reference.
  EXPECT_EQ(DimeDateMethod::set_ref_date("no date", nullptr), -1);
  EXPECT_EQ(DimeDateMethod::set_ref_date("2020-13-45", nullptr), -1);
  EXPECT_EQ(T::reference_time(), local_midnight(2020, 5, 1));
  // Before 1970 the time is not above 0: the current time is used.
  ASSERT_EQ(DimeDateMethod::set_ref_date("1960-1-1", nullptr), 0);
  EXPECT_LE(T::externalReference.load(), 0);
  EXPECT_LE(std::llabs((long long)(T::reference_time() - time(nullptr))), 5);
  // The empty text returns to the current time.
  ASSERT_EQ(DimeDateMethod::set_ref_date("2021-3-4", nullptr), 0);
  ASSERT_EQ(DimeDateMethod::set_ref_date("", nullptr), 0);
  EXPECT_EQ(T::externalReference.load(), 0);
}

// A face sets the reference while recalls compute expressions: every
// expression reads one of the references set, never a torn value.
TEST_F(DateTrafoTest, ReferenceSetWhileRead) {
  const time_t a = local_midnight(2021, 3, 4), b = local_midnight(2022, 7, 9);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i)
      DimeDateMethod::set_ref_date(i % 2 ? "2021-3-4" : "2022-7-9", nullptr);
    stop = true;
  });
  std::vector<std::thread> readers;
  std::atomic<int> bad{0};
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&] {
      for (int i = 0; i < 4000 && !(stop && i > 100); ++i) {
        time_t t = 0;
        if (T::parse_token("<DAY>", &t) != 1 ||
            (t != a && t != b && t > 0 && std::llabs((long long)(t - time(nullptr))) > 5))
          ++bad;
      }
    });
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST_F(DateTrafoTest, SavedSectionRoundTrip) {
  T trafo(&map, path.c_str());
  ASSERT_EQ(trafo.make(ZodReporter::null()), 0);
  auto image = [](const T& t) {
    ZodFile counter;
    counter.scan();
    EXPECT_EQ(t.save(&counter), 0);
    std::vector<char> buf((size_t)counter.get_pos() + 16);
    ZodFile out;
    out.init_write(buf.data(), buf.size());
    EXPECT_EQ(t.save(&out), 0);
    buf.resize((size_t)out.get_pos());
    return buf;
  };
  std::vector<char> first = image(trafo);
  ASSERT_FALSE(first.empty());
  // Read from a copy aligned as a mapping would be.
  std::vector<long long> aligned(first.size() / 8 + 1);
  memcpy(aligned.data(), first.data(), first.size());
  ZodFile in;
  ASSERT_EQ(in.init_read(reinterpret_cast<const char*>(aligned.data()), (VInt)first.size()), 0);
  T back(nullptr, nullptr);
  ASSERT_EQ(back.read(&in), 0);
  EXPECT_EQ(back.numStrings, 8);
  EXPECT_EQ(image(back), first);
  // The read phrases still find their expressions.
  ASSERT_EQ(DimeDateMethod::set_ref_date("2021-01-31", nullptr), 0);
  time_t start = 0, end = 0;
  EXPECT_EQ(phrase_times(back, "yesterday", &start, &end), 1);
  EXPECT_EQ(ymd(start), "2021-01-30");
  // Every cut of the section fails cleanly.
  zod_test::ScopedCollect quiet;
  for (size_t cut = 0; cut < first.size(); cut += 7) {
    ZodFile part;
    ASSERT_EQ(part.init_read(reinterpret_cast<const char*>(aligned.data()), (VInt)cut), 0);
    T damaged(nullptr, nullptr);
    EXPECT_EQ(damaged.read(&part), -1) << cut;
  }
}

TEST(DateTrafo, StrftimeConversions) {
  EXPECT_TRUE(T::check_strftime("%Y-%m-%d %H:%M:%S %%"));
  EXPECT_TRUE(T::check_strftime("plain"));
  EXPECT_FALSE(T::check_strftime("%E"));
  EXPECT_FALSE(T::check_strftime("%Q"));
  EXPECT_FALSE(T::check_strftime("ends in %"));
}

}  // namespace
