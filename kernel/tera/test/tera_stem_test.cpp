// The stemming transformation: keywords and encodings, lower-casing before
// stemming, refusal of pairs the stemmer library cannot open, saved records.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/tera/tera_stem.h"
#include "kernel/tera/test/tera_transform_support.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"

namespace {

using tera_test::coded;
using tera_test::read_record;
using tera_test::save_record;

std::unique_ptr<TeraTransform> made(const char* description, const char* encoding) {
  return std::unique_ptr<TeraTransform>(TeraTransform::factory(description, encoding));
}

// The dynamic text of the ZodException that `make` throws; "" when none.
std::string make_error(const char* description, const char* encoding) {
  try {
    made(description, encoding);
  } catch (const ZodException& e) {
    return e.get_info() ? e.get_info() : "";
  }
  return "";
}

struct StemCase {
  const char* keyword;
  const char* encoding;  // null: none given
  const char* word;
  const char* stem;
};

// Words in capitals or mixed case: the transformation lower-cases them first.
const StemCase kStems[] = {
    {"STEM_EN", nullptr, "Running", "run"},
    {"STEM_EN", "utf-8", "CONNECTIONS", "connect"},
    {"STEM_PORTER", nullptr, "Caresses", "caress"},
    {"STEM_DE", "iso8859-1", "H\xC4USER", "haus"},
    {"STEM_DE", "iso8859-1", "STRA\xDF" "E", "strass"},
    {"STEM_DE", nullptr, "H\xC3\x84USER", "haus"},
    {"STEM_FR", "iso8859-1", "\xC9L\xC9GANTES", "\xE9leg"},
    {"STEM_FR", nullptr, "Chevaux", "cheval"},
    {"STEM_ES", nullptr, "Corriendo", "corr"},
    {"STEM_IT", nullptr, "ABBANDONATA", "abbandon"},
    {"STEM_NL", nullptr, "Lichamelijke", "licham"},
    {"STEM_SV", nullptr, "Flickorna", "flick"},
    {"STEM_DA", nullptr, "Bygningerne", "bygning"},
    {"STEM_NO", nullptr, "Bilene", "bil"},
    {"STEM_FI", nullptr, "Kirjoissa", "kirj"},
    {"STEM_PT", nullptr, "Meninas", "menin"},
    {"STEM_RU", nullptr, "\xD0\x9A\xD0\x9D\xD0\x98\xD0\x93\xD0\x98", "\xD0\xBA\xD0\xBD\xD0\xB8\xD0\xB3"},
    {"STEM_RO", nullptr, "Frumoasele", "frumoas"},
    {"STEM_HU", nullptr, "H\xC3\x81ZAKBAN", "h\xC3\xA1z"},
    // Turkish lower-cases 'I' to the dotless letter, not to 'i'.
    {"STEM_TR", nullptr, "KITAPLAR", "k\xC4\xB1tap"},
    {"STEM_TR", nullptr, "Kitaplar", "kitap"},
};

TEST(SnowballStem, StemsOfEachLanguage) {
  for (const StemCase& c : kStems) {
    SCOPED_TRACE(std::string(c.keyword) + " " + c.word);
    auto t = made(c.keyword, c.encoding);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(dynamic_cast<SnowballTransform*>(t.get()), nullptr);
    EXPECT_EQ(coded(*t, c.word), c.stem);
    EXPECT_EQ(t->needs_map(), 1);
    EXPECT_TRUE(t->is_parallelizable());
  }
}

TEST(SnowballStem, EncodingArgumentChoosesTheStemmerEncoding) {
  struct {
    const char* encoding;
    const char* expected;
  } cases[] = {{nullptr, "UTF_8"},       {"utf-8", "UTF_8"},        {"iso8859-1", "ISO_8859_1"},
               {"cp1252", "ISO_8859_1"}, {"UTF-8", "ISO_8859_1"}};
  for (const auto& c : cases) {
    auto t = made("STEM_EN", c.encoding);
    ASSERT_NE(t, nullptr);
    auto* s = dynamic_cast<SnowballTransform*>(t.get());
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->language, "en");
    EXPECT_STREQ(s->encoding, c.expected) << (c.encoding ? c.encoding : "(none)");
  }
}

