// TeraIndex: builds, read access, the "TIDX" section, updates, optimisation,
// search and collation order, checked against a std::vector model of random
// strings (empty and multi-byte among them) for plain and compressed heaps
// and every block size.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/tera/tera_collation.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_reader.h"
#include "kernel/tera/tera_string_comp.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_alloc.h"
#include "kernel/zod/zod_bigtree.h"
#include "kernel/zod/zod_bounded_set.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"
#include "kernel/zod/zod_wrap.h"

namespace {

using zod_test::CollectReporter;
using zod_test::Loaded;
using zod_test::ScopedCollect;
using zod_test::ScopedDefault;
using zod_test::TempDir;
using zod_test::kModes;

constexpr Large kNone = 0xFFFFFFFFu;

std::vector<std::string> random_strings(std::mt19937& rng, int n, int max_len = 9) {
  static const char* pieces[] = {"a", "b", "c", "d", " ", "\xC3\xA4", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    std::string s;
    int len = (int)(rng() % (unsigned)max_len);
    for (int k = 0; k < len; ++k)
      s += pieces[rng() % 8];
    out.push_back(s);
  }
  return out;
}

std::vector<const char*> pointers(const std::vector<std::string>& words) {
  std::vector<const char*> p;
  for (const auto& w : words)
    p.push_back(w.c_str());
  return p;
}

// Every read operation of the table against the model.
void expect_model(const TeraIndex& t, const std::vector<std::string>& model) {
  ASSERT_EQ(t.numEntry, (Large)model.size());
  ZodAttach at;
  for (Large i = 0; i < t.numEntry; ++i) {
    const char* s = t.get_line(i, &at);
    ASSERT_NE(s, nullptr) << i;
    EXPECT_EQ(std::string(s), model[i]) << i;
    char* c = t.get_line_copy(i, &at);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(std::string(c), model[i]);
    EXPECT_EQ(t.get_line_len(i), (VInt)model[i].size());
    EXPECT_NE(t.get_heap_pos(i), kNone);
  }
  EXPECT_EQ(t.get_line(t.numEntry, &at), nullptr);
  EXPECT_EQ(t.get_line_copy(t.numEntry, &at), nullptr);
  EXPECT_EQ(t.get_line_len(t.numEntry), 0);
  EXPECT_EQ(t.get_heap_pos(t.numEntry), kNone);
  std::vector<const char*> block(t.numEntry + 64);
  EXPECT_EQ(t.get_block(t.numEntry, block.data(), 5, &at), kNone);
  for (Large first = 0; first < t.numEntry; first += t.blockSize) {
    for (Large count : {(Large)1, (Large)t.blockSize, (Large)(t.blockSize + 1), (Large)1000000}) {
      Large want = std::min<Large>(count, t.numEntry - first);
      ASSERT_EQ(t.get_block(first, block.data(), count, &at), want);
      for (Large k = 0; k < want; ++k)
        EXPECT_EQ(std::string(block[k]), model[first + k]) << first << "+" << k;
    }
    EXPECT_EQ(t.get_block(first, block.data(), 0, &at), 0u);
  }
  std::vector<std::string> seen;
  t.for_each([&](const char* s, int n) {
    EXPECT_EQ(n, (int)seen.size());
    seen.push_back(s);
  });
  EXPECT_EQ(seen, model);
}

std::string save_bytes(const TeraIndex& t) {
  ZodFile counter;
  counter.scan();
  EXPECT_EQ(t.save(&counter), 0);
  std::string bytes((size_t)counter.get_pos(), '\0');
  ZodFile out;
  out.init_write(bytes.data(), (Huge)bytes.size());
  EXPECT_EQ(t.save(&out), 0);
  return bytes;
}

struct Layout {
  bool compress;
  int blockLog;
};

const Layout kLayouts[] = {{false, 0}, {false, 1}, {false, 3}, {false, 5},
                           {true, 0},  {true, 1},  {true, 3},  {true, 5}};

// ---------------------------------------------------------------- model

TEST(TeraIndex, ArrayBuildsMatchTheModel) {
  std::mt19937 rng(1);
  for (int n : {0, 1, 2, 31, 33, 200}) {
    std::vector<std::string> model = random_strings(rng, n);
    std::vector<const char*> p = pointers(model);
    for (const Layout& l : kLayouts) {
      SCOPED_TRACE(testing::Message() << "n=" << n << " compress=" << l.compress << " log=" << l.blockLog);
      TeraIndex t(0, 0);
      ASSERT_EQ(t.make((Large)n, p.data(), l.compress, l.blockLog, ZodReporter::null()), 0);
      EXPECT_EQ(t.blockSize, 1 << l.blockLog);
      EXPECT_EQ(t.num_blocks(), (Large)((n + t.blockSize - 1) / t.blockSize));
      EXPECT_EQ(t.compHandle != nullptr, l.compress);
      EXPECT_EQ(t.get_collation(), nullptr);
      EXPECT_EQ(t.heapMode, 0);
      expect_model(t, model);
    }
  }
}

TEST(TeraIndex, BlockExponentsOutsideTheRangeKeepOneStringPerBlock) {
  const char* words[] = {"x", "y", "z"};
  for (int log : {-1, 6, 9}) {
    TeraIndex t(0, 0);
    ASSERT_EQ(t.make(3, words, false, log, ZodReporter::null()), 0);
    EXPECT_EQ(t.blockSize, 1);
  }
}

TEST(TeraIndex, ThirtyThreeStringsInBlocksOfThirtyTwo) {
  std::vector<std::string> model;
  for (int i = 0; i < 33; ++i)
    model.push_back("w" + std::to_string(i));
  std::vector<const char*> p = pointers(model);
  for (bool compress : {false, true}) {
    TeraIndex t(0, 0);
    ASSERT_EQ(t.make(33, p.data(), compress, 5, ZodReporter::null()), 0);
    EXPECT_EQ(t.num_blocks(), 2u);
    ZodAttach at;
    const char* block[64];
    EXPECT_EQ(t.get_block(32, block, 32, &at), 1u);
    EXPECT_STREQ(block[0], "w32");
  }
}

TEST(TeraIndex, NullStrings) {
  const char* words[] = {"a", nullptr, "b"};
  ZodAttach at;
  TeraIndex plain(0, 0);
  ASSERT_EQ(plain.make(3, words, false, 0, ZodReporter::null()), 0);
  EXPECT_STREQ(plain.get_line(1, &at), "");
  EXPECT_STREQ(plain.get_line_copy(1, &at), "");
  for (int log : {0, 2}) {
    TeraIndex comp(0, 0);
    ASSERT_EQ(comp.make(3, words, true, log, ZodReporter::null()), 0);
    EXPECT_STREQ(comp.get_line(1, &at), "");
    EXPECT_EQ(comp.get_line_copy(1, &at), nullptr);
    EXPECT_STREQ(comp.get_line(2, &at), "b");
    const char* block[4];
    ASSERT_EQ(comp.get_block(0, block, 3, &at), 3u);
    EXPECT_STREQ(block[1], "");
  }
  TeraIndex comp(0, 0);
  ASSERT_EQ(comp.make(3, words, true, 0, ZodReporter::null()), 0);
  EXPECT_EQ(comp.get_line_len(1), -1);
}

TEST(TeraIndex, EmptyTable) {
  TeraIndex t(0, 0);
  ASSERT_EQ(t.make(0, nullptr, false, 0, ZodReporter::null()), 0);
  EXPECT_EQ(t.num_blocks(), 0u);
  expect_model(t, {});
  std::string bytes = save_bytes(t);
  ZodFile in;
  in.init_read(bytes.data(), (VInt)bytes.size());
  TeraIndex back(0, 0);
  ASSERT_EQ(back.read(&in), 0);
  EXPECT_TRUE(in.is_fully_read());
  expect_model(back, {});
  TeraIndex fresh;
  expect_model(fresh, {});
}

TEST(TeraIndex, ConstructorAndInitReserve) {
  TeraIndex t(10, 100);
  EXPECT_EQ(t.numEntry, 0u);
  EXPECT_EQ(t.maxEntry, 10u);
  EXPECT_EQ(t.bufferAllocatedSize, 100);
  EXPECT_EQ(t.entryBuffer[0], 0);
  EXPECT_EQ(t.init(3, 0), 0);
  EXPECT_EQ(t.maxEntry, 3u);
  EXPECT_EQ(t.entryBuffer, nullptr);
  EXPECT_EQ(t.clean(), 0);
  EXPECT_EQ(t.entryStart, nullptr);
}

// ---------------------------------------------------------------- file

TEST(TeraIndex, SaveAndReadRoundTripInEveryMode) {
  std::mt19937 rng(2);
  TempDir dir;
  std::vector<std::string> model = random_strings(rng, 150);
  std::vector<const char*> p = pointers(model);
  for (const Layout& l : kLayouts) {
    TeraIndex t(0, 0);
    ASSERT_EQ(t.make((Large)model.size(), p.data(), l.compress, l.blockLog, ZodReporter::null()), 0);
    std::string bytes = save_bytes(t);
    for (auto mode : kModes) {
      SCOPED_TRACE(testing::Message() << zod_test::mode_name(mode) << " " << l.compress << " " << l.blockLog);
      Loaded in(mode, dir.next_file(".tidx"), bytes);
      ASSERT_TRUE(in.ok);
      TeraIndex back(0, 0);
      ASSERT_EQ(back.read(&in.file), 0);
      EXPECT_TRUE(in.file.is_fully_read());
      EXPECT_EQ(back.fileMapped != 0, mode != zod_test::STREAM);
      EXPECT_EQ(back.blockSize, t.blockSize);
      // Saved without a collation (unsorted), read back without one, so
      // that the next save writes the same bytes.
      EXPECT_EQ(back.get_collation(), nullptr);
      EXPECT_EQ(save_bytes(back), bytes);
      expect_model(back, model);
      if (mode != zod_test::STREAM && !l.compress && l.blockLog == 0) {
        EXPECT_TRUE(in.inside(back.get_line(0, nullptr)));
      }
      // A mapped table gives nothing back on clean and refuses changes.
      if (mode != zod_test::STREAM) {
        EXPECT_EQ(back.update(0, "x"), -1);
        EXPECT_EQ(back.optimize(ZodReporter::null()), 0);
      }
      back.clean();
      EXPECT_EQ(back.numEntry, 0u);
    }
  }
}

TEST(TeraIndex, FactoryReadsSavedTables) {
  TempDir dir;
  const char* words[] = {"alpha", "beta"};
  TeraIndex t(0, 0);
  ASSERT_EQ(t.make(2, words, true, 1, ZodReporter::null()), 0);
  std::string path = dir.file("t.tidx");
  ASSERT_GE(t.dump(path.c_str()), 0);
  std::unique_ptr<ZodWrap> made(ZodWrap::factory(path.c_str(), typeid(TeraIndex*).name()));
  ASSERT_NE(made, nullptr);
  auto* back = dynamic_cast<TeraIndex*>(made.get());
  ASSERT_NE(back, nullptr);
  expect_model(*back, {"alpha", "beta"});
  TeraIndex loaded(0, 0);
  ASSERT_GE(loaded.load(path.c_str(), ZodWrap::FROM_MAP), 0);
  expect_model(loaded, {"alpha", "beta"});

  // A damaged table is not handed out.
  ScopedDefault quiet(ZodReporter::null());
  ZodReporter::clear_default();
  std::string bytes = zod_test::slurp(path);
  bytes.resize(bytes.size() - 6);
  zod_test::spit(path, bytes);
  EXPECT_EQ(ZodWrap::factory(path.c_str(), typeid(TeraIndex*).name()), nullptr);
}

// Every truncation and random damage of saved tables: a clean refusal
// leaving the table empty, or a table whose every access stays in bounds.
TEST(TeraIndex, ReadRefusesShortAndCorruptSections) {
  ScopedDefault quiet;
  ZodReporter::clear_default();
  std::mt19937 rng(3);
  std::vector<std::string> model = random_strings(rng, 40);
  std::vector<const char*> p = pointers(model);
  for (const Layout& l : kLayouts) {
    TeraIndex t(0, 0);
    ASSERT_EQ(t.make((Large)model.size(), p.data(), l.compress, l.blockLog, ZodReporter::null()), 0);
    ASSERT_EQ(t.resort("ascii"), l.blockLog == 0 ? 0 : -1);
    std::string bytes = save_bytes(t);
    for (size_t cut = 0; cut < bytes.size(); cut += 1 + cut / 32) {
      std::string part = bytes.substr(0, cut);
      ZodFile in;
      in.init_read(part.data(), (VInt)part.size());
      TeraIndex back(0, 0);
      EXPECT_EQ(back.read(&in), -1) << cut;
      EXPECT_EQ(back.numEntry, 0u);
      EXPECT_EQ(back.entryBuffer, nullptr);
    }
    for (int trial = 0; trial < 300; ++trial) {
      std::string bad = bytes;
      for (int flips = 1 + (int)(rng() % 3); flips > 0; --flips) {
        size_t pos = rng() % bad.size();
        bad[pos] = (char)(bad[pos] ^ (1 << (rng() % 8)));
      }
      ZodFile in;
      in.init_read(bad.data(), (VInt)bad.size());
      TeraIndex back(0, 0);
      if (back.read(&in) < 0) {
        EXPECT_EQ(back.numEntry, 0u);
        continue;
      }
      ZodAttach at;
      std::vector<const char*> block(back.blockSize);
      for (Large i = 0; i < back.numEntry; ++i) {
        back.get_line(i, &at);
        back.get_line_copy(i, &at);
        back.get_line_len(i);
        if (i % back.blockSize == 0)
          back.get_block(i, block.data(), back.blockSize, &at);
        at.release();
      }
      back.search("abc", 1, 0);
      back.search_interval("abc", -1, 0);
    }
  }
}

TEST(TeraIndex, ReadRefusesOffsetsBeyondTheHeapAndBadFields) {
  ScopedDefault quiet;
  ZodReporter::clear_default();
  const char* words[] = {"one", "two", "three"};
  TeraIndex t(0, 0);
  ASSERT_EQ(t.make(3, words, false, 0, ZodReporter::null()), 0);
  std::string bytes = save_bytes(t);
  // Layout: magic 0, heapMode 4, numEntry 8, blockSize 12, used 16, flag 24, aligned 28, offsets 32.
  struct Patch {
    size_t at;
    uint32_t value;
  } patches[] = {{4, 2}, {8, 5}, {8, 0x40000000}, {12, 3}, {12, 64}, {16, 0xFFFFFF}, {24, 2}, {28, 2}, {40, 14}, {40, 100}};
  for (const Patch& patch : patches) {
    std::string bad = bytes;
    memcpy(bad.data() + patch.at, &patch.value, sizeof patch.value);
    ZodFile in;
    in.init_read(bad.data(), (VInt)bad.size());
    TeraIndex back(0, 0);
    EXPECT_EQ(back.read(&in), -1) << patch.at << " " << patch.value;
    EXPECT_EQ(back.numEntry, 0u);
  }
  // A count whose block count would wrap around 32 bits.
  std::string bad = bytes;
  uint32_t huge = 0xFFFFFFFFu, block = 32;
  memcpy(bad.data() + 8, &huge, 4);
  memcpy(bad.data() + 12, &block, 4);
  ZodFile in;
  in.init_read(bad.data(), (VInt)bad.size());
  TeraIndex back(0, 0);
  EXPECT_EQ(back.read(&in), -1);
  EXPECT_EQ(back.num_blocks(), 0u);
}

TEST(TeraIndex, MappedPlainHeapWithoutFinalNulIsCopied) {
  // A file build without a final line end keeps the last NUL outside the
  // heap's used bytes: the mapped read must not walk past them.
  TempDir dir;
  std::string text = dir.file("words.txt");
  zod_test::spit(text, "first\nlast");
  TeraIndex t(0, 0);
  ASSERT_EQ(t.make(text.c_str(), false, ZodReporter::null()), 0);
  std::string bytes = save_bytes(t);
  Loaded in(zod_test::MAPPED, dir.file("t.tidx"), bytes);
  TeraIndex back(0, 0);
  ASSERT_EQ(back.read(&in.file), 0);
  expect_model(back, {"first", "last"});
  EXPECT_FALSE(in.inside(back.get_line(1, nullptr)));
}

// ---------------------------------------------------------------- file builds

struct FileCase {
  const char* text;
  std::vector<std::string> plain;
  std::vector<std::string> compressed;  // empty lines are skipped
};

TEST(TeraIndex, FileBuilds) {
  const FileCase cases[] = {
      {"a\r\nb\rc\n", {"a", "b", "c"}, {"a", "b\rc"}},
      {"one\ntwo", {"one", "two"}, {"one", "two"}},
      {"\n", {""}, {}},
      {"x\n\ny\n", {"x", "", "y"}, {"x", "y"}},
      {"", {}, {}},
      {"\xC3\xA4\xE2\x82\xAC\n\xF0\x9F\x98\x80", {"\xC3\xA4\xE2\x82\xAC", "\xF0\x9F\x98\x80"},
       {"\xC3\xA4\xE2\x82\xAC", "\xF0\x9F\x98\x80"}},
  };
  TempDir dir;
  for (const FileCase& c : cases) {
    std::string path = dir.next_file(".txt");
    zod_test::spit(path, c.text);
    TeraIndex plain(0, 0);
    ASSERT_EQ(plain.make(path.c_str(), false, ZodReporter::null()), 0);
    expect_model(plain, c.plain);
    TeraIndex comp(0, 0);
    ASSERT_EQ(comp.make(path.c_str(), true, ZodReporter::null()), 0);
    expect_model(comp, c.compressed);
  }
  TeraIndex t(0, 0);
  CollectReporter rep;
  EXPECT_EQ(t.make(dir.file("missing").c_str(), false, &rep), -2);
  EXPECT_TRUE(rep.has("Trying to build index for file"));
}

TEST(TeraIndex, LongLinesOfACompressedFileBuildContinue) {
  TempDir dir;
  std::string path = dir.file("long.txt");
  std::string line(5000, 'q');
  zod_test::spit(path, line + "\nz\n");
  TeraIndex t(0, 0);
  ASSERT_EQ(t.make(path.c_str(), true, ZodReporter::null()), 0);
  expect_model(t, {std::string(4095, 'q'), std::string(905, 'q'), "z"});
}

TEST(TeraIndex, DictionaryFileBuild) {
  const char* dict = "/usr/share/dict/american-english";
  struct stat st;
  if (stat(dict, &st) != 0)
    GTEST_SKIP() << "no " << dict;
  std::vector<std::string> model;
  {
    std::string all = zod_test::slurp(dict);
    size_t start = 0;
    for (size_t pos; (pos = all.find('\n', start)) != std::string::npos; start = pos + 1)
      model.push_back(all.substr(start, pos - start));
  }
  for (bool compress : {false, true}) {
    TeraIndex t(0, 0);
    ASSERT_EQ(t.make(dict, compress, ZodReporter::null()), 0);
    ASSERT_EQ(t.numEntry, (Large)model.size());
    ZodAttach at;
    for (Large i = 0; i < t.numEntry; i += 97) {
      EXPECT_EQ(t.get_line(i, &at), model[i]);
      at.release();
    }
    if (compress) {
      EXPECT_LT(t.bufferUsedSize, (VInt)st.st_size);
    }
  }
}

// ---------------------------------------------------------------- alignment

TEST(TeraIndex, AlignmentLimitMakesTablesIntAligned) {
  std::mt19937 rng(4);
  std::vector<std::string> model = random_strings(rng, 400, 20);
  std::vector<const char*> p = pointers(model);
  EXPECT_EQ(TeraIndex::align_limit(), 4294967295LL);
  ZodTracer::set("INDEX_ALIGN_THRESHOLD_KB", 1);
  ASSERT_EQ(TeraIndex::align_limit(), 1024);
  for (const Layout& l : kLayouts) {
    TeraIndex t(0, 0);
    ASSERT_EQ(t.make((Large)model.size(), p.data(), l.compress, l.blockLog, ZodReporter::null()), 0);
    EXPECT_TRUE(t.is_int_aligned());
    for (Large b = 0; b < t.num_blocks(); ++b)
      EXPECT_LT((VInt)t.entryStart[b] * 4, t.bufferUsedSize);
    expect_model(t, model);
    std::string bytes = save_bytes(t);
    ZodFile in;
    in.init_read(bytes.data(), (VInt)bytes.size());
    TeraIndex back(0, 0);
    ASSERT_EQ(back.read(&in), 0);
    EXPECT_TRUE(back.is_int_aligned());
    expect_model(back, model);
  }
  // A table grown by update crosses the limit and keeps every string.
  TeraIndex grown(0, 0);
  std::vector<std::string> seen;
  for (const auto& w : model) {
    ASSERT_EQ(grown.update(grown.numEntry, w.c_str()), 0);
    seen.push_back(w);
  }
  EXPECT_TRUE(grown.is_int_aligned());
  expect_model(grown, seen);
  EXPECT_GE(grown.optimize(ZodReporter::null()), 0);
  expect_model(grown, seen);
  // The file build aligns its lines as well.
  TempDir dir;
  std::string path = dir.file("lines.txt");
  std::string text;
  for (const auto& w : model)
    text += w + "\n";
  zod_test::spit(path, text);
  TeraIndex file(0, 0);
  ASSERT_EQ(file.make(path.c_str(), false, ZodReporter::null()), 0);
  EXPECT_TRUE(file.is_int_aligned());
  expect_model(file, model);
  ZodTracer::set("INDEX_ALIGN_THRESHOLD_KB", 0);
  TeraIndex small(0, 0);
  ASSERT_EQ(small.make((Large)model.size(), p.data(), false, 0, ZodReporter::null()), 0);
  EXPECT_FALSE(small.is_int_aligned());
}

// ---------------------------------------------------------------- updates

TEST(TeraIndex, UpdateAppendsAndReplaces) {
  TeraIndex t(0, 0);
  ASSERT_EQ(t.update(5, "x", 0), 0);
  EXPECT_EQ(t.numEntry, 6u);
  // Skipped entries read as empty until they are set.
  expect_model(t, {"", "", "", "", "", "x"});
  ASSERT_EQ(t.update(2, "yy"), 0);
  ASSERT_EQ(t.update(6, "abc", 2), 0);
  expect_model(t, {"", "", "yy", "", "", "x", "ab"});
  ASSERT_EQ(t.update(9, "z"), 0);
  expect_model(t, {"", "", "yy", "", "", "x", "ab", "", "", "z"});
  // A string from the table itself survives the heap growing under it.
  for (int i = 0; i < 5000; ++i)
    ASSERT_EQ(t.update(t.numEntry, t.get_line(2, nullptr)), 0);
  EXPECT_STREQ(t.get_line(t.numEntry - 1, nullptr), "yy");
  TeraIndex blocks(0, 0);
  const char* words[] = {"a", "b", "c"};
  ASSERT_EQ(blocks.make(3, words, false, 1, ZodReporter::null()), 0);
  EXPECT_EQ(blocks.update(0, "z"), -1);
  TeraIndex comp(0, 0);
  ASSERT_EQ(comp.make(3, words, true, 0, ZodReporter::null()), 0);
  EXPECT_EQ(comp.update(0, "z"), -1);
}

// A field's string table is filled from entry 1 on; entry 0, the empty
// value, is never set. It once read as the first string, so that the search
// of that string answered 0 in place of its own entry 1.
TEST(TeraIndex, EntriesLeftUnsetNeverShadowTheFirstString) {
  // The last value carries the table past a 1 KB alignment limit on the way.
  const std::vector<std::string> values = {"anna", "bert", "carl", "dora", "e" + std::string(1100, 'x')};
  for (int limit_kb : {0, 1}) {
    ZodTracer::set("INDEX_ALIGN_THRESHOLD_KB", limit_kb);
    TeraIndex t(0, 0);
    ASSERT_EQ(t.resort("ascii"), 0);
    for (size_t k = 0; k < values.size(); ++k)
      ASSERT_EQ(t.update((Large)k + 1, values[k].c_str()), 0);
    EXPECT_EQ(t.is_int_aligned(), limit_kb == 1);
    std::vector<std::string> model = {""};
    model.insert(model.end(), values.begin(), values.end());
    expect_model(t, model);
    for (size_t k = 0; k < values.size(); ++k) {
      const Large want = (Large)k + 1;
      for (int round : {-1, 0, 1}) {
        EXPECT_EQ(t.search_interval(values[k].c_str(), round, 0), want) << k << " " << round;
        EXPECT_EQ(t.search(values[k].c_str(), round, 0), want) << k << " " << round;
      }
    }
    EXPECT_EQ(t.search_interval("b", 1, 0), 2u);
    EXPECT_EQ(t.search_interval("b", -1, 0), 1u);
    EXPECT_EQ(t.search_interval("", 0, 0), 0u);
  }
  ZodTracer::set("INDEX_ALIGN_THRESHOLD_KB", 0);
}

TEST(TeraIndex, OptimizeStoresEqualStringsOnce) {
  TeraIndex t(0, 0);
  for (int i = 0; i < 1000; ++i)
    ASSERT_EQ(t.update(t.numEntry, "abc"), 0);
  CollectReporter rep;
  EXPECT_EQ(t.optimize(&rep), 3996);
  EXPECT_TRUE(rep.has("Saved 3996 bytes in TeraIndex"));
  EXPECT_EQ(t.bufferUsedSize, 4);
  EXPECT_EQ(t.heapMode, 1);
  expect_model(t, std::vector<std::string>(1000, "abc"));

  std::mt19937 rng(5);
  std::vector<std::string> model = random_strings(rng, 300, 3);
  TeraIndex r(0, 0);
  for (const auto& w : model)
    ASSERT_EQ(r.update(r.numEntry, w.c_str()), 0);
  r.optimize(ZodReporter::null());
  expect_model(r, model);
}

TEST(TeraIndex, ReorderPermutesAndDropsTheCollation) {
  std::mt19937 rng(6);
  std::vector<std::string> model = random_strings(rng, 50);
  std::vector<const char*> p = pointers(model);
  for (bool compress : {false, true}) {
    TeraIndex t(0, 0);
    ASSERT_EQ(t.make(50, p.data(), compress, 0, ZodReporter::null()), 0);
    ASSERT_EQ(t.resort("ascii"), 0);
    std::vector<std::string> sorted = model;
    std::sort(sorted.begin(), sorted.end());
    expect_model(t, sorted);
    std::vector<Large> identity(50);
    std::iota(identity.begin(), identity.end(), 0);
    ASSERT_EQ(t.reorder(identity.data()), 0);
    EXPECT_EQ(t.get_collation(), nullptr);
    expect_model(t, sorted);
    std::vector<Large> perm = identity;
    std::shuffle(perm.begin(), perm.end(), rng);
    ASSERT_EQ(t.reorder(perm.data()), 0);
    std::vector<std::string> moved(50);
    for (int i = 0; i < 50; ++i)
      moved[perm[i]] = sorted[i];
    expect_model(t, moved);
    perm[0] = perm[1];
    EXPECT_EQ(t.reorder(perm.data()), -1);
    expect_model(t, moved);
  }
}

TEST(TeraIndex, CompressAPlainTable) {
  ScopedDefault quiet;
  ZodReporter::clear_default();  // compress reports progress to the default
  const char* five[] = {"a", "bb", "", "ccc", "\xC3\xA4"};
  TeraIndex t(0, 0);
  ASSERT_EQ(t.make(5, five, false, 0, ZodReporter::null()), 0);
  ASSERT_EQ(t.resort("ascii"), 0);
  ASSERT_EQ(t.compress(3), 0);
  EXPECT_EQ(t.num_blocks(), 1u);
  EXPECT_EQ(t.blockSize, 8);
  ASSERT_NE(t.get_collation(), nullptr);
  expect_model(t, {"", "a", "bb", "ccc", "\xC3\xA4"});
  EXPECT_EQ(t.compress(0), 0);  // already compressed
  EXPECT_EQ(t.search("bb", 0, 0), 2u);

  std::mt19937 rng(7);
  std::vector<std::string> model = random_strings(rng, 100);
  std::vector<const char*> p = pointers(model);
  for (int log : {0, 2, 5}) {
    TeraIndex c(0, 0);
    ASSERT_EQ(c.make(100, p.data(), false, 0, ZodReporter::null()), 0);
    ASSERT_EQ(c.compress(log), 0);
    expect_model(c, model);
  }
}

// ---------------------------------------------------------------- other builds

TEST(TeraIndex, HeapMakeAdoptsTheHeap) {
  const char text[] = "one\0two\0three";
  char* heap = static_cast<char*>(zod_alloc(sizeof text));
  memcpy(heap, text, sizeof text);
  char* entries[] = {heap + 4, nullptr, heap + 8, heap};
  TeraIndex t(0, 0);
  ASSERT_EQ(t.heap_make(4, entries, sizeof text, heap), 0);
  ZodAttach at;
  EXPECT_STREQ(t.get_line(0, &at), "two");
  EXPECT_STREQ(t.get_line(1, &at), "");
  EXPECT_STREQ(t.get_line(2, &at), "three");
  EXPECT_STREQ(t.get_line(3, &at), "one");
  EXPECT_EQ(t.get_heap_pos(1), 3u);
}

class VectorReader : public TeraReader {
public:
  explicit VectorReader(std::vector<std::pair<std::string, Large>> lines) : lines_(std::move(lines)) {}
  int get_line(const char** string, Large* info, VInt* line_num) override {
    if (pos_ >= lines_.size())
      return 0;
    *string = lines_[pos_].first.c_str();
    *info = lines_[pos_].second;
    if (line_num)
      *line_num = (VInt)pos_;
    ++pos_;
    return 1;
  }
  int rewind() override {
    pos_ = 0;
    return 0;
  }

private:
  std::vector<std::pair<std::string, Large>> lines_;
  size_t pos_ = 0;
};

TEST(TeraIndex, ReaderBuildStoresEachLineUnderItsInfo) {
  VectorReader reader({{"first", 0}, {"third", 3}, {"second", 1}});
  TeraIndex t(0, 0);
  EXPECT_EQ(t.reader_make(&reader), 3);
  // Entry 2 is named by no line: it reads as empty.
  expect_model(t, {"first", "second", "", "third"});
}

TEST(TeraIndex, SetAndTreeBuildsAreSortedAndSearchable) {
  std::mt19937 rng(8);
  std::vector<std::string> words = random_strings(rng, 200);
  std::vector<std::string> model = words;
  model.push_back("");  // the empty root key of both containers
  std::sort(model.begin(), model.end());
  model.erase(std::unique(model.begin(), model.end()), model.end());

  TempDir dir;
  ZodBoundedSet set(dir.file("set").c_str(), 0);
  for (const auto& w : words)
    set.update(w.c_str(), 1);
  TeraIndex s(0, 0);
  EXPECT_EQ(s.set_make(&set), (VInt)model.size());
  EXPECT_EQ(s.heapMode, 1);
  ASSERT_NE(s.get_collation(), nullptr);
  EXPECT_STREQ(s.get_collation()->get_name(), "ascii");
  expect_model(s, model);

  for (int remove : {0, 1}) {
    ZodBigTree<long> tree;
    for (const auto& w : words)
      tree.insert(w.c_str());
    TeraIndex t(0, 0);
    EXPECT_EQ(t.tree_make(&tree, remove), (VInt)model.size());
    expect_model(t, model);
    EXPECT_EQ(tree.size(), remove ? 1 : (int)model.size());
    for (size_t i = 0; i < model.size(); ++i)
      EXPECT_EQ(t.search(model[i].c_str(), 0, 0), (Large)i);
  }
}

// ---------------------------------------------------------------- search

// A sorted table in blocks: the sorted strings built directly, then given
// the collation they are sorted by.
std::unique_ptr<TeraIndex> sorted_table(const std::vector<std::string>& sorted, bool compress, int log) {
  auto t = std::make_unique<TeraIndex>(0, 0);
  std::vector<const char*> p = pointers(sorted);
  EXPECT_EQ(t->make((Large)p.size(), p.data(), compress, log, ZodReporter::null()), 0);
  t->colFacet = TeraCollation::factory("ascii");
  return t;
}

struct SearchCase {
  const char* query;
  int round;
  Large want;
};

TEST(TeraIndex, SearchFindsTextOrItsNeighbourByDirection) {
  const char* fruit[] = {"apple", "banana", "cherry"};
  const SearchCase cases[] = {
      {"banana", 0, 1}, {"blue", 0, kNone},    {"blue", 1, 2},         {"blue", -1, 1},
      {"zebra", 1, 3},  {"aardvark", 1, kNone}, {"aardvark", -1, kNone}, {"apple", 0, 0},
      {"cherry", 0, 2},
  };
  TeraIndex unsorted(0, 0);
  ASSERT_EQ(unsorted.make(3, fruit, false, 0, ZodReporter::null()), 0);
  EXPECT_EQ(unsorted.search("apple", 0, 0), kNone);  // no collation
  EXPECT_EQ(unsorted.search_interval("apple", 1, 0), kNone);
  for (int log : {0, 1}) {
    for (bool compress : {false, true}) {
      std::unique_ptr<TeraIndex> sorted = sorted_table({"apple", "banana", "cherry"}, compress, log);
      TeraIndex& t = *sorted;
      for (const SearchCase& c : cases)
        EXPECT_EQ(t.search(c.query, c.round, 0), c.want) << c.query << " " << c.round << " log " << log;
      EXPECT_EQ(t.search_interval("aardvark", 1, 0), 0u);
      EXPECT_EQ(t.search_interval("aardvark", -1, 0), kNone);
      EXPECT_EQ(t.search(nullptr, 1, 0), kNone);
    }
  }
}

// The sorted model's answers: exact hit, else the first entry after (round
// > 0) or the last before (round < 0).
Large model_answer(const std::vector<std::string>& sorted, const std::string& q, int round) {
  Large lb = (Large)(std::lower_bound(sorted.begin(), sorted.end(), q) - sorted.begin());
  if (lb < sorted.size() && sorted[lb] == q)
    return lb;
  if (round == 0)
    return kNone;
  return round > 0 ? lb : lb - 1;
}

TEST(TeraIndex, SearchMatchesTheSortedModel) {
  std::mt19937 rng(9);
  std::vector<std::string> words = random_strings(rng, 300, 5);
  std::vector<std::string> sorted = words;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::vector<std::string> queries = random_strings(rng, 300, 6);
  queries.insert(queries.end(), sorted.begin(), sorted.end());
  for (const Layout& l : kLayouts) {
    auto t = sorted_table(sorted, l.compress, l.blockLog);
    for (const auto& q : queries) {
      for (int round : {0, 1, -1}) {
        Large want = model_answer(sorted, q, round);
        // A query before the first head answers -1 whatever the rounding.
        if (q < sorted[0])
          want = kNone;
        ASSERT_EQ(t->search(q.c_str(), round, 0), want) << q << " " << round << " " << l.blockLog;
      }
    }
  }
}

TEST(TeraIndex, SearchIntervalFindsTheFirstOfARun) {
  std::mt19937 rng(10);
  // Few distinct strings, many repeats: runs cross block borders.
  std::vector<std::string> sorted = random_strings(rng, 400, 3);
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> queries = random_strings(rng, 200, 4);
  for (const Layout& l : kLayouts) {
    auto t = sorted_table(sorted, l.compress, l.blockLog);
    for (const auto& q : queries)
      for (int round : {0, 1, -1})
        ASSERT_EQ(t->search_interval(q.c_str(), round, 0), model_answer(sorted, q, round))
            << q << " " << round << " " << l.blockLog;
  }
  TeraIndex empty(0, 0);
  empty.colFacet = TeraCollation::factory("ascii");
  EXPECT_EQ(empty.search_interval("a", 1, 0), 0u);
  EXPECT_EQ(empty.search_interval("a", 0, 0), kNone);
  EXPECT_EQ(empty.search("a", 1, 0), kNone);
}

TEST(TeraIndex, CmpIsTheCollationsSortOrder) {
  auto t = sorted_table({"car", "cart", "cat", "dog"}, false, 0);
  EXPECT_LT(t->cmp("car", "cart", 0), 0);
  EXPECT_EQ(t->cmp("cat", "cat", 0), 0);
  // With prefix a string that ends first counts as greater.
  EXPECT_GT(t->cmp("ca", "car", 1), 0);
}

// ---------------------------------------------------------------- collation order

TEST(TeraIndex, ResortOrdersByTheCollation) {
  std::mt19937 rng(11);
  std::vector<std::string> model = random_strings(rng, 120);
  std::vector<const char*> p = pointers(model);
  for (bool compress : {false, true}) {
    TeraIndex t(0, 0);
    ASSERT_EQ(t.make(120, p.data(), compress, 0, ZodReporter::null()), 0);
    ASSERT_EQ(t.resort("ascii"), 0);
    std::vector<std::string> sorted = model;
    std::sort(sorted.begin(), sorted.end());
    expect_model(t, sorted);
    // Again the same name: nothing happens.
    Large first = t.entryStart[0];
    EXPECT_EQ(t.resort("ascii"), 0);
    EXPECT_EQ(t.entryStart[0], first);
    // A name the factory rejects leaves the order.
    {
      ScopedDefault quiet;
      ZodReporter::clear_default();
      EXPECT_EQ(t.resort("no/such/collation"), -1);
    }
    EXPECT_STREQ(t.get_collation()->get_name(), "ascii");
    expect_model(t, sorted);
  }
  // Numbers with national separators sort by value.
  const char* numbers[] = {"10", "9", "1,000", "2.5", "100"};
  TeraIndex n(0, 0);
  ASSERT_EQ(n.make(5, numbers, false, 0, ZodReporter::null()), 0);
  ASSERT_EQ(n.resort("numeric_en.std"), 0);
  expect_model(n, {"2.5", "9", "10", "100", "1,000"});
  EXPECT_EQ(n.search("100", 0, 0), 3u);
  EXPECT_EQ(n.search("50", 1, 0), 3u);
}

TEST(TeraIndex, ResortOfAMappedTableSortsACopy) {
  const char* words[] = {"pear", "fig", "apple"};
  TeraIndex t(0, 0);
  ASSERT_EQ(t.make(3, words, false, 0, ZodReporter::null()), 0);
  std::string bytes = save_bytes(t);
  TempDir dir;
  Loaded in(zod_test::MAPPED, dir.file("t.tidx"), bytes);
  TeraIndex back(0, 0);
  ASSERT_EQ(back.read(&in.file), 0);
  ASSERT_EQ(back.resort("numeric_en.std"), 0);
  ASSERT_EQ(back.resort("ascii"), 0);
  expect_model(back, {"apple", "fig", "pear"});
}

TEST(TeraIndex, PrintReport) {
  const char* words[] = {"a", "b", "c"};
  TeraIndex t(0, 0);
  ASSERT_EQ(t.make(3, words, true, 1, ZodReporter::null()), 0);
  CollectReporter rep;
  EXPECT_EQ(t.print(&rep), 0);
  std::string all = rep.joined();
  EXPECT_NE(all.find("NUM_STRINGS\t 3\n"), std::string::npos);
  EXPECT_NE(all.find("NUM_BLOCS\t 2\n"), std::string::npos);
  EXPECT_NE(all.find("INT_ALIGNED\t 0\n"), std::string::npos);
  EXPECT_NE(all.find("STRING_LENGTHS\n"), std::string::npos);
  EXPECT_NE(all.find("HEAP_MODE\t 0\n"), std::string::npos);
  EXPECT_NE(all.find("SORT_MODE\t no collation\n"), std::string::npos);
}

// Seeds of fuzz/tidx: saved tables of every layout. With ZANDREL_WRITE_SEEDS
// naming a directory they are written to <dir>/tidx/seed-<n>.
TEST(TeraIndexSeeds, WrittenTablesReadBack) {
  std::mt19937 rng(12);
  std::vector<std::string> seeds;
  std::vector<std::string> model = random_strings(rng, 12);
  model.push_back("");
  std::vector<const char*> p = pointers(model);
  for (const Layout& l : {Layout{false, 0}, Layout{false, 2}, Layout{true, 0}, Layout{true, 3}}) {
    TeraIndex t(0, 0);
    ASSERT_EQ(t.make((Large)p.size(), p.data(), l.compress, l.blockLog, ZodReporter::null()), 0);
    if (l.blockLog == 0) {
      ASSERT_EQ(t.resort("ascii"), 0);
    }
    seeds.push_back(save_bytes(t));
    ZodFile in;
    in.init_read(seeds.back().data(), (VInt)seeds.back().size());
    TeraIndex back(0, 0);
    ASSERT_EQ(back.read(&in), 0);
  }
  const char* root = getenv("ZANDREL_WRITE_SEEDS");
  if (root == nullptr || *root == 0)
    return;
  std::string target = std::string(root) + "/tidx";
  mkdir(root, 0777);
  mkdir(target.c_str(), 0777);
  for (size_t i = 0; i < seeds.size(); ++i)
    zod_test::spit(target + "/seed-" + std::to_string(i), seeds[i]);
}

}  // namespace

