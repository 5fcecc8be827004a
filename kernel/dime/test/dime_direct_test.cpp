// The DIRECT method: the compression table and its examples, query reading,
// the build with its warnings, recall in every call mode against a plain
// scorer of every record (dense, block and sparse keys), the one-sided modes'
// placeholder, items and values, the saved section byte for byte and its
// mapped and damaged reads, options, and recall and re-evaluation from eight
// threads.
#include "kernel/dime/dime_direct.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/test/dime_direct_support.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_id_map.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

using namespace dime_direct_test;
using dime_test::Hits;
using dime_test::Lines;

namespace {

// ---------------------------------------------------------------- compression

TEST(DimeDirectScale, WidthFollowsLogMax) {
  const std::pair<int64_t, int> cases[] = {{0, 0},    {255, 0},  {256, 2},    {511, 2},    {512, 3},
                                           {4095, 3}, {4096, 4}, {524287, 4}, {524288, 5}, {2000000000, 5}};
  for (const auto& [log_max, width] : cases) EXPECT_EQ(direct_expo_bits(log_max), width) << log_max;
}

TEST(DimeDirectScale, WorkedExamples) {
  struct Case {
    int64_t v;
    int factor, width;
    int64_t c;
  } cases[] = {
      {1000, 100, 3, 190},
      {900, 100, 3, 184},
      {4095, 100, 3, 255},
      {65, 100, 3, 64},
      {64, 100, 3, 64},
      {5000, 100, 3, 255},
      {100, 100, 0, 100},
      {-7, 100, 0, -7},
      {-7, 100, 3, 0},
      {128, 100, 2, 128},
      {129, 100, 2, 192 - 128 + 64},
      {255, 100, 2, 191},
      {256, 100, 2, 192},
      {511, 100, 2, 255},
      {512, 100, 2, 255},
      {32, 100, 4, 32},
      {33, 100, 4, 32},
      {524287, 100, 4, 255},
      {524288, 100, 4, 255},
      {16, 100, 5, 16},
      {17, 100, 5, 16},
      {2147483647, 100, 5, 231},
      {2147483648LL, 100, 5, 232},
      {1000, 50, 3, 95},
      {4095, 200, 3, 510},
      {5000, 50, 3, 127},
      {1000, 0, 3, 190},
      {2000000, 100000000, 0, -1},
      {2000000, 1000, 0, 20000000},
  };
  for (const Case& c : cases) EXPECT_EQ(direct_scale(c.v, c.factor, c.width), c.c) << c.v << " w" << c.width;
}

// Every width against the reference over the ranges where the formulas
// change, and never falling as the number grows.
TEST(DimeDirectScale, MatchesReferenceAndRises) {
  const int log_maxes[] = {0, 300, 1000, 100000, 1000000};
  for (int log_max : log_maxes)
    for (int factor : {0, 37, 100, 250}) {
      int64_t prev = -1;
      std::vector<int64_t> values;
      for (int64_t v = 0; v < 5000; ++v) values.push_back(v);
      for (int64_t v = 5000; v < 3000000000LL; v = v * 5 / 4 + 1) values.push_back(v);
      for (int64_t v : values) {
        const int64_t c = direct_scale(v, factor, direct_expo_bits(log_max));
        ASSERT_EQ(c, ref_scale(v, log_max, factor)) << v << " " << log_max << " " << factor;
        if (c < 0) continue;  // beyond the 32-bit arithmetic
        ASSERT_GE(c, prev) << v;
        prev = c;
      }
    }
}

// ---------------------------------------------------------------- queries

TEST(DimeDirectConvert, Table) {
  struct Case {
    const char* text;
    int64_t from, to;
  } cases[] = {
      {"100", 100, 100},
      {"20;10", 10, 20},
      {"10;20", 10, 20},
      {"12.5", 12, 12},
      {"12,5", 12, 12},
      {"12x", -1, -1},
      {"12 ", -1, -1},
      {"", 0, 0},
      {"-5", 0, 0},
      {"-5;3", 0, 3},
      {"5;x", -1, -1},
      {"5;", 0, 5},
      {"abc", -1, -1},
      {"7;9.", 7, 9},
      {"7;9z", -1, -1},
      {"99999999999", 2147483647, 2147483647},
      {"3;99999999999", 3, 2147483647},
  };
  for (const Case& c : cases) {
    int64_t from = 0, to = 0;
    EXPECT_EQ(direct_convert(c.text, &from, &to), c.from >= 0) << c.text;
    EXPECT_EQ(from, c.from) << c.text;
    EXPECT_EQ(to, c.to) << c.text;
  }
}

TEST(DimeDirectQueryTest, CompareReadsTheLeadingNumber) {
  DimeDirectQuery q("100", DimeDirectQuery::ABOUT, 100, 0);
  EXPECT_EQ(q.compare("100"), 255);
  EXPECT_EQ(q.compare("90"), 245);
  EXPECT_EQ(q.compare("110 apples"), 245);
  EXPECT_EQ(q.compare(""), 0);
  EXPECT_EQ(q.compare("apples"), 0);
  EXPECT_EQ(q.compare("1000"), 0);
  DimeDirectQuery bad("12x", DimeDirectQuery::ABOUT, 100, 0);
  EXPECT_FALSE(bad.is_valid());
  EXPECT_EQ(bad.compare("12"), 0);
}

// ---------------------------------------------------------------- recall examples

TEST(DimeDirectRecall, DefaultsGradeOnePointPerUnit) {
  auto m = build(key_lines(0, 300));
  Hits h = lookup(m.get(), "100", DastOptions::APPROX);
  EXPECT_EQ(h[1100], 255);
  EXPECT_EQ(h[1090], 245);
  EXPECT_EQ(h[1110], 245);
  // min_value 190: 35 and 165 are the last keys.
  EXPECT_EQ(h.count(1035), 1u);
  EXPECT_EQ(h.count(1165), 1u);
  EXPECT_EQ(h.count(1034), 0u);
  EXPECT_EQ(h.count(1166), 0u);
  EXPECT_EQ(h.size(), 131u);
}

TEST(DimeDirectRecall, LogMaxCompressesTheDistance) {
  Lines lines = {{"900", 1}, {"1000", 2}, {"3000", 3}};
  auto m = build(lines, "-log_max 1000 -factor 100 -min_value 100");
  Hits h = lookup(m.get(), "1000", DastOptions::APPROX);
  EXPECT_EQ(h[1], 249);
  EXPECT_EQ(h[2], 255);
  EXPECT_EQ(h[3], 255 - (direct_scale(3000, 100, 3) - 190));
}

TEST(DimeDirectRecall, ModesAndInvalidQueries) {
  auto m = build(key_lines(10, 20), "-min_value 200");
  EXPECT_EQ(dime_test::show(lookup(m.get(), "20;10", DastOptions::EXACT)),
            dime_test::show(lookup(m.get(), "10;20", DastOptions::EXACT)));
  EXPECT_EQ(lookup(m.get(), "20;10", DastOptions::EXACT).size(), 11u);
  EXPECT_EQ(lookup(m.get(), "12.5", DastOptions::EXACT), (Hits{{1012, 255}}));
  EXPECT_TRUE(lookup(m.get(), "12x", DastOptions::APPROX).empty());
  EXPECT_TRUE(lookup(m.get(), "12 ", DastOptions::APPROX).empty());
  // DETECT: all below perfect; COMPLETE: all above perfect.
  Hits at_most = lookup(m.get(), "15", DastOptions::DETECT);
  for (int k = 10; k <= 15; ++k) EXPECT_EQ(at_most[(Large)(1000 + k)], 255) << k;
  EXPECT_EQ(at_most[1016], 254);
  Hits at_least = lookup(m.get(), "15", DastOptions::COMPLETE);
  for (int k = 15; k <= 20; ++k) EXPECT_EQ(at_least[(Large)(1000 + k)], 255) << k;
  EXPECT_EQ(at_least[1014], 254);
  // AT_MOST at or below the smallest key: range and upper walk only.
  Hits low = lookup(m.get(), "10", DastOptions::DETECT);
  EXPECT_EQ(low[1010], 255);
  EXPECT_EQ(low[1011], 254);
  Hits lower = lookup(m.get(), "3", DastOptions::DETECT);
  EXPECT_EQ(lower[1010], 248);
}

// The trace switch BIGGEST_GROUP for a scope.
class BiggestGroup {
 public:
  explicit BiggestGroup(int n) { ZodTracer::set("BIGGEST_GROUP", n); }
  ~BiggestGroup() { ZodTracer::set("BIGGEST_GROUP", 0); }
};

bool has_placeholder(TeraScanGraph* g) {
  bool found = false;
  const TeraResult* r = g->get_node(0)->get_first_edge()->get_result();
  for (TeraCandGroup* grp = r->candGroups; grp; grp = grp->nextGroup)
    for (TeraCand* c = grp->candList; c; c = c->nextCand)
      found |=
          c->get_string() && strcmp(c->get_string(), "...") == 0 && !c->has_values() && grp->candValue == 255;
  return found;
}

TEST(DimeDirectRecall, PlaceholderAtTheLimit) {
  BiggestGroup limit(5);
  auto m = build(key_lines(0, 10), "-min_value 1");
  // Exactly five positions above 5: AT_LEAST gives the placeholder only.
  TeraScanGraph* g = m->lookup("5", DastOptions::COMPLETE, ZodReporter::null());
  EXPECT_TRUE(has_placeholder(g));
  EXPECT_TRUE(dime_test::hits_of(g).empty());
  g->unref();
  g = m->lookup("4", DastOptions::COMPLETE, ZodReporter::null());
  EXPECT_TRUE(has_placeholder(g));
  g->unref();
  g = m->lookup("6", DastOptions::COMPLETE, ZodReporter::null());
  EXPECT_FALSE(has_placeholder(g));
  Hits h = dime_test::hits_of(g);
  for (Large id = 1006; id <= 1010; ++id) EXPECT_EQ(h[id], 255) << id;
  g->unref();
  // Exactly five positions below 5: AT_MOST lists them; six give the placeholder.
  g = m->lookup("5", DastOptions::DETECT, ZodReporter::null());
  EXPECT_FALSE(has_placeholder(g));
  h = dime_test::hits_of(g);
  for (Large id = 1000; id <= 1005; ++id) EXPECT_EQ(h[id], 255) << id;
  g->unref();
  g = m->lookup("6", DastOptions::DETECT, ZodReporter::null());
  EXPECT_TRUE(has_placeholder(g));
  EXPECT_TRUE(dime_test::hits_of(g).empty());
  g->unref();
}

// ---------------------------------------------------------------- build

TEST(DimeDirectBuild, WarningsForNegativeLargeAndNonNumbers) {
  Lines lines;
  for (int i = 0; i < 7; ++i) lines.emplace_back("-5", (Large)i);
  lines.emplace_back("3000000000", 20);
  lines.emplace_back("abc", 21);
  lines.emplace_back("", 22);
  lines.emplace_back("12abc", 23);
  zod_test::CollectReporter rep;
  DimeDirectMethod m;
  ASSERT_EQ(m.configure_build_options("", nullptr), 0);
  tera_edit_test::VectorReader reader(lines);
  EXPECT_EQ(m.make(&reader, FIELD_IN_INDEX, &rep, nullptr), 3);
  int negative = 0;
  for (const std::string& t : rep.texts) negative += t == "'-5' negative, using '0'\n";
  EXPECT_EQ(negative, 5);
  EXPECT_TRUE(rep.has("Ignoring further warnings about negative keys\n"));
  EXPECT_TRUE(rep.has("'3000000000' too large, using '2147482647'\n"));
  EXPECT_TRUE(rep.has("'abc' is no number, skipped\n"));
  EXPECT_FALSE(rep.has("''"));
  // "abc" and "" are no key 0; "12abc" is 12.
  EXPECT_EQ(lookup(&m, "0", DastOptions::EXACT).size(), 7u);
  EXPECT_EQ(lookup(&m, "12", DastOptions::EXACT), (Hits{{23, 255}}));
  EXPECT_EQ(lookup(&m, "2147482647", DastOptions::EXACT), (Hits{{20, 255}}));
  EXPECT_EQ(m.maxKey, 2147482647);
}

TEST(DimeDirectBuild, SecondaryBuildsNothingAndEvaluates) {
  DimeDirectMethod m;
  ASSERT_EQ(m.configure_build_options("-secondary", nullptr), 0);
  tera_edit_test::VectorReader reader(key_lines(0, 5));
  EXPECT_EQ(m.make(&reader, 0, ZodReporter::null(), nullptr), -2);
  EXPECT_EQ(m.infoHandle, nullptr);
  EXPECT_TRUE(lookup(&m, "3", DastOptions::EXACT).empty());
  std::unique_ptr<TeraQuery> q(m.eval(DastOptions::APPROX, "3", ZodReporter::null()));
  EXPECT_EQ(q->compare("5"), 253);
  std::string image = dime_test::section_image(m);
  auto back = dime_test::reread(image);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(dime_test::section_image(*back), image);
}

// ---------------------------------------------------------------- items

TEST(DimeDirectItems, ItemsValuesAndSorting) {
  Lines lines = {{"5", 10}, {"7", 11}, {"9", 12}, {"7", 13}, {"10", 14}, {"11", 15}, {"12", 16}, {"13", 17}};
  auto m = build(lines);
  ASSERT_EQ(m->get_num_items(), 9);  // one block 5..13, its gaps included
  ZodAttach at;
  EXPECT_STREQ(m->get_item(0, &at), "5");  // 0 is a position like any other
  EXPECT_STREQ(m->get_item(1, &at), "6");
  EXPECT_STREQ(m->get_item(8, &at), "13");
  EXPECT_EQ(m->get_item(9, &at), nullptr);
  EXPECT_TRUE(lookup(m.get(), "6", DastOptions::EXACT).empty());
  EXPECT_STREQ(m->get_item(FM_NONE, &at), "");
  EXPECT_STREQ(m->show(13, &at), "7");
  EXPECT_EQ(m->show(99, &at), nullptr);
  Large* ids = nullptr;
  ASSERT_EQ(m->get_items(12, &ids, &at), 1);
  EXPECT_EQ(ids[0], 4u);
  EXPECT_EQ(m->get_items(99, &ids, &at), 0);
  EXPECT_TRUE(m->can_sort());
  EXPECT_EQ(m->set_instant_enabled(true), -1);
}

// ---------------------------------------------------------------- comparison

TEST(DimeDirectCompare, EveryModeMatchesThePlainScorer) {
  struct Opts {
    int logMax, factor, minValue, maxDist;
  } opts[] = {{0, 100, 190, 255},    {300, 100, 100, 255},     {1000, 50, 1, 255},
              {100000, 250, 60, 30}, {1000000, 100, 120, 255}, {5000, 0, 200, 255}};
  std::mt19937 rng(11);
  for (const Field& f : fields(5))
    for (const Opts& o : opts) {
      const std::string recall = "-log_max " + std::to_string(o.logMax) + " -factor " +
                                 std::to_string(o.factor) + " -min_value " + std::to_string(o.minValue) +
                                 " -max_dist " + std::to_string(o.maxDist) + " -num_cands 100000";
      auto m = build(as_lines(f.keys), recall);
      for (const std::string& query : queries_for(f.keys, &rng))
        for (int mode = 0; mode < DastOptions::NUM_CALLS; ++mode) {
          RefQuery q{-1, -1, ref_type((DastOptions::Call)mode), o.logMax, o.factor};
          direct_convert(query.c_str(), &q.from, &q.to);
          Hits want = ref_hits(f.keys, q, o.minValue, o.maxDist);
          ASSERT_EQ(dime_test::show(lookup(m.get(), query, (DastOptions::Call)mode)), dime_test::show(want))
              << f.name << " " << recall << " query '" << query << "' mode " << mode;
          std::unique_ptr<TeraQuery> eq(m->eval((DastOptions::Call)mode, query.c_str(), ZodReporter::null()));
          for (size_t i = 0; i < f.keys.size(); i += 7) {
            const int64_t key = f.keys[i].first;
            const int expect = q.from < 0 ? 0 : (int)std::clamp<int64_t>(ref_raw(q, key), 0, 255);
            ASSERT_EQ(eq->compare(std::to_string(key).c_str()), expect) << query << " " << key;
          }
        }
    }
}

// ---------------------------------------------------------------- saved data

TEST(DimeDirectFile, SectionBytes) {
  auto m = build({{"3", 1}, {"4", 2}}, "-log_max 300 -factor 90 -min_value 150 -max_dist 40 -num_cands 77");
  std::string image = zod_test::image_of([&](ZodFile* f) { m->save(f); });
  ASSERT_GE(image.size(), 40u);
  auto word = [&](size_t at) {
    int v;
    memcpy(&v, image.data() + at, 4);
    return v;
  };
  EXPECT_EQ(word(0), 1);  // IS_PRIMARY
  EXPECT_EQ(word(4), 0);  // padding before the 64-bit maxKey
  int64_t max_key;
  memcpy(&max_key, image.data() + 8, 8);
  EXPECT_EQ(max_key, 4);
  EXPECT_EQ(word(16), magic_number("DIROP"));
  EXPECT_EQ(word(20), 150);
  EXPECT_EQ(word(24), 40);
  EXPECT_EQ(word(28), 77);
  EXPECT_EQ(word(32), 300);
  EXPECT_EQ(word(36), 90);
  // Then the block index and the id map.
  ZodFile in;
  ASSERT_EQ(in.init_read(image.data() + 40, (VInt)image.size() - 40), 0);
  BlockIndex bi;
  ASSERT_EQ(bi.read(&in), 0);
  EXPECT_EQ(bi.blockSize, 2u);
}

TEST(DimeDirectFile, SaveReadSaveIsIdenticalInEverySource) {
  zod_test::TempDir dir;
  for (const Field& f : fields(9)) {
    auto m = build(as_lines(f.keys), "-log_max 1000 -min_value 100");
    const std::string image = zod_test::save_image(dir.file("a"), [&](ZodFile* file) { m->save(file); });
    for (zod_test::Mode mode : zod_test::kModes) {
      zod_test::Loaded loaded(mode, dir.file("b"), image);
      ASSERT_TRUE(loaded.ok);
      DimeDirectMethod back;
      ASSERT_EQ(back.read(&loaded.file), 0) << zod_test::mode_name(mode);
      EXPECT_TRUE(loaded.file.is_fully_read());
      EXPECT_EQ(zod_test::image_of([&](ZodFile* file) { back.save(file); }), image) << f.name;
      for (const char* q : {"100", "25;30", "1000"})
        for (DastOptions::Call c : {DastOptions::EXACT, DastOptions::APPROX, DastOptions::DETECT})
          EXPECT_EQ(lookup(&back, q, c), lookup(m.get(), q, c)) << q;
      if (mode == zod_test::MAPPED) {
        // The arrays stay in the mapping.
        if (back.denseArray.blockKey != nullptr) {
          EXPECT_TRUE(loaded.inside(back.denseArray.blockKey));
        }
        EXPECT_TRUE(back.infoHandle->fileMapped);
      }
    }
  }
}

TEST(DimeDirectFile, DamagedSectionsFailOrReadSafely) {
  auto m = build(as_lines(fields(3)[1].keys));
  const std::string image = dime_test::section_image(*m);
  // Every cut fails.
  for (size_t len = 4; len < image.size(); len += (len < 200 ? 1 : 13)) {
    std::vector<Mask> buf(len / 8 + 1);
    memcpy(buf.data(), image.data(), len);
    ZodFile in;
    ASSERT_EQ(in.init_read(reinterpret_cast<const char*>(buf.data()), (VInt)len), 0);
    in.get_int();
    DimeDirectMethod back;
    EXPECT_LT(dime_test::guarded_read(&back, &in), 0) << len;
    EXPECT_EQ(back.get_num_items(), 0);
  }
  // Changed bytes fail or read into a method that answers safely.
  std::mt19937 rng(3);
  for (int round = 0; round < 300; ++round) {
    std::string bad = image;
    for (int k = 0; k < 3; ++k) bad[4 + rng() % (bad.size() - 4)] ^= (char)(1 << (rng() % 8));
    std::vector<Mask> buf(bad.size() / 8 + 1);
    memcpy(buf.data(), bad.data(), bad.size());
    ZodFile in;
    ASSERT_EQ(in.init_read(reinterpret_cast<const char*>(buf.data()), (VInt)bad.size()), 0);
    in.get_int();
    DimeDirectMethod back;
    if (dime_test::guarded_read(&back, &in) < 0) continue;
    ZodAttach at;
    for (Large i = 0; i < 50; ++i) {
      back.get_item(i, &at);
      back.show(i, &at);
    }
    for (const char* q : {"0", "100;400", "99999"})
      for (int mode = 0; mode < DastOptions::NUM_CALLS; mode += 1) {
        TeraScanGraph* g = back.lookup(q, (DastOptions::Call)mode, ZodReporter::null());
        ASSERT_NE(g, nullptr);
        g->unref();
      }
  }
}

// ---------------------------------------------------------------- options

TEST(DimeDirectOptions, UnknownNamesAreRefusedNamingTheChoices) {
  DimeDirectMethod m;
  zod_test::ScopedCollect collect;
  EXPECT_EQ(m.configure_recall_options("-log_max 5 -dist 3"), -1);
  EXPECT_TRUE(collect.collect.has("log_max, factor, min_value, max_dist and num_cands"));
  EXPECT_EQ(m.recallOpts.logMax, 0);
  EXPECT_EQ(m.configure_build_options("-primary", nullptr), -1);
  EXPECT_TRUE(collect.collect.has("secondary"));
  EXPECT_EQ(m.configure_recall_options("-log_max 5 -factor 7"), 0);
  EXPECT_EQ(m.recallOpts.logMax, 5);
  EXPECT_EQ(m.recallOpts.scaleFactor, 7);
  EXPECT_EQ(m.configure_recall_options(""), 0);
  EXPECT_EQ(m.recallOpts.scaleFactor, 100);
}

TEST(DimeDirectOptions, ReconfigureAndSavedTag) {
  DimeDirectMethod a, b;
  ASSERT_EQ(a.configure_build_options("-secondary", nullptr), 0);
  ASSERT_EQ(a.configure_recall_options("-log_max 600 -min_value 10"), 0);
  ASSERT_EQ(b.reconfigure(&a), 0);
  EXPECT_EQ(b.directFeatures, 0u);
  EXPECT_EQ(b.recallOpts.logMax, 600);
  EXPECT_EQ(b.recallOpts.get_min_value(), 10);
  DastBaseMethod* other = MagicConstructor<DastBaseMethod>::produce(magic_number("MNUMB"));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(b.reconfigure(other), -1);
  delete other;
  // Another tag is refused.
  std::string image = zod_test::image_of([&](ZodFile* f) { a.recallOpts.save(f); });
  image[0] ^= 1;
  ZodFile in;
  ASSERT_EQ(in.init_read(image.data(), (VInt)image.size()), 0);
  DimeDirectRecallOptions o;
  EXPECT_EQ(o.read(&in), -1);
  EXPECT_EQ(DimeDirectMethod_init(), 1);
  std::unique_ptr<DastBaseMethod> made(MagicConstructor<DastBaseMethod>::produce(magic_number("DIRCT")));
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->get_name(), "DIRECT");
}

