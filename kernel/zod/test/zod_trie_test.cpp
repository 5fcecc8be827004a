// String tries: insertion and look-up against a std::map model, the
// separator-aware text search, the in-order query search, sorting and
// indexes, and the saved "ATRIE" image through files, buffers, mappings and
// the factory registry, including truncated and corrupt images.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <typeinfo>
#include <vector>

#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trie.h"
#include "kernel/zod/zod_wrap.h"

namespace {

using namespace zod_test;

std::string random_key(std::mt19937* rng, int max_len, char last = 'e') {
  std::uniform_int_distribution<int> len(0, max_len), letter('a', last);
  std::string k;
  for (int i = len(*rng); i > 0; --i) k += (char)letter(*rng);
  return k;
}

// Every node with a value, counted by a walk of the trie itself.
int count_values(const ZodVTrie::Node* node) {
  if (node == nullptr) return 0;
  int n = node->value != nullptr;
  for (int i = 0; i < node->num_follows; ++i) n += count_values(node->follows[i]);
  return n;
}

// The structural rules: non-empty strings below the root, distinct first
// bytes, an index that agrees with the follows.
void check_node(const ZodVTrie::Node* node, bool root, int threshold) {
  if (!root) {
    ASSERT_NE(node->string[0], '\0');
  }
  std::set<char> first;
  for (int i = 0; i < node->num_follows; ++i) {
    ASSERT_TRUE(first.insert(node->follows[i]->string[0]).second);
    if (node->index) {
      ASSERT_EQ(node->index[(Token)node->follows[i]->string[0]], i);
    }
  }
  if (node->index) {
    int used = 0;
    for (int c = 0; c < 256; ++c) used += node->index[c] >= 0;
    ASSERT_EQ(used, node->num_follows);
  }
  ASSERT_EQ(node->index != nullptr, node->size_follows >= threshold);
  for (int i = 0; i < node->num_follows; ++i) check_node(node->follows[i], false, threshold);
}

void expect_same(const ZodStringTrie& trie, const std::map<std::string, std::string>& model,
                 const std::string& where) {
  EXPECT_EQ(trie.numKeys, model.size()) << where;
  EXPECT_EQ(count_values(trie.rootNode), (int)model.size()) << where;
  for (const auto& [k, v] : model) {
    const char* got = trie.search(k.c_str());
    ASSERT_NE(got, nullptr) << where << " key '" << k << "'";
    EXPECT_EQ(got, v) << where;
  }
}

typedef std::vector<std::tuple<VInt, VInt>> Spans;

Spans spans_of(const ZodVTrie::Match* m) {
  Spans s;
  for (; m; m = m->next) s.emplace_back(m->from, m->to);
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Insertion and look-up

TEST(ZodTrie, ThreeKeysWithSplits) {
  ZodStringTrie trie;
  EXPECT_EQ(trie.indexedAccessThreshold, 16);
  EXPECT_EQ(trie.insert("ab", "1"), 0);
  EXPECT_EQ(trie.insert("ac", "2"), 0);
  EXPECT_EQ(trie.insert("a", "3"), 0);
  EXPECT_EQ(trie.numKeys, 3u);
  EXPECT_STREQ(trie.search("ab"), "1");
  EXPECT_STREQ(trie.search("ac"), "2");
  EXPECT_STREQ(trie.search("a"), "3");
  EXPECT_EQ(trie.search("abc"), nullptr);
  EXPECT_EQ(trie.search("b"), nullptr);
  EXPECT_EQ(trie.search(""), nullptr);
  EXPECT_EQ(trie.search(nullptr), nullptr);
  // The root holds "" and one follow "a" with the follows "b" and "c".
  ASSERT_NE(trie.rootNode, nullptr);
  EXPECT_STREQ(trie.rootNode->string, "");
  ASSERT_EQ(trie.rootNode->num_follows, 1);
  EXPECT_STREQ(trie.rootNode->follows[0]->string, "a");
  EXPECT_EQ(trie.rootNode->follows[0]->num_follows, 2);
}

TEST(ZodTrie, ExistingKeyKeepsItsValue) {
  ZodStringTrie trie;
  EXPECT_EQ(trie.insert("key", "old"), 0);
  EXPECT_EQ(trie.insert("key", "new"), -1);
  EXPECT_STREQ(trie.search("key"), "old");
  EXPECT_EQ(trie.numKeys, 1u);
  EXPECT_EQ(trie.insert(nullptr, "x"), -1);
  EXPECT_EQ(trie.insert(nullptr), nullptr);
}

TEST(ZodTrie, PrefixAndEmptyKey) {
  ZodStringTrie trie;
  EXPECT_EQ(trie.search("a"), nullptr);
  trie.insert("ab", "v");
  EXPECT_EQ(trie.search("a"), nullptr);
  EXPECT_EQ(trie.search(""), nullptr);
  EXPECT_EQ(trie.insert("", "root"), 0);
  EXPECT_STREQ(trie.search(""), "root");
  EXPECT_EQ(trie.numKeys, 2u);
}

TEST(ZodTrie, ValueLessNodesCountAsKeys) {
  ZodVTrie trie(8);
  ZodVTrie::Node* n = trie.insert("abc");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(trie.insert("abc"), n);
  EXPECT_EQ(trie.numKeys, 1u);
  EXPECT_EQ(trie.search("abc"), nullptr);
  int v = 5;
  EXPECT_EQ(trie.insert("ab", &v), 0);
  EXPECT_EQ(trie.search("ab"), &v);
  EXPECT_EQ(trie.numKeys, 2u);
}

TEST(ZodTrie, RandomInsertsAgainstModel) {
  std::mt19937 rng(17);
  for (int round = 0; round < 4; ++round) {
    ZodStringTrie trie;
    std::map<std::string, std::string> model;
    for (int i = 0; i < 3000; ++i) {
      std::string k = random_key(&rng, 9);
      std::string v = "v" + std::to_string(i);
      bool fresh = model.emplace(k, v).second;
      ASSERT_EQ(trie.insert(k.c_str(), v.c_str()), fresh ? 0 : -1) << k;
      if (i % 7 == 0) {
        std::string probe = random_key(&rng, 10);
        auto it = model.find(probe);
        const char* got = trie.search(probe.c_str());
        if (it == model.end()) {
          EXPECT_EQ(got, nullptr) << probe;
        } else {
          EXPECT_EQ(std::string(got ? got : "<null>"), it->second);
        }
      }
      if (round == 1 && i % 500 == 0) trie.sort();
    }
    expect_same(trie, model, "round " + std::to_string(round));
    check_node(trie.rootNode, true, trie.indexedAccessThreshold);
  }
}

TEST(ZodTrie, IndexFromCapacityOfSixteen) {
  ZodStringTrie trie;
  for (int i = 0; i < 8; ++i) trie.insert(std::string(1, (char)('a' + i)).c_str(), "x");
  EXPECT_EQ(trie.rootNode->size_follows, 8);
  EXPECT_EQ(trie.rootNode->index, nullptr);
  trie.insert("i", "x");
  EXPECT_EQ(trie.rootNode->num_follows, 9);
  EXPECT_EQ(trie.rootNode->size_follows, 16);
  EXPECT_NE(trie.rootNode->index, nullptr);
  check_node(trie.rootNode, true, 16);
}

TEST(ZodTrie, AllByteValuesAsChildren) {
  for (int threshold : {8, 1000}) {
    ZodVTrie trie(threshold);
    std::vector<int> values(256);
    for (int c = 255; c >= 1; --c) {
      char key[3] = {(char)c, 'q', 0};
      values[c] = c;
      ASSERT_EQ(trie.insert(key, &values[c]), 0);
    }
    EXPECT_EQ(trie.rootNode->num_follows, 255);
    EXPECT_EQ(trie.rootNode->size_follows, 256);
    for (int pass = 0; pass < 2; ++pass) {
      for (int c = 1; c < 256; ++c) {
        char key[3] = {(char)c, 'q', 0};
        ASSERT_EQ(trie.search(key), &values[c]) << c << " pass " << pass;
        key[1] = 'r';
        ASSERT_EQ(trie.search(key), nullptr);
      }
      trie.sort();
    }
  }
}

TEST(ZodTrie, SortOrdersSignedBytesAndIsClearedByChanges) {
  ZodStringTrie trie;
  EXPECT_EQ(trie.sort(), 0);
  const char* keys[] = {"m", "\xe9t", "b", "z", "\x80", "a"};
  for (const char* k : keys) trie.insert(k, k);
  EXPECT_EQ(trie.isSorted, 0);
  EXPECT_EQ(trie.sort(), 1);
  EXPECT_EQ(trie.sort(), 1);
  const ZodVTrie::Node* root = trie.rootNode;
  for (int i = 1; i < root->num_follows; ++i)
    EXPECT_LT((signed char)root->follows[i - 1]->string[0], (signed char)root->follows[i]->string[0]);
  for (const char* k : keys) EXPECT_STREQ(trie.search(k), k);
  trie.insert("c", "c");
  EXPECT_EQ(trie.isSorted, 0);
  trie.sort();
  // A split alone also changes follows.
  trie.insert("\xe9", "e");
  EXPECT_EQ(trie.isSorted, 0);
  EXPECT_STREQ(trie.search("\xe9"), "e");
  EXPECT_STREQ(trie.search("\xe9t"), "\xe9t");
}

TEST(ZodTrie, DeepChainsNeedNoRecursion) {
  // A chain of single-byte edges deeper than any recursion could go: sort,
  // the walks, saving, reading and freeing all take it.
  const int depth = 200000;
  ZodStringTrie trie;
  trie.insert("", nullptr);
  ZodVTrie::Node* node = trie.rootNode;
  for (int i = 0; i < depth; ++i) node = trie.add_target(node, i % 2 ? "y" : "x");
  node->value = trie.memAt.attach("deep");
  trie.numKeys = 1;
  EXPECT_EQ(trie.sort(), 1);
  std::string key;
  for (int i = 0; i < depth; ++i) key += i % 2 ? 'y' : 'x';
  EXPECT_STREQ(trie.search(key.c_str()), "deep");
  ZodAttach at;
  int q = 0;
  EXPECT_EQ(trie.sequence("xyz", 0, &at, &q), nullptr);
  VInt size = trie.size();
  ASSERT_GT(size, depth);
  std::vector<char> image(size);
  ASSERT_EQ(trie.collect(image.data(), size), size);
  ZodStringTrie back;
  ASSERT_EQ(back.read_with_magic(image.data(), image.size()), 0);
  EXPECT_STREQ(back.search(key.c_str()), "deep");
  EXPECT_EQ(back.numKeys, 1u);
}

// ---------------------------------------------------------------------------
// Searches in texts

TEST(ZodTrieLocalize, SeparatorsDecideStartsAndEnds) {
  ZodStringTrie trie;
  trie.insert("ab", "AB");
  trie.insert("b", "B");
  Token space[256] = {};
  space[(Token)' '] = 1;
  ZodAttach at;
  int num = -1;
  ZodVTrie::Match* m = trie.localize("ab ab", &at, nullptr, nullptr, &num);
  EXPECT_EQ(num, 4);
  EXPECT_EQ(spans_of(m), (Spans{{4, 5}, {3, 5}, {1, 2}, {0, 2}}));
  EXPECT_STREQ((const char*)m->value, "B");
  m = trie.localize("ab ab", &at, space, nullptr, &num);
  EXPECT_EQ(num, 2);
  EXPECT_EQ(spans_of(m), (Spans{{3, 5}, {0, 2}}));
  m = trie.localize("abab b", &at, nullptr, space, &num);
  EXPECT_EQ(spans_of(m), (Spans{{5, 6}, {3, 4}, {2, 4}}));
  EXPECT_EQ(num, 3);
  // Longer keys first for one start.
  trie.insert("a", "A");
  m = trie.localize("ab", &at, nullptr, nullptr, nullptr);
  EXPECT_EQ(spans_of(m), (Spans{{1, 2}, {0, 2}, {0, 1}}));
  num = 7;
  EXPECT_EQ(trie.localize("", &at, nullptr, nullptr, &num), nullptr);
  EXPECT_EQ(trie.localize(nullptr, &at, nullptr, nullptr, &num), nullptr);
  EXPECT_EQ(num, 7);
  EXPECT_EQ(trie.localize("xyz", &at, nullptr, nullptr, &num), nullptr);
  EXPECT_EQ(num, 0);
  ZodStringTrie empty;
  EXPECT_EQ(empty.localize("ab", &at, nullptr, nullptr, &num), nullptr);
}

TEST(ZodTrieLocalize, RandomTextsAgainstModel) {
  std::mt19937 rng(23);
  Token seps[256] = {};
  seps[(Token)'c'] = 1;
  for (int round = 0; round < 20; ++round) {
    ZodStringTrie trie;
    std::set<std::string> keys;
    for (int i = 0; i < 40; ++i) {
      std::string k = random_key(&rng, 4, 'd');
      if (k.empty()) continue;
      keys.insert(k);
      trie.insert(k.c_str(), "x");
    }
    if (round % 2) trie.sort();
    std::string text = random_key(&rng, 60, 'd') + "a";
    for (int mode = 0; mode < 4; ++mode) {
      const Token* pre = mode & 1 ? seps : nullptr;
      const Token* post = mode & 2 ? seps : nullptr;
      std::set<std::tuple<VInt, VInt>> expected;
      for (size_t s = 0; s < text.size(); ++s) {
        if (pre && s > 0 && !pre[(Token)text[s - 1]]) continue;
        for (const std::string& k : keys) {
          size_t e = s + k.size();
          if (text.compare(s, k.size(), k) != 0 || e > text.size()) continue;
          if (post && e < text.size() && !post[(Token)text[e]]) continue;
          expected.emplace(s, e);
        }
      }
      ZodAttach at;
      int num = 0;
      Spans got = spans_of(trie.localize(text.c_str(), &at, pre, post, &num));
      std::set<std::tuple<VInt, VInt>> got_set(got.begin(), got.end());
      EXPECT_EQ(got_set, expected);
      EXPECT_EQ(got.size(), expected.size());
      EXPECT_EQ(num, (int)expected.size());
      // Later starts first.
      for (size_t i = 1; i < got.size(); ++i) EXPECT_GE(std::get<0>(got[i - 1]), std::get<0>(got[i]));
    }
  }
}

TEST(ZodTrieSequence, ScoresBytesInOrder) {
  ZodStringTrie trie;
  trie.insert("hello", "H");
  ZodAttach at;
  int q = 0;
  ZodVTrie::Candidate* c = trie.sequence("hxello", 0, &at, &q);
  EXPECT_EQ(q, 11);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->key, "hello");
  EXPECT_STREQ((const char*)c->value, "H");
  EXPECT_EQ(c->match, 8);
  EXPECT_EQ(c->entry, 9);
  EXPECT_EQ(c->next, nullptr);
  EXPECT_EQ(trie.sequence("hxello", 2, &at, &q), nullptr);
  c = trie.sequence("hello", 5, &at, &q);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->match, 9);
  EXPECT_EQ(trie.sequence("hell", 0, &at, &q), nullptr);
  EXPECT_EQ(trie.sequence("", 0, &at, &q), nullptr);
  EXPECT_EQ(q, 0);
  q = 5;
  EXPECT_EQ(trie.sequence(nullptr, 0, &at, &q), nullptr);
  EXPECT_EQ(q, 0);
}

