// Facet, cross and decomposing counts of the FLAGS method: against a
// std::map over the context's records, on a model assembled directly (bit
// matrices and id maps) and on fields built from flag strings, with and
// without instant records, under snapshots in forked readers, and with 1
// and 8 threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/dast/dast_count_worker.h"
#include "kernel/dime/dime_flags_method.h"
#include "kernel/dime/test/dime_instant_support.h"
#include "kernel/tera/test/tera_edit_support.h"
#include "kernel/tera/tera_count.h"
#include "kernel/tera/tera_map.h"
#include "kernel/zod/test/zod_test_support.h"
#include "kernel/zod/zod_bulk.h"
#include "kernel/zod/zod_id_map.h"

using dime_instant_test::InstantFile;

namespace {

using FlagSet = std::set<int>;
using Records = std::map<Large, FlagSet>;  // entry -> global flag ids
using Counts = std::map<int, int>;         // flag -> count (only positive ones)
// entry -> weight; a weight below 0 disables the entry in the primary worker.
using Context = std::map<Large, int>;

// A FLAGS model assembled from records: one bit matrix and id map per
// domain, flags numbered from 1 domain after domain. New records go through
// the domains' extensions as the method's own insertion stores them.
class HandModel {
public:
  HandModel(const std::vector<int>& domain_flags, const Records& built) {
    int offset = 1;
    Large end = 0;
    for (const auto& [e, flags] : built) end = std::max(end, e + 1);
    for (int n : domain_flags) {
      auto* dom = new FlagsDomain();
      dom->flagOffset = offset;
      dom->numFlags = n;
      std::map<FlagSet, std::vector<Large>> combis;
      for (const auto& [e, flags] : built) {
        FlagSet local;
        for (int f : flags)
          if (f >= offset && f < offset + n) local.insert(f - offset);
        if (!local.empty()) combis[local].push_back(e);
      }
      dom->numEntry = (int)combis.size();
      dom->numRecords = 0;
      dom->bitCount = new TeraCount(dom->numEntry, n);
      dom->infoHandle = new ZodIdMap();
      ZodBulk bulk(1000);
      std::vector<ZodBulk::List*> lists(combis.size(), nullptr);
      int c = 0;
      for (const auto& [local, entries] : combis) {
        std::vector<int> ids(local.begin(), local.end());
        dom->bitCount->set_flags_horizontal(c, (int)ids.size(), ids.data());
        lists[(size_t)c] = bulk.get((int)entries.size());
        std::copy(entries.begin(), entries.end(), lists[(size_t)c]->get_array());
        builtCombis[domains.size()][local] = c;
        dom->numRecords += (int)entries.size();
        ++c;
      }
      dom->bitCount->enable_all();
      if (c > 0) {
        EXPECT_EQ(dom->infoHandle->build((Large)c, lists.data(), nullptr), 0);
        EXPECT_EQ(dom->infoHandle->build_reverse(), 0);
      }
      domains.push_back(dom);
      offset += n;
    }
    instantCombis.resize(domains.size());
    m.numFlags = offset - 1;
    m.numDomains = (int)domains.size();
    m.flagDomains = domains.data();
    m.numCombinations = end;
    records = built;
  }

  ~HandModel() {
    // The parts were made here: take them back before the method cleans.
    for (FlagsDomain* dom : domains) {
      delete dom->bitCount;
      delete dom->infoHandle;
      delete dom->instExt;
      dom->bitCount = nullptr;
      dom->infoHandle = nullptr;
      dom->instExt = nullptr;
      delete dom;
    }
    delete m.instExt;
    m.instExt = nullptr;
    m.flagDomains = nullptr;
    m.numDomains = 0;
  }

