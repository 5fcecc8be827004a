// The DATE instant extension: its items in the map, values shared by
// records, snapshots that fix what readers see, the from limit, a second
// map object and a second process, readers on threads and in processes
// following a writer, refused appends, and recall over built plus added
// records against one build of all of them and against a plain scorer.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "kernel/dime/dime_date.h"
#include "kernel/dime/dime_date_method_extension.h"
#include "kernel/dime/test/dime_date_support.h"
#include "kernel/dime/test/dime_instant_support.h"
#include "kernel/tera/tera_result.h"
#include "kernel/tera/test/tera_auto_data_support.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_trace.h"

namespace {

using namespace dime_date_test;
using dime_instant_test::InstantFile;
using dime_instant_test::Snapshots;
using auto_test::CaptureReporter;

constexpr Large kFirstBase = 1000;

// Makes every allocation of the map fail while it lives.
class Exhaust {
public:
  explicit Exhaust(ZodFileMapMem* mem) : header(mem->get_header()), saved(mem->get_mem_next()) {
    header->memNext = 0xFFFFFFFFu - mem->get_ini_size();
  }
  ~Exhaust() { header->memNext = saved; }
  Exhaust(const Exhaust&) = delete;
  Exhaust& operator=(const Exhaust&) = delete;

private:
  volatile FileMapMemMan* header;
  Large saved;
};

void add(DimeDateMethod* m, const Lines& lines) {
  for (const auto& [text, id] : lines)
    ASSERT_EQ(m->add_instant_item(id, text.c_str(), ZodReporter::null()), id) << text;
}

TEST(DateInstantItems, ChainInCreationOrder) {
  struct Case {
    const char* build_options;
    Large field_type;
    std::vector<std::string> lists;  // value array and lists, before the automaton
    bool automaton;
  } cases[] = {
      {"", kPrimary, {"ARRAR/ARRAI", "ARRAR/ARRAM", "ARRAR/ARRAL", "ARRAR/ARRAM", "ARRAR/ARRAL"}, true},
      {"", FIELD_INDEXED, {"ARRAR/ARRAI", "ARRAR/ARRAM", "ARRAR/ARRAL"}, true},
      {"-no_string_recall", kPrimary,
       {"ARRAR/ARRAI", "ARRAR/ARRAM", "ARRAR/ARRAL", "ARRAR/ARRAM", "ARRAR/ARRAL"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field_type);
    auto m = build({{"2020-6-1", 1}}, c.build_options, "", c.field_type);
    InstantFile file;
    auto mem = file.open();
    const size_t before = dime_instant_test::chain_tags(mem.get()).size();
    ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBase, c.field_type));
    std::vector<std::string> tags = dime_instant_test::chain_tags(mem.get());
    ASSERT_GE(tags.size(), before + c.lists.size());
    EXPECT_EQ(std::vector<std::string>(tags.begin() + (long)before, tags.begin() + (long)(before + c.lists.size())),
              c.lists);
    // The automaton's own items follow, as many as it makes alone.
    size_t automaton = 0;
    if (c.automaton) {
      InstantFile alone;
      auto mem2 = alone.open();
      TeraAutoInstant inst(m->get_map(), mem2.get(), 0, nullptr);
      ASSERT_EQ(inst.ext_create(), 0);
      ASSERT_EQ(mem2->commit(), 0);
      automaton = dime_instant_test::chain_tags(mem2.get()).size();
      EXPECT_GT(automaton, 0u);
    }
    EXPECT_EQ(tags.size(), before + c.lists.size() + automaton);
    // Another map object attaches them in the same order.
    auto reader = build({{"2020-6-1", 1}}, c.build_options, "", c.field_type);
    auto mem3 = file.open();
    EXPECT_TRUE(dime_instant_test::extend(reader.get(), mem3.get(), kFirstBase, c.field_type));
  }
}

