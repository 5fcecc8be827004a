// TeraMulti core: the object, record coding and heap, splitting, the "MULTI"
// section (byte for byte, every read mode, corrupt images), decoding,
// listings and the re-evaluation queries, over indexes filled by hand.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_edit.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_map_config.h"
#include "kernel/tera/tera_multi.h"
#include "kernel/tera/tera_multi_query.h"
#include "kernel/tera/tera_query_std.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/test/tera_auto_support.h"
#include "kernel/tera/test/tera_multi_core_support.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_huffman.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_mem_point.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_wrap.h"

namespace {

using tera_multi_test::fill_by_hand;
using tera_multi_test::info_of;
using zod_test::Loaded;
using zod_test::TempDir;

const std::vector<std::string> kLines = {
    "acme shop berlin", "acme bakery", "blue moon bar", "acme shop hamburg", "acme tools",
    "zeta", "moon shop", "acme moon", "blue shop", "shop shop shop"};

std::unique_ptr<TeraMulti> make_index(const std::vector<std::string>& lines, int options,
                                      const std::vector<int>& copies = {}) {
  auto m = std::make_unique<TeraMulti>(TeraMap::get_nospace_map(), ' ', nullptr, 0);
  EXPECT_TRUE(fill_by_hand(m.get(), lines, options, copies));
  return m;
}

std::string decoded(const TeraMulti& m, Large r, int exact = 0) {
  std::vector<char> buf((size_t)m.get_max_line() + 1);
  int n = m.decode_record(r, buf.data(), exact);
  return n < 0 ? "<fail>" : std::string(buf.data());
}

std::string image(const TeraMulti& m) {
  return zod_test::image_of([&](ZodFile* f) { m.save(f); });
}

// The first offset where two images differ, or -1 when they are equal.
long first_difference(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; i++)
    if (a[i] != b[i]) return (long)i;
  return a.size() == b.size() ? -1 : (long)n;
}

// ---------------------------------------------------------------- model

TEST(TeraMultiCoreModel, FreshIndexAnswersEmpty) {
  TeraMulti m(TeraMap::get_nospace_map(), ' ', nullptr, 0);
  EXPECT_EQ(m.num_records(), 0u);
  EXPECT_EQ(m.has_reverse_info(), -1);
  for (Large id : {0u, 1u, 77u, 0xFFFFFFFEu}) EXPECT_EQ(m.get_token_length(id), -1);
  EXPECT_TRUE(m.is_parallelizable());
  EXPECT_NE(m.editStruct, nullptr);
  EXPECT_EQ(m.autoStruct, nullptr);
  EXPECT_EQ(m.get_sep(), ' ');
  EXPECT_EQ(m.get_tera_map(), m.editStruct->get_tera_map());
}

TEST(TeraMultiCoreModel, InitSwitchesLookupAndKeepsExactlyOne) {
  TeraMulti m(TeraMap::get_nospace_map(), ' ', nullptr, 1);
  EXPECT_NE(m.autoStruct, nullptr);
  EXPECT_EQ(m.editStruct, nullptr);
  EXPECT_EQ(m.optionFlags, TeraMulti::USE_AUTO);
  EXPECT_EQ(m.words("/nonexistent/never", 0), 0);  // an automaton lists nothing
  ASSERT_EQ(m.init(TeraMap::get_nospace_map(), ',', nullptr, false), 0);
  EXPECT_EQ(m.autoStruct, nullptr);
  EXPECT_NE(m.editStruct, nullptr);
  EXPECT_EQ(m.optionFlags, 0);
  EXPECT_EQ(m.get_sep(), ',');
}

TEST(TeraMultiCoreModel, TokenLengthsByInfo) {
  auto m = make_index(kLines, TeraMulti::MAKE_INFO | TeraMulti::REVERSE_INFO);
  EXPECT_EQ(m->has_reverse_info(), 1);
  EXPECT_EQ(m->get_token_length(info_of(1)), 14);  // acme shop berlin
  EXPECT_EQ(m->get_token_length(info_of(6)), 4);   // zeta
  EXPECT_EQ(m->get_token_length(12345), -1);
  auto plain = make_index(kLines, TeraMulti::MAKE_INFO);
  EXPECT_EQ(plain->has_reverse_info(), 0);
  EXPECT_EQ(plain->get_token_length(info_of(1)), -1);
}

// What the index asks of its automaton lookup: the bidirectional flag, and
// path numbers where 0 is both "no entry" and the empty first entry.
TEST(TeraMultiCoreModel, AutoLookupFlagAndFirstEntryId) {
  for (int options : {0, (int)TeraAuto::BIDIRECT}) {
    TeraAuto a(TeraMap::get_ident_map(), nullptr);
    tera_auto_test::VecReader r({"ab", "abc", "b"});
    ASSERT_GE(a.make(&r, nullptr, 0, options, ZodReporter::null(), nullptr, nullptr), 1);
    EXPECT_EQ(a.is_bidirect(), options != 0);
    EXPECT_EQ(a.get_internal_id(""), 0u);    // the empty first entry
    EXPECT_EQ(a.get_internal_id("zz"), 0u);  // no entry
    EXPECT_EQ(a.get_internal_id("ab"), 1u);  // real entries by rank from 1
    EXPECT_EQ(a.get_internal_id("abc"), 2u);
    EXPECT_EQ(a.get_internal_id("b"), 3u);
  }
}

