// Transliteration by rule tables and pinyin: coded samples, the shape of
// every built-in table, lookahead handling against a plain reference, the
// factory's keywords and saved records read back through the registry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_translit.h"
#include "kernel/tera/tera_uni_maps.h"
#include "kernel/tera/test/tera_transform_support.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_magic.h"

using tera_test::coded;
using tera_test::read_record;
using tera_test::save_record;

namespace {

std::unique_ptr<TeraTransform> make(const char* description, const char* encoding = nullptr) {
  return std::unique_ptr<TeraTransform>(TeraTransform::factory(description, encoding));
}

std::string utf8(int uni) {
  char buf[4];
  return std::string(buf, TeraUtf::from_uni(uni, buf));
}

// ---- coded samples ----

struct CodeCase {
  const char* language;
  const char* in;
  const char* out;
};

const CodeCase kCodeCases[] = {
    // Kana: a small ya, yu, yo after a kana of the i column contracts.
    {"JAPANESE", "きゃ", "kya"},
    {"JAPANESE", "き", "ki"},  // a lookahead character at the very end
    {"JAPANESE", "きか", "kika"},
    {"JAPANESE", "きゅきょ", "kyukyo"},
    {"JAPANESE", "キャ", "kya"},
    {"JAPANESE", "カ", "ka"},
    {"JAPANESE", "きa", "kia"},       // a follower without a pair: default string
    {"JAPANESE", "ゃ", "ya"},         // a small kana on its own
    {"JAPANESE", "きって", "kitte"},  // the small tsu doubles the consonant
    {"JAPANESE", "か\u3099", "ga"},   // a voiced kana written decomposed
    {"JAPANESE", "ｶﾞ", "ga"},         // half-width kana and mark
    {"JAPANESE", "東", "HIGASHI AZUMA"},
    {"JAPANESE", "東京", "HIGASHI AZUMAMIYAKO"},  // readings joined without separator
    {"JAPANESE", "東東東", "HIGASHI AZUMAHIGASHI AZUMAHIGASHI AZUMA"},
    // Han characters
    {"MANDARIN", "中", "zhōng"},
    {"MANDARIN", "中国", "zhōngguó"},
    {"MANDARIN", "一", "yī"},
    {"MANDARIN", "東", "dōng"},
    {"MANDARIN", "⺟", "mǔ"},  // a radical reads like its character
    {"CANTONESE", "中", "zung1"},
    {"CANTONESE", "一", "jat1"},
    {"CANTONESE", "東", "dung1"},
    {"CANTONESE", "香", "hoeng1"},
    // Hangul: the jamo short names
    {"KOREAN", "가", "GA"},
    {"KOREAN", "한", "HAN"},
    {"KOREAN", "한국", "HANGUG"},
    {"KOREAN", "ᄀ", "G"},
    {"KOREAN", "ᄒ\u1161ᆫ", "HAN"},  // conjoining jamo
    {"KOREAN", "ㅎㅇ", "HNG"},        // compatibility jamo
    // Devanagari
    {"HINDI", "क", "k"},
    {"HINDI", "क्", "x"},
    {"HINDI", "क़", "q"},   // U+0915 U+093C
    {"HINDI", "ग्", "g.h"},
    {"HINDI", "अं", "a.n"},
    {"HINDI", "अः", "aH"},
    {"HINDI", "अ", "a"},
    {"HINDI", "नमस्ते", "nms.hte"},
    // The general table holds all of these scripts.
    {"TRANSLIT", "अं", "a.n"},
    {"TRANSLIT", "あ", "a"},
    {"TRANSLIT", "きゃ", "kya"},
    {"TRANSLIT", "東", "HIGASHI AZUMA"},
    {"TRANSLIT", "한", "HAN"},
    {"TRANSLIT", "क्", "x"},
    // Characters without a row pass unchanged.
    {"TRANSLIT", "Hello, world 42", "Hello, world 42"},
    {"MANDARIN", "Hello, wörld", "Hello, wörld"},
    {"CANTONESE", "abc 中 xyz", "abc zung1 xyz"},
    {"KOREAN", "中", "中"},
    {"HINDI", "き", "き"},
    {"JAPANESE", "", ""},
};

TEST(TeraTranslitCode, LanguagesCodeSampleTexts) {
  for (const CodeCase& c : kCodeCases) {
    std::unique_ptr<TeraTransform> t = make(c.language);
    ASSERT_TRUE(t) << c.language;
    EXPECT_EQ(coded(*t, c.in), c.out) << c.language << " " << c.in;
  }
}

TEST(TeraTranslitCode, NullAndMalformedText) {
  std::unique_ptr<TeraTransform> t = make("JAPANESE");
  EXPECT_EQ(coded(*t, nullptr), "<null>");
  for (const char* bad : {"\xFF", "ab\xE4\xB8", "\xE3\x81\x8D\xFF"}) {  // the last: き, bad
    ZodAttach at;
    EXPECT_THROW(t->code(bad, &at), ZodException) << bad;
  }
}

TEST(TeraTranslitCode, SeveralResultsHoldTheOne) {
  std::unique_ptr<TeraTransform> t = make("MANDARIN");
  ZodAttach at;
  char** out = nullptr;
  ASSERT_EQ(t->code("中", &out, &at), 1);
  EXPECT_STREQ(out[0], "zhōng");
}

// A second-level row must replace both characters; anything else is a table
// the code cannot follow.
TEST(TeraTranslitCode, NestedLookaheadIsRefused) {
  static const RuleDefinition deeper[] = {
      {0, RuleType::HEAD, nullptr, {2}},
      {'b', RuleType::LOOKAHEAD, "B", {0}},
  };
  static const RuleDefinition table[] = {
      {0, RuleType::HEAD, nullptr, {2}},
      {'a', RuleType::LOOKAHEAD, "A", {.pointer = deeper}},
  };
  TranslitTransform t;
  t.ruleSet = table;
  EXPECT_EQ(coded(t, "ac"), "Ac");
  EXPECT_EQ(coded(t, "a"), "A");
  ZodAttach at;
  try {
    t.code("ab", &at);
    FAIL() << "no exception";
  } catch (const ZodException& e) {
    EXPECT_STREQ(e.what(&at),
                 "Error: only one lookahead level available - additional coding required\n");
  }
}

// ---- lookahead against a plain reference ----

// The rows of a table as maps: one character, and pairs of characters.
struct PlainRules {
  std::map<int, std::string> single;
  std::map<std::pair<int, int>, std::string> pairs;

