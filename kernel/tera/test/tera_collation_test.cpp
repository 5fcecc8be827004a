// Collations: the shared registry and its names, the ordering of each kind,
// weight files and the resource directory they are read from.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/tera/tera_collation.h"
#include "kernel/zod/test/zod_test_support.h"

namespace {

using zod_test::ScopedCollect;
using zod_test::spit;
using zod_test::TempDir;

struct Drop {
  void operator()(TeraCollation* c) const { c->destroy(); }
};
using Held = std::unique_ptr<TeraCollation, Drop>;

Held get(const char* name, const char* dir = nullptr) {
  return Held(TeraCollation::factory(name, dir));
}

int sgn(int v) { return (v > 0) - (v < 0); }

// ---------------------------------------------------------------- registry

TEST(TeraCollationRegistry, AsciiIsSharedAndCounted) {
  TeraCollation* a = TeraCollation::factory(nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(dynamic_cast<TeraAscii*>(a), nullptr);
  EXPECT_STREQ(a->get_name(), "ascii");
  EXPECT_EQ(a->refCount, 1);
  TeraCollation* b = TeraCollation::factory("");
  TeraCollation* c = TeraCollation::factory("ascii");
  EXPECT_EQ(b, a);
  EXPECT_EQ(c, a);
  EXPECT_EQ(a->refCount, 3);
  a->destroy();
  b->destroy();
  EXPECT_EQ(c->refCount, 1);
  c->destroy();
  // The last reference deleted it: a new one starts with one reference.
  TeraCollation* d = TeraCollation::factory("ascii");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->refCount, 1);
  d->destroy();
}

enum Kind { NONE, ASCII, NUMERIC, PRICE, DATE };

struct NameCase {
  const char* name;
  Kind kind;
  int first;   // decimal separator, or the date format
  int second;  // thousands separator
};

const NameCase kNames[] = {
    {"numeric_de", NONE, 0, 0},
    {"numeric_de.x", NUMERIC, ',', '.'},
    {"numeric_en.utf-8", NUMERIC, '.', ','},
    {"numeric_english.x", NUMERIC, '.', ','},
    {"numeric_ch.x", NUMERIC, '.', '\''},
    {"multi_price_en.x", PRICE, '.', ','},
    {"multi_price_de.utf-8", PRICE, ',', '.'},
    {"multi_price_de", NONE, 0, 0},
    {"date: yyyy-mm-dd", DATE, TeraDate::YMD, 0},
    {"date: yyyy-m-d", DATE, TeraDate::YMD, 0},
    {"date: dd.mm.yyyy", DATE, TeraDate::DMYd, 0},
    {"date: d.m.yyyy", DATE, TeraDate::DMYd, 0},
    {"date: dd/mm/yyyy", DATE, TeraDate::DMYs, 0},
    {"date: d/m/yyyy", DATE, TeraDate::DMYs, 0},
    {"date: dd month yyyy", DATE, TeraDate::DMonthY, 0},
    {"date: d month yyyy", DATE, TeraDate::DMonthY, 0},
    {"date: month dd yyyy", DATE, TeraDate::MonthDY, 0},
    {"date: month d yyyy", DATE, TeraDate::MonthDY, 0},
    {"date: dd. month yyyy", DATE, TeraDate::DdMonthY, 0},
    {"date: d. month yyyy", DATE, TeraDate::DdMonthY, 0},
    {"date: month ddst yyyy", DATE, TeraDate::MonthDdY, 0},
    {"date: month dst yyyy", DATE, TeraDate::MonthDdY, 0},
    {"date: unknown", DATE, TeraDate::YMD, 0},
    {"date:dd.mm.yyyy", NONE, 0, 0},
    // Path separators and ".." are refused in every name that is not a date.
    {"numeric_de.x/y", NONE, 0, 0},
    {"numeric_de.x\\y", NONE, 0, 0},
    {"numeric_de/x.utf-8", NONE, 0, 0},
    {"numeric_en..x", NONE, 0, 0},
};

TEST(TeraCollationRegistry, NamesChooseKinds) {
  ScopedCollect quiet;  // "date:dd.mm.yyyy" names a weight file that is not there
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(c.name);
    Held h = get(c.name);
    if (c.kind == NONE) {
      EXPECT_EQ(h, nullptr);
      continue;
    }
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->get_name(), c.name);
    if (c.kind == NUMERIC) {
      auto* n = dynamic_cast<TeraNumeric*>(h.get());
      ASSERT_NE(n, nullptr);
      EXPECT_EQ(n->itsFloating, c.first);
      EXPECT_EQ(n->itsThousand, c.second);
    } else if (c.kind == PRICE) {
      auto* p = dynamic_cast<TeraMultiPrice*>(h.get());
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->sepChar, '=');
      EXPECT_EQ(p->numericFacet.itsFloating, c.first);
      EXPECT_EQ(p->numericFacet.itsThousand, c.second);
    } else if (c.kind == DATE) {
      auto* d = dynamic_cast<TeraDate*>(h.get());
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->dateFormat, c.first);
    }
  }
}

