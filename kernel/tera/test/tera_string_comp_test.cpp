// StringComp and StringStats: code sizes of a small set, coding round trips
// of random strings (empty, null, multi-byte), the "COMP" section and its
// refusal of short or corrupt images.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/tera/tera_string_comp.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_huffman.h"
#include "kernel/zod/zod_report.h"

namespace {

// Silences the failure lines that corrupt images are expected to print.
class QuietReporter {
public:
  QuietReporter() : previous(ZodReporter::use_default()) { ZodReporter::clear_default(); }
  ~QuietReporter() { previous->set_as_default(); }

private:
  ZodReporter* previous;
};

std::unique_ptr<StringComp> comp_of(const std::vector<const char*>& strings) {
  StringStats stats;
  for (const char* s : strings)
    stats.insert(s);
  return std::unique_ptr<StringComp>(stats.make(ZodReporter::null()));
}

// A mix of plain, empty and multi-byte strings over a small alphabet.
std::vector<std::string> random_strings(std::mt19937& rng, int n) {
  static const char* pieces[] = {"a", "b", "c", " ", "\xC3\xA4", "\xE2\x82\xAC", "z", "\xF0\x9F\x98\x80"};
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    std::string s;
    int len = (int)(rng() % 9);
    for (int k = 0; k < len; ++k)
      s += pieces[rng() % 8];
    out.push_back(s);
  }
  return out;
}

std::string image_of(const StringComp& comp) {
  ZodFile counter;
  counter.scan();
  comp.save(&counter);
  std::string buffer((size_t)counter.get_pos(), '\0');
  ZodFile out;
  out.init_write(buffer.data(), (Huge)buffer.size());
  EXPECT_EQ(comp.save(&out), 0);
  return buffer;
}

VInt read_image(StringComp* comp, const std::string& image) {
  ZodFile in;
  in.init_read(image.data(), (VInt)image.size());
  return comp->read(&in);
}

TEST(StringComp, CodeSizesAndSlotsOfThreeStrings) {
  // Lengths 2, 2, 1 and the added 0 cost 6 bits; after the blank 'a' twice
  // and 'b' once cost 3; after 'a' only 'b' follows, a code of no bits.
  auto comp = comp_of({"ab", "ab", "b"});
  ASSERT_NE(comp, nullptr);
  EXPECT_EQ(comp->compSize, 9);
  EXPECT_EQ(comp->numTrees, 256);
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(comp->tokenTree[i] != nullptr, i == ' ' || i == 'a') << i;
}

TEST(StringComp, SaveWritesAFlagPerSlot) {
  auto comp = comp_of({"ab", "ab", "b"});
  std::string image = image_of(*comp);
  // The flags follow the length tree: skip it, then count.
  ZodFile in;
  in.init_read(image.data(), (VInt)image.size());
  EXPECT_EQ(in.get_magic("COMP"), 0);
  EXPECT_EQ(in.get_int(), 256);
  EXPECT_EQ(in.get_vint(), 9);
  HuffmanTree lengths;
  ASSERT_EQ(lengths.read(&in), 0);
  int ones = 0;
  for (int i = 0; i < 256; ++i) {
    int flag = in.get_int();
    ASSERT_TRUE(flag == 0 || flag == 1);
    if (flag == 1) {
      ++ones;
      HuffmanTree t;
      ASSERT_EQ(t.read(&in), 0);
    }
  }
  EXPECT_EQ(ones, 2);
  EXPECT_TRUE(in.is_fully_read());
  StringComp back;
  EXPECT_EQ(read_image(&back, image), 0);
  EXPECT_EQ(back.compSize, 9);
}

TEST(StringComp, EmptyAndNullStrings) {
  auto comp = comp_of({"ab", "", nullptr});
  char buf[64] = {};
  // The empty string is its length code alone.
  Bit code;
  int bits = comp->lengthTree->search(0, &code);
  EXPECT_EQ(comp->code("", 0, buf), (bits + 7) / 8);
  ZodAttach at;
  VInt consumed = -1;
  char* s = comp->decode(buf, nullptr, &at, &consumed);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "");
  const char* three[] = {"ab", nullptr, ""};
  VInt w = comp->code(3, three, buf);
  ASSERT_GT(w, 0);
  char* back[3];
  EXPECT_EQ(comp->decode(buf, 3, back, &at, buf + w), w);
  EXPECT_STREQ(back[0], "ab");
  EXPECT_EQ(back[1], nullptr);
  EXPECT_STREQ(back[2], "");

  // Without a counted null string, a null cannot be coded.
  QuietReporter quiet;
  auto plain = comp_of({"ab"});
  EXPECT_EQ(plain->code(3, three, buf), -1);
  // Nor can a length that was never counted.
  EXPECT_EQ(plain->code("abc", 3, buf), -1);
}