// ---------------------------------------------------------------- threads

TEST(DimeDirectThreads, EightThreadsAnswerAsOne) {
  for (const Field& f : fields(21)) {
    auto m = build(as_lines(f.keys), "-log_max 5000 -min_value 50");
    std::mt19937 rng(2);
    std::vector<std::string> queries = queries_for(f.keys, &rng);
    std::vector<DastOptions::Call> modes;
    for (int mode = 0; mode < DastOptions::NUM_CALLS; ++mode) modes.push_back((DastOptions::Call)mode);
    for (int n : dime_test::threaded_mismatches(m.get(), queries, modes, 8)) EXPECT_EQ(n, 0) << f.name;
    // Re-evaluation too.
    std::vector<int> single;
    for (const std::string& q : queries) {
      std::unique_ptr<TeraQuery> tq(m->eval(DastOptions::APPROX, q.c_str(), ZodReporter::null()));
      for (const auto& [key, id] : f.keys) single.push_back(tq->compare(std::to_string(key).c_str()));
    }
    std::vector<int> wrong(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        size_t k = 0;
        for (const std::string& q : queries) {
          std::unique_ptr<TeraQuery> tq(m->eval(DastOptions::APPROX, q.c_str(), ZodReporter::null()));
          for (const auto& [key, id] : f.keys)
            wrong[(size_t)t] += tq->compare(std::to_string(key).c_str()) != single[k++];
        }
      });
    for (auto& th : threads) th.join();
    for (int w : wrong) EXPECT_EQ(w, 0);
  }
}