// ---------------------------------------------------------------- coding

TEST(TeraMultiCoreCoding, OffsetBitsTable) {
  struct Case { int words, bits; } cases[] = {{0, 10}, {1, 10}, {1023, 10}, {1024, 11}, {2047, 11},
                                              {2048, 12}, {4095, 12}, {4096, 13}, {1 << 20, 21}};
  for (const Case& c : cases) EXPECT_EQ(TeraMulti::offset_bits_for(c.words), c.bits) << c.words;
}

TEST(TeraMultiCoreCoding, RecordHeadersTable) {
  struct Case { int n; std::vector<uint8_t> head; VInt total; } cases[] = {
      {0, {1}, 1}, {1, {2}, 2}, {254, {255}, 255}, {255, {0, 1, 2}, 258}, {1000, {0, 0x03, 0xEB}, 1003}};
  for (const Case& c : cases) {
    std::vector<uint8_t> code((size_t)c.n, 0xA5);
    std::vector<uint8_t> heap(2000, 0);
    VInt end = TeraMulti::put_record(heap.data(), (VInt)heap.size(), 1, code.data(), c.n);
    ASSERT_EQ(end, 1 + c.total) << c.n;
    for (size_t k = 0; k < c.head.size(); k++) EXPECT_EQ(heap[1 + k], c.head[k]) << c.n;
    EXPECT_EQ(TeraMulti::put_record(heap.data(), c.total, 1, code.data(), c.n), -1) << "past reserved";
  }
}

TEST(TeraMultiCoreCoding, TokenLengthsSaturate) {
  struct Case { VInt sum; int want; } cases[] = {{0, 0}, {17, 17}, {65535, 65535}, {65536, 65535}, {1 << 20, 65535}, {-3, 0}};
  for (const Case& c : cases) EXPECT_EQ(TeraMulti::clamp_token_length(c.sum), c.want) << c.sum;
}

TEST(TeraMultiCoreCoding, HeapLayoutAndStartTable) {
  auto m = make_index(kLines, 0);
  EXPECT_EQ(m->compHeap[0], 1);
  EXPECT_EQ(m->get_comp_record(1), m->compHeap + 2);  // record 1 at offset 1, one header byte
  EXPECT_EQ(m->numStart, (int)((m->numRecords + 1) / 2));
  EXPECT_EQ(m->get_comp_record(2), m->compHeap + m->compStart[1] + 1);
  EXPECT_EQ(m->get_comp_record(m->numRecords + 1), nullptr);
  for (Large r = 1; r < m->numRecords; r++) EXPECT_EQ(decoded(*m, r), " " + kLines[r - 1]) << r;
}

TEST(TeraMultiCoreCoding, FrequentWordsHaveCodesRareWordsEscape) {
  // "acme" is in 5 records, "shop" in 5, "moon" in 3, "blue" in 2.
  auto m = make_index(kLines, 0);
  MultiCoding coding(&m->stringArray, &m->wordComp, m->offsetBits);
  ZodAttach at;
  int acme = -1, moon = -1;
  for (int i = 0; i < m->numWords; i++) {
    std::string w = m->stringArray.get_line((Large)i, &at);
    if (w == "acme") acme = i;
    if (w == "moon") moon = i;
  }
  ASSERT_GT(acme, 0);
  ASSERT_GT(moon, 0);
  EXPECT_GT(coding.codeLengths[acme], 0);
  EXPECT_EQ(coding.codeLengths[moon], 0);
  EXPECT_GT(coding.rareLength, 0);
  uint8_t buf[16] = {};
  BitStream bs(buf);
  EXPECT_EQ(coding.put(moon, &bs), coding.rareLength + m->offsetBits);
  EXPECT_EQ(coding.put(m->numWords, &bs), -1);
}

TEST(TeraMultiCoreCoding, FourRecordsEscapeFiveRecordsCode) {
  std::vector<std::string> lines;
  for (int i = 0; i < 5; i++) lines.push_back("five w" + std::to_string(i));
  for (int i = 0; i < 4; i++) lines.push_back("four v" + std::to_string(i));
  auto m = make_index(lines, 0);
  MultiCoding coding(&m->stringArray, &m->wordComp, m->offsetBits);
  ZodAttach at;
  for (int i = 1; i < m->numWords; i++) {
    std::string w = m->stringArray.get_line((Large)i, &at);
    if (w == "five") {
      EXPECT_GT(coding.codeLengths[i], 0);
    }
    if (w == "four") {
      EXPECT_EQ(coding.codeLengths[i], 0);
    }
  }
  for (Large r = 1; r < m->numRecords; r++) EXPECT_EQ(decoded(*m, r), " " + lines[r - 1]);
}

