// Instant updates of the FLAGS method: the extension's items in creation
// order, enabling, the first instant entry, snapshot words, records added to
// built and new combinations, unknown flags, refused entries, a second map
// object and a second process that load and continue, and readers in forked
// processes that count exactly what their snapshot holds.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "kernel/dast/dast_count_worker.h"
#include "kernel/dime/dime_flags_method.h"
#include "kernel/dime/test/dime_instant_support.h"
#include "kernel/tera/tera_map.h"
#include "kernel/tera/test/tera_edit_support.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_filemap_mem.h"

using dime_instant_test::InstantFile;
using dime_instant_test::Snapshots;
using tera_edit_test::Lines;

namespace {

using TextCounts = std::map<std::string, int>;

// A method with domains of the given flag and combination counts and no
// matrices: enough for the extension's set-up.
class Skeleton {
public:
  explicit Skeleton(const std::vector<std::pair<int, int>>& domains, Large num_combinations = 50) {
    int offset = 1;
    for (const auto& [flags, combis] : domains) {
      auto* dom = new FlagsDomain();
      dom->flagOffset = offset;
      dom->numFlags = flags;
      dom->numEntry = combis;
      offset += flags;
      parts.push_back(dom);
    }
    m.numFlags = offset - 1;
    m.numDomains = (int)parts.size();
    m.flagDomains = parts.data();
    m.numCombinations = num_combinations;
  }
  ~Skeleton() {
    for (FlagsDomain* dom : parts) {
      delete dom->instExt;
      dom->instExt = nullptr;
      delete dom;
    }
    delete m.instExt;
    m.instExt = nullptr;
    m.flagDomains = nullptr;
    m.numDomains = 0;
  }

