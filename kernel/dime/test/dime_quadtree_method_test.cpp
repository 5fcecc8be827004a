// The QUADTREE method's build and storage: the grid analysis and its
// messages, entries and their records, malformed and far-apart coordinates,
// the saved "QUADM" section byte for byte (buffer, stream, mapping; damaged
// sections), the items a record shows, and registration.
#include "kernel/dime/dime_quadtree_method.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/dime/test/dime_quadtree_support.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_except.h"
#include "kernel/zod/zod_file.h"
#include "kernel/zod/zod_magic.h"
#include "kernel/zod/zod_options_parser.h"
#include "kernel/zod/zod_wrap.h"

using dime_quadtree_test::build;
using dime_test::Lines;

namespace {

// A build with its messages collected.
struct Built {
  std::unique_ptr<DimeQuadTreeMethod> m = std::make_unique<DimeQuadTreeMethod>();
  zod_test::CollectReporter rep;
  int rc = 0;
  Built(const Lines& lines, const char* opts, int field_type = FIELD_INDEXED | FIELD_IN_INDEX) {
    EXPECT_EQ(m->configure_build_options(opts, nullptr), 0);
    tera_edit_test::VectorReader reader(lines);
    rc = m->make(&reader, field_type, &rep, nullptr);
  }
};

std::string shown(const DimeQuadTreeMethod& m, Large id) {
  ZodAttach at;
  const char* s = m.show(id, &at);
  return s ? s : "<null>";
}

// ---------------------------------------------------------------- grid

TEST(QuadTreeBuild, ConfiguredUnitStaysWithItsMessages) {
  Built b({{"100,200", 1}, {"300,200", 2}, {"500,600", 3}}, "");
  ASSERT_EQ(b.rc, 0);
  EXPECT_EQ(b.m->unitCord, DimeCord(100, 100));
  EXPECT_EQ(b.m->zeroCord, DimeCord(100, 200));
  EXPECT_EQ(b.m->maxCord, DimeCord(4, 4));  // normalised
  EXPECT_TRUE(b.rep.has("Choosing 100,100 as grid size\n"));
  EXPECT_TRUE(b.rep.has("Choosing 100,200 as minimal x,y coordinates\n"));
  EXPECT_TRUE(b.rep.has("Choosing 500,600 as maximal x,y coordinates\n"));
  EXPECT_EQ(b.m->qTree.get_num_levels(), 4);  // 4 needs three binary digits
  EXPECT_EQ(b.m->qTree.get_num_leaves(), 3);
}

TEST(QuadTreeBuild, ChosenUnitsAndTheirWarnings) {
  Built a({{"100,200", 1}, {"300,200", 2}, {"500,600", 3}}, "-xunit 0");
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.m->unitCord, DimeCord(200, 100));
  Built b({{"5,0", 1}, {"15,0", 2}, {"25,0", 3}}, "-xunit 0");
  ASSERT_EQ(b.rc, 0);
  EXPECT_EQ(b.m->unitCord.xPos, 10);
  EXPECT_TRUE(b.rep.has("Chose 10 as grid size, but 3 keys are not multiples of it\n"));
  Built c({{"0,0", 1}, {"100000,0", 2}}, "-xunit 0");
  ASSERT_EQ(c.rc, 0);
  EXPECT_EQ(c.m->unitCord.xPos, 100000);
  EXPECT_FALSE(c.rep.has("not multiples"));
  // Step 1 would give too many cells: the grid fails.
  zod_test::ScopedCollect quiet;
  Built d({{"0,0", 1}, {"1,0", 2}, {"100000,0", 3}}, "-xunit 0");
  EXPECT_EQ(d.rc, -1);
  EXPECT_TRUE(d.rep.has("ERROR:Keys and grid don't seem to work here\n"));
  EXPECT_TRUE(d.rep.has("Grid sizes must be positive but grid is only of size 0 x 100"));
  EXPECT_EQ(d.m->qTree.get_num_leaves(), 0);
  // A single value: the first step, a million.
  Built e({{"7,0", 1}}, "-xunit 0");
  ASSERT_EQ(e.rc, 0);
  EXPECT_EQ(e.m->unitCord.xPos, 1000000);
  EXPECT_TRUE(e.rep.has("Chose 1000000 as grid size, but 1 keys are not multiples of it\n"));
  Built f({{"2000000,0", 1}}, "-xunit 0");
  EXPECT_FALSE(f.rep.has("not multiples"));
}