  explicit PlainRules(const RuleDefinition* table) {
    for (int64_t i = 1; i < table[0].info.value; ++i) {
      single[table[i].codepoint] = table[i].string;
      if (table[i].rule != RuleType::LOOKAHEAD) continue;
      const RuleDefinition* next = table[i].info.pointer;
      for (int64_t k = 1; k < next[0].info.value; ++k)
        pairs[{table[i].codepoint, next[k].codepoint}] = next[k].string;
    }
  }

  std::string code(const std::vector<int>& text) const {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (i + 1 < text.size()) {
        auto pair = pairs.find({text[i], text[i + 1]});
        if (pair != pairs.end()) {
          out += pair->second;
          ++i;
          continue;
        }
      }
      auto one = single.find(text[i]);
      out += one != single.end() ? one->second : utf8(text[i]);
    }
    return out;
  }
};

TEST(TeraTranslitCode, AgreesWithPlainReferenceOnRandomText) {
  for (int language : {TranslitTransform::JAPANESE, TranslitTransform::HINDI,
                       TranslitTransform::TRANSLIT}) {
    const RuleDefinition* table = TranslitTransform::rule_table(language);
    PlainRules plain(table);
    // An alphabet of every character that starts or ends a pair, a few
    // plain rows and a few characters without a row.
    std::vector<int> alphabet = {'a', ' ', 0x4E2D, 0x6771};
    for (const auto& [pair, text] : plain.pairs) {
      alphabet.push_back(pair.first);
      alphabet.push_back(pair.second);
    }
    TranslitTransform t(language);
    srand(7 + language);
    for (int round = 0; round < 2000; ++round) {
      std::vector<int> text((size_t)(rand() % 8));
      std::string in;
      for (int& c : text) {
        c = alphabet[(size_t)rand() % alphabet.size()];
        in += utf8(c);
      }
      ASSERT_EQ(coded(t, in.c_str()), plain.code(text)) << "language " << language << ": " << in;
    }
  }
}

