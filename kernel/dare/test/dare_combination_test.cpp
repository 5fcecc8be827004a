// Combinations and fixed forms: the combination and fixed-form blocks of a
// session configuration, the setters of the faces, and copies that outlive
// their sources.
#include "kernel/dare/dare_combination.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/dast/dast_options.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_input.h"

namespace {

const char* const kSessionFields[] = {"name", "street", "city", "zip", "phone", nullptr};
constexpr int kNumSessionFields = 5;

// A combination as the session reader makes one: the session fields as its
// input fields.
std::unique_ptr<DastCombination> session_combination(const char* name = "person") {
  auto c = std::make_unique<DastCombination>();
  c->set_name(name);
  c->init_fields(kNumSessionFields, kSessionFields);
  return c;
}

std::string lines(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows) text += row + "\n";
  return text;
}

// Reads one combination block from `rows`; `after` gets the first line
// behind the block ("<end>" when there is none).
struct BlockRead {
  int rc = 0;
  std::string after;
  zod_test::CollectReporter messages;
};

void read_block(DastCombination* c, const std::vector<std::string>& rows, BlockRead* out,
                const DastBaseRecall* base = nullptr) {
  std::string text = lines(rows);
  ZodBufferInput input(text.data(), false);
  zod_test::ScopedDefault errors(&out->messages);
  out->rc = c->configure(&input, base, kSessionFields, &out->messages);
  const char* line = nullptr;
  out->after = input.read_line(&line, nullptr) >= 0 ? line : "<end>";
}

// The combination of the example: one session combination block, with a
// second combination's line behind it.
const std::vector<std::string> kExample = {
    "\tMIN_CONF\t180",
    "\tFIXED_CONFIG\t{",
    "\t\tLOGIC\t(name&(street|city)&(zip:phone))",
    "\t\tFIELDS\t{",
    "\t\t\tname\t{",
    "\t\t\t\tWEIGHT\t120",
    "\t\t\t\tDEF_MODE\t?",
    "\t\t\t}",
    "\t\t\tcity\t{}",
    "\t\t}",
    "\t}",
    "}",
    "other\t{}",
};

TEST(DastCombination, ReadsTheExampleBlockEndToEnd) {
  auto c = session_combination();
  BlockRead r;
  read_block(c.get(), kExample, &r);
  ASSERT_EQ(r.rc, 0) << r.messages.joined();
  EXPECT_EQ(r.after, "other\t{}");
  EXPECT_EQ(r.messages.errors(), 0);
  EXPECT_STREQ(c->get_type(), "FixedForm");
  EXPECT_EQ(c->get_min_conf(), 180);
  EXPECT_EQ(c->get_flex_config()->get_min_value(), 180);
  EXPECT_STREQ(c->get_logic(), "(name&(street|city)&(zip:phone))");
  EXPECT_EQ(c->get_logic_config()->get_num_slots(), 9);

  const char* names[16] = {};
  int n = c->get_logic_fields(names);
  std::vector<std::string> leaves(names, names + n);
  EXPECT_EQ(leaves, (std::vector<std::string>{"name", "zip", "phone", "street", "city"}));

  EXPECT_EQ(c->get_field_weight(0), 120);
  const char* query = nullptr;
  DastOptions::Call mode = DastOptions::NOOP;
  EXPECT_EQ(c->get_defaults(&query, &mode, 0), 0);
  EXPECT_EQ(mode, DastOptions::APPROX);
  EXPECT_EQ(query, nullptr);
  for (int i = 1; i < kNumSessionFields; ++i) EXPECT_EQ(c->get_field_weight(i), 100) << i;
  EXPECT_EQ(c->get_sum_weights(), 120 + 4 * 100);
  EXPECT_EQ(c->get_fixed_config()->fieldMask, Mask(0x1f));
}

