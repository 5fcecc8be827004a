// Unicode tables and charsets: lookups, table invariants, the expansion
// algorithm on small hand-made tables, and a comparison of the generated
// tables with the public data they were generated from (skipped where that
// data is not installed).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/tera/tera_base.h"
#include "kernel/tera/tera_uni_maps.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_except.h"

namespace {

const char* const kUnicodeData = "/usr/share/unicode/UnicodeData.txt";
const char* const kEncodingDir = "/usr/share/tcltk/tcl8.6/encoding";

std::vector<int> expansion(const int (*table)[3], int uni) {
  int index = tera_expand_search(table, uni);
  if (index < 0) return {};
  int out[TERA_MAX_EXPANSION];
  int n = tera_expand_map(table, index, out, -1);
  if (n < 0) return {-1};
  return std::vector<int>(out, out + n);
}

// The raw sequence a row stands for: link rows unrolled, positive parts not
// expanded further (what the source data lists for the code point).
std::vector<int> raw_sequence(const int (*table)[3], int index) {
  std::vector<int> seq;
  int first = table[index][1];
  if (first < 0)
    seq = raw_sequence(table, tera_expand_search(table, first));
  else
    seq.push_back(first);
  if (table[index][2] != 0) seq.push_back(table[index][2]);
  return seq;
}

struct PairTable {
  const char* name;
  const int (*pairs)[2];
  int num;
};

std::vector<PairTable> pair_tables() {
  return {{"lower_to_upper", tera_lower_to_upper_map, tera_lower_to_upper_map_num},
          {"upper_to_lower", tera_upper_to_lower_map, tera_upper_to_lower_map_num},
          {"deaccentuate", tera_deaccentuate_map, tera_deaccentuate_map_num},
          {"spaces", tera_spaces_map, tera_spaces_map_num},
          {"whitespace", tera_whitespace_map, tera_whitespace_map_num},
          {"combined_to_spaced", tera_combined_to_spaced_map, tera_combined_to_spaced_map_num},
          {"currency", tera_currency_map, tera_currency_map_num}};
}

struct ExpandTable {
  const char* name;
  const int (*rows)[3];
  int num;
};

std::vector<ExpandTable> expand_tables() {
  return {{"accent", tera_expand_accent_map, tera_expand_accent_map_num},
          {"compatibility", tera_expand_compatibility_map, tera_expand_compatibility_map_num},
          {"cyrillic", tera_translit_cyrillic_to_latin, tera_translit_cyrillic_to_latin_num},
          {"greek", tera_translit_greek_to_latin, tera_translit_greek_to_latin_num},
          {"arabic", tera_translit_arabic_to_latin, tera_translit_arabic_to_latin_num},
          {"hebrew", tera_translit_hebrew_to_latin, tera_translit_hebrew_to_latin_num}};
}

// ---- charsets ----

TEST(TeraUniMaps, CharsetListHasTheSixtyEightNamesInOrder) {
  const char* const* names = tera_all_charsets();
  ASSERT_EQ(names, tera_charsets);
  int n = 0;
  while (names[n]) ++n;
  EXPECT_EQ(n, 68);
  EXPECT_EQ(tera_num_charsets, 68);
  EXPECT_STREQ(names[0], "ascii");
  EXPECT_STREQ(names[36], "identity");
  EXPECT_STREQ(names[67], "tis-620");
  for (int i = 1; i < n; ++i) EXPECT_LT(strcmp(names[i - 1], names[i]), 0) << names[i];
  EXPECT_EQ(tera_uni_maps[68], nullptr);
  EXPECT_EQ(tera_uni_types[68], nullptr);
}

TEST(TeraUniMaps, CharsetLookups) {
  EXPECT_EQ(tera_get_charset_map("utf-8"), nullptr);
  EXPECT_EQ(tera_get_charset_map(nullptr), nullptr);
  EXPECT_EQ(tera_get_type_map("utf-8"), nullptr);
  EXPECT_EQ(tera_get_type_map(nullptr), nullptr);
  EXPECT_EQ(tera_get_charset_map("CP1252"), nullptr);  // names are exact

  const int* cp1252 = tera_get_charset_map("cp1252");
  ASSERT_NE(cp1252, nullptr);
  EXPECT_EQ(cp1252[0x80], 0x20AC);
  EXPECT_EQ(cp1252[0x82], 0x201A);
  EXPECT_EQ(cp1252[0x41], 'A');
  const int* ebcdic = tera_get_charset_map("ebcdic");
  EXPECT_EQ(ebcdic[0x41], 0xA0);
  EXPECT_EQ(ebcdic[0xE4], 'U');
  EXPECT_EQ(ebcdic[0xC1], 'A');
  for (const char* name : {"ascii", "identity"}) {
    const int* map = tera_get_charset_map(name);
    for (int b = 0; b < 256; ++b) EXPECT_EQ(map[b], b) << name;
  }
  // Multi-byte charsets: their single-byte part, lead bytes without character.
  EXPECT_EQ(tera_get_charset_map("shiftjis")[0x81], -1);
  EXPECT_EQ(tera_get_charset_map("shiftjis")[0x61], 'a');
  EXPECT_EQ(tera_get_charset_map("euc-kr")[0xB0], -1);
  EXPECT_EQ(tera_get_charset_map("koi8-r")[0xE1], 0x0410);
}

TEST(TeraUniMaps, CharsetTypesFollowTheGeneralCategories) {
  const unsigned char* t = tera_get_type_map("cp1252");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t[0x41], TERA_LETTER);
  EXPECT_EQ(t[0x61], TERA_LOWER);
  EXPECT_EQ(t[0x37], TERA_NUMBER);
  EXPECT_EQ(t[0x21], TERA_PUNCT);
  EXPECT_EQ(t[0x2B], TERA_SYM);
  EXPECT_EQ(t[0x80], TERA_SYM);     // euro sign
  EXPECT_EQ(t[0x20], TERA_SEP);
  EXPECT_EQ(t[0x01], TERA_CONTROL);
  EXPECT_EQ(t[0xAD], TERA_CONTROL);  // soft hyphen, a format character
  EXPECT_EQ(tera_get_type_map("iso8859-7")[0xC8], TERA_LETTER);  // capital theta
  for (int i = 0; tera_charsets[i]; ++i) {
    for (int b = 0; b < 256; ++b) {
      int type = tera_uni_types[i][b];
      if (tera_uni_maps[i][b] < 0) {
        EXPECT_EQ(type, 0) << tera_charsets[i] << " " << b;
      }
      if (type & TERA_LOWER) {
        EXPECT_EQ(type, TERA_LOWER) << tera_charsets[i] << " " << b;
      }
    }
  }
}