  DimeFlagsMethod m;
  std::vector<FlagsDomain*> parts;
};

std::unique_ptr<DimeFlagsMethod> build(const Lines& lines, const std::string& options = "") {
  auto m = std::make_unique<DimeFlagsMethod>();
  if (m->configure_build_options(options.c_str(), const_cast<TeraMap*>(TeraMap::get_ident_map())) < 0)
    return nullptr;
  tera_edit_test::VectorReader reader(lines);
  if (m->make(&reader, 0, ZodReporter::null(), nullptr) < 0) return nullptr;
  return m;
}

// Facet counts of every flag over the given entries (weight 1), by text.
TextCounts facets(DimeFlagsMethod* m, const std::vector<Large>& entries) {
  std::unique_ptr<MethodCountWorker> w(m->create_method_count_worker(nullptr, DastOptions::EMPTY, false));
  auto* primary = new DenseAddCountWorker(nullptr);
  Large size = 1;
  for (Large e : entries) size = std::max(size, e + 1);
  primary->init((int)size);
  primary->enable(0, size);
  for (Large e : entries) primary->count(0, e, 1);
  w->set_primary_worker(primary);
  w->count_items();
  TextCounts out;
  ZodAttach at;
  for (int f = 1; f <= m->get_num_flags(); ++f)
    if (w->get_count((Large)f) > 0) out[w->get_string((Large)f, &at)] = w->get_count((Large)f);
  return out;
}

std::vector<Large> range(Large from, Large to) {
  std::vector<Large> out;
  for (Large e = from; e < to; ++e) out.push_back(e);
  return out;
}

const Lines kBuilt = {{"color=red&size=M", 1}, {"color=red&size=XL", 2}, {"color=blue&size=M", 3}};

// ---------------------------------------------------------------- set-up

TEST(FlagsInstantSetup, ItemsInCreationOrder) {
  InstantFile file;
  auto mem = file.open();
  Skeleton s({{3, 2}, {4, 0}});
  ASSERT_TRUE(dime_instant_test::extend(&s.m, mem.get(), 0, 0));
  const std::vector<std::string> domain = {"ARRAR/ARRAM", "ARRAR/ARRAL", "ARRAR/ARRAL",
                                           "BITSH",       "ARRAR/ARRAU", "ARRAR/ARRAS"};
  std::vector<std::string> expected = {"FLGMS", "ARRAR/ARRAS"};
  for (int d = 0; d < 2; ++d) expected.insert(expected.end(), domain.begin(), domain.end());
  EXPECT_EQ(dime_instant_test::tail(dime_instant_test::chain_tags(mem.get()), expected.size()), expected);
  // One word for the method, per domain two for the hit list and one for the bit index.
  EXPECT_EQ(s.m.snapshot_len(), 1 + 2 * 3);
}

TEST(FlagsInstantSetup, EnablingNeedsTheExtension) {
  Skeleton s({{3, 2}});
  zod_test::ScopedCollect sc;
  EXPECT_EQ(s.m.set_instant_enabled(true), -1);
  EXPECT_TRUE(sc.collect.has("Flags method has no instant extension.\n")) << sc.collect.joined();
  EXPECT_EQ(s.m.set_instant_enabled(false), 0);
  EXPECT_EQ(s.parts[0]->set_instant_enabled(true), -1);
  EXPECT_TRUE(sc.collect.has("Flags domain has no instant extension.\n"));
  EXPECT_FALSE(s.m.is_instant_entry(60));
  EXPECT_EQ(s.m.snapshot_len(), 0);
}

TEST(FlagsInstantSetup, FirstInstantEntry) {
  InstantFile file;
  auto mem = file.open();
  Skeleton s({{3, 2}}, 50);
  EXPECT_EQ(s.m.first_instant_entry(), 50u);
  ASSERT_EQ(s.m.instant_extend(mem.get(), 700, 0), 0);
  EXPECT_EQ(s.m.first_instant_entry(), 50u);
  EXPECT_EQ(s.parts[0]->instExt->firstItemId, 50u);
  EXPECT_EQ(s.parts[0]->instExt->firstCombiId, 2u);
  ASSERT_EQ(s.m.instant_extend(mem.get(), 700, DimeFlagsMethod::BASIC_FEATURES | 1), 0);
  EXPECT_EQ(s.m.first_instant_entry(), 700u);
  EXPECT_EQ(s.parts[0]->instExt->firstItemId, 700u);
  ASSERT_EQ(s.m.instant_ext_create(), 0);
  ASSERT_EQ(s.m.set_instant_enabled(true), 0);
  EXPECT_FALSE(s.m.is_instant_entry(699));
  EXPECT_TRUE(s.m.is_instant_entry(700));
  ASSERT_EQ(s.m.set_instant_enabled(false), 0);
  EXPECT_FALSE(s.m.is_instant_entry(700));
  EXPECT_FALSE(s.parts[0]->instEnabled);
}

TEST(FlagsInstantSetup, LoadChecksTheLayout) {
  InstantFile file;
  {
    auto mem = file.open();
    Skeleton s({{3, 2}, {4, 0}});
    ASSERT_TRUE(dime_instant_test::extend(&s.m, mem.get(), 0, 0));
  }
  {
    // The same layout loads.
    auto mem = file.open();
    Skeleton s({{3, 2}, {4, 0}});
    ASSERT_FALSE(mem->is_new());
    EXPECT_TRUE(dime_instant_test::extend(&s.m, mem.get(), 0, 0));
  }
  {
    // A third domain finds no items.
    auto mem = file.open();
    Skeleton s({{3, 2}, {4, 0}, {2, 0}});
    zod_test::ScopedCollect quiet;
    ASSERT_EQ(s.m.instant_extend(mem.get(), 0, 0), 0);
    EXPECT_EQ(s.m.instant_ext_load(), -1);
    EXPECT_TRUE(quiet.collect.has("fdom->instant_ext_load()")) << quiet.collect.joined();
  }
}

// Snapshot words come from the method extension first, then each domain.
TEST(FlagsInstantSetup, SnapshotOperationsVisitEveryPart) {
  InstantFile file;
  auto mem = file.open();
  Skeleton s({{3, 2}, {4, 0}});
  ASSERT_TRUE(dime_instant_test::extend(&s.m, mem.get(), 0, 0));
  Snapshot snap((Large)s.m.snapshot_len());
  SnapshotIter make(&snap);
  EXPECT_EQ(s.m.create_snapshot(&make), 7);
  SnapshotIter on(&snap);
  EXPECT_EQ(s.m.activate_snapshot(&on), 7);
  EXPECT_EQ(s.m.instExt->numItems, 0u);
  EXPECT_EQ(s.parts[1]->instExt->bitIndex.numEntries, 0u);
  EXPECT_EQ(s.m.release_snapshot(), 0);
  EXPECT_EQ(s.m.instExt->numItems, FM_NONE);
  EXPECT_EQ(s.parts[1]->instExt->bitIndex.numEntries, FM_NONE);
  SnapshotIter off(&snap);
  EXPECT_EQ(s.m.clean_snapshot(&off), 7);
}

// ---------------------------------------------------------------- adding records

class FlagsInstantAdd : public ::testing::Test {
protected:
  void SetUp() override {
    mem = file.open();
    m = build(kBuilt);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), 100, DimeFlagsMethod::BASIC_FEATURES));
  }
  void TearDown() override { m.reset(); }

  // New combinations appended over all domains.
  Large appended() const {
    Large n = 0;
    for (int d = 0; d < m->numDomains; ++d) n += m->flagDomains[d]->instExt->bitIndex.get_live_entries();
    return n;
  }

  InstantFile file;
  std::unique_ptr<ZodFileMapMem> mem;
  std::unique_ptr<DimeFlagsMethod> m;
};