TEST(DastCombination, CombinationKeywordsAnyCaseStoreInBothForms) {
  struct Case {
    const char* line;
    int min, dist, suggs;
  } cases[] = {
      {"min_conf\t170", 170, 50, 100},
      {"MAX_DIST\t 12x", 190, 12, 100},
      {"Num_Alts\t7", 190, 50, 7},
      {"MIN_CONF\tabc", 0, 50, 100},
  };
  for (const Case& k : cases) {
    auto c = session_combination();
    BlockRead r;
    read_block(c.get(), {k.line, "}"}, &r);
    ASSERT_EQ(r.rc, 0) << k.line;
    EXPECT_EQ(c->get_min_conf(), k.min) << k.line;
    EXPECT_EQ(c->get_max_dist(), k.dist) << k.line;
    EXPECT_EQ(c->get_num_suggs(), k.suggs) << k.line;
    c->set_type(DastCombination::FLEX_FORM);
    if (k.min != 190) {
      EXPECT_EQ(c->get_min_conf(), k.min) << k.line;
    }
    if (k.dist != 50) {
      EXPECT_EQ(c->get_max_dist(), k.dist) << k.line;
    }
    if (k.suggs != 100) {
      EXPECT_EQ(c->get_num_suggs(), k.suggs) << k.line;
    }
  }
}

TEST(DastCombination, UnknownKeywordsFailTheirBlock) {
  struct Case {
    std::vector<std::string> rows;
    const char* message;
  } cases[] = {
      {{"MIN_CONFX\t1", "}"},
       "Invalid keyword 'MIN_CONFX' in config string for multi field combination (person)"},
      {{"", "}"}, "Invalid keyword '' in config string for multi field combination (person)"},
      {{"FIXED_CONFIG\t{", "WEIGHTS\t{", "}", "}", "}"},
       "Invalid keyword 'WEIGHTS' in config string for FixedForm"},
      {{"FIXED_CONFIG\t{", "CONTEXT\t{", "MODE\t?", "}", "}", "}"},
       "Unknown configuration keyword 'MODE' in default configuration with value ?"},
  };
  for (const Case& k : cases) {
    auto c = session_combination();
    BlockRead r;
    read_block(c.get(), k.rows, &r);
    EXPECT_EQ(r.rc, -1) << k.message;
    EXPECT_TRUE(r.messages.has(k.message)) << r.messages.joined();
    EXPECT_GE(r.messages.errors(), 1);
  }
}

TEST(DastCombination, LogicThatDoesNotParseRefusesTheCombination) {
  const char* bad[] = {"(name&street|city)", "name&street",  "(name&street",
                       "(name&street))",     "(name)(city)", "ab"};
  for (const char* logic : bad) {
    auto c = session_combination();
    BlockRead r;
    read_block(c.get(), {"FIXED_CONFIG\t{", std::string("LOGIC\t") + logic, "}", "}"}, &r);
    EXPECT_EQ(r.rc, -1) << logic;
    EXPECT_TRUE(r.messages.has(std::string("Invalid logic expression '") + logic + "'")) << logic;
    // No wrong tree is kept for an evaluation to use.
    EXPECT_EQ(c->get_logic(), nullptr) << logic;
    EXPECT_EQ(c->get_logic_config()->get_num_slots(), 1) << logic;
    const char* names[4] = {};
    EXPECT_EQ(c->get_logic_fields(names), 0) << logic;
  }
  auto c = session_combination();
  EXPECT_EQ(c->set_logic("(name&city)", nullptr), 0);
  EXPECT_STREQ(c->get_logic(), "(name&city)");
  {
    zod_test::ScopedCollect quiet;
    EXPECT_EQ(c->set_logic("(name&city", &quiet.collect), -1);
  }
  EXPECT_EQ(c->get_logic(), nullptr);
}

TEST(DastCombination, FailingFieldBlockIsReadToItsOwnClosingLine) {
  // Each failing line sits in the block of "name", before a line that would
  // change it; behind the block, "city" and the combination's MAX_DIST must
  // still be read at their own levels.
  struct Case {
    std::vector<std::string> failing;
    const char* message;
  } cases[] = {
      {{"WEIGHT\t256"}, "Cannot apply weight 256 for field name. Weight is too large"},
      {{"WEIGHT\t-3"}, "Cannot apply weight -3 for field name. Weight is negative"},
      {{"WEIGHTING\t3"},
       "Unknown configuration keyword 'WEIGHTING' in default configuration for input field name"},
      {{"EXTRA\t{", "WEIGHT\t9", "}"}, "Unknown configuration keyword 'EXTRA'"},
      {{"COLOUR\t{}"}, "Unknown configuration keyword 'COLOUR'"},
  };
  for (const Case& k : cases) {
    std::vector<std::string> rows = {"FIXED_CONFIG\t{", "FIELDS\t{", "name\t{", "WEIGHT\t30"};
    rows.insert(rows.end(), k.failing.begin(), k.failing.end());
    for (const char* row : {"DEF_MODE\t!", "DEF_STRING\tlost", "}", "city\t{", "WEIGHT\t7", "}",
                            "}", "}", "MAX_DIST\t9", "}", "next\t{}"})
      rows.push_back(row);
    auto c = session_combination();
    BlockRead r;
    read_block(c.get(), rows, &r);
    EXPECT_EQ(r.rc, 0) << k.message << r.messages.joined();
    EXPECT_TRUE(r.messages.has(k.message)) << r.messages.joined();
    EXPECT_EQ(r.after, "next\t{}") << k.message;
    EXPECT_EQ(c->get_field_weight(0), 30) << k.message;
    const char* query = nullptr;
    DastOptions::Call mode = DastOptions::NOOP;
    c->get_defaults(&query, &mode, 0);
    EXPECT_EQ(mode, DastOptions::EMPTY) << k.message;
    EXPECT_EQ(query, nullptr) << k.message;
    EXPECT_EQ(c->get_field_weight(2), 7) << k.message;
    EXPECT_EQ(c->get_max_dist(), 9) << k.message;
    EXPECT_EQ(c->get_sum_weights(), 30 + 7 + 3 * 100) << k.message;
  }
}