TEST(TeraMultiCoreCoding, LongRecordTakesThreeByteHeader) {
  std::string line;
  for (int i = 0; i < 250; i++) line += (i ? " " : "") + std::string("word") + std::to_string(i);
  auto m = make_index({"short one", line, "tail"}, 0);
  const uint8_t* p = m->compHeap + m->compStart[1];
  EXPECT_EQ(p[0], 0);  // record 2: 250 rare words need more than 254 code bytes
  EXPECT_EQ(decoded(*m, 2), " " + line);
  EXPECT_EQ(decoded(*m, 3), " tail");
}

// ---------------------------------------------------------------- decoding

TEST(TeraMultiCoreDecode, ExactWordsMismatchGivesEmpty) {
  auto m = make_index(kLines, 0);
  EXPECT_EQ(decoded(*m, 1, 2), "");                    // three words, two asked
  EXPECT_EQ(decoded(*m, 1, 3), " acme shop berlin");
  EXPECT_EQ(decoded(*m, 10), " shop shop shop");        // a repeated word is coded each time
}

// A maxLine smaller than a record (a corrupt count) fails the decode
// instead of writing past the get_max_line() + 1 bytes callers allocate.
TEST(TeraMultiCoreDecode, StaysWithinMaxLineBuffer) {
  auto m = make_index(kLines, 0);
  for (int max_line : {0, 1, 5, 16}) {
    m->maxLine = max_line;
    std::vector<char> buf((size_t)max_line + 1, 'x');
    int n = m->decode_record(1, buf.data(), 0);  // " acme shop berlin" needs 17
    EXPECT_EQ(n, -1) << max_line;
    EXPECT_EQ(buf[0], 0) << max_line;
  }
  m->maxLine = 17;
  std::vector<char> buf(18);
  EXPECT_EQ(m->decode_record(1, buf.data(), 0), 17);
  EXPECT_STREQ(buf.data(), " acme shop berlin");
}

TEST(TeraMultiCoreDecode, ShowWordIdsAndLines) {
  auto m = make_index(kLines, TeraMulti::MAKE_INFO | TeraMulti::REVERSE_INFO);
  ZodAttach at;
  EXPECT_STREQ(m->show(info_of(3), &at), "blue moon bar");
  EXPECT_EQ(m->show(99999, &at), nullptr);
  Large* items = nullptr;
  EXPECT_EQ(m->get_word_ids(-1, &items, &at), m->numWords);
  ASSERT_EQ(m->get_word_ids((int)info_of(2), &items, &at), 2);
  EXPECT_STREQ(m->get_word(items[0], &at), "acme");
  EXPECT_STREQ(m->get_word(items[1], &at), "bakery");
  EXPECT_STREQ(m->get_line(items[1], &at), "bakery");
  EXPECT_STREQ(TeraMulti::get_line_static(m.get(), items[0], &at), "acme");
  EXPECT_EQ(m->get_line((Large)m->numWords, &at), nullptr);
  EXPECT_EQ(m->get_word_ids(424242, &items, &at), -1);
  auto norev = make_index(kLines, TeraMulti::MAKE_INFO);
  for (Large r = 1; r < norev->numRecords; r++) EXPECT_EQ(norev->show(info_of(r), &at), nullptr);
}

// The read paths are const and share nothing: 8 threads decoding, showing,
// listing words and scoring answer what one thread answers.
TEST(TeraMultiCoreDecode, EightThreadsEqualOne) {
  auto m = make_index(kLines, TeraMulti::MAKE_INFO | TeraMulti::REVERSE_INFO);
  std::unique_ptr<TeraQuery> q(m->eval("acme shop", m->get_tera_map(), ' ', 0, TeraEval::QUERY));
  auto answers = [&]() {
    std::vector<std::string> out;
    ZodAttach at;
    for (int round = 0; round < 20; round++)
      for (Large r = 0; r <= m->num_records(); r++) {
        const char* t = m->get_multiword(r, &at);
        out.push_back(t ? t : "<null>");
        const char* s = m->show(info_of(r), &at);
        out.push_back(s ? s : "<null>");
        out.push_back(m->alt_word("w", &at));
        out.push_back(std::to_string(t ? q->compare(t) : -9));
        at.release();
      }
    return out;
  };
  std::vector<std::string> one = answers();
  std::vector<std::vector<std::string>> got(8);
  std::vector<std::thread> pool;
  for (int i = 0; i < 8; i++)
    pool.emplace_back([&, i]() {
      ZodThreadSafe registered;
      got[i] = answers();
    });
  for (std::thread& t : pool) t.join();
  for (const auto& g : got) EXPECT_EQ(g, one);
}

// ---------------------------------------------------------------- listings

