#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "kernel/dare/dare_config_lines.h"
#include "kernel/dast/dast_options.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_input.h"

namespace {

using zod_test::CollectReporter;
using zod_test::ScopedCollect;

struct Lines {
  std::vector<const char*> ptrs;
  ZodArrayReader reader;
  explicit Lines(std::vector<const char*> lines)
      : ptrs(std::move(lines)), reader((int)ptrs.size(), ptrs.data()) {}
};

TEST(DareConfigLine, SplitsKeywordAndValueByTheLineRules) {
  struct Case {
    const char* line;
    DareConfigLine::Kind kind;
    const char* keyword;
    const char* name;
    const char* value;
  } cases[] = {
      {"MIN_CONF\t180", DareConfigLine::KEYWORD_LINE, "MIN_CONF", "MIN_CONF", "180"},
      {"\t\tmin_conf\t180", DareConfigLine::KEYWORD_LINE, "MIN_CONF", "min_conf", "180"},
      {"Def_String\t{Two Words}", DareConfigLine::KEYWORD_LINE, "DEF_STRING", "Def_String",
       "{Two Words}"},
      {"name\tvalue\twith tab", DareConfigLine::KEYWORD_LINE, "NAME", "name", "value\twith tab"},
      {"LOGIC\t", DareConfigLine::KEYWORD_LINE, "LOGIC", "LOGIC", ""},
      {"NOTAB", DareConfigLine::KEYWORD_LINE, "NOTAB", "NOTAB", ""},
      {"", DareConfigLine::KEYWORD_LINE, "", "", ""},
      {"\t\t}", DareConfigLine::BLOCK_END, nullptr, nullptr, nullptr},
      {"} whatever follows", DareConfigLine::BLOCK_END, nullptr, nullptr, nullptr},
      {" }", DareConfigLine::KEYWORD_LINE, " }", " }", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Lines in({c.line});
    DareConfigLine line;
    ASSERT_EQ(line.next(&in.reader, "block", nullptr), c.kind);
    if (c.kind != DareConfigLine::KEYWORD_LINE) continue;
    EXPECT_STREQ(line.keyword, c.keyword);
    EXPECT_STREQ(line.name, c.name);
    EXPECT_STREQ(line.value, c.value);
    EXPECT_EQ(line.lineNum, 1);
  }
}

TEST(DareConfigLine, EndOfInputClosesTheBlockWithAWarning) {
  CollectReporter rep;
  Lines in({"WEIGHT\t120"});
  DareConfigLine line;
  ASSERT_EQ(line.next(&in.reader, "FIELDS", &rep), DareConfigLine::KEYWORD_LINE);
  EXPECT_EQ(line.next(&in.reader, "FIELDS", &rep), DareConfigLine::INPUT_END);
  ASSERT_EQ(rep.texts.size(), 1u);
  EXPECT_EQ(rep.codes[0], "wQELT_0000");
  EXPECT_NE(rep.texts[0].find("'FIELDS'"), std::string::npos) << rep.texts[0];
  EXPECT_EQ(line.keyword, nullptr);

  // The outermost reader, which names no block, meets the end quietly.
  CollectReporter quiet;
  EXPECT_EQ(line.next(&in.reader, nullptr, &quiet), DareConfigLine::INPUT_END);
  EXPECT_TRUE(quiet.texts.empty());
}

TEST(DareConfigLine, EndOfInputWarnsTheDefaultReporterWithoutOne) {
  ScopedCollect scoped;
  Lines in({});
  DareConfigLine line;
  EXPECT_EQ(line.next(&in.reader, "COMBINATIONS", nullptr), DareConfigLine::INPUT_END);
  EXPECT_TRUE(scoped.collect.has("'COMBINATIONS'"));
}

TEST(DareConfigLine, LineNumbersCountEveryLineOfTheInput) {
  Lines in({"A\t1", "\t}", "B\t2"});
  DareConfigLine line;
  line.next(&in.reader, "x", nullptr);
  EXPECT_EQ(line.lineNum, 1);
  line.next(&in.reader, "x", nullptr);
  line.next(&in.reader, "x", nullptr);
  EXPECT_EQ(line.lineNum, 3);
  EXPECT_STREQ(line.keyword, "B");
}

TEST(DareConfigLine, ReadsDecimalsAsStrtolDoes) {
  struct Case {
    const char* value;
    int expect;
  } cases[] = {{" 42a", 42}, {"a", 0}, {"", 0}, {"-7", -7}, {"+3", 3}, {"  -12 x", -12},
               {"007", 7},   {"99999999999", INT_MAX}, {"-99999999999", INT_MIN}};
  for (const Case& c : cases) EXPECT_EQ(DareConfigLine::read_decimal(c.value), c.expect) << c.value;
  EXPECT_EQ(DareConfigLine::read_decimal(nullptr), 0);
}

TEST(DareConfigLine, ReadsCallModesFromTheFirstTokenOrTheOneInBraces) {
  struct Case {
    const char* value;
    int expect;
  } cases[] = {
      {"?", DastOptions::APPROX},      {"{?}", DastOptions::APPROX},   {"?rest", DastOptions::APPROX},
      {"-", DastOptions::EMPTY},       {"#", DastOptions::ARRAYOP},    {"!", DastOptions::EXACT},
      {"{>}", DastOptions::COMPLETE},  {"<", DastOptions::DETECT},     {"0", DastOptions::DETECT0},
      {"9", DastOptions::DETECT9},     {"+", DastOptions::FS_DETECT},  {"{*}", DastOptions::FS_COMPLETE},
      {"", DastOptions::NOOP},         {"x", DastOptions::NOOP},       {"{", DastOptions::NOOP},
      {"{}", DastOptions::NOOP},       {"{x}", DastOptions::NOOP},
  };
  for (const Case& c : cases) EXPECT_EQ(DareConfigLine::read_call_mode(c.value), c.expect) << c.value;
  EXPECT_EQ(DareConfigLine::read_call_mode(nullptr), DastOptions::NOOP);
}

TEST(DareConfigLine, ReadsBooleansStrictly) {
  struct Case {
    const char* value;
    int expect;
  } cases[] = {{"1", 1},     {"00", 0},     {"0", 0},      {"12", 1},     {"-1", 1},     {"no", 0},
               {"NO", 0},    {"false", 0},  {"Off", 0},    {"", 0},       {" ", 0},      {"yes", 1},
               {"TRUE", 1},  {"on", 1},     {" yes ", 1},  {"maybe", -1}, {"1x", -1},    {"-", -1},
               {"nope", -1}};
  for (const Case& c : cases) EXPECT_EQ(DareConfigLine::read_bool(c.value), c.expect) << c.value;
}

TEST(DareConfigLine, OnlyTheExactEmptyBracesOpenNoBlock) {
  EXPECT_FALSE(DareConfigLine::opens_block("{}"));
  EXPECT_TRUE(DareConfigLine::opens_block("{"));
  EXPECT_TRUE(DareConfigLine::opens_block(""));
  EXPECT_TRUE(DareConfigLine::opens_block("{} "));
}

TEST(DareConfigLine, SkipBlockStopsAtTheClosingLineOfItsOwnLevel) {
  Lines in({
      "\tWEIGHT\t120",
      "\tsub\t{",
      "\t\tDEF_MODE\t{?}",
      "\t\tCOMMENT\t{ a comment",
      "} that is not a closing line",
      "\t\tends here }",
      "\t\tDEF_STRING\t{two words}",
      "\tcity\t{}",
      "\t}",
      "\tstill nested\t5",
      "}",
      "AFTER\t1",
  });
  ASSERT_EQ(DareConfigLine::skip_block(&in.reader), 0);
  DareConfigLine line;
  ASSERT_EQ(line.next(&in.reader, "x", nullptr), DareConfigLine::KEYWORD_LINE);
  EXPECT_STREQ(line.keyword, "AFTER");
}

TEST(DareConfigLine, SkipBlockFailsAtTheEndOfTheInput) {
  Lines in({"A\t1", "B\t{", "}"});
  EXPECT_EQ(DareConfigLine::skip_block(&in.reader), -1);
  EXPECT_EQ(DareConfigLine::skip_block(nullptr), -1);
}

}  // namespace