TEST(DastCombination, InputFieldsBlockNamesOnlyInputFields) {
  auto c = session_combination();
  BlockRead r;
  read_block(c.get(), {"FIXED_CONFIG\t{", "FIELDS\t{", "country\t{}", "}", "}", "}"}, &r);
  EXPECT_EQ(r.rc, -1);
  EXPECT_TRUE(r.messages.has("idx = get_field_index(fieldname)"));
  // Keywords are case-insensitive, field names are not.
  auto d = session_combination();
  BlockRead s;
  read_block(d.get(), {"FIXED_CONFIG\t{", "FIELDS\t{", "zip\t{", "weight\t5", "}", "}", "}", "}"},
             &s);
  EXPECT_EQ(s.rc, 0) << s.messages.joined();
  EXPECT_EQ(d->get_field_weight(3), 5);
  auto e = session_combination();
  BlockRead t;
  read_block(e.get(), {"FIXED_CONFIG\t{", "FIELDS\t{", "Zip\t{}", "}", "}", "}"}, &t);
  EXPECT_EQ(t.rc, -1);
}

TEST(DastCombination, DefaultStringsKeepBracesButTheContextDropsThem) {
  auto c = session_combination();
  BlockRead r;
  read_block(c.get(),
             {"FIXED_CONFIG\t{", "FIELDS\t{", "street\t{", "DEF_STRING\t{main street}",
              "DEF_MODE\t{!}", "}", "}", "CONTEXT\t{", "FIELD\tcity", "DEF_MODE\t{?}",
              "DEF_STRING\t{new york}", "}", "}", "}"},
             &r);
  ASSERT_EQ(r.rc, 0) << r.messages.joined();
  const char* query = nullptr;
  DastOptions::Call mode = DastOptions::NOOP;
  EXPECT_EQ(c->get_defaults(&query, &mode, 1), 0);
  EXPECT_STREQ(query, "{main street}");
  EXPECT_EQ(mode, DastOptions::EXACT);
  const DareFixedConfig* fixed = c->get_fixed_config();
  EXPECT_EQ(fixed->contextField, 2);
  EXPECT_EQ(fixed->contextMode, DastOptions::APPROX);
  EXPECT_STREQ(fixed->contextString, "new york");
}

TEST(DastCombination, ContextFieldThatIsNoSessionFieldFails) {
  auto c = session_combination();
  BlockRead r;
  read_block(c.get(), {"FIXED_CONFIG\t{", "CONTEXT\t{", "FIELD\tcountry", "}", "}", "}"}, &r);
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(c->get_fixed_config()->contextField, -1);
  EXPECT_TRUE(r.messages.has("contextField = get_session_field_index(value, fieldnames)"));
  EXPECT_TRUE(r.messages.has("fixedConfig.configure(input, fieldnames, rep)"));
}

TEST(DastCombination, CommentsInBracesRunOverLines) {
  auto c = session_combination();
  BlockRead r;
  read_block(c.get(),
             {"COMMENT\t{first line", "MIN_CONF\t1", "last line}", "FIXED_CONFIG\t{", "COMMENT\t{",
              "LOGIC\t(", "}", "COMMENT\tone line", "}", "NUM_ALTS\t3", "}", "after"},
             &r);
  ASSERT_EQ(r.rc, 0) << r.messages.joined();
  EXPECT_EQ(r.after, "after");
  EXPECT_EQ(c->get_min_conf(), 190);
  EXPECT_EQ(c->get_num_suggs(), 3);
  EXPECT_EQ(c->get_logic(), nullptr);
}

