// Instant updates of the UUID method: the extension's items in creation
// order, added records recalled in every call mode against a plain scorer
// over built and added records, one item per added record, values shown,
// snapshots that hide later items, the from limit that hides base ids below
// it, a full map that refuses appends, damaged maps that do not load, a
// second map object and a second process that load the earlier items, and
// readers on threads and in processes that see exactly their snapshot.
#include "kernel/dime/dime_uuid_method.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/dime/test/dime_edit_support.h"
#include "kernel/dime/test/dime_instant_support.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/tera_scan_graph.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_filemap_array.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_trace.h"

using dime_instant_test::InstantFile;
using dime_instant_test::Snapshots;
using dime_test::Hits;
using dime_test::Lines;

namespace {

constexpr Large kFirstBaseId = 1000;
const char* const kA = "01234567-89ab-cdef-fedc-ba9876543210";
const char* const kB = "11111111-2222-4333-8444-555555555555";
const char* const kC = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";

std::unique_ptr<DimeUuidMethod> build(const Lines& lines, const char* build_opts = "-sorted",
                                      const char* recall_opts = "") {
  auto m = std::make_unique<DimeUuidMethod>();
  EXPECT_EQ(m->configure_build_options(build_opts, nullptr), 0);
  EXPECT_EQ(m->configure_recall_options(recall_opts), 0);
  tera_edit_test::VectorReader reader(lines);
  EXPECT_GE(m->make(&reader, 0, ZodReporter::null(), nullptr), 0);
  return m;
}

void add_values(DastBaseMethod* m, const Lines& lines) {
  for (const auto& [text, id] : lines)
    ASSERT_EQ(m->add_instant_item(id, text.c_str(), ZodReporter::null()), id) << text;
}

std::string exact(DastBaseMethod* m, const char* query) {
  return dime_test::show(dime_test::lookup_hits(m, query, DastOptions::EXACT));
}

// The number of candidates of an exact lookup.
int num_cands(DastBaseMethod* m, const char* query) {
  TeraScanGraph* g = m->lookup(query, DastOptions::EXACT, ZodReporter::null());
  int n = 0;
  for (TeraCandGroup* grp = g->get_node(0)->get_first_edge()->get_result()->candGroups; grp; grp = grp->nextGroup)
    n += grp->numCands;
  g->unref();
  return n;
}

// Built records and added ones: values from one pool in canonical text, so
// equal texts are equal values.
struct Split {
  Lines built;
  Lines added;
};

Split random_split(int num_built, int num_added, int pool_size, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::string> pool;
  ZodAttach at;
  for (int i = 0; i < pool_size; ++i) pool.push_back(Uuid(rng() | 1, rng()).show(false, false, &at));
  Split s;
  Large id = 0;
  for (int i = 0; i < num_built; ++i) {
    s.built.emplace_back(pool[rng() % pool.size()], id);
    id += 1 + (Large)(rng() % 3);
  }
  for (int i = 0; i < num_added; ++i) s.added.emplace_back(pool[rng() % pool.size()], kFirstBaseId + (Large)i);
  return s;
}

Hits reference(const Split& s, const std::string& query, Large from_limit = kFirstBaseId) {
  Hits out;
  Uuid q;
  if (q.init(query.c_str()) < 0) return out;
  for (const auto& [text, id] : s.built)
    if (q.equal(text.c_str())) out[id] = 255;
  for (const auto& [text, id] : s.added)
    if (id >= from_limit && q.equal(text.c_str())) out[id] = 255;
  return out;
}

// ---------------------------------------------------------------- items

TEST(UuidInstantItems, ChainInCreationOrder) {
  auto m = build({{kA, 0}});
  InstantFile file;
  auto mem = file.open();
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBaseId, 0));
  const std::vector<std::string> want = {"ARRAR/ARRUU", "ARRAR/ARRAM", "ARRAR/ARRAL", "ARRAR/ARRAM",
                                         "ARRAR/ARRAL"};
  EXPECT_EQ(dime_instant_test::chain_tags(mem.get()), want);
  EXPECT_EQ(m->snapshot_len(), 5);
  // Another map object of the file attaches them in the same order.
  auto reader = build({{kA, 0}});
  auto mem2 = file.open();
  ASSERT_FALSE(mem2->is_new());
  EXPECT_TRUE(dime_instant_test::extend(reader.get(), mem2.get(), kFirstBaseId, 0));
}

