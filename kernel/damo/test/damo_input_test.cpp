// Input readers: edge cases as table tests, error correction and its
// messages, explicit deletions, the line input, partitions, and the CSV
// reader against a plain parser of its rules over generated inputs.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/damo/damo_input.h"
#include "kernel/damo/damo_stats.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_except.h"

namespace {

typedef std::vector<std::string> Fields;
typedef std::unique_ptr<DamoInput> Reader;

struct Record {
  VInt answer;
  VInt line_num;
  Fields fields;
  bool is_delete;
  bool operator==(const Record& o) const {
    return answer == o.answer && line_num == o.line_num && fields == o.fields && is_delete == o.is_delete;
  }
};

// The fields of the current record: numFields of them, or the count found
// for a record answered -2 (at most the array).
Fields fields_of(const DamoInput* in, VInt answer) {
  int n = answer == -2 ? in->get_error_num_fields() : in->get_num_fields();
  if (n > in->fieldCap) n = in->fieldCap;
  Fields out;
  for (int i = 0; i < n; ++i) {
    const char* f = in->get_field(i);
    out.push_back(f ? f : "<null>");
  }
  return out;
}

// Every record up to the end; -2 records are kept too and reading goes on.
std::vector<Record> read_all(DamoInput* in, int as_is = 0) {
  std::vector<Record> out;
  for (;;) {
    VInt num = -7;
    VInt r = in->read_line(&num, as_is);
    if (r == -1) break;
    if (r == 0) continue;
    out.push_back({r, num, fields_of(in, r), in->is_delete()});
    if (out.size() > 100000) break;
  }
  return out;
}

class DamoInputTest : public ::testing::Test {
protected:
  zod_test::TempDir dir;
  std::string file(const std::string& text) {
    std::string path = dir.next_file(".txt");
    zod_test::spit(path, text);
    return path;
  }
};

// ------------------------------------------------------------ separated

struct SepCase {
  const char* name;
  char sep;
  int num_fields;
  const char* text;
  std::vector<Fields> records;  // delivered records in order
};

TEST_F(DamoInputTest, SeparatedTable) {
  const SepCase cases[] = {
      {"trailing and adjacent separators", ';', 4, "a;;b;\n", {{"a", "", "b", ""}}},
      {"count from the first line", ';', 0, "a;b;c\nd;e;f\n", {{"a", "b", "c"}, {"d", "e", "f"}}},
      {"no quoting", ',', 2, "\"a,b\"\n", {{"\"a", "b\""}}},
      {"empty lines skipped, CR LF ends", '\t', 2, "a\tb\r\n\r\n\nc\td\r", {{"a", "b"}, {"c", "d"}}},
      {"explicit deletion", '\t', 2, "<del>\tx\ty\n", {{"x", "y"}}},
  };
  for (const SepCase& c : cases) {
    SCOPED_TRACE(c.name);
    Reader in(DamoStandardInput(file(c.text).c_str(), c.sep, nullptr, c.num_fields));
    std::vector<Record> got = read_all(in.get());
    ASSERT_EQ(got.size(), c.records.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_GT(got[i].answer, 0);
      EXPECT_EQ(got[i].fields, c.records[i]);
    }
    EXPECT_TRUE(in->eof());
  }
}

TEST_F(DamoInputTest, SeparatedDeletionFlagAndLineNumbers) {
  Reader in(DamoStandardInput(file("<del>\tx\ty\na\tb\n").c_str(), '\t', nullptr, 2));
  std::vector<Record> got = read_all(in.get());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].is_delete);
  EXPECT_EQ(got[0].line_num, 0);
  EXPECT_EQ(got[0].answer, 9);
  EXPECT_FALSE(got[1].is_delete);
  EXPECT_EQ(got[1].line_num, 1);
}

TEST_F(DamoInputTest, NumFieldsMinusOneReadsNothing) {
  Reader in(DamoStandardInput(file("a\tb\n").c_str(), '\t', nullptr, -1));
  VInt num = -7;
  EXPECT_EQ(in->read_line(&num, 0), -1);
  EXPECT_EQ(num, 0);
  EXPECT_EQ(in->read_line(&num, 0), -1);
}