TEST(QuadTreeBuild, ConfiguredBoundsOnlyWiden) {
  const Lines lines = {{"100,100", 1}, {"500,100", 2}};
  Built a(lines, "-min_xcoord 50");
  EXPECT_EQ(a.m->zeroCord.xPos, 50);
  EXPECT_EQ(shown(*a.m, 1), "50,100");  // the cell's corner on the widened grid
  Built b(lines, "-min_xcoord 150");
  EXPECT_EQ(b.m->zeroCord.xPos, 100);
  Built c(lines, "-max_xcoord 900 -max_ycoord 50");
  EXPECT_EQ(c.m->maxCord, DimeCord(8, 0));
  EXPECT_TRUE(c.rep.has("Choosing 900,100 as maximal x,y coordinates\n"));
}

TEST(QuadTreeGrid, AnalysisTable) {
  const struct {
    std::vector<int> values;
    int unit, zero, maxc;
    int rc, want_unit, want_zero, want_max;
  } rows[] = {
      {{100, 300, 500}, 100, 0, 0, 0, 100, 100, 500},
      {{100, 300, 500}, 0, 0, 0, 0, 200, 100, 500},
      {{0, 100000}, 0, 0, 0, 0, 100000, 0, 100000},
      {{0, 1, 100000}, 0, 0, 0, -1, 0, 0, 100000},
      {{-10, 10}, 0, -30, 40, 0, 20, -30, 40},
      // 2^32 - 1 apart: a configured unit of 1 gives 32 binary digits, so a step is chosen.
      {{INT_MIN, INT_MAX}, 1, 0, 0, 0, 1000000, INT_MIN, INT_MAX},
      {{INT_MIN, 0, INT_MAX}, 0, 0, 0, 0, 1000000, INT_MIN, INT_MAX},
  };
  zod_test::ScopedCollect quiet;
  for (const auto& r : rows) {
    int unit = r.unit, zero = r.zero, maxc = r.maxc;
    EXPECT_EQ(DimeQuadTreeMethod::analyze_grid(r.values.data(), (int)r.values.size(), &unit, &zero, &maxc,
                                               ZodReporter::null()),
              r.rc);
    EXPECT_EQ(unit, r.want_unit) << r.values.size();
    EXPECT_EQ(zero, r.want_zero);
    EXPECT_EQ(maxc, r.want_max);
  }
  int unit = 5, zero = 1, maxc = 2;
  EXPECT_EQ(DimeQuadTreeMethod::analyze_grid(nullptr, 0, &unit, &zero, &maxc, nullptr), -1);
  EXPECT_EQ(unit, 5);
}

// Coordinates 2^31 apart normalise in 64 bits; no value wraps into a wrong cell.
TEST(QuadTreeBuild, CoordinatesFarApart) {
  zod_test::ScopedCollect quiet;
  auto m = build({{"-2147483648,-2147483648", 1}, {"2147483647,2147483647", 2}, {"0,0", 3}}, "-xunit 1 -yunit 1",
                 "-min_value 1");
  EXPECT_EQ(m->unitCord, DimeCord(1000000, 1000000));
  EXPECT_EQ(m->maxCord, DimeCord(4294, 4294));
  const auto hits = dime_test::lookup_hits(m.get(), "2147483000,2147483000", DastOptions::APPROX);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits.begin()->first, 2u);
  EXPECT_EQ(shown(*m, 1), "-2147483648,-2147483648");
  EXPECT_EQ(shown(*m, 2), "2146516352,2146516352");  // the cell's corner
}

// ---------------------------------------------------------------- entries

TEST(QuadTreeBuild, EntriesAndTheirRecords) {
  Built b({{"100,20", 4}, {"0100,20", 5}, {"100,20", 6}, {"", 7}, {"180,60", 8}, {"900,900", 9}}, "-xunit 100 -yunit 100");
  ASSERT_EQ(b.rc, 0);
  // Three strings share the first cell: entries in text order there.
  ASSERT_EQ(b.m->qTree.get_num_leaves(), 4);
  ASSERT_EQ(b.m->infoHandle.numKeys, 4u);
  const Large* ids = nullptr;
  ASSERT_EQ(b.m->infoHandle.get_array(0, &ids), 1u);  // "0100,20"
  EXPECT_EQ(ids[0], 5u);
  ASSERT_EQ(b.m->infoHandle.get_array(1, &ids), 2u);  // "100,20"
  EXPECT_EQ(ids[0], 4u);
  EXPECT_EQ(ids[1], 6u);
  EXPECT_EQ(b.m->qTree.get_quad_idx(0), b.m->qTree.get_quad_idx(2));  // "180,60" in the same cell
  EXPECT_EQ(shown(*b.m, 7), "<null>");
  EXPECT_EQ(shown(*b.m, 8), "100,20");
  EXPECT_EQ(shown(*b.m, 9), "900,820");
}

