// Instant updates of the DIRECT method: the shared items in their order and
// the snapshot words; records added while served recall in every call mode
// as the plain scorer over all records says; a built key's records and the
// added ones as two candidates; new keys sharing one item; an extension
// without hit list adding nothing; a second map object loading the items;
// snapshots and the from limit hiding what they must; refused appends; and
// readers on threads and in processes following a writer.
#include "kernel/dime/dime_direct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/test/dime_direct_support.h"
#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/dime/test/dime_instant_support.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_report.h"
#include "kernel/zod/zod_trace.h"

using namespace dime_direct_test;
using dime_instant_test::InstantFile;
using dime_instant_test::Snapshots;

namespace {

constexpr Large kFirstBaseId = 1000;

// The map refuses every allocation for a scope.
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

// (quality, text, sorted ids) of every candidate with ids.
typedef std::vector<std::tuple<int, std::string, std::vector<Large>>> Cands;

Cands cands_of(DastBaseMethod* m, const std::string& query, DastOptions::Call mode) {
  Cands out;
  TeraScanGraph* g = m->lookup(query.c_str(), mode, ZodReporter::null());
  EXPECT_NE(g, nullptr);
  if (g == nullptr) return out;
  const TeraResult* r = g->get_node(0)->get_first_edge()->get_result();
  for (TeraCandGroup* grp = r->candGroups; grp; grp = grp->nextGroup)
    for (TeraCand* c = grp->candList; c; c = c->nextCand) {
      const Large* arr = nullptr;
      int n = c->has_values() ? c->get(&arr) : 0;
      if (n <= 0) continue;
      std::vector<Large> ids(arr, arr + n);
      std::sort(ids.begin(), ids.end());
      out.emplace_back((int)grp->candValue, TeraCand::shown(c->get_string()), ids);
    }
  g->unref();
  std::sort(out.begin(), out.end());
  return out;
}

void add(DimeDirectMethod* m, const Lines& lines) {
  for (const auto& [text, id] : lines)
    ASSERT_EQ(m->add_instant_item(id, text.c_str(), ZodReporter::null()), id) << text;
}

TEST(DimeDirectInstant, ItemsInOrderAndSnapshotWords) {
  struct Case {
    Large firstBaseId;
    int fieldType;
    std::vector<std::string> tags;
  } cases[] = {
      {kFirstBaseId,
       FIELD_IN_INDEX,
       {"ARRAR/ARRAI", "ARRAR/ARRAM", "ARRAR/ARRAL", "ARRAR/ARRAM", "ARRAR/ARRAL"}},
      {kFirstBaseId, 0, {"ARRAR/ARRAI", "ARRAR/ARRAM", "ARRAR/ARRAL"}},
      {0, FIELD_IN_INDEX, {"ARRAR/ARRAI", "ARRAR/ARRAM", "ARRAR/ARRAL"}},
      {0, 0, {"ARRAR/ARRAI"}},
  };
  for (const Case& c : cases) {
    InstantFile file;
    auto mem = file.open();
    auto m = build(key_lines(0, 9));
    ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), c.firstBaseId, c.fieldType));
    EXPECT_EQ(dime_instant_test::tail(dime_instant_test::chain_tags(mem.get()), c.tags.size()), c.tags);
    EXPECT_EQ(m->snapshot_len(), 1 + 2 * ((int)c.tags.size() - 1) / 2);
    DimeDirectMethodExt* ext = m->get_extension();
    EXPECT_EQ(ext->firstItemId, 10u);
    EXPECT_EQ(ext->hitList != nullptr, c.firstBaseId != 0);
    EXPECT_EQ(ext->revList != nullptr, (c.fieldType & FIELD_IN_INDEX) != 0);
  }
}