TEST(DateInstantItems, OneItemPerDateAndNoDateFindsNothing) {
  auto m = build({{"2020-6-1", 1}, {"2020-6-5", 2}}, "", "-dist LOG");
  InstantFile file;
  auto mem = file.open();
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBase, kPrimary));
  add(m.get(), {{"2020-6-3", 1000}, {"2020-06-03", 1001}, {"nodate", 1002}, {"2020-6-4", 1003}});
  DimeDateMethodExt* ext = m->get_extension();
  EXPECT_EQ(ext->valueStorage.get_num_items(), 3u);
  EXPECT_EQ(m->get_num_items(), 2 + 3);
  Large* items = nullptr;
  ZodAttach at;
  ASSERT_EQ(m->get_items(1000, &items, &at), 1);
  const Large shared = items[0];
  ASSERT_EQ(m->get_items(1001, &items, &at), 1);
  EXPECT_EQ(items[0], shared);
  EXPECT_EQ(shared, 2u) << "items continue the method's entries";
  ASSERT_EQ(m->get_items(1002, &items, &at), 1);
  EXPECT_EQ(*ext->get_item(items[0]), 0);
  EXPECT_STREQ(m->show(1001, &at), "2020-6-3");
  EXPECT_STREQ(m->get_item(shared, &at), "2020-6-3");
  EXPECT_EQ(m->get_date(1003), DimeDateMethod::make_time(4, 6, 2020));
  Snapshots snaps(m.get());
  snaps.take_and_activate();
  EXPECT_EQ(show_hits(hits(m.get(), "2020-6-3", DastOptions::EXACT)), "1000:255 1001:255 ");
  Hits far = hits(m.get(), "1990-1-1", DastOptions::APPROX);
  EXPECT_EQ(far.count(1002), 0u) << "value 0 is no date";
  EXPECT_EQ(far.count(1003), 1u);
  EXPECT_EQ(hits(m.get(), "1990-1-1;2020-6-4", DastOptions::APPROX).count(1002), 0u);
  EXPECT_EQ(hits(m.get(), "nodate", DastOptions::EXACT).count(1002), 0u);
}

TEST(DateInstantSnapshots, LaterValuesWaitForTheNextSnapshot) {
  auto m = build({{"2020-6-1", 1}});
  InstantFile file;
  auto mem = file.open();
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBase, kPrimary));
  Snapshots snaps(m.get());
  snaps.release();
  add(m.get(), {{"2020-6-2", 1000}});
  Snapshot* first = snaps.take();
  snaps.release();
  add(m.get(), {{"2020-6-3", 1001}, {"2020-6-2", 1002}});
  snaps.activate(first);
  DimeDateMethodExt* ext = m->get_extension();
  EXPECT_EQ(ext->get_num_items(), 1u);
  EXPECT_EQ(ext->valueLimitTo, 1u);
  EXPECT_EQ(show_hits(hits(m.get(), "2020-6-2", DastOptions::EXACT)), "1000:255 ");
  EXPECT_TRUE(hits(m.get(), "2020-6-3", DastOptions::EXACT).empty());
  EXPECT_EQ(show_hits(hits(m.get(), "2020-6-3", DastOptions::APPROX)), "1:253 1000:254 ");
  // The item itself is there; only the snapshot does not count it.
  ASSERT_NE(ext->get_item(2), nullptr);
  EXPECT_EQ(*ext->get_item(2), DimeDateMethod::make_time(3, 6, 2020));
  EXPECT_EQ(ext->get_date(1001), -1);
  ZodAttach at;
  EXPECT_EQ(m->show(1001, &at), nullptr);
  snaps.take_and_activate();
  EXPECT_EQ(show_hits(hits(m.get(), "2020-6-3", DastOptions::EXACT)), "1001:255 ");
  EXPECT_EQ(show_hits(hits(m.get(), "2020-6-2", DastOptions::EXACT)), "1000:255 1002:255 ");
  snaps.release();
  EXPECT_EQ(ext->valueLimitTo, DimeDateMethodExt::NO_LIMIT);
}

