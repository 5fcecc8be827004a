// Session configuration: texts read over a generated person base into
// fields, combinations, sort order and settings; the keyword and block edge
// cases as tables; clones that outlive their template; combination switches,
// reordering, sort preparation and the field properties.
#include "kernel/dare/dare_session_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kernel/dare/dare_combination.h"
#include "kernel/dare/dare_field.h"
#include "kernel/dare/dare_session_external.h"
#include "kernel/dare/dare_session_field.h"
#include "kernel/dare/dare_session_sort.h"
#include "kernel/dare/dare_session_support.h"
#include "kernel/dare/dare_tolve_config.h"
#include "kernel/dare/dare_result.h"
#include "kernel/dast/dast_base_recall.h"
#include "kernel/dast/dast_info_list.h"
#include "kernel/dast/test/dast_person_base.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_trace.h"

namespace {

using dast_test::BuiltPersons;
using V = std::vector<std::string>;

// Lines joined with "\n".
const std::vector<std::string> kFields = {
    "FIELDS\t{",        "\tfirst\t{",      "\t\tBUILD_FIELD\tFIRST", "\t}",
    "\tlast\t{",        "\t\tBUILD_FIELD\tLAST", "\t\tSHOW_ALIAS\tbest", "\t}",
    "\tcity\t{",        "\t\tBUILD_FIELD\tCITY", "\t}",
    "\tctl\t{",         "\t}",
    "}",
};

const std::vector<std::string> kCombinations = {
    "COMBINATIONS\t{",
    "\tmain\t{", "\t\tFIXED_CONFIG\t{", "\t\t\tLOGIC\t(first&last&city)", "\t\t\tFIELDS\t{",
    "\t\t\t\tlast\t{", "\t\t\t\t\tWEIGHT\t30", "\t\t\t\t}", "\t\t\t}", "\t\t}", "\t\tMIN_CONF\t150", "\t}",
    "\tother\t{", "\t\tFIXED_CONFIG\t{", "\t\t\tLOGIC\t(last&city)", "\t\t\tFIELDS\t{",
    "\t\t\t\tcity\t{", "\t\t\t\t\tWEIGHT\t250", "\t\t\t\t}", "\t\t\t}", "\t\t}", "\t}",
    "\tthird\t{", "\t\tFIXED_CONFIG\t{", "\t\t\tLOGIC\t(first)", "\t\t}", "\t}",
    "}",
};

const std::vector<std::string> kSortOrder = {
    "SORT_ORDER\t{",
    "\t{", "\t\tFIELD_NAME\tlast", "\t\tCRITERION\tQUALITY", "\t}",
    "\t{", "\t\tFIELD_NAME\tcity", "\t\tCRITERION\tREVERSE", "\t}",
    "}",
};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class SessionConfigTest : public testing::Test {
protected:
  static void SetUpTestSuite() { persons = new BuiltPersons(300, 17); }
  static void TearDownTestSuite() {
    delete persons;
    persons = nullptr;
  }

  void SetUp() override { ASSERT_TRUE(persons->built); }

  // A new configuration of `text`; its answer in `rc`.
  std::unique_ptr<DareSessionConfig> configure(const std::string& text, int* rc,
                                               ZodReporter* rep = ZodReporter::null()) {
    std::unique_ptr<DareSessionConfig> c(new DareSessionConfig(persons->base));
    *rc = c->config_session(text.c_str(), rep);
    return c;
  }

  std::unique_ptr<DareSessionConfig> standard() {
    int rc = 0;
    auto c = configure(zod_test::lines_text(V{"# a person session", "RUNTIME\t2500 ", "RANDOM\tSORT"} + kFields +
                             V{"# between blocks"} + kCombinations + kSortOrder),
                       &rc);
    EXPECT_EQ(rc, 0);
    return c;
  }

  static BuiltPersons* persons;
};

BuiltPersons* SessionConfigTest::persons = nullptr;

TEST_F(SessionConfigTest, ReadsFieldsCombinationsAndSortOrder) {
  auto c = standard();
  EXPECT_EQ(c->runTime, 2500);
  EXPECT_EQ(c->randomMode, DareSessionSort::SORT);
  ASSERT_EQ(c->get_num_fields(), 4);
  const char* names[] = {"first", "last", "city", "ctl"};
  const int bases[] = {dast_test::FIRST, dast_test::LAST, dast_test::CITY, -1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(c->get_field_name(i), names[i]);
    EXPECT_EQ(c->get_field_index(names[i]), i);
    EXPECT_EQ(c->get_session_field(i)->get_array_id(), i);
    EXPECT_EQ(c->get_related_index(names[i]), bases[i]);
  }
  ASSERT_EQ(c->numCombinations, 3);
  EXPECT_EQ(c->activeCombination, c->get_default_combination());
  EXPECT_EQ(c->get_combi_id("other"), 1);
  EXPECT_EQ(c->get_combination(1), c->get_combination("other"));
  EXPECT_EQ(c->get_combination(3), nullptr);
  EXPECT_EQ(c->get_combination(-1), nullptr);
  EXPECT_STREQ(c->get_logic(), "(first&last&city)");
  EXPECT_EQ(c->get_default_combination()->get_num_fields(), 4);
  EXPECT_EQ(c->get_default_combination()->get_field_weight(1), 30);
  EXPECT_EQ(c->get_default_combination()->get_min_conf(), 150);
  // Logic ids from the default combination's logic; the control field has none.
  const DareLogicConfig* logic = c->get_default_combination()->get_logic_config();
  for (int i = 0; i < 3; ++i) {
    EXPECT_GE(c->get_session_field(i)->get_logic_id(), 0);
    EXPECT_EQ(c->get_session_field(i)->get_logic_id(), logic->get_logic_id(names[i]));
  }
  EXPECT_EQ(c->get_session_field(3)->get_logic_id(), -1);
  ASSERT_EQ(c->numSortFields, 2);
  EXPECT_EQ(c->sortFields[0], 1);
  EXPECT_EQ(c->sortModes[0], DareSessionConfig::QUALITY);
  EXPECT_EQ(c->sortFields[1], 2);
  EXPECT_EQ(c->sortModes[1], DareSessionConfig::REVERSE);
}

TEST_F(SessionConfigTest, ControlFieldIsContextOnly) {
  auto c = standard();
  const DareSessionField* ctl = c->get_session_field("ctl");
  ASSERT_NE(ctl, nullptr);
  EXPECT_TRUE(ctl->is_control_field());
  EXPECT_EQ(ctl->get_reeval_mode(), DareSessionFieldConfig::PRIMARY_ONLY);
  EXPECT_STREQ(c->get_field_method("ctl"), "CONTEXT");
  EXPECT_EQ(c->get_session_field("first")->get_reeval_mode(), DareSessionFieldConfig::ON_DEMAND);
  EXPECT_EQ(c->get_field_properties("ctl"), 0);
  // Only the three option bits can reach a control field.
  int rc = 0;
  auto d = configure(zod_test::lines_text(V{"FIELDS\t{", "ctl\t{", "NO_SELECT\t1", "SHOW_ALIAS\tNONE", "}", "}",
                            "COMBINATIONS\t{", "c\t{", "}", "}"}),
                     &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(d->get_field_properties(0), DareSessionConfig::NO_SELECT | DareSessionConfig::NO_SUGGEST);
}

// A global line before a minimal valid configuration.
struct GlobalCase {
  const char* line;
  int rc;             // of config_session
  const char* thrown; // condition of the exception, or null
  int runTime;
  int randomMode;
};

TEST_F(SessionConfigTest, GlobalKeywords) {
  const GlobalCase cases[] = {
      {"RUNTIME\t2500 ", 0, nullptr, 2500, 0},
      {"RUNTIME\t2500\t ", 0, nullptr, 2500, 0},
      {"runtime\t0", 0, nullptr, 0, 0},
      {"RUNTIME\t-5", 0, nullptr, -5, 0},
      {"RUNTIME\t25s", 0, "wrong value type", 0, 0},
      {"RUNTIME\t", 0, "wrong value type", 0, 0},
      {"RUNTIME", 0, "wrong value type", 0, 0},
      {"RUNTIME\t99999999999", 0, "wrong value type", 0, 0},
      {"RANDOM\tsort", 0, nullptr, 10000, 0},
      {"RANDOM\tSORT", 0, nullptr, 10000, 3},
      {"Random\tSHUFFLE", 0, nullptr, 10000, 2},
      {"RANDOM\tROUND_ROBIN", 0, nullptr, 10000, 1},
      {"RANDOM\tKEEP_ORDER", 0, nullptr, 10000, 0},
      {"RANDOM\tSORT ", 0, nullptr, 10000, 0},
      {"FOO\tbar", -1, nullptr, 10000, 0},
      {"}", -1, nullptr, 10000, 0},
      {"#RANDOM\tSORT", 0, nullptr, 10000, 0},
  };
  for (const GlobalCase& gc : cases) {
    std::string text = zod_test::lines_text(V{gc.line} + kFields + kCombinations);
    std::unique_ptr<DareSessionConfig> c(new DareSessionConfig(persons->base));
    zod_test::CollectReporter rep;
    zod_test::ScopedCollect errors;  // zod_error lines
    if (gc.thrown) {
      try {
        c->config_session(text.c_str(), &rep);
        ADD_FAILURE() << "no exception for " << gc.line;
      } catch (const ZodException& e) {
        EXPECT_STREQ(e.get_cond(), gc.thrown) << gc.line;
        EXPECT_STREQ(e.get_info(), " for global value RUNTIME\n") << gc.line;
      }
      continue;
    }
    EXPECT_EQ(c->config_session(text.c_str(), &rep), gc.rc) << gc.line;
    EXPECT_EQ(c->runTime, gc.runTime) << gc.line;
    EXPECT_EQ(c->randomMode, gc.randomMode) << gc.line;
    if (gc.rc < 0) {
      EXPECT_TRUE(rep.has("in session config string")) << gc.line;
    }
  }
}

TEST_F(SessionConfigTest, MissingRunTimeValueThrowsThroughDirectCall) {
  DareSessionConfig c(persons->base);
  try {
    c.config_global_keyword("RUNTIME", nullptr, nullptr, ZodReporter::null());
    ADD_FAILURE() << "no exception";
  } catch (const ZodException& e) {
    EXPECT_STREQ(e.get_cond(), "missing value");
  }
}

TEST_F(SessionConfigTest, StringSettings) {
  int rc = 0;
  auto c = configure(zod_test::lines_text(V{"RULE_FILE\trules.xml", "SCRIPT\tfind_it", "ASSESS_ID_FIELD\tlast"} + kFields +
                           kCombinations),
                     &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_STREQ(c->ruleFile, "rules.xml");
  EXPECT_STREQ(c->scriptSearchFunction, "find_it");
  EXPECT_STREQ(c->assessIdField, "last");
  auto d = configure(zod_test::lines_text(V{"SCRIPT"} + kFields + kCombinations), &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(d->scriptSearchFunction, nullptr);
}

// Texts that must fail, with a message that says why.
struct FailCase {
  const char* what;
  std::vector<std::string> rows;
  const char* message;  // part of a reported text, or null
};

TEST_F(SessionConfigTest, RefusedTexts) {
  const std::vector<std::string> comb = {"COMBINATIONS\t{", "c\t{", "}", "}"};
  const std::vector<std::string> one_field = {"FIELDS\t{", "a\t{", "BUILD_FIELD\tLAST", "}", "}"};
  const FailCase cases[] = {
      {"first line empty", V{""} + kFields + kCombinations, nullptr},
      {"no combination", kFields, nullptr},
      {"flexform default", one_field + V{"COMBINATIONS\t{", "c\t{", "FLEX_CONFIG\t{", "}", "}", "}"},
       "No logic string in session configuration given"},
      {"sort order before fields",
       V{"SORT_ORDER\t{", "{", "FIELD_NAME\ta", "}", "}"} + one_field + comb, nullptr},
      {"second sort order",
       one_field + comb +
           V{"SORT_ORDER\t{", "{", "FIELD_NAME\ta", "}", "}", "SORT_ORDER\t{", "}"},
       "Cannot configure sort order: There are already sort fields configured"},
      {"unknown criterion", one_field + V{"SORT_ORDER\t{", "{", "CRITERION\tquality", "}", "}"},
       "Unknown sort criterion: 'quality'"},
      {"unknown sort keyword", one_field + V{"SORT_ORDER\t{", "{", "ORDER\tx", "}", "}"},
       "Unrecognized keyword in session configuration of sort order: ORDER"},
      {"criterion without field", one_field + V{"SORT_ORDER\t{", "{", "CRITERION\tQUALITY", "}", "}"},
       "Sort criterion without FIELD_NAME"},
      {"ends inside FIELDS", V{"FIELDS\t{", "a\t{", "}"}, "ended inside the block 'FIELDS'"},
      {"ends inside a field", V{"FIELDS\t{", "a\t{", "BUILD_FIELD\tLAST"}, nullptr},
      {"ends inside COMBINATIONS", one_field + V{"COMBINATIONS\t{", "c\t{", "}"},
       "ended inside the block 'COMBINATIONS'"},
      {"ends inside SORT_ORDER", one_field + comb + V{"SORT_ORDER\t{", "{", "FIELD_NAME\ta", "}"},
       "ended inside the block 'SORT_ORDER'"},
      {"unknown build field", V{"FIELDS\t{", "a\t{", "BUILD_FIELD\tNOPE", "}", "}"} + comb,
       "Cannot set build field 'NOPE' for session field 'a'"},
      {"unknown field keyword", V{"FIELDS\t{", "a\t{", "WEIGHT\t3", "}", "}"} + comb,
       "Illegal keyword 'WEIGHT' in session field (a) configuration string"},
      {"field without name", V{"FIELDS\t{", "\t\t", "}", "}"} + comb, "Session field without a name"},
  };
  for (const FailCase& fc : cases) {
    zod_test::CollectReporter rep;
    zod_test::ScopedCollect errors;  // zod_error lines
    int rc = 0;
    auto c = configure(zod_test::lines_text(fc.rows), &rc, &rep);
    EXPECT_EQ(rc, -1) << fc.what;
    if (fc.message) {
      EXPECT_TRUE(rep.has(fc.message)) << fc.what << ": " << rep.joined();
    }
  }
  DareSessionConfig c(persons->base);
  EXPECT_EQ(c.config_session(nullptr, ZodReporter::null()), -1);
  EXPECT_EQ(c.config_session("", ZodReporter::null()), -1);
}

TEST_F(SessionConfigTest, MoreThan128SortCriteriaAreRefused) {
  for (int n : {128, 129}) {
    std::vector<std::string> rows = kFields + kCombinations + V{"SORT_ORDER\t{"};
    for (int i = 0; i < n; ++i) rows = rows + V{"{", "FIELD_NAME\tfirst", "}"};
    rows.push_back("}");
    zod_test::CollectReporter rep;
    zod_test::ScopedCollect errors;
    int rc = 0;
    auto c = configure(zod_test::lines_text(rows), &rc, &rep);
    EXPECT_EQ(rc, n == 128 ? 0 : -1) << n;
    EXPECT_EQ(c->numSortFields, n == 128 ? 128 : 0);
    if (n == 129) {
      EXPECT_TRUE(rep.has("more than 128 sort criteria"));
    }
  }
}

TEST_F(SessionConfigTest, CommentsOnlyAtTopLevel) {
  int rc = 0;
  auto c = configure(zod_test::lines_text(V{"# one", "FIELDS\t{", "#x\t{", "}", "a\t{", "}", "}", "# two", "COMBINATIONS\t{", "# c\t{", "}", "}"}), &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(c->get_num_fields(), 2);
  EXPECT_STREQ(c->get_field_name(0), "#x");
  EXPECT_STREQ(c->get_default_combination()->get_name(), "# c");
}

TEST_F(SessionConfigTest, TabsAreOptionalInBlocks) {
  int rc = 0;
  auto c = configure(zod_test::lines_text(V{"FIELDS", "a", "BUILD_FIELD\tCITY", "}", "b", "}", "}", "COMBINATIONS", "m",
                            "FIXED_CONFIG", "LOGIC\t(a&b)", "}", "}", "}"}),
                     &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(c->get_num_fields(), 2);
  EXPECT_EQ(c->get_related_index("a"), dast_test::CITY);
  EXPECT_STREQ(c->get_logic(), "(a&b)");
}

TEST_F(SessionConfigTest, CombinationLines) {
  int rc = 0;
  auto c = configure(zod_test::lines_text(kFields + V{
                                         "COMBINATIONS\t{", "skipped\t{}", "m\t{", "MIN_CONF\t111", "}", "n\t{", "}",
                                         "m\t{", "MAX_DIST\t7", "}", "}"}),
                     &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(c->numCombinations, 2);
  EXPECT_EQ(c->get_combi_id("skipped"), -1);
  // A name given twice configures the same combination again.
  EXPECT_EQ(c->get_combination("m")->get_min_conf(), 111);
  EXPECT_EQ(c->get_combination("m")->get_max_dist(), 7);
  EXPECT_EQ(c->get_combination("n")->get_id(), 1);
  EXPECT_EQ(c->get_combination("n")->get_num_fields(), 4);
}

TEST_F(SessionConfigTest, SecondFieldsBlockStartsAfresh) {
  int rc = 0;
  auto c = configure(zod_test::lines_text(kFields + kCombinations + kSortOrder +
                           V{"FIELDS\t{", "x\t{", "}", "y\t{", "BUILD_FIELD\tLAST", "}", "}"}),
                     &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(c->get_num_fields(), 2);
  EXPECT_EQ(c->numSortFields, 0);  // criteria named fields of the old list
  EXPECT_STREQ(c->get_field_name(1), "y");
  // Every combination names the new fields at their positions.
  EXPECT_STREQ(c->get_combination(0)->get_field_name(0), "x");
  EXPECT_STREQ(c->get_combination(0)->get_field_name(1), "y");
}

TEST_F(SessionConfigTest, FieldBlockOptions) {
  struct Case {
    std::vector<std::string> rows;
    int quality_cands;  // -1: not checked
    int empty_qual;     // -1: not checked
  };
  const Case cases[] = {
      {{"CONTROL_CANDS\tVALUES"}, 1, -1},
      {{"CONTROL_CANDS\tvalues"}, 0, -1},
      {{"DEF_VALUE\t7"}, -1, 7},
      {{"DEF_VALUE\t0"}, -1, 0},
      {{"DEF_VALUE\t256"}, -1, 0},
  };
  for (const Case& cs : cases) {
    int rc = 0;
    auto c = configure(zod_test::lines_text(V{"FIELDS\t{", "a\t{", "BUILD_FIELD\tLAST"} + cs.rows +
                             V{"}", "}", "COMBINATIONS\t{", "c\t{", "}", "}"}),
                       &rc);
    ASSERT_EQ(rc, 0) << cs.rows[0];
    const DareSessionField* f = c->get_session_field(0);
    if (cs.quality_cands >= 0) {
      EXPECT_EQ(f->is_quality_cands(), cs.quality_cands == 1) << cs.rows[0];
    }
    if (cs.empty_qual >= 0) {
      EXPECT_EQ(f->get_primary()->get_empty_qual(), cs.empty_qual) << cs.rows[0];
    }
  }
}

TEST_F(SessionConfigTest, FieldBeyond128Throws) {
  for (int n : {128, 129}) {
    std::vector<std::string> rows = {"FIELDS\t{"};
    for (int i = 0; i < n; ++i) rows = rows + V{"f" + std::to_string(i) + "\t{", "}"};
    rows = rows + V{"}"} + V{"COMBINATIONS\t{", "c\t{", "}", "}"};
    std::unique_ptr<DareSessionConfig> c(new DareSessionConfig(persons->base));
    if (n == 128) {
      EXPECT_EQ(c->config_session(zod_test::lines_text(rows).c_str(), ZodReporter::null()), 0);
      EXPECT_EQ(c->get_num_fields(), 128);
      EXPECT_EQ(c->get_session_field(127)->get_array_id(), 127);
      continue;
    }
    try {
      c->config_session(zod_test::lines_text(rows).c_str(), ZodReporter::null());
      ADD_FAILURE() << "no exception";
    } catch (const ZodException& e) {
      EXPECT_STREQ(e.get_cond(), "Field index out of range");
      EXPECT_STREQ(e.get_info(), "Array-ID: 128");
    }
    EXPECT_EQ(c->get_num_fields(), 128);  // the partial configuration stays and is freed
  }
}

struct SortOrderCase {
  const char* order;
  std::vector<std::pair<int, int>> want;  // (field, mode)
};

TEST_F(SessionConfigTest, SetSortOrder) {
  const SortOrderCase cases[] = {
      {"last:QUALITY|city:DESC|ctl", {{1, 3}, {2, 2}}},
      {"first|first:REVERSE||nope:QUALITY", {{0, 2}, {0, 4}}},
      {"city:quality", {{2, 2}}},
      {"ctl|nope", {}},
  };
  for (const SortOrderCase& sc : cases) {
    auto c = standard();
    EXPECT_EQ(c->set_sort_order(sc.order), 0) << sc.order;
    ASSERT_EQ(c->numSortFields, (int)sc.want.size()) << sc.order;
    for (size_t k = 0; k < sc.want.size(); ++k) {
      EXPECT_EQ(c->sortFields[k], sc.want[k].first) << sc.order;
      EXPECT_EQ(c->sortModes[k], sc.want[k].second) << sc.order;
    }
  }
  auto c = standard();
  EXPECT_EQ(c->set_sort_order(nullptr), 0);
  EXPECT_EQ(c->set_sort_order(""), 0);
  EXPECT_EQ(c->numSortFields, 2);
  // A colon at the very start belongs to the name.
  int rc = 0;
  auto d = configure(zod_test::lines_text(V{"FIELDS\t{", ":odd\t{", "BUILD_FIELD\tCITY", "}", "}", "COMBINATIONS\t{", "c\t{", "}", "}"}),
                     &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(d->set_sort_order(":odd:REVERSE"), 0);
  ASSERT_EQ(d->numSortFields, 1);
  EXPECT_EQ(d->sortModes[0], 4);
  std::string many;
  for (int i = 0; i < 129; ++i) many += "first|";
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(c->set_sort_order(many.c_str()), -1);
  EXPECT_EQ(c->numSortFields, 2);
}

TEST_F(SessionConfigTest, SettersAndGetters) {
  auto c = standard();
  EXPECT_EQ(c->set_run_time(0), 2500);
  EXPECT_EQ(c->set_run_time(-3), 2500);
  EXPECT_EQ(c->set_run_time(700), 700);
  EXPECT_EQ(c->set_random_mode("SHUFFLE"), 2);
  EXPECT_EQ(c->set_random_mode(nullptr), 0);
  EXPECT_EQ(c->set_random_mode("shuffle"), 0);
  zod_test::ScopedCollect errors;
  EXPECT_EQ(c->get_field_name(4), nullptr);
  EXPECT_EQ(c->get_field_query(-1), nullptr);
  EXPECT_EQ(c->get_field_index("nope"), -1);
  EXPECT_EQ(c->get_field_properties(9), -1);
  EXPECT_EQ(c->get_field_properties("nope"), -1);
  EXPECT_GE(errors.collect.errors(), 5);
  EXPECT_STREQ(c->get_field_query(0), "");
  EXPECT_STREQ(c->get_field_mode(0), DastOptions::get_call_string(DastOptions::EMPTY));
  EXPECT_EQ(c->get_session_field((const char*)nullptr), nullptr);
  EXPECT_EQ(c->set_field_force_exact("first"), 0);
  EXPECT_EQ(c->get_field_force_exact("first"), 1);
  EXPECT_EQ(c->clear_field_force_exact("first"), 0);
  EXPECT_EQ(c->get_field_force_exact("first"), 0);
  EXPECT_EQ(c->get_field_force_exact("nope"), -1);
  EXPECT_EQ(c->inhibit_select("city", 1), 0);
  EXPECT_TRUE(c->get_field_properties("city") & DareSessionConfig::NO_SELECT);
  EXPECT_EQ(c->use_display("city", 1), 0);
  EXPECT_TRUE(c->get_session_field("city")->is_use_display());
  EXPECT_EQ(c->set_field_shape("first", "filter"), 0);
  EXPECT_STREQ(c->get_field_shape("first"), "FILTER");
  EXPECT_EQ(c->set_field_shape("first", "wobbly"), -1);
  EXPECT_EQ(c->set_field_rescale("first", 120), 0);
  EXPECT_EQ(c->get_field_rescale("first"), 120);
  const int thresholds[] = {10, 20, 30, 40};
  EXPECT_EQ(c->set_field_rescales(thresholds), 0);
  EXPECT_EQ(c->get_field_rescale("ctl"), 40);
  EXPECT_EQ(c->set_field_rescales(nullptr), -1);
  EXPECT_EQ(c->get_field_penalty("first"), 0);
  EXPECT_STREQ(c->get_field_shape("last"), "IDENTITY");
  std::string custom;
  for (int i = 0; i < 256; ++i) custom += std::to_string(255 - i) + ";";
  EXPECT_EQ(c->set_field_custom_shape("last", custom.c_str()), 0);
  EXPECT_EQ(c->set_field_custom_shape("last", "1;2"), -1);
}

TEST_F(SessionConfigTest, FieldPropertiesFollowTheBaseField) {
  auto c = standard();
  for (int i = 0; i < 3; ++i) {
    const DastBaseFieldRecall* bf = persons->base->get_field(c->get_related_index(c->get_field_name(i)));
    const int type = bf->get_type();
    const int props = c->get_field_properties(i);
    EXPECT_EQ((props & DareSessionConfig::IS_INTERVAL) != 0, (type & 0x200) != 0) << i;
    EXPECT_EQ((props & DareSessionConfig::IS_NUMERIC) != 0, (type & 0x2) != 0) << i;
    EXPECT_EQ((props & DareSessionConfig::HAS_ALIAS) != 0, (type & 0x20000) != 0) << i;
    EXPECT_EQ((props & DareSessionConfig::IS_SORTABLE) != 0, bf->can_sort() != 0) << i;
    EXPECT_EQ((props & DareSessionConfig::IS_COUNTABLE) != 0, bf->can_count() != 0) << i;
    EXPECT_EQ(props & (DareSessionConfig::IS_SECONDARY | DareSessionConfig::IS_VIRTUAL |
                       DareSessionConfig::IN_CROSS_INDEX | DareSessionConfig::BIAS),
              0);
  }
  // last is shown with BEST.
  EXPECT_TRUE(c->get_field_properties("last") & DareSessionConfig::BEST_ALIAS_ONLY);
  EXPECT_FALSE(c->get_field_properties("first") & DareSessionConfig::BEST_ALIAS_ONLY);
  // The city field of the person base holds record intervals.
  EXPECT_TRUE(c->get_field_properties("city") & DareSessionConfig::IS_INTERVAL);
}

TEST_F(SessionConfigTest, DefaultAbstractionTakesIntervalFieldsOnly) {
  auto c = standard();
  EXPECT_EQ(c->set_def_abstraction("{city first ctl nope}"), 0);
  const Mask city = Mask(1) << dast_test::CITY;
  EXPECT_EQ(c->defAbstraction, city);
  EXPECT_TRUE(c->get_field_properties("city") & DareSessionConfig::IS_DEFAULT_ABSTRACTION);
  EXPECT_FALSE(c->get_field_properties("first") & DareSessionConfig::IS_DEFAULT_ABSTRACTION);
  EXPECT_EQ(c->set_def_abstraction("first"), 0);
  EXPECT_EQ(c->defAbstraction, Mask(0));
  std::string many;
  for (int i = 0; i < 129; ++i) many += "city ";
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(c->set_def_abstraction(many.c_str()), -1);
}

TEST_F(SessionConfigTest, SwitchCombination) {
  auto c = standard();
  DareHistory h;
  DastCombination* def = c->get_default_combination();
  EXPECT_EQ(c->switch_combination(0, &h), 0);
  EXPECT_FALSE(h.can_undo());
  EXPECT_EQ(c->switch_combination(2, &h), 1);
  EXPECT_EQ(c->activeCombination, c->get_combination(2));
  ASSERT_TRUE(h.can_undo());
  const DareHistory::Elem* e = h.undoStack;
  EXPECT_EQ(e->paramType, DareHistory::COMBI);
  EXPECT_STREQ(c->get_logic(), "(first)");
  EXPECT_EQ(c->switch_combination(1, nullptr), 1);
  // Weights follow the active combination's positions.
  EXPECT_EQ(c->get_session_field("city")->get_primary()->get_weight(), 250);
  // An invalid id from a combination other than the default activates the default.
  EXPECT_EQ(c->switch_combination(3, &h), -1);
  EXPECT_EQ(c->activeCombination, def);
  EXPECT_EQ(c->get_session_field("last")->get_primary()->get_weight(), 30);
  EXPECT_EQ(c->switch_combination(-1, &h), -1);
  EXPECT_EQ(c->activeCombination, def);
}

TEST_F(SessionConfigTest, BuildFieldByField) {
  DareSessionConfig c(persons->base);
  EXPECT_EQ(c.add_session_field("a", "FIRST"), 0);
  EXPECT_EQ(c.add_session_field("b", "CITY"), 0);
  {
    zod_test::ScopedCollect errors;
    EXPECT_EQ(c.add_session_field("x", "NOPE"), -1);
    EXPECT_EQ(errors.collect.errors(), 1);
  }
  EXPECT_EQ(c.add_session_field("c", "LAST"), 0);
  ASSERT_EQ(c.get_num_fields(), 3);
  DastCombination* def = c.create_default_combination(ZodReporter::null());
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(c.activeCombination, def);
  EXPECT_STREQ(def->get_name(), "default");
  EXPECT_EQ(def->get_id(), 0);
  EXPECT_STREQ(c.get_logic(), "(a&b&c)");
  for (int i = 0; i < 3; ++i) EXPECT_GE(c.get_session_field(i)->get_logic_id(), 0);
  std::unique_ptr<DastResult> r(c.create_empty_result());
  ASSERT_NE(r, nullptr);
}

TEST_F(SessionConfigTest, ReorderKeepsFieldsAndWeightPositions) {
  auto c = standard();
  DareSessionField* city = c->get_session_field("city");
  const char* names[] = {"city", "new", "first"};
  EXPECT_EQ(c->reorder(3, names), 0);
  ASSERT_EQ(c->get_num_fields(), 3);
  EXPECT_EQ(c->get_session_field(0), city);
  EXPECT_EQ(city->get_array_id(), 0);
  EXPECT_TRUE(c->get_session_field(1)->is_control_field());
  EXPECT_EQ(c->get_session_field("last"), nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_STREQ(c->get_combination(0)->get_field_name(i), names[i]);
  EXPECT_EQ(c->get_combination(0)->get_field_weight(1), 30);  // position 1 kept its weight
  // The QUALITY criterion on the dropped field went; city's moved with it.
  ASSERT_EQ(c->numSortFields, 1);
  EXPECT_EQ(c->sortFields[0], 0);
  EXPECT_EQ(c->sortModes[0], DareSessionConfig::REVERSE);
  const char* grow[] = {"city", "new", "first", "d", "e"};
  EXPECT_EQ(c->reorder(5, grow), 0);
  EXPECT_EQ(c->get_combination(1)->get_num_fields(), 5);
  EXPECT_STREQ(c->get_combination(1)->get_field_name(4), "e");
}

TEST_F(SessionConfigTest, PrepareSortFunctionsChoosesByField) {
  auto c = standard();
  {
    DareSessionSort s;
    EXPECT_EQ(c->prepare_sorting(&s), 0);
    EXPECT_EQ(s.randomMode, DareSessionSort::SORT);
    ASSERT_EQ(s.numSortFuncs, 2);
    EXPECT_NE(dynamic_cast<QualitySortFunc*>(s.sortCmpFuncs[0]), nullptr);
    EXPECT_TRUE(s.field_is_qual_sort(1));
    auto* rev = dynamic_cast<ReversedSortFunc*>(s.sortCmpFuncs[1]);
    ASSERT_NE(rev, nullptr);
    // CITY orders itself: no strings needed.
    EXPECT_NE(dynamic_cast<AdvancedLexicalSortFunc*>(rev->internalFunc), nullptr);
    EXPECT_FALSE(s.field_is_string_sort(2));
  }
  // A field shown with BEST sorts by its record strings.
  ASSERT_EQ(c->set_sort_order("last|first"), 0);
  {
    DareSessionSort s;
    c->prepare_sorting(&s);
    ASSERT_EQ(s.numSortFuncs, 2);
    EXPECT_NE(dynamic_cast<BasicLexicalSortFunc*>(s.sortCmpFuncs[0]), nullptr);
    EXPECT_TRUE(s.field_is_string_sort(1));
    EXPECT_NE(dynamic_cast<AdvancedLexicalSortFunc*>(s.sortCmpFuncs[1]), nullptr);
  }
  // The sort order takes effect only under SORT.
  c->set_random_mode("KEEP_ORDER");
  {
    DareSessionSort s;
    c->prepare_sorting(&s);
    EXPECT_EQ(s.numSortFuncs, 0);
    EXPECT_EQ(s.randomMode, DareSessionSort::KEEP_ORDER);
  }
}

TEST_F(SessionConfigTest, SetSeedRepeatsTheShuffle) {
  auto c = standard();
  c->set_random_mode("SHUFFLE");
  auto order = [&]() {
    DareSessionSort s;
    c->prepare_sorting(&s);
    std::vector<DareSortSuggestion> suggs(40);
    std::vector<DareSortSuggestion*> ptrs;
    for (unsigned i = 0; i < 40; ++i) {
      suggs[i].recordId = i;
      ptrs.push_back(&suggs[i]);
    }
    s.sort_suggestions(ptrs.data(), 40);
    std::vector<unsigned> ids;
    for (auto* p : ptrs) ids.push_back(p->recordId);
    return ids;
  };
  ZodTracer::set("SEQUENCING_RANDOM_SEED", 7);
  std::vector<unsigned> a = order(), b = order();
  ZodTracer::set("SEQUENCING_RANDOM_SEED", 0);
  EXPECT_EQ(a, b);
  srand(99);
  std::vector<unsigned> d = order(), e = order();
  EXPECT_NE(d, e);  // without a seed the generator runs on
}

TEST_F(SessionConfigTest, SummaryAndTempFields) {
  auto c = standard();
  DareHistory h;
  EXPECT_STREQ(c->get_summary(&c->memAt), "-.-.-.-");
  c->get_session_field(1)->set_query("smith", &h);
  c->get_session_field(1)->set_mode(DastOptions::APPROX, &h);
  ZodAttach at;
  EXPECT_STREQ(c->get_summary(&at), "-.?smith.-.-");
  EXPECT_STREQ(c->get_field_query(1), "smith");
  EXPECT_EQ(c->clear_temp_fields(), 0);
  DareSessionConfig empty(persons->base);
  EXPECT_STREQ(empty.get_summary(&at), "");
}

TEST_F(SessionConfigTest, DeletionSetAndExternalObjects) {
  auto c = standard();
  EXPECT_FALSE(c->has_deletion(5));
  EXPECT_EQ(c->get_external_object("x", nullptr), nullptr);
  Large borders[] = {3, 6};
  c->delSet = DastInfoList::create(&c->memAt, DastInfoList(2, borders, true));
  EXPECT_TRUE(c->has_deletion(5));
  EXPECT_FALSE(c->has_deletion(6));
  DareSessionExternal* ext = new DareSessionExternal();
  EXPECT_EQ(c->set_external_objects(ext), 0);
  ext->unref();  // the configuration holds the last reference now
  DareSessionConfig clone(c.get(), ZodReporter::null());
  c.reset();
  EXPECT_TRUE(clone.has_deletion(3));
  EXPECT_FALSE(clone.has_deletion(2));
  EXPECT_EQ(clone.extObjects, ext);
  EXPECT_EQ(clone.get_external_object("x", nullptr), nullptr);
}

TEST_F(SessionConfigTest, CloneIsIndependentOfItsTemplate) {
  auto t = standard();
  t->set_name("person");
  t->set_script_function("proc");
  t->switch_combination(2, nullptr);
  std::unique_ptr<DareSessionConfig> c(new DareSessionConfig(t.get(), ZodReporter::null()));
  EXPECT_EQ(c->templateName, nullptr);
  EXPECT_EQ(c->activeCombination, c->get_combination(0));  // entry 0, not the template's active one
  DareHistory h;
  t->get_session_field(0)->set_query("anna", &h);
  t->set_field_rescale("first", 33);
  t->set_sort_order("first");
  t.reset();
  ASSERT_EQ(c->get_num_fields(), 4);
  EXPECT_STREQ(c->get_field_query(0), "");
  EXPECT_NE(c->get_field_rescale("first"), 33);
  EXPECT_STREQ(c->scriptSearchFunction, "proc");
  EXPECT_EQ(c->runTime, 2500);
  EXPECT_EQ(c->randomMode, DareSessionSort::SORT);
  ASSERT_EQ(c->numSortFields, 2);
  EXPECT_EQ(c->sortFields[1], 2);
  ASSERT_EQ(c->numCombinations, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c->get_combination(i)->get_id(), i);
  EXPECT_STREQ(c->get_combination(1)->get_name(), "other");
  EXPECT_STREQ(c->get_logic(), "(first&last&city)");
  EXPECT_EQ(c->get_related_index("city"), dast_test::CITY);
  DareSessionSort s;
  EXPECT_EQ(c->prepare_sorting(&s), 0);
  EXPECT_EQ(s.numSortFuncs, 2);
}

TEST_F(SessionConfigTest, FreeSearchFields) {
  int rc = 0;
  auto c = configure(zod_test::lines_text(V{"FIELDS\t{", "a\t{", "BUILD_FIELD\tFIRST", "FS_FIELDS\t{", "CITY\t{", "THRESHOLD\t99", "}",
                            "STREET\t{", "}", "}", "}", "}", "COMBINATIONS\t{", "c\t{", "}", "}"}),
                     &rc);
  ASSERT_EQ(rc, 0);
  DareField* city = c->get_dare_field("a", "CITY");
  ASSERT_NE(city, nullptr);
  EXPECT_EQ(city->get_bfield_id(), dast_test::CITY);
  EXPECT_EQ(c->get_dare_field("a", "FIRST"), c->get_session_field(0)->get_primary());
  EXPECT_EQ(c->get_free_search_rescale("a", "CITY"), 99);
  EXPECT_EQ(c->set_fs_rescale("a", "STREET", 150), 0);
  EXPECT_EQ(c->get_free_search_rescale("a", "STREET"), 150);
  EXPECT_EQ(c->set_fs_shape("a", "STREET", "MANDATORY"), 0);
  EXPECT_STREQ(c->get_free_search_shape("a", "STREET"), "MANDATORY");
  ZodAttach at;
  int* ids = nullptr;
  ASSERT_EQ(c->get_flexform_fields("a", &ids, &at), 3);
  EXPECT_EQ(ids[0], dast_test::FIRST);
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(c->get_dare_field("a", "PHONE"), nullptr);
  EXPECT_TRUE(quiet.collect.has("Index field 'PHONE' cannot be found as free search field on session field 'a'"));
}

// A rule file read through the session's resolvers; clones share it.
TEST_F(SessionConfigTest, RulesAreSharedByClones) {
  zod_test::TempDir dir;
  const std::string path = dir.file("rules.xml");
  {
    std::ofstream out(path);
    out << "<?xml version=\"1.0\"?>\n"
           "<LVConfiguration zdversion=\"90.0\">\n"
           " <filters><filter name=\"good\" class=\"field_min_qual\" fieldname=\"last\">100</filter></filters>\n"
           " <rules><rule name=\"r1\"><input>main()</input><filter>good</filter>"
           "<acceptance class=\"min_num_records\">1</acceptance><decision>MATCH</decision>"
           "<otherwise>NONE</otherwise></rule></rules>\n"
           "</LVConfiguration>\n";
  }
  auto t = standard();
  t->set_assess_id_field("last");
  ASSERT_EQ(t->load_assess_logic(path.c_str(), ZodReporter::null()), 0);
  ASSERT_NE(t->ruleEngineConfig, nullptr);
  DareTolveConfig* rules = t->ruleEngineConfig;
  EXPECT_EQ(rules->refCount, 1);
  std::unique_ptr<DareSessionConfig> c(new DareSessionConfig(t.get(), ZodReporter::null()));
  EXPECT_EQ(c->ruleEngineConfig, rules);
  EXPECT_EQ(rules->refCount, 2);
  t.reset();
  EXPECT_EQ(rules->refCount, 1);
  EXPECT_NE(c->ruleEngineConfig->get_start_rule(), nullptr);
  // A file that cannot be read keeps the rules in force.
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(c->load_assess_logic(dir.file("missing.xml").c_str(), ZodReporter::null()), -1);
  EXPECT_EQ(c->ruleEngineConfig, rules);
}

}  // namespace