// ---------------------------------------------------------------- orderings

struct Order {
  const char* name;
  const char* s1;
  const char* s2;
  int prefix;
  int limit;  // sign of compare_limit
  int sort;   // sign of compare_sort
};

const Order kOrders[] = {
    // byte order
    {"ascii", "abc", "abd", 0, -1, -1},
    {"ascii", "abc", "abcd", 1, 1, 1},
    {"ascii", "abcd", "abc", 1, 1, 1},
    {"ascii", "abd", "abcd", 1, 1, 1},
    {"ascii", "\xE4", "a", 1, 1, 1},
    {"ascii", "abc", "abc", 0, 0, 0},
    // numbers, English separators
    {"numeric_en.x", "1,000", "1000", 0, 0, -1},
    {"numeric_en.x", "010", "10", 0, 0, -1},
    {"numeric_en.x", "2", "10", 0, -1, -1},
    {"numeric_en.x", "1.5", "1", 0, 1, 1},
    {"numeric_en.x", "1.0", "1", 0, 0, 1},
    {"numeric_en.x", "1.05", "1.5", 0, -1, -1},
    {"numeric_en.x", "0.5", ".5", 0, 0, 1},
    {"numeric_en.x", " 7", "7", 0, 0, -1},
    {"numeric_en.x", "", "0", 0, -1, -1},
    {"numeric_en.x", "12,345.6", "12,345.60", 0, 0, -1},
    // A longer fraction with trailing zeros is the same number.
    {"numeric_en.x", "1.50", "1.5", 0, 0, 1},
    {"numeric_en.x", "1.5", "1.50", 0, 0, -1},
    {"numeric_en.x", "1.50", "1.51", 0, -1, -1},
    // German and Swiss separators
    {"numeric_de.x", "1.000,5", "999,9", 0, 1, 1},
    {"numeric_de.x", "1.000,5", "1000,50", 0, 0, -1},
    {"numeric_ch.x", "1'000.5", "1000.5", 0, 0, -1},
    // name=price pairs
    {"multi_price_en.x", "EUR=9.5", "EUR=10", 0, -1, -1},
    {"multi_price_en.x", "EU=5", "EUR=1", 0, -1, -1},
    {"multi_price_en.x", "EUR=10", "EUR=10.0", 0, 0, -1},
    {"multi_price_en.x", "USD=1", "EUR=5", 0, 1, 1},
    {"multi_price_en.x", "EUR=", "EUR=5", 1, 1, 1},
    {"multi_price_en.x", "EUR=", "EUR=5", 0, -1, -1},
    {"multi_price_en.x", "EUR", "EUR=5", 0, 1, 1},
    {"multi_price_en.x", "EU", "EUR", 0, 0, -1},
    {"multi_price_en.x", "", "EUR=1", 0, -1, -1},
    {"multi_price_de.x", "EUR=1.000,5", "EUR=999", 0, 1, 1},
    // dates
    {"date: dd.mm.yyyy", "31.12.1999", "1.1.2000", 0, -1, -1},
    {"date: dd.mm.yyyy", "01.02.2000", "1.2.2000", 0, 0, -1},
    {"date: yyyy-mm-dd", "2001-02-03", "2001-10-01", 0, -1, -1},
    {"date: d/m/yyyy", "5/6/2001", "6/5/2001", 0, 1, 1},
    {"date: d month yyyy", "3 Juni 2001", "3 June 2001", 0, 0, 1},
    {"date: d month yyyy", "3 MAI 2001", "3 April 2001", 0, 1, 1},
    {"date: month d yyyy", "OKT 1 1999", "Sep 30 1999", 0, 1, 1},
    {"date: d. month yyyy", "1. M\xC3\x84RZ 2000", "1. Mai 2000", 0, -1, -1},
    {"date: month dst yyyy", "March 3rd 2001", "April 1st 2001", 0, -1, -1},
    {"date: month dst yyyy", "May 3rd 2001", "May 3th 2001", 0, 0, -1},
    {"date: dd.mm.yyyy", "", "1.1.2000", 0, -1, -1},
    {"date: dd.mm.yyyy", "x", "", 0, 1, 1},
};

