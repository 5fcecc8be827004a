// Instant updates of the DOUBLE method: items of equal values shared, built
// values as items of their own, the shared items in their order, a second
// map object that loads them, snapshots and the from limit, refused appends,
// every call mode of a served method against the plain per-record scorer,
// and readers on threads and in processes that follow one writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dast/dast_base_types.h"
#include "kernel/dime/dime_double.h"
#include "kernel/dime/test/dime_double_support.h"
#include "kernel/dime/test/dime_instant_support.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_parallel.h"
#include "kernel/zod/zod_trace.h"

using dime_double_test::build;
using dime_double_test::Rule;
using dime_instant_test::InstantFile;
using dime_instant_test::Snapshots;
using dime_test::Hits;
using dime_test::Lines;

namespace {

constexpr Large kFirstBaseId = 1000;
constexpr int kPrimary = FIELD_INDEXED | FIELD_IN_INDEX;

void add_values(DastBaseMethod* m, const Lines& lines) {
  for (const auto& [text, id] : lines)
    ASSERT_EQ(m->add_instant_item(id, text.c_str(), ZodReporter::null()), id) << text;
}

std::string exact(DastBaseMethod* m, const std::string& q) {
  return dime_double_test::show(dime_double_test::lookup_cands(m, q, DastOptions::EXACT));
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
  std::unique_ptr<DimeDoubleMethod> m;

  explicit Served(const Lines& built, int field_type = kPrimary, const char* recall = "") {
    m = build(built, "", recall);
    EXPECT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBaseId, field_type));
  }
};

TEST(DoubleInstantItems, EqualValuesShareAnItem) {
  Served s({{"1", 1}, {"2", 2}});
  DimeDoubleMethodExt* ext = s.m->get_extension();
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->firstItemId, 2u);
  EXPECT_EQ(ext->firstBaseId, kFirstBaseId);
  add_values(s.m.get(), {{"7.5", 1000}, {"8", 1001}, {"7.50", 1002}});
  EXPECT_EQ(ext->get_item_of(1000), 2u);
  EXPECT_EQ(ext->get_item_of(1001), 3u);
  EXPECT_EQ(ext->get_item_of(1002), 2u);
  Snapshots snaps(s.m.get());
  snaps.take_and_activate();
  EXPECT_EQ(exact(s.m.get(), "7.5"), "7.5000/255[1000,1002,] ");
  EXPECT_EQ(s.m->get_num_items(), 4);
  ZodAttach at;
  EXPECT_STREQ(s.m->get_item(3, &at), "8.0000");
  EXPECT_STREQ(s.m->get_item(1, &at), "2.0000");
  EXPECT_EQ(s.m->get_item(4, &at), nullptr);
  EXPECT_STREQ(s.m->get_item((Large)-1, &at), "");
  EXPECT_STREQ(s.m->show(1002, &at), "7.5000");
  EXPECT_STREQ(s.m->show(2, &at), "2.0000");
  EXPECT_EQ(s.m->show(1003, &at), nullptr);
  Large* items = nullptr;
  EXPECT_EQ(s.m->get_items(1001, &items, &at), 1);
  EXPECT_EQ(items[0], 3u);
  EXPECT_EQ(s.m->get_items(1003, &items, &at), 0);
  EXPECT_FALSE(s.m->can_sort());
  EXPECT_EQ(s.m->set_instant_enabled(false), 0);
  EXPECT_TRUE(s.m->can_sort());
  EXPECT_EQ(s.m->get_num_items(), 2);
}

TEST(DoubleInstantItems, ValueOfABuiltKeyBecomesAnItemOfItsOwn) {
  Served s({{"1", 1}, {"2", 2}});
  add_values(s.m.get(), {{"2", 1000}});
  EXPECT_EQ(s.m->get_extension()->get_item_of(1000), 2u);
  Snapshots snaps(s.m.get());
  snaps.take_and_activate();
  EXPECT_EQ(exact(s.m.get(), "2"), "2.0000/255[2,] 2.0000/255[1000,] ");
}