TEST(ZodTrieSequence, RandomQueriesAgainstModel) {
  std::mt19937 rng(31);
  // The score of `key` inside `query`, as the greedy scan defines it; -1 for
  // a miss.
  auto score = [](const std::string& key, const std::string& query, int seq_req) {
    size_t q = 0;
    int match = 0, bonus = 0;
    for (char c : key) {
      while (q < query.size() && query[q] != c) {
        bonus = 0;
        if (seq_req > 0) return -1;
        q++;
      }
      if (q == query.size()) return -1;
      match += bonus + 1;
      bonus = 1;
      seq_req--;
      q++;
    }
    return match;
  };
  for (int round = 0; round < 30; ++round) {
    ZodStringTrie trie;
    std::set<std::string> keys;
    for (int i = 0; i < 30; ++i) {
      std::string k = random_key(&rng, 5, 'c');
      if (k.empty()) continue;
      keys.insert(k);
      trie.insert(k.c_str(), "x");
    }
    std::string query = random_key(&rng, 10, 'c') + "a";
    int seq_req = round % 3;
    std::map<std::string, int> expected;
    for (const std::string& k : keys) {
      int s = score(k, query, seq_req);
      if (s >= 0) expected[k] = s;
    }
    ZodAttach at;
    std::map<std::string, int> got;
    for (ZodVTrie::Candidate* c = trie.sequence(query.c_str(), seq_req, &at, nullptr); c; c = c->next) {
      EXPECT_EQ(c->entry, 2 * (int)strlen(c->key) - 1);
      EXPECT_TRUE(got.emplace(c->key, c->match).second);
    }
    EXPECT_EQ(got, expected) << query << " seq_req " << seq_req;
  }
}