// Malformed texts are no coordinates: skipped with the warning, never (0, 0).
TEST(QuadTreeBuild, MalformedTextsAreSkippedWithTheirWarning) {
  Built b({{"12,", 1}, {",5", 2}, {"abc", 3}, {"500,500", 4}, {"700,500", 5}}, "");
  ASSERT_EQ(b.rc, 0);
  EXPECT_EQ(b.m->qTree.get_num_leaves(), 2);
  EXPECT_EQ(b.m->zeroCord, DimeCord(500, 500));  // no (0, 0) widened the grid
  int warnings = 0;
  for (const std::string& t : b.rep.texts) warnings += t.find("malformed co-ordinate string") != std::string::npos;
  EXPECT_EQ(warnings, 3);
  EXPECT_EQ(shown(*b.m, 1), "<null>");
  const auto hits = dime_test::lookup_hits(b.m.get(), "0,0", DastOptions::APPROX);
  EXPECT_EQ(hits.count(1) + hits.count(2) + hits.count(3), 0u);
}

TEST(QuadTreeBuild, EmptyFieldBuildsAnEmptyMethod) {
  Built b({{"", 1}, {"", 2}}, "");
  ASSERT_EQ(b.rc, 0);
  EXPECT_EQ(b.m->qTree.get_num_leaves(), 0);
  EXPECT_EQ(b.m->get_num_items(), 0);
  EXPECT_TRUE(dime_test::lookup_hits(b.m.get(), "1,1", DastOptions::APPROX).empty());
  zod_test::ScopedCollect quiet;
  Built c({{"", 1}}, "-xunit 0");
  EXPECT_EQ(c.rc, -1);  // no value to choose a unit from
}

// Entries sharing a leaf sort by text: two builds from lines in any order
// save the same bytes.
TEST(QuadTreeSection, SameBytesWhateverTheLineOrder) {
  Lines lines = dime_quadtree_test::generated_field(400, 3);
  zod_test::ScopedCollect quiet;
  auto a = build(lines);
  std::reverse(lines.begin(), lines.end());
  auto b = build(lines);
  EXPECT_EQ(dime_test::section_image(*a), dime_test::section_image(*b));
}

// ---------------------------------------------------------------- saved section

std::string section(const DimeQuadTreeMethod& m) {
  return zod_test::image_of([&](ZodFile* f) { m.save(f); });
}

TEST(QuadTreeSection, ByteForByte) {
  auto m = build({{"250,250", 3}, {"450,250", 4}, {"250,250", 5}}, "", "-half_approx 30 -min_value 100");
  const std::string want = zod_test::image_of([&](ZodFile* f) {
    for (int v : {0, 250, 250, 2, 0, 100, 100}) f->put_int(v);
    // "QTRE1": two leaves of level 2.
    f->put_int(magic_number("QTRE1"));
    f->put_int(3);
    f->put_huge((Huge)5);
    f->put_int(2);
    f->put_int(3);
    const int64_t leaves[] = {DimeCord(0, 0).get_index(2), DimeCord(2, 0).get_index(2)};
    EXPECT_EQ(leaves[0], 5);
    EXPECT_EQ(leaves[1], 9);
    f->put_arr(2, leaves);
    // Both fathers hang below a branching root; the start entry is last.
    const int64_t inner[] = {2, 9, 1, 5, 0, 0};
    f->put_arr(6, inner);
    m->infoHandle.save(f);
    f->put_int(magic_number("QTROP"));
    for (int v : {100, 255, 2500, 30, 0, 500, 0, 1000, 0}) f->put_int(v);
  });
  EXPECT_EQ(section(*m), want);
}