TEST(DastCombination, TruncatedBlocksCloseWithAWarning) {
  struct Case {
    std::vector<std::string> rows;
  } cases[] = {
      {{"MIN_CONF\t3"}},
      {{"FIXED_CONFIG\t{", "FIELDS\t{", "name\t{", "WEIGHT\t3"}},
      {{"COMMENT\t{never closed", "MIN_CONF\t1"}},
  };
  for (const Case& k : cases) {
    auto c = session_combination();
    BlockRead r;
    read_block(c.get(), k.rows, &r);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.after, "<end>");
    ASSERT_FALSE(r.messages.codes.empty());
    EXPECT_EQ(r.messages.codes.back(), "wQELT_0000");
  }
}

TEST(DastCombination, FlexConfigBlockMakesAFlexForm) {
  auto c = session_combination();
  BlockRead r;
  read_block(c.get(), {"FLEX_CONFIG\t{", "PESSIMISM\t7", "}", "}"}, &r);
  ASSERT_EQ(r.rc, 0) << r.messages.joined();
  EXPECT_STREQ(c->get_type(), "FlexForm");
  EXPECT_EQ(c->get_flex_config()->get_frequent_penalty(), 7);
  // The type-dependent setters refuse a flexform and change nothing.
  int weights[2] = {1, 2};
  EXPECT_EQ(c->set(3, 2, weights, 1, 2, 3, 4), -1);
  EXPECT_EQ(c->set_field_name(0, "x"), -1);
  EXPECT_EQ(c->set_field_weight(0, 3), -1);
  EXPECT_EQ(c->set_logic("(name&city)", nullptr), -1);
  EXPECT_STREQ(c->get_field_name(0), "name");
  EXPECT_EQ(c->get_field_weight(0), 100);
}

TEST(DareFixedConfig, WeightsKeepSumAndMask) {
  DareFixedConfig fixed;
  EXPECT_EQ(fixed.add_fields(0), -1);
  EXPECT_EQ(fixed.add_fields(3), 3);
  EXPECT_EQ(fixed.add_fields(67), 70);
  EXPECT_EQ(fixed.add_fields(DareFixedConfig::MAX_FIELDS - 70 + 1), -1);
  EXPECT_EQ(fixed.add_fields(2147483647), -1);
  EXPECT_EQ(fixed.numFields, 70);
  EXPECT_EQ(fixed.sumWeights, 7000);
  EXPECT_EQ(fixed.fieldMask, ~Mask(0));
  EXPECT_EQ(fixed.set_field_weight(1, 0), 0);
  EXPECT_EQ(fixed.sumWeights, 6900);
  EXPECT_EQ(fixed.fieldMask & Mask(2), Mask(2));  // field 65 still weighs
  EXPECT_EQ(fixed.set_field_weight(65, 0), 0);
  EXPECT_EQ(fixed.fieldMask & Mask(2), Mask(0));
  EXPECT_EQ(fixed.sumWeights, 6800);
  {
    zod_test::ScopedCollect quiet;
    EXPECT_EQ(fixed.set_field_weight(2, 256), -1);
    EXPECT_TRUE(quiet.collect.has("Cannot apply weight 256 for field 2. Weight is too large"));
  }
  EXPECT_EQ(fixed.inputFields[2].fieldWeight, 100);
  EXPECT_EQ(fixed.set_field_weight(70, 1), -1);
  EXPECT_EQ(fixed.set_field_weight(-1, 1), -1);
  EXPECT_STREQ(fixed.inputFields[69].fieldName, "69");
  EXPECT_EQ(fixed.set_field_name(4, "city"), 4);
  EXPECT_EQ(fixed.get_field_index("city"), 4);
  EXPECT_EQ(fixed.get_field_weight("city"), 100);
  EXPECT_EQ(fixed.get_field_index("nowhere"), -1);
  EXPECT_EQ(fixed.get_field_weight("nowhere"), -1);
  EXPECT_EQ(fixed.set_field_name(70, "x"), -1);
  EXPECT_EQ(fixed.set_default_mode(70, DastOptions::EXACT), -1);
  EXPECT_EQ(fixed.set_default_string(-1, "x"), -1);
}