TEST_F(DamoInputTest, MoreThanTheArrayIsCut) {
  std::string line;
  for (int i = 0; i < 300; ++i) line += (i ? "," : "") + std::to_string(i);
  Reader in(DamoStandardInput(file(line + "\n").c_str(), ',', nullptr, 256));
  VInt num;
  EXPECT_GT(in->read_line(&num, 0), 0);
  EXPECT_STREQ(in->get_field(254), "254");
  // The rest of the line is dropped.
  EXPECT_STREQ(in->get_field(255), "255");
  EXPECT_EQ(in->get_field(256), nullptr);
}

TEST_F(DamoInputTest, FileNotFound) {
  std::string missing = dir.file("missing.txt");
  EXPECT_THROW(DamoStandardInput(missing.c_str(), '\t', nullptr, 0), ZodException);
  EXPECT_THROW(DamoCsvInput(missing.c_str(), ',', '"', 0, nullptr), ZodException);
  int stops[] = {1};
  EXPECT_THROW(DamoFixedInput(missing.c_str(), 1, stops, nullptr), ZodException);
}

TEST_F(DamoInputTest, HeaderStringAndFields) {
  Reader in(DamoStandardInput(file("id|name\n1|x\n").c_str(), '|', nullptr, 0));
  VInt num = -7;
  EXPECT_EQ(in->read_header(&num), 7);
  EXPECT_EQ(num, 0);
  EXPECT_EQ(in->get_num_fields(), 2);
  ZodAttach at;
  EXPECT_STREQ(in->get_string('\t', &at), "id\tname");
  EXPECT_GT(in->read_line(&num, 0), 0);
  EXPECT_STREQ(in->get_string(',', &at, 1), "1");
  EXPECT_STREQ(in->get_string(',', &at, 5), "1,x");
  const char** fields = nullptr;
  EXPECT_EQ(in->get_fields(&fields, &at), 2);
  EXPECT_STREQ(fields[1], "x");
  EXPECT_STREQ(in->get_source_name(), dir.file("0.txt").c_str());
}

// ------------------------------------------------------------ error correction

struct CorrCase {
  const char* name;
  int corr;
  const char* fill;
  const char* text;  // lines for 4 fields
  std::vector<Fields> records;
  std::vector<VInt> answers;  // -2 for refused records
  std::vector<std::string> messages;
};

TEST_F(DamoInputTest, ErrorCorrectionTable) {
  const CorrCase cases[] = {
      {"none", 0, nullptr, "a\tb\n", {{"a", "b"}}, {-2}, {}},
      {"fill with a question mark", DamoInput::FILL_FIELDS, "?", "a\tb\n", {{"a", "b", "?", "?"}}, {3}, {"Error correction: Filling missing field(s) in record 0\n"}},
      {"fill without a fill string", DamoInput::FILL_FIELDS, nullptr, "a\tb\n", {{"a", "b", "", ""}}, {3}, {"Error correction: Filling missing field(s) in record 0\n"}},
      {"surplus fields", DamoInput::IGNORE_FIELDS, nullptr, "1\t2\t3\t4\t5\t6\n", {{"1", "2", "3", "4"}}, {11}, {"Error correction: Ignoring superfluous field(s) in record 0\n"}},
      {"surplus without the bit", DamoInput::FILL_FIELDS, nullptr, "1\t2\t3\t4\t5\n", {{"1", "2", "3", "4", "5"}}, {-2}, {}},
      {"too few without the bit", DamoInput::IGNORE_FIELDS, nullptr, "1\t2\n", {{"1", "2"}}, {-2}, {}},
      {"ignore line", DamoInput::IGNORE_LINE, nullptr, "x\na\tb\tc\td\n", {{"a", "b", "c", "d"}}, {7}, {"Error correction: Ignoring record 0\n"}},
  };
  for (const CorrCase& c : cases) {
    SCOPED_TRACE(c.name);
    zod_test::CollectReporter rep;
    Reader in(DamoStandardInput(file(c.text).c_str(), '\t', &rep, 4));
    in->set_error_correction(c.corr, c.fill, nullptr);
    std::vector<Record> got = read_all(in.get());
    ASSERT_EQ(got.size(), c.records.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].fields, c.records[i]);
      EXPECT_EQ(got[i].answer, c.answers[i]);
    }
    EXPECT_EQ(rep.texts, c.messages);
  }
}