TEST_F(FlagsInstantAdd, RecordEqualToABuiltCombinationAppendsNone) {
  ASSERT_EQ(m->add_instant_item(100, "color=red&size=XL", ZodReporter::null()), 100u);
  EXPECT_EQ(appended(), 0u);
  for (int d = 0; d < m->numDomains; ++d) {
    const FlagsDomain* dom = m->flagDomains[d];
    const Large combi = dom->instExt->get_combi_id(100);
    if (combi != FM_NONE) {
      EXPECT_LT(combi, (Large)dom->numEntry);
    }
  }
  EXPECT_EQ(facets(m.get(), {2, 100}), (TextCounts{{"color=red", 2}, {"size=XL", 2}}));
}

TEST_F(FlagsInstantAdd, EqualNewRecordsShareOneCombination) {
  ASSERT_EQ(m->add_instant_item(100, "color=blue&size=XL", ZodReporter::null()), 100u);
  const Large after_first = appended();
  EXPECT_GE(after_first, 1u);
  ASSERT_EQ(m->add_instant_item(101, "color=blue&size=XL", ZodReporter::null()), 101u);
  EXPECT_EQ(appended(), after_first);
  EXPECT_EQ(facets(m.get(), {100, 101}), (TextCounts{{"color=blue", 2}, {"size=XL", 2}}));
}

TEST_F(FlagsInstantAdd, UnknownFlagBesideKnownOnes) {
  EXPECT_EQ(m->add_instant_item(100, "color=red&size=XXXL", ZodReporter::null()), (Large)-1);
  EXPECT_EQ(m->add_instant_item(101, "color=purple", ZodReporter::null()), (Large)-1);
  EXPECT_EQ(facets(m.get(), {100, 101}), (TextCounts{{"color=red", 1}}));
}

TEST_F(FlagsInstantAdd, RefusedEntries) {
  zod_test::ScopedCollect quiet;
  // Below the first instant entry there is no place for it.
  EXPECT_EQ(m->add_instant_item(99, "color=red", ZodReporter::null()), (Large)-1);
  EXPECT_EQ(facets(m.get(), {99}), TextCounts{});
  // An empty record adds nothing and is no failure.
  EXPECT_EQ(m->add_instant_item(100, "", ZodReporter::null()), 100u);
  EXPECT_EQ(appended(), 0u);
}

