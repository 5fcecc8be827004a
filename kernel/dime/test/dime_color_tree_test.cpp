// The colour tree: record keys (also for ids above the line counter),
// shared colour indexes and quad entries, recall against the plain scorer,
// the "CTRE1" record byte for byte, save/read/save from every source with
// the maps left in a mapping, and damaged records refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/dime/dime_color.h"
#include "kernel/dime/test/dime_color_support.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/test/tera_edit_support.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_id_map.h"

namespace {

using dime_test::Hits;
using dime_test::Lines;

struct Built {
  DimeColorTree tree;
  int entries = -1;
};

void make_tree(Built* b, const Lines& lines, int cs = 1) {
  tera_edit_test::VectorReader in(lines);
  DimeColorReader reader(&in, nullptr, cs, ZodReporter::null());
  b->tree.init(cs);
  ZodAttach at;
  b->entries = b->tree.make(&reader, ZodReporter::null(), &at);
}

std::vector<Large> hist(const DimeColorTree& t, Large id) {
  const Large* v = nullptr;
  const Large n = t.histIndex->get_array(id, &v);
  return std::vector<Large>(v, v + n);
}

// (record, quality, text) of every candidate a recall adds, sorted.
std::vector<std::string> cands(const DimeColorTree& t, Large query, int half, int hit, int lum, int min_value = 0) {
  TeraResult r("q", min_value, 100000, 255, nullptr);
  DimeColor q(query);
  EXPECT_EQ(t.recall(&r, &q, DimeColor::sigma_of(half), hit, lum), 0);
  std::vector<std::string> out;
  for (TeraCandGroup* g = r.candGroups; g; g = g->nextGroup)
    for (TeraCand* c = g->candList; c; c = c->nextCand)
      out.push_back(std::to_string(c->infoValue) + ":" + std::to_string(g->candValue) + ":" + c->repString);
  std::sort(out.begin(), out.end());
  return out;
}

std::string image(const DimeColorTree& t) {
  return zod_test::image_of([&](ZodFile* f) { EXPECT_EQ(t.save(f), 0); });
}

TEST(DimeColorTreeTest, RecordKeysFollowTheCounter) {
  Built b;
  make_tree(&b, {{"#010203", 1}, {"#040506", 2}, {"#070809", 4}});
  ASSERT_EQ(b.entries, 3);
  // Records 1, 2, 4: counter 4, keys 0..4, key 3 the single value 0.
  EXPECT_EQ(b.tree.histIndex->numKeys, 5u);
  EXPECT_EQ(hist(b.tree, 3), std::vector<Large>{0});
  EXPECT_EQ(hist(b.tree, 4), std::vector<Large>{2 * 256 + 255});
  EXPECT_TRUE(hist(b.tree, 0).empty());
  // Every record present, read in order: a key for each and one more.
  Built full;
  Lines lines;
  for (Large id = 1; id <= 50; ++id) lines.emplace_back(dime_color_test::hex((int)id, 0, 0), id);
  make_tree(&full, lines);
  EXPECT_EQ(full.tree.histIndex->numKeys, 52u);
  EXPECT_EQ(hist(full.tree, 51), std::vector<Large>{0});
}

// Ids above the counter (gaps of more than one, ids out of order) get keys:
// the largest id + 1 keys.
TEST(DimeColorTreeTest, IdsAboveTheCounterGetKeys) {
  Built b;
  make_tree(&b, {{"#0a0000", 9}, {"#0b0000", 5}, {"#0c0000", 30}, {"#0d0000", 30}});
  // Counter: 1 + three changes = 4; largest id 30.
  EXPECT_EQ(b.tree.histIndex->numKeys, 31u);
  EXPECT_EQ(hist(b.tree, 30), (std::vector<Large>{2 * 256 + 255, 3 * 256 + 255}));
  EXPECT_EQ(hist(b.tree, 9), std::vector<Large>{0 * 256 + 255});
  EXPECT_EQ(hist(b.tree, 5), std::vector<Large>{1 * 256 + 255});
  EXPECT_EQ(hist(b.tree, 29), std::vector<Large>{0});
}

TEST(DimeColorTreeTest, EmptyField) {
  Built b;
  zod_test::ScopedCollect quiet;
  make_tree(&b, {{"nothing", 1}, {"", 2}});
  EXPECT_EQ(b.entries, 0);
  EXPECT_EQ(b.tree.num_colors(), 0u);
  EXPECT_EQ(b.tree.quadTree.get_num_leaves(), 0);
  EXPECT_EQ(hist(b.tree, 1), std::vector<Large>{0});
  EXPECT_TRUE(cands(b.tree, 0x80808001u, 32, 10, 60).empty());
  // Saved and read back: the same bytes.
  const std::string bytes = image(b.tree);
  ZodFile in;
  ASSERT_EQ(in.init_read(bytes.data(), (VInt)bytes.size()), 0);
  DimeColorTree back;
  ASSERT_EQ(back.read(&in), 0);
  EXPECT_EQ(image(back), bytes);
}

TEST(DimeColorTreeTest, SharedColoursAndCells) {
  Built b;
  make_tree(&b, {{"#102030", 1}, {"#102030", 2}, {"#102040", 3}, {"#102030", 3}, {"#ffffff", 4}});
  // Colours 0x102030, 0x102040, 0xffffff; the first two share (x, y).
  EXPECT_EQ(b.tree.num_colors(), 3u);
  EXPECT_EQ(b.entries, 2);
  EXPECT_EQ(b.tree.quadHandle->numKeys, 2u);
  // A record carrying a colour twice in one cell: two candidates.
  const auto got = cands(b.tree, color_encode(0x10, 0x20, 0x30, 1), 32, 0, 60, 100);
  const int q16 = DimeColor::dist2cred(256, DimeColor::sigma_of(32), 0);
  const std::vector<std::string> want = {"1:255:#102030", "2:255:#102030",
                                         "3:" + std::to_string(q16) + ":#102040", "3:255:#102030"};
  EXPECT_EQ(got, want);
}

TEST(DimeColorTreeTest, LuminanceWeightInTheCone) {
  Built b;
  make_tree(&b, {{"^0,0,20", 1}, {"^0,0,90", 2}}, 2);  // two greys: same (x, y)
  EXPECT_EQ(b.entries, 1);
  EXPECT_EQ(cands(b.tree, color_encode(128, 128, 51, 1), 1, 0, 0, 200),
            (std::vector<std::string>{"1:255:(0,0,20)", "2:255:(0,0,90)"}));
  EXPECT_EQ(cands(b.tree, color_encode(128, 128, 51, 1), 1, 0, 60, 200),
            (std::vector<std::string>{"1:255:(0,0,20)"}));
}

// Random clustered fields: every recall equals the plain scorer's records
// and qualities, with limits that cut and limits that do not.
TEST(DimeColorTreeTest, RecallAsThePlainScorer) {
  for (int cs : {1, 2}) {
    const Lines lines = dime_color_test::random_colors(1500, 7 + (unsigned)cs);
    zod_test::ScopedCollect quiet;
    auto m = dime_color_test::build(lines, "-internal_cs " + std::to_string(cs), "-min_value 100 -max_dist 80 -num_cands 40");
    std::mt19937 rng(3);
    for (int i = 0; i < 40; ++i) {
      const std::string q = i % 2 ? lines[rng() % lines.size()].first
                                  : dime_color_test::hex((int)(rng() & 255), (int)(rng() & 255), (int)(rng() & 255));
      for (DastOptions::Call mode : {DastOptions::EXACT, DastOptions::APPROX, DastOptions::DETECT9}) {
        ASSERT_EQ(dime_test::lookup_hits(m.get(), q, mode), dime_color_test::plain_recall(*m, lines, q, mode))
            << q << " mode " << mode << " cs " << cs;
      }
    }
  }
}

TEST(DimeColorTreeTest, RecordByteForByte) {
  Built b;
  make_tree(&b, {{"#102030", 1}, {"#405060", 2}});
  const std::string want = zod_test::image_of([&](ZodFile* f) {
    f->put_magic("CTRE1");
    f->put_int(7);
    f->put_int(1);
    f->put_int(0);
    b.tree.quadTree.save(f);
    b.tree.infoHandle->save(f);
    b.tree.quadHandle->save(f);
    b.tree.histIndex->save(f);
  });
  EXPECT_EQ(image(b.tree), want);
  // Flags 0: a quad tree and no maps.
  const std::string bare = zod_test::image_of([&](ZodFile* f) {
    f->put_magic("CTRE1");
    f->put_int(0);
    f->put_int(2);
    f->put_int(5);
    DimeQuadTree().save(f);
  });
  ZodFile in;
  ASSERT_EQ(in.init_read(bare.data(), (VInt)bare.size()), 0);
  DimeColorTree t;
  ASSERT_EQ(t.read(&in), 0);
  EXPECT_EQ(t.intCS, 2);
  EXPECT_EQ(t.numCands, 5u);
  EXPECT_EQ(t.infoHandle, nullptr);
  EXPECT_EQ(t.histIndex, nullptr);
  EXPECT_EQ(image(t), bare);
}

TEST(DimeColorTreeTest, SaveReadSaveFromEverySource) {
  Built b;
  const Lines lines = dime_color_test::random_colors(800, 5);
  {
    zod_test::ScopedCollect quiet;
    make_tree(&b, lines, 2);
  }
  zod_test::TempDir dir;
  const std::string bytes = zod_test::save_image(dir.file("tree"), [&](ZodFile* f) { b.tree.save(f); });
  for (zod_test::Mode mode : zod_test::kModes) {
    SCOPED_TRACE(zod_test::mode_name(mode));
    zod_test::Loaded loaded(mode, dir.file(std::string("in_") + zod_test::mode_name(mode)), bytes);
    ASSERT_TRUE(loaded.ok);
    DimeColorTree back;
    ASSERT_EQ(back.read(&loaded.file), 0);
    EXPECT_TRUE(loaded.file.is_fully_read());
    EXPECT_EQ(image(back), bytes);
    const bool in_memory = mode != zod_test::STREAM;
    EXPECT_EQ(back.infoHandle->fileMapped != 0, in_memory);
    EXPECT_EQ(back.quadTree.fileMapped != 0, mode == zod_test::MAPPED || in_memory);
    for (Large q : {0x80808001u, 0x20A0F001u, 0xFF00FF01u})
      EXPECT_EQ(cands(back, q, 48, 16, 60, 150), cands(b.tree, q, 48, 16, 60, 150));
  }
}

TEST(DimeColorTreeTest, DamagedRecordsRefused) {
  Built b;
  make_tree(&b, {{"#102030", 1}, {"#405060", 2}, {"#405061", 3}});
  const std::string bytes = image(b.tree);
  zod_test::ScopedCollect quiet;
  for (size_t n = 0; n < bytes.size(); ++n) {
    ZodFile in;
    ASSERT_EQ(in.init_read(bytes.data(), (VInt)n), 0);
    DimeColorTree t;
    EXPECT_EQ(dime_test::guarded_read(&t, &in), -1) << n;
  }
  std::string other = bytes;
  other[0] ^= 1;  // another magic
  ZodFile in;
  ASSERT_EQ(in.init_read(other.data(), (VInt)other.size()), 0);
  DimeColorTree t;
  EXPECT_EQ(t.read(&in), -1);
  // Unknown flags.
  std::string flags = bytes;
  flags[4] = 15;
  ZodFile in2;
  ASSERT_EQ(in2.init_read(flags.data(), (VInt)flags.size()), 0);
  EXPECT_EQ(t.read(&in2), -1);
}

TEST(DimeColorTreeTest, EvaluateWeighsCandidates) {
  DimeColorTree t;
  DimeColorTree::ColIterator::Heap heap(DimeColorTree::ColIterator::cmp, 8);
  auto add = [&](Large id, int q, int w) {
    auto* it = new DimeColorTree::ColIterator();
    it->info = id;
    it->candQuality = q;
    it->weight = w;
    heap.insert(it);
  };
  add(5, 200, 255);
  add(3, 100, 255);
  add(5, 100, 255);
  add(7, 0, 255);
  TeraResult r("q", 0, 100, 255, nullptr);
  EXPECT_EQ(t.evaluate(&heap, &r, 0), 0);
  Hits h;
  for (TeraCandGroup* g = r.candGroups; g; g = g->nextGroup)
    for (TeraCand* c = g->candList; c; c = c->nextCand) dime_test::add_cand_ids(c, g->candValue, &h);
  EXPECT_EQ(dime_test::show(h), "3:100 5:150 ");
  EXPECT_TRUE(heap.empty());
  add(5, 200, 255);
  add(5, 100, 255);
  TeraResult sum("q", 0, 100, 255, nullptr);
  EXPECT_EQ(t.evaluate(&heap, &sum, 1), 0);
  EXPECT_EQ(sum.candGroups->candValue, 255);  // 300 capped
}

}  // namespace
