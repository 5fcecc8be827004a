// Instant updates of the COLOR method: the extension's items in creation
// order, shared colour ids, candidates of added records next to the built
// ones, show, snapshots and the from limit, base ids below the first one and
// a full map refused, another map object and another process that load the
// items and reuse their colour ids, and readers on threads and in processes
// that follow a writer through snapshots.
#include "kernel/dime/dime_color_method.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/dime/test/dime_color_support.h"
#include "kernel/dime/test/dime_instant_support.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_filemap_mem.h"

using dime_color_test::hex;
using dime_instant_test::InstantFile;
using dime_instant_test::Snapshots;
using dime_test::Hits;
using dime_test::Lines;

namespace {

constexpr Large kFirstBaseId = 1000;

std::unique_ptr<DimeColorMethod> build(const Lines& lines, const std::string& recall = "") {
  return dime_color_test::build(lines, "-internal_cs 1", recall);
}

void add(DastBaseMethod* m, const Lines& lines) {
  for (const auto& [text, id] : lines)
    ASSERT_EQ(m->add_instant_item(id, text.c_str(), ZodReporter::null()), id) << text;
}

std::string exact(DastBaseMethod* m, const std::string& q) {
  return dime_test::show(dime_test::lookup_hits(m, q, DastOptions::EXACT));
}

// Candidates of an exact lookup as "ids|text".
std::vector<std::string> cand_texts(DastBaseMethod* m, const std::string& q) {
  std::vector<std::string> out;
  TeraScanGraph* g = m->lookup(q.c_str(), DastOptions::EXACT, nullptr);
  const TeraResult* r = g->get_node(0)->get_first_edge()->get_result();
  for (TeraCandGroup* grp = r->candGroups; grp; grp = grp->nextGroup)
    for (TeraCand* c = grp->candList; c; c = c->nextCand) {
      Hits h;
      dime_test::add_cand_ids(c, 255, &h);
      std::string ids;
      for (const auto& [id, q2] : h) ids += std::to_string(id) + ",";
      out.push_back(ids + "|" + c->repString);
    }
  g->unref();
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ColorInstantItems, ChainInCreationOrder) {
  auto m = build({{"#010203", 1}});
  InstantFile file;
  auto mem = file.open();
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBaseId, 0));
  const std::vector<std::string> want = {"ARRAR/ARRAM", "ARRAR/ARRAL", "ARRAR/ARRAL", "ARRAR/ARRAL"};
  EXPECT_EQ(dime_instant_test::chain_tags(mem.get()), want);
  EXPECT_EQ(m->snapshot_len(), 2);
  auto other = build({{"#010203", 1}});
  auto mem2 = file.open();
  ASSERT_FALSE(mem2->is_new());
  EXPECT_TRUE(dime_instant_test::extend(other.get(), mem2.get(), kFirstBaseId, 0));
}

TEST(ColorInstantItems, SharedColoursAndShow) {
  auto m = build({{"#102030", 1}, {"#405060", 2}});
  InstantFile file;
  auto mem = file.open();
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBaseId, 0));
  add(m.get(), {{"#102030", 1000}, {"#aabbcc", 1001}, {"#AABBCC", 1002}, {"#102030", 1003}});
  DimeColorMethodExt* ext = m->get_extension();
  EXPECT_EQ(ext->get_num_colors(), 2u);
  EXPECT_EQ(ext->get_color_id(1000), 0u);
  EXPECT_EQ(ext->get_color_id(1002), 1u);
  // One candidate per extension colour, holding all its records; the built
  // records one each.
  EXPECT_EQ(cand_texts(m.get(), "#aabbcc"), std::vector<std::string>{"1001,1002,|#aabbcc"});
  EXPECT_EQ(cand_texts(m.get(), "#102030"), (std::vector<std::string>{"1,|#102030", "1000,1003,|#102030"}));
  // Weight bytes do not make colours differ.
  EXPECT_EQ(ext->append_item(1004, DimeColor(color_encode(0xaa, 0xbb, 0xcc, 77))), 1004u);
  EXPECT_EQ(ext->get_color_id(1004), 1u);
  ZodAttach at;
  EXPECT_STREQ(m->show(1001, &at), "#aabbcc");
  EXPECT_STREQ(m->show(2, &at), "#405060");
  EXPECT_EQ(m->show(1005, &at), nullptr);
  EXPECT_EQ(ext->show(999, &at, 1), nullptr);
  EXPECT_STREQ(ext->show(1003, &at, 2), DimeColor::print(&at, 0x10, 0x20, 0x30, 2));
  // A record added twice keeps its last colour and stands in both lists.
  add(m.get(), {{"#aabbcc", 1000}});
  EXPECT_STREQ(m->show(1000, &at), "#aabbcc");
  EXPECT_EQ(exact(m.get(), "#102030"), "1:255 1000:255 1003:255 ");
  EXPECT_EQ(exact(m.get(), "#aabbcc"), "1000:255 1001:255 1002:255 1004:255 ");
  // Disabled: built records only.
  ASSERT_EQ(m->set_instant_enabled(false), 0);
  EXPECT_EQ(exact(m.get(), "#102030"), "1:255 ");
  EXPECT_EQ(m->show(1001, &at), nullptr);
}

