// Instant updates of the QUADTREE method: the append-only quad index against
// a model, the shared items in their order, the climb of new leaves, items
// shared by equal cells, coordinates outside the grid and appends the map
// refuses (nothing stored), snapshots and the from limit, a second map
// object and a second process that load the items and reuse them, and
// readers on threads and in processes that follow one writer.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <new>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/dime_quadtree_method.h"
#include "kernel/dime/dime_quadtree_method_extension.h"
#include "kernel/dime/test/dime_instant_support.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/test/tera_edit_support.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_trace.h"

using dime_instant_test::InstantFile;
using dime_instant_test::Snapshots;
using dime_test::Hits;
using dime_test::Lines;

namespace {

constexpr Large kFirstBaseId = 1000;
constexpr int kPrimary = FIELD_INDEXED | FIELD_IN_INDEX;

std::unique_ptr<DimeQuadTreeMethod> build(const Lines& lines, const char* recall = "",
                                          int field_type = kPrimary) {
  auto m = std::make_unique<DimeQuadTreeMethod>();
  EXPECT_EQ(m->configure_build_options("", nullptr), 0);
  EXPECT_EQ(m->configure_recall_options(recall), 0);
  tera_edit_test::VectorReader reader(lines);
  EXPECT_GE(m->make(&reader, field_type, ZodReporter::null(), nullptr), 0);
  return m;
}

void add_values(DastBaseMethod* m, const Lines& lines) {
  for (const auto& [text, id] : lines)
    ASSERT_EQ(m->add_instant_item(id, text.c_str(), ZodReporter::null()), id) << text;
}

std::string recall(DastBaseMethod* m, const std::string& q, DastOptions::Call mode = DastOptions::EXACT) {
  return dime_test::show(dime_test::lookup_hits(m, q, mode));
}

// Makes every allocation of a map fail for a scope.
class Exhaust {
public:
  explicit Exhaust(ZodFileMapMem* mem) : header(mem->get_header()), saved(mem->get_mem_next()) {
    header->memNext = 0xFFFFFFFFu - mem->get_ini_size();
  }
  ~Exhaust() { header->memNext = saved; }

private:
  volatile FileMapMemMan* header;
  Large saved;
};

struct Served {
  InstantFile file;
  std::unique_ptr<ZodFileMapMem> mem = file.open();
  std::unique_ptr<DimeQuadTreeMethod> m;
  DimeQuadTreeMethodExt* ext = nullptr;

  explicit Served(const Lines& built, int field_type = kPrimary, const char* recall_opts = "") {
    m = build(built, recall_opts);
    EXPECT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBaseId, field_type));
    ext = m->get_extension();
    EXPECT_NE(ext, nullptr);
    // The writer's open view, as the base's writer road opens it.
    EXPECT_EQ(m->release_snapshot(), 0);
  }
};

// Grid 100 x 100 from 0,0 to 700,700: leaf level 3, as the cells of (5, 2).
const Lines kLevel3 = {{"0,0", 1}, {"700,700", 2}};

// ---------------------------------------------------------------- index

class QuadIndexTest : public ::testing::Test {
protected:
  InstantFile file;
  std::unique_ptr<ZodFileMapMem> mem = file.open();
};

// Random appends against a map of value -> position; searches of stored
// and absent values, duplicates keeping their first position.
TEST_F(QuadIndexTest, AppendsAndSearchesAsAModel) {
  InstQuadIndex index(mem.get(), 7);
  ASSERT_EQ(index.create(), 0);
  EXPECT_EQ(index.numItems, FM_NONE);  // a new object has the open view
  EXPECT_EQ(index.get_num_items(), 0u);
  std::map<int64_t, Large> model;
  std::mt19937_64 rnd(5);
  for (int i = 0; i < 3000; ++i) {
    const int64_t v = (int64_t)(rnd() % 2500) * ((int64_t)1 << 33) + (int64_t)(rnd() % 3);
    const Large pos = index.append(v);
    ASSERT_NE(pos, FM_NONE);
    auto [it, fresh] = model.emplace(v, (Large)model.size());
    EXPECT_EQ(pos, it->second) << v << (fresh ? " new" : " again");
  }
  EXPECT_EQ(index.get_num_items(), (Large)model.size());
  for (const auto& [v, pos] : model) {
    ASSERT_EQ(index.search(v), pos + 7) << v;
    ASSERT_EQ(index.get(pos), v);
    ASSERT_EQ(index.search(v + 3), model.count(v + 3) ? model[v + 3] + 7 : FM_NONE);
  }
  EXPECT_EQ(index.get((Large)model.size()), -1);
  EXPECT_EQ(index.get(FM_NONE), -1);
}

