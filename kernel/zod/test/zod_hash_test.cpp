// Perfect hashing and CRC-32: check values of the CRC, the two hash
// functions, and tables built over random key sets checked slot by slot.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_hash.h"
#include "kernel/zod/zod_report.h"

namespace {

// Collects the failure lines of one test.
class ZodHashTest : public ::testing::Test {
protected:
  zod_test::CollectReporter collect;
  zod_test::ScopedDefault installed{&collect};
};

unsigned int crc32_of(const std::string& text) {
  unsigned int r = 0xFFFFFFFFU;
  for (unsigned char c : text) r = crc32_update(c, r);
  return ~r;
}

// The slot a look-up of `key` reads, worked out from the entries.
VInt slot_of(const void* key, MphHash* hash, const int* table, int n) {
  int b = hash(key, 0, n);
  if (b < 0) return -1;
  int e = table[b];
  if (e > -n || e == -1) return b;
  int d = -e / n, l = -e % n;
  return ((VInt)hash(key, d, n) + l) % n;
}

std::vector<std::string> random_words(size_t count, std::mt19937* rng) {
  std::uniform_int_distribution<int> len(1, 12), letter('a', 'z');
  std::set<std::string> seen;
  std::vector<std::string> words;
  while (words.size() < count) {
    std::string w;
    for (int i = len(*rng); i > 0; --i) w += (char)letter(*rng);
    if (seen.insert(w).second) words.push_back(w);
  }
  return words;
}

std::vector<const void*> pointers(const std::vector<std::string>& words) {
  std::vector<const void*> keys;
  for (const std::string& w : words) keys.push_back(w.c_str());
  return keys;
}

// Every key recalls its own value from its own slot; the slots are distinct
// and lie in the table; every entry is empty, a stored value or a
// displacement.
void expect_perfect(const std::vector<const void*>& keys, MphHash* hash, const int* table, int n,
                    const std::vector<int>& values) {
  std::set<VInt> slots;
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_EQ(mph_recall(keys[i], hash, table, n), values[i]) << "key " << i;
    VInt s = slot_of(keys[i], hash, table, n);
    ASSERT_GE(s, 0);
    ASSERT_LT(s, n);
    EXPECT_TRUE(slots.insert(s).second) << "slot " << s << " taken twice";
  }
  size_t stored = 0;
  for (int i = 0; i < n; ++i) {
    if (table[i] >= 0) stored++;
    EXPECT_TRUE(table[i] >= -1 || table[i] <= -n) << "entry " << i << " = " << table[i];
  }
  EXPECT_EQ(stored, keys.size());
}

}  // namespace

TEST(ZodHashCrc, TableAndCheckValues) {
  EXPECT_EQ(hash_table[0], 0x00000000U);
  EXPECT_EQ(hash_table[1], 0x77073096U);
  EXPECT_EQ(hash_table[128], 0xEDB88320U);
  EXPECT_EQ(hash_table[255], 0x2D02EF8DU);
  struct Case {
    const char* text;
    unsigned int crc;
  };
  const Case cases[] = {
      {"", 0x00000000U},
      {"a", 0xE8B7BE43U},
      {"123456789", 0xCBF43926U},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339U},
  };
  for (const Case& c : cases) EXPECT_EQ(crc32_of(c.text), c.crc) << c.text;
}

TEST(ZodHashCrc, UpdateUsesOnlyTheLowByteOfTheSum) {
  // Bytes above 0xFF must not reach beyond the table.
  EXPECT_EQ(crc32_update(0x161, 0x12345678U), crc32_update(0x61, 0x12345678U));
  EXPECT_EQ(crc32_update(-1, 0U), crc32_update(0xFF, 0U));
}

TEST(ZodHashFunctions, StringFunction) {
  EXPECT_EQ(mph_string_function("", 0, 17), 0);
  EXPECT_EQ(mph_string_function(nullptr, 0, 17), -1);
  EXPECT_EQ(mph_string_function("abc", 0, 0), -1);
  // aux 0 is the plain register update without inversion.
  const char* text = "hello world";
  unsigned int r = 0;
  for (const char* c = text; *c; ++c) r = crc32_update((unsigned char)*c, r);
  EXPECT_EQ(mph_string_function(text, 0, 1000003), (int)(r % 1000003U));
  EXPECT_EQ(mph_string_function(text, 0, INT32_MAX), (int)(r % (unsigned)INT32_MAX));
  // Other variants offset every step and give other slots.
  std::set<int> slots;
  for (int aux = 0; aux <= 10; ++aux) {
    int s = mph_string_function(text, aux, 1 << 30);
    EXPECT_GE(s, 0);
    slots.insert(s);
  }
  EXPECT_EQ(slots.size(), 11u);
}