TEST_F(DamoInputTest, TenMessagesThenOneNote) {
  std::string text;
  for (int i = 0; i < 12; ++i) text += "bad\n";
  zod_test::CollectReporter rep;
  Reader in(DamoStandardInput(file(text).c_str(), '\t', &rep, 2));
  in->set_error_correction(DamoInput::IGNORE_LINE, nullptr, nullptr);
  EXPECT_TRUE(read_all(in.get()).empty());
  ASSERT_EQ(rep.texts.size(), 11u);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(rep.texts[i], "Error correction: Ignoring record " + std::to_string(i) + "\n");
  EXPECT_EQ(rep.texts[10], "Error correction: More errors found.");
  EXPECT_EQ(in->get_error_count(), 12);
}

TEST_F(DamoInputTest, RefusedRecordKeepsTheCountFound) {
  Reader in(DamoStandardInput(file("a\tb\tc\na\tb\n").c_str(), '\t', nullptr, 0));
  VInt num;
  EXPECT_GT(in->read_line(&num, 0), 0);
  EXPECT_EQ(in->get_error_num_fields(), -1);
  EXPECT_EQ(in->read_line(&num, 0), -2);
  EXPECT_EQ(in->get_error_num_fields(), 2);
  EXPECT_EQ(num, 1);
}

// ------------------------------------------------------------ fixed width

TEST_F(DamoInputTest, FixedWidth) {
  int stops[] = {3, 5, 9};
  zod_test::CollectReporter rep;
  Reader in(DamoFixedInput(file("abc de fghXX\nabc d\n12345678\n").c_str(), 3, stops, &rep));
  in->set_error_correction(DamoInput::FILL_FIELDS, "-", nullptr);
  std::vector<Record> got = read_all(in.get());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].fields, (Fields{"abc", " d", "e fg"}));
  EXPECT_EQ(got[1].fields, (Fields{"abc", " d", "-"}));
  EXPECT_EQ(got[2].fields, (Fields{"123", "45", "-"}));
  EXPECT_EQ(in->get_error_count(), 2);
  // No deletion marker for fixed-width records.
  Reader del(DamoFixedInput(file("<del>ab\n").c_str(), 1, stops, nullptr));
  std::vector<Record> d = read_all(del.get());
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].fields, (Fields{"<de"}));
  EXPECT_FALSE(d[0].is_delete);
}

TEST_F(DamoInputTest, FixedWidthRefusesBadStops) {
  std::string path = file("x\n");
  int none[] = {0};
  try {
    DamoFixedInput(path.c_str(), 0, none, nullptr);
    FAIL();
  } catch (const ZodException& e) {
    EXPECT_STREQ(e.get_cond(), "Can't have fixed width input reader with zero or negative number of tab stops\n");
    EXPECT_STREQ(e.get_info(), "Tab Stops = 0\n");
  }
  int bad[] = {2, 4, 4};
  try {
    DamoFixedInput(path.c_str(), 3, bad, nullptr);
    FAIL();
  } catch (const ZodException& e) {
    EXPECT_STREQ(e.get_cond(), "Tab stops out of order\n");
    EXPECT_STREQ(e.get_info(), "Position = 2, previous = 4, current = 4\n");
  }
}

// ------------------------------------------------------------ CSV

struct CsvCase {
  const char* name;
  const char* text;
  int as_is;
  std::vector<Fields> records;
};

TEST_F(DamoInputTest, CsvTable) {
  const CsvCase cases[] = {
      {"doubled quote", "\"a\"\"b\",c\n", 0, {{"a\"b", "c"}}},
      {"doubled quote as is", "\"a\"\"b\",c\n", 1, {{"\"a\"\"b\"", "c"}}},
      {"escaped quote", "\"a\\\"b\"\n", 0, {{"a\"b"}}},
      {"escaped quote as is", "\"a\\\"b\"\n", 1, {{"\"a\\\"b\""}}},
      {"escaped separator unquoted", "a\\,b\n", 0, {{"a,b"}}},
      {"text after the closing quote", "\"abc\"x,d\n", 0, {{"abc"}}},
      {"separator at the end", "a,\n", 0, {{"a", ""}}},
      {"quotes inside unquoted", "a\"b,c\n", 0, {{"a\"b", "c"}}},
      {"escape run and trailing escape", "a\\\\\\b,c\\\n", 0, {{"ab", "c"}}},
      {"escape before other in quotes", "\"a\\xb\"\n", 0, {{"a\\xb"}}},
      {"empty fields", ",,\n", 0, {{"", "", ""}}},
      {"deletion marker", "<del>,x,y\n", 0, {{"x", "y"}}},
  };
  for (const CsvCase& c : cases) {
    SCOPED_TRACE(c.name);
    Reader in(DamoCsvInput(file(c.text).c_str(), ',', '"', '\\', nullptr));
    std::vector<Record> got = read_all(in.get(), c.as_is);
    ASSERT_EQ(got.size(), c.records.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].fields, c.records[i]);
  }
}