// Built part and added part against the plain scorer over all records.
TEST(DimeDirectInstant, AddedRecordsRecallAsThePlainScorerSays) {
  std::mt19937 rng(17);
  for (const Field& f : fields(29)) {
    const size_t half = f.keys.size() / 2;
    std::vector<std::pair<int64_t, Large>> built(f.keys.begin(), f.keys.begin() + (long)half);
    std::vector<std::pair<int64_t, Large>> all = built;
    Lines added;
    Large id = kFirstBaseId;
    for (size_t i = half; i < f.keys.size(); ++i) {
      int64_t key = f.keys[i].first;
      if (i % 5 == 0) key = built[i % built.size()].first;      // a built key
      if (i % 7 == 0) key = built[i % built.size()].first + 1;  // maybe in a gap
      if (i % 11 == 0) key += 5000;                             // above the built keys
      added.emplace_back(std::to_string(key), id);
      all.emplace_back(key, id++);
    }
    for (const char* recall :
         {"-min_value 120 -num_cands 100000", "-log_max 100000 -factor 80 -min_value 60 -num_cands 100000",
          "-min_value 0 -num_cands 100000"}) {
      InstantFile file;
      auto mem = file.open();
      auto m = build(as_lines(built), recall);
      ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBaseId, FIELD_IN_INDEX));
      add(m.get(), added);
      for (const std::string& query : queries_for(all, &rng))
        for (int mode = 0; mode < DastOptions::NUM_CALLS; ++mode) {
          RefQuery q{-1, -1, ref_type((DastOptions::Call)mode), m->recallOpts.logMax,
                     m->recallOpts.scaleFactor};
          direct_convert(query.c_str(), &q.from, &q.to);
          Hits want = ref_hits(all, q, m->recallOpts.get_min_value(), m->recallOpts.get_max_dist());
          ASSERT_EQ(dime_test::show(lookup(m.get(), query, (DastOptions::Call)mode)), dime_test::show(want))
              << f.name << " " << recall << " '" << query << "' mode " << mode;
        }
      // Values of added records.
      ZodAttach at;
      for (const auto& [text, rid] : added) ASSERT_STREQ(m->show(rid, &at), text.c_str()) << rid;
    }
  }
}

TEST(DimeDirectInstant, BuiltKeyGivesASecondCandidateAndNewKeysShareAnItem) {
  InstantFile file;
  auto mem = file.open();
  // One block 5..12: 6 and 7 are gap positions.
  auto m = build({{"5", 1}, {"8", 2}, {"9", 3}, {"10", 4}, {"11", 5}, {"12", 6}}, "-min_value 254");
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBaseId, FIELD_IN_INDEX));
  const Large n = m->num_positions();
  ASSERT_EQ(n, 8u);
  add(m.get(), {{"5", 1000}, {"50", 1001}, {"50", 1002}, {"7", 1003}});
  EXPECT_EQ(m->get_extension()->get_num_items(), 1u);  // "7" lies in the block
  EXPECT_EQ(cands_of(m.get(), "5", DastOptions::EXACT), (Cands{{255, "5", {1}}, {255, "5", {1000}}}));
  EXPECT_EQ(cands_of(m.get(), "50", DastOptions::EXACT), (Cands{{255, "50", {1001, 1002}}}));
  EXPECT_EQ(cands_of(m.get(), "7", DastOptions::EXACT), (Cands{{255, "7", {1003}}}));
  EXPECT_EQ(cands_of(m.get(), "6", DastOptions::APPROX),
            (Cands{{254, "5", {1}}, {254, "5", {1000}}, {254, "7", {1003}}}));
  ZodAttach at;
  EXPECT_STREQ(m->get_item(n, &at), "50");
  EXPECT_EQ(m->get_num_items(), (int)n + 1);
  Large* items = nullptr;
  ASSERT_EQ(m->get_items(1002, &items, &at), 1);
  EXPECT_EQ(items[0], n);
  ASSERT_EQ(m->get_items(1003, &items, &at), 1);
  EXPECT_EQ(items[0], 2u);  // the gap position of 7
  EXPECT_STREQ(m->show(1003, &at), "7");
  EXPECT_FALSE(m->can_sort());
  // A text that is no number is skipped.
  EXPECT_EQ(m->add_instant_item(1004, "abc", ZodReporter::null()), 1004u);
  EXPECT_EQ(m->show(1004, &at), nullptr);
}