// ---- pinyin ----

struct PinyinCase {
  const char* in;
  const char* out;
};

const PinyinCase kPinyinCases[] = {
    {"A中", "zhōng zhòng"},  // Latin letters are left out
    {"中文", "zhōng zhòngwén"},
    {"\xE3\x90\x81", "tiàn"},        // U+3401
    {"\xE3\x90\xA4", "dān qiú"},     // U+3424
    {"abc 123", ""},
    {"", ""},
};

TEST(TeraPinyinCode, ReadingsOfListedCharactersOnly) {
  std::unique_ptr<TeraTransform> t = make("PINYIN");
  ASSERT_TRUE(t);
  for (const PinyinCase& c : kPinyinCases) EXPECT_EQ(coded(*t, c.in), c.out) << c.in;
  EXPECT_EQ(coded(*t, nullptr), "<null>");
  ZodAttach at;
  EXPECT_THROW(t->code("\xFF", &at), ZodException);
}

TEST(TeraPinyinTable, SortedClosedAndReadsSeveralSounds) {
  const ConvertMap* map = get_uni_pinyin_map();
  const int real = TERA_UNI_PINYIN_ROWS - 1;
  EXPECT_EQ(map[real].uni, 0);
  EXPECT_EQ(map[real].sound, nullptr);
  EXPECT_EQ(map[0].uni, 0x3401);
  EXPECT_EQ(map[real - 1].uni, 0x2A6D2);
  int several = 0;
  for (int i = 0; i < real; ++i) {
    if (i > 0) {
      ASSERT_LT(map[i - 1].uni, map[i].uni) << i;
    }
    ASSERT_NE(map[i].sound, nullptr);
    ASSERT_NE(map[i].sound[0], 0) << i;
    int readings = 1;
    for (const char* p = map[i].sound; *p; ++p) readings += *p == ' ';
    EXPECT_LE(readings, 10) << i;
    several += readings > 1;
  }
  EXPECT_GT(several, 0);
  ZodAttach at;
  EXPECT_STREQ(ConvertMap::convert("中", map, TERA_UNI_PINYIN_ROWS, &at), "zhōng zhòng");
  // Past the last real row the search meets the closing row and finds nothing.
  EXPECT_STREQ(ConvertMap::convert(utf8(0x2A6D3).c_str(), map, TERA_UNI_PINYIN_ROWS, &at), "");
}

// ---- the rule tables ----

// Checks one table's layout; `second_level` tables hold SUBSTITUTE rows only.
void check_table(const RuleDefinition* table, bool second_level, const std::string& what) {
  ASSERT_NE(table, nullptr) << what;
  ASSERT_EQ(table[0].rule, RuleType::HEAD) << what;
  const int64_t rows = table[0].info.value;
  ASSERT_GE(rows, 2) << what;
  for (int64_t i = 1; i < rows; ++i) {
    const RuleDefinition& row = table[i];
    std::string at = what + " row " + std::to_string(i);
    if (i > 1) {
      ASSERT_LT(table[i - 1].codepoint, row.codepoint) << at;
    }
    ASSERT_GT(row.codepoint, 0) << at;
    ASSERT_NE(row.string, nullptr) << at;
    EXPECT_EQ(TranslitTransform::locate(row.codepoint, table), &row) << at;
    if (second_level) {
      ASSERT_EQ(row.rule, RuleType::SUBSTITUTE) << at;
    } else if (row.rule == RuleType::LOOKAHEAD) {
      check_table(row.info.pointer, true, at);
    } else {
      ASSERT_EQ(row.rule, RuleType::SUBSTITUTE) << at;
    }
  }
}

TEST(TeraTranslitTable, EveryTableIsHeadedSortedAndTwoLevelsDeep) {
  for (int language = 0; language < TranslitTransform::NUM_LANGUAGES; ++language)
    check_table(TranslitTransform::rule_table(language), false,
                TranslitTransform::keyword(language));
  EXPECT_EQ(TranslitTransform::rule_table(-1), nullptr);
  EXPECT_EQ(TranslitTransform::rule_table(TranslitTransform::NUM_LANGUAGES), nullptr);
}