TEST(ZodHashFunctions, IntFunction) {
  auto key = [](int k) { return (const void*)(intptr_t)k; };
  EXPECT_EQ(mph_int_function(key(17), 0, 5), 2);
  EXPECT_EQ(mph_int_function(key(-7), 0, 5), -2);
  EXPECT_EQ(mph_int_function(key(5), 3, 0), -1);
  for (int k : {0, 1, 255, 256, 0x12345678, -1}) {
    for (int aux = 1; aux <= 10; ++aux) {
      unsigned int u = (unsigned int)k, r = 0;
      for (int b = 0; b < 4; ++b) {
        unsigned int t = r + (unsigned int)aux;
        r = (t >> 8) ^ hash_table[(((u >> (8 * b)) & 0xFF) ^ t) & 0xFF];
      }
      EXPECT_EQ(mph_int_function(key(k), aux, 1009), (int)(r % 1009U)) << k << " " << aux;
    }
  }
}

TEST_F(ZodHashTest, RandomStringSetsArePerfect) {
  std::mt19937 rng(4711);
  for (int size : {0, 1, 2, 3, 7, 64, 1000, 25000}) {
    std::vector<std::string> words = random_words(size, &rng);
    std::vector<const void*> keys = pointers(words);
    int* table = nullptr;
    int n = mph_build(size, keys.data(), mph_string_function, &table, 0, nullptr, 0);
    ASSERT_EQ(n, size * 4 / 3) << size;
    ASSERT_NE(table, nullptr);
    std::vector<int> indices(size);
    for (int i = 0; i < size; ++i) indices[i] = i;
    expect_perfect(keys, mph_string_function, table, n, indices);
    delete[] table;
  }
  EXPECT_TRUE(collect.texts.empty());
}

TEST_F(ZodHashTest, CallerValuesAndLargerTable) {
  std::mt19937 rng(99);
  std::vector<std::string> words = random_words(500, &rng);
  std::vector<const void*> keys = pointers(words);
  std::vector<int> values(words.size());
  for (size_t i = 0; i < values.size(); ++i) values[i] = (int)(i * 7 + 3);
  int* table = nullptr;
  int n = mph_build((int)keys.size(), keys.data(), mph_string_function, &table, 2000, values.data(), 0);
  ASSERT_EQ(n, 2000);
  expect_perfect(keys, mph_string_function, table, n, values);
  delete[] table;
}

TEST_F(ZodHashTest, IntegerKeysThroughHook) {
  std::mt19937 rng(5);
  std::set<int> seen;
  std::vector<int> numbers;
  while (numbers.size() < 3000) {
    int k = (int)(rng() & 0x3FFFFFFF);
    if (seen.insert(k).second) numbers.push_back(k);
  }
  MphHook* hook = [](int index, void* arg) -> const void* {
    return (const void*)(intptr_t) static_cast<const int*>(arg)[index];
  };
  int* table = nullptr;
  int n = mph_build((int)numbers.size(), hook, numbers.data(), mph_int_function, &table, 0, nullptr, 0);
  ASSERT_EQ(n, 4000);
  std::vector<const void*> keys;
  std::vector<int> indices;
  for (size_t i = 0; i < numbers.size(); ++i) {
    keys.push_back((const void*)(intptr_t)numbers[i]);
    indices.push_back((int)i);
  }
  expect_perfect(keys, mph_int_function, table, n, indices);
  delete[] table;
}

TEST_F(ZodHashTest, NegativeBucketHashLeavesKeyOut) {
  std::vector<int> numbers = {5, -3, 12, -40, 7};
  std::vector<const void*> keys;
  for (int k : numbers) keys.push_back((const void*)(intptr_t)k);
  int* table = nullptr;
  int n = mph_build((int)keys.size(), keys.data(), mph_int_function, &table, 0, nullptr, 0);
  ASSERT_EQ(n, 6);
  EXPECT_EQ(mph_recall(keys[0], mph_int_function, table, n), 0);
  EXPECT_EQ(mph_recall(keys[2], mph_int_function, table, n), 2);
  EXPECT_EQ(mph_recall(keys[4], mph_int_function, table, n), 4);
  int stored = 0;
  for (int i = 0; i < n; ++i) stored += table[i] >= 0;
  EXPECT_EQ(stored, 3);
  EXPECT_EQ(mph_recall(keys[1], mph_int_function, table, n), -1);
  delete[] table;
}