// ---------------------------------------------------------------------------
// Copying and walking

TEST(ZodTrie, CopyKeepsExistingValues) {
  ZodStringTrie a, b;
  a.insert("one", "1");
  a.insert("two", "2");
  a.insert("three", "3");
  b.insert("two", "zwei");
  EXPECT_EQ(b.copy(&a), 2);
  EXPECT_STREQ(b.search("one"), "1");
  EXPECT_STREQ(b.search("two"), "zwei");
  EXPECT_STREQ(b.search("three"), "3");
  EXPECT_EQ(b.numKeys, 3u);
  EXPECT_EQ(b.copy(&b), 0);
}

TEST(ZodTrie, SaveWalkIsPreOrder) {
  ZodStringTrie trie;
  for (const char* k : {"b", "ab", "a", "abc", "ac"}) trie.insert(k, k);
  ZodAttach at;
  std::vector<std::string> seen;
  VInt n = trie.save(
      [](const char* key, const char* value, void* arg) {
        EXPECT_STREQ(key, value);
        static_cast<std::vector<std::string>*>(arg)->push_back(key);
        return 0;
      },
      trie.rootNode, "", &at, &seen);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "a", "ab", "abc", "ac"}));
  // A subtree with a prefix.
  seen.clear();
  const ZodVTrie::Node* a = trie.rootNode->follows[1];
  EXPECT_EQ(trie.save(
                [](const char* key, const char*, void* arg) {
                  static_cast<std::vector<std::string>*>(arg)->push_back(key);
                  return 0;
                },
                a, "", &at, &seen),
            4);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "ab", "abc", "ac"}));
}