TEST(TeraMultiCoreList, GetMultiwordAndHook) {
  auto m = make_index(kLines, 0);
  ZodAttach at;
  EXPECT_EQ(m->get_multiword(m->num_records(), &at), nullptr);
  EXPECT_STREQ(m->get_multiword(1, &at), " acme shop berlin");
  GetString hook = m->get_string_hook();
  EXPECT_STREQ(hook(4, &at), " acme shop hamburg");
  EXPECT_EQ(hook(1000, &at), nullptr);
}

TEST(TeraMultiCoreList, WriteLinesAndInfos) {
  TempDir dir;
  auto plain = make_index(kLines, 0);
  std::string p1 = dir.file("plain.txt");
  ASSERT_EQ(plain->write(p1.c_str(), 0), 0);
  std::vector<std::string> got = zod_test::slurp_lines(p1);
  ASSERT_EQ(got.size(), kLines.size());
  for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], " " + kLines[i]);

  auto infos = make_index(kLines, TeraMulti::MAKE_INFO, {1, 3, 1});
  std::string p2 = dir.file("infos.txt");
  ASSERT_EQ(infos->write(p2.c_str(), 1), 0);
  got = zod_test::slurp_lines(p2);
  ASSERT_EQ(got.size(), kLines.size() + 2);
  EXPECT_EQ(got[1], "00000014\t acme bakery");
  EXPECT_EQ(got[2], "00000015\t acme bakery");
  EXPECT_EQ(got[3], "00000016\t acme bakery");
  ASSERT_EQ(infos->write(p2.c_str(), 0), 0);
  EXPECT_EQ(zod_test::slurp_lines(p2).size(), kLines.size());
}

TEST(TeraMultiCoreList, WriteWithoutFileAnswersMinusOne) {
  auto m = make_index(kLines, 0);
  EXPECT_EQ(m->write("/nonexistent-dir/sub/out.txt", 0), -1);
  EXPECT_EQ(m->write(nullptr, 0), -1);
  zod_test::FileSizeLimit limit(64);  // no room for the records
  TempDir dir;
  std::string path = dir.file("small.txt");
  EXPECT_EQ(m->write(path.c_str(), 0), -1);
  EXPECT_FALSE(ZodFile::exists(path.c_str()));  // nothing published
}

TEST(TeraMultiCoreList, StatAndPrint) {
  auto m = make_index(kLines, TeraMulti::MAKE_INFO);
  zod_test::CollectReporter rep;
  EXPECT_EQ(m->stat(&rep), 0);
  std::string text = rep.joined();
  EXPECT_NE(text.find("MULTI_WORD STRUCTURE\n"), std::string::npos);
  EXPECT_NE(text.find("WORDS\t" + std::to_string(m->numWords) + "\n"), std::string::npos);
  EXPECT_NE(text.find("RECORDS\t11\n"), std::string::npos);
  EXPECT_NE(text.find("PRIMARY_INFOS\n"), std::string::npos);
  EXPECT_NE(text.find("COMP_SIZE\t" + std::to_string(m->compSize) + "\n"), std::string::npos);
  zod_test::ScopedCollect collect;
  EXPECT_EQ(m->print_multiword(), 0);
  std::string all = collect.collect.joined();
  EXPECT_NE(all.find("1 multiword: acme shop berlin 10\n"), std::string::npos);
  EXPECT_NE(all.find("0 singleword:  0 1 -1\n"), std::string::npos);
}

// ---------------------------------------------------------------- splitting

std::unique_ptr<TeraMap> utf8_map() {
  TeraMapConfig config("utf-8");
  config.set_tokens("a-z0-9");
  config.set_complex_flags("-map_upper -map_accents", nullptr);
  return std::unique_ptr<TeraMap>(config.compile());
}

TEST(TeraMultiCoreSplit, AddSepOnUtf8MapThrowsNamingTheByte) {
  std::unique_ptr<TeraMap> uni = utf8_map();
  ASSERT_TRUE(uni->is_unicode());
  TeraMulti m(uni.get(), ' ', nullptr, 0);
  ASSERT_TRUE(m.get_tera_map()->is_unicode());
  try {
    m.compile_add_sep("-\xC3\xA9", 2);
    FAIL() << "no exception";
  } catch (const ZodException& e) {
    EXPECT_STREQ(e.get_cond(), "Can only use 7-bit ascii as additional separators in utf-8 projects\n");
    EXPECT_STREQ(e.get_info(), "code 195 is not allowed: '...\xC3\xA9'\n");
  }
  try {
    m.compile_add_sep("\xC3\xA9", 2);
    FAIL() << "no exception";
  } catch (const ZodException& e) {
    EXPECT_STREQ(e.get_info(), "code 195 is not allowed: '\xC3\xA9'\n");  // first byte: no dots
  }
  m.compile_add_sep("-", 2);
  EXPECT_EQ(m.addLen, 2);
}