TEST(DimeDirectInstant, WithoutHitListNothingIsScanned) {
  InstantFile file;
  auto mem = file.open();
  auto m = build({{"5", 1}});
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), 0, 0));
  add(m.get(), {{"5", 1000}, {"60", 1001}});
  EXPECT_EQ(m->get_extension()->get_num_items(), 1u);
  EXPECT_EQ(cands_of(m.get(), "60", DastOptions::EXACT), Cands{});
  EXPECT_EQ(cands_of(m.get(), "5", DastOptions::EXACT), (Cands{{255, "5", {1}}}));
  TeraResult result("60", 0, 100, 255, nullptr);
  DimeDirectQuery q("60", DimeDirectQuery::ABOUT, 100, 0);
  EXPECT_EQ(m->get_extension()->scan(q, &result), 0);
  EXPECT_EQ(result.num_cands(), 0);
}

TEST(DimeDirectInstant, SecondMapObjectLoadsAndReusesItems) {
  InstantFile file;
  auto wmem = file.open();
  auto writer = build({{"5", 1}});
  ASSERT_TRUE(dime_instant_test::extend(writer.get(), wmem.get(), kFirstBaseId, FIELD_IN_INDEX));
  add(writer.get(), {{"70", 1000}, {"80", 1001}});
  auto mem = file.open();
  auto m = build({{"5", 1}});
  zod_test::ScopedCollect collect;
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBaseId, FIELD_IN_INDEX));
  EXPECT_TRUE(collect.collect.has("Filled direct method speedup structure with 2 entries"));
  DimeDirectMethodExt* ext = m->get_extension();
  EXPECT_EQ(ext->idByItem(70), 1u);
  EXPECT_EQ(ext->idByItem(80), 2u);
  EXPECT_EQ(ext->append_item(80), 2u);
  add(m.get(), {{"80", 1002}});
  EXPECT_EQ(ext->get_num_items(), 2u);
  EXPECT_EQ(cands_of(m.get(), "80", DastOptions::EXACT), (Cands{{255, "80", {1001, 1002}}}));
  EXPECT_EQ(cands_of(writer.get(), "80", DastOptions::EXACT), (Cands{{255, "80", {1001, 1002}}}));
}