TEST(QuadTreeSection, RoundTripInEveryReadMode) {
  zod_test::ScopedCollect quiet;
  const Lines lines = dime_quadtree_test::generated_field(500, 9);
  auto m = build(lines, "-xunit 10 -yunit 25", "-min_value 60 -half_complete 70");
  const std::string bytes = section(*m);
  zod_test::TempDir dir;
  for (zod_test::Mode mode : zod_test::kModes) {
    SCOPED_TRACE(zod_test::mode_name(mode));
    zod_test::Loaded in(mode, dir.file("quad"), bytes);
    ASSERT_TRUE(in.ok);
    DimeQuadTreeMethod back;
    ASSERT_EQ(back.read(&in.file), 0);
    EXPECT_TRUE(in.file.is_fully_read());
    EXPECT_EQ(section(back), bytes);
    EXPECT_EQ(in.inside(back.qTree.leafNodes), mode != zod_test::STREAM);
    EXPECT_EQ(in.inside(back.qTree.innerNodes), mode != zod_test::STREAM);
    for (const std::string& q : dime_quadtree_test::generated_queries(lines, 10, 4))
      for (DastOptions::Call c : {DastOptions::APPROX, DastOptions::COMPLETE, DastOptions::EXACT})
        EXPECT_EQ(dime_test::lookup_hits(&back, q, c), dime_test::lookup_hits(m.get(), q, c)) << q;
    for (Large id : {1u, 2u, 50u, 499u}) EXPECT_EQ(shown(back, id), shown(*m, id));
  }
  // Through the registry, as a field reads it.
  // The read method points into the image, which must stay alive.
  const std::string image = dime_test::section_image(*m);
  std::unique_ptr<DastBaseMethod> again = dime_test::reread(image);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(dime_test::section_image(*again), image);
}

TEST(QuadTreeSection, DamagedSectionsFail) {
  zod_test::ScopedCollect quiet;
  auto m = build(dime_quadtree_test::generated_field(60, 2));
  const std::string bytes = section(*m);
  for (size_t cut = 1; cut < bytes.size(); ++cut) {
    zod_test::Loaded in(zod_test::BUFFER, "", bytes.substr(0, cut));
    DimeQuadTreeMethod back;
    EXPECT_EQ(dime_test::guarded_read(&back, &in.file), -1) << cut;
    EXPECT_EQ(back.qTree.get_num_leaves(), 0);
  }
  // Grid words: a unit of 0 or below, a maximum off the tree's level.
  const struct {
    size_t at;
    int value;
  } damages[] = {{20, 0}, {24, -3}, {12, -1}, {12, m->maxCord.xPos * 4 + 4}, {16, m->maxCord.yPos * 8 + 8}};
  for (const auto& d : damages) {
    std::string bad = bytes;
    memcpy(&bad[d.at], &d.value, 4);
    zod_test::Loaded in(zod_test::BUFFER, "", bad);
    DimeQuadTreeMethod back;
    EXPECT_EQ(dime_test::guarded_read(&back, &in.file), -1) << d.at;
  }
  // An id map of another length than the tree.
  auto other = build({{"1,1", 1}});
  std::string mixed = zod_test::image_of([&](ZodFile* f) {
    f->put_int(0);
    m->zeroCord.save(f);
    m->maxCord.save(f);
    m->unitCord.save(f);
    m->qTree.save(f);
    other->infoHandle.save(f);
    m->recallOpts.save(f);
  });
  zod_test::Loaded in(zod_test::BUFFER, "", mixed);
  DimeQuadTreeMethod back;
  EXPECT_EQ(dime_test::guarded_read(&back, &in.file), -1);
}

// ---------------------------------------------------------------- items

TEST(QuadTreeItems, ShowItemsAndCounts) {
  auto m = build({{"260,270", 1}, {"450,250", 2}, {"260,270", 3}}, "-xunit 100 -yunit 100");
  // `show` gives the cell's lower-left corner, not the text.
  EXPECT_EQ(shown(*m, 1), "260,250");
  EXPECT_EQ(shown(*m, 2), "360,250");
  EXPECT_EQ(shown(*m, 4), "<null>");
  EXPECT_EQ(m->get_num_items(), 2);
  ZodAttach at;
  Large* items = nullptr;
  ASSERT_EQ(m->get_items(3, &items, &at), 1);
  EXPECT_EQ(items[0], 0u);
  EXPECT_EQ(m->get_items(9, &items, &at), -1);
  EXPECT_STREQ(m->get_item(1, &at), "360,250");
  EXPECT_STREQ(m->get_item((Large)-1, &at), "");
  EXPECT_EQ(m->get_item(7, &at), nullptr);
  EXPECT_EQ(m->can_sort(), 0);
  // Without the reverse map no record shows.
  auto plain = build({{"1,1", 1}}, "", "", FIELD_INDEXED);
  EXPECT_EQ(shown(*plain, 1), "<null>");
}

