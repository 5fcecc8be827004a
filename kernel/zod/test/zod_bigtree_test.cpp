// ZodBigTree: random operations against std::map, the node layout and memory
// count, walks, iterators, and the saved form through streams, buffers and
// mappings, including truncated and corrupt images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"

namespace {

typedef ZodBigTree<long> LongTree;
typedef ZodBigSet<long> LongSet;
typedef std::map<std::string, long> Model;

constexpr Huge kNode = ZodBigNode::NODE_BYTES;

// The saved form exists for `long` values only; the B-trees come with the header.
template <class T>
concept Saveable = requires(T& tree, ZodFile* file) {
  tree.save(file);
  tree.read(file);
};
static_assert(Saveable<ZodBigTree<long>>);
static_assert(!Saveable<ZodBigTree<int>>);
static_assert(!Saveable<ZodBigTree<char*>>);
static_assert(sizeof(BMap<long>) > 0 && sizeof(BTree<VInt, int>) > 0 && sizeof(BSet<VInt, long>) > 0);

// Exposes the walk counter.
class CountedTree : public LongTree {
public:
  int actions() const { return numActions; }
};

using zod_test::ScopedCollect;
using zod_test::spit;
using zod_test::temp_path;

// ---------------------------------------------------------------- checks

struct Shape {
  int nodes = 0;
  int depth = -1;  // inner levels above the leaves
};

// Every key of the subtree lies in [lo, hi) (null: unbounded), keys ascend,
// leaves share one depth, and the key bytes follow the node layout.
::testing::AssertionResult check_node(const LongSet* node, const char* lo, const char* hi,
                                      int level, Shape* shape) {
  ++shape->nodes;
  int n = node->get_num_maps();
  if (n < 1 || n > 999) return ::testing::AssertionFailure() << "node with " << n << " maps";
  for (int i = 0; i < n; ++i) {
    const char* key = node->get_key(i);
    size_t len = strlen(key);
    if (node->in_area(key) && len + 1 > 1000)
      return ::testing::AssertionFailure() << "key of length " << len << " misplaced";
    // An inner node's first key only names its child: keys that reach the
    // node below map 1's key go to child 0, whatever map 0 holds.
    int first_ordered = node->is_leaf() ? 1 : 2;
    if (i >= first_ordered && strcmp(node->get_key(i - 1), key) >= 0)
      return ::testing::AssertionFailure()
             << "keys out of order at map " << i << " of a node at level " << level;
  }
  if (node->is_leaf()) {
    if (shape->depth < 0) shape->depth = level;
    if (shape->depth != level) return ::testing::AssertionFailure() << "leaves at two depths";
    if (lo && strcmp(node->get_key(0), lo) < 0)
      return ::testing::AssertionFailure() << "leaf key below its separator";
    if (hi && strcmp(node->get_key(n - 1), hi) >= 0)
      return ::testing::AssertionFailure() << "leaf key above the next separator";
    return ::testing::AssertionSuccess();
  }
  for (int i = 0; i < n; ++i) {
    const char* child_lo = i > 0 ? node->get_key(i) : lo;
    const char* child_hi = i + 1 < n ? node->get_key(i + 1) : hi;
    auto r = check_node(node->get_next(i), child_lo, child_hi, level + 1, shape);
    if (!r) return r;
  }
  return ::testing::AssertionSuccess();
}

// The tree equals the model through the iterator, size, search and the
// structure, and its memory count is 16,040 per node plus `long_bytes`.
::testing::AssertionResult same_as_model(LongTree& tree, const Model& model, Huge long_bytes,
                                         Shape* shape_out = nullptr) {
  if (tree.size() != (int)model.size())
    return ::testing::AssertionFailure() << "size " << tree.size() << ", model " << model.size();
  LongTree::Iter it(&tree);
  for (auto& [k, v] : model) {
    if (!it.more()) return ::testing::AssertionFailure() << "iterator ended before " << k.size();
    if (k != it.key() || v != *it.value())
      return ::testing::AssertionFailure() << "iterator entry differs";
    long* found = tree.search(k.c_str());
    if (!found || *found != v) return ::testing::AssertionFailure() << "search differs";
    it.next();
  }
  if (it.more()) return ::testing::AssertionFailure() << "iterator goes on";
  Shape shape;
  auto r = check_node(tree.get_root_set(), nullptr, nullptr, 0, &shape);
  if (!r) return r;
  if (tree.get_memory_usage() != kNode * shape.nodes + long_bytes)
    return ::testing::AssertionFailure() << "memory " << tree.get_memory_usage() << " for "
                                         << shape.nodes << " nodes";
  if (shape_out) *shape_out = shape;
  return ::testing::AssertionSuccess();
}

Model new_model() { return Model{{"", 0}}; }

void collect_leaf_firsts(const LongSet* node, std::vector<std::string>* firsts) {
  if (node->is_leaf()) {
    firsts->push_back(node->get_key(0));
    return;
  }
  for (int i = 0; i < node->get_num_maps(); ++i) collect_leaf_firsts(node->get_next(i), firsts);
}

// What the memory count adds for the model's keys when each was inserted once.
Huge long_key_bytes(const Model& model) {
  Huge bytes = 0;
  for (auto& [k, v] : model)
    if (k.size() > 1000) bytes += k.size() + 1;
  return bytes;
}

// Keys of many shapes: short ones over a small alphabet (frequent repeats),
// 300-byte ones that make the tree deep quickly, and the lengths around the
// node's limits.
std::string random_key(std::mt19937& rng) {
  int kind = rng() % 20;
  std::string key;
  if (kind < 10) {
    int len = rng() % 7;
    for (int i = 0; i < len; ++i) key += char('a' + rng() % 4);
  } else if (kind < 19) {
    key.assign(300, 'p');
    for (int i = 0; i < 3; ++i) key += char('a' + rng() % 26);
  } else {
    static const int lengths[] = {998, 999, 1000, 1001, 1500};
    key.assign(lengths[rng() % 5], 'l');
    key += char('a' + rng() % 8);
  }
  return key;
}

// ---------------------------------------------------------------- basics

TEST(ZodBigTree, NewTreeHoldsOnlyTheEmptyKey) {
  CountedTree tree;
  EXPECT_EQ(tree.size(), 1);
  EXPECT_EQ(tree.get_memory_usage(), kNode);
  EXPECT_EQ(tree.actions(), 0);
  long* empty = tree.search("");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(*empty, 0);
  EXPECT_EQ(tree.insert(""), empty);
  EXPECT_EQ(tree.destroy(""), 0);
  EXPECT_EQ(tree.size(), 1);
  EXPECT_EQ(tree.search("a"), nullptr);
  EXPECT_EQ(tree.destroy("a"), -1);

  LongTree::Iter it(&tree);
  ASSERT_TRUE(it.more());
  EXPECT_STREQ(it.key(), "");
  EXPECT_EQ(it.next(), 0);
  EXPECT_FALSE(it.more());
  EXPECT_EQ(it.key(), nullptr);
  EXPECT_EQ(it.next(), 0);
}

TEST(ZodBigTree, NullKeysAreRefused) {
  LongTree tree;
  EXPECT_EQ(tree.insert(nullptr), nullptr);
  EXPECT_EQ(tree.search(nullptr), nullptr);
  EXPECT_EQ(tree.destroy(nullptr), -1);
  EXPECT_EQ(tree.size(), 1);
}

TEST(ZodBigTree, InsertingAPresentKeyKeepsItsSlotAndValue) {
  LongTree tree;
  long* a = tree.insert("key");
  EXPECT_EQ(*a, 0);
  *a = 42;
  EXPECT_EQ(tree.insert("key"), a);
  EXPECT_EQ(tree["key"], 42);
  tree["other"] = 7;
  EXPECT_EQ(*tree.search("other"), 7);
  EXPECT_EQ(tree.size(), 3);
}

TEST(ZodBigTree, KeysAreCopiedIntoTheNode) {
  LongTree tree;
  std::string key = "temporary";
  tree[key.c_str()] = 5;
  key.assign("overwritten");
  LongTree::Iter it(&tree);
  it.next();
  EXPECT_STREQ(it.key(), "temporary");
  LongSet* root = tree.get_root_set();
  EXPECT_TRUE(root->in_area(root->get_key(1)));
}

TEST(ZodBigTree, FirstRootSplitKeepsTheRootObject) {
  LongTree tree;
  LongSet* root = tree.get_root_set();
  char key[16];
  int i = 0;
  while (tree.get_root_set()->is_leaf()) {
    snprintf(key, sizeof key, "k%06d", i++);
    tree.insert(key);
  }
  EXPECT_EQ(tree.get_root_set(), root);
  EXPECT_EQ(root->get_num_maps(), 2);
  EXPECT_STREQ(root->get_key(0), "");
  EXPECT_EQ(tree.get_memory_usage(), 3 * kNode);
  EXPECT_EQ(tree.size(), i + 1);
}

// Keys over 1,000 characters are counted by their length + 1.
TEST(ZodBigTree, LongKeysRaiseTheMemoryCount) {
  struct Case {
    size_t len;
    Huge added;
  };
  const Case cases[] = {{999, 0}, {1000, 0}, {1001, 1002}, {5000, 5001}};
  for (const Case& c : cases) {
    LongTree tree;
    std::string key(c.len, 'x');
    tree[key.c_str()] = 1;
    EXPECT_EQ(tree.get_memory_usage(), kNode + c.added) << c.len;
    tree[key.c_str()] = 2;
    EXPECT_EQ(tree.get_memory_usage(), kNode + c.added) << c.len;
    EXPECT_EQ(*tree.search(key.c_str()), 2);
  }
}

// ---------------------------------------------------------------- model

TEST(ZodBigTree, RandomOperationsMatchModel) {
  std::mt19937 rng(20240613);
  LongTree tree;
  Model model = new_model();
  Huge long_bytes = 0;
  int max_depth = 0;
  for (int step = 0; step < 60000; ++step) {
    // Phases: mostly insertions, then mostly removals, then mixed.
    int insert_share = step < 25000 ? 80 : step < 40000 ? 20 : 50;
    std::string key = random_key(rng);
    int op = rng() % 100;
    if (op < insert_share) {
      bool is_new = model.find(key) == model.end();
      long* value = tree.insert(key.c_str());
      ASSERT_NE(value, nullptr);
      ASSERT_EQ(*value, is_new ? 0 : model[key]);
      *value = (long)rng();
      model[key] = *value;
      if (is_new && key.size() > 1000) long_bytes += key.size() + 1;
    } else if (op < insert_share + (100 - insert_share) * 3 / 4) {
      int rc = tree.destroy(key.c_str());
      if (key.empty()) {
        ASSERT_EQ(rc, 0);
      } else if (model.erase(key)) {
        ASSERT_GT(rc, 0);
      } else {
        ASSERT_EQ(rc, -1) << "absent key of length " << key.size();
      }
      ASSERT_EQ(tree.search(key.c_str()) != nullptr, model.count(key) == 1);
    } else {
      long* value = tree.search(key.c_str());
      auto found = model.find(key);
      ASSERT_EQ(value != nullptr, found != model.end());
      if (value) {
        ASSERT_EQ(*value, found->second);
      }
    }
    if (step % 2500 == 0 || step == 59999) {
      Shape shape;
      ASSERT_TRUE(same_as_model(tree, model, long_bytes, &shape)) << "step " << step;
      max_depth = std::max(max_depth, shape.depth);
    }
  }
  EXPECT_GE(max_depth, 2);
}

// Removing the first keys of leaves leaves separators above them stale; keys
// that fall between a separator and a leaf's new first key must still be
// found, inserted and removed in the right place.
TEST(ZodBigTree, RemovalsBelowStaleSeparators) {
  LongTree tree;
  Model model = new_model();
  char key[400];
  const std::string pad(300, 'q');
  for (int i = 0; i < 3000; ++i) {
    snprintf(key, sizeof key, "%s%05d", pad.c_str(), i * 2);
    tree[key] = i;
    model[key] = i;
  }
  Shape shape;
  ASSERT_TRUE(same_as_model(tree, model, 0, &shape));
  ASSERT_GE(shape.depth, 2);
  // Remove the first key of every leaf but the leftmost, then whole runs
  // that empty leaves.
  std::vector<std::string> gone;
  collect_leaf_firsts(tree.get_root_set(), &gone);
  gone.erase(gone.begin());
  for (int i = 500; i < 1500; ++i) {
    snprintf(key, sizeof key, "%s%05d", pad.c_str(), i * 2);
    gone.push_back(key);
  }
  for (const std::string& k : gone) {
    int rc = tree.destroy(k.c_str());
    if (model.erase(k)) {
      ASSERT_GT(rc, 0) << k.substr(300);
    } else {
      ASSERT_EQ(rc, -1) << k.substr(300);
    }
  }
  ASSERT_TRUE(same_as_model(tree, model, 0));
  for (int i = 0; i < 6000; ++i) {
    snprintf(key, sizeof key, "%s%05d", pad.c_str(), i);
    ASSERT_EQ(tree.search(key) != nullptr, model.count(key) == 1) << i;
    if (i % 2) {
      tree[key] = -i;
      model[key] = -i;
    }
  }
  ASSERT_TRUE(same_as_model(tree, model, 0));
  for (int i = 1; i < 6000; i += 4) {
    snprintf(key, sizeof key, "%s%05d", pad.c_str(), i);
    ASSERT_GT(tree.destroy(key), 0);
    model.erase(key);
  }
  ASSERT_TRUE(same_as_model(tree, model, 0));
}

TEST(ZodBigTree, AbsentKeysAnswerMinusOneAtEveryDepth) {
  LongTree tree;
  char key[400];
  const std::string pad(300, 'd');
  for (int i = 0; i < 4000; ++i) {
    snprintf(key, sizeof key, "%s%05d", pad.c_str(), i * 3);
    tree.insert(key);
  }
  Shape shape;
  ASSERT_TRUE(check_node(tree.get_root_set(), nullptr, nullptr, 0, &shape));
  ASSERT_GE(shape.depth, 2);
  for (int i = 1; i < 12000; i += 3) {
    snprintf(key, sizeof key, "%s%05d", pad.c_str(), i);
    ASSERT_EQ(tree.destroy(key), -1) << i;
  }
  EXPECT_EQ(tree.destroy("a"), -1);
  EXPECT_EQ(tree.destroy("zzz"), -1);
}

TEST(ZodBigTree, EmptyingLeavesFreesThem) {
  LongTree tree;
  char key[400];
  const std::string pad(300, 'e');
  for (int i = 0; i < 2000; ++i) {
    snprintf(key, sizeof key, "%s%05d", pad.c_str(), i);
    tree.insert(key);
  }
  for (int i = 0; i < 2000; ++i) {
    snprintf(key, sizeof key, "%s%05d", pad.c_str(), i);
    ASSERT_GT(tree.destroy(key), 0) << i;
  }
  Model model = new_model();
  Shape shape;
  ASSERT_TRUE(same_as_model(tree, model, 0, &shape));
  // Only the leftmost path remains: one node per level.
  EXPECT_EQ(shape.nodes, shape.depth + 1);
}

// ---------------------------------------------------------------- walks

// A tree of several levels with values equal to their key's number.
void fill_numbered(LongTree* tree, Model* model, int n) {
  char key[400];
  const std::string pad(250, 'w');
  for (int i = 1; i <= n; ++i) {
    snprintf(key, sizeof key, "%s%05d", pad.c_str(), i);
    (*tree)[key] = i;
    (*model)[key] = i;
  }
}

TEST(ZodBigTree, WalksVisitInOrderAndSumEveryResult) {
  LongTree tree;
  Model model = new_model();
  fill_numbered(&tree, &model, 3000);
  ASSERT_FALSE(tree.get_root_set()->is_leaf());

  std::vector<std::string> up;
  VInt sum = tree.action([&](const char* k, long* v) {
    up.push_back(k);
    return -*v;
  });
  EXPECT_EQ(sum, -3000L * 3001 / 2);
  std::vector<std::string> expected;
  for (auto& [k, v] : model) expected.push_back(k);
  EXPECT_EQ(up, expected);

  std::vector<std::string> down;
  EXPECT_EQ(tree.back([&](const char* k, long*) {
    down.push_back(k);
    return -1L;
  }),
            -3001);
  EXPECT_EQ(down, std::vector<std::string>(expected.rbegin(), expected.rend()));

  LongTree::ConstActionFunc count = [](const char*, const long* v) { return *v > 1500 ? 1L : 0L; };
  EXPECT_EQ(tree.const_action(&count), 1500);
  EXPECT_EQ(tree.const_action(count), 1500);
}

TEST(ZodBigTree, FreeingWalksResetTheTree) {
  for (bool backwards : {false, true}) {
    LongTree tree;
    Model model = new_model();
    fill_numbered(&tree, &model, 3000);
    std::vector<std::string> seen;
    LongTree::ActionFunc fn = [&](const char* k, long*) {
      seen.push_back(k);
      return 1L;
    };
    VInt sum = backwards ? tree.back_remove(fn) : tree.remove(fn);
    EXPECT_EQ(sum, 3001);
    std::vector<std::string> expected;
    for (auto& [k, v] : model) expected.push_back(k);
    if (backwards) std::reverse(expected.begin(), expected.end());
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i)
      ASSERT_EQ(seen[i], expected[i]) << "entry " << i << (backwards ? " backwards" : "");
    ASSERT_TRUE(same_as_model(tree, new_model(), 0));
    EXPECT_TRUE(tree.get_root_set()->is_leaf());
  }
}

