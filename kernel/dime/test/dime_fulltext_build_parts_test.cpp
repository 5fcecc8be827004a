// The pieces the full-text build runs every word through: the spelling
// cache, the buffered hit lists and the text normalisation, each against a
// plain model.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernel/dime/dime_fulltext.h"
#include "kernel/dime/dime_fulltext_reader.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_map_config.h"
#include "kernel/tera/test/tera_auto_support.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"

namespace {

namespace fs = std::filesystem;

std::string random_text(std::mt19937* rng, const std::string& alphabet, size_t max_len) {
  std::string s;
  const size_t len = 1 + (*rng)() % max_len;
  for (size_t i = 0; i < len; ++i) s += alphabet[(*rng)() % alphabet.size()];
  return s;
}

// ------------------------------------------------------------ spelling cache

TEST(FulltextTextCache, AnswersAsAMapOfTheTextsKept) {
  std::mt19937 rng(7);
  FulltextTextCache cache;
  std::map<std::string, int64_t> model;
  // Texts sharing their first 16 bytes differ only in the part kept apart.
  const std::string prefix(16, 'p');
  int64_t next = 0;
  for (int step = 0; step < 40000; ++step) {
    std::string text = random_text(&rng, "abc", 70);
    if (step % 3 == 0) text = prefix + random_text(&rng, "ab", 10);
    const FulltextTextCache::Key key(text.c_str(), text.size());
    int64_t id = -7;
    const bool found = cache.find(key, &id);
    auto it = model.find(text);
    ASSERT_EQ(found, it != model.end()) << text;
    if (found) {
      ASSERT_EQ(id, it->second) << text;
      continue;
    }
    // Ids may be -1 (a text without tokens).
    const int64_t give = step % 11 == 0 ? -1 : next++;
    cache.add(key, give);
    if (text.size() <= FulltextTextCache::MAX_KEY) model[text] = give;
  }
  EXPECT_GT(model.size(), 10000u);
  for (const auto& [text, id] : model) {
    int64_t got = -7;
    ASSERT_TRUE(cache.find(FulltextTextCache::Key(text.c_str(), text.size()), &got)) << text;
    EXPECT_EQ(got, id);
  }
}

TEST(FulltextTextCache, EqualShortKeysHashAlike) {
  const std::string a = "sixteen-bytes-xx";
  const std::string b = a;
  const FulltextTextCache::Key ka(a.c_str(), a.size()), kb(b.c_str(), b.size());
  EXPECT_EQ(ka.hash, kb.hash);
  const FulltextTextCache::Key shorter(a.c_str(), a.size() - 1);
  FulltextTextCache cache;
  cache.add(ka, 3);
  int64_t id = 0;
  EXPECT_FALSE(cache.find(shorter, &id));
  EXPECT_TRUE(cache.find(kb, &id));
  EXPECT_EQ(id, 3);
}

// ------------------------------------------------------------ hit lists

struct ModelList {
  std::string text;
  std::vector<Large> hits;
};

// Buffer sizes from one hit up: a list's last hit must be honoured across
// every buffer boundary.
TEST(FulltextHitLists, EqualToAppendingEachHitUnlessEqualToTheLast) {
  for (size_t buffer : {1u, 2u, 5u, 64u, 1000u, 1u << 16}) {
    SCOPED_TRACE(buffer);
    std::mt19937 rng((unsigned)buffer);
    const Large buckets = 3;
    ZodBulk pool(100000);
    FulltextHitLists lists(&pool, buckets, buffer);
    std::map<std::pair<Large, Large>, ModelList> model;
    std::vector<std::vector<std::pair<Large, Large>>> made(buckets);
    for (int step = 0; step < 20000; ++step) {
      const Large bucket = rng() % buckets;
      const Large word = rng() % 60;
      // A small range of hits, so equal neighbours are frequent.
      const Large hit = (rng() % 4 == 0) ? 0 : rng() % 6;
      const std::string text = "w" + std::to_string(word) + "-" + std::to_string(step);
      ASSERT_EQ(lists.add(bucket, word, text.c_str(), hit), 0);
      auto key = std::make_pair(bucket, word);
      auto it = model.find(key);
      if (it == model.end()) {
        it = model.emplace(key, ModelList{text, {}}).first;
        made[bucket].push_back(key);
      }
      if (it->second.hits.empty() || it->second.hits.back() != hit) it->second.hits.push_back(hit);
    }
    ASSERT_EQ(lists.flush(), 0);
    ASSERT_EQ(lists.lists.size(), model.size());
    for (Large b = 0; b < buckets; ++b) {
      ASSERT_EQ(lists.size(b), (Large)made[b].size());
      for (size_t i = 0; i < made[b].size(); ++i) {
        const FulltextHitLists::HitList& got = lists.lists[lists.byBucket[b][i]];
        const ModelList& want = model[made[b][i]];
        EXPECT_EQ(got.word, made[b][i].second);
        EXPECT_EQ(got.text, want.text);
        ASSERT_NE(got.hits, nullptr);
        EXPECT_EQ(std::vector<Large>(got.hits->begin(), got.hits->end()), want.hits);
      }
    }
  }
}

TEST(FulltextHitLists, SortOrdersEachBucketByTokenStrings) {
  FulltextWordTable tokens;
  // Ids in the order first seen; the walk order is that of the tokens as
  // unsigned bytes.
  const std::vector<std::string> strings = {"m", "b", "\xC3\xA9", "a", "mm", "A"};
  for (const std::string& s : strings) tokens.insert(s, s.c_str());
  ZodBulk pool(1000);
  FulltextHitLists lists(&pool, 2, 4);
  for (Large w = 0; w < strings.size(); ++w) ASSERT_EQ(lists.add(w % 2, w, strings[w].c_str(), w + 1), 0);
  ASSERT_EQ(lists.flush(), 0);
  lists.sort(tokens);
  std::vector<std::vector<std::string>> order(2);
  for (Large b = 0; b < 2; ++b)
    for (Large l : lists.byBucket[b]) order[b].push_back(lists.lists[l].text);
  EXPECT_EQ(order[0], (std::vector<std::string>{"m", "mm", "\xC3\xA9"}));
  EXPECT_EQ(order[1], (std::vector<std::string>{"A", "a", "b"}));
}

// ------------------------------------------------------------ normalisation

std::string reference_normalized(const std::string& text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == ' ' || c == '\t' || c == '\n') {
      if (!blank) out += ' ';
      blank = true;
      continue;
    }
    blank = false;
    out += c;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Stored texts are the normalised texts: runs of blanks, tabs and line
// feeds become one blank, carriage returns vanish even inside a run, one
// trailing blank goes.
TEST(FulltextNormalize, StoredTextsMatchAPlainReference) {
  char tmpl[] = "/tmp/ftbuild_partsXXXXXX";
  const std::string dir = mkdtemp(tmpl);
  std::mt19937 rng(3);
  std::vector<std::string> names, texts;
  for (int i = 0; i < 300; ++i) {
    // Short texts dense with blanks, and long ones with few.
    std::string text = i % 2 ? random_text(&rng, "ab \t\n\r\x01-", 40)
                             : random_text(&rng, std::string(60, 'a') + "bcdefgh  \t\n\r\x01-", 400);
    if (i == 0) text = "\r \r\tx\r\r y \r";
    if (i == 1) text = " \r";
    names.push_back("t" + std::to_string(i));
    texts.push_back(text);
    std::ofstream(dir + "/" + names.back(), std::ios::binary) << text;
  }
  {
    DimeFulltext ft;
    ASSERT_EQ(ft.init(TeraMap::get_nospace_map(), dir.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1,
                      nullptr, -1, "", 2),
              0);
    tera_auto_test::VecReader r(names);
    ASSERT_GT(ft.make(&r, DimeFulltext::STORE_TEXT, nullptr, ZodReporter::null()), 0);
    for (size_t i = 0; i < names.size(); ++i) {
      ZodAttach at;
      const char* stored = ft.get_plain_text(names[i].c_str(), &at);
      ASSERT_NE(stored, nullptr) << names[i];
      EXPECT_EQ(std::string(stored), reference_normalized(texts[i])) << names[i];
    }
  }
  fs::remove_all(dir);
}

// Spellings that the word map makes equal are one word: one entry, its hits
// from every spelling.
TEST(FulltextSpellings, EqualTokensAreOneWord) {
  char tmpl[] = "/tmp/ftbuild_partsXXXXXX";
  const std::string dir = mkdtemp(tmpl);
  std::ofstream(dir + "/a") << "Apple pie APPLE";
  std::ofstream(dir + "/b") << "apple";
  TeraMapConfig config("utf-8");
  config.set_tokens("A-Z0-9");
  config.map_upper();
  std::unique_ptr<TeraMap> upper(config.compile());
  ASSERT_NE(upper, nullptr);
  {
    DimeFulltext ft;
    ASSERT_EQ(ft.init(upper.get(), dir.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1,
                      nullptr, -1, "", 2),
              0);
    tera_auto_test::VecReader r(std::vector<std::string>{"a", "b"});
    ASSERT_GT(ft.make(&r, 0, nullptr, ZodReporter::null()), 0);
    const ZodIdMap* words = ft.singleIndex.get_info_handle();
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(words->numKeys, 3u);  // apple, pie and the automaton's extra entry
    const Large apple = ft.singleIndex.get_internal_id("APPLE");
    ASSERT_LT(apple, words->numKeys);
    EXPECT_EQ(ft.dfMap[apple], 2u);
    const Large* infos = nullptr;
    ASSERT_EQ(words->get_array(apple, &infos), 1u);
    const Large* hits = nullptr;
    int bucket = 0;
    ASSERT_EQ(ft.sub_resolve(infos[0], &hits, &bucket), 3u);
  }
  fs::remove_all(dir);
}

}  // namespace
