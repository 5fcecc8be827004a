// Field statistics: the statistics file byte for byte, the counting rules
// as table tests, and the refusals of write_file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/damo/damo_input.h"
#include "kernel/damo/damo_stats.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_except.h"

namespace {

using zod_test::slurp;

std::string write_text(DamoStatistic* st, zod_test::TempDir* dir) {
  std::string path = dir->next_file(".stat");
  EXPECT_EQ(st->write_file(path.c_str()), 0);
  return slurp(path);
}

TEST(DamoStatistic, AliasExampleByteForByte) {
  const char* names[] = {"name"};
  DamoStatistic st(1, 0, '\t', names);
  EXPECT_EQ(st.add_line("Anna|Ann Marie"), 0);
  zod_test::TempDir dir;
  const std::string expect =
      "# General statistics\n"
      "NUM_LINES\t1\n"
      "NUM_BAD_LINES\t0\n"
      "\n"
      "# List of build field names\n"
      "FIELD_NAMES\t{name}\n"
      "\n"
      "# Statistics for field no. 0 (name)\n"
      "name.NUM_EMPTY\t0\n"
      "name.NUM_INTERVALS\t1\n"
      "name.NUM_ALIASES\t2\n"
      "name.STRLEN_DISTR.4\t1\n"
      "name.STRLEN_DISTR.9\t1\n"
      "name.WORDS_DISTR.1\t1\n"
      "name.WORDS_DISTR.2\t1\n"
      "name.FLAGS_DISTR.1\t2\n"
      "name.ALIAS_DISTR.2\t1\n"
      "name.CHARACTER_DISTR.32\t1\n"
      "name.CHARACTER_DISTR.65\t2\n"
      "name.CHARACTER_DISTR.77\t1\n"
      "name.CHARACTER_DISTR.97\t2\n"
      "name.CHARACTER_DISTR.101\t1\n"
      "name.CHARACTER_DISTR.105\t1\n"
      "name.CHARACTER_DISTR.110\t4\n"
      "name.CHARACTER_DISTR.114\t1\n"
      "\n";
  EXPECT_EQ(write_text(&st, &dir), expect);
  // Writing again rewrites the file with the same counts.
  EXPECT_EQ(write_text(&st, &dir), expect);
}

TEST(DamoStatistic, TwoFieldsHeaderAndEmptyValues) {
  const char* names[] = {"a", "b"};
  DamoStatistic st(2, 0, ';', names);
  st.add_line("x;\n;y&z");
  zod_test::TempDir dir;
  std::string text = write_text(&st, &dir);
  EXPECT_NE(text.find("FIELD_NAMES\t{a b}\n\n# Statistics for field no. 0 (a)\n"), std::string::npos);
  EXPECT_NE(text.find("a.NUM_EMPTY\t1\na.NUM_INTERVALS\t1\na.NUM_ALIASES\t1\n"), std::string::npos);
  EXPECT_NE(text.find("# Statistics for field no. 1 (b)\nb.NUM_EMPTY\t1\n"), std::string::npos);
  EXPECT_NE(text.find("b.FLAGS_DISTR.2\t1\n"), std::string::npos);
  EXPECT_NE(text.find("b.CHARACTER_DISTR.38\t1\n"), std::string::npos);
}

struct CountCase {
  const char* name;
  int num_fields;
  std::vector<std::string> lines;  // each handed to add_line
  uint64_t lines_seen;
  uint64_t bad_lines;
  uint64_t intervals;  // of field 0
  uint64_t empty;      // of field 0
};

TEST(DamoStatistic, CountingTable) {
  const CountCase cases[] = {
      {"trailing line feed, two fields", 2, {"a\tb\n"}, 2, 1, 1, 0},
      {"trailing line feed, one field", 1, {"a\n"}, 2, 0, 1, 1},
      {"intervals a a b a", 1, {"a", "a", "b", "a"}, 4, 0, 3, 0},
      {"empties inside a run", 1, {"a\n\na\n", "b\na"}, 6, 0, 3, 2},
      {"several lines in one text", 1, {"a\na\nb"}, 3, 0, 2, 0},
      {"wrong field counts", 3, {"a\tb", "a\tb\tc\td", "a\tb\tc"}, 3, 2, 1, 0},
      {"null and empty texts count nothing", 1, {""}, 0, 0, 0, 0},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.name);
    DamoStatistic st(c.num_fields, 0, '\t', nullptr);
    for (const std::string& l : c.lines) st.add_line(l.c_str());
    st.add_line(nullptr);
    EXPECT_EQ(st.numLines, c.lines_seen);
    EXPECT_EQ(st.numBadLines, c.bad_lines);
    EXPECT_EQ(st.fieldStats[0].numIntervals, c.intervals);
    EXPECT_EQ(st.fieldStats[0].numEmpty, c.empty);
  }
}