// A second object over a second mapping of the file loads the index; a
// snapshot hides what was appended after it.
TEST_F(QuadIndexTest, SecondMapLoadsAndSnapshotsHideLaterItems) {
  InstQuadIndex writer(mem.get(), 0);
  ASSERT_EQ(writer.create(), 0);
  ASSERT_EQ(mem->commit(), 0);
  writer.release_snapshot();
  for (int64_t v : {40, 10, 30}) ASSERT_NE(writer.append(v), FM_NONE);
  auto mem2 = file.open();
  ASSERT_FALSE(mem2->is_new());
  InstQuadIndex reader(mem2.get(), 0);
  ASSERT_EQ(reader.load(), 0);
  EXPECT_EQ(reader.snapshot_len(), 1);
  Snapshot early(1);
  SnapshotIter make(&early);
  EXPECT_EQ(reader.create_snapshot(&make), 1);
  ASSERT_NE(writer.append(20), FM_NONE);
  SnapshotIter on(&early);
  EXPECT_EQ(reader.activate_snapshot(&on), 1);
  EXPECT_EQ(reader.get_num_items(), 3u);
  EXPECT_EQ(reader.search(30), 2u);
  EXPECT_EQ(reader.search(20), FM_NONE);
  EXPECT_EQ(reader.get(3), -1);
  EXPECT_EQ(reader.search_stored(20), 3u);  // the writer's view ignores it
  EXPECT_EQ(reader.release_snapshot(), 0);
  EXPECT_EQ(reader.search(20), 3u);
  EXPECT_EQ(reader.get(3), 20);
  SnapshotIter off(&early);
  EXPECT_EQ(reader.clean_snapshot(&off), 1);
}

// An append the map refuses answers FM_NONE and raises no count; the next
// one, with room again, takes the same position.
TEST_F(QuadIndexTest, RefusedAppendRaisesNoCount) {
  InstQuadIndex index(mem.get(), 0);
  ASSERT_EQ(index.create(), 0);
  index.release_snapshot();
  zod_test::ScopedCollect log;
  Large pos = 0;
  // Fill the first value block; the next value needs a new one.
  for (Large i = 0; i < InstQuadIndex::VALUES_PER_BLOCK; ++i) ASSERT_EQ(index.append(1000 + i), i);
  {
    Exhaust full(mem.get());
    EXPECT_EQ(index.append(5), FM_NONE);
  }
  EXPECT_GE(log.collect.errors(), 1);
  EXPECT_EQ(index.get_num_stored(), InstQuadIndex::VALUES_PER_BLOCK);
  EXPECT_EQ(index.search(5), FM_NONE);
  pos = index.append(6);
  EXPECT_EQ(pos, InstQuadIndex::VALUES_PER_BLOCK);
  EXPECT_EQ(index.search(6), pos);
  EXPECT_EQ(index.search(5), FM_NONE);
  for (Large i = 0; i < InstQuadIndex::VALUES_PER_BLOCK; i += 97) EXPECT_EQ(index.search(1000 + i), i);
}

// The value is staged but the tree cannot take its node: the tree stays as
// it was and the count is not raised; the staged value is written over.
TEST_F(QuadIndexTest, RefusedTreeNodeRaisesNoCount) {
  InstQuadIndex index(mem.get(), 0);
  ASSERT_EQ(index.create(), 0);
  index.release_snapshot();
  const Large per_block = ZodFileMapTree<InstQuadIndex, long>::NODES_PER_BLOCK;
  // Ascending values rotate often: the node array fills its blocks before
  // the value array does. Stop where the next node needs a new block.
  int64_t v = 0;
  while (index.get_tree().get_num_nodes() % per_block != 0 || index.get_num_stored() % InstQuadIndex::VALUES_PER_BLOCK == 0) {
    ASSERT_NE(index.append(v++), FM_NONE);
    ASSERT_LT(v, 20000);
  }
  const Large stored = index.get_num_stored(), nodes = index.get_tree().get_num_nodes();
  zod_test::ScopedCollect log;
  {
    Exhaust full(mem.get());
    EXPECT_EQ(index.append(-5), FM_NONE);
  }
  EXPECT_GE(log.collect.errors(), 1);
  EXPECT_EQ(index.get_num_stored(), stored);
  EXPECT_EQ(index.get_tree().get_num_nodes(), nodes);
  EXPECT_EQ(index.search(-5), FM_NONE);
  EXPECT_EQ(index.append(v), stored);
  for (int64_t k = 0; k <= v; ++k) ASSERT_EQ(index.search(k), (Large)k) << k;
  EXPECT_EQ(index.search(-5), FM_NONE);
}