namespace {

// A hash over one-letter keys: fixed buckets and variant slots, and a count
// of its calls.
int g_calls = 0;
int g_bucket[26];
int g_variant[26][11];

int letter_hash(const void* key, int aux, int max) {
  g_calls++;
  int c = *static_cast<const char*>(key) - 'a';
  int s = aux == 0 ? g_bucket[c] : g_variant[c][aux];
  return s % max;
}

}  // namespace

TEST_F(ZodHashTest, DistinctBucketsNeedOneHashPerLookUp) {
  const char* letters[] = {"a", "b", "c", "d", "e", "f"};
  for (int c = 0; c < 6; ++c) g_bucket[c] = 5 - c;
  int* table = nullptr;
  int n = mph_build(6, (const void* const*)letters, letter_hash, &table, 0, nullptr, 0);
  ASSERT_EQ(n, 8);
  for (int i = 0; i < n; ++i) EXPECT_GE(table[i], -1);
  for (int i = 0; i < 6; ++i) {
    g_calls = 0;
    EXPECT_EQ(mph_recall(letters[i], letter_hash, table, n), i);
    EXPECT_EQ(g_calls, 1);
  }
  delete[] table;
}

TEST_F(ZodHashTest, TwoKeysOfOneBucketUseVariantOne) {
  const char* letters[] = {"a", "b"};
  g_bucket[0] = g_bucket[1] = 0;
  g_variant[0][1] = 0;
  g_variant[1][1] = 1;
  int* table = nullptr;
  int n = mph_build(2, (const void* const*)letters, letter_hash, &table, 8, nullptr, 0);
  ASSERT_EQ(n, 8);
  // Slot 0 is the bucket's own, so the smallest free offset is 1.
  EXPECT_EQ(table[0], -(1 + 8));
  EXPECT_EQ(table[1], 0);
  EXPECT_EQ(table[2], 1);
  g_calls = 0;
  EXPECT_EQ(mph_recall(letters[0], letter_hash, table, n), 0);
  EXPECT_EQ(mph_recall(letters[1], letter_hash, table, n), 1);
  EXPECT_EQ(g_calls, 4);
  delete[] table;
}

TEST_F(ZodHashTest, UnplaceableBucketFailsWithMessage) {
  const char* letters[] = {"a", "b"};
  g_bucket[0] = g_bucket[1] = 0;
  for (int d = 1; d <= 10; ++d) g_variant[0][d] = g_variant[1][d] = d;
  int* table = nullptr;
  EXPECT_EQ(mph_build(2, (const void* const*)letters, letter_hash, &table, 0, nullptr, 0), -1);
  EXPECT_NE(table, nullptr);
  delete[] table;
  ASSERT_EQ(collect.texts.size(), 1u);
  EXPECT_NE(collect.texts[0].find("zod_hash.cpp:314: ERROR in place_collsions(num_keys, array,i, "
                                  "temp[i]->elem(), col, hook, hook_arg, hash,num_hash,values,"
                                  "ignore_dups), error code -1"),
            std::string::npos)
      << collect.texts[0];
}

TEST_F(ZodHashTest, DuplicatesFailOrShareTheFirstValue) {
  std::mt19937 rng(8);
  std::vector<std::string> words = random_words(300, &rng);
  words.push_back(words[10]);
  words.push_back(words[20]);
  words.push_back(words[10]);
  std::vector<const void*> keys = pointers(words);
  int* table = nullptr;
  EXPECT_EQ(mph_build((int)keys.size(), keys.data(), mph_string_function, &table, 0, nullptr, 0), -1);
  delete[] table;
  EXPECT_FALSE(collect.texts.empty());

  table = nullptr;
  int n = mph_build((int)keys.size(), keys.data(), mph_string_function, &table, 0, nullptr, 1);
  ASSERT_GT(n, 0);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(mph_recall(keys[i], mph_string_function, table, n), i);
  EXPECT_EQ(mph_recall(keys[300], mph_string_function, table, n), 10);
  EXPECT_EQ(mph_recall(keys[301], mph_string_function, table, n), 20);
  EXPECT_EQ(mph_recall(keys[302], mph_string_function, table, n), 10);
  int stored = 0;
  for (int i = 0; i < n; ++i) stored += table[i] >= 0;
  EXPECT_EQ(stored, 300);
  delete[] table;
}