TEST(TeraCollationOrder, EachKindComparesWithLimitAndForSorting) {
  for (const Order& o : kOrders) {
    SCOPED_TRACE(std::string(o.name) + ": '" + o.s1 + "' '" + o.s2 + "'");
    Held h = get(o.name);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(sgn(h->compare_limit(o.s1, o.s2, o.prefix)), o.limit);
    EXPECT_EQ(sgn(h->compare_sort(o.s1, o.s2, o.prefix)), o.sort);
  }
}

TEST(TeraCollationOrder, NullStringsCountAsEmpty) {
  for (const char* name : {"ascii", "numeric_en.x", "multi_price_en.x", "date: dd.mm.yyyy"}) {
    SCOPED_TRACE(name);
    Held h = get(name);
    EXPECT_EQ(h->compare_sort(nullptr, nullptr, 0), 0);
    EXPECT_LT(h->compare_sort(nullptr, "1", 0), 0);
    EXPECT_GT(h->compare_limit("1", nullptr, 0), 0);
  }
}

TEST(TeraCollationDate, MonthWords) {
  const std::pair<const char*, int> months[] = {
      {"JUNI", 6}, {"June", 6},  {"JULY", 7},          {"Juli", 7}, {"Jan", 1}, {"Mai", 5},
      {"May", 5},  {"Mar", 3},   {"M\xC3\x84RZ", 3},   {"OKT", 10}, {"Aug", 8}, {"April", 4},
      {"Dez", 12}, {"Feb", 2},   {"Nov", 11},          {"Sep", 9},  {"M", 3},   {"Ju", 6},
      {"june", 0}, {"Xmas", 0},  {"", 0}};
  for (const auto& [word, month] : months) EXPECT_EQ(TeraDate::get_month(word), month) << word;
  EXPECT_EQ(TeraDate::get_month(nullptr), 0);
}

// A month word of 40 bytes or more, or a day suffix of 8 or more, is not
// read: it and the fields after it count 0.
TEST(TeraCollationDate, OverlongFieldsAreNotRead) {
  Held words = get("date: d month yyyy");
  std::string fits = "1 Juli" + std::string(35, 'x') + " 2001";  // a word of 39 bytes
  std::string cut = "1 Juli" + std::string(36, 'x') + " 2001";   // 40 bytes
  EXPECT_EQ(words->compare_limit(fits.c_str(), "1 Juli 2001", 0), 0);
  EXPECT_LT(words->compare_limit(cut.c_str(), "1 Juli 2001", 0), 0);
  EXPECT_EQ(words->compare_limit(cut.c_str(), "1 Xyz 0", 0), 0);
  std::string huge = "1 J" + std::string(100000, 'u') + " 2001";
  EXPECT_EQ(words->compare_limit(huge.c_str(), "1 X 0", 0), 0);

  Held suffix = get("date: month dst yyyy");
  EXPECT_EQ(suffix->compare_limit("May 3abcdefg 2001", "May 3rd 2001", 0), 0);   // 7 bytes
  EXPECT_LT(suffix->compare_limit("May 3abcdefgh 2001", "May 3rd 2001", 0), 0);  // 8 bytes
  EXPECT_EQ(suffix->compare_limit("May 3abcdefgh 2001", "May 3rd 0", 0), 0);
}