TEST(UuidInstantItems, OneItemPerAddedRecord) {
  auto m = build({{kA, 0}, {kB, 1}});
  InstantFile file;
  auto mem = file.open();
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBaseId, 0));
  add_values(m.get(), {{kC, 1000}, {kA, 1001}, {"AAAAAAAABBBBCCCCDDDDEEEEEEEEEEEE", 1002}, {kC, 1003}});
  DimeUuidMethodExt* ext = m->get_extension();
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->valueArray.get_num_items(), 4u);
  EXPECT_EQ(ext->get_num_items(), 4u);
  // Three records of one value: one candidate per item.
  EXPECT_EQ(exact(m.get(), kC), "1000:255 1002:255 1003:255 ");
  EXPECT_EQ(num_cands(m.get(), kC), 3);
  EXPECT_EQ(exact(m.get(), kA), "0:255 1001:255 ");
  ZodAttach at;
  EXPECT_STREQ(m->show(1002, &at), kC);
  EXPECT_STREQ(m->show(1001, &at), kA);
  EXPECT_STREQ(m->show(1, &at), kB);
  EXPECT_EQ(m->show(1004, &at), nullptr);
  // The display options hold for added records too.
  ASSERT_EQ(m->configure_recall_options("-capital -no_sep"), 0);
  EXPECT_STREQ(m->show(1000, &at), "AAAAAAAABBBBCCCCDDDDEEEEEEEEEEEE");
  // Switched off, added records are not recalled.
  ASSERT_EQ(m->set_instant_enabled(false), 0);
  EXPECT_EQ(exact(m.get(), kC), "");
  EXPECT_EQ(m->show(1002, &at), nullptr);
}

TEST(UuidInstantItems, TextsThatDoNotReadAreRefused) {
  auto m = build({{kA, 0}});
  InstantFile file;
  auto mem = file.open();
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBaseId, 0));
  zod_test::ScopedCollect sc;
  EXPECT_EQ(m->add_instant_item(1000, "0123", nullptr), (Large)-1);
  EXPECT_TRUE(sc.collect.has("Uuid entry string '0123' can not be inserted."));
  EXPECT_EQ(m->add_instant_item(1001, nullptr, nullptr), (Large)-1);
  EXPECT_TRUE(sc.collect.has("Uuid entry string '<EMPTY>' can not be inserted."));
  EXPECT_EQ(m->get_extension()->valueArray.get_num_items(), 0u);
}

// ---------------------------------------------------------------- recall

// Every call mode of a served method against the plain scorer over built
// and added records, with and without the sorted array.
TEST(UuidInstantRecall, EveryModeMatchesThePlainScorer) {
  const Split s = random_split(400, 300, 120, 5);
  for (const char* opts : {"", "-sorted"}) {
    auto m = build(s.built, opts);
    InstantFile file;
    auto mem = file.open();
    ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBaseId, 0));
    add_values(m.get(), s.added);
    Snapshots snaps(m.get());
    snaps.take_and_activate();
    std::vector<std::string> queries;
    for (size_t i = 0; i < s.added.size(); i += 7) queries.push_back(s.added[i].first);
    for (size_t i = 0; i < s.built.size(); i += 11) queries.push_back(s.built[i].first);
    queries.push_back("ffffffff-0000-0000-0000-000000000001");
    int with_added = 0;
    for (const std::string& q : queries) {
      const Hits want = reference(s, q);
      with_added += !want.empty() && want.rbegin()->first >= kFirstBaseId;
      for (int mode = 0; mode < DastOptions::NUM_CALLS; ++mode) {
        if (mode == DastOptions::FS_DETECT || mode == DastOptions::FS_COMPLETE) continue;
        ASSERT_EQ(dime_test::lookup_hits(m.get(), q, (DastOptions::Call)mode), want) << q << " " << mode;
      }
    }
    EXPECT_GT(with_added, 20);
  }
}