// ---- pair tables ----

TEST(TeraUniMaps, PairTablesAreSortedUniqueAndTerminated) {
  for (const PairTable& t : pair_tables()) {
    ASSERT_GT(t.num, 0) << t.name;
    EXPECT_EQ(t.pairs[t.num][0], 0) << t.name;
    EXPECT_EQ(t.pairs[t.num][1], 0) << t.name;
    for (int i = 0; i < t.num; ++i) {
      EXPECT_NE(t.pairs[i][0], 0) << t.name;
      EXPECT_NE(t.pairs[i][1], 0) << t.name;
      if (i > 0) {
        EXPECT_LT(t.pairs[i - 1][0], t.pairs[i][0]) << t.name << " row " << i;
      }
      // Every pair is found by the binary search.
      EXPECT_EQ(tera_uni_map_search(t.pairs[i][0], t.pairs, t.num), t.pairs[i][1]) << t.name;
    }
  }
  EXPECT_EQ(tera_spaces_map_num, 4);
  EXPECT_EQ(tera_combined_to_spaced_map_num, 31);
  EXPECT_EQ(tera_currency_map_num, 11);
  // 53 listed with U+3000 twice: 52 distinct pairs.
  EXPECT_EQ(tera_whitespace_map_num, 52);
}

TEST(TeraUniMaps, PairSearch) {
  struct Case {
    const int (*pairs)[2];
    int num;
    int uni;
    int to;
  };
  const Case cases[] = {
      {tera_whitespace_map, tera_whitespace_map_num, 0x3000, ' '},
      {tera_whitespace_map, tera_whitespace_map_num, 0xFEFF, ' '},
      {tera_whitespace_map, tera_whitespace_map_num, 0x180E, ' '},
      {tera_whitespace_map, tera_whitespace_map_num, 0x2029, ' '},
      {tera_whitespace_map, tera_whitespace_map_num, 'a', 0},
      {tera_spaces_map, tera_spaces_map_num, '\\', ' '},
      {tera_spaces_map, tera_spaces_map_num, '_', ' '},
      {tera_currency_map, tera_currency_map_num, 0x20AC, 'E'},
      {tera_currency_map, tera_currency_map_num, '$', 'S'},
      {tera_currency_map, tera_currency_map_num, 0x20B0, 'p'},
      {tera_combined_to_spaced_map, tera_combined_to_spaced_map_num, 0x0301, 0x00B4},
      {tera_combined_to_spaced_map, tera_combined_to_spaced_map_num, '~', 0x02DC},
      {tera_combined_to_spaced_map, tera_combined_to_spaced_map_num, 0x0C81, 0x0C80},
      {tera_currency_map, 0, 0x20AC, 0},        // no pairs searched
      {tera_currency_map, 3, 0x20AC, 0},        // beyond the first three
  };
  for (const Case& c : cases)
    EXPECT_EQ(tera_uni_map_search(c.uni, c.pairs, c.num), c.to) << std::hex << c.uni;
  EXPECT_EQ(tera_uni_map_search('a', nullptr, 5), 0);
}