// Pairs without a stemmer are refused when made, not at every later call.
TEST(SnowballStem, LanguagesWithoutLatin1StemmerAreRefusedWhenMade) {
  for (const char* kw : {"STEM_RU", "STEM_RO", "STEM_TR", "STEM_HU"}) {
    SCOPED_TRACE(kw);
    std::string algorithm = std::string(kw + 5);
    for (char& ch : algorithm) ch = (char)tolower((unsigned char)ch);
    EXPECT_EQ(make_error(kw, "iso8859-1"),
              "Language '" + algorithm + "' doesn't work without UTF-8 encoding!");
    EXPECT_NE(made(kw, "utf-8"), nullptr);
  }
}

TEST(SnowballStem, OnlyExactKeywordsAreAccepted) {
  SnowballTransform proto;
  for (const char* d : {"stem_en", "STEM_EN ", "STEM", "STEM_XX", "", "STEM_ENX"}) {
    SCOPED_TRACE(d);
    EXPECT_EQ(std::unique_ptr<TeraTransform>(proto.make(d, nullptr)), nullptr);
  }
  EXPECT_EQ(made("stem_en", nullptr), nullptr);
  std::unique_ptr<TeraTransform> empty(proto.make(nullptr, nullptr));
  ASSERT_NE(empty, nullptr);
  auto* s = dynamic_cast<SnowballTransform*>(empty.get());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->language, nullptr);
  EXPECT_EQ(s->encoding, nullptr);
}

TEST(SnowballStem, EmptyAndNullQueriesNeedNoStemmer) {
  SnowballTransform empty;
  ZodAttach at;
  EXPECT_EQ(empty.code(nullptr, &at), nullptr);
  const char* out = empty.code("", &at);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "");
  auto t = made("STEM_EN", nullptr);
  EXPECT_EQ(coded(*t, ""), "");
  EXPECT_EQ(coded(*t, nullptr), "<null>");
}

TEST(SnowballStem, EmptyObjectThrowsAndLeavesOwnerUntouched) {
  SnowballTransform empty;
  ZodAttach at;
  try {
    empty.code("words", &at);
    FAIL() << "no exception";
  } catch (const ZodException& e) {
    ASSERT_NE(e.get_info(), nullptr);
    EXPECT_STREQ(e.get_info(), "Unsupported language and/or encoding (/)!");
  }
  EXPECT_EQ(at.memList, nullptr);
}

TEST(SnowballStem, MalformedUtf8ThrowsAndLeavesOwnerUntouched) {
  auto t = made("STEM_EN", nullptr);
  ZodAttach at;
  EXPECT_THROW(t->code("ab\xC3", &at), ZodException);
  EXPECT_THROW(t->code("\x80xyz", &at), ZodException);
  EXPECT_EQ(at.memList, nullptr);
}

TEST(SnowballStem, CopyStemsAlike) {
  auto t = made("STEM_DE", "iso8859-1");
  std::unique_ptr<TeraTransform> c(t->copy());
  ASSERT_NE(c, nullptr);
  auto* s = dynamic_cast<SnowballTransform*>(c.get());
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->language, "de");
  EXPECT_STREQ(s->encoding, "ISO_8859_1");
  EXPECT_EQ(coded(*c, "H\xC4USER"), "haus");
}

TEST(SnowballStem, SavedRecordReadsBackThroughTheRegistry) {
  const StemCase cases[] = {{"STEM_EN", nullptr, "Running", "run"},
                            {"STEM_DE", "iso8859-1", "H\xC4USER", "haus"},
                            {"STEM_TR", nullptr, "KITAPLAR", "k\xC4\xB1tap"}};
  for (const StemCase& c : cases) {
    SCOPED_TRACE(c.keyword);
    auto t = made(c.keyword, c.encoding);
    std::vector<char> bytes = save_record(*t);
    bool fully = false;
    auto back = read_record(bytes, &fully);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(fully);
    EXPECT_EQ(back->magic(), magic_number("SNWBX"));
    EXPECT_EQ(coded(*back, c.word), c.stem);
    EXPECT_EQ(save_record(*back), bytes);
  }
}

// A record by hand: the magic code and two strings (null when absent).
std::vector<char> record(const char* language, const char* encoding) {
  ZodFile count;
  count.scan();
  count.put_magic("SNWBX");
  count.put_string(language);
  count.put_string(encoding);
  std::vector<char> bytes((size_t)count.get_pos());
  ZodFile out;
  out.init_write(bytes.data(), (Huge)bytes.size());
  out.put_magic("SNWBX");
  out.put_string(language);
  out.put_string(encoding);
  out.close();
  return bytes;
}