TEST(TeraTranslitTable, GeneralTableJoinsHindiJapaneseAndKorean) {
  const RuleDefinition* general = TranslitTransform::rule_table(TranslitTransform::TRANSLIT);
  int64_t joined = 1;
  for (int language :
       {TranslitTransform::HINDI, TranslitTransform::JAPANESE, TranslitTransform::KOREAN}) {
    const RuleDefinition* table = TranslitTransform::rule_table(language);
    joined += table[0].info.value - 1;
    for (int64_t i = 1; i < table[0].info.value; ++i) {
      const RuleDefinition* row = TranslitTransform::locate(table[i].codepoint, general);
      ASSERT_NE(row, nullptr) << std::hex << table[i].codepoint;
      EXPECT_STREQ(row->string, table[i].string);
      EXPECT_EQ(row->rule, table[i].rule);
      if (row->rule == RuleType::LOOKAHEAD) {
        EXPECT_EQ(row->info.pointer, table[i].info.pointer);
      }
    }
  }
  EXPECT_EQ(general[0].info.value, joined);
}

struct RuleRow {
  int language;
  int codepoint;
  RuleType rule;
  const char* string;
};

const RuleRow kRuleRows[] = {
    {TranslitTransform::TRANSLIT, 0x0905, RuleType::LOOKAHEAD, "a"},
    {TranslitTransform::TRANSLIT, 0x3042, RuleType::SUBSTITUTE, "a"},
    {TranslitTransform::TRANSLIT, 0x6771, RuleType::SUBSTITUTE, "HIGASHI AZUMA"},
    {TranslitTransform::CANTONESE, 0x4E00, RuleType::SUBSTITUTE, "jat1"},
    {TranslitTransform::CANTONESE, 0x6771, RuleType::SUBSTITUTE, "dung1"},
    {TranslitTransform::CANTONESE, 0x9999, RuleType::SUBSTITUTE, "hoeng1"},
    {TranslitTransform::MANDARIN, 0x4E00, RuleType::SUBSTITUTE, "yī"},
    {TranslitTransform::MANDARIN, 0x4E2D, RuleType::SUBSTITUTE, "zhōng"},
    {TranslitTransform::MANDARIN, 0x6771, RuleType::SUBSTITUTE, "dōng"},
    {TranslitTransform::KOREAN, 0x1100, RuleType::SUBSTITUTE, "G"},
    {TranslitTransform::KOREAN, 0xAC00, RuleType::SUBSTITUTE, "GA"},
    {TranslitTransform::KOREAN, 0xD55C, RuleType::SUBSTITUTE, "HAN"},
    {TranslitTransform::JAPANESE, 0x304D, RuleType::LOOKAHEAD, "ki"},
    {TranslitTransform::JAPANESE, 0x30AB, RuleType::LOOKAHEAD, "ka"},
    {TranslitTransform::JAPANESE, 0x6771, RuleType::SUBSTITUTE, "HIGASHI AZUMA"},
    {TranslitTransform::HINDI, 0x0915, RuleType::LOOKAHEAD, "k"},
    {TranslitTransform::HINDI, 0x094D, RuleType::SUBSTITUTE, ".h"},
};

struct LookaheadPair {
  int language;
  int first, second;
  const char* string;
};

const LookaheadPair kLookaheadPairs[] = {
    {TranslitTransform::TRANSLIT, 0x0905, 0x0902, "a.n"},
    {TranslitTransform::TRANSLIT, 0x0905, 0x0903, "aH"},
    {TranslitTransform::JAPANESE, 0x304D, 0x3083, "kya"},
    {TranslitTransform::JAPANESE, 0x304D, 0x3085, "kyu"},
    {TranslitTransform::JAPANESE, 0x304D, 0x3087, "kyo"},
    {TranslitTransform::HINDI, 0x0915, 0x094D, "x"},
};