// ---------------------------------------------------------------------------
// Saved images

namespace {

class ZodTrieFileTest : public ::testing::Test {
protected:
  std::string file_name() { return dir.next_file(".bin"); }

  // A trie and its model with `n` random keys.
  void fill(ZodStringTrie* trie, std::map<std::string, std::string>* model, int n, unsigned seed) {
    std::mt19937 rng(seed);
    for (int i = 0; i < n; ++i) {
      std::string k = random_key(&rng, 12, 'h');
      std::string v = std::to_string(i) + std::string(i % 5, 'x');
      if (model->emplace(k, v).second) {
        ASSERT_EQ(trie->insert(k.c_str(), v.c_str()), 0);
      }
    }
  }

  // The image of the object (version magic first).
  std::string image_of(const ZodStringTrie& trie) {
    std::string name = file_name();
    EXPECT_EQ(trie.dump(name.c_str()), 0);
    return slurp(name);
  }

  // Reads `bytes` as a stream, mapped in each way, from memory, and through
  // both factory forms: whether each succeeded.
  std::vector<bool> read_everywhere(const std::string& bytes) {
    std::string name = file_name();
    spit(name, bytes);
    std::vector<bool> ok;
    for (int mode : {ZodWrap::FROM_FILE, ZodWrap::FROM_MAP, ZodWrap::FROM_LOCKED_MAP, ZodWrap::FROM_TOUCHED_MAP}) {
      ZodStringTrie t;
      bool good = t.load(name.c_str(), mode) >= 0;
      // A failed load leaves a consistent, usable trie (empty when `read`
      // itself failed; see ReadFailureLeavesEmptyTrie).
      if (!good) {
        EXPECT_EQ(count_values(t.rootNode), (int)t.numKeys);
        EXPECT_EQ(t.insert("\x01", "v"), 0);
        EXPECT_STREQ(t.search("\x01"), "v");
      }
      ok.push_back(good);
    }
    ZodStringTrie t;
    ok.push_back(t.read_with_magic(bytes.data(), bytes.size()) >= 0);
    ZodWrap* w = ZodWrap::factory(name.c_str(), typeid(ZodStringTrie*).name());
    ok.push_back(w != nullptr);
    delete w;
    if (!bytes.empty()) {
      ZodFile file;
      file.init_read(bytes.data(), (VInt)bytes.size());
      const char* type = nullptr;
      w = ZodWrap::factory(&file, &type);
      ok.push_back(w != nullptr);
      delete w;
    }
    return ok;
  }