TEST(TeraMultiCoreSplit, SplitUtf8WordsByTheUnicodeTable) {
  std::unique_ptr<TeraMap> uni = utf8_map();
  TeraMulti m(uni.get(), ' ', nullptr, 0);
  // e-acute maps to a token; the euro sign and a cut sequence map to none.
  std::string text = "caf\xC3\xA9 \xE2\x82\xAC x\xC3";
  char* words[8];
  int n = m.string_split(text.data(), words, 8, nullptr, nullptr, nullptr);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(words[0], "caf\xC3\xA9");
  EXPECT_STREQ(words[1], "x\xC3");
}

TEST(TeraMultiCoreSplit, CompileAddSep) {
  TeraMulti m(TeraMap::get_nospace_map(), ' ', nullptr, 0);
  m.compile_add_sep(nullptr, 3);
  EXPECT_EQ(m.addLen, 0);
  m.compile_add_sep("-/", 2);
  EXPECT_EQ(m.addLen, 2);
  EXPECT_STREQ(m.addSeps, "-/");
  EXPECT_EQ(m.addMap[(unsigned char)'-'], 1);
  EXPECT_EQ(m.addMap[(unsigned char)'/'], 1);
  EXPECT_EQ(m.addMap[(unsigned char)'a'], 0);
}

TEST(TeraMultiCoreSplit, TrimTable) {
  Token flags[256] = {};
  flags[(unsigned char)'-'] = 1;
  struct Case { const char* in; const Token* add; const char* out; } cases[] = {
      {"  a b  ", nullptr, "a b"}, {"a", nullptr, "a"}, {"   ", nullptr, ""}, {"", nullptr, ""},
      {"-- a-b --", flags, "a-b"}, {"--", flags, ""}};
  for (const Case& c : cases) {
    std::string buf = c.in;
    EXPECT_STREQ(TeraMulti::string_trim(buf.data(), ' ', c.add, -1), c.out) << c.in;
  }
  EXPECT_EQ(TeraMulti::string_trim(nullptr, ' ', nullptr, -1), nullptr);
}

TEST(TeraMultiCoreSplit, AltWord) {
  TeraMulti m(TeraMap::get_nospace_map(), ' ', nullptr, 0);
  ZodAttach at;
  // The blank is the map's first unmapped byte.
  EXPECT_STREQ(m.alt_word("shop", &at), "shop ");
  TeraMap ident(false);  // every byte has a token: no unmapped character
  TeraMulti full(&ident, ' ', nullptr, 0);
  EXPECT_STREQ(full.alt_word("shop", &at), "shop|");
  EXPECT_STREQ(full.alt_word(full.alt_word("shop", &at), &at), "shop||");
}

TEST(TeraMultiCoreSplit, SplitWordsBoundsAndPositions) {
  TeraMulti m(TeraMap::get_nospace_map(), ' ', nullptr, 0);
  m.compile_add_sep("-", 1);
  struct Case {
    const char* in;
    std::vector<std::string> words;
    std::vector<int> bounds;
    std::vector<int> pos;
  } cases[] = {
      {"a b", {"a", "b"}, {1, 2}, {0, 2}},
      {"a  b", {"a", "b"}, {1, 1, 2}, {0, 3}},
      {"a   b", {"a", "b"}, {1, 1, 1, 2}, {0, 4}},
      {"x-y z", {"x", "y", "z"}, {2, 3}, {0, 2, 4}},
      {"  lead", {"lead"}, {0, 0, 1}, {2}},
      {"tail ", {"tail"}, {1}, {0}},
  };
  for (const Case& c : cases) {
    std::string buf = c.in;
    char* words[8];
    int bounds[8], pos[8], nb = -1;
    int n = m.string_split(buf.data(), words, 8, bounds, &nb, pos);
    ASSERT_EQ(n, (int)c.words.size()) << c.in;
    for (int i = 0; i < n; i++) {
      EXPECT_EQ(words[i], c.words[i]) << c.in;
      EXPECT_EQ(pos[i], c.pos[i]) << c.in;
    }
    ASSERT_EQ(nb, (int)c.bounds.size()) << c.in;
    for (int i = 0; i < nb; i++) EXPECT_EQ(bounds[i], c.bounds[i]) << c.in << " bound " << i;
  }
}

TEST(TeraMultiCoreSplit, AppendAddSepWords) {
  TeraMulti m(TeraMap::get_nospace_map(), ' ', nullptr, 0);
  ZodAttach at;
  char w0[] = "foo-bar", w1[] = "baz";
  char* words[] = {w0, w1};
  int n = 0;
  EXPECT_EQ(m.append_add_sep_words(2, words, &n, &at), words);  // none set: unchanged
  EXPECT_EQ(n, 2);
  m.compile_add_sep("-", 2);
  char** all = m.append_add_sep_words(2, words, &n, &at);
  ASSERT_EQ(n, 4);
  EXPECT_STREQ(all[0], "foo-bar");
  EXPECT_STREQ(all[1], "baz");
  EXPECT_STREQ(all[2], "foo");
  EXPECT_STREQ(all[3], "bar");
}

// ---------------------------------------------------------------- "MULTI"