TEST(TeraTranslitTable, RowsCarryTheirRuleAndString) {
  for (const RuleRow& r : kRuleRows) {
    const RuleDefinition* row =
        TranslitTransform::locate(r.codepoint, TranslitTransform::rule_table(r.language));
    ASSERT_NE(row, nullptr) << r.language << " " << std::hex << r.codepoint;
    EXPECT_EQ(row->rule, r.rule) << std::hex << r.codepoint;
    EXPECT_STREQ(row->string, r.string) << std::hex << r.codepoint;
  }
  for (const LookaheadPair& p : kLookaheadPairs) {
    const RuleDefinition* row =
        TranslitTransform::locate(p.first, TranslitTransform::rule_table(p.language));
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->rule, RuleType::LOOKAHEAD);
    const RuleDefinition* next = TranslitTransform::locate(p.second, row->info.pointer);
    ASSERT_NE(next, nullptr) << std::hex << p.first << " " << p.second;
    EXPECT_STREQ(next->string, p.string);
  }
}

TEST(TeraTranslitTable, LocateNeedsAHead) {
  static const RuleDefinition headless[] = {
      {'a', RuleType::SUBSTITUTE, "A", {0}},
      {'b', RuleType::SUBSTITUTE, "B", {0}},
  };
  static const RuleDefinition small[] = {
      {0, RuleType::HEAD, nullptr, {3}},
      {'a', RuleType::SUBSTITUTE, "A", {0}},
      {'c', RuleType::SUBSTITUTE, "C", {0}},
  };
  EXPECT_EQ(TranslitTransform::locate('a', headless), nullptr);
  EXPECT_EQ(TranslitTransform::locate('a', nullptr), nullptr);
  EXPECT_EQ(TranslitTransform::locate('a', small), &small[1]);
  EXPECT_EQ(TranslitTransform::locate('c', small), &small[2]);
  for (int missing : {0, (int)'b', (int)'d', -1}) EXPECT_EQ(TranslitTransform::locate(missing, small), nullptr);
}

// ---- factory, flags and records ----

TEST(TeraTranslitMake, KeywordsAndEncodings) {
  for (int language = 0; language < TranslitTransform::NUM_LANGUAGES; ++language) {
    std::unique_ptr<TeraTransform> t = make(TranslitTransform::keyword(language), "utf-8");
    ASSERT_TRUE(t) << language;
    auto* translit = dynamic_cast<TranslitTransform*>(t.get());
    ASSERT_NE(translit, nullptr);
    EXPECT_EQ(translit->languageType, language);
    EXPECT_EQ(translit->ruleSet, TranslitTransform::rule_table(language));
  }
  EXPECT_FALSE(make("MANDARIN", "iso8859-1"));
  EXPECT_FALSE(make("MANDARIN", "UTF-8"));  // exactly "utf-8"
  EXPECT_FALSE(make("mandarin"));
  EXPECT_FALSE(make("MANDARIN "));
  TranslitTransform proto;
  std::unique_ptr<TeraTransform> empty(proto.make(nullptr, nullptr));
  ASSERT_TRUE(empty);
  EXPECT_EQ(dynamic_cast<TranslitTransform&>(*empty).languageType, TranslitTransform::TRANSLIT);
  EXPECT_FALSE(proto.make("JAPANESE", "cp1252"));
}

TEST(TeraPinyinMake, KeywordOnlyEncodingIgnored) {
  EXPECT_TRUE(make("PINYIN"));
  EXPECT_TRUE(make("PINYIN", "iso8859-1"));
  EXPECT_FALSE(make("pinyin"));
  PinyinTransform proto;
  std::unique_ptr<TeraTransform> empty(proto.make(nullptr, nullptr));
  EXPECT_TRUE(empty);
}