  // Stores a new record as the method's insertion does: per domain an
  // existing combination or a new one, the entry under it, then its length.
  void add(Large entry, const FlagSet& flags) {
    for (size_t d = 0; d < domains.size(); ++d) {
      FlagsDomain* dom = domains[d];
      FlagSet local;
      for (int f : flags)
        if (f >= dom->flagOffset && f < dom->flagOffset + dom->numFlags) local.insert(f - dom->flagOffset);
      if (local.empty()) continue;
      Large combi;
      if (builtCombis[d].count(local)) {
        combi = (Large)builtCombis[d][local];
      } else if (instantCombis[d].count(local)) {
        combi = instantCombis[d][local];
      } else {
        std::vector<int> ids(local.begin(), local.end());
        combi = dom->instExt->add_combi((int)ids.size(), ids.data(), 1);
        ASSERT_NE(combi, FM_NONE);
        instantCombis[d][local] = combi;
      }
      ASSERT_EQ(dom->instExt->add_hit(combi, entry), 0);
    }
    ASSERT_EQ(m.instExt->append_item(entry, 1), 0);
    records[entry] = flags;
  }

  DimeFlagsMethod m;
  std::vector<FlagsDomain*> domains;
  std::map<size_t, std::map<FlagSet, int>> builtCombis;
  std::vector<std::map<FlagSet, Large>> instantCombis;
  Records records;  // built and added
};

// A primary worker holding the context's weights.
DenseAddCountWorker* primary_of(const Context& context, Large size) {
  auto* w = new DenseAddCountWorker(nullptr);
  w->init((int)size);
  w->enable(0, size);
  for (const auto& [e, weight] : context) {
    if (weight < 0) w->disable(e);
    else if (weight > 0) w->count(0, e, weight);
  }
  return w;
}

Large count_space(const DimeFlagsMethod& m, const Context& context) {
  Large size = m.numCombinations + 1;
  for (const auto& [e, w] : context) size = std::max(size, e + 1);
  return size;
}

// The facet counts a method worker of `mode` reports.
Counts method_counts(DimeFlagsMethod* m, const Context& context, DastOptions::Call mode,
                     const char* query) {
  std::unique_ptr<MethodCountWorker> w(m->create_method_count_worker(query, mode, false));
  if (w == nullptr) return {{-1, -1}};
  w->set_primary_worker(primary_of(context, count_space(*m, context)));
  EXPECT_GE(w->count_items(), 0);
  Counts out;
  for (int f = 0; f <= m->get_num_flags(); ++f) {
    int c = w->get_count((Large)f);
    if (c > 0) out[f] = c;
  }
  return out;
}

// The counts the decomposing worker leaves in its target.
Counts decomposed_counts(DimeFlagsMethod* m, const Context& context) {
  std::unique_ptr<MethodCountWorker> w(m->create_method_count_worker(nullptr, DastOptions::EXACT, true));
  auto* target = new DenseAddCountWorker(nullptr);
  w->set_primary_worker(target);
  const int size = w->get_size();
  EXPECT_EQ(size, m->get_num_flags() + 1);
  w->init(size);
  target->enable(0, (Large)size);
  for (const auto& [e, weight] : context)
    if (weight > 0) w->count((VInt)e, e, weight);
  Counts out;
  for (int f = 0; f < size; ++f) {
    int c = target->get_count((Large)f);
    if (c > 0) out[f] = c;
  }
  return out;
}

// What every flag counts over the visible records of the context.
Counts reference(const Records& records, const Context& context, const FlagSet* only = nullptr) {
  Counts out;
  for (const auto& [e, weight] : context) {
    auto it = records.find(e);
    if (weight <= 0 || it == records.end()) continue;
    for (int f : it->second)
      if (only == nullptr || only->count(f)) out[f] += weight;
  }
  return out;
}

Records random_records(int num, const std::vector<int>& domain_flags, Large first, unsigned seed) {
  std::mt19937 rng(seed);
  int total = 0;
  for (int n : domain_flags) total += n;
  Records out;
  for (int i = 0; i < num; ++i) {
    FlagSet flags;
    // Few distinct combinations, so that many entries share one.
    const int k = (int)(rng() % 4);
    for (int j = 0; j < k; ++j) flags.insert(1 + (int)(rng() % (unsigned)total));
    out[first + (Large)i] = flags;
  }
  return out;
}

Context random_context(const Records& records, unsigned seed) {
  std::mt19937 rng(seed);
  Context out;
  for (const auto& [e, flags] : records) {
    const unsigned r = rng() % 10;
    if (r < 6) out[e] = 1 + (int)(rng() % 3);
    else if (r < 7) out[e] = -1;
    else if (r < 8) out[e] = 0;
  }
  return out;
}

const std::vector<int> kDomains = {5, 7, 3};

// ---------------------------------------------------------------- assembled model

TEST(FlagsCountModel, FacetCountsEqualTheContextModel) {
  for (unsigned seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE(seed);
    HandModel h(kDomains, random_records(300, kDomains, 1, seed));
    Context context = random_context(h.records, seed * 7);
    EXPECT_EQ(method_counts(&h.m, context, DastOptions::EMPTY, nullptr), reference(h.records, context));
    EXPECT_EQ(decomposed_counts(&h.m, context), reference(h.records, context));
  }
}

TEST(FlagsCountModel, DisabledAndZeroEntriesAddNothing) {
  HandModel h({3}, {{1, {1, 2}}, {2, {1, 2}}, {3, {2, 3}}});
  EXPECT_EQ(method_counts(&h.m, {{1, -1}, {2, 0}, {3, 2}}, DastOptions::EMPTY, nullptr),
            (Counts{{2, 2}, {3, 2}}));
  EXPECT_EQ(method_counts(&h.m, {{1, 4}, {2, -1}, {3, 0}}, DastOptions::EMPTY, nullptr),
            (Counts{{1, 4}, {2, 4}}));
}

TEST(FlagsCountModel, WorkerChoiceByMode) {
  HandModel h({3}, {{1, {1}}});
  struct Row {
    DastOptions::Call mode;
    bool decompose;
    const char* kind;  // "facet", "cross", "decompose" or "none"
  };
  const Row rows[] = {
      {DastOptions::EMPTY, false, "facet"},    {DastOptions::ARRAYOP, false, "none"},
      {DastOptions::EXACT, false, "facet"},    {DastOptions::APPROX, false, "facet"},
      {DastOptions::DETECT0, false, "cross"},  {DastOptions::DETECT9, false, "facet"},
      {DastOptions::FS_DETECT, false, "none"}, {DastOptions::FS_COMPLETE, false, "none"},
      {DastOptions::NOOP, false, "none"},      {DastOptions::ARRAYOP, true, "decompose"},
      {DastOptions::DETECT0, true, "decompose"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    std::unique_ptr<MethodCountWorker> w(h.m.create_method_count_worker(nullptr, row.mode, row.decompose));
    std::string kind = w == nullptr                                               ? "none"
                       : dynamic_cast<FlagsCountWorker*>(w.get()) != nullptr      ? "facet"
                       : dynamic_cast<FlagsCrossCountWorker*>(w.get()) != nullptr ? "cross"
                       : dynamic_cast<FlagsDecomposeCountWorker*>(w.get())        ? "decompose"
                                                                                  : "other";
    EXPECT_EQ(kind, row.kind);
  }
}

TEST(FlagsCountModel, FacetWorkerSizeAndDirectCount) {
  HandModel h({2, 2}, {{1, {1, 3}}});
  std::unique_ptr<MethodCountWorker> w(h.m.create_method_count_worker(nullptr, DastOptions::EMPTY, false));
  w->set_primary_worker(primary_of({{1, 1}}, 4));
  EXPECT_EQ(w->count_items(), 0);
  EXPECT_EQ(w->get_size(), 5);
  EXPECT_THROW(w->count(0, 1, 1), ZodException);
}

TEST(FlagsCountModel, CountsWithInstantRecords) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    InstantFile file;
    auto mem = file.open();
    HandModel h(kDomains, random_records(200, kDomains, 1, seed));
    ASSERT_TRUE(dime_instant_test::extend(&h.m, mem.get(), 0, 0));
    for (const auto& [e, flags] : random_records(150, kDomains, h.m.numCombinations, seed + 100))
      h.add(e, flags);
    Context context = random_context(h.records, seed * 13);
    EXPECT_EQ(method_counts(&h.m, context, DastOptions::EMPTY, nullptr), reference(h.records, context));
    EXPECT_EQ(decomposed_counts(&h.m, context), reference(h.records, context));
  }
}