TEST(TeraUniMaps, CaseAndAccents) {
  struct Case {
    int (*fn)(int);
    int uni;
    int to;
  };
  const Case cases[] = {
      {tera_uni_to_upper, 'a', 'A'},
      {tera_uni_to_upper, 'A', 'A'},
      {tera_uni_to_upper, 0xE4, 0xC4},
      {tera_uni_to_upper, 0xFF5A, 0xFF3A},
      {tera_uni_to_upper, 0x1E943, 0x1E921},  // both directions reach beyond the BMP
      {tera_uni_to_upper, 0x3B1, 0x391},
      {tera_uni_to_lower, 'A', 'a'},
      {tera_uni_to_lower, 0x1E921, 0x1E943},
      {tera_uni_to_lower, 0xFF3A, 0xFF5A},
      {tera_uni_to_lower, 0x0416, 0x0436},
      {tera_uni_to_lower, 0x10FFFF, 0x10FFFF},  // above the last pair
      {tera_uni_deaccentuate, 0xC0, 'A'},
      {tera_uni_deaccentuate, 0xC7, 'C'},
      {tera_uni_deaccentuate, 0xC8, 'E'},
      {tera_uni_deaccentuate, 0x1EA5, 'a'},   // a with circumflex and acute
      {tera_uni_deaccentuate, 0xD8, 'O'},     // stroke: no decomposition, by name
      {tera_uni_deaccentuate, 0x141, 'L'},
      {tera_uni_deaccentuate, 0x1F0C, 0x391}, // Greek alpha with psili and oxia
      {tera_uni_deaccentuate, 0x419, 0x418},  // Cyrillic short i
      {tera_uni_deaccentuate, 'a', 'a'},
      {tera_uni_deaccentuate, 0xAC00, 0x1100},  // Hangul syllables reach their initial jamo
      {tera_uni_deaccentuate, 0xAC01, 0x1100},
      {tera_uni_deaccentuate, 0xBFB1, 0x1108},
      {tera_uni_deaccentuate, 0xD7A3, 0x1112},  // the last syllable
      {tera_uni_deaccentuate, 0xF900, 0x8C48},  // compatibility ideograph: its canonical twin
      {tera_uni_deaccentuate, 0x2260, 0x2260},  // not-equal keeps its meaning
      {tera_uni_deaccentuate, 0x09CB, 0x09CB},  // a vowel sign is no accented letter
  };
  for (const Case& c : cases) EXPECT_EQ(c.fn(c.uni), c.to) << std::hex << c.uni;
  EXPECT_EQ(tera_lower_to_upper_map[tera_lower_to_upper_map_num - 1][0], 0x1E943);
}

// ---- expansion tables ----