TEST(DoubleInstantItems, WithoutIndexStorageNoValuesOfRecords) {
  for (int field_type : {(int)FIELD_INDEXED, 0}) {
    SCOPED_TRACE(field_type);
    Served s({{"1", 1}}, field_type);
    DimeDoubleMethodExt* ext = s.m->get_extension();
    EXPECT_FALSE(ext->has_reverse());
    const Large first_item = field_type ? 1u : 0u;
    EXPECT_EQ(ext->firstItemId, first_item);
    EXPECT_EQ(ext->firstBaseId, field_type ? kFirstBaseId : 0u);
    add_values(s.m.get(), {{"4", 1000}});
    ZodAttach at;
    EXPECT_EQ(s.m->show(1000, &at), nullptr);
    Large* items = nullptr;
    EXPECT_EQ(s.m->get_items(1000, &items, &at), 0);
    Snapshots snaps(s.m.get());
    snaps.take_and_activate();
    EXPECT_EQ(exact(s.m.get(), "4"), "4.0000/255[1000,] ");
  }
}

TEST(DoubleInstantItems, EnablingWithoutExtensionIsRefused) {
  auto m = build({{"1", 1}});
  zod_test::ScopedCollect log;
  EXPECT_EQ(m->set_instant_enabled(true), -1);
  EXPECT_TRUE(log.collect.has("Double method has no instant extension."));
  EXPECT_EQ(m->add_instant_item(1000, "1", ZodReporter::null()), (Large)-1);
  EXPECT_EQ(m->instant_extend(nullptr, kFirstBaseId, kPrimary), -1);
}

// The shared items close the chain in the fixed order; a second map object
// loads them and finds the earlier items.
TEST(DoubleInstantMaps, ItemsInOrderAndASecondMapLoadsThem) {
  for (int field_type : {kPrimary, (int)FIELD_INDEXED}) {
    SCOPED_TRACE(field_type);
    const Lines built = dime_double_test::generated_field(50, 3);
    Served s(built, field_type);
    std::vector<std::string> want = {"ARRAR/ARRAD", "ARRAR/ARRAM", "ARRAR/ARRAL"};
    if (field_type & FIELD_IN_INDEX) want.insert(want.end(), {"ARRAR/ARRAM", "ARRAR/ARRAL"});
    EXPECT_EQ(dime_instant_test::tail(dime_instant_test::chain_tags(s.mem.get()), want.size()), want);
    const Lines added = dime_double_test::generated_field(40, 4, kFirstBaseId);
    add_values(s.m.get(), added);
    auto mem2 = s.file.open();
    ASSERT_FALSE(mem2->is_new());
    auto reader = build(built);
    ASSERT_TRUE(dime_instant_test::extend(reader.get(), mem2.get(), kFirstBaseId, field_type));
    Snapshots wsnaps(s.m.get());
    Snapshots rsnaps(reader.get());
    wsnaps.take_and_activate();
    rsnaps.take_and_activate();
    ZodAttach at;
    for (const auto& [text, id] : added) {
      EXPECT_EQ(exact(reader.get(), text), exact(s.m.get(), text));
      const char* shown = reader->show(id, &at);
      if (field_type & FIELD_IN_INDEX) {
        ASSERT_NE(shown, nullptr);
        EXPECT_STREQ(shown, s.m->print(strtod(text.c_str(), nullptr), &at));
      }
    }
    EXPECT_EQ(reader->get_num_items(), s.m->get_num_items());
  }
}

// Another process maps the same file, loads the extension and finds every
// earlier item with its records and values.
TEST(DoubleInstantProcesses, ASecondProcessLoadsTheEarlierItems) {
  const Lines built = dime_double_test::generated_field(40, 5);
  const Lines added = dime_double_test::generated_field(60, 6, kFirstBaseId);
  Served s(built);
  add_values(s.m.get(), added);
  Lines all = built;
  all.insert(all.end(), added.begin(), added.end());
  const int wrong = zod_test::run_in_child([&] {
    auto mem = s.file.open();
    auto m = build(built);
    if (mem->is_new() || !dime_instant_test::extend(m.get(), mem.get(), kFirstBaseId, kPrimary)) return 100;
    Snapshots snaps(m.get());
    snaps.take_and_activate();
    int bad = m->get_num_items() != s.m->get_num_items();
    ZodAttach at;
    for (const auto& [text, id] : added) {
      const Hits want = dime_double_test::plain_recall(all, text, DastOptions::EXACT, Rule());
      bad += dime_test::show(dime_test::lookup_hits(m.get(), text, DastOptions::EXACT)) != dime_test::show(want);
      const char* shown = m->show(id, &at);
      bad += shown == nullptr || std::string(shown) != m->print(strtod(text.c_str(), nullptr), &at);
    }
    return std::min(bad, 99);
  });
  EXPECT_EQ(wrong, 0);
}