void expect_same_index(const TeraMulti& a, const TeraMulti& b) {
  EXPECT_EQ(a.numWords, b.numWords);
  EXPECT_EQ(a.numRecords, b.numRecords);
  EXPECT_EQ(a.optionFlags, b.optionFlags);
  EXPECT_EQ(a.compSize, b.compSize);
  for (Large r = 1; r < a.numRecords; r++) EXPECT_EQ(decoded(a, r), decoded(b, r)) << r;
}

TEST(TeraMultiCoreFile, SaveReadSaveEqualBytesInEveryMode) {
  TempDir dir;
  for (int options : {0, (int)TeraMulti::MAKE_INFO, TeraMulti::MAKE_INFO | TeraMulti::REVERSE_INFO}) {
    auto m = make_index(kLines, options, {1, 2});
    if (options == 0) m->compile_add_sep("-/", 2);
    std::string bytes = image(*m);
    for (auto mode : zod_test::kModes) {
      Loaded in(mode, dir.next_file(".multi"), bytes);
      ASSERT_TRUE(in.ok);
      TeraMulti back;
      ASSERT_EQ(back.read(&in.file), (VInt)m->numRecords) << zod_test::mode_name(mode);
      EXPECT_TRUE(in.file.is_fully_read());
      expect_same_index(*m, back);
      EXPECT_EQ(first_difference(image(back), bytes), -1) << zod_test::mode_name(mode);
      bool mapped = mode != zod_test::STREAM;
      EXPECT_EQ(back.fileMapped != 0, mapped);
      EXPECT_EQ(in.inside(back.compHeap), mapped) << "a mapped read copies no heap";
      EXPECT_EQ(in.inside(back.compStart), mapped);
      EXPECT_EQ(in.inside(back.tokenLengths), mapped);
      EXPECT_EQ(back.addLen, m->addLen);
      if (m->addLen) {
        EXPECT_STREQ(back.addSeps, "-/");
      }
      back.clean();  // must not free the mapping's memory
      EXPECT_EQ(back.compHeap, nullptr);
    }
  }
}

TEST(TeraMultiCoreFile, NoAddSepWritesNoMapAndReadsZeros) {
  auto m = make_index(kLines, 0);
  auto with = make_index(kLines, 0);
  with->compile_add_sep("-", 2);
  std::string a = image(*m), b = image(*with);
  EXPECT_GE(b.size(), a.size() + 256 + 8);
  ZodFile f;
  ASSERT_EQ(f.init_read(a.data(), (VInt)a.size()), 0);
  TeraMulti back;
  back.addMap[7] = 1;
  ASSERT_GT(back.read(&f), 0);
  for (int i = 0; i < 256; i++) ASSERT_EQ(back.addMap[i], 0);
}

// The labels of a saved object's memory report.
std::set<std::string> labels_of(const TeraMulti& m) {
  std::set<std::string> out;
  ZodMemPoint* head = m.memory_usage("t");
  std::vector<ZodMemPoint*> todo = {head};
  std::set<ZodMemPoint*> seen;
  while (!todo.empty()) {
    ZodMemPoint* p = todo.back();
    todo.pop_back();
    if (!p || !seen.insert(p).second) continue;
    if (p->get_comment()) out.insert(p->get_comment());
    for (int i = 0; i < p->get_num_out(); i++) todo.push_back(p->get_next(i));
  }
  ZodMemPoint::remove(head);
  return out;
}

TEST(TeraMultiCoreFile, HitListSectionsFollowOptions) {
  const char* parts[] = {"Hit Lists", "Single Word Hit Lists", "Fast Single Hit List"};
  std::set<std::string> none = labels_of(*make_index(kLines, 0));
  std::set<std::string> two = labels_of(*make_index(kLines, TeraMulti::MAKE_INFO));
  EXPECT_TRUE(none.count("Multi Word Structure"));
  EXPECT_TRUE(none.count("Single Word Lookup (TeraEdit)"));
  EXPECT_TRUE(none.count("Token String Lengths"));
  EXPECT_FALSE(none.count("Multi Word Scanner (TeraAuto)"));
  for (const char* p : parts) EXPECT_FALSE(none.count(p)) << p;
  EXPECT_TRUE(two.count(parts[0]));
  EXPECT_TRUE(two.count(parts[1]));
  EXPECT_FALSE(two.count(parts[2]));
}

TEST(TeraMultiCoreFile, OtherMagicDeclinedWithoutConsuming) {
  std::string bytes = image(*make_index(kLines, 0));
  memcpy(bytes.data(), "XULTI", 4);
  std::vector<Mask> buf(bytes.size() / 8 + 1);
  memcpy(buf.data(), bytes.data(), bytes.size());
  ZodFile f;
  ASSERT_EQ(f.init_read(reinterpret_cast<const char*>(buf.data()), (VInt)bytes.size()), 0);
  TeraMulti back;
  EXPECT_EQ(back.read(&f), -1);
  EXPECT_EQ(f.get_pos(), 0);
  EXPECT_EQ(TeraMultifactory(&f), nullptr);
  EXPECT_EQ(f.get_pos(), 0);
}