TEST(TeraUniMaps, ExpansionsOfTheBuiltInTables) {
  struct Case {
    const int (*table)[3];
    int uni;
    std::vector<int> seq;
  };
  const Case cases[] = {
      {tera_expand_accent_map, 0xC0, {'A', 0x300}},
      {tera_expand_accent_map, 0xC7, {'C', 0x327}},
      {tera_expand_accent_map, 0x1E08, {'C', 0x327, 0x301}},  // first part expanded again
      {tera_expand_accent_map, 0xBFB0, {0x1108, 0x116D}},
      {tera_expand_accent_map, 0xBFB1, {0x1108, 0x116D, 0x11A8}},
      {tera_expand_accent_map, 0x212B, {'A', 0x30A}},  // a singleton
      {tera_expand_compatibility_map, 0xA0, {' '}},
      {tera_expand_compatibility_map, 0xA8, {' ', 0x308}},
      {tera_expand_compatibility_map, 0xBC, {'1', 0x2044, '4'}},
      {tera_expand_compatibility_map, 0xFB03, {'f', 'f', 'i'}},
      {tera_expand_compatibility_map, 0x3392, {'M', 'H', 'z'}},
      {tera_expand_compatibility_map, 0xFF21, {'A'}},
      {tera_expand_compatibility_map, 0xFDFA, {-1}},  // eighteen parts: too long
      {tera_translit_cyrillic_to_latin, 0x410, {'A'}},
      {tera_translit_cyrillic_to_latin, 0x416, {'Z', 'H'}},
      {tera_translit_cyrillic_to_latin, 0x400, {0xC8}},
      {tera_translit_cyrillic_to_latin, 0x429, {'S', 'H', 'C', 'H'}},
      {tera_translit_cyrillic_to_latin, 0x436, {'z', 'h'}},
      {tera_translit_greek_to_latin, 0x391, {'A'}},
      {tera_translit_greek_to_latin, 0x398, {'T', 'H'}},
      {tera_translit_greek_to_latin, 0x397, {'I', 0x331}},
      {tera_translit_arabic_to_latin, 0x628, {'b'}},
      {tera_translit_arabic_to_latin, 0x62B, {'t', 0x1E96}},
      {tera_translit_arabic_to_latin, 0x60C, {','}},
      {tera_translit_hebrew_to_latin, 0x5D1, {'b'}},
      {tera_translit_hebrew_to_latin, 0x5D0, {'\''}},
      {tera_translit_hebrew_to_latin, 0x5B3, {'o'}},
      {tera_translit_hebrew_to_latin, 0xFB2E, {'\'', 'a'}},  // alef with patah
      {tera_translit_cyrillic_to_latin, 0x404, {'I', 0x361, 'E'}},
      {tera_translit_cyrillic_to_latin, 0x454, {'i', 0x361, 'e'}},
      {tera_translit_cyrillic_to_latin, 0x496, {'Z', 'H'}},  // zhe with descender, by name
      {tera_translit_cyrillic_to_latin, 0x4FB, {'g'}},       // ghe with stroke and hook
      {tera_translit_cyrillic_to_latin, 0x460, {}},          // omega: no row
  };
  for (const Case& c : cases) EXPECT_EQ(expansion(c.table, c.uni), c.seq) << std::hex << c.uni;
  // The rows themselves, as the data lists them.
  int quarter = tera_expand_search(tera_expand_compatibility_map, 0xBC);
  ASSERT_GE(quarter, 0);
  const int* row = tera_expand_compatibility_map[quarter];
  ASSERT_LT(row[1], 0);
  EXPECT_EQ(row[2], '4');
  const int* link = tera_expand_compatibility_map[quarter + 1];
  EXPECT_EQ(link[0], row[1]);
  EXPECT_EQ(link[1], '1');
  EXPECT_EQ(link[2], 0x2044);
  int hangul = tera_expand_search(tera_expand_accent_map, 0xBFB1);
  EXPECT_EQ(tera_expand_accent_map[hangul][1], 0xBFB0);
  EXPECT_EQ(tera_expand_accent_map[hangul][2], 0x11A8);
}