TEST(DateInstantQueries, RangeBoundsInEitherOrder) {
  auto m = build({{"2020-1-1", 1}});
  InstantFile file;
  auto mem = file.open();
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBase, kPrimary));
  add(m.get(), {{"2020-3-1", 1000}, {"2020-4-15", 1001}, {"2020-7-1", 1002}});
  Snapshots snaps(m.get());
  snaps.take_and_activate();
  DimeDateMethodExt* ext = m->get_extension();
  const int a = DimeDateMethod::make_time(1, 4, 2020), b = DimeDateMethod::make_time(30, 4, 2020);
  auto found = [&](int from, int to) {
    TeraResult r("q", 190, 100, 255, nullptr);
    r.stateFlags |= TeraResult::IS_RESOLVED;
    EXPECT_EQ(ext->range_query(from, to, DimeDateMethod::SIMPLE, 190, &r, &m->recallOpts), 0);
    std::map<std::string, int> out;
    r.high_first();
    for (TeraCandGroup* g = r.candGroups; g; g = g->nextGroup)
      for (TeraCand* c = g->candList; c; c = c->nextCand) out[c->repString] = g->candValue;
    return out;
  };
  const auto up = found(a, b);
  EXPECT_EQ(up, found(b, a));
  ASSERT_EQ(up.size(), 3u);
  EXPECT_EQ(up.at("2020-4-15"), 255);
  EXPECT_EQ(up.at("2020-3-1"), 255 - 31);
  EXPECT_EQ(up.at("2020-7-1"), 255 - 62);
  EXPECT_EQ(hits(m.get(), "2020-4-30;2020-4-1", DastOptions::APPROX),
            hits(m.get(), "2020-4-1;2020-4-30", DastOptions::APPROX));
}

TEST(DateInstantItems, WithoutRecordMappingRecordsShowNothing) {
  auto m = build({{"2020-6-1", 1}}, "", "", FIELD_INDEXED);
  InstantFile file;
  auto mem = file.open();
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBase, FIELD_INDEXED));
  add(m.get(), {{"2020-6-2", 1000}});
  Snapshots snaps(m.get());
  snaps.take_and_activate();
  ZodAttach at;
  Large* items = nullptr;
  EXPECT_EQ(m->show(1000, &at), nullptr);
  EXPECT_EQ(m->get_items(1000, &items, &at), 0);
  EXPECT_LT(m->get_date(1000), 0);
  EXPECT_FALSE(m->get_extension()->has_reverse());
  // Recall still finds the record through its item.
  EXPECT_EQ(show_hits(hits(m.get(), "2020-6-2", DastOptions::EXACT)), "1000:255 ");
}

TEST(DateInstantItems, SecondaryFieldStartsAtZero) {
  auto m = build({{"2020-6-1", 1}}, "", "", 0);
  InstantFile file;
  auto mem = file.open();
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBase, FIELD_IN_INDEX));
  DimeDateMethodExt* ext = m->get_extension();
  EXPECT_EQ(ext->firstItemId, 0u);
  EXPECT_EQ(ext->firstBaseId, 0u);
  EXPECT_FALSE(ext->has_reverse());
}

TEST(DateInstantFromLimit, HidesRecordsBelowTheLimit) {
  auto m = build({{"2020-6-1", 1}});
  InstantFile file;
  auto mem = file.open();
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBase, kPrimary));
  add(m.get(), {{"2020-6-2", 1000}, {"2020-6-2", 1001}, {"about 2020-6-2", 1002}, {"2020-6-2", 1003}});
  Snapshots snaps(m.get());
  snaps.take_and_activate();
  EXPECT_EQ(show_hits(hits(m.get(), "2020-6-2", DastOptions::EXACT)), "1000:255 1001:255 1003:255 ");
  EXPECT_EQ(m->set_from_limit(1002), 0);
  EXPECT_EQ(show_hits(hits(m.get(), "2020-6-2", DastOptions::EXACT)), "1003:255 ");
  EXPECT_EQ(show_hits(hits(m.get(), "2020-6-1", DastOptions::EXACT)), "1:255 ");
}