// ---------------------------------------------------------------- registration

TEST(QuadTreeRegistration, ConstructorParsersAndDefaults) {
  EXPECT_EQ(DimeQuadTreeMethod_init(), 1);
  std::unique_ptr<DastBaseMethod> by_magic(MagicConstructor<DastBaseMethod>::produce(magic_number("QUADM")));
  ASSERT_NE(by_magic, nullptr);
  EXPECT_STREQ(by_magic->get_name(), "QUADTREE");
  EXPECT_TRUE(by_magic->is_extendable());
  EXPECT_TRUE(by_magic->is_parallelizable());
  EXPECT_EQ(by_magic->get_map(), nullptr);
  EXPECT_EQ(dast_build_options_parser("QUADTREE", nullptr), DimeQuadTreeMethod::get_build_parser());
  EXPECT_EQ(dast_recall_options_parser("QUADTREE", nullptr), DimeQuadTreeRecallOptions::get_parser());
  DimeQuadTreeMethod fresh;
  EXPECT_EQ(fresh.unitCord, DimeCord(100, 100));
  EXPECT_EQ(fresh.zeroCord, DimeCord(0, 0));
  EXPECT_EQ(fresh.quadTreeFeatures, 0);
  EXPECT_FALSE(fresh.instEnabled);
  zod_test::ScopedCollect quiet;
  EXPECT_EQ(fresh.configure_build_options("-xunit -4", nullptr), -1);
  EXPECT_EQ(fresh.configure_build_options("-zunit 4", nullptr), -1);
  EXPECT_EQ(fresh.unitCord, DimeCord(100, 100));
}

TEST(QuadTreeRegistration, ReconfigureTakesOptionsNotTheGrid) {
  auto a = build({{"1,1", 1}}, "", "-min_value 33 -half_detect 7");
  auto b = build({{"200,300", 2}, {"700,300", 3}});
  ASSERT_EQ(b->reconfigure(static_cast<DastBaseMethod*>(a.get())), 0);
  EXPECT_EQ(b->recallOpts.get_min_value(), 33);
  EXPECT_EQ(b->recallOpts.detectHit.halfVal, 7);
  EXPECT_EQ(b->zeroCord, DimeCord(200, 300));
  EXPECT_EQ(b->qTree.get_num_leaves(), 2);
  zod_test::ScopedCollect quiet;
  DastBaseMethod* none = nullptr;
  EXPECT_EQ(b->reconfigure(none), -1);
}

}  // namespace

namespace {

// The fuzz target's section seeds, written by the method itself with
// ZANDREL_WRITE_SEEDS=<corpus root>; each must read back to the same bytes.
TEST(QuadTreeSection, FuzzSeedsReadBack) {
  struct Seed {
    const char* build;
    const char* recall;
    Lines lines;
  };
  const std::vector<Seed> seeds = {
      {"", "", {{"250,250", 1}, {"450,250", 2}, {"250,250", 3}}},
      {"-xunit 10 -yunit 30", "-min_value 40 -half_approx 7 -hitcircle_detect 2",
       dime_quadtree_test::generated_field(80, 2)},
      {"", "-min_value 0 -max_dist 40 -num_cands 10", {}},
      {"-xunit 1 -yunit 1", "", {{"0,0", 1}, {"0,0", 2}, {"0,0", 3}}},
  };
  const char* root = getenv("ZANDREL_WRITE_SEEDS");
  zod_test::ScopedCollect quiet;
  for (size_t i = 0; i < seeds.size(); ++i) {
    auto m = build(seeds[i].lines, seeds[i].build, seeds[i].recall);
    const std::string bytes = dime_test::section_image(*m);
    std::unique_ptr<DastBaseMethod> back = dime_test::reread(bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(dime_test::section_image(*back), bytes);
    if (root != nullptr) zod_test::spit(std::string(root) + "/dime_quadtree/seed-" + std::to_string(i), bytes);
  }
}

}  // namespace