  TempDir dir;
  CollectReporter collect;
  ScopedDefault installed{&collect};
};

}  // namespace

TEST_F(ZodTrieFileTest, ExampleImageHasThreePairs) {
  ZodStringTrie trie;
  trie.insert("ab", "1");
  trie.insert("ac", "2");
  trie.insert("a", "3");
  std::string bytes = image_of(trie);
  ZodFile file;
  ASSERT_EQ(file.init_read(bytes.data(), (VInt)bytes.size()), 0);
  EXPECT_EQ((Large)file.get_int(), ZodFile::get_version_magic());
  EXPECT_EQ(file.get_int(), magic_number("ATRIE"));
  EXPECT_EQ(file.get_int(), 0);
  EXPECT_EQ(file.get_int(), 3);
  // Pre-order: "a" before its follows.
  const char* expected[][2] = {{"a", "3"}, {"ab", "1"}, {"ac", "2"}};
  for (auto& pair : expected) {
    EXPECT_STREQ(file.get_string(), pair[0]);
    EXPECT_STREQ(file.get_string(), pair[1]);
  }
  EXPECT_TRUE(file.is_fully_read());
  EXPECT_EQ(trie.size(), (VInt)bytes.size());
}

TEST_F(ZodTrieFileTest, RoundTripsEverywhere) {
  for (int n : {0, 1, 50, 2000}) {
    for (int sorted = 0; sorted < 2; ++sorted) {
      ZodStringTrie trie;
      std::map<std::string, std::string> model;
      fill(&trie, &model, n, 100 + n);
      if (sorted) trie.sort();
      std::string bytes = image_of(trie);
      std::string name = file_name();
      spit(name, bytes);
      std::string where = std::to_string(n) + (sorted ? " sorted" : "");
      for (int mode : {ZodWrap::FROM_FILE, ZodWrap::FROM_MAP, ZodWrap::FROM_LOCKED_MAP,
                       ZodWrap::FROM_TOUCHED_MAP}) {
        ZodStringTrie t;
        ASSERT_EQ(t.load(name.c_str(), mode), 0) << where << " mode " << mode;
        expect_same(t, model, where);
        EXPECT_EQ(t.isSorted, sorted && n > 0 ? 1 : 0);
        EXPECT_EQ(image_of(t), bytes) << where;
      }
      {
        ZodStringTrie t;
        ASSERT_EQ(t.read_with_magic(bytes.data(), bytes.size()), 0);
        expect_same(t, model, where + " buffer");
      }
      ZodWrap* w = ZodWrap::factory(name.c_str(), "P13ZodStringTrie");
      ASSERT_NE(w, nullptr) << where;
      ZodStringTrie* t = dynamic_cast<ZodStringTrie*>(w);
      ASSERT_NE(t, nullptr);
      expect_same(*t, model, where + " factory");
      delete w;
    }
  }
  EXPECT_TRUE(collect.texts.empty());
}