// ---------------------------------------------------------------- extension items

TEST(QuadTreeInstantItems, SharedItemsInTheirOrder) {
  for (int field_type : {kPrimary, (int)FIELD_INDEXED}) {
    SCOPED_TRACE(field_type);
    Served s(kLevel3, field_type);
    std::vector<std::string> want = {"ARRAR/ARRAH", "ARRAR/ARRAE", "TREER", "ARRAR/ARRAH", "ARRAR/ARRAE",
                                     "TREER",       "ARRAR/ARRAM", "ARRAR/ARRAL"};
    if (field_type & FIELD_IN_INDEX) want.push_back("ARRAR/ARRAL");
    EXPECT_EQ(dime_instant_test::tail(dime_instant_test::chain_tags(s.mem.get()), want.size()), want);
    // The root is item 0 of the node index; no leaf yet.
    EXPECT_EQ(s.ext->nodeIndex.get_num_stored(), 1u);
    EXPECT_EQ(s.ext->nodeIndex.search(0), 0u);
    EXPECT_EQ(s.ext->get_num_items(), 0u);
    EXPECT_EQ(s.ext->leafIndex.idxOffset, 2u);
    EXPECT_EQ(s.ext->hitList.idxOffset, 2u);
    EXPECT_EQ(s.ext->firstLeafId, 21);
    EXPECT_EQ(s.ext->leafLevel, 3);
    EXPECT_EQ(s.ext->get_first_base_id(), kFirstBaseId);
    EXPECT_EQ(s.ext->revInfo != nullptr, (field_type & FIELD_IN_INDEX) != 0);
  }
}

TEST(QuadTreeInstantItems, NotPrimaryHasNoOffsetsAndNoReverse) {
  Served s(kLevel3, 0);
  EXPECT_EQ(s.ext->leafIndex.idxOffset, 0u);
  EXPECT_EQ(s.ext->get_first_base_id(), 0u);
  EXPECT_EQ(s.ext->revInfo, nullptr);
  EXPECT_EQ(s.ext->leafLevel, -1);
  EXPECT_EQ(s.ext->firstLeafId, 0);
}

// The first leaf at level 3 brings its two inner cells (levels 2 and 1);
// a leaf whose father is known brings none; the same cell shares its item.
TEST(QuadTreeInstantItems, ClimbAddsEachMissingAncestorOnce) {
  Served s(kLevel3);
  const struct {
    const char* text;
    Large base_id;
    Large leaves;
    Large nodes;
    Large item;
  } rows[] = {
      {"500,200", 1000, 1, 3, 2},  // cell (5, 2): leaf 46, inner 11 and 2
      {"400,200", 1001, 2, 3, 3},  // cell (4, 2): leaf 45, father 11 known
      {"550,250", 1002, 2, 3, 2},  // cell (5, 2) again
      {"0,700", 1003, 3, 5, 4},    // cell (0, 7): leaf 63, inner 15 and 3
      {"700,700", 1004, 4, 7, 5},  // cell (7, 7): leaf 84, inner 20 and 4
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    ASSERT_EQ(s.m->add_instant_item(row.base_id, row.text, ZodReporter::null()), row.base_id);
    EXPECT_EQ(s.ext->leafIndex.get_num_stored(), row.leaves);
    EXPECT_EQ(s.ext->nodeIndex.get_num_stored(), row.nodes);
    EXPECT_EQ(s.ext->get_item_id(row.base_id), row.item);
  }
  for (int64_t inner : {0, 2, 11, 3, 15, 4, 20}) EXPECT_NE(s.ext->nodeIndex.search(inner), FM_NONE) << inner;
  EXPECT_EQ(s.ext->leafIndex.get(0), 46);
  EXPECT_EQ(s.ext->leafIndex.get(1), 45);
  EXPECT_EQ(s.ext->get_quad_idx(2), 63);
  Snapshots snaps(s.m.get());
  snaps.take_and_activate();
  // One candidate holding both records of the shared cell; the query point
  // also touches the cell (4, 2) on its left.
  std::unique_ptr<TeraResult> r(s.m->scan("500,200", DastOptions::EXACT, ZodReporter::null()));
  ASSERT_NE(r, nullptr);
  std::map<std::string, std::vector<Large>> cands;
  for (TeraCandGroup* g = r->candGroups; g; g = g->nextGroup)
    for (TeraCand* c = g->candList; c; c = c->nextCand) {
      EXPECT_EQ(cands.count(c->repString), 0u) << c->repString;
      if (c->is_inline())
        cands[c->repString] = {c->infoValue};
      else
        cands[c->repString] = std::vector<Large>(c->infoArray, c->infoArray + c->entryNumber);
    }
  EXPECT_EQ(cands, (std::map<std::string, std::vector<Large>>{{"400,200", {1001}}, {"500,200", {1000, 1002}}}));
  EXPECT_EQ(recall(s.m.get(), "520,210"), "1000:255 1001:255 1002:255 ");
  EXPECT_EQ(recall(s.m.get(), "700,700"), "2:255 1004:255 ");
}

