// The full-text index build: partition rule, document readers, hit lists
// against a plain positional reference, skip words, stored texts, the
// saved form (copied and mapped, byte for byte) and the name checks that
// keep document reads below the document directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/dime/dime_fulltext.h"
#include "kernel/dime/dime_fulltext_reader.h"
#include "kernel/tera/tera_index.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_map_config.h"
#include "kernel/tera/tera_transform.h"
#include "kernel/tera/test/tera_auto_support.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"
#include "kernel/zod/test/zod_test_support.h"

namespace {

using tera_auto_test::VecReader;
namespace fs = std::filesystem;

const TeraMap* word_map() { return TeraMap::get_nospace_map(); }

// A private directory removed with everything in it.
struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/ftindex_testXXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string file(const std::string& name) const { return path + "/" + name; }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream out(file(name), std::ios::binary);
    out << text;
  }
};

// Sets a trace switch for one scope.
struct TraceSwitch {
  const char* name;
  TraceSwitch(const char* n, int value) : name(n) { ZodTracer::set(n, value); }
  ~TraceSwitch() { ZodTracer::set(name, 0); }
};

std::vector<std::string> dictionary(size_t max_words) {
  std::vector<std::string> out;
  std::ifstream in("/usr/share/dict/american-english");
  std::string line;
  while (std::getline(in, line) && out.size() < max_words) {
    bool plain = line.size() >= 3 && line.size() <= 10;
    for (char c : line) plain = plain && c >= 'a' && c <= 'z';
    if (plain) out.push_back(line);
  }
  if (out.empty())
    for (int i = 0; i < 200; ++i) out.push_back("w" + std::to_string(i * 7919 % 1000));
  return out;
}

struct Docs {
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> words;
};

// `n` documents of 3 to 25 words; every document also holds "common" once.
Docs make_docs(const TempDir& dir, size_t n, unsigned seed) {
  std::vector<std::string> dict = dictionary(300);
  std::mt19937 rng(seed);
  Docs d;
  for (size_t i = 0; i < n; ++i) {
    std::vector<std::string> words;
    size_t len = 3 + rng() % 23;
    for (size_t k = 0; k < len; ++k) words.push_back(dict[rng() % dict.size()]);
    words.insert(words.begin() + (long)(rng() % words.size()), "common");
    std::string text;
    for (size_t k = 0; k < words.size(); ++k) text += words[k] + (k % 7 == 6 ? "\n" : "  \t");
    std::string name = "doc" + std::to_string(i) + ".txt";
    dir.write(name, text);
    d.names.push_back(name);
    d.words.push_back(words);
  }
  return d;
}

VecReader field_reader(const std::vector<std::string>& names) {
  VecReader r;
  for (size_t i = 0; i < names.size(); ++i) r.lines.emplace_back(names[i], (Large)(i + 1));
  return r;
}

void init_index(DimeFulltext* ft, const std::string& dir, int skip_level, const char* ignore = nullptr,
                const char* add_sep = "") {
  ASSERT_EQ(ft->init(word_map(), dir.c_str(), nullptr, nullptr, nullptr, nullptr, ignore, skip_level, 1, nullptr,
                     -1, add_sep, 2),
            0);
}

// word -> document -> positions, as the index holds them.
typedef std::map<std::string, std::map<Large, std::vector<Large>>> Postings;

Postings index_postings(const DimeFulltext& ft) {
  Postings out;
  const ZodIdMap* words = ft.singleIndex.get_info_handle();
  if (words == nullptr) return out;
  ZodAttach at;
  for (Large k = 0; k < words->numKeys; ++k) {
    const char* w = ft.singleIndex.get_entry(k, &at);
    const Large* infos = nullptr;
    Large n = words->get_array(k, &infos);
    for (Large i = 0; i < n; ++i) {
      const Large* hits = nullptr;
      int b = 0;
      Large nh = ft.sub_resolve(infos[i], &hits, &b);
      for (Large h = 0; h < nh; ++h) {
        if (hits[h] == 0) continue;
        const FulltextBits* bits = ft.get_ft_bits((Large)b);
        out[w][bits->document(hits[h])].push_back(hits[h] & bits->bitmaskLower);
      }
    }
  }
  return out;
}

// The same from the documents' words: skip words take no position.
Postings reference_postings(const DimeFulltext& ft, const Docs& d, const std::set<std::string>& skip,
                            Large limit = 0) {
  Postings out;
  for (size_t i = 0; i < d.names.size(); ++i) {
    Large doc = ft.idIndex.get_internal_id(d.names[i].c_str());
    Large pos = 0;
    Large read = 0;
    for (const std::string& w : d.words[i]) {
      if (limit && read++ >= limit) break;
      if (skip.count(w)) continue;
      std::vector<Large>& p = out[w][doc];
      ++pos;
      if (p.empty() || p.back() != pos) p.push_back(pos);
    }
  }
  return out;
}

std::string save_bytes(const DimeFulltext& ft) {
  ZodFile counter;
  counter.scan();
  EXPECT_GE(ft.save(&counter), 0);
  Huge size = counter.get_pos();
  std::vector<uint64_t> buf((size_t)size / 8 + 1);
  ZodFile writer;
  writer.init_write(reinterpret_cast<char*>(buf.data()), size);
  EXPECT_GE(ft.save(&writer), 0);
  return std::string(reinterpret_cast<const char*>(buf.data()), (size_t)size);
}

// Equal images, or where they first differ.
::testing::AssertionResult same_bytes(const std::string& a, const std::string& b) {
  if (a == b) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size() << ", first difference at "
                                       << i;
}

std::set<std::string> skip_set(const DimeFulltext& ft) {
  std::set<std::string> out;
  const ZodIdMap* words = ft.singleIndex.get_info_handle();
  ZodAttach at;
  for (Large k = 1; words && k < words->numKeys; ++k)
    if (ft.dfMap[k] == 0) out.insert(ft.singleIndex.get_entry(k, &at));
  return out;
}

