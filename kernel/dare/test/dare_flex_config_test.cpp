// Flexform configuration: the FLEX_CONFIG block against a real small base,
// the setters of the faces, copies that outlive their sources, and the
// evaluation parameters with their OR filters.
#include "kernel/dare/dare_flex_config.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/dare/dare_combination.h"
#include "kernel/dast/test/dast_person_base.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_trace.h"

namespace {

using dast_test::BuiltPersons;

const char* const kSessionFields[] = {"first", "last", "street", "city", "free", nullptr};

class FlexConfigTest : public testing::Test {
protected:
  static void SetUpTestSuite() { persons = new BuiltPersons(40, 23); }
  static void TearDownTestSuite() {
    delete persons;
    persons = nullptr;
  }
  static const DastBaseRecall* base() { return persons->base; }

  // Reads a flexform block (the lines after "FLEX_CONFIG"); `after` gets the
  // first line behind it.
  int read(DareFlexConfig* flex, const std::vector<std::string>& rows,
           const char* const* names = kSessionFields) {
    std::string text;
    for (const std::string& row : rows) text += row + "\n";
    ZodBufferInput input(text.data(), false);
    zod_test::ScopedDefault errors(&messages);
    int rc = flex->configure(&input, base(), names, &messages);
    const char* line = nullptr;
    after = input.read_line(&line, nullptr) >= 0 ? line : "<end>";
    return rc;
  }