// With instant records off the instant entries count nowhere.
TEST(FlagsCountModel, InstantRecordsOffCountOnlyBuiltOnes) {
  InstantFile file;
  auto mem = file.open();
  HandModel h({4}, {{1, {1}}, {2, {1, 2}}});
  ASSERT_TRUE(dime_instant_test::extend(&h.m, mem.get(), 0, 0));
  const Records built = h.records;
  h.add(3, {1, 2});
  h.add(4, {4});
  Context all = {{1, 1}, {2, 1}, {3, 1}, {4, 1}};
  EXPECT_EQ(method_counts(&h.m, all, DastOptions::EMPTY, nullptr), (Counts{{1, 3}, {2, 2}, {4, 1}}));
  ASSERT_EQ(h.m.set_instant_enabled(false), 0);
  EXPECT_EQ(method_counts(&h.m, all, DastOptions::EMPTY, nullptr), reference(built, all));
  EXPECT_EQ(decomposed_counts(&h.m, all), reference(built, all));
}

// The from limit hides the instant entries below it in every count.
TEST(FlagsCountModel, FromLimitHidesInstantEntriesInEveryCount) {
  InstantFile file;
  auto mem = file.open();
  HandModel h({4}, {{1, {1}}});
  ASSERT_TRUE(dime_instant_test::extend(&h.m, mem.get(), 0, 0));
  h.add(2, {1});
  h.add(3, {2});
  h.add(4, {2, 3});
  Context all = {{1, 1}, {2, 1}, {3, 1}, {4, 1}};
  ASSERT_EQ(h.m.set_from_limit(3), 0);
  Records visible = h.records;
  visible.erase(2);
  EXPECT_EQ(method_counts(&h.m, all, DastOptions::EMPTY, nullptr), reference(visible, all));
  EXPECT_EQ(decomposed_counts(&h.m, all), reference(visible, all));
  ASSERT_EQ(h.m.set_from_limit(FM_NONE), 0);
  EXPECT_EQ(method_counts(&h.m, all, DastOptions::EMPTY, nullptr), (Counts{{1, 1}}));
  EXPECT_EQ(decomposed_counts(&h.m, all), (Counts{{1, 1}}));
}