TEST(DamoStatistic, LongValueCountedAtTheLimit) {
  DamoStatistic st(1, 0, '\t', nullptr);
  std::string big(20000000, 'x');
  st.add_line(big.c_str());
  EXPECT_EQ(st.fieldStats[0].distrStringLen->get(10000000), 1u);
  EXPECT_EQ(st.fieldStats[0].distrCharacters->get('x'), 20000000u);
}

TEST(DamoStatistic, BytesAndCodePoints) {
  DamoStatistic bytes(1, 0, '\t', nullptr);
  bytes.add_line("\xC3\xA9");
  EXPECT_EQ(bytes.fieldStats[0].distrCharacters->get(0xC3), 1u);
  EXPECT_EQ(bytes.fieldStats[0].distrCharacters->get(0xA9), 1u);
  EXPECT_EQ(bytes.fieldStats[0].distrStringLen->get(2), 1u);

  DamoStatistic latin(1, 0, '\t', nullptr);
  latin.add_line("\xE9");
  EXPECT_EQ(latin.fieldStats[0].distrCharacters->get(233), 1u);

  DamoStatistic utf(1, 1, '\t', nullptr);
  utf.add_line("\xC3\xA9");
  EXPECT_EQ(utf.fieldStats[0].distrCharacters->get(233), 1u);
  EXPECT_EQ(utf.fieldStats[0].distrStringLen->get(1), 1u);
  EXPECT_EQ(utf.fieldStats[0].distrStringLen->get(2), 0u);
  utf.add_line("\xF0\x9F\x98\x80");  // U+1F600
  EXPECT_EQ(utf.fieldStats[0].distrCharacters->get(0x1F600), 1u);
  zod_test::TempDir dir;
  EXPECT_NE(write_text(&utf, &dir).find(".CHARACTER_DISTR.128512\t1\n"), std::string::npos);
}

TEST(DamoStatistic, MalformedUtfThrowsAndKeepsEarlierCounts) {
  DamoStatistic st(1, 1, '\t', nullptr);
  EXPECT_THROW(st.add_line("ok\n\xC3("), ZodException);
  EXPECT_EQ(st.numLines, 2u);
  EXPECT_EQ(st.fieldStats[0].distrStringLen->get(2), 1u);
}

TEST(DamoStatistic, WriteFileRefusesWithAMessage) {
  zod_test::ScopedCollect collect;
  DamoStatistic st(1, 0, '\t', nullptr);
  st.add_line("a");
  EXPECT_EQ(st.write_file(nullptr), -1);
  EXPECT_EQ(st.write_file(""), -1);
  zod_test::TempDir dir;
  std::string missing = dir.file("no/such/dir.stat");
  EXPECT_EQ(st.write_file(missing.c_str()), -1);
  EXPECT_TRUE(collect.collect.has(missing));
  // A device that takes no bytes: the write (or the close) fails.
  EXPECT_EQ(st.write_file("/dev/full"), -1);
  EXPECT_TRUE(collect.collect.has("/dev/full"));
}

TEST(DamoStatistic, ReadersCountWrongRecordsAsBadLines) {
  zod_test::TempDir dir;
  std::string path = dir.file("in.txt");
  zod_test::spit(path, "a\tb\nc\nd\te\tf\ng\th\n");
  DamoStatistic st(2, 0, '\t', nullptr);
  DamoInput* in = DamoStandardInput(path.c_str(), '\t', nullptr, 2);
  in->set_error_correction(DamoInput::IGNORE_LINE, nullptr, &st);
  VInt num;
  int delivered = 0;
  while (in->read_line(&num, 0) >= 0) ++delivered;
  EXPECT_EQ(delivered, 2);
  EXPECT_EQ(st.numBadLines, 2u);
  delete in;
}

}  // namespace