// Rows stored exactly as listed: (from, first, second), and for a negative
// first the link row after it.
TEST(TeraUniMaps, ListedRowsAreStoredAsListed) {
  struct Case {
    const char* table;
    const int (*rows)[3];
    int from, first, second;
    int link_first, link_second;  // only for a negative first
  };
  const Case cases[] = {
      {"accent", tera_expand_accent_map, 0xC0, 'A', 0x300, 0, 0},
      {"accent", tera_expand_accent_map, 0xC7, 'C', 0x327, 0, 0},
      {"accent", tera_expand_accent_map, 0xBFB1, 0xBFB0, 0x11A8, 0, 0},
      {"compatibility", tera_expand_compatibility_map, 0xA0, ' ', 0, 0, 0},
      {"compatibility", tera_expand_compatibility_map, 0xA8, ' ', 0x308, 0, 0},
      {"compatibility", tera_expand_compatibility_map, 0xBC, -1, '4', '1', 0x2044},
      {"cyrillic", tera_translit_cyrillic_to_latin, 0x410, 'A', 0, 0, 0},
      {"cyrillic", tera_translit_cyrillic_to_latin, 0x416, 'Z', 'H', 0, 0},
      {"cyrillic", tera_translit_cyrillic_to_latin, 0x400, 0xC8, 0, 0, 0},
      {"cyrillic", tera_translit_cyrillic_to_latin, 0x404, -1, 'E', 'I', 0x361},
      {"greek", tera_translit_greek_to_latin, 0x391, 'A', 0, 0, 0},
      {"greek", tera_translit_greek_to_latin, 0x398, 'T', 'H', 0, 0},
      {"greek", tera_translit_greek_to_latin, 0x397, 'I', 0x331, 0, 0},
      {"arabic", tera_translit_arabic_to_latin, 0x628, 'b', 0, 0, 0},
      {"arabic", tera_translit_arabic_to_latin, 0x62B, 't', 0x1E96, 0, 0},
      {"arabic", tera_translit_arabic_to_latin, 0x60C, ',', 0, 0, 0},
      {"hebrew", tera_translit_hebrew_to_latin, 0x5D1, 'b', 0, 0, 0},
      {"hebrew", tera_translit_hebrew_to_latin, 0x5D0, '\'', 0, 0, 0},
      {"hebrew", tera_translit_hebrew_to_latin, 0x5B3, 'o', 0, 0, 0},
  };
  for (const Case& c : cases) {
    int index = tera_expand_search(c.rows, c.from);
    ASSERT_GE(index, 0) << c.table << " " << std::hex << c.from;
    const int* row = c.rows[index];
    EXPECT_EQ(row[2], c.second) << c.table << " " << std::hex << c.from;
    if (c.first > 0) {
      EXPECT_EQ(row[1], c.first) << c.table << " " << std::hex << c.from;
      continue;
    }
    ASSERT_LT(row[1], 0) << c.table << " " << std::hex << c.from;
    const int* link = c.rows[index + 1];
    EXPECT_EQ(link[0], row[1]) << c.table << " " << std::hex << c.from;
    EXPECT_EQ(link[1], c.link_first) << c.table << " " << std::hex << c.from;
    EXPECT_EQ(link[2], c.link_second) << c.table << " " << std::hex << c.from;
  }
  const int pairs[][2] = {{0xC0, 'A'}, {0xC7, 'C'}, {0xC8, 'E'}};
  for (const auto& p : pairs)
    EXPECT_EQ(tera_uni_map_search(p[0], tera_deaccentuate_map, tera_deaccentuate_map_num), p[1]);
  EXPECT_EQ(tera_lower_to_upper_map[0][0], 0x61);
  EXPECT_EQ(tera_lower_to_upper_map[0][1], 0x41);
  EXPECT_EQ(tera_upper_to_lower_map[0][0], 0x41);
  EXPECT_EQ(tera_upper_to_lower_map[0][1], 0x61);
}

int link_rows(const int (*rows)[3], int num) {
  int links = 0;
  for (int i = 0; i < num; ++i) links += rows[i][0] < 0;
  return links;
}