TEST(DoubleInstantSnapshots, AnOlderSnapshotHidesLaterValues) {
  Served s({{"1", 1}, {"2", 2}});
  Snapshots snaps(s.m.get());
  add_values(s.m.get(), {{"5", 1000}, {"1", 1001}});
  Snapshot* first = snaps.take();
  add_values(s.m.get(), {{"5", 1002}, {"6", 1003}});
  Snapshot* second = snaps.take();
  const struct {
    Snapshot* snap;
    const char* five;
    const char* six;
    int items;
  } rows[] = {
      {first, "5.0000/255[1000,] ", "", 4},
      {second, "5.0000/255[1000,1002,] ", "6.0000/255[1003,] ", 5},
      {first, "5.0000/255[1000,] ", "", 4},
  };
  for (const auto& row : rows) {
    snaps.activate(row.snap);
    EXPECT_EQ(exact(s.m.get(), "5"), row.five);
    EXPECT_EQ(exact(s.m.get(), "6"), row.six);
    EXPECT_EQ(s.m->get_num_items(), row.items);
  }
  snaps.release();
  EXPECT_EQ(exact(s.m.get(), "6"), "6.0000/255[1003,] ");
}

TEST(DoubleInstantSnapshots, TheTraceSwitchShowsTheValueLimit) {
  Served s({{"1", 1}});
  add_values(s.m.get(), {{"5", 1000}, {"6", 1001}});
  zod_test::ScopedCollect log;
  ZodTracer::set("INSTANT_UPDATE_VERBOSE", 1);
  {
    Snapshots snaps(s.m.get());
    snaps.take_and_activate();
    snaps.release();
  }
  ZodTracer::set("INSTANT_UPDATE_VERBOSE", 0);
  for (const char* op : {"Create", "Activate", "Release", "Clean"}) {
    const std::string line = std::string("[IU_VERBOSE] ") + op + " DimeDoubleMethodExt::valueLimitTo = ";
    EXPECT_TRUE(log.collect.has(line)) << op;
  }
  EXPECT_TRUE(log.collect.has("[IU_VERBOSE] Create DimeDoubleMethodExt::valueLimitTo = 2"));
  EXPECT_TRUE(log.collect.has("[IU_VERBOSE] Activate DimeDoubleMethodExt::valueLimitTo = 2"));
}

// A value that does not read, NaN included, is the value 0.
TEST(DoubleInstantItems, ValueThatDoesNotReadIsZero) {
  Served s({{"1", 1}});
  add_values(s.m.get(), {{"nan", 1000}, {"x", 1001}, {"2.5y", 1002}});
  ZodAttach at;
  EXPECT_STREQ(s.m->show(1000, &at), "0.0000");
  EXPECT_STREQ(s.m->show(1002, &at), "2.5000");
  Large* items = nullptr;
  ASSERT_EQ(s.m->get_items(1001, &items, &at), 1);
  EXPECT_EQ(items[0], s.m->get_extension()->get_item_of(1000));
}

// The from limit hides the instant records below it (the rebuilt base
// holds them); items stay.
TEST(DoubleInstantFromLimit, HidesRecordsBelowTheLimit) {
  Served s({{"1", 1}});
  add_values(s.m.get(), {{"5", 1000}, {"5", 1001}, {"6", 1002}, {"1", 1003}});
  Snapshots snaps(s.m.get());
  const struct {
    Large limit;
    const char* five;
    const char* one;
  } rows[] = {
      {1000, "5.0000/255[1000,1001,] ", "1.0000/255[1,] 1.0000/255[1003,] "},
      {1001, "5.0000/255[1001,] ", "1.0000/255[1,] 1.0000/255[1003,] "},
      {1003, "", "1.0000/255[1,] 1.0000/255[1003,] "},
      {1004, "", "1.0000/255[1,] "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.limit);
    EXPECT_EQ(s.m->set_from_limit(row.limit), 0);
    snaps.take_and_activate();
    EXPECT_EQ(exact(s.m.get(), "5"), row.five);
    EXPECT_EQ(exact(s.m.get(), "1"), row.one);
  }
}