// A heap cut short inside the last entry's code: whatever byte lies behind
// the heap, that entry fails the same way and the others still decode.
TEST(TeraIndex, CodesRunningPastTheHeapFailWhateverFollows) {
  const char* words[] = {"alpha", "beta", "", "gamma delta epsilon zeta eta theta"};
  const Large n = 4;
  for (int log : {0, 2}) {
    SCOPED_TRACE(testing::Message() << "log=" << log);
    TeraIndex t(0, 0);
    ASSERT_EQ(t.make(n, words, true, log, ZodReporter::null()), 0);
    // The heap ends one byte before the last block's code does.
    Large b = (n - 1) / (Large)t.blockSize;
    Large first = b * (Large)t.blockSize;
    std::vector<char> scratch(256, 0);
    VInt coded = t.compHandle->code((int)(n - first), words + first, scratch.data());
    ASSERT_GT(coded, 1);
    t.bufferUsedSize = (VInt)t.entryStart[b] + coded - 1;
    char* cut = t.entryBuffer + t.bufferUsedSize;
    const char original = *cut;
    std::vector<std::string> seen;
    for (char behind : {original, '\0', '\xFF', '\x55'}) {
      *cut = behind;
      ZodAttach at;
      for (Large i = 0; i + 1 < n; ++i) {
        const char* s = t.get_line(i, &at);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s, words[i]);
      }
      const char* last = t.get_line(n - 1, &at);
      const char* block[4] = {};
      std::string answer = std::string(last ? last : "<null>") + "|" +
                           std::to_string(t.get_line_len(n - 1)) + "|" +
                           std::to_string(t.get_block(0, block, n, &at));
      EXPECT_EQ(last, nullptr);
      seen.push_back(answer);
    }
    for (const std::string& s : seen)
      EXPECT_EQ(s, seen[0]);
  }
}