// The sizes of the generated tables (Unicode 15.0, ICU 72). A regeneration
// from other data changes them: check the differences, then the numbers.
TEST(TeraUniMaps, TableSizes) {
  struct Case {
    const char* name;
    int num, expected;
  };
  const Case pairs[] = {
      {"lower_to_upper", tera_lower_to_upper_map_num, 1450},
      {"upper_to_lower", tera_upper_to_lower_map_num, 1433},
      // Hangul syllables, letters with a canonical decomposition, letters
      // named "X WITH ..." after a letter X.
      {"deaccentuate", tera_deaccentuate_map_num, 11172 + 1934 + 647},
  };
  for (const Case& c : pairs) EXPECT_EQ(c.num, c.expected) << c.name;
  int hangul = 0;
  for (int i = 0; i < tera_deaccentuate_map_num; ++i)
    hangul += tera_deaccentuate_map[i][0] >= 0xAC00 && tera_deaccentuate_map[i][0] <= 0xD7A3;
  EXPECT_EQ(hangul, 11172);

  struct ExpandCase {
    const char* name;
    const int (*rows)[3];
    int num, expected, links;
  };
  const ExpandCase expands[] = {
      {"accent", tera_expand_accent_map, tera_expand_accent_map_num, 11172 + 2061, 0},
      {"compatibility", tera_expand_compatibility_map, tera_expand_compatibility_map_num,
       3796 + 459, 459},
      {"cyrillic", tera_translit_cyrillic_to_latin, tera_translit_cyrillic_to_latin_num, 218, 6},
      {"greek", tera_translit_greek_to_latin, tera_translit_greek_to_latin_num, 311, 0},
      {"arabic", tera_translit_arabic_to_latin, tera_translit_arabic_to_latin_num, 750, 123},
      {"hebrew", tera_translit_hebrew_to_latin, tera_translit_hebrew_to_latin_num, 92, 2},
  };
  for (const ExpandCase& c : expands) {
    EXPECT_EQ(c.num, c.expected) << c.name;
    EXPECT_EQ(link_rows(c.rows, c.num), c.links) << c.name;
  }
}

TEST(TeraUniMaps, ExpansionTablesKeepTheirOrderAndLinks) {
  for (const ExpandTable& t : expand_tables()) {
    ASSERT_GT(t.num, 0) << t.name;
    EXPECT_EQ(t.rows[t.num][0], 0) << t.name;
    int last = 0, failed = 0;
    std::set<int> used_links;
    for (int i = 0; i < t.num; ++i) {
      int from = t.rows[i][0];
      if (from > 0) {
        EXPECT_GT(from, last) << t.name << " row " << i;
        last = from;
      } else {
        // A link row follows the row that uses it (or that row's link rows).
        EXPECT_TRUE(used_links.count(from)) << t.name << " row " << i;
      }
      if (t.rows[i][1] < 0) used_links.insert(t.rows[i][1]);
      if (from > 0) {
        int out[TERA_MAX_EXPANSION];
        int n = tera_expand_map(t.rows, i, out, t.num);
        EXPECT_GE(n, -1);
        failed += n < 0;
      }
    }
    // Only compatibility decompositions of more than five parts fail.
    if (strcmp(t.name, "compatibility") != 0) {
      EXPECT_EQ(failed, 0) << t.name;
    }
    EXPECT_LT(failed, 20) << t.name;
  }
  EXPECT_EQ(tera_expand_accent_map_num, 11172 + 2061);  // Hangul syllables and the others
}