TEST(ZodBigTree, ResetKeepsNothingButTheEmptyKey) {
  LongTree tree;
  Model model = new_model();
  fill_numbered(&tree, &model, 2000);
  tree[""] = 9;
  std::string long_key(2000, 'z');
  tree.insert(long_key.c_str());
  EXPECT_EQ(tree.remove(), 0);
  EXPECT_EQ(tree.size(), 1);
  EXPECT_EQ(tree.get_memory_usage(), kNode);
  EXPECT_EQ(*tree.search(""), 0);
  ASSERT_TRUE(same_as_model(tree, new_model(), 0));
  tree["again"] = 1;
  EXPECT_EQ(tree.size(), 2);
}

TEST(ZodBigTree, WalkCounterSurvivesExceptions) {
  CountedTree tree;
  Model model = new_model();
  fill_numbered(&tree, &model, 100);
  int inside = -1;
  tree.action([&](const char*, long*) {
    inside = tree.actions();
    return 0L;
  });
  EXPECT_EQ(inside, 1);
  EXPECT_EQ(tree.actions(), 0);
  EXPECT_THROW(tree.action([](const char*, long* v) -> long {
    if (*v == 50) throw ZodException("stop");
    return 0;
  }),
               ZodException);
  EXPECT_EQ(tree.actions(), 0);
  EXPECT_THROW(tree.action([](const char*, long*) -> long { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(tree.actions(), 0);
  EXPECT_THROW(tree.action(LongTree::ActionFunc()), std::bad_function_call);
  EXPECT_EQ(tree.actions(), 0);
}

// A freeing walk cut short by its callback still leaves a sound, empty tree.
TEST(ZodBigTree, ThrowingFreeingWalkStillResets) {
  for (bool backwards : {false, true}) {
    LongTree tree;
    Model model = new_model();
    fill_numbered(&tree, &model, 3000);
    LongTree::ActionFunc fn = [](const char*, long* v) -> long {
      if (*v == 1700) throw ZodException("stop");
      return 0;
    };
    EXPECT_THROW(backwards ? tree.back_remove(fn) : tree.remove(fn), ZodException);
    ASSERT_TRUE(same_as_model(tree, new_model(), 0));
    tree["after"] = 1;
    EXPECT_EQ(tree.size(), 2);
  }
}

// Pointer values are freed by their owner through a freeing walk.
TEST(ZodBigTree, PointerValuesAreFreedByTheOwner) {
  ZodBigTree<char*> tree;
  char key[32];
  for (int i = 0; i < 5000; ++i) {
    snprintf(key, sizeof key, "name%05d", i);
    char** value = tree.insert(key);
    ASSERT_EQ(*value, nullptr);
    *value = strdup(key);
  }
  EXPECT_STREQ(*tree.search("name04711"), "name04711");
  VInt freed = tree.remove([](const char*, char** v) {
    long had = *v != nullptr;
    free(*v);
    return had;
  });
  EXPECT_EQ(freed, 5000);
  EXPECT_EQ(tree.size(), 1);
}

// ---------------------------------------------------------------- iterator

TEST(ZodBigTree, IteratorsRunBothWaysAcrossLeaves) {
  std::mt19937 rng(7);
  LongTree tree;
  Model model = new_model();
  for (int i = 0; i < 20000; ++i) {
    std::string key = random_key(rng);
    tree[key.c_str()] = i;
    model[key] = i;
  }
  Shape shape;
  ASSERT_TRUE(same_as_model(tree, model, long_key_bytes(model), &shape));
  ASSERT_GE(shape.depth, 2);
  LongTree::Iter back(&tree, true);
  for (auto e = model.rbegin(); e != model.rend(); ++e) {
    ASSERT_TRUE(back.more());
    ASSERT_EQ(e->first, back.key());
    ASSERT_EQ(e->second, *back.value());
    EXPECT_EQ(back.next(), e->first.empty() ? 0 : 1);
  }
  EXPECT_FALSE(back.more());
}

// A tree whose every level is full binary, built by hand to a chosen number
// of inner levels; every leaf holds the empty key.
class HandBuiltTree : public LongTree {
public:
  explicit HandBuiltTree(int inner_levels) {
    rootSet->root_split(build(inner_levels - 1), build(inner_levels - 1));
  }

private:
  LongSet* build(int inner_levels) {
    LongSet* node = new LongSet(1, &cmpFunc);
    if (inner_levels == 0) {
      node->root_init();
    } else {
      node->root_split(build(inner_levels - 1), build(inner_levels - 1));
    }
    return node;
  }
};

TEST(ZodBigTree, IteratorRefusesTreesDeeperThanItsStacks) {
  HandBuiltTree seven(7);
  for (bool backwards : {false, true}) {
    int entries = 0;
    for (LongTree::Iter it(&seven, backwards); it.more(); it.next()) ++entries;
    EXPECT_EQ(entries, 128);
  }
  HandBuiltTree eight(8);
  EXPECT_THROW(LongTree::Iter it(&eight), ZodException);
}

// ---------------------------------------------------------------- saved form

std::string saved_image(const LongTree& tree) {
  ZodFile counter;
  counter.scan();
  tree.save(&counter);
  std::string image(counter.get_pos(), '\x7f');
  ZodFile file;
  EXPECT_EQ(file.init_write(image.data(), image.size()), 0);
  EXPECT_EQ(tree.save(&file), 0);
  EXPECT_EQ(file.get_pos(), (Huge)image.size());
  file.close();
  return image;
}

enum class Mode { kStream, kBuffer, kMapped };

const char* mode_name(Mode m) {
  return m == Mode::kStream ? "stream" : m == Mode::kBuffer ? "buffer" : "mapped";
}

constexpr VInt kOpenFailed = -1000;

// Reads `image` into `tree` through the given mode; the read's result, or
// kOpenFailed when the file cannot be opened or mapped.
VInt read_image(LongTree* tree, const std::string& image, Mode mode, bool* fully = nullptr) {
  ZodFile file;
  std::string path;
  if (mode == Mode::kBuffer) {
    file.init_read(image.data(), image.size());
  } else {
    path = temp_path(mode_name(mode));
    spit(path, image);
    int rc = mode == Mode::kStream ? file.prep(path.c_str(), nullptr) : file.map(path.c_str());
    if (rc < 0) {
      remove(path.c_str());
      return kOpenFailed;
    }
  }
  VInt rc = tree->read(&file);
  if (fully) *fully = file.is_fully_read();
  file.close();
  if (!path.empty()) remove(path.c_str());
  return rc;
}

// Overwrites the 4 bytes at `offset` with `value`.
std::string with_int(std::string image, size_t offset, int value) {
  memcpy(image.data() + offset, &value, 4);
  return image;
}

TEST(ZodBigTree, SavedFormIsByteExact) {
  LongTree tree;
  tree["b"] = 2;
  tree["a"] = 1;
  std::string image = saved_image(tree);
  std::string expected;
  auto put4 = [&](int v) { expected.append(reinterpret_cast<const char*>(&v), 4); };
  auto put8 = [&](long v) { expected.append(reinterpret_cast<const char*>(&v), 8); };
  auto pad8 = [&] { expected.resize((expected.size() + 7) & ~size_t(7), '\0'); };
  put4(3);
  put4(1);
  expected.append(1, '\0');
  pad8();
  put8(0);
  for (auto [k, v] : {std::pair<const char*, long>{"a", 1}, {"b", 2}}) {
    put4(2);
    pad8();
    expected.append(k, 2);
    pad8();
    put8(v);
  }
  EXPECT_EQ(image, expected);
  EXPECT_EQ(image.size(), 72u);

  std::string fresh = saved_image(LongTree());
  EXPECT_EQ(fresh, with_int(expected.substr(0, 24), 0, 1));

  // The file writer gives the same bytes.
  std::string path = temp_path("exact");
  {
    ZodFile file;
    ASSERT_EQ(file.build(path.c_str(), nullptr), 0);
    EXPECT_EQ(tree.save(&file), 0);
    file.close();
  }
  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string from_file(200, '\0');
  from_file.resize(fread(from_file.data(), 1, from_file.size(), f));
  fclose(f);
  remove(path.c_str());
  EXPECT_EQ(from_file, expected);
}

TEST(ZodBigTree, RoundTripsThroughEveryMode) {
  std::mt19937 rng(99);
  LongTree source;
  Model model = new_model();
  for (int i = 0; i < 6000; ++i) {
    std::string key = random_key(rng);
    long v = (long)rng() - (1L << 31) + ((long)rng() << 32);
    source[key.c_str()] = v;
    model[key] = v;
  }
  source[""] = -5;
  model[""] = -5;
  std::string image = saved_image(source);
  Huge long_bytes = long_key_bytes(model);
  for (Mode mode : {Mode::kStream, Mode::kBuffer, Mode::kMapped}) {
    LongTree copy;
    bool fully = false;
    EXPECT_EQ(read_image(&copy, image, mode, &fully), 0) << mode_name(mode);
    EXPECT_TRUE(fully) << mode_name(mode);
    EXPECT_TRUE(same_as_model(copy, model, long_bytes)) << mode_name(mode);
  }
}

TEST(ZodBigTree, ReadAddsToTheEntriesPresent) {
  LongTree saved;
  saved["a"] = 1;
  saved["b"] = 2;
  saved[""] = 3;
  std::string image = saved_image(saved);
  for (Mode mode : {Mode::kStream, Mode::kBuffer, Mode::kMapped}) {
    LongTree tree;
    tree["b"] = 20;
    tree["c"] = 30;
    ASSERT_EQ(read_image(&tree, image, mode), 0) << mode_name(mode);
    Model expected{{"", 3}, {"a", 1}, {"b", 2}, {"c", 30}};
    EXPECT_TRUE(same_as_model(tree, expected, 0)) << mode_name(mode);
  }
}

// Every cut of an image fails cleanly with one failure line, keeping only
// entries read before the cut.
TEST(ZodBigTree, TruncatedImagesFail) {
  LongTree source;
  Model model = new_model();
  const std::string long_key(1200, 'k');
  for (const char* k : {"alpha", "beta", "gamma", "delta", long_key.c_str(), "zeta"}) {
    source[k] = (long)strlen(k);
    model[k] = (long)strlen(k);
  }
  std::string image = saved_image(source);
  for (Mode mode : {Mode::kBuffer, Mode::kStream, Mode::kMapped}) {
    for (size_t cut = 0; cut < image.size(); ++cut) {
      // Streams and mappings cost a file each: every byte near the ends of
      // the fields, a sample inside the long key.
      if (mode != Mode::kBuffer && cut % 8 > 1 && cut % 97 != 0) continue;
      ScopedCollect collect;
      LongTree tree;
      VInt rc = read_image(&tree, image.substr(0, cut), mode);
      if (mode == Mode::kMapped && cut == 0) {
        EXPECT_EQ(rc, kOpenFailed);  // an empty file cannot be mapped
        continue;
      }
      ASSERT_LT(rc, 0) << mode_name(mode) << " cut at " << cut;
      ASSERT_NE(rc, kOpenFailed) << mode_name(mode) << " cut at " << cut;
      EXPECT_EQ(collect.collect.texts.size(), 1u) << mode_name(mode) << " cut at " << cut;
      int kept = 0;
      for (auto& [k, v] : model) {
        long* found = tree.search(k.c_str());
        if (found && !k.empty()) {
          EXPECT_EQ(*found, v);
          ++kept;
        }
      }
      EXPECT_LT(kept, (int)model.size() - 1);
    }
  }
}

TEST(ZodBigTree, CorruptImagesFail) {
  LongTree source;
  source["a"] = 1;
  source["b"] = 2;
  // Offsets in the 72-byte image: count 0; lengths 4, 24, 48; key bytes 8,
  // 32, 56; values 16, 40, 64.
  const std::string image = saved_image(source);
  ASSERT_EQ(image.size(), 72u);
  std::string no_nul = image;
  no_nul[33] = 'x';
  std::string inner_nul = with_int(image, 24, 8);  // "a" and its padding as one key
  struct Case {
    const char* name;
    std::string bytes;
    int kept;  // keys other than the empty one read before the fault
    int code;
  };
  const Case cases[] = {
      {"null key", with_int(image, 24, 0), 0, -3},
      {"negative key length", with_int(image, 48, -8), 1, -3},
      {"huge key length", with_int(image, 24, 0x7fffffff), 0, -3},
      {"key length past the end", with_int(image, 48, 40), 1, -3},
      {"missing NUL", no_nul, 0, -4},
      {"NUL inside the key", inner_nul, 0, -5},
      {"negative count", with_int(image, 0, -1), 0, -2},
      {"huge count", with_int(image, 0, 0x7fffffff), 0, -2},
      {"count one too high", with_int(image, 0, 4), 2, 0},
  };
  for (const Case& c : cases) {
    for (Mode mode : {Mode::kBuffer, Mode::kStream, Mode::kMapped}) {
      ScopedCollect collect;
      LongTree tree;
      VInt rc = read_image(&tree, c.bytes, mode);
      EXPECT_LT(rc, 0) << c.name << " " << mode_name(mode);
      EXPECT_NE(rc, kOpenFailed) << c.name << " " << mode_name(mode);
      ASSERT_EQ(collect.collect.texts.size(), 1u) << c.name << " " << mode_name(mode);
      if (c.code) {
        EXPECT_NE(collect.collect.texts[0].find("error code " + std::to_string(c.code)),
                  std::string::npos)
            << c.name << " " << mode_name(mode) << ": " << collect.collect.texts[0];
      }
      EXPECT_EQ(tree.size(), 1 + c.kept) << c.name << " " << mode_name(mode);
    }
  }
}

// Random damage never crashes a read; whatever it accepts is a sound tree.
TEST(ZodBigTree, DamagedImagesNeverCrash) {
  std::mt19937 rng(31337);
  LongTree source;
  for (int i = 0; i < 40; ++i) source[random_key(rng).substr(0, 40).c_str()] = i;
  const std::string image = saved_image(source);
  ScopedCollect collect;
  for (int round = 0; round < 400; ++round) {
    std::string bytes = image;
    int flips = 1 + rng() % 4;
    for (int i = 0; i < flips; ++i) bytes[rng() % bytes.size()] = (char)rng();
    Mode mode = round % 10 == 0 ? Mode::kStream : Mode::kBuffer;
    LongTree tree;
    VInt rc = read_image(&tree, bytes, mode);
    ASSERT_NE(rc, kOpenFailed);
    if (rc == 0) {
      Shape shape;
      ASSERT_TRUE(check_node(tree.get_root_set(), nullptr, nullptr, 0, &shape)) << round;
    }
  }
}

}  // namespace