TEST(StringComp, RandomStringsRoundTrip) {
  std::mt19937 rng(7);
  for (int round = 0; round < 5; ++round) {
    std::vector<std::string> words = random_strings(rng, 300);
    StringStats stats;
    for (const auto& w : words)
      stats.insert(w.c_str());
    stats.insert(nullptr);
    std::unique_ptr<StringComp> comp(stats.make(ZodReporter::null()));
    ASSERT_NE(comp, nullptr);
    std::vector<char> buf(64 * 1024);
    ZodAttach at;
    // One string per stream.
    for (const auto& w : words) {
      VInt n = comp->code(w.c_str(), (VInt)w.size(), buf.data());
      ASSERT_GT(n, 0);
      VInt consumed = 0;
      char* s = comp->decode(buf.data(), nullptr, &at, &consumed, buf.data() + n);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(std::string(s), w);
      EXPECT_EQ(consumed, n);
      EXPECT_EQ(comp->length(buf.data()), (VInt)w.size());
    }
    // All strings, with nulls between, in one caller's stream.
    std::vector<const char*> all;
    for (const auto& w : words) {
      all.push_back(w.c_str());
      all.push_back(nullptr);
    }
    BitStream out(reinterpret_cast<uint8_t*>(buf.data()));
    for (const char* s : all) {
      if (s == nullptr) {
        ASSERT_GE(out.put(comp->lengthTree, (Bit)-1), 0);
      } else {
        ASSERT_EQ(comp->code(s, (VInt)strlen(s), &out), 0);
      }
    }
    VInt total = out.end();
    BitSource in(reinterpret_cast<const uint8_t*>(buf.data()), 0);
    BitSource skipper(reinterpret_cast<const uint8_t*>(buf.data()), 0);
    for (const char* s : all) {
      char* got = nullptr;
      VInt len = comp->decode(&in, &got, &at, buf.data() + total);
      VInt skipped = comp->skip(&skipper, buf.data() + total);
      if (s == nullptr) {
        EXPECT_EQ(len, -1);
        EXPECT_EQ(got, nullptr);
        EXPECT_EQ(skipped, -1);
      } else {
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, s);
        EXPECT_EQ(skipped, (VInt)strlen(s));
      }
    }
    // The block coder gives the same stream.
    std::vector<char> block(buf.size());
    EXPECT_EQ(comp->code((int)all.size(), all.data(), block.data()), total);
    EXPECT_EQ(memcmp(block.data(), buf.data(), (size_t)total), 0);
    at.release();
  }
}

TEST(StringComp, RandomStringsFollowTheModel) {
  std::vector<const char*> words = {"", "abc", "abd", "bcd", "a"};
  auto comp = comp_of(words);
  srand(3);
  ZodAttach at;
  char buf[16];
  for (int i = 0; i < 200; ++i) {
    VInt len = comp->random(buf);
    ASSERT_GT(len, 0);
    ASSERT_LE(len, 3);
    EXPECT_EQ((VInt)strlen(buf), len);
    for (VInt k = 0; k < len; ++k)
      EXPECT_TRUE(buf[k] >= 'a' && buf[k] <= 'd');
    char* s = comp->random(&at);
    ASSERT_NE(s, nullptr);
    EXPECT_GT(strlen(s), 0u);
  }
  // A model of empty strings only has nothing to draw.
  auto empty = comp_of({"", ""});
  EXPECT_EQ(empty->random(buf), -1);
  EXPECT_EQ(empty->random(&at), nullptr);
}

TEST(StringComp, PrintListsLengthsAndSlots) {
  struct Capture : ZodReporter {
    std::string text;
    int report_func(const char* t) override {
      text += t;
      return 0;
    }
  } rep;
  auto comp = comp_of({"ab", "ab", "b"});
  EXPECT_EQ(comp->print(&rep), 0);
  EXPECT_EQ(rep.text.rfind("STRING_LENGTHS\n", 0), 0u);
  EXPECT_NE(rep.text.find("TOKEN\t' '\n"), std::string::npos);
  EXPECT_NE(rep.text.find("TOKEN\t'a'\n"), std::string::npos);
  EXPECT_EQ(rep.text.find("TOKEN\t'b'\n"), std::string::npos);
}