TEST_F(ZodHashTest, SpaceRenumbersOnlyValuesAbove) {
  int table[] = {11, 10, -1, -20, 0, 12};
  EXPECT_EQ(mph_space(table, 6, 10, 2), 0);
  const int expected[] = {13, 10, -1, -20, 0, 14};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(table[i], expected[i]) << i;
  // A negative bound still leaves empty and displacement entries alone.
  EXPECT_EQ(mph_space(table, 6, -5, 1), 0);
  const int shifted[] = {14, 11, -1, -20, 1, 15};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(table[i], shifted[i]) << i;
}

TEST_F(ZodHashTest, PrepareAndInsert) {
  int* table = nullptr;
  EXPECT_EQ(mph_prepare(nullptr, 10, 0), 0);
  int n = mph_prepare(&table, 30, 0);
  ASSERT_EQ(n, 40);
  for (int i = 0; i < n; ++i) EXPECT_EQ(table[i], -1);
  std::mt19937 rng(3);
  std::vector<std::string> words = random_words(30, &rng);
  std::vector<int> got(words.size(), -1);
  for (size_t i = 0; i < words.size(); ++i) {
    int before = mph_recall(words[i].c_str(), mph_string_function, table, n);
    int rc = mph_insert(words[i].c_str(), mph_string_function, table, n, (int)i);
    // A taken slot refuses the value and keeps what it holds.
    EXPECT_EQ(rc, before == -1 ? 1 : 0);
    if (rc == 1) got[i] = (int)i;
  }
  for (size_t i = 0; i < words.size(); ++i)
    if (got[i] >= 0) {
      EXPECT_EQ(mph_recall(words[i].c_str(), mph_string_function, table, n), got[i]);
    }
  EXPECT_EQ(mph_insert(words[0].c_str(), mph_string_function, table, n, -4), 0);
  delete[] table;
}

TEST_F(ZodHashTest, BadArgumentsFailCleanly) {
  const char* letters[] = {"a"};
  int* table = reinterpret_cast<int*>(&letters);
  EXPECT_EQ(mph_build(-1, (const void* const*)letters, mph_string_function, &table, 0, nullptr, 0), -1);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(mph_build(1, (const void* const*)letters, mph_string_function, &table, kMphMaxSize + 1,
                      nullptr, 0),
            -1);
  EXPECT_EQ(table, nullptr);
  const int negative[] = {-3};
  EXPECT_EQ(mph_build(1, (const void* const*)letters, mph_string_function, &table, 0, negative, 0), -1);
  delete[] table;
  table = reinterpret_cast<int*>(&letters);
  EXPECT_EQ(mph_build(3, (const void* const*)nullptr, mph_string_function, &table, 0, nullptr, 0), -1);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(mph_build(1, (const void* const*)letters, nullptr, &table, 0, nullptr, 0), -1);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(mph_prepare(&table, 1, kMphMaxSize + 1), 0);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(mph_recall("a", mph_string_function, nullptr, 4), -1);
  int empty[1] = {-1};
  EXPECT_EQ(mph_recall("a", mph_string_function, empty, 0), -1);
  table = nullptr;
  EXPECT_EQ(mph_build(0, (const void* const*)letters, mph_string_function, &table, 0, nullptr, 0), 0);
  delete[] table;
}

TEST_F(ZodHashTest, HashOutsideTheTableIsLeftOut) {
  MphHash* wild = [](const void* key, int aux, int max) {
    int c = *static_cast<const char*>(key);
    return c == 'z' ? max + aux : (c + aux) % max;
  };
  const char* letters[] = {"a", "z", "c"};
  int* table = nullptr;
  int n = mph_build(3, (const void* const*)letters, wild, &table, 0, nullptr, 0);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(mph_recall("a", wild, table, n), 0);
  EXPECT_EQ(mph_recall("c", wild, table, n), 2);
  EXPECT_EQ(mph_recall("z", wild, table, n), -1);
  delete[] table;
}