// compare_sort must be a strict total order, or sorting by it breaks: every
// pair of distinct strings is ordered, and the order is transitive (checked
// through the win counts of the tournament of all pairs).
void expect_total_order(const TeraCollation& c, const std::vector<std::string>& strings) {
  const size_t n = strings.size();
  std::vector<int> wins(n, 0);
  std::vector<int> table(n * n);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) {
      table[i * n + j] = sgn(c.compare_sort(strings[i].c_str(), strings[j].c_str(), 0));
      wins[i] += table[i * n + j] > 0;
    }
  int bad = 0;
  for (size_t i = 0; i < n && bad < 5; ++i)
    for (size_t j = 0; j < n && bad < 5; ++j) {
      int t = table[i * n + j];
      bool ok = (t == 0) == (i == j) && (t > 0) == (wins[i] > wins[j]) &&
                t == -table[j * n + i];
      if (!ok) {
        ADD_FAILURE() << c.get_name() << ": '" << strings[i] << "' vs '" << strings[j] << "' gives "
                      << t;
        ++bad;
      }
    }
}

std::vector<std::string> all_words(const std::vector<std::string>& alphabet, int max_len) {
  std::vector<std::string> out = {""};
  size_t begin = 0;
  for (int len = 1; len <= max_len; ++len) {
    size_t end = out.size();
    for (size_t i = begin; i < end; ++i)
      for (const std::string& a : alphabet) out.push_back(out[i] + a);
    begin = end;
  }
  return out;
}

TEST(TeraCollationOrder, SortOrdersAreTotal) {
  struct {
    const char* name;
    std::vector<std::string> alphabet;
    int max_len;
  } cases[] = {
      {"numeric_en.x", {"0", "1", ".", ",", " "}, 4},
      {"numeric_de.x", {"0", "1", ".", ","}, 5},
      {"multi_price_en.x", {"a", "=", "1", "."}, 4},
      {"date: dd.mm.yyyy", {"1", "2", "."}, 5},
      {"date: month dst yyyy", {"Ma", "y", "3", " "}, 4},
  };
  for (const auto& c : cases) {
    Held h = get(c.name);
    ASSERT_NE(h, nullptr);
    expect_total_order(*h, all_words(c.alphabet, c.max_len));
  }
}

// ---------------------------------------------------------------- weight files

const char kWeights[] =
    "@version 9.0.0\n"
    "# a comment line\n"
    "   # an indented comment\n"
    "0061 ; [.1C47.0020.0002] # LATIN SMALL LETTER A\n"
    "0041 ; [.1C47.0020.0008] # LATIN CAPITAL LETTER A\n"
    "0062 ; [.1C60.0020.0002]\n"
    "0042 ; [.1C60.0020.0008]\n"
    "0063 ; [.1C7A.0020.0002]\n"
    "0043 ; [.1C7A.0020.0008]\n"
    "0064 ; [.1C8F.0020.0002]\n"
    "\t0068;[.1D10.0020.0002]\n"
    "0063.0068 ; [.1D18.0020.0002]\n"
    "0063.0068.0068 ; [.1D00.0020.0002] # tried before 'ch'\n"
    "00E4 ; [.1C47.0020.0002][.0000.002B.0002] # a and a secondary accent\n"
    "0301 ; [.0000.0024.0002] # combining acute: secondary only\n"
    "0020 ; [*0209.0020.0002]\n"
    "@0062 ; [.0001.0020.0002]\n"
    "0078 ; [.1000.0020.0002]\n"
    "0078 ; [.2000.0020.0002] # repeated: the later weights hold\n"
    "1F600 ; [.0001.0020.0002] # above U+FFFF\n"
    "0100 ; [.1C48.0020.0002] # not in ISO-8859-1\n"
    "0064 [.0001.0020.0002] # no ';'\n"
    "0065 ; [.0001.0020] # two weights\n"
    "zz ; [.0001.0020.0002]\n"
    "0000 ; [.0001.0020.0002]\n"
    "0066 ; # no weights\n"
    "0067 ; [.0001.0020.0002.0067] # a fourth weight is passed over\n";

