// Phonetic and shape codes: the five encoders on names of several languages,
// glob removal, blank-separated words, keywords and encodings, saved records,
// the reader of coded lines and concurrent first use of the prepared maps.
#include "kernel/tera/tera_phone.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/tera/tera_map.h"
#include "kernel/tera/test/tera_transform_support.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_input.h"
#include "kernel/zod/zod_magic.h"

namespace {

using tera_test::coded;
using tera_test::read_record;
using tera_test::save_record;

std::unique_ptr<TeraTransform> made(const char* description, const char* encoding) {
  return std::unique_ptr<TeraTransform>(TeraTransform::factory(description, encoding));
}

// The code under one code type, through the transformation.
std::string phone(int code_type, const char* text) {
  PhoneTransform t(code_type);
  return coded(t, text);
}

struct PhoneCase {
  const char* text;
  const char* code;
};

// Runs a table under the ISO and the UTF-8 variant of a family; texts are
// UTF-8, so only ASCII rows go to the ISO variant unchanged.
void expect_codes(int utf_type, const std::vector<PhoneCase>& cases) {
  for (const PhoneCase& c : cases) {
    EXPECT_EQ(phone(utf_type, c.text), c.code) << "UTF-8 variant, text " << c.text;
    bool ascii = true;
    for (const char* p = c.text; *p; ++p) ascii = ascii && (unsigned char)*p < 128;
    if (ascii) {
      EXPECT_EQ(phone(utf_type - 1, c.text), c.code) << "ISO variant, text " << c.text;
    }
  }
}

// ---------------------------------------------------------------- own code

TEST(PhoneVelphone, NamesOfSeveralLanguages) {
  expect_codes(PhoneTransform::UTF_VELPHONE,
               {
                   // German
                   {"Meier", "NEL"},
                   {"Mayer", "NEL"},
                   {"Maier", "NEL"},
                   {"Meyer", "NEL"},
                   {"Schmidt", "SNET"},
                   {"Schmitt", "SNET"},
                   {"Kraus", "KOS"},
                   {"Hans", "KENS"},
                   {"M\xC3\xBCller", "NOLEL"},
                   {"Mueller", "NOLEL"},
                   {"Fischer", "FESEL"},
                   {"Schneider", "SNETEL"},
                   {"Hoffmann", "KOFNEN"},
                   {"Stra\xC3\x9F" "e", "STLESE"},
                   // English
                   {"Smith", "SNEF"},
                   {"Fisher", "FESEL"},
                   {"Snyder", "SNETEL"},
                   {"Thomas", "FONES"},
                   {"Philipp", "FELEP"},
                   {"Christoph", "KESTOF"},
                   {"Kristof", "KESTOF"},
                   // French
                   {"Dupont", "TOPONT"},
                   {"Dupond", "TOPONT"},
                   // Spanish
                   {"Gonz\xC3\xA1lez", "KONSELES"},
                   {"Gonzales", "KONSELES"},
                   // Slavic
                   {"Novak", "NOFEK"},
                   {"Nowak", "NOFEK"},
                   {"Kowalski", "KOFELSKE"},
                   {"Kovalsky", "KOFELSKE"},
               });
}

TEST(PhoneVelphone, PairRulesAndDigits) {
  expect_codes(PhoneTransform::UTF_VELPHONE,
               {
                   {"ph", "F"},
                   {"th", "F"},
                   {"ks", "S"},
                   {"ts", "S"},
                   {"x", "K"},
                   // A digit drops the letter pending before it.
                   {"a1", "ONE"},
                   {"10", "ONSELO"},
                   {"2", "TFO"},
                   // Characters without a token are skipped.
                   {"O'Neil", "ONEL"},
                   {"", ""},
                   {"-", ""},
               });
}

TEST(PhoneVelphone, SharpSIsOnlyMappedInUtf8) {
  // "KR" drops the R.
  EXPECT_EQ(phone(PhoneTransform::UTF_VELPHONE, "Gro\xC3\x9F"), "KOS");
  EXPECT_EQ(phone(PhoneTransform::UTF_VELPHONE, "Gro\xE1\xBA\x9E"), "KOS");
  // Latin-1 0xDF has no token in the ISO map.
  EXPECT_EQ(phone(PhoneTransform::ISO_VELPHONE, "Gro\xDF"), "KO");
  // Latin-1 bytes are letters of the ISO variant.
  EXPECT_EQ(phone(PhoneTransform::ISO_VELPHONE, "M\xFCller"), "NOLEL");
}

// ---------------------------------------------------------------- Soundex

TEST(PhoneSoundex, NamesOfSeveralLanguages) {
  expect_codes(PhoneTransform::UTF_SOUNDEX,
               {
                   {"Robert", "r163"},
                   {"Rupert", "r163"},
                   {"Tymczak", "t522"},
                   {"Ashcraft", "a261"},
                   {"Pfister", "p236"},
                   {"Jackson", "j250"},
                   {"Lee", "l000"},
                   {"O'Hara", "o600"},
                   {"M\xC3\xBCller", "m460"},
                   {"Gutie\xCC\x81rrez", "g362"},
                   {"Guti\xC3\xA9rrez", "g362"},
                   {"Wozniak", "w252"},
                   {"1234", ""},
                   {"", ""},
               });
}

// ---------------------------------------------------------------- Metaphone

TEST(PhoneMetaphone, NamesOfSeveralLanguages) {
  expect_codes(PhoneTransform::UTF_METAPHONE,
               {
                   {"Knight", "NHT"},
                   {"Thomas", "0MS"},
                   {"Back", "BC"},
                   {"Schmidt", "SKMT"},
                   {"Dodge", "TJ"},
                   {"Laugh", "LKH"},
                   {"Science", "SNS"},
                   {"White", "HT"},
                   {"Philip", "FLP"},
                   {"Xavier", "SFR"},
                   {"Wright", "RHT"},
                   {"Church", "XRX"},
                   {"Gnome", "NM"},
                   {"Axel", "AKSL"},
                   {"Aebersold", "EBRSLT"},
                   {"Nowak", "NWK"},
                   {"Jos\xC3\xA9", "JS"},
                   {"M\xC3\xBCller", "MLR"},
                   {"", ""},
               });
}

// ---------------------------------------------------------------- shape

TEST(PhoneShape, LettersBecomeShapes) {
  expect_codes(PhoneTransform::UTF_SHAPE, {
                                              {"Hello", "IIotto"},
                                              {"Anna", "Irrrro"},
                                              {"Bob", "Eoto"},
                                              {"R2-D2", "E2-O2"},
                                          });
  // Characters above U+007F are dropped, and so are bytes above 127.
  EXPECT_EQ(phone(PhoneTransform::UTF_SHAPE, "Zo\xC3\xAB"), "Eo");
  EXPECT_EQ(phone(PhoneTransform::ISO_SHAPE, "Zo\xEB"), "Eo");
}

// ---------------------------------------------------------------- Cologne

TEST(PhoneCologne, NamesOfSeveralLanguages) {
  expect_codes(PhoneTransform::UTF_COLOGNE,
               {
                   {"M\xC3\xBCller-L\xC3\xBC" "denscheidt", "65752682"},
                   {"Wikipedia", "3412"},
                   {"Christoph", "47823"},
                   {"Xaver", "4837"},
                   {"Axel", "0485"},
                   {"Hans", "068"},
                   {"Meyer", "67"},
                   {"M\xC3\xBCller", "657"},
                   {"Mueller", "657"},
                   {"Schmidt", "862"},
                   {"Schmitt", "862"},
                   {"Fischer", "387"},
                   {"Breschnew", "17863"},
                   {"C\xC3\xA4sar", "487"},
                   {"Celle", "85"},
                   {"Sachs", "848"},
                   {"Dixon", "2486"},
                   // A digit is coded as its German word ("EINS").
                   {"1", "068"},
                   {"", ""},
               });
}

TEST(PhoneCologne, VariantsUsedAlternatelyAgreeWithEachAlone) {
  // Octal escapes end after three digits, so the 'e' after them stays a letter.
  const char* names[] = {"M\374ller", "Stra\337e", "Wikipedia", "Christoph"};
  const char* utf_names[] = {"M\303\274ller", "Stra\303\237e", "Wikipedia", "Christoph"};
  std::vector<std::string> alone_iso, alone_utf;
  for (const char* n : names) alone_iso.push_back(phone(PhoneTransform::ISO_COLOGNE, n));
  for (const char* n : utf_names) alone_utf.push_back(phone(PhoneTransform::UTF_COLOGNE, n));
  for (int round = 0; round < 3; ++round)
    for (size_t i = 0; i < std::size(names); ++i) {
      EXPECT_EQ(phone(PhoneTransform::ISO_COLOGNE, names[i]), alone_iso[i]);
      EXPECT_EQ(phone(PhoneTransform::UTF_COLOGNE, utf_names[i]), alone_utf[i]);
    }
  // The umlaut and sharp s expand the same way in both charsets.
  EXPECT_EQ(alone_iso, alone_utf);
  EXPECT_EQ(alone_utf[1], "8278");
}

// ---------------------------------------------------------------- the text around words

TEST(PhoneGlobs, SetsKeepTheirFirstMember) {
  const PhoneCase cases[] = {
      {"M\xC3\xBC*ller", "M\xC3\xBCller"},
      {"M[u\xC3\xBC]ller", "Muller"},
      {"a[[bc]d", "abd"},
      {"a[]b]c", "abc"},
      {"x[*y]z", "xz"},
      {"ab[", "ab"},
      {"ab[[", "ab"},
      {"a[bc", "ab"},
      {"]a*]", "a"},
      {"[\xC3\xBC" "a]x", "\xC3\xBCx"},
  };
  for (const PhoneCase& c : cases) EXPECT_EQ(PhoneTransform::remove_globs(c.text, true), c.code);
  // The ISO variants work byte by byte: a set keeps the first byte only.
  EXPECT_EQ(PhoneTransform::remove_globs("[\xC3\xBC" "a]x", false), "\xC3x");
  // A truncated UTF-8 character at the end is kept as far as it goes.
  EXPECT_EQ(PhoneTransform::remove_globs("[\xE1\x88", true), "\xE1\x88");
}

TEST(PhoneGlobs, CodeRemovesThemBeforeCoding) {
  EXPECT_EQ(phone(PhoneTransform::UTF_VELPHONE, "M\xC3\xBC*ller"),
            phone(PhoneTransform::UTF_VELPHONE, "M\xC3\xBCller"));
  EXPECT_EQ(phone(PhoneTransform::UTF_SOUNDEX, "M[u\xC3\xBC]ller"),
            phone(PhoneTransform::UTF_SOUNDEX, "Muller"));
  EXPECT_EQ(phone(PhoneTransform::UTF_SHAPE, "a[[bc]d"), phone(PhoneTransform::UTF_SHAPE, "abd"));
}

TEST(PhoneWords, EachBlankSeparatedWordIsCoded) {
  EXPECT_EQ(phone(PhoneTransform::UTF_VELPHONE, "M\xC3\xBCller Meier"), "NOLEL NEL");
  EXPECT_EQ(phone(PhoneTransform::UTF_COLOGNE, "M\xC3\xBCller Meier"), "657 67");
  // Consecutive blanks give empty words.
  EXPECT_EQ(phone(PhoneTransform::ISO_SOUNDEX, "a  b"), "a000  b000");
  EXPECT_EQ(phone(PhoneTransform::ISO_SOUNDEX, " "), " ");
  EXPECT_EQ(phone(PhoneTransform::ISO_SOUNDEX, ""), "");
  PhoneTransform t(PhoneTransform::UTF_METAPHONE);
  ZodAttach at;
  EXPECT_EQ(t.code(nullptr, &at), nullptr);
}

// ---------------------------------------------------------------- the kind

TEST(PhoneTransformKind, KeywordsAndEncodingsPickTheCodeType) {
  const struct {
    const char* description;
    const char* encoding;
    int code_type;
  } cases[] = {
      {"VELPHONE", nullptr, PhoneTransform::UTF_VELPHONE},
      {"VELPHONE", "utf-8", PhoneTransform::UTF_VELPHONE},
      {"VELPHONE", "iso8859-1", PhoneTransform::ISO_VELPHONE},
      {"SOUNDEX", "cp1252", PhoneTransform::ISO_SOUNDEX},
      {"METAPHONE", "utf-8", PhoneTransform::UTF_METAPHONE},
      {"SHAPE", "ascii", PhoneTransform::ISO_SHAPE},
      {"KOELNER", nullptr, PhoneTransform::UTF_COLOGNE},
      {"KOELNER", "UTF-8", PhoneTransform::ISO_COLOGNE},
  };
  for (const auto& c : cases) {
    auto t = made(c.description, c.encoding);
    auto* p = dynamic_cast<PhoneTransform*>(t.get());
    ASSERT_NE(p, nullptr) << c.description;
    EXPECT_EQ(p->codeType, c.code_type) << c.description << " " << (c.encoding ? c.encoding : "-");
    EXPECT_EQ(p->needs_map(), 0);
    EXPECT_FALSE(p->is_parallelizable());
    EXPECT_EQ(p->eval("x"), -1);
  }
  for (const char* wrong : {"velphone", "SOUNDEX ", "COLOGNE", "PHONE"})
    EXPECT_EQ(made(wrong, nullptr), nullptr) << wrong;
  PhoneTransform proto;
  std::unique_ptr<TeraTransform> empty(proto.make(nullptr, nullptr));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(static_cast<PhoneTransform*>(empty.get())->codeType, PhoneTransform::ISO_VELPHONE);
  EXPECT_EQ(proto.magic(), magic_number("FONEX"));
  EXPECT_STREQ(PhoneTransform::keyword(PhoneTransform::UTF_COLOGNE), "KOELNER");
  EXPECT_EQ(PhoneTransform::keyword(PhoneTransform::NUM_CODE_TYPES), nullptr);
}

TEST(PhoneTransformKind, ChainsCodeTheOtherKindsOutput) {
  auto t = made("KOELNER < FIRST_WORD", nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(coded(*t, "M\xC3\xBCller L\xC3\xBC" "denscheidt"), "657");
  // The standard edit's output goes through a map, so the chain's does.
  EXPECT_EQ(t->needs_map(), 1);
}

TEST(PhoneTransformKind, RecordsReadBackAndCopiesAgree) {
  for (int type = 0; type < PhoneTransform::NUM_CODE_TYPES; ++type) {
    PhoneTransform t(type);
    bool fully = false;
    auto back = read_record(save_record(t), &fully);
    ASSERT_NE(back, nullptr) << type;
    EXPECT_TRUE(fully);
    EXPECT_EQ(static_cast<PhoneTransform*>(back.get())->codeType, type);
    std::unique_ptr<TeraTransform> copy(t.copy());
    EXPECT_EQ(static_cast<PhoneTransform*>(copy.get())->codeType, type);
    EXPECT_EQ(coded(*copy, "Schmidt"), coded(t, "Schmidt"));
  }
}

TEST(PhoneTransformKind, CorruptRecordsAreRefused) {
  std::vector<char> record = save_record(PhoneTransform(PhoneTransform::UTF_SOUNDEX));
  ASSERT_EQ(record.size(), 8u);
  for (int bad : {(int)PhoneTransform::NUM_CODE_TYPES, -1, 0x100}) {
    std::vector<char> corrupt = record;
    memcpy(corrupt.data() + 4, &bad, 4);
    EXPECT_EQ(read_record(corrupt), nullptr) << bad;
  }
  // A record cut after its magic code.
  std::vector<char> cut(record.begin(), record.begin() + 4);
  try {
    EXPECT_EQ(read_record(cut), nullptr);
  } catch (const ZodException&) {
    // A read past the end of the buffer may also throw.
  }
}

// ---------------------------------------------------------------- reader

// Gives no code for lines that start with '!', else the line itself.
class RefusingTransform : public TeraTransform {
public:
  using TeraTransform::code;
  char* code(const char* query, ZodAttach* at) override {
    return query[0] == '!' ? nullptr : at->attach(query);
  }
  int magic() const override { return 0; }
  TeraTransform* make(const char*, const char*) const override { return nullptr; }
  TeraTransform* copy() const override { return new RefusingTransform(); }
};

struct ReaderLine {
  int rc;
  std::string text;
  Large info;
  VInt line;
};

std::vector<ReaderLine> read_all(PhoneReader& reader) {
  std::vector<ReaderLine> lines;
  for (int guard = 0; guard < 100; ++guard) {
    const char* s = nullptr;
    Large info = 0;
    VInt line = 0;
    int rc = reader.get_line(&s, &info, &line);
    if (rc == 0) break;
    lines.push_back({rc, rc == 1 ? std::string(s) : std::string(), info, line});
  }
  return lines;
}

TEST(PhoneReaderLines, AlternativesGiveOneLineEachWithTheSourceInfo) {
  char text[] = "Hello\nA|B\n\nBob";
  ZodBufferInput input(text, false);
  PhoneTransform shape(PhoneTransform::ISO_SHAPE);
  PhoneReader reader(&input, &shape);
  std::vector<ReaderLine> lines = read_all(reader);
  ASSERT_EQ(lines.size(), 5u);
  const ReaderLine expected[] = {
      {1, "IIotto", 0, 0}, {1, "I", 1, 1}, {1, "E", 1, 2}, {1, "", 2, 3}, {1, "Eoto", 3, 4}};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rc, expected[i].rc) << i;
    EXPECT_EQ(lines[i].text, expected[i].text) << i;
    EXPECT_EQ(lines[i].info, expected[i].info) << i;
    EXPECT_EQ(lines[i].line, expected[i].line) << i;
  }
  EXPECT_LT(reader.rewind(), 0);
}

