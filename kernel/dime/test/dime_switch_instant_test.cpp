// Instant updates of the SWITCH strategy: the extension's bias array and
// pattern dictionary by the worked examples (ids from 1000, a late first
// write, one pattern of two sub-methods), the clamping of categories, the
// shared items in their order and their load failures, added entries routed,
// biased and found through the pattern index, and readers on threads and in
// processes that follow one writer through snapshots.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/dime/dime_switch_strategy.h"
#include "kernel/dime/dime_switch_strategy_extension.h"
#include "kernel/dime/test/dime_instant_support.h"
#include "kernel/dime/test/dime_strategy_support.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/tera_result.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_filemap_array.h"
#include "kernel/zod/zod_filemap_mem.h"
#include "kernel/zod/zod_trace.h"

namespace {

using dime_instant_test::InstantFile;
using dime_instant_test::Snapshots;
using dime_strategy_test::Hits;
using dime_strategy_test::LeadingNumber;
using dime_strategy_test::Lines;
using dime_strategy_test::VectorReader;

constexpr Large kFirst = 1000;

// An extension created on a new map and committed.
struct ExtOnMap {
  InstantFile file;
  std::unique_ptr<ZodFileMapMem> mem = file.open();
  std::unique_ptr<DimeSwitchStrategyExtension> ext;
  ExtOnMap(bool pattern, bool bias) {
    ext = std::make_unique<DimeSwitchStrategyExtension>(mem.get(), TeraMap::get_ident_map(), pattern, kFirst, bias);
    EXPECT_EQ(ext->create(), 0);
    EXPECT_EQ(mem->commit(), 0);
  }
};

TEST(SwitchExtension, BiasesFromTheFirstIdOn) {
  ExtOnMap e(false, true);
  EXPECT_EQ(e.ext->add_bias(1000, 7), 0);
  EXPECT_EQ(e.ext->get_bias_value(1000), 7);
  EXPECT_EQ(e.ext->biasByBaseId->get_num_items(), 1u);
  zod_test::ScopedCollect scope;
  // An id below the first one is refused, not wrapped around.
  EXPECT_EQ(e.ext->add_bias(999, 9), -1);
  EXPECT_EQ(e.ext->get_bias_value(999), 0);
  EXPECT_EQ(e.ext->biasByBaseId->get_num_items(), 1u);
}

TEST(SwitchExtension, ALateFirstWriteAllocatesOnlyItsBlock) {
  ExtOnMap e(false, true);
  const Large before = e.mem->get_mem_next();
  EXPECT_EQ(e.ext->add_bias(2500, 3), 0);
  EXPECT_EQ(e.ext->biasByBaseId->get_num_items(), 1501u);
  EXPECT_EQ(e.ext->get_bias_value(2500), 3);
  for (Large id : {1000u, 1500u, 2048u, 2499u, 2501u, 9999u}) EXPECT_EQ(e.ext->get_bias_value(id), 0) << id;
  // One block of 1,024 bytes (and no more) was taken from the map.
  const Large grown = (e.mem->get_mem_next() - before) << e.mem->get_alloc_log2();
  EXPECT_GE(grown, 1024u);
  EXPECT_LT(grown, 2 * 1024u);
}

TEST(SwitchExtension, CategoriesAreClampedAsTheBuildClampsThem) {
  ExtOnMap e(false, true);
  const struct {
    Large id;
    long category;
    int bias;
  } cases[] = {{1000, -1, 0}, {1001, 0, 0}, {1002, 1, 1}, {1003, 255, 255}, {1004, 300, 255}, {1005, -300, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(e.ext->add_bias(c.id, c.category), 0);
    EXPECT_EQ(e.ext->get_bias_value(c.id), c.bias) << c.category;
  }
}

TEST(SwitchExtension, OnePatternOfTwoSubMethodsJoinsTheirBits) {
  ExtOnMap e(true, false);
  EXPECT_EQ(e.ext->add_pattern("miller", 0), 0);
  EXPECT_EQ(e.ext->add_pattern("miller", 2), 0);
  EXPECT_EQ(e.ext->patternEdit->get_num_items(), 1u);
  TeraResult r("miller", 190, 10, 255, nullptr);
  EXPECT_EQ(e.ext->pattern_recall(&r, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, ZodReporter::null()), 0);
  r.high_first();
  ASSERT_NE(r.candGroups, nullptr);
  unsigned mask = 0;
  for (TeraCand* c = r.candGroups->candList; c; c = c->nextCand) {
    const Large* ids = nullptr;
    const int n = c->get(&ids);
    if (c->is_inline()) mask |= c->infoValue;
    for (int k = 0; ids != nullptr && k < n; ++k) mask |= ids[k];
  }
  EXPECT_EQ(mask, 5u);
  zod_test::ScopedCollect scope;
  EXPECT_EQ(e.ext->add_pattern("x", 32), -1);
}

TEST(SwitchExtension, WithoutPartsEverySnapshotOperationAnswersZero) {
  ExtOnMap e(false, false);
  Snapshot s(4);
  SnapshotIter it(&s);
  EXPECT_EQ(e.ext->snapshot_len(), 0);
  EXPECT_EQ(e.ext->create_snapshot(&it), 0);
  EXPECT_EQ(e.ext->activate_snapshot(&it), 0);
  EXPECT_EQ(e.ext->release_snapshot(), 0);
  EXPECT_EQ(e.ext->clean_snapshot(&it), 0);
  EXPECT_EQ(e.ext->get_bias_value(1234), 0);
  zod_test::ScopedCollect scope;
  EXPECT_EQ(e.ext->add_bias(1000, 5), -1);
  EXPECT_EQ(e.ext->add_pattern("x", 0), -1);
}

TEST(SwitchExtension, LoadingWarnsForAMissingOrForeignArray) {
  {
    InstantFile file;
    auto mem = file.open();
    ASSERT_EQ(mem->commit(), 0);
    auto again = file.open();
    DimeSwitchStrategyExtension ext(again.get(), nullptr, false, kFirst, true);
    zod_test::ScopedCollect scope;
    EXPECT_EQ(ext.load(), -1);
    EXPECT_TRUE(scope.collect.has("Trying to attach an item behind the last item in shared memory.\n"));
    EXPECT_TRUE(scope.collect.has("biasByBaseId->load()"));
  }
  {
    InstantFile file;
    auto mem = file.open();
    ZodFileMapArray<int> other(mem.get(), 1024, 0);
    ASSERT_EQ(other.create(), 0);
    ASSERT_EQ(mem->commit(), 0);
    auto again = file.open();
    DimeSwitchStrategyExtension ext(again.get(), nullptr, false, kFirst, true);
    zod_test::ScopedCollect scope;
    EXPECT_EQ(ext.load(), -1);
    EXPECT_TRUE(scope.collect.has("Unexpected shared memory array type signature.\n"));
  }
}

// ---------------------------------------------------------------- the strategy served

// Entries "<category> <name>": the leading number routes (below 100 to
// sub-method 0, from 100 on to 1) and biases.
const Lines kBuilt = {{"10 anna", 1}, {"20 otto", 2}, {"150 berta", 3}, {"180 bruno", 4}};

std::unique_ptr<DastBaseMethod> make_served(const std::string& dir, bool pattern = true) {
  std::vector<DastBaseMethod*> methods = {dime_strategy_test::new_edit("-min_value 100"),
                                          dime_strategy_test::new_edit("-min_value 100")};
  const int t[] = {0, 100};
  auto s = std::make_unique<DimeSwitchStrategy>(2, methods.data(), t, nullptr, nullptr, new LeadingNumber, 1,
                                                pattern ? TeraMap::get_ident_map() : nullptr, nullptr);
  VectorReader reader(kBuilt);
  EXPECT_GE(s->make(&reader, 0, ZodReporter::null(), (dir + "/field.tera").c_str()), 0);
  return s;
}

TEST(SwitchInstant, ItemsFollowTheSubMethodsInChainOrder) {
  zod_test::TempDir dir;
  InstantFile file;
  auto mem = file.open();
  auto s = make_served(dir.path());
  ASSERT_TRUE(dime_instant_test::extend(s.get(), mem.get(), kFirst, 0));
  // The bias array's root closes the chain, after the dictionary's items.
  const auto tags = dime_instant_test::chain_tags(mem.get());
  ASSERT_FALSE(tags.empty());
  EXPECT_EQ(tags.back(), "ARRAR/ARRAT");
  auto plain = make_served(dir.path(), false);
  InstantFile other;
  auto mem2 = other.open();
  ASSERT_TRUE(dime_instant_test::extend(plain.get(), mem2.get(), kFirst, 0));
  EXPECT_LT(dime_instant_test::chain_tags(mem2.get()).size(), tags.size());
}

TEST(SwitchInstant, AddedEntriesAreRoutedBiasedAndFoundThroughTheirPattern) {
  zod_test::TempDir dir;
  InstantFile file;
  auto mem = file.open();
  auto m = make_served(dir.path());
  auto* s = static_cast<DimeSwitchStrategy*>(m.get());
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirst, 0));
  ASSERT_EQ(m->add_instant_item(1000, "150 zelda", ZodReporter::null()), 1000u);
  ASSERT_EQ(m->add_instant_item(1001, "30 quentin", ZodReporter::null()), 1001u);
  // A pattern the built index holds for the sub-method is not added again.
  ASSERT_EQ(m->add_instant_item(1002, "150 berta", ZodReporter::null()), 1002u);
  EXPECT_EQ(s->instExt->patternEdit->get_num_items(), 2u);
  EXPECT_EQ(s->get_bias(1000, 0), 0 + 150 * 255 / 405);
  EXPECT_EQ(s->get_bias(1001, 0), 30 * 255 / 285);
  EXPECT_EQ(dime_strategy_test::lookup(s->subMethods[1], "150 zelda", DastOptions::EXACT).count(1000), 1u);
  EXPECT_TRUE(dime_strategy_test::lookup(s->subMethods[0], "150 zelda", DastOptions::EXACT).empty());
  Hits h = dime_strategy_test::lookup(m.get(), "150 zelda", DastOptions::EXACT);
  EXPECT_EQ(h, (Hits{{1000, 255}}));
  h = dime_strategy_test::lookup(m.get(), "30 quentin", DastOptions::APPROX);
  EXPECT_EQ(h.count(1001), 1u);
  h = dime_strategy_test::lookup(m.get(), "150 berta", DastOptions::EXACT);
  EXPECT_EQ(h, (Hits{{3, 255}, {1002, 255}}));
  // Disabled: the built entries only.
  ASSERT_EQ(m->set_instant_enabled(false), 0);
  EXPECT_EQ(dime_strategy_test::lookup(m.get(), "150 berta", DastOptions::EXACT), (Hits{{3, 255}}));
}