class TeraCollationUnicode : public testing::Test {
protected:
  void SetUp() override { spit(dir.file("weights.txt"), kWeights); }

  Held utf8() { return get("weights.utf-8", dir.path().c_str()); }
  Held latin1() { return get("weights.iso8859-1", dir.path().c_str()); }

  TempDir dir;
};

TEST_F(TeraCollationUnicode, LevelsDecideInTurn) {
  Held h = utf8();
  ASSERT_NE(h, nullptr);
  EXPECT_NE(dynamic_cast<TeraUnicode*>(h.get()), nullptr);
  EXPECT_STREQ(h->get_name(), "weights.utf-8");
  // Equal primary and secondary weights: the tertiary difference.
  EXPECT_EQ(h->compare_limit("a", "A", 0), 0x2 - 0x8);
  EXPECT_EQ(h->compare_limit("A", "a", 0), 0x8 - 0x2);
  // The primary weights of 'b' and 'c' decide before any tertiary one.
  EXPECT_EQ(h->compare_limit("ab", "Ac", 0), 0x1C60 - 0x1C7A);
  EXPECT_EQ(h->compare_limit("ab", "abc", 0), -1);
  EXPECT_EQ(h->compare_limit("ab", "abc", 1), 1);
  EXPECT_EQ(h->compare_limit("abc", "ab", 0), 1);
  EXPECT_EQ(h->compare_limit("ab", "ab", 1), 1);
  EXPECT_EQ(h->compare_limit("ab", "ab", 0), 0);
}

TEST_F(TeraCollationUnicode, ContractionsExpansionsAndIgnorables) {
  Held h = utf8();
  ASSERT_NE(h, nullptr);
  // 'ch' is one element, after 'd', not 'c' followed by 'h'.
  EXPECT_EQ(h->compare_limit("ch", "d", 0), 0x1D18 - 0x1C8F);
  EXPECT_EQ(h->compare_limit("ch", "h", 0), 0x1D18 - 0x1D10);
  EXPECT_LT(h->compare_limit("cd", "d", 0), 0);
  // The longer contraction is tried first.
  EXPECT_EQ(h->compare_limit("chh", "ch", 0), 0x1D00 - 0x1D18);
  // 'ä' expands to 'a' and a secondary weight.
  EXPECT_EQ(h->compare_limit("a", "\xC3\xA4", 0), -1);
  EXPECT_LT(h->compare_limit("\xC3\xA4", "ab", 0), 0);
  EXPECT_GT(h->compare_limit("a\xCC\x81", "a", 0), 0);
  EXPECT_EQ(h->compare_limit("a\xCC\x81", "a", 0), 1);
  // Characters without a line, above U+FFFF or malformed are ignorable.
  EXPECT_EQ(h->compare_limit("az", "a", 0), 0);
  EXPECT_EQ(h->compare_limit("a\xF0\x9F\x98\x80", "a", 0), 0);
  EXPECT_EQ(h->compare_limit("a\xFF\x80", "a", 0), 0);
  EXPECT_EQ(h->compare_limit("a\xE4", "a", 0), 0);
  EXPECT_GT(h->compare_sort("az", "a", 0), 0);
  EXPECT_EQ(h->compare_limit("z", "", 0), 1);
  EXPECT_EQ(h->compare_limit("", "z", 0), -1);
}

