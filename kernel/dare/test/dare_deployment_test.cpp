// A whole deployment made by the test: a generated person base (names by the
// edit-distance method; street, postcode and city by the automaton method;
// house number and date of birth by the edit-distance method), a session
// file whose main combination also reads the two names crosswise (so that
// swapped first and last names are found), a rule file and an ldb file. The
// data manager loads it, the session manager hands out a session, and
// searches with typos, missing fields and swapped names must find the true
// record; the categories of assess must follow the rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kernel/dare/dare_data_manager.h"
#include "kernel/dare/dare_session_support.h"
#include "kernel/dare/dare_ldb_file.h"
#include "kernel/dare/dare_result.h"
#include "kernel/dare/dare_session.h"
#include "kernel/dare/dare_session_manager.h"
#include "kernel/dare/test/dare_person_eval.h"
#include "kernel/zod/test/zod_test_support.h"

namespace {

using dare_test::PersonEvalBase;
using dare_test::PersonFieldSpec;
using dare_test::Rng;
using V = std::vector<std::string>;

// Base fields in this order (columns of the generated person lines).
const std::vector<PersonFieldSpec> kBaseFields = {
    {"FIRST", 0, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
    {"LAST", 1, "ADVANCED|CHANGING|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
    {"STREET", 2, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "AUTO", "", "-min_value 120 -max_edit 2"},
    {"HOUSE", 3, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
    {"POSTCODE", 4, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "AUTO", "", "-min_value 120 -max_edit 2"},
    {"CITY", 5, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "AUTO", "", "-min_value 120 -max_edit 2"},
    {"BIRTH", 6, "ADVANCED|OPTIMIZED|FULL|ORIGINAL", "EDIT", "-filter 0", "-min_value 120"},
};
constexpr int kNumBase = 7;
// Session fields: one per base field, then the names read crosswise.
constexpr int kNumSession = 9;

const V kSessionFile = {
    "RULE_FILE\trules.xml",
    "ASSESS_ID_FIELD\tlast",
    "FIELDS\t{",
    "\tfirst\t{", "\t\tBUILD_FIELD\tFIRST", "\t}",
    "\tlast\t{", "\t\tBUILD_FIELD\tLAST", "\t}",
    "\tstreet\t{", "\t\tBUILD_FIELD\tSTREET", "\t}",
    "\thouse\t{", "\t\tBUILD_FIELD\tHOUSE", "\t}",
    "\tpostcode\t{", "\t\tBUILD_FIELD\tPOSTCODE", "\t}",
    "\tcity\t{", "\t\tBUILD_FIELD\tCITY", "\t}",
    "\tbirth\t{", "\t\tBUILD_FIELD\tBIRTH", "\t}",
    "\tfirst_x\t{", "\t\tBUILD_FIELD\tLAST", "\t}",
    "\tlast_x\t{", "\t\tBUILD_FIELD\tFIRST", "\t}",
    "}",
    "COMBINATIONS\t{",
    "\tmain\t{", "\t\tFIXED_CONFIG\t{",
    "\t\t\tLOGIC\t(((first&last)|(first_x&last_x))&street&house&postcode&city&birth)",
    "\t\t}", "\t\tMIN_CONF\t150", "\t\tNUM_ALTS\t20", "\t}",
    "\tnames\t{", "\t\tFIXED_CONFIG\t{", "\t\t\tLOGIC\t(first&last)", "\t\t}",
    "\t\tMIN_CONF\t150", "\t\tNUM_ALTS\t50", "\t}",
    "}",
};

// EXACT for a perfect best record, MATCH from 220 on, SUGGEST for any
// suggestion, NONE without.
const char* kRules =
    "<?xml version=\"1.0\"?>\n"
    "<LVConfiguration zdversion=\"90.0\">\n<filters></filters>\n<rules>\n"
    "<rule name=\"exact\"><input>main()</input><acceptance class=\"record_min_qual\">255"
    "</acceptance><decision>EXACT</decision><otherwise>match</otherwise></rule>\n"
    "<rule name=\"match\"><input>main()</input><acceptance class=\"record_min_qual\">220"
    "</acceptance><decision>MATCH</decision><otherwise>any</otherwise></rule>\n"
    "<rule name=\"any\"><input>main()</input><acceptance class=\"min_num_records\">1"
    "</acceptance><decision>SUGGEST</decision><otherwise>NONE</otherwise></rule>\n"
    "</rules>\n</LVConfiguration>\n";

struct Deployment {
  PersonEvalBase persons{3000, 77, kBaseFields};
  zod_test::TempDir dir;
  std::string error;

  Deployment() {
    if (!persons.ok) {
      error = persons.error;
      return;
    }
    if (persons.base->dump(dir.file("persons.zdd").c_str(), nullptr) != 0) error = "dump failed";
    zod_test::spit(dir.file("person.ses"), zod_test::lines_text(kSessionFile));
    zod_test::spit(dir.file("cfg.rules.xml"), kRules);
    zod_test::spit(dir.file("persons.ldb"),
                   zod_test::lines_text({"main_zdd\tpersons.zdd", "ses\tperson.ses",
                                         "managed\tcfg.rules.xml"}));
  }
};

Deployment* deployment = nullptr;

class DeploymentTest : public testing::Test {
protected:
  static void SetUpTestSuite() { deployment = new Deployment(); }
  static void TearDownTestSuite() {
    delete deployment;
    deployment = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(deployment->error.empty()) << deployment->error;
    ASSERT_GE(ldb.read_from_file("persons.ldb", nullptr, deployment->dir.path().c_str()), 0);
    ASSERT_EQ(dm.load(&ldb, 1, deployment->dir.path().c_str(), 0, &manager, nullptr), 0)
        << rep.joined();
    const int id = manager.create_session("person", false, nullptr);
    ASSERT_GT(id, 0);
    session = manager.get_session(id, nullptr);
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(session->get_num_fields(), kNumSession);
  }

  static const PersonEvalBase& persons() { return deployment->persons; }

  // The record's values in every base field: records with equal values are
  // the same person for these tests.
  static std::string values_of(Large r) {
    std::string out;
    for (int f = 0; f < kNumBase; ++f) out += persons().joined(r, f) + ";";
    return out;
  }

  enum Missing { NONE_MISSING, SOME_MISSING, ONLY_NAMES };

  // A search for record r: its first value per field with `typos` (1 or 2,
  // drawn per field; 0 for none), fields other than the names left out as
  // `missing` says, the names swapped when asked.
  static std::unique_ptr<DareMultiQuery> query_of(Large r, Rng& rng, bool typos, bool swapped,
                                                  Missing missing) {
    V q(kNumBase);
    for (int f = 0; f < kNumBase; ++f) {
      const dare_test::FieldValues& v = persons().values[(size_t)f];
      if (v.count(r) == 0) continue;
      if (f >= 2 && (missing == ONLY_NAMES || (missing == SOME_MISSING && rng.below(5) == 0)))
        continue;
      q[(size_t)f] = v.value(r, 0);
      if (typos) q[(size_t)f] = dare_test::with_typos(q[(size_t)f], 1 + (int)rng.below(2), rng);
    }
    if (swapped) std::swap(q[0], q[1]);
    std::unique_ptr<DareMultiQuery> m(new DareMultiQuery(kNumSession));
    for (int f = 0; f < kNumSession; ++f) {
      const std::string& w = q[(size_t)(f < kNumBase ? f : f - kNumBase)];
      if (w.empty()) continue;
      m->set_query(f, w.c_str());
      m->set_mode(f, DastOptions::APPROX);
    }
    return m;
  }

  // Position of the first suggestion with r's values among the first `n`;
  // -1 when none.
  static int rank_of(const DastResult* res, Large r, int n) {
    const std::string want = values_of(r);
    for (int i = 0; res != nullptr && i < std::min(n, res->get_num_suggs()); ++i)
      if (values_of(res->get_sugg(i)->get_record_id()) == want) return i;
    return -1;
  }

  zod_test::CollectReporter rep;
  zod_test::ScopedCollect quiet;
  DastSessionManager manager{30, nullptr};
  DareDataManager dm{&rep};
  DareLdbFile ldb;
  DastSession* session = nullptr;
};

TEST_F(DeploymentTest, ExactValuesFindTheRecordFirst) {
  Rng rng(3);
  for (int k = 0; k < 30; ++k) {
    const Large r = 1 + rng.below((uint32_t)(persons().num_records() - 1));
    auto q = query_of(r, rng, false, false, NONE_MISSING);
    std::unique_ptr<DastResult> res(session->search(q.get(), 0));
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(rank_of(res.get(), r, 1), 0) << "record " << r;
    session->clear_all();
  }
}

TEST_F(DeploymentTest, TyposMissingFieldsAndSwappedNamesFindTheTrueRecord) {
  struct Case {
    const char* what;
    bool swapped;
    Missing missing;
    int first_pct;  // at least this share leads
  };
  // With the names alone, only the crosswise reading can find a swapped
  // person; with typos in both names, many persons share a close pair.
  const Case cases[] = {{"typos", false, NONE_MISSING, 85},
                        {"typos, fields missing", false, SOME_MISSING, 85},
                        {"typos, names swapped", true, NONE_MISSING, 85},
                        {"typos, names alone and swapped", true, ONLY_NAMES, 70}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rng rng(11);
    int first = 0, top5 = 0;
    const int n = 60;
    for (int k = 0; k < n; ++k) {
      const Large r = 1 + rng.below((uint32_t)(persons().num_records() - 1));
      auto q = query_of(r, rng, true, c.swapped, c.missing);
      std::unique_ptr<DastResult> res(session->search(q.get(), 0));
      ASSERT_NE(res, nullptr);
      const int rank = rank_of(res.get(), r, 5);
      first += rank == 0;
      top5 += rank >= 0;
      session->clear_all();
    }
    // One or two typos in every field of 3,000 persons: the true record
    // leads nearly always and is among the first five almost surely.
    EXPECT_GE(first * 100, n * c.first_pct) << first << " of " << n;
    EXPECT_GE(top5 * 100, n * 95) << top5 << " of " << n;
  }
}

TEST_F(DeploymentTest, AssessCategoriesFollowTheRules) {
  Rng rng(5);
  int seen[8] = {0};
  for (int k = 0; k < 40; ++k) {
    const Large r = 1 + rng.below((uint32_t)(persons().num_records() - 1));
    auto q = query_of(r, rng, k % 2 == 1, k % 4 == 3, NONE_MISSING);
    std::unique_ptr<DastResult> plain(session->search(q.get(), 0));
    ASSERT_NE(plain, nullptr);
    const int best = plain->get_num_suggs() > 0 ? plain->get_sugg(0)->get_quality() : -1;
    session->clear_all();
    std::unique_ptr<DastResult> res(session->assess(q.get()));
    ASSERT_NE(res, nullptr) << rep.joined();
    const DastResult::Category want = best == 255   ? DastResult::EXACT
                                      : best >= 220 ? DastResult::MATCH
                                      : best >= 0   ? DastResult::SUGGEST
                                                    : DastResult::NONE;
    EXPECT_EQ(res->get_category(), want) << "record " << r << " best quality " << best;
    ++seen[res->get_category()];
    session->clear_all();
  }
  // The exact searches decide EXACT; typos reach the lower rules.
  EXPECT_GT(seen[DastResult::EXACT], 0);
  EXPECT_GT(seen[DastResult::MATCH] + seen[DastResult::SUGGEST], 0);
}

}  // namespace