// ------------------------------------------------------------ partition

struct BucketCase {
  const char* name;
  std::vector<Large> lengths;  // per document, document 0 first
  Large limit;
  int buckets;                 // -1: refused
  std::vector<Large> counts;
};

TEST(FulltextBuckets, PartitionRuleTable) {
  const Large w26 = 1u << 26, w27 = 1u << 27, w20 = 1u << 20, w29 = 1u << 29;
  std::vector<Large> equal(27, w26);
  std::vector<Large> regrow(9, w26);
  regrow.push_back(w27);
  const std::vector<BucketCase> cases = {
      {"no documents", {}, 0, 1, {0}},
      {"one document", {1}, 0, 1, {0}},
      {"equal short documents", {1, 3, 3, 3, 3}, 0, 1, {4}},
      {"width grows in place", {1, 1, 20, 40}, 0, 1, {3}},
      // Equal lengths: a bucket closes only at its record capacity.
      {"equal long documents", equal, 0, 4, {15, 7, 3, 1}},
      // A document too long for the current width moves the last one on.
      {"last document moves on", regrow, 0, 2, {7, 2}},
      {"word limit caps lengths", regrow, 1000, 1, {9}},
      // The rule would open buckets without end: refused, never past 32.
      {"beyond thirty-two buckets", {1, w20, w20, w29}, 0, -1, {}},
  };
  for (const BucketCase& c : cases) {
    SCOPED_TRACE(c.name);
    DimeFulltext ft;
    const Large n = (Large)c.lengths.size();
    ft.lengthMapping = new Large[n + 1]();
    ft.lengthMappingLen = n;
    ft.ftBits = new FulltextBits[1];
    DimeFulltextReader reader(word_map(), nullptr, nullptr, nullptr, &ft.ftBits, nullptr, "", 2, ft.lengthMapping,
                              n, 0, ZodReporter::null());
    for (Large i = 0; i < n; ++i) ft.lengthMapping[i] = c.lengths[i];
    int got = ft.calculate_buckets(n, &reader, c.limit);
    ASSERT_EQ(got, c.buckets);
    if (got < 0) continue;
    ASSERT_EQ(ft.numBuckets, (Large)got);
    Large offset = 0;
    for (int b = 0; b < got; ++b) {
      EXPECT_EQ(ft.ftNum[b], c.counts[(size_t)b]) << "bucket " << b;
      const FulltextBits* bits = ft.get_ft_bits((Large)b);
      EXPECT_EQ(bits->offset, offset);
      EXPECT_EQ(bits->recordBits, DimeFulltext::min_bits(c.counts[(size_t)b]));
      EXPECT_EQ(bits->recordBits + bits->lowerBits, 32u);
      EXPECT_EQ(bits->bitmaskRecord, ~bits->bitmaskLower);
      EXPECT_EQ(bits->sortMap, ft.sortMap);
      offset += c.counts[(size_t)b];
    }
    EXPECT_TRUE(ft.fulltextFeatures & DimeFulltext::OPTIMIZE);
    // The sort map orders by length; the reader got its reverse.
    for (Large i = 1; i < n; ++i) EXPECT_LE(ft.lengthMapping[ft.sortMap[i - 1]], ft.lengthMapping[ft.sortMap[i]]);
    for (Large i = 0; i < n; ++i) EXPECT_EQ(reader.makeSortMap[ft.sortMap[i]], i);
  }
}

TEST(FulltextBuckets, BitsOfEmptyAndFreshBuckets) {
  FulltextBits fresh;
  EXPECT_EQ(fresh.recordBits, 28u);
  EXPECT_EQ(fresh.lowerBits, 4u);
  EXPECT_EQ(fresh.bitmaskRecord, 0xFFFFFFF0u);
  EXPECT_EQ(fresh.bitmaskLower, 0xFu);
  FulltextBits empty;
  empty.set_count(0, 5);
  EXPECT_EQ(empty.recordBits, 0u);
  EXPECT_EQ(empty.lowerBits, 32u);
  EXPECT_EQ(empty.bitmaskLower, 0xFFFFFFFFu);
  EXPECT_EQ(empty.bitmaskRecord, 0u);
  EXPECT_EQ(empty.offset, 5u);
  const std::pair<Large, Large> bits[] = {{0, 0},   {1, 1},   {2, 2},   {3, 2},
                                          {4, 3},   {255, 8}, {256, 9}, {0xFFFFFFFFu, 32}};
  for (auto [n, b] : bits) EXPECT_EQ(DimeFulltext::min_bits(n), b) << n;
}

// ------------------------------------------------------------ names

TEST(FulltextNames, SplitOffsetTable) {
  struct Case {
    const char* id;
    int rc;
    size_t name_len;
    Huge offset;
  };
  const Case cases[] = {
      {"plain.txt", 0, 9, 0},      {"f#0", 1, 1, 0},          {"f#123", 1, 1, 123},
      {"f#abc", 0, 1, 0},          {"f#", 0, 1, 0},           {"a#1#2", 1, 3, 2},
      {"a#1#x", 0, 3, 0},          {"f#12a", 0, 1, 0},        {"f#-1", 0, 1, 0},
      {"f#9223372036854775807", 1, 1, 9223372036854775807LL},
      {"f#9223372036854775808", -1, 1, 0},
      {"f#99999999999999999999999", -1, 1, 0},
  };
  for (const Case& c : cases) {
    size_t len = 99;
    Huge off = -7;
    EXPECT_EQ(dime_fulltext_split_offset(c.id, &len, &off), c.rc) << c.id;
    EXPECT_EQ(len, c.name_len) << c.id;
    if (c.rc == 1) {
      EXPECT_EQ(off, c.offset) << c.id;
    }
  }
}