// Items and texts of extension records next to the built ones.
TEST(QuadTreeInstantItems, ShowAndItemsOfNewRecords) {
  Served s(kLevel3);
  add_values(s.m.get(), {{"650,120", 1000}, {"110,690", 1001}});
  Snapshots snaps(s.m.get());
  snaps.take_and_activate();
  ZodAttach at;
  EXPECT_EQ(s.m->get_num_items(), 4);
  EXPECT_STREQ(s.m->show(1000, &at), "600,100");
  EXPECT_STREQ(s.m->show(1001, &at), "100,600");
  EXPECT_EQ(s.m->show(1002, &at), nullptr);
  EXPECT_STREQ(s.m->get_item(3, &at), "100,600");
  Large* items = nullptr;
  ASSERT_EQ(s.m->get_items(1001, &items, &at), 1);
  EXPECT_EQ(items[0], 3u);
  EXPECT_EQ(s.m->get_items(1002, &items, &at), -1);
  // Below the first base id or without reverse array: no item.
  EXPECT_EQ(s.ext->get_item_id(999), FM_NONE);
  EXPECT_EQ(s.ext->get_item_id(5), FM_NONE);
  Served plain(kLevel3, FIELD_INDEXED);
  add_values(plain.m.get(), {{"650,120", 1000}});
  EXPECT_EQ(plain.ext->get_item_id(1000), FM_NONE);
  EXPECT_EQ(plain.m->show(1000, &at), nullptr);
}

TEST(QuadTreeInstantItems, EnablingWithoutExtensionIsRefused) {
  auto m = build(kLevel3);
  zod_test::ScopedCollect log;
  EXPECT_EQ(m->set_instant_enabled(true), -1);
  EXPECT_TRUE(log.collect.has("QuadTree method has no instant extension."));
  EXPECT_EQ(m->add_instant_item(1000, "100,100", ZodReporter::null()), FM_NONE);
  EXPECT_EQ(m->instant_extend(nullptr, kFirstBaseId, kPrimary), -1);
  EXPECT_EQ(m->get_extension(), nullptr);
}

// Outside the grid the caller gets -1 with the warning and nothing is
// stored: no leaf made from the low bits of another cell.
TEST(QuadTreeInstantItems, OutsideTheGridStoresNothing) {
  Served s(kLevel3);
  const struct {
    const char* text;
    const char* warning;
  } rows[] = {
      {"800,100", "Coordinate (8,1) lies outside of grid: min=(0,0), max=(7,7)"},
      {"100,-100", "Coordinate (1,-1) lies outside of grid: min=(0,0), max=(7,7)"},
      {"-50,-150", "Coordinate (0,-1) lies outside of grid"},
      {"1600,200", "Coordinate (16,2) lies outside of grid"},  // low bits would name cell (0, 2)
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    zod_test::ScopedCollect log;
    EXPECT_EQ(s.m->add_instant_item(1000, row.text, nullptr), FM_NONE);
    EXPECT_TRUE(log.collect.has(row.warning));
    EXPECT_EQ(s.ext->leafIndex.get_num_stored(), 0u);
    EXPECT_EQ(s.ext->nodeIndex.get_num_stored(), 1u);
    EXPECT_EQ(s.ext->get_item_id(1000), FM_NONE);
  }
  Snapshots snaps(s.m.get());
  snaps.take_and_activate();
  EXPECT_EQ(recall(s.m.get(), "0,200", DastOptions::APPROX), "1:254 2:253 ");
  EXPECT_EQ(s.m->get_num_items(), 2);
}

