// The fifteen standard edits (single-byte and UTF-8 text) and the any-to-Latin
// transliteration, made through the factory and read back from saved records.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "kernel/tera/tera_transform_std.h"
#include "kernel/tera/tera_uni_maps.h"
#include "kernel/tera/test/tera_transform_support.h"
#include "kernel/zod/zod_magic.h"

using tera_test::coded;
using tera_test::read_record;
using tera_test::save_record;

namespace {

std::unique_ptr<TeraTransform> make(const char* description, const char* encoding = nullptr) {
  return std::unique_ptr<TeraTransform>(TeraTransform::factory(description, encoding));
}

struct EditCase {
  const char* op;
  const char* in;
  const char* out;
};

// Text without multi-byte characters: the same in every encoding.
const EditCase kAsciiCases[] = {
    {"TRIM_LEFT", "  a  b  ", "a  b  "},
    {"TRIM_LEFT", " \t\n\v\f\rx ", "x "},
    {"TRIM_RIGHT", "  a  b  ", "  a  b"},
    {"TRIM_ALL", "  a  b  ", "a b"},
    {"TRIM_ALL", "a\t\n b", "a b"},
    {"TRIM_ALL", " \t ", ""},
    {"USE_PREFIX_3", "ab", "ab"},
    {"USE_PREFIX_3", "abcdef", "abc"},
    {"DEL_PREFIX_3", "abc", ""},
    {"DEL_PREFIX_3", "abcdef", "def"},
    {"FIRST_CHAR", "hello big world", "hbw"},
    {"FIRST_CHAR", "hello", "h"},
    {"FIRST_CHAR", "hello   big\tworld ", "hbw"},
    {"FIRST_CHAR", "  hello big world", " bw"},  // first character as given
    {"FIRST_CHAR", " \t ", " "},
    {"FIRST_WORD", "single", "single"},
    {"FIRST_WORD", " x", ""},
    {"FIRST_WORD", "hello big world", "hello"},
    {"DEL_FIRST", "single", ""},
    {"DEL_FIRST", "hello big world", "big world"},
    {"TAB2SPACE", "a\tb\t\tc", "a b  c"},
    {"NORM_PINYIN", "zhongguo", ">o~guo"},
    {"NORM_PINYIN", "zhuang", ">#~"},
    {"NORM_PINYIN", "xiao", "x\\o"},
    {"NORM_PINYIN", "shichao", "{i}^"},
    {"NORM_PINYIN", "xiong", "x<~"},
    {"REVERSE_NORM_PINYIN", ">o~guo", "zhongguo"},
    {"REVERSE_NORM_PINYIN", "x\\o{}^#<", "xiaoshchaouaio"},
    {"ADD_ELLIPSIS", "wait", "wait..."},
    {"REMOVE_ELLIPSIS", "wait...", "wait"},
    {"REMOVE_ELLIPSIS", "..", ".."},
    {"REMOVE_ELLIPSIS", "...", ""},
    {"REMOVE_ELLIPSIS", "wait..", "wait.."},
    {"EMPTY_STR", "anything", ""},
};

// UTF-8 text: positions count whole characters.
const EditCase kUtf8Cases[] = {
    {"USE_PREFIX_3", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F", "\xC3\xA4\xC3\xB6\xC3\xBC"},  // äöüß
    {"USE_PREFIX_3", "\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},          // 中文
    {"DEL_PREFIX_3", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F", "\xC3\x9F"},
    {"DEL_PREFIX_3", "a\xF0\x9F\x98\x80" "bc", "c"},  // a, an emoji, b
    {"FIRST_CHAR", "\xC3\x84pfel und \xC3\x96l", "\xC3\x84u\xC3\x96"},  // Äpfel und Öl
    {"PIPE2BROKEN", "a|b", "a\xC2\xA6" "b"},
    // A character cut short by the end of the text is taken as far as it goes.
    {"USE_PREFIX_3", "ab\xC3", "ab\xC3"},
    {"DEL_PREFIX_3", "a\xE4\xB8", ""},
};

// Single-byte text (iso8859-1): positions are bytes.
const EditCase kByteCases[] = {
    {"USE_PREFIX_3", "\xE4\xF6\xFC\xDF", "\xE4\xF6\xFC"},
    {"DEL_PREFIX_3", "\xE4\xF6\xFC\xDF", "\xDF"},
    {"FIRST_CHAR", "\xC4pfel und \xD6l", "\xC4u\xD6"},
    {"PIPE2BROKEN", "a|b", "a\xA6" "b"},
};

void run_cases(const EditCase* cases, size_t n, const char* encoding) {
  for (size_t i = 0; i < n; ++i) {
    const EditCase& c = cases[i];
    std::unique_ptr<TeraTransform> t = make(c.op, encoding);
    ASSERT_TRUE(t) << c.op;
    EXPECT_EQ(coded(*t, c.in), c.out) << c.op << " on '" << c.in << "' in "
                                      << (encoding ? encoding : "utf-8");
    EXPECT_EQ(coded(*t, ""), "") << c.op;
    EXPECT_EQ(coded(*t, nullptr), "<null>") << c.op;
    // The copy and the saved record behave alike.
    std::unique_ptr<TeraTransform> copy(t->copy());
    EXPECT_EQ(coded(*copy, c.in), c.out) << c.op;
    std::unique_ptr<TeraTransform> back = read_record(save_record(*t));
    ASSERT_TRUE(back) << c.op;
    EXPECT_EQ(coded(*back, c.in), c.out) << c.op;
  }
}

TEST(TeraStandardTransform, EditsOfPlainText) {
  for (const char* encoding : {(const char*)nullptr, "utf-8", "iso8859-1", "cp1252"})
    run_cases(kAsciiCases, std::size(kAsciiCases), encoding);
}

TEST(TeraStandardTransform, EditsOfUtf8TextKeepCharactersWhole) {
  run_cases(kUtf8Cases, std::size(kUtf8Cases), nullptr);
  run_cases(kUtf8Cases, std::size(kUtf8Cases), "utf-8");
  run_cases(kUtf8Cases, std::size(kUtf8Cases), "no-such-charset");  // unknown: UTF-8
}

TEST(TeraStandardTransform, EditsOfSingleByteTextCountBytes) {
  run_cases(kByteCases, std::size(kByteCases), "iso8859-1");
}

TEST(TeraStandardTransform, WordLimitOf256Bytes) {
  std::string late(300, 'x');
  late[280] = ' ';
  std::string early = std::string(255, 'y') + " z";
  std::unique_ptr<TeraTransform> first = make("FIRST_WORD");
  std::unique_ptr<TeraTransform> del = make("DEL_FIRST");
  EXPECT_EQ(coded(*first, late.c_str()), late);
  EXPECT_EQ(coded(*del, late.c_str()), "");
  EXPECT_EQ(coded(*first, early.c_str()), std::string(255, 'y'));
  EXPECT_EQ(coded(*del, early.c_str()), "z");
}

TEST(TeraStandardTransform, KeywordsAndFlags) {
  for (int op = 0; op < StandardTransform::NUM_OPERATIONS; ++op) {
    std::string upper = StandardTransform::keyword(op);
    std::string lower = upper;
    for (char& c : lower) c = (char)tolower((unsigned char)c);
    for (const std::string& word : {upper, lower}) {
      std::unique_ptr<TeraTransform> t = make(word.c_str());
      ASSERT_TRUE(t) << word;
      auto* std_t = dynamic_cast<StandardTransform*>(t.get());
      ASSERT_TRUE(std_t) << word;
      EXPECT_EQ(std_t->stringOperation, op);
      EXPECT_EQ(t->magic(), magic_number("STDX"));
      EXPECT_TRUE(t->is_parallelizable());
      EXPECT_EQ(t->needs_map(), op == StandardTransform::NORM_PINYIN ||
                                        op == StandardTransform::REVERSE_NORM_PINYIN
                                    ? 0
                                    : 1);
      EXPECT_EQ(t->eval("x"), -1);
    }
  }
  EXPECT_EQ(StandardTransform::keyword(15), nullptr);
  EXPECT_FALSE(make("Trim_All"));
  EXPECT_FALSE(make("TRIM_ALL "));
  EXPECT_FALSE(make("TRIM"));
  // The prototype's empty object is TRIM_ALL.
  StandardTransform proto;
  std::unique_ptr<TeraTransform> empty(proto.make(nullptr, nullptr));
  EXPECT_EQ(static_cast<StandardTransform*>(empty.get())->stringOperation,
            StandardTransform::TRIM_ALL);
  // An operation out of range copies the query.
  StandardTransform odd(42);
  EXPECT_EQ(coded(odd, " a "), " a ");
}

TEST(TeraStandardTransform, SavedRecordKeepsOperationAndEncoding) {
  std::unique_ptr<TeraTransform> bytes = make("USE_PREFIX_3", "iso8859-1");
  std::vector<char> record = save_record(*bytes);
  ASSERT_EQ(record.size(), 8u);  // magic and one 32-bit integer
  std::unique_ptr<TeraTransform> back = read_record(record);
  ASSERT_TRUE(back);
  EXPECT_TRUE(static_cast<StandardTransform*>(back.get())->singleByte);
  EXPECT_EQ(coded(*back, "\xC3\xA4\xC3\xB6"), "\xC3\xA4\xC3");
  // Unknown operations and flag bits are corrupt records.
  int value = 15;
  memcpy(&record[4], &value, 4);
  EXPECT_FALSE(read_record(record));
  value = StandardTransform::TRIM_ALL | 0x200;
  memcpy(&record[4], &value, 4);
  EXPECT_FALSE(read_record(record));
  value = StandardTransform::TRIM_ALL | StandardTransform::SINGLE_BYTE_FLAG;
  memcpy(&record[4], &value, 4);
  EXPECT_TRUE(read_record(record));
}

// ---- any-to-Latin ----

struct LatinCase {
  const char* in;
  const char* out;
};

TEST(TeraAnyToLatinTransform, EachScriptInUtf8) {
  const LatinCase cases[] = {
      {"\xD0\x96", "ZH"},                              // Ж
      {"\xD0\x90", "A"},                               // А
      {"\xD0\x80", "\xC3\x88"},                        // Ѐ to È
      {"\xD0\x96\xD1\x83\xD0\xBA\xD0\xBE\xD0\xB2", "ZHukov"},  // Жуков
      {"\xD0\xA9\xD1\x83\xD0\xBA\xD0\xB8\xD0\xBD", "SHCHukin"},
      {"\xCE\x91", "A"},                               // Α
      {"\xCE\x98", "TH"},                              // Θ
      {"\xCE\x97", "I\xCC\xB1"},                       // Η to I with macron below
      {"\xD8\xA8", "b"},                               // ب
      {"\xD8\xAB", "t\xE1\xBA\x96"},                   // ث to t and h with line below
      {"\xD8\x8C", ","},                               // Arabic comma
      {"\xD7\x91", "b"},                               // ב
      {"\xD7\x90", "'"},                               // א to an apostrophe
      {"\xD7\x90\xD7\x91", "'b"},
      {"\xD0\x84", "I\xCD\xA1" "E"},                   // Є to I, tie bar, E
      {"\xD1\x94\xD0\xB2\xD0\xB0", "i\xCD\xA1" "eva"},  // єва
      {"\xD2\x96", "ZH"},                              // Җ (zhe with descender)
      {"\xD7\x91\xD6\xB3", "bo"},                      // ב with hataf qamats
      {"abc \xD0\x96\xD1\x83\xD0\xBA!", "abc ZHuk!"},
      {"\xEF\xAC\xB1", "\xE1\xB8\x83"},                  // Hebrew bet with dagesh to b with dot
  };
  for (const char* encoding : {(const char*)nullptr, "utf-8"}) {
    std::unique_ptr<TeraTransform> t = make("ANY_TO_LATIN", encoding);
    ASSERT_TRUE(t);
    for (const LatinCase& c : cases) EXPECT_EQ(coded(*t, c.in), c.out) << c.in;
    EXPECT_EQ(coded(*t, ""), "");
    EXPECT_EQ(coded(*t, nullptr), "<null>");
  }
}

TEST(TeraAnyToLatinTransform, TextWithoutScriptLettersPassesByteForByte) {
  std::unique_ptr<TeraTransform> t = make("ANY_TO_LATIN");
  for (const char* text : {"plain ascii", "\xC3\xA4\xC3\xB6 caf\xC3\xA9", "\xFF\xFE\x80 broken",
                           "\xF0\xA0\x80\x80 ext-B", "\xE0\xA4\x95 devanagari"})
    EXPECT_EQ(coded(*t, text), text);
}

TEST(TeraAnyToLatinTransform, KeptCharactersKeepTheirBytes) {
  // Characters beside the transliterated ones stay as they were, also
  // malformed bytes and code points the UTF-8 writer does not produce.
  std::unique_ptr<TeraTransform> t = make("ANY_TO_LATIN");
  EXPECT_EQ(coded(*t, "\xD0\x96\xFF\xF0\xA0\x80\x80\xD0\x96"), "ZH\xFF\xF0\xA0\x80\x80ZH");
  EXPECT_EQ(coded(*t, "\xD0\x96\xD0"), "ZH\xD0");  // a character cut off at the end
  // A letter of a script without a row stays (Cyrillic omega has none).
  EXPECT_EQ(coded(*t, "\xD1\xA0\xD0\x96"), "\xD1\xA0ZH");
}

TEST(TeraAnyToLatinTransform, SingleByteCharsets) {
  std::unique_ptr<TeraTransform> cyr = make("ANY_TO_LATIN", "cp1251");
  ASSERT_TRUE(cyr);
  EXPECT_EQ(coded(*cyr, "\xC6\xF3\xEA"), "ZHuk");  // Жук in cp1251
  EXPECT_EQ(coded(*cyr, "abc"), "abc");
  // Ukrainian ie: the tie bar has no byte in cp1251 and is left out.
  EXPECT_EQ(coded(*cyr, "\xAA\xE2\xE0"), "IEva");
  std::unique_ptr<TeraTransform> hebrew = make("ANY_TO_LATIN", "cp1255");
  EXPECT_EQ(coded(*hebrew, "\xE0\xE1"), "'b");  // alef bet
  // Greek: eta gives I and a combining macron below, which iso8859-7 cannot hold.
  std::unique_ptr<TeraTransform> greek = make("ANY_TO_LATIN", "iso8859-7");
  EXPECT_EQ(coded(*greek, "\xC8\xC7"), "THI");
  // cp864 holds the Arabic percent sign at 0x25 and has no ASCII '%': the
  // transliteration '%' cannot be written, so it is left out instead of
  // turning back into the Arabic sign through byte 0x25.
  const int* cp864 = tera_get_charset_map("cp864");
  ASSERT_EQ(cp864[0x25], 0x066A);
  for (int b = 0; b < 256; ++b) EXPECT_NE(cp864[b], '%');
  std::unique_ptr<TeraTransform> arabic = make("ANY_TO_LATIN", "cp864");
  EXPECT_EQ(coded(*arabic, "\x25x"), "x");
}

TEST(TeraAnyToLatinTransform, MakeCopyAndRecords) {
  EXPECT_FALSE(make("any_to_latin"));
  EXPECT_FALSE(make("ANY_TO_LATIN "));
  AnyToLatinTransform proto;
  EXPECT_STREQ(proto.charEnc, "ascii");
  EXPECT_EQ(proto.charMap, tera_get_charset_map("ascii"));
  std::unique_ptr<TeraTransform> empty(proto.make("ANY_TO_LATIN", ""));
  EXPECT_STREQ(static_cast<AnyToLatinTransform*>(empty.get())->charEnc, "ascii");
  std::unique_ptr<TeraTransform> blank(proto.make(nullptr, "cp1251"));
  EXPECT_STREQ(static_cast<AnyToLatinTransform*>(blank.get())->charEnc, "ascii");

  std::unique_ptr<TeraTransform> t = make("ANY_TO_LATIN", "cp1251");
  EXPECT_EQ(t->magic(), magic_number("A2LX"));
  EXPECT_EQ(t->needs_map(), 0);
  EXPECT_TRUE(t->is_parallelizable());
  std::unique_ptr<TeraTransform> copy(t->copy());
  t.reset();
  EXPECT_STREQ(static_cast<AnyToLatinTransform*>(copy.get())->charEnc, "cp1251");
  EXPECT_EQ(coded(*copy, "\xC6"), "ZH");
  bool fully = false;
  std::unique_ptr<TeraTransform> back = read_record(save_record(*copy), &fully);
  ASSERT_TRUE(back);
  EXPECT_TRUE(fully);
  auto* latin = static_cast<AnyToLatinTransform*>(back.get());
  EXPECT_STREQ(latin->charEnc, "cp1251");
  EXPECT_EQ(latin->charMap, tera_get_charset_map("cp1251"));
  EXPECT_EQ(coded(*back, "\xC6"), "ZH");

  std::unique_ptr<TeraTransform> utf = make("ANY_TO_LATIN");
  std::unique_ptr<TeraTransform> utf_back = read_record(save_record(*utf));
  ASSERT_TRUE(utf_back);
  EXPECT_STREQ(static_cast<AnyToLatinTransform*>(utf_back.get())->charEnc, "utf-8");
  EXPECT_EQ(static_cast<AnyToLatinTransform*>(utf_back.get())->charMap, nullptr);
}

TEST(TeraAnyToLatinTransform, RecordWithoutCharsetNameIsRefused) {
  int record[2] = {magic_number("A2LX"), 0};  // a null string
  std::vector<char> bytes((const char*)record, (const char*)record + sizeof(record));
  EXPECT_FALSE(read_record(bytes));
}

}  // namespace