TEST_F(ZodTrieFileTest, ValuesDoNotPointIntoTheImage) {
  ZodStringTrie trie;
  trie.insert("key", "value");
  std::string bytes = image_of(trie);
  ZodStringTrie t;
  {
    std::string copy = bytes;
    ZodFile file;
    file.init_read(copy.data(), (VInt)copy.size());
    ASSERT_EQ(file.get_int(), (int)ZodFile::get_version_magic());
    ASSERT_EQ(t.read(&file), 0);
    copy.assign(copy.size(), '\0');
  }
  EXPECT_STREQ(t.search("key"), "value");
}

TEST_F(ZodTrieFileTest, FactoryByRegistry) {
  ZodStringTrie trie;
  trie.insert("x", "y");
  std::string bytes = image_of(trie);
  ZodFile file;
  file.init_read(bytes.data(), (VInt)bytes.size());
  const char* type = nullptr;
  ZodWrap* w = ZodWrap::factory(&file, &type);
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(type, "P13ZodStringTrie");
  EXPECT_STREQ(static_cast<ZodStringTrie*>(w)->search("x"), "y");
  delete w;
  // The registry entry and its empty factory.
  bool found = false;
  for (MagicFactory<ZodWrap>* f = MagicFactory<ZodWrap>::factoryList; f; f = f->nextFactory) {
    if (f->magicFunc != ZodStringTriefactory) continue;
    found = true;
    EXPECT_STREQ(f->typeName, typeid(ZodStringTrie*).name());
    ZodWrap* empty = f->create();
    ASSERT_NE(dynamic_cast<ZodStringTrie*>(empty), nullptr);
    EXPECT_EQ(static_cast<ZodStringTrie*>(empty)->rootNode, nullptr);
    delete empty;
  }
  EXPECT_TRUE(found);
  // Another class's name is refused.
  std::string name = file_name();
  spit(name, bytes);
  EXPECT_EQ(ZodWrap::factory(name.c_str(), "P8TeraEdit"), nullptr);
}