TEST(FulltextNames, OpensOnlyBelowTheDirectory) {
  TempDir outer;
  fs::create_directory(outer.file("docs"));
  fs::create_directory(outer.file("docs/sub"));
  outer.write("secret.txt", "secret words");
  outer.write("docs/a.txt", "alpha");
  outer.write("docs/sub/b.txt", "beta");
  fs::create_symlink(outer.file("secret.txt"), outer.file("docs/link.txt"));
  fs::create_directory_symlink(outer.file("docs/sub"), outer.file("docs/dirlink"));
  const std::string dir = outer.file("docs");
  auto opens = [&](const char* name) {
    int fd = dime_fulltext_open_below(dir.c_str(), name);
    if (fd >= 0) close(fd);
    return fd >= 0;
  };
  EXPECT_TRUE(opens("a.txt"));
  EXPECT_TRUE(opens("sub/b.txt"));
  EXPECT_TRUE(opens("./sub//b.txt"));
  EXPECT_FALSE(opens("../secret.txt"));
  EXPECT_FALSE(opens("sub/../../secret.txt"));
  EXPECT_FALSE(opens(outer.file("secret.txt").c_str()));
  EXPECT_FALSE(opens("link.txt"));
  EXPECT_FALSE(opens("dirlink/b.txt"));
  EXPECT_FALSE(opens(""));
  EXPECT_FALSE(opens("missing.txt"));
}

TEST(FulltextAliases, MultiWordKeysOfAliasPairs) {
  tera_auto_test::VecAliasReader aliases;
  aliases.pairs = {{"new york", "nyc", 0},       // target with blank: kept
                   {"big apple", "big apple", 0},
                   {"nyc", "new york city", 0},  // one-word target: nothing
                   {nullptr, "los angeles", 0},  // no target: the source
                   {nullptr, "la", 0}};
  DimeFulltext ft;
  ZodBigTree<long> tree;
  ASSERT_EQ(ft.get_multiword_aliases(&aliases, &tree, ' '), 0);
  std::set<std::string> keys;
  ZodBigTree<long>::Iter it(&tree);
  for (; it.more(); it.next())
    if (*it.key()) keys.insert(it.key());
  EXPECT_EQ(keys, std::set<std::string>({"new york", "big apple", "los angeles"}));
  EXPECT_EQ(aliases.pos, 0u);  // rewound
  EXPECT_EQ(ft.get_multiword_aliases(nullptr, &tree, ' '), 0);
  tera_auto_test::VecAliasReader broken;
  broken.pairs = {{"a b", nullptr, 0}};
  EXPECT_EQ(ft.get_multiword_aliases(&broken, &tree, ' '), -1);
}

TEST(FulltextFileCache, KeepsAtMostFiveHundredStreamsOpen) {
  TempDir dir;
  for (int i = 0; i < 620; ++i) dir.write("f" + std::to_string(i), std::string(i + 1, 'x'));
  ReadFileCache cache(dir.path.c_str());
  for (int i = 0; i < 620; ++i) {
    const std::string name = "f" + std::to_string(i);
    ASSERT_NE(cache.get_stream(name.c_str()), nullptr) << name;
    EXPECT_EQ(cache.get_last_size(), i + 1);
    EXPECT_LE(cache.numOpen, ReadFileCache::MAX_OPEN);
  }
  // The sweep closed the streams not among the last hundred uses.
  EXPECT_EQ(cache.handles[0].fileStream, nullptr);
  EXPECT_NE(cache.handles[619].fileStream, nullptr);
  // A stream used again is the same; a missing file gives none.
  FILE* again = cache.get_stream("f619");
  EXPECT_EQ(again, cache.handles[619].fileStream);
  EXPECT_EQ(cache.get_stream("missing"), nullptr);
  EXPECT_EQ(cache.get_stream("../escape"), nullptr);
  cache.reset();
  EXPECT_EQ(cache.numOpen, 0);
  EXPECT_EQ(cache.handles[619].fileStream, nullptr);
}

TEST(FulltextMessages, UnreadableDocumentsAreWarnedAbout) {
  TempDir dir;
  dir.write("a.txt", "alpha");
  fs::create_directory(dir.file("sub"));
  zod_test::CollectReporter rep;
  DimeFulltext ft;
  init_index(&ft, dir.path, 0);
  VecReader r;
  r.lines = {{"missing.txt", 1}, {"a.txt", 2}, {"sub", 3}};
  ASSERT_EQ(ft.make(&r, 0, nullptr, &rep), 4);
  EXPECT_TRUE(rep.has("[Fulltext] Expected valid filename but got 'missing.txt'"));
  EXPECT_TRUE(rep.has("Could not open file '" + dir.file("missing.txt") + "' for reading"));
  EXPECT_TRUE(rep.has("'" + dir.file("sub") + "' is a directory instead of a text file"));
  EXPECT_TRUE(rep.has("Single subindex configured"));
  EXPECT_TRUE(rep.has("Building Fulltext Index"));
}

// ------------------------------------------------------------ build