// A map that has no space left refuses the record: -1, and what was added
// before is still counted.
TEST_F(FlagsInstantAdd, FullMapRefusesRecords) {
  ASSERT_EQ(m->add_instant_item(100, "color=blue&size=XL", ZodReporter::null()), 100u);
  mem->get_header()->memNext = 0xFFFFFFFFu - mem->get_ini_size();
  zod_test::ScopedCollect quiet;
  Large e = 101;
  for (; e < 5000; ++e) {
    const std::string text = "color=" + std::string(e % 2 ? "red" : "blue") + "&size=" + (e % 3 ? "M" : "XL");
    if (m->add_instant_item(e, text.c_str(), ZodReporter::null()) == (Large)-1) break;
  }
  EXPECT_LT(e, 5000u);
  TextCounts seen = facets(m.get(), {100});
  EXPECT_EQ(seen, (TextCounts{{"color=blue", 1}, {"size=XL", 1}}));
}

// A second map object, as another process would open it, loads the records
// and continues; the first sees what the second added.
TEST_F(FlagsInstantAdd, SecondProcessLoadsAndContinues) {
  ASSERT_EQ(m->add_instant_item(100, "color=blue&size=XL", ZodReporter::null()), 100u);
  ASSERT_EQ(m->add_instant_item(101, "color=red", ZodReporter::null()), 101u);
  ASSERT_EQ(mem->commit(), 0);
  pid_t pid = fork();
  if (pid == 0) {
    auto other_mem = file.open();
    auto other = build(kBuilt);
    if (other == nullptr || !dime_instant_test::extend(other.get(), other_mem.get(), 100, DimeFlagsMethod::BASIC_FEATURES))
      _exit(1);
    if (facets(other.get(), {100, 101}) != TextCounts{{"color=blue", 1}, {"color=red", 1}, {"size=XL", 1}})
      _exit(2);
    if (other->add_instant_item(102, "color=blue&size=XL", ZodReporter::null()) != 102) _exit(3);
    if (other->add_instant_item(103, "color=blue&size=S", ZodReporter::null()) != (Large)-1) _exit(4);
    other_mem->commit();
    _exit(0);
  }
  ASSERT_EQ(zod_test::wait_child(pid, 30), 0);
  Snapshots snaps(m.get());
  snaps.take_and_activate();
  EXPECT_EQ(facets(m.get(), range(100, 104)),
            (TextCounts{{"color=blue", 3}, {"color=red", 1}, {"size=XL", 2}}));
}