TEST(SwitchInstant, TheFromLimitReachesEverySubMethod) {
  zod_test::TempDir dir;
  InstantFile file;
  auto mem = file.open();
  auto m = make_served(dir.path());
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), kFirst, 0));
  // One text per sub-method, added twice.
  for (Large i = 0; i < 4; ++i)
    ASSERT_EQ(m->add_instant_item(kFirst + i, i % 2 ? "150 zelda" : "30 quentin", ZodReporter::null()), kFirst + i);
  EXPECT_EQ(m->set_from_limit(kFirst + 2), 0);
  // Ids below the limit belong to the rebuilt base now.
  EXPECT_EQ(dime_strategy_test::lookup(m.get(), "150 zelda", DastOptions::EXACT), (Hits{{kFirst + 3, 255}}));
  EXPECT_EQ(dime_strategy_test::lookup(m.get(), "30 quentin", DastOptions::EXACT), (Hits{{kFirst + 2, 255}}));
}

TEST(SwitchInstant, ASecondMapObjectLoadsWhatTheWriterAdded) {
  zod_test::TempDir dir;
  InstantFile file;
  auto mem = file.open();
  auto writer = make_served(dir.path());
  ASSERT_TRUE(dime_instant_test::extend(writer.get(), mem.get(), kFirst, 0));
  for (Large i = 0; i < 30; ++i) {
    const std::string text = std::to_string(i * 7 % 200) + " name" + std::to_string(i);
    ASSERT_EQ(writer->add_instant_item(kFirst + i, text.c_str(), ZodReporter::null()), kFirst + i);
  }
  auto mem2 = file.open();
  ASSERT_FALSE(mem2->is_new());
  auto reader = make_served(dir.path());
  ASSERT_TRUE(dime_instant_test::extend(reader.get(), mem2.get(), kFirst, 0));
  Snapshots ws(writer.get());
  Snapshots rs(reader.get());
  ws.take_and_activate();
  rs.take_and_activate();
  for (Large i = 0; i < 30; ++i) {
    const std::string text = std::to_string(i * 7 % 200) + " name" + std::to_string(i);
    EXPECT_EQ(dime_strategy_test::lookup(reader.get(), text, DastOptions::APPROX),
              dime_strategy_test::lookup(writer.get(), text, DastOptions::APPROX))
        << text;
    EXPECT_EQ(static_cast<DimeSwitchStrategy*>(reader.get())->get_bias(kFirst + i, 10),
              static_cast<DimeSwitchStrategy*>(writer.get())->get_bias(kFirst + i, 10));
  }
}

dime_instant_test::ReaderCheck reader_check(const std::string& dir) {
  dime_instant_test::ReaderCheck c;
  c.make = [dir] { return make_served(dir); };
  c.built = kBuilt;
  for (Large i = 0; i < 60; ++i) {
    // Every fourth added entry repeats a built one.
    const std::string text = i % 4 == 0 ? kBuilt[i / 4 % kBuilt.size()].first
                                        : std::to_string(i * 37 % 250) + " person" + std::to_string(i);
    c.added.emplace_back(text, kFirst + i);
  }
  c.firstBaseId = kFirst;
  c.fieldType = 0;
  return c;
}

TEST(SwitchInstantThreads, ReadersSeeExactlyTheirSnapshot) {
  // Trace switches are announced on first use, from any of the threads.
  ZodTracer::make_trace_threadsafe();
  zod_test::TempDir dir;
  dime_instant_test::run_readers_with_writer(reader_check(dir.path()));
}

TEST(SwitchInstantProcesses, ReadersSeeExactlyTheirGeneration) {
  zod_test::TempDir dir;
  dime_instant_test::run_reader_processes(reader_check(dir.path()));
}

}  // namespace
