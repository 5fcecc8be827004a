// Line readers: line ends, empty lines, NUL bytes, long lines, memory text,
// rewinding, parts of a file, skipping, and the small array and callback
// readers. File readers are checked against a plain model of the line rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_report.h"

// Reaches the character-level steps of the reader.
struct ZodInputProbe {
  static int skip(ZodInput* in) { return in->skip(); }
  static int get_char(ZodInput* in, char* c) { return in->get_char(c); }
  static int unget(ZodInput* in) { return in->unget(); }
  static int error(ZodInput* in) { return in->error(); }
};

namespace {

using namespace zod_test;

struct Line {
  std::string text;
  VInt num;
  bool operator==(const Line& o) const { return text == o.text && num == o.num; }
};

std::ostream& operator<<(std::ostream& os, const Line& l) {
  return os << l.num << ":'" << l.text << "'";
}

// The line rules as a plain model: LF, CR LF and a lone CR end a line; the
// text after the last line end is a line when it is not empty; skipping
// empty lines keeps the first line and drops every later empty one.
std::vector<std::string> model_lines(const std::string& data, bool skip_empty) {
  std::vector<std::string> lines;
  std::string cur;
  for (size_t i = 0; i < data.size(); i++) {
    char c = data[i];
    if (c == '\n' || c == '\r') {
      lines.push_back(cur);
      cur.clear();
      if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') i++;
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  if (!skip_empty) return lines;
  std::vector<std::string> kept;
  for (size_t i = 0; i < lines.size(); i++)
    if (i == 0 || !lines[i].empty()) kept.push_back(lines[i]);
  return kept;
}

std::vector<Line> numbered(const std::vector<std::string>& lines) {
  std::vector<Line> out;
  for (size_t i = 0; i < lines.size(); i++) out.push_back({lines[i], (VInt)i});
  return out;
}

std::vector<Line> read_all(ZodReader* in, VInt max_lines = 1 << 30) {
  std::vector<Line> out;
  const char* line;
  VInt num;
  VInt len;
  while ((VInt)out.size() < max_lines && (len = in->read_line(&line, &num)) >= 0)
    out.push_back({std::string(line, (size_t)len), num});
  return out;
}

class ZodInputTest : public ::testing::Test {
protected:
  std::string write_file(const std::string& data) {
    std::string name = dir.next_file(".txt");
    spit(name, data);
    return name;
  }

  std::vector<Line> read_file(const std::string& data, bool skip_empty, int size) {
    ZodFileInput in(write_file(data).c_str(), size, skip_empty);
    return read_all(&in);
  }

  std::vector<Line> read_memory(const std::string& data, bool skip_empty) {
    std::vector<char> buf(data.begin(), data.end());
    buf.push_back(0);
    ZodBufferInput in(buf.data(), skip_empty);
    return read_all(&in);
  }

  TempDir dir;
  CollectReporter collect;
  ScopedDefault installed{&collect};
};

struct LineCase {
  const char* name;
  std::string data;
  bool skip_empty;
  std::vector<Line> lines;
  std::vector<std::string> warnings;
};

TEST_F(ZodInputTest, LineEndsInFilesAndMemory) {
  const std::string bad_eol = "Incorrect EOL in line 1: Read \\r but not \\n";
  const std::vector<LineCase> cases = {
      {"mixed ends", "a\r\nb\rc\nd", false, {{"a", 0}, {"b", 1}, {"c", 2}, {"d", 3}}, {bad_eol}},
      {"empty lines skipped", "\n\nabc\n\n\ndef", true, {{"", 0}, {"abc", 1}, {"def", 2}}, {}},
      {"empty lines kept", "\n\nabc\n\n\ndef", false,
       {{"", 0}, {"", 1}, {"abc", 2}, {"", 3}, {"", 4}, {"def", 5}}, {}},
      {"empty input", "", false, {}, {}},
      {"no final line end", "abc", false, {{"abc", 0}}, {}},
      {"final line end", "abc\n", false, {{"abc", 0}}, {}},
      {"lone CR at the end", "a\r", false, {{"a", 0}}, {}},
      {"CR LF only", "\r\n", false, {{"", 0}}, {}},
      {"lone CR kept", "x\ra\rb", false, {{"x", 0}, {"a", 1}, {"b", 2}},
       {"Incorrect EOL in line 0: Read \\r but not \\n", bad_eol}},
      {"runs skipped quietly", "a\r\n\r\r\nb\r", true, {{"a", 0}, {"b", 1}}, {}},
  };
  for (const LineCase& c : cases) {
    for (int size : {1, 2, 3, 5, 128, 65536}) {
      collect.texts.clear();
      EXPECT_EQ(read_file(c.data, c.skip_empty, size), c.lines) << c.name << " size " << size;
      EXPECT_EQ(collect.texts, c.warnings) << c.name << " size " << size;
    }
    collect.texts.clear();
    EXPECT_EQ(read_memory(c.data, c.skip_empty), c.lines) << c.name << " in memory";
    EXPECT_EQ(collect.texts, c.warnings) << c.name << " in memory";
  }
}

TEST_F(ZodInputTest, RandomInputsMatchModel) {
  std::mt19937 rng(7);
  const char alphabet[] = {'a', 'b', '\r', '\n', '\n', 0};
  for (int round = 0; round < 400; round++) {
    std::string data;
    int len = (int)(rng() % 60);
    bool with_nul = round % 2 == 0;
    for (int i = 0; i < len; i++) data += alphabet[rng() % (with_nul ? 6 : 5)];
    bool skip_empty = rng() % 2;
    int size = 1 + (int)(rng() % 9);
    auto expected = numbered(model_lines(data, skip_empty));
    EXPECT_EQ(read_file(data, skip_empty, size), expected) << "round " << round;
    if (!with_nul) {
      EXPECT_EQ(read_memory(data, skip_empty), expected) << "round " << round;
    }
  }
}

TEST_F(ZodInputTest, NulBytesAreDeliveredAndWarnedAbout) {
  std::string name = write_file(std::string("a\0b\n", 4));
  ZodFileInput in(name.c_str(), 16, false);
  char* line;
  EXPECT_EQ(in.read_line(&line, nullptr), 3);
  EXPECT_EQ(strlen(line), 1u);
  EXPECT_EQ(line[2], 'b');
  ASSERT_EQ(collect.texts.size(), 1u);
  EXPECT_EQ(collect.texts[0], "Null character in file '" + name + "', line 0!");
}

TEST_F(ZodInputTest, NulWarningsStopAfterHundred) {
  ZodFileInput in(write_file(std::string(150, '\0') + "\n").c_str(), 32, false);
  char* line;
  EXPECT_EQ(in.read_line(&line, nullptr), 150);
  ASSERT_EQ(collect.texts.size(), 101u);
  EXPECT_EQ(collect.texts[100], "Null character in file! Skipping further warnings.");
  EXPECT_EQ(in.nullCount, 150u);
  collect.texts.clear();
  EXPECT_EQ(in.rewind(), 0);
  EXPECT_EQ(in.read_line(&line, nullptr), 150);
  EXPECT_EQ(collect.texts.size(), 101u);
}

TEST_F(ZodInputTest, LongLinesGrowTheBufferAndWarnAboveLimit) {
  for (VInt len : {(VInt)1048576, (VInt)1048577}) {
    collect.texts.clear();
    std::string data(len, 'x');
    data[1000] = 'y';
    ZodFileInput in(write_file(data + "\nnext\n").c_str(), 128, true);
    char* line;
    ASSERT_EQ(in.read_line(&line, nullptr), len);
    EXPECT_EQ(std::string(line, len), data);
    EXPECT_EQ(in.read_line(&line, nullptr), 4);
    EXPECT_STREQ(line, "next");
    if (len > 1048576) {
      ASSERT_EQ(collect.texts.size(), 1u);
      EXPECT_EQ(collect.texts[0], "Line of length 1048577 bytes read from file!\n");
    } else {
      EXPECT_TRUE(collect.texts.empty());
    }
  }
}

TEST_F(ZodInputTest, MemoryTextRewindRestoresLineEnds) {
  char text[] = "ab\ncd\n\nef";
  ZodBufferInput in(text, true);
  auto first = read_all(&in);
  EXPECT_EQ(first, (std::vector<Line>{{"ab", 0}, {"cd", 1}, {"ef", 2}}));
  EXPECT_EQ(in.rewind(), 0);
  EXPECT_STREQ(text, "ab\ncd\n\nef");
  EXPECT_EQ(read_all(&in), first);
}

TEST_F(ZodInputTest, MemoryTextRewindKeepsCrLfWhenKeepingEmptyLines) {
  char text[] = "ab\r\ncd\n\nef\rgh";
  ZodBufferInput in(text, false);
  auto first = read_all(&in);
  EXPECT_EQ(first.size(), 5u);
  EXPECT_EQ(in.rewind(), 0);
  EXPECT_EQ(read_all(&in), first);
  EXPECT_EQ(in.rewind(), 0);
  EXPECT_STREQ(text, "ab\r\ncd\n\nef\ngh");
}

TEST_F(ZodInputTest, RewindOfFileStartsAgain) {
  ZodFileInput in(write_file("one\ntwo\nthree\n").c_str(), 4, false);
  auto first = read_all(&in, 2);
  EXPECT_EQ(in.rewind(), 0);
  EXPECT_EQ(in.get_pos(), 0);
  EXPECT_EQ(read_all(&in, 2), first);
}

TEST_F(ZodInputTest, PositionsSizesAndNames) {
  std::string name = write_file("abc\ndef\n");
  ZodFileInput in(name.c_str(), 3, false);
  EXPECT_EQ(in.get_size(), 8);
  EXPECT_EQ(in.get_sizek(), 1);
  EXPECT_STREQ(in.get_filename(), name.c_str());
  char* line;
  EXPECT_EQ(in.read_line(&line, nullptr), 3);
  EXPECT_EQ(in.get_pos(), 4);
  EXPECT_EQ(in.get_size(), 8);
  EXPECT_EQ(in.read_line(&line, nullptr), 3);
  EXPECT_EQ(in.get_pos(), 8);
  EXPECT_EQ(in.read_line(&line, nullptr), -1);

  char text[] = "xy\nz";
  ZodBufferInput mem(text, false);
  EXPECT_EQ(mem.get_size(), 0);
  EXPECT_EQ(mem.get_sizek(), 0);
  EXPECT_EQ(mem.get_filename(), nullptr);
  EXPECT_EQ(mem.read_line(&line, nullptr), 2);
  EXPECT_EQ(mem.get_pos(), 3);
}

TEST_F(ZodInputTest, MissingFileThrows) {
  std::string missing = testing::TempDir() + "zod_input_missing_file.txt";
  try {
    ZodFileInput in(missing.c_str(), 100, true);
    FAIL() << "no exception";
  } catch (const ZodException& e) {
    EXPECT_STREQ(e.get_cond(), "File not found");
    EXPECT_STREQ(e.get_info(), missing.c_str());
  }
  ZodFileInput none;
  EXPECT_THROW(none.init(nullptr, 10, true, nullptr), ZodException);
}

TEST_F(ZodInputTest, StreamOfCallerAndTwoStepInit) {
  std::string name = write_file("head\nbody\n");
  FILE* f = fopen(name.c_str(), "rb");
  ZodFileInput in("label", 8, false, f);
  EXPECT_STREQ(in.get_filename(), "label");
  EXPECT_EQ(read_all(&in), (std::vector<Line>{{"head", 0}, {"body", 1}}));

  ZodFileInput later;
  EXPECT_EQ(later.init(name.c_str(), 8, false, nullptr), 1);
  char* line;
  EXPECT_EQ(later.read_line(&line, nullptr), 4);
  // A new buffer on the same stream goes on after the line read.
  EXPECT_EQ(later.init(nullptr, 2, false, nullptr), 1);
  EXPECT_EQ(later.read_line(&line, nullptr), 4);
  EXPECT_STREQ(line, "body");

  ZodFileInput empty(write_file("").c_str(), 8, false);
  EXPECT_EQ(empty.init(nullptr, 8, false, nullptr), 0);
}

// Reads parts as a caller does: one reader per part, each past the header.
std::vector<std::string> read_parts(const std::string& name, int num_parts, bool skip_empty,
                                    bool header, int size) {
  std::vector<std::string> all;
  for (int part = 0; part < num_parts; part++) {
    ZodFileInput in(name.c_str(), size, skip_empty);
    char* line;
    if (header) in.read_line(&line, nullptr);
    Huge end = in.partition(part, num_parts);
    VInt len;
    while (in.get_pos() < end && (len = in.read_line(&line, nullptr)) >= 0)
      all.push_back(std::string(line, (size_t)len));
  }
  return all;
}

TEST_F(ZodInputTest, PartitionExample) {
  std::string name = write_file("abc\ndefgh\n");
  const Huge bounds[4][2] = {{0, 4}, {4, 4}, {4, 10}, {10, 10}};
  for (int part = 0; part < 4; part++) {
    ZodFileInput in(name.c_str(), 100, false);
    Huge end = in.partition(part, 4);
    EXPECT_EQ(in.get_pos(), bounds[part][0]) << part;
    EXPECT_EQ(end, bounds[part][1]) << part;
  }
  // A rest of 3 bytes in 4 parts: only the last holds it.
  std::string small = write_file("head\nab\n");
  for (int part = 0; part < 4; part++) {
    ZodFileInput in(small.c_str(), 100, false);
    char* line;
    in.read_line(&line, nullptr);
    Huge end = in.partition(part, 4);
    EXPECT_EQ(in.get_pos(), 5);
    EXPECT_EQ(end, part == 3 ? 8 : 5);
  }
}

TEST_F(ZodInputTest, PartBoundariesMovePastPairsAndEmptyLines) {
  // share 3: the boundary falls between CR and LF, resp. on an empty line.
  for (const char* data : {"ab\r\ncd", "ab\n\ncd"}) {
    std::string name = write_file(data);
    ZodFileInput first(name.c_str(), 100, false);
    EXPECT_EQ(first.partition(0, 2), 4) << data;
    ZodFileInput second(name.c_str(), 100, false);
    EXPECT_EQ(second.partition(1, 2), 6) << data;
    EXPECT_EQ(second.get_pos(), 4) << data;
  }
}

TEST_F(ZodInputTest, PartsDeliverEveryLineOnce) {
  std::mt19937 rng(11);
  const char alphabet[] = {'a', 'b', 'c', '\r', '\n', '\n'};
  for (int round = 0; round < 300; round++) {
    std::string data;
    int len = (int)(rng() % 80);
    for (int i = 0; i < len; i++) data += alphabet[rng() % 6];
    bool skip_empty = rng() % 2;
    bool header = rng() % 2;
    int num_parts = 1 + (int)(rng() % 8);
    std::string name = write_file(data);
    std::vector<std::string> whole;
    {
      ZodFileInput in(name.c_str(), 16, skip_empty);
      for (const Line& l : read_all(&in)) whole.push_back(l.text);
    }
    if (header && !whole.empty()) whole.erase(whole.begin());
    EXPECT_EQ(read_parts(name, num_parts, skip_empty, header, 1 + (int)(rng() % 6)), whole)
        << "round " << round << " parts " << num_parts;
  }
}

TEST_F(ZodInputTest, PartitionOfMemoryTextKeepsItWhole) {
  char text[] = "a\nb\nc\n";
  ZodBufferInput first(text, false);
  EXPECT_EQ(first.partition(0, 3), 6);
  EXPECT_EQ(read_all(&first).size(), 3u);
  char text2[] = "a\nb\nc\n";
  ZodBufferInput other(text2, false);
  EXPECT_EQ(other.partition(2, 3), 6);
  EXPECT_EQ(other.get_pos(), 6);
}

TEST_F(ZodInputTest, SkipPassesBlanksLineEndsAndComments) {
  char text[] = "  \t# note\r\n\r  \rxyz\n";
  ZodBufferInput in(text, false);
  EXPECT_EQ(ZodInputProbe::skip(&in), 0);
  EXPECT_EQ(in.lineNum, 3);
  EXPECT_EQ(ZodInputProbe::unget(&in), 0);
  char* line;
  EXPECT_EQ(in.read_line(&line, nullptr), 3);
  EXPECT_STREQ(line, "xyz");
  EXPECT_EQ(ZodInputProbe::skip(&in), 0);
  char c;
  EXPECT_EQ(ZodInputProbe::get_char(&in, &c), -1);
}

TEST_F(ZodInputTest, ErrorPrintsPositionAndText) {
  char text[] = "first\nsecond line\nthird";
  ZodBufferInput in(text, false);
  char* line;
  in.read_line(&line, nullptr);
  char c;
  for (int i = 0; i < 3; i++) ZodInputProbe::get_char(&in, &c);
  testing::internal::CaptureStdout();
  ZodInputProbe::error(&in);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "%%%UNDEF%%%:1:3:\nsecond line\n");
  EXPECT_EQ(in.errorCount, 1);

  ZodFileInput named(write_file(std::string(100, 'q') + "\nrest\n").c_str(), 256, false);
  for (int i = 0; i < 90; i++) ZodInputProbe::get_char(&named, &c);
  testing::internal::CaptureStdout();
  ZodInputProbe::error(&named);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, std::string(named.get_filename()) + ":0:90:\n" + std::string(50, 'q') + "\n");
}

int count_calls(const char** line, void* arg) {
  int* n = static_cast<int*>(arg);
  static const char* texts[] = {"alpha", "be", "gamma"};
  if (*n >= 3) return -1;
  *line = texts[(*n)++];
  return (int)strlen(*line);
}

TEST(ZodSmallReaders, ArrayReaderSkipsNullEntries) {
  const char* lines[] = {nullptr, "one", nullptr, "three", "fourteen"};
  ZodArrayReader in(5, lines);
  EXPECT_EQ(read_all(&in), (std::vector<Line>{{"one", 1}, {"three", 3}, {"fourteen", 4}}));
  EXPECT_EQ(in.rewind(), 0);
  char buf[8];
  memset(buf, '#', sizeof buf);
  EXPECT_EQ(in.copy_line(buf, 8), 3);
  EXPECT_STREQ(buf, "one");
  EXPECT_EQ(in.copy_line(buf, 8), 5);
  EXPECT_EQ(in.copy_line(buf, 8), 8);  // no room for the NUL
  EXPECT_EQ(std::string(buf, 8), "fourteen");
  EXPECT_EQ(in.copy_line(buf, 8), -1);
  ZodArrayReader none(3, nullptr);
  const char* line;
  EXPECT_EQ(none.read_line(&line, nullptr), -1);
}

TEST(ZodSmallReaders, CustomReaderCountsCalls) {
  int state = 0;
  ZodCustomReader in(count_calls, &state);
  const char* line;
  VInt num;
  EXPECT_EQ(in.read_line(&line, &num), 5);
  EXPECT_EQ(num, 0);
  char buf[4];
  EXPECT_EQ(in.copy_line(buf, 4), 2);
  EXPECT_STREQ(buf, "be");
  EXPECT_EQ(in.read_line(&line, &num), 5);
  EXPECT_EQ(num, 2);
  EXPECT_EQ(in.copy_line(buf, 4), -1);
  EXPECT_EQ(in.rewind(), -1);
  EXPECT_EQ(in.lineNum, 0);
  ZodCustomReader empty(nullptr, nullptr);
  EXPECT_EQ(empty.read_line(&line, nullptr), -1);
  ZodReader* base = &empty;
  EXPECT_EQ(base->rewind(), -1);
}

}  // namespace