// Another process loads the map the writer filled and finds its items.
TEST(DimeDirectInstant, AnotherProcessLoadsTheItems) {
  InstantFile file;
  auto wmem = file.open();
  auto writer = build({{"5", 1}});
  ASSERT_TRUE(dime_instant_test::extend(writer.get(), wmem.get(), kFirstBaseId, FIELD_IN_INDEX));
  add(writer.get(), {{"70", 1000}, {"5", 1001}, {"90", 1002}, {"70", 1003}});
  const int rc = zod_test::run_in_child([&] {
    auto mem = file.open();
    auto m = build({{"5", 1}});
    if (!dime_instant_test::extend(m.get(), mem.get(), kFirstBaseId, FIELD_IN_INDEX)) return 1;
    DimeDirectMethodExt* ext = m->get_extension();
    if (ext->get_num_items() != 2 || ext->idByItem(70) != 1 || ext->idByItem(90) != 2) return 2;
    if (cands_of(m.get(), "70", DastOptions::EXACT) != Cands{{255, "70", {1000, 1003}}}) return 3;
    if (cands_of(m.get(), "5", DastOptions::EXACT) != Cands{{255, "5", {1}}, {255, "5", {1001}}}) return 4;
    // An append reuses the item the writer made.
    if (m->add_instant_item(1004, "90", ZodReporter::null()) != 1004 || ext->get_num_items() != 2) return 5;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(cands_of(writer.get(), "90", DastOptions::EXACT), (Cands{{255, "90", {1002, 1004}}}));
}

// A map whose items are not the extension's, in its order, is refused.
TEST(DimeDirectInstant, LoadRefusesForeignItems) {
  InstantFile file;
  {
    auto mem = file.open();
    ZodFileMapArray<unsigned int> other(mem.get(), 1024, 0);
    ASSERT_EQ(other.create(), 0);
    ASSERT_EQ(mem->commit(), 0);
  }
  {
    auto mem = file.open();
    auto m = build({{"5", 1}});
    zod_test::ScopedCollect collect;
    ASSERT_EQ(m->instant_extend(mem.get(), kFirstBaseId, 0), 0);
    EXPECT_EQ(m->instant_ext_load(), -1);
    EXPECT_TRUE(collect.collect.has("Unexpected shared memory array type signature.\n"));
    EXPECT_TRUE(collect.collect.has("idxStorage->load()"));
  }
  // The key array alone, then loaded as a field with a hit list.
  InstantFile second;
  {
    auto mem = second.open();
    auto m = build({{"5", 1}});
    ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), 0, 0));
  }
  auto mem = second.open();
  auto m = build({{"5", 1}});
  zod_test::ScopedCollect collect;
  ASSERT_EQ(m->instant_extend(mem.get(), kFirstBaseId, 0), 0);
  EXPECT_EQ(m->instant_ext_load(), -1);
  EXPECT_TRUE(collect.collect.has("Trying to attach an item behind the last item in shared memory.\n"));
  EXPECT_TRUE(collect.collect.has("hitList->load()"));
}

TEST(DimeDirectInstant, SnapshotsAndFromLimit) {
  InstantFile file;
  auto mem = file.open();
  auto m = build({{"5", 1}}, "-min_value 200");
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBaseId, FIELD_IN_INDEX));
  {
    Snapshots snaps(m.get());
    add(m.get(), {{"40", 1000}, {"5", 1001}});
    Snapshot* before = snaps.take();
    add(m.get(), {{"41", 1002}, {"5", 1003}, {"40", 1004}});
    snaps.activate(before);
    EXPECT_EQ(m->get_extension()->get_num_items(), 1u);
    EXPECT_EQ(cands_of(m.get(), "41", DastOptions::EXACT), Cands{});
    EXPECT_EQ(cands_of(m.get(), "40", DastOptions::EXACT), (Cands{{255, "40", {1000}}}));
    EXPECT_EQ(cands_of(m.get(), "5", DastOptions::EXACT), (Cands{{255, "5", {1}}, {255, "5", {1001}}}));
    snaps.release();
    EXPECT_EQ(cands_of(m.get(), "41", DastOptions::EXACT), (Cands{{255, "41", {1002}}}));
    // The rebuilt base holds the records below the limit.
    m->set_from_limit(1002);
    EXPECT_EQ(cands_of(m.get(), "40", DastOptions::EXACT), (Cands{{255, "40", {1004}}}));
    EXPECT_EQ(cands_of(m.get(), "5", DastOptions::EXACT), (Cands{{255, "5", {1}}, {255, "5", {1003}}}));
    EXPECT_EQ(cands_of(m.get(), "41", DastOptions::EXACT), (Cands{{255, "41", {1002}}}));
  }
}