TEST(UuidInstantSnapshots, AnOlderSnapshotHidesLaterItems) {
  auto m = build({{kA, 0}});
  InstantFile file;
  auto mem = file.open();
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBaseId, 0));
  Snapshots snaps(m.get());
  Snapshot* none = snaps.take();
  add_values(m.get(), {{kB, 1000}, {kA, 1001}});
  Snapshot* first = snaps.take();
  add_values(m.get(), {{kB, 1002}, {kC, 1003}});
  Snapshot* second = snaps.take();
  const struct {
    Snapshot* snap;
    Large items;
    const char* a;
    const char* b;
    const char* c;
    bool shown;  // record 1003's value
  } rows[] = {
      {none, 0, "0:255 ", "", "", false},
      {first, 2, "0:255 1001:255 ", "1000:255 ", "", false},
      {second, 4, "0:255 1001:255 ", "1000:255 1002:255 ", "1003:255 ", true},
      {first, 2, "0:255 1001:255 ", "1000:255 ", "", false},
  };
  ZodAttach at;
  for (const auto& row : rows) {
    snaps.activate(row.snap);
    EXPECT_EQ(m->get_extension()->get_num_items(), row.items);
    EXPECT_EQ(exact(m.get(), kA), row.a);
    EXPECT_EQ(exact(m.get(), kB), row.b);
    EXPECT_EQ(exact(m.get(), kC), row.c);
    EXPECT_EQ(m->show(1003, &at) != nullptr, row.shown);
  }
  snaps.release();
  EXPECT_EQ(m->get_extension()->toItemId, FM_NONE);
  EXPECT_EQ(exact(m.get(), kC), "1003:255 ");
}

// Under the trace switch every snapshot operation prints the item count.
TEST(UuidInstantSnapshots, VerboseLinesNameTheItemCount) {
  auto m = build({{kA, 0}});
  InstantFile file;
  auto mem = file.open();
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBaseId, 0));
  add_values(m.get(), {{kB, 1000}, {kA, 1001}});
  ZodTracer::set("INSTANT_UPDATE_VERBOSE", 1);
  {
    zod_test::ScopedCollect sc;
    Snapshots snaps(m.get());
    snaps.take_and_activate();
    snaps.release();
    for (const char* line : {"[IU_VERBOSE] Create DimeUuidMethodExt::toItemId = 2",
                             "[IU_VERBOSE] Activate DimeUuidMethodExt::toItemId = 2",
                             "[IU_VERBOSE] Release DimeUuidMethodExt::toItemId = 4294967295"})
      EXPECT_TRUE(sc.collect.has(line)) << line;
  }
  ZodTracer::set("INSTANT_UPDATE_VERBOSE", 0);
}

// The from limit hides the base ids below it (the rebuilt base holds
// them); FM_NONE hides every added record.
TEST(UuidInstantFromLimit, HidesBaseIdsBelowIt) {
  auto m = build({{kA, 0}});
  InstantFile file;
  auto mem = file.open();
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBaseId, 0));
  add_values(m.get(), {{kA, 1000}, {kB, 1001}, {kA, 1002}, {kB, 1003}});
  Snapshots snaps(m.get());
  const struct {
    Large limit;
    const char* a;
    const char* b;
    bool shows1001;
  } rows[] = {
      {kFirstBaseId, "0:255 1000:255 1002:255 ", "1001:255 1003:255 ", true},
      {1001, "0:255 1002:255 ", "1001:255 1003:255 ", true},
      {1002, "0:255 1002:255 ", "1003:255 ", false},
      {1004, "0:255 ", "", false},
      {FM_NONE, "0:255 ", "", false},
  };
  ZodAttach at;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.limit);
    EXPECT_EQ(m->set_from_limit(row.limit), 0);
    snaps.take_and_activate();
    EXPECT_EQ(exact(m.get(), kA), row.a);
    EXPECT_EQ(exact(m.get(), kB), row.b);
    EXPECT_EQ(m->show(1001, &at) != nullptr, row.shows1001);
  }
}

// ---------------------------------------------------------------- maps

// A map with no more space refuses the append that needs it: -1, and the
// record is found nowhere; what was added before stays.
TEST(UuidInstantMaps, AFullMapRefusesAppends) {
  auto m = build({{kA, 0}});
  InstantFile file;
  auto mem = file.open();
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBaseId, 0));
  add_values(m.get(), {{kB, 1000}, {kC, 1001}});
  mem->get_header()->memNext = 0xFFFFFFFFu - mem->get_ini_size();
  zod_test::ScopedCollect quiet;
  ZodAttach at;
  Large id = 1002;
  std::string text;
  for (; id < 20000; ++id) {
    text = Uuid(0x1234, id).show(false, false, &at);
    if (m->add_instant_item(id, text.c_str(), nullptr) == (Large)-1) break;
  }
  ASSERT_LT(id, 20000u);
  Snapshots snaps(m.get());
  snaps.take_and_activate();
  EXPECT_EQ(dime_test::lookup_hits(m.get(), text, DastOptions::EXACT).count(id), 0u);
  EXPECT_EQ(m->show(id, &at), nullptr);
  EXPECT_EQ(exact(m.get(), kB), "1000:255 ");
  EXPECT_EQ(exact(m.get(), kC), "1001:255 ");
  // A full map cannot take a new extension either.
  InstantFile other;
  auto full = other.open();
  full->get_header()->memNext = 0xFFFFFFFFu - full->get_ini_size();
  DimeUuidMethodExt ext(full.get(), kFirstBaseId, uuidNil);
  EXPECT_EQ(ext.create(), -1);
  EXPECT_EQ(ext.append_item(kFirstBaseId, Uuid(1, 2)), FM_NONE);
}