TEST(FulltextBuild, HitListsMatchThePositionalReference) {
  TempDir dir;
  Docs d = make_docs(dir, 40, 7);
  DimeFulltext ft;
  init_index(&ft, dir.path, 0);
  VecReader r = field_reader(d.names);
  ASSERT_EQ(ft.make(&r, 0, nullptr, ZodReporter::null()), (int)d.names.size() + 1);
  EXPECT_EQ(ft.numBuckets, 1u);
  EXPECT_EQ(ft.bucketBits, 0u);
  EXPECT_EQ(ft.get_bucket(0xFFFFFFFFu), 0u);
  EXPECT_EQ(ft.get_subinfo(0xFFFFFFFFu), 0xFFFFFFFFu);
  EXPECT_EQ(ft.lengthMappingLen, (Large)d.names.size() + 1);
  EXPECT_EQ((VInt)ft.singleIndex.get_info_handle()->numKeys, ft.singleIndex.get_num_paths());
  EXPECT_EQ((VInt)ft.idIndex.get_info_handle()->numKeys, ft.idIndex.get_num_paths());
  EXPECT_TRUE(skip_set(ft).empty());
  EXPECT_EQ(index_postings(ft), reference_postings(ft, d, {}));
  // Lengths are words + 1; frequencies count documents.
  VUint sum = 0;
  for (size_t i = 0; i < d.names.size(); ++i) {
    Large doc = ft.idIndex.get_internal_id(d.names[i].c_str());
    EXPECT_EQ(ft.lengthMapping[doc], (Large)d.words[i].size() + 1);
    sum += d.words[i].size() + 1;
  }
  EXPECT_EQ(ft.avgLength, (Large)(sum / d.names.size()));
  std::map<std::string, std::set<Large>> docs_of;
  for (size_t i = 0; i < d.names.size(); ++i)
    for (const std::string& w : d.words[i]) docs_of[w].insert((Large)i);
  ZodAttach at;
  for (Large k = 1; k < ft.singleIndex.get_info_handle()->numKeys; ++k)
    EXPECT_EQ(ft.dfMap[k], docs_of[ft.singleIndex.get_entry(k, &at)].size());
  EXPECT_EQ(ft.get_num_items(), -1);  // no stored texts
  EXPECT_EQ(ft.phonIndex.get_info_handle(), nullptr);
  EXPECT_EQ(ft.phonDfMap, nullptr);
}

TEST(FulltextBuild, CountItemsListEveryWordOfADocument) {
  TempDir dir;
  Docs d = make_docs(dir, 12, 3);
  DimeFulltext ft;
  init_index(&ft, dir.path, 0);
  VecReader r = field_reader(d.names);
  ASSERT_GT(ft.make(&r, 0, nullptr, ZodReporter::null()), 0);
  ZodAttach at;
  for (size_t i = 0; i < d.names.size(); ++i) {
    Large doc = ft.idIndex.get_internal_id(d.names[i].c_str());
    const Large* items = nullptr;
    int n = ft.get_items(doc, &items);
    std::set<std::string> got;
    for (int k = 0; k < n; ++k) got.insert(ft.get_item(items[k], &at));
    EXPECT_EQ(got, std::set<std::string>(d.words[i].begin(), d.words[i].end()));
  }
}

TEST(FulltextBuild, SkipWordsTakeNoPositionAndCountNoDocument) {
  TempDir dir;
  Docs d = make_docs(dir, 30, 11);
  DimeFulltext ft;
  init_index(&ft, dir.path, 50);
  VecReader r = field_reader(d.names);
  ASSERT_GT(ft.make(&r, 0, nullptr, ZodReporter::null()), 0);
  std::set<std::string> skip = skip_set(ft);
  ASSERT_TRUE(skip.count("common"));
  // Every skip word has the one hit 0 in bucket 0.
  for (const std::string& w : skip) {
    int num = 0;
    const Large* infos = nullptr;
    num = (int)ft.singleIndex.get_info_handle()->get_array(ft.singleIndex.get_internal_id(w.c_str()), &infos);
    ASSERT_EQ(num, 1);
    const Large* hits = nullptr;
    int b = -1;
    ASSERT_EQ(ft.sub_resolve(infos[0], &hits, &b), 1u);
    EXPECT_EQ(hits[0], 0u);
    EXPECT_EQ(b, 0);
  }
  EXPECT_EQ(index_postings(ft), reference_postings(ft, d, skip));
}

TEST(FulltextBuild, SkipFilesAndExport) {
  TempDir dir;
  Docs d = make_docs(dir, 20, 5);
  dir.write("skip.lst", "extra\n\nzebra\n");
  dir.write("noskip.lst", "common\n");
  const std::string exported = dir.file("out.lst");
  {  // "common" is in every document but listed as never skipped.
    DimeFulltext ft;
    ASSERT_EQ(ft.init(word_map(), dir.path.c_str(), nullptr, dir.file("skip.lst").c_str(),
                      dir.file("noskip.lst").c_str(), exported.c_str(), nullptr, 50, 1, nullptr, -1, "", 2),
              0);
    VecReader r = field_reader(d.names);
    ASSERT_GT(ft.make(&r, 0, nullptr, ZodReporter::null()), 0);
    std::set<std::string> skip = skip_set(ft);
    EXPECT_FALSE(skip.count("common"));
    EXPECT_TRUE(skip.count("zebra"));
    std::ifstream in(exported);
    std::string line;
    while (std::getline(in, line)) {
      EXPECT_NE(line, "zebra");  // file skip words are not exported
      EXPECT_NE(line, "common");
    }
    EXPECT_EQ(index_postings(ft), reference_postings(ft, d, skip));
  }
}

TEST(FulltextBuild, WordLimitKeepsTheFirstWords) {
  TempDir dir;
  Docs d = make_docs(dir, 10, 9);
  TraceSwitch limit("FULLTEXT_WORD_LIMIT", 3);
  DimeFulltext ft;
  init_index(&ft, dir.path, 0);
  VecReader r = field_reader(d.names);
  ASSERT_GT(ft.make(&r, 0, nullptr, ZodReporter::null()), 0);
  EXPECT_EQ(index_postings(ft), reference_postings(ft, d, {}, 3));
}

TEST(FulltextBuild, RepeatedIdentifierAppendsOnlyNewHits) {
  TempDir dir;
  dir.write("a.txt", "one two two");
  dir.write("b.txt", "two");
  for (bool store : {false, true}) {
    SCOPED_TRACE(store);
    DimeFulltext ft;
    init_index(&ft, dir.path, 0);
    VecReader r;
    r.lines = {{"a.txt", 1}, {"b.txt", 2}, {"a.txt", 3}};
    ASSERT_EQ(ft.make(&r, store ? DimeFulltext::STORE_TEXT : 0, nullptr, ZodReporter::null()), 3);
    Postings p = index_postings(ft);
    Large a = ft.idIndex.get_internal_id("a.txt");
    // Read twice without stored texts: "one" keeps one hit, "two" repeats.
    EXPECT_EQ(p["one"][a], std::vector<Large>({1}));
    if (store)
      EXPECT_EQ(p["two"][a], std::vector<Large>({2, 3}));
    else
      EXPECT_EQ(p["two"][a], std::vector<Large>({2, 3, 2, 3}));
  }
}