TEST(SnowballStem, RecordsNoStemmerCanOpenAreRefused) {
  zod_test::ScopedCollect quiet;
  struct {
    const char* language;
    const char* encoding;
  } bad[] = {{"hu", "ISO_8859_1"}, {"ru", "ISO_8859_1"}, {"xx", "UTF_8"},
             {"en", "EBCDIC"},     {nullptr, "UTF_8"},   {"en", nullptr},
             {nullptr, nullptr},   {"", "UTF_8"}};
  for (const auto& b : bad) {
    SCOPED_TRACE(std::string(b.language ? b.language : "(null)") + "/" +
                 (b.encoding ? b.encoding : "(null)"));
    EXPECT_EQ(read_record(record(b.language, b.encoding)), nullptr);
  }
  EXPECT_NE(read_record(record("hu", "UTF_8")), nullptr);
  // A record cut short throws from the file layer; nothing is made.
  std::vector<char> cut = record("en", "UTF_8");
  cut.resize(cut.size() - 8);
  EXPECT_THROW(read_record(cut), ZodException);
}

TEST(SnowballStem, CodeRunsOnSeveralThreadsAtOnce) {
  auto t = made("STEM_EN", nullptr);
  const char* words[] = {"Running", "connections", "Generously", "happiness"};
  std::vector<std::string> expected;
  for (const char* w : words) expected.push_back(coded(*t, w));
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&, k] {
      for (int round = 0; round < 200; ++round)
        for (size_t i = 0; i < expected.size(); ++i)
          if (coded(*t, words[i]) != expected[i]) ++wrong[k];
    });
  }
  for (std::thread& th : threads) th.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
}

// The start-up hook answers 1, and the kind sits in the registry once, at the
// built-in priority, after the phonetic and before the standard kind.
TEST(SnowballStemRegistry, StartUpHookAndPlaceInTheRegistry) {
  EXPECT_EQ(init_snowball(), 1);
  int index = 0, phone_at = -1, stem_at = -1, standard_at = -1, stems = 0;
  for (const TeraTransform::Factory* f = TeraTransform::Factory::first(); f;
       f = f->nextFactory, ++index) {
    int magic = f->protoType->magic();
    if (magic == magic_number("FONEX") && phone_at < 0) phone_at = index;
    if (magic == magic_number("STDX") && standard_at < 0) standard_at = index;
    if (magic == magic_number("SNWBX")) {
      ++stems;
      stem_at = index;
      EXPECT_EQ(f->prioLevel, TeraTransform::BUILTIN_PRIORITY);
      EXPECT_EQ(f->orderRank, TeraTransform::RANK_SNOWBALL);
    }
  }
  EXPECT_EQ(stems, 1);
  // Test kinds of this binary may register beside the built-in ones.
  EXPECT_LT(phone_at, stem_at);
  EXPECT_LT(stem_at, standard_at);
}

// Seeds of fuzz/teratransform: stemming records written by `magic_save`. With
// ZANDREL_WRITE_SEEDS naming a directory they are written to
// <dir>/teratransform/snwbx_<n>.
TEST(SnowballStemSeeds, RecordsReadBack) {
  const std::pair<const char*, const char*> kinds[] = {
      {"STEM_EN", nullptr}, {"STEM_DE", "iso8859-1"}, {"STEM_TR", nullptr}};
  std::vector<std::vector<char>> seeds;
  for (const auto& [kw, enc] : kinds) {
    auto t = made(kw, enc);
    seeds.push_back(save_record(*t));
    EXPECT_NE(read_record(seeds.back()), nullptr);
  }
  const char* root = getenv("ZANDREL_WRITE_SEEDS");
  if (root == nullptr || *root == 0) return;
  std::string dir = std::string(root) + "/teratransform";
  mkdir(root, 0777);
  mkdir(dir.c_str(), 0777);
  for (size_t i = 0; i < seeds.size(); ++i)
    zod_test::spit(dir + "/snwbx_" + std::to_string(i),
                   std::string(seeds[i].begin(), seeds[i].end()));
}

}  // namespace
