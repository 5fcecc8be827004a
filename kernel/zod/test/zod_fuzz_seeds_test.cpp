// Seeds of the fuzz targets in fuzz/, made by the library's own writers: each
// seed must read back cleanly through its reader. With the environment
// variable ZANDREL_WRITE_SEEDS naming a directory, the seeds are also written
// there as <dir>/<target>/seed-<n> (how fuzz/corpus is refreshed after a
// format change).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_bit.h"
#include "kernel/zod/zod_bounded_set.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_huffman.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_trie.h"

namespace {

using zod_test::slurp;
using zod_test::TempDir;

using zod_test::image_of;

// Writes the seeds of one target when ZANDREL_WRITE_SEEDS is set.
void keep(const std::string& target, const std::vector<std::string>& seeds) {
  const char* root = getenv("ZANDREL_WRITE_SEEDS");
  if (root == nullptr || *root == 0) return;
  std::string dir = std::string(root) + "/" + target;
  mkdir(root, 0777);
  mkdir(dir.c_str(), 0777);
  for (size_t i = 0; i < seeds.size(); ++i)
    zod_test::spit(dir + "/seed-" + std::to_string(i), seeds[i]);
}

// Reads `image` from a buffer with `read`, which must succeed and leave
// nothing over.
void expect_reads(const std::string& image, const std::function<bool(ZodFile*)>& read) {
  ZodFile in;
  ASSERT_EQ(in.init_read(image.data(), (VInt)image.size()), 0);
  EXPECT_TRUE(read(&in));
  EXPECT_TRUE(in.is_fully_read());
}

TEST(FuzzSeeds, BigTree) {
  std::vector<std::string> seeds;
  for (int keys : {0, 3, 120}) {
    ZodBigTree<long> tree;
    for (int i = 0; i < keys; ++i) *tree.insert(("key" + std::to_string(i * 7919 % 1000)).c_str()) = i - 5;
    if (keys == 3) *tree.insert(std::string(40, 'x').c_str()) = -1;
    seeds.push_back(image_of([&](ZodFile* f) { tree.save(f); }));
    ZodBigTree<long> back;
    expect_reads(seeds.back(), [&](ZodFile* f) { return back.read(f) == 0 && back.size() == tree.size(); });
  }
  keep("bigtree", seeds);
}

TEST(FuzzSeeds, Bits) {
  std::vector<std::string> seeds;
  for (int width : {1, 5, 8, 13, 64}) {
    ZodBits bits;
    ASSERT_EQ(bits.prepare(width, 40), 0);
    for (int i = 0; i < 40; ++i) bits.set(i, (Mask)(i * 37));
    seeds.push_back(image_of([&](ZodFile* f) { bits.save(f); }));
    ZodBits back;
    expect_reads(seeds.back(), [&](ZodFile* f) { return back.read(f) == 40; });
  }
  ZodFlags flags;
  flags.init(100);
  for (int i = 0; i < 100; i += 3) flags.set(i);
  seeds.push_back(image_of([&](ZodFile* f) { flags.save(f); }));
  for (const std::vector<Large>& keys :
       std::vector<std::vector<Large>>{{2, 3, 4, 5, 6, 20, 21, 22, 40}, {10, 1000, 100000}}) {
    BlockIndex index;
    for (Large k : keys) ASSERT_EQ(index.in_order_count(k), 0);
    index.prepare();
    for (Large k : keys) ASSERT_GE(index.in_order_insert(k), 0);
    index.finish();
    seeds.push_back(image_of([&](ZodFile* f) { index.save(f); }));
    BlockIndex back;
    expect_reads(seeds.back(), [&](ZodFile* f) { return back.read(f) == 0; });
  }
  keep("bit", seeds);
}

TEST(FuzzSeeds, IdMap) {
  std::vector<std::string> seeds;
  // Dense, sparse and mixed layouts, one with the reverse mapping.
  const std::vector<std::map<Large, std::vector<Large>>> models = {
      {{0, {1, 2}}, {1, {3}}, {2, {4, 5, 6}}, {3, {7}}},
      {{5, {1, 9}}, {400, {2}}, {900, {3, 4}}},
      {{0, {10}}, {1, {11}}, {2, {12}}, {3, {13, 14}}, {4, {15}}},
  };
  for (size_t m = 0; m < models.size(); ++m) {
    ZodBulk pool(1000);
    Large num_keys = models[m].rbegin()->first + 1;
    std::vector<ZodBulk::List*> lists(num_keys, nullptr);
    for (const auto& [key, ids] : models[m]) {
      lists[key] = pool.get((int)ids.size());
      std::copy(ids.begin(), ids.end(), lists[key]->array);
    }
    ZodIdMap map;
    ASSERT_EQ(map.build(num_keys, lists.data(), nullptr), 0);
    if (m != 1) {
      ASSERT_EQ(map.build_reverse(), 0);
    }
    seeds.push_back(image_of([&](ZodFile* f) { map.save(f); }));
    ZodIdMap back;
    expect_reads(seeds.back(), [&](ZodFile* f) { return back.read(f) == 0 && back.numKeys == num_keys; });
  }
  keep("idmap", seeds);
}

TEST(FuzzSeeds, Huffman) {
  std::vector<std::string> seeds;
  const std::vector<std::map<Bit, VInt>> tables = {
      {{7, 1}},
      {{1, 5}, {2, 3}, {3, 1}, {4, 1}},
      {{10, 1}, {11, 1}, {12, 2}, {13, 3}, {14, 5}, {15, 8}, {16, 13}, {17, 21}, {18, 34}, {19, 55},
       {20, 89}, {21, 144}, {22, 233}},
  };
  for (const auto& freqs : tables) {
    HuffmanStat stat;
    for (const auto& [symbol, freq] : freqs) stat.insert(symbol, freq);
    HuffmanTree tree;
    ASSERT_GE(tree.make(&stat), 0);
    std::string image = image_of([&](ZodFile* f) { tree.save(f); });
    HuffmanTree back;
    expect_reads(image, [&](ZodFile* f) { return back.read(f) == 0; });
    // The tree, then some symbols coded with it.
    std::vector<uint8_t> bits(256, 0);
    BitStream out(bits.data());
    for (const auto& [symbol, freq] : freqs) ASSERT_GE(out.put(&tree, symbol), 0);
    VInt used = out.end();
    seeds.push_back(image + std::string(reinterpret_cast<const char*>(bits.data()), (size_t)used));
  }
  keep("huffman", seeds);
}

TEST(FuzzSeeds, SavedTrie) {
  std::vector<std::string> seeds;
  const std::vector<std::vector<std::pair<const char*, const char*>>> tries = {
      {},
      {{"a", "1"}},
      {{"street", "str"}, {"strasse", "str"}, {"road", "rd"}, {"ro", ""}, {"avenue", "ave"}},
  };
  for (size_t t = 0; t < tries.size(); ++t) {
    ZodStringTrie trie;
    for (const auto& [key, value] : tries[t]) ASSERT_EQ(trie.insert(key, value), 0);
    if (t == 2) trie.sort();
    VInt size = trie.size();
    std::string image((size_t)size, '\0');
    ASSERT_EQ(trie.collect(image.data(), size), size);
    ZodStringTrie back;
    EXPECT_GE(back.read_with_magic(image.data(), image.size()), 0);
    seeds.push_back(image);
  }
  keep("wrap", seeds);
}

TEST(FuzzSeeds, FileScripts) {
  // A script of (operation, argument) pairs and the image it reads; the
  // operation numbers are those of fuzz/file_fuzz.cpp.
  enum { BOOL = 0, CHAR = 1, SMALL = 2, INT = 3, HUGE_ = 6, DOUBLE = 8, STRING = 10,
         PREVIEW = 12, MAGIC = 13, READ = 14, ARR = 17, FULL = 18, LINE = 19 };
  std::vector<std::string> seeds;
  auto seed = [&](const std::vector<uint8_t>& script, const std::string& image) {
    ASSERT_LT(script.size(), 256u);
    seeds.push_back(std::string(1, (char)script.size()) + std::string(script.begin(), script.end()) + image);
  };
  Large ids[3] = {1, 2, 3};
  std::string typed = image_of([&](ZodFile* f) {
    f->put_bool(true);
    f->put_char('x');
    f->put_small(513);
    f->put_int(-7);
    f->put_huge((Huge)1 << 40);
    f->put_double(0.25);
    f->put_string("text");
    f->put_string(nullptr);
    f->put_magic("IDMAP");
    f->put_arr(3, ids);
    f->write(5, "bytes", 1);
  });
  seed({BOOL, 0, CHAR, 0, SMALL, 0, PREVIEW, 0, INT, 0, HUGE_, 0, DOUBLE, 0, STRING, 0, STRING, 0, MAGIC, 0,
        ARR, 3 << 2, READ, 5 << 2, FULL, 0},
       typed);
  seed({INT, 0, INT, 0, HUGE_, 0, STRING, 0, FULL, 0}, typed);
  std::string lines = "first line\r\nsecond\n\nthird\rlast";
  seed({LINE, 1, LINE, 1, LINE, 1, LINE, 1, LINE, 1, LINE, 0}, lines);
  // Reads past the end of a short image.
  seed({HUGE_, 0, HUGE_, 0, READ, 40 << 2}, typed.substr(0, 12));
  keep("file", seeds);
}

TEST(FuzzSeeds, OptionStrings) {
  ZodOptionsParser parser;
  parser.add_flag_option("v", "a flag");
  parser.add_int_option("n", 7, "an integer");
  parser.add_float_option("f", 0.5f, "a float");
  parser.add_double_option("d", -2.25, "a double");
  parser.add_char_option("c", '{', "a character");
  parser.add_string_option("s", "word", "a string");
  const char* defaults = parser.get_defaults_string();
  ASSERT_NE(defaults, nullptr);
  std::vector<std::string> seeds = {std::string("{") + defaults, std::string("x-v -n 12 -s {a {nested} b} -c {\\}}"),
                                    std::string("--S {\\{} -d 1e300 -f nan -")};
  for (const std::string& s : seeds) EXPECT_EQ(parser.parse(s.c_str() + 1, nullptr), 0) << s;
  keep("options", seeds);
}

TEST(FuzzSeeds, TextLines) {
  std::vector<std::string> seeds;
  // Files written through ZodFile::put_line, with the options byte first.
  const std::vector<std::vector<const char*>> files = {
      {"alpha", "", "beta gamma", "# comment", "delta"},
      {"0\t", "3\tkey", "12\tother key"},
  };
  TempDir dir;
  int options = 0;
  for (const auto& lines : files) {
    std::string path = dir.next_file(".txt");
    ZodFile out;
    ASSERT_EQ(out.build(path.c_str(), nullptr), 0);
    for (const char* line : lines) out.put_line(line);
    out.close();
    for (int skip = 0; skip < 2; ++skip) seeds.push_back(std::string(1, (char)(options++ * 10 + skip)) + slurp(path));
  }
  seeds.push_back(std::string("\x05", 1) + "crlf\r\nlines\r\n\r\nand a lone cr\rend");
  keep("input", seeds);
}

TEST(FuzzSeeds, SpillFiles) {
  TempDir dir;
  std::string prefix = dir.file("set");
  ZodBoundedSet set(prefix.c_str(), 0);
  const std::vector<std::vector<const char*>> rounds = {{"b", "a", "c\nwith line end"}, {"a", "back\\slash", "d"}};
  for (const auto& keys : rounds) {
    for (const char* key : keys) ASSERT_EQ(set.update(key, 2), 0);
    ASSERT_EQ(set.flush(), 0);
  }
  std::string seed(1, (char)(set.get_num_files() - 1));
  for (int n = 0; n < set.get_num_files(); ++n) {
    ZodAttach at;
    if (n > 0) seed += "\xff\xfe\xfd\xfc";
    seed += slurp(ZodBoundedSet::spill_name(prefix.c_str(), n, &at));
  }
  EXPECT_EQ(set.exact_size(), 6);
  keep("bounded_set", {seed});
}

}  // namespace