// A malformed text is refused with its warning; an empty one has no
// coordinate and is accepted without an item.
TEST(QuadTreeInstantItems, MalformedTextsAreRefusedEmptyOnesSkipped) {
  Served s(kLevel3);
  for (const char* text : {"12,", ",5", "12", "12,34x", "1;2", "99999999999,1"}) {
    SCOPED_TRACE(text);
    zod_test::ScopedCollect log;
    EXPECT_EQ(s.m->add_instant_item(1000, text, nullptr), FM_NONE);
    EXPECT_TRUE(log.collect.has("Can't construct co-ordinate - malformed co-ordinate string"));
  }
  EXPECT_EQ(s.m->add_instant_item(1001, "", nullptr), 1001u);
  EXPECT_EQ(s.ext->leafIndex.get_num_stored(), 0u);
  EXPECT_EQ(s.ext->get_item_id(1001), FM_NONE);
}

// An append the map refuses answers -1 and raises no visible count; with
// room again the same cell is entered whole.
TEST(QuadTreeInstantItems, RefusedAppendAnswersMinusOne) {
  Served s(kLevel3);
  zod_test::ScopedCollect log;
  {
    Exhaust full(s.mem.get());
    EXPECT_EQ(s.m->add_instant_item(1000, "500,200", ZodReporter::null()), FM_NONE);
  }
  EXPECT_GE(log.collect.errors(), 1);
  EXPECT_EQ(s.ext->leafIndex.get_num_stored(), 0u);
  EXPECT_EQ(s.ext->get_item_id(1000), FM_NONE);
  {
    Snapshots snaps(s.m.get());
    snaps.take_and_activate();
    EXPECT_EQ(s.m->get_num_items(), 2);
    EXPECT_EQ(recall(s.m.get(), "500,200"), "");
  }
  add_values(s.m.get(), {{"500,200", 1001}});
  Snapshots snaps(s.m.get());
  snaps.take_and_activate();
  EXPECT_EQ(recall(s.m.get(), "500,200"), "1001:255 ");
  EXPECT_EQ(s.m->get_num_items(), 3);
}

// ---------------------------------------------------------------- snapshots

TEST(QuadTreeInstantSnapshots, AfterCreateNothingThenOneItem) {
  Served s(kLevel3);
  Snapshots snaps(s.m.get());
  snaps.take_and_activate();
  EXPECT_EQ(s.ext->get_num_items(), 0u);
  TeraResult r("100,100", 0, 100, 255, nullptr);
  EXPECT_EQ(s.ext->find(&r, DimeBox("100,100"), DimeCord::half_to_sigma(100), 0, s.m->zeroCord, s.m->unitCord), 0);
  EXPECT_EQ(r.num_cands(), 0);
  snaps.release();
  add_values(s.m.get(), {{"100,100", 1000}});
  EXPECT_EQ(s.ext->get_num_items(), 1u);
  EXPECT_EQ(s.ext->find(&r, DimeBox("100,100"), DimeCord::half_to_sigma(100), 0, s.m->zeroCord, s.m->unitCord), 0);
  EXPECT_EQ(r.num_cands(), 1);
}

TEST(QuadTreeInstantSnapshots, AnOlderSnapshotHidesLaterItems) {
  Served s(kLevel3);
  Snapshots snaps(s.m.get());
  EXPECT_EQ(s.m->snapshot_len(), 4);
  add_values(s.m.get(), {{"500,200", 1000}, {"100,100", 1001}});
  Snapshot* first = snaps.take();
  add_values(s.m.get(), {{"500,200", 1002}, {"300,600", 1003}});
  Snapshot* second = snaps.take();
  const struct {
    Snapshot* snap;
    const char* five;
    const char* three;
    int items;
  } rows[] = {
      {first, "1000:255 ", "", 4},
      {second, "1000:255 1002:255 ", "1003:255 ", 5},
      {first, "1000:255 ", "", 4},
  };
  for (const auto& row : rows) {
    snaps.activate(row.snap);
    EXPECT_EQ(recall(s.m.get(), "500,200"), row.five);
    EXPECT_EQ(recall(s.m.get(), "300,600"), row.three);
    EXPECT_EQ(s.m->get_num_items(), row.items);
  }
  snaps.release();
  EXPECT_EQ(recall(s.m.get(), "300,600"), "1003:255 ");
}