TEST(TeraTranslitMake, FlagsAndCopies) {
  std::unique_ptr<TeraTransform> t = make("CANTONESE");
  std::unique_ptr<TeraTransform> p = make("PINYIN");
  for (TeraTransform* x : {t.get(), p.get()}) {
    EXPECT_EQ(x->needs_map(), 0);
    EXPECT_FALSE(x->is_parallelizable());
    EXPECT_EQ(x->eval("中"), -1);
  }
  std::unique_ptr<TeraTransform> tc(t->copy());
  std::unique_ptr<TeraTransform> pc(p->copy());
  EXPECT_EQ(coded(*tc, "中"), "zung1");
  EXPECT_EQ(coded(*pc, "中"), "zhōng zhòng");
  EXPECT_EQ(t->magic(), magic_number("TRLIT"));
  EXPECT_EQ(p->magic(), magic_number("PINYX"));
}

TEST(TeraTranslitRecords, EveryLanguageReadsBack) {
  for (int language = 0; language < TranslitTransform::NUM_LANGUAGES; ++language) {
    TranslitTransform t(language);
    std::vector<char> bytes = save_record(t);
    ASSERT_EQ(bytes.size(), 8u);
    int fields[2];
    memcpy(fields, bytes.data(), 8);
    EXPECT_EQ(fields[0], magic_number("TRLIT"));
    EXPECT_EQ(fields[1], language);
    bool fully = false;
    std::unique_ptr<TeraTransform> back = read_record(bytes, &fully);
    ASSERT_TRUE(back) << language;
    EXPECT_TRUE(fully);
    auto* translit = dynamic_cast<TranslitTransform*>(back.get());
    ASSERT_NE(translit, nullptr);
    EXPECT_EQ(translit->languageType, language);
    EXPECT_EQ(translit->ruleSet, TranslitTransform::rule_table(language));
  }
}

// A language outside the known ones is a corrupt record, not a silent
// fallback to another table.
TEST(TeraTranslitRecords, UnknownLanguageOrShortRecordIsRefused) {
  zod_test::ScopedCollect rep;
  for (int language : {-1, (int)TranslitTransform::NUM_LANGUAGES, 0x7FFFFFFF}) {
    int fields[2] = {magic_number("TRLIT"), language};
    std::vector<char> bytes(8);
    memcpy(bytes.data(), fields, 8);
    EXPECT_FALSE(read_record(bytes)) << language;
  }
  EXPECT_NE(rep.collect.joined().find("rc->read(file)"), std::string::npos);
  int magic = magic_number("TRLIT");
  std::vector<char> short_record(sizeof magic);
  memcpy(short_record.data(), &magic, sizeof magic);
  try {
    EXPECT_FALSE(read_record(short_record));
  } catch (const ZodException&) {
    // The buffer reader refuses to read past the end.
  }
}

TEST(TeraPinyinRecords, MagicAloneReadsBack) {
  PinyinTransform p;
  std::vector<char> bytes = save_record(p);
  ASSERT_EQ(bytes.size(), 4u);
  bool fully = false;
  std::unique_ptr<TeraTransform> back = read_record(bytes, &fully);
  ASSERT_TRUE(back);
  EXPECT_TRUE(fully);
  EXPECT_EQ(coded(*back, "中"), "zhōng zhòng");
}

TEST(TeraTranslitRegistry, AfterAnyToLatinPinyinLast) {
  const TeraTransform::Factory* latin = nullptr;
  const TeraTransform::Factory* translit = nullptr;
  const TeraTransform::Factory* pinyin = nullptr;
  int index = 0, latin_at = -1, translit_at = -1, pinyin_at = -1;
  for (const TeraTransform::Factory* f = TeraTransform::Factory::first(); f;
       f = f->nextFactory, ++index) {
    int magic = f->protoType->magic();
    if (magic == magic_number("A2LX") && !latin) latin = f, latin_at = index;
    if (magic == magic_number("TRLIT") && !translit) translit = f, translit_at = index;
    if (magic == magic_number("PINYX") && !pinyin) pinyin = f, pinyin_at = index;
  }
  ASSERT_TRUE(latin && translit && pinyin);
  EXPECT_EQ(translit->prioLevel, TeraTransform::BUILTIN_PRIORITY);
  EXPECT_EQ(pinyin->prioLevel, TeraTransform::BUILTIN_PRIORITY);
  EXPECT_EQ(translit_at, latin_at + 1);
  EXPECT_EQ(pinyin_at, translit_at + 1);
  EXPECT_EQ(init_translit(), 1);
}

}  // namespace