TEST_F(TeraCollationUnicode, WeightLinesAreReadAsTheFormatSays) {
  Held h = utf8();
  ASSERT_NE(h, nullptr);
  // "@0062" is ignored: 'b' keeps its weights after 'a'.
  EXPECT_GT(h->compare_limit("b", "a", 0), 0);
  // The line without ';' is skipped: 'd' stays after 'c'.
  EXPECT_GT(h->compare_limit("d", "c", 0), 0);
  // A repeated code point takes the later weights.
  EXPECT_EQ(h->compare_limit("x", "d", 0), 0x2000 - 0x1C8F);
  // Malformed lines give no weights.
  EXPECT_EQ(h->compare_limit("ae", "a", 0), 0);
  EXPECT_EQ(h->compare_limit("af", "a", 0), 0);
  // A fourth weight is passed over.
  EXPECT_EQ(h->compare_limit("g", "b", 0), 0x0001 - 0x1C60);
}

TEST_F(TeraCollationUnicode, SortOrderOfWords) {
  Held h = utf8();
  ASSERT_NE(h, nullptr);
  std::vector<std::string> words = {"b", "A", "a", "ch", "d", "cz", "\xC3\xA4", "c"};
  std::sort(words.begin(), words.end(), [&](const std::string& x, const std::string& y) {
    return h->compare_sort(x.c_str(), y.c_str(), 0) < 0;
  });
  std::vector<std::string> expected = {"a", "A", "\xC3\xA4", "b", "c", "cz", "d", "ch"};
  EXPECT_EQ(words, expected);
  expect_total_order(*h, all_words({"a", "A", "c", "h", "\xC3\xA4", "z"}, 3));
}

TEST_F(TeraCollationUnicode, SingleByteCharset) {
  Held h = latin1();
  ASSERT_NE(h, nullptr);
  auto* u = dynamic_cast<TeraUnicode*>(h.get());
  ASSERT_NE(u, nullptr);
  EXPECT_NE(u->codePage, nullptr);
  EXPECT_EQ(h->compare_limit("a", "A", 0), 0x2 - 0x8);
  EXPECT_EQ(h->compare_limit("a", "\xE4", 0), -1);
  EXPECT_EQ(h->compare_limit("ch", "d", 0), 0x1D18 - 0x1C8F);
  EXPECT_EQ(h->compare_limit("chh", "ch", 0), 0x1D00 - 0x1D18);
  // A code point the charset lacks gives no byte its weights.
  EXPECT_EQ(u->singleByteEntries[0x00], nullptr);
  for (int b = 0x80; b < 0x100; ++b) {
    if (b != 0xE4) {
      EXPECT_EQ(u->singleByteEntries[b], nullptr) << b;
    }
  }
  // UTF-8 bytes are single characters here: 0xC3 has no weights.
  EXPECT_EQ(h->compare_limit("\xC3\xA4", "\xE4", 0), -1);
}

TEST_F(TeraCollationUnicode, LongLinesAndRepeatedLoads) {
  std::string text = "# " + std::string(150000, 'c') + "\n0061 ; [.0010.0020.0002]\n"
                     "0062 ; [.0011.0020.0002]\n";
  spit(dir.file("long.txt"), text);
  TeraUnicode u;
  ASSERT_EQ(u.load(dir.file("long.txt").c_str(), "utf-8"), 0);
  EXPECT_EQ(u.compare_limit("a", "b", 0), -1);
  // A second load replaces the first weights.
  ASSERT_EQ(u.load(dir.file("weights.txt").c_str(), "iso8859-1"), 0);
  EXPECT_EQ(u.compare_limit("a", "b", 0), 0x1C47 - 0x1C60);
  ASSERT_EQ(u.load(dir.file("weights.txt").c_str(), "utf-8"), 0);
  EXPECT_EQ(u.codePage, nullptr);
  EXPECT_EQ(u.compare_limit("ch", "d", 0), 0x1D18 - 0x1C8F);
}