TEST(QuadTreeInstantSnapshots, TheTraceSwitchShowsTheCounts) {
  Served s(kLevel3);
  add_values(s.m.get(), {{"500,200", 1000}, {"400,200", 1001}});
  zod_test::ScopedCollect log;
  ZodTracer::set("INSTANT_UPDATE_VERBOSE", 1);
  {
    Snapshots snaps(s.m.get());
    snaps.take_and_activate();
    snaps.release();
  }
  ZodTracer::set("INSTANT_UPDATE_VERBOSE", 0);
  // Leaves 2, inner cells 3 (root, 2, 11).
  for (const char* line : {"[IU_VERBOSE] Create InstQuadIndex::numItems = 2",
                           "[IU_VERBOSE] Create InstQuadIndex::numItems = 3",
                           "[IU_VERBOSE] Activate InstQuadIndex::numItems = 2",
                           "[IU_VERBOSE] Release InstQuadIndex::numItems = 4294967295",
                           "[IU_VERBOSE] Clean InstQuadIndex::numItems = 3"})
    EXPECT_TRUE(log.collect.has(line)) << line;
}

// The from limit hides the instant records below it (the rebuilt base
// holds them); items stay.
TEST(QuadTreeInstantFromLimit, HidesRecordsBelowTheLimit) {
  Served s(kLevel3);
  add_values(s.m.get(), {{"500,200", 1000}, {"500,200", 1001}, {"600,600", 1002}, {"0,0", 1003}});
  Snapshots snaps(s.m.get());
  const struct {
    Large limit;
    const char* five;
    const char* zero;
  } rows[] = {
      {1000, "1000:255 1001:255 ", "1:255 1003:255 "},
      {1001, "1001:255 ", "1:255 1003:255 "},
      {1003, "", "1:255 1003:255 "},
      {1004, "", "1:255 "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.limit);
    EXPECT_EQ(s.m->set_from_limit(row.limit), 0);
    snaps.take_and_activate();
    EXPECT_EQ(recall(s.m.get(), "500,200"), row.five);
    EXPECT_EQ(recall(s.m.get(), "0,0"), row.zero);
  }
}

// ---------------------------------------------------------------- maps and processes

// Coordinates on even cells of a 31 x 31 grid: an exact query of one
// touches no other occupied cell.
Lines even_cells(int num, unsigned seed, Large first_id) {
  std::mt19937 rnd(seed);
  Lines out;
  for (int i = 0; i < num; ++i) {
    const int x = 2 * (int)(rnd() % 16), y = 2 * (int)(rnd() % 16);
    out.emplace_back(std::to_string(x * 100) + "," + std::to_string(y * 100), first_id + (Large)i);
  }
  return out;
}

Lines even_built() {
  Lines built = even_cells(40, 11, 1);
  built.emplace_back("0,0", 41);
  built.emplace_back("3000,3000", 42);
  return built;
}

// A second map object loads the items and finds the earlier records; its
// own appends reuse the leaves already there.
TEST(QuadTreeInstantMaps, ASecondMapLoadsAndReusesItems) {
  for (int field_type : {kPrimary, (int)FIELD_INDEXED}) {
    SCOPED_TRACE(field_type);
    const Lines built = even_built();
    Served s(built, field_type);
    const Lines added = even_cells(60, 12, kFirstBaseId);
    add_values(s.m.get(), added);
    auto mem2 = s.file.open();
    ASSERT_FALSE(mem2->is_new());
    auto reader = build(built);
    ASSERT_TRUE(dime_instant_test::extend(reader.get(), mem2.get(), kFirstBaseId, field_type));
    DimeQuadTreeMethodExt* ext2 = reader->get_extension();
    const Large leaves = s.ext->leafIndex.get_num_stored();
    const Large nodes = s.ext->nodeIndex.get_num_stored();
    // The second object appends a record in a known cell: no new item.
    reader->release_snapshot();
    ASSERT_EQ(reader->add_instant_item(kFirstBaseId + 60, added[3].first.c_str(), nullptr), kFirstBaseId + 60);
    EXPECT_EQ(ext2->leafIndex.get_num_stored(), leaves);
    EXPECT_EQ(ext2->nodeIndex.get_num_stored(), nodes);
    if (field_type & FIELD_IN_INDEX) {
      EXPECT_EQ(ext2->get_item_id(kFirstBaseId + 60), s.ext->get_item_id(added[3].second));
    }
    Snapshots wsnaps(s.m.get());
    Snapshots rsnaps(reader.get());
    wsnaps.take_and_activate();
    rsnaps.take_and_activate();
    ZodAttach at;
    for (const auto& [text, id] : added) {
      EXPECT_EQ(recall(reader.get(), text), recall(s.m.get(), text)) << text;
      if (field_type & FIELD_IN_INDEX) {
        const char* shown = reader->show(id, &at);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown, text);
      }
    }
    EXPECT_NE(recall(s.m.get(), added[3].first).find(std::to_string(kFirstBaseId + 60)), std::string::npos);
    EXPECT_EQ(reader->get_num_items(), s.m->get_num_items());
  }
}