  static BuiltPersons* persons;
  zod_test::CollectReporter messages;
  std::string after;
};

BuiltPersons* FlexConfigTest::persons = nullptr;

TEST_F(FlexConfigTest, ReadsAFlexformBlockEndToEnd) {
  DareFlexConfig flex;
  int rc = read(&flex, {"\tCOMMENT\t{not continued",
                        "\teval_model\tmaximum",
                        "\tUSE_DUPLICATES\t1",
                        "\tPESSIMISM\t7",
                        "\tFIELDS\t{",
                        "\t\tfree\t{",
                        "\t\t\tWEIGHT\t50",
                        "\t\t\tRELEVANCE\tANY",
                        "\t\t\tDEF_MODE\t{?}",
                        "\t\t\tDEF_STRING\t{two words}",
                        "\t\t}",
                        "\t\tcity\t{}",
                        "\t}",
                        "\tFF_FIELDS\t{",
                        "\t\tLAST\t{",
                        "\t\t\tRELEVANCE\tmandatory",
                        "\t\t\tWEIGHT\t150",
                        "\t\t\tADDITIVE\t1",
                        "\t\t\tEVALUATION\tprimary",
                        "\t\t}",
                        "\t\tCITY\t{}",
                        "\t\tFIRST\t{",
                        "\t\t\tRELEVANCE\tABSOLUTE",
                        "\t\t\tEVALUATION\tSECONDARY",
                        "\t\t}",
                        "\t}",
                        "\tCONTEXT\t{",
                        "\t\tFIELD\tstreet",
                        "\t\tDEF_MODE\t!",
                        "\t\tDEF_STRING\t{elm road}",
                        "\t}",
                        "}",
                        "behind"});
  ASSERT_EQ(rc, 0) << messages.joined();
  EXPECT_EQ(after, "behind");
  EXPECT_EQ(flex.get_eval_model(), TeraEval::MAXIMUM);
  EXPECT_STREQ(flex.get_eval_model_name(), "MAXIMUM");
  EXPECT_FALSE(flex.do_dedup());
  EXPECT_FALSE(flex.do_completion());
  EXPECT_EQ(flex.get_frequent_penalty(), 7);
  EXPECT_EQ(flex.get_extra_char_weight(), 5);

  ASSERT_EQ(flex.get_num_inputs(), 2);
  EXPECT_STREQ(flex.get_input_name(0), "free");
  EXPECT_EQ(flex.inputArray[0].arrayId, 4);
  EXPECT_EQ(flex.get_input_mode(0), DastOptions::APPROX);
  EXPECT_STREQ(flex.get_input_string(0), "two words");
  EXPECT_STREQ(flex.get_input_name(1), "city");
  EXPECT_EQ(flex.get_input_mode(1), DastOptions::EMPTY);
  int ids[4] = {};
  EXPECT_EQ(flex.get_default_inputs(ids), 2);
  EXPECT_EQ(ids[0], 4);
  EXPECT_EQ(ids[1], 3);

  ASSERT_EQ(flex.get_num_outputs(), 3);
  const char* outs[3] = {};
  EXPECT_EQ(flex.get_output_fields(outs), 3);
  EXPECT_STREQ(outs[0], "LAST");
  EXPECT_EQ(flex.get_base_field_id(0), dast_test::LAST);
  EXPECT_EQ(flex.get_relevance_level(0), DareFlexConfig::FF_MANDATORY);
  EXPECT_STREQ(flex.get_relevance_string(0), "MANDATORY");
  EXPECT_EQ(flex.get_output_weight(0), 150);
  EXPECT_EQ(flex.get_output_additive(0), 1);
  EXPECT_EQ(flex.get_evaluation_type(0), DareFlexConfig::FF_PRIMARY);
  EXPECT_EQ(flex.get_base_field_id(1), dast_test::CITY);
  EXPECT_EQ(flex.get_output_weight(1), 100);
  EXPECT_STREQ(flex.get_relevance_string(1), "OPTIONAL");
  EXPECT_EQ(flex.get_evaluation_type(1), DareFlexConfig::FF_ON_DEMAND);
  EXPECT_STREQ(flex.get_relevance_string(2), "ABSOLUTE");
  EXPECT_EQ(flex.get_evaluation_type(2), DareFlexConfig::FF_SECONDARY);
  EXPECT_EQ(flex.get_primary_fields(), Mask(1) << dast_test::LAST);
  EXPECT_EQ(flex.get_index("CITY"), 1);
  EXPECT_EQ(flex.get_index("city"), -1);

  EXPECT_STREQ(flex.test_context_name(), "street");
  EXPECT_EQ(flex.test_context_field(), 2);
  EXPECT_EQ(flex.test_context_mode(), DastOptions::EXACT);
  EXPECT_STREQ(flex.test_context_string(), "elm road");
}

TEST_F(FlexConfigTest, SwitchesTakeRealBooleans) {
  struct Case {
    const char* value;
    int on;  // -1: refused
  } cases[] = {{"1", 1},    {"0", 0},   {"00", 0}, {"no", 0},     {"", 0},   {"yes", 1},
               {"TRUE", 1}, {"off", 0}, {"2", 1},  {"maybe", -1}, {"1x", -1}};
  struct Switch {
    const char* keyword;
    DareFlexConfig::ConfigFlags flag;
  } switches[] = {{"USE_DUPLICATES", DareFlexConfig::USE_DUPLICATES},
                  {"REGION_DETECT", DareFlexConfig::REGION_DETECT},
                  {"COMPLETION", DareFlexConfig::COMPLETE}};
  for (const Switch& s : switches)
    for (const Case& k : cases) {
      DareFlexConfig flex;
      // Start from the opposite state, so that both directions are read.
      flex.set_option(s.flag, k.on != 1);
      int before = flex.flexFlags;
      messages.texts.clear();
      int rc = read(&flex, {std::string(s.keyword) + "\t" + k.value, "}"});
      if (k.on < 0) {
        EXPECT_EQ(rc, -1) << s.keyword << " " << k.value;
        EXPECT_EQ(flex.flexFlags, before);
        EXPECT_TRUE(messages.has("a boolean value is expected")) << messages.joined();
        continue;
      }
      EXPECT_EQ(rc, 0) << s.keyword << " " << k.value;
      EXPECT_EQ((flex.flexFlags & s.flag) != 0, k.on == 1) << s.keyword << " '" << k.value << "'";
    }
  DareFlexConfig flex;
  ASSERT_EQ(read(&flex, {"USE_DUPLICATES\tno", "REGION_DETECT\ton", "COMPLETION\t1", "}"}), 0);
  EXPECT_TRUE(flex.do_dedup());
  EXPECT_TRUE(flex.use_region_detect());
  EXPECT_TRUE(flex.do_completion());
}

TEST_F(FlexConfigTest, RefusedLinesFailTheBlock) {
  struct Case {
    std::vector<std::string> rows;
    const char* message;
  } cases[] = {
      {{"EVAL_MODEL\tNOPE", "}"}, "set_eval_model(value)"},
      {{"EVAL_MODEL\t", "}"}, "Unknown evaluation model ''"},
      {{"MODEL\tMEAN", "}"}, "Invalid keyword 'MODEL' in config string for FlexForm Config"},
      {{"FF_FIELDS\t{", "COUNTRY\t{}", "}", "}"}, "bfid = base->get_field_index(fieldname)"},
      {{"FF_FIELDS\t{", "CITY\t{", "RELEVANCE\tFILTER", "}", "}", "}"},
       "Unkown relevance level 'FILTER' for FlexForm output field 'CITY'"},
      {{"FF_FIELDS\t{", "CITY\t{", "EVALUATION\tLATER", "}", "}", "}"},
       "Unknown evaluation type 'LATER' for FlexForm output field 'CITY'"},
      {{"FF_FIELDS\t{", "CITY\t{", "SIZE\t3", "}", "}", "}"},
       "Invalid keyword 'SIZE' in config string for FlexForm output field configuration on field "
       "CITY"},
      {{"FIELDS\t{", "country\t{}", "}", "}"},
       "input_fields[numInputs].arrayId = get_session_field_index(fieldname, fieldnames)"},
      {{"CONTEXT\t{", "FIELD\tcountry", "}", "}"},
       "contextField = get_session_field_index(value, fieldnames)"},
      {{"CONTEXT\t{", "WHERE\tx", "}", "}"},
       "Unknown configuration keyword 'WHERE' in default configuration with value x"},
  };
  for (const Case& k : cases) {
    DareFlexConfig flex;
    messages.texts.clear();
    EXPECT_EQ(read(&flex, k.rows), -1) << k.message;
    EXPECT_TRUE(messages.has(k.message)) << messages.joined();
    EXPECT_TRUE(messages.has("configure_option(keyword, value, input, base, fieldnames, rep)"));
  }
}

TEST_F(FlexConfigTest, OutputNamingNoBaseFieldFailsTheCombination) {
  DastCombination c;
  c.set_name("free");
  c.init_fields(5, kSessionFields);
  std::string text = "FLEX_CONFIG\t{\nFF_FIELDS\t{\nNOWHERE\t{}\n}\n}\n}\n";
  ZodBufferInput input(text.data(), false);
  zod_test::ScopedDefault errors(&messages);
  EXPECT_EQ(c.configure(&input, base(), kSessionFields, &messages), -1);
  EXPECT_TRUE(messages.has("flexConfig.configure(input, base, fieldnames, rep)"));
  EXPECT_STREQ(c.get_type(), "FixedForm");
  // Without a base no output can be looked up.
  DareFlexConfig flex;
  std::string rows = "FF_FIELDS\t{\nCITY\t{}\n}\n}\n";
  ZodBufferInput again(rows.data(), false);
  EXPECT_EQ(flex.configure(&again, nullptr, kSessionFields, &messages), -1);
}

TEST_F(FlexConfigTest, FailingInputBlockIsReadToItsOwnClosingLine) {
  struct Case {
    std::vector<std::string> failing;
  } cases[] = {{{"SIZE\t3"}}, {{"SIZE\t{", "DEF_MODE\t!", "}"}}, {{"DEF_MODES\t{}"}}};
  for (const Case& k : cases) {
    std::vector<std::string> rows = {"FIELDS\t{", "free\t{", "DEF_MODE\t?"};
    rows.insert(rows.end(), k.failing.begin(), k.failing.end());
    for (const char* row : {"DEF_STRING\tlost", "DEF_MODE\t!", "}", "city\t{", "DEF_MODE\t!", "}",
                            "}", "PESSIMISM\t9", "}", "behind"})
      rows.push_back(row);
    DareFlexConfig flex;
    messages.texts.clear();
    ASSERT_EQ(read(&flex, rows), 0) << messages.joined();
    EXPECT_TRUE(messages.has("in default configuration for input field free")) << messages.joined();
    EXPECT_EQ(after, "behind");
    ASSERT_EQ(flex.get_num_inputs(), 2);  // the failing input still counts
    EXPECT_EQ(flex.get_input_mode(0), DastOptions::APPROX);
    EXPECT_EQ(flex.get_input_string(0), nullptr);
    EXPECT_STREQ(flex.get_input_name(1), "city");
    EXPECT_EQ(flex.get_input_mode(1), DastOptions::EXACT);
    EXPECT_EQ(flex.get_frequent_penalty(), 9);
  }
}

TEST_F(FlexConfigTest, FieldBlocksAreBounded) {
  // 128 session fields, each named once as an input: accepted; one more
  // line is refused.
  std::vector<std::string> names_store;
  for (int i = 0; i < 130; ++i) names_store.push_back("f" + std::to_string(i));
  std::vector<const char*> names;
  for (const std::string& s : names_store) names.push_back(s.c_str());
  names.push_back(nullptr);
  for (int lines : {128, 129}) {
    std::vector<std::string> rows = {"FIELDS\t{"};
    for (int i = 0; i < lines; ++i) rows.push_back("f" + std::to_string(i % 128) + "\t{}");
    rows.push_back("}");
    rows.push_back("}");
    DareFlexConfig flex;
    messages.texts.clear();
    EXPECT_EQ(read(&flex, rows, names.data()), lines == 128 ? 0 : -1) << lines;
    EXPECT_EQ(flex.get_num_inputs(), 128);
    if (lines > 128) {
      EXPECT_TRUE(messages.has("at most 128")) << messages.joined();
    }
  }
  // A session field beyond the first 128 is no input.
  DareFlexConfig flex;
  EXPECT_EQ(read(&flex, {"FIELDS\t{", "f129\t{}", "}", "}"}, names.data()), -1);

  for (int lines : {64, 65}) {
    std::vector<std::string> rows = {"FF_FIELDS\t{"};
    for (int i = 0; i < lines; ++i)
      rows.push_back(std::string(dast_test::kPersonFieldNames[i % 8]) + "\t{}");
    rows.push_back("}");
    rows.push_back("}");
    DareFlexConfig outputs;
    messages.texts.clear();
    EXPECT_EQ(read(&outputs, rows), lines == 64 ? 0 : -1) << lines;
    EXPECT_EQ(outputs.get_num_outputs(), 64);
    if (lines > 64) {
      EXPECT_TRUE(messages.has("at most 64")) << messages.joined();
    }
  }
}

TEST_F(FlexConfigTest, SetOutputFieldsSplitsACopy) {
  DareFlexConfig flex;
  std::string names = "FIRST CITY";
  EXPECT_EQ(flex.set_output_fields(names.c_str(), base()), 0);
  EXPECT_EQ(names, "FIRST CITY");
  ASSERT_EQ(flex.get_num_outputs(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(flex.get_output_weight(i), 100);
    EXPECT_EQ(flex.get_relevance_level(i), DareFlexConfig::FF_OPTIONAL);
    EXPECT_EQ(flex.get_evaluation_type(i), DareFlexConfig::FF_ON_DEMAND);
    EXPECT_EQ(flex.get_output_additive(i), 0);
  }
  EXPECT_STREQ(flex.get_output_name(1), "CITY");
  EXPECT_EQ(flex.get_base_field_id(1), dast_test::CITY);

  zod_test::ScopedCollect quiet;
  struct Case {
    std::string names;
    int rc, outputs;
  } cases[] = {{"", -1, 2}, {"LAST NOWHERE CITY", -1, 1}, {"LAST  CITY", -1, 1}, {"PHONE", 0, 1}};
  for (const Case& k : cases) {
    EXPECT_EQ(flex.set_output_fields(k.names.c_str(), base()), k.rc) << k.names;
    EXPECT_EQ(flex.get_num_outputs(), k.outputs) << k.names;
  }
  EXPECT_TRUE(quiet.collect.has(
      "Cannot assign FlexForm output field 'NOWHERE': Field not found in data base"));
  std::string many;
  for (int i = 0; i < 65; ++i) many += std::string(i ? " " : "") + "CITY";
  EXPECT_EQ(flex.set_output_fields(many.c_str(), base()), -1);
  EXPECT_EQ(flex.get_num_outputs(), 1);
  EXPECT_TRUE(quiet.collect.has("more than 64"));
  many.resize(many.size() - 5);
  EXPECT_EQ(flex.set_output_fields(many.c_str(), base()), 0);
  EXPECT_EQ(flex.get_num_outputs(), 64);
  EXPECT_EQ(flex.set_output_fields("CITY", nullptr), -1);
}

TEST_F(FlexConfigTest, NamedSettersAnswerMinusOneForWhatIsNotConfigured) {
  DareFlexConfig flex;
  ASSERT_EQ(flex.set_output_fields("LAST CITY", base()), 0);
  ASSERT_EQ(read(&flex, {"FIELDS\t{", "free\t{}", "}", "}"}), 0);
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(flex.set_output_weight("CITY", 70), 70);
  EXPECT_EQ(flex.get_output_weight(1), 70);
  EXPECT_EQ(flex.set_output_additive("CITY", true), 0);
  EXPECT_EQ(flex.set_output_relevance("CITY", "absolute"), 0);
  EXPECT_EQ(flex.get_relevance_level(1), DareFlexConfig::FF_ABSOLUTE);
  EXPECT_EQ(flex.set_output_relevance("CITY", "FILTER"), -1);
  EXPECT_EQ(flex.get_relevance_level(1), DareFlexConfig::FF_ABSOLUTE);
  EXPECT_TRUE(
      quiet.collect.has("Unkown relevance level 'FILTER' for FlexForm output field 'CITY'"));
  EXPECT_EQ(flex.set_output_weight("STREET", 1), -1);
  EXPECT_TRUE(
      quiet.collect.has("Fieldname 'STREET' is not configured as FlexForm output field. Cannot set "
                        "a weight for it."));
  EXPECT_EQ(flex.set_output_additive("STREET", true), -1);
  EXPECT_EQ(flex.set_output_relevance("STREET", "MANDATORY"), -1);
  EXPECT_TRUE(quiet.collect.has("Cannot set mandatory level for it."));
  EXPECT_EQ(flex.set_input_mode("free", DastOptions::EXACT), 0);
  EXPECT_EQ(flex.set_input_string("free", "{x}"), 0);
  EXPECT_STREQ(flex.get_input_string(0), "{x}");
  EXPECT_EQ(flex.set_input_mode("first", DastOptions::EXACT), -1);
  EXPECT_TRUE(
      quiet.collect.has("Fieldname 'first' is not configured as default FlexForm input field. "
                        "Cannot set a default mode for it."));
  EXPECT_EQ(flex.set_input_string("first", "x"), -1);
  EXPECT_EQ(flex.set_eval_model("bias"), 0);
  EXPECT_EQ(flex.get_eval_model(), TeraEval::BIAS);
  EXPECT_EQ(flex.set_eval_model("nothing"), -1);
  EXPECT_EQ(flex.set_eval_model(nullptr), -1);
  EXPECT_EQ(flex.get_eval_model(), TeraEval::BIAS);
  // Index setters refuse indexes outside the entries.
  EXPECT_EQ(flex.set_output_weight(2, 5), -1);
  EXPECT_EQ(flex.set_output_relevance(-1, DareFlexConfig::FF_MANDATORY), -1);
  EXPECT_EQ(flex.set_input_mode(1, DastOptions::EXACT), -1);
  EXPECT_EQ(flex.set_input_string(1, "x"), -1);
  EXPECT_EQ(flex.get_relevance_string(2), nullptr);
}

TEST_F(FlexConfigTest, DefaultsBySessionField) {
  DareFlexConfig flex;
  ASSERT_EQ(read(&flex, {"FIELDS\t{", "city\t{", "DEF_STRING\tberlin", "}", "}", "}"}), 0);
  const char* query = "untouched";
  DastOptions::Call mode = DastOptions::NOOP;
  EXPECT_EQ(flex.get_defaults(&query, &mode, 0), -1);
  EXPECT_STREQ(query, "untouched");
  EXPECT_EQ(mode, DastOptions::NOOP);
  EXPECT_EQ(flex.get_defaults(&query, &mode, 3), 0);
  EXPECT_STREQ(query, "berlin");
  EXPECT_EQ(mode, DastOptions::EMPTY);
  EXPECT_EQ(flex.set_default_mode(3, DastOptions::APPROX), 0);
  EXPECT_EQ(flex.set_default_string(3, "paris"), 0);
  EXPECT_EQ(flex.set_default_mode(0, DastOptions::APPROX), 0);  // no input: nothing
  EXPECT_EQ(flex.get_input_field(0), nullptr);
  EXPECT_EQ(flex.get_defaults(&query, &mode, 3), 0);
  EXPECT_STREQ(query, "paris");
  EXPECT_EQ(mode, DastOptions::APPROX);

  // The same through a flexform combination.
  DastCombination c;
  c.set_type(DastCombination::FLEX_FORM);
  c.get_flex_config_object()->copy(&flex);
  EXPECT_EQ(c.set_default_mode(3, '!'), 0);
  EXPECT_EQ(c.get_defaults(&query, &mode, 3), 0);
  EXPECT_EQ(mode, DastOptions::EXACT);
  EXPECT_EQ(c.get_defaults(&query, &mode, 1), -1);
}

TEST_F(FlexConfigTest, FinalizeAndSessionMapping) {
  DareFlexConfig flex;
  ASSERT_EQ(read(&flex, {"FIELDS\t{", "city\t{}", "free\t{}", "}", "FF_FIELDS\t{", "CITY\t{}",
                         "LAST\t{}", "CITY\t{}", "}", "CONTEXT\t{", "FIELD\tstreet", "}", "}"}),
            0);
  const char* moved[] = {"free", "street", "city", nullptr};
  EXPECT_EQ(flex.finalize(moved), 0);
  EXPECT_EQ(flex.inputArray[0].arrayId, 2);
  EXPECT_EQ(flex.inputArray[1].arrayId, 0);
  EXPECT_EQ(flex.test_context_field(), 1);
  const char* fewer[] = {"free", "street", nullptr};
  {
    zod_test::ScopedCollect quiet;
    EXPECT_EQ(flex.finalize(fewer), -1);
  }
  EXPECT_EQ(flex.inputArray[0].arrayId, -1);

  int bfids[5] = {dast_test::CITY, -1, dast_test::LAST, dast_test::PHONE, dast_test::CITY};
  int out[5] = {9, 9, 9, 9, 9};
  flex.fill_output_to_session(out, bfids, 5);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 9);
  EXPECT_EQ(out[2], 1);
  EXPECT_EQ(out[3], 9);
  EXPECT_EQ(out[4], 0);
}

std::string describe(const DareFlexConfig& f) {
  std::string d = std::to_string(f.evalModel) + "|" + std::to_string(f.flexFlags) + "|" +
                  std::to_string(f.minValue) + "|" + std::to_string(f.frequentPenalty) + "|" +
                  (f.contextName ? f.contextName : "-") + "|" +
                  (f.contextString ? f.contextString : "-");
  for (int i = 0; i < f.numOutputs; ++i)
    d += std::string("|o:") + f.outputArray[i].fieldName + ":" +
         std::to_string(f.outputArray[i].baseId) + ":" +
         std::to_string(f.outputArray[i].outputWeight);
  for (int i = 0; i < f.numInputs; ++i)
    d += std::string("|i:") + f.inputArray[i].fieldName + ":" +
         (f.inputArray[i].defaultString ? f.inputArray[i].defaultString : "-");
  return d;
}

TEST_F(FlexConfigTest, CopiesOutliveTheirSource) {
  auto source = std::make_unique<DareFlexConfig>(150, 30, 400, 2);
  ASSERT_EQ(
      read(source.get(), {"EVAL_MODEL\tQUERY", "COMPLETION\tyes", "FIELDS\t{", "free\t{",
                          "DEF_STRING\t{a b}", "}", "}", "FF_FIELDS\t{", "STREET\t{", "WEIGHT\t40",
                          "}", "}", "CONTEXT\t{", "FIELD\tcity", "DEF_STRING\tx", "}", "}"}),
      0);
  std::string expected = describe(*source);
  DareFlexConfig constructed(*source);
  DareFlexConfig copied;
  EXPECT_EQ(copied.copy(source.get()), 0);
  EXPECT_EQ(copied.copy(&copied), 0);
  source.reset();
  EXPECT_EQ(describe(constructed), expected);
  EXPECT_EQ(describe(copied), expected);
  EXPECT_EQ(copied.get_num_cands(), 400);
  EXPECT_EQ(copied.test_context_field(), 3);
}

// ---------------------------------------------------------------- evaluation parameters

TEST(DareFlexEvalConfig, TakesItsSettingsFromTheConfiguration) {
  DareFlexConfig flex;
  flex.set_eval_model("LONG");
  flex.set_min_value(170);
  flex.set_pessimism(9);
  flex.set_extra_weight(3);
  auto* eval = new DareFlexEvalConfig(8, 1000, &flex);
  EXPECT_EQ(eval->minQuality, 170);
  EXPECT_EQ(eval->frequentPenalty, 9);
  EXPECT_EQ(eval->extraCharWeight, 3);
  EXPECT_EQ(eval->evalFunc, TeraEval::fine_model_func(TeraEval::get_model_func(TeraEval::LONG, 0)));
  EXPECT_EQ(eval->refCount.load(), 1);
  EXPECT_EQ(eval->verboseAmortizedQual, nullptr);
  eval->incr_ref();
  EXPECT_EQ(eval->destroy(), 1);
  EXPECT_EQ(eval->destroy(), 0);

  ZodTracer::set("FLEXFORM_VERBOSE", 1);
  eval = new DareFlexEvalConfig(8, 1000, &flex);
  ZodTracer::set("FLEXFORM_VERBOSE", 0);
  ASSERT_NE(eval->verboseAmortizedQual, nullptr);
  eval->set_verbose_amortized_qual(77, 7);
  eval->set_verbose_amortized_qual(77, 8);  // outside: ignored
  EXPECT_EQ(eval->verboseAmortizedQual[7], 77);
  DareFlexEvalConfig* clone = eval->clone();
  eval->destroy();
  EXPECT_EQ(clone->verboseAmortizedQual[7], 77);
  clone->destroy();
}

TEST(DareFlexEvalConfig, PotentialsStayInsideTheQueryParts) {
  DareFlexConfig flex;
  flex.outputArray =
      (DareFlexConfig::OutputConfig*)flex.memAt.calloc(sizeof(DareFlexConfig::OutputConfig));
  flex.outputArray[0] = DareFlexConfig::OutputConfig();
  flex.outputArray[0].baseId = 3;
  flex.outputArray[0].evaluationType = DareFlexConfig::FF_PRIMARY;
  flex.numOutputs = 1;
  flex.set_min_value(100);
  auto* eval = new DareFlexEvalConfig(4, 10, &flex);
  EXPECT_EQ(eval->primaryFields, Mask(8));
  eval->numQueryParts = 4;
  EXPECT_EQ(eval->initialize(2), 0);
  EXPECT_EQ(eval->numInputs, 2);
  eval->add_frequent_potential(1, -3, 2, 50, 2);  // 2 * (50 - 5)
  eval->add_frequent_potential(1, 1, 99, 10, 3);  // 3 * 5
  EXPECT_EQ(std::vector<int>(eval->queryPartPotentials, eval->queryPartPotentials + 4),
            (std::vector<int>{90, 90, 15, 15}));
  eval->add_secondary_potential(2, 3, 4, 2);  // 2 * 100
  eval->add_secondary_potential(3, 0, 4, 9);  // primary: no potential
  EXPECT_EQ(std::vector<int>(eval->queryPartPotentials, eval->queryPartPotentials + 4),
            (std::vector<int>{90, 90, 15, 200}));
  EXPECT_EQ(eval->secondaryFields, Mask(0xC));
  EXPECT_EQ(eval->reevalFields, Mask(0x6));
  eval->set_reeval_field(3);
  eval->set_reeval_field(0);
  EXPECT_EQ(eval->reevalFields, Mask(0x7));
  EXPECT_EQ(eval->set_threshold(123), 123);

  DareFlexEvalConfig* clone = eval->clone();
  eval->queryPartPotentials[0] = 1;
  EXPECT_EQ(clone->queryPartPotentials[0], 90);
  EXPECT_EQ(clone->collectThreshold, 123);
  EXPECT_EQ(clone->refCount.load(), 1);
  eval->destroy();
  clone->destroy();
}

Mask bits(std::initializer_list<int> ids) {
  Mask m = 0;
  for (int id : ids) m |= Mask(1) << id;
  return m;
}

TEST(DareFlexEvalConfig, OrFiltersDropRedundantMasks) {
  DareFlexConfig flex;
  auto* eval = new DareFlexEvalConfig(8, 10, &flex);
  eval->init_or_filters(3);
  const int a = 0, b = 1, c = 2, d = 3;
  eval->add_or_filter(bits({a, b}));
  eval->add_or_filter(bits({a}));
  EXPECT_EQ(eval->numFilters, 1);
  EXPECT_EQ(eval->orFilters[0], bits({a}));
  eval->add_or_filter(bits({a, c}));
  EXPECT_EQ(eval->numFilters, 1);
  eval->add_or_filter(bits({c, d}));
  EXPECT_EQ(eval->numFilters, 2);
  eval->add_or_filter(0);
  EXPECT_EQ(eval->numFilters, 2);
  EXPECT_EQ(eval->filterFields, bits({a, b, c, d}));
  // A smaller filter replaces the first it lies in and removes the others.
  eval->add_or_filter(bits({b, d}));
  eval->add_or_filter(bits({d}));
  EXPECT_EQ(eval->numFilters, 2);
  EXPECT_EQ(eval->orFilters[0], bits({a}));
  EXPECT_EQ(eval->orFilters[1], bits({d}));
  eval->destroy();
}

// The filters kept must accept exactly the hit masks that every filter ever
// added accepts; more filters than room must still be kept.
TEST(DareFlexEvalConfig, OrFiltersAgreeWithEveryFilterAdded) {
  std::mt19937 rng(5);
  DareFlexConfig flex;
  ZodTracer::set("FF_OR_FILTERS", 1);
  for (int round = 0; round < 200; ++round) {
    auto* eval = new DareFlexEvalConfig(8, 10, &flex);
    eval->init_or_filters(1 + (int)(rng() % 3));
    std::vector<Mask> added;
    int n = 1 + (int)(rng() % 8);
    for (int i = 0; i < n; ++i) {
      Mask m = rng() & 0x3f;
      eval->add_or_filter(m);
      if (m) added.push_back(m);
    }
    for (int k = 0; k < eval->numFilters; ++k)
      for (int j = 0; j < eval->numFilters; ++j)
        if (j != k) {
          EXPECT_NE(eval->orFilters[k] & ~eval->orFilters[j], Mask(0)) << "redundant filter";
        }
    for (Mask hit = 0; hit < 64; ++hit) {
      bool all = true;
      for (Mask m : added) all = all && (m & hit) != 0;
      ASSERT_EQ(eval->check_filters(hit), all) << round << " " << hit;
    }
    eval->destroy();
  }
  ZodTracer::set("FF_OR_FILTERS", 0);
  auto* eval = new DareFlexEvalConfig(8, 10, &flex);
  eval->init_or_filters(2);
  eval->add_or_filter(bits({0, 1}));
  eval->add_or_filter(bits({2}));
  EXPECT_FALSE(eval->check_filters(bits({0, 2})));
  EXPECT_TRUE(eval->check_filters(bits({0, 1, 2, 5})));
  eval->destroy();
}

}  // namespace