TEST_F(DamoInputTest, CsvLineBreakInsideQuotes) {
  Reader in(DamoCsvInput(file("x,y\n\"a\nb\",c\nd,e\n").c_str(), ',', '"', 0, nullptr));
  std::vector<Record> got = read_all(in.get());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].fields, (Fields{"a\nb", "c"}));
  EXPECT_EQ(got[0].line_num, 1);
  EXPECT_EQ(got[1].line_num, 2);
  EXPECT_EQ(got[2].line_num, 3);
  EXPECT_EQ(got[1].answer, 2 + 4);
}

TEST_F(DamoInputTest, CsvUnterminatedQuoteThrowsAfterEarlierRecords) {
  Reader in(DamoCsvInput(file("a,b\n\"c,d\ne\n").c_str(), ',', '"', 0, nullptr));
  VInt num;
  EXPECT_GT(in->read_line(&num, 0), 0);
  try {
    in->read_line(&num, 0);
    FAIL();
  } catch (const ZodException& e) {
    EXPECT_STREQ(e.get_cond(), "Unterminated string found (delimiter missing) when processing line in extraction");
  }
}

TEST_F(DamoInputTest, CsvFieldSizeLimit) {
  std::string big(1500000, 'q');
  zod_test::CollectReporter rep;
  Reader in(DamoCsvInput(file(big + ",z\n").c_str(), ',', '"', 0, &rep));
  VInt num;
  EXPECT_EQ(in->read_line(&num, 0), (VInt)big.size() + 2);
  EXPECT_EQ(strlen(in->get_field(0)), 999999u);
  EXPECT_STREQ(in->get_field(1), "z");
  EXPECT_TRUE(rep.has("Maximum field size of 1000000 reached for field 0 on line 0\n"));
  EXPECT_TRUE(rep.has("Increasing line buffer for field 0 to 2048 bytes on line 0\n"));
  EXPECT_TRUE(rep.has("Increasing line buffer for field 0 to 1000000 bytes on line 0\n"));
}

TEST_F(DamoInputTest, CsvMoreThanTheArray) {
  std::string line;
  for (int i = 0; i < 258; ++i) line += (i ? "," : "") + std::to_string(i);
  Reader in(DamoCsvInput(file("a,b\n" + line + "\n").c_str(), ',', '"', 0, nullptr));
  VInt num;
  EXPECT_GT(in->read_line(&num, 0), 0);
  EXPECT_EQ(in->read_line(&num, 0), -2);
  EXPECT_EQ(in->get_error_num_fields(), 257);
  EXPECT_STREQ(in->get_field(255), "255");
}

// A plain parser of the CSV rules over the whole text: physical lines end at
// LF, CR LF or CR, empty ones are skipped (the line reader's rules).
struct CsvRef {
  char sep, quote, esc;
  bool as_is;

  static std::vector<std::string> physical_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string cur;
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c == '\n' || c == '\r') {
        if (!cur.empty()) lines.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    if (!cur.empty()) lines.push_back(cur);
    return lines;
  }

  // Records in order; `unterminated` tells whether the text ended inside quotes.
  std::vector<Fields> parse(const std::string& text, bool* unterminated) const {
    std::vector<std::string> lines = physical_lines(text);
    std::vector<Fields> records;
    *unterminated = false;
    size_t next = 0;
    while (next < lines.size()) {
      std::string s = lines[next++];
      size_t i = 0;
      Fields rec;
      for (;;) {
        if (rec.size() == 256) {
          rec.push_back("<beyond>");
          break;
        }
        std::string f;
        bool more;
        if (i < s.size() && s[i] == quote) {
          if (as_is) f += quote;
          ++i;
          for (;;) {
            if (i == s.size()) {
              if (next == lines.size()) {
                *unterminated = true;
                return records;
              }
              f += '\n';
              s = lines[next++];
              i = 0;
              continue;
            }
            char c = s[i];
            bool escapes = esc != 0 && esc != quote;
            if (escapes && c == esc && i + 1 < s.size() && (s[i + 1] == quote || s[i + 1] == esc)) {
              if (as_is) f += c;
              f += s[i + 1];
              i += 2;
            } else if (c == quote && i + 1 < s.size() && s[i + 1] == quote) {
              f += as_is ? std::string(2, quote) : std::string(1, quote);
              i += 2;
            } else if (c == quote) {
              if (as_is) f += quote;
              ++i;
              break;
            } else {
              f += c;
              ++i;
            }
          }
        } else {
          while (i < s.size() && s[i] != sep) {
            if (esc != 0 && s[i] == esc) {
              while (i < s.size() && s[i] == esc) ++i;
              if (i < s.size()) f += s[i++];
            } else {
              f += s[i++];
            }
          }
        }
        more = i < s.size() && s[i] == sep;
        rec.push_back(f);
        if (!more) break;
        ++i;
      }
      records.push_back(rec);
    }
    return records;
  }
};