TEST(FulltextBuild, StoredTextsAndIgnoredExtensions) {
  TempDir dir;
  dir.write("a.txt", "Hello  big\r\n\tworld ");
  dir.write("b.PDF", "ignored words");
  DimeFulltext ft;
  init_index(&ft, dir.path, 0, ",,pdf,,");
  VecReader r;
  r.lines = {{"a.txt", 1}, {"b.PDF", 2}};
  ASSERT_EQ(ft.make(&r, DimeFulltext::STORE_TEXT, nullptr, ZodReporter::null()), 3);
  ZodAttach at;
  const char* text = ft.get_plain_text("a.txt", &at);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "Hello big world");
  EXPECT_EQ(ft.get_plain_text("nothing.txt", &at), nullptr);
  EXPECT_EQ(ft.lengthMapping[ft.idIndex.get_internal_id("b.PDF")], 0u);
  EXPECT_EQ(index_postings(ft).count("ignored"), 0u);
  EXPECT_GE(ft.get_num_items(), 3);
}

TEST(FulltextBuild, OffsetAddressedTexts) {
  TempDir dir;
  const std::string data = std::string("aaa bbb") + '\0' + "ccc ddd" + '\0';
  dir.write("big.dat", data);
  DimeFulltext ft;
  init_index(&ft, dir.path, 0);
  VecReader r;
  // From the start, at 8, at the size (empty text), a whole file by name.
  r.lines = {{"big.dat#0", 1}, {"big.dat#8", 2}, {"big.dat#16", 3}, {"big.dat#x", 4}};
  ASSERT_EQ(ft.make(&r, 0, nullptr, ZodReporter::null()), 5);
  Postings p = index_postings(ft);
  Large d0 = ft.idIndex.get_internal_id("big.dat#0");
  Large d8 = ft.idIndex.get_internal_id("big.dat#8");
  Large dx = ft.idIndex.get_internal_id("big.dat#x");
  EXPECT_EQ(p["aaa"].count(d0), 1u);
  EXPECT_EQ(p["ccc"].count(d8), 1u);
  EXPECT_EQ(p["ccc"].count(d0), 0u);
  EXPECT_EQ(p["aaa"].count(dx), 1u);
  EXPECT_EQ(ft.lengthMapping[ft.idIndex.get_internal_id("big.dat#16")], 1u);
}

TEST(FulltextBuild, BadOffsetsFailTheCountingPassAndAreSkippedOtherwise) {
  TempDir dir;
  const std::string data = std::string("aaa bbb") + '\0' + "ccc";
  dir.write("big.dat", data);
  const char* bad[] = {"big.dat#3", "big.dat#400", "big.dat#99999999999999999999999", "missing.dat#0"};
  for (const char* id : bad) {
    SCOPED_TRACE(id);
    {
      DimeFulltext ft;
      init_index(&ft, dir.path, 0);
      VecReader r;
      r.lines = {{"big.dat#0", 1}, {id, 2}};
      ASSERT_EQ(ft.make(&r, 0, nullptr, ZodReporter::null()), 3);
      EXPECT_EQ(ft.lengthMapping[ft.idIndex.get_internal_id(id)], 0u);
      EXPECT_EQ(index_postings(ft)["aaa"].size(), 1u);
    }
    DimeFulltext ft;
    init_index(&ft, dir.path, 50);
    VecReader r;
    r.lines = {{id, 1}};
    EXPECT_THROW(ft.make(&r, 0, nullptr, ZodReporter::null()), ZodException);
  }
}

TEST(FulltextBuild, NamesOutsideTheDirectoryAreNeverRead) {
  TempDir outer;
  fs::create_directory(outer.file("docs"));
  outer.write("secret.txt", "secret password");
  outer.write("docs/a.txt", "alpha beta");
  fs::create_symlink(outer.file("secret.txt"), outer.file("docs/link.txt"));
  DimeFulltext ft;
  init_index(&ft, outer.file("docs"), 0);
  VecReader r;
  r.lines = {{"a.txt", 1}, {"../secret.txt", 2}, {"link.txt", 3}, {outer.file("secret.txt"), 4},
             {"../secret.txt#0", 5}};
  ASSERT_EQ(ft.make(&r, DimeFulltext::STORE_TEXT, nullptr, ZodReporter::null()), 6);
  Postings p = index_postings(ft);
  EXPECT_EQ(p.count("secret"), 0u);
  EXPECT_EQ(p.count("password"), 0u);
  EXPECT_EQ(p["alpha"].size(), 1u);
  ZodAttach at;
  const char* text = ft.get_plain_text("link.txt", &at);
  EXPECT_TRUE(text == nullptr || *text == 0);
}

TEST(FulltextBuild, AdditionalSeparatorsQueueSegments) {
  TempDir dir;
  dir.write("a.txt", "north-west x-y");
  DimeFulltext ft;
  init_index(&ft, dir.path, 0, nullptr, "-");
  VecReader r;
  r.lines = {{"a.txt", 1}};
  ASSERT_EQ(ft.make(&r, 0, nullptr, ZodReporter::null()), 2);
  Postings p = index_postings(ft);
  Large a = ft.idIndex.get_internal_id("a.txt");
  EXPECT_EQ(p["north-west"][a], std::vector<Large>({1}));
  EXPECT_EQ(p["north"][a], std::vector<Large>({1}));
  EXPECT_EQ(p["west"][a], std::vector<Large>({1}));
  EXPECT_EQ(p["x-y"][a], std::vector<Large>({2}));
  EXPECT_EQ(p.count("x"), 0u);  // shorter than the segment length
  // '-' is an additional separator, so it does not split query words.
  EXPECT_EQ(ft.sepMap[(Token)'-'], 0);
  EXPECT_EQ(ft.sepMap[(Token)' '], 1);
}