TEST(DateInstantItems, WithoutExtensionEnablingIsRefused) {
  auto m = build({{"2020-6-1", 1}});
  CaptureReporter warnings;
  EXPECT_EQ(m->set_instant_enabled(true), -1);
  ASSERT_FALSE(warnings.events.empty());
  EXPECT_NE(warnings.events.back().find("Date method has no instant extension."), std::string::npos);
  EXPECT_EQ(m->set_instant_enabled(false), 0);
  EXPECT_EQ(m->add_instant_item(1000, "2020-6-1", ZodReporter::null()), (Large)-1);
  EXPECT_EQ(m->instant_extend(nullptr, kFirstBase, kPrimary), -1);
}

TEST(DateInstantItems, AppendsTheMapRefusesFail) {
  auto m = build({{"2020-6-1", 1}});
  InstantFile file;
  auto mem = file.open();
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBase, kPrimary));
  add(m.get(), {{"2020-6-2", 1000}});
  int refused = 0;
  Large id = 1001;
  {
    // New values need new blocks sooner or later; every refusal is -1.
    Exhaust ex(mem.get());
    zod_test::ScopedCollect errors;
    for (int i = 0; i < 3000; ++i, ++id) {
      const std::string text = std::to_string(1000 + i) + "-1-1";
      refused += m->add_instant_item(id, text.c_str(), ZodReporter::null()) == (Large)-1;
    }
  }
  EXPECT_GT(refused, 0);
  // The map accepts again afterwards.
  EXPECT_EQ(m->add_instant_item(id, "2020-6-9", ZodReporter::null()), id);
  Snapshots snaps(m.get());
  snaps.take_and_activate();
  EXPECT_EQ(show_hits(hits(m.get(), "2020-6-9", DastOptions::EXACT)), std::to_string(id) + ":255 ");
}

TEST(DateInstantSnapshots, TracesTheValueLimit) {
  auto m = build({{"2020-6-1", 1}});
  InstantFile file;
  auto mem = file.open();
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBase, kPrimary));
  add(m.get(), {{"2020-6-2", 1000}, {"2020-6-3", 1001}});
  std::string out;
  {
    CaptureReporter cap;
    ZodTracer::set("INSTANT_UPDATE_VERBOSE", 1);
    {
      Snapshots snaps(m.get());
      snaps.take_and_activate();
    }
    ZodTracer::set("INSTANT_UPDATE_VERBOSE", 0);
    for (const std::string& t : cap.texts) out += t + "\n";
  }
  for (const char* line : {"[IU_VERBOSE] Create DimeDateMethodExt::valueLimitTo = 2",
                           "[IU_VERBOSE] Activate DimeDateMethodExt::valueLimitTo = 2",
                           "[IU_VERBOSE] Release DimeDateMethodExt::valueLimitTo = 4294967295",
                           "[IU_VERBOSE] Clean DimeDateMethodExt::valueLimitTo = 2"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

// A count in the map that claims more values than its blocks hold (another
// process's damage) bounds no walk: the readers stop at the blocks.
TEST(DateInstantItems, ClaimedCountBeyondTheBlocksIsNotWalked) {
  auto m = build({{"2020-6-1", 1}}, "", "-dist LOG");
  InstantFile file;
  auto mem = file.open();
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBase, kPrimary));
  add(m.get(), {{"2020-6-2", 1000}, {"2020-6-3", 1001}});
  DimeDateMethodExt* ext = m->get_extension();
  ext->valueStorage.get_root()->numItems = 0xFFFFFF00u;
  EXPECT_EQ(show_hits(hits(m.get(), "2020-6-2", DastOptions::EXACT)), "1000:255 ");
  EXPECT_EQ(hits(m.get(), "2020-6-2", DastOptions::APPROX).size(), 3u);
  EXPECT_EQ(show_hits(hits(m.get(), "2020-6-0?", DastOptions::EXACT)), "1:255 1000:255 1001:255 ");
  EXPECT_EQ(ext->get_item(kFirstBase * 1000), nullptr);
}

// Records built and added: a method built from all of them recalls the same.
struct Split {
  Lines built, added;
  std::vector<std::pair<int, Large>> values;
};