TEST(DimeDirectInstant, RefusedAppendsAnswerMinusOne) {
  InstantFile file;
  auto mem = file.open();
  auto m = build({{"5", 1}});
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBaseId, FIELD_IN_INDEX));
  {
    Exhaust full(mem.get());
    EXPECT_EQ(m->add_instant_item(1000, "77", ZodReporter::null()), FM_NONE);
    EXPECT_EQ(m->add_instant_item(1001, "5", ZodReporter::null()), FM_NONE);
  }
  EXPECT_EQ(m->get_extension()->get_num_items(), 0u);
  EXPECT_EQ(m->get_extension()->idByItem.has(77), 0);
  add(m.get(), {{"77", 1000}, {"5", 1001}});
  EXPECT_EQ(cands_of(m.get(), "77", DastOptions::EXACT), (Cands{{255, "77", {1000}}}));
  // Without extension nothing is added and enabling is refused.
  auto bare = build({{"5", 1}});
  EXPECT_EQ(bare->add_instant_item(1000, "5", ZodReporter::null()), FM_NONE);
  EXPECT_EQ(bare->set_instant_enabled(true), -1);
}

TEST(DimeDirectInstant, VerboseTraceNamesTheCount) {
  InstantFile file;
  auto mem = file.open();
  auto m = build({{"5", 1}});
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBaseId, 0));
  add(m.get(), {{"40", 1000}, {"41", 1001}});
  zod_test::ScopedCollect collect;
  ZodTracer::set("INSTANT_UPDATE_VERBOSE", 1);
  {
    Snapshots snaps(m.get());
    snaps.take_and_activate();
  }
  ZodTracer::set("INSTANT_UPDATE_VERBOSE", 0);
  EXPECT_TRUE(collect.collect.has("[IU_VERBOSE] Create DimeDirectMethodExt::toItemId = 2"));
  EXPECT_TRUE(collect.collect.has("[IU_VERBOSE] Activate DimeDirectMethodExt::toItemId = 2"));
  EXPECT_TRUE(collect.collect.has("[IU_VERBOSE] Release DimeDirectMethodExt::toItemId"));
  EXPECT_TRUE(collect.collect.has("[IU_VERBOSE] Clean DimeDirectMethodExt::toItemId = 2"));
}

dime_instant_test::ReaderCheck reader_check() {
  dime_instant_test::ReaderCheck c;
  c.built = key_lines(0, 30);
  for (auto& line : c.built) line.second -= 1000;
  Large id = kFirstBaseId;
  for (int i = 0; i < 60; ++i) c.added.emplace_back(std::to_string(i % 3 == 0 ? i % 30 : 100 + i % 17), id++);
  c.perGeneration = 3;
  c.firstBaseId = kFirstBaseId;
  c.fieldType = FIELD_IN_INDEX;
  Lines built = c.built;
  c.make = [built] {
    auto m = build(built, "-min_value 255");
    return std::unique_ptr<DastBaseMethod>(m.release());
  };
  return c;
}

TEST(DimeDirectInstant, ReadersOnThreadsFollowTheWriter) {
  dime_instant_test::run_readers_with_writer(reader_check());
}

TEST(DimeDirectInstant, ReaderProcessesSeeWhatTheirSnapshotCounted) {
  dime_instant_test::run_reader_processes(reader_check());
}

// Recall with instant records from eight threads, inside one snapshot.
TEST(DimeDirectInstant, EightThreadsAnswerAsOne) {
  InstantFile file;
  auto mem = file.open();
  std::vector<Field> fs = fields(41);
  const Field& f = fs[1];
  auto m = build(as_lines(f.keys), "-log_max 3000 -min_value 80");
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBaseId, FIELD_IN_INDEX));
  Lines added;
  for (int i = 0; i < 200; ++i)
    added.emplace_back(std::to_string(f.keys[(size_t)i].first + (i % 3)), kFirstBaseId + (Large)i);
  add(m.get(), added);
  Snapshots snaps(m.get());
  snaps.take_and_activate();
  std::mt19937 rng(4);
  std::vector<DastOptions::Call> modes;
  for (int mode = 0; mode < DastOptions::NUM_CALLS; ++mode) modes.push_back((DastOptions::Call)mode);
  for (int n : dime_test::threaded_mismatches(m.get(), queries_for(f.keys, &rng), modes, 8)) EXPECT_EQ(n, 0);
}

}  // namespace