TEST(ColorInstantItems, RefusedAppends) {
  zod_test::ScopedCollect sc;
  auto m = build({{"#102030", 1}});
  EXPECT_EQ(m->set_instant_enabled(true), -1);
  EXPECT_TRUE(sc.collect.has("Color method has no instant extension.\n"));
  InstantFile file;
  auto mem = file.open();
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBaseId, 0));
  zod_test::CollectReporter rep;
  EXPECT_EQ(m->add_instant_item(1000, "mauve", &rep), (Large)-1);
  EXPECT_TRUE(rep.has("mauve is not a known color name, skipping.\n"));
  // A base id below the first one would wrap to a huge position.
  EXPECT_EQ(m->add_instant_item(999, "#102030", nullptr), (Large)-1);
  EXPECT_EQ(m->add_instant_item(0, "#102030", nullptr), (Large)-1);
  EXPECT_EQ(m->get_extension()->get_num_colors(), 0u);
  EXPECT_EQ(exact(m.get(), "#102030"), "1:255 ");
}

TEST(ColorInstantItems, AFullMapRefusesAppends) {
  auto m = build({{"#102030", 1}});
  InstantFile file;
  auto mem = file.open();
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBaseId, 0));
  add(m.get(), {{"#405060", 1000}});
  mem->get_header()->memNext = 0xFFFFFFFFu - mem->get_ini_size();
  zod_test::ScopedCollect quiet;
  Large id = 1001;
  for (; id < 200000; ++id)
    if (m->add_instant_item(id, hex((int)(id >> 16), (int)(id >> 8), (int)id).c_str(), nullptr) == (Large)-1) break;
  ASSERT_LT(id, 200000u);
  ZodAttach at;
  EXPECT_EQ(exact(m.get(), "#405060"), "1000:255 ");
  EXPECT_EQ(m->show(id, &at), nullptr);
  InstantFile other;
  auto full = other.open();
  full->get_header()->memNext = 0xFFFFFFFFu - full->get_ini_size();
  DimeColorMethodExt ext(full.get(), kFirstBaseId);
  EXPECT_EQ(ext.create(), -1);
  EXPECT_EQ(ext.append_item(kFirstBaseId, DimeColor(0x01020301u)), (Large)-1);
}

TEST(ColorInstantSnapshots, OlderSnapshotHidesLaterRecords) {
  auto m = build({{"#102030", 1}});
  InstantFile file;
  auto mem = file.open();
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBaseId, 0));
  add(m.get(), {{"#aabbcc", 1000}});
  Snapshots snaps(m.get());
  Snapshot* before = snaps.take();
  add(m.get(), {{"#aabbcc", 1001}, {"#ddeeff", 1002}});
  snaps.activate(before);
  // The colour #ddeeff is visible, its record is not.
  EXPECT_EQ(m->get_extension()->get_num_colors(), 2u);
  EXPECT_EQ(exact(m.get(), "#aabbcc"), "1000:255 ");
  EXPECT_EQ(exact(m.get(), "#ddeeff"), "");
  snaps.take_and_activate();
  EXPECT_EQ(exact(m.get(), "#aabbcc"), "1000:255 1001:255 ");
  EXPECT_EQ(exact(m.get(), "#ddeeff"), "1002:255 ");
  snaps.release();
}