Split split_field(unsigned seed, int num_built, int num_added) {
  std::mt19937 rng(seed);
  Split s;
  for (int i = 0; i < num_built + num_added; ++i) {
    const int year = 2016 + (int)(rng() % 4), kind = (int)(rng() % 10);
    const int month = kind == 0 ? 0 : 1 + (int)(rng() % 12);
    const int day = kind <= 1 ? 0 : 1 + (int)(rng() % 28);
    std::string text = std::to_string(year);
    if (month > 0) text += "-" + std::to_string(month);
    if (day > 0) text += "-" + std::to_string(day);
    const Large id = i < num_built ? (Large)i : kFirstBase + (Large)(i - num_built);
    (i < num_built ? s.built : s.added).push_back({text, id});
    s.values.push_back({value_of(year, month, day), id});
  }
  return s;
}

TEST(DateInstantCompare, BuiltPlusAddedRecallsAsOneBuildAndAsThePlainScorer) {
  struct Config {
    const char* options;
    Rule rule;
  } configs[] = {{"", Rule{190, 0, 1.0f}}, {"-dist LOG -min_value 215", Rule{215, 1, 1.0f}},
                 {"-switched -smth STRING_TIME", Rule{190, 0, 1.0f}}};
  unsigned seed = 11;
  for (const Config& c : configs) {
    SCOPED_TRACE(c.options);
    Split s = split_field(seed++, 150, 150);
    Lines all = s.built;
    all.insert(all.end(), s.added.begin(), s.added.end());
    auto whole = build(all, "", c.options);
    auto served = build(s.built, "", c.options);
    InstantFile file;
    auto mem = file.open();
    ASSERT_TRUE(dime_instant_test::extend(served.get(), mem.get(), kFirstBase, kPrimary));
    add(served.get(), s.added);
    Snapshots snaps(served.get());
    snaps.take_and_activate();
    std::mt19937 rng(seed);
    for (int k = 0; k < 30; ++k) {
      const int y = 2016 + (int)(rng() % 4), mo = 1 + (int)(rng() % 12), d = 1 + (int)(rng() % 28);
      const std::string q = std::to_string(y) + "-" + std::to_string(mo) + "-" + std::to_string(d);
      const std::string q2 = std::to_string(y + 1) + "-" + std::to_string(mo) + "-1";
      for (DastOptions::Call mode : {DastOptions::APPROX, DastOptions::EXACT, DastOptions::COMPLETE})
        EXPECT_EQ(show_hits(hits(served.get(), q, mode)), show_hits(hits(whole.get(), q, mode)))
            << q << " mode " << mode;
      EXPECT_EQ(show_hits(hits(served.get(), q + ";" + q2, DastOptions::APPROX)),
                show_hits(hits(whole.get(), q + ";" + q2, DastOptions::APPROX)));
      if (c.rule.model == 1 || std::string(c.options).empty()) {
        const int qv = value_of(y, mo, d);
        EXPECT_EQ(show_hits(hits(served.get(), q, DastOptions::APPROX)),
                  show_hits(scored(s.values, qv, qv, c.rule)))
            << q;
        EXPECT_EQ(show_hits(hits(served.get(), q + ";" + q2, DastOptions::APPROX)),
                  show_hits(scored(s.values, qv, value_of(y + 1, mo, 1), c.rule)));
      }
    }
    ZodAttach at;
    for (const auto& [text, id] : s.added) EXPECT_STREQ(served->show(id, &at), whole->show(id, &at)) << id;
  }
}