// A map whose items are not the extension's is not loaded.
TEST(UuidInstantMaps, ForeignItemsDoNotLoad) {
  InstantFile file;
  {
    auto mem = file.open();
    ZodFileMapArray<unsigned int> other(mem.get(), 1024, 0);
    ASSERT_EQ(other.create(), 0);
    ASSERT_EQ(mem->commit(), 0);
  }
  zod_test::ScopedCollect sc;
  auto mem = file.open();
  ASSERT_FALSE(mem->is_new());
  DimeUuidMethodExt ext(mem.get(), kFirstBaseId, uuidNil);
  EXPECT_EQ(ext.load(), -1);
  EXPECT_TRUE(sc.collect.has("valueArray.load()"));
  EXPECT_FALSE(ext.is_valid());
  EXPECT_EQ(ext.append_item(kFirstBaseId, Uuid(1, 2)), FM_NONE);
  TeraResult result("x", 255, 10, 0, nullptr);
  EXPECT_EQ(ext.scan(Uuid(1, 2), "x", &result), 0);
  // Without items behind the array, the lists are missing.
  InstantFile half;
  {
    auto hmem = half.open();
    ZodFileMapArray<Uuid> values(hmem.get(), 1024, uuidNil);
    ASSERT_EQ(values.create(), 0);
    ASSERT_EQ(hmem->commit(), 0);
  }
  auto hmem = half.open();
  DimeUuidMethodExt ext2(hmem.get(), kFirstBaseId, uuidNil);
  EXPECT_EQ(ext2.load(), -1);
  EXPECT_TRUE(sc.collect.has("hitList.load()"));
}

// Another map object, and another process, load the items of an earlier
// writer and find its records.
TEST(UuidInstantMaps, LaterLoadsFindEarlierItems) {
  const Split s = random_split(50, 60, 30, 17);
  InstantFile file;
  {
    auto writer = build(s.built);
    auto mem = file.open();
    ASSERT_TRUE(dime_instant_test::extend(writer.get(), mem.get(), kFirstBaseId, 0));
    add_values(writer.get(), s.added);
  }
  auto check = [&]() {
    int wrong = 0;
    auto reader = build(s.built);
    auto mem = file.open();
    if (mem->is_new() || !dime_instant_test::extend(reader.get(), mem.get(), kFirstBaseId, 0)) return 100;
    ZodAttach at;
    for (const auto& [text, id] : s.added) {
      wrong += dime_test::lookup_hits(reader.get(), text, DastOptions::EXACT) != reference(s, text);
      const char* shown = reader->show(id, &at);
      wrong += shown == nullptr || text != shown;
    }
    return std::min(wrong, 99);
  };
  EXPECT_EQ(check(), 0);
  EXPECT_EQ(zod_test::run_in_child(check), 0);
}

// ---------------------------------------------------------------- readers

dime_instant_test::ReaderCheck reader_check(const Split& s) {
  dime_instant_test::ReaderCheck check;
  check.make = [s] { return std::unique_ptr<DastBaseMethod>(build(s.built)); };
  check.built = s.built;
  check.added = s.added;
  check.firstBaseId = kFirstBaseId;
  return check;
}

// Eight reader threads follow one writer through published snapshots.
TEST(UuidInstantThreads, ReadersSeeExactlyTheirSnapshot) {
  dime_instant_test::run_readers_with_writer(reader_check(random_split(60, 90, 25, 31)));
}

// Reader processes follow one writer, generation by generation.
TEST(UuidInstantProcesses, ReadersSeeExactlyTheirGeneration) {
  dime_instant_test::run_reader_processes(reader_check(random_split(60, 90, 25, 37)));
}

}  // namespace
