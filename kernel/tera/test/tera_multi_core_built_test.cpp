// TeraMulti core over built indexes: every record decodes to its line, the
// "MULTI" section round-trips byte for byte in every read mode and every
// option set, and the listings agree with the input.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_multi.h"
#include "kernel/tera/test/tera_multi_core_support.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"

namespace {

using zod_test::Loaded;
using zod_test::TempDir;

// Generated records of a small alphabet with repeats and duplicates.
std::vector<std::string> generated_lines(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> words;
  for (int i = 0; i < 60; i++) {
    std::string w;
    int len = 2 + (int)(rng() % 6);
    for (int k = 0; k < len; k++) w += (char)('a' + rng() % 6);
    words.push_back(w);
  }
  std::vector<std::string> lines;
  for (int i = 0; i < n; i++) {
    if (i > 3 && rng() % 10 == 0) {
      lines.push_back(lines[rng() % lines.size()]);  // an identical line
      continue;
    }
    int count = 1 + (int)(rng() % 5);
    std::string line;
    for (int k = 0; k < count; k++) line += (k ? " " : "") + words[rng() % words.size()];
    if (rng() % 7 == 0) line += " " + line.substr(0, line.find(' '));  // a repeated word
    lines.push_back(line);
  }
  return lines;
}

std::string write_word_list(TempDir* dir, const std::vector<std::string>& lines) {
  std::string path = dir->next_file(".words");
  std::string text;
  char buf[32];
  for (size_t i = 0; i < lines.size(); i++) {
    snprintf(buf, sizeof(buf), "%08x\t", (unsigned)(i + 1));
    text += buf + lines[i] + "\n";
  }
  zod_test::spit(path, text);
  return path;
}

std::vector<std::string> all_records(const TeraMulti& m) {
  std::vector<std::string> out;
  std::vector<char> buf((size_t)m.get_max_line() + 1);
  for (Large r = 1; r < m.numRecords; r++) {
    int n = m.decode_record(r, buf.data(), 0);
    out.push_back(n < 0 ? "<fail>" : std::string(buf.data()));
  }
  return out;
}

struct Variant {
  const char* name;
  int options;
  bool use_auto;
  const char* add_sep;
};

const Variant kVariants[] = {
    {"plain", 0, false, nullptr},
    {"info", TeraMulti::MAKE_INFO | TeraMulti::REVERSE_INFO, false, nullptr},
    {"uniq", TeraMulti::UNIQUIFY | TeraMulti::MAKE_INFO | TeraMulti::REVERSE_INFO | TeraMulti::FAST_SINGLE, false,
     nullptr},
    {"auto", TeraMulti::USE_AUTO | TeraMulti::MAKE_INFO | TeraMulti::OPTIMIZE_HITS, true, nullptr},
    {"addsep", TeraMulti::MAKE_INFO, false, "-"},
};

std::unique_ptr<TeraMulti> build(TempDir* dir, const std::vector<std::string>& lines, const Variant& v) {
  auto m = std::make_unique<TeraMulti>(TeraMap::get_nospace_map(), ' ', nullptr, v.use_auto ? 1 : 0);
  std::string path = write_word_list(dir, lines);
  int rc = m->make(path.c_str(), TeraMap::get_nospace_map(), ' ', -1, 0, v.options, v.add_sep, 2, 50, 100,
                   nullptr, nullptr, nullptr, ZodReporter::null(), 0);
  EXPECT_GE(rc, 0) << v.name;
  return m;
}

TEST(TeraMultiCoreBuilt, EveryLineDecodesToARecord) {
  TempDir dir;
  std::vector<std::string> lines = generated_lines(300, 11);
  lines.push_back("x-ray unit-test");
  for (const Variant& v : kVariants) {
    auto m = build(&dir, lines, v);
    std::vector<std::string> recs = all_records(*m);
    std::multiset<std::string> got(recs.begin(), recs.end());
    std::set<std::string> want;
    for (const auto& l : lines) want.insert(" " + l);
    for (const auto& r : recs) EXPECT_TRUE(want.count(r)) << v.name << ": " << r;
    for (const auto& w : want) EXPECT_TRUE(got.count(w)) << v.name << ": " << w;
    EXPECT_GE(m->offsetBits, TeraMulti::offset_bits_for(m->numWords));
    ZodAttach at;
    EXPECT_EQ(m->get_multiword(m->num_records(), &at), nullptr);
    if (m->infoHandle && m->has_reverse_info() > 0) {
      for (size_t i = 0; i < lines.size(); i++) {
        const char* shown = m->show((Large)(i + 1), &at);
        ASSERT_NE(shown, nullptr) << v.name;
        EXPECT_EQ(std::string(shown), lines[i]) << v.name;
      }
    }
  }
}

TEST(TeraMultiCoreBuilt, SaveReadSaveEqualBytesInEveryMode) {
  TempDir dir;
  std::vector<std::string> lines = generated_lines(200, 5);
  for (const Variant& v : kVariants) {
    auto m = build(&dir, lines, v);
    std::string bytes = zod_test::image_of([&](ZodFile* f) { m->save(f); });
    std::vector<std::string> recs = all_records(*m);
    for (auto mode : zod_test::kModes) {
      Loaded in(mode, dir.next_file(".multi"), bytes);
      ASSERT_TRUE(in.ok);
      TeraMulti back;
      ASSERT_EQ(back.read(&in.file), (VInt)m->numRecords) << v.name << " " << zod_test::mode_name(mode);
      std::string again = zod_test::image_of([&](ZodFile* f) { back.save(f); });
      size_t d = 0;
      while (d < again.size() && d < bytes.size() && again[d] == bytes[d]) d++;
      EXPECT_TRUE(again == bytes) << v.name << " " << zod_test::mode_name(mode) << " differ at " << d << " of "
                                  << bytes.size() << "/" << again.size() << "\n"
                                  << testing::PrintToString(bytes.substr(d > 48 ? d - 48 : 0, 80)) << "\n"
                                  << testing::PrintToString(again.substr(d > 48 ? d - 48 : 0, 80));
      EXPECT_EQ(all_records(back), recs) << v.name;
      EXPECT_EQ(in.inside(back.compHeap), mode != zod_test::STREAM) << v.name;
      EXPECT_EQ(back.get_token_length(1), m->get_token_length(1));
    }
  }
}

TEST(TeraMultiCoreBuilt, WriteListsInfosPerLine) {
  TempDir dir;
  std::vector<std::string> lines = {"acme shop", "acme shop", "acme shop", "blue moon"};
  Variant v = {"uniq", TeraMulti::UNIQUIFY | TeraMulti::MAKE_INFO, false, nullptr};
  auto m = build(&dir, lines, v);
  ASSERT_EQ(m->numRecords, 3u);
  std::string out = dir.file("out.txt");
  ASSERT_EQ(m->write(out.c_str(), 1), 0);
  std::vector<std::string> got = zod_test::slurp_lines(out);
  std::sort(got.begin(), got.end());
  std::vector<std::string> want = {"00000001\t acme shop", "00000002\t acme shop", "00000003\t acme shop",
                                   "00000004\t blue moon"};
  EXPECT_EQ(got, want);
  ASSERT_EQ(m->write(out.c_str(), 0), 0);
  EXPECT_EQ(zod_test::slurp_lines(out).size(), 2u);
}

// Seeds of the "MULTI" fuzz target: hand-filled and built indexes of every
// option set, a cut image and a foreign magic. They must read (or, for the
// broken ones, refuse) here; with ZANDREL_WRITE_SEEDS=<corpus root> they are
// also written to <root>/tera_multi_file.
TEST(TeraMultiCoreBuilt, FuzzSeeds) {
  TempDir dir;
  std::vector<std::string> seeds;
  auto hand = std::make_unique<TeraMulti>(TeraMap::get_nospace_map(), ' ', nullptr, 0);
  ASSERT_TRUE(tera_multi_test::fill_by_hand(hand.get(), {"a b", "b c a", "c"},
                                            TeraMulti::MAKE_INFO | TeraMulti::REVERSE_INFO, {1, 2}));
  hand->compile_add_sep("-", 2);
  seeds.push_back(zod_test::wrap_image(*hand));
  std::vector<std::string> lines = generated_lines(25, 3);
  lines.push_back("pre-fix x-y");
  for (const Variant& v : kVariants) seeds.push_back(zod_test::wrap_image(*build(&dir, lines, v)));
  for (const std::string& img : seeds) {
    TeraMulti back;
    EXPECT_GT(back.read_with_magic(img.data(), img.size()), 0);
  }
  std::string cut = seeds[1].substr(0, seeds[1].size() / 2);
  std::string foreign = seeds[0];
  foreign[5] ^= 0x20;
  for (const std::string& img : {cut, foreign}) {
    TeraMulti back;
    EXPECT_LT(back.read_with_magic(img.data(), img.size()), 0);
    seeds.push_back(img);
  }
  const char* root = getenv("ZANDREL_WRITE_SEEDS");
  if (root == nullptr || *root == 0) return;
  std::string out = std::string(root) + "/tera_multi_file";
  mkdir(root, 0777);
  mkdir(out.c_str(), 0777);
  for (size_t i = 0; i < seeds.size(); i++) zod_test::spit(out + "/seed-" + std::to_string(i), seeds[i]);
}

}  // namespace