TEST(TeraMultiCoreFile, FactoryRecreatesAndDeclinesBrokenSections) {
  auto m = make_index(kLines, TeraMulti::MAKE_INFO);
  std::string bytes = zod_test::wrap_image(*m);
  {
    std::vector<Mask> buf(bytes.size() / 8 + 1);
    memcpy(buf.data(), bytes.data(), bytes.size());
    ZodFile f;
    ASSERT_EQ(f.init_read(reinterpret_cast<const char*>(buf.data()), (VInt)bytes.size()), 0);
    const char* type = nullptr;
    std::unique_ptr<ZodWrap> w(ZodWrap::factory(&f, &type));
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(type, typeid(TeraMulti*).name());
    expect_same_index(*m, *static_cast<TeraMulti*>(w.get()));
  }
  // A start table that does not fit the record count: the read fails after
  // the magic, the object is deleted, and the file stays where it was.
  VInt* keep = m->compStart;
  std::vector<VInt> starts(keep, keep + m->numStart);
  starts.push_back(starts.back());
  m->compStart = starts.data();
  m->numStart += 1;
  std::string broken = image(*m);
  m->numStart -= 1;
  m->compStart = keep;
  std::vector<Mask> buf(broken.size() / 8 + 1);
  memcpy(buf.data(), broken.data(), broken.size());
  ZodFile f;
  ASSERT_EQ(f.init_read(reinterpret_cast<const char*>(buf.data()), (VInt)broken.size()), 0);
  EXPECT_EQ(TeraMultifactory(&f), nullptr);
  EXPECT_EQ(f.get_pos(), 0);
  ASSERT_EQ(f.init_read(reinterpret_cast<const char*>(buf.data()), (VInt)broken.size()), 0);
  TeraMulti back;
  EXPECT_EQ(back.read(&f), -1);
  EXPECT_EQ(back.numRecords, 0u);
}

TEST(TeraMultiCoreFile, CountChecksRejectCorruptFields) {
  auto m = make_index(kLines, TeraMulti::MAKE_INFO);
  struct Case { const char* what; std::function<void(TeraMulti*)> spoil; } cases[] = {
      {"numWords", [](TeraMulti* x) { x->numWords += 1; }},
      {"maxWords", [](TeraMulti* x) { x->maxWords = -1; }},
      {"maxLine", [](TeraMulti* x) { x->maxLine = 1 << 30; }},
      {"offsetBits", [](TeraMulti* x) { x->offsetBits = 30; }},
      {"options", [](TeraMulti* x) { x->optionFlags |= 1 << 25; }},
  };
  for (const Case& c : cases) {
    TeraMulti copy;
    std::string bytes = image(*m);
    ZodFile f;
    ASSERT_EQ(f.init_read(bytes.data(), (VInt)bytes.size()), 0);
    ASSERT_GT(copy.read(&f), 0);
    c.spoil(&copy);
    std::string bad = image(copy);
    copy.clean();
    ZodFile g;
    ASSERT_EQ(g.init_read(bad.data(), (VInt)bad.size()), 0);
    TeraMulti back;
    EXPECT_EQ(back.read(&g), -1) << c.what;
    EXPECT_EQ(back.numRecords, 0u) << c.what;
    EXPECT_EQ(back.compHeap, nullptr) << c.what;
  }
}

// Every prefix and many single-byte changes of an image: a read answers the
// record count or -1, and what it reads decodes within its bounds.
TEST(TeraMultiCoreFile, CorruptImagesNeverCrash) {
  auto m = make_index(kLines, TeraMulti::MAKE_INFO | TeraMulti::REVERSE_INFO);
  std::string bytes = image(*m);
  std::mt19937 rng(7);
  auto probe = [](std::string img) {
    std::vector<Mask> buf(img.size() / 8 + 1);
    memcpy(buf.data(), img.data(), img.size());
    ZodFile f;
    f.init_read(reinterpret_cast<const char*>(buf.data()), (VInt)img.size());
    TeraMulti back;
    if (back.read(&f) < 0) return;
    ZodAttach at;
    for (Large r = 0; r < back.num_records() + 2; r++) back.get_multiword(r, &at);
  };
  for (size_t len = 0; len < bytes.size(); len += 3) probe(bytes.substr(0, len));
  for (int i = 0; i < 3000; i++) {
    std::string img = bytes;
    img[rng() % img.size()] ^= (char)(1 + rng() % 255);
    probe(img);
  }
}

// ---------------------------------------------------------------- queries