TEST(FulltextBuild, PhoneticCodesCountDocumentsOfEveryWordWithTheCode) {
  TempDir dir;
  Docs d = make_docs(dir, 30, 13);
  DimeFulltext ft;
  ASSERT_EQ(ft.init(word_map(), dir.path.c_str(), "USE_PREFIX_3", nullptr, nullptr, nullptr, nullptr, 0, 1, nullptr,
                    -1, "", 2),
            0);
  ASSERT_TRUE(ft.fulltextFeatures & DimeFulltext::USE_PHONETICS);
  VecReader r = field_reader(d.names);
  ASSERT_GT(ft.make(&r, 0, nullptr, ZodReporter::null()), 0);
  ASSERT_NE(ft.phonDfMap, nullptr);
  std::map<std::string, std::set<size_t>> docs_of_code;
  for (size_t i = 0; i < d.names.size(); ++i)
    for (const std::string& w : d.words[i]) docs_of_code[w.substr(0, 3)].insert(i);
  ZodAttach at;
  for (Large k = 1; k < ft.singleIndex.get_info_handle()->numKeys; ++k) {
    std::string w = ft.singleIndex.get_entry(k, &at);
    EXPECT_EQ(ft.phonDfMap[k], docs_of_code[w.substr(0, 3)].size()) << w;
  }
  const std::string bytes = save_bytes(ft);
  ZodFile file;
  ASSERT_EQ(file.init_read(bytes.data(), (VInt)bytes.size()), 0);
  DimeFulltext back;
  ASSERT_GT(back.read(&file), 0);
  EXPECT_NE(back.phonTrans, nullptr);
  EXPECT_TRUE(same_bytes(save_bytes(back), bytes));
}