// An append the file map refuses answers -1 and adds nothing.
TEST(DoubleInstantMaps, RefusedAppendAnswersMinusOne) {
  Served s({{"1", 1}});
  zod_test::ScopedCollect log;
  {
    Exhaust full(s.mem.get());
    EXPECT_EQ(s.m->add_instant_item(1000, "5", ZodReporter::null()), (Large)-1);
  }
  EXPECT_GE(log.collect.errors(), 1);
  EXPECT_EQ(s.m->get_num_items(), 1);
  // Room again: the next append works.
  add_values(s.m.get(), {{"5", 1001}});
  Snapshots snaps(s.m.get());
  snaps.take_and_activate();
  EXPECT_EQ(exact(s.m.get(), "5"), "5.0000/255[1001,] ");
}

// A method built from part of a field and given the rest while served
// answers every call mode as the plain scorer over all records.
TEST(DoubleInstantRecall, EveryModeAsThePlainScorer) {
  const struct {
    const char* recall;
    Rule rule;
  } settings[] = {
      {"-num_cands 100000", {0, 100, 0, 190, 255}},
      {"-num_cands 100000 -min_value 0 -factor 1000", {0, 10, 0, 0, 255}},
      {"-num_cands 100000 -function SQRT_OF_DIFF -min_value 100 -max_dist 40", {2, 100, 0, 100, 40}},
      {"-num_cands 100000 -function DIFF_OF_LOGS -factor 20000 -min_value 50", {1, 200, 0, 50, 255}},
  };
  const Lines built = dime_double_test::generated_field(300, 7);
  Lines added = dime_double_test::generated_field(150, 8, kFirstBaseId);
  // Some added records repeat built values.
  for (size_t i = 0; i < added.size(); i += 5) added[i].first = built[(i * 7) % built.size()].first;
  Lines all = built;
  all.insert(all.end(), added.begin(), added.end());
  const std::vector<std::string> queries = dime_double_test::generated_queries(all, 50, 12);
  for (const auto& st : settings) {
    SCOPED_TRACE(st.recall);
    Served s(built, kPrimary, st.recall);
    add_values(s.m.get(), added);
    Snapshots snaps(s.m.get());
    snaps.take_and_activate();
    int with_added = 0;
    for (DastOptions::Call mode : dime_double_test::all_modes())
      for (const std::string& q : queries) {
        const Hits want = dime_double_test::plain_recall(all, q, dime_double_test::rule_mode(mode), st.rule);
        const Hits got = dime_test::lookup_hits(s.m.get(), q, mode);
        EXPECT_EQ(dime_test::show(got), dime_test::show(want)) << "'" << q << "' mode " << mode;
        with_added += !got.empty() && got.rbegin()->first >= kFirstBaseId;
      }
    EXPECT_GT(with_added, 50);
  }
}

TEST(DoubleInstantThreads, EightThreadsAnswerAsOne) {
  const Lines built = dime_double_test::generated_field(300, 31);
  Served s(built, kPrimary, "-min_value 80 -num_cands 100000");
  const Lines added = dime_double_test::generated_field(200, 32, kFirstBaseId);
  add_values(s.m.get(), added);
  Snapshots snaps(s.m.get());
  snaps.take_and_activate();
  const std::vector<std::string> queries = dime_double_test::generated_queries(added, 25, 3);
  for (int n : dime_test::threaded_mismatches(s.m.get(), queries, dime_double_test::all_modes(), 8)) EXPECT_EQ(n, 0);
}

dime_instant_test::ReaderCheck reader_check() {
  dime_instant_test::ReaderCheck c;
  const Lines built = dime_double_test::generated_field(60, 41);
  Lines added = dime_double_test::generated_field(90, 42, kFirstBaseId);
  for (size_t i = 0; i < added.size(); i += 4) added[i].first = built[i % built.size()].first;
  c.make = [built] { return std::unique_ptr<DastBaseMethod>(build(built)); };
  c.built = built;
  c.added = added;
  c.firstBaseId = kFirstBaseId;
  c.fieldType = kPrimary;
  return c;
}

// Eight readers follow one writer through published snapshots.
TEST(DoubleInstantThreads, ReadersSeeExactlyTheirSnapshot) { dime_instant_test::run_readers_with_writer(reader_check()); }

// Forked readers follow one writer, generation by generation.
TEST(DoubleInstantProcesses, ReadersSeeExactlyTheirGeneration) {
  dime_instant_test::run_reader_processes(reader_check());
}

}  // namespace