// Readers of another map object and of another process attach the items
// in creation order and find the earlier records.
TEST(DateInstantMaps, SecondMapObjectAndSecondProcessFindTheRecords) {
  Split s = split_field(5, 40, 60);
  auto writer = build(s.built);
  InstantFile file;
  {
    auto mem = file.open();
    ASSERT_TRUE(dime_instant_test::extend(writer.get(), mem.get(), kFirstBase, kPrimary));
    add(writer.get(), s.added);
    Snapshots wsnaps(writer.get());
    wsnaps.take_and_activate();
    auto reader = build(s.built);
    auto mem2 = file.open();
    ASSERT_FALSE(mem2->is_new());
    ASSERT_TRUE(dime_instant_test::extend(reader.get(), mem2.get(), kFirstBase, kPrimary));
    Snapshots rsnaps(reader.get());
    rsnaps.take_and_activate();
    for (const auto& [text, id] : s.added) {
      EXPECT_EQ(hits(reader.get(), text, DastOptions::EXACT), hits(writer.get(), text, DastOptions::EXACT));
      EXPECT_EQ(hits(reader.get(), text, DastOptions::APPROX), hits(writer.get(), text, DastOptions::APPROX));
    }
  }
  std::vector<std::string> expected;
  {
    auto mem = file.open();
    auto again = build(s.built);
    ASSERT_TRUE(dime_instant_test::extend(again.get(), mem.get(), kFirstBase, kPrimary));
    Snapshots snaps(again.get());
    snaps.take_and_activate();
    for (const auto& [text, id] : s.added) expected.push_back(show_hits(hits(again.get(), text, DastOptions::EXACT)));
  }
  pid_t pid = fork();
  if (pid == 0) {
    int wrong = 0;
    auto mem = file.open();
    auto m = build(s.built);
    if (!dime_instant_test::extend(m.get(), mem.get(), kFirstBase, kPrimary)) _exit(100);
    Snapshot snap((Large)m->snapshot_len());
    SnapshotIter make(&snap);
    m->create_snapshot(&make);
    SnapshotIter on(&snap);
    m->activate_snapshot(&on);
    for (size_t i = 0; i < s.added.size(); ++i) {
      Hits h = dime_test::hits_of(m->lookup(s.added[i].first.c_str(), DastOptions::EXACT, ZodReporter::null()));
      wrong += show_hits(h) != expected[i];
      wrong += h.count(s.added[i].second) != 1;
    }
    _exit(std::min(wrong, 99));
  }
  ASSERT_GT(pid, 0);
  EXPECT_EQ(zod_test::wait_child(pid, 30), 0);
}

// One served method under one snapshot: recall from eight threads at once
// answers what one thread answers.
TEST(DateInstantThreads, EightThreadsUnderOneSnapshotEqualOne) {
  Split s = split_field(9, 200, 200);
  auto m = build(s.built, "", "-switched -smth STRING_TIME");
  InstantFile file;
  auto mem = file.open();
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirstBase, kPrimary));
  add(m.get(), s.added);
  Snapshots snaps(m.get());
  snaps.take_and_activate();
  std::vector<std::string> queries = {"2017-5-5", "2016-1-1;2016-3-1", "2018-?-1?", "2019-2",
                                      "-2017-5-5", "2018", "5.5.2017"};
  for (size_t i = 0; i < 6; ++i) queries.push_back(s.added[i * 20].first);
  auto mism = dime_test::threaded_mismatches(
      m.get(), queries, {DastOptions::APPROX, DastOptions::EXACT, DastOptions::COMPLETE, DastOptions::DETECT2}, 8);
  for (int n : mism) EXPECT_EQ(n, 0);
}

dime_instant_test::ReaderCheck reader_check() {
  dime_instant_test::ReaderCheck c;
  c.built = {{"2020-6-1", 1}, {"2020-6-2", 2}, {"2021-1-1", 3}};
  for (Large i = 0; i < 45; ++i) {
    const std::string text = "2020-" + std::to_string(1 + i % 12) + "-" + std::to_string(1 + i % 7);
    c.added.push_back({text, kFirstBase + i});
  }
  c.added.push_back({"2020-6-1", kFirstBase + 45});
  c.added.push_back({"2021-1-1", kFirstBase + 46});
  c.added.push_back({"2020-6-1", kFirstBase + 47});
  c.make = [built = c.built] {
    return std::unique_ptr<DastBaseMethod>(build(built).release());
  };
  c.firstBaseId = kFirstBase;
  c.fieldType = kPrimary;
  return c;
}

TEST(DateInstantThreads, ReadersSeeExactlyTheirSnapshot) {
  dime_instant_test::run_readers_with_writer(reader_check(), 8);
}

TEST(DateInstantProcesses, ReadersSeeExactlyTheirGeneration) {
  dime_instant_test::run_reader_processes(reader_check(), 3);
}

}  // namespace