TEST(DareFixedConfig, SetStopsAtTheFirstBadWeightWithValidFieldsBehind) {
  struct Case {
    std::vector<int> weights;
    int rc;
    std::vector<int> kept;
  } cases[] = {
      {{10, 20, 30}, 0, {10, 20, 30}},
      {{10, 300, 30}, -1, {10, 0, 0}},
      {{-1, 20}, -1, {0, 0}},
      {{255, 0}, 0, {255, 0}},
  };
  for (const Case& k : cases) {
    DareFixedConfig fixed;
    fixed.set_logic("(a&b)", nullptr);
    zod_test::ScopedCollect quiet;
    EXPECT_EQ(fixed.set((int)k.weights.size(), k.weights.data(), 1, 2, 3), k.rc);
    ASSERT_EQ(fixed.numFields, (int)k.weights.size());
    int sum = 0;
    for (int i = 0; i < fixed.numFields; ++i) {
      EXPECT_EQ(fixed.inputFields[i].fieldWeight, k.kept[i]);
      EXPECT_EQ(fixed.inputFields[i].fieldName, std::to_string(i));
      EXPECT_EQ(fixed.inputFields[i].defaultMode, DastOptions::EMPTY);
      EXPECT_EQ(fixed.inputFields[i].defaultString, nullptr);
      sum += k.kept[i];
    }
    EXPECT_EQ(fixed.sumWeights, sum);
    EXPECT_EQ(fixed.minValue, 1);
    EXPECT_EQ(fixed.maxDistance, 2);
    EXPECT_EQ(fixed.numSuggestions, 3);
  }
  DareFixedConfig fixed;
  EXPECT_EQ(fixed.set(0, nullptr, 5, 6, 7), 0);
  EXPECT_EQ(fixed.numFields, 0);
  EXPECT_EQ(fixed.set(2, nullptr, 5, 6, 7), -1);
  int one = 1;
  EXPECT_EQ(fixed.set(DareFixedConfig::MAX_FIELDS + 1, &one, 5, 6, 7), -1);
  EXPECT_EQ(fixed.numFields, 0);
}

TEST(DastCombination, ConstructorFromWeights) {
  int weights[3] = {10, 0, 30};
  DastCombination c(4, 3, weights, 150, 40, 20, 99, 1);
  EXPECT_EQ(c.get_id(), 4);
  EXPECT_EQ(c.get_collect_thresh(), 99);
  EXPECT_EQ(c.get_name(), nullptr);
  EXPECT_EQ(c.get_num_fields(), 3);
  EXPECT_STREQ(c.get_field_name(2), "2");
  EXPECT_EQ(c.get_sum_weights(), 40);
  EXPECT_EQ(c.get_fixed_config()->fieldMask, Mask(5));
  EXPECT_EQ(c.get_fixed_config()->contextField, 1);
  EXPECT_EQ(c.get_fixed_config()->defaultWeight, 20);
  EXPECT_EQ(c.get_flex_config()->test_context_field(), 1);
  EXPECT_EQ(c.get_flex_config()->get_num_cands(), 20);
  EXPECT_EQ(c.get_min_conf(), 150);
  EXPECT_EQ(c.get_field_weight(3), -1);
  EXPECT_EQ(c.get_field_name(-1), nullptr);
}

TEST(DastCombination, DefaultModeTokens) {
  struct Case {
    char token;
    DastOptions::Call mode;
  } cases[] = {{'-', DastOptions::EMPTY},       {'!', DastOptions::EXACT},
               {'?', DastOptions::APPROX},      {'3', DastOptions::DETECT3},
               {'*', DastOptions::FS_COMPLETE}, {'x', DastOptions::NOOP},
               {'\0', DastOptions::NOOP}};
  for (const Case& k : cases) {
    auto c = session_combination();
    EXPECT_EQ(c->set_default_mode(2, k.token), 0);
    DastOptions::Call mode = DastOptions::EXACT;
    const char* query = "unset";
    EXPECT_EQ(c->get_defaults(&query, &mode, 2), 0);
    EXPECT_EQ(mode, k.mode) << k.token;
    EXPECT_EQ(query, nullptr);
  }
  auto c = session_combination();
  EXPECT_EQ(c->set_default_mode(5, '!'), -1);
  EXPECT_EQ(c->get_defaults(nullptr, nullptr, 5), -1);
}