TEST(FulltextBuild, SourceTransformationGivesTheText) {
  DimeFulltext ft;
  ASSERT_EQ(ft.init(word_map(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1, "TRIM_ALL", -1, "", 2),
            0);
  ASSERT_TRUE(ft.fulltextFeatures & DimeFulltext::SOURCE_TRANS);
  VecReader r;
  r.lines = {{"red  apple", 1}, {"green apple", 2}, {"../etc/passwd", 3}};
  ASSERT_EQ(ft.make(&r, 0, nullptr, ZodReporter::null()), 4);
  Postings p = index_postings(ft);
  EXPECT_EQ(p["apple"].size(), 2u);
  EXPECT_EQ(p["../etc/passwd"].size(), 1u);  // a text, never a file name
  const std::string bytes = save_bytes(ft);
  ZodFile file;
  ASSERT_EQ(file.init_read(bytes.data(), (VInt)bytes.size()), 0);
  DimeFulltext back;
  ASSERT_EQ(back.read(&file), 4);
  EXPECT_NE(back.sourceTrans, nullptr);
  EXPECT_TRUE(same_bytes(save_bytes(back), bytes));
}

// Texts made from the identifier "<word index>:<count>": that many words.
class CountedWords : public TeraTransform {
public:
  std::vector<std::string> dict = dictionary(300);
  char* code(const char* query, ZodAttach* at) override {
    unsigned first = 0, count = 0;
    sscanf(query, "d%u:%u", &first, &count);
    std::string text;
    for (unsigned i = 0; i < count; ++i) text += dict[(first + i) % dict.size()] + " ";
    return at->attach(text.c_str());
  }
  int magic() const override { return 0; }
  TeraTransform* make(const char*, const char*) const override { return new CountedWords(); }
  TeraTransform* copy() const override { return new CountedWords(); }
  bool is_parallelizable() const override { return true; }
  static std::vector<std::string> words_of(const std::string& id, const std::vector<std::string>& dict) {
    unsigned first = 0, count = 0;
    sscanf(id.c_str(), "d%u:%u", &first, &count);
    std::vector<std::string> out;
    for (unsigned i = 0; i < count; ++i) out.push_back(dict[(first + i) % dict.size()]);
    return out;
  }
};

// 65,537 documents and one of 40,000 words: more than one bucket can hold.
TEST(FulltextBuild, LongDocumentsPartitionIntoBucketsOnAnyThreadCount) {
  Docs d;
  const std::vector<std::string> dict = dictionary(300);
  for (unsigned i = 0; i < 65536; ++i) {
    char id[32];
    snprintf(id, sizeof id, "d%u:%u", i, 1 + i % 2);
    d.names.push_back(id);
  }
  d.names.push_back("d7:40000");
  for (const std::string& n : d.names) d.words.push_back(CountedWords::words_of(n, dict));
  std::vector<std::string> saved;
  for (int threads : {1, 8}) {
    TraceSwitch t("NUM_THREADS_FULLTEXT_MAKE", threads);
    DimeFulltext ft;
    init_index(&ft, "", 0);
    ft.sourceTrans = new CountedWords();
    ft.fulltextFeatures |= DimeFulltext::SOURCE_TRANS;
    VecReader r = field_reader(d.names);
    ASSERT_EQ(ft.make(&r, 0, nullptr, ZodReporter::null()), (int)d.names.size() + 1);
    ASSERT_GE(ft.numBuckets, 2u);
    EXPECT_TRUE(ft.fulltextFeatures & DimeFulltext::OPTIMIZE);
    EXPECT_EQ(ft.bucketBits, DimeFulltext::min_bits(ft.numBuckets - 1));
    if (threads == 1) {
      EXPECT_EQ(index_postings(ft), reference_postings(ft, d, {}));
    }
    // The transformation is the test's own: saved without it.
    delete ft.sourceTrans;
    ft.sourceTrans = nullptr;
    ft.fulltextFeatures &= ~DimeFulltext::SOURCE_TRANS;
    saved.push_back(save_bytes(ft));
    ZodFile file;
    ASSERT_EQ(file.init_read(saved.back().data(), (VInt)saved.back().size()), 0);
    DimeFulltext back;
    ASSERT_GT(back.read(&file), 0);
    EXPECT_TRUE(same_bytes(save_bytes(back), saved.back()));
    if (threads == 1) {
      EXPECT_EQ(index_postings(back), index_postings(ft));
    }
  }
  EXPECT_TRUE(same_bytes(saved[0], saved[1]));
}

TEST(FulltextBuild, MultiWordAliasesBecomeExtraKeys) {
  TempDir dir;
  dir.write("a.txt", "we flew to new york today");
  dir.write("b.txt", "york is old and new");
  tera_auto_test::VecAliasReader aliases;
  aliases.pairs = {{"new york", "nyc", 0}};
  DimeFulltext ft;
  init_index(&ft, dir.path, 0);
  VecReader r;
  r.lines = {{"a.txt", 1}, {"b.txt", 2}};
  ASSERT_EQ(ft.make(&r, 0, &aliases, ZodReporter::null()), 3);
  Postings p = index_postings(ft);
  Large a = ft.idIndex.get_internal_id("a.txt");
  // The word map drops the blank: the key is found through the map.
  Large key = ft.singleIndex.get_internal_id("new york");
  ASSERT_GT(key, 0u);
  EXPECT_EQ(ft.dfMap[key], 1u);
  ZodAttach at;
  const std::string stored = ft.singleIndex.get_entry(key, &at);
  ASSERT_EQ(p[stored].size(), 1u);
  EXPECT_EQ(p[stored].count(a), 1u);
  // The single words keep their own positions.
  EXPECT_EQ(p["york"][a], std::vector<Large>({5}));
}

std::unique_ptr<TeraMap> utf8_map() {
  TeraMapConfig config("utf-8");
  config.set_tokens("a-z0-9");
  config.set_complex_flags("-map_upper -map_accents", nullptr);
  return std::unique_ptr<TeraMap>(config.compile());
}

TEST(FulltextUtf8, AdditionalSeparatorsMustBeAscii) {
  std::unique_ptr<TeraMap> map = utf8_map();
  ASSERT_TRUE(map->is_unicode());
  TempDir dir;
  dir.write("a.txt", "eins zwei");
  DimeFulltext ft;
  ASSERT_EQ(ft.init(map.get(), dir.path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1, nullptr, -1,
                    "-\xc3\xa4", 2),
            0);
  VecReader r;
  r.lines = {{"a.txt", 1}};
  try {
    ft.make(&r, 0, nullptr, ZodReporter::null());
    FAIL() << "no exception";
  } catch (const ZodException& e) {
    EXPECT_STREQ(e.get_cond(), "Can only use 7-bit ascii as additional separators in utf-8 projects\n");
    EXPECT_STREQ(e.get_info(), "code 195 is not allowed: '...\xc3\xa4'\n");
  }
}

TEST(FulltextUtf8, LongWordsAreCutAtACharacterStart) {
  std::unique_ptr<TeraMap> map = utf8_map();
  TempDir dir;
  // 63 ASCII letters, then a two-byte letter across the 64-byte limit.
  const std::string word = std::string(63, 'a') + "\xc3\xa4" + "bc";
  dir.write("a.txt", word + " tail");
  DimeFulltext ft;
  ASSERT_EQ(ft.init(map.get(), dir.path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0, 1, nullptr, -1, "",
                    2),
            0);
  VecReader r;
  r.lines = {{"a.txt", 1}};
  ASSERT_EQ(ft.make(&r, DimeFulltext::STORE_TEXT, nullptr, ZodReporter::null()), 2);
  EXPECT_GT(ft.singleIndex.get_internal_id(std::string(63, 'a').c_str()), 0u);
  EXPECT_GT(ft.singleIndex.get_internal_id("tail"), 0u);
}

// ------------------------------------------------------------ saved form

class FulltextSaved : public ::testing::TestWithParam<int> {};

TEST_P(FulltextSaved, SaveReadCopiedAndMappedSaveAgain) {
  const int options = GetParam();
  TempDir dir;
  Docs d = make_docs(dir, 25, 21);
  DimeFulltext ft;
  init_index(&ft, dir.path, 40);
  VecReader r = field_reader(d.names);
  ASSERT_GT(ft.make(&r, options, nullptr, ZodReporter::null()), 0);
  const std::string bytes = save_bytes(ft);
  const std::string path = dir.file("index.bin");
  {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  const FulltextBits built = *ft.get_ft_bits(0);
  for (bool mapped : {false, true}) {
    SCOPED_TRACE(mapped);
    ZodFile file;
    ASSERT_EQ(mapped ? file.map(path.c_str()) : file.prep(path.c_str(), nullptr), 0);
    DimeFulltext back;
    ASSERT_EQ(back.read(&file), (VInt)d.names.size() + 1);
    EXPECT_EQ(back.isMapped, mapped ? 1 : 0);
    EXPECT_TRUE(same_bytes(save_bytes(back), bytes));
    EXPECT_EQ(index_postings(back), index_postings(ft));
    const FulltextBits* bits = back.get_ft_bits(0);
    EXPECT_EQ(bits->recordBits, built.recordBits);
    EXPECT_EQ(bits->lowerBits, built.lowerBits);
    EXPECT_EQ(bits->bitmaskLower, built.bitmaskLower);
    EXPECT_EQ(bits->offset, built.offset);
    if (options & DimeFulltext::STORE_TEXT) {
      ZodAttach at;
      const char* text = back.get_plain_text(d.names[0].c_str(), &at);
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(std::string(text).substr(0, d.words[0][0].size()), d.words[0][0]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Options, FulltextSaved,
                         ::testing::Values(0, (int)DimeFulltext::STORE_TEXT, (int)DimeFulltext::ENABLE_SUFFIX));

TEST(FulltextSavedEdges, NoDocumentsAndEmptyWordAutomaton) {
  TempDir dir;
  DimeFulltext ft;
  init_index(&ft, dir.path, 0);
  VecReader r;
  ASSERT_GE(ft.make(&r, 0, nullptr, ZodReporter::null()), 0);
  const std::string bytes = save_bytes(ft);
  ZodFile file;
  ASSERT_EQ(file.init_read(bytes.data(), (VInt)bytes.size()), 0);
  DimeFulltext back;
  ASSERT_GE(back.read(&file), 0);
  EXPECT_EQ(back.sepMap, nullptr);  // no words: no separator map saved
  EXPECT_TRUE(same_bytes(save_bytes(back), bytes));
}

TEST(FulltextSavedEdges, SameBytesOnOneAndEightThreadsAndRepeatedBuilds) {
  TempDir dir;
  Docs d = make_docs(dir, 30, 4);
  std::vector<std::string> saved;
  for (int threads : {1, 8, 1}) {
    TraceSwitch t("NUM_THREADS_FULLTEXT_MAKE", threads);
    DimeFulltext ft;
    init_index(&ft, dir.path, 30);
    VecReader r = field_reader(d.names);
    ASSERT_GT(ft.make(&r, DimeFulltext::STORE_TEXT, nullptr, ZodReporter::null()), 0);
    saved.push_back(save_bytes(ft));
  }
  EXPECT_TRUE(same_bytes(saved[0], saved[1]));
  EXPECT_TRUE(same_bytes(saved[0], saved[2]));
}

TEST(FulltextSavedEdges, CorruptCountsAreRefused) {
  TempDir dir;
  Docs d = make_docs(dir, 8, 2);
  DimeFulltext ft;
  init_index(&ft, dir.path, 0);
  VecReader r = field_reader(d.names);
  ASSERT_GT(ft.make(&r, 0, nullptr, ZodReporter::null()), 0);
  const std::string bytes = save_bytes(ft);
  // Item 9 (numBuckets) and 10 (bucketBits) follow the five texts; find them
  // by re-reading the header positions.
  ZodFile probe;
  ASSERT_EQ(probe.init_read(bytes.data(), (VInt)bytes.size()), 0);
  probe.get_int();
  ZodAttach at;
  for (int i = 0; i < 5; ++i) probe.get_string(&at);
  probe.get_int();
  probe.get_int();
  const size_t buckets_at = (size_t)probe.get_pos();
  auto patched = [&](size_t at, Large value) {
    std::string copy = bytes;
    memcpy(&copy[at], &value, 4);
    return copy;
  };
  const std::pair<const char*, std::string> bad[] = {
      {"no bucket", patched(buckets_at, 0)},
      {"33 buckets", patched(buckets_at, 33)},
      {"huge bucket count", patched(buckets_at, 0x7FFFFFFF)},
      {"bucket bits", patched(buckets_at + 4, 3)},
      {"cut short", bytes.substr(0, bytes.size() / 2)},
  };
  for (const auto& [name, image] : bad) {
    SCOPED_TRACE(name);
    std::vector<uint64_t> aligned(image.size() / 8 + 1);
    memcpy(aligned.data(), image.data(), image.size());
    ZodFile file;
    ASSERT_EQ(file.init_read(reinterpret_cast<const char*>(aligned.data()), (VInt)image.size()), 0);
    DimeFulltext back;
    VInt rc = -1;
    try {
      rc = back.read(&file);
    } catch (const ZodException&) {
      rc = -1;
    }
    EXPECT_LT(rc, 0);
  }
}

}  // namespace

namespace {

// Seeds of the saved-block fuzz target, written by the library's own
// writer when ZANDREL_WRITE_SEEDS names the corpus directory.
TEST(FulltextSeeds, WrittenWhenAsked) {
  const char* root = getenv("ZANDREL_WRITE_SEEDS");
  if (root == nullptr) GTEST_SKIP() << "ZANDREL_WRITE_SEEDS not set";
  const std::string out = std::string(root) + "/dime_fulltext_file";
  fs::create_directories(out);
  TempDir dir;
  dir.write("a", "alpha beta gamma alpha");
  dir.write("b", "beta delta");
  dir.write("c", std::string("gamma epsilon") + '\0' + "zeta eta");
  auto write_seed = [&](const char* name, const char* phonetics, const char* trans, int skip, int options,
                        const std::vector<std::pair<std::string, Large>>& lines) {
    DimeFulltext ft;
    ASSERT_EQ(ft.init(word_map(), trans ? nullptr : ".", phonetics, nullptr, nullptr, nullptr, "pdf", skip, 1, trans,
                      -1, "-", 2),
              0);
    if (!trans) ft.fileLoc = ft.memAt.attach(dir.path.c_str());
    VecReader r;
    r.lines = lines;
    ASSERT_GE(ft.make(&r, options, nullptr, ZodReporter::null()), 0);
    if (!trans) ft.fileLoc = ".";
    std::ofstream(out + "/" + name, std::ios::binary) << save_bytes(ft);
  };
  const std::vector<std::pair<std::string, Large>> files = {{"a", 1}, {"b", 2}, {"c#0", 3}, {"c#14", 4}, {"a", 5}};
  write_seed("plain", nullptr, nullptr, 0, 0, files);
  write_seed("stored_skip", nullptr, nullptr, 60, DimeFulltext::STORE_TEXT, files);
  write_seed("phonetic_suffix", "USE_PREFIX_3", nullptr, 0, DimeFulltext::ENABLE_SUFFIX, files);
  write_seed("source", nullptr, "TRIM_ALL", 0, DimeFulltext::STORE_TEXT, {{"one two", 1}, {"two-three", 2}});
  write_seed("empty", nullptr, nullptr, 0, 0, {});
}

}  // namespace