TEST(TeraMultiCoreQuery, MultiQueryCompare) {
  const TeraMap* map = TeraMap::get_nospace_map();
  MultiQuery none(0, TeraEval::QUERY, ' ', map);
  EXPECT_EQ(none.compare(""), 255);
  EXPECT_EQ(none.compare((const char*)nullptr), 255);
  MultiQuery q(0, TeraEval::QUERY, ' ', map);
  const char* words[] = {" acme", " shop"};
  ASSERT_EQ(q.set_words(2, words), 2);
  EXPECT_EQ(q.get_length(0), 4);
  EXPECT_EQ(q.totalWeight, 8);
  EXPECT_EQ(q.compare(""), 0);
  EXPECT_EQ(q.compare("acme shop"), 255);
  EXPECT_EQ(q.compare("  acme   shop "), 255);
  EXPECT_LT(q.compare("acme bakery"), 255);
  EXPECT_GT(q.compare("acme bakery"), q.compare("zeta"));
  EXPECT_STREQ(q.display("", nullptr), "");
}

TEST(TeraMultiCoreQuery, SpecialScoreTable) {
  struct Case { int q, m, c, want; } cases[] = {{0, 10, 10, 0}, {10, 10, 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(MultiQuery::special_eval(c.q, c.m, c.c), c.want);
  // An entry whose strong length reduction is 0 answers 0, not a division by zero.
  for (int len = 0; len < 256; len++)
    if (TeraEval::strong_reduction(len) == 0) {
      EXPECT_EQ(MultiQuery::special_eval(5 * 255, 100, len * 255 + 1), 0);
    }
  int a = TeraEval::strong_reduction(4), b = TeraEval::strong_reduction(4);
  if (a && b) {
    EXPECT_EQ(MultiQuery::special_eval(4 * 255, 4 * 255, 4 * 255), 255);
  }
}

TEST(TeraMultiCoreQuery, TeaserMatchesFromCandidates) {
  const TeraMap* map = TeraMap::get_nospace_map();
  MultiQuery q(0, TeraEval::QUERY, ' ', map);
  const char* words[] = {"acme"};
  q.set_words(1, words);
  TeraCand cand(0, nullptr, "acme|acne");
  q.add_matches_teaser("acme", 230, &cand, nullptr, nullptr);
  EXPECT_EQ(q.num_matches(), 2);
  q.add_matches_teaser("unknown-is-added", 200, &cand, nullptr, nullptr);
  EXPECT_GE(q.numWords, 2);
}

TEST(TeraMultiCoreQuery, ExactQuery) {
  const TeraMap* map = TeraMap::get_nospace_map();
  MultiExactQuery q("Acme Shop", map, 0);
  EXPECT_EQ(q.compare("Acme Shop"), 255);
  EXPECT_EQ(q.compare("Acme Shops"), 0);
  EXPECT_EQ(q.compare((const char*)nullptr), 0);
}

TEST(TeraMultiCoreQuery, EvalRoads) {
  auto m = make_index(kLines, 0);
  const TeraMap* map = m->get_tera_map();
  std::unique_ptr<TeraQuery> empty(m->eval("", map, ' ', 0, TeraEval::QUERY));
  EXPECT_EQ(empty->compare(""), 255);
  EXPECT_EQ(empty->compare("acme"), 0);
  std::unique_ptr<TeraQuery> exact(m->eval("acme shop", map, ' ', TeraMulti::EXACT, TeraEval::QUERY));
  EXPECT_NE(dynamic_cast<MultiExactQuery*>(exact.get()), nullptr);
  EXPECT_EQ(exact->compare("acme shop"), 255);
  std::unique_ptr<TeraQuery> multi(m->eval("acme shop", map, ' ', 0, TeraEval::QUERY));
  MultiQuery* mq = dynamic_cast<MultiQuery*>(multi.get());
  ASSERT_NE(mq, nullptr);
  EXPECT_EQ(mq->numQWords, 2);
  EXPECT_EQ(multi->compare("acme shop"), 255);
  std::unique_ptr<TeraQuery> phrase(m->eval("acme shop", map, ' ', TeraMulti::PHRASE_DETECT, TeraEval::QUERY));
  EXPECT_NE(dynamic_cast<TeraStandardQuery*>(phrase.get()), nullptr);
}

TEST(TeraMultiCoreQuery, SingleQueryTakesTheBestWord) {
  auto m = make_index(kLines, 0);
  std::unique_ptr<TeraQuery> q(m->seval("hamburg", 0, TeraEval::LEVENSHTEIN, TeraEval::QUERY));
  EXPECT_EQ(q->compare("acme hamburg"), 255);
  TeraStandardQuery inner("hamburg", TeraEval::LEVENSHTEIN, TeraEval::QUERY, m->get_tera_map(), 0);
  int part = inner.compare("hamburx");
  EXPECT_EQ(q->compare("berlin hamburx"), part);
  EXPECT_EQ(q->compare(""), 0);
  m->compile_add_sep("-", 1);
  std::unique_ptr<TeraQuery> joined(m->seval("foo-bar", 0, TeraEval::LEVENSHTEIN, TeraEval::QUERY));
  EXPECT_EQ(joined->compare("x foo-bar"), 255);  // the whole compound competes too
}

}  // namespace