TEST_F(ZodTrieFileTest, FactoryDeclinesOtherCodes) {
  ZodFile file;
  std::string bytes(16, '\0');
  Large version = ZodFile::get_version_magic();
  int other = magic_number("XXXXX");
  memcpy(&bytes[0], &version, 4);
  memcpy(&bytes[4], &other, 4);
  file.init_read(bytes.data(), (VInt)bytes.size());
  EXPECT_EQ(ZodStringTriefactory(&file), nullptr);
  EXPECT_EQ(file.get_pos(), 0);
  file.get_int();
  EXPECT_EQ(ZodStringTriefactory(&file), nullptr);
  EXPECT_EQ(file.get_pos(), 4);
}

TEST_F(ZodTrieFileTest, WrongMagicIsReported) {
  std::string bytes(16, '\0');
  int other = magic_number("ATRIF");
  memcpy(&bytes[0], &other, 4);
  ZodFile file;
  file.init_read(bytes.data(), (VInt)bytes.size());
  ZodStringTrie t;
  EXPECT_EQ(t.read(&file), -1);
  ASSERT_EQ(collect.texts.size(), 1u);
  EXPECT_EQ(collect.texts[0], "zod_trie.cpp:440: ERROR in file->get_magic(\"ATRIE\"), error code -1\n");
}

TEST_F(ZodTrieFileTest, TruncatedImagesFailEverywhere) {
  ZodStringTrie trie;
  std::map<std::string, std::string> model;
  fill(&trie, &model, 40, 7);
  std::string bytes = image_of(trie);
  for (size_t len = 0; len < bytes.size(); ++len) {
    std::vector<bool> ok = read_everywhere(bytes.substr(0, len));
    for (size_t i = 0; i < ok.size(); ++i) EXPECT_FALSE(ok[i]) << "length " << len << " way " << i;
  }
}

TEST_F(ZodTrieFileTest, ReadFailureLeavesEmptyTrie) {
  ZodStringTrie trie;
  std::map<std::string, std::string> model;
  fill(&trie, &model, 40, 9);
  std::string bytes = image_of(trie);
  for (size_t len = 4; len < bytes.size(); len += 3) {
    ZodStringTrie t;
    t.insert("old", "0");
    ZodFile file;
    file.init_read(bytes.data(), (VInt)len);
    file.get_int();
    EXPECT_EQ(t.read(&file), -1) << len;
    EXPECT_EQ(t.rootNode, nullptr);
    EXPECT_EQ(t.numKeys, 0u);
    EXPECT_EQ(t.isSorted, 0);
    EXPECT_EQ(t.insert("k", "v"), 0);
  }
}