TEST(PhoneReaderLines, LinesWithoutCodeFailAndReadingGoesOn) {
  char text[] = "a\n!b\nc|d";
  ZodBufferInput input(text, false);
  RefusingTransform refusing;
  PhoneReader reader(&input, &refusing);
  std::vector<ReaderLine> lines = read_all(reader);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, "a");
  EXPECT_EQ(lines[1].rc, -1);
  EXPECT_EQ(lines[2].text, "c");
  EXPECT_EQ(lines[2].info, 2u);
  EXPECT_EQ(lines[3].text, "d");
  EXPECT_EQ(lines[3].line, 2);

  PhoneReader empty(nullptr, &refusing);
  EXPECT_EQ(read_all(empty).size(), 0u);
  char one[] = "x";
  ZodBufferInput one_input(one, false);
  PhoneReader without(&one_input, nullptr);
  std::vector<ReaderLine> failed = read_all(without);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].rc, -1);
}

// ---------------------------------------------------------------- threads

const char* const kThreadNames[] = {"Meier", "Schmidt", "M\xC3\xBCller", "Gonz\xC3\xA1lez",
                                    "Kowalski", "Philipp", "Christoph", "Thomas"};

// Runs in a fresh process, so every map is still unbuilt: eight threads
// start together on every code type; each must see one map and the codes a
// single thread gives afterwards.
void concurrent_first_use() {
  constexpr int kThreads = 8;
  std::atomic<bool> go{false};
  std::vector<std::vector<std::string>> codes(kThreads);
  std::vector<std::vector<const TeraMap*>> maps(kThreads);
  std::vector<std::thread> threads;
  for (int n = 0; n < kThreads; ++n)
    threads.emplace_back([&, n] {
      while (!go.load()) std::this_thread::yield();
      for (int type = 0; type < PhoneTransform::NUM_CODE_TYPES; ++type) {
        PhoneTransform t(type);
        for (const char* name : kThreadNames) codes[n].push_back(tera_test::coded(t, name));
        maps[n].push_back(PhoneTransform::prepared_map(type));
      }
    });
  go.store(true);
  for (std::thread& th : threads) th.join();
  bool ok = true;
  for (int n = 0; n < kThreads; ++n) ok = ok && maps[n] == maps[0] && codes[n] == codes[0];
  size_t k = 0;
  for (int type = 0; type < PhoneTransform::NUM_CODE_TYPES; ++type) {
    ok = ok && maps[0][(size_t)type] != nullptr;
    for (const char* name : kThreadNames) ok = ok && codes[0][k++] == phone(type, name);
  }
  exit(ok ? 0 : 1);
}

TEST(PhoneThreadsDeathTest, FirstUsesBuildEachMapOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(concurrent_first_use(), testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------- seeds

// Seeds of fuzz/teratransform: phonetic records written by `magic_save`.
// With ZANDREL_WRITE_SEEDS naming a directory they are written to
// <dir>/teratransform/fonex_<type>.
TEST(PhoneSeeds, RecordsReadBack) {
  const int types[] = {PhoneTransform::UTF_VELPHONE, PhoneTransform::ISO_SOUNDEX,
                       PhoneTransform::UTF_METAPHONE, PhoneTransform::ISO_SHAPE,
                       PhoneTransform::UTF_COLOGNE};
  const char* root = getenv("ZANDREL_WRITE_SEEDS");
  bool write = root != nullptr && *root != 0;
  std::string dir = write ? std::string(root) + "/teratransform" : std::string();
  if (write) {
    mkdir(root, 0777);
    mkdir(dir.c_str(), 0777);
  }
  for (int type : types) {
    std::vector<char> seed = save_record(PhoneTransform(type));
    EXPECT_NE(read_record(seed), nullptr);
    if (write)
      zod_test::spit(dir + "/fonex_" + std::to_string(type), std::string(seed.begin(), seed.end()));
  }
}

}  // namespace