// A writer adds records while forked readers, each with its own map object
// and method, hold the snapshot of one generation after the writer has
// gone on and count exactly that generation.
TEST(FlagsInstantReaders, ForkedReadersCountTheirSnapshot) {
  const char* const texts[] = {"color=red&size=XL", "color=blue", "size=XL&color=blue", "color=red&size=M",
                               "size=M"};
  constexpr int kPerGeneration = 4;
  constexpr int kGenerations = 5;
  constexpr int kWords = 64;
  struct Shared {
    std::atomic<int> published;
    Large words[kGenerations + 1][kWords];
    std::atomic<int> acks[3];
  };
  void* area = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  Shared* shared = new (area) Shared();
  shared->published = -1;
  for (auto& a : shared->acks) a = -1;
  InstantFile file;
  auto wmem = file.open();
  auto writer = build(kBuilt);
  ASSERT_NE(writer, nullptr);
  ASSERT_TRUE(dime_instant_test::extend(writer.get(), wmem.get(), 100, DimeFlagsMethod::BASIC_FEATURES));
  ASSERT_LE(writer->snapshot_len(), kWords);
  auto publish = [&](int g) {
    Snapshot s((Large)writer->snapshot_len());
    SnapshotIter it(&s);
    writer->create_snapshot(&it);
    std::copy(s.get_array(), s.get_array() + s.get_num_items(), shared->words[g]);
    shared->published = g;
  };
  auto text_of = [&](int i) { return texts[(size_t)i % 5]; };
  // What the first g generations hold, counted by a fresh single model.
  auto expected = [&](int g) {
    TextCounts out = {{"color=red", 2}, {"color=blue", 1}, {"size=M", 2}, {"size=XL", 1}};
    for (int i = 0; i < g * kPerGeneration; ++i) {
      std::string t = text_of(i);
      size_t at = 0;
      while (true) {
        size_t amp = t.find('&', at);
        ++out[t.substr(at, amp == std::string::npos ? std::string::npos : amp - at)];
        if (amp == std::string::npos) break;
        at = amp + 1;
      }
    }
    return out;
  };
  auto bounded_wait = [](const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::yield();
    }
    return true;
  };
  publish(0);
  const std::vector<Large> all = range(1, 100 + kGenerations * kPerGeneration);
  std::vector<pid_t> pids;
  for (int k = 0; k < 3; ++k) {
    pid_t pid = fork();
    if (pid == 0) {
      int wrong = 0;
      auto mem = file.open();
      auto reader = build(kBuilt);
      if (reader == nullptr || !dime_instant_test::extend(reader.get(), mem.get(), 100, DimeFlagsMethod::BASIC_FEATURES))
        _exit(100);
      const Large len = (Large)reader->snapshot_len();
      for (int g = 0; g < kGenerations; ++g) {
        if (!bounded_wait([&] { return shared->published.load() >= g; })) _exit(101);
        Snapshot snap(len, 0, shared->words[g]);
        SnapshotIter on(&snap);
        reader->activate_snapshot(&on);
        shared->acks[k] = g;
        if (!bounded_wait([&] { return shared->published.load() > g; })) _exit(102);
        wrong += facets(reader.get(), all) != expected(g);
        reader->release_snapshot();
        SnapshotIter off(&snap);
        reader->clean_snapshot(&off);
      }
      _exit(std::min(wrong, 99));
    }
    pids.push_back(pid);
  }
  int i = 0;
  for (int g = 1; g <= kGenerations; ++g) {
    bounded_wait([&] {
      for (auto& a : shared->acks)
        if (a.load() < g - 1) return false;
      return true;
    });
    for (int j = 0; j < kPerGeneration; ++j, ++i)
      EXPECT_EQ(writer->add_instant_item(100 + (Large)i, text_of(i), ZodReporter::null()), 100 + (Large)i);
    publish(g);
  }
  for (pid_t pid : pids) EXPECT_EQ(zod_test::wait_child(pid, 30), 0);
  munmap(area, sizeof(Shared));
}

// A numeric value is stored as the bits of value + 1 among the label's
// bits; one whose bits lie beyond the label's highest bit stores nothing.
TEST(FlagsInstantNumeric, ValuesAsBits) {
  zod_test::TempDir dir;
  const std::string numeric = dir.file("numeric.txt");
  zod_test::spit(numeric, "size\n");
  // 5 + 1 = 110, 0 + 1 = 1, 2 + 1 = 11: bits 0 to 2.
  auto m = build({{"size=5", 1}, {"size=0", 2}, {"size=2", 3}, {"color=red", 4}}, "-numeric_labels " + numeric);
  ASSERT_NE(m, nullptr);
  InstantFile file;
  auto mem = file.open();
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), 100, DimeFlagsMethod::BASIC_FEATURES));
  ASSERT_EQ(m->add_instant_item(100, "size=5", ZodReporter::null()), 100u);
  ASSERT_EQ(m->add_instant_item(101, "size=6", ZodReporter::null()), 101u);
  ASSERT_EQ(m->add_instant_item(102, "size=7&color=red", ZodReporter::null()), 102u);
  ASSERT_EQ(m->add_instant_item(103, "size=2147483646", ZodReporter::null()), 103u);
  EXPECT_EQ(facets(m.get(), {100}), facets(m.get(), {1}));
  TextCounts all_bits = facets(m.get(), {1, 2});
  EXPECT_EQ(all_bits.size(), 3u);
  EXPECT_EQ(facets(m.get(), {101}), all_bits);
  EXPECT_EQ(facets(m.get(), {102}), facets(m.get(), {4}));
  EXPECT_EQ(facets(m.get(), {103}), TextCounts{});
}

}  // namespace
