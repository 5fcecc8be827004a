// A session field with a query transformation and a query of many
// '|'-separated parts: up to 255 parts are transformed one by one; more are
// refused, and the search fails with the reason rather than go on without
// the field (which rated records matching the other fields as perfect).
#include "kernel/dare/dare_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/dare/dare_result.h"
#include "kernel/dare/test/dare_person_eval.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/zod/test/zod_test_support.h"

namespace {

using dare_test::PersonEvalBase;
using dare_test::PersonFieldSpec;
using V = std::vector<std::string>;

constexpr int kNumFields = 4;
constexpr int kCity = 3;

const V kConfig = {
    "FIELDS\t{",
    "\tfirst\t{", "\t\tBUILD_FIELD\tFIRST", "\t}",
    "\tlast\t{", "\t\tBUILD_FIELD\tLAST", "\t}",
    "\tstreet\t{", "\t\tBUILD_FIELD\tSTREET", "\t}",
    "\tcity\t{", "\t\tBUILD_FIELD\tCITY", "\t}",
    "}",
    "COMBINATIONS\t{",
    "\tmain\t{", "\t\tFIXED_CONFIG\t{", "\t\t\tLOGIC\t(first&last&street&city)", "\t\t}",
    "\t\tMIN_CONF\t0", "\t\tNUM_ALTS\t50", "\t}",
    "}",
};

class QueryPartsTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    persons = new PersonEvalBase(
        300, 17,
        std::vector<PersonFieldSpec>{
            {"FIRST", 0, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 0"},
            {"LAST", 1, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 0"},
            {"STREET", 2, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 0"},
            {"CITY", 5, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 0"}});
  }
  static void TearDownTestSuite() {
    delete persons;
    persons = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(persons->ok) << persons->error; }

  std::unique_ptr<DastSession> session() {
    std::unique_ptr<DastSession> s(new DastSession(persons->base, false));
    zod_test::CollectReporter rep;
    EXPECT_EQ(s->config_session(zod_test::lines_text(kConfig).c_str(), &rep), 0) << rep.joined();
    EXPECT_EQ(s->set_query_transform("city", TeraTransform::factory("USE_PREFIX_3", nullptr)), 0);
    return s;
  }

  // A record with a value in every field.
  static Large full_record() {
    for (Large r = 1; r < persons->num_records(); ++r) {
      bool full = true;
      for (int f = 0; f < kNumFields; ++f) full = full && persons->values[(size_t)f].count(r) > 0;
      if (full) return r;
    }
    return 0;
  }

  // The record's own values in every field but the city, which gets `city`.
  static std::unique_ptr<DareMultiQuery> query_of(Large r, const std::string& city) {
    std::unique_ptr<DareMultiQuery> q(new DareMultiQuery(kNumFields));
    for (int f = 0; f < kNumFields; ++f) {
      std::string w = f == kCity ? city : persons->values[(size_t)f].value(r, 0);
      q->set_query(f, w.c_str());
      q->set_mode(f, DastOptions::APPROX);
    }
    return q;
  }

  // The record's quality in a search, or -1 when it is not suggested (the
  // search failing gives -2).
  static int quality_of(DastSession* s, Large r, const std::string& city) {
    auto q = query_of(r, city);
    std::unique_ptr<DastResult> res(s->search(q.get(), 0));
    if (res == nullptr) return -2;
    for (int i = 0; i < res->get_num_suggs(); ++i)
      if (res->get_sugg(i)->get_record_id() == r) return res->get_sugg(i)->get_quality();
    return -1;
  }

  // n parts that match no city ("xq0" ... after the 3-byte prefix).
  static std::string parts(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? "|" : "") + std::string("xq") + std::to_string(i % 10) + "zz";
    return s;
  }

  zod_test::ScopedCollect quiet;
  static PersonEvalBase* persons;
};

PersonEvalBase* QueryPartsTest::persons = nullptr;

// 255 parts rate the record below 255 on a city it does not have; 256
// parts once dropped the field and rated it 255. Now they fail the search
// with a warning, and the next search of the session works again.
TEST_F(QueryPartsTest, TooManyPartsFailTheSearchInsteadOfDroppingTheField) {
  Large r = full_record();
  ASSERT_GT(r, 0u);
  auto s = session();
  // The record is found through its own city (its first three letters).
  ASSERT_GE(quality_of(s.get(), r, persons->values[kCity].value(r, 0)), 0);
  const int q255 = quality_of(s.get(), r, parts(255));
  ASSERT_GE(q255, 0);
  EXPECT_LT(q255, 255);
  for (int n : {256, 300}) {
    zod_test::ScopedCollect warned;
    EXPECT_EQ(quality_of(s.get(), r, parts(n)), -2) << n << " parts";
    EXPECT_TRUE(warned.collect.has("Query of session field 'city' has " + std::to_string(n) +
                                   " parts separated by '|'; at most 255 are allowed"))
        << warned.collect.joined();
    EXPECT_EQ(quality_of(s.get(), r, parts(255)), q255) << "after " << n << " parts";
  }
}

}  // namespace