TEST_F(TeraCollationUnicode, FailedLoadsAreReportedAndGiveNoCollation) {
  ScopedCollect quiet;
  EXPECT_EQ(get("missing.utf-8", dir.path().c_str()), nullptr);
  EXPECT_TRUE(quiet.collect.has("tera_collation:630: ERROR in input.init(filename,100000, true)"));
  EXPECT_TRUE(quiet.collect.has(
      "tera_collation:66: ERROR in uni_coll->load(filename,encoding), error code -1"));
  EXPECT_EQ(get("weights.no-such-charset", dir.path().c_str()), nullptr);
  EXPECT_TRUE(
      quiet.collect.has("tera_collation:635: ERROR in codepage = tera_get_charset_map(page)"));
  // A failed name is tried again: once the file is there, it loads.
  spit(dir.file("missing.txt"), "0061 ; [.0010.0020.0002]\n");
  Held later = get("missing.utf-8", dir.path().c_str());
  EXPECT_NE(later, nullptr);
}

TEST_F(TeraCollationUnicode, FilePartOfTheNameHoldsAtMostNinetyCharacters) {
  ScopedCollect quiet;
  std::string base89(89, 'w'), base90(90, 'w');
  spit(dir.file(base89 + ".txt"), kWeights);
  spit(dir.file(base90 + ".txt"), kWeights);
  EXPECT_NE(get((base89 + ".utf-8").c_str(), dir.path().c_str()), nullptr);
  EXPECT_EQ(get((base90 + ".utf-8").c_str(), dir.path().c_str()), nullptr);
  EXPECT_EQ(quiet.collect.errors(), 0);
}

TEST(TeraCollationResources, NamesCannotLeaveTheResourceDirectory) {
  ScopedCollect quiet;
  TempDir root;
  std::string res = root.file("res");
  ASSERT_EQ(mkdir(res.c_str(), 0777), 0);
  ASSERT_EQ(mkdir(root.file("res/sub").c_str(), 0777), 0);
  spit(root.file("outside.txt"), kWeights);
  spit(root.file("res/sub/inner.txt"), kWeights);
  // The file itself is a good weight file.
  TeraUnicode direct;
  ASSERT_EQ(direct.load(root.file("outside.txt").c_str(), "utf-8"), 0);
  const std::string refused[] = {
      "../outside.utf-8",
      "..\\outside.utf-8",
      root.file("outside.utf-8"),
      "sub/../../outside.utf-8",
      "sub/inner.utf-8",
      "sub\\inner.utf-8",
      "..utf-8",
      "x.utf-8/..",
  };
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    EXPECT_EQ(get(name.c_str(), res.c_str()), nullptr);
  }
  // Nothing was even opened.
  EXPECT_EQ(quiet.collect.errors(), 0);
  // The same file is found where the resource directory says.
  EXPECT_NE(get("outside.utf-8", root.path().c_str()), nullptr);
}

// Seeds of fuzz/collate: weight files. With ZANDREL_WRITE_SEEDS naming a
// directory they are written to <dir>/collate/seed-<n>.
TEST(TeraCollationSeeds, WeightFilesLoad) {
  TempDir dir;
  const std::string seeds[] = {
      kWeights,
      "0061 ; [.1C47.0020.0002]\n0063.0068 ; [.1D18.0020.0002]\n00E4 ; "
      "[.1C47.0020.0002][.0000.002B.0002]\n",
      "@version 6.2.0\n0041;[*0209.0020.0002]\n00C4.0062 ; [.0001.0002.0003]\n",
  };
  for (const std::string& s : seeds) {
    spit(dir.file("seed.txt"), s);
    TeraUnicode u;
    EXPECT_EQ(u.load(dir.file("seed.txt").c_str(), "utf-8"), 0);
    EXPECT_EQ(u.load(dir.file("seed.txt").c_str(), "iso8859-1"), 0);
  }
  const char* root = getenv("ZANDREL_WRITE_SEEDS");
  if (root == nullptr || *root == 0) return;
  std::string target = std::string(root) + "/collate";
  mkdir(root, 0777);
  mkdir(target.c_str(), 0777);
  for (size_t i = 0; i < std::size(seeds); ++i)
    spit(target + "/seed-" + std::to_string(i), seeds[i]);
}

}  // namespace