TEST(TeraUniMaps, ExpandMapAnswersNothingOutsideTheTable) {
  int out[TERA_MAX_EXPANSION] = {7, 7, 7, 7, 7};
  EXPECT_EQ(tera_expand_map(tera_expand_accent_map, -1, out, -1), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(tera_expand_map(tera_expand_accent_map, tera_expand_accent_map_num, out, -1), 0);
  EXPECT_EQ(tera_expand_map(tera_expand_accent_map, tera_expand_accent_map_num + 1, out, -1), -1);
  EXPECT_EQ(tera_expand_search(tera_expand_accent_map, 'a'), -1);
  EXPECT_EQ(tera_expand_search(tera_expand_accent_map, 0), -1);
  EXPECT_EQ(tera_expand_search(nullptr, 0xC0), -1);

  const int table[][3] = {
      {0x100, 'a', 0x301},    // 0
      {0x101, 0, 0},          // 1: itself
      {0x102, 0x102, 0},      // 2: refers to itself
      {0x103, 0x104, 'x'},    // 3: first part after it
      {0x104, 0x100, 'y'},    // 4: first part before it
      {0x105, -1, 'z'},       // 5: three parts through a link
      {-1, 0x100, 'w'},       // 6: link whose first part lies before it
      {0x106, -2, '3'},       // 7: six parts
      {-2, -3, '2'},          // 8
      {-3, 0x104, '1'},       // 9
      {0x107, 0x108, 0},      // 10: a cycle
      {0x108, 0x107, 0},      // 11
      {0x109, 0x200, 'q'},    // 12: first part without row
      {0, 0, 0}};
  struct Case {
    int index;
    std::vector<int> seq;
  };
  const Case cases[] = {
      {0, {'a', 0x301}},
      {1, {0x101}},
      {2, {-1}},
      {3, {'a', 0x301, 'y', 'x'}},
      {4, {'a', 0x301, 'y'}},
      {5, {'a', 0x301, 'w', 'z'}},
      {7, {-1}},
      {10, {-1}},
      {12, {0x200, 'q'}},
  };
  for (const Case& c : cases) {
    for (int len : {-1, 13}) {
      int n = tera_expand_map(table, c.index, out, len);
      std::vector<int> got = n < 0 ? std::vector<int>{-1} : std::vector<int>(out, out + n);
      EXPECT_EQ(got, c.seq) << "row " << c.index << " len " << len;
    }
  }
  // A shorter table length hides the rows after it from the search.
  EXPECT_EQ(tera_expand_map(table, 3, out, 4), 2);
  EXPECT_EQ(out[0], 0x104);
}

// ---- token sets ----

TEST(TeraUniMaps, TokenSets) {
  ZodAttach at;
  EXPECT_EQ(TeraUtf::get_tokenset("utf-8", &at, 0, 0, 0), nullptr);
  EXPECT_EQ(TeraUtf::get_tokenset(nullptr, &at, 0, 0, 0), nullptr);
  std::string ascii = TeraUtf::get_tokenset("ascii", &at, 32, 0, 0);
  EXPECT_EQ(ascii.substr(0, 20), "$+0-9<->A-Z^`a-z|~\xC2\xA2");
  EXPECT_NE(ascii.find("\xC3\x80-\xC3\x96"), std::string::npos);  // À-Ö
  std::string plain = TeraUtf::get_tokenset("ascii", &at, 48, 0, 1);
  EXPECT_EQ(plain.substr(0, 14), "0123456789<=>A");
  EXPECT_STREQ(TeraUtf::get_tokenset("ascii", &at, 0, 1, 0), "");
  // cp1252 without the bytes that stand for themselves: € ƒ ˆ Š Œ Ž ˜ ™ š œ ž Ÿ.
  EXPECT_STREQ(TeraUtf::get_tokenset("cp1252", &at, 0, 1, 0),
               "\xE2\x82\xAC\xC6\x92\xCB\x86\xC5\xA0\xC5\x92\xC5\xBD\xCB\x9C\xE2\x84\xA2"
               "\xC5\xA1\xC5\x93\xC5\xBE\xC5\xB8");
  // A run of two is written as both characters, a type change ends a run.
  EXPECT_EQ(std::string(TeraUtf::get_tokenset("ascii", &at, 0xA8, 0, 0)).substr(0, 6),
            "\xC2\xA8\xC2\xA9\xC2\xAA");
  EXPECT_STREQ(TeraUtf::get_tokenset("ascii", &at, 256, 0, 0), "");
}

// ---- ConvertMap ----

TEST(TeraUniMaps, ConvertMap) {
  const ConvertMap table[] = {{0x4E2D, "zhong"}, {0x56FD, "guo"}, {0x6587, "wen"}};
  ZodAttach at;
  EXPECT_STREQ(ConvertMap::convert("\xE4\xB8\xAD\xE6\x96\x87", table, 3, &at), "zhongwen");
  EXPECT_STREQ(ConvertMap::convert("\xE4\xB8\xADx\xE5\x9B\xBD", table, 3, &at), "zhongguo");
  EXPECT_STREQ(ConvertMap::convert("abc", table, 3, &at), "");
  EXPECT_STREQ(ConvertMap::convert("\xE6\x96\x87", table, 2, &at), "");  // beyond num
  EXPECT_EQ(ConvertMap::convert(nullptr, table, 3, &at), nullptr);
  EXPECT_THROW(ConvertMap::convert("a\xE4\xB8", table, 3, &at), ZodException);
}

// ---- generated rows against their sources ----

std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> parts;
  std::stringstream in(line);
  std::string part;
  while (std::getline(in, part, sep)) parts.push_back(part);
  while (parts.size() < 15) parts.push_back("");
  return parts;
}