// A combination number in the map beyond what the snapshot knows is no
// combination: the entry counts nowhere, nothing is read out of bounds.
TEST(FlagsCountModel, CombinationBeyondTheSnapshotIsIgnored) {
  InstantFile file;
  auto mem = file.open();
  HandModel h({4}, {{1, {1}}});
  ASSERT_TRUE(dime_instant_test::extend(&h.m, mem.get(), 0, 0));
  h.add(2, {2});
  FlagsDomainExt* ext = h.domains[0]->instExt;
  ASSERT_EQ(ext->revList.set(0, 0x7FFFFFF0u), 0);
  EXPECT_EQ(decomposed_counts(&h.m, {{1, 1}, {2, 1}}), (Counts{{1, 1}}));
}

// Readers on eight threads count what one thread counts.
TEST(FlagsCountModel, EightThreadsCountAsOne) {
  InstantFile file;
  auto mem = file.open();
  HandModel h(kDomains, random_records(400, kDomains, 1, 3));
  ASSERT_TRUE(dime_instant_test::extend(&h.m, mem.get(), 0, 0));
  for (const auto& [e, flags] : random_records(200, kDomains, h.m.numCombinations, 4)) h.add(e, flags);
  dime_instant_test::Snapshots snaps(&h.m);
  snaps.take_and_activate();
  std::vector<Context> contexts;
  std::vector<Counts> one;
  for (unsigned s = 0; s < 16; ++s) {
    contexts.push_back(random_context(h.records, 50 + s));
    one.push_back(method_counts(&h.m, contexts.back(), DastOptions::EMPTY, nullptr));
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (size_t s = 0; s < contexts.size(); ++s) {
        size_t k = (s + (size_t)t) % contexts.size();
        if (method_counts(&h.m, contexts[k], DastOptions::EMPTY, nullptr) != one[k]) ++wrong;
        if (decomposed_counts(&h.m, contexts[k]) != one[k]) ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A writer adds generations of records; forked readers, each with its own
// map object and model, activate the words the writer published for one
// generation, wait until the writer has gone on, and count exactly that
// generation's records.
TEST(FlagsCountModel, ForkedReadersCountTheirSnapshot) {
  const Records built = random_records(100, kDomains, 1, 21);
  const Records added = random_records(60, kDomains, 101, 22);
  constexpr int kPerGeneration = 10;
  constexpr int kGenerations = 6;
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
  HandModel writer(kDomains, built);
  ASSERT_TRUE(dime_instant_test::extend(&writer.m, wmem.get(), 0, 0));
  ASSERT_LE(writer.m.snapshot_len(), kWords);
  auto publish = [&](int g) {
    Snapshot s((Large)writer.m.snapshot_len());
    SnapshotIter it(&s);
    writer.m.create_snapshot(&it);
    std::copy(s.get_array(), s.get_array() + s.get_num_items(), shared->words[g]);
    shared->published = g;
  };
  // Records of the first g generations.
  auto records_at = [&](int g) {
    Records r = built;
    auto it = added.begin();
    for (int i = 0; i < g * kPerGeneration; ++i, ++it) r[it->first] = it->second;
    return r;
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
  std::vector<pid_t> pids;
  for (int k = 0; k < 3; ++k) {
    pid_t pid = fork();
    if (pid == 0) {
      int wrong = 0;
      auto mem = file.open();
      HandModel reader(kDomains, built);
      if (!dime_instant_test::extend(&reader.m, mem.get(), 0, 0)) _exit(100);
      const Large len = (Large)reader.m.snapshot_len();
      for (int g = 0; g < kGenerations; ++g) {
        if (!bounded_wait([&] { return shared->published.load() >= g; })) _exit(101);
        Snapshot snap(len, 0, shared->words[g]);
        SnapshotIter on(&snap);
        reader.m.activate_snapshot(&on);
        shared->acks[k] = g;
        // The writer goes on while this snapshot stays active.
        if (!bounded_wait([&] { return shared->published.load() > g; })) _exit(102);
        Context all;
        for (const auto& [e, f] : records_at(kGenerations)) all[e] = 1;
        wrong += method_counts(&reader.m, all, DastOptions::EMPTY, nullptr) != reference(records_at(g), all);
        wrong += decomposed_counts(&reader.m, all) != reference(records_at(g), all);
        reader.m.release_snapshot();
        SnapshotIter off(&snap);
        reader.m.clean_snapshot(&off);
      }
      _exit(std::min(wrong, 99));
    }
    pids.push_back(pid);
  }
  auto it = added.begin();
  for (int g = 1; g <= kGenerations; ++g) {
    // Every reader holds the previous generation before this one is written.
    bounded_wait([&] {
      for (auto& a : shared->acks)
        if (a.load() < g - 1) return false;
      return true;
    });
    for (int i = 0; i < kPerGeneration; ++i, ++it) writer.add(it->first, it->second);
    publish(g);
  }
  for (pid_t pid : pids) EXPECT_EQ(zod_test::wait_child(pid, 30), 0);
  munmap(area, sizeof(Shared));
}

// ---------------------------------------------------------------- fields built from strings

using TextCounts = std::map<std::string, int>;
// One record: label -> values.
using TextRecord = std::map<std::string, std::set<std::string>>;

std::unique_ptr<DimeFlagsMethod> build(const tera_edit_test::Lines& lines) {
  auto m = std::make_unique<DimeFlagsMethod>();
  if (m->configure_build_options("", const_cast<TeraMap*>(TeraMap::get_ident_map())) < 0) return nullptr;
  tera_edit_test::VectorReader reader(lines);
  if (m->make(&reader, 0, ZodReporter::null(), nullptr) < 0) return nullptr;
  return m;
}

// "a=x&b=y,z" as label -> values.
TextRecord parse(const std::string& text) {
  TextRecord out;
  size_t at = 0;
  while (at <= text.size() && !text.empty()) {
    size_t amp = text.find('&', at);
    std::string group = text.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
    size_t eq = group.find('=');
    if (eq != std::string::npos) {
      std::string values = group.substr(eq + 1);
      size_t v = 0;
      while (v <= values.size()) {
        size_t comma = values.find(',', v);
        std::string value = values.substr(v, comma == std::string::npos ? std::string::npos : comma - v);
        std::set<std::string>& held = out[group.substr(0, eq)];
        if (!value.empty()) held.insert(value);
        if (comma == std::string::npos) break;
        v = comma + 1;
      }
    }
    if (amp == std::string::npos) break;
    at = amp + 1;
  }
  return out;
}

// The counts of a method worker by flag text.
TextCounts text_counts(DimeFlagsMethod* m, const Context& context, DastOptions::Call mode,
                       const char* query) {
  std::unique_ptr<MethodCountWorker> w(m->create_method_count_worker(query, mode, false));
  if (w == nullptr) return {{"<no worker>", 0}};
  w->set_primary_worker(primary_of(context, count_space(*m, context) + 4096));
  w->count_items();
  TextCounts out;
  ZodAttach at;
  for (int f = 0; f <= m->get_num_flags(); ++f) {
    int c = w->get_count((Large)f);
    if (c > 0) out[w->get_string((Large)f, &at)] = c;
  }
  return out;
}

// Facet counts of the records in the context, restricted to `only` flags
// when given.
TextCounts text_reference(const std::map<Large, TextRecord>& records, const Context& context,
                          const std::set<std::string>* only = nullptr) {
  TextCounts out;
  for (const auto& [e, weight] : context) {
    auto it = records.find(e);
    if (weight <= 0 || it == records.end()) continue;
    for (const auto& [label, values] : it->second)
      for (const auto& v : values) {
        std::string flag = label + "=" + v;
        if (only == nullptr || only->count(flag)) out[flag] += weight;
      }
  }
  return out;
}

// Cross counts: an entry satisfying every selection counts all its flags
// of the queried labels; one failing exactly one selection counts only that
// label's flags.
TextCounts cross_reference(const std::map<Large, TextRecord>& records, const Context& context,
                           const TextRecord& selections) {
  TextCounts out;
  for (const auto& [e, weight] : context) {
    auto it = records.find(e);
    if (weight <= 0 || it == records.end()) continue;
    std::vector<std::string> failing;
    for (const auto& [label, wanted] : selections) {
      if (wanted.empty()) continue;
      auto held = it->second.find(label);
      bool ok = false;
      if (held != it->second.end())
        for (const auto& v : wanted) ok = ok || held->second.count(v) > 0;
      if (!ok) failing.push_back(label);
    }
    if (failing.size() > 1) continue;
    for (const auto& [label, wanted] : selections) {
      if (!failing.empty() && failing[0] != label) continue;
      auto held = it->second.find(label);
      if (held == it->second.end()) continue;
      for (const auto& v : held->second) out[label + "=" + v] += weight;
    }
  }
  return out;
}

const std::vector<std::string> kColors = {"red", "blue", "green", "black"};
const std::vector<std::string> kSizes = {"S", "M", "L", "XL"};
const std::vector<std::string> kShapes = {"round", "flat"};

std::string random_text(std::mt19937& rng) {
  std::string out;
  auto group = [&](const char* label, const std::vector<std::string>& values, int max) {
    const int n = (int)(rng() % (unsigned)(max + 1));
    if (n == 0) return;
    std::set<std::string> chosen;
    for (int i = 0; i < n; ++i) chosen.insert(values[rng() % values.size()]);
    if (!out.empty()) out += "&";
    out += std::string(label) + "=";
    bool first = true;
    for (const auto& v : chosen) {
      out += (first ? "" : ",") + v;
      first = false;
    }
  };
  group("color", kColors, 2);
  group("size", kSizes, 1);
  group("shape", kShapes, 1);
  if (out.empty()) out = "color=red";
  return out;
}

tera_edit_test::Lines random_lines(int num, Large first, unsigned seed) {
  std::mt19937 rng(seed);
  tera_edit_test::Lines out;
  for (int i = 0; i < num; ++i) out.emplace_back(random_text(rng), first + (Large)i);
  return out;
}

std::map<Large, TextRecord> parsed(const tera_edit_test::Lines& lines) {
  std::map<Large, TextRecord> out;
  for (const auto& [text, e] : lines) out[e] = parse(text);
  return out;
}

TEST(FlagsCountField, CrossCountExamples) {
  auto m = build({{"color=red&size=M", 1}, {"color=red&size=XL", 2}, {"color=blue&size=M", 3}});
  ASSERT_NE(m, nullptr);
  const Context all = {{1, 1}, {2, 1}, {3, 1}};
  // red/M counts for its size only, red/XL for both, blue/M nowhere.
  EXPECT_EQ(text_counts(m.get(), all, DastOptions::DETECT0, "color=red&size=XL"),
            (TextCounts{{"color=red", 1}, {"size=M", 1}, {"size=XL", 1}}));
  // A label without selection counts all its flags of the entries that
  // satisfy the other selections; blue/M fails only the colour and counts
  // its colour.
  EXPECT_EQ(text_counts(m.get(), all, DastOptions::DETECT0, "color=red&size="),
            (TextCounts{{"color=blue", 1}, {"color=red", 2}, {"size=M", 1}, {"size=XL", 1}}));
  EXPECT_EQ(text_counts(m.get(), all, DastOptions::DETECT0, "color=blue"),
            (TextCounts{{"color=blue", 1}, {"color=red", 2}}));
  // Labels no method label has, and an empty query, count nothing.
  EXPECT_EQ(text_counts(m.get(), all, DastOptions::DETECT0, "weight=heavy"), TextCounts{});
}

TEST(FlagsCountField, FacetCountExamples) {
  auto m = build({{"color=red&size=M", 1}, {"color=red&size=XL", 2}, {"color=blue&size=M", 3}});
  ASSERT_NE(m, nullptr);
  const Context all = {{1, 1}, {2, 1}, {3, 1}};
  EXPECT_EQ(text_counts(m.get(), all, DastOptions::EMPTY, nullptr),
            (TextCounts{{"color=blue", 1}, {"color=red", 2}, {"size=M", 2}, {"size=XL", 1}}));
  EXPECT_EQ(text_counts(m.get(), all, DastOptions::EXACT, "color=red"), (TextCounts{{"color=red", 2}}));
  EXPECT_EQ(text_counts(m.get(), all, DastOptions::EXACT, ""), text_counts(m.get(), all, DastOptions::EMPTY, nullptr));
  std::unique_ptr<MethodCountWorker> none(m->create_method_count_worker("color=red", DastOptions::ARRAYOP, false));
  EXPECT_EQ(none, nullptr);
  std::unique_ptr<MethodCountWorker> w(m->create_method_count_worker(nullptr, DastOptions::EMPTY, false));
  w->set_primary_worker(primary_of(all, 8));
  ASSERT_EQ(w->count_items(), 0);
  ZodAttach at;
  EXPECT_STREQ(w->get_string(0, &at), "");
  EXPECT_EQ(w->get_size(), m->get_num_flags() + 1);
}

// A label of 40 values: its columns are read as two words of bits, and a
// selected value in either word satisfies it.
TEST(FlagsCountField, CrossCountsOverALabelOfManyValues) {
  tera_edit_test::Lines lines;
  for (int i = 0; i < 200; ++i)
    lines.emplace_back("big=v" + std::to_string(i % 40) + "&small=s" + std::to_string(i % 3), (Large)i + 1);
  auto m = build(lines);
  ASSERT_NE(m, nullptr);
  const auto records = parsed(lines);
  Context context;
  for (const auto& [e, r] : records) context[e] = 1 + (int)(e % 2);
  for (int k = 0; k < 40; ++k) {
    const std::string q = "big=v" + std::to_string(k) + "&small=";
    EXPECT_EQ(text_counts(m.get(), context, DastOptions::DETECT0, q.c_str()), cross_reference(records, context, parse(q)))
        << q;
  }
  const char* q = "big=v3,v31,v38&small=s1";
  EXPECT_EQ(text_counts(m.get(), context, DastOptions::DETECT0, q), cross_reference(records, context, parse(q)));
}

TEST(FlagsCountField, CountsEqualTheContextModel) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    const tera_edit_test::Lines lines = random_lines(300, 1, seed);
    auto m = build(lines);
    ASSERT_NE(m, nullptr);
    const auto records = parsed(lines);
    Context context;
    std::mt19937 rng(seed);
    for (const auto& [e, r] : records) context[e] = (int)(rng() % 4) - 1;
    EXPECT_EQ(text_counts(m.get(), context, DastOptions::EMPTY, nullptr), text_reference(records, context));
    std::set<std::string> only = {"color=red", "size=L"};
    EXPECT_EQ(text_counts(m.get(), context, DastOptions::APPROX, "color=red&size=L"),
              text_reference(records, context, &only));
    for (const char* q : {"color=red&size=XL", "color=red,blue&shape=flat", "size=S&shape=", "color=green"}) {
      SCOPED_TRACE(q);
      EXPECT_EQ(text_counts(m.get(), context, DastOptions::DETECT0, q), cross_reference(records, context, parse(q)));
    }
  }
}

TEST(FlagsCountField, CountsWithInstantRecordsEqualTheContextModel) {
  const tera_edit_test::Lines built = random_lines(200, 1, 9);
  const tera_edit_test::Lines added = random_lines(150, 1000, 10);
  InstantFile file;
  auto mem = file.open();
  auto m = build(built);
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), 1000, DimeFlagsMethod::BASIC_FEATURES));
  for (const auto& [text, e] : added) ASSERT_EQ(m->add_instant_item(e, text.c_str(), ZodReporter::null()), e) << text;
  auto records = parsed(built);
  for (const auto& [e, r] : parsed(added)) records[e] = r;
  Context context;
  std::mt19937 rng(5);
  for (const auto& [e, r] : records) context[e] = (int)(rng() % 4) - 1;
  EXPECT_EQ(text_counts(m.get(), context, DastOptions::EMPTY, nullptr), text_reference(records, context));
  for (const char* q : {"color=red&size=XL", "color=black,blue&shape=round", "size=&shape=flat"}) {
    SCOPED_TRACE(q);
    EXPECT_EQ(text_counts(m.get(), context, DastOptions::DETECT0, q), cross_reference(records, context, parse(q)));
  }
  // Eight threads count what one counts.
  const TextCounts one = text_counts(m.get(), context, DastOptions::DETECT0, "color=red&size=XL");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int k = 0; k < 4; ++k)
        if (text_counts(m.get(), context, DastOptions::DETECT0, "color=red&size=XL") != one) ++wrong;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// An instant entry without flags in a queried label's domain behaves like
// a built entry without flags there.
TEST(FlagsCountField, InstantEntryWithoutFlagsInALabel) {
  InstantFile file;
  auto mem = file.open();
  auto m = build({{"color=red&size=M", 1}, {"color=red", 2}, {"size=M", 3}});
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(dime_instant_test::extend(m.get(), mem.get(), 10, DimeFlagsMethod::BASIC_FEATURES));
  ASSERT_EQ(m->add_instant_item(10, "color=red", ZodReporter::null()), 10u);
  ASSERT_EQ(m->add_instant_item(11, "size=M", ZodReporter::null()), 11u);
  const Context built = {{2, 1}, {3, 1}};
  const Context instant = {{10, 1}, {11, 1}};
  for (const char* q : {"color=red&size=M", "color=red&size=", "size=M"}) {
    SCOPED_TRACE(q);
    EXPECT_EQ(text_counts(m.get(), instant, DastOptions::DETECT0, q), text_counts(m.get(), built, DastOptions::DETECT0, q));
  }
}

}  // namespace