// Generated texts over a small alphabet rich in quotes, escapes, separators
// and line ends; the reader must agree with the plain parser on every record.
TEST_F(DamoInputTest, CsvAgainstPlainParser) {
  std::mt19937 rng(4711);
  const char alphabet[] = {'a', 'b', ' ', ',', ',', '"', '"', '"', '\\', '\n', '\r', ';', '<', '>'};
  for (int round = 0; round < 3000; ++round) {
    CsvRef ref;
    ref.sep = rng() % 4 ? ',' : ';';
    ref.quote = '"';
    ref.esc = (char)(rng() % 3 == 0 ? 0 : (rng() % 2 ? '\\' : '"'));
    ref.as_is = rng() % 3 == 0;
    std::string text;
    int len = (int)(rng() % 60);
    for (int i = 0; i < len; ++i) text += alphabet[rng() % sizeof alphabet];
    if (rng() % 4) text += '\n';
    SCOPED_TRACE("round " + std::to_string(round) + " text [" + text + "]");

    bool unterminated;
    std::vector<Fields> expect = ref.parse(text, &unterminated);
    Reader in(DamoCsvInput(file(text).c_str(), ref.sep, ref.quote, ref.esc, nullptr));
    std::vector<Fields> got;
    bool threw = false;
    try {
      for (std::vector<Record> recs = read_all(in.get(), ref.as_is ? 1 : 0); const Record& r : recs) {
        got.push_back(r.fields);
        if (r.answer == -2 && in->get_error_num_fields() == 257) got.back().push_back("<beyond>");
      }
    } catch (const ZodException&) {
      threw = true;
    }
    ASSERT_EQ(threw, unterminated);
    if (threw) continue;
    // The reader takes the count from the first record and answers -2 for
    // others; their fields are compared all the same.
    ASSERT_EQ(got, expect);
  }
}

// Fields written as CSV (quoted when needed, quotes doubled) come back as
// they were, one record a line number.
TEST_F(DamoInputTest, CsvRoundTrip) {
  std::mt19937 rng(99);
  const char alphabet[] = {'x', 'y', ',', '"', '\n', ' ', '|'};
  std::vector<Fields> records;
  std::string text;
  for (int r = 0; r < 2000; ++r) {
    Fields rec;
    for (int f = 0; f < 4; ++f) {
      std::string v;
      int len = (int)(rng() % 8);
      for (int i = 0; i < len; ++i) {
        char c = alphabet[rng() % sizeof alphabet];
        // Two line feeds in a row would make an empty physical line.
        if (c == '\n' && !v.empty() && v.back() == '\n') c = 'x';
        v += c;
      }
      rec.push_back(v);
      bool quote = v.find_first_of(",\"\n") != std::string::npos || (f == 0 && v.empty()) || rng() % 5 == 0;
      std::string out;
      for (char c : v) out += c == '"' ? std::string("\"\"") : std::string(1, c);
      text += (f ? "," : "") + (quote ? "\"" + out + "\"" : out);
    }
    records.push_back(rec);
    text += rng() % 2 ? "\r\n" : "\n";
  }
  Reader in(DamoCsvInput(file(text).c_str(), ',', '"', 0, nullptr));
  std::vector<Record> got = read_all(in.get());
  ASSERT_EQ(got.size(), records.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].fields, records[i]) << "record " << i;
    EXPECT_EQ(got[i].line_num, (VInt)i + 1);
  }
}

