// DATE re-evaluation queries: the rating of stored texts and records in
// every mode, the exchanged-date penalty, the maximum of a date and a string
// query, agreement with the recall's own rating, and threads.
#include <gtest/gtest.h>

#include <thread>

#include "kernel/dime/dime_date_query.h"
#include "kernel/dime/test/dime_date_support.h"
#include "kernel/tera/tera_query.h"

namespace {

using namespace dime_date_test;

// A query object that is released at the end of the scope.
struct Q {
  explicit Q(TeraQuery* query) : q(query) { EXPECT_NE(q, nullptr); }
  ~Q() {
    if (q != nullptr) q->unref();
  }
  TeraQuery* operator->() const { return q; }
  TeraQuery* q;
};

TEST(DateQuery, RelationsOfOpenEndedModes) {
  auto m = build({{"2021-1-1", 1}, {"2020-5-1", 2}});
  Q complete(m->eval(DastOptions::COMPLETE, "2020-06-01", nullptr));
  EXPECT_EQ(complete->compare("2021-01-01"), 255);
  EXPECT_EQ(complete->compare("2020-05-01"), 224);
  EXPECT_EQ(complete->compare((Large)1), 255);
  EXPECT_EQ(complete->compare((Large)2), 224);
  Q detect(m->eval(DastOptions::DETECT, "2020-06-01", nullptr));
  EXPECT_EQ(detect->compare("2020-05-01"), 255);
  EXPECT_EQ(detect->compare("2021-01-01"), 41);
  Q approx(m->eval(DastOptions::APPROX, "2020-06-01", nullptr));
  EXPECT_EQ(approx->compare("2020-06-03"), 253);
  EXPECT_EQ(approx->compare("2020-05-01"), 224);
  EXPECT_EQ(approx->compare(""), 0);
  EXPECT_EQ(approx->compare("nodate"), 0);
  // A leading '-' is DETECT whatever the mode.
  Q minus(m->eval(DastOptions::APPROX, "-2020-06-01", nullptr));
  EXPECT_EQ(minus->compare("2020-05-01"), 255);
}

TEST(DateQuery, FarDatesRateByTheRecallRule) {
  // The recall finds a date 1,000 days away under LOG at 244; so does eval.
  auto m = build({{"2020-6-1", 1}, {"2023-2-25", 2}}, "", "-dist LOG");
  Hits h = hits(m.get(), "2020-6-1", DastOptions::APPROX);
  ASSERT_EQ(h.count(2), 1u);
  Q approx(m->eval(DastOptions::APPROX, "2020-6-1", nullptr));
  EXPECT_EQ(approx->compare("2023-2-25"), h[2]);
  EXPECT_EQ(approx->compare((Large)2), h[2]);
  EXPECT_EQ(DimeDateMethod::approx_quality(1000, DimeDateRecallOptions::LOG, 1.0f), 244);
  EXPECT_EQ(DimeDateMethod::approx_quality(300, DimeDateRecallOptions::LINEAR, 1.0f), 0);
  EXPECT_EQ(DimeDateMethod::approx_quality(300, DimeDateRecallOptions::LINEAR, 0.5f), 105);
  EXPECT_EQ(DimeDateMethod::approx_quality(0x7FFFFF, DimeDateRecallOptions::LOG, 1.0f), 0);
}

TEST(DateQuery, EveryRecordRatesAsTheRecallRatedIt) {
  std::vector<std::pair<std::string, Large>> lines;
  for (Large i = 0; i < 200; ++i) {
    const int year = 2018 + (int)(i % 4), month = 1 + (int)(i * 7 % 12), day = 1 + (int)(i * 13 % 28);
    lines.push_back({std::to_string(year) + "-" + std::to_string(month) + "-" + std::to_string(day), i});
  }
  for (const char* options : {"", "-dist LOG -min_value 210", "-dist SQUARED -min_value 120"}) {
    auto m = build(lines, "", options);
    for (const char* query : {"2019-6-1", "2020-2-29", "2021-12-31"}) {
      Q q(m->eval(DastOptions::APPROX, query, nullptr));
      for (const auto& [id, quality] : hits(m.get(), query, DastOptions::APPROX)) {
        EXPECT_EQ(q->compare(id), quality) << options << " " << query << " " << id;
        EXPECT_EQ(q->compare(lines[id].first.c_str()), quality);
      }
    }
  }
}

TEST(DateQuery, SwitchedDateIsPenalised) {
  auto m = build({{"4.3.2020", 1}}, "-mode OFFICIAL_EUR", "-switched");
  Q q(m->eval(DastOptions::APPROX, "03.04.2020", nullptr));
  EXPECT_EQ(q->compare("4.3.2020"), 235);
  EXPECT_EQ(q->compare("3.4.2020"), 255);
  auto plain = build({{"4.3.2020", 1}}, "-mode OFFICIAL_EUR");
  Q p(plain->eval(DastOptions::APPROX, "03.04.2020", nullptr));
  EXPECT_EQ(p->compare("4.3.2020"), 225);
}

TEST(DateQuery, NegativePenaltyNeverRatesAboveAMatch) {
  auto m = build({{"4.3.2020", 1}, {"3.4.2020", 2}}, "-mode OFFICIAL_EUR", "-switched -switch_penalty -30");
  Q q(m->eval(DastOptions::APPROX, "03.04.2020", nullptr));
  EXPECT_EQ(q->compare("4.3.2020"), 255);
  EXPECT_EQ(q->compare("5.3.2020"), 255);
  EXPECT_EQ(q->compare("20.4.2020"), 238);
  for (const auto& [id, quality] : hits(m.get(), "03.04.2020", DastOptions::APPROX)) EXPECT_LE(quality, 255) << id;
  auto s = build({{"4.3.2020", 1}}, "-mode OFFICIAL_EUR", "-switched -switch_penalty -30 -smth STRING");
  for (const auto& [id, quality] : hits(s.get(), "03.04.2020", DastOptions::APPROX)) EXPECT_LE(quality, 255) << id;
}

TEST(DateQuery, RecordsWithoutDates) {
  auto m = build({{"2020-6-1", 1}, {"nodate", 2}});
  Q q(m->eval(DastOptions::APPROX, "2020-06-01", nullptr));
  EXPECT_EQ(q->compare((Large)1), 255);
  EXPECT_EQ(q->compare((Large)2), -1);
  auto no_mapping = build({{"2020-6-1", 1}}, "", "", FIELD_INDEXED);
  Q n(no_mapping->eval(DastOptions::APPROX, "2020-06-01", nullptr));
  EXPECT_EQ(n->compare((Large)1), -2);
  Q range(m->eval(DastOptions::APPROX, "2020-5-1;2020-7-1", nullptr));
  EXPECT_EQ(range->compare((Large)1), 255);
  EXPECT_EQ(range->compare((Large)2), -1);
}

TEST(DateQuery, MaxQueryDecidesPerRecord) {
  auto m = build({{"2020-6-1", 1}, {"nodate", 2}, {"2020-6-2", 3}}, "", "-smth STRING_TIME");
  Q q(m->eval(DastOptions::APPROX, "2020-06-01", nullptr));
  ASSERT_NE(dynamic_cast<MaxQuery*>(q.q), nullptr);
  // The string query rates no records: every record is left to its text.
  EXPECT_EQ(q->compare((Large)2), -2);
  EXPECT_EQ(q->compare("2020-6-2"), 254);
  // Two date queries: a record without date gives -2 for itself only.
  MaxQuery both(new DateQuery(DimeDateMethod::make_time(1, 6, 2020), 0, m.get(), &m->recallOpts, nullptr),
                new DateQuery(DimeDateMethod::make_time(3, 6, 2020), 0, m.get(), &m->recallOpts, nullptr));
  EXPECT_EQ(both.compare((Large)1), 255);
  EXPECT_EQ(both.compare((Large)2), -2);
  EXPECT_EQ(both.compare((Large)3), 254);
  EXPECT_EQ(both.compare((Large)1), 255);
  MaxQuery none(nullptr, nullptr);
  EXPECT_EQ(none.compare("2020-6-1"), 0);
  EXPECT_EQ(none.compare((Large)1), -2);
}

TEST(DateQuery, ExactTextsOfOneDate) {
  auto m = build({{"3.5.2020", 1}}, "-mode OFFICIAL_EUR");
  for (const char* query : {"2020-05-03", "3.5.2020"}) {
    Q q(m->eval(DastOptions::EXACT, query, nullptr));
    EXPECT_EQ(q->compare("2020-05-03"), 255) << query;
    EXPECT_EQ(q->compare("3.5.2020"), 255) << query;
    EXPECT_EQ(q->compare("4.5.2020"), 0) << query;
    EXPECT_EQ(q->compare((Large)1), -2);
  }
  // A query that is no date matches nothing, not every other non-date.
  Q bad(m->eval(DastOptions::EXACT, "hello", nullptr));
  EXPECT_EQ(bad->compare("world"), 0);
  EXPECT_STREQ(static_cast<DateExact*>(bad.q)->queryBuf, "---");
}

TEST(DateQuery, ModesWithoutComparisonRateZero) {
  auto m = build({{"2020-6-1", 1}});
  for (DastOptions::Call mode : {DastOptions::ARRAYOP, DastOptions::DETECT1, DastOptions::EMPTY}) {
    Q q(m->eval(mode, "2020-06-01", nullptr));
    EXPECT_EQ(q->compare("2020-06-01"), 0) << mode;
    EXPECT_EQ(q->compare((Large)1), 0) << mode;
  }
  // DETECT0 is a range query.
  Q d0(m->eval(DastOptions::DETECT0, "2020-5-1;2020-7-1", nullptr));
  EXPECT_EQ(d0->compare("2020-06-01"), 255);
}

TEST(DateQuery, PenQueryOrder) {
  auto m = build({{"2020-6-1", 1}});
  PenQuery missing(new DateQuery(1, 0, m.get(), &m->recallOpts, nullptr), nullptr, 20);
  EXPECT_EQ(missing.compare("2020-6-1"), 0);
  EXPECT_EQ(missing.compare((Large)1), -2);
}

TEST(DateQuery, EightThreadsEqualOne) {
  Lines lines;
  for (Large i = 0; i < 100; ++i)
    lines.push_back({"2020-" + std::to_string(1 + i % 12) + "-" + std::to_string(1 + i % 28), i});
  auto m = build(lines, "", "-switched -smth STRING_TIME");
  const std::vector<std::pair<DastOptions::Call, const char*>> queries = {
      {DastOptions::APPROX, "2020-06-01"}, {DastOptions::COMPLETE, "2020-3-3"},
      {DastOptions::EXACT, "2020-5-5"},    {DastOptions::APPROX, "2020-1-1;2020-3-1"},
      {DastOptions::DETECT, "05.06.2020"}};
  auto ratings = [&] {
    std::vector<int> out;
    for (const auto& [mode, text] : queries) {
      TeraQuery* q = m->eval(mode, text, nullptr);
      for (const auto& [t, id] : lines) {
        out.push_back(q->compare(t.c_str()));
        out.push_back(q->compare(id));
      }
      q->unref();
    }
    return out;
  };
  const std::vector<int> single = ratings();
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      ZodThreadSafe registered;
      for (int round = 0; round < 3; ++round) mismatches[(size_t)t] += ratings() != single;
    });
  for (auto& th : threads) th.join();
  for (int n : mismatches) EXPECT_EQ(n, 0);
}

}  // namespace