// Another process maps the file, loads the extension, finds every earlier
// record and adds more, reusing the leaves; the first process sees them.
TEST(QuadTreeInstantProcesses, ASecondProcessLoadsAndReusesItems) {
  const Lines built = even_built();
  const Lines added = even_cells(80, 13, kFirstBaseId);
  Served s(built);
  add_values(s.m.get(), added);
  const Large leaves = s.ext->leafIndex.get_num_stored();
  const int wrong = zod_test::run_in_child([&] {
    auto mem = s.file.open();
    auto m = build(built);
    if (mem->is_new() || !dime_instant_test::extend(m.get(), mem.get(), kFirstBaseId, kPrimary)) return 100;
    int bad = 0;
    {
      Snapshots snaps(m.get());
      snaps.take_and_activate();
      bad += m->get_num_items() != s.m->get_num_items();
      for (const auto& [text, id] : added) bad += recall(m.get(), text).find(std::to_string(id) + ":255") == std::string::npos;
    }
    m->release_snapshot();
    for (size_t i = 0; i < 10; ++i)
      bad += m->add_instant_item(kFirstBaseId + 100 + (Large)i, added[i].first.c_str(), nullptr) != kFirstBaseId + 100 + i;
    bad += m->get_extension()->leafIndex.get_num_stored() != leaves;
    return std::min(bad, 99);
  });
  EXPECT_EQ(wrong, 0);
  Snapshots snaps(s.m.get());
  snaps.take_and_activate();
  EXPECT_EQ(s.ext->leafIndex.get_num_stored(), leaves);
  for (size_t i = 0; i < 10; ++i) {
    const std::string hits = recall(s.m.get(), added[i].first);
    EXPECT_NE(hits.find(std::to_string(kFirstBaseId + 100 + i) + ":255"), std::string::npos) << hits;
    EXPECT_NE(hits.find(std::to_string(added[i].second) + ":255"), std::string::npos) << hits;
  }
}

dime_instant_test::ReaderCheck reader_check() {
  dime_instant_test::ReaderCheck c;
  const Lines built = even_built();
  c.make = [built] { return std::unique_ptr<DastBaseMethod>(build(built)); };
  c.built = built;
  c.added = even_cells(90, 14, kFirstBaseId);
  c.firstBaseId = kFirstBaseId;
  c.fieldType = kPrimary;
  return c;
}

// Eight readers follow one writer through published snapshots.
TEST(QuadTreeInstantThreads, ReadersSeeExactlyTheirSnapshot) {
  dime_instant_test::run_readers_with_writer(reader_check());
}

// Forked readers follow one writer, generation by generation.
TEST(QuadTreeInstantProcesses, ReadersSeeExactlyTheirGeneration) {
  dime_instant_test::run_reader_processes(reader_check());
}