// ------------------------------------------------------------ partitions

struct PartReader {
  const char* name;
  std::function<DamoInput*(const std::string&)> make;
};

TEST_F(DamoInputTest, PartitionsYieldEveryLineOnce) {
  std::mt19937 rng(7);
  std::vector<std::string> lines;
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    std::string l = std::to_string(i) + "|";
    int len = (int)(rng() % 40);
    for (int k = 0; k < len; ++k) l += (char)('a' + rng() % 26);
    // Some lines are bad (one field) and dropped by every reader alike.
    if (rng() % 13 == 0) l = "bad" + std::to_string(i);
    lines.push_back(l);
    text += l + "\n";
  }
  std::string path = file(text);
  int stops[] = {4, 100};
  const PartReader readers[] = {
      {"separated", [](const std::string& p) { return DamoStandardInput(p.c_str(), '|', nullptr, 2); }},
      {"csv", [](const std::string& p) { return DamoCsvInput(p.c_str(), '|', '"', 0, nullptr); }},
      {"fixed", [&](const std::string& p) { return DamoFixedInput(p.c_str(), 1, stops, nullptr); }},
  };
  for (const PartReader& pr : readers) {
    SCOPED_TRACE(pr.name);
    Reader whole(pr.make(path));
    whole->set_num_fields(pr.name[0] == 'f' ? 1 : 2);
    whole->set_error_correction(DamoInput::IGNORE_LINE, nullptr, nullptr);
    std::vector<Fields> expect;
    for (const Record& r : read_all(whole.get())) expect.push_back(r.fields);
    ASSERT_GT(expect.size(), 2000u);
    for (int parts = 1; parts <= 7; ++parts) {
      std::vector<Fields> joined;
      VInt kib = 0;
      for (int part = 0; part < parts; ++part) {
        Reader in(pr.make(path));
        in->set_num_fields(pr.name[0] == 'f' ? 1 : 2);
        in->set_error_correction(DamoInput::IGNORE_LINE, nullptr, nullptr);
        EXPECT_EQ(in->partition(part, parts), 0);
        kib += in->get_size();
        for (const Record& r : read_all(in.get())) joined.push_back(r.fields);
        EXPECT_TRUE(in->eof());
      }
      EXPECT_EQ(joined, expect) << parts << " parts";
      EXPECT_LE(kib, (VInt)text.size() / 1024);
    }
  }
}

// ------------------------------------------------------------ line input

TEST_F(DamoInputTest, LineInput) {
  zod_test::CollectReporter rep;
  Reader in(DamoLineInput('\t', 2, &rep));
  in->set_error_correction(DamoInput::FILL_FIELDS, nullptr, nullptr);
  EXPECT_EQ(in->put_line("a\tb"), 2);
  EXPECT_STREQ(in->get_field(1), "b");
  EXPECT_EQ(in->put_line("<del>\tc\td"), 2);
  EXPECT_TRUE(in->is_delete());
  EXPECT_STREQ(in->get_field(0), "c");
  EXPECT_EQ(in->put_line("e"), 2);
  EXPECT_STREQ(in->get_field(1), "");
  EXPECT_EQ(rep.texts, (std::vector<std::string>{"Error correction: Filling missing field(s) in record 3\n"}));
  EXPECT_EQ(in->put_line("f\tg\th"), 3);  // refused: the count found
  EXPECT_EQ(in->lineIdx, 4);
  VInt num;
  EXPECT_EQ(in->read_line(&num, 0), 0);
  EXPECT_EQ(in->get_size(), 0);
  EXPECT_EQ(in->get_source_name(), nullptr);
  // Many lines: each line's fields stay valid until the next put_line.
  for (int i = 0; i < 5000; ++i) {
    std::string l = std::to_string(i) + "\tv" + std::to_string(i);
    ASSERT_EQ(in->put_line(l.c_str()), 2);
    ASSERT_EQ(std::string(in->get_field(1)), "v" + std::to_string(i));
  }
}

TEST_F(DamoInputTest, FileInputInit) {
  std::string path = file("a\n");
  Reader in(DamoStandardInput(path.c_str(), '\t', nullptr, 1));
  DamoFileInput* fin = static_cast<DamoFileInput*>(in.get());
  EXPECT_EQ(fin->init(path.c_str(), nullptr), -1);
}

}  // namespace