TEST(DastCombination, DefStringDropsOneEnclosingPairOfBraces) {
  struct Case {
    const char* value;
    const char* stripped;
  } cases[] = {{"{two words}", "two words"},
               {"plain", "plain"},
               {"{}", ""},
               {"{", ""},
               {"{{x}}", "{x}"},
               {"{open", "open"},
               {"", ""},
               {"a}", "a}"}};
  ZodAttach at;
  for (const Case& k : cases)
    EXPECT_STREQ(DastCombination::get_def_string(k.value, &at), k.stripped) << k.value;
  EXPECT_EQ(DastCombination::get_def_string(nullptr, &at), nullptr);
}

// A full description of a combination, through its own strings only.
std::string describe(const DastCombination& c) {
  std::string d = std::string(c.get_type()) + "|" + (c.get_name() ? c.get_name() : "-") + "|" +
                  std::to_string(c.get_collect_thresh()) + "|" + std::to_string(c.get_min_conf());
  const DareFixedConfig* f = c.get_fixed_config();
  d += "|" + std::string(f->logicString ? f->logicString : "-");
  d += "|" + std::string(f->contextString ? f->contextString : "-") +
       std::to_string(f->contextField);
  for (int i = 0; i < f->numFields; ++i) {
    const DareFixedConfig::InputField& in = f->inputFields[i];
    d += "|" + std::string(in.fieldName) + ":" + std::to_string(in.fieldWeight) + ":" +
         std::to_string(in.defaultMode) + ":" + (in.defaultString ? in.defaultString : "-");
  }
  const char* names[64] = {};
  int n = c.get_logic_fields(names);
  for (int i = 0; i < n; ++i) d += std::string("/") + names[i];
  d += "|" + std::to_string(f->sumWeights) + ":" + std::to_string(f->fieldMask);
  return d;
}

TEST(DastCombination, CopiesOutliveTheirSource) {
  auto source = session_combination();
  source->set_id(7);
  source->set_collect_thresh(11);
  BlockRead r;
  read_block(source.get(),
             {"FIXED_CONFIG\t{", "LOGIC\t(name&(street|city))", "FIELDS\t{", "street\t{",
              "WEIGHT\t33", "DEF_STRING\t{elm road}", "DEF_MODE\t!", "}", "}", "CONTEXT\t{",
              "FIELD\tzip", "DEF_STRING\t{10001}", "}", "}", "}"},
             &r);
  ASSERT_EQ(r.rc, 0) << r.messages.joined();
  std::string expected = describe(*source);

  DastCombination copied;
  copied.set_id(3);
  EXPECT_EQ(copied.copy(source.get(), nullptr), 0);
  DastCombination constructed(source.get(), nullptr);
  DareFixedConfig fixed_copy;
  EXPECT_EQ(fixed_copy.copy(source->get_fixed_config(), nullptr), 0);
  EXPECT_EQ(describe(copied), expected);
  source.reset();

  // Read only after the source is gone (AddressSanitizer sees a dangling
  // name).
  EXPECT_EQ(describe(copied), expected);
  EXPECT_EQ(copied.get_id(), 3);  // copy takes no group id
  EXPECT_STREQ(copied.get_name(), "person");
  EXPECT_EQ(constructed.get_id(), 7);
  EXPECT_EQ(constructed.get_name(), nullptr);  // the constructor takes no name
  constructed.set_name("person");
  EXPECT_EQ(describe(constructed), expected);
  EXPECT_STREQ(fixed_copy.inputFields[1].defaultString, "{elm road}");
  EXPECT_STREQ(fixed_copy.contextString, "10001");
  EXPECT_EQ(fixed_copy.booleanLogic.get_logic_id("city"), 4);
  EXPECT_EQ(fixed_copy.sumWeights, 33 + 4 * 100);
}

TEST(DastCombination, FlexformCopiesOutliveTheirSource) {
  auto source = session_combination();
  source->set_type(DastCombination::FLEX_FORM);
  DareFlexConfig* flex = source->get_flex_config_object();
  flex->contextName = flex->memAt.attach("city");
  flex->contextString = flex->memAt.attach("berlin");
  auto copied = std::make_unique<DastCombination>(source.get(), nullptr);
  source.reset();
  EXPECT_STREQ(copied->get_type(), "FlexForm");
  EXPECT_STREQ(copied->get_flex_config()->test_context_name(), "city");
  EXPECT_STREQ(copied->get_flex_config()->test_context_string(), "berlin");
}

}  // namespace