TEST(StringComp, ReadRefusesShortAndCorruptImages) {
  QuietReporter quiet;
  std::mt19937 rng(11);
  std::vector<std::string> words = random_strings(rng, 100);
  StringStats stats;
  for (const auto& w : words)
    stats.insert(w.c_str());
  std::unique_ptr<StringComp> comp(stats.make(ZodReporter::null()));
  std::string image = image_of(*comp);
  for (size_t cut = 0; cut < image.size(); cut += 1 + cut / 64) {
    StringComp back;
    EXPECT_EQ(read_image(&back, image.substr(0, cut)), -1) << cut;
    EXPECT_EQ(back.lengthTree, nullptr);
  }
  // Flipped bytes: a clean failure or a compressor that codes without harm.
  ZodAttach at;
  for (int trial = 0; trial < 400; ++trial) {
    std::string bad = image;
    size_t pos = rng() % bad.size();
    bad[pos] = (char)(bad[pos] ^ (1 << (rng() % 8)));
    StringComp back;
    if (read_image(&back, bad) < 0)
      continue;
    std::vector<char> buf(4096 + 64, 0);
    for (int k = 0; k < 4096; ++k)
      buf[k] = (char)rng();
    VInt consumed = 0;
    back.decode(buf.data(), nullptr, &at, &consumed, buf.data() + 4096);
    char* four[4];
    back.decode(buf.data(), 4, four, &at, buf.data() + 4096);
    at.release();
  }
}

TEST(StringComp, ReadRefusesLengthsBeyondTheBound) {
  QuietReporter quiet;
  // A length tree whose one symbol is far beyond MAX_LENGTH.
  HuffmanStat lengths;
  lengths.insert((Bit)(StringComp::MAX_LENGTH + 1), 1);
  HuffmanTree tree;
  ASSERT_GE(tree.make(&lengths), 0);
  std::string image(1 << 12, '\0');
  ZodFile out;
  out.init_write(image.data(), (Huge)image.size());
  out.put_magic("COMP");
  out.put_int(1);
  out.put_vint(0);
  tree.save(&out);
  out.put_int(0);
  image.resize((size_t)out.get_pos());
  StringComp back;
  EXPECT_EQ(read_image(&back, image), -1);
  // More slots than bytes are refused too.
  std::string wide = image;
  int slots = 257;
  memcpy(wide.data() + 4, &slots, 4);
  EXPECT_EQ(read_image(&back, wide), -1);
  // The same layout with a sane length reads.
  HuffmanStat ok;
  ok.insert(3, 1);
  ASSERT_GE(tree.make(&ok), 0);
  std::string good(1 << 12, '\0');
  ZodFile out2;
  out2.init_write(good.data(), (Huge)good.size());
  out2.put_magic("COMP");
  out2.put_int(1);
  out2.put_vint(0);
  tree.save(&out2);
  out2.put_int(0);
  good.resize((size_t)out2.get_pos());
  EXPECT_EQ(read_image(&back, good), 0);
  // Decoding needs the tree of the blank, which this compressor lacks.
  ZodAttach at;
  char zero[16] = {};
  EXPECT_EQ(back.decode(zero, nullptr, &at, nullptr, zero + 1), nullptr);
}