// ---------------------------------------------------------------- seeds

// Seeds of fuzz/dime_direct: sections of every layout, a secondary method,
// and query texts. With ZANDREL_WRITE_SEEDS naming a directory they are
// written to <dir>/dime_direct/seed-<n>.
TEST(DimeDirectSeeds, Write) {
  std::vector<std::string> seeds;
  for (const Field& f : fields(51)) {
    std::vector<std::pair<int64_t, Large>> few(f.keys.begin(), f.keys.begin() + 30);
    auto m = build(as_lines(few), "-log_max 4000 -factor 90 -min_value 150");
    seeds.push_back(dime_test::section_image(*m));
    ASSERT_NE(dime_test::reread(seeds.back()), nullptr);
  }
  DimeDirectMethod secondary;
  ASSERT_EQ(secondary.configure_build_options("-secondary", nullptr), 0);
  seeds.push_back(dime_test::section_image(secondary));
  for (const char* text : {"20;10", "12.5", "99999999999;3", "7,1", "-5;x"}) seeds.push_back(text);
  const char* root = getenv("ZANDREL_WRITE_SEEDS");
  if (root == nullptr || *root == 0) return;
  std::string target = std::string(root) + "/dime_direct";
  mkdir(root, 0777);
  mkdir(target.c_str(), 0777);
  for (size_t i = 0; i < seeds.size(); ++i) zod_test::spit(target + "/seed-" + std::to_string(i), seeds[i]);
}

}  // namespace