TEST_F(ZodTrieFileTest, CorruptCountsAndLengthsFail) {
  ZodStringTrie trie;
  trie.insert("alpha", "1");
  trie.insert("beta", "2");
  std::string bytes = image_of(trie);
  // Offsets: version 0, magic 4, flag 8, count 12, first key length 16.
  struct Patch {
    size_t at;
    int value;
    const char* what;
  };
  const Patch patches[] = {
      {8, 2, "flag"},
      {8, -1, "flag"},
      {12, 3, "count too high"},
      {12, -1, "negative count"},
      {12, 0x7fffffff, "huge count"},
      {16, 0x7ffffff0, "huge key length"},
      {16, -5, "negative key length"},
      {16, 0, "null key"},
      {16, 3, "key without its NUL"},
  };
  for (const Patch& p : patches) {
    std::string bad = bytes;
    memcpy(&bad[p.at], &p.value, 4);
    std::vector<bool> ok = read_everywhere(bad);
    for (size_t i = 0; i < ok.size(); ++i) EXPECT_FALSE(ok[i]) << p.what << " way " << i;
  }
  // A count lower than the pairs leaves bytes over: a whole-image load fails.
  std::string bad = bytes;
  int one = 1;
  memcpy(&bad[12], &one, 4);
  std::vector<bool> ok = read_everywhere(bad);
  for (size_t i = 0; i + 1 < ok.size(); ++i) EXPECT_FALSE(ok[i]) << "count too low way " << i;
}

TEST_F(ZodTrieFileTest, RepeatedKeyIsRefused) {
  ZodStringTrie trie;
  trie.insert("same", "1");
  trie.insert("samf", "2");
  std::string bytes = image_of(trie);
  size_t second = bytes.find("samf");
  ASSERT_NE(second, std::string::npos);
  bytes[second + 3] = 'e';
  std::vector<bool> ok = read_everywhere(bytes);
  for (size_t i = 0; i < ok.size(); ++i) EXPECT_FALSE(ok[i]) << "way " << i;
}

TEST_F(ZodTrieFileTest, RandomCorruptionNeverCrashes) {
  ZodStringTrie trie;
  std::map<std::string, std::string> model;
  fill(&trie, &model, 30, 11);
  std::string bytes = image_of(trie);
  std::mt19937 rng(12);
  for (int round = 0; round < 150; ++round) {
    std::string bad = bytes;
    for (int k = 0; k < 3; ++k) bad[rng() % bad.size()] = (char)rng();
    read_everywhere(bad);
    // Whatever is accepted must be a consistent trie.
    ZodStringTrie t;
    if (t.read_with_magic(bad.data(), bad.size()) >= 0) {
      EXPECT_EQ(count_values(t.rootNode), (int)t.numKeys);
      check_node(t.rootNode, true, 16);
    }
  }
}

TEST_F(ZodTrieFileTest, ReadReplacesContents) {
  ZodStringTrie trie;
  trie.insert("new", "1");
  std::string bytes = image_of(trie);
  ZodStringTrie t;
  t.insert("old", "0");
  ZodFile file;
  file.init_read(bytes.data(), (VInt)bytes.size());
  file.get_int();
  ASSERT_EQ(t.read(&file), 0);
  EXPECT_EQ(t.search("old"), nullptr);
  EXPECT_STREQ(t.search("new"), "1");
  EXPECT_EQ(t.numKeys, 1u);
}

TEST_F(ZodTrieFileTest, ValueLessKeysAreNotCountedAsPairs) {
  ZodStringTrie trie;
  trie.insert("bare");
  trie.insert("full", "v");
  EXPECT_EQ(trie.numKeys, 2u);
  std::string bytes = image_of(trie);
  ZodStringTrie t;
  ASSERT_EQ(t.read_with_magic(bytes.data(), bytes.size()), 0);
  EXPECT_STREQ(t.search("full"), "v");
  EXPECT_EQ(t.numKeys, 1u);
}