// Forked readers recall while the parent keeps appending: the parent
// publishes the words of a snapshot after each generation in shared memory;
// each reader activates the newest words it finds and must see exactly the
// records of that generation -- no more while later appends go on.
TEST(QuadTreeInstantProcesses, ReadersRecallWhileTheWriterAppends) {
  const dime_instant_test::ReaderCheck c = reader_check();
  constexpr int kWords = 4;
  const int generations = (int)c.added.size() / c.perGeneration;
  struct Shared {
    std::atomic<int> published;
    std::atomic<int> checks[4];
    Large words[64][kWords];
  };
  ASSERT_LT(generations, 64);
  void* area = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  Shared* shared = new (area) Shared();
  shared->published = -1;
  for (auto& n : shared->checks) n = 0;
  InstantFile file;
  auto wmem = file.open();
  std::unique_ptr<DastBaseMethod> writer = c.make();
  ASSERT_TRUE(dime_instant_test::extend(writer.get(), wmem.get(), c.firstBaseId, c.fieldType));
  writer->release_snapshot();
  ASSERT_EQ(writer->snapshot_len(), kWords);
  auto publish = [&](int g) {
    Snapshot s(kWords);
    SnapshotIter it(&s);
    writer->create_snapshot(&it);
    std::copy(s.get_array(), s.get_array() + kWords, shared->words[g]);
    shared->published.store(g, std::memory_order_release);
  };
  publish(0);
  std::vector<pid_t> pids;
  for (int k = 0; k < 4; ++k) {
    pid_t pid = fork();
    if (pid == 0) {
      int wrong = 0;
      auto mem = file.open();
      std::unique_ptr<DastBaseMethod> m = c.make();
      if (!dime_instant_test::extend(m.get(), mem.get(), c.firstBaseId, c.fieldType)) _exit(100);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
      for (int last = -1; last < generations;) {
        if (std::chrono::steady_clock::now() > until) _exit(101);
        const int g = shared->published.load(std::memory_order_acquire);
        Snapshot snap(kWords, 0, shared->words[g]);
        SnapshotIter on(&snap);
        m->activate_snapshot(&on);
        // A text of this generation, the next one's and the first one.
        for (int i : {0, g * c.perGeneration - 1, g * c.perGeneration, g * c.perGeneration + 1}) {
          if (i < 0 || i >= (int)c.added.size()) continue;
          const std::string& text = c.added[(size_t)i].first;
          Hits h;
          for (const auto& [t, id] : c.built)
            if (t == text) h[id] = 255;
          for (int j = 0; j < g * c.perGeneration; ++j)
            if (c.added[(size_t)j].first == text) h[c.added[(size_t)j].second] = 255;
          wrong += recall(m.get(), text) != dime_test::show(h);
        }
        m->release_snapshot();
        SnapshotIter off(&snap);
        m->clean_snapshot(&off);
        shared->checks[k].fetch_add(1);
        last = g;
      }
      _exit(std::min(wrong, 99));
    }
    pids.push_back(pid);
  }
  for (int g = 1; g <= generations; ++g) {
    for (int i = (g - 1) * c.perGeneration; i < g * c.perGeneration; ++i) {
      const auto& [text, id] = c.added[(size_t)i];
      EXPECT_EQ(writer->add_instant_item(id, text.c_str(), ZodReporter::null()), id) << text;
    }
    publish(g);
  }
  for (pid_t pid : pids) EXPECT_EQ(zod_test::wait_child(pid, 30), 0);
  for (auto& n : shared->checks) EXPECT_GE(n.load(), 1);
  munmap(area, sizeof(Shared));
}

std::vector<DastOptions::Call> recall_modes() {
  std::vector<DastOptions::Call> out;
  for (int mode = DastOptions::EMPTY; mode <= DastOptions::DETECT9; ++mode) out.push_back((DastOptions::Call)mode);
  return out;
}

TEST(QuadTreeInstantThreads, EightThreadsAnswerAsOne) {
  std::mt19937 rnd(21);
  Lines built = {{"0,0", 1}, {"50000,50000", 2}};
  for (Large i = 0; i < 300; ++i)
    built.emplace_back(std::to_string(rnd() % 50000) + "," + std::to_string(rnd() % 50000), 3 + i);
  Served s(built, kPrimary, "-min_value 60 -num_cands 100000");
  Lines added;
  std::vector<std::string> queries;
  for (Large i = 0; i < 300; ++i) {
    added.emplace_back(std::to_string(rnd() % 50000) + "," + std::to_string(rnd() % 50000), kFirstBaseId + i);
    if (i % 12 == 0) queries.push_back(added.back().first);
  }
  queries.push_back("1000,1000;9000,4000");
  add_values(s.m.get(), added);
  Snapshots snaps(s.m.get());
  snaps.take_and_activate();
  for (int n : dime_test::threaded_mismatches(s.m.get(), queries, recall_modes(), 8)) EXPECT_EQ(n, 0);
}

}  // namespace