TEST(ColorInstantFromLimit, HidesBaseIdsBelowIt) {
  auto m = build({{"#102030", 1}});
  InstantFile file;
  auto mem = file.open();
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBaseId, 0));
  add(m.get(), {{"#aabbcc", 1000}, {"#aabbcc", 1001}, {"#aabbcc", 1002}});
  ASSERT_EQ(m->set_from_limit(1001), 1001);
  EXPECT_EQ(exact(m.get(), "#aabbcc"), "1001:255 1002:255 ");
  ZodAttach at;
  EXPECT_EQ(m->show(1000, &at), nullptr);
  EXPECT_STREQ(m->show(1001, &at), "#aabbcc");
}

// Another map object and another process find the earlier records and
// reuse their colour ids for colours seen before.
TEST(ColorInstantMaps, LaterLoadsReuseColours) {
  const Lines built = {{"#102030", 1}};
  InstantFile file;
  {
    auto writer = build(built);
    auto mem = file.open();
    ASSERT_TRUE(dime_instant_test::extend(writer.get(), mem.get(), kFirstBaseId, 0));
    add(writer.get(), {{"#aabbcc", 1000}, {"#ddeeff", 1001}});
  }
  auto check = [&]() {
    int wrong = 0;
    auto m = build(built);
    auto mem = file.open();
    if (mem->is_new() || !dime_instant_test::extend(m.get(), mem.get(), kFirstBaseId, 0)) return 100;
    DimeColorMethodExt* ext = m->get_extension();
    wrong += ext->colorMap.numElements != 2;
    wrong += m->add_instant_item(1002, "#ddeeff", nullptr) != 1002;
    wrong += ext->get_color_id(1002) != 1;
    wrong += ext->get_num_colors() != 2;
    wrong += exact(m.get(), "#ddeeff") != "1001:255 1002:255 ";
    wrong += exact(m.get(), "#aabbcc") != "1000:255 ";
    return std::min(wrong, 99);
  };
  EXPECT_EQ(zod_test::run_in_child(check), 0);
  EXPECT_EQ(check(), 0);
}

TEST(ColorInstantMaps, ForeignItemsDoNotLoad) {
  InstantFile file;
  {
    auto mem = file.open();
    ZodFileMapArray<double> other(mem.get(), 1024, 0.0);
    ASSERT_EQ(other.create(), 0);
    ASSERT_EQ(mem->commit(), 0);
  }
  zod_test::ScopedCollect sc;
  auto mem = file.open();
  DimeColorMethodExt ext(mem.get(), kFirstBaseId);
  EXPECT_EQ(ext.load(), -1);
  EXPECT_FALSE(ext.is_valid());
  EXPECT_EQ(ext.append_item(kFirstBaseId, DimeColor(0x01020301u)), (Large)-1);
  TeraResult r("x", 0, 10, 255, nullptr);
  EXPECT_EQ(ext.recall(&r, DimeColor(0x01020301u), 1.0, 0, 60, 1), 0);
  EXPECT_EQ(r.candGroups, nullptr);
}

// ---------------------------------------------------------------- readers

struct Split {
  Lines built;
  Lines added;
};

// Distinct colours with distinct texts, so equal texts are equal colours.
Split random_split(int num_built, int num_added, int pool, unsigned seed) {
  std::mt19937 rng(seed);
  std::set<std::string> seen;
  std::vector<std::string> colors;
  while ((int)colors.size() < pool) {
    const std::string c = hex((int)(rng() & 255), (int)(rng() & 255), (int)(rng() & 255));
    if (seen.insert(c).second) colors.push_back(c);
  }
  Split s;
  for (int i = 0; i < num_built; ++i) s.built.emplace_back(colors[rng() % colors.size()], (Large)(1 + i));
  for (int i = 0; i < num_added; ++i) s.added.emplace_back(colors[rng() % colors.size()], kFirstBaseId + (Large)i);
  return s;
}

dime_instant_test::ReaderCheck reader_check(const Split& s) {
  dime_instant_test::ReaderCheck check;
  check.make = [s] { return std::unique_ptr<DastBaseMethod>(build(s.built)); };
  check.built = s.built;
  check.added = s.added;
  check.firstBaseId = kFirstBaseId;
  return check;
}

TEST(ColorInstantThreads, ReadersSeeExactlyTheirSnapshot) {
  dime_instant_test::run_readers_with_writer(reader_check(random_split(60, 90, 25, 31)));
}

TEST(ColorInstantProcesses, ReadersSeeExactlyTheirGeneration) {
  dime_instant_test::run_reader_processes(reader_check(random_split(60, 90, 25, 37)));
}

}  // namespace