// Seeds of fuzz/string_comp: saved compressors followed by coded bytes. With
// ZANDREL_WRITE_SEEDS naming a directory they are written to
// <dir>/string_comp/seed-<n>.
TEST(StringCompSeeds, WrittenCompressorsReadBack) {
  std::mt19937 rng(5);
  std::vector<std::string> seeds;
  for (int k = 0; k < 3; ++k) {
    std::vector<std::string> words = random_strings(rng, 20 + 40 * k);
    StringStats stats;
    for (const auto& w : words)
      stats.insert(w.c_str());
    if (k == 1)
      stats.insert(nullptr);
    std::unique_ptr<StringComp> comp(stats.make(ZodReporter::null()));
    std::string image = image_of(*comp);
    StringComp back;
    ASSERT_EQ(read_image(&back, image), 0);
    std::vector<char> buf(4096);
    std::vector<const char*> ptrs;
    for (const auto& w : words)
      ptrs.push_back(w.c_str());
    VInt n = comp->code((int)ptrs.size(), ptrs.data(), buf.data());
    ASSERT_GT(n, 0);
    seeds.push_back(image + std::string(buf.data(), (size_t)n));
  }
  const char* root = getenv("ZANDREL_WRITE_SEEDS");
  if (root == nullptr || *root == 0)
    return;
  std::string target = std::string(root) + "/string_comp";
  mkdir(root, 0777);
  mkdir(target.c_str(), 0777);
  for (size_t i = 0; i < seeds.size(); ++i) {
    FILE* f = fopen((target + "/seed-" + std::to_string(i)).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(seeds[i].data(), 1, seeds[i].size(), f);
    fclose(f);
  }
}

}  // namespace

// A tree made from nothing decodes its placeholder symbol but codes nothing;
// a read compressor holding one could decode what it cannot code back.
TEST(StringComp, ReadRefusesTreesWithoutCodes) {
  QuietReporter quiet;
  HuffmanStat none;
  HuffmanTree empty;
  ASSERT_GE(empty.make(&none), 0);
  ASSERT_EQ(empty.numCodes, 0);
  HuffmanStat some;
  some.insert(1, 1);
  some.insert(2, 1);
  HuffmanTree lengths;
  ASSERT_GE(lengths.make(&some), 0);
  auto image_with = [](const HuffmanTree& length_tree, const HuffmanTree* blank_tree) {
    std::string image(1 << 12, '\0');
    ZodFile out;
    out.init_write(image.data(), (Huge)image.size());
    out.put_magic("COMP");
    out.put_int(StringComp::NUM_SLOTS);
    out.put_vint(0);
    length_tree.save(&out);
    for (int i = 0; i < StringComp::NUM_SLOTS; ++i) {
      bool has = i == ' ' && blank_tree != nullptr;
      out.put_int(has ? 1 : 0);
      if (has)
        blank_tree->save(&out);
    }
    image.resize((size_t)out.get_pos());
    return image;
  };
  StringComp back;
  EXPECT_EQ(read_image(&back, image_with(empty, nullptr)), -1);
  EXPECT_EQ(back.lengthTree, nullptr);
  EXPECT_EQ(read_image(&back, image_with(lengths, &empty)), -1);
  EXPECT_EQ(back.lengthTree, nullptr);
  EXPECT_EQ(read_image(&back, image_with(lengths, nullptr)), 0);
}

// A code whose bits run past the end fails, so bytes behind the end never
// change an answer; a stream that ends exactly at its end decodes.
TEST(StringComp, CodesRunningPastTheEndFail) {
  std::unique_ptr<StringComp> comp = comp_of({"abcabcabc", "cab", "", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"});
  ASSERT_NE(comp, nullptr);
  const char* s = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
  std::vector<char> bytes(64, 0);
  VInt n = comp->code(s, (VInt)strlen(s), bytes.data());
  ASSERT_GT(n, 1);
  ZodAttach at;
  char* whole = comp->decode(bytes.data(), nullptr, &at, nullptr, bytes.data() + n);
  ASSERT_NE(whole, nullptr);
  EXPECT_STREQ(whole, s);
  const char* end = bytes.data() + n - 1;
  for (char behind : {bytes[(size_t)n - 1], '\0', '\xFF'}) {
    bytes[(size_t)n - 1] = behind;
    EXPECT_EQ(comp->decode(bytes.data(), nullptr, &at, nullptr, end), nullptr);
    char* one = nullptr;
    EXPECT_EQ(comp->decode(bytes.data(), 1, &one, &at, end), -1);
    BitSource source(reinterpret_cast<const uint8_t*>(bytes.data()), 0);
    char* got = nullptr;
    EXPECT_EQ(comp->decode(&source, &got, &at, end), -1);
    EXPECT_EQ(got, nullptr);
    BitSource skipper(reinterpret_cast<const uint8_t*>(bytes.data()), 0);
    EXPECT_EQ(comp->skip(&skipper, end), -2);
  }
  // A length code alone past the end.
  EXPECT_EQ(comp->length(bytes.data(), bytes.data()), -2);
  EXPECT_EQ(comp->length(bytes.data(), bytes.data() + n), (VInt)strlen(s));
}