TEST(TeraUniMaps, GeneratedRowsMatchUnicodeData) {
  std::ifstream in(kUnicodeData);
  if (!in) GTEST_SKIP() << kUnicodeData << " not installed (package unicode-data)";
  std::string line;
  int checked = 0, n = 0;
  while (std::getline(in, line)) {
    std::vector<std::string> f = split(line, ';');
    int cp = (int)strtol(f[0].c_str(), nullptr, 16);
    bool sample = (n++ % 7) == 0;
    if (!f[12].empty()) {
      EXPECT_EQ(tera_uni_to_upper(cp), (int)strtol(f[12].c_str(), nullptr, 16)) << f[0];
    }
    if (!f[13].empty()) {
      EXPECT_EQ(tera_uni_to_lower(cp), (int)strtol(f[13].c_str(), nullptr, 16)) << f[0];
    }
    if (f[5].empty() || !sample) continue;
    if (f[5][0] != '<') {
      // A letter goes where its first part goes; any other character stays.
      int first = (int)strtol(f[5].c_str(), nullptr, 16);
      int expected = f[2][0] == 'L' ? tera_uni_deaccentuate(first) : cp;
      EXPECT_EQ(tera_uni_deaccentuate(cp), expected) << f[0];
    }
    std::vector<std::string> parts = split(f[5], ' ');
    bool compat = parts[0][0] == '<';
    std::vector<int> seq;
    for (size_t i = compat ? 1 : 0; i < parts.size() && !parts[i].empty(); ++i)
      seq.push_back((int)strtol(parts[i].c_str(), nullptr, 16));
    const int (*table)[3] = compat ? tera_expand_compatibility_map : tera_expand_accent_map;
    int index = tera_expand_search(table, cp);
    ASSERT_GE(index, 0) << f[0];
    EXPECT_EQ(raw_sequence(table, index), seq) << f[0];
    ++checked;
  }
  EXPECT_GT(checked, 500);
}

std::vector<int> read_enc_page0(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  for (size_t i = 2; i + 16 < lines.size(); i += 17) {
    if (lines[i] != "00") continue;
    std::vector<int> cps;
    for (size_t r = 1; r <= 16; ++r)
      for (size_t k = 0; k + 4 <= lines[i + r].size() && k < 64; k += 4)
        cps.push_back((int)strtol(lines[i + r].substr(k, 4).c_str(), nullptr, 16));
    for (size_t b = 1; b < cps.size(); ++b)
      if (cps[b] == 0) cps[b] = -1;
    return cps;
  }
  return {};
}

TEST(TeraUniMaps, GeneratedCharsetsMatchTheEncodingFiles) {
  std::string probe = std::string(kEncodingDir) + "/cp1252.enc";
  if (!std::ifstream(probe)) GTEST_SKIP() << kEncodingDir << " not installed (package tcl8.6)";
  int checked = 0;
  for (int i = 0; tera_charsets[i]; ++i) {
    const char* name = tera_charsets[i];
    if (strcmp(name, "ascii") == 0 || strcmp(name, "identity") == 0) continue;  // by rule
    std::vector<int> cps = read_enc_page0(std::string(kEncodingDir) + "/" + name + ".enc");
    ASSERT_EQ(cps.size(), 256u) << name;
    const int* map = tera_get_charset_map(name);
    ASSERT_NE(map, nullptr) << name;
    for (int b = 0; b < 256; ++b) EXPECT_EQ(map[b], cps[b]) << name << " byte " << b;
    ++checked;
  }
  EXPECT_EQ(checked, 66);
}

}  // namespace
